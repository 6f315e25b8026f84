// Filter conditions: the client test, the server and embedded selections,
// the list operations and the settings format.
#include "data/Filters.h"

#include "data/IniMemo.h"
#include "data/Rules.h"
#include "data/VeskSQL.h"
#include "data/VeskTrace.h"
#include "data/VeskUtil.h"
#include "engine/Database.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <stdexcept>
#include <tuple>
#include <unordered_map>

TFilterFieldNameHook FilterFieldNameHook;

namespace {

constexpr int64_t DefaultIntegerStart = -2147483647;
constexpr int64_t DefaultIntegerEnd = 2147483647;

// The dialects of the selections.
enum TDialect { sdMSSQL = 0, sdOracle = 1, sdSQLite = 2 };

const char* const TrueText = "(1 > 0)";
const char* const FalseText = "(1 = 0)";

// ---- Texts ----------------------------------------------------------------

inline unsigned char FoldChar(unsigned char c) { return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 32) : c; }

// Whether key occurs in text; with fold the text's letters a to z count as
// upper case (key is upper-cased already).
bool ContainsKey(std::string_view text, std::string_view key, bool fold) {
  if (!fold) return text.find(key) != std::string_view::npos;
  if (key.size() > text.size()) return false;
  const size_t last = text.size() - key.size();
  const unsigned char first = static_cast<unsigned char>(key[0]);
  for (size_t i = 0; i <= last; ++i) {
    if (FoldChar(static_cast<unsigned char>(text[i])) != first) continue;
    size_t j = 1;
    while (j < key.size() && FoldChar(static_cast<unsigned char>(text[i + j])) == static_cast<unsigned char>(key[j]))
      ++j;
    if (j == key.size()) return true;
  }
  return false;
}

// Compares text (folded) with key by character codes: below 0, 0 or above 0.
int CompareKey(std::string_view text, std::string_view key, bool fold) {
  const size_t n = std::min(text.size(), key.size());
  for (size_t i = 0; i < n; ++i) {
    unsigned char a = static_cast<unsigned char>(text[i]);
    if (fold) a = FoldChar(a);
    const unsigned char b = static_cast<unsigned char>(key[i]);
    if (a != b) return a < b ? -1 : 1;
  }
  return text.size() < key.size() ? -1 : text.size() > key.size() ? 1 : 0;
}

// Characters are counted as SQLite's substr counts them: a byte from 0xC0
// on starts a character with the continuation bytes after it, any other byte
// is one character, and a NUL byte ends the text.
size_t CharCount(std::string_view text) {
  size_t count = 0, i = 0;
  while (i < text.size() && text[i] != '\0') {
    if (static_cast<unsigned char>(text[i++]) >= 0xC0)
      while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
    ++count;
  }
  return count;
}

// The bytes of the first count characters of text.
size_t CharPrefixBytes(std::string_view text, size_t count) {
  size_t i = 0;
  while (count > 0 && i < text.size() && text[i] != '\0') {
    if (static_cast<unsigned char>(text[i++]) >= 0xC0)
      while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
    --count;
  }
  return i;
}

std::string Join(const std::vector<std::string>& parts, const std::string& separator) {
  std::string text;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) text += separator;
    text += parts[i];
  }
  return text;
}

// A value for MS-SQL's LIKE: the wildcards %, _ and [ and the escape
// character ! itself are preceded by "!" (the pattern says ESCAPE '!').
std::string EscapeLike(const std::string& value) {
  std::string text;
  for (char c : value) {
    if (c == '%' || c == '_' || c == '[' || c == '!') text += '!';
    text += c;
  }
  return text;
}

bool IsTextFieldType(TFieldType type) { return type == ftString; }
bool IsMemoFieldType(TFieldType type) { return type == ftMemo || type == ftFmtMemo; }
// The types whose range test reads the integer value.
bool IsRangeIntegerType(TFieldType type) {
  return type == ftSmallint || type == ftInteger || type == ftWord || type == ftBoolean || type == ftAutoInc;
}
bool IsFloatFieldType(TFieldType type) { return type == ftFloat || type == ftCurrency || type == ftBCD; }

// A date bound: the user's date and time forms, a date, a time, or the
// engine's ISO form; a day serial, as views saved by older versions may hold
// one. hasTime tells whether the text names a time of day.
bool ParseDateBound(const std::string& text, TDateTime& value, bool& hasTime) {
  hasTime = text.find(':') != std::string::npos;
  if (TryTextToDateTime(text, value) || TryTextToDate(text, value) || TryTextToTime(text, value)) return true;
  if (TrimBlanks(text).empty()) return false;
  if (double serial = 0; TryTextToFloat(text, serial) && IsValidDateTime(serial)) {
    value = serial;
    if (value != std::trunc(value)) hasTime = true;
    return true;
  }
  try {
    TFieldDef def;
    def.Name = "bound";
    def.DataType = ftDateTime;
    const TValue converted = TField::ConvertValue(def, TValue(text));
    if (converted.IsNull()) return false;
    value = converted.AsFloat();
    if (value != std::trunc(value)) hasTime = true;
    return true;
  } catch (const EDBEngineError&) {
    return false;
  }
}

// ---- Date thresholds --------------------------------------------------------

// Doubles in value order as unsigned keys, and back.
uint64_t OrderKey(double value) {
  const uint64_t bits = std::bit_cast<uint64_t>(value);
  return (bits >> 63) ? ~bits : bits | (uint64_t(1) << 63);
}
double FromOrderKey(uint64_t key) { return std::bit_cast<double>((key >> 63) ? key & ~(uint64_t(1) << 63) : ~key); }

// The least value in [low, high] for which test holds, given that it fails
// at low and holds at high and never fails again once it holds.
template <typename TTest>
double LeastWith(double low, double high, const TTest& test) {
  uint64_t lowKey = OrderKey(low), highKey = OrderKey(high);
  while (highKey - lowKey > 1) {
    const uint64_t middle = lowKey + (highKey - lowKey) / 2;
    if (test(FromOrderKey(middle)))
      highKey = middle;
    else
      lowKey = middle;
  }
  return FromOrderKey(highKey);
}

// The least stored day serial v whose value trimmed to whole seconds passes
// test (a test that holds from some trimmed value on). -inf when every date
// passes, +inf when none does. Trimming keeps the order of the day serials up
// to -1 and from 0 on; the serials between -1 and 0 encode no date.
template <typename TTest>
double LeastStoredDate(const TTest& test) {
  // The first and last second of the calendar (year 1 to 9999); trimming
  // refuses what lies outside, and so does the client test.
  static const double first = EncodeDateTime(1, 1, 1, 23, 59, 59);
  static const double last = EncodeDateTime(9999, 12, 31, 23, 59, 59);
  auto trimmedPasses = [&](double v) { return test(TrimDateTime(true, v)); };
  if (trimmedPasses(0.0)) {
    if (!trimmedPasses(-1.0)) return 0.0;
    if (trimmedPasses(first)) return -std::numeric_limits<double>::infinity();
    return LeastWith(first, -1.0, trimmedPasses);
  }
  if (!trimmedPasses(last)) return std::numeric_limits<double>::infinity();
  return LeastWith(0.0, last, trimmedPasses);
}

// ---- Conditions of one item ---------------------------------------------------

// A condition in SQL: always true, always false, or a text (with its
// parameters, for the embedded database).
struct TCondition {
  enum TKind { ckTrue, ckFalse, ckText } Kind = ckTrue;
  std::string Text;
  TValues Params;

