#include "../Screenshots.h"
#include "FullDisk.h"
#include "MaintFixture.h"

#include "data/Shutdown.h"
#include "data/VeskUtil.h"
#include "engine/Table.h"
#include "maintenance/FailureWords.h"
#include "maintenance/Tumain.h"

#include "RepairDialogs.h"
#include "controls/ModalDialogs.h"

#include <QPushButton>
#include <QTableWidget>

#include <atomic>
#include <memory>
#include <set>
#include <thread>

namespace fs = std::filesystem;

namespace {

class RepairTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Data = Server.Install("Database");
    Server.WriteIni("[Settings]\nDatabaseLevel=2\n[Database Admin]\nLastCompact=45000.5\n");
    {
      TSession session;
      TDatabase& db = OpenKestroDatabase(session, "Fill", Data);
      TTransaction transaction(db);
      for (int id = 1; id <= 3000; ++id) {
        db.ExecSQL("INSERT INTO " + QuoteIdent(tblLog) + " (" + QuoteIdent(fldID) + ", " + QuoteIdent(fldTitle) + ", " +
                       QuoteIdent(fldResolution) + ") VALUES (?, ?, ?)",
                   {int64_t(id), "Request " + std::to_string(id * 7919 % 3001),
                    std::string(200 + id % 50, char('a' + id % 26))});
        db.ExecSQL("INSERT INTO " + QuoteIdent(tblLogChg) + " (" + QuoteIdent(fldID) + ", " + QuoteIdent(fldChangeID) +
                       ", " + QuoteIdent(fldChangeInfo) + ") VALUES (?, ?, ?)",
                   {int64_t(id), int64_t(id), "[Log.Edits]\nTitle.2=" + std::to_string(id)});
      }
      transaction.Commit();
    }
    File = Data + "/Kestro.db";
    {
      TRawDatabase raw(File, false);
      raw.Value("PRAGMA wal_checkpoint(TRUNCATE)");
    }
    Original = Server.Root() + "/Original.db";
    fs::copy_file(File, Original);
  }

  // Opens the utility's view of the server folder (after any damage).
  void Start() {
    std::string serverPath = Server.Server();
    InitDatabasePaths(serverPath, {}, &Session);
    Tables = ListMaintTables(Session);
  }

  TPackResult Run(bool compact = true) {
    TPackOptions options;
    options.Compact = compact;
    return DoPack(Session, options, Tables, Reporter);
  }

  std::string LastCompact() { return TIniMemo(Server.Ini()).ReadString("Database Admin", "LastCompact", ""); }

  // Every table but the one named has the rows of the original.
  void ExpectOtherTablesUntouched(const std::string& except) {
    TRawDatabase original(Original), repaired(File);
    for (const auto& table : Tables) {
      if (SameText(table.Name, except)) continue;
      EXPECT_EQ(repaired.SortedRows(table.Name), original.SortedRows(table.Name)) << table.Name;
    }
  }

  TSavedStartupGlobals Saved;
  TServerFolder Server;
  TSession Session;
  std::string Data, File, Original;
  std::vector<TMaintTable> Tables;
  TRecordingReporter Reporter;
};

TEST_F(RepairTest, ASoundDatabaseIsCompactedAndLastCompactWritten) {
  // The install gave the empty tables no statistics; the compaction gives
  // the query planner those of what they hold now.
  const std::string logStatistics =
      "SELECT COUNT(*) || ' ' || IFNULL(MAX(CAST(stat AS INTEGER)), 0) FROM sqlite_stat1 WHERE tbl = '" + tblLog + "'";
  EXPECT_EQ(TRawDatabase(File).Value(logStatistics), "0 0");
  Start();
  const TPackResult result = Run();
  EXPECT_FALSE(result.Failed) << Reporter.All();
  EXPECT_EQ(result.FinalLine, "Compact/Repair Completed");
  EXPECT_EQ(Reporter.Lines[0].Text, std::string(80, '-'));
  EXPECT_EQ(Reporter.Lines[1].Text, "Starting Compact/Repair");
  EXPECT_TRUE(Reporter.HasLine("Checking " + tblLog));
  EXPECT_TRUE(Reporter.HasLine("Compacting " + tblLog));
  EXPECT_FALSE(Reporter.HasText("Table Error"));
  EXPECT_NE(LastCompact(), "45000.5");
  EXPECT_NE(LastCompact().find('.'), std::string::npos);
  ExpectOtherTablesUntouched("");
  EXPECT_EQ(TRawDatabase(File).Value("PRAGMA integrity_check"), "ok");
  EXPECT_EQ(TRawDatabase(File).Value(logStatistics), "4 3000");   // the four indexes of Log
}

