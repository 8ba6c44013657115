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

namespace {

// The value of each upper-case hexadecimal digit; 0xFF for other characters.
constexpr std::array<uint8_t, 256> kDigitValues = [] {
  std::array<uint8_t, 256> values{};
  values.fill(0xFF);
  for (int c = '0'; c <= '9'; ++c) values[c] = static_cast<uint8_t>(c - '0');
  for (int c = 'A'; c <= 'F'; ++c) values[c] = static_cast<uint8_t>(c - 'A' + 10);
  return values;
}();

} // namespace

std::optional<TMD5Digest> DigestOfText(std::string_view Text) {
  TMD5Digest digest;
  if (Text.size() != 2 * digest.size()) return std::nullopt;
  uint8_t invalid = 0;
  for (size_t i = 0; i < digest.size(); ++i) {
    const uint8_t high = kDigitValues[static_cast<uint8_t>(Text[2 * i])];
    const uint8_t low = kDigitValues[static_cast<uint8_t>(Text[2 * i + 1])];
    invalid |= (high | low) & 0xF0;
    digest[i] = static_cast<uint8_t>(high << 4 | low);
  }
  if (invalid != 0) return std::nullopt;
  return digest;
}

std::optional<int32_t> TFileUnderTest::ItemSize() const {
  if (static_cast<uint64_t>(Filesize) > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  return static_cast<int32_t>(static_cast<uint32_t>(Filesize));
}

const TMD5Digest* TFileUnderTest::Digest() {
  if (!FReadError.empty()) return nullptr;
  if (FHaveDigest && CacheDigest) return &FDigest;
  if (const int error = gDigestFunction.load()(Filepath + Filename, FDigest)) {
    FReadError = std::system_category().message(error);
    return nullptr;
  }
  FDigestHex = UpperCase(DigestToHex(FDigest));
  FHaveDigest = true;
  return &FDigest;
}

const std::string* TFileUnderTest::DigestHex() { return Digest() != nullptr ? &FDigestHex : nullptr; }

namespace {

bool HasWildcard(std::string_view text) { return text.find_first_of("*?") != std::string_view::npos; }

enum class TGuardKind { gkNone, gkWhole, gkPrefix, gkSuffix, gkGram, gkSize, gkDigest };

struct TGuard {
  TGuardKind Kind = TGuardKind::gkNone;
  std::string Key;
  int32_t Size = 0;
  // Whether a mask guard tests the folder rather than the name.
  bool OnPath = false;
};

// Lower ranks are preferred: exact names and sizes pick few files, and a name
// fewer than a folder, which is shared by all the files in it.
int Rank(const TGuard& guard) {
  switch (guard.Kind) {
    case TGuardKind::gkWhole: return guard.OnPath ? 2 : 0;
    case TGuardKind::gkSize: return 1;
    case TGuardKind::gkSuffix:
    case TGuardKind::gkPrefix: return guard.OnPath ? 4 : 3;
    case TGuardKind::gkGram: return guard.OnPath ? 6 : 5;
    case TGuardKind::gkDigest: return 7;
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

// The guard a mask of a name or folder gives. A mask without wildcards
// matches only the same text in any case. Otherwise every literal character
// before the first wildcard must begin the text, every one after the last must
// end it, and any literal run must occur in it: the longer of the two ends is
// the guard, else the first characters of the longest run (found through the
// text's n-grams).
TGuard MaskGuard(std::string_view mask, bool onPath) {
  if (!HasWildcard(mask)) return {TGuardKind::gkWhole, UpperCase(mask), 0, onPath};
  const std::string_view view(mask);
  const std::string_view head = view.substr(0, view.find_first_of("*?"));
  const std::string_view tail = view.substr(view.find_last_of("*?") + 1);
  if (!head.empty() && head.size() >= tail.size()) return {TGuardKind::gkPrefix, UpperCase(head), 0, onPath};
  if (!tail.empty()) return {TGuardKind::gkSuffix, UpperCase(tail), 0, onPath};
  const std::string_view run = LongestLiteral(view);
  if (run.size() < 2) return {};
  return {TGuardKind::gkGram, UpperCase(run.substr(0, std::min<size_t>(run.size(), TRuleIndex::kMaxGram))), 0, onPath};
}

std::atomic<uint64_t> gLastIndexId{0};

} // namespace

uint64_t TRuleIndex::NewId() { return ++gLastIndexId; }

void TRuleIndex::AddRule(const TDetectionRule& Rule, uint32_t Index) {
  using Kind = TDetectionRule::TItemKind;
  TGuard best;
  // The digest of the md5 item that may guard, unless no file's digest can
  // equal its value.
  std::optional<TMD5Digest> digest;
  bool tested = false;
  TDetectionRule::TItemReader reader(Rule);
  TDetectionRule::TItem item;
  while (reader.Next(item)) {
    TGuard guard;
    if (item.Kind == Kind::ikFileName || item.Kind == Kind::ikFilePath)
      guard = MaskGuard(item.Value, item.Kind == Kind::ikFilePath);
    else if (item.Kind == Kind::ikFileSize && item.SizeValid) guard = {TGuardKind::gkSize, {}, item.Size};
    else if (item.Kind == Kind::ikMD5 && !tested) {
      guard.Kind = TGuardKind::gkDigest;
      if (item.Digest == nullptr) digest = DigestOfText(item.Value);
      else std::copy_n(item.Digest, TMD5Digest().size(), digest.emplace().begin());
    }
    if (Rank(guard) < Rank(best)) best = guard;
    // Items after a bad size (which raises an error) or an md5 item (which
    // hashes the file, or reports it unreadable) are reached only through
    // it: they cannot guard.
    if ((item.Kind == Kind::ikFileSize && !item.SizeValid) || item.Kind == Kind::ikMD5) break;
    tested = tested || item.Kind != Kind::ikOther;
  }
  TMaskTables& masks = best.OnPath ? FPathMasks : FNameMasks;
  switch (best.Kind) {
    case TGuardKind::gkWhole: masks.Whole[best.Key].push_back(Index); break;
    case TGuardKind::gkPrefix: AddAffix(masks.Prefixes, best.Key, Index); break;
    case TGuardKind::gkSuffix: AddAffix(masks.Suffixes, best.Key, Index); break;
    case TGuardKind::gkGram: AddAffix(masks.Grams, best.Key, Index); break;
    case TGuardKind::gkSize: FSizes[best.Size].push_back(Index); break;
    case TGuardKind::gkDigest:
      if (digest) FDigests.push_back({*digest, Index});
      FFirstDigestRule = std::min(FFirstDigestRule, Index);
      break;
    case TGuardKind::gkNone: FAlways.push_back(Index); break;
  }
}

void TRuleIndex::AddAffix(std::vector<TAffixBuckets>& Table, const std::string& Key, uint32_t Index) {
  auto it = std::find_if(Table.begin(), Table.end(), [&](const TAffixBuckets& t) { return t.Length == Key.size(); });
  if (it == Table.end()) it = Table.insert(Table.end(), TAffixBuckets{Key.size(), {}});
  it->Add(Key, Index);
}

void TRuleIndex::Collect(const TBuckets& Buckets, std::string_view Key, TLists& Lists) {
  const auto it = Buckets.find(Key);
  if (it != Buckets.end()) Lists.emplace_back(it->second);
}

bool TRuleIndex::TMaskTables::Empty() const {
  return Whole.empty() && Prefixes.empty() && Suffixes.empty() && Grams.empty();
}

// Text is upper case.
void TRuleIndex::TMaskTables::Collect(std::string_view Text, TLists& Lists) const {
  TRuleIndex::Collect(Whole, Text, Lists);
  for (const auto& affixes : Prefixes)
    if (affixes.Length <= Text.size()) affixes.Collect(Text.substr(0, affixes.Length), Lists);
  for (const auto& affixes : Suffixes)
    if (affixes.Length <= Text.size()) affixes.Collect(Text.substr(Text.size() - affixes.Length), Lists);
  for (const auto& grams : Grams)
    for (size_t at = 0; at + grams.Length <= Text.size(); ++at) grams.Collect(Text.substr(at, grams.Length), Lists);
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
  thread_local TLists lists;
  thread_local std::string upperName;
  // Files of one folder come in a row: the lists the folder picks are kept,
  // with the index they came from.
  thread_local uint64_t pathIndex = 0;
  thread_local std::string lastPath;
  thread_local TLists pathLists;
  lists.clear();
  if (!FAlways.empty()) lists.emplace_back(FAlways);
  if (!FNameMasks.Empty()) {
    upperName.assign(File.Filename);
    for (char& c : upperName) c = UpCase(c);
    FNameMasks.Collect(upperName, lists);
  }
  if (!FPathMasks.Empty()) {
    if (pathIndex != FId || lastPath != File.Filepath) {
      pathIndex = FId;
      lastPath = File.Filepath;
      pathLists.clear();
      FPathMasks.Collect(UpperCase(lastPath), pathLists);
    }
    lists.insert(lists.end(), pathLists.begin(), pathLists.end());
  }
  const std::optional<int32_t> size = File.ItemSize();
  if (!FSizes.empty() && size) {
    const auto it = FSizes.find(*size);
    if (it != FSizes.end()) lists.emplace_back(it->second);
  }
  MergeLists(lists, Result);
}

void TRuleIndex::AddDigestCandidates(TFileUnderTest& File, std::vector<uint32_t>& Result, size_t From) const {
  const TMD5Digest* digest = File.Digest();
  if (digest == nullptr) return;
  auto it = std::lower_bound(FDigests.begin(), FDigests.end(), TDigestRule{*digest, 0});
  const auto middle = static_cast<std::ptrdiff_t>(Result.size());
  for (; it != FDigests.end() && it->Digest == *digest; ++it) Result.push_back(it->Rule);
  std::inplace_merge(Result.begin() + static_cast<std::ptrdiff_t>(From), Result.begin() + middle, Result.end());
}

} // namespace vexlor
