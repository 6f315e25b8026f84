// Engine helpers: counts, table users, control files, the engine version,
// paths with the server folder, and field helpers.
#include "data/DBIutils.h"

#include "data/Globals.h"
#include "data/IniMemo.h"
#include "data/KestroDB.h"
#include "engine/Query.h"
#include "platform/PrivateFolder.h"

#include "DataTestFolder.h"
#include "InstalledDatabase.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// The first field of every row, in the table's current order and range.
std::vector<std::string> FirstFieldValues(TTable& table) {
  std::vector<std::string> values;
  for (table.First(); !table.Eof(); table.Next()) values.push_back(table.Fields(0).AsString());
  return values;
}

// Expects the call to raise an engine error with that code.
template <typename TCall>
void ExpectEngineError(int code, TCall call) {
  // Only EDBEngineError is caught; another exception type leaves this function and fails the test
  // by itself.
  try {
    call();
    ADD_FAILURE() << "no error, expected " << code;
  } catch (const EDBEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), code) << e.what();
  }
}

// A database with a notes table: (7, "first"), (7, "it's"), (8, "other").
class DBIutilsDatabase : public ::testing::Test {
 protected:
  void SetUp() override {
    Db = &Session.OpenDatabase("Main", Folder.Path(), true);
    // The primary key spans ID_ and Title_, so two rows may share ID_ 7. The counts by ID_ below
    // rely on that pair.
    Db->CreateTable("Notes",
                    {{"ID_", ftInteger, 0, true},
                     {"Title_", ftString, 30, false},
                     {"Memo_", ftMemo, 0, false},
                     {"Data_", ftBlob, 0, false}},
                    {{"", "ID_;Title_", ixPrimary | ixUnique}});
    // Only this row gets a memo and a blob. The two rows below leave both null, which the blob
    // size test uses.
    Db->ExecSQL("INSERT INTO Notes (ID_, Title_, Memo_, Data_) VALUES (?, ?, ?, ?)",
                {7, "first", "hello", TBytes{std::string("\x01\x02\x03", 3)}});
    Db->ExecSQL("INSERT INTO Notes (ID_, Title_) VALUES (?, ?)", {7, "it's"});
    Db->ExecSQL("INSERT INTO Notes (ID_, Title_) VALUES (?, ?)", {8, "other"});
  }

  // Declared first and so destroyed last: the folder object outlives the session that has files
  // open in it.
  TDataTestFolder Folder;
  TSession Session;
  // Points at the object that Session returned by reference, so it is not deleted here.
  TDatabase* Db = nullptr;
};

// ---- Tables and records -------------------------------------------------

TEST_F(DBIutilsDatabase, TableExistsAndIsEditing) {
  // Letter case does not matter, and a missing table gives false, but an unknown database raises.
  // A false result therefore speaks of the table and not of the database.
  EXPECT_TRUE(TableExists(Session, "Main", "notes"));
  EXPECT_FALSE(TableExists(Session, "Main", "Missing"));
  ExpectEngineError(DBIERR_NOSUCHDB, [&] { TableExists(Session, "Nowhere", "Notes"); });

  TTable table(Db);
  table.SetTableName("Notes");
  EXPECT_FALSE(IsEditing(nullptr));
  EXPECT_FALSE(IsEditing(&table));
  table.Open();
  EXPECT_FALSE(IsEditing(&table));
  table.Edit();
  EXPECT_TRUE(IsEditing(&table));
  table.Cancel();
  // The edit is cancelled first, so it is the insert state alone that has to count as editing
  // here.
  table.Insert();
  EXPECT_TRUE(IsEditing(&table));
}

TEST_F(DBIutilsDatabase, CountRecordsOfTablesAndHooks) {
  TTable table(Db);
  table.SetTableName("Notes");
  table.Open();
  // A table needs no names or value: the count of 3 is that of its own rows.
  EXPECT_EQ(CountRecords(table, "", "", TValue()), 3);

  // A hook that returns true replaces the real count, here 42 in place of 3. Comparing addresses
  // limits it to this one dataset.
  CountRecordsHook = [&](TDataSet& dataSet, int& count) {
    if (&dataSet != &table) return false;
    count = 42;
    return true;
  };
  EXPECT_EQ(CountRecords(table, "", "", TValue()), 42);
  // The hook is a global that refers to this test's local table, so it must be cleared before the
  // table goes out of scope.
  CountRecordsHook = nullptr;
}

struct TCountCase {
  const char* Table;
  const char* Field;
  TValue Value;
  int Expected;   // the count, or the engine error code when ErrorCode is set
  bool ErrorCode = false;
};

