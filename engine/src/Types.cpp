// Field types, values, date-times and engine errors.
#include "engine/Types.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <limits>

// ---------------------------------------------------------------------------
// Field types

const char* FieldTypeName(TFieldType type) {
  // Values without a case of their own fall to the default, so the caller gets a printable name
  // and never a null pointer.
  switch (type) {
    case ftString:
      return "String";
    case ftSmallint:
      return "Smallint";
    case ftInteger:
      return "Integer";
    case ftWord:
      return "Word";
    case ftBoolean:
      return "Boolean";
    case ftFloat:
      return "Float";
    case ftCurrency:
      return "Currency";
    case ftBCD:
      return "BCD";
    case ftDate:
      return "Date";
    case ftTime:
      return "Time";
    case ftDateTime:
      return "DateTime";
    case ftBytes:
      return "Bytes";
    case ftVarBytes:
      return "VarBytes";
    case ftAutoInc:
      return "AutoInc";
    case ftBlob:
      return "Blob";
    case ftMemo:
      return "Memo";
    case ftGraphic:
      return "Graphic";
    case ftFmtMemo:
      return "FmtMemo";
    case ftParadoxOle:
      return "ParadoxOle";
    case ftDBaseOle:
      return "DBaseOle";
    case ftTypedBinary:
      return "TypedBinary";
    default:
      return "Unknown";
  }
}

// Auto-increment fields count as integers here, and through this function as numeric in
// IsNumericType too.
bool IsIntegerType(TFieldType type) {
  return type == ftSmallint || type == ftInteger || type == ftWord || type == ftAutoInc;
}

bool IsNumericType(TFieldType type) {
  return IsIntegerType(type) || type == ftFloat || type == ftCurrency || type == ftBCD;
}

bool IsDateType(TFieldType type) { return type == ftDate || type == ftTime || type == ftDateTime; }

// The memo types count as blobs although they hold text, while ftBytes and ftVarBytes do not.
bool IsBlobType(TFieldType type) {
  switch (type) {
    case ftBlob:
    case ftMemo:
    case ftGraphic:
    case ftFmtMemo:
    case ftParadoxOle:
    case ftDBaseOle:
    case ftTypedBinary:
      return true;
    default:
      return false;
  }
}

// ---------------------------------------------------------------------------
// Date-times

namespace {

constexpr int64_t MSecsPerDay = 86400000;

// Days since 1970-01-01 of a civil date (proleptic Gregorian calendar).
constexpr int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // January and February are counted as the last months of the previous year, which puts the leap
  // day at the very end of the counted year.
  y -= m <= 2;
  // Integer division truncates toward zero, so negative years are shifted first to get a floor:
  // year -1 belongs to era -1, not 0. This keeps the year of the era within 0 to 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = unsigned(y - era * 400);
  // March becomes month 0 and February month 11. The 153/5 formula gives the days before a month:
  // for April (1) it is 155 / 5 = 31, the length of March.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era of 400 years has 146097 days, and 719468 is the distance from 0000-03-01 to 1970-01-01.
  // For 1899-12-30 this gives 4 * 146097 + 109511 - 719468 = -25569, the value of SerialBase.
  return era * 146097 + int64_t(doe) - 719468;
}

// Inverse of DaysFromCivil, working in the same years that start in March. Day 0 becomes 719468,
// which is era 4 and day 135080 of it; that yields year 369 of the era, day 306 and month 10, so
// 1970-01-01.
void CivilFromDays(int64_t z, int& year, int& month, int& day) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = unsigned(z - era * 146097);
  // Dividing by 365 alone would run ahead because of leap days, so the days added every 4 years,
  // dropped every 100 and added again every 400 are taken out first.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t y = int64_t(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  day = int(doy - (153 * mp + 2) / 5 + 1);
  month = int(mp < 10 ? mp + 3 : mp - 9);
  // January and February were counted with the year before, so they get their calendar year back
  // here.
  year = int(y + (month <= 2));
}

// A compile-time constant, so date conversions in other units' static
// initialisers see it set.
constexpr int64_t SerialBase = DaysFromCivil(1899, 12, 30);

