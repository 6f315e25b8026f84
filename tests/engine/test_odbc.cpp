// The SQL-server form over ODBC, end to end through the SQLite ODBC driver:
// the test writes its own driver list into its folder and points unixODBC
// at it, so nothing outside the folder changes.
#include "engine/Database.h"
#include "engine/Query.h"
#include "engine/Table.h"

#include "EngineErrors.h"
#include "EngineTestFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <functional>
#include <tuple>

namespace {

constexpr const char* SqliteOdbcDriver = "/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so";

class OdbcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(SqliteOdbcDriver)) GTEST_SKIP() << "the SQLite ODBC driver is not installed";
    std::ofstream(Folder.Path() + "/odbcinst.ini") << "[KestroSQLite]\nDriver=" << SqliteOdbcDriver << "\n";
    std::ofstream(Folder.Path() + "/odbc.ini") << "";
    setenv("ODBCSYSINI", Folder.Path().c_str(), 1);
    setenv("ODBCINI", (Folder.Path() + "/odbc.ini").c_str(), 1);
    Db = &Session.OpenODBCDatabase("Server", Attributes(Folder.Path() + "/server.db"));
    Db->ExecSQL(
        "CREATE TABLE Tasks (Id INTEGER NOT NULL PRIMARY KEY, Title VARCHAR(30) NOT NULL, Qty INTEGER, "
        "Price DOUBLE, Note TEXT, Data BLOB)");
    Db->ExecSQL("CREATE UNIQUE INDEX ByTitle ON Tasks (Title)");
  }

  static std::vector<std::pair<std::string, std::string>> Attributes(const std::string& file) {
    return {{"DRIVER", "KestroSQLite"}, {"Database", file}, {"PWD", "secret-password"}};
  }

  TEngineTestFolder Folder;
  TSession Session{"Odbc"};
  TDatabase* Db = nullptr;
};

TEST_F(OdbcTest, CatalogComesThroughOdbc) {
  EXPECT_TRUE(Db->IsSQLBased());
  EXPECT_TRUE(Db->TableExists("tasks"));
  EXPECT_EQ(Db->StoredTableName("TASKS"), "Tasks");
  const TFieldDefs fields = Db->ReadFieldDefs("Tasks");
  ASSERT_EQ(fields.size(), 6u);
  EXPECT_EQ(fields[1].Name, "Title");
  EXPECT_EQ(fields[1].DataType, ftString);
  EXPECT_EQ(fields[1].Size, 30);
  EXPECT_TRUE(fields[1].Required);
  EXPECT_EQ(fields[2].DataType, ftInteger);
  EXPECT_EQ(fields[3].DataType, ftFloat);
  const TIndexDefs indexes = Db->ReadIndexDefs("Tasks");
  ASSERT_GE(indexes.size(), 2u);
  EXPECT_EQ(indexes[0].Fields, "Id");
  EXPECT_TRUE(indexes[0].Options & ixPrimary);
  bool byTitle = false;
  for (const auto& index : indexes) byTitle = byTitle || (index.Name == "ByTitle" && (index.Options & ixUnique));
  EXPECT_TRUE(byTitle);
}

// Values go to the server only as bound parameters and come back as they went.
TEST_F(OdbcTest, StatementsBindEveryValue) {
  const std::string hostile = "x'); DROP TABLE Tasks; --";
  const std::string longNote(20000, 'n');
  Db->ExecSQL("INSERT INTO Tasks (Id, Title, Qty, Price, Note, Data) VALUES (?, ?, ?, ?, ?, ?)",
              {1, hostile, TValue(), 2.5, longNote, TBytes{std::string("\0\1\2", 3)}});
  Db->ExecSQL("INSERT INTO Tasks (Id, Title, Qty) VALUES (:Id, :Title, :Id)", {2, "Second"});
  EXPECT_TRUE(Db->TableExists("Tasks"));
  EXPECT_EQ(Db->QueryValue("SELECT Title FROM Tasks WHERE Id = ?", {1}).AsString(), hostile);

  TQuery query(Db);
  query.SetSQL("SELECT Id, Title, Qty, Price, Note, Data FROM Tasks WHERE Id >= :Low AND Id <= :High ORDER BY Id");
  query.ParamByName("Low").Value = 1;
  query.ParamByName("High").Value = 2;
  query.Open();
  ASSERT_EQ(query.RecordCount(), 2);
  EXPECT_TRUE(query.FieldByName("Qty").IsNull());
  EXPECT_DOUBLE_EQ(query.FieldByName("Price").AsFloat(), 2.5);
  EXPECT_EQ(query.FieldByName("Note").AsString(), longNote);
  EXPECT_EQ(query.FieldByName("Data").AsBytes().Data, std::string("\0\1\2", 3));
  query.Next();
  EXPECT_EQ(query.FieldByName("Qty").AsInteger(), 2);   // one name, two markers

  query.Close();
  query.SetSQL("UPDATE Tasks SET Qty = :Qty WHERE Title = :Title");
  query.ParamByName("Qty").Value = 7;
  query.ParamByName("Title").Value = "Second";
  query.ExecSQL();
  EXPECT_EQ(query.RowsAffected(), 1);
}

