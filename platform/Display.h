#pragma once

#include <memory>
#include <string>
#include <string_view>

// What the window system draws on. VEXLOR_DISPLAY chooses it when it is first
// needed: "headless" (the default) draws nothing; further displays draw the
// device screen for a person. Every display takes user input through the
// input path (platform/Input.h).
namespace vexlor::platform {

struct TFontMetrics {
  int Height = 0;
  int Ascent = 0;
  int Descent = 0;
  int AveCharWidth = 0;
  int MaxCharWidth = 0;
};

class TDisplay {
public:
  virtual ~TDisplay() = default;

  virtual std::string Name() const = 0;
  // Whether a screen device context can be had (label measuring needs one).
  virtual bool HasScreen() const = 0;
  // Metrics of the one font every control shows.
  virtual TFontMetrics FontMetrics() const = 0;
  virtual int TextWidth(std::u16string_view text) const = 0;
  // Whether a person sees message boxes and answers them on this display.
  virtual bool ShowsMessageBoxes() const = 0;
  // Something on screen changed; a drawing display repaints soon.
  virtual void ScreenChanged() {}
  // Something on screen changed and the calling thread, which owns windows,
  // is busy: a drawing display repaints now, the caller answering what the
  // drawing asks of its windows meanwhile.
  virtual void PaintNow() {}
  // A press of the pointer at X, Y of the screen, as the person at this
  // display gives it: "" or what went wrong. Without a picture it reaches
  // the window under the point.
  virtual std::string Press(int x, int y);
  // Writes a PNG of the screen at scale 1; false with the reason otherwise.
  virtual bool SaveScreenshot(const std::string& file, std::string& error) = 0;
};

// The display in use, made from VEXLOR_DISPLAY on first use.
TDisplay& Display();
// Replaces the display (tests, start-up) and returns the previous one.
std::unique_ptr<TDisplay> SetDisplay(std::unique_ptr<TDisplay> display);
// The headless display: fixed metrics of the device font (DejaVu Sans 11 pt:
// 13 pixels high, ascent 10, descent 3; every character 6 pixels wide).
std::unique_ptr<TDisplay> MakeHeadlessDisplay();

} // namespace vexlor::platform
