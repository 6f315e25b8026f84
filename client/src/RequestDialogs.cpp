/*
 * Holds two small dialogs of the work-request window and the printing of memo text. The date
 * dialog edits the record's fields through data-bound edits: it notes their values when first
 * shown, checks and writes them on OK, and puts them back on any other ending. The attachment
 * dialog asks for a file path and whether to link or copy it. Both override done, which can refuse
 * an OK and keep the dialog open. Memo printing wraps the text by character count, collects the
 * lines and then paints them page by page.
 */
#include "client/RequestDialogs.h"

#include <QApplication>
#include <QEvent>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPrinter>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QToolButton>
#include <QVBoxLayout>

#include <stdexcept>

#include "client/ClientHost.h"
#include "controls/AppHandlers.h"
#include "controls/Calendar.h"
#include "controls/DBControls.h"
#include "controls/DataLink.h"
#include "controls/ModalDialogs.h"
#include "controls/QtDialogService.h"
#include "data/DBIutils.h"
#include "data/KestroDB.h"
#include "data/MsgBox.h"
#include "data/VeskPerm.h"
#include "data/VeskUtil.h"
#include "platform/DialogService.h"

namespace {

std::string Trimmed(const QString& text) { return text.trimmed().toStdString(); }

// The message comes first and the focus after it, so the user lands in the refused edit once the
// box is closed.
void ShowInvalidDate(const std::string& text, QWidget* focus) {
  ShowMsgBox("Invalid DateTime", text, mtError, 0, mbOK);
  if (focus) focus->setFocus(Qt::OtherFocusReason);
}

}   // namespace

// ---------------------------------------------------------- TDateInfoForm

TDateInfoForm::TDateInfoForm(TDataSource* source, QWidget* parent) : QDialog(parent), FSource(source) {
  setObjectName("DateInfoForm");
  setWindowTitle(tr("Date Information"));
  setProperty("helpContext", 159);
  auto* layout = new QVBoxLayout(this);
  auto* grid = new QGridLayout;
  grid->setColumnStretch(1, 1);
  layout->addLayout(grid);

  FDateButton = new QToolButton(this);
  FDateButton->setObjectName("DateButton");
  FDateButton->setText(QStringLiteral("..."));
  FDateButton->setToolTip(tr("Show calender"));
  FDateButton->setFocusPolicy(Qt::NoFocus);
  FDateButton->setFixedWidth(20);
  // One button serves the three date edits. Prepare assigns it to those that can be written, and
  // it stays hidden until then.
  FDateButton->hide();
  connect(FDateButton, &QToolButton::clicked, this, [this] { ShowCalendarFor(FDateButton); });

  FDaysOpen = AddEdit("Log_Days_Open", fldDaysOpen, "Days Open", false);
  FCreateDate = AddEdit("Log_Create_Date", fldCreateDate, "Create Date", true);
  FOpenDate = AddEdit("Log_Open_Date", fldOpenDate, "Open Date", true);
  FCloseDate = AddEdit("Log_Close_Date", fldCloseDate, "Closed Date", true);
  FLastUpdate = AddEdit("Log_LastUpdate", fldUpdated, "Last Update", false);
  FDaysOpen->SetReadOnly(true);
  FLastUpdate->SetReadOnly(true);
  int row = 0;
  for (TKestroDBEdit* edit : {FDaysOpen, FCreateDate, FOpenDate, FCloseDate, FLastUpdate}) {
    grid->addWidget(edit->DisplayLabel(), row, 0);
    grid->addWidget(edit, row, 1);
    ++row;
  }

  // The buttons take no focus: pressing one never moves the focus out of a
  // date edit, so Cancel closes without the edit's text being written (or
  // refused) first.
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  FOKButton = new QPushButton(tr("OK"), this);
  FOKButton->setObjectName("OKBtn");
  FCancelButton = new QPushButton(tr("Cancel"), this);
  FCancelButton->setObjectName("CancelBtn");
  auto* help = new QPushButton(tr("Help"), this);
  help->setObjectName("HelpBtn");
  for (QPushButton* button : {FOKButton, FCancelButton, help}) {
    button->setFocusPolicy(Qt::NoFocus);
    button->setAutoDefault(false);
    buttons->addWidget(button);
  }
  // The buttons take no focus, but as the default button OK still answers Enter.
  FOKButton->setDefault(true);
  layout->addLayout(buttons);

  // Both accept and reject end in done, where the dates are checked or restored.
  connect(FOKButton, &QPushButton::clicked, this, &QDialog::accept);
  connect(FCancelButton, &QPushButton::clicked, this, &QDialog::reject);
  BindHelpButton(*help, [] { ClientHost().ShowHelp(159); });
  adjustSize();
  setMinimumWidth(300);
}

