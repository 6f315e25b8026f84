// The queue's listeners run on its worker: each state is posted to the
// application object, whose thread is the windows' one, and only there
// written into the status bars.
#include "client/MailReports.h"

#include "client/ClientHost.h"
#include "controls/Dialogs.h"
#include "controls/StatusBars.h"
#include "controls/VeskForm.h"
#include "data/MailQueue.h"
#include "data/MsgBox.h"
#include "data/VeskTrace.h"
#include "platform/PrivateFolder.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPointer>

#include <mutex>

namespace {

std::mutex ReportLock;
std::string LastReport;

// Shows the text in the status bars of the main and work-request windows.
void ShowInWindows(const std::string& text) {
  for (TWindowKind kind : {TWindowKind::Main, TWindowKind::WorkRequest})
    for (QWidget* window : ClientWindows(kind))
      if (auto* form = qobject_cast<TVeskForm*>(window))
        if (TVeskStatus* bar = form->StatusBar()) bar->ShowMessageText(QString::fromStdString(text));
}

void Report(const std::string& text) {
  {
    std::lock_guard lock(ReportLock);
    LastReport = text;
  }
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return;
  // From any thread to the windows' one.
  QMetaObject::invokeMethod(
      app, [text] { ShowInWindows(text); }, Qt::QueuedConnection);
}

}   // namespace

std::string KeptMailFolder() {
  try {
    return PrivateDataFolder() + "/Mail";
  } catch (const std::exception& error) {
    WriteTrace("Mail", std::string("No folder for kept mail: ") + error.what());
    return {};
  }
}

int InstallMailReports(TMailQueue& queue) {
  if (queue.KeepFolder().empty()) queue.SetKeepFolder(KeptMailFolder());
  return queue.OnMailState.Add([](const TMailJob&, TMailState, const std::string& text) { Report(text); });
}

std::string LastMailReport() {
  std::lock_guard lock(ReportLock);
  return LastReport;
}

int SendKeptMail(TMailQueue& queue) {
  const int count = queue.SendKept();
  if (count > 0) {
    const std::string text = std::to_string(count) + (count == 1 ? " mail" : " mails") +
                             " kept when the program last ended " + (count == 1 ? "is" : "are") + " being sent.";
    WriteTrace("Mail", text);
    Report(text);
  }
  return count;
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
