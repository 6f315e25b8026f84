// The layout dialog works on list items that carry their Log field's name;
// the columns' text is rebuilt from the lists whenever it is needed, so the
// lists are the one state of the edited layout. Which column is "current"
// follows the control entered: focus, a click, or a selection made in a list.
#include "client/FormLayout.h"

#include <QApplication>
#include <QCheckBox>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QToolButton>

#include "client/ClientHost.h"
#include "client/ClientServices.h"
#include "controls/AppHandlers.h"
#include "controls/ButtonPanels.h"
#include "controls/Dialogs.h"
#include "controls/ModalDialogs.h"
#include "data/Bookkeeping.h"
#include "data/FilterTable.h"
#include "data/Globals.h"
#include "data/IniMemo.h"
#include "data/KestroDB.h"
#include "data/MsgBox.h"
#include "data/VeskPerm.h"
#include "data/VeskSQL.h"
#include "engine/Database.h"
#include "engine/Types.h"
#include "platform/DialogService.h"
#include "platform/QtText.h"

namespace {

constexpr int CustomizeHelp = 849;
constexpr int AddColumnHelp = 850;
constexpr int MoveColumnHelp = 851;
// Holds a column number in TAddColForm's list and a field name in the layout lists, so read it
// with the type that fits the list.
constexpr int FieldRole = Qt::UserRole;

// Columns are counted from 0 in the code and from 1 on screen: column 0 gives "Column 1".
std::string ColumnCaption(int column) { return "Column " + std::to_string(column + 1); }

}   // namespace

// ---- captions ----------------------------------------------------------------

std::string LayoutFieldLabel(const TField& field) {
  // A display label equal to the field name means that no label of its own was set, so the default
  // one is used.
  if (field.DisplayLabel() == field.FieldName()) return DefaultFieldLabel(field);
  return field.DisplayLabel();
}

// A field with a partner in PairedFields is shown with both labels, such as "A/B", since placing
// the first one brings the second along in the example too. A partner that the table does not have
// is left out.
std::string LayoutFieldCaption(TDataSet& log, TField& field) {
  std::string caption = LayoutFieldLabel(field);
  std::string partner = PairedFields.Values(field.FieldName());
  if (!partner.empty())
    if (TField* other = log.FindField(partner)) caption += "/" + LayoutFieldLabel(*other);
  return caption;
}

// ---- TAddColForm ---------------------------------------------------------------

TAddColForm::TAddColForm(const std::string& fieldLabel, int preselected, int sourceColumn, QWidget* parent)
    : QDialog(parent), FHelpContext(sourceColumn < 0 ? AddColumnHelp : MoveColumnHelp) {
  // A negative sourceColumn means that a field is being added; otherwise it is the column the
  // field is moved from. The title, label and help page follow from that.
  setObjectName("AddColForm");
  const std::string verb = sourceColumn < 0 ? "Add" : "Move";
  setWindowTitle(Q(fieldLabel + " - " + verb));
  setFixedSize(295, 220);

  FAddLabel = new QLabel(Q(verb + " '" + fieldLabel + "'"), this);
  FAddLabel->setObjectName("AddLabel");
  FAddLabel->setGeometry(12, 8, 271, 20);
  FColLBox = new QListWidget(this);
  FColLBox->setObjectName("ColLBox");
  FColLBox->setGeometry(12, 32, 271, 130);
  for (int column = 0; column < 4; ++column) {
    if (column == sourceColumn) continue;
    auto* item = new QListWidgetItem(Q(ColumnCaption(column)), FColLBox);
    // The number is stored with the row because rows and columns drift apart: with sourceColumn 1
    // the rows 0, 1, 2 stand for columns 0, 2, 3.
    item->setData(FieldRole, column);
  }
  // The last chosen column itself: with the source column left out, its
  // place in the list is not its number.
  for (int row = 0; row < FColLBox->count(); ++row)
    if (FColLBox->item(row)->data(FieldRole).toInt() == preselected) FColLBox->setCurrentRow(row);

  auto* panel = new TDlgButtonPanel(this);
  panel->setGeometry(0, 220 - TDlgButtonPanel::PanelHeight, 295, TDlgButtonPanel::PanelHeight);
  panel->SetButtonWidth(80);
  FOKButton = new QPushButton("OK", panel);
  FOKButton->setObjectName("OKBtn");
  FOKButton->setDefault(true);
  FCancelButton = new QPushButton("Cancel", panel);
  FCancelButton->setObjectName("CancelBtn");
  FHelpButton = new QPushButton("Help", panel);
  FHelpButton->setObjectName("HelpBtn");

  connect(FColLBox, &QListWidget::itemSelectionChanged, this, [this] { EnableButtons(); });
  connect(FColLBox, &QListWidget::itemDoubleClicked, this, [this] { OKButtonClick(); });
  connect(FOKButton, &QPushButton::clicked, this, [this] { OKButtonClick(); });
  connect(FCancelButton, &QPushButton::clicked, this, &QDialog::reject);
  BindHelpButton(*FHelpButton, [this] { ClientHost().ShowHelp(FHelpContext); });
  // The preselection was made before the signal was connected, so the OK button needs this first
  // update.
  EnableButtons();
}

