// Request files: reading, insertion with the change record, claiming, and
// what happens to refused, broken and interrupted files.
#include "IntakeFixture.h"

#include "../QueryPlans.h"
#include "data/DemoData.h"
#include "data/VeskUtil.h"
#include "intake/RequestFiles.h"

#include <gtest/gtest.h>

#include <set>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

TEST(RequestFileTextTest, ParsesSectionHeadersAndQuotedPrintable) {
  struct TCase {
    const char* Text;
    bool Complete;
    const char* Section;
    bool QuotedPrintable;
  };
  const TCase cases[] = {
      {"From: a@b\nSubject: x\n[KESTROLOG]\nTitle=T\n", true, "KESTROLOG", false},
      {"[kestrolog]\nTitle=T\n", true, "kestrolog", false},
      {"[KESTROLOG]  \r\nTitle=T\r\n", true, "KESTROLOG", false},
      {"[KESTROLOG] more\nTitle=T\n", true, "KESTROLOG] mor", false},
      {"Content-Transfer-Encoding: Quoted-Printable\n[KESTROLOG]\nTitle=3DT\n", true, "KESTROLOG", true},
      {"no section here\nTitle=T\n", false, "", false},
      {"[KESTROLOG]\n", false, "KESTROLOG", false},
      {"", false, "", false},
      {"[OTHER]\nTitle=T\n", false, "", false},
  };
  for (const auto& c : cases) {
    const TRequestFile file = ParseRequestLines(SplitRequestLines(c.Text));
    EXPECT_EQ(file.Complete(), c.Complete) << c.Text;
    EXPECT_EQ(file.SectionName, c.Section) << c.Text;
    EXPECT_EQ(file.QuotedPrintable, c.QuotedPrintable) << c.Text;
  }
  const TRequestFile sales = ParseRequestLines(SplitRequestLines("x\n[Sales]\nTitle=T\n"), {"SALES"});
  EXPECT_TRUE(sales.Complete());
  EXPECT_EQ(sales.SectionName, "Sales");
  EXPECT_EQ(sales.Lines.Count(), 2);
  EXPECT_TRUE(IsAcceptedSection("kestrolog", {}));
  EXPECT_FALSE(IsAcceptedSection("KESTROLOG] mor", {}));
  EXPECT_TRUE(IsAcceptedSection("Sales", {"SALES"}));
}

TEST(RequestFileTextTest, ReadsUtf8OrLatin1) {
  EXPECT_EQ(DecodeRequestText("Caf\xc3\xa9"), "Caf\xc3\xa9");
  EXPECT_EQ(DecodeRequestText("Caf\xe9"), "Caf\xc3\xa9");
  EXPECT_EQ(DecodeRequestText("\xed\xa0\x80"), "\xc3\xad\xc2\xa0\xc2\x80");   // a surrogate is no UTF-8
  EXPECT_EQ(StoredRequestName(42), "Req00042.txt");
  EXPECT_EQ(StoredRequestName(1234567), "Req1234567.txt");
}

class RequestFileTest : public TIntakeFixture {};

TEST_F(RequestFileTest, InsertsRequestWithChangeRecordAndStoresFile) {
  WriteRequest("a.txt",
               "Received: by host\nSubject: [KESTROLOG]\n\n" + Section +
                   "Title=Printer jam\nOwner=ADMIN\nSUBMIT=Send\nDescription=first line\nsecond=line\nthird\n");
  ASSERT_TRUE(Cycle().CheckForMessages());
  const auto rows = LogRows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].ID, 1);
  EXPECT_EQ(rows[0].Title, "Printer jam");
  EXPECT_EQ(rows[0].Owner, "ADMIN");
  // Lines after the description line are description, whatever they hold.
  EXPECT_EQ(rows[0].Description, "first line\nsecond=line\nthird");
  EXPECT_EQ(Files(Stored()), std::vector<std::string>{"Req00001.txt"});
  EXPECT_TRUE(Files(Messages()).empty());
  EXPECT_TRUE(HistoryHas("Added: 1 Printer jam"));
  const auto changes = Changes(1);
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].first, "Pavlet");
  EXPECT_NE(changes[0].second.find("Printer jam"), std::string::npos);
  EXPECT_EQ(Cycle().Counters().Stored, 1);
  EXPECT_EQ(Cycle().SettingsFile().LoadStatisticTotals().Stored, 1);

  // The next request takes the next id; a stored file of that id is moved aside.
  { std::ofstream(fs::path(Stored()) / "Req00002.txt") << "old"; }
  WriteRequest("b.txt", Section + "Title=Second\n");
  Cycle().CheckForMessages();
  EXPECT_EQ(LogRow(2).Title, "Second");
  const auto stored = Files(Stored());
  ASSERT_EQ(stored.size(), 3u);
  EXPECT_NE(ReadFile(fs::path(Stored()) / "Req00002.txt"), "old");
  EXPECT_EQ(stored[0].rfind("Msg", 0), 0u);
}

