/*
 * Finds text in a field of a host form's table and replaces it, from a single dialog with a find
 * page and a replace page. A search steps a separate read-only table opened on the same data,
 * starting at the current record, and the host's table moves only when a match has been found. A
 * replacement alternates two steps: the host handles the record it stands on, then a quiet search
 * goes to the next match. FField, FForward, FBusy and FCancelled carry the state between these
 * steps, and neither a search nor a replacement runs until FField is set.
 */
#include "client/SearchDialog.h"

#include "client/ClientHost.h"
#include "client/ClientServices.h"
#include "client/FormSetup.h"
#include "controls/AppHandlers.h"
#include "controls/ControlHelpers.h"
#include "controls/DBControls.h"
#include "controls/Dialogs.h"
#include "controls/FormGlobals.h"
#include "controls/LookupCombo.h"
#include "controls/LookupList.h"
#include "controls/RuleControl.h"
#include "controls/VeskForm.h"
#include "data/Bookkeeping.h"
#include "data/FilterTable.h"
#include "data/Globals.h"
#include "data/KestroDB.h"
#include "data/MsgBox.h"
#include "data/RecordSets.h"
#include "data/VeskLookupCache.h"
#include "data/VeskPerm.h"
#include "data/VeskTrace.h"
#include "data/VeskUtil.h"
#include "platform/QtText.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace {

constexpr int FindHelpContext = 301;
constexpr int ReplaceHelpContext = 209;
// Text fields longer than this cannot be replaced.
constexpr int ReplaceSizeLimit = 31;

// Upper-cases a to z into the work buffer (reused between records).
void UpperInto(std::string_view text, std::string& work) {
  work.assign(text.data(), text.size());
  for (char& c : work)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
}

// The edit controls a replacement can be typed into.
bool IsReplaceControl(QWidget* control) {
  // Memos pass here, but UpdateReplaceRights turns them away, so the dialog's replace buttons stay
  // disabled for a memo field.
  return qobject_cast<TKestroDBEdit*>(control) || qobject_cast<TKestroDBComboEdit*>(control) ||
         qobject_cast<TKestroDBMemo*>(control);
}

// The data controls a search can start from.
bool IsSearchControl(QWidget* control) {
  return IsReplaceControl(control) || qobject_cast<TKestroDBCheckBox*>(control);
}

// The text a search tests: a memo's whole text, else the display text.
std::string FieldSearchText(TField& field) {
  if (field.IsBlob()) return field.AsString();
  return field.DisplayText();
}

// Restores the override cursor when the search ends, however it ends.
}   // namespace

// ---------------------------------------------------------------- matching

TSearchMatcher::TSearchMatcher(const std::string& searchText, const TSearchOptions& options)
    : FKey(options.MatchCase ? searchText : UpperCase(searchText)), FOptions(options) {}

// FKey was upper-cased in the constructor unless case matters, so only the record's text has to be
// folded here. FWork is reused from call to call, which makes one matcher unfit for use by two
// threads at once.
bool TSearchMatcher::Matches(std::string_view text) const {
  bool result;
  if (text.empty() || FKey.empty()) {
    // An empty field matches only an empty search text, and an empty search
    // text only an empty field (every text contains the empty text).
    result = text.empty() && FKey.empty();
  } else if (FOptions.Complete && text.size() != FKey.size()) {
    // Different lengths rule out a complete match without a comparison. With equal lengths, the
    // containment test below amounts to equality: for the key ABC, the text abcd fails here (4
    // against 3), while abc goes on, is folded and is found at position 0.
    result = false;
  } else if (FOptions.MatchCase) {
    result = text.find(FKey) != std::string_view::npos;
  } else {
    UpperInto(text, FWork);
    result = std::string_view(FWork).find(FKey) != std::string_view::npos;
  }
  // The inversion covers the empty cases too: with NotEqual, an empty search text matches the
  // fields that hold something, and an empty field matches a search text that is not empty.
  return FOptions.NotEqual ? !result : result;
}

// The result starts with a space because it is appended to a field label. For the label Notes and
// the text abc with NotEqual it gives "Notes Not Containing 'abc'", and for an empty text without
// NotEqual "Notes Blank".
std::string SearchDescription(const std::string& searchText, const TSearchOptions& options) {
  std::string text = options.NotEqual ? " Not" : "";
  if (searchText.empty()) return text + " Blank";
  return text + (options.Complete ? " Completely Matching '" : " Containing '") + searchText + "'";
}

// ---------------------------------------------------------------- the host

void TSearchHost::ReplaceValue(TSearchDialog& dialog, TField& field, const std::string& searchText, int& result,
                               bool& confirmEach, QWidget* control, const std::string& replacement) {
  // The shared function calls back into this host for its window, its page change and its way of
  // storing.
  ReplaceHostField(*this, dialog, field, searchText, result, confirmEach, control, replacement);
}

// Returning false tells ReplaceHostField that the refusal has already been shown to the user. This
// version does not do so: a failing Post throws, and the catch in ReplaceHostField undoes the
// change and reports it.
bool TSearchHost::StoreReplacement(TDataSet& dataSet) {
  dataSet.Post();
  return true;
}

QWidget* TSearchHost::FieldControl(const TField& field) {
  QWidget* window = HostWindow();
  if (!window) return nullptr;
  // The field is compared by address, so a control bound to another TField object of the same name
  // does not count. Where several controls show the field, the first one in the window's child
  // list is taken.
  for (QWidget* child : window->findChildren<QWidget*>())
    if (IsSearchControl(child) && GetControlField(child) == &field) return child;
  return nullptr;
}

void TSearchHost::ShowControlPage(QWidget* control) {
  // Climbs from the control to the window and turns each stack on the way to the page that holds
  // it, so a control on nested pages is uncovered at each level.
  for (QWidget* child = control; child; child = child->parentWidget()) {
    QWidget* parent = child->parentWidget();
    if (!parent) break;
    if (auto* stack = qobject_cast<QStackedWidget*>(parent)) {
      stack->setCurrentWidget(child);
      // A QTabWidget keeps its pages in an inner stack. The tab widget is told as well, so its tab
      // bar agrees with the page shown.
      if (auto* tabs = qobject_cast<QTabWidget*>(stack->parentWidget())) tabs->setCurrentWidget(child);
    }
  }
}

