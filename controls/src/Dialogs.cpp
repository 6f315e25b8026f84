/*
 * Tells the user about errors, asks questions, handles list values that are missing or inactive,
 * and shows the progress of long work. The routines at the end build a form on the stack, set it
 * up, run it modally and turn the answer into a code; where forms cannot be shown, they use the
 * dialog service's message box instead. The error and bad value forms measure their message first,
 * fix their size from it and then paint the text into the measured rectangle. The progress form is
 * driven by its caller: StartProgress, repeated SetProgress calls, then StopProgress, with Cancel
 * reported through a flag the caller owns.
 */
#include "controls/Dialogs.h"

#include "controls/AppHandlers.h"
#include "controls/ButtonPanels.h"
#include "controls/ModalDialogs.h"
#include "controls/QtDialogService.h"
#include "data/MsgBox.h"
#include "platform/QtText.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QThread>
#include <QTimer>

namespace {

// Sized in pixels, like the fixed positions the forms give to their parts.
QFont DialogFont(int pixels) {
  QFont font("Arial");
  font.setPixelSize(pixels);
  return font;
}

// Each picture goes to the same spot. TErrorForm makes two of them there, and its setup methods
// show one and hide the other.
QLabel* Picture(QWidget* parent, QStyle::StandardPixmap kind) {
  auto* label = new QLabel(parent);
  label->setGeometry(8, 8, 32, 32);
  label->setPixmap(parent->style()->standardIcon(kind).pixmap(32, 32));
  return label;
}

// A dialog button; x only orders the buttons for the panel's first arrangement.
QPushButton* DialogButton(TDlgButtonPanel* panel, const QString& caption, int order) {
  auto* button = new QPushButton(caption, panel);
  button->move(order, TDlgButtonPanel::ButtonTop);
  // With auto-default off, Enter presses the form's default button even while another button has
  // the focus.
  button->setAutoDefault(false);
  return button;
}

// The Qt service shows our own forms on the GUI thread; every other service,
// and a call from another thread, goes through the service's message box.
bool ShowsForms() {
  // Without an application object there is no GUI thread to compare with, and the answer is false.
  auto* app = QCoreApplication::instance();
  return app && QThread::currentThread() == app->thread() &&
         dynamic_cast<TQtDialogService*>(&DialogService()) != nullptr;
}

// Null when no window of the application is active; the form then has no parent.
QWidget* DialogParent() { return QApplication::activeWindow(); }

}   // namespace

// Measuring and painting both use these flags. With different ones the text would wrap differently
// when drawn and no longer fit the measured rectangle.
int MessageTextFlags() { return Qt::TextWordWrap | Qt::TextExpandTabs | Qt::AlignLeft | Qt::AlignTop; }

// The height of 100000 only leaves room for the text to wrap freely; the result takes the height
// actually needed. An empty message still gets one line, and the width is at least 1 even if right
// is not beyond left.
QRect FitMessageRect(const QFontMetrics& metrics, const QString& message, int left, int top, int right) {
  int width = std::max(1, right - left);
  QRect bounds = metrics.boundingRect(QRect(left, top, width, 100000), MessageTextFlags(), message);
  return QRect(left, top, width, std::max(bounds.height(), metrics.height()));
}

// ------------------------------------------------------------------ TErrorForm

TErrorForm::TErrorForm(QWidget* parent) : QDialog(parent) {
  setWindowTitle("Error Form");
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  setFont(DialogFont(13));
  QPalette colours = palette();
  colours.setColor(QPalette::WindowText, Qt::black);
  setPalette(colours);
  resize(432, 104);
  FErrorImage = Picture(this, QStyle::SP_MessageBoxCritical);
  FConfirmImage = Picture(this, QStyle::SP_MessageBoxQuestion);
  FPanel = new TDlgButtonPanel(this);
  FPanel->SetButtonWidth(95);
  FPanel->SetButtonsAlign(CenterButtons);
  FOK = DialogButton(FPanel, "OK", 0);
  FNo = DialogButton(FPanel, "No", 1);
  FCancel = DialogButton(FPanel, "Cancel", 2);
  FHelp = DialogButton(FPanel, "Help", 3);
  FOK->setDefault(true);
  FCheck = new QCheckBox("Confirm", this);
  // OK and Yes are the same button, so it ends with mrYes in the error form too.
  connect(FOK, &QPushButton::clicked, this, [this] { done(mrYes); });
  connect(FNo, &QPushButton::clicked, this, [this] { done(mrNo); });
  connect(FCancel, &QPushButton::clicked, this, [this] { done(mrCancel); });
  BindHelpButton(*FHelp, [this] { ShowHelpTopic(FHelpContext); });
}

