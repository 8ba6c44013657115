// The enciphered database: any file deciphers and loads or is refused with an
// error, and enciphering the text gives back what was deciphered.

#include "core/Exception.h"
#include "core/StringList.h"
#include "fuzz/FuzzSupport.h"
#include "scan/ztFileIteratorScan.h"

using namespace vexlor;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string text;
  try {
    text = DecipherDatabaseText(input);
  } catch (const Exception&) {
    return 0;
  }
  if (DecipherDatabaseText(EncipherDatabaseText(text)) != text) fuzz::Fail("enciphering does not reverse deciphering");
  TDetectionDatabase database;
  try {
    database.LoadFromLines(SplitLines(text));
  } catch (const Exception&) {
  }
  return 0;
}
