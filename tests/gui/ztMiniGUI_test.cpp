/*
 * Tests the MiniGUI app window, its controls, menus, command bar and shell state against the
 * platform layer. Input comes from posted or sent messages, or from input helpers on a second
 * thread while the main thread runs the window's loop. TProbeWindow's handlers append to Calls,
 * TMessageSpy logs what a window receives by replacing its procedure, and TPaintTarget with the
 * backdrop bitmap lets painting be read pixel by pixel. Each test starts from MiniGUIInitialize
 * and a registered menu resource, and TearDown destroys all top-level windows and drains the
 * queue. Message boxes are caught by swapping the responder or by a TMessageBoxRecorder.
 */
#include "gui/ztMiniGUI.h"
#include "core/Exception.h"
#include "gui/ztMiniGUIMenus.h"
#include "platform/Display.h"
#include "platform/Input.h"
#include "platform/Menus.h"
#include "platform/MessageBox.h"
#include "platform/Resources.h"
#include "platform/Shell.h"
#include "tests/platform/Watchdog.h"
#include "tests/support/MessageBoxRecorder.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <thread>

using namespace vexlor;
using namespace vexlor::platform;
using vexlor::testing::TMessageBoxRecorder;
using vexlor::testing::Watchdog;

namespace {

// A window whose handlers record what they were given.
class TProbeWindow : public TMiniAppWindow {
public:
  // Every handler appends a tag here, so tests check both which handlers ran and in what order.
  std::vector<std::string> Calls;
  void First() { Calls.push_back("first"); }
  void Second() { Calls.push_back("second"); }
  void Third() { Calls.push_back("third"); }
  void Exit() { Calls.push_back("exit"); }
  // Only the low byte survives the char cast, which is enough because the tests type only ASCII
  // letters.
  void Typed(char16_t key) { Calls.push_back(std::string("typed ") + static_cast<char>(key)); }
  void EditTyped(char16_t key) { Calls.push_back(std::string("edit ") + static_cast<char>(key)); }
  void GroupTyped(char16_t key) { Calls.push_back(std::string("group ") + static_cast<char>(key)); }
  // The three failing handlers throw three different exception types, so one test can check that
  // each kind ends up in the window's error box.
  void FailCommand() { throw EFOpenError("Cannot open file \"\\data.vlb\". Permission denied"); }
  void FailClick() { throw EInOutError("Cannot read file \"\\a.txt\". Input/output error"); }
  void FailTyped(char16_t) { throw EConvertError("'x' is not a valid integer value"); }
};

// Records the messages a window receives before its own procedure handles them.
class TMessageSpy {
public:
  // Installs Proc as the window procedure and keeps the old one to forward to. The map lets the
  // static Proc find its spy from the handle.
  explicit TMessageSpy(HWND window)
      : FWindow(window), FPrevious(reinterpret_cast<TWndMessageProc>(GetWindowLongW(window, GWL_WNDPROC))) {
    Spies()[window] = this;
    SetWindowLongW(window, GWL_WNDPROC, reinterpret_cast<intptr_t>(&Proc));
  }
  ~TMessageSpy() {
    // The old procedure is restored before the map entry is dropped, so Proc never runs for a
    // window without a spy.
    SetWindowLongW(FWindow, GWL_WNDPROC, reinterpret_cast<intptr_t>(FPrevious));
    Spies().erase(FWindow);
  }
  TMessageSpy(const TMessageSpy&) = delete;
  TMessageSpy& operator=(const TMessageSpy&) = delete;

  // The word parameters of the messages Message received, in order.
  std::vector<WPARAM> Received(UINT message) const {
    std::vector<WPARAM> values;
    for (const auto& [kind, value] : FLog)
      if (kind == message)
        values.push_back(value);
    return values;
  }

private:
  // The map is a function-local static, built on first use.
  static std::map<HWND, TMessageSpy*>& Spies() {
    static std::map<HWND, TMessageSpy*> spies;
    return spies;
  }
  static LRESULT Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // at throws for a handle that has no spy.
    TMessageSpy* spy = Spies().at(window);
    spy->FLog.emplace_back(message, wParam);
    // Messages are logged before being forwarded unchanged, so the window behaves as it would
    // without the spy.
    return CallWindowProcW(spy->FPrevious, window, message, wParam, lParam);
  }

  HWND FWindow;
  TWndMessageProc FPrevious;
  std::vector<std::pair<UINT, WPARAM>> FLog;
};

// A memory DC holding a bitmap of one colour, standing in for the DC a window
// or a static paints into.
class TPaintTarget {
public:
  // The fill colour of a fresh target; a pixel still holding it was not painted.
  static constexpr uint32_t kBlank = 0xFEFEFE;
  // Every pixel starts at kBlank, and the size_t cast keeps width * height in size_t arithmetic.
  // The bitmap is then selected into a DC compatible with the screen.
  TPaintTarget(int width, int height)
      : FBitmap(CreateBitmap(width, height, std::vector<uint32_t>(static_cast<size_t>(width) * height, kBlank))),
        FDC(CreateCompatibleDC(0)) {
    // The bitmap is selected into the DC so painting into DC() lands in FBitmap, which Pixel reads
    // back.
    SelectObject(FDC, FBitmap);
  }
  ~TPaintTarget() {
    // The DC is deleted before the bitmap that was selected into it.
    DeleteDC(FDC);
    DeleteObject(FBitmap);
  }
  TPaintTarget(const TPaintTarget&) = delete;
  TPaintTarget& operator=(const TPaintTarget&) = delete;

  HDC DC() const { return FDC; }
  uint32_t Pixel(int x, int y) const { return GetBitmapPixel(FBitmap, x, y); }

private:
  HBITMAP FBitmap;
  HDC FDC;
};

// The background bitmap of the tests: every pixel tells where it is.
uint32_t BackdropPixel(int x, int y) { return static_cast<uint32_t>(y) << 12 | static_cast<uint32_t>(x); }

// Fills the pixels row by row, so (x, y) sits at index y * width + x. Each value is y shifted 12
// bits up with x in the low bits, so (17, 100) holds 100 * 4096 + 17 = 409617. The bitmap is
// registered under the name SetBackgroundResource uses.
void RegisterBackdrop(int width, int height) {
  std::vector<uint32_t> pixels;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      pixels.push_back(BackdropPixel(x, y));
  RegisterBitmapResource(u"BACKDROP", width, height, std::move(pixels));
}

// Every test starts with a fresh toolkit and a menu resource for the soft keys.
class MiniGUITest : public ::testing::Test {
protected:
  void SetUp() override {
    // Resource 202 gives the soft keys a Scan item with command 203 and a Menu popup with About
    // (204) and Exit (199).
    MiniGUIInitialize();
    RegisterMenuResource(202, {{u"Scan", 203, false, {}},
                               {u"Menu", 0, false, {{u"About", 204, false, {}}, {u"Exit", 199, false, {}}}}});
  }
  void TearDown() override {
    // Closing the platform windows leaves a quit message; drop it.
    for (HWND window : GetTopLevelWindows())
      DestroyWindow(window);
    // Every pending message is drained so none reaches the next test's loop.
    MSG message;
    while (PeekMessageW(message, 0, 0, 0, PM_REMOVE)) {
    }
  }
  // Posts the commands, then runs the loop until it ends.
  void RunWith(TMiniAppWindow& window, std::initializer_list<uint16_t> commands) {
    // The commands are posted before Run, so the loop handles them in order; each test ends its
    // list with 199 or 1, which end the loop.
    for (uint16_t id : commands)
      PostMessageW(window.Handle(), WM_COMMAND, id, 0);
    window.Run();
  }
  Watchdog FWatchdog;
};

