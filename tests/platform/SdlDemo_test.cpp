// minigui-demo on the sdl display (SDL's offscreen driver), pictured through
// the automation's screenshot command.

#include "platform/SdlPng.h"
#include "tests/platform/Watchdog.h"
#include "tests/support/AutomationClient.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>

using namespace vexlor::testing;

namespace {

// Pixels are stored row by row, Width to a row, so (x, y) sits at y * Width + x. At expects 0 <= x
// < Width and 0 <= y < Height.
struct TPicture {
  int Width = 0, Height = 0;
  std::vector<uint32_t> Pixels;
  uint32_t At(int x, int y) const { return Pixels[static_cast<size_t>(y) * Width + x]; }
};

// Right and Bottom are exclusive: Right is Left plus the width.
struct TBounds {
  int Left = 0, Top = 0, Right = 0, Bottom = 0;
};

// Parses the integer after "key": in the entry. The + 3 skips the quote before the key, the quote
// after it and the colon; for {"left":12,… with key "left" it returns 12. The key must be present.
int NumberAfter(const std::string& entry, const std::string& key) {
  return std::stoi(entry.substr(entry.find("\"" + key + "\":") + key.size() + 3));
}

// The screen rectangle of the window whose text is Text, from a "tree" answer
// (texts without quotes in them).
TBounds FindBounds(const std::string& tree, const std::string& text) {
  // Maps each handle to its parent's handle and its bounds relative to that parent.
  std::map<int, std::pair<int, TBounds>> windows;
  int wanted = 0;
  // An entry runs from one {"handle": to the next. The last one runs to the end of the tree,
  // because substr with npos - at takes the rest.
  for (size_t at = tree.find("{\"handle\":"); at != std::string::npos;) {
    const size_t next = tree.find("{\"handle\":", at + 1);
    const std::string entry = tree.substr(at, next - at);
    const int left = NumberAfter(entry, "left"), top = NumberAfter(entry, "top");
    const int handle = NumberAfter(entry, "handle");
    windows[handle] = {NumberAfter(entry, "parent"),
                       TBounds{left, top, left + NumberAfter(entry, "width"), top + NumberAfter(entry, "height")}};
    // If several windows carry the text, the last one wins. If none does, wanted stays 0 and
    // windows.at(0) throws std::out_of_range.
    if (entry.find("\"text\":\"" + text + "\"") != std::string::npos)
      wanted = handle;
    at = next;
  }
  TBounds bounds = windows.at(wanted).second;
  // Children are placed in their parent's client area.
  for (int parent = windows.at(wanted).first; parent != 0; parent = windows.at(parent).first) {
    const TBounds& above = windows.at(parent).second;
    bounds = TBounds{bounds.Left + above.Left, bounds.Top + above.Top, bounds.Right + above.Left, bounds.Bottom + above.Top};
  }
  return bounds;
}

class SdlDemoTest : public ::testing::Test {
protected:
  // One folder per process id keeps parallel runs apart. It holds the socket, the screenshots and
  // the runtime directory.
  void SetUp() override {
    FFolder = std::filesystem::temp_directory_path() / ("vexlor-sdl-demo-" + std::to_string(getpid()));
    std::filesystem::create_directories(FFolder);
  }
  void TearDown() override {
    // Finish with a zero wait returns -1 only while the demo still runs; it is then killed and
    // reaped so no child outlives the test.
    if (FDemo > 0 && Finish(std::chrono::milliseconds(0)) == -1) {
      kill(FDemo, SIGKILL);
      WaitExit(FDemo, std::chrono::seconds(5));
    }
    std::error_code ignored;
    std::filesystem::remove_all(FFolder, ignored);
  }

  // The demo's exit code, once it has ended; -1 while it runs.
  int Finish(std::chrono::milliseconds limit) {
    // Once an exit code is known, FDemo is reset, so TearDown never signals a process that has
    // already been reaped.
    const int code = WaitExit(FDemo, limit);
    if (code != -1)
      FDemo = 0;
    return code;
  }

  TPicture Shot(TAutomationClient& ui, const std::string& name) {
    // The demo writes the PNG and the test reads it back. Failures only mark the test as failed;
    // the picture is returned as far as it was read.
    const std::string file = (FFolder / name).string();
    EXPECT_EQ(ui.Ask("screenshot " + file), "ok");
    TPicture picture;
    std::string error;
    EXPECT_TRUE(vexlor::platform::ReadPng(file, picture.Width, picture.Height, picture.Pixels, error)) << error;
    return picture;
  }

