// The advanced-check library's regex item: any pattern against any name is
// answered, through the library the program loads, within libFuzzer's time
// limit whatever the pattern.

#include "advcheck/UnitAdvCheckDLL.h"
#include "core/StringList.h"
#include "core/Unicode.h"
#include "fuzz/FuzzSupport.h"

using namespace vexlor;

// Fields: file name, pattern.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool loaded = [] {
    fuzz::DeviceRoot();
    platform::MountFolder(platform::ProgramFolder(), VEXLOR_STAGE_DIR);
    LoadAdvCheckLibrary(u"\\Program Files\\Vexlor\\VexlorAdv.dll");
    return AdvCheckLoaded();
  }();
  if (!loaded) fuzz::Fail("the advanced-check library did not load");
  const std::vector<std::string> fields = fuzz::Fields(data, size, 2);
  RunAdvancedCheck(Utf8ToUtf16(fields[0]), Utf8ToUtf16(JoinCommaText({"regex=" + fields[1]})));
  return 0;
}
