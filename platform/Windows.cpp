/*
 * Emulates a window system inside the process. One global state, guarded by a single mutex, holds
 * the window table, the registered classes and a message queue for each thread that has used the
 * window system. A window belongs to the thread that created it. SendMessageW calls the window
 * procedure directly on that thread, or hands the call to the owner as a sent item and waits,
 * running items sent to itself meanwhile, so two threads sending to each other both progress.
 * GetMessageW and PeekMessageW take posted messages first, then a pending quit, then a WM_PAINT
 * made up for an invalid visible window.
 */
#include "platform/Windows.h"

#include "core/Strings.h"
#include "platform/Gdi.h"
#include "platform/WindowsInternal.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <map>

namespace vexlor::platform {

using namespace detail;

namespace {

constexpr HINSTANCE kModuleInstance = 0x0400; // any non-zero number

// One registered class: a copy of the caller's WNDCLASSW, its atom, and whether it came from
// RegisterBuiltInClass, which UnregisterClassW refuses to remove.
struct TClassEntry {
  WNDCLASSW Class;
  ATOM Atom = 0;
  bool BuiltIn = false;
};

// Everything the window system keeps; never freed, so that threads ending
// during process exit still find it.
struct TState {
  // Guards every field below and the fields of all windows and queues; functions named ...Locked
  // expect the caller to hold it.
  std::mutex Lock;
  // Signalled when a queue goes idle, ends its loop or loses its thread; WaitForThreadIdle waits
  // on it.
  std::condition_variable IdleChanged;
  // An empty slot is a destroyed window; slots are never removed, so the vector only grows.
  std::vector<std::shared_ptr<TWindow>> Table; // handle = index + 1
  std::map<std::u16string, TClassEntry> Classes; // key: lower-case name
  // Keyed by the emulated id from GetCurrentThreadId; CurrentQueueLocked adds an entry and
  // ThreadEnded erases it.
  std::map<uint32_t, std::shared_ptr<TThreadQueue>> Queues;
  // Each new class takes the next value; atoms are not reused after UnregisterClassW.
  ATOM NextAtom = 0xC000;
  // Creation counter stamped on each window; AllWindowsLocked sorts by it, so enumeration follows
  // creation order rather than slot order, which differ once slots are reused.
  uint64_t NextOrder = 1;
  HWND Focus = 0;
  HWND Foreground = 0;
  // Where AllocateHandleLocked starts looking for a free slot once the table has reached its
  // limit.
  size_t NextSlot = 0;
  // Set before RegisterBuiltInClasses runs, so a nested call of EnsureBuiltIns from a registration
  // does not start it again.
  bool BuiltInsRegistered = false;
};

// The heap object is never deleted, so thread-local destructors that run during process exit still
// reach a live state.
TState& State() {
  static TState* state = new TState;
  return *state;
}

// Emulated thread ids start at 1, so 0 can mean no thread, as in tThreadId, GetWindowThreadId and
// GetUiThreadId.
std::atomic<uint32_t> gNextThreadId{1};
thread_local uint32_t tThreadId = 0;

void ThreadEnded(const std::shared_ptr<TThreadQueue>& queue);

// Marks the calling thread's queue dead when the thread ends, so that senders
// waiting for it are released and its windows leave the table.
struct TQueueHolder {
  std::shared_ptr<TThreadQueue> Queue;
  ~TQueueHolder() {
    if (Queue)
      ThreadEnded(Queue);
  }
};
// A thread that never touches the window system gets no queue, and its holder's destructor then
// does nothing.
thread_local TQueueHolder tQueue;

// The first call on a thread creates its queue and registers it under the thread's id; later calls
// return the same queue, so comparing a window's queue with it tells whether the caller owns that
// window.
std::shared_ptr<TThreadQueue> CurrentQueueLocked() {
  if (!tQueue.Queue) {
    tQueue.Queue = std::make_shared<TThreadQueue>();
    tQueue.Queue->ThreadId = GetCurrentThreadId();
    State().Queues[tQueue.Queue->ThreadId] = tQueue.Queue;
  }
  return tQueue.Queue;
}

// Marks the queue busy before waking it, so WaitForThreadIdle does not report a thread idle while
// work waits for it.
void Notify(TThreadQueue& queue) {
  queue.Idle = false;
  queue.Wake.notify_all();
}

void SetIdle(TThreadQueue& queue) {
  queue.Idle = true;
  State().IdleChanged.notify_all();
}

// The sender rechecks Done in its loop in SendToThread; its Wake may also be signalled for other
// reasons, which that loop tolerates.
void FinishSentLocked(TSentItem& item, intptr_t result) {
  item.Result = result;
  item.Done = true;
  item.Sender->Wake.notify_all();
}

// Every pending sent item is answered with 0, so a sender blocked in SendToThread returns instead
// of waiting forever.
void ThreadEnded(const std::shared_ptr<TThreadQueue>& queue) {
  std::lock_guard lock(State().Lock);
  queue->Alive = false;
  for (auto& item : queue->Sent)
    FinishSentLocked(*item, 0);
  queue->Sent.clear();
  // The windows of an ended thread go without messages: nothing can run them.
  for (auto& window : State().Table)
    if (window && window->Queue == queue) {
      if (State().Focus == window->Handle)
        State().Focus = 0;
      if (State().Foreground == window->Handle)
        State().Foreground = 0;
      // The slot is cleared directly, without WM_DESTROY or WM_NCDESTROY.
      window.reset();
    }
  State().Queues.erase(queue->ThreadId);
  State().IdleChanged.notify_all();
}

// Runs the oldest sent item of the queue; the lock is released meanwhile.
void RunOneSent(std::unique_lock<std::mutex>& lock, TThreadQueue& self) {
  // Holding the shared pointer keeps the item alive after it leaves the list and while the lock is
  // released.
  std::shared_ptr<TSentItem> item = self.Sent.front();
  self.Sent.pop_front();
  // Work runs a window procedure, which re-enters this module and takes the lock itself.
  lock.unlock();
  intptr_t result = 0;
  try {
    result = item->Work();
  } catch (...) {
    // A failure on the receiving side answers 0; the receiver's thread goes on.
  }
  lock.lock();
  FinishSentLocked(*item, result);
}

// Rechecks the list after each item, so items sent while earlier ones ran are handled in the same
// call.
void RunAllSent(std::unique_lock<std::mutex>& lock, TThreadQueue& self) {
  while (!self.Sent.empty())
    RunOneSent(lock, self);
}

// The procedure and handle of a window owned by the calling thread, or none.
WNDPROC ProcOf(HWND handle) {
  // The procedure is read when the call runs, not when it was sent, so a procedure replaced
  // through SetWindowLongW applies to queued calls, and a destroyed window yields null, which
  // CallWindowProcW answers with 0.
  std::lock_guard lock(State().Lock);
  const auto window = FindWindowLocked(handle);
  return window ? window->Proc : nullptr;
}

// Child bounds are relative to the parent, so the origins of all WS_CHILD ancestors are added up:
// a child at (10, 5) in a top-level window at (100, 200) starts at (110, 205). The walk stops at a
// parent that no longer exists.
POINT ScreenOriginLocked(const TWindow& window) {
  POINT origin{window.Bounds.left, window.Bounds.top};
  if (window.Style & WS_CHILD)
    if (const auto parent = FindWindowLocked(window.Parent)) {
      const POINT above = ScreenOriginLocked(*parent);
      origin.x += above.x;
      origin.y += above.y;
    }
  return origin;
}

// A child is visible only if every ancestor up the WS_CHILD chain is; a child whose parent is gone
// counts as visible when its own flag is set.
bool VisibleLocked(const TWindow& window) {
  if (!(window.Style & WS_VISIBLE))
    return false;
  if (window.Style & WS_CHILD)
    if (const auto parent = FindWindowLocked(window.Parent))
      return VisibleLocked(*parent);
  return true;
}

// Marks the window and all WS_CHILD descendants for repainting; erase is only ever added here,
// never cleared. Each marked window's queue is woken, so its loop can produce the WM_PAINT.
void InvalidateTreeLocked(TWindow& window, bool erase) {
  window.Invalid = true;
  window.Erase = window.Erase || erase;
  for (auto& other : State().Table)
    if (other && other->Parent == window.Handle && (other->Style & WS_CHILD))
      InvalidateTreeLocked(*other, erase);
  if (window.Queue)
    Notify(*window.Queue);
}

// A window of 0 accepts any window, and a range of 0 to 0 accepts any message.
bool MatchesFilter(const MSG& message, HWND window, UINT first, UINT last) {
  if (window != 0 && message.hwnd != window)
    return false;
  if (first == 0 && last == 0)
    return true;
  return message.message >= first && message.message <= last;
}

// Takes a WM_PAINT for an invalid visible window of the calling thread that
// passes the filter.
bool TakePaintLocked(TThreadQueue& self, MSG& message, HWND window, UINT first, UINT last, bool remove) {
  // Takes the first match in slot order; Invalid is cleared only when removing, so a peek without
  // removal leaves the paint pending.
  for (auto& candidate : State().Table)
    if (candidate && candidate->Queue.get() == &self && candidate->Invalid && VisibleLocked(*candidate)) {
      message = MSG{candidate->Handle, WM_PAINT, 0, 0};
      if (MatchesFilter(message, window, first, last)) {
        if (remove)
          candidate->Invalid = false;
        return true;
      }
    }
  return false;
}

// Takes the next posted message of the calling thread, or a WM_PAINT for an
// invalid visible window when nothing is posted, or WM_QUIT at the end.
bool TakeMessageLocked(TThreadQueue& self, MSG& message, HWND window, UINT first, UINT last, bool remove) {
  // Posted messages are kept in order of posting, but a filter can take a later one first, leaving
  // earlier ones that do not match queued.
  for (auto it = self.Posted.begin(); it != self.Posted.end(); ++it)
    if (MatchesFilter(*it, window, first, last)) {
      message = *it;
      if (remove)
        self.Posted.erase(it);
      return true;
    }
  // A quit comes only when no matching posted message remains, before any paint, and it is not
  // subject to the filter.
  if (self.QuitPending) {
    message = MSG{0, WM_QUIT, static_cast<WPARAM>(self.QuitCode), 0};
    if (remove)
      self.QuitPending = false;
    return true;
  }
  return TakePaintLocked(self, message, window, first, last, remove);
}

// Handles go round the table before a freed one is used again, so that a
// stale handle rarely names a new window.
HWND AllocateHandleLocked(std::shared_ptr<TWindow> window) {
  // Until the table holds this many slots, each new window gets a fresh slot at the end; from then
  // on the search for a free slot wraps round from NextSlot.
  constexpr size_t kMaxWindows = 0xFFFF;
  auto& table = State().Table;
  size_t slot = table.size();
  if (table.size() >= kMaxWindows) {
    for (size_t step = 0; step < table.size(); ++step) {
      const size_t candidate = (State().NextSlot + step) % table.size();
      if (!table[candidate]) {
        slot = candidate;
        break;
      }
    }
  }
  if (slot == table.size())
    table.push_back(nullptr);
  // Starting the next search after the slot just used: with slots 3 and 7 free and NextSlot at 4,
  // slot 7 is taken and the next search starts at 8.
  State().NextSlot = slot + 1;
  // The handle is the slot plus one, so handle 0 never names a window.
  window->Handle = static_cast<HWND>(slot + 1);
  table[slot] = std::move(window);
  return table[slot]->Handle;
}

// A child's missing values become 0, relative to its parent; a top-level window takes the work
// area's corner and size for them. With every value CW_USEDEFAULT and a work area of (0, 0, 1920,
// 1040), the bounds are that same rectangle.
RECT DefaultBounds(HWND window, uint32_t style, int32_t x, int32_t y, int32_t width, int32_t height) {
  if (style & WS_CHILD) {
    auto value = [](int32_t v) { return v == CW_USEDEFAULT ? 0 : v; };
    return RECT{value(x), value(y), value(x) + value(width), value(y) + value(height)};
  }
  const RECT area = WorkArea(window);
  const int32_t left = x == CW_USEDEFAULT ? area.left : x;
  const int32_t top = y == CW_USEDEFAULT ? area.top : y;
  const int32_t w = width == CW_USEDEFAULT ? area.right - area.left : width;
  const int32_t h = height == CW_USEDEFAULT ? area.bottom - area.top : height;
  return RECT{left, top, left + w, top + h};
}

// Handles WM_SETTEXT and WM_GETTEXTLENGTH, and treats any other message as WM_GETTEXT;
// DefWindowProcW routes only those three here.
LRESULT TextMessage(HWND handle, UINT message, WPARAM wParam, LPARAM lParam) {
  std::unique_lock lock(State().Lock);
  const auto window = FindWindowLocked(handle);
  if (!window)
    return 0;
  if (message == WM_SETTEXT) {
    const char16_t* text = reinterpret_cast<const char16_t*>(lParam);
    // A null text clears the stored text; any new text repaints the window and its children with
    // erase.
    window->Text = text ? std::u16string(text) : std::u16string();
    InvalidateTreeLocked(*window, true);
    return 1;
  }
  if (message == WM_GETTEXTLENGTH)
    return static_cast<LRESULT>(window->Text.size());
  char16_t* buffer = reinterpret_cast<char16_t*>(lParam);
  if (!buffer || wParam == 0)
    return 0;
  // wParam is the buffer size including the terminator: a size of 4 and the text "Hello" copy
  // "Hel" and return 3.
  const size_t count = std::min<size_t>(window->Text.size(), wParam - 1);
  std::copy_n(window->Text.data(), count, buffer);
  buffer[count] = 0;
  return static_cast<LRESULT>(count);
}

// The caller holds the lock; it is released across both WM_ACTIVATE sends, since they run window
// procedures, and retaken before returning. Foreground changes first, so those procedures already
// see the new window.
void ActivateLocked(std::unique_lock<std::mutex>& lock, HWND window) {
  const HWND previous = State().Foreground;
  State().Foreground = window;
  lock.unlock();
  // Activating the window already in front sends only WA_ACTIVE, naming itself as the previous
  // window.
  if (previous != 0 && previous != window)
    SendMessageW(previous, WM_ACTIVATE, WA_INACTIVE, static_cast<LPARAM>(window));
  SendMessageW(window, WM_ACTIVATE, WA_ACTIVE, static_cast<LPARAM>(previous));
  lock.lock();
}

// Walks up while the window is a child; a child whose parent is gone ends the walk and is returned
// itself.
HWND TopLevelOfLocked(HWND handle) {
  auto window = FindWindowLocked(handle);
  while (window && (window->Style & WS_CHILD)) {
    auto parent = FindWindowLocked(window->Parent);
    if (!parent)
      break;
    window = parent;
  }
  return window ? window->Handle : 0;
}

} // namespace

// --- Internal services --------------------------------------------------------------

namespace detail {

// The rest of the platform's internals share this one mutex with the functions here.
std::mutex& Lock() { return State().Lock; }
std::condition_variable& IdleChanged() { return State().IdleChanged; }

std::shared_ptr<TWindow> FindWindowLocked(HWND window) {
  const auto& table = State().Table;
  // Handle 0, handles beyond the table and freed slots all yield null.
  if (window == 0 || window > table.size())
    return nullptr;
  return table[window - 1];
}

// The returned shared pointers keep the windows alive after the lock is released, even if they are
// destroyed meanwhile.
std::vector<std::shared_ptr<TWindow>> AllWindowsLocked() {
  std::vector<std::shared_ptr<TWindow>> result;
  for (const auto& window : State().Table)
    if (window)
      result.push_back(window);
  std::sort(result.begin(), result.end(), [](const auto& a, const auto& b) { return a->Order < b->Order; });
  return result;
}

// Replaces any earlier control state; for an unknown handle the new state is dropped.
void SetState(HWND window, std::unique_ptr<TControlState> state) {
  std::lock_guard lock(Lock());
  if (const auto found = FindWindowLocked(window))
    found->State = std::move(state);
}

} // namespace detail

HINSTANCE GetModuleHandleW() { return kModuleInstance; }

// Ids are given on a thread's first call, not when it starts, and are never reused.
uint32_t GetCurrentThreadId() {
  if (tThreadId == 0)
    tThreadId = gNextThreadId++;
  return tThreadId;
}

// --- Classes ---------------------------------------------------------------------------

namespace {

// The flag is set under the lock, but registration runs after it is released, since
// RegisterBuiltInClass takes the lock itself.
void EnsureBuiltIns() {
  {
    std::lock_guard lock(State().Lock);
    if (State().BuiltInsRegistered)
      return;
    State().BuiltInsRegistered = true;
  }
  RegisterBuiltInClasses();
}

ATOM RegisterClassEntry(const WNDCLASSW& windowClass, bool builtIn) {
  // A class without a name or procedure fails before the table is touched.
  if (windowClass.lpszClassName.empty() || !windowClass.lpfnWndProc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::lock_guard lock(State().Lock);
  // Class names match regardless of case; the entry keeps the name as registered.
  const std::u16string key = LowerCase(windowClass.lpszClassName);
  if (State().Classes.count(key)) {
    SetLastError(ERROR_CLASS_ALREADY_EXISTS);
    return 0;
  }
  const ATOM atom = State().NextAtom++;
  State().Classes[key] = TClassEntry{windowClass, atom, builtIn};
  return atom;
}

} // namespace

namespace detail {
ATOM RegisterBuiltInClass(const WNDCLASSW& windowClass) { return RegisterClassEntry(windowClass, true); }
} // namespace detail

// Built-ins are registered first, so a class of the program cannot take one of their names before
// them.
ATOM RegisterClassW(const WNDCLASSW& windowClass) {
  EnsureBuiltIns();
  return RegisterClassEntry(windowClass, false);
}

bool UnregisterClassW(std::u16string_view className, HINSTANCE) {
  std::lock_guard lock(State().Lock);
  const auto found = State().Classes.find(LowerCase(className));
  // A built-in class is reported as not existing rather than removed.
  if (found == State().Classes.end() || found->second.BuiltIn) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return false;
  }
  // A class still used by any live window of any thread cannot be removed.
  for (const auto& window : State().Table)
    if (window && LowerCase(window->ClassName) == found->first) {
      SetLastError(ERROR_CLASS_HAS_WINDOWS);
      return false;
    }
  State().Classes.erase(found);
  return true;
}

bool GetClassInfoW(std::u16string_view className, WNDCLASSW& windowClass) {
  EnsureBuiltIns();
  std::lock_guard lock(State().Lock);
  const auto found = State().Classes.find(LowerCase(className));
  if (found == State().Classes.end()) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return false;
  }
  // windowClass is left as it was when false is returned.
  windowClass = found->second.Class;
  return true;
}

