/*
 * Shows the emulated device's screen in an SDL window run by a display thread of its own.
 * TSdlDisplay::Open starts the single TSdlDisplayImpl, recorded in gActive. Its thread loops: it
 * runs posted tasks, draws at most once per frame interval while Dirty, then waits for events.
 * Drawing gathers a scene, composes it into a canvas, and copies the changed pixels into the
 * window surface, scaled and centred. Mouse and key events are read against the scene last shown
 * and become actions for a TInputWorker, which runs them in order on another thread and marks the
 * screen dirty after each. View state such as open menus and highlight is shared under ViewLock.
 */
#include "platform/SdlDisplay.h"

#include "core/Unicode.h"
#include "platform/DeviceProfile.h"
#include "platform/Input.h"
#include "platform/SdlPng.h"
#include "platform/SdlRenderer.h"
#include "platform/Shell.h"

#include <SDL.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

namespace vexlor::platform {

namespace {

using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;

// The colour of the border around the device picture when the window is larger than the scaled
// screen.
constexpr uint32_t kLetterbox = 0x202020;
// How long a thread that paints now waits for the frame.
constexpr auto kPaintWait = 250ms;
// How long a press waits for the display and for what it set going.
constexpr auto kPressWait = 30s;

// Runs user input one action after another on a thread of its own, so that
// the window keeps drawing while an action waits for the program to settle.
class TInputWorker {
public:
  // afterEach runs after every action; the display passes MarkDirty, so each action's effect gets
  // drawn.
  explicit TInputWorker(std::function<void()> afterEach) : FAfterEach(std::move(afterEach)) {}
  ~TInputWorker() { Stop(); }
  TInputWorker(const TInputWorker&) = delete;
  TInputWorker& operator=(const TInputWorker&) = delete;

  // The worker thread starts on the first push. After Stop, pushes are dropped, so stopping is
  // final.
  void Push(std::function<void()> action) {
    std::lock_guard lock(FLock);
    if (FStopped)
      return;
    if (!FThread.joinable())
      FThread = std::thread([this] { Work(); });
    FActions.push_back(std::move(action));
    FWake.notify_all();
  }

  // Actions still queued are discarded; one already running finishes before join returns.
  void Stop() {
    {
      std::lock_guard lock(FLock);
      FStopped = true;
      FActions.clear();
    }
    FWake.notify_all();
    if (FThread.joinable())
      FThread.join();
  }

private:
  void Work() {
    for (;;) {
      std::function<void()> action;
      {
        std::unique_lock lock(FLock);
        // A stop request ends the loop even if actions were queued after it.
        FWake.wait(lock, [this] { return FStopped || !FActions.empty(); });
        if (FStopped)
          return;
        action = std::move(FActions.front());
        FActions.pop_front();
      }
      // Runs outside the lock, so an action may push further actions without blocking on FLock.
      action();
      FAfterEach();
    }
  }

  std::function<void()> FAfterEach;
  std::mutex FLock;
  std::condition_variable FWake;
  std::deque<std::function<void()>> FActions;
  bool FStopped = false;
  std::thread FThread;
};

std::string ProgramName() {
  const char* name = program_invocation_short_name;
  // program_invocation_short_name is a glibc variable; "PROGRAM" stands in when it is null or
  // empty.
  return name && *name ? name : "PROGRAM";
}

std::string NoScreenError(const std::string& reason) {
  return "cannot open the sdl display: " + reason + "; without a screen run it under a virtual X server: xvfb-run -a " +
         ProgramName() + " (or use VEXLOR_DISPLAY=headless)";
}

} // namespace

TSdlOptions SdlOptionsFromEnvironment() {
  TSdlOptions options;
  // Example: VEXLOR_SCALE=3 gives 3 and "20" gives 8. Text that atoi reads as 0 is clamped up to
  // 1.
  if (const char* scale = std::getenv("VEXLOR_SCALE"); scale && *scale)
    options.Scale = std::clamp(std::atoi(scale), 1, 8);
  const char* driver = std::getenv("SDL_VIDEODRIVER");
  // Only the offscreen and dummy drivers allow running without a visible window.
  options.AllowInvisible = driver && (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0);
  return options;
}

struct TSdlDisplayImpl {
  // Input's after-each callback is MarkDirty, so every input action leads to a redraw.
  explicit TSdlDisplayImpl(const TSdlOptions& options) : Options(options), Input([this] { MarkDirty(); }) {}

  bool Start(std::string& error);
  void Shutdown();
  void MarkDirty() {
    Dirty = true;
    Wake();
  }
  void Wake();
  void Post(std::function<void()> task);
  sdl::TCanvas Compose(sdl::TScene* scene);

  // The display thread.
  void Run(std::promise<std::string>& started);
  void Loop();
  void WaitForEvents(int milliseconds);
  void PollEvents();
  void RunTasks();
  void Draw();
  void Present(const sdl::TCanvas& canvas);
  void Handle(const SDL_Event& event);
  POINT ToDevice(int x, int y) const;
  void Click(POINT point);
  bool DropDownClick(POINT point);
  void OpenDropDown(POINT point);
  bool CloseDropDown();
  void Key(SDL_Keycode key);
  void Text(const char* utf8);
  bool MenuKey(SDL_Keycode key);
  static int Watch(void* self, SDL_Event* event);