// Sets the visibility of every part that SetupQuestion may have changed. SizeToMessage must come
// last, since it reads the message and which parts are shown.
void TErrorForm::SetupError(const QString& caption, const QString& message, int helpContext) {
  setWindowTitle(caption);
  FMessage = message;
  FHelpContext = helpContext;
  FConfirmImage->hide();
  FErrorImage->show();
  FNo->hide();
  FCancel->hide();
  FCheck->hide();
  FOK->setText("OK");
  FHelp->show();
  FHelp->setEnabled(HelpAvailable());
  SizeToMessage();
}

// Empty captions fall back to "Yes" and "No". The check box appears only with a caption and the
// Help button only with a help context other than 0.
void TErrorForm::SetupQuestion(const QString& caption, const QString& message, const QString& yesCaption,
                               int helpContext, bool checked, const QString& checkCaption, const QString& noCaption) {
  setWindowTitle(caption);
  FMessage = message;
  FHelpContext = helpContext;
  FErrorImage->hide();
  FConfirmImage->show();
  FOK->setText(yesCaption.isEmpty() ? QString("Yes") : yesCaption);
  FNo->setText(noCaption.isEmpty() ? QString("No") : noCaption);
  FNo->show();
  FCancel->show();
  FHelp->setVisible(helpContext != 0);
  FHelp->setEnabled(HelpAvailable());
  FCheck->setVisible(!checkCaption.isEmpty());
  FCheck->setText(checkCaption);
  FCheck->setChecked(checked);
  SizeToMessage();
}

// With Help shown the form is 440 wide and the message runs from 60 to 430. One line of 16 pixels
// from 15 ends at 30, so the height is 31 + 16 + 10 = 57 plus the panel; a check box adds its own
// height and 10. The tests use isVisibleTo because the form is not on screen yet, and isVisible
// would be false for each part.
void TErrorForm::SizeToMessage() {
  const QFontMetrics metrics(font());
  const int x = metrics.height();
  const int panel = TDlgButtonPanel::PanelHeight;
  int width = FHelp->isVisibleTo(this) ? 440 : 380;
  FMessageRect = FitMessageRect(metrics, FMessage, 60, 15, width - 10);
  int height = FMessageRect.bottom() + 1 + x + panel + 10;
  if (FCheck->isVisibleTo(this)) height += FCheck->sizeHint().height() + 10;
  setFixedSize(width, height);
  FPanel->setGeometry(0, height - panel, width, panel);
  if (FCheck->isVisibleTo(this)) {
    QSize hint = FCheck->sizeHint();
    FCheck->setGeometry(60, height - panel - 8 - hint.height(), std::max(hint.width(), width - 70), hint.height());
  }
  FPanel->ArrangeButtons();
  update();
}

void TErrorForm::paintEvent(QPaintEvent* event) {
  QDialog::paintEvent(event);
  QPainter painter(this);
  painter.setPen(palette().color(QPalette::WindowText));
  painter.drawText(FMessageRect, MessageTextFlags(), FMessage);
}

// --------------------------------------------------------------- TBadValueForm

TBadValueForm::TBadValueForm(QWidget* parent) : QDialog(parent) {
  setWindowTitle("Bad Value");
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  setFont(DialogFont(13));
  resize(412, 104);
  FImage = Picture(this, QStyle::SP_MessageBoxWarning);
  FPanel = new TDlgButtonPanel(this);
  FPanel->SetButtonWidth(90);
  FPanel->SetButtonsAlign(CenterButtons);
  FPanel->SetButtonSpacer(8);
  FFix = DialogButton(FPanel, "Quick Add", 0);
  FChoices = DialogButton(FPanel, "Setup", 1);
  FCancel = DialogButton(FPanel, "Cancel", 2);
  FHelp = DialogButton(FPanel, "Help", 3);
  // Cancel is the default, so pressing Enter straight away neither adds nor activates anything.
  FCancel->setDefault(true);
  connect(FFix, &QPushButton::clicked, this, [this] {
    // The code still holds the state from Setup at this point, which tells which of its two
    // meanings the button has.
    FResultCode = FResultCode == bvNotInList ? bvQuickAdd : bvMakeActive;
    done(mrOk);
  });
  connect(FChoices, &QPushButton::clicked, this, [this] {
    FResultCode = bvSetup;
    done(mrOk);
  });
  connect(FCancel, &QPushButton::clicked, this, [this] { done(mrCancel); });
  BindHelpButton(*FHelp, [this] { ShowHelpTopic(FHelpContext); });
}

