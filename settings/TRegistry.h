#pragma once

#include "core/DateTime.h"
#include "core/Exception.h"
#include "core/StringList.h"
#include "settings/TXmlRegistry.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vexlor {

using HKEY = uint32_t;

constexpr HKEY HKEY_CLASSES_ROOT = 0x80000000;
constexpr HKEY HKEY_CURRENT_USER = 0x80000001;
constexpr HKEY HKEY_LOCAL_MACHINE = 0x80000002;
constexpr HKEY HKEY_USERS = 0x80000003;
constexpr HKEY HKEY_PERFORMANCE_DATA = 0x80000004;
constexpr HKEY HKEY_CURRENT_CONFIG = 0x80000005;
constexpr HKEY HKEY_DYN_DATA = 0x80000006;

constexpr uint32_t KEY_ALL_ACCESS = 0xF003F;

// The settings store's file, in the device root.
inline constexpr const char* kSettingsFile = "reg.xml";
// The settings key of the program's dates (under HKEY_CURRENT_USER).
inline constexpr const char* kSettingsKey = "\\SOFTWARE\\Tolvane Limited\\Vexlor\\";

enum TRegDataType { rdUnknown = 0, rdString = 1, rdExpandString = 2, rdBinary = 3, rdInteger = 4 };

struct TRegDataInfo {
  TRegDataType RegData = rdUnknown;
  size_t DataSize = 0;  // bytes of the decoded data
};

// Raised for values that cannot be read or written.
class ERegistryException : public Exception {
public:
  using Exception::Exception;
};

// The first-level key name of a root key: "HKEY_CURRENT_USER" and its kin,
// "Key%d" (the number as a signed decimal) for any other number.
std::string RootKeyName(HKEY Key);
// The reverse, for the seven names and "Key%d", without regard to A-Z case.
bool FindRootKey(std::string_view Name, HKEY& Key);

// Settings with the semantics of the device registry, kept in the XML file
// "reg.xml" in the device root. A registry object serves one operation: it
// loads the file when it is created, and closing the key or freeing the
// object writes the file back if anything changed.
class TRegistry {
public:
  TRegistry();
  // A store in another file (a device path), for tools that edit one.
  explicit TRegistry(const std::string& FileName);
  ~TRegistry();
  TRegistry(const TRegistry&) = delete;
  TRegistry& operator=(const TRegistry&) = delete;

  TXmlRegistry& XmlRegistry() { return *FXmlRegistry; }
  uint32_t Access() const { return FAccess; }
  void SetAccess(uint32_t value) { FAccess = value; }
  bool HasCurrentKey() const { return FCurrentKey; }
  const std::string& CurrentPath() const { return FXmlRegistry->CurrentPath(); }
  HKEY RootKey() const { return FRootKey; }
  // Selects the first-level key and closes the current key.
  void SetRootKey(HKEY value);
  bool LazyWrite() const { return FLazyWrite; }
  void SetLazyWrite(bool value) { FLazyWrite = value; }

  // Walks to a key ("\SOFTWARE\Maker\Product\"; a path without the leading
  // separator is relative to the current key), creating what is missing
  // when CanCreate is true. On success it becomes the current key.
  bool OpenKey(std::string_view Key, bool CanCreate);
  bool OpenKeyReadOnly(std::string_view Key);
  // Writes the file if anything changed and leaves no key open.
  void CloseKey();
  bool KeyExists(std::string_view Key);
  bool DeleteKey(std::string_view Key);
  TStringList GetKeyNames() const;
  TStringList GetValueNames() const;

  bool ValueExists(std::string_view Name) const;
  // False for a value that is missing or cannot be read.
  bool GetDataInfo(std::string_view Name, TRegDataInfo& Value) const;
  // rdUnknown for a value that is missing or cannot be read.
  TRegDataType GetDataType(std::string_view Name) const;

  int32_t ReadInteger(std::string_view Name) const;
  std::string ReadString(std::string_view Name) const;
  std::vector<uint8_t> ReadBinaryData(std::string_view Name) const;
  TDateTime ReadDate(std::string_view Name) const;
  void WriteInteger(std::string_view Name, int32_t Value);
  void WriteString(std::string_view Name, const std::string& Value);
  void WriteExpandString(std::string_view Name, const std::string& Value);
  void WriteBinaryData(std::string_view Name, const std::vector<uint8_t>& Value);
  void WriteDate(std::string_view Name, TDateTime Value);

private:
  struct TData {
    TRegDataType Type = rdUnknown;
    std::vector<uint8_t> Bytes;
    std::string Text;
  };
  // The value's data, raising "Failed to get data for value" when there is none.
  TData GetData(std::string_view Name) const;
  TData GetDataOfType(std::string_view Name, TRegDataType Type) const;
  void PutData(std::string_view Name, int32_t XmlType, const std::string& Text);

  std::unique_ptr<TXmlRegistry> FXmlRegistry;
  uint32_t FAccess = KEY_ALL_ACCESS;
  bool FCurrentKey = false;
  HKEY FRootKey = HKEY_CURRENT_USER;
  bool FLazyWrite = true;
};

// A date's 8 bytes as the device keeps a double in memory: the high 32-bit
// word first, each word little-endian; 38930.0 (2006-08-01) is 4002E34000000000.
std::vector<uint8_t> DateToDeviceBytes(TDateTime Value);
TDateTime DeviceBytesToDate(const std::vector<uint8_t>& Bytes);

} // namespace vexlor
