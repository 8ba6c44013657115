// The procedures of the built-in control classes and the state each keeps.

#include "core/Strings.h"
#include "platform/Display.h"
#include "platform/Gdi.h"
#include "platform/Menus.h"
#include "platform/Resources.h"
#include "platform/WindowsInternal.h"

#include <algorithm>

namespace vexlor::platform {

using namespace detail;

namespace {

// Style bits that this file defines for itself and tests with StyleOf.
constexpr uint32_t LBS_NOTIFY = 0x0001;
constexpr uint32_t LBS_SORT = 0x0002;
constexpr uint32_t CBS_SORT = 0x0100;

// A null text pointer is treated as the empty string, so the item requests never read through
// null.
const char16_t* TextOf(LPARAM lParam) {
  const char16_t* text = reinterpret_cast<const char16_t*>(lParam);
  return text ? text : u"";
}

uint32_t StyleOf(HWND window) { return static_cast<uint32_t>(GetWindowLongW(window, GWL_STYLE)); }

// WM_COMMAND to the parent, as a control's notification: the control's id and
// the code in wParam, its handle in lParam.
void Notify(HWND control, UINT code) {
  // With no parent the notification is dropped. The control id is cut to 16 bits to fit in the low
  // word.
  const HWND parent = GetParent(control);
  if (parent != 0)
    SendMessageW(parent, WM_COMMAND, MAKEWPARAM(static_cast<uint16_t>(GetDlgCtrlID(control)), static_cast<uint16_t>(code)),
                 static_cast<LPARAM>(control));
}

// Painting of a static: the parent chooses its colours through WM_CTLCOLORSTATIC.
LRESULT PaintAsStatic(HWND window) {
  // WM_CTLCOLORSTATIC is sent only with a valid device context and a parent, but EndPaint is
  // always called to close the BeginPaint.
  PAINTSTRUCT paint;
  const HDC dc = BeginPaint(window, paint);
  const HWND parent = GetParent(window);
  if (dc != 0 && parent != 0)
    SendMessageW(parent, WM_CTLCOLORSTATIC, dc, static_cast<LPARAM>(window));
  EndPaint(window, paint);
  return 0;
}

template <typename T>
T& EnsureState(HWND window) {
  if (T* state = StateOf<T>(window))
    return *state;
  SetState(window, std::make_unique<T>());
  return *StateOf<T>(window);
}

// --- STATIC ------------------------------------------------------------------------------

struct TStaticState : TControlState {
  // Handle of the shown bitmap or icon; the control deletes whichever image it holds when it is
  // destroyed.
  uint32_t Image = 0;
};

// For bitmap and icon statics the window text names the resource to load. Other static types keep
// no image.
void LoadStaticImage(HWND window) {
  const uint32_t type = StyleOf(window) & SS_TYPEMASK;
  if (type != SS_BITMAP && type != SS_ICON)
    return;
  const std::u16string name = GetWindowTextW(window);
  EnsureState<TStaticState>(window).Image =
      type == SS_BITMAP ? LoadBitmapW(GetModuleHandleW(), name) : LoadIconW(GetModuleHandleW(), name);
}

// STM_SETIMAGE returns the handle it replaces, and the control no longer deletes that handle;
// WM_DESTROY deletes only the image held at that time.
LRESULT StaticProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
  case WM_CREATE: LoadStaticImage(window); return 0;
  case WM_PAINT: return PaintAsStatic(window);
  case WM_LBUTTONUP:
    if (StyleOf(window) & SS_NOTIFY)
      Notify(window, STN_CLICKED);
    return 0;
  case STM_GETIMAGE: return static_cast<LRESULT>(EnsureState<TStaticState>(window).Image);
  case STM_SETIMAGE: {
    auto& state = EnsureState<TStaticState>(window);
    const uint32_t previous = state.Image;
    state.Image = static_cast<uint32_t>(lParam);
    InvalidateRect(window, nullptr, true);
    return static_cast<LRESULT>(previous);
  }
  case WM_DESTROY:
    if (auto* state = StateOf<TStaticState>(window); state && state->Image)
      DeleteObject(state->Image);
    return 0;
  default: return DefWindowProcW(window, message, wParam, lParam);
  }
}