  int Width() const { return Device.ScreenWidth; }
  int Height() const { return Device.ScreenHeight; }
  sdl::TTextWidth Measure() const {
    return [this](std::u16string_view text) { return Font.Width(text); };
  }

  TSdlOptions Options;
  TDeviceProfile Device = DeviceProfile();
  sdl::TFont Font;
  std::thread Thread;

  // Covers WakeRequested, Stopping, Running and Tasks.
  std::mutex Lock; // guards the fields up to Tasks
  std::condition_variable Woken;
  bool WakeRequested = false;
  bool Stopping = false;
  bool Running = false;
  std::deque<std::function<void()>> Tasks;

  // Starts true, so the first pass of Loop draws a frame.
  std::atomic<bool> Dirty{true};
  // Set while a wake event is queued and not yet handled. Handle clears it when the event comes
  // through.
  std::atomic<bool> WakePending{false};
  std::atomic<uint64_t> Frames{0};
  std::mutex WatchLock; // guards the serials of watched events
  uint32_t NextSerial = 0x80000000; // above any time stamp SDL gives
  std::set<uint32_t> Outstanding;   // watched, not polled yet
  std::optional<TClock::time_point> MissingSince; // since when a watched event is not polled yet
  bool RealEvents = false;
  uint32_t WakeEvent = 0;
  SDL_Window* Window = nullptr;
  std::atomic<uint32_t> WindowId{0};
  std::chrono::milliseconds FrameInterval{16};

  // The display thread's own: what the window shows and where.
  sdl::TScene Shown;
  std::vector<uint32_t> ShownPixels;
  // When true, the next Present repaints the whole window, border included. Window events set it
  // again.
  bool FullPresent = true;
  int ShownScale = 0;
  POINT ShownOffset;

  std::mutex ViewLock;
  sdl::TViewState View;
  // The soft key whose menu was open at the last compose; a change resets the highlight.
  int LastOpenKey = -1;

  // Declared last, so it is destroyed first. Its destructor stops and joins the worker before the
  // other fields go.
  TInputWorker Input;
};

namespace {

std::mutex gActiveLock;
// The one open display. Open refuses a second one, and ShutdownActive closes this one at exit.
TSdlDisplayImpl* gActive = nullptr;

// At exit the window goes before the libraries under it.
void ShutdownActive() {
  std::lock_guard lock(gActiveLock);
  // The display's destructor takes the same lock, so the two shutdowns do not overlap.
  if (gActive)
    gActive->Shutdown();
}

} // namespace

// --- Start and end -------------------------------------------------------------------------------

bool TSdlDisplayImpl::Start(std::string& error) {
  // Without a display server SDL would try every driver, print their
  // complaints, and end up on an invisible one.
  const auto set = [](const char* name) { return std::getenv(name) && *std::getenv(name); };
  // Fails early, with advice, when no driver or display server is named and invisible drivers are
  // not allowed.
  if (!Options.AllowInvisible && !set("SDL_VIDEODRIVER") && !set("DISPLAY") && !set("WAYLAND_DISPLAY")) {
    error = NoScreenError("no screen to show a window on (DISPLAY is not set)");
    return false;
  }
  // The font opens before the thread starts, so a font error is reported without starting SDL.
  if (!Font.Open(Device.FontPoints, error))
    return false;
  std::promise<std::string> started;
  std::future<std::string> result = started.get_future();
  Thread = std::thread([this, &started] { Run(started); });
  // Blocks until Run reports: an empty string on success, a message otherwise. Run does not touch
  // started after set_value, so the promise may then go.
  error = result.get();
  if (!error.empty()) {
    Thread.join();
    return false;
  }
  return true;
}

void TSdlDisplayImpl::Shutdown() {
  {
    std::lock_guard lock(Lock);
    Stopping = true;
    WakeRequested = true;
    // A real driver's thread may sit in SDL_WaitEvent, so it needs a queued event to wake.
    // Invisible drivers wait on Woken, which is notified below.
    if (Running && RealEvents) {
      SDL_Event event{};
      event.type = WakeEvent;
      SDL_PushEvent(&event);
    }
  }
  Woken.notify_all();
  // Called on the display thread itself, for example from a task, the join is skipped, since
  // joining itself would throw.
  if (Thread.joinable() && Thread.get_id() != std::this_thread::get_id())
    Thread.join();
  // The worker stops after the display thread has ended, so no new clicks can push actions.
  Input.Stop();
}

void TSdlDisplayImpl::Run(std::promise<std::string>& started) {
  // Keeps SDL from installing its own handlers for SIGINT and SIGTERM.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  // The picture is drawn in memory: the window needs no GPU driver to show it.
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    started.set_value(NoScreenError(SDL_GetError()));
    return;
  }
  // SDL_GetCurrentVideoDriver may return null; an empty name counts as a visible driver here.
  const std::string driver = SDL_GetCurrentVideoDriver() ? SDL_GetCurrentVideoDriver() : "";
  const bool invisible = driver == "offscreen" || driver == "dummy";
  if (invisible && !Options.AllowInvisible) {
    SDL_Quit();
    started.set_value(NoScreenError("no screen to show a window on (DISPLAY is not set)"));
    return;
  }
  // Chooses how the thread is woken: by SDL events for real drivers, by the Woken condition for
  // invisible ones.
  RealEvents = !invisible;
  const std::string title = "VexlorCE (" + Device.Name + ")";
  // Example: a 240x320 device at Scale 2 opens a 480x640 window.
  Window = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, Width() * Options.Scale,
                            Height() * Options.Scale, SDL_WINDOW_RESIZABLE);
  if (!Window) {
    started.set_value(NoScreenError(SDL_GetError()));
    SDL_Quit();
    return;
  }
  // The window cannot shrink below one window pixel per device pixel.
  SDL_SetWindowMinimumSize(Window, Width(), Height());
  WindowId = SDL_GetWindowID(Window);
  SDL_DisplayMode mode;
  // Example: 60 Hz gives 1000 / 60 = 16 ms between frames. The 16 ms default stays when the rate
  // is unknown or 0.
  if (SDL_GetCurrentDisplayMode(std::max(0, SDL_GetWindowDisplayIndex(Window)), &mode) == 0 && mode.refresh_rate > 0)
    FrameInterval = std::chrono::milliseconds(1000 / mode.refresh_rate);
  // Reserves one SDL event type, used only to wake this thread.
  WakeEvent = SDL_RegisterEvents(1);
  SDL_AddEventWatch(Watch, this);
  SDL_StartTextInput();
  {
    std::lock_guard lock(Lock);
    // Set before Start is released, so Wake calls made after Open already reach the thread. Tasks
    // posted earlier stay queued and run on the first pass.
    Running = true;
  }
  started.set_value("");
  Loop();
  {
    std::lock_guard lock(Lock);
    // Cleared before the window and SDL go, so Wake stops pushing events into a closed SDL.
    Running = false;
  }
  SDL_DelEventWatch(Watch, this);
  SDL_DestroyWindow(Window);
  Window = nullptr;
  SDL_Quit();
}

