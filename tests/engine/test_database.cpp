// Databases: opening, the catalog, structure changes, statements,
// transactions, the change signal and the progress hook.
#include "engine/Database.h"

#include "EngineErrors.h"
#include "EngineTestFolder.h"
#include "RawSqlite.h"
#include "engine/Query.h"
#include "engine/Table.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <set>
#include <thread>
#include <unistd.h>

namespace {

// Runs TDatabase against real files in a temporary folder: opening and refusing, definitions
// written and read back, structure changes, SQL with values, transactions and hooks. Db() opens
// the fixture's database, creating it if needed, and MakePeople adds the two-row table whose count
// shows in many tests whether a statement took effect. Failures are mostly caught as codes through
// ErrorOf, and Contains checks that the message names the thing at fault. A second TSession on the
// same folder plays the part of another program.
bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class DatabaseTest : public ::testing::Test {
 protected:
  // Declared before Session, so it is destroyed after it and the files are removed last.
  TEngineTestFolder Folder;
  TSession Session{"Test"};
  TDatabase& Db() { return Session.OpenDatabase("Main", Folder.Path(), true); }

  // Row 1 has a lower-case name and a Born value, row 2 an upper-case name and a null Born, so
  // tests find both cases in two rows. The table name is joined into the SQL because SQLite binds
  // values only, not names.
  void MakePeople(TDatabase& db, const std::string& name = "People") {
    db.CreateTable(name, {{"Id", ftInteger, 0, true}, {"Name", ftString, 30, false}, {"Born", ftDate, 0, false}},
                   {{"", "Id", ixPrimary | ixUnique}, {"ByName", "Name", ixCaseInsensitive}});
    db.ExecSQL("INSERT INTO " + name + " (Id, Name, Born) VALUES (?, ?, ?), (?, ?, ?)",
               {1, "ann", 36526.0, 2, "Bob", TValue()});
  }
};

// ---------------------------------------------------------------------------
// Opening

TEST_F(DatabaseTest, OpenErrorsNameTheFolderOrFile) {
  std::string text;
  // One object takes every attempt below, so a refused open must leave it closed and ready for the
  // next; Connected is checked after the damaged files.
  TDatabase db(Session, "X");
  const std::string missing = Folder.Path() + "/nowhere";
  EXPECT_EQ(ErrorOf([&] { db.OpenPath(missing, true); }, &text), DBIERR_NOSUCHDB);
  EXPECT_TRUE(Contains(text, missing)) << text;

  const std::string empty = Folder.Sub("empty");
  EXPECT_EQ(ErrorOf([&] { db.OpenPath(empty); }, &text), DBIERR_NOSUCHDB);
  EXPECT_TRUE(Contains(text, empty + "/" + DatabaseFileName)) << text;
  // Opening without the create flag must not leave a new file behind.
  EXPECT_FALSE(std::filesystem::exists(empty + "/" + DatabaseFileName));

  const std::string garbage = Folder.Sub("garbage");
  std::ofstream(garbage + "/" + DatabaseFileName) << std::string(3000, 'x');
  // The create flag makes no difference to a damaged file: it is reported, not taken as a free
  // place for a new database.
  for (bool create : {false, true}) {
    EXPECT_EQ(ErrorOf([&] { db.OpenPath(garbage, create); }, &text), DBIERR_CORRUPT);
    EXPECT_TRUE(Contains(text, DatabaseFileName)) << text;
  }
  EXPECT_FALSE(db.Connected());

  // Root passes over permission bits, so the folder would open and the expected error would not
  // come.
  if (geteuid() != 0) {
    const std::string locked = Folder.Sub("locked");
    std::filesystem::permissions(locked, std::filesystem::perms::none);
    EXPECT_EQ(ErrorOf([&] { db.OpenPath(locked, true); }, &text), DBIERR_NOSUCHDB);
    EXPECT_TRUE(Contains(text, locked)) << text;
    // Without its rights back the folder could not be listed, and the fixture could not clear it
    // away.
    std::filesystem::permissions(locked, std::filesystem::perms::owner_all);
  }
}

TEST_F(DatabaseTest, CreateThenReopen) {
  MakePeople(Db());
  // Closing first makes the next open read everything from the file instead of finding the open
  // database.
  Session.CloseDatabase("Main");
  EXPECT_EQ(Session.FindDatabase("main"), nullptr);
  // No create flag here, so this succeeds only if the first session really left a database in the
  // folder.
  TDatabase& db = Session.OpenDatabase("Main", Folder.Path());
  EXPECT_EQ(&Session.DatabaseByName("MAIN"), &db);
  EXPECT_EQ(db.FileName(), Folder.Path() + "/" + DatabaseFileName);
  EXPECT_EQ(db.QueryValue("SELECT COUNT(*) FROM People").AsInteger(), 2);
  // SQLite keeps WAL mode in the file itself, so it is still on after the reopening.
  EXPECT_EQ(db.QueryValue("PRAGMA journal_mode").AsString(), "wal");
  EXPECT_EQ(ErrorOf([&] { Session.DatabaseByName("Other"); }), DBIERR_NOSUCHDB);
  EXPECT_EQ(Session.SessionId().size(), 32u);
  // The temporary session gets an id of its own, so two sessions in one process can be told apart.
  EXPECT_NE(Session.SessionId(), TSession().SessionId());
  EXPECT_FALSE(Session.UserName().empty());
}

// The bytes and the time of last change of a file.
std::string FileState(const std::string& path) {
  // Without the extra parentheses around the first iterator, the line would declare a function
  // instead of a string.
  std::ifstream file(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::error_code ec;
  // The time also gives away a write that puts the same bytes back, which comparing the content
  // alone would miss.
  const auto time = std::filesystem::last_write_time(path, ec).time_since_epoch().count();
  return bytes + "|" + std::to_string(time);
}

// Comparing two of these sets shows files that appeared beside the database, such as SQLite's
// -wal, -shm or -journal files.
std::set<std::string> FolderList(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename());
  return names;
}

// A database that is read-only, asked for or by its file's or folder's
// permissions, opens for reading and changes nothing in its file.
TEST_F(DatabaseTest, ReadOnlyDatabasesOpenAndStayUntouched) {
  using std::filesystem::perms;
  // Ask is passed as the read-only argument of OpenDatabase; the two modes are set on the file and
  // its folder before the reader opens them. In the second and third cases Ask is false, so the
  // engine has to find out for itself.
  struct TCase {
    const char* Name;
    bool Ask;
    perms FileMode, FolderMode;
  };
  const perms normalFile = perms::owner_read | perms::owner_write | perms::group_read | perms::others_read;
  const perms readOnlyFile = perms::owner_read | perms::group_read | perms::others_read;
  // Read and execute rights let the folder be listed and entered, but no file can be made in it,
  // not even the side files SQLite uses in WAL mode.
  const perms readOnlyFolder = readOnlyFile | perms::owner_exec | perms::group_exec | perms::others_exec;
  const std::vector<TCase> cases = {
      {"asked for", true, normalFile, perms::owner_all},
      {"file read-only", false, readOnlyFile, perms::owner_all},
      {"folder read-only", false, normalFile, readOnlyFolder},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string folder = Folder.Sub(c.Name);
    const std::string file = folder + "/" + DatabaseFileName;
    {
      // This session ends with its block, before the state is recorded. When the last connection
      // closes, SQLite moves the WAL content into the main file, which would otherwise change it
      // after the first look.
      TSession maker("Maker");
      MakePeople(maker.OpenDatabase("Main", folder, true));
    }
    const std::string before = FileState(file);
    std::filesystem::permissions(file, c.FileMode);
    std::filesystem::permissions(folder, c.FolderMode);
    const auto names = FolderList(folder);
    {
      TSession reader("Reader");
      TDatabase& db = reader.OpenDatabase("Main", folder, false, c.Ask);
      EXPECT_TRUE(db.ReadOnly());
      EXPECT_EQ(db.QueryValue("SELECT COUNT(*) FROM People").AsInteger(), 2);
      EXPECT_EQ(ErrorOf([&] { db.ExecSQL("DELETE FROM People"); }), DBIERR_READONLY);
      TTable people(&db);
      people.SetTableName("People");
      people.Open();
      // The table passes the database's state on: it opens and counts its rows, but offers no
      // editing.
      EXPECT_FALSE(people.CanModify());
      EXPECT_EQ(people.RecordCount(), 2);
      people.Close();
      // In a writable folder SQLite may keep -wal and -shm files while a WAL database is being
      // read, so the list has to stay the same only where the folder is read-only.
      if (c.FolderMode != perms::owner_all) {
        EXPECT_EQ(FolderList(folder), names);
      }
    }
    // The rights are restored before the comparison, which needs to read the file, and for the
    // removal of the folder afterwards.
    std::filesystem::permissions(folder, perms::owner_all);
    std::filesystem::permissions(file, normalFile);
    EXPECT_EQ(FileState(file), before);
  }
}

// An empty file or another program's SQLite file is no Kestro database: it is
// reported and left as it was, journal mode included.
TEST_F(DatabaseTest, EmptyAndForeignFilesAreRefusedUntouched) {
  const std::string empty = Folder.Sub("empty-file");
  // Makes a file of zero bytes, which SQLite by itself would accept as a new, empty database.
  std::ofstream(empty + "/" + DatabaseFileName).flush();
  const std::string foreign = Folder.Sub("foreign");
  RawSql(foreign + "/" + DatabaseFileName, "CREATE TABLE Theirs (A); INSERT INTO Theirs VALUES (1)",
         SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  for (const auto& folder : {empty, foreign}) {
    SCOPED_TRACE(folder);
    const std::string file = folder + "/" + DatabaseFileName;
    const std::string before = FileState(file);
    const auto names = FolderList(folder);
    TDatabase db(Session, "X");
    // Both ways of opening must refuse the file, as the writable one has the means to change it.
    for (bool readOnly : {false, true}) {
      std::string text;
      EXPECT_EQ(ErrorOf([&] { db.OpenPath(folder, false, readOnly); }, &text), DBIERR_NOSUCHDB);
      EXPECT_TRUE(Contains(text, "not a Kestro database")) << text;
      EXPECT_TRUE(Contains(text, file)) << text;
    }
    EXPECT_EQ(FileState(file), before);
    EXPECT_EQ(FolderList(folder), names);
  }
  // "delete" is SQLite's default mode. The mode is stored in the file, so an open that switched to
  // WAL before looking at the content would show "wal" here.
  EXPECT_EQ(RawSql(foreign + "/" + DatabaseFileName, "PRAGMA journal_mode"), "delete");
  // The create flag does not help with a file that holds another program's tables; the empty file
  // below has nothing to lose and is taken over.
  EXPECT_EQ(ErrorOf([&] { TDatabase(Session, "X").OpenPath(foreign, true); }), DBIERR_NOSUCHDB);
  // Asked to create, an empty file becomes a new database.
  TDatabase made(Session, "Made");
  made.OpenPath(empty, true);
  made.CreateTable("T", {{"A", ftInteger, 0, false}}, {});
  EXPECT_TRUE(made.TableExists("T"));
}

// A file that is no SQLite file at all, short or long, is reported as
// damaged and left as it was.
TEST_F(DatabaseTest, FilesThatAreNoDatabaseAreRefusedUntouched) {
  // Five bytes are fewer than the 16-byte signature at the start of an SQLite file, while 4096
  // fill a whole page with the wrong content.
  for (const std::string& content : {std::string("hello"), std::string(4096, 'x')}) {
    SCOPED_TRACE(content.size());
    const std::string folder = Folder.Sub("garbage-" + std::to_string(content.size()));
    const std::string file = folder + "/" + DatabaseFileName;
    std::ofstream(file, std::ios::binary) << content;
    const std::string before = FileState(file);
    // Listed before the attempt, so that a side file left by the refused open would show up in the
    // comparison below.
    const auto names = FolderList(folder);
    std::string text;
    EXPECT_EQ(ErrorOf([&] { TDatabase(Session, "X").OpenPath(folder, false); }, &text), DBIERR_CORRUPT);
    EXPECT_TRUE(Contains(text, "damaged or is not a database")) << text;
    EXPECT_TRUE(Contains(text, file)) << text;
    EXPECT_EQ(FileState(file), before);
    EXPECT_EQ(FolderList(folder), names);
  }
}

// SQLite reads SQL text only up to a NUL byte; such text is refused whole.
TEST_F(DatabaseTest, SqlTextWithANulByteIsRefused) {
  TDatabase& db = Db();
  MakePeople(db);
  // The length is given because a string made from the literal alone would end at the NUL.
  const std::string sql("DELETE FROM People;\0DELETE FROM People WHERE Id = 1", 50);
  ASSERT_EQ(sql.size(), 50u);
  // ExecSQL without and with values, QueryValue and TQuery are each tried, since all of them take
  // SQL text from the caller.
  std::vector<std::function<void()>> calls = {
      [&] { db.ExecSQL(sql); },
      [&] { db.ExecSQL(sql, {1}); },
      [&] { db.QueryValue(std::string("SELECT 1\0", 9)); },
      [&] {
        TQuery query(&db);
        query.SetSQL(std::string("SELECT * FROM People\0", 21));
        query.Open();
      },
  };
  for (size_t i = 0; i < calls.size(); ++i) {
    std::string text;
    EXPECT_EQ(ErrorOf(calls[i], &text), DBIERR_SQLERROR) << i;
    EXPECT_TRUE(Contains(text, "NUL")) << text;
  }
  // Both rows are left, so not even the complete DELETE in front of the NUL was run.
  EXPECT_EQ(db.QueryValue("SELECT COUNT(*) FROM People").AsInteger(), 2);
}

// ---------------------------------------------------------------------------
// Catalog

struct TFieldCase {
  TFieldDef Def;
};

TEST_F(DatabaseTest, FieldDefinitionsReadBackForEveryType) {
  // The list mixes sized and unsized types and required and optional fields, and ends with a name
  // holding a space, which works only if names are quoted in the SQL.
  const TFieldDefs fields = {
      {"Str", ftString, 40, true},        {"Small", ftSmallint, 0, false}, {"Int", ftInteger, 0, true},
      {"Wrd", ftWord, 0, false},          {"Flag", ftBoolean, 0, false},   {"Flt", ftFloat, 0, false},
      {"Money", ftCurrency, 0, false},    {"Dec", ftBCD, 0, false},        {"Day", ftDate, 0, false},
      {"Clock", ftTime, 0, false},        {"Stamp", ftDateTime, 0, true},  {"Auto", ftAutoInc, 0, false},
      {"Notes", ftMemo, 0, false},        {"Data", ftBlob, 0, false},      {"Pic", ftGraphic, 0, false},
      {"Fmt", ftFmtMemo, 0, false},       {"Raw", ftBytes, 16, false},     {"VRaw", ftVarBytes, 8, false},
      {"Ole", ftParadoxOle, 0, false},    {"DOle", ftDBaseOle, 0, false},  {"Typed", ftTypedBinary, 0, false},
      {"With space", ftString, 1, false},
  };
  TDatabase& db = Db();
  db.CreateTable("AllTypes", fields, {});
  // Asked for in another case than it was created in, so the lookup has to ignore case.
  const TFieldDefs back = db.ReadFieldDefs("alltypes");
  ASSERT_EQ(back.size(), fields.size());
  for (size_t i = 0; i < fields.size(); ++i) {
    SCOPED_TRACE(fields[i].Name);
    EXPECT_EQ(back[i].Name, fields[i].Name);
    EXPECT_EQ(back[i].DataType, fields[i].DataType);
    EXPECT_EQ(back[i].Size, fields[i].Size);
    EXPECT_EQ(back[i].Required, fields[i].Required);
    // Field numbers count from 1 in the order of the definitions: "Str" is 1 and "Small" is 2.
    EXPECT_EQ(back[i].FieldNo, int(i) + 1);
  }
}

// Title only labels a failure; Indexes is both what CreateTable receives and what ReadIndexDefs
// has to give back.
struct TIndexCase {
  const char* Title;
  TFieldDefs Fields;
  TIndexDefs Indexes;
};

TEST_F(DatabaseTest, IndexDefinitionsReadBackWithTheirOptions) {
  const TFieldDefs abc = {{"A", ftInteger, 0, true}, {"B", ftString, 10, true}, {"C", ftDateTime, 0, false}};
  // The primary index has an empty name and the others carry one. "B;A" checks that a compound key
  // keeps its own field order and not that of the table.
  const TIndexCase cases[] = {
      {"integer key", abc, {{"", "A", ixPrimary | ixUnique}}},
      {"compound key", abc, {{"", "B;A", ixPrimary | ixUnique}}},
      {"case-insensitive key", abc, {{"", "B", ixPrimary | ixUnique | ixCaseInsensitive}}},
      {"autoinc key", {{"Id", ftAutoInc, 0, false}, {"N", ftString, 5, false}}, {{"", "Id", ixPrimary | ixUnique}}},
      {"secondary kinds",
       abc,
       {{"", "A", ixPrimary | ixUnique},
        {"Plain", "C", 0},
        {"Uniq", "B", ixUnique},
        {"Down", "C;A", ixDescending},
        {"NoCase", "B;C", ixCaseInsensitive},
        {"All", "B", ixUnique | ixDescending | ixCaseInsensitive}}},
      {"no primary", abc, {{"ByB", "B", 0}}},
  };
  TDatabase& db = Db();
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Title);
    // Each case gets its own table, T1 to T6, so no index is left over from the case before.
    const std::string table = "T" + std::to_string(++n);
    db.CreateTable(table, c.Fields, c.Indexes);
    const TIndexDefs back = db.ReadIndexDefs(table);
    ASSERT_EQ(back.size(), c.Indexes.size());
    // Compared by position, so the indexes must also come back in the order they were given.
    for (size_t i = 0; i < back.size(); ++i) {
      EXPECT_EQ(back[i].Name, c.Indexes[i].Name);
      EXPECT_EQ(back[i].Fields, c.Indexes[i].Fields);
      EXPECT_EQ(back[i].Options, c.Indexes[i].Options) << back[i].Name;
    }
  }
}

