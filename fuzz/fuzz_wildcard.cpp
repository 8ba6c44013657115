// The wildcard matcher against a plain recursive reference that follows the
// matcher's definition step by step (memoised, so that the reference itself
// stays fast). libFuzzer's time limit bounds the matcher's time.

#include "fuzz/FuzzSupport.h"
#include "scan/ztStringCompare.h"

#include <optional>

using namespace vexlor;

namespace {

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

class TReference {
public:
  TReference(std::string_view text, std::string_view mask)
      : FText(text), FMask(mask), FMemo((text.size() + 1) * (mask.size() + 1)) {}

  bool Matches(size_t t, size_t m) {
    std::optional<bool>& memo = FMemo[t * (FMask.size() + 1) + m];
    if (!memo) memo = Step(t, m);
    return *memo;
  }

private:
  bool Step(size_t t, size_t m) {
    if (FMask.substr(m) == "*") return true;
    if (t == FText.size()) return m == FMask.size();
    if (m == FMask.size()) return false;
    if (FMask[m] == '*') return Matches(t, m + 1) || Matches(t + 1, m);
    if (FMask[m] == '?' || FMask[m] == FText[t]) return Matches(t + 1, m + 1);
    return false;
  }

  std::string_view FText, FMask;
  std::vector<std::optional<bool>> FMemo;
};

bool ReferenceMatch(std::string text, std::string mask, bool ignoreCase) {
  if (ignoreCase) {
    for (char& c : text) c = Upper(c);
    for (char& c : mask) c = Upper(c);
  }
  if (mask.size() > 1 && mask.front() == '*' && mask.back() == '*') {
    const std::string inner = mask.substr(1, mask.size() - 2);
    if (inner.find_first_of("*?") == std::string::npos) return !inner.empty() && text.find(inner) != std::string::npos;
  }
  if (mask.empty()) return text.empty();
  return TReference(text, mask).Matches(0, 0);
}

} // namespace

// Fields: text, mask; the first byte chooses case folding.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool ignoreCase = data[0] & 1;
  const std::vector<std::string> fields = fuzz::Fields(data + 1, size - 1, 2);
  if (WildcardMatch(fields[0], fields[1], ignoreCase) != ReferenceMatch(fields[0], fields[1], ignoreCase))
    fuzz::Fail("WildcardMatch differs from the reference for \"" + fields[0] + "\" and \"" + fields[1] + "\"");
  return 0;
}