// --- Windows -----------------------------------------------------------------------------

HWND CreateWindowExW(uint32_t exStyle, std::u16string_view className, std::u16string_view windowName, uint32_t style,
                     int32_t x, int32_t y, int32_t width, int32_t height, HWND parent, HMENU menuOrId,
                     HINSTANCE instance, void*) {
  // The window is built under the lock, but messages go out only after it is released, since
  // WM_CREATE runs the class procedure.
  EnsureBuiltIns();
  auto window = std::make_shared<TWindow>();
  HWND handle = 0;
  {
    std::lock_guard lock(State().Lock);
    const auto found = State().Classes.find(LowerCase(className));
    if (found == State().Classes.end()) {
      SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
      return 0;
    }
    // A parent handle or the WS_CHILD style needs an existing parent, so a child with parent 0
    // fails, as handle 0 never names a window.
    if ((parent != 0 || (style & WS_CHILD)) && !FindWindowLocked(parent)) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    window->ClassName = found->second.Class.lpszClassName;
    window->Proc = found->second.Class.lpfnWndProc;
    window->Parent = parent;
    window->Style = style;
    window->ExStyle = exStyle;
    window->Text = std::u16string(windowName);
    window->MenuOrId = menuOrId;
    window->Instance = instance;
    window->Order = State().NextOrder++;
    // The creating thread becomes the owner: from then on SendMessageW from other threads runs on
    // it.
    window->Queue = CurrentQueueLocked();
    window->Queue->WindowCount++;
    // A thread that makes a window runs a loop for it again, so input for the
    // window waits for that loop instead of an earlier one having ended.
    window->Queue->LoopEnded = false;
    handle = AllocateHandleLocked(window);
  }
  // The work area depends on the window's own shell state, so it is read once the window exists.
  const RECT bounds = DefaultBounds(handle, style, x, y, width, height);
  {
    std::lock_guard lock(State().Lock);
    window->Bounds = bounds;
    if (style & WS_VISIBLE)
      InvalidateTreeLocked(*window, true);
  }
  // The name is copied into a terminated string that lives until WM_CREATE returns, since the
  // structure only points at it.
  const std::u16string name(windowName);
  CREATESTRUCTW create{instance, menuOrId, parent, bounds.bottom - bounds.top, bounds.right - bounds.left,
                       bounds.top, bounds.left, style, name.c_str(), window->ClassName.c_str(), exStyle};
  // A procedure answering -1 to WM_CREATE refuses the window: it is destroyed, with WM_DESTROY and
  // WM_NCDESTROY, and 0 is returned.
  if (SendMessageW(handle, WM_CREATE, 0, reinterpret_cast<LPARAM>(&create)) == -1) {
    DestroyWindow(handle);
    return 0;
  }
  // Only top-level windows are announced, and brought to the foreground when created visible.
  if (!(style & WS_CHILD)) {
    TopLevelWindowCreated(handle, window->ClassName);
    StartAutomationFromEnvironment();
    if (style & WS_VISIBLE)
      SetForegroundWindow(handle);
  }
  return handle;
}

