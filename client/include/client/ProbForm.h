// The work-request window, TProbForm: the one window in which a user reads,
// creates, edits and saves one work request at a time. There is at most one;
// every other window reaches it through OpenWorkRequest (the session's
// TClientHost::OpenWorkRequest calls it), which creates it on first use and
// afterwards only moves it to another request.
//
// The window shows one Log record: a header (id, title, priority, days
// open), the form panel built from the request-form layout (LayoutColumns,
// PairedFields), five pages (Description, Notes, Resolution, Related,
// Attachments), and a status bar with the flag, overdue and discussion
// image panels. Its place, zoom and bold font live in the registry section
// "DetailView".
//
// Saving goes through the work-request layer's TRequestSaver (id retry,
// change record, pending relation, change poll, notifications), which runs
// the request checks of RequestChecks.h; the window redisplays when the
// layer's "request saved" notice names its own table. New, New
// Peer/Child/Parent keep the relation to add in the saver
// (PendingRelationID/Kind) until the new request is saved or cancelled.
//
// Mail: the window's mail commands follow MailOn. When mail is enabled but
// Simple MAPI is missing, mail is switched off only for the MAPI mail kind;
// SMTP mail works without MAPI.
#pragma once

#include "client/AppUtilsFinder.h"
#include "client/RequestChecks.h"
#include "controls/TabControls.h"
#include "controls/VeskForm.h"
#include "requests/RequestNotes.h"
#include "requests/RequestNotices.h"

#include <QKeySequence>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QAbstractButton;
class QAction;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QTabBar;
class QTabWidget;
class QDragEnterEvent;
class QDropEvent;
class QKeyEvent;
class QKeyEvent;
class QUrl;
class TVeskStringGrid;
struct TAttachment;
class QToolButton;
class TDataSource;
class TDatabase;
class TField;
class TFilterTable;
class TKestroDBComboEdit;
class TKestroDBEdit;
class TKestroDBMemo;
class TMyAppUtils;
class TRequestFields;
class TRequestSaver;
class TRules;
class TSearchDialog;
class TVeskFormPanel;
class TVeskUniqueID;
class TViewMemoForm;
class MyPopUpTextMenu;

// The program-wide mail switch of the client's windows (Mail buttons, Send
// To > Mail Recipient). Set by the work-request window at its creation.
extern bool MailOn;
// The mail switch after the start check: on when mail is enabled in the
// settings, unless the mail kind is Simple MAPI and MAPI is not available.
bool MailSwitch(bool mailEnabled, int mailType, bool mapiAvailable);

// Pending relation kinds, numbered as the new-request menu items' tags; the
// same numbers are the relation kinds stored from the new request's side
// (1: the shown request becomes the new one's parent).
enum TPendingKind : int { pkPeer = 0, pkChild = 1, pkParent = 2 };

class TProbForm : public TVeskForm, public TRequestCheckWindow {
  Q_OBJECT
 public:
  // Creates the window on the start id: -1 starts a new request, any other
  // id is looked up (a missing one leaves the table where it opened).
  // Raises when a table cannot be opened (the caller ends the program).
  explicit TProbForm(int64_t startID);
  ~TProbForm() override;

  // The single window, or null.
  static TProbForm* Instance();

  // ---- datasets ----
  TFilterTable& TabLog() const { return *FTabLog; }
  TFilterTable& TabComments() const { return *FTabComments; }
  TFilterTable& TabAttach() const { return *FTabAttach; }
  TDataSource* DataLog() const { return FDataLog; }
  TRequestSaver& Saver() const { return *FSaver; }
  TRequestChecks& Checks() const { return *FChecks; }

