/*
 * Gathers the web pages' shared helpers for stored key lists, for preparing datasets, for reading
 * field rules, and for turning detail documents into text or HTML. The document helpers work in
 * passes: image paths are rewritten on lines first joined so that a tag stands whole, and RTF is
 * reduced to plain text by one walker object per call. That text has LF line ends, the form
 * PlainTextHtml also brings its input to before escaping it. No function here keeps state between
 * calls, so results depend on the arguments and on the stores and datasets handed in.
 */
#include "web/WebDBUtil.h"

#include "data/Bookkeeping.h"
#include "data/IniMemo.h"
#include "data/KestroDB.h"
#include "data/Rules.h"
#include "data/StringList.h"
#include "engine/DataSet.h"
#include "engine/Query.h"
#include "engine/Table.h"
#include "web/WebUtils.h"

#include <QByteArray>
#include <QChar>
#include <QString>
#include <QStringDecoder>

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <vector>

namespace {

// A line that leaves a "<" open: one with no ">" after its last "<".
bool LeavesTagOpen(const std::string& text) {
  const size_t lt = text.rfind('<');
  if (lt == std::string::npos) return false;
  const size_t gt = text.rfind('>');
  return gt == std::string::npos || gt < lt;
}

// Joins lines with a blank until no tag is left open, because RewriteLine sees one line at a time
// and would miss a quoted value standing on the next one. The inner loop advances i too, so a
// joined line is not visited again. A tag that never closes takes in all the lines that follow it.
std::vector<std::string> LogicalLines(const TStringList& lines) {
  std::vector<std::string> result;
  for (int i = 0; i < lines.Count(); ++i) {
    std::string line = lines[i];
    while (LeavesTagOpen(line) && i + 1 < lines.Count()) line += " " + lines[++i];
    result.push_back(std::move(line));
  }
  return result;
}

// Six characters are enough for the longest start, "https:". from may equal the text's length,
// which gives an empty start, but must not exceed it, or substr throws.
bool IsWebAddress(const std::string& text, size_t from) {
  const std::string start = text.substr(from, 6);
  return StartsText("www.", start) || StartsText("http:", start) || StartsText("https:", start);
}

// Puts prefix before the first quoted value of each img tag unless that value is a web address:
// with the prefix "docs/", src="a.gif" becomes src="docs/a.gif". Tags are searched in the
// lower-case copy but cut from line, so both must have the same byte positions. Everything before
// pos has been copied already.
std::string RewriteLine(const std::string& line, const std::string& prefix) {
  const std::string lower = LowerCase(line);
  std::string out;
  size_t pos = 0;
  for (size_t img; (img = lower.find("<img", pos)) != std::string::npos;) {
    const size_t quote = line.find('"', img + 4);
    const size_t tagEnd = line.find('>', img + 4);
    if (quote == std::string::npos || (tagEnd != std::string::npos && tagEnd < quote)) {
      // A tag without a quoted value is copied as it stands.
      const size_t end = tagEnd == std::string::npos ? line.size() : tagEnd + 1;
      out.append(line, pos, end - pos);
      pos = end;
      continue;
    }
    out.append(line, pos, quote + 1 - pos);
    if (!IsWebAddress(line, quote + 1)) out += prefix;
    // The tag ends at the first ">" after its quoted value.
    const size_t closing = line.find('"', quote + 1);
    // Searching from behind the closing quote keeps a ">" inside the value from ending the tag.
    // Without a closing quote the search starts at the value itself.
    const size_t gt = line.find('>', closing == std::string::npos ? quote + 1 : closing + 1);
    const size_t end = gt == std::string::npos ? line.size() : gt + 1;
    out.append(line, quote + 1, end - quote - 1);
    pos = end;
  }
  // Copies what follows the last tag, or the whole line when it has none; pos may equal the line's
  // length, which appends nothing.
  out.append(line, pos, std::string::npos);
  return out;
}

}   // namespace

// ---- Settings store ---------------------------------------------------------