// Returns the column number from 0 to 3, or -1 while nothing is selected.
int TAddColForm::ChosenColumn() const {
  auto selected = FColLBox->selectedItems();
  return selected.isEmpty() ? -1 : selected.front()->data(FieldRole).toInt();
}

void TAddColForm::EnableButtons() { FOKButton->setEnabled(ChosenColumn() >= 0); }

void TAddColForm::OKButtonClick() {
  // The double click arrives here as well as the OK button, so the choice is checked again and not
  // left to the button's enabled state.
  if (ChosenColumn() >= 0) accept();
}

// Returns -1 when the user cancels. The dialog object outlives its modal loop, so its list can
// still be read afterwards.
int ChooseLayoutColumn(const std::string& fieldLabel, int preselected, int sourceColumn) {
  TAddColForm dialog(fieldLabel, preselected, sourceColumn);
  if (ExecModal(dialog) != mrOk) return -1;
  return dialog.ChosenColumn();
}

// ---- TCustWorkForm -------------------------------------------------------------

TCustWorkForm::TCustWorkForm(TDataSet& log, TDatabase* database, QWidget* parent) : QDialog(parent), FLog(log) {
  setObjectName("CustWorkForm");
  setWindowTitle("Customize Work Request");
  resize(637, 410);

  auto label = [this](const char* text, int x, int y, int w) {
    auto* l = new QLabel(text, this);
    l->setGeometry(x, y, w, 16);
    return l;
  };
  label("Available Fields", 8, 8, 140);
  FAvail = new QListWidget(this);
  FAvail->setObjectName("AvailListBox");
  FAvail->setGeometry(8, 26, 140, 250);
  for (int column = 0; column < 4; ++column) {
    int x = 160 + column * 118;
    label(("Column " + std::to_string(column + 1)).c_str(), x, 8, 110);
    auto* list = new QListWidget(this);
    list->setObjectName(Q("ListBox" + std::to_string(column + 1)));
    // SelectionChanged gets only the list and reads its column from this property.
    list->setProperty("tag", column);
    list->setGeometry(x, 26, 110, 150);
    FLists[column] = list;
  }
  auto* description =
      label("To add fields to the Work Request, select a field from the Available Fields list and select 'Add Field'.",
            160, 182, 464);
  description->setWordWrap(true);
  description->setGeometry(160, 182, 464, 32);

  auto button = [this](const char* text, const char* name, int x, int y) {
    auto* b = new QPushButton(text, this);
    b->setObjectName(name);
    b->setGeometry(x, y, 74, 25);
    return b;
  };
  FAddButton = button("&Add Field", "AddButton", 160, 220);
  FRemoveButton = button("&Remove", "RemoveButton", 238, 220);
  FMoveButton = button("&Move", "MoveButton", 316, 220);
  FMoveUpButton = button("Move &Up", "MoveUpButton", 394, 220);
  FMoveDownButton = button("Move &Down", "MoveDownButton", 472, 220);
  FDefaultButton = button("D&efault", "DefaultButton", 550, 220);

  label("Example: ", 160, 258, 70);
  FEditLabel1 = new QLabel(this);
  FEditLabel1->setObjectName("EditLabel1");
  FEditLabel1->setGeometry(232, 258, 130, 16);
  FEditBox1 = new QLineEdit(this);
  FEditBox1->setObjectName("EditBox1");
  FEditBox1->setReadOnly(true);
  FEditBox1->setGeometry(232, 276, 130, 22);
  FEditLabel2 = new QLabel(this);
  FEditLabel2->setObjectName("EditLabel2");
  FEditLabel2->setGeometry(295, 258, 130, 16);
  FEditBox2 = new QLineEdit(this);
  FEditBox2->setObjectName("EditBox2");
  FEditBox2->setReadOnly(true);
  FEditBox2->setGeometry(295, 276, 55, 22);
  FCheckBox = new QCheckBox(this);
  FCheckBox->setObjectName("CheckBox");
  FCheckBox->setGeometry(232, 276, 200, 22);
  // A child of the edit box, so hiding the box in ShowExample hides the button with it.
  FDateButton = new QToolButton(FEditBox1);
  FDateButton->setObjectName("DateButton");
  FDateButton->setText("...");
  // Without a focus policy, a click on the example button cannot pull the focus out of the layout
  // lists.
  FDateButton->setFocusPolicy(Qt::NoFocus);

  auto* panel = new TDlgButtonPanel(this);
  panel->setObjectName("DlgButtonPanel");
  panel->setGeometry(0, 410 - TDlgButtonPanel::PanelHeight, 637, TDlgButtonPanel::PanelHeight);
  FOKButton = new QPushButton("OK", panel);
  FOKButton->setObjectName("OKBtn");
  FCancelButton = new QPushButton("Cancel", panel);
  FCancelButton->setObjectName("CancelBtn");
  FApplyButton = new QPushButton("Apply", panel);
  FApplyButton->setObjectName("ApplyBtn");
  FApplyButton->setDefault(true);
  FHelpButton = new QPushButton("Help", panel);
  FHelpButton->setObjectName("HelpBtn");

  for (int column = 0; column < 4; ++column) {
    QListWidget* list = FLists[column];
    list->installEventFilter(this);
    connect(list, &QListWidget::itemSelectionChanged, this, [this, list] { SelectionChanged(list); });
    connect(list, &QListWidget::itemPressed, this, [this, column] { ListBoxEnter(column); });
    connect(list, &QListWidget::itemDoubleClicked, this, [this, column] {
      ListBoxEnter(column);
      RunGuarded([this] { MoveFieldClick(false); });
    });
  }
  FAvail->installEventFilter(this);
  connect(FAvail, &QListWidget::itemSelectionChanged, this, [this] { SelectionChanged(FAvail); });
  connect(FAvail, &QListWidget::itemDoubleClicked, this, [this] {
    OtherControlEnter(FAvail);
    RunGuarded([this] { MoveFieldClick(true); });
  });
  // Remove, Move, Move Up, Move Down and Default are not watched. Focus on a watched button runs
  // OtherControlEnter, which clears the column's selection, and the first four need that selection
  // when their click arrives. Add works on the available list, whose selection is kept.
  for (QPushButton* b : {FAddButton, FOKButton, FCancelButton, FApplyButton, FHelpButton}) b->installEventFilter(this);

  connect(FAddButton, &QPushButton::clicked, this, [this] { RunGuarded([this] { MoveFieldClick(true); }); });
  connect(FMoveButton, &QPushButton::clicked, this, [this] { RunGuarded([this] { MoveFieldClick(false); }); });
  connect(FRemoveButton, &QPushButton::clicked, this, [this] { RunGuarded([this] { RemoveButtonClick(); }); });
  connect(FMoveUpButton, &QPushButton::clicked, this, [this] { MoveUpButtonClick(); });
  connect(FMoveDownButton, &QPushButton::clicked, this, [this] { MoveDownButtonClick(); });
  connect(FDefaultButton, &QPushButton::clicked, this, [this] { DefaultButtonClick(); });
  connect(FApplyButton, &QPushButton::clicked, this, [this] { RunGuarded([this] { ApplyChanges(); }); });
  connect(FOKButton, &QPushButton::clicked, this, [this] { RunGuarded([this] { OKButtonClick(); }); });
  connect(FCancelButton, &QPushButton::clicked, this, [this] { CancelButtonClick(); });
  BindHelpButton(*FHelpButton, [this] { HelpButtonClick(); });
  // A click on the example check box clears it again.
  connect(FCheckBox, &QCheckBox::clicked, this, [this] { FCheckBox->setChecked(false); });

  // The work-request rules say which fields may be required.
  FRules.SetTableName(tblLog);
  FRules.SetPermission(ClientHost().Permission());
  try {
    // Thrown to the handler just below, so a missing database ends up in FRulesError like any
    // other load failure.
    if (!database) throw std::runtime_error("There is no open database.");
    TRuleTables tables(*database);
    tables.LoadTable(FRules, nullptr);
  } catch (const std::exception& error) {
    // The dialog still opens without rules: fields can be added, moved and reordered, but
    // RemoveButtonClick refuses while this text is set.
    FRulesError = error.what();
  }

  // FColumns is the text the lists are filled from.
  FColumns = LayoutColumns;
  // FSeen is the layout this window started from, the common base against which ApplyChanges
  // merges.
  FSeen = LayoutColumns;
  LoadLayoutLists();
  UpdateLayoutButtons();
}