  // ---- controls ----
  QLabel* IDText() const { return FIDText; }
  TKestroDBEdit* TitleEdit() const { return FTitle; }
  TKestroDBComboEdit* PriorityEdit() const { return FPriority; }
  TKestroDBEdit* DaysOpenEdit() const { return FDaysOpen; }
  TKestroDBMemo* DescriptionMemo() const { return FDescription; }
  TKestroDBMemo* ResolutionMemo() const { return FResolution; }
  TKestroDBMemo* NotesMemo() const { return FNotes; }
  TVeskFormPanel* FormPanel() const { return FFormPanel; }
  TExtPageControl* Pages() const { return FPages; }
  QLineEdit* GotoID() const { return FGotoID; }
  // A menu item or tool button's action by object name ("New1", "Save1",
  // "NewPeer1", "Zoom125", "BoldFont1", "Delete1", "MailButton"...).
  QAction* Item(const std::string& name) const;
  // The text pop-up menu of the memos, the title, the priority and every
  // control of the form panel; its table-properties item.
  MyPopUpTextMenu* TextMenu() const { return FTextMenu; }
  QAction* TextPropertiesItem() const { return FTextProperties; }
  // The focus marker beside the active edit or combo, and the info button
  // shown over a lookup combo holding a known value.
  QWidget* CursorImage() const { return FCursorImage; }
  QToolButton* InfoButton() const { return FInfoButton; }
  // The related rows shown ("Parent 17", "Child 20", "Peer 18") and the
  // attachment names, as the Related and Attachments pages list them.
  std::vector<std::string> RelatedRows() const;
  std::vector<std::string> AttachmentNames() const;
  // The number of notes of the request shown (0 for a new one).
  int NotesCount() const { return FNotesCount; }
  // The SQL-server form: the notes and attachments summaries and the
  // relation rows are read through queries on the id.
  bool ServerForm() const { return FServerForm; }

  // ---- state ----
  // The id shown, empty when there is none (a new request has none).
  std::string ShownID() const;
  bool Inserting() const;
  bool Editing() const;   // edit or insert
  // The relation waiting for the new request's save (the saver's
  // PendingRelationID and PendingRelationKind): empty id for none.
  const std::string& PendingID() const;
  int PendingKind() const;
  bool Created() const { return FCreated; }
  // The caption rule: "Work Request", "Work Request <id>", "New Work
  // Request", or "Peer of"/"Child of"/"Parent of" <id> - <title> while a
  // new request waits to be related.
  std::string Caption() const;
  // The status texts shown (for the tests), last one last.
  const std::vector<std::string>& StatusTexts() const { return FStatusTexts; }

  // ---- the host's entry ----
  // Moves to the id ("-1" new, "0" keep), shows the window when asked.
  void Open(const std::string& id, bool show);

  // ---- commands ----
  // New: Description page, TabLog inserting (a second New keeps the entry).
  void NewRecord();
  // New Peer (pkPeer), Child (pkChild), Parent (pkParent) of the request shown.
  void NewRelated(int kind);
  void EditButtonClick();
  // Posts an edit or a new request; true when saved (or nothing to save).
  bool SaveButtonClick();
  // Cancel: beeps when not editing; asks "Confirm Cancel Changes" otherwise;
  // Yes discards the edits (a new entry and its pending relation).
  void CancelButton1Click();
  // The discard itself (also the No of the save question on closing).
  void DiscardChanges();
  void First1Click();
  void Previous1Click();
  void Next1Click();
  void Last1Click();
  void Goto1Click();
  // Enter in the goto box: a whole number that is an id moves there;
  // otherwise "Not Found" and the request stays. The box is cleared.
  void GotoIDKeyPress();
  void GotoIDExit();
  void Refresh1Click();
  // One of the zoom items (100, 125, 150, 175).
  void ZoomClick(QAction* item);
  void BoldFont1Click();
  void Close1Click();
  // The memo viewer of a page's memo (0 Description, 1 Notes, 2
  // Resolution), one per memo, kept until the window closes; the notes
  // viewer is refused with a beep while a new request is entered.
  void viewMemoShow(int page);
  TViewMemoForm* MemoViewer(int page) const;
  // The date information under the Days Open edit, then its hint renewed.
  void DateDetailsClick();
  // The lookup of a field control (double-click, a refused check): a date
  // drops the calendar, a lookup combo its list.
  void ShowLookup(QWidget* control);
  // The info button: the detail of the active lookup combo's value through
  // the view services (mode 0, the table's label + ": " + the value as the
  // title). False, doing nothing, when the active control is no lookup
  // combo or its text is no value of its table.
  bool InfoClick();
  // The table item of the text menu and the rules item of the text menu and
  // the Admin menu, for the control (the focused one when null).
  void TableButtonClick(QWidget* control);
  void Rules1Click(QWidget* control);
  // Both table-properties items: the dialog of the last active lookup
  // combo's table. Their caption, visibility (a lookup combo active) and
  // enabled state (rights bit 4) follow the active field.
  void TablePropertiesClick();
  void UpdateTablePropertiesItems();
  // Help > Usage Notes...: the usage notes of the active control's field.
  void Notes1Click();
  // File > Log In...: a new log-in for the window, then the rights again.
  void Login1Click();
  // The detail report of the request shown: 0 show, 1 print, 2 mail,
  // 4 to a file, 5 to an application, 6 to the clipboard.
  void RunDetail(int mode);
  void PrinterSetup1Click();
  // Tools > Project Tree... and Change History... for the request shown.
  void TreeButtonClick();
  void ChangeHistory1Click();
  // The orientation kept by the printer set-up.
  bool PrintPortrait() const { return FPrintPortrait; }

