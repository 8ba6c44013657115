/*
 * Emulates a small part of GDI as a table of in-memory objects: brushes, fonts, bitmaps, window
 * DCs and memory DCs are TObject entries under increasing integer handles in one process-wide
 * TGdi, and every access holds its single mutex. Bitmaps hold 32-bit pixels; BitBlt copies between
 * bitmaps selected into memory DCs, while copies into a window DC are kept as TPaintedBitmap
 * snapshots per window instead of being drawn. Between BeginPaint and EndPaint such snapshots
 * collect on the DC's Pending list and move into the window's shown list at EndPaint, which is
 * cleared first when the paint erases. PaintedBitmaps hands that list to the display, and text and
 * system metrics come from the display and the device profile.
 */
#include "platform/Gdi.h"

#include "platform/DeviceProfile.h"
#include "platform/Display.h"
#include "platform/WindowsInternal.h"

#include <algorithm>
#include <map>
#include <mutex>

namespace vexlor::platform {

namespace {

// Kind decides which calls take a handle: only WindowDC and MemoryDC pass IsDC, and only a Bitmap
// can fill a memory DC's Selected slot.
enum class TKind { Brush, Font, Bitmap, WindowDC, MemoryDC };

using TPaintedList = std::vector<std::shared_ptr<const TPaintedBitmap>>;

struct TObject {
  TKind Kind = TKind::Brush;
  // Set for objects from GetStockObject and GetSysColorBrush; DeleteObject refuses them, so their
  // cached handles stay valid.
  bool Stock = false;
  int Width = 0, Height = 0;
  // Row-major, Width * Height entries, pixel (x, y) at index y * Width + x.
  std::vector<uint32_t> Pixels; // bitmaps
  HWND Window = 0;              // window DCs
  // Only a handle: if the bitmap is deleted while selected, FindLocked no longer finds it and
  // BitBlt copies nothing to or from this DC.
  HBITMAP Selected = 0;         // memory DCs
  HGDIOBJ SelectedBrush = 0, SelectedFont = 0;
  // Only stored and returned by SetBkMode and GetBkMode.
  int BkMode = OPAQUE;
  // A window DC of BeginPaint: whether the paint erases the background, and
  // what it copied in so far, shown at EndPaint.
  bool Painting = false;
  bool Erases = false;
  TPaintedList Pending;
};

// Next starts at 1, so handle 0 never names an object and can serve as the failure result
// throughout.
struct TGdi {
  std::mutex Lock;
  std::map<uint32_t, TObject> Objects;
  // Per window, the copies it currently shows, oldest first.
  std::map<HWND, TPaintedList> Painted;
  // Stock and SysBrushes cache handles so that the same index always gives the same handle.
  std::map<int, HGDIOBJ> Stock;
  std::map<int, HBRUSH> SysBrushes;
  uint32_t Next = 1;
};

// Never deleted, so it is not destroyed at program exit.
TGdi& Gdi() {
  static TGdi* gdi = new TGdi;
  return *gdi;
}

// Caller holds Lock. Handles only grow, so an erased handle is not handed out again.
uint32_t AddLocked(TObject object) {
  const uint32_t handle = Gdi().Next++;
  Gdi().Objects[handle] = std::move(object);
  return handle;
}

// The pointer is valid only while Lock is held and the entry is not erased.
TObject* FindLocked(uint32_t handle) {
  const auto found = Gdi().Objects.find(handle);
  return found == Gdi().Objects.end() ? nullptr : &found->second;
}

bool IsDC(const TObject* object) { return object && (object->Kind == TKind::WindowDC || object->Kind == TKind::MemoryDC); }

} // namespace

// Window 0 is accepted; any other window must exist. With no screen no DC is given out, which is
// why BitBlt never sees a window DC on the headless display.
HDC GetDC(HWND window) {
  if (window != 0 && !IsWindow(window)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  if (!Display().HasScreen())
    return 0;
  std::lock_guard lock(Gdi().Lock);
  TObject dc;
  dc.Kind = TKind::WindowDC;
  dc.Window = window;
  return AddLocked(std::move(dc));
}

HDC GetWindowDC(HWND window) { return GetDC(window); }

// The window argument is ignored; memory DCs are refused here and go through DeleteDC.
int ReleaseDC(HWND, HDC dc) {
  std::lock_guard lock(Gdi().Lock);
  const TObject* object = FindLocked(dc);
  if (!object || object->Kind != TKind::WindowDC)
    return 0;
  Gdi().Objects.erase(dc);
  return 1;
}

// The new DC has no bitmap, so BitBlt to or from it copies nothing until SelectObject puts one in.
HDC CreateCompatibleDC(HDC) {
  std::lock_guard lock(Gdi().Lock);
  TObject dc;
  dc.Kind = TKind::MemoryDC;
  return AddLocked(std::move(dc));
}

bool DeleteDC(HDC dc) {
  std::lock_guard lock(Gdi().Lock);
  const TObject* object = FindLocked(dc);
  if (!object || object->Kind != TKind::MemoryDC)
    return false;
  Gdi().Objects.erase(dc);
  return true;
}

// Brushes and fonts go into either kind of DC, bitmaps only into memory DCs. The previous handle
// of that slot comes back, which is 0 both on failure and on a first selection.
HGDIOBJ SelectObject(HDC dc, HGDIOBJ handle) {
  std::lock_guard lock(Gdi().Lock);
  TObject* target = FindLocked(dc);
  TObject* object = FindLocked(handle);
  if (!IsDC(target) || !object)
    return 0;
  HGDIOBJ* slot = nullptr;
  switch (object->Kind) {
  case TKind::Bitmap:
    if (target->Kind != TKind::MemoryDC)
      return 0;
    slot = &target->Selected;
    break;
  case TKind::Brush: slot = &target->SelectedBrush; break;
  case TKind::Font: slot = &target->SelectedFont; break;
  default: return 0;
  }
  const HGDIOBJ previous = *slot;
  *slot = handle;
  return previous;
}

// DCs are refused so that they are only freed by ReleaseDC or DeleteDC.
bool DeleteObject(HGDIOBJ handle) {
  std::lock_guard lock(Gdi().Lock);
  const TObject* object = FindLocked(handle);
  if (!object || object->Stock || IsDC(object))
    return false;
  Gdi().Objects.erase(handle);
  return true;
}

HGDIOBJ GetStockObject(int which) {
  std::lock_guard lock(Gdi().Lock);
  auto& stock = Gdi().Stock;
  if (const auto found = stock.find(which); found != stock.end())
    return found->second;
  TObject object;
  object.Stock = true;
  if (which == SYSTEM_FONT)
    object.Kind = TKind::Font;
  else if (which >= WHITE_BRUSH && which <= NULL_BRUSH)
    object.Kind = TKind::Brush;
  else
    return 0;
  return stock[which] = AddLocked(std::move(object));
}

// Any index is accepted and gets a stock brush object; no colour is stored.
HBRUSH GetSysColorBrush(int index) {
  std::lock_guard lock(Gdi().Lock);
  auto& brushes = Gdi().SysBrushes;
  if (const auto found = brushes.find(index); found != brushes.end())
    return found->second;
  TObject object;
  object.Stock = true;
  return brushes[index] = AddLocked(std::move(object));
}

int SetBkMode(HDC dc, int mode) {
  std::lock_guard lock(Gdi().Lock);
  TObject* object = FindLocked(dc);
  if (!IsDC(object))
    return 0;
  const int previous = object->BkMode;
  object->BkMode = mode;
  return previous;
}

int GetBkMode(HDC dc) {
  std::lock_guard lock(Gdi().Lock);
  const TObject* object = FindLocked(dc);
  return IsDC(object) ? object->BkMode : 0;
}

namespace {

// The part of a Width x Height copy from (SourceX, SourceY) that the source
// bitmap covers, relative to the copy's top-left corner.
RECT CoveredSpan(const TObject& from, int width, int height, int sourceX, int sourceY) {
  // Example: a 10 x 5 copy from (-3, 2) out of an 8 x 4 bitmap gives {3, 0, 10, 2}: columns 3 to 9
  // and rows 0 to 1 of the copy. The span is empty when right <= left or bottom <= top.
  return RECT{std::max(0, -sourceX), std::max(0, -sourceY), std::min(width, from.Width - sourceX),
              std::min(height, from.Height - sourceY)};
}

bool Inside(const RECT& inner, const RECT& outer) {
  return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right && inner.bottom <= outer.bottom;
}

// Adds a copy to a window's list; the ones it covers are out of sight.
void AddPainted(TPaintedList& list, std::shared_ptr<const TPaintedBitmap> painted) {
  // Only older copies lying wholly inside the new one are dropped; partly covered ones stay, and
  // the newer one, later in the list, lies over them.
  std::erase_if(list, [&](const auto& older) { return Inside(older->Place, painted->Place); });
  list.push_back(std::move(painted));
}

// Snapshots the covered part of the source into window coordinates: with x = 20, y = 30 and the
// span above, Place is {23, 30, 30, 32} with 7 x 2 pixels, row by row.
void PaintIntoWindowLocked(TObject& dc, const TObject& from, int x, int y, int width, int height, int sourceX,
                           int sourceY) {
  const RECT span = CoveredSpan(from, width, height, sourceX, sourceY);
  if (dc.Window == 0 || span.right <= span.left || span.bottom <= span.top)
    return;
  auto painted = std::make_shared<TPaintedBitmap>();
  painted->Place = RECT{x + span.left, y + span.top, x + span.right, y + span.bottom};
  for (int row = span.top; row < span.bottom; ++row) {
    // Points at pixel (sourceX, sourceY + row); span.left >= -sourceX keeps line + span.left at or
    // after the row's first pixel.
    const auto line = from.Pixels.begin() + static_cast<std::ptrdiff_t>(sourceY + row) * from.Width + sourceX;
    painted->Pixels.insert(painted->Pixels.end(), line + span.left, line + span.right);
  }
  // Inside a paint the copy waits on Pending until EndPaint; otherwise it is shown at once, and
  // operator[] creates the window's list if needed.
  AddPainted(dc.Painting ? dc.Pending : Gdi().Painted[dc.Window], std::move(painted));
}

} // namespace

// Only SRCCOPY works. Into a window DC the copy is recorded and reported as success even when the
// source is a window DC; between memory DCs a missing bitmap on either side also returns true
// without copying.
bool BitBlt(HDC destination, int x, int y, int width, int height, HDC source, int sourceX, int sourceY, uint32_t rop) {
  std::lock_guard lock(Gdi().Lock);
  TObject* to = FindLocked(destination);
  const TObject* from = FindLocked(source);
  if (!IsDC(to) || !IsDC(from) || rop != SRCCOPY)
    return false;
  TObject* toBitmap = to->Kind == TKind::MemoryDC ? FindLocked(to->Selected) : nullptr;
  const TObject* fromBitmap = from->Kind == TKind::MemoryDC ? FindLocked(from->Selected) : nullptr;
  if (to->Kind == TKind::WindowDC) {
    // The display shows what lands in a window; the headless display never gives out such a DC.
    if (fromBitmap)
      PaintIntoWindowLocked(*to, *fromBitmap, x, y, width, height, sourceX, sourceY);
    // Called even when nothing was recorded.
    Display().ScreenChanged();
    return true;
  }
  if (!toBitmap || !fromBitmap)
    return true;
  const RECT span = CoveredSpan(*fromBitmap, width, height, sourceX, sourceY);
  // The source side is clipped by span, the destination side pixel by pixel against the target
  // bitmap's size.
  for (int row = span.top; row < span.bottom; ++row)
    for (int column = span.left; column < span.right; ++column) {
      const int dx = x + column, dy = y + row;
      if (dx >= 0 && dy >= 0 && dx < toBitmap->Width && dy < toBitmap->Height)
        toBitmap->Pixels[dy * toBitmap->Width + dx] = fromBitmap->Pixels[(sourceY + row) * fromBitmap->Width + sourceX + column];
    }
  return true;
}

// The DC check takes Lock and releases it before Display is asked; the font selected into the DC
// plays no part, and every field but the ones set stays zero.
bool GetTextMetricsW(HDC dc, TEXTMETRICW& metrics) {
  {
    std::lock_guard lock(Gdi().Lock);
    if (!IsDC(FindLocked(dc)))
      return false;
  }
  const TFontMetrics font = Display().FontMetrics();
  metrics = TEXTMETRICW{};
  metrics.tmHeight = font.Height;
  metrics.tmAscent = font.Ascent;
  metrics.tmDescent = font.Descent;
  metrics.tmAveCharWidth = font.AveCharWidth;
  metrics.tmMaxCharWidth = font.MaxCharWidth;
  metrics.tmWeight = 400;
  return true;
}

bool GetTextExtentPoint32W(HDC dc, std::u16string_view text, SIZE& size) {
  {
    std::lock_guard lock(Gdi().Lock);
    if (!IsDC(FindLocked(dc)))
      return false;
  }
  // The height is always the font height, whatever the text.
  size = SIZE{Display().TextWidth(text), Display().FontMetrics().Height};
  return true;
}

HBITMAP CreateBitmap(int width, int height, const std::vector<uint32_t>& pixels) {
  if (width <= 0 || height <= 0)
    return 0;
  std::lock_guard lock(Gdi().Lock);
  TObject bitmap;
  bitmap.Kind = TKind::Bitmap;
  bitmap.Width = width;
  bitmap.Height = height;
  bitmap.Pixels = pixels;
  // Missing pixels become 0 and extra ones are cut off: a 2 x 2 bitmap given 3 pixels gets a
  // fourth 0.
  bitmap.Pixels.resize(static_cast<size_t>(width) * height, 0);
  return AddLocked(std::move(bitmap));
}

bool GetBitmapSize(HBITMAP handle, int& width, int& height) {
  std::lock_guard lock(Gdi().Lock);
  const TObject* bitmap = FindLocked(handle);
  if (!bitmap || bitmap->Kind != TKind::Bitmap)
    return false;
  width = bitmap->Width;
  height = bitmap->Height;
  return true;
}

uint32_t GetBitmapPixel(HBITMAP handle, int x, int y) {
  std::lock_guard lock(Gdi().Lock);
  const TObject* bitmap = FindLocked(handle);
  if (!bitmap || bitmap->Kind != TKind::Bitmap || x < 0 || y < 0 || x >= bitmap->Width || y >= bitmap->Height)
    return 0xFFFFFFFF;
  return bitmap->Pixels[y * bitmap->Width + x];
}

HBITMAP GetSelectedBitmap(HDC dc) {
  std::lock_guard lock(Gdi().Lock);
  const TObject* object = FindLocked(dc);
  return object && object->Kind == TKind::MemoryDC ? object->Selected : 0;
}

// Clears the window's Erase and Invalid flags under the window lock, then takes a DC and marks it
// as painting. An unknown window gives 0 and a zeroed PAINTSTRUCT.
HDC BeginPaint(HWND window, PAINTSTRUCT& paint) {
  paint = PAINTSTRUCT{};
  bool erase = false;
  {
    std::lock_guard lock(detail::Lock());
    const auto found = detail::FindWindowLocked(window);
    if (!found)
      return 0;
    erase = found->Erase;
    found->Erase = false;
    found->Invalid = false;
  }
  // rcPaint is always the whole client area.
  GetClientRect(window, paint.rcPaint);
  paint.hdc = GetDC(window);
  {
    std::lock_guard lock(Gdi().Lock);
    // When GetDC gave 0 (no screen), nothing is found and the paint has no DC.
    if (TObject* dc = FindLocked(paint.hdc)) {
      dc->Painting = true;
      dc->Erases = erase;
    }
  }
  if (erase && paint.hdc != 0)
    paint.fErase = SendMessageW(window, WM_ERASEBKGND, paint.hdc, 0) == 0;
  return paint.hdc;
}

namespace {

// An erasing paint first drops what the window showed; the pending copies then merge in order, and
// an emptied list is removed from the map.
void ShowPaintLocked(TObject& dc) {
  if (!dc.Painting || dc.Window == 0)
    return;
  TPaintedList& shown = Gdi().Painted[dc.Window];
  if (dc.Erases)
    shown.clear();
  for (auto& painted : dc.Pending)
    AddPainted(shown, std::move(painted));
  dc.Pending.clear();
  if (shown.empty())
    Gdi().Painted.erase(dc.Window);
}

} // namespace

bool EndPaint(HWND window, const PAINTSTRUCT& paint) {
  if (paint.hdc != 0) {
    {
      std::lock_guard lock(Gdi().Lock);
      if (TObject* dc = FindLocked(paint.hdc))
        ShowPaintLocked(*dc);
    }
    // Called after Lock is released because ReleaseDC takes it itself.
    ReleaseDC(window, paint.hdc);
  }
  // Called even when the paint had no DC.
  Display().ScreenChanged();
  return true;
}

// Drops everything shown for the window, including a list only just filled by EndPaint.
void detail::ForgetPaintedBitmaps(HWND window) {
  std::lock_guard lock(Gdi().Lock);
  Gdi().Painted.erase(window);
}

std::vector<std::shared_ptr<const TPaintedBitmap>> PaintedBitmaps(HWND window) {
  std::lock_guard lock(Gdi().Lock);
  const auto found = Gdi().Painted.find(window);
  // Returns a copy of the list; the shared pointers keep those bitmaps alive for the caller after
  // later changes.
  return found == Gdi().Painted.end() ? TPaintedList{} : found->second;
}

int GetSystemMetrics(int index) {
  const TDeviceProfile& device = DeviceProfile();
  switch (index) {
  case SM_CXSCREEN: return device.ScreenWidth;
  case SM_CYSCREEN: return device.ScreenHeight;
  case SM_CXVSCROLL: return device.ScrollBarWidth;
  // The caption height is the device's taskbar height, both icon sizes use the icon width, and
  // unknown indexes give 0.
  case SM_CYCAPTION: return device.TaskbarHeight;
  case SM_CXICON:
  case SM_CYICON: return device.IconWidth;
  case SM_CXSMICON:
  case SM_CYSMICON: return device.SmallIconWidth;
  default: return 0;
  }
}

} // namespace vexlor::platform
