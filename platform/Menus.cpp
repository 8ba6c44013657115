/*
 * Keeps menus as item lists in a map keyed by handles numbered from 1, and implements the soft-key
 * bar and the command bar as window classes whose procedures act on per-window state. Menus are
 * built from resource templates recursively, with each popup getting its own handle. Lookups copy
 * the item list out under the window system's lock, so callers walk the copies and can recurse
 * without holding that lock. The soft-key bar lies along the bottom of the screen and turns key
 * presses and item choices into WM_COMMAND posted to its owner. The command bar is a child of its
 * window, holds buttons, menus and combo boxes, and posts button commands to its parent.
 */
#include "platform/Menus.h"

#include "platform/DeviceProfile.h"
#include "platform/Display.h"
#include "platform/Resources.h"
#include "platform/WindowsInternal.h"

#include <algorithm>
#include <map>

namespace vexlor::platform {

using namespace detail;

namespace {

struct TMenus {
  std::map<HMENU, std::vector<TMenuItem>> Menus;
  // Starts at 1 so that 0 never names a menu; handles are not reused after DestroyMenu.
  HMENU Next = 1;
};

// Guarded by the window system's lock.
TMenus& Menus() {
  // Allocated once and never freed.
  static TMenus* menus = new TMenus;
  return *menus;
}

HMENU NewMenu() {
  std::lock_guard lock(Lock());
  const HMENU handle = Menus().Next++;
  // operator[] creates an empty item list, so AppendMenuW accepts the handle at once.
  Menus().Menus[handle];
  return handle;
}

HMENU BuildMenu(const std::vector<TMenuTemplate>& items) {
  const HMENU menu = NewMenu();
  for (const TMenuTemplate& item : items) {
    if (item.Separator)
      AppendMenuW(menu, MF_SEPARATOR, item.Id, u"");
    else if (!item.Items.empty())
      AppendMenuW(menu, MF_POPUP, BuildMenu(item.Items), item.Text);
    else
      AppendMenuW(menu, MF_STRING, item.Id, item.Text);
  }
  return menu;
}

// Finds the item with Text in Menu or its submenus.
bool FindItem(HMENU menu, std::u16string_view text, TMenuItem& found) {
  std::vector<TMenuItem> items;
  if (!GetMenuItems(menu, items))
    return false;
  for (const TMenuItem& item : items) {
    // Unlike the search in Input.cpp, an item is compared before its submenu and may be a popup or
    // grayed; callers check its flags.
    if (item.Text == text && !(item.Flags & MF_SEPARATOR)) {
      found = item;
      return true;
    }
    if ((item.Flags & MF_POPUP) && FindItem(item.Popup, text, found))
      return true;
  }
  return false;
}

// --- Soft-key bar --------------------------------------------------------------------

struct TMenuBarState : TControlState {
  HWND Owner = 0;
  HMENU Menu = 0;
  HMENU Open = 0;
};

LRESULT PressSoftKey(HWND bar, TMenuBarState& state, size_t key) {
  std::vector<TMenuItem> items;
  // Key indexes the top-level items: 0 is the left soft key and 1 the right.
  if (!GetMenuItems(state.Menu, items) || key >= items.size())
    return 0;
  const TMenuItem& item = items[key];
  if (item.Flags & MF_POPUP) {
    // Pressing the key of the open popup closes it; pressing the other popup key switches to that
    // one.
    state.Open = state.Open == item.Popup ? 0 : item.Popup;
    InvalidateRect(bar, nullptr, true);
    return 1;
  }
  // The open menu is cleared before the grayed check, so a refused press still closes it.
  state.Open = 0;
  if (item.Flags & (MF_GRAYED | MF_SEPARATOR))
    return 0;
  return PostMessageW(state.Owner, WM_COMMAND, MAKEWPARAM(static_cast<uint16_t>(item.Id), 0), 0) ? 1 : 0;
}

LRESULT ChooseItem(HWND bar, TMenuBarState& state, const char16_t* text) {
  if (!text)
    return 0;
  HMENU menu = state.Open;
  if (menu == 0) {
    std::vector<TMenuItem> items;
    // With no menu open, only the right soft key's popup (item 1) is searched; a closed left popup
    // is never searched.
    if (GetMenuItems(state.Menu, items) && items.size() > 1 && (items[1].Flags & MF_POPUP))
      menu = items[1].Popup;
  }
  TMenuItem item;
  // Separators cannot match because FindItem skips them; popups and grayed items are refused here.
  if (menu == 0 || !FindItem(menu, text, item) || (item.Flags & (MF_POPUP | MF_GRAYED)))
    return 0;
  state.Open = 0;
  InvalidateRect(bar, nullptr, true);
  return PostMessageW(state.Owner, WM_COMMAND, MAKEWPARAM(static_cast<uint16_t>(item.Id), 0), 0) ? 1 : 0;
}

// --- Command bar ------------------------------------------------------------------------

struct TCommandBarState : TControlState {
  std::vector<TBBUTTON> Buttons;
  // Kept sorted by position through stable_sort in CommandBar_InsertMenubarEx.
  std::vector<std::pair<int, HMENU>> Menus; // position, menu
  // Count of images added so far, which is also the index the next added set begins at.
  int Images = 0;
  uint32_t Adornments = 0;
};

LRESULT InsertButton(TCommandBarState& state, WPARAM index, LPARAM lParam) {
  const TBBUTTON* button = reinterpret_cast<const TBBUTTON*>(lParam);
  if (!button)
    return 0;
  // An index past the end appends, as the device's toolbar does.
  const size_t at = std::min<size_t>(index, state.Buttons.size());
  state.Buttons.insert(state.Buttons.begin() + static_cast<std::ptrdiff_t>(at), *button);
  return 1;
}

LRESULT PressButtonAt(HWND bar, TCommandBarState& state, WPARAM index) {
  // WPARAM is unsigned, so an index of -1 from a caller wraps to a huge value and fails the bound
  // check.
  if (index >= state.Buttons.size() || !(state.Buttons[index].fsState & TBSTATE_ENABLED))
    return 0;
  return PostMessageW(GetParent(bar), WM_COMMAND, MAKEWPARAM(static_cast<uint16_t>(state.Buttons[index].idCommand), 0), 0);
}

} // namespace

// --- Menus ------------------------------------------------------------------------------

HMENU CreateMenu() { return NewMenu(); }
HMENU CreatePopupMenu() { return NewMenu(); }

bool AppendMenuW(HMENU menu, UINT flags, uintptr_t idOrPopup, std::u16string_view text) {
  std::lock_guard lock(Lock());
  const auto found = Menus().Menus.find(menu);
  if (found == Menus().Menus.end()) {
    SetLastError(ERROR_INVALID_MENU_HANDLE);
    return false;
  }
  TMenuItem item;
  item.Flags = flags;
  // A popup item keeps the submenu handle and an ordinary item its id; a separator's text is
  // dropped.
  if (flags & MF_POPUP)
    item.Popup = static_cast<HMENU>(idOrPopup);
  else
    item.Id = static_cast<uint32_t>(idOrPopup);
  if (!(flags & MF_SEPARATOR))
    item.Text = std::u16string(text);
  found->second.push_back(item);
  return true;
}

bool DestroyMenu(HMENU menu) {
  std::vector<TMenuItem> items;
  // Submenus are destroyed first from a copy of the list, and the lock is taken only for the
  // erase.
  if (!GetMenuItems(menu, items))
    return false;
  for (const TMenuItem& item : items)
    if (item.Flags & MF_POPUP)
      DestroyMenu(item.Popup);
  std::lock_guard lock(Lock());
  Menus().Menus.erase(menu);
  return true;
}

int GetMenuItemCount(HMENU menu) {
  std::vector<TMenuItem> items;
  // Returns -1 for a handle the map does not hold.
  return GetMenuItems(menu, items) ? static_cast<int>(items.size()) : -1;
}

bool GetMenuItems(HMENU menu, std::vector<TMenuItem>& items) {
  std::lock_guard lock(Lock());
  const auto found = Menus().Menus.find(menu);
  if (found == Menus().Menus.end()) {
    SetLastError(ERROR_INVALID_MENU_HANDLE);
    return false;
  }
  items = found->second;
  return true;
}

bool IsMenu(HMENU menu) {
  std::lock_guard lock(Lock());
  return Menus().Menus.count(menu) != 0;
}

HMENU LoadMenuW(HINSTANCE, uint32_t id) {
  std::vector<TMenuTemplate> items;
  if (!FindMenuResource(id, items))
    return 0;
  return BuildMenu(items);
}

// --- Soft-key bar ---------------------------------------------------------------------

namespace detail {

LRESULT MenuBarProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* state = StateOf<TMenuBarState>(window);
  if (!state)
    return DefWindowProcW(window, message, wParam, lParam);
  switch (message) {
  case MBM_PRESSSOFTKEY: return PressSoftKey(window, *state, wParam);
  case MBM_CHOOSEITEM: return ChooseItem(window, *state, reinterpret_cast<const char16_t*>(lParam));
  case MBM_GETOPENMENU: return static_cast<LRESULT>(state->Open);
  case MBM_GETMENU: return static_cast<LRESULT>(state->Menu);
  default: return DefWindowProcW(window, message, wParam, lParam);
  }
}

} // namespace detail

