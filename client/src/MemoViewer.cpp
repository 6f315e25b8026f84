/*
 * Shows a memo of another window in a larger editor with its own toolbar, menus and printing.
 * ShowMemoViewer() makes or reuses the window, and Attach() points its data source at the source
 * memo's dataset, so both memos work on the same field of the same record. Typed text passes
 * between them through that record: activating the viewer writes the source memo's pending text,
 * and leaving or closing it writes the viewer's own. FWriting keeps an activation change from
 * starting a second write during one. The source memo and the caption's dataset can go first, so
 * both are watched and forgotten when destroyed.
 */
#include "client/MemoViewer.h"

#include "client/ClientHost.h"
#include "client/EditUtils.h"
#include "client/FormSetup.h"
#include "client/RequestDialogs.h"
#include "client/TextMenu.h"
#include "controls/AppHandlers.h"
#include "controls/ButtonPanels.h"
#include "controls/Buttons.h"
#include "controls/ControlHelpers.h"
#include "controls/DBControls.h"
#include "controls/DataLink.h"
#include "controls/FormGlobals.h"
#include "controls/FormPlacement.h"
#include "controls/QtDialogService.h"
#include "data/DBIutils.h"
#include "engine/DataSet.h"
#include "platform/DialogService.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QIcon>
#include <QMenu>
#include <QMenuBar>
#include <QPrinter>
#include <QStyle>
#include <QVBoxLayout>

namespace {

// The desktop theme's icon wins; the style's standard picture is used when the theme has none, so
// a button still gets a glyph on systems without icon themes.
QPixmap ButtonGlyph(QStyle::StandardPixmap standard, const char* themeName) {
  QIcon icon = QIcon::fromTheme(QString::fromLatin1(themeName));
  if (icon.isNull()) icon = QApplication::style()->standardIcon(standard);
  return icon.pixmap(16, 16);
}

// A menu item's "short|long" hint: the short one as its tooltip, the long
// one in the status bar.
void SetItemHint(QAction* item, const QString& hint) {
  item->setToolTip(GetShortHint(hint));
  item->setStatusTip(GetLongHint(hint));
}

QAction* AddItem(QMenu* menu, const char* name, const QString& caption, const QKeySequence& shortcut = {}) {
  QAction* item = menu->addAction(caption);
  item->setObjectName(QLatin1String(name));
  if (!shortcut.isEmpty()) item->setShortcut(shortcut);
  return item;
}

QMenu* AddMenu(QMenuBar* bar, const char* name, const QString& caption) {
  QMenu* menu = bar->addMenu(caption);
  menu->setObjectName(QLatin1String(name));
  return menu;
}

// Keeps a tool button down while a command runs.
class THeldDown {
 public:
  // A null button is accepted and makes the whole scope do nothing.
  explicit THeldDown(TSpeedBtn* button) : FButton(button) {
    if (FButton) FButton->SetDown(true);
  }
  ~THeldDown() {
    if (FButton) FButton->SetDown(false);
  }
  THeldDown(const THeldDown&) = delete;
  THeldDown& operator=(const THeldDown&) = delete;

 private:
  // A QPointer, because the command may run a message box or close windows: if the button is
  // destroyed meanwhile, the destructor finds null and leaves it alone.
  QPointer<TSpeedBtn> FButton;
};

// Clears a flag when it goes out of scope.
class TFlagScope {
 public:
  explicit TFlagScope(bool& flag) : FFlag(flag) { FFlag = true; }
  // Sets false, not the value found at the start, so an inner scope on the same flag would clear
  // it for the outer one. WritePendingText() and TakeSourceText() therefore return before making a
  // scope when the flag is already set.
  ~TFlagScope() { FFlag = false; }
  TFlagScope(const TFlagScope&) = delete;
  TFlagScope& operator=(const TFlagScope&) = delete;

 private:
  bool& FFlag;
};

}   // namespace

