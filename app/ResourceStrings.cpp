/*
 * Maps identifiers to fixed English texts through a linear search of a twelve-entry table, built
 * once on first use as a function-local static. Most texts hold one %d or %s placeholder for
 * FormatForm to fill.
 */
#include "app/ResourceStrings.h"

#include "core/Exception.h"

#include <array>

namespace vexlor {

namespace {

struct TResourceString {
  std::string_view Identifier;
  std::string Text;
};

const std::array<TResourceString, 12>& Table() {
  static const std::array<TResourceString, 12> table{{
      {"vexlorce.sdurationactivelong", "%s minutes and seconds..."},
      {"vexlorce.sdurationactiveshort", "%s mins and secs..."},
      {"vexlorce.sdurationfinishedlong", "%s minutes and seconds."},
      {"vexlorce.sdurationfinishedshort", "%s mins and secs."},
      {"vexlorce.sthreatsfoundstart", "No threats found yet..."},
      {"vexlorce.sthreatsfixedstart", "No threats fixed yet..."},
      {"vexlorce.sthreatsfoundcountlong", "%d threats found, still scanning..."},
      {"vexlorce.sthreatsfoundcountshort", "%d threats found, scanning..."},
      {"vexlorce.sthreatsfixedcountlong", "%d threats fixed, still scanning..."},
      {"vexlorce.sthreatsfixedcountshort", "%d threats fixed, scanning..."},
      {"vexlorce.sthreatsfoundfinished", "%d threats found."},
      {"vexlorce.sthreatsfixedfinished", "%d threats fixed."},
  }};
  return table;
}

} // namespace

// Returns a reference into the static table, so it stays valid for the whole process. The
// comparison is exact and case-sensitive, and an unknown identifier raises rather than giving an
// empty text.
const std::string& LoadResString(std::string_view Identifier) {
  for (const TResourceString& entry : Table())
    if (Identifier == entry.Identifier)
      return entry.Text;
  throw Exception("No resource string \"" + std::string(Identifier) + "\"");
}

} // namespace vexlor