TEST_F(DBIutilsDatabase, CountRecordsOfAQueryChecksNamesAndBindsTheValue) {
  // Table and field names are looked up and the value is bound. Names with SQL in them must
  // therefore fail as unknown names, and "7 OR 1=1" must fail as a number instead of becoming a
  // condition.
  const TCountCase cases[] = {
      {"Notes", "ID_", 7, 2},
      {"notes", "id_", "7", 2},   // names found without regard to case, text converted
      {"Notes", "ID_", 99, 0},
      {"Notes", "Title_", "it's", 1},   // a quote in the value is data
      {"Notes", "ID_", TValue(), 0},    // no value: no count query
      {"Notes", "ID_", "", 0},
      {"Missing", "ID_", 7, DBIERR_NOSUCHTABLE, true},
      {"Notes\"; DROP TABLE Notes; --", "ID_", 7, DBIERR_NOSUCHTABLE, true},
      {"Notes", "Nope", 7, DBIERR_NOSUCHFIELD, true},
      {"Notes", "ID_) FROM Notes; --", 7, DBIERR_NOSUCHFIELD, true},
      {"Notes", "ID_", "7 OR 1=1", DBIERR_FORMATERR, true},
  };
  for (const TCountCase& c : cases) {
    SCOPED_TRACE(std::string(c.Table) + " " + c.Field + " " + c.Value.AsString());
    // Each round gets a new query with known text, so a failing case can show that its text was
    // not replaced.
    TQuery query(Db);
    query.SetSQL("SELECT 1");
    if (!c.ErrorCode) {
      EXPECT_EQ(CountRecords(query, c.Table, c.Field, c.Value), c.Expected);
      continue;
    }
    ExpectEngineError(c.Expected, [&] { CountRecords(query, c.Table, c.Field, c.Value); });
    EXPECT_EQ(query.SQL(), "SELECT 1");   // bad input leaves the query as it was
  }
  // All three rows are still there, so none of the SQL placed in names or values was run.
  EXPECT_EQ(Db->QueryValue("SELECT COUNT(*) FROM Notes").AsInteger(), 3);

  // With no database set there is nowhere to look the names up, so the call raises instead of
  // answering 0.
  TQuery unbound;
  ExpectEngineError(DBIERR_NOSUCHDB, [&] { CountRecords(unbound, "Notes", "ID_", 7); });
}

TEST_F(DBIutilsDatabase, ListLockHoldersCountsSessionsPerUser) {
  Session.SetUserName("alice");
  // The sessions are declared before the tables, so at the end of the test the tables are
  // destroyed while their sessions still exist.
  TSession aliceAgain, bob;
  // Differs from the first session's user only in case, so both must be counted under the one name
  // ALICE.
  aliceAgain.SetUserName("Alice");
  bob.SetUserName("bob");

  // Each table is opened through its own session, since the counts are per session: three open
  // tables give ALICE 2 and BOB 1.
  TTable mine(Db), second(&aliceAgain.OpenDatabase("Main", Folder.Path())),
      bobs(&bob.OpenDatabase("Main", Folder.Path()));
  for (TTable* table : {&mine, &second, &bobs}) {
    table->SetTableName("Notes");
    table->Open();
  }

  const std::vector<TLockHolder> all{{"ALICE", 2}, {"BOB", 1}};
  EXPECT_EQ(ListLockHolders(mine), all);
  EXPECT_EQ(ListLockHolders(*Db, "notes"), all);
  // With false the list shrinks to ALICE with a count of 1: bob's session and one of alice's two
  // drop out.
  EXPECT_EQ(ListLockHolders(mine, false), (std::vector<TLockHolder>{{"ALICE", 1}}));

  bobs.Close();
  // Closing the table is enough to take bob off the list, although his session is still there.
  EXPECT_EQ(ListLockHolders(*Db, "Notes"), (std::vector<TLockHolder>{{"ALICE", 2}}));

  TTable unbound;
  unbound.SetTableName("Notes");
  ExpectEngineError(DBIERR_NOSUCHDB, [&] { ListLockHolders(unbound); });
  // An unknown table raises instead of giving an empty list, so an empty list can be read as no
  // holders.
  ExpectEngineError(DBIERR_NOSUCHTABLE, [&] { ListLockHolders(*Db, "Missing"); });
}

TEST(DBIutilsEngine, IsLockErrorTakesOnlyTheFourControlFileCodes) {
  for (int code : {12033, 8456, 8457, 8715}) EXPECT_TRUE(IsLockError(code)) << code;
  // Codes such as DBIERR_LOCKED and DBIERR_BUSY are outside the set, so a caller must test for
  // those on its own. The casts make each entry an int, since a braced list has to settle on one
  // element type.
  for (int code : {0, int(DBIERR_KEYVIOL), int(DBIERR_LOCKED), int(DBIERR_BUSY), int(DBIERR_FILELOCKED)})
    EXPECT_FALSE(IsLockError(code)) << code;
}

