/*
 * Lets a person enter or change one condition of a field's filter in a modal dialog, either as a
 * single value in simple mode or, in advanced mode, as a value list or a range with match options
 * and a join to another condition. EditFilterItem loads a working copy into the controls, runs the
 * dialog and hands the copy over; on OK the controls are read back, and a value the field can't
 * take is refused with a message. The list of conditions passed in is not changed: the caller
 * places the result using JoinTarget and AndSelected, as AddViewFilter does. Signals of the
 * controls lead to UpdateControls, which sets what is enabled and refreshes the text that previews
 * the joined filter.
 */
#include "views/FilterDefForm.h"

#include "ViewInstall.h"
#include "client/ClientHost.h"
#include "controls/AppHandlers.h"
#include "controls/Calendar.h"
#include "controls/LookupList.h"
#include "controls/ModalDialogs.h"
#include "data/AppUtils.h"
#include "data/FilterTable.h"
#include "data/Globals.h"
#include "data/MsgBox.h"
#include "data/Rules.h"
#include "data/VeskSQL.h"
#include "data/VeskUtil.h"
#include "engine/DataSet.h"
#include "platform/QtText.h"
#include "requests/RequestPerson.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include <string>
#include <vector>

namespace {

// The help of the filter condition, as the header menu's Add Filter.
constexpr int FilterHelpContext = 258;

// How the dialog reads a value typed for its field: a date or a number as
// every editor of the field reads it (ReadFieldText), a Yes/No field's value
// (a smallint, shown Yes or No; its range bounds are whole numbers) as Yes or
// No, and any other field's as the text looked for.
enum TTypedValueKind { tvText, tvYesNo, tvNumber, tvDate };

// Dates and numbers are told by the dataset's own type, Yes/No by the declared one. The smallint
// test has to come before the numeric one, or a Yes/No value would be read as a number. With
// declaredType ftSmallint a list value gives tvYesNo, while a range bound falls through and gives
// tvNumber if the dataset's type is numeric.
TTypedValueKind TypedValueKind(const TField& field, int declaredType, bool bound) {
  const TFieldType type = field.DataType();
  if (IsDateType(type)) return tvDate;
  if (declaredType == ftSmallint && !bound) return tvYesNo;
  return IsNumericType(type) ? tvNumber : tvText;
}

// A value read for the field in the one form the conditions keep: a date as
// the field shows it ("2027-03-01", a time of day after it), so that a list
// value matches; a number as the number read ("10.0" of a whole-number
// field is "10"). keepMidnight keeps a midnight typed with its time, which a
// range's end reads as that moment rather than the whole day.
std::string StoredValueText(const TField& field, const TValue& value, bool keepMidnight) {
  // A colon in the formatted text shows that it already has a time. With keepMidnight, a date and
  // time field whose text comes out as "2027-03-01" is stored as "2027-03-01 00:00:00".
  const TFieldType type = field.DataType();
  if (IsDateType(type)) {
    std::string text = DateTimeFieldText(value.AsFloat(), type);
    if (keepMidnight && type == ftDateTime && text.find(':') == std::string::npos) text += " 00:00:00";
    return text;
  }
  if (value.IsInteger()) return std::to_string(value.AsInteger());
  return NumberText(value.AsFloat());
}

// The label of a condition's field in the dataset, its name when missing.
std::string FieldLabel(TDataSet& dataSet, const std::string& name) {
  TField* field = dataSet.FindField(name);
  return field ? field->DisplayLabel() : name;
}

}   // namespace

