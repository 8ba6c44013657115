#pragma once

// ztMiniGUI: a small object layer over the platform's windows. TMiniAppWindow
// is the application window with its message loop and command dispatch;
// TMiniAppControl and its descendants wrap the built-in controls; menus and
// the command bar are in gui/ztMiniGUIMenus.h.

#include "core/Delegate.h"
#include "platform/Gdi.h"
#include "platform/Windows.h"

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace vexlor {

using platform::HWND;
using platform::LPARAM;
using platform::LRESULT;
using platform::UINT;
using platform::WPARAM;

enum TMiniAlign : uint8_t { malLeft, malTop, malRight, malBottom };

// A set of TMiniAlign, stored as bits 0-3.
class TMiniAligns {
public:
  constexpr TMiniAligns() = default;
  constexpr TMiniAligns(std::initializer_list<TMiniAlign> aligns) {
    for (TMiniAlign align : aligns)
      FBits |= static_cast<uint8_t>(1u << align);
  }
  constexpr bool Contains(TMiniAlign align) const { return FBits & (1u << align); }
  constexpr bool Empty() const { return FBits == 0; }
  constexpr uint8_t Bits() const { return FBits; }
  constexpr bool operator==(const TMiniAligns&) const = default;

private:
  uint8_t FBits = 0;
};

enum TMiniTextAlign { taLeft = 0, taCenter = 1, taRight = 2 };

using TOnMiniClick = Delegate<void()>;
using TOnMiniChar = Delegate<void(char16_t Key)>;
using TOnMiniAppError = Delegate<void(int32_t ErrorCode, std::string ErrorText)>;
using TWndMessageProc = platform::WNDPROC;

class TMiniAppWindow;
class TMiniAppMainMenu;
class TMiniAppToolbar;

// A font the toolkit made; the program makes none (controls show the platform's font).
struct TMiniAppFont {
  platform::HFONT Handle = 0;
  std::string FaceName;
  int32_t Height = 0;
  bool Bold = false, Italic = false, Underline = false, StrikeOut = false;
};

// --- Controls --------------------------------------------------------------------------

class TMiniAppControl {
public:
  // Base construction plus the bounds; descendants then create their platform window.
  TMiniAppControl(TMiniAppControl* Parent, std::u16string Text, int32_t Left, int32_t Top, int32_t Width,
                  int32_t Height);
  // Leaves the registry and the parent's list; the platform window stays (its
  // parent's destruction takes it).
  virtual ~TMiniAppControl();
  TMiniAppControl(const TMiniAppControl&) = delete;
  TMiniAppControl& operator=(const TMiniAppControl&) = delete;

  TMiniAligns Align() const { return FAlign; }
  void SetAlign(TMiniAligns Value);
  HWND Handle() const { return FHandle; }
  TOnMiniChar OnChar() const { return FOnChar; }
  void SetOnChar(TOnMiniChar Value);
  TOnMiniClick OnClick() const { return FOnClick; }
  void SetOnClick(TOnMiniClick Value);
  int32_t ResourceID() const { return FResourceID; }
  void SetResourceID(int32_t Value) { FResourceID = Value; }
  bool Transparent() const { return FTransparent; }
  void SetTransparent(bool Value);
  bool Visible() const { return FVisible; }
  void SetVisible(bool Value);
  TMiniAppWindow* OwnerWindow() const { return FOwnerWindow; }
  TMiniAppControl* ParentControl() const { return FParentControl; }
  int32_t Left() const { return FLeft; }
  void SetLeft(int32_t Value);
  int32_t Top() const { return FTop; }
  void SetTop(int32_t Value);
  int32_t Width() const { return FWidth; }
  void SetWidth(int32_t Value);
  int32_t Height() const { return FHeight; }
  void SetHeight(int32_t Value);
  const std::u16string& Text() const { return FText; }
  void SetText(const std::u16string& Value);
  const std::vector<TMiniAppControl*>& Children() const { return FChildren; }
  int32_t ChildCount() const { return static_cast<int32_t>(FChildren.size()); }
  int32_t LeftMargin() const { return FLeftMargin; }
  int32_t TopMargin() const { return FTopMargin; }
  int32_t RightMargin() const { return FRightMargin; }
  int32_t BottomMargin() const { return FBottomMargin; }
  uint32_t BackgroundDC() const { return FBackgroundDC; }
  int32_t ClientWidth() const;
  int32_t ClientHeight() const;
  int32_t DefaultIconWidth();
  bool IsSmartphone() { return DefaultIconWidth() != 32; }

  void SetBounds(int32_t Left, int32_t Top, int32_t Width, int32_t Height);
  void ApplyBounds(bool KeepPosition);
  void Realign();
  void RefreshBounds();
  // StyleKind 0: the normal style, 1: the extended style.
  void AddStyle(uint32_t Bits, int StyleKind);
  void RemoveStyle(uint32_t Bits, int StyleKind);
  void SetStyle(uint32_t Value, int StyleKind);
  void ApplyFont(HWND Window);

protected:
  // Base construction only: no parent, no platform window.
  TMiniAppControl();
  // Creates the platform window as a child of the parent (window id 0).
  void CreateControlWindow(const char16_t* ClassName, uint32_t Style, bool WithText, bool WithFont);
  void SetOwnerWindow(TMiniAppWindow* Window) { FOwnerWindow = Window; }
  // Change the stored fields only, not the platform window.
  void StoreText(const std::u16string& Value) { FText = Value; }
  void StoreBounds(int32_t Left, int32_t Top, int32_t Width, int32_t Height);

  HWND FHandle = 0;
  uint32_t FBackgroundDC = 0;

private:
  void Register();
  TMiniAppWindow* FindOwnerWindow() const;

  TMiniAligns FAlign;
  TOnMiniChar FOnChar;
  TOnMiniClick FOnClick;
  int32_t FResourceID = 0;
  bool FTransparent = false;
  bool FVisible = true;
  TMiniAppWindow* FOwnerWindow = nullptr;
  TMiniAppControl* FParentControl = nullptr;
  int32_t FHeight = 0, FLeft = 0;
  std::u16string FText;
  int32_t FTop = 0, FWidth = 0;
  std::vector<TMiniAppControl*> FChildren;
  int32_t FLeftMargin = 0, FTopMargin = 0, FRightMargin = 0, FBottomMargin = 0;
  int32_t FDefaultIconWidth = 0;
};

class TMiniAppLabel : public TMiniAppControl {
public:
  // Height -1 measures the font: its height + 2, or 16 without a screen DC.
  TMiniAppLabel(TMiniAppControl* Parent, std::u16string Text, int32_t Left, int32_t Top, int32_t Width, int32_t Height);
  TMiniTextAlign TextAlign() const { return FTextAlign; }
  void SetTextAlign(TMiniTextAlign Value);

private:
  TMiniTextAlign FTextAlign = taLeft;
};

class TMiniAppButton : public TMiniAppControl {
public:
  TMiniAppButton(TMiniAppControl* Parent, std::u16string Text, int32_t Left, int32_t Top, int32_t Width, int32_t Height);
  // A button without a platform window: its OnClick is registered under
  // ResourceID with the window above Parent.
  static std::unique_ptr<TMiniAppButton> CreateWithResourceID(int32_t ResourceID, TMiniAppControl* Parent = nullptr);

private:
  TMiniAppButton() = default;
};

class TMiniAppResourceImage : public TMiniAppControl {
public:
  // Text names the bitmap resource shown.
  TMiniAppResourceImage(TMiniAppControl* Parent, std::u16string Text, int32_t Left, int32_t Top, int32_t Width,
                        int32_t Height);
};

class TMiniAppResourceIcon : public TMiniAppControl {
public:
  // Text names the icon resource shown.
  TMiniAppResourceIcon(TMiniAppControl* Parent, std::u16string Text, int32_t Left, int32_t Top, int32_t Width,
                       int32_t Height);
};

class TMiniAppListBox : public TMiniAppControl {
public:
  TMiniAppListBox(TMiniAppControl* Parent, int32_t Left, int32_t Top, int32_t Width, int32_t Height);
  LRESULT AddItem(const std::u16string& Text);
  LRESULT InsertFirst(const std::u16string& Text);
  LRESULT DeleteItem(int32_t Index);
  LRESULT IndexOf(const std::u16string& Text, int32_t StartIndex);
  std::u16string GetItem(int32_t Index);
  LRESULT Clear();
  int32_t Count();
  int32_t AnchorIndex();
  int32_t CaretIndex();
};

class TMiniAppComboBox : public TMiniAppControl {
public:
  TMiniAppComboBox(TMiniAppControl* Parent, int32_t Left, int32_t Top, int32_t Width, int32_t Height);
  // Wraps an existing combo box (the command bar's); its OnClick registers
  // with Owner.
  static std::unique_ptr<TMiniAppComboBox> CreateFromHandle(HWND Handle, TMiniAppWindow* Owner = nullptr);
  LRESULT AddItem(const std::u16string& Text);
  LRESULT InsertFirst(const std::u16string& Text);
  LRESULT DeleteItem(int32_t Index);
  LRESULT IndexOf(const std::u16string& Text, int32_t StartIndex);
  LRESULT Clear();
  int32_t Count();
  int32_t SelectedIndex();
  void SetSelectedIndex(int32_t Value);
  int32_t MaxLength() const { return FMaxLength; }
  void SetMaxLength(int32_t Value);

private:
  TMiniAppComboBox() = default;
  int32_t FMaxLength = 0;
};

class TMiniAppEdit : public TMiniAppControl {
public:
  TMiniAppEdit(TMiniAppControl* Parent, std::u16string Text, int32_t Left, int32_t Top, int32_t Width, int32_t Height);
  bool Password() const { return FPassword; }
  void SetPassword(bool Value);
  char16_t PasswordChar() const { return FPasswordChar; }
  void SetPasswordChar(char16_t Value);
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool Value);

private:
  bool FPassword = false;
  char16_t FPasswordChar = u'*';
  bool FReadOnly = false;
};