bool IsLeapYear(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

}   // namespace

// The month must be 1 to 12, since it indexes the table unchecked.
int DaysInMonth(int year, int month) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : days[month - 1];
}

TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second, int msec) {
  // The month is tested before the day, so DaysInMonth is reached only with a month its table
  // covers.
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) || hour < 0 ||
      hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || msec < 0 || msec > 999)
    throw EConvertError("Invalid date or time: " + std::to_string(year) + "-" + std::to_string(month) + "-" +
                        std::to_string(day) + " " + std::to_string(hour) + ":" + std::to_string(minute) + ":" +
                        std::to_string(second) + "." + std::to_string(msec));
  // The whole part of the result counts days from 1899-12-30, so 1900-01-01 is day 2.
  const int64_t days = DaysFromCivil(year, unsigned(month), unsigned(day)) - SerialBase;
  const int64_t ms = ((int64_t(hour) * 60 + minute) * 60 + second) * 1000 + msec;
  // Noon gives 0.5. For 1899-12-29 06:00 the day is -1 and the fraction 0.25, so the result is
  // -1.25 and not -0.75.
  const double fraction = double(ms) / double(MSecsPerDay);
  // Before the base day the fraction still counts forward from midnight, so
  // it is subtracted from the negative day number.
  return days >= 0 ? double(days) + fraction : double(days) - fraction;
}

bool IsValidDateTime(TDateTime value) {
  // From 0001-01-01 to the end of 9999-12-31; before the base day the time
  // of day counts back from the day's number, so each bound is a whole day
  // past its date, not reached.
  constexpr double BeforeFirst = double(DaysFromCivil(1, 1, 1) - SerialBase) - 1.0;
  constexpr double AfterLast = double(DaysFromCivil(9999, 12, 31) - SerialBase) + 1.0;
  // The finite test and the bounds also protect DecodeDateTime, which casts the day number to an
  // integer once this check has passed.
  return std::isfinite(value) && value > BeforeFirst && value < AfterLast;
}

void DecodeDateTime(TDateTime value, int& year, int& month, int& day, int& hour, int& minute, int& second, int& msec) {
  if (!IsValidDateTime(value))
    throw EConvertError("Invalid date-time value: " + std::to_string(value));
  // Truncating toward zero undoes the encoding on both sides of the base day: -1.25 splits into
  // day -1 and 0.25, which is 06:00. Flooring would give day -2 and the wrong time.
  int64_t days = int64_t(std::trunc(value));
  // Most times have no exact binary fraction, so the milliseconds are rounded to the nearest;
  // cutting them off could show a time one millisecond early.
  int64_t ms = std::llround(std::fabs(value - double(days)) * double(MSecsPerDay));
  if (ms >= MSecsPerDay) {   // rounded up to the next midnight
    ms -= MSecsPerDay;
    days += value < 0 ? -1 : 1;
  }
  // Adding SerialBase turns the serial day into a day counted from 1970-01-01, as CivilFromDays
  // expects.
  CivilFromDays(days + SerialBase, year, month, day);
  msec = int(ms % 1000);
  ms /= 1000;
  second = int(ms % 60);
  ms /= 60;
  minute = int(ms % 60);
  hour = int(ms / 60);
}

TDateTime NowDateTime() {
  const auto now = std::chrono::system_clock::now();
  const auto sinceEpoch = now.time_since_epoch();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  // The milliseconds come from the same clock reading as the seconds, so the two cannot straddle a
  // change of second.
  const int msec = int(std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch).count() % 1000);
  std::tm local{};
  localtime_r(&seconds, &local);
  // The tm structure counts years from 1900 and months from 0. A leap second (60) is held at 59,
  // because EncodeDateTime would raise on it, and a negative remainder from a clock before 1970
  // becomes 0 for the same reason.
  return EncodeDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                        local.tm_sec > 59 ? 59 : local.tm_sec, msec < 0 ? 0 : msec);
}

// Truncation matches DecodeDateTime, so -1.25 gives day -1. The range is not checked here.
TDateTime DateOf(TDateTime value) { return std::trunc(value); }

