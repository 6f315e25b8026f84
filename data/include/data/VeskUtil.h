// Small routines shared by many windows and services: trimming, recipient and
// name lists, date texts, bit fields kept in integer fields, and file helpers.
#pragma once

#include "data/StringList.h"
#include "engine/DataSet.h"
#include "engine/Types.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

// A file could not be created, written or read.
class EInOutError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// ---- Texts and lists ----------------------------------------------------

// Trimming: one routine for each rule; TrimBlanks (engine/Types.h) takes the
// blanks and tabs around a text.
// The text without the blanks (' ') around it; tabs stay.
std::string TrimSpaces(const std::string& text);
// The text without the blanks, tabs, carriage returns and line feeds around it.
std::string TrimBlanksAndLineBreaks(const std::string& text);
// The lines of a text split at CR LF, CR or LF; a last line without a break
// counts, a break at the very end starts no new line, an empty text has none.
std::vector<std::string> SplitLines(const std::string& text);
// Every line of a text split at CR LF, CR or LF: a break at the very end
// gives an empty last line, an empty text one empty line.
std::vector<std::string> TextLines(const std::string& text);

// "true" or "false".
std::string BoolToText(bool value);
// True when nothing but blanks and control characters is left after trimming.
bool IsBlankText(const std::string& text);
// The name without its extension, lower-cased with the first letter upper-cased
// ("REPORT.TXT" gives "Report"); a name without an extension is returned as it is.
std::string FileTitle(const std::string& fileName);
// The parts before and after the first "=". A text without "=" has an empty
// key and the whole text as its value, as a settings line without "=" reads.
void SplitKeyValue(const std::string& text, std::string& key, std::string& value);
// The smaller of two positive positions; 0 when neither is above 0.
int FirstPositive(int a, int b);
// Takes the next item of a recipient or name list off the front of text. Items
// end at ";" or at a carriage return and line feed; leading blanks, ";" and line
// breaks are skipped. An empty result means no items are left.
std::string TakeNextItem(std::string& text);
// Clears list and adds every item of text in order, leaving out repeats (letters
// a to z compared without regard to case).
void SplitItems(TStringList& list, const std::string& text);
// The items with the separator between each two.
std::string JoinText(const std::vector<std::string>& items, const std::string& separator);
// Joins recipients with "; ". With a group list (group id=group name lines),
// an entry "[$id]" becomes "[group name]", lower-cased, when the id has a name.
std::string JoinRecipients(const TStringList& recipients, const TStringList* groups);
// From line start on: deletes a blank line that follows a blank line or stands
// first, so runs of blank lines shrink to one; the last line is never removed.
void CollapseBlankLines(TStringList& list, int start);

// ---- Dates --------------------------------------------------------------

enum TDateOrder { doMDY, doDMY, doYMD };

// How dates and times are written and read as text.
struct TDateTextFormat {
  TDateOrder Order = doMDY;
  char DateSeparator = '/';
  bool Clock24 = false;          // 13:05:00 rather than 1:05:00 PM
  int TwoDigitYearWindow = 50;   // a two-digit year lies at most this many years back
};

TDateTextFormat DateTextFormat();
void SetDateTextFormat(const TDateTextFormat& format);

// Number text with "." or "," as decimal separator; the whole text must be a
// finite number (blanks around it allowed).
bool TryTextToFloat(const std::string& text, double& value);
// Shortest text that reads back as the same number, always with ".".
std::string FloatToText(double value);
// A stored number as it is shown to a reader (a report, a page, a form that
// sends it back): a whole number below 1e21 in all its digits
// (12345678901234567168, never 1.23457e+19), any other as FloatToText.
std::string NumberText(double value);
// The most characters NumberText gives: a sign, 17 digits, the point and a
// three-digit exponent with its sign (-2.2250738585072014e-308). A form's
// number input takes this many, so a stored number is always shown whole.
constexpr int NumberTextMaxLength = 24;
// The largest magnitude up to which a number field keeps every whole number
// exactly (2^53 - 1); a typed number beyond it would be stored changed.
constexpr double MaxExactWholeNumber = 9007199254740991.0;
// Whether value, read from the number text typed, is the number typed: the
// shortest text that reads back as value has the same digits at the same
// places ("0.30000000000000004" is kept; "-1234567890123456.7", read as
// -1234567890123456.75 and shown -1234567890123456.8, is not). Blanks,
// signs, leading and trailing zeros and the exponent's form aside.
bool KeepsTypedNumber(const std::string& text, double value);

// A value that is no moment of the calendar (a damaged stored value, see
// IsValidDateTime) gives InvalidDateText.
std::string DateToText(TDateTime value);       // e.g. 12/31/2000
std::string TimeToText(TDateTime value);       // e.g. 1:05:00 PM
std::string DateTimeToText(TDateTime value);   // date, then the time unless it is midnight
// Date text in the current order and separator; the year may be left out (the
// current year) or have two digits (placed by the year window).
bool TryTextToDate(const std::string& text, TDateTime& value);
// Time text h:mm[:ss[.zzz]] with an optional AM or PM.
bool TryTextToTime(const std::string& text, TDateTime& value);
// A date, then blanks and a time.
bool TryTextToDateTime(const std::string& text, TDateTime& value);

