// Find and replace in the work requests: the modeless "Find" dialog
// (TSearchDialog) that searches the work requests, or the notes of every
// work request, for a value of one field, record by record, forwards or
// backwards, on a private copy of the table, and replaces found values one at
// a time or all at once through its host window.
//
// The host is the work-request window; the dialog reaches it only through
// TSearchHost, so tests give it a window of their own.
//
// The test of one field: the field's text (a memo's whole text, else its
// display text), upper-cased (a to z) unless matching case. An empty field
// matches only an empty search text, and an empty search text matches only
// empty fields. Otherwise the text matches when it contains the search text,
// with "complete" only when it equals it; "not equal" inverts the result.
//
// A replacement takes the place of the whole field (not of the matched part),
// as the confirmation question shows the whole value.
#pragma once

#include <QDialog>
#include <QPointer>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

class QAbstractButton;
class QCheckBox;
class QComboBox;
class QFrame;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class QWidget;
class TDataSet;
class TField;
class TFilterTable;
class TKestroLookupList;
class TProgressForm;
class TRules;
class TSearchDialog;
class TTable;
class TVeskTableCache;

// Results of the replace callback.
enum TReplaceResult : int {
  rrNone = 0,         // nothing replaced here
  rrFocusMoved = 1,   // the control's value matches but the focus moved to it (its text selected)
  rrReplaced = 2,     // replaced and posted
  rrStop = 3,         // stop: cancelled, refused, or the host or the dialog is not visible
};

// What the dialog needs of its host window (the work-request window).
class TSearchHost {
 public:
  virtual ~TSearchHost() = default;
  // The host window: code 8 goes there, it is shown after a match, and its
  // data controls show the found record.
  virtual QWidget* HostWindow() = 0;
  // The field rules of the host's work-request table (labels, lookup tables,
  // protection); null when there are none.
  virtual TRules* FieldRules() { return nullptr; }
  // The "Find Next" and "Find Prior" buttons (their hints describe the last
  // search; the one of the running search stays pressed); null when none.
  virtual QAbstractButton* FindNextButton() { return nullptr; }
  virtual QAbstractButton* FindPriorButton() { return nullptr; }
  // The notes memo field and the note author field of the host's notes table
  // (a detail of its work-request table), offered as "Notes" and "Note
  // Author"; null when none.
  virtual TField* NotesField() { return nullptr; }
  virtual TField* NoteAuthorField() { return nullptr; }
  // Run before and after every search started by "Find" (the host disables
  // and enables its find commands).
  virtual void BeforeSearch() {}
  virtual void AfterSearch() {}
  // The replace callback: result in is rrNone; see ReplaceHostField for what
  // the work-request window does (the default).
  virtual void ReplaceValue(TSearchDialog& dialog, TField& field, const std::string& searchText, int& result,
                            bool& confirmEach, QWidget* control, const std::string& replacement);
  // Stores a replacement made in a record being edited: by default the
  // record's post (a refusal raises). The work-request window writes a note
  // through the layer's note write. False when it was refused and told, the
  // record kept in edit as it stands.
  virtual bool StoreReplacement(TDataSet& dataSet);
  // The host's data control bound to the field: by default the first child
  // of the host window whose bound field it is; null when none.
  virtual QWidget* FieldControl(const TField& field);
  // Brings forward the page on which the control sits (tab pages and stacked
  // pages among its parents).
  virtual void ShowControlPage(QWidget* control);
  // Asked before the dialog moves the host's table to a found record: the
  // host keeps the page it shows for that one move (the found field's page
  // or the note is shown afterwards).
  virtual void KeepPage() {}
};

// The replace step of the work-request window: rrStop when the host window
// or the dialog is hidden. Otherwise focuses the field's control (showing its
// page). For an edit control whose field matches the search with the
// dialog's options: when the focus was there already, asks "Confirm Replace"
// while confirmEach is set ("Found in record <id>.\r\rReplace <label> '<value>'
// with '<replacement>'?", or BLANK for an empty replacement; check box
// "Confirm Each Replacement" bound to confirmEach; the dialog no longer stays
// on top, so the question is not hidden under it): Cancel gives rrStop, No
// leaves the result, Yes (or no question) stores the replacement as the
// whole field's text and stores it (StoreReplacement): rrReplaced. A post that is refused (a
// protected field, a bad value) is reported as "Cannot Replace" with the
// reason, the field gets its value back and the result is rrStop. When the
// focus moved, the control's text is selected: rrFocusMoved. No match: the
// result stays.
void ReplaceHostField(TSearchHost& host, TSearchDialog& dialog, TField& field, const std::string& searchText,
                      int& result, bool& confirmEach, QWidget* control, const std::string& replacement);

