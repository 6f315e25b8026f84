// Fields: typed access to the current record with the conversions between
// text, numbers, Booleans, date-times and bytes.
#include "engine/DataSet.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

namespace {

// The blanks around the word and its case do not matter, so " yes " reads as true. Any other text,
// the empty one included, gives a return of false and leaves result untouched; ConvertValue
// therefore deals with blank text before it calls this.
bool ParseBoolean(const std::string& raw, bool& result) {
  std::string text = UpperCase(TrimBlanks(raw));
  if (text == "TRUE" || text == "T" || text == "YES" || text == "Y" || text == "1") {
    result = true;
    return true;
  }
  if (text == "FALSE" || text == "F" || text == "NO" || text == "N" || text == "0") {
    result = false;
    return true;
  }
  return false;
}

// Reads digits at pos; false when there are fewer than minDigits.
bool ReadNumber(const std::string& text, size_t& pos, int minDigits, int maxDigits, int& value) {
  int count = 0;
  value = 0;
  // Stops after maxDigits even when more digits follow; they stay at pos for the caller, whose
  // next check then fails on them. With the limits used here, four digits at most, value cannot
  // overflow.
  while (pos < text.size() && count < maxDigits && text[pos] >= '0' && text[pos] <= '9') {
    value = value * 10 + (text[pos] - '0');
    ++pos;
    ++count;
  }
  return count >= minDigits;
}

// Moves pos past the time it read and does not look at what follows, so the caller must check that
// the text ends there. On failure pos may already have moved, while fraction is untouched.
bool ParseTimePart(const std::string& text, size_t& pos, double& fraction) {
  int hour = 0, minute = 0, second = 0, msec = 0;
  if (!ReadNumber(text, pos, 1, 2, hour)) return false;
  if (pos >= text.size() || text[pos] != ':') return false;
  ++pos;
  if (!ReadNumber(text, pos, 2, 2, minute)) return false;
  if (pos < text.size() && text[pos] == ':') {
    ++pos;
    if (!ReadNumber(text, pos, 2, 2, second)) return false;
    if (pos < text.size() && text[pos] == '.') {
      ++pos;
      size_t start = pos;
      if (!ReadNumber(text, pos, 1, 3, msec)) return false;
      // Scales by the number of digits read, not by the value: ".5" reads 5 from one digit and
      // becomes 500, ".05" reads 5 from two digits and becomes 50. Digits after the third are then
      // skipped, so ".1239" is cut to 123.
      for (size_t n = pos - start; n < 3; ++n) msec *= 10;
      while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') ++pos;
    }
  }
  // msec needs no check, as three digits cannot pass 999. "24:00" is refused.
  if (hour > 23 || minute > 59 || second > 59) return false;
  // 1899-12-30 is day zero of a TDateTime, so what remains is the bare fraction of a day: 06:00
  // gives 0.25.
  fraction = EncodeDateTime(1899, 12, 30, hour, minute, second, msec);
  return true;
}

// The engine's own texts of a moment, as AsString writes them: "YYYY-MM-DD",
// "YYYY-MM-DD HH:MM[:SS[.mmm]]" (or with "T") or "HH:MM[:SS]". A bare number
// is no date: a person's typed text is read by the data layer's one reader
// (ReadFieldText), which hands the field a moment, never a text.
bool ParseDateTimeText(const std::string& raw, double& result) {
  std::string text = TrimBlanks(raw);
  if (text.empty()) return false;
  size_t pos = 0;
  int year = 0, month = 0, day = 0;
  size_t probe = 0;
  int first = 0;
  // Looks ahead with probe so that pos stays at the start: "12:30" has too few leading digits and
  // falls through to the time-only reading below. Once four digits and a dash are seen the text
  // counts as a date, and any later mismatch is final.
  if (ReadNumber(text, probe, 4, 4, first) && probe < text.size() && text[probe] == '-') {
    year = first;
    pos = probe + 1;
    if (!ReadNumber(text, pos, 1, 2, month) || pos >= text.size() || text[pos] != '-') return false;
    ++pos;
    if (!ReadNumber(text, pos, 1, 2, day)) return false;
    // The month is tested first so that DaysInMonth is asked only about months 1 to 12.
    if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) || year < 1) return false;
    double value = EncodeDateTime(year, month, day);
    if (pos < text.size()) {
      if (text[pos] != ' ' && text[pos] != 'T') return false;
      ++pos;
      double fraction = 0;
      if (!ParseTimePart(text, pos, fraction)) return false;
      // In a TDateTime the time part counts away from zero, also before day zero. 1899-12-29 06:00
      // is -1 and 0.25, held as -1.25; adding would give -0.75, which is another moment.
      value = value < 0 ? value - fraction : value + fraction;
    }
    if (pos != text.size()) return false;
    result = value;
    return true;
  }
  double fraction = 0;
  pos = 0;
  if (ParseTimePart(text, pos, fraction) && pos == text.size()) {
    result = fraction;
    return true;
  }
  return false;
}