TCustWorkForm::~TCustWorkForm() = default;

TField* TCustWorkForm::ItemField(QListWidgetItem* item) const {
  // Null for a null item and for a name that the table does not have, so callers have to test the
  // result.
  return item ? FLog.FindField(S(item->data(FieldRole).toString())) : nullptr;
}

// The item belongs to no list yet; the caller must put it into one, which then owns it.
QListWidgetItem* TCustWorkForm::NewItem(TField& field) const {
  auto* item = new QListWidgetItem(Q(LayoutFieldCaption(FLog, field)));
  item->setData(FieldRole, Q(field.FieldName()));
  return item;
}

void TCustWorkForm::AddAvailable(QListWidgetItem* item) {
  // Sorted by caption, case aside.
  int row = 0;
  while (row < FAvail->count() && CompareText(S(FAvail->item(row)->text()), S(item->text())) <= 0) ++row;
  // Equal captions were stepped over by the <= above, so a new item goes after those already
  // there. The list now owns it.
  FAvail->insertItem(row, item);
}

// Reads the selection and not the current row, because clearSelection leaves the current row where
// it was. The result is -1 when nothing is selected or there is no list.
int TCustWorkForm::SelectedRow(QListWidget* list) const {
  if (!list) return -1;
  auto selected = list->selectedItems();
  return selected.isEmpty() ? -1 : list->row(selected.front());
}

