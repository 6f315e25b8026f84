/*
 * Converts text to lists, numbers, dates and field values and back, and words the reason when a
 * typed text is refused. The date readers and writers share one format, kept under a lock and
 * copied out for use. WriteFieldText has ReadFieldText parse the input and stores the result only
 * on success; otherwise it throws an error whose message comes from a second look at the same
 * text. The Try and Read functions set their result only when they succeed, so they can be chained
 * on one variable. A few file helpers close the set.
 */
#include "data/VeskUtil.h"

#include <QString>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace {

// The cast matters: where char is signed, the bytes of a UTF-8 letter are negative and would
// otherwise count as blanks.
bool IsBlankChar(char c) { return static_cast<unsigned char>(c) <= ' '; }

std::string TrimCharacters(const std::string& text, const char* characters) {
  size_t first = text.find_first_not_of(characters);
  if (first == std::string::npos) return {};
  size_t last = text.find_last_not_of(characters);
  return text.substr(first, last - first + 1);
}

// An empty text is refused, so that std::stoi never sees one. Callers also limit the length, which
// keeps std::stoi from overflowing.
bool AllDigits(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

int CurrentYear() {
  int year, month, day, hour, minute, second, msec;
  DecodeDateTime(NowDateTime(), year, month, day, hour, minute, second, msec);
  return year;
}

std::string TwoDigits(int value) {
  std::string text = std::to_string(value);
  return text.size() < 2 ? "0" + text : text;
}

// Guards CurrentFormat, which must be reached only through DateTextFormat and SetDateTextFormat,
// so that no reader sees a half-changed format.
std::mutex FormatLock;
TDateTextFormat CurrentFormat;

}   // namespace

// ---- Texts and lists ----------------------------------------------------

std::string TrimSpaces(const std::string& text) { return TrimCharacters(text, " "); }

std::string TrimBlanksAndLineBreaks(const std::string& text) { return TrimCharacters(text, " \t\r\n"); }

// A line break ends a line rather than starting a new one: "a\n" gives one line and an empty text
// gives none. TextLines counts the other way.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  const size_t size = text.size();
  while (start < size) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    // CR LF is one break and takes two characters; a lone CR or LF takes one.
    start = end + ((text[end] == '\r' && end + 1 < size && text[end + 1] == '\n') ? 2 : 1);
  }
  return lines;
}

// There is one line more than there are breaks: an empty text gives one empty line, and "a\n"
// gives "a" and an empty line. The list starts with one element so that lines.back() is valid from
// the first character on.
std::vector<std::string> TextLines(const std::string& text) {
  std::vector<std::string> lines(1);
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      lines.emplace_back();
    } else {
      lines.back() += c;
    }
  }
  return lines;
}

std::string BoolToText(bool value) { return value ? "true" : "false"; }

// An empty text counts as blank, and so does one made only of control characters.
bool IsBlankText(const std::string& text) {
  for (char c : text)
    if (!IsBlankChar(c)) return false;
  return true;
}

std::string FileTitle(const std::string& fileName) {
  size_t nameStart = fileName.find_last_of("/\\");
  nameStart = nameStart == std::string::npos ? 0 : nameStart + 1;
  size_t dot = fileName.rfind('.');
  // A dot before the last slash belongs to a folder, so "a.b/name" has no extension and is
  // returned unchanged, without the change of case below.
  if (dot == std::string::npos || dot < nameStart) return fileName;
  const std::string extension = fileName.substr(dot);
  const QString title = QString::fromStdString(fileName.substr(0, fileName.find(extension))).toLower();
  if (title.isEmpty()) return {};
  return (title.left(1).toUpper() + title.mid(1)).toStdString();
}

// Splits at the first '=', so the value may hold more of them: "a=b=c" gives "a" and "b=c".
// Without any '=' the whole text is the value and the key is empty.
void SplitKeyValue(const std::string& text, std::string& key, std::string& value) {
  size_t pos = text.find('=');
  if (pos == std::string::npos) {
    key.clear();
    value = text;
    return;
  }
  key = text.substr(0, pos);
  value = text.substr(pos + 1);
}

// Gives the smaller of the two when both are positive, else the positive one, else 0. Zero and
// negative numbers count as absent.
int FirstPositive(int a, int b) {
  if (a > 0 && b > 0) return a < b ? a : b;
  if (a > 0) return a;
  if (b > 0) return b;
  return 0;
}