void ReadSectionDefault(TIniMemo& store, TStringList& list, const TStringList& defaultList,
                        const std::string& section) {
  store.ReadSection(section, list);
  // A section without keys counts as one never stored. Only the caller's list gets the defaults;
  // nothing is written to the store.
  if (list.Empty()) {
    list.Clear();
    list.AddStrings(defaultList);
  }
}

// Makes the list's entries the keys of the section, each with the same value -1. An empty list
// returns before anything is touched, so the keys stored earlier stay.
void WriteSectionKeys(TIniMemo& store, const TStringList& list, const std::string& section) {
  if (list.Empty()) return;
  const bool bound = store.MemoField() != nullptr;
  // The bound field is read in before the change, so that the save at the end writes back its
  // present content with only this section replaced.
  if (bound) store.LoadFromField();
  {
    TIniUpdate update(store);   // a settings file is written once
    // Without the erase, keys no longer in the list would remain beside the new ones.
    store.EraseSection(section);
    for (const std::string& key : list) store.WriteInteger(section, key, -1);
    update.Done();
  }
  if (bound) {
    store.BuildSectionIndex();
    store.SaveToField();
  }
}

void ClearIniMemo(TIniMemo& store) { store.Clear(); }

// ---- Datasets ---------------------------------------------------------------

void AllFieldsVisible(TDataSet& dataSet) {
  for (int i = 0; i < dataSet.FieldCount(); ++i) dataSet.Fields(i).SetVisible(true);
}

bool IsCheckBoxField(const std::string& fieldName) { return CheckBoxFields.Contains(fieldName); }

bool IsListableFieldByName(TDataSet& dataSet, const std::string& fieldName, const TStringList& layoutList,
                           int sizeLimit) {
  // A name the dataset does not have gives false, not an exception.
  const TField* field = dataSet.FindField(fieldName);
  return field && IsListableField(*field, layoutList, sizeLimit);
}

// Shows the detail rows of the master's current record, using the master's first field as the key.
// rangeSet is only ever set to true here, and only when a range is put on a table, so the caller
// must initialise it.
void OpenDetail(TDataSet& master, TDataSet& detail, bool& rangeSet) {
  if (auto* table = dynamic_cast<TTable*>(&detail)) {
    if (table->MasterSource()) return;   // the link follows the master
    rangeSet = true;
    if (!table->Active()) table->Open();
    // The same key at both ends of the range leaves just the rows that match it.
    const TValues key{master.Fields(0).Value()};
    table->SetRange(key, key);
    table->First();
    return;
  }
  if (auto* query = dynamic_cast<TQuery*>(&detail)) {
    if (query->Params().empty()) throw std::invalid_argument("The detail query has no parameter for its master");
    const int64_t id = master.Fields(0).AsInteger();
    // The query is closed first so that Open runs it again with the new id. Only the first
    // parameter is filled.
    query->Close();
    query->Params()[0].Value = TValue(id);
    query->Open();
    query->First();
    return;
  }
  throw std::invalid_argument("A detail dataset must be a table or a query");
}

// ---- Field rules --------------------------------------------------------------

std::string RequiredMessage(const TTableRules& rules, const TField& field) {
  // Only rqAlways gives a message; a field without a rule, or with another setting of Required,
  // gives an empty text.
  const TFieldRule* rule = rules.Find(field.FieldName());
  if (!rule || rule->Required != rqAlways) return std::string();
  return "The " + field.DisplayLabel() + " field is required.";
}

TField* FirstRequiredFailure(const TTableRules& rules, TDataSet& dataSet, std::string& message) {
  // An empty name means that no required field is missing; otherwise message has been handed on
  // for the field returned.
  const std::string name = rules.FindMissingRequired(dataSet, message);
  return name.empty() ? nullptr : dataSet.FindField(name);
}

bool HasLookupTable(const TTableRules& rules, const std::string& fieldName) {
  return !rules.GetLookupTab(fieldName).empty();
}

std::string RuleDefault(const TTableRules& rules, const std::string& fieldName) {
  const TFieldRule* rule = rules.Find(fieldName);
  // A field without a rule and a rule with an empty default look the same to the caller.
  return rule ? rule->Default : std::string();
}

// ---- Detail documents ------------------------------------------------------------

