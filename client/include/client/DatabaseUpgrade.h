// The database upgrade: a database of an older layout brought to the current
// one (database level 2) before the client logs in.
//
// Level 0 keeps its work requests in one embedded database (the "Log"
// folder) and its lookup tables and People in another (the "Lookups"
// folder), with Paradox field names, 40-character titles and no custom
// fields. The full upgrade copies every table into the new database folder
// (DatabaseDir) in the current layout; the old folders are left as they were.
// Level 1 is the one-folder layout whose People lacks the settings memo: its
// People is rebuilt in place.
//
// Each step is one transaction (one atomic write for the settings) and first
// checks whether it is done already, so a run after a failure finishes the
// job and a run after success changes nothing. A failing step stops the run
// (the table settings still move at level 0) and is reported by name with the
// engine's error; the database level becomes 2 only after every step.
//
// The dialog enables "2. Upgrade" only after a person of the Admin or System
// group logged in in it with their password: the upgrade runs before the
// program's own log-in.
#pragma once

#include <QDialog>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class TDatabase;
class TIniMemo;
class TTable;
class TTableRebuilder;
struct TFieldDef;
using TFieldDefs = std::vector<TFieldDef>;

// Sections of the shared settings the upgrade reads and writes.
inline constexpr const char* TableAccessSection = "TableAccess";
inline constexpr const char* DatabasePathKey = "DatabasePath";

// The rebuild's field definitions (the rebuilder's CreateField events).
// CreateUpgradedField: the server form of the name (a renamed field entered
// in the rebuilder's field map), strings of 12 to 19 characters widened to
// 20, Boolean as small integer, auto-increment as integer. CreateLogField
// also widens a 40-character title to 60.
void CreateUpgradedField(TTableRebuilder& rebuilder, TFieldDef& dest, const TFieldDef& source, int fieldNo);
void CreateLogField(TTableRebuilder& rebuilder, TFieldDef& dest, const TFieldDef& source, int fieldNo);
// Whether the fields hold one of that name in either name form.
bool HasFieldEitherForm(const TFieldDefs& fields, const std::string& serverName);

// Checks a log-in typed into the upgrade dialog against the People table of
// the database (field names in either form): an active person whose group is
// Admin or System, genuine by the rights check value where the table has one,
// whose password matches (an empty stored password takes an empty one, as at
// the program's log-in). False with the reason in message otherwise.
bool CheckUpgradeLogin(TDatabase& peopleDatabase, const std::string& loginId, const std::string& password,
                       std::string& message);

// One run of the upgrade; no widgets (questions and status go through the
// callbacks and the message box routine).
class TDatabaseUpgrade {
 public:
  bool FullUpgrade = false;              // level below 1: every table into the target
  bool UpgradePeople = false;            // People needs its settings memo
  TDatabase* MainDatabase = nullptr;     // level 0: the old "Log" database
  TDatabase* LookupDatabase = nullptr;   // level 0: the old "Lookups" database (may be the main one)
  TTable* People = nullptr;              // the session's People table, rebuilt in place at level 1
  std::string TargetFolder;              // level 0: the new database folder (DatabaseDir)
  TIniMemo* Settings = nullptr;          // the shared settings

  std::function<void(const std::string&)> OnStatus;
  std::function<void(int percent)> OnProgress;
  // Test hook: called with each step's name right before the step commits;
  // it may raise to make the step fail.
  std::function<void(const std::string& step)> BeforeCommit;

  TDatabaseUpgrade();
  ~TDatabaseUpgrade();

  // Runs every step that is not done yet (the tables of the layout the
  // database lacks are made on either kind of database); true when all are
  // done and the level is CurrentDatabaseLevel (in the settings and in
  // DatabaseLevel). A failure is traced
  // and left in FailedStep and LastError (nothing is shown here).
  bool Run();

  const std::string& FailedStep() const { return FFailedStep; }
  const std::string& LastError() const { return FLastError; }
  // The steps of the last run that did work, and those found done already.
  const std::vector<std::string>& StepsDone() const { return FDone; }
  const std::vector<std::string>& StepsSkipped() const { return FSkipped; }
  // The database the upgraded tables are in (the target at level 0); null
  // before Run.
  TDatabase* TargetDatabase() const { return FTarget; }

 private:
  bool Step(const std::string& name, const std::function<bool()>& work);
  void Commit(const std::string& name);
  void Status(const std::string& text);
  TDatabase& SourceOf(const std::string& table) const;
  bool CreateSchemaTable(const std::string& table);
  bool CopyTable(const std::string& table);
  bool RebuildPeopleInPlace();
  bool UpgradeRules();
  bool MoveTableAccessSettings();
  bool WriteLevel();
  void CheckSources();

  TDatabase* FTarget = nullptr;
  std::string FTargetAlias;
  std::string FFailedStep, FLastError;
  std::vector<std::string> FDone, FSkipped;
};

// "Upgrade Database": the backup and upgrade buttons, the administrator's
// log-in, the status text and progress bar of the running upgrade.
class TUpdateDBForm : public QDialog {
  Q_OBJECT
 public:
  explicit TUpdateDBForm(TDatabaseUpgrade& upgrade, TDatabase& peopleDatabase, QWidget* parent = nullptr);

  // "1. Backup": starts the maintenance utility on its backup page; the
  // dialog stays open.
  void BackupBtnClick();
  // "Log In": checks the typed log-in; enables "2. Upgrade" for an
  // administrator.
  void LoginBtnClick();
  // "2. Upgrade": runs the upgrade (only after an administrator's log-in),
  // shows the outcome and closes the dialog.
  void UpdateButtonClick();

  bool Success() const { return FSuccess; }
  bool AdminLoggedIn() const { return FAdmin; }

 private:
  TDatabaseUpgrade& FUpgrade;
  TDatabase& FPeopleDatabase;
  bool FAdmin = false;
  bool FSuccess = false;
  QLabel* FStatusLabel = nullptr;
  QProgressBar* FProgress = nullptr;
  QLineEdit* FLoginEdit = nullptr;
  QLineEdit* FPasswordEdit = nullptr;
  QLabel* FLoginStatus = nullptr;
  QPushButton* FBackupBtn = nullptr;
  QPushButton* FUpdateButton = nullptr;
  QPushButton* FCancelBtn = nullptr;
  QPushButton* FLoginBtn = nullptr;
};

// Called while DatabaseLevel is below CurrentDatabaseLevel by the opener of
// People, on the embedded database or an SQL server: 0 nothing to upgrade
// (People has its settings memo and no table of the layout is missing); 1
// an upgrade was needed and not done (the caller ends the program); 2
// upgraded, DatabaseLevel is CurrentDatabaseLevel (the caller reconnects to
// the one database). At level 0 the old databases are the session's MainDatabaseName
// and LookupDatabaseName (opened from [Log] Path and [Lookups] Path, or the
// "Log" and "Lookups" folders of the server folder, when not open); a
// missing one is reported and gives 1. The log and attachment tables are
// not used (the upgrade finds its tables by name).
int CheckDatabaseUpgrade(TTable* logTable, TTable* attachTable, TTable& people);
