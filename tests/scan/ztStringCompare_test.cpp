/*
 * Tests the scan code's text matchers: wildcard masks, plain substring search, a rule of
 * AND/OR/NOT keywords, the CompareString style dispatcher, and the list filters built on them.
 * Wildcard results are checked four ways: against fixed cases, against a slow recursive reference
 * over every short string of two small alphabets, against 200000 seeded random pairs, and on long
 * texts where a backtracking matcher would not finish. Parsed rules are read out through
 * TItemView, a comparable copy of each rule item, so that gtest can compare and print them. The
 * filter tests share one list fixture and check that each filter keeps its input's order.
 */
#include "scan/ztStringCompare.h"

#include "core/Strings.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using namespace vexlor;

// The style and action enumerators are pinned to fixed numbers, and TCompareAction to four bytes,
// so reordering them or changing the action type's size fails to build.
static_assert(csSimple == 0 && csWildcards == 1 && csBoolean == 2 && csRegExp == 3);
static_assert(caAnd == 0 && caOr == 1 && sizeof(TCompareAction) == 4);

namespace {

// ---- Reference wildcard matcher ----
// A word-for-word recursive transcription of the wildcard rules, with copies
// upper-cased up front. Exponential on some masks, so only fed short inputs.

bool RefMatchMask(const std::string& t, const std::string& m) {
  // A remaining mask of exactly one star accepts any rest of the text, even an empty one. This
  // check comes before the empty-text test so that "a" still matches "a*".
  if (m == "*") return true;
  // Once the text is used up, every other non-empty mask fails, "**" included. Trace "a" against
  // "a**": after the 'a' the mask "**" meets an empty text and returns false here.
  if (t.empty() && !m.empty()) return false;
  if (t.empty() && m.empty()) return true;
  // A star either matches nothing (drop the star) or swallows one text character and stays. Trying
  // both branches at every star is what makes this exponential.
  if (!m.empty() && m[0] == '*') return RefMatchMask(t, m.substr(1)) || RefMatchMask(t.substr(1), m);
  // A question mark takes exactly one character. The text is known to be non-empty here because
  // the checks above returned on empty text.
  if (!m.empty() && m[0] == '?') return RefMatchMask(t.substr(1), m.substr(1));
  // The literal comparison is exact. Case folding, when wanted, was already applied to both copies
  // by RefWildcardMatch.
  if (m.empty() || m[0] != t[0]) return false;
  return RefMatchMask(t.substr(1), m.substr(1));
}

// Mirrors the matcher's special cases before handing the mask to the literal recursion.
bool RefWildcardMatch(std::string s, std::string mask, bool ignoreCase) {
  // Upper-casing both copies makes every literal comparison below ignore case. Both strings are
  // taken by value, so the caller's strings are untouched.
  if (ignoreCase) {
    s = UpperCase(s);
    mask = UpperCase(mask);
  }
  // A mask of two or more characters that starts and ends with a star is treated as a substring
  // search when its inner part holds no wildcard. For example, "*virus*" searches the text for
  // "virus".
  if (mask.size() > 1 && mask.front() == '*' && mask.back() == '*') {
    const std::string inner = mask.substr(1, mask.size() - 2);
    // An empty inner part, as in "**", gives false even on empty text, which is the two-star rule
    // shown in the cases below.
    if (inner.find_first_of("*?") == std::string::npos) return !inner.empty() && s.find(inner) != std::string::npos;
    // An inner part that holds '*' or '?' falls back to the full recursion.
    return RefMatchMask(s, mask);
  }
  // The empty mask matches only the empty text, because RefMatchMask would also accept an empty
  // text against an empty mask.
  if (mask.empty()) return s.empty();
  if (mask == "*") return true;
  return RefMatchMask(s, mask);
}

// Every string of length 0..maxLength over the alphabet.
std::vector<std::string> AllStrings(const std::string& alphabet, size_t maxLength) {
  // Starts from the empty string. Each round appends every alphabet character to the strings added
  // in the previous round only, the range [begin, end). With "ab" and length 2 this gives "", "a",
  // "b", "aa", "ab", "ba", "bb".
  std::vector<std::string> result{""};
  for (size_t begin = 0, length = 1; length <= maxLength; ++length) {
    // end is captured before the inner loop because push_back grows result. Looping to
    // result.size() instead would keep extending the new strings without end.
    const size_t end = result.size();
    for (size_t i = begin; i < end; ++i)
      for (char c : alphabet) result.push_back(result[i] + c);
    begin = end;
  }
  return result;
}

std::string RandomString(std::mt19937& rng, const std::string& alphabet, size_t maxLength) {
  std::uniform_int_distribution<size_t> length(0, maxLength);
  // The alphabet must not be empty: size() - 1 would wrap around to the largest size_t.
  std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
  std::string s(length(rng), ' ');
  for (char& c : s) c = alphabet[pick(rng)];
  return s;
}

// A plain copy of one rule item. The defaulted == lets EXPECT_EQ compare whole vectors of items.
struct TItemView {
  std::string Term;
  bool Negate;
  TCompareAction Action;
  bool operator==(const TItemView&) const = default;
};

// gtest finds this overload through argument-dependent lookup and uses it to print items when a
// comparison fails. Negation prints as "not" or "-", the action as "and" or "or".
void PrintTo(const TItemView& item, std::ostream* os) {
  *os << "{\"" << item.Term << "\", " << (item.Negate ? "not" : "-") << ", " << (item.Action == caAnd ? "and" : "or")
      << "}";
}

// Copies items 0..Count()-1 in rule order. An empty rule gives an empty vector.
std::vector<TItemView> ItemsOf(const TCompareRule& rule) {
  std::vector<TItemView> items;
  for (int i = 0; i < rule.Count(); ++i) {
    const TCompareRuleItem& item = rule.Items(i);
    items.push_back({item.Term, item.Negate, item.Action});
  }
  return items;
}

} // namespace