// Handles the one record the field's table stands on. The caller sets result to rrNone first; it
// stays so when there is no control, the record does not match or the user answers No, and the
// caller then goes on to the next match. The search text parameter is not used, because the match
// is judged through the dialog.
void ReplaceHostField(TSearchHost& host, TSearchDialog& dialog, TField& field, const std::string& searchText,
                      int& result, bool& confirmEach, QWidget* control, const std::string& replacement) {
  (void)searchText;
  QWidget* window = host.HostWindow();
  if (!window || !window->isVisible() || !dialog.isVisible()) {
    result = rrStop;
    return;
  }
  if (!control) return;
  // Must be read before the page and the focus change below. A Qt window remembers its own focus
  // widget while another window is active, so this works although the user has just pressed a
  // button in the dialog.
  const bool focusStayed = window->focusWidget() == control;
  host.ShowControlPage(control);
  if (!focusStayed) control->setFocus(Qt::OtherFocusReason);
  // The record is tested afresh against the text and options now in the dialog, since the user may
  // have moved to another record or typed something else after the last search.
  if (!IsReplaceControl(control) || !dialog.FieldMatches(field)) return;
  // When the focus had to be moved, this call only selects the value so that the user sees it. A
  // single Replace ends there, and the next press, finding the focus in place, goes on to the
  // replacement.
  if (!focusStayed) {
    if (auto* edit = qobject_cast<QLineEdit*>(control)) edit->selectAll();
    if (auto* memo = qobject_cast<QPlainTextEdit*>(control)) memo->selectAll();
    result = rrFocusMoved;
    return;
  }
  TDataSet& dataSet = field.DataSet();
  const std::string current = field.Text();
  // The value found: the replace is judged against it, whatever a reload
  // (the change poll during the question) shows by the time of the answer.
  const TValue found = field.Value();
  if (confirmEach) {
    const std::string id = dataSet.FieldCount() > 0 ? dataSet.Fields(0).AsString() : std::string();
    const std::string with = replacement.empty() ? "BLANK" : "'" + replacement + "'";
    const std::string question =
        "Found in record " + id + ".\r\rReplace " + dialog.FieldLabel(field) + " '" + current + "' with " + with + "?";
    // The question comes over the dialog, not under it.
    SetStayOnTop(dialog, false);
    // confirmEach refers to the dialog's FConfirmEach, so a change made to it here holds for the
    // following records until another field is chosen.
    const int answer =
        ShowQuestionForm("Confirm Replace", question, "", 0, confirmEach, "Confirm Each Replacement", "");
    // An answer of 0 counts as Cancel and ends the run, while No, below, skips just this record
    // and leaves result as it was.
    if (answer == mrCancel || answer == 0) {
      result = rrStop;
      return;
    }
    if (answer != mrYes) return;
  }
  // The replacement takes the place of the whole field, as the question
  // shows it. A refused post puts the field back and stops.
  const bool wasBrowsing = dataSet.State() == dsBrowse;
  // Kept for a record that was already being edited when the replacement began.
  const TValue before = field.Value();
  try {
    // A record already in edit or insert state is not reopened, so the comparison with the found
    // value is made only for a record that was being browsed.
    if (wasBrowsing) {
      dataSet.Edit();
      // The edit reads the row afresh: a value another user stored since
      // it was found is not replaced unseen. The edit ends and the stored
      // value shows.
      if (!(field.Value() == found)) {
        const std::string now = field.Text();
        dataSet.Cancel();
        ShowErrorMessage("Cannot Replace",
                         "The value of " + dialog.FieldLabel(field) + " in record " +
                             (dataSet.FieldCount() > 0 ? dataSet.Fields(0).AsString() : std::string()) +
                             " was changed by another user since it was found: it is now '" + now +
                             "'.\r\rNothing was replaced.",
                         0);
        result = rrStop;
        return;
      }
    }
    // The replacement is read as a typed text is (a hook of the field's own
    // first): a text the field does not take is refused in its words.
    if (field.OnSetText)
      field.SetText(replacement);
    else
      WriteFieldText(field, replacement);
    if (!host.StoreReplacement(dataSet)) {
      result = rrStop;   // refused and told: the record keeps what was put in
      return;
    }
    result = rrReplaced;
  } catch (const std::exception& error) {
    // Undoing depends on who opened the edit. If this function did, the whole edit is cancelled.
    // If the user was already editing, only this field is put back, because a cancel would throw
    // away the other changes too. An error during the undo is swallowed so that the original one
    // is still reported below.
    try {
      if (wasBrowsing) {
        if (dataSet.State() == dsEdit || dataSet.State() == dsInsert) dataSet.Cancel();
      } else if (dataSet.State() == dsEdit || dataSet.State() == dsInsert) {
        field.SetValue(before);
      }
    } catch (const std::exception&) {
    }
    WriteTrace("Replace", std::string("Refused: ") + error.what());
    ShowErrorMessage("Cannot Replace",
                     "The value of " + dialog.FieldLabel(field) + " in record " +
                         (dataSet.FieldCount() > 0 ? dataSet.Fields(0).AsString() : std::string()) +
                         " was not replaced.\r\r" + error.what() + "\r\rThe record keeps its value.",
                     0);
    result = rrStop;
  }
}

// ---------------------------------------------------------------- the dialog

