#pragma once

// Private to the scan module: what the rule evaluation knows about the file in
// hand, and the index that spares a file the rules that cannot match it.

#include "scan/ztFileIteratorScan.h"

#include <exception>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vexlor {

// The file being checked. Its MD5 is computed when a rule first needs it;
// with CacheDigest it is kept for the other rules, otherwise it is computed
// again for every md5 item reached.
struct TFileUnderTest {
  TFileUnderTest(const std::string& filepath, const std::string& filename, int32_t filesize, bool cacheDigest)
      : Filepath(filepath), Filename(filename), Filesize(filesize), CacheDigest(cacheDigest) {}

  const std::string& Filepath;
  const std::string& Filename;
  int32_t Filesize;
  bool CacheDigest;

  // The file's MD5 as 32 upper-case hexadecimal digits.
  std::string DigestHex();

private:
  std::string FDigest;
  bool FHaveDigest = false;
  std::exception_ptr FDigestError;
};

// Sorts every rule into one bucket by a "guard": an item that comes before
// any item that could raise an error and that can be looked up by a key of
// the file (its name, size, folder or MD5). A rule whose guard fails for a
// file can neither match it nor raise an error nor reach the advanced check,
// so skipping it is invisible; rules without a usable guard are always
// checked. The candidates of a file are checked in rule order, exactly as the
// plain loop over all rules would reach them.
class TRuleIndex {
public:
  // Masks whose only guard is a literal run inside them are found through
  // the run's first characters, at most this many.
  static constexpr size_t kMaxGram = 3;

  explicit TRuleIndex(const std::vector<std::unique_ptr<TDetectionRule>>& Rules);

  // The indices of the rules that may match File, ascending. Returns false
  // when the index cannot tell (the file's MD5 could not be computed): the
  // caller then checks every rule in order.
  bool Candidates(TFileUnderTest& File, std::vector<uint32_t>& Result) const;

private:
  struct TStringHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>()(text); }
  };
  using TBuckets = std::unordered_map<std::string, std::vector<uint32_t>, TStringHash, std::equal_to<>>;
  // Buckets of literal name prefixes, suffixes or n-grams of one length.
  struct TAffixBuckets {
    size_t Length;
    TBuckets Buckets;
  };

  void AddRule(const TDetectionRule& Rule, uint32_t Index);
  static void AddAffix(std::vector<TAffixBuckets>& Table, const std::string& Key, uint32_t Index);
  static void CollectAffixes(const std::vector<TAffixBuckets>& Table, std::string_view Text, bool Suffix,
                             std::vector<std::span<const uint32_t>>& Lists);
  void CollectGrams(std::string_view Text, std::vector<std::span<const uint32_t>>& Lists) const;
  static void Collect(const TBuckets& Buckets, std::string_view Key, std::vector<std::span<const uint32_t>>& Lists);

  TBuckets FNames;
  std::vector<TAffixBuckets> FNamePrefixes;
  std::vector<TAffixBuckets> FNameSuffixes;
  std::vector<TAffixBuckets> FNameGrams;
  TBuckets FPaths;
  std::unordered_map<int32_t, std::vector<uint32_t>> FSizes;
  TBuckets FDigests;
  std::vector<uint32_t> FAlways;
};

} // namespace vexlor