HWND CreateWindowW(std::u16string_view className, std::u16string_view windowName, uint32_t style, int32_t x, int32_t y,
                   int32_t width, int32_t height, HWND parent, HMENU menuOrId, HINSTANCE instance, void* param) {
  return CreateWindowExW(0, className, windowName, style, x, y, width, height, parent, menuOrId, instance, param);
}

bool DestroyWindow(HWND handle) {
  std::shared_ptr<TWindow> window;
  std::vector<HWND> owned;
  uint32_t otherOwner = 0;
  {
    std::lock_guard lock(State().Lock);
    window = FindWindowLocked(handle);
    if (!window) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return false;
    }
    // A window already being destroyed counts as success, which ends the recursion when a
    // WM_DESTROY handler or the child loop destroys it again.
    if (window->Destroying)
      return true;
    // Another thread's window is passed to that thread and destroyed there; the result is false
    // when that thread has ended, since SendToThread then answers 0.
    if (window->Queue != CurrentQueueLocked())
      otherOwner = window->Queue->ThreadId;
  }
  // Only the owning thread destroys a window; others ask it to.
  if (otherOwner != 0)
    return SendToThread(otherOwner, [handle] { return static_cast<intptr_t>(DestroyWindow(handle)); }) != 0;
  {
    std::lock_guard lock(State().Lock);
    // Marked before WM_DESTROY, so FindWindowW skips it and repeated DestroyWindow calls return
    // early.
    window->Destroying = true;
    if (State().Focus == handle)
      State().Focus = 0;
  }
  SendMessageW(handle, WM_DESTROY, 0, 0);
  {
    // Owned windows are gathered after WM_DESTROY, so children created in that handler go too; any
    // window with this parent is included, whether or not it has WS_CHILD.
    std::lock_guard lock(State().Lock);
    for (const auto& other : AllWindowsLocked())
      if (other->Parent == handle)
        owned.push_back(other->Handle);
  }
  for (HWND child : owned)
    DestroyWindow(child);
  SendMessageW(handle, WM_NCDESTROY, 0, 0);
  {
    std::unique_lock lock(State().Lock);
    // Focus is cleared again in case a handler gave it back to this window.
    if (State().Focus == handle)
      State().Focus = 0;
    // The slot is freed only after WM_NCDESTROY, so the procedure stays reachable through this
    // handle until then.
    State().Table[handle - 1].reset();
    window->Queue->WindowCount--;
    if (State().Foreground == handle)
      State().Foreground = 0;
  }
  ForgetPaintedBitmaps(handle);
  if (!(window->Style & WS_CHILD))
    TopLevelWindowDestroyed(handle, window->ClassName);
  return true;
}

