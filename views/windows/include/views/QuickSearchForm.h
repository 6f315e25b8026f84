// The quick search: the modal "Find" dialog of the main window and the list
// windows (their Find button and menu item) finds every work request whose
// text fields contain a typed text and opens the hits in a list window
// titled "Find: " and the text, an ordinary list window that can be sorted,
// filtered and saved.
//
// The search is the quick search of data/QuickSearch.h (the web's find is
// the same): one alternative (OR) per searched field, each true where the
// field contains the text without regard to case, on the chosen record set
// of the shared work-request table. The searched fields are the string and
// memo fields of the shared table that are neither hidden nor calculated;
// the description and resolution memos only while their boxes are checked.
// The text is a bound value throughout: "%", "_" and quotes match
// themselves.
//
// Remembered for the rest of the program run, only after a Find: the text,
// the history of typed texts and the record set. Before the first Find the
// record set is the one of the view the dialog was opened from (the main
// window's tab, the list window's view), so that a first search covers what
// the user sees; without a view, 3 ("All Open Records"). The memo boxes are
// stored per user under "Search" (SearchDescription, SearchResolution; both
// true by default).
#pragma once

#include "client/AppUtilsFinder.h"
#include <QDialog>
#include <QPointer>
#include <QStringList>

#include <memory>
#include <string>
#include <vector>

class QCheckBox;
class QPushButton;
class TFilterTable;
class TKestroLookupList;
class TListViewForm;
class TMyAppUtils;
class TVeskIncCombo;

// What the quick search remembers between two Finds of one program run.
struct TQuickSearchMemory {
  QString Text;
  QStringList History;   // newest first
  int RecordSet = -1;    // none yet: the view's record set
};
TQuickSearchMemory& QuickSearchMemory();

class TQuickSearchForm : public QDialog {
  Q_OBJECT
 public:
  // startRecordSet: the record set of the view the dialog is opened from
  // (-1 for none), chosen while none is remembered.
  explicit TQuickSearchForm(QWidget* parent = nullptr, int startRecordSet = -1);
  // After a Find: the text, history and record set remembered, and the memo
  // boxes stored when they changed.
  ~TQuickSearchForm() override;

  // ---- controls ----
  TKestroLookupList* FindEdit() const { return FFindEdit; }
  TVeskIncCombo* SearchDataSource() const { return FSearchDataSource; }
  QCheckBox* DescCheckBox() const { return FDescCheckBox; }
  QCheckBox* ResCheckBox() const { return FResCheckBox; }
  QPushButton* FindButton() const { return FFindButton; }
  QPushButton* CancelButton() const { return FCancelButton; }
  // The dialog's own view on which the conditions are built.
  TFilterTable& Tab() const { return *FTab; }

  // The names of the fields searched with the boxes as they are, sorted.
  std::vector<std::string> SearchFields() const;
  // Find: the conditions built, the hit list opened and the dialog closed
  // with OK. Nothing without a text.
  void FindClick();
  // The hit list opened by Find, null before.
  TListViewForm* HitList() const { return FHitList; }

 private:
  std::unique_ptr<TMyAppUtils> FUtils;
  TWindowAppUtils FUtilsEntry;   // FUtils serve the dialog's table
  std::unique_ptr<TFilterTable> FTab;
  TKestroLookupList* FFindEdit = nullptr;
  TVeskIncCombo* FSearchDataSource = nullptr;
  QCheckBox* FDescCheckBox = nullptr;
  QCheckBox* FResCheckBox = nullptr;
  QPushButton* FFindButton = nullptr;
  QPushButton* FCancelButton = nullptr;
  bool FDescRead = true;
  bool FResRead = true;
  bool FFound = false;
  QPointer<TListViewForm> FHitList;
};

// Creates the dialog, shows it modally and frees it; the hit list opened,
// or null when the dialog was cancelled. view: the view the search starts
// from (its record set is chosen while none is remembered), or null.
TListViewForm* ShowQuickSearch(TFilterTable* view = nullptr);