// Builds the controls of both modes once; LayOut later shows one set or the other. fieldTypes is
// kept as a plain pointer and read at each EditFilterItem, so it must outlive the dialog's use.
TFilterDefForm::TFilterDefForm(const TVeskTables* fieldTypes, const QString& captionSuffix, TLookupCacheFinder finder,
                               QWidget* parent)
    : QDialog(parent), FFieldTypes(fieldTypes), FCaptionSuffix(captionSuffix), FFinder(std::move(finder)) {
  setObjectName("FilterDefForm");
  setWindowTitle("Filter");
  auto* layout = new QVBoxLayout(this);

  FChangedPanel = new QWidget(this);
  FChangedPanel->setObjectName("ChangedPanel");
  auto* changedRow = new QHBoxLayout(FChangedPanel);
  changedRow->setContentsMargins(0, 0, 0, 0);
  const char* changedCaptions[3] = {"Match Condition", "Match Condition and Changed ", "Match Changed"};
  const char* changedNames[3] = {"MatchCondition", "MatchConditionChanged", "MatchChanged"};
  // The buttons are shown in the order 1, 0, 2, but the index stays the value a condition keeps in
  // Changed(). Reordering the arrays to match the screen would change the meaning of stored
  // conditions.
  for (int i : {1, 0, 2}) {
    FChangedButtons[i] = new QRadioButton(changedCaptions[i], FChangedPanel);
    FChangedButtons[i]->setObjectName(changedNames[i]);
    changedRow->addWidget(FChangedButtons[i]);
    // UpdateControls uses widgets created further down, so no button may be checked until the
    // constructor has built them all.
    connect(FChangedButtons[i], &QRadioButton::toggled, this, [this] { UpdateControls(); });
  }
  changedRow->addStretch(1);
  layout->addWidget(FChangedPanel);
  FChangedPanel->hide();

  // Simple mode: one value.
  auto* valueRow = new QHBoxLayout;
  FValLabel = new QLabel("Filter Value:", this);
  FValueBox = new TKestroLookupList(this);
  FValueBox->setObjectName("ValueBox");
  FValueBox->SetOptions(tloUseHistory | tloAddBlank);
  FValLabel->setBuddy(FValueBox);
  valueRow->addWidget(FValLabel);
  valueRow->addWidget(FValueBox, 1);
  layout->addLayout(valueRow);

  // Advanced mode: the value list or the range, the match options and the
  // joining.
  FAdvanced = new QWidget(this);
  auto* grid = new QGridLayout(FAdvanced);
  grid->setContentsMargins(0, 0, 0, 0);
  FUseListButton = new QRadioButton(" Use &List:", FAdvanced);
  FUseListButton->setObjectName("UseListButton");
  FValueList = new TKestroDBList(FAdvanced);
  FValueList->setObjectName("ValueList");
  FValueList->verticalHeader()->setDefaultSectionSize(fontMetrics().boundingRect("ABC").height() + 4);
  grid->addWidget(FUseListButton, 0, 0, 1, 2);
  grid->addWidget(FValueList, 1, 0, 4, 2);
  FRangeButton = new QRadioButton(" Use &Range:", FAdvanced);
  FRangeButton->setObjectName("RangeButton");
  FStartEdit = new QLineEdit(FAdvanced);
  FStartEdit->setObjectName("StartEdit");
  FEndEdit = new QLineEdit(FAdvanced);
  FEndEdit->setObjectName("EndEdit");
  FStartExclude = new QCheckBox(" Exclude Star&t Value", FAdvanced);
  FStartExclude->setObjectName("StartExclude");
  FEndExclude = new QCheckBox(" Exclude En&d Value", FAdvanced);
  FEndExclude->setObjectName("EndExclude");
  grid->addWidget(FRangeButton, 0, 2, 1, 2);
  grid->addWidget(FStartEdit, 1, 2);
  grid->addWidget(new QLabel("to", FAdvanced), 1, 3);
  grid->addWidget(FEndEdit, 2, 2);
  grid->addWidget(FStartExclude, 3, 2, 1, 2);
  grid->addWidget(FEndExclude, 4, 2, 1, 2);
  FMatchCaseBox = new QCheckBox(" Match &Case", FAdvanced);
  FMatchCaseBox->setObjectName("MatchCaseBox");
  FWholeWordBox = new QCheckBox(" Match Co&mplete String", FAdvanced);
  FWholeWordBox->setObjectName("WholeWordBox");
  FMatchNotEqualBox = new QCheckBox(" Match &Not Equal To", FAdvanced);
  FMatchNotEqualBox->setObjectName("MatchNotEqualBox");
  grid->addWidget(FMatchCaseBox, 5, 0);
  grid->addWidget(FWholeWordBox, 5, 1);
  grid->addWidget(FMatchNotEqualBox, 5, 2, 1, 2);
  FANDButton = new QRadioButton(" &AND with:", FAdvanced);
  FANDButton->setObjectName("ANDButton");
  FORButton = new QRadioButton(" &OR with:", FAdvanced);
  FORButton->setObjectName("ORButton");
  FFilterBox = new QComboBox(FAdvanced);
  FFilterBox->setObjectName("FilterBox");
  grid->addWidget(FANDButton, 6, 0);
  grid->addWidget(FORButton, 6, 1);
  grid->addWidget(FFilterBox, 7, 0, 1, 4);
  FJoinLabel = new QLabel(FAdvanced);
  FJoinLabel->setObjectName("JoinLabel");
  FJoinLabel->setWordWrap(true);
  grid->addWidget(FJoinLabel, 8, 0, 1, 4);
  layout->addWidget(FAdvanced);
  // Radio buttons with the same parent exclude one another by default. Without these two groups,
  // choosing AND or OR would clear the choice between list and range.
  auto* listOrRange = new QButtonGroup(this);
  listOrRange->addButton(FUseListButton);
  listOrRange->addButton(FRangeButton);
  auto* andOr = new QButtonGroup(this);
  andOr->addButton(FANDButton);
  andOr->addButton(FORButton);

  FDateButton = new QToolButton(this);
  FDateButton->setObjectName("DateButton");
  FDateButton->setText("...");
  // The button sits inside a line edit, whose text cursor it would otherwise take over.
  FDateButton->setCursor(Qt::ArrowCursor);
  FDateButton->hide();

  auto* buttons = new QHBoxLayout;
  FSimpleButton = new QPushButton("Advanced >>", this);
  FSimpleButton->setObjectName("SimpleButton");
  FOKButton = new QPushButton("OK", this);
  FOKButton->setObjectName("OKBtn");
  FOKButton->setDefault(true);
  FCancelButton = new QPushButton("Cancel", this);
  FCancelButton->setObjectName("CancelBtn");
  FHelpButton = new QPushButton("Help", this);
  FHelpButton->setObjectName("HelpBtn");
  buttons->addWidget(FSimpleButton);
  buttons->addStretch(1);
  buttons->addWidget(FOKButton);
  buttons->addWidget(FCancelButton);
  buttons->addWidget(FHelpButton);
  layout->addLayout(buttons);

  connect(FUseListButton, &QRadioButton::toggled, this, [this] { UpdateControls(); });
  connect(FRangeButton, &QRadioButton::toggled, this, [this] { UpdateControls(); });
  connect(FFilterBox, &QComboBox::currentIndexChanged, this, [this] { UpdateControls(); });
  // Watching AND alone is enough: it shares an exclusive group with OR, so choosing either one
  // toggles it.
  connect(FANDButton, &QRadioButton::toggled, this, [this] { UpdateControls(); });
  connect(FSimpleButton, &QPushButton::clicked, this, [this] { SetSimpleMode(!FSimple); });
  connect(FOKButton, &QPushButton::clicked, this, [this] { OKClick(); });
  connect(FCancelButton, &QPushButton::clicked, this, &QDialog::reject);
  BindHelpButton(*FHelpButton, [] { ClientHost().ShowHelp(FilterHelpContext); });
  connect(FDateButton, &QToolButton::clicked, this, [this] { ShowCalendarFor(FDateButton); });
  // Focus inside the list can land on the table, its viewport or its cell editor, so all three are
  // watched. eventFilter takes whatever isn't a range edit to be part of the list.
  for (QWidget* watched : {static_cast<QWidget*>(FStartEdit), static_cast<QWidget*>(FEndEdit),
                           static_cast<QWidget*>(FValueList), FValueList->viewport()})
    watched->installEventFilter(this);
  FValueList->Editor()->installEventFilter(this);
}

