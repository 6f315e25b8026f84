/*
 * Builds the mail window, sends the composed mail on a thread of its own and tells the outcome in
 * the window. Send takes recipients, text and files from the controls while still on the window's
 * thread, then hands the built mail to the worker, which touches no control. The client's reports
 * and the worker's end come back as queued calls to Progress, AnswerLate and Finished, so
 * FSending, FAwaitingAnswer and FLate change on the window's thread alone. Finished is the one way
 * out of a send and undoes what Send set up. FAttachments and the rows of FListView must keep the
 * same order, since a row number is used as the index of its file.
 */
#include "views/SMTPForm.h"

#include "ViewInstall.h"
#include "client/ClientHost.h"
#include "controls/ButtonPanels.h"
#include "controls/Buttons.h"
#include "controls/FormGlobals.h"
#include "controls/FormPlacement.h"
#include "controls/RecipientBox.h"
#include "controls/VeskForm.h"
#include "data/Globals.h"
#include "data/KestroDB.h"
#include "data/MailInfo.h"
#include "data/MsgBox.h"
#include "data/SMTPMail.h"
#include "data/VeskTrace.h"
#include "data/VeskUtil.h"
#include "platform/DialogService.h"
#include "platform/QtText.h"
#include "platform/RegistryIni.h"
#include "views/MailUtil.h"
#include "views/SelNames.h"

#include <QApplication>
#include <QDragMoveEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QMimeData>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QStyle>
#include <QUrl>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <optional>
#include <set>
#include <tuple>
#include <utility>

void InstallMailComposer() {}

namespace {

// The first local file of a drop; empty when there is none.
QString DroppedFile(const QMimeData* data) {
  // Web links also count as URLs, so hasUrls alone does not prove a file. A drop of links only
  // gives an empty name, which callers take as "not for us".
  if (!data || !data->hasUrls()) return {};
  for (const QUrl& url : data->urls())
    if (url.isLocalFile()) return url.toLocalFile();
  return {};
}

// The icon the desktop gives the file; the plain file icon when it has none.
QIcon FileIcon(const QString& path, QStyle* style) {
  QIcon icon = QFileIconProvider().icon(QFileInfo(path));
  // An icon can be non-null and still hold no picture, so both tests are made before each
  // fallback. The style's own icon comes last.
  if (icon.isNull() || icon.availableSizes().isEmpty()) icon = QFileIconProvider().icon(QFileIconProvider::File);
  if (icon.isNull() || icon.availableSizes().isEmpty()) icon = style->standardIcon(QStyle::SP_FileIcon);
  return icon;
}

// "address (reply)" of the transport's report: the reply.
std::string ReplyOf(const std::string& refused, const std::string& address) {
  if (refused.size() < address.size() + 3) return refused;
  return refused.substr(address.size() + 2, refused.size() - address.size() - 3);
}

void ShowMailError(const std::string& text) { ShowMsgBox("Mail Error", text, mtError, 0, mbOK); }

// Pixels from the top of one header row to the top of the next: LayoutHeader makes the controls 24
// high, which leaves a gap of 4.
constexpr int RowStep = 28;

}   // namespace

// What the sending thread hands back.
struct TSMTPForm::TResult {
  // The worker fills these fields before it queues Finished, and Finished joins the thread before
  // it reads them, so they need no lock.
  bool Canceled = false;
  bool Unanswered = false;   // the server had the whole mail and did not answer
  std::string Error;
  TSmtpReport Report;
  TStringList Rejected;                  // recipient items that are not mail addresses
};

// BuildWindow must come first, as it creates the actions that are checked below. A changed check
// mark already lays out the header; the call of LayoutHeader covers the case where neither
// changes.
TSMTPForm::TSMTPForm(QWidget* parent) : QDialog(parent) {
  setObjectName("SMTPForm");
  setWindowTitle("Mail Message");
  setAcceptDrops(true);
  BuildWindow();
  if (AppInfo.Registry) {
    FCCAction->setChecked(AppInfo.Registry->ReadBool(MailFormSection, "CC", false));
    FBCCAction->setChecked(AppInfo.Registry->ReadBool(MailFormSection, "BCC", false));
  }
  LayoutHeader();
  resize(560, 420);
}

// A std::thread destroyed while joinable ends the program, so the worker is joined here. It may be
// sending or waiting for the server's answer, hence both Cancel and StopWaiting before the join. A
// Finished still queued dies with the window, so the wait cursor set by Send is restored here.
TSMTPForm::~TSMTPForm() {
  if (FWorker.joinable()) {
    if (FClient) {
      FClient->Cancel();
      FClient->StopWaiting();
    }
    FWorker.join();
  }
  if (FSending) QApplication::restoreOverrideCursor();
  if (FRegIni) {
    // The child actions still exist at this point: Qt deletes them only after this body has run,
    // so CCShown and BCCShown can read them.
    FRegIni->WriteBool(MailFormSection, "CC", CCShown());
    FRegIni->WriteBool(MailFormSection, "BCC", BCCShown());
    SaveFormPlacement(this, FRegIni, MailFormSection, true);
  }
}

