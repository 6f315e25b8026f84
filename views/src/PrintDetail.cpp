// The generator works on prepared lines: the template's lines (HTML
// templates split so that each section and summary tag stands on a line of
// its own, with the summary table written in). A section pass walks the
// prepared lines between a first and an end line over one dataset: it
// evaluates each line's tags, adds the lines that are not consumed to the
// document, runs a nested pass for each section start, and after the line
// before the section's footer advances its dataset and goes back to the
// body until the dataset is past its last record; the footer lines then run
// once. All state of one generation lives in a TRun made by Execute, so
// nothing of an earlier generation (tab stops, the RTF indent and plain
// prefix, the current section and its dataset) reaches the next one.
//
// Prepared lines that hold data written before the passes (the summary
// table, the built-in layout's title) are literal: the passes add them as
// they are, so a value holding "[...]" is never taken for a tag.
#include "views/PrintDetail.h"

#include "data/Crosstab.h"
#include "data/FilterTable.h"
#include "data/KestroDB.h"
#include "data/VeskLookupCache.h"
#include "data/VeskTrace.h"
#include "data/VeskUtil.h"
#include "engine/Query.h"
#include "engine/Table.h"
#include "platform/WholeFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QString>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>

namespace {

// Tag stops adding stops at this number, and later values in the same $tabs list are ignored.
constexpr int MaxTabStops = 41;

// What a document that cannot be written says: its file and the system's
// reason.
std::string WriteFailure(const EFileWriteError& error) {
  return "The document cannot be written to " + error.Path() + ": " + error.Reason();
}

// A document cut short leaves no file.
void DropOutput(std::unique_ptr<TFileWriter>& file) {
  // The pointer is null when the document goes into memory or to a writer the caller supplied, so
  // such a writer's file is not removed here. The path is copied first because reset destroys the
  // writer that holds it.
  if (!file) return;
  const std::string path = file->Path();
  file.reset();
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

// The caller lower-cases the text first and passes the part in lower case, because the comparison
// itself is case-sensitive.
bool Contains(const std::string& lowerText, const char* part) { return lowerText.find(part) != std::string::npos; }

// The number of characters of a UTF-8 text.
size_t CharCount(const std::string& text) {
  // UTF-8 continuation bytes have the form 10xxxxxx and are skipped, so "é" with its two bytes
  // counts as one. ExpandTabs needs this to reckon columns in characters and not in bytes.
  size_t count = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++count;
  return count;
}

// An empty folder stays empty, because adding a separator would turn a relative path into one from
// the root of the file system.
std::string WithSeparator(const std::string& folder) {
  if (folder.empty() || folder.back() == '/' || folder.back() == '\\') return folder;
  return folder + "/";
}

void MoveFirst(TDataSet& dataSet) { dataSet.First(); }
void MoveNext(TDataSet& dataSet) {
  if (!dataSet.Eof()) dataSet.Next();
}

// The main table name: the table's name (a crosstab's source table's),
// lower-cased and cut before its first ".".
std::string MainTableNameOf(TDataSet& dataSet) {
  // A dataset that is neither a crosstab nor a table leaves the name empty. The built-in layouts
  // then leave out their section tags, and ResolveTable cannot reach the main dataset by name. A
  // table called "Person.db" gives "person".
  std::string name;
  if (auto* crosstab = dynamic_cast<TCrosstab*>(&dataSet)) {
    if (crosstab->SourceDataSet()) name = crosstab->SourceDataSet()->TableName();
  } else if (auto* table = dynamic_cast<TTable*>(&dataSet)) {
    name = table->TableName();
  }
  name = LowerCase(name);
  if (size_t dot = name.find('.'); dot != std::string::npos) name.erase(dot);
  return name;
}

// An "<img" element's picture source: the text between the first two double
// quotes after it; found is false when there are not two.
std::string PictureSource(const std::string& line, size_t imgPos, bool& found) {
  found = false;
  size_t q1 = line.find('"', imgPos);
  if (q1 == std::string::npos) return {};
  size_t q2 = line.find('"', q1 + 1);
  if (q2 == std::string::npos) return {};
  found = true;
  return line.substr(q1 + 1, q2 - q1 - 1);
}

bool IsWebAddress(const std::string& source) {
  return StartsText("http:", source) || StartsText("https:", source) || StartsText("www.", source);
}

// Whether a text leaves a "<" open by a ">": its logical line goes on in
// the next line.
bool LeavesTagOpen(const std::string& text) {
  size_t lt = text.rfind('<');
  if (lt == std::string::npos) return false;
  size_t gt = text.rfind('>');
  return gt == std::string::npos || gt < lt;
}

// Lines joined while a "<" is left open by a ">".
std::vector<std::string> LogicalLines(const TStringList& source) {
  std::vector<std::string> lines;
  for (int i = 0; i < source.Count(); ++i) {
    std::string line = source[i];
    while (LeavesTagOpen(line) && i + 1 < source.Count()) line += " " + source[++i];
    lines.push_back(line);
  }
  return lines;
}

// The next "<img" (any case) from a position.
size_t FindImg(const std::string& line, size_t from) {
  // The length test comes first so that the three letters after "<" can be read. Callers go on
  // from the found position plus 4, just behind "<img".
  for (size_t at = line.find('<', from); at != std::string::npos; at = line.find('<', at + 1))
    if (at + 4 <= line.size() && std::tolower(static_cast<unsigned char>(line[at + 1])) == 'i' &&
        std::tolower(static_cast<unsigned char>(line[at + 2])) == 'm' &&
        std::tolower(static_cast<unsigned char>(line[at + 3])) == 'g')
      return at;
  return std::string::npos;
}

// The local pictures of one logical line, each as ListLocalImages adds it.
template <typename TAdd>
void ListLineImages(const std::string& line, const std::string& folder, TAdd add) {
  // Web addresses and elements without a quoted source are passed over silently, while a refused
  // path is traced with its reason. A picture that occurs twice is handed to add twice, so a
  // caller that wants distinct paths has to drop the repeats itself.
  for (size_t img = FindImg(line, 0); img != std::string::npos; img = FindImg(line, img + 4)) {
    bool found = false;
    const std::string src = PictureSource(line, img, found);
    if (!found || src.empty() || IsWebAddress(src)) continue;
    std::string why;
    const std::string path = TemplatePicturePath(folder, src, why);
    if (path.empty()) {
      WriteTrace("Mail Images", "Skipped " + src + ": " + why);
      continue;
    }
    add(path);
  }
}

// One logical line without its local pictures.
void StripLineImages(std::string& line) {
  // After an erase the following text slides down to img, so the search resumes there and finds an
  // adjacent picture. A web picture stays and is stepped over by 4 characters, without which the
  // loop would find it again for ever. An element without a quoted source is removed as well, and
  // one without a closing ">" takes the rest of the line with it.
  size_t from = 0;
  for (size_t img = FindImg(line, from); img != std::string::npos; img = FindImg(line, from)) {
    bool found = false;
    const std::string src = PictureSource(line, img, found);
    size_t close = line.find('>', img);
    if (found && IsWebAddress(src)) {
      from = img + 4;
      continue;
    }
    line.erase(img, close == std::string::npos ? std::string::npos : close - img + 1);
    from = img;
  }
}

}   // namespace

// ---- Escaping -------------------------------------------------------------

std::string EscapeForKind(const std::string& text, int kind) {
  std::string out;
  // Both kinds of quotes are escaped too, so the result can stand inside an attribute value, as
  // Anchor and WriteTable need.
  if (kind == tkHTML) {
    out.reserve(text.size() + 8);
    for (char c : text) switch (c) {
        case '&':
          out += "&amp;";
          break;
        case '<':
          out += "&lt;";
          break;
        case '>':
          out += "&gt;";
          break;
        case '"':
          out += "&quot;";
          break;
        case '\'':
          out += "&#39;";
          break;
        default:
          out += c;
      }
    return out;
  }
  if (kind == tkRTF) {
    bool ascii = true;
    for (unsigned char c : text)
      if (c >= 0x80) ascii = false;
    auto plain = [&out](char16_t c) {
      if (c == '\\' || c == '{' || c == '}') out += '\\';
      out += char(c);
    };
    if (ascii) {
      out.reserve(text.size() + 8);
      for (char c : text) plain(char16_t(c));
      return out;
    }
    const QString wide = QString::fromUtf8(text.data(), qsizetype(text.size()));
    for (QChar qc : wide) {
      const char16_t c = qc.unicode();
      if (c < 0x80)
        plain(c);
      else
        out += "\\u" + std::to_string(int(int16_t(c))) + "?";
    }
    return out;
  }
  return text;
}

// The suffix after the last dot decides, in any case. ListTemplateFiles takes -1 as "not a
// template", and Execute turns it into an error.
int TemplateKindOfFile(const std::string& fileName) {
  const std::string ext = LowerCase(QFileInfo(QString::fromStdString(fileName)).suffix().toStdString());
  if (ext == "txt") return tkText;
  if (ext == "rtf") return tkRTF;
  if (ext == "htm" || ext == "html") return tkHTML;
  return -1;
}

// ---- Template files and mail pictures --------------------------------------

bool ListTemplateFiles(TStringList& list, const std::string& folder) {
  // The list is emptied even when false is returned, so names of an earlier folder do not linger.
  // The empty folder is tested separately because QDir takes an empty path as the current
  // directory. The names are added without their folder.
  list.Clear();
  QDir dir(QString::fromStdString(folder));
  if (folder.empty() || !dir.exists() || !dir.isReadable()) return false;
  const QStringList names = dir.entryList(QDir::Files | QDir::Readable, QDir::Name | QDir::IgnoreCase);
  for (const QString& name : names)
    if (TemplateKindOfFile(name.toStdString()) >= 0) list.Add(name.toStdString());
  return true;
}

// The text of the source is checked first, then the real location of the file. The first check
// refuses absolute paths, schemes and ".." parts. The second resolves symbolic links, so a link in
// the folder that points elsewhere is refused too. An empty result comes with its reason in why.
// On success the joined path is returned, not the resolved one.
std::string TemplatePicturePath(const std::string& folder, const std::string& source, std::string& why) {
  const QString qsrc = QString::fromStdString(source);
  // Absolute paths, drive letters and other schemes (file:, data:, cid:).
  if (source.empty() || source[0] == '/' || source[0] == '\\' ||
      qsrc.contains(QRegularExpression("^[A-Za-z][A-Za-z0-9+.-]*:"))) {
    why = "not a file of the template folder";
    return {};
  }
  for (const QString& part : qsrc.split(QRegularExpression("[/\\\\]")))
    if (part == "..") {
      why = "leaves the template folder";
      return {};
    }
  const std::string path = WithSeparator(folder) + source;
  const QString root = QDir(QString::fromStdString(folder.empty() ? std::string(".") : folder)).canonicalPath();
  const QString real = QFileInfo(QString::fromStdString(path)).canonicalFilePath();
  if (root.isEmpty() || real.isEmpty()) {
    why = "not found";
    return {};
  }
  // The separator belongs to the comparison: without it a root "/data/tpl" would also accept
  // "/data/tpl2/a.png".
  if (!real.startsWith(root + "/")) {
    why = "leaves the template folder";
    return {};
  }
  return path;
}

// The target is cleared before the source is read, so the two must be different lists. Pictures
// are added in document order, repeats included.
void ListLocalImages(const TStringList& source, TStringList& target, const std::string& folder) {
  target.Clear();
  for (const std::string& line : LogicalLines(source))
    ListLineImages(line, folder, [&target](const std::string& path) { target.Add(path); });
}

// The count for a filter table comes from RecNum instead of RecordCount. Execute refuses a report
// when this gives 0, and a recordcount tag of the main table prints the same number.
int ReportRecordCount(TDataSet& dataSet) {
  if (auto* filter = dynamic_cast<TFilterTable*>(&dataSet)) return filter->RecNum();
  return dataSet.RecordCount();
}

// The result is built aside and assigned at the end, so source and target may be the same list.
// Lines that were joined because of an open "<" stay joined in the result.
void StripLocalImages(const TStringList& source, TStringList& target) {
  TStringList result;
  for (std::string line : LogicalLines(source)) {
    StripLineImages(line);
    result.Add(line);
  }
  target = result;
}

void FilterDocumentImages(const std::string& source, const std::string& target, bool strip, TStringList* images,
                          const std::string& folder, const std::function<void(int64_t done, int64_t total)>& progress) {
  // The document is read line by line, so memory use follows the longest logical line and not the
  // file's size. An empty target means that nothing is written and the pictures are just listed.
  // With strip the copy holds the joined logical lines; without it the lines keep their own
  // division. The images list is filled at the very end, so a failure leaves it as it was.
  std::ifstream in(source, std::ios::binary);
  if (!in) throw std::runtime_error("Cannot read the document " + source);
  in.seekg(0, std::ios::end);
  const int64_t total = int64_t(in.tellg());
  in.seekg(0);
  // The copy tells its first write that fails (a full disk) at once, and
  // leaves no file then.
  std::unique_ptr<TFileWriter> out;
  if (!target.empty()) {
    try {
      out = std::make_unique<TFileWriter>(target);
    } catch (const EFileWriteError& error) {
      throw std::runtime_error(WriteFailure(error));
    }
  }
  // Any exception after this point, a failed read included, removes the partly written copy. The
  // struct refers to out and is declared after it, so it is destroyed first, while the writer
  // still exists.
  struct TDropUnlessDone {
    std::unique_ptr<TFileWriter>& File;
    bool Done = false;
    ~TDropUnlessDone() {
      if (!Done) DropOutput(File);
    }
  } drop{out};
  std::set<std::string> found;
  bool first = true;
  // The line break goes before each line but the first, so the copy ends without one.
  auto write = [&](const std::string& line) {
    try {
      if (!first) out->Write("\r\n", 2);
      out->Write(line);
    } catch (const EFileWriteError& error) {
      throw std::runtime_error(WriteFailure(error));
    }
    first = false;
  };
  // A logical line: its pictures listed; without them into a stripped copy.
  auto takeLine = [&](std::string& line) {
    if (images) ListLineImages(line, folder, [&found](const std::string& path) { found.insert(path); });
    if (!out || !strip) return;
    StripLineImages(line);
    write(line);
  };
  std::string raw, logical;
  bool pending = false;
  int64_t done = 0, told = 0;
  while (std::getline(in, raw)) {
    done += int64_t(raw.size()) + 1;
    if (!raw.empty() && raw.back() == '\r') raw.pop_back();
    // A copy that keeps the pictures keeps the lines as they are.
    if (out && !strip) write(raw);
    // The swap avoids a copy and leaves old text in raw, which the next getline overwrites. It has
    // to come after the unstripped copy has written raw.
    if (pending)
      logical += " " + raw;
    else
      logical.swap(raw);
    pending = LeavesTagOpen(logical);
    if (!pending) takeLine(logical);
    // At least 1 MiB (1 << 20 bytes) must have been read since the last report, so the callback is
    // not run for each line.
    if (progress && done - told >= (1 << 20)) {
      told = done;
      progress(done, total);
    }
  }
  // A "<" that is still open at the end of the file leaves a logical line waiting, which would
  // otherwise be missing from both the list and the copy.
  if (pending) takeLine(logical);
  // The read loop ends in the same way at the end of the file and at a read error; bad() tells the
  // two apart, so a half-read document is not taken for a complete one.
  if (in.bad()) throw std::runtime_error("Cannot read the document " + source);
  if (out) {
    try {
      out->Close(false);
    } catch (const EFileWriteError& error) {
      throw std::runtime_error(WriteFailure(error));
    }
  }
  // This is set after Close, because closing can still report a failed write and the copy must
  // then be removed.
  drop.Done = true;
  if (images) {
    images->Clear();
    for (const std::string& path : found) images->Add(path);
  }
  if (progress) progress(total, total);
}

// ---- One generation ---------------------------------------------------------

namespace {

// A line made from its text alone is a template line to be evaluated. WriteTable sets Row and
// RowsEnd, and NoteRow reads them to record where the rows lie in the written file.
struct TPrepared {
  std::string Text;
  bool Literal = false;   // added as it is, never evaluated
  int Row = -1;           // the summary table's "<tr>" of this record
  bool RowsEnd = false;   // the summary table's "</table>"
};

// What evaluating a line gave.
struct TEvaluated {
  // Consumed keeps the line out of the document, yet Text still holds what stood around the tag.
  // RunSection uses that remainder for the start line of an HTML section and for the line with the
  // end tag.
  std::string Text;
  bool Consumed = false;
  TDataSet* Start = nullptr;   // a section start: its dataset and name
  std::string StartName;
};

// Cancels a range set on a detail table when the section ends, errors ignored.
class TRangeGuard {
 public:
  // The guard does not own the table, which must outlive it. Copies are forbidden because a second
  // guard would cancel the range again, possibly one set later by somebody else. Errors are
  // swallowed because Release also runs from the destructor, where an exception during unwinding
  // would end the program.
  TRangeGuard() = default;
  TRangeGuard(const TRangeGuard&) = delete;
  TRangeGuard& operator=(const TRangeGuard&) = delete;
  ~TRangeGuard() { Release(); }
  void Hold(TTable* table) { FTable = table; }
  void Release() {
    if (!FTable) return;
    try {
      FTable->CancelRange();
    } catch (...) {
    }
    FTable = nullptr;
  }