// --- BUTTON --------------------------------------------------------------------------------

struct TButtonState : TControlState {
  // Stored exactly as BM_SETCHECK gives it and returned unchanged by BM_GETCHECK.
  WPARAM Check = 0;
};

// The low four style bits hold the button type.
bool IsGroupBox(HWND window) { return (StyleOf(window) & 0x0F) == BS_GROUPBOX; }

// A group box paints as a static, never takes the focus and never sends BN_CLICKED. For other
// buttons a mouse release and BM_CLICK notify alike.
LRESULT ButtonProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
  case WM_PAINT:
    if (IsGroupBox(window))
      return PaintAsStatic(window);
    return DefWindowProcW(window, message, wParam, lParam);
  case WM_LBUTTONDOWN:
    if (!IsGroupBox(window))
      SetFocus(window);
    return 0;
  case WM_LBUTTONUP:
  case BM_CLICK:
    if (!IsGroupBox(window))
      Notify(window, BN_CLICKED);
    return 0;
  case BM_GETCHECK: return static_cast<LRESULT>(EnsureState<TButtonState>(window).Check);
  case BM_SETCHECK: EnsureState<TButtonState>(window).Check = wParam; return 0;
  default: return DefWindowProcW(window, message, wParam, lParam);
  }
}

// --- Listbox and ComboBox ------------------------------------------------------------------

struct TListState : TControlState {
  // Items in display order; Selected is -1 when nothing is selected; Limit is only recorded by
  // CB_LIMITTEXT.
  std::vector<std::u16string> Items;
  int Selected = -1;
  int Limit = 0;
};

// Sorted lists compare case-insensitively, and upper_bound puts a new item after any equal ones.
// With "apple" and "Cherry" already present, "banana" goes in at index 1. The result is the index
// of the new item.
LRESULT AddString(TListState& state, bool sorted, const char16_t* text) {
  auto at = state.Items.end();
  if (sorted)
    at = std::upper_bound(state.Items.begin(), state.Items.end(), std::u16string(text),
                          [](const std::u16string& a, const std::u16string& b) { return LowerCase(a) < LowerCase(b); });
  return std::distance(state.Items.begin(), state.Items.insert(at, text));
}

// An index of -1 appends, as does an index equal to the item count; any larger or more negative
// index gives LB_ERR.
LRESULT InsertString(TListState& state, WPARAM index, const char16_t* text) {
  const intptr_t at = static_cast<intptr_t>(index);
  if (at < -1 || at > static_cast<intptr_t>(state.Items.size()))
    return LB_ERR;
  const size_t position = at == -1 ? state.Items.size() : static_cast<size_t>(at);
  state.Items.insert(state.Items.begin() + static_cast<std::ptrdiff_t>(position), text);
  return static_cast<LRESULT>(position);
}

// Gives the number of items left. The selection follows its item: with item 3 selected, deleting
// item 1 makes it 2, and deleting the selected item clears the selection.
LRESULT DeleteString(TListState& state, WPARAM index) {
  if (index >= state.Items.size())
    return LB_ERR;
  state.Items.erase(state.Items.begin() + static_cast<std::ptrdiff_t>(index));
  if (state.Selected == static_cast<int>(index))
    state.Selected = -1;
  else if (state.Selected > static_cast<int>(index))
    --state.Selected;
  return static_cast<LRESULT>(state.Items.size());
}

// The first item after Start (wrapping round) that begins with Text, ignoring case.
LRESULT FindString(const TListState& state, WPARAM start, const char16_t* text) {
  // The search starts one past Start and wraps, and -1 starts at item 0. With 4 items and Start 2
  // it tries 3, 0, 1 and then 2. An empty list skips the loop, so the modulo never divides by
  // zero.
  const size_t count = state.Items.size();
  const std::u16string prefix = LowerCase(text);
  const intptr_t from = static_cast<intptr_t>(start);
  for (size_t step = 1; step <= count; ++step) {
    const size_t index = static_cast<size_t>((from < 0 ? -1 : from) + static_cast<intptr_t>(step)) % count;
    if (LowerCase(state.Items[index]).starts_with(prefix))
      return static_cast<LRESULT>(index);
  }
  return LB_ERR;
}

