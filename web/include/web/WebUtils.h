// Text helpers of the web pages: escaping for each place a value is printed
// (HTML text and attributes, script strings, URLs), the work-request numbers
// of links, and small path and name helpers.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Every occurrence, left to right, without re-scanning inserted text.
std::string ReplaceAll(const std::string& text, const std::string& find, const std::string& replacement);
// Every byte but A-Z a-z 0-9 - . _ ~ as "%" and two lower-case hex digits.
std::string UrlEncode(const std::string& text);
// The reverse of UrlEncode ("+" is a blank); a bad escape stays as it is.
std::string UrlDecode(const std::string& text);
// & < > " ' as entities, for HTML text and quoted attribute values.
std::string HtmlEscape(const std::string& text);
// A plain message as HTML text, printed once as it stands (a result's long
// text): escaped, each CR LF and CR as "<br>".
std::string PageText(const std::string& message);
// For a script string literal delimited by quote: backslash, the quote, CR LF
// and CR as "\n", LF as "\n", "<" as "\x3c", U+2028 and U+2029 escaped.
std::string ScriptEscape(const std::string& text, char quote);
// The text on one line: each CR LF, CR and LF becomes one blank (for a value
// that a line of a list or of a block must hold whole).
std::string SingleLine(const std::string& text);
// The bytes as two lower-case hex digits each.
std::string HexText(const unsigned char* bytes, size_t count);

// A work-request number for a link of one context: keyed with the context id
// and the extension's secret. "-1" (a new request) passes unencoded.
std::string EncodeWorkRequestNumber(const std::string& contextId, const std::string& numberText);
// The number of a link text; "0" (no request) when the text was not made for
// this context or is malformed; "-1" passes.
std::string DecodeWorkRequestNumber(const std::string& contextId, const std::string& text);

// folder less its trailing sub-folder when that ends the folder (compared in
// lower case, first occurrence exactly at the end) and the folder above holds
// the file; otherwise the folder unchanged. Folders end with "/".
std::string StripTrailingFolder(const std::string& folder, const std::string& subFolder, const std::string& file);
// 1-based position of the last occurrence, 0 when absent.
int LastPos(const std::string& subText, const std::string& text);
// The name, or "noname" when empty, made unique against the list:
// "Open" -> "Open (1)" -> "Open (2)"; "Open (4)" in use gives "Open (5)".
std::string UniqueName(const std::string& name, const std::vector<std::string>& list);
// Whether a posted text is one line (no control character) of at most
// characters characters (UTF-8): the test of the short fields of the forms.
bool IsShortLine(const std::string& text, size_t characters);
// "Peer", "Parent", "Child" for 0, 1, 2; "unknown" otherwise.
std::string RelationName(int kind);