void TSMTPForm::BuildWindow() {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  // A hint may hold a short and a long text parted by "|"; one feeds the tool tip, the other the
  // status bar.
  auto hinted = [](QAction* action, const QString& hint) {
    action->setToolTip(GetShortHint(hint));
    action->setStatusTip(GetLongHint(hint));
    return action;
  };
  auto* menus = new QMenuBar(this);
  layout->setMenuBar(menus);
  QMenu* file = menus->addMenu("&File");
  file->setObjectName("File1");
  file->menuAction()->setStatusTip("Send, Cancel, Attach files, or close Mail");
  FSendAction = hinted(file->addAction("&Send"), "Send Mail|Sends the mail");
  FSendAction->setObjectName("Send1");
  FCancelAction = hinted(file->addAction("&Cancel"), "Cancel Mail|Cancels the mail send in progress");
  FCancelAction->setObjectName("Cancel1");
  FAttachAction = hinted(file->addAction("&Attach"), "Attach File|Attaches a file to the mail");
  FAttachAction->setObjectName("Attach1");
  FDeleteAction = hinted(file->addAction("Deleted Attachment"), "Deletes the selected mail attachement");
  FDeleteAction->setObjectName("DeleteAttachment1");
  FDeleteAction->setShortcut(QKeySequence::Delete);
  // With this context Delete works only while the attachment list, to which the action is added
  // below, has the focus. A wider context would take the key from the text fields.
  FDeleteAction->setShortcutContext(Qt::WidgetShortcut);
  file->addSeparator();
  FCloseAction = hinted(file->addAction("&Close"), "Closes the mail window");
  FCloseAction->setObjectName("Close1");
  FCloseAction->setShortcut(QKeySequence(Qt::ALT | Qt::Key_F4));
  connect(FSendAction, &QAction::triggered, this, [this] { Send(); });
  connect(FCancelAction, &QAction::triggered, this, [this] { CancelSend(); });
  connect(FAttachAction, &QAction::triggered, this, [this] { AttachClick(); });
  connect(FDeleteAction, &QAction::triggered, this, [this] { DeleteAttachment(); });
  connect(FCloseAction, &QAction::triggered, this, [this] { close(); });

  // The edit commands act on the control with the focus.
  auto onFocus = [](const char* method) {
    // The slot is looked up by name at run time, so the same code serves line edits, the body and
    // the address boxes. When the focused widget has no such slot, nothing is called.
    if (QWidget* focus = QApplication::focusWidget()) QMetaObject::invokeMethod(focus, method);
  };
  QMenu* edit = menus->addMenu("&Edit");
  edit->setObjectName("Edit1");
  edit->menuAction()->setStatusTip("Cut, copy, or paste selection");
  QAction* cut = hinted(edit->addAction("Cu&t"), "Cut|Cuts the selection and puts it on the Clipboard");
  cut->setObjectName("Cut1");
  QAction* copy = hinted(edit->addAction("&Copy"), "Copy|Copies the selection and puts it on the Clipboard");
  copy->setObjectName("Copy1");
  QAction* paste = hinted(edit->addAction("&Paste"), "Paste|Inserts the contents of the Clipboard");
  paste->setObjectName("Paste1");
  connect(cut, &QAction::triggered, this, [onFocus] { onFocus("cut"); });
  connect(copy, &QAction::triggered, this, [onFocus] { onFocus("copy"); });
  connect(paste, &QAction::triggered, this, [onFocus] { onFocus("paste"); });

  QMenu* view = menus->addMenu("&View");
  view->setObjectName("View1");
  view->menuAction()->setStatusTip("View large buttons, Copy, and Blind Copy fields");
  QAction* large = view->addAction("&Large Buttons");
  large->setObjectName("LargeButtons1");
  FCCAction = hinted(view->addAction("&CC"), "Shows or hides the CC field");
  FCCAction->setObjectName("CC1");
  FCCAction->setCheckable(true);
  FBCCAction = hinted(view->addAction("&BCC"), "Shows or hides the BCC field");
  FBCCAction->setObjectName("BCC1");
  FBCCAction->setCheckable(true);
  // toggled also fires when code changes the check mark, so SetCCShown, SetBCCShown and the
  // constructor get the new layout without asking for it.
  connect(FCCAction, &QAction::toggled, this, [this] { LayoutHeader(); });
  connect(FBCCAction, &QAction::toggled, this, [this] { LayoutHeader(); });

  FToolPanel = new TButtonPanel(this);
  FToolPanel->setObjectName("ToolPanel");
  layout->addWidget(FToolPanel);
  // A tool button has no handler of its own: it triggers the menu action and copies the action's
  // enabled state whenever that changes. EnableCommands therefore needs to set the actions only.
  auto button = [this](const char* name, const QString& caption, const QString& hint, QStyle::StandardPixmap icon,
                       QAction* action) {
    TSpeedBtn* item = FToolPanel->AddToolButton(name, caption, hint);
    item->SetGlyph(style()->standardIcon(icon).pixmap(16, 16));
    item->SetOnClick([action] { action->trigger(); });
    connect(action, &QAction::changed, item, [item, action] { item->setEnabled(action->isEnabled()); });
    return item;
  };
  button("SendButton", "Send", "Send Mail|Sends the mail", QStyle::SP_ArrowForward, FSendAction);
  button("CancelButton", "Cancel ", "Cancel Mail|Cancels the mail send in progress", QStyle::SP_BrowserStop,
         FCancelAction);
  button("AttachButton", "Attach", "Attach File|Attaches a file to the mail", QStyle::SP_FileIcon, FAttachAction);
  button("CutButton", "Cut", "Cut|Cuts the selection and puts it on the Clipboard", QStyle::SP_DialogDiscardButton,
         cut);
  button("CopyButton", "Copy", "Copy|Copies the selection and puts it on the Clipboard", QStyle::SP_FileLinkIcon, copy);
  button("PasteButton", "Paste", "Paste|Inserts the contents of the Clipboard", QStyle::SP_DialogApplyButton, paste);
  FToolPanel->SetBigButtonMenuItem(large);
  FToolPanel->SetLargeButtons(true);
  large->setChecked(true);
  FToolPanel->ArrangeButtons();
  // This stands after the buttons are made because they learn of the state only through the
  // action's changed signal. Disabled earlier, the action would leave its button enabled.
  FCancelAction->setEnabled(false);

  // The header: one row each for To, CC, BCC and the subject, placed by
  // LayoutHeader.
  FHeader = new QWidget(this);
  FHeader->setObjectName("HeaderPanel");
  FHeader->installEventFilter(this);
  layout->addWidget(FHeader);
  auto addressRow = [this](const char* buttonName, const QString& caption, const char* boxName) {
    auto* rowButton = new QPushButton(caption, FHeader);
    rowButton->setObjectName(buttonName);
    // Push buttons in a QDialog are auto-default, so without this Enter in the subject line could
    // press one and open the name selection.
    rowButton->setAutoDefault(false);
    auto* box = new TVeskAddrBox(FHeader);
    box->setObjectName(boxName);
    // The box is one row of 24 pixels, too low for a scroll bar.
    box->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    connect(rowButton, &QPushButton::clicked, this, [this, box] { SelectNamesFor(box); });
    return std::make_pair(rowButton, box);
  };
  std::tie(FSendToBtn, FToEdit) = addressRow("SendToBtn", "Send To&...", "ToEdit");
  std::tie(FCCBtn, FCCEdit) = addressRow("CCBtn", "&CC...", "CCEdit");
  std::tie(FBCCBtn, FBCCEdit) = addressRow("BCCBtn", "&BCC...", "BCCEdit");
  FSubjectLabel = new QLabel("Subject:", FHeader);
  FSubjectLabel->setObjectName("SubjectLabel");
  FSubjectEdit = new QLineEdit(FHeader);
  FSubjectEdit->setObjectName("SubjectEdit");
  FSubjectLabel->setBuddy(FSubjectEdit);

  FBodyMemo = new QPlainTextEdit(this);
  FBodyMemo->setObjectName("BodyMemo");
  QFont font("Courier New");
  font.setStyleHint(QFont::Monospace);
  FBodyMemo->setFont(font);
  // Drag and drop events of a scrolling widget arrive at its viewport, so the filter is set there
  // and eventFilter compares with viewport().
  FBodyMemo->viewport()->installEventFilter(this);
  layout->addWidget(FBodyMemo, 1);

  FAttachFrame = new QWidget(this);
  FAttachFrame->setObjectName("AttachFrame");
  auto* attachLayout = new QVBoxLayout(FAttachFrame);
  attachLayout->setContentsMargins(2, 2, 2, 2);
  FListView = new QListWidget(FAttachFrame);
  FListView->setObjectName("ListView1");
  FListView->setViewMode(QListView::IconMode);
  FListView->setIconSize(QSize(32, 32));
  FListView->setResizeMode(QListView::Adjust);
  // The person cannot drag the icons about, so what is seen keeps the order of FAttachments.
  FListView->setMovement(QListView::Static);
  FListView->setFixedHeight(78);
  FListView->viewport()->installEventFilter(this);
  FListView->addAction(FDeleteAction);
  connect(FListView, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) { OpenAttachment(item); });
  attachLayout->addWidget(FListView);
  FAttachFrame->hide();
  layout->addWidget(FAttachFrame);

  FStatusBar = new QStatusBar(this);
  FStatusBar->setObjectName("StatusBar");
  FStatusLabel = new QLabel(FStatusBar);
  FStatusLabel->setObjectName("StatusText");
  FStatusBar->addWidget(FStatusLabel, 1);
  FProgressBar = new QProgressBar(FStatusBar);
  FProgressBar->setObjectName("ProgressBar1");
  FProgressBar->setRange(0, 100);
  FProgressBar->setMaximumWidth(150);
  FProgressBar->hide();
  FStatusBar->addPermanentWidget(FProgressBar);
  // Why the window does not close yet: a note of the window's own, never a
  // box that could outlive it, gone when the send ends.
  FCloseNote = new QWidget(this);
  FCloseNote->setObjectName("CloseNote");
  auto* noteLayout = new QHBoxLayout(FCloseNote);
  noteLayout->setContentsMargins(6, 4, 6, 4);
  FCloseNoteIcon = new QLabel(FCloseNote);
  FCloseNoteIcon->setObjectName("CloseNoteIcon");
  noteLayout->addWidget(FCloseNoteIcon);
  FCloseNoteText = new QLabel(FCloseNote);
  FCloseNoteText->setObjectName("CloseNoteText");
  FCloseNoteText->setWordWrap(true);
  noteLayout->addWidget(FCloseNoteText, 1);
  FCloseNote->hide();
  layout->addWidget(FCloseNote);
  layout->addWidget(FStatusBar);
}