 private:
  TTable* FTable = nullptr;
};

}   // namespace

// A run refers to its component and the main dataset without owning them, so it must not outlive
// the Execute call that made it. With File null the lines are collected in the component's Lines.
struct TPrintDetail::TRun {
  TPrintDetail& Owner;
  TDataSet& Main;
  int Kind = tkRTF;
  bool BuiltIn = false;
  std::string MainName;
  std::vector<TPrepared> Lines;
  int RangeEnd = 0;   // the passes stop before this prepared line
  std::vector<int> Tabs;
  // These are indexes into Lines, with -1 for absent. The four anchors refer to the list as it was
  // before WriteSummary rebuilds it and are of no use afterwards. AfterTable refers to the rebuilt
  // list, names the line just behind the summary table, and is kept in step by
  // RemoveEmptyWrappers.
  int AnchorStart = -1, AnchorTitle = -1, AnchorTable = -1, AnchorEnd = -1, AfterTable = -1;
  TDataSet* Section = nullptr;
  std::string SectionName;
  std::string RtfIndent, RtfPlain;

  // Writing to a file: the writer, the bytes written and the parts noted.
  TFileWriter* File = nullptr;
  // The offsets of the parts are taken from this counter, so whatever is written has to pass
  // through Out. A line "abc" moves it by 5: three bytes and the line break.
  int64_t Written = 0;
  bool AnyOut = false;
  TDocumentParts Parts;
  int MainDepth = 0;            // iterating passes over the main dataset under way
  int NoterDepth = 0;           // the one of them that notes the records' parts
  bool NoterAdvanced = false;   // it has moved past its first record