  static TCondition True() { return {ckTrue, {}, {}}; }
  static TCondition False() { return {ckFalse, {}, {}}; }
  static TCondition Of(std::string text, TValues params = {}) { return {ckText, std::move(text), std::move(params)}; }
  static TCondition Constant(bool value) { return value ? True() : False(); }

  void AppendTo(std::string& text, TValues* params) const {
    switch (Kind) {
      case ckTrue:
        text += TrueText;
        break;
      case ckFalse:
        text += FalseText;
        break;
      case ckText:
        text += Text;
        if (params) params->insert(params->end(), Params.begin(), Params.end());
        break;
    }
  }
};

// The conjunction of terms that each hold or not on a non-NULL field.
struct TTerms {
  std::vector<std::string> Texts;
  TValues Params;
  bool False = false;

  void Add(std::string text, TValues params = {}) {
    Texts.push_back(std::move(text));
    Params.insert(Params.end(), params.begin(), params.end());
  }
  TCondition Condition(const char* joiner) const {
    if (False) return TCondition::False();
    if (Texts.empty()) return TCondition::True();
    return TCondition::Of("( " + Join(Texts, joiner) + " )", Params);
  }
};

// The item test on the servers, from the test on non-NULL fields (whether it
// holds, as a condition that is never unknown there) and the client's result
// for a NULL field: one condition for "the test holds" and one for "it fails".
void SplitOnNull(const std::string& field, const TCondition& onValue, bool onNull, TCondition& holds,
                 TCondition& fails) {
  const std::string isNull = "( " + field + " is NULL )";
  const std::string notNull = "( " + field + " is not NULL )";
  switch (onValue.Kind) {
    case TCondition::ckTrue:
      holds = onNull ? TCondition::True() : TCondition::Of(notNull);
      fails = onNull ? TCondition::False() : TCondition::Of(isNull);
      return;
    case TCondition::ckFalse:
      holds = onNull ? TCondition::Of(isNull) : TCondition::False();
      fails = onNull ? TCondition::Of(notNull) : TCondition::True();
      return;
    case TCondition::ckText:
      holds = onNull ? TCondition::Of("( " + field + " is NULL OR " + onValue.Text + " )") : onValue;
      fails = onNull ? TCondition::Of("( " + field + " is not NULL AND ( NOT " + onValue.Text + " ) )")
                     : TCondition::Of("( " + field + " is NULL OR ( NOT " + onValue.Text + " ) )");
      return;
  }
}

// ---- The client test as an AND/OR expression ------------------------------------

// Expressions over item literals (an item, or its negation), kept unique so
// that equal expressions are the same node.
class TExpression {
 public:
  enum TKind { nkFalse, nkTrue, nkLiteral, nkAnd, nkOr };
  static constexpr int FalseNode = 0;
  static constexpr int TrueNode = 1;

  TExpression() {
    Intern({nkFalse, -1, false, {}});
    Intern({nkTrue, -1, false, {}});
  }

  int Literal(int item, bool positive) { return Intern({nkLiteral, item, positive, {}}); }
  int And(std::vector<int> kids) { return Combine(nkAnd, std::move(kids)); }
  int Or(std::vector<int> kids) { return Combine(nkOr, std::move(kids)); }

  // item ? whenTrue : whenFalse. The client test never gets worse when an
  // item holds, so whenFalse implies whenTrue and the item is needed only
  // positively; the negation is written only where that cannot be seen from
  // the structure.
  int Choose(int item, int whenTrue, int whenFalse) {
    if (whenTrue == whenFalse) return whenTrue;
    const int positive = Literal(item, true), negative = Literal(item, false);
    if (Implies(whenFalse, whenTrue)) return Or({And({positive, whenTrue}), whenFalse});
    if (Implies(whenTrue, whenFalse)) return Or({whenTrue, And({negative, whenFalse})});
    return Or({And({positive, whenTrue}), And({negative, whenFalse})});
  }

  TKind Kind(int node) const { return FNodes[size_t(node)].Kind; }
  int Item(int node) const { return FNodes[size_t(node)].Item; }
  bool Positive(int node) const { return FNodes[size_t(node)].Positive; }
  const std::vector<int>& Kids(int node) const { return FNodes[size_t(node)].Kids; }

 private:
  struct TNode {
    TKind Kind;
    int Item;
    bool Positive;
    std::vector<int> Kids;
    int FirstItem = std::numeric_limits<int>::max();   // the first item it names
    auto Key() const { return std::tie(Kind, Item, Positive, Kids); }
    bool operator<(const TNode& other) const { return Key() < other.Key(); }
  };

  int Intern(TNode node) {
    auto found = FIndex.find(node);
    if (found != FIndex.end()) return found->second;
    node.FirstItem = node.Kind == nkLiteral ? node.Item : std::numeric_limits<int>::max();
    for (int kid : node.Kids) node.FirstItem = std::min(node.FirstItem, FNodes[size_t(kid)].FirstItem);
    const int id = int(FNodes.size());
    FNodes.push_back(node);
    FIndex.emplace(std::move(node), id);
    return id;
  }

  int Combine(TKind kind, std::vector<int> kids) {
    const bool isAnd = kind == nkAnd;
    const int unit = isAnd ? TrueNode : FalseNode;        // left out
    const int absorbing = isAnd ? FalseNode : TrueNode;   // decides alone
    std::vector<int> flat;
    for (int kid : kids) {
      if (kid == unit) continue;
      if (kid == absorbing) return absorbing;
      if (Kind(kid) == kind)
        flat.insert(flat.end(), Kids(kid).begin(), Kids(kid).end());
      else
        flat.push_back(kid);
    }
    // The parts in the order of the items they name, so the text follows the list.
    std::sort(flat.begin(), flat.end(), [&](int a, int b) {
      return std::make_pair(FNodes[size_t(a)].FirstItem, a) < std::make_pair(FNodes[size_t(b)].FirstItem, b);
    });
    flat.erase(std::unique(flat.begin(), flat.end()), flat.end());
    // An item beside its negation: false in a conjunction, true in a disjunction.
    for (int kid : flat)
      if (Kind(kid) == nkLiteral && Positive(kid) &&
          std::find(flat.begin(), flat.end(), Literal(Item(kid), false)) != flat.end())
        return absorbing;
    // Absorption: in a conjunction a part implied by another part is left
    // out, in a disjunction a part that implies another one. Only parts still
    // kept make others redundant, so of equivalent parts one stays.
    std::vector<bool> alive(flat.size(), true);
    for (size_t i = 0; i < flat.size(); ++i)
      for (size_t j = 0; j < flat.size(); ++j)
        if (j != i && alive[j] && (isAnd ? Implies(flat[j], flat[i]) : Implies(flat[i], flat[j]))) {
          alive[i] = false;
          break;
        }
    std::vector<int> kept;
    for (size_t i = 0; i < flat.size(); ++i)
      if (alive[i]) kept.push_back(flat[i]);
    if (kept.empty()) return unit;
    if (kept.size() == 1) return kept[0];
    return Intern({kind, -1, false, std::move(kept)});
  }