// A number as people write it: the shortest text that reads back as the
// value, in plain digits where they stay short ("100000" and "0.00001",
// never "1e+05" or "1e-05"), with an exponent only far from 1.
std::string FormatFloat(double value) {
  char buffer[64];
  const double magnitude = std::fabs(value);
  // Zero needs its own test because it lies below 1e-9. NaN fails each comparison and so takes the
  // general form. Within these bounds the plain digits fit easily in the 64-byte buffer.
  const bool plain = magnitude == 0 || (magnitude >= 1e-9 && magnitude < 1e21);
  auto [ptr, ec] = plain ? std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed)
                         : std::to_chars(buffer, buffer + sizeof buffer, value);
  if (ec != std::errc()) return std::to_string(value);
  return std::string(buffer, ptr);
}

}   // namespace

// Milliseconds are not written, so reading the text back gives the moment to the second. A value
// outside the calendar gives InvalidDateText before any decoding is tried.
std::string DateTimeFieldText(TDateTime value, TFieldType type) {
  if (!IsValidDateTime(value)) return InvalidDateText;
  int year, month, day, hour, minute, second, msec;
  DecodeDateTime(value, year, month, day, hour, minute, second, msec);
  char buffer[64];
  if (type == ftTime) {
    std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d", hour, minute, second);
  } else if (type == ftDate || (hour == 0 && minute == 0 && second == 0 && msec == 0)) {
    // A date-time at exact midnight is written as the date alone, which ParseDateTimeText reads
    // back as the same value. msec is part of the test, so half a second past midnight still shows
    // "00:00:00".
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", year, month, day);
  } else {
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d", year, month, day, hour, minute, second);
  }
  return buffer;
}

namespace {

// Text of a stored value without regard to a field type.
std::string PlainText(const TValue& value) {
  if (value.IsNull()) return {};
  if (value.IsInteger()) return std::to_string(value.AsInteger());
  if (value.IsFloat()) return FormatFloat(value.AsFloat());
  if (value.IsBytes()) return value.AsBytes().Data;
  return value.AsString();
}

// Being noreturn, it lets the branches of ConvertValue end in a call without a value to return.
// Bytes are shown as "(binary)" so that raw data stays out of the message, and long text is cut to
// 60 bytes.
[[noreturn]] void RaiseBadValue(const TFieldDef& def, const TValue& value, const std::string& why = {}) {
  std::string shown = value.IsBytes() ? std::string("(binary)") : PlainText(value);
  if (shown.size() > 60) shown = shown.substr(0, 60) + "...";
  throw EDBEngineError(DBIERR_FORMATERR, "'" + shown + "' is not a valid value for field '" + def.Name + "'" +
                                             (why.empty() ? std::string() : " (" + why + ")"));
}

// A stored value read as a number: null gives 0, numbers stay as they are and
// text goes through parse; anything else is not what the field's reader wants.
double NumberOfValue(const TValue& value, bool (*parse)(const std::string&, double&), const char* what,
                     const TFieldDef& def) {
  if (value.IsNull()) return 0;
  if (value.IsInteger()) return double(value.AsInteger());
  if (value.IsFloat()) return value.AsFloat();
  double d = 0;
  if (value.IsText() && parse(value.AsString(), d)) return d;
  throw EConvertError("'" + PlainText(value) + "' is not " + what + " (field '" + def.Name + "')");
}

bool IsTextType(TFieldType type) { return type == ftString || type == ftMemo || type == ftFmtMemo; }

bool IsBinaryType(TFieldType type) {
  return type == ftBlob || type == ftGraphic || type == ftBytes || type == ftVarBytes || type == ftParadoxOle ||
         type == ftDBaseOle || type == ftTypedBinary;
}

bool IsFloatType(TFieldType type) { return type == ftFloat || type == ftCurrency || type == ftBCD; }

}   // namespace

// ------------------------------------------------------------------ TField

TField::TField(TDataSet& dataSet, const TFieldDef& def, TFieldKind kind)
    : FDataSet(dataSet), FDef(def), FKind(kind), FRequired(kind == fkData && def.Required) {}

