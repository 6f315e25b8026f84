// How a maintenance operation (backup, verify/repair/compact) talks to whoever
// runs it: the utility's window, or the unattended run without a display.
// Operations have no widgets; they report through this interface and ask it
// whether to stop. Every call comes on the thread that runs the operation.
#pragma once

#include <cstdint>
#include <string>

// Message kinds of LogMessage, as the message-box routine numbers them.
enum TLogKind {
  lkWarning = 0,
  lkError = 1,
  lkInformation = 2,
  lkQuestion = 3,
  lkLogOnly = 4,   // the run log and the status line only, never a box
};

class TRunReporter {
 public:
  virtual ~TRunReporter() = default;

  // One event of the run: the status line shows it and the run log gets the
  // text (with stamp: the date and time first). Kinds other than lkLogOnly may
  // also show a box, as the runner decides (never in an unattended run
  // without "Stop on Error").
  virtual void LogMessage(const std::string& title, const std::string& text, TLogKind kind, bool stamp) = 0;

  // The status line alone (never the run log): how far a long step is.
  virtual void ShowStatus(const std::string& text) { (void)text; }

  // Progress of the current table: Start with the number of steps (rows),
  // Set with the steps done, Stop hides it.
  virtual void StartProgress(int64_t maximum) { (void)maximum; }
  virtual void SetProgress(int64_t position) { (void)position; }
  virtual void StopProgress() {}
  // The table list entry the run works on now (-1: none selected).
  virtual void SelectTable(int index) { (void)index; }

  // Whether Cancel was pressed. Polled between tables and from the engine's
  // progress hook, so it must be cheap; a window lets pending events run here.
  virtual bool CancelRequested() { return false; }

  // After a table error: logs "Cannot <operation>" with the text and, when a
  // person runs the utility, asks whether to go on. True: stop the run.
  // Unattended: false (the caller applies "Stop on Error" itself).
  virtual bool AskContinueAfterTableError(const std::string& operation, const std::string& errorText) = 0;

  // A question with Yes and No; unattended runs answer No.
  virtual bool AskYesNo(const std::string& title, const std::string& text) {
    (void)title;
    (void)text;
    return false;
  }

  // Shows the error rows of a verified table (the "Table Errors" dialog):
  // the engine database folder and table that hold them.
  virtual void ShowTableErrors(const std::string& folder, const std::string& tableName) {
    (void)folder;
    (void)tableName;
  }

  // The run's final status line ("Backup Completed", "Compact/Repair
  // Failed", ...), stamped; the window writes it as the run log's last line.
  virtual void EndRun(const std::string& finalLine, TLogKind kind) { LogMessage("", finalLine, kind, true); }

  // Whether the run has no person at it (no boxes, no questions).
  virtual bool Unattended() const { return false; }
};

// A reporter that records nothing and never stops: for callers and tests that
// need none.
class TNullRunReporter : public TRunReporter {
 public:
  void LogMessage(const std::string&, const std::string&, TLogKind, bool) override {}
  bool AskContinueAfterTableError(const std::string&, const std::string&) override { return false; }
  bool Unattended() const override { return true; }
};
