/*
 * Sends each trace message to up to two places: a registered sink and a file writer. One lock
 * covers attaching, detaching and writing, so once DetachTrace returns no other thread is still
 * using the sink or writer it cleared. WriteTrace swallows every exception.
 */
#include "data/VeskTrace.h"

#include "data/VeskFileTrace.h"
#include "platform/PrivateFolder.h"

#include <atomic>
#include <cstdio>
#include <mutex>

std::string TraceFileName;
TVeskFileTrace* TraceWriter = nullptr;

namespace {

std::atomic<TTraceSink*> CurrentSink{nullptr};
// Recursive, so a sink that traces again from inside AddTraceLine on the same thread does not
// deadlock.
std::recursive_mutex TraceLock;

std::string PadRight(const std::string& text, size_t width) {
  return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

}   // namespace

void SetTraceSink(TTraceSink* sink) {
  std::lock_guard<std::recursive_mutex> guard(TraceLock);
  CurrentSink.store(sink);
}

TTraceSink* TraceSink() { return CurrentSink.load(); }

void DetachTrace(TTraceSink* sink, TVeskFileTrace* writer) {
  std::lock_guard<std::recursive_mutex> guard(TraceLock);
  // Clears only what is still current, so a late detach cannot remove a successor.
  if (CurrentSink.load() == sink) CurrentSink.store(nullptr);
  if (TraceWriter == writer) TraceWriter = nullptr;
}

std::string DefaultTraceFileName() { return PrivateUserFolder() + "/KestroTrace.txt"; }

void WriteTrace(const std::string& category, const std::string& message) {
  try {
    std::lock_guard<std::recursive_mutex> guard(TraceLock);
    TTraceSink* sink = CurrentSink.load();
    if (!sink && !TraceWriter) return;   // nobody traces: no stamp made
    if (sink && sink->TraceClosing()) return;
    std::string stamp = TraceTimeStamp();
    if (sink) sink->AddTraceLine(stamp + "\t" + category + "\t" + message);
    if (TraceWriter) {
      // A writer without a name gets the global one at the first message, and its file is reset
      // before that message is written.
      if (TraceWriter->FileName().empty() && !TraceFileName.empty()) {
        TraceWriter->SetFileName(TraceFileName);
        TraceWriter->ResetFile();
        if (sink) sink->AddTraceLine(stamp + "\tTraceFile:\t" + TraceFileName);
      }
      TraceWriter->WriteRaw(PadRight(category, 20) + " " + message, 1);
    }
  } catch (...) {
    // The trace must never break what it watches.
  }
}