// --- Waking and waiting --------------------------------------------------------------------------

void TSdlDisplayImpl::Wake() {
  std::lock_guard lock(Lock);
  if (!Running)
    return;
  if (RealEvents) {
    // One wake-up event at a time is enough: the thread looks at everything.
    if (!WakePending.exchange(true)) {
      SDL_Event event{};
      event.type = WakeEvent;
      SDL_PushEvent(&event);
    }
    return;
  }
  WakeRequested = true;
  Woken.notify_all();
}

void TSdlDisplayImpl::Post(std::function<void()> task) {
  {
    std::lock_guard lock(Lock);
    Tasks.push_back(std::move(task));
  }
  Wake();
}

// The invisible drivers have no way to wake a thread that waits for events,
// so the display thread waits on its own condition and every event pushed
// into SDL's queue (by a test, say) wakes it from here. The watch runs just
// before SDL queues the event, so it tags the event with a serial number in
// place of its time stamp, which nothing here reads, and the thread keeps
// looking until it has seen every serial.
int TSdlDisplayImpl::Watch(void* self, SDL_Event* event) {
  auto* impl = static_cast<TSdlDisplayImpl*>(self);
  // Real drivers wake SDL_WaitEvent by themselves. SDL_POLLSENTINEL is SDL's own polling marker
  // and is not counted.
  if (impl->RealEvents || event->type == SDL_POLLSENTINEL)
    return 0;
  {
    std::lock_guard lock(impl->WatchLock);
    // Serials count up from NextSerial. Each tagged event stays in Outstanding until PollEvents
    // takes it from the queue.
    event->common.timestamp = impl->NextSerial++;
    impl->Outstanding.insert(event->common.timestamp);
  }
  impl->Wake();
  return 0;
}

void TSdlDisplayImpl::Loop() {
  // One second in the past, so the first dirty pass draws at once.
  auto lastFrame = TClock::now() - 1s;
  for (;;) {
    // Tasks come first, so work from Press and ReadWindow runs before drawing and waiting.
    RunTasks();
    {
      std::lock_guard lock(Lock);
      if (Stopping)
        return;
    }
    int timeout = -1;
    if (Dirty) {
      const auto since = TClock::now() - lastFrame;
      if (since >= FrameInterval) {
        lastFrame = TClock::now();
        Draw();
        // Goes back to run tasks and check Stopping again. A change during Draw sets Dirty and
        // gets the next frame slot.
        continue;
      }
      // Example: a 16 ms interval with 10 ms gone waits ceil(6) = 6 ms, then draws.
      timeout = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(FrameInterval - since).count());
    }
    WaitForEvents(timeout);
  }
}

void TSdlDisplayImpl::WaitForEvents(int milliseconds) {
  if (RealEvents) {
    SDL_Event event;
    // A timeout of -1 waits with no limit. After the first event, the rest of the queue is
    // drained.
    if (milliseconds < 0 ? SDL_WaitEvent(&event) : SDL_WaitEventTimeout(&event, milliseconds))
      Handle(event);
    while (SDL_PollEvent(&event))
      Handle(event);
    return;
  }
  // While a watched event is overdue, waits at most 2 ms so PollEvents looks again soon.
  if (MissingSince)
    milliseconds = milliseconds < 0 ? 2 : std::min(milliseconds, 2);
  {
    std::unique_lock lock(Lock);
    const auto woken = [this] { return WakeRequested || Stopping || !Tasks.empty(); };
    if (milliseconds < 0)
      Woken.wait(lock, woken);
    else
      Woken.wait_for(lock, std::chrono::milliseconds(milliseconds), woken);
    // Cleared whether the thread was woken or timed out.
    WakeRequested = false;
  }
  PollEvents();
}

