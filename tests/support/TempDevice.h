#pragma once

// A device root in a fresh temporary folder, removed at the end of the test.

#include "platform/FileSystem.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace vexlor::testing {

class TTempDevice {
public:
  TTempDevice() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vexlor-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    FRoot = pattern;
    platform::SetDeviceRoot(FRoot.string());
  }
  ~TTempDevice() {
    std::error_code ignored;
    std::filesystem::remove_all(FRoot, ignored);
  }
  TTempDevice(const TTempDevice&) = delete;
  TTempDevice& operator=(const TTempDevice&) = delete;

  const std::filesystem::path& Root() const { return FRoot; }

  // Writes a file at a path relative to the root ("Windows/a.exe"), creating its folders.
  std::filesystem::path Write(const std::string& relative, const std::string& content) {
    const auto path = FRoot / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  // A sparse file of the given size.
  std::filesystem::path Sparse(const std::string& relative, uintmax_t size) {
    const auto path = Write(relative, "");
    std::filesystem::resize_file(path, size);
    return path;
  }

  void Folder(const std::string& relative) { std::filesystem::create_directories(FRoot / relative); }

private:
  std::filesystem::path FRoot;
};

// Trees deeper than PATH_MAX: the host refuses such paths whole, so they are
// made one folder at a time, relative to the folder above.

// Makes (where missing) and opens the folders Names below HostFolder in turn.
// Returns the descriptor of the last one, which the caller closes, or -1.
inline int OpenDeepFolder(const std::string& hostFolder, const std::vector<std::string>& names) {
  int fd = open(hostFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (const std::string& name : names) {
    if (fd < 0)
      return -1;
    const int next = mkdirat(fd, name.c_str(), 0755) == 0 || errno == EEXIST
                         ? openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                         : -1;
    close(fd);
    fd = next;
  }
  return fd;
}

// Writes Content into the file Name of the folder Folder.
inline bool WriteFileAt(int folder, const std::string& name, const std::string& content) {
  const int fd = openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0)
    return false;
  const bool written = write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
  return close(fd) == 0 && written;
}

} // namespace vexlor::testing
