// KestroAdm, the database maintenance utility: one window with the Backup,
// Compact/Repair, Shutdown and SQL Setup pages, or with "/Autorun" one
// unattended backup or compaction without a window (no display needed).
// Exit codes: 0 done, 1 failed or cancelled, 2 refused (users connected, no
// access, a copy already running), 3 start-up or command-line error.
#include "AdmCommandLine.h"
#include "AdmRun.h"
#include "Backform.h"
#include "SingleInstance.h"

#include "controls/AppHandlers.h"
#include "controls/QtDialogService.h"
#include "data/DBIutils.h"
#include "data/Globals.h"
#include "data/VeskUtil.h"
#include "engine/Database.h"
#include "platform/DialogService.h"

#include <QApplication>
#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

// Boxes of a run without a person: one standard-error line each, answered
// with the least committal button.
class TConsoleDialogService : public TNullDialogService {
 public:
  int MessageBox(const TMessageRequest& request) override {
    std::fprintf(stderr, "kestroadm: %s: %s\n", request.Caption.c_str(), OneLine(request.Text).c_str());
    std::fflush(stderr);
    return TNullDialogService::MessageBox(request);
  }
};

bool AsksAutorun(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = LowerCase(argv[i]);
    if (arg == "/autorun" || arg == "/a") return true;
  }
  return false;
}

bool HasDisplay() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    const char* value = std::getenv(name);
    if (value && *value) return true;
  }
  return false;
}

}   // namespace

int main(int argc, char** argv) {
  const bool unattended = AsksAutorun(argc, argv);
  static TConsoleDialogService console;
  std::unique_ptr<QCoreApplication> app;
  if (unattended) {
    app = std::make_unique<QCoreApplication>(argc, argv);
    InstallDialogService(&console);
  } else {
    if (!HasDisplay()) {
      std::fprintf(stderr, "kestroadm: no display: run with /Autorun for an unattended backup or compaction.\n");
      return ecStartup;
    }
    app = std::make_unique<TKestroApplication>(argc, argv);   // no exception leaves an event
    InstallQtDialogService();
  }
  QCoreApplication::setApplicationName(AdmAppTitle);
  InitGlobals();

  std::vector<std::string> arguments;
  for (int i = 0; i < argc; ++i) arguments.emplace_back(argv[i]);
  TAdmOptions options = ParseAdmCommandLine(arguments);
  if (options.Halted) return ecStartup;

  // One copy per server folder.
  std::string serverPath =
      options.ServerPath.empty() ? QCoreApplication::applicationDirPath().toStdString() : options.ServerPath;
  serverPath = RemoveSlash(ExpandUNCPath(serverPath));
  TSingleInstance instance(serverPath);
  if (!instance.Claim()) {
    std::fprintf(stderr, "kestroadm: a copy of the utility is already running for %s\n", serverPath.c_str());
    return ecRefused;
  }

  TAdmRun run;
  // A long compaction holds its tables for exclusive use: its registry rows
  // must not expire meanwhile.
  THeartbeatKeeper heartbeat;
  run.Options = options;
  DefaultSession = &run.Session();
  int exitCode = ecDone;
  if (!run.Start(exitCode)) return exitCode;
  if (unattended) return run.RunUnattended();

  TBackupForm form(run);
  instance.OnActivate = [&form] {
    form.showNormal();
    form.raise();
    form.activateWindow();
  };
  form.show();
  const int result = app->exec();
  DefaultSession = nullptr;
  return result == 0 ? ecDone : ecFailed;
}