// The order matters: the tool panel, the memo and the menus must exist before SetUpWindow() and
// UpdateButtons(), which use them. The data source's signals are connected after BuildMenus()
// because UpdateButtons() also touches FSaveItem, which is made there.
TViewMemoForm::TViewMemoForm() {
  setObjectName(QStringLiteral("ViewMemoForm"));
  setWindowTitle(QStringLiteral("View Memo"));
  // An accepted close destroys the window. The caller's QPointer then turns null, and the next
  // ShowMemoViewer() makes a new viewer.
  setAttribute(Qt::WA_DeleteOnClose);
  resize(400, 350);

  FDataMemo = new TDataSource(this);
  FDataMemo->setObjectName(QStringLiteral("DataMemo"));

  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  BuildToolPanel();
  layout->addWidget(ToolPanel);

  FMemoText = new TKestroDBMemo(central);
  FMemoText->setObjectName(QStringLiteral("memoText"));
  FMemoText->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  FMemoText->setTabChangesFocus(false);   // tabs are typed into the text
  FMemoText->SetDataSource(FDataMemo);
  layout->addWidget(FMemoText, 1);
  setCentralWidget(central);

  FPopupMenu = new MyPopUpTextMenu(this);
  FPopupMenu->AttachTo(FMemoText);
  // The work-request window words the question for its own memos; the
  // viewer stands for the memo it was opened from.
  FPopupMenu->OnDeleteText = [this](QWidget* control, std::string& question) {
    QWidget* memo = FSourceMemo ? static_cast<QWidget*>(FSourceMemo.data()) : control;
    ClientHost().DeleteTextQuestion(memo, question);
  };

  BuildMenus();

  // The title may hold a field value of the current record, so it is worked out again whenever the
  // data changes.
  connect(FDataMemo, &TDataSource::DataChange, this, [this](TField*) { UpdateCaption(); });
  connect(FDataMemo, &TDataSource::StateChange, this, [this] {
    DataSet = FDataMemo->DataSet();   // never left pointing at a dataset that is gone
    UpdateButtons();
    UpdateCaption();
  });

  SetUpWindow();
  UpdateButtons();
}

TViewMemoForm::~TViewMemoForm() {
  // The section is still empty if no memo was ever attached; then there is nothing to save the
  // settings under.
  if (!FSettingsSection.empty()) {
    SaveControlFont(RegIni, FSettingsSection, FMemoText);
    try {
      SaveFormPlacement(this, RegIni, FSettingsSection, true);
    } catch (...) {
      // the placement is a convenience; nothing to report while closing
    }
  }
  // The dataset may outlive this window, and its OnDestroy handler captures this, so it has to be
  // removed here.
  WatchCaptionDataSet(nullptr);
  // Cut before the base classes are torn down, so that a memo destroyed later cannot call close()
  // on a window that is half gone.
  disconnect(FSourceGone);
}

void TViewMemoForm::BuildToolPanel() {
  auto* panel = new TButtonPanel(this);
  panel->setObjectName(QStringLiteral("ToolPanel"));
  ToolPanel = panel;
  int left = 4;
  auto makeButton = [&](const char* name, const char* caption, const char* hint, QPixmap glyph) {
    auto* button = new TSpeedBtn(panel);
    button->setObjectName(QLatin1String(name));
    button->SetButtonCaption(QString::fromLatin1(caption));
    button->SetGlyph(glyph);
    button->move(left, 3);
    // Each button moves the next one 27 pixels on: Cut is at 4, Copy at 31 and Paste at 58. The
    // extra 8 after Paste opens a gap between the groups, which puts Save at 93 and Print at 120.
    left += 27;
    SetControlHint(button, QString::fromLatin1(hint));
    return button;
  };
  FCutButton = makeButton("CutButton", "Cut", "Cut|Cuts the selection and puts it on the Clipboard",
                          ButtonGlyph(QStyle::SP_DialogDiscardButton, "edit-cut"));
  FCopyButton = makeButton("CopyButton", "Copy", "Copy|Copies the selection and puts it on the Clipboard",
                           ButtonGlyph(QStyle::SP_FileDialogContentsView, "edit-copy"));
  FPasteButton = makeButton("PasteButton", "Paste", "Paste|Inserts the contents of the Clipboard",
                            ButtonGlyph(QStyle::SP_DialogApplyButton, "edit-paste"));
  left += 8;
  FSaveButton = makeButton("SaveButton", "Save", "Save|Saves changes to this record",
                           ButtonGlyph(QStyle::SP_DialogSaveButton, "document-save"));
  FPrintButton = makeButton("PrintButton", "Print", "Print|Prints the memo text",
                            ButtonGlyph(QStyle::SP_FileDialogDetailedView, "document-print"));
  // Save and Print stay down while they run.
  FSaveButton->SetGroupIndex(1);
  FSaveButton->SetAllowAllUp(true);
  FPrintButton->SetGroupIndex(2);
  FPrintButton->SetAllowAllUp(true);
  FCutButton->SetOnClick([this] { RunOnMemo(QKeySequence::Cut); });
  FCopyButton->SetOnClick([this] { RunOnMemo(QKeySequence::Copy); });
  FPasteButton->SetOnClick([this] { RunOnMemo(QKeySequence::Paste); });
  FSaveButton->SetOnClick([this] { Save(); });
  FPrintButton->SetOnClick([this] { Print(); });
  panel->setFixedHeight(panel->PanelHeight());
}