// Brings a value into the form its field type stores: text as a string, integers and Booleans as
// int64_t, floats and date-times as double, binary types as TBytes. Null passes for every type;
// whether a field is required is not checked here. A value that does not fit raises
// EDBEngineError.
TValue TField::ConvertValue(const TFieldDef& def, const TValue& value) {
  if (value.IsNull()) return value;
  TFieldType type = def.DataType;
  if (IsTextType(type)) {
    std::string text = PlainText(value);
    // The limit counts characters, not bytes, so multi-byte text may take more bytes than Size.
    // Memos have no limit, nor has a string field whose Size is 0.
    if (type == ftString && def.Size > 0 && CharacterCount(text) > size_t(def.Size))
      RaiseBadValue(def, value, "longer than " + std::to_string(def.Size) + " characters");
    return TValue(std::move(text));
  }
  if (IsIntegerType(type)) {
    int64_t result = 0;
    if (value.IsInteger()) {
      result = value.AsInteger();
    } else if (value.IsFloat()) {
      double d = value.AsFloat();
      // 9.0e18 lies just under the int64_t limit of about 9.22e18, which keeps llround in range.
      // NaN would slip past the comparison, hence the isfinite test.
      if (!std::isfinite(d) || std::fabs(d) > 9.0e18) RaiseBadValue(def, value);
      // Halves round away from zero: 2.5 gives 3 and -2.5 gives -3. Text is stricter, as "2.5" is
      // refused below.
      result = std::llround(d);
    } else if (value.IsText()) {
      const std::string& text = value.AsString();
      // Blank text means no value, so it becomes null instead of an error; the Boolean, float and
      // date branches do the same.
      if (TrimBlanks(text).empty()) return TValue();
      double d = 0;
      if (!TextToInteger(text, result)) {
        // The fallback takes text that only reads as a float, provided it is a whole number.
        // Infinity fails the size test and NaN fails the comparison with its floor.
        if (!TextToFloat(text, d) || d != std::floor(d) || std::fabs(d) > 9.0e18) RaiseBadValue(def, value);
        result = int64_t(d);
      }
    } else {
      RaiseBadValue(def, value);
    }
    // The range is checked after rounding: for ftSmallint 32767.4 becomes 32767 and passes, while
    // 32767.6 becomes 32768 and is refused. Integer types other than ftSmallint and ftWord get the
    // 32-bit range.
    int64_t low = std::numeric_limits<int32_t>::min(), high = std::numeric_limits<int32_t>::max();
    if (type == ftSmallint) low = -32768, high = 32767;
    if (type == ftWord) low = 0, high = 65535;
    if (result < low || result > high) RaiseBadValue(def, value, "out of range");
    return TValue(result);
  }
  if (type == ftBoolean) {
    // Any number other than 0 is stored as 1, so a converted Boolean is 0 or 1.
    if (value.IsInteger()) return TValue(int64_t(value.AsInteger() != 0 ? 1 : 0));
    if (value.IsFloat()) return TValue(int64_t(value.AsFloat() != 0 ? 1 : 0));
    if (value.IsText()) {
      if (TrimBlanks(value.AsString()).empty()) return TValue();
      bool b = false;
      if (!ParseBoolean(value.AsString(), b)) RaiseBadValue(def, value);
      return TValue(int64_t(b ? 1 : 0));
    }
    RaiseBadValue(def, value);
  }
  if (IsFloatType(type) || IsDateType(type)) {
    double result = 0;
    if (value.IsInteger()) {
      result = double(value.AsInteger());
    } else if (value.IsFloat()) {
      result = value.AsFloat();
    } else if (value.IsText()) {
      if (TrimBlanks(value.AsString()).empty()) return TValue();
      // Typed text never gives "inf" or "nan": a field takes numbers only.
      bool ok = IsDateType(type) ? ParseDateTimeText(value.AsString(), result) : TextToFloat(value.AsString(), result);
      if (!ok || !std::isfinite(result)) RaiseBadValue(def, value);
    } else {
      RaiseBadValue(def, value);
    }
    if (IsDateType(type) && !std::isfinite(result)) RaiseBadValue(def, value);
    // trunc cuts towards zero, which fits the sign rule of the time part: -1.25 becomes -1, the
    // same day. floor would give -2, the day before.
    if (type == ftDate) result = std::trunc(result);
    // Drops the day and the sign, so -1.25 and 1.25 both leave 0.25, 06:00.
    if (type == ftTime) result = std::fabs(result - std::trunc(result));
    return TValue(result);
  }
  if (IsBinaryType(type)) {
    TBytes bytes;
    if (value.IsBytes())
      bytes = value.AsBytes();
    else if (value.IsText())
      bytes.Data = value.AsString();
    else
      RaiseBadValue(def, value);
    // Here Size counts bytes; the blob types are not limited.
    if ((type == ftBytes || type == ftVarBytes) && def.Size > 0 && bytes.Data.size() > size_t(def.Size))
      RaiseBadValue(def, value, "longer than " + std::to_string(def.Size) + " bytes");
    return TValue(std::move(bytes));
  }
  // A type that belongs to none of the groups above keeps its value unconverted.
  return value;
}

