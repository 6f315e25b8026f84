// Reads Rich Text into a QTextDocument (Qt reads no RTF). It understands what
// the detail-report templates and the built-in layout write: groups, the font
// and colour tables, paragraphs (\par, \pard, \line, \tab and the indents and
// tab stops \li, \fi, \ri, \tx, the alignments \ql, \qc, \qr, \qj), character
// formats (\plain, \b, \i, \ul, \ulnone, \strike, \f, \fs, \cf), the escapes
// \\ \{ \} \~ \- \_, the hexadecimal bytes \'hh (Windows-1252) and Unicode
// characters \uN with the \ucN fallback count.
//
// What it promises: unknown control words are passed over and their group's
// text kept; only groups marked ignorable (\*) and the known non-text
// destinations (font and colour tables, style sheet, document information,
// pictures, objects, headers and footers) are left out. Bytes of the text
// that are not plain ASCII are read as UTF-8 when they form valid UTF-8,
// otherwise as Windows-1252. A document that ends inside a group is read up
// to its end. Never raises.
#pragma once

#include <QString>

#include <string>

class QTextDocument;

// Empties the document and fills it with the RTF text.
void ReadRtf(const std::string& rtf, QTextDocument& document);

// Whether the text begins (after blanks) with an RTF header "{\rtf".
bool LooksLikeRtf(const std::string& text);