bool SHCreateMenuBar(SHMENUBARINFO& info) {
  // Reset first so every failure leaves the output at 0.
  info.hwndMB = 0;
  if (!IsWindow(info.hwndParent)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  HMENU menu = 0;
  if (info.dwFlags & SHCMBF_HMENU) {
    // With SHCMBF_HMENU the menu comes from the resource nToolBarId; otherwise the bar starts with
    // an empty menu.
    menu = LoadMenuW(info.hInstRes, info.nToolBarId);
    if (menu == 0)
      return false;
  } else {
    menu = CreateMenu();
  }
  const TDeviceProfile& device = DeviceProfile();
  std::vector<TMenuItem> items;
  GetMenuItems(menu, items);
  std::u16string text;
  for (const TMenuItem& item : items)
    text += (text.empty() ? u"" : u" | ") + item.Text;
  // Full screen width along the bottom edge: a screen 320 high with a bar 26 high places it at y
  // 294.
  const HWND bar = CreateWindowExW(0, kMenuBarClass, text, WS_POPUP | WS_VISIBLE, 0,
                                   device.ScreenHeight - device.MenuBarHeight, device.ScreenWidth,
                                   device.MenuBarHeight, info.hwndParent, 0, info.hInstRes, nullptr);
  if (bar == 0) {
    // The menu would otherwise stay in the map with no bar to own it.
    DestroyMenu(menu);
    return false;
  }
  auto state = std::make_unique<TMenuBarState>();
  state->Owner = info.hwndParent;
  state->Menu = menu;
  // Until the state is set, MenuBarProc finds none and leaves every message to DefWindowProcW.
  SetState(bar, std::move(state));
  info.hwndMB = bar;
  return true;
}

HWND SHFindMenuBar(HWND window) {
  std::lock_guard lock(Lock());
  // Returns the first bar whose parent is Window, skipping windows that are being destroyed.
  for (const auto& candidate : AllWindowsLocked())
    if (candidate->Parent == window && candidate->ClassName == kMenuBarClass && !candidate->Destroying)
      return candidate->Handle;
  return 0;
}

// --- Command bar ------------------------------------------------------------------------

namespace detail {

LRESULT CommandBarProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* state = StateOf<TCommandBarState>(window);
  if (!state)
    return DefWindowProcW(window, message, wParam, lParam);
  switch (message) {
  case TB_INSERTBUTTON: return InsertButton(*state, wParam, lParam);
  case TB_BUTTONCOUNT: return static_cast<LRESULT>(state->Buttons.size());
  case TB_PRESSBUTTONAT: return PressButtonAt(window, *state, wParam);
  // The notifications of the bar's combo boxes are the owner window's to handle.
  case WM_COMMAND: return SendMessageW(GetParent(window), message, wParam, lParam);
  case TB_GETBUTTON:
    // Copies the button into the caller's TBBUTTON; an index past the end or a null pointer gives
    // 0.
    if (wParam >= state->Buttons.size() || lParam == 0)
      return 0;
    *reinterpret_cast<TBBUTTON*>(lParam) = state->Buttons[wParam];
    return 1;
  default: return DefWindowProcW(window, message, wParam, lParam);
  }
}

} // namespace detail