  Watchdog FWatchdog{std::chrono::seconds(60)};
  std::filesystem::path FFolder;
  pid_t FDemo = 0;
};

// Counts the pixels in r (right and bottom exclusive) that differ from Background, as a measure of
// how much is drawn there.
int Ink(const TPicture& picture, const TBounds& r, uint32_t background) {
  int ink = 0;
  for (int y = r.Top; y < r.Bottom; ++y)
    for (int x = r.Left; x < r.Right; ++x)
      ink += picture.At(x, y) != background ? 1 : 0;
  return ink;
}

TEST_F(SdlDemoTest, the_demo_is_drawn_and_its_boxes_come_and_go) {
  const std::string socket = (FFolder / "ui.sock").string();
  // The demo gets the automation socket, the sdl display on SDL's offscreen driver and the
  // pocketpc profile; the 240x320 checks below rely on that profile.
  FDemo = Spawn(MINIGUI_DEMO, {"VEXLOR_AUTOMATION=" + socket, "VEXLOR_DISPLAY=sdl", "SDL_VIDEODRIVER=offscreen",
                               "VEXLOR_DEVICE=pocketpc", "VEXLOR_RUNTIME_DIR=" + (FFolder / "run").string()});
  TAutomationClient ui(socket);
  // The tree is taken only after the status reads ready, so the windows it lists are in place.
  ASSERT_EQ(ui.Ask("wait Status: ready 5"), "ok");
  const std::string tree = ui.Ask("tree");
  const TPicture first = Shot(ui, "first.png");
  ASSERT_EQ(first.Width, 240);
  ASSERT_EQ(first.Height, 320);

  const TBounds button = FindBounds(tree, "Press me");
  // face is the dialog's background, taken two pixels left of the button, clear of its frame.
  const uint32_t face = first.At(button.Left - 2, button.Top + 5);
  const int midX = (button.Left + button.Right) / 2, midY = (button.Top + button.Bottom) / 2;
  // The frame fills the button's outermost rows and columns, while the pixels just left of it and
  // just below it are face.
  EXPECT_NE(first.At(button.Left, midY), face);
  EXPECT_NE(first.At(button.Right - 1, midY), face);
  EXPECT_NE(first.At(midX, button.Top), face);
  EXPECT_NE(first.At(midX, button.Bottom - 1), face);
  EXPECT_EQ(first.At(button.Left - 1, midY), face);
  EXPECT_EQ(first.At(midX, button.Bottom), face);
  // Measured against its own top-left inner pixel, the inside has more than 30 differing pixels,
  // so the caption is drawn.
  EXPECT_GT(Ink(first, TBounds{button.Left + 3, button.Top + 3, button.Right - 3, button.Bottom - 3},
                first.At(button.Left + 3, button.Top + 3)),
            30);
  const TBounds status = FindBounds(tree, "Status: ready");
  EXPECT_GT(Ink(first, status, face), 60);
  const TBounds group = FindBounds(tree, "Inside the group");
  EXPECT_GT(Ink(first, group, face), 60);

  // The box covers the middle of the screen, and its going restores the picture.
  ASSERT_EQ(ui.Ask("softkey left"), "ok");
  // The left soft key opens the box; the test waits for its "Hello from" text before taking the
  // picture.
  ASSERT_EQ(ui.Ask("wait Hello from 5"), "ok");
  const TPicture boxed = Shot(ui, "boxed.png");
  int changedInMiddle = 0, changedInBars = 0;
  // Rows 26 to 293 lie between the bars. The box must change more than 5000 pixels there and none
  // in the bars.
  for (int y = 0; y < 320; ++y)
    for (int x = 0; x < 240; ++x)
      (y >= 26 && y < 294 ? changedInMiddle : changedInBars) += boxed.At(x, y) != first.At(x, y) ? 1 : 0;
  EXPECT_GT(changedInMiddle, 5000);
  EXPECT_EQ(changedInBars, 0);
  // Answering OK closes the box, and the next picture must equal the first bit for bit, so the box
  // leaves no trace.
  ASSERT_EQ(ui.Ask("answer OK"), "ok");
  const TPicture after = Shot(ui, "after.png");
  EXPECT_TRUE(after.Pixels == first.Pixels);

  // The click changes the status text, so the picture no longer matches the first one.
  ASSERT_EQ(ui.Ask("click Press me"), "ok");
  ASSERT_EQ(ui.Ask("wait Clicked: Press me 2"), "ok");
  EXPECT_FALSE(Shot(ui, "clicked.png").Pixels == first.Pixels);
  // The Exit menu item must end the demo with code 0 within 10 seconds.
  EXPECT_EQ(ui.Ask("menu Exit"), "ok");
  EXPECT_EQ(Finish(std::chrono::seconds(10)), 0);
}

TEST_F(SdlDemoTest, without_a_screen_the_demo_says_so_in_one_line_and_exits_with_1) {
  // Every display variable is left out so SDL has no screen to open; the rest of the environment
  // is passed on unchanged.
  std::vector<std::string> entries{"VEXLOR_DISPLAY=sdl", "VEXLOR_RUNTIME_DIR=" + (FFolder / "run").string()};
  for (char** entry = environ; *entry; ++entry) {
    const std::string text = *entry;
    if (!text.starts_with("DISPLAY=") && !text.starts_with("WAYLAND_DISPLAY=") && !text.starts_with("SDL_VIDEODRIVER=") &&
        !text.starts_with("VEXLOR_DISPLAY="))
      entries.push_back(text);
  }
  // posix_spawn takes a null-terminated array of char*. The pointers point into entries, which
  // must stay alive until the spawn.
  std::vector<char*> envp;
  for (std::string& entry : entries)
    envp.push_back(entry.data());
  envp.push_back(nullptr);
  const std::string errors = (FFolder / "stderr.txt").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's standard error (descriptor 2) goes to stderr.txt, which is truncated on open.
  posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::string path = MINIGUI_DEMO;
  char* argv[] = {path.data(), nullptr};
  ASSERT_EQ(posix_spawn(&FDemo, path.c_str(), &actions, nullptr, argv, envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  EXPECT_EQ(Finish(std::chrono::seconds(10)), 1);
  std::ifstream stream(errors);
  const std::string text((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(text.empty());
  // The only newline is the last character, so the message is exactly one line.
  EXPECT_EQ(text.find('\n'), text.size() - 1) << text;
  EXPECT_NE(text.find("cannot open the sdl display"), std::string::npos) << text;
  EXPECT_NE(text.find("xvfb-run"), std::string::npos) << text;
}

} // namespace
