// The program's trace: WriteTrace (category, message) shows the line in the
// trace window and hands it to the trace file writer. Both exist only while
// the trace window is open; before and after, WriteTrace does nothing.
//
// The trace window is a widget (controls/); it registers itself here as a
// TTraceSink, so this library never sees a widget.
#pragma once

#include <string>

class TVeskFileTrace;

class TTraceSink {
 public:
  virtual ~TTraceSink() = default;
  // Adds one line to the window and shows it at once.
  virtual void AddTraceLine(const std::string& line) = 0;
  // True while the window is being destroyed: nothing more is written.
  virtual bool TraceClosing() const = 0;
};

// Full path of the trace file; set by start-up, empty for none.
extern std::string TraceFileName;
// The trace file writer of the trace window; nullptr without one.
extern TVeskFileTrace* TraceWriter;

// The trace window registers itself (nullptr when it goes).
void SetTraceSink(TTraceSink* sink);
TTraceSink* TraceSink();
// The trace window goes: unregisters it and its writer, waiting for a
// WriteTrace of another thread to finish first.
void DetachTrace(TTraceSink* sink, TVeskFileTrace* writer);

// "KestroTrace.txt" in the user's private folder.
std::string DefaultTraceFileName();

// Writes "<stamp>\t<category>\t<message>" to the trace window and
// "<category, left-aligned in 20>" + " " + message at level 1 to the writer,
// whose file is emptied at the first line of the run. Never raises.
void WriteTrace(const std::string& category, const std::string& message);
