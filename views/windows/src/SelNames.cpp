/*
 * Shows a modal picker in which people, and on request role placeholders, are moved from a list
 * into an address box. SelectNames copies the caller's address box into the form, runs it, and
 * copies the result back only on OK. The list is filled once, on first show, and its columns are
 * refitted whenever the form or the list's viewport changes size. The button, a double click and
 * the Return key all end in AddName, which decides whether the current row may be added.
 */
#include "views/SelNames.h"

#include "client/ClientHost.h"
#include "controls/AppHandlers.h"
#include "controls/ControlHelpers.h"
#include "controls/ModalDialogs.h"
#include "controls/RecipientBox.h"
#include "data/DBIutils.h"
#include "data/FilterTable.h"
#include "data/KestroDB.h"
#include "data/MsgBox.h"
#include "data/VeskTrace.h"
#include "engine/Table.h"
#include "platform/QtText.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QTextDocument>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// A table without the named field gives an empty string, so an absent column leaves a blank cell
// instead of stopping the fill.
std::string FieldText(TTable& table, const std::string& name) {
  const TField* field = table.FindField(name);
  return field ? field->AsString() : std::string();
}

}   // namespace

TSelNamesForm::TSelNamesForm(QWidget* parent, int options, int helpContext)
    : QDialog(parent), FOptions(options), FHelpContext(helpContext) {
  setObjectName("SelNamesForm");
  setWindowTitle("Select Names");
  auto* layout = new QVBoxLayout(this);
  FNamesView = new QTreeWidget(this);
  FNamesView->setObjectName("NamesView");
  FNamesView->setRootIsDecorated(false);
  FNamesView->setUniformRowHeights(true);
  FNamesView->setSelectionMode(QAbstractItemView::SingleSelection);
  // Both objects need the filter: key presses arrive at the view itself, resizes of the list area
  // at its viewport.
  FNamesView->installEventFilter(this);
  FNamesView->viewport()->installEventFilter(this);
  layout->addWidget(FNamesView, 1);

  auto* row = new QHBoxLayout;
  FAddButton = new QPushButton("Add Name", this);
  FAddButton->setObjectName("Addbutton");
  row->addWidget(FAddButton);
  row->addStretch(1);
  layout->addLayout(row);
  auto* label = new QLabel("Send To:", this);
  label->setObjectName("Label1");
  layout->addWidget(label);
  FAddrBox = new TVeskAddrBox(this);
  FAddrBox->setObjectName("VeskAddrBox");
  // Room for three text lines plus 10 pixels: a font height of 15 gives 55.
  FAddrBox->setFixedHeight(FAddrBox->fontMetrics().height() * 3 + 10);
  label->setBuddy(FAddrBox);
  layout->addWidget(FAddrBox);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Help, this);
  layout->addWidget(buttons);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  BindHelpButton(*buttons->button(QDialogButtonBox::Help), [this] { ClientHost().ShowHelp(FHelpContext); });
  connect(FAddButton, &QPushButton::clicked, this, [this] { AddName(); });
  connect(FNamesView, &QTreeWidget::itemDoubleClicked, this, [this] { AddName(); });
  connect(FNamesView, &QTreeWidget::itemSelectionChanged, this, [this] { UpdateAddButton(); });
  UpdateAddButton();
  resize(420, 380);
}

void TSelNamesForm::showEvent(QShowEvent* event) {
  // A dialog can be shown more than once, and Fill appends without clearing, so a second run would
  // double every row. The flag is set first, so a fill that ends early is not retried either.
  if (!FFilled) {
    FFilled = true;
    Fill();
  }
  QDialog::showEvent(event);
  SizeColumns();
}

void TSelNamesForm::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  SizeColumns();
}

