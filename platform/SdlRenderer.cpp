/*
 * Paints the device screen from a TScene and the view state into a TCanvas of 0x00RRGGBB pixels.
 * DrawScreen fills the face colour and draws each window, clipped to its visible area, through a
 * table of per-class painters. It then draws the navigation bar, input panel and soft keys, then
 * open menus and drop-down lists, then message boxes on top. Every fill and pixel goes through the
 * canvas clip, which TClip narrows for a scope and restores afterwards. Text goes through TFont,
 * which renders with SDL2_ttf under a lock and blends glyph alpha in the caller's colour;
 * rectangles come from layout functions such as LayoutMenu and LayoutMessageBox.
 */
#include "platform/SdlRenderer.h"

#include "core/Unicode.h"
#include "platform/Gdi.h"
#include "platform/Menus.h"

#include <SDL.h>
#include <SDL_ttf.h>
#include <algorithm>
#include <cmath>
#include <filesystem>

namespace vexlor::platform::sdl {

namespace {

// The colours of the device's scheme.
constexpr uint32_t kFace = 0xEFEFEF;      // COLOR_BTNFACE
constexpr uint32_t kWindow = 0xFFFFFF;    // fields and lists
constexpr uint32_t kText = 0x000000;
constexpr uint32_t kGrayText = 0x8C8C8C;
constexpr uint32_t kBorder = 0x7A7A7A;
constexpr uint32_t kButton = 0xE1E1E1;
constexpr uint32_t kHighlight = 0x2F63B8;
constexpr uint32_t kHighlightText = 0xFFFFFF;
constexpr uint32_t kBarTop = 0x3567B5;    // navigation and soft-key bars
constexpr uint32_t kBarBottom = 0x1B3E7E;
constexpr uint32_t kBarText = 0xFFFFFF;

// Searched in this order; the first folder that holds the file wins.
constexpr const char* kFontFolders[] = {"/usr/share/fonts/truetype/dejavu", "/usr/share/fonts/TTF",
                                        "/usr/share/fonts/dejavu", "/usr/local/share/fonts"};

// Returns the full path of the first match, or an empty string when no folder has the file. The
// error code keeps a missing or unreadable folder from throwing.
std::string FindFont(const char* file) {
  for (const char* folder : kFontFolders) {
    const std::filesystem::path path = std::filesystem::path(folder) / file;
    std::error_code ignored;
    if (std::filesystem::exists(path, ignored))
      return path.string();
  }
  return "";
}

// A positive By grows the rectangle on all sides and a negative one shrinks it: Inflate(r, -1)
// keeps a one-pixel border out.
RECT Inflate(const RECT& r, int by) { return RECT{r.left - by, r.top - by, r.right + by, r.bottom + by}; }

// Blends each channel with rounding: alpha 0 keeps From and 255 gives To. Example: 0 to 255 at
// alpha 128 gives (32640 + 127) / 255 = 128.
uint32_t Mix(uint32_t from, uint32_t to, int alpha) {
  auto channel = [&](int shift) {
    const int a = (from >> shift) & 0xFF, b = (to >> shift) & 0xFF;
    return static_cast<uint32_t>((a * (255 - alpha) + b * alpha + 127) / 255) << shift;
  };
  return channel(16) | channel(8) | channel(0);
}

// Sets the clip for the duration of a scope.
class TClip {
public:
  // The new clip is the intersection with the clip in force, so nested scopes only narrow it; the
  // destructor puts the saved clip back.
  TClip(TCanvas& canvas, const RECT& clip) : FCanvas(canvas), FSaved(canvas.Clip) { canvas.Clip = Intersect(FSaved, clip); }
  ~TClip() { FCanvas.Clip = FSaved; }
  TClip(const TClip&) = delete;
  TClip& operator=(const TClip&) = delete;

private:
  TCanvas& FCanvas;
  RECT FSaved;
};

} // namespace

// --- Canvas ------------------------------------------------------------------------------------

TCanvas::TCanvas(int width, int height, uint32_t color)
    : Width(width), Height(height), Pixels(static_cast<size_t>(width) * height, color), Clip{0, 0, width, height} {}

// Every single-pixel write checks the clip, so shapes and glyphs may reach past the canvas. An
// alpha of 255 or more writes the colour outright.
void TCanvas::Blend(int x, int y, uint32_t color, int alpha) {
  if (alpha <= 0 || !Contains(Clip, POINT{x, y}))
    return;
  uint32_t& pixel = Pixels[static_cast<size_t>(y) * Width + x];
  pixel = alpha >= 255 ? color : Mix(pixel, color, alpha);
}

void TCanvas::Fill(const RECT& r, uint32_t color) {
  // An empty intersection gives zero or negative width, which max turns into no write.
  const RECT area = Intersect(r, Clip);
  for (int y = area.top; y < area.bottom; ++y)
    std::fill_n(Pixels.begin() + static_cast<std::ptrdiff_t>(y) * Width + area.left, std::max(0, area.right - area.left),
                color);
}

// Four one-pixel fills along the inside of R, so a frame never draws outside the rectangle it is
// given.
void TCanvas::Frame(const RECT& r, uint32_t color) {
  Fill(RECT{r.left, r.top, r.right, r.top + 1}, color);
  Fill(RECT{r.left, r.bottom - 1, r.right, r.bottom}, color);
  Fill(RECT{r.left, r.top, r.left + 1, r.bottom}, color);
  Fill(RECT{r.right - 1, r.top, r.right, r.bottom}, color);
}

void TCanvas::VerticalGradient(const RECT& r, uint32_t top, uint32_t bottom) {
  // Divides by the height less one so the last row reaches alpha 255. Example: 20 rows step from 0
  // to 19 * 255 / 19 = 255, so the first row is exactly Top and the last exactly Bottom.
  const int height = std::max(1, r.bottom - r.top - 1);
  for (int y = r.top; y < r.bottom; ++y)
    Fill(RECT{r.left, y, r.right, y + 1}, Mix(top, bottom, (y - r.top) * 255 / height));
}

// --- Font ----------------------------------------------------------------------------------------

TFont::~TFont() {
  // Closes the cached symbol sizes, then the bold and regular faces, under the same lock that
  // drawing takes.
  std::lock_guard lock(FLock);
  for (auto& [size, font] : FSymbols)
    TTF_CloseFont(font);
  if (FBold)
    TTF_CloseFont(FBold);
  if (FRegular)
    TTF_CloseFont(FRegular);
  TTF_Quit();
}

bool TFont::Open(int points, std::string& error) {
  std::lock_guard lock(FLock);
  if (TTF_Init() != 0) {
    error = std::string("cannot start SDL2_ttf: ") + TTF_GetError();
    return false;
  }
  const std::string regular = FindFont("DejaVuSans.ttf");
  FBoldPath = FindFont("DejaVuSans-Bold.ttf");
  if (regular.empty() || !(FRegular = TTF_OpenFont(regular.c_str(), points))) {
    error = "cannot open the font DejaVuSans.ttf (package fonts-dejavu-core)";
    return false;
  }
  // The regular face is required, but bold is optional; without it, Width and Draw fall back to
  // the regular face for bold text.
  FBold = FBoldPath.empty() ? nullptr : TTF_OpenFont(FBoldPath.c_str(), points);
  FMetrics.Height = TTF_FontHeight(FRegular);
  FMetrics.Ascent = TTF_FontAscent(FRegular);
  // As on the device, a line is its ascent and descent: the rounding of small sizes may leave a pixel between.
  FMetrics.Descent = FMetrics.Height - FMetrics.Ascent;
  int width = 0, height = 0;
  TTF_SizeUTF8(FRegular, "x", &width, &height);
  FMetrics.AveCharWidth = width;
  // MaxCharWidth is the widest printable ASCII character from 0x20 to 0x7E; AveCharWidth is taken
  // from the width of x alone.
  for (char c = 0x20; c < 0x7F; ++c) {
    const char text[2] = {c, 0};
    TTF_SizeUTF8(FRegular, text, &width, &height);
    FMetrics.MaxCharWidth = std::max(FMetrics.MaxCharWidth, width);
  }
  return true;
}

// Converts to UTF-8 before taking the lock, since SDL2_ttf measures UTF-8. Empty text gives 0
// without touching the font.
int TFont::Width(std::u16string_view text, bool bold) const {
  if (text.empty())
    return 0;
  const std::string utf8 = Utf16ToUtf8(text);
  std::lock_guard lock(FLock);
  int width = 0, height = 0;
  TTF_SizeUTF8(bold && FBold ? FBold : FRegular, utf8.c_str(), &width, &height);
  return width;
}

namespace {

// Converts the rendered text to ARGB8888 so alpha sits in each pixel's top byte, then uses that
// alpha as coverage for Color. Rows are addressed by pitch, which may be more than four bytes
// times the width.
void BlendSurface(TCanvas& canvas, SDL_Surface* rendered, int x, int y, uint32_t color) {
  SDL_Surface* surface = SDL_ConvertSurfaceFormat(rendered, SDL_PIXELFORMAT_ARGB8888, 0);
  if (!surface)
    return;
  SDL_LockSurface(surface);
  for (int row = 0; row < surface->h; ++row) {
    const auto* line = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(surface->pixels) + row * surface->pitch);
    for (int column = 0; column < surface->w; ++column)
      canvas.Blend(x + column, y + row, color, static_cast<int>(line[column] >> 24));
  }
  SDL_UnlockSurface(surface);
  SDL_FreeSurface(surface);
}

} // namespace