  TRun(TPrintDetail& owner, TDataSet& main) : Owner(owner), Main(main) {}

  void Out(const std::string& text) {
    AnyOut = true;
    if (!File) {
      Owner.Lines.Add(text);
      return;
    }
    // The first write that fails (a full disk) stops the generation there.
    File->Write(text);
    File->Write("\r\n", 2);
    Written += int64_t(text.size()) + 2;
  }

  // ---- Parts of a document written to a file ----
  void NoteRecord() { Parts.Records.Starts.push_back(Written); }
  // Before a prepared line is added: a row of the summary table, or its end.
  void NoteRow(const TPrepared& line) {
    // The rows have to arrive once and in order: with two starts noted, the next row must carry
    // Row 2. A summary table that is written again, because it stands in a repeated section,
    // breaks this and leaves the document in one piece.
    if (!File) return;
    if (line.Row >= 0) {
      if (line.Row != int(Parts.Rows.Starts.size()) || Parts.Rows.End >= 0)
        Parts.Pageable = false;
      else
        Parts.Rows.Starts.push_back(Written);
    }
    // The end is taken before "</table>" is written, so the closing tag belongs to the text after
    // the rows, which DocumentPage puts on each page.
    if (line.RowsEnd) {
      if (Parts.Rows.End >= 0) Parts.Pageable = false;
      Parts.Rows.End = Written;
    }
  }
  // The parts hold together: each list ended, both of one count, one after
  // the other.
  void CheckParts() {
    // DocumentPage cuts both lists with the same record numbers and copies the file from front to
    // back. That works when record i and row i belong together and the two lists do not overlap,
    // so any other shape turns paging off. A list whose end was not noted fails the first test.
    Parts.Size = Written;
    const TDocumentParts::TList* lists[] = {&Parts.Records, &Parts.Rows};
    for (const TDocumentParts::TList* list : lists)
      if (!list->Starts.empty() && list->End < list->Starts.back()) Parts.Pageable = false;
    const auto& records = Parts.Records;
    const auto& rows = Parts.Rows;
    if (!records.Starts.empty() && !rows.Starts.empty()) {
      if (records.Starts.size() != rows.Starts.size()) Parts.Pageable = false;
      const bool apart = rows.End <= records.Starts.front() || records.End <= rows.Starts.front();
      if (!apart) Parts.Pageable = false;
    }
  }

  // ---- Values ----
  std::string FieldText(TField& field) const {
    // Memos give their full text through AsString instead of their display text. A null number and
    // a zero both print as nothing, so a zero cannot be told from a missing value in the document.
    switch (field.DataType()) {
      case ftMemo:
      case ftFmtMemo:
        return field.AsString();
      case ftFloat:
      case ftCurrency: {
        if (field.IsNull()) return {};
        const double value = field.AsFloat();
        return value == 0 ? std::string() : NumberText(value);
      }
      default:
        return field.DisplayText();
    }
  }

  // A text as it is written into the document: escaped for the kind, its
  // further lines after the kind's separator.
  std::string Format(const std::string& text) const {
    // In RTF the second line opens a new paragraph, and \pard clears the paragraph settings, so
    // the indent and character format last seen in the template are repeated. Later lines need
    // just a line break. "a", "b", "c" become a, then \par \pard with indent, format and b, then
    // \line c. In the built-in layout a value of several lines is followed by the default line,
    // which ends that formatting.
    if (Kind == tkText) return text;
    const std::vector<std::string> parts = TextLines(text);
    std::string out = EscapeForKind(parts[0], Kind);
    for (size_t i = 1; i < parts.size(); ++i) {
      out += "\r\n";
      if (Kind == tkHTML)
        out += "<br>";
      else
        out += i == 1 ? "\\par \\pard" + RtfIndent + RtfPlain + " " : std::string("\\line ");
      out += EscapeForKind(parts[i], Kind);
    }
    if (BuiltIn && parts.size() > 1) out += "\r\n" + Owner.RTFDefaultLine;
    return out;
  }

  // The name is taken by value because it is trimmed and then changed by MapName. Null means that
  // there is no such field, which callers mostly answer by leaving the tag in the text.
  TField* FindFieldOf(TDataSet& dataSet, std::string name) const {
    name = TrimBlanks(name);
    if (name.empty()) return nullptr;
    MapName(name);
    return dataSet.FindField(name);
  }

