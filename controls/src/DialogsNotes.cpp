/*
 * Shows the usage notes stored for a table field in one reusable window. ShowFieldNotes builds the
 * window on first use and keeps it in TheNotesForm; later calls look up the field's rule row
 * through FRuleTab and replace the text in place. The constructor restores placement and font from
 * FRegIni, and the destructor saves them and clears TheNotesForm, so the next call builds a new
 * window.
 */
#include "controls/Dialogs.h"

#include "controls/AppHandlers.h"
#include "controls/FormPlacement.h"
#include "data/KestroDB.h"
#include "data/StringList.h"
#include "engine/Table.h"
#include "platform/DialogService.h"

#include <QAction>
#include <QMenu>
#include <QPlainTextEdit>

namespace {

TNotesForm* TheNotesForm = nullptr;
const char NotesSection[] = "NotesView";

}   // namespace

TNotesForm::TNotesForm(TDatabase& database) : FRuleTab(std::make_unique<TTable>(&database)) {
  setObjectName("NotesForm");
  setWindowTitle("Notes");
  FRuleTab->SetTableName(tblRules);
  FRuleTab->SetReadOnly(true);
  // The table stays open for the life of the window, so a lookup is one Locate on an open table.
  FRuleTab->Open();
  FNoteText = new QPlainTextEdit(this);
  FNoteText->setObjectName("NoteText");
  FNoteText->setReadOnly(true);
  FNoteText->setFrameShape(QFrame::NoFrame);
  FNoteText->setTabChangesFocus(false);
  QFont font("Arial");
  font.setPixelSize(15);
  FNoteText->setFont(font);
  setCentralWidget(FNoteText);

  auto* menu = new QMenu(this);
  menu->setObjectName("PopupMenu1");
  FFont = menu->addAction("Font", this, &TNotesForm::ChooseNoteFont);
  FFont->setObjectName("Font1");
  FBold = menu->addAction("Bold Font");
  FBold->setObjectName("BoldFont1");
  FBold->setCheckable(true);
  // A checkable item has turned its mark already; the toggle works from the
  // mark as it was.
  connect(FBold, &QAction::triggered, this, [this](bool checked) {
    // For an item that was off, checked arrives as true, so false is set again before the toggle.
    // setChecked emits toggled, not triggered, so this handler doesn't call itself.
    FBold->setChecked(!checked);
    ToggleBoldFont(this, {FBold});
  });
  menu->addSeparator();
  FStayOnTop = menu->addAction("Stay on Top");
  FStayOnTop->setObjectName("StayonTop1");
  FStayOnTop->setCheckable(true);
  connect(FStayOnTop, &QAction::triggered, this, [this](bool checked) { SetStayOnTop(checked); });
  menu->addSeparator();
  FClose = menu->addAction("Close", this, &QWidget::close);
  FClose->setObjectName("Close1");
  // Esc closes the window as it closes a dialog; the window holds the item
  // so the key works while the menu is not shown.
  FClose->setShortcut(QKeySequence(Qt::Key_Escape));
  addAction(FClose);
  FNoteText->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(FNoteText, &QWidget::customContextMenuRequested, this,
          [this, menu](const QPoint& at) { menu->popup(FNoteText->mapToGlobal(at)); });

  // These run last because they need the finished edit and menu: the stored font is loaded first,
  // then the Bold mark is taken from it.
  RestoreFormPlacement(this, FRegIni, NotesSection, true);
  LoadControlFont(FRegIni, NotesSection, FNoteText);
  SyncBoldMenuItems(FNoteText, {FBold});
}

TNotesForm::~TNotesForm() {
  SaveControlFont(FRegIni, NotesSection, FNoteText);
  SaveFormPlacement(this, FRegIni, NotesSection, true);
  if (TheNotesForm == this) TheNotesForm = nullptr;
}

void TNotesForm::SetStayOnTop(bool on) {
  FStayOnTop->setChecked(on);
  // Changing a window flag makes Qt hide the window, so its visibility is read beforehand and a
  // shown window is shown again.
  bool shown = isVisible();
  setWindowFlag(Qt::WindowStaysOnTopHint, on);
  if (shown) show();
}

void TNotesForm::ChooseNoteFont() {
  QFont chosen;
  if (!ChooseFontFrom(FNoteText->font(), chosen)) return;
  FNoteText->setFont(chosen);
  SyncBoldMenuItems(FNoteText, {FBold});
}

// Returns false only when the lookup fails. A field without a rule row still succeeds, with empty
// text. A data set that is not a TTable is looked up under an empty table name.
bool TNotesForm::ShowNotes(TDataSet& dataSet, const std::string& fieldName) {
  auto* table = dynamic_cast<TTable*>(&dataSet);
  std::string tableName = table ? table->TableName() : std::string();
  TField* field = dataSet.Active() ? dataSet.FindField(fieldName) : nullptr;
  std::string help;
  bool found = false;
  // The rule row is looked up by its key (table and field name, in any
  // case): the window follows every focus move, and the rules are many.
  if (!RunGuarded([&] {
        found = FRuleTab->Locate(fldRuleTableName + ";" + fldRuleFieldName, {TValue(tableName), TValue(fieldName)},
                                 loCaseInsensitive);
        if (found) help = FRuleTab->FieldByName(fldRuleHelp).AsString();
      }))
    return false;
  // Set only after the lookup has succeeded; a failure leaves the previous field, text and title
  // together.
  FTableName = tableName;
  FFieldName = fieldName;
  FNoteText->setPlainText(QString::fromStdString(help));
  // A closed data set or an unknown field has no label, so the title falls back to the field name.
  std::string label = field ? field->DisplayLabel() : fieldName;
  setWindowTitle(QString::fromStdString(label + " Usage Notes"));
  return true;
}

TNotesForm* NotesForm() { return TheNotesForm; }

TNotesForm* ShowFieldNotes(TDatabase& database, TDataSet* dataSet, const std::string& fieldName) {
  if (!TheNotesForm) {
    // If the constructor throws, the assignment doesn't happen and TheNotesForm stays null, so a
    // later call can try again.
    if (!RunGuarded([&] { TheNotesForm = new TNotesForm(database); })) return nullptr;
  }
  // Without a data set or field name the window is shown with the text it has. A failed lookup
  // returns it without showing it.
  if (dataSet && !fieldName.empty() && !TheNotesForm->ShowNotes(*dataSet, fieldName)) return TheNotesForm;
  if (!TheNotesForm->isVisible()) ShowFormOnScreen(TheNotesForm);
  return TheNotesForm;
}

void FreeNotesForm() { delete TheNotesForm; }