// Definitions are kept per schema version: another program's structure
// change shows in the next opening, also when this connection read nothing in
// between; within one opening the version is read once.
TEST_F(DatabaseTest, AnotherProgramsStructureChangeShowsInTheNextOpening) {
  TDatabase& db = Db();
  MakePeople(db);
  TTable people(&db);
  people.SetTableName("People");
  // Opening the table once lets this connection read its definitions, so that the later open would
  // use old ones if it missed the change.
  people.Open();
  people.Close();
  // Pets is asked for before it exists, so that a remembered "no" would show up as a failure
  // further down.
  EXPECT_FALSE(db.TableExists("Pets"));

  TSession other("Other");
  TDatabase& otherDb = other.OpenDatabase("Main", Folder.Path());
  otherDb.AddIndex("People", {"ByBorn", "Born", 0});
  otherDb.CreateTable("Pets", {{"Id", ftInteger, 0, true}}, {{"", "Id", ixPrimary | ixUnique}});
  std::this_thread::sleep_for(std::chrono::milliseconds(60));

  people.SetIndexName("ByBorn");
  people.Open();
  EXPECT_EQ(people.IndexName(), "ByBorn");
  people.Close();
  EXPECT_TRUE(db.TableExists("Pets"));

  int versionReads = 0;
  // The comparison gives 0 or 1, so only statements with exactly this text are counted.
  db.SetStatementHook([&](const std::string& sql) { versionReads += sql == "PRAGMA schema_version"; });
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  people.Open();
  people.Close();
  // The hook refers to the local counter and must go before the counter does, as the database
  // lives on in the fixture's session.
  db.SetStatementHook(nullptr);
  EXPECT_EQ(versionReads, 1);
}