bool IsWindow(HWND window) {
  std::lock_guard lock(State().Lock);
  return FindWindowLocked(window) != nullptr;
}

HWND GetParent(HWND handle) {
  std::lock_guard lock(State().Lock);
  const auto window = FindWindowLocked(handle);
  return window ? window->Parent : 0;
}

std::vector<HWND> GetChildWindows(HWND parent) {
  std::lock_guard lock(State().Lock);
  std::vector<HWND> result;
  for (const auto& window : AllWindowsLocked())
    if (window->Parent == parent && (window->Style & WS_CHILD))
      result.push_back(window->Handle);
  return result;
}

std::vector<HWND> GetTopLevelWindows() {
  std::lock_guard lock(State().Lock);
  std::vector<HWND> result;
  for (const auto& window : AllWindowsLocked())
    if (!(window->Style & WS_CHILD))
      result.push_back(window->Handle);
  return result;
}

std::u16string GetClassNameW(HWND handle) {
  std::lock_guard lock(State().Lock);
  const auto window = FindWindowLocked(handle);
  return window ? window->ClassName : std::u16string();
}

int GetDlgCtrlID(HWND handle) {
  std::lock_guard lock(State().Lock);
  const auto window = FindWindowLocked(handle);
  // Only a child has an id; a top-level window's MenuOrId is its menu and yields 0.
  return window && (window->Style & WS_CHILD) ? static_cast<int>(window->MenuOrId) : 0;
}