// Cuts the first item off the text and returns it. Leading blanks, semicolons and line breaks are
// skipped first, so an empty result can only mean that nothing is left; SplitItems relies on this
// to end its loop. From " ;a; b" it returns "a" and leaves " b".
std::string TakeNextItem(std::string& text) {
  size_t start = text.find_first_not_of(" ;\r\n");
  if (start == std::string::npos) {
    text.clear();
    return {};
  }
  text.erase(0, start);
  size_t semicolon = text.find(';');
  size_t lineBreak = text.find("\r\n");
  // npos is the largest size_t, so the minimum picks whichever separator exists and is npos only
  // when both are missing.
  size_t end = std::min(semicolon, lineBreak);
  if (end == std::string::npos) {
    std::string item = text;
    text.clear();
    return item;
  }
  std::string item = text.substr(0, end);
  // Removes the separator too: one character for a semicolon, two for CR LF.
  text.erase(0, end + (end == semicolon ? 1 : 2));
  return item;
}

// Works on a copy, since TakeNextItem eats its argument. An item the list already contains is
// skipped, so the first occurrence sets the order.
void SplitItems(TStringList& list, const std::string& text) {
  list.Clear();
  std::string rest = text;
  for (std::string item = TakeNextItem(rest); !item.empty(); item = TakeNextItem(rest))
    if (!list.Contains(item)) list.Add(item);
}

std::string JoinText(const std::vector<std::string>& items, const std::string& separator) {
  std::string result;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) result += separator;
    result += items[i];
  }
  return result;
}

// Joins the entries with "; ". When groups are given, an entry of the form "[$key]" is replaced by
// the name found for that key, in brackets; an entry whose key is not found stays as it is.
std::string JoinRecipients(const TStringList& recipients, const TStringList* groups) {
  TStringList groupNames;
  if (groups)
    for (const std::string& line : *groups) groupNames.Add(LowerCase(line));
  std::string result;
  for (const std::string& entry : recipients) {
    std::string text = entry;
    // More than three characters means at least one between "[$" and "]". For "[$ab]", five long,
    // substr(2, 2) gives "ab". Both sides of the look-up are lower-cased, so case does not matter.
    if (groups && text.size() > 3 && text.compare(0, 2, "[$") == 0 && text.back() == ']') {
      const std::string name = groupNames.Values(LowerCase(text.substr(2, text.size() - 3)));
      if (!name.empty()) text = "[" + name + "]";
    }
    if (!result.empty()) result += "; ";
    result += text;
  }
  return result;
}

// Leaves at most one blank line in a row and none at the very top. The line before start is looked
// at too, so a blank line at start goes when its predecessor is blank. With start 0, the lines "",
// "a", "", "", "b" become "a", "", "b".
void CollapseBlankLines(TStringList& list, int start) {
  int i = start < 0 ? 0 : start;
  // The last line is never removed, even when blank. After a deletion i stays, because the next
  // line has moved into its place; Count is read anew on each turn for the same reason.
  while (i < list.Count() - 1) {
    if (IsBlankText(list[i]) && (i == 0 || IsBlankText(list[i - 1])))
      list.Delete(i);
    else
      ++i;
  }
}

// ---- Dates --------------------------------------------------------------

TDateTextFormat DateTextFormat() {
  // The caller gets a copy, so one function can work with a consistent format even if another
  // thread sets a new one meanwhile.
  std::lock_guard<std::mutex> lock(FormatLock);
  return CurrentFormat;
}

void SetDateTextFormat(const TDateTextFormat& format) {
  std::lock_guard<std::mutex> lock(FormatLock);
  CurrentFormat = format;
}

// Reads a decimal number with either a point or a comma as the decimal sign, whatever the locale.
// Blanks around it are dropped, and so is a leading '+', which std::from_chars does not accept.
bool TryTextToFloat(const std::string& text, double& value) {
  std::string number = TrimSpaces(text);
  if (!number.empty() && number.front() == '+') number.erase(0, 1);
  if (number.empty()) return false;
  size_t comma = number.find(',');
  if (comma != std::string::npos) {
    // A comma is only ever the decimal sign: "1,5" is 1.5, while "1,234.5" and "1,2,3" are refused
    // instead of being read with thousands separators.
    if (number.find('.') != std::string::npos || number.find(',', comma + 1) != std::string::npos) return false;
    number[comma] = '.';
  }
  for (size_t i = 0; i < number.size(); ++i) {   // no "inf", "nan" or other words
    const char c = number[i];
    const bool exponentSign = c == '+' && i > 0 && (number[i - 1] == 'e' || number[i - 1] == 'E');   // 1e+21
    if (!((c >= '0' && c <= '9') || c == '.' || c == '-' || c == 'e' || c == 'E' || exponentSign)) return false;
  }
  double result = 0;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), result);
  // std::from_chars stops at the first character it cannot use, so the end must be checked: "1-2"
  // passes the character test above but reads only the 1.
  if (ec != std::errc() || end != number.data() + number.size() || !std::isfinite(result)) return false;
  value = result;
  return true;
}

