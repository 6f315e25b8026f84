// The intake program's frame without widgets.
#include "PavletApp.h"

#include "controls/CmdLine.h"
#include "data/MsgBox.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QSocketNotifier>
#include <QLocale>

#include <algorithm>
#include <cstddef>
#include <cstring>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

// Turns arguments into start options, names the installation directory as a socket and lets one
// copy own that socket. PavletInstanceName derives the name, and TSingleInstance::Start tries to
// bind it. The copy that binds keeps the descriptor and a notifier until its destructor runs. A
// copy that cannot bind connects to the owner instead, and that connection alone fires the owner's
// raise callback through the Qt event loop. HistoryLine stands apart and only stamps a text with
// the current time.
TPavletCommandLine ParsePavletCommandLine(const std::vector<std::string>& args) {
  TPavletCommandLine result;
  std::vector<std::string> params{"pavlet"};
  params.insert(params.end(), args.begin(), args.end());
  TKestroParam param(params);
  // 0, 1: the folder; 2..19: the utility's switches, taken as the folder;
  // then our own.
  param.SetItems({"/File",        "/F", "/Backupdir", "/B", "/Daily",    "/D",    "/Autorun", "/A",
                  "/Stoponerror", "/S", "/Migrate",   "/M", "/P",        "/Path", "/T",       "/Tab",
                  "/Compact",     "/C", "/Repair",    "/R", "/Headless", "/Once"});
  param.BadMessage = "Invalid Command Argument: ";
  param.haltOnBadParameter = false;
  param.onMatch = [&](TKestroParam* sender, bool& continueParsing) {
    const int index = sender->MatchIndex();
    if (index == 0 || index == 1) {
      std::string folder;
      if (!sender->GetArgument(folder, "", true, "")) {
        result.Halt = true;
        continueParsing = false;
        return;
      }
      result.InstallDir = folder;
    } else if (index == 20) {
      result.Headless = true;
    } else if (index == 21) {
      result.Once = true;
    } else {
      result.InstallDir = sender->CurrentParam();
    }
  };
  param.Parse();
  if (param.Halted()) result.Halt = true;
  return result;
}

std::string PavletInstanceName(const std::string& installDir) {
  // Twelve hex digits keep the name short whatever the length of the path, and the user id gives
  // each user a separate name for the same folder.
  const QByteArray hash =
      QCryptographicHash::hash(QByteArray::fromStdString(installDir), QCryptographicHash::Sha1).toHex().left(12);
  return std::string(PavletUniqueString) + "-" + std::to_string(::getuid()) + "-" + hash.toStdString();
}

TSingleInstance::TSingleInstance(std::string name, QObject* parent) : QObject(parent), FName(std::move(name)) {}

TSingleInstance::~TSingleInstance() {
  // The notifier has no parent, so it is deleted here, and before the descriptor it watches is
  // closed.
  delete FNotifier;
  if (FHandle >= 0) ::close(FHandle);
}

namespace {

// The socket address of a name in the abstract namespace: no file, and freed
// by the system when the process that bound it ends.
socklen_t InstanceAddress(const std::string& name, sockaddr_un& address) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  // The first byte of sun_path stays zero, which marks an abstract name. The returned length
  // counts only the bytes used, because trailing zeros would be part of the name: a 37-character
  // name gives 2 + 1 + 37 = 40 on Linux.
  const size_t length = std::min(name.size(), sizeof address.sun_path - 2);
  std::memcpy(address.sun_path + 1, name.data(), length);
  return socklen_t(offsetof(sockaddr_un, sun_path) + 1 + length);
}

}   // namespace

bool TSingleInstance::Start(std::function<void()> onRaise) {
  sockaddr_un address;
  const socklen_t length = InstanceAddress(FName, address);
  // A failed bind followed by a failed connect can mean the owner ended in between, so the bind is
  // tried again, up to three times.
  for (int attempt = 0; attempt < 3; ++attempt) {
    const int handle = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (handle < 0) return true;   // no sockets: run without the check
    if (::bind(handle, reinterpret_cast<sockaddr*>(&address), length) == 0 && ::listen(handle, 8) == 0) {
      FHandle = handle;
      FOnRaise = std::move(onRaise);
      FNotifier = new QSocketNotifier(qintptr(handle), QSocketNotifier::Read);
      connect(FNotifier, &QSocketNotifier::activated, this, [this] {
        // The listening socket is non-blocking, so accept4 fails once the queue is empty and the
        // loop ends.
        while (true) {
          const int client = ::accept4(FHandle, nullptr, nullptr, SOCK_CLOEXEC);
          if (client < 0) break;
          ::close(client);
          if (FOnRaise) FOnRaise();
        }
      });
      return true;
    }
    ::close(handle);
    // Another copy listens: ask it to come forward.
    const int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (client < 0) return false;
    const bool connected = ::connect(client, reinterpret_cast<sockaddr*>(&address), length) == 0;
    if (connected) (void)!::send(client, "raise\n", 6, MSG_NOSIGNAL);   // it may have closed already
    ::close(client);
    if (connected) return false;
  }
  return false;
}

std::string HistoryLine(const std::string& text) {
  if (text.empty()) return std::string();
  // Date and time come from one reading, so they cannot fall on either side of midnight.
  const QDateTime now = QDateTime::currentDateTime();
  const QLocale locale;
  return (locale.toString(now.date(), QLocale::ShortFormat) + " " + locale.toString(now.time(), QLocale::LongFormat))
             .toStdString() +
         ": " + text;
}