TDateInfoForm::~TDateInfoForm() = default;

// Creates an edit with its label and binds both to the dialog's data source. Date edits also get
// their own rule for writing and the double click that opens the calendar.
TKestroDBEdit* TDateInfoForm::AddEdit(const char* name, const std::string& fieldName, const char* caption,
                                      bool dateEdit) {
  auto* edit = new TKestroDBEdit(this);
  edit->setObjectName(name);
  auto* label = new TKestroLabel(tr(caption), this);
  label->setObjectName(QString::fromLatin1(name) + "Label");
  edit->SetDisplayLabel(label);
  edit->SetDataSource(FSource);
  edit->SetDataField(fieldName);
  if (dateEdit) {
    // The date edits write what they read as a date, in whichever form it
    // was typed; anything else is refused with a message and stays pending.
    edit->DataLink().OnUpdateData = [edit] {
      TField* field = edit->Field();
      if (!field) return;
      std::string text = Trimmed(edit->text());
      TDateTime value = 0;
      if (text.empty())
        field->Clear();
      else if (ReadDateTimeText(text, value))
        field->SetAsDateTime(value);
      else
        throw std::runtime_error("Invalid DateTime.");
    };
    edit->installEventFilter(this);
  }
  return edit;
}

// An edit without a field counts as not editable, so the checks and the writing pass over it.
bool TDateInfoForm::Editable(TKestroDBEdit* edit) const { return edit && !edit->ReadOnly() && edit->Field(); }

// Runs once, at the first show, before the user can change anything. It takes the labels from the
// fields, keeps the values that RestoreDates needs and sets who may edit what.
void TDateInfoForm::Prepare() {
  if (FPrepared) return;
  // A second show must not replace the saved values with ones edited in the meantime.
  FPrepared = true;
  for (TKestroDBEdit* edit : {FDaysOpen, FCreateDate, FOpenDate, FCloseDate, FLastUpdate})
    if (TField* field = edit->Field()) edit->DisplayLabel()->setText(QString::fromStdString(field->DisplayLabel()));

  TDataSet* dataSet = FSource ? FSource->DataSet() : nullptr;
  // Tells RestoreDates later whether the record was already being edited or whether the dialog
  // started it.
  FWasEditing = IsEditing(dataSet);
  auto value = [](TKestroDBEdit* edit) { return edit->Field() ? edit->Field()->Value() : TValue(); };
  FCreateValue = value(FCreateDate);
  FOpenValue = value(FOpenDate);
  FCloseValue = value(FCloseDate);

  TVeskPermission* permission = ClientHost().Permission();
  bool canEdit = permission && permission->HasRight(vrEditTables);
  // The close date can be corrected but not given for the first time: without a value its edit
  // stays read-only, even for a user with the right.
  bool hasClose = FCloseDate->Field() && !FCloseDate->Field()->IsNull();
  FCreateDate->SetReadOnly(!canEdit);
  FOpenDate->SetReadOnly(!canEdit);
  FCloseDate->SetReadOnly(!(canEdit && hasClose));
  for (TKestroDBEdit* edit : {FCreateDate, FOpenDate, FCloseDate})
    edit->SetExtraButton(edit->ReadOnly() ? nullptr : FDateButton);
}

void TDateInfoForm::showEvent(QShowEvent* event) {
  Prepare();
  QDialog::showEvent(event);
}