TEST_F(DatabaseTest, CaseInsensitiveIndexOrdersWithKUpper) {
  TDatabase& db = Db();
  db.CreateTable("Words", {{"W", ftString, 10, false}}, {{"ByW", "W", ixCaseInsensitive}});
  // In ASCII '_' (95) lies between 'Z' (90) and 'a' (97). Folding to upper case puts it after C,
  // while folding to lower case would put it first.
  db.ExecSQL("INSERT INTO Words VALUES ('b'), ('A'), ('a'), ('_'), ('C')");
  // INDEXED BY makes SQLite fail if it cannot use the index, so the order really comes from it.
  // The index is stored under the table's name, a '$' and its own name.
  const std::string order = db.QueryValue(
                                  "SELECT group_concat(W, '') FROM (SELECT W FROM Words INDEXED BY \"Words$ByW\" "
                                  "ORDER BY W COLLATE KUPPER)")
                                .AsString();
  // '_' sorts after the upper-case letters, as a to z fold to A to Z.
  EXPECT_TRUE(order == "AabC_" || order == "aAbC_") << order;
}

TEST_F(DatabaseTest, TableNamesHideTheEngineTables) {
  TDatabase& db = Db();
  MakePeople(db);
  db.CreateTable("Auto", {{"Id", ftAutoInc, 0, false}}, {{"", "Id", ixPrimary | ixUnique}});
  db.RegisterTableUse("People", tuShared);
  // The names come in the order the tables were made, not in alphabetical order.
  EXPECT_EQ(db.TableNames(), (std::vector<std::string>{"People", "Auto"}));
  EXPECT_TRUE(db.TableExists("PEOPLE"));
  EXPECT_FALSE(db.TableExists("Persons"));
  EXPECT_FALSE(db.TableExists("Kestro$Registry"));
  // Gives back the spelling the table was created with, whatever case is asked for.
  EXPECT_EQ(db.StoredTableName("people"), "People");
}