// ---- Network control files ----------------------------------------------

TEST(DBIutilsNetFiles, OnlyTheTwoOldControlFilesAreDeleted) {
  TDataTestFolder folder;
  TSession session;
  TDatabase& db = session.OpenDatabase("Main", folder.Path(), true);
  db.CreateTable("Notes", {{"ID_", ftInteger, 0, true}}, {});
  db.ExecSQL("INSERT INTO Notes (ID_) VALUES (1)");
  TTable table(&db);
  table.SetTableName("Notes");
  table.Open();   // writes the registry file

  fs::create_directory(folder.File("Database"));
  for (const char* name : {"pdoxusrs.net", "pdoxusrs.lck", "Database/pdoxusrs.lck", "Kestro.db-journal"})
    WriteWholeFile(folder.File(name), "x");
  // A link that bears a control file's name but leads to the live database; neither the link nor
  // its target may go. A relative target counts from the link's own folder, so ../Kestro.db is the
  // file one level up.
  fs::create_symlink("../Kestro.db", folder.File("Database/pdoxusrs.net"));
  const std::vector<std::string> kept{"Kestro.db",         "Kestro.db-wal",  "Kestro.db-shm",
                                      "Kestro.db-journal", "KestroUsers.db", "Database/pdoxusrs.net"};
  // symlink_status looks at the link itself, whereas exists on the bare path would follow it and
  // report on the target.
  for (const std::string& name : kept) ASSERT_TRUE(fs::exists(fs::symlink_status(folder.File(name)))) << name;

  // The control folder is a global, so it is put back before the final checks. The ASSERT above
  // runs before the change and the checks up to the restore are EXPECTs, so a failed check cannot
  // leave the test with the global altered.
  const std::string savedFolder = NetworkControlDir;
  NetworkControlDir.clear();
  DeleteParadoxNetFiles();   // no control folder: nothing happens
  EXPECT_TRUE(fs::exists(folder.File("pdoxusrs.net")));

  NetworkControlDir = folder.Path();
  // The database, its side files, the user registry and the link are asked for by name, and each
  // request must be refused.
  for (const std::string& name : kept) DeleteNetFile(name);
  // An empty name, paths with dots, an absolute path and the link are refused as well. The
  // absolute path and the one starting with ./ do lead to pdoxusrs.net in the control folder, so
  // the spelling of the name decides and not just the file it reaches.
  for (const std::string& name : {std::string(""), std::string("../pdoxusrs.net"), std::string("./pdoxusrs.net"),
                                  folder.File("pdoxusrs.net"), std::string("Database/pdoxusrs.net")})
    DeleteNetFile(name);
  EXPECT_TRUE(fs::exists(folder.File("pdoxusrs.net")));

  DeleteParadoxNetFiles();
  DeleteNetFile("Database/pdoxusrs.lck");
  NetworkControlDir = savedFolder;

  for (const char* name : {"pdoxusrs.net", "pdoxusrs.lck", "Database/pdoxusrs.lck"})
    EXPECT_FALSE(fs::exists(folder.File(name))) << name;
  for (const std::string& name : kept) EXPECT_TRUE(fs::exists(fs::symlink_status(folder.File(name)))) << name;
  // The row can still be read and the open table is still listed as held, so neither the data nor
  // the registry was disturbed.
  EXPECT_EQ(db.QueryValue("SELECT COUNT(*) FROM Notes").AsInteger(), 1);
  EXPECT_EQ(ListLockHolders(table).size(), 1u);
}

// ---- Engine -------------------------------------------------------------

TEST(DBIutilsEngine, IsOldDatabaseEngineByTheStoredNumbers) {
  struct TCase {
    uint16_t Version, Level;
    bool Old;
  };
  // The version decides first, and the level counts only when the version is exactly 500. So 499
  // with level 999 is old, 501 with level 0 is not, and 500 needs a level of at least 500.
  const TCase cases[] = {{500, 400, true}, {500, 499, true}, {500, 500, false},
                         {499, 999, true}, {501, 0, false},  {3045, 1, false}};
  for (const TCase& c : cases) {
    SetEngineVersion(c.Version, c.Level);
    EXPECT_EQ(IsOldDatabaseEngine(), c.Old) << c.Version << " " << c.Level;
  }
}

