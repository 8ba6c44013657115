// The update catalogue's text: any text parses into sections, and the values
// the update reads from them (dates, offers) are read without failing.

#include "fuzz/FuzzSupport.h"
#include "update/ztFileUpdates.h"

using namespace vexlor;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::ResetDevice();
  const std::vector<TIniSection> sections = ParseIniText(std::string_view(reinterpret_cast<const char*>(data), size));
  for (const TIniSection& section : sections) {
    for (const std::string& line : section.Lines)
      if (line.empty()) fuzz::Fail("an empty line was kept in [" + section.Name + "]");
    TDateTime date = 0;
    TryCatalogueDate(IniValue(sections, section.Name, "Date", ""), date);
    IsUpdateOffered(section.Lines, "\\Program Files\\Vexlor\\");
  }
  return 0;
}
