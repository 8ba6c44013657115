// The database's plain text and the rule evaluation: any text loads or is
// refused with an error, and checking a file through the rule index gives
// what walking every rule in order gives, error included.

#include "core/Exception.h"
#include "core/StringList.h"
#include "fuzz/FuzzSupport.h"
#include "scan/ztFileIteratorScan.h"

#include <fstream>

using namespace vexlor;

namespace {

struct TVerdict {
  bool Found = false;
  std::string Product, Category, Error;
  bool operator==(const TVerdict&) const = default;
};

TVerdict Check(TDetectionDatabase& database, bool useIndex, const std::string& folder, const std::string& name,
               int32_t size) {
  TVerdict verdict;
  database.SetUseIndex(useIndex);
  try {
    database.CheckFile(folder, name, size, verdict.Found, verdict.Product, verdict.Category);
  } catch (const Exception& error) {
    verdict = {};
    verdict.Error = error.Message();
  }
  return verdict;
}

void CompareWaysOfChecking(TDetectionDatabase& database, const std::string& folder, const std::string& name,
                           int32_t size) {
  if (Check(database, true, folder, name, size) != Check(database, false, folder, name, size))
    fuzz::Fail("the rule index and the plain walk disagree on " + folder + name);
}

} // namespace

// Fields: database text, file name, folder, file content.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::ResetDevice();
  const std::vector<std::string> fields = fuzz::Fields(data, size, 4);
  TDetectionDatabase database;
  try {
    database.LoadFromLines(SplitLines(fields[0]));
  } catch (const Exception&) {
    return 0;
  }
  const int32_t length = static_cast<int32_t>(fields[3].size());
  CompareWaysOfChecking(database, fields[2], fields[1], length);
  // The same name in a folder where it exists, so that md5 items are reached.
  std::filesystem::create_directories(fuzz::DeviceRoot() / "Windows");
  std::ofstream(fuzz::DeviceRoot() / "Windows" / "sample.bin", std::ios::binary) << fields[3];
  CompareWaysOfChecking(database, "\\Windows\\", "sample.bin", length);
  return 0;
}
