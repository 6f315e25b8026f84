/*
 * Lets one process per user and server folder hold a lock file, and uses a Unix socket only to
 * pass on the wish to be activated. Both file names derive from one hash, so a second start finds
 * the first copy's socket. The lock alone decides the result of Claim; a socket that cannot be set
 * up costs only the activation.
 */
#include "SingleInstance.h"

#include <QCryptographicHash>
#include <QDir>

#include <cstring>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

bool SocketAddress(const std::string& path, sockaddr_un& address) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  // The path must leave room for its terminating zero: a 108-byte sun_path takes at most 107
  // characters.
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return true;
}

}   // namespace

TSingleInstance::TSingleInstance(const std::string& serverPath) {
  const QByteArray key = QByteArray::number(qint64(getuid())) + ":" + QByteArray::fromStdString(serverPath);
  // 24 hex digits of the hash give a name of fixed length, however long the folder path is.
  FName =
      "kestroadm-" + QString::fromLatin1(QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex().left(24));
  FSocketPath = QDir::temp().filePath(FName + ".sock").toStdString();
}

TSingleInstance::~TSingleInstance() {
  // The notifier goes before the descriptor it watches is closed. FLock is released only after
  // this body, so the socket file is removed while the lock still keeps a successor out.
  FNotifier.reset();
  if (FSocket >= 0) {
    ::close(FSocket);
    ::unlink(FSocketPath.c_str());
  }
}

bool TSingleInstance::Claim() {
  FLock = std::make_unique<QLockFile>(QDir::temp().filePath(FName + ".lock"));
  FLock->setStaleLockTime(0);   // stale only when its process is gone
  sockaddr_un address;
  const bool addressOk = SocketAddress(FSocketPath, address);
  if (!FLock->tryLock(0)) {
    // Ask the first copy to come to the front. The first copy may accept and
    // close before the word is sent: no SIGPIPE for that.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && addressOk && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
      (void)!::send(fd, "activate\n", 9, MSG_NOSIGNAL);
    if (fd >= 0) ::close(fd);
    return false;
  }
  if (!addressOk) return true;
  ::unlink(FSocketPath.c_str());   // a crashed copy's socket
  FSocket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (FSocket < 0) return true;
  if (::bind(FSocket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(FSocket, 4) != 0) {
    ::close(FSocket);
    FSocket = -1;
    return true;
  }
  FNotifier = std::make_unique<QSocketNotifier>(FSocket, QSocketNotifier::Read);
  QObject::connect(FNotifier.get(), &QSocketNotifier::activated, this, [this] {
    // The connection itself is the signal; the word sent is not read. Being non-blocking, accept
    // cannot hang if the caller has already gone.
    const int client = ::accept(FSocket, nullptr, nullptr);
    if (client >= 0) ::close(client);
    if (OnActivate) OnActivate();
  });
  return true;
}
