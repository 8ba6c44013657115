// The Today-screen item operations of the main window, run in this process
// with a message-box responder, while the window's loop runs.

#include "tests/app/AppHarness.h"

#include "settings/TRegistry.h"

using namespace vexlor;
using namespace vexlor::platform;

namespace {

// The item key under the machine root, kept with its trailing backslash.
const std::string kItemKey = "\\SOFTWARE\\Microsoft\\Today\\Items\\VexlorToday\\";

// Records the broadcast that asks the shell to reload the Today screen.
std::vector<WPARAM> gSettingChanges;
// Records only WM_SETTINGCHANGE, with its wParam, and leaves every message to the default
// procedure.
LRESULT ShellProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_SETTINGCHANGE)
    gSettingChanges.push_back(wParam);
  return DefWindowProcW(window, message, wParam, lParam);
}

class TodayItemTest : public vexlor::testing::TAppHarness {
protected:
  // A top-level shell window is made so that the program's broadcast has a receiver; the list is
  // global and shared by every test, so it is cleared after the window is created.
  void SetUp() override {
    TAppHarness::SetUp();
    WNDCLASSW shellClass;
    shellClass.lpfnWndProc = ShellProc;
    shellClass.lpszClassName = u"test_shell";
    RegisterClassW(shellClass);
    FShell = CreateWindowExW(0, u"test_shell", u"", 0, 0, 0, 10, 10, 0, 0, 0, nullptr);
    gSettingChanges.clear();
  }

  // Runs the window; Work runs on its thread while the loop dispatches, then the program exits.
  void WithApp(const std::function<void(TMyApp&)>& work) {
    RunApp([&](HWND window) {
      OnApp(window, work);
      Exit(window);
    });
  }

  // "<no key>" marks an absent item key; otherwise each value reads "name=value", DLL as a string
  // and the rest as integers, in the order the store lists them.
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

  HWND FShell = 0;
};

// Registering twice shows the box and broadcasts each time but leaves the same five values, not
// duplicates.
TEST_F(TodayItemTest, registering_writes_the_five_values_once_even_twice) {
  FDevice.Write("Program Files/Vexlor/vexlortoday.dll", "plug-in");
  WithApp([](TMyApp& app) {
    app.RegisterTodayItem();
    app.RegisterTodayItem();
  });
  EXPECT_EQ(BoxTexts(), (std::vector<std::string>{"Registered Today item...", "Registered Today item..."}));
  EXPECT_EQ(ItemValues(), (std::vector<std::string>{"Type=4", "Enabled=1", "Options=0",
                                                    "DLL=\\Program Files\\Vexlor\\vexlortoday.dll",
                                                    "Selectability=0"}));
  EXPECT_EQ(gSettingChanges, (std::vector<WPARAM>{0xF2, 0xF2}));
}

// The second unregister finds no item but still broadcasts: one broadcast from registering and two
// from unregistering make three, and neither unregister shows a box.
TEST_F(TodayItemTest, unregistering_keeps_the_items_key_and_tells_nothing) {
  FDevice.Write("Program Files/Vexlor/vexlortoday.dll", "plug-in");
  WithApp([](TMyApp& app) {
    app.RegisterTodayItem();
    app.UnregisterTodayItem();
    app.UnregisterTodayItem();
  });
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{"Registered Today item..."});
  EXPECT_EQ(ItemValues(), std::vector<std::string>{"<no key>"});
  TRegistry registry;
  registry.SetRootKey(HKEY_LOCAL_MACHINE);
  EXPECT_TRUE(registry.OpenKeyReadOnly("\\SOFTWARE\\Microsoft\\Today\\Items\\"));
  EXPECT_EQ(registry.GetKeyNames(), TStringList{});
  // The Items key is kept, with no subkeys left.
  EXPECT_EQ(gSettingChanges.size(), 3u);
}

// Without the plug-in file, registering shows only the error box and writes nothing; unregistering
// then neither broadcasts nor shows a box.
TEST_F(TodayItemTest, without_the_plugin_registration_fails_and_unregistration_does_nothing) {
  WithApp([](TMyApp& app) {
    app.RegisterTodayItem();
    app.UnregisterTodayItem();
  });
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{"Could not find Today screen DLL!"});
  EXPECT_EQ(ItemValues(), std::vector<std::string>{"<no key>"});
  EXPECT_TRUE(gSettingChanges.empty());
}

} // namespace
