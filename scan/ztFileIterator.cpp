#include "scan/ztFileIterator.h"

#include "platform/FileSystem.h"

#include <memory>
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

// One folder being walked: its path (ending in "\") and its open search.
struct TFolderLevel {
  std::string Path;
  std::unique_ptr<platform::TDirectorySearch> Search;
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

// Depth first with an explicit stack of open searches, one per level, so that
// no tree the host allows can exhaust the worker's stack. The order of events
// is that of the plain recursion: a folder's event, then its whole content,
// then the next entry of its parent.
void TFileIterator::IterateFolder(const std::string& Path) {
  if (Terminated())
    return;
  std::vector<TFolderLevel> levels;
  levels.push_back({Path, std::make_unique<platform::TDirectorySearch>(Path + "*.*")});
  platform::TSearchRec rec;
  while (!levels.empty()) {
    TFolderLevel& level = levels.back();
    if (Terminated() || !level.Search->Next(rec)) {
      levels.pop_back();
      continue;
    }
    if (rec.Name.empty() || rec.Name[0] == '.')
      continue;
    if (rec.Attributes & platform::FILE_ATTRIBUTE_DIRECTORY) {
      DoFolderIteration(level.Path, rec.Name);
      ++FFolderCount;
      if (Terminated())
        continue;
      std::string subfolder = level.Path + rec.Name + "\\";
      auto search = std::make_unique<platform::TDirectorySearch>(subfolder + "*.*");
      levels.push_back({std::move(subfolder), std::move(search)});
    } else {
      const auto size = static_cast<int64_t>(rec.Size);
      ++FFilesCount;
      FFilesSize += size;
      DoFileIteration(level.Path, rec.Name, size);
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