TFilterDefForm::~TFilterDefForm() = default;

// Call this before EditFilterItem: a new condition starts with Changed 1 when the panel is shown
// and 0 when it isn't, and LayOut picks the top margin by it.
void TFilterDefForm::SetShowChanged(bool show) {
  FShowChanged = show;
  FChangedPanel->setVisible(show);
  UpdateControls();
}

// A dialog that isn't editable can still be opened to look at a condition, but EditFilterItem then
// returns null however it is closed.
void TFilterDefForm::SetEditable(bool editable) {
  FEditable = editable;
  UpdateControls();
}

QRadioButton* TFilterDefForm::ChangedButton(int changed) const {
  return changed >= 0 && changed <= 2 ? FChangedButtons[changed] : nullptr;
}

// Carries a value across only when the mode really changes. Going simple shows the first list
// value; going back overwrites row 0 and leaves the other rows. So "A" and "B" show "A", and if
// that is changed to "C" the list returns as "C" and "B".
void TFilterDefForm::SetSimpleMode(bool simple) {
  if (!FSimple && simple) {
    const QStringList values = FValueList->Values();
    FValueBox->ShowText(values.isEmpty() ? QString() : values.front());
  } else if (FSimple && !simple) {
    // The first row takes the box's text.
    if (!FValueList->item(0, 0)) FValueList->setItem(0, 0, new QTableWidgetItem());
    FValueList->item(0, 0)->setText(FValueBox->text());
  }
  FSimple = simple;
  LayOut();
}

