// The lookup-table window: the values of one lookup table at a time (the
// built-in tables, the user-defined tables kept in Lookups, and People) in a
// paged grid with a letter index bar and type-ahead, and a detail box with
// one control per field. At most one window; made on demand, freed on close.
//
// Values are never lost by accident: a blank value, one longer than its
// field or one holding control characters is refused with a message and the
// row stays in edit state; a value held by another row, active or inactive,
// is refused ("Duplicate Value"), on inserts and on edits (the edited row
// itself aside); deleting an active value offers to make it inactive, and
// the delete question says how many work requests use the value. Rows are
// saved through the shared save of lookup rows (LookupSave.h): another
// administrator's save of the row keeps both users' fields and asks about a
// field both changed, a row deleted meanwhile is named and what was typed
// stays on a new row, a rename of a value in use is asked about. Every
// post and delete stamps the table's revision (Touch) so that every lookup
// cache of every program reloads it; a change of Target tells the list
// windows (message 7) and the work-request window (message 9).
//
// A table that cannot be opened is reported and the window goes back to
// Table Setup (the list of tables); the program goes on.
#pragma once

#include "controls/DetailBox.h"
#include "controls/VeskForm.h"

#include <QPointer>

#include <map>
#include <memory>
#include <string>

class QAction;
class QCheckBox;
class QFont;
class QLabel;
class QListWidget;
class QMenu;
class QPushButton;
class MyPopUpTextMenu;
class TField;
class TMyAppUtils;
class TRules;
class TViewMemoForm;
class TButtonPanel;
class TDataSource;
class TDataSet;
class TFilterDBGrid;
class TFilterTable;
class TIndexTabs;
class TLookupRowSaver;
class TPeopleRules;
class TSpeedBtn;
class TTable;
class TTableDetail;
class TVeskTableCache;

// The registry section of the window's placement, grid font and index bar.
inline constexpr const char* LookupAdminViewSection = "LookupAdminView";
// Help contexts.
inline constexpr int LookupTableHelp = 122;
inline constexpr int PeopleTableHelp = 282;
inline constexpr int DuplicateValueHelp = 636;
// The longest type-ahead text.
inline constexpr int MaxTypeAhead = 255;

class TLookupForm : public TVeskForm {
  Q_OBJECT
 public:
  // Builds the window in Table Setup mode. Raises when there is no main
  // database or no lookup cache.
  TLookupForm();
  ~TLookupForm() override;

  // The single window, null when none is open.
  static TLookupForm* Instance();
  // The single window, made when there is none.
  static TLookupForm& GetInstance();

  // Shows a table positioned on a value: no table name gives Table Setup; a
  // value not found starts a new row holding it. An edit in progress is
  // posted first; when that is refused nothing changes.
  void ShowLookupValue(const std::string& tableName, const std::string& value);
  // Switches to the table of a cache. False when it could not be opened: the
  // error was shown and the window is in Table Setup mode.
  bool OpenLookupTable(TVeskTableCache& cache);
  // Closes the table and shows the list of tables. An edit in progress is
  // settled first (SettleEdit); when it stays, nothing changes.
  void ShowTableSetup();

  // ---- browsing ----
  bool ShowInactive() const;
  void SetShowInactive(bool on);
  // The range for the Show Inactive setting (after every open).
  void SetTableRange();
  // Goes to the value (active first, then inactive, which switches Show
  // Inactive on); false when the table does not hold it.
  bool GotoLookupValue(const std::string& value);
  // Goes to the first value at or after the text (case aside) among the
  // rows shown: a nearest-key search on the all-values index, active rows
  // and, with Show Inactive, inactive ones; the nearer of the two wins.
  void GotoNearestValue(const std::string& value);
  // The grid's key handling while browsing: letters search (type-ahead),
  // Backspace removes the last one, Escape goes to the first row, Enter
  // closes; any other control character is refused with a beep and a status
  // message. While a row is edited or new the keys search nothing and move
  // nothing (the row is neither saved nor dropped): they are refused with a
  // beep and a status message, Enter aside. True when the key was handled.
  bool GDLookupKeyPress(QChar key);
  // A letter button: the first value at or after the caption.
  void IndexTabsButtonClick(const QString& caption);
  const std::string& SearchText() const { return FSearch; }
  const std::string& StatusText() const { return FStatusText; }

