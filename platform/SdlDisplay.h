#pragma once

#include "platform/Display.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The sdl display: the device screen in a desktop window (SDL2), drawn with
// DejaVu Sans through SDL2_ttf (11 points, 8 on the smartphone) at the
// device's resolution and scaled by a whole number for the desktop. Mouse and
// keys become user input through the input path (platform/Input.h): clicks on
// controls, soft keys, menu items, box buttons and the OK button, and on the
// items of a combo box's list, which a click on the box drops down; F1 and F2
// for the soft keys; arrows, Enter and Esc in menus, Esc in a combo box's
// list; Enter, Esc, Y and N in boxes; typing into the focused control.
// Closing the desktop window closes the program's window.
//
// A thread of its own owns the SDL window. It sleeps until something changes
// and then draws at most once per refresh of the screen.
namespace vexlor::platform {

struct TSdlOptions {
  int Scale = 2;
  // Whether the offscreen and dummy video drivers, which show nothing, are
  // accepted when SDL falls back to them without being asked to.
  bool AllowInvisible = false;
};

// VEXLOR_SCALE (1 to 8, default 2); an invisible driver only when
// SDL_VIDEODRIVER names it.
TSdlOptions SdlOptionsFromEnvironment();

struct TSdlDisplayImpl;

class TSdlDisplay : public TDisplay {
public:
  // Null with the reason (one line, with how to run under a virtual X
  // server) when SDL cannot open a window.
  static std::unique_ptr<TSdlDisplay> Open(const TSdlOptions& options, std::string& error);
  ~TSdlDisplay() override;

  std::string Name() const override { return "sdl"; }
  bool HasScreen() const override { return true; }
  TFontMetrics FontMetrics() const override;
  int TextWidth(std::u16string_view text) const override;
  bool ShowsMessageBoxes() const override { return true; }
  void ScreenChanged() override;
  void PaintNow() override;
  // Routed as a mouse press at that device point is, once what is due has been drawn.
  std::string Press(int x, int y) override;
  bool SaveScreenshot(const std::string& file, std::string& error) override;

  // The screen as it is now at scale 1: 0x00RRGGBB pixels, row by row.
  std::vector<uint32_t> Capture(int& width, int& height);
  // What the desktop window shows once the drawing that is due is done.
  std::vector<uint32_t> ReadWindow(int& width, int& height);
  int Scale() const;
  // The SDL id of the desktop window, for events that tests push.
  uint32_t WindowId() const;
  // Frames drawn so far: a window left alone draws none.
  uint64_t FramesDrawn() const;

private:
  explicit TSdlDisplay(std::unique_ptr<TSdlDisplayImpl> impl);
  std::unique_ptr<TSdlDisplayImpl> FImpl;
};

} // namespace vexlor::platform
