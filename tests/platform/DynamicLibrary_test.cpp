/*
 * Tests loading the test plugin through device paths. The fixture makes the plugin's host folder
 * the device root, so the device path "\" plus the plugin's file name reaches it. The tests load
 * the plugin, call one of its exports, free it, and check the failures for missing files, broken
 * files, bad handles and handles that were already freed.
 */
#include "platform/DynamicLibrary.h"

#include "core/Unicode.h"
#include "platform/FileSystem.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using namespace vexlor;
using namespace vexlor::platform;

namespace {

class DynamicLibraryTest : public ::testing::Test {
protected:
  // VEXLOR_TEST_PLUGIN is a host path. Splitting it into folder and file name lets the tests reach
  // the plugin either at the root or through a mount of that folder.
  void SetUp() override {
    const fs::path plugin(VEXLOR_TEST_PLUGIN);
    FFolder = plugin.parent_path().string();
    FName = plugin.filename().string();
    SetDeviceRoot(FFolder);
  }

  std::string FFolder;
  std::string FName;
};

using TAnswer = int (*)(int);

TEST_F(DynamicLibraryTest, load_look_up_and_free) {
  const HMODULE module = LoadLibraryW(Utf8ToUtf16("\\" + FName));
  ASSERT_NE(module, 0u);
  auto answer = reinterpret_cast<TAnswer>(GetProcAddressW(module, u"VexlorTestAnswer"));
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer(21), 42);
  EXPECT_EQ(GetProcAddressW(module, u"NoSuchExport"), nullptr);

  // Only the first FreeLibrary of a handle succeeds. After that the handle is dead, so
  // GetProcAddressW on it gives null.
  EXPECT_TRUE(FreeLibrary(module));
  EXPECT_FALSE(FreeLibrary(module));
  EXPECT_EQ(GetProcAddressW(module, u"VexlorTestAnswer"), nullptr);
}

TEST_F(DynamicLibraryTest, loads_from_a_mounted_program_folder) {
  // The root now points nowhere, so the load can only succeed through the mount of the plugin's
  // folder.
  SetDeviceRoot("/nonexistent-device-root");
  MountFolder("\\Program Files\\Vexlor\\", FFolder);
  const HMODULE first = LoadLibraryW(Utf8ToUtf16(ProgramFolder() + FName));
  const HMODULE second = LoadLibraryW(Utf8ToUtf16(ProgramFolder() + FName));
  ASSERT_NE(first, 0u);
  ASSERT_NE(second, 0u);
  // Each load of the same path gives its own handle, so freeing the first must leave the second
  // one usable.
  EXPECT_NE(first, second);
  EXPECT_NE(GetProcAddressW(second, u"VexlorTestAnswer"), nullptr);
  EXPECT_TRUE(FreeLibrary(first));
  EXPECT_NE(GetProcAddressW(second, u"VexlorTestAnswer"), nullptr);
  EXPECT_TRUE(FreeLibrary(second));
}

TEST_F(DynamicLibraryTest, missing_or_broken_library_gives_no_handle) {
  // The fixture's root holds only the plugin, so this file is simply missing. Then a text file
  // under the same name tests a file that is present but is not a library.
  EXPECT_EQ(LoadLibraryW(u"\\VexlorAdv.dll"), 0u);
  char pattern[] = "/tmp/vexlor-dl-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  SetDeviceRoot(pattern);
  std::ofstream(std::string(pattern) + "/VexlorAdv.dll") << "not a library";
  EXPECT_EQ(LoadLibraryW(u"\\VexlorAdv.dll"), 0u);
  EXPECT_EQ(GetProcAddressW(0, u"VexlorTestAnswer"), nullptr);
  EXPECT_FALSE(FreeLibrary(0));
  fs::remove_all(pattern);
}

} // namespace
