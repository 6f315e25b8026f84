// Detail reports: TPrintDetail turns the records of a dataset into one
// document, plain text, RTF or HTML, shaped by a template file whose bracket
// tags stand for field values, labels, looked-up values, record counts and
// repeated sections. Without a template file it builds an RTF layout of its
// own. It is the one producer of print and mail documents: the Detail view
// shows, prints, saves and mails its output, notification mails carry it,
// and the web extension shows a work request through it.
//
// The template format
//   A tag is the text from a "[" to the first "]" after it, compared without
//   regard to case; an unclosed "[" and a tag that cannot be resolved are
//   copied unchanged. The forms, tried in this order:
//     [$tabs n,n,...]        tab stops of text templates (the line is consumed)
//     [table!recordcount]    the number of records of the table
//     [table!start] [table!body] [table!footer] [table!end]
//                            a section repeated for each record of the table
//                            (its lines are consumed)
//     [table.field]          a field of the named table
//     [field!label], [table.field!label], [field:lookup!label]
//                            the field's display label
//     [field:lookup]         a field of the lookup-table row whose key is the
//                            value of the main dataset's field
//     [field]                the main dataset's field, formatted and escaped
//     [$table.start] [$table.title] [$table.table] [$table.end]
//                            HTML only: the anchors of the summary table
//   Every text put into the document is escaped for its kind: RTF doubles
//   "\", escapes "{" and "}" and writes non-ASCII characters as \uN?; HTML
//   writes &, <, >, " and ' as entities. Text templates take values as they
//   are.
//
// The component reads records only: it changes the visibility of the main
// dataset's fields while it runs and restores it, sets ranges on detail
// tables and cancels them again, and writes nothing to the database. Each
// Execute starts clean: the tab stops, the RTF indent and plain prefix and
// the current section come from the template being generated, never from an
// earlier one. Used by one thread at a time.
#pragma once

#include "data/StringList.h"

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

class TDataSet;
class TFileWriter;
class TVeskLookupCache;
class TVeskTableCache;

// Kinds of template (TemplateKind).
enum TTemplateKind : int { tkText = 0, tkRTF = 1, tkHTML = 2 };

// Options of a generation. Only tpoWriteTable (an HTML summary table of all
// records at the $table anchors) and tpoNoDetail (the summary without the
// detail section) change the output; the others are carried for the owner.
enum TpOption : unsigned {
  tpoWriteTable = 1,
  tpoNoDetail = 2,
  tpoCellBorder = 4,
  tpoLinktoDetail = 8,
  tpoLinkToList = 16,
};
using TpOptions = unsigned;

// What a generation raises: "Unknown template format: <path>", "There are no
// records to print.", a template that cannot be read or whose section has no
// end tag. Lines is empty after a failure.
class EPrintDetailError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Lets the owner change the text of a plain field tag: the dataset, the
// current section's name (lower case), the field name and the text, which
// the handler may replace (given already escaped for the kind).
using TPDGetDataEvent =
    std::function<void(TDataSet& dset, const std::string& tname, const std::string& fname, std::string& result)>;
// A dataset for a table name that is not the main one (the name after the
// lookup cache's table map), or null.
using TFindTableEvent = std::function<TDataSet*(const std::string& tableName)>;
// The lookup-table cache of a field of the dataset, or null.
using TFindLookupTableCache = std::function<TVeskTableCache*(TDataSet& dataSet, const std::string& fieldName)>;
// Raised with the main dataset after each advance while all records print.
using TPercentEvent = std::function<void(TDataSet& sender)>;

// Where the parts of a document written to a file lie, as byte offsets into
// the file: the head before the first record, one part per record of the
// main dataset (with its anchor and its detail sections), the tail after the
// last one; with an HTML summary table, the table's row of each record is a
// part as well. A page of records a to b is the document without the other
// records' parts: the head, the rows and records a to b, the text between
// the two lists, and the tail (DocumentPage). Pageable is false when the
// template repeats the records in a way that cannot be cut so (the main
// dataset walked twice, rows and records of different counts); the file is
// then one page.
struct TDocumentParts {
  // Each list: the offset at which each record's part begins, and where the
  // last one ends. Empty lists for documents without records or rows.
  struct TList {
    std::vector<int64_t> Starts;
    int64_t End = -1;
  };
  TList Records, Rows;
  int64_t Size = 0;
  bool Pageable = true;
  // The number of records the document can be paged by (0: one page).
  int Count() const;
  // The first record of each page: a page ends before it would hold more
  // than maxRecords records or, once it holds one, more than maxBytes bytes
  // of record parts. {0} for a document that is not pageable or has no
  // records.
  std::vector<int> PageStarts(int maxRecords, int64_t maxBytes) const;
};

