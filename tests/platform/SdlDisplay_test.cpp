// The sdl display on SDL's offscreen driver: what it draws, what it shows in
// its window, and how presses on its pixels and keys reach the program.

#include "platform/SdlDisplay.h"

#include "platform/Gdi.h"
#include "platform/Input.h"
#include "platform/Menus.h"
#include "platform/MessageBox.h"
#include "platform/Resources.h"
#include "platform/SdlScene.h"
#include "tests/platform/Watchdog.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

using namespace vexlor::platform;
using vexlor::testing::Watchdog;

namespace {

// Each device pixel appears as a kScale by kScale square in the desktop window.
constexpr int kScale = 2;
// These are the command ids of menu resource 300 and the combo box's control id; they are only
// compared with what the probe window receives.
constexpr uint16_t kLeftKey = 301, kFirstItem = 302, kSecondItem = 303, kComboId = 304;

// Polls Condition every 5 ms. Returns true as soon as it holds, or false once Limit has passed;
// the condition is checked at least once even with a zero limit.
bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// What the probe window received.
struct TCommand {
  // Id is LOWORD(wParam), Code is HIWORD(wParam) and Control is lParam, exactly as ProbeProc
  // unpacks WM_COMMAND.
  uint16_t Id = 0;
  uint16_t Code = 0; // a control's notification
  HWND Control = 0;
};
// ProbeProc fills it on the UI thread and the test thread reads it. Commands is read and written
// under Lock, and Closes is atomic so it needs no lock.
struct TRecord {
  std::mutex Lock;
  std::vector<TCommand> Commands;
  std::atomic<int> Closes{0};
};
// Points at the running test's FRecord from SetUp to TearDown; ProbeProc has no other way to reach
// the fixture.
TRecord* gRecord = nullptr;

LRESULT ProbeProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
  case WM_COMMAND: {
    std::lock_guard lock(gRecord->Lock);
    // The command is stored and answered with 0, without passing through DefWindowProcW.
    gRecord->Commands.push_back(TCommand{LOWORD(wParam), HIWORD(wParam), static_cast<HWND>(lParam)});
    return 0;
  }
  // Counts the close, then lets DefWindowProcW handle it; the close test expects the window to be
  // gone afterwards.
  case WM_CLOSE: ++gRecord->Closes; return DefWindowProcW(window, message, wParam, lParam);
  // PostQuitMessage ends RunProbe's message loop so that FUi can be joined.
  case WM_DESTROY: PostQuitMessage(0); return 0;
  default: return DefWindowProcW(window, message, wParam, lParam);
  }
}

// Pixels of a rectangle that differ from the colour Background.
int InkIn(const std::vector<uint32_t>& picture, int width, const RECT& r, uint32_t background) {
  // Right and bottom are exclusive, and width is the length of a picture row.
  int ink = 0;
  for (int y = r.top; y < r.bottom; ++y)
    for (int x = r.left; x < r.right; ++x)
      ink += picture[static_cast<size_t>(y) * width + x] != background ? 1 : 0;
  return ink;
}

struct TProbeWindows {
  // Handles filled in by RunProbe on the UI thread and handed over through the promise.
  HWND Window = 0, Button = 0, Edit = 0, List = 0, Progress = 0, Label = 0, Combo = 0;
};

// A window of every kind of control, owned by a UI thread of its own, on an
// sdl display of scale 2.
class SdlDisplayTest : public ::testing::Test {
public:
  // The order matters: the driver variable is set before Open, the display is installed before the
  // UI thread creates windows, and gRecord is set before any message can arrive.
  void SetUp() override {
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    TSdlOptions options;
    options.Scale = kScale;
    options.AllowInvisible = true;
    std::string error;
    auto display = TSdlDisplay::Open(options, error);
    ASSERT_TRUE(display) << error;
    FDisplay = display.get();
    // SetDisplay returns the display it replaces, which TearDown restores. FDisplay stays a raw
    // pointer to the display the platform now holds.
    FPrevious = SetDisplay(std::move(display));
    gRecord = &FRecord;
    RegisterMenuResource(300, {{u"Left", kLeftKey, false, {}},
                               {u"Menu", 0, false, {{u"First", kFirstItem, false, {}}, {u"Second", kSecondItem, false, {}}}}});
    std::promise<TProbeWindows> made;
    FUi = std::thread([&made] { RunProbe(made); });
    // Blocks until RunProbe has built every window and passed its handles over.
    W = made.get_future().get();
    ASSERT_NE(W.Window, 0u);
    // Tests begin only once the UI thread is idle, after it has handled the messages from creating
    // the windows.
    ASSERT_TRUE(WaitForThreadIdle(GetWindowThreadId(W.Window), 5000));
  }

  void TearDown() override {
    // FUi is no longer joinable when a test has joined it itself, as the close test does.
    // Otherwise a posted WM_CLOSE leads to WM_DESTROY and ends the loop.
    if (FUi.joinable()) {
      if (IsWindow(W.Window))
        PostMessageW(W.Window, WM_CLOSE, 0, 0);
      FUi.join();
    }
    // The earlier display is put back only after the UI thread has ended.
    SetDisplay(std::move(FPrevious));
    gRecord = nullptr;
  }

