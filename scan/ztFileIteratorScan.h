#pragma once

#include "core/DateTime.h"
#include "core/Delegate.h"
#include "core/StringList.h"
#include "scan/ztFileIterator.h"

#include <atomic>
#include <deque>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vexlor {

class TDetectionDatabase;
class TRuleIndex;
struct TFileUnderTest;

// Filename is the file's full name (folder and bare name).
using TOnFileFound = Delegate<void(std::string Filename, std::string Product, std::string Category)>;

// One detection rule: attribute tests on a file, all of which must hold.
class TDetectionRule {
public:
  explicit TDetectionRule(TDetectionDatabase* Owner);
  ~TDetectionRule();
  TDetectionRule(const TDetectionRule&) = delete;
  TDetectionRule& operator=(const TDetectionRule&) = delete;
  void Assign(const TDetectionRule& Source);

  TDetectionDatabase* Owner() const { return FOwner; }
  int64_t UniqueID() const { return FUniqueID; }
  void SetUniqueID(int64_t value) { FUniqueID = value; }
  // The items, each "name=value".
  TStringList Rules() const;
  void SetRules(TStringList value);
  int32_t ProductID() const { return FProductID; }
  void SetProductID(int32_t value) { FProductID = value; }
  // UniqueID in decimal.
  std::string DisplayName() const;

  // Evaluates the rule for one file of Filesize bytes. An md5 item does not
  // hold for a file that cannot be read.
  void Check(const std::string& Filepath, const std::string& Filename, int64_t Filesize, bool& Found,
             std::string& Product, std::string& Category) const;

private:
  friend class TDetectionDatabase;
  friend class TRuleIndex;

  enum class TItemKind : uint8_t { ikFileName, ikFilePath, ikFileSize, ikMD5, ikOther };
  // An item as read from the packed entries; evaluating it gives the same
  // answers as reading the "name=value" text on every test.
  struct TItem {
    TItemKind Kind = TItemKind::ikOther;
    // The whole entry (empty for a packed digest).
    std::string_view Entry;
    // The text after the first "=", or the whole entry when there is none.
    std::string_view Value;
    // The 16 bytes of a digest packed from "md5=" and 32 upper-case
    // hexadecimal digits, else null.
    const uint8_t* Digest = nullptr;
    bool SizeValid = false;  // for ikFileSize: Value is a valid 32-bit integer
    int32_t Size = 0;
  };
  // Walks the packed entries in order.
  class TItemReader {
  public:
    explicit TItemReader(const TDetectionRule& Rule)
        : FAt(Rule.Entries()), FEnd(Rule.Entries() + Rule.FEntriesSize) {}
    // False after the last item.
    bool Next(TItem& Item);

  private:
    const char* FAt;
    const char* FEnd;
  };

  // Adds one entry to a packed block in the making; SetPacked then takes the block.
  static void AppendEntry(std::string& Packed, std::string_view Entry);
  void SetPacked(std::string_view Packed);
  const char* Entries() const { return FEntriesSize <= kInlineSize ? FInline : FHeap; }
  bool Evaluate(TFileUnderTest& File, std::string& Product, std::string& Category) const;
  static bool ItemHolds(const TItem& Item, TFileUnderTest& File);
  static bool SizeHolds(const TItem& Item, const TFileUnderTest& File);
  void ProductOf(std::string& Product, std::string& Category) const;

  // Large databases hold hundreds of thousands of rules, so a rule keeps its
  // entries in one block: each is a tag byte, then either the entry's text
  // and a line feed (which no entry holds, as entries come from lines) or,
  // for "md5=" and 32 upper-case hexadecimal digits, the 16 digest bytes.
  // A block as small as that of one md5 item is kept inside the rule.
  static constexpr uint32_t kInlineSize = 24;
  TDetectionDatabase* FOwner;
  int64_t FUniqueID = 0;
  int32_t FProductID = 0;
  uint32_t FEntriesSize = 0;
  union {
    char FInline[kInlineSize];
    char* FHeap;
  };
};

