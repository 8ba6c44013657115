#include "scan/ztFileIterator.h"

#include "platform/FileSystem.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <system_error>
#include <vector>

namespace vexlor {

namespace {

// Clears a flag however the scope is left.
class TFlagReset {
public:
  explicit TFlagReset(std::atomic<bool>& flag) : FFlag(flag) {}
  ~TFlagReset() { FFlag = false; }
  TFlagReset(const TFlagReset&) = delete;
  TFlagReset& operator=(const TFlagReset&) = delete;

private:
  std::atomic<bool>& FFlag;
};

// One folder being walked: its path (ending in "\") and where its next
// entries come from: its open search or, once that search was closed to spare
// descriptors, the entries read from it before it was closed.
class TFolderLevel {
public:
  TFolderLevel(std::string path, std::unique_ptr<platform::TDirectorySearch> search)
      : FPath(std::move(path)), FSearch(std::move(search)) {}

  const std::string& Path() const { return FPath; }
  // The open search, or null once it was closed.
  const platform::TDirectorySearch* Search() const { return FSearch.get(); }
  // Why some entries could not be read (a host error number), or 0.
  int ListError() const { return FSearch ? FSearch->LastError() : FListError; }

  bool Next(platform::TSearchRec& rec) {
    if (FSearch)
      return FSearch->Next(rec);
    if (FNext == FAhead.size())
      return false;
    rec = std::move(FAhead[FNext++]);
    return true;
  }

  void ReadAheadAndClose() {
    platform::TSearchRec rec;
    while (FSearch->Next(rec))
      FAhead.push_back(rec);
    FListError = FSearch->LastError();
    FSearch.reset();
  }

private:
  std::string FPath;
  std::unique_ptr<platform::TDirectorySearch> FSearch;
  std::vector<platform::TSearchRec> FAhead;
  size_t FNext = 0;
  int FListError = 0;
};

// The folders from a start folder down to the one being walked. Only the
// deepest levels keep their searches open, so that no tree can use up the
// process's descriptors: when a level must open and kMaxOpenSearches are open
// already, or the host has no descriptor left, the oldest open level reads its
// remaining entries into memory and closes its search. The open levels are
// always the deepest ones, so a sub-folder is mostly opened relative to its
// parent's search, at the same cost at any depth.
class TFolderStack {
public:
  static constexpr size_t kMaxOpenSearches = 32;

  bool Empty() const { return FLevels.empty(); }
  TFolderLevel& Deepest() { return FLevels.back(); }

  // Opens Path, the sub-folder Name of the deepest level (or a start folder
  // when there is none), as the new deepest level. Returns 0, or the host's
  // error number when the folder cannot be opened.
  int Push(const std::string& Path, const std::string& Name) {
    if (FLevels.size() - FFirstOpen == kMaxOpenSearches)
      CloseOldest();
    for (;;) {
      auto search = Open(Path, Name);
      if (search->IsOpen()) {
        FLevels.emplace_back(Path, std::move(search));
        return 0;
      }
      const int error = search->LastError();
      if ((error != EMFILE && error != ENFILE) || !CloseOldest())
        return error;
    }
  }

  void Pop() {
    FLevels.pop_back();
    FFirstOpen = std::min(FFirstOpen, FLevels.size());
  }

private:
  std::unique_ptr<platform::TDirectorySearch> Open(const std::string& Path, const std::string& Name) {
    if (!FLevels.empty() && FLevels.back().Search())
      return std::make_unique<platform::TDirectorySearch>(*FLevels.back().Search(), Name);
    return std::make_unique<platform::TDirectorySearch>(Path + "*.*");
  }

  bool CloseOldest() {
    if (FFirstOpen == FLevels.size())
      return false;
    FLevels[FFirstOpen++].ReadAheadAndClose();
    return true;
  }

  std::vector<TFolderLevel> FLevels;
  // Levels below this index have closed their searches; those from it on are open.
  size_t FFirstOpen = 0;
};

} // namespace

TFileIterator::TFileIterator(bool CreateSuspended) : TThread(CreateSuspended, kStackSize) {}

TFileIterator::~TFileIterator() { TerminateAndWait(); }

void TFileIterator::Execute() {
  TFlagReset reset(FActive);
  FActive = true;
  IterateStartFolders();
}

void TFileIterator::IterateStartFolders() {
  FActive = true;
  FFilesCount = 0;
  FFolderCount = 0;
  FFilesSize = 0;
  const TStringList folders = FStartFolders;
  // A terminate request does not end this loop: every start folder still gets
  // its event, and IterateFolder returns at once.
  for (std::string folder : folders) {
    if (!folder.empty() && folder.back() != '\\')
      folder += '\\';
    if (FOnFolderIteration)
      FOnFolderIteration(folder, std::string());
    IterateFolder(folder);
  }
  if (FOnFinalStatistics)
    FOnFinalStatistics(FFilesCount, FFolderCount, FFilesSize);
  FActive = false;
}

// Depth first with an explicit stack of folder levels, so that no tree the
// host allows can exhaust the worker's stack. The order of events is that of
// the plain recursion: a folder's event, then its whole content, then the next
// entry of its parent. A folder that cannot be opened, or whose entries could
// not all be read, is reported, not walked as if empty or whole; one that
// vanished since it was listed has nothing left to walk.
void TFileIterator::IterateFolder(const std::string& Path) {
  if (Terminated())
    return;
  TFolderStack levels;
  auto enter = [&](const std::string& folder, const std::string& name) {
    const int error = levels.Push(folder, name);
    if (error != 0 && error != ENOENT)
      DoWalkError(folder, std::generic_category().message(error));
  };
  enter(Path, std::string());
  platform::TSearchRec rec;
  while (!levels.Empty()) {
    TFolderLevel& level = levels.Deepest();
    if (Terminated() || !level.Next(rec)) {
      if (!Terminated() && level.ListError() != 0)
        DoWalkError(level.Path(), std::generic_category().message(level.ListError()));
      levels.Pop();
      continue;
    }
    if (rec.Name.empty() || rec.Name[0] == '.')
      continue;
    if (rec.Attributes & platform::FILE_ATTRIBUTE_DIRECTORY) {
      DoFolderIteration(level.Path(), rec.Name);
      ++FFolderCount;
      if (!Terminated())
        enter(level.Path() + rec.Name + "\\", rec.Name);
    } else {
      const auto size = static_cast<int64_t>(rec.Size);
      ++FFilesCount;
      FFilesSize += size;
      DoFileIteration(level.Path(), rec.Name, size);
    }
  }
}

void TFileIterator::DoFolderIteration(const std::string& Filepath, const std::string& Folder) {
  if (FOnFolderIteration)
    FOnFolderIteration(Filepath, Folder);
}

// The event keeps the 32-bit size its handlers were written for: the low 32
// bits, read signed.
void TFileIterator::DoFileIteration(const std::string& Filepath, const std::string& Filename, int64_t Filesize) {
  if (FOnFileIteration)
    FOnFileIteration(Filepath, Filename, static_cast<int32_t>(static_cast<uint32_t>(Filesize)));
}

void TFileIterator::DoWalkError(const std::string& Path, const std::string& Reason) {
  if (FOnWalkError)
    FOnWalkError(Path, Reason);
}

} // namespace vexlor