// An event the watch has seen can still be on its way into the queue when
// the thread looks; the thread then looks again shortly (see WaitForEvents)
// until it has it, or gives up on it after a second.
void TSdlDisplayImpl::PollEvents() {
  SDL_Event event;
  while (SDL_PollEvent(&event)) {
    {
      std::lock_guard lock(WatchLock);
      Outstanding.erase(event.common.timestamp);
    }
    Handle(event);
  }
  std::lock_guard lock(WatchLock);
  // Example: a serial not seen yet sets MissingSince. If it is still missing more than 1 s later,
  // all outstanding serials are dropped and waiting goes back to normal.
  if (Outstanding.empty()) {
    MissingSince.reset();
  } else if (!MissingSince) {
    MissingSince = TClock::now();
  } else if (TClock::now() - *MissingSince > 1s) {
    Outstanding.clear();
    MissingSince.reset();
  }
}

void TSdlDisplayImpl::RunTasks() {
  std::deque<std::function<void()>> tasks;
  {
    std::lock_guard lock(Lock);
    // The swap takes every task at once. Tasks run outside the lock, so they may Post; new posts
    // wait for the next pass.
    tasks.swap(Tasks);
  }
  for (auto& task : tasks)
    task();
}

// --- Drawing -------------------------------------------------------------------------------------

sdl::TCanvas TSdlDisplayImpl::Compose(sdl::TScene* sceneOut) {
  sdl::TScene scene = sdl::GatherScene();
  sdl::TViewState view;
  {
    std::lock_guard lock(ViewLock);
    // When a soft-key menu opens or closes, the highlight resets. A soft-key menu opening also
    // closes any command-bar drop-down.
    if (scene.SoftKeys.OpenKey != LastOpenKey) {
      LastOpenKey = scene.SoftKeys.OpenKey;
      View.Highlight = -1;
      if (LastOpenKey >= 0)
        View.OpenDropdown = -1;
    }
    const sdl::TSceneCommandBar* bar = nullptr;
    int title = 0;
    // A drop-down whose bar or title is gone from the scene closes.
    if (View.OpenDropdown >= 0 && !sdl::FindDropdown(scene, View.OpenDropdown, bar, title))
      View.OpenDropdown = -1;
    // A drop-down list closes when its box goes or something else takes the screen.
    if (!sdl::FindSceneWindow(scene, View.OpenComboBox) || LastOpenKey >= 0 || !scene.Boxes.empty())
      View.OpenComboBox = 0;
    // Copied, so drawing below runs without holding ViewLock.
    view = View;
  }
  sdl::TCanvas canvas(Width(), Height(), 0);
  sdl::DrawScreen(scene, view, Font, canvas);
  if (sceneOut)
    *sceneOut = std::move(scene);
  return canvas;
}

void TSdlDisplayImpl::Draw() {
  // Cleared before composing, so a change during Compose sets it again and another frame follows.
  Dirty = false;
  sdl::TScene scene;
  const sdl::TCanvas canvas = Compose(&scene);
  // Clicks and keys are read against Shown, the scene as drawn, so they hit what the user saw.
  Shown = std::move(scene);
  Present(canvas);
  ++Frames;
  // A thread painting now waits for this frame.
  WakeMessageWaiters();
}

// Copies what changed since the last frame into the window, each device pixel
// as a square of Scale x Scale, centred when the window is larger.
void TSdlDisplayImpl::Present(const sdl::TCanvas& canvas) {
  SDL_Surface* surface = SDL_GetWindowSurface(Window);
  if (!surface)
    return;
  // The largest whole scale that fits. Example: a 500x700 window for a 240x320 device gives min(2,
  // 2) = 2 and offset ((500-480)/2, (700-640)/2) = (10, 30).
  const int scale = std::max(1, std::min(surface->w / Width(), surface->h / Height()));
  const POINT offset{(surface->w - Width() * scale) / 2, (surface->h - Height() * scale) / 2};
  const bool full = FullPresent || ShownPixels.size() != canvas.Pixels.size() || scale != ShownScale ||
                    offset.x != ShownOffset.x || offset.y != ShownOffset.y;
  // Starts as an inverted, empty rectangle that grows over each differing pixel. Example:
  // differences at (5,7) and (9,2) give left 5, top 2, right 10, bottom 8.
  RECT changed{Width(), Height(), 0, 0};
  if (full) {
    changed = RECT{0, 0, Width(), Height()};
  } else {
    for (int y = 0; y < Height(); ++y)
      for (int x = 0; x < Width(); ++x)
        if (canvas.At(x, y) != ShownPixels[static_cast<size_t>(y) * Width() + x]) {
          changed = RECT{std::min(changed.left, x), std::min(changed.top, y), std::max(changed.right, x + 1),
                         std::max(changed.bottom, y + 1)};
        }
    // Nothing changed: nothing is copied, and the stored state stays as it was.
    if (changed.right <= changed.left)
      return;
  }
  SDL_LockSurface(surface);
  const auto put = [&](int x, int y, uint32_t color) {
    auto* row = reinterpret_cast<uint8_t*>(surface->pixels) + static_cast<ptrdiff_t>(y) * surface->pitch;
    // SDL_MapRGB turns the 0x00RRGGBB canvas colour into the surface's pixel format. BytesPerPixel
    // bytes of the mapped value are copied.
    const uint32_t mapped = SDL_MapRGB(surface->format, (color >> 16) & 0xFF, (color >> 8) & 0xFF, color & 0xFF);
    std::memcpy(row + static_cast<ptrdiff_t>(x) * surface->format->BytesPerPixel, &mapped, surface->format->BytesPerPixel);
  };
  // The border is filled only on a full present; a partial one leaves it as it is.
  if (full)
    SDL_FillRect(surface, nullptr, SDL_MapRGB(surface->format, kLetterbox >> 16, (kLetterbox >> 8) & 0xFF, kLetterbox & 0xFF));
  for (int y = changed.top; y < changed.bottom; ++y)
    for (int x = changed.left; x < changed.right; ++x) {
      const uint32_t color = canvas.At(x, y);
      for (int dy = 0; dy < scale; ++dy)
        for (int dx = 0; dx < scale; ++dx)
          put(offset.x + x * scale + dx, offset.y + y * scale + dy, color);
    }
  SDL_UnlockSurface(surface);
  if (full) {
    SDL_UpdateWindowSurface(Window);
  } else {
    const SDL_Rect area{offset.x + changed.left * scale, offset.y + changed.top * scale,
                        (changed.right - changed.left) * scale, (changed.bottom - changed.top) * scale};
    SDL_UpdateWindowSurfaceRects(Window, &area, 1);
  }
  // Kept for the next frame's comparison and full-present checks.
  ShownPixels = canvas.Pixels;
  FullPresent = false;
  ShownScale = scale;
  ShownOffset = offset;
}