TEST_F(RepairTest, IndexDamageIsRepairedWithoutLosingARow) {
  {
    TRawDatabase raw(File);
    // The largest secondary index of Log.
    std::string index;
    size_t most = 0;
    for (const auto& row :
         raw.Rows("SELECT name FROM sqlite_schema WHERE type = 'index' AND tbl_name = '" + tblLog + "'")) {
      const std::string name = row.substr(2);
      const size_t leaves = raw.LeafPages(name).size();
      if (leaves > most) most = leaves, index = name;
    }
    ASSERT_GE(most, 3u);
    const auto pages = raw.LeafPages(index);
    DamagePage(File, pages[pages.size() / 2], raw.PageSize());
  }
  Start();
  const TPackResult result = Run();
  EXPECT_FALSE(result.Failed) << Reporter.All();
  EXPECT_TRUE(Reporter.HasText("The " + tblLog + " Table has errors and must be repaired.")) << Reporter.All();
  EXPECT_TRUE(Reporter.HasText("The " + tblLog + " Table has been successfully repaired."));
  EXPECT_FALSE(Reporter.HasLine("Compacting " + tblLog)) << "a repaired table is not packed in the same run";

  TRawDatabase original(Original), repaired(File);
  EXPECT_EQ(repaired.RowsById(tblLog), original.RowsById(tblLog));
  ExpectOtherTablesUntouched(tblLog);
  EXPECT_EQ(repaired.Value("PRAGMA integrity_check(" + QuoteIdent(tblLog) + ")"), "ok");
  // The damaged file stays in BadTable.
  EXPECT_TRUE(fs::exists(Data + "/BadTable/" + tblLog + ".DB"));
}

TEST_F(RepairTest, ADamagedDataPageLosesAtMostItsOwnRows) {
  std::vector<int64_t> onPage;
  {
    TRawDatabase raw(File);
    const auto pages = raw.LeafPages(tblLog);
    ASSERT_GE(pages.size(), 10u);
    const int page = pages[pages.size() / 2];
    onPage = LeafRowids(File, page, raw.PageSize());
    ASSERT_FALSE(onPage.empty());
    DamagePage(File, page, raw.PageSize());
  }
  Start();
  const TPackResult result = Run();
  // Rows lost are no success: the run fails and says how many.
  EXPECT_TRUE(result.Failed) << Reporter.All();
  EXPECT_EQ(result.FinalLine, "Compact/Repair Failed");
  EXPECT_FALSE(Reporter.HasText("successfully repaired")) << Reporter.All();
  EXPECT_TRUE(Reporter.HasText("could not be read")) << Reporter.All();

  TRawDatabase original(Original), repaired(File);
  const auto before = original.RowsById(tblLog);
  const auto after = repaired.RowsById(tblLog);
  size_t lost = 0;
  for (const auto& [id, row] : before) {
    const bool damaged = std::find(onPage.begin(), onPage.end(), id) != onPage.end();
    auto it = after.find(id);
    if (it == after.end()) {
      EXPECT_TRUE(damaged) << "row " << id << " was lost but lay on no damaged page";
      ++lost;
    } else {
      EXPECT_EQ(it->second, row) << id;
    }
  }
  EXPECT_GT(lost, 0u);
  EXPECT_LE(lost, onPage.size());
  EXPECT_EQ(after.size(), before.size() - lost);
  ASSERT_EQ(result.Lost.size(), 1u);
  EXPECT_EQ(result.Lost[0].Table, tblLog);
  EXPECT_EQ(result.Lost[0].Lost, int64_t(lost));
  EXPECT_TRUE(result.Lost[0].Exact);
  ExpectOtherTablesUntouched(tblLog);
  EXPECT_EQ(repaired.Value("PRAGMA integrity_check"), "ok");
  // The problems table names the stretch; the damaged copy is kept.
  TRawDatabase bad(Data + "/BadTable/Kestro.db");
  EXPECT_EQ(bad.Value("SELECT COUNT(*) FROM " + QuoteIdent(tblLog + "_Probs")), "1");
  // The rows kept during the rebuild are gone once the table holds them.
  EXPECT_EQ(bad.Value("SELECT COUNT(*) FROM sqlite_schema WHERE name = '" + tblLog + "_Salvage'"), "0");
  EXPECT_TRUE(fs::exists(Data + "/BadTable/" + tblLog + ".DB"));
}