// Any kind other than mtInformation shows the warning icon. A second call replaces the text of a
// note that is already up; Finished hides it.
void TSMTPForm::ShowCloseNote(const QString& text, int kind) {
  FCloseNoteKind = kind;
  const QStyle::StandardPixmap icon =
      kind == mtInformation ? QStyle::SP_MessageBoxInformation : QStyle::SP_MessageBoxWarning;
  FCloseNoteIcon->setPixmap(style()->standardIcon(icon).pixmap(24, 24));
  FCloseNoteText->setText(text);
  FCloseNote->show();
}

// isVisible is also false while the window itself is not shown, so the text is empty then too.
QString TSMTPForm::CloseNote() const { return FCloseNote->isVisible() ? FCloseNoteText->text() : QString(); }

// Places the rows from the top down and sets the header's height to fit. With both copy rows
// hidden the subject is at 32 and the height 64; with both shown they are 88 and 120. The new
// height brings another Resize event and so another call through eventFilter, but nothing here
// depends on the height, so the second pass gives the same numbers and it ends.
void TSMTPForm::LayoutHeader() {
  if (!FHeader) return;
  // The lower limits keep sizes positive before the window has its real width. At width 560 with a
  // button width of 75, the boxes start at 93 and are 461 wide, which leaves 6 at the right.
  const int width = std::max(FHeader->width(), 200);
  const int buttonWidth = std::max(FSendToBtn->sizeHint().width(), 75);
  const int boxLeft = buttonWidth + 18;
  const int boxWidth = std::max(40, width - boxLeft - 6);
  int top = 4;
  // top is taken by reference and moves on only for a shown row, so a hidden row leaves no gap.
  auto place = [&](QWidget* left, QWidget* box, bool shown) {
    left->setVisible(shown);
    box->setVisible(shown);
    if (!shown) return;
    left->setGeometry(8, top, buttonWidth, 24);
    box->setGeometry(boxLeft, top, boxWidth, 24);
    top += RowStep;
  };
  place(FSendToBtn, FToEdit, true);
  place(FCCBtn, FCCEdit, CCShown());
  place(FBCCBtn, FBCCEdit, BCCShown());
  const int subjectTop = top;
  place(FSubjectLabel, FSubjectEdit, true);
  // Overrides the place just given to the label: 4 lower and 18 high, to stand level with the text
  // in the edit.
  FSubjectLabel->setGeometry(8, subjectTop + 4, buttonWidth, 18);
  FHeader->setFixedHeight(subjectTop + RowStep + 4);
}