// A width set on the field wins. The defaults otherwise fit the longest usual text: 6 for
// "-32768", 11 for "-2147483648", 5 for "False", 19 for a full date and time.
int TField::DisplayWidth() const {
  if (FDisplayWidth > 0) return FDisplayWidth;
  switch (FDef.DataType) {
    case ftString:
      return FDef.Size > 0 ? FDef.Size : 20;
    case ftSmallint:
      return 6;
    case ftInteger:
    case ftAutoInc:
      return 11;
    case ftWord:
      return 5;
    case ftBoolean:
      return 5;
    case ftFloat:
    case ftCurrency:
    case ftBCD:
      return 10;
    case ftDate:
      return 10;
    case ftTime:
      return 8;
    case ftDateTime:
      return 19;
    case ftBytes:
    case ftVarBytes:
      return FDef.Size > 0 ? FDef.Size * 2 : 10;
    default:
      return 10;
  }
}

int TField::Index() const {
  for (size_t i = 0; i < FDataSet.FFields.size(); ++i)
    if (FDataSet.FFields[i].get() == this) return int(i);
  return -1;
}

// An index out of range is clamped to the first or last place. Moving to the current place returns
// early, without a data event.
void TField::SetIndex(int index) {
  auto& fields = FDataSet.FFields;
  int current = Index();
  if (current < 0 || fields.empty()) return;
  if (index < 0) index = 0;
  if (index >= int(fields.size())) index = int(fields.size()) - 1;
  if (index == current) return;
  // The owning pointer is taken out first, so that erase destroys an empty slot and not this
  // field. As the insert follows the erase, index is the final position: moving A to 2 in A B C D
  // gives B C D, then B C A D.
  auto self = std::move(fields[size_t(current)]);
  fields.erase(fields.begin() + current);
  fields.insert(fields.begin() + index, std::move(self));
  FDataSet.IndexFieldNames();   // what was kept by position holds no more
  FDataSet.DataEvent();
}

bool TField::IsNull() const { return FDataSet.BufferValue(FBufferIndex).IsNull(); }

void TField::Clear() { SetValue(TValue()); }

TValue TField::Value() const { return FDataSet.BufferValue(FBufferIndex); }

TValue TField::OldValue() const { return FDataSet.OldBufferValue(FBufferIndex); }

// The other setters end up here, so the read-only rule and the conversion hold for them too.
// Calculating fields may still write a read-only one. ConvertValue runs before the buffer is
// touched, so a refused value leaves the old one in place.
void TField::SetValue(const TValue& value) {
  if (FReadOnly && FDataSet.State() != dsCalcFields)
    throw EDBEngineError(DBIERR_READONLY, "Field '" + FDef.Name + "' cannot be modified");
  FDataSet.SetBufferValue(FBufferIndex, ConvertValue(FDef, value));
}

std::string TField::AsString() const {
  const TValue& value = FDataSet.BufferValue(FBufferIndex);
  if (value.IsNull()) return {};
  TFieldType type = FDef.DataType;
  if (type == ftBoolean && (value.IsInteger() || value.IsFloat())) return value.AsFloat() != 0 ? "True" : "False";
  if (IsDateType(type) && (value.IsInteger() || value.IsFloat())) return DateTimeFieldText(value.AsFloat(), type);
  // Numbers were handled above, so this catches stored text or bytes that name no moment. Text
  // that does name one is returned as it is stored.
  if (IsDateType(type) && HoldsInvalidDate()) return InvalidDateText;
  return PlainText(value);
}

void TField::SetAsString(const std::string& value) { SetValue(TValue(value)); }