  // ---- notes, discussion and flag markers (ProbFormNotes.cpp) ----
  // Window message 8: the note of that id (below 0) selected and the Notes
  // page shown; nothing for another id or an id the request has no note of.
  void ShowFoundNote(int64_t noteID);
  // The Notes page caption and its numbered tab strip (tab 1 the oldest note;
  // the discussion and flag notes show their pictures; a new note being
  // typed adds a last tab), the Delete button, the selected tab, the note
  // field's label; then the Attachments page.
  void RefreshNoteTabs();
  // One tab of the strip: its text (" k ") and its picture.
  enum TNotePicture : int { npNone = 0, npDiscuss = 1, npFlag = 2 };
  struct TNoteTab {
    std::string Text;
    TNotePicture Picture = npNone;
  };
  const std::vector<TNoteTab>& NoteTabs() const { return FNoteTabs; }
  // The selected tab's number (1 the oldest note), 0 for none.
  int SelectedNoteTab() const;
  QTabBar* NoteTabBar() const { return FNoteTabBar; }
  // Add: the request into edit, a new note appended (dated, by the user),
  // the tabs renewed and the memo focused. Not while a new request is entered.
  void AddComment();
  // Delete: the request into edit, then the text menu's delete of the notes
  // memo with the question for that note; the markers follow the deletion.
  void DeleteMemoButtonClick();
  // Show: the memo viewer of the notes memo.
  void ShowNote();
  // Discuss: the attention dialog for the discussion note. OK marks the
  // request as discussed by the user; Cancel leaves _Discuss, _DISCUSS_BY and
  // _Discuss_Cmt as they were before.
  void DiscussBtnClick();
  // Flag: the attention dialog for the flag note and its recipients.
  void FlagButtonClick();
  // Clear: on the discussion note, "Confirm Remove Discuss" and
  // ClearDiscussion; otherwise "Confirm Remove Flag" takes the user off the
  // flag note's recipients (the header line rewritten, _Flag_Cmt 0 when
  // nobody is left; the note stays).
  void ClearMarkButtonClick();
  // Entering or leaving the notes memo: the tabs and captions renewed.
  void UpdateTabs();
  // A tab chosen (index from 0): the notes table moves to its note, which goes
  // into edit while the request is being edited.
  void ComtabChange(int index);
  // _Discuss_Cmt and _Flag_Cmt pointed at the notes that exist (the first
  // discussion note, the first flag note with recipients); the request is
  // posted when it was not being edited. Not re-entered.
  void ResyncNoteMarkers();
  // After a note is posted: a note left blank is deleted.
  void DropEmptyNote();
  // The Clear button: on only while the request is writable and the current
  // note is its discussion note, or its flag note flagging the user.
  void UpdateClearButton();
  // The request no longer under discussion; the current note a plain note.
  void ClearDiscussion();
  // While the request is edited: its calculated fields worked out again
  // (their notes changed beside it).
  void RecalcRequestFields();
  // The notes or attachments table being edited puts the request into edit.
  void DatacommentsStateChange();
  void DatacommentsDataChange();
  // The text menu's delete question for one of the window's memos.
  void DeleteTextQuestion(QWidget* memo, std::string& question);
  bool ResyncActive() override { return FResyncActive; }

