#include "FullDisk.h"
#include "MaintFixture.h"

#include "AdmRun.h"

#include "data/Shutdown.h"
#include "maintenance/Backup.h"

#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>

#include <dlfcn.h>
#include <unistd.h>

namespace fs = std::filesystem;

// What this program asks of the disk while a list is kept: every fsync,
// fdatasync and rename in order ("sync <path>", "rename <from> <to>", the
// paths made canonical). The calls themselves go on to the C library.
namespace {
std::mutex GDiskLogLock;
std::vector<std::string>* GDiskLog = nullptr;

std::string CanonicalPath(const std::string& path) {
  std::error_code ec;
  const fs::path canonical = fs::weakly_canonical(path, ec);
  return ec ? path : canonical.string();
}

void LogDiskCall(int fd, const char* what) {
  std::lock_guard<std::mutex> lock(GDiskLogLock);
  if (!GDiskLog) return;
  char target[4096] = {};
  const ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target - 1);
  GDiskLog->push_back(std::string(what) + " " + (n > 0 ? std::string(target, size_t(n)) : "?"));
}

// Keeps the list while it lives.
class TDiskLog {
 public:
  TDiskLog() {
    std::lock_guard<std::mutex> lock(GDiskLogLock);
    GDiskLog = &Calls;
  }
  ~TDiskLog() {
    std::lock_guard<std::mutex> lock(GDiskLogLock);
    GDiskLog = nullptr;
  }
  // The position of the first call at or after from that is exactly text; -1 when none.
  int Find(const std::string& text, int from = 0) const {
    for (size_t i = size_t(std::max(from, 0)); i < Calls.size(); ++i)
      if (Calls[i] == text) return int(i);
    return -1;
  }
  std::string All() const {
    std::string text;
    for (const auto& call : Calls) text += call + "\n";
    return text;
  }
  std::vector<std::string> Calls;
};
}   // namespace

extern "C" int fsync(int fd) {
  static auto real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fsync"));
  LogDiskCall(fd, "sync");
  return real(fd);
}

extern "C" int fdatasync(int fd) {
  static auto real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fdatasync"));
  LogDiskCall(fd, "sync");
  return real(fd);
}

extern "C" int rename(const char* from, const char* to) noexcept {
  static auto real = reinterpret_cast<int (*)(const char*, const char*)>(dlsym(RTLD_NEXT, "rename"));
  {
    std::lock_guard<std::mutex> lock(GDiskLogLock);
    if (GDiskLog) GDiskLog->push_back("rename " + CanonicalPath(from) + " " + CanonicalPath(to));
  }
  return real(from, to);
}

namespace {

TEST(BackupDayFolders, AFinalDayFolderIsStrippedWhateverLiesAbove) {
  struct {
    std::string Folder;
    bool Days;
    int Day;
    std::string Base, Result;
  } cases[] = {
      {"/b", true, 3, "/b", "/b/Day3"},
      {"/b/Day3", true, 3, "/b", "/b/Day3"},
      {"/b/Day3/", false, 3, "/b", "/b"},
      {"/b/Day6", true, 2, "/b", "/b/Day2"},                           // another day's folder is replaced
      {"/Days/Day1/Day5", true, 4, "/Days/Day1", "/Days/Day1/Day4"},   // only the last part
      {"/Day2/Backup", true, 1, "/Day2/Backup", "/Day2/Backup/Day1"},
      {"/b/Day8", true, 7, "/b/Day8", "/b/Day8/Day7"},   // not a day folder
      {"/b/Dayx", false, 1, "/b/Dayx", "/b/Dayx"},
      {"/Srv/MixedCase/day5", true, 5, "/Srv/MixedCase", "/Srv/MixedCase/Day5"},   // never re-cased above
      {"", true, 1, "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BackupBaseFolder(c.Folder), c.Base) << c.Folder;
    EXPECT_EQ(ApplyDayFolderRule(c.Folder, c.Days, c.Day), c.Result) << c.Folder;
  }
  // Toggling the option any number of times never grows the path.
  std::string folder = "/srv/backup";
  for (int i = 0; i < 6; ++i) folder = ApplyDayFolderRule(folder, i % 2 == 0, 3);
  EXPECT_EQ(folder, "/srv/backup");
  for (int i = 0; i < 3; ++i) folder = ApplyDayFolderRule(folder, true, 3);
  EXPECT_EQ(folder, "/srv/backup/Day3");
}

class BackupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Data = Server.Install("Database");
    Server.WriteIni("[Settings]\nDatabaseLevel=2\n");
    std::string serverPath = Server.Server();
    InitDatabasePaths(serverPath, {}, &Session);
    Tables = ListMaintTables(Session);
    Backup = (fs::path(Server.Root()) / "Backup").string();
  }