  // Whether a implies b, as far as the structure shows (a false answer may
  // also mean "not known").
  bool Implies(int a, int b) {
    if (a == b || a == FalseNode || b == TrueNode) return true;
    if (a == TrueNode || b == FalseNode) return false;
    auto found = FImplies.find({a, b});
    if (found != FImplies.end()) return found->second;
    bool result = false;
    if (Kind(a) == nkOr)
      result = std::all_of(Kids(a).begin(), Kids(a).end(), [&](int kid) { return Implies(kid, b); });
    else if (Kind(b) == nkAnd)
      result = std::all_of(Kids(b).begin(), Kids(b).end(), [&](int kid) { return Implies(a, kid); });
    if (!result && Kind(a) == nkAnd)
      result = std::any_of(Kids(a).begin(), Kids(a).end(), [&](int kid) { return Implies(kid, b); });
    if (!result && Kind(b) == nkOr)
      result = std::any_of(Kids(b).begin(), Kids(b).end(), [&](int kid) { return Implies(a, kid); });
    FImplies[{a, b}] = result;
    return result;
  }

  std::vector<TNode> FNodes;
  std::map<TNode, int> FIndex;
  std::map<std::pair<int, int>, bool> FImplies;
};

// The longest WHERE text written from an expression; a longer one would
// come only from pathological level sequences, and selects everything.
constexpr double MaxExpressionText = 4.0e6;

}   // namespace

// ==========================================================================
// TFilteritem
// ==========================================================================

// The values as the tests use them.
struct TFilteritem::TPrepared {
  std::vector<std::string> Keys;   // upper-cased unless MatchCase
  bool HasEmpty = false;
  // Range bounds as text (upper-cased unless MatchCase), as integers, floats
  // and dates. A bound that does not convert keeps its text for the error.
  std::string Start, End;
  size_t EndChars = 0;
  int64_t IntegerStart = DefaultIntegerStart, IntegerEnd = DefaultIntegerEnd;
  std::string BadIntegerBound;
  bool IntegersValid = true;
  double FloatStart = 0, FloatEnd = 0;
  TDateTime DateStart = 0, DateEnd = 0;
  std::string BadDateBound;
  bool DatesValid = true;
};

// One item's selection in one dialect: unknown (SQL cannot test it), or the
// conditions under which the item holds and fails.
struct TFilteritem::TSelection {
  bool Unknown = false;
  TCondition Holds, Fails;

  static TSelection Unknowable() {
    TSelection s;
    s.Unknown = true;
    return s;
  }
  static TSelection Constant(bool value) {
    TSelection s;
    s.Holds = TCondition::Constant(value);
    s.Fails = TCondition::Constant(!value);
    return s;
  }
  // With MatchNot the item holds where the test fails.
  static TSelection OfTest(TCondition testHolds, TCondition testFails, bool inverted) {
    TSelection s;
    s.Holds = inverted ? std::move(testFails) : std::move(testHolds);
    s.Fails = inverted ? std::move(testHolds) : std::move(testFails);
    return s;
  }
};

void TFilteritem::Add(std::string value) {
  FValues.Add(std::move(value));
  Changes();
}

void TFilteritem::SetStrings(int index, std::string value) {
  FValues.SetStrings(index, std::move(value));
  Changes();
}

void TFilteritem::SetValues(const TStringList& values) {
  FValues = values;
  Changes();
}

void TFilteritem::ClearValues() {
  FValues.Clear();
  Changes();
}

void TFilteritem::SetField(TField* field) {
  FField = field;
  FFieldType = field ? VeskTableTypes.FieldType(*field) : ftUnknown;
}

void TFilteritem::AssignItem(const TFilteritem& source) {
  FValues = source.FValues;
  FFieldName = source.FFieldName;
  FItemType = source.FItemType;
  FMatchCase = source.FMatchCase;
  FMatchWhole = source.FMatchWhole;
  FMatchNot = source.FMatchNot;
  FChanged = source.FChanged;
  FExcludeStart = source.FExcludeStart;
  FExcludeEnd = source.FExcludeEnd;
  FLevel = source.FLevel;
  Changes();
}

const TFilteritem::TPrepared& TFilteritem::Prepared() const {
  if (FPrepared) return *FPrepared;
  auto p = std::make_shared<TPrepared>();
  for (const std::string& value : FValues) {
    p->Keys.push_back(FMatchCase ? value : UpperCase(value));
    if (value.empty()) p->HasEmpty = true;
  }
  const std::string start = Count() > 0 ? Strings(0) : std::string();
  const std::string end = Count() > 1 ? Strings(1) : std::string();
  p->Start = FMatchCase ? start : UpperCase(start);
  p->End = FMatchCase ? end : UpperCase(end);
  p->EndChars = CharCount(p->End);

  if (FItemType != fiRange) {
    FPrepared = std::move(p);
    return *FPrepared;
  }
  auto integerBound = [&](const std::string& text, int64_t& bound) {
    int64_t value = 0;
    if (text.empty()) return;
    if (TextToInteger(text, value)) {
      bound = value;
      return;
    }
    // A whole number written with a point ("10.0") is that number.
    if (double number = 0; TryTextToFloat(text, number) && std::isfinite(number) && number == std::trunc(number) &&
                           std::abs(number) <= MaxExactWholeNumber) {
      bound = int64_t(number);
      return;
    }
    if (p->IntegersValid) p->BadIntegerBound = text;
    p->IntegersValid = false;
  };
  integerBound(start, p->IntegerStart);
  integerBound(end, p->IntegerEnd);

  if (!TryTextToFloat(start, p->FloatStart)) p->FloatStart = 0;
  if (!TryTextToFloat(end, p->FloatEnd)) p->FloatEnd = 0;

  bool startTime = false, endTime = false;
  if (!ParseDateBound(start, p->DateStart, startTime)) {
    p->DatesValid = false;
    p->BadDateBound = start;
  } else if (!ParseDateBound(end, p->DateEnd, endTime)) {
    p->DatesValid = false;
    p->BadDateBound = end;
  } else {
    try {
      p->DateStart = TrimDateTime(true, p->DateStart);
      p->DateEnd = TrimDateTime(true, p->DateEnd);
      // An end without a time of day counts up to the last second of its day.
      if (!endTime) {
        int year, month, day, hour, minute, second, msec;
        DecodeDateTime(p->DateEnd, year, month, day, hour, minute, second, msec);
        p->DateEnd = EncodeDateTime(year, month, day, 23, 59, 59);
      }
    } catch (const EConvertError&) {
      p->DatesValid = false;
      p->BadDateBound = FloatToText(p->DateStart) + " .. " + FloatToText(p->DateEnd);
    }
  }
  FPrepared = std::move(p);
  return *FPrepared;
}

namespace {

// The text the value test reads: the display text, for a memo its string
// value. A text field without a display hook is read in place.
std::string_view FieldText(const TField& field, TFieldType type, std::string& buffer) {
  const bool memo = IsMemoFieldType(type);
  if (memo || (IsTextFieldType(type) && !field.OnGetText)) {
    const TValue& value = field.DataSet().BufferValue(field.BufferIndex());
    if (value.IsText()) return value.TextRef();
    buffer = field.AsString();
    return buffer;
  }
  buffer = field.DisplayText();
  return buffer;
}

}   // namespace

bool TFilteritem::ValuesOnText(std::string_view text) const {
  const TPrepared& p = Prepared();
  const bool fold = !FMatchCase;
  for (const std::string& key : p.Keys) {
    if (key.empty()) {
      if (text.empty()) return true;
    } else if (FMatchWhole) {
      if (text.size() == key.size() && CompareKey(text, key, fold) == 0) return true;
    } else if (ContainsKey(text, key, fold)) {
      return true;
    }
  }
  return false;
}

