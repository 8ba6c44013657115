// How the program chooses its display when started from a shell.

#include "tests/support/TempDevice.h"
#include "tests/support/ToolProcess.h"

#include <gtest/gtest.h>

namespace vexlor {
namespace {

// Each start has a time limit: a program that runs on headless waits for
// automation and is stopped at its limit (timeout exits with 124); one that
// cannot open its display ends well before its own.
constexpr int kStillRunning = 124;

TEST(ProgramStartTest, TheDesktopChoosesTheDisplayUnlessOneIsNamed) {
  testing::TTempDevice device;
  const std::string root = device.Root().string();
  const std::string common = "env -u VEXLOR_DISPLAY -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER VEXLOR_DEVICE_ROOT=" +
                             testing::Quote(root) + " VEXLOR_RUNTIME_DIR=" + testing::Quote(root + "/run") +
                             " VEXLOR_BATTERY=1,unknown";
  const struct {
    const char* Environment;
    int Seconds;
    int ExitCode;
    std::string Err;  // what standard error holds
    bool WholeErr;    // whether that is all of it
  } cases[] = {
      // A desktop that cannot be reached shows that the sdl display was tried.
      {"DISPLAY=unreachable:99", 30, 1, "cannot open the sdl display", false},
      {"WAYLAND_DISPLAY=unreachable-wayland", 30, 1, "cannot open the sdl display", false},
      // Without a desktop it says in one line what it does.
      {"", 2, kStillRunning,
       "VexlorCE: no desktop (DISPLAY and WAYLAND_DISPLAY are not set): running without a window, driven only "
       "through VEXLOR_AUTOMATION (set VEXLOR_DISPLAY=headless to run so quietly, or use xvfb-run -a VexlorCE to see it)\n",
       true},
      {"DISPLAY=unreachable:99 VEXLOR_DISPLAY=headless", 2, kStillRunning, "", true},
  };
  for (const auto& c : cases) {
    const std::string environment = common + " " + c.Environment + " timeout " + std::to_string(c.Seconds);
    const testing::TToolResult result = testing::RunTool(VEXLOR_PROGRAM, {}, device.Root(), "", environment, root);
    EXPECT_EQ(result.ExitCode, c.ExitCode) << c.Environment << "\n" << result.Err;
    if (c.WholeErr) EXPECT_EQ(result.Err, c.Err) << c.Environment;
    else EXPECT_NE(result.Err.find(c.Err), std::string::npos) << c.Environment << "\n" << result.Err;
  }
}

} // namespace
} // namespace vexlor
