// The SQL upload against the SQLite ODBC driver as the server (in its Oracle
// form, whose statements it can run); MS-SQL's statements, which it cannot
// run (CLUSTERED keys, ALTER TABLE ... ADD CONSTRAINT), are checked as text.
#include "AdmTestSupport.h"

#include "data/Bookkeeping.h"
#include "data/DemoData.h"
#include "data/KestroSchema.h"
#include "data/Outbox.h"
#include "data/SQLConnect.h"
#include "data/TableCreate.h"
#include "data/VeskLookupCache.h"
#include "data/VeskSQL.h"
#include "data/VeskUniqueID.h"
#include "engine/Table.h"
#include "maintenance/AdminSettings.h"
#include "maintenance/SQLSettings.h"
#include "maintenance/Upload.h"

#include <algorithm>

namespace {

class UploadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!SetUpSqliteOdbc(Server.Root())) GTEST_SKIP() << "the SQLite ODBC driver is not installed";
    Folder = Server.Install("Database");
    Server.WriteIni("[Settings]\nDatabaseLevel=2\n");
    Settings = std::make_unique<TIniMemo>(Server.Ini());
    Source = &Session.OpenDatabase("Main", Folder);
    FillDemoData(*Source, 25);
    const std::string insert = "INSERT INTO " + QuoteIdent(tblLogAtt) + " (" + QuoteIdent(fldLogAttID) + ", " +
                               QuoteIdent(fldAttachID) + ", " + QuoteIdent(fldName) + ", " + QuoteIdent(fldType) +
                               ", " + QuoteIdent(fldObject) + ") VALUES (?, ?, ?, ?, ?)";
    Source->ExecSQL(insert, {TValue(1), TValue(101), TValue("copied.bin"), TValue(1), TValue(TBytes{CopiedBytes})});
    Source->ExecSQL(insert, {TValue(1), TValue(102), TValue("/srv/linked.txt"), TValue(0), TValue(TBytes{"link"})});
    SetServerKind(1);
    Connection.Kind = 1;
    Connection.ServerName = "local";
    Connection.UserName = "kestro";
    Connection.OdbcDriver = "KestroSQLite";
    Connection.ServerDatabase = Server.Root() + "/server.db";
    Connection.DatabaseName = SQLConnectDatabaseName;
    Destination = &Connection.Connect(Session);
  }
  void TearDown() override { SetServerKind(0); }

  int64_t Count(TDatabase& database, const std::string& table) {
    return database.QueryValue("SELECT COUNT(*) FROM " + QuoteIdent(table)).AsInteger();
  }
  TUploadResult Upload(std::vector<std::string>* lines = nullptr,
                       std::function<void(const std::string&)> onLine = nullptr) {
    TSQLUpload upload(*Source, *Destination);
    upload.Events.Log = [&](const std::string& text, bool) {
      if (lines) lines->push_back(text);
      if (onLine) onLine(text);
    };
    return UploadSQLDatabase(*Settings, upload);
  }

  const std::string CopiedBytes = std::string("\x00\x01\xff\xfePK\x03\x04 copied attachment", 25);
  TSavedStartupGlobals Saved;
  TServerFolder Server;
  std::string Folder;
  std::unique_ptr<TIniMemo> Settings;
  TSession Session;
  TDatabase* Source = nullptr;
  TDatabase* Destination = nullptr;
  TAdmSQLConnect Connection;
};