TEST(DBIutilsEngine, ReadEngineVersionFromSQLite) {
  TDataTestFolder folder;
  TSession session;
  TDatabase& db = session.OpenDatabase("Main", folder.Sub("db"), true);
  // Zeroed first, so the check below can pass only if ReadEngineVersion stored a number.
  SetEngineVersion(0, 0);
  ReadEngineVersion(db);
  const std::string text = db.QueryValue("SELECT sqlite_version()").AsString();
  // stoi stops at the first character that is no digit. For a text beginning 3.45. the major
  // number is 3 and the minor 45, so the expected version is 3 * 1000 + 45 = 3045.
  const int major = std::stoi(text), minor = std::stoi(text.substr(text.find('.') + 1));
  EXPECT_EQ(EngineVersion(), major * 1000 + minor) << text;
  EXPECT_FALSE(IsOldDatabaseEngine());

  // Without a database: a scratch one in the private folder, gone afterwards.
  SetPrivateUserFolder(folder.Sub("private"));
  SetEngineVersion(0, 0);
  ReadEngineVersion();
  EXPECT_EQ(EngineVersion(), major * 1000 + minor);
  EXPECT_TRUE(fs::is_empty(PrivateTempFolder()));
  // This setting is global and points into this test's own folder, so it must not be left for
  // later tests.
  SetPrivateUserFolder("");
}

TEST(DBIutilsEngine, GetNetUserNameIsTheLoginNameUpperCased) {
  // The expected name comes from the account of the effective user id and not from an environment
  // variable, which may be missing or name someone else.
  const passwd* entry = getpwuid(geteuid());
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(GetNetUserName(), UpperCase(entry->pw_name));
  EnsureLocalShare(false);   // nothing to set up, nothing raised
  EnsureLocalShare(true);
}

// ---- Paths --------------------------------------------------------------

TEST(DBIutilsPaths, SlashesAndExpansionKeepTheCase) {
  // Blanks and tabs at both ends are trimmed before a slash is added if there is none. Text of
  // blanks alone stays empty, because a lone slash would name the root folder.
  const std::pair<const char*, const char*> appended[] = {
      {"  /srv/data  ", "/srv/data/"}, {"", ""}, {" \t ", ""}, {"/srv/Data/", "/srv/Data/"}, {"/", "/"}};
  for (const auto& [path, expected] : appended) {
    std::string text = path;
    AppendBackslash(text);
    EXPECT_EQ(text, expected) << "[" << path << "]";
  }
  // At most one slash is taken off, so /srv/data// keeps one. The root keeps its only slash, since
  // without it the path would be empty.
  const std::pair<const char*, const char*> removed[] = {
      {"/srv/data/", "/srv/data"}, {"/srv/data", "/srv/data"}, {"/srv/data//", "/srv/data/"}, {"/", "/"}, {"", ""}};
  for (const auto& [path, expected] : removed) EXPECT_EQ(RemoveBackslash(path), expected) << path;

  const std::string current = fs::current_path().string();
  // Single and double dots are resolved and repeated slashes merged, while a slash at the end is
  // kept. Going up from the root stays at the root, and a relative path starts at the current
  // folder. The sample folders are not created, so the work must be done on the text.
  const std::pair<std::string, std::string> expanded[] = {
      {"", ""},
      {"/SRV/Mixed Case/File.DB", "/SRV/Mixed Case/File.DB"},
      {"/srv/Share/./Data/../DB", "/srv/Share/DB"},
      {"/srv//share///Data", "/srv/share/Data"},
      {"/srv/share/Data/", "/srv/share/Data/"},
      {"/srv/share/Data/..", "/srv/share"},
      {"/..", "/"},
      {"Data/Kestro.DB", current + "/Data/Kestro.DB"},
  };
  for (const auto& [path, expected] : expanded) {
    EXPECT_EQ(ExpandUNCPath(path), expected) << path;
    // This one returns its input as it is, even where expansion would change it.
    EXPECT_EQ(ProperCasePath(path), path);
  }

  // A relative path is joined to the trimmed base and then expanded, so ../Other on /srv/share
  // gives /srv/Other. An absolute path drops the base, an empty path gives the base with a slash
  // at the end, and an empty base means the current folder.
  const std::tuple<const char*, const char*, std::string> resolved[] = {
      {"/srv/share", "Database", "/srv/share/Database"}, {"  /srv/Share/  ", "DataBase", "/srv/Share/DataBase"},
      {"/srv/share", "/Other/DB", "/Other/DB"},          {"/srv/share", "/Other/./x/../DB", "/Other/DB"},
      {"/srv/share", "../Other", "/srv/Other"},          {"/srv/share", "", "/srv/share/"},
      {"", "Database", current + "/Database"},
  };
  for (const auto& [base, path, expected] : resolved)
    EXPECT_EQ(ResolvePath(base, path), expected) << base << " " << path;
}