TEST_F(MiniGUITest, exit_and_ok_end_the_loop_after_handlers_ran) {
  // 199 is the Exit item of menu 202 and 1 is the OK command; the test runs once with each as the
  // ending command.
  for (const uint16_t end : {uint16_t{199}, uint16_t{1}}) {
    TProbeWindow window;
    window.CreateAppWindow("probe", 202);
    window.AddResourceHandler(203, Bind<&TProbeWindow::First>(&window));
    window.AddResourceHandler(203, Bind<&TProbeWindow::Second>(&window));
    window.AddResourceHandler(199, Bind<&TProbeWindow::Exit>(&window));
    // 203 runs the later handler only; 777 has no handler; the end command
    // quits, and a handler for 199 still runs first.
    RunWith(window, {203, 777, end});
    // With 1 as the end no handler is registered for it, so only the later handler of 203 is
    // recorded.
    const std::vector<std::string> expected =
        end == 199 ? std::vector<std::string>{"second", "exit"} : std::vector<std::string>{"second"};
    EXPECT_EQ(window.Calls, expected) << end;
    // Each window is destroyed before the next pass makes another of the same class.
    DestroyWindow(window.Handle());
  }
}

TEST_F(MiniGUITest, soft_keys_and_menu_reach_the_resource_handlers) {
  TProbeWindow window;
  window.CreateAppWindow("probe", 202);
  // A soft-key bar handle shows that menu resource 202 was loaded.
  ASSERT_NE(window.CESIPBarHandle(), 0u);
  window.AddResourceHandler(203, Bind<&TProbeWindow::First>(&window));
  window.AddResourceHandler(204, Bind<&TProbeWindow::Second>(&window));
  // The user thread drives input while the main thread runs the loop, and each helper returns an
  // empty string on success. Soft key 0 runs Scan's handler, soft key 1 records nothing, About
  // runs Second, an unknown item returns an error text, and Exit ends Run.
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
  // The responder answers the box in place of a real one; the previous responder is restored right
  // after the window is created.
  auto previous = SetMessageBoxResponder([&](const TMessageBoxRequest& request) {
    shown.push_back(request.Caption + u": " + request.Text);
    EXPECT_EQ(request.Type, 0x10u);
    return IDOK;
  });
  TMiniAppWindow window;
  // 999 is no registered menu resource: the window is still made, but without a soft-key bar, and
  // one error box is shown.
  window.CreateAppWindow("probe", 999);
  SetMessageBoxResponder(previous);
  EXPECT_NE(window.Handle(), 0u);
  EXPECT_EQ(window.CESIPBarHandle(), 0u);
  EXPECT_EQ(shown, (std::vector<std::u16string>{u"Mini GUI sample application: Could not create menu bar!"}));
}

TEST_F(MiniGUITest, window_defaults_and_layout_on_the_device) {
  TMiniAppWindow window;
  // Before CreateAppWindow the object holds its defaults: CW_USEDEFAULT for the position and the
  // toolkit's own class name.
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
  // The height of 268 plus the two 26-pixel bars makes 320.
  EXPECT_EQ(window.Height(), 268);
  EXPECT_NE(window.CESIPBarHandle(), 0u);
  EXPECT_FALSE(window.IsSmartphone());
  EXPECT_EQ(window.ToolbarHeight(), 0);
  TShellState shell;
  ASSERT_TRUE(GetShellState(window.Handle(), shell));
  EXPECT_EQ(shell.FullScreenFlags, SHFS_SHOWTASKBAR | SHFS_SHOWSIPBUTTON | SHFS_SHOWSTARTICON);
  EXPECT_TRUE(shell.DoneButton);
  int boxes = 0;
  // Counts boxes to show that the title change shows none.
  auto previous = SetMessageBoxResponder([&](const TMessageBoxRequest&) { return ++boxes, IDOK; });
  window.SetWindowTitle(u"Vexlor Mobile");
  SetMessageBoxResponder(previous);
  EXPECT_EQ(boxes, 0);
  EXPECT_EQ(window.Text(), u"Vexlor Mobile");
  // The window's own caption stays the default; the new title goes to Text and to the shell's
  // navigation bar.
  EXPECT_EQ(GetWindowTextW(window.Handle()), u"Mini GUI sample application");
  ASSERT_TRUE(GetShellState(window.Handle(), shell));
  EXPECT_EQ(shell.NavBarText, u"Vexlor Mobile");
  // The setter changes the shell only; the window's fields update once RefreshBounds reads them
  // back.
  window.SetShowTaskbar(false);
  EXPECT_EQ(window.Top(), 26); // fields are read back only by RefreshBounds
  window.RefreshBounds();
  // Without the taskbar the window starts at 0 and gains its 26 pixels: 268 + 26 = 294.
  EXPECT_EQ(window.Top(), 0);
  EXPECT_EQ(window.Height(), 294);
}

TEST_F(MiniGUITest, anchoring_widens_a_left_right_control_without_moving_it) {
  TMiniAppWindow window;
  window.CreateAppWindow("probe", 0);
  // Width minus 8 leaves 4 pixels on each side, which SetAlign records as the left and right
  // margins.
  TMiniAppLabel label(&window, u"line", 4, 10, window.Width() - 8, 20);
  TMiniAppLabel still(&window, u"still", 7, 40, 50, 20);
  label.SetAlign({malLeft, malRight});
  EXPECT_EQ(label.LeftMargin(), 4);
  EXPECT_EQ(label.RightMargin(), 4);
  // After widening by 40 the label keeps both margins, so it grows from 232 to 272 while its left
  // and top stay.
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
  // The width stays at the default of the uncreated window.
  EXPECT_EQ(lone.Width(), CW_USEDEFAULT);
}