// Fills the columns from FColumns first; what remains of the available choices then goes into the
// sorted list. Items are new each time, so item pointers from before the call are no longer valid.
void TCustWorkForm::LoadLayoutLists() {
  // SelectionChanged does nothing while this is set, so clearing and filling cannot switch the
  // current column halfway.
  FLoading = true;
  FAvail->clear();
  for (auto* list : FLists) list->clear();
  TStringList available;
  available.SetText(LayoutChoicesText);
  TStringList placed;
  // Lines after the fourth are ignored, and missing lines leave their columns empty.
  for (int column = 0; column < 4 && column < FColumns.Count(); ++column) {
    TStringList names;
    names.SetDelimited(FColumns[column], ';');
    for (const std::string& name : names) {
      TField* field = FLog.FindField(TrimBlanks(name));
      // Unknown fields are dropped and a repeated one keeps its first place: "a;b" followed by
      // "b;c" gives a and b in the first column and only c in the second.
      if (!field || placed.Contains(field->FieldName())) continue;
      placed.Add(field->FieldName());
      FLists[column]->addItem(NewItem(*field));
      int index = available.IndexOf(field->FieldName());
      if (index >= 0) available.Delete(index);
    }
  }
  for (const std::string& name : available)
    if (TField* field = FLog.FindField(name); field && !placed.Contains(field->FieldName()))
      AddAvailable(NewItem(*field));
  // No column is current after a load, so the column buttons stay off until a list is entered.
  FCurrent = -1;
  FLoading = false;
}

