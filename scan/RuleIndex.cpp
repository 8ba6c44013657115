#include "scan/RuleIndex.h"

#include "core/Strings.h"
#include "crypto/MD5.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <system_error>

namespace vexlor {

namespace {

std::atomic<TRuleDigestFunction> gDigestFunction{TryFileDigest};

} // namespace

TRuleDigestFunction SetRuleDigestFunction(TRuleDigestFunction Function) { return gDigestFunction.exchange(Function); }

std::optional<int32_t> TFileUnderTest::ItemSize() const {
  if (static_cast<uint64_t>(Filesize) > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  return static_cast<int32_t>(static_cast<uint32_t>(Filesize));
}

const std::string* TFileUnderTest::DigestHex() {
  if (!FReadError.empty()) return nullptr;
  if (FHaveDigest && CacheDigest) return &FDigest;
  TMD5Digest digest;
  if (const int error = gDigestFunction.load()(Filepath + Filename, digest)) {
    FReadError = std::system_category().message(error);
    return nullptr;
  }
  FDigest = UpperCase(DigestToHex(digest));
  FHaveDigest = true;
  return &FDigest;
}

namespace {

bool HasWildcard(std::string_view text) { return text.find_first_of("*?") != std::string_view::npos; }

enum class TGuardKind { gkNone, gkName, gkPrefix, gkSuffix, gkGram, gkPath, gkSize, gkDigest };

struct TGuard {
  TGuardKind Kind = TGuardKind::gkNone;
  std::string Key;
  int32_t Size = 0;
};

// Lower ranks are preferred: exact names and sizes pick few files.
int Rank(TGuardKind kind) {
  switch (kind) {
    case TGuardKind::gkName: return 0;
    case TGuardKind::gkSize: return 1;
    case TGuardKind::gkPath: return 2;
    case TGuardKind::gkSuffix:
    case TGuardKind::gkPrefix: return 3;
    case TGuardKind::gkGram: return 4;
    case TGuardKind::gkDigest: return 5;
    case TGuardKind::gkNone: break;
  }
  return std::numeric_limits<int>::max();
}

// The longest run of a mask without wildcards.
std::string_view LongestLiteral(std::string_view mask) {
  std::string_view best;
  size_t start = 0;
  while (start < mask.size()) {
    size_t end = mask.find_first_of("*?", start);
    if (end == std::string_view::npos) end = mask.size();
    if (end - start > best.size()) best = mask.substr(start, end - start);
    start = end + 1;
  }
  return best;
}

// The guard a file-name mask gives. A mask without wildcards matches only the
// same name in any case. Otherwise every literal character before the first
// wildcard must begin the name, every one after the last must end it, and any
// literal run must occur in it: the longer of the two ends is the guard, else
// the first characters of the longest run (found through the name's n-grams).
TGuard NameGuard(const std::string& mask) {
  if (!HasWildcard(mask)) return {TGuardKind::gkName, UpperCase(mask)};
  const std::string_view view(mask);
  const std::string_view head = view.substr(0, view.find_first_of("*?"));
  const std::string_view tail = view.substr(view.find_last_of("*?") + 1);
  if (!head.empty() && head.size() >= tail.size()) return {TGuardKind::gkPrefix, UpperCase(head)};
  if (!tail.empty()) return {TGuardKind::gkSuffix, UpperCase(tail)};
  const std::string_view run = LongestLiteral(view);
  if (run.size() < 2) return {};
  return {TGuardKind::gkGram, UpperCase(run.substr(0, std::min<size_t>(run.size(), TRuleIndex::kMaxGram)))};
}

} // namespace

TRuleIndex::TRuleIndex(const std::vector<std::unique_ptr<TDetectionRule>>& Rules) {
  for (size_t i = 0; i < Rules.size(); ++i) AddRule(*Rules[i], static_cast<uint32_t>(i));
}

void TRuleIndex::AddRule(const TDetectionRule& Rule, uint32_t Index) {
  using Kind = TDetectionRule::TItemKind;
  TGuard best;
  bool tested = false;
  for (const auto& item : Rule.FItems) {
    TGuard guard;
    if (item.Kind == Kind::ikFileName) guard = NameGuard(item.Value);
    else if (item.Kind == Kind::ikFilePath && !HasWildcard(item.Value)) guard = {TGuardKind::gkPath, UpperCase(item.Value)};
    else if (item.Kind == Kind::ikFileSize && item.SizeValid) guard = {TGuardKind::gkSize, {}, item.Size};
    else if (item.Kind == Kind::ikMD5 && !tested) guard = {TGuardKind::gkDigest, item.Value};
    if (Rank(guard.Kind) < Rank(best.Kind)) best = guard;
    // Items after a bad size (which raises an error) or an md5 item (which
    // hashes the file, or reports it unreadable) are reached only through
    // it: they cannot guard.
    if ((item.Kind == Kind::ikFileSize && !item.SizeValid) || item.Kind == Kind::ikMD5) break;
    tested = tested || item.Kind != Kind::ikOther;
  }
  switch (best.Kind) {
    case TGuardKind::gkName: FNames[best.Key].push_back(Index); break;
    case TGuardKind::gkPrefix: AddAffix(FNamePrefixes, best.Key, Index); break;
    case TGuardKind::gkSuffix: AddAffix(FNameSuffixes, best.Key, Index); break;
    case TGuardKind::gkGram: AddAffix(FNameGrams, best.Key, Index); break;
    case TGuardKind::gkPath: FPaths[best.Key].push_back(Index); break;
    case TGuardKind::gkSize: FSizes[best.Size].push_back(Index); break;
    case TGuardKind::gkDigest:
      FDigests[best.Key].push_back(Index);
      FFirstDigestRule = std::min(FFirstDigestRule, Index);
      break;
    case TGuardKind::gkNone: FAlways.push_back(Index); break;
  }
}

void TRuleIndex::AddAffix(std::vector<TAffixBuckets>& Table, const std::string& Key, uint32_t Index) {
  auto it = std::find_if(Table.begin(), Table.end(), [&](const TAffixBuckets& t) { return t.Length == Key.size(); });
  if (it == Table.end()) it = Table.insert(Table.end(), TAffixBuckets{Key.size(), {}});
  it->Buckets[Key].push_back(Index);
}

void TRuleIndex::Collect(const TBuckets& Buckets, std::string_view Key, std::vector<std::span<const uint32_t>>& Lists) {
  const auto it = Buckets.find(Key);
  if (it != Buckets.end()) Lists.emplace_back(it->second);
}

void TRuleIndex::CollectAffixes(const std::vector<TAffixBuckets>& Table, std::string_view Text, bool Suffix,
                                std::vector<std::span<const uint32_t>>& Lists) {
  for (const auto& affixes : Table) {
    if (affixes.Length > Text.size()) continue;
    Collect(affixes.Buckets, Suffix ? Text.substr(Text.size() - affixes.Length) : Text.substr(0, affixes.Length), Lists);
  }
}

void TRuleIndex::CollectGrams(std::string_view Text, std::vector<std::span<const uint32_t>>& Lists) const {
  for (const auto& grams : FNameGrams)
    for (size_t at = 0; at + grams.Length <= Text.size(); ++at) Collect(grams.Buckets, Text.substr(at, grams.Length), Lists);
}

namespace {

// Merges ascending lists into one ascending list without repeats (a name
// may hold the same n-gram twice, so a list can come more than once).
void MergeLists(std::vector<std::span<const uint32_t>>& lists, std::vector<uint32_t>& result) {
  result.clear();
  if (lists.size() == 1) {
    result.assign(lists[0].begin(), lists[0].end());
    return;
  }
  for (;;) {
    std::span<const uint32_t>* next = nullptr;
    for (auto& list : lists)
      if (!list.empty() && (next == nullptr || list.front() < next->front())) next = &list;
    if (next == nullptr) return;
    if (result.empty() || result.back() != next->front()) result.push_back(next->front());
    *next = next->subspan(1);
  }
}

} // namespace

void TRuleIndex::Candidates(const TFileUnderTest& File, std::vector<uint32_t>& Result) const {
  thread_local std::vector<std::span<const uint32_t>> lists;
  thread_local std::string upperName;
  // Files of one folder come in a row: the folder's upper case is kept.
  thread_local std::string lastPath, upperPath;
  lists.clear();
  if (!FAlways.empty()) lists.emplace_back(FAlways);
  if (!FNames.empty() || !FNamePrefixes.empty() || !FNameSuffixes.empty() || !FNameGrams.empty()) {
    upperName.assign(File.Filename);
    for (char& c : upperName) c = UpCase(c);
    Collect(FNames, upperName, lists);
    CollectAffixes(FNamePrefixes, upperName, false, lists);
    CollectAffixes(FNameSuffixes, upperName, true, lists);
    CollectGrams(upperName, lists);
  }
  if (!FPaths.empty()) {
    if (lastPath != File.Filepath) {
      lastPath = File.Filepath;
      upperPath = UpperCase(lastPath);
    }
    Collect(FPaths, upperPath, lists);
  }
  const std::optional<int32_t> size = File.ItemSize();
  if (!FSizes.empty() && size) {
    const auto it = FSizes.find(*size);
    if (it != FSizes.end()) lists.emplace_back(it->second);
  }
  MergeLists(lists, Result);
}

void TRuleIndex::AddDigestCandidates(TFileUnderTest& File, std::vector<uint32_t>& Result, size_t From) const {
  const std::string* digest = File.DigestHex();
  if (digest == nullptr) return;
  const auto it = FDigests.find(*digest);
  if (it == FDigests.end()) return;
  const auto middle = static_cast<std::ptrdiff_t>(Result.size());
  Result.insert(Result.end(), it->second.begin(), it->second.end());
  std::inplace_merge(Result.begin() + static_cast<std::ptrdiff_t>(From), Result.begin() + middle, Result.end());
}

} // namespace vexlor
