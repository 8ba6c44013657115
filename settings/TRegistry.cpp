/*
 * Presents the XML settings store through registry-style calls: root keys become first-level key
 * names, key operations pass through to TXmlRegistry, and typed values are turned into stored text
 * and back. GetData decodes a value's text by its stored type, the Read methods check that type
 * and decode further, and the Write methods encode to text and hand it to PutData. Failures raise
 * ERegistryException, except in GetDataInfo and GetDataType, which report them as false or
 * rdUnknown. Dates are kept as binary values in the device's high-word-first layout.
 */
#include "settings/TRegistry.h"

#include "core/Strings.h"

#include <algorithm>
#include <bit>

namespace vexlor {

namespace {

struct TRootKeyName {
  HKEY Key;
  const char* Name;
};

// RootKeyName and FindRootKey both search this table in order, so each key and name must appear
// once.
constexpr TRootKeyName kRootKeyNames[] = {
    {HKEY_CLASSES_ROOT, "HKEY_CLASSES_ROOT"},   {HKEY_CURRENT_USER, "HKEY_CURRENT_USER"},
    {HKEY_LOCAL_MACHINE, "HKEY_LOCAL_MACHINE"}, {HKEY_USERS, "HKEY_USERS"},
    {HKEY_PERFORMANCE_DATA, "HKEY_PERFORMANCE_DATA"}, {HKEY_CURRENT_CONFIG, "HKEY_CURRENT_CONFIG"},
    {HKEY_DYN_DATA, "HKEY_DYN_DATA"},
};

[[noreturn]] void GetFailed(std::string_view Name) {
  throw ERegistryException("Failed to get data for value \"" + std::string(Name) + "\"");
}

[[noreturn]] void SetFailed(std::string_view Name) {
  throw ERegistryException("Failed to set data for value \"" + std::string(Name) + "\"");
}

[[noreturn]] void InvalidType(std::string_view Name) {
  throw ERegistryException("Invalid registry data type: \"" + std::string(Name) + "\"");
}

// The -1 for a non-hexadecimal character is what HexToBytes turns into a zero byte.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// One byte per pair of hexadecimal digits; a pair that is not hexadecimal gives 0.
std::vector<uint8_t> HexToBytes(std::string_view text) {
  std::vector<uint8_t> bytes;
  bytes.reserve(text.size() / 2);
  // An odd trailing digit is ignored: "A1F" gives the single byte 0xA1.
  for (size_t i = 0; i + 1 < text.size(); i += 2) {
    const int high = HexDigit(text[i]), low = HexDigit(text[i + 1]);
    bytes.push_back(high < 0 || low < 0 ? 0 : static_cast<uint8_t>(high * 16 + low));
  }
  return bytes;
}

// The integer text as the store writes it (unsigned), or a signed one written by hand.
bool ParseInteger(std::string_view text, uint32_t& value) {
  const bool negative = !text.empty() && text.front() == '-';
  if (negative) text.remove_prefix(1);
  // Ten digits cap the magnitude at 9999999999, so the uint64 sum below cannot overflow before the
  // range check.
  if (text.empty() || text.size() > 10) return false;
  uint64_t magnitude = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    magnitude = magnitude * 10 + static_cast<uint64_t>(c - '0');
  }
  // A negative magnitude may reach 2^31 and wraps when cast: "-1" becomes 0xFFFFFFFF, which
  // ReadInteger returns as -1, and "-2147483648" becomes 0x80000000.
  if (magnitude > (negative ? 0x80000000u : 0xFFFFFFFFu)) return false;
  value = static_cast<uint32_t>(negative ? 0 - magnitude : magnitude);
  return true;
}

std::vector<uint8_t> LittleEndian(uint32_t word) {
  return {static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8), static_cast<uint8_t>(word >> 16),
          static_cast<uint8_t>(word >> 24)};
}

// Reads exactly four bytes, so the caller must supply at least four.
uint32_t FromLittleEndian(const uint8_t* bytes) {
  return bytes[0] | (uint32_t(bytes[1]) << 8) | (uint32_t(bytes[2]) << 16) | (uint32_t(bytes[3]) << 24);
}

} // namespace