TEST(DBIutilsPaths, IsRemotePathByTheLongestMountPoint) {
  TDataTestFolder folder;
  // The columns used are the device, the mount point and the file system type. /mnt/over is listed
  // twice, and the later entry must win because a later mount covers an earlier one. A blank in a
  // mount point is written as \040 and has to be decoded before comparing. The last line has too
  // few columns and must be passed over.
  WriteWholeFile(folder.File("mounts"),
                 "/dev/sda1 / ext4 rw 0 0\n"
                 "server:/export /mnt/nfs nfs4 rw 0 0\n"
                 "/dev/sdb1 /mnt/nfs/local ext4 rw 0 0\n"
                 "//srv/share /mnt/smb cifs rw 0 0\n"
                 "host:/x /mnt/with\\040blank fuse.sshfs rw 0 0\n"
                 "server:/a /mnt/over nfs rw 0 0\n"
                 "/dev/sdc1 /mnt/over ext4 rw 0 0\n"
                 "garbage\n");
  SetMountTableFile(folder.File("mounts"));
  // /mnt/nfs/local/x lies under two mounts, and the longer, local one decides. /mnt/nfsother/x
  // merely begins with the same letters as /mnt/nfs, so a match has to end at a slash or at the
  // end of the path.
  const std::pair<const char*, bool> cases[] = {
      {"/home/user", false},       {"/mnt/nfs", true},
      {"/mnt/nfs/", true},         {"/mnt/nfs/a/b", true},
      {"/mnt/nfs/local/x", false}, {"/mnt/nfsother/x", false},
      {"/mnt/smb/Share", true},    {"/mnt/with blank/f", true},
      {"/mnt/over/x", false},      {"", false},
  };
  for (const auto& [path, remote] : cases) EXPECT_EQ(IsRemotePath(path), remote) << path;

  // Without a mount table to read, no path counts as remote and no error is raised.
  SetMountTableFile(folder.File("no such file"));
  EXPECT_FALSE(IsRemotePath("/mnt/nfs"));
  // The table file is a global setting, so it is cleared to keep later tests from reading this
  // one.
  SetMountTableFile("");
}

TEST(DBIutilsPaths, CheckPathExistsNamesWhatIsMissing) {
  TDataTestFolder folder;
  const std::string file = folder.File("KestroSys.ini");
  WriteWholeFile(file, "");
  EXPECT_NO_THROW(CheckPathExists(folder.Path(), true));
  EXPECT_NO_THROW(CheckPathExists(file, false));

  const std::string missing = folder.File("Missing");
  // The last two paths exist but are of the wrong kind: a file where a folder is wanted, and the
  // reverse. Their expected text is shorter because the check only looks for it somewhere in the
  // message.
  const std::tuple<std::string, bool, std::string> cases[] = {
      {missing, true,
       "Initialization Error: Cannot Access directory: \n :" + missing +
           "\nMake sure that the path is correct and your server is available.\n"
           "The program cannot continue."},
      {missing, false,
       "Initialization Error: Cannot Access file: \n :" + missing +
           "\nMake sure that the path is correct and your server is available.\n"
           "The program cannot continue."},
      {file, true, "directory: \n :" + file + "\n"},
      {folder.Path(), false, "file: \n :" + folder.Path() + "\n"},
  };
  for (const auto& [path, isFolder, message] : cases) {
    try {
      CheckPathExists(path, isFolder);
      ADD_FAILURE() << "no error for " << path;
    } catch (const EPathAccessError& e) {
      EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
    }
  }
}

// ---- Server folder ------------------------------------------------------

enum TStoredPath { spNone, spAlias, spOther, spMissing };

// Stored picks what the settings file holds before the call: a symbolic link to the server folder,
// another existing folder, a path that was never made, or nothing. TakesStored tells whether that
// stored spelling should replace the caller's path.
struct TServerPathCase {
  const char* Name;
  bool OnNetwork;
  TStoredPath Stored;
  bool KeepLocal;
  bool TakesStored;
};