bool TDateInfoForm::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonDblClick) {
    auto* edit = qobject_cast<TKestroDBEdit*>(watched);
    if (edit && Editable(edit)) {
      ShowCalendarFor(edit);
      // The double click is used up here, so the edit does not also select a word.
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

// Lines up the right edges. If the edit's lower right corner is at 700, 300 and the dialog is 320
// wide, the dialog goes to 380, 300. The size is settled first because the left edge depends on
// it.
void TDateInfoForm::PlaceUnder(QWidget* edit) {
  if (!edit) return;
  adjustSize();
  QPoint bottomRight = edit->mapToGlobal(QPoint(edit->width(), edit->height()));
  move(bottomRight.x() - frameGeometry().width(), bottomRight.y());
}

// Checks the typed text before anything is written, so a refusal leaves the fields untouched. Open
// and close dates that can be edited must be readable, while the create date may also be blank.
bool TDateInfoForm::CheckDates() {
  TDateTime open = 0, close = 0;
  bool haveOpen = false;
  for (TKestroDBEdit* edit : {FOpenDate, FCloseDate}) {
    if (!Editable(edit)) continue;
    TDateTime value = 0;
    if (!ReadDateTimeText(Trimmed(edit->text()), value)) {
      ShowInvalidDate("Invalid DateTime.", edit);
      return false;
    }
  }
  if (Editable(FCreateDate)) {
    std::string text = Trimmed(FCreateDate->text());
    TDateTime value = 0;
    if (!text.empty() && !ReadDateTimeText(text, value)) {
      ShowInvalidDate("Invalid DateTime.", FCreateDate);
      return false;
    }
  }
  // The order is compared even when the edits are read-only. Equal times pass: open 5 March and
  // close 4 March is refused, the same moment for both is not.
  haveOpen = ReadDateTimeText(Trimmed(FOpenDate->text()), open);
  std::string closeText = Trimmed(FCloseDate->text());
  if (haveOpen && !closeText.empty() && ReadDateTimeText(closeText, close) && open > close) {
    ShowInvalidDate("Invalid DateTime.\rThe Close date cannot be before the open date.", FCloseDate);
    return false;
  }
  return true;
}

// Writes the pending texts into the fields. Pressing OK does not move the focus, so the edit being
// typed in has not been written yet. It stops at the first edit that refuses.
bool TDateInfoForm::WriteEdits() {
  for (TKestroDBEdit* edit : {FCreateDate, FOpenDate, FCloseDate})
    if (Editable(edit) && !edit->DataLink().WriteOnExit()) return false;
  return true;
}

// Undoes the dialog's changes in one of two ways. If the record was being edited before, just the
// three dates are put back, so other unsaved changes survive. If the dialog started the editing,
// the whole edit is cancelled.
void TDateInfoForm::RestoreDates() {
  TDataSet* dataSet = FSource ? FSource->DataSet() : nullptr;
  try {
    if (FWasEditing) {
      if (IsEditing(dataSet)) {
        const std::pair<TKestroDBEdit*, const TValue*> dates[] = {
            {FCreateDate, &FCreateValue}, {FOpenDate, &FOpenValue}, {FCloseDate, &FCloseValue}};
        for (const auto& [edit, value] : dates) {
          TField* field = edit->Field();
          // Setting a field just when it differs avoids touching dates that nobody changed.
          if (field && !(field->Value() == *value)) field->SetValue(*value);
        }
      }
    } else if (IsEditing(dataSet)) {
      dataSet->Cancel();
    }
  } catch (...) {
  }
  // Done in either case, so that text still pending in the edits is not written later.
  for (TKestroDBEdit* edit : {FCreateDate, FOpenDate, FCloseDate}) edit->DataLink().Reset();
}

// OK, Cancel, Escape and the window's close button all pass through here. Returning without
// calling the base class keeps the dialog open after a refused OK.
void TDateInfoForm::done(int result) {
  if (result == mrOk) {
    if (!CheckDates() || !WriteEdits()) return;
  } else {
    RestoreDates();
  }
  QDialog::done(result);
}

// Returns mrCancel without showing anything when there is no edit, data source or data set.
int ShowDateInfo(TKestroDBEdit* dateEdit) {
  TDataSource* source = dateEdit ? dateEdit->DataSource() : nullptr;
  if (!source || !source->DataSet()) return mrCancel;
  TDateInfoForm form(source, dateEdit->window());
  form.PlaceUnder(dateEdit);
  int result = ExecModal(form);
  // A dialog ended from outside while its dates were refused counts as
  // cancelled: the record goes back as it was.
  if (result == mrOk && form.result() != mrOk) {
    form.RestoreDates();
    return mrCancel;
  }
  return result;
}

// ---------------------------------------------------------- TAttachDialog

TAttachDialog::TAttachDialog(QWidget* parent) : QDialog(parent) {
  setObjectName("AttachDialog");
  setWindowTitle(tr("Create Attachment"));
  auto* layout = new QVBoxLayout(this);

  auto* top = new QHBoxLayout;
  FAttachImage = new QLabel(this);
  FAttachImage->setObjectName("AttachImage");
  FAttachImage->setFixedSize(36, 36);
  top->addWidget(FAttachImage, 0, Qt::AlignTop);
  auto* choice = new QVBoxLayout;
  FLinkButton = new QRadioButton(tr("&Link to the file"), this);
  FLinkButton->setObjectName("LinkButton");
  FLinkButton->setChecked(true);
  FCopyButton = new QRadioButton(tr("Co&py the file"), this);
  FCopyButton->setObjectName("CopyButton");
  choice->addWidget(FLinkButton);
  choice->addWidget(FCopyButton);
  top->addLayout(choice, 1);
  layout->addLayout(top);

  auto* pathLabel = new QLabel(tr("&Attach File:"), this);
  layout->addWidget(pathLabel);
  auto* pathRow = new QHBoxLayout;
  FPathEdit = new QLineEdit(this);
  FPathEdit->setObjectName("PathEdit");
  pathLabel->setBuddy(FPathEdit);
  auto* browse = new QPushButton(tr("&Browse"), this);
  browse->setObjectName("BrowseBtn");
  browse->setAutoDefault(false);
  pathRow->addWidget(FPathEdit, 1);
  pathRow->addWidget(browse);
  layout->addLayout(pathRow);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  FOKButton = new QPushButton(tr("&OK"), this);
  FOKButton->setObjectName("OKBtn");
  auto* cancel = new QPushButton(tr("&Cancel"), this);
  cancel->setObjectName("CancelBtn");
  auto* help = new QPushButton(tr("&Help"), this);
  help->setObjectName("HelpBtn");
  for (QPushButton* button : {FOKButton, cancel, help}) {
    button->setAutoDefault(false);
    buttons->addWidget(button);
  }
  FOKButton->setDefault(true);
  layout->addLayout(buttons);

  connect(FPathEdit, &QLineEdit::textChanged, this, &TAttachDialog::PathChanged);
  connect(browse, &QPushButton::clicked, this, &TAttachDialog::Browse);
  connect(FOKButton, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  BindHelpButton(*help, [] { ClientHost().ShowHelp(172); });
  resize(420, sizeHint().height());
  // Sets the button and the icon for the empty path, as textChanged has not fired yet.
  PathChanged();
}

void TAttachDialog::showEvent(QShowEvent* event) {
  setWindowTitle(tr("New Attachment"));
  setProperty("helpContext", 172);
  QDialog::showEvent(event);
}

// A quick check on each keystroke: OK needs some text, and the icon needs a full path to an
// existing file. The full check with messages waits for CheckChoice.
void TAttachDialog::PathChanged() {
  QString text = FPathEdit->text();
  FOKButton->setEnabled(!text.trimmed().isEmpty());
  QFileInfo info(text);
  // A relative path would be looked up from the program's working directory, so it gets no icon.
  if (!text.isEmpty() && info.isAbsolute() && info.isFile())
    FAttachImage->setPixmap(QFileIconProvider().icon(info).pixmap(32, 32));
  else
    FAttachImage->clear();
}

// Just a path that starts with a slash is expanded. Other text is returned as typed, and
// CheckChoice refuses it.
std::string TAttachDialog::Path() const {
  std::string text = FPathEdit->text().toStdString();
  return !text.empty() && text.front() == '/' ? ExpandUNCPath(text) : text;
}

bool TAttachDialog::Link() const { return FLinkButton->isChecked(); }

bool TAttachDialog::CheckChoice() {
  std::string text = FPathEdit->text().toStdString();
  // Leaves silently, because the OK button is disabled for blank text anyway. It also ensures that
  // text has a first character for the test below.
  if (Trimmed(FPathEdit->text()).empty()) return false;
  // The text is tested untrimmed, so a blank before the slash is refused as well.
  if (text.front() != '/') {
    ShowMsgBox(
        "Invalid File Name",
        "The file name must be a full path:\r\r" + text + "\r\rChoose the file with Browse or type its whole path.",
        mtError, 0, mbOK);
    FPathEdit->setFocus(Qt::OtherFocusReason);
    return false;
  }
  QFileInfo info(QString::fromStdString(Path()));
  // A folder fails this test just as a missing file does.
  if (!info.isFile()) {
    ShowMsgBox("Cannot Find File", "Cannot find the file:\r\r" + text + "\r\rMake sure that the path is correct.",
               mtError, 0, mbOK);
    FPathEdit->setFocus(Qt::OtherFocusReason);
    return false;
  }
  return true;
}

void TAttachDialog::Browse() {
  TFileDialogRequest request;
  request.Caption = "Select Attachment";
  std::string path = Path();
  // The file dialog starts at the path already entered, if it is a full one.
  if (!path.empty() && path.front() == '/') {
    request.FileName = path;
    request.Folder = QFileInfo(QString::fromStdString(path)).absolutePath().toStdString();
  }
  request.Filter = "All Files (*)";
  std::optional<std::string> chosen = DialogService().OpenFileName(request);
  // Cancelling the file dialog leaves the path as it was.
  if (!chosen || chosen->empty()) return;
  FPathEdit->setText(QString::fromStdString(ExpandUNCPath(*chosen)));
  // Reports an unsuitable choice at once. The path stays in the edit either way, and done checks
  // it again on OK.
  CheckChoice();
}

void TAttachDialog::done(int result) {
  if (result == mrOk && !CheckChoice()) return;
  QDialog::done(result);
}

// The arguments give the starting choice and are written back just after an OK that passed the
// check. An exception counts as a cancel.
bool AskAttachment(bool& link, std::string& path) {
  try {
    TAttachDialog dialog;
    dialog.LinkButton()->setChecked(link);
    dialog.CopyButton()->setChecked(!link);
    dialog.PathEdit()->setText(QString::fromStdString(path));
    // A dialog ended from outside with a refused path is no OK.
    if (ExecModal(dialog) != mrOk || dialog.result() != mrOk) return false;
    link = dialog.Link();
    path = dialog.Path();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// ---------------------------------------------------------- memo printing

QStringList WrapMemoText(const QString& text, int width) {
  // With a width of 0 nothing would be cut off and the loop below would not end.
  width = std::max(1, width);
  QStringList lines;
  if (text.isEmpty()) return lines;
  // The pair comes first in the pattern, so a carriage return with its line feed counts as one
  // break and not two.
  static const QRegularExpression breaks(QStringLiteral("\r\n|\r|\n"));
  QStringList paragraphs = text.split(breaks);
  // A break at the very end closes the last line and does not start another: "a\n" gives one line,
  // "a\n\n" gives "a" and an empty one.
  if (paragraphs.size() > 1 && paragraphs.last().isEmpty()) paragraphs.removeLast();
  for (QString rest : paragraphs) {
    while (rest.size() > width) {
      // The line ends after the last blank of the window (searched from its
      // last position back to its second); without one, at the width.
      qsizetype cut = width;
      for (qsizetype i = width - 1; i >= 1; --i)
        if (rest.at(i) == QLatin1Char(' ')) {
          cut = i + 1;
          break;
        }
      // Moving back by one keeps both halves of a surrogate pair on the next line. The test for
      // more than 1 keeps the cut above 0, so rest gets shorter each time.
      if (cut > 1 && rest.at(cut - 1).isHighSurrogate()) --cut;   // never split a character
      lines << rest.left(cut);
      rest.remove(0, cut);
    }
    lines << rest;
  }
  return lines;
}

// Collects the title, an empty line and the wrapped memo text, then prints them. FField points to
// the memo just for the length of this call.
void TExportEntry::PrintMemoField(const std::string& title, TField& memo) {
  // The wait cursor needs a GUI application; printing without one skips it.
  const bool cursor = qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
  if (cursor) QApplication::setOverrideCursor(Qt::WaitCursor);
  // Runs on exceptions too, so the cursor and FField are put back when printing fails.
  struct TRestore {
    TExportEntry* Entry;
    bool Cursor;
    ~TRestore() {
      Entry->FField = nullptr;
      if (Cursor) QApplication::restoreOverrideCursor();
    }
  } restore{this, cursor};

  FField = &memo;
  FLines.clear();
  FLines << FIndent + QString::fromStdString(title) << FIndent;
  // MaxWidth and FIndent are read after this call, so changes the handler makes to them apply to
  // the memo's text.
  if (BeforeClose) BeforeClose(*this);
  // The indent counts towards the line length: MaxWidth 80 with an indent of 4 leaves 76
  // characters for the text.
  const int width = std::max<int>(1, MaxWidth - int(FIndent.size()));
  for (const QString& line : WrapMemoText(QString::fromStdString(memo.AsString()), width)) FLines << FIndent + line;
  PrintLines(title);
}

// Paints FLines from the top of the page, starting a new one when it is full. It uses the entry's
// own printer if set and otherwise the shared one.
void TExportEntry::PrintLines(const std::string& title) {
  QPrinter& printer = Printer ? *Printer : KestroPrinter();
  printer.setDocName(QString::fromStdString(title));
  // Stays 0 if printing fails; the real count is stored at the very end.
  FPageCount = 0;
  QPainter painter;
  if (!painter.begin(&printer))
    throw std::runtime_error(
        "Cannot print \"" + title + "\": the printer " +
        (printer.printerName().isEmpty() ? std::string("in use") : "\"" + printer.printerName().toStdString() + "\"") +
        " cannot be started.");
  // The lines were wrapped by counting characters, which suits a font whose characters are all
  // equally wide.
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  font.setPointSize(10);
  font.setWeight(QFont::Normal);
  font.setItalic(false);
  font.setUnderline(false);
  font.setStrikeOut(false);
  font.setFixedPitch(true);
  font.setStyleHint(QFont::TypeWriter);
  painter.setFont(font);
  painter.setPen(Qt::black);
  // Measured on the printer, because its resolution differs from the screen's and the page height
  // below is in printer pixels.
  const QFontMetricsF metrics(painter.font(), painter.device());
  const qreal lineHeight = std::max<qreal>(1, metrics.lineSpacing());
  const QRect area = printer.pageLayout().paintRectPixels(printer.resolution());
  // Just whole lines count: a height of 3000 and a line height of 47 give 63. At least one line
  // goes on a page, however small the area.
  const int perPage = std::max(1, int(area.height() / lineHeight));

  int page = 1, row = 0;
  try {
    for (const QString& line : FLines) {
      // Tested before drawing, so a new page starts just when another line needs it. With 60 lines
      // to a page, 120 lines fill two pages and no blank third one follows.
      if (row == perPage) {
        if (!printer.newPage()) throw std::runtime_error("Cannot print \"" + title + "\": no new page.");
        ++page;
        row = 0;
      }
      // The point given is the baseline, so the ascent is added to keep the first line inside the
      // page.
      painter.drawText(QPointF(0, row * lineHeight + metrics.ascent()), line);
      if (OnPrintLine) OnPrintLine(page, line);
      ++row;
    }
  } catch (...) {
    // Ends the painting on the printer before the error leaves.
    painter.end();
    throw;
  }
  painter.end();
  FPageCount = page;
}
