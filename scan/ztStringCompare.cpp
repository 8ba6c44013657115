#include "scan/ztStringCompare.h"

#include "core/Strings.h"

#include <algorithm>
#include <string_view>

namespace vexlor {

namespace {

// Byte equality, optionally after folding a-z to A-Z. Folding while comparing
// gives the same answers as upper-casing copies of both strings first, without
// the copies: WildcardMatch runs for every rule item of every file scanned.
struct TCharEqual {
  bool IgnoreCase;
  bool operator()(char A, char B) const { return IgnoreCase ? UpCase(A) == UpCase(B) : A == B; }
};

// Substring search in which the empty needle occurs nowhere: a mask of two
// stars relies on it to match nothing, and the other styles search the same way.
bool Contains(std::string_view Text, std::string_view Needle, bool IgnoreCase) {
  if (Needle.empty()) return false;
  if (!IgnoreCase) return Text.find(Needle) != std::string_view::npos;
  return std::search(Text.begin(), Text.end(), Needle.begin(), Needle.end(), TCharEqual{IgnoreCase}) != Text.end();
}

// Classic glob matching, "*" any run of characters (none included), "?" one
// character. On a mismatch only the most recent star is retried one character
// further on, since it can absorb anything an earlier star could; this keeps
// the cost at most length(Text) * length(Mask) steps with no memory.
bool GlobMatch(std::string_view Text, std::string_view Mask, TCharEqual Equal) {
  size_t t = 0, m = 0;
  size_t starMask = std::string_view::npos, starText = 0;
  while (t < Text.size()) {
    if (m < Mask.size() && Mask[m] == '*') {
      starMask = m++;
      starText = t;
    } else if (m < Mask.size() && (Mask[m] == '?' || Equal(Mask[m], Text[t]))) {
      ++m;
      ++t;
    } else if (starMask != std::string_view::npos) {
      m = starMask + 1;
      t = ++starText;
    } else {
      return false;
    }
  }
  while (m < Mask.size() && Mask[m] == '*') ++m;
  return m == Mask.size();
}

// The mask matcher walks text and mask together: with the mask left exactly
// "*" it succeeds; with the text used up it succeeds only if the mask is used
// up too; otherwise "*" first stands for nothing and then swallows one more
// character, "?" takes one character and any other character must be equal.
//
// That is glob matching except at the end of the text, where a lone trailing
// "*" may stand for nothing but a run of two or more may not. Hence, with
// Prefix the mask without its trailing stars: up to one trailing star, the
// answer is GlobMatch of the whole mask; with two or more, the matcher gets
// past the first of them only while text remains and then reaches the final
// "*", so the answer is "Text has a proper prefix matching Prefix", that is
// GlobMatch (Text less its last character, Prefix + "*").
bool MatchMask(std::string_view Text, std::string_view Mask, TCharEqual Equal) {
  const size_t lastNonStar = Mask.find_last_not_of('*');
  const size_t prefixLength = lastNonStar == std::string_view::npos ? 0 : lastNonStar + 1;
  if (Mask.size() - prefixLength < 2) return GlobMatch(Text, Mask, Equal);
  if (Text.empty()) return false;
  return GlobMatch(Text.substr(0, Text.size() - 1), Mask.substr(0, prefixLength + 1), Equal);
}

bool SameKeyword(const std::string& Term, const char* Keyword) {
  return UpperCase(Term) == Keyword;
}

template <typename Test>
TStringList FilterBy(const TStringList& List, Test Passes) {
  TStringList result;
  for (const std::string& entry : List)
    if (Passes(entry)) result.push_back(entry);
  return result;
}

} // namespace

// ---- TCompareRule ----

void TCompareRule::Parse(const std::string& Expression) {
  FItems.clear();
  AddTokens(Expression);
  FoldNegations();
  FoldOperators();
}

// Spaces separate terms; double quotes keep spaces inside a term. An opening
// quote continues the current term while a closing quote ends it, and a quote
// left open still yields its term.
void TCompareRule::AddTokens(const std::string& Expression) {
  std::string token;
  bool quoted = false;
  auto flush = [&] {
    if (!token.empty()) FItems.push_back(TCompareRuleItem{std::move(token)});
    token.clear();
  };
  for (char c : Expression) {
    if (c == '"') {
      if (quoted) flush();
      quoted = !quoted;
    } else if (c == ' ' && !quoted) {
      flush();
    } else {
      token += c;
    }
  }
  flush();
}

bool TCompareRule::IsKeyword(size_t Index, const char* Keyword) const {
  return SameKeyword(FItems[Index].Term, Keyword);
}

// NOT sets (never toggles) the negation of the term after it, so NOT NOT a is
// NOT a; a trailing NOT has nothing to negate and is dropped.
void TCompareRule::FoldNegations() {
  if (!FItems.empty() && IsKeyword(FItems.size() - 1, "NOT")) FItems.pop_back();
  for (size_t i = FItems.size(); i-- > 1;) {
    if (!IsKeyword(i - 1, "NOT")) continue;
    FItems[i].Negate = true;
    FItems.erase(FItems.begin() + static_cast<std::ptrdiff_t>(i - 1));
  }
}

// AND and OR set the action of the term after them. The first item is never
// an operator, so a leading AND or OR is searched for as text; a trailing OR,
// then a trailing AND, is dropped.
void TCompareRule::FoldOperators() {
  if (!FItems.empty()) FItems.front().Action = caOr;
  if (!FItems.empty() && IsKeyword(FItems.size() - 1, "OR")) FItems.pop_back();
  if (!FItems.empty() && IsKeyword(FItems.size() - 1, "AND")) FItems.pop_back();
  for (size_t i = FItems.size(); i-- > 2;) {
    const size_t op = i - 1;
    if (IsKeyword(op, "AND"))
      FItems[i].Action = caAnd;
    else if (IsKeyword(op, "OR"))
      FItems[i].Action = caOr;
    else
      continue;
    FItems.erase(FItems.begin() + static_cast<std::ptrdiff_t>(op));
  }
}

// Strictly left to right, every term evaluated: a OR b AND c is (a or b) and c.
bool TCompareRule::Matches(const std::string& S) const {
  bool result = false;
  for (const TCompareRuleItem& item : FItems) {
    const bool hit = Contains(S, item.Term, false) != item.Negate;
    if (item.Action == caAnd)
      result = result && hit;
    else if (item.Action == caOr)
      result = result || hit;
  }
  return result;
}

// ---- Single tests ----

bool SimpleMatch(const std::string& S, const std::string& Pattern, bool IgnoreCase) {
  return Contains(S, Pattern, IgnoreCase);
}

bool WildcardMatch(std::string_view S, std::string_view Mask, bool IgnoreCase) {
  const TCharEqual equal{IgnoreCase};
  if (Mask.size() > 1 && Mask.front() == '*' && Mask.back() == '*') {
    // "*text*" is a plain substring search, which spares the mask matcher for
    // the commonest kind of rule.
    const std::string_view inner = Mask.substr(1, Mask.size() - 2);
    if (inner.find_first_of("*?") == std::string_view::npos) return Contains(S, inner, IgnoreCase);
    return MatchMask(S, Mask, equal);
  }
  if (Mask.empty()) return S.empty();
  if (Mask == "*") return true;
  return MatchMask(S, Mask, equal);
}

bool BooleanMatch(const std::string& S, const std::string& Expression, bool IgnoreCase) {
  TCompareRule rule;
  rule.Parse(IgnoreCase ? UpperCase(Expression) : Expression);
  return rule.Matches(IgnoreCase ? UpperCase(S) : S);
}

bool CompareString(const std::string& S, const std::string& Pattern, TCompareStyle Style, bool IgnoreCase) {
  switch (Style) {
    case csSimple: return SimpleMatch(S, Pattern, IgnoreCase);
    case csWildcards: return WildcardMatch(S, Pattern, IgnoreCase);
    case csBoolean: return BooleanMatch(S, Pattern, IgnoreCase);
    case csRegExp: return false;
  }
  return false;
}

// ---- Filters ----

TStringList SimpleFilter(const TStringList& List, const std::string& Pattern, bool IgnoreCase) {
  return FilterBy(List, [&](const std::string& entry) { return SimpleMatch(entry, Pattern, IgnoreCase); });
}

TStringList WildcardFilter(const TStringList& List, const std::string& Mask, bool IgnoreCase) {
  return FilterBy(List, [&](const std::string& entry) { return WildcardMatch(entry, Mask, IgnoreCase); });
}

// The expression is parsed once for the whole list.
TStringList BooleanFilter(const TStringList& List, const std::string& Expression, bool IgnoreCase) {
  TCompareRule rule;
  rule.Parse(IgnoreCase ? UpperCase(Expression) : Expression);
  return FilterBy(List, [&](const std::string& entry) { return rule.Matches(IgnoreCase ? UpperCase(entry) : entry); });
}

std::unique_ptr<TStringList> FilterStrings(const TStringList& List, const std::string& Pattern, TCompareStyle Style,
                                           bool IgnoreCase) {
  switch (Style) {
    case csSimple: return std::make_unique<TStringList>(SimpleFilter(List, Pattern, IgnoreCase));
    case csWildcards: return std::make_unique<TStringList>(WildcardFilter(List, Pattern, IgnoreCase));
    case csBoolean: return std::make_unique<TStringList>(BooleanFilter(List, Pattern, IgnoreCase));
    case csRegExp: return nullptr;
  }
  return nullptr;
}

} // namespace vexlor