// What a date editor reads from its text: the text must begin with a digit
// and read whole, in the engine's form (year-month-day, optionally a blank or
// "T" and hh:mm[:ss]) or the current form (a date, optionally a blank and a
// time), as a moment other than 0.
bool ReadDateTimeText(const std::string& text, TDateTime& value);
// The one reading of a text a person typed into a field, for every front end
// (the desktop's data controls and dialogs, the web form, the intake and its
// defaults): empty text is none (null). A date-time field reads as
// ReadDateTimeText, a date field the same without a time of day, a time
// field a time (blank text is none); never a bare number. Every other field
// as the field's own conversion takes it (blank text is none for a number;
// -0 is 0). False (value untouched) when the whole text does not read as a
// value of the field, or as a number the field would keep changed: one
// beyond MaxExactWholeNumber, "inf" or "nan", or one with more digits than
// it keeps (KeepsTypedNumber). FieldRefusalText says why.
bool ReadFieldText(const TField& field, const std::string& text, TValue& value);

// The words that refuse a text typed into a field that does not take it, the
// field named by its label (DisplayLabel: the rules' label, as the form shows
// it), the text on one line (cut after 60 characters), and what to type:
//   Est Effort does not take "abc": type a number.
//   Nxt Action does not take "2027-02-31": there is no such date.
//   Est Effort does not take "1.00000000000000001": it would be stored changed, as 1.
// One sentence for every front end; FieldRefusalReason is its part after the
// colon, for a page that words the rest its own way.
std::string FieldRefusalText(const TField& field, const std::string& text);
// A typed or stored text as a refusal shows it: on one line, cut after 60
// characters.
std::string RefusedTextShown(const std::string& text);
std::string FieldRefusalReason(const TField& field, const std::string& text);
// The same sentence for a value that is no field's (a setting of a dialog):
// "% 3D does not take "250": type a whole number from 1 to 100."
std::string RefusalText(const std::string& label, const std::string& text, const std::string& reason);

// A text typed into a field that the field does not take. Its message is
// FieldRefusalText; it names the field and its dataset, so that a window can
// give the field's control the focus back with the text kept.
class EFieldValueError : public EConvertError {
 public:
  EFieldValueError(const TField& field, const std::string& text);
  const std::string& FieldName() const { return FFieldName; }
  const std::string& Label() const { return FLabel; }
  const TDataSet* DataSet() const { return FDataSet; }   // compared only, never used
  const std::string& Typed() const { return FTyped; }

 private:
  std::string FFieldName;
  std::string FLabel;
  const TDataSet* FDataSet = nullptr;
  std::string FTyped;
};

// Writes a typed text into the field as ReadFieldText reads it (empty text
// clears it); a text it does not read raises EFieldValueError and leaves the
// field as it was. The field's other errors (not editing, read-only) pass on
// as they are.
void WriteFieldText(TField& field, const std::string& text);

// A stored moment's text (a settings time stamp, a change record's value),
// never a typed one: 0 for an empty text or one not beginning with a digit;
// otherwise the text as a number, else as date and time, else as a date,
// else 0.
TDateTime StrToDateValue(const std::string& text);
// The text rewritten as date and time (withTime) or as date; a number that is
// no moment of the calendar as InvalidDateText; any other text unchanged.
std::string FormatDateText(const std::string& text, bool withTime);
// The same moment with the milliseconds dropped, and the seconds too unless kept.
TDateTime TrimDateTime(bool keepSeconds, TDateTime value);

// ---- Integer fields -----------------------------------------------------

// The field's integer value AND mask.
inline int FieldBits(const TField& field, int mask) { return int(field.AsInteger()) & mask; }
// Sets the bits of mask in the field to those of value, keeping the others.
inline void SetFieldBits(TField& field, int value, int mask) {
  field.SetAsInteger((int(field.AsInteger()) & ~mask) | (value & mask));
}

// ---- Files --------------------------------------------------------------

// Create the file, or empty it when it exists; EInOutError when that fails.
void CreateEmptyTextFile(const std::string& fileName);
void CreateEmptyFile(const std::string& fileName);
// Total size in bytes of the files directly in folder (hidden ones included,
// sub-folders not entered); 0 for a folder that cannot be read.
int64_t FolderSize(const std::string& folder);

// Sets a flag for the life of a block and gives it back the value it had,
// so guards of one flag nest.
class TFlagGuard {
 public:
  explicit TFlagGuard(bool& flag) : FFlag(flag), FOld(flag) { FFlag = true; }
  ~TFlagGuard() { FFlag = FOld; }
  TFlagGuard(const TFlagGuard&) = delete;
  TFlagGuard& operator=(const TFlagGuard&) = delete;

 private:
  bool& FFlag;
  bool FOld;
};