// The look-ups of each insertion (the next id, whether it is taken, the next
// change number) search an index, never read a table through, and its
// cursors' pages read on from their place, whatever the planner's
// statistics.
TEST_F(RequestFileTest, IdLookUpsSearchAnIndex) {
  FillDemoData(Database, 200, 3);
  for (const bool large : {false, true}) {
    if (large) ForceLargeTableStatistics(Database, 10000);
    TSession session("Plans");
    TDatabase& db = Installed.Open(session, "Plans");
    auto cycle = MakeCycle(db);
    TStatementLog log(db);
    WriteRequest(large ? "b.txt" : "a.txt", Section + "Title=Printer jam\nOwner=ADMIN\n");
    ASSERT_TRUE(cycle->CheckForMessages());
    size_t lookUps = 0;
    for (const auto& sql : log.Texts()) {
      if (sql.rfind("SELECT", 0) != 0 && sql.rfind("Select", 0) != 0) continue;
      if (sql.find(QuoteIdent(tblLog)) == std::string::npos && sql.find(QuoteIdent(tblLogChg)) == std::string::npos)
        continue;
      if (sql.find(" ORDER BY ") != std::string::npos) continue;   // a cursor's page: below
      ++lookUps;
      const std::string plan = JoinPlan(db.QueryPlan(sql));
      EXPECT_EQ(plan.find("SCAN"), std::string::npos) << sql << "\n  " << plan;
      EXPECT_EQ(plan.find("TEMP B-TREE"), std::string::npos) << sql << "\n  " << plan;
    }
    EXPECT_GE(lookUps, 3u);
    // The pages of the work-request and change tables (the field rules are
    // read once per cycle).
    std::string problems;
    for (const auto& sql : log.Walks())
      if (sql.find(QuoteIdent(tblLog)) != std::string::npos || sql.find(QuoteIdent(tblLogChg)) != std::string::npos)
        problems += WalkPlanProblem(db, sql);
    EXPECT_EQ(problems, "");
  }
  EXPECT_EQ(LogRow(201).Title, "Printer jam");
  EXPECT_EQ(LogRow(202).Title, "Printer jam");
}

TEST_F(RequestFileTest, BodyNeverSetsProtectedFieldsButDefaultsMay) {
  WriteSettings(
      "[KESTROLOG]\nTable=Log\n[KestroLog.Defaults]\n_Approve_By=ADMIN\nOwner=ADMIN\n"
      "[KESTROLOG.DateStamps]\n_UPDATED\n");
  WriteRequest("a.txt", Section +
                            "ID=77\n_UPDATED=1.5\nUPDATED_BY=mallory\n_Discuss_Cmt=5\nFLAG_CMT=6\nCheck_Cmt=7\n"
                            "APPROVED=1\nAPPROVE_BY=mallory\nfree text line\nTitle=T\nDescription=body\n");
  Cycle().CheckForMessages();
  ASSERT_EQ(LogRows().size(), 1u);
  TSession session("Check");
  TDatabase& db = Installed.Open(session, "Check");
  TTable log(&db);
  log.SetTableName(tblLog);
  log.Open();
  log.First();
  EXPECT_EQ(log.FieldByName(fldID).AsInteger(), 1);
  EXPECT_EQ(log.FieldByName(fldApproveBy).AsString(), "ADMIN");   // the default
  EXPECT_NE(log.FieldByName(fldUpdatedBy).AsString(), "mallory");
  EXPECT_EQ(log.FieldByName(fldDiscussCmt).AsInteger(), 0);
  EXPECT_EQ(log.FieldByName(fldFlagCmt).AsInteger(), 0);
  EXPECT_EQ(log.FieldByName(fldCheckCmt).AsInteger(), 0);
  EXPECT_FALSE(log.FieldByName(fldApproved).AsBoolean());
  EXPECT_DOUBLE_EQ(log.FieldByName(fldUpdated).AsDateTime(), Clock.Now());   // the date stamp
  // Every refused line heads the description, in file order, then a blank line.
  const std::string description = log.FieldByName(fldDescription).AsString();
  EXPECT_EQ(description,
            "ID=77\n_UPDATED=1.5\nUPDATED_BY=mallory\n_Discuss_Cmt=5\nFLAG_CMT=6\nCheck_Cmt=7\nAPPROVED=1\n"
            "APPROVE_BY=mallory\nfree text line\n\nbody");
  EXPECT_EQ(description.find('\r'), std::string::npos);
}