void TViewMemoForm::BuildMenus() {
  QMenuBar* bar = menuBar();

  QMenu* file = AddMenu(bar, "File1", QStringLiteral("&File"));
  FSaveItem = AddItem(file, "Save1", QStringLiteral("&Save"), QKeySequence(Qt::Key_F2));
  SetItemHint(FSaveItem, QStringLiteral("Save|Saves changes to this record"));
  FPrintItem = AddItem(file, "Print1", QStringLiteral("&Print"));
  SetItemHint(FPrintItem, QStringLiteral("Print|Prints the memo text"));
  file->addSeparator();
  QAction* closeItem = AddItem(file, "Close1", QStringLiteral("&Close"), QKeySequence(Qt::ALT | Qt::Key_F4));
  SetItemHint(closeItem, QStringLiteral("Close the memo viewer."));
  connect(FSaveItem, &QAction::triggered, this, [this] { Save(); });
  connect(FPrintItem, &QAction::triggered, this, [this] { Print(); });
  connect(closeItem, &QAction::triggered, this, &QWidget::close);

  // The window set-up gives these items the shared text handlers.
  QMenu* edit = AddMenu(bar, "Edit1", QStringLiteral("&Edit"));
  AddItem(edit, "Undo1", QStringLiteral("&Undo"), QKeySequence(Qt::CTRL | Qt::Key_Z));
  edit->addSeparator();
  FCutItem = AddItem(edit, "Cut1", QStringLiteral("Cu&t"), QKeySequence(Qt::CTRL | Qt::Key_X));
  AddItem(edit, "Copy1", QStringLiteral("&Copy"), QKeySequence(Qt::CTRL | Qt::Key_C));
  FPasteItem = AddItem(edit, "Paste1", QStringLiteral("&Paste"), QKeySequence(Qt::CTRL | Qt::Key_V));
  edit->addSeparator();
  AddItem(edit, "SelectAll1", QStringLiteral("Select A&ll"), QKeySequence(Qt::CTRL | Qt::Key_A));
  // The edit items are brought up to date when the menu opens, since the selection and the
  // record's state can change at any time before that.
  connect(edit, &QMenu::aboutToShow, this, [this] { UpdateEditMenu(*this, Editable()); });

  QMenu* view = AddMenu(bar, "View1", QStringLiteral("&View"));
  QAction* toolBar = AddItem(view, "ToolBar1", QStringLiteral("&Toolbar"));
  toolBar->setCheckable(true);
  toolBar->setChecked(true);

  QMenu* format = AddMenu(bar, "Format1", QStringLiteral("&Format"));
  QAction* font = AddItem(format, "Font1", QStringLiteral("&Font..."));
  connect(font, &QAction::triggered, this, [this] { RunGuarded([this] { ChooseFont(); }); });
  FBoldItem = AddItem(format, "BoldFont1", QStringLiteral("&Bold Font"));
  FBoldItem->setCheckable(true);
  // A checkable item has turned its mark already; the toggle works from
  // the mark as it was.
  connect(FBoldItem, &QAction::triggered, this, [this](bool checked) {
    // With a plain font the click arrives with checked true, and the mark is put back to false
    // before ToggleBold() runs. setChecked() does not emit triggered, so this cannot call itself.
    FBoldItem->setChecked(!checked);
    ToggleBold();
  });

  AddMenu(bar, "Window", QStringLiteral("&Window"));
}

