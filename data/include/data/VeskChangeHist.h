// The change history of work requests: after a work request, or one of its
// relations, notes or attachments, is saved or deleted, one record is added
// to the change table (LogChg) with the request's id, the time, the user and
// a memo of what changed. Other programs poll the change numbers to learn of
// other users' changes (TFilterTable::GetChangedIDs), so every save that
// should be seen stores its record, even when building the memo fails.
//
// The change memo is INI text, each line ended by CR LF:
//   [<table>.Edits]                 when a plain field changed, then for each
//   <field>.1=<old text>            (when the old text is not empty)
//   <field>.2=<new text>            (when the field holds a value now)
//   [<table>.<memo field>]          for each changed memo field
//   Inf=<at start>,<at end>,<context>,<removed>,<inserted>,<lines>,<note number>,<note id>
//   <the lines of the body>
// A memo's body is the context before the change, the removed text, the
// inserted text and the context after, run together; the lengths count
// characters (Unicode code points, line breaks as CR LF, two characters), so
// a reader splits the body at characters context + 1 and context + removed + 1.
// A wholly new text has the header "Inf=-1,-1,,,,<lines>,<note number>,<note id>".
// Numbers (dates as day serials, e.g. 36526.5) are written with "." whatever
// the locale.
//
// Runs on the caller's thread and engine session; takes no lock (the id
// allocator's retry resolves two writers picking the same change number).
#pragma once

#include "data/VeskSQL.h"
#include "data/VeskUniqueID.h"

#include <cstdint>
#include <memory>
#include <string>

// Memo texts as code points, as the change memo counts its positions: a byte
// that is no UTF-8 counts one, held as the lone surrogate MemoRawByteBase +
// byte (UTF-8 never holds one), and is written back as that byte.
inline constexpr char32_t MemoRawByteBase = 0xDC00;
std::u32string DecodeMemoText(const std::string& text);
// The code points from..from+count (to the end when fewer) as UTF-8.
std::string EncodeMemoText(const std::u32string& text, size_t from = 0, size_t count = std::u32string::npos);

class TDatabase;
class TDataSet;
class TField;
class TStringList;
class TTable;

// The difference of two memo texts (both right-trimmed, line breaks made
// CR LF), as one section of the change memo reports it.
struct TMemoChange {
  bool WholeNew = false;                                          // the old text was empty: the body is the new text
  bool AtStart = false;                                           // the context before begins at the text's start
  bool AtEnd = false;                                             // the context after reaches the text's end
  std::string ContextBefore, Removed, Inserted, ContextAfter;     // UTF-8
  int ContextLength = 0, RemovedLength = 0, InsertedLength = 0;   // characters
  std::string Body() const { return ContextBefore + Removed + Inserted + ContextAfter; }
};

// The difference of the old and new text with up to six words of context
// around the change (three before it when the text after has three).
// Positions count code points; bytes that are no UTF-8 count one each and
// come back unchanged. Texts that are equal give an empty change.
TMemoChange MemoDifference(const std::string& oldText, const std::string& newText);

// Appends one memo section of the change memo: "[<table>.<field>]", the
// "Inf=" header and the body's lines (split at CR, LF or CR LF; an empty body
// has none). Nothing when the texts are equal once right-trimmed and their
// line breaks made CR LF.
void AddMemoSection(TStringList& lines, const std::string& tableTitle, const std::string& fieldName,
                    const std::string& oldText, const std::string& newText, const std::string& noteNumber,
                    const std::string& noteID);

// The text the change memo records for a field's present value: empty for a
// null number or date; Booleans "1" or "0"; dates and times as the day serial
// in the shortest decimal form ("36526.5"); other types their string value.
// Not trimmed.
std::string ChangeFieldText(const TField& field);
// The same with the field's declared type (VeskTableTypes) at hand.
std::string ChangeFieldText(const TField& field, TFieldType type);

