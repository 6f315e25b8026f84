// send_bench: the Send of a view of every request over a database of
// 1,000,000 (offscreen), as the main window's and the report window's Send
// run it, against the Detail view's own View All Detail of the same view, in
// the same run: the peak memory of each.
//
//   send_bench [folder] [rows]
//
// The database comes as in the other benches (default: 1,000,000 demo
// requests in a temporary folder; a named folder without a database gets one
// and keeps it). Both use the database's template Template/Print/Default.htm
// (each request with its notes); "Large Report" is answered Yes.
//
// Lines:
//   name ours_mb base_mb ratio      (megabytes, not milliseconds)
//   send_view_1m   ours: the peak memory (VmHWM, reset before the command) of
//                  RunDetailView in mail mode over the view of every request:
//                  the document written, the mail composer opened, the mail
//                  sent to a local SMTP peer (a Python process that throws
//                  the message away) and the composer closed; base: the peak
//                  of the Detail view in show mode over the same view to its
//                  first page. Aim: within 1.5x.
//   name ours_ms aim_ms ratio
//   send_progress_1m  the longest stretch without a progress move (the build
//                  window's text, or its gauge by a pixel) while the
//                  Send's document of every request is built, from the
//                  build window's start to its last record; aim: 100 ms
//                  (ratio at most 1).
// Comment lines give both commands' times, the document's and the mail's
// size, the longest stretch in which the event loop did not run during each
// command (a progress window unanswered), and the memory the process still
// holds after every window closed.
#include "client/ClientHost.h"
#include "controls/Dialogs.h"
#include "controls/ModalDialogs.h"
#include "controls/RecipientBox.h"
#include "data/FilterTable.h"
#include "data/Globals.h"
#include "data/KestroDB.h"
#include "data/MailInfo.h"
#include "data/VeskLookupCache.h"
#include "platform/DialogService.h"
#include "platform/PrivateFolder.h"
#include "views/PrintDetailForm.h"
#include "views/SMTPForm.h"

#include "BenchClientHost.h"
#include "BenchDatabase.h"

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPointer>
#include <QTimer>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>

namespace {

// An SMTP peer that takes every mail and throws its text away, keeping only
// the size of the last one (written to a file). It prints its port once it
// listens.
const char* const SinkScript = R"PY(
import socket, sys
out = sys.argv[1]
server = socket.socket()
server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
server.bind(('127.0.0.1', 0))
server.listen(4)
print(server.getsockname()[1], flush=True)
while True:
    c, _ = server.accept()
    buf = b''
    def line():
        global buf
        while b'\r\n' not in buf:
            d = c.recv(1 << 16)
            if not d:
                return None
            buf += d
        i = buf.index(b'\r\n')
        text, buf = buf[:i], buf[i + 2:]
        return text
    c.sendall(b'220 sink\r\n')
    while True:
        l = line()
        if l is None:
            break
        word = l[:4].upper()
        if word in (b'EHLO', b'HELO'):
            c.sendall(b'250-sink\r\n250 8BITMIME\r\n')
        elif word == b'DATA':
            c.sendall(b'354 go ahead\r\n')
            size, tail = 0, b'\r\n'
            while True:
                block = tail + buf
                end = block.find(b'\r\n.\r\n')
                if end >= 0:
                    size += end - len(tail) + 2
                    buf = block[end + 5:]
                    break
                size += len(buf)
                tail, buf = block[-4:], c.recv(1 << 20)
                if not buf:
                    break
            with open(out, 'w') as f:
                f.write(str(size))
            c.sendall(b'250 taken\r\n')
        elif word == b'QUIT':
            c.sendall(b'221 bye\r\n')
            break
        else:
            c.sendall(b'250 OK\r\n')
    c.close()
)PY";

struct TSink {
  pid_t Pid = -1;
  int Port = 0;
  ~TSink() {
    if (Pid > 0) {
      kill(Pid, SIGTERM);
      waitpid(Pid, nullptr, 0);
    }
  }
};