TSearchDialog::TSearchDialog(TSearchHost& host, QWidget* parent) : QDialog(parent), FHost(host) {
  setObjectName("SearchDialog");
  setWindowTitle("Find");
  setModal(false);
  setMinimumWidth(595);

  auto* outer = new QVBoxLayout(this);
  FNoteBook = new QTabWidget(this);
  FNoteBook->setObjectName("NoteBook");
  FFindSheet = new QWidget;
  FFindSheet->setObjectName("FindSheet");
  new QVBoxLayout(FFindSheet);
  FReplaceSheet = new QWidget;
  FReplaceSheet->setObjectName("ReplaceSheet");
  new QVBoxLayout(FReplaceSheet);
  FNoteBook->addTab(FFindSheet, "  Find   ");
  FNoteBook->addTab(FReplaceSheet, "   Replace   ");
  outer->addWidget(FNoteBook);

  // The search controls live on whichever page is shown.
  FPanel = new QWidget(FFindSheet);
  FPanel->setObjectName("SearchPanel");
  auto* grid = new QGridLayout(FPanel);
  int row = 0;
  FSearchTextCombo = new TKestroLookupList(FPanel);
  FSearchTextCombo->setObjectName("SearchTextCombo");
  auto* findWhat = new QLabel("F&ind What:", FPanel);
  findWhat->setBuddy(FSearchTextCombo);
  grid->addWidget(findWhat, row, 0);
  grid->addWidget(FSearchTextCombo, row++, 1, 1, 2);

  // The label and the box share a widget of their own, so PageChanged can hide both with one call.
  FReplaceRow = new QWidget(FPanel);
  auto* replaceRow = new QHBoxLayout(FReplaceRow);
  replaceRow->setContentsMargins(0, 0, 0, 0);
  FReplaceTextCombo = new TKestroLookupList(FReplaceRow);
  FReplaceTextCombo->setObjectName("ReplaceTextCombo");
  auto* replaceWith = new QLabel("Replace &With:", FReplaceRow);
  replaceWith->setBuddy(FReplaceTextCombo);
  replaceRow->addWidget(replaceWith);
  replaceRow->addWidget(FReplaceTextCombo, 1);
  grid->addWidget(FReplaceRow, row++, 0, 1, 3);

  FInfoBevel = new QFrame(FPanel);
  FInfoBevel->setObjectName("InfoBevel");
  FInfoBevel->setFrameShape(QFrame::StyledPanel);
  auto* bevel = new QVBoxLayout(FInfoBevel);
  FRepMessage = new QPlainTextEdit(FInfoBevel);
  FRepMessage->setObjectName("RepMessage");
  FRepMessage->setReadOnly(true);
  FRepMessage->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // Leaves room for about four lines: with a line spacing of 15 pixels the limit is 4 * 15 + 12 =
  // 72. Longer messages scroll.
  FRepMessage->setMaximumHeight(4 * FRepMessage->fontMetrics().lineSpacing() + 12);
  bevel->addWidget(FRepMessage);
  grid->addWidget(FInfoBevel, row++, 0, 1, 3);

  FSearchCombo = new QComboBox(FPanel);
  FSearchCombo->setObjectName("SearchCombo");
  // The order of the items must agree with the sk constants, which are used as indexes into this
  // box.
  FSearchCombo->addItems({"Next", "Prior", "All From First", "All From Last"});
  auto* searchLabel = new QLabel("&Search:", FPanel);
  searchLabel->setBuddy(FSearchCombo);
  grid->addWidget(searchLabel, row, 0);
  grid->addWidget(FSearchCombo, row++, 1);

  FSearchFldBox = new QComboBox(FPanel);
  FSearchFldBox->setObjectName("SearchFldBox");
  auto* lookIn = new QLabel("&Look In:", FPanel);
  lookIn->setBuddy(FSearchFldBox);
  grid->addWidget(lookIn, row, 0);
  grid->addWidget(FSearchFldBox, row, 1);
  auto* checks = new QVBoxLayout;
  checks->setSpacing(5);
  FMatchCase = new QCheckBox(" Match &Case", FPanel);
  FMatchCase->setObjectName("MatchCase");
  FMatchComplete = new QCheckBox(" Match Co&mplete String", FPanel);
  FMatchComplete->setObjectName("MatchComplete");
  FMatchNot = new QCheckBox(" Match &Not Equal To", FPanel);
  FMatchNot->setObjectName("MatchNot");
  checks->addWidget(FMatchCase);
  checks->addWidget(FMatchComplete);
  checks->addWidget(FMatchNot);
  // The row counter is 4 here, so the check boxes start in row 3 beside Search and span three
  // rows, down to Use List in row 5. Adding a row above Search shifts them along; adding one
  // between these rows needs another span.
  grid->addLayout(checks, row - 1, 2, 3, 1);
  ++row;

  FSearchDataSource = new QComboBox(FPanel);
  FSearchDataSource->setObjectName("SearchDataSource");
  auto* useList = new QLabel("&Use List:", FPanel);
  useList->setBuddy(FSearchDataSource);
  grid->addWidget(useList, row, 0);
  grid->addWidget(FSearchDataSource, row++, 1);
  FFindSheet->layout()->addWidget(FPanel);

  auto* buttons = new QHBoxLayout;
  FReplaceButton = new QPushButton("&Replace", this);
  FReplaceButton->setObjectName("ReplaceBtn");
  FReplaceAllButton = new QPushButton("Replace &All", this);
  FReplaceAllButton->setObjectName("ReplaceAllBtn");
  buttons->addWidget(FReplaceButton);
  buttons->addWidget(FReplaceAllButton);
  buttons->addStretch(1);
  FFindButton = new QPushButton("&Find", this);
  FFindButton->setObjectName("FindBtn");
  FFindButton->setDefault(true);
  FCancelButton = new QPushButton("Cancel", this);
  FCancelButton->setObjectName("CancelBtn");
  FHelpButton = new QPushButton("Help", this);
  FHelpButton->setObjectName("HelpBtn");
  buttons->addWidget(FFindButton);
  buttons->addWidget(FCancelButton);
  buttons->addWidget(FHelpButton);
  outer->addLayout(buttons);

  FProgress = std::make_unique<TProgressForm>();
  FProgress->setObjectName("SearchProgress");

  // The signals are connected after the pages and items exist. Adding the first tab or item
  // already changes the current index, and PageChanged would otherwise run while FPanel and the
  // buttons are still unset.
  connect(FNoteBook, &QTabWidget::currentChanged, this, &TSearchDialog::PageChanged);
  connect(FSearchFldBox, &QComboBox::currentIndexChanged, this, &TSearchDialog::FieldBoxChanged);
  connect(FSearchCombo, &QComboBox::currentIndexChanged, this, &TSearchDialog::SearchKindChanged);
  // Filling the box also changes its index, as the first item added becomes the current one.
  // Without the FFilling test each refill would overwrite the user's choice in FRecordSet.
  connect(FSearchDataSource, &QComboBox::currentIndexChanged, this, [this](int index) {
    if (!FFilling && index >= 0) FRecordSet = index;
  });
  // On the replace page this also rewrites the message, so the outcome of an earlier search does
  // not stay beside a new search text.
  connect(FSearchTextCombo, &QLineEdit::textChanged, this, [this] { UpdateReplaceRights(); });
  connect(FFindButton, &QPushButton::clicked, this, [this] { Find(); });
  connect(FReplaceButton, &QPushButton::clicked, this, [this] { Replace(false); });
  connect(FReplaceAllButton, &QPushButton::clicked, this, [this] { Replace(true); });
  connect(FCancelButton, &QPushButton::clicked, this, &TSearchDialog::reject);
  BindHelpButton(*FHelpButton, [this] {
    ClientHost().ShowHelp(FNoteBook->currentWidget() == FReplaceSheet ? ReplaceHelpContext : FindHelpContext);
  });
  // The find page is already current, so this goes straight to PageChanged, which hides the
  // replace controls for the first showing.
  ShowOnPage(false);
}