  // ---- editing ----
  // New and Edit enter the window's edit modes (BeginInsert, BeginEdit): the
  // rules' defaults on a new row, mode New or Edit in the status bar, the
  // edit colour, the button shown down, the focus in the detail.
  void NewButtonClick();
  void EditButtonClick();
  // Posts the edit without the save question; false when refused (the row
  // stays in edit state with everything typed).
  bool SaveButtonClick();
  // Cancels the edit (CancelRecordEdit: asks "Cancel changes to this
  // record?" when anything changed) and goes back to browsing.
  void CancelButtonClick();
  // Deletes the row after the questions (Make Inactive offered for an
  // active value).
  void DeleteButtonClick();
  // Posts an edit in progress (the automatic post before a switch); false
  // when it was refused.
  bool PostEdits();
  // An edit in progress before the table goes (Select Table, closing): a new
  // row with nothing typed is dropped; otherwise the save question asks
  // (Yes posts, No cancels). False when the edit stays: Cancel, or a
  // refused save (the row keeps everything typed).
  bool SettleEdit();

  // ---- reports, detail, rules ----
  // Before a report or a detail view: every field after the key that can be
  // shown (string to date-time, memos when asked) and is not hidden by its
  // tag or its rule becomes visible. ShowValueColumnOnly puts the grid back
  // to the value column alone.
  void ShowDetailColumns(bool withMemos);
  void ShowValueColumnOnly();
  void ReportButtonClick();
  // Mode 0 show, 1 print, 2 mail.
  void DetailClick(int mode);
  void ViewAllClick();
  void RulesClick();
  void ShowTableProperties();
  // Names the three Table Properties items after the shown table.
  void SetupTablePopups();

  // ---- display ----
  // The grid's font from the font dialog; the detail is rebuilt with it.
  void Font1Click();
  // Bold or regular characters in the grid and the detail.
  void BoldFont1Click();
  // The printer set-up with the window's orientation (Report, Print).
  void PrinterSetup1Click();
  // The usage notes of the focused control's field.
  void Notes1Click();
  // Keeps the window inside the screen (after a table switch and a font change).
  void FormSize();
  // The shown row is the administrator's own People row: it cannot be
  // deleted, nor its login id, group or active state changed.
  bool RowLocked() const;

  // ---- state for the window's users and tests ----
  TFilterTable* Looktab() const { return FLooktab.get(); }
  TVeskTableCache* TableCache() const { return FCache; }
  // The People rules while People is shown, else null.
  TPeopleRules* PeopleRules() const { return FPeopleRules.get(); }
  TLookupRowSaver* Saver() const { return FSaver.get(); }
  TFilterDBGrid* Grid() const { return FGrid; }
  TTableDetail* Detail() const { return FDetail; }
  TDataSource* DataLookup() const { return FDataLookup; }
  QCheckBox* ShowInactiveCheckBox() const { return FShowInactiveBox; }
  TIndexTabs* IndexTabs() const { return FIndexTabs; }
  QListWidget* TablesListBox() const { return FTablesList; }
  bool CanEdit() const { return FCanEdit; }
  bool TableSetupMode() const;
  // The value field: 1 in the shared Lookups table, else 0.
  int ValueField() const;
  TSpeedBtn* Button(const std::string& name) const;
  QAction* Item(const std::string& name) const;
  // The pop-up menu of the grid and the detail box, and the text menu of
  // the detail's controls.
  QMenu* PopupMenu() const { return FPopupMenu; }
  MyPopUpTextMenu* TextMenu() const { return FTextMenu; }
  // The field rules of the shown table (null without a rule control).
  TRules* Rules() const { return FRules; }

