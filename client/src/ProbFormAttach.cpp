// The Attachments page of the work-request window: the files attached to the
// request shown, linked by their path or copied into the database. The rows
// are written and read by the work-request layer (RequestAttachments.h);
// this page shows them, asks the person and opens files. A file is opened
// only through the desktop's associated application (FileOpener), never run:
// a copy goes to the client's private temporary folder first, under a name
// of its own, owner-only and not executable.
#include "client/ProbForm.h"

#include "client/RequestDialogs.h"
#include "controls/AppHandlers.h"
#include "controls/FormGlobals.h"
#include "controls/VeskForm.h"
#include "data/DBIutils.h"
#include "data/FilterTable.h"
#include "data/Globals.h"
#include "data/KestroDB.h"
#include "data/MsgBox.h"
#include "data/Shutdown.h"
#include "data/VeskPerm.h"
#include "data/VeskTrace.h"
#include "data/VeskUtil.h"
#include "engine/Database.h"
#include "platform/PrivateFolder.h"
#include "requests/RequestAttachments.h"
#include "client/ClientHost.h"

#include <QApplication>
#include <QDateTime>
#include <QDesktopServices>
#include <QProcess>
#include <QStandardPaths>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QScopeGuard>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QMimeDatabase>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// Zero-based place of this page in FPages. BuildWindow adds the description, notes and resolution
// pages, then calls BuildRelatedPage and BuildAttachmentsPage; a change in that order must change
// this number too, or RefreshAttachments captions the wrong tab and DropFiles turns to the wrong
// page.
constexpr int AttachPageIndex = 4;
const char* const NotSavedText = "You cannot attach files until the Work Request is saved.";

// The attachment list: the Delete key deletes the selected attachment.
class TAttachListView : public QListWidget {
 public:
  // May stay unset; the key then takes the list's ordinary path.
  std::function<void()> OnDeleteKey;
  using QListWidget::QListWidget;

 protected:
  // The modifiers must be exactly none, so Shift+Delete goes on to the base class like any other
  // key.
  void keyPressEvent(QKeyEvent* event) override {
    if (event->key() == Qt::Key_Delete && event->modifiers() == Qt::NoModifier && OnDeleteKey) {
      event->accept();
      OnDeleteKey();
      return;
    }
    QListWidget::keyPressEvent(event);
  }
};

// A missing permission object counts as having no right, so the page is locked rather than open.
bool MayEditRecords() {
  TVeskPermission* permission = ClientHost().Permission();
  return permission && permission->HasRight(vrEditRecords);
}

// The icon the desktop shows for the file: its own when it exists, else the
// one of its type by the name; none when the desktop has none.
QIcon AttachmentIcon(const std::string& path) {
  const QFileInfo info(QString::fromStdString(path));
  if (info.isFile()) return QFileIconProvider().icon(info);
  // The file is not there to be read, so its type is judged by the extension alone.
  const QMimeType type = QMimeDatabase().mimeTypeForFile(info, QMimeDatabase::MatchExtension);
  // The default type is what Qt answers for an unknown extension; an empty icon is returned for it
  // instead of a generic picture.
  if (!type.isValid() || type.isDefault()) return {};
  return QIcon::fromTheme(type.iconName(), QIcon::fromTheme(type.genericIconName()));
}

}   // namespace

// These names come from RefreshAttachments and not from the list widget, so they are filled even
// when the person lacks the edit right and the list is left empty.
std::vector<std::string> TProbForm::AttachmentNames() const { return FAttachNames; }

std::string TProbForm::AttachmentFolder() {
  const std::string base = TempDir.empty() ? PrivateTempFolder() : RemoveSlash(TempDir);
  return base + "/Attachments";
}

