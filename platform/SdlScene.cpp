/*
 * Builds a TScene snapshot of the device screen from the live window list and computes the
 * rectangles of shell bars, menus, drop-downs, command bars and message boxes. GatherScene first
 * copies the visible windows under the window lock in painting order. It then groups them by
 * owning thread and has each thread read its own controls' content, menus and password characters
 * through SendToThread. Finally it turns command bars, the soft-key bar and shell state into scene
 * fields. The layout functions depend only on a TScene and a text-width callback, not on a font or
 * canvas.
 */
#include "platform/SdlScene.h"

#include "core/Strings.h"
#include "platform/Menus.h"
#include "platform/Shell.h"
#include "platform/WindowsInternal.h"

#include <algorithm>
#include <map>

namespace vexlor::platform::sdl {

namespace {

// A scene window plus what gathering needs besides it: the owning thread's id (0 when the window
// has no queue) and its creation order.
struct TRawWindow {
  TSceneWindow Window;
  uint32_t Thread = 0;
  uint64_t Order = 0;
};

// The caller must hold detail::Lock(). A child counts as visible only when every ancestor is
// visible too; a child whose parent handle is not found counts as visible.
bool VisibleLocked(const detail::TWindow& window) {
  if (!(window.Style & WS_VISIBLE) || window.Destroying)
    return false;
  if (window.Style & WS_CHILD)
    if (const auto parent = detail::FindWindowLocked(window.Parent))
      return VisibleLocked(*parent);
  return true;
}

// Child bounds are relative to the parent, so the origins up the chain are summed: a child at
// (5,10) inside a top-level window at (0,26) lands at (5,36). Non-child windows keep their bounds
// as screen coordinates.
POINT OriginLocked(const detail::TWindow& window) {
  POINT origin{window.Bounds.left, window.Bounds.top};
  if (window.Style & WS_CHILD)
    if (const auto parent = detail::FindWindowLocked(window.Parent)) {
      const POINT above = OriginLocked(*parent);
      origin.x += above.x;
      origin.y += above.y;
    }
  return origin;
}

// The visible windows in painting order: top-level windows in order of
// creation with the foreground one last; each followed by its children (in
// order of creation, depth first) and then by the popups it owns.
std::vector<TRawWindow> CollectWindows(HWND foreground) {
  // The lock is held for the whole walk so parents and styles cannot change midway. It is released
  // on return, before GatherScene sends anything to other threads.
  std::lock_guard lock(detail::Lock());
  const auto all = detail::AllWindowsLocked();
  std::multimap<HWND, const detail::TWindow*> children, popups;
  std::vector<const detail::TWindow*> roots;
  for (const auto& window : all) {
    if (!VisibleLocked(*window))
      continue;
    // Children are keyed by parent, owned non-child windows (popups) by owner, and the rest are
    // roots.
    if (window->Style & WS_CHILD)
      children.emplace(window->Parent, window.get());
    else if (window->Parent != 0)
      popups.emplace(window->Parent, window.get());
    else
      roots.push_back(window.get());
  }
  // Moves the foreground root to the end so it paints last, keeping the other roots in creation
  // order. If the foreground is not a root, nothing moves.
  std::stable_partition(roots.begin(), roots.end(), [&](const auto* w) { return w->Handle != foreground; });
  std::vector<TRawWindow> out;
  // A std::function lets the lambda call itself.
  std::function<void(const detail::TWindow&, int)> add = [&](const detail::TWindow& window, int depth) {
    TRawWindow raw;
    TSceneWindow& scene = raw.Window;
    scene.Handle = window.Handle;
    scene.Parent = window.Parent;
    scene.ClassName = window.ClassName;
    scene.Text = window.Text;
    scene.Style = window.Style;
    scene.ExStyle = window.ExStyle;
    const POINT origin = OriginLocked(window);
    // Keeps the window's size, placed at its screen origin.
    scene.Screen = RECT{origin.x, origin.y, origin.x + window.Bounds.right - window.Bounds.left,
                        origin.y + window.Bounds.bottom - window.Bounds.top};
    scene.Depth = depth;
    raw.Thread = window.Queue ? window.Queue->ThreadId : 0;
    raw.Order = window.Order;
    out.push_back(std::move(raw));
    // Multimaps keep equal keys in insertion order, which is creation order.
    for (auto [it, end] = children.equal_range(window.Handle); it != end; ++it)
      add(*it->second, depth + 1);
    // Popups are added at depth 0 after their owner's whole child tree, and their own popups then
    // follow them in the same way.
    if (depth == 0)
      for (auto [it, end] = popups.equal_range(window.Handle); it != end; ++it)
        add(*it->second, 0);
  };
  for (const auto* root : roots)
    add(*root, 0);
  return out;
}

// Empty when the menu handle is 0 or GetMenuItems fails; only the separator, grayed and popup
// flags are kept.
std::vector<TSceneMenuItem> MenuItems(HMENU menu) {
  std::vector<TMenuItem> items;
  std::vector<TSceneMenuItem> out;
  if (menu != 0 && GetMenuItems(menu, items))
    for (const TMenuItem& item : items)
      out.push_back(TSceneMenuItem{item.Text, (item.Flags & MF_SEPARATOR) != 0, (item.Flags & MF_GRAYED) != 0,
                                   (item.Flags & MF_POPUP) != 0});
  return out;
}

struct TThreadPart {
  std::vector<size_t> Windows; // indexes into the collected list
};

// Runs on the thread that owns the windows: reads what only it may read.
void ReadOwnedState(std::vector<TRawWindow>& windows, const std::vector<size_t>& indexes, HWND menuBar,
                    HMENU& softKeyMenu, HMENU& openMenu, std::map<HWND, std::pair<std::vector<HMENU>, int>>& bars) {
  // Each index must name a window owned by the calling thread. Each call writes only its own
  // entries of windows, while softKeyMenu, openMenu and bars are shared by every call GatherScene
  // makes.
  for (size_t index : indexes) {
    TSceneWindow& window = windows[index].Window;
    const std::u16string& name = window.ClassName;
    // Stores the edit control's password character so the renderer can mask the text.
    if (name == kEditClass)
      window.PasswordChar = static_cast<char16_t>(SendMessageW(window.Handle, EM_GETPASSWORDCHAR, 0, 0));
    if (name == kMenuBarClass) {
      // Only the foreground's soft-key bar has its menu and currently open submenu read.
      if (window.Handle == menuBar) {
        softKeyMenu = static_cast<HMENU>(SendMessageW(window.Handle, MBM_GETMENU, 0, 0));
        openMenu = static_cast<HMENU>(SendMessageW(window.Handle, MBM_GETOPENMENU, 0, 0));
      }
    } else if (name == kCommandBarClass) {
      // The bar's menus and toolbar button count are stored by handle; AddCommandBar turns them
      // into a scene bar later.
      bars[window.Handle] = {CommandBar_Menus(window.Handle),
                             static_cast<int>(SendMessageW(window.Handle, TB_BUTTONCOUNT, 0, 0))};
    } else {
      // Every class other than menu bars and command bars has its content read here.
      GetControlContent(window.Handle, window.Content);
    }
  }
}

// Each top-level item of each menu becomes one title. Titles and Dropdowns stay parallel, with an
// empty dropdown for items that open no popup.
void AddCommandBar(TScene& scene, const TSceneWindow& window, const std::vector<HMENU>& menus, int buttons) {
  TSceneCommandBar bar;
  bar.Bounds = window.Screen;
  bar.Buttons = buttons;
  std::vector<TMenuItem> items;
  for (HMENU menu : menus)
    if (GetMenuItems(menu, items))
      for (const TMenuItem& item : items) {
        bar.Titles.push_back(TSceneMenuItem{item.Text, (item.Flags & MF_SEPARATOR) != 0,
                                            (item.Flags & MF_GRAYED) != 0, (item.Flags & MF_POPUP) != 0});
        bar.Dropdowns.push_back((item.Flags & MF_POPUP) ? MenuItems(item.Popup) : std::vector<TSceneMenuItem>{});
      }
  scene.CommandBars.push_back(std::move(bar));
}

} // namespace

// Order matters: the foreground is resolved before collecting, because it decides the painting
// order. Owned state is read per thread before the scene lists are built from it.
TScene GatherScene() {
  TScene scene;
  scene.Device = DeviceProfile();
  HWND foreground = GetForegroundWindow();
  const HWND focus = GetFocus();
  // A popup the window owns (its soft-key bar) stands for its owner.
  if (const HWND owner = GetParent(foreground);
      owner != 0 && !(static_cast<uint32_t>(GetWindowLongW(foreground, GWL_STYLE)) & WS_CHILD))
    foreground = owner;
  std::vector<TRawWindow> windows = CollectWindows(foreground);
  // If the foreground is not among the visible windows, the last visible unowned top-level window
  // in the list takes its place. That is the last one created, since no partition moved anything.
  // It stays 0 when there is none.
  if (std::none_of(windows.begin(), windows.end(), [&](const TRawWindow& w) { return w.Window.Handle == foreground; })) {
    foreground = 0;
    for (const TRawWindow& raw : windows)
      if (raw.Window.Depth == 0 && raw.Window.Parent == 0)
        foreground = raw.Window.Handle;
  }
  HWND menuBar = 0;
  std::map<uint32_t, std::vector<size_t>> byThread;
  for (size_t i = 0; i < windows.size(); ++i) {
    TSceneWindow& window = windows[i].Window;
    window.Focused = window.Handle == focus;
    window.Painted = PaintedBitmaps(window.Handle);
    // The soft-key bar is the menu-bar window whose parent is the resolved foreground; if several
    // match, the last in painting order wins.
    if (window.ClassName == kMenuBarClass && window.Parent == foreground)
      menuBar = window.Handle;
    byThread[windows[i].Thread].push_back(i);
  }

  HMENU softKeyMenu = 0, openMenu = 0;
  std::map<HWND, std::pair<std::vector<HMENU>, int>> bars;
  for (const auto& [thread, indexes] : byThread)
    SendToThread(thread, [&, &indexes = indexes] {
      ReadOwnedState(windows, indexes, menuBar, softKeyMenu, openMenu, bars);
      return intptr_t{0};
    });

  for (TRawWindow& raw : windows) {
    // Command bars become scene bars and also stay in Windows, while menu bars are left out of
    // Windows.
    if (raw.Window.ClassName == kCommandBarClass)
      AddCommandBar(scene, raw.Window, bars[raw.Window.Handle].first, bars[raw.Window.Handle].second);
    if (raw.Window.ClassName == kMenuBarClass) {
      if (raw.Window.Handle == menuBar)
        scene.SoftKeys.Bounds = raw.Window.Screen;
      continue; // the shell draws the soft keys itself
    }
    scene.Windows.push_back(std::move(raw.Window));
  }

  // The first two soft-key menu items become the left and right keys. The raw items are read again
  // because only they carry the Popup handle, which is matched against the open menu. Both lists
  // come from the same menu, so items[key] lines up with keys[key].
  if (menuBar != 0) {
    scene.SoftKeys.Present = true;
    const std::vector<TSceneMenuItem> keys = MenuItems(softKeyMenu);
    std::vector<TMenuItem> items;
    GetMenuItems(softKeyMenu, items);
    for (size_t key = 0; key < 2 && key < keys.size(); ++key) {
      scene.SoftKeys.Keys[key] = keys[key];
      if (openMenu != 0 && items[key].Popup == openMenu)
        scene.SoftKeys.OpenKey = static_cast<int>(key);
    }
    if (scene.SoftKeys.OpenKey >= 0)
      scene.SoftKeys.OpenItems = MenuItems(openMenu);
  }

  TShellState shell;
  // The SIP button needs both the shell flag and a device with an input panel. The OK button shows
  // for the shell's done button or for WS_EX_CAPTIONOKBTN on the foreground.
  if (foreground != 0 && GetShellState(foreground, shell)) {
    scene.NavigationBar = !(shell.FullScreenFlags & SHFS_HIDETASKBAR);
    scene.StartIcon = !(shell.FullScreenFlags & SHFS_HIDESTARTICON);
    scene.SipButton = (shell.FullScreenFlags & SHFS_SHOWSIPBUTTON) && scene.Device.InputPanelHeight > 0;
    scene.Title = shell.NavBarText;
    scene.OkButton = shell.DoneButton || (static_cast<uint32_t>(GetWindowLongW(foreground, GWL_EXSTYLE)) & WS_EX_CAPTIONOKBTN);
  }
  scene.SipShown = SipIsShown() && scene.Device.InputPanelHeight > 0;
  scene.Boxes = OpenMessageBoxes();
  return scene;
}

// --- Layout -------------------------------------------------------------------------------

bool SameClass(std::u16string_view a, std::u16string_view b) {
  // Case-insensitive per character through LowCase; lengths must match exactly.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char16_t x, char16_t y) { return LowCase(x) == LowCase(y); });
}

// Relies on parents preceding their children in scene.Windows, as CollectWindows orders them. Each
// child is clipped to its parent's already clipped area, while top-level windows, popups and
// children with no recorded parent are clipped to the screen.
std::vector<RECT> VisibleAreas(const TScene& scene) {
  const RECT screen{0, 0, scene.Device.ScreenWidth, scene.Device.ScreenHeight};
  std::map<HWND, RECT> byHandle;
  std::vector<RECT> areas;
  for (const TSceneWindow& window : scene.Windows) {
    const auto parent = byHandle.find(window.Parent);
    const RECT limit = window.Depth > 0 && parent != byHandle.end() ? parent->second : screen;
    areas.push_back(byHandle[window.Handle] = Intersect(limit, window.Screen));
  }
  return areas;
}

const TSceneWindow* WindowAt(const TScene& scene, POINT point) {
  const std::vector<RECT> areas = VisibleAreas(scene);
  // Walks from the last painted window back, so the topmost window containing the point wins.
  for (size_t i = areas.size(); i-- > 0;)
    if (Contains(areas[i], point))
      return &scene.Windows[i];
  return nullptr;
}

const TSceneWindow* FindSceneWindow(const TScene& scene, HWND handle) {
  for (const TSceneWindow& window : scene.Windows)
    if (window.Handle == handle)
      return &window;
  return nullptr;
}

RECT NavigationBarRect(const TScene& scene) {
  return scene.NavigationBar ? RECT{0, 0, scene.Device.ScreenWidth, scene.Device.TaskbarHeight} : RECT{};
}

// A square inset by 3 pixels: with TaskbarHeight 26 it is 20×20 at (3,3).
RECT StartIconRect(const TScene& scene) {
  if (!scene.NavigationBar || !scene.StartIcon)
    return RECT{};
  const int size = scene.Device.TaskbarHeight - 6;
  return RECT{3, 3, 3 + size, 3 + size};
}

RECT OkButtonRect(const TScene& scene, const TTextWidth& width) {
  if (!scene.NavigationBar || !scene.OkButton)
    return RECT{};
  // At least TaskbarHeight wide. With a 240-pixel screen, height 26 and "ok" 12 pixels wide, w is
  // 26, giving {211,3,237,23}.
  const int w = std::max(width(u"ok") + 14, scene.Device.TaskbarHeight);
  return RECT{scene.Device.ScreenWidth - 3 - w, 3, scene.Device.ScreenWidth - 3, scene.Device.TaskbarHeight - 3};
}

namespace {

// Uses the real menu bar's bounds when one exists, otherwise a MenuBarHeight strip at the bottom
// of the screen.
RECT SoftKeyBar(const TScene& scene) {
  if (scene.SoftKeys.Present)
    return scene.SoftKeys.Bounds;
  const TDeviceProfile& d = scene.Device;
  return RECT{0, d.ScreenHeight - d.MenuBarHeight, d.ScreenWidth, d.ScreenHeight};
}

int SipWidth(const TScene& scene) { return scene.SipButton ? 36 : 0; }

} // namespace

RECT SoftKeyRect(const TScene& scene, int key) {
  const RECT bar = SoftKeyBar(scene);
  // The SIP button takes the middle of the bar. On a 0..240 bar with the button shown, key 0 gets
  // 0..102, any other key 138..240, and the button 102..138.
  const int middle = (bar.left + bar.right) / 2, half = SipWidth(scene) / 2;
  return key == 0 ? RECT{bar.left, bar.top, middle - half, bar.bottom} : RECT{middle + half, bar.top, bar.right, bar.bottom};
}

RECT SipButtonRect(const TScene& scene) {
  if (!scene.SipButton)
    return RECT{};
  const RECT bar = SoftKeyBar(scene);
  const int middle = (bar.left + bar.right) / 2, half = SipWidth(scene) / 2;
  return RECT{middle - half, bar.top, middle + half, bar.bottom};
}

RECT InputPanelRect(const TScene& scene) {
  if (!scene.SipShown)
    return RECT{};
  const RECT bar = SoftKeyBar(scene);
  // The input panel sits directly above the soft-key bar.
  return RECT{0, bar.top - scene.Device.InputPanelHeight, scene.Device.ScreenWidth, bar.top};
}

TMenuLayout LayoutMenu(const TScene& scene, const std::vector<TSceneMenuItem>& items, const RECT& anchor, bool above,
                       int lineHeight, const TTextWidth& width) {
  const int screenWidth = scene.Device.ScreenWidth;
  // The width is at least 80 and at least the widest text plus 28, capped at the screen width. The
  // height is 2 border pixels plus 7 per separator and lineHeight+6 per item, so two items and a
  // separator at lineHeight 14 give 49.
  int w = 80, h = 2;
  for (const TSceneMenuItem& item : items) {
    w = std::max(w, width(item.Text) + 28);
    h += item.Separator ? 7 : lineHeight + 6;
  }
  w = std::min(w, screenWidth);
  TMenuLayout layout;
  // Menus opening upward from an anchor whose centre is in the right half align their right edge
  // with it. The top is clamped at 0, so a tall menu may cover its anchor.
  const bool rightAligned = above && (anchor.left + anchor.right) / 2 > screenWidth / 2;
  int left = rightAligned ? anchor.right - w : anchor.left;
  left = std::clamp(left, 0, screenWidth - w);
  const int top = above ? std::max(0, anchor.top - h) : anchor.bottom;
  layout.Frame = RECT{left, top, left + w, top + h};
  int y = top + 1;
  for (const TSceneMenuItem& item : items) {
    const int itemHeight = item.Separator ? 7 : lineHeight + 6;
    layout.Items.push_back(RECT{left + 1, y, left + w - 1, y + itemHeight});
    y += itemHeight;
  }
  return layout;
}

TMenuLayout LayoutSoftKeyMenu(const TScene& scene, int lineHeight, const TTextWidth& width) {
  // An empty layout when no soft key owns the open menu.
  if (scene.SoftKeys.OpenKey < 0)
    return TMenuLayout{};
  return LayoutMenu(scene, scene.SoftKeys.OpenItems, SoftKeyRect(scene, scene.SoftKeys.OpenKey), true, lineHeight, width);
}

TDropDownLayout LayoutDropDown(const TScene& scene, const TSceneWindow& combo, int lineHeight) {
  const int rowHeight = lineHeight + 2;
  const int count = static_cast<int>(combo.Content.Items.size());
  const int screenTop = NavigationBarRect(scene).bottom;
  const int screenBottom = SoftKeyBar(scene).top;
  const int below = screenBottom - combo.Screen.bottom - 2, above = combo.Screen.top - screenTop - 2;
  // Opens downward when every row fits below, or when there is at least as much room below as
  // above.
  const bool down = below >= count * rowHeight || below >= above;
  // Rows that fit in the larger space, kept between 1 and the item count (at least 1).
  const int rows = std::clamp(std::max(below, above) / rowHeight, 1, std::max(1, count));
  TDropDownLayout layout;
  // Scrolls so the selected item is the last visible row: 10 items, 4 rows and Selected 7 give
  // First 4. A negative selection gives 0.
  layout.First = std::clamp(combo.Content.Selected - rows + 1, 0, std::max(0, count - rows));
  const int height = std::min(rows, count) * rowHeight + 2;
  const int top = down ? combo.Screen.bottom : combo.Screen.top - height;
  layout.Frame = RECT{combo.Screen.left, top, combo.Screen.right, top + height};
  for (int i = 0; i < rows && layout.First + i < count; ++i)
    layout.Items.push_back(RECT{combo.Screen.left + 1, top + 1 + i * rowHeight, combo.Screen.right - 1,
                                top + 1 + (i + 1) * rowHeight});
  return layout;
}

TCommandBarLayout LayoutCommandBar(const TSceneCommandBar& bar, const TTextWidth& width) {
  TCommandBarLayout layout;
  // A 2-pixel inset, titles of text width plus 12, a 4-pixel gap before the buttons only when
  // titles exist, then 23-pixel buttons.
  const int top = bar.Bounds.top + 2, bottom = bar.Bounds.bottom - 2;
  int x = bar.Bounds.left + 2;
  for (const TSceneMenuItem& title : bar.Titles) {
    const int w = width(title.Text) + 12;
    layout.Titles.push_back(RECT{x, top, x + w, bottom});
    x += w;
  }
  x += bar.Titles.empty() ? 0 : 4;
  for (int i = 0; i < bar.Buttons; ++i, x += 23)
    layout.Buttons.push_back(RECT{x, top, x + 23, bottom});
  return layout;
}

// index counts titles across all bars in order: with bars of 3 and 2 titles, index 4 is the second
// bar's title 1. It returns false when out of range.
bool FindDropdown(const TScene& scene, int index, const TSceneCommandBar*& bar, int& title) {
  for (const TSceneCommandBar& candidate : scene.CommandBars) {
    if (index >= 0 && index < static_cast<int>(candidate.Titles.size())) {
      bar = &candidate;
      title = index;
      return true;
    }
    index -= static_cast<int>(candidate.Titles.size());
  }
  return false;
}

// Unknown ids show "?".
const char16_t* ButtonText(int id) {
  switch (id) {
  case IDOK: return u"OK";
  case IDCANCEL: return u"Cancel";
  case IDABORT: return u"Abort";
  case IDRETRY: return u"Retry";
  case IDIGNORE: return u"Ignore";
  case IDYES: return u"Yes";
  case IDNO: return u"No";
  default: return u"?";
  }
}

// Each '\n' starts a paragraph, and a trailing '\r' is dropped. Words are packed greedily, and a
// line always takes at least one word. Every paragraph adds at least one line, so empty text
// yields one empty line.
std::vector<std::u16string> WrapText(std::u16string_view text, int width, const TTextWidth& measure) {
  std::vector<std::u16string> lines;
  size_t start = 0;
  for (;;) {
    const size_t end = std::min(text.find(u'\n', start), text.size());
    std::u16string_view paragraph = text.substr(start, end - start);
    if (!paragraph.empty() && paragraph.back() == u'\r')
      paragraph.remove_suffix(1);
    std::u16string line;
    size_t at = 0;
    while (at <= paragraph.size()) {
      size_t wordEnd = paragraph.find(u' ', at);
      if (wordEnd == std::u16string_view::npos)
        wordEnd = paragraph.size();
      std::u16string word(paragraph.substr(at, wordEnd - at));
      const std::u16string joined = line.empty() ? word : line + u" " + word;
      if (measure(joined) <= width || line.empty()) {
        line = joined;
      } else {
        lines.push_back(line);
        line = word;
      }
      // A word wider than the line is cut between characters.
      while (measure(line) > width && line.size() > 1) {
        size_t fit = 1;
        while (fit < line.size() && measure(std::u16string_view(line).substr(0, fit + 1)) <= width)
          ++fit;
        lines.push_back(line.substr(0, fit));
        line.erase(0, fit);
      }
      at = wordEnd + 1;
    }
    lines.push_back(line);
    if (end >= text.size())
      break;
    start = end + 1;
  }
  return lines;
}

TBoxLayout LayoutMessageBox(const TScene& scene, const TMessageBoxInfo& box, int lineHeight, const TTextWidth& width) {
  const TDeviceProfile& d = scene.Device;
  // Screens narrower than 200 pixels use a tighter margin, padding, gap and minimum button width.
  const bool small = d.ScreenWidth < 200;
  const int margin = small ? 4 : 8, pad = small ? 4 : 8;
  const int iconSize = std::string(MessageBoxIconName(box.Type)) == "none" ? 0 : d.IconWidth;
  TBoxLayout layout;
  const int boxWidth = d.ScreenWidth - 2 * margin;
  const int captionHeight = lineHeight + 6;
  // With a 240-pixel screen, margin and pad 8 and a 32-pixel icon, text starts at 57 and wraps at
  // 166 pixels.
  const int textLeft = margin + 1 + pad + (iconSize ? iconSize + pad : 0);
  const int textWidth = d.ScreenWidth - margin - 1 - pad - textLeft;
  layout.Lines = WrapText(box.Text, textWidth, width);
  const int textHeight = static_cast<int>(layout.Lines.size()) * lineHeight;
  const int buttonHeight = lineHeight + 9;
  layout.ButtonIds = MessageBoxButtons(box.Type);
  const int bodyHeight = std::max(iconSize, textHeight);
  // With lineHeight 14, two text lines and a 32-pixel icon: 1+20+8+32+8+23+8+1 = 101.
  const int height = 1 + captionHeight + pad + bodyHeight + pad + buttonHeight + pad + 1;
  const int areaTop = d.TaskbarHeight, areaBottom = d.ScreenHeight - d.MenuBarHeight;
  // Centred between the taskbar and the soft-key bar, never above the screen top.
  const int top = std::max(0, areaTop + (areaBottom - areaTop - height) / 2);
  layout.Frame = RECT{margin, top, margin + boxWidth, top + height};
  layout.Caption = RECT{margin + 1, top + 1, margin + boxWidth - 1, top + 1 + captionHeight};
  const int bodyTop = layout.Caption.bottom + pad;
  if (iconSize)
    layout.Icon = RECT{margin + 1 + pad, bodyTop, margin + 1 + pad + iconSize, bodyTop + iconSize};
  // Text shorter than the icon is centred against it vertically.
  layout.TextOrigin = POINT{textLeft, bodyTop + (bodyHeight - textHeight) / 2};
  std::vector<int> widths;
  int total = 0;
  const int gap = small ? 4 : 6;
  for (int id : layout.ButtonIds) {
    widths.push_back(std::max(small ? 44 : 56, width(ButtonText(id)) + 16));
    total += widths.back();
  }
  total += gap * (static_cast<int>(widths.size()) - 1);
  // The row of buttons and gaps is centred within the box.
  int x = margin + (boxWidth - total) / 2;
  const int buttonTop = bodyTop + bodyHeight + pad;
  for (int w : widths) {
    layout.Buttons.push_back(RECT{x, buttonTop, x + w, buttonTop + buttonHeight});
    x += w + gap;
  }
  return layout;
}

} // namespace vexlor::platform::sdl