  // ---- Tables ----
  TDataSet* ResolveTable(const std::string& rawName) {
    // The main table's name is tried first, so it works without a lookup cache or a find handler.
    // Other names go through the table map, and an unmapped name is used as it stands. A table
    // found closed is opened here, so callers can read its fields straight away.
    const std::string name = LowerCase(TrimBlanks(rawName));
    if (name.empty()) return nullptr;
    if (name == MainName) return &Main;
    if (!Owner.LookupCache || !Owner.OnFindTable) return nullptr;
    std::string mapped = Owner.LookupCache->TableMap().Values(name);
    if (mapped.empty()) mapped = name;
    TDataSet* found = Owner.OnFindTable(mapped);
    if (found == &Main) return found;
    if (found && !found->Active()) found->Open();
    return found;
  }

  // Limits a detail dataset to the current main record.
  void Restrict(TDataSet& dataSet, TRangeGuard& guard) {
    // The main dataset's first field serves as the key, so it has to hold the record's number. A
    // query gets it as its first parameter and is reopened to take effect. A table gets a range
    // from the key to the same key, which the guard cancels later. A table with a master source is
    // left alone, since it already follows its master.
    const int64_t id = Main.FieldCount() > 0 ? Main.Fields(0).AsInteger() : 0;
    if (auto* query = dynamic_cast<TQuery*>(&dataSet)) {
      if (!query->Params().empty()) query->Params()[0].Value = TValue(id);
      query->Close();
      query->Open();
    } else if (auto* table = dynamic_cast<TTable*>(&dataSet)) {
      if (!table->MasterSource()) {
        table->SetRange({TValue(id)}, {TValue(id)});
        guard.Hold(table);
      }
    }
  }

  // ---- Tags ----
  // The value of a tag; resolved false leaves the tag in the line.
  std::string Tag(const std::string& inner, TEvaluated& line, bool& resolved, bool& stop) {
    // The tests go by substring and their order matters. The label test comes before the colon and
    // dot tests because a label tag may contain either, as in [field:lookup!Label]. An empty
    // result with resolved true deletes the tag, while resolved false keeps it visible. Setting
    // stop ends the evaluation of the line, so later tags in it are not looked at.
    resolved = true;
    const std::string low = LowerCase(inner);
    // A new list replaces the earlier stops, and a bare $tabs clears them. The character after
    // "$tabs" is skipped whatever it is, so "$tabs=10, 20,x,0" gives the stops 10 and 20.
    if (StartsText("$tabs", low)) {
      Tabs.clear();
      TStringList values;
      values.SetDelimited(inner.size() > 6 ? inner.substr(6) : std::string(), ',');
      for (const std::string& value : values) {
        if (int(Tabs.size()) >= MaxTabStops) break;
        const std::string v = TrimBlanks(value);
        // At most six digits pass, so stoi can neither fail nor overflow.
        if (v.empty() || v.find_first_not_of("0123456789") != std::string::npos || v.size() > 6) continue;
        const int n = std::stoi(v);
        if (n > 0) Tabs.push_back(n);
      }
      line.Consumed = true;
      stop = true;
      return {};
    }
    if (size_t at = low.find("!recordcount"); at != std::string::npos) {
      TDataSet* table = ResolveTable(inner.substr(0, at));
      if (!table) {
        resolved = false;
        return {};
      }
      return std::to_string(RecordCountOf(*table));
    }
    if (size_t at = low.find("!start"); at != std::string::npos) {
      const std::string name = TrimBlanks(inner.substr(0, at));
      TDataSet* table = ResolveTable(name);
      // An unknown table in a section start ends the generation, unlike other unknown tags, which
      // stay in the text. Without its dataset the section's lines could not be repeated. The
      // message uses the name as the template spells it.
      if (!table) throw EPrintDetailError("The section \"" + name + "\" names a table that cannot be found.");
      line.Start = table;
      line.StartName = LowerCase(name);
      line.Consumed = true;
      stop = true;
      return {};
    }
    // These markers have no value of their own: Pass and RunSection find their lines with
    // FindTagLine. Consuming them here keeps the marker lines out of the document when a pass
    // walks over them.
    if (Contains(low, "!body") || Contains(low, "!footer") || Contains(low, "!end")) {
      line.Consumed = true;
      stop = true;
      return {};
    }
    // WriteSummary removes these lines when both the start and the end anchor exist. This branch
    // drops the ones that remain in an HTML template with an incomplete set.
    if (low == "$table.start" || low == "$table.title" || low == "$table.table" || low == "$table.end") {
      if (Kind != tkHTML) {
        resolved = false;
        return {};
      }
      line.Consumed = true;
      return {};
    }
    if (size_t at = low.find("!label"); at != std::string::npos) return Label(inner.substr(0, at), resolved);
    if (size_t colon = inner.find(':'); colon != std::string::npos) {
      TVeskTableCache* cache = nullptr;
      std::string lookupField;
      if (!LookupOf(inner, cache, lookupField)) {
        resolved = false;
        return {};
      }
      // LookupOf has just found this same field, so the pointer is not tested again.
      TField* key = FindFieldOf(Main, inner.substr(0, colon));
      return Format(cache->GetFieldValue(key->AsString(), lookupField, TValue()).AsString());
    }
    if (size_t dot = inner.find('.'); dot != std::string::npos) {
      TDataSet* table = ResolveTable(inner.substr(0, dot));
      TField* field = table ? FindFieldOf(*table, inner.substr(dot + 1)) : nullptr;
      if (!field) {
        resolved = false;
        return {};
      }
      // A table past its last record, such as a detail table without matching records, prints
      // nothing instead of showing the tag.
      return table->Eof() ? std::string() : Format(FieldText(*field));
    }
    TField* field = FindFieldOf(Main, inner);
    if (!field) {
      resolved = false;
      return {};
    }
    // The handler gets the text after escaping, so whatever it puts there goes into the document
    // without further escaping. Fields named as table.field and lookups do not pass through it.
    std::string text = Format(FieldText(*field));
    if (Owner.OnGetFieldData) Owner.OnGetFieldData(Main, SectionName, field->FieldName(), text);
    return text;
  }

  // [field:lookup]: the lookup table of the main dataset's field and the
  // lookup field's stored name.
  bool LookupOf(const std::string& inner, TVeskTableCache*& cache, std::string& lookupField) {
    // False leaves the tag in the text, and cache may already be set then, so callers must not use
    // it. A lookup needs a main dataset that is a table, an existing key field, a non-empty lookup
    // name and a cache from the handler. A field that has an entry in LookupMap under
    // "cache.field" is refused as well.
    const size_t colon = inner.find(':');
    if (!Owner.OnFindLookupCache || !dynamic_cast<TTable*>(&Main)) return false;
    TField* key = FindFieldOf(Main, inner.substr(0, colon));
    lookupField = TrimBlanks(inner.substr(colon + 1));
    if (!key || lookupField.empty()) return false;
    MapName(lookupField);
    cache = Owner.OnFindLookupCache(Main, key->FieldName());
    if (!cache) return false;
    if (Owner.LookupCache &&
        !Owner.LookupCache->LookupMap().Values(LowerCase(cache->Name() + "." + lookupField)).empty())
      return false;
    return true;
  }

  std::string Label(const std::string& name, bool& resolved) {
    if (size_t colon = name.find(':'); colon != std::string::npos) {
      TVeskTableCache* cache = nullptr;
      std::string lookupField;
      if (!LookupOf(name, cache, lookupField)) {
        resolved = false;
        return {};
      }
      // The lookup table's own field when a dataset of it is at hand, else
      // the label made from the field's name.
      std::string label;
      if (Owner.OnFindTable)
        if (TDataSet* table = Owner.OnFindTable(cache->PhysicalTable()))
          if (TField* field = table->FindField(lookupField)) label = field->DisplayLabel();
      if (label.empty()) label = FieldNameToLabel(lookupField);
      return Format(label);
    }
    TDataSet* table = &Main;
    std::string fieldName = name;
    if (size_t dot = name.find('.'); dot != std::string::npos) {
      table = ResolveTable(name.substr(0, dot));
      fieldName = name.substr(dot + 1);
    }
    TField* field = table ? FindFieldOf(*table, fieldName) : nullptr;
    if (!field) {
      resolved = false;
      return {};
    }
    return Format(field->DisplayLabel());
  }

