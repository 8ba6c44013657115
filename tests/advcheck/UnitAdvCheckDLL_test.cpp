/*
 * Tests for loading the advanced-check library from a device path, for the message boxes shown
 * when that fails, and for how RunAdvancedCheck turns the library's answer into a bool. Each test
 * runs on a temporary device, and the fixture's recorder collects every message box. The test
 * library is mounted in three builds: "both" exports AdvancedCheck and SetMBoxHandle, "checkonly"
 * exports only AdvancedCheck, and "neither" exports no entry. The loaded library is held by free
 * functions, not by the fixture.
 */
#include "advcheck/UnitAdvCheckDLL.h"

#include "platform/MessageBox.h"
#include "tests/support/AdvCheckTestLibrary.h"
#include "tests/support/MessageBoxRecorder.h"
#include "tests/support/TempDevice.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace vexlor {
namespace {

// Records every message box and answers OK.
class AdvCheckTest : public ::testing::Test {
protected:
  // The loaded library outlives the fixture, so each test unloads it to leave the next one
  // starting from no library.
  void TearDown() override { UnloadAdvCheckLibrary(); }

  testing::TTempDevice Device;
  testing::TMessageBoxRecorder Recorder;
  std::vector<platform::TMessageBoxRequest>& Boxes = Recorder.Boxes;
};

TEST_F(AdvCheckTest, MissingLibraryShowsBothMessagesAndStaysUnloaded) {
  // Nothing exists at this path on the fresh device, so both the find message and the load message
  // appear.
  LoadAdvCheckLibrary(u"\\Program Files\\Vexlor\\VexlorAdv.dll");
  ASSERT_EQ(Boxes.size(), 2u);
  EXPECT_EQ(Boxes[0].Text, u"Could not find library \\Program Files\\Vexlor\\VexlorAdv.dll");
  EXPECT_EQ(Boxes[1].Text, u"Could not load library \\Program Files\\Vexlor\\VexlorAdv.dll");
  for (const auto& box : Boxes) {
    EXPECT_EQ(box.Caption, u"AdvancedCheck failed");
    EXPECT_EQ(box.Owner, 0u);
    EXPECT_EQ(box.Type, platform::MB_OK);
  }
  EXPECT_FALSE(AdvCheckLoaded());
}

TEST_F(AdvCheckTest, FileThatIsNotALibraryIsRefusedWithTheLoadMessageOnly) {
  // The file exists, so the find step passes and only the load message follows.
  Device.Write("Program Files/Vexlor/VexlorAdv.dll", "not a shared library");
  LoadAdvCheckLibrary(u"\\Program Files\\Vexlor\\VexlorAdv.dll");
  ASSERT_EQ(Boxes.size(), 1u);
  EXPECT_EQ(Boxes[0].Text, u"Could not load library \\Program Files\\Vexlor\\VexlorAdv.dll");
  EXPECT_FALSE(AdvCheckLoaded());
}

TEST_F(AdvCheckTest, CheckWithoutLibrarySaysSoAndAnswersFalse) {
  EXPECT_FALSE(RunAdvancedCheck(u"a.exe", u"verdict=yes"));
  ASSERT_EQ(Boxes.size(), 1u);
  EXPECT_EQ(Boxes[0].Text, u"Advanced check library was not loaded!");
  EXPECT_EQ(Boxes[0].Caption, u"AdvancedCheck failed");
}

TEST_F(AdvCheckTest, LoadedLibraryAnswersFromTheLowestByteOfItsResult) {
  LoadAdvCheckLibrary(testing::MountTestLibrary("both"));
  ASSERT_TRUE(AdvCheckLoaded());
  EXPECT_TRUE(Boxes.empty());
  EXPECT_TRUE(RunAdvancedCheck(u"spy.exe", u"verdict=yes"));
  EXPECT_FALSE(RunAdvancedCheck(u"spy.exe", u"verdict=no"));
  // The library returns 0x100 here; its lowest byte is 0, so the answer is false even though the
  // full value is nonzero.
  EXPECT_FALSE(RunAdvancedCheck(u"spy.exe", u"verdict=high"));
  EXPECT_TRUE(RunAdvancedCheck(u"", u"verdict=yes"));
  // Each call reaches the library exactly once, logged as First|Second, the empty first argument
  // included.
  EXPECT_EQ(testing::TakeTestLibraryLog(), "spy.exe|verdict=yes\nspy.exe|verdict=no\nspy.exe|verdict=high\n|verdict=yes\n");
  EXPECT_TRUE(Boxes.empty());
}

TEST_F(AdvCheckTest, MessageOwnerReachesTheLibraryThatExportsTheEntry) {
  LoadAdvCheckLibrary(testing::MountTestLibrary("both"));
  SetAdvCheckMessageOwner(0x1234);
  // Loading the same library again gives a way to call its TestLastHandle, which reports the
  // handle that SetAdvCheckMessageOwner passed on.
  const platform::HMODULE module = platform::LoadLibraryW(testing::MountTestLibrary("both"));
  auto lastHandle = reinterpret_cast<uint32_t (*)()>(platform::GetProcAddressW(module, u"TestLastHandle"));
  ASSERT_NE(lastHandle, nullptr);
  EXPECT_EQ(lastHandle(), 0x1234u);
  platform::FreeLibrary(module);
}

TEST_F(AdvCheckTest, LibraryWithOnlyTheCheckEntryLoadsAndAnswers) {
  LoadAdvCheckLibrary(testing::MountTestLibrary("checkonly"));
  ASSERT_TRUE(AdvCheckLoaded());
  // This build lacks SetMBoxHandle, so setting the owner must neither fail nor show a box.
  SetAdvCheckMessageOwner(0x1234);
  EXPECT_TRUE(RunAdvancedCheck(u"a.exe", u"verdict=yes"));
  EXPECT_TRUE(Boxes.empty());
}

TEST_F(AdvCheckTest, LibraryWithoutTheCheckEntryAnswersFalseSilently) {
  // With no entries, the load still counts as loaded, and the check answers false without any
  // message.
  LoadAdvCheckLibrary(testing::MountTestLibrary("neither"));
  ASSERT_TRUE(AdvCheckLoaded());
  EXPECT_FALSE(RunAdvancedCheck(u"a.exe", u"verdict=yes"));
  EXPECT_TRUE(Boxes.empty());
}

TEST_F(AdvCheckTest, UnloadAndReloadReplaceTheLibrary) {
  LoadAdvCheckLibrary(testing::MountTestLibrary("neither"));
  // Loading again replaces the earlier library, so the check now reaches the build that exports
  // AdvancedCheck.
  LoadAdvCheckLibrary(testing::MountTestLibrary("both"));
  EXPECT_TRUE(RunAdvancedCheck(u"a.exe", u"verdict=yes"));
  UnloadAdvCheckLibrary();
  EXPECT_FALSE(AdvCheckLoaded());
  EXPECT_FALSE(RunAdvancedCheck(u"a.exe", u"verdict=yes"));
  EXPECT_EQ(Boxes.back().Text, u"Advanced check library was not loaded!");
}

// The process ends with the library still loaded, as the end of a program
// that did not unload it does: static objects are destroyed, the holder last,
// and it frees the library through the platform's table.
TEST_F(AdvCheckTest, ExitWithTheLibraryLoadedIsSafe) {
  // The child process exits with 0 only if the library was loaded, and the test passes only if
  // destroying static objects at exit keeps that code.
  EXPECT_EXIT(
      {
        LoadAdvCheckLibrary(testing::MountTestLibrary("both"));
        std::exit(AdvCheckLoaded() ? 0 : 2);
      },
      ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace vexlor
