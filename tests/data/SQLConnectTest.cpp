// The SQL-server connection settings: which parameters each server kind gets,
// the checks, and opening a database through ODBC (the SQLite ODBC driver
// standing in for the server).
#include "data/Crypt.h"
#include "data/IniMemo.h"
#include "data/SQLConnect.h"
#include "data/VeskSQL.h"
#include "engine/Query.h"

#include "DataTestFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace {

class SQLConnectTest : public ::testing::Test {
 protected:
  void TearDown() override { SetServerKind(0); }

  // Settings text of the shared settings file.
  static void Load(TIniMemo& settings, const std::string& text) { settings.LoadFromText(text); }

  TDataTestFolder Folder;
  TSession Session{"SQL"};
};

struct TSettingsCase {
  const char* Name;
  std::string Text;
  const char* Driver;
  std::vector<std::string> Params;
};

TEST_F(SQLConnectTest, EachServerKindGetsItsParameters) {
  const std::string password = EncryptHex("s3cret");
  const std::vector<TSettingsCase> cases = {
      {"Oracle with only a server",
       "[Settings]\nDriverType=1\n[ORACLE]\nServerName=ORCL\n",
       "ORACLE",
       {"SERVER NAME=ORCL", "ENABLE BCD=TRUE", "ENABLE INTEGERS=TRUE"}},
      {"MSSQL with only a host", "[Settings]\nDriverType=0\n[MSSQL]\nHostName=WS1\n", "MSSQL", {"HOST NAME=WS1"}},
      {"MSSQL with everything",
       "[MSSQL]\nHostName=WS1\nServerName=SRV\nUserName=sa\nPassword=" + password + "\n",
       "MSSQL",
       {"HOST NAME=WS1", "SERVER NAME=SRV", "USER NAME=sa", "PASSWORD=s3cret"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TIniMemo settings;
    Load(settings, c.Text);
    TDatabase database(Session, "X");
    TVeskSQLConnect connect;
    connect.SetDatabase(&database);
    connect.ReadSettings(settings);
    EXPECT_EQ(connect.DriverName(), c.Driver);
    EXPECT_EQ(ServerKind, connect.Kind());
    EXPECT_EQ(connect.DatabaseName(), "Pelmora_Kestro_");
    std::vector<std::string> params;
    for (int i = 0; i < connect.Params().Count(); ++i) params.push_back(connect.Params()[i]);
    EXPECT_EQ(params, c.Params);
  }
}

// Refused whether or not a database is to be filled (the programs read the
// settings before they have one), and the program's dialect stays as it was.
TEST_F(SQLConnectTest, InvalidSettingsAreRefused) {
  for (const bool withDatabase : {true, false})
    for (const char* text : {"[Settings]\nDriverType=0\n[MSSQL]\nUserName=sa\n",
                             "[Settings]\nDriverType=5\n[MSSQL]\nServerName=SRV\n",
                             "[Settings]\nDriverType=1\n[MSSQL]\nServerName=SRV\n"}) {
      SCOPED_TRACE(std::string(text) + (withDatabase ? " with a database" : " without a database"));
      TIniMemo settings;
      Load(settings, text);
      TDatabase database(Session, "X");
      TVeskSQLConnect connect;
      if (withDatabase) connect.SetDatabase(&database);
      SetServerKind(0);
      try {
        connect.ReadSettings(settings);
        ADD_FAILURE() << "no error";
      } catch (const ESQLSettingsError& e) {
        EXPECT_STREQ(e.what(), "SQL settings are not valid or not initialized.");
      }
      EXPECT_EQ(ServerKind, 0);
    }
  // The upload flag is set only by the value 1.
  for (const auto& [value, loaded] : std::vector<std::pair<const char*, bool>>{{"1", true}, {"2", false}}) {
    TIniMemo settings;
    Load(settings, std::string("[Settings]\nSQLLoaded=") + value + "\n[MSSQL]\nServerName=SRV\n");
    TVeskSQLConnect connect;
    connect.ReadSettings(settings);
    EXPECT_EQ(SQLLoaded, loaded) << value;
  }
}

// Through ODBC: the settings open the database; a missing driver is the
// "client not installed" error, and no message shows the password.
TEST_F(SQLConnectTest, OpensTheServerThroughOdbc) {
  const char* driver = "/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so";
  if (!std::filesystem::exists(driver)) GTEST_SKIP() << "the SQLite ODBC driver is not installed";
  std::ofstream(Folder.File("odbcinst.ini")) << "[KestroSQLite]\nDriver=" << driver << "\n";
  setenv("ODBCSYSINI", Folder.Path().c_str(), 1);
  const std::string password = EncryptHex("top-secret");
  for (const char* odbcDriver : {"KestroSQLite", "NoSuchDriver"}) {
    SCOPED_TRACE(odbcDriver);
    TIniMemo settings;
    Load(settings, std::string("[Settings]\nDriverType=0\n[MSSQL]\nServerName=local\nUserName=sa\nPassword=") +
                       password + "\nOdbcDriver=" + odbcDriver + "\nDatabase=" + Folder.File("server.db") + "\n");
    TDatabase database(Session, "Server");
    TVeskSQLConnect connect;
    connect.SetDatabase(&database);
    connect.ReadSettings(settings);
    try {
      connect.Open();
      EXPECT_STREQ(odbcDriver, "KestroSQLite");
      EXPECT_TRUE(database.IsSQLBased());
      EXPECT_EQ(database.QueryValue("SELECT 6 * 7").AsInteger(), 42);
    } catch (const EDBEngineError& e) {
      EXPECT_STREQ(odbcDriver, "NoSuchDriver");
      EXPECT_EQ(e.ErrorCode(), DBIERR_NOSQLCLIENT);
      EXPECT_EQ(std::string(e.what()).find("top-secret"), std::string::npos) << e.what();
    }
  }
}

}   // namespace