// The products and rules the scanner looks for, loaded from an enciphered file.
class TDetectionDatabase {
public:
  TDetectionDatabase();
  ~TDetectionDatabase();
  TDetectionDatabase(const TDetectionDatabase&) = delete;
  TDetectionDatabase& operator=(const TDetectionDatabase&) = delete;

  // The rule collection. Access that may change a rule drops the rule index,
  // which the next CheckFile builds anew.
  int Count() const { return static_cast<int>(FItems.size()); }
  TDetectionRule& Items(int Index);
  const TDetectionRule& Items(int Index) const { return FItems.at(Index); }
  TDetectionRule& Add();
  void Clear();

  TDateTime DatabaseDate() const { return FDatabaseDate; }
  void SetDatabaseDate(TDateTime value) { FDatabaseDate = value; }
  uint32_t MessageBoxHandle() const { return FMessageBoxHandle; }
  void SetMessageBoxHandle(uint32_t value) { FMessageBoxHandle = value; }
  int32_t ProductCount() const { return FProductCount; }
  void SetProductCount(int32_t value) { FProductCount = value; }
  // One entry per product, "name=category"; an entry's index is the product's ID.
  const TStringList& Products() const { return FProducts; }
  int32_t RuleCount() const { return FRuleCount; }
  void SetRuleCount(int32_t value) { FRuleCount = value; }
  // Whether the last load met a line that IsDatabaseLine accepts; false for
  // noise, which may still yield a rule or two from lines that begin with "0x".
  bool HasDatabaseLines() const { return FHasDatabaseLines; }

  // Replaces the content by that of the enciphered file (Key: the key text).
  void LoadFromFile(const std::string& FileName);
  void LoadFromFile(const std::string& FileName, const std::string& Key);
  // Reads product and rule lines already deciphered; LoadFromFile's second half.
  void LoadFromLines(const TStringList& Lines);

  // The first matching rule, in file order, gives product and category for a
  // file of Filesize bytes. When a rule reached an md5 item and the file could
  // not be read, ReadError receives the host's reason (otherwise it is
  // emptied); such md5 items do not hold. Not for use from several threads at
  // once.
  void CheckFile(const std::string& Filepath, const std::string& Filename, int64_t Filesize, bool& Found,
                 std::string& Product, std::string& Category, std::string& ReadError) const;
  void CheckFile(const std::string& Filepath, const std::string& Filename, int64_t Filesize, bool& Found,
                 std::string& Product, std::string& Category) const;
  // Whether CheckFile consults the rule index (on by default) or walks every
  // rule in order; both give the same answers, the index faster.
  bool UseIndex() const { return FUseIndex; }
  void SetUseIndex(bool value) { FUseIndex = value; }

  // Lookups by UniqueID, item list or ProductID: the first such rule (or null),
  // their number, or all of them collected into LookupResult.
  TDetectionRule* FindByUniqueID(int64_t Value);
  int CountByUniqueID(int64_t Value) const;
  const std::vector<TDetectionRule*>& CollectByUniqueID(int64_t Value);
  TDetectionRule* FindByRules(const TStringList& Value);
  int CountByRules(const TStringList& Value) const;
  const std::vector<TDetectionRule*>& CollectByRules(const TStringList& Value);
  TDetectionRule* FindByProductID(int32_t Value);
  int CountByProductID(int32_t Value) const;
  const std::vector<TDetectionRule*>& CollectByProductID(int32_t Value);
  const std::vector<TDetectionRule*>& LookupResult() const { return FLookupResult; }

private:
  using TRulePredicate = std::function<bool(const TDetectionRule&)>;
  TDetectionRule* FindFirst(const TRulePredicate& Predicate);
  int CountWhere(const TRulePredicate& Predicate) const;
  const std::vector<TDetectionRule*>& CollectWhere(const TRulePredicate& Predicate);
  // The product that the rule lines read so far belong to, and the products
  // by upper-case name.
  struct TLoadState {
    int32_t CurrentProduct = -1;
    std::unordered_map<std::string, int32_t> ProductIndex;
    // Room reused from line to line.
    std::string Packed;
    std::string Quoted;
  };
  void BeginLoad();
  void AddLine(std::string_view Line, TLoadState& State);
  void AddProductLine(std::string_view Rest, TLoadState& State);
  void AddRuleLine(std::string_view Line, TLoadState& State);
  bool CheckSequentially(TFileUnderTest& File, std::string& Product, std::string& Category) const;
  bool CheckCandidates(TFileUnderTest& File, std::string& Product, std::string& Category) const;