// ---------------------------------------------------------------------------
// Values

std::string TrimBlanks(const std::string& text) {
  // Only spaces and tabs are trimmed; line breaks stay. Text of blanks alone ends with begin equal
  // to end and gives an empty string.
  size_t begin = 0, end = text.size();
  while (begin < end && (text[begin] == ' ' || text[begin] == '\t')) ++begin;
  while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
  return text.substr(begin, end - begin);
}

namespace {

// std::from_chars also reads words such as "inf" and "nan", so TextToFloat may succeed with them.
// The conversions of TValue go through this filter and refuse them.
bool ParseFiniteFloat(const std::string& text, double& result) {
  return TextToFloat(text, result) && std::isfinite(result);
}

std::string FloatText(double value) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value > 0 ? "INF" : "-INF";
  char buffer[400];
  const double magnitude = std::fabs(value);
  // Without a precision, to_chars writes the shortest digits that read back to the same double:
  // 0.1 gives "0.1" and 2.0 gives "2". Outside this range the exponent form avoids long runs of
  // zeros, so 1e15 gives "1e+15".
  const auto format = magnitude == 0 || (magnitude >= 1e-5 && magnitude < 1e15) ? std::chars_format::fixed
                                                                                : std::chars_format::scientific;
  auto [ptr, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, format);
  if (ec != std::errc()) return std::to_string(value);
  return std::string(buffer, ptr);
}

// Being noreturn, it lets the text cases below end in a call to it without a return value. The
// message quotes the text as it was stored, blanks included.
[[noreturn]] void NotA(const std::string& text, const char* what) {
  throw EConvertError("'" + text + "' is not a valid " + what + " value");
}

}   // namespace

bool TextToInteger(const std::string& text, int64_t& result) {
  std::string t = TrimBlanks(text);
  const char* first = t.data();
  const char* last = t.data() + t.size();
  // std::from_chars does not accept a leading plus sign, so it is skipped here.
  if (first != last && *first == '+') ++first;
  if (first == last) return false;
  auto [ptr, ec] = std::from_chars(first, last, result);
  // The whole text must be consumed, so "12abc" fails, and so does a number too large for 64 bits.
  // After a failure result may still have been written (12 in the first case), so use it only when
  // true is returned.
  return ec == std::errc() && ptr == last;
}

bool TextToFloat(const std::string& text, double& result) {
  std::string t = TrimBlanks(text);
  const char* first = t.data();
  const char* last = t.data() + t.size();
  if (first != last && *first == '+') ++first;
  if (first == last) return false;
  // Both "1.5" and "1e3" are read, with a point as the decimal sign whatever the locale. A number
  // beyond the range of a double, such as "1e999", fails.
  auto [ptr, ec] = std::from_chars(first, last, result, std::chars_format::general);
  return ec == std::errc() && ptr == last;
}

int64_t TValue::AsInteger() const {
  switch (FData.index()) {
    case 0:
      return 0;
    case 1:
      return std::get<1>(FData);
    case 2: {
      const double v = std::get<2>(FData);
      // The limit lies just below 2^63 (about 9.223e18), so llrint cannot overflow.
      if (!std::isfinite(v) || std::fabs(v) >= 9.2e18) NotA(FloatText(v), "integer");
      // In the default rounding mode halves go to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
      return std::llrint(v);
    }
    case 3: {
      const std::string& text = std::get<3>(FData);
      int64_t result = 0;
      // The integer reading is tried first because a double would lose digits: "9007199254740993"
      // would come out ending in 2. Text such as "1e3" or "2.5" then goes through the float
      // reading and gives 1000 or 2.
      if (TextToInteger(text, result)) return result;
      double f = 0;
      if (ParseFiniteFloat(text, f) && std::fabs(f) < 9.2e18) return std::llrint(f);
      NotA(text, "integer");
    }
    default:
      throw EConvertError("A blob value cannot be read as an integer");
  }
}

