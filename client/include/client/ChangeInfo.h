// The change-history viewer: one window that shows the change records of one
// work request (table LogChg, written by TVeskChangeHistory) as a formatted
// document. Each save gets a heading with its time and user; each changed
// field a row with its label, the new value and the old value struck
// through; memo changes show the changed passage with its context, removed
// words struck through and inserted words underlined; notes, flags,
// relations and attachments get their own wording ("<Added to Note 3>",
// "Child of 1042", "Linked to: ...").
//
// The document is built run by run with text formats, never from markup
// text, so stored values show exactly as typed (braces, backslashes, tags).
// Memo positions ("Inf=" lines) count characters (code points) of the stored
// text, as the writer counts them; positions outside the text are clamped.
// Lines of the memo that cannot be read are skipped; the viewer never writes.
//
// There is at most one viewer (ChangeInfoForm()); it takes part in the window
// messages as a ChangeInfo window: code 13 closes its change table, the next
// refresh opens it again.
#pragma once

#include "controls/VeskForm.h"
#include "data/Rules.h"

#include <QPointer>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

class QAction;
class QTimer;
class TButtonPanel;
class TDataSet;
class TFilterTable;
class TQuery;
class TSpeedBtn;
class TTable;
class TVeskRichEdit;

// ---- the document ---------------------------------------------------------------

// The looks of the document's text: plain (8 point, black), the title (9
// point, bold, navy), a save's heading (bold), the column captions (maroon,
// underlined), markers such as "<Added>" (navy), an old value (teal, struck
// through), a memo's removed text (teal, struck through) and its inserted
// text (blue, underlined).
enum class TChangeLook { Plain, Title, Heading, Caption, Marker, Old, Removed, Inserted };

struct TChangeRun {
  std::string Text;   // UTF-8; bytes that are no UTF-8 show as Latin-1 characters
  TChangeLook Look = TChangeLook::Plain;
  bool operator==(const TChangeRun&) const = default;
};

// The kinds of paragraph: the centred title, an empty line, a save's
// heading, a row (label, tab, value; hanging indent with a tab stop where
// the values begin) and a memo's further lines (indented to the values).
enum class TChangeParagraphKind { Title, Blank, Heading, Row, Continued };

struct TChangeParagraph {
  TChangeParagraphKind Kind = TChangeParagraphKind::Row;
  std::vector<TChangeRun> Runs;
  bool operator==(const TChangeParagraph&) const = default;
};

using TChangeDocument = std::vector<TChangeParagraph>;

// ---- the window -------------------------------------------------------------------

class TChangeInfoForm : public TVeskForm {
  Q_OBJECT
 public:
  // Opens nothing yet; raises when there is no main database.
  TChangeInfoForm();
  ~TChangeInfoForm() override;

  // The item shown and its title ("New Work Request" when it is not found).
  const std::string& WorkRequestID() const { return FWorkRequestID; }
  const std::string& WorkRequestTitle() const { return FWorkRequestTitle; }

  // Makes the id the item shown: reads its title, sets the caption and,
  // with show, shows the window and refreshes at the first tick of the show
  // timer (so the window is on screen before the work starts); without show
  // refreshes at once. Errors reach the caller.
  void OpenItem(const std::string& id, bool show);
  // Rebuilds the document from the change records and loads it when it
  // differs from the one shown. Errors are shown ("Cannot Show Change
  // History"); a change table that cannot be opened closes the window.
  void Refresh();
  // Prints the document with the caption as title on the program's printer.
  void PrintDocument();

  TVeskRichEdit* RichEdit() const { return FRichEdit; }
  // The document last loaded into RichEdit.
  const TChangeDocument& ShownDocument() const { return FShownDocument; }
  QTimer* ShowTimer() const { return FShowTimer; }
  // The change table (embedded database) or query (SQL server) the last
  // refresh read; null before.
  TDataSet* ChangeSource() const { return FChangeSource; }
  TButtonPanel* ToolButtons() const { return FToolPanel; }

 protected:
  bool event(QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  // One row taken from a section's pair lines.
  struct TRow {
    std::string Field;   // as stored
    std::string Old, New;
    bool HasNew = false;   // a new value was recorded (it may be empty)
  };
  enum class TRowTable { Log, Related, Attach };

  void BuildDocument(TChangeDocument& document);
  void RenderRecord(TDataSet& source);
  void RenderEdits(const std::string& section);
  void RenderMemo(const std::string& table, const std::string& field, const std::string& label,
                  const std::string& fallback);
  void StartChangeBlock();
  void AddRow(const std::string& label, const std::vector<TChangeRun>& oldValue,
              const std::vector<TChangeRun>& newValue);
  std::string FieldLabel(const std::string& field) const;
  TDataSet* RowDataSet() const;
  std::string RowTableName() const;
  bool Excluded(const std::string& field) const;
  std::string NoteMarker(const std::string& newValue, const std::string& oldValue) const;
  void LoadDocument(const TChangeDocument& document);
  void OpenTables();
  void CloseChangeSource();

  // Tables on the main database.
  std::unique_ptr<TTable> FTabChange;
  std::unique_ptr<TTable> FTabLog;
  std::unique_ptr<TFilterTable> FTabAttach;
  std::unique_ptr<TFilterTable> FTabRelated;
  std::unique_ptr<TQuery> FQryChange;
  TDataSet* FChangeSource = nullptr;
  TTableRules FLogRules;
  bool FLogRulesLoaded = false;

  std::string FWorkRequestID;
  std::string FWorkRequestTitle;
  TChangeDocument FShownDocument;

  // The state of one rebuild.
  TChangeDocument* FDocument = nullptr;
  std::vector<std::string> FMemoLines;               // the record's _Change_Info, one entry a line
  std::map<std::string, int> FSections;              // upper-cased section name -> header line
  std::map<std::string, std::string> FNoteNumbers;   // note id -> note number shown
  TRowTable FRowTable = TRowTable::Log;
  std::string FRecordUser, FLastUser;
  double FRecordTime = 0, FLastTime = -1;

  TVeskRichEdit* FRichEdit = nullptr;
  TButtonPanel* FToolPanel = nullptr;
  TSpeedBtn* FPrintBtn = nullptr;
  TSpeedBtn* FCloseBtn = nullptr;
  TSpeedBtn* FHelpBtn = nullptr;
  QAction* FCopyItem = nullptr;
  QTimer* FShowTimer = nullptr;
};

// The one viewer, or null.
TChangeInfoForm* ChangeInfoForm();

// Shows the change history of a work request. Without a viewer: nothing when
// show is false, else the viewer is created. With a hidden viewer and show
// false: nothing. Otherwise the viewer follows the id (see OpenItem). Errors
// are shown as "Cannot Show Change History" with the message; the viewer stays.
void OpenChangeHistory(const std::string& id, bool show);