class TMiniAppGroupbox : public TMiniAppControl {
public:
  // Its window procedure becomes GroupBoxProc, which passes only
  // WM_CTLCOLORSTATIC on to the toolkit's window procedure.
  TMiniAppGroupbox(TMiniAppControl* Parent, std::u16string Text, int32_t Left, int32_t Top, int32_t Width,
                   int32_t Height);
};

class TMiniAppProgressbar : public TMiniAppControl {
public:
  TMiniAppProgressbar(TMiniAppControl* Parent, int32_t Left, int32_t Top, int32_t Width, int32_t Height);
  uint32_t Max() const { return FMax; }
  void SetMax(uint32_t Value);
  uint32_t Min() const { return FMin; }
  void SetMin(uint32_t Value);
  uint32_t Position() const { return FPosition; }
  void SetPosition(uint32_t Value);

private:
  uint32_t FMax = 100, FMin = 0, FPosition = 0;
};

class TMiniAppTreeview : public TMiniAppControl {
public:
  TMiniAppTreeview(TMiniAppControl* Parent, int32_t Left, int32_t Top, int32_t Width, int32_t Height);
  platform::HTREEITEM InsertItem(platform::HTREEITEM ParentItem, platform::HTREEITEM InsertAfter,
                                 const std::u16string& Text);
  platform::HTREEITEM AddFirstItem(platform::HTREEITEM ParentItem, const std::u16string& Text);
  platform::HTREEITEM AddLastItem(platform::HTREEITEM ParentItem, const std::u16string& Text);
  platform::HTREEITEM AddSortedItem(platform::HTREEITEM ParentItem, const std::u16string& Text);
  bool SetItemText(platform::HTREEITEM Item, const std::u16string& Text);
};