TEST_F(DatabaseTest, UnknownTablesAndIndexesNameThemselves) {
  TDatabase& db = Db();
  MakePeople(db);
  // The calls are kept in a list so that one loop checks code and message for each. Rename and
  // copy also get a second name, but the message must name the missing source.
  const std::vector<std::function<void()>> calls = {
      [&] { db.ReadFieldDefs("Ghost"); },
      [&] { db.ReadIndexDefs("Ghost"); },
      [&] { db.StoredTableName("Ghost"); },
      [&] { db.DeleteTable("Ghost"); },
      [&] { db.EmptyTable("Ghost"); },
      [&] { db.RenameTable("Ghost", "Spirit"); },
      [&] { db.CopyTable("Ghost", "Spirit"); },
      [&] {
        db.AddIndex("Ghost", {"X", "A", 0});
      },
      [&] { db.RegisterTableUse("Ghost", tuShared); },
  };
  for (const auto& call : calls) {
    std::string text;
    EXPECT_EQ(ErrorOf(call, &text), DBIERR_NOSUCHTABLE);
    EXPECT_TRUE(Contains(text, "Ghost")) << text;
  }
  std::string text;
  // Here the table exists, so the error is about the index and names that instead.
  EXPECT_EQ(ErrorOf([&] { db.DeleteIndex("People", "ByNothing"); }, &text), DBIERR_NOSUCHINDEX);
  EXPECT_TRUE(Contains(text, "ByNothing")) << text;
}