// Gives one line per column, names in lower case joined by semicolons. Empty columns keep their
// line, so a and b, nothing, c, nothing becomes "a;b", "", "c", "" and positions still match
// columns.
TStringList TCustWorkForm::LayoutColumnsList() const {
  TStringList columns;
  for (auto* list : FLists) {
    TStringList names;
    for (int row = 0; row < list->count(); ++row) names.Add(LowerCase(S(list->item(row)->data(FieldRole).toString())));
    columns.Add(names.Join(";"));
  }
  return columns;
}

std::string TCustWorkForm::LayoutColumnsText() const { return LayoutColumnsList().Text(); }

// Compares with the shared LayoutColumns, so the answer goes back to false once ApplyChanges has
// stored the same text. The order within a column counts as a change.
bool TCustWorkForm::LayoutChanged() const { return LayoutColumnsText() != LayoutColumns.Text(); }

void TCustWorkForm::ShowExample(TField* field) {
  // Everything is hidden first, so each path below only has to show what it needs.
  for (QWidget* w : std::initializer_list<QWidget*>{FEditLabel1, FEditBox1, FEditLabel2, FEditBox2, FCheckBox})
    w->hide();
  if (!field) return;
  TFieldType type = VeskTableTypes.FieldTypeOf(tblLog, *field);
  // Fields of this type are shown as a check box, without edit boxes or a partner.
  if (type == ftSmallint) {
    FCheckBox->setText(Q(LayoutFieldLabel(*field)));
    FCheckBox->setChecked(false);
    FCheckBox->show();
    return;
  }
  TField* partner = nullptr;
  if (std::string name = PairedFields.Values(field->FieldName()); !name.empty()) partner = FLog.FindField(name);
  bool date = type == ftDate || type == ftTime || type == ftDateTime;
  bool number = type == ftFloat || type == ftBCD;
  FEditLabel1->setText(Q(LayoutFieldLabel(*field)));
  // A number beside a partner gets the shorter sample, as its box is narrower.
  FEditBox1->setText(number ? (partner ? "34.5" : "1234.56") : date ? "10/1/1998" : "Abc 123");
  // The first box starts at x 232. At 55 wide it ends at 287, which leaves room for the second at
  // 295; alone it takes the full 130.
  int width = partner ? 55 : 130;
  FEditBox1->resize(width, FEditBox1->height());
  FDateButton->setVisible(date);
  if (date) {
    int side = FEditBox1->height() - 4;
    // With a box 22 high and 130 wide, side is 18 and the button starts at 110, leaving 2 pixels
    // around it.
    FDateButton->setGeometry(width - side - 2, 2, side, side);
  }
  FEditLabel1->show();
  FEditBox1->show();
  if (partner) {
    FEditLabel2->setText(Q(LayoutFieldLabel(*partner)));
    FEditBox2->setText("12.5");
    FEditLabel2->show();
    FEditBox2->show();
  }
}

// Works everything out afresh from the lists and selections, so it can be called at any time. The
// Add, Move and Remove handlers call it and then trust the enabled state as their precondition.
void TCustWorkForm::UpdateLayoutButtons() {
  FApplyButton->setEnabled(LayoutChanged());
  QListWidget* current = CurrentList();
  int row = SelectedRow(current);
  int count = current ? current->count() : 0;
  // Remove and Move need more than one field in the column, so neither can take its last one.
  bool several = count > 1;
  FRemoveButton->setEnabled(row >= 0 && several);
  FMoveUpButton->setEnabled(several && row > 0);
  FMoveDownButton->setEnabled(several && row >= 0 && row < count - 1);
  FMoveButton->setEnabled(several && row >= 0);
  // A selection in the available list decides the example ahead of one in a column.
  int availRow = SelectedRow(FAvail);
  FAddButton->setEnabled(availRow >= 0);
  if (availRow >= 0)
    ShowExample(ItemField(FAvail->item(availRow)));
  else
    ShowExample(row >= 0 ? ItemField(current->item(row)) : nullptr);
}

void TCustWorkForm::ListBoxEnter(int column) {
  if (column < 0 || column > 3) return;
  if (FCurrent != column) {
    // Must come before FCurrent changes, while CurrentList still gives the column being left.
    if (QListWidget* previous = CurrentList()) previous->clearSelection();
    FCurrent = column;
  }
  FAvail->clearSelection();
  UpdateLayoutButtons();
}