// --- Input ---------------------------------------------------------------------------------------

POINT TSdlDisplayImpl::ToDevice(int x, int y) const {
  int width = 0, height = 0;
  SDL_GetWindowSize(Window, &width, &height);
  const int scale = std::max(1, std::min(width / Width(), height / Height()));
  const int left = (width - Width() * scale) / 2, top = (height - Height() * scale) / 2;
  // The extra -1 makes points left of or above the picture negative instead of 0. Example: scale
  // 2, left 10: x=9 gives -1, x=10 gives 0, x=13 gives 1.
  return POINT{(x - left) / scale - (x < left ? 1 : 0), (y - top) / scale - (y < top ? 1 : 0)};
}

void TSdlDisplayImpl::Handle(const SDL_Event& event) {
  switch (event.type) {
  // Closing the window goes to the input worker as InputClose, not straight to SDL.
  case SDL_QUIT: Input.Push([] { InputClose(); }); break;
  case SDL_WINDOWEVENT:
    if (event.window.event == SDL_WINDOWEVENT_EXPOSED || event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED ||
        event.window.event == SDL_WINDOWEVENT_SHOWN || event.window.event == SDL_WINDOWEVENT_RESTORED) {
      // These events can leave the surface stale, so the next frame repaints all of it.
      FullPresent = true;
      Dirty = true;
    }
    break;
  case SDL_MOUSEBUTTONDOWN:
    if (event.button.button == SDL_BUTTON_LEFT)
      Click(ToDevice(event.button.x, event.button.y));
    break;
  case SDL_KEYDOWN: Key(event.key.keysym.sym); break;
  case SDL_TEXTINPUT: Text(event.text.text); break;
  default:
    // The wake event carries no work; the next pass of Loop finds what was asked for.
    if (event.type == WakeEvent)
      WakePending = false;
    break;
  }
}

namespace {

// Only enabled items that are not separators and open no submenu can be chosen.
bool Choosable(const sdl::TSceneMenuItem& item) { return !item.Separator && !item.Grayed && !item.Popup; }

void ChooseItem(TInputWorker& input, const std::u16string& text) {
  input.Push([text] { InputChooseMenuItem(text); });
}

// Example: MB_OKCANCEL | MB_DEFBUTTON2 gives {IDOK, IDCANCEL} at index 1, so IDCANCEL.
int DefaultButton(const TMessageBoxInfo& box) {
  const std::vector<int> buttons = MessageBoxButtons(box.Type);
  const size_t index = (box.Type >> 8) & 0x0F;
  return buttons[index < buttons.size() ? index : 0];
}

bool HasButton(const TMessageBoxInfo& box, int id) {
  const std::vector<int> buttons = MessageBoxButtons(box.Type);
  return std::find(buttons.begin(), buttons.end(), id) != buttons.end();
}

} // namespace

