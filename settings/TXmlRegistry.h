#pragma once

#include "core/StringList.h"

#include <pugixml.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vexlor {

// The document under a registry object: keys are nested <Key Name="..."> elements
// below <XMLReg>, the first level holding the root-key names; a key's values are
// <Value Name="..." Type="N">data</Value> children. Names are compared without
// regard to the case of A-Z. Values travel as their XML-level type number and text;
// TRegistry turns them into typed data.
class TXmlRegistry {
public:
  // The XML-level "Type" numbers.
  static constexpr int32_t xtUnknown = 0;
  static constexpr int32_t xtInteger = 1;
  static constexpr int32_t xtString = 2;
  static constexpr int32_t xtBinary = 3;

  // Loads the store file (a device path; a bare name lives in the device root).
  // A missing file gives the empty document; a file that is not a store of
  // well-formed XML gives it too and is kept as FileName + ".bad" by the first
  // write. A file that exists but cannot be read raises EFOpenError or EInOutError.
  explicit TXmlRegistry(const std::string& FileName);
  // Writes the file if anything changed; a failure here is swallowed.
  ~TXmlRegistry();
  TXmlRegistry(const TXmlRegistry&) = delete;
  TXmlRegistry& operator=(const TXmlRegistry&) = delete;

  bool AutoFlush() const { return FAutoFlush; }
  void SetAutoFlush(bool value) { FAutoFlush = value; }
  bool Dirty() const { return FDirty; }
  const std::string& FileName() const { return FFileName; }
  // The root-key name followed by "/", put in front of absolute paths ("" at first).
  const std::string& RootKeyPrefix() const { return FRootKeyPrefix; }
  // Selects the first-level key by name and clears the current key.
  void SetRootKeyName(const std::string& Name);
  // The path of the current key from <XMLReg>, components joined by "/" ("" when none).
  const std::string& CurrentPath() const { return FCurrentPath; }
  bool HasCurrentKey() const { return !FCurrentKey.empty(); }
  // True when loading found a damaged file that the next write keeps aside.
  bool Recovered() const { return FDamagedContent.has_value(); }

  // Walks to a key ("\" or "/" separated; a leading separator makes it absolute,
  // anything else is relative to the current key). On success the key becomes
  // the current key; on failure nothing changes.
  bool OpenKey(std::string_view Path, bool CanCreate);
  void CloseKey();
  bool KeyExists(std::string_view Path);
  // Removes the key with everything below it.
  bool DeleteKey(std::string_view Path);
  TStringList GetKeyNames() const;
  TStringList GetValueNames() const;

  bool ValueExists(std::string_view Name) const;
  // The "Type" number (0 when it is not a number) and text of a value of the
  // current key; false when there is none.
  bool GetValueData(std::string_view Name, int32_t& XmlType, std::string& Text) const;
  // Creates or rewrites a value of the current key in place; false when no key is open.
  bool SetValueData(std::string_view Name, int32_t XmlType, const std::string& Text);

  // Writes the document to the file when it has changed.
  void Flush();
  // The text Flush writes.
  std::string DocumentText() const;

private:
  void Load();
  void UseEmptyDocument();
  pugi::xml_node RegistryElement() const;
  // The element a path leads to (null when a component is missing and
  // CanCreate is false); Walked receives the path from <XMLReg>.
  pugi::xml_node Walk(std::string_view Path, bool CanCreate, std::string& Walked);
  pugi::xml_node FindValue(std::string_view Name) const;
  void Changed();

  bool FAutoFlush = false;
  bool FDirty = false;
  std::string FFileName;
  std::string FRootKeyPrefix;
  pugi::xml_document FDocument;
  pugi::xml_node FCurrentKey;
  std::string FCurrentPath;
  // The bytes of a damaged store file, kept aside before the first write replaces it.
  std::optional<std::string> FDamagedContent;
  // The declared encoding of a file in a single-byte encoding the store does
  // not know, whose bytes are written back as they were ("" for Unicode).
  std::string FByteEncoding;
};

// The document a new store starts from.
extern const char* const kEmptyRegistryDocument;

} // namespace vexlor