// Visibility and margins are set before adjustSize, so that the dialog shrinks or grows to the
// controls of the current mode.
void TFilterDefForm::LayOut() {
  FValLabel->setVisible(FSimple);
  FValueBox->setVisible(FSimple);
  FAdvanced->setVisible(!FSimple);
  FSimpleButton->setText(FSimple ? "Advanced >>" : "<< Simple");
  layout()->setContentsMargins(11, FShowChanged ? 11 : 20, 11, 11);
  adjustSize();
  UpdateControls();
}

// Runs one edit. A null item means a new condition, for which position picks the entry to join;
// otherwise item is looked up in source and a copy of it is edited. Returns null when cancelled,
// refused or read-only. The items of source must stay alive and in place until the caller has
// finished with JoinTarget, which points into them.
std::unique_ptr<TFilteritem> TFilterDefForm::EditFilterItem(const TFilterItems& source, TField& field, bool simple,
                                                            int position, const TFilteritem* item) {
  FSimple = simple;
  FField = &field;
  // The declared type, where a table of types was given, is what reveals a Yes/No field; the
  // dataset's type stands in without one.
  FFieldType = FFieldTypes ? FFieldTypes->FieldType(field) : field.DataType();
  const TKestrolookupOptions yesNo = FFieldType == ftSmallint ? TKestrolookupOptions(tloYesNo) : 0u;
  // The Yes/No bit is cleared before it is set, so a dialog used again for another field doesn't
  // keep the last field's choices. The other options stay as they were.
  FValueBox->SetOptions((FValueBox->Options() & ~tloYesNo) | yesNo);
  FValueList->SetLookupOptions((FValueList->LookupOptions() & ~tloYesNo) | yesNo);
  TVeskTableCache* cache = FFinder ? FFinder(field.DataSet(), field.FieldName()) : nullptr;
  FValueBox->SetTableCache(cache);
  FValueList->SetTableCache(cache);

  // The conditions this one may join: not itself nor its subtree.
  const int edited = IndexOfFilterItem(source, item);
  const TFilterJoin join = FilterJoinCandidates(source, edited);
  // Both are set before the box is touched, because a change of its index runs UpdateControls, and
  // through it JoinText, which reads them.
  FSource = &source;
  FEdited = edited;
  FFilterBox->clear();
  FCandidates.clear();
  // Entry 0 is blank and means no join, so entry n stands for FCandidates[n - 1]. The two must be
  // filled in step.
  FFilterBox->addItem(QString());
  for (int index : join.Candidates) {
    const TFilteritem& candidate = *source[size_t(index)];
    FCandidates.push_back(&candidate);
    FFilterBox->addItem(Q(FieldLabel(field.DataSet(), candidate.FieldName()) + " " + DescribeFilterItem(candidate)));
  }

  FWork = std::make_unique<TFilteritem>();
  bool andJoin = true;
  if (item) {
    FWork->AssignItem(*item);
    // Shifted by one for the blank entry: a Selected of -1 gives entry 0, no join.
    FFilterBox->setCurrentIndex(join.Selected + 1);
    andJoin = join.And;
  } else {
    FWork->SetFieldName(field.FieldName());
    FWork->SetItemType(fiValue);
    FWork->Add("");
    FWork->SetChanged(FShowChanged ? 1 : 0);
    const int count = int(FCandidates.size());
    // With three candidates, position 0 selects entry 1, while -1 or 3 selects entry 3, the last
    // candidate. With no candidates the count is 0 and the blank entry is selected.
    FFilterBox->setCurrentIndex(position < 0 || position >= count ? count : position + 1);
  }
  (andJoin ? FANDButton : FORButton)->setChecked(true);
  // Changed() is used as an index into three buttons, so a value outside 0 to 2 falls back to 0.
  const int changed = FWork->Changed() >= 0 && FWork->Changed() <= 2 ? FWork->Changed() : 0;
  FChangedButtons[changed]->setChecked(true);
  setWindowTitle(Q(field.DisplayLabel()) + " - " + FCaptionSuffix);
  FillControls();
  LayOut();
  if (FSimple)
    FValueBox->setFocus();
  else if (FRangeButton->isChecked())
    FRangeButton->setFocus();
  else
    FValueList->setFocus();
  UpdateControls();

  FCollected = false;
  const int result = ExecModal(*this);
  FDateButton->hide();
  // From here JoinText returns an empty text. JoinTarget and AndSelected don't depend on FSource
  // and still answer for the caller.
  FSource = nullptr;
  // A read-only dialog never hands a condition back; one ended with OK
  // other than by its button still takes what the controls hold.
  if (result != mrOk || !FEditable) return nullptr;
  if (!FCollected && !CollectFilterItem()) return nullptr;
  return std::move(FWork);
}

