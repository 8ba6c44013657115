#include "scan/ztFileIteratorScan.h"

#include "advcheck/UnitAdvCheckDLL.h"
#include "core/Exception.h"
#include "core/Stream.h"
#include "core/Strings.h"
#include "core/Unicode.h"
#include "crypto/orvSapphire2.h"
#include "platform/FileSystem.h"
#include "scan/RuleIndex.h"
#include "scan/ztStringCompare.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>

namespace vexlor {
namespace {

// The key table from which the database key text is built. Every database
// file the program reads was enciphered under it: changing a byte makes
// every installed database unreadable.
constexpr uint8_t kKeyTable[40] = {
    0x5A, 0x3C, 0x91, 0x0E, 0xD7, 0x42, 0xB8, 0x6F, 0x13, 0xA4, 0x7D, 0xE0, 0x29, 0xC5, 0x86, 0x1B, 0xF2, 0x58, 0x0A, 0x9E,
    0x34, 0xCB, 0x67, 0xD1, 0x8C, 0x25, 0xBA, 0x4E, 0xF9, 0x70, 0x03, 0x96, 0x6A, 0xDD, 0x21, 0xB4, 0x4F, 0xE8, 0x15, 0xC7,
};

// Database files beyond this size are refused: the cipher streams carry
// 32-bit positions, and a real database is a few megabytes.
constexpr int64_t kMaxDatabaseSize = int64_t{1} << 30;

// The date of a database that could not be read.
const TDateTime kNoDatabaseDate = EncodeDate(2006, 6, 11);

// Rule identifiers: eight characters read as hexadecimal, any other character counting 0.
int64_t ReadHexIdentifier(std::string_view digits) {
  int64_t value = 0;
  for (const char c : digits) {
    int digit = 0;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    value = value * 16 + digit;
  }
  return value;
}

// File dates are kept in two-second steps on the device.
TDateTime EvenSecondDate(TDateTime value) {
  const TDateTimeParts p = DecodeDateTime(value);
  return EncodeDate(p.Year, p.Month, p.Day) + EncodeTime(p.Hour, p.Minute, p.Second - p.Second % 2, 0);
}

std::string Coded(std::string_view input, const std::string& Key, const std::string& HashName, bool encrypt) {
  TMemoryStream source(input);
  TMemoryStream dest;
  TSapphire cipher(Key, HashName);
  const auto size = static_cast<int32_t>(source.Size());
  if (encrypt) cipher.EncryptStream(&source, &dest, size);
  else cipher.DecryptStream(&source, &dest, size);
  return std::string(dest.View());
}

// The length of the text's lines that are surely complete: up to the last
// line feed, or the last carriage return that is not the text's last
// character (the line feed of its pair may still be to come).
size_t CompleteLinesLength(std::string_view text) {
  for (size_t end = text.size(); end > 0; --end) {
    const char c = text[end - 1];
    if (c == '\n' || (c == '\r' && end < text.size())) return end;
  }
  return 0;
}

// Fills Buffer from File as far as the file goes: fewer than Size bytes only
// at its end.
size_t ReadPiece(platform::TFile& File, const std::string& FileName, char* Buffer, size_t Size) {
  size_t got = 0;
  while (got < Size) {
    const int64_t n = File.Read(Buffer + got, static_cast<int64_t>(Size - got));
    if (n < 0) throw EInOutError("Cannot read file \"" + FileName + "\". " + std::strerror(File.LastError()));
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return got;
}

} // namespace

// --- Key and enciphered files ----------------------------------------------------

bool IsDatabaseLine(std::string_view Line) {
  if (Line.starts_with(":: "))
    return std::none_of(Line.begin(), Line.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 && c != '\t'; });
  return Line.size() >= 10 && Line.starts_with("0x") && std::all_of(Line.begin() + 2, Line.begin() + 10, IsHexDigit);
}

std::string DatabaseKey() { return BytesToHex(kKeyTable, sizeof kKeyTable); }

std::string DecipherDatabaseText(std::string_view CipherText, const std::string& Key, const std::string& HashName) {
  return Coded(CipherText, Key, HashName, false);
}

std::string EncipherDatabaseText(std::string_view PlainText, const std::string& Key, const std::string& HashName) {
  return Coded(PlainText, Key, HashName, true);
}

TStringList LoadEncryptedLines(const std::string& FileName, const std::string& Key, const std::string& HashName) {
  if (!platform::FileExists(FileName)) return {};
  const int64_t size = platform::TFile(FileName, platform::TFileMode::fmOpenRead).Size();
  if (size > kMaxDatabaseSize)
    throw Exception("Database file \"" + FileName + "\" is too large (" + std::to_string(size) + " bytes)");
  const std::vector<uint8_t> bytes = platform::ReadWholeFile(FileName);
  return SplitLines(DecipherDatabaseText({reinterpret_cast<const char*>(bytes.data()), bytes.size()}, Key, HashName));
}

void SaveEncryptedLines(const TStringList& Lines, const std::string& FileName, const std::string& Key,
                        const std::string& HashName) {
  platform::WriteFileAtomically(FileName, EncipherDatabaseText(JoinLines(Lines), Key, HashName));
}

// --- TDetectionRule -----------------------------------------------------------------

TDetectionRule::TDetectionRule(TDetectionDatabase* Owner) : FOwner(Owner), FInline{} {}

TDetectionRule::~TDetectionRule() { SetPacked({}); }

void TDetectionRule::Assign(const TDetectionRule& Source) {
  if (&Source == this) return;
  FOwner = Source.FOwner;
  SetPacked({Source.Entries(), Source.FEntriesSize});
  FUniqueID = Source.FUniqueID;
  FProductID = Source.FProductID;
}

namespace {

constexpr char kTextEntry = 0;
constexpr char kDigestEntry = 1;

// The digest of an entry that is packed as bytes, which "md5=" spells back.
std::optional<TMD5Digest> PackableDigest(std::string_view entry) {
  if (!entry.starts_with("md5=")) return std::nullopt;
  return DigestOfText(entry.substr(4));
}

} // namespace

void TDetectionRule::SetRules(TStringList value) {
  std::string packed;
  for (const auto& entry : value) AppendEntry(packed, entry);
  SetPacked(packed);
}

void TDetectionRule::AppendEntry(std::string& Packed, std::string_view Entry) {
  if (const auto digest = PackableDigest(Entry)) {
    Packed += kDigestEntry;
    Packed.append(reinterpret_cast<const char*>(digest->data()), digest->size());
  } else {
    Packed += kTextEntry;
    Packed += Entry;
    Packed += '\n';
  }
}

// The heap block in use, if any, goes only once the new entries are copied:
// they may come from it.
void TDetectionRule::SetPacked(std::string_view Packed) {
  char* const previous = FEntriesSize > kInlineSize ? FHeap : nullptr;
  if (Packed.size() > kInlineSize) {
    char* const block = new char[Packed.size()];
    std::copy_n(Packed.data(), Packed.size(), block);
    FHeap = block;
  } else {
    std::copy_n(Packed.data(), Packed.size(), FInline);
  }
  FEntriesSize = static_cast<uint32_t>(Packed.size());
  delete[] previous;
}

TStringList TDetectionRule::Rules() const {
  TStringList result;
  TItemReader reader(*this);
  TItem item;
  while (reader.Next(item)) {
    if (item.Digest != nullptr) {
      static constexpr char kDigits[] = "0123456789ABCDEF";
      std::string& entry = result.emplace_back("md5=");
      for (size_t i = 0; i < TMD5Digest().size(); ++i) {
        entry += kDigits[item.Digest[i] >> 4];
        entry += kDigits[item.Digest[i] & 15];
      }
    } else {
      result.emplace_back(item.Entry);
    }
  }
  return result;
}

bool TDetectionRule::TItemReader::Next(TItem& Item) {
  if (FAt == FEnd) return false;
  Item = TItem{};
  if (*FAt++ == kDigestEntry) {
    Item.Kind = TItemKind::ikMD5;
    Item.Digest = reinterpret_cast<const uint8_t*>(FAt);
    FAt += TMD5Digest().size();
    return true;
  }
  const char* end = std::find(FAt, FEnd, '\n');
  Item.Entry = std::string_view(FAt, static_cast<size_t>(end - FAt));
  FAt = end + 1;
  const size_t eq = Item.Entry.find('=');
  const std::string_view name = eq == std::string_view::npos ? std::string_view() : Item.Entry.substr(0, eq);
  Item.Value = eq == std::string_view::npos ? Item.Entry : Item.Entry.substr(eq + 1);
  if (SameText(name, "filename")) Item.Kind = TItemKind::ikFileName;
  else if (SameText(name, "filepath")) Item.Kind = TItemKind::ikFilePath;
  else if (SameText(name, "md5")) Item.Kind = TItemKind::ikMD5;
  else if (SameText(name, "filesize")) {
    Item.Kind = TItemKind::ikFileSize;
    Item.SizeValid = TryStrToInt(Item.Value, Item.Size);
  }
  return true;
}

std::string TDetectionRule::DisplayName() const { return std::to_string(FUniqueID); }

void TDetectionRule::Check(const std::string& Filepath, const std::string& Filename, int64_t Filesize, bool& Found,
                           std::string& Product, std::string& Category) const {
  TFileUnderTest file(Filepath, Filename, Filesize, false);
  Found = Evaluate(file, Product, Category);
}

// A value that is no number raises its conversion error whatever the file's size.
bool TDetectionRule::SizeHolds(const TItem& Item, const TFileUnderTest& File) {
  const int32_t value = Item.SizeValid ? Item.Size : StrToInt(std::string(Item.Value));
  const std::optional<int32_t> size = File.ItemSize();
  return size && *size == value;
}

bool TDetectionRule::ItemHolds(const TItem& Item, TFileUnderTest& File) {
  switch (Item.Kind) {
    case TItemKind::ikFileName: return WildcardMatch(File.Filename, Item.Value, true);
    case TItemKind::ikFilePath: return WildcardMatch(File.Filepath, Item.Value, true);
    case TItemKind::ikFileSize: return SizeHolds(Item, File);
    case TItemKind::ikMD5: {
      if (Item.Digest == nullptr) {
        const std::string* digest = File.DigestHex();
        return digest != nullptr && Item.Value == *digest;
      }
      const TMD5Digest* digest = File.Digest();
      return digest != nullptr && std::equal(digest->begin(), digest->end(), Item.Digest);
    }
    case TItemKind::ikOther: break;
  }
  return false;
}

// Built-in tests are taken in order and the first that fails ends the check;
// the other items are left to the advanced-check library, whose true verdict
// makes the rule match.
bool TDetectionRule::Evaluate(TFileUnderTest& File, std::string& Product, std::string& Category) const {
  Product.clear();
  Category.clear();
  TStringList pending;
  TItemReader reader(*this);
  TItem item;
  while (reader.Next(item)) {
    if (item.Kind == TItemKind::ikOther) pending.emplace_back(item.Entry);
    else if (!ItemHolds(item, File)) return false;
  }
  if (!pending.empty() && !RunAdvancedCheck(Utf8ToUtf16(File.Filename), Utf8ToUtf16(JoinCommaText(pending))))
    return false;
  ProductOf(Product, Category);
  return true;
}

void TDetectionRule::ProductOf(std::string& Product, std::string& Category) const {
  const TStringList& products = FOwner->Products();
  if (FProductID < 0 || FProductID >= static_cast<int32_t>(products.size())) {
    Product = "Unknown threat (" + std::to_string(FProductID) + ")";
    Category = "Unclassified threat";
    return;
  }
  const std::string& entry = products[FProductID];
  const size_t eq = entry.find('=');
  Product = entry.substr(0, eq);
  Category = eq == std::string::npos ? std::string() : entry.substr(eq + 1);
}

// --- TDetectionDatabase ---------------------------------------------------------------

TDetectionDatabase::TDetectionDatabase() = default;

TDetectionDatabase::~TDetectionDatabase() {
  FProducts.clear();
  FIndex.reset();
  FItems.clear();
}

TDetectionRule& TDetectionDatabase::Items(int Index) {
  FIndex.reset();
  return FItems.at(Index);
}

TDetectionRule& TDetectionDatabase::Add() {
  FIndex.reset();
  return FItems.emplace_back(this);
}

void TDetectionDatabase::Clear() {
  FIndex.reset();
  FLookupResult.clear();
  FItems.clear();
  FItems.shrink_to_fit();
}

void TDetectionDatabase::LoadFromFile(const std::string& FileName) { LoadFromFile(FileName, DatabaseKey()); }

// The file is deciphered and read a piece at a time, so that loading needs
// no room for the whole text beside the rules it becomes.
void TDetectionDatabase::LoadFromFile(const std::string& FileName, const std::string& Key) {
  // A multiple of the cipher's block, as every piece but the last must be.
  constexpr size_t kPieceSize = size_t{1} << 20;
  BeginLoad();
  // A folder of that name is no database file: it gets the date of a missing one.
  TDateTime date = 0;
  const bool exists = platform::FileExists(FileName);
  FDatabaseDate = exists && platform::GetFileLastWriteTime(FileName, date) ? EvenSecondDate(date) : kNoDatabaseDate;
  TLoadState state;
  if (exists) {
    platform::TFile file(FileName, platform::TFileMode::fmOpenRead);
    if (!file.IsOpen())
      throw EFOpenError("Cannot open file \"" + FileName + "\". " + std::strerror(file.LastError()));
    const int64_t size = file.Size();
    if (size > kMaxDatabaseSize)
      throw Exception("Database file \"" + FileName + "\" is too large (" + std::to_string(size) + " bytes)");
    TSapphire cipher(Key, kDatabaseHashName);
    std::string text;
    for (bool last = false; !last;) {
      const size_t kept = text.size();
      text.resize(kept + kPieceSize);
      const size_t got = ReadPiece(file, FileName, text.data() + kept, kPieceSize);
      last = got < kPieceSize;
      text.resize(kept + got);
      cipher.DecryptBuffer(text.data() + kept, text.data() + kept, static_cast<int32_t>(got));
      const size_t done = last ? text.size() : CompleteLinesLength(text);
      ForEachLine(std::string_view(text).substr(0, done), [&](std::string_view line) { AddLine(line, state); });
      text.erase(0, done);
    }
  }
  FIndex = std::make_unique<TRuleIndex>(FItems);
}

void TDetectionDatabase::LoadFromLines(const TStringList& Lines) {
  BeginLoad();
  TLoadState state;
  for (const auto& line : Lines) AddLine(line, state);
  // Built here, on the loading thread, so that the walk starts at full speed.
  FIndex = std::make_unique<TRuleIndex>(FItems);
}

void TDetectionDatabase::BeginLoad() {
  Clear();
  FProducts.clear();
  FProductCount = 0;
  FRuleCount = 0;
  FHasDatabaseLines = false;
}

void TDetectionDatabase::AddLine(std::string_view Line, TLoadState& State) {
  FHasDatabaseLines = FHasDatabaseLines || IsDatabaseLine(Line);
  if (Line.starts_with(":: ")) AddProductLine(Line.substr(3), State);
  else if (Line.starts_with("0x")) AddRuleLine(Line, State);
}

// A product is found by the part of its entry before the first "=", without
// regard to A-Z case; the first entry of a name wins, as a search in list
// order would find it. The map spares large databases that search.
void TDetectionDatabase::AddProductLine(std::string_view Rest, TLoadState& State) {
  const size_t bar = Rest.find('|');
  const std::string name(Rest.substr(0, bar));
  const auto found = State.ProductIndex.find(UpperCase(name));
  if (found != State.ProductIndex.end()) {
    State.CurrentProduct = found->second;
    return;
  }
  const std::string category = bar == std::string::npos ? "Unknown" : std::string(Rest.substr(bar + 1));
  FProducts.push_back(name + "=" + category);
  State.CurrentProduct = static_cast<int32_t>(FProducts.size() - 1);
  State.ProductIndex.emplace(UpperCase(NameOf(FProducts.back())), State.CurrentProduct);
  ++FProductCount;
}

void TDetectionDatabase::AddRuleLine(std::string_view Line, TLoadState& State) {
  TDetectionRule& rule = Add();
  rule.SetUniqueID(ReadHexIdentifier(Line.substr(2, 8)));
  const std::string_view items = Line.size() > 11 ? Line.substr(11) : std::string_view();
  State.Packed.clear();
  std::string_view item;
  for (size_t pos = 0; NextCommaItem(items, pos, State.Quoted, item);) TDetectionRule::AppendEntry(State.Packed, item);
  rule.SetPacked(State.Packed);
  rule.SetProductID(State.CurrentProduct);
  ++FRuleCount;
}

void TDetectionDatabase::CheckFile(const std::string& Filepath, const std::string& Filename, int64_t Filesize,
                                   bool& Found, std::string& Product, std::string& Category,
                                   std::string& ReadError) const {
  Product.clear();
  Category.clear();
  TFileUnderTest file(Filepath, Filename, Filesize, FUseIndex);
  if (FUseIndex && !FIndex) FIndex = std::make_unique<TRuleIndex>(FItems);
  Found = FUseIndex ? CheckCandidates(file, Product, Category) : CheckSequentially(file, Product, Category);
  ReadError = file.ReadError();
}

void TDetectionDatabase::CheckFile(const std::string& Filepath, const std::string& Filename, int64_t Filesize,
                                   bool& Found, std::string& Product, std::string& Category) const {
  std::string readError;
  CheckFile(Filepath, Filename, Filesize, Found, Product, Category, readError);
}

bool TDetectionDatabase::CheckSequentially(TFileUnderTest& File, std::string& Product, std::string& Category) const {
  for (const auto& rule : FItems)
    if (rule.Evaluate(File, Product, Category)) return true;
  return false;
}

// The rules guarded by the file's digest join the candidates only when the
// walk through them in rule order passes the first such rule: the plain loop
// would hash the file there, and not before.
bool TDetectionDatabase::CheckCandidates(TFileUnderTest& File, std::string& Product, std::string& Category) const {
  thread_local std::vector<uint32_t> candidates;
  FIndex->Candidates(File, candidates);
  const uint32_t firstDigestRule = FIndex->FirstDigestRule();
  bool digestPending = firstDigestRule != TRuleIndex::kNoRule;
  for (size_t k = 0;; ++k) {
    if (digestPending && (k == candidates.size() || candidates[k] > firstDigestRule)) {
      FIndex->AddDigestCandidates(File, candidates, k);
      digestPending = false;
    }
    if (k == candidates.size()) return false;
    if (FItems[candidates[k]].Evaluate(File, Product, Category)) return true;
  }
}

TDetectionRule* TDetectionDatabase::FindFirst(const TRulePredicate& Predicate) {
  const auto it = std::find_if(FItems.begin(), FItems.end(), Predicate);
  return it == FItems.end() ? nullptr : &*it;
}

int TDetectionDatabase::CountWhere(const TRulePredicate& Predicate) const {
  return static_cast<int>(std::count_if(FItems.begin(), FItems.end(), Predicate));
}

const std::vector<TDetectionRule*>& TDetectionDatabase::CollectWhere(const TRulePredicate& Predicate) {
  FLookupResult.clear();
  for (auto& rule : FItems)
    if (Predicate(rule)) FLookupResult.push_back(&rule);
  return FLookupResult;
}

TDetectionRule* TDetectionDatabase::FindByUniqueID(int64_t Value) {
  return FindFirst([Value](const TDetectionRule& r) { return r.UniqueID() == Value; });
}
int TDetectionDatabase::CountByUniqueID(int64_t Value) const {
  return CountWhere([Value](const TDetectionRule& r) { return r.UniqueID() == Value; });
}
const std::vector<TDetectionRule*>& TDetectionDatabase::CollectByUniqueID(int64_t Value) {
  return CollectWhere([Value](const TDetectionRule& r) { return r.UniqueID() == Value; });
}
TDetectionRule* TDetectionDatabase::FindByRules(const TStringList& Value) {
  return FindFirst([&Value](const TDetectionRule& r) { return r.Rules() == Value; });
}
int TDetectionDatabase::CountByRules(const TStringList& Value) const {
  return CountWhere([&Value](const TDetectionRule& r) { return r.Rules() == Value; });
}
const std::vector<TDetectionRule*>& TDetectionDatabase::CollectByRules(const TStringList& Value) {
  return CollectWhere([&Value](const TDetectionRule& r) { return r.Rules() == Value; });
}
TDetectionRule* TDetectionDatabase::FindByProductID(int32_t Value) {
  return FindFirst([Value](const TDetectionRule& r) { return r.ProductID() == Value; });
}
int TDetectionDatabase::CountByProductID(int32_t Value) const {
  return CountWhere([Value](const TDetectionRule& r) { return r.ProductID() == Value; });
}
const std::vector<TDetectionRule*>& TDetectionDatabase::CollectByProductID(int32_t Value) {
  return CollectWhere([Value](const TDetectionRule& r) { return r.ProductID() == Value; });
}

// --- TFileIteratorScan ------------------------------------------------------------------

TFileIteratorScan::TFileIteratorScan(bool CreateSuspended)
    : TFileIterator(CreateSuspended), FDatabase(std::make_unique<TDetectionDatabase>()) {}

TFileIteratorScan::~TFileIteratorScan() { TerminateAndWait(); }

void TFileIteratorScan::LoadDatabase(const std::string& FileName) { FDatabase->LoadFromFile(FileName); }

void TFileIteratorScan::DoFileIteration(const std::string& Filepath, const std::string& Filename, int64_t Filesize) {
  TFileIterator::DoFileIteration(Filepath, Filename, Filesize);
  CheckFile(Filepath, Filename, Filesize);
}

void TFileIteratorScan::CheckFile(const std::string& Filepath, const std::string& Filename, int64_t Filesize) {
  bool found = false;
  std::string product, category, readError;
  FDatabase->CheckFile(Filepath, Filename, Filesize, found, product, category, readError);
  if (!readError.empty()) DoWalkError(Filepath + Filename, readError);
  if (!found) return;
  ++FThreatsFound;
  DoFileFound(Filepath + Filename, product, category);
}

void TFileIteratorScan::DoFileFound(const std::string& Filename, const std::string& Product, const std::string& Category) {
  if (FOnFileFound) FOnFileFound(Filename, Product, Category);
}

} // namespace vexlor
