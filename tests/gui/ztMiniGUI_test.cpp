#include "gui/ztMiniGUI.h"
#include "gui/ztMiniGUIMenus.h"
#include "platform/Display.h"
#include "platform/Input.h"
#include "platform/Menus.h"
#include "platform/MessageBox.h"
#include "platform/Resources.h"
#include "platform/Shell.h"
#include "tests/platform/Watchdog.h"

#include <gtest/gtest.h>

#include <thread>

using namespace vexlor;
using namespace vexlor::platform;
using vexlor::testing::Watchdog;

namespace {

// A window whose handlers record what they were given.
class TProbeWindow : public TMiniAppWindow {
public:
  std::vector<std::string> Calls;
  void First() { Calls.push_back("first"); }
  void Second() { Calls.push_back("second"); }
  void Exit() { Calls.push_back("exit"); }
  void Typed(char16_t key) { Calls.push_back(std::string("typed ") + static_cast<char>(key)); }
  void EditTyped(char16_t key) { Calls.push_back(std::string("edit ") + static_cast<char>(key)); }
};

// Every test starts with a fresh toolkit and a menu resource for the soft keys.
class MiniGUITest : public ::testing::Test {
protected:
  void SetUp() override {
    MiniGUIInitialize();
    RegisterMenuResource(202, {{u"Scan", 203, false, {}},
                               {u"Menu", 0, false, {{u"About", 204, false, {}}, {u"Exit", 199, false, {}}}}});
  }
  void TearDown() override {
    // Closing the platform windows leaves a quit message; drop it.
    for (HWND window : GetTopLevelWindows())
      DestroyWindow(window);
    MSG message;
    while (PeekMessageW(message, 0, 0, 0, PM_REMOVE)) {
    }
  }
  // Posts the commands, then runs the loop until it ends.
  void RunWith(TMiniAppWindow& window, std::initializer_list<uint16_t> commands) {
    for (uint16_t id : commands)
      PostMessageW(window.Handle(), WM_COMMAND, id, 0);
    window.Run();
  }
  Watchdog FWatchdog;
};

TEST_F(MiniGUITest, exit_and_ok_end_the_loop_after_handlers_ran) {
  for (const uint16_t end : {uint16_t{199}, uint16_t{1}}) {
    TProbeWindow window;
    window.CreateAppWindow("probe", 202);
    window.AddResourceHandler(203, Bind<&TProbeWindow::First>(&window));
    window.AddResourceHandler(203, Bind<&TProbeWindow::Second>(&window));
    window.AddResourceHandler(199, Bind<&TProbeWindow::Exit>(&window));
    // 203 runs the later handler only; 777 has no handler; the end command
    // quits, and a handler for 199 still runs first.
    RunWith(window, {203, 777, end});
    const std::vector<std::string> expected =
        end == 199 ? std::vector<std::string>{"second", "exit"} : std::vector<std::string>{"second"};
    EXPECT_EQ(window.Calls, expected) << end;
    DestroyWindow(window.Handle());
  }
}

TEST_F(MiniGUITest, soft_keys_and_menu_reach_the_resource_handlers) {
  TProbeWindow window;
  window.CreateAppWindow("probe", 202);
  ASSERT_NE(window.CESIPBarHandle(), 0u);
  window.AddResourceHandler(203, Bind<&TProbeWindow::First>(&window));
  window.AddResourceHandler(204, Bind<&TProbeWindow::Second>(&window));
  std::thread user([] {
    EXPECT_EQ(InputSoftKey(0), "");
    EXPECT_EQ(InputSoftKey(1), "");
    EXPECT_EQ(InputChooseMenuItem(u"About"), "");
    EXPECT_EQ(InputChooseMenuItem(u"Nothing"), "no menu item with that text");
    EXPECT_EQ(InputChooseMenuItem(u"Exit"), "");
  });
  window.Run();
  user.join();
  EXPECT_EQ(window.Calls, (std::vector<std::string>{"first", "second"}));
}

TEST_F(MiniGUITest, missing_menu_resource_reports_and_goes_on) {
  std::vector<std::u16string> shown;
  auto previous = SetMessageBoxResponder([&](const TMessageBoxRequest& request) {
    shown.push_back(request.Caption + u": " + request.Text);
    EXPECT_EQ(request.Type, 0x10u);
    return IDOK;
  });
  TMiniAppWindow window;
  window.CreateAppWindow("probe", 999);
  SetMessageBoxResponder(previous);
  EXPECT_NE(window.Handle(), 0u);
  EXPECT_EQ(window.CESIPBarHandle(), 0u);
  EXPECT_EQ(shown, (std::vector<std::u16string>{u"Mini GUI sample application: Could not create menu bar!"}));
}

TEST_F(MiniGUITest, window_defaults_and_layout_on_the_device) {
  TMiniAppWindow window;
  EXPECT_EQ(window.Left(), CW_USEDEFAULT);
  EXPECT_EQ(window.WindowStyle(), 0x11080000u);
  EXPECT_EQ(window.ClassName(), "ztMiniGUIApp");
  EXPECT_EQ(window.ToolbarHeight(), 0);
  window.CreateAppWindow("probe", 0);
  EXPECT_EQ(window.ClassName(), "probe");
  // Pocket PC: below the 26-pixel navigation bar, above the 26-pixel soft-key bar.
  EXPECT_EQ(window.Left(), 0);
  EXPECT_EQ(window.Top(), 26);
  EXPECT_EQ(window.Width(), 240);
  EXPECT_EQ(window.Height(), 268);
  EXPECT_NE(window.CESIPBarHandle(), 0u);
  EXPECT_FALSE(window.IsSmartphone());
  EXPECT_EQ(window.ToolbarHeight(), 0);
  TShellState shell;
  ASSERT_TRUE(GetShellState(window.Handle(), shell));
  EXPECT_EQ(shell.FullScreenFlags, SHFS_SHOWTASKBAR | SHFS_SHOWSIPBUTTON | SHFS_SHOWSTARTICON);
  EXPECT_TRUE(shell.DoneButton);
  int boxes = 0;
  auto previous = SetMessageBoxResponder([&](const TMessageBoxRequest&) { return ++boxes, IDOK; });
  window.SetWindowTitle(u"Vexlor Mobile");
  SetMessageBoxResponder(previous);
  EXPECT_EQ(boxes, 0);
  EXPECT_EQ(window.Text(), u"Vexlor Mobile");
  EXPECT_EQ(GetWindowTextW(window.Handle()), u"Mini GUI sample application");
  ASSERT_TRUE(GetShellState(window.Handle(), shell));
  EXPECT_EQ(shell.NavBarText, u"Vexlor Mobile");
  window.SetShowTaskbar(false);
  EXPECT_EQ(window.Top(), 26); // fields are read back only by RefreshBounds
  window.RefreshBounds();
  EXPECT_EQ(window.Top(), 0);
  EXPECT_EQ(window.Height(), 294);
}

TEST_F(MiniGUITest, anchoring_widens_a_left_right_control_without_moving_it) {
  TMiniAppWindow window;
  window.CreateAppWindow("probe", 0);
  TMiniAppLabel label(&window, u"line", 4, 10, window.Width() - 8, 20);
  TMiniAppLabel still(&window, u"still", 7, 40, 50, 20);
  label.SetAlign({malLeft, malRight});
  EXPECT_EQ(label.LeftMargin(), 4);
  EXPECT_EQ(label.RightMargin(), 4);
  window.SetWidth(window.Width() + 40);
  window.RefreshBounds();
  RECT rect;
  GetWindowRect(label.Handle(), rect);
  EXPECT_EQ(rect.right - rect.left, 232 + 40);
  EXPECT_EQ(label.Width(), 272);
  EXPECT_EQ(label.Left(), 4);
  EXPECT_EQ(label.Top(), 10);
  // No anchors: neither moved nor resized.
  EXPECT_EQ(still.Left(), 7);
  EXPECT_EQ(still.Top(), 40);
  EXPECT_EQ(still.Width(), 50);
  // Align without a parent records nothing and Realign does nothing.
  TMiniAppWindow lone;
  lone.SetAlign({malLeft, malRight});
  EXPECT_EQ(lone.RightMargin(), 0);
  lone.Realign();
  EXPECT_EQ(lone.Width(), CW_USEDEFAULT);
}

TEST_F(MiniGUITest, input_panel_change_reanchors_the_controls) {
  TMiniAppWindow window;
  window.CreateAppWindow("probe", 0);
  TMiniAppLabel bottom(&window, u"status", 4, window.Height() - 24, 100, 20);
  bottom.SetAlign({malLeft, malTop, malBottom});
  EXPECT_EQ(bottom.BottomMargin(), 4);
  TMiniAppLabel grows(&window, u"body", 4, 30, 100, window.Height() - 60);
  grows.SetAlign({malTop, malBottom});
  ASSERT_TRUE(SipShowIM(SIPF_ON));
  // The window shrank by the 80-pixel panel; the body shrank with it.
  EXPECT_EQ(window.Height(), 188);
  EXPECT_EQ(grows.Height(), 188 - 60);
  EXPECT_EQ(grows.Top(), 30);
  ASSERT_TRUE(SipShowIM(SIPF_OFF));
  EXPECT_EQ(window.Height(), 268);
  EXPECT_EQ(grows.Height(), 268 - 60);
  // Other setting changes do nothing.
  window.SetHeight(200);
  SendMessageW(window.Handle(), WM_SETTINGCHANGE, 0x1234, 0);
  EXPECT_EQ(grows.Height(), 268 - 60);
}

TEST_F(MiniGUITest, group_box_swallows_the_notifications_of_its_controls) {
  TProbeWindow window;
  window.CreateAppWindow("probe", 0);
  TMiniAppGroupbox group(&window, u"Progress", 4, 40, 200, 100);
  TMiniAppButton inside(&group, u"Inside", 10, 20, 60, 20);
  TMiniAppButton outside(&window, u"Outside", 10, 150, 60, 20);
  inside.SetOnClick(Bind<&TProbeWindow::First>(&window));
  outside.SetOnClick(Bind<&TProbeWindow::Second>(&window));
  ASSERT_EQ(window.ClickHandlers().size(), 2u);
  std::thread user([&] {
    EXPECT_EQ(InputClickWindow(inside.Handle()), "");
    EXPECT_EQ(InputClickWindow(outside.Handle()), "");
    PostMessageW(window.Handle(), WM_COMMAND, 199, 0);
  });
  window.Run();
  user.join();
  EXPECT_EQ(window.Calls, (std::vector<std::string>{"second"}));
  // WM_CTLCOLORSTATIC still passes through the group box to the window.
  EXPECT_EQ(reinterpret_cast<TWndMessageProc>(GetWindowLongW(group.Handle(), GWL_WNDPROC)), &TMiniAppWindow::GroupBoxProc);
  EXPECT_EQ(TMiniAppWindow::FindWindowObject(group.Handle()), &window);
}

TEST_F(MiniGUITest, on_click_registers_once_per_method_and_the_latest_wins) {
  TProbeWindow window;
  window.CreateAppWindow("probe", 0);
  TMiniAppButton button(&window, u"Go", 10, 10, 60, 20);
  button.SetOnClick(Bind<&TProbeWindow::First>(&window));
  button.SetOnClick(Bind<&TProbeWindow::First>(&window));
  EXPECT_EQ(window.ClickHandlers().size(), 1u);
  button.SetOnClick(Bind<&TProbeWindow::Second>(&window));
  EXPECT_EQ(window.ClickHandlers().size(), 2u);
  SendMessageW(window.Handle(), WM_COMMAND, MAKEWPARAM(0, BN_CLICKED), static_cast<LPARAM>(button.Handle()));
  EXPECT_EQ(window.Calls, (std::vector<std::string>{"second"}));
  // A button without a platform window registers under its resource id.
  auto byId = TMiniAppButton::CreateWithResourceID(321, &window);
  byId->SetOnClick(Bind<&TProbeWindow::Exit>(&window));
  SendMessageW(window.Handle(), WM_COMMAND, 321, 0);
  EXPECT_EQ(window.Calls.back(), "exit");
}

TEST_F(MiniGUITest, typed_characters_reach_the_focused_controls_on_char) {
  TProbeWindow window;
  window.CreateAppWindow("probe", 0);
  TMiniAppEdit edit(&window, u"", 10, 10, 100, 20);
  edit.SetOnChar(Bind<&TProbeWindow::EditTyped>(&window));
  window.AddCharHandler(window.Handle(), Bind<&TProbeWindow::Typed>(&window));
  std::thread user([&] {
    EXPECT_EQ(InputType(u"a"), "");
    EXPECT_EQ(InputClickWindow(edit.Handle()), "");
    EXPECT_EQ(InputType(u"bc"), "");
    PostMessageW(window.Handle(), WM_COMMAND, 199, 0);
  });
  window.Run();
  user.join();
  EXPECT_EQ(window.Calls, (std::vector<std::string>{"typed a", "edit b", "edit c"}));
  EXPECT_EQ(GetWindowTextW(edit.Handle()), u"bc");
}

TEST_F(MiniGUITest, label_height_is_measured_from_the_screen_font) {
  TMiniAppWindow window;
  window.CreateAppWindow("probe", 0);
  TMiniAppLabel measured(&window, u"a", 0, 0, 50, -1);
  EXPECT_EQ(measured.Height(), 15);
  TMiniAppLabel fixed(&window, u"b", 0, 0, 50, 30);
  EXPECT_EQ(fixed.Height(), 30);

  // A display without a screen DC.
  class TBlind : public TDisplay {
  public:
    std::string Name() const override { return "blind"; }
    bool HasScreen() const override { return false; }
    TFontMetrics FontMetrics() const override { return {}; }
    int TextWidth(std::u16string_view) const override { return 0; }
    bool ShowsMessageBoxes() const override { return false; }
    bool SaveScreenshot(const std::string&, std::string&) override { return false; }
  };
  auto previous = SetDisplay(std::make_unique<TBlind>());
  TMiniAppLabel blind(&window, u"c", 0, 0, 50, -1);
  SetDisplay(std::move(previous));
  EXPECT_EQ(blind.Height(), 16);
}

TEST_F(MiniGUITest, text_align_transparent_and_visible) {
  TMiniAppWindow window;
  window.CreateAppWindow("probe", 0);
  TMiniAppLabel label(&window, u"x", 0, 0, 50, 20);
  label.SetTextAlign(taRight);
  EXPECT_EQ(GetWindowLongW(label.Handle(), GWL_STYLE) & 3, 2);
  label.SetTextAlign(taCenter);
  EXPECT_EQ(GetWindowLongW(label.Handle(), GWL_STYLE) & 3, 1);
  label.SetTextAlign(taLeft);
  EXPECT_EQ(GetWindowLongW(label.Handle(), GWL_STYLE) & 3, 0);
  EXPECT_EQ(static_cast<uint32_t>(GetWindowLongW(label.Handle(), GWL_STYLE)), 0x50000140u);
  label.SetVisible(false);
  EXPECT_FALSE(IsWindowVisible(label.Handle()));
  label.SetTransparent(true);
  EXPECT_TRUE(IsWindowVisible(label.Handle()));
  EXPECT_FALSE(label.Visible());
}

TEST_F(MiniGUITest, command_ids_count_from_500_and_failed_buttons_use_none) {
  TMiniAppWindow window;
  window.CreateAppWindow("probe", 0);
  auto* menu = window.MainMenu();
  EXPECT_EQ(menu->AddItem(u"Open")->ID(), 500u);
  EXPECT_EQ(menu->AddSeparator()->ID(), 501u);
  EXPECT_EQ(menu->AddItem(u"Close")->ID(), 502u);
  auto sub = menu->AddSubMenu(u"More");
  EXPECT_EQ(sub->AddItem(u"Deeper")->ID(), 503u);
  EXPECT_FALSE(window.Toolbar()->InsertMenu(nullptr));
  EXPECT_EQ(MiniGUI().NextToolbarPosition, 0u);
  EXPECT_TRUE(window.Toolbar()->InsertMainMenu());
  EXPECT_EQ(MiniGUI().NextToolbarPosition, 1u);
  auto button = window.Toolbar()->AddButton(0, 0);
  ASSERT_TRUE(button);
  EXPECT_EQ(button->ID(), 504u);
  EXPECT_EQ(window.ToolbarHeight(), 24);

  // A window whose command bar could not be made: the button fails and uses no id.
  auto previous = SetMessageBoxResponder([](const TMessageBoxRequest&) { return IDOK; });
  TMiniAppWindow bare;
  TMiniAppToolbar* none = bare.Toolbar();
  SetMessageBoxResponder(previous);
  EXPECT_EQ(none->Height(), 0);
  EXPECT_FALSE(none->AddButton(0, 0));
  EXPECT_EQ(menu->AddItem(u"Next")->ID(), 505u);
}

TEST_F(MiniGUITest, children_sit_below_the_command_bar) {
  TMiniAppWindow window;
  window.CreateAppWindow("probe", 0);
  TMiniAppLabel before(&window, u"a", 0, 5, 50, 20);
  EXPECT_EQ(before.Top(), 5);
  window.Toolbar();
  TMiniAppLabel after(&window, u"b", 0, 5, 50, 20);
  EXPECT_EQ(after.Top(), 5 + 24);
}

TEST_F(MiniGUITest, tool_button_and_command_bar_menu_reach_handlers) {
  TProbeWindow window;
  window.CreateAppWindow("probe", 0);
  auto popup = window.MainMenu()->AddSubMenu(u"File");
  auto open = popup->AddItem(u"Open");
  window.AddResourceHandler(static_cast<uint16_t>(open->ID()), Bind<&TProbeWindow::First>(&window));
  window.Toolbar()->InsertMainMenu();
  auto tool = window.Toolbar()->AddButton(0, 0);
  tool->SetOnClick(Bind<&TProbeWindow::Second>(&window));
  std::thread user([&] {
    EXPECT_EQ(InputChooseMenuItem(u"Open"), "");
    EXPECT_EQ(InputToolButton(0), "");
    PostMessageW(window.Handle(), WM_COMMAND, 199, 0);
  });
  window.Run();
  user.join();
  EXPECT_EQ(window.Calls, (std::vector<std::string>{"first", "second"}));
}

TEST_F(MiniGUITest, worker_sets_texts_while_the_window_runs) {
  TMiniAppWindow window;
  window.CreateAppWindow("probe", 0);
  TMiniAppLabel label(&window, u"...", 4, 4, 100, 20);
  const uint32_t main = GetCurrentThreadId();
  std::thread worker([&] {
    label.SetText(u"12 files");
    EXPECT_NE(GetCurrentThreadId(), main);
    PostMessageW(window.Handle(), WM_COMMAND, 199, 0);
  });
  window.Run();
  worker.join();
  EXPECT_EQ(GetWindowTextW(label.Handle()), u"12 files");
}

TEST_F(MiniGUITest, report_error_goes_to_the_handler_with_the_last_error) {
  struct TSink {
    int32_t Code = 0;
    std::string Text;
    void Error(int32_t code, std::string text) {
      Code = code;
      Text = std::move(text);
    }
  } sink;
  TMiniAppWindow window;
  window.SetOnMiniAppError(Bind<&TSink::Error>(&sink));
  // No class name at all: the platform refuses the class and the window.
  window.CreateAppWindow("", 0);
  EXPECT_EQ(window.Handle(), 0u);
  EXPECT_EQ(sink.Text, "Could not create application window!");
  EXPECT_EQ(sink.Code, static_cast<int32_t>(ERROR_CANNOT_FIND_WND_CLASS));
}

TEST_F(MiniGUITest, destroyed_window_object_no_longer_receives_messages) {
  HWND handle;
  {
    TProbeWindow window;
    window.CreateAppWindow("probe", 0);
    window.AddResourceHandler(203, Bind<&TProbeWindow::First>(&window));
    handle = window.Handle();
  }
  // The platform window outlives the object; its commands find no object now.
  EXPECT_EQ(TMiniAppWindow::FindWindowObject(handle), nullptr);
  EXPECT_EQ(SendMessageW(handle, WM_COMMAND, 203, 0), 0);
}

TEST_F(MiniGUITest, list_and_progress_operations) {
  TMiniAppWindow window;
  window.CreateAppWindow("probe", 0);
  TMiniAppListBox list(&window, 0, 0, 100, 100);
  list.AddItem(u"pear");
  list.AddItem(u"apple");
  list.InsertFirst(u"zebra");
  EXPECT_EQ(list.Count(), 3);
  EXPECT_EQ(list.GetItem(0), u"zebra");
  EXPECT_EQ(list.GetItem(1), u"apple");
  EXPECT_EQ(list.IndexOf(u"PE", -1), 2);
  list.DeleteItem(0);
  EXPECT_EQ(list.GetItem(0), u"apple");
  TMiniAppComboBox combo(&window, 0, 0, 100, 20);
  combo.AddItem(u"b");
  combo.AddItem(u"a");
  EXPECT_EQ(combo.IndexOf(u"a", -1), 1); // no sorting for the drop-down list
  combo.SetSelectedIndex(1);
  EXPECT_EQ(combo.SelectedIndex(), 1);
  TMiniAppProgressbar bar(&window, 0, 0, 100, 10);
  bar.SetMax(50);
  bar.SetPosition(70);
  TControlContent content;
  ASSERT_TRUE(GetControlContent(bar.Handle(), content));
  EXPECT_EQ(content.High, 50);
  EXPECT_EQ(content.Position, 50);
  TMiniAppTreeview tree(&window, 0, 0, 100, 100);
  const HTREEITEM root = tree.AddLastItem(TVI_ROOT, u"root");
  tree.AddSortedItem(root, u"b");
  tree.AddSortedItem(root, u"a");
  tree.AddFirstItem(TVI_ROOT, u"first");
  EXPECT_TRUE(tree.SetItemText(root, u"Root"));
  ASSERT_TRUE(GetControlContent(tree.Handle(), content));
  EXPECT_EQ(content.Items, (std::vector<std::u16string>{u"first", u"Root", u"a", u"b"}));
}

} // namespace
