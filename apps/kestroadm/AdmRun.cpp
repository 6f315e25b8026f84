/*
 * Carries the maintenance utility from its start to the outcome of one operation. Start settles
 * the paths, the log name, the options and the table list, which DoBackup, DoPack and
 * UploadSQLDatabase then rely on. The shared maintenance functions do the table work and report
 * back through the reporter methods, which pass news on to the window's callbacks, the run log and
 * message boxes. The running, done and cancel flags link the window with a run in progress.
 * Unattended runs use the same path, but their boxes become lines on standard error and questions
 * get a fixed answer.
 */
#include "AdmRun.h"

#include "RepairDialogs.h"

#include "data/DBIutils.h"
#include "data/Globals.h"
#include "data/IniMemo.h"
#include "data/KestroDB.h"
#include "data/KestroSchema.h"
#include "data/MsgBox.h"
#include "data/Rules.h"
#include "data/SQLConnect.h"
#include "data/Shutdown.h"
#include "data/VeskUtil.h"
#include "maintenance/KestroPaths.h"
#include "maintenance/SiteSecret.h"
#include "maintenance/Tumain.h"

#include <QCoreApplication>
#include <QDateTime>

#include <algorithm>
#include <filesystem>

namespace {

const std::string SeparatorLine(80, '-');
// The backup folder's label on the Backup page, which its refusals name.
const char* const BackupDirectoryLabel = "Backup Directory";

// The trailing slash goes first, because parent_path of "/srv/data/" is "/srv/data" and not
// "/srv".
std::string ParentFolder(const std::string& folder) {
  return std::filesystem::path(RemoveSlash(folder)).parent_path().string();
}

}   // namespace

// "a \r\n b" becomes "a b": the blank before the break is popped, the rest of the break and the
// blank after it are skipped, and one blank is put in. A break at the start or the end leaves
// nothing, so "supplied.\r" becomes "supplied.".
std::string OneLine(const std::string& text) {
  std::string line;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r' && text[i] != '\n') {
      line += text[i];
      continue;
    }
    // A break with the blanks around it becomes one blank.
    while (!line.empty() && line.back() == ' ') line.pop_back();
    while (i + 1 < text.size() && (text[i + 1] == '\r' || text[i + 1] == '\n' || text[i + 1] == ' ')) ++i;
    if (!line.empty() && i + 1 < text.size()) line += ' ';
  }
  return line;
}

TAdmRun::TAdmRun() : FSession("KestroAdm") { FSession.SetUserName(GetNetUserName()); }

TAdmRun::~TAdmRun() { CloseLog(); }

// The settings object is a global that this class does not own. Start calls this only after
// InitDatabasePaths; without an open settings file the caller gets an exception instead of a null
// reference.
TIniMemo& TAdmRun::Settings() const {
  if (!SystemSettings) throw std::runtime_error("The settings file is not open.");
  return *SystemSettings;
}

int TAdmRun::DatabaseLevel() const { return DatabasePaths.DatabaseLevel; }
std::string TAdmRun::MainDataFolder() const { return RemoveSlash(DatabasePaths.MainDataDir); }
std::string TAdmRun::ServerPath() const { return DatabasePaths.ServerPath; }

std::string TAdmRun::StripDayFolder(const std::string& folder) { return BackupBaseFolder(folder); }

// The day is worked out at each call, so DoBackup takes the folder for the day of the run and not
// for the day the program was started.
std::string TAdmRun::BackupFolder() const {
  return ApplyDayFolderRule(BackupBase, DailyBackup, DayOfWeek(ShutdownNow()));
}

// Until Start has set the log file name, a failure goes only to the box or standard error, since
// there is no log to write to. The message is logged as lkLogOnly so that LogMessage does not show
// a box of its own before the one below.
void TAdmRun::FailStart(int& exitCode, TAdmExitCode code, const std::string& title, const std::string& message,
                        bool shown) {
  exitCode = code;
  FStartError = message;
  if (Unattended() && !FLogFileName.empty()) {
    OpenLog();
    LogMessage(title, message, lkLogOnly, true);
    CloseLog();
  }
  if (!shown) ShowBox(title, message, mtError, mbOK);
}