void TSdlDisplayImpl::Click(POINT point) {
  const sdl::TScene& scene = Shown;
  const auto measure = Measure();
  const int lineHeight = Font.Metrics().Height;
  // Presses are tested in this order: message box, soft-key menu, combo list, command-bar
  // drop-down, OK button, navigation bar, soft-key bar, command bars, then windows. An open box
  // takes every press; a press off its buttons does nothing.
  if (!scene.Boxes.empty()) {
    const sdl::TBoxLayout box = sdl::LayoutMessageBox(scene, scene.Boxes.back(), lineHeight, measure);
    for (size_t i = 0; i < box.Buttons.size(); ++i)
      if (sdl::Contains(box.Buttons[i], point))
        Input.Push([id = box.ButtonIds[i]] { InputAnswerBox(id); });
    return;
  }
  if (scene.SoftKeys.OpenKey >= 0) {
    const sdl::TMenuLayout menu = sdl::LayoutSoftKeyMenu(scene, lineHeight, measure);
    for (size_t i = 0; i < menu.Items.size(); ++i)
      if (sdl::Contains(menu.Items[i], point)) {
        // A hit on an item that cannot be chosen does nothing, and the menu stays open.
        if (Choosable(scene.SoftKeys.OpenItems[i]))
          ChooseItem(Input, scene.SoftKeys.OpenItems[i].Text);
        return;
      }
    if (sdl::Contains(menu.Frame, point))
      return;
    // A press outside the open menu closes it, on its own key or elsewhere.
    int key = scene.SoftKeys.OpenKey;
    // A press on the other soft key sends that key instead of the open one.
    for (int other = 0; other < 2; ++other)
      if (sdl::Contains(sdl::SoftKeyRect(scene, other), point))
        key = other;
    Input.Push([key] { InputSoftKey(key); });
    return;
  }
  if (DropDownClick(point))
    return;
  {
    std::unique_lock lock(ViewLock);
    const sdl::TSceneCommandBar* bar = nullptr;
    int title = 0;
    if (sdl::FindDropdown(scene, View.OpenDropdown, bar, title)) {
      const RECT anchor = sdl::LayoutCommandBar(*bar, measure).Titles[static_cast<size_t>(title)];
      const auto& items = bar->Dropdowns[static_cast<size_t>(title)];
      const sdl::TMenuLayout menu = sdl::LayoutMenu(scene, items, anchor, false, lineHeight, measure);
      for (size_t i = 0; i < menu.Items.size(); ++i)
        if (sdl::Contains(menu.Items[i], point) && Choosable(items[i]))
          ChooseItem(Input, items[i].Text);
      // Any press closes the menu, after choosing the item it hit.
      View.OpenDropdown = -1;
      View.Highlight = -1;
      // Released before MarkDirty, so ViewLock is not held while Lock is taken.
      lock.unlock();
      MarkDirty();
      return;
    }
  }
  if (sdl::Contains(sdl::OkButtonRect(scene, measure), point))
    return Input.Push([] { InputOk(); });
  // Presses on the navigation bar do nothing.
  if (sdl::Contains(sdl::NavigationBarRect(scene), point))
    return;
  if (scene.SoftKeys.Present && sdl::Contains(scene.SoftKeys.Bounds, point)) {
    if (sdl::Contains(sdl::SipButtonRect(scene), point))
      return Input.Push([] { SipShowIM(SipIsShown() ? SIPF_OFF : SIPF_ON); });
    for (int key = 0; key < 2; ++key)
      if (sdl::Contains(sdl::SoftKeyRect(scene, key), point))
        Input.Push([key] { InputSoftKey(key); });
    return;
  }
  int first = 0;
  for (const sdl::TSceneCommandBar& bar : scene.CommandBars) {
    const sdl::TCommandBarLayout layout = sdl::LayoutCommandBar(bar, measure);
    for (size_t i = 0; i < layout.Titles.size(); ++i)
      if (sdl::Contains(layout.Titles[i], point)) {
        if (bar.Titles[i].Popup) {
          std::lock_guard lock(ViewLock);
          // Drop-downs are numbered across all bars. Example: when the first bar has 3 titles, the
          // second title of the next bar is 3 + 1 = 4.
          View.OpenDropdown = first + static_cast<int>(i);
          View.Highlight = -1;
        } else if (Choosable(bar.Titles[i])) {
          ChooseItem(Input, bar.Titles[i].Text);
        }
        return MarkDirty();
      }
    for (size_t i = 0; i < layout.Buttons.size(); ++i)
      if (sdl::Contains(layout.Buttons[i], point))
        return Input.Push([i] { InputToolButton(static_cast<int>(i)); });
    first += static_cast<int>(bar.Titles.size());
  }
  // The list opens before the press is sent, so the box shows its list while it takes the focus.
  OpenDropDown(point);
  Input.Push([point] { InputClickAt(point); });
}

// A press while a combo box's list is open chooses the item it hits; any
// press closes the list.
bool TSdlDisplayImpl::DropDownClick(POINT point) {
  std::unique_lock lock(ViewLock);
  const sdl::TSceneWindow* combo = sdl::FindSceneWindow(Shown, View.OpenComboBox);
  if (!combo)
    return false;
  const sdl::TDropDownLayout list = sdl::LayoutDropDown(Shown, *combo, Font.Metrics().Height);
  for (size_t i = 0; i < list.Items.size(); ++i)
    if (sdl::Contains(list.Items[i], point))
      Input.Push([handle = combo->Handle, index = list.First + static_cast<int>(i)] { InputChooseComboItem(handle, index); });
  View.OpenComboBox = 0;
  lock.unlock();
  MarkDirty();
  return true;
}

// A press on an enabled combo box opens its list; the press itself still
// reaches the box, which takes the focus.
void TSdlDisplayImpl::OpenDropDown(POINT point) {
  const sdl::TSceneWindow* under = sdl::WindowAt(Shown, point);
  // Disabled combo boxes and other windows leave the list closed.
  if (!under || !sdl::SameClass(under->ClassName, kComboBoxClass) || (under->Style & WS_DISABLED))
    return;
  {
    std::lock_guard lock(ViewLock);
    View.OpenComboBox = under->Handle;
  }
  MarkDirty();
}

