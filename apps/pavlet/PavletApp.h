// The intake program's frame without widgets: its command line, the single
// instance (a local server named after the installation directory), the
// headless run and its history on standard output.
#pragma once

#include <QObject>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QSocketNotifier;

// The program's title and the name its single-instance check starts from.
inline constexpr const char* PavletTitle = "Pelmora Kestro Pavlet";
inline constexpr const char* PavletUniqueString = "PelmoraKestroPavlet";

struct TPavletCommandLine {
  std::string InstallDir;   // empty: the program's folder
  bool Headless = false;    // "/Headless": no window, no tray
  bool Once = false;        // "/Once": one cycle at once, then end
  bool Halt = false;        // "/File" without a folder: end at once
};
// The arguments after the program's name. "/File" or "/F" and a folder, or a
// plain argument, name the installation directory (the last one wins); the
// maintenance utility's switches are each taken as the directory; any other
// switch shows "Invalid Argument" and parsing goes on.
TPavletCommandLine ParsePavletCommandLine(const std::vector<std::string>& args);

// The local server name of one installation directory.
std::string PavletInstanceName(const std::string& installDir);

// One running copy per installation directory. Start: when another copy
// listens, asks it to come forward and returns false; otherwise listens and
// calls onRaise whenever a later copy asks. A local stream socket in the
// abstract namespace (what QLocalServer offers; Qt Network is not part of
// the build), so a copy that crashed leaves nothing behind.
class TSingleInstance : public QObject {
  Q_OBJECT
 public:
  explicit TSingleInstance(std::string name, QObject* parent = nullptr);
  ~TSingleInstance() override;
  bool Start(std::function<void()> onRaise);
  const std::string& Name() const { return FName; }

 private:
  std::string FName;
  int FHandle = -1;
  QSocketNotifier* FNotifier = nullptr;
  std::function<void()> FOnRaise;
};

// "<date> <time>: <text>", the history line of a text (an empty text gives an
// empty line).
std::string HistoryLine(const std::string& text);
