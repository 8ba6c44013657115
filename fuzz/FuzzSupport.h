#pragma once

// Helpers shared by the fuzz targets: a scratch device root for the process
// and the splitting of one input into several fields.

#include "platform/FileSystem.h"
#include "platform/MessageBox.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vexlor::fuzz {

// A device root in a fresh temporary folder, made once per process and
// emptied by Reset before each input. Boxes are answered OK without showing.
inline const std::filesystem::path& DeviceRoot() {
  static const std::filesystem::path root = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "vexlor-fuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    platform::SetDeviceRoot(pattern);
    platform::SetMessageBoxResponder([](const platform::TMessageBoxRequest&) { return platform::IDOK; });
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(DeviceRoot(), ignored);
    });
    return std::filesystem::path(pattern);
  }();
  return root;
}

inline void ResetDevice() {
  const std::filesystem::path& root = DeviceRoot();
  for (const auto& entry : std::filesystem::directory_iterator(root)) std::filesystem::remove_all(entry.path());
}

// The fields of an input separated by a byte that texts rarely hold; missing
// fields are empty.
inline std::vector<std::string> Fields(const uint8_t* data, size_t size, size_t count) {
  std::vector<std::string> fields(count);
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  for (size_t i = 0; i < count; ++i) {
    const size_t end = i + 1 < count ? rest.find('\x01') : std::string_view::npos;
    fields[i] = std::string(rest.substr(0, end));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return fields;
}

// Stops the run with a message when an oracle fails.
[[noreturn]] inline void Fail(const std::string& message) {
  std::fprintf(stderr, "oracle failed: %s\n", message.c_str());
  std::abort();
}

} // namespace vexlor::fuzz
