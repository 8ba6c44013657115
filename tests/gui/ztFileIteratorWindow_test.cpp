// The file walker against a window of the main thread: its events set label
// texts through SendMessageW, and the main thread may free it at any time.

#include "gui/ztMiniGUI.h"
#include "scan/ztFileIterator.h"
#include "tests/platform/Watchdog.h"
#include "tests/support/TempDevice.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace vexlor;
using namespace vexlor::platform;

namespace {

struct TFileCounter {
  TMiniAppLabel* Label = nullptr;
  std::atomic<int> Files{0};
  std::atomic<bool> Sending{false};
  void FileIteration(std::string, std::string Filename, int32_t) {
    ++Files;
    Sending = true;
    // From the worker: the platform runs this on the label's thread.
    SetWindowTextW(Label->Handle(), Utf8ToUtf16Name(Filename));
  }
  static std::u16string Utf8ToUtf16Name(const std::string& name) { return std::u16string(name.begin(), name.end()); }
};

TEST(FileIteratorWindowTest, destroying_a_walker_blocked_in_a_send_does_not_deadlock) {
  vexlor::testing::Watchdog watchdog;
  vexlor::testing::TTempDevice device;
  for (int i = 0; i < 50; ++i)
    device.Write("Windows/file" + std::to_string(i) + ".txt", "x");
  MiniGUIInitialize();
  TMiniAppWindow window;
  window.CreateAppWindow("walker", 0);
  TMiniAppLabel label(&window, u"...", 4, 4, 200, 20);
  TFileCounter counter;
  counter.Label = &label;
  auto walker = std::make_unique<TFileIterator>(true);
  walker->SetOnFileIteration(Bind<&TFileCounter::FileIteration>(&counter));
  walker->Resume();
  // The main thread handles no messages here, so the walker's first send blocks.
  while (!counter.Sending)
    std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(counter.Files, 1);
  walker.reset();
  EXPECT_GE(counter.Files, 1);
  EXPECT_LT(counter.Files, 50);
  EXPECT_EQ(GetWindowTextW(label.Handle()).substr(0, 4), u"file");
  DestroyWindow(window.Handle());
}

} // namespace
