// TAdmRun: the maintenance utility without its window. It settles the start
// (command line, access, paths, databases, settings), keeps the run log
// Database.log, reports through TRunReporter, and runs the operations: the
// window drives it page by page, an unattended start ("/Autorun") runs one
// operation and ends with an exit code. It shows no widget: boxes go through
// the dialog service (in a run without a display, standard error).
#pragma once

#include "AdmCommandLine.h"

#include "engine/Database.h"
#include "maintenance/AdminSettings.h"
#include "maintenance/Backup.h"
#include "maintenance/RunReporter.h"
#include "maintenance/SQLSettings.h"
#include "maintenance/Upload.h"

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class TIniMemo;

// Exit codes of the program.
enum TAdmExitCode {
  ecDone = 0,
  ecFailed = 1,    // the operation failed or was cancelled
  ecRefused = 2,   // users connected, no access, a copy already running
  ecStartup = 3,   // start-up or command-line error
};

inline constexpr const char* AdmWindowCaption = "Pelmora Kestro Database Utility";
inline constexpr const char* AdmAppTitle = "Database Utility";

// One entry of the table list.
using TAdmTable = TMaintTable;

class TAdmRun : public TRunReporter {
 public:
  TAdmRun();
  ~TAdmRun() override;

  TAdmOptions Options;

  // The start of the program after the command line: access, paths and
  // databases, settings, log file name, table list, and a site secret of its
  // own for a site that has none (EnsureSiteSecret). False with the exit code
  // and the message (already shown and, unattended, logged) when the program
  // must end.
  bool Start(int& exitCode);
  const std::string& StartError() const { return FStartError; }

  // ---- State the window shows and sets ----
  TSession& Session() { return FSession; }
  TDatabase* MainDatabase() const { return FMainDatabase; }
  TIniMemo& Settings() const;
  bool UseSQL() const { return FUseSQL; }
  int DatabaseLevel() const;
  std::string MainDataFolder() const;   // without a trailing "/"
  std::string ServerPath() const;
  const std::vector<TAdmTable>& TableList() const { return FTables; }
  const std::string& LogFileName() const { return FLogFileName; }

  std::string BackupBase;   // the backup folder without the day folder
  bool DailyBackup = false;
  bool HaltOnError = false;    // the Stop on Error box
  bool CompactTables = true;   // the Compact Tables box
  // The folder the backup goes to (base, or base + "/Day<n>" with day folders).
  std::string BackupFolder() const;
  // The base of a folder text: a final "/Day1".."/Day7" removed.
  static std::string StripDayFolder(const std::string& folder);

  bool Running() const { return FRunning; }
  bool Done() const { return FDone; }
  void RequestCancel() { FCancel = true; }

  // ---- Run log ----
  // Opens Database.log for appending; a log that cannot be opened is reported
  // ("Cannot Open Log") and the run goes on without one. The log lies in the
  // data folder's parent, which several sites may share: every line names
  // its site ("[<server folder>] " after the stamp).
  void OpenLog();
  void CloseLog();
  bool LogOpen() const { return FLog != nullptr; }
  // Separator line (80 "-"), no stamp.
  void LogSeparator();
  // The final status line: the log is closed, opened again, the line is
  // written, and the log is closed.
  void LogFinalStatus(const std::string& title, const std::string& text, TLogKind kind);

  // ---- TRunReporter ----
  void LogMessage(const std::string& title, const std::string& text, TLogKind kind, bool stamp) override;
  void ShowStatus(const std::string& text) override;
  void StartProgress(int64_t maximum) override;
  void SetProgress(int64_t position) override;
  void StopProgress() override;
  void SelectTable(int index) override;
  bool CancelRequested() override;
  bool AskContinueAfterTableError(const std::string& operation, const std::string& errorText) override;
  bool AskYesNo(const std::string& title, const std::string& text) override;
  // The "Table Errors" dialog, for a person only.
  void ShowTableErrors(const std::string& folder, const std::string& tableName) override;
  void EndRun(const std::string& finalLine, TLogKind kind) override;
  bool Unattended() const override { return Options.Autorun; }

  // What the window does for the reporter (all may stay empty).
  std::function<void(const std::string& text)> OnStatus;
  std::function<void(bool show, int64_t maximum, int64_t position)> OnProgress;
  std::function<void(int index)> OnSelectTable;
  std::function<void()> OnProcessEvents;   // lets Cancel be pressed during a run
  std::function<void(const std::string& table)> OnTableErrors;

  // ---- Operations; each returns the exit code of its outcome ----
  TAdmExitCode DoBackup();
  TAdmExitCode DoPack();
  // Refused with a message while other users are connected. With askReplace
  // an SQL database already loaded is replaced only after the question.
  TAdmExitCode UploadSQLDatabase(TAdmSQLConnect& connection, bool askReplace = true);
  // The other users with Log open (never this program's session): the
  // Shutdown page's count.
  TActiveUsers ActiveUsers();
  // The other sessions using any table: compaction and switching the active
  // database need the database for this program alone.
  TActiveUsers OtherSessions();
  // Unattended: the compaction when asked for, else the backup.
  TAdmExitCode RunUnattended();

  // A message box (or, unattended, a standard-error line); returns the answer.
  int ShowBox(const std::string& title, const std::string& text, int kind, unsigned buttons);

 private:
  void WriteLogText(const std::string& text, bool stamp);
  // Ends the start: the exit code, the message logged when unattended and
  // shown unless it was shown already.
  void FailStart(int& exitCode, TAdmExitCode code, const std::string& title, const std::string& message,
                 bool shown = false);
  void BeginRun(const std::string& operation);
  // A site on the built-in seed gets a random secret and its rights check
  // values are re-keyed (MakeSiteSecret, maintenance/SiteSecret.h), when no
  // other session uses the database; otherwise a later start does it. The
  // outcome is logged; a failure is reported and the start goes on.
  void EnsureSiteSecret();
  void FinishRun();
  TAdmExitCode RefuseOnServer();

  TSession FSession;
  TDatabase* FMainDatabase = nullptr;
  bool FUseSQL = false;
  std::vector<TAdmTable> FTables;
  std::string FCurrentTable;   // the table being worked on ("<table> (lookups)" for one of the lookups folder)
  std::string FLogFileName;
  std::string FLogSite;   // the server folder, named in every line of the log
  std::FILE* FLog = nullptr;
  std::string FStartError;
  bool FRunning = false;
  bool FDone = false;
  bool FCancel = false;
};

// A box's text on one standard-error line: each line break, with the blanks
// around it, becomes one blank.
std::string OneLine(const std::string& text);

// The verify, repair and compaction run over the table list (the shared
// operation, joined in AdmOperations.cpp); the run log is open and the
// "Starting" line written. Returns the exit code of its outcome.
TAdmExitCode RunPackOperation(TAdmRun& run);