bool TFilteritem::MatchValues() const {
  if (!FField) return false;
  std::string buffer;
  return ValuesOnText(FieldText(*FField, FFieldType, buffer)) != FMatchNot;
}

bool TFilteritem::RangeOnText(std::string_view text) const {
  const TPrepared& p = Prepared();
  const bool fold = !FMatchCase;
  const int start = CompareKey(text, p.Start, fold);
  if (FExcludeStart ? start <= 0 : start < 0) return false;
  // The end admits every text that begins with it.
  const int end = CompareKey(text.substr(0, CharPrefixBytes(text, p.EndChars)), p.End, fold);
  return FExcludeEnd ? end < 0 : end <= 0;
}

bool TFilteritem::RangeOnInteger(int64_t value) const {
  const TPrepared& p = Prepared();
  if (!p.IntegersValid)
    throw EConvertError("'" + p.BadIntegerBound + "' is not a valid integer value (filter on field '" + FFieldName +
                        "')");
  if (FExcludeStart ? value <= p.IntegerStart : value < p.IntegerStart) return false;
  return FExcludeEnd ? value < p.IntegerEnd : value <= p.IntegerEnd;
}

bool TFilteritem::RangeOnFloat(double value) const {
  const TPrepared& p = Prepared();
  if (FExcludeStart ? !(value > p.FloatStart) : !(value >= p.FloatStart)) return false;
  return FExcludeEnd ? value < p.FloatEnd : value <= p.FloatEnd;
}

bool TFilteritem::RangeOnDateTime(TDateTime value) const {
  const TPrepared& p = Prepared();
  if (!p.DatesValid)
    throw EConvertError("'" + p.BadDateBound + "' is not a valid date and time (filter on field '" + FFieldName + "')");
  if (!IsValidDateTime(value)) return false;   // a stored value that is no date lies in no range
  // The moment is compared without its milliseconds. From the base day on
  // that moves it by less than a second, so such a moment further than that
  // from both bounds compares as it is, without taking it apart (a scan
  // tests every record).
  constexpr double Margin = 2.0 / 86400.0;
  const bool clear = value >= 0 && std::abs(value - p.DateStart) > Margin && std::abs(value - p.DateEnd) > Margin;
  const TDateTime trimmed = clear ? value : TrimDateTime(true, value);
  if (FExcludeStart ? !(trimmed > p.DateStart) : !(trimmed >= p.DateStart)) return false;
  return FExcludeEnd ? trimmed < p.DateEnd : trimmed <= p.DateEnd;
}

bool TFilteritem::MatchRange() const {
  if (!FField) return false;
  const TFieldType type = FFieldType;
  bool result = false;
  if (IsTextFieldType(type) || IsMemoFieldType(type)) {
    std::string buffer;
    result = RangeOnText(FieldText(*FField, type, buffer));
  } else if (IsRangeIntegerType(type)) {
    result = RangeOnInteger(FField->AsInteger());
  } else if (IsFloatFieldType(type)) {
    result = RangeOnFloat(FField->AsFloat());
  } else if (IsDateType(type)) {
    result = RangeOnDateTime(FField->AsDateTime());
  }
  return result != FMatchNot;
}

std::string TFilteritem::ValueProblem() const {
  if (!FField) return {};
  const TFieldType type = FFieldType;
  const bool date = IsDateType(type);
  const bool number = IsRangeIntegerType(type) || IsFloatFieldType(type);
  if (!date && !number) return {};
  // The values of a Yes/No field are tested on its text ("Yes", "No").
  if (type == ftSmallint && FItemType != fiRange) return {};
  auto quoted = [](const std::string& text) { return "\"" + RefusedTextShown(text) + "\""; };
  if (FItemType == fiRange) {
    const TPrepared& p = Prepared();
    if (date && !p.DatesValid)
      return p.BadDateBound.empty() ? std::string("a range of dates needs two dates") : quoted(p.BadDateBound) + " is no date";
    if (IsRangeIntegerType(type) && !p.IntegersValid) return quoted(p.BadIntegerBound) + " is no whole number";
    if (IsFloatFieldType(type))
      for (int i = 0; i < Count() && i < 2; ++i) {
        double value = 0;
        if (!Strings(i).empty() && !(TryTextToFloat(Strings(i), value) && std::isfinite(value)))
          return quoted(Strings(i)) + " is no number";
      }
    return {};
  }
  for (const std::string& text : FValues) {
    if (TrimBlanks(text).empty()) continue;
    if (date) {
      TDateTime value = 0;
      bool hasTime = false;
      if (!ParseDateBound(text, value, hasTime)) return quoted(text) + " is no date";
    } else if (double value = 0; !(TryTextToFloat(text, value) && std::isfinite(value))) {
      return quoted(text) + " is no number";
    }
  }
  return {};
}

std::string PreEditText(const TField& field) {
  if (!IsDateType(field.DataType())) return field.AsString();
  const TDateTime value = field.IsNull() ? 0 : field.AsDateTime();
  return value == 0 ? std::string() : FloatToText(value);
}

bool TFilteritem::Match() const {
  const TStringList* preEdit = FOwner ? FOwner->PreEditValues() : nullptr;
  if ((FChanged == 1 || FChanged == 2) && preEdit && FField) {
    // Compared in the form the pre-edit values keep (dates as day serials).
    if (PreEditText(*FField) == preEdit->Values(FField->FieldName())) return false;
    if (FChanged == 2) return true;
  }
  if (!FField) return true;
  return FItemType == fiRange ? MatchRange() : MatchValues();
}

bool TFilteritem::CanUseSQL() const {
  if (!FField || FField->Calculated() || IsDateType(FFieldType)) return false;
  return FItemType == fiRange || !FMatchWhole;
}

void TFilteritem::GetSQL(std::string& text) const {
  text.clear();
  const TSelection selection = Selection(ServerKind == skOracle ? sdOracle : sdMSSQL);
  if (selection.Unknown)
    text = TrueText;
  else
    selection.Holds.AppendTo(text, nullptr);
}

TFilteritem::TSelection TFilteritem::Selection(int dialect) const {
  if (dialect == sdSQLite) return SQLiteSelection();
  if (!FField) return TSelection::Constant(true);
  if (!CanUseSQL()) return TSelection::Unknowable();
  return FItemType == fiRange ? ServerRangeSelection(dialect) : ServerValuesSelection(dialect);
}

