// Three small helpers of the work-request window and the memo viewer:
// "Date Information" (the request's dates under the window's date field),
// "Create Attachment" (a file to link or copy) and the plain-text printing of
// one memo field.
//
// Date Information edits the fields of the window's own data source. Its
// date edits read the engine's form ("2026-01-05 10:30:00") and the short
// local form of data/VeskUtil.h ("1/5/2026 10:30 AM"); a text that reads as
// neither is refused with "Invalid DateTime" and nothing is written. OK
// writes the edits into the record (the window posts it later); Cancel, Esc
// and closing the window put back the dates as they were when the dialog
// opened (or cancel the edit it started) and close at once, without
// checking what was typed.
#pragma once

#include <QDialog>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <string>

#include "engine/Types.h"

class QAbstractButton;
class QLabel;
class QLineEdit;
class QPrinter;
class QPushButton;
class QRadioButton;
class QToolButton;
class TDataSet;
class TDataSource;
class TField;
class TKestroDBEdit;

// ---- Date Information ----------------------------------------------------

class TDateInfoForm : public QDialog {
  Q_OBJECT
 public:
  // The edits are bound to the source's fields (_Days_Open, _CREATE_DATE,
  // _OPEN_DATE, _CLOSE_DATE, _UPDATED); the source must outlive the dialog.
  explicit TDateInfoForm(TDataSource* source, QWidget* parent = nullptr);
  ~TDateInfoForm() override;

  TKestroDBEdit* DaysOpenEdit() const { return FDaysOpen; }
  TKestroDBEdit* CreateDateEdit() const { return FCreateDate; }
  TKestroDBEdit* OpenDateEdit() const { return FOpenDate; }
  TKestroDBEdit* CloseDateEdit() const { return FCloseDate; }
  TKestroDBEdit* LastUpdateEdit() const { return FLastUpdate; }
  QToolButton* DateButton() const { return FDateButton; }

  // Places the dialog's right edge at the edit's right edge and its top just
  // below the edit.
  void PlaceUnder(QWidget* edit);
  // What showing does (once): labels from the fields' display labels, the
  // record's state and dates remembered, the edits' read-only states (create
  // and open date need the Edit Tables right, the close date also a value).
  void Prepare();
  // The editable open and close dates must read as dates, and a close date
  // not be before the open date; otherwise the error box, the edit focused,
  // false. An editable create date may be empty or a date.
  bool CheckDates();
  // Puts the record back as it was when the dialog opened; errors ignored.
  void RestoreDates();

  // OK (mrOk) checks the dates and writes the edits first, and stays open
  // when either fails; any other result restores and closes.
  void done(int result) override;

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  TKestroDBEdit* AddEdit(const char* name, const std::string& fieldName, const char* caption, bool dateEdit);
  bool Editable(TKestroDBEdit* edit) const;
  bool WriteEdits();

  TDataSource* FSource = nullptr;
  TKestroDBEdit* FDaysOpen = nullptr;
  TKestroDBEdit* FCreateDate = nullptr;
  TKestroDBEdit* FOpenDate = nullptr;
  TKestroDBEdit* FCloseDate = nullptr;
  TKestroDBEdit* FLastUpdate = nullptr;
  QToolButton* FDateButton = nullptr;
  QPushButton* FOKButton = nullptr;
  QPushButton* FCancelButton = nullptr;
  bool FPrepared = false;
  bool FWasEditing = false;
  TValue FCreateValue, FOpenValue, FCloseValue;
};

// Shows "Date Information" for the work-request window's date edit, placed
// under it, modally; returns the modal result (mrCancel without a source).
int ShowDateInfo(TKestroDBEdit* dateEdit);

// ---- Create Attachment ---------------------------------------------------

class TAttachDialog : public QDialog {
  Q_OBJECT
 public:
  explicit TAttachDialog(QWidget* parent = nullptr);

  QRadioButton* LinkButton() const { return FLinkButton; }
  QRadioButton* CopyButton() const { return FCopyButton; }
  QLineEdit* PathEdit() const { return FPathEdit; }
  QLabel* AttachImage() const { return FAttachImage; }
  QPushButton* OKButton() const { return FOKButton; }

  // The path as returned: absolute and made normal, never re-cased.
  std::string Path() const;
  bool Link() const;
  // The path must be a full path ("/" first) of an existing file; linking
  // needs nothing more here (any folder every user reaches counts as shared;
  // IsRemotePath only tells whether it lies on a network file system).
  // Shows the error box and returns false otherwise.
  bool CheckChoice();
  // The open dialog "Select Attachment" through the dialog service; a chosen
  // file is written into the path and checked at once.
  void Browse();
  void done(int result) override;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void PathChanged();

  QLabel* FAttachImage = nullptr;
  QRadioButton* FLinkButton = nullptr;
  QRadioButton* FCopyButton = nullptr;
  QLineEdit* FPathEdit = nullptr;
  QPushButton* FOKButton = nullptr;
};

// Shows "Create Attachment" with the choice and path given; OK gives true
// with the choice (link true: link to the file, false: copy it) and the
// path; Cancel or an error gives false and leaves both alone.
bool AskAttachment(bool& link, std::string& path);

// ---- Memo printing -------------------------------------------------------

// Cuts a memo text into paragraphs at every CR LF, CR or LF (a final line
// break ends the last paragraph and starts none) and wraps each to width
// characters: a longer rest ends after the last blank within the width (the
// blank stays at the line's end), or at the width when there is none. An
// empty paragraph gives an empty line.
QStringList WrapMemoText(const QString& text, int width);

class TExportEntry {
 public:
  TExportEntry() = default;

  // The printed line width in characters, the indent included.
  int MaxWidth = 70;
  // Runs after the title lines and before the memo's text; it may add lines.
  std::function<void(TExportEntry& sender)> BeforeClose;
  // The printer; none: the program's printer (KestroPrinter). Tests point a
  // QPrinter at a PDF file.
  QPrinter* Printer = nullptr;
  // Called for every line drawn: its page (from 1) and its text.
  std::function<void(int page, const QString& line)> OnPrintLine;

  // The lines to print (each already indented); BeforeClose may add some.
  QStringList& Lines() { return FLines; }
  // The field being printed, none outside PrintMemoField.
  TField* Field() const { return FField; }
  // Pages of the last print.
  int PageCount() const { return FPageCount; }

  // Prints the title, an empty line and the memo's whole text, indented by
  // three blanks and wrapped to MaxWidth less the indent, in the system's
  // fixed-pitch font at 10 points, as many pages as it takes; the job title
  // is the title. Hourglass meanwhile. Raises std::runtime_error when the
  // printer cannot be started.
  void PrintMemoField(const std::string& title, TField& memo);

 private:
  void PrintLines(const std::string& title);

  const QString FIndent = QStringLiteral("   ");
  QStringList FLines;
  TField* FField = nullptr;
  int FPageCount = 0;
};
