#pragma once

#include "core/DateTime.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The device's file system. Device paths use "\" ("\Windows\ce.dll"); a drive
// prefix such as "C:" names the device root too. The device root is a host
// folder; single device folders may be mounted from other host folders. Host
// paths longer than the host takes whole (PATH_MAX) work too: they are followed
// one folder at a time below the root or mount, and a link on that way ends them.
namespace vexlor::platform {

constexpr uint32_t FILE_ATTRIBUTE_READONLY = 0x01;
constexpr uint32_t FILE_ATTRIBUTE_HIDDEN = 0x02;
constexpr uint32_t FILE_ATTRIBUTE_SYSTEM = 0x04;
constexpr uint32_t FILE_ATTRIBUTE_VOLUME = 0x08;
constexpr uint32_t FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr uint32_t FILE_ATTRIBUTE_ARCHIVE = 0x20;
constexpr uint32_t INVALID_FILE_ATTRIBUTES = 0xFFFFFFFF;

// --- Device root, mounts and the program folder -------------------------------

// The host folder that holds the device's "\" (VEXLOR_DEVICE_ROOT, else the
// current folder). Setting it clears the mounts.
std::string DeviceRoot();
void SetDeviceRoot(const std::string& hostFolder);
// Makes DeviceFolder ("\Program Files\Vexlor\") show the content of HostFolder.
void MountFolder(const std::string& deviceFolder, const std::string& hostFolder);
// The host path of a device path ("\Windows\a.txt" -> "<root>/Windows/a.txt").
std::string HostPath(std::string_view devicePath);
// The device path of a host path under the device root or a mount ("" if none).
std::string DevicePath(std::string_view hostPath);

// The folder of the program file, a device path ending in "\"
// ("\Program Files\Vexlor\" unless changed).
std::string ProgramFolder();
void SetProgramFolder(const std::string& deviceFolder);
// The program file's full device name: the program folder + "VexlorCE.exe".
std::string GetModuleFileName();

// --- Queries and changes --------------------------------------------------------

// Attribute bits of a file or folder, or INVALID_FILE_ATTRIBUTES when it does not exist.
uint32_t GetFileAttributes(std::string_view devicePath);
// True for an existing regular file (a folder does not count).
bool FileExists(std::string_view devicePath);
bool DirectoryExists(std::string_view devicePath);
// True when the entry itself is a symbolic link (of the host; the device has none).
bool IsSymbolicLink(std::string_view devicePath);
// Deletes a file. As on the device, a file with the read-only attribute is
// refused (ERROR_ACCESS_DENIED); on any failure GetLastError tells the code
// and errno the host's reason.
bool DeleteFile(std::string_view devicePath);
// The last-write time in local time; false when the file does not exist.
bool GetFileLastWriteTime(std::string_view devicePath, TDateTime& time);

// --- Directory search -------------------------------------------------------------

struct TSearchRec {
  std::string Name;
  uint32_t Attributes = 0;
  uint64_t Size = 0;
  TDateTime LastWriteTime = 0;
};

// An open search over one folder. It returns files and folders in the host's
// order and leaves out entries that carry the hidden, system or volume
// attribute: on this host also symbolic links, sockets, pipes, devices and the
// mount points of pseudo file systems (proc, sysfs, devtmpfs and the like).
class TDirectorySearch {
public:
  // Pattern is a folder's device path followed by "*.*"; other masks are not
  // supported. A folder that cannot be opened gives a search without entries.
  explicit TDirectorySearch(std::string_view devicePattern);
  // A search of the sub-folder Name of an open search (Name as Next gave it),
  // opened relative to it, so that the cost does not grow with the depth.
  TDirectorySearch(const TDirectorySearch& parent, std::string_view name);
  ~TDirectorySearch();
  TDirectorySearch(const TDirectorySearch&) = delete;
  TDirectorySearch& operator=(const TDirectorySearch&) = delete;

  bool IsOpen() const;
  // Why the folder could not be opened, or the first reason an entry could
  // not be read while listing it (a host error number); 0 while all went well.
  int LastError() const { return FError; }
  // Fills Rec with the next entry; false at the end. An entry that cannot be
  // read (no search permission on the folder, an I/O error) is left out and
  // recorded in LastError, as is a listing that ends on an error.
  bool Next(TSearchRec& rec);

private:
  struct TState;
  void Attach(int fd, std::string deviceFolder);
  void RecordError(int error);
  TState* FState = nullptr;
  int FError = 0;
};

// --- Files --------------------------------------------------------------------------

enum class TFileMode { fmOpenRead, fmOpenReadWrite, fmCreate };

// An open file; move-only, closes itself.
class TFile {
public:
  TFile() = default;
  // Opens; IsOpen() tells whether it worked and LastError() why not. As on the
  // device, fmOpenReadWrite fails for a file with the read-only attribute.
  TFile(std::string_view devicePath, TFileMode mode);
  ~TFile();
  TFile(TFile&& other) noexcept;
  TFile& operator=(TFile&& other) noexcept;
  TFile(const TFile&) = delete;
  TFile& operator=(const TFile&) = delete;

  bool IsOpen() const { return FFd >= 0; }
  int LastError() const { return FError; }
  // Bytes read (0 at the end), or -1 on an error.
  int64_t Read(void* buffer, int64_t count);
  // Bytes written, or -1 on an error.
  int64_t Write(const void* buffer, int64_t count);
  int64_t Size() const;

private:
  int FFd = -1;
  int FError = 0;
};

// The whole content of a file; raises EFOpenError "Cannot open file "NAME". REASON"
// when it cannot be opened and EInOutError when reading fails.
std::vector<uint8_t> ReadWholeFile(std::string_view devicePath);
// Replaces (or creates) a file so that a crash or a full disk leaves either the
// old content or the new one: a temporary file beside it is written, flushed
// and renamed over it. Raises EInOutError naming the file on failure.
void WriteFileAtomically(std::string_view devicePath, std::string_view content);

// --- Test seam ----------------------------------------------------------------------

// The system calls that file reads and writes go through. Each returns what the
// host call returns and sets errno on failure. Tests replace them to inject
// failures (a full disk half-way through a write, an interrupted read).
struct TFileSystemCalls {
  int64_t (*Read)(int fd, void* buffer, int64_t count);
  int64_t (*Write)(int fd, const void* buffer, int64_t count);
  int (*Fsync)(int fd);
  // Renames within one folder, as renameat(folder, from, folder, to): the names
  // are relative to the folder descriptor, or whole paths when it is AT_FDCWD.
  int (*Rename)(int folder, const char* from, const char* to);
};

// The host's own calls.
TFileSystemCalls DefaultFileSystemCalls();
// Installs Calls and returns the set that was in place.
TFileSystemCalls SetFileSystemCalls(const TFileSystemCalls& calls);

} // namespace vexlor::platform
