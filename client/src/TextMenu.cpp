/*
 * Provides the context menu for data memos, data edits and lookup fields. AttachTo routes a
 * control's context menu request to PopupFor, which shows the menu only if PrepareFor finds a
 * control of these kinds with an active data set. PrepareFor remembers the control in FControl and
 * sets which items are visible and enabled; the item actions then work on FControl, reaching its
 * field and data set through ControlLink. The constructor wires the actions through RunGuarded, so
 * that what they throw is raised inside it. The file commands share FFolder, the folder last used.
 */
#include "client/TextMenu.h"

#include "client/ClientHost.h"
#include "client/EditUtils.h"
#include "controls/AppHandlers.h"
#include "controls/DBControls.h"
#include "controls/DBIncCombo.h"
#include "controls/Dialogs.h"
#include "controls/LookupCombo.h"
#include "controls/VeskForm.h"
#include "data/DBIutils.h"
#include "data/MsgBox.h"
#include "data/VeskLookupCache.h"
#include "engine/Table.h"
#include "platform/DialogService.h"
#include "platform/QtText.h"

#include <QAbstractScrollArea>
#include <QAction>
#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QSaveFile>

const char* const MyPopUpTextMenu::FileFilter = "Text Files (*.txt);;All Files (*)";

namespace {

// The data controls the menu serves: data memos, data edits, lookup fields.
bool IsMenuControl(const QWidget* control) {
  return qobject_cast<const TKestroDBMemo*>(control) || qobject_cast<const TKestroDBEdit*>(control) ||
         qobject_cast<const TKestroDBComboEdit*>(control);
}

bool IsDataMemo(const QWidget* control) { return qobject_cast<const TKestroDBMemo*>(control) != nullptr; }

std::string FileError(const char* what, const QString& path, const QString& reason) {
  return std::string(what) + " \"" + path.toStdString() + "\":\n" + reason.toStdString();
}

}   // namespace

MyPopUpTextMenu::MyPopUpTextMenu(QWidget* owner) : QMenu(owner), FOwner(owner) {
  setObjectName(QStringLiteral("MyPopupTextMenu"));
  FUndo = AddItem("UndoMenuItem", QStringLiteral("Undo"), QStringLiteral("Undo|Undo last edit"), 179);
  addSeparator();
  FCut = AddItem("CutMenuItem", QStringLiteral("Cut"),
                 QStringLiteral("Cut|Cuts the selection and puts it on the Clipboard"), 27);
  FCopy = AddItem("CopyMenuItem", QStringLiteral("Copy"),
                  QStringLiteral("Copy|Copies the selection and puts it on the Clipboard"), 263);
  FPaste = AddItem("PasteMenuItem", QStringLiteral("Paste"),
                   QStringLiteral("Paste|Inserts the contents of the Clipboard"), 308);
  FDelete = AddItem("deleteMenuItem", QStringLiteral("Delete"), QStringLiteral("Erases text"), 444);
  FSelect = AddItem("SelectMenuItem", QStringLiteral("Select All"), QStringLiteral("Selects all text"), 442);
  FLoadSep = addSeparator();
  FLoadSep->setObjectName(QStringLiteral("loadSepMenuItem"));
  FSave = AddItem("saveMenuItem", QStringLiteral("Copy To File..."), QStringLiteral("Copies all text to a file"), 361);
  FLoad =
      AddItem("loadMenuItem", QStringLiteral("Paste From File..."), QStringLiteral("Pastes the text from a file"), 296);
  FNotesSep = addSeparator();
  FNotesSep->setObjectName(QStringLiteral("NotesSepMenuItem"));
  FNotes = AddItem("NotesMenuItem", QStringLiteral("Usage Notes..."), QStringLiteral("Shows Usage Notes"), 192);
  FRules = AddItem("RulesMenuItem", QStringLiteral("Rules Setup..."),
                   QStringLiteral("Set Up Field Rules|Modifies the database field attributes and permissions"), 131);
  FField = AddItem("FieldMenuItem", QStringLiteral("Table"),
                   QStringLiteral("Set Up Table|Set the values in a Lookup Table"), 122);

  FUndo->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Z));
  FCut->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_X));
  FCopy->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_C));
  FPaste->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_V));
  FSelect->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_A));

  // The action is copied into the connection because this helper's parameters are gone by the time
  // the item is triggered. Using the menu as context object ends the connection with the menu.
  const auto guarded = [this](QAction* item, std::function<void()> action) {
    connect(item, &QAction::triggered, this, [action] { RunGuarded(action); });
  };
  guarded(FUndo, [this] { RunOnControl(QKeySequence::Undo); });
  guarded(FCut, [this] { RunOnControl(QKeySequence::Cut); });
  guarded(FCopy, [this] { RunOnControl(QKeySequence::Copy); });
  guarded(FPaste, [this] { RunOnControl(QKeySequence::Paste); });
  guarded(FSelect, [this] { RunOnControl(QKeySequence::SelectAll); });
  guarded(FDelete, [this] { DeleteClick(); });
  guarded(FSave, [this] { CopyToFileClick(); });
  guarded(FLoad, [this] { PasteFromFileClick(); });
  guarded(FNotes, [this] { NotesClick(); });
  guarded(FRules, [this] {
    // The handlers are optional and may be unset when the item is triggered, so they are tested
    // here as well as in PrepareFor.
    if (OnRulesSetup) OnRulesSetup(FControl);
  });
  guarded(FField, [this] {
    if (OnTableSetup) OnTableSetup(FControl);
  });
}