TEST_F(MiniGUITest, input_panel_change_reanchors_the_controls) {
  TMiniAppWindow window;
  window.CreateAppWindow("probe", 0);
  // The label is placed 24 above the bottom with a height of 20, so its bottom margin is 4.
  TMiniAppLabel bottom(&window, u"status", 4, window.Height() - 24, 100, 20);
  bottom.SetAlign({malLeft, malTop, malBottom});
  EXPECT_EQ(bottom.BottomMargin(), 4);
  TMiniAppLabel grows(&window, u"body", 4, 30, 100, window.Height() - 60);
  grows.SetAlign({malTop, malBottom});
  // Showing the input panel makes the window shrink and re-anchor its controls.
  ASSERT_TRUE(SipShowIM(SIPF_ON));
  // The window shrank by the 80-pixel panel; the body shrank with it.
  EXPECT_EQ(window.Height(), 188);
  // With top and bottom anchors the body keeps the 60 pixels it was short of the window: 188 - 60
  // = 128.
  EXPECT_EQ(grows.Height(), 188 - 60);
  EXPECT_EQ(grows.Top(), 30);
  ASSERT_TRUE(SipShowIM(SIPF_OFF));
  // Hiding the panel restores 268, and the body grows back with it.
  EXPECT_EQ(window.Height(), 268);
  EXPECT_EQ(grows.Height(), 268 - 60);
  // Other setting changes do nothing.
  window.SetHeight(200);
  // The window was resized to 200 first, so any re-anchoring would show as a new body height.
  SendMessageW(window.Handle(), WM_SETTINGCHANGE, 0x1234, 0);
  EXPECT_EQ(grows.Height(), 268 - 60);
}

