#pragma once

#include "platform/Windows.h"

#include <cstdint>
#include <memory>
#include <vector>

// The small drawing subset: device contexts of windows and of memory, bitmaps,
// BitBlt, stock objects and text metrics. Objects are small numbers, 0 for none.
namespace vexlor::platform {

using HDC = uint32_t;
using HGDIOBJ = uint32_t;
using HBITMAP = uint32_t;
using HFONT = uint32_t;
using COLORREF = uint32_t;

constexpr int TRANSPARENT = 1;
constexpr int OPAQUE = 2;
constexpr uint32_t SRCCOPY = 0x00CC0020;

constexpr int WHITE_BRUSH = 0;
constexpr int LTGRAY_BRUSH = 1;
constexpr int GRAY_BRUSH = 2;
constexpr int BLACK_BRUSH = 4;
constexpr int NULL_BRUSH = 5;
constexpr int SYSTEM_FONT = 13;

constexpr int COLOR_WINDOW = 5;
constexpr int COLOR_BTNFACE = 15;

struct PAINTSTRUCT {
  HDC hdc = 0;
  bool fErase = false;
  RECT rcPaint;
};

struct TEXTMETRICW {
  int32_t tmHeight = 0;
  int32_t tmAscent = 0;
  int32_t tmDescent = 0;
  int32_t tmInternalLeading = 0;
  int32_t tmExternalLeading = 0;
  int32_t tmAveCharWidth = 0;
  int32_t tmMaxCharWidth = 0;
  int32_t tmWeight = 0;
};

struct SIZE {
  int32_t cx = 0;
  int32_t cy = 0;
};

// A window's DC, or with window 0 the screen's; 0 when the display has no screen.
HDC GetDC(HWND window);
HDC GetWindowDC(HWND window);
int ReleaseDC(HWND window, HDC dc);
HDC CreateCompatibleDC(HDC dc);
bool DeleteDC(HDC dc);
// Returns the object that was selected of the same kind before.
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
bool DeleteObject(HGDIOBJ object);
HGDIOBJ GetStockObject(int which);
HBRUSH GetSysColorBrush(int index);
// The previous mode.
int SetBkMode(HDC dc, int mode);
int GetBkMode(HDC dc);
// Copies pixels between the bitmaps selected into memory DCs; into a window DC
// it draws onto the display's screen (nothing on the headless display).
bool BitBlt(HDC destination, int x, int y, int width, int height, HDC source, int sourceX, int sourceY, uint32_t rop);
bool GetTextMetricsW(HDC dc, TEXTMETRICW& metrics);
bool GetTextExtentPoint32W(HDC dc, std::u16string_view text, SIZE& size);

// A bitmap of 32-bit 0x00RRGGBB pixels, row by row.
HBITMAP CreateBitmap(int width, int height, const std::vector<uint32_t>& pixels);
bool GetBitmapSize(HBITMAP bitmap, int& width, int& height);
// The pixel at (x, y), or 0xFFFFFFFF outside the bitmap.
uint32_t GetBitmapPixel(HBITMAP bitmap, int x, int y);
// The bitmap selected into a memory DC, 0 for none.
HBITMAP GetSelectedBitmap(HDC dc);

HDC BeginPaint(HWND window, PAINTSTRUCT& paint);
bool EndPaint(HWND window, const PAINTSTRUCT& paint);

// --- What programs painted into windows ----------------------------------------------------

// Pixels a program copied into a window with BitBlt, kept so that a drawing
// display can show them: Place is in the window's client coordinates and the
// pixels fill it row by row.
struct TPaintedBitmap {
  RECT Place;
  std::vector<uint32_t> Pixels;
};
// What the window shows painted, oldest first. A paint that erases the
// background starts afresh at its EndPaint; a later copy hides the ones it covers.
std::vector<std::shared_ptr<const TPaintedBitmap>> PaintedBitmaps(HWND window);

// --- System metrics -----------------------------------------------------------------------

constexpr int SM_CXSCREEN = 0;
constexpr int SM_CYSCREEN = 1;
constexpr int SM_CXVSCROLL = 2;
constexpr int SM_CYCAPTION = 4;
constexpr int SM_CXICON = 11;
constexpr int SM_CYICON = 12;
constexpr int SM_CXSMICON = 49;
constexpr int SM_CYSMICON = 50;
// From the device profile; 0 for an index it does not know.
int GetSystemMetrics(int index);

} // namespace vexlor::platform
