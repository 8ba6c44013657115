// TMiniAppControl and its descendants.

#include "gui/ztMiniGUI.h"

#include "platform/MessageBox.h"

#include <algorithm>

namespace vexlor {

using namespace platform;

// --- Base --------------------------------------------------------------------------------

TMiniAppControl::TMiniAppControl() { Register(); }

// Stores the text and bounds, registers the control, moves the top below a window parent's command
// bar, joins the parent's child list and finds the owner window. The descendant's constructor then
// calls CreateControlWindow, which reads these stored fields. For example, Top 10 under a window
// whose ToolbarHeight is 26 gives FTop 36.
TMiniAppControl::TMiniAppControl(TMiniAppControl* Parent, std::u16string Text, int32_t Left, int32_t Top,
                                 int32_t Width, int32_t Height)
    : FParentControl(Parent), FHeight(Height), FLeft(Left), FText(std::move(Text)), FTop(Top), FWidth(Width) {
  // Every constructor registers, so ControlRegistry lists the live controls in order of
  // construction.
  Register();
  // Only a direct window parent shifts the top. Deeper children are placed relative to their own
  // parent and get no offset, and ToolbarHeight is 0 when the window made no toolbar.
  if (auto* window = dynamic_cast<TMiniAppWindow*>(Parent))
    FTop += window->ToolbarHeight();
  if (Parent)
    Parent->FChildren.push_back(this);
  // With no parent, or no window above, the owner stays null, and SetOnClick and SetOnChar then
  // register nothing.
  FOwnerWindow = FindOwnerWindow();
}

// Children are not destroyed: their parent link is cleared, and their owner link only when it
// points at this object.
TMiniAppControl::~TMiniAppControl() {
  std::erase(MiniGUI().ControlRegistry, this);
  if (FParentControl)
    std::erase(FParentControl->FChildren, this);
  for (TMiniAppControl* child : FChildren) {
    child->FParentControl = nullptr;
    // A child whose owner window lies above this control keeps that owner.
    if (child->FOwnerWindow == this)
      child->FOwnerWindow = nullptr;
  }
}

void TMiniAppControl::Register() { MiniGUI().ControlRegistry.push_back(this); }

// The walk starts at the parent, not at this object, so even a window's owner is the nearest
// window above it.
TMiniAppWindow* TMiniAppControl::FindOwnerWindow() const {
  for (TMiniAppControl* control = FParentControl; control; control = control->FParentControl)
    if (auto* window = dynamic_cast<TMiniAppWindow*>(control))
      return window;
  return nullptr;
}

// A control with no parent, or whose parent has no handle, is created with parent 0. If creation
// fails, FHandle stays 0 and WithFont still sends the font to handle 0.
void TMiniAppControl::CreateControlWindow(const char16_t* ClassName, uint32_t Style, bool WithText, bool WithFont) {
  const HWND parent = FParentControl ? FParentControl->Handle() : 0;
  FHandle = CreateWindowExW(0, ClassName, WithText ? FText : std::u16string(), Style, FLeft, FTop, FWidth, FHeight,
                            parent, 0, GetModuleHandleW(), nullptr);
  if (WithFont)
    ApplyFont(FHandle);
}

// Records the distances to the parent's four edges from the parent's stored size at the moment
// alignment is set, and Realign keeps them. For example, Left 10 and Width 100 in a parent 240
// wide gives a right margin of 130. Without a parent the margins keep their old values.
void TMiniAppControl::SetAlign(TMiniAligns Value) {
  if (Value == FAlign)
    return;
  FAlign = Value;
  if (!FParentControl)
    return;
  FLeftMargin = FLeft;
  FTopMargin = FTop;
  FRightMargin = FParentControl->Width() - FLeft - FWidth;
  FBottomMargin = FParentControl->Height() - FTop - FHeight;
}

// Registers with the owner only when the code address differs from the current handler, so setting
// the same method twice adds no duplicate. Nothing is ever removed from the owner's list, and the
// stored delegate is replaced either way.
void TMiniAppControl::SetOnChar(TOnMiniChar Value) {
  if (Value.CodeAddress() != FOnChar.CodeAddress() && FOwnerWindow)
    FOwnerWindow->AddCharHandler(FHandle, Value);
  FOnChar = Value;
}

// A control with a platform window registers by handle. A control without one, such as one from
// CreateWithResourceID, registers by a positive ResourceID cut to 16 bits, so ResourceID must be
// set before OnClick. With neither, the delegate is stored but not registered.
void TMiniAppControl::SetOnClick(TOnMiniClick Value) {
  if (Value.CodeAddress() != FOnClick.CodeAddress() && FOwnerWindow) {
    if (FHandle != 0)
      FOwnerWindow->AddClickHandler(FHandle, Value);
    else if (FResourceID > 0)
      FOwnerWindow->AddResourceHandler(static_cast<uint16_t>(FResourceID), Value);
  }
  FOnClick = Value;
}

// Sets no style: it stores the flag, then updates, shows and invalidates the window with erase, so
// it repaints at once.
void TMiniAppControl::SetTransparent(bool Value) {
  if (Value == FTransparent)
    return;
  FTransparent = Value;
  UpdateWindow(FHandle);
  ShowWindow(FHandle, SW_SHOW);
  InvalidateRect(FHandle, nullptr, true);
}

// The flag starts true, so a first SetVisible(true) does nothing.
void TMiniAppControl::SetVisible(bool Value) {
  if (Value == FVisible)
    return;
  FVisible = Value;
  ShowWindow(FHandle, Value ? SW_SHOW : SW_HIDE);
}

// Each bound setter returns on an unchanged value; otherwise it moves and sizes the window from
// all four stored fields.
void TMiniAppControl::SetLeft(int32_t Value) {
  if (Value == FLeft)
    return;
  FLeft = Value;
  ApplyBounds(false);
}

void TMiniAppControl::SetTop(int32_t Value) {
  if (Value == FTop)
    return;
  FTop = Value;
  ApplyBounds(false);
}

void TMiniAppControl::SetWidth(int32_t Value) {
  if (Value == FWidth)
    return;
  FWidth = Value;
  ApplyBounds(false);
}

void TMiniAppControl::SetHeight(int32_t Value) {
  if (Value == FHeight)
    return;
  FHeight = Value;
  ApplyBounds(false);
}

// Compares against the stored text, not the window's. If the platform call fails, the stored text
// has already changed and a message box reports the failure.
void TMiniAppControl::SetText(const std::u16string& Value) {
  if (Value == FText)
    return;
  FText = Value;
  if (!SetWindowTextW(FHandle, Value))
    MessageBoxW(0, Value, u"Text set error", 0);
}

// A client rectangle starts at 0,0, so right is the width. A failed call, for example on handle 0,
// gives 0.
int32_t TMiniAppControl::ClientWidth() const {
  RECT rect;
  return GetClientRect(FHandle, rect) ? rect.right : 0;
}

int32_t TMiniAppControl::ClientHeight() const {
  RECT rect;
  return GetClientRect(FHandle, rect) ? rect.bottom : 0;
}

// Read from the system metrics once per control and cached; IsSmartphone compares this width with
// 32.
int32_t TMiniAppControl::DefaultIconWidth() {
  if (FDefaultIconWidth < 1)
    FDefaultIconWidth = GetSystemMetrics(SM_CXICON);
  return FDefaultIconWidth;
}

// One SetWindowPos for all four values, where the four single setters would each move the window.
void TMiniAppControl::SetBounds(int32_t Left, int32_t Top, int32_t Width, int32_t Height) {
  StoreBounds(Left, Top, Width, Height);
  ApplyBounds(false);
}

void TMiniAppControl::StoreBounds(int32_t Left, int32_t Top, int32_t Width, int32_t Height) {
  FLeft = Left;
  FTop = Top;
  FWidth = Width;
  FHeight = Height;
}

// KeepPosition applies only the size; the z-order is never changed.
void TMiniAppControl::ApplyBounds(bool KeepPosition) {
  SetWindowPos(FHandle, 0, FLeft, FTop, FWidth, FHeight, KeepPosition ? SWP_NOMOVE | SWP_NOZORDER : SWP_NOZORDER);
}

// A control without a parent returns without RefreshBounds, so the children of a top window are
// realigned only through its own RefreshBounds.
void TMiniAppControl::Realign() {
  if (!FParentControl)
    return;
  if (!FAlign.Empty()) {
    const bool left = FAlign.Contains(malLeft), right = FAlign.Contains(malRight);
    const bool top = FAlign.Contains(malTop), bottom = FAlign.Contains(malBottom);
    // Uses the parent's stored size, which RefreshBounds updates before it walks the children.
    const int32_t parentWidth = FParentControl->Width(), parentHeight = FParentControl->Height();
    FTop = FTopMargin;
    // Left and right margins of 10 and 20 in a parent 240 wide give a width of 210. Right alone
    // with width 100, a right margin of 130 and a parent now 300 wide gives Left 70.
    if (left && !right)
      FLeft = FLeftMargin;
    else if (left && right)
      FWidth = parentWidth - FLeftMargin - FRightMargin;
    else if (right)
      FLeft = parentWidth - FWidth - FRightMargin;
    // The vertical edges follow the same cases with the top and bottom margins.
    if (top && !bottom)
      FTop = FTopMargin;
    else if (top && bottom)
      FHeight = parentHeight - FTopMargin - FBottomMargin;
    else if (bottom)
      FTop = parentHeight - FHeight - FBottomMargin;
    // With the right or bottom edge the size is applied and the position kept,
    // and RefreshBounds reads that position back: such a control never moves.
    ApplyBounds(right || bottom);
  }
  // Reads the real rectangle back, so the stored bounds match the platform window even where
  // ApplyBounds kept the old position.
  RefreshBounds();
}

void TMiniAppControl::RefreshBounds() {
  RECT rect;
  // If the rectangle cannot be read, the stored bounds stay as they are, but the children are
  // still realigned.
  if (GetWindowRect(FHandle, rect)) {
    // Children keep bounds relative to their parent's client area.
    if (FParentControl && FParentControl->Handle() != 0)
      MapWindowPoints(0, FParentControl->Handle(), reinterpret_cast<POINT*>(&rect), 2);
    // The rectangle's two corners have been mapped from screen coordinates into the parent's
    // client coordinates when the parent has a handle; otherwise they stay screen coordinates.
    FLeft = rect.left;
    FTop = rect.top;
    FWidth = rect.right - rect.left;
    FHeight = rect.bottom - rect.top;
  }
  // A handler run by a child may not change the list under this loop: walk a copy.
  const std::vector<TMiniAppControl*> children = FChildren;
  for (TMiniAppControl* child : children)
    child->Realign();
}

// StyleKind 0 selects the normal style and any other value the extended style. The bits are ORed
// in and written even if they were already set.
void TMiniAppControl::AddStyle(uint32_t Bits, int StyleKind) {
  const int index = StyleKind == 0 ? GWL_STYLE : GWL_EXSTYLE;
  SetWindowLongW(FHandle, index, static_cast<intptr_t>(static_cast<uint32_t>(GetWindowLongW(FHandle, index)) | Bits));
}

// Writes only when at least one of the bits is set, so removing absent bits leaves the window
// alone.
void TMiniAppControl::RemoveStyle(uint32_t Bits, int StyleKind) {
  const int index = StyleKind == 0 ? GWL_STYLE : GWL_EXSTYLE;
  const uint32_t style = static_cast<uint32_t>(GetWindowLongW(FHandle, index));
  if (style & Bits)
    SetWindowLongW(FHandle, index, static_cast<intptr_t>(style & ~Bits));
}

// Replaces the whole style word, dropping any bits not in Value.
void TMiniAppControl::SetStyle(uint32_t Value, int StyleKind) {
  SetWindowLongW(FHandle, StyleKind == 0 ? GWL_STYLE : GWL_EXSTYLE, static_cast<intptr_t>(Value));
}

// Every control gets the single shared CurrentFont; while it is 0 the control keeps the system
// font.
void TMiniAppControl::ApplyFont(HWND Window) { SendMessageW(Window, WM_SETFONT, MiniGUI().CurrentFont, 0); }

// --- Label, button, images ------------------------------------------------------------------

namespace {

// Measures whatever font the screen's window DC holds, not the font later sent to the label, and
// adds 2 pixels. For example, tmHeight 13 gives 15; with no DC the height is 16.
int32_t MeasuredLabelHeight() {
  const HDC dc = GetWindowDC(0);
  if (dc == 0)
    return 16;
  TEXTMETRICW metrics;
  GetTextMetricsW(dc, metrics);
  ReleaseDC(0, dc);
  return metrics.tmHeight + 2;
}

} // namespace

// A height of -1 is resolved before the base constructor stores it, so the window is created with
// the measured height.
TMiniAppLabel::TMiniAppLabel(TMiniAppControl* Parent, std::u16string Text, int32_t Left, int32_t Top, int32_t Width,
                             int32_t Height)
    : TMiniAppControl(Parent, std::move(Text), Left, Top, Width, Height == -1 ? MeasuredLabelHeight() : Height) {
  CreateControlWindow(kStaticClass, 0x50000140, true, true);
}

// Clears both alignment bits first, so moving from center to right never leaves both set; taLeft
// just clears them.
void TMiniAppLabel::SetTextAlign(TMiniTextAlign Value) {
  if (Value == FTextAlign)
    return;
  uint32_t style = static_cast<uint32_t>(GetWindowLongW(FHandle, GWL_STYLE)) & ~(SS_CENTER | SS_RIGHT);
  if (Value == taCenter)
    style |= SS_CENTER;
  else if (Value == taRight)
    style |= SS_RIGHT;
  SetWindowLongW(FHandle, GWL_STYLE, static_cast<intptr_t>(style));
  FTextAlign = Value;
}

TMiniAppButton::TMiniAppButton(TMiniAppControl* Parent, std::u16string Text, int32_t Left, int32_t Top, int32_t Width,
                               int32_t Height)
    : TMiniAppControl(Parent, std::move(Text), Left, Top, Width, Height) {
  CreateControlWindow(kButtonClass, 0x50010000, true, true);
}

// Built with the default constructor, so the button is only registered: no parent link, child
// entry, bounds or platform window.
std::unique_ptr<TMiniAppButton> TMiniAppButton::CreateWithResourceID(int32_t ResourceID, TMiniAppControl* Parent) {
  std::unique_ptr<TMiniAppButton> button(new TMiniAppButton());
  button->SetResourceID(ResourceID);
  if (Parent) {
    // A parent only gives the button a window to register its OnClick with.
    auto* window = dynamic_cast<TMiniAppWindow*>(Parent);
    // The search begins at Parent itself, so a window passed as Parent is used directly; the loop
    // stops at the first window.
    for (TMiniAppControl* control = Parent; !window && control; control = control->ParentControl())
      window = dynamic_cast<TMiniAppWindow*>(control);
    button->SetOwnerWindow(window);
  }
  return button;
}

TMiniAppResourceImage::TMiniAppResourceImage(TMiniAppControl* Parent, std::u16string Text, int32_t Left, int32_t Top,
                                             int32_t Width, int32_t Height)
    : TMiniAppControl(Parent, std::move(Text), Left, Top, Width, Height) {
  // Text goes in as the window text, which names the resource, and no font is applied; the icon
  // constructor below does the same.
  CreateControlWindow(kStaticClass, 0x5000010E, true, false);
}

TMiniAppResourceIcon::TMiniAppResourceIcon(TMiniAppControl* Parent, std::u16string Text, int32_t Left, int32_t Top,
                                           int32_t Width, int32_t Height)
    : TMiniAppControl(Parent, std::move(Text), Left, Top, Width, Height) {
  CreateControlWindow(kStaticClass, 0x50000103, true, false);
}

// --- Lists ------------------------------------------------------------------------------------

namespace {

// The string must live through the call; SendMessageW returns only after the control has handled
// it.
LRESULT SendText(HWND window, UINT message, WPARAM wParam, const std::u16string& text) {
  return SendMessageW(window, message, wParam, reinterpret_cast<LPARAM>(text.c_str()));
}

} // namespace

TMiniAppListBox::TMiniAppListBox(TMiniAppControl* Parent, int32_t Left, int32_t Top, int32_t Width, int32_t Height)
    : TMiniAppControl(Parent, u"", Left, Top, Width, Height) {
  CreateControlWindow(kListBoxClass, 0x50A11043, false, true);
}

// Returns the control's result: the new item's index, or a negative error.
LRESULT TMiniAppListBox::AddItem(const std::u16string& Text) { return SendText(FHandle, LB_ADDSTRING, 0, Text); }
// Index 0 puts the item at the front of the list.
LRESULT TMiniAppListBox::InsertFirst(const std::u16string& Text) { return SendText(FHandle, LB_INSERTSTRING, 0, Text); }
LRESULT TMiniAppListBox::DeleteItem(int32_t Index) {
  return SendMessageW(FHandle, LB_DELETESTRING, static_cast<WPARAM>(Index), 0);
}
// StartIndex -1 searches the whole list from the start. The result is the matching index, or a
// negative value when nothing matches.
LRESULT TMiniAppListBox::IndexOf(const std::u16string& Text, int32_t StartIndex) {
  return SendText(FHandle, LB_FINDSTRING, static_cast<WPARAM>(static_cast<intptr_t>(StartIndex)), Text);
}
// Reads the length first and sizes the buffer one larger for the terminator, then trims it to the
// count actually copied. A bad index gives a negative length and an empty string.
std::u16string TMiniAppListBox::GetItem(int32_t Index) {
  const LRESULT length = SendMessageW(FHandle, LB_GETTEXTLEN, static_cast<WPARAM>(Index), 0);
  if (length < 0)
    return u"";
  std::u16string buffer(static_cast<size_t>(length) + 1, u'\0');
  const LRESULT copied = SendMessageW(FHandle, LB_GETTEXT, static_cast<WPARAM>(Index), reinterpret_cast<LPARAM>(buffer.data()));
  buffer.resize(copied < 0 ? 0 : static_cast<size_t>(copied));
  return buffer;
}
LRESULT TMiniAppListBox::Clear() { return SendMessageW(FHandle, LB_RESETCONTENT, 0, 0); }
int32_t TMiniAppListBox::Count() { return static_cast<int32_t>(SendMessageW(FHandle, LB_GETCOUNT, 0, 0)); }
int32_t TMiniAppListBox::AnchorIndex() { return static_cast<int32_t>(SendMessageW(FHandle, LB_GETANCHORINDEX, 0, 0)); }
int32_t TMiniAppListBox::CaretIndex() { return static_cast<int32_t>(SendMessageW(FHandle, LB_GETCARETINDEX, 0, 0)); }

TMiniAppComboBox::TMiniAppComboBox(TMiniAppControl* Parent, int32_t Left, int32_t Top, int32_t Width, int32_t Height)
    : TMiniAppControl(Parent, u"", Left, Top, Width, Height) {
  CreateControlWindow(kComboBoxClass, 0x50010043, false, true);
}

// Adopts a handle made elsewhere: the combo has no parent, bounds or child entry, and its
// destructor leaves the handle alone. A null Owner means OnClick registers nothing.
std::unique_ptr<TMiniAppComboBox> TMiniAppComboBox::CreateFromHandle(HWND Handle, TMiniAppWindow* Owner) {
  std::unique_ptr<TMiniAppComboBox> combo(new TMiniAppComboBox());
  combo->FHandle = Handle;
  combo->SetOwnerWindow(Owner);
  combo->ApplyFont(Handle);
  return combo;
}

LRESULT TMiniAppComboBox::AddItem(const std::u16string& Text) { return SendText(FHandle, CB_ADDSTRING, 0, Text); }
LRESULT TMiniAppComboBox::InsertFirst(const std::u16string& Text) { return SendText(FHandle, CB_INSERTSTRING, 0, Text); }
LRESULT TMiniAppComboBox::DeleteItem(int32_t Index) {
  return SendMessageW(FHandle, CB_DELETESTRING, static_cast<WPARAM>(Index), 0);
}
// Same search rule as the list box: StartIndex -1 covers the whole list.
LRESULT TMiniAppComboBox::IndexOf(const std::u16string& Text, int32_t StartIndex) {
  return SendText(FHandle, CB_FINDSTRING, static_cast<WPARAM>(static_cast<intptr_t>(StartIndex)), Text);
}
LRESULT TMiniAppComboBox::Clear() { return SendMessageW(FHandle, CB_RESETCONTENT, 0, 0); }
int32_t TMiniAppComboBox::Count() { return static_cast<int32_t>(SendMessageW(FHandle, CB_GETCOUNT, 0, 0)); }
int32_t TMiniAppComboBox::SelectedIndex() { return static_cast<int32_t>(SendMessageW(FHandle, CB_GETCURSEL, 0, 0)); }
void TMiniAppComboBox::SetSelectedIndex(int32_t Value) {
  SendMessageW(FHandle, CB_SETCURSEL, static_cast<WPARAM>(static_cast<intptr_t>(Value)), 0);
}
// FMaxLength starts at 0, so a first SetMaxLength(0) sends nothing.
void TMiniAppComboBox::SetMaxLength(int32_t Value) {
  if (Value == FMaxLength)
    return;
  FMaxLength = Value;
  SendMessageW(FHandle, CB_LIMITTEXT, static_cast<WPARAM>(Value), 0);
}

// --- Edit, group box, progress bar ----------------------------------------------------------

TMiniAppEdit::TMiniAppEdit(TMiniAppControl* Parent, std::u16string Text, int32_t Left, int32_t Top, int32_t Width,
                           int32_t Height)
    : TMiniAppControl(Parent, std::move(Text), Left, Top, Width, Height) {
  CreateControlWindow(kEditClass, 0x50810000, true, true);
}

// The flag guards the style change, so the same value is never applied twice.
void TMiniAppEdit::SetPassword(bool Value) {
  if (Value == FPassword)
    return;
  FPassword = Value;
  Value ? AddStyle(ES_PASSWORD, 0) : RemoveStyle(ES_PASSWORD, 0);
}

// The character is stored and sent even while Password is off.
void TMiniAppEdit::SetPasswordChar(char16_t Value) {
  if (Value == FPasswordChar)
    return;
  FPasswordChar = Value;
  SendMessageW(FHandle, EM_SETPASSWORDCHAR, Value, 0);
}

void TMiniAppEdit::SetReadOnly(bool Value) {
  if (Value == FReadOnly)
    return;
  FReadOnly = Value;
  Value ? AddStyle(ES_READONLY, 0) : RemoveStyle(ES_READONLY, 0);
}

TMiniAppGroupbox::TMiniAppGroupbox(TMiniAppControl* Parent, std::u16string Text, int32_t Left, int32_t Top,
                                   int32_t Width, int32_t Height)
    : TMiniAppControl(Parent, std::move(Text), Left, Top, Width, Height) {
  // Only the first group box records the button class's own procedure in shared state; later ones
  // reuse it. Every group box then runs GroupBoxProc. A failed creation returns early, so no
  // procedure is read from handle 0.
  CreateControlWindow(kButtonClass, 0x50000007, true, true);
  if (FHandle == 0)
    return;
  if (!MiniGUI().GroupBoxPreviousProc)
    MiniGUI().GroupBoxPreviousProc = reinterpret_cast<TWndMessageProc>(GetWindowLongW(FHandle, GWL_WNDPROC));
  SetWindowLongW(FHandle, GWL_WNDPROC, reinterpret_cast<intptr_t>(&TMiniAppWindow::GroupBoxProc));
}

TMiniAppProgressbar::TMiniAppProgressbar(TMiniAppControl* Parent, int32_t Left, int32_t Top, int32_t Width,
                                         int32_t Height)
    : TMiniAppControl(Parent, u"", Left, Top, Width, Height) {
  CreateControlWindow(kProgressClass, 0x50000001, false, false);
}

void TMiniAppProgressbar::SetMax(uint32_t Value) {
  if (Value == FMax)
    return;
  FMax = Value;
  // Both range setters send the full stored pair, so SetMin(10) with the default Max sends the
  // range 10 to 100.
  SendMessageW(FHandle, PBM_SETRANGE32, FMin, static_cast<LPARAM>(FMax));
}

void TMiniAppProgressbar::SetMin(uint32_t Value) {
  if (Value == FMin)
    return;
  FMin = Value;
  SendMessageW(FHandle, PBM_SETRANGE32, FMin, static_cast<LPARAM>(FMax));
}

void TMiniAppProgressbar::SetPosition(uint32_t Value) {
  if (Value == FPosition)
    return;
  FPosition = Value;
  // The value is stored as given, with no clamping to Min and Max.
  SendMessageW(FHandle, PBM_SETPOS, Value, 0);
}

// --- Tree view, list view -----------------------------------------------------------------

TMiniAppTreeview::TMiniAppTreeview(TMiniAppControl* Parent, int32_t Left, int32_t Top, int32_t Width, int32_t Height)
    : TMiniAppControl(Parent, u"", Left, Top, Width, Height) {
  CreateControlWindow(kTreeViewClass, 0x50810007, false, true);
}

// The item's text points into Text, which must stay alive until the send returns. The result is
// the new item's handle, or null on failure.
HTREEITEM TMiniAppTreeview::InsertItem(HTREEITEM ParentItem, HTREEITEM InsertAfter, const std::u16string& Text) {
  TVINSERTSTRUCTW insert;
  insert.hParent = ParentItem;
  insert.hInsertAfter = InsertAfter;
  insert.item.mask = TVIF_TEXT;
  insert.item.pszText = Text.c_str();
  insert.item.cchTextMax = static_cast<int>(Text.size()) + 1;
  return static_cast<HTREEITEM>(SendMessageW(FHandle, TVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&insert)));
}