// Writes the shortest text that reads back as the same double. That may be an exponent form, as
// "5e+06" for five million; NumberText avoids this for whole numbers.
std::string FloatToText(double value) {
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  if (ec != std::errc()) return "0";
  return std::string(buffer, end);
}

namespace {

// A number text as its significant digits (no leading or trailing zeros)
// and the power of ten of the place before the first: 0.<digits> x 10^Point.
// False for a text that is no plain decimal number.
bool DecimalDigits(const std::string& text, std::string& digits, long& point) {
  // Signs are skipped, not reported. "0.050" gives the digits "5" and point -1, that is 0.5 x
  // 10^-1; "1200" gives "12" and point 4. Two spellings of one number thus give the same pair.
  size_t i = 0;
  const size_t size = text.size();
  while (i < size && (text[i] == ' ' || text[i] == '\t')) ++i;
  if (i < size && (text[i] == '+' || text[i] == '-')) ++i;
  digits.clear();
  point = 0;
  bool seenPoint = false, seenDigit = false;
  for (; i < size; ++i) {
    const char c = text[i];
    if (c >= '0' && c <= '9') {
      seenDigit = true;
      if (digits.empty() && c == '0') {
        if (seenPoint) --point;   // a zero after the point and before the first digit
        continue;
      }
      digits += c;
      if (!seenPoint) ++point;
    } else if ((c == '.' || c == ',') && !seenPoint) {
      seenPoint = true;
    } else {
      break;
    }
  }
  if (!seenDigit) return false;
  if (i < size && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool negative = false;
    if (i < size && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    long exponent = 0;
    bool any = false;
    for (; i < size && text[i] >= '0' && text[i] <= '9'; ++i) {
      any = true;
      // Stops taking in digits once the exponent has six of them, so a very long exponent cannot
      // overflow the long. The remaining digits are still consumed, since the text must be read to
      // its end.
      if (exponent < 100000) exponent = exponent * 10 + (text[i] - '0');
    }
    if (!any) return false;
    point += negative ? -exponent : exponent;
  }
  while (i < size && (text[i] == ' ' || text[i] == '\t')) ++i;
  if (i != size) return false;
  while (!digits.empty() && digits.back() == '0') digits.pop_back();
  // Zero has no significant digits, so its point is set to 0; otherwise "0.00" and "0" would
  // differ.
  if (digits.empty()) point = 0;
  return true;
}

}   // namespace

// Tells whether the double still holds the number as typed, by comparing digits and point of the
// text with those of the value's shortest form. "0.10" matches 0.1, but a number typed with 20
// significant digits does not come back whole and gives false. Signs are not compared.
bool KeepsTypedNumber(const std::string& text, double value) {
  std::string typed, kept;
  long typedPoint = 0, keptPoint = 0;
  if (!DecimalDigits(text, typed, typedPoint)) return false;
  if (!DecimalDigits(FloatToText(std::fabs(value)), kept, keptPoint)) return false;
  return typed == kept && typedPoint == keptPoint;
}

std::string NumberText(double value) {
  if (value == 0) return "0";   // never "-0"
  // Only whole numbers below 1e21 are written out in full, so five million reads "5000000".
  // Fractions and larger values take the shortest form.
  if (!std::isfinite(value) || value != std::trunc(value) || std::fabs(value) >= 1e21) return FloatToText(value);
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  if (ec != std::errc()) return FloatToText(value);
  return std::string(buffer, end);
}

// A value outside the calendar gives InvalidDateText before anything is decoded. Only the
// year-first order pads month and day to two digits; the month-first order is also what any
// unlisted order value falls back to.
std::string DateToText(TDateTime value) {
  if (!IsValidDateTime(value)) return InvalidDateText;
  int year, month, day, hour, minute, second, msec;
  DecodeDateTime(value, year, month, day, hour, minute, second, msec);
  const TDateTextFormat format = DateTextFormat();
  const std::string sep(1, format.DateSeparator);
  switch (format.Order) {
    case doDMY:
      return std::to_string(day) + sep + std::to_string(month) + sep + std::to_string(year);
    case doYMD:
      return std::to_string(year) + sep + TwoDigits(month) + sep + TwoDigits(day);
    case doMDY:
      break;
  }
  return std::to_string(month) + sep + std::to_string(day) + sep + std::to_string(year);
}

std::string TimeToText(TDateTime value) {
  if (!IsValidDateTime(value)) return InvalidDateText;
  int year, month, day, hour, minute, second, msec;
  DecodeDateTime(value, year, month, day, hour, minute, second, msec);
  if (DateTextFormat().Clock24) return TwoDigits(hour) + ":" + TwoDigits(minute) + ":" + TwoDigits(second);
  // On the 12-hour clock hours 0 and 12 both show as 12: 0:05 is "12:05:00 AM" and 13:05 is
  // "1:05:00 PM".
  const int hour12 = hour % 12 == 0 ? 12 : hour % 12;
  return std::to_string(hour12) + ":" + TwoDigits(minute) + ":" + TwoDigits(second) + (hour < 12 ? " AM" : " PM");
}

std::string DateTimeToText(TDateTime value) {
  if (!IsValidDateTime(value)) return InvalidDateText;
  int year, month, day, hour, minute, second, msec;
  DecodeDateTime(value, year, month, day, hour, minute, second, msec);
  // Midnight to the millisecond is shown as a date alone, so a moment at exactly 0:00 looks the
  // same as a date without a time.
  if (hour == 0 && minute == 0 && second == 0 && msec == 0) return DateToText(value);
  return DateToText(value) + " " + TimeToText(value);
}

// Reads two or three numbers in the current order, divided by the current separator. Two numbers
// are day and month of this year; the day comes first only in the day-first order.
bool TryTextToDate(const std::string& text, TDateTime& value) {
  const TDateTextFormat format = DateTextFormat();
  std::vector<std::string> parts;
  std::string rest = TrimSpaces(text);
  for (;;) {
    size_t sep = rest.find(format.DateSeparator);
    parts.push_back(TrimSpaces(rest.substr(0, sep)));
    if (sep == std::string::npos) break;
    rest.erase(0, sep + 1);
  }
  if (parts.size() < 2 || parts.size() > 3) return false;
  // At most four digits each, which keeps std::stoi below from throwing. Signs and empty parts, as
  // in "1//2", are refused here.
  for (const std::string& part : parts)
    if (!AllDigits(part) || part.size() > 4) return false;
  int year = 0, month = 0, day = 0;
  size_t yearDigits = 4;
  if (parts.size() == 2) {
    year = CurrentYear();
    int a = std::stoi(parts[0]), b = std::stoi(parts[1]);
    if (format.Order == doDMY) {
      day = a;
      month = b;
    } else {
      month = a;
      day = b;
    }
  } else {
    // These are the positions of year, month and day among the parts. The starting values are the
    // month-first order.
    size_t y = 2, m = 0, d = 1;
    if (format.Order == doDMY) {
      d = 0;
      m = 1;
      y = 2;
    } else if (format.Order == doYMD) {
      y = 0;
      m = 1;
      d = 2;
    }
    year = std::stoi(parts[y]);
    month = std::stoi(parts[m]);
    day = std::stoi(parts[d]);
    yearDigits = parts[y].size();
  }
  // A year of one or two digits is placed in the hundred years that begin at the window's start.
  // With a window of 50 in 2025 that start is 1975: 80 becomes 1980, while 30 becomes 1930, lies
  // before 1975 and moves to 2030. With a window of 0 the current century is simply added.
  if (yearDigits <= 2) {
    const int centuryBase = CurrentYear() - format.TwoDigitYearWindow;
    year += centuryBase / 100 * 100;
    if (format.TwoDigitYearWindow > 0 && year < centuryBase) year += 100;
  }
  // EncodeDateTime does the check of month and day; its exception becomes a plain false here.
  try {
    value = EncodeDateTime(year, month, day);
  } catch (const EConvertError&) {
    return false;
  }
  return true;
}

// Reads "H:MM" or "H:MM:SS", with milliseconds allowed after the seconds and AM or PM at the end.
// The result is a fraction of a day, from 0 to just below 1.
bool TryTextToTime(const std::string& text, TDateTime& value) {
  std::string rest = TrimSpaces(text);
  int marker = 0;   // 1 AM, 2 PM
  if (rest.size() >= 2) {
    const std::string tail = UpperCase(rest.substr(rest.size() - 2));
    if (tail == "AM" || tail == "PM") {
      marker = tail == "AM" ? 1 : 2;
      rest = TrimSpaces(rest.substr(0, rest.size() - 2));
    }
  }
  std::string msecText;
  size_t dot = rest.find('.');
  if (dot != std::string::npos) {
    msecText = rest.substr(dot + 1);
    rest.erase(dot);
    if (!AllDigits(msecText) || msecText.size() > 3) return false;
  }
  std::vector<std::string> parts;
  for (;;) {
    size_t colon = rest.find(':');
    parts.push_back(rest.substr(0, colon));
    if (colon == std::string::npos) break;
    rest.erase(0, colon + 1);
  }
  if (parts.size() < 2 || parts.size() > 3) return false;
  for (const std::string& part : parts)
    if (!AllDigits(part) || part.size() > 2) return false;
  // A fraction belongs to seconds, so "10:30.5" is refused.
  if (!msecText.empty() && parts.size() < 3) return false;
  int hour = std::stoi(parts[0]);
  const int minute = std::stoi(parts[1]);
  const int second = parts.size() == 3 ? std::stoi(parts[2]) : 0;
  int msec = 0;
  // The digits are a decimal fraction, so they are filled up on the right: ".5" is 500
  // milliseconds, not 5.
  if (!msecText.empty()) {
    while (msecText.size() < 3) msecText += '0';
    msec = std::stoi(msecText);
  }
  if (marker) {
    if (hour < 1 || hour > 12) return false;
    // 12 AM becomes hour 0 and 12 PM stays 12, because 12 % 12 is 0 before the afternoon's 12
    // hours are added.
    hour = hour % 12 + (marker == 2 ? 12 : 0);
  }
  if (hour > 23 || minute > 59 || second > 59) return false;
  // For 13:30 this is 48600000 / 86400000 = 0.5625.
  value = (hour * 3600000.0 + minute * 60000.0 + second * 1000.0 + msec) / 86400000.0;
  return true;
}

bool TryTextToDateTime(const std::string& text, TDateTime& value) {
  const std::string trimmed = TrimSpaces(text);
  // Splits at the first blank, so a blank before AM or PM stays with the time. A text without any
  // blank is not a date with a time and is left to TryTextToDate.
  size_t blank = trimmed.find(' ');
  if (blank == std::string::npos) return false;
  TDateTime date = 0, time = 0;
  if (!TryTextToDate(trimmed.substr(0, blank), date) || !TryTextToTime(trimmed.substr(blank + 1), time)) return false;
  // Below day zero the time of day counts away from zero: day -2 at 6:00 is -2.25, not -1.75.
  value = date >= 0 ? date + time : date - time;
  return true;
}

namespace {

// The engine's own date text: "YYYY-MM-DD", optionally a blank (or "T") and
// "HH:MM[:SS]"; the whole text.
bool ReadEngineDateText(const std::string& text, TDateTime& value) {
  size_t at = 0;
  // Reads up to `most` digits from the shared position and moves it past them; false when there
  // were fewer than `least`. The limit also keeps the number from overflowing.
  const auto number = [&](size_t least, size_t most, int& out) {
    size_t digits = 0;
    out = 0;
    while (at < text.size() && digits < most && text[at] >= '0' && text[at] <= '9') {
      out = out * 10 + (text[at++] - '0');
      ++digits;
    }
    return digits >= least;
  };
  // Moves on only when the character matches, so it can also be used to ask whether a part
  // follows, as for the seconds below.
  const auto separator = [&](char c) { return at < text.size() && text[at] == c ? (++at, true) : false; };
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!number(4, 4, year) || !separator('-') || !number(1, 2, month) || !separator('-') || !number(1, 2, day))
    return false;
  if (at < text.size()) {
    if (text[at] != ' ' && text[at] != 'T') return false;
    ++at;
    if (!number(1, 2, hour) || !separator(':') || !number(2, 2, minute)) return false;
    if (separator(':') && !number(2, 2, second)) return false;
  }
  // Anything left over refuses the whole text. The ranges are checked here, except for the length
  // of the month, which is left to EncodeDateTime.
  if (at != text.size() || year < 1 || month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 || second > 59)
    return false;
  try {
    value = EncodeDateTime(year, month, day, hour, minute, second);
  } catch (const EConvertError&) {
    return false;   // a day the month does not have
  }
  return true;
}

}   // namespace