int64_t TField::AsInteger() const {
  const TValue& value = FDataSet.BufferValue(FBufferIndex);
  if (value.IsNull()) return 0;
  if (value.IsInteger()) return value.AsInteger();
  if (value.IsFloat()) return std::llround(value.AsFloat());
  if (value.IsText()) {
    int64_t result = 0;
    double d = 0;
    // The integer reading comes first to keep large values exact: 9007199254740993 read through a
    // double would come back as 9007199254740992.
    if (TextToInteger(value.AsString(), result)) return result;
    if (TextToFloat(value.AsString(), d)) return std::llround(d);
    bool b = false;
    // Words such as "yes" count as 1 only in a Boolean field; elsewhere they raise EConvertError.
    if (FDef.DataType == ftBoolean && ParseBoolean(value.AsString(), b)) return b ? 1 : 0;
  }
  throw EConvertError("'" + PlainText(value) + "' is not a valid integer value (field '" + FDef.Name + "')");
}

void TField::SetAsInteger(int64_t value) { SetValue(TValue(value)); }

double TField::AsFloat() const {
  return NumberOfValue(FDataSet.BufferValue(FBufferIndex), TextToFloat, "a valid floating point value", FDef);
}

void TField::SetAsFloat(double value) { SetValue(TValue(value)); }

// Null gives 0, which is also the moment 1899-12-30 00:00, so IsNull is needed to tell them apart.
// Unreadable text gives NaN without an exception, while bytes still raise EConvertError.
TDateTime TField::AsDateTime() const {
  const TValue& value = FDataSet.BufferValue(FBufferIndex);
  double moment = 0;
  // A stored text that names no moment is no date: not a number either.
  if (value.IsText() && !ParseDateTimeText(value.AsString(), moment)) return std::numeric_limits<double>::quiet_NaN();
  return NumberOfValue(value, ParseDateTimeText, "a valid date and time", FDef);
}

// Null is an empty date, not an invalid one. Bytes in a date field count as invalid. AsString and
// Text both rely on this test.
bool TField::HoldsInvalidDate() const {
  if (!IsDateType(FDef.DataType)) return false;
  const TValue& value = FDataSet.BufferValue(FBufferIndex);
  if (value.IsNull()) return false;
  if (value.IsInteger() || value.IsFloat()) return !IsValidDateTime(value.AsFloat());
  double moment = 0;
  return !value.IsText() || !ParseDateTimeText(value.AsString(), moment);
}

void TField::SetAsDateTime(TDateTime value) { SetValue(TValue(value)); }

// Null reads as false, but blank or unknown text raises EConvertError.
bool TField::AsBoolean() const {
  const TValue& value = FDataSet.BufferValue(FBufferIndex);
  if (value.IsNull()) return false;
  if (value.IsInteger()) return value.AsInteger() != 0;
  if (value.IsFloat()) return value.AsFloat() != 0;
  if (value.IsText()) {
    bool b = false;
    if (ParseBoolean(value.AsString(), b)) return b;
  }
  throw EConvertError("'" + PlainText(value) + "' is not a valid Boolean value (field '" + FDef.Name + "')");
}

// Text fields get the same words that AsString writes for a Boolean field, which ParseBoolean
// reads back.
void TField::SetAsBoolean(bool value) {
  if (IsTextType(FDef.DataType))
    SetValue(TValue(value ? "True" : "False"));
  else
    SetValue(TValue(value));
}

// Values other than bytes go through PlainText, not AsString, so the field type plays no part: a
// Boolean stored as 1 gives "1" here and "True" there.
TBytes TField::AsBytes() const {
  const TValue& value = FDataSet.BufferValue(FBufferIndex);
  if (value.IsBytes()) return value.AsBytes();
  return TBytes{PlainText(value)};
}

void TField::SetAsBytes(const TBytes& value) { SetValue(TValue(value)); }

// The handler gets the text by reference and may replace it; the last argument is true for display
// and false for the editing text of Text(). The const_cast is needed because handlers take a
// non-const field.
std::string TField::DisplayText() const {
  std::string text = AsString();
  if (OnGetText) OnGetText(const_cast<TField&>(*this), text, true);
  return text;
}

std::string TField::Text() const {
  // A moment the calendar does not have is edited from an empty text.
  std::string text = HoldsInvalidDate() ? std::string() : AsString();
  if (OnGetText) OnGetText(const_cast<TField&>(*this), text, false);
  return text;
}

// A handler takes over completely, empty text included, and must store the value itself. Without
// one, empty text stores null, also in a string field, whereas SetAsString passes the empty text
// on to the conversion.
void TField::SetText(const std::string& text) {
  if (OnSetText)
    OnSetText(*this, text);
  else if (text.empty())
    Clear();
  else
    SetAsString(text);
}