// Creates the controls that FillAttachmentList and the click handlers use without a null check, so
// it has to run before either. FTabAttach must already exist, because its BeforePost event is
// joined here.
void TProbForm::BuildAttachmentsPage() {
  auto* page = new QWidget(FPages);
  page->setObjectName("AttPage");
  auto* box = new QVBoxLayout(page);
  box->setContentsMargins(2, 2, 2, 2);
  box->setSpacing(2);
  auto* list = new TAttachListView(page);
  list->setObjectName("ListView");
  list->setSelectionMode(QAbstractItemView::SingleSelection);
  list->setIconSize(QSize(32, 32));
  list->setWordWrap(false);
  // FDeleteAttachButton is created further down; that is fine because the lambda reads the member
  // when the key is pressed. The key obeys the button's enabled state, so both ways to delete keep
  // one rule.
  list->OnDeleteKey = [this] {
    if (FDeleteAttachButton->isEnabled()) RunGuarded([this] { OleDeleteClick(); });
  };
  FAttachList = list;
  box->addWidget(list, 1);

  // The page's tool panel: its buttons follow the tool bar's hint setting.
  auto* panel = new QWidget(page);
  panel->setObjectName("AttToolPanel");
  auto* row = new QHBoxLayout(panel);
  row->setContentsMargins(0, 0, 0, 0);
  // The button starts as a child of page, but the row layout belongs to panel, so addWidget makes
  // panel its parent.
  auto button = [page, row](const char* name, const QString& caption, const QString& hint) {
    auto* b = new QPushButton(caption, page);
    b->setObjectName(name);
    SetControlHint(b, hint);
    row->addWidget(b);
    return b;
  };
  FAttachButton = button("AttachButton", tr("&Attach..."), tr("Attach|Attaches a file to the Work Request"));
  FOpenAttachButton = button("OpenAttachButton", tr("&Open"), tr("Open|Opens the selected attachment"));
  FDeleteAttachButton = button("DeleteAttachButton", tr("&Delete"), tr("Delete|Deletes the selected attachment"));
  row->addStretch(1);
  // Each pair holds an object name and the address of the member to fill, so both read-only edits
  // are set up by the same lines.
  for (auto [name, edit] : {std::pair{"Att_Updated_by", &FAttUpdatedBy}, std::pair{"Att_Date", &FAttDate}}) {
    *edit = new QLineEdit(page);
    (*edit)->setObjectName(name);
    (*edit)->setReadOnly(true);
    (*edit)->setFocusPolicy(Qt::NoFocus);
    (*edit)->setMinimumWidth(150);
    (*edit)->setMaximumWidth(180);
    row->addWidget(*edit);
  }
  box->addWidget(panel);
  FPages->addTab(page, QString());

  connect(FAttachButton, &QAbstractButton::clicked, this, [this] { RunGuarded([this] { AddAttachmentClick(); }); });
  connect(FOpenAttachButton, &QAbstractButton::clicked, this, [this] { RunGuarded([this] { OleOpenClick(); }); });
  connect(FDeleteAttachButton, &QAbstractButton::clicked, this, [this] { RunGuarded([this] { OleDeleteClick(); }); });
  // The list sends double clicks whatever the state of the Open button, so the button is asked
  // here.
  connect(FAttachList, &QListWidget::itemDoubleClicked, this, [this] {
    if (FOpenAttachButton->isEnabled()) RunGuarded([this] { OleOpenClick(); });
  });
  // The hint is the selected item's caption; the edits show who attached it
  // and when.
  connect(FAttachList, &QListWidget::currentItemChanged, this, [this](QListWidgetItem* item) {
    // The item is null when nothing is current, as after the list is cleared; all three texts are
    // then emptied.
    FAttachList->setToolTip(item ? item->text() : QString());
    FAttUpdatedBy->setText(item ? item->data(Qt::UserRole + 1).toString() : QString());
    FAttDate->setText(item ? item->data(Qt::UserRole + 2).toString() : QString());
  });

  // OleOpenClick opens files through this function object. True means the opening was handed on,
  // not that the file is already shown.
  FileOpener = [this](const QUrl& url) { return StartFileOpener(url); };
  FTabAttach->BeforePost.Add([this](TDataSet& dataSet) { TabAttachBeforePost(dataSet); });
  // Set on the window and not on the list, so a file can also be dropped while another page is
  // showing.
  setAcceptDrops(true);
}