void TFilterDefForm::FillControls() {
  const TFilteritem& work = *FWork;
  // Gives an empty text for a missing value, so a range holding fewer than two values still fills
  // both edits.
  auto value = [&work](int index) { return index < work.Count() ? Q(work.Strings(index)) : QString(); };
  FValueBox->ShowText(value(0));
  FStartEdit->clear();
  FEndEdit->clear();
  QStringList rows;
  if (work.ItemType() == fiRange) {
    FRangeButton->setChecked(true);
    FStartEdit->setText(value(0));
    FEndEdit->setText(value(1));
  } else {
    FUseListButton->setChecked(true);
    for (int i = 0; i < work.Count(); ++i) rows << value(i);
  }
  // Keeps a blank row at the end for typing another value: "A" and "B" give three rows, while a
  // new condition's single empty value gives just one. A range leaves the list with one blank row.
  if (rows.isEmpty() || !rows.back().isEmpty()) rows << QString();
  FValueList->setRowCount(0);
  // The count was first dropped to 0 to discard the cells of an earlier edit.
  FValueList->setRowCount(int(rows.size()));
  for (int row = 0; row < int(rows.size()); ++row) FValueList->setItem(row, 0, new QTableWidgetItem(rows[row]));
  FValueList->setCurrentCell(0, 0);
  FStartExclude->setChecked(work.ExcludeStart());
  FEndExclude->setChecked(work.ExcludeEnd());
  FMatchCaseBox->setChecked(work.MatchCase());
  FWholeWordBox->setChecked(work.MatchWhole());
  FMatchNotEqualBox->setChecked(work.MatchNot());
}

// Button 2, Match Changed, needs no value, so choosing it disables the value, match and join
// controls. The three Changed buttons and OK follow FEditable alone; otherwise there would be no
// way back from that choice.
void TFilterDefForm::UpdateControls() {
  const bool active = FEditable && !(FShowChanged && FChangedButtons[2]->isChecked());
  const bool range = FRangeButton->isChecked();
  FValueBox->setEnabled(active);
  FUseListButton->setEnabled(active);
  FRangeButton->setEnabled(active);
  FValueList->setEnabled(active && !range);
  for (QWidget* control : {static_cast<QWidget*>(FStartEdit), static_cast<QWidget*>(FEndEdit),
                           static_cast<QWidget*>(FStartExclude), static_cast<QWidget*>(FEndExclude)})
    control->setEnabled(active && range);
  for (QCheckBox* box : {FMatchCaseBox, FWholeWordBox, FMatchNotEqualBox}) box->setEnabled(active);
  // The blank entry is in the box during an edit, so a count of 1 means there is nothing to join.
  FFilterBox->setEnabled(active && FFilterBox->count() > 1);
  const bool joined = active && FFilterBox->currentIndex() > 0;
  FANDButton->setEnabled(joined);
  FORButton->setEnabled(joined);
  for (QRadioButton* button : FChangedButtons) button->setEnabled(FEditable);
  FOKButton->setEnabled(FEditable);
  FJoinLabel->setText(Q(JoinText()));
  // The control that had the focus may just have been disabled, and Cancel isn't among those
  // disabled here. While the dialog is still being set up it isn't visible, and the focus is left
  // alone.
  if (!active && isVisible()) FCancelButton->setFocus();
}

bool TFilterDefForm::AndSelected() const { return FANDButton->isChecked(); }