TEST_F(UploadTest, EveryRowArrivesCopiedAttachmentsKeepTheirBytesAndTheRevisionTableIsEmpty) {
  // A notification waiting for the mail server stays with the Standard
  // database: copied, it would go out from both.
  {
    TMailJob job;
    job.To = "a@example.org";
    job.Subject = "Changed: 1";
    TTransaction transaction(*Source);
    WriteOutboxMail(*Source, job);
    transaction.Commit();
  }
  // Two users connected to the Standard database: their logins stay there
  // (copied, they would count as users of the server), and their SysInfo
  // rows arrive not connected.
  for (const char* user : {"IITO", "KKOWALSKI"}) {
    std::string previous;
    RecordLogin(*Source, std::string(user) + "-pc", user, previous);
  }
  ASSERT_EQ(Count(*Source, tblLogin), 2);
  std::vector<std::string> lines;
  const TUploadResult result = Upload(&lines);
  std::string all;
  for (const std::string& line : lines) all += line + "\n";
  ASSERT_FALSE(result.Failed) << all;
  EXPECT_EQ(result.StatusText(), "Upload Completed");
  EXPECT_TRUE(ReadSQLLoaded(*Settings));
  for (const std::string& table : Source->TableNames()) {
    SCOPED_TRACE(table);
    if (SameText(table, tblRevTable)) continue;   // made anew, empty, at the end
    if (SameText(table, tblOutbox)) {
      EXPECT_EQ(Count(*Source, table), 1);
      EXPECT_EQ(Count(*Destination, UpperCase(table)), 0) << "the server's outbox starts empty";
      continue;
    }
    if (SameText(table, tblLogin)) {
      EXPECT_EQ(Count(*Destination, UpperCase(table)), 0) << "nobody is connected to the server yet";
      continue;
    }
    EXPECT_EQ(Count(*Destination, UpperCase(table)), Count(*Source, table));
  }
  EXPECT_EQ(Destination
                ->QueryValue("SELECT COUNT(*) FROM SYSINFO WHERE " + QuoteIdent(fldConnected) + " <> 0 AND " +
                             QuoteIdent(fldLoginID) + " IN ('IITO', 'KKOWALSKI')")
                .AsInteger(),
            0);
  EXPECT_EQ(Destination
                ->QueryValue("SELECT SUM(" + QuoteIdent(fldConnects) + ") FROM SYSINFO WHERE " +
                             QuoteIdent(fldLoginID) + " IN ('IITO', 'KKOWALSKI')")
                .AsInteger(),
            2)
      << "their counts come along";
  EXPECT_TRUE(ServerConnections(*Destination).Names.empty());
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "The outbox starts empty: the mails in the Standard database's outbox stay there"),
            lines.end());
  for (const auto& table : result.Tables) {
    EXPECT_EQ(table.UploadedRows, table.SourceRows) << table.TableName;
    EXPECT_EQ(table.EmptyKeyRows + table.RefusedRows, 0) << table.TableName;
  }
  const TValue copied = Destination->QueryValue("SELECT " + ToSQLName(fldObject) + " FROM LOGATT WHERE " +
                                                ToSQLName(fldAttachID) + " = 101");
  ASSERT_TRUE(copied.IsBytes()) << "the copied attachment arrived empty";
  EXPECT_EQ(copied.AsBytes(), TBytes{CopiedBytes});
  const TValue linked = Destination->QueryValue("SELECT " + ToSQLName(fldObject) + " FROM LOGATT WHERE " +
                                                ToSQLName(fldAttachID) + " = 102");
  EXPECT_EQ(linked.AsString(), "link");
  EXPECT_TRUE(Destination->TableExists("REVTABLE"));
  EXPECT_EQ(Count(*Destination, "REVTABLE"), 0);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Uploading Log"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Creating Indexes: Log"), lines.end());
  // The Oracle index of Log's closing dates.
  EXPECT_EQ(Destination->QueryValue("SELECT COUNT(*) FROM sqlite_master WHERE name = 'LOG_CLOSE_IDX_'").AsInteger(), 1);
}

// Rows written while the upload runs are not mixed in: every table comes from
// the moment the upload began.
TEST_F(UploadTest, TheSourceIsReadAsOneSnapshot) {
  const int64_t companies = Count(*Source, tblCompany), statuses = Count(*Source, tblStatus);
  TSession writerSession;
  TDatabase& writer = writerSession.OpenDatabase("Main", Folder);
  bool written = false;
  const TUploadResult result = Upload(nullptr, [&](const std::string& line) {
    if (written || line.rfind("Uploading ", 0) != 0) return;
    written = true;
    for (const std::string& table : {tblCompany, tblStatus})
      writer.ExecSQL("INSERT INTO " + QuoteIdent(table) + " (" + QuoteIdent(LookupKeyField(table)) +
                     ") VALUES ('ZZ-NEW')");
  });
  ASSERT_TRUE(written);
  EXPECT_FALSE(result.Failed);
  EXPECT_EQ(Count(*Source, tblStatus), statuses + 1);
  EXPECT_EQ(Count(*Destination, "COMPANY"), companies);
  EXPECT_EQ(Count(*Destination, "STATUS"), statuses);
}