// ---- WildcardMatch ----

TEST(ztStringCompareWildcardMatch, Cases) {
  struct Case {
    const char* Text;
    const char* Mask;
    bool IgnoreCase;
    bool Expected;
  };
  const Case cases[] = {
      {"setup.exe", "*.EXE", true, true},
      {"setup.exe", "*.EXE", false, false},
      {"setup.exe", "*.exe", false, true},
      {"SETUP.EXE", "setup.exe", true, true},
      // A lone star matches everything, the empty mask only the empty text.
      {"", "*", false, true},
      {"anything", "*", false, true},
      {"", "", false, true},
      {"a", "", false, false},
      // Two stars are an empty substring search, which finds nothing.
      {"", "**", false, false},
      {"abc", "**", false, false},
      {"**", "**", false, false},
      // With the text used up only a remaining mask of exactly "*" succeeds.
      {"a", "a*", false, true},
      {"a", "a**", false, false},
      {"ab", "a**", false, true},
      {"abc", "a**", false, true},
      {"", "***", false, false},
      {"x", "***", false, true},
      {"ab", "a*b**", false, false},
      {"abc", "a*b**", false, true},
      {"", "*?*", false, false},
      {"x", "*?*", false, true},
      {"ab", "*a**", false, true},
      {"a", "*a**", false, false},
      {"ab", "*b", false, true},
      {"", "?", false, false},
      {"abc", "a?c", false, true},
      {"ac", "a?c", false, false},
      {"abbc", "a?c", false, false},
      {"xxabcdxx", "*b?d*", false, true},
      {"xxabdxx", "*b?d*", false, false},
      {"abc", "abc", false, true},
      {"abcd", "abc", false, false},
      {"ab", "abc", false, false},
      {"a.b.c", "*.*.c", false, true},
      {"mississippi", "m*iss*ppi", false, true},
      {"mississippi", "m*iss*ppx", false, false},
      // Stars and question marks in the text are ordinary characters.
      {"a*c", "a\\*c", false, false},
      {"a?c", "*?*", false, true},
      {"abc", "*\\*", false, false},
      // The substring shortcut folds case as the matcher does.
      {"my-VirUs.dll", "*virus*", true, true},
      {"VIRUS", "*virus*", true, true},
      {"my-VirUs.dll", "*virus*", false, false},
      {"viru", "*virus*", true, false},
      // Folding touches only a-z: the UTF-8 forms of e-acute and E-acute differ.
      {"caf\xC3\xA9.exe", "CAF\xC3\x89.EXE", true, false},
      {"caf\xC3\xA9.exe", "CAF\xC3\xA9.EXE", true, true},
      {"[", "{", true, false},
      {"@", "`", true, false},
      {"\\Windows\\Start Menu\\", "\\windows\\*\\", true, true},
  };
  // EXPECT_EQ keeps going after a failure, so one run reports every failing case, each with its
  // text, mask and case flag.
  for (const Case& c : cases)
    EXPECT_EQ(WildcardMatch(c.Text, c.Mask, c.IgnoreCase), c.Expected)
        << "text \"" << c.Text << "\" mask \"" << c.Mask << "\" ignore case " << c.IgnoreCase;
}