void RewriteImagePaths(const TStringList& lines, TStringList& outLines, const std::string& prefix) {
  // The output is cleared before the input is read, so the two lists must be different objects.
  // The output can have fewer lines, since split tags are joined.
  outLines.Clear();
  for (const std::string& line : LogicalLines(lines)) outLines.Add(RewriteLine(line, prefix));
}

namespace {

// Windows-1252 bytes 0x80 to 0x9F; the rest of the code page is Latin-1.
QChar Cp1252(unsigned char byte) {
  static const char16_t high[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
  // 0x80 reads entry 0 and 0x9F entry 31; outside that range the byte is its own code point.
  if (byte >= 0x80 && byte < 0xA0) return QChar(high[byte - 0x80]);
  return QChar(byte);
}

// One walk over an RTF text: each "{" pushes the group's state (whether its
// text is shown, the \uc count), each "}" pops it.
class TRtfText {
 public:
  explicit TRtfText(const std::string& rtf) : FText(rtf) {}

  std::string Run() {
    // This base group serves text outside all braces and is never popped, so FGroups.back() is
    // valid throughout the walk.
    FGroups.push_back({});
    size_t i = 0;
    while (i < FText.size()) {
      const unsigned char c = static_cast<unsigned char>(FText[i]);
      if (c == '{') {
        // The new group starts as a copy of its parent, so whatever is nested in a hidden group is
        // hidden too.
        FGroups.push_back(FGroups.back());
        FGroupStart = true;
        ++i;
      } else if (c == '}') {
        if (FGroups.size() > 1) FGroups.pop_back();   // an unbalanced "}" closes nothing
        FGroupStart = false;
        ++i;
      } else if (c == '\\') {
        i = ControlWord(i);
        FGroupStart = false;
      } else if (c == '\r' || c == '\n') {
        // A bare line end in RTF source is only layout; line breaks of the document come from
        // control words.
        FGroupStart = false;
        ++i;
      } else if (c < 0x80) {
        FGroupStart = false;
        Add(QChar(c));
        ++i;
      } else {
        FGroupStart = false;
        i = AddHighBytes(i);
      }
    }
    return FOut.toStdString();
  }

 private:
  struct TGroup {
    bool Skip = false;
    int UnicodeSkip = 1;
  };

  void Add(QChar ch) {
    if (FSkipChars > 0) {
      --FSkipChars;
      return;
    }
    if (!FGroups.back().Skip) FOut += ch;
  }

  // Takes the whole run of high bytes and reads it as UTF-8, or entirely as Windows-1252 if it is
  // not valid: C3 A9 and a lone E9 both give U+00E9.
  size_t AddHighBytes(size_t i) {
    size_t end = i;
    while (end < FText.size() && static_cast<unsigned char>(FText[end]) >= 0x80) ++end;
    const QByteArray bytes = QByteArray::fromStdString(FText.substr(i, end - i));
    QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    // The decoding happens in this conversion to QString, so hasError means something only after
    // it. Stateless makes a sequence cut off at the end count as an error.
    const QString decoded = utf8(bytes);
    if (!utf8.hasError())
      for (QChar ch : decoded) Add(ch);
    else
      for (char byte : bytes) Add(Cp1252(static_cast<unsigned char>(byte)));
    return end;
  }

  // The control word or symbol at i (its "\"); the position after it.
  size_t ControlWord(size_t i) {
    const size_t n = FText.size();
    if (++i >= n) return i;
    const unsigned char c = static_cast<unsigned char>(FText[i]);
    if (!std::isalpha(c)) {
      ++i;
      switch (c) {
        case '\\':
        case '{':
        case '}':
          Add(QChar(c));
          break;
        case '~':
          Add(QChar(0x00A0));
          break;
        case '_':
          Add(QChar(0x2011));
          break;
        case '*':
          // The group is hidden only if \* comes directly after its "{". Run clears FGroupStart
          // after ControlWord returns, so the flag still holds here.
          if (FGroupStart) FGroups.back().Skip = true;
          break;
        case '\'':
          // \'93 adds the character of byte 0x93. Without two hex digits only the \' is dropped,
          // and what follows is read as ordinary text.
          if (i + 1 < n && std::isxdigit(static_cast<unsigned char>(FText[i])) &&
              std::isxdigit(static_cast<unsigned char>(FText[i + 1]))) {
            Add(Cp1252(static_cast<unsigned char>(std::stoi(FText.substr(i, 2), nullptr, 16))));
            i += 2;
          }
          break;
        case '\r':
        case '\n':
          Add(QChar('\n'));   // "\" before a line end is \par
          break;
        default:
          break;   // \- and the other control symbols show nothing
      }
      return i;
    }
    const size_t start = i;
    while (i < n && std::isalpha(static_cast<unsigned char>(FText[i]))) ++i;
    const std::string word = FText.substr(start, i - start);
    bool negative = false;
    // The hyphen belongs to the word only when a digit follows, so in \par-x it stays text.
    if (i + 1 < n && FText[i] == '-' && std::isdigit(static_cast<unsigned char>(FText[i + 1]))) {
      negative = true;
      ++i;
    }
    int param = 0;
    const size_t digits = i;
    while (i < n && std::isdigit(static_cast<unsigned char>(FText[i])) && i - digits < 10)
      param = param * 10 + (FText[i++] - '0');
    if (negative) param = -param;
    if (i < n && FText[i] == ' ') ++i;   // the delimiting blank belongs to the word
    Apply(word, param);
    return i;
  }

  void Apply(const std::string& word, int param) {
    // Add does not change FGroups, so this reference stays valid to the end of the method.
    TGroup& group = FGroups.back();
    // The tables hold no text of the document; neither do these destinations.
    static const char* const skipped[] = {"fonttbl",      "colortbl",  "stylesheet",
                                          "info",         "pict",      "object",
                                          "header",       "footer",    "headerl",
                                          "headerr",      "headerf",   "footerl",
                                          "footerr",      "footerf",   "fldinst",
                                          "listtable",    "generator", "listoverridetable",
                                          "themedata",    "datastore", "colorschememapping",
                                          "latentstyles", "xmlnstbl",  "rsidtbl"};
    for (const char* name : skipped)
      if (word == name) {
        group.Skip = true;
        return;
      }
    if (word == "uc") {
      group.UnicodeSkip = std::max(0, param);
    } else if (word == "u") {
      // RTF writes the code as a signed 16-bit number: -3913 becomes 61623, which is 0xF0B7.
      Add(QChar(char16_t(param < 0 ? param + 65536 : param)));
      FSkipChars = group.UnicodeSkip;
    } else if (word == "par" || word == "line" || word == "page" || word == "sect" || word == "row") {
      Add(QChar('\n'));
    } else if (word == "tab" || word == "cell") {
      Add(QChar('\t'));
    } else if (word == "emdash") {
      Add(QChar(0x2014));
    } else if (word == "endash") {
      Add(QChar(0x2013));
    } else if (word == "bullet") {
      Add(QChar(0x2022));
    } else if (word == "lquote") {
      Add(QChar(0x2018));
    } else if (word == "rquote") {
      Add(QChar(0x2019));
    } else if (word == "ldblquote") {
      Add(QChar(0x201C));
    } else if (word == "rdblquote") {
      Add(QChar(0x201D));
    }
  }

  // Held by reference: the text must outlive the object.
  const std::string& FText;
  std::vector<TGroup> FGroups;
  QString FOut;
  bool FGroupStart = false;
  int FSkipChars = 0;
};

}   // namespace

std::string RtfPlainText(const std::string& rtf) { return TRtfText(rtf).Run(); }

std::string PlainTextHtml(const std::string& text) {
  std::string lines;
  lines.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      // Steps over the LF of a pair so that it counts as one break: "a", CR LF, "b", CR, "c" gives
      // three lines.
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
      lines += '\n';
    } else {
      lines += text[i];
    }
  }
  // The line break after the tag is the one a browser drops, so a first
  // empty line of the text stays.
  return "<pre class=\"plaintext\" style=\"white-space: pre-wrap; overflow-wrap: anywhere; word-wrap: break-word\">\n" +
         HtmlEscape(lines) + "</pre>\n";
}