  // Runs on FUi, and every window is created here, so this thread's loop dispatches their
  // messages. The promise is fulfilled before the loop starts.
  static void RunProbe(std::promise<TProbeWindows>& made) {
    WNDCLASSW windowClass;
    windowClass.lpfnWndProc = ProbeProc;
    windowClass.lpszClassName = u"SdlProbe";
    RegisterClassW(windowClass);
    TProbeWindows w;
    // WS_EX_CAPTIONOKBTN gives the title bar an OK button, which the close test presses at device
    // (225, 12) and expects IDOK from.
    w.Window = CreateWindowExW(WS_EX_CAPTIONOKBTN, u"SdlProbe", u"Probe", WS_VISIBLE, CW_USEDEFAULT, CW_USEDEFAULT,
                               CW_USEDEFAULT, CW_USEDEFAULT, 0, 0, GetModuleHandleW(), nullptr);
    SHMENUBARINFO bar;
    bar.hwndParent = w.Window;
    bar.dwFlags = SHCMBF_HMENU;
    // Menu resource 300 was registered in SetUp: a Left soft key and a Menu popup holding First
    // and Second.
    bar.nToolBarId = 300;
    SHCreateMenuBar(bar);
    SetForegroundWindow(w.Window);
    const uint32_t child = WS_CHILD | WS_VISIBLE;
    auto make = [&](const char16_t* className, const char16_t* text, uint32_t style, int x, int y, int width, int height) {
      return CreateWindowExW(0, className, text, child | style, x, y, width, height, w.Window, 0, GetModuleHandleW(), nullptr);
    };
    w.Button = make(kButtonClass, u"Press", 0, 10, 10, 80, 24);
    w.Edit = make(kEditClass, u"abc", WS_BORDER, 100, 10, 120, 22);
    w.List = make(kListBoxClass, u"", WS_BORDER, 10, 50, 100, 60);
    for (const char16_t* item : {u"One", u"Two"})
      SendMessageW(w.List, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item));
    w.Progress = make(kProgressClass, u"", 0, 10, 120, 200, 14);
    // Position 50, which the drawing test reads as half of 0..100.
    SendMessageW(w.Progress, PBM_SETPOS, 50, 0);
    w.Label = make(kStaticClass, u"Label text", 0, 10, 150, 200, 15);
    // Only the combo box gets a control id, kComboId.
    w.Combo = CreateWindowExW(0, kComboBoxClass, u"", child | WS_BORDER, 10, 175, 120, 22, w.Window,
                              static_cast<HMENU>(kComboId), GetModuleHandleW(), nullptr);
    for (const char16_t* item : {u"Red", u"Green", u"Blue"})
      SendMessageW(w.Combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item));
    // Item 0, Red, is selected from the start; the drop-down test relies on that.
    SendMessageW(w.Combo, CB_SETCURSEL, 0, 0);
    made.set_value(w);
    MSG message;
    while (GetMessageW(message, 0, 0, 0)) {
      TranslateMessage(message);
      DispatchMessageW(message);
    }
  }

  // The device picture, one value per device pixel: 240 by 320 on the pocketpc profile.
  std::vector<uint32_t> Capture(int& width, int& height) { return FDisplay->Capture(width, height); }

  // Whether the desktop window shows Device (a picture at scale 1).
  bool WindowShows(const std::vector<uint32_t>& device) {
    int width = 0, height = 0;
    const std::vector<uint32_t> shown = FDisplay->ReadWindow(width, height);
    // Samples the top-left desktop pixel of each square. At scale 2, device (x, y) is compared
    // with desktop (2x, 2y).
    const int deviceWidth = width / kScale;
    for (int y = 0; y < height / kScale; ++y)
      for (int x = 0; x < deviceWidth; ++x)
        if (shown[static_cast<size_t>(y * kScale) * width + x * kScale] != device[static_cast<size_t>(y) * deviceWidth + x])
          return false;
    return true;
  }
  // Waits until the window shows the screen as it is now, so that presses
  // land on what the state says is there.
  bool WaitUntilShown() {
    // The window can lag behind the device picture, so the comparison repeats until it matches or
    // WaitFor's 5 seconds pass.
    return WaitFor([&] {
      int width = 0, height = 0;
      return WindowShows(Capture(width, height));
    });
  }

  // Pixels of the desktop window over a control's device rectangle that differ
  // from the colour shown at Paper, a pixel of the desktop window.
  int InkShown(const RECT& device, POINT paper) {
    int width = 0, height = 0;
    const std::vector<uint32_t> shown = FDisplay->ReadWindow(width, height);
    // Device coordinates are scaled to desktop ones: device (10, 150)-(210, 165) covers desktop
    // (20, 300)-(420, 330).
    return InkIn(shown, width,
                 RECT{device.left * kScale, device.top * kScale, device.right * kScale, device.bottom * kScale},
                 shown[static_cast<size_t>(paper.y) * width + paper.x]);
  }
  // Pushes a press of the left mouse button at a pixel of the desktop window.
  void PressAt(int x, int y) {
    // The event is zero-initialised so unset fields are 0, then pushed onto SDL's queue for the
    // display to handle like a real press.
    SDL_Event event{};
    event.type = SDL_MOUSEBUTTONDOWN;
    event.button.windowID = FDisplay->WindowId();
    event.button.button = SDL_BUTTON_LEFT;
    event.button.state = SDL_PRESSED;
    event.button.clicks = 1;
    // These are desktop window coordinates, not device ones.
    event.button.x = x;
    event.button.y = y;
    SDL_PushEvent(&event);
  }
  // The desktop pixel in the middle of a device pixel.
  void PressAtDevice(POINT point) { PressAt(point.x * kScale + kScale / 2, point.y * kScale + kScale / 2); }

  // Only the keycode is set; the scancode and modifiers stay zero.
  void PressKey(SDL_Keycode key) {
    SDL_Event event{};
    event.type = SDL_KEYDOWN;
    event.key.windowID = FDisplay->WindowId();
    event.key.state = SDL_PRESSED;
    event.key.keysym.sym = key;
    SDL_PushEvent(&event);
  }

  // A control of 0 accepts the command from any sender.
  bool Received(uint16_t id, HWND control = 0) {
    std::lock_guard lock(FRecord.Lock);
    for (const TCommand& command : FRecord.Commands)
      if (command.Id == id && (control == 0 || command.Control == control))
        return true;
    return false;
  }
  // How often Control notified its parent of Code.
  int Notified(uint16_t code, HWND control) {
    std::lock_guard lock(FRecord.Lock);
    return static_cast<int>(std::count_if(FRecord.Commands.begin(), FRecord.Commands.end(), [&](const TCommand& c) {
      return c.Code == code && c.Control == control;
    }));
  }
  // Runs Work on the thread that owns the probe windows.
  void OnUiThread(const std::function<void()>& work) {
    // The callers use the results right after this returns, so they rely on Work having run by
    // then.
    SendToThread(GetWindowThreadId(W.Window), [&] {
      work();
      return intptr_t{0};
    });
  }
  size_t CommandCount() {
    std::lock_guard lock(FRecord.Lock);
    return FRecord.Commands.size();
  }

  Watchdog FWatchdog{std::chrono::seconds(60)};
  TRecord FRecord;
  // Not owned: the platform holds the display from SetDisplay until TearDown puts FPrevious back.
  TSdlDisplay* FDisplay = nullptr;
  std::unique_ptr<TDisplay> FPrevious;
  std::thread FUi;
  TProbeWindows W;
};

// A device screen rectangle whose right and bottom are exclusive, as the frame checks show: the
// pixel at r.right is already outside.
RECT ScreenRect(HWND window) {
  RECT rect;
  GetWindowRect(window, rect);
  return rect;
}

TEST_F(SdlDisplayTest, the_font_is_dejavu_sans_at_11_points) {
  const TFontMetrics metrics = FDisplay->FontMetrics();
  // Ascent plus descent fills the whole 13-pixel height, so the font adds no leading.
  EXPECT_EQ(metrics.Height, 13);
  EXPECT_EQ(metrics.Ascent + metrics.Descent, 13);
  // A proportional font: "i" is narrower than "W".
  EXPECT_LT(FDisplay->TextWidth(u"iiii"), FDisplay->TextWidth(u"WWWW"));
  // An empty text has width 0.
  EXPECT_EQ(FDisplay->TextWidth(u""), 0);
}