  TSavedStartupGlobals Saved;
  TServerFolder Server;
  TSession Session;
  std::string Data;
  std::string Backup;
  std::vector<TMaintTable> Tables;
  TRecordingReporter Reporter;
};

// Inserts count requests, each with its change record, one transaction each.
void WriteRequests(TDatabase& db, int first, int count, const std::string& filler = {}) {
  for (int id = first; id < first + count; ++id) {
    TTransaction transaction(db);
    db.ExecSQL("INSERT INTO " + QuoteIdent(tblLog) + " (" + QuoteIdent(fldID) + ", " + QuoteIdent(fldTitle) + ", " +
                   QuoteIdent(fldResolution) + ") VALUES (?, ?, ?)",
               {int64_t(id), "Request " + std::to_string(id), filler});
    db.ExecSQL("INSERT INTO " + QuoteIdent(tblLogChg) + " (" + QuoteIdent(fldID) + ", " + QuoteIdent(fldChangeID) +
                   ", " + QuoteIdent(fldChangeInfo) + ") VALUES (?, ?, ?)",
               {int64_t(id), int64_t(id), "[Log.Edits]\nTitle.2=Request " + std::to_string(id)});
    transaction.Commit();
  }
}

TEST_F(BackupTest, ABackupWhileAnotherProgramWritesHoldsEachRequestWithItsChangeRecord) {
  WriteRequests(Session.DatabaseByName(MainDatabaseName), 1, 1500, std::string(2000, 'x'));
  const std::string stopFile = Server.Path("stop");
  TStartLine start;
  const pid_t child = SpawnChild([&] {
    start.Wait();
    TSession session;
    TDatabase& db = OpenKestroDatabase(session, "Writer", Data);
    int id = 100000;
    while (!fs::exists(stopFile) && id < 150000) {
      WriteRequests(db, id, 1, std::string(500, 'y'));
      ++id;
    }
    return 0;
  });
  start.Go();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));

  TBackupOptions options;
  options.Folder = Backup;
  options.DayFolders = true;
  options.DayOfWeek = 3;
  const TBackupResult result = DoBackup(options, Tables, Reporter);
  { std::ofstream(stopFile) << "stop"; }
  EXPECT_EQ(ChildExitCode(child), 0);

  EXPECT_FALSE(result.Failed) << Reporter.All();
  EXPECT_EQ(result.FinalLine, "Backup Completed");
  EXPECT_EQ(result.Destination, Backup + "/Day3");
  const std::string copy = Backup + "/Day3/Database";
  ASSERT_TRUE(fs::exists(copy + "/Kestro.db"));
  // No staging folder is left behind.
  for (const auto& entry : fs::directory_iterator(Backup + "/Day3"))
    EXPECT_EQ(entry.path().filename().string().rfind(".backup-", 0), std::string::npos) << entry.path();

  // The copy opens sound, and every request has its change record.
  TRawDatabase db(copy + "/Kestro.db");
  EXPECT_EQ(db.Value("PRAGMA integrity_check"), "ok");
  const std::string log = QuoteIdent(tblLog), chg = QuoteIdent(tblLogChg), id = QuoteIdent(fldID);
  EXPECT_GE(std::stoi(db.Value("SELECT COUNT(*) FROM " + log)), 1500);
  EXPECT_EQ(db.Value("SELECT COUNT(*) FROM " + log + " l WHERE NOT EXISTS (SELECT 1 FROM " + chg + " c WHERE c." + id +
                     " = l." + id + ")"),
            "0");
  EXPECT_EQ(db.Value("SELECT COUNT(*) FROM " + chg + " c WHERE NOT EXISTS (SELECT 1 FROM " + log + " l WHERE l." + id +
                     " = c." + id + ")"),
            "0");
  // The engine opens it too.
  TSession check;
  EXPECT_TRUE(OpenKestroDatabase(check, "Copy", copy, true).TableExists(tblLogChg));

  // The run's lines, the definition file and the settings.
  ASSERT_GE(Reporter.Lines.size(), 3u);
  EXPECT_EQ(Reporter.Lines[0].Text, std::string(80, '-'));
  EXPECT_EQ(Reporter.Lines[1].Text, "Starting Backup ");
  EXPECT_TRUE(Reporter.Lines[1].Stamp);
  for (const auto& table : Tables) EXPECT_TRUE(Reporter.HasText("Saving " + table.Name)) << table.Name;
  EXPECT_EQ(Reporter.Lines.back().Text, "Backup Completed");
  TIniMemo def(Backup + "/Day3/KestroDB.def");
  EXPECT_EQ(def.ReadString("log.fields", "0", ""), fldID + ",IN,0");
  EXPECT_NE(def.ReadString("log.fields", "1", "").find(fldTitle + ",ST,"), std::string::npos);
  TIniMemo settings(Server.Ini());
  EXPECT_EQ(settings.ReadString("Database Admin", "BackupPath", ""), Backup);
  EXPECT_EQ(settings.ReadString("Database Admin", "DailyBackup", ""), "1");
  const std::string last = settings.ReadString("Database Admin", "LastBackup", "");
  EXPECT_NE(last.find('.'), std::string::npos) << last;
  EXPECT_EQ(last.find(','), std::string::npos) << last;
}