std::string RootKeyName(HKEY Key) {
  for (const auto& root : kRootKeyNames)
    if (root.Key == Key) return root.Name;
  // The number is printed signed: 0x80000007 gives "Key-2147483641".
  return "Key" + std::to_string(static_cast<int32_t>(Key));
}

bool FindRootKey(std::string_view Name, HKEY& Key) {
  for (const auto& root : kRootKeyNames)
    if (SameText(Name, root.Name)) {
      Key = root.Key;
      return true;
    }
  int32_t number = 0;
  // Needs "Key" followed by at least one character that TryStrToInt accepts as an int32.
  if (Name.size() < 4 || !SameText(Name.substr(0, 3), "Key") || !TryStrToInt(Name.substr(3), number)) return false;
  // "Key-2147483648" is not how that root key is named, so it names none.
  if (!SameText(RootKeyName(static_cast<HKEY>(number)), Name)) return false;
  Key = static_cast<HKEY>(number);
  return true;
}

std::vector<uint8_t> DateToDeviceBytes(TDateTime Value) {
  const uint64_t bits = std::bit_cast<uint64_t>(Value);
  std::vector<uint8_t> bytes = LittleEndian(static_cast<uint32_t>(bits >> 32));
  const std::vector<uint8_t> low = LittleEndian(static_cast<uint32_t>(bits));
  bytes.insert(bytes.end(), low.begin(), low.end());
  return bytes;
}

TDateTime DeviceBytesToDate(const std::vector<uint8_t>& Bytes) {
  // A shorter value fills the start of the date and leaves the rest zero.
  uint8_t buffer[8] = {};
  std::copy_n(Bytes.begin(), std::min<size_t>(Bytes.size(), sizeof buffer), buffer);
  const uint64_t bits = (uint64_t(FromLittleEndian(buffer)) << 32) | FromLittleEndian(buffer + 4);
  return std::bit_cast<TDateTime>(bits);
}

// --- TRegistry -------------------------------------------------------------------------

TRegistry::TRegistry() : TRegistry(kSettingsFile) {}

// The XML store loads the file as it is constructed, so a file that cannot be read raises here.
TRegistry::TRegistry(const std::string& FileName) : FXmlRegistry(std::make_unique<TXmlRegistry>(FileName)) {}

// The XML registry writes the file, if anything changed, as it is freed.
TRegistry::~TRegistry() = default;

// Assigning the root key that is already set still selects its name: a new
// object starts with HKEY_CURRENT_USER but no first-level key chosen.
void TRegistry::SetRootKey(HKEY value) {
  FRootKey = value;
  FXmlRegistry->SetRootKeyName(RootKeyName(value));
  // SetRootKeyName also closes the XML store's key, so clearing the flag keeps both sides in step.
  FCurrentKey = false;
}

bool TRegistry::OpenKey(std::string_view Key, bool CanCreate) {
  // The flag is set only on success; a failed open leaves the previous key open.
  if (!FXmlRegistry->OpenKey(Key, CanCreate)) return false;
  FCurrentKey = true;
  return true;
}

bool TRegistry::OpenKeyReadOnly(std::string_view Key) { return OpenKey(Key, false); }

void TRegistry::CloseKey() {
  FXmlRegistry->CloseKey();
  FCurrentKey = false;
  // Flush writes nothing unless the store has changed.
  FXmlRegistry->Flush();
}

bool TRegistry::KeyExists(std::string_view Key) { return FXmlRegistry->KeyExists(Key); }

bool TRegistry::DeleteKey(std::string_view Key) {
  const bool deleted = FXmlRegistry->DeleteKey(Key);
  // Deleting the current key or one above it closes it in the store, so the flag is read back from
  // there.
  FCurrentKey = FXmlRegistry->HasCurrentKey();
  return deleted;
}

TStringList TRegistry::GetKeyNames() const { return FXmlRegistry->GetKeyNames(); }
TStringList TRegistry::GetValueNames() const { return FXmlRegistry->GetValueNames(); }

bool TRegistry::ValueExists(std::string_view Name) const { return FXmlRegistry->ValueExists(Name); }