// Leaves the columns for another control. Their selection goes in any case, but FCurrent is reset
// only for the available list, so a button that gets the focus does not lose track of the column.
void TCustWorkForm::OtherControlEnter(QWidget* control) {
  if (QListWidget* current = CurrentList()) current->clearSelection();
  if (control == FAvail) FCurrent = -1;
  UpdateLayoutButtons();
}

void TCustWorkForm::SelectionChanged(QListWidget* list) {
  if (FLoading) return;
  if (SelectedRow(list) >= 0) {
    // A selection made in a list enters it, whatever had the focus.
    if (list == FAvail) {
      // Entering a list clears selections and so calls back into this method. The tests against
      // FCurrent end that after one round, since the list is then already the entered one.
      if (FCurrent >= 0) {
        OtherControlEnter(FAvail);
        return;
      }
    } else {
      int column = list->property("tag").toInt();
      if (column != FCurrent) {
        ListBoxEnter(column);
        return;
      }
    }
  }
  UpdateLayoutButtons();
}

bool TCustWorkForm::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::FocusIn) {
    for (int column = 0; column < 4; ++column)
      if (watched == FLists[column]) ListBoxEnter(column);
    // Among the buttons only those given the filter in the constructor arrive here.
    if (watched == FAvail || qobject_cast<QPushButton*>(watched)) OtherControlEnter(static_cast<QWidget*>(watched));
  }
  // The event is passed on, so the widget still does its own focus handling.
  return QDialog::eventFilter(watched, event);
}

// Serves both Add and Move; they differ in the source list and in sourceColumn, which stays -1 for
// Add.
void TCustWorkForm::MoveFieldClick(bool fromAvailable) {
  // A double click does not pass through the button, so its enabled state is brought up to date
  // before it is used as the test.
  UpdateLayoutButtons();
  QListWidget* source = nullptr;
  int sourceColumn = -1;
  if (fromAvailable) {
    if (!FAddButton->isEnabled()) return;
    source = FAvail;
  } else {
    if (!FMoveButton->isEnabled()) return;
    source = CurrentList();
    sourceColumn = FCurrent;
  }
  int row = SelectedRow(source);
  TField* field = ItemField(source->item(row));
  if (!field) return;
  int column = ChooseLayoutColumn(LayoutFieldLabel(*field), FLastColumn, sourceColumn);
  if (column < 0 || column > 3 || column == sourceColumn) return;
  // Offered as the preselected column the next time a field is added or moved.
  FLastColumn = column;
  // takeItem changes the selection, and SelectionChanged would react to a list that is only half
  // updated.
  FLoading = true;
  // The item belongs to nobody from here until addItem hands it to the target.
  QListWidgetItem* item = source->takeItem(row);
  source->clearSelection();
  QListWidget* target = FLists[column];
  target->addItem(item);
  FLoading = false;
  // Makes the target current before it gets focus and selection, so the calls those trigger find
  // nothing left to switch.
  ListBoxEnter(column);
  target->setFocus();
  // addItem appends, so the last row is the field just moved, ready for Move Up.
  target->setCurrentRow(target->count() - 1);
  UpdateLayoutButtons();
}

void TCustWorkForm::RemoveButtonClick() {
  UpdateLayoutButtons();
  if (!FRemoveButton->isEnabled()) return;
  QListWidget* current = CurrentList();
  int row = SelectedRow(current);
  TField* field = ItemField(current->item(row));
  if (!field) return;
  // With unreadable rules the field cannot be shown to be optional, so the removal is refused.
  if (!FRulesError.empty()) {
    QApplication::beep();
    ShowErrorMessage("Cannot Remove",
                     "The field rules could not be read, so the field may be required.\r\r" + FRulesError, 0);
    return;
  }
  if (FRules.IsRequired(field->FieldName())) {
    QApplication::beep();
    ShowErrorMessage("Cannot Remove",
                     "This field cannot be removed because the field may be required.\r\r"
                     "You must first delete the required rule before you can remove the field.",
                     0);
    return;
  }
  FLoading = true;
  QListWidgetItem* item = current->takeItem(row);
  current->clearSelection();
  AddAvailable(item);
  // The field has left the column, so no column is current when the available list takes the
  // focus.
  FCurrent = -1;
  FLoading = false;
  FAvail->setFocus();
  // Selects the removed field in its sorted place, so Add can put it straight back.
  FAvail->setCurrentItem(item);
  UpdateLayoutButtons();
}