TFilteritem::TSelection TFilteritem::ServerValuesSelection(int dialect) const {
  const TPrepared& p = Prepared();
  if (p.Keys.empty()) return TSelection::Constant(FMatchNot);   // no value matches
  const bool oracle = dialect == sdOracle;
  const std::string& f = FField->FieldName();
  const TFieldType type = FFieldType;
  const bool smallint = type == ftSmallint;
  const bool number = type == ftInteger || type == ftWord || type == ftBoolean || IsFloatFieldType(type);
  const std::string e = smallint     ? f
                        : number     ? (oracle ? "TO_CHAR( " + f + " )" : "CONVERT( varchar(30)," + f + " )")
                        : FMatchCase ? f
                                     : "UPPER(" + f + ")";
  // Smallint fields hold Yes/No flags on the servers.
  const std::string yesNo = "CASE WHEN " + f + " > 0 THEN 'YES' ELSE 'NO' END ";

  // Every term; those that decide on a non-NULL field (the empty test is
  // never true there on Oracle, where an empty text is NULL).
  std::vector<std::string> terms, valueTerms;
  for (size_t i = 0; i < p.Keys.size(); ++i) {
    const std::string& key = p.Keys[i];
    std::string term;
    if (key.empty()) {
      term = smallint ? "( " + f + " is NULL )" : "( '' = " + e + " OR " + e + " is NULL )";
      terms.push_back(term);
      if (!oracle && !smallint) valueTerms.push_back(term);
      continue;
    }
    const std::string q = QuoteSQLText(key);
    if (IsMemoFieldType(type)) {
      if (oracle) {
        std::string x = "DBMS_LOB.SUBSTR( " + f + ", DBMS_LOB.GETLENGTH(" + f + "), 1 )";
        if (!FMatchCase) x = "UPPER( " + x + " )";
        term = "( INSTR( " + x + ", " + q + " ) > 0 )";
      } else {
        term = "( " + f + " LIKE " + QuoteSQLText("%" + EscapeLike(Strings(int(i))) + "%") + " ESCAPE '!' )";
      }
    } else if (smallint) {
      term = oracle ? "( INSTR( " + yesNo + ", " + q + " ) > 0 )" : "( CHARINDEX( " + q + ", " + yesNo + " ) > 0 )";
    } else {
      term = oracle ? "( INSTR( " + e + ", " + q + " ) > 0 )" : "( CHARINDEX( " + q + ", " + e + " ) > 0 )";
    }
    terms.push_back(term);
    valueTerms.push_back(term);
  }

  const std::string joined = Join(terms, " OR \r");
  TCondition holds = TCondition::Of(terms.size() > 1 ? "( " + joined + " )" : joined);
  TCondition fails;
  if (smallint) {
    fails = TCondition::Of("( NOT " + joined + " )");   // its terms are never unknown
  } else if (!p.HasEmpty) {
    // A NULL field reads as empty text: no value occurs in it.
    fails = TCondition::Of("( " + f + " is NULL OR ( NOT " + joined + " ) )");
  } else if (valueTerms.empty()) {
    fails = TCondition::Of("( " + f + " is not NULL )");
  } else {
    fails = TCondition::Of("( " + f + " is not NULL AND ( NOT " + Join(valueTerms, " OR \r") + " ) )");
  }
  return TSelection::OfTest(std::move(holds), std::move(fails), FMatchNot);
}

TFilteritem::TSelection TFilteritem::ServerRangeSelection(int dialect) const {
  const TPrepared& p = Prepared();
  const bool oracle = dialect == sdOracle;
  const std::string& f = FField->FieldName();
  const TFieldType type = FFieldType;
  const std::string startOperator = FExcludeStart ? " > " : " >= ";
  const std::string endOperator = FExcludeEnd ? " < " : " <= ";
  TTerms terms;
  bool onNull = false;   // the client's range test on a NULL field
  if (IsTextFieldType(type) || IsMemoFieldType(type)) {
    const std::string x = FMatchCase ? f : "UPPER(" + f + ")";
    // An empty bound is left out where it holds for every text: Oracle reads
    // the empty literal as NULL.
    if (!p.Start.empty())
      terms.Add(x + startOperator + QuoteSQLText(p.Start));
    else if (FExcludeStart && !oracle)
      terms.Add(x + " > ''");
    if (FExcludeEnd) {
      if (p.End.empty())
        terms.False = true;
      else
        terms.Add(x + " < " + QuoteSQLText(p.End));
    } else if (!p.End.empty()) {
      // The end admits every text that begins with it.
      const std::string n = std::to_string(p.EndChars);
      terms.Add((oracle ? "SUBSTR(" + x + ", 1, " + n + ")" : "LEFT(" + x + ", " + n + ")") +
                " <= " + QuoteSQLText(p.End));
    }
    onNull = RangeOnText("");
  } else if (IsRangeIntegerType(type)) {
    // An unconvertible bound stands for the open end (the client test raises).
    int64_t start = DefaultIntegerStart, end = DefaultIntegerEnd, bound = 0;
    if (Count() > 0 && TextToInteger(Strings(0), bound)) start = bound;
    if (Count() > 1 && TextToInteger(Strings(1), bound)) end = bound;
    terms.Add(f + startOperator + std::to_string(start));
    terms.Add(f + endOperator + std::to_string(end));
    onNull = (FExcludeStart ? 0 > start : 0 >= start) && (FExcludeEnd ? 0 < end : 0 <= end);
  } else if (IsFloatFieldType(type)) {
    terms.Add(f + startOperator + FloatToText(p.FloatStart));
    terms.Add(f + endOperator + FloatToText(p.FloatEnd));
    onNull = RangeOnFloat(0);
  } else {
    throw EFilterError("Invalid SQL field: " + f);
  }
  TCondition holds, fails;
  SplitOnNull(f, terms.Condition("  AND "), onNull, holds, fails);
  return TSelection::OfTest(std::move(holds), std::move(fails), FMatchNot);
}

TFilteritem::TSelection TFilteritem::SQLiteSelection() const {
  if (!FField) return TSelection::Constant(true);
  if (!FOwner || &FField->DataSet() != FOwner->DataSet() || FField->Calculated()) return TSelection::Unknowable();
  return FItemType == fiRange ? SQLiteRangeSelection() : SQLiteValuesSelection();
}

// The longest value tested with LIKE; SQLite refuses longer patterns
// (instr serves them).
constexpr size_t MaxLikeValue = 10000;

// Every text here is true or false on every row (NULL fields read as the
// client reads them), so an item fails exactly where NOT of its text holds.
TFilteritem::TSelection TFilteritem::SQLiteValuesSelection() const {
  const TPrepared& p = Prepared();
  if (p.Keys.empty()) return TSelection::Constant(FMatchNot);
  const TField& field = *FField;
  const std::string f = QuoteIdent(field.FieldName());
  const TFieldType type = FFieldType;
  const bool hook = bool(field.OnGetText);
  const bool fold = !FMatchCase;
  std::string text;   // the field's text as the client reads it
  bool canFold = true;
  if (IsMemoFieldType(type) || (IsTextFieldType(type) && !hook)) {
    text = "COALESCE(" + f + ", '')";
  } else if (IsIntegerType(type) && !hook) {
    text = "COALESCE(CAST(" + f + " AS TEXT), '')";
    canFold = false;   // digits and signs only
  } else if (type == ftBoolean && !hook) {
    text = "CASE WHEN " + f + " IS NULL THEN '' WHEN " + f + " <> 0 THEN 'True' ELSE 'False' END";
  } else if ((IsFloatFieldType(type) || IsDateType(type)) && !hook &&
             std::all_of(p.Keys.begin(), p.Keys.end(), [](const std::string& key) { return key.empty(); })) {
    // Only the empty test: the text of these fields is empty exactly when NULL.
    const std::string test = "( " + f + " IS NULL )";
    return TSelection::OfTest(TCondition::Of(test), TCondition::Of("( NOT " + test + " )"), FMatchNot);
  } else {
    return TSelection::Unknowable();
  }
  // A whole value compares under the engine's collation, which folds a to z
  // as upper() does without making a folded copy of every row's text.
  const std::string whole = fold && canFold ? text + " = ? COLLATE KUPPER" : text + " = ?";
  // A part without case: LIKE folds a to z as upper() does, again without a
  // folded copy of every row's text; the value's own "%", "_" and "\" are
  // escaped in the statement, so they match themselves.
  const std::string contains =
      text + " LIKE '%' || replace(replace(replace(?, '\\', '\\\\'), '%', '\\%'), '_', " + "'\\_') || '%' ESCAPE '\\'";
  if (fold && canFold) text = "upper(" + text + ")";
  std::vector<std::string> terms;
  TValues params;
  for (const std::string& key : p.Keys) {
    if (key.empty()) {
      terms.push_back(text + " = ''");
    } else if (FMatchWhole) {
      terms.push_back(whole);
      params.emplace_back(key);
    } else if (fold && canFold && key.size() <= MaxLikeValue) {
      terms.push_back(contains);
      params.emplace_back(key);
    } else {
      terms.push_back("instr(" + text + ", ?) > 0");
      params.emplace_back(key);
    }
  }
  const std::string test = "( " + Join(terms, " OR ") + " )";
  return TSelection::OfTest(TCondition::Of(test, params), TCondition::Of("( NOT " + test + " )", params), FMatchNot);
}

