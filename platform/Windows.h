#pragma once

#include "platform/SystemText.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// Windows and messages: window classes, a tree of windows each owned by the
// thread that created it, one message queue per thread, sent and posted
// messages, and the procedures of the built-in control classes. Handles are
// small numbers from a table, 0 for none.
namespace vexlor::platform {

using HWND = uint32_t;
using HMENU = uint32_t;
using HINSTANCE = uint32_t;
using HICON = uint32_t;
using HBRUSH = uint32_t;
using ATOM = uint16_t;
using UINT = uint32_t;
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;
using WNDPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);

struct POINT {
  int32_t x = 0;
  int32_t y = 0;
};

struct RECT {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
};

struct MSG {
  HWND hwnd = 0;
  UINT message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
};

struct WNDCLASSW {
  UINT style = 0;
  WNDPROC lpfnWndProc = nullptr;
  int cbClsExtra = 0;
  int cbWndExtra = 0;
  HINSTANCE hInstance = 0;
  HICON hIcon = 0;
  uint32_t hCursor = 0;
  HBRUSH hbrBackground = 0;
  std::u16string lpszMenuName;
  std::u16string lpszClassName;
};

// What WM_CREATE carries in its lParam.
struct CREATESTRUCTW {
  HINSTANCE hInstance = 0;
  HMENU hMenu = 0;
  HWND hwndParent = 0;
  int32_t cy = 0, cx = 0, y = 0, x = 0;
  uint32_t style = 0;
  const char16_t* lpszName = nullptr;
  const char16_t* lpszClass = nullptr;
  uint32_t dwExStyle = 0;
};

constexpr uint16_t LOWORD(uintptr_t v) { return static_cast<uint16_t>(v & 0xFFFF); }
constexpr uint16_t HIWORD(uintptr_t v) { return static_cast<uint16_t>((v >> 16) & 0xFFFF); }
constexpr WPARAM MAKEWPARAM(uint16_t low, uint16_t high) { return static_cast<WPARAM>(low) | (static_cast<WPARAM>(high) << 16); }
constexpr LPARAM MAKELPARAM(int low, int high) {
  return static_cast<LPARAM>(static_cast<uint32_t>((low & 0xFFFF) | ((high & 0xFFFF) << 16)));
}

// --- Messages ------------------------------------------------------------------

constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_CREATE = 0x0001;
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_MOVE = 0x0003;
constexpr UINT WM_SIZE = 0x0005;
constexpr UINT WM_ACTIVATE = 0x0006;
constexpr UINT WM_SETFOCUS = 0x0007;
constexpr UINT WM_KILLFOCUS = 0x0008;
constexpr UINT WM_SETTEXT = 0x000C;
constexpr UINT WM_GETTEXT = 0x000D;
constexpr UINT WM_GETTEXTLENGTH = 0x000E;
constexpr UINT WM_PAINT = 0x000F;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_ERASEBKGND = 0x0014;
constexpr UINT WM_SETTINGCHANGE = 0x001A;
constexpr UINT WM_SETFONT = 0x0030;
constexpr UINT WM_GETFONT = 0x0031;
constexpr UINT WM_NOTIFY = 0x004E;
constexpr UINT WM_NCDESTROY = 0x0082;
constexpr UINT WM_KEYDOWN = 0x0100;
constexpr UINT WM_KEYUP = 0x0101;
constexpr UINT WM_CHAR = 0x0102;
constexpr UINT WM_COMMAND = 0x0111;
constexpr UINT WM_CTLCOLORSTATIC = 0x0138;
constexpr UINT WM_LBUTTONDOWN = 0x0201;
constexpr UINT WM_LBUTTONUP = 0x0202;
constexpr UINT WM_USER = 0x0400;
constexpr UINT WM_APP = 0x8000;

constexpr WPARAM WA_INACTIVE = 0;
constexpr WPARAM WA_ACTIVE = 1;
constexpr WPARAM WA_CLICKACTIVE = 2;
constexpr WPARAM SPI_SETSIPINFO = 0x00E0;

// --- Styles ----------------------------------------------------------------------