void TCustWorkForm::MoveUpButtonClick() {
  QListWidget* current = CurrentList();
  int row = SelectedRow(current);
  // Checked here and not by the button's state; a missing list, no selection or the top row only
  // gives a beep.
  if (!current || row <= 0 || current->count() < 2) {
    QApplication::beep();
    return;
  }
  FLoading = true;
  QListWidgetItem* item = current->takeItem(row);
  current->insertItem(row - 1, item);
  FLoading = false;
  current->setCurrentRow(row - 1);
  UpdateLayoutButtons();
}

void TCustWorkForm::MoveDownButtonClick() {
  QListWidget* current = CurrentList();
  int row = SelectedRow(current);
  if (!current || row < 0 || row >= current->count() - 1) {
    QApplication::beep();
    return;
  }
  FLoading = true;
  QListWidgetItem* item = current->takeItem(row);
  // The index is counted after the removal: in A, B, C with row 0, taking A leaves B, C, and
  // inserting at 1 gives B, A, C.
  current->insertItem(row + 1, item);
  FLoading = false;
  current->setCurrentRow(row + 1);
  UpdateLayoutButtons();
}

void TCustWorkForm::DefaultButtonClick() {
  // Only this window's copy is replaced. LayoutColumns and FSeen stay as they are, so nothing is
  // stored before Apply and leaving can still discard it.
  FColumns.SetText(DefaultLayoutColumns);
  LoadLayoutLists();
  UpdateLayoutButtons();
}

// Returns true only when the merged layout has been saved. On false the edited lists are
// unchanged, so callers can keep the window open.
bool TCustWorkForm::ApplyChanges() {
  if (!SystemSettings) {
    ShowErrorMessage("Cannot Save Layout", "The shared settings are not open; the layout was not saved.", 0);
    return false;
  }
  // Judged against the layout this dialog showed: another administrator's
  // change since then stays, and a column both changed is asked about.
  const TStringList mine = LayoutColumnsList();
  TStringList stored;
  try {
    // With no stored layout, the one first seen stands in for it, so the merge finds no foreign
    // change.
    if (!ReadStoredLayoutColumns(*SystemSettings, stored)) stored = FSeen;
  } catch (const std::exception& error) {
    ShowErrorMessage("Cannot Save Layout", std::string("The layout could not be read.\r\r") + error.what(), 0);
    return false;
  }
  // The last argument says whether this window's columns win a conflict. This first pass uses
  // false and serves to find the conflicts; its result is also the one used if the user answers
  // No.
  TLayoutMerge merge = MergeLayoutColumns(FSeen, mine, stored, false);
  if (!merge.Conflicts.empty()) {
    std::string text = "Another administrator changed the Work Request form since you opened this window:";
    for (int column : merge.Conflicts)
      text += "\r\rColumn " + std::to_string(column + 1) + " is now: " + ColumnCaptions(stored[column]) +
              "\r(yours: " + ColumnCaptions(mine[column]) + ")";
    text +=
        "\r\rSave your columns over the other administrator's? No keeps the other administrator's columns "
        "and saves the rest of yours.";
    const int answer = ShowMsgBox("Work Request Form Changed", text, mtConfirmation, 0, mbYes | mbNo | mbCancel);
    // Cancel and a box closed without an answer both stop here, before anything has been changed.
    if (answer != mrYes && answer != mrNo) return false;
    if (answer == mrYes) merge = MergeLayoutColumns(FSeen, mine, stored, true);
  }
  TStringList columns = merge.Columns;
  // LayoutFields is the flat form of the columns: "a;b" and "c" become a, b, c. The two must be
  // replaced together.
  TStringList fields;
  for (const std::string& line : columns) {
    TStringList names;
    names.SetDelimited(line, ';');
    for (const std::string& name : names)
      if (!name.empty()) fields.Add(name);
  }
  // Copies to put back if the save fails.
  TStringList oldColumns = LayoutColumns, oldFields = LayoutFields;
  // SaveLayoutColumns is given only the settings store, so the shared lists must hold the new
  // layout before it is called.
  LayoutFields = fields;
  LayoutColumns = columns;
  try {
    SaveLayoutColumns(*SystemSettings);
  } catch (const std::exception& error) {
    // Back to the stored layout, in memory and in the store's unsaved keys.
    LayoutColumns = oldColumns;
    LayoutFields = oldFields;
    // A second failure is swallowed, and the user is told about the first one.
    try {
      SaveLayoutColumns(*SystemSettings);
    } catch (const std::exception&) {
    }
    ShowErrorMessage("Cannot Save Layout", std::string("The layout could not be saved.\r\r") + error.what(), 0);
    UpdateLayoutButtons();
    return false;
  }
  FColumns = columns;
  // The saved layout becomes the base of the next merge, so applying again does not take this
  // window's own save for someone else's change.
  FSeen = columns;
  // The lists show what is stored, the other administrator's columns too.
  if (mine.Text() != columns.Text()) LoadLayoutLists();
  // Comes after the save and the update of the shared lists, so windows that react find the new
  // layout.
  NotifyTableWindows(FLog, vmRules);
  UpdateLayoutButtons();
  return true;
}

