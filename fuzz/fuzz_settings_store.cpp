// The settings store against any file: whatever loads as a store is changed,
// written and loaded again, and must come back with the same keys, values
// and names.

#include "fuzz/FuzzSupport.h"
#include "settings/TRegistry.h"

#include <fstream>

using namespace vexlor;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::ResetDevice();
  std::ofstream(fuzz::DeviceRoot() / "reg.xml", std::ios::binary).write(reinterpret_cast<const char*>(data), size);
  std::string expected;
  {
    TRegistry reg;
    if (reg.XmlRegistry().Recovered()) return 0;
    reg.SetRootKey(HKEY_CURRENT_USER);
    if (!reg.OpenKey("\\Fuzz", true)) fuzz::Fail("cannot create a key");
    reg.WriteString("Value", "text");
    expected = reg.XmlRegistry().DocumentText();
    reg.CloseKey();
  }
  TRegistry again;
  if (again.XmlRegistry().Recovered()) fuzz::Fail("the written store does not load");
  if (again.XmlRegistry().DocumentText() != expected) fuzz::Fail("the written store loads differently");
  again.SetRootKey(HKEY_CURRENT_USER);
  if (!again.OpenKeyReadOnly("\\Fuzz") || again.ReadString("Value") != "text") fuzz::Fail("the new value is lost");
  return 0;
}