// A row with an empty key field is left out, counted and logged, and the run
// fails: the SQL database stays not loaded.
TEST_F(UploadTest, RowsLeftOutAreCountedLoggedAndFailTheRun) {
  Source->CreateTable("Extra", {{"Code_", ftString, 10, false, 1}, {"Text_", ftString, 20, false, 2}},
                      {{"", "Code_", ixPrimary | ixUnique}});
  Source->ExecSQL("INSERT INTO Extra (Code_, Text_) VALUES ('A', 'kept'), ('', 'empty key'), ('B', 'kept')");
  std::vector<std::string> lines;
  const TUploadResult result = Upload(&lines);
  EXPECT_TRUE(result.Failed);
  EXPECT_EQ(result.StatusText(), "Upload Failed");
  EXPECT_FALSE(ReadSQLLoaded(*Settings));
  const auto extra = std::find_if(result.Tables.begin(), result.Tables.end(),
                                  [](const TUploadTableResult& t) { return t.TableName == "EXTRA"; });
  ASSERT_NE(extra, result.Tables.end());
  EXPECT_EQ(extra->SourceRows, 3);
  EXPECT_EQ(extra->UploadedRows, 2);
  EXPECT_EQ(extra->EmptyKeyRows, 1);
  EXPECT_EQ(Count(*Destination, "EXTRA"), 2);
  bool logged = false;
  for (const std::string& line : lines)
    if (line.find("1 of 3 rows of Extra were not uploaded") != std::string::npos) logged = true;
  EXPECT_TRUE(logged);
  // The other tables and the revision table are still made.
  EXPECT_EQ(Count(*Destination, "LOG"), Count(*Source, tblLog));
  EXPECT_TRUE(Destination->TableExists("REVTABLE"));
}

TEST_F(UploadTest, RefusedWhileTheSQLDatabaseIsInUse) {
  Server.WriteIni("[Settings]\nDatabaseLevel=2\nUseSQL=1\nSQLLoaded=1\n");
  Settings->UpdateFile();
  EXPECT_THROW(Upload(), EUploadRefused);
  EXPECT_FALSE(Destination->TableExists("LOG"));
  EXPECT_TRUE(ReadSQLLoaded(*Settings)) << "nothing written";
}

// The settings cannot be written: the upload does not start.
TEST_F(UploadTest, AFailedSettingsWriteStopsTheUploadBeforeItStarts) {
  {
    TBlockedSettingsWrite blocked(Server.Ini());
    EXPECT_THROW(Upload(), EIniMemoError);
  }
  EXPECT_FALSE(Destination->TableExists("LOG"));
}

// MS-SQL's statements as text: Log and LogChg get their key after the rows by
// ALTER TABLE, the others in the create statement, clustered.
TEST_F(UploadTest, MSSQLStatementsAsGoldenText) {
  SetServerKind(0);
  EXPECT_FALSE(TSQLUpload::KeyWithTable(tblLog));
  EXPECT_FALSE(TSQLUpload::KeyWithTable(tblLogChg));
  EXPECT_TRUE(TSQLUpload::KeyWithTable(tblCompany));
  EXPECT_EQ(TSQLUpload::RevisionTableText(), "CREATE Table RevTable (\rName_ varchar(30), \rRevision_ float, \rInfo_ " +
                                                 SQLTypeNames[ftMemo] +
                                                 ", \rCONSTRAINT REVTABLE_PRIMARY PRIMARY KEY  CLUSTERED(Name_) )");
  TTableCreate creator([](const std::string&) {});
  const TTableSource log = ReadTableSource(*Source, tblLog);
  const std::string create = creator.CreateTableText(log, tblLog, TSQLUpload::KeyWithTable(tblLog));
  EXPECT_EQ(create.find("PRIMARY KEY"), std::string::npos) << create;
  const auto indexes = creator.CreateIndexTexts(tblLog, false);
  ASSERT_FALSE(indexes.empty());
  EXPECT_EQ(indexes.front(),
            "ALTER TABLE Log\nADD\nCONSTRAINT LOG_PRIMARY PRIMARY KEY CLUSTERED (" + ToSQLName(fldID) + ")");
  const std::string company = creator.CreateTableText(ReadTableSource(*Source, tblCompany), tblCompany, true);
  EXPECT_NE(company.find("CONSTRAINT COMPANY_PRIMARY PRIMARY KEY CLUSTERED ("), std::string::npos) << company;
  SetServerKind(1);
  EXPECT_TRUE(TSQLUpload::KeyWithTable(tblLog));
  EXPECT_EQ(TSQLUpload::RevisionTableText(), "CREATE Table REVTABLE (\rName_ varchar(30), \rRevision_ float, \rInfo_ " +
                                                 SQLTypeNames[ftMemo] +
                                                 ", \rCONSTRAINT REVTABLE_PRIMARY PRIMARY KEY (Name_) )");
}

