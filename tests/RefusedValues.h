// One table of texts a person may type that the program does not take, and
// the words it refuses each in. Every front end reads typed text through the
// data layer's one reader (ReadFieldText) and refuses it in the one sentence
// (FieldRefusalText, or ControlCharacterText for a one-line value): the
// work-request window, the web form, the intake's request files and its
// Field Defaults, the filter dialog and the utility's Backup Directory each
// run the rows they take through their own path and expect these words.
#pragma once

#include "data/KestroDB.h"

#include <string>
#include <vector>

struct TRefusedValue {
  std::string Field;    // the work-request field (dictionary name); empty for a setting
  std::string Label;    // the field's label where none is set by a rule
  std::string Typed;
  std::string Reason;   // the words after the text
  bool ControlCharacter = false;
};

// The refusal as every front end words it: "Nxt Action does not take
// "45000": type a date, such as 2027-12-31." or "'Title' may not hold line
// breaks, tabs or other control characters."
inline std::string RefusalSentence(const TRefusedValue& value, const std::string& label) {
  if (value.ControlCharacter) return "'" + label + "' " + value.Reason;
  return label + " does not take \"" + value.Typed + "\": " + value.Reason + ".";
}
inline std::string RefusalSentence(const TRefusedValue& value) { return RefusalSentence(value, value.Label); }

inline const std::vector<TRefusedValue>& RefusedValues() {
  static const std::vector<TRefusedValue> values = {
      // A bare number is no date, whatever day it would count to.
      {fldNxtAction, "Nxt Action", "5000000", "type a date, such as 2027-12-31"},
      {fldNxtAction, "Nxt Action", "45000", "type a date, such as 2027-12-31"},
      // A day the month does not have, with the year or without it.
      {fldNxtAction, "Nxt Action", "2027-02-31", "there is no such date"},
      {fldNxtAction, "Nxt Action", "2/31", "there is no such date"},
      // A number is stored as typed or not at all; a word is no number.
      {fldEstEffort, "Est Effort", "12345678901234567", "it keeps numbers exactly only up to 9007199254740991"},
      {fldEstEffort, "Est Effort", "-1234567890123456.7", "it would be stored changed, as -1234567890123456.8"},
      {fldEstEffort, "Est Effort", "inf", "type a number"},
      // A whole-number field, and a text past a field's size.
      {fldClosed, "Closed", "abc", "type a whole number"},
      {fldExtRefID, "Ext Ref Id", std::string(40, 'X'), "it holds 30 characters"},
      // One line, in a field or a folder's name.
      {fldTitle, "Title", "Line\x01" "break", "may not hold line breaks, tabs or other control characters.", true},
  };
  return values;
}
