#include "settings/TXmlRegistry.h"

#include "core/Strings.h"
#include "core/Unicode.h"
#include "platform/FileSystem.h"
#include "settings/XmlCharacters.h"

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

bool IsLatin1Name(const std::string& lowered) {
  for (const char* latin1 : {"iso8859-1", "iso-8859-1", "iso_8859-1", "latin1", "latin-1", "l1"})
    if (lowered == latin1) return true;
  return false;
}

// An encoding name as a declaration may spell it: a letter, then letters,
// digits, ".", "_" and "-".
bool IsEncodingName(std::string_view name) {
  const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  if (name.empty() || !letter(name.front())) return false;
  return std::all_of(name.begin(), name.end(), [&](char c) {
    return letter(c) || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
  });
}

// How a file's bytes become characters, and how they go back.
struct TSourceEncoding {
  pugi::xml_encoding Parse = pugi::encoding_auto;
  // Stray 8-bit bytes in a file read as UTF-8 are taken as Latin-1 before parsing.
  bool RepairUtf8 = false;
  // The declaration written back for an encoding the store does not know.
  std::string ByteEncoding;
};

// The parser knows only some encodings and spellings, and loses 8-bit bytes
// that are not UTF-8. So Latin-1 is chosen for every spelling of it, UTF-8
// (declared or not) is read with stray bytes kept as Latin-1 characters, and
// any other 8-bit encoding is carried byte for byte: read as Latin-1 and
// written back as the same bytes under its own declaration. Files in UTF-16
// or UTF-32 are left to the parser.
TSourceEncoding SourceEncodingOf(std::string_view content) {
  const bool wide = content.starts_with("\xFE\xFF") || content.starts_with("\xFF\xFE") ||
                    content.substr(0, 4).find('\0') != std::string_view::npos;
  if (wide) return {};
  const std::string declared = DeclaredEncoding(content);
  const std::string lowered = LowerCase(declared);
  if (IsLatin1Name(lowered)) return {pugi::encoding_latin1, false, ""};
  if (declared.empty() || lowered.starts_with("utf") || lowered.starts_with("ucs") || !IsEncodingName(declared))
    return {pugi::encoding_utf8, true, ""};
  return {pugi::encoding_latin1, false, declared};
}

std::string RepairedUtf8(std::string_view content) {
  std::string out;
  out.reserve(content.size());
  for (const char32_t c : CodePoints(content)) AppendUtf8(out, c);
  return out;
}

// --- Walking the tree -------------------------------------------------------------------

// Visits the nodes below Root in document order without recursion, since the
// file decides how deep the tree is. Enter(node, depth) is called for each
// node and answers whether to visit its children; Leave(node, depth) follows
// once they are done.
template <typename TEnter, typename TLeave>
void WalkTree(const pugi::xml_node& root, TEnter enter, TLeave leave) {
  pugi::xml_node node = root.first_child();
  int depth = 0;
  while (node) {
    if (enter(node, depth) && node.first_child()) {
      node = node.first_child();
      ++depth;
      continue;
    }
    leave(node, depth);
    while (!node.next_sibling()) {
      node = node.parent();
      --depth;
      if (node == root) return;
      leave(node, depth);
    }
    node = node.next_sibling();
  }
}

void Canonicalise(pugi::xml_node& node) {
  if (node.type() == pugi::node_element) {
    node.set_name(CanonicalText(node.name()).c_str());
    for (pugi::xml_attribute attribute : node.attributes()) {
      attribute.set_name(CanonicalText(attribute.name()).c_str());
      attribute.set_value(CanonicalText(attribute.value()).c_str());
    }
  } else if (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata) {
    node.set_value(CanonicalText(node.value()).c_str());
  }
}

// Frees a node with everything below it. The parser's own removal recurses
// once per level, so a deep tree is taken apart from its leaves up.
void RemoveTree(pugi::xml_node node) {
  pugi::xml_node current = node;
  for (;;) {
    while (current.last_child()) current = current.last_child();
    if (current == node) break;
    pugi::xml_node parent = current.parent();
    parent.remove_child(current);
    current = parent;
  }
  node.parent().remove_child(node);
}

// --- Writing ------------------------------------------------------------------------

// Indentation grows with depth only this far, so the written size stays in
// proportion to the document however deep it is.
constexpr int kMaxIndentDepth = 32;

std::string Indent(int depth) { return std::string(static_cast<size_t>(std::min(depth, kMaxIndentDepth)) * 2, ' '); }