// Esc closes an open combo box list; false when none is open.
bool TSdlDisplayImpl::CloseDropDown() {
  {
    std::lock_guard lock(ViewLock);
    if (View.OpenComboBox == 0)
      return false;
    View.OpenComboBox = 0;
  }
  MarkDirty();
  return true;
}

// Arrows, Enter and Esc in an open menu; true when a menu took the key.
bool TSdlDisplayImpl::MenuKey(SDL_Keycode key) {
  const sdl::TScene& scene = Shown;
  std::unique_lock lock(ViewLock);
  const std::vector<sdl::TSceneMenuItem>* items = nullptr;
  const sdl::TSceneCommandBar* bar = nullptr;
  int title = 0;
  // An open soft-key menu takes the keys before a command-bar drop-down.
  const bool dropdown = sdl::FindDropdown(scene, View.OpenDropdown, bar, title);
  if (scene.SoftKeys.OpenKey >= 0)
    items = &scene.SoftKeys.OpenItems;
  else if (dropdown)
    items = &bar->Dropdowns[static_cast<size_t>(title)];
  if (!items)
    return false;
  const int count = static_cast<int>(items->size());
  if (key == SDLK_UP || key == SDLK_DOWN) {
    const int step = key == SDLK_DOWN ? 1 : -1;
    int at = View.Highlight;
    for (int tries = 0; tries < count; ++tries) {
      // Wraps around and skips items that cannot be chosen. Example: count 4, highlight -1, Down
      // gives 0; from 0, Up gives 3. After count tries the highlight stays where it was.
      at = at < 0 ? (step > 0 ? 0 : count - 1) : (at + step + count) % count;
      if (Choosable((*items)[static_cast<size_t>(at)])) {
        View.Highlight = at;
        break;
      }
    }
  } else if (key == SDLK_RETURN || key == SDLK_KP_ENTER) {
    // Enter with no highlight chooses nothing but still closes a drop-down.
    if (View.Highlight >= 0 && View.Highlight < count)
      ChooseItem(Input, (*items)[static_cast<size_t>(View.Highlight)].Text);
    if (dropdown)
      View.OpenDropdown = -1;
  } else if (key == SDLK_ESCAPE) {
    // Pressing the open menu's own key closes it, as a press outside the menu does.
    if (scene.SoftKeys.OpenKey >= 0)
      Input.Push([key = scene.SoftKeys.OpenKey] { InputSoftKey(key); });
    View.OpenDropdown = -1;
  } else if (key != SDLK_F1 && key != SDLK_F2) {
    // Other keys are swallowed while a menu is open.
    return true;
  } else {
    return false;
  }
  lock.unlock();
  MarkDirty();
  return true;
}

void TSdlDisplayImpl::Key(SDL_Keycode key) {
  const sdl::TScene& scene = Shown;
  if (!scene.Boxes.empty()) {
    const TMessageBoxInfo& box = scene.Boxes.back();
    int answer = 0;
    // Enter gives the default button. Esc gives Cancel, else No, else OK. Y and N count only when
    // the box has Yes or No. Example: MB_YESNO with Esc gives IDNO.
    if (key == SDLK_RETURN || key == SDLK_KP_ENTER)
      answer = DefaultButton(box);
    else if (key == SDLK_ESCAPE)
      answer = HasButton(box, IDCANCEL) ? IDCANCEL : HasButton(box, IDNO) ? IDNO : HasButton(box, IDOK) ? IDOK : 0;
    else if (key == SDLK_y && HasButton(box, IDYES))
      answer = IDYES;
    else if (key == SDLK_n && HasButton(box, IDNO))
      answer = IDNO;
    if (answer != 0)
      Input.Push([answer] { InputAnswerBox(answer); });
    return;
  }
  // F1 is the left soft key and F2 the right one. Both close any open drop-down or combo list
  // first.
  if (key == SDLK_F1 || key == SDLK_F2) {
    std::lock_guard lock(ViewLock);
    View.OpenDropdown = -1;
    View.OpenComboBox = 0;
    return Input.Push([key] { InputSoftKey(key == SDLK_F1 ? 0 : 1); });
  }
  if (key == SDLK_ESCAPE && CloseDropDown())
    return;
  if (MenuKey(key))
    return;
  // These keys send no SDL text input, so they are typed as control characters.
  if (key == SDLK_BACKSPACE)
    Input.Push([] { InputType(u"\b"); });
  else if (key == SDLK_RETURN || key == SDLK_KP_ENTER)
    Input.Push([] { InputType(u"\r"); });
}

void TSdlDisplayImpl::Text(const char* utf8) {
  const sdl::TScene& scene = Shown;
  // Typing is dropped while a box or a menu is open.
  if (!scene.Boxes.empty() || scene.SoftKeys.OpenKey >= 0)
    return;
  {
    std::lock_guard lock(ViewLock);
    if (View.OpenDropdown >= 0)
      return;
  }
  // Converted to UTF-16 here, before the action is queued.
  Input.Push([text = Utf8ToUtf16(utf8)] { InputType(text); });
}

// --- The display ---------------------------------------------------------------------------------

TSdlDisplay::TSdlDisplay(std::unique_ptr<TSdlDisplayImpl> impl) : FImpl(std::move(impl)) {}