HWND CommandBar_Create(HINSTANCE instance, HWND parent, int id) {
  RECT client;
  if (!GetClientRect(parent, client))
    return 0;
  // The bar spans the parent's client width at the profile's height; the control id travels in the
  // menu argument, as for child windows.
  const HWND bar = CreateWindowExW(0, kCommandBarClass, u"", WS_CHILD | WS_VISIBLE, 0, 0, client.right,
                                   DeviceProfile().CommandBarHeight, parent, static_cast<HMENU>(id), instance, nullptr);
  if (bar != 0)
    SetState(bar, std::make_unique<TCommandBarState>());
  return bar;
}

int CommandBar_Height(HWND bar) {
  RECT rect;
  // Gives 0 for a window of another class or an unknown handle.
  return GetClassNameW(bar) == kCommandBarClass && GetWindowRect(bar, rect) ? rect.bottom - rect.top : 0;
}

bool CommandBar_Show(HWND bar, bool show) {
  if (!IsWindow(bar))
    return false;
  ShowWindow(bar, show ? SW_SHOW : SW_HIDE);
  return true;
}

int CommandBar_AddBitmap(HWND bar, HINSTANCE, int, int images, int, int) {
  auto* state = StateOf<TCommandBarState>(bar);
  if (!state)
    return -1;
  const int first = state->Images;
  // The standard sets hold 15 images; a count of 0 means the whole set.
  state->Images += images > 0 ? images : 15;
  return first;
}