TEST_F(SdlDisplayTest, controls_are_drawn_on_their_bounds) {
  int width = 0, height = 0;
  const std::vector<uint32_t> picture = Capture(width, height);
  ASSERT_EQ(width, 240);
  ASSERT_EQ(height, 320);
  const auto at = [&](int x, int y) { return picture[static_cast<size_t>(y) * width + x]; };
  const RECT client = ScreenRect(W.Window);
  // face is taken at the probe window's right edge, halfway down, clear of the controls, which end
  // at x 220.
  const uint32_t face = at(client.right - 3, (client.top + client.bottom) / 2);
  struct TCase {
    const char* Name;
    HWND Window;
    bool WhiteInside;
  };
  // The edit, list and progress bar are white inside. The button is not, so only a pixel near its
  // lower left is checked against face.
  for (const TCase& c : {TCase{"button", W.Button, false}, TCase{"edit", W.Edit, true}, TCase{"list", W.List, true},
                         TCase{"progress", W.Progress, true}}) {
    const RECT r = ScreenRect(c.Window);
    const int midX = (r.left + r.right) / 2, midY = (r.top + r.bottom) / 2;
    // The frame lies exactly on the bounds, the face just outside them.
    EXPECT_EQ(at(r.left - 1, midY), face) << c.Name;
    EXPECT_EQ(at(r.right, midY), face) << c.Name;
    EXPECT_EQ(at(midX, r.top - 1), face) << c.Name;
    EXPECT_NE(at(r.left, midY), face) << c.Name;
    EXPECT_NE(at(r.right - 1, midY), face) << c.Name;
    EXPECT_NE(at(midX, r.top), face) << c.Name;
    EXPECT_NE(at(midX, r.bottom - 1), face) << c.Name;
    if (c.WhiteInside)
      EXPECT_EQ(at(r.right - 4, r.bottom - 3), 0xFFFFFFu) << c.Name;
    else
      EXPECT_NE(at(r.left + 2, r.bottom - 3), face) << c.Name;
  }
  // The progress bar at 50 of 0..100 is filled over its left half only.
  const RECT bar = ScreenRect(W.Progress);
  // inner is the width inside a two-pixel frame on each side. For the 200-pixel bar it is 196, so
  // the fill ends near left + 2 + 98, and the checks sit 2 pixels either side of that.
  const int inner = bar.right - bar.left - 4, middle = (bar.top + bar.bottom) / 2;
  EXPECT_NE(at(bar.left + 2 + inner / 4, middle), 0xFFFFFFu);
  EXPECT_NE(at(bar.left + 2 + inner / 2 - 2, middle), 0xFFFFFFu);
  EXPECT_EQ(at(bar.left + 2 + inner / 2 + 2, middle), 0xFFFFFFu);
  EXPECT_EQ(at(bar.left + 2 + inner * 3 / 4, middle), 0xFFFFFFu);
}

// Pixels of a rectangle that are nearly white (texts on the blue bars).
int LightIn(const std::vector<uint32_t>& picture, int width, const RECT& r) {
  // A pixel counts as light only when red, green and blue are all above 200.
  int light = 0;
  for (int y = r.top; y < r.bottom; ++y)
    for (int x = r.left; x < r.right; ++x) {
      const uint32_t p = picture[static_cast<size_t>(y) * width + x];
      light += ((p >> 16) & 0xFF) > 200 && ((p >> 8) & 0xFF) > 200 && (p & 0xFF) > 200 ? 1 : 0;
    }
  return light;
}

TEST_F(SdlDisplayTest, texts_are_drawn_inside_their_controls) {
  int width = 0, height = 0;
  const std::vector<uint32_t> picture = Capture(width, height);
  const RECT label = ScreenRect(W.Label);
  // The label's top-right pixel shows the background, because its text starts at the left and is
  // shorter than the label.
  const uint32_t face = picture[static_cast<size_t>(label.top) * width + label.right - 1];
  const int textWidth = FDisplay->TextWidth(u"Label text");
  EXPECT_GT(InkIn(picture, width, RECT{label.left, label.top, label.left + textWidth, label.bottom}, face), 40);
  // From one pixel past the measured width onward the label is blank, so the text is not drawn
  // wider than TextWidth says.
  EXPECT_EQ(InkIn(picture, width, RECT{label.left + textWidth + 1, label.top, label.right, label.bottom}, face), 0);
  // The list's items and the edit's text are drawn on white.
  const RECT list = ScreenRect(W.List);
  EXPECT_GT(InkIn(picture, width, RECT{list.left + 2, list.top + 1, list.left + 40, list.top + 14}, 0xFFFFFF), 20);
  const RECT edit = ScreenRect(W.Edit);
  EXPECT_GT(InkIn(picture, width, RECT{edit.left + 2, edit.top + 2, edit.left + 30, edit.bottom - 2}, 0xFFFFFF), 20);
  // The soft keys and the title show their texts on the bars; the bars are dark.
  EXPECT_GT(LightIn(picture, width, RECT{30, 296, 90, 318}), 20);
  EXPECT_EQ(LightIn(picture, width, RECT{0, 296, 30, 318}), 0);
  EXPECT_GT(LightIn(picture, width, RECT{30, 4, 120, 22}), 20);
}

TEST_F(SdlDisplayTest, the_window_shows_each_device_pixel_as_a_square_of_the_scale) {
  int width = 0, height = 0, shownWidth = 0, shownHeight = 0;
  const std::vector<uint32_t> device = Capture(width, height);
  const std::vector<uint32_t> shown = FDisplay->ReadWindow(shownWidth, shownHeight);
  // The desktop window is exactly kScale times the device size in both directions.
  ASSERT_EQ(shownWidth, width * kScale);
  ASSERT_EQ(shownHeight, height * kScale);
  int differing = 0;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int dy = 0; dy < kScale; ++dy)
        for (int dx = 0; dx < kScale; ++dx)
          differing += shown[static_cast<size_t>(y * kScale + dy) * shownWidth + x * kScale + dx] !=
                               device[static_cast<size_t>(y) * width + x]
                           ? 1
                           : 0;
  EXPECT_EQ(differing, 0);
}