TEST_F(OdbcTest, TransactionsCommitOrRollBack) {
  Db->StartTransaction();
  Db->ExecSQL("INSERT INTO Tasks (Id, Title) VALUES (1, 'Gone')");
  EXPECT_TRUE(Db->InTransaction());
  Db->Rollback();
  EXPECT_EQ(Db->QueryValue("SELECT COUNT(*) FROM Tasks").AsInteger(), 0);
  {
    TTransaction transaction(*Db);
    Db->ExecSQL("INSERT INTO Tasks (Id, Title) VALUES (2, 'Kept')");
    transaction.Commit();
  }
  EXPECT_FALSE(Db->InTransaction());
  EXPECT_EQ(Db->QueryValue("SELECT COUNT(*) FROM Tasks").AsInteger(), 1);
}

// Errors carry the engine's codes; no message shows the connection string.
TEST_F(OdbcTest, ErrorsAreClearAndHideTheConnection) {
  Db->ExecSQL("INSERT INTO Tasks (Id, Title) VALUES (1, 'One')");
  std::string text;
  EXPECT_EQ(ErrorOf([&] { Db->ExecSQL("INSERT INTO Tasks (Id, Title) VALUES (2, 'One')"); }, &text), DBIERR_KEYVIOL)
      << text;
  EXPECT_EQ(ErrorOf([&] { Db->QueryValue(std::string("SELECT 1\0", 9)); }), DBIERR_SQLERROR);
  EXPECT_EQ(ErrorOf([&] { Db->CreateTable("New", {{"A", ftInteger, 0, false}}, {}); }), DBIERR_NOTABLESUPPORT);
  Db->ExecSQL("CREATE TABLE NoKey (A INTEGER)");
  TTable table(Db);
  table.SetTableName("NoKey");
  EXPECT_EQ(ErrorOf([&] { table.Open(); }), DBIERR_NOTABLESUPPORT);   // a row needs a key to be named

  TDatabase other(Session, "Other");
  auto attributes = Attributes(Folder.Path() + "/other.db");
  attributes[0].second = "NoSuchDriver";
  EXPECT_EQ(ErrorOf([&] { other.OpenODBC(attributes); }, &text), DBIERR_NOSQLCLIENT);
  EXPECT_NE(text.find("not installed"), std::string::npos) << text;
  EXPECT_EQ(text.find("secret-password"), std::string::npos) << text;
  EXPECT_FALSE(other.Connected());
  // A server that cannot be reached (here: a database in a missing folder).
  attributes = Attributes(Folder.Path() + "/missing/folder/x.db");
  EXPECT_EQ(ErrorOf([&] { other.OpenODBC(attributes); }, &text), DBIERR_NOSUCHDB);
  EXPECT_EQ(text.find("secret-password"), std::string::npos) << text;
  EXPECT_EQ(Db->QueryValue("SELECT COUNT(*) FROM Tasks").AsInteger(), 1);   // the open one goes on
}