namespace {

// The date and time an attachment was made, written as the window's date
// edits write a stored date and time.
QString AttachDateText(TDateTime value) {
  if (!IsValidDateTime(value)) return QString::fromLatin1(InvalidDateText);
  int year, month, day, hour, minute, second, msec;
  DecodeDateTime(value, year, month, day, hour, minute, second, msec);
  // Milliseconds are decoded but not written: 14:05:09.730 shows as 14:05:09.
  return QDateTime(QDate(year, month, day), QTime(hour, minute, second)).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

}   // namespace

// With an opener program found, the answer is true as soon as the start is asked for, and a
// failure is reported later by AttachmentOpenFailed. Without one, the desktop service's own answer
// is returned and OleOpenClick shows the message.
bool TProbForm::StartFileOpener(const QUrl& url) {
  const QString opener = QStandardPaths::findExecutable(QString::fromStdString(OpenerProgram));
  if (opener.isEmpty()) return QDesktopServices::openUrl(url);
  // The opener runs apart from the window; when it ends without opening the
  // file (no application for it, or the application failed), the window says so.
  const std::string path = url.toLocalFile().toStdString();
  auto* process = new QProcess(this);
  process->setProgram(opener);
  // The path is passed as one argument with no shell between, so spaces in it need no quoting.
  process->setArguments({url.toLocalFile()});
  process->setStandardInputFile(QProcess::nullDevice());
  process->setStandardOutputFile(QProcess::nullDevice());
  process->setStandardErrorFile(QProcess::nullDevice());
  // Exit code 0 after a normal end is silent. After a crash the exit code means nothing, so -1 is
  // passed in its place.
  connect(process, &QProcess::finished, this, [this, process, path](int exitCode, QProcess::ExitStatus status) {
    process->deleteLater();
    if (status == QProcess::NormalExit && exitCode == 0) return;
    AttachmentOpenFailed(path, status == QProcess::NormalExit ? exitCode : -1);
  });
  connect(process, &QProcess::errorOccurred, this, [this, process, path](QProcess::ProcessError error) {
    // A process that fails to start never sends finished, so that case is handled here. A crash
    // sends both signals and is left to the handler above, or the person would be told twice.
    if (error != QProcess::FailedToStart) return;
    process->deleteLater();
    AttachmentOpenFailed(path, -1);
  });
  // Started after both connections are made, so an immediate failure still reaches its handler.
  process->start();
  return true;
}

void TProbForm::AttachmentOpenFailed(const std::string& path, int exitCode) {
  WriteTrace("Work Request", "Opening " + path + " failed (" + std::to_string(exitCode) + ")");
  // The opener's answer 3: the desktop knows no application for the file.
  if (exitCode == 3)
    ShowAttachmentBox("Cannot Open Attachment", "There is no associated application for the file:\r\r" + path);
  else
    ShowAttachmentBox("Cannot Open Attachment", "Cannot open the application for the file:\r\r" + path);
}

void TProbForm::TabAttachBeforePost(TDataSet& dataSet) {
  // Stamps only a newly inserted attachment row, and only when the request itself is not being
  // inserted. An edited row keeps the date and user it has.
  if (Inserting() || dataSet.State() != dsInsert) return;
  try {
    // The three values are set in order inside one try: if one fails, those before it stay and
    // those after it are skipped.
    dataSet.FieldByName(fldLogAttID).SetAsInteger(ShownRequestID());
    dataSet.FieldByName(fldAttachDate).SetAsDateTime(ShutdownNow());
    dataSet.FieldByName(fldLogAttUpdatedBy).SetAsString(LoginInfo.UserName);
  } catch (...) {
    // the row is posted with what it holds
  }
}

void TProbForm::ShowAttachmentBox(const std::string& caption, const std::string& text) {
  ShowMsgBox(caption, text, mtError, 0, mbOK);
}

// Reads the names first, then writes the count into the tab, for instance " Attachments - 3", and
// refills the list. A failed read is only traced; the count then covers the names collected so
// far, and an ID of 0 gives a count of 0.
void TProbForm::RefreshAttachments() {
  FAttachNames.clear();
  try {
    if (const int64_t id = ShownRequestID(); id != 0)
      for (const TAttachment& attachment : ::ReadAttachments(*FTabLog->Database(), id))
        FAttachNames.push_back(attachment.Name);
  } catch (const std::exception& error) {
    WriteTrace("Work Request", std::string("Reading the attachments: ") + error.what());
  }
  // Must be set before FillAttachmentList, which decides from it whether there is anything to
  // list.
  FAttachCount = int(FAttachNames.size());
  FPages->setTabText(AttachPageIndex, QString::fromStdString(" Attachments - " + std::to_string(FAttachCount)));
  FillAttachmentList();
}

// Returns whether a listing was due, not whether it succeeded: a failed read is traced and still
// gives true. Without the edit right the list stays empty and Open is disabled along with Delete,
// though the tab goes on showing the count.
bool TProbForm::FillAttachmentList() {
  const bool canEdit = MayEditRecords();
  FAttachButton->setEnabled(canEdit && !Inserting());
  const bool any = FAttachCount > 0 && canEdit;
  FOpenAttachButton->setEnabled(any);
  FDeleteAttachButton->setEnabled(any);
  QPalette colours = FAttachList->palette();
  colours.setColor(QPalette::Base, palette().color(FAttachButton->isEnabled() ? QPalette::Base : QPalette::Button));
  FAttachList->setPalette(colours);

  FAttachList->clear();
  FAttachList->setToolTip(QString());
  FAttUpdatedBy->clear();
  FAttDate->clear();
  if (!any) return false;
  try {
    // FAttachNames holds names alone, so the rows are read again for their ID, user and date.
    for (const TAttachment& attachment : ::ReadAttachments(*FTabLog->Database(), ShownRequestID())) {
      auto* item = new QListWidgetItem(AttachmentIcon(attachment.Name),
                                       QString::fromStdString(AttachmentCaption(attachment)), FAttachList);
      // The item carries the attachment's ID, which FindSelectedAttachment reads back; the two
      // roles after it feed the user and date edits.
      item->setData(Qt::UserRole, QVariant::fromValue<qint64>(attachment.AttachID));
      item->setData(Qt::UserRole + 1, QString::fromStdString(attachment.UpdatedBy));
      item->setData(Qt::UserRole + 2, attachment.Date != 0 ? AttachDateText(attachment.Date) : QString());
    }
  } catch (const std::exception& error) {
    WriteTrace("Work Request", std::string("Reading the attachments: ") + error.what());
  }
  // Selects the last row, so with three attachments row 2. This also fires currentItemChanged,
  // which fills the tooltip and the two edits.
  if (FAttachList->count() > 0) FAttachList->setCurrentRow(FAttachList->count() - 1);
  return true;
}

// Turns the list's item into a full record by reading it from the database again, since the row
// may have gone after the list was filled. On false the person has already had a beep or a
// message, so callers just return.
bool TProbForm::FindSelectedAttachment(TAttachment& attachment) {
  const QList<QListWidgetItem*> selected = FAttachList->selectedItems();
  QListWidgetItem* item = !selected.isEmpty() ? selected.first() : FAttachList->currentItem();
  if (!item) {
    QApplication::beep();
    return false;
  }
  const int64_t id = ShownRequestID();
  if (id == 0 || !::FindAttachment(*FTabLog->Database(), id, item->data(Qt::UserRole).toLongLong(), attachment)) {
    ShowAttachmentBox("Cannot Open Attachment", "The attachment cannot be found.");
    return false;
  }
  return true;
}

void TProbForm::OleOpenClick() {
  TButtonDown pressed(FOpenAttachButton);
  THourglass hourglass;
  TAttachment attachment;
  if (!FindSelectedAttachment(attachment) || attachment.Name.empty()) return;
  std::string path = attachment.Name;
  if (attachment.Copied()) {
    try {
      path = WriteAttachmentCopy(*FTabLog->Database(), attachment.RequestID, attachment.AttachID, AttachmentFolder());
    } catch (const EAttachmentError& error) {
      // This type brings its own caption, so it is caught before the general exception.
      ShowAttachmentBox(error.Caption(), error.what());
      return;
    } catch (const std::exception& error) {
      ShowAttachmentBox("Cannot Open Attachment", error.what());
      return;
    }
  } else if (!QFileInfo(QString::fromStdString(path)).isFile()) {
    // A linked attachment stays at its own path and may have been moved since, so it is checked
    // before the opener is asked.
    ShowAttachmentBox("Cannot Open Attachment",
                      "The file cannot be found.\rIt may have been deleted or removed.\r\rFile: " + path);
    return;
  }
  // Only the associated application opens it: a file URL, never a program
  // started on the path.
  if (!FileOpener || !FileOpener(QUrl::fromLocalFile(QString::fromStdString(path))))
    ShowAttachmentBox("Cannot Open Attachment", "There is no associated application for the file:\r\r" + path);
}

void TProbForm::OleDeleteClick() {
  TAttachment attachment;
  if (!FindSelectedAttachment(attachment)) return;
  // Runs before the question, so whatever it changes stays when the answer is No.
  EditButtonClick();
  if (ShowMsgBox("Confirm Delete Attachment", "Delete Attachment: " + AttachmentFileName(attachment.Name) + "?",
                 mtConfirmation, 0, mbYes | mbNo) != mrYes)
    return;
  try {
    if (::DeleteAttachment(*FTabLog->Database(), attachment.RequestID, attachment.AttachID, LoginInfo.UserName))
      FTabAttach->RecordsChanged = true;
  } catch (const std::exception& error) {
    ShowAttachmentBox("Cannot Delete Attachment", error.what());
  }
  // Refreshed only while browsing, so a row being edited or inserted is not disturbed.
  if (FTabAttach->Active() && FTabAttach->State() == dsBrowse) FTabAttach->Refresh();
  // Runs after a failed deletion too, so the page shows what the database really holds.
  RefreshAttachments();
}

// True means the row was added; each failure has shown its message already. The list is not
// refilled here: both callers in this file renew the page through their scope guard.
bool TProbForm::AddAttachment(const std::string& path, bool link) {
  const int64_t id = ShownRequestID();
  if (id == 0) {
    ShowAttachmentBox("Cannot Attach", NotSavedText);
    return false;
  }
  try {
    ::AddAttachment(*FTabLog->Database(), id, path, link, LoginInfo.UserName);
  } catch (const EAttachmentError& error) {
    ShowAttachmentBox(error.Caption(), error.what());
    return false;
  } catch (const std::exception& error) {
    ShowAttachmentBox("Cannot Attach", error.what());
    return false;
  }
  // The request's next save stamps it as updated.
  FTabAttach->RecordsChanged = true;
  if (FTabAttach->Active() && FTabAttach->State() == dsBrowse) FTabAttach->Refresh();
  return true;
}

void TProbForm::AddAttachmentClick() {
  if (!FAttachButton->isEnabled()) {
    QApplication::beep();
    return;
  }
  TButtonDown pressed(FAttachButton);
  FAttachButton->repaint();
  // Runs on every way out from here on, including a cancelled dialog or an exception.
  const auto renew = qScopeGuard([this] { UpdatePageCaptions(); });
  EditButtonClick();
  bool link = true;
  std::string path;
  if (!AskAttachment(link, path) || path.empty()) return;
  THourglass hourglass;
  AddAttachment(path, link);
}

void TProbForm::DropFiles(const QList<QUrl>& urls) {
  if (urls.isEmpty()) return;
  const auto renew = qScopeGuard([this] { UpdatePageCaptions(); });
  // Asked before the button's state, because FillAttachmentList disables the button while
  // inserting; in the other order the person would get a beep instead of the reason.
  if (Inserting()) {
    ShowAttachmentBox("Cannot Attach", NotSavedText);
    return;
  }
  if (!FAttachButton->isEnabled()) {
    QApplication::beep();
    return;
  }
  // Only the first of several is offered.
  const QUrl& url = urls.first();
  if (!url.isLocalFile()) {
    ShowAttachmentBox("Cannot Attach", "Only files can be attached:\r\r" + url.toDisplayString().toStdString());
    return;
  }
  std::string path = url.toLocalFile().toStdString();
  const QFileInfo info(QString::fromStdString(path));
  if (info.isDir()) {
    ShowAttachmentBox("Cannot Attach", "A folder cannot be attached:\r\r" + path);
    return;
  }
  if (!info.isFile()) {
    ShowAttachmentBox("Cannot Attach",
                      "The file cannot be found:\r\r" + path + "\r\rIt may have been deleted or removed.");
    return;
  }
  bool link = false;
  if (!AskAttachment(link, path) || path.empty()) return;
  // The page is turned to only once the person has confirmed, so a cancelled drop leaves the
  // current page showing.
  FPages->setCurrentIndex(AttachPageIndex);
  THourglass hourglass;
  AddAttachment(path, link);
}

// Accepts anything with URLs; whether it is one existing local file is settled later in DropFiles,
// where the reason can be told.
void TProbForm::dragEnterEvent(QDragEnterEvent* event) {
  if (event->mimeData() && event->mimeData()->hasUrls())
    event->acceptProposedAction();
  else
    event->ignore();
}

void TProbForm::dropEvent(QDropEvent* event) {
  if (!event->mimeData() || !event->mimeData()->hasUrls()) {
    event->ignore();
    return;
  }
  // The drop is released at once; the dialog follows from the event loop.
  const QList<QUrl> urls = event->mimeData()->urls();
  event->acceptProposedAction();
  // The URLs are copied into the lambda because the event's data does not outlive this call. With
  // the window as context, the timer does nothing if the window is destroyed first.
  QTimer::singleShot(0, this, [this, urls] { RunGuarded([this, urls] { DropFiles(urls); }); });
}