// An SQL writer (as the web host's contexts, the bookkeeping or a delete
// are) saves and deletes rows of the damaged table throughout its repair:
// every row it saved is there afterwards, and every row it deleted stays
// gone. Only rows of the damaged page may be lost.
TEST_F(RepairTest, ARepairKeepsWhatAnSqlWriterSavesMeanwhile) {
  std::vector<int64_t> onPage;
  {
    TRawDatabase raw(File);
    const auto pages = raw.LeafPages(tblLog);
    ASSERT_GE(pages.size(), 10u);
    const int page = pages[pages.size() / 2];
    onPage = LeafRowids(File, page, raw.PageSize());
    DamagePage(File, page, raw.PageSize());
  }
  Start();

  std::atomic<bool> stop{false};
  std::atomic<int> writesDuringRun{0};
  std::vector<int64_t> inserted, deleted;
  std::thread writer([&] {
    TSession session;
    session.SetUserName("WRITER");
    TDatabase& db = OpenKestroDatabase(session, "Writer", Data);
    const std::string insert = "INSERT INTO " + QuoteIdent(tblLog) + " (" + QuoteIdent(fldID) + ", " +
                               QuoteIdent(fldTitle) + ") VALUES (?, ?)";
    const std::string remove = "DELETE FROM " + QuoteIdent(tblLog) + " WHERE " + QuoteIdent(fldID) + " = ?";
    int64_t next = 100001, nextDelete = 1;   // rows of the first leaf, far from the damage
    for (int round = 0; !stop || round < 2; ++round) {
      const bool running = !stop;
      try {
        if (round % 2 == 0) {
          db.ExecSQL(insert, {next, "Saved meanwhile " + std::to_string(next)});
          inserted.push_back(next++);
        } else if (nextDelete <= 20) {
          db.ExecSQL(remove, {nextDelete});
          deleted.push_back(nextDelete++);
        }
        if (running) ++writesDuringRun;
      } catch (const EDBEngineError&) {
        // not saved (the database stayed locked): not counted
      }
      std::this_thread::sleep_for(std::chrono::microseconds(300));   // pacing only: leaves the lock free
    }
  });
  const TPackResult result = Run(false);
  stop = true;
  writer.join();
  EXPECT_TRUE(result.Failed) << "the rows of the damaged page are lost";
  EXPECT_TRUE(Reporter.HasText("Rows Lost")) << Reporter.All();
  ASSERT_GT(writesDuringRun, 0);

  TRawDatabase original(Original), repaired(File);
  std::set<int64_t> ids;
  for (const auto& row : repaired.Rows("SELECT " + QuoteIdent(fldID) + " FROM " + QuoteIdent(tblLog)))
    ids.insert(std::stoll(row.substr(2)));
  size_t missing = 0;
  for (int64_t id : inserted) missing += ids.count(id) == 0;
  EXPECT_EQ(missing, 0u) << "of " << inserted.size() << " rows the writer saved";
  size_t back = 0;
  for (int64_t id : deleted) back += ids.count(id);
  EXPECT_EQ(back, 0u) << "of " << deleted.size() << " rows the writer deleted";
  // Of the original rows, only those of the damaged page and the deleted ones are gone.
  for (const auto& [id, row] : original.RowsById(tblLog)) {
    if (ids.count(id) || std::find(deleted.begin(), deleted.end(), id) != deleted.end()) continue;
    EXPECT_NE(std::find(onPage.begin(), onPage.end(), id), onPage.end()) << "row " << id << " was lost";
  }
  EXPECT_EQ(repaired.Value("PRAGMA integrity_check"), "ok");
}

