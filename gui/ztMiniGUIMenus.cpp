// Menus, the command bar and its tool buttons.

#include "gui/ztMiniGUIMenus.h"

#include "platform/Menus.h"

namespace vexlor {

using namespace platform;

namespace {

// Control id that CommandBar_Create gives the command bar window.
constexpr int kCommandBarId = 302;

// Each item takes the current value of the shared counter as its command id, and the counter moves
// on only after the append, so every item and every separator uses up one id. For example, with
// NextCommandID at 5 the item gets id 5 and the next item gets 6.
std::unique_ptr<TMiniAppMenuItem> AppendItem(HMENU menu, UINT flags, const std::u16string& caption) {
  auto item = std::make_unique<TMiniAppMenuItem>();
  const uint32_t id = MiniGUI().NextCommandID;
  AppendMenuW(menu, flags, id, caption);
  item->SetID(id);
  MiniGUI().NextCommandID++;
  return item;
}

} // namespace

// --- Popup menus ----------------------------------------------------------------------------

std::unique_ptr<TMiniAppMenuItem> TMiniAppMenuPopup::AddItem(const std::u16string& Caption) {
  return AppendItem(FHandle, MF_STRING, Caption);
}

std::unique_ptr<TMiniAppMenuItem> TMiniAppMenuPopup::AddSeparator() { return AppendItem(FHandle, MF_SEPARATOR, u""); }

// A submenu uses no command id: the popup's own handle takes the id's place in the MF_POPUP
// append. The returned wrapper owns only that handle.
std::unique_ptr<TMiniAppMenuPopup> TMiniAppMenuPopup::AddSubMenu(const std::u16string& Caption) {
  auto popup = std::make_unique<TMiniAppMenuPopup>();
  popup->SetHandle(CreateMenu());
  AppendMenuW(FHandle, MF_POPUP, popup->Handle(), Caption);
  return popup;
}

// On failure the handle stays 0 and only the error is shown; the object is still built.
TMiniAppMainMenu::TMiniAppMainMenu(TMiniAppWindow* Window) {
  SetHandle(Window->MenuBarHandle());
  if (Handle() == 0)
    Window->ShowError(u"Could not create main menu!");
}

// --- Command bar ----------------------------------------------------------------------------

TMiniAppToolbar::TMiniAppToolbar(TMiniAppWindow* Window) : FWindow(Window) {
  SetHandle(CommandBar_Create(GetModuleHandleW(), Window->Handle(), kCommandBarId));
  if (Handle() == 0)
    Window->ShowError(u"Could not create command bar!");
}

// The bar window is destroyed only if it was created.
TMiniAppToolbar::~TMiniAppToolbar() {
  if (Handle() != 0)
    DestroyWindow(Handle());
}

// Reads the real visibility from the window and refreshes the cached flag, so that SetVisible
// compares against the current state.
bool TMiniAppToolbar::Visible() {
  FVisible = IsWindowVisible(Handle());
  return FVisible;
}

// Compares with the cached flag, so a call that asks for the state the cache already records does
// nothing. Without a bar the flag is forced back to false.
void TMiniAppToolbar::SetVisible(bool Value) {
  if (Value == FVisible)
    return;
  FVisible = Value;
  if (Handle() != 0)
    CommandBar_Show(Handle(), Value);
  else
    FVisible = false;
}

// Gives 0 when the bar was never created, so layout code can subtract it unconditionally.
int32_t TMiniAppToolbar::Height() const { return Handle() != 0 ? CommandBar_Height(Handle()) : 0; }

// The command id and the insert position come from the two shared counters, and both move on only
// once the insertion succeeds. For example, with NextCommandID 7 and NextToolbarPosition 2, the
// button gets id 7 in slot 2 and the counters become 8 and 3.
std::unique_ptr<TMiniAppToolButton> TMiniAppToolbar::AddButton(int32_t StringIndex, int32_t BitmapIndex) {
  TBBUTTON button;
  button.iBitmap = BitmapIndex;
  button.idCommand = static_cast<int>(MiniGUI().NextCommandID);
  button.fsState = TBSTATE_ENABLED;
  button.fsStyle = TBSTYLE_AUTOSIZE;
  button.dwData = 0;
  button.iString = StringIndex;
  // Buttons go in at the position counter, as menus and combo boxes do, so the
  // bar shows them in the order they were added.
  const WPARAM index = MiniGUI().NextToolbarPosition;
  if (SendMessageW(Handle(), TB_INSERTBUTTON, index, reinterpret_cast<LPARAM>(&button)) == 0)
    return nullptr;
  auto tool = std::make_unique<TMiniAppToolButton>(FWindow, this, MiniGUI().NextCommandID);
  MiniGUI().NextCommandID++;
  MiniGUI().NextToolbarPosition++;
  return tool;
}

// The combo box gets window id 0 like every control of the toolkit: its
// notifications then reach only its OnClick, never a command (the id 1 that the
// counter holds after one menu is the OK command, which ends the program).
std::unique_ptr<TMiniAppComboBox> TMiniAppToolbar::AddComboBox(int32_t Width, int32_t Position) {
  const HWND combo = CommandBar_InsertComboBox(Handle(), GetModuleHandleW(), Width, 0x50010043, 0, Position);
  if (combo == 0)
    return nullptr;
  MiniGUI().NextToolbarPosition++;
  return TMiniAppComboBox::CreateFromHandle(combo, FWindow);
}

// The menu is inserted at the position counter, which advances only when the insertion succeeds.
bool TMiniAppToolbar::InsertMenuHandle(uint32_t Menu) {
  if (!CommandBar_InsertMenubarEx(Handle(), 0, Menu, static_cast<int>(MiniGUI().NextToolbarPosition)))
    return false;
  MiniGUI().NextToolbarPosition++;
  return true;
}

bool TMiniAppToolbar::InsertMainMenu() { return InsertMenuHandle(FWindow->MenuBarHandle()); }

// A null popup gives false without touching the bar.
bool TMiniAppToolbar::InsertMenu(TMiniAppMenuPopup* Popup) { return Popup && InsertMenuHandle(Popup->Handle()); }

// Adds 16 by 16 images from the common-controls module: the view set when ViewSet is true,
// otherwise the standard set.
int32_t TMiniAppToolbar::AddStandardBitmaps(bool ViewSet) {
  return CommandBar_AddBitmap(Handle(), HINST_COMMCTRL, ViewSet ? IDB_VIEW_SMALL_COLOR : IDB_STD_SMALL_COLOR, 0, 16, 16);
}

bool TMiniAppToolbar::AddAdornments(bool First, bool Second) {
  return CommandBar_AddAdornments(Handle(), (First ? 0x000Bu : 0u) | (Second ? 0xF000u : 0u), 0);
}

// Gives false when no bar exists, and otherwise the result of drawing the menu bar at that button
// index.
bool TMiniAppToolbar::DrawMenuBar(int32_t ButtonIndex) {
  return Handle() != 0 && CommandBar_DrawMenuBar(Handle(), ButtonIndex);
}

// --- Tool buttons -------------------------------------------------------------------------------

TMiniAppToolButton::TMiniAppToolButton(TMiniAppWindow* Window, TMiniAppToolbar* Toolbar, uint32_t ID)
    : FID(ID), FWindow(Window), FToolbar(Toolbar) {}

// The handler is registered with the window only when its code address differs from the current
// one, a window is known and the id is nonzero. The id is cut to 16 bits for that call. FOnClick
// is updated in every case.
void TMiniAppToolButton::SetOnClick(TOnMiniClick Value) {
  if (Value.CodeAddress() != FOnClick.CodeAddress() && FWindow && FID > 0)
    FWindow->AddResourceHandler(static_cast<uint16_t>(FID), Value);
  FOnClick = Value;
}

} // namespace vexlor