// Defaulted here rather than in the header, so that the types held through unique_ptr need to be
// complete only in this source file.
TSearchDialog::~TSearchDialog() = default;

// ---- state

std::string TSearchDialog::SearchText() const { return S(FSearchTextCombo->text()); }
std::string TSearchDialog::ReplaceText() const { return S(FReplaceTextCombo->text()); }

TSearchOptions TSearchDialog::Options() const {
  TSearchOptions options;
  options.MatchCase = FMatchCase->isChecked();
  options.Complete = FMatchComplete->isChecked();
  options.NotEqual = FMatchNot->isChecked();
  return options;
}

// Builds a matcher from the controls as they are now. FMatcher holds the text and options of the
// last search, which may be out of date by the time a replacement is judged.
bool TSearchDialog::FieldMatches(TField& field) const {
  TSearchMatcher matcher(SearchText(), Options());
  return matcher.Matches(FieldSearchText(field));
}

TDataSet* TSearchDialog::SearchedDataSet() const { return FField ? &FField->DataSet() : nullptr; }

// For a table linked to a master this is that master, one level up; otherwise it is the searched
// data set itself. It is null when no field is chosen.
TDataSet* TSearchDialog::MasterDataSet() const {
  TDataSet* dataSet = SearchedDataSet();
  if (auto* table = dynamic_cast<TTable*>(dataSet))
    if (table->MasterSource()) return table->MasterSource();
  return dataSet;
}

// True when the searched table has a master, which is how note fields are told from fields of the
// main record. Without a field both sides are null and the answer is false.
bool TSearchDialog::SearchingNotes() const { return MasterDataSet() != SearchedDataSet(); }

// The note fields are recognised by address first, then the label from the rules is used, and the
// field's own display label is the last resort.
std::string TSearchDialog::FieldLabel(const TField& field) const {
  if (&field == FHost.NotesField()) return "Notes";
  if (&field == FHost.NoteAuthorField()) return "Note Author";
  if (TRules* rules = FHost.FieldRules()) {
    std::string label = rules->GetLabel(field.FieldName());
    if (!label.empty()) return label;
  }
  return field.DisplayLabel();
}

// A null result means the field takes free text. The table named by the rules comes first, and a
// user name field without one falls back on the people table. The cache stays the property of the
// lookup cache, so callers must not delete it.
TVeskTableCache* TSearchDialog::FieldLookupCache(const TField& field) const {
  TVeskLookupCache* cache = ClientHost().LookupCache();
  if (!cache || SearchingNotes()) return nullptr;
  std::string table;
  if (TRules* rules = FHost.FieldRules()) table = rules->GetLookupTab(field.FieldName());
  if (table.empty() && UserNameFields.IndexOf(field.FieldName()) >= 0) table = tblPeople;
  return table.empty() ? nullptr : &cache->GetCache(table);
}

// Looked up at each call, because the Look In box can change FField after ShowSearch has stored
// its control.
QWidget* TSearchDialog::HostControl() const { return FField ? FHost.FieldControl(*FField) : nullptr; }

// ---- set-up

void TSearchDialog::ShowSearch(QWidget* hostControl, QAbstractButton* button, bool replacePage) {
  if (!hostControl || !IsSearchControl(hostControl)) return;
  TField* field = GetControlField(hostControl);
  if (!field) return;
  FHostControl = hostControl;
  FButton = button;
  // Opening the dialog again on the same field keeps the replacement text and the confirm setting,
  // which SetSearchField would reset.
  if (field != FField) SetSearchField(field);
  ShowOnPage(replacePage);
  FSearchCombo->setCurrentIndex(FForward ? skNext : skPrior);
  // From now on FindStep searches at once. If one of the checks above returned early the flag
  // stays false, and the next step tries to open the dialog again.
  FSetUp = true;
  show();
  raise();
  activateWindow();
  FSearchTextCombo->setFocus();
}

void TSearchDialog::FindNext(QWidget* hostControl, QAbstractButton* button) { FindStep(true, hostControl, button); }

void TSearchDialog::FindPrior(QWidget* hostControl, QAbstractButton* button) { FindStep(false, hostControl, button); }

void TSearchDialog::FindStep(bool forward, QWidget* hostControl, QAbstractButton* button) {
  // Set before ShowSearch, which reads FForward to choose the entry in the Search box.
  FForward = forward;
  if (!FSetUp) {
    ShowSearch(hostControl, button, false);
    return;
  }
  // Once set up, the control passed in is not used: the search goes on in the field chosen last,
  // and only the button to press is renewed.
  FButton = button;
  ShowOnPage(false);
  FSearchCombo->setCurrentIndex(forward ? skNext : skPrior);
  Find();
}

