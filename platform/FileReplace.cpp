/*
 * Supplies the host steps for replacing files by device path: each call maps its path through
 * HostPath and hands it to POSIX calls. Renames go through an atomic function pointer that
 * SetRenameCall swaps, so tests can make MoveFileReplacing fail. TemporaryNameBeside only picks a
 * name, and the caller creates the file.
 */
#include "platform/FileReplace.h"

#include "platform/FileSystem.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace vexlor::platform {
namespace {

int HostRename(const char* from, const char* to) { return std::rename(from, to); }

std::atomic<TRenameCall> gRename{HostRename};

// lstat, so a dangling link also counts as a taken name.
bool NameExists(const std::string& hostPath) {
  struct stat st {};
  return lstat(hostPath.c_str(), &st) == 0;
}

} // namespace

std::string TemporaryNameBeside(std::string_view devicePath, std::string_view tag) {
  static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  thread_local std::mt19937 random{std::random_device{}()};
  // Either separator ends the folder: for "\a\b.txt" and tag "new" the name is "\a\.b.txt.new."
  // plus six random letters.
  const size_t separator = devicePath.find_last_of("\\/");
  const std::string_view folder = separator == std::string_view::npos ? std::string_view() : devicePath.substr(0, separator + 1);
  const std::string_view base = devicePath.substr(folder.size());
  std::string name;
  do {
    name = std::string(folder) + "." + std::string(base) + "." + std::string(tag) + ".";
    for (int i = 0; i < 6; ++i)
      name += letters[random() % (sizeof letters - 1)];
  } while (NameExists(HostPath(name)));
  return name;
}

bool FlushFileBuffers(std::string_view devicePath) {
  const int fd = open(HostPath(devicePath).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return false;
  const bool flushed = fsync(fd) == 0;
  close(fd);
  return flushed;
}

bool SetFileLastWriteTime(std::string_view devicePath, TDateTime time) {
  struct timespec times[2];
  times[0].tv_sec = 0;
  // UTIME_OMIT leaves the access time as it is, so only the modification time is set, in whole
  // seconds.
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = DateTimeToUnixTime(time);
  times[1].tv_nsec = 0;
  return utimensat(AT_FDCWD, HostPath(devicePath).c_str(), times, 0) == 0;
}

bool MoveFileReplacing(std::string_view from, std::string_view to) {
  return gRename.load()(HostPath(from).c_str(), HostPath(to).c_str()) == 0;
}

void FlushFolder(std::string_view deviceFolder) {
  const int fd = open(HostPath(deviceFolder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    fsync(fd);
    close(fd);
  }
}

// A null Call installs HostRename, so the pointer that MoveFileReplacing loads is never null.
TRenameCall SetRenameCall(TRenameCall call) { return gRename.exchange(call ? call : HostRename); }

} // namespace vexlor::platform