// The search options.
struct TSearchOptions {
  bool MatchCase = false;
  bool Complete = false;   // the whole text equals the search text
  bool NotEqual = false;   // inverts the test
};

// Compares field texts with one search text under the options; the search
// text is prepared once (upper-cased without MatchCase).
class TSearchMatcher {
 public:
  TSearchMatcher() = default;
  TSearchMatcher(const std::string& searchText, const TSearchOptions& options);
  // See the unit's comment.
  bool Matches(std::string_view text) const;

 private:
  std::string FKey;
  TSearchOptions FOptions;
  mutable std::string FWork;   // the upper-cased text, reused
};

// The description of a search in the host's button hints: " Not" (not
// equal), then " Completely Matching '<text>'" or " Containing '<text>'",
// or " Blank" for an empty text.
std::string SearchDescription(const std::string& searchText, const TSearchOptions& options);

class TSearchDialog : public QDialog {
  Q_OBJECT
 public:
  // The host is not owned and must outlive the dialog.
  explicit TSearchDialog(TSearchHost& host, QWidget* parent = nullptr);
  ~TSearchDialog() override;

  // The search choices of SearchCombo.
  enum TSearchKind { skNext = 0, skPrior = 1, skAllFromFirst = 2, skAllFromLast = 3 };

  // Takes the field of the focused data control (an edit, memo, lookup combo
  // or check box bound to a field; any other control: nothing happens), sets
  // up the lists, shows the find or the replace page with "Next" or "Prior"
  // by the current direction, focuses the search text and shows the dialog
  // (modeless).
  void ShowSearch(QWidget* hostControl, QAbstractButton* button, bool replacePage);
  // The find page with the direction forward (FindNext) or backward; when the
  // dialog was set up before, searches at once; otherwise ShowSearch.
  void FindNext(QWidget* hostControl, QAbstractButton* button);
  void FindPrior(QWidget* hostControl, QAbstractButton* button);
  // Takes a field to search (of the host's work-request table or its notes
  // table): the lists, rights and caption follow.
  void SetSearchField(TField* field);

  // "&Find": the before-search callback, the dialog disabled, the search,
  // then enabled again and the after-search callback. True when a match was
  // found.
  bool Find();
  // "&Replace" (all false) and "Replace &All" (all true). False when nothing
  // was replaced.
  bool Replace(bool all);

  // ---- state ----
  TField* SearchField() const { return FField; }
  std::string SearchText() const;
  std::string ReplaceText() const;
  TSearchOptions Options() const;
  bool Forward() const { return FForward; }
  bool Busy() const { return FBusy; }
  // Whether the field's present text matches the search with the options.
  bool FieldMatches(TField& field) const;
  // The ids of the last work request and the last note found (0 when none).
  long long LastFoundID() const { return FLastFoundID; }
  long long LastNoteID() const { return FLastNoteID; }
  // The replace rights computed for the field and user.
  bool CanReplace() const { return FCanReplace; }
  bool CanReplaceAll() const { return FCanReplaceAll; }
  // Whether the field is a notes field (its table a detail of the work requests).
  bool SearchingNotes() const;
  // The private table of the running search (null between searches), and
  // the progress window (for its Cancel).
  TFilterTable* TabSearch() const { return FTabSearch.get(); }
  TProgressForm* Progress() const { return FProgress.get(); }