TEST(DBIutilsServerPath, ResolveServerPathTakesTheStoredNameOfTheSameFolder) {
  const TServerPathCase cases[] = {
      {"stored alias of the same folder", false, spAlias, false, true},
      {"same folder, but the local path is kept", false, spAlias, true, false},
      {"stored path is another folder", false, spOther, false, false},
      {"stored path does not exist", false, spMissing, false, false},
      {"nothing stored", false, spNone, false, false},
      {"server folder on a network file system", true, spOther, false, false},
  };
  for (const TServerPathCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TDataTestFolder folder;
    // Resolves links on the way to the test folder, so that Alias is the only link in play and the
    // paths match the mount table written below.
    const std::string root = fs::canonical(folder.Path()).string();
    const std::string server = root + "/Server", other = root + "/Other", alias = root + "/Alias";
    fs::create_directory(server);
    fs::create_directory(other);
    fs::create_directory_symlink(server, alias);
    const std::string stored = c.Stored == spAlias     ? alias
                               : c.Stored == spOther   ? other
                               : c.Stored == spMissing ? root + "/Gone"
                                                       : "";
    const std::string iniFile = server + "/KestroSys.ini";
    WriteWholeFile(iniFile, "[Settings]\nServerPath=" + stored + "\n");
    // The root is listed as local in each case. The network case adds an entry for the server
    // folder, which is the longer match and makes that folder alone remote, while the stored path
    // stays local.
    WriteWholeFile(root + "/mounts",
                   "/dev/sda1 / ext4 rw 0 0\n" + std::string(c.OnNetwork ? "srv:/x " + server + " nfs rw 0 0\n" : ""));
    SetMountTableFile(root + "/mounts");

    TIniMemo settings(iniFile);
    // Sub is never created, so the detour can only be removed from the text. Even where the stored
    // path is not taken, the caller's path must come back in its plain form.
    std::string serverPath = server + "/Sub/..";
    ResolveServerPath(serverPath, settings, "Settings", c.KeepLocal, "ServerPath");
    SetMountTableFile("");

    EXPECT_EQ(serverPath, c.TakesStored ? stored : server);
    TIniMemo reread(iniFile);
    // On a network the direction turns round: the path in use replaces the other folder in the
    // settings. In the local cases the file keeps what it had. A second TIniMemo reads it, so the
    // check covers the file and not values held by the first.
    EXPECT_EQ(reread.ReadString("Settings", "ServerPath", "?"), c.OnNetwork ? server : stored);
    // Finding out whether two paths are one folder may place a probe file in them; no .tmp file
    // may stay behind in either.
    for (const std::string& dir : {server, other})
      for (const auto& entry : fs::directory_iterator(dir))
        EXPECT_NE(entry.path().extension(), ".tmp") << "probe left: " << entry.path();
  }
}

TEST(DBIutilsServerPath, ANetworkFolderAlreadyStoredLeavesTheFileAlone) {
  TDataTestFolder folder;
  const std::string server = fs::canonical(folder.Path()).string();
  const std::string iniFile = server + "/KestroSys.ini";
  WriteWholeFile(iniFile, "[Settings]\nServerPath=" + server + "\n");
  WriteWholeFile(server + "/mounts", "srv:/x " + server + " cifs rw 0 0\n");
  struct stat before {
  }, after{};
  // Equal content could not tell a rewrite of the same text from no write at all, so the inode
  // number is compared as well.
  ASSERT_EQ(stat(iniFile.c_str(), &before), 0);

  SetMountTableFile(server + "/mounts");
  TIniMemo settings(iniFile);
  std::string serverPath = server;
  ResolveServerPath(serverPath, settings, "Settings", false, "ServerPath");
  SetMountTableFile("");

  ASSERT_EQ(stat(iniFile.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);   // a write replaces the file
  EXPECT_EQ(ReadWholeFile(iniFile), "[Settings]\nServerPath=" + server + "\n");
}

// ---- Fields -------------------------------------------------------------

TEST_F(DBIutilsDatabase, EnsureFieldAddsHiddenCalculatedFieldsWhileClosed) {
  TTable table(Db);
  table.SetTableName("Notes");

  // On a closed table a name that is not stored becomes a calculated, hidden field. The default
  // alignment follows the type: 1 for this integer, 0 for the text field further down.
  TField* number = EnsureField(table, "Note_Number", ftInteger, 0);
  ASSERT_NE(number, nullptr);
  EXPECT_TRUE(number->Calculated());
  EXPECT_FALSE(number->Visible());
  EXPECT_EQ(number->Alignment(), 1);
  // Asking again, in other letter case, returns the same object and adds no second field.
  EXPECT_EQ(EnsureField(table, "note_number", ftInteger, 0), number);
  TField* label = EnsureField(table, "Label_", ftString, 20);
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->Alignment(), 0);
  EXPECT_EQ(EnsureField(table, "title_", ftString, 30), nullptr);   // stored: made at open

  table.Open();
  // Four stored columns and the two calculated fields make 6.
  EXPECT_EQ(table.FieldCount(), 6);
  // Looked up again instead of compared with number, which was obtained before the table was
  // opened.
  EXPECT_EQ(EnsureField(table, "Note_Number", ftInteger, 0), &table.FieldByName("Note_Number"));
  EXPECT_EQ(EnsureField(table, "Title_", ftString, 30), &table.FieldByName("Title_"));
  // An open table takes no new fields. The refused call must also leave nothing behind, so the
  // count and the lookup are checked after it.
  ExpectEngineError(DBIERR_NOTABLESUPPORT, [&] { EnsureField(table, "Other", ftInteger, 0); });
  EXPECT_EQ(table.FieldCount(), 6);
  EXPECT_EQ(table.FindField("Other"), nullptr);
}

