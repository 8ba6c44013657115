#pragma once

#include "platform/Display.h"
#include "platform/SdlScene.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

struct _TTF_Font;

// Drawing of the device screen into a picture at scale 1: the shell's bars,
// every built-in control class, menus and message boxes.
namespace vexlor::platform::sdl {

// A picture of 0x00RRGGBB pixels with a clipping rectangle.
struct TCanvas {
  TCanvas(int width, int height, uint32_t color);

  int Width = 0;
  int Height = 0;
  std::vector<uint32_t> Pixels;
  RECT Clip;

  uint32_t At(int x, int y) const { return Pixels[static_cast<size_t>(y) * Width + x]; }
  void Blend(int x, int y, uint32_t color, int alpha);
  void Fill(const RECT& r, uint32_t color);
  void Frame(const RECT& r, uint32_t color);
  void VerticalGradient(const RECT& r, uint32_t top, uint32_t bottom);
};

// DejaVu Sans at the device's size (the font of every control) and its bold
// face. SDL2_ttf is not safe for use from several threads at once; a lock guards it.
class TFont {
public:
  TFont() = default;
  ~TFont();
  TFont(const TFont&) = delete;
  TFont& operator=(const TFont&) = delete;

  bool Open(int points, std::string& error);
  TFontMetrics Metrics() const { return FMetrics; }
  int Width(std::u16string_view text, bool bold = false) const;
  // Draws one line whose top is at y.
  void Draw(TCanvas& canvas, int x, int y, std::u16string_view text, uint32_t color, bool bold = false) const;
  // Draws one bold character centred in a square of the given size.
  void DrawSymbol(TCanvas& canvas, const RECT& square, char16_t symbol, uint32_t color) const;

private:
  _TTF_Font* BoldOfSize(int points) const;

  mutable std::mutex FLock;
  _TTF_Font* FRegular = nullptr;
  _TTF_Font* FBold = nullptr;
  std::string FBoldPath;
  mutable std::map<int, _TTF_Font*> FSymbols;
  TFontMetrics FMetrics;
};

// Draws the whole screen of the scene.
void DrawScreen(const TScene& scene, const TViewState& view, const TFont& font, TCanvas& canvas);

} // namespace vexlor::platform::sdl
