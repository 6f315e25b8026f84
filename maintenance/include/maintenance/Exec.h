// TExec: starts another program, detached, with its parameters as an
// argument list (never a shell string), and turns a failure to start into one
// of the launcher's codes and texts. It never waits for the program.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

enum class Tshow { Normal, Minimized, Maximized };

class TExec {
 public:
  // The program: a path, or a name looked up in PATH.
  std::string ProgName;
  // Its parameters, one argument each (a path with blanks stays one argument).
  std::vector<std::string> ProgParams;
  Tshow Show = Tshow::Normal;   // kept for the callers; a detached program chooses its own window
  bool Wait = false;            // stored only
  uint16_t Timeout = 0;         // stored only

  // Starts the program. The outcome is in Returncode, Reasoncode, Instance and
  // Message; nothing raises.
  void Execute();

  // 1 after a failed start, else 0.
  uint16_t Returncode() const { return FReturncode; }
  // After a failed start: 2 the program is not found, 3 its folder is not
  // found, 5 it may not be run (no execute right), 11 it is no program the
  // system can run, 0 the start failed for another reason.
  uint16_t Reasoncode() const { return FReasoncode; }
  // The process id of a started program.
  int64_t Instance() const { return FInstance; }
  const std::string& Message() const { return FMessage; }

  // The launcher's text of a failure code ("File Not Found" for any code it
  // does not list).
  static std::string ReasonText(int code);

 private:
  uint16_t FReturncode = 0;
  uint16_t FReasoncode = 0;
  int64_t FInstance = 0;
  std::string FMessage;
};

// Opens a file in the desktop's program for it ("xdg-open" with the path as
// its one argument). Returns false with the reason in message when the file
// is missing or the opener cannot be started. The opener is watched: when it
// ends without opening the file (no program for files of its kind, no
// desktop), onFailure gets the reason in words, later, on the event loop of
// the calling thread. The opener is never waited for.
bool OpenDocument(const std::string& fileName, std::string& message,
                  std::function<void(const std::string& reason)> onFailure = {});