TEST_F(DBIutilsDatabase, RecreateFieldsReadsTheDefinitionsOfAClosedTable) {
  TTable table(Db);
  table.SetTableName("Notes");
  // The table has not been opened, so its four definitions must be read from the database by this
  // call.
  RecreateFields(table);
  EXPECT_EQ(table.FieldDefs().size(), 4u);

  table.Open();
  // Refused on an open table, and without side effects: it must still be open with its four
  // fields.
  ExpectEngineError(DBIERR_NOTABLESUPPORT, [&] { RecreateFields(table); });
  EXPECT_TRUE(table.Active());
  EXPECT_EQ(table.FieldCount(), 4);

  TQuery query(Db);
  query.SetSQL("SELECT ID_ FROM Notes");
  EXPECT_NO_THROW(RecreateFields(query));
}

TEST_F(DBIutilsDatabase, BlobSizeRequiredFlagsAndFieldOrder) {
  TTable table(Db);
  table.SetTableName("Notes");
  table.Open();
  // The sizes below belong to this row, so the test stops here if the key order did not put it
  // first.
  ASSERT_EQ(table.Fields(1).AsString(), "first");
  EXPECT_EQ(BlobSize(table.FieldByName("Memo_")), 5);
  EXPECT_EQ(BlobSize(table.FieldByName("Data_")), 3);
  table.Next();
  // A null memo has size 0 and is no error; only a field that is not a blob or memo raises.
  EXPECT_EQ(BlobSize(table.FieldByName("Memo_")), 0);
  ExpectEngineError(DBIERR_FORMATERR, [&] { BlobSize(table.FieldByName("Title_")); });

  EXPECT_TRUE(table.FieldByName("ID_").Required());
  ClearRequiredFlags(table);
  for (int i = 0; i < table.FieldCount(); ++i) EXPECT_FALSE(table.Fields(i).Required()) << i;

  // A name's place in the list is the index its field moves to, and an unknown name still uses up
  // its place. Memo_ goes to 0 and id_ to 1, Missing leaves 2 to Title_, and Data_ stays at 3.
  // Packing the found names together would put Data_ before Title_.
  OrderFields(TStringList{"Memo_", "id_", "Missing", "Data_"}, table);
  std::vector<std::string> names;
  for (int i = 0; i < table.FieldCount(); ++i) names.push_back(table.Fields(i).FieldName());
  EXPECT_EQ(names, (std::vector<std::string>{"Memo_", "ID_", "Title_", "Data_"}));
}

TEST(DBIutilsFields, SplitNameValueAtTheFirstEqualsSign) {
  // Later equals signs belong to the value. Text without one is all value with an empty name, so
  // "v" and "=v" give the same parts.
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"Name=Value", "Name", "Value"}, {"a=b=c", "a", "b=c"}, {"=v", "", "v"}, {"n=", "n", ""}, {"plain", "", "plain"}};
  for (const auto& [text, name, value] : cases) {
    TNameValue parts = SplitNameValue(text);
    EXPECT_EQ(parts.Name, name) << text;
    EXPECT_EQ(parts.Value, value) << text;
  }
}

