/*
 * Checks how InitDatabasePaths turns the settings file of a server folder into the program-wide
 * paths, database names and open databases. Each test builds a real temporary folder, writes the
 * settings, makes the call and compares the globals; where a session is passed, the database is
 * looked up in it as well. The settings must be written after any install, since installing
 * removes the settings file of its folder. The last test goes through ODBC and is skipped without
 * the SQLite driver.
 */
#include "MaintFixture.h"

#include "../SqliteOdbc.h"

#include "data/Crypt.h"
#include "data/DBIutils.h"
#include "data/VeskSQL.h"

namespace fs = std::filesystem;

namespace {

class PathsTest : public ::testing::Test {
 protected:
  // Declared before Server, so the globals are saved before the folder is set up and put back
  // after it is gone. It also sets SystemSettings to null, which the failure tests rely on.
  TSavedStartupGlobals Saved;
  TServerFolder Server;
};

TEST_F(PathsTest, LevelOneAndAboveUseOneDataFolderAndResolveTheNetworkFolder) {
  Server.Install("Database");
  struct {
    std::string NetFileDir;
    // The last case covers normalising: in "Sub/../Other/" the first two parts cancel out and the
    // closing slash goes, leaving Other below the server folder, though neither folder exists.
    std::string Expected;
  } cases[] = {
      {"", Server.Server()},                    // empty: the server folder itself
      {"Net", Server.Path("Net")},              // relative to the server folder
      {"/srv/Shared/NET", "/srv/Shared/NET"},   // absolute: used as it is, case kept
      {"Sub/../Other/", Server.Path("Other")},
  };
  for (const auto& c : cases) {
    Server.WriteIni("[Settings]\nDatabaseLevel=2\nNetFileDir=" + c.NetFileDir + "\n");
    // The added slash must be gone after the call, which writes the cleaned path back into this
    // variable.
    std::string serverPath = Server.Server() + "/";
    InitDatabasePaths(serverPath);
    EXPECT_EQ(serverPath, Server.Server());
    EXPECT_EQ(DatabasePaths.MainDataDir, Server.Path("Database"));
    EXPECT_EQ(DatabasePaths.LookupsDir, "");
    EXPECT_EQ(DatabasePaths.NetFileDir, c.Expected) << c.NetFileDir;
    EXPECT_EQ(NetworkControlDir, c.Expected);
    EXPECT_EQ(MainDatabaseName, "Pelmora_Kestro_");
    // From level 1 up there is no separate lookup database, so its name and folder stay empty.
    EXPECT_EQ(LookupDatabaseName, "");
    ASSERT_NE(SystemSettings, nullptr);
    EXPECT_EQ(SystemSettings->FileName(), Server.Ini());
    // Only resolved: nothing is made in the network folder.
    EXPECT_FALSE(fs::exists(Server.Path("Net")));
  }
}

TEST_F(PathsTest, PathsKeepTheirCaseAndADatabasePathIsResolved) {
  Server.Install("Data/MixedCase");
  Server.WriteIni("[Settings]\nDatabaseLevel=1\nDatabasePath=Data/MixedCase\n");
  std::string serverPath = Server.Server();
  TSession session;
  InitDatabasePaths(serverPath, {}, &session);
  EXPECT_EQ(DatabasePaths.MainDataDir, Server.Path("Data/MixedCase"));
  // The session passed in holds the main database under its fixed name; finding a table shows that
  // the right folder was opened.
  TDatabase* main = session.FindDatabase("Pelmora_Kestro_");
  ASSERT_NE(main, nullptr);
  EXPECT_TRUE(main->TableExists(tblLog));
}

TEST_F(PathsTest, TheInstallLayoutWithTheDatabaseBesideTheSettingsIsFound) {
  // Install(".") deletes and rebuilds the server folder itself, so the settings can only be
  // written afterwards. They name no DatabasePath: the database has to be found beside them.
  Server.Install(".");
  Server.WriteIni("[Settings]\nDatabaseLevel=2\n");
  std::string serverPath = Server.Server();
  TSession session;
  InitDatabasePaths(serverPath, {}, &session);
  EXPECT_EQ(DatabasePaths.MainDataDir, Server.Server());
}

// The settings name no folders, so Log and Lookups are the defaults of level 0. Each database is
// opened from its own folder, and DatabaseFolder leads from a database name back to that folder.
TEST_F(PathsTest, LevelZeroUsesTheLogAndLookupsFolders) {
  Server.Install("Log");
  Server.Install("Lookups");
  Server.WriteIni("[Settings]\nDatabaseLevel=0\n");
  std::string serverPath = Server.Server();
  TSession session;
  InitDatabasePaths(serverPath, {}, &session);
  EXPECT_EQ(DatabasePaths.MainDataDir, Server.Path("Log"));
  EXPECT_EQ(DatabasePaths.LookupsDir, Server.Path("Lookups"));
  EXPECT_EQ(LookupDatabaseName, "Lookups");
  EXPECT_NE(session.FindDatabase("Lookups"), nullptr);
  EXPECT_EQ(DatabaseFolder("Lookups"), Server.Path("Lookups"));
  EXPECT_EQ(DatabaseFolder("Pelmora_Kestro_"), Server.Path("Log"));
}

TEST_F(PathsTest, BadInputEndsTheStartWithAClearMessageAndWritesNothing) {
  // Missing settings file.
  {
    // The fixture creates no settings file, so this first call has nothing to read.
    std::string serverPath = Server.Server();
    try {
      InitDatabasePaths(serverPath);
      FAIL();
    } catch (const EDatabasePathError& e) {
      EXPECT_EQ(e.Title(), "Initialization Error");
      EXPECT_NE(std::string(e.what()).find("Cannot Access file"), std::string::npos) << e.what();
    }
  }
  // Missing data folders, by name.
  struct {
    std::string Ini;
    // In the second case Path=. gives the main database a folder that exists, so the check gets
    // past it and must name Lookups instead.
    std::string Name;
  } cases[] = {
      {"[Settings]\nDatabaseLevel=2\nDatabasePath=Nowhere\n", "\"Pelmora_Kestro_\""},
      {"[Settings]\nDatabaseLevel=0\n[Log]\nPath=.\n", "\"Lookups\""},
  };
  for (const auto& c : cases) {
    Server.WriteIni(c.Ini);
    std::string serverPath = Server.Server();
    try {
      InitDatabasePaths(serverPath);
      FAIL() << c.Ini;
    } catch (const EDatabasePathError& e) {
      EXPECT_EQ(e.Title(), "Database Error");
      // rfind with position 0 matches only at the start, so the message has to begin with these
      // words and the right name.
      EXPECT_EQ(std::string(e.what()).rfind("Incorrect Database path for " + c.Name, 0), 0u) << e.what();
    }
    EXPECT_EQ(Server.ReadFile(Server.Ini()), c.Ini);
    // A failed start must leave no settings object behind for later code to use.
    EXPECT_EQ(SystemSettings, nullptr);
  }
  // A data folder that holds no database.
  fs::create_directories(Server.Path("Empty"));
  const std::string ini = "[Settings]\nDatabaseLevel=2\nDatabasePath=Empty\n";
  Server.WriteIni(ini);
  std::string serverPath = Server.Server();
  TSession session;
  EXPECT_THROW(InitDatabasePaths(serverPath, {}, &session), EDatabasePathError);
  EXPECT_EQ(Server.ReadFile(Server.Ini()), ini);
  // SQLite can create a missing file when it opens one; the refused start must not leave a new,
  // empty database here.
  EXPECT_FALSE(fs::exists(Server.Path("Empty/Kestro.db")));
}

}   // namespace

