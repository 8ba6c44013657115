#include "tools/RegistryCommands.h"

#include "core/DateTime.h"
#include "core/Exception.h"
#include "core/Strings.h"
#include "platform/FileSystem.h"
#include "settings/TRegistry.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <initializer_list>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace vexlor::tools {
namespace {

constexpr int kStoreError = 1;

// A KEY argument: the root-key name, then the path below it.
struct TKeyArgument {
  HKEY Root = HKEY_CURRENT_USER;
  std::string Path;  // "\SOFTWARE\Maker", "\" for the root key itself
};

TKeyArgument ParseKey(const std::string& text) {
  const size_t separator = text.find_first_of("\\/");
  const std::string root = text.substr(0, separator);
  TKeyArgument key;
  if (!FindRootKey(root, key.Root)) throw TUsageError{"unknown root key \"" + root + "\""};
  key.Path = separator == std::string::npos ? "\\" : text.substr(separator);
  return key;
}

std::unique_ptr<TRegistry> OpenStore(const std::string& hostFile) {
  auto reg = std::make_unique<TRegistry>(DevicePathOfHost(hostFile));
  if (reg->XmlRegistry().Recovered())
    std::cerr << "vexlor-tool: warning: " << hostFile << " is not a well-formed store and reads as empty; "
              << "the next change keeps it as " << hostFile << ".bad\n";
  return reg;
}

// Reading a store that is not there would read as empty: the file is most
// likely named wrong, which is said instead.
std::unique_ptr<TRegistry> OpenExistingStore(const std::string& hostFile) {
  if (!platform::FileExists(DevicePathOfHost(hostFile))) throw Exception("no settings store " + hostFile);
  return OpenStore(hostFile);
}

// Store errors are reported in the store's own words with exit code 1;
// a command line that cannot be understood still goes to the usage text.
template <typename TAction>
int ReportingStoreErrors(TAction action) {
  try {
    return action();
  } catch (const Exception& error) {
    std::cerr << "vexlor-tool: " << WithHostPaths(error.Message()) << "\n";
    return kStoreError;
  }
}

// --- Values as text ----------------------------------------------------------------------

bool IsPlausibleDate(TDateTime value) {
  // 0001-01-01 up to 9999-12-31, the dates the program can encode.
  return std::isfinite(value) && value >= -693593.0 && value < 2958466.0;
}

// The store keeps dates as 8-byte binary values, so those are shown as dates.
std::string BinaryText(const TRegistry& reg, const std::string& name) {
  const std::vector<uint8_t> bytes = reg.ReadBinaryData(name);
  const std::string hex = BytesToHex(bytes.data(), bytes.size());
  if (bytes.size() != 8 || !IsPlausibleDate(reg.ReadDate(name))) return hex;
  return FormatDateTime(reg.ReadDate(name));
}

// The value as "get" prints it; raises the store's error when it cannot be read.
std::string ValueText(const TRegistry& reg, const std::string& name) {
  switch (reg.GetDataType(name)) {
    case rdInteger: return std::to_string(reg.ReadInteger(name));
    case rdString:
    case rdExpandString: return reg.ReadString(name);
    case rdBinary: return BinaryText(reg, name);
    // A missing or unreadable value, or one of unknown type: reading it gives the store's message.
    case rdUnknown: break;
  }
  reg.ReadBinaryData(name);
  return "";
}

// One line of "dump": the type word of "set" and the value.
std::string DumpLine(const TRegistry& reg, const std::string& name) {
  TRegDataInfo info;
  try {
    if (!reg.GetDataInfo(name, info)) ValueText(reg, name);  // raises the store's message
    switch (info.RegData) {
      case rdInteger: return "int " + ValueText(reg, name);
      case rdString:
      case rdExpandString: return "string " + ValueText(reg, name);
      case rdBinary: {
        const std::vector<uint8_t> bytes = reg.ReadBinaryData(name);
        const std::string hex = BytesToHex(bytes.data(), bytes.size());
        const std::string text = BinaryText(reg, name);
        return "binary " + hex + (text != hex ? " (date " + text + ")" : "");
      }
      case rdUnknown: break;
    }
    return "unknown";
  } catch (const ERegistryException& error) {
    return "unreadable: " + error.Message();
  }
}

// --- Values from text ----------------------------------------------------------------------

int32_t ParseIntegerArgument(const std::string& text) {
  int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < INT32_MIN || value > UINT32_MAX)
    throw TUsageError{"not a 32-bit integer: " + text};
  return static_cast<int32_t>(static_cast<uint32_t>(value));
}

std::vector<uint8_t> ParseHexArgument(const std::string& text) {
  if (text.size() % 2 != 0 || !std::all_of(text.begin(), text.end(), IsHexDigit))
    throw TUsageError{"not an even number of hexadecimal digits: " + text};
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < text.size(); i += 2) bytes.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
  return bytes;
}