  TDateTime FDatabaseDate = 0;
  std::vector<TDetectionRule*> FLookupResult;
  uint32_t FMessageBoxHandle = 0;
  int32_t FProductCount = 0;
  TStringList FProducts;
  int32_t FRuleCount = 0;
  bool FHasDatabaseLines = false;
  // A deque: rules stay where they are as more are added, without a block of
  // their own each.
  std::deque<TDetectionRule> FItems;
  mutable std::unique_ptr<TRuleIndex> FIndex;
  bool FUseIndex = true;
};

// Whether a deciphered line is plainly one a database writer wrote: a product
// line (":: " and a name without control characters) or a rule line ("0x" and
// eight hexadecimal digits). Text deciphered under a wrong key, or a file that
// was never enciphered, is noise, in which such a line is all but impossible.
bool IsDatabaseLine(std::string_view Line);

// The key text: the built-in key table as 80 upper-case hexadecimal digits.
std::string DatabaseKey();
// The cipher of a database file is keyed from the key text through this hash.
inline constexpr const char* kDatabaseHashName = "SAPPHIRE320";
// The deciphered lines of a database file; empty when no such file exists.
TStringList LoadEncryptedLines(const std::string& FileName, const std::string& Key = DatabaseKey(),
                               const std::string& HashName = kDatabaseHashName);
// Enciphers the lines (each followed by CR LF) into the file, which is
// replaced atomically and created when missing.
void SaveEncryptedLines(const TStringList& Lines, const std::string& FileName, const std::string& Key = DatabaseKey(),
                        const std::string& HashName = kDatabaseHashName);
// The plain text of an enciphered file's bytes, and the reverse.
std::string DecipherDatabaseText(std::string_view CipherText, const std::string& Key = DatabaseKey(),
                                 const std::string& HashName = kDatabaseHashName);
std::string EncipherDatabaseText(std::string_view PlainText, const std::string& Key = DatabaseKey(),
                                 const std::string& HashName = kDatabaseHashName);

// The walker with a detection database: every file visited is tested against
// the rules, and a match raises OnFileFound.
class TFileIteratorScan : public TFileIterator {
public:
  explicit TFileIteratorScan(bool CreateSuspended);
  ~TFileIteratorScan() override;

  TDetectionDatabase& Database() { return *FDatabase; }
  const TDetectionDatabase& Database() const { return *FDatabase; }
  TOnFileFound OnFileFound() const { return FOnFileFound; }
  void SetOnFileFound(TOnFileFound value) { FOnFileFound = value; }
  int32_t ThreatsFixed() const { return FThreatsFixed; }
  void SetThreatsFixed(int32_t value) { FThreatsFixed = value; }
  int32_t ThreatsFound() const { return FThreatsFound; }

  void LoadDatabase(const std::string& FileName);

protected:
  void DoFileIteration(const std::string& Filepath, const std::string& Filename, int64_t Filesize) override;

private:
  // A file that cannot be read for an md5 item raises the walk error event.
  void CheckFile(const std::string& Filepath, const std::string& Filename, int64_t Filesize);
  void DoFileFound(const std::string& Filename, const std::string& Product, const std::string& Category);

  std::unique_ptr<TDetectionDatabase> FDatabase;
  TOnFileFound FOnFileFound;
  std::atomic<int32_t> FThreatsFixed{0};
  std::atomic<int32_t> FThreatsFound{0};
};

} // namespace vexlor