bool TRegistry::GetDataInfo(std::string_view Name, TRegDataInfo& Value) const {
  try {
    const TData data = GetData(Name);
    Value.RegData = data.Type;
    // DataSize is the text length for strings and the decoded byte count otherwise; a value of
    // unknown type has no bytes, giving 0.
    Value.DataSize = data.Type == rdString ? data.Text.size() : data.Bytes.size();
    return true;
  } catch (const ERegistryException&) {
    Value = {};
    return false;
  }
}

TRegDataType TRegistry::GetDataType(std::string_view Name) const {
  TRegDataInfo info;
  // The result is ignored because a failure already resets the info to rdUnknown.
  GetDataInfo(Name, info);
  return info.RegData;
}

TRegistry::TData TRegistry::GetData(std::string_view Name) const {
  int32_t xmlType = 0;
  TData data;
  // Raises both for a missing value and when no key is open.
  if (!FXmlRegistry->GetValueData(Name, xmlType, data.Text)) GetFailed(Name);
  uint32_t number = 0;
  switch (xmlType) {
    // A Type attribute that is not an integer arrives as xtUnknown; such a value holds only text,
    // and every typed Read of it raises InvalidType.
    case TXmlRegistry::xtUnknown: data.Type = rdUnknown; break;
    case TXmlRegistry::xtInteger:
      // "4294967295" passes and gives the bytes FF FF FF FF.
      if (!ParseInteger(data.Text, number)) GetFailed(Name);
      data.Type = rdInteger;
      data.Bytes = LittleEndian(number);
      break;
    case TXmlRegistry::xtString: data.Type = rdString; break;
    case TXmlRegistry::xtBinary:
      data.Type = rdBinary;
      data.Bytes = HexToBytes(data.Text);
      break;
    // Any other numeric type is treated as unreadable.
    default: GetFailed(Name);
  }
  return data;
}

TRegistry::TData TRegistry::GetDataOfType(std::string_view Name, TRegDataType Type) const {
  TData data = GetData(Name);
  if (data.Type != Type) InvalidType(Name);
  return data;
}

int32_t TRegistry::ReadInteger(std::string_view Name) const {
  // An rdInteger value always carries the four bytes made by LittleEndian, so four can be read
  // here.
  return static_cast<int32_t>(FromLittleEndian(GetDataOfType(Name, rdInteger).Bytes.data()));
}

std::string TRegistry::ReadString(std::string_view Name) const { return GetDataOfType(Name, rdString).Text; }

std::vector<uint8_t> TRegistry::ReadBinaryData(std::string_view Name) const {
  return GetDataOfType(Name, rdBinary).Bytes;
}

TDateTime TRegistry::ReadDate(std::string_view Name) const { return DeviceBytesToDate(ReadBinaryData(Name)); }

void TRegistry::PutData(std::string_view Name, int32_t XmlType, const std::string& Text) {
  if (!FXmlRegistry->SetValueData(Name, XmlType, Text)) SetFailed(Name);
}

void TRegistry::WriteInteger(std::string_view Name, int32_t Value) {
  // Negative values are stored as their unsigned form, so -1 is written "4294967295", which
  // ParseInteger accepts on reading.
  PutData(Name, TXmlRegistry::xtInteger, std::to_string(static_cast<uint32_t>(Value)));
}

void TRegistry::WriteString(std::string_view Name, const std::string& Value) {
  PutData(Name, TXmlRegistry::xtString, Value);
}

// Stored with the plain string type, so it reads back as rdString through ReadString.
void TRegistry::WriteExpandString(std::string_view Name, const std::string& Value) {
  PutData(Name, TXmlRegistry::xtString, Value);
}

void TRegistry::WriteBinaryData(std::string_view Name, const std::vector<uint8_t>& Value) {
  PutData(Name, TXmlRegistry::xtBinary, BytesToHex(Value.data(), Value.size()));
}

// Stored as binary, so ReadDate finds it through ReadBinaryData.
void TRegistry::WriteDate(std::string_view Name, TDateTime Value) { WriteBinaryData(Name, DateToDeviceBytes(Value)); }

} // namespace vexlor