// The order matters: the paths are checked before access, access before the databases are opened,
// and the log name, options and table list are derived from the opened paths. A false return
// leaves the later members unset, so no operation may follow it.
bool TAdmRun::Start(int& exitCode) {
  exitCode = ecDone;
  // No box here: the parser has already shown one for the missing argument.
  if (Options.Halted) {
    exitCode = ecStartup;
    FStartError = "Required Argument Missing";
    return false;
  }
  // Only an unattended start ends on an unknown switch; with a window the program goes on without
  // it. The parser has shown the box, hence the true for shown.
  if (Options.Autorun && !Options.BadSwitches.empty()) {
    FailStart(exitCode, ecStartup, "Invalid Argument", "Invalid Command Argument: " + Options.BadSwitches.front(),
              true);
    return false;
  }
  // The server folder and the settings file must be there before anything.
  std::string serverPath = Options.ServerPath;
  if (serverPath.empty()) serverPath = QCoreApplication::applicationDirPath().toStdString();
  serverPath = RemoveSlash(ExpandUNCPath(serverPath));
  // Without /File the settings file is looked for in the server folder. InitDatabasePaths further
  // down gets an empty name in that case, and the expanded path only when one was given.
  const std::string settingsFile =
      Options.SettingsFile.empty() ? serverPath + "/" + SystemSettingsFileName : ExpandUNCPath(Options.SettingsFile);
  try {
    CheckPathExists(serverPath, true);
    CheckPathExists(settingsFile, false);
  } catch (const std::exception& e) {
    FailStart(exitCode, ecStartup, "Initialization Error", e.what());
    return false;
  }
  std::string accessMessage;
  if (!CheckAdminAccess(serverPath, settingsFile, accessMessage)) {
    FailStart(exitCode, ecRefused, "Access Denied", accessMessage);
    return false;
  }
  try {
    InitDatabasePaths(serverPath, Options.SettingsFile.empty() ? std::string() : settingsFile, &FSession);
  } catch (const EDatabasePathError& e) {
    FailStart(exitCode, ecStartup, e.Title(), e.what());
    return false;
  } catch (const std::exception& e) {
    FailStart(exitCode, ecStartup, "Database Error", e.what());
    return false;
  }
  FUseSQL = DatabasePaths.UseSQL;
  // The pointer belongs to the session and may be null; DoBackup, UploadSQLDatabase and
  // ActiveUsers test it before use.
  FMainDatabase = FSession.FindDatabase(DatabasePaths.MainDatabaseName);
  // A main data folder "/srv/site/data" puts the log at "/srv/site/Database.log" and the default
  // backup folder at "/srv/site/Backup". With the SQL database both lie in the server folder
  // itself.
  const std::string dataParent = FUseSQL ? ServerPath() : ParentFolder(MainDataFolder());
  FLogFileName = dataParent + "/Database.log";
  FLogSite = ServerPath();

  // Backup options: the switches, else (not unattended) the settings.
  const TAdminSettings admin = ReadAdminSettings(Settings(), dataParent + "/Backup");
  // With /Autorun the two flags come from the switches alone, so a box ticked in the window does
  // not change a scheduled run. The backup folder below is different: without /Backupdir it comes
  // from the settings in an unattended run too.
  DailyBackup = Options.Daily || (!Options.Autorun && admin.DailyBackup);
  HaltOnError = Options.StopOnError || (!Options.Autorun && admin.HaltOnError);
  CompactTables = !Options.RepairOnly;
  // A relative folder from the settings lies below the server folder; one
  // from the command line below the current folder.
  BackupBase = StripDayFolder(Options.BackupDirGiven ? ExpandUNCPath(Options.BackupDir)
                                                     : ResolvePath(ServerPath(), admin.BackupPath));
  // The server folder itself is not taken as the backup folder: "/srv/site" becomes
  // "/srv/site/Backup".
  if (!BackupBase.empty() && RemoveSlash(BackupBase) == ServerPath()) BackupBase = ServerPath() + "/Backup";

  EnsureSiteSecret();

  // The table list: the main data folder, then at level 0 the lookups folder.
  try {
    FTables = ListMaintTables(FSession);
  } catch (const std::exception& e) {
    FailStart(exitCode, ecStartup, "Database Error", e.what());
    return false;
  }
  if (std::none_of(FTables.begin(), FTables.end(), [](const TAdmTable& t) { return !t.Lookups; }))
    LogMessage("Database Error", "No tables found in: \r\n" + MainDataFolder(), lkError, true);
  else if (!FUseSQL && DatabaseLevel() <= 0 &&
           std::none_of(FTables.begin(), FTables.end(), [](const TAdmTable& t) { return t.Lookups; }))
    LogMessage("Database Error", "No tables found in: \r\n" + DatabasePaths.LookupsDir, lkError, true);
  // Only an unattended backup ends here for want of a folder. With a window the folder can still
  // be set, and DoBackup tests it again.
  if (Options.Autorun && !Options.Compact && BackupBase.empty()) {
    FailStart(exitCode, ecStartup, "Invalid File Path", "Destination must be supplied.\r" + BackupBase);
    return false;
  }
  return true;
}