TEST(ztStringCompareWildcardMatch, AgreesWithLiteralRecursionOnAllSmallInputs) {
  // Every mask up to length 5 over "aB*?" is tried against every text up to length 4 over "Ab*?".
  // That is 1365 masks by 341 texts, both case settings, 930930 comparisons. The letters differ in
  // case between the two alphabets so that the ignoreCase flag changes outcomes, and the texts
  // hold '*' and '?' to show they are ordinary characters there.
  const std::vector<std::string> masks = AllStrings("aB*?", 5);
  const std::vector<std::string> texts = AllStrings("Ab*?", 4);
  for (const std::string& mask : masks)
    for (const std::string& text : texts)
      for (bool ignoreCase : {false, true})
        ASSERT_EQ(WildcardMatch(text, mask, ignoreCase), RefWildcardMatch(text, mask, ignoreCase))
            << "text \"" << text << "\" mask \"" << mask << "\" ignore case " << ignoreCase;
}

TEST(ztStringCompareWildcardMatch, AgreesWithLiteralRecursionOnRandomInputs) {
  // The fixed seed makes the random sequence, and thus any failure, repeat on every run.
  std::mt19937 rng(20240611);
  std::bernoulli_distribution coin(0.5);
  int matches = 0;
  for (int i = 0; i < 200000; ++i) {
    const std::string text = RandomString(rng, "abAB*?", 10);
    // Masks are kept to at most 8 characters so the exponential reference stays fast. The doubled
    // '*' and '?' in the alphabet make wildcards common.
    const std::string mask = RandomString(rng, "abA**??", 8);
    const bool ignoreCase = coin(rng);
    const bool expected = RefWildcardMatch(text, mask, ignoreCase);
    // Counts the pairs the reference accepts. This guards the run against inputs that almost
    // always match or almost never do.
    matches += expected;
    ASSERT_EQ(WildcardMatch(text, mask, ignoreCase), expected)
        << "text \"" << text << "\" mask \"" << mask << "\" ignore case " << ignoreCase;
  }
  // Both answers must be well represented for the comparison to mean anything.
  EXPECT_GT(matches, 10000);
  // With 200000 pairs, the two bounds require that at least 5% of pairs match and at least 5% do
  // not.
  EXPECT_LT(matches, 190000);
}

// The literal recursion backtracks through every way of spreading the text
// over the stars; these would not finish with it.
TEST(ztStringCompareWildcardMatch, PathologicalMasksOnLongTexts) {
  const std::string as(20000, 'a');
  // The text has no 'b', so every way of placing the eight 'a' stars would be tried before
  // failing. The matcher must reject it without that search.
  EXPECT_FALSE(WildcardMatch(as, "*a*a*a*a*a*a*a*a*b", false));
  EXPECT_TRUE(WildcardMatch(as + "b", "*a*a*a*a*a*a*a*a*b", false));
  // With case ignored, the uppercase final 'B' matches the mask's 'b'.
  EXPECT_TRUE(WildcardMatch(as + "B", "*a*a*a*a*a*a*a*a*b", true));
  EXPECT_FALSE(WildcardMatch(as + "B", "*a*a*a*a*a*a*a*a*b", false));
  // A star after the 'b' still requires a 'b' somewhere in the text.
  EXPECT_FALSE(WildcardMatch(as, "*a*a*a*a*a*a*a*a*b*", false));
  EXPECT_TRUE(WildcardMatch(as + "ba", "*a*a*a*a*a*a*a*a*b*", false));
  // Text that ends right after the 'b' leaves "**" for an empty text, which fails. With "ba", the
  // first star takes the 'a' and the lone star that remains matches the empty rest.
  EXPECT_FALSE(WildcardMatch(as + "b", "*a*a*a*a*a*a*a*a*b**", false));
  EXPECT_TRUE(WildcardMatch(as + "ba", "*a*a*a*a*a*a*a*a*b**", false));
  // The mask ends in 'c', which the all-'a' text never contains, so the many stars must not cause
  // blow-up here either.
  EXPECT_FALSE(WildcardMatch(as, "a?a?a?a?a*a*a*a*a*a*a*c", true));
}