// The common set-up of data windows, run once the window's parts exist: it
// also wires "ToolBar1" and the items of "Edit1".
void TViewMemoForm::SetUpWindow() { SetupVeskForm(*this, FMemoText); }

// Works on the viewer's memo whichever control has the focus. The standard key travels as an int
// and is cast back here.
void TViewMemoForm::RunOnMemo(int command) { RunEditCommand(FMemoText, QKeySequence::StandardKey(command)); }

// ------------------------------------------------------------------ attach

void TViewMemoForm::Attach(TKestroDBMemo* memo) {
  if (!memo) return;
  // What was typed here belongs to the record shown so far.
  if (FMemoText->DataLink().IsModified() && IsEditing(FDataMemo->DataSet())) {
    // An exception from UpdateRecord() leaves Attach() before anything is switched, so the viewer
    // stays on its old memo with the typed text.
    TFlagScope writing(FWriting);
    FMemoText->DataLink().UpdateRecord();
  }
  if (FSettingsSection.empty()) {
    // Taken from the first memo attached and then kept: a first memo on a field named Notes gives
    // "MemoView.Notes". Attaching a memo of another field later does not change the section, so
    // the destructor saves placement and font under the first field's name.
    FSettingsSection = "MemoView." + memo->DataField();
    RestoreFormPlacement(this, RegIni, FSettingsSection, true);
    LoadControlFont(RegIni, FSettingsSection, FMemoText);
    SyncBoldMenuItems(FMemoText, {FBoldItem});
  }
  if (FSourceMemo != memo) {
    // Must come before FSourceMemo changes and before the data source is moved below: it passes
    // the viewer's base for the old record to the old memo.
    HandBaseToSource();
    // Without this the end of a memo no longer shown would still close the viewer.
    disconnect(FSourceGone);
    FSourceMemo = memo;
    // The viewer shows nothing of its own: it goes with its memo.
    FSourceGone = connect(memo, &QObject::destroyed, this, [this] {
      // Cleared before close() so that closeEvent() finds no source memo: a failed write then
      // cannot hold the window open, and no base is handed to a dying memo.
      FSourceMemo = nullptr;
      close();
    });
  }
  TDataSource* source = memo->DataSource();
  // A memo without a data source gives a null dataset here, and auto-edit falls back to true
  // below.
  TDataSet* dataSet = source ? source->DataSet() : nullptr;
  FDataMemo->SetAutoEdit(source ? source->AutoEdit() : true);
  FDataMemo->SetDataSet(dataSet);
  DataSet = dataSet;
  FMemoText->SetDataField(memo->DataField());
  FMemoText->SetReadOnly(memo->ReadOnly());
  FMemoText->SetProtected(memo->Protected());
  UpdateButtons();
  UpdateCaption();
}

// ----------------------------------------------------------------- caption

TKestroDBMemo* TViewMemoForm::SourceMemo() const { return FSourceMemo; }

// Follows one dataset at a time so that CaptionField() cannot reach one that has been destroyed.
// The handler on the old dataset is removed before the new one is added; passing null just stops
// the watch, and the same dataset again changes nothing.
void TViewMemoForm::WatchCaptionDataSet(TDataSet* dataSet) {
  if (FCaptionDataSet == dataSet) return;
  if (FCaptionDataSet) FCaptionDataSet->OnDestroy.Remove(FCaptionDestroyHandle);
  FCaptionDataSet = dataSet;
  FCaptionDestroyHandle = 0;
  if (dataSet)
    FCaptionDestroyHandle = dataSet->OnDestroy.Add([this](TDataSet&) {
      FCaptionDataSet = nullptr;
      FCaptionDestroyHandle = 0;
    });
}