TEST_F(RepairTest, RowsThatBreakAKeyMoveToTheKeyViolationTable) {
  {
    // An index made unique behind the engine's back over values that repeat.
    TRawDatabase raw(File, false);
    raw.Value("UPDATE " + QuoteIdent(tblLog) + " SET " + QuoteIdent(fldPriority) + " = 'P' || (" + QuoteIdent(fldID) +
              " % 3)");
    const std::string index = raw.Value("SELECT name FROM sqlite_schema WHERE type = 'index' AND tbl_name = '" +
                                        tblLog + "' AND sql IS NOT NULL ORDER BY name LIMIT 1");
    raw.Value("PRAGMA writable_schema = ON");
    raw.Value("UPDATE sqlite_schema SET sql = 'CREATE UNIQUE INDEX " + QuoteIdent(index) + " ON " + QuoteIdent(tblLog) +
              " (" + QuoteIdent(fldPriority) + ")' WHERE name = '" + index + "'");
    raw.Value("PRAGMA writable_schema = OFF");
  }
  Start();
  const TPackResult result = Run();
  // Rows moved out of the table are no success either.
  EXPECT_TRUE(result.Failed) << Reporter.All();
  EXPECT_TRUE(Reporter.HasText("2997 rows broke a key")) << Reporter.All();
  EXPECT_TRUE(Reporter.HasText("Rows Moved")) << Reporter.All();
  ASSERT_EQ(result.Lost.size(), 1u);
  EXPECT_EQ(result.Lost[0].KeyViolations, 2997);
  EXPECT_EQ(result.Lost[0].Lost, 0);
  TRawDatabase repaired(File), bad(Data + "/BadTable/Kestro.db");
  EXPECT_EQ(repaired.Value("SELECT COUNT(*) FROM " + QuoteIdent(tblLog)), "3");
  EXPECT_EQ(bad.Value("SELECT COUNT(*) FROM " + QuoteIdent(tblLog + "_KeyV")), "2997");
  // Every row is in one of the two, with its own values.
  EXPECT_EQ(bad.Value("SELECT COUNT(DISTINCT " + QuoteIdent(fldID) + ") FROM " + QuoteIdent(tblLog + "_KeyV")), "2997");
  EXPECT_EQ(repaired.Value("PRAGMA integrity_check"), "ok");
  ExpectOtherTablesUntouched(tblLog);
}

TEST_F(RepairTest, ATableThatCannotBeRepairedFailsTheRunAndLastCompactStays) {
  {
    TRawDatabase raw(File);
    const std::string root = raw.Value("SELECT rootpage FROM sqlite_schema WHERE name = '" + tblLog + "'");
    // The root of Log: no row can be found any more.
    DamagePage(File, std::stoi(root), raw.PageSize());
  }
  Start();
  const TPackResult result = Run();
  EXPECT_TRUE(result.Failed);
  EXPECT_EQ(result.FinalLine, "Compact/Repair Failed");
  EXPECT_TRUE(Reporter.HasText("Unrecoverable Table Error")) << Reporter.All();
  EXPECT_TRUE(Reporter.HasText("The " + tblLog + " Table cannot be repaired."));
  // The run went on with the other tables.
  EXPECT_TRUE(Reporter.HasText("Checking " + Tables.back().Name));
  EXPECT_EQ(LastCompact(), "45000.5");
  ExpectOtherTablesUntouched(tblLog);
}