TEST_F(RequestFileTest, QuotedPrintableValuesAndSoftBreaks) {
  WriteRequest("a.txt", "Content-Transfer-Encoding: quoted-printable\n" + Section +
                            "Title=3DHello=\nDescription=3Done=\ntwo\nthree=\nfour\n");
  Cycle().CheckForMessages();
  const auto row = LogRow(1);
  EXPECT_EQ(row.Title, "Hello");
  EXPECT_EQ(row.Description, "onetwo\nthreefour");
}

TEST_F(RequestFileTest, Latin1FileIsReadAsLatin1) {
  WriteRequest("a.txt", Section + "Title=Caf\xe9 au lait\n");
  Cycle().CheckForMessages();
  EXPECT_EQ(LogRow(1).Title, "Caf\xc3\xa9 au lait");
}

TEST_F(RequestFileTest, RefusedFilesAreRejectedAndTheRunGoesOn) {
  WriteSettings(
      "[KESTROLOG]\nTable=Log\n[Databases]\nKESTROLOG\nSales\n[Sales]\nTable=Nope\n"
      "[Settings]\nBadRecips=admin@example.com\nSMTPServer=127.0.0.1:1\n");
  struct TCase {
    const char* Name;
    std::string Bytes;
    const char* History;
  };
  const TCase cases[] = {
      {"1-nosection.txt", "just some text\n", "Unrecognized Message: 1-nosection.txt"},
      {"2-empty.txt", Section, "Unrecognized Message: 2-empty.txt"},
      {"3-other.txt", "[KESTROLOG] tail\nTitle=x\n", "Unrecognized Message: 3-other.txt"},
      {"4-binary.txt", Section + std::string("Title=a\0b\n", 10), "binary data"},
      {"5-toolong.txt", Section + "Title=" + std::string(5000, 'x') + "\n",
       "Rejected Message: Invalid Value: Title does"},
      {"6-table.txt", "[Sales]\nTitle=x\n", "is no table of the database"},
      {"7-good.txt", Section + "Title=Good\n", "Added: 1 Good"},
  };
  for (const auto& c : cases) WriteRequest(c.Name, c.Bytes);
  Cycle().CheckForMessages();
  for (const auto& c : cases) EXPECT_TRUE(HistoryHas(c.History)) << c.Name << "\n" << testing::PrintToString(History);
  ASSERT_EQ(LogRows().size(), 1u);
  EXPECT_EQ(LogRow(1).Title, "Good");
  EXPECT_EQ(Files(Rejected()).size(), 6u);   // nothing lost
  EXPECT_TRUE(Files(Messages()).empty());
  EXPECT_EQ(Cycle().Counters().Unrecognized, 6);
  EXPECT_EQ(WaitingNotices(), 6);   // one notice per rejected file (the server is down here)
  EXPECT_FALSE(HistoryHas("Exception"));
  // The rejected files are kept byte for byte.
  bool binaryKept = false;
  for (const auto& name : Files(Rejected()))
    if (ReadFile(fs::path(Rejected()) / name) == cases[3].Bytes) binaryKept = true;
  EXPECT_TRUE(binaryKept);
}