TEST_F(SdlDisplayTest, a_text_set_by_another_thread_appears_and_an_unchanged_screen_is_not_redrawn) {
  const RECT label = ScreenRect(W.Label);
  // Paper is the desktop pixel at the label's top-right corner, taken fresh on each reading.
  const auto labelInk = [&] { return InkShown(label, POINT{label.right * kScale - 1, label.top * kScale}); };
  const int before = labelInk();
  // Once the start-up frames are drawn, nothing draws while nothing changes.
  uint64_t frames = FDisplay->FramesDrawn();
  WaitFor([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // std::exchange stores the new count and returns the old one, so the condition means no frame
    // has been drawn since the last look.
    return std::exchange(frames, FDisplay->FramesDrawn()) == frames;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(FDisplay->FramesDrawn(), frames);
  // The text is set from a thread that owns no window. Joining ensures the call has returned
  // before the wait for the picture begins.
  std::thread([&] { SetWindowTextW(W.Label, u"A much longer text from a worker"); }).join();
  EXPECT_TRUE(WaitFor([&] { return labelInk() > before + 40; }));
  // The change cost at least one more frame.
  EXPECT_GT(FDisplay->FramesDrawn(), frames);
}

TEST_F(SdlDisplayTest, a_text_set_while_a_message_box_is_open_appears_beside_the_box) {
  const RECT edit = ScreenRect(W.Edit);
  const auto editInk = [&] { return InkShown(edit, POINT{edit.right * kScale - 6, edit.top * kScale + 3}); };
  // A box shown on the UI thread for a worker, below the edit.
  std::future<int> answer = std::async(std::launch::async, [&] { return MessageBoxW(W.Window, u"Working", u"Wait", MB_OK); });
  // The box just opened is the last entry of OpenMessageBoxes.
  ASSERT_TRUE(WaitFor([] { return !OpenMessageBoxes().empty(); }));
  vexlor::platform::sdl::TScene scene;
  scene.Device = DeviceProfile();
  // The layout is computed from the current profile, the 13-pixel font height and the display's
  // own measure, to find where the box lies.
  const auto layout = vexlor::platform::sdl::LayoutMessageBox(
      scene, OpenMessageBoxes().back(), 13, [&](std::u16string_view text) { return FDisplay->TextWidth(text); });
  // The edit must lie wholly above the box, so its new text is not hidden by it.
  ASSERT_LT(edit.bottom, layout.Frame.top);
  ASSERT_TRUE(WaitUntilShown());
  const int before = editInk();
  std::thread([&] { SetWindowTextW(W.Edit, u"A longer text from a worker"); }).join();
  EXPECT_TRUE(WaitFor([&] { return editInk() > before + 40; }));
  EXPECT_FALSE(OpenMessageBoxes().empty());
  // Return answers the box with its only button, OK.
  PressKey(SDLK_RETURN);
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(answer.get(), IDOK);
}

TEST_F(SdlDisplayTest, lists_changed_by_the_program_are_drawn_again) {
  // What a control's area of the screen shows now.
  const auto area = [&](HWND control) {
    int width = 0, height = 0;
    const std::vector<uint32_t> picture = Capture(width, height);
    const RECT r = ScreenRect(control);
    std::vector<uint32_t> pixels;
    for (int y = r.top; y < r.bottom; ++y)
      for (int x = r.left; x < r.right; ++x)
        pixels.push_back(picture[static_cast<size_t>(y) * width + x]);
    return pixels;
  };
  const auto item = [](const char16_t* text) { return reinterpret_cast<LPARAM>(text); };
  const std::function<void()> changes[] = {
      [&] { SendMessageW(W.List, LB_SETCURSEL, 1, 0); },
      [&] { SendMessageW(W.List, LB_ADDSTRING, 0, item(u"Three")); },
      [&] { SendMessageW(W.List, LB_DELETESTRING, 0, 0); },
      [&] { SendMessageW(W.List, LB_RESETCONTENT, 0, 0); },
      [&] { SendMessageW(W.Combo, CB_SETCURSEL, 1, 0); },
      [&] { SendMessageW(W.Combo, CB_RESETCONTENT, 0, 0); },
  };
  for (size_t i = 0; i < std::size(changes); ++i) {
    // Each round starts from a settled, shown screen, so the before picture is current.
    ASSERT_TRUE(WaitUntilShown());
    // Changes 0 to 3 act on the list, and 4 and 5 on the combo box.
    const HWND control = i < 4 ? W.List : W.Combo;
    const std::vector<uint32_t> before = area(control);
    // Each change comes from a worker thread rather than the UI thread, and the screen must still
    // follow.
    std::thread(changes[i]).join();
    EXPECT_TRUE(WaitFor([&] { return area(control) != before; })) << "change " << i;
  }
}

TEST_F(SdlDisplayTest, a_press_on_the_scaled_button_reaches_its_parent_and_a_press_beside_it_does_not) {
  const RECT button = ScreenRect(W.Button);
  // The first press lands 3 device pixels right of the button and must send nothing; only the
  // second, on its centre, clicks it.
  PressAtDevice(POINT{button.right + 3, (button.top + button.bottom) / 2});
  PressAtDevice(POINT{(button.left + button.right) / 2, (button.top + button.bottom) / 2});
  EXPECT_TRUE(WaitFor([&] { return Received(BN_CLICKED, W.Button); }));
  // Exactly one command arrived, so the press beside the button reached nothing.
  EXPECT_EQ(CommandCount(), 1u);
  // The desktop pixels of the button's last device pixel still hit it; the next ones do not.
  PressAt(button.right * kScale + 1, button.top * kScale + 4);
  PressAt(button.right * kScale - 1, button.top * kScale + 4);
  EXPECT_TRUE(WaitFor([&] { return CommandCount() == 2; }));
  // The pause gives a wrong click time to arrive before the count is checked again.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(CommandCount(), 2u);
}

TEST_F(SdlDisplayTest, soft_keys_by_press_and_by_F1_F2_and_the_menu_by_arrows_and_enter) {
  ASSERT_TRUE(WaitUntilShown());
  // F1 acts as the left soft key and sends kLeftKey.
  PressKey(SDLK_F1);
  EXPECT_TRUE(WaitFor([&] { return Received(kLeftKey); }));
  // F2 opens the Menu popup, and MBM_GETOPENMENU is nonzero while it is open.
  PressKey(SDLK_F2);
  EXPECT_TRUE(WaitFor([&] { return SendMessageW(SHFindMenuBar(W.Window), MBM_GETOPENMENU, 0, 0) != 0; }));
  ASSERT_TRUE(WaitUntilShown());
  // The open menu is drawn above the right key.
  int width = 0, height = 0;
  const std::vector<uint32_t> picture = Capture(width, height);
  const RECT rightKey{120, 294, 240, 320};
  // Over 100 pixels of the area above the right key must differ from the pixel at (150, 200),
  // which lies above that area.
  EXPECT_GT(InkIn(picture, width, RECT{150, 230, 239, 292}, picture[static_cast<size_t>(200) * width + 150]), 100);
  // Two Downs and then Return must choose Second, and never First.
  PressKey(SDLK_DOWN);
  PressKey(SDLK_DOWN);
  PressKey(SDLK_RETURN);
  EXPECT_TRUE(WaitFor([&] { return Received(kSecondItem); }));
  EXPECT_FALSE(Received(kFirstItem));
  // A press on the right key opens the menu again; one on its first item chooses it.
  PressAtDevice(POINT{(rightKey.left + rightKey.right) / 2, 310});
  EXPECT_TRUE(WaitFor([&] { return SendMessageW(SHFindMenuBar(W.Window), MBM_GETOPENMENU, 0, 0) != 0; }));
  ASSERT_TRUE(WaitUntilShown());
  // y works out to 294 - 38 + 5 = 261, a row the test takes to lie inside First.
  PressAtDevice(POINT{200, 294 - 2 * 19 + 5});
  EXPECT_TRUE(WaitFor([&] { return Received(kFirstItem); }));
}

TEST_F(SdlDisplayTest, a_message_box_is_drawn_with_its_buttons_which_answer_it) {
  struct TCase {
    uint32_t Type;
    std::function<void(SdlDisplayTest&, const vexlor::platform::sdl::TBoxLayout&)> Act;
    int Expected;
  };
  // pressButton(i) presses the centre of the layout's i-th button, and key(code) pushes a single
  // key.
  const auto pressButton = [](size_t index) {
    return [index](SdlDisplayTest& test, const vexlor::platform::sdl::TBoxLayout& layout) {
      const RECT& r = layout.Buttons[index];
      test.PressAtDevice(POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2});
    };
  };
  const auto key = [](SDL_Keycode code) {
    return [code](SdlDisplayTest& test, const vexlor::platform::sdl::TBoxLayout&) { test.PressKey(code); };
  };
  // Return takes the default button, which MB_DEFBUTTON2 makes No. Escape gives Cancel, and n
  // gives No.
  const TCase cases[] = {
      {MB_YESNO | MB_ICONQUESTION, pressButton(1), IDNO},
      {MB_YESNO | MB_ICONQUESTION, pressButton(0), IDYES},
      {MB_YESNOCANCEL | MB_ICONEXCLAMATION | MB_DEFBUTTON2, key(SDLK_RETURN), IDNO},
      {MB_YESNOCANCEL | MB_ICONHAND, key(SDLK_ESCAPE), IDCANCEL},
      {MB_YESNO, key(SDLK_n), IDNO},
      {MB_OK | MB_ICONASTERISK, key(SDLK_RETURN), IDOK},
  };
  for (const TCase& c : cases) {
    std::future<int> answer = std::async(std::launch::async, [&] {
      return MessageBoxW(W.Window, u"Remove the file?\nIt cannot be undone.", u"Question", c.Type);
    });
    ASSERT_TRUE(WaitFor([] { return !OpenMessageBoxes().empty(); }));
    int width = 0, height = 0;
    const std::vector<uint32_t> picture = Capture(width, height);
    const auto measure = [&](std::u16string_view text) { return FDisplay->TextWidth(text); };
    vexlor::platform::sdl::TScene scene;
    scene.Device = DeviceProfile();
    const auto layout = vexlor::platform::sdl::LayoutMessageBox(scene, OpenMessageBoxes().back(), 13, measure);
    // MessageBoxButtons lists a type's buttons, and the layout must place one rectangle for each.
    ASSERT_EQ(layout.Buttons.size(), MessageBoxButtons(c.Type).size());
    ASSERT_EQ(layout.Lines.size(), 2u) << "the line break starts a line of its own";
    const auto at = [&](int x, int y) { return picture[static_cast<size_t>(y) * width + x]; };
    // paper is the box's background, taken just inside its frame near the lower-left corner.
    const uint32_t paper = at(layout.Frame.left + 2, layout.Frame.bottom - 3);
    for (const RECT& r : layout.Buttons) {
      // Each button: framed on its bounds, its text inside.
      EXPECT_NE(at(r.left, (r.top + r.bottom) / 2), paper);
      EXPECT_NE(at((r.left + r.right) / 2, r.bottom - 1), paper);
      EXPECT_EQ(at(r.left - 1, (r.top + r.bottom) / 2), paper);
      EXPECT_GT(InkIn(picture, width, RECT{r.left + 3, r.top + 4, r.right - 3, r.bottom - 4}, at(r.left + 3, r.top + 4)), 10);
    }
    // The first two lines of text (26 pixels, twice the 13-pixel height) must carry more than 100
    // ink pixels.
    EXPECT_GT(InkIn(picture, width,
                    RECT{layout.TextOrigin.x, layout.TextOrigin.y, layout.Frame.right - 2, layout.TextOrigin.y + 26}, paper),
              100);
    // An empty Icon rectangle means there is no icon. The space left of the text, between the
    // caption and the buttons, must then be blank.
    if (layout.Icon.right > layout.Icon.left)
      EXPECT_GT(InkIn(picture, width, layout.Icon, paper), 100);
    else
      EXPECT_EQ(InkIn(picture, width, RECT{layout.Frame.left + 2, layout.Caption.bottom + 2, layout.TextOrigin.x - 1,
                                           layout.Buttons[0].top - 2},
                      paper),
                0);
    // The buttons are pressed in desktop coordinates, so the window must show the box first.
    ASSERT_TRUE(WaitUntilShown());
    c.Act(*this, layout);
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(5)), std::future_status::ready) << c.Type;
    EXPECT_EQ(answer.get(), c.Expected) << c.Type;
    // The next case starts only after this box has closed and the window has caught up, so its
    // layout describes the new box alone.
    ASSERT_TRUE(WaitFor([] { return OpenMessageBoxes().empty(); }));
    ASSERT_TRUE(WaitUntilShown());
  }
}