void TViewMemoForm::SetCaptionField(TField* field) {
  WatchCaptionDataSet(field ? &field->DataSet() : nullptr);
  // The field's name is kept, not its pointer. CaptionField() looks the field up on each call, so
  // no pointer goes stale between calls.
  FCaptionFieldName = field ? field->FieldName() : std::string();
  UpdateCaption();
}

TField* TViewMemoForm::CaptionField() const {
  // A closed dataset counts as having no caption field, so the title falls back to the label
  // alone.
  if (!FCaptionDataSet || !FCaptionDataSet->Active() || FCaptionFieldName.empty()) return nullptr;
  return FCaptionDataSet->FindField(FCaptionFieldName);
}

// The label comes from CaptionHandler, or from the memo field's display label if the handler is
// unset or returns an empty string. The caption field's text follows after a space: label
// "Remarks" and value "1042" give "Remarks 1042". With neither a handler's label nor a memo field
// the title is plain "Notes", without the caption field.
QString TViewMemoForm::CaptionText() const {
  std::string label = CaptionHandler ? CaptionHandler() : std::string();
  if (label.empty()) {
    TField* field = FMemoText->Field();
    if (!field) return QStringLiteral("Notes");
    label = field->DisplayLabel();
  }
  TField* captionField = CaptionField();
  if (!captionField || captionField->IsNull()) return QString::fromStdString(label);
  return QString::fromStdString(label + " " + captionField->DisplayText());
}

void TViewMemoForm::UpdateCaption() {
  QString caption = CaptionText();
  if (windowTitle() != caption) setWindowTitle(caption);
}

// ----------------------------------------------------------------- buttons

bool TViewMemoForm::Editable() const { return FMemoText->DataLink().CanModify(); }

// Copy and Print are left alone here, as they do not change the text and remain useful on a
// read-only memo.
void TViewMemoForm::UpdateButtons() {
  const bool editable = Editable();
  SetControlColor(FMemoText, editable ? WindowColor() : ButtonFaceColor());
  FCutButton->setEnabled(editable);
  FPasteButton->setEnabled(editable);
  FSaveButton->setEnabled(editable);
  FSaveItem->setEnabled(editable);
}

// ---------------------------------------------------------- keeping in step

bool TViewMemoForm::WritePendingText() {
  // True means that nothing stands in the way, not that something was written: a write already
  // running, unchanged text and a dataset that is not in edit mode all count as success.
  if (FWriting || !FMemoText->DataLink().IsModified() || !IsEditing(FDataMemo->DataSet())) return true;
  // An error box takes the activation away: no second write meanwhile.
  TFlagScope writing(FWriting);
  try {
    FMemoText->DataLink().UpdateRecord();
  } catch (...) {
    ReportDataControlError();
    // The error has been reported by now; false lets closeEvent() stay open and Print() stop.
    return false;
  }
  return true;
}

// The opposite direction of WritePendingText(): text typed in the source memo goes into the
// record, where the viewer can show it. It shares FWriting, so neither direction starts while the
// other is writing.
bool TViewMemoForm::TakeSourceText() {
  TKestroDBMemo* source = FSourceMemo;
  if (FWriting || !source || !source->DataLink().IsModified() || !IsEditing(source->DataLink().DataSet())) return true;
  TFlagScope writing(FWriting);
  try {
    source->DataLink().UpdateRecord();
  } catch (...) {
    ReportDataControlError();
    return false;
  }
  return true;
}

void TViewMemoForm::HandBaseToSource() {
  if (TKestroDBMemo* source = FSourceMemo) source->DataLink().AdoptBase(FMemoText->DataLink());
}

bool TViewMemoForm::event(QEvent* event) {
  switch (event->type()) {
    case QEvent::WindowActivate:
      // The results of both writes are ignored in this method, since a change of activation cannot
      // be refused. The source's text must reach the record before the viewer's memo is told to
      // show the stored value.
      TakeSourceText();
      // Back in the viewer before typing: the stored text shows.
      FMemoText->DataLink().ShowKeptValue();
      break;
    case QEvent::WindowDeactivate:
      WritePendingText();
      break;
    default:
      break;
  }
  return TVeskForm::event(event);
}

