// TMiniAppWindow: the application window, its message loop and dispatch.

#include "gui/ztMiniGUI.h"

#include "core/Unicode.h"
#include "gui/ztMiniGUIMenus.h"
#include "platform/Menus.h"
#include "platform/MessageBox.h"
#include "platform/Resources.h"
#include "platform/Shell.h"

#include <algorithm>

namespace vexlor {

using namespace platform;

namespace {

// Command posts the quit message for this ID and for IDOK before it looks up any handler.
constexpr uint16_t kExitCommand = 199;

// The last entry whose key matches wins; a later registration replaces an
// earlier one in effect while both stay in the table.
template <typename Table, typename Key>
auto FindHandler(const Table& table, Key key) -> decltype(table.front().Handler) {
  // Walking backwards makes the most recently added matching entry win.
  for (auto entry = table.rbegin(); entry != table.rend(); ++entry) {
    // Resource-handler entries are keyed by ID, while click and char entries are keyed by Handle.
    // The requires test picks the field the table's entry type has.
    if constexpr (requires { entry->ID; }) {
      if (entry->ID == key)
        return entry->Handler;
    } else {
      if (entry->Handle == key)
        return entry->Handler;
    }
  }
  // An empty handler is returned when nothing matches, and callers test it as false.
  return {};
}

// Runs a handler of Window's tables. What it raises is told to the user
// through the window's error report, and the message loop goes on; the
// window is found again by its handle, since the handler may have freed it.
template <typename Handler, typename... Args>
void CallHandler(HWND Window, const Handler& handler, Args... args) {
  // Only std::exception is caught here; anything else thrown by a handler leaves CallHandler.
  try {
    handler(args...);
  } catch (const std::exception& error) {
    const std::u16string text = Utf8ToUtf16(error.what());
    if (TMiniAppWindow* window = TMiniAppWindow::FindWindowObject(Window))
      window->ReportError(text);
    else
      MessageBoxW(0, text, u"", MB_ICONHAND);
  }
}

} // namespace

TMiniGUIState& MiniGUI() {
  // The state is allocated once and never deleted, so it stays usable during static destruction,
  // including from window destructors.
  static TMiniGUIState* state = new TMiniGUIState;
  return *state;
}

// This empties all shared tables and resets the counters. Command IDs handed out later start at
// 500.
void MiniGUIInitialize() {
  TMiniGUIState& state = MiniGUI();
  state.WindowHandles.clear();
  state.WindowObjects.clear();
  state.ControlRegistry.clear();
  state.FontCache.clear();
  InitCommonControlsEx(INITCOMMONCONTROLSEX{8, 0x23});
  state.NextCommandID = 500;
  state.NextToolbarPosition = 0;
}

namespace {
// The toolkit starts with the program.
const bool gInitialized = (MiniGUIInitialize(), true);
} // namespace

// This is a linear search over every registered control, and it returns null for a handle no
// control owns.
TMiniAppControl* FindControl(HWND Handle) {
  for (TMiniAppControl* control : MiniGUI().ControlRegistry)
    if (control->Handle() == Handle)
      return control;
  return nullptr;
}

// --- Construction and properties ------------------------------------------------------------

TMiniAppWindow::TMiniAppWindow() : TMiniAppControl() {
  FAboutText = "Built with ztMiniGUI, a small toolkit for handheld windows.";
  // CW_USEDEFAULT bounds let the system choose position and size. CreateAppWindow replaces them
  // with the real rectangle.
  StoreBounds(CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT);
  FHandle = 0;
}

// Handlers are dropped first, so nothing can call back into this object while it is torn down.
TMiniAppWindow::~TMiniAppWindow() {
  FClickHandlers.clear();
  FResourceHandlers.clear();
  FCharHandlers.clear();
  FToolbar.reset();
  FMainMenu.reset();
  ReleaseBackground();
  // Later messages for the handle must not reach a destroyed object.
  TMiniGUIState& state = MiniGUI();
  // WindowHandles and WindowObjects are parallel vectors: an index pairs a handle with its object.
  // Both are erased at the same index, walking down so that erasing does not shift the indices
  // still to be visited.
  for (size_t i = state.WindowObjects.size(); i-- > 0;)
    if (state.WindowObjects[i] == this) {
      state.WindowObjects.erase(state.WindowObjects.begin() + static_cast<std::ptrdiff_t>(i));
      state.WindowHandles.erase(state.WindowHandles.begin() + static_cast<std::ptrdiff_t>(i));
    }
}

void TMiniAppWindow::SetDoneButtonVisible(bool Value) {
  // Returning early on an unchanged value keeps the shell from being called again.
  if (Value == FDoneButtonVisible)
    return;
  FDoneButtonVisible = Value;
  SHDoneButton(FHandle, Value ? SHDB_SHOW : SHDB_HIDE);
}

TMiniAppMainMenu* TMiniAppWindow::MainMenu() {
  // The menu is created on first use and owned by the window, and the pointer stays valid until
  // the destructor resets it.
  if (!FMainMenu)
    FMainMenu = std::make_unique<TMiniAppMainMenu>(this);
  return FMainMenu.get();
}

TMiniAppToolbar* TMiniAppWindow::Toolbar() {
  if (!FToolbar)
    FToolbar = std::make_unique<TMiniAppToolbar>(this);
  return FToolbar.get();
}

// This does not call Toolbar(), so asking for the height never creates a toolbar; it returns 0 if
// none exists.
int32_t TMiniAppWindow::ToolbarHeight() const { return FToolbar ? FToolbar->Height() : 0; }

void TMiniAppWindow::SetWindowTitle(const std::u16string& Value) {
  if (Value == FWindowTitle)
    return;
  FWindowTitle = Value;
  StoreText(Value);
  SHSetNavBarText(FHandle, FWindowTitle.c_str());
}

void TMiniAppWindow::SetShowTaskbar(bool Value) {
  if (Value == FShowTaskbar)
    return;
  FShowTaskbar = Value;
  ApplyFullScreen();
}

void TMiniAppWindow::SetShowSIPButton(bool Value) {
  if (Value == FShowSIPButton)
    return;
  FShowSIPButton = Value;
  ApplyFullScreen();
}

void TMiniAppWindow::SetShowStartIcon(bool Value) {
  if (Value == FShowStartIcon)
    return;
  FShowStartIcon = Value;
  ApplyFullScreen();
}

// --- Creation and the loop ------------------------------------------------------------------

void TMiniAppWindow::CreateAppWindow(const std::string& ClassName, int32_t MenuResourceID) {
  FClassName = ClassName;
  const HINSTANCE instance = GetModuleHandleW();
  FFontHandle = 0;
  MiniGUI().CurrentFont = FFontHandle;
  FWindowClass = WNDCLASSW{};
  FWindowClass.hInstance = instance;
  FWindowClass.lpfnWndProc = &TMiniAppWindow::WindowProc;
  FWindowClass.hIcon = LoadIconW(instance, u"MAINICON");
  FWindowClass.hbrBackground = 0x4000000F;
  FWindowClass.lpszClassName = Utf8ToUtf16(FClassName);
  // If window creation fails below, the class is unregistered again and the window is never added
  // to the shared tables.
  RegisterClassW(FWindowClass);
  FMenuBarHandle = CreateMenu();
  // The handle is recorded only after this call returns. Messages sent during creation therefore
  // reach WindowProc with no window object found.
  FHandle = CreateWindowExW(0xC4000000, FWindowClass.lpszClassName, FWindowTitle, FWindowStyle, Left(), Top(), Width(),
                            Height(), 0, FMenuBarHandle, instance, nullptr);
  if (FHandle == 0) {
    ReportError(u"Could not create application window!");
    UnregisterClassW(FWindowClass.lpszClassName, instance);
    return;
  }
  // The handle and the object are pushed together so the two vectors stay index-aligned.
  MiniGUI().WindowHandles.push_back(FHandle);
  MiniGUI().WindowObjects.push_back(this);
  LoadBackground();
  ApplyFont(FHandle);
  CreateMenuBar(MenuResourceID);
  ShowWindow(FHandle, SW_SHOW);
  ApplyFullScreen();
  SHSetNavBarText(FHandle, nullptr);
  UpdateWindow(FHandle);
  RECT rect;
  GetWindowRect(FHandle, rect);
  // The stored bounds come from the actual window, so Left, Top, Width and Height reflect what the
  // system chose.
  StoreBounds(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
}

void TMiniAppWindow::LoadBackground() {
  // Without a background resource name, or without a device context, no background is loaded and
  // the DC stays 0.
  if (FBackgroundResource.empty())
    return;
  const HDC dc = GetDC(FHandle);
  if (dc == 0)
    return;
  FBackgroundBitmap = LoadImageW(GetModuleHandleW(), FBackgroundResource, IMAGE_BITMAP, 0, 0, 0);
  FBackgroundDC = CreateCompatibleDC(dc);
  // The bitmap that was selected before is kept so ReleaseBackground can put it back before
  // deleting the DC.
  FPreviousBitmap = SelectObject(FBackgroundDC, FBackgroundBitmap);
  // The shared DC is what WM_ERASEBKGND uses for handles that have no window object.
  MiniGUI().CurrentBackgroundDC = FBackgroundDC;
  ReleaseDC(FHandle, dc);
}

void TMiniAppWindow::ReleaseBackground() {
  // The previous bitmap is restored before DeleteDC. The shared DC is cleared only if it is still
  // this window's.
  if (FBackgroundDC != 0) {
    SelectObject(FBackgroundDC, FPreviousBitmap);
    DeleteDC(FBackgroundDC);
    if (MiniGUI().CurrentBackgroundDC == FBackgroundDC)
      MiniGUI().CurrentBackgroundDC = 0;
  }
  if (FBackgroundBitmap != 0)
    DeleteObject(FBackgroundBitmap);
  // All three fields are zeroed, so a second call does nothing.
  FPreviousBitmap = 0;
  FBackgroundDC = 0;
  FBackgroundBitmap = 0;
}

void TMiniAppWindow::CreateMenuBar(int32_t MenuResourceID) {
  SHMENUBARINFO info;
  info.cbSize = 36;
  info.hwndParent = FHandle;
  info.hInstRes = GetModuleHandleW();
  // A positive ID builds the bar from that menu resource; zero or a negative value gives an empty
  // bar.
  if (MenuResourceID > 0) {
    info.dwFlags = SHCMBF_HMENU;
    info.nToolBarId = static_cast<uint32_t>(MenuResourceID);
  } else {
    info.dwFlags = SHCMBF_EMPTYBAR;
  }
  if (SHCreateMenuBar(info)) {
    FCESIPBarHandle = info.hwndMB;
  } else {
    // On failure the bar handle is 0 and an error box is shown, but window creation goes on.
    FCESIPBarHandle = 0;
    ShowError(u"Could not create menu bar!");
  }
}

void TMiniAppWindow::Run() {
  // From here on, WM_ERASEBKGND for handles with no window object finds no shared background.
  MiniGUI().CurrentBackgroundDC = 0;
  MSG message;
  // GetMessageW returns false after PostQuitMessage. That happens on WM_DESTROY, on the exit
  // command or on IDOK.
  while (GetMessageW(message, 0, 0, 0)) {
    TranslateMessage(message);
    DispatchMessageW(message);
  }
}

// --- Handlers, full screen, errors, boxes ------------------------------------------------------

void TMiniAppWindow::AddClickHandler(uint32_t Handle, TOnMiniClick Handler) {
  // Adding a handler for a key that already has one keeps both entries, and FindHandler picks the
  // newer one.
  FClickHandlers.push_back(TMiniClickHandler{Handle, Handler});
}

void TMiniAppWindow::AddResourceHandler(uint16_t ID, TOnMiniClick Handler) {
  FResourceHandlers.push_back(TMiniResourceHandler{ID, Handler});
}

void TMiniAppWindow::AddCharHandler(uint32_t Handle, TOnMiniChar Handler) {
  FCharHandlers.push_back(TMiniCharHandler{Handle, Handler});
}

void TMiniAppWindow::ApplyFullScreen() {
  // Each of the three settings chooses a show or a hide flag, and this runs again on every
  // activation.
  const uint32_t flags = (FShowTaskbar ? SHFS_SHOWTASKBAR : SHFS_HIDETASKBAR) |
                         (FShowSIPButton ? SHFS_SHOWSIPBUTTON : SHFS_HIDESIPBUTTON) |
                         (FShowStartIcon ? SHFS_SHOWSTARTICON : SHFS_HIDESTARTICON);
  SHInitDialog(SHINITDLGINFO{SHIDIM_FLAGS, FHandle, SHIDIF_DONEBUTTON | SHIDIF_SIZEDLGFULLSCREEN});
  SHFullScreen(FHandle, flags);
}

void TMiniAppWindow::ReportError(const std::u16string& Text) {
  // The error code is read first, before any other call can change it.
  const int32_t code = static_cast<int32_t>(GetLastError());
  if (FOnMiniAppError)
    FOnMiniAppError(code, Utf16ToUtf8(Text));
  else
    ShowError(Text);
}

int32_t TMiniAppWindow::ShowMessageBox(const std::u16string& Text, uint32_t Flags) {
  return MessageBoxW(FHandle, Text, FWindowTitle, Flags);
}

// --- Dispatch ------------------------------------------------------------------------------------

TMiniAppWindow* TMiniAppWindow::FindWindowObject(HWND Window) {
  // First the handle is looked up among the windows, newest first. Failing that, the code climbs
  // from the control owning the handle through its parents to the first one that is a
  // TMiniAppWindow. Unknown handles give null.
  const TMiniGUIState& state = MiniGUI();
  for (size_t i = state.WindowHandles.size(); i-- > 0;)
    if (state.WindowHandles[i] == Window)
      return state.WindowObjects[i];
  for (TMiniAppControl* control = FindControl(Window); control; control = control->ParentControl())
    if (auto* window = dynamic_cast<TMiniAppWindow*>(control))
      return window;
  return nullptr;
}

LRESULT TMiniAppWindow::WindowProc(HWND Window, UINT Message, WPARAM wParam, LPARAM lParam) {
  TMiniAppWindow* window = FindWindowObject(Window);
  switch (Message) {
  // Every case that does not return falls through to DefWindowProcW below.
  case WM_DESTROY: PostQuitMessage(0); break;
  case WM_ACTIVATE:
    if (window && (LOWORD(wParam) == WA_ACTIVE || LOWORD(wParam) == WA_CLICKACTIVE))
      try {
        window->ApplyFullScreen();
      } catch (...) {
        // Activation goes on whatever the shell says.
      }
    break;
  case WM_ERASEBKGND: {
    // When no window object is found, the shared background DC is used; with neither, erasing is
    // left to the default procedure.
    const uint32_t dc = window ? window->FBackgroundDC : MiniGUI().CurrentBackgroundDC;
    if (dc != 0)
      return EraseBackgroundFrom(Window, wParam, dc);
    break;
  }
  case WM_SETTINGCHANGE:
    if (window && LOWORD(wParam) == SPI_SETSIPINFO)
      window->RefreshBounds();
    break;
  case WM_CHAR:
    if (window)
      window->Character(wParam);
    break;
  case WM_COMMAND: Command(window, Window, wParam, lParam); break;
  case WM_CTLCOLORSTATIC:
    if (window && window->FBackgroundDC != 0)
      if (const LRESULT brush = window->TransparentStatic(Window, wParam, lParam))
        return brush;
    break;
  default: break;
  }
  return DefWindowProcW(Window, Message, wParam, lParam);
}

LRESULT TMiniAppWindow::GroupBoxProc(HWND Window, UINT Message, WPARAM wParam, LPARAM lParam) {
  // Statics inside a group box get the same transparent painting as the window's own statics.
  // FindWindowObject reaches the window through the group's parent chain; other messages go to the
  // group box's previous procedure.
  if (Message == WM_CTLCOLORSTATIC)
    return WindowProc(Window, Message, wParam, lParam);
  return CallWindowProcW(MiniGUI().GroupBoxPreviousProc, Window, Message, wParam, lParam);
}

void TMiniAppWindow::Command(TMiniAppWindow* window, HWND Window, WPARAM wParam, LPARAM lParam) {
  const uint16_t id = LOWORD(wParam);
  // Quitting is only posted, so the handlers below still run for this message.
  if (id == kExitCommand || id == IDOK)
    PostQuitMessage(0);
  if (!window)
    return;
  if (id > 0)
    if (const TOnMiniClick handler = FindHandler(window->FResourceHandlers, id))
      CallHandler(Window, handler);
  // A positive lParam is taken as the handle of the control sending the command, and its click
  // handler is looked up under that key.
  if (lParam <= 0)
    return;
  // The handler may have freed the window: find it again by its handle.
  window = FindWindowObject(Window);
  if (!window)
    return;
  if (const TOnMiniClick handler = FindHandler(window->FClickHandlers, static_cast<uint32_t>(lParam)))
    CallHandler(Window, handler);
}

// Typed characters go to the OnChar of the focused control, else to the
// window's own OnChar, else to the handler registered under handle 0.
void TMiniAppWindow::Character(WPARAM wParam) {
  // Handlers are tried in the order focused control, then window, then 0. Only the first key that
  // has a handler gets the character.
  std::vector<uint32_t> keys;
  if (const HWND focus = GetFocus(); focus != 0 && focus != FHandle)
    keys.push_back(focus);
  keys.push_back(FHandle);
  keys.push_back(0);
  for (const uint32_t key : keys)
    if (const TOnMiniChar handler = FindHandler(FCharHandlers, key)) {
      CallHandler(FHandle, handler, static_cast<char16_t>(LOWORD(wParam)));
      return;
    }
}

LRESULT TMiniAppWindow::EraseBackgroundFrom(HWND Window, WPARAM wParam, uint32_t dc) {
  RECT client;
  GetClientRect(Window, client);
  // The bitmap is copied from its origin to the whole client area. Returning 1 makes WindowProc
  // skip the default erase.
  BitBlt(static_cast<HDC>(wParam), client.left, client.top, client.right - client.left, client.bottom - client.top, dc,
         0, 0, SRCCOPY);
  return 1;
}

// A transparent static shows the part of the background bitmap behind it.
LRESULT TMiniAppWindow::TransparentStatic(HWND Window, WPARAM wParam, LPARAM lParam) {
  TMiniAppControl* control = FindControl(static_cast<HWND>(lParam));
  // A return of 0 makes WindowProc fall through to DefWindowProcW.
  if (!control || !control->Transparent())
    return 0;
  const HDC dc = static_cast<HDC>(wParam);
  SetBkMode(dc, TRANSPARENT);
  RECT client, rect;
  GetClientRect(control->Handle(), client);
  GetWindowRect(control->Handle(), rect);
  // The control's screen rectangle is mapped into Window's client coordinates, and its top-left
  // becomes the source offset in the background bitmap.
  MapWindowPoints(0, Window, reinterpret_cast<POINT*>(&rect), 2);
  // For a control whose parent is another control, the parent's Left and Top are added. For
  // example, a mapped offset of 8,16 with a parent at 4,100 reads the bitmap from 12,116.
  if (control->ParentControl() != this && control->ParentControl()) {
    rect.left += control->ParentControl()->Left();
    rect.top += control->ParentControl()->Top();
  }
  BitBlt(dc, 0, 0, client.right, client.bottom, FBackgroundDC, rect.left, rect.top, SRCCOPY);
  // A null brush keeps the static from painting its own background over the copied bitmap.
  return static_cast<LRESULT>(GetStockObject(NULL_BRUSH));
}

} // namespace vexlor