// Three pages of Log and one of LogChg overwritten: the repair keeps every
// row it can read, and says, as an error and never as a success, how many
// rows of which table are gone (which requests, by their number), where the
// damaged file is kept and that the last backup holds them.
TEST_F(RepairTest, ARepairThatLosesRowsSaysHowManyOfWhichTable) {
  Server.WriteIni("[Settings]\nDatabaseLevel=2\n[Database Admin]\nLastCompact=45000.5\nBackupPath=" +
                  Server.Path("Saved") + "\nLastBackup=" + FloatToText(EncodeDateTime(2026, 12, 14, 22, 30)) + "\n");
  {
    TRawDatabase raw(File);
    const auto pages = raw.LeafPages(tblLog);
    ASSERT_GE(pages.size(), 12u);
    for (size_t at : {pages.size() / 4, pages.size() / 2, pages.size() * 3 / 4})
      DamagePage(File, pages[at], raw.PageSize());
    const auto changes = raw.LeafPages(tblLogChg);
    ASSERT_GE(changes.size(), 4u);
    DamagePage(File, changes[changes.size() / 2], raw.PageSize());
  }
  Start();
  const TPackResult result = Run();
  EXPECT_TRUE(result.Failed);
  EXPECT_EQ(result.FinalLine, "Compact/Repair Failed");
  EXPECT_EQ(LastCompact(), "45000.5");

  TRawDatabase original(Original), repaired(File);
  std::vector<int64_t> lostIds;
  const auto after = repaired.RowsById(tblLog);
  for (const auto& [id, row] : original.RowsById(tblLog))
    if (!after.count(id)) lostIds.push_back(id);
  const size_t lostChanges = original.SortedRows(tblLogChg).size() - repaired.SortedRows(tblLogChg).size();
  ASSERT_FALSE(lostIds.empty());
  ASSERT_GT(lostChanges, 0u);

  ASSERT_EQ(result.Lost.size(), 2u) << Reporter.All();
  std::map<std::string, TLostRows> lost;
  for (const auto& table : result.Lost) lost[table.Table] = table;
  EXPECT_EQ(lost[tblLog].Lost, int64_t(lostIds.size()));
  EXPECT_EQ(lost[tblLogChg].Lost, int64_t(lostChanges));
  EXPECT_TRUE(lost[tblLog].Exact);

  const TRecordingReporter::TLine* box = nullptr;
  for (const auto& line : Reporter.Lines)
    if (line.Title == "Rows Lost" && line.Text.rfind("The " + tblLog + " table", 0) == 0) box = &line;
  ASSERT_NE(box, nullptr) << Reporter.All();
  EXPECT_EQ(box->Kind, lkError);
  EXPECT_NE(box->Text.find(std::to_string(lostIds.size()) + " rows of it could not be read"), std::string::npos)
      << box->Text;
  EXPECT_NE(box->Text.find("(work requests " + std::to_string(lostIds.front())), std::string::npos) << box->Text;
  EXPECT_NE(box->Text.find(Data + "/BadTable/" + tblLog + ".DB"), std::string::npos) << box->Text;
  EXPECT_NE(box->Text.find("The last backup, made " + DateTimeToText(EncodeDateTime(2026, 12, 14, 22, 30)) + " in " +
                           Server.Path("Saved")),
            std::string::npos)
      << box->Text;
  EXPECT_TRUE(Reporter.HasText(std::to_string(lostChanges) + (lostChanges == 1 ? " row" : " rows") +
                               " of it could not be read"))
      << Reporter.All();
  EXPECT_FALSE(Reporter.HasText("successfully repaired")) << Reporter.All();
}

// A disk that fills up while the tables are compacted: each table's failure
// is told in words (the disk is full), never in the engine's, and the run
// fails without recording a compaction.
TEST_F(RepairTest, AFullDiskDuringTheCompactionIsToldInWords) {
  Start();
  TRecordingReporter reporter;
  reporter.IsUnattended = false;
  TPackResult result;
  {
    TFullDisk full(Data, 4096);
    TPackOptions options;
    result = DoPack(Session, options, Tables, reporter);
    EXPECT_GT(full.Refused(), 0);
  }
  EXPECT_TRUE(result.Failed);
  EXPECT_EQ(LastCompact(), "45000.5");
  ASSERT_FALSE(reporter.TableErrors.empty()) << reporter.All();
  EXPECT_NE(reporter.TableErrors.front().find("could not be compacted: the disk is full."), std::string::npos)
      << reporter.TableErrors.front();
  for (const auto& line : reporter.Lines)
    if (line.Kind != lkLogOnly) {
      EXPECT_EQ(line.Text.find("database or disk"), std::string::npos) << line.Text;
    }
  for (const auto& error : reporter.TableErrors) EXPECT_EQ(error.find("database or disk"), std::string::npos) << error;
}