// The upload records what the copy it read held; work done in the Standard
// database afterwards (a change record of a request, a lookup table's
// revision stamp) is named in the question, and the SQL database is not made
// active over it until an upload takes it.
TEST_F(UploadTest, WorkDoneAfterTheUploadIsNoticedBeforeTheSwitch) {
  const std::string changes = QuoteIdent(Source->StoredTableName(tblLogChg));
  const std::vector<std::pair<std::string, std::function<void()>>> works = {
      {"a saved request",
       [&] {
         const int64_t next =
             Source->QueryValue("SELECT COALESCE(MAX(" + QuoteIdent(fldChangeID) + "), 0) + 1 FROM " + changes)
                 .AsInteger();
         Source->ExecSQL("INSERT INTO " + changes + " (" + QuoteIdent(fldID) + ", " + QuoteIdent(fldChangeID) + ", " +
                             QuoteIdent(fldChangeInfo) + ") VALUES (1, ?, 'Edited')",
                         {TValue(next)});
       }},
      {"a lookup table edited",
       [&] {
         TVeskRevisions revisions;
         revisions.SetDatabase(Source);
         revisions.Touch(tblCompany);
       }},
  };
  for (const auto& [name, work] : works) {
    SCOPED_TRACE(name);
    ASSERT_FALSE(Upload().Failed);
    TStandardMark recorded;
    ASSERT_TRUE(ReadUploadMark(*Settings, recorded));
    EXPECT_EQ(recorded, ReadStandardMark(*Source));
    EXPECT_EQ(StandardChangesWarning(*Settings, Source), "");
    EXPECT_EQ(ActiveDatabaseQuestion(true, ""), "Do you want to set Kestro to use the SQL database?");

    work();
    const std::string warning = StandardChangesWarning(*Settings, Source);
    EXPECT_NE(warning.find("The Standard database changed after the last upload."), std::string::npos) << warning;
    EXPECT_NE(warning.find("not in the SQL database"), std::string::npos) << warning;
    const std::string question = ActiveDatabaseQuestion(true, warning);
    EXPECT_EQ(question.rfind("Do you want to set Kestro to use the SQL database?\r\r" + warning, 0), 0u) << question;
    EXPECT_NE(question.find("Yes uploads the Standard database again"), std::string::npos) << question;
    const std::string before = Server.ReadFile(Server.Ini());
    EXPECT_THROW(SetActiveDatabase(*Settings, true, 0, "", Source), EActiveDatabaseRefused);
    EXPECT_EQ(Server.ReadFile(Server.Ini()), before) << "nothing written";

    // A new upload takes the work; then the switch goes through.
    ASSERT_FALSE(Upload().Failed);
    EXPECT_EQ(StandardChangesWarning(*Settings, Source), "");
    SetActiveDatabase(*Settings, true, 0, "", Source);
    EXPECT_TRUE(ReadUseSQL(*Settings));
    SetActiveDatabase(*Settings, false, 0, "");
  }
}

