// Basic types of the database engine: field types, values, index options and
// engine errors with their numbered entries.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// Field types, numbered as the stored settings and the dialect tables number them.
enum TFieldType : int {
  ftUnknown = 0,
  ftString = 1,
  ftSmallint = 2,
  ftInteger = 3,
  ftWord = 4,
  ftBoolean = 5,
  ftFloat = 6,
  ftCurrency = 7,
  ftBCD = 8,
  ftDate = 9,
  ftTime = 10,
  ftDateTime = 11,
  ftBytes = 12,
  ftVarBytes = 13,
  ftAutoInc = 14,
  ftBlob = 15,
  ftMemo = 16,
  ftGraphic = 17,
  ftFmtMemo = 18,
  ftParadoxOle = 19,
  ftDBaseOle = 20,
  ftTypedBinary = 21,
  ftFieldTypeCount = 30
};

const char* FieldTypeName(TFieldType type);   // "String", "Integer", ...
bool IsNumericType(TFieldType type);          // smallint, integer, word, float, currency, BCD, autoinc
bool IsIntegerType(TFieldType type);          // smallint, integer, word, autoinc
bool IsDateType(TFieldType type);             // date, time, date-time
bool IsBlobType(TFieldType type);             // memo, blob and the other large types

// Date-times are day serials: whole days since 1899-12-30, the fraction is the time of day.
using TDateTime = double;
// The days of a month (1 to 12) of a year of the Gregorian calendar.
int DaysInMonth(int year, int month);
TDateTime EncodeDateTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0, int msec = 0);
// Raises EConvertError for a value that is no moment of the calendar
// (IsValidDateTime): callers that show a stored value test it first.
void DecodeDateTime(TDateTime value, int& year, int& month, int& day, int& hour, int& minute, int& second, int& msec);
// Whether the value is a moment from 0001-01-01 to the end of 9999-12-31, the
// moments a date text names. A stored value outside them (written by an
// older program, a peer or a damaged file) is shown as InvalidDateText and
// never read as a date.
bool IsValidDateTime(TDateTime value);
// The text a date field that holds no moment of the calendar shows in lists,
// pages and reports.
inline constexpr const char* InvalidDateText = "(invalid date)";
TDateTime NowDateTime();   // local time
TDateTime DateOf(TDateTime value);

// Bytes of a blob field.
struct TBytes {
  std::string Data;
  bool operator==(const TBytes&) const = default;
};

// One stored value: null, integer, float, text or bytes.
class TValue {
 public:
  TValue() = default;
  TValue(std::nullptr_t) {}
  TValue(int v) : FData(int64_t(v)) {}
  TValue(int64_t v) : FData(v) {}
  TValue(bool v) : FData(int64_t(v ? 1 : 0)) {}
  TValue(double v) : FData(v) {}
  TValue(const char* v) : FData(std::string(v)) {}
  TValue(std::string v) : FData(std::move(v)) {}
  TValue(TBytes v) : FData(std::move(v)) {}

  bool IsNull() const { return FData.index() == 0; }
  bool IsInteger() const { return FData.index() == 1; }
  bool IsFloat() const { return FData.index() == 2; }
  bool IsText() const { return FData.index() == 3; }
  bool IsBytes() const { return FData.index() == 4; }

  // Conversions; null gives 0, false or the empty text. Text that is not a number
  // raises EConvertError.
  int64_t AsInteger() const;
  double AsFloat() const;
  bool AsBoolean() const;
  std::string AsString() const;
  const TBytes& AsBytes() const;        // raises unless IsBytes()
  const std::string& TextRef() const;   // the text itself, without a copy; raises unless IsText()

  bool operator==(const TValue&) const = default;

  // In-place assignment, for readers that fill many values.
  void SetNull() { FData.emplace<0>(); }
  void SetInteger(int64_t value) { FData.emplace<1>(value); }
  void SetFloat(double value) { FData.emplace<2>(value); }
  // A value that holds a text already keeps its storage for the new one.
  void SetText(const char* text, size_t size) {
    if (auto* held = std::get_if<3>(&FData))
      held->assign(text, size);
    else
      FData.emplace<3>(text, size);
  }
  void SetBytes(const char* data, size_t size) { FData.emplace<4>(TBytes{std::string(data, size)}); }

 private:
  std::variant<std::monostate, int64_t, double, std::string, TBytes> FData;
};

using TValues = std::vector<TValue>;

// Text comparisons of names and keys: only the letters a to z fold to upper
// case, every other byte is compared as it is.
int CompareText(std::string_view a, std::string_view b);   // -1, 0 or 1
bool SameText(std::string_view a, std::string_view b);
std::string UpperCase(std::string text);

// Characters of UTF-8 text: every byte that does not continue a character
// (a field's size counts characters, not bytes).
inline size_t CharacterCount(std::string_view text) {
  size_t count = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++count;
  return count;
}