// Cancel pressed while a damaged table is being repaired: the run hears it
// through the engine's progress callback in the middle of that table, not
// after it, leaves the table as it was and ends "Aborted".
TEST_F(RepairTest, CancelStopsARepairInTheMiddleOfItsTable) {
  {
    TRawDatabase raw(File);
    const auto pages = raw.LeafPages(tblLog);
    ASSERT_GE(pages.size(), 10u);
    DamagePage(File, pages[pages.size() / 2], raw.PageSize());
  }
  Start();
  // Cancel is pressed once the damage of Log is reported, before its repair.
  class TCancelInTable : public TRecordingReporter {
   public:
    bool CancelRequested() override {
      ++Polls;
      return HasText("has errors and must be repaired");
    }
  } reporter;
  TPackOptions options;
  options.Compact = false;
  const TPackResult result = DoPack(Session, options, Tables, reporter);
  EXPECT_TRUE(result.Cancelled) << reporter.All();
  EXPECT_EQ(result.FinalLine, "Repair Aborted");
  EXPECT_FALSE(reporter.HasText("successfully repaired")) << reporter.All();
  TRawDatabase damaged(File);
  EXPECT_NE(damaged.Value("PRAGMA integrity_check(" + QuoteIdent(tblLog) + ")"), "ok") << "repaired after all";
  ExpectOtherTablesUntouched(tblLog);
}

TEST_F(RepairTest, RepairOnlyPacksNothingAndLeavesLastCompact) {
  Start();
  const TPackResult result = Run(false);
  EXPECT_FALSE(result.Failed);
  EXPECT_EQ(result.FinalLine, "Repair Completed");
  EXPECT_FALSE(Reporter.HasText("Compacting "));
  EXPECT_EQ(LastCompact(), "45000.5");
}

TEST_F(RepairTest, ARunIsRefusedWhileAnotherSessionIsRegistered) {
  Start();
  // Our own use of Log does not count.
  TTable own;
  own.SetDatabase(&Session.DatabaseByName(MainDatabaseName));
  own.SetTableName(tblLog);
  own.Open();
  EXPECT_EQ(CountOtherSessions(Session).Count, 0);
  own.Close();

  int toChild[2], fromChild[2];
  ASSERT_EQ(pipe(toChild), 0);
  ASSERT_EQ(pipe(fromChild), 0);
  const pid_t child = SpawnChild([&] {
    TSession session;
    session.SetUserName("OTHERUSER");
    // Any table counts, not only Log.
    TTable people;
    people.SetDatabase(&OpenKestroDatabase(session, "Other", Data));
    people.SetTableName(tblPeople);
    people.Open();
    (void)!write(fromChild[1], "r", 1);
    char c;
    (void)!read(toChild[0], &c, 1);
    return 0;
  });
  char ready;
  ASSERT_EQ(read(fromChild[0], &ready, 1), 1);

  // Nothing in the data folder goes before the users are counted: not an
  // old engine's lock file, never SQLite's own files.
  { std::ofstream(Data + "/pdoxusrs.lck") << "stale"; }
  auto listing = [&] {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(Data)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  };
  const auto filesBefore = listing();
  Reporter.IsUnattended = false;
  const TPackResult result = Run();
  EXPECT_EQ(listing(), filesBefore);
  EXPECT_TRUE(result.Refused);
  EXPECT_EQ(result.Users.Count, 1);
  EXPECT_NE(result.Users.Text.find("OTHERUSER"), std::string::npos) << result.Users.Text;
  ASSERT_EQ(Reporter.Lines.size(), 2u) << Reporter.All();
  EXPECT_EQ(Reporter.Lines[0].Title, "Cannot Compact/Repair");
  EXPECT_EQ(Reporter.Lines[0].Text, "1 user is active.");
  EXPECT_NE(Reporter.Lines[1].Text.find("OTHERUSER"), std::string::npos);
  EXPECT_EQ(LastCompact(), "45000.5");
  EXPECT_FALSE(fs::exists(Data + "/BadTable"));

  // Once the other program has ended, the run goes ahead.
  (void)!write(toChild[1], "g", 1);
  EXPECT_EQ(ChildExitCode(child), 0);
  for (int fd : {toChild[0], toChild[1], fromChild[0], fromChild[1]}) close(fd);
  TRecordingReporter second;
  TPackOptions options;
  const TPackResult after = DoPack(Session, options, Tables, second);
  EXPECT_FALSE(after.Refused);
  EXPECT_FALSE(after.Failed) << second.All();
}