// The caller's buffer must hold the text plus a terminating zero. The result is the length without
// that zero.
LRESULT GetItemText(const TListState& state, WPARAM index, LPARAM buffer) {
  if (index >= state.Items.size() || buffer == 0)
    return LB_ERR;
  const std::u16string& text = state.Items[index];
  char16_t* out = reinterpret_cast<char16_t*>(buffer);
  std::copy(text.begin(), text.end(), out);
  out[text.size()] = 0;
  return static_cast<LRESULT>(text.size());
}

// An out-of-range index, -1 included, clears the selection and gives LB_ERR, so -1 can be used to
// deselect.
LRESULT SetSelection(TListState& state, WPARAM index) {
  const intptr_t at = static_cast<intptr_t>(index);
  if (at < 0 || at >= static_cast<intptr_t>(state.Items.size())) {
    state.Selected = -1;
    return LB_ERR;
  }
  state.Selected = static_cast<int>(at);
  return at;
}

// A click selects the item under the point, one font line plus two pixels per item.
void ClickItem(HWND window, TListState& state, LPARAM point, bool notify) {
  SetFocus(window);
  // The y coordinate is the signed high word of the point. With a font height of 14, each item is
  // 16 pixels tall, so y 40 selects item 2. A click below the last item, or on the item already
  // selected, changes nothing and sends nothing.
  const int y = static_cast<int16_t>(HIWORD(static_cast<uintptr_t>(point)));
  const int index = y / (Display().FontMetrics().Height + 2);
  if (index >= static_cast<int>(state.Items.size()) || index == state.Selected)
    return;
  state.Selected = index;
  InvalidateRect(window, nullptr, true);
  if (notify)
    Notify(window, LBN_SELCHANGE);
}

// The result of a request that changed what the list shows, which is then
// drawn again.
LRESULT Changed(HWND window, LRESULT result) {
  // Every request that changes items or the selection redraws the whole control.
  InvalidateRect(window, nullptr, true);
  return result;
}

// The item requests list and combo boxes share, under each class's numbers.
struct TListMessages {
  // SortStyle is the style bit that makes the add request sort.
  UINT Add, Insert, Delete, Reset, Count, Find, GetText, GetTextLength, GetSelection, SetSelection;
  uint32_t SortStyle;
};
constexpr TListMessages kListBoxMessages{LB_ADDSTRING, LB_INSERTSTRING, LB_DELETESTRING, LB_RESETCONTENT,
                                         LB_GETCOUNT,  LB_FINDSTRING,   LB_GETTEXT,      LB_GETTEXTLEN,
                                         LB_GETCURSEL, LB_SETCURSEL,    LBS_SORT};
constexpr TListMessages kComboBoxMessages{CB_ADDSTRING, CB_INSERTSTRING, CB_DELETESTRING, CB_RESETCONTENT,
                                          CB_GETCOUNT,  CB_FINDSTRING,   CB_GETLBTEXT,    CB_GETLBTEXTLEN,
                                          CB_GETCURSEL, CB_SETCURSEL,    CBS_SORT};