constexpr uint32_t WS_OVERLAPPED = 0x00000000;
constexpr uint32_t WS_TABSTOP = 0x00010000;
constexpr uint32_t WS_SYSMENU = 0x00080000;
constexpr uint32_t WS_VSCROLL = 0x00200000;
constexpr uint32_t WS_BORDER = 0x00800000;
constexpr uint32_t WS_DISABLED = 0x08000000;
constexpr uint32_t WS_VISIBLE = 0x10000000;
constexpr uint32_t WS_POPUP = 0x80000000;
constexpr uint32_t WS_CHILD = 0x40000000;
constexpr uint32_t WS_EX_NODRAG = 0x40000000;
constexpr uint32_t WS_EX_CAPTIONOKBTN = 0x80000000;
constexpr uint32_t WS_EX_NOANIMATION = 0x04000000;

constexpr int32_t CW_USEDEFAULT = static_cast<int32_t>(0x80000000);

constexpr int GWL_WNDPROC = -4;
constexpr int GWL_ID = -12;
constexpr int GWL_STYLE = -16;
constexpr int GWL_EXSTYLE = -20;
constexpr int GWL_USERDATA = -21;

constexpr int SW_HIDE = 0;
constexpr int SW_SHOWNORMAL = 1;
constexpr int SW_SHOW = 5;

constexpr UINT SWP_NOSIZE = 0x0001;
constexpr UINT SWP_NOMOVE = 0x0002;
constexpr UINT SWP_NOZORDER = 0x0004;
constexpr UINT SWP_SHOWWINDOW = 0x0040;
constexpr UINT SWP_HIDEWINDOW = 0x0080;

// --- Errors ------------------------------------------------------------------------

constexpr uint32_t ERROR_INVALID_PARAMETER = 87;
constexpr uint32_t ERROR_INVALID_WINDOW_HANDLE = 1400;
constexpr uint32_t ERROR_INVALID_MENU_HANDLE = 1401;
constexpr uint32_t ERROR_CANNOT_FIND_WND_CLASS = 1407;
constexpr uint32_t ERROR_CLASS_ALREADY_EXISTS = 1410;
constexpr uint32_t ERROR_CLASS_DOES_NOT_EXIST = 1411;
constexpr uint32_t ERROR_CLASS_HAS_WINDOWS = 1412;
constexpr uint32_t ERROR_RESOURCE_NAME_NOT_FOUND = 1814;

// --- Classes and windows ----------------------------------------------------------

// The program's module instance (the only one).
HINSTANCE GetModuleHandleW();

// Class names compare without regard to case. Registering a name twice fails
// with ERROR_CLASS_ALREADY_EXISTS; the built-in control classes are always there.
ATOM RegisterClassW(const WNDCLASSW& windowClass);
bool UnregisterClassW(std::u16string_view className, HINSTANCE instance);
bool GetClassInfoW(std::u16string_view className, WNDCLASSW& windowClass);

// Bounds of a child are relative to its parent's client area; a top-level
// window with CW_USEDEFAULT gets the device's work area. WM_CREATE is sent
// before this returns; -1 from it destroys the window and gives 0.
HWND CreateWindowExW(uint32_t exStyle, std::u16string_view className, std::u16string_view windowName, uint32_t style,
                     int32_t x, int32_t y, int32_t width, int32_t height, HWND parent, HMENU menuOrId,
                     HINSTANCE instance, void* param);
HWND CreateWindowW(std::u16string_view className, std::u16string_view windowName, uint32_t style, int32_t x, int32_t y,
                   int32_t width, int32_t height, HWND parent, HMENU menuOrId, HINSTANCE instance, void* param);
// Sends WM_DESTROY to the window, then destroys its children the same way.
bool DestroyWindow(HWND window);
bool IsWindow(HWND window);

HWND GetParent(HWND window);
// Children in order of creation.
std::vector<HWND> GetChildWindows(HWND parent);
// Top-level windows of this process in order of creation.
std::vector<HWND> GetTopLevelWindows();
std::u16string GetClassNameW(HWND window);
int GetDlgCtrlID(HWND window);
uint32_t GetWindowThreadId(HWND window);

bool SetWindowTextW(HWND window, std::u16string_view text);
std::u16string GetWindowTextW(HWND window);
int GetWindowTextLengthW(HWND window);

intptr_t GetWindowLongW(HWND window, int index);
// Returns the previous value (0 with the last error set for a bad index).
intptr_t SetWindowLongW(HWND window, int index, intptr_t value);