// The decimal number of Width digits at Text[Start], or -1.
int DigitsAt(const std::string& text, size_t start, size_t width) {
  if (start + width > text.size()) return -1;
  int value = 0;
  for (size_t i = start; i < start + width; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

// "yyyy-mm-dd" or "yyyy-mm-dd hh:nn:ss".
TDateTime ParseDateArgument(const std::string& text) {
  const auto separatorsAt = [&](std::initializer_list<std::pair<size_t, char>> places) {
    return std::all_of(places.begin(), places.end(), [&](const auto& p) { return text[p.first] == p.second; });
  };
  const bool withTime = text.size() == 19 && separatorsAt({{4, '-'}, {7, '-'}, {10, ' '}, {13, ':'}, {16, ':'}});
  const bool dateOnly = text.size() == 10 && separatorsAt({{4, '-'}, {7, '-'}});
  const int year = DigitsAt(text, 0, 4), month = DigitsAt(text, 5, 2), day = DigitsAt(text, 8, 2);
  const int hour = withTime ? DigitsAt(text, 11, 2) : 0, minute = withTime ? DigitsAt(text, 14, 2) : 0,
            second = withTime ? DigitsAt(text, 17, 2) : 0;
  if ((!withTime && !dateOnly) || year < 0 || month < 0 || day < 0 || hour < 0 || hour > 23 || minute < 0 ||
      minute > 59 || second < 0 || second > 59)
    throw TUsageError{"not a date (yyyy-mm-dd or yyyy-mm-dd hh:nn:ss): " + text};
  TDateTime date = 0;
  try {
    date = EncodeDate(year, month, day);
  } catch (const EConvertError&) {
    throw TUsageError{"no such date: " + text};
  }
  // Before 1899-12-30 the day counts backwards while the time of day does not.
  const TDateTime time = EncodeTime(hour, minute, second, 0);
  return date >= 0 ? date + time : date - time;
}

// Checks the value before the store is touched, then writes it.
using TWriter = void (*)(TRegistry&, const std::string& name, const std::string& value);

TWriter WriterFor(const std::string& type, const std::string& value) {
  if (type == "int") {
    ParseIntegerArgument(value);
    return [](TRegistry& reg, const std::string& n, const std::string& v) { reg.WriteInteger(n, ParseIntegerArgument(v)); };
  }
  if (type == "string")
    return [](TRegistry& reg, const std::string& n, const std::string& v) { reg.WriteString(n, v); };
  if (type == "binary") {
    ParseHexArgument(value);
    return [](TRegistry& reg, const std::string& n, const std::string& v) { reg.WriteBinaryData(n, ParseHexArgument(v)); };
  }
  if (type == "date") {
    ParseDateArgument(value);
    return [](TRegistry& reg, const std::string& n, const std::string& v) { reg.WriteDate(n, ParseDateArgument(v)); };
  }
  throw TUsageError{"unknown value type " + type + " (int, string, binary or date)"};
}

// The keys and values of the first-level key Root and all below it, depth
// first in file order. A loop rather than recursion, as a store may nest keys
// as deep as its file allows.
void DumpTree(TRegistry& reg, const std::string& root) {
  std::vector<std::string> pending{root};
  while (!pending.empty()) {
    const std::string path = std::move(pending.back());
    pending.pop_back();
    if (!reg.OpenKeyReadOnly("\\" + path)) continue;
    std::cout << "[" << path << "]\n";
    for (const std::string& name : reg.GetValueNames()) std::cout << "  " << name << " = " << DumpLine(reg, name) << "\n";
    const TStringList keys = reg.GetKeyNames();
    for (auto key = keys.rbegin(); key != keys.rend(); ++key) pending.push_back(path + "\\" + *key);
  }
}

} // namespace

int RegistryGet(TArguments& args) {
  const auto params = args.Positional(3, 3);
  const TKeyArgument key = ParseKey(params[1]);
  return ReportingStoreErrors([&] {
    auto reg = OpenExistingStore(params[0]);
    reg->SetRootKey(key.Root);
    // A missing key leaves none open, and reading then fails with the store's message.
    reg->OpenKeyReadOnly(key.Path);
    std::cout << ValueText(*reg, params[2]) << "\n";
    return 0;
  });
}

int RegistrySet(TArguments& args) {
  const auto params = args.Positional(5, 5);
  const TKeyArgument key = ParseKey(params[1]);
  const TWriter write = WriterFor(params[3], params[4]);
  return ReportingStoreErrors([&] {
    auto reg = OpenStore(params[0]);
    reg->SetRootKey(key.Root);
    reg->OpenKey(key.Path, true);
    write(*reg, params[2], params[4]);
    reg->CloseKey();
    return 0;
  });
}

int RegistryDelete(TArguments& args) {
  const auto params = args.Positional(2, 2);
  const TKeyArgument key = ParseKey(params[1]);
  return ReportingStoreErrors([&] {
    auto reg = OpenStore(params[0]);
    reg->SetRootKey(key.Root);
    if (!reg->DeleteKey(key.Path)) throw Exception("Key \"" + params[1] + "\" does not exist");
    reg->CloseKey();
    return 0;
  });
}

int RegistryDump(TArguments& args) {
  const auto params = args.Positional(1, 1);
  return ReportingStoreErrors([&] {
    auto reg = OpenExistingStore(params[0]);
    // With no root key assigned, absolute paths start above the root keys, so
    // every first-level key is reached by its own name.
    if (!reg->OpenKeyReadOnly("\\")) return 0;
    for (const std::string& root : reg->GetKeyNames()) DumpTree(*reg, root);
    return 0;
  });
}

} // namespace vexlor::tools