TEST_F(DatabaseTest, BadDefinitionsAreRefusedAndNothingIsMade) {
  TDatabase& db = Db();
  const TFieldDefs ok = {{"A", ftInteger, 0, false}};
  // Code is the exact error expected, or 0 where any error will do. Named is a part the message
  // must contain; an empty one matches every message.
  struct TBad {
    const char* Title;
    std::string Table;
    TFieldDefs Fields;
    TIndexDefs Indexes;
    int Code;
    std::string Named;
  };
  // '$' is refused because it joins table and index names in the stored schema. "A" and "a" count
  // as the same field, and a name of one blank counts as none, since only a primary index may go
  // unnamed here.
  const TBad cases[] = {
      {"empty table name", "", ok, {}, DBIERR_NOSUCHTABLE, ""},
      {"quote in table name", "Bad\"Name", ok, {}, DBIERR_NOSUCHTABLE, "Bad\"Name"},
      {"dollar in table name", "A$B", ok, {}, DBIERR_NOSUCHTABLE, "A$B"},
      {"reserved prefix", "sqlite_mine", ok, {}, DBIERR_NOSUCHTABLE, "sqlite_mine"},
      {"control character", "Tab\tle", ok, {}, DBIERR_NOSUCHTABLE, "Tab"},
      {"empty field name", "T", {{"", ftInteger, 0, false}}, {}, DBIERR_NOSUCHFIELD, ""},
      {"semicolon in field", "T", {{"A;B", ftInteger, 0, false}}, {}, DBIERR_NOSUCHFIELD, "A;B"},
      {"twice the same field", "T", {{"A", ftInteger, 0, false}, {"a", ftString, 5, false}}, {}, 0, "a"},
      {"unknown type", "T", {{"A", ftUnknown, 0, false}}, {}, 0, "A"},
      {"string without size", "T", {{"S", ftString, 0, false}}, {}, 0, "S"},
      {"index on unknown field", "T", ok, {{"ByX", "X", 0}}, DBIERR_NOSUCHFIELD, "X"},
      {"index without a name", "T", ok, {{" ", "A", 0}}, DBIERR_NOSUCHINDEX, ""},
      {"two primary indexes", "T", ok, {{"", "A", ixPrimary}, {"P", "A", ixPrimary}}, 0, "primary"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Title);
    std::string text;
    const int code = ErrorOf([&] { db.CreateTable(c.Table, c.Fields, c.Indexes); }, &text);
    // ErrorOf returns 0 when nothing is raised, so this line catches a definition that was
    // accepted, also where no exact code is given.
    EXPECT_NE(code, 0);
    if (c.Code) {
      EXPECT_EQ(code, c.Code);
    }
    EXPECT_TRUE(Contains(text, c.Named)) << text;
    // Checked after each case: where the fields are good and only the index is bad, the table must
    // not stay behind either.
    EXPECT_TRUE(db.TableNames().empty());
  }
  MakePeople(db);
  EXPECT_EQ(ErrorOf([&] { MakePeople(db, "PEOPLE"); }), DBIERR_TABLEEXISTS);
}

// ---------------------------------------------------------------------------
// Structure changes

TEST_F(DatabaseTest, RenameMovesTheIndexesWithTheTable) {
  TDatabase& db = Db();
  MakePeople(db);
  db.RenameTable("people", "Persons");
  EXPECT_FALSE(db.TableExists("People"));
  EXPECT_EQ(db.ReadIndexDefs("Persons").size(), 2u);
  EXPECT_EQ(db.ReadIndexDefs("Persons")[1].Name, "ByName");
  // Index names are unique in the whole SQLite database, so one left as 'People$ByName' would
  // block the new People table made below.
  EXPECT_EQ(db.QueryValue("SELECT COUNT(*) FROM sqlite_schema WHERE name LIKE 'People$%'").AsInteger(), 0);
  EXPECT_EQ(db.QueryValue("SELECT COUNT(*) FROM sqlite_schema WHERE name = 'Persons$ByName'").AsInteger(), 1);
  EXPECT_EQ(db.QueryValue("SELECT Name FROM Persons WHERE Id = 2").AsString(), "Bob");
  // A new table may take the old name and its index names.
  MakePeople(db);
  // Only the case changes.
  db.RenameTable("Persons", "PERSONS");
  // The new name matches the table itself when case is ignored, which must not count as a clash.
  EXPECT_EQ(db.StoredTableName("persons"), "PERSONS");
  EXPECT_EQ(db.ReadIndexDefs("PERSONS")[1].Name, "ByName");
  EXPECT_EQ(ErrorOf([&] { db.RenameTable("PERSONS", "People"); }), DBIERR_TABLEEXISTS);
  EXPECT_EQ(ErrorOf([&] { db.RenameTable("PERSONS", "Bad$"); }), DBIERR_NOSUCHTABLE);
}

TEST_F(DatabaseTest, CopyWithinAndBetweenDatabases) {
  TDatabase& db = Db();
  MakePeople(db);
  db.CopyTable("People", "PeopleCopy");
  TDatabase& other = Session.OpenDatabase("Other", Folder.Sub("other"), true);
  // With a third argument the copy goes to that database, so the same table name is free to use.
  db.CopyTable("People", "People", &other);
  for (TDatabase* target : {&db, &other}) {
    const std::string name = target == &db ? "PeopleCopy" : "People";
    SCOPED_TRACE(name);
    EXPECT_EQ(target->ReadIndexDefs(name).size(), 2u);
    EXPECT_EQ(target->ReadFieldDefs(name)[2].DataType, ftDate);
    // Each row is joined into one text: Id 1, "ann" and 36526.0 for the first, while the null Born
    // of the second shows as '-'.
    EXPECT_EQ(target->QueryValue("SELECT group_concat(Id || Name || IFNULL(Born, '-'), ',') FROM " + name).AsString(),
              "1ann36526.0,2Bob-");
  }
  EXPECT_EQ(ErrorOf([&] { db.CopyTable("People", "PeopleCopy"); }), DBIERR_TABLEEXISTS);
}

TEST_F(DatabaseTest, EmptyDeleteAndIndexChanges) {
  TDatabase& db = Db();
  MakePeople(db);
  db.AddIndex("People", {"ByBorn", "Born;Name", ixDescending});
  EXPECT_EQ(db.ReadIndexDefs("People").size(), 3u);
  // Index names also ignore case, so "byborn" clashes with ByBorn.
  EXPECT_NE(ErrorOf([&] { db.AddIndex("People", {"byborn", "Born", 0}); }), 0);
  EXPECT_EQ(ErrorOf([&] { db.AddIndex("People", {"ByX", "Nope", 0}); }), DBIERR_NOSUCHFIELD);
  db.DeleteIndex("People", "ByBorn");
  // The primary index and ByName are left, so the two refused additions made nothing.
  EXPECT_EQ(db.ReadIndexDefs("People").size(), 2u);
  // Removes the rows but keeps the table, which can still be queried and then deleted.
  db.EmptyTable("People");
  EXPECT_EQ(db.QueryValue("SELECT COUNT(*) FROM People").AsInteger(), 0);
  db.DeleteTable("people");
  EXPECT_TRUE(db.TableNames().empty());
}