// The conditions are tested from the settings outward, and each one that is not met leaves the
// site as it is for a later start. Start calls this after the log name is set, because the result
// is written to the log, and the log is closed again before the table list is read.
void TAdmRun::EnsureSiteSecret() {
  TDatabase* people = nullptr;
  try {
    if (!NeedsSiteSecret(Settings())) return;
    people = PeopleDatabase(FSession);
    // The other programs keep the secret they loaded at their start.
    if (!people || people->ReadOnly() || CountOtherSessions(FSession).Count > 0) return;
  } catch (const std::exception&) {
    return;   // the start's own checks report what cannot be read
  }
  OpenLog();
  try {
    const TSiteSecretResult result = MakeSiteSecret(*people, Settings());
    LogMessage("Site Secret",
               "The site has a secret of its own now: " + std::to_string(result.Rekeyed) +
                   " rights check values were re-keyed, " + std::to_string(result.Refused) +
                   " that did not verify were left as they were.",
               lkLogOnly, true);
  } catch (const std::exception& e) {
    LogMessage("Site Secret", std::string("The site secret could not be made:\r\n") + e.what(), lkError, true);
  }
  CloseLog();
}

// ---- Run log ----------------------------------------------------------------

void TAdmRun::OpenLog() {
  // A second call while the log is open does nothing, so callers need not ask first.
  if (FLog || FLogFileName.empty()) return;
  FLog = std::fopen(FLogFileName.c_str(), "a");
  if (!FLog) {
    const std::string name = FLogFileName;
    // Clearing the name makes later calls return at once, so the box about the log comes up once
    // and not at each operation.
    FLogFileName.clear();
    ShowBox("Cannot Open Log", "Cannot open log file: \r\n" + name + "\r\n\r\nContinuing without a log file.",
            mtInformation, mbOK);
  }
}

// May be called with no log open; the destructor and the end of an operation rely on that.
void TAdmRun::CloseLog() {
  if (FLog) std::fclose(FLog);
  FLog = nullptr;
}

// Without an open log the text is dropped silently. A stamp has 19 characters and is padded to 25;
// the further lines of a text get 25 blanks instead, so the site names stand in one column.
// "A\r\nB" gives two lines, the first with the stamp.
void TAdmRun::WriteLogText(const std::string& text, bool stamp) {
  if (!FLog) return;
  std::string when;
  if (stamp) {
    // ISO date and time, as the other programs stamp their lines.
    when = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toStdString();
    if (when.size() < 25) when.resize(25, ' ');
  }
  // Sites whose data folders lie in one parent folder share its log: every
  // line names its site by the server folder, the lines of a text with
  // breaks each one.
  const std::string site = "[" + FLogSite + "] ";
  std::string lines;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find_first_of("\r\n", start);
    lines += (start == 0 ? when : std::string(when.size(), ' ')) + site +
             text.substr(start, end == std::string::npos ? std::string::npos : end - start) + "\n";
    if (end == std::string::npos) break;
    // "\r\n" counts as one break and a lone "\r" or "\n" as one too. The test after it ends the
    // loop when the text ends in a break, so no empty line follows.
    start = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
    if (start >= text.size()) break;
  }
  std::fputs(lines.c_str(), FLog);
  // Flushed after each text, so that the lines written so far are in the file even if the program
  // ends abruptly during a run.
  std::fflush(FLog);
}

void TAdmRun::LogSeparator() { WriteLogText(SeparatorLine, false); }

// The log stays closed afterwards: what is logged later reaches the status line but not the file
// until OpenLog is called again.
void TAdmRun::LogFinalStatus(const std::string& title, const std::string& text, TLogKind kind) {
  CloseLog();
  OpenLog();
  LogMessage(title, text, kind, true);
  CloseLog();
}

// ---- Reporter -----------------------------------------------------------------