// A table on the server: its rows are named by their primary key. Moves,
// ranges on a case-insensitive index, key search, locate, bookmarks, and
// optimistic posting work as on the embedded file.
TEST_F(OdbcTest, TablesBrowseAndPostByTheirKey) {
  Db->ExecSQL(
      "CREATE TABLE Items (Owner VARCHAR(10) NOT NULL, No INTEGER NOT NULL, Title VARCHAR(30), "
      "Note TEXT, PRIMARY KEY (Owner, No))");
  Db->ExecSQL("CREATE INDEX ItemTitles ON Items (Title)");
  const std::vector<std::string> owners = {"ann", "Bob", "carl"};
  for (int i = 0; i < 30; ++i)
    Db->ExecSQL("INSERT INTO Items (Owner, No, Title) VALUES (?, ?, ?)",
                {owners[size_t(i % 3)], i, i % 5 ? TValue("Title " + std::to_string(i % 7)) : TValue()});
  TTable items(Db);
  items.SetTableName("Items");
  items.SetIndexName("ItemTitles");
  items.Open();
  EXPECT_EQ(items.RecordCount(), 30);
  // Titles in order, NULL first, then the key breaks ties; every row once.
  using TRowKey = std::tuple<std::string, std::string, int64_t>;
  auto rowKey = [&] {
    return TRowKey(items.FieldByName("Title").AsString(), items.FieldByName("Owner").AsString(),
                   items.FieldByName("No").AsInteger());
  };
  std::vector<TRowKey> seen;
  for (items.First(); !items.Eof(); items.Next()) seen.push_back(rowKey());
  ASSERT_EQ(seen.size(), 30u);
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  std::vector<TRowKey> back;
  for (items.Last(); !items.Bof(); items.Prior()) back.push_back(rowKey());
  std::reverse(back.begin(), back.end());
  EXPECT_EQ(back, seen);

  items.SetIndexName("");   // the primary key: Owner, No
  ASSERT_TRUE(items.FindKey({"Bob", 4}));
  const TBookmark mark = items.GetBookmark();
  EXPECT_TRUE(items.Locate("Title", {"title 1"}, loCaseInsensitive));
  EXPECT_TRUE(items.Locate("Owner;Title", {"CA", "Title 2"}, loCaseInsensitive | loPartialKey));
  EXPECT_EQ(items.FieldByName("Owner").AsString(), "carl");
  items.GotoBookmark(mark);
  EXPECT_EQ(items.FieldByName("No").AsInteger(), 4);
  items.SetRange({"Bob"}, {"Bob"});
  EXPECT_EQ(items.RecordCount(), 10);
  ASSERT_TRUE(items.FindKey({"Bob", 4}));
  EXPECT_EQ(items.RecNo(), 2);   // Bob's numbers are 1, 4, 7, ...
  {
    // Another program's row: the server leaves no mark, so a refresh counts again.
    TSession other("OtherProgram");
    TDatabase& theirs = other.OpenODBCDatabase("Server", Attributes(Folder.Path() + "/server.db"));
    theirs.ExecSQL("INSERT INTO Items (Owner, No, Title) VALUES ('Bob', 100, 'Theirs')");
    items.Refresh();
    EXPECT_EQ(items.RecordCount(), 11);
    theirs.ExecSQL("DELETE FROM Items WHERE No = 100");
    items.Refresh();
    EXPECT_EQ(items.RecordCount(), 10);
  }

  items.Edit();
  items.FieldByName("Note").SetAsString("mine");
  items.Post();
  EXPECT_EQ(Db->QueryValue("SELECT Note FROM Items WHERE Owner = 'Bob' AND No = 4").AsString(), "mine");
  items.Edit();
  items.FieldByName("Title").SetAsString("Mine");
  Db->ExecSQL("UPDATE Items SET Note = 'theirs' WHERE Owner = 'Bob' AND No = 4");
  EXPECT_EQ(ErrorOf([&] { items.Post(); }), DBIERR_OPTRECLOCKED);
  items.Cancel();
  items.Insert();
  items.FieldByName("Owner").SetAsString("Bob");
  items.FieldByName("No").SetAsInteger(100);
  items.FieldByName("Title").SetAsString("New");
  items.Post();
  EXPECT_EQ(items.RecordCount(), 11);
  ASSERT_TRUE(items.FindKey({"Bob", 100}));
  items.Delete();
  EXPECT_EQ(Db->QueryValue("SELECT COUNT(*) FROM Items").AsInteger(), 30);
}