// Answers an item request of Messages; false for any other message.
bool ListRequest(HWND window, TListState& state, const TListMessages& messages, UINT message, WPARAM wParam,
                 LPARAM lParam, LRESULT& result) {
  // The messages are tested in this order and the first match answers. A length request for an
  // index past the end gives LB_ERR.
  if (message == messages.Add)
    result = Changed(window, AddString(state, StyleOf(window) & messages.SortStyle, TextOf(lParam)));
  else if (message == messages.Insert)
    result = Changed(window, InsertString(state, wParam, TextOf(lParam)));
  else if (message == messages.Delete)
    result = Changed(window, DeleteString(state, wParam));
  else if (message == messages.Reset) {
    state.Items.clear();
    state.Selected = -1;
    result = Changed(window, 0);
  } else if (message == messages.Count)
    result = static_cast<LRESULT>(state.Items.size());
  else if (message == messages.Find)
    result = FindString(state, wParam, TextOf(lParam));
  else if (message == messages.GetText)
    result = GetItemText(state, wParam, lParam);
  else if (message == messages.GetTextLength)
    result = wParam < state.Items.size() ? static_cast<LRESULT>(state.Items[wParam].size()) : LB_ERR;
  else if (message == messages.GetSelection)
    result = state.Selected;
  else if (message == messages.SetSelection)
    result = Changed(window, SetSelection(state, wParam));
  else
    return false;
  return true;
}

LRESULT ListBoxProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // Anchor and caret both report the selection, and 0 when nothing is selected.
  TListState& state = EnsureState<TListState>(window);
  if (LRESULT result = 0; ListRequest(window, state, kListBoxMessages, message, wParam, lParam, result))
    return result;
  switch (message) {
  case LB_GETANCHORINDEX:
  case LB_GETCARETINDEX: return state.Selected < 0 ? 0 : state.Selected;
  case WM_LBUTTONDOWN: ClickItem(window, state, lParam, StyleOf(window) & LBS_NOTIFY); return 0;
  default: return DefWindowProcW(window, message, wParam, lParam);
  }
}

LRESULT ComboBoxProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  TListState& state = EnsureState<TListState>(window);
  if (LRESULT result = 0; ListRequest(window, state, kComboBoxMessages, message, wParam, lParam, result))
    return result;
  switch (message) {
  // Only records the limit; typed text is not cut to it.
  case CB_LIMITTEXT: state.Limit = static_cast<int>(wParam); return 1;
  // The list drops down on the display; a press on the closed box only gives it the focus.
  case WM_LBUTTONDOWN: SetFocus(window); return 0;
  default: return DefWindowProcW(window, message, wParam, lParam);
  }
}

// --- Edit -------------------------------------------------------------------------------------

struct TEditState : TControlState {
  // Only stored and given back; typed text is not masked by it.
  WPARAM PasswordChar = 0;
};

// Backspace (8) removes the last character and does nothing on empty text. Other characters below
// 0x20 are ignored. The new text is set through DefWindowProcW, and EN_CHANGE is sent only when
// the text really changed.
void TypeInto(HWND window, char16_t key) {
  std::u16string text = GetWindowTextW(window);
  if (key == 8) {
    if (text.empty())
      return;
    text.pop_back();
  } else if (key >= 0x20) {
    text += key;
  } else {
    return;
  }
  DefWindowProcW(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
  Notify(window, EN_CHANGE);
}

LRESULT EditProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
  case WM_CHAR:
    // A read-only edit ignores typed characters, yet WM_CHAR is still passed on to the default
    // procedure in both cases.
    if (!(StyleOf(window) & ES_READONLY))
      TypeInto(window, static_cast<char16_t>(wParam));
    return DefWindowProcW(window, message, wParam, lParam);
  case WM_LBUTTONDOWN: SetFocus(window); return 0;
  case EM_SETPASSWORDCHAR: EnsureState<TEditState>(window).PasswordChar = wParam; return 0;
  case EM_GETPASSWORDCHAR: return static_cast<LRESULT>(EnsureState<TEditState>(window).PasswordChar);
  default: return DefWindowProcW(window, message, wParam, lParam);
  }
}

// --- Progress bar --------------------------------------------------------------------------

struct TProgressState : TControlState {
  // Range defaults to 0 to 100 with the position at 0.
  int Low = 0, High = 100, Position = 0;
};

// The previous range is returned packed, low in the low word. The position is clamped into the new
// range whichever end is larger: position 150 becomes 100 under 0 to 100, but stays 150 under 200
// to 0.
LRESULT SetRange(HWND window, TProgressState& state, int low, int high) {
  const LRESULT previous = MAKELPARAM(state.Low, state.High);
  state.Low = low;
  state.High = high;
  state.Position = std::clamp(state.Position, std::min(low, high), std::max(low, high));
  InvalidateRect(window, nullptr, true);
  return previous;
}