// The special insert-after values place the item first, last, or sorted among ParentItem's
// children.
HTREEITEM TMiniAppTreeview::AddFirstItem(HTREEITEM ParentItem, const std::u16string& Text) {
  return InsertItem(ParentItem, TVI_FIRST, Text);
}
HTREEITEM TMiniAppTreeview::AddLastItem(HTREEITEM ParentItem, const std::u16string& Text) {
  return InsertItem(ParentItem, TVI_LAST, Text);
}
HTREEITEM TMiniAppTreeview::AddSortedItem(HTREEITEM ParentItem, const std::u16string& Text) {
  return InsertItem(ParentItem, TVI_SORT, Text);
}

// Returns true only when the control answers exactly 1.
bool TMiniAppTreeview::SetItemText(HTREEITEM Item, const std::u16string& Text) {
  TVITEMW item;
  item.mask = TVIF_TEXT;
  item.hItem = Item;
  item.pszText = Text.c_str();
  item.cchTextMax = static_cast<int>(Text.size()) + 1;
  return SendMessageW(FHandle, TVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&item)) == 1;
}

TMiniAppListview::TMiniAppListview(TMiniAppControl* Parent, int32_t Left, int32_t Top, int32_t Width, int32_t Height)
    : TMiniAppControl(Parent, u"", Left, Top, Width, Height) {
  // Created without window text, but the shared font is applied.
  CreateControlWindow(kListViewClass, 0x50810101, false, true);
}

} // namespace vexlor