// Previous visibility.
bool ShowWindow(HWND window, int command);
// True when the window and all its ancestors carry WS_VISIBLE.
bool IsWindowVisible(HWND window);
bool UpdateWindow(HWND window);
bool InvalidateRect(HWND window, const RECT* area, bool erase);
bool SetWindowPos(HWND window, HWND insertAfter, int32_t x, int32_t y, int32_t width, int32_t height, UINT flags);
bool MoveWindow(HWND window, int32_t x, int32_t y, int32_t width, int32_t height, bool repaint);
// The outer rectangle in screen coordinates.
bool GetWindowRect(HWND window, RECT& rect);
// (0, 0, width, height).
bool GetClientRect(HWND window, RECT& rect);
// From and To may be 0 for the screen.
int MapWindowPoints(HWND from, HWND to, POINT* points, UINT count);
// The deepest visible window under a screen point, 0 for none.
HWND WindowFromPoint(POINT point);

HWND SetFocus(HWND window);
HWND GetFocus();
// Activates a window: WM_ACTIVATE goes to the one losing and the one gaining.
// A window of another process (from FindWindowW) is raised in its own process.
bool SetForegroundWindow(HWND window);
HWND GetForegroundWindow();
// A top-level window by class (and title when not empty); the class search
// also finds a window of another process of the same device.
HWND FindWindowW(std::u16string_view className, std::u16string_view windowName);

// --- Messages and queues ------------------------------------------------------------

