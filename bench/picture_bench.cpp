// picture_bench: the main window's answer to input while the Detail view
// shows a document whose template picture is served late (offscreen), against
// the same picture fetched on the window thread, in the same run.
//
//   picture_bench [folder] [rows]
//
// The database comes as in the other benches (default here: 1,000 demo
// requests in a temporary folder). A server of this program's own on
// 127.0.0.1 answers a picture request after PICTURE_BENCH_DELAY_MS (5,000
// unless set). The Detail view shows one request through a template holding
// that picture; meanwhile a key goes to the main window's list every 50 ms
// until the picture came.
//
// Lines:
//   name ours_ms raw_ms ratio
//   document_shown  the command to the document shown (the picture on its
//                   way); raw: the picture fetched on the window thread first
//   input_p50       a key to the main window, from its sending to its
//                   handling, while the picture comes (median); raw: a key
//                   sent while the window thread fetches the picture
//   input_max       the same, the slowest key
// A comment line says whether the aim (every key handled within 250 ms)
// was met.
#include "client/ClientHost.h"
#include "client/MainForm.h"
#include "controls/FilterGrid.h"
#include "data/FilterTable.h"
#include "data/Globals.h"
#include "data/IniMemo.h"
#include "data/KestroDB.h"
#include "data/VeskTabList.h"
#include "platform/DialogService.h"
#include "platform/PrivateFolder.h"
#include "views/PrintDetailForm.h"

#include "BenchClientHost.h"
#include "BenchDatabase.h"

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QKeyEvent>
#include <QPointer>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Answers every request for a picture after the delay, on a thread each.
class TLateServer {
 public:
  explicit TLateServer(int delayMs) : FDelayMs(delayMs) {
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QBuffer buffer(&FPng);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    FListener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    Check(bind(FListener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0, "cannot bind");
    Check(listen(FListener, 16) == 0, "cannot listen");
    socklen_t length = sizeof address;
    getsockname(FListener, reinterpret_cast<sockaddr*>(&address), &length);
    FPort = ntohs(address.sin_port);
    FAcceptor = std::thread([this] { Accept(); });
  }
  ~TLateServer() {
    {
      std::lock_guard lock(FLock);
      FEnding = true;
    }
    FWake.notify_all();
    shutdown(FListener, SHUT_RDWR);
    close(FListener);
    FAcceptor.join();
    for (std::thread& answer : FAnswers) answer.join();
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(FPort) + "/late.png"; }

 private:
  void Accept() {
    for (;;) {
      const int connection = accept(FListener, nullptr, nullptr);
      if (connection < 0) return;
      FAnswers.emplace_back([this, connection] { Answer(connection); });
    }
  }
  void Answer(int connection) {
    std::string request;
    char buffer[1024];
    while (request.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = read(connection, buffer, sizeof buffer);
      if (n <= 0) break;
      request.append(buffer, size_t(n));
    }
    {
      std::unique_lock lock(FLock);
      FWake.wait_for(lock, std::chrono::milliseconds(FDelayMs), [this] { return FEnding; });
    }
    const std::string head = "HTTP/1.0 200 OK\r\nContent-Type: image/png\r\nContent-Length: " +
                             std::to_string(FPng.size()) + "\r\nConnection: close\r\n\r\n";
    (void)!write(connection, head.data(), head.size());
    (void)!write(connection, FPng.constData(), size_t(FPng.size()));
    close(connection);
  }

  int FDelayMs;
  QByteArray FPng;
  int FListener = -1;
  int FPort = 0;
  std::thread FAcceptor;
  std::vector<std::thread> FAnswers;
  std::mutex FLock;
  std::condition_variable FWake;
  bool FEnding = false;
};

// The picture fetched as the window thread fetched it before: a blocking
// HTTP request, read to its end.
void FetchOnThisThread(int port) {
  const int connection = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(uint16_t(port));
  Check(connect(connection, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0, "cannot connect");
  const std::string request = "GET /late.png HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
  (void)!write(connection, request.data(), request.size());
  char buffer[4096];
  while (read(connection, buffer, sizeof buffer) > 0) {
  }
  close(connection);
}

// Times each key the grid handles from the moment it was sent.
class TKeyClock : public QObject {
 public:
  std::vector<double> Times;
  QElapsedTimer Sent;
  bool Waiting = false;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::KeyPress && Waiting) {
      Times.push_back(double(Sent.nsecsElapsed()) / 1e6);
      Waiting = false;
    }
    return false;
  }
};

double Percentile(std::vector<double> times, double part) {
  if (times.empty()) return 0;
  std::sort(times.begin(), times.end());
  return times[std::min(times.size() - 1, size_t(part * double(times.size())))];
}