bool TSelNamesForm::eventFilter(QObject* watched, QEvent* event) {
  if (watched == FNamesView->viewport() && event->type() == QEvent::Resize) SizeColumns();
  if (watched == FNamesView && event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    // The key is consumed here; passed on, it could reach the dialog's default button and close
    // the form instead of adding the name.
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      AddName();
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

void TSelNamesForm::Fill() {
  const bool mail = FOptions & snMailMode;
  FNamesView->setColumnCount(mail ? 3 : 2);
  FNamesView->setHeaderLabels(mail ? QStringList{"Name", "Mail Address", "Person"} : QStringList{"Name", "Person"});
  if (FOptions & snRoleEntries) {
    TDataSet* log = ClientHost().TabLog();
    // Each role row shows the log field's display label, or the field's own name when the log is
    // closed or lacks it. A label of Owner reads "[$Owner]"; the field name itself is kept under
    // RoleFieldRole.
    for (const std::string* name : {&fldAuthor, &fldCoOwner, &fldOwner, &fldClosedBy}) {
      std::string label = *name;
      if (log && log->Active())
        if (const TField* field = log->FindField(*name)) label = field->DisplayLabel();
      auto* item = new QTreeWidgetItem(FNamesView, QStringList{Q("[$" + label + "]")});
      item->setData(0, RoleFieldRole, Q(*name));
    }
  }
  TTable* people = ClientHost().People();
  // Without a people table the role rows added above still stand.
  if (!people || !people->Database()) return;
  try {
    // A cursor of our own: the shared table's index and range stay.
    TTable look(people->Database());
    look.SetTableName(people->TableName());
    look.Open();
    SetActiveRange(look);
    for (look.First(); !look.Eof(); look.Next()) {
      // The login is taken by position, as the first field, so the table's column order matters
      // here.
      const std::string login = look.FieldCount() > 0 ? look.Fields(0).AsString() : std::string();
      if (login.empty()) continue;
      auto* item = new QTreeWidgetItem(FNamesView, QStringList{Q(login)});
      if (mail) {
        const std::string address = FieldText(look, fldEmail);
        item->setText(1, Q(address));
        // Trimming drops the joining space when either name is blank: "" and "Lee" give "Lee", not
        // " Lee".
        item->setText(2, Q(FieldText(look, fldFirstName) + " " + FieldText(look, fldLastName)).trimmed());
        if (address.empty()) {
          // The greyed row can still be selected; this mark is what makes AddName refuse it.
          item->setData(0, NoAddressRole, true);
          for (int column = 0; column < 3; ++column)
            item->setForeground(column, palette().brush(QPalette::Disabled, QPalette::Text));
        }
      } else {
        item->setText(1, Q(FieldText(look, fldFullName)));
      }
    }
  } catch (const std::exception& error) {
    // Rows read before the failure stay in the list, and the dialog remains usable.
    WriteTrace("Select Names", std::string("People not read: ") + error.what());
  }
}

void TSelNamesForm::SizeColumns() {
  const int columns = FNamesView->columnCount();
  // Until Fill sets the columns the tree has just one, and a resize arriving by then has no second
  // section to size.
  if (columns < 2) return;
  // Adding back a visible scroll bar makes the width the same whether or not the bar is showing.
  const int width = FNamesView->viewport()->width() +
                    (FNamesView->verticalScrollBar()->isVisible() ? FNamesView->verticalScrollBar()->width() : 0);
  const int first = width * 45 / 100;
  // One row's height stands for all of them, which holds because the view uses uniform row
  // heights. An empty list gives 0 and so reserves no scroll bar.
  const int rowHeight = FNamesView->topLevelItemCount() > 0 ? FNamesView->sizeHintForRow(0) : 0;
  const bool scrolls = rowHeight * FNamesView->topLevelItemCount() > FNamesView->viewport()->height();
  const int scrollBar = scrolls ? style()->pixelMetric(QStyle::PM_ScrollBarExtent) : 0;
  // With a width of 400 and a 16 pixel scroll bar, the first column gets 180 and this one 400 -
  // 180 - 16 - 2 = 202. The floor of 20 keeps it from vanishing or going negative in a very narrow
  // list.
  const int second = std::max(20, width - first - scrollBar - 2);
  FNamesView->header()->resizeSection(0, first);
  FNamesView->header()->resizeSection(1, second);
  if (columns > 2) FNamesView->header()->resizeSection(2, second);
}

void TSelNamesForm::UpdateAddButton() {
  // An item can be current without being selected, so both are checked.
  FAddButton->setEnabled(FNamesView->currentItem() && !FNamesView->selectedItems().isEmpty());
}

void TSelNamesForm::AddName() {
  QTreeWidgetItem* item = FNamesView->currentItem();
  // Return reaches this method without passing through the button, so its enabled state can't be
  // relied on and the test is repeated.
  if (!item || !item->isSelected()) return;
  if (item->data(0, NoAddressRole).toBool()) {
    ShowMsgBox("Cannot Add User", "The user does not have an email address and cannot be added.", mtError, 0, mbOK);
    return;
  }
  // What goes into the box is the first column, a login or a bracketed role label, not the mail
  // address.
  FAddrBox->AddAddress(item->text(0).toStdString());
}

void SelectNames(TVeskAddrBox& box, int options, int helpContext) {
  TSelNamesForm form(box.window(), options, helpContext);
  form.VeskAddrBox()->Aliases() = box.Aliases();
  // The index is rebuilt after the aliases are replaced, and before any text is copied in.
  form.VeskAddrBox()->BuildGroupIndex();
  // The box's text as it stands, tokens and typed text alike, both ways; the
  // caller's box can undo the pick.
  CopyAddresses(form.VeskAddrBox(), &box);
  // Otherwise undo inside the form could take away the text it was opened with.
  form.VeskAddrBox()->document()->clearUndoRedoStacks();
  if (ExecModal(form) == mrOk) CopyAddresses(&box, form.VeskAddrBox());
}