TFilteritem::TSelection TFilteritem::SQLiteRangeSelection() const {
  const TPrepared& p = Prepared();
  const TField& field = *FField;
  const std::string f = QuoteIdent(field.FieldName());
  const TFieldType type = FFieldType;
  const std::string startOperator = FExcludeStart ? " > ?" : " >= ?";
  const std::string endOperator = FExcludeEnd ? " < ?" : " <= ?";
  TTerms terms;
  if (IsMemoFieldType(type) || (IsTextFieldType(type) && !field.OnGetText)) {
    std::string text = "COALESCE(" + f + ", '')";
    if (!FMatchCase) text = "upper(" + text + ")";
    if (!p.Start.empty() || FExcludeStart) terms.Add(text + startOperator, {p.Start});
    if (FExcludeEnd)
      terms.Add(text + " < ?", {p.End});
    else if (!p.End.empty())   // the end admits every text that begins with it
      terms.Add("substr(" + text + ", 1, ?) <= ?", {int64_t(p.EndChars), p.End});
  } else if (IsRangeIntegerType(type)) {
    if (!p.IntegersValid) return TSelection::Unknowable();   // the client test raises
    terms.Add("COALESCE(" + f + ", 0)" + startOperator, {p.IntegerStart});
    terms.Add("COALESCE(" + f + ", 0)" + endOperator, {p.IntegerEnd});
  } else if (IsFloatFieldType(type)) {
    terms.Add("COALESCE(" + f + ", 0.0)" + startOperator, {p.FloatStart});
    terms.Add("COALESCE(" + f + ", 0.0)" + endOperator, {p.FloatEnd});
  } else if (IsDateType(type)) {
    if (!p.DatesValid) return TSelection::Unknowable();   // the client test raises
    // The client compares the stored value trimmed to whole seconds; the
    // bounds become the stored values where the comparisons turn.
    const TDateTime start = p.DateStart, end = p.DateEnd;
    const double from = FExcludeStart ? LeastStoredDate([&](double v) { return v > start; })
                                      : LeastStoredDate([&](double v) { return v >= start; });
    const double beyond = FExcludeEnd ? LeastStoredDate([&](double v) { return v >= end; })
                                      : LeastStoredDate([&](double v) { return v > end; });
    const std::string value = "COALESCE(" + f + ", 0.0)";
    if (from == std::numeric_limits<double>::infinity() || beyond == -std::numeric_limits<double>::infinity())
      terms.False = true;
    if (from != -std::numeric_limits<double>::infinity()) terms.Add(value + " >= ?", {from});
    if (beyond != std::numeric_limits<double>::infinity()) terms.Add(value + " < ?", {beyond});
  } else {
    return TSelection::Constant(FMatchNot);   // the range test never holds on other types
  }
  const TCondition test = terms.Condition(" AND ");
  TCondition fails;
  if (test.Kind == TCondition::ckText)
    fails = TCondition::Of("( NOT " + test.Text + " )", test.Params);
  else
    fails = TCondition::Constant(test.Kind == TCondition::ckFalse);
  return TSelection::OfTest(test, std::move(fails), FMatchNot);
}

// ==========================================================================
// TFilterList
// ==========================================================================

TFilterList::~TFilterList() = default;

void TFilterList::Clear() { FItems.clear(); }

void TFilterList::Delete(int index) {
  if (index < 0 || index >= Count())
    throw std::out_of_range("Filter item " + std::to_string(index) + " out of range (" + std::to_string(Count()) +
                            " items)");
  FItems.erase(FItems.begin() + index);
}

void TFilterList::Bind(TFilteritem& item) {
  item.SetField(FDataSet ? FDataSet->FindField(item.FieldName()) : nullptr);
  if (!FLeaveOutUnreadable || !item.Field()) return;
  const std::string problem = item.ValueProblem();
  if (problem.empty()) return;
  const std::string line =
      "The filter's condition on " + FieldLabelText(*item.Field()) + " is left out: " + problem + ".";
  if (!FLeftOut.Contains(line)) FLeftOut.Add(line);
  WriteTrace("Filter", line);
  item.SetField(nullptr);
}

void TFilterList::SetDataSet(TDataSet* dataSet, const TStringList* preEditValues) {
  FDataSet = dataSet;
  FPreEditValues = preEditValues;
  FLeftOut.Clear();
  for (auto& item : FItems) Bind(*item);
}

TFilteritem& TFilterList::Append(std::unique_ptr<TFilteritem> item) {
  item->FOwner = this;
  Bind(*item);
  FItems.push_back(std::move(item));
  return *FItems.back();
}

int TFilterList::SkipDeeper(int index, int level) const {
  int next = index + 1;
  while (next < Count() && FItems[size_t(next)]->Level() > level) ++next;
  return next;
}

bool TFilterList::Match() const {
  bool result = true;
  int level = 0;
  for (int i = 0; i < Count();) {
    const TFilteritem& item = *FItems[size_t(i)];
    const int itemLevel = item.Level();
    bool tested = false;
    if (itemLevel > level) {
      if (result) {
        result = item.Match();
        level = itemLevel;
        tested = true;
      }
    } else if (itemLevel == level) {
      if (!result) {
        result = item.Match();
        tested = true;
      }
    } else {
      if (result) return true;
      result = item.Match();
      level = itemLevel;
      tested = true;
    }
    i = tested && !result ? SkipDeeper(i, itemLevel) : i + 1;
  }
  return result;
}