TEST_F(BackupTest, EachDefinitionSectionIsRewrittenWholeAndDateTimesReadInEitherForm) {
  fs::create_directories(Backup);
  {
    std::ofstream out(Backup + "/KestroDB.def");
    out << "[log.fields]\n0=Old,ST,5\n99=Dropped,ST,10\n[other]\nkeep=1\n";
  }
  TBackupOptions options;
  options.Folder = Backup;
  ASSERT_FALSE(DoBackup(options, Tables, Reporter).Failed) << Reporter.All();
  TIniMemo def(Backup + "/KestroDB.def");
  EXPECT_EQ(def.ReadString("log.fields", "99", "gone"), "gone");
  EXPECT_EQ(def.ReadString("log.fields", "0", ""), fldID + ",IN,0");
  EXPECT_EQ(def.ReadString("other", "keep", ""), "1");

  // A stamp written in the comma form by an older program reads the same.
  TIniMemo settings(Server.Ini());
  settings.WriteString("Database Admin", "LastBackup", "46000,25");
  EXPECT_DOUBLE_EQ(settings.ReadDateTime("Database Admin", "LastBackup", 0), 46000.25);
  settings.WriteDateTime("Database Admin", "LastBackup", 46000.25);
  EXPECT_EQ(settings.ReadString("Database Admin", "LastBackup", ""), "46000.25");
}