uint32_t GetWindowThreadId(HWND handle) {
  std::lock_guard lock(State().Lock);
  const auto window = FindWindowLocked(handle);
  return window ? window->Queue->ThreadId : 0;
}

bool SetWindowTextW(HWND window, std::u16string_view text) {
  if (!IsWindow(window)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  // The copy gives WM_SETTEXT a terminated string, which a string_view need not be.
  const std::u16string copy(text);
  // Goes through the window's procedure, so the procedure may refuse or change the text; with
  // DefWindowProcW the result is 1.
  return SendMessageW(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(copy.c_str())) != 0;
}

std::u16string GetWindowTextW(HWND handle) {
  std::lock_guard lock(State().Lock);
  const auto window = FindWindowLocked(handle);
  return window ? window->Text : std::u16string();
}

// Reads the stored text directly, without sending WM_GETTEXTLENGTH.
int GetWindowTextLengthW(HWND window) { return static_cast<int>(GetWindowTextW(window).size()); }

intptr_t GetWindowLongW(HWND handle, int index) {
  std::lock_guard lock(State().Lock);
  const auto window = FindWindowLocked(handle);
  if (!window) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  // An unknown index sets ERROR_INVALID_PARAMETER and returns 0, which only GetLastError tells
  // apart from a stored 0.
  switch (index) {
  case GWL_WNDPROC: return reinterpret_cast<intptr_t>(window->Proc);
  case GWL_ID: return static_cast<intptr_t>(window->MenuOrId);
  case GWL_STYLE: return static_cast<intptr_t>(window->Style);
  case GWL_EXSTYLE: return static_cast<intptr_t>(window->ExStyle);
  case GWL_USERDATA: return window->UserData;
  default: SetLastError(ERROR_INVALID_PARAMETER); return 0;
  }
}

intptr_t SetWindowLongW(HWND handle, int index, intptr_t value) {
  std::lock_guard lock(State().Lock);
  const auto window = FindWindowLocked(handle);
  if (!window) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  // Returns the previous value; a new style repaints the window and its children, while the other
  // fields change without repainting.
  intptr_t previous = 0;
  switch (index) {
  case GWL_WNDPROC:
    // A new procedure also applies to messages already sent but not yet run, since ProcOf reads it
    // when each call runs.
    previous = reinterpret_cast<intptr_t>(window->Proc);
    window->Proc = reinterpret_cast<WNDPROC>(value);
    break;
  case GWL_ID:
    previous = static_cast<intptr_t>(window->MenuOrId);
    window->MenuOrId = static_cast<HMENU>(value);
    break;
  case GWL_STYLE:
    previous = static_cast<intptr_t>(window->Style);
    window->Style = static_cast<uint32_t>(value);
    InvalidateTreeLocked(*window, true);
    break;
  case GWL_EXSTYLE:
    previous = static_cast<intptr_t>(window->ExStyle);
    window->ExStyle = static_cast<uint32_t>(value);
    break;
  case GWL_USERDATA:
    previous = window->UserData;
    window->UserData = value;
    break;
  default: SetLastError(ERROR_INVALID_PARAMETER); return 0;
  }
  return previous;
}

bool ShowWindow(HWND handle, int command) {
  bool wasVisible = false;
  bool activate = false;
  {
    std::lock_guard lock(State().Lock);
    const auto window = FindWindowLocked(handle);
    if (!window) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return false;
    }
    // Any command but SW_HIDE shows the window; the result is whether it was visible before, not
    // whether the call did anything.
    wasVisible = (window->Style & WS_VISIBLE) != 0;
    if (command == SW_HIDE)
      window->Style &= ~WS_VISIBLE;
    else
      window->Style |= WS_VISIBLE;
    InvalidateTreeLocked(*window, true);
    // A child shown or hidden also repaints its parent, which draws the area it covers.
    if (auto parent = FindWindowLocked(window->Parent); parent && (window->Style & WS_CHILD))
      InvalidateTreeLocked(*parent, true);
    // A top-level window that is shown and not already in front is activated after the lock is
    // released.
    activate = command != SW_HIDE && !(window->Style & WS_CHILD) && State().Foreground != handle;
  }
  if (activate)
    SetForegroundWindow(handle);
  return wasVisible;
}