int TAdmRun::ShowBox(const std::string& title, const std::string& text, int kind, unsigned buttons) {
  if (Unattended()) {
    std::fprintf(stderr, "kestroadm: %s: %s\n", title.c_str(), OneLine(text).c_str());
    std::fflush(stderr);
    // The answer without a person is the most cautious button offered: No before Cancel, and OK
    // only when neither is there. A box with Yes and No therefore returns mrNo.
    return (buttons & mbNo) ? mrNo : (buttons & mbCancel) ? mrCancel : mrOk;
  }
  return ShowMsgBox(title, text, kind, 0, buttons);
}

// The status line and the log come before the box, because the box waits for a person and the line
// should be on record by then. A message with an empty text uses its title as the line.
void TAdmRun::LogMessage(const std::string& title, const std::string& text, TLogKind kind, bool stamp) {
  const std::string line = text.empty() ? title : text;
  if (OnStatus) OnStatus(line);
  WriteLogText(line, stamp);
  if (kind == lkLogOnly) return;
  // A box without a title of its own (a run's final line) is the program's.
  ShowBox(title.empty() ? std::string(AdmAppTitle) : title, line, kind, mbOK);
}

void TAdmRun::ShowStatus(const std::string& text) {
  if (OnStatus) OnStatus(text);
}
void TAdmRun::StartProgress(int64_t maximum) {
  if (OnProgress) OnProgress(true, maximum, 0);
}
void TAdmRun::SetProgress(int64_t position) {
  // Only the position is known here, so -1 stands in place of the maximum; the window's callback
  // must not take it for a new maximum.
  if (OnProgress) OnProgress(true, -1, position);
}
void TAdmRun::StopProgress() {
  if (OnProgress) OnProgress(false, 0, 0);
}
// An index outside the table list, such as -1, clears the current table; the callback still gets
// the index and so can drop its selection.
void TAdmRun::SelectTable(int index) {
  FCurrentTable.clear();
  if (index >= 0 && size_t(index) < FTables.size()) {
    const TAdmTable& table = FTables[size_t(index)];
    FCurrentTable = table.Lookups && DatabaseLevel() <= 0 ? table.Name + " (lookups)" : table.Name;
  }
  if (OnSelectTable) OnSelectTable(index);
}

bool TAdmRun::CancelRequested() {
  // Events are handled before the flag is read, so a press of Cancel that is still waiting counts
  // at this call. A long operation has to call this regularly, or the button has no effect.
  if (OnProcessEvents) OnProcessEvents();
  return FCancel;
}

bool TAdmRun::AskContinueAfterTableError(const std::string& operation, const std::string& errorText) {
  std::string text = errorText.empty() ? std::string() : errorText + "\r\n";
  // The table of the run it stopped at (the lookups folder's named as such).
  if (!FCurrentTable.empty()) text += "Cannot " + operation + " table: " + FCurrentTable + "\r\n";
  text += "\r\n" + operation + " incomplete.";
  LogMessage("Cannot " + operation, text, lkLogOnly, true);
  if (Unattended()) {
    // No question without a person; standard error still says why.
    std::fprintf(stderr, "kestroadm: Cannot %s: %s\n", operation.c_str(), OneLine(text).c_str());
    std::fflush(stderr);
    return false;
  }
  const std::string lower = LowerCase(operation);
  return ShowBox("Cannot " + operation,
                 text + "\r\n\r\nChoose OK to go on with the next table, or Cancel to stop the " + lower + ".", mtError,
                 mbOK | mbCancel) == mrCancel;
}

bool TAdmRun::AskYesNo(const std::string& title, const std::string& text) {
  // Answers No without the line on standard error that ShowBox would write.
  if (Unattended()) return false;
  return ShowBox(title, text, mtConfirmation, mbYes | mbNo) == mrYes;
}

// ---- Operations -----------------------------------------------------------------

void TAdmRun::BeginRun(const std::string& operation) {
  // The log is opened here and left open for the operation, whose caller has to close it. The
  // cancel flag is cleared so that a cancel of an earlier run does not stop this one.
  OpenLog();
  LogSeparator();
  LogMessage("", "Starting " + operation, lkLogOnly, true);
  FCancel = false;
  FRunning = true;
  FDone = false;
}

// Unattended, the final line also goes to standard error here, so UploadSQLDatabase passes
// lkLogOnly in that case; another kind would make LogMessage write it a second time.
void TAdmRun::EndRun(const std::string& finalLine, TLogKind kind) {
  LogFinalStatus("", finalLine, kind);
  if (Unattended()) ShowBox(AdmAppTitle, finalLine, mtInformation, mbOK);
}