 protected:
  // Activation focuses the grid while browsing (a control a table switch or
  // ShowLookupValue chose first keeps it).
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void BuildWindow();
  void CreateLooktab();
  void BuildMenus();
  TSpeedBtn* MakeToolButton(const char* name, const char* caption, const char* hint);
  void FillTablesList();
  void TableListClick();
  void BuildDetail();
  void EnableCommands(bool on);
  void UpdateCaptions();
  void SetStatus(const std::string& text);
  void SelectCurrentRow();
  void LimitReportRows(TFilterTable& report);
  void ShowDuplicateValue(const std::string& value);
  void RefreshAfterChange();
  void ApplyRowAccess();
  void ApplyEditAccess(bool lock);
  void BuildPopupMenu();
  void BindAdminItems();
  void ApplyFont(const QFont& font);
  void TableDetailBeforeFieldCreate(TField& field, detailFieldType& kind, int& position);
  void TableDetailAfterFieldCreate(TField& field, QWidget* control, int& position);
  // The edit state's look: status-bar mode, focus colour, focus, buttons.
  void DataLookupStateChange();
  void SetEditButtons();
  // The window restored from a minimised state, in front and active.
  void BringToFront();
  // Gives a control the focus now, or when the window is next activated.
  void FocusLater(QWidget* control);
  void FocusGrid();
  bool GridHasFocus() const;
  bool CheckRequiredFields(TDataSet& dataSet);
  void BindRules();
  void Refuse(const std::string& caption, const std::string& text);
  // The table's events.
  void LooktabBeforePost(TDataSet& dataSet);
  void LooktabAfterPost(TDataSet& dataSet);
  void LooktabBeforeDelete(TDataSet& dataSet);
  void MarkTableChanged();
  void CheckDuplicate(TDataSet& dataSet);
  void SetFieldDefaults(TDataSet& dataSet);
  void TargetChanged();
  void TellMissingPersonFields(TDataSet& dataSet);

  std::unique_ptr<TFilterTable> FLooktab;
  // The shared save of lookup rows: another administrator's save or delete
  // of the row, and a rename of a value in use (LookupSave.h).
  std::unique_ptr<TLookupRowSaver> FSaver;
  std::unique_ptr<TTable> FLookDup;
  std::unique_ptr<TPeopleRules> FPeopleRules;
  std::unique_ptr<TMyAppUtils> FUtils;
  TRules* FRules = nullptr;
  QMenu* FPopupMenu = nullptr;
  MyPopUpTextMenu* FTextMenu = nullptr;
  QAction* FTextPropsItem = nullptr;
  QAction* FPopupPropsItem = nullptr;
  QPointer<TViewMemoForm> FMemoViewer;
  // People: the "Options..." button and the web-access box below the fields.
  QPointer<QPushButton> FOptionsButton;
  QPointer<QCheckBox> FWebAccessCheck;
  void AddPeopleControls();
  void UpdatePeopleControls();
  TVeskTableCache* FCache = nullptr;
  TDataSource* FDataLookup = nullptr;
  TFilterDBGrid* FGrid = nullptr;
  TTableDetail* FDetail = nullptr;
  TIndexTabs* FIndexTabs = nullptr;
  QListWidget* FTablesList = nullptr;
  QPushButton* FSetupFieldButton = nullptr;
  QCheckBox* FShowInactiveBox = nullptr;
  QLabel* FTitlePanel = nullptr;
  TButtonPanel* FToolPanel = nullptr;
  QWidget* FBrowsePanel = nullptr;
  QPointer<QWidget> FPendingFocus;
  std::map<std::string, TSpeedBtn*> FButtons;
  std::map<std::string, QAction*> FItems;
  std::string FSearch;
  std::string FStatusText;
  bool FCanEdit = false;
  bool FExplicitSave = false;
  bool FClosePost = false;
  bool FInserted = false;
  bool FSwitching = false;
  int FOrientation = 1;
  int FLastState = -1;
};