bool CommandBar_AddAdornments(HWND bar, uint32_t flags, uint32_t) {
  auto* state = StateOf<TCommandBarState>(bar);
  if (!state)
    return false;
  // Replaces the earlier flags rather than adding to them.
  state->Adornments = flags;
  return true;
}

namespace {

// Where the bar's combo boxes begin: its right end, else the left edge of the
// combo boxes already in it.
int ComboBoxesLeft(HWND bar, int right) {
  for (HWND child : GetChildWindows(bar)) {
    RECT rect;
    if (GetClassNameW(child) == kComboBoxClass && GetWindowRect(child, rect)) {
      // The rectangle is passed as its two corner points and converted from screen to bar
      // coordinates.
      MapWindowPoints(0, bar, reinterpret_cast<POINT*>(&rect), 2);
      right = std::min(right, static_cast<int>(rect.left));
    }
  }
  return right;
}

} // namespace

// Menus and buttons are laid out from the left; combo boxes go in from the
// right end, each new one left of the ones before it, so that none covers them.
HWND CommandBar_InsertComboBox(HWND bar, HINSTANCE instance, int width, uint32_t style, uint32_t comboId, int) {
  if (!StateOf<TCommandBarState>(bar))
    return 0;
  RECT client;
  GetClientRect(bar, client);
  // One pixel separates neighbours: with client.right 240 a first box 80 wide starts at 159, and a
  // second box 60 wide starts at 98. The box sits from y 1 to one pixel above the bottom, and it
  // is visible only when Style includes WS_VISIBLE.
  const int left = ComboBoxesLeft(bar, client.right) - 1 - width;
  return CreateWindowExW(0, kComboBoxClass, u"", style | WS_CHILD, left, 1, width, client.bottom - 2, bar,
                         static_cast<HMENU>(comboId), instance, nullptr);
}

bool CommandBar_InsertMenubarEx(HWND bar, HINSTANCE, HMENU menu, int position) {
  auto* state = StateOf<TCommandBarState>(bar);
  if (!state || !IsMenu(menu))
    return false;
  state->Menus.emplace_back(position, menu);
  // A stable sort keeps menus inserted at equal positions in the order they were added.
  std::stable_sort(state->Menus.begin(), state->Menus.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  return true;
}

bool CommandBar_DrawMenuBar(HWND bar, int) {
  if (!StateOf<TCommandBarState>(bar))
    return false;
  return InvalidateRect(bar, nullptr, true);
}

std::vector<HMENU> CommandBar_Menus(HWND bar) {
  std::vector<HMENU> menus;
  if (auto* state = StateOf<TCommandBarState>(bar))
    for (const auto& [position, menu] : state->Menus)
      menus.push_back(menu);
  return menus;
}

HWND CommandBar_Find(HWND window) {
  for (HWND child : GetChildWindows(window))
    if (GetClassNameW(child) == kCommandBarClass)
      return child;
  return 0;
}

} // namespace vexlor::platform