// The text of the records first to first + count - 1 of a document written
// to a file (see TDocumentParts); the whole file when the parts cannot be
// paged. Raises std::runtime_error when the file cannot be read.
std::string DocumentPage(const std::string& fileName, const TDocumentParts& parts, int first, int count);

// The font the viewer shows text output in.
struct TPrintFont {
  std::string Name = "Courier";
  int Size = 10;
  bool FixedPitch = true;
};

class TPrintDetail {
 public:
  TPrintDetail();
  ~TPrintDetail();
  TPrintDetail(const TPrintDetail&) = delete;
  TPrintDetail& operator=(const TPrintDetail&) = delete;

  // ---- Set before Execute ----
  // Full path of the template; empty selects the built-in layout. The
  // extension chooses the kind: txt text, rtf RTF, htm or html HTML (any case).
  std::string TemplateFile;
  // When not empty, the template's text in place of the file's (the file
  // need not exist; its name still chooses the kind): a built-in template
  // standing in for a file a server folder lacks.
  std::string TemplateText;
  // The kind of the built-in layout: tkRTF (the RTF properties below), or
  // tkText (the title, then each record's "label: value" lines under a
  // rule).
  int BuiltInKind = tkRTF;
  // The records of the report (not owned): a filtered table, a crosstab or
  // any table or query.
  TDataSet* MainTable = nullptr;
  // Maps template table names to real ones ("notes" to LogCmt) and holds the
  // lookup map; without it no table name in a tag resolves (not owned).
  TVeskLookupCache* LookupCache = nullptr;
  // Every record of MainTable, or only the current one.
  bool PrintAll = false;
  // The folder of the templates: setting it appends a separator to a
  // non-empty value and refills TemplateNames.
  const std::string& TemplateDir() const { return FTemplateDir; }
  void SetTemplateDir(const std::string& folder);
  // First lines of the built-in RTF layout.
  const TStringList& RTFIntro() const { return FRTFIntro; }
  void SetRTFIntro(const TStringList& lines) { FRTFIntro = lines; }
  // RTF control-word prefixes of the built-in layout.
  std::string RTFTitle, RTFLabel, RTFData, RTFPlain, RTFDefaultLine, RTFFirstLabel, RTFFirstData;
  TpOptions Options = 0;
  // The caption written at the summary table's title anchor (may hold lines).
  std::string TableTitle;
  // Save-dialog filter texts by template kind (0 text, 1 RTF, 2 HTML).
  const TStringList& PrintFilters() const { return FPrintFilters; }
  void SetPrintFilters(const TStringList& lines) { FPrintFilters = lines; }
  // When above 0, each summary header cell gets Width="n".
  int MinColWidth = 0;
  // Title text of the built-in RTF layout.
  std::string Title;
  TPDGetDataEvent OnGetFieldData;
  TFindTableEvent OnFindTable;
  TFindLookupTableCache OnFindLookupCache;
  // Declared for the owner; the component never raises the first and last.
  // OnPercentChange may raise to stop the generation (the error passes on,
  // everything restored).
  TPercentEvent OnPercentStart, OnPercentChange, OnPercentStop;
  // When set, Execute writes the document to this file (made or emptied)
  // instead of Lines, each line followed by "\r\n", and notes its parts
  // (Parts): a document of any number of records takes the same memory. The
  // first write that fails (a full disk) stops the generation at once with
  // "The document cannot be written to <file>: <the system's reason>"; a
  // failed generation leaves no file.
  std::string OutputFile;
  // When set, Execute writes the document to this writer (not owned; a
  // save's hidden file beside the file it is to become) as to OutputFile,
  // and leaves it to its owner after a failure.
  TFileWriter* OutputWriter = nullptr;