bool TSMTPForm::CCShown() const { return FCCAction->isChecked(); }
bool TSMTPForm::BCCShown() const { return FBCCAction->isChecked(); }
void TSMTPForm::SetCCShown(bool on) { FCCAction->setChecked(on); }
void TSMTPForm::SetBCCShown(bool on) { FBCCAction->setChecked(on); }

QString TSMTPForm::StatusText() const { return FStatusLabel->text(); }
void TSMTPForm::SetStatus(const QString& text) { FStatusLabel->setText(text); }

void TSMTPForm::showEvent(QShowEvent* event) {
  // The saved placement is restored at the first showing only; a window hidden and shown again
  // stays where the person put it.
  if (!FPlaced) {
    FPlaced = true;
    RestoreFormPlacement(this, FRegIni, MailFormSection, true);
    setResult(mrCancel);
  }
  QDialog::showEvent(event);
  LayoutHeader();
}

bool TSMTPForm::eventFilter(QObject* watched, QEvent* event) {
  if (watched == FHeader && event->type() == QEvent::Resize) {
    LayoutHeader();
    // The header still has to handle its own resize, so the event is passed on.
    return false;
  }
  // Files dropped on the body or the attachments are attachments, not text.
  const bool dropTarget =
      (FBodyMemo && watched == FBodyMemo->viewport()) || (FListView && watched == FListView->viewport());
  if (dropTarget && (event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove)) {
    // QDragEnterEvent derives from QDragMoveEvent, so one cast serves both events. Drags without a
    // local file fall through to the control, so text can still be dropped into the body.
    auto* drag = static_cast<QDragMoveEvent*>(event);
    if (!DroppedFile(drag->mimeData()).isEmpty()) {
      drag->acceptProposedAction();
      return true;
    }
  }
  if (dropTarget && event->type() == QEvent::Drop) {
    auto* drop = static_cast<QDropEvent*>(event);
    if (!DroppedFile(drop->mimeData()).isEmpty()) {
      // The same path as a drop on the rest of the window. Returning true keeps the body from
      // inserting the file's name as text.
      dropEvent(drop);
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

void TSMTPForm::dragEnterEvent(QDragEnterEvent* event) {
  if (!DroppedFile(event->mimeData()).isEmpty()) event->acceptProposedAction();
}

void TSMTPForm::dropEvent(QDropEvent* event) {
  const QString file = DroppedFile(event->mimeData());
  if (file.isEmpty()) return;
  event->acceptProposedAction();
  // The mail under way was built from the files as they were, so the list does not change until it
  // ends; the beep tells that the file was not taken.
  if (FSending) {
    QApplication::beep();
    return;
  }
  // Only the first of several files is taken.
  AddAttachment(file.toStdString());
}

// ---- attachments ----------------------------------------------------------------

void TSMTPForm::AddAttachment(const std::string& path) {
  // Add appends, and the item made with FListView as its parent is appended too, so both lists
  // grow at the same end.
  FAttachments.Add(path);
  const QString name = Q(path);
  auto* item = new QListWidgetItem(MarkedIcon(FileIcon(name, style()), QStyle::SP_FileLinkIcon),
                                   QFileInfo(name).fileName() + "\n" + AttachedCaption, FListView);
  item->setToolTip(name + "\n(attached to the mail as a file)");
  FAttachFrame->show();
}

void TSMTPForm::SetBodyDocument(const std::string& path) {
  // There is at most one body document and it is at index 0. With files A and B, setting X gives
  // X, A, B; setting Y next gives Y, A, B, as the old body is removed first.
  if (FFirstIsBody) {
    // takeItem hands the item over to the caller, so it must be deleted here.
    delete FListView->takeItem(0);
    FAttachments.Delete(0);
  }
  FAttachments.Insert(0, path);
  const QString name = Q(path);
  auto* item = new QListWidgetItem(MarkedIcon(FileIcon(name, style()), QStyle::SP_FileDialogContentsView),
                                   QFileInfo(name).fileName() + "\n" + InlineCaption);
  item->setToolTip(name + "\n(the body of the mail, shown in it after the message text)");
  // The item was made without a parent, because a parent list would have appended it at the end;
  // insertItem puts it at row 0 and takes ownership.
  FListView->insertItem(0, item);
  FFirstIsBody = true;
  FAttachFrame->show();
}

QIcon TSMTPForm::MarkedIcon(const QIcon& fileIcon, int mark) const {
  // The file's own icon with a small mark in its lower right corner: a
  // page for a document shown in the mail, a link for a file attached.
  QPixmap pixmap(32, 32);
  // A new pixmap has undefined contents, so it is cleared before the icon is drawn over it.
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  fileIcon.paint(&painter, QRect(0, 0, 28, 28));
  painter.setBrush(palette().color(QPalette::Base));
  painter.setPen(palette().color(QPalette::Mid));
  painter.drawRoundedRect(QRect(15, 15, 16, 16), 3, 3);
  // mark is a QStyle::StandardPixmap passed as int. Its picture of 14 pixels sits one pixel inside
  // the 16 pixel frame drawn above.
  style()->standardIcon(QStyle::StandardPixmap(mark)).paint(&painter, QRect(16, 16, 14, 14));
  // The painter has to let go of the pixmap before the icon copies it.
  painter.end();
  return QIcon(pixmap);
}

void TSMTPForm::DeleteAttachment() {
  if (FSending) return;
  const int row = FListView->currentRow();
  // A list can have a current row that is not selected, and that one is not deleted. The row is
  // tested first, so currentItem is not null when it is asked.
  if (row < 0 || row >= FAttachments.Count() || !FListView->currentItem()->isSelected()) return;
  delete FListView->takeItem(row);
  FAttachments.Delete(row);
  // The next file moves up to index 0. With the flag left set, Send would take that ordinary
  // attachment as the body.
  if (row == 0) FFirstIsBody = false;
  FAttachFrame->setVisible(FListView->count() > 0);
}

void TSMTPForm::AttachClick() {
  if (FSending) return;
  TFileDialogRequest request;
  request.Caption = "Select Attachment";
  request.Filter = "All Files (*)";
  for (const std::string& file : DialogService().OpenFileNames(request)) AddAttachment(file);
}

void TSMTPForm::OpenAttachment(QListWidgetItem* item) {
  const int row = FListView->row(item);
  if (row >= 0 && row < FAttachments.Count()) ShellOpenFile(this, FAttachments[row]);
}

void TSMTPForm::SelectNamesFor(TVeskAddrBox* box) { SelectNames(*box, snMailMode, MailSelectNamesHelp); }

// ---- sending --------------------------------------------------------------------------

void TSMTPForm::EnableCommands(bool on) {
  // Close is switched off only as a command; the window's own close still goes through MayClose.
  for (QAction* action : {FSendAction, FAttachAction, FDeleteAction, FCloseAction, FCCAction, FBCCAction})
    action->setEnabled(on);
  // BuildWindow keeps no fields for the three edit actions, so they are found by object name; a
  // renamed action would no longer be switched here.
  for (QAction* action : findChildren<QAction*>())
    if (action->objectName() == "Cut1" || action->objectName() == "Copy1" || action->objectName() == "Paste1")
      action->setEnabled(on);
  FHeader->setEnabled(on);
  FBodyMemo->setEnabled(on);
  FListView->setEnabled(on);
  FCancelAction->setEnabled(!on);
}

void TSMTPForm::Send() {
  if (FSending) return;
  // A mail that may have gone is sent again only when the person says so.
  if (FMaybeSent &&
      ShowMsgBox("Send Again",
                 "This mail may have been delivered already: its server had the whole mail and did not answer.  "
                 "Check with its recipients before you send it again.\r\rSend it again?",
                 mtConfirmation, 0, mbYes | mbNo) != mrYes)
    return;
  // The question is settled for this try. Finished sets the flag again if this one goes unanswered
  // too.
  FMaybeSent = false;
  // State, commands and wait cursor are set before anything can fail. Override cursors stack, so
  // each send that gets this far must reach Finished once, or the cursor stays.
  FSending = true;
  EnableCommands(false);
  QApplication::setOverrideCursor(Qt::WaitCursor);
  // Shared between this method, the worker and the queued call, so it lives until the last of them
  // is done with it.
  auto result = std::make_shared<TResult>();
  std::shared_ptr<TStreamedMail> built;
  try {
    // Hidden copy rows send nothing.
    const std::string cc = CCShown() ? ResolveRecipients(FCCEdit->GetAddresses()) : std::string();
    const std::string bcc = BCCShown() ? ResolveRecipients(FBCCEdit->GetAddresses()) : std::string();
    const std::string to = ResolveRecipients(FToEdit->GetAddresses());
    // The parts were chosen when the files came: the text, empty or not,
    // never turns a file into the body or back.
    TComposedMail content;
    // White space is cut from both ends of the text, so a body of blanks only is sent as empty.
    content.Text = FBodyMemo->toPlainText().trimmed().toStdString();
    for (int i = 0; i < FAttachments.Count(); ++i) {
      if (i == 0 && FFirstIsBody)
        content.BodyDocument = FAttachments[i];
      else
        content.Attachments.Add(FAttachments[i]);
    }
    WriteTrace("SMTP", "Send Mail");
    built = BuildComposedMail(ClientHost().People(), LoginInfo.UserName, LoginInfo.FullName, to, cc, bcc,
                              FSubjectEdit->text().toStdString(), content);
  } catch (const std::exception& error) {
    result->Error = error.what();
    // The thread and the client do not exist yet on this path; Finished tests joinable for that
    // reason, and resetting an empty pointer does nothing.
    Finished(result);
    return;
  }
  result->Rejected = built->Rejected;
  FClient = std::make_unique<TSMTPClient>();
  if (MailInfo) {
    FClient->SetServer(MailInfo->SMTPServer());
    FClient->SetTimeout(MailInfo->SMTPTimout());
  }
  // Queued calls run in the window's thread, whichever thread the client reports from. With this
  // as their context, Qt drops those still waiting when the window is destroyed.
  FClient->OnProgress.Add([this](size_t sent, size_t total) {
    QMetaObject::invokeMethod(
        this, [this, sent, total] { Progress(sent, total); }, Qt::QueuedConnection);
  });
  FClient->OnAnswerLate.Add([this](const std::string& text) {
    QMetaObject::invokeMethod(
        this, [this, text] { AnswerLate(text); }, Qt::QueuedConnection);
  });
  SetStatus("Opening connection...");
  // result and built are captured by value, so the mail outlives Send. An exception that left the
  // thread function would end the program, so failures are turned into fields of result.
  FWorker = std::thread([this, result, built] {
    try {
      // The message is written as the server takes it: its files are read
      // a piece at a time, never whole.
      const std::unique_ptr<TMailSource> message = built->Open();
      result->Report = FClient->Send(built->From, built->Recipients, *message);
    } catch (const EMailCanceled&) {
      result->Canceled = true;
    } catch (const EMailUnanswered& error) {
      result->Unanswered = true;
      result->Error = error.what();
    } catch (const std::exception& error) {
      result->Error = error.what();
    }
    // The last thing the worker does, so the join in Finished has next to nothing to wait for.
    QMetaObject::invokeMethod(
        this, [this, result] { Finished(result); }, Qt::QueuedConnection);
  });
}

// Only asks the client to stop. The window stays in its sending state until the worker ends and
// Finished runs, so no flag is reset here.
void TSMTPForm::CancelSend() {
  if (!FSending || !FClient) return;
  // Past the time-out for the answer to the whole mail, Cancel stops the
  // wait: the mail may have been delivered all the same.
  if (FAwaitingAnswer && FLate)
    FClient->StopWaiting();
  else
    FClient->Cancel();
}

void TSMTPForm::AnswerLate(const std::string& text) {
  if (!FSending || !FAwaitingAnswer) return;
  // From now on CancelSend stops the wait instead of cancelling the transfer.
  FLate = true;
  SetStatus(Q(text));
  FStatusLabel->setToolTip(Q(text));
  // The answer may still come; the person may stop waiting for it.
  FCancelAction->setEnabled(true);
  FCancelAction->setStatusTip("Stops waiting for the server's answer; the mail may have been delivered");
}

void TSMTPForm::Progress(size_t sent, size_t total) {
  // A report can still be queued after the send has ended; it must not bring the progress bar
  // back.
  if (!FSending) return;
  // Testing sent > 0 keeps a report of 0 of 0 from passing as a whole mail.
  if (sent > 0 && sent == total) {
    // The server has the whole mail: only its answer is left, and Cancel
    // can no longer keep the mail from going.
    FAwaitingAnswer = true;
    FProgressBar->setValue(100);
    FProgressBar->show();
    FCancelAction->setEnabled(false);
    SetStatus("Waiting for the server's answer...");
    return;
  }
  if (StatusText() != "Sending message...") SetStatus("Sending message...");
  // The division rounds down: 999 of 1000 gives 99, so 100 appears only through the branch above.
  // A total of 0 gives 0 instead of a division by zero.
  const int percent = total ? int(sent * 100 / total) : 0;
  FProgressBar->setValue(percent);
  if (percent > 0) FProgressBar->show();
}

void TSMTPForm::Finished(const std::shared_ptr<TResult>& result) {
  // The join comes before the client is reset, because the worker uses the client. It also frees
  // FWorker for the next Send: assigning to a joinable std::thread ends the program.
  if (FWorker.joinable()) FWorker.join();
  FClient.reset();
  // The window is back in its idle state before any message box below opens, so no box appears
  // under a wait cursor or with the commands off.
  FSending = false;
  FAwaitingAnswer = false;
  FLate = false;
  EnableCommands(true);
  // AnswerLate may have changed this tip and the label's tool tip, so both are put back.
  FCancelAction->setStatusTip(GetLongHint("Cancel Mail|Cancels the mail send in progress"));
  FStatusLabel->setToolTip({});
  FCloseNote->hide();
  FProgressBar->hide();
  QApplication::restoreOverrideCursor();
  // The returns below leave FSent false, so the window stays open with its contents and MayClose
  // asks before they are discarded.
  if (result->Canceled) {
    SetStatus("Operation has been canceled");
    return;
  }
  if (result->Unanswered) {
    // Never told as unsent: another Send asks first.
    FMaybeSent = true;
    SetStatus("The mail may have been delivered");
    WriteTrace("SMTP", "Mail Unanswered: " + result->Error);
    ShowMsgBox("Mail May Have Been Sent", result->Error, mtWarning, 0, mbOK);
    return;
  }
  if (!result->Error.empty()) {
    SetStatus({});
    WriteTrace("SMTP", "Mail Error: " + result->Error);
    ShowMailError(result->Error);
    return;
  }
  // Each recipient left out is told with the reason, in one box that says
  // who got the mail too.
  const TSmtpReport& report = result->Report;
  std::string notSentText;
  // Lower case, so that the same address in different case counts once and KeepRecipients can
  // compare without regard to case.
  std::set<std::string> notSent;
  for (const std::string& item : result->Rejected) {
    notSentText += "Cannot send mail to: " + item + "\rnot a mail address\r\r";
    notSent.insert(LowerCase(item));
  }
  // Refused and RefusedAddresses are read in step by index; the double limit guards against lists
  // of different length.
  for (size_t i = 0; i < report.RefusedAddresses.size() && i < report.Refused.size(); ++i) {
    notSentText += "Cannot send mail to: " + report.RefusedAddresses[i] + "\r" +
                   ReplyOf(report.Refused[i], report.RefusedAddresses[i]) + "\r\r";
    notSent.insert(LowerCase(report.RefusedAddresses[i]));
  }
  FProgressBar->setValue(0);
  if (notSent.empty()) {
    WriteTrace("SMTP", "Mail Sent");
    SetStatus("Message sent");
    FSent = true;
    // done does not pass through reject, so the person is not asked about discarding a mail that
    // has been sent.
    done(mrOk);
    return;
  }
  const std::vector<std::string>& got = report.Delivered;
  // With three delivered, one refused and one rejected item, the status reads "Message sent to 3
  // of 5 recipients".
  const size_t all = got.size() + notSent.size();
  WriteTrace("SMTP", "Mail Sent to " + JoinText(got, "; ") + ", not to " + std::to_string(notSent.size()));
  // The window stays for another try, with only the recipients who did not
  // get the mail: the others never get it twice.
  KeepRecipients(notSent);
  SetStatus(Q("Message sent to " + std::to_string(got.size()) + " of " + std::to_string(all) + " recipients"));
  ShowMailError("The mail went to: " + JoinText(got, "; ") + "\r\r" + notSentText);
}

// Cuts the shown boxes down to the items whose resolved address is in the set, which must hold
// lower-case text. Items keep their order and the form they were typed in; a box with no match
// becomes empty.
void TSMTPForm::KeepRecipients(const std::set<std::string>& addresses) {
  std::vector<TVeskAddrBox*> boxes{FToEdit};
  // A hidden row sent nothing: it stays as it is.
  if (CCShown()) boxes.push_back(FCCEdit);
  if (BCCShown()) boxes.push_back(FBCCEdit);
  for (TVeskAddrBox* box : boxes) {
    TStringList items, kept;
    // A box may hold names where the set holds addresses, so each item is resolved again, as Send
    // did, before it is compared.
    SplitItems(items, box->GetAddresses());
    for (const std::string& item : items)
      if (addresses.count(LowerCase(ResolveRecipients(item)))) kept.Add(item);
    box->SetAddresses(kept.Join("; "));
  }
}

// ---- closing ----------------------------------------------------------------------------

bool TSMTPForm::MayClose() {
  // Told in the window, not in a box: the send may end while the person
  // reads, and the note goes with it.
  if (FSending && FAwaitingAnswer) {
    ShowCloseNote("The server has the whole mail and is still to answer.  Wait for its answer.", mtInformation);
    return false;
  }
  // FSending is also true while the answer is awaited, so this more general test has to come
  // second.
  if (FSending) {
    ShowCloseNote("Transfer in Progress.  Click Cancel button first.", mtWarning);
    return false;
  }
  // FSent is set only when nobody was left out; after a partial send, closing still asks.
  if (FSent) return true;
  return ShowMsgBox("Discard Mail", "Do you want to discard this mail?\r\r", mtConfirmation, 0, mbYes | mbNo) == mrYes;
}

// Closing the window comes here too (QDialog::closeEvent).
void TSMTPForm::reject() {
  // When MayClose says no, nothing happens and the dialog stays visible, on which
  // QDialog::closeEvent ignores the close. Escape arrives here as well, so it meets the same
  // question.
  if (MayClose()) QDialog::reject();
}
