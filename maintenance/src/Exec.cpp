// The launcher checks what it can before it starts the program, so a failure
// comes back with the code that names its cause: QProcess itself only tells
// that the start failed.
#include "maintenance/Exec.h"

#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

#include <fstream>

namespace {

// A file the kernel can run: an ELF image or a script with "#!".
bool LooksRunnable(const QString& path) {
  std::ifstream in(path.toStdString(), std::ios::binary);
  char head[4] = {0, 0, 0, 0};
  in.read(head, 4);
  // A file that cannot be opened or is shorter than four bytes is judged by gcount: nothing read
  // gives false, while a file holding just "#!" still passes the second test with its two bytes.
  if (in.gcount() >= 4 && head[0] == 0x7f && head[1] == 'E' && head[2] == 'L' && head[3] == 'F') return true;
  return in.gcount() >= 2 && head[0] == '#' && head[1] == '!';
}

}   // namespace

// Execute relies on the default here: its code 2 has no case of its own and comes out as "File Not
// Found", as does a number outside the list.
std::string TExec::ReasonText(int code) {
  switch (code) {
    case 0:
      return "Out Of Memory";
    case 3:
      return "Path Not Found";
    case 5:
      return "Sharing Violation";
    case 6:
      return "Library/Segment Error";
    case 8:
      return "Out of Memory";
    case 10:
      return "Incorrect Windows Version";
    case 11:
      return "Invalid File";
    case 12:
    case 13:
      return "Incorrect DOS Version";
    case 14:
      return "No Association for File Type";
    case 15:
      return "Incorrect Windows Version";
    case 16:
      return "Program Already Running";
    case 19:
      return "File is Compressed";
    case 20:
      return "Invalid DLL";
    case 21:
      return "Program Requires 32-bit Extensions";
    default:
      return "File Not Found";
  }
}

// Results are reset first, then the checks run in order and the first that fails returns through
// fail, so its code is the one kept. Code 0 is both the reset value and the code of a failed
// start; FReturncode, 1 or 0, tells the two apart.
void TExec::Execute() {
  FMessage.clear();
  FReturncode = 0;
  FReasoncode = 0;
  FInstance = 0;
  auto fail = [this](uint16_t code) {
    FReturncode = 1;
    FReasoncode = code;
    FMessage = ReasonText(code);
  };
  const QString name = QString::fromStdString(ProgName);
  if (name.trimmed().isEmpty()) return fail(2);
  QString program;
  // A name with a slash is a path, taken from the current folder when relative; a bare name is
  // looked up in PATH. For "tools/run", a missing folder "tools" gives 3, while a missing "run"
  // inside it, or a folder of that name, gives 2.
  if (name.contains('/')) {
    const QFileInfo info(name);
    if (!QFileInfo(info.absolutePath()).isDir()) return fail(3);
    if (!info.exists() || info.isDir()) return fail(2);
    program = info.absoluteFilePath();
  } else {
    // The search passes over files without the execute right, so a bare name for such a file ends
    // with 2, where the same file given as a path reaches the check for 5.
    program = QStandardPaths::findExecutable(name);
    if (program.isEmpty()) return fail(2);
  }
  const QFileInfo info(program);
  if (!info.isExecutable()) return fail(5);
  if (!LooksRunnable(program)) return fail(11);
  QStringList arguments;
  for (const std::string& parameter : ProgParams) arguments << QString::fromStdString(parameter);
  qint64 pid = 0;
  if (!QProcess::startDetached(program, arguments, QString(), &pid)) return fail(0);
  FInstance = pid;
}

// Failures come back in two ways. What is found before the start sets message and returns false;
// what shows later goes to onFailure from the event loop, so true means only that the start was
// asked for.
bool OpenDocument(const std::string& fileName, std::string& message,
                  std::function<void(const std::string& reason)> onFailure) {
  if (!QFileInfo(QString::fromStdString(fileName)).isFile()) {
    message = "The file " + fileName + " does not exist.";
    return false;
  }
  TExec check;
  check.ProgName = "xdg-open";
  check.ProgParams = {fileName};
  const QString opener = QStandardPaths::findExecutable("xdg-open");
  if (opener.isEmpty() || !QFileInfo(opener).isExecutable() || !LooksRunnable(opener)) {
    // Run for its result codes: Execute repeats the checks that just failed and leaves their text
    // in Message().
    check.Execute();   // the launcher's code of the failure
    message = "Cannot start xdg-open: " + check.Message();
    return false;
  }
  // Watched, not detached: its exit code tells whether the file opened. It
  // is let go of when it ends (an opener that stays with the program it
  // started outlives this one, as a detached one would).
  auto* process = new QProcess;
  process->setProgram(opener);
  process->setArguments({QString::fromStdString(fileName)});
  process->setStandardInputFile(QProcess::nullDevice());
  process->setStandardOutputFile(QProcess::nullDevice());
  process->setStandardErrorFile(QProcess::nullDevice());
  QObject::connect(
      process, &QProcess::finished, process, [process, fileName, onFailure](int exitCode, QProcess::ExitStatus status) {
        // The object is still sending its signal here, so it may only be deleted once control is
        // back in the event loop.
        process->deleteLater();
        if (status == QProcess::NormalExit && exitCode == 0) return;
        std::string reason;
        // A crash is mapped to -1, so an exit code left by it cannot be taken for one of the cases
        // 2 to 4.
        switch (status == QProcess::NormalExit ? exitCode : -1) {
          case 2:
            reason = "the file does not exist";
            break;
          case 3:
            reason = "the desktop has no program for files of this kind";
            break;
          case 4:
            reason = "the program for files of this kind could not open it";
            break;
          default:
            reason = "the desktop could not open it";
        }
        if (onFailure)
          onFailure("The file " + fileName + " could not be shown: " + reason + ".\r\n\r\nOpen it with a text editor.");
      });
  QObject::connect(process, &QProcess::errorOccurred, process,
                   [process, fileName, onFailure](QProcess::ProcessError error) {
                     // After a failed start no finished signal comes, so this handler reports and
                     // deletes. Other errors are left to the handler above; a crash would
                     // otherwise be reported twice.
                     if (error != QProcess::FailedToStart) return;
                     process->deleteLater();
                     if (onFailure)
                       onFailure("The file " + fileName + " could not be shown: xdg-open could not be started.");
                   });
  process->start();
  return true;
}
