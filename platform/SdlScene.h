#pragma once

#include "platform/DeviceProfile.h"
#include "platform/Gdi.h"
#include "platform/MessageBox.h"
#include "platform/Windows.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// What the screen shows at one moment, copied out of the window system so
// that it can be drawn without holding its lock, and the places of the
// things a user can press (shell bars, menus, box buttons), which drawing and
// hit-testing share. Coordinates are device pixels (scale 1).
namespace vexlor::platform::sdl {

struct TSceneWindow {
  HWND Handle = 0;
  HWND Parent = 0;
  std::u16string ClassName;
  std::u16string Text;
  uint32_t Style = 0;
  uint32_t ExStyle = 0;
  RECT Screen;      // the outer rectangle in screen coordinates
  int Depth = 0;    // 0 for a top-level window or popup
  bool Focused = false;
  TControlContent Content;
  char16_t PasswordChar = 0;
  std::vector<std::shared_ptr<const TPaintedBitmap>> Painted; // what the program copied into it
};

struct TSceneMenuItem {
  std::u16string Text;
  bool Separator = false;
  bool Grayed = false;
  bool Popup = false;
};

// The soft-key bar of the foreground window.
struct TSceneSoftKeys {
  bool Present = false;
  RECT Bounds;
  TSceneMenuItem Keys[2];
  int OpenKey = -1; // the key whose popup is open
  std::vector<TSceneMenuItem> OpenItems;
};

// A command bar: the top items of its menus, then its tool buttons.
struct TSceneCommandBar {
  RECT Bounds;
  std::vector<TSceneMenuItem> Titles;
  std::vector<std::vector<TSceneMenuItem>> Dropdowns; // the popup of each title
  int Buttons = 0;
};

struct TScene {
  TDeviceProfile Device;
  std::vector<TSceneWindow> Windows; // in painting order, lowest first
  bool NavigationBar = true;
  std::u16string Title;
  bool OkButton = false;
  bool StartIcon = true;
  bool SipButton = false;
  bool SipShown = false;
  TSceneSoftKeys SoftKeys;
  std::vector<TSceneCommandBar> CommandBars;
  std::vector<TMessageBoxInfo> Boxes; // the top one last
};

// What the display itself keeps between frames: the open command-bar menu
// and the highlighted item of an open menu (-1 for none).
struct TViewState {
  int OpenDropdown = -1; // index into the command bars' titles, counted across bars
  int Highlight = -1;
  HWND OpenComboBox = 0; // the combo box whose drop-down list is open
};

// Copies the window system's state. Control contents come from the threads
// that own the controls, one round trip per thread.
TScene GatherScene();

// --- Layout shared by drawing and hit-testing ---------------------------------------

using TTextWidth = std::function<int(std::u16string_view)>;

inline bool Contains(const RECT& r, POINT p) { return p.x >= r.left && p.y >= r.top && p.x < r.right && p.y < r.bottom; }
inline RECT Intersect(const RECT& a, const RECT& b) {
  return RECT{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
}
// Class names compare without regard to case.
bool SameClass(std::u16string_view a, std::u16string_view b);

// The part of each window that shows, in the order of the scene's windows:
// its bounds clipped to its parent's part, as children are on the device.
std::vector<RECT> VisibleAreas(const TScene& scene);
// The topmost window shown at Point, null for none.
const TSceneWindow* WindowAt(const TScene& scene, POINT point);
const TSceneWindow* FindSceneWindow(const TScene& scene, HWND handle);

RECT NavigationBarRect(const TScene& scene);
RECT OkButtonRect(const TScene& scene, const TTextWidth& width);
RECT StartIconRect(const TScene& scene);
// The two soft keys and the input-panel button between them.
RECT SoftKeyRect(const TScene& scene, int key);
RECT SipButtonRect(const TScene& scene);
RECT InputPanelRect(const TScene& scene);

struct TMenuLayout {
  RECT Frame;
  std::vector<RECT> Items;
};
// A popup menu whose bottom edge sits on Anchor's top (soft keys) or whose top
// edge sits on Anchor's bottom (command-bar menus), inside the screen.
TMenuLayout LayoutMenu(const TScene& scene, const std::vector<TSceneMenuItem>& items, const RECT& anchor, bool above,
                       int lineHeight, const TTextWidth& width);
TMenuLayout LayoutSoftKeyMenu(const TScene& scene, int lineHeight, const TTextWidth& width);

// The drop-down list of an open combo box: below the box, or above it when
// there is more room there, as many rows as fit with the selected item among
// them. Items[i] shows item First + i.
struct TDropDownLayout {
  RECT Frame;
  int First = 0;
  std::vector<RECT> Items;
};
TDropDownLayout LayoutDropDown(const TScene& scene, const TSceneWindow& combo, int lineHeight);

struct TCommandBarLayout {
  std::vector<RECT> Titles;
  std::vector<RECT> Buttons;
};
TCommandBarLayout LayoutCommandBar(const TSceneCommandBar& bar, const TTextWidth& width);
// The command bar and title index of a dropdown counted across all bars.
bool FindDropdown(const TScene& scene, int index, const TSceneCommandBar*& bar, int& title);

struct TBoxLayout {
  RECT Frame;
  RECT Caption;
  RECT Icon; // empty for a box without icon
  std::vector<std::u16string> Lines;
  POINT TextOrigin;
  std::vector<int> ButtonIds;
  std::vector<RECT> Buttons;
};
TBoxLayout LayoutMessageBox(const TScene& scene, const TMessageBoxInfo& box, int lineHeight, const TTextWidth& width);

// Breaks Text at its line breaks and between words so that each line fits
// Width; a word longer than a line is broken between characters.
std::vector<std::u16string> WrapText(std::u16string_view text, int width, const TTextWidth& measure);

const char16_t* ButtonText(int id);

} // namespace vexlor::platform::sdl