TEST_F(RequestFileTest, TableWithoutIntegerIdGetsNoIdAndAUniqueStoredName) {
  WriteSettings("[KESTROLOG]\nTable=Log\n[Databases]\nProjects\n[Projects]\nTable=" + tblProject + "\n");
  const TTableSchema schema = TableSchema(tblProject);
  ASSERT_EQ(schema.Fields[0].DataType, ftString);
  WriteRequest("a.txt", "[Projects]\n" + schema.Fields[0].Name + "=Apollo\n");
  Cycle().CheckForMessages();
  EXPECT_TRUE(HistoryHas("Added: Apollo"));
  ASSERT_EQ(Files(Stored()).size(), 1u);
  EXPECT_EQ(Files(Stored())[0].rfind("Req", 0), 0u);
  TSession session("Check");
  TDatabase& db = Installed.Open(session, "Check");
  EXPECT_EQ(
      db.QueryValue("SELECT COUNT(*) FROM \"" + tblProject + "\" WHERE \"" + schema.Fields[0].Name + "\" = 'Apollo'")
          .AsInteger(),
      1);
  EXPECT_TRUE(LogRows().empty());
}

TEST_F(RequestFileTest, HugeLinesAndFiles) {
  const std::string huge(3 * 1024 * 1024, 'd');
  WriteRequest("a.txt", Section + "Title=Huge\nDescription=" + huge + "\n");
  WriteRequest("b.txt", Section + "Title=Big\n" + std::string(MaxRequestFileSize, 'x') + "\n");
  Cycle().CheckForMessages();
  EXPECT_EQ(LogRow(1).Description, huge);
  EXPECT_TRUE(HistoryHas("larger than"));
  EXPECT_EQ(Files(Rejected()).size(), 1u);
  EXPECT_EQ(LogRows().size(), 1u);
}

TEST_F(RequestFileTest, IdFromDefaultsIsKeptAndItsKeyViolationRejectsTheFile) {
  WriteRequest("a.txt", Section + "Title=First\n");
  Cycle().CheckForMessages();
  WriteSettings("[KESTROLOG]\nTable=Log\n[KestroLog.Defaults]\nID_=1\n");
  WriteRequest("b.txt", Section + "Title=Clash\n");
  WriteRequest("c.txt", Section + "Title=Clash again\n");
  Cycle().CheckForMessages();
  EXPECT_EQ(LogRows().size(), 1u);
  EXPECT_EQ(Files(Rejected()).size(), 2u);
  EXPECT_EQ(HistoryCount("Rejected Message"), 2);
  WriteSettings("[KESTROLOG]\nTable=Log\n[KestroLog.Defaults]\nID_=500\n");
  WriteRequest("d.txt", Section + "Title=Chosen\n");
  Cycle().CheckForMessages();
  EXPECT_EQ(LogRow(500).Title, "Chosen");
}

TEST_F(RequestFileTest, IdTakenByAnotherConnectionMovesOn) {
  WriteRequest("a.txt", Section + "Title=Mine\n");
  TSession other("Other");
  TDatabase& otherDb = Installed.Open(other, "Other");
  TTable otherLog(&otherDb);
  otherLog.SetTableName(tblLog);
  otherLog.Open();
  TScanCycle& cycle = Cycle();
  int collisions = 0;
  // Right after our record took its id (1), another user stores requests 1 and 2.
  cycle.Inserter().TargetTable().AfterInsert.Add([&](TDataSet&) {
    if (collisions++ > 0) return;
    for (int64_t taken : {1, 2}) {
      otherLog.Insert();
      otherLog.FieldByName(fldID).SetAsInteger(taken);
      otherLog.FieldByName(fldTitle).SetAsString("Theirs " + std::to_string(taken));
      otherLog.Post();
    }
  });
  cycle.CheckForMessages();
  const auto rows = LogRows();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(LogRow(1).Title, "Theirs 1");
  EXPECT_EQ(LogRow(2).Title, "Theirs 2");
  EXPECT_EQ(LogRow(3).Title, "Mine");
  EXPECT_EQ(Files(Stored()), std::vector<std::string>{"Req00003.txt"});
  ASSERT_EQ(Changes(3).size(), 1u);
  EXPECT_TRUE(Changes(1).empty());
}

TEST_F(RequestFileTest, TwoIntakesOnOneFolderInsertEachFileOnce) {
  for (int i = 0; i < 6; ++i)
    WriteRequest("r" + std::to_string(i) + ".txt", Section + "Title=R" + std::to_string(i) + "\n");
  TSession secondSession("Second");
  TDatabase& secondDb = Installed.Open(secondSession, "Second");
  auto second = MakeCycle(secondDb);
  bool ran = false;
  // While the first intake holds its first file, the second runs a whole cycle.
  Cycle().Inserter().TargetTable().AfterInsert.Add([&](TDataSet&) {
    if (ran) return;
    ran = true;
    second->CheckForMessages();
  });
  Cycle().CheckForMessages();
  ASSERT_TRUE(ran);
  const auto rows = LogRows();
  EXPECT_EQ(rows.size(), 6u);
  std::set<std::string> titles;
  for (const auto& row : rows) titles.insert(row.Title);
  EXPECT_EQ(titles.size(), 6u);
  EXPECT_EQ(Files(Stored()).size(), 6u);
  EXPECT_TRUE(Files(Rejected()).empty());   // the first's claimed file was not taken for a leftover
  EXPECT_EQ(second->Counters().Stored + Cycle().Counters().Stored, 6);
}