// The result code starts as the state itself. Cancel does not touch it, so a caller that gets the
// state back knows that nothing was chosen. Without canEdit only Cancel and Help remain.
void TBadValueForm::Setup(const QString& value, const QString& listName, int state, int helpContext, bool canEdit) {
  FHelpContext = helpContext;
  FResultCode = state;
  FFix->setVisible(canEdit);
  FChoices->setVisible(canEdit);
  FHelp->setEnabled(HelpAvailable());
  FCancel->setText("Cancel");
  FFix->setText(state == bvNotInList ? "Quick Add" : "Make Active");
  setWindowTitle(Q(BadValueCaption(listName.toStdString(), state)));
  FMessage = Q(BadValueMessage(value.toStdString(), listName.toStdString(), state));
  const QFontMetrics metrics(font());
  const int panel = TDlgButtonPanel::PanelHeight;
  const int width = 412;
  FMessageRect = FitMessageRect(metrics, FMessage, 60, 15, width - 10);
  int height = metrics.height() + FMessageRect.bottom() + 1 + panel + 10;
  setFixedSize(width, height);
  FPanel->setGeometry(0, height - panel, width, panel);
  FPanel->ArrangeButtons();
  update();
}

void TBadValueForm::paintEvent(QPaintEvent* event) {
  QDialog::paintEvent(event);
  QPainter painter(this);
  painter.setPen(Qt::black);
  painter.drawText(FMessageRect, MessageTextFlags(), FMessage);
}

// --------------------------------------------------------------- TProgressForm

namespace {
// The gauge width is a minimum: it gives a form at least 199 + 2 * 14 = 227 wide, and Arrange
// stretches the gauge with the form.
constexpr int GaugeLeft = 14, GaugeTop = 10, GaugeWidth = 199, GaugeHeight = 19;
constexpr int CancelWidth = 100, CancelHeight = 25;
}   // namespace

TProgressForm::TProgressForm(QWidget* parent) : QDialog(parent) {
  setWindowTitle("Searching...");
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::CustomizeWindowHint | Qt::WindowStaysOnTopHint);
  setWindowModality(Qt::ApplicationModal);
  setFont(DialogFont(13));
  setCursor(Qt::WaitCursor);
  FGauge = new QProgressBar(this);
  FGauge->setGeometry(GaugeLeft, GaugeTop, GaugeWidth, GaugeHeight);
  FGauge->setRange(0, 100);
  FGauge->setTextVisible(false);
  FText = new QLabel(this);
  FText->setObjectName("ProgressText");
  FText->hide();
  FNote = new QLabel(this);
  FNote->setObjectName("ProgressNote");
  FNote->setWordWrap(true);
  FNote->hide();
  FCancelButton = new QPushButton("Cancel", this);
  FCancelButton->setToolTip("Cancel Search");
  // The form shows the wait cursor; the arrow marks the one place that takes a click.
  FCancelButton->setCursor(Qt::ArrowCursor);
  FCancelButton->setAutoDefault(false);
  FCancelButton->resize(CancelWidth, CancelHeight);
  connect(FCancelButton, &QPushButton::clicked, this, &TProgressForm::CancelClick);
  FTimer = new QTimer(this);
  FTimer->setSingleShot(true);
  // The window appears half a second after the start, so work that ends sooner never shows it.
  FTimer->setInterval(500);
  connect(FTimer, &QTimer::timeout, this, &TProgressForm::TimerTick);
}

namespace {
// Counts the progress forms between start and stop. FRunning makes each form count once, even if
// it is started twice or destroyed while still running.
int RunningProgress = 0;
}

TProgressForm::~TProgressForm() {
  if (FRunning) --RunningProgress;
}