  // ---- attachments (ProbFormAttach.cpp) ----
  // The Attachments page caption (the request's count, whatever the rights)
  // and its list.
  void RefreshAttachments();
  // The list (one item per attachment: the file's icon, its caption, its
  // _Attach_ID as data) and the page's buttons.
  QListWidget* AttachList() const { return FAttachList; }
  QAbstractButton* AttachButton() const { return FAttachButton; }
  QAbstractButton* OpenAttachButton() const { return FOpenAttachButton; }
  QAbstractButton* DeleteAttachButton() const { return FDeleteAttachButton; }
  // Attach needs the rights bit 1 and a request that is not new; Open and
  // Delete need attachments and the bit 1, and only then is the list filled
  // (the last item current). True when there are attachments.
  bool FillAttachmentList();
  // The selected item's attachment, else the focused one's: none gives a
  // beep; a row gone gives "Cannot Open Attachment" / "The attachment cannot
  // be found.". False then.
  bool FindSelectedAttachment(TAttachment& attachment);
  // Attach: the request into edit, "Create Attachment" (link preselected),
  // then AddAttachment; the page renewed.
  void AddAttachmentClick();
  // Adds the file (the layer's AddAttachment): a refusal is shown as its box
  // and nothing is written. True when added.
  bool AddAttachment(const std::string& path, bool link);
  // Open (button, double-click): a copy is written to the client's private
  // temporary folder under a name of its own and opened; a linked file is
  // opened where it is ("Cannot Open Attachment" when it is gone). Files are
  // opened only through FileOpener, never run.
  void OleOpenClick();
  // Delete (button, the Delete key in the list): the request into edit,
  // "Confirm Delete Attachment", Yes deletes the row.
  void OleDeleteClick();
  // Opens a local file with the desktop's associated application
  // (StartFileOpener); false when none took it. Tests record.
  std::function<bool(const QUrl&)> FileOpener;
  // The desktop's opener, run with the file's path as its one argument; when
  // it cannot be found, QDesktopServices::openUrl opens the file.
  std::string OpenerProgram = "xdg-open";
  // Starts OpenerProgram on the file without waiting for it; its failure
  // reaches AttachmentOpenFailed.
  bool StartFileOpener(const QUrl& url);
  // "Cannot Open Attachment": no associated application (the opener's exit
  // code 3) or the application could not open the file (any other failure).
  void AttachmentOpenFailed(const std::string& path, int exitCode);
  // Files dropped on the window: refused while a new request is entered;
  // otherwise the first one, when it is a local file, is offered in "Create
  // Attachment" with copy preselected. Folders and other URLs are refused
  // with a box.
  void DropFiles(const QList<QUrl>& urls);
  // A row the window's attachments table inserts for a saved request gets
  // the request id, the time and the user (errors ignored).
  void TabAttachBeforePost(TDataSet& dataSet);
  // The folder copies are opened from: the client's temporary folder's
  // "Attachments", else the private temporary folder.
  static std::string AttachmentFolder();

  // ---- related page (ProbFormRelated.cpp) ----
  // The Related page caption (" Related - n "), the grid (ID, Title,
  // Relationship; one empty row without relations; a relation whose other
  // request is gone shows its id and "(not found)") and the buttons: Goto
  // with rows, Delete with rows and the rights bit 1, Add with the bit 1 and
  // a saved request.
  void RefreshRelated();
  TVeskStringGrid* RelGrid() const { return FRelGrid; }
  // The page's buttons by name: "GotoRelButton", "AddRelButton",
  // "DeleteRelButton", "TreeButton", "HistoryButton".
  QAbstractButton* RelatedButton(const std::string& name) const;
  // Goto (button, double-click): the window moves to the selected row's
  // request; "Not Found" when it is gone.
  void GotoRelated();
  // Add: "Add Relationship" for the request shown (the data module's checks
  // and boxes), then the page renewed.
  void AddRelButtonClick();
  // Delete: the selected row's relation through the data module's question;
  // a kind other than Peer, Parent or Child does nothing.
  void DeleteRelationClick();
  // The relation kind of a name shown: "Peer" 0, "Parent" 1, "Child" 2,
  // anything else -1.
  static int RelationKindOfName(const std::string& name);

