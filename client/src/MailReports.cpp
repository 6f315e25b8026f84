// The queue's listeners run on its worker (or on the thread that queued the
// mail): each state is posted to the application object, whose thread is
// the windows' one, and only there written into the status bars. The line
// shown is the last state told, with the number of other mails still
// queued or on their way, so a "sent" line never stands for a mail that
// waits behind it.
#include "client/MailReports.h"

#include "client/ClientHost.h"
#include "client/Startup.h"
#include "controls/Dialogs.h"
#include "controls/StatusBars.h"
#include "controls/VeskForm.h"
#include "data/Globals.h"
#include "data/IniMemo.h"
#include "data/KestroDB.h"
#include "data/KestroSchema.h"
#include "data/MailQueue.h"
#include "data/MsgBox.h"
#include "data/SQLConnect.h"
#include "data/VeskTrace.h"
#include "engine/Database.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStringList>
#include <QVBoxLayout>
#include <QWidget>

#include <map>
#include <mutex>

namespace {

std::mutex ReportLock;
std::string LastReport;
// The mails told queued or on their way and not yet done with, by serial.
std::map<uint64_t, TMailState> InFlight;

// Shows the text in the status bars of the main and work-request windows.
void ShowInWindows(const std::string& text) {
  for (TWindowKind kind : {TWindowKind::Main, TWindowKind::WorkRequest})
    for (QWidget* window : ClientWindows(kind))
      if (auto* form = qobject_cast<TVeskForm*>(window))
        if (TVeskStatus* bar = form->StatusBar()) bar->ShowMessageText(QString::fromStdString(text));
}

void Show(const std::string& text) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return;
  // From any thread to the windows' one.
  QMetaObject::invokeMethod(
      app, [text] { ShowInWindows(text); }, Qt::QueuedConnection);
}

void Report(const std::string& text) {
  {
    std::lock_guard lock(ReportLock);
    LastReport = text;
  }
  Show(text);
}

// The mails given up of this user's saves, in one small window that shows
// without taking the focus from what he types; a later one adds its line.
// OK closes it.
class TMailNotice : public QWidget {
 public:
  TMailNotice() : QWidget(nullptr, Qt::Tool | Qt::WindowStaysOnTopHint) {
    setObjectName("MailNotice");
    setWindowTitle("Mail Not Sent");
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(this);
    FText = new QLabel(this);
    FText->setObjectName("MailNoticeText");
    FText->setWordWrap(true);
    FText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    FText->setMinimumWidth(420);
    layout->addWidget(FText);
    auto* ok = new QPushButton("OK", this);
    ok->setObjectName("MailNoticeOK");
    ok->setAutoDefault(false);
    connect(ok, &QPushButton::clicked, this, &QWidget::close);
    layout->addWidget(ok, 0, Qt::AlignRight);
  }
  void Add(const std::string& text) {
    FLines << QString::fromStdString(text);
    FText->setText(FLines.join("\n\n"));
    adjustSize();
  }

 private:
  QLabel* FText;
  QStringList FLines;
};

QPointer<TMailNotice> Notice;
// The login of the program's user: whose mails given up are told here.
std::string MailUser;

void ShowGivenUp(const std::string& text) {
  if (!Notice) Notice = new TMailNotice;
  Notice->Add(text);
  Notice->show();
  Notice->raise();
}

// One mail's state: the line, with the others still to go.
void ReportState(const TMailJob& job, TMailState state, const std::string& text) {
  std::string line = text;
  {
    std::lock_guard lock(ReportLock);
    if (job.Serial != 0) {
      if (state == msQueued || state == msSending || state == msLate)
        InFlight[job.Serial] = state;
      else
        InFlight.erase(job.Serial);
    }
    const size_t others = InFlight.size() - (InFlight.count(job.Serial) ? 1 : 0);
    if (others > 0)
      line += " " + std::to_string(others) + (others == 1 ? " other mail waits" : " other mails wait") + " to be sent.";
    LastReport = line;
  }
  Show(line);
  if (state == msGivenUp)
    if (QCoreApplication* app = QCoreApplication::instance())
      QMetaObject::invokeMethod(
          app, [text] { ShowGivenUp(text); }, Qt::QueuedConnection);
}

}   // namespace

std::string KeptMailFolder() { return UserKeptMailFolder(); }

void NoteMailUser(const std::string& loginId) {
  std::lock_guard lock(ReportLock);
  MailUser = loginId;
}

int InstallMailReports(TMailQueue& queue) {
  if (queue.KeepFolder().empty()) queue.SetKeepFolder(KeptMailFolder());
  // A mail given up is told to the person who saved it, where he works.
  queue.SetSaverHere([](const TMailJob& job) {
    std::lock_guard lock(ReportLock);
    return !MailUser.empty() && SameText(job.SenderName, MailUser);
  });
  return queue.OnMailState.Add(
      [](const TMailJob& job, TMailState state, const std::string& text) { ReportState(job, state, text); });
}

std::string LastMailReport() {
  std::lock_guard lock(ReportLock);
  return LastReport;
}

TDatabase& OpenClientOutboxDatabase(TSession& session) {
  if (UseSQLDatabase) {
    if (!SystemSettings) throw std::runtime_error("The shared settings file is not open.");
    TVeskSQLConnect connect;
    connect.ReadSettings(*SystemSettings);
    return session.OpenODBCDatabase(connect.DatabaseName(), connect.OdbcAttributes());
  }
  return OpenKestroDatabase(session, MainDatabaseName.empty() ? std::string("Outbox") : MainDatabaseName,
                            DatabaseLevel <= 0 ? LogTablePath : DatabaseDir);
}

int SendKeptMail(TMailQueue& queue) {
  TMailTaken left;
  try {
    left = queue.SendOutbox();
  } catch (const std::exception& error) {
    WriteTrace("Mail", std::string("The outbox cannot be read: ") + error.what());
  }
  const TMailTaken kept = queue.SendKeptMails();
  TMailTaken all = left;
  all.Count += kept.Count;
  all.MaybeSent += kept.MaybeSent;
  all.Waited += kept.Waited;
  if (const std::string text = all.Text(); !text.empty()) {
    WriteTrace("Mail", text);
    Report(text);
  }
  return all.Count;
}

std::string EndMailQueue(TMailQueue& queue, std::chrono::milliseconds wait) {
  if (queue.Pending() > 0 && QCoreApplication::instance()) {
    // The mails a moment to go, said in a window once it lasts.
    bool cancel = false;
    TProgressForm progress(nullptr);
    progress.StartProgress("Sending Mail", &cancel, 0);
    progress.SetNote("Cancel keeps the mails not yet sent for the next start.");
    QElapsedTimer timer;
    timer.start();
    while (!cancel && timer.elapsed() < wait.count() && !queue.WaitIdle(std::chrono::milliseconds(50))) {
      const int left = queue.Pending();
      progress.SetText(QString("Sending %1 %2 before the program ends...").arg(left).arg(left == 1 ? "mail" : "mails"));
      QCoreApplication::processEvents();
    }
    progress.StopProgress();
  }
  TMailQueueEnd end;
  queue.Shutdown(std::chrono::milliseconds(0), &end);
  const std::string text = end.Text();
  if (text.empty()) return text;
  WriteTrace("Mail", text);
  const std::string caption = end.Failed > 0   ? "Mail Not Sent"
                              : end.Unsure > 0 ? "Mail May Have Been Sent"
                                               : "Mail Kept";
  ShowMsgBox(caption, text, end.Failed > 0 || end.Unsure > 0 ? mtWarning : mtInformation, 0, mbOK);
  return text;
}