// Has to follow each run that set the running flag, a failed or cancelled one too, or Running
// stays true.
void TAdmRun::FinishRun() {
  FRunning = false;
  FDone = true;
  StopProgress();
}

void TAdmRun::ShowTableErrors(const std::string& folder, const std::string& tableName) {
  if (!Unattended()) ShowTableErrorsDialog(folder, tableName);
}

TActiveUsers TAdmRun::ActiveUsers() {
  if (!FMainDatabase) {
    TActiveUsers none;
    none.Text = ConnectionText({});
    return none;
  }
  return CountActiveUsers(*FMainDatabase);
}

TActiveUsers TAdmRun::OtherSessions() { return CountOtherSessions(FSession); }

// A backup or a compaction of the SQL database is the server's own work:
// refused in words, in the run log too, where an unattended run's outcome is
// looked for.
TAdmExitCode TAdmRun::RefuseOnServer() {
  OpenLog();
  LogMessage("SQL Database", "The SQL database is in use: back it up and compact it with the server's own tools.",
             lkError, true);
  CloseLog();
  return ecRefused;
}

// The checks run before the flags are set and the log is opened, so a refusal leaves the state of
// the last run alone. Missing tables or an unusable folder count as a start-up error, not as a
// failed backup.
TAdmExitCode TAdmRun::DoBackup() {
  if (FUseSQL) return RefuseOnServer();
  if (FTables.empty() || !FMainDatabase) {
    LogMessage("Database Error", "No tables found in: \r\n" + MainDataFolder(), lkError, true);
    return ecStartup;
  }
  if (BackupBase.empty()) {
    LogMessage("Invalid File Path", "Destination must be supplied.\r", lkError, true);
    return ecStartup;
  }
  // A folder named with a line break, a tab or another control character is
  // never made, nor kept in the settings.
  if (const std::string refusal = TypedPathRefusal(BackupDirectoryLabel, BackupBase); !refusal.empty()) {
    LogMessage("Invalid File Path", refusal, lkError, true);
    return ecStartup;
  }
  OpenLog();
  FCancel = false;
  FRunning = true;
  FDone = false;
  TBackupOptions options;
  options.Folder = BackupFolder();
  options.DayFolders = DailyBackup;
  options.StopOnError = HaltOnError;
  // The "::" is needed: inside the class the plain name means this method, which hides the shared
  // function.
  const TBackupResult result = ::DoBackup(options, FTables, *this);
  FinishRun();
  CloseLog();
  if (result.Refused) return ecRefused;
  return result.Failed || result.Cancelled ? ecFailed : ecDone;
}

TAdmExitCode TAdmRun::DoPack() {
  if (FUseSQL) return RefuseOnServer();
  const std::string caption = CompactTables ? "Compact/Repair" : "Repair";
  // The database held for the whole run from the count on (also between
  // two tables): a program that comes meanwhile waits for the run instead
  // of breaking it.
  TActiveUsers users;
  // The hold is a local, so it is released at each return, after the log has been closed. No hold
  // means that others are connected, and users then says who they are.
  const std::unique_ptr<TRunHold> hold = HoldForRun(FSession, users);
  if (!hold) {
    // Refused: nothing is touched. An unattended run leaves one line in the
    // run log, where its outcome is looked for, naming every user.
    const std::string active = ActiveUsersText(users.Count);
    if (Unattended()) {
      std::string names;
      for (const std::string& name : users.Names) names += (names.empty() ? "" : ", ") + name;
      OpenLog();
      LogMessage("Cannot " + caption, "Cannot " + caption + ": " + active + ": " + names, lkLogOnly, true);
      CloseLog();
    } else {
      // The log is not open in this branch, so the line only reaches the status line. It is
      // cleared again after the box has been closed.
      LogMessage("Cannot " + caption, active + ".", lkLogOnly, true);
    }
    // Standard error (an unattended run) names every user; the box the
    // first five and how many more.
    std::string connections = users.Text;
    if (Unattended()) {
      connections = users.Names.size() == 1 ? "1 network connection: "
                                            : std::to_string(users.Names.size()) + " network connections: ";
      for (size_t i = 0; i < users.Names.size(); ++i) connections += (i ? ", " : "") + users.Names[i];
    }
    ShowBox("Cannot " + caption,
            "Cannot " + caption +
                " because users are currently using the database.\r\n\r\nAll users must log off before you "
                "can continue.\r\nYou can use the Shutdown Tab to log off users and try again.\r\n\r\n" +
                connections,
            mtError, mbOK);
    if (OnStatus) OnStatus("");
    return ecRefused;
  }
  // BeginRun comes only once the hold is there, so a refused run leaves no "Starting" line in the
  // log and does not touch the running flag.
  BeginRun(caption);
  const TAdmExitCode code = RunPackOperation(*this);
  FinishRun();
  CloseLog();
  return code;
}