// The text without the blanks and tabs around it. Trimming by other rules is
// in data/VeskUtil.h.
std::string TrimBlanks(const std::string& text);

// Numbers from text: blanks and tabs around it and a leading "+" are allowed,
// nothing else; false when the text is no number. TextToFloat also reads
// "inf" and "nan".
bool TextToInteger(const std::string& text, int64_t& result);
bool TextToFloat(const std::string& text, double& result);

// Compares two values in index order: null first, numbers before text, text
// compared bytewise, or with a to z upper-cased when caseInsensitive.
int CompareValues(const TValue& a, const TValue& b, bool caseInsensitive = false);

// Error codes the callers branch on.
enum : int {
  DBIERR_NONE = 0,
  DBIERR_RECDELETED = 8708,   // the row is gone (also 8709, 8710, 10260)
  DBIERR_RECNOTFOUND = 8710,
  DBIERR_KEYVIOL = 9729,     // unique or primary key violated
  DBIERR_REQDERR = 9732,     // a required field is blank
  DBIERR_FORMATERR = 9986,   // a value of the wrong type
  DBIERR_NOSUCHTABLE = 10024,
  DBIERR_NOSUCHFIELD = 10025,
  DBIERR_NOSUCHINDEX = 10022,
  DBIERR_TABLEEXISTS = 13060,
  DBIERR_NOTABLESUPPORT = 10027,
  DBIERR_LOCKED = 10241,   // table or record used by another session
  DBIERR_FILELOCKED = 10243,
  DBIERR_NOCURRREC = 8705,    // no current record
  DBIERR_NOTINEDIT = 10245,   // dataset is not in edit or insert state
  DBIERR_NOTOPEN = 10246,
  DBIERR_READONLY = 10763,
  DBIERR_RECLOCKED = 10258,
  DBIERR_OPTRECLOCKED = 10259,   // changed by another user
  DBIERR_DELETEDRECORD = 10260,
  DBIERR_ABORTED = 10790,         // progress hook asked to stop
  DBIERR_CORRUPT = 12034,         // file is not a database or is damaged
  DBIERR_NOSUCHDB = 12035,        // database folder or file missing or unreadable
  DBIERR_SQLERROR = 13059,        // any other error the SQL backend reports
  DBIERR_BUSY = 10242,            // the database stayed locked past the busy timeout
  DBIERR_NOSQLCLIENT = 15879,     // the SQL client (the server's ODBC driver) is not installed
  DBIERR_SQLCLIENTLOAD = 15880,   // the SQL client is installed but cannot be loaded
  DBIERR_ENGINELOAD = 8458,       // the engine's own interface library cannot be loaded
};

// True for the codes that tell the row was deleted by someone else.
bool IsRecordDeletedCode(int code);

struct TDBError {
  int ErrorCode = 0;
  std::string Message;
};

// Every failure of the engine. Errors holds the entries from the most specific
// to the most general; ErrorCode() is the first entry's code.
class EDBEngineError : public std::runtime_error {
 public:
  EDBEngineError(int code, const std::string& message);
  EDBEngineError(std::vector<TDBError> errors);
  int ErrorCode() const { return FErrors.empty() ? 0 : FErrors.front().ErrorCode; }
  int ErrorCount() const { return int(FErrors.size()); }
  const TDBError& Errors(int i) const { return FErrors.at(size_t(i)); }
  const std::vector<TDBError>& ErrorList() const { return FErrors; }
  bool HasCode(int code) const;

 private:
  std::vector<TDBError> FErrors;
};

// A value that cannot be converted to the field's type.
class EConvertError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Silent abort: a dataset operation stopped on purpose (an error handler chose
// daAbort). Callers catch it to end the action without showing an error; the
// dataset keeps the state it had when the operation started.
class EAbort : public std::runtime_error {
 public:
  EAbort() : std::runtime_error("Operation aborted") {}
};

// Index options.
enum TIndexOption : unsigned {
  ixPrimary = 1,
  ixUnique = 2,
  ixDescending = 4,
  ixCaseInsensitive = 8,
};
using TIndexOptions = unsigned;

// Declared definition of one stored field.
struct TFieldDef {
  std::string Name;
  TFieldType DataType = ftUnknown;
  int Size = 0;   // characters of a string field, 0 otherwise
  bool Required = false;
  int FieldNo = 0;   // 1-based position
};

// Declared definition of one index. The primary index has the empty name.
struct TIndexDef {
  std::string Name;
  std::string Fields;   // field names separated by ";"
  TIndexOptions Options = 0;
  std::vector<std::string> FieldList() const;
};

using TFieldDefs = std::vector<TFieldDef>;
using TIndexDefs = std::vector<TIndexDef>;

// Splits "A;B;C" into its names (blanks around each name trimmed).
std::vector<std::string> SplitFieldNames(const std::string& names);