void TViewMemoForm::closeEvent(QCloseEvent* event) {
  // Text that cannot be written keeps the window open while its record is
  // still there to take it.
  if (!WritePendingText() && FSourceMemo) {
    event->ignore();
    return;
  }
  // The value the user saw here stays the base of the save once the viewer
  // is gone.
  HandBaseToSource();
  TVeskForm::closeEvent(event);
}

// ---------------------------------------------------------------- commands

bool TViewMemoForm::Save() {
  THeldDown held(FSaveButton);
  TDataSet* dataSet = FDataMemo->DataSet();
  // Answers false when there is nothing to save, without showing a message.
  if (!Editable() || !IsEditing(dataSet)) return false;
  bool saved = false;
  const bool ran = RunGuarded([&] {
    if (QWidget* owner = FSourceMemo ? FSourceMemo->window() : nullptr; owner && owner != this) {
      // The window the memo came from is brought back if minimized or hidden before the save runs.
      if (owner->isMinimized()) owner->showNormal();
      if (!owner->isVisible()) owner->show();
    }
    // The viewer's pending text goes with it.
    if (SaveRecord) {
      // SaveRecord, when set, takes the place of the plain Post() and its answer is the result. In
      // both branches saved is set after the call returns, so an exception leaves it false.
      saved = SaveRecord();
    } else {
      dataSet->Post();
      saved = true;
    }
  });
  return ran && saved;
}

bool TViewMemoForm::Print() {
  THeldDown held(FPrintButton);
  TField* field = FMemoText->Field();
  if (!field) {
    QApplication::beep();
    return false;
  }
  // The text printed is the text shown.
  if (!WritePendingText()) return false;
  return RunGuarded([&] {
    QPrinter& printer = Printer ? *Printer : KestroPrinter();
    // The printer object may be used elsewhere too, so its orientation is put back both after a
    // normal run and on an exception, which is then passed on to RunGuarded().
    const QPageLayout::Orientation before = printer.pageLayout().orientation();
    SetPrinterOrientation(printer, true);
    TExportEntry entry;
    entry.Printer = &printer;
    entry.OnPrintLine = OnPrintLine;
    try {
      entry.PrintMemoField(windowTitle().toStdString(), *field);
    } catch (...) {
      printer.setPageOrientation(before);
      throw;
    }
    printer.setPageOrientation(before);
  });
}

void TViewMemoForm::ChooseFont() {
  QFont chosen;
  if (!ChooseFontFrom(FMemoText->font(), chosen)) return;
  FMemoText->setFont(chosen);
  // The new font may differ in weight, so the Bold mark is set again from it.
  SyncBoldMenuItems(FMemoText, {FBoldItem});
}

void TViewMemoForm::ToggleBold() { ToggleBoldFont(this, {FBoldItem}); }

// ---------------------------------------------------------------- routines

void ShowMemoViewer(QPointer<TViewMemoForm>& viewer, TKestroDBMemo* memo, TField* captionField) {
  if (!memo) return;
  THourglass hourglass;
  // The caller's pointer holds the viewer between calls: while the window lives it is moved to the
  // new memo, and after a close it is null and a new one is made.
  if (!viewer) viewer = new TViewMemoForm();
  // Set before Attach(), which ends by rebuilding the title. A null field drops the one left from
  // an earlier call.
  viewer->SetCaptionField(captionField);
  viewer->Attach(memo);
  if (viewer->isMinimized()) viewer->showNormal();
  ShowFormOnScreen(viewer);
  viewer->raise();
  viewer->activateWindow();
}

void SetCaptionHandler(TViewMemoForm* viewer, std::function<std::string()> handler) {
  if (!viewer) return;
  // An empty handler is allowed and brings back the field's own label. The title is rebuilt at
  // once, without waiting for a data change.
  viewer->CaptionHandler = std::move(handler);
  viewer->UpdateCaption();
}