int TProgressForm::Running() { return RunningProgress; }

// The form keeps the pointer and writes true through it on Cancel, so the flag must live until
// StopProgress. Null means that the work cannot be cancelled, and the button is hidden. A form can
// be started again; texts, gauge and width begin afresh.
void TProgressForm::StartProgress(const QString& caption, bool* cancelFlag, int maximum) {
  if (!FRunning) ++RunningProgress;
  FRunning = true;
  FMaximum = maximum;
  // A maximum of 0 shows a busy gauge; steps are not counted then.
  FGauge->setRange(0, std::max(0, maximum));
  FGauge->setValue(0);
  // No real percentage is -1, so the first call at 0 percent is not taken for a repeat.
  FLastPercent = -1;
  setWindowTitle(caption);
  FCancelFlag = cancelFlag;
  if (cancelFlag) *cancelFlag = false;
  FCancelButton->setVisible(cancelFlag != nullptr);
  FText->clear();
  FText->hide();
  FNote->clear();
  FNote->hide();
  FWidth = 0;
  Arrange();
  FTimer->start();
}

// The text also becomes the window title. An empty text hides the line but leaves the title as it
// was.
void TProgressForm::SetText(const QString& text) {
  FText->setText(text);
  FText->setVisible(!text.isEmpty());
  if (!text.isEmpty()) setWindowTitle(text);
  Arrange();
}

void TProgressForm::SetNote(const QString& text) {
  FNote->setText(text);
  FNote->setVisible(!text.isEmpty());
  Arrange();
}

void TProgressForm::Arrange() {
  constexpr int NoteHeight = 40;
  // Wide enough for the text, and for the caption in a title bar (whose
  // font and buttons the window manager chooses: a margin for both).
  const QFontMetrics metrics(font());
  int width = 2 * GaugeLeft + GaugeWidth;
  if (FText->isVisibleTo(this)) width = std::max(width, metrics.horizontalAdvance(FText->text()) + 2 * GaugeLeft + 8);
  // A title measuring 120 pixels asks for 120 * 5 / 4 + 100 = 250, more than the 227 the gauge
  // needs. The screen limit below keeps a long one to three quarters of the available width.
  width = std::max(width, metrics.horizontalAdvance(windowTitle()) * 5 / 4 + 100);
  if (const QScreen* screen = this->screen()) width = std::min(width, screen->availableGeometry().width() * 3 / 4);
  // Within one run the form only gets wider, so it does not jump back and forth as the texts
  // change. StartProgress resets this.
  FWidth = std::max(FWidth, width);
  width = FWidth;
  // The parts are stacked downwards and hidden ones take no room. Gauge and Cancel alone give 10 +
  // 19 + 10 + 25 + 10 = 74 pixels.
  int y = GaugeTop;
  FGauge->setGeometry(GaugeLeft, y, width - 2 * GaugeLeft, GaugeHeight);
  y += GaugeHeight + GaugeTop;
  if (FText->isVisibleTo(this)) {
    const int height = metrics.height() + 2;
    FText->setGeometry(GaugeLeft, y, width - 2 * GaugeLeft, height);
    y += height + GaugeTop;
  }
  if (FCancelButton->isVisibleTo(this)) {
    FCancelButton->move((width - CancelWidth) / 2, y);
    y += CancelHeight + GaugeTop;
  }
  if (FNote->isVisibleTo(this)) {
    FNote->setGeometry(10, y, width - 20, NoteHeight);
    y += NoteHeight + 6;
  }
  setFixedSize(width, y);
}

void TProgressForm::TimerTick() {
  FTimer->stop();
  show();
  raise();
}

// Of 200 steps, step 30 is 15 percent and moves the gauge; step 33 is 16 percent and does not. The
// product is taken in 64 bits because position * 100 passes the int range above about 21 million.
// Events run inside this call, so Cancel may have set the caller's flag by the time it returns,
// and the caller should test it then.
void TProgressForm::SetProgress(int position) {
  if (FMaximum <= 0) return;
  int percent = static_cast<int>(static_cast<long long>(position) * 100 / FMaximum);
  if (percent == FLastPercent) return;
  FLastPercent = percent;
  if (percent % 5 != 0) return;
  FGauge->setValue(position);
  // Once the window shows it is modal and only its Cancel takes input;
  // before, no click may start a second command inside this one.
  QCoreApplication::processEvents(isVisible() ? QEventLoop::AllEvents : QEventLoop::ExcludeUserInputEvents);
}