TEST_F(SdlDisplayTest, the_ok_button_sends_command_1_and_closing_the_desktop_window_closes_the_program_window) {
  ASSERT_TRUE(WaitUntilShown());
  // Device (225, 12) lies on the title bar's OK button.
  PressAtDevice(POINT{225, 12});
  EXPECT_TRUE(WaitFor([&] { return Received(IDOK); }));
  SDL_Event quit{};
  // SDL_QUIT must reach the probe as exactly one WM_CLOSE, after which the window no longer
  // exists.
  quit.type = SDL_QUIT;
  SDL_PushEvent(&quit);
  EXPECT_TRUE(WaitFor([&] { return FRecord.Closes == 1 && !IsWindow(W.Window); }));
  // The loop ended on WM_DESTROY, so joining here leaves TearDown nothing to close.
  FUi.join();
}

// --- Bitmaps the program paints -------------------------------------------------------------

// Each pixel of the backdrop picture tells its place, so that a part shown
// at the wrong offset is caught.
uint32_t Backdrop(int x, int y) { return 0x400000u | static_cast<uint32_t>(x * 3) << 8 | static_cast<uint32_t>(y * 3); }

// A window that erases its background with the picture in the memory DC of
// its user data, when it has one, and gives its statics the part behind them.
LRESULT BackdropProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // GWL_USERDATA holds a memory DC stored as an integer; 0 means no picture, and every message
  // goes to DefWindowProcW.
  const HDC picture = static_cast<HDC>(GetWindowLongW(window, GWL_USERDATA));
  if (picture != 0 && message == WM_ERASEBKGND) {
    RECT client;
    GetClientRect(window, client);
    // Copies the picture onto the client area from (0, 0) and returns 1 to report the background
    // erased.
    BitBlt(static_cast<HDC>(wParam), 0, 0, client.right, client.bottom, picture, 0, 0, SRCCOPY);
    return 1;
  }
  if (picture != 0 && message == WM_CTLCOLORSTATIC) {
    RECT place;
    GetWindowRect(static_cast<HWND>(lParam), place);
    // Mapping from the screen (window 0) to this window turns the static's rectangle into client
    // coordinates, which are its offset into the picture.
    MapWindowPoints(0, window, reinterpret_cast<POINT*>(&place), 2);
    SetBkMode(static_cast<HDC>(wParam), TRANSPARENT);
    // Paints the part of the picture behind the static into its DC. The null brush returned then
    // adds nothing, and the text is drawn transparently on top.
    BitBlt(static_cast<HDC>(wParam), 0, 0, place.right - place.left, place.bottom - place.top, picture, place.left,
           place.top, SRCCOPY);
    return static_cast<LRESULT>(GetStockObject(NULL_BRUSH));
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

// Pixels of Area (screen) that differ from Expected(x, y), x and y counted from Origin.
int Mismatches(const std::vector<uint32_t>& picture, int width, const RECT& area, POINT origin,
               const std::function<uint32_t(int, int)>& expected) {
  // Expected gets coordinates relative to Origin, so a picture drawn at the wrong offset fails at
  // nearly every pixel.
  int wrong = 0;
  for (int y = area.top; y < area.bottom; ++y)
    for (int x = area.left; x < area.right; ++x)
      wrong += picture[static_cast<size_t>(y) * width + x] != expected(x - origin.x, y - origin.y) ? 1 : 0;
  return wrong;
}

TEST_F(SdlDisplayTest, a_bitmap_blitted_on_erasing_shows_in_the_window_and_behind_its_transparent_static) {
  constexpr int kSize = 60;
  HWND painted = 0, paintedLabel = 0, plain = 0, plainLabel = 0;
  HDC picture = 0;
  HBITMAP bitmap = 0;
  OnUiThread([&] {
    WNDCLASSW windowClass;
    windowClass.lpfnWndProc = BackdropProc;
    windowClass.lpszClassName = u"SdlBackdrop";
    RegisterClassW(windowClass);
    std::vector<uint32_t> pixels;
    // Backdrop keeps red at 0x40, with green 3x and blue 3y; for x and y below 60 these stay
    // within a byte, at most 177.
    for (int y = 0; y < kSize; ++y)
      for (int x = 0; x < kSize; ++x)
        pixels.push_back(Backdrop(x, y));
    // A memory DC holding the 60 by 60 backdrop. The bitmap stays selected in it until the test
    // deletes both at the end.
    picture = CreateCompatibleDC(0);
    bitmap = CreateBitmap(kSize, kSize, pixels);
    SelectObject(picture, bitmap);
    const auto make = [&](const char16_t* className, const char16_t* text, HWND parent, int x, int y, int w, int h) {
      return CreateWindowExW(0, className, text, WS_CHILD | WS_VISIBLE, x, y, w, h, parent, 0, GetModuleHandleW(), nullptr);
    };
    painted = make(u"SdlBackdrop", u"", W.Window, 10, 200, kSize, kSize);
    // Only painted gets the picture; plain keeps the default erase, for comparison.
    SetWindowLongW(painted, GWL_USERDATA, static_cast<intptr_t>(picture));
    // The static sits at (20, 30) inside painted, 36 by 15 pixels.
    paintedLabel = make(kStaticClass, u"Hi", painted, 20, 30, 36, 15);
    plain = make(u"SdlBackdrop", u"", W.Window, 120, 200, kSize, kSize);
    plainLabel = make(kStaticClass, u"Hi", plain, 20, 30, 36, 15);
  });
  const RECT window = ScreenRect(painted), label = ScreenRect(paintedLabel);
  const POINT origin{window.left, window.top};
  // From textRight onward, the static's row is expected to carry no text.
  const int textRight = label.left + FDisplay->TextWidth(u"Hi") + 1;
  const auto backdrop = [](int x, int y) { return Backdrop(x, y); };
  int width = 0, height = 0;
  std::vector<uint32_t> shown;
  // Around the static, beside its text and under it, the window shows the
  // picture pixel for pixel once the window and then the static have painted.
  const RECT aroundText[] = {RECT{window.left, window.top, window.right, label.top},
                             RECT{window.left, label.bottom, window.right, window.bottom},
                             RECT{window.left, label.top, label.left, label.bottom},
                             RECT{textRight, label.top, window.right, label.bottom}};
  // Checks four bands: above the label, below it, left of it and right of its text. All of them
  // must show the picture at its own place.
  EXPECT_TRUE(WaitFor([&] {
    shown = Capture(width, height);
    return std::all_of(std::begin(aroundText), std::end(aroundText),
                       [&](const RECT& area) { return Mismatches(shown, width, area, origin, backdrop) == 0; });
  }));
  // Over the text itself the picture is covered, in more than 10 pixels.
  EXPECT_GT(Mismatches(shown, width, RECT{label.left, label.top, textRight, label.bottom}, origin, backdrop), 10);
  // The window without a picture and its static keep the face colour.
  const RECT plainWindow = ScreenRect(plain), plainText = ScreenRect(plainLabel);
  // plain's top-left pixel gives the face colour. It must differ from Backdrop(0, 0), or the
  // comparisons would prove nothing.
  const uint32_t face = shown[static_cast<size_t>(plainWindow.top) * width + plainWindow.left];
  EXPECT_NE(face, Backdrop(0, 0));
  const auto faceOnly = [face](int, int) { return face; };
  // faceOnly ignores its coordinates, so the origin makes no difference here.
  EXPECT_EQ(Mismatches(shown, width, RECT{plainWindow.left, plainWindow.top, plainWindow.right, plainText.top},
                       origin, faceOnly),
            0);
  EXPECT_EQ(Mismatches(shown, width, RECT{plainText.left + FDisplay->TextWidth(u"Hi") + 1, plainText.top,
                                             plainWindow.right, plainWindow.bottom},
                       origin, faceOnly),
            0);
  // Once the window erases without its picture, the face comes back, behind the static too.
  OnUiThread([&] {
    // With the user data set to 0, BackdropProc passes everything to DefWindowProcW; invalidating
    // with erase repaints painted and its static.
    SetWindowLongW(painted, GWL_USERDATA, 0);
    InvalidateRect(painted, nullptr, true);
  });
  EXPECT_TRUE(WaitFor([&] {
    const std::vector<uint32_t> after = Capture(width, height);
    // The checks cover the band above the label and the area right of its text down to the bottom.
    return Mismatches(after, width, RECT{window.left, window.top, window.right, label.top}, origin, faceOnly) == 0 &&
           Mismatches(after, width, RECT{textRight, label.top, window.right, window.bottom}, origin, faceOnly) == 0;
  }));
  OnUiThread([&] {
    DestroyWindow(painted);
    DestroyWindow(plain);
    // The windows are destroyed before the DC and the bitmap their procedure used.
    DeleteDC(picture);
    DeleteObject(bitmap);
  });
}

TEST_F(SdlDisplayTest, a_blit_into_a_window_keeps_what_its_source_covers_until_a_later_one_covers_it) {
  // Hidden windows: nothing paints them but the test.
  HWND target = 0, other = 0;
  OnUiThread([&] {
    // Without WS_VISIBLE these windows are never painted by the display, so the blits alone decide
    // what they hold.
    target = CreateWindowExW(0, kStaticClass, u"", WS_CHILD, 0, 0, 50, 50, W.Window, 0, GetModuleHandleW(), nullptr);
    other = CreateWindowExW(0, kStaticClass, u"", WS_CHILD, 0, 0, 50, 50, W.Window, 0, GetModuleHandleW(), nullptr);
  });
  const HDC source = CreateCompatibleDC(0);
  // The pixel at (x, y) holds 10y + x, so each copied value tells where it came from.
  const HBITMAP bitmap = CreateBitmap(4, 4, {0, 1, 2, 3, 10, 11, 12, 13, 20, 21, 22, 23, 30, 31, 32, 33});
  const HBITMAP previous = SelectObject(source, bitmap);
  const HDC dc = GetDC(target);
  ASSERT_NE(dc, 0u);
  const auto places = [&] {
    std::vector<std::pair<RECT, std::vector<uint32_t>>> out;
    // Each painted piece carries its Place in the window and its Pixels, in the order the pieces
    // were added.
    for (const auto& painted : PaintedBitmaps(target))
      out.emplace_back(painted->Place, painted->Pixels);
    return out;
  };
  const auto same = [](const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
  };

  // A 10x10 copy from (-2, 1): only the source's columns 0..3 and rows 1..3 land, at (7, 5).
  ASSERT_TRUE(BitBlt(dc, 5, 5, 10, 10, source, -2, 1, SRCCOPY));
  auto shown = places();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_TRUE(same(shown[0].first, RECT{7, 5, 11, 8}));
  EXPECT_EQ(shown[0].second, (std::vector<uint32_t>{10, 11, 12, 13, 20, 21, 22, 23, 30, 31, 32, 33}));
  // One beside it adds to it; one over both replaces them.
  ASSERT_TRUE(BitBlt(dc, 20, 20, 2, 2, source, 2, 2, SRCCOPY));
  ASSERT_EQ(places().size(), 2u);
  EXPECT_EQ(places()[1].second, (std::vector<uint32_t>{22, 23, 32, 33}));
  // (0, 0)-(4, 4) touches neither piece. The 4 by 3 copy at (7, 5) covers the first piece exactly
  // and replaces it, leaving three pieces with the new one last.
  ASSERT_TRUE(BitBlt(dc, 0, 0, 4, 4, source, 0, 0, SRCCOPY));
  ASSERT_TRUE(BitBlt(dc, 7, 5, 4, 3, source, 0, 0, SRCCOPY));
  ASSERT_EQ(places().size(), 3u) << "the one at (0, 0) hides nothing, the last hides the first";
  EXPECT_TRUE(same(places()[2].first, RECT{7, 5, 11, 8}));
  EXPECT_EQ(places()[2].second, (std::vector<uint32_t>{0, 1, 2, 3, 10, 11, 12, 13, 20, 21, 22, 23}));
  // A copy from beyond the source paints nothing.
  ASSERT_TRUE(BitBlt(dc, 0, 0, 4, 4, source, 4, 0, SRCCOPY));
  EXPECT_EQ(places().size(), 3u);
  ReleaseDC(target, dc);

  // What a destroyed window showed is forgotten, so a handle used again starts bare.
  OnUiThread([&] { DestroyWindow(target); });
  PAINTSTRUCT paint;
  BeginPaint(other, paint);
  EndPaint(other, paint);
  EXPECT_TRUE(PaintedBitmaps(target).empty());
  // The earlier bitmap is selected back, so the test bitmap is no longer selected in a DC when it
  // is deleted.
  SelectObject(source, previous);
  DeleteObject(bitmap);
  DeleteDC(source);
  OnUiThread([&] { DestroyWindow(other); });
}

// --- The combo box's list ------------------------------------------------------------------

TEST_F(SdlDisplayTest, a_press_on_a_combo_box_drops_its_list_down_and_a_press_on_an_item_selects_it) {
  ASSERT_TRUE(WaitUntilShown());
  int width = 0, height = 0;
  const std::vector<uint32_t> closed = Capture(width, height);
  // GatherScene takes the windows as the display sees them, and LayoutDropDown places the list in
  // device coordinates from that scene and the font height.
  const vexlor::platform::sdl::TScene scene = vexlor::platform::sdl::GatherScene();
  const auto* combo = vexlor::platform::sdl::FindSceneWindow(scene, W.Combo);
  ASSERT_NE(combo, nullptr);
  const auto list = vexlor::platform::sdl::LayoutDropDown(scene, *combo, FDisplay->FontMetrics().Height);
  ASSERT_EQ(list.Items.size(), 3u);
  ASSERT_GE(list.Frame.top, combo->Screen.bottom) << "the list lies below the box";
  const RECT box = ScreenRect(W.Combo);
  const auto centre = [](const RECT& r) { return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2}; };
  // changed compares the current picture with the closed one over r; origin (0, 0) lets Expected
  // index the closed picture directly.
  const auto changed = [&](const RECT& r) {
    return Mismatches(Capture(width, height), width, r, POINT{0, 0},
                      [&](int x, int y) { return closed[static_cast<size_t>(y) * width + x]; }) > 0;
  };
  const auto open = [&] {
    PressAtDevice(centre(box));
    // The list counts as open once its area differs from the closed picture and the window has
    // caught up, so the next press lands on the list.
    return WaitFor([&] { return changed(list.Frame); }) && WaitUntilShown();
  };

  // Open: every item has its text, the selected first one on the highlight.
  ASSERT_TRUE(open());
  const std::vector<uint32_t> shown = Capture(width, height);
  const auto at = [&](int x, int y) { return shown[static_cast<size_t>(y) * width + x]; };
  // Item 1 is neither selected nor under the press, so its top-right pixel gives the list's paper.
  // Item 0, the selection, differs from it and item 2 matches it.
  const uint32_t paper = at(list.Items[1].right - 2, list.Items[1].top + 1);
  EXPECT_NE(at(list.Items[0].right - 2, list.Items[0].top + 1), paper);
  EXPECT_EQ(at(list.Items[2].right - 2, list.Items[2].top + 1), paper);
  for (const RECT& item : list.Items)
    EXPECT_GT(InkIn(shown, width, item, at(item.right - 2, item.top + 1)), 20);
  // Opening leaves the selection at 0 and gives the focus to the combo box.
  EXPECT_EQ(SendMessageW(W.Combo, CB_GETCURSEL, 0, 0), 0) << "opening chooses nothing";
  EXPECT_EQ(GetFocus(), W.Combo);

  // A press on the third item selects it, tells the parent and closes the list.
  PressAtDevice(centre(list.Items[2]));
  EXPECT_TRUE(WaitFor([&] { return SendMessageW(W.Combo, CB_GETCURSEL, 0, 0) == 2; }));
  EXPECT_TRUE(WaitFor([&] { return Notified(CBN_SELCHANGE, W.Combo) == 1; }));
  // Once the list closes, its area matches the closed picture again, while the box now shows Blue.
  EXPECT_TRUE(WaitFor([&] { return !changed(list.Frame); }));
  EXPECT_TRUE(changed(box)) << "the box shows its new item";
  ASSERT_TRUE(WaitUntilShown());

  // Whatever else closes the list chooses nothing and presses nothing under it.
  struct TCase {
    const char* Name;
    std::function<void()> Close;
  };
  const RECT button = ScreenRect(W.Button);
  // Each case opens the list again and closes it another way. The selection must stay 2, the one
  // CBN_SELCHANGE must not repeat, and a press over the button must not click it.
  const TCase cases[] = {
      {"a press on the selected item", [&] { PressAtDevice(centre(list.Items[2])); }},
      {"a press on another control", [&] { PressAtDevice(centre(button)); }},
      {"a press on the box itself", [&] { PressAtDevice(centre(box)); }},
      {"Esc", [&] { PressKey(SDLK_ESCAPE); }},
  };
  for (const TCase& c : cases) {
    ASSERT_TRUE(open()) << c.Name;
    c.Close();
    EXPECT_TRUE(WaitFor([&] { return !changed(list.Frame); })) << c.Name;
    ASSERT_TRUE(WaitUntilShown());
    EXPECT_EQ(SendMessageW(W.Combo, CB_GETCURSEL, 0, 0), 2) << c.Name;
    EXPECT_EQ(Notified(CBN_SELCHANGE, W.Combo), 1) << c.Name;
    EXPECT_FALSE(Received(BN_CLICKED, W.Button)) << c.Name;
  }
  // A press that reaches the closed box itself, as automation's, chooses nothing by its height.
  EXPECT_EQ(InputClickAt(POINT{box.left + 5, box.bottom - 2}), "");
  EXPECT_EQ(SendMessageW(W.Combo, CB_GETCURSEL, 0, 0), 2);
  EXPECT_EQ(Notified(CBN_SELCHANGE, W.Combo), 1);
}