TEST_F(BackupTest, ALiveDataFolderIsRefusedByAnySpelling) {
  fs::create_directories(Server.Path("Links"));
  fs::create_symlink(Server.Server(), Server.Path("Links/ToServer"));
  fs::create_symlink(Data, Server.Path("Links/ToData"));
  const std::string spellings[] = {
      Server.Server(),   // R/Database is the live folder
      Server.Server() + "/",
      Server.Server() + "/Links/..",
      Server.Server() + "//Links/../",
      Server.Path("Links/ToServer"),
      Data,   // the data folder itself
      Server.Path("Links/ToData") + "/",
      Data + "/Day2",   // a day folder rule yields the data folder
  };
  const std::string before = Server.ReadFile(Data + "/Kestro.db");
  for (const auto& folder : spellings) {
    TRecordingReporter reporter;
    TBackupOptions options;
    options.Folder = folder;
    const TBackupResult result = DoBackup(options, Tables, reporter);
    EXPECT_TRUE(result.Failed) << folder;
    EXPECT_TRUE(reporter.HasText("cannot be a data folder")) << folder << "\n" << reporter.All();
    EXPECT_FALSE(fs::exists(Server.Path("KestroDB.def"))) << folder;
    EXPECT_FALSE(fs::exists(Data + "/KestroDB.def")) << folder;
    EXPECT_FALSE(fs::exists(Data + "/Database")) << folder;
  }
  for (const auto& entry : fs::directory_iterator(Data))
    EXPECT_EQ(entry.path().filename().string().rfind(".backup-", 0), std::string::npos);
  EXPECT_EQ(Server.ReadFile(Data + "/Kestro.db"), before);
  // LastBackup is never written by a refused run.
  EXPECT_EQ(TIniMemo(Server.Ini()).ReadString("Database Admin", "LastBackup", "none"), "none");
}

TEST_F(BackupTest, CancelKeepsTheEarlierBackupAndLeavesLastBackup) {
  WriteRequests(Session.DatabaseByName(MainDatabaseName), 1, 200, std::string(5000, 'z'));
  TBackupOptions options;
  options.Folder = Backup;
  ASSERT_FALSE(DoBackup(options, Tables, Reporter).Failed) << Reporter.All();
  const std::string earlier = Server.ReadFile(Backup + "/Database/Kestro.db");
  const std::string lastBackup = TIniMemo(Server.Ini()).ReadString("Database Admin", "LastBackup", "");
  WriteRequests(Session.DatabaseByName(MainDatabaseName), 1000, 10);

  for (int polls : {0, 1, 3}) {   // before the snapshot, during it, after some tables
    TRecordingReporter reporter;
    reporter.CancelAfterPolls = polls;
    const TBackupResult result = DoBackup(options, Tables, reporter);
    EXPECT_TRUE(result.Cancelled) << polls;
    EXPECT_EQ(result.FinalLine, "Backup Aborted");
    EXPECT_EQ(reporter.Lines.back().Text, "Backup Aborted");
    EXPECT_EQ(Server.ReadFile(Backup + "/Database/Kestro.db"), earlier) << polls;
    EXPECT_EQ(TIniMemo(Server.Ini()).ReadString("Database Admin", "LastBackup", ""), lastBackup);
    for (const auto& entry : fs::directory_iterator(Backup))
      EXPECT_EQ(entry.path().filename().string().rfind(".backup-", 0), std::string::npos) << polls;
  }
}

// A power cut must not cost the last backup: the new snapshot is on the disk
// before it takes the old one's name, and the folder, with the new name, is
// on the disk before the run reports success.
TEST_F(BackupTest, TheSnapshotReachesTheDiskBeforeAndItsNameAfterItReplacesTheLastBackup) {
  WriteRequests(Session.DatabaseByName(MainDatabaseName), 1, 50);
  TBackupOptions options;
  options.Folder = Backup;
  ASSERT_FALSE(DoBackup(options, Tables, Reporter).Failed) << Reporter.All();
  WriteRequests(Session.DatabaseByName(MainDatabaseName), 100, 5);

  TDiskLog disk;
  TRecordingReporter second;
  ASSERT_FALSE(DoBackup(options, Tables, second).Failed) << second.All();
  const std::string folder = CanonicalPath(Backup + "/Database");
  const std::string dest = folder + "/Kestro.db";
  int renamed = -1;
  std::string snapshot;
  for (size_t i = 0; i < disk.Calls.size(); ++i) {
    const std::string& call = disk.Calls[i];
    const std::string suffix = " " + dest;
    if (call.rfind("rename ", 0) == 0 && call.size() > suffix.size() &&
        call.compare(call.size() - suffix.size(), suffix.size(), suffix) == 0) {
      renamed = int(i);
      snapshot = call.substr(7, call.size() - 7 - suffix.size());
    }
  }
  ASSERT_GE(renamed, 0) << disk.All();
  EXPECT_NE(snapshot.find("/.backup-"), std::string::npos) << snapshot;
  const int synced = disk.Find("sync " + snapshot);
  EXPECT_GE(synced, 0) << "the snapshot was never synced\n" << disk.All();
  EXPECT_LT(synced, renamed) << disk.All();
  EXPECT_GT(disk.Find("sync " + folder, renamed + 1), renamed) << "the folder was not synced after the rename\n"
                                                               << disk.All();
  // The new backup is the one in place.
  TRawDatabase copy(dest);
  EXPECT_EQ(copy.Value("SELECT COUNT(*) FROM " + QuoteIdent(tblLog)), "55");
}