void TFilterList::BuildWhere(int dialect, std::string& text, TValues* params, bool* exact) const {
  text.clear();
  if (params) params->clear();
  if (exact) *exact = true;
  if (FItems.empty()) return;

  std::vector<TFilteritem::TSelection> selections;
  selections.reserve(FItems.size());
  for (const auto& item : FItems) {
    // The selections leave change tests aside, so a change test decides on
    // the client alone while pre-edit values are held.
    if ((item->Changed() == 1 || item->Changed() == 2) && FPreEditValues)
      selections.push_back(TFilteritem::TSelection::Unknowable());
    else
      selections.push_back(item->Selection(dialect));
    if (exact && selections.back().Unknown) *exact = false;
  }
  auto appendHolds = [&](int index) {
    const auto& selection = selections[size_t(index)];
    if (selection.Unknown)
      text += TrueText;
    else
      selection.Holds.AppendTo(text, params);
  };

  // While the levels never go back, the client test is the AND of the OR of
  // the items at each level, which the nested groups below write.
  bool nested = FItems.front()->Level() >= 1;
  for (size_t i = 1; i < FItems.size() && nested; ++i) nested = FItems[i]->Level() >= FItems[i - 1]->Level();
  if (nested) {
    int groups = 0, level = 0;
    for (int i = 0; i < Count(); ++i) {
      const int itemLevel = FItems[size_t(i)]->Level();
      if (itemLevel > level) {
        if (TrimBlanksAndLineBreaks(text).empty()) {
          text = "( ";
        } else {
          text += ")  AND \r(( ";
        }
        ++groups;
        level = itemLevel;
      } else {
        text += "  OR \r";
      }
      appendHolds(i);
    }
    for (int i = 0; i < level && groups > 0; ++i, --groups) text += " )";
    return;
  }

  // Otherwise the text is the client test itself, read as an expression: at
  // each item the evaluation goes on one way when the item holds and another
  // way when it fails. An item SQL cannot test stands for both ways.
  TExpression expression;
  std::map<std::tuple<int, bool, int>, int> memo;
  std::function<int(int, bool, int)> rest = [&](int index, bool result, int level) -> int {
    if (index >= Count()) return result ? TExpression::TrueNode : TExpression::FalseNode;
    const auto key = std::make_tuple(index, result, level);
    auto found = memo.find(key);
    if (found != memo.end()) return found->second;
    const int itemLevel = FItems[size_t(index)]->Level();
    auto test = [&]() {
      const int whenTrue = rest(index + 1, true, itemLevel);
      const int whenFalse = rest(SkipDeeper(index, itemLevel), false, itemLevel);
      const auto& selection = selections[size_t(index)];
      if (selection.Unknown) return expression.Or({whenTrue, whenFalse});
      if (selection.Holds.Kind == TCondition::ckTrue) return whenTrue;
      if (selection.Holds.Kind == TCondition::ckFalse) return whenFalse;
      return expression.Choose(index, whenTrue, whenFalse);
    };
    int node;
    if (itemLevel > level)
      node = result ? test() : rest(index + 1, false, level);
    else if (itemLevel == level)
      node = result ? rest(index + 1, true, level) : test();
    else
      node = result ? TExpression::TrueNode : test();
    memo[key] = node;
    return node;
  };
  const int root = rest(0, true, 0);

  // The size of the text, to refuse a pathological one.
  std::unordered_map<int, double> sizes;
  std::function<double(int)> sizeOf = [&](int node) -> double {
    auto found = sizes.find(node);
    if (found != sizes.end()) return found->second;
    double size = 8;
    if (expression.Kind(node) == TExpression::nkLiteral) {
      const auto& selection = selections[size_t(expression.Item(node))];
      size += double((expression.Positive(node) ? selection.Holds : selection.Fails).Text.size());
    } else {
      for (int kid : expression.Kids(node)) size += sizeOf(kid);
    }
    return sizes[node] = size;
  };
  if (sizeOf(root) > MaxExpressionText) {
    text = TrueText;
    if (exact) *exact = false;
    return;
  }

  std::function<void(int)> write = [&](int node) {
    switch (expression.Kind(node)) {
      case TExpression::nkFalse:
        text += FalseText;
        break;
      case TExpression::nkTrue:
        text += TrueText;
        break;
      case TExpression::nkLiteral: {
        const auto& selection = selections[size_t(expression.Item(node))];
        (expression.Positive(node) ? selection.Holds : selection.Fails).AppendTo(text, params);
        break;
      }
      case TExpression::nkAnd:
      case TExpression::nkOr: {
        const char* joiner = expression.Kind(node) == TExpression::nkAnd ? " AND \r" : " OR \r";
        text += "( ";
        bool first = true;
        for (int kid : expression.Kids(node)) {
          if (!first) text += joiner;
          first = false;
          write(kid);
        }
        text += " )";
        break;
      }
    }
  };
  write(root);
}

std::vector<TFilterList::TRequiredValue> TFilterList::RequiredValues() const {
  std::vector<TRequiredValue> required;
  for (size_t i = 0; i < FItems.size(); ++i) {
    const TFilteritem& item = *FItems[i];
    if (item.Level() < 1 || (i > 0 && item.Level() < FItems[i - 1]->Level())) return {};   // levels go back
    const bool alone = (i == 0 || FItems[i - 1]->Level() != item.Level()) &&
                       (i + 1 == FItems.size() || FItems[i + 1]->Level() != item.Level());
    const TField* field = item.Field();
    if (!alone || item.ItemType() != fiValue || !item.MatchWhole() || item.MatchNot() || item.Changed() != 0 ||
        item.Count() != 1 || item.Strings(0).empty() || !field || field->FieldKind() != fkData || field->OnGetText ||
        !IsTextFieldType(item.FFieldType) || IsMemoFieldType(item.FFieldType))
      continue;
    required.push_back({item.Field(), item.Prepared().Keys.front(), item.MatchCase()});
  }
  return required;
}

void TFilterList::GetSQLWhere(std::string& text) const {
  BuildWhere(ServerKind == skOracle ? sdOracle : sdMSSQL, text, nullptr);
}

void TFilterList::GetSQLiteWhere(std::string& text, TValues& params, bool* exact) const {
  BuildWhere(sdSQLite, text, &params, exact);
}

void TFilterList::ClientFieldNames(std::string& text) const {
  text.clear();
  for (const auto& item : FItems) {
    if (FSQLBased && item->CanUseSQL()) continue;
    if (!text.empty()) text += '\r';
    text += LowerCase(item->FieldName());
  }
}

bool TFilterList::IndexOfField(const std::string& name, int& index) const {
  for (index = 0; index < Count(); ++index)
    if (SameText(FItems[size_t(index)]->FieldName(), name)) return true;
  index = -1;
  return false;
}

TFilteritem& TFilterList::AddValue(const std::string& fieldName, const std::string& value) {
  auto item = std::make_unique<TFilteritem>(this);
  item->SetFieldName(fieldName);
  item->Add(value);
  item->SetLevel(NextLevel());
  return Append(std::move(item));
}

TFilteritem& TFilterList::AddAlternative(const std::string& fieldName, const std::string& value) {
  TFilteritem& item = AddValue(fieldName, value);
  item.SetLevel(1);
  return item;
}

TFilteritem& TFilterList::AddRange(const std::string& fieldName, const std::string& start, const std::string& end) {
  auto item = std::make_unique<TFilteritem>(this);
  item->SetFieldName(fieldName);
  item->SetItemType(fiRange);
  item->Add(start);
  item->Add(end);
  item->SetLevel(NextLevel());
  return Append(std::move(item));
}

TFilteritem& TFilterList::AddItem() {
  auto item = std::make_unique<TFilteritem>(this);
  item->SetLevel(Count());
  return Append(std::move(item));
}

void TFilterList::AssignList(const TFilterList& list) {
  if (&list == this) return;
  Clear();
  for (const auto& source : list.FItems) {
    auto item = std::make_unique<TFilteritem>(this);
    item->AssignItem(*source);
    Append(std::move(item));
  }
}

void TFilterList::RemoveField(const std::string& name) {
  int index = -1;
  if (!IndexOfField(name, index)) return;
  PromoteItems(index);
  Delete(index);
}