// The hint holds a short and a long text parted by a bar: "Cut|Cuts the selection..." supplies the
// tool tip from the first part and the status tip from the second.
QAction* MyPopUpTextMenu::AddItem(const char* name, const QString& caption, const QString& hint, int helpContext) {
  QAction* item = addAction(caption);
  item->setObjectName(QLatin1String(name));
  item->setToolTip(GetShortHint(hint));
  item->setStatusTip(GetLongHint(hint));
  item->setProperty("helpContext", helpContext);
  return item;
}

// May be called for several controls with one menu. Both the control and the menu are ends of the
// connection, so destroying either one removes it and the captured pointer is not used afterwards.
void MyPopUpTextMenu::AttachTo(QWidget* control) {
  if (!control) return;
  control->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(control, &QWidget::customContextMenuRequested, this, [this, control](const QPoint& pos) {
    // A memo hears the click in its viewport, and the position is the viewport's.
    QWidget* origin = control;
    if (auto* area = qobject_cast<QAbstractScrollArea*>(control)) origin = area->viewport();
    PopupFor(control, origin->mapToGlobal(pos));
  });
}

void MyPopUpTextMenu::PopupFor(QWidget* control, const QPoint& globalPos) {
  RunGuarded([&] {
    if (PrepareFor(control)) popup(globalPos);
  });
}

// Finds the data link by two routes, the TFieldBinding interface first and TDBIncCombo second. A
// null FControl fails both casts and gives null, which ControlField and ControlDataSet pass on.
TFieldDataLink* MyPopUpTextMenu::ControlLink() const {
  QWidget* control = FControl;
  if (auto* bound = dynamic_cast<TFieldBinding*>(control)) return &bound->DataLink();
  if (auto* combo = qobject_cast<TDBIncCombo*>(control)) return &combo->DataLink();
  return nullptr;
}

TField* MyPopUpTextMenu::ControlField() const {
  TFieldDataLink* link = ControlLink();
  return link ? link->Field() : nullptr;
}

// Returns a data set only while the link is active, so callers can take a non-null result to mean
// that there is open data behind the control.
TDataSet* MyPopUpTextMenu::ControlDataSet() const {
  TFieldDataLink* link = ControlLink();
  return link && link->Active() ? link->DataSet() : nullptr;
}

