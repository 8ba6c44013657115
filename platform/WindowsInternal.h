#pragma once

// Shared between the sources of the window system; not for callers above the platform.

#include "platform/Windows.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

namespace vexlor::platform::detail {

// One window's extra state, kept by the built-in class that owns it.
struct TControlState {
  virtual ~TControlState() = default;
};

struct TThreadQueue;

struct TWindow {
  HWND Handle = 0;
  std::u16string ClassName;
  WNDPROC Proc = nullptr;
  HWND Parent = 0;
  uint32_t Style = 0;
  uint32_t ExStyle = 0;
  std::u16string Text;
  RECT Bounds; // relative to the parent's client area; screen for top-level windows
  HMENU MenuOrId = 0;
  HINSTANCE Instance = 0;
  intptr_t UserData = 0;
  uint64_t Order = 0; // creation order, for stable listings
  std::shared_ptr<TThreadQueue> Queue;
  bool Invalid = false;
  bool Erase = false;
  bool Destroying = false;
  uint32_t ShellFlags = 0;   // last SHFullScreen flags
  bool SizedFullScreen = false;
  bool DoneButton = false;
  std::u16string NavBarText;
  std::unique_ptr<TControlState> State;
};

// A sent message or work item waiting for its receiving thread.
struct TSentItem {
  std::function<intptr_t()> Work;
  intptr_t Result = 0;
  bool Done = false;
  std::shared_ptr<TThreadQueue> Sender;
};

struct TThreadQueue {
  uint32_t ThreadId = 0;
  bool Alive = true;
  std::deque<MSG> Posted;
  std::deque<std::shared_ptr<TSentItem>> Sent;
  bool QuitPending = false;
  int QuitCode = 0;
  bool Idle = false;      // blocked waiting with nothing pending
  bool LoopEnded = false; // GetMessageW gave WM_QUIT, and no loop or window was begun since
  int WindowCount = 0;
  std::condition_variable Wake;
};

// Guards the window table, the classes, the queues, menus and open boxes.
std::mutex& Lock();
// Wakes threads waiting for another thread to become idle.
std::condition_variable& IdleChanged();

// Both need Lock() held.
std::shared_ptr<TWindow> FindWindowLocked(HWND window);
std::vector<std::shared_ptr<TWindow>> AllWindowsLocked();

// The window's state of type T when it has one (owner thread only).
template <typename T>
T* StateOf(HWND window) {
  std::lock_guard lock(Lock());
  const auto found = FindWindowLocked(window);
  return found ? dynamic_cast<T*>(found->State.get()) : nullptr;
}
void SetState(HWND window, std::unique_ptr<TControlState> state);

// The procedures of the built-in classes (Controls.cpp) and their registration.
void RegisterBuiltInClasses();
ATOM RegisterBuiltInClass(const WNDCLASSW& windowClass);
LRESULT MenuBarProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT CommandBarProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// The screen rectangle a full-screen top-level window gets now.
RECT WorkArea(HWND window);

// Drops what a destroyed window showed painted (Gdi.cpp), so that a handle
// used again starts bare.
void ForgetPaintedBitmaps(HWND window);

// Called when a top-level window appears or goes, for the single-instance service.
void TopLevelWindowCreated(HWND window, const std::u16string& className);
void TopLevelWindowDestroyed(HWND window, const std::u16string& className);
// Proxy handles stand for windows of other processes found by FindWindowW.
HWND FindRemoteWindow(std::u16string_view className);
bool IsRemoteWindow(HWND window);
bool RaiseRemoteWindow(HWND window);

// Starts the automation listener once when VEXLOR_AUTOMATION is set.
void StartAutomationFromEnvironment();

} // namespace vexlor::platform::detail