bool IsWindowVisible(HWND handle) {
  std::lock_guard lock(State().Lock);
  const auto window = FindWindowLocked(handle);
  return window && VisibleLocked(*window);
}

bool UpdateWindow(HWND handle) {
  bool invalid = false;
  {
    std::lock_guard lock(State().Lock);
    const auto window = FindWindowLocked(handle);
    if (!window) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return false;
    }
    // Invalid is cleared whether or not a paint is sent, and the paint is sent directly instead of
    // waiting for the message loop.
    invalid = window->Invalid && VisibleLocked(*window);
    window->Invalid = false;
  }
  if (invalid)
    SendMessageW(handle, WM_PAINT, 0, 0);
  return true;
}

// The rectangle is ignored: the whole window and its children are invalidated.
bool InvalidateRect(HWND handle, const RECT*, bool erase) {
  std::lock_guard lock(State().Lock);
  const auto window = FindWindowLocked(handle);
  if (!window) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  InvalidateTreeLocked(*window, erase);
  return true;
}

bool SetWindowPos(HWND handle, HWND, int32_t x, int32_t y, int32_t width, int32_t height, UINT flags) {
  bool sized = false;
  {
    std::lock_guard lock(State().Lock);
    const auto window = FindWindowLocked(handle);
    if (!window) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return false;
    }
    RECT& bounds = window->Bounds;
    const RECT before = bounds;
    // A move keeps the size by shifting right and bottom as far as left and top: bounds (10, 10,
    // 110, 60) moved to (30, 0) become (30, 0, 130, 50).
    if (!(flags & SWP_NOMOVE)) {
      bounds.right += x - bounds.left;
      bounds.bottom += y - bounds.top;
      bounds.left = x;
      bounds.top = y;
    }
    if (!(flags & SWP_NOSIZE)) {
      bounds.right = bounds.left + width;
      bounds.bottom = bounds.top + height;
    }
    if (flags & SWP_SHOWWINDOW)
      window->Style |= WS_VISIBLE;
    if (flags & SWP_HIDEWINDOW)
      window->Style &= ~WS_VISIBLE;
    // Only a change of width or height sends WM_SIZE; a pure move does not.
    sized = before.right - before.left != bounds.right - bounds.left || before.bottom - before.top != bounds.bottom - bounds.top;
    InvalidateTreeLocked(*window, true);
    if (auto parent = FindWindowLocked(window->Parent); parent && (window->Style & WS_CHILD))
      InvalidateTreeLocked(*parent, true);
  }
  if (sized) {
    RECT client;
    GetClientRect(handle, client);
    // lParam packs the client width and height as read back after the change.
    SendMessageW(handle, WM_SIZE, 0, MAKELPARAM(client.right, client.bottom));
  }
  return true;
}

bool MoveWindow(HWND window, int32_t x, int32_t y, int32_t width, int32_t height, bool) {
  // The repaint flag is ignored, since SetWindowPos invalidates in every case.
  return SetWindowPos(window, 0, x, y, width, height, SWP_NOZORDER);
}

bool GetWindowRect(HWND handle, RECT& rect) {
  std::lock_guard lock(State().Lock);
  const auto window = FindWindowLocked(handle);
  if (!window) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  const POINT origin = ScreenOriginLocked(*window);
  rect = RECT{origin.x, origin.y, origin.x + window->Bounds.right - window->Bounds.left,
              origin.y + window->Bounds.bottom - window->Bounds.top};
  return true;
}

bool GetClientRect(HWND handle, RECT& rect) {
  std::lock_guard lock(State().Lock);
  const auto window = FindWindowLocked(handle);
  if (!window) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  // With no non-client area, the client rectangle is the window's full size at origin (0, 0).
  rect = RECT{0, 0, window->Bounds.right - window->Bounds.left, window->Bounds.bottom - window->Bounds.top};
  return true;
}

// Shifts points by the difference of the two screen origins: from a child at screen origin (110,
// 205) to a window at (100, 200), each point moves by (10, 5).
int MapWindowPoints(HWND from, HWND to, POINT* points, UINT count) {
  std::lock_guard lock(State().Lock);
  POINT fromOrigin, toOrigin;
  for (auto [handle, origin] : {std::pair{from, &fromOrigin}, std::pair{to, &toOrigin}}) {
    if (handle == 0)
      continue;
    const auto window = FindWindowLocked(handle);
    if (!window) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    *origin = ScreenOriginLocked(*window);
  }
  const int dx = fromOrigin.x - toOrigin.x;
  const int dy = fromOrigin.y - toOrigin.y;
  for (UINT i = 0; i < count; ++i) {
    points[i].x += dx;
    points[i].y += dy;
  }
  // Packs the x shift in the low 16 bits and the y shift in the high 16 bits, each cut to 16 bits.
  return static_cast<int>(static_cast<uint32_t>(dx & 0xFFFF) | (static_cast<uint32_t>(dy & 0xFFFF) << 16));
}

HWND WindowFromPoint(POINT point) {
  std::lock_guard lock(State().Lock);
  // The right and bottom edges are outside the window.
  auto contains = [&](const TWindow& window) {
    const POINT origin = ScreenOriginLocked(window);
    return point.x >= origin.x && point.y >= origin.y && point.x < origin.x + window.Bounds.right - window.Bounds.left &&
           point.y < origin.y + window.Bounds.bottom - window.Bounds.top;
  };
  const auto windows = AllWindowsLocked();
  std::shared_ptr<TWindow> hit;
  // Later windows lie above earlier ones; the foreground window above all top-level ones.
  for (auto it = windows.rbegin(); it != windows.rend() && !hit; ++it)
    if (!((*it)->Style & WS_CHILD) && (*it)->Handle == State().Foreground && VisibleLocked(**it) && contains(**it))
      hit = *it;
  for (auto it = windows.rbegin(); it != windows.rend() && !hit; ++it)
    if (!((*it)->Style & WS_CHILD) && VisibleLocked(**it) && contains(**it))
      hit = *it;
  // From the top-level hit, descends into the last-created visible child containing the point,
  // repeating until no child of the current hit contains it.
  for (bool deeper = hit != nullptr; deeper;) {
    deeper = false;
    for (auto it = windows.rbegin(); it != windows.rend(); ++it)
      if (((*it)->Style & WS_CHILD) && (*it)->Parent == hit->Handle && VisibleLocked(**it) && contains(**it)) {
        hit = *it;
        deeper = true;
        break;
      }
  }
  return hit ? hit->Handle : 0;
}

