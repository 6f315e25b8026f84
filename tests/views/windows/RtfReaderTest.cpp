// The RTF reader: what reaches the document's text, and the formats of the
// runs and paragraphs the templates and the built-in layout use.
#include "views/RtfReader.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <string>

namespace {

// The document's text as stored: paragraphs end in "\n", \line stays a line
// separator, a non-breaking space stays one.
QString Text(const QTextDocument& document) { return document.toRawText().replace(QChar::ParagraphSeparator, '\n'); }

// The character format at the first occurrence of a text.
QTextCharFormat FormatAt(QTextDocument& document, const QString& text) {
  // The search runs from the start of the document and ignores case, so a text passed here has to
  // be distinct from earlier ones in any casing.
  QTextCursor found = document.find(text);
  // An EXPECT, because googletest's ASSERT macros only work in functions that return void.
  EXPECT_FALSE(found.isNull()) << text.toStdString();
  QTextCursor at(&document);
  // charFormat() reports the character before the cursor. At the match start that would usually be
  // the preceding run, so one step further reads the first matched character.
  at.setPosition(found.selectionStart() + 1);
  return at.charFormat();
}

// The format of the paragraph holding the first match. The text has to occur in the document: a
// null cursor leads to an invalid block with a default format, not to a failure here.
QTextBlockFormat BlockOf(QTextDocument& document, const QString& text) {
  return document.find(text).block().blockFormat();
}

struct TTextCase {
  const char* Name;
  // Raw bytes, not a QString, so that a case can hold UTF-8 sequences or a lone byte such as 0xE9.
  std::string Rtf;
  QString Text;   // the document's plain text
};

TEST(RtfReaderTest, TextOfEachConstruct) {
  const TTextCase cases[] = {
      {"plain text", R"({\rtf1\ansi Hello world})", "Hello world"},
      {"paragraphs", R"({\rtf1 one\par two\par three})", "one\ntwo\nthree"},
      {"line and tab", R"({\rtf1 a\line b\tab c})", QString("a") + QChar::LineSeparator + "b\tc"},
      {"escaped symbols", R"({\rtf1 \\ \{ \} x})", "\\ { } x"},
      {"hex byte as Windows-1252", R"({\rtf1 Caf\'e9 \'80})", QString::fromUtf8("Café €")},
      {"unicode with fallback", R"({\rtf1 \u8364?5 \u-3913?x})",
       QString::fromUtf8("€5 ") + QChar(char16_t(61623)) + "x"},
      {"unicode skip count", R"({\rtf1\uc2 \u233XYz})", QString::fromUtf8("éz")},
      {"utf-8 bytes", "{\\rtf1 na\xc3\xafve}", QString::fromUtf8("naïve")},
      {"non-utf-8 bytes", "{\\rtf1 caf\xe9}", QString::fromUtf8("café")},
      {"unknown word keeps text", R"({\rtf1 {\madeup42 kept} text})", "kept text"},
      {"ignorable destination skipped", R"({\rtf1 a{\*\generator Writer 1.0;}b})", "ab"},
      {"tables are not text", R"({\rtf1{\fonttbl{\f0 Arial;}}{\colortbl;\red1\green2\blue3;}{\stylesheet{x}}body})",
       "body"},
      {"unbalanced end", R"({\rtf1 open {\b bold)", "open bold"},
      {"stray closing brace", R"({\rtf1 a}}b)", "ab"},
      {"non-breaking space and hyphens", R"({\rtf1 a\~b\-c\_d})",
       QString("a") + QChar(0x00A0) + "bc" + QChar(0x2011) + "d"},
      {"line end after backslash is a paragraph", "{\\rtf1 a\\\nb}", "a\nb"},
  };
  for (const TTextCase& c : cases) {
    // A new document for each case, so no text or format carries over from the one before.
    QTextDocument document;
    ReadRtf(c.Rtf, document);
    EXPECT_EQ(Text(document), c.Text) << c.Name;
  }
}

// One run of text passes through a nested group, \plain and single toggles, so each check depends
// on the state left by the words before it.
TEST(RtfReaderTest, CharacterFormatsFollowGroupsAndPlain) {
  QTextDocument document;
  ReadRtf(R"({\rtf1\ansi\deff0{\fonttbl{\f0\fswiss MS Sans Serif;}{\f2\fswiss\fprq2 Arial;}})"
          R"({\colortbl\red0\green0\blue0;\red128\green0\blue0;\red0\green0\blue128;})"
          R"(\plain\f2\fs20\cf1\b Bold{\i Italic}Back\plain Plain \ul Under\ulnone None \cf2 Navy})",
          document);
  QTextCharFormat bold = FormatAt(document, "Bold");
  EXPECT_EQ(bold.fontWeight(), QFont::Bold);
  EXPECT_FALSE(bold.fontItalic());
  // \f2 selects by the number declared in the font table, not by position: Arial is the second
  // entry there.
  EXPECT_EQ(bold.fontFamilies().toStringList(), QStringList{"Arial"});
  // \fs counts half-points, so \fs20 is 10 points.
  EXPECT_DOUBLE_EQ(bold.fontPointSize(), 10.0);
  // Colour indexes start at 0. This table has no empty first entry, so \cf1 is its second colour.
  EXPECT_EQ(bold.foreground().color(), QColor(128, 0, 0));
  QTextCharFormat italic = FormatAt(document, "Italic");
  EXPECT_TRUE(italic.fontItalic());
  EXPECT_EQ(italic.fontWeight(), QFont::Bold);             // inherited from the enclosing group
  EXPECT_FALSE(FormatAt(document, "Back").fontItalic());   // the group ended
  QTextCharFormat plain = FormatAt(document, "Plain");
  EXPECT_EQ(plain.fontWeight(), QFont::Normal);
  EXPECT_DOUBLE_EQ(plain.fontPointSize(), 12.0);                                  // \plain: the default size
  EXPECT_EQ(plain.fontFamilies().toStringList(), QStringList{"MS Sans Serif"});   // \deff0
  EXPECT_TRUE(FormatAt(document, "Under").fontUnderline());
  EXPECT_FALSE(FormatAt(document, "None").fontUnderline());
  EXPECT_EQ(FormatAt(document, "Navy").foreground().color(), QColor(0, 0, 128));
}

TEST(RtfReaderTest, ParagraphFormatsOfTheBuiltInLayout) {
  // The lines the generator's built-in layout writes for a title and a field.
  QTextDocument document;
  // The \r\n pairs between the pieces are mere source line breaks; the expected text below shows
  // that only \par starts a paragraph.
  ReadRtf(R"({\rtf1\ansi\deff0\deftab720{\fonttbl{\f0\fswiss MS Sans Serif;}{\f2\fswiss\fprq2 Arial;}})"
          "\r\n"
          R"({\colortbl\red0\green0\blue0;\red128\green0\blue0;\red0\green0\blue128;})"
          "\r\n"
          R"(\deflang1033\pard\qc\plain\f2\fs20\cf0\b 17  Drawings)"
          "\r\n"
          R"(\par \pard\li2100\fi-2100\tx2100\plain\f2\fs20\cf0\b ID\plain\tab\plain\f2\fs20\cf1\b 17)"
          "\r\n"
          R"(\par \pard\li2100\fi-2100\tx2100\plain\f2\fs18\cf2 Title\plain\tab\plain\f2\fs18\cf0 Drawings)"
          "\r\n"
          R"(\par \pard\li2100\fi-2100\tx2100\plain\f2\fs18\cf2 Notes\plain\tab\plain\f2\fs18\cf0 first)"
          "\r\n"
          R"(\par \pard\li2100\plain\f2\fs18\cf0 second\line third)"
          "\r\n}",
          document);
  // The last paragraph has no \par after it, hence no trailing "\n".
  EXPECT_EQ(Text(document),
            QString("17  Drawings\nID\t17\nTitle\tDrawings\nNotes\tfirst\nsecond") + QChar::LineSeparator + "third");
  EXPECT_EQ(BlockOf(document, "17  Drawings").alignment(), Qt::AlignHCenter);
  QTextBlockFormat field = BlockOf(document, "Title");
  // 1440 twips make an inch, and at 96 pixels an inch that is 15 twips a pixel: 2100 / 15 = 140.
  EXPECT_DOUBLE_EQ(field.leftMargin(), 140.0);   // 2100 twips
  // A hanging indent: the first line starts at 140 - 140 = 0, and the tab stop at 140 lines its
  // value up with the wrapped lines.
  EXPECT_DOUBLE_EQ(field.textIndent(), -140.0);
  // An ASSERT, since the next line indexes the list. One stop also shows that \pard dropped the
  // one set by the "ID" paragraph.
  ASSERT_EQ(field.tabPositions().size(), 1);
  EXPECT_DOUBLE_EQ(field.tabPositions()[0].position, 140.0);
  EXPECT_EQ(BlockOf(document, "Title").alignment(), Qt::AlignLeft);   // \pard ended the centring
  EXPECT_EQ(FormatAt(document, "Title").foreground().color(), QColor(0, 0, 128));
  QTextBlockFormat continued = BlockOf(document, "second");
  EXPECT_DOUBLE_EQ(continued.leftMargin(), 140.0);
  // This paragraph sets \li but no \fi, so zero proves that \pard cleared the -2100 before it.
  EXPECT_DOUBLE_EQ(continued.textIndent(), 0.0);
}

TEST(RtfReaderTest, RecognisesAnRtfHeader) {
  // Leading spaces before the brace are accepted.
  EXPECT_TRUE(LooksLikeRtf("  {\\rtf1\\ansi x}"));
  EXPECT_FALSE(LooksLikeRtf("<html>"));
  EXPECT_FALSE(LooksLikeRtf(""));
}

}   // namespace