void TSearchDialog::SetSearchField(TField* field) {
  // Comes first, since the steps below work from FField.
  FField = field;
  // Keeps FieldBoxChanged from taking the items being added for a choice by the user.
  // FillRecordSets raises and lowers the same flag itself, so the flag is lowered again before
  // that call.
  FFilling = true;
  FillFieldList();
  FFilling = false;
  FReplaceTextCombo->clear();
  FConfirmEach = true;
  FillRecordSets();
  SetupTextCombos();
  UpdateCaption();
  UpdateReplaceRights();
}

void TSearchDialog::FillFieldList() {
  FFields.clear();
  // The list offers the master's fields even when the search started in a note, so the user can
  // switch between notes and the main record.
  if (TDataSet* master = MasterDataSet(); master && master->Active()) {
    std::vector<TFieldLabel> labels;
    LoadFieldLabels(*master, &labels, -2);
    for (auto& entry : labels) FFields.push_back({FieldLabel(*entry.Field), entry.Field});
  }
  if (TField* notes = FHost.NotesField()) FFields.push_back({"Notes", notes});
  if (TField* author = FHost.NoteAuthorField()) FFields.push_back({"Note Author", author});
  // A field that the steps above did not bring in is added, so that the box can show what is being
  // searched.
  if (FField && std::none_of(FFields.begin(), FFields.end(), [this](auto& e) { return e.Field == FField; }))
    FFields.push_back({FieldLabel(*FField), FField});
  // Must happen before the box is filled: a position in the box is used as an index into FFields,
  // here and in FieldBoxChanged.
  std::stable_sort(FFields.begin(), FFields.end(),
                   [](const TFieldEntry& a, const TFieldEntry& b) { return CompareText(a.Label, b.Label) < 0; });
  FSearchFldBox->clear();
  int current = -1;
  for (size_t i = 0; i < FFields.size(); ++i) {
    FSearchFldBox->addItem(Q(FFields[i].Label));
    if (FFields[i].Field == FField) current = int(i);
  }
  FSearchFldBox->setCurrentIndex(current);
}

void TSearchDialog::FillRecordSets() {
  FFilling = true;
  FSearchDataSource->clear();
  TStringList names;
  if (TDataSet* master = MasterDataSet()) LoadRecordSetNames(*master, &names);
  for (int i = 0; i < names.Count(); ++i) FSearchDataSource->addItem(Q(names[i]));
  // Keeps the index inside the list: for a stored choice of 5 and three names it is min(5, 2) = 2,
  // and for an empty list it is -1, which selects nothing.
  FSearchDataSource->setCurrentIndex(std::min(FRecordSet, FSearchDataSource->count() - 1));
  // Record sets apply to the main record, so the box is off for notes; OpenTabSearch makes the
  // same test before it applies one.
  FSearchDataSource->setEnabled(!SearchingNotes());
  FFilling = false;
}

// Offers values suited to the field: the entries of its lookup table, yes and no for a small
// integer without one, and otherwise the typed history.
void TSearchDialog::SetupTextCombos() {
  TVeskTableCache* cache = FField ? FieldLookupCache(*FField) : nullptr;
  const bool yesNo = FField && !cache && FField->DataType() == ftSmallint;
  for (TKestroLookupList* combo : {FSearchTextCombo, FReplaceTextCombo}) {
    const bool replace = combo == FReplaceTextCombo;
    // The search text is carried across the change of list. The replacement text is not, as both
    // callers have cleared it beforehand.
    const QString keep = combo->text();
    if (cache) {
      // The replacement list is limited to active entries, in line with Replace, which refuses an
      // inactive one. A search may still look for an inactive value that old records hold.
      combo->SetOptions(tloAddBlank | (replace ? tloActiveOnly : 0u));
      combo->SetTableCache(cache);
    } else {
      combo->SetTableCache(nullptr);
      combo->SetOptions(yesNo ? tloYesNo : (tloUseHistory | tloAddBlank));
    }
    if (!replace) combo->setText(keep);
  }
}

void TSearchDialog::UpdateCaption() {
  const bool replace = FNoteBook->currentWidget() == FReplaceSheet;
  if (!FField)
    setWindowTitle(replace ? "Replace" : "Find");
  else
    setWindowTitle(Q((replace ? "Replace - " : "Find - ") + FieldLabel(*FField)));
}

// Works out what the user may do with the current field. A replacement needs a suitable field and
// the right to edit tables, and Replace All needs the right to edit rules as well. Replace calls
// this again before acting, so the buttons are not the only barrier.
void TSearchDialog::UpdateReplaceRights() {
  TVeskPermission* permission = ClientHost().Permission();
  const bool editTables = permission && permission->HasRight(vrEditTables);
  const bool editRules = permission && permission->HasRight(vrEditRules);
  bool fieldOk = false;
  if (FField && !FField->Calculated() && !FField->IsBlob() && !SearchingNotes()) {
    QWidget* control = HostControl();
    fieldOk = control && IsReplaceControl(control) && !qobject_cast<TKestroDBMemo*>(control);
    // A string field of size 30 passes and one of size 31 does not.
    if (FField->DataType() == ftString && FField->Size() >= ReplaceSizeLimit) fieldOk = false;
    // A field the rules protect from this user, or a table that cannot be
    // changed, would only be refused at the post.
    if (TRules* rules = FHost.FieldRules(); rules && rules->IsProtected(FField->FieldName())) fieldOk = false;
    if (!FField->DataSet().CanModify()) fieldOk = false;
  }
  FCanReplace = fieldOk && editTables;
  FCanReplaceAll = FCanReplace && editRules;
  FReplaceButton->setEnabled(FCanReplace);
  FReplaceAllButton->setEnabled(FCanReplaceAll);
  FReplaceTextCombo->setEnabled(FCanReplace);
  // The buttons are set on either page, but the message is left alone on the find page and during
  // a search, where it would wipe out the search's own text.
  if (FNoteBook->currentWidget() != FReplaceSheet || FBusy) return;
  if (!editTables)
    SetMessage("Cannot Replace:\r\nYou must be an Admin user to use the replace function");
  else if (FField && !fieldOk)
    SetMessage("Note:\r\nCannot replace values in the '" + FieldLabel(*FField) + "' field");
  else if (!editRules)
    SetMessage("Note:\r\nYou must be an System user to use the replace All function");
  else
    SetMessage("");
}