TEST_F(DatabaseTest, AutoIncrementFieldsNumberNewRows) {
  TDatabase& db = Db();
  // A lone auto-increment key is the rowid and never gives a number twice.
  db.CreateTable("Notes", {{"Id", ftAutoInc, 0, false}, {"Text", ftString, 20, false}},
                 {{"", "Id", ixPrimary | ixUnique}});
  // Any other auto-increment field counts on from the highest number.
  db.CreateTable("Steps", {{"Name", ftString, 10, true}, {"Seq", ftAutoInc, 0, false}},
                 {{"", "Name", ixPrimary | ixUnique}, {"BySeq", "Seq", ixUnique}});
  const auto numbers = [&](const std::string& sql) { return db.QueryValue(sql).AsString(); };
  db.ExecSQL("INSERT INTO Notes (Text) VALUES ('a'), ('b')");
  // A number given by hand moves the counter on: after 10 the next row gets 11.
  db.ExecSQL("INSERT INTO Notes (Id, Text) VALUES (10, 'c')");
  db.ExecSQL("INSERT INTO Notes (Text) VALUES ('d')");
  // Deletes the row with the highest number. Counting on from the highest one left, 10, would give
  // 11 again, but the next row must get 12.
  db.ExecSQL("DELETE FROM Notes WHERE Id = 11");
  db.ExecSQL("INSERT INTO Notes (Text) VALUES ('e')");
  EXPECT_EQ(numbers("SELECT group_concat(Id || Text, ',') FROM Notes"), "1a,2b,10c,12e");
  db.ExecSQL("INSERT INTO Steps (Name) VALUES ('x'), ('y')");
  db.ExecSQL("INSERT INTO Steps (Name, Seq) VALUES ('z', 7)");
  db.ExecSQL("INSERT INTO Steps (Name) VALUES ('w')");
  // x and y get 1 and 2, z brings its own 7, and w counts on from there to 8.
  EXPECT_EQ(numbers("SELECT group_concat(Name || Seq, ',') FROM (SELECT * FROM Steps ORDER BY Seq)"), "x1,y2,z7,w8");
  // The type reads back, also after a rename and a copy, and numbering goes on.
  db.RenameTable("Notes", "Memos");
  db.RenameTable("Steps", "Stages");
  db.CopyTable("Memos", "MemoCopy");
  for (const char* table : {"Memos", "MemoCopy"}) {
    // SQLite itself knows no such field type, so this checks that the renamed and the copied table
    // still carry it.
    EXPECT_EQ(db.ReadFieldDefs(table)[0].DataType, ftAutoInc) << table;
    EXPECT_EQ(db.ReadIndexDefs(table)[0].Fields, "Id") << table;
    db.ExecSQL(std::string("INSERT INTO ") + table + " (Text) VALUES ('f')");
  }
  EXPECT_EQ(db.ReadFieldDefs("Stages")[1].DataType, ftAutoInc);
  db.ExecSQL("INSERT INTO Stages (Name) VALUES ('v')");
  // Both tables ended at 12 before the last insert, so the new row gets 13 in each.
  EXPECT_EQ(numbers("SELECT MAX(Id) FROM Memos"), "13");
  EXPECT_EQ(numbers("SELECT MAX(Id) FROM MemoCopy"), "13");
  // The highest Seq was 8, so numbering goes on with 9 under the new table name.
  EXPECT_EQ(numbers("SELECT Seq FROM Stages WHERE Name = 'v'"), "9");
  // A plain integer key stays an integer.
  MakePeople(db);
  EXPECT_EQ(db.ReadFieldDefs("People")[0].DataType, ftInteger);
}

// ---------------------------------------------------------------------------
// Statements and transactions

TEST_F(DatabaseTest, ParametersBindInBothForms) {
  TDatabase& db = Db();
  MakePeople(db);
  // Values are matched by position for named parameters too: "Ann's" goes to :Name and 1 to :Id.
  db.ExecSQL("UPDATE People SET Name = :Name WHERE Id = :Id", {"Ann's", 1});
  EXPECT_EQ(db.QueryValue("SELECT Name FROM People WHERE Id = ?", {1}).AsString(), "Ann's");
  // A query that finds no row gives a null value, not an error.
  EXPECT_TRUE(db.QueryValue("SELECT Name FROM People WHERE Id = ?", {99}).IsNull());
  EXPECT_EQ(db.QueryValue("SELECT Born FROM People WHERE Name = ?", {"Ann's"}).AsFloat(), 36526.0);
  // Text that looks like SQL stays a value.
  db.ExecSQL("INSERT INTO People (Id, Name) VALUES (?, ?)", {3, "x'); DROP TABLE People; --"});
  EXPECT_EQ(db.QueryValue("SELECT COUNT(*) FROM People").AsInteger(), 3);
  std::string text;
  // One value too many is refused before the statement runs, so row 1 is still there in the count
  // below.
  EXPECT_EQ(ErrorOf([&] { db.ExecSQL("DELETE FROM People WHERE Id = ?", {1, 2}); }, &text), DBIERR_SQLERROR);
  EXPECT_EQ(db.QueryValue("SELECT COUNT(*) FROM People").AsInteger(), 3);
  EXPECT_EQ(ErrorOf([&] { db.ExecSQL("SELEKT 1"); }), DBIERR_SQLERROR);
  // Without values a statement with parameters is refused, not run with nulls.
  EXPECT_EQ(ErrorOf([&] { db.ExecSQL("UPDATE People SET Name = :Name"); }), DBIERR_SQLERROR);
  EXPECT_EQ(db.QueryValue("SELECT COUNT(*) FROM People WHERE Name IS NULL").AsInteger(), 0);
  // Several statements run in turn; a failing one stops the rest.
  db.ExecSQL("UPDATE People SET Born = 1 WHERE Id = 1; -- first\n UPDATE People SET Born = 2 WHERE Id = 2;");
  // 1 + 2 = 3; the third row has a null Born, which SUM leaves out.
  EXPECT_EQ(db.QueryValue("SELECT SUM(Born) FROM People").AsInteger(), 3);
  EXPECT_NE(ErrorOf([&] {
              db.ExecSQL("UPDATE People SET Born = 5; INSERT INTO Nowhere VALUES (1); UPDATE People SET Born = 6");
            }),
            0);
  // The first statement stays in effect: 5 + 5 = 10. Had the one after the failure run as well,
  // this would be 12.
  EXPECT_EQ(db.QueryValue("SELECT SUM(Born) FROM People WHERE Id < 3").AsInteger(), 10);
}

