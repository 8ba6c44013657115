// The Today-screen item operations of the main window, run in this process
// with a message-box responder, while the window's loop runs.

#include "app/VexlorCE.h"
#include "resources/ProgramResources.h"
#include "tests/platform/Watchdog.h"
#include "tests/support/TempDevice.h"

#include "core/Unicode.h"
#include "platform/MessageBox.h"
#include "settings/TRegistry.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

using namespace vexlor;
using namespace vexlor::platform;

namespace {

const std::string kItemKey = "\\SOFTWARE\\Microsoft\\Today\\Items\\VexlorToday\\";

// Records the broadcast that asks the shell to reload the Today screen.
std::vector<WPARAM> gSettingChanges;
LRESULT ShellProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_SETTINGCHANGE)
    gSettingChanges.push_back(wParam);
  return DefWindowProcW(window, message, wParam, lParam);
}

class TodayItemTest : public ::testing::Test {
protected:
  void SetUp() override {
    MiniGUIInitialize();
    RegisterProgramResources();
    setenv("VEXLOR_BATTERY", "1,unknown", 1);
    WNDCLASSW shellClass;
    shellClass.lpfnWndProc = ShellProc;
    shellClass.lpszClassName = u"test_shell";
    RegisterClassW(shellClass);
    FShell = CreateWindowExW(0, u"test_shell", u"", 0, 0, 0, 10, 10, 0, 0, 0, nullptr);
    gSettingChanges.clear();
    SetMessageBoxResponder([this](const TMessageBoxRequest& request) {
      FBoxes.push_back(Utf16ToUtf8(request.Text));
      return IDOK;
    });
  }
  void TearDown() override {
    SetMessageBoxResponder({});
    for (HWND window : GetTopLevelWindows())
      DestroyWindow(window);
    MSG message;
    while (PeekMessageW(message, 0, 0, 0, PM_REMOVE)) {
    }
  }

  // Runs the window; Work runs on its thread while the loop dispatches, then the program exits.
  void WithApp(const std::function<void(TMyApp&)>& work) {
    std::thread user([&] {
      HWND window = 0;
      while ((window = FindWindowW(u"vexlor_mobile_ce", u"")) == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      SendToThread(GetWindowThreadId(window), [&]() -> intptr_t {
        work(*static_cast<TMyApp*>(TMiniAppWindow::FindWindowObject(window)));
        return 0;
      });
      PostMessageW(window, WM_COMMAND, 199, 0);
    });
    TMyApp app;
    user.join();
  }

  std::vector<std::string> ItemValues() {
    TRegistry registry;
    registry.SetRootKey(HKEY_LOCAL_MACHINE);
    if (!registry.OpenKeyReadOnly(kItemKey))
      return {"<no key>"};
    std::vector<std::string> values;
    for (const std::string& name : registry.GetValueNames())
      values.push_back(name + "=" +
                       (name == "DLL" ? registry.ReadString(name) : std::to_string(registry.ReadInteger(name))));
    return values;
  }

  vexlor::testing::Watchdog FWatchdog{std::chrono::seconds(60)};
  vexlor::testing::TTempDevice FDevice;
  HWND FShell = 0;
  std::vector<std::string> FBoxes;
};

TEST_F(TodayItemTest, registering_writes_the_five_values_once_even_twice) {
  FDevice.Write("Program Files/Vexlor/vexlortoday.dll", "plug-in");
  WithApp([](TMyApp& app) {
    app.RegisterTodayItem();
    app.RegisterTodayItem();
  });
  EXPECT_EQ(FBoxes, (std::vector<std::string>{"Registered Today item...", "Registered Today item..."}));
  EXPECT_EQ(ItemValues(), (std::vector<std::string>{"Type=4", "Enabled=1", "Options=0",
                                                    "DLL=\\Program Files\\Vexlor\\vexlortoday.dll",
                                                    "Selectability=0"}));
  EXPECT_EQ(gSettingChanges, (std::vector<WPARAM>{0xF2, 0xF2}));
}

TEST_F(TodayItemTest, unregistering_keeps_the_items_key_and_tells_nothing) {
  FDevice.Write("Program Files/Vexlor/vexlortoday.dll", "plug-in");
  WithApp([](TMyApp& app) {
    app.RegisterTodayItem();
    app.UnregisterTodayItem();
    app.UnregisterTodayItem();
  });
  EXPECT_EQ(FBoxes, std::vector<std::string>{"Registered Today item..."});
  EXPECT_EQ(ItemValues(), std::vector<std::string>{"<no key>"});
  TRegistry registry;
  registry.SetRootKey(HKEY_LOCAL_MACHINE);
  EXPECT_TRUE(registry.OpenKeyReadOnly("\\SOFTWARE\\Microsoft\\Today\\Items\\"));
  EXPECT_EQ(registry.GetKeyNames(), TStringList{});
  EXPECT_EQ(gSettingChanges.size(), 3u);
}

TEST_F(TodayItemTest, without_the_plugin_registration_fails_and_unregistration_does_nothing) {
  WithApp([](TMyApp& app) {
    app.RegisterTodayItem();
    app.UnregisterTodayItem();
  });
  EXPECT_EQ(FBoxes, std::vector<std::string>{"Could not find Today screen DLL!"});
  EXPECT_EQ(ItemValues(), std::vector<std::string>{"<no key>"});
  EXPECT_TRUE(gSettingChanges.empty());
}

} // namespace