bool ReadDateTimeText(const std::string& text, TDateTime& value) {
  if (text.empty() || text[0] < '0' || text[0] > '9') return false;
  TDateTime read = 0;
  // The engine's form goes first, so "2027-12-31" reads the same whatever order and separator are
  // set. A date with a time comes before a plain date.
  const bool ok = ReadEngineDateText(text, read) || TryTextToDateTime(text, read) || TryTextToDate(text, read);
  // A reading of 0 counts as no date.
  if (!ok || read == 0) return false;
  value = read;
  return true;
}

// Turns typed text into a value the field can take, without touching the field. False means the
// text is refused; FieldRefusalReason then finds the words for it. An empty text is accepted and
// gives null.
bool ReadFieldText(const TField& field, const std::string& text, TValue& value) {
  if (text.empty()) {
    value = TValue();
    return true;
  }
  const TFieldType type = field.DataType();
  if (IsDateType(type)) {
    const std::string typed = TrimSpaces(text);
    if (typed.empty()) {
      value = TValue();
      return true;
    }
    TDateTime moment = 0;
    // A time goes straight to TryTextToTime, because ReadDateTimeText would refuse midnight, whose
    // value is 0.
    if (type == ftTime) {
      if (typed[0] < '0' || typed[0] > '9' || !TryTextToTime(typed, moment)) return false;
    } else if (!ReadDateTimeText(typed, moment) || (type == ftDate && moment != std::trunc(moment))) {
      return false;   // a date field takes a date, without a time of day
    }
    value = TValue(moment);
    return true;
  }
  try {
    TValue read = TField::ConvertValue(field.Def(), TValue(text));
    if (read.IsFloat()) {
      const double number = read.AsFloat();
      // Refuses a number the double cannot keep as typed, rather than storing a changed one
      // without a word.
      if (!std::isfinite(number) || std::fabs(number) > MaxExactWholeNumber || !KeepsTypedNumber(text, number))
        return false;
      if (number == 0) read = TValue(0.0);   // never -0
    }
    value = std::move(read);
    return true;
  } catch (const EDBEngineError&) {
    return false;
  } catch (const EConvertError&) {
    return false;
  }
}