  // ---- duplicate, delete, second windows (ProbFormCommands.cpp) ----
  // A further window (Tools > New Work Request Window...) when secondWindow:
  // never the single window, so OpenWorkRequest and the change poll never
  // address it; it is freed when it closes.
  TProbForm(int64_t startID, bool secondWindow);
  bool SecondWindow() const { return FSecondWindow; }
  // The open work-request windows, the single one first.
  static std::vector<TProbForm*> Windows();
  // The window whose request, notes or attachments table the dataset is, or
  // null: the data module's and the layer's notices reach that window only.
  static TProbForm* OwnerOf(const TDataSet& table);
  // File > Duplicate: tag -1 a plain copy, pkPeer, pkChild or pkParent a copy
  // related to the shown request once saved. False when nothing started.
  bool Duplicate1Click(int tag);
  // File > Delete: the two questions, then the request with everything that
  // hangs off it in one transaction. True when it was deleted.
  bool Delete1Click();

  // ---- reports, find and replace, window messages, log-in (ProbFormMessages.cpp) ----
  // The report commands (File menu, Print and Mail buttons): RunDetail with
  // 0 show, 1 print, 2 mail, 4 to a file, 5 to an application ("Log" + id),
  // 6 to the clipboard ("Log" + id).
  void ViewDetail();
  void Print1Click();
  void MailButtonClick();
  void ToFile1Click();
  void ToApplication1Click();
  void ToClipboard1Click();
  // Find and replace through the search dialog, made on the first find.
  // Find1Click opens it on the last active data field, on the Replace page
  // for Edit > Replace...; Find Next and Find Prior search again with its
  // settings. Each does nothing while Find is disabled.
  void Find1Click(bool replacePage);
  void FindNext1Click();
  void FindPrior1Click();
  TSearchDialog* SearchDialog() const;
  // The find switches: the Find, Find Next and Find Prior buttons (each
  // unless it is pressed) and the Edit menu's Find, Find Next, Find Prior
  // and Replace. Enabling leaves them off while a new request is entered.
  void DisableFind();
  void EnableFind();
  bool FindEnabled() const;
  // The dialog's replace step for the field's control (results of
  // TReplaceResult, SearchDialog.h).
  void ReplaceInField(TSearchDialog& dialog, TField& field, const std::string& searchText, int& result,
                      bool& confirmEach, QWidget* control, const std::string& replacement);
  // Window message 4: the form panel built again from the request-form
  // layout; pending while it runs, so a failed one is done again when the
  // window is next shown.
  void ReLayout();
  bool ReLayoutPending() const { return FReLayoutPending; }

  // ---- display ----
  void RefreshDisplay();
  // The one way the window reads its request again (the change poll,
  // another window's save, window message 9, a new log-in, View > Refresh,
  // the end of a cancelled edit), only while browsing. With keepFocused the
  // control with the focus keeps its text, cursor and selection
  // (TKeepFocusedControl) and the status bar names which field still shows
  // the user's value. The window never moves to another request: one that
  // was deleted stays shown, the status bar says who deleted it, and it
  // takes no edit (ShowsDeletedRequest). False when it was deleted.
  bool ReloadRequest(bool keepFocused = true);
  // The request shown was deleted by another user: the window shows it as
  // it last read it, and every edit of it is refused with the words that say
  // who deleted it.
  bool ShowsDeletedRequest() const;
  // Edit switches by the rights bit 1, Delete by bit 4; the tables follow
  // the rights; the request looked up again when browsing.
  void ApplyRights();
  // New/Edit/Save buttons by the state of TabLog.
  void SetEditButtons();
  // The hints of the three status image panels as shown now.
  std::string FlagHint() const { return FFlagHint; }
  std::string OverdueHint() const { return FOverdueHint; }
  std::string DiscussHint() const { return FDiscussHint; }