void TSearchDialog::ShowOnPage(bool replacePage) {
  QWidget* page = replacePage ? FReplaceSheet : FFindSheet;
  if (FNoteBook->currentWidget() != page) {
    // Changing the page emits currentChanged, which runs PageChanged. For a page that is already
    // current no signal comes, so the call below does the work directly.
    FNoteBook->setCurrentWidget(page);   // PageChanged moves the controls
    return;
  }
  PageChanged(FNoteBook->currentIndex());
}

void TSearchDialog::PageChanged(int index) {
  const bool replace = FNoteBook->widget(index) == FReplaceSheet;
  QWidget* page = replace ? FReplaceSheet : FFindSheet;
  if (FPanel->parentWidget() != page) {
    // The one panel moves between the pages, so the search text and options carry over. Giving a
    // widget a new parent hides it in Qt, hence the show that follows.
    FPanel->setParent(page);
    page->layout()->addWidget(FPanel);
    FPanel->show();
  }
  FReplaceRow->setVisible(replace);
  FReplaceButton->setVisible(replace);
  FReplaceAllButton->setVisible(replace);
  // The replace page stays on top of the host window; the find page not.
  const bool wasVisible = isVisible();
  // Changing a window flag hides the window in Qt, so it is shown again if it was visible, and the
  // change is skipped when the flag is already right.
  if (bool(windowFlags() & Qt::WindowStaysOnTopHint) != replace) {
    setWindowFlag(Qt::WindowStaysOnTopHint, replace);
    if (wasVisible) show();
  }
  UpdateCaption();
  if (replace)
    UpdateReplaceRights();
  else
    SetMessage("");
  adjustSize();
}

// Does the work of SetSearchField without refilling the field list, whose box is the one sending
// this signal.
void TSearchDialog::FieldBoxChanged(int index) {
  if (FFilling || index < 0 || size_t(index) >= FFields.size()) return;
  FField = FFields[size_t(index)].Field;
  FReplaceTextCombo->clear();
  FConfirmEach = true;
  FillRecordSets();
  SetupTextCombos();
  UpdateCaption();
  UpdateReplaceRights();
}

void TSearchDialog::SearchKindChanged(int index) {
  if (index < 0) return;
  // Keeps the direction in step with the box, whether the user or the code changed it. Both Next
  // and All From First run forward.
  FForward = index == skNext || index == skAllFromFirst;
}

void TSearchDialog::closeEvent(QCloseEvent* event) {
  if (FBusy) {
    // The loop in Searchit watches this flag. The window stays open until the search has ended,
    // because that code still uses the dialog.
    FCancelled = true;
    event->ignore();
    return;
  }
  PressButton(false);
  QDialog::closeEvent(event);
}

void TSearchDialog::reject() {
  // Cancel releases the host's button and hides the dialog; it stays for
  // the next use. During a search it only cancels.
  if (FBusy) {
    FCancelled = true;
    return;
  }
  PressButton(false);
  hide();
}

// ---- searching

void TSearchDialog::PressButton(bool down) {
  // A checkable button is checked as well as drawn down; any other button is only drawn down.
  // Without a button nothing happens.
  if (FButton && FButton->isCheckable()) FButton->setChecked(down);
  if (FButton) FButton->setDown(down);
}

void TSearchDialog::SetHints() {
  if (!FField) return;
  const std::string description = FieldLabel(*FField) + SearchDescription(SearchText(), Options());
  if (QAbstractButton* next = FHost.FindNextButton()) next->setToolTip(Q("Find Next for " + description));
  if (QAbstractButton* prior = FHost.FindPriorButton()) prior->setToolTip(Q("Find Prior for " + description));
}

// BeforeSearch and AfterSearch are kept in pairs: an exception also enables the dialog and calls
// AfterSearch before it goes on to the caller. The dialog is disabled meanwhile, so its controls
// cannot change the search under way.
bool TSearchDialog::Find() {
  if (FBusy || !FField) return false;
  FHost.BeforeSearch();
  setEnabled(false);
  bool found = false;
  try {
    found = DoSearch(false);
  } catch (...) {
    setEnabled(true);
    FHost.AfterSearch();
    throw;
  }
  setEnabled(true);
  FHost.AfterSearch();
  if (found)
    if (QWidget* window = FHost.HostWindow()) {
      if (window->isMinimized())
        window->showNormal();
      else
        window->show();
    }
  return found;
}

bool TSearchDialog::DoSearch(bool quiet) {
  SetHints();
  return Searchit(quiet);
}

// Opens the table that the search steps through, with the source's table name and index so that
// records come in the same order. A false result, for a source that is not a TTable or a field not
// found in the opened table, becomes an error message in Searchit.
bool TSearchDialog::OpenTabSearch() {
  auto* source = dynamic_cast<TTable*>(SearchedDataSet());
  if (!source) return false;
  FTabSearch = std::make_unique<TFilterTable>(source->Database());
  FTabSearch->Name = "TabSearch";
  FTabSearch->SetTableName(source->TableName());
  if (auto* filtered = dynamic_cast<TFilterTable*>(source)) FTabSearch->SetTableType(filtered->TableType());
  if (!source->IndexFieldNames().empty())
    FTabSearch->SetIndexFieldNames(source->IndexFieldNames());
  else
    FTabSearch->SetIndexName(source->IndexName());
  FTabSearch->SetReadOnly(true);
  FTabSearch->SetUseCountCache(false);
  // Only the fields the search reads come with each record; the rest are
  // read when asked for.
  FTabSearch->Open();
  // The first two fields are included because FoundRecord reads them as the record's key and the
  // note's key. With the first fields A and B and the searched field C, the list is "A;B;C".
  std::string readFields;
  for (int i = 0; i < std::min(2, FTabSearch->FieldCount()); ++i) readFields += FTabSearch->Fields(i).FieldName() + ";";
  readFields += FField->FieldName();
  FTabSearch->SetReadFields(readFields);
  if (!SearchingNotes() && FSearchDataSource->isEnabled() && FRecordSet >= 0 && FRecordSet < AllRecordsSet)
    SetRecordSet(*FTabSearch, FRecordSet, LoginInfo.UserName);
  return FTabSearch->FindField(FField->FieldName()) != nullptr;
}