// ---- Refusing a typed value -----------------------------------------------

namespace {

// What a text that looks like a date or a time holds: the shape of one, but
// a day, month, hour or minute that does not exist.
enum TMomentShape { msOther, msNoSuchDate, msNoSuchTime };

// The digits of one part; false when the part is empty, holds anything else
// or more than `most` digits.
bool DigitsOnly(const std::string& part, size_t most, int& value) {
  // The length is checked before the loop, so with the small limits used here the sum cannot
  // overflow.
  if (part.empty() || part.size() > most) return false;
  value = 0;
  for (char c : part) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return true;
}

// Keeps empty parts and returns at least one: "a::b" gives three parts, and an empty text gives
// one empty part. Callers may therefore use index 0 without a check.
std::vector<std::string> SplitAt(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t at = text.find(separator); at != std::string::npos; at = text.find(separator, start)) {
    parts.push_back(text.substr(start, at - start));
    start = at + 1;
  }
  parts.push_back(text.substr(start));
  return parts;
}

// A date of three numbers, in the engine's order (year-month-day) or the
// current one with its separator, or of two in the current order without
// the year (this year's): msNoSuchDate when the day or the month does not
// exist; msOther for any other text, a real date included.
TMomentShape DateShape(const std::string& text) {
  int year = 0, month = 0, day = 0;
  std::vector<std::string> parts = SplitAt(text, '-');
  // The year-first form needs exactly four digits in front; otherwise a text such as "31-12-2027"
  // would be taken as year-first instead of being tried in the current order.
  bool shaped = parts.size() == 3 && parts[0].size() == 4 && DigitsOnly(parts[0], 4, year) &&
                DigitsOnly(parts[1], 2, month) && DigitsOnly(parts[2], 2, day);
  if (!shaped) {
    const TDateTextFormat format = DateTextFormat();
    parts = SplitAt(text, format.DateSeparator);
    if (parts.size() != 2 && parts.size() != 3) return msOther;
    int first = 0, second = 0, third = 0;
    if (!DigitsOnly(parts[0], 4, first) || !DigitsOnly(parts[1], 4, second)) return msOther;
    if (parts.size() == 2) {
      // The year left out, as the date readers take it.
      year = CurrentYear();
      if (format.Order == doDMY)
        day = first, month = second;
      else
        month = first, day = second;
    } else {
      if (!DigitsOnly(parts[2], 4, third)) return msOther;
      if (format.Order == doMDY)
        month = first, day = second, year = third;
      else if (format.Order == doDMY)
        day = first, month = second, year = third;
      else
        year = first, month = second, day = third;
    }
  }
  // A year of 0, as typed in "29/2/00", is judged as 2000, a leap year, so 29 February is not
  // reported as missing.
  if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year < 1 ? 2000 : year, month)) return msNoSuchDate;
  return msOther;
}

