#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The program's own resources: the icon group "MAINICON", the row bitmaps of
// the progress box and the soft-key menu 202. They are drawn in
// ProgramResources.cpp as character pictures and registered with the
// platform's resources at start-up.
namespace vexlor {

constexpr uint32_t kMainMenuResource = 202;
constexpr uint16_t kScanCommand = 203;
constexpr uint16_t kAboutCommand = 204;
constexpr uint16_t kUpdateCommand = 205;
constexpr uint16_t kExitCommand = 199;

// Registers every resource. The icon group holds a 16- and a 32-pixel image;
// the one of the device's standard icon width is registered, as the device
// picks from a group.
void RegisterProgramResources();

// A picture of the resources: rows of characters, each standing for a colour
// of its palette (' ' transparent, shown as white).
struct TPicture {
  std::vector<std::string> Rows;
  // Bits per pixel of the resource: 24, or 8 for a palette bitmap.
  int Bits = 24;
};

// The pictures by resource name ("MAINICON16", "MAINICON32", "BMFILE16", ...)
// and their pixels as 0x00RRGGBB, for the registration and for tests.
const TPicture& ProgramPicture(const std::string& name);
std::vector<uint32_t> PicturePixels(const TPicture& picture);

} // namespace vexlor