// An intake killed while it works on a file leaves it claimed; the restarted
// intake asks the database: a request never stored is inserted now, once; a
// request stored before the kill is not stored again, its file is filed as
// its own. Files after it are inserted in the same run. Each request has its
// new-record notice in the outbox once, whenever the kill came: stored with
// it, or undone with it.
TEST_F(RequestFileTest, FileOfAKilledIntakeIsInsertedOnceAfterTheRestart) {
  WriteSettings("[KESTROLOG]\nTable=Log\n[Settings]\nGoodRecips=staff@example.com\nSMTPServer=127.0.0.1:1\n");
  struct TCase {
    const char* KillAt;   // "insert": after the claim, before the commit; "added": after the commit;
                          // "filed": its file filed, before the next one
    bool Stored;          // the request was stored before the stop
    bool Claimed;         // its file was left claimed
  };
  for (const TCase c : {TCase{"insert", false, true}, TCase{"added", true, true}, TCase{"filed", true, false}}) {
    SCOPED_TRACE(c.KillAt);
    Database.ExecSQL("DELETE FROM " + QuoteIdent(tblLog));
    Database.ExecSQL("DELETE FROM " + QuoteIdent(tblOutbox));
    for (const auto& folder : {Stored(), Rejected(), Working()}) fs::remove_all(folder);
    History.clear();
    WriteRequest("a.txt", Section + "Title=Interrupted\n");
    WriteRequest("b.txt", Section + "Title=After\n");
    // Our queue idle: no thread of it is in the middle of a step at the fork.
    ASSERT_TRUE(Outgoing.WaitIdle(std::chrono::seconds(30)));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The intake of another process, killed at the chosen point.
      TSession session("Killed");
      TDatabase& db = Installed.Open(session, "Killed");
      const std::string at = c.KillAt;
      TIntakeHooks hooks;
      hooks.AddHistory = [at](const std::string& text, bool) {
        if (at == "added" && text.rfind("Added: ", 0) == 0) ::raise(SIGKILL);
      };
      hooks.Step = [at](const char* step) {
        if (at == "filed" && std::string(step) == StepRequestFiled) ::raise(SIGKILL);
      };
      TScanCycle cycle(db, Install, hooks);
      if (at == "insert") cycle.Inserter().TargetTable().AfterInsert.Add([](TDataSet&) { ::raise(SIGKILL); });
      cycle.CheckForMessages();
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    // The claimed file (when left) and the dead intake's lock file.
    ASSERT_EQ(Files(Working()).size(), c.Claimed ? 2u : 1u);
    const int64_t before = int64_t(LogRows().size());
    EXPECT_EQ(before, c.Stored ? 1 : 0);

    auto restarted = MakeCycle(Database);
    restarted->CheckForMessages();
    const auto rows = LogRows();
    ASSERT_EQ(rows.size(), 2u);
    std::multiset<std::string> titles;
    for (const auto& row : rows) titles.insert(row.Title);
    EXPECT_EQ(titles, (std::multiset<std::string>{"After", "Interrupted"}));
    // A request stored before the stop: its file is filed as its own.
    EXPECT_EQ(HistoryCount("was stored by an intake that stopped before filing it"), c.Stored && c.Claimed ? 1 : 0);
    EXPECT_TRUE(Files(Rejected()).empty());
    ASSERT_EQ(Files(Stored()).size(), 2u);
    for (const auto& row : rows)
      EXPECT_NE(ReadFile(fs::path(Stored()) / StoredRequestName(row.ID)).find("Title=" + row.Title), std::string::npos);
    EXPECT_TRUE(Files(Messages()).empty());
    EXPECT_EQ(Files(Working()).size(), 1u);   // only the restarted intake's lock file
    // Every claim is forgotten once its file is filed.
    EXPECT_EQ(Database.QueryValue("SELECT COUNT(*) FROM " + QuoteIdent(IntakeClaimsTable)).AsInteger(), 0);
    EXPECT_FALSE(HistoryHas("Exception"));
    std::multiset<std::string> notices, expected;
    for (const auto& row : Outbox()) notices.insert(row.Subject);
    for (const auto& row : rows) expected.insert("Pavlet: Added: " + std::to_string(row.ID) + " " + row.Title);
    EXPECT_EQ(notices, expected);
  }
}

