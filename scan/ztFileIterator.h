#pragma once

#include "core/Delegate.h"
#include "core/StringList.h"
#include "platform/Thread.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace vexlor {

// Filepath is the folder of the file, ending in "\"; Filename the bare name;
// Filesize the low 32 bits of the file's size.
using TOnFileIteration = Delegate<void(std::string Filepath, std::string Filename, int32_t Filesize)>;
// Filepath is the folder holding the entered folder, ending in "\".
using TOnFolderIteration = Delegate<void(std::string Filepath, std::string Folder)>;
using TOnFinalStatistics = Delegate<void(int64_t FilesCount, int64_t FolderCount, int64_t FilesSize)>;
// Path is the device path of a folder (ending in "\") that could not be
// opened or of a file that could not be read; Reason is the host's text for
// the failure. The walk goes on after it.
using TOnWalkError = Delegate<void(std::string Path, std::string Reason)>;

// Walks StartFolders depth first on a worker thread of its own, raising an
// event per folder entered and per file visited, then the totals.
class TFileIterator : public platform::TThread {
public:
  static constexpr size_t kStackSize = 32768;

  explicit TFileIterator(bool CreateSuspended);
  ~TFileIterator() override;

  bool Active() const { return FActive; }

  const TStringList& StartFolders() const { return FStartFolders; }
  void SetStartFolders(const TStringList& value) { FStartFolders = value; }

  TOnFileIteration OnFileIteration() const { return FOnFileIteration; }
  void SetOnFileIteration(TOnFileIteration value) { FOnFileIteration = value; }
  TOnFolderIteration OnFolderIteration() const { return FOnFolderIteration; }
  void SetOnFolderIteration(TOnFolderIteration value) { FOnFolderIteration = value; }
  TOnFinalStatistics OnFinalStatistics() const { return FOnFinalStatistics; }
  void SetOnFinalStatistics(TOnFinalStatistics value) { FOnFinalStatistics = value; }
  TOnWalkError OnWalkError() const { return FOnWalkError; }
  void SetOnWalkError(TOnWalkError value) { FOnWalkError = value; }

protected:
  void Execute() override;
  virtual void DoFolderIteration(const std::string& Filepath, const std::string& Folder);
  // Filesize is the file's whole size; OnFileIteration gets its low 32 bits.
  virtual void DoFileIteration(const std::string& Filepath, const std::string& Filename, int64_t Filesize);
  void DoWalkError(const std::string& Path, const std::string& Reason);

private:
  void IterateStartFolders();
  void IterateFolder(const std::string& Path);

  std::atomic<bool> FActive{false};
  std::atomic<int64_t> FFilesCount{0};
  std::atomic<int64_t> FFolderCount{0};
  std::atomic<int64_t> FFilesSize{0};
  TStringList FStartFolders{"C:\\"};
  TOnFileIteration FOnFileIteration;
  TOnFolderIteration FOnFolderIteration;
  TOnFinalStatistics FOnFinalStatistics;
  TOnWalkError FOnWalkError;
};

} // namespace vexlor