// Runs the window's procedure on the thread that owns the window. A sender on
// another thread waits and meanwhile handles messages sent to its own windows.
LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
bool PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// To a thread's queue, with no window.
bool PostThreadMessageW(uint32_t threadId, UINT message, WPARAM wParam, LPARAM lParam);
void PostQuitMessage(int exitCode);
// Waits for a message of the calling thread; 0 at WM_QUIT, 1 otherwise.
int GetMessageW(MSG& message, HWND window, UINT first, UINT last);
constexpr UINT PM_NOREMOVE = 0;
constexpr UINT PM_REMOVE = 1;
bool PeekMessageW(MSG& message, HWND window, UINT first, UINT last, UINT remove);
bool TranslateMessage(const MSG& message);
LRESULT DispatchMessageW(const MSG& message);
LRESULT DefWindowProcW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT CallWindowProcW(WNDPROC procedure, HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// A small number naming the calling thread.
uint32_t GetCurrentThreadId();
// True when the calling thread owns at least one window.
bool CurrentThreadOwnsWindows();
// The thread of the oldest top-level window still alive, 0 when none.
uint32_t GetUiThreadId();
// Waits until Done() holds, running the messages other threads send to the
// calling thread's windows meanwhile. Done is checked after every message and
// whenever a waiting thread is woken (see WakeMessageWaiters).
void WaitWithSentMessages(const std::function<bool()>& done);
// WaitWithSentMessages for a modal box: the calling thread's windows are also
// painted meanwhile, so that changes to the screen behind the box show.
void WaitModal(const std::function<bool()>& done);
// Wakes every thread inside WaitWithSentMessages or WaitModal so that it checks again.
void WakeMessageWaiters();
// Runs Work on the given thread the way a sent message runs, and waits. A
// thread that no longer exists runs nothing and gives 0.
intptr_t SendToThread(uint32_t threadId, const std::function<intptr_t()>& work);
// Waits up to Milliseconds until the thread is blocked waiting for messages
// with nothing pending (true), so that effects of posted input have settled.
bool WaitForThreadIdle(uint32_t threadId, int milliseconds);

// --- Built-in control messages and notifications ------------------------------------

constexpr UINT BN_CLICKED = 0;
constexpr UINT STN_CLICKED = 0;
constexpr UINT BM_GETCHECK = 0x00F0;
constexpr UINT BM_SETCHECK = 0x00F1;
constexpr UINT BM_CLICK = 0x00F5;
constexpr uint32_t BS_PUSHBUTTON = 0x0000;
constexpr uint32_t BS_GROUPBOX = 0x0007;
constexpr uint32_t SS_CENTER = 0x0001;
constexpr uint32_t SS_RIGHT = 0x0002;
constexpr uint32_t SS_ICON = 0x0003;
constexpr uint32_t SS_BITMAP = 0x000E;
constexpr uint32_t SS_TYPEMASK = 0x001F;
constexpr uint32_t SS_NOTIFY = 0x0100;
constexpr UINT STM_SETIMAGE = 0x0172;
constexpr UINT STM_GETIMAGE = 0x0173;
constexpr uint32_t ES_PASSWORD = 0x0020;
constexpr uint32_t ES_READONLY = 0x0800;
constexpr UINT EM_SETPASSWORDCHAR = 0x00CC;
constexpr UINT EM_GETPASSWORDCHAR = 0x00D2;
constexpr UINT EN_CHANGE = 0x0300;

constexpr UINT LB_ADDSTRING = 0x0180;
constexpr UINT LB_INSERTSTRING = 0x0181;
constexpr UINT LB_DELETESTRING = 0x0182;
constexpr UINT LB_RESETCONTENT = 0x0184;
constexpr UINT LB_SETCURSEL = 0x0186;
constexpr UINT LB_GETCURSEL = 0x0188;
constexpr UINT LB_GETTEXT = 0x0189;
constexpr UINT LB_GETTEXTLEN = 0x018A;
constexpr UINT LB_GETCOUNT = 0x018B;
constexpr UINT LB_FINDSTRING = 0x018F;
constexpr UINT LB_GETANCHORINDEX = 0x019D;
constexpr UINT LB_GETCARETINDEX = 0x019F;
constexpr UINT LBN_SELCHANGE = 1;
constexpr LRESULT LB_ERR = -1;

constexpr UINT CB_LIMITTEXT = 0x0141;
constexpr UINT CB_ADDSTRING = 0x0143;
constexpr UINT CB_DELETESTRING = 0x0144;
constexpr UINT CB_GETCOUNT = 0x0146;
constexpr UINT CB_GETCURSEL = 0x0147;
constexpr UINT CB_GETLBTEXT = 0x0148;
constexpr UINT CB_GETLBTEXTLEN = 0x0149;
constexpr UINT CB_INSERTSTRING = 0x014A;
constexpr UINT CB_RESETCONTENT = 0x014B;
constexpr UINT CB_FINDSTRING = 0x014C;
constexpr UINT CB_SETCURSEL = 0x014E;
constexpr UINT CBN_SELCHANGE = 1;
constexpr LRESULT CB_ERR = -1;

constexpr UINT PBM_SETRANGE = 0x0401;
constexpr UINT PBM_SETPOS = 0x0402;
constexpr UINT PBM_SETRANGE32 = 0x0406;
constexpr UINT PBM_GETRANGE = 0x0407;
constexpr UINT PBM_GETPOS = 0x0408;

using HTREEITEM = uintptr_t;
constexpr HTREEITEM TVI_ROOT = 0xFFFF0000;
constexpr HTREEITEM TVI_FIRST = 0xFFFF0001;
constexpr HTREEITEM TVI_LAST = 0xFFFF0002;
constexpr HTREEITEM TVI_SORT = 0xFFFF0003;
constexpr UINT TVIF_TEXT = 0x0001;
constexpr UINT TVM_INSERTITEMW = 0x1132;
constexpr UINT TVM_GETCOUNT = 0x1105;
constexpr UINT TVM_SETITEMW = 0x113F;
constexpr UINT TVM_GETITEMW = 0x113E;

struct TVITEMW {
  UINT mask = 0;
  HTREEITEM hItem = 0;
  const char16_t* pszText = nullptr;
  int cchTextMax = 0;
};

struct TVINSERTSTRUCTW {
  HTREEITEM hParent = 0;
  HTREEITEM hInsertAfter = 0;
  TVITEMW item;
};

// The class names of the built-in controls.
inline constexpr char16_t kStaticClass[] = u"STATIC";
inline constexpr char16_t kButtonClass[] = u"BUTTON";
inline constexpr char16_t kListBoxClass[] = u"Listbox";
inline constexpr char16_t kComboBoxClass[] = u"ComboBox";
inline constexpr char16_t kEditClass[] = u"Edit";
inline constexpr char16_t kProgressClass[] = u"msctls_progress32";
inline constexpr char16_t kTreeViewClass[] = u"SysTreeView32";
inline constexpr char16_t kListViewClass[] = u"SysListView32";

// The state a built-in control shows, for displays and automation: list items,
// the selection, the progress range and position, tree item texts.
struct TControlContent {
  std::vector<std::u16string> Items;
  int Selected = -1;
  int Low = 0, High = 100, Position = 0;
  uintptr_t Image = 0;
  std::vector<int> Levels; // the depth of each tree item, 0 for a root item
};
bool GetControlContent(HWND window, TControlContent& content);

struct INITCOMMONCONTROLSEX {
  uint32_t dwSize = 8;
  uint32_t dwICC = 0;
};
bool InitCommonControlsEx(const INITCOMMONCONTROLSEX& init);

} // namespace vexlor::platform