// A time of hours and minutes (and seconds) with an optional AM or PM:
// msNoSuchTime when one of them does not exist.
TMomentShape TimeShape(const std::string& text) {
  std::string clock = TrimSpaces(text);
  bool marked = false;
  if (clock.size() > 2) {
    const std::string marker = UpperCase(clock.substr(clock.size() - 2));
    if (marker == "AM" || marker == "PM") {
      marked = true;
      clock = TrimSpaces(clock.substr(0, clock.size() - 2));
    }
  }
  const std::vector<std::string> parts = SplitAt(clock, ':');
  if (parts.size() < 2 || parts.size() > 3) return msOther;
  int hour = 0, minute = 0, second = 0;
  if (!DigitsOnly(parts[0], 2, hour) || !DigitsOnly(parts[1], 2, minute)) return msOther;
  // Only the part before a point is judged as seconds; the digits behind it play no role in the
  // shape.
  if (parts.size() == 3 && !DigitsOnly(SplitAt(parts[2], '.')[0], 2, second)) return msOther;
  // With AM or PM the hour must lie from 1 to 12, without it from 0 to 23. So "0:30 AM" is no such
  // time, but "0:30" is fine.
  if ((marked ? hour < 1 || hour > 12 : hour > 23) || minute > 59 || second > 59) return msNoSuchTime;
  return msOther;
}