LRESULT ProgressProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  TProgressState& state = EnsureState<TProgressState>(window);
  switch (message) {
  case PBM_SETRANGE:
    // The 16-bit form takes the low and high ends from the two halves of lParam.
    return SetRange(window, state, LOWORD(static_cast<uintptr_t>(lParam)), HIWORD(static_cast<uintptr_t>(lParam)));
  case PBM_SETRANGE32: return SetRange(window, state, static_cast<int>(wParam), static_cast<int>(lParam));
  // A nonzero wParam asks for the low end, zero for the high end.
  case PBM_GETRANGE: return wParam ? state.Low : state.High;
  case PBM_SETPOS: {
    const int previous = state.Position;
    state.Position = std::clamp(static_cast<int>(wParam), std::min(state.Low, state.High), std::max(state.Low, state.High));
    InvalidateRect(window, nullptr, true);
    // As on the device, the bar repaints as soon as it moves: its thread is
    // usually busy with the task whose progress it shows.
    if (state.Position != previous)
      Display().PaintNow();
    return previous;
  }
  case PBM_GETPOS: return state.Position;
  default: return DefWindowProcW(window, message, wParam, lParam);
  }
}

// --- Tree view and list view ------------------------------------------------------------------

struct TTreeItem {
  // Parent is 0 for a top-level item; handles are never 0.
  HTREEITEM Handle = 0;
  HTREEITEM Parent = 0;
  std::u16string Text;
};

struct TTreeState : TControlState {
  std::vector<TTreeItem> Items; // siblings keep their order; depth-first order is built on demand
  // Handles start at 1 because 0 stands for the root, and they only grow, so a handle is never
  // given twice.
  HTREEITEM Next = 1;
};

TTreeItem* FindTreeItem(TTreeState& state, HTREEITEM item) {
  for (TTreeItem& candidate : state.Items)
    if (candidate.Handle == item)
      return &candidate;
  return nullptr;
}

// Gives 0 for a missing structure or an unknown parent. TVI_FIRST places the item before the first
// existing sibling, or at the end when there is none. TVI_SORT places it before the first sibling
// whose lower-cased text is greater, so equal texts keep insertion order. Any other value places
// it after the named item, or at the end if that item is not found. The handle is read before the
// move empties the item.
LRESULT InsertTreeItem(TTreeState& state, const TVINSERTSTRUCTW* insert) {
  if (!insert)
    return 0;
  const HTREEITEM parent = insert->hParent == TVI_ROOT ? 0 : insert->hParent;
  if (parent != 0 && !FindTreeItem(state, parent))
    return 0;
  TTreeItem item{state.Next++, parent,
                 (insert->item.mask & TVIF_TEXT) && insert->item.pszText ? insert->item.pszText : u""};
  auto sibling = [&](const TTreeItem& other) { return other.Parent == parent; };
  auto at = state.Items.end();
  if (insert->hInsertAfter == TVI_FIRST) {
    at = std::find_if(state.Items.begin(), state.Items.end(), sibling);
  } else if (insert->hInsertAfter == TVI_SORT) {
    at = std::find_if(state.Items.begin(), state.Items.end(),
                      [&](const TTreeItem& other) { return sibling(other) && LowerCase(other.Text) > LowerCase(item.Text); });
  } else if (insert->hInsertAfter != TVI_LAST) {
    at = std::find_if(state.Items.begin(), state.Items.end(),
                      [&](const TTreeItem& other) { return other.Handle == insert->hInsertAfter; });
    if (at != state.Items.end())
      ++at;
  }
  const HTREEITEM handle = item.Handle;
  state.Items.insert(at, std::move(item));
  return static_cast<LRESULT>(handle);
}

// Only the text is taken from the request; a null text pointer clears it. Unknown items give 0.
LRESULT SetTreeItem(TTreeState& state, const TVITEMW* item) {
  TTreeItem* found = item ? FindTreeItem(state, item->hItem) : nullptr;
  if (!found)
    return 0;
  if (item->mask & TVIF_TEXT)
    found->Text = item->pszText ? item->pszText : u"";
  return 1;
}