void TFilterList::PromoteItems(int index) {
  const int level = index >= 0 ? Items(index).Level() : 0;
  for (int i = index + 1; i < Count() && FItems[size_t(i)]->Level() > level; ++i)
    FItems[size_t(i)]->SetLevel(FItems[size_t(i)]->Level() - 1);
}

void TFilterList::MarkFilteredFields() const {
  for (const auto& item : FItems)
    if (TField* field = item->Field()) field->SetTag(field->Tag() | 2);
}

// ---- Settings ----------------------------------------------------------------

std::string FilterSectionName(const std::string& prefix) {
  return prefix.empty() ? std::string("Filters") : prefix + ":Filters";
}

std::string Spaces(int count) { return std::string(size_t(std::clamp(count, 0, 255)), ' '); }

namespace {}   // namespace

void TFilterList::SaveToIni(TIniMemo& memo, const std::string& prefix) const {
  const std::string section = FilterSectionName(prefix);
  const std::string detail = section + ".Detail";
  TIniUpdate update(memo);
  memo.EraseSection(section);
  for (int n = 1; n <= Count(); ++n) {
    const TFilteritem& item = Items(n - 1);
    const std::string key = item.FieldName() + "." + std::to_string(n);
    memo.WriteString(section, key, item.Count() > 0 ? item.Strings(0) : std::string());
    if (item.ItemType() != fiValue) memo.WriteInteger(detail, key + ".Type", item.ItemType());
    if (item.ItemType() == fiList) {
      for (int j = 2; j <= item.Count(); ++j)
        memo.WriteString(detail, key + "." + std::to_string(j), item.Strings(j - 1));
      memo.WriteInteger(detail, key + ".Count", item.Count());
    } else if (item.ItemType() == fiRange) {
      if (item.ExcludeStart()) memo.WriteBool(detail, key + ".ExcludeStart", true);
      memo.WriteString(detail, key + ".RangeEnd", item.Count() > 1 ? item.Strings(1) : std::string());
      if (item.ExcludeEnd()) memo.WriteBool(detail, key + ".ExcludeEnd", true);
    }
    if (item.MatchCase()) memo.WriteBool(detail, key + ".MatchCase", true);
    if (item.MatchWhole()) memo.WriteBool(detail, key + ".MatchWhole", true);
    if (item.MatchNot()) memo.WriteBool(detail, key + ".MatchNot", true);
    if (item.Changed() > 0) memo.WriteInteger(detail, key + ".Changed", item.Changed());
    if (item.Level() != n) memo.WriteInteger(detail, key + ".Level", item.Level());
  }
  update.Done();
}

namespace {

// One stored condition, the key's at its position (0-based) among the
// section's keys, its level raised by promotion; EFilterError naming the
// section and key when it is malformed.
std::unique_ptr<TFilteritem> ReadFilterItem(TFilterList* owner, TIniMemo& memo, const std::string& section,
                                            const std::string& key, int position, int promotion) {
  const std::string detail = section + ".Detail";
  auto fail = [&](const std::string& what) -> void {
    throw EFilterError("Filter condition " + key + " in [" + section + "]: " + what);
  };
  auto readInteger = [&](const std::string& suffix, int64_t defaultValue) {
    std::string text;
    if (!memo.ReadValue(detail, key + "." + suffix, text, std::string())) return defaultValue;
    int64_t value = 0;
    if (!TextToInteger(text, value) || value < std::numeric_limits<int>::min() ||
        value > std::numeric_limits<int>::max())
      fail("[" + detail + "] " + key + "." + suffix + "=" + text + " is not a number");
    return value;
  };
  auto readText = [&](const std::string& suffix) {
    std::string text;
    if (!memo.ReadValue(detail, key + "." + suffix, text, std::string()))
      fail("[" + detail + "] " + key + "." + suffix + " is missing");
    return text;
  };

  auto item = std::make_unique<TFilteritem>(owner);
  std::string fieldName = key.substr(0, key.find('.'));
  if (FilterFieldNameHook) FilterFieldNameHook(fieldName);
  item->SetFieldName(fieldName);
  const std::string value = memo.ReadString(section, key, std::string());
  const int64_t type = readInteger("Type", fiValue);
  if (type == fiValue) {
    item->Add(value);
  } else if (type == fiList) {
    const int64_t count = readInteger("Count", -1);
    if (count < 0) fail("[" + detail + "] " + key + ".Count is missing");
    item->SetItemType(fiList);
    item->Add(value);
    for (int64_t j = 2; j <= count; ++j) item->Add(readText(std::to_string(j)));
  } else if (type == fiRange) {
    item->SetItemType(fiRange);
    item->Add(value);
    item->Add(readText("RangeEnd"));
    item->SetExcludeStart(readInteger("ExcludeStart", 0) != 0);
    item->SetExcludeEnd(readInteger("ExcludeEnd", 0) != 0);
  } else {
    fail("[" + detail + "] " + key + ".Type=" + std::to_string(type) + " is no condition type (0, 1 or 2)");
  }
  item->SetMatchCase(readInteger("MatchCase", 0) != 0);
  item->SetMatchWhole(readInteger("MatchWhole", 0) != 0);
  item->SetMatchNot(readInteger("MatchNot", 0) != 0);
  item->SetChanged(int(readInteger("Changed", 0)));
  item->SetLevel(int(readInteger("Level", position + 1)) - promotion);
  return item;
}

// The stored level of a condition (its position's default when unset or
// unreadable).
int64_t StoredLevel(TIniMemo& memo, const std::string& detail, const std::string& key, int position) {
  std::string text;
  int64_t level = position + 1;
  if (memo.ReadValue(detail, key + ".Level", text, std::string()) && !TextToInteger(text, level)) level = position + 1;
  return level;
}

}   // namespace

bool TFilterList::LoadFromIni(TIniMemo& memo, const std::string& prefix, TStringList* warnings) {
  const std::string section = FilterSectionName(prefix);
  const std::string detail = section + ".Detail";
  TStringList keys;
  memo.ReadSection(section, keys);

  // Read every condition before appending any, so a malformed one leaves the
  // list as it was (or, with a warnings list, only that one is left out).
  std::vector<std::unique_ptr<TFilteritem>> items;
  std::vector<int> promotion(size_t(keys.Count()), 0);
  for (int i = 0; i < keys.Count(); ++i) {
    const std::string& key = keys[i];
    if (!warnings) {
      items.push_back(ReadFilterItem(this, memo, section, key, i, promotion[size_t(i)]));
      continue;
    }
    try {
      items.push_back(ReadFilterItem(this, memo, section, key, i, promotion[size_t(i)]));
    } catch (const EFilterError& e) {
      warnings->Add(std::string(e.what()) + ": the condition is left out");
      // Its deeper followers move up a level, as when a condition is removed.
      const int64_t level = StoredLevel(memo, detail, key, i);
      for (int j = i + 1; j < keys.Count() && StoredLevel(memo, detail, keys[j], j) > level; ++j)
        ++promotion[size_t(j)];
    }
  }
  for (auto& item : items) Append(std::move(item));
  return true;
}

void TFilterList::EraseFromIni(TIniMemo& memo, const std::string& prefix) const {
  const std::string section = FilterSectionName(prefix);
  TIniUpdate update(memo);
  memo.EraseSection(section);
  memo.EraseSection(section + ".Detail");
  update.Done();
}
