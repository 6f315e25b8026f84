// One copy of the utility per server folder and OS user: a lock file decides
// (a crashed copy's lock is stale and taken over), and a local socket beside
// it (a Unix domain socket, what QLocalServer uses, kept to Qt Core) lets a
// second start bring the first copy's window to the front.
#pragma once

#include <QLockFile>
#include <QObject>
#include <QSocketNotifier>

#include <functional>
#include <memory>
#include <string>

class TSingleInstance : public QObject {
 public:
  // The key names the server folder as given (made absolute).
  explicit TSingleInstance(const std::string& serverPath);
  ~TSingleInstance() override;
  // True when this copy is the only one; otherwise the first copy is asked to
  // come to the front and false is returned.
  bool Claim();
  // Called in the first copy when a second one starts.
  std::function<void()> OnActivate;
  const QString& Name() const { return FName; }

 private:
  QString FName;
  std::unique_ptr<QLockFile> FLock;
  std::string FSocketPath;
  int FSocket = -1;
  std::unique_ptr<QSocketNotifier> FNotifier;
};