bool IsText(const pugi::xml_node& node) {
  return node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata;
}

// Whether the element holds text to write. An empty text (one the parser kept
// from a character reference it reads as the end of the text, such as "&#0;")
// writes nothing, so it must not change the element's form either: the file
// read back has no text node there.
bool HasText(const pugi::xml_node& element) {
  const auto children = element.children();
  return std::any_of(children.begin(), children.end(),
                     [](const pugi::xml_node& child) { return IsText(child) && *child.value() != 0; });
}

// Writes the elements and texts of a document. An element that holds text is
// written on one line with everything below it, since indenting its content
// would change the text.
class TDocumentWriter {
public:
  explicit TDocumentWriter(TXmlOutput output) : FOutput(output) {}

  bool Enter(const pugi::xml_node& node, int depth) {
    if (FInlineDepth >= 0) {
      if (IsText(node)) FOut += EscapedText(node.value(), false, FOutput);
      else if (node.type() == pugi::node_element) WriteStartTag(node);
      return node.type() == pugi::node_element;
    }
    if (node.type() != pugi::node_element) return false;
    FOut += Indent(depth);
    WriteStartTag(node);
    if (HasText(node)) FInlineDepth = depth;
    else FOut += "\r\n";
    return true;
  }

  void Leave(const pugi::xml_node& node, int depth) {
    if (node.type() != pugi::node_element) return;
    if (FInlineDepth < 0) FOut += Indent(depth);
    FOut += "</" + EscapedName(node.name(), FOutput) + ">";
    if (FInlineDepth >= 0 && depth > FInlineDepth) return;
    FOut += "\r\n";
    FInlineDepth = -1;
  }

  std::string& Text() { return FOut; }

private:
  void WriteStartTag(const pugi::xml_node& element) {
    FOut += "<" + EscapedName(element.name(), FOutput);
    for (const pugi::xml_attribute& attribute : element.attributes())
      FOut += " " + EscapedName(attribute.name(), FOutput) + "=\"" + EscapedText(attribute.value(), true, FOutput) + "\"";
    FOut += ">";
  }

  TXmlOutput FOutput;
  std::string FOut;
  // The depth of the element being written on one line, -1 when none.
  int FInlineDepth = -1;
};

// Latin-1 unless some name holds a character beyond it.
TXmlOutput UnicodeOutputFor(const pugi::xml_document& document) {
  bool utf8 = false;
  WalkTree(
      document,
      [&](const pugi::xml_node& node, int) {
        if (node.type() != pugi::node_element) return false;
        utf8 = utf8 || NameNeedsUtf8(node.name());
        for (const pugi::xml_attribute& attribute : node.attributes()) utf8 = utf8 || NameNeedsUtf8(attribute.name());
        return true;
      },
      [](const pugi::xml_node&, int) {});
  return utf8 ? TXmlOutput::Utf8 : TXmlOutput::Latin1;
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
  const TSourceEncoding source = SourceEncodingOf(content);
  const std::string repaired = source.RepairUtf8 ? RepairedUtf8(content) : std::string();
  const std::string& parsed = source.RepairUtf8 ? repaired : content;
  const pugi::xml_parse_result result =
      FDocument.load_buffer(parsed.data(), parsed.size(), pugi::parse_default, source.Parse);
  if (!result || std::string_view(FDocument.document_element().name()) != kRegistryElement) {
    FDamagedContent = std::move(content);
    UseEmptyDocument();
    return;
  }
  FByteEncoding = source.ByteEncoding;
  WalkTree(
      FDocument,
      [](pugi::xml_node node, int) {
        Canonicalise(node);
        return true;
      },
      [](const pugi::xml_node&, int) {});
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
  RemoveTree(key);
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
  const TXmlOutput output = FByteEncoding.empty() ? UnicodeOutputFor(FDocument) : TXmlOutput::Bytes;
  const std::string encoding =
      output == TXmlOutput::Bytes ? FByteEncoding : output == TXmlOutput::Utf8 ? "UTF-8" : "ISO8859-1";
  TDocumentWriter writer(output);
  writer.Text() = "<?xml version=\"1.0\" encoding=\"" + encoding + "\"?>\r\n";
  WalkTree(
      FDocument, [&](const pugi::xml_node& node, int depth) { return writer.Enter(node, depth); },
      [&](const pugi::xml_node& node, int depth) { writer.Leave(node, depth); });
  return std::move(writer.Text());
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
