// The standard dialogs of the desktop client: the error and question window
// that sizes itself to its text (TErrorForm), the "bad value" window of the
// lookup fields (TBadValueForm) and the progress window that shows only when
// an operation lasts (TProgressForm), and the usage-notes window of the
// fields (TNotesForm).
//
// The routines go through the dialog service: with the Qt service installed
// they show the forms modally on the GUI thread. Any other service (the null
// service of tests and of programs without a person), and a call from
// another thread, gets the same caption, text and choices as a message box,
// so nothing ever waits on a window nobody can see. The forms themselves can
// be built and sized without being shown.
#pragma once

#include "controls/VeskForm.h"

#include <QDialog>
#include <QPointer>

#include <memory>
#include <string>

class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;
class TDlgButtonPanel;

// Results of ShowBadValueForm.
enum TBadValueResult : int {
  bvNotInList = 1,    // not in the list, cancelled (also when nothing could be shown)
  bvQuickAdd = 2,     // "Quick Add" chosen
  bvSetup = 3,        // "Setup" chosen: open the lookup table's maintenance
  bvInactive = 4,     // inactive, cancelled
  bvMakeActive = 5,   // "Make Active" chosen
};

// ---- TErrorForm ----------------------------------------------------------------

class TErrorForm : public QDialog {
  Q_OBJECT
 public:
  explicit TErrorForm(QWidget* parent = nullptr);

  // Error look: the error picture, OK and Help only.
  void SetupError(const QString& caption, const QString& message, int helpContext);
  // Question look: the question picture, the yes button ("Yes" when empty),
  // the no button ("No" when empty), Cancel, Help only with a help context,
  // the check box only with a check caption (starting in checked).
  void SetupQuestion(const QString& caption, const QString& message, const QString& yesCaption, int helpContext,
                     bool checked, const QString& checkCaption, const QString& noCaption);
  // Width 440 with a visible Help button, else 380; the height fits the
  // message wrapped in the message rectangle, the check box and the buttons.
  void SizeToMessage();

  QString Message() const { return FMessage; }
  QRect MessageRect() const { return FMessageRect; }
  int HelpContext() const { return FHelpContext; }
  QLabel* ErrorImage() const { return FErrorImage; }
  QLabel* ConfirmImage() const { return FConfirmImage; }
  TDlgButtonPanel* DlgButtonPanel() const { return FPanel; }
  QPushButton* OKButton() const { return FOK; }
  QPushButton* NoButton() const { return FNo; }
  QPushButton* CancelButton() const { return FCancel; }
  QPushButton* HelpButton() const { return FHelp; }
  QCheckBox* ConfirmCheck() const { return FCheck; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString FMessage;
  QRect FMessageRect;
  int FHelpContext = 0;
  QLabel* FErrorImage;
  QLabel* FConfirmImage;
  TDlgButtonPanel* FPanel;
  QPushButton* FOK;
  QPushButton* FNo;
  QPushButton* FCancel;
  QPushButton* FHelp;
  QCheckBox* FCheck;
};

// The rectangle a message takes when wrapped from (left, top) to right, with
// tabs expanded and "&" drawn as itself; its bottom is fitted to the text.
// The text flags to draw it with are MessageTextFlags.
QRect FitMessageRect(const QFontMetrics& metrics, const QString& message, int left, int top, int right);
int MessageTextFlags();

// ---- TBadValueForm -------------------------------------------------------------

class TBadValueForm : public QDialog {
  Q_OBJECT
 public:
  explicit TBadValueForm(QWidget* parent = nullptr);

  // State bvNotInList or bvInactive; the first button and Setup show only
  // when canEdit. Sets the caption, message and sizes the window.
  void Setup(const QString& value, const QString& listName, int state, int helpContext, bool canEdit);
  // The result code so far: the state until a choice is made.
  int ResultCode() const { return FResultCode; }

  QString Message() const { return FMessage; }
  QRect MessageRect() const { return FMessageRect; }
  QPushButton* FixChoiceBtn() const { return FFix; }
  QPushButton* ChoicesButton() const { return FChoices; }
  QPushButton* CancelButton() const { return FCancel; }
  QPushButton* HelpButton() const { return FHelp; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString FMessage;
  QRect FMessageRect;
  int FResultCode = bvNotInList;
  int FHelpContext = 0;
  QLabel* FImage;
  TDlgButtonPanel* FPanel;
  QPushButton* FFix;
  QPushButton* FChoices;
  QPushButton* FCancel;
  QPushButton* FHelp;
};

// ---- TProgressForm ---------------------------------------------------------------

// A progress window with an optional Cancel button. StartProgress arms a
// single-shot 500 ms timer; only its tick shows the window, so an operation
// that stops before never shows it. Each step that reaches a new multiple of
// 5 % moves the gauge and processes pending events: while shown the window is
// modal, so only Cancel can be clicked; before, user input waits. A maximum of
// 0 or less shows the gauge busy and counts no steps. A long operation
// says in the window what it is doing (SetText, "Printing page 3 of 40") and
// what its Cancel does (SetNote); the window is as wide as its caption and
// texts need, so neither is cut. Running() counts the progress windows
// started and not yet stopped, shown or not: while one runs, work of the
// program's own (a box, a background read) waits instead of stopping it.
class TProgressForm : public QDialog {
  Q_OBJECT
 public:
  explicit TProgressForm(QWidget* parent = nullptr);
  ~TProgressForm() override;
  static int Running();