// --- The smartphone -------------------------------------------------------------------------

// The probe on the smartphone's screen.
class SdlSmartphoneTest : public SdlDisplayTest {
public:
  // The smartphone profile is set before the base SetUp opens the display and creates the probe
  // windows.
  void SetUp() override {
    ASSERT_TRUE(SetDeviceProfile("smartphone"));
    SdlDisplayTest::SetUp();
  }
  void TearDown() override {
    SdlDisplayTest::TearDown();
    // pocketpc is restored, the profile the other tests expect.
    SetDeviceProfile("pocketpc");
  }
};

TEST_F(SdlSmartphoneTest, a_label_fits_a_row_of_12_pixels_and_the_first_row_leaves_the_group_caption_whole) {
  const TFontMetrics metrics = FDisplay->FontMetrics();
  // Labels are measured one line plus two pixels high; the screen's rows are 12 apart.
  EXPECT_LE(metrics.Height + 2, 12);
  EXPECT_EQ(metrics.Ascent + metrics.Descent, metrics.Height);
  EXPECT_LT(FDisplay->TextWidth(u"iiii"), FDisplay->TextWidth(u"WWWW"));
  // Layouts made without a screen measure labels as high as this screen does.
  EXPECT_EQ(MakeHeadlessDisplay()->FontMetrics().Height, metrics.Height);
  // A group box as the progress box is laid out, its first row 10 pixels below its top.
  HWND group = 0;
  OnUiThread([&] {
    // The probe's controls are hidden, so the group box is the only thing drawn there.
    for (HWND control : {W.Button, W.Edit, W.List, W.Progress, W.Label, W.Combo})
      ShowWindow(control, SW_HIDE);
    // A BS_GROUPBOX button at (4, 18), 168 by 72, captioned "Progress".
    group = CreateWindowExW(0, kButtonClass, u"Progress", WS_CHILD | WS_VISIBLE | BS_GROUPBOX, 4, 18, 168, 72, W.Window,
                            0, GetModuleHandleW(), nullptr);
  });
  ASSERT_TRUE(WaitUntilShown());
  int width = 0, height = 0;
  const std::vector<uint32_t> picture = Capture(width, height);
  const RECT r = ScreenRect(group);
  // The caption band starts 8 pixels in from the group's left, is as wide as the text and reaches
  // 20 rows down.
  const RECT caption{r.left + 8, r.top, r.left + 8 + FDisplay->TextWidth(u"Progress"), r.top + 20};
  // face is a pixel 30 rows and 20 columns inside the group, where nothing is drawn.
  const uint32_t face = picture[static_cast<size_t>(r.top + 30) * width + r.left + 20];
  int lowest = -1;
  // Keeps the lowest row of the band that has any ink. It must be no higher than the top, showing
  // the caption is drawn, and below top + 10.
  for (int y = caption.top; y < caption.bottom; ++y)
    if (InkIn(picture, width, RECT{caption.left, y, caption.right, y + 1}, face) > 0)
      lowest = y;
  ASSERT_GE(lowest, r.top) << "the caption is drawn";
  EXPECT_LT(lowest, r.top + 10) << "the descender of its g ends above the first row";
}

TEST_F(SdlDisplayTest, layouts_made_without_a_screen_measure_labels_as_this_screen_does) {
  EXPECT_EQ(MakeHeadlessDisplay()->FontMetrics().Height, FDisplay->FontMetrics().Height);
}

TEST(SdlDisplayOpen, without_a_screen_opening_fails_with_one_line_naming_xvfb_run) {
  // Clears the variables SDL could use to find a screen. DISPLAY is saved first and restored
  // before the checks.
  unsetenv("SDL_VIDEODRIVER");
  const char* display = std::getenv("DISPLAY");
  const std::string saved = display ? display : "";
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  std::string error;
  TSdlOptions options;
  auto opened = TSdlDisplay::Open(options, error);
  if (!saved.empty())
    setenv("DISPLAY", saved.c_str(), 1);
  EXPECT_FALSE(opened);
  EXPECT_NE(error.find("xvfb-run"), std::string::npos) << error;
  // The error has no newline, so it is a single line.
  EXPECT_EQ(error.find('\n'), std::string::npos) << error;
}

} // namespace