// Another program comes while the run is between two of its tables (the web
// host at a user's click): the run holds the whole database from its count
// to its end, so the program meets the hold at the first table it opens and
// opens none, and the run is not broken by a table it took meanwhile.
TEST_F(RepairTest, AProgramThatComesDuringTheRunOpensNoTableAndTheRunCompletes) {
  Start();
  class TVisited : public TRecordingReporter {
   public:
    explicit TVisited(const std::string& folder) {
      FVisitor.SetUserName("VISITOR");
      FDatabase = &OpenKestroDatabase(FVisitor, "Visitor", folder);
    }
    ~TVisited() override {
      FOpened.clear();
      FVisitor.CloseDatabase("Visitor");
    }
    void LogMessage(const std::string& title, const std::string& text, TLogKind kind, bool stamp) override {
      TRecordingReporter::LogMessage(title, text, kind, stamp);
      if (text.rfind("Checking ", 0) != 0) return;
      for (const std::string& name : {tblPeople, tblLogChg, tblLog}) {
        auto table = std::make_unique<TTable>(FDatabase);
        table->SetTableName(name);
        try {
          table->Open();
          FOpened.push_back(std::move(table));   // kept, as the program would
        } catch (const EDBEngineError& e) {
          if (e.ErrorCode() != DBIERR_LOCKED) throw;
          ++Refused;
        }
      }
    }
    int Refused = 0;
    size_t Opened() const { return FOpened.size(); }

   private:
    TSession FVisitor{"Visitor"};
    TDatabase* FDatabase = nullptr;
    std::vector<std::unique_ptr<TTable>> FOpened;
  } reporter(Data);
  TPackOptions options;
  const TPackResult result = DoPack(Session, options, Tables, reporter);
  EXPECT_FALSE(result.Failed) << reporter.All();
  EXPECT_EQ(result.FinalLine, "Compact/Repair Completed");
  EXPECT_EQ(reporter.Opened(), 0u) << "a table was opened during the run";
  EXPECT_GT(reporter.Refused, 0);
}

// A person asked whether to view the errors says Yes: the "Table Errors"
// dialog shows the error table while it exists.
class TViewingReporter : public TRecordingReporter {
 public:
  int Rows = -1;
  QString FirstMessage;
  void ShowTableErrors(const std::string& folder, const std::string& tableName) override {
    TScopedModalDriver driver([this](QDialog& dialog) {
      auto& errors = static_cast<TBtnBottomDlg&>(dialog);
      Rows = errors.Grid()->rowCount();
      if (Rows > 0) FirstMessage = errors.Grid()->item(0, 2)->text();
      SaveScreenshot(dialog, "maintops-table-errors.png");
      errors.CloseButton()->click();
      return dialog.result();
    });
    ShowTableErrorsDialog(folder, tableName);
  }
};