TEST_F(BackupTest, AnUnwritableDestinationFailsTheRunWithAClearMessage) {
  // A path below a regular file cannot be made, even by root.
  { std::ofstream(Server.Path("afile")) << "x"; }
  TBackupOptions options;
  options.Folder = Server.Path("afile") + "/Backup";
  const TBackupResult result = DoBackup(options, Tables, Reporter);
  EXPECT_TRUE(result.Failed);
  EXPECT_EQ(result.FinalLine, "Backup Failed");
  EXPECT_TRUE(Reporter.HasText("Cannot Create Directory")) << Reporter.All();
  EXPECT_EQ(TIniMemo(Server.Ini()).ReadString("Database Admin", "LastBackup", "none"), "none");
}

// A disk that fills up during the copy: the run fails once, in words (the
// disk is full, what to do, that the earlier backup stays), never with the
// engine's message or a question per table; the earlier backup and its time
// stay as they were, and no part of the copy is left behind.
TEST_F(BackupTest, AFullDiskIsToldOnceInWordsAndTheEarlierBackupStays) {
  WriteRequests(Session.DatabaseByName(MainDatabaseName), 1, 200, std::string(3000, 'z'));
  TBackupOptions options;
  options.Folder = Backup;
  ASSERT_FALSE(DoBackup(options, Tables, Reporter).Failed) << Reporter.All();
  const std::string earlier = Server.ReadFile(Backup + "/Database/Kestro.db");
  const std::string lastBackup = TIniMemo(Server.Ini()).ReadString("Database Admin", "LastBackup", "");
  WriteRequests(Session.DatabaseByName(MainDatabaseName), 1000, 10);

  TRecordingReporter reporter;
  TBackupResult result;
  {
    TFullDisk full(Backup, 64 * 1024);
    result = DoBackup(options, Tables, reporter);
    EXPECT_GT(full.Refused(), 0);
  }
  EXPECT_TRUE(result.Failed);
  EXPECT_EQ(result.FinalLine, "Backup Failed");
  EXPECT_TRUE(reporter.TableErrors.empty()) << "asked per table";
  int boxes = 0;
  for (const auto& line : reporter.Lines) {
    if (line.Kind == lkLogOnly) continue;
    EXPECT_EQ(line.Text.find("database or disk"), std::string::npos) << line.Text;
    if (line.Title != "Cannot Back Up") continue;
    ++boxes;
    EXPECT_EQ(line.Kind, lkError);
    EXPECT_NE(line.Text.find(Backup + "/Database: the disk is full."), std::string::npos) << line.Text;
    EXPECT_NE(line.Text.find("Free some space on that disk"), std::string::npos) << line.Text;
    EXPECT_NE(line.Text.find("The earlier backup in that folder is kept as it was."), std::string::npos) << line.Text;
  }
  EXPECT_EQ(boxes, 1) << reporter.All();
  EXPECT_EQ(Server.ReadFile(Backup + "/Database/Kestro.db"), earlier);
  EXPECT_EQ(TIniMemo(Server.Ini()).ReadString("Database Admin", "LastBackup", ""), lastBackup);
  for (const auto& entry : fs::directory_iterator(Backup))
    EXPECT_EQ(entry.path().filename().string().rfind(".backup-", 0), std::string::npos);
}