class TVeskChangeHistory {
 public:
  // The change table is the dictionary's LogChg of the database (which may
  // be set later), its ids given by UniqueID: index idxChange, id field
  // fldChangeID. The names are taken from the dictionary again at each call,
  // so a writer made before start-up converts them still finds the table.
  // AlwaysPost starts true.
  explicit TVeskChangeHistory(TDatabase* database = nullptr);
  ~TVeskChangeHistory();
  TVeskChangeHistory(const TVeskChangeHistory&) = delete;
  TVeskChangeHistory& operator=(const TVeskChangeHistory&) = delete;

  // The change table; closed between calls unless KeepOpen is set.
  TTable& TabChange() const { return *FTabChange; }
  // Opens the change table (the dictionary's LogChg) when it is closed;
  // the engine's error when it cannot be opened.
  void OpenChangeTable();
  void CloseChangeTable();
  // Another database closes the change table; the same one leaves it as it is.
  void SetDatabase(TDatabase* database);
  // True: a call that stored its record (or had nothing to store) leaves the
  // change table open for the next one, which saves opening it and
  // recording its use in the connection registry each time; while it is
  // open the table counts as in use by this session. The next call opens it
  // again first when the database's schema changed meanwhile (always on an
  // SQL server, which tells no schema version). A failed call closes it as
  // ever. False (the default): closed after every call.
  bool KeepOpen = false;

  // The login id written as the record's user; set before each call.
  const std::string& LoginId() const { return FLoginId; }
  void SetLoginId(const std::string& loginId) { FLoginId = loginId; }

  // The allocator of the change numbers, bound to TabChange.
  TVeskUniqueID UniqueID;
  // When both are set and the target date is not null, the target field's
  // new text is the target date's (the work-request window sets the
  // request's target and target date fields).
  TField* TargetField = nullptr;
  TField* TargetDateField = nullptr;
  // True: every call stores a record, even with an empty memo. False: only
  // when something changed.
  bool AlwaysPost = true;

  // Appends one change record for the current record of the dataset.
  //   recordID    the work request's id, written as the record's _ID;
  //   oldValues   the record's texts before the edit ("<field>=<text>"
  //               lines, as TFilterTable::SaveOrigValues keeps them); null
  //               for a new record (every old text empty);
  //   deleted     the record was deleted: every new text is empty and the
  //               dataset's values are not read;
  //   noteID, noteNumber  items 8 and 7 of every "Inf=" header (empty
  //               texts unless a note is recorded);
  //   tableTitle  the memo's section prefix ("Log" for work requests);
  //   dataSet     the recorded dataset, on the saved record.
  // The record's time is the dataset's own _UPDATED value when it has one
  // (not for a deletion), else the data clock's present time (ShutdownNow).
  // Calculated fields never write lines but a change of one counts as a
  // change; _UPDATED and _UPDATED_BY changes write no lines.
  //
  // On ORACLE the record is written in a transaction the call starts when
  // none is active, and only such a transaction is committed or rolled back
  // here; a caller's own transaction is left to the caller.
  //
  // Failures: when reading a field, the old values or the trace fails, the
  // record is still finished as usual (stored with AlwaysPost, without its
  // memo) and the failure is then raised; when opening the table or starting
  // the record fails, nothing is stored and the failure is raised. The
  // change table is closed after every failure, and after every call
  // unless KeepOpen is set.
  void WriteChanges(int64_t recordID, const TStringList* oldValues, bool deleted, const std::string& noteID,
                    const std::string& noteNumber, const std::string& tableTitle, TDataSet& dataSet);

 private:
  // Fills lines with the change memo and sets calculatedChanged when a
  // calculated field changed; what it did stays when it fails half-way.
  void BuildChanges(TStringList& lines, bool& calculatedChanged, const TStringList* oldValues, bool deleted,
                    const std::string& noteID, const std::string& noteNumber, const std::string& tableTitle,
                    TDataSet& dataSet) const;
  std::string NewText(const TField& field, TFieldType type) const;
  mutable TDeclaredTypes FTypes;   // of the dataset whose changes are recorded
  void BindNames();
  void ReopenWhenRedefined();

  std::unique_ptr<TTable> FTabChange;
  std::string FLoginId;
  int64_t FOpenedSchema = -1;   // the schema version the kept-open table was opened at
};
