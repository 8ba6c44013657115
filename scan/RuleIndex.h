#pragma once

// Private to the scan module: what the rule evaluation knows about the file in
// hand, and the index that spares a file the rules that cannot match it.

#include "crypto/MD5.h"
#include "scan/ztFileIteratorScan.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vexlor {

// The routine that hashes a file for md5 items: TryFileDigest unless a test
// puts another in its place (to count digests or make them fail).
using TRuleDigestFunction = int (*)(const std::string& FileName, TMD5Digest& Digest);
// Installs Function and returns the routine that was in place.
TRuleDigestFunction SetRuleDigestFunction(TRuleDigestFunction Function);

// The digest spelled by 32 upper-case hexadecimal digits, the only md5 item
// values that a file's digest can equal; nothing for any other text.
std::optional<TMD5Digest> DigestOfText(std::string_view Text);

// The file being checked. Its MD5 is computed when a rule first needs it;
// with CacheDigest it is kept for the other rules, otherwise it is computed
// again for every md5 item reached. A file that cannot be read is tried once.
struct TFileUnderTest {
  TFileUnderTest(const std::string& filepath, const std::string& filename, int64_t filesize, bool cacheDigest)
      : Filepath(filepath), Filename(filename), Filesize(filesize), CacheDigest(cacheDigest) {}

  const std::string& Filepath;
  const std::string& Filename;
  // The whole size in bytes.
  int64_t Filesize;
  bool CacheDigest;

  // The size as size items compare it: below 4 GiB the low 32 bits read
  // signed, as the database format writes sizes from 2 GiB up; a larger file
  // has none.
  std::optional<int32_t> ItemSize() const;
  // The file's MD5, and as 32 upper-case hexadecimal digits; null when the
  // file cannot be read.
  const TMD5Digest* Digest();
  const std::string* DigestHex();
  // Why the file could not be read (the host's text); empty while it could.
  const std::string& ReadError() const { return FReadError; }

private:
  TMD5Digest FDigest{};
  std::string FDigestHex;
  bool FHaveDigest = false;
  std::string FReadError;
};

// Sorts every rule into one bucket by a "guard": an item that comes before
// any item that could raise an error or need the file's content, and that can
// be looked up by a key of the file (its name, size or folder). A rule whose
// guard fails for a file can neither match it nor raise an error nor reach the
// advanced check or an md5 item, so skipping it is invisible; rules without a
// usable guard are always checked. A rule whose first test is its md5 item is
// guarded by the digest, which is looked up only once the file reaches the
// first such rule in rule order: a file is hashed exactly when the plain loop
// over all rules would hash it. The candidates of a file are checked in rule
// order, as that loop would reach them.
class TRuleIndex {
public:
  // Masks whose only guard is a literal run inside them are found through
  // the run's first characters, at most this many.
  static constexpr size_t kMaxGram = 3;

  // Rules: a sequence of rules or of pointers to them.
  template <typename TRules>
  explicit TRuleIndex(const TRules& Rules) : FId(NewId()) {
    uint32_t index = 0;
    for (const auto& rule : Rules) AddRule(RuleOf(rule), index++);
    std::sort(FDigests.begin(), FDigests.end());
  }

  // The indices of the rules not guarded by a digest that may match File, ascending.
  void Candidates(const TFileUnderTest& File, std::vector<uint32_t>& Result) const;
  // The first rule guarded by a digest, or kNoRule.
  uint32_t FirstDigestRule() const { return FFirstDigestRule; }
  // Merges the rules guarded by File's digest into Result from position From
  // on, where every entry is above FirstDigestRule; hashes the file.
  void AddDigestCandidates(TFileUnderTest& File, std::vector<uint32_t>& Result, size_t From) const;

  static constexpr uint32_t kNoRule = std::numeric_limits<uint32_t>::max();

private:
  struct TStringHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>()(text); }
  };
  using TBuckets = std::unordered_map<std::string, std::vector<uint32_t>, TStringHash, std::equal_to<>>;
  using TLists = std::vector<std::span<const uint32_t>>;
  // Buckets of literal prefixes, suffixes or n-grams of one length, with the
  // pairs of first two characters that their keys start with: most texts
  // miss on that and are spared hashing.
  struct TAffixBuckets {
    size_t Length;
    TBuckets Buckets;
    std::vector<bool> Starts = std::vector<bool>(1 << 16);

    static size_t StartOf(std::string_view Key) {
      return static_cast<uint8_t>(Key[0]) << 8 | (Key.size() > 1 ? static_cast<uint8_t>(Key[1]) : 0);
    }
    void Add(const std::string& Key, uint32_t Index) {
      Starts[StartOf(Key)] = true;
      Buckets[Key].push_back(Index);
    }
    void Collect(std::string_view Key, TLists& Lists) const {
      if (Starts[StartOf(Key)]) TRuleIndex::Collect(Buckets, Key, Lists);
    }
  };
  // The rules guarded by a mask of one text (the name or the folder), by the
  // whole text, a literal prefix, suffix or n-gram, upper case.
  struct TMaskTables {
    TBuckets Whole;
    std::vector<TAffixBuckets> Prefixes;
    std::vector<TAffixBuckets> Suffixes;
    std::vector<TAffixBuckets> Grams;

    bool Empty() const;
    // Adds the lists of the rules whose guard Text (upper case) passes.
    void Collect(std::string_view Text, TLists& Lists) const;
  };

  // A rule guarded by a digest that a file's can equal (32 upper-case
  // hexadecimal digits); others can never match and are not kept.
  struct TDigestRule {
    TMD5Digest Digest;
    uint32_t Rule;
    // An order of digests (by their two halves read as numbers, not by their
    // bytes), then rules: any fixed order serves the look-up.
    friend bool operator<(const TDigestRule& A, const TDigestRule& B) {
      const auto halves = [](const TDigestRule& x) {
        uint64_t h[2];
        std::memcpy(h, x.Digest.data(), sizeof h);
        return std::pair(h[0], h[1]);
      };
      const auto a = halves(A), b = halves(B);
      return a < b || (a == b && A.Rule < B.Rule);
    }
  };

  static uint64_t NewId();
  static const TDetectionRule& RuleOf(const TDetectionRule& Rule) { return Rule; }
  static const TDetectionRule& RuleOf(const std::unique_ptr<TDetectionRule>& Rule) { return *Rule; }
  void AddRule(const TDetectionRule& Rule, uint32_t Index);
  static void AddAffix(std::vector<TAffixBuckets>& Table, const std::string& Key, uint32_t Index);
  static void Collect(const TBuckets& Buckets, std::string_view Key, TLists& Lists);

  // Tells indexes apart in the per-thread cache of a folder's lists.
  uint64_t FId;
  TMaskTables FNameMasks;
  TMaskTables FPathMasks;
  std::unordered_map<int32_t, std::vector<uint32_t>> FSizes;
  // Sorted by digest, then rule.
  std::vector<TDigestRule> FDigests;
  uint32_t FFirstDigestRule = kNoRule;
  std::vector<uint32_t> FAlways;
};

} // namespace vexlor