class TMiniAppListview : public TMiniAppControl {
public:
  TMiniAppListview(TMiniAppControl* Parent, int32_t Left, int32_t Top, int32_t Width, int32_t Height);
};

// --- Application window ------------------------------------------------------------------

struct TMiniClickHandler {
  uint32_t Handle = 0;
  TOnMiniClick Handler;
};

struct TMiniResourceHandler {
  uint16_t ID = 0;
  TOnMiniClick Handler;
};

struct TMiniCharHandler {
  uint32_t Handle = 0;
  TOnMiniChar Handler;
};

class TMiniAppWindow : public TMiniAppControl {
public:
  TMiniAppWindow();
  // Frees the menu and toolbar objects and the background; the platform
  // window stays until the user closes it.
  ~TMiniAppWindow() override;

  const std::string& AboutText() const { return FAboutText; }
  void SetAboutText(const std::string& Value) { FAboutText = Value; }
  const std::string& BaseFontName() const { return FBaseFontName; }
  void SetBaseFontName(const std::string& Value) { FBaseFontName = Value; }
  const std::u16string& BackgroundResource() const { return FBackgroundResource; }
  void SetBackgroundResource(const std::u16string& Value) { FBackgroundResource = Value; }
  const std::string& ClassName() const { return FClassName; }
  void SetClassName(const std::string& Value) { FClassName = Value; }
  bool DoneButtonVisible() const { return FDoneButtonVisible; }
  void SetDoneButtonVisible(bool Value);
  // Made on first read.
  TMiniAppMainMenu* MainMenu();
  TMiniAppToolbar* Toolbar();
  // The command bar's height when a toolbar was made, else 0 (makes none).
  int32_t ToolbarHeight() const;
  const std::u16string& WindowTitle() const { return FWindowTitle; }
  void SetWindowTitle(const std::u16string& Value);
  uint32_t WindowStyle() const { return FWindowStyle; }
  void SetWindowStyle(uint32_t Value) { FWindowStyle = Value; }
  TOnMiniAppError OnMiniAppError() const { return FOnMiniAppError; }
  void SetOnMiniAppError(TOnMiniAppError Value) { FOnMiniAppError = Value; }
  bool ShowTaskbar() const { return FShowTaskbar; }
  void SetShowTaskbar(bool Value);
  bool ShowSIPButton() const { return FShowSIPButton; }
  void SetShowSIPButton(bool Value);
  bool ShowStartIcon() const { return FShowStartIcon; }
  void SetShowStartIcon(bool Value);
  uint32_t MenuBarHandle() const { return FMenuBarHandle; }
  void SetMenuBarHandle(uint32_t Value) { FMenuBarHandle = Value; }
  uint32_t CESIPBarHandle() const { return FCESIPBarHandle; }
  void SetCESIPBarHandle(uint32_t Value) { FCESIPBarHandle = Value; }
  uint32_t CommandBarHandle() const { return FCommandBarHandle; }
  void SetCommandBarHandle(uint32_t Value) { FCommandBarHandle = Value; }
  const std::vector<TMiniClickHandler>& ClickHandlers() const { return FClickHandlers; }
  const std::vector<TMiniResourceHandler>& ResourceHandlers() const { return FResourceHandlers; }
  const std::vector<TMiniCharHandler>& CharHandlers() const { return FCharHandlers; }