// The claim of a filed file is forgotten with the next request's
// transaction (no commit of its own), the last one at the end of the run:
// one claim at most is outstanding while the run goes on, none after it.
TEST_F(RequestFileTest, ClaimsOfFiledFilesGoWithTheNextRequest) {
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) WriteRequest(name, Section + "Title=" + name + "\n");
  const std::string count = "SELECT COUNT(*) FROM " + QuoteIdent(IntakeClaimsTable);
  std::vector<int64_t> outstanding;
  Cycle().Inserter().TargetTable().AfterInsert.Add([&](TDataSet&) {
    outstanding.push_back(Database.TableExists(IntakeClaimsTable) ? Database.QueryValue(count).AsInteger() : 0);
  });
  Cycle().CheckForMessages();
  EXPECT_EQ(outstanding, (std::vector<int64_t>{0, 1, 1}));
  EXPECT_EQ(Database.QueryValue(count).AsInteger(), 0);
  EXPECT_EQ(Cycle().Inserter().ClaimsToForget(), 0u);
  EXPECT_EQ(LogRows().size(), 3u);
  EXPECT_EQ(Files(Stored()).size(), 3u);
  EXPECT_FALSE(HistoryHas("Exception"));
}

TEST_F(RequestFileTest, RecentlyChangedFileWaitsACycle) {
  const std::string path = WriteRequest("a.txt", Section + "Title=Late\n", true);
  Cycle().CheckForMessages();
  EXPECT_TRUE(LogRows().empty());
  EXPECT_TRUE(fs::exists(path));
  fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::seconds(30));
  Cycle().CheckForMessages();
  EXPECT_EQ(LogRows().size(), 1u);
}

TEST_F(RequestFileTest, ChangeRecordFailureStoresNothingAndKeepsTheFile) {
  const std::string path = WriteRequest("a.txt", Section + "Title=Half\n");
  {
    TSession session("Break");
    TDatabase& db = Installed.Open(session, "Break");
    db.ExecSQL("ALTER TABLE " + tblLogChg + " RENAME TO LogChgGone");
  }
  Cycle().CheckForMessages();
  EXPECT_TRUE(LogRows().empty());   // the insert was rolled back with its change record
  EXPECT_TRUE(fs::exists(path));    // back in the messages folder
  EXPECT_TRUE(HistoryHas("Exception: "));
  EXPECT_TRUE(Files(Stored()).empty());
}

TEST_F(RequestFileTest, FolderErrorStopsTheRunOnceWithOneNotice) {
  WriteSettings("[KESTROLOG]\nTable=Log\n[Settings]\nBadRecips=admin@example.com\nSMTPServer=127.0.0.1:1\n");
  const std::string path = WriteRequest("a.txt", Section + "Title=Waiting\n");
  // The working folder cannot be made: a file has its name.
  fs::create_directories(fs::path(Working()).parent_path());
  { std::ofstream(Working()) << "in the way"; }
  Cycle().CheckForMessages();
  Cycle().CheckForMessages();
  EXPECT_EQ(HistoryCount("Exception: "), 2);
  // The same error is mailed once: one notice (which waits here).
  EXPECT_EQ(WaitingNotices(), 1);
  EXPECT_TRUE(fs::exists(path));
  EXPECT_TRUE(LogRows().empty());
  fs::remove(Working());
  Cycle().CheckForMessages();
  EXPECT_EQ(LogRows().size(), 1u);
}

TEST_F(RequestFileTest, ReadOnlyDatabaseStopsTheRunAndLeavesTheFiles) {
  TSession session("ReadOnly");
  TDatabase& readOnly = OpenKestroDatabase(session, "RO", Installed.Server(), true);
  auto cycle = MakeCycle(readOnly);
  WriteRequest("a.txt", Section + "Title=One\n");
  WriteRequest("b.txt", Section + "Title=Two\n");
  cycle->CheckForMessages();
  EXPECT_TRUE(HistoryHas("Exception: "));
  EXPECT_EQ(Files(Messages()).size(), 2u);
  EXPECT_TRUE(Files(Rejected()).empty());
}

