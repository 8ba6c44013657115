#pragma once

// Where the tests find the stand-in advanced-check libraries, and what they recorded.

#include "core/Unicode.h"
#include "platform/DynamicLibrary.h"
#include "platform/FileSystem.h"

#include <string>

namespace vexlor::testing {

// Mounts the folder that holds the test libraries at "\TestLibs\" and returns
// the device path of the given variant ("both", "checkonly", "neither").
inline std::u16string MountTestLibrary(const std::string& variant) {
  const std::string folder = ADVCHECK_TEST_LIB_DIR;
  platform::MountFolder("\\TestLibs\\", folder);
  return Utf8ToUtf16("\\TestLibs\\advcheck_test_" + variant + ".dll");
}

// The calls the "both" library has received since the last look, one
// "First|Second" line each.
inline std::string TakeTestLibraryLog() {
  const platform::HMODULE module = platform::LoadLibraryW(MountTestLibrary("both"));
  using TTakeLog = void (*)(char16_t*, uint32_t);
  auto take = reinterpret_cast<TTakeLog>(platform::GetProcAddressW(module, u"TestTakeLog"));
  std::u16string buffer(65536, u'\0');
  take(buffer.data(), static_cast<uint32_t>(buffer.size()));
  platform::FreeLibrary(module);
  return Utf16ToUtf8(buffer.c_str());
}

} // namespace vexlor::testing