bool TSearchDialog::PositionStart(bool& testFirst, int& recNo) {
  TFilterTable& tab = *FTabSearch;
  // Read before the box is changed below, since that change also alters the index.
  const int kind = FSearchCombo->currentIndex();
  testFirst = false;
  recNo = 0;
  if (kind == skAllFromFirst) {
    FForward = true;
    // The box falls back to Next so that the following search continues from the match. Left on
    // All From First, each turn of Replace All would begin again at the first record.
    FSearchCombo->setCurrentIndex(skNext);
    tab.First();
    testFirst = true;
    recNo = 1;
    return !tab.IsEmpty();
  }
  if (kind == skAllFromLast) {
    FForward = false;
    FSearchCombo->setCurrentIndex(skPrior);
    tab.Last();
    // The table already stands on an untested record, so the loop must test it before it steps.
    // The same holds for the start at the first record.
    testFirst = true;
    recNo = tab.RecordCount();
    return !tab.IsEmpty();
  }
  // From the searched table's current record, which is not tested. Errors
  // while positioning leave the search where the table is.
  try {
    TDataSet& searched = *SearchedDataSet();
    if (SearchingNotes()) {
      TDataSet* master = MasterDataSet();
      const TValue requestId = master && master->FieldCount() > 0 ? master->Fields(0).Value() : TValue();
      bool placed = false;
      // The start is sought in three steps: the note now current, then the note found last if it
      // belongs to the present master record, and at last the nearest key for the master's ID.
      if (searched.HasCurrentRecord() && !searched.IsEmpty())
        placed = tab.FindKey({searched.Fields(0).Value(), searched.Fields(1).Value()});
      if (!placed && FLastFoundID != 0 && requestId == TValue(int64_t(FLastFoundID)))
        placed = tab.FindKey({requestId, TValue(int64_t(FLastNoteID))});
      if (!placed) {
        tab.FindNearest({requestId});
        placed = !tab.Eof();
      }
    } else if (searched.HasCurrentRecord() && searched.FieldCount() > 0) {
      tab.Locate(searched.Fields(0).FieldName(), {searched.Fields(0).Value()});
    }
  } catch (const std::exception& error) {
    WriteTrace("Search", std::string("Start position: ") + error.what());
  }
  // An unknown position counts as 0. The number serves only the progress display, so a wrong one
  // does not affect which records are tested.
  recNo = std::max(0, tab.RecNo());
  return !tab.IsEmpty();
}

// Tests the current record of the search table. Plain text is read straight from the record
// buffer, which saves building a string for each record; a field with its own OnGetText hook or of
// another type goes through its display text.
bool TSearchDialog::RecordMatches() {
  TField& field = FTabSearch->FieldByName(FField->FieldName());
  if (!field.OnGetText && (field.DataType() == ftString || field.IsBlob())) {
    const TValue& value = FTabSearch->BufferValue(field.BufferIndex());
    if (value.IsText()) return FMatcher.Matches(value.TextRef());
    // A null counts as empty text, so a blank search finds it. A temporary string behind the view
    // lives until the end of the statement, and so outlasts the call to Matches.
    return FMatcher.Matches(value.IsNull() ? std::string_view() : std::string_view(value.AsString()));
  }
  return FMatcher.Matches(FieldSearchText(field));
}

// Runs one search from start to end and returns true only when the host's table stands on the
// match. Errors derived from std::exception are shown here and come back as false.
bool TSearchDialog::Searchit(bool quiet) {
  if (FBusy || !FField) return false;
  FBusy = true;
  PressButton(true);
  THourglass wait;
  SetMessage("");
  // Built once for the whole run, so the search text is folded once and not for each record.
  FMatcher = TSearchMatcher(SearchText(), Options());
  bool found = false;
  FCancelled = false;
  try {
    if (!OpenTabSearch()) throw std::runtime_error("The field " + FieldLabel(*FField) + " cannot be searched.");
    bool testFirst = false;
    int recNo = 0;
    if (PositionStart(testFirst, recNo)) {
      TFilterTable& tab = *FTabSearch;
      const int total = tab.RecordCount();
      const bool forward = FForward;
      FProgress->StartProgress("Searching...", &FCancelled, total);
      while (!FCancelled) {
        // The starting record is skipped unless PositionStart asked for it to be tested; otherwise
        // a repeated search would find the same record again.
        if (!testFirst) {
          if (forward) {
            tab.Next();
            if (tab.Eof()) break;
            ++recNo;
          } else {
            tab.Prior();
            if (tab.Bof()) break;
            --recNo;
          }
        }
        testFirst = false;
        // Progress counts up in both directions: with 10 records, record 3 going forward shows 3,
        // and record 8 going backward shows 10 - 8 = 2.
        FProgress->SetProgress(forward ? recNo : total - recNo);
        // A cancel that arrives during the progress update ends the search before the record is
        // tested.
        if (FCancelled) break;
        if (RecordMatches()) {
          found = true;
          break;
        }
      }
      FProgress->StopProgress();
    }
    // Must come before the search table is released, as FoundRecord reads the keys from it.
    if (found)
      found = FoundRecord();
    else
      NotFound(FCancelled, quiet);
  } catch (const std::exception& error) {
    FProgress->StopProgress();
    WriteTrace("Search", error.what());
    ShowErrorMessage("Cannot Search", error.what(), 0);
    found = false;
  }
  // Reached after a match, a miss, a cancel or a reported error alike, so the button and the busy
  // flag do not stay set.
  FTabSearch.reset();
  PressButton(false);
  FBusy = false;
  return found;
}