// The unattended backup on a full disk says why on standard error, not only
// "Backup Failed", and ends with exit code 1.
TEST_F(BackupTest, AnUnattendedBackupOnAFullDiskSaysWhyOnStandardError) {
  WriteRequests(Session.DatabaseByName(MainDatabaseName), 1, 100, std::string(3000, 'z'));
  TAdmRun run;
  run.Options.ServerPath = Server.Server();
  run.Options.Autorun = true;
  run.Options.BackupDir = Backup;
  run.Options.BackupDirGiven = true;
  int code = -1;
  ASSERT_TRUE(run.Start(code)) << run.StartError();
  testing::internal::CaptureStderr();
  TAdmExitCode result = ecDone;
  {
    TFullDisk full(Backup, 64 * 1024);
    result = run.DoBackup();
  }
  const std::string errors = testing::internal::GetCapturedStderr();
  EXPECT_EQ(result, ecFailed);
  EXPECT_NE(errors.find("the disk is full"), std::string::npos) << errors;
  EXPECT_NE(errors.find("Backup Failed"), std::string::npos) << errors;
}

// The copy of the database shows how far it is (its size against the
// database's, in the status line and the bar), and Cancel stops it midway
// with the earlier backup kept.
TEST_F(BackupTest, TheCopyShowsItsProgressAndCancelStopsItMidway) {
  WriteRequests(Session.DatabaseByName(MainDatabaseName), 1, 1500, std::string(3000, 'p'));
  class TWatching : public TRecordingReporter {
   public:
    std::vector<int64_t> Maximums;                 // each StartProgress: the copy first
    std::vector<std::vector<int64_t>> Positions;   // the positions after each
    std::vector<std::string> Statuses;
    int64_t CancelAt = -1;   // Cancel once the copy is past this many KiB
    void ShowStatus(const std::string& text) override { Statuses.push_back(text); }
    void StartProgress(int64_t maximum) override {
      Maximums.push_back(maximum);
      Positions.emplace_back();
    }
    void SetProgress(int64_t position) override {
      if (!Positions.empty()) Positions.back().push_back(position);
    }
    bool CancelRequested() override {
      return CancelAt >= 0 && !Positions.empty() && !Positions.front().empty() && Positions.front().back() > CancelAt;
    }
  };
  TWatching whole;
  TBackupOptions options;
  options.Folder = Backup;
  ASSERT_FALSE(DoBackup(options, Tables, whole).Failed) << whole.All();
  ASSERT_FALSE(whole.Statuses.empty());
  EXPECT_NE(whole.Statuses.front().find("Copying " + Data), std::string::npos) << whole.Statuses.front();
  EXPECT_NE(whole.Statuses.back().find(" MB"), std::string::npos) << whole.Statuses.back();
  ASSERT_FALSE(whole.Maximums.empty());
  const int64_t total = whole.Maximums.front();
  EXPECT_GT(total, 4000) << "the database's size in KiB";
  int between = 0;
  for (int64_t position : whole.Positions.front()) between += position > 0 && position < total;
  EXPECT_GT(between, 5) << "the bar moved during the copy";
  EXPECT_EQ(whole.Positions.front().back(), total);

  const std::string earlier = Server.ReadFile(Backup + "/Database/Kestro.db");
  TWatching cancelled;
  cancelled.CancelAt = 1024;
  const TBackupResult result = DoBackup(options, Tables, cancelled);
  EXPECT_TRUE(result.Cancelled) << cancelled.All();
  EXPECT_EQ(result.FinalLine, "Backup Aborted");
  ASSERT_FALSE(cancelled.Positions.empty());
  EXPECT_LT(cancelled.Positions.front().back(), total) << "stopped midway";
  EXPECT_EQ(Server.ReadFile(Backup + "/Database/Kestro.db"), earlier);
}