  // ---- TRequestCheckWindow ----
  void ShowStatusText(const std::string& text) override;
  void UpdateButtons() override { SetEditButtons(); }
  TRules* RequestRules() override { return FRules; }
  void FocusRequiredField(QWidget* control, const std::string& fieldName) override;
  TFilterTable* NotesTable() override { return FTabComments.get(); }
  TFilterTable* AttachTable() override { return FTabAttach.get(); }
  // The form's lookup combos (ValidateAllLookupCombos).
  bool ValidateLookups(TDataSet& request, TTableRules* rules) override;
  TRequestFields* Fields() const { return FFields.get(); }

 protected:
  void closeEvent(QCloseEvent* event) override;
  // Activation renews the flag indicator and the items of the active
  // lookup combo.
  void changeEvent(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  // Keys the controls leave: F9 or typing by a user without the edit right
  // tells in the status bar that the request is read-only.
  void keyPressEvent(QKeyEvent* event) override;
  bool event(QEvent* event) override;
  bool FormMessage(TFormMessageEvent& message) override;

 private:
  // A key that would start an edit, from a user without the edit right;
  // tell: the status bar says the request is read-only.
  bool ReadOnlyKey(const QKeyEvent& key, bool tell = true);
  // Window message 6: the request shown is read again when another user
  // changed it and this window is browsing; the control with the focus
  // keeps its text, cursor and selection (TKeepFocusedControl). False when
  // the notice is left for the next poll (a lookup drop-down was open).
  bool ApplyChangedRequest();
  // The values of the shown record's fields, and the status bar's word when
  // they changed: who changed the request and which fields.
  std::vector<TValue> ShownValues() const;
  void TellChangedBy(const std::vector<TValue>& before);
  // The status bar's word on another user's change is taken back once it
  // no longer holds: the fields it said still show the user's value show
  // the stored one again.
  void UpdateChangeNote();
  // The request shown is gone: its text told, its edits refused from now on.
  void RequestGone(int64_t id, const std::string& text);
  void BuildWindow();
  void BuildMenus();
  void BuildTextMenu();
  void BindAdminItems();
  void FormLoaded();
  void ApplyBoldFont();
  // The id of the request shown, 0 without one (a new request, no table).
  int64_t ShownRequestID() const;
  QWidget* ActiveFieldControl() const;
  void BuildStatusBar();
  void CreateTables();
  void OpenTables();
  void LoadForm();
  void SetStatusImages();
  void UpdatePageCaptions();
  void UpdateSwitches();
  void StateChanged();
  void DataChanged();
  void TabLogAfterInsert();
  bool MoveTo(int64_t id);
  // Before the window leaves its request (a move, Go To, New): an edit
  // holding a change is saved through the window's save, one without a
  // change ends, and a note kept as typed on a request that cannot take it
  // is dropped only when the person says so. False when the window stays.
  bool SettleBeforeMove();
  // Runs a move of the request table (the stepper, Goto, a request chosen
  // elsewhere, a reload). One that fails part way leaves the window on the
  // request it shows, whole: the table goes back to it and the display
  // follows, so the caption, the fields and the row a save writes stay one
  // request; the failure is then told as any other.
  void KeepShownRequest(const std::function<void()>& move);
  // The words on date fields of the request that hold no date the program
  // can read (a value written by an older program, a peer or a damaged
  // file): they show empty, and the status bar says so; empty when none.
  std::string InvalidDatesText() const;
  void SetFirstControl();
  QAction* AddItem(QMenu* menu, const std::string& name, const QString& caption, const QString& hint,
                   const QKeySequence& shortcut, std::function<void()> handler);

  // ---- notes (ProbFormNotes.cpp) ----
  // The notes table's hooks, id allocator and calculated note number
  // (before it opens); the hooks taken off again before it goes.
  void SetupNotesTable();
  void ReleaseNotesTable();
  // The Notes page's tab strip and tool panel.
  void BuildNotesPage(QWidget* page);
  void TabCommentsNewRecord(TDataSet& dataSet);
  void TabCommentsBeforePost(TDataSet& dataSet);
  void TabCommentsCalcFields(TDataSet& dataSet);
  void TabCommentsBeforeDelete(TDataSet& dataSet);
  // The data module's calls after a note or attachment row was posted or
  // deleted.
  void AuxRowPosted(TDataSet& dataSet);
  void AuxRowDeleted(TDataSet& dataSet);
  // Add, Delete, Discuss, Flag and Clear by the rights and the state.
  void UpdateNoteSwitches();
  // The note being typed or changed on the Notes page written on its own
  // through the layer's note write (a tab chosen, Add, Flag, Discuss),
  // judged against the text the user saw, on the request it was typed on:
  // true when settled (written, nothing typed, or dropped after his Yes to
  // "Record Changed"); false when the typing stays (the request deleted
  // meanwhile, told and said in the window; a change met again, told).
  bool WriteNoteEdit();
  // The note being typed holds a change (a new note with text, a stored
  // note changed); its edit's values are taken from the memo first.
  bool NoteTyped() const;
  // The request the note being typed belongs to (0 without one).
  int64_t NoteRequestID() const;
  // The typed note as the layer's note write takes it; empty when nothing
  // is typed. The request's save writes it in its own transaction.
  std::optional<TNoteWrite> TypedNoteWrite();
  // The save stored the typed note with the request: the note's edit ends,
  // the notes show as stored.
  void NotesSaved(const TNoteWriteResult& result);
  // A typed note the window cannot save (its request deleted meanwhile)
  // before the window shows another request: the person is asked whether
  // to drop it. True when nothing stays typed.
  bool DropKeptNote();
  // A note write of this window's own is shown: the poll takes it as seen,
  // the markers stored are shown, the notes read again on the note given
  // (0: the first), the tabs and pictures renewed.
  void ShowNoteWrite(const TNoteWriteResult& result, int64_t noteID);
  // The text of the current note the user saw: the row his edit read, or
  // the text he began to change (the memo keeps it through a reload).
  std::string SeenNoteText(const TDataSet& notes) const;
  // One note's write through the layer's note write, judged against the
  // markers the window shows.
  TNoteWriteResult WriteOneNote(TDatabase& database, int64_t requestID, const TNoteEdit& edit);
  // The markers as stored shown in the request's record: while it is being
  // edited in its record (a save never writes them), else by reading it again.
  void ShowStoredMarkers(const TNoteMarkers& markers);
  // A note write met the request deleted: the window says so and stays on it.
  void NoteRequestGone();
  // The current note's id, 0 without one.
  int64_t CurrentNoteID() const;
  std::shared_ptr<TVeskUniqueID> FCmtUniqueID;
  QTabBar* FNoteTabBar = nullptr;
  std::vector<TNoteTab> FNoteTabs;
  bool FResyncActive = false;
  bool FRefreshingTabs = false;

  // ---- attachments (ProbFormAttach.cpp) ----
  void BuildAttachmentsPage();
  void ShowAttachmentBox(const std::string& caption, const std::string& text);
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  QAbstractButton* FAttachButton = nullptr;
  QAbstractButton* FOpenAttachButton = nullptr;
  QAbstractButton* FDeleteAttachButton = nullptr;
  QLineEdit* FAttUpdatedBy = nullptr;
  QLineEdit* FAttDate = nullptr;
  int FAttachCount = 0;

  // ---- related page (ProbFormRelated.cpp) ----
  void BuildRelatedPage();
  TVeskStringGrid* FRelGrid = nullptr;
  std::map<std::string, QAbstractButton*> FRelatedButtons;

  // ---- duplicate, delete, second windows (ProbFormCommands.cpp) ----
  // The relationship tree window exists (hidden) before a pending relation
  // is stored.
  void EnsureTree();
  // Window colours for the current palette (again on a palette change).
  void ApplyWindowColors();
  // Another window saved a request: the one shown here is read again when
  // it is that request and this window is browsing.
  void OtherWindowSaved(const TRequestSaveReport& report);
  // The memo viewers that are showing go (the request table closes, the
  // window closes).
  void FreeMemoViewers();
  bool FSecondWindow = false;
  int FBeforeCloseHandle = 0;

  // ---- reports, find and replace, window messages, log-in (ProbFormMessages.cpp) ----
  class TFindHost;
  void EnsureSearchDialog();
  void UpdateFindSwitches();
  QWidget* LastDataControl() const;
  QAbstractButton* ToolButton(const char* name) const;
  // The keep-page request of the search dialog, taken once.
  bool TakeKeepPage();
  // Window message 11: the tool panels of the pages follow ToolBarHints.
  void ApplyPageToolHints();
  std::shared_ptr<TFindHost> FFindHost;
  bool FKeepPage = false;
  bool FReLayoutPending = false;

  std::unique_ptr<TFilterTable> FTabLog;
  std::unique_ptr<TFilterTable> FTabComments;
  std::unique_ptr<TFilterTable> FTabAttach;
  std::unique_ptr<TMyAppUtils> FUtils;
  TWindowAppUtils FUtilsEntry;   // FUtils serve its tables
  std::unique_ptr<TRequestSaver> FSaver;
  std::unique_ptr<TRequestChecks> FChecks;
  std::unique_ptr<TNoticeSubscription<const TRequestSaveReport&>> FSaved;
  std::unique_ptr<TRequestFields> FFields;
  TDataSource* FDataLog = nullptr;
  TDataSource* FDataComments = nullptr;
  TRules* FRules = nullptr;

  QLabel* FIDText = nullptr;
  TKestroDBEdit* FTitle = nullptr;
  TKestroDBComboEdit* FPriority = nullptr;
  TKestroDBEdit* FDaysOpen = nullptr;
  TKestroDBMemo* FDescription = nullptr;
  TKestroDBMemo* FResolution = nullptr;
  TKestroDBMemo* FNotes = nullptr;
  TKestroDBEdit* FDescAuthor = nullptr;
  TKestroDBEdit* FNoteAuthor = nullptr;
  TKestroDBEdit* FResAuthor = nullptr;
  QListWidget* FAttachList = nullptr;
  TVeskFormPanel* FFormPanel = nullptr;
  TExtPageControl* FPages = nullptr;
  QLineEdit* FGotoID = nullptr;
  std::map<std::string, QPointer<QAction>> FItems;
  QPointer<TViewMemoForm> FViewers[3];
  MyPopUpTextMenu* FTextMenu = nullptr;
  QPointer<QAction> FTextProperties;
  QPointer<QAction> FAdminProperties;
  QWidget* FCursorImage = nullptr;
  QToolButton* FInfoButton = nullptr;
  QWidget* FHeader = nullptr;
  std::vector<std::string> FRelatedRows, FAttachNames;
  bool FServerForm = false;
  bool FPrintPortrait = true;
  int FNotesCount = 0;

  int64_t FStartID = 0;
  bool FCreated = false;
  bool FDiscarding = false;
  std::string FLastShownID;
  std::vector<TValue> FValuesBeforeEdit;   // the values shown when the edit began
  int64_t FDeletedID = 0;                  // the request shown was deleted (0: it was not)
  std::string FDeletedText;                // "Work Request 17 was deleted by ADMIN."
  std::string FChangeNote;                 // the status bar's word on another user's change
  std::string FInvalidDatesShown;          // the status bar's word on dates the request cannot show
  std::vector<std::string> FNoteKept;      // the fields it says still show the user's value
  std::string FPendingTitle;               // the shown request's title for the pending caption
  std::string FFlagHint, FOverdueHint, FDiscussHint;
  std::vector<std::string> FStatusTexts;
};

// The one entry to the work-request window: presses the button while it
// works; creates the window on first use ("-1" a new request, a number that
// id, anything else the table's first request); otherwise "-1" starts a new
// request, "0" keeps the one shown, another id moves there; show brings the
// window up. Errors other than a window that cannot be made are shown and
// the window stays.
void OpenWorkRequest(QWidget* button, const std::string& id, bool show);
// Tools > New Work Request Window... of the main window: a further
// work-request window, shown, that OpenWorkRequest and the change poll never
// address (they keep to the first one).
TProbForm* NewWorkRequestWindow();
// The id shown by the window, empty without one.
std::string WorkRequestWindowID();
// Runs the window's Save when it exists.
void SaveWorkRequestWindow();
// The window's table (the session's exception policy), null without one.
TDataSet* WorkRequestWindowTable();
// Frees the window (tests, end of the program).
void FreeProbForm();
// The target rule of an open request table: a text written into _Target
// that reads as a date also becomes _Target_Date (and _Target takes the
// date's text); any other text empties _Target_Date. Nothing without both
// fields.
void HookTargetDate(TDataSet& dataSet);
