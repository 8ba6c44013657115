#include "platform/FileSystem.h"

#include "core/Exception.h"
#include "core/Strings.h"
#include "platform/SystemText.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <linux/msdos_fs.h>
#include <mutex>
#include <random>
#include <shared_mutex>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <unordered_set>

// Sections: device root, mounts and paths; host names, also beyond PATH_MAX;
// attributes; directory search; files; whole-file helpers.
namespace vexlor::platform {

namespace {

// ---------------------------------------------------------------------------
// Device root, mounts and paths

struct TMount {
  std::string DeviceFolder; // "/Program Files/Vexlor": "/" separated, no closing "/"
  std::string DeviceKey;    // the same in lower case, for matching
  std::string HostFolder; // host folder without its closing "/"
};

struct TSettings {
  std::string Root; // host folder without its closing "/" ("" for the host's "/")
  std::vector<TMount> Mounts;
  std::string ProgramFolder = "\\Program Files\\Vexlor\\";
};

std::string WithoutClosingSlash(std::string folder) {
  while (!folder.empty() && folder.back() == '/')
    folder.pop_back();
  return folder;
}

std::string InitialRoot() {
  if (const char* env = std::getenv("VEXLOR_DEVICE_ROOT"); env && *env)
    return WithoutClosingSlash(env);
  char buffer[4096];
  if (getcwd(buffer, sizeof buffer))
    return WithoutClosingSlash(buffer);
  return ".";
}

std::shared_mutex& SettingsLock() {
  static std::shared_mutex lock;
  return lock;
}

// Written only under the unique lock; read under the shared one.
TSettings& Settings() {
  static TSettings settings{InitialRoot(), {}};
  return settings;
}

// A host name may hold "\", which on the device separates folders. Such a
// character travels in device paths as U+F05C from the private use area and
// turns back into "\" on the way to the host, so that those files can be
// walked, hashed and removed like any other.
constexpr std::string_view kBackslashStandIn = "\xEF\x81\x9C";

std::string WithStandIns(std::string_view hostName) {
  std::string result;
  for (const char c : hostName) {
    if (c == '\\') result += kBackslashStandIn;
    else result += c;
  }
  return result;
}

std::string WithoutStandIns(std::string path) {
  for (size_t pos = 0; (pos = path.find(kBackslashStandIn, pos)) != std::string::npos; ++pos)
    path.replace(pos, kBackslashStandIn.size(), "\\");
  return path;
}

// A device path as "/Windows/a.txt": drive dropped, "\" turned into "/",
// repeated separators merged, always starting with "/". A closing separator is kept.
std::string NormalizeDevicePath(std::string_view path) {
  if (path.size() >= 2 && path[1] == ':' &&
      ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')))
    path.remove_prefix(2);
  std::string result = "/";
  for (char c : path) {
    if (c == '\\' || c == '/') {
      if (result.back() != '/')
        result += '/';
    } else {
      result += c;
    }
  }
  return WithoutStandIns(std::move(result));
}

bool HasFolderPrefix(std::string_view path, std::string_view prefix) {
  return path.size() >= prefix.size() && path.compare(0, prefix.size(), prefix) == 0 &&
         (path.size() == prefix.size() || path[prefix.size()] == '/' || prefix.empty());
}

// A device path's host path and the length of the host folder it lies under
// (the device root or a mount); the rest of the path starts with "/" or is empty.
struct THostPath {
  std::string Path;
  size_t BaseLength = 0;
};

THostPath HostPathLocked(const TSettings& settings, std::string_view devicePath) {
  const std::string path = NormalizeDevicePath(devicePath);
  const std::string key = LowerCase(path);
  const TMount* best = nullptr;
  for (const TMount& mount : settings.Mounts)
    if (HasFolderPrefix(key, mount.DeviceKey) && (!best || mount.DeviceKey.size() > best->DeviceKey.size()))
      best = &mount;
  if (!best)
    return {settings.Root + path, settings.Root.size()};
  return {best->HostFolder + path.substr(best->DeviceKey.size()), best->HostFolder.size()};
}

} // namespace

std::string DeviceRoot() {
  std::shared_lock lock(SettingsLock());
  const std::string& root = Settings().Root;
  return root.empty() ? "/" : root;
}

void SetDeviceRoot(const std::string& hostFolder) {
  std::unique_lock lock(SettingsLock());
  Settings().Root = WithoutClosingSlash(hostFolder);
  Settings().Mounts.clear();
}

void MountFolder(const std::string& deviceFolder, const std::string& hostFolder) {
  const std::string folder = WithoutClosingSlash(NormalizeDevicePath(deviceFolder));
  TMount mount{folder, LowerCase(folder), WithoutClosingSlash(hostFolder)};
  std::unique_lock lock(SettingsLock());
  auto& mounts = Settings().Mounts;
  for (TMount& existing : mounts)
    if (existing.DeviceKey == mount.DeviceKey) {
      existing = mount;
      return;
    }
  mounts.push_back(std::move(mount));
}

std::string HostPath(std::string_view devicePath) {
  std::shared_lock lock(SettingsLock());
  return HostPathLocked(Settings(), devicePath).Path;
}

std::string DevicePath(std::string_view hostPath) {
  std::shared_lock lock(SettingsLock());
  const TSettings& settings = Settings();
  // The longest host folder wins, so that a mount inside the root is found as a mount.
  std::string_view bestHost;
  std::string bestDevice;
  bool found = false;
  auto consider = [&](std::string_view host, std::string_view device) {
    if (HasFolderPrefix(hostPath, host) && (!found || host.size() > bestHost.size())) {
      bestHost = host;
      bestDevice = device;
      found = true;
    }
  };
  consider(settings.Root, "");
  for (const TMount& mount : settings.Mounts)
    consider(mount.HostFolder, mount.DeviceFolder);
  if (!found)
    return "";
  std::string result = "\\";
  for (char c : bestDevice + WithStandIns(hostPath.substr(bestHost.size())))
    if (c == '/') {
      if (result.back() != '\\')
        result += '\\';
    } else {
      result += c;
    }
  return result;
}

std::string ProgramFolder() {
  std::shared_lock lock(SettingsLock());
  return Settings().ProgramFolder;
}

void SetProgramFolder(const std::string& deviceFolder) {
  std::string folder = deviceFolder;
  if (folder.empty() || folder.back() != '\\')
    folder += '\\';
  std::unique_lock lock(SettingsLock());
  Settings().ProgramFolder = folder;
}

std::string GetModuleFileName() { return ProgramFolder() + "VexlorCE.exe"; }

// ---------------------------------------------------------------------------
// Host names, also beyond PATH_MAX

namespace {

// The longest host path handed to the host whole. PATH_MAX counts the closing
// zero, and the temporary name made beside a file (".NAME.XXXXXX") is 8 bytes
// longer than the file's own path.
constexpr size_t kLongestWholePath = PATH_MAX - 1 - 8;

// Where the last name of a host path starts; a closing "/" stays with that
// name, so that it still has to be a folder.
size_t LastNameStart(std::string_view path) {
  const size_t end = path.size() > 1 && path.back() == '/' ? path.size() - 1 : path.size();
  const size_t slash = end == 0 ? std::string_view::npos : path.rfind('/', end - 1);
  return slash == std::string_view::npos ? 0 : slash + 1;
}

// Opens the folder Path[0, NameStart) as an O_PATH descriptor: the host folder
// Path[0, BaseLength) whole, then one folder at a time below it. -1 with errno
// set on failure.
int OpenFolderBelow(const std::string& path, size_t baseLength, size_t nameStart) {
  if (baseLength > kLongestWholePath || nameStart <= baseLength) {
    errno = ENAMETOOLONG;
    return -1;
  }
  const std::string base = baseLength == 0 ? "/" : path.substr(0, baseLength);
  int folder = open(base.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  for (size_t start = baseLength + 1; folder >= 0 && start < nameStart;) {
    const size_t end = path.find('/', start);
    const std::string name = path.substr(start, end - start);
    const int next = openat(folder, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const int error = errno;
    close(folder);
    errno = error;
    folder = next;
    start = end + 1;
  }
  return folder;
}

// A device path as the host's *at calls take it. A host path short enough
// goes whole, relative to AT_FDCWD, just as the plain calls would take it. A
// longer one, which the host would refuse with ENAMETOOLONG, becomes the
// descriptor of the folder holding its last name, reached one folder at a time
// from the device root or mount it lies under, so that no tree can hide files
// from a scan by depth alone. The folders on the way are opened without
// following links, as the walker never enters a link either.
class THostName {
public:
  explicit THostName(std::string_view devicePath) {
    size_t baseLength = 0;
    {
      std::shared_lock lock(SettingsLock());
      THostPath host = HostPathLocked(Settings(), devicePath);
      FPath = std::move(host.Path);
      baseLength = host.BaseLength;
    }
    if (FPath.size() <= kLongestWholePath)
      return;
    FNameStart = LastNameStart(FPath);
    FFolder = OpenFolderBelow(FPath, baseLength, FNameStart);
    if (FFolder < 0)
      FError = errno;
  }
  ~THostName() {
    if (FFolder >= 0)
      close(FFolder);
  }
  THostName(const THostName&) = delete;
  THostName& operator=(const THostName&) = delete;

  // False when a folder on the way could not be opened; Error() says why.
  bool IsOpen() const { return FFolder == AT_FDCWD || FFolder >= 0; }
  int Error() const { return FError; }
  // AT_FDCWD, with Name() the whole path, when the host takes the path whole.
  int Folder() const { return FFolder; }
  const char* Name() const { return FPath.c_str() + FNameStart; }

private:
  std::string FPath;
  size_t FNameStart = 0;
  int FFolder = AT_FDCWD;
  int FError = 0;
};

// Stat of the named entry; Flags as for fstatat (0 follows a link in the last name).
bool StatOf(const THostName& name, struct stat& st, int flags = 0) {
  return name.IsOpen() && fstatat(name.Folder(), name.Name(), &st, flags) == 0;
}

} // namespace

// ---------------------------------------------------------------------------
// Attributes

namespace {

bool IsHiddenName(std::string_view name) { return !name.empty() && name[0] == '.'; }

// A host file is read-only on the device when its owner may not write it. The
// device refuses to change or delete such a file whoever asks, so this bit
// decides even for root.
bool IsReadOnlyMode(mode_t mode) { return !(mode & S_IWUSR); }

std::string_view BaseName(std::string_view hostPath) {
  while (hostPath.size() > 1 && hostPath.back() == '/')
    hostPath.remove_suffix(1);
  const size_t slash = hostPath.rfind('/');
  return slash == std::string_view::npos ? hostPath : hostPath.substr(slash + 1);
}

// The attributes a host entry shows on the device. Anything that is neither a
// folder nor a regular file (links, sockets, pipes, devices) is a system entry.
uint32_t AttributesOf(const struct stat& st, std::string_view name) {
  uint32_t attributes = 0;
  if (S_ISDIR(st.st_mode))
    attributes |= FILE_ATTRIBUTE_DIRECTORY;
  else if (S_ISREG(st.st_mode))
    attributes |= FILE_ATTRIBUTE_ARCHIVE;
  else
    attributes |= FILE_ATTRIBUTE_SYSTEM;
  if (IsReadOnlyMode(st.st_mode))
    attributes |= FILE_ATTRIBUTE_READONLY;
  if (IsHiddenName(name))
    attributes |= FILE_ATTRIBUTE_HIDDEN;
  return attributes;
}

// Device numbers of the mounted pseudo file systems, read once from the
// process's mount table.
const std::unordered_set<dev_t>& PseudoFileSystemDevices() {
  static const std::unordered_set<dev_t> devices = [] {
    static const std::unordered_set<std::string> pseudoTypes = {
        "proc",      "sysfs",      "devtmpfs",   "devpts",     "cgroup",      "cgroup2",     "debugfs",
        "tracefs",   "securityfs", "pstore",     "bpf",        "configfs",    "fusectl",     "mqueue",
        "binfmt_misc", "hugetlbfs", "autofs",    "selinuxfs",  "efivarfs",    "nsfs",        "rpc_pipefs",
        "nfsd",      "devfs",      "usbfs",      "xenfs",      "openpromfs",  "sockfs",      "pipefs",
        "fuse.gvfsd-fuse", "fuse.portal", "fuse.lxcfs", "smackfs", "apparmorfs"};
    std::unordered_set<dev_t> result;
    std::ifstream mountinfo("/proc/self/mountinfo");
    std::string line;
    while (std::getline(mountinfo, line)) {
      // "36 35 98:0 /root /mnt rw,noatime master:1 - ext3 /dev/root rw": the
      // third field is the device, the first after " - " the type.
      std::istringstream fields(line);
      std::string id, parent, device;
      fields >> id >> parent >> device;
      const size_t separator = line.find(" - ");
      if (separator == std::string::npos)
        continue;
      std::istringstream tail(line.substr(separator + 3));
      std::string type;
      tail >> type;
      unsigned major = 0, minor = 0;
      if (pseudoTypes.count(type) && std::sscanf(device.c_str(), "%u:%u", &major, &minor) == 2)
        result.insert(makedev(major, minor));
    }
    return result;
  }();
  return devices;
}

// FAT keeps real hidden, system and volume bits; read them through the driver.
uint32_t FatAttributes(int dirFd, const char* name) {
  const int fd = openat(dirFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0)
    return 0;
  uint32_t fat = 0;
  if (ioctl(fd, FAT_IOCTL_GET_ATTRIBUTES, &fat) != 0)
    fat = 0;
  close(fd);
  return fat & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_VOLUME);
}

constexpr uint32_t kSkippedAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_VOLUME;

} // namespace

uint32_t GetFileAttributes(std::string_view devicePath) {
  const THostName name(devicePath);
  struct stat st {};
  if (!StatOf(name, st))
    return INVALID_FILE_ATTRIBUTES;
  return AttributesOf(st, BaseName(name.Name()));
}

bool FileExists(std::string_view devicePath) {
  struct stat st {};
  return StatOf(THostName(devicePath), st) && S_ISREG(st.st_mode);
}

bool DirectoryExists(std::string_view devicePath) {
  struct stat st {};
  return StatOf(THostName(devicePath), st) && S_ISDIR(st.st_mode);
}

bool IsSymbolicLink(std::string_view devicePath) {
  struct stat st {};
  return StatOf(THostName(devicePath), st, AT_SYMLINK_NOFOLLOW) && S_ISLNK(st.st_mode);
}

namespace {

uint32_t DeleteErrorCode(int error) {
  return error == ENOENT || error == ENOTDIR ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED;
}

} // namespace

bool DeleteFile(std::string_view devicePath) {
  const THostName name(devicePath);
  struct stat st {};
  if (!StatOf(name, st, AT_SYMLINK_NOFOLLOW)) {
    SetLastError(DeleteErrorCode(name.IsOpen() ? errno : name.Error()));
    return false;
  }
  if (S_ISDIR(st.st_mode) || (S_ISREG(st.st_mode) && IsReadOnlyMode(st.st_mode))) {
    errno = S_ISDIR(st.st_mode) ? EISDIR : EACCES;
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  if (unlinkat(name.Folder(), name.Name(), 0) != 0) {
    SetLastError(DeleteErrorCode(errno));
    return false;
  }
  return true;
}

bool GetFileLastWriteTime(std::string_view devicePath, TDateTime& time) {
  struct stat st {};
  if (!StatOf(THostName(devicePath), st))
    return false;
  time = UnixTimeToDateTime(st.st_mtime);
  return true;
}

// ---------------------------------------------------------------------------
// Directory search

struct TDirectorySearch::TState {
  DIR* Dir = nullptr;
  int Fd = -1;
  dev_t Device = 0;
  bool Fat = false;
  std::string Folder; // the device folder, ending in "\"
};

namespace {

// A descriptor of the folder for reading its entries, or -1 with errno set.
int OpenFolderForSearch(std::string_view deviceFolder) {
  const THostName name(deviceFolder);
  if (!name.IsOpen()) {
    errno = name.Error();
    return -1;
  }
  return openat(name.Folder(), name.Name(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// True when a device folder is the place of a mount, whose content comes from
// elsewhere than the host folder of that name.
bool IsMountPoint(std::string_view deviceFolder) {
  std::shared_lock lock(SettingsLock());
  const std::vector<TMount>& mounts = Settings().Mounts;
  if (mounts.empty())
    return false;
  const std::string key = LowerCase(WithoutClosingSlash(NormalizeDevicePath(deviceFolder)));
  return std::any_of(mounts.begin(), mounts.end(), [&](const TMount& mount) { return mount.DeviceKey == key; });
}

std::string_view FolderOfPattern(std::string_view devicePattern) {
  if (devicePattern.size() >= 3 && devicePattern.substr(devicePattern.size() - 3) == "*.*")
    devicePattern.remove_suffix(3);
  else if (!devicePattern.empty() && devicePattern.back() == '*')
    devicePattern.remove_suffix(1);
  return devicePattern;
}

} // namespace

TDirectorySearch::TDirectorySearch(std::string_view devicePattern) {
  const std::string_view folder = FolderOfPattern(devicePattern);
  Attach(OpenFolderForSearch(folder), std::string(folder));
}

TDirectorySearch::TDirectorySearch(const TDirectorySearch& parent, std::string_view name) {
  if (!parent.FState) {
    FError = EBADF;
    return;
  }
  std::string folder = parent.FState->Folder + std::string(name) + "\\";
  // A name that changed into a link since it was listed is not followed.
  const int fd = IsMountPoint(folder) ? OpenFolderForSearch(folder)
                                      : openat(parent.FState->Fd, WithoutStandIns(std::string(name)).c_str(),
                                               O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  Attach(fd, std::move(folder));
}

// Takes over an open folder descriptor; -1 records errno as the failure.
void TDirectorySearch::Attach(int fd, std::string deviceFolder) {
  if (fd < 0) {
    FError = errno;
    return;
  }
  DIR* dir = fdopendir(fd);
  if (!dir) {
    FError = errno;
    close(fd);
    return;
  }
  if (!deviceFolder.empty() && deviceFolder.back() != '\\' && deviceFolder.back() != '/')
    deviceFolder += '\\';
  FState = new TState;
  FState->Dir = dir;
  FState->Fd = fd;
  FState->Folder = std::move(deviceFolder);
  struct stat st {};
  if (fstat(fd, &st) == 0)
    FState->Device = st.st_dev;
  struct statfs fs {};
  FState->Fat = fstatfs(fd, &fs) == 0 && fs.f_type == MSDOS_SUPER_MAGIC;
}

TDirectorySearch::~TDirectorySearch() {
  if (FState) {
    closedir(FState->Dir);
    delete FState;
  }
}

bool TDirectorySearch::IsOpen() const { return FState != nullptr; }

bool TDirectorySearch::Next(TSearchRec& rec) {
  if (!FState)
    return false;
  for (;;) {
    errno = 0;
    const dirent* entry = readdir(FState->Dir);
    if (!entry) {
      RecordError(errno);
      return false;
    }
    const char* name = entry->d_name;
    if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
      continue;
    struct stat st {};
    // An entry removed since readdir simply is no longer there.
    if (fstatat(FState->Fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT)
        RecordError(errno);
      continue;
    }
    uint32_t attributes = AttributesOf(st, name);
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && st.st_dev != FState->Device &&
        PseudoFileSystemDevices().count(st.st_dev))
      attributes |= FILE_ATTRIBUTE_SYSTEM;
    if (FState->Fat && !(attributes & kSkippedAttributes))
      attributes |= FatAttributes(FState->Fd, name);
    if (attributes & kSkippedAttributes)
      continue;
    if (std::strchr(name, '\\') == nullptr) rec.Name.assign(name);
    else rec.Name = WithStandIns(name);
    rec.Attributes = attributes;
    rec.Size = static_cast<uint64_t>(st.st_size);
    rec.LastWriteTime = UnixTimeToDateTime(st.st_mtime);
    return true;
  }
}

void TDirectorySearch::RecordError(int error) {
  if (FError == 0)
    FError = error;
}

// ---------------------------------------------------------------------------
// Files

namespace {

int64_t HostRead(int fd, void* buffer, int64_t count) { return ::read(fd, buffer, static_cast<size_t>(count)); }
int64_t HostWrite(int fd, const void* buffer, int64_t count) { return ::write(fd, buffer, static_cast<size_t>(count)); }
int HostFsync(int fd) { return ::fsync(fd); }
int HostRename(int folder, const char* from, const char* to) { return ::renameat(folder, from, folder, to); }

std::atomic<decltype(TFileSystemCalls::Read)> gRead{HostRead};
std::atomic<decltype(TFileSystemCalls::Write)> gWrite{HostWrite};
std::atomic<decltype(TFileSystemCalls::Fsync)> gFsync{HostFsync};
std::atomic<decltype(TFileSystemCalls::Rename)> gRename{HostRename};

int64_t ReadRetrying(int fd, void* buffer, int64_t count) {
  int64_t result;
  do
    result = gRead.load()(fd, buffer, count);
  while (result < 0 && errno == EINTR);
  return result;
}

// Writes everything unless an error stops it; returns the bytes written, or
// -1 when the error came before the first byte.
int64_t WriteAll(int fd, const void* buffer, int64_t count) {
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  int64_t done = 0;
  while (done < count) {
    const int64_t result = gWrite.load()(fd, bytes + done, count - done);
    if (result < 0) {
      if (errno == EINTR)
        continue;
      return done > 0 ? done : -1;
    }
    if (result == 0) {
      errno = EIO;
      return done > 0 ? done : -1;
    }
    done += result;
  }
  return done;
}

} // namespace

TFileSystemCalls DefaultFileSystemCalls() { return {HostRead, HostWrite, HostFsync, HostRename}; }

TFileSystemCalls SetFileSystemCalls(const TFileSystemCalls& calls) {
  TFileSystemCalls previous{gRead.load(), gWrite.load(), gFsync.load(), gRename.load()};
  gRead = calls.Read;
  gWrite = calls.Write;
  gFsync = calls.Fsync;
  gRename = calls.Rename;
  return previous;
}

TFile::TFile(std::string_view devicePath, TFileMode mode) {
  const THostName name(devicePath);
  if (!name.IsOpen()) {
    FError = name.Error();
    return;
  }
  // Not blocking in the open itself: a pipe put where a file was listed
  // would otherwise hold the caller until some writer came.
  int flags = O_CLOEXEC | O_NONBLOCK;
  switch (mode) {
  case TFileMode::fmOpenRead: flags |= O_RDONLY; break;
  case TFileMode::fmOpenReadWrite: flags |= O_RDWR; break;
  case TFileMode::fmCreate: flags |= O_RDWR | O_CREAT; break;
  }
  const int fd = openat(name.Folder(), name.Name(), flags, 0666);
  if (fd < 0) {
    FError = errno;
    return;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    FError = errno;
    close(fd);
    return;
  }
  if (S_ISDIR(st.st_mode)) {
    FError = EISDIR;
  } else if (mode != TFileMode::fmCreate && !S_ISREG(st.st_mode)) {
    // Pipes and devices have no content to read as a file's: /dev/zero never ends.
    FError = EINVAL;
  } else if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    FError = errno;
  } else if (mode != TFileMode::fmOpenRead && IsReadOnlyMode(st.st_mode)) {
    FError = EACCES;
  } else if (mode == TFileMode::fmCreate && S_ISREG(st.st_mode) && ftruncate(fd, 0) != 0) {
    FError = errno;
  } else {
    FFd = fd;
    return;
  }
  close(fd);
}

TFile::~TFile() {
  if (FFd >= 0)
    close(FFd);
}

TFile::TFile(TFile&& other) noexcept : FFd(other.FFd), FError(other.FError) { other.FFd = -1; }

TFile& TFile::operator=(TFile&& other) noexcept {
  if (this != &other) {
    if (FFd >= 0)
      close(FFd);
    FFd = other.FFd;
    FError = other.FError;
    other.FFd = -1;
  }
  return *this;
}

int64_t TFile::Read(void* buffer, int64_t count) {
  const int64_t result = ReadRetrying(FFd, buffer, count);
  if (result < 0)
    FError = errno;
  return result;
}

int64_t TFile::Write(const void* buffer, int64_t count) {
  const int64_t result = WriteAll(FFd, buffer, count);
  if (result < count)
    FError = errno;
  return result;
}

int64_t TFile::Size() const {
  struct stat st {};
  return fstat(FFd, &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

// ---------------------------------------------------------------------------
// Whole-file helpers

std::vector<uint8_t> ReadWholeFile(std::string_view devicePath) {
  TFile file(devicePath, TFileMode::fmOpenRead);
  if (!file.IsOpen())
    throw EFOpenError("Cannot open file \"" + std::string(devicePath) + "\". " + std::strerror(file.LastError()));
  std::vector<uint8_t> content;
  const int64_t size = file.Size();
  content.reserve(size > 0 ? static_cast<size_t>(size) : 0);
  uint8_t buffer[65536];
  for (;;) {
    const int64_t count = file.Read(buffer, sizeof buffer);
    if (count < 0)
      throw EInOutError("Cannot read file \"" + std::string(devicePath) + "\". " + std::strerror(file.LastError()));
    if (count == 0)
      return content;
    content.insert(content.end(), buffer, buffer + count);
  }
}

namespace {

// A new, empty file beside Target, named ".NAME.XXXXXX" so that a walk skips
// it; fills Name with its name relative to Target's folder descriptor.
int CreateTemporaryBeside(const THostName& target, std::string& name) {
  static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  thread_local std::mt19937 random{std::random_device{}()};
  const std::string_view path = target.Name();
  const std::string_view folder = path.substr(0, path.rfind('/') + 1);
  const std::string_view base = path.substr(folder.size());
  for (int attempt = 0; attempt < 100; ++attempt) {
    name.assign(folder).append(".").append(base).append(".");
    for (int i = 0; i < 6; ++i)
      name += letters[random() % (sizeof letters - 1)];
    const int fd = openat(target.Folder(), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST)
      return fd;
  }
  return -1;
}

void SyncFolderOf(const THostName& target) {
  const std::string_view path = target.Name();
  const std::string folder(path.substr(0, path.rfind('/') + 1));
  const int fd = openat(target.Folder(), folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    fsync(fd);
    close(fd);
  }
}

} // namespace

void WriteFileAtomically(std::string_view devicePath, std::string_view content) {
  const THostName target(devicePath);
  auto fail = [&](int error) {
    throw EInOutError("Cannot write file \"" + std::string(devicePath) + "\". " + std::strerror(error));
  };
  if (!target.IsOpen())
    fail(target.Error());
  struct stat old {};
  const bool exists = StatOf(target, old);
  if (exists && (S_ISDIR(old.st_mode) || IsReadOnlyMode(old.st_mode)))
    fail(S_ISDIR(old.st_mode) ? EISDIR : EACCES);

  std::string temporary;
  const int fd = CreateTemporaryBeside(target, temporary);
  if (fd < 0)
    fail(errno);
  int error = 0;
  if (exists && fchmod(fd, old.st_mode & 07777) != 0)
    error = errno;
  if (!error && WriteAll(fd, content.data(), static_cast<int64_t>(content.size())) != static_cast<int64_t>(content.size()))
    error = errno ? errno : EIO;
  if (!error && gFsync.load()(fd) != 0)
    error = errno;
  if (close(fd) != 0 && !error)
    error = errno;
  if (!error && gRename.load()(target.Folder(), temporary.c_str(), target.Name()) != 0)
    error = errno;
  if (error) {
    unlinkat(target.Folder(), temporary.c_str(), 0);
    fail(error);
  }
  SyncFolderOf(target);
}

} // namespace vexlor::platform
