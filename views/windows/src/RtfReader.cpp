// The reader walks the RTF text once. Each "{" pushes a copy of the current
// state (character format, paragraph format, destination, \uc count) and each
// "}" pops it, so formats end with their group. Text is gathered into a run
// and written with the character format in force when the format changes or
// a paragraph ends; the paragraph format in force at \par (or at the last
// text of the document) is the format of the paragraph it ends. The font and colour
// tables are destinations whose text fills the tables instead of the
// document.
#include "views/RtfReader.h"

#include <QColor>
#include <QFont>
#include <QList>
#include <QStringDecoder>
#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextOption>

#include <cctype>
#include <map>
#include <string>
#include <vector>

namespace {

// Twips (1/1440 inch) to the document's pixels (96 a inch).
double TwipsToPixels(int twips) { return twips / 15.0; }

// Windows-1252 bytes 0x80 to 0x9F; the rest of the code page is Latin-1.
QChar Cp1252(unsigned char byte) {
  static const char16_t high[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
  if (byte >= 0x80 && byte < 0xA0) return QChar(high[byte - 0x80]);
  return QChar(byte);
}

enum TDestination { dsText, dsFontTable, dsColorTable, dsSkip };

struct TCharState {
  int Font = -1;         // -1: the default font
  int HalfPoints = 24;   // \fs
  int Color = -1;        // -1: automatic
  bool Bold = false, Italic = false, Underline = false, Strike = false;
};

struct TParaState {
  int LeftIndent = 0, FirstIndent = 0, RightIndent = 0;   // twips
  int SpaceBefore = 0, SpaceAfter = 0;                    // twips
  Qt::Alignment Align = Qt::AlignLeft;
  std::vector<int> Tabs;   // twips
};

struct TGroupState {
  TCharState Char;
  TParaState Para;
  TDestination Destination = dsText;
  int UnicodeSkip = 1;
};

class TRtfReader {
 public:
  TRtfReader(const std::string& rtf, QTextDocument& document) : FText(rtf), FDocument(document), FCursor(&document) {}

  void Run() {
    FDocument.clear();
    FCursor = QTextCursor(&FDocument);
    FState.push_back({});
    size_t i = 0;
    const size_t n = FText.size();
    while (i < n) {
      const unsigned char c = static_cast<unsigned char>(FText[i]);
      if (c == '{') {
        Flush();
        FState.push_back(FState.back());
        FGroupStart = true;
        ++i;
        continue;
      }
      if (c == '}') {
        Flush();
        EndGroup();
        FGroupStart = false;
        ++i;
        continue;
      }
      if (c == '\\') {
        i = ControlWord(i);
        FGroupStart = false;
        continue;
      }
      FGroupStart = false;
      if (c == '\r' || c == '\n') {
        ++i;
        continue;
      }
      if (FSkipChars > 0) {
        --FSkipChars;
        ++i;
        continue;
      }
      if (c < 0x80) {
        AddChar(QChar(c));
        ++i;
        continue;
      }
      i = AddHighBytes(i);
    }
    Flush();
  }

 private:
  TGroupState& State() { return FState.back(); }

  void EndGroup() {
    if (FState.size() <= 1) return;   // an unbalanced "}" closes nothing
    const TDestination ending = State().Destination;
    if (ending == dsFontTable && FFontName.size()) StoreFontName();
    FState.pop_back();
    if (ending == dsColorTable && State().Destination != dsColorTable) FColorPending = false;
  }

  // A run of bytes from 0x80: valid UTF-8 is taken as such, anything else
  // byte by byte as Windows-1252. Returns the position after the run.
  size_t AddHighBytes(size_t i) {
    size_t end = i;
    while (end < FText.size() && static_cast<unsigned char>(FText[end]) >= 0x80) ++end;
    const std::string bytes = FText.substr(i, end - i);
    QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    const QString decoded = utf8(QByteArray::fromStdString(bytes));
    if (!utf8.hasError()) {
      for (QChar ch : decoded) AddChar(ch);
    } else {
      for (char byte : bytes) AddChar(Cp1252(static_cast<unsigned char>(byte)));
    }
    return end;
  }

  void AddChar(QChar ch) {
    if (FSkipChars > 0) {
      --FSkipChars;
      return;
    }
    switch (State().Destination) {
      case dsText:
        FRun += ch;
        break;
      case dsFontTable:
        if (ch == ';')
          StoreFontName();
        else
          FFontName += ch;
        break;
      case dsColorTable:
        if (ch == ';') {
          FColors.push_back(FColorPending ? QColor(FRed, FGreen, FBlue) : QColor());
          FColorPending = false;
          FRed = FGreen = FBlue = 0;
        }
        break;
      case dsSkip:
        break;
    }
  }

  void StoreFontName() {
    FFonts[FFontNumber] = FFontName.trimmed();
    FFontName.clear();
  }

  // Reads a control word or symbol at i ("\"); returns the position after it.
  size_t ControlWord(size_t i) {
    const size_t n = FText.size();
    ++i;
    if (i >= n) return i;
    const unsigned char c = static_cast<unsigned char>(FText[i]);
    if (!std::isalpha(c)) {
      ++i;
      switch (c) {
        case '\\':
        case '{':
        case '}':
          AddChar(QChar(c));
          break;
        case '~':
          AddChar(QChar(0x00A0));
          break;
        case '_':
          AddChar(QChar(0x2011));
          break;
        case '-':
          break;   // an optional hyphen shows nothing
        case '*':
          if (FGroupStart) State().Destination = dsSkip;
          break;
        case '\'': {
          if (i + 2 <= n && std::isxdigit(static_cast<unsigned char>(FText[i])) &&
              std::isxdigit(static_cast<unsigned char>(FText[i + 1]))) {
            const int value = std::stoi(FText.substr(i, 2), nullptr, 16);
            AddChar(Cp1252(static_cast<unsigned char>(value)));
            i += 2;
          }
          break;
        }
        case '\r':
        case '\n':
          Paragraph();   // "\" before a line end is \par
          break;
        default:
          break;   // other control symbols are passed over
      }
      return i;
    }
    size_t start = i;
    while (i < n && std::isalpha(static_cast<unsigned char>(FText[i]))) ++i;
    const std::string word = FText.substr(start, i - start);
    bool hasParam = false;
    int param = 0;
    bool negative = false;
    if (i < n && FText[i] == '-' && i + 1 < n && std::isdigit(static_cast<unsigned char>(FText[i + 1]))) {
      negative = true;
      ++i;
    }
    size_t digits = i;
    while (i < n && std::isdigit(static_cast<unsigned char>(FText[i])) && i - digits < 10) {
      param = param * 10 + (FText[i] - '0');
      ++i;
    }
    if (i > digits) hasParam = true;
    if (negative) param = -param;
    if (i < n && FText[i] == ' ') ++i;   // the delimiting blank belongs to the word
    Apply(word, hasParam, param);
    return i;
  }

  void Apply(const std::string& word, bool hasParam, int param) {
    TGroupState& s = State();
    const bool on = !hasParam || param != 0;
    // Destinations.
    if (word == "fonttbl") {
      s.Destination = dsFontTable;
      return;
    }
    if (word == "colortbl") {
      s.Destination = dsColorTable;
      FColors.clear();
      return;
    }
    static const char* skipped[] = {"stylesheet",   "info",      "pict",
                                    "object",       "header",    "footer",
                                    "headerl",      "headerr",   "headerf",
                                    "footerl",      "footerr",   "footerf",
                                    "fldinst",      "listtable", "listoverridetable",
                                    "generator",    "themedata", "colorschememapping",
                                    "latentstyles", "datastore", "xmlnstbl",
                                    "rsidtbl"};
    for (const char* name : skipped)
      if (word == name) {
        s.Destination = dsSkip;
        return;
      }
    if (s.Destination == dsColorTable) {
      if (word == "red") FRed = param, FColorPending = true;
      if (word == "green") FGreen = param, FColorPending = true;
      if (word == "blue") FBlue = param, FColorPending = true;
      return;
    }
    if (s.Destination == dsFontTable) {
      if (word == "f") {
        if (!FFontName.isEmpty()) StoreFontName();
        FFontNumber = param;
      }
      return;
    }
    if (word == "uc") {
      s.UnicodeSkip = std::max(0, param);
      return;
    }
    if (word == "u") {
      int code = param < 0 ? param + 65536 : param;
      AddChar(QChar(char16_t(code)));
      FSkipChars = s.UnicodeSkip;
      return;
    }
    if (s.Destination == dsSkip) return;
    if (word == "deff") {
      FDefaultFont = param;
      return;
    }
    // Text.
    if (word == "par") return Paragraph();
    if (word == "line") return AddChar(QChar::LineSeparator);
    if (word == "tab") return AddChar(QChar('\t'));
    if (word == "emdash") return AddChar(QChar(0x2014));
    if (word == "endash") return AddChar(QChar(0x2013));
    if (word == "bullet") return AddChar(QChar(0x2022));
    if (word == "lquote") return AddChar(QChar(0x2018));
    if (word == "rquote") return AddChar(QChar(0x2019));
    if (word == "ldblquote") return AddChar(QChar(0x201C));
    if (word == "rdblquote") return AddChar(QChar(0x201D));
    // Character formats: the run so far keeps the format it was typed in.
    static const char* charWords[] = {"plain", "b",    "i",      "ul", "ulnone", "ulw",
                                      "uld",   "uldb", "strike", "f",  "fs",     "cf"};
    for (const char* name : charWords)
      if (word == name) {
        Flush();
        break;
      }
    if (word == "plain") {
      s.Char = TCharState();
      return;
    }
    if (word == "b") s.Char.Bold = on;
    if (word == "i") s.Char.Italic = on;
    if (word == "ul" || word == "ulw" || word == "uld" || word == "uldb") s.Char.Underline = on;
    if (word == "ulnone") s.Char.Underline = false;
    if (word == "strike") s.Char.Strike = on;
    if (word == "f") s.Char.Font = param;
    if (word == "fs" && hasParam && param > 0) s.Char.HalfPoints = param;
    if (word == "cf") s.Char.Color = param;
    // Paragraph formats.
    if (word == "pard") s.Para = TParaState();
    if (word == "li") s.Para.LeftIndent = param;
    if (word == "fi") s.Para.FirstIndent = param;
    if (word == "ri") s.Para.RightIndent = param;
    if (word == "sb") s.Para.SpaceBefore = param;
    if (word == "sa") s.Para.SpaceAfter = param;
    if (word == "tx") s.Para.Tabs.push_back(param);
    if (word == "ql") s.Para.Align = Qt::AlignLeft;
    if (word == "qc") s.Para.Align = Qt::AlignHCenter;
    if (word == "qr") s.Para.Align = Qt::AlignRight;
    if (word == "qj") s.Para.Align = Qt::AlignJustify;
    // Anything else (\deflang, \deftab, \fswiss, \fprq, \fcharset, ...) is
    // passed over.
  }

  QTextCharFormat CharFormat() const {
    const TCharState& c = FState.back().Char;
    QTextCharFormat format;
    const int font = c.Font >= 0 ? c.Font : FDefaultFont;
    auto name = FFonts.find(font);
    if (name != FFonts.end() && !name->second.isEmpty()) format.setFontFamilies({name->second});
    format.setFontPointSize(c.HalfPoints / 2.0);
    format.setFontWeight(c.Bold ? QFont::Bold : QFont::Normal);
    format.setFontItalic(c.Italic);
    format.setFontUnderline(c.Underline);
    format.setFontStrikeOut(c.Strike);
    if (c.Color >= 0 && c.Color < int(FColors.size()) && FColors[c.Color].isValid())
      format.setForeground(FColors[c.Color]);
    return format;
  }

  QTextBlockFormat BlockFormat() const {
    const TParaState& p = FState.back().Para;
    QTextBlockFormat format;
    format.setLeftMargin(TwipsToPixels(p.LeftIndent));
    format.setTextIndent(TwipsToPixels(p.FirstIndent));
    format.setRightMargin(TwipsToPixels(p.RightIndent));
    format.setTopMargin(TwipsToPixels(p.SpaceBefore));
    format.setBottomMargin(TwipsToPixels(p.SpaceAfter));
    format.setAlignment(p.Align);
    QList<QTextOption::Tab> tabs;
    for (int twips : p.Tabs) tabs.append(QTextOption::Tab(TwipsToPixels(twips), QTextOption::LeftTab));
    format.setTabPositions(tabs);
    return format;
  }

  // Writes the gathered text; its paragraph takes the paragraph format in
  // force (the last one set before the paragraph ends wins).
  void Flush() {
    if (FRun.isEmpty()) return;
    ApplyParagraph();
    FCursor.insertText(FRun, CharFormat());
    FRun.clear();
  }

  void ApplyParagraph() { FCursor.setBlockFormat(BlockFormat()); }

  void Paragraph() {
    if (State().Destination != dsText) return;
    Flush();
    ApplyParagraph();
    FCursor.insertBlock(BlockFormat(), CharFormat());
  }

  const std::string& FText;
  QTextDocument& FDocument;
  QTextCursor FCursor;
  std::vector<TGroupState> FState;
  QString FRun;
  bool FGroupStart = false;
  int FSkipChars = 0;
  // Font table.
  std::map<int, QString> FFonts;
  int FFontNumber = 0;
  QString FFontName;
  int FDefaultFont = 0;
  // Colour table.
  std::vector<QColor> FColors;
  int FRed = 0, FGreen = 0, FBlue = 0;
  bool FColorPending = false;
};

}   // namespace

void ReadRtf(const std::string& rtf, QTextDocument& document) { TRtfReader(rtf, document).Run(); }

bool LooksLikeRtf(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  return text.compare(i, 5, "{\\rtf") == 0;
}
