/*
 * Turns automation and display requests into the window messages a device would deliver, and
 * reports each failure as a string. Most operations first check the target with CheckReachable,
 * which refuses a window whose thread is blocked by an open message box. They then post messages
 * and call Settle, which waits up to five seconds for the target thread to go idle. Menu choices
 * try the soft-key bar first, then search the command bar's menus, which are read on the bar's own
 * thread. InputAnswerBox waits for the answered box to close, then for the UI thread to idle or a
 * new box to open.
 */
#include "platform/Input.h"

#include "platform/Menus.h"
#include "platform/MessageBox.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <functional>

namespace vexlor::platform {

namespace {

// How long input waits for its effects to settle.
constexpr int kSettleMilliseconds = 5000;

bool BoxOpenFor(uint32_t thread) {
  for (const TMessageBoxInfo& box : OpenMessageBoxes()) {
    // A box with no owner counts as shown by the UI thread; a resulting id of 0 is treated as
    // blocking whatever thread is asked about.
    const uint32_t shownBy = box.Owner != 0 ? GetWindowThreadId(box.Owner) : GetUiThreadId();
    if (shownBy == thread || shownBy == 0)
      return true;
  }
  return false;
}

// Input for a window is refused while a modal box blocks its thread.
std::string CheckReachable(HWND window) {
  if (!IsWindow(window))
    return "no such window";
  if (BoxOpenFor(GetWindowThreadId(window)))
    return "a message box is open";
  return "";
}

// A display feeding input on the UI thread itself cannot wait for that thread.
void Settle(HWND window) {
  const uint32_t thread = GetWindowThreadId(window);
  // Waits only when called from another thread; the result of WaitForThreadIdle is not checked, so
  // a timeout still ends in success.
  if (thread != GetCurrentThreadId())
    WaitForThreadIdle(thread, kSettleMilliseconds);
}

// The window that a press on Window brings to the front: its top-level
// window, or the owner of a popup such as the soft-key bar, which belongs to
// its window and never takes the front from it.
HWND TopLevelOf(HWND window) {
  // Climbs parent links until a window without WS_CHILD, so a press on a dialog's button yields
  // the dialog; a popup such as the soft-key bar has its owner as parent and yields that owner
  // instead.
  while (window != 0 && (GetWindowLongW(window, GWL_STYLE) & WS_CHILD))
    window = GetParent(window);
  if (const HWND owner = GetParent(window); owner != 0)
    return owner;
  return window;
}

void CollectVisible(HWND parent, std::vector<HWND>& out) {
  // Depth-first, each parent before its children; the children of a hidden window are skipped with
  // it.
  for (HWND child : GetChildWindows(parent))
    if (IsWindowVisible(child)) {
      out.push_back(child);
      CollectVisible(child, out);
    }
}

bool FindInMenu(HMENU menu, std::u16string_view text, uint32_t& id) {
  std::vector<TMenuItem> items;
  if (!GetMenuItems(menu, items))
    return false;
  for (const TMenuItem& item : items) {
    // Submenus are searched before the popup item itself is compared; grayed items, separators and
    // popups never match, so a disabled command is never posted.
    if ((item.Flags & MF_POPUP) && FindInMenu(item.Popup, text, id))
      return true;
    if (!(item.Flags & (MF_POPUP | MF_SEPARATOR | MF_GRAYED)) && item.Text == text) {
      id = item.Id;
      return true;
    }
  }
  return false;
}

} // namespace

std::string InputClickAt(POINT point) {
  const HWND target = WindowFromPoint(point);
  if (target == 0)
    return "nothing at that point";
  if (std::string error = CheckReachable(target); !error.empty())
    return error;
  const HWND top = TopLevelOf(target);
  // The top-level window is brought to the front before the messages are posted, as a real tap
  // would activate it.
  if (GetForegroundWindow() != top)
    SetForegroundWindow(top);
  POINT local = point;
  // Screen coordinates become the target's client coordinates, which is what mouse messages carry.
  MapWindowPoints(0, target, &local, 1);
  PostMessageW(target, WM_LBUTTONDOWN, 1, MAKELPARAM(local.x, local.y));
  PostMessageW(target, WM_LBUTTONUP, 0, MAKELPARAM(local.x, local.y));
  Settle(target);
  return "";
}

std::string InputClickWindow(HWND window) {
  RECT rect;
  if (!IsWindowVisible(window) || !GetWindowRect(window, rect))
    return "the window is not visible";
  // The point must hit this window, not a child lying over its centre.
  const POINT centre{(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2};
  // When a child or another window covers the centre, the messages go straight to this window and
  // the foreground is left unchanged; a group box whose centre lies under one of its buttons is
  // such a case.
  if (WindowFromPoint(centre) == window)
    return InputClickAt(centre);
  if (std::string error = CheckReachable(window); !error.empty())
    return error;
  POINT local = centre;
  MapWindowPoints(0, window, &local, 1);
  PostMessageW(window, WM_LBUTTONDOWN, 1, MAKELPARAM(local.x, local.y));
  PostMessageW(window, WM_LBUTTONUP, 0, MAKELPARAM(local.x, local.y));
  Settle(window);
  return "";
}

HWND FindWindowByText(std::u16string_view text) {
  std::vector<HWND> windows;
  for (HWND top : GetTopLevelWindows())
    if (IsWindowVisible(top)) {
      windows.push_back(top);
      CollectVisible(top, windows);
    }
  // Searching from the back returns the match collected last: a later top-level tree wins, and
  // within a tree a descendant wins over its ancestor.
  auto found = std::find_if(windows.rbegin(), windows.rend(), [&](HWND w) { return GetWindowTextW(w) == text; });
  return found == windows.rend() ? 0 : *found;
}

std::string InputSoftKey(int key) {
  const HWND window = GetForegroundWindow();
  const HWND bar = SHFindMenuBar(window);
  if (bar == 0)
    return "the window has no soft-key bar";
  if (std::string error = CheckReachable(bar); !error.empty())
    return error;
  // The bar answers 0 for a key past its items, a grayed item or a separator.
  if (SendMessageW(bar, MBM_PRESSSOFTKEY, static_cast<WPARAM>(key), 0) == 0)
    return "no such soft key";
  Settle(bar);
  return "";
}

std::string InputChooseMenuItem(std::u16string_view text) {
  const HWND window = GetForegroundWindow();
  if (std::string error = CheckReachable(window); !error.empty())
    return error;
  // The copy gives ChooseItem a null-terminated string, which a string_view does not promise.
  const std::u16string copy(text);
  if (const HWND bar = SHFindMenuBar(window);
      bar != 0 && SendMessageW(bar, MBM_CHOOSEITEM, 0, reinterpret_cast<LPARAM>(copy.c_str())) != 0) {
    Settle(bar);
    return "";
  }
  const HWND commandBar = CommandBar_Find(window);
  std::vector<HMENU> menus;
  if (commandBar != 0)
    SendToThread(GetWindowThreadId(commandBar), [&] {
      menus = CommandBar_Menus(commandBar);
      return intptr_t{0};
    });
  for (HMENU menu : menus) {
    uint32_t id = 0;
    if (FindInMenu(menu, text, id)) {
      // The id goes in the low word with notification code 0, and it is posted to the window, not
      // to the bar.
      PostMessageW(window, WM_COMMAND, MAKEWPARAM(static_cast<uint16_t>(id), 0), 0);
      Settle(window);
      return "";
    }
  }
  return "no menu item with that text";
}

std::string InputChooseComboItem(HWND combo, int index) {
  if (std::string error = CheckReachable(combo); !error.empty())
    return error;
  // With 3 items, indexes 0 to 2 pass and 3 is refused.
  if (index < 0 || index >= SendMessageW(combo, CB_GETCOUNT, 0, 0))
    return "no such item";
  const HWND parent = GetParent(combo);
  // CBN_SELCHANGE is posted only when the selection changes; choosing the item already selected
  // posts nothing but still settles.
  if (SendMessageW(combo, CB_GETCURSEL, 0, 0) != index) {
    PostMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
    if (parent != 0)
      PostMessageW(parent, WM_COMMAND,
                   MAKEWPARAM(static_cast<uint16_t>(GetDlgCtrlID(combo)), static_cast<uint16_t>(CBN_SELCHANGE)),
                   static_cast<LPARAM>(combo));
  }
  Settle(combo);
  return "";
}

std::string InputType(std::u16string_view text) {
  HWND target = GetFocus();
  if (target == 0)
    target = GetForegroundWindow();
  if (std::string error = CheckReachable(target); !error.empty())
    return error;
  for (char16_t c : text)
    PostMessageW(target, WM_CHAR, c, 1);
  Settle(target);
  return "";
}

namespace {

bool BoxIsOpen(uint64_t serial) {
  const std::vector<TMessageBoxInfo> boxes = OpenMessageBoxes();
  // Matching by serial keeps a box opened after the answer from being taken for the answered one.
  return std::any_of(boxes.begin(), boxes.end(), [serial](const TMessageBoxInfo& box) { return box.Serial == serial; });
}

} // namespace

std::string InputAnswerBox(int button) {
  if (OpenMessageBoxes().empty())
    return "no message box is open";
  uint64_t answered = 0;
  if (!AnswerMessageBox(button, &answered))
    return "the box has no such button";
  // The box closes on its own thread; then what its answer started settles:
  // the UI thread goes idle, or the next box opens (a walk asking its next
  // question keeps the UI thread busy with its label updates meanwhile).
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kSettleMilliseconds);
  // Both waits share one deadline, so the whole call waits about five seconds at most.
  while (BoxIsOpen(answered) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const uint32_t ui = GetUiThreadId();
  // Without a UI thread, or when called on it, there is nothing that could be waited for, so it
  // returns at once.
  if (ui == 0 || ui == GetCurrentThreadId())
    return "";
  // Waits in 10 millisecond slices and stops early as soon as another box opens.
  while (std::chrono::steady_clock::now() < deadline && OpenMessageBoxes().empty() && !WaitForThreadIdle(ui, 10)) {
  }
  return "";
}

std::string InputOk() {
  const HWND window = GetForegroundWindow();
  if (std::string error = CheckReachable(window); !error.empty())
    return error;
  PostMessageW(window, WM_COMMAND, MAKEWPARAM(IDOK, 0), 0);
  Settle(window);
  return "";
}

std::string InputToolButton(int index) {
  const HWND bar = CommandBar_Find(GetForegroundWindow());
  if (bar == 0)
    return "the window has no command bar";
  if (std::string error = CheckReachable(bar); !error.empty())
    return error;
  // The bar answers 0 for an index past its buttons or a button without TBSTATE_ENABLED.
  if (SendMessageW(bar, TB_PRESSBUTTONAT, static_cast<WPARAM>(index), 0) == 0)
    return "no such tool button";
  Settle(bar);
  return "";
}

std::string InputClose() {
  HWND window = GetForegroundWindow();
  if (window == 0) {
    const std::vector<HWND> windows = GetTopLevelWindows();
    // Falls back to the first window that GetTopLevelWindows returns.
    window = windows.empty() ? 0 : windows.front();
  }
  if (window == 0)
    return "no window to close";
  // No reachability check: WM_CLOSE is posted even while a box is open and is handled once the
  // thread gets to it.
  PostMessageW(window, WM_CLOSE, 0, 0);
  Settle(window);
  return "";
}

} // namespace vexlor::platform
