// DOV archive extraction against any archive: nothing is written outside the
// destination, no staging file is left behind, a refused or failed archive
// leaves the destination as it was, and a successful one adds only the
// files its directory names.

#include "core/Exception.h"
#include "core/Strings.h"
#include "fuzz/FuzzSupport.h"
#include "update/DOVExtract.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <set>

using namespace vexlor;
namespace fs = std::filesystem;

namespace {

// Every file and folder below the device root with its content ("/" for folders).
std::map<std::string, std::string> Snapshot() {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(fuzz::DeviceRoot())) {
    const std::string relative = fs::relative(entry.path(), fuzz::DeviceRoot()).string();
    if (entry.is_directory()) {
      files[relative] = "/";
    } else {
      std::ifstream in(entry.path(), std::ios::binary);
      files[relative] = {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
  }
  return files;
}

void Write(const fs::path& path, std::string_view content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));
}

// The host paths, below the root, that the archive's entries name in Dest.
std::set<std::string> EntryPaths() {
  std::set<std::string> paths;
  for (const TExtractFileRec& entry : ReadDOVDirectory("\\update.dov").Entries) {
    std::string name = "Dest/" + entry.FileName;
    std::replace(name.begin(), name.end(), '\\', '/');
    paths.insert(LowerCase(name));
  }
  return paths;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::ResetDevice();
  Write(fuzz::DeviceRoot() / "Dest" / "ZezediRA.vlb", "old database");
  Write(fuzz::DeviceRoot() / "Dest" / "Sub" / "keep.txt", "kept");
  Write(fuzz::DeviceRoot() / "Outside" / "other.txt", "outside");
  Write(fuzz::DeviceRoot() / "update.dov", std::string_view(reinterpret_cast<const char*>(data), size));
  const std::map<std::string, std::string> before = Snapshot();

  bool extracted = false;
  try {
    extracted = DOVExtract(u"\\update.dov", u"\\Dest\\", 0);
  } catch (const Exception&) {
  }
  const std::map<std::string, std::string> after = Snapshot();
  if (!extracted) {
    if (after != before) fuzz::Fail("a refused archive changed the device");
    return 0;
  }
  const std::set<std::string> named = EntryPaths();
  for (const auto& [path, content] : after) {
    if (!path.starts_with("Dest/") && before.count(path) == 0) fuzz::Fail("a file appeared outside: " + path);
    if (!path.starts_with("Dest/") && before.at(path) != content) fuzz::Fail("a file changed outside: " + path);
    if (path.starts_with("Dest/") && content != "/" && before.count(path) == 0 && named.count(LowerCase(path)) == 0)
      fuzz::Fail("a file no entry names was left: " + path);
  }
  return 0;
}
