#pragma once

#include "platform/Windows.h"

#include <cstdint>
#include <string>
#include <vector>

// Menus, the soft-key bar built from a menu resource, and the command bar.
namespace vexlor::platform {

constexpr UINT MF_STRING = 0x0000;
constexpr UINT MF_GRAYED = 0x0001;
constexpr UINT MF_POPUP = 0x0010;
constexpr UINT MF_SEPARATOR = 0x0800;

struct TMenuItem {
  UINT Flags = MF_STRING;
  uint32_t Id = 0;
  HMENU Popup = 0;
  std::u16string Text;
};

HMENU CreateMenu();
HMENU CreatePopupMenu();
// IdOrPopup is the command id, or with MF_POPUP the submenu's handle.
bool AppendMenuW(HMENU menu, UINT flags, uintptr_t idOrPopup, std::u16string_view text);
bool DestroyMenu(HMENU menu);
int GetMenuItemCount(HMENU menu);
bool GetMenuItems(HMENU menu, std::vector<TMenuItem>& items);
bool IsMenu(HMENU menu);
// A new menu built from the menu resource Id.
HMENU LoadMenuW(HINSTANCE instance, uint32_t id);

// --- Soft-key bar -------------------------------------------------------------------

constexpr uint32_t SHCMBF_EMPTYBAR = 0x0001;
constexpr uint32_t SHCMBF_HMENU = 0x0010;

struct SHMENUBARINFO {
  uint32_t cbSize = 36;
  HWND hwndParent = 0;
  uint32_t dwFlags = 0;
  uint32_t nToolBarId = 0;
  HINSTANCE hInstRes = 0;
  int nBmpId = 0;
  int cBmpImages = 0;
  HWND hwndMB = 0;
  uint32_t clrBk = 0;
};

// Makes the bar of window hwndParent: its first top item is the left soft key,
// the second the right one. A key whose item is a popup opens it; otherwise
// the key sends the item's command. Fails for a missing window or resource.
bool SHCreateMenuBar(SHMENUBARINFO& info);
// The soft-key bar of a window, 0 for none.
HWND SHFindMenuBar(HWND window);

inline constexpr char16_t kMenuBarClass[] = u"menu_worker";
// Messages of the soft-key bar. Press: wParam 0 left, 1 right. Choose: lParam
// the item's text (const char16_t*), taken from the open popup or else from
// the right key's; 1 when found. GetOpen: the open popup menu or 0.
constexpr UINT MBM_PRESSSOFTKEY = WM_USER + 0x150;
constexpr UINT MBM_CHOOSEITEM = WM_USER + 0x151;
constexpr UINT MBM_GETOPENMENU = WM_USER + 0x152;
constexpr UINT MBM_GETMENU = WM_USER + 0x153;

// --- Command bar --------------------------------------------------------------------------

constexpr uint8_t TBSTATE_ENABLED = 0x04;
constexpr uint8_t TBSTYLE_BUTTON = 0x00;
constexpr uint8_t TBSTYLE_AUTOSIZE = 0x10;
constexpr UINT TB_INSERTBUTTON = 0x0415;
constexpr UINT TB_BUTTONCOUNT = 0x0418;
constexpr UINT TB_GETBUTTON = 0x0417;
// A click on the button at index wParam (the input path uses it).
constexpr UINT TB_PRESSBUTTONAT = WM_USER + 0x160;
constexpr HINSTANCE HINST_COMMCTRL = static_cast<HINSTANCE>(-1);
constexpr int IDB_STD_SMALL_COLOR = 0;
constexpr int IDB_VIEW_SMALL_COLOR = 4;

inline constexpr char16_t kCommandBarClass[] = u"CommandBar";

struct TBBUTTON {
  int iBitmap = 0;
  int idCommand = 0;
  uint8_t fsState = 0;
  uint8_t fsStyle = 0;
  uintptr_t dwData = 0;
  intptr_t iString = 0;
};

HWND CommandBar_Create(HINSTANCE instance, HWND parent, int id);
// 0 for no command bar.
int CommandBar_Height(HWND bar);
bool CommandBar_Show(HWND bar, bool show);
// The index of the first image added, -1 on failure.
int CommandBar_AddBitmap(HWND bar, HINSTANCE instance, int bitmapId, int images, int width, int height);
bool CommandBar_AddAdornments(HWND bar, uint32_t flags, uint32_t reserved);
HWND CommandBar_InsertComboBox(HWND bar, HINSTANCE instance, int width, uint32_t style, uint32_t comboId, int position);
bool CommandBar_InsertMenubarEx(HWND bar, HINSTANCE instance, HMENU menu, int position);
bool CommandBar_DrawMenuBar(HWND bar, int button);
// The menus inserted into a command bar, in order of position.
std::vector<HMENU> CommandBar_Menus(HWND bar);
// The command bar of a window, 0 for none.
HWND CommandBar_Find(HWND window);

} // namespace vexlor::platform