  // The table of the running section is already limited to the main record. Restricting it again
  // would reopen a query and lose the place of the pass that walks it. Other tables are limited
  // just for the count, and the guard lifts a range set here on return.
  int RecordCountOf(TDataSet& table) {
    if (&table == &Main) return ReportRecordCount(Main);
    if (&table == Section) return table.RecordCount();
    TRangeGuard guard;
    Restrict(table, guard);
    return table.RecordCount();
  }

  // ---- Lines ----
  void ScanRtfFormatting(const std::string& text) {
    // Format repeats these codes in values of several lines. From "\pard\li720\plain\f1\fs20
    // Name:" the prefix becomes "\plain\f1\fs20" and the indent "\li720". A line without them
    // keeps what an earlier line set. The scan runs before the tags are replaced, so codes in
    // record data have no influence.
    if (size_t plain = text.rfind("\\plain"); plain != std::string::npos) {
      size_t from = plain + 6;
      size_t blank = text.find(' ', from);
      RtfPlain = "\\plain" + text.substr(from, blank == std::string::npos ? std::string::npos : blank - from);
    }
    // "\li" is also the beginning of "\line", so the search goes backwards until digits follow,
    // with an optional minus before them.
    for (size_t at = text.rfind("\\li"); at != std::string::npos;
         at = at ? text.rfind("\\li", at - 1) : std::string::npos) {
      size_t end = at + 3;
      if (end < text.size() && text[end] == '-') ++end;
      const size_t digits = end;
      while (end < text.size() && isdigit(static_cast<unsigned char>(text[end]))) ++end;
      if (end > digits) {
        RtfIndent = text.substr(at, end - at);
        break;
      }
      if (at == 0) break;
    }
  }

  // Stops are columns counted from 1, and the nth tab of a line uses the nth stop. With a stop at
  // 10, "ab" and a tab get 7 blanks, so the next character stands in column 10. Text that already
  // reaches the stop gets no blank at all, and tabs beyond the last stop stay tabs. It runs after
  // the tags are replaced, so the widths are those of the values.
  std::string ExpandTabs(const std::string& text) const {
    if (Tabs.empty() || text.find('\t') == std::string::npos) return text;
    std::string out;
    size_t stop = 0, from = 0;
    for (size_t tab = text.find('\t'); tab != std::string::npos && stop < Tabs.size(); tab = text.find('\t', from)) {
      out += text.substr(from, tab - from);
      const size_t column = size_t(Tabs[stop++]);
      const size_t length = CharCount(out);
      if (length + 1 < column) out.append(column - 1 - length, ' ');
      from = tab + 1;
    }
    return out + text.substr(from);
  }

  TEvaluated Evaluate(int index) {
    TEvaluated result;
    const TPrepared& prepared = Lines[size_t(index)];
    if (prepared.Literal) {
      result.Text = prepared.Text;
      return result;
    }
    std::string text = prepared.Text;
    if (Kind == tkRTF) ScanRtfFormatting(text);
    size_t pos = 0;
    bool stop = false;
    while (!stop) {
      const size_t open = text.find('[', pos);
      if (open == std::string::npos) break;
      const size_t close = text.find(']', open + 1);
      if (close == std::string::npos) break;
      bool resolved = false;
      const std::string value = Tag(text.substr(open + 1, close - open - 1), result, resolved, stop);
      if (resolved) {
        // The search goes on behind the inserted value, so brackets in record data are not read as
        // tags. With the tag at 5 and a value of 4 characters it resumes at 9. An unresolved tag
        // is stepped over as a whole.
        text.replace(open, close - open + 1, value);
        pos = open + value.size();
      } else {
        pos = close + 1;
      }
    }
    if (Kind == tkText) text = ExpandTabs(text);
    result.Text = std::move(text);
    return result;
  }

  // Literal lines are skipped, so a record whose text happens to contain an end tag cannot close a
  // section. The tag may stand anywhere in its line, in any case; -1 means not found.
  int FindTagLine(int from, int to, const std::string& tag) const {
    const std::string low = LowerCase(tag);
    for (int i = from; i < to; ++i)
      if (!Lines[size_t(i)].Literal && LowerCase(Lines[size_t(i)].Text).find(low) != std::string::npos) return i;
    return -1;
  }

  // WriteTable builds its links with the same "name.Det." prefix. A change to the form of this
  // name has to be made there too, or the summary's links lead nowhere.
  std::string Anchor() {
    const std::string first = Main.FieldCount() > 0 ? FieldText(Main.Fields(0)) : std::string();
    return "<a name=\"" + EscapeForKind(MainName + ".Det." + first, tkHTML) + "\">";
  }

  // ---- Passes ----
  void Pass(TDataSet& dataSet, const std::string& name, int first, int end, bool iterate) {
    // With iterate false the lines run once for the current record and the dataset is not moved.
    // With iterate true an empty dataset gives no lines at all, not even the footer.
    if (iterate && dataSet.Eof()) return;
    const bool isMain = &dataSet == &Main;
    // The parts of the records are noted by the walk over the main dataset
    // that advances it: a pass over the whole template hands the noting to
    // its main section's pass when that starts before the first advance. A
    // second walk leaves the document in one piece.
    int depth = 0;
    // For a template with a main section the outer pass has depth 1 and notes a first start. The
    // section's pass then has depth 2, discards that start and takes over. A further main section
    // starts after NoterAdvanced is set and so turns paging off.
    if (File && isMain && iterate && Owner.PrintAll) {
      depth = ++MainDepth;
      if (NoterDepth == 0 && Parts.Records.Starts.empty()) {
        NoterDepth = depth;
      } else if (NoterDepth > 0 && NoterDepth < depth && !NoterAdvanced && Parts.Records.End < 0) {
        Parts.Records.Starts.clear();
        NoterDepth = depth;
      } else {
        Parts.Pageable = false;
      }
    }
    // The depth is lowered in a destructor so that it also holds when a tag or a write throws in
    // the middle of the pass.
    struct TLeave {
      TRun& Run;
      int Depth;
      ~TLeave() {
        if (Depth) --Run.MainDepth;
      }
    } leave{*this, depth};
    auto noting = [&] { return depth > 0 && NoterDepth == depth; };
    bool noted = false;
    int bodyStart = first;
    if (int body = FindTagLine(first, end, "[" + name + "!body]"); body >= 0) bodyStart = body + 1;
    int footer = FindTagLine(first, end, "[" + name + "!footer]");
    if (footer < 0) footer = end;
    // A footer tag above the body tag would make an empty or backward body, so the whole range is
    // repeated instead.
    if (footer < bodyStart) {
      bodyStart = first;
      footer = end;
    }
    int line = first;
    while (line < end) {
      if (!noted && line == bodyStart && noting()) {
        NoteRecord();
        noted = true;
      }
      TEvaluated evaluated = Evaluate(line);
      int next = line + 1;
      if (!evaluated.Consumed) {
        NoteRow(Lines[size_t(line)]);
        Out(evaluated.Text);
      }
      if (evaluated.Start) next = RunSection(line, evaluated);
      // A nested section can carry next beyond the footer, hence the comparison with >=. A nested
      // section over the same dataset leaves it at its end, and the Eof test then keeps the outer
      // pass from repeating its lines.
      if (iterate && next >= footer && !dataSet.Eof()) {
        MoveNext(dataSet);
        const bool noter = noting();
        if (noter) NoterAdvanced = true;
        if (isMain && Owner.PrintAll && Owner.OnPercentChange) Owner.OnPercentChange(Main);
        if (!dataSet.Eof()) {
          next = bodyStart;
          // The start is noted before the anchor is written, so the anchor travels with its record
          // when the document is cut into pages.
          if (noter) NoteRecord();
          if (isMain && Owner.PrintAll && Kind == tkHTML) Out(Anchor());
        } else if (noter) {
          Parts.Records.End = Written;
        }
      }
      line = next;
    }
  }

