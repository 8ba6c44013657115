#pragma once

#include "core/StringList.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vexlor {

// How a pattern is read: as a plain substring, a wildcard mask ("*" any run of
// characters, "?" exactly one), a boolean expression of substring terms, or a
// regular expression, which this module declares but never matches.
enum TCompareStyle : uint8_t { csSimple = 0, csWildcards = 1, csBoolean = 2, csRegExp = 3 };

// How a term's result joins the result of the terms before it.
enum TCompareAction : int32_t { caAnd = 0, caOr = 1 };

// One term of a boolean expression.
struct TCompareRuleItem {
  // The text searched for in the tested string.
  std::string Term;
  // True when the term holds where its text does not occur.
  bool Negate = false;
  TCompareAction Action = caOr;
};

// A boolean expression parsed into its terms, kept in expression order.
class TCompareRule {
public:
  int Count() const { return static_cast<int>(FItems.size()); }
  const TCompareRuleItem& Items(int Index) const { return FItems.at(static_cast<size_t>(Index)); }

  void Clear() { FItems.clear(); }
  // Replaces the items with the terms of Expression, operators folded into them.
  void Parse(const std::string& Expression);
  // Evaluates the items left to right; a rule without items is false.
  bool Matches(const std::string& S) const;

private:
  void AddTokens(const std::string& Expression);
  void FoldNegations();
  void FoldOperators();
  bool IsKeyword(size_t Index, const char* Keyword) const;

  std::vector<TCompareRuleItem> FItems;
};

// One test in the given style; csRegExp never matches.
bool CompareString(const std::string& S, const std::string& Pattern, TCompareStyle Style, bool IgnoreCase);
// The entries of List that pass the test, as they stand in List; null for csRegExp.
std::unique_ptr<TStringList> FilterStrings(const TStringList& List, const std::string& Pattern, TCompareStyle Style,
                                           bool IgnoreCase);

// IgnoreCase folds only a-z to A-Z on both sides. An empty Pattern occurs nowhere.
bool SimpleMatch(const std::string& S, const std::string& Pattern, bool IgnoreCase);
bool WildcardMatch(std::string_view S, std::string_view Mask, bool IgnoreCase);
bool BooleanMatch(const std::string& S, const std::string& Expression, bool IgnoreCase);

TStringList SimpleFilter(const TStringList& List, const std::string& Pattern, bool IgnoreCase);
TStringList WildcardFilter(const TStringList& List, const std::string& Mask, bool IgnoreCase);
TStringList BooleanFilter(const TStringList& List, const std::string& Expression, bool IgnoreCase);

} // namespace vexlor