// The utility repairs or compacts while the intake waits between cycles: it
// holds each table for itself in turn. A cycle that meets such a hold puts
// its files off to the next cycle with a plain line, no error and no notice.
TEST_F(RequestFileTest, ACycleThatMeetsTheUtilitysHoldPutsTheFilesOff) {
  WriteSettings("[KESTROLOG]\nTable=Log\n[Settings]\nBadRecips=admin@example.com\nSMTPServer=127.0.0.1:1\n");
  TSession utility("KestroAdm");
  utility.SetUserName("ROOT");
  TDatabase& held = Installed.Open(utility, "Adm");
  int64_t stored = 0;
  for (const std::string& table : {tblLog, tblLogChg}) {
    SCOPED_TRACE(table);
    History.clear();
    const std::string path = WriteRequest("a.txt", Section + "Title=Waiting\n");
    {
      TExclusiveUse use(held, table);
      Cycle().CheckForMessages();
      EXPECT_TRUE(HistoryHas(CycleHeldLine)) << testing::PrintToString(History);
      EXPECT_FALSE(HistoryHas("Exception")) << testing::PrintToString(History);
      EXPECT_FALSE(HistoryHas("ROOT"));
      EXPECT_TRUE(Outbox().empty()) << "no notice";
      EXPECT_TRUE(fs::exists(path));
    }
    EXPECT_EQ(LogRows().size(), size_t(stored));
    Cycle().CheckForMessages();
    EXPECT_EQ(LogRows().size(), size_t(++stored));
    EXPECT_FALSE(fs::exists(path));
  }
}

// An intake killed after it filed a stored request (before it forgot the
// claim) leaves the claim behind: the next cycle forgets it once its intake
// is gone and no file of it waits. A living intake's claims stay.
TEST_F(RequestFileTest, ClaimsOfAStoppedIntakeAreForgottenOnceTheirFilesAreFiled) {
  WriteRequest("a.txt", Section + "Title=First\n");
  ASSERT_TRUE(Cycle().CheckForMessages());
  ASSERT_TRUE(Database.TableExists(IntakeClaimsTable));
  const std::string stopped = "999999-00000000deadbeef~0123456789abcdef.5";
  const std::string living = "999998-00000000cafe0000~fedcba9876543210.7";
  const std::string lockFile = (fs::path(Working()) / "999998-00000000cafe0000.lock").string();
  const int lock = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
  for (const auto& key : {stopped, living})
    Database.ExecSQL("INSERT INTO " + QuoteIdent(IntakeClaimsTable) + " (" + QuoteIdent(IntakeClaimField) +
                         ", ReqID) VALUES (?, 1)",
                     {TValue(key)});
  WriteRequest("b.txt", Section + "Title=Second\n");
  ASSERT_TRUE(Cycle().CheckForMessages());
  std::vector<std::string> claims;
  for (const auto& row : TQuery::Rows(Database, "SELECT " + QuoteIdent(IntakeClaimField) + " FROM " +
                                                    QuoteIdent(IntakeClaimsTable)))
    claims.push_back(row[0].AsString());
  EXPECT_EQ(claims, std::vector<std::string>{living});
  EXPECT_EQ(LogRows().size(), 2u);
  ::close(lock);
}

// The lock file of an intake that was killed (no claimed file of it left) is
// removed by the next run; a living intake's stays.
TEST_F(RequestFileTest, LockFilesOfKilledIntakesAreRemoved) {
  fs::create_directories(Working());
  const std::string dead = (fs::path(Working()) / "999999-00000000deadbeef.lock").string();
  const std::string living = (fs::path(Working()) / "999998-00000000cafe0000.lock").string();
  std::ofstream(dead) << "";
  const int lock = ::open(living.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
  WriteRequest("a.txt", Section + "Title=After a kill\n");
  ASSERT_TRUE(Cycle().CheckForMessages());
  EXPECT_EQ(LogRows().size(), 1u);
  EXPECT_FALSE(fs::exists(dead));
  EXPECT_TRUE(fs::exists(living));
  EXPECT_EQ(Files(Working()).size(), 2u);   // the living intake's and our own
  ::close(lock);
}