HWND SetFocus(HWND window) {
  HWND previous;
  {
    std::lock_guard lock(State().Lock);
    // A window of any thread may take focus; 0 clears it.
    if (window != 0 && !FindWindowLocked(window)) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    previous = State().Focus;
    // Setting the focus the window already has sends nothing.
    if (previous == window)
      return previous;
    State().Focus = window;
  }
  // The messages go out after the lock is released: WM_KILLFOCUS names the new window and
  // WM_SETFOCUS names the old one.
  if (previous != 0)
    SendMessageW(previous, WM_KILLFOCUS, static_cast<WPARAM>(window), 0);
  if (window != 0)
    SendMessageW(window, WM_SETFOCUS, static_cast<WPARAM>(previous), 0);
  return previous;
}

HWND GetFocus() {
  std::lock_guard lock(State().Lock);
  return State().Focus;
}

bool SetForegroundWindow(HWND window) {
  // Handles accepted by IsRemoteWindow go to RaiseRemoteWindow; a local child raises its top-level
  // window.
  if (IsRemoteWindow(window))
    return RaiseRemoteWindow(window);
  std::unique_lock lock(State().Lock);
  const HWND top = TopLevelOfLocked(window);
  if (top == 0) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  ActivateLocked(lock, top);
  return true;
}

HWND GetForegroundWindow() {
  std::lock_guard lock(State().Lock);
  return State().Foreground;
}

HWND FindWindowW(std::u16string_view className, std::u16string_view windowName) {
  {
    std::lock_guard lock(State().Lock);
    const std::u16string key = LowerCase(className);
    // An empty class or title matches any; class compares without case, title exactly, and the
    // first match in creation order wins.
    for (const auto& window : AllWindowsLocked())
      if (!(window->Style & WS_CHILD) && !window->Destroying && (key.empty() || LowerCase(window->ClassName) == key) &&
          (windowName.empty() || window->Text == windowName))
        return window->Handle;
  }
  // Only a search by class alone goes on to FindRemoteWindow when no local window matches.
  if (className.empty() || !windowName.empty())
    return 0;
  return FindRemoteWindow(className);
}

// --- Messages ----------------------------------------------------------------------------

LRESULT CallWindowProcW(WNDPROC procedure, HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // A null procedure, as ProcOf gives for a window already gone, answers 0 without calling
  // anything.
  return procedure ? procedure(window, message, wParam, lParam) : 0;
}

LRESULT SendMessageW(HWND handle, UINT message, WPARAM wParam, LPARAM lParam) {
  std::shared_ptr<TThreadQueue> owner;
  {
    std::lock_guard lock(State().Lock);
    const auto window = FindWindowLocked(handle);
    if (!window) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    owner = window->Queue;
    if (owner == CurrentQueueLocked())
      owner = nullptr;
  }
  // The lambda copies the arguments; pointers passed in wParam or lParam stay valid because the
  // caller waits until the owner has run it.
  auto call = [handle, message, wParam, lParam]() -> intptr_t {
    return CallWindowProcW(ProcOf(handle), handle, message, wParam, lParam);
  };
  // On the owner's own thread the procedure runs at once, with no queueing.
  if (!owner)
    return call();
  return SendToThread(owner->ThreadId, call);
}

intptr_t SendToThread(uint32_t threadId, const std::function<intptr_t()>& work) {
  std::unique_lock lock(State().Lock);
  const auto self = CurrentQueueLocked();
  const auto found = State().Queues.find(threadId);
  // An unknown or ended thread answers 0 without running the work.
  if (found == State().Queues.end() || !found->second->Alive)
    return 0;
  // A send to one's own thread runs directly, without the lock.
  if (found->second == self) {
    lock.unlock();
    return work();
  }
  auto item = std::make_shared<TSentItem>();
  item->Work = work;
  item->Sender = self;
  found->second->Sent.push_back(item);
  Notify(*found->second);
  // While waiting, the sender runs work other threads send to it, so two threads sending to each
  // other both progress; with nothing to run it sleeps until FinishSentLocked or Notify wakes it.
  while (!item->Done) {
    if (!self->Sent.empty()) {
      RunOneSent(lock, *self);
      continue;
    }
    self->Wake.wait(lock);
  }
  return item->Result;
}

bool PostMessageW(HWND handle, UINT message, WPARAM wParam, LPARAM lParam) {
  std::lock_guard lock(State().Lock);
  const auto window = FindWindowLocked(handle);
  if (!window) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  // The message goes to the owning thread's queue, whichever thread posts it.
  window->Queue->Posted.push_back(MSG{handle, message, wParam, lParam});
  Notify(*window->Queue);
  return true;
}