TEST_F(RepairTest, APersonMaySeeTheErrorsBeforeTheRepair) {
  {
    TRawDatabase raw(File);
    const auto pages = raw.LeafPages(tblLog);
    DamagePage(File, pages[pages.size() / 3], raw.PageSize());
  }
  Start();
  TViewingReporter reporter;
  reporter.IsUnattended = false;
  reporter.AnswerYes = true;
  TPackOptions options;
  const TPackResult result = DoPack(Session, options, Tables, reporter);
  EXPECT_TRUE(result.Failed) << "the rows of the damaged page are lost";
  EXPECT_GT(reporter.Rows, 0);
  // The list says what is wrong in words, never in SQLite's.
  EXPECT_TRUE(reporter.FirstMessage.contains("of the database file")) << reporter.FirstMessage.toStdString();
  EXPECT_FALSE(reporter.FirstMessage.contains("btree")) << reporter.FirstMessage.toStdString();
  // The error table is gone after the check.
  TRawDatabase bad(Data + "/BadTable/Kestro.db");
  EXPECT_EQ(bad.Value("SELECT COUNT(*) FROM sqlite_schema WHERE name = '_TUErr'"), "0");
}

// The check's findings and the system's reasons as a person reads them.
TEST(FailureWordsTest, FindingsAndReasonsInWords) {
  const std::pair<const char*, const char*> findings[] = {
      {"Page 127: btreeInitPage() returns error code 11",
       "Page 127 of the database file is damaged and cannot be read."},
      {"Tree 5 page 233 cell 0: invalid page number 9999",
       "Page 233 of the database file is damaged and cannot be read."},
      {"row 17 missing from index Log$PRI_IDX_", "The index Log$PRI_IDX_ lacks row 17: the index is out of date."},
      {"wrong # of entries in index Log$PRI_IDX_",
       "The index Log$PRI_IDX_ does not hold one entry for each row: the index is out of date."},
      {"non-unique entry in index LogChg$CHANGE_IDX_",
       "The index LogChg$CHANGE_IDX_ holds a value twice that must be unique."},
      {"Page 44 is never used", "Page 44 of the database file is not in use (space, not data, is lost)."},
      {"2nd reference to page 12", "Page 12 of the database file is used twice."},
      {"NULL value in Log.ID_", "A row has no value in the field ID_, which needs one."},
      {"database disk image is malformed", "The table is damaged."},
  };
  for (const auto& [line, words] : findings) EXPECT_EQ(IntegrityWords(line), words) << line;

  const std::pair<const char*, const char*> reasons[] = {
      {"database or disk is full", "the disk is full"},
      {"Cannot write /b/x: No space left on device", "the disk is full"},
      {"disk I/O error", "the disk could not be read or written"},
      {"database disk image is malformed\r\nTrying TURebuildTable", "the database file is damaged"},
      {"attempt to write a readonly database", "this user may not write there"},
      {"database is locked", "another program holds the database"},
      {"the table is not in the database any more.", "the table is not in the database any more"},
  };
  for (const auto& [text, words] : reasons) EXPECT_EQ(FailureReasonOfText(text).Words, words) << text;
  EXPECT_EQ(FailureReason(std::system_error(ENOSPC, std::generic_category(), "write")).Kind, TFailureKind::DiskFull);
  EXPECT_EQ(FailureReason(EDBEngineError(DBIERR_CORRUPT, "file is not a database")).Words,
            "the database file is damaged");
}

TEST(TTUtilityTest, BadTableNamesAndCallsWithoutATableAreRefused) {
  TServerFolder server;
  const std::string data = server.Install("Database");
  TTUtility utility;
  try {
    utility.SetTableName(data, "NoSuchTable");
    FAIL();
  } catch (const ETUtilityError& e) {
    EXPECT_STREQ(e.what(), "Table not found.");
  }
  EXPECT_EQ(utility.TableName(), "");
  EXPECT_THROW(utility.SetTableName(server.Path("Nowhere"), tblLog), ETUtilityError);
  try {
    utility.Verify();
    FAIL();
  } catch (const ETUtilityError& e) {
    EXPECT_STREQ(e.what(), "Invalid TUVerify parameters");
  }
  utility.SetTableName(data, UpperCase(tblLog));
  EXPECT_EQ(utility.TableName(), tblLog);   // the stored spelling
  EXPECT_EQ(utility.Verify(), vsSound);
  EXPECT_THROW(utility.Rebuild(), ETUtilityError);   // nothing to rebuild
}

}   // namespace