// ---- SimpleMatch ----

TEST(ztStringCompareSimpleMatch, Cases) {
  struct Case {
    const char* Text;
    const char* Pattern;
    bool IgnoreCase;
    bool Expected;
  };
  // SimpleMatch is a substring test in which '*' is an ordinary character. An empty pattern
  // matches nothing, not even empty text. Case folding reaches only a-z, so the UTF-8 bytes of
  // e-acute and E-acute stay different.
  const Case cases[] = {
      {"spyware.exe", "ware", false, true},       {"spyware.exe", "WARE", false, false},
      {"spyware.exe", "WARE", true, true},        {"SPYWARE.EXE", "ware", true, true},
      {"spyware.exe", "spyware.exe", false, true}, {"spy", "spyware", false, false},
      {"a*c", "a*c", false, true},                {"abc", "a*c", false, false},
      {"abc", "", false, false},                  {"", "", false, false},
      {"caf\xC3\xA9", "\xC3\x89", true, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(SimpleMatch(c.Text, c.Pattern, c.IgnoreCase), c.Expected)
        << "text \"" << c.Text << "\" pattern \"" << c.Pattern << "\" ignore case " << c.IgnoreCase;
}

// ---- TCompareRule ----

TEST(ztStringCompareRule, ParseFoldsKeywordsIntoTerms) {
  struct Case {
    const char* Expression;
    std::vector<TItemView> Expected;
  };
  // The cases pin these rules. Tokens split on spaces only. AND, OR and NOT are keywords in any
  // case, but only as whole tokens, and even when quoted. A keyword sets the action or negation of
  // the next term. The first term always joins by OR. Repeated NOT does not cancel. Keywords left
  // at the end are dropped. A leading AND or OR becomes an ordinary term.
  const Case cases[] = {
      {"", {}},
      {"   ", {}},
      {"foo bar", {{"foo", false, caOr}, {"bar", false, caOr}}},
      {"  foo   bar  ", {{"foo", false, caOr}, {"bar", false, caOr}}},
      {"foo\tbar", {{"foo\tbar", false, caOr}}},
      {"\"two words\" other", {{"two words", false, caOr}, {"other", false, caOr}}},
      // An opening quote continues the current token, a closing one ends it.
      {"ab\"c d\"e", {{"abc d", false, caOr}, {"e", false, caOr}}},
      {"\"open quote", {{"open quote", false, caOr}}},
      {"\"\" x", {{"x", false, caOr}}},
      {"a AND b", {{"a", false, caOr}, {"b", false, caAnd}}},
      {"a OR b AND c", {{"a", false, caOr}, {"b", false, caOr}, {"c", false, caAnd}}},
      {"a and b or c", {{"a", false, caOr}, {"b", false, caAnd}, {"c", false, caOr}}},
      {"NOT a", {{"a", true, caOr}}},
      {"NOT NOT a", {{"a", true, caOr}}},
      {"a AND NOT b", {{"a", false, caOr}, {"b", true, caAnd}}},
      {"\"not\" a", {{"a", true, caOr}}},
      {"a NOT", {{"a", false, caOr}}},
      {"a AND", {{"a", false, caOr}}},
      {"a OR", {{"a", false, caOr}}},
      {"a AND OR", {{"a", false, caOr}}},
      // Only a trailing OR before a trailing AND is dropped, not the reverse.
      {"a OR AND", {{"a", false, caOr}, {"OR", false, caOr}}},
      {"a AND OR b", {{"a", false, caOr}, {"b", false, caAnd}}},
      {"a OR AND b", {{"a", false, caOr}, {"b", false, caOr}}},
      {"AND a", {{"AND", false, caOr}, {"a", false, caOr}}},
      {"OR a AND b", {{"OR", false, caOr}, {"a", false, caOr}, {"b", false, caAnd}}},
      {"NOT AND", {}},
      {"NOT NOT", {{"NOT", false, caOr}}},
      {"OR", {}},
      {"ANDROID ORACLE NOTE", {{"ANDROID", false, caOr}, {"ORACLE", false, caOr}, {"NOTE", false, caOr}}},
  };
  for (const Case& c : cases) {
    // A fresh rule for each case keeps earlier items from mixing into the result.
    TCompareRule rule;
    rule.Parse(c.Expression);
    EXPECT_EQ(ItemsOf(rule), c.Expected) << "expression \"" << c.Expression << "\"";
  }
}

TEST(ztStringCompareRule, ParseReplacesEarlierItems) {
  TCompareRule rule;
  rule.Parse("one two three");
  // A second Parse discards the three earlier items rather than appending to them.
  rule.Parse("four");
  EXPECT_EQ(ItemsOf(rule), (std::vector<TItemView>{{"four", false, caOr}}));
  // Parsing an empty expression clears the rule completely.
  rule.Parse("");
  EXPECT_EQ(rule.Count(), 0);
}

TEST(ztStringCompareBooleanMatch, EvaluatesLeftToRightWithoutPrecedence) {
  struct Case {
    const char* Text;
    const char* Expression;
    bool IgnoreCase;
    bool Expected;
  };
  // The rule starts from false and folds each term into the result in order, using that term's
  // action. Trace "a OR b AND c" on "a": false OR a gives true, OR b stays true, AND c gives
  // false. Terms are substring tests.
  const Case cases[] = {
      {"xfooy", "foo bar", false, true},
      {"xbary", "foo bar", false, true},
      {"xy", "foo bar", false, false},
      // (a or b) and c, not a or (b and c).
      {"a", "a OR b AND c", false, false},
      {"ac", "a OR b AND c", false, true},
      // (a and b) or c, not a and (b or c).
      {"c", "a AND b OR c", false, true},
      {"ab", "a AND b OR c", false, true},
      {"ac", "a AND b OR c", false, true},
      {"a", "a AND b OR c", false, false},
      {"b", "NOT a", false, true},
      {"a", "NOT a", false, false},
      {"a", "NOT NOT a", false, false},
      {"ab", "a AND NOT b", false, false},
      {"a", "a AND NOT b", false, true},
      // A negated first term still joins by OR.
      {"", "NOT a", false, true},
      {"b", "NOT a AND b", false, true},
      {"ab", "NOT a AND b", false, false},
      {"", "", false, false},
      {"anything", "", false, false},
      {"anything", "NOT", false, false},
      {"a AND b", "AND", false, false},
      {"x AND z", "AND y", false, true},
      {"xz", "AND y", false, false},
      {"two words here", "\"two words\" AND here", false, true},
      {"two here", "\"two words\" AND here", false, false},
      {"FooBar", "foo AND BAR", false, false},
      {"FooBar", "foo AND BAR", true, true},
      {"FooBar", "foo and bar", true, true},
      {"caf\xC3\xA9", "\xC3\x89", true, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(BooleanMatch(c.Text, c.Expression, c.IgnoreCase), c.Expected)
        << "text \"" << c.Text << "\" expression \"" << c.Expression << "\" ignore case " << c.IgnoreCase;
}

// Matches takes only the text and compares case-sensitively. One parsed rule gives independent
// answers across calls.
TEST(ztStringCompareRule, MatchesIsCaseSensitiveAndReusable) {
  TCompareRule rule;
  rule.Parse("Foo AND NOT bar");
  EXPECT_TRUE(rule.Matches("Foo"));
  EXPECT_FALSE(rule.Matches("foo"));
  EXPECT_FALSE(rule.Matches("Foobar"));
  // "Foo" is present and "bar" is absent in exactly that case, so NOT bar holds.
  EXPECT_TRUE(rule.Matches("FooBAR"));
}

// ---- CompareString and the filters ----

TEST(ztStringCompareCompareString, DispatchesOnStyle) {
  // Under csSimple the mask is a literal substring, so "a*c" matches only text that contains a
  // real star.
  EXPECT_FALSE(CompareString("abc", "a*c", csSimple, false));
  EXPECT_TRUE(CompareString("a*c", "a*c", csSimple, false));
  EXPECT_TRUE(CompareString("ABC", "b", csSimple, true));
  EXPECT_TRUE(CompareString("abc", "a*c", csWildcards, false));
  EXPECT_FALSE(CompareString("abc", "A*C", csWildcards, false));
  EXPECT_TRUE(CompareString("abc", "A*C", csWildcards, true));
  EXPECT_TRUE(CompareString("abc", "x OR b", csBoolean, false));
  EXPECT_FALSE(CompareString("abc", "x OR B", csBoolean, false));
  EXPECT_TRUE(CompareString("abc", "x OR B", csBoolean, true));
  // Under csSimple the whole boolean expression is one literal substring, and "abc" does not
  // contain it.
  EXPECT_FALSE(CompareString("abc", "x OR b", csSimple, false));
}

TEST(ztStringCompareCompareString, RegExpNeverMatches) {
  // csRegExp gives false for every pattern and both case settings, on both empty and non-empty
  // text.
  for (const char* pattern : {"", "*", "abc", ".*", "a|b"})
    for (bool ignoreCase : {false, true}) {
      EXPECT_FALSE(CompareString("abc", pattern, csRegExp, ignoreCase)) << pattern;
      EXPECT_FALSE(CompareString("", pattern, csRegExp, ignoreCase)) << pattern;
    }
}

class ztStringCompareFilter : public ::testing::Test {
protected:
  // Mixed-case names with repeated stems let each filter's case flag and order-keeping be seen.
  const TStringList List{"Setup.EXE", "readme.txt", "setup.exe", "virus.Exe", "notes", "SETUP.exe.bak"};
};

TEST_F(ztStringCompareFilter, KeepsMatchingEntriesInOrderAsTheyStand) {
  // Filters return the matching entries in list order and as written, without case changes.
  EXPECT_EQ(WildcardFilter(List, "*.exe", true), (TStringList{"Setup.EXE", "setup.exe", "virus.Exe"}));
  EXPECT_EQ(WildcardFilter(List, "*.exe", false), (TStringList{"setup.exe"}));
  EXPECT_EQ(SimpleFilter(List, "SETUP", true), (TStringList{"Setup.EXE", "setup.exe", "SETUP.exe.bak"}));
  EXPECT_EQ(SimpleFilter(List, "SETUP", false), (TStringList{"SETUP.exe.bak"}));
  EXPECT_EQ(BooleanFilter(List, "setup AND NOT bak", true), (TStringList{"Setup.EXE", "setup.exe"}));
  // Every entry holding "exe" or "txt" also holds an 'e', so the trailing AND NOT e rejects them.
  // The rest fail the OR part, so the result is empty.
  EXPECT_EQ(BooleanFilter(List, "exe OR txt AND NOT e", false), (TStringList{}));
  // Case-sensitive, so "Setup.EXE" and "virus.Exe" drop out. "SETUP.exe.bak" stays because it
  // contains "exe".
  EXPECT_EQ(BooleanFilter(List, "exe OR txt", false), (TStringList{"readme.txt", "setup.exe", "SETUP.exe.bak"}));
  // An empty input list gives an empty result.
  EXPECT_EQ(SimpleFilter(TStringList{}, "x", false), TStringList{});
}

TEST_F(ztStringCompareFilter, FilterStringsDispatchesOnStyle) {
  for (bool ignoreCase : {false, true}) {
    for (const char* pattern : {"setup", "*.exe", "setup OR notes", "e?e"}) {
      // FilterStrings returns a pointer-like result. It is null for csRegExp and non-null for the
      // other three styles.
      const auto simple = FilterStrings(List, pattern, csSimple, ignoreCase);
      const auto wildcards = FilterStrings(List, pattern, csWildcards, ignoreCase);
      const auto boolean = FilterStrings(List, pattern, csBoolean, ignoreCase);
      // This is checked before the results are dereferenced below, so a null result stops the test
      // instead of crashing it.
      ASSERT_TRUE(simple && wildcards && boolean);
      EXPECT_EQ(*simple, SimpleFilter(List, pattern, ignoreCase)) << pattern;
      EXPECT_EQ(*wildcards, WildcardFilter(List, pattern, ignoreCase)) << pattern;
      EXPECT_EQ(*boolean, BooleanFilter(List, pattern, ignoreCase)) << pattern;
      EXPECT_EQ(FilterStrings(List, pattern, csRegExp, ignoreCase), nullptr) << pattern;
    }
  }
  // With case ignored, "Setup.EXE", "setup.exe" and "SETUP.exe.bak" match "setup", and "notes"
  // matches the second term. They appear in list order.
  EXPECT_EQ(*FilterStrings(List, "setup OR notes", csBoolean, true),
            (TStringList{"Setup.EXE", "setup.exe", "notes", "SETUP.exe.bak"}));
}
