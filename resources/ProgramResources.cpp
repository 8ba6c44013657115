/*
 * Draws the program's icon and toolbar bitmaps as rows of colour keys, turns them into 0x00RRGGBB
 * pixel lists and registers them with the platform, along with the main menu. Pictures are looked
 * up by name in a map built once. PicturePixels maps each key through the palette and snaps 8-bit
 * pictures to the colour cube. RegisterProgramResources chooses the icon size from the device
 * profile.
 */
#include "resources/ProgramResources.h"

#include "core/Exception.h"
#include "platform/DeviceProfile.h"
#include "platform/Resources.h"

#include <map>

namespace vexlor {

namespace {

using platform::TMenuTemplate;

// The colours a picture may use.
uint32_t PaletteColour(char key) {
  // Any character outside the keys below throws, so a mistyped picture fails only when its pixels
  // are built.
  switch (key) {
  case ' ': return 0xEFEFEF; // background: the button-face colour the window is painted with
  case 'k': return 0x202020; // outline
  case 'g': return 0x808080;
  case 'l': return 0xC8C8C8;
  case 'w': return 0xFFFFFF;
  case 'b': return 0x1F5FBF; // Vexlor blue
  case 'c': return 0x9CC4F0;
  case 'y': return 0xF2C94C;
  case 'o': return 0xB07A28;
  case 'r': return 0xC62828;
  case 'G': return 0x2EA043;
  case 'd': return 0x17602A;
  default: throw Exception(std::string("Unknown colour key '") + key + "' in a resource picture");
  }
}

// The 8-bit bitmap keeps a palette: its colours are those of the 6x6x6 cube
// a palette display shows, so each is snapped to the nearest cube step.
uint32_t SnapToCube(uint32_t rgb) {
  uint32_t result = 0;
  for (int shift = 16; shift >= 0; shift -= 8) {
    // Rounds each channel to the nearest of six levels 0..5, then scales by 51 back to 0..255. For
    // example, 0x80 (128) gives (640+127)/255 = 3, so 153 (0x99), and 0xEF gives 5, so 255.
    const uint32_t level = (((rgb >> shift) & 0xFF) * 5 + 127) / 255;
    result |= (level * 51) << shift;
  }
  return result;
}

const TPicture kMainIcon16{{
    "                ",
    "  kkkkkkkkkkkk  ",
    "  kbbbbbbbbbbk  ",
    "  kbbbbbbbbwbk  ",
    "  kbbbbbbbwwbk  ",
    "  kbwbbbbwwbbk  ",
    "  kbwwbbwwbbbk  ",
    "  kbbwwwwbbbbk  ",
    "  kbbbwwbbbbbk  ",
    "   kbbbbbbbbk   ",
    "   kbbbbbbbbk   ",
    "    kbbbbbbk    ",
    "     kbbbbk     ",
    "      kbbk      ",
    "       kk       ",
    "                ",
}};

const TPicture kFile16{{
    "                ",
    "  kkkkkkkkk     ",
    "  kwwwwwwwkk    ",
    "  kwwwwwwwklk   ",
    "  kwwwwwwwkllk  ",
    "  kwbbbbwwkkkkk ",
    "  kwwwwwwwwwwwk ",
    "  kwbbbbbbbbwwk ",
    "  kwwwwwwwwwwwk ",
    "  kwbbbbbbbbwwk ",
    "  kwwwwwwwwwwwk ",
    "  kwbbbbbbbwwwk ",
    "  kwwwwwwwwwwwk ",
    "  kwwwwwwwwwwwk ",
    "  kkkkkkkkkkkkk ",
    "                ",
}};

const TPicture kFolder16{{
    "                ",
    "                ",
    " kkkkk          ",
    "kyyyyyk         ",
    "kyyyyyykkkkkkkk ",
    "kyyyyyyyyyyyyyk ",
    "koooooooooooook ",
    "kyyyyyyyyyyyyyk ",
    "kyyyyyyyyyyyyyk ",
    "kyyyyyyyyyyyyyk ",
    "kyyyyyyyyyyyyyk ",
    "kyyyyyyyyyyyyyk ",
    "kyyyyyyyyyyyyyk ",
    "kkkkkkkkkkkkkkk ",
    "                ",
    "                ",
}};

const TPicture kSearch16{{
    "                ",
    "    kkkkk       ",
    "   kcccwck      ",
    "  kcccccwck     ",
    "  kccccccck     ",
    "  kccccccck     ",
    "  kccccccck     ",
    "   kccccck      ",
    "    kkkkkoo     ",
    "          oo    ",
    "           oo   ",
    "            oo  ",
    "             oo ",
    "                ",
    "                ",
    "                ",
}};

const TPicture kFix16{{
    "                ",
    "                ",
    "             dd ",
    "            dGd ",
    "           dGGd ",
    "          dGGd  ",
    "  dd     dGGd   ",
    " dGGd   dGGd    ",
    " dGGGd dGGd     ",
    "  dGGGdGGd      ",
    "   dGGGGd       ",
    "    dGGd        ",
    "     dd         ",
    "                ",
    "                ",
    "                ",
}};

// This is the only 8-bit picture here, so its colours alone pass through SnapToCube.
const TPicture kTime16{{
                           "                ",
                           "     kkkkk      ",
                           "   kkwwwwwkk    ",
                           "  kwwwwkwwwwk   ",
                           "  kwwwwkwwwwk   ",
                           " kwwwwwkwwwwwk  ",
                           " kwwwwwkwwwwwk  ",
                           " kwwwwwkrrrwwk  ",
                           " kwwwwwwwwwwwk  ",
                           " kwwwwwwwwwwwk  ",
                           "  kwwwwwwwwwk   ",
                           "  kwwwwwwwwwk   ",
                           "   kkwwwwwkk    ",
                           "     kkkkk      ",
                           "                ",
                           "                ",
                       },
                       8};

// The 32-pixel icon is the 16-pixel one drawn at twice the size.
TPicture Doubled(const TPicture& small) {
  // Each character becomes two columns and each row two rows, so a 16x16 picture yields a 32x32
  // one with the same Bits.
  TPicture large{{}, small.Bits};
  for (const std::string& row : small.Rows) {
    std::string wide;
    for (char c : row)
      wide.append(2, c);
    large.Rows.push_back(wide);
    large.Rows.push_back(wide);
  }
  return large;
}

const std::map<std::string, TPicture>& Pictures() {
  // The map is built on the first call and kept for the program's life, so the references
  // ProgramPicture returns stay valid.
  static const std::map<std::string, TPicture> pictures{
      {"MAINICON16", kMainIcon16}, {"MAINICON32", Doubled(kMainIcon16)}, {"BMFILE16", kFile16},
      {"BMFOLDER16", kFolder16},   {"BMSEARCH16", kSearch16},            {"BMFIX16", kFix16},
      {"BMTIME16", kTime16},
  };
  return pictures;
}

std::vector<TMenuTemplate> MainMenu() {
  // Scan is a top-level command. The second entry has command 0 and opens a submenu of About,
  // Update and Exit.
  return {{u"Scan", kScanCommand, false, {}},
          {u"Menu",
           0,
           false,
           {{u"About", kAboutCommand, false, {}},
            {u"Update", kUpdateCommand, false, {}},
            {u"Exit", kExitCommand, false, {}}}}};
}

} // namespace

const TPicture& ProgramPicture(const std::string& name) {
  const auto found = Pictures().find(name);
  // An unknown name throws rather than yielding an empty picture.
  if (found == Pictures().end())
    throw Exception("No resource picture \"" + name + "\"");
  return found->second;
}

std::vector<uint32_t> PicturePixels(const TPicture& picture) {
  std::vector<uint32_t> pixels;
  for (const std::string& row : picture.Rows) {
    // Every row must be as long as the picture is tall. The check runs per row, so a bad row
    // throws after earlier rows were converted, and the partial vector is discarded with the
    // exception. Pixels run row by row from the top.
    if (row.size() != picture.Rows.size())
      throw Exception("A resource picture is not square");
    for (char key : row) {
      const uint32_t colour = PaletteColour(key);
      pixels.push_back(picture.Bits == 8 ? SnapToCube(colour) : colour);
    }
  }
  return pixels;
}

void RegisterProgramResources() {
  // Only a reported width of exactly 16 picks the small icon; any other width gets the 32-pixel
  // one.
  const int iconWidth = platform::DeviceProfile().IconWidth == 16 ? 16 : 32;
  const TPicture& icon = ProgramPicture(iconWidth == 16 ? "MAINICON16" : "MAINICON32");
  platform::RegisterIconResource(u"MAINICON", iconWidth, iconWidth, PicturePixels(icon));
  for (const char* name : {"BMFILE16", "BMFOLDER16", "BMSEARCH16", "BMFIX16", "BMTIME16"}) {
    const std::string text(name);
    // The ASCII names are widened character by character into the UTF-16 names the platform takes.
    platform::RegisterBitmapResource(std::u16string(text.begin(), text.end()), 16, 16,
                                     PicturePixels(ProgramPicture(text)));
  }
  platform::RegisterMenuResource(kMainMenuResource, MainMenu());
}

} // namespace vexlor
