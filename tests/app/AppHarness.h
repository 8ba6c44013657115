#pragma once

// The program's window run inside the test: the test's thread builds TMyApp
// and runs its message loop while a user thread acts on the window, and a
// recorder answers every message box. Each test gets a fresh device.

#include "app/VexlorCE.h"
#include "resources/ProgramResources.h"
#include "tests/platform/Watchdog.h"
#include "tests/support/TempDevice.h"

#include "core/Unicode.h"
#include "platform/MessageBox.h"
#include "platform/Windows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace vexlor::testing {

struct TRecordedBox {
  std::string Text;
  uint32_t Type = 0;
};

class TAppHarness : public ::testing::Test {
protected:
  void SetUp() override {
    MiniGUIInitialize();
    RegisterProgramResources();
    setenv("VEXLOR_BATTERY", "1,unknown", 1);
    platform::SetMessageBoxResponder([this](const platform::TMessageBoxRequest& request) {
      FBoxes.push_back({Utf16ToUtf8(request.Text), request.Type});
      return FAnswer ? FAnswer(request) : platform::IDOK;
    });
  }
  void TearDown() override {
    platform::SetMessageBoxResponder({});
    DestroyWindowsBut({});
  }

  // Runs the window on this thread until its loop ends and the window object
  // is gone; User acts meanwhile on a thread of its own and must end the
  // program, or have it ended. The windows the program leaves are destroyed
  // afterwards, so that a test may run it again.
  void RunApp(const std::function<void(platform::HWND)>& User) {
    const std::vector<platform::HWND> before = platform::GetTopLevelWindows();
    std::thread user([&] { User(WaitForWindow()); });
    { TMyApp app; }
    user.join();
    DestroyWindowsBut(before);
  }

  // From the user thread: Work runs on the window's thread with the window object.
  static void OnApp(platform::HWND Window, const std::function<void(TMyApp&)>& Work) {
    platform::SendToThread(platform::GetWindowThreadId(Window), [&] {
      Work(AppOf(Window));
      return intptr_t{0};
    });
  }
  // From the user thread: true once Condition holds on the window's thread.
  static bool WaitUntil(platform::HWND Window, const std::function<bool(TMyApp&)>& Condition,
                        std::chrono::seconds Limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + Limit;
    for (;;) {
      bool holds = false;
      OnApp(Window, [&](TMyApp& app) { holds = Condition(app); });
      if (holds)
        return true;
      if (std::chrono::steady_clock::now() > deadline)
        return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  // From the user thread: the Scan command, then the whole walk; false when
  // the walk did not end in time.
  static bool Scan(platform::HWND Window) {
    OnApp(Window, [](TMyApp& app) { app.ScanCommand(); });
    return WaitUntil(Window, [](TMyApp& app) { return app.Scanner() && app.Scanner()->Finished(); });
  }
  static void Exit(platform::HWND Window) {
    platform::PostMessageW(Window, platform::WM_COMMAND, platform::MAKEWPARAM(kExitCommand, 0), 0);
  }
  // On the window's thread, as in a responder.
  static TMyApp& AppOf(platform::HWND Window) {
    return *static_cast<TMyApp*>(TMiniAppWindow::FindWindowObject(Window));
  }

  // Copies the staged advanced-check library into the program folder.
  void InstallAdvCheckLibrary() {
    FDevice.Folder("Program Files/Vexlor");
    std::filesystem::copy_file(std::string(VEXLOR_STAGE_DIR) + "/VexlorAdv.dll",
                               FDevice.Root() / "Program Files/Vexlor/VexlorAdv.dll");
  }

  std::vector<std::string> BoxTexts() const {
    std::vector<std::string> texts;
    for (const TRecordedBox& box : FBoxes)
      texts.push_back(box.Text);
    return texts;
  }

  Watchdog FWatchdog{std::chrono::seconds(60)};
  TTempDevice FDevice;
  // Every box in the order shown; written on the window's thread.
  std::vector<TRecordedBox> FBoxes;
  // Answers a box (on the window's thread); OK when empty.
  std::function<int(const platform::TMessageBoxRequest&)> FAnswer;

private:
  // Destroys the top-level windows not kept, then drops what that posted.
  static void DestroyWindowsBut(const std::vector<platform::HWND>& kept) {
    for (platform::HWND window : platform::GetTopLevelWindows())
      if (std::find(kept.begin(), kept.end(), window) == kept.end())
        platform::DestroyWindow(window);
    platform::MSG message;
    while (platform::PeekMessageW(message, 0, 0, 0, platform::PM_REMOVE)) {
    }
  }

  static platform::HWND WaitForWindow() {
    for (;;) {
      for (platform::HWND window : platform::GetTopLevelWindows())
        if (platform::GetClassNameW(window) == Utf8ToUtf16(kWindowClass))
          return window;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
};

} // namespace vexlor::testing