TEST_F(DatabaseTest, ConstraintErrorsCarryTheirCodes) {
  TDatabase& db = Db();
  MakePeople(db);
  // This index ignores case, so "ANN" collides with the "ann" of row 1 although the Id 5 is free.
  db.AddIndex("People", {"UniqueName", "Name", ixUnique | ixCaseInsensitive});
  // A null integer key takes the next number, as the rowid does; a required
  // field of any other kind refuses a null.
  db.CreateTable("Tags", {{"Tag", ftString, 10, true}, {"People", ftInteger, 0, true}}, {});
  // Named is an extra part the message must contain; left empty, it matches every message.
  struct TCase {
    const char* Sql;
    TValues Params;
    int Code;
    const char* Named = "";
  };
  const TCase cases[] = {
      {"INSERT INTO People (Id, Name) VALUES (?, ?)", {1, "Zed"}, DBIERR_KEYVIOL},
      {"INSERT INTO People (Id, Name) VALUES (?, ?)", {5, "ANN"}, DBIERR_KEYVIOL, "index UniqueName"},
      {"UPDATE People SET Id = ? WHERE Id = ?", {1, 2}, DBIERR_KEYVIOL},
      {"INSERT INTO Tags (Tag, People) VALUES (?, ?)", {TValue(), 1}, DBIERR_REQDERR},
      {"INSERT INTO Tags (Tag, People) VALUES (?, ?)", {"x", TValue()}, DBIERR_REQDERR},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Sql);
    // Caught here and not through ErrorOf, because the test also looks at the exception's list of
    // errors.
    try {
      db.ExecSQL(c.Sql, c.Params);
      ADD_FAILURE() << "no error";
    } catch (const EDBEngineError& e) {
      EXPECT_EQ(e.ErrorCode(), c.Code);
      // The Tags statements contain the word People as well, as a field, so the SQL is searched
      // for Tags to tell which table the message must name.
      EXPECT_TRUE(Contains(e.what(), Contains(c.Sql, "Tags") ? "Tags" : "People")) << e.what();
      EXPECT_TRUE(Contains(e.what(), c.Named)) << e.what();
      // An assertion, because the next line reads the second entry, which carries the SQL error
      // behind the engine's own code.
      ASSERT_GE(e.ErrorCount(), 2);
      EXPECT_EQ(e.Errors(1).ErrorCode, DBIERR_SQLERROR);
    }
  }
  EXPECT_EQ(db.QueryValue("SELECT COUNT(*) FROM People").AsInteger(), 2);
}

