// VexlorAdv.dll: the advanced-check library shipped beside the program. The
// scanner hands it the rule items it does not test itself, and it answers
// true only when every one of them holds:
//   regex=PATTERN  the whole bare file name matches the regular expression,
//                  without regard to case. Patterns are RE2's syntax, which
//                  is matched in time linear in the name: no back-references
//                  and no look-around;
//   regkey=PATH    the key exists in the device's settings store, PATH
//                  starting with the root-key name
//                  ("HKEY_LOCAL_MACHINE\SOFTWARE\Maker");
//   anything else  does not hold.
// A malformed pattern, one that RE2 cannot express, or an unreadable store
// gives false; the library never shows a box of its own.

#include "core/StringList.h"
#include "core/Strings.h"
#include "core/Unicode.h"
#include "platform/FileSystem.h"
#include "settings/TRegistry.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <dlfcn.h>
#include <re2/re2.h>
#include <string>
#include <unistd.h>

namespace vexlor {
namespace {

// The window that would own the library's boxes, were it to show any.
std::atomic<uint32_t> MessageOwner{0};

// RE2 allocates a few objects once per process and never frees them. Were the
// engine unloaded with this library, they would be left where nothing in the
// process can reach them; so the engine stays loaded for good.
__attribute__((constructor)) void KeepRegexEngineLoaded() {
  Dl_info engine;
  if (dladdr(reinterpret_cast<void*>(&RE2::FullMatchN), &engine) != 0 && engine.dli_fname != nullptr)
    dlopen(engine.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

bool NameMatches(const std::u16string& fileName, const std::string& pattern) {
  RE2::Options options;
  options.set_case_sensitive(false);
  options.set_log_errors(false);
  const RE2 expression(pattern, options);
  return expression.ok() && RE2::FullMatch(Utf16ToUtf8(fileName), expression);
}

// The library carries its own copy of the platform layer, which cannot see
// the device root that the program set in its copy. Both follow the
// environment (VEXLOR_DEVICE_ROOT, else the current folder), so the root is
// taken from there afresh at every check.
void FollowDeviceRoot() {
  if (const char* root = std::getenv("VEXLOR_DEVICE_ROOT"); root != nullptr && *root != '\0') {
    platform::SetDeviceRoot(root);
    return;
  }
  char folder[4096];
  if (getcwd(folder, sizeof folder) != nullptr) platform::SetDeviceRoot(folder);
}

bool KeyExists(const std::string& path) {
  const size_t separator = path.find_first_of("\\/");
  HKEY root = 0;
  if (!FindRootKey(path.substr(0, separator), root)) return false;
  FollowDeviceRoot();
  TRegistry reg;
  reg.SetRootKey(root);
  return reg.KeyExists(separator == std::string::npos ? "\\" : path.substr(separator));
}

bool ItemHolds(const std::u16string& fileName, const std::string& item) {
  const std::string name = LowerCase(NameOf(item));
  if (name == "regex") return NameMatches(fileName, ValueOf(item));
  if (name == "regkey") return KeyExists(ValueOf(item));
  return false;
}

} // namespace
} // namespace vexlor

extern "C" {

// First: the bare file name; Second: the items as comma text. The verdict is
// the lowest byte of the result. A call without items confirms nothing.
__attribute__((visibility("default"))) uint32_t AdvancedCheck(const char16_t* First, const char16_t* Second) {
  try {
    const std::u16string fileName = First != nullptr ? First : u"";
    const vexlor::TStringList items = vexlor::SplitCommaText(vexlor::Utf16ToUtf8(Second != nullptr ? Second : u""));
    if (items.empty()) return 0;
    for (const std::string& item : items)
      if (!vexlor::ItemHolds(fileName, item)) return 0;
    return 1;
  } catch (...) {
    // Nothing may cross into the program; a check that could not be made does not hold.
    return 0;
  }
}

__attribute__((visibility("default"))) void SetMBoxHandle(uint32_t Handle) { vexlor::MessageOwner = Handle; }
}
