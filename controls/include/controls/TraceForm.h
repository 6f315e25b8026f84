// The trace window: every WriteTrace line is shown here, and while it is
// open the trace file writer exists too.
#pragma once

#include "data/VeskTrace.h"

#include <QWidget>

#include <atomic>
#include <memory>

class QPlainTextEdit;
class TVeskFileTrace;

class TTraceForm : public QWidget, public TTraceSink {
  Q_OBJECT
 public:
  // Creates the trace writer at level 1 and registers the window with the
  // trace; a top-level window of its own at the top-left of the screen.
  explicit TTraceForm(QWidget* parent = nullptr);
  ~TTraceForm() override;

  void AddTraceLine(const std::string& line) override;
  bool TraceClosing() const override { return FClosing.load(); }

  QPlainTextEdit* Memo() const { return FMemo; }
  TVeskFileTrace* Writer() const { return FWriter.get(); }

 private:
  void FormCreate();
  void AppendLine(const QString& line);

  QPlainTextEdit* FMemo = nullptr;
  std::unique_ptr<TVeskFileTrace> FWriter;
  std::atomic<bool> FClosing{false};
};