TEST_F(MiniGUITest, group_box_swallows_the_notifications_of_its_controls) {
  TProbeWindow window;
  window.CreateAppWindow("probe", 0);
  // Controls made inside a group box have the group box as their platform parent.
  TMiniAppGroupbox group(&window, u"Progress", 4, 40, 200, 100);
  TMiniAppButton inside(&group, u"Inside", 10, 20, 60, 20);
  TMiniAppButton outside(&window, u"Outside", 10, 150, 60, 20);
  inside.SetOnClick(Bind<&TProbeWindow::First>(&window));
  outside.SetOnClick(Bind<&TProbeWindow::Second>(&window));
  // Both buttons register with the window, yet only the outside button's click gets through.
  ASSERT_EQ(window.ClickHandlers().size(), 2u);
  std::thread user([&] {
    EXPECT_EQ(InputClickWindow(inside.Handle()), "");
    EXPECT_EQ(InputClickWindow(outside.Handle()), "");
    // Exit is posted from the user thread after the clicks, so the loop ends only once they are
    // handled.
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
  // Setting the same method twice keeps one entry. A different method adds a second entry, and a
  // click then runs only the handler set last.
  button.SetOnClick(Bind<&TProbeWindow::First>(&window));
  button.SetOnClick(Bind<&TProbeWindow::First>(&window));
  EXPECT_EQ(window.ClickHandlers().size(), 1u);
  button.SetOnClick(Bind<&TProbeWindow::Second>(&window));
  EXPECT_EQ(window.ClickHandlers().size(), 2u);
  // A BN_CLICKED command carries the button's handle in lParam, which is how the handler is found.
  SendMessageW(window.Handle(), WM_COMMAND, MAKEWPARAM(0, BN_CLICKED), static_cast<LPARAM>(button.Handle()));
  EXPECT_EQ(window.Calls, (std::vector<std::string>{"second"}));
  // A button without a platform window registers under its resource id.
  auto byId = TMiniAppButton::CreateWithResourceID(321, &window);
  byId->SetOnClick(Bind<&TProbeWindow::Exit>(&window));
  // A button without a platform window has its click arrive as a plain command carrying its id.
  SendMessageW(window.Handle(), WM_COMMAND, 321, 0);
  EXPECT_EQ(window.Calls.back(), "exit");
}

TEST_F(MiniGUITest, typed_characters_reach_the_focused_controls_on_char) {
  TProbeWindow window;
  window.CreateAppWindow("probe", 0);
  TMiniAppEdit edit(&window, u"", 10, 10, 100, 20);
  edit.SetOnChar(Bind<&TProbeWindow::EditTyped>(&window));
  // A char handler keyed to the window's own handle takes what is typed while the window has the
  // focus.
  window.AddCharHandler(window.Handle(), Bind<&TProbeWindow::Typed>(&window));
  // A group box passes on only WM_CTLCOLORSTATIC, yet what is typed into an
  // edit inside it still reaches that edit's OnChar.
  TMiniAppGroupbox group(&window, u"Options", 4, 40, 200, 60);
  TMiniAppEdit inner(&group, u"", 8, 20, 100, 20);
  inner.SetOnChar(Bind<&TProbeWindow::GroupTyped>(&window));
  std::thread user([&] {
    // Before any click the window has the focus, so 'a' goes to Typed. Each click moves the focus,
    // so b and c go to the edit and d to the inner edit.
    EXPECT_EQ(InputType(u"a"), "");
    EXPECT_EQ(InputClickWindow(edit.Handle()), "");
    EXPECT_EQ(InputType(u"bc"), "");
    EXPECT_EQ(InputClickWindow(inner.Handle()), "");
    EXPECT_EQ(InputType(u"d"), "");
    PostMessageW(window.Handle(), WM_COMMAND, 199, 0);
  });
  window.Run();
  user.join();
  EXPECT_EQ(window.Calls, (std::vector<std::string>{"typed a", "edit b", "edit c", "group d"}));
  // The edits still receive their text: OnChar does not stop the platform's own handling of the
  // key.
  EXPECT_EQ(GetWindowTextW(edit.Handle()), u"bc");
  EXPECT_EQ(GetWindowTextW(inner.Handle()), u"d");
}

TEST_F(MiniGUITest, label_height_is_measured_from_the_screen_font) {
  TMiniAppWindow window;
  window.CreateAppWindow("probe", 0);
  // A height of -1 asks for one measured from the screen font, 15 here, while a height that is
  // given is kept.
  TMiniAppLabel measured(&window, u"a", 0, 0, 50, -1);
  EXPECT_EQ(measured.Height(), 15);
  TMiniAppLabel fixed(&window, u"b", 0, 0, 50, 30);
  EXPECT_EQ(fixed.Height(), 30);

  // A display without a screen DC.
  class TBlind : public TDisplay {
  public:
    // A display stub with no screen and empty font metrics, installed only while one label is
    // made.
    std::string Name() const override { return "blind"; }
    bool HasScreen() const override { return false; }
    TFontMetrics FontMetrics() const override { return {}; }
    int TextWidth(std::u16string_view) const override { return 0; }
    bool ShowsMessageBoxes() const override { return false; }
    bool SaveScreenshot(const std::string&, std::string&) override { return false; }
  };
  // SetDisplay returns the display it replaced, which is put back right after.
  auto previous = SetDisplay(std::make_unique<TBlind>());
  TMiniAppLabel blind(&window, u"c", 0, 0, 50, -1);
  SetDisplay(std::move(previous));
  // With no screen to measure, the label height falls back to 16.
  EXPECT_EQ(blind.Height(), 16);
}

TEST_F(MiniGUITest, text_align_transparent_and_visible) {
  TMiniAppWindow window;
  window.CreateAppWindow("probe", 0);
  TMiniAppLabel label(&window, u"x", 0, 0, 50, 20);
  label.SetTextAlign(taRight);
  // The low two style bits hold the text alignment: 2 for right, 1 for centre, 0 for left.
  EXPECT_EQ(GetWindowLongW(label.Handle(), GWL_STYLE) & 3, 2);
  label.SetTextAlign(taCenter);
  EXPECT_EQ(GetWindowLongW(label.Handle(), GWL_STYLE) & 3, 1);
  label.SetTextAlign(taLeft);
  EXPECT_EQ(GetWindowLongW(label.Handle(), GWL_STYLE) & 3, 0);
  EXPECT_EQ(static_cast<uint32_t>(GetWindowLongW(label.Handle(), GWL_STYLE)), 0x50000140u);
  label.SetVisible(false);
  EXPECT_FALSE(IsWindowVisible(label.Handle()));
  // SetTransparent shows the window again, yet Visible keeps the false it was set to.
  label.SetTransparent(true);
  EXPECT_TRUE(IsWindowVisible(label.Handle()));
  EXPECT_FALSE(label.Visible());
}

TEST_F(MiniGUITest, command_ids_count_from_500_and_failed_buttons_use_none) {
  TMiniAppWindow window;
  window.CreateAppWindow("probe", 0);
  // Items, separators, sub-menu items and tool buttons all take ids from one counter that starts
  // at 500.
  auto* menu = window.MainMenu();
  EXPECT_EQ(menu->AddItem(u"Open")->ID(), 500u);
  EXPECT_EQ(menu->AddSeparator()->ID(), 501u);
  EXPECT_EQ(menu->AddItem(u"Close")->ID(), 502u);
  auto sub = menu->AddSubMenu(u"More");
  EXPECT_EQ(sub->AddItem(u"Deeper")->ID(), 503u);
  // A null menu is refused and leaves the toolbar position counter at 0; inserting the main menu
  // moves it to 1.
  EXPECT_FALSE(window.Toolbar()->InsertMenu(nullptr));
  EXPECT_EQ(MiniGUI().NextToolbarPosition, 0u);
  EXPECT_TRUE(window.Toolbar()->InsertMainMenu());
  EXPECT_EQ(MiniGUI().NextToolbarPosition, 1u);
  // The button takes the next id, 504, and the command bar then has a height of 24.
  auto button = window.Toolbar()->AddButton(0, 0);
  ASSERT_TRUE(button);
  EXPECT_EQ(button->ID(), 504u);
  EXPECT_EQ(window.ToolbarHeight(), 24);

  // A window whose command bar could not be made: the button fails and uses no id.
  auto previous = SetMessageBoxResponder([](const TMessageBoxRequest&) { return IDOK; });
  // This window is never created, so asking for its toolbar shows an error box, which the
  // responder answers.
  TMiniAppWindow bare;
  TMiniAppToolbar* none = bare.Toolbar();
  SetMessageBoxResponder(previous);
  EXPECT_EQ(none->Height(), 0);
  EXPECT_FALSE(none->AddButton(0, 0));
  // The failed button took no id, so the next item gets 505.
  EXPECT_EQ(menu->AddItem(u"Next")->ID(), 505u);
}

TEST_F(MiniGUITest, children_sit_below_the_command_bar) {
  TMiniAppWindow window;
  window.CreateAppWindow("probe", 0);
  TMiniAppLabel before(&window, u"a", 0, 5, 50, 20);
  EXPECT_EQ(before.Top(), 5);
  // Making the command bar moves children created after it down by its 24 pixels; earlier children
  // keep their place.
  window.Toolbar();
  TMiniAppLabel after(&window, u"b", 0, 5, 50, 20);
  EXPECT_EQ(after.Top(), 5 + 24);
}

TEST_F(MiniGUITest, tool_button_and_command_bar_menu_reach_handlers) {
  TProbeWindow window;
  window.CreateAppWindow("probe", 0);
  auto popup = window.MainMenu()->AddSubMenu(u"File");
  auto open = popup->AddItem(u"Open");
  // The item's id is cast to the 16-bit command id that AddResourceHandler takes.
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
  // The id of the loop's thread, compared from the worker.
  const uint32_t main = GetCurrentThreadId();
  std::thread worker([&] {
    // The text is set from the worker thread while Run is active, and is in place once the loop
    // has ended.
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
  // With a handler set, the error goes to it instead of to a message box.
  window.SetOnMiniAppError(Bind<&TSink::Error>(&sink));
  // No class name at all: the platform refuses the class and the window.
  window.CreateAppWindow("", 0);
  EXPECT_EQ(window.Handle(), 0u);
  EXPECT_EQ(sink.Text, "Could not create application window!");
  // The code is the platform's last error when the creation failed.
  EXPECT_EQ(sink.Code, static_cast<int32_t>(ERROR_CANNOT_FIND_WND_CLASS));
}

TEST_F(MiniGUITest, destroyed_window_object_no_longer_receives_messages) {
  HWND handle;
  {
    // The block scope ends the object's life while its platform window stays.
    TProbeWindow window;
    window.CreateAppWindow("probe", 0);
    window.AddResourceHandler(203, Bind<&TProbeWindow::First>(&window));
    handle = window.Handle();
  }
  // The platform window outlives the object; its commands find no object now.
  EXPECT_EQ(TMiniAppWindow::FindWindowObject(handle), nullptr);
  // A command sent to the orphaned handle returns 0 and runs no handler.
  EXPECT_EQ(SendMessageW(handle, WM_COMMAND, 203, 0), 0);
}

TEST_F(MiniGUITest, list_and_progress_operations) {
  TMiniAppWindow window;
  window.CreateAppWindow("probe", 0);
  TMiniAppListBox list(&window, 0, 0, 100, 100);
  list.AddItem(u"pear");
  list.AddItem(u"apple");
  // AddItem keeps the items sorted, with apple before pear, while InsertFirst puts zebra at index
  // 0 regardless.
  list.InsertFirst(u"zebra");
  EXPECT_EQ(list.Count(), 3);
  EXPECT_EQ(list.GetItem(0), u"zebra");
  EXPECT_EQ(list.GetItem(1), u"apple");
  // IndexOf from -1 ignores case, so "PE" finds pear at index 2.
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
  // A position above Max is clamped: 70 with a Max of 50 reads back as 50.
  bar.SetPosition(70);
  TControlContent content;
  ASSERT_TRUE(GetControlContent(bar.Handle(), content));
  EXPECT_EQ(content.High, 50);
  EXPECT_EQ(content.Position, 50);
  TMiniAppTreeview tree(&window, 0, 0, 100, 100);
  const HTREEITEM root = tree.AddLastItem(TVI_ROOT, u"root");
  // The sorted children end up as a before b, and AddFirstItem puts its item ahead of root.
  tree.AddSortedItem(root, u"b");
  tree.AddSortedItem(root, u"a");
  tree.AddFirstItem(TVI_ROOT, u"first");
  EXPECT_TRUE(tree.SetItemText(root, u"Root"));
  ASSERT_TRUE(GetControlContent(tree.Handle(), content));
  // The items come back in display order, with the root's new text.
  EXPECT_EQ(content.Items, (std::vector<std::u16string>{u"first", u"Root", u"a", u"b"}));
}

TEST_F(MiniGUITest, a_control_anchored_only_right_or_bottom_keeps_its_place) {
  TMiniAppWindow window;
  window.CreateAppWindow("probe", 0);
  // A right or bottom anchor without the opposite side neither moves nor resizes a control.
  const TMiniAligns aligns[] = {{malRight}, {malBottom}, {malRight, malBottom}};
  const auto top = [](size_t i) { return 60 + 30 * static_cast<int>(i); };
  std::vector<std::unique_ptr<TMiniAppLabel>> labels;
  std::vector<RECT> before(std::size(aligns));
  for (size_t i = 0; i < std::size(aligns); ++i) {
    labels.push_back(std::make_unique<TMiniAppLabel>(&window, u"x", 150, top(i), 50, 20));
    labels[i]->SetAlign(aligns[i]);
    GetWindowRect(labels[i]->Handle(), before[i]);
  }
  // The window grows 40 wide and shrinks 30 high; each label's screen rectangle and fields must
  // stay as they were.
  window.SetBounds(window.Left(), window.Top(), window.Width() + 40, window.Height() - 30);
  window.RefreshBounds();
  for (size_t i = 0; i < labels.size(); ++i) {
    RECT after;
    GetWindowRect(labels[i]->Handle(), after);
    EXPECT_EQ(after.left, before[i].left) << i;
    EXPECT_EQ(after.top, before[i].top) << i;
    EXPECT_EQ(after.right, before[i].right) << i;
    EXPECT_EQ(after.bottom, before[i].bottom) << i;
    EXPECT_EQ(labels[i]->Left(), 150) << i;
    EXPECT_EQ(labels[i]->Top(), top(i)) << i;
    EXPECT_EQ(labels[i]->Width(), 50) << i;
    EXPECT_EQ(labels[i]->Height(), 20) << i;
  }
}

TEST_F(MiniGUITest, tool_buttons_keep_the_order_they_were_added_in) {
  TProbeWindow window;
  window.CreateAppWindow("probe", 0);
  auto popup = window.MainMenu()->AddSubMenu(u"File");
  window.Toolbar()->InsertMainMenu();
  std::vector<std::unique_ptr<TMiniAppToolButton>> buttons;
  // Three buttons, each with its own handler, are pressed later out of order.
  for (TOnMiniClick handler : {Bind<&TProbeWindow::First>(&window), Bind<&TProbeWindow::Second>(&window),
                               Bind<&TProbeWindow::Third>(&window)}) {
    buttons.push_back(window.Toolbar()->AddButton(0, 0));
    ASSERT_TRUE(buttons.back());
    buttons.back()->SetOnClick(handler);
  }
  // The menu took position 0 and the three buttons positions 1 to 3, so the counter stands at 4.
  EXPECT_EQ(MiniGUI().NextToolbarPosition, 4u);
  const HWND bar = window.Toolbar()->Handle();
  // The bar reports exactly the three tool buttons.
  ASSERT_EQ(SendMessageW(bar, TB_BUTTONCOUNT, 0, 0), 3);
  for (size_t i = 0; i < buttons.size(); ++i) {
    TBBUTTON button;
    ASSERT_EQ(SendMessageW(bar, TB_GETBUTTON, i, reinterpret_cast<LPARAM>(&button)), 1);
    EXPECT_EQ(static_cast<uint32_t>(button.idCommand), buttons[i]->ID()) << i;
    EXPECT_EQ(button.fsState, TBSTATE_ENABLED);
    EXPECT_EQ(button.fsStyle, TBSTYLE_AUTOSIZE);
  }
  std::thread user([&] {
    // The presses come as 2, 0, 1, so Calls reads third, first, second when the buttons keep the
    // order they were added in; index 3 is refused.
    for (int index : {2, 0, 1})
      EXPECT_EQ(InputToolButton(index), "");
    EXPECT_EQ(InputToolButton(3), "no such tool button");
    PostMessageW(window.Handle(), WM_COMMAND, 199, 0);
  });
  window.Run();
  user.join();
  EXPECT_EQ(window.Calls, (std::vector<std::string>{"third", "first", "second"}));
}

TEST_F(MiniGUITest, command_bar_combo_box_reports_its_selection_to_its_on_click) {
  TProbeWindow window;
  window.CreateAppWindow("probe", 0);
  auto popup = window.MainMenu()->AddSubMenu(u"File");
  ASSERT_TRUE(window.Toolbar()->InsertMainMenu());
  // The position counter is now 1, the id of the OK command.
  std::unique_ptr<TMiniAppComboBox> combo = window.Toolbar()->AddComboBox(50, 1);
  // Each AddComboBox moves the position counter on by one.
  ASSERT_TRUE(combo);
  EXPECT_EQ(MiniGUI().NextToolbarPosition, 2u);
  const HWND bar = window.Toolbar()->Handle();
  EXPECT_EQ(GetParent(combo->Handle()), bar);
  EXPECT_EQ(static_cast<uint32_t>(GetWindowLongW(combo->Handle(), GWL_STYLE)), 0x50010043u);
  EXPECT_EQ(combo->OwnerWindow(), &window);
  // A fresh combo box has no length limit.
  EXPECT_EQ(combo->MaxLength(), 0);
  for (const char16_t* item : {u"5", u"10", u"25"})
    combo->AddItem(item);
  EXPECT_EQ(combo->Count(), 3);
  combo->SetSelectedIndex(2);
  EXPECT_EQ(combo->SelectedIndex(), 2);

  // It sits at the bar's right end, clear of the menus laid out from the left,
  // and a second one goes in left of it.
  RECT barRect, first, second;
  GetWindowRect(bar, barRect);
  GetWindowRect(combo->Handle(), first);
  EXPECT_EQ(first.right - first.left, 50);
  // The combo box ends one pixel short of the bar's right edge and fits within the bar's height.
  EXPECT_EQ(first.right, barRect.right - 1);
  EXPECT_GE(first.top, barRect.top);
  EXPECT_LE(first.bottom, barRect.bottom);
  std::unique_ptr<TMiniAppComboBox> other = window.Toolbar()->AddComboBox(30, 2);
  ASSERT_TRUE(other);
  GetWindowRect(other->Handle(), second);
  // The second combo box lies wholly to the left of the first.
  EXPECT_LE(second.right, first.left);

  // What the combo box tells its parent when the user picks an item: the bar
  // passes it on, and it reaches OnClick without being taken for a command.
  combo->SetOnClick(Bind<&TProbeWindow::First>(&window));
  combo->SetSelectedIndex(0);
  // The notification is sent to the bar, not the window, with the combo box's control id and
  // CBN_SELCHANGE in wParam.
  SendMessageW(bar, WM_COMMAND, MAKEWPARAM(static_cast<uint16_t>(GetDlgCtrlID(combo->Handle())), CBN_SELCHANGE),
               static_cast<LPARAM>(combo->Handle()));
  EXPECT_EQ(window.Calls, (std::vector<std::string>{"first"}));
  MSG message;
  // A queued WM_QUIT would mean the notification was taken for the OK command, whose id the
  // counter held when the combo box was added.
  const bool quit = PeekMessageW(message, 0, 0, 0, PM_REMOVE) && message.message == WM_QUIT;
  EXPECT_FALSE(quit);

  // MaxLength reaches the platform only when it changes.
  TMessageSpy spy(combo->Handle());
  // The spy is installed only now, so only the SetMaxLength calls are logged. A value equal to the
  // current one sends nothing: 0 is already set, 12 is sent once, and then 0 again.
  for (int32_t length : {0, 12, 12, 0})
    combo->SetMaxLength(length);
  EXPECT_EQ(spy.Received(CB_LIMITTEXT), (std::vector<WPARAM>{12, 0}));
  EXPECT_EQ(combo->MaxLength(), 0);

  // Without a command bar there is no combo box and the counter stays.
  TMessageBoxRecorder boxes;
  // The recorder answers the error box that the failed command bar shows.
  TMiniAppWindow bare;
  EXPECT_FALSE(bare.Toolbar()->AddComboBox(50, 0));
  // The failed combo box leaves the counter where it was, at 3.
  EXPECT_EQ(MiniGUI().NextToolbarPosition, 3u);
}

TEST_F(MiniGUITest, toolbar_visible_follows_the_command_bar) {
  TMiniAppWindow window;
  window.CreateAppWindow("probe", 0);
  TMiniAppToolbar* toolbar = window.Toolbar();
  EXPECT_TRUE(toolbar->Visible());
  toolbar->SetVisible(false);
  EXPECT_FALSE(IsWindowVisible(toolbar->Handle()));
  EXPECT_FALSE(toolbar->Visible());
  // Reading asks the platform.
  ShowWindow(toolbar->Handle(), SW_SHOW);
  EXPECT_TRUE(toolbar->Visible());
  // Hiding and then showing through the setter reaches the platform both ways.
  toolbar->SetVisible(false);
  toolbar->SetVisible(true);
  EXPECT_TRUE(IsWindowVisible(toolbar->Handle()));

  // Without a command bar it cannot be shown.
  TMessageBoxRecorder boxes;
  // Creating no window makes the command bar fail, which shows one error box.
  TMiniAppWindow bare;
  TMiniAppToolbar* none = bare.Toolbar();
  // The setters do nothing on a missing command bar, and Visible reads false.
  none->SetVisible(false);
  none->SetVisible(true);
  EXPECT_FALSE(none->Visible());
  ASSERT_EQ(boxes.Boxes.size(), 1u);
  EXPECT_EQ(boxes.Boxes[0].Text, u"Could not create command bar!");
  EXPECT_EQ(boxes.Boxes[0].Type, 0x10u);
}

TEST_F(MiniGUITest, background_bitmap_paints_the_window_and_its_transparent_statics) {
  RegisterBackdrop(240, 320);
  // With no background the window leaves painting to its class brush and
  // transparent statics get the platform's colouring.
  for (const std::u16string resource : {u"BACKDROP", u""}) {
    // Each pass runs with one background setting, named in the failure trace.
    SCOPED_TRACE(resource.empty() ? "no background" : "background");
    const bool painted = !resource.empty();
    TMiniAppWindow window;
    window.SetBackgroundResource(resource);
    window.CreateAppWindow("probe", 0);
    WNDCLASSW windowClass;
    ASSERT_TRUE(GetClassInfoW(u"probe", windowClass));
    // The class brush is the same with or without a background; a background only adds a memory
    // DC.
    EXPECT_EQ(windowClass.hbrBackground, 0x40000000u | COLOR_BTNFACE);
    EXPECT_EQ(window.BackgroundDC() != 0, painted);
    // The toolkit's current background DC follows the window just created, and is 0 when it has
    // none.
    EXPECT_EQ(MiniGUI().CurrentBackgroundDC, window.BackgroundDC());
    const auto expected = [&](int x, int y) { return painted ? BackdropPixel(x, y) : TPaintTarget::kBlank; };

    TPaintTarget client(window.ClientWidth(), window.ClientHeight());
    // WM_ERASEBKGND is reported as handled either way. With a background the bitmap is copied into
    // the target; otherwise the target stays blank.
    EXPECT_EQ(SendMessageW(window.Handle(), WM_ERASEBKGND, client.DC(), 0), 1);
    for (const POINT point : {POINT{0, 0}, POINT{17, 100}, POINT{window.ClientWidth() - 1, window.ClientHeight() - 1}})
      EXPECT_EQ(client.Pixel(point.x, point.y), expected(point.x, point.y)) << point.x << "," << point.y;

    // Two labels sit on the window, only the first made transparent, and a transparent label sits
    // inside a group box.
    TMiniAppLabel label(&window, u"on top", 10, 30, 60, 16);
    TMiniAppLabel opaque(&window, u"plain", 10, 60, 60, 16);
    TMiniAppGroupbox group(&window, u"Group", 4, 100, 200, 80);
    TMiniAppLabel inside(&group, u"inside", 8, 16, 60, 16);
    label.SetTransparent(true);
    inside.SetTransparent(true);
    // Place is where the static sits in the window's client area, so with a background its pixels
    // must match the backdrop there. The label in the group box sits at (4 + 8, 100 + 16).
    struct TCase {
      const char* Name;
      HWND Parent;
      const TMiniAppLabel& Static;
      bool Transparent;
      POINT Place; // in the window's client area
    } cases[] = {
        {"label", window.Handle(), label, painted, {10, 30}},
        {"opaque label", window.Handle(), opaque, false, {10, 60}},
        {"label in a group box", group.Handle(), inside, painted, {4 + 8, 100 + 16}},
    };
    for (const TCase& c : cases) {
      TPaintTarget target(60, 16);
      // WM_CTLCOLORSTATIC goes to the static's parent. A transparent static gets the null brush
      // and the backdrop under it painted into its DC; any other static gets the face-colour brush
      // and an untouched DC.
      const LRESULT brush =
          SendMessageW(c.Parent, WM_CTLCOLORSTATIC, target.DC(), static_cast<LPARAM>(c.Static.Handle()));
      EXPECT_EQ(brush, c.Transparent ? GetStockObject(NULL_BRUSH) : GetSysColorBrush(COLOR_BTNFACE)) << c.Name;
      EXPECT_EQ(GetBkMode(target.DC()), c.Transparent ? TRANSPARENT : OPAQUE) << c.Name;
      for (const POINT point : {POINT{0, 0}, POINT{59, 15}})
        EXPECT_EQ(target.Pixel(point.x, point.y),
                  c.Transparent ? BackdropPixel(c.Place.x + point.x, c.Place.y + point.y) : TPaintTarget::kBlank)
            << c.Name << " " << point.x << "," << point.y;
    }
  }
}

TEST_F(MiniGUITest, background_is_released_with_the_window) {
  // A 32 by 32 backdrop is enough, since only the bitmap's lifetime is checked.
  RegisterBackdrop(32, 32);
  HDC dc;
  HBITMAP bitmap;
  {
    TMiniAppWindow window;
    window.SetBackgroundResource(u"BACKDROP");
    window.CreateAppWindow("probe", 0);
    dc = window.BackgroundDC();
    // The bitmap selected into the window's background DC, checked again after the window is gone.
    bitmap = GetSelectedBitmap(dc);
    int width = 0, height = 0;
    ASSERT_TRUE(GetBitmapSize(bitmap, width, height));
    EXPECT_EQ(width, 32);
    // The loop no longer falls back on the last loaded background.
    PostMessageW(window.Handle(), WM_COMMAND, 199, 0);
    window.Run();
    // Leaving the loop clears the toolkit's current background while the window still holds its
    // DC.
    EXPECT_EQ(MiniGUI().CurrentBackgroundDC, 0u);
    EXPECT_EQ(window.BackgroundDC(), dc);
  }
  // Destroying the object deselects and frees the bitmap: the DC holds no bitmap and the old
  // handle has no size.
  EXPECT_EQ(GetSelectedBitmap(dc), 0u);
  int width = 0, height = 0;
  EXPECT_FALSE(GetBitmapSize(bitmap, width, height));
}

TEST_F(MiniGUITest, activation_applies_the_full_screen_flags_again) {
  TMiniAppWindow window;
  window.CreateAppWindow("probe", 0);
  // Hiding the start icon makes the window's own flags differ from the defaults.
  window.SetShowStartIcon(false);
  const uint32_t own = SHFS_SHOWTASKBAR | SHFS_SHOWSIPBUTTON | SHFS_HIDESTARTICON;
  const uint32_t elsewhere = SHFS_HIDETASKBAR | SHFS_HIDESIPBUTTON | SHFS_SHOWSTARTICON;
  const struct {
    WPARAM State;
    bool Applies;
  } cases[] = {{WA_ACTIVE, true}, {WA_CLICKACTIVE, true}, {WA_INACTIVE, false}, {MAKEWPARAM(WA_ACTIVE, 1), true}};
  // The high word of wParam does not matter: WA_ACTIVE with it set still applies the flags. Each
  // pass first sets other flags, so the check shows whether activation put the window's own flags
  // back.
  for (const auto& c : cases) {
    SHFullScreen(window.Handle(), elsewhere);
    SendMessageW(window.Handle(), WM_ACTIVATE, c.State, 0);
    TShellState shell;
    ASSERT_TRUE(GetShellState(window.Handle(), shell));
    EXPECT_EQ(shell.FullScreenFlags, c.Applies ? own : elsewhere) << c.State;
  }

  // The shell refusing a window that is gone is no error for anyone to see.
  struct TSink {
    int Errors = 0;
    void Error(int32_t, std::string) { ++Errors; }
  } sink;
  window.SetOnMiniAppError(Bind<&TSink::Error>(&sink));
  TMessageBoxRecorder boxes;
  const HWND handle = window.Handle();
  // The handle is destroyed while the object is still mapped to it. Activation then reaches a
  // shell that refuses the window, and nothing reaches the sink or a message box.
  DestroyWindow(handle);
  EXPECT_EQ(TMiniAppWindow::FindWindowObject(handle), &window);
  EXPECT_NO_THROW(TMiniAppWindow::WindowProc(handle, WM_ACTIVATE, WA_ACTIVE, 0));
  EXPECT_EQ(sink.Errors, 0);
  EXPECT_TRUE(boxes.Boxes.empty());
}

TEST_F(MiniGUITest, shell_setters_act_only_on_a_change) {
  const uint32_t shown = SHFS_SHOWTASKBAR | SHFS_SHOWSIPBUTTON | SHFS_SHOWSTARTICON;
  const uint32_t allHidden = SHFS_HIDETASKBAR | SHFS_HIDESIPBUTTON | SHFS_HIDESTARTICON;
  const struct {
    const char* Name;
    std::function<void(TMiniAppWindow&)> Change;
    uint32_t Flags;
    bool Done;
  } cases[] = {
      {"ShowTaskbar", [](TMiniAppWindow& w) { w.SetShowTaskbar(false); },
       SHFS_HIDETASKBAR | SHFS_SHOWSIPBUTTON | SHFS_SHOWSTARTICON, true},
      {"ShowSIPButton", [](TMiniAppWindow& w) { w.SetShowSIPButton(false); },
       SHFS_SHOWTASKBAR | SHFS_HIDESIPBUTTON | SHFS_SHOWSTARTICON, true},
      {"ShowStartIcon", [](TMiniAppWindow& w) { w.SetShowStartIcon(false); },
       SHFS_SHOWTASKBAR | SHFS_SHOWSIPBUTTON | SHFS_HIDESTARTICON, true},
      {"DoneButtonVisible", [](TMiniAppWindow& w) { w.SetDoneButtonVisible(false); }, shown, false},
  };
  // Each setter changes one flag or the Done button. Repeating the value after the shell was
  // changed by hand must leave the shell untouched.
  for (const auto& c : cases) {
    TMiniAppWindow window;
    window.CreateAppWindow("probe", 0);
    c.Change(window);
    TShellState shell;
    ASSERT_TRUE(GetShellState(window.Handle(), shell));
    EXPECT_EQ(shell.FullScreenFlags, c.Flags) << c.Name;
    EXPECT_EQ(shell.DoneButton, c.Done) << c.Name;
    // The same value again leaves the shell alone.
    SHFullScreen(window.Handle(), allHidden);
    // The shell is set to the opposite of what the window holds, so any write by the repeated
    // setter would show.
    SHDoneButton(window.Handle(), c.Done ? SHDB_HIDE : SHDB_SHOW);
    c.Change(window);
    ASSERT_TRUE(GetShellState(window.Handle(), shell));
    EXPECT_EQ(shell.FullScreenFlags, allHidden) << c.Name;
    EXPECT_EQ(shell.DoneButton, !c.Done) << c.Name;
    DestroyWindow(window.Handle());
  }
  // Full screen is applied with the Done button whatever DoneButtonVisible holds.
  TMiniAppWindow window;
  window.CreateAppWindow("probe", 0);
  window.SetDoneButtonVisible(false);
  // ApplyFullScreen shows the Done button, while DoneButtonVisible keeps the false it was given.
  window.ApplyFullScreen();
  TShellState shell;
  ASSERT_TRUE(GetShellState(window.Handle(), shell));
  EXPECT_TRUE(shell.DoneButton);
  EXPECT_FALSE(window.DoneButtonVisible());
}

TEST_F(MiniGUITest, message_boxes_carry_their_flags_and_answers) {
  TMiniAppWindow window;
  window.CreateAppWindow("probe", 0);
  window.SetWindowTitle(u"Probe");
  // Each helper with the box type it must request and the answer the responder gives; the helper
  // must return that answer unchanged.
  const struct {
    const char* Name;
    std::function<int32_t(TMiniAppWindow&)> Show;
    uint32_t Flags;
    int Answer;
  } cases[] = {
      {"ShowError", [](TMiniAppWindow& w) { return w.ShowError(u"text"); }, 0x10, IDOK},
      {"ShowWarning", [](TMiniAppWindow& w) { return w.ShowWarning(u"text"); }, 0x30, IDOK},
      {"ShowAlert", [](TMiniAppWindow& w) { return w.ShowAlert(u"text"); }, 0x30, IDOK},
      {"ShowInfo", [](TMiniAppWindow& w) { return w.ShowInfo(u"text"); }, 0x40, IDOK},
      {"AskYesNo", [](TMiniAppWindow& w) { return w.AskYesNo(u"text"); }, 0x24, IDNO},
      {"AskYesNo with cancel", [](TMiniAppWindow& w) { return w.AskYesNo(u"text", true); }, 0x23, IDCANCEL},
  };
  for (const auto& c : cases) {
    std::vector<TMessageBoxRequest> shown;
    auto previous = SetMessageBoxResponder([&](const TMessageBoxRequest& box) {
      shown.push_back(box);
      return c.Answer;
    });
    const int32_t answer = c.Show(window);
    SetMessageBoxResponder(previous);
    ASSERT_EQ(shown.size(), 1u) << c.Name;
    EXPECT_EQ(shown[0].Type, c.Flags) << c.Name;
    // Every box is owned by the window and captioned with its title.
    EXPECT_EQ(shown[0].Owner, window.Handle()) << c.Name;
    EXPECT_EQ(shown[0].Caption, u"Probe") << c.Name;
    EXPECT_EQ(shown[0].Text, u"text") << c.Name;
    EXPECT_EQ(answer, c.Answer) << c.Name;
  }
}

TEST_F(MiniGUITest, report_error_without_a_handler_shows_an_error_box) {
  TMessageBoxRecorder boxes;
  TMiniAppWindow window;
  window.CreateAppWindow("probe", 0);
  window.SetWindowTitle(u"Probe");
  // Without an OnMiniAppError handler, ReportError shows an error box owned by the window and
  // captioned with its title.
  window.ReportError(u"Disk full");
  TMiniAppWindow failed;
  // A window that failed to be created shows its error with no owner and the default caption.
  failed.CreateAppWindow("", 0);
  ASSERT_EQ(boxes.Boxes.size(), 2u);
  EXPECT_EQ(boxes.Boxes[0].Owner, window.Handle());
  EXPECT_EQ(boxes.Boxes[0].Caption, u"Probe");
  EXPECT_EQ(boxes.Boxes[0].Text, u"Disk full");
  EXPECT_EQ(boxes.Boxes[0].Type, 0x10u);
  EXPECT_EQ(boxes.Boxes[1].Owner, 0u);
  EXPECT_EQ(boxes.Boxes[1].Caption, u"Mini GUI sample application");
  EXPECT_EQ(boxes.Boxes[1].Text, u"Could not create application window!");
  EXPECT_EQ(boxes.Boxes[1].Type, 0x10u);
}

// A handler that fails must not take the program down: the user reads its
// message in an error box of the window, and the loop goes on to the next
// message. Menu commands, control clicks and typed characters alike.
TEST_F(MiniGUITest, a_failing_handler_shows_its_message_and_the_loop_goes_on) {
  TMessageBoxRecorder boxes;
  TProbeWindow window;
  window.CreateAppWindow("probe", 202);
  window.SetWindowTitle(u"Probe");
  TMiniAppButton button(&window, u"Go", 10, 10, 60, 20);
  button.SetOnClick(Bind<&TProbeWindow::FailClick>(&window));
  window.AddResourceHandler(203, Bind<&TProbeWindow::FailCommand>(&window));
  window.AddResourceHandler(204, Bind<&TProbeWindow::First>(&window));
  window.AddCharHandler(window.Handle(), Bind<&TProbeWindow::FailTyped>(&window));
  // The three failing inputs are posted before Run. Then 204 shows that the loop carried on, and
  // 199 ends it.
  PostMessageW(window.Handle(), WM_COMMAND, 203, 0);
  PostMessageW(window.Handle(), WM_COMMAND, MAKEWPARAM(0, BN_CLICKED), static_cast<LPARAM>(button.Handle()));
  PostMessageW(window.Handle(), WM_CHAR, u'x', 0);
  RunWith(window, {204, 199});
  EXPECT_EQ(window.Calls, (std::vector<std::string>{"first"}));
  const std::u16string texts[] = {u"Cannot open file \"\\data.vlb\". Permission denied",
                                  u"Cannot read file \"\\a.txt\". Input/output error",
                                  u"'x' is not a valid integer value"};
  ASSERT_EQ(boxes.Boxes.size(), std::size(texts));
  for (size_t i = 0; i < std::size(texts); ++i) {
    EXPECT_EQ(boxes.Boxes[i].Text, texts[i]);
    // Each exception's message becomes the text of one box in the window.
    EXPECT_EQ(boxes.Boxes[i].Type, MB_ICONHAND);
    EXPECT_EQ(boxes.Boxes[i].Owner, window.Handle());
    EXPECT_EQ(boxes.Boxes[i].Caption, u"Probe");
  }
}

TEST_F(MiniGUITest, edit_password_and_read_only_change_only_their_style_bits) {
  TMiniAppWindow window;
  window.CreateAppWindow("probe", 0);
  TMiniAppEdit edit(&window, u"secret", 0, 0, 100, 20);
  const auto style = [&] { return static_cast<uint32_t>(GetWindowLongW(edit.Handle(), GWL_STYLE)); };
  // The edit's style on creation; each step below must set or clear only its own bit.
  const uint32_t base = 0x50810000;
  EXPECT_EQ(style(), base);
  EXPECT_FALSE(edit.Password());
  EXPECT_FALSE(edit.ReadOnly());
  const struct {
    void (TMiniAppEdit::*Set)(bool);
    bool Value;
    uint32_t Style;
  } steps[] = {
      {&TMiniAppEdit::SetPassword, true, base | ES_PASSWORD},
      {&TMiniAppEdit::SetReadOnly, true, base | ES_PASSWORD | ES_READONLY},
      {&TMiniAppEdit::SetPassword, false, base | ES_READONLY},
      {&TMiniAppEdit::SetReadOnly, false, base},
  };
  for (size_t i = 0; i < std::size(steps); ++i) {
    (edit.*steps[i].Set)(steps[i].Value);
    EXPECT_EQ(style(), steps[i].Style) << i;
  }
  // A value the edit already has writes no style.
  edit.AddStyle(ES_PASSWORD, 0);
  // The setter compares with its own stored value, not with the style bits, so the bit AddStyle
  // set stays in place.
  edit.SetPassword(false);
  EXPECT_EQ(style(), base | ES_PASSWORD);

  TMessageSpy spy(edit.Handle());
  // The default password character is '*', so setting '*' sends nothing, and '#' is sent only
  // once.
  EXPECT_EQ(edit.PasswordChar(), u'*');
  edit.SetPasswordChar(u'*');
  edit.SetPasswordChar(u'#');
  edit.SetPasswordChar(u'#');
  EXPECT_EQ(spy.Received(EM_SETPASSWORDCHAR), (std::vector<WPARAM>{u'#'}));
  // The platform edit reports the new character.
  EXPECT_EQ(SendMessageW(edit.Handle(), EM_GETPASSWORDCHAR, 0, 0), u'#');
  EXPECT_EQ(edit.PasswordChar(), u'#');
}

} // namespace