  // Runs the section that starts at the line; returns the line to go on with.
  int RunSection(int startLine, const TEvaluated& start) {
    TDataSet& table = *start.Start;
    const bool isMain = &table == &Main;
    if (isMain && !Owner.PrintAll) return startLine + 1;   // its lines run once in the enclosing pass
    // The search runs to RangeEnd and not to the end of the enclosing pass. An RTF template may
    // leave the end tag out, and the section then takes the rest of the template.
    int endLine = FindTagLine(startLine + 1, RangeEnd, "[" + start.StartName + "!end]");
    if (endLine < 0) {
      if (Kind != tkRTF)
        throw EPrintDetailError("The section \"" + start.StartName + "\" has no end tag [" + start.StartName +
                                "!end].");
      endLine = RangeEnd;
    }
    TDataSet* outerSection = Section;
    const std::string outerName = SectionName;
    Section = &table;
    SectionName = start.StartName;
    TRangeGuard guard;
    // The outer section comes back on every way out, the early return and exceptions included.
    // RecordCountOf and the field handler depend on the current section.
    struct TRestore {
      TRun& Run;
      TDataSet* Set;
      std::string Name;
      ~TRestore() {
        Run.Section = Set;
        Run.SectionName = Name;
      }
    } restore{*this, outerSection, outerName};
    if (isMain) {
      if (Kind == tkHTML) Out(Anchor());
      MoveFirst(Main);
    } else {
      Restrict(table, guard);
      MoveFirst(table);
    }
    // The start line's remaining text is kept for HTML because it may hold markup, less one "<br>"
    // that would show as an empty line. For the other kinds it is dropped.
    if (Kind == tkHTML) {
      std::string text = start.Text;
      if (size_t br = LowerCase(text).find("<br>"); br != std::string::npos) text.erase(br, 4);
      Out(text);
    }
    // Without records the lines up to and including the end tag are skipped, headings and footer
    // too.
    if (table.Eof()) return endLine + 1;
    Pass(table, start.StartName, startLine + 1, endLine, true);
    // What stands beside the end tag is added once, after the last record. When the end tag is
    // absent there is no such line to add.
    if (endLine < RangeEnd) Out(Evaluate(endLine).Text);
    return endLine + 1;
  }

  // Each line runs at most once and section starts are not followed, so no record details are
  // repeated. After the line behind the summary table the walk jumps to the main section's end
  // tag, and the loop's increment goes past it: with the table's next line at 20 and the end tag
  // at 30, it goes on at 31. The jump is left out when the table stands below the main footer,
  // where the section has already been passed.
  void NoDetailPass() {
    const int mainEnd = FindTagLine(0, RangeEnd, "[" + MainName + "!end]");
    const int mainFooter = FindTagLine(0, RangeEnd, "[" + MainName + "!footer]");
    const bool jump = AfterTable >= 0 && !(mainFooter >= 0 && AfterTable > mainFooter);
    for (int line = 0; line < RangeEnd; ++line) {
      TEvaluated evaluated = Evaluate(line);
      if (!evaluated.Consumed) {
        NoteRow(Lines[size_t(line)]);
        Out(evaluated.Text);
      }
      if (jump && line == AfterTable) line = mainEnd >= 0 ? mainEnd : RangeEnd;
    }
  }

  // ---- Preparation ----
  // The fields of the built-in layouts: the first field (the second when
  // the first is hidden), then every later visible one. A field tagged
  // hidden is never the reader's, whatever columns the view showed (a
  // person's password, settings and profile).
  std::vector<std::string> LayoutFields() const {
    std::vector<std::string> names;
    int first = 0;
    if (Main.FieldCount() > 1 && !Main.Fields(0).Visible()) first = 1;
    if (Main.FieldCount() > 0) names.push_back(Main.Fields(first).FieldName());
    for (int i = first + 1; i < Main.FieldCount(); ++i) {
      TField& field = Main.Fields(i);
      if (!field.Visible() || (field.Tag() & tgNotOffered)) continue;
      names.push_back(field.FieldName());
    }
    return names;
  }
  // The layout is written as a template of tags, so the same passes fill it as fill a template
  // file. The title is escaped here and marked literal, since Evaluate would not escape it. The
  // final "}" must stay the last line, because Execute keeps that one out of the passes and adds
  // it at the end.
  void BuildLayout() {
    for (const std::string& line : Owner.RTFIntro()) Lines.push_back({line});
    Lines.push_back({Owner.RTFTitle + EscapeForKind(Owner.Title, tkRTF) + Owner.RTFPlain, true});
    Lines.push_back({"\\par "});
    if (!MainName.empty()) Lines.push_back({"[" + MainName + "!Start]"});
    const std::vector<std::string> fields = LayoutFields();
    for (size_t i = 0; i < fields.size(); ++i) {
      const std::string& f = fields[i];
      if (i == 0)
        Lines.push_back({Owner.RTFPlain + Owner.RTFFirstLabel + "[" + f + "!Label]:" + Owner.RTFPlain +
                         Owner.RTFFirstData + "[" + f + "]"});
      else
        Lines.push_back({Owner.RTFLabel + "[" + f + "!Label]:" + Owner.RTFPlain + Owner.RTFData + "[" + f + "]"});
    }
    Lines.push_back({"\\par " + std::string(44, '-')});
    Lines.push_back({"\\par "});
    if (!MainName.empty()) Lines.push_back({"[" + MainName + "!End]"});
    Lines.push_back({"}"});
  }
  // The same as plain text: the title, then each record as label: value
  // lines under a rule.
  void BuildTextLayout() {
    Lines.push_back({Owner.Title, true});
    Lines.push_back({""});
    if (!MainName.empty()) Lines.push_back({"[" + MainName + "!Start]"});
    for (const std::string& f : LayoutFields()) Lines.push_back({"[" + f + "!Label]: [" + f + "]"});
    Lines.push_back({std::string(44, '-')});
    if (!MainName.empty()) Lines.push_back({"[" + MainName + "!End]"});
  }

  void PrepareHtml(const TStringList& source) {
    static const char* const splitTags[] = {"!start",       "!body",        "!footer",    "$table.start",
                                            "$table.title", "$table.table", "$table.end", "!end"};
    for (const std::string& original : source) {
      std::string rest = original;
      // "a[x!start]<br>b[y]" becomes the three lines "a", "[x!start]" and "b[y]". The "<br>" goes
      // because the marker's line disappears from the document, while one behind an end tag stays.
      // The splitting ends at the first tag that is not a marker, and the rest is kept as one
      // line.
      for (;;) {
        const size_t close = rest.find(']');
        if (close == std::string::npos) break;
        const size_t open = rest.rfind('[', close);
        if (open == std::string::npos) break;
        const std::string low = LowerCase(rest.substr(open, close - open + 1));
        bool split = false;
        for (const char* tag : splitTags)
          if (Contains(low, tag)) split = true;
        if (!split) break;
        Lines.push_back({rest.substr(0, open)});
        Lines.push_back({rest.substr(open, close - open + 1)});
        rest.erase(0, close + 1);
        if (!Contains(low, "!end") && StartsText("<br>", rest)) rest.erase(0, 4);
      }
      Lines.push_back({rest});
    }
    // The splitting has put each of these tags on its own line, so a whole-line comparison is
    // enough. If a tag occurs more than once, the last one counts.
    for (int i = 0; i < int(Lines.size()); ++i) {
      const std::string low = LowerCase(TrimBlanks(Lines[size_t(i)].Text));
      if (low == "[$table.start]") AnchorStart = i;
      if (low == "[$table.title]") AnchorTitle = i;
      if (low == "[$table.table]") AnchorTable = i;
      if (low == "[$table.end]") AnchorEnd = i;
    }
    if (AnchorStart >= 0 && AnchorEnd >= 0) WriteSummary();
    RemoveEmptyWrappers();
  }