TEST(DBIutilsFields, SetActiveRangeLimitsToOneInactiveValue) {
  TDataTestFolder folder;
  TSession session;
  TDatabase& db = session.OpenDatabase("Main", folder.Path(), true);
  // The tables differ in what SetActiveRange can use. Status has the inactive field at the front
  // of idxAll, the lookups table has fldTable after it, Plain has idxAll without an inactive
  // field, and NoAllIndex lacks that index.
  db.CreateTable("Status", {{"Status_", ftString, 20, true}, {fldInactive, ftSmallint, 0, false}},
                 {{"", "Status_", ixPrimary | ixUnique}, {idxAll, fldInactive + ";Status_", ixUnique}});
  db.CreateTable(tblLookups,
                 {{fldTable, ftString, 20, true}, {fldField, ftString, 20, true}, {fldInactive, ftSmallint, 0, false}},
                 {{"", fldTable + ";" + fldField, ixPrimary | ixUnique},
                  {idxAll, fldInactive + ";" + fldTable + ";" + fldField, ixUnique}});
  db.CreateTable("Plain", {{"Name_", ftString, 20, true}}, {{idxAll, "Name_", ixUnique}});
  db.CreateTable("NoAllIndex", {{"Name_", ftString, 20, true}}, {});
  // Inserted out of order, so the sorted result further down must come from the index.
  for (auto [name, inactive] : {std::pair{"B", 1}, {"A", 0}, {"C", 0}})
    db.ExecSQL("INSERT INTO Status VALUES (?, ?)", {name, inactive});
  for (auto [table, value, inactive] : {std::tuple{"Table2", "z", 0}, {"Table1", "y", 1}, {"Table1", "x", 0}})
    db.ExecSQL("INSERT INTO " + QuoteIdent(tblLookups) + " VALUES (?, ?, ?)", {table, value, inactive});
  db.ExecSQL("INSERT INTO Plain VALUES ('p'), ('q')");

  auto open = [&](TTable& table, const std::string& name) {
    table.SetDatabase(&db);
    table.SetTableName(name);
    table.Open();
  };
  TTable status, lookups, plain, noAll;
  open(status, "Status");
  SetActiveRange(status);
  EXPECT_EQ(FirstFieldValues(status), (std::vector<std::string>{"A", "C"}));
  // A second call replaces the earlier range; narrowing it further would leave no rows, since B
  // lies outside the first one.
  SetActiveRange(status, 1);
  EXPECT_EQ(FirstFieldValues(status), (std::vector<std::string>{"B"}));

  open(lookups, tblLookups);
  // Of the three rows, z belongs to Table2 and y is inactive, which leaves x.
  SetActiveRange(lookups, 0, "Table1");
  EXPECT_EQ(FirstFieldValues(lookups), (std::vector<std::string>{"Table1"}));
  // FirstFieldValues has run to the end of the table, where the fields still show the last row;
  // with one row in range, that is the row wanted.
  EXPECT_EQ(lookups.FieldByName(fldField).AsString(), "x");

  open(plain, "Plain");
  SetActiveRange(plain);   // no inactive field: the index alone
  EXPECT_EQ(plain.IndexName(), idxAll);
  EXPECT_FALSE(plain.HasRange());

  // Plain has no table name column to narrow by, so the request raises instead of being ignored.
  ExpectEngineError(DBIERR_NOTABLESUPPORT, [&] { SetActiveRange(plain, 0, "Table1"); });
  open(noAll, "NoAllIndex");
  ExpectEngineError(DBIERR_NOSUCHINDEX, [&] { SetActiveRange(noAll); });
  TTable closed(&db);
  closed.SetTableName("Status");
  ExpectEngineError(DBIERR_NOTOPEN, [&] { SetActiveRange(closed); });
  // The closed table was refused before its index was switched.
  EXPECT_TRUE(closed.IndexName().empty());
}

}   // namespace

// ---- A held database ----------------------------------------------------

// Each program as people call it; another program by its own name.
TEST(DBIutilsHeld, ProgramsAreCalledByWhatTheyAre) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"kestroadm", "the maintenance utility"}, {"pavlet", "the intake"}, {"kestro", "the desktop client"},
      {"kestrowebhost", "the web host"},        {"mytool", "mytool"},     {"", ""},
  };
  for (const auto& [program, words] : cases) EXPECT_EQ(ProgramWords(program), words) << program;
}

// The maintenance utility and the intake each hold a table for themselves:
// the words every program says of the held database name both accounts,
// each with its program.
TEST(DBIutilsHeld, TheHeldTextNamesEachHolderWithItsProgram) {
  TInstalledDatabase installed;
  TSession utility("KestroAdm"), intake("Pavlet");
  utility.SetUserName("root");
  utility.SetProgramName("kestroadm");
  intake.SetUserName("mailer");
  intake.SetProgramName("pavlet");
  // Both objects must be alive when the holders are read below. They take different tables, so the
  // two exclusive uses can stand side by side.
  TExclusiveUse logUse(installed.Open(utility, "Hold"), tblLog);
  TExclusiveUse peopleUse(installed.Open(intake, "Intake"), tblPeople);
  const TDatabaseHolders holders = ReadDatabaseHolders({installed.Server()});
  EXPECT_TRUE(holders.Exclusive);
  const std::string text = DatabaseHeldText(holders);
  // A search with rfind from position 0 can match only at the very start. The order of the two
  // holders after this prefix is left open, so each is looked for separately.
  EXPECT_EQ(text.rfind("The database is being maintained. Try again in a minute. It is held by ", 0), 0u) << text;
  EXPECT_NE(text.find("ROOT (the maintenance utility)"), std::string::npos) << text;
  EXPECT_NE(text.find("MAILER (the intake)"), std::string::npos) << text;
  // Holders the registry names no program for are named alone.
  EXPECT_EQ(DatabaseHeldText({{"NIGHTLY"}, {""}, true}),
            "The database is being maintained. Try again in a minute. It is held by NIGHTLY.");
}