// The filter with the condition placed as the choice stands, read as it
// applies: the conditions by their labels, this one marked.
std::string TFilterDefForm::JoinText() const {
  // No edit is running, so there is nothing to preview. Below, the placement is tried on copies,
  // which leaves the source list as it was.
  if (!FSource || !FField) return {};
  TFilterItems items;
  const TFilteritem* target = nullptr;
  for (const auto& item : *FSource) {
    items.push_back(std::make_unique<TFilteritem>());
    items.back()->AssignItem(*item);
    items.back()->SetLevel(item->Level());
    // The chosen target points into the source list, so it is translated to its copy;
    // MoveFilterItem works on the copies.
    if (item.get() == JoinTarget()) target = items.back().get();
  }
  const bool andJoin = FANDButton->isChecked();
  int placed;
  if (FEdited >= 0) {
    // The move can shift positions, so the index it returns, not FEdited, is what marks this
    // condition with "this" in the text.
    placed = MoveFilterItem(items, FEdited, target, andJoin);
  } else {
    auto item = std::make_unique<TFilteritem>();
    item->SetFieldName(FField->FieldName());
    placed = MoveFilterItem(items, std::move(item), target, andJoin);
  }
  TDataSet& table = FField->DataSet();
  return "Applies as: " + FilterExpressionText(items, [&](int index) {
           return std::string(index == placed ? "this " : "") + "\"" +
                  FieldLabel(table, items[size_t(index)]->FieldName()) + "\"";
         });
}

// Returns null for the blank entry or no entry. The pointer belongs to the list given to
// EditFilterItem and is good only as long as that list keeps the item.
const TFilteritem* TFilterDefForm::JoinTarget() const {
  const int entry = FFilterBox->currentIndex();
  return entry > 0 && entry <= int(FCandidates.size()) ? FCandidates[size_t(entry - 1)] : nullptr;
}

// Reads the controls into FWork. The values are gathered and checked in local variables first, so
// a refusal returns false with FWork still holding its earlier values, and the dialog can stay
// open.
bool TFilterDefForm::CollectFilterItem() {
  TFilteritem& work = *FWork;
  if (FSimple) {
    std::string value = FValueBox->text().toStdString();
    // An empty box is the blank records, asked about by ConfirmNoValue.
    if (FField && !value.empty() && !TakeTypedValue(FValueBox, value, false)) return false;
    work.ClearValues();
    work.Add(value);
    work.SetItemType(fiValue);
    // Simple mode hides the match boxes, so their settings are turned off rather than applied
    // unseen.
    work.SetMatchCase(false);
    work.SetMatchWhole(false);
    work.SetMatchNot(false);
    work.SetChanged(0);
    return true;
  }
  if (FRangeButton->isChecked()) {
    std::string bounds[2];
    for (int i = 0; i < 2; ++i) {
      QLineEdit* edit = i == 0 ? FStartEdit : FEndEdit;
      bounds[i] = edit->text().toStdString();
      if (!FField) continue;
      if (!TakeTypedValue(edit, bounds[i], true)) return false;
      // A date or number bound has already been read and rewritten by TakeTypedValue; only a text
      // bound still needs the range's own check.
      if (TypedValueKind(*FField, FFieldType, true) != tvText) continue;
      const std::string message = CheckFilterRangeValue(TFieldType(FFieldType), bounds[i]);
      if (message.empty()) continue;
      edit->setFocus();
      ShowMsgBox("Invalid Value", message, mtError, 0, mbOK);
      return false;
    }
    work.ClearValues();
    work.Add(bounds[0]);
    work.Add(bounds[1]);
    work.SetItemType(fiRange);
    work.SetExcludeStart(FStartExclude->isChecked());
    work.SetExcludeEnd(FEndExclude->isChecked());
  } else {
    std::vector<std::string> values;
    const QStringList rows = FValueList->Values();
    for (int row = 0; row < int(rows.size()); ++row) {
      // Blank rows are skipped, but row goes on counting them, so a refusal puts the cursor on the
      // right cell: in "A", "", "C", a refused "C" is row 2 although it is the second value.
      if (rows[row].isEmpty()) continue;
      values.push_back(rows[row].toStdString());
      if (FField && !TakeTypedValue(FValueList, values.back(), false)) {
        FValueList->setCurrentCell(row, 0);   // on the refused value
        return false;
      }
    }
    work.ClearValues();
    for (const std::string& value : values) work.Add(value);
    // With no value left, one empty value stands for the blank records, and OKClick has it
    // confirmed through ConfirmNoValue.
    if (work.Count() == 0) work.Add("");
    work.SetItemType(work.Count() > 1 ? fiList : fiValue);
  }
  work.SetMatchCase(FMatchCaseBox->isChecked());
  work.SetMatchWhole(FWholeWordBox->isChecked());
  work.SetMatchNot(FMatchNotEqualBox->isChecked());
  for (int changed = 0; changed < 3; ++changed)
    if (FChangedButtons[changed]->isChecked()) work.SetChanged(changed);
  return true;
}

