#include "settings/TXmlRegistry.h"

#include "core/Strings.h"
#include "core/Unicode.h"
#include "platform/FileSystem.h"

#include <algorithm>
#include <vector>

namespace vexlor {

const char* const kEmptyRegistryDocument =
    "<?xml version=\"1.0\" encoding=\"ISO8859-1\"?>\r\n<XMLReg>\r\n</XMLReg>\r\n";

namespace {

const char* const kRegistryElement = "XMLReg";
const char* const kKeyElement = "Key";
const char* const kValueElement = "Value";
const char* const kNameAttribute = "Name";
const char* const kTypeAttribute = "Type";

// --- Loading ------------------------------------------------------------------------

// The encoding named in the XML declaration at the start of Content ("" when none).
std::string DeclaredEncoding(std::string_view content) {
  if (!content.starts_with("<?xml")) return "";
  const std::string_view declaration = content.substr(0, content.find("?>"));
  const size_t name = declaration.find("encoding");
  if (name == std::string_view::npos) return "";
  const size_t open = declaration.find_first_of("\"'", name);
  if (open == std::string_view::npos) return "";
  const size_t close = declaration.find(declaration[open], open + 1);
  if (close == std::string_view::npos) return "";
  return std::string(declaration.substr(open + 1, close - open - 1));
}

// The parser guesses an encoding from the first bytes and knows only some
// spellings of Latin-1; the store's own declaration says "ISO8859-1", so the
// declaration is read here and Latin-1 chosen for every spelling of it.
pugi::xml_encoding EncodingOf(std::string_view content) {
  const std::string declared = LowerCase(DeclaredEncoding(content));
  for (const char* latin1 : {"iso8859-1", "iso-8859-1", "iso_8859-1", "latin1", "latin-1", "l1"})
    if (declared == latin1) return pugi::encoding_latin1;
  return pugi::encoding_auto;
}

// --- Writing ------------------------------------------------------------------------

// The characters of UTF-8 text, surrogate pairs joined.
std::vector<char32_t> CodePoints(std::string_view text) {
  const std::u16string wide = Utf8ToUtf16(text);
  std::vector<char32_t> result;
  result.reserve(wide.size());
  for (size_t i = 0; i < wide.size(); ++i) {
    const char16_t c = wide[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF) {
      result.push_back(0x10000 + ((char32_t(c) - 0xD800) << 10) + (wide[i + 1] - 0xDC00));
      ++i;
    } else {
      result.push_back(c);
    }
  }
  return result;
}

bool IsXmlSpace(char32_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Attribute values and texts are written in ASCII: markup characters as
// entities, everything outside printable ASCII as a character reference, so
// the file reads the same under its Latin-1 declaration and as UTF-8 and no
// character is lost. A text made only of white space is written wholly as
// references, because the parser drops white-space-only text; line breaks are
// always references, so that the file's own CR LF ends never mix with data.
std::string Escaped(std::string_view text, bool attribute) {
  const std::vector<char32_t> chars = CodePoints(text);
  const bool onlySpace = !attribute && std::all_of(chars.begin(), chars.end(), IsXmlSpace);
  std::string out;
  out.reserve(text.size());
  for (const char32_t c : chars) {
    switch (c) {
      case '&': out += "&amp;"; continue;
      case '<': out += "&lt;"; continue;
      case '>': out += "&gt;"; continue;
      case '"': out += attribute ? "&quot;" : "\""; continue;
      default: break;
    }
    if (c < 0x20 || c >= 0x7F || (onlySpace && c == ' '))
      out += "&#" + std::to_string(static_cast<uint32_t>(c)) + ";";
    else
      out += static_cast<char>(c);
  }
  return out;
}

// Element and attribute names cannot hold references: they are written in the
// declared Latin-1, with "?" for what it cannot hold. The store's own names are ASCII.
std::string RawName(std::string_view name) {
  std::string out;
  for (const char32_t c : CodePoints(name)) out += c <= 0xFF ? static_cast<char>(c) : '?';
  return out;
}

bool IsText(const pugi::xml_node& node) {
  return node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata;
}

void WriteStartTag(std::string& out, const pugi::xml_node& element) {
  out += "<" + RawName(element.name());
  for (const pugi::xml_attribute& attribute : element.attributes())
    out += " " + RawName(attribute.name()) + "=\"" + Escaped(attribute.value(), true) + "\"";
  out += ">";
}

// Content that holds text is written on one line, since indenting it would change the text.
void WriteInline(std::string& out, const pugi::xml_node& node) {
  if (IsText(node)) {
    out += Escaped(node.value(), false);
  } else if (node.type() == pugi::node_element) {
    WriteStartTag(out, node);
    for (const pugi::xml_node& child : node.children()) WriteInline(out, child);
    out += "</" + RawName(node.name()) + ">";
  }
}

void WriteElement(std::string& out, const pugi::xml_node& element, int depth) {
  const std::string indent(static_cast<size_t>(depth) * 2, ' ');
  out += indent;
  const auto children = element.children();
  if (std::any_of(children.begin(), children.end(), IsText)) {
    WriteInline(out, element);
    out += "\r\n";
    return;
  }
  WriteStartTag(out, element);
  out += "\r\n";
  for (const pugi::xml_node& child : children)
    if (child.type() == pugi::node_element) WriteElement(out, child, depth + 1);
  out += indent + "</" + RawName(element.name()) + ">\r\n";
}

void AppendComponent(std::string& path, std::string_view component) {
  if (!path.empty()) path += '/';
  path += component;
}

pugi::xml_node FindChild(const pugi::xml_node& parent, const char* element, std::string_view name) {
  for (const pugi::xml_node& child : parent.children(element))
    if (SameText(child.attribute(kNameAttribute).value(), name)) return child;
  return {};
}

} // namespace

// --- TXmlRegistry ---------------------------------------------------------------------

TXmlRegistry::TXmlRegistry(const std::string& FileName) : FFileName(FileName) { Load(); }

TXmlRegistry::~TXmlRegistry() {
  try {
    Flush();
  } catch (...) {
    // A store that cannot be written keeps its previous file; nobody is left to tell.
  }
}

void TXmlRegistry::Load() {
  if (!platform::FileExists(FFileName)) {
    UseEmptyDocument();
    return;
  }
  // A file that cannot be read is not known to be damaged, so it raises
  // rather than being replaced by an empty store.
  const std::vector<uint8_t> bytes = platform::ReadWholeFile(FFileName);
  std::string content(bytes.begin(), bytes.end());
  const pugi::xml_parse_result result =
      FDocument.load_buffer(content.data(), content.size(), pugi::parse_default, EncodingOf(content));
  if (!result || std::string_view(FDocument.document_element().name()) != kRegistryElement) {
    FDamagedContent = std::move(content);
    UseEmptyDocument();
  }
}

void TXmlRegistry::UseEmptyDocument() { FDocument.load_string(kEmptyRegistryDocument); }

pugi::xml_node TXmlRegistry::RegistryElement() const { return FDocument.child(kRegistryElement); }

void TXmlRegistry::SetRootKeyName(const std::string& Name) {
  FRootKeyPrefix = Name + "/";
  CloseKey();
}

pugi::xml_node TXmlRegistry::Walk(std::string_view Path, bool CanCreate, std::string& Walked) {
  std::string path(Path);
  std::replace(path.begin(), path.end(), '\\', '/');
  if (path.empty() || path.back() != '/') path += '/';
  pugi::xml_node node = FCurrentKey;
  Walked = FCurrentPath;
  // With no key open a relative path starts at the root key, as an absolute one does.
  if (path.front() == '/' || !node) {
    path = FRootKeyPrefix + path.substr(path.front() == '/' ? 1 : 0);
    node = RegistryElement();
    Walked.clear();
  }
  bool created = false;
  for (size_t start = 0, end; node && (end = path.find('/', start)) != std::string::npos; start = end + 1) {
    const std::string_view component = std::string_view(path).substr(start, end - start);
    if (component.empty()) continue;
    pugi::xml_node child = FindChild(node, kKeyElement, component);
    if (!child && CanCreate) {
      child = node.append_child(kKeyElement);
      child.append_attribute(kNameAttribute).set_value(std::string(component).c_str());
      created = true;
    }
    node = child;
    AppendComponent(Walked, component);
  }
  if (created) Changed();
  return node;
}

bool TXmlRegistry::OpenKey(std::string_view Path, bool CanCreate) {
  std::string walked;
  const pugi::xml_node key = Walk(Path, CanCreate, walked);
  if (!key) return false;
  FCurrentKey = key;
  FCurrentPath = walked;
  return true;
}

void TXmlRegistry::CloseKey() {
  FCurrentKey = {};
  FCurrentPath.clear();
}

bool TXmlRegistry::KeyExists(std::string_view Path) {
  std::string walked;
  return static_cast<bool>(Walk(Path, false, walked));
}

bool TXmlRegistry::DeleteKey(std::string_view Path) {
  std::string walked;
  const pugi::xml_node key = Walk(Path, false, walked);
  if (!key || key == RegistryElement()) return false;
  // The current key must not outlive its element.
  for (pugi::xml_node node = FCurrentKey; node; node = node.parent())
    if (node == key) {
      CloseKey();
      break;
    }
  key.parent().remove_child(key);
  Changed();
  return true;
}

TStringList TXmlRegistry::GetKeyNames() const {
  TStringList names;
  for (const pugi::xml_node& key : FCurrentKey.children(kKeyElement)) names.push_back(key.attribute(kNameAttribute).value());
  return names;
}

TStringList TXmlRegistry::GetValueNames() const {
  TStringList names;
  for (const pugi::xml_node& value : FCurrentKey.children(kValueElement))
    names.push_back(value.attribute(kNameAttribute).value());
  return names;
}

pugi::xml_node TXmlRegistry::FindValue(std::string_view Name) const {
  return FCurrentKey ? FindChild(FCurrentKey, kValueElement, Name) : pugi::xml_node();
}

bool TXmlRegistry::ValueExists(std::string_view Name) const { return static_cast<bool>(FindValue(Name)); }

bool TXmlRegistry::GetValueData(std::string_view Name, int32_t& XmlType, std::string& Text) const {
  const pugi::xml_node value = FindValue(Name);
  if (!value) return false;
  if (!TryStrToInt(value.attribute(kTypeAttribute).value(), XmlType)) XmlType = xtUnknown;
  Text = value.text().get();
  return true;
}

bool TXmlRegistry::SetValueData(std::string_view Name, int32_t XmlType, const std::string& Text) {
  if (!FCurrentKey) return false;
  pugi::xml_node value = FindValue(Name);
  if (!value) {
    value = FCurrentKey.append_child(kValueElement);
    value.append_attribute(kNameAttribute).set_value(std::string(Name).c_str());
    value.append_child(pugi::node_pcdata);
  }
  pugi::xml_attribute type = value.attribute(kTypeAttribute);
  if (!type) type = value.append_attribute(kTypeAttribute);
  type.set_value(std::to_string(XmlType).c_str());
  value.text().set(Text.c_str());
  Changed();
  return true;
}

void TXmlRegistry::Changed() {
  FDirty = true;
  if (FAutoFlush) Flush();
}

std::string TXmlRegistry::DocumentText() const {
  std::string out = "<?xml version=\"1.0\" encoding=\"ISO8859-1\"?>\r\n";
  for (const pugi::xml_node& child : FDocument.children())
    if (child.type() == pugi::node_element) WriteElement(out, child, 0);
  return out;
}

void TXmlRegistry::Flush() {
  if (!FDirty) return;
  if (FDamagedContent) {
    platform::WriteFileAtomically(FFileName + ".bad", *FDamagedContent);
    FDamagedContent.reset();
  }
  platform::WriteFileAtomically(FFileName, DocumentText());
  FDirty = false;
}

} // namespace vexlor