  // cancelFlag may be null (no Cancel button); it is cleared here and set by
  // Cancel. The caller checks it between steps.
  void StartProgress(const QString& caption, bool* cancelFlag, int maximum);
  void SetProgress(int position);
  void StopProgress();
  // The line of text under the gauge (object "ProgressText"), shown from the
  // first call; the window widens to hold it and does not narrow again while
  // the progress runs. An empty text hides the line.
  void SetText(const QString& text);
  // The note under the Cancel button that says what Cancel does (object
  // "ProgressNote", word-wrapped); an empty note hides it.
  void SetNote(const QString& text);

  QProgressBar* Gauge() const { return FGauge; }
  QLabel* TextLabel() const { return FText; }
  QPushButton* CancelButton() const { return FCancelButton; }
  QTimer* Timer() const { return FTimer; }
  int LastPercent() const { return FLastPercent; }
  int Maximum() const { return FMaximum; }

 protected:
  void closeEvent(QCloseEvent* event) override;
  void reject() override;

 private:
  void TimerTick();
  void CancelClick();
  // Places the gauge, the text, the Cancel button and the note, and sizes
  // the window to them.
  void Arrange();

  QProgressBar* FGauge;
  QLabel* FText;
  QLabel* FNote;
  int FWidth = 0;
  QPushButton* FCancelButton;
  QTimer* FTimer;
  bool* FCancelFlag = nullptr;
  int FMaximum = 100;
  int FLastPercent = -1;
  bool FRunning = false;
};

// ---- the routines ----------------------------------------------------------------

// An error message with OK (and Help).
void ShowErrorMessage(const std::string& caption, const std::string& message, int helpContext);
// A question: 6 yes, 7 no, 2 cancel (0 when nothing could be shown). checked
// goes in as the check box's state and comes back with the final one.
int ShowQuestionForm(const std::string& caption, const std::string& message, const std::string& yesCaption,
                     int helpContext, bool& checked, const std::string& checkCaption, const std::string& noCaption);
// A value not in a lookup list (state 1) or inactive (state 4); canEdit says
// whether the user may edit the lookup table (the add and set-up choices).
// Returns a TBadValueResult.
int ShowBadValueForm(const std::string& value, const std::string& listName, int state, int helpContext, bool canEdit);
// The message texts of the bad-value window.
std::string BadValueCaption(const std::string& listName, int state);
std::string BadValueMessage(const std::string& value, const std::string& listName, int state);

// ---- TNotesForm ------------------------------------------------------------------

class QAction;
class QPlainTextEdit;
class TDatabase;
class TDataSet;
class TRegistryIni;
class TTable;

// The usage-notes window: the help text the administrators wrote for a
// field (the rules table's "Help"), read-only, with its font, bold type and
// stay-on-top choices. Placement and font live in the settings section
// "NotesView". One exists at most (ShowFieldNotes).
class TNotesForm : public TVeskForm {
  Q_OBJECT
 public:
  // Opens the rules table read-only on the database; the engine's error when
  // it cannot be opened.
  explicit TNotesForm(TDatabase& database);
  ~TNotesForm() override;

  // Shows the field's notes: the rule row of (table, field), compared without
  // case; no row gives an empty text. The caption is the field's display
  // label + " Usage Notes". False when the rules cannot be read (the window
  // keeps what it showed).
  bool ShowNotes(TDataSet& dataSet, const std::string& fieldName);

  QPlainTextEdit* NoteText() const { return FNoteText; }
  const std::string& TableName() const { return FTableName; }
  const std::string& FieldName() const { return FFieldName; }
  QAction* Font1() const { return FFont; }
  QAction* BoldFont1() const { return FBold; }
  QAction* StayonTop1() const { return FStayOnTop; }
  QAction* Close1() const { return FClose; }
  void SetStayOnTop(bool on);

 private:
  void ChooseNoteFont();

  std::unique_ptr<TTable> FRuleTab;
  QPlainTextEdit* FNoteText;
  TRegistryIni* FRegIni = nullptr;
  std::string FTableName;
  std::string FFieldName;
  QAction* FFont;
  QAction* FBold;
  QAction* FStayOnTop;
  QAction* FClose;
};

// The notes window, created on first use on the database; shows the field's
// notes when a dataset is given and brings the window onto the screen when
// hidden. Null when the rules table cannot be opened (the error is reported).
TNotesForm* ShowFieldNotes(TDatabase& database, TDataSet* dataSet, const std::string& fieldName);
// The notes window, or null.
TNotesForm* NotesForm();
// Destroys the notes window (the program's end), saving its placement and font.
void FreeNotesForm();