// Builds the readable text for the conflict question. A name without a field is shown as stored,
// and a column with no names gives "(none)".
std::string TCustWorkForm::ColumnCaptions(const std::string& column) const {
  TStringList names;
  names.SetDelimited(column, ';');
  std::string text;
  for (const std::string& name : names) {
    if (TrimBlanks(name).empty()) continue;
    TField* field = FLog.FindField(TrimBlanks(name));
    text += (text.empty() ? "" : ", ") + (field ? LayoutFieldCaption(FLog, *field) : TrimBlanks(name));
  }
  return text.empty() ? "(none)" : text;
}

void TCustWorkForm::OKButtonClick() {
  // If the save fails or is cancelled, the window stays open with the edits in it.
  if (LayoutChanged() && !ApplyChanges()) return;
  done(mrOk);
}

void TCustWorkForm::CancelButtonClick() {
  // Calls the base reject directly, so Cancel drops unsaved edits without a question. Layouts
  // already applied stay stored.
  FCancelled = true;
  QDialog::reject();
}

void TCustWorkForm::HelpButtonClick() { ClientHost().ShowHelp(CustomizeHelp); }

// Closing the window by Escape or its frame comes here, and unlike the Cancel button it asks about
// unsaved changes.
void TCustWorkForm::reject() {
  if (!FCancelled && LayoutChanged()) {
    int answer = ShowMsgBox("Confirm Save Changes", "Do you want to save the changes to the Work Request form?",
                            mtConfirmation, 0, mbYes | mbNo | mbCancel);
    // A box closed without an answer gives 0 and is treated like Cancel: the layout window stays
    // open.
    if (answer == mrCancel || answer == 0) return;
    // A Yes whose save fails keeps the window open too; only No gives up the edits.
    if (answer == mrYes && !ApplyChanges()) return;
  }
  QDialog::reject();
}

// Returns the dialog's result, or mrCancel when the right, the table or its opening is lacking.
// The rights check comes first, so no table is touched without it.
int ShowCustomizeWorkRequest() {
  auto* permission = ClientHost().Permission();
  if (!permission || !permission->HasRight(vrEditRules)) {
    ShowErrorMessage("Customize Work Request", "You need the right to edit field rules to change the layout.", 0);
    return mrCancel;
  }
  TFilterTable* log = ClientHost().TabLog();
  if (!log) {
    ShowErrorMessage("Customize Work Request", "There is no open work-request table.", 0);
    return mrCancel;
  }
  if (!OpenTable(*log)) return mrCancel;
  // The dialog keeps a reference to the table, which therefore has to exist until the modal loop
  // ends.
  TCustWorkForm dialog(*log, ClientHost().MainDatabase());
  return ExecModal(dialog);
}