std::string TabText(TDatabase& database) {
  TVeskTabList list;
  list.SetDatabase(&database);
  list.AddTab("All", -1)->SetTableName(tblLog);
  TIniMemo memo;
  memo.SetNoFieldSync(true);
  list.SaveToIniMemo(memo);
  memo.WriteString("Tab1:Table", "DatabaseName", std::string());
  return memo.SaveToText();
}

}   // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  int qtArgc = 1;
  QApplication app(qtArgc, argv);
  try {
    EnsureDataDictionary();
    TBenchFolder bench;
    // A thousand requests unless told: one request is shown.
    std::vector<char*> args(argv, argv + argc);
    std::string none, rows = "1000";
    if (args.size() == 1) args.push_back(none.data());   // a temporary folder
    if (args.size() == 2) args.push_back(rows.data());
    if (!PrepareBenchFolder(int(args.size()), args.data(), "picture_bench", bench)) return 1;
    const int delayMs =
        std::getenv("PICTURE_BENCH_DELAY_MS") ? std::atoi(std::getenv("PICTURE_BENCH_DELAY_MS")) : 5000;

    TBenchSession<TDetailBenchHost> session("PictureBench", bench.Path);
    TDetailBenchHost& host = session.Host;
    std::string privateFolder = (std::filesystem::temp_directory_path() / "kestro-picture-bench-XXXXXX").string();
    Check(mkdtemp(privateFolder.data()) != nullptr, "no private folder");
    SetPrivateUserFolder(privateFolder);
    TNullDialogService dialogs;
    InstallDialogService(&dialogs);
    const std::string tabFile = privateFolder + "/bench.pkp";
    std::ofstream(tabFile, std::ios::binary) << TabText(session.Db);
    LoginInfo.TabSource = 3;
    LoginInfo.ProfileFile = tabFile;
    host.Log->Open();

    TLateServer server(delayMs);
    PrintTemplateDir = privateFolder + "/Print";
    std::filesystem::create_directories(PrintTemplateDir);
    std::ofstream(PrintTemplateDir + "/Picture.htm")
        << "<html>\n<body>\n<h1>[_ID] [_Title]</h1>\n<img src=\"" << server.Url() << "\">\n</body>\n</html>\n";
    TemplateInfo.PrintTemplate = "Picture.htm";

    auto window = std::make_unique<TQixForm>(host.Log.get());
    window->resize(1000, 600);
    window->show();
    QApplication::processEvents();
    QWidget* grid = window->Grid();
    TKeyClock keys;
    grid->installEventFilter(&keys);

    std::printf("# the picture served %d ms late; a key to the main window every 50 ms meanwhile; times in ms\n",
                delayMs);
    std::printf("%-17s %10s %10s %8s\n", "# name", "ours_ms", "raw_ms", "ratio");

    // Ours: the document shows at once; keys are answered while it comes.
    host.Log->First();
    const std::string id = host.Log->Fields(0).AsString();
    QElapsedTimer command;
    command.start();
    QPointer<TPrintViewForm> form =
        RunDetailView(*host.Log, {}, id, id + "  Picture", nullptr, dfPrintView, dmShow, {});
    Check(bool(form), "no Detail window");
    form->HTMLViewer()->document()->adjustSize();   // lays out, which asks for the picture
    QApplication::processEvents();
    const double shownMs = double(command.nsecsElapsed()) / 1e6;
    bool arrived = false;
    form->HTMLViewer()->OnPictureDone = [&arrived](const QString&) { arrived = true; };
    QTimer sender;
    sender.setInterval(50);
    QObject::connect(&sender, &QTimer::timeout, [&] {
      if (keys.Waiting) return;
      keys.Sent.start();
      keys.Waiting = true;
      QCoreApplication::postEvent(grid, new QKeyEvent(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier));
      QCoreApplication::postEvent(grid, new QKeyEvent(QEvent::KeyRelease, Qt::Key_Down, Qt::NoModifier));
    });
    sender.start();
    QElapsedTimer limit;
    limit.start();
    while (!arrived && limit.elapsed() < delayMs + 30000) QApplication::processEvents(QEventLoop::AllEvents, 10);
    sender.stop();
    Check(arrived, "the picture did not come");
    Check(form->HTMLViewer()->PictureLog.contains(QString::fromStdString(server.Url()) + "=ok"),
          "the picture did not show");
    const std::vector<double> ours = keys.Times;
    delete form.data();

    // Raw: the same picture fetched on the window thread while a key waits.
    std::vector<double> raw;
    QElapsedTimer rawCommand;
    rawCommand.start();
    keys.Times.clear();
    keys.Sent.start();
    keys.Waiting = true;
    QCoreApplication::postEvent(grid, new QKeyEvent(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier));
    const size_t at = server.Url().rfind(':');
    FetchOnThisThread(std::atoi(server.Url().c_str() + at + 1));
    const double rawShownMs = double(rawCommand.nsecsElapsed()) / 1e6;
    QApplication::processEvents();
    raw = keys.Times;

    Report("document_shown", shownMs, rawShownMs);
    Report("input_p50", Percentile(ours, 0.5), Percentile(raw, 0.5));
    Report("input_max", Percentile(ours, 1.0), Percentile(raw, 1.0));
    std::printf("# %zu keys while the picture came; aim: every key within 250 ms: %s\n", ours.size(),
                Percentile(ours, 1.0) < 250 ? "met" : "NOT met");

    window.reset();
    host.Close();
    DefaultSession = nullptr;
    session.Session.CloseDatabase("Bench");
    SetPrivateUserFolder({});
    std::filesystem::remove_all(privateFolder);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "picture_bench: %s\n", e.what());
    return 1;
  }
}