bool PostThreadMessageW(uint32_t threadId, UINT message, WPARAM wParam, LPARAM lParam) {
  std::lock_guard lock(State().Lock);
  const auto found = State().Queues.find(threadId);
  if (found == State().Queues.end()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  // The message has hwnd 0, so DispatchMessageW drops it and the receiving loop must handle it
  // itself.
  found->second->Posted.push_back(MSG{0, message, wParam, lParam});
  Notify(*found->second);
  return true;
}

void PostQuitMessage(int exitCode) {
  std::lock_guard lock(State().Lock);
  const auto self = CurrentQueueLocked();
  // Quit is a flag rather than a posted message, so posting it twice leaves one quit carrying the
  // last code.
  self->QuitPending = true;
  self->QuitCode = exitCode;
  Notify(*self);
}

int GetMessageW(MSG& message, HWND window, UINT first, UINT last) {
  std::unique_lock lock(State().Lock);
  const auto self = CurrentQueueLocked();
  // Entering the loop clears LoopEnded, so a thread running a second loop is waited for again.
  self->LoopEnded = false;
  for (;;) {
    // Sent work runs before each look at the queue; with nothing to take, the thread marks itself
    // idle and blocks until Notify wakes it.
    RunAllSent(lock, *self);
    if (TakeMessageLocked(*self, message, window, first, last, true)) {
      if (message.message != WM_QUIT)
        return 1;
      // WM_QUIT ends the loop with 0, and LoopEnded lets WaitForThreadIdle stop waiting for this
      // thread.
      self->LoopEnded = true;
      State().IdleChanged.notify_all();
      return 0;
    }
    SetIdle(*self);
    self->Wake.wait(lock);
  }
}

bool PeekMessageW(MSG& message, HWND window, UINT first, UINT last, UINT remove) {
  std::unique_lock lock(State().Lock);
  const auto self = CurrentQueueLocked();
  // Never blocks, but sent work still runs first; any value other than PM_REMOVE leaves the
  // message in place.
  RunAllSent(lock, *self);
  return TakeMessageLocked(*self, message, window, first, last, remove == PM_REMOVE);
}

bool TranslateMessage(const MSG& message) {
  // Only key codes 0x20 to 0x7E become WM_CHAR, with the key code passed unchanged; the WM_CHAR is
  // posted, so it comes after messages already queued.
  if (message.message != WM_KEYDOWN || message.wParam < 0x20 || message.wParam > 0x7E)
    return false;
  return PostMessageW(message.hwnd, WM_CHAR, message.wParam, message.lParam);
}

LRESULT DispatchMessageW(const MSG& message) {
  if (message.hwnd == 0)
    return 0;
  return CallWindowProcW(ProcOf(message.hwnd), message.hwnd, message.message, message.wParam, message.lParam);
}

LRESULT DefWindowProcW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
  // WM_CLOSE destroys the window; WM_PAINT goes through BeginPaint and EndPaint without drawing;
  // unlisted messages answer 0.
  case WM_CLOSE: DestroyWindow(window); return 0;
  case WM_SETTEXT:
  case WM_GETTEXT:
  case WM_GETTEXTLENGTH: return TextMessage(window, message, wParam, lParam);
  case WM_PAINT: {
    PAINTSTRUCT paint;
    BeginPaint(window, paint);
    EndPaint(window, paint);
    return 0;
  }
  // Answering 1 reports the background as erased.
  case WM_ERASEBKGND: return 1;
  case WM_CTLCOLORSTATIC: return static_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
  case WM_CHAR: {
    // Characters a child does not take go on to its parent, so that the
    // window around a focused control sees what is typed into it.
    std::unique_lock lock(State().Lock);
    const auto found = FindWindowLocked(window);
    if (!found || !(found->Style & WS_CHILD))
      return 0;
    const HWND parent = found->Parent;
    lock.unlock();
    // A parent that is itself a child passes the character on in its own DefWindowProcW, up to a
    // top-level window or a procedure that handles it.
    return SendMessageW(parent, message, wParam, lParam);
  }
  default: return 0;
  }
}

bool CurrentThreadOwnsWindows() {
  std::lock_guard lock(State().Lock);
  // Creates the thread's queue if it has none; true while the thread has created windows that are
  // not yet destroyed.
  return CurrentQueueLocked()->WindowCount > 0;
}

// The owner of the oldest existing top-level window, or 0 when there is none.
uint32_t GetUiThreadId() {
  std::lock_guard lock(State().Lock);
  for (const auto& window : AllWindowsLocked())
    if (!(window->Style & WS_CHILD))
      return window->Queue->ThreadId;
  return 0;
}

namespace {

// Loops until done returns true, running sent work each round and, when paint is set, dispatching
// at most one WM_PAINT per round. done is called without the lock, so it may use these functions.
void WaitRunningMessages(const std::function<bool()>& done, bool paint) {
  std::unique_lock lock(State().Lock);
  const auto self = CurrentQueueLocked();
  for (;;) {
    RunAllSent(lock, *self);
    MSG message;
    if (paint && TakePaintLocked(*self, message, 0, WM_PAINT, WM_PAINT, true)) {
      lock.unlock();
      DispatchMessageW(message);
      lock.lock();
    }
    lock.unlock();
    const bool finished = done();
    lock.lock();
    if (finished)
      return;
    // Work that arrived while done ran is taken before sleeping.
    if (!self->Sent.empty())
      continue;
    SetIdle(*self);
    // The time limit only guards against a wake-up missed by a Done that
    // changes without WakeMessageWaiters.
    self->Wake.wait_for(lock, std::chrono::milliseconds(50));
    // Cleared after waking, so WaitForThreadIdle sees the thread busy while it checks done again.
    self->Idle = false;
  }
}

} // namespace

// Answers sends only, as TThread::WaitFor needs; WaitModal below also paints.
void WaitWithSentMessages(const std::function<bool()>& done) { WaitRunningMessages(done, false); }

void WaitModal(const std::function<bool()>& done) { WaitRunningMessages(done, true); }

// Wakes every queue's waiter so each rechecks its condition; TThread::Run calls it when a thread
// ends, so a thread in WaitWithSentMessages sees Finished without waiting out its 50 ms.
void WakeMessageWaiters() {
  std::lock_guard lock(State().Lock);
  for (auto& [id, queue] : State().Queues)
    queue->Wake.notify_all();
}

// True when the thread is idle or has ended its loop with no sent work pending, or has no queue;
// false on timeout.
bool WaitForThreadIdle(uint32_t threadId, int milliseconds) {
  std::unique_lock lock(State().Lock);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  // The condition is checked before waiting, so a thread already idle returns at once.
  return State().IdleChanged.wait_until(lock, deadline, [&] {
    const auto found = State().Queues.find(threadId);
    if (found == State().Queues.end())
      return true;
    const TThreadQueue& queue = *found->second;
    return (queue.Idle || queue.LoopEnded) && queue.Sent.empty();
  });
}

} // namespace vexlor::platform
