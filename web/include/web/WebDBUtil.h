// What the web pages need of the shared data units beyond what the desktop
// client uses: key lists in the settings store, field visibility and pick
// lists, detail rows of a request, the field rules' required and default
// checks, and picture paths of detail documents served under the web folder.
// Plain routines without state of their own.
#pragma once

#include <string>

class TDataSet;
class TField;
class TIniMemo;
class TStringList;
class TTableRules;

// ---- Settings store ---------------------------------------------------------

// The key names of the section into list; the default list when it has none.
void ReadSectionDefault(TIniMemo& store, TStringList& list, const TStringList& defaultList, const std::string& section);
// Replaces the section by the list's entries as keys with the value -1, in
// list order; nothing for an empty list. A store bound to a memo field is
// reloaded from it first and saved back to it after (the caller has the
// record in edit).
void WriteSectionKeys(TIniMemo& store, const TStringList& list, const std::string& section);
// Empties the lines and the bound memo field.
void ClearIniMemo(TIniMemo& store);

// ---- Datasets ---------------------------------------------------------------

void AllFieldsVisible(TDataSet& dataSet);
// Whether the name is one of the work request's check-box fields (any case).
bool IsCheckBoxField(const std::string& fieldName);
// IsListableField for the named field; false when the dataset lacks it.
bool IsListableFieldByName(TDataSet& dataSet, const std::string& fieldName, const TStringList& layoutList,
                           int sizeLimit);
// Shows in detail the rows of the master's current record, linked by the
// master's first field. A table that follows no master source: opened when
// closed, limited by a range from and to that value and put on its first row;
// rangeSet becomes true. A table that follows a master source is left to the
// link. A query: closed, its first parameter set to the value as an integer,
// reopened on its first row (std::invalid_argument without a parameter).
void OpenDetail(TDataSet& master, TDataSet& detail, bool& rangeSet);

// ---- Field rules --------------------------------------------------------------

// "The <display label> field is required." when the field's rule requires it
// always (whatever it holds now), else empty.
std::string RequiredMessage(const TTableRules& rules, const TField& field);
// The first ruled field of the dataset, in rule order, whose requirement is
// violated, with the shared check's message; nullptr and an empty message
// when every requirement holds.
TField* FirstRequiredFailure(const TTableRules& rules, TDataSet& dataSet, std::string& message);
// Whether the field's rule names a lookup table.
bool HasLookupTable(const TTableRules& rules, const std::string& fieldName);
// The rule's default value (names compared without regard to case), empty
// without a rule.
std::string RuleDefault(const TTableRules& rules, const std::string& fieldName);

// ---- Detail documents ------------------------------------------------------------

// HTML lines with each local picture's source below prefix. The lines are
// read as logical lines (one whose "<" has no ">" after it is joined with the
// following ones, a blank between, until a ">" comes); in each, every "<img"
// (any case) whose first quoted value does not begin with "www.", "http:" or
// "https:" (any case) gets the prefix right after its first double quote; a
// tag without a quoted value stays as it is. One output line per logical
// line; outLines is emptied first.
void RewriteImagePaths(const TStringList& lines, TStringList& outLines, const std::string& prefix);
// The text of an RTF document (UTF-8), as the desktop's RTF viewer reads it:
// the font and colour tables, groups marked ignorable (\*) and the other
// non-text destinations (style sheet, document information, pictures,
// objects, headers and footers, field instructions) left out; \par, \line,
// \page, \sect and \row end a line, \tab and \cell give a tab; the escapes
// \\ \{ \} \~ \_ (\- shows nothing), \'hh as Windows-1252 and \uN with its
// \ucN fallback; other control words passed over. Plain bytes from 0x80 are
// read as UTF-8 where they form it, else as Windows-1252. Line ends of the
// source are no text. Never raises.
std::string RtfPlainText(const std::string& rtf);
// A text shown as it stands in an HTML page: HTML-escaped, in a block that
// keeps its line breaks (CR LF, CR and LF alike) and blanks and wraps long
// lines.
std::string PlainTextHtml(const std::string& text);
