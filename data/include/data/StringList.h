// A list of text lines, with name=value access, case-insensitive search and
// sorting, and the few text helpers the lists use.
#pragma once

#include "engine/Types.h"   // CompareText, SameText, UpperCase

#include <initializer_list>
#include <string>
#include <vector>

// Text helpers beside the engine's: only the letters A to Z fold to lower case.
std::string LowerCase(std::string text);
// Whether text begins with prefix, letters a to z compared without regard to case.
bool StartsText(const std::string& prefix, const std::string& text);
// Position of part in text without regard to case, std::string::npos when absent.
size_t PosText(const std::string& part, const std::string& text);

class TStringList {
 public:
  // Line break written by Text(); SetText accepts "\r\n", "\r" and "\n".
  static constexpr const char* LineBreak = "\n";
  static constexpr char NameValueSeparator = '=';

  TStringList() = default;
  TStringList(std::initializer_list<std::string> lines) : FItems(lines) {}

  int Count() const { return int(FItems.size()); }
  bool Empty() const { return FItems.empty(); }
  const std::string& Strings(int index) const { return FItems.at(size_t(index)); }
  const std::string& operator[](int index) const { return Strings(index); }
  void SetStrings(int index, std::string text) { FItems.at(size_t(index)) = std::move(text); }

  int Add(std::string text);
  void Insert(int index, std::string text);
  void Delete(int index);
  void Clear() { FItems.clear(); }
  void AddStrings(const TStringList& other);

  // Searches compare without regard to case unless CaseSensitive is set.
  bool CaseSensitive() const { return FCaseSensitive; }
  void SetCaseSensitive(bool caseSensitive) { FCaseSensitive = caseSensitive; }
  int IndexOf(const std::string& text) const;   // -1 when absent
  bool Contains(const std::string& text) const { return IndexOf(text) >= 0; }

  // name=value lines. A line without "=" is a name with an empty value.
  std::string Names(int index) const;
  std::string ValueFromIndex(int index) const;
  int IndexOfName(const std::string& name) const;      // -1 when absent
  std::string Values(const std::string& name) const;   // empty when absent
  // Replaces the value of the first line of that name, or adds a line; an
  // empty value removes the line.
  void SetValues(const std::string& name, const std::string& value);

  // Sorts the lines (stable, by CompareText or bytewise when CaseSensitive).
  void Sort();

  // Every line followed by LineBreak.
  std::string Text() const;
  void SetText(const std::string& text);
  // The lines joined by a separator, and split back (no quoting).
  std::string Join(const std::string& separator) const;
  void SetDelimited(const std::string& text, char separator);

  const std::vector<std::string>& Items() const { return FItems; }
  std::vector<std::string>::const_iterator begin() const { return FItems.begin(); }
  std::vector<std::string>::const_iterator end() const { return FItems.end(); }

  bool operator==(const TStringList& other) const { return FItems == other.FItems; }

 private:
  bool Same(const std::string& a, const std::string& b) const;
  std::vector<std::string> FItems;
  bool FCaseSensitive = false;
};