TEST_F(DatabaseTest, TransactionsAndScopedTransactions) {
  TDatabase& db = Db();
  MakePeople(db);
  // Commit and Rollback without an open transaction are errors, not calls without effect.
  EXPECT_EQ(ErrorOf([&] { db.Commit(); }), DBIERR_SQLERROR);
  EXPECT_EQ(ErrorOf([&] { db.Rollback(); }), DBIERR_SQLERROR);
  db.StartTransaction();
  EXPECT_TRUE(db.InTransaction());
  // StartTransaction does not nest, and the refused call leaves the first transaction open for the
  // delete and rollback below.
  EXPECT_EQ(ErrorOf([&] { db.StartTransaction(); }), DBIERR_SQLERROR);
  db.ExecSQL("DELETE FROM People");
  db.Rollback();
  EXPECT_EQ(db.QueryValue("SELECT COUNT(*) FROM People").AsInteger(), 2);
  try {
    // Leaving the block without Commit rolls back, here while the exception passes through; both
    // rows are there again afterwards.
    TTransaction transaction(db);
    db.ExecSQL("DELETE FROM People WHERE Id = 1");
    throw std::runtime_error("failure in the middle");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(db.InTransaction());
  EXPECT_EQ(db.QueryValue("SELECT COUNT(*) FROM People").AsInteger(), 2);
  {
    TTransaction transaction(db);
    db.ExecSQL("DELETE FROM People WHERE Id = 1");
    transaction.Commit();
  }
  EXPECT_EQ(db.QueryValue("SELECT COUNT(*) FROM People").AsInteger(), 1);
  // A structure change inside the caller's transaction goes with its rollback,
  // also when another program's change brings the schema to the number it had.
  db.StartTransaction();
  db.CreateTable("Temp", {{"A", ftInteger, 0, false}}, {});
  EXPECT_TRUE(db.TableExists("Temp"));
  db.Rollback();
  TSession other("Other");
  // If the schema number were 5, making Temp would raise it to 6, the rollback would return it to
  // 5, and Pets would bring it to 6 again. A database that trusted the number alone would still
  // believe in Temp.
  other.OpenDatabase("Main", Folder.Path()).CreateTable("Pets", {{"A", ftInteger, 0, false}}, {});
  EXPECT_FALSE(db.TableExists("Temp"));
  EXPECT_TRUE(db.TableExists("Pets"));
}

TEST_F(DatabaseTest, ATableAnotherProgramDropsIsGoneAtOnce) {
  TDatabase& db = Db();
  MakePeople(db);
  MakePeople(db, "Pets");
  // Asked in two spellings before the drop, so that an answer remembered for either one would show
  // up as wrong afterwards.
  EXPECT_TRUE(db.TableExists("Pets"));
  EXPECT_TRUE(db.TableExists("pets"));
  TSession other("Other");
  // Dropped with plain SQL in the other session, so this connection has to learn of it from the
  // database itself.
  other.OpenDatabase("Main", Folder.Path()).ExecSQL("DROP TABLE Pets");
  EXPECT_FALSE(db.TableExists("Pets"));
  EXPECT_TRUE(db.TableExists("People"));
}

TEST_F(DatabaseTest, ATransactionSQLiteEndedItselfLeavesNothingOpen) {
  TDatabase& db = Db();
  MakePeople(db);
  {
    TTransaction transaction(db);
    // This delete is undone by the ROLLBACK, so row 1 still counts in the last check.
    db.ExecSQL("DELETE FROM People WHERE Id = 1");
    db.ExecSQL("ROLLBACK");   // ends SQLite's transaction under the scoped one
  }
  // Works only if the scoped transaction left no mark that one is still open.
  db.StartTransaction();
  db.ExecSQL("ROLLBACK");
  // Commit finds no transaction in SQLite and reports that, and the database must be usable again
  // afterwards.
  EXPECT_EQ(ErrorOf([&] { db.Commit(); }), DBIERR_SQLERROR);
  {
    TTransaction transaction(db);
    db.CreateTable("Temp", {{"A", ftInteger, 0, false}}, {});   // a write scope inside it
    transaction.Commit();
  }
  db.CreateTable("Other", {{"A", ftInteger, 0, false}}, {});   // a write scope of its own
  EXPECT_FALSE(db.InTransaction());
  EXPECT_TRUE(db.TableExists("Temp"));
  EXPECT_EQ(db.QueryValue("SELECT COUNT(*) FROM People").AsInteger(), 2);
}

TEST_F(DatabaseTest, CheckChangedSeesOtherSessionsOnly) {
  TDatabase& db = Db();
  MakePeople(db);
  // Takes the present state as the starting point; the result does not matter here.
  db.CheckChanged();
  TSession second("Second");
  TDatabase& other = second.OpenDatabase("Main", Folder.Path());
  // Another session merely opening the database is no change.
  EXPECT_FALSE(db.CheckChanged());
  db.ExecSQL("DELETE FROM People WHERE Id = 2");
  // The connection's own writes are not reported to it.
  EXPECT_FALSE(db.CheckChanged());
  other.ExecSQL("DELETE FROM People WHERE Id = 1");
  EXPECT_TRUE(db.CheckChanged());
  // A change is reported once; asking again without a new one gives false.
  EXPECT_FALSE(db.CheckChanged());
  EXPECT_TRUE(other.CheckChanged());   // our delete, seen from the other side
}

TEST_F(DatabaseTest, LockedDatabaseGivesBusy) {
  TDatabase& db = Db();
  MakePeople(db);
  TSession second("Second");
  // Set before the database is opened, and kept short so that the refused write gives up after
  // about 20 milliseconds.
  second.SetBusyTimeout(std::chrono::milliseconds(20));
  TDatabase& other = second.OpenDatabase("Main", Folder.Path());
  db.StartTransaction();
  // The uncommitted delete holds SQLite's single write lock, so the other session cannot write
  // until the Commit below.
  db.ExecSQL("DELETE FROM People WHERE Id = 1");
  EXPECT_EQ(ErrorOf([&] { other.ExecSQL("DELETE FROM People WHERE Id = 2"); }), DBIERR_BUSY);
  db.Commit();
  other.ExecSQL("DELETE FROM People WHERE Id = 2");
  // None are left: the second session's delete worked once the lock was gone.
  EXPECT_EQ(db.QueryValue("SELECT COUNT(*) FROM People").AsInteger(), 0);
}

TEST_F(DatabaseTest, ProgressHookStopsLongStatements) {
  TDatabase& db = Db();
  int calls = 0;
  // The hook is asked again and again while a statement runs, and false stops it: the first two
  // calls return true, the third false.
  db.SetProgressHook([&] { return ++calls < 3; });
  // Counting to ten million takes long enough for the hook to be asked at least three times before
  // the result is ready.
  const char* longQuery =
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10000000) SELECT SUM(i) FROM n";
  std::string text;
  EXPECT_EQ(ErrorOf([&] { db.QueryValue(longQuery); }, &text), DBIERR_ABORTED);
  EXPECT_GE(calls, 3);
  db.SetProgressHook({});
  // The aborted statement leaves the connection in working order.
  EXPECT_EQ(db.QueryValue("SELECT 1 + 1").AsInteger(), 2);
}

}   // namespace

namespace {

// Calls ReportProgress directly: it stores percent and message where Progress() shows them, asks
// the hook, and returns the hook's answer, so the caller knows whether to go on.
TEST_F(DatabaseTest, ReportProgressHandsPercentAndMessageToTheHook) {
  TDatabase& db = Db();
  EXPECT_TRUE(db.ReportProgress(10, "no hook"));   // nothing to ask: go on
  std::vector<std::pair<int, std::string>> seen;
  db.SetProgressHook([&] {
    seen.emplace_back(db.Progress().Percent, db.Progress().Message);
    // Goes on below 50 percent, so the report of 20 gives true and the one of 60 gives false.
    return db.Progress().Percent < 50;
  });
  EXPECT_TRUE(db.ReportProgress(20, "Copying Log Table..."));
  EXPECT_FALSE(db.ReportProgress(60, "Copying Log Table..."));
  // One entry for each report: the hook is asked once per call, and the call made before it was
  // set left nothing behind.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], (std::pair<int, std::string>{20, "Copying Log Table..."}));
  EXPECT_EQ(seen[1].first, 60);
  db.EndProgress();
  // A percent of -1 with an empty message means that no work is being reported.
  EXPECT_EQ(db.Progress().Percent, -1);
  EXPECT_TRUE(db.Progress().Message.empty());
  // The hook refers to the local list, so it is taken off before that list goes away.
  db.SetProgressHook({});
}

}   // namespace