// Rescans all items for each parent, giving depth-first order. With A (1, top), B (2, top) and C
// (3, under A), the result is A at level 0, C at level 1, then B at level 0.
void AppendDepthFirst(const TTreeState& state, HTREEITEM parent, int level, TControlContent& out) {
  for (const TTreeItem& item : state.Items)
    if (item.Parent == parent) {
      out.Items.push_back(item.Text);
      out.Levels.push_back(level);
      AppendDepthFirst(state, item.Handle, level + 1, out);
    }
}

LRESULT TreeViewProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  TTreeState& state = EnsureState<TTreeState>(window);
  switch (message) {
  case TVM_INSERTITEMW: {
    const LRESULT item = InsertTreeItem(state, reinterpret_cast<const TVINSERTSTRUCTW*>(lParam));
    InvalidateRect(window, nullptr, true);
    return item;
  }
  case TVM_SETITEMW: return SetTreeItem(state, reinterpret_cast<const TVITEMW*>(lParam));
  case TVM_GETCOUNT: return static_cast<LRESULT>(state.Items.size());
  case WM_LBUTTONDOWN: SetFocus(window); return 0;
  default: return DefWindowProcW(window, message, wParam, lParam);
  }
}

// Only a mouse press is handled here, and it only takes the focus.
LRESULT ListViewProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_LBUTTONDOWN) {
    SetFocus(window);
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

void Register(const char16_t* name, WNDPROC procedure) {
  // Each built-in class gets this procedure, name and button-face background.
  WNDCLASSW windowClass;
  windowClass.lpfnWndProc = procedure;
  windowClass.lpszClassName = name;
  windowClass.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
  RegisterBuiltInClass(windowClass);
}

bool ReadContent(HWND window, TControlContent& content) {
  // The state types are tried in the order list, progress, tree, static, and the first one found
  // decides what is filled in. With none of them the result is only whether the window exists.
  if (auto* list = StateOf<TListState>(window)) {
    content.Items = list->Items;
    content.Selected = list->Selected;
  } else if (auto* progress = StateOf<TProgressState>(window)) {
    content.Low = progress->Low;
    content.High = progress->High;
    content.Position = progress->Position;
  } else if (auto* tree = StateOf<TTreeState>(window)) {
    AppendDepthFirst(*tree, 0, 0, content);
  } else if (auto* image = StateOf<TStaticState>(window)) {
    content.Image = image->Image;
  } else {
    return IsWindow(window);
  }
  return true;
}

} // namespace

namespace detail {

void RegisterBuiltInClasses() {
  Register(kStaticClass, StaticProc);
  Register(kButtonClass, ButtonProc);
  Register(kListBoxClass, ListBoxProc);
  Register(kComboBoxClass, ComboBoxProc);
  Register(kEditClass, EditProc);
  Register(kProgressClass, ProgressProc);
  Register(kTreeViewClass, TreeViewProc);
  Register(kListViewClass, ListViewProc);
  Register(kMenuBarClass, MenuBarProc);
  Register(kCommandBarClass, CommandBarProc);
}

} // namespace detail

bool GetControlContent(HWND window, TControlContent& content) {
  // The state is read on the thread that owns the window, through SendToThread, so the read does
  // not run alongside that thread's message handling. An unknown window has owner 0 and gives
  // false.
  const uint32_t owner = GetWindowThreadId(window);
  if (owner == 0)
    return false;
  return SendToThread(owner, [&] { return static_cast<intptr_t>(ReadContent(window, content)); }) != 0;
}

bool InitCommonControlsEx(const INITCOMMONCONTROLSEX& init) {
  // The common control classes are always registered with the built-in ones.
  WNDCLASSW probe;
  // Succeeds only for a structure size of 8 and when the progress class can be found.
  return init.dwSize == 8 && GetClassInfoW(kProgressClass, probe);
}

} // namespace vexlor::platform