  static std::string FontTag() { return "<font color=\"#000080\" size=\"1\" face=\"Arial\">"; }

  void WriteSummary() {
    std::vector<TPrepared> result;
    // When no summary is wanted, everything between the two outer anchors goes, including headings
    // the template placed there. The smaller index is taken first, so the order of the anchors
    // does not matter.
    if (!(Owner.PrintAll && (Owner.Options & tpoWriteTable))) {
      const int from = std::min(AnchorStart, AnchorEnd), to = std::max(AnchorStart, AnchorEnd);
      for (int i = 0; i < int(Lines.size()); ++i)
        if (i < from || i > to) result.push_back(Lines[size_t(i)]);
      Lines = std::move(result);
      return;
    }
    for (int i = 0; i < int(Lines.size()); ++i) {
      if (i == AnchorTitle) {
        result.push_back({Format(Owner.TableTitle), true});
      } else if (i == AnchorTable) {
        WriteTable(result);
        // The size at this moment is the index that the next line added will get, so it names the
        // line behind the table.
        AfterTable = int(result.size());
      } else if (i != AnchorStart && i != AnchorEnd) {
        result.push_back(Lines[size_t(i)]);
      }
    }
    Lines = std::move(result);
  }

  // The columns are the fields visible at this moment, because Execute changes the visibility
  // after the preparation. The walk leaves the main dataset at its end, which is why Execute goes
  // back to the first record before the passes.
  void WriteTable(std::vector<TPrepared>& out) {
    out.push_back({"<table border=\"1\" cellpadding=\"2\" cellspacing=\"0\" align=center>", true});
    std::vector<TField*> fields;
    for (int i = 0; i < Main.FieldCount(); ++i)
      if (Main.Fields(i).Visible()) fields.push_back(&Main.Fields(i));
    const std::string width = Owner.MinColWidth > 0 ? " Width=\"" + std::to_string(Owner.MinColWidth) + "\"" : "";
    for (TField* field : fields) {
      const std::string label = Format(field->DisplayLabel());
      out.push_back(
          {"<th" + width + ">" + FontTag() + "&nbsp;" + (label.empty() ? "&nbsp;" : label) + "&nbsp;</font></th>",
           true});
    }
    int row = 0;
    for (MoveFirst(Main); !Main.Eof(); MoveNext(Main)) {
      TPrepared start{"<tr>", true};
      // Rows count from 0 in the order of the walk, the same order in which the passes later visit
      // the records. Page cutting relies on that match.
      start.Row = row++;
      out.push_back(start);
      for (size_t c = 0; c < fields.size(); ++c) {
        TField& field = *fields[c];
        std::string text = Format(FieldText(field));
        // A cell without content gets a non-breaking space, because some browsers draw no border
        // around an empty one.
        if (text.empty()) text = "&nbsp;";
        std::string cell = FontTag();
        // Without details there are no anchors to jump to, so the link is left out. The text was
        // escaped by Format and can serve in both the address and the cell.
        if (c == 0 && !(Owner.Options & tpoNoDetail))
          cell += "<a href=\"#" + EscapeForKind(MainName + ".Det.", tkHTML) + text + "\">" + text + "</a>";
        else
          cell += text;
        // Alignment 1 is right, 2 centred.
        const int alignment = int(field.Alignment());
        const char* align = alignment == 1 ? "TD align=\"right\"" : alignment == 2 ? "TD align=\"center\"" : "TD";
        out.push_back({std::string("<") + align + ">" + cell + "</font></TD>", true});
      }
      out.push_back({"</tr>", true});
    }
    TPrepared close{"</table>", true};
    close.RowsEnd = true;
    out.push_back(close);
  }

