#pragma once

// A device root in a fresh temporary folder, removed at the end of the test.

#include "platform/FileSystem.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <unistd.h>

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

} // namespace vexlor::testing