namespace {

// A site with a cipher key of its own reaches its SQL server: the password
// is deciphered with the site's key, loaded as soon as the settings file is
// read. (Deciphered with the built-in key, this password's first byte would
// be a NUL, which no connection accepts.)
TEST_F(PathsTest, TheSQLPasswordIsDecipheredWithTheSitesCipherKey) {
  if (!SetUpSqliteOdbc(Server.Root())) GTEST_SKIP() << "the SQLite ODBC driver is not installed";
  SetCipherKey(BuiltInCipherKey);   // what a program holds before it reads the settings
  // The start value differs from the built-in one by 0x73, the code of 's', in its high byte.
  // Deciphering the password's leading 's' with the wrong key therefore gives 0x73 ^ 0x73 = 0,
  // which the assertion below confirms before the test relies on it.
  const TCipherKey siteKey{uint16_t(BuiltInCipherKey.Start ^ (uint16_t('s') << 8)), 3, 7};
  const std::string password = "s3cret";
  ASSERT_EQ(DecryptHex(EncryptHex(password, siteKey), BuiltInCipherKey).front(), '\0');
  Server.WriteIni("[Settings]\nDatabaseLevel=2\nUseSQL=1\nDriverType=0\n[Security]\nCipherKey=" +
                  CipherKeyText(siteKey) + "\n[MSSQL]\nServerName=local\nUserName=sa\nOdbcDriver=KestroSQLite\n" +
                  "Database=" + Server.Root() + "/server.db\nPassword=" + EncryptHex(password, siteKey) + "\n");
  std::string serverPath = Server.Server();
  TSession session;
  InitDatabasePaths(serverPath, {}, &session);
  TDatabase* database = session.FindDatabase(DatabasePaths.MainDatabaseName);
  ASSERT_NE(database, nullptr);
  EXPECT_TRUE(database->IsSQLBased());
  // The answer has to come back over the connection, so this fails if the login did not work.
  EXPECT_EQ(database->QueryValue("SELECT 6 * 7").AsInteger(), 42);
  // The call must have replaced the built-in key set at the beginning with the one from the
  // settings.
  EXPECT_EQ(CipherKeyText(CipherKey()), CipherKeyText(siteKey));
  // The server kind is not among the values Saved puts back, so it is reset here for the tests
  // that follow.
  SetServerKind(0);
}

}   // namespace