// On success text is replaced by the form the condition stores. On refusal the message is shown
// here, so callers just return false. FField must be set.
bool TFilterDefForm::TakeTypedValue(QWidget* control, std::string& text, bool bound) {
  // Named as every refusal names a field: its label, else its name as words.
  const std::string label = FieldLabelText(*FField);
  std::string refusal;
  switch (TypedValueKind(*FField, FFieldType, bound)) {
    case tvDate:
    case tvNumber: {
      TValue value;
      // Blanks alone are the blank records, as an empty value; a range needs
      // both bounds, and an empty one is no value of the field.
      if (!bound && TrimBlanks(text).empty()) {
        text.clear();
        return true;
      }
      // An empty range bound fails the first test and goes on to the refusal, since the way out
      // for blanks above is for values only.
      if (!TrimBlanks(text).empty() && ReadFieldText(*FField, text, value) && !value.IsNull()) {
        // Whether a midnight is kept depends on what was typed: a bound with a colon keeps its
        // 00:00:00, while a bare date stays a bare date.
        text = StoredValueText(*FField, value, bound && text.find(':') != std::string::npos);
        return true;
      }
      refusal = RefusalText(label, text, FieldRefusalReason(*FField, text));
      break;
    }
    case tvYesNo:
      // The answer is stored in the spelling of this list, so " Yes " becomes "Yes".
      for (const char* answer : {"Yes", "No"})
        if (SameText(TrimBlanks(text), answer)) {
          text = answer;
          return true;
        }
      refusal = RefusalText(label, text, "type Yes or No");
      break;
    case tvText: {
      // Any text is looked for, but one line stays one line; a value that
      // must match the whole field is a value of the field's lookup list,
      // where it has one (an inactive one too: requests still hold it), in
      // the list's own spelling.
      if (IsOneLineField(*FField) && HasControlCharacter(text)) {
        refusal = ControlCharacterText(*FField);
        break;
      }
      // The lookup list is consulted only for a whole-string match in advanced mode. Simple mode
      // ignores the box because CollectFilterItem turns whole matching off there, and a partial
      // text needn't be a list value.
      if (bound || FSimple || !FWholeWordBox->isChecked() || TrimBlanks(text).empty()) return true;
      TTableRules* rules = ClientHost().TableRules(FField->DataSet());
      if (!rules || rules->GetLookupTab(FField->FieldName()).empty()) return true;
      refusal = TypedLookupValueRefusal(*FField, rules, text, true);
      if (refusal.empty()) return true;
      break;
    }
  }
  // The focus is set before the message, so the person returns to the refused control once it is
  // closed.
  control->setFocus();
  ShowMsgBox("Invalid Value: " + label, refusal, mtError, 0, mbOK);
  return false;
}

// Closes the dialog only when the values were read and, if none was chosen, confirmed. FCollected
// stays true then, which keeps EditFilterItem from collecting a second time after the dialog ends.
void TFilterDefForm::OKClick() {
  if (!FEditable || !FWork) return;
  FCollected = CollectFilterItem();
  if (FCollected && !ConfirmNoValue()) {
    FCollected = false;
    (FSimple ? static_cast<QWidget*>(FValueBox) : FValueList)->setFocus();
    return;
  }
  if (FCollected) done(mrOk);
}

// A condition of values with none chosen would select the records whose
// field is blank, most often not what was meant: the person says so first.
bool TFilterDefForm::ConfirmNoValue() {
  const TFilteritem& work = *FWork;
  // A range and Match Changed don't ask for a value from the list, so the question doesn't apply
  // to them.
  if (work.ItemType() == fiRange || work.Changed() == 2) return true;
  for (int i = 0; i < work.Count(); ++i)
    if (!TrimBlanks(work.Strings(i)).empty()) return true;
  const std::string label = FField ? FField->DisplayLabel() : work.FieldName();
  // With Match Not Equal To checked the sense turns round: for a field labelled Status it asks
  // "Show the records whose Status is not blank?"
  const std::string text = "No value was chosen for " + label + ".\r\rShow the records whose " + label + " is " +
                           (work.MatchNot() ? "not " : "") + "blank?";
  return ShowMsgBox("No Value Chosen", text, mtConfirmation, 0, mbYes | mbNo) == mrYes;
}