  // A marker line vanishes from the document, and a paragraph that held just the marker would
  // remain as an empty one. The lines before and after are removed when together they form such a
  // wrapper. The bounds leave a neighbour on both sides, and literal neighbours are kept because
  // they are data.
  void RemoveEmptyWrappers() {
    for (int i = 1; i + 1 < int(Lines.size()); ++i) {
      if (Lines[size_t(i)].Literal) continue;
      const std::string low = LowerCase(Lines[size_t(i)].Text);
      if (!Contains(low, "!start") && !Contains(low, "!body") && !Contains(low, "!footer") && !Contains(low, "!end"))
        continue;
      const std::string before = LowerCase(Lines[size_t(i - 1)].Text), after = LowerCase(Lines[size_t(i + 1)].Text);
      if (Lines[size_t(i - 1)].Literal || Lines[size_t(i + 1)].Literal) continue;
      const size_t p = before.find("<p>");
      const bool wrapped = (StartsText("<p><font", before) && after == "</font></p>") ||
                           (before == "<p>" && after == "</p>") ||
                           (p != std::string::npos && p + 3 == before.size() && after == " </p>");
      if (!wrapped) continue;
      // The later line goes first; erasing i - 1 first would shift the other index.
      Lines.erase(Lines.begin() + (i + 1));
      Lines.erase(Lines.begin() + (i - 1));
      if (AfterTable > i + 1)
        AfterTable -= 2;
      else if (AfterTable > i - 1)
        AfterTable -= 1;
      --i;   // the tag line moved up one; the scan goes on after it
    }
  }
};

// ---- The component ------------------------------------------------------------

TPrintDetail::TPrintDetail() = default;
TPrintDetail::~TPrintDetail() = default;

// The names are read once, here. A folder that cannot be read leaves the list empty without an
// error, and files added later appear after the next call.
void TPrintDetail::SetTemplateDir(const std::string& folder) {
  FTemplateDir = WithSeparator(folder);
  ListTemplateFiles(TemplateNames, FTemplateDir);
}

// The filters have to be listed in the order of the kind numbers, since the kind is used as the
// index. A kind outside the list gives an empty text.
std::string TPrintDetail::GetKindFilter() const {
  return FTemplateKind >= 0 && FTemplateKind < FPrintFilters.Count() ? FPrintFilters[FTemplateKind] : std::string();
}

// A document written to a file or to a supplied writer does not pass through Lines, so the text is
// empty then.
std::string TPrintDetail::DocumentText() const { return Lines.Join("\r\n"); }

// A call from inside a running generation, for instance from one of its handlers, returns at once
// and leaves the running one untouched. The results of the previous generation are cleared before
// anything can fail, so an error does not leave an old document behind.
void TPrintDetail::Execute() {
  if (FBusy) return;
  FBusy = true;
  Lines.Clear();
  FParts = TDocumentParts();
  struct TBusyGuard {
    bool& Flag;
    ~TBusyGuard() { Flag = false; }
  } busyGuard{FBusy};

  if (!MainTable) throw EPrintDetailError("There are no records to print.");
  TDataSet& main = *MainTable;
  TRun run(*this, main);
  run.MainName = MainTableNameOf(main);
  std::unique_ptr<TFileWriter> file;
  // A supplied writer takes precedence over a file name. It belongs to the caller, so it is
  // neither closed here nor is its file removed after a failure.
  if (OutputWriter) {
    run.File = OutputWriter;
  } else if (!OutputFile.empty()) {
    try {
      file = std::make_unique<TFileWriter>(OutputFile);
    } catch (const EFileWriteError& error) {
      throw EPrintDetailError(WriteFailure(error));
    }
    run.File = file.get();
  }

  auto* filter = dynamic_cast<TFilterTable*>(&main);
  const bool wasScanning = filter && filter->Scanning();
  std::vector<std::pair<TField*, bool>> visibility;
  // The list is cleared after use, so a second call does not set the fields again. Both error
  // paths and the normal one use it, which leaves the view as it was before printing.
  auto restore = [&] {
    for (auto& [field, visible] : visibility) field->SetVisible(visible);
    visibility.clear();
    if (filter) filter->SetScanning(wasScanning);
  };

  try {
    // This comes before the preparation because the summary table already walks through the
    // records there.
    if (PrintAll && filter) filter->SetScanning(true);
    if (TemplateFile.empty() && BuiltInKind == tkText) {
      run.Kind = tkText;
      FTemplateKind = tkText;
      FTemplateExt = "txt";
      run.BuildTextLayout();
    } else if (TemplateFile.empty()) {
      run.Kind = tkRTF;
      run.BuiltIn = true;
      FTemplateKind = tkRTF;
      FTemplateExt = "rtf";
      run.BuildLayout();
    } else {
      const int kind = TemplateKindOfFile(TemplateFile);
      if (kind < 0) throw EPrintDetailError("Unknown template format: " + TemplateFile);
      TStringList source;
      // Given text replaces the file's content, but the file name still decides the kind and the
      // extension.
      if (!TemplateText.empty()) {
        source.SetText(TemplateText);
      } else {
        QFile file(QString::fromStdString(TemplateFile));
        if (!file.open(QIODevice::ReadOnly))
          throw EPrintDetailError("The template " + TemplateFile +
                                  " cannot be read: " + file.errorString().toStdString());
        const QByteArray bytes = file.readAll();
        source.SetText(std::string(bytes.constData(), size_t(bytes.size())));
      }
      run.Kind = kind;
      FTemplateKind = kind;
      FTemplateExt = LowerCase(QFileInfo(QString::fromStdString(TemplateFile)).suffix().toStdString());
      if (kind == tkHTML)
        run.PrepareHtml(source);
      else
        for (const std::string& line : source) run.Lines.push_back({line});
    }
    // Every line is evaluated but an RTF template's last one, which closes
    // the document and is appended as it is.
    run.RangeEnd = int(run.Lines.size()) - (run.Kind == tkRTF && !run.Lines.empty() ? 1 : 0);

    if (ReportRecordCount(main) == 0) throw EPrintDetailError("There are no records to print.");
    // From here to the restore, visibility follows the field's tag alone, whatever the view had
    // hidden. The layouts and the summary table are already prepared and have used the view's own
    // setting.
    for (int i = 0; i < main.FieldCount(); ++i) {
      TField& field = main.Fields(i);
      visibility.push_back({&field, field.Visible()});
      field.SetVisible((field.Tag() & tgNotOffered) == 0);
    }
    if (PrintAll)
      MoveFirst(main);
    else if (main.State() == dsBrowse)
      main.Refresh();   // a record being saved (a notification's body) is printed as it stands

    if (Options & tpoNoDetail)
      run.NoDetailPass();
    else
      run.Pass(main, run.MainName, 0, run.RangeEnd, PrintAll);
    // The closing line is left out when the passes added nothing, so an empty result does not
    // become a lone bracket.
    if (run.Kind == tkRTF && run.AnyOut && run.RangeEnd < int(run.Lines.size())) run.Out(run.Lines.back().Text);
    if (run.File) {
      // The parts are handed over after the file is closed, so a failed generation leaves the
      // empty ones set at the start.
      if (file) file->Close(false);
      run.CheckParts();
      FParts = run.Parts;
    }
    restore();
  } catch (const EFileWriteError& error) {
    Lines.Clear();
    DropOutput(file);
    restore();
    throw EPrintDetailError(WriteFailure(error));
  } catch (...) {
    Lines.Clear();
    DropOutput(file);
    restore();
    throw;
  }
}

// ---- Pages of a document written to a file ----------------------------------------

int TDocumentParts::Count() const {
  // CheckParts turns paging off when both lists are filled with different counts, so either one
  // can stand for both.
  return int(!Records.Starts.empty() ? Records.Starts.size() : Rows.Starts.size());
}

// The result holds the first record number of each page and begins with 0, even for a document
// that cannot be cut. With sizes 40, 70 and 30 and a limit of 100 bytes, 40 + 70 is too much and
// opens a page at 1, while 70 + 30 just fits, giving 0 and 1. The limit covers the records and
// rows, not the text around them that DocumentPage adds.
std::vector<int> TDocumentParts::PageStarts(int maxRecords, int64_t maxBytes) const {
  std::vector<int> starts{0};
  const int count = Count();
  if (!Pageable || count == 0) return starts;
  auto partSize = [](const TList& list, int i) -> int64_t {
    if (list.Starts.empty()) return 0;
    const int64_t end = i + 1 < int(list.Starts.size()) ? list.Starts[size_t(i + 1)] : list.End;
    return end - list.Starts[size_t(i)];
  };
  int onPage = 0;
  int64_t bytes = 0;
  for (int i = 0; i < count; ++i) {
    const int64_t size = partSize(Records, i) + partSize(Rows, i);
    // A page takes at least one record before a limit is tested, so a record larger than maxBytes
    // gets a page of its own instead of blocking the division. A maxRecords below 1 counts as 1.
    if (onPage > 0 && (onPage >= std::max(1, maxRecords) || bytes + size > maxBytes)) {
      starts.push_back(i);
      onPage = 0;
      bytes = 0;
    }
    ++onPage;
    bytes += size;
  }
  return starts;
}

// A page keeps everything outside the two lists and takes just its own records from them. With
// rows at 100, 150, 200 ending at 250, records at 400, 600, 800 ending at 1000, and a size of
// 1100, the second record alone gives 0-100, 150-200, 250-400, 600-800 and 1000-1100. A document
// that cannot be cut is returned whole, whatever first and count say.
std::string DocumentPage(const std::string& fileName, const TDocumentParts& parts, int first, int count) {
  std::ifstream in(fileName, std::ios::binary);
  if (!in) throw std::runtime_error("The document " + fileName + " cannot be read.");
  std::string text;
  auto append = [&](int64_t from, int64_t to) {
    if (to <= from) return;
    const size_t at = text.size();
    text.resize(at + size_t(to - from));
    in.seekg(from);
    in.read(text.data() + at, std::streamsize(to - from));
    // A read that comes up short sets the stream's fail state, so a file that is shorter than its
    // parts claim ends in an error and not in a page padded with zero bytes.
    if (!in) throw std::runtime_error("The document " + fileName + " cannot be read.");
  };
  const int total = parts.Count();
  if (!parts.Pageable || total == 0) {
    append(0, parts.Size);
    return text;
  }
  // A first record beyond the end gives the last one, and a count below 1 gives one record, so the
  // indexes below stay within the lists.
  first = std::clamp(first, 0, total - 1);
  const int last = std::clamp(first + std::max(1, count), first + 1, total);   // one past the page's last record
  std::vector<const TDocumentParts::TList*> lists;
  for (const TDocumentParts::TList* list : {&parts.Rows, &parts.Records})
    if (!list->Starts.empty()) lists.push_back(list);
  // The pieces are appended front to back from a moving position, so the list that comes first in
  // the file has to be handled first. The template decides whether that is the rows or the
  // records.
  std::sort(lists.begin(), lists.end(), [](const auto* a, const auto* b) { return a->Starts.front() < b->Starts.front(); });
  int64_t at = 0;
  for (const TDocumentParts::TList* list : lists) {
    append(at, list->Starts.front());
    const int64_t end = last < int(list->Starts.size()) ? list->Starts[size_t(last)] : list->End;
    append(list->Starts[size_t(first)], end);
    at = list->End;
  }
  append(at, parts.Size);
  return text;
}