// Sites whose server folders share a parent share the default backup
// folder: the backup tree names its site, and another site's backup is
// replaced only when a person says Yes; an unattended run refuses, naming
// both, and writes nothing.
TEST_F(BackupTest, AnotherSitesBackupIsNeverReplacedUnasked) {
  TBackupOptions options;
  options.Folder = Backup;
  ASSERT_FALSE(DoBackup(options, Tables, Reporter).Failed) << Reporter.All();
  EXPECT_EQ(BackupSiteOf(Backup), Server.Server());
  const std::string ours = Server.ReadFile(Backup + "/Database/Kestro.db");
  const std::string lastBackup = TIniMemo(Server.Ini()).ReadString("Database Admin", "LastBackup", "");

  const std::string other = Server.Root() + "/OtherSite";
  options.Site = other;
  for (bool person : {false, true}) {
    SCOPED_TRACE(person ? "a person says No" : "unattended");
    TRecordingReporter reporter;
    reporter.IsUnattended = !person;
    reporter.AnswerYes = false;
    const TBackupResult result = DoBackup(options, Tables, reporter);
    EXPECT_TRUE(result.Refused);
    EXPECT_TRUE(result.Failed);
    EXPECT_EQ(result.FinalLine, person ? "Backup Aborted" : "Backup Failed");
    EXPECT_EQ(result.OtherSite, Server.Server());
    EXPECT_TRUE(reporter.HasText("holds the backup of another site (" + Server.Server() + "); this site is " + other))
        << reporter.All();
    bool told = false;
    for (const auto& line : reporter.Lines)
      if (line.Title == "Backup Refused") told = person ? line.Kind == lkLogOnly : line.Kind == lkError;
    EXPECT_TRUE(told) << reporter.All();
    EXPECT_EQ(Server.ReadFile(Backup + "/Database/Kestro.db"), ours);
    EXPECT_EQ(BackupSiteOf(Backup), Server.Server());
    EXPECT_EQ(TIniMemo(Server.Ini()).ReadString("Database Admin", "LastBackup", ""), lastBackup);
  }
  // Yes: the tree is the other site's now.
  TRecordingReporter yes;
  yes.IsUnattended = false;
  yes.AnswerYes = true;
  EXPECT_FALSE(DoBackup(options, Tables, yes).Failed) << yes.All();
  EXPECT_EQ(BackupSiteOf(Backup), other);
  // The same site again is never asked about.
  TRecordingReporter again;
  EXPECT_FALSE(DoBackup(options, Tables, again).Failed) << again.All();
}

TEST(BackupLevelZero, TheLogAndLookupsFoldersEachGetTheirSnapshot) {
  TSavedStartupGlobals saved;
  TServerFolder server;
  server.Install("Log");
  server.Install("Lookups");
  server.WriteIni("[Settings]\nDatabaseLevel=0\n");
  std::string serverPath = server.Server();
  TSession session;
  InitDatabasePaths(serverPath, {}, &session);
  // A row only the lookups database holds.
  session.DatabaseByName("Lookups").ExecSQL("INSERT INTO " + QuoteIdent(tblPriority) + " (" + QuoteIdent(fldPriority) +
                                            ") VALUES ('9-Lookups')");
  const auto tables = ListMaintTables(session);
  ASSERT_FALSE(tables.empty());
  EXPECT_TRUE(tables.back().Lookups);
  EXPECT_FALSE(tables.front().Lookups);
  TRecordingReporter reporter;
  TBackupOptions options;
  options.Folder = server.Root() + "/Backup";
  ASSERT_FALSE(DoBackup(options, tables, reporter).Failed) << reporter.All();
  TRawDatabase log(server.Root() + "/Backup/Log/Kestro.db"), lookups(server.Root() + "/Backup/Lookups/Kestro.db");
  const std::string count =
      "SELECT COUNT(*) FROM " + QuoteIdent(tblPriority) + " WHERE " + QuoteIdent(fldPriority) + " = '9-Lookups'";
  EXPECT_EQ(lookups.Value(count), "1");
  EXPECT_EQ(log.Value(count), "0");
  // The live Log folder is refused as a backup of level 0 too: R/Log would be it.
  TRecordingReporter refused;
  options.Folder = server.Server();
  EXPECT_TRUE(DoBackup(options, tables, refused).Failed);
  EXPECT_TRUE(refused.HasText("cannot be a data folder")) << refused.All();
}

}   // namespace