bool TSearchDialog::FoundRecord() {
  TFilterTable& tab = *FTabSearch;
  try {
    TDataSet* master = MasterDataSet();
    auto* masterTable = dynamic_cast<TTable*>(master);
    if (!masterTable) return false;
    const TValue id = tab.Fields(0).Value();
    long long noteId = 0;
    if (SearchingNotes()) noteId = tab.FieldCount() > 1 ? tab.Fields(1).AsInteger() : 0;
    // If the host already stands on the record, its table is not moved. This is usual for notes,
    // where several matches can belong to one master record.
    const bool here = masterTable->HasCurrentRecord() && masterTable->Fields(0).Value() == id;
    if (!here) {
      FHost.KeepPage();
      masterTable->CheckBrowseMode();
      // A record that the host's table cannot locate makes the whole search return false.
      if (!masterTable->Locate(masterTable->Fields(0).FieldName(), {id})) return false;
    }
    // Remembered with FLastNoteID, so that a later search in the notes can resume at this note
    // when the note table has no current record.
    FLastFoundID = id.AsInteger();
    SetMessage("Found Record:\r\n" + masterTable->Fields(0).AsString() + " " +
               (masterTable->FieldCount() > 1 ? masterTable->Fields(1).AsString() : std::string()));
    if (SearchingNotes()) {
      FLastNoteID = noteId;
      // A note is brought up by a message to the host window that carries its key; for a field of
      // the main record, the page with its control is shown instead.
      if (QWidget* window = FHost.HostWindow()) SendFormMessage(window, WM_USER, vmGotoNote, noteId);
    } else if (QWidget* control = HostControl()) {
      FHost.ShowControlPage(control);
    }
    return true;
  } catch (const std::exception& error) {
    WriteTrace("Search", std::string("Found record not shown: ") + error.what());
    return false;
  }
}

// A cancel is announced even in a quiet search. Quiet drops only the not-found box, because
// Replace adds its own line to the message then.
void TSearchDialog::NotFound(bool cancelled, bool quiet) {
  QApplication::beep();
  if (cancelled) {
    SetMessage("Search Cancelled");
    ShowMsgBox("Search Cancelled", "Search Cancelled", mtInformation, 0, mbOK);
    return;
  }
  const std::string hint = (FForward ? "Find Next for " : "Find Prior for ") + FieldLabel(*FField) +
                           SearchDescription(SearchText(), Options());
  const std::string message = "Not Found:  " + hint;
  SetMessage(message);
  if (!quiet) ShowMsgBox("Not Found", message, mtInformation, 0, mbOK);
}

// The messages are written with CR LF line ends; the memo shows lines.
void TSearchDialog::SetMessage(const std::string& text) { FRepMessage->setPlainText(Q(text).replace("\r\n", "\n")); }

void TSearchDialog::AppendMessage(const std::string& text) {
  FRepMessage->setPlainText(FRepMessage->toPlainText() + Q(text).replace("\r\n", "\n"));
}

// ---- replacing

bool TSearchDialog::Replace(bool all) {
  if (FBusy || !FField) return false;
  UpdateReplaceRights();
  if (!FCanReplace || (all && !FCanReplaceAll)) {
    TVeskPermission* permission = ClientHost().Permission();
    std::string why;
    if (!permission || !permission->HasRight(vrEditTables))
      why = "You must be an Admin user to use the replace function.";
    else if (!FCanReplace)
      why = "Cannot replace values in the '" + FieldLabel(*FField) + "' field.";
    else
      why = "You must be an System user to use the replace All function.";
    ShowErrorMessage("Cannot Replace", why + "\r\rNothing was changed.", 0);
    return false;
  }
  // Taken once, so that each record of the run gets the same replacement even if the box changes
  // meanwhile.
  const std::string value = ReplaceText();
  if (!value.empty())
    if (TVeskTableCache* cache = FieldLookupCache(*FField)) {
      // Only a field with a lookup table is checked, and an empty replacement skips the check, so
      // a field can be blanked. FindValue fills state, and a state of 1 marks an inactive entry.
      int state = -1;
      const std::string stored = cache->FindValue(value, state);
      if (stored.empty()) {
        ShowErrorMessage("Cannot Replace", "The replace value '" + value + "' is not valid for this field.", 0);
        return false;
      }
      if (state == 1) {
        ShowErrorMessage("Cannot Replace",
                         "The replace value '" + value + "' is inactive and cannot be used for this field.", 0);
        return false;
      }
    }
  QWidget* window = FHost.HostWindow();
  // ReplaceHostField stops at once when the host window is not visible.
  if (window && !window->isVisible()) window->show();
  if (all && ShowMsgBox("Confirm Replace All",
                        "Warning - Replacements cannot be undone!\rIt is strongly recommended that you backup your "
                        "database before continuing.\r\rContinue with Replace All?",
                        mtWarning, 0, mbYes | mbNo) != mrYes)
    return false;
  FReplaceAll = all;
  bool replaced = false;
  TDataSet& dataSet = FField->DataSet();
  // Each turn handles the current record and then searches for the next match. In a single Replace
  // answered with Yes, the value is stored, the search moves to the following match, and the loop
  // ends there, ready for the next press.
  for (;;) {
    // Reset for each turn, because ReplaceValue leaves the result untouched for a record it skips.
    int result = rrNone;
    FHost.ReplaceValue(*this, *FField, SearchText(), result, FConfirmEach, HostControl(), value);
    if (result == rrReplaced) replaced = true;
    if (result == rrStop) break;
    if (result == rrFocusMoved && !all) break;
    // A host may store the value without posting it. The run then stops, since the search would
    // move the table away from a record still being edited.
    if (result == rrReplaced && (dataSet.State() == dsEdit || dataSet.State() == dsInsert)) break;
    if (!window || !window->isVisible()) break;
    // Calls DoSearch and not Find, so the host's BeforeSearch and AfterSearch are not run between
    // replacements. A cancel or an error also ends the run here.
    if (!DoSearch(true)) {
      AppendMessage("\r\nNo match found");
      break;
    }
    if (!all) break;
  }
  FReplaceAll = false;
  return replaced;
}