double TValue::AsFloat() const {
  switch (FData.index()) {
    case 0:
      return 0;
    case 1:
      // Integers beyond 2^53 may be rounded to the nearest double.
      return double(std::get<1>(FData));
    case 2:
      return std::get<2>(FData);
    case 3: {
      const std::string& text = std::get<3>(FData);
      double result = 0;
      // Text must hold a finite number, whereas a stored float is returned as it is, infinity and
      // NaN included.
      if (ParseFiniteFloat(text, result)) return result;
      NotA(text, "floating point");
    }
    default:
      throw EConvertError("A blob value cannot be read as a number");
  }
}

bool TValue::AsBoolean() const {
  switch (FData.index()) {
    case 0:
      return false;
    case 1:
      return std::get<1>(FData) != 0;
    case 2:
      return std::get<2>(FData) != 0;
    case 3: {
      const std::string& text = std::get<3>(FData);
      const std::string t = UpperCase(TrimBlanks(text));
      if (t == "TRUE" || t == "T" || t == "YES" || t == "Y") return true;
      if (t == "FALSE" || t == "F" || t == "NO" || t == "N") return false;
      double f = 0;
      // Text that is none of the words may still be a number: "2" is true and "0.0" is false.
      // Anything else, empty text included, raises.
      if (ParseFiniteFloat(t, f)) return f != 0;
      NotA(text, "Boolean");
    }
    default:
      throw EConvertError("A blob value cannot be read as a Boolean");
  }
}

// Has a result for each kind of value and raises no conversion error, so TextRef and AsBytes can
// use it in their messages. A blob gives its raw bytes, not a printable form.
std::string TValue::AsString() const {
  switch (FData.index()) {
    case 0:
      return {};
    case 1:
      return std::to_string(std::get<1>(FData));
    case 2:
      return FloatText(std::get<2>(FData));
    case 3:
      return std::get<3>(FData);
    default:
      return std::get<4>(FData).Data;
  }
}

// Unlike AsString it converts nothing: a number raises. The reference points into this value, so
// it must not be used after the value is changed or destroyed.
const std::string& TValue::TextRef() const {
  if (!IsText()) throw EConvertError("The value is not text: '" + AsString() + "'");
  return std::get<3>(FData);
}

const TBytes& TValue::AsBytes() const {
  if (!IsBytes()) throw EConvertError("The value is not a blob: '" + AsString() + "'");
  return std::get<4>(FData);
}

namespace {

// Orders values of different kinds: null, then numbers, then text, then blobs, so the number 5
// sorts before the text "1". Integers and floats share a rank so that they are compared by amount.
int Rank(const TValue& v) {
  if (v.IsNull()) return 0;
  if (v.IsInteger() || v.IsFloat()) return 1;
  if (v.IsText()) return 2;
  return 3;
}

int CompareBytes(const std::string& a, const std::string& b, bool caseInsensitive) {
  if (caseInsensitive) return CompareText(a, b);
  const size_t n = std::min(a.size(), b.size());
  // memcmp compares bytes as unsigned, so bytes above 127 sort after ASCII. Its result may be any
  // nonzero number and is reduced to -1 or 1; when one string begins the other, the shorter sorts
  // first.
  const int r = n ? std::memcmp(a.data(), b.data(), n) : 0;
  if (r != 0) return r < 0 ? -1 : 1;
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

int CompareNumbers(const TValue& a, const TValue& b) {
  // Two integers are compared as integers, since large neighbours could become equal as doubles.
  if (a.IsInteger() && b.IsInteger()) {
    const int64_t x = a.AsInteger(), y = b.AsInteger();
    return x == y ? 0 : (x < y ? -1 : 1);
  }
  if (a.IsInteger() != b.IsInteger()) {
    // An integer against a float: compare without losing the integer's precision.
    const bool flip = b.IsInteger();
    const int64_t i = flip ? b.AsInteger() : a.AsInteger();
    const double f = flip ? a.AsFloat() : b.AsFloat();
    // Holds the order of the integer against the float, whichever side each came from; the return
    // turns the sign when the integer was b. A NaN sorts below every integer.
    int r;
    if (std::isnan(f))
      r = 1;
    else if (f >= 9.3e18)
      r = -1;
    else if (f <= -9.3e18)
      r = 1;
    else {
      // Flooring leaves a fraction that is never negative, so it only matters when the whole parts
      // are equal. For 3 against 3.5 both are 3 and the fraction makes the integer smaller; for -3
      // against -3.5 the floor is -4, so the integer is larger.
      const double whole = std::floor(f);
      const int64_t w = int64_t(whole);
      if (i != w)
        r = i < w ? -1 : 1;
      else
        r = f > whole ? -1 : 0;
    }
    return flip ? -r : r;
  }
  const double x = a.AsFloat(), y = b.AsFloat();
  return x == y ? 0 : (x < y ? -1 : 1);
}

}   // namespace

// The result is -1, 0 or 1. The caseInsensitive flag affects text only; blobs are compared byte
// for byte.
int CompareValues(const TValue& a, const TValue& b, bool caseInsensitive) {
  const int ra = Rank(a), rb = Rank(b);
  if (ra != rb) return ra < rb ? -1 : 1;
  switch (ra) {
    case 0:
      return 0;
    case 1:
      return CompareNumbers(a, b);
    case 2:
      return CompareBytes(a.AsString(), b.AsString(), caseInsensitive);
    default:
      return CompareBytes(a.AsBytes().Data, b.AsBytes().Data, false);
  }
}

// ---------------------------------------------------------------------------
// Text

namespace {
// Only ASCII letters change, so the bytes of UTF-8 multibyte characters pass through intact and
// the locale plays no part.
unsigned char UpperChar(unsigned char c) { return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 32) : c; }
}   // namespace