std::unique_ptr<TSdlDisplay> TSdlDisplay::Open(const TSdlOptions& options, std::string& error) {
  std::lock_guard lock(gActiveLock);
  // Only one display may be open at a time.
  if (gActive) {
    error = "cannot open the sdl display: it is open already";
    return nullptr;
  }
  auto impl = std::make_unique<TSdlDisplayImpl>(options);
  if (!impl->Start(error))
    return nullptr;
  // A function-local static, so ShutdownActive is registered with atexit once however often Open
  // runs.
  static const int registered = std::atexit(ShutdownActive);
  (void)registered;
  // Set while gActiveLock is still held from the check, so two Opens cannot both succeed.
  gActive = impl.get();
  return std::unique_ptr<TSdlDisplay>(new TSdlDisplay(std::move(impl)));
}

TSdlDisplay::~TSdlDisplay() {
  std::lock_guard lock(gActiveLock);
  FImpl->Shutdown();
  if (gActive == FImpl.get())
    gActive = nullptr;
}

TFontMetrics TSdlDisplay::FontMetrics() const { return FImpl->Font.Metrics(); }

int TSdlDisplay::TextWidth(std::u16string_view text) const { return FImpl->Font.Width(text); }

void TSdlDisplay::ScreenChanged() { FImpl->MarkDirty(); }

// The drawing reads the windows' state on the threads that own them; a thread
// busy with a long task answers it here, as a device's control repaints at
// once. A display that cannot draw lets the caller go after a while.
void TSdlDisplay::PaintNow() {
  // The display thread itself cannot wait for its own frame.
  if (std::this_thread::get_id() == FImpl->Thread.get_id())
    return;
  const uint64_t before = FImpl->Frames;
  FImpl->MarkDirty();
  const auto deadline = TClock::now() + kPaintWait;
  // WaitWithSentMessages keeps this thread answering while the display gathers the scene. The wait
  // ends when a new frame is counted, or after 250 ms.
  WaitWithSentMessages([&] { return FImpl->Frames != before || TClock::now() >= deadline; });
}

std::string TSdlDisplay::Press(int x, int y) {
  auto pressed = std::make_shared<std::promise<void>>();
  // Runs on the display thread. A pending frame is drawn first so the press is read against the
  // current screen. x and y are device coordinates.
  FImpl->Post([impl = FImpl.get(), pressed, x, y] {
    if (impl->Dirty)
      impl->Draw();
    impl->Click(POINT{x, y});
    // The input worker runs the press's actions in order; this one follows them.
    impl->Input.Push([pressed] { pressed->set_value(); });
  });
  // Gives up after 30 s with an error text; success gives an empty string.
  if (pressed->get_future().wait_for(kPressWait) != std::future_status::ready)
    return "the display did not take the press";
  return "";
}

bool TSdlDisplay::SaveScreenshot(const std::string& file, std::string& error) {
  // Composes afresh on the calling thread instead of reading the window.
  const sdl::TCanvas canvas = FImpl->Compose(nullptr);
  return WritePng(file, canvas.Width, canvas.Height, canvas.Pixels, error);
}

std::vector<uint32_t> TSdlDisplay::Capture(int& width, int& height) {
  sdl::TCanvas canvas = FImpl->Compose(nullptr);
  width = canvas.Width;
  height = canvas.Height;
  return std::move(canvas.Pixels);
}

// Reads the window surface itself, scaled and with its border, on the display thread. With no
// surface it gives 0x0 and no pixels.
std::vector<uint32_t> TSdlDisplay::ReadWindow(int& width, int& height) {
  std::promise<std::vector<uint32_t>> done;
  auto result = done.get_future();
  // result.get() below waits for this task, so the locals it refers to outlive it.
  FImpl->Post([this, &done, &width, &height] {
    TSdlDisplayImpl& impl = *FImpl;
    if (impl.Dirty)
      impl.Draw();
    std::vector<uint32_t> pixels;
    SDL_Surface* surface = SDL_GetWindowSurface(impl.Window);
    width = surface ? surface->w : 0;
    height = surface ? surface->h : 0;
    if (surface) {
      SDL_LockSurface(surface);
      for (int y = 0; y < surface->h; ++y)
        for (int x = 0; x < surface->w; ++x) {
          uint32_t value = 0;
          std::memcpy(&value,
                      static_cast<uint8_t*>(surface->pixels) + static_cast<ptrdiff_t>(y) * surface->pitch +
                          static_cast<ptrdiff_t>(x) * surface->format->BytesPerPixel,
                      surface->format->BytesPerPixel);
          uint8_t r = 0, g = 0, b = 0;
          SDL_GetRGB(value, surface->format, &r, &g, &b);
          // Packed back into the 0x00RRGGBB form the canvas uses.
          pixels.push_back((uint32_t{r} << 16) | (uint32_t{g} << 8) | b);
        }
      SDL_UnlockSurface(surface);
    }
    done.set_value(std::move(pixels));
  });
  return result.get();
}

int TSdlDisplay::Scale() const { return FImpl->Options.Scale; }

uint32_t TSdlDisplay::WindowId() const { return FImpl->WindowId; }

uint64_t TSdlDisplay::FramesDrawn() const { return FImpl->Frames; }

} // namespace vexlor::platform