// Dates on a server read whole whatever form it keeps them in (a date sent
// as a day serial, which the stand-in keeps as a number; a timestamp's
// text), with their time of day: a DATE column of either dialect is a
// date-time. An untouched row always posts, its dates, numbers and memos
// compared as the engine holds them; another program's change to any of
// them is met as a changed record, a deletion as a deleted one.
TEST_F(OdbcTest, DatesReadWholeAndAnUntouchedRowAlwaysPosts) {
  Db->ExecSQL("CREATE TABLE Visits (Id INTEGER NOT NULL PRIMARY KEY, Seen DATE, Stamp TIMESTAMP, Qty FLOAT, Note TEXT)");
  const TDateTime seen = EncodeDateTime(2026, 12, 16, 20, 22, 33);
  Db->ExecSQL("INSERT INTO Visits (Id, Seen, Stamp, Qty, Note) VALUES (1, ?, '2026-12-16 08:05:09.250', 2.5, 'a')",
              {seen});
  Db->ExecSQL("INSERT INTO Visits (Id, Seen, Stamp, Qty, Note) VALUES (2, '2026-01-02 03:04:05', NULL, 7, 'b')");
  TTable visits(Db);
  visits.SetTableName("Visits");
  visits.Open();
  EXPECT_EQ(visits.FieldByName("Seen").DataType(), ftDateTime);
  ASSERT_TRUE(visits.FindKey({1}));
  EXPECT_NEAR(visits.FieldByName("Seen").AsDateTime(), seen, 0.5 / 86400000);
  EXPECT_NEAR(visits.FieldByName("Stamp").AsDateTime(), EncodeDateTime(2026, 12, 16, 8, 5, 9, 250), 0.5 / 86400000);
  ASSERT_TRUE(visits.FindKey({2}));
  EXPECT_NEAR(visits.FieldByName("Seen").AsDateTime(), EncodeDateTime(2026, 1, 2, 3, 4, 5), 0.5 / 86400000);
  EXPECT_TRUE(visits.FieldByName("Stamp").IsNull());

  TSession other("OtherProgram");
  TDatabase& theirs = other.OpenODBCDatabase("Server", Attributes(Folder.Path() + "/server.db"));
  const struct {
    const char* Name;
    std::string TheirChange;   // run between this edit's read and its post; empty: none
    int Code;                  // 0: posted
  } cases[] = {
      {"untouched", "", 0},
      {"their date", "UPDATE Visits SET Seen = '2026-12-16 20:22:34' WHERE Id = 1", DBIERR_OPTRECLOCKED},
      {"their number", "UPDATE Visits SET Qty = 2.75 WHERE Id = 1", DBIERR_OPTRECLOCKED},
      {"their memo", "UPDATE Visits SET Note = Note || ' and theirs' WHERE Id = 1", DBIERR_OPTRECLOCKED},
      {"deleted", "DELETE FROM Visits WHERE Id = 1", DBIERR_RECDELETED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    ASSERT_TRUE(visits.FindKey({1}));
    visits.Edit();
    visits.FieldByName("Note").SetAsString(std::string("mine: ") + c.Name);
    if (!c.TheirChange.empty()) theirs.ExecSQL(c.TheirChange);
    EXPECT_EQ(ErrorOf([&] { visits.Post(); }), c.Code);
    if (c.Code != 0) visits.Cancel();
    EXPECT_FALSE(Db->InTransaction());
  }
  EXPECT_EQ(theirs.QueryValue("SELECT COUNT(*) FROM Visits WHERE Note LIKE 'mine%'").AsInteger(), 0)
      << "the first post was stored, the row then deleted; no refused post wrote";
  ASSERT_TRUE(visits.FindKey({2}));
  visits.Edit();
  visits.FieldByName("Note").SetAsString("mine");
  visits.Post();
  EXPECT_EQ(theirs.QueryValue("SELECT Note FROM Visits WHERE Id = 2").AsString(), "mine");
}

// A value that holds the attribute separator cannot add an attribute: it is
// one value, in braces.
TEST_F(OdbcTest, AttributeValuesCannotAddAttributes) {
  const std::string injected = Folder.Path() + "/injected.db";
  auto attributes = Attributes(Folder.Path() + "/real.db");
  attributes.push_back({"UID", "me;Database=" + injected});
  TDatabase other(Session, "Other");
  other.OpenODBC(attributes);
  other.ExecSQL("CREATE TABLE T (A INTEGER)");
  EXPECT_TRUE(std::filesystem::exists(Folder.Path() + "/real.db"));
  EXPECT_FALSE(std::filesystem::exists(injected));
}

}   // namespace