  void CreateAppWindow(const std::string& ClassName, int32_t MenuResourceID);
  // The message loop; returns at the quit message.
  void Run();
  void AddClickHandler(uint32_t Handle, TOnMiniClick Handler);
  void AddResourceHandler(uint16_t ID, TOnMiniClick Handler);
  void AddCharHandler(uint32_t Handle, TOnMiniChar Handler);
  void ApplyFullScreen();
  void ReportError(const std::u16string& Text);
  int32_t ShowMessageBox(const std::u16string& Text, uint32_t Flags);
  int32_t ShowError(const std::u16string& Text) { return ShowMessageBox(Text, 0x10); }
  int32_t ShowWarning(const std::u16string& Text) { return ShowMessageBox(Text, 0x30); }
  int32_t ShowAlert(const std::u16string& Text) { return ShowMessageBox(Text, 0x30); }
  int32_t ShowInfo(const std::u16string& Text) { return ShowMessageBox(Text, 0x40); }
  int32_t AskYesNo(const std::u16string& Text, bool WithCancel = false) {
    return ShowMessageBox(Text, WithCancel ? 0x23 : 0x24);
  }

  // The procedure of every window of the toolkit's class, and of group boxes.
  static LRESULT WindowProc(HWND Window, UINT Message, WPARAM wParam, LPARAM lParam);
  static LRESULT GroupBoxProc(HWND Window, UINT Message, WPARAM wParam, LPARAM lParam);
  // The window object serving a platform window: the registered window, or
  // the window above the control that owns the handle.
  static TMiniAppWindow* FindWindowObject(HWND Window);

private:
  void LoadBackground();
  void ReleaseBackground();
  void CreateMenuBar(int32_t MenuResourceID);
  static void Command(TMiniAppWindow* Found, HWND Window, WPARAM wParam, LPARAM lParam);
  void Character(WPARAM wParam);
  static LRESULT EraseBackgroundFrom(HWND Window, WPARAM wParam, uint32_t DC);
  LRESULT TransparentStatic(HWND Window, WPARAM wParam, LPARAM lParam);