// Sets up the menu for one control and returns false when there is nothing to show. It throws if
// the owner's window is not a TVeskForm, so PopupFor calls it inside RunGuarded.
bool MyPopUpTextMenu::PrepareFor(QWidget* control) {
  QWidget* window = FOwner ? FOwner->window() : nullptr;
  if (!qobject_cast<TVeskForm*>(window)) throw ETextMenuError("Form is not of TVeskForm type");
  // Must be set before ControlDataSet is called, as that looks the data set up through FControl. A
  // control of another kind becomes null and ends in the false return below.
  FControl = IsMenuControl(control) ? control : nullptr;
  TDataSet* dataSet = ControlDataSet();
  if (!dataSet) {
    FControl = nullptr;
    return false;
  }
  const bool memo = IsDataMemo(control);
  FLoadSep->setVisible(memo);
  FSave->setVisible(memo);
  FLoad->setVisible(memo);

  auto* lookup = qobject_cast<TKestroDBComboEdit*>(control);
  // Rules and usage notes are offered for lookup fields and for any served control bound to
  // RulesTable. The null test matters because RulesTable may not be set.
  const bool ruled = lookup || (RulesTable && dataSet == RulesTable);
  FRules->setVisible(ruled && OnRulesSetup);
  FNotesSep->setVisible(ruled);
  FNotes->setVisible(ruled);
  FField->setVisible(lookup && OnTableSetup);
  // The item names the table it opens: a lookup whose table label is "Status" gets "Status
  // Table...". The else branch resets the caption left by an earlier control, since the same menu
  // object is reused.
  if (lookup && lookup->TableCache())
    FField->setText(Q(lookup->TableCache()->GetLabel()) + QStringLiteral(" Table..."));
  else
    FField->setText(QStringLiteral("Table"));

  const TEditState state = GetEditState(control);
  const bool editable = IsEditableControl(control);
  FUndo->setEnabled(state.CanUndo);
  FCopy->setEnabled(state.HasSelection && editable);
  FCut->setEnabled(state.HasSelection && editable);
  FPaste->setEnabled(editable && ClipboardHasText());
  FLoad->setEnabled(editable);
  FDelete->setEnabled(editable && state.HasText);

  // Called before the menu is on screen but after all states are set, so a handler can override
  // any of them.
  if (OnAfterPopup) OnAfterPopup(this);
  return true;
}

void MyPopUpTextMenu::RunOnControl(QKeySequence::StandardKey command) {
  // Opened for a control: that one; from elsewhere: the window's focus.
  QWidget* control = FControl;
  if (!control && FOwner) control = FOwner->window()->focusWidget();
  RunEditCommand(control, command);
}

// A memo is handed to DeleteText, which asks first; other controls have their field cleared
// without a question. An empty data set has no record to clear unless one is being inserted, hence
// the beep.
void MyPopUpTextMenu::DeleteClick() {
  QWidget* control = FControl;
  TDataSet* dataSet = ControlDataSet();
  TField* field = ControlField();
  if (!control || !dataSet || !field) {
    QApplication::beep();
    return;
  }
  if (IsDataMemo(control)) {
    DeleteText(control);
    return;
  }
  TFieldDataLink* link = ControlLink();
  if (!link->CanModify()) return;
  if (dataSet->IsEmpty() && dataSet->State() != dsInsert) {
    QApplication::beep();
    return;
  }
  // The data set has to be in an edit state before the field can be changed; one already editing
  // or inserting is left in that state.
  if (!IsEditing(dataSet)) dataSet->Edit();
  field->Clear();
}

// Returns true only when the note was deleted or cleared. The ways out after the field has been
// found give the focus back to the control, because the message box takes it away.
bool MyPopUpTextMenu::DeleteText(QWidget* control) {
  TField* field = GetControlField(control);
  if (!control || !field) {
    QApplication::beep();
    return false;
  }
  TDataSet& dataSet = field->DataSet();
  const auto giveFocusBack = [control] {
    if (control->isVisible() && control->isEnabled()) control->setFocus(Qt::OtherFocusReason);
  };
  if (dataSet.IsEmpty() && dataSet.State() != dsInsert) {
    QApplication::beep();
    giveFocusBack();
    return false;
  }
  std::string question = "Delete Note?";
  // A handler may replace the wording of the question for this control before it is shown.
  if (OnDeleteText) OnDeleteText(control, question);
  if (ShowMsgBox("Confirm Delete", question, mtConfirmation, 0, mbYes | mbNo) != mrYes) {
    giveFocusBack();
    return false;
  }
  // A table with a master source loses the whole record, while other data sets keep the record and
  // lose only the field's content.
  auto* table = dynamic_cast<TTable*>(&dataSet);
  if (table && table->MasterSource()) {
    // A note under its request: the note goes as a whole.
    dataSet.Delete();
  } else {
    if (!IsEditing(&dataSet)) dataSet.Edit();
    field->Clear();
  }
  giveFocusBack();
  return true;
}