  // ---- Generation ----
  // Builds Lines from TemplateFile (or the built-in layout) over MainTable.
  // Raises EPrintDetailError (Lines left empty); does nothing while Busy.
  // Field visibility, the filtered table's Scanning flag and the ranges of
  // detail tables are restored whatever happens.
  void Execute();
  bool Busy() const { return FBusy; }

  // ---- Read after Execute ----
  // The document, one entry a line (an entry may hold line breaks).
  TStringList Lines;
  // The template file names (without folder) found in TemplateDir.
  TStringList TemplateNames;
  // Kind of the last generation, and its template's extension without the
  // dot ("rtf" for the built-in layout).
  int TemplateKind() const { return FTemplateKind; }
  const std::string& TemplateExt() const { return FTemplateExt; }
  // The PrintFilters entry of TemplateKind (empty when there is none).
  std::string GetKindFilter() const;
  // The document as one text, lines joined by "\r\n" (the form files and
  // mails take).
  std::string DocumentText() const;
  // The parts of the last document written to OutputFile.
  const TDocumentParts& Parts() const { return FParts; }
  TPrintFont TextFont;

 private:
  struct TRun;
  friend struct TRun;

  std::string FTemplateDir;
  TStringList FRTFIntro;
  TStringList FPrintFilters;
  bool FBusy = false;
  TDocumentParts FParts;
  int FTemplateKind = tkRTF;
  std::string FTemplateExt = "rtf";
};

// The kind of a template file by its extension (any case): tkText for txt,
// tkRTF for rtf, tkHTML for htm and html, -1 for any other.
int TemplateKindOfFile(const std::string& fileName);

// Fills list (emptied first) with the names, sorted, of the folder's files
// whose extension is rtf, txt, htm or html (any letter case); files without
// an extension and folders are not listed. False, with the list empty, when
// the folder cannot be read.
bool ListTemplateFiles(TStringList& list, const std::string& folder);

// Mail pictures of an HTML document. Both read logical lines: a line with a
// "<" not closed by a ">" is joined with the next, one blank between, until
// a line holds a ">". A picture's source is the text between the first two
// double quotes after "<img"; it is a web address when it begins with
// "http:", "https:" or "www." (any case).
//
// ListLocalImages: clears target and adds folder + source for every "<img"
// whose source is not a web address and lies inside the folder (the
// template folder). An absolute source, one with a ".." part, or one whose
// file (a link followed) lies outside the folder is skipped and traced
// ("Mail Images").
void ListLocalImages(const TStringList& source, TStringList& target, const std::string& folder);
// The file of a local picture source inside the template folder: folder +
// source when the source has no scheme, is not absolute, has no ".." part
// and its file (links followed) lies inside the folder; otherwise empty,
// with why telling the reason.
std::string TemplatePicturePath(const std::string& folder, const std::string& source, std::string& why);
// Copies source to target without the "<img" elements whose source is not a
// web address; elements with a web address are kept.
void StripLocalImages(const TStringList& source, TStringList& target);

// The same for a document in a file, read a logical line at a time, so that
// a document of any size takes the same memory. With a target, the document
// is written there, its lines joined by CR LF, without its local pictures
// when strip. With images, they receive the local pictures ListLocalImages
// would list, each once, sorted. progress hears the bytes read so far and
// the file's size now and then, and may raise to stop. Raises
// std::runtime_error when a file cannot be read or written (the first write
// that fails, with the system's reason); a target not written whole is
// removed.
void FilterDocumentImages(const std::string& source, const std::string& target, bool strip, TStringList* images,
                          const std::string& folder, const std::function<void(int64_t done, int64_t total)>& progress);

// Escapes a text for a document kind: RTF doubles "\", escapes "{" and "}"
// and writes each non-ASCII character (UTF-8 in) as \uN? (N the signed
// 16-bit UTF-16 unit); HTML writes &, <, >, " and ' as entities; text is
// unchanged.
std::string EscapeForKind(const std::string& text, int kind);

// The records a report over the dataset holds: a filtered table's RecNum,
// any other dataset's record count.
int ReportRecordCount(TDataSet& dataSet);