// May be called more than once, since FRunning guards the count. Dropping the pointer keeps a
// later click from writing to a variable that may be gone.
void TProgressForm::StopProgress() {
  if (FRunning) --RunningProgress;
  FRunning = false;
  FTimer->stop();
  FCancelFlag = nullptr;
  hide();
}

// Only asks for the end: the work goes on until the caller sees the flag, and the form counts as
// running until StopProgress. Stopping the timer keeps the window from appearing after the cancel.
void TProgressForm::CancelClick() {
  if (FCancelFlag) *FCancelFlag = true;
  FTimer->stop();
  hide();
}

// The base method is not called, so without a Cancel button Escape leaves the window open.
void TProgressForm::reject() {
  // Escape cancels only when there is a Cancel button.
  if (FCancelFlag && FCancelButton->isVisible()) CancelClick();
}

void TProgressForm::closeEvent(QCloseEvent* event) {
  // The window has no close box; a close from elsewhere only stops the timer.
  FTimer->stop();
  event->accept();
}

// ------------------------------------------------------------------ routines

void ShowErrorMessage(const std::string& caption, const std::string& message, int helpContext) {
  if (ShowsForms()) {
    TErrorForm form(DialogParent());
    form.SetupError(Q(caption), Q(message), helpContext);
    ExecModal(form);
    return;
  }
  ShowMsgBox(caption, message, mtError, 0, mbOK);
}

// Answers mrYes, mrNo or mrCancel from the form. The checked value goes in and comes back out only
// when the box was shown; the message box has no check box, so it leaves the value alone and uses
// its own button captions.
int ShowQuestionForm(const std::string& caption, const std::string& message, const std::string& yesCaption,
                     int helpContext, bool& checked, const std::string& checkCaption, const std::string& noCaption) {
  if (ShowsForms()) {
    TErrorForm form(DialogParent());
    form.SetupQuestion(Q(caption), Q(message), Q(yesCaption), helpContext, checked, Q(checkCaption), Q(noCaption));
    int result = ExecModal(form);   // closing the window is Cancel
    // The form is closed by now, so isVisible would be false; isVisibleTo tells whether the box
    // was part of the form.
    if (form.ConfirmCheck()->isVisibleTo(&form)) checked = form.ConfirmCheck()->isChecked();
    return result;
  }
  return DialogService().MessageBox({caption, message, TMsgIcon::Question, mbYes | mbNo | mbCancel});
}

// Any state other than bvNotInList reads as inactive: for "Customer" the captions are "Customer
// Not Found" and "Customer Is Inactive".
std::string BadValueCaption(const std::string& listName, int state) {
  return listName + (state == bvNotInList ? " Not Found" : " Is Inactive");
}

std::string BadValueMessage(const std::string& value, const std::string& listName, int state) {
  if (state == bvNotInList) return "'" + value + "' is not in the '" + listName + "' list.";
  return "'" + value + "' is inactive and can no longer be used in the '" + listName + "' list.";
}

// Returns bvQuickAdd, bvMakeActive or bvSetup for a choice, and the state itself when the user
// cancels. An unknown state is turned into bvInactive first, so it never comes back to the caller.
int ShowBadValueForm(const std::string& value, const std::string& listName, int state, int helpContext, bool canEdit) {
  if (state != bvNotInList) state = bvInactive;
  if (ShowsForms()) {
    TBadValueForm form(DialogParent());
    form.Setup(Q(value), Q(listName), state, helpContext, canEdit);
    ExecModal(form);
    return form.ResultCode();
  }
  // As a message box: Yes is the first choice (add or make active), No is
  // "Setup", Cancel leaves the state.
  TMsgDlgButtons buttons = canEdit ? (mbYes | mbNo | mbCancel) : mbCancel;
  int answer = DialogService().MessageBox(
      {BadValueCaption(listName, state), BadValueMessage(value, listName, state), TMsgIcon::Warning, buttons});
  // The same pairing as the form's first button, so callers need not know which way the question
  // was shown.
  if (answer == mrYes) return state == bvNotInList ? bvQuickAdd : bvMakeActive;
  if (answer == mrNo) return bvSetup;
  return state;
}