// Folding to upper case decides where the signs between the two alphabets go: "_" (95) sorts after
// "b", which is compared as "B" (66).
int CompareText(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const unsigned char x = UpperChar(static_cast<unsigned char>(a[i]));
    const unsigned char y = UpperChar(static_cast<unsigned char>(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// Folding never changes the length, so texts of different sizes are told apart without looking at
// their characters.
bool SameText(std::string_view a, std::string_view b) { return a.size() == b.size() && CompareText(a, b) == 0; }

std::string UpperCase(std::string text) {
  for (char& c : text) c = char(UpperChar(static_cast<unsigned char>(c)));
  return text;
}

// ---------------------------------------------------------------------------
// Errors

bool IsRecordDeletedCode(int code) { return code == 8708 || code == 8709 || code == 8710 || code == 10260; }

namespace {
// Supplies the text for what(): the first error's message, its code when that message is empty, or
// a general text for an empty list.
std::string FirstMessage(const std::vector<TDBError>& errors) {
  if (errors.empty()) return "Database engine error";
  if (!errors.front().Message.empty()) return errors.front().Message;
  return "Database engine error " + std::to_string(errors.front().ErrorCode);
}
}   // namespace

EDBEngineError::EDBEngineError(int code, const std::string& message)
    : EDBEngineError(std::vector<TDBError>{{code, message}}) {}

// The base class is initialised before FErrors, so FirstMessage reads the list before it is moved
// away.
EDBEngineError::EDBEngineError(std::vector<TDBError> errors)
    : std::runtime_error(FirstMessage(errors)), FErrors(std::move(errors)) {}

// Looks through the whole list, so a code can be found even when what() shows the message of
// another error.
bool EDBEngineError::HasCode(int code) const {
  for (const auto& e : FErrors)
    if (e.ErrorCode == code) return true;
  return false;
}

// ---------------------------------------------------------------------------
// Field lists

std::vector<std::string> SplitFieldNames(const std::string& names) {
  std::vector<std::string> result;
  size_t start = 0;
  // The last name has no separator after it, so end is set to the size and start then passes it,
  // which ends the loop. Blank entries are dropped: "ID; Name;;" gives "ID" and "Name", and an
  // empty string gives an empty list.
  while (start <= names.size()) {
    size_t end = names.find(';', start);
    if (end == std::string::npos) end = names.size();
    std::string name = TrimBlanks(names.substr(start, end - start));
    if (!name.empty()) result.push_back(std::move(name));
    start = end + 1;
  }
  return result;
}

std::vector<std::string> TIndexDef::FieldList() const { return SplitFieldNames(Fields); }