// A date, a time, or a date and a time (after a blank or "T").
TMomentShape MomentShape(const std::string& raw) {
  const std::string text = TrimSpaces(raw);
  size_t gap = text.find(' ');
  // "YYYY-MM-DD" fills places 0 to 9, so a "T" that joins a time to it stands at index 10.
  if (gap == std::string::npos && text.size() > 10 && text[10] == 'T') gap = 10;
  if (gap == std::string::npos) {
    const TMomentShape date = DateShape(text);
    return date != msOther ? date : TimeShape(text);
  }
  // The date is judged first, so when both halves are wrong the date is the one reported.
  const TMomentShape date = DateShape(text.substr(0, gap));
  return date != msOther ? date : TimeShape(text.substr(gap + 1));
}

}   // namespace

// Makes the text fit for a one-line message: control characters, line breaks included, become
// blanks, and text beyond 60 characters is replaced by "...".
std::string RefusedTextShown(const std::string& text) {
  std::string line;
  size_t characters = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // Bytes of the form 10xxxxxx continue a UTF-8 character and are not counted, so the cut falls
    // between characters and never inside one.
    if ((c & 0xC0) != 0x80 && ++characters > 60) {
      line += "...";
      break;
    }
    line += c < 0x20 || c == 0x7F ? ' ' : char(c);
  }
  return line;
}

// Expects a text that ReadFieldText has already refused: it does not test whether the text is
// acceptable, it only picks the most fitting reason for the field's type.
std::string FieldRefusalReason(const TField& field, const std::string& text) {
  const TFieldType type = field.DataType();
  double number = 0;
  // As the field's conversion reads it; "inf" and "nan" are no numbers.
  const bool readsAsNumber = TextToFloat(text, number) && std::isfinite(number);
  if (IsIntegerType(type)) {
    // A whole number the field refuses lies beyond its range.
    if (!readsAsNumber || number != std::floor(number)) return "type a whole number";
    std::string low = "-2147483648", high = "2147483647";
    // The starting limits are those of a 32-bit integer; the two smaller types replace them.
    if (type == ftSmallint) low = "-32768", high = "32767";
    if (type == ftWord) low = "0", high = "65535";
    return "type a whole number from " + low + " to " + high;
  }
  if (type == ftFloat || type == ftCurrency || type == ftBCD) {
    // Size comes before exactness, since a number beyond the limit would often fail the second
    // test too, and the limit is the more useful thing to tell.
    if (readsAsNumber && std::fabs(number) > MaxExactWholeNumber)
      return "it keeps numbers exactly only up to " + NumberText(MaxExactWholeNumber);
    if (readsAsNumber && !KeepsTypedNumber(text, number))
      return "it would be stored changed, as " + NumberText(number);
    return "type a number";
  }
  if (IsDateType(type)) {
    const TMomentShape shape = MomentShape(text);
    if (shape == msNoSuchDate) return "there is no such date";
    if (shape == msNoSuchTime) return "there is no such time";
    if (type == ftDate) return "type a date, such as 2027-12-31";
    if (type == ftTime) return "type a time, such as 13:30";
    return "type a date, or a date and a time, such as 2027-12-31 13:30";
  }
  if (type == ftBoolean) return "type Yes or No";
  if (type == ftString && field.Size() > 0) return "it holds " + std::to_string(field.Size()) + " characters";
  return "it holds no such value";
}