// QDialog's accept and reject both end in done, so this covers OK, Cancel and Escape alike.
void TFilterDefForm::done(int result) {
  // The value list's drop-down goes with the dialog.
  FValueList->Editor()->hide();
  QDialog::done(result);
}

// One button serves both range edits and moves into the one that has the focus. In an edit 22
// pixels high it is 18 square, 2 from the top and right edges.
void TFilterDefForm::PutDateButton(QLineEdit* edit) {
  const bool dates = FField && IsDateType(FField->DataType());
  if (!dates) {
    FDateButton->hide();
    return;
  }
  const int size = edit->height() - 4;
  FDateButton->setParent(edit);
  FDateButton->setGeometry(edit->width() - size - 2, 2, size, size);
  // Reserves the button's width and its gap, so long text doesn't run beneath it.
  edit->setTextMargins(0, 0, size + 2, 0);
  // Needed even if the button was showing before, because setParent hides a widget.
  FDateButton->show();
}

// Keeps the choice of list or range in step with the focus and opens the calendar on a double
// click in a date field's range edit. Focus events are passed on, so the controls still handle
// them as usual.
bool TFilterDefForm::eventFilter(QObject* watched, QEvent* event) {
  const bool rangeEdit = watched == FStartEdit || watched == FEndEdit;
  if (event->type() == QEvent::FocusIn) {
    if (rangeEdit) {
      if (!FRangeButton->isChecked()) FRangeButton->setChecked(true);
      PutDateButton(static_cast<QLineEdit*>(watched));
    } else if (!FUseListButton->isChecked() && FEditable) {
      FUseListButton->setChecked(true);
    }
  } else if (event->type() == QEvent::MouseButtonDblClick && rangeEdit && FField && IsDateType(FField->DataType())) {
    ShowCalendarFor(static_cast<QWidget*>(watched));
    // Ends the double click here, so the line edit doesn't also select the word under the mouse.
    return true;
  }
  return QDialog::eventFilter(watched, event);
}

// The caller owns the dialog even when a parent is given. Deleting it first takes it off the
// parent's list of children, but the parent must not be destroyed before it.
std::unique_ptr<TFilterDefForm> CreateFilterDefForm(const TVeskTables* fieldTypes, const QString& captionSuffix,
                                                    TLookupCacheFinder finder, QWidget* parent) {
  return std::make_unique<TFilterDefForm>(fieldTypes, captionSuffix, std::move(finder), parent);
}

// Adds one condition through the dialog. It works on a copy of the view's conditions and writes
// them back only at the end, so an unknown field or a cancelled dialog returns false with the
// view's filter as it was.
bool AddViewFilter(TFilterTable& view, const std::string& fieldName, QWidget* parent) {
  TField* field = view.FindField(fieldName);
  if (!field) return false;
  TFilterItems items = CopyFilterItems(view.FilterList());
  // The values of a lookup field (Status, Priority, the people fields) are
  // offered as in every other filter dialog: from the rules' lookup table.
  TLookupCacheFinder finder;
  // The finder keeps a plain pointer to this object. Declared before the dialog, it is destroyed
  // after it, so lookups during the edit find it alive. With no main database the finder stays
  // empty and the dialog runs without a lookup cache.
  std::unique_ptr<TMyAppUtils> utils;
  if (TDatabase* database = ClientHost().MainDatabase()) {
    utils = std::make_unique<TMyAppUtils>(database, LoginInfo.UserName);
    utils->LookupCache = ClientHost().LookupCache();
    TFilterTable* shared = ClientHost().TabLog();
    // The rules come from the shared log table when there is one, and from the view itself
    // otherwise.
    utils->Rules = ClientHost().TableRules(shared ? static_cast<TDataSet&>(*shared) : view);
    finder = [services = utils.get()](TDataSet& dataSet, const std::string& name) {
      return services->LookupCacheForField(dataSet, name);
    };
  }
  auto dialog = CreateFilterDefForm(&VeskTableTypes, "Filter", std::move(finder), parent);
  // Opens in advanced mode for a new condition, and -1 preselects the last condition it may join.
  std::unique_ptr<TFilteritem> condition = dialog->EditFilterItem(items, *field, false, -1, nullptr);
  if (!condition) return false;
  // JoinTarget points into items, so the list must not be altered between the edit and this call,
  // and the dialog must still exist.
  MoveFilterItem(items, std::move(condition), dialog->JoinTarget(), dialog->AndSelected());
  AssignFilterItems(view.FilterList(), items);
  return true;
}

void InstallFilterEditor() {}