// Copies the tables of the standard database into the SQL database. What can refuse it comes
// first: the SQL database being active, no standard database open, and the question about data
// loaded before. The connection is made only after that, and the run begins, with its log, once
// the connection stands.
TAdmExitCode TAdmRun::UploadSQLDatabase(TAdmSQLConnect& connection, bool askReplace) {
  if (ReadUseSQL(Settings())) {
    ShowBox("Upload Refused",
            "The SQL database is the active database.\rThe upload would overwrite the data in use.\r\r"
            "Make the Standard database active first.",
            mtError, mbOK);
    return ecRefused;
  }
  if (!FMainDatabase || FMainDatabase->IsSQLBased()) return ecStartup;
  // Unattended, AskYesNo answers No, so data already loaded is then replaced only when the caller
  // passes askReplace as false.
  if (askReplace && ReadSQLLoaded(Settings()) &&
      !AskYesNo("Confirm Database Replace",
                "The database had been loaded.\rThe current data will be overwritten with the contents of the\r"
                "Standard database.\r\rDo you want to replace the SQL database?"))
    return ecRefused;
  TDatabase* destination = nullptr;
  try {
    destination = &connection.Connect(FSession);
  } catch (const std::exception& e) {
    ShowBox("Cannot Connect", e.what(), mtError, mbOK);
    return ecFailed;
  }
  BeginRun("Upload ");
  TSQLUpload upload(*FMainDatabase, *destination);
  // Lookup tables are left out. The table list has the main folder's tables first, so a position
  // in upload.Tables is also the position in FTables, which the Log callback below relies on.
  for (const TAdmTable& table : FTables)
    if (!table.Lookups) upload.Tables.push_back(table.Name);
  int index = 0;
  // The callback tells the next table by a text that begins with "Uploading ", and counts one
  // table for each. A change to that wording, or a second such line for one table, would put the
  // selected table out of step. It holds index and upload by reference, which is possible because
  // both outlive the call that uses it.
  upload.Events.Log = [this, &index, &upload](const std::string& text, bool stamp) {
    if (text.rfind("Uploading ", 0) == 0) {
      const std::string name = size_t(index) < upload.Tables.size() ? upload.Tables[size_t(index)] : std::string();
      SelectTable(index++);
      // SelectTable has just set the plain table name; this replaces it with the database and
      // table, so the assignment must come after it.
      FCurrentTable = name.empty() ? std::string() : DatabasePaths.MainDatabaseName + "\\" + name;
    }
    LogMessage("", text, lkLogOnly, stamp);
  };
  upload.Events.Progress = [this](const std::string&, int64_t done, int64_t total) {
    if (OnProgress) OnProgress(true, total, done);
  };
  upload.Events.Cancelled = [this]() { return CancelRequested(); };
  // A table the server refused: its line in the log, and the question
  // whether to go on with the other tables.
  upload.Events.AskStop = [this](const std::string& text) {
    if (HaltOnError) return true;
    if (Unattended()) return false;
    return ShowBox("Cannot Upload", text + "\r\rStop the upload?", mtConfirmation, mbYes | mbNo) == mrYes;
  };
  TUploadResult result;
  bool failed = false;
  try {
    result = ::UploadSQLDatabase(Settings(), upload);
    failed = result.Failed;
  } catch (const std::exception& e) {
    // An exception is logged and turned into a failed result, so that the lines below still end
    // the run and write its final status.
    LogMessage("Upload Failed", e.what(), lkLogOnly, true);
    failed = true;
    result.Failed = true;
  }
  // The flags and the progress display are settled before EndRun, whose box waits for a person;
  // EndRun also closes the log.
  FinishRun();
  EndRun(result.StatusText(), Unattended() ? lkLogOnly : failed ? lkError : lkInformation);
  SelectTable(-1);
  return failed ? ecFailed : ecDone;
}

// /Repair comes this way too, because the parser sets Compact along with RepairOnly.
TAdmExitCode TAdmRun::RunUnattended() { return Options.Compact ? DoPack() : DoBackup(); }