  std::string FAboutText;
  std::u16string FBackgroundResource;
  platform::HBITMAP FBackgroundBitmap = 0;
  platform::HGDIOBJ FPreviousBitmap = 0;
  bool FDoneButtonVisible = true;
  uint32_t FMenuBarHandle = 0;
  uint32_t FCESIPBarHandle = 0;
  uint32_t FCommandBarHandle = 0;
  std::string FBaseFontName = "MS Sans Serif";
  std::string FClassName = "ztMiniGUIApp";
  platform::HFONT FFontHandle = 0;
  std::unique_ptr<TMiniAppMainMenu> FMainMenu;
  std::unique_ptr<TMiniAppToolbar> FToolbar;
  TOnMiniAppError FOnMiniAppError;
  bool FShowSIPButton = true;
  bool FShowStartIcon = true;
  bool FShowTaskbar = true;
  platform::WNDCLASSW FWindowClass;
  uint32_t FWindowStyle = 0x11080000;
  std::u16string FWindowTitle = u"Mini GUI sample application";
  std::vector<TMiniClickHandler> FClickHandlers;
  std::vector<TMiniResourceHandler> FResourceHandlers;
  std::vector<TMiniCharHandler> FCharHandlers;
};

// --- Process-wide state ---------------------------------------------------------------

struct TMiniGUIState {
  // Window handles and the window objects that own them, in parallel.
  std::vector<HWND> WindowHandles;
  std::vector<TMiniAppWindow*> WindowObjects;
  // Every live control (windows included) in order of construction.
  std::vector<TMiniAppControl*> ControlRegistry;
  platform::HFONT CurrentFont = 0;
  uint32_t CurrentBackgroundDC = 0;
  uint32_t NextCommandID = 500;
  uint32_t NextToolbarPosition = 0;
  std::vector<TMiniAppFont> FontCache;
  // The button class's own procedure, taken from the first group box.
  TWndMessageProc GroupBoxPreviousProc = nullptr;
};

TMiniGUIState& MiniGUI();
// Program start: empties the lists, initialises the common controls, sets
// NextCommandID to 500 and NextToolbarPosition to 0. Runs once before main;
// tests call it again for a fresh start.
void MiniGUIInitialize();
// The first control whose Handle is Handle, or null.
TMiniAppControl* FindControl(HWND Handle);

} // namespace vexlor