// An upload that recorded no mark (or settings edited by hand) cannot vouch
// for the Standard database: the question warns and the switch is refused.
TEST_F(UploadTest, AnUploadWithoutAMarkCannotVouchForTheStandardDatabase) {
  for (const char* keys : {"", "SQLLoadedChange=5\n", "SQLLoadedChange=5\nSQLLoadedRevision=x\n"}) {
    SCOPED_TRACE(keys);
    Server.WriteIni(std::string("[Settings]\nDatabaseLevel=2\nSQLLoaded=1\n") + keys);
    Settings->UpdateFile();
    TStandardMark mark;
    EXPECT_FALSE(ReadUploadMark(*Settings, mark));
    EXPECT_NE(StandardChangesWarning(*Settings, Source).find("cannot be told"), std::string::npos);
    EXPECT_NE(StandardChangesWarning(*Settings, nullptr).find("cannot be told"), std::string::npos);
    EXPECT_THROW(SetActiveDatabase(*Settings, true, 0, "", Source), EActiveDatabaseRefused);
    EXPECT_FALSE(ReadUseSQL(*Settings));
  }
}

// Ids travel as they are, an auto-increment key's too (the dictionary has no
// such field; a table of the site's own may), and on the server a new row
// gets the next id from the programs' own allocator: the column is a plain
// integer, never an identity column that would refuse the ids.
TEST_F(UploadTest, IdsAreKeptAndANewRowOnTheServerTakesTheNextId) {
  Source->CreateTable("Counter", {{"Code_", ftAutoInc, 0, true, 1}, {"Text_", ftString, 20, false, 2}},
                      {{"", "Code_", ixPrimary | ixUnique}});
  ASSERT_EQ(Source->ReadFieldDefs("Counter")[0].DataType, ftAutoInc);
  Source->ExecSQL("INSERT INTO Counter (Text_) VALUES ('one'), ('two'), ('three')");
  Source->ExecSQL("DELETE FROM Counter WHERE Code_ = 2");
  ASSERT_FALSE(Upload().Failed);
  EXPECT_EQ(
      Destination->QueryValue("SELECT GROUP_CONCAT(Code_) FROM (SELECT Code_ FROM COUNTER ORDER BY Code_)").AsString(),
      "1,3")
      << "the ids are kept, not numbered again";

  struct Case {
    std::string Table, IDField, OtherKey;
  } cases[] = {{"COUNTER", "Code_", ""}, {"LOGCHG", ToSQLName(fldChangeID), ToSQLName(fldID)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Table);
    const int64_t highest =
        Destination->QueryValue("SELECT MAX(" + QuoteIdent(c.IDField) + ") FROM " + c.Table).AsInteger();
    TTable table(Destination);
    table.SetTableName(c.Table);
    TVeskUniqueID ids;
    ids.IDFieldName = c.IDField;
    ids.SetDataset(&table);
    table.Open();
    table.Insert();
    if (!c.OtherKey.empty()) table.FieldByName(c.OtherKey).SetAsInteger(1);
    table.Post();
    EXPECT_EQ(table.FieldByName(c.IDField).AsInteger(), highest + 1);
    EXPECT_EQ(Destination
                  ->QueryValue("SELECT COUNT(*) FROM " + c.Table + " WHERE " + QuoteIdent(c.IDField) + " = ?",
                               {TValue(highest + 1)})
                  .AsInteger(),
              1);
    table.Close();
  }

  // What MS-SQL is sent for that table: a plain int column, the rows with
  // their ids.
  SetServerKind(0);
  std::vector<std::string> sent;
  TTableCreate creator([&](const std::string& sql) { sent.push_back(sql); });
  creator.CreateTable(ReadTableSource(*Source, "Counter"), "Counter", TSQLUpload::KeyWithTable("Counter"));
  creator.CreateIndexes("Counter", TSQLUpload::KeyWithTable("Counter"));
  sent.push_back(TSQLUpload::InsertText(creator, "Counter"));
  EXPECT_EQ(sent, (std::vector<std::string>{"DROP TABLE Counter",
                                            "CREATE TABLE Counter\n(\n"
                                            "     Code_ int NOT NULL,\n"
                                            "     Text_ varchar(20) NULL\n"
                                            ",\nCONSTRAINT COUNTER_PRIMARY PRIMARY KEY CLUSTERED (Code_)\n)",
                                            "INSERT INTO Counter (Code_, Text_) VALUES (?, ?)"}));
  TVeskUniqueID ids;
  EXPECT_EQ(ids.IDQueryText("Counter", "Code_", true, 0), "Select MAX(\"Code_\") from \"Counter\"");
}

}   // namespace