std::string RefusalText(const std::string& label, const std::string& text, const std::string& reason) {
  return label + " does not take \"" + RefusedTextShown(text) + "\": " + reason + ".";
}

std::string FieldRefusalText(const TField& field, const std::string& text) {
  return RefusalText(field.DisplayLabel(), text, FieldRefusalReason(field, text));
}

// The message is built in full here, but the dataset is kept only as an address, which is good
// only as long as that dataset lives.
EFieldValueError::EFieldValueError(const TField& field, const std::string& text)
    : EConvertError(FieldRefusalText(field, text)),
      FFieldName(field.FieldName()),
      FLabel(field.DisplayLabel()),
      FDataSet(&field.DataSet()),
      FTyped(text) {}

void WriteFieldText(TField& field, const std::string& text) {
  TValue value;
  // The throw comes before SetValue, so a refused text leaves the field as it was.
  if (!ReadFieldText(field, text, value)) throw EFieldValueError(field, text);
  field.SetValue(value);
}

// Returns 0 for whatever it cannot read. A plain number is tried first and taken as the day value
// itself, so "45000.5" is noon of day 45000. The first character must be a digit, so negative
// numbers give 0.
TDateTime StrToDateValue(const std::string& text) {
  if (text.empty() || text[0] < '0' || text[0] > '9') return 0;
  TDateTime value = 0;
  if (TryTextToFloat(text, value)) return value;
  if (TryTextToDateTime(text, value)) return value;
  if (TryTextToDate(text, value)) return value;
  return 0;
}

// Shows stored date text in the current format. Text that is neither a date nor a number, and a
// plain zero, come back unchanged.
std::string FormatDateText(const std::string& text, bool withTime) {
  const TDateTime value = StrToDateValue(text);
  if (value != 0 && IsValidDateTime(value)) return withTime ? DateTimeToText(value) : DateToText(value);
  // A number that is no moment of the calendar ("5e+06", "-1e+300", "nan",
  // written by an older program) reads as the window shows such a date.
  const std::string trimmed = TrimBlanks(text);
  double number = 0;
  const bool finite = TryTextToFloat(trimmed, number);
  const bool notFinite = !finite && (SameText(trimmed, "nan") || SameText(trimmed, "-nan") ||
                                     SameText(trimmed, "inf") || SameText(trimmed, "-inf"));
  // A nonzero value that gets here was read but lies outside the calendar.
  if (value != 0 || (finite && number != 0) || notFinite) return InvalidDateText;
  return text;
}

// Drops the milliseconds, and the seconds too unless they are to be kept. The value is cut, not
// rounded: 13:30:59 becomes 13:30:00. Going through the calendar parts avoids rounding errors in
// the day fraction.
TDateTime TrimDateTime(bool keepSeconds, TDateTime value) {
  int year, month, day, hour, minute, second, msec;
  DecodeDateTime(value, year, month, day, hour, minute, second, msec);
  return EncodeDateTime(year, month, day, hour, minute, keepSeconds ? second : 0, 0);
}

// ---- Files --------------------------------------------------------------

void CreateEmptyFile(const std::string& fileName) {
  // An existing file is emptied, not refused. The mode 0666 is narrowed by the process's umask.
  int fd = ::open(fileName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) throw EInOutError("Cannot create file \"" + fileName + "\": " + std::strerror(errno));
  ::close(fd);
}

void CreateEmptyTextFile(const std::string& fileName) { CreateEmptyFile(fileName); }

// Adds up the regular files directly in the folder; subfolders are not entered. A folder that
// cannot be opened gives 0, and if the listing breaks off, the sum so far is returned.
int64_t FolderSize(const std::string& folder) {
  namespace fs = std::filesystem;
  std::error_code ec;
  int64_t total = 0;
  fs::directory_iterator it(folder, ec);
  if (ec) return 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    // Each entry has its own error code, so one file that cannot be examined is left out without
    // ending the loop.
    std::error_code entryError;
    if (!it->is_regular_file(entryError)) continue;
    const auto size = it->file_size(entryError);
    if (!entryError) total += int64_t(size);
  }
  return total;
}
