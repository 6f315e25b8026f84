/*
 * Keeps an ordered list of strings that also serves as a name and value store, one pair per line.
 * Lookups scan from the front and compare through Same, so the list's case setting governs both
 * plain and name searches. The list converts to and from line-broken text and separator-joined
 * text, and the two parsers treat a trailing break differently.
 */
#include "data/StringList.h"

#include <algorithm>
#include <stdexcept>

namespace {

// Changes only A to Z, whatever the locale; all other bytes pass through unchanged.
char LowerChar(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

}   // namespace

std::string LowerCase(std::string text) {
  for (char& c : text) c = LowerChar(c);
  return text;
}

bool StartsText(const std::string& prefix, const std::string& text) {
  return text.size() >= prefix.size() && SameText(text.substr(0, prefix.size()), prefix);
}

// Gives a zero-based position, so 0 is a match at the start and npos means not found.
size_t PosText(const std::string& part, const std::string& text) { return UpperCase(text).find(UpperCase(part)); }

bool TStringList::Same(const std::string& a, const std::string& b) const {
  return FCaseSensitive ? a == b : SameText(a, b);
}

int TStringList::Add(std::string text) {
  FItems.push_back(std::move(text));
  return Count() - 1;
}

void TStringList::Insert(int index, std::string text) {
  // An index equal to Count() is allowed here and appends; Delete refuses it.
  if (index < 0 || index > Count()) throw std::out_of_range("List index out of bounds (" + std::to_string(index) + ")");
  FItems.insert(FItems.begin() + index, std::move(text));
}

void TStringList::Delete(int index) {
  if (index < 0 || index >= Count())
    throw std::out_of_range("List index out of bounds (" + std::to_string(index) + ")");
  FItems.erase(FItems.begin() + index);
}

void TStringList::AddStrings(const TStringList& other) {
  FItems.insert(FItems.end(), other.FItems.begin(), other.FItems.end());
}

int TStringList::IndexOf(const std::string& text) const {
  for (int i = 0; i < Count(); ++i)
    if (Same(FItems[size_t(i)], text)) return i;
  return -1;
}

std::string TStringList::Names(int index) const {
  // A line without a separator is all name and has no value. With '=' as the separator, "A=B=C"
  // splits into "A" and "B=C", since only the first one counts.
  const std::string& line = Strings(index);
  size_t pos = line.find(NameValueSeparator);
  return pos == std::string::npos ? line : line.substr(0, pos);
}

std::string TStringList::ValueFromIndex(int index) const {
  const std::string& line = Strings(index);
  size_t pos = line.find(NameValueSeparator);
  return pos == std::string::npos ? std::string() : line.substr(pos + 1);
}

int TStringList::IndexOfName(const std::string& name) const {
  for (int i = 0; i < Count(); ++i)
    if (Same(Names(i), name)) return i;
  return -1;
}

// A missing name and a name with an empty value both give an empty string; IndexOfName tells them
// apart.
std::string TStringList::Values(const std::string& name) const {
  int index = IndexOfName(name);
  return index < 0 ? std::string() : ValueFromIndex(index);
}

// Setting an empty value removes the line, so an entry such as "Name=" can only be made with Add,
// Insert or one of the parsers. A replaced line keeps its position, and when names repeat only the
// first is touched.
void TStringList::SetValues(const std::string& name, const std::string& value) {
  int index = IndexOfName(name);
  if (value.empty()) {
    if (index >= 0) Delete(index);
    return;
  }
  std::string line = name + NameValueSeparator + value;
  if (index >= 0)
    FItems[size_t(index)] = std::move(line);
  else
    Add(std::move(line));
}

void TStringList::Sort() {
  // The sort is stable, so lines that differ only in case keep their relative order in a
  // case-insensitive list. Later additions are not sorted in.
  if (FCaseSensitive)
    std::stable_sort(FItems.begin(), FItems.end());
  else
    std::stable_sort(FItems.begin(), FItems.end(),
                     [](const std::string& a, const std::string& b) { return CompareText(a, b) < 0; });
}

// The last line gets a break as well, which SetText reads back without adding an empty line.
std::string TStringList::Text() const {
  std::string result;
  for (const std::string& line : FItems) {
    result += line;
    result += LineBreak;
  }
  return result;
}

void TStringList::SetText(const std::string& text) {
  FItems.clear();
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) {
      FItems.push_back(text.substr(start));
      break;
    }
    FItems.push_back(text.substr(start, end - start));
    start = end + 1;
    // A CR followed by LF is one break, while a lone CR or LF also ends a line. "a\n\nb" gives
    // three lines, the middle one empty.
    if (text[end] == '\r' && start < text.size() && text[start] == '\n') ++start;
  }
}

std::string TStringList::Join(const std::string& separator) const {
  std::string result;
  for (size_t i = 0; i < FItems.size(); ++i) {
    if (i > 0) result += separator;
    result += FItems[i];
  }
  return result;
}

void TStringList::SetDelimited(const std::string& text, char separator) {
  FItems.clear();
  // Empty text means no items, not one empty item. Otherwise empty pieces are kept, even at the
  // end: "a,,b," split at commas gives four items.
  if (text.empty()) return;
  size_t start = 0;
  for (;;) {
    size_t end = text.find(separator, start);
    if (end == std::string::npos) {
      FItems.push_back(text.substr(start));
      break;
    }
    FItems.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}