void MyPopUpTextMenu::CopyToFileClick() {
  auto* memo = qobject_cast<QPlainTextEdit*>(FControl.data());
  if (!memo) return;
  TFileDialogRequest request;
  request.Caption = "Copy To File";
  request.Folder = FFolder;
  request.Filter = FileFilter;
  std::optional<std::string> chosen = DialogService().SaveFileName(request);
  if (!chosen || chosen->empty()) return;
  QString path = Q(*chosen);
  // Only a name without a suffix is extended: "notes" becomes "notes.txt", while "notes.log" stays
  // as chosen.
  if (QFileInfo(path).suffix().isEmpty()) {
    // The dialog asked about the name chosen, not about the one with ".txt".
    path += QStringLiteral(".txt");
    if (QFileInfo::exists(path) &&
        ShowMsgBox("Copy To File", path.toStdString() + " already exists.\n\nDo you want to replace it?",
                   mtConfirmation, 0, mbYes | mbNo) != mrYes)
      return;
  }
  FFolder = QFileInfo(path).absolutePath().toStdString();
  // Written whole or not at all: a file that exists keeps its text when the
  // new one cannot be written.
  QSaveFile file(path);
  QByteArray text = memo->toPlainText().toUtf8();
  // Ends the file with a line feed, which PasteFromFileClick takes off again: "abc" is stored as
  // "abc\n" and comes back as "abc". An empty memo gives an empty file.
  if (!text.isEmpty() && !text.endsWith('\n')) text += '\n';
  // The tests run in order and stop at the first failure. A short write counts as a failure, and
  // without commit QSaveFile leaves the target file untouched.
  if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit())
    throw std::runtime_error(FileError("Cannot write the file", path, file.errorString()));
}

void MyPopUpTextMenu::PasteFromFileClick() {
  QWidget* control = FControl;
  TDataSet* dataSet = ControlDataSet();
  TField* field = ControlField();
  if (!IsDataMemo(control) || !dataSet || !field) {
    QApplication::beep();
    return;
  }
  TFileDialogRequest request;
  request.Caption = "Paste From File";
  request.Folder = FFolder;
  request.Filter = FileFilter;
  std::optional<std::string> chosen = DialogService().OpenFileName(request);
  if (!chosen || chosen->empty()) return;
  const QString path = Q(*chosen);
  FFolder = QFileInfo(path).absolutePath().toStdString();
  // The file is read whole before anything changes: a file that vanished or
  // cannot be read leaves the record as it was.
  QFile file(path);
  if (!QFileInfo(path).isFile())
    throw std::runtime_error(FileError("Cannot read the file", path, QStringLiteral("The file does not exist.")));
  if (!file.open(QIODevice::ReadOnly))
    throw std::runtime_error(FileError("Cannot read the file", path, file.errorString()));
  QString text = QString::fromUtf8(file.readAll());
  if (file.error() != QFileDevice::NoError)
    throw std::runtime_error(FileError("Cannot read the file", path, file.errorString()));
  // Pairs must be replaced before single carriage returns. "a\r\nb" becomes "a\nb" this way; in
  // the other order it would become "a\n\nb".
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  if (text.endsWith(QLatin1Char('\n'))) text.chop(1);
  // Asked only after the file was read, and before Edit, so a field that may not be modified never
  // puts the data set into edit state.
  if (!ControlLink()->CanModify()) return;
  if (dataSet->IsEmpty() && dataSet->State() != dsInsert) {
    QApplication::beep();
    return;
  }
  if (!IsEditing(dataSet)) dataSet->Edit();
  field->SetAsString(text.toStdString());
}

void MyPopUpTextMenu::NotesClick() {
  TField* field = ControlField();
  TDataSet* dataSet = ControlDataSet();
  if (!field || !dataSet) return;
  TDatabase* database = ClientHost().MainDatabase();
  // Without a main database, the one behind the control's own table is used; if the data set is
  // not a TTable either, no notes are shown.
  if (!database)
    if (auto* table = dynamic_cast<TTable*>(dataSet)) database = table->Database();
  if (!database) return;
  if (TNotesForm* notes = ShowFieldNotes(*database, dataSet, field->FieldName())) {
    notes->raise();
    notes->activateWindow();
  }
}