void TFont::Draw(TCanvas& canvas, int x, int y, std::u16string_view text, uint32_t color, bool bold) const {
  if (text.empty())
    return;
  const std::string utf8 = Utf16ToUtf8(text);
  std::lock_guard lock(FLock);
  // Rendered in white because only the alpha is used; BlendSurface supplies the colour.
  const SDL_Color white{255, 255, 255, 255};
  if (SDL_Surface* rendered = TTF_RenderUTF8_Blended(bold && FBold ? FBold : FRegular, utf8.c_str(), white)) {
    BlendSurface(canvas, rendered, x, y, color);
    SDL_FreeSurface(rendered);
  }
}

// Opens one font per point size on first use and keeps it, even a null one, in FSymbols. Callers
// hold FLock. Without the bold file, the regular file is used.
TTF_Font* TFont::BoldOfSize(int points) const {
  if (const auto found = FSymbols.find(points); found != FSymbols.end())
    return found->second;
  TTF_Font* font = TTF_OpenFont(FBoldPath.empty() ? FindFont("DejaVuSans.ttf").c_str() : FBoldPath.c_str(), points);
  return FSymbols[points] = font;
}

void TFont::DrawSymbol(TCanvas& canvas, const RECT& square, char16_t symbol, uint32_t color) const {
  const std::string utf8 = Utf16ToUtf8(std::u16string(1, symbol));
  std::lock_guard lock(FLock);
  // Two thirds of the square's height, at least 6: a 24-pixel square gives 16 points.
  TTF_Font* font = BoldOfSize(std::max(6, (square.bottom - square.top) * 2 / 3));
  if (!font)
    return;
  const SDL_Color white{255, 255, 255, 255};
  SDL_Surface* rendered = TTF_RenderUTF8_Blended(font, utf8.c_str(), white);
  if (!rendered)
    return;
  // Centred on the glyph's ink: the middle of its ascent, not of the line.
  int minX = 0, maxX = 0, minY = 0, maxY = 0, advance = 0;
  TTF_GlyphMetrics(font, symbol, &minX, &maxX, &minY, &maxY, &advance);
  // The surface's top lies one ascent above the baseline, and MinY and MaxY count upward from the
  // baseline. This is therefore the ink's middle measured down from the surface top.
  const int inkMiddle = TTF_FontAscent(font) - (minY + maxY) / 2;
  const int x = (square.left + square.right) / 2 - (minX + maxX) / 2;
  const int y = (square.top + square.bottom) / 2 - inkMiddle;
  BlendSurface(canvas, rendered, x, y, color);
  SDL_FreeSurface(rendered);
}