void StartSink(TSink& sink, const std::string& script, const std::string& sizeFile) {
  int out[2];
  Check(pipe(out) == 0, "no pipe");
  sink.Pid = fork();
  if (sink.Pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    execl("/usr/bin/python3", "python3", script.c_str(), sizeFile.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  std::string line;
  char c;
  while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
  close(out[0]);
  sink.Port = std::atoi(line.c_str());
  Check(sink.Port > 0, "the SMTP peer did not start");
}

// The longest time the event loop went without running, while it is watched.
class TLoopWatch {
 public:
  TLoopWatch() {
    FTimer.setInterval(10);
    QObject::connect(&FTimer, &QTimer::timeout, [this] {
      const auto now = TClock::now();
      FLongest = std::max(FLongest, std::chrono::duration<double, std::milli>(now - FLast).count());
      FLast = now;
    });
  }
  void Start() {
    FLongest = 0;
    FLast = TClock::now();
    FTimer.start();
  }
  double Stop() {
    FTimer.stop();
    return FLongest;
  }

 private:
  QTimer FTimer;
  TClock::time_point FLast;
  double FLongest = 0;
};

// The longest stretch without a move a person sees in the build window: its
// text, or its gauge by at least a pixel (a gauge over a million records
// moves its value far more often than its bar). Watched after each record
// the Detail view's generation makes.
class TProgressWatch {
 public:
  void Watch(TPrintViewForm& form) {
    form.OnGenerated = [this, window = &form](int) { Look(window->GenerationProgress()); };
  }
  double LongestMs() const { return FLongest; }
  int Moves() const { return FMoves; }

 private:
  void Look(TProgressForm* progress) {
    if (!progress) return;
    const auto now = TClock::now();
    const QProgressBar& gauge = *progress->Gauge();
    const int span = gauge.maximum() - gauge.minimum();
    const int value = span > 0 ? int(int64_t(gauge.value() - gauge.minimum()) * gauge.width() / span) : 0;
    const QString text = progress->TextLabel()->text();
    if (!FStarted || value != FValue || text != FText) {
      if (FStarted) ++FMoves;
      FStarted = true;
      FLast = now;
      FValue = value;
      FText = text;
    }
    FLongest = std::max(FLongest, std::chrono::duration<double, std::milli>(now - FLast).count());
  }

  bool FStarted = false;
  TClock::time_point FLast;
  int FValue = -1;
  QString FText;
  double FLongest = 0;
  int FMoves = 0;
};

}   // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  int qtArgc = 1;
  QApplication app(qtArgc, argv);
  try {
    EnsureDataDictionary();
    TBenchFolder bench;
    if (!PrepareBenchFolder(argc, argv, "send_bench", bench)) return 1;

    TBenchSession<TDetailBenchHost> session("SendBench", bench.Path, false);
    TDatabase& db = session.Db;
    TDetailBenchHost& host = session.Host;
    // The sender: the default sender address the mail falls back on.
    LoginInfo.FullName = "admin@bench.example";
    host.Log->Open();
    ApplyFieldLabels(*host.Log);
    PrintTemplateDir = bench.Path + "/Template/Print";
    TemplateInfo.PrintTemplate = "Default.htm";
    TemplateInfo.MailTemplate = "Default.htm";
    std::string privateFolder = (std::filesystem::temp_directory_path() / "kestro-send-bench-XXXXXX").string();
    Check(mkdtemp(privateFolder.data()) != nullptr, "no private folder");
    SetPrivateUserFolder(privateFolder);
    TNullDialogService dialogs;
    dialogs.SetMessageAnswer(mrYes);   // "Large Report": go on
    InstallDialogService(&dialogs);

    const std::string script = privateFolder + "/sink.py";
    std::ofstream(script) << SinkScript;
    const std::string sizeFile = privateFolder + "/size.txt";
    TSink sink;
    StartSink(sink, script, sizeFile);
    if (!MailInfo) MailInfo = std::make_unique<TVeskMailInfo>();
    MailInfo->SetMailType(mtSMTP);
    MailInfo->SetSMTPServer("127.0.0.1:" + std::to_string(sink.Port));
    MailInfo->SetSMTPTimout(120);

    // The view: every request, as a tab shows them.
    TFilterTable view(&db);
    view.SetTableName(tblLog);
    view.Open();
    const int records = view.RecNum();
    std::printf("# the view of every request: %d requests\n", records);
    std::printf("%-17s %10s %10s %8s\n", "# name", "ours_mb", "base_mb", "ratio");
    std::fflush(stdout);
    TLoopWatch watch;

    // Base: the Detail view's own View All Detail to its first page.
    ResetPeak();
    watch.Start();
    auto s0 = TClock::now();
    QPointer<TPrintViewForm> form = RunDetailView(view, {}, {}, "All Requests", nullptr, dfPrintView, dmShow, {});
    Check(bool(form), "no Detail window");
    while (form && !form->Paged()) QApplication::processEvents(QEventLoop::AllEvents, 5);
    Check(bool(form), "the Detail window closed");
    QApplication::processEvents();
    const double showMs = std::chrono::duration<double, std::milli>(TClock::now() - s0).count();
    const double showGap = watch.Stop();
    const double showPeak = StatusMB("VmHWM:");
    const double documentMB = double(form->PrintDetail().Parts().Size) / (1024.0 * 1024.0);
    delete form.data();
    QApplication::processEvents();

    // Ours: the Send, the composer sending at once.
    bool sent = false;
    double composerAtMs = 0, sendMs = 0;
    auto m0 = TClock::now();
    TScopedModalDriver driver([&](QDialog& dialog) {
      auto* composer = dynamic_cast<TSMTPForm*>(&dialog);
      if (!composer) return int(mrCancel);
      composerAtMs = std::chrono::duration<double, std::milli>(TClock::now() - m0).count();
      composer->ToEdit()->SetAddresses("list@bench.example");
      auto c0 = TClock::now();
      composer->Send();
      while (composer->Sending()) QApplication::processEvents(QEventLoop::AllEvents, 20);
      sendMs = std::chrono::duration<double, std::milli>(TClock::now() - c0).count();
      sent = composer->StatusText() == "Message sent";
      if (!sent) std::fprintf(stderr, "send_bench: %s\n", composer->StatusText().toStdString().c_str());
      return int(mrOk);
    });
    TProgressWatch progressWatch;
    TPrintViewForm::OnCreated = [&progressWatch](TPrintViewForm& created) { progressWatch.Watch(created); };
    ResetPeak();
    watch.Start();
    m0 = TClock::now();
    RunDetailView(view, {}, {}, "All Requests", nullptr, dfPrintView, dmMail, {});
    TPrintViewForm::OnCreated = nullptr;
    const double mailMs = std::chrono::duration<double, std::milli>(TClock::now() - m0).count();
    const double mailGap = watch.Stop();
    const double mailPeak = StatusMB("VmHWM:");
    QApplication::processEvents();
    const double heldAfter = StatusMB("VmRSS:");
    for (const TDialogCall& call : dialogs.Calls())
      if (call.Caption != "Large Report")
        std::fprintf(stderr, "send_bench: %s: %s\n", call.Caption.c_str(), call.Text.c_str());
    Check(sent, "the mail was not sent");
    std::ifstream sizeIn(sizeFile);
    double mailMB = 0;
    sizeIn >> mailMB;
    mailMB /= 1024.0 * 1024.0;

    std::printf("%-17s %10.0f %10.0f %8.2f\n", "send_view_1m", mailPeak, showPeak, mailPeak / showPeak);
    constexpr double ProgressAimMs = 100;
    std::printf("%-17s %10.0f %10.0f %8.2f\n", "send_progress_1m", progressWatch.LongestMs(), ProgressAimMs,
                progressWatch.LongestMs() / ProgressAimMs);
    std::printf("# progress: %d moves of the build window; aim (the longest stretch within %.0f ms): %s\n",
                progressWatch.Moves(), ProgressAimMs, progressWatch.LongestMs() <= ProgressAimMs ? "met" : "NOT met");
    std::printf("# show: %.0f ms to the first page, document %.0f MB, longest wait of the event loop %.0f ms\n", showMs,
                documentMB, showGap);
    std::printf(
        "# send: %.0f ms in all, the composer open after %.0f ms, the mail (%.0f MB) sent in %.0f ms; longest wait "
        "of the event loop %.0f ms; %.0f MB held after every window closed\n",
        mailMs, composerAtMs, mailMB, sendMs, mailGap, heldAfter);
    std::printf("# aim: the send's peak within 1.5x of the Detail view's: %s\n",
                mailPeak <= 1.5 * showPeak ? "met" : "NOT met");
    std::fflush(stdout);

    InstallDialogService(nullptr);
    view.Close();
    host.Close();
    std::filesystem::remove_all(privateFolder);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "send_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