  // ---- controls (object names as their members) ----
  QTabWidget* NoteBook() const { return FNoteBook; }
  QWidget* FindSheet() const { return FFindSheet; }
  QWidget* ReplaceSheet() const { return FReplaceSheet; }
  TKestroLookupList* SearchTextCombo() const { return FSearchTextCombo; }
  TKestroLookupList* ReplaceTextCombo() const { return FReplaceTextCombo; }
  QPlainTextEdit* RepMessage() const { return FRepMessage; }
  QComboBox* SearchCombo() const { return FSearchCombo; }
  QComboBox* SearchFldBox() const { return FSearchFldBox; }
  QComboBox* SearchDataSource() const { return FSearchDataSource; }
  QCheckBox* MatchCase() const { return FMatchCase; }
  QCheckBox* MatchComplete() const { return FMatchComplete; }
  QCheckBox* MatchNot() const { return FMatchNot; }
  QPushButton* FindButton() const { return FFindButton; }
  QPushButton* CancelButton() const { return FCancelButton; }
  QPushButton* ReplaceButton() const { return FReplaceButton; }
  QPushButton* ReplaceAllButton() const { return FReplaceAllButton; }

 protected:
  void closeEvent(QCloseEvent* event) override;
  void reject() override;

 private:
  struct TFieldEntry {
    std::string Label;
    TField* Field = nullptr;
  };
  TDataSet* MasterDataSet() const;
  TDataSet* SearchedDataSet() const;
  // Find Next and Find Prior: one step in a direction, or the dialog shown
  // when it was never set up.
  void FindStep(bool forward, QWidget* hostControl, QAbstractButton* button);
  void FillFieldList();
  void FillRecordSets();
  void SetupTextCombos();
  void UpdateCaption();
  void UpdateReplaceRights();
  void PageChanged(int index);
  void FieldBoxChanged(int index);
  void SearchKindChanged(int index);
  void ShowOnPage(bool replacePage);
  std::string FieldLabel(const TField& field) const;
  TVeskTableCache* FieldLookupCache(const TField& field) const;
  QWidget* HostControl() const;
  void PressButton(bool down);
  void SetHints();
  // The search: true when a match was found; quiet leaves out the Not
  // Found box (the replace loop adds its own message).
  bool DoSearch(bool quiet);
  bool Searchit(bool quiet);
  bool OpenTabSearch();
  bool PositionStart(bool& testFirst, int& recNo);
  bool RecordMatches();
  bool FoundRecord();
  void NotFound(bool cancelled, bool quiet);
  void AppendMessage(const std::string& text);
  void SetMessage(const std::string& text);

  TSearchHost& FHost;
  QTabWidget* FNoteBook;
  QWidget* FFindSheet;
  QWidget* FReplaceSheet;
  QWidget* FPanel;   // the search controls, moved to the page shown
  TKestroLookupList* FSearchTextCombo;
  TKestroLookupList* FReplaceTextCombo;
  QWidget* FReplaceRow;
  QFrame* FInfoBevel;
  QPlainTextEdit* FRepMessage;
  QComboBox* FSearchCombo;
  QComboBox* FSearchFldBox;
  QComboBox* FSearchDataSource;
  QCheckBox* FMatchCase;
  QCheckBox* FMatchComplete;
  QCheckBox* FMatchNot;
  QPushButton* FFindButton;
  QPushButton* FCancelButton;
  QPushButton* FHelpButton;
  QPushButton* FReplaceButton;
  QPushButton* FReplaceAllButton;
  // A window of its own: the dialog is disabled while it searches, and
  // the progress window's Cancel must stay usable.
  std::unique_ptr<TProgressForm> FProgress;

  std::vector<TFieldEntry> FFields;   // SearchFldBox's entries, by label
  TField* FField = nullptr;
  QPointer<QWidget> FHostControl;
  QPointer<QAbstractButton> FButton;   // the host's button of the running command
  bool FForward = true;
  bool FSetUp = false;
  bool FBusy = false;
  bool FReplaceAll = false;
  bool FCancelled = false;
  bool FCanReplace = false;
  bool FCanReplaceAll = false;
  bool FFilling = false;
  int FRecordSet = 4;   // "All Records"
  long long FLastFoundID = 0;
  long long FLastNoteID = 0;
  bool FConfirmEach = true;
  std::unique_ptr<TFilterTable> FTabSearch;
  TSearchMatcher FMatcher;
  friend void ReplaceHostField(TSearchHost&, TSearchDialog&, TField&, const std::string&, int&, bool&, QWidget*,
                               const std::string&);
};