// --- Controls --------------------------------------------------------------------------------------

namespace {

using TDraw = void (*)(const TScene&, const TViewState&, const TSceneWindow&, const TFont&, TCanvas&);

// Covers each pixel of a square with the share of 4x4 samples Inside accepts.
template <typename TInside>
void FillShape(TCanvas& canvas, const RECT& r, uint32_t color, TInside inside) {
  // Inside gets coordinates in pixels relative to the square's top left corner. Sixteen samples
  // per pixel give coverage in sixteenths: 8 hits blend at 8 * 255 / 16 = 127.
  for (int y = r.top; y < r.bottom; ++y)
    for (int x = r.left; x < r.right; ++x) {
      int hits = 0;
      for (int sy = 0; sy < 4; ++sy)
        for (int sx = 0; sx < 4; ++sx)
          hits += inside(x - r.left + (sx + 0.5) / 4.0, y - r.top + (sy + 0.5) / 4.0) ? 1 : 0;
      canvas.Blend(x, y, color, hits * 255 / 16);
    }
}

void FillCircle(TCanvas& canvas, const RECT& r, uint32_t color) {
  // The circle's diameter is R's width, centred half that width from R's top left corner.
  const double radius = (r.right - r.left) / 2.0;
  FillShape(canvas, r, color, [&](double x, double y) {
    return (x - radius) * (x - radius) + (y - radius) * (y - radius) <= radius * radius;
  });
}

// Centres one font line vertically, with integer halving: a 20-pixel row and a 13-pixel font put
// the text 3 pixels down.
int TextTop(const RECT& r, const TFont& font) { return r.top + (r.bottom - r.top - font.Metrics().Height) / 2; }

void DrawCentred(TCanvas& canvas, const TFont& font, const RECT& r, std::u16string_view text, uint32_t color,
                 bool bold = false) {
  const int x = r.left + (r.right - r.left - font.Width(text, bold)) / 2;
  font.Draw(canvas, x, TextTop(r, font), text, color, bold);
}

// Strong, used for the focused or default button, doubles the dark frame. A one-pixel light line
// under the top edge gives the raised look.
void DrawButtonFace(TCanvas& canvas, const RECT& r, bool strong) {
  canvas.Fill(r, kButton);
  canvas.Fill(RECT{r.left + 1, r.top + 1, r.right - 1, r.top + 2}, 0xFAFAFA);
  canvas.Frame(r, strong ? 0x303030 : 0x6E6E6E);
  if (strong)
    canvas.Frame(Inflate(r, -1), 0x303030);
}

// What the program copied into the window, at its place in the client area.
void DrawPainted(TCanvas& canvas, const TSceneWindow& window) {
  // Each painted block's Pixels run row by row at the width of its Place. Place is in client
  // coordinates and is shifted by the window's screen corner. The top byte is dropped before
  // blending at full strength.
  for (const auto& painted : window.Painted) {
    const RECT& place = painted->Place;
    const int width = place.right - place.left;
    for (int y = place.top; y < place.bottom; ++y)
      for (int x = place.left; x < place.right; ++x)
        canvas.Blend(window.Screen.left + x, window.Screen.top + y,
                     painted->Pixels[static_cast<size_t>(y - place.top) * width + (x - place.left)] & 0xFFFFFF, 255);
  }
}

// The class brush, under whatever the program painted over it.
void FillBackground(TCanvas& canvas, const TSceneWindow& window) {
  canvas.Fill(window.Screen, kFace);
  DrawPainted(canvas, window);
}

void DrawStaticImage(const TSceneWindow& window, TCanvas& canvas) {
  const HBITMAP image = static_cast<HBITMAP>(window.Content.Image);
  int width = 0, height = 0;
  if (image == 0 || !GetBitmapSize(image, width, height))
    return;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      canvas.Blend(window.Screen.left + x, window.Screen.top + y, GetBitmapPixel(image, x, y) & 0xFFFFFF, 255);
}

void DrawStatic(const TScene&, const TViewState&, const TSceneWindow& window, const TFont& font, TCanvas& canvas) {
  FillBackground(canvas, window);
  // Icon and bitmap statics show only their image, with no text.
  const uint32_t type = window.Style & SS_TYPEMASK;
  if (type == SS_ICON || type == SS_BITMAP)
    return DrawStaticImage(window, canvas);
  const RECT& r = window.Screen;
  const int lineHeight = font.Metrics().Height;
  const auto measure = [&](std::u16string_view text) { return font.Width(text); };
  int y = r.top;
  // Text is wrapped to the control's width with the same font measure used to draw it, and each
  // line steps down one font height. Lines below the window are cut by the clip DrawScreen sets.
  for (const std::u16string& line : WrapText(window.Text, r.right - r.left, measure)) {
    const int width = font.Width(line);
    int x = r.left;
    if (type == SS_CENTER)
      x = r.left + (r.right - r.left - width) / 2;
    else if (type == SS_RIGHT)
      x = r.right - width;
    font.Draw(canvas, x, y, line, (window.Style & WS_DISABLED) ? kGrayText : kText);
    y += lineHeight;
  }
}

void DrawButton(const TScene&, const TViewState&, const TSceneWindow& window, const TFont& font, TCanvas& canvas) {
  const RECT& r = window.Screen;
  // The low four bits of the style hold the button type, so BS_GROUPBOX is compared after masking.
  if ((window.Style & 0x0F) == BS_GROUPBOX) {
    // A group box shows what lies behind it: the parent, or what the program painted into it.
    DrawPainted(canvas, window);
    // The border starts half a line down so it runs through the middle of the caption. Gap leaves
    // the caption's width plus 4 pixels open after a 6-pixel stub on the left, and nothing open
    // when the caption is empty.
    const int middle = r.top + font.Metrics().Height / 2;
    const int gap = window.Text.empty() ? 0 : font.Width(window.Text) + 4;
    canvas.Fill(RECT{r.left, middle, r.left + 6, middle + 1}, kBorder);
    canvas.Fill(RECT{r.left + 6 + gap, middle, r.right, middle + 1}, kBorder);
    canvas.Fill(RECT{r.left, middle, r.left + 1, r.bottom}, kBorder);
    canvas.Fill(RECT{r.right - 1, middle, r.right, r.bottom}, kBorder);
    canvas.Fill(RECT{r.left, r.bottom - 1, r.right, r.bottom}, kBorder);
    font.Draw(canvas, r.left + 8, r.top, window.Text, kText);
    return;
  }
  DrawButtonFace(canvas, r, window.Focused);
  DrawCentred(canvas, font, r, window.Text, (window.Style & WS_DISABLED) ? kGrayText : kText);
}

void DrawField(TCanvas& canvas, const TSceneWindow& window, uint32_t background) {
  canvas.Fill(window.Screen, background);
  if (window.Style & WS_BORDER)
    canvas.Frame(window.Screen, kBorder);
}

void DrawEdit(const TScene&, const TViewState&, const TSceneWindow& window, const TFont& font, TCanvas& canvas) {
  // A read-only edit takes the face colour instead of the white of editable fields.
  DrawField(canvas, window, (window.Style & ES_READONLY) ? kFace : kWindow);
  std::u16string text = window.Text;
  if (window.Style & ES_PASSWORD)
    text.assign(text.size(), window.PasswordChar ? window.PasswordChar : u'*');
  const RECT& r = window.Screen;
  const int top = TextTop(r, font);
  // Text is clipped one pixel inside the border, so long text cannot paint over the frame.
  TClip clip(canvas, Inflate(r, -1));
  font.Draw(canvas, r.left + 3, top, text, kText);
  if (window.Focused) {
    // The caret stands just after the last character of the shown text and is one font line high.
    const int x = r.left + 3 + font.Width(text);
    canvas.Fill(RECT{x, top, x + 1, top + font.Metrics().Height}, kText);
  }
}

void DrawScrollBar(TCanvas& canvas, const TScene& scene, const RECT& r, bool enabled) {
  const int width = scene.Device.ScrollBarWidth;
  // The bar sits inside the control's border, one pixel in from the top, right and bottom.
  const RECT bar{r.right - 1 - width, r.top + 1, r.right - 1, r.bottom - 1};
  canvas.Fill(bar, 0xF4F4F4);
  canvas.Fill(RECT{bar.left, bar.top, bar.left + 1, bar.bottom}, 0xD0D0D0);
  const uint32_t arrow = enabled ? kText : 0xB0B0B0;
  // Three rows 1, 3 and 5 pixels wide. The top arrow widens downward and so points up; the bottom
  // arrow widens upward and points down.
  for (int i = 0; i < 3; ++i) {
    const int middle = (bar.left + bar.right) / 2;
    canvas.Fill(RECT{middle - i, bar.top + 4 + i, middle + i + 1, bar.top + 5 + i}, arrow);
    canvas.Fill(RECT{middle - i, bar.bottom - 5 - i, middle + i + 1, bar.bottom - 4 - i}, arrow);
  }
}

// Items are one font line plus two pixels high, as the list box counts them
// for clicks: rows from Top on, the first showing item First, inside Clip.
void DrawItems(TCanvas& canvas, const TFont& font, const TControlContent& content, int first, const RECT& clip, int top) {
  const int rowHeight = font.Metrics().Height + 2;
  TClip scope(canvas, clip);
  // Items before First are skipped, and the loop ends at the first row starting at or below the
  // clip's bottom. Example: with First 2 and 15-pixel rows, item 2 draws at Top and item 3 at Top
  // + 15.
  for (int i = std::max(0, first); i < static_cast<int>(content.Items.size()); ++i) {
    const int y = top + (i - first) * rowHeight;
    if (y >= clip.bottom)
      break;
    const RECT row{clip.left, y, clip.right, y + rowHeight};
    const bool selected = i == content.Selected;
    if (selected)
      canvas.Fill(row, kHighlight);
    // Levels may be shorter than Items; items without an entry count as level 0, and each level
    // indents 12 pixels.
    const int level = i < static_cast<int>(content.Levels.size()) ? content.Levels[static_cast<size_t>(i)] : 0;
    font.Draw(canvas, row.left + 2 + level * 12, row.top + 1, content.Items[static_cast<size_t>(i)],
              selected ? kHighlightText : kText);
  }
}

void DrawListBox(const TScene& scene, const TViewState&, const TSceneWindow& window, const TFont& font, TCanvas& canvas) {
  DrawField(canvas, window, kWindow);
  const RECT& r = window.Screen;
  int right = r.right - 1;
  if (window.Style & WS_VSCROLL) {
    // The arrows look enabled only when there are more items than whole rows fit: 60 pixels with
    // 15-pixel rows fit 4.
    const int rows = (r.bottom - r.top) / (font.Metrics().Height + 2);
    DrawScrollBar(canvas, scene, r, static_cast<int>(window.Content.Items.size()) > rows);
    right -= scene.Device.ScrollBarWidth;
  }
  // First is 0 here, so the list is drawn from its first item.
  DrawItems(canvas, font, window.Content, 0, RECT{r.left + 1, r.top + 1, right, r.bottom - 1}, r.top);
}

void DrawComboBox(const TScene& scene, const TViewState&, const TSceneWindow& window, const TFont& font, TCanvas& canvas) {
  canvas.Fill(window.Screen, kWindow);
  canvas.Frame(window.Screen, kBorder);
  const RECT& r = window.Screen;
  // The drop button is one pixel wider than a scroll bar and sits inside the border.
  const RECT button{r.right - 2 - scene.Device.ScrollBarWidth, r.top + 1, r.right - 1, r.bottom - 1};
  canvas.Fill(button, kButton);
  canvas.Fill(RECT{button.left, button.top, button.left + 1, button.bottom}, 0xB0B0B0);
  const int middle = (button.left + button.right) / 2, top = (button.top + button.bottom) / 2 - 1;
  // A down arrow of rows 5, 3 and 1 pixels wide, centred on the button.
  for (int i = 0; i < 3; ++i)
    canvas.Fill(RECT{middle - 2 + i, top + i, middle + 3 - i, top + i + 1}, kText);
  const int selected = window.Content.Selected;
  // Nothing is shown when Selected is out of range, as -1 is; the text is clipped where the button
  // starts.
  if (selected >= 0 && selected < static_cast<int>(window.Content.Items.size())) {
    TClip clip(canvas, RECT{r.left + 1, r.top + 1, button.left, r.bottom - 1});
    font.Draw(canvas, r.left + 4, TextTop(r, font), window.Content.Items[static_cast<size_t>(selected)], kText);
  }
}

void DrawProgress(const TScene&, const TViewState&, const TSceneWindow& window, const TFont&, TCanvas& canvas) {
  const RECT& r = window.Screen;
  canvas.Fill(r, kWindow);
  canvas.Frame(r, kBorder);
  const TControlContent& c = window.Content;
  const int range = c.High - c.Low;
  // A zero range would divide by zero, so the bar stays empty.
  if (range == 0)
    return;
  const int inner = r.right - r.left - 4;
  // Computed in 64 bits so that large ranges do not overflow. Example: 100 inner pixels, range 0
  // to 200, position 50 fill 25. The clamp keeps positions outside the range within the bar.
  const int filled = static_cast<int>(static_cast<int64_t>(inner) * (c.Position - c.Low) / range);
  canvas.Fill(RECT{r.left + 2, r.top + 2, r.left + 2 + std::clamp(filled, 0, inner), r.bottom - 2}, kHighlight);
}

void DrawTreeView(const TScene&, const TViewState&, const TSceneWindow& window, const TFont& font, TCanvas& canvas) {
  DrawField(canvas, window, kWindow);
  const RECT& r = window.Screen;
  const int rowHeight = font.Metrics().Height + 2;
  TClip clip(canvas, Inflate(r, -1));
  const auto& levels = window.Content.Levels;
  for (size_t i = 0; i < window.Content.Items.size(); ++i) {
    const int level = i < levels.size() ? levels[i] : 0;
    const int top = r.top + 1 + static_cast<int>(i) * rowHeight;
    const int x = r.left + 4 + level * 12;
    // An item counts as a parent when the next item is deeper. It gets a box with a minus, and
    // other items get a dotted stub.
    const bool parent = i + 1 < levels.size() && levels[i + 1] > level;
    const int middle = top + rowHeight / 2;
    if (parent) {
      const RECT box{x, middle - 4, x + 9, middle + 5};
      canvas.Fill(box, kWindow);
      canvas.Frame(box, 0x909090);
      canvas.Fill(RECT{x + 2, middle, x + 7, middle + 1}, kText);
    } else {
      for (int dot = x + 4; dot < x + 10; dot += 2)
        canvas.Blend(dot, middle, 0x909090, 255);
    }
    font.Draw(canvas, x + 12, top + 1, window.Content.Items[i], kText);
  }
}

void DrawListView(const TScene&, const TViewState&, const TSceneWindow& window, const TFont& font, TCanvas& canvas) {
  DrawField(canvas, window, kWindow);
  const RECT& r = window.Screen;
  // Only a header band, one font line plus 4 pixels high, is drawn over the field.
  const RECT header{r.left + 1, r.top + 1, r.right - 1, r.top + 1 + font.Metrics().Height + 4};
  canvas.Fill(header, kButton);
  canvas.Fill(RECT{header.left, header.bottom - 1, header.right, header.bottom}, 0xB0B0B0);
}

void DrawToolGlyph(TCanvas& canvas, const RECT& r) {
  const int x = (r.left + r.right) / 2 - 6, y = (r.top + r.bottom) / 2 - 7;
  const RECT page{x, y, x + 12, y + 14};
  canvas.Fill(page, kWindow);
  canvas.Frame(page, 0x505050);
  for (int line = 0; line < 3; ++line)
    canvas.Fill(RECT{x + 3, y + 4 + line * 3, x + 9, y + 5 + line * 3}, kHighlight);
}

void DrawCommandBar(const TScene& scene, const TViewState& view, const TSceneWindow& window, const TFont& font,
                    TCanvas& canvas) {
  const RECT& r = window.Screen;
  canvas.Fill(r, kFace);
  canvas.Fill(RECT{r.left, r.bottom - 1, r.right, r.bottom}, 0xB0B0B0);
  int first = 0;
  for (const TSceneCommandBar& bar : scene.CommandBars) {
    // The scene bar is matched to this window by its left, top and right edges. First counts the
    // titles of the bars before it, so OpenDropdown numbers titles across all bars in scene order.
    if (bar.Bounds.left == r.left && bar.Bounds.top == r.top && bar.Bounds.right == r.right) {
      const auto width = [&](std::u16string_view text) { return font.Width(text); };
      const TCommandBarLayout layout = LayoutCommandBar(bar, width);
      for (size_t i = 0; i < layout.Titles.size(); ++i) {
        const bool open = view.OpenDropdown == first + static_cast<int>(i);
        if (open)
          canvas.Fill(layout.Titles[i], kHighlight);
        DrawCentred(canvas, font, layout.Titles[i], bar.Titles[i].Text, open ? kHighlightText : kText);
      }
      for (const RECT& button : layout.Buttons)
        DrawToolGlyph(canvas, button);
      return;
    }
    first += static_cast<int>(bar.Titles.size());
  }
}

struct TClassDrawing {
  const char16_t* ClassName;
  TDraw Draw;
};

// DrawWindow takes the first entry whose class name matches.
const TClassDrawing kDrawings[] = {
    {kStaticClass, DrawStatic},     {kButtonClass, DrawButton},       {kEditClass, DrawEdit},
    {kListBoxClass, DrawListBox},   {kComboBoxClass, DrawComboBox},   {kProgressClass, DrawProgress},
    {kTreeViewClass, DrawTreeView}, {kListViewClass, DrawListView},   {kCommandBarClass, DrawCommandBar},
};

void DrawWindow(const TScene& scene, const TViewState& view, const TSceneWindow& window, const TFont& font,
                TCanvas& canvas) {
  for (const TClassDrawing& drawing : kDrawings)
    if (SameClass(window.ClassName, drawing.ClassName))
      return drawing.Draw(scene, view, window, font, canvas);
  // Windows of the program's own classes show their class brush.
  FillBackground(canvas, window);
}

// --- Shell ---------------------------------------------------------------------------------------

void DrawNavigationBar(const TScene& scene, const TFont& font, TCanvas& canvas) {
  // An empty rectangle means there is no navigation bar to draw.
  const RECT bar = NavigationBarRect(scene);
  if (bar.bottom <= bar.top)
    return;
  canvas.VerticalGradient(bar, kBarTop, kBarBottom);
  int left = bar.left + 6;
  // The start icon is three circles: white, then green two pixels in, then a white centre a third
  // of the width in.
  if (const RECT start = StartIconRect(scene); start.right > start.left) {
    FillCircle(canvas, start, 0xFFFFFF);
    FillCircle(canvas, Inflate(start, -2), 0x2A8A3A);
    FillCircle(canvas, Inflate(start, -(start.right - start.left) / 3), 0xFFFFFF);
    left = start.right + 6;
  }
  const auto width = [&](std::u16string_view text) { return font.Width(text); };
  const RECT ok = OkButtonRect(scene, width);
  // The title is clipped between the icon (or a 6-pixel margin) and a point 4 pixels short of the
  // OK button or of the bar's end.
  const int right = ok.right > ok.left ? ok.left - 4 : bar.right - 4;
  {
    TClip clip(canvas, RECT{left, bar.top, right, bar.bottom});
    font.Draw(canvas, left, TextTop(bar, font), scene.Title, kBarText, true);
  }
  if (ok.right > ok.left) {
    canvas.Frame(ok, 0xFFFFFF);
    DrawCentred(canvas, font, ok, u"ok", kBarText, true);
  }
}

void DrawInputPanel(const TScene& scene, TCanvas& canvas) {
  const RECT panel = InputPanelRect(scene);
  if (panel.bottom <= panel.top)
    return;
  canvas.Fill(panel, 0xC8CCD4);
  const int rows = 4, columns = 10;
  // Four rows of ten keys; odd rows shift right by a third of a key. Keys that would run past 2
  // pixels short of the panel's right edge are left out.
  const int keyWidth = (panel.right - panel.left - 4) / columns, keyHeight = (panel.bottom - panel.top - 4) / rows;
  for (int row = 0; row < rows; ++row)
    for (int column = 0; column < columns; ++column) {
      const int x = panel.left + 2 + column * keyWidth + (row % 2) * keyWidth / 3, y = panel.top + 2 + row * keyHeight;
      const RECT key{x + 1, y + 1, x + keyWidth - 1, y + keyHeight - 1};
      if (key.right <= panel.right - 2) {
        canvas.Fill(key, kWindow);
        canvas.Frame(key, 0x9098A8);
      }
    }
}

void DrawSoftKeys(const TScene& scene, const TFont& font, TCanvas& canvas) {
  if (!scene.SoftKeys.Present)
    return;
  const RECT bar = scene.SoftKeys.Bounds;
  canvas.VerticalGradient(bar, kBarTop, kBarBottom);
  // Key 0 is the left soft key and key 1 the right; the key whose menu is open gets a lighter
  // plate.
  for (int key = 0; key < 2; ++key) {
    const TSceneMenuItem& item = scene.SoftKeys.Keys[key];
    const RECT r = SoftKeyRect(scene, key);
    if (scene.SoftKeys.OpenKey == key)
      canvas.Fill(Inflate(r, -2), 0x5A86CC);
    DrawCentred(canvas, font, r, item.Text, item.Grayed ? 0xA0B0D0 : kBarText, true);
  }
  // When there is an input-panel button, a small keyboard glyph sits on it; otherwise a thin
  // divider marks the middle of the bar.
  if (const RECT sip = SipButtonRect(scene); sip.right > sip.left) {
    const int middle = (sip.left + sip.right) / 2, top = (sip.top + sip.bottom) / 2 - 6;
    const RECT keyboard{middle - 11, top, middle + 11, top + 12};
    canvas.Fill(keyboard, kWindow);
    canvas.Frame(keyboard, 0x203050);
    for (int row = 0; row < 2; ++row)
      for (int column = 0; column < 5; ++column)
        canvas.Fill(RECT{keyboard.left + 2 + column * 4, top + 2 + row * 3, keyboard.left + 4 + column * 4, top + 4 + row * 3},
                    0x203050);
    canvas.Fill(RECT{keyboard.left + 6, top + 8, keyboard.right - 6, top + 10}, 0x203050);
  } else {
    const int middle = (bar.left + bar.right) / 2;
    canvas.Fill(RECT{middle, bar.top + 4, middle + 1, bar.bottom - 4}, 0x6E8EC8);
  }
}

void DrawMenu(const TMenuLayout& layout, const std::vector<TSceneMenuItem>& items, int highlight, const TFont& font,
              TCanvas& canvas) {
  // A shadow offset by 2 pixels is filled first, then the menu is drawn over it.
  canvas.Fill(RECT{layout.Frame.left + 2, layout.Frame.top + 2, layout.Frame.right + 2, layout.Frame.bottom + 2}, 0x808080);
  canvas.Fill(layout.Frame, kWindow);
  canvas.Frame(layout.Frame, 0x404040);
  // Items and their rectangles are paired by index, stopping at the shorter list.
  for (size_t i = 0; i < items.size() && i < layout.Items.size(); ++i) {
    const RECT& r = layout.Items[i];
    if (items[i].Separator) {
      const int middle = (r.top + r.bottom) / 2;
      canvas.Fill(RECT{r.left + 4, middle, r.right - 4, middle + 1}, 0xB0B0B0);
      continue;
    }
    const bool lit = static_cast<int>(i) == highlight;
    if (lit)
      canvas.Fill(r, kHighlight);
    // Highlight is an item index; a grayed item keeps gray text even when lit.
    const uint32_t color = items[i].Grayed ? kGrayText : lit ? kHighlightText : kText;
    font.Draw(canvas, r.left + 12, TextTop(r, font), items[i].Text, color);
    // An item that opens a submenu gets a right-pointing triangle, 7 pixels tall, that narrows by
    // 2 pixels per column.
    if (items[i].Popup)
      for (int step = 0; step < 4; ++step)
        canvas.Fill(RECT{r.right - 10 + step, (r.top + r.bottom) / 2 - 3 + step, r.right - 9 + step,
                         (r.top + r.bottom) / 2 + 4 - step},
                    color);
  }
}

void DrawDropDown(const TScene& scene, const TViewState& view, const TFont& font, TCanvas& canvas) {
  const TSceneWindow* combo = FindSceneWindow(scene, view.OpenComboBox);
  // Nothing is drawn when the lookup finds no window.
  if (!combo)
    return;
  const TDropDownLayout layout = LayoutDropDown(scene, *combo, font.Metrics().Height);
  canvas.Fill(layout.Frame, kWindow);
  canvas.Frame(layout.Frame, kBorder);
  // The list draws from the layout's first showing item, one pixel inside the frame.
  DrawItems(canvas, font, combo->Content, layout.First, Inflate(layout.Frame, -1), layout.Frame.top + 1);
}

void DrawOpenMenus(const TScene& scene, const TViewState& view, const TFont& font, TCanvas& canvas) {
  // The drop-down list goes first, then the soft-key menu, then the command bar's menu, each over
  // the one before; both menus use the same Highlight.
  DrawDropDown(scene, view, font, canvas);
  const auto width = [&](std::u16string_view text) { return font.Width(text); };
  const int lineHeight = font.Metrics().Height;
  if (scene.SoftKeys.OpenKey >= 0)
    DrawMenu(LayoutSoftKeyMenu(scene, lineHeight, width), scene.SoftKeys.OpenItems, view.Highlight, font, canvas);
  const TSceneCommandBar* bar = nullptr;
  int title = 0;
  if (FindDropdown(scene, view.OpenDropdown, bar, title)) {
    // The menu hangs from the rectangle that the bar's layout gives its title.
    const RECT anchor = LayoutCommandBar(*bar, width).Titles[static_cast<size_t>(title)];
    const auto& items = bar->Dropdowns[static_cast<size_t>(title)];
    DrawMenu(LayoutMenu(scene, items, anchor, false, lineHeight, width), items, view.Highlight, font, canvas);
  }
}

// --- Message boxes ---------------------------------------------------------------------------------

void DrawBoxIcon(TCanvas& canvas, const TFont& font, const RECT& r, const std::string& icon) {
  if (icon == "warning") {
    const double size = r.right - r.left;
    // A triangle standing on its base, pointing up.
    FillShape(canvas, r, 0x303030, [&](double x, double y) {
      // The dark triangle's half-width grows about 0.58 per pixel of depth, widened by 0.6. The
      // yellow one starts lower and narrower, leaving a dark edge showing.
      return y >= 0.5 && y <= size - 0.5 && std::abs(x - size / 2) <= (y - 0.5) * 0.58 + 0.6;
    });
    FillShape(canvas, r, 0xF2C318, [&](double x, double y) {
      return y >= 2.2 && y <= size - 1.6 && std::abs(x - size / 2) <= (y - 2.2) * 0.58;
    });
    // The mark is centred on the lower five sixths of the square, where the triangle is wide.
    font.DrawSymbol(canvas, RECT{r.left, r.top + (r.bottom - r.top) / 6, r.right, r.bottom}, u'!', kText);
    return;
  }
  // An error icon is red and every other icon name is blue.
  const uint32_t color = icon == "error" ? 0xD0312D : 0x2F63B8;
  FillCircle(canvas, r, color);
  if (icon == "error") {
    // The cross is two diagonal bands. A point's distance to a diagonal is |dx ∓ dy| / √2, so
    // comparing |dx ∓ dy| with Thickness times 1.41 keeps points within Thickness of it. Both
    // bands are cut to a square of half-side Arm.
    const double size = r.right - r.left, arm = size * 0.22, thickness = std::max(1.2, size * 0.07);
    FillShape(canvas, r, 0xFFFFFF, [&](double x, double y) {
      const double dx = x - size / 2, dy = y - size / 2;
      return std::abs(dx) <= arm && std::abs(dy) <= arm &&
             (std::abs(dx - dy) <= thickness * 1.41 || std::abs(dx + dy) <= thickness * 1.41);
    });
    return;
  }
  // Question shows ?, and any other name shows i.
  font.DrawSymbol(canvas, r, icon == "question" ? u'?' : u'i', 0xFFFFFF);
}

void DrawBox(const TScene& scene, const TMessageBoxInfo& box, const TFont& font, TCanvas& canvas) {
  const auto width = [&](std::u16string_view text) { return font.Width(text); };
  const int lineHeight = font.Metrics().Height;
  const TBoxLayout layout = LayoutMessageBox(scene, box, lineHeight, width);
  const RECT& frame = layout.Frame;
  // The shadow lies 3 pixels to the right of the box and 3 pixels below it.
  canvas.Fill(RECT{frame.left + 3, frame.top + 3, frame.right + 3, frame.bottom + 3}, 0x707070);
  canvas.Fill(frame, kWindow);
  canvas.Frame(frame, 0x203050);
  canvas.VerticalGradient(layout.Caption, kBarTop, kBarBottom);
  {
    TClip clip(canvas, Inflate(layout.Caption, -2));
    font.Draw(canvas, layout.Caption.left + 5, TextTop(layout.Caption, font), box.Caption, kBarText, true);
  }
  if (layout.Icon.right > layout.Icon.left)
    DrawBoxIcon(canvas, font, layout.Icon, MessageBoxIconName(box.Type));
  {
    TClip clip(canvas, Inflate(frame, -1));
    for (size_t i = 0; i < layout.Lines.size(); ++i)
      font.Draw(canvas, layout.TextOrigin.x, layout.TextOrigin.y + static_cast<int>(i) * lineHeight, layout.Lines[i], kText);
  }
  // Bits 8 to 11 of the type give the default button's index: 0x100 marks the second button, which
  // gets the strong frame.
  const size_t defaultButton = (box.Type >> 8) & 0x0F;
  for (size_t i = 0; i < layout.Buttons.size(); ++i) {
    DrawButtonFace(canvas, layout.Buttons[i], i == defaultButton);
    DrawCentred(canvas, font, layout.Buttons[i], ButtonText(layout.ButtonIds[i]), kText);
  }
}

} // namespace

void DrawScreen(const TScene& scene, const TViewState& view, const TFont& font, TCanvas& canvas) {
  // The clip is reset first, because TClip scopes only restore the clip they found.
  canvas.Clip = RECT{0, 0, canvas.Width, canvas.Height};
  canvas.Fill(canvas.Clip, kFace);
  // Each window is clipped to the area that VisibleAreas gives for it at the same index, and
  // windows draw in scene order.
  const std::vector<RECT> areas = VisibleAreas(scene);
  for (size_t i = 0; i < scene.Windows.size(); ++i) {
    TClip scope(canvas, areas[i]);
    DrawWindow(scene, view, scene.Windows[i], font, canvas);
  }
  // Shell parts follow the windows, and message boxes come last so they cover everything, with
  // later boxes over earlier ones.
  DrawNavigationBar(scene, font, canvas);
  DrawInputPanel(scene, canvas);
  DrawSoftKeys(scene, font, canvas);
  DrawOpenMenus(scene, view, font, canvas);
  for (const TMessageBoxInfo& box : scene.Boxes)
    DrawBox(scene, box, font, canvas);
}

} // namespace vexlor::platform::sdl
