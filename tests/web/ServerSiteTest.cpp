// A team on the SQL-server form, end to end through the stand-in server (the
// SQLite ODBC driver in the Oracle form): a demo site uploaded with the
// utility's upload and switched to the server, then edits, notes, flags and
// new requests saved through the work-request layer, as the intake and the
// web extension save them, each stored with its dates whole, and two saves
// of one request at the same instant.
#include "WebFixture.h"
#include "../ServerSite.h"
#include "../requests/LayerFixture.h"

#include "data/VeskSQL.h"
#include "maintenance/KestroPaths.h"
#include "requests/RequestNotes.h"

#include <cmath>

namespace {

class ServerSiteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(SqliteOdbcDriverFile)) GTEST_SKIP() << "the SQLite ODBC driver is not installed";
    Folder = std::make_unique<TWebServerFolder>(40);
    ServerFile = Folder->Sub("standin") + "/server.db";
    OpenRequest = Folder->Rows("SELECT MIN(" + QuoteIdent(fldID) + ") FROM " + QuoteIdent(tblLog) + " WHERE " +
                               QuoteIdent(fldClosed) + " = 0")[0][0]
                      .AsInteger();
    MoveSiteToStandInServer(Folder->Server(), ServerFile);
  }
  void TearDown() override {
    if (Data) {
      FreeWorkData();
      InstallRequestSession(nullptr);
      Data->CloseTables();
      Data->FreeTables();
      Data->CloseDatabases();
      Data.reset();
    }
    LoginInfo = {};
    SetServerKind(0);
    UseSQLDatabase = false;
  }

  // The layer's session on the site, as a program started on its folder
  // opens it.
  TDatabase& OpenLayer(const std::string& user) {
    Data = std::make_unique<TTestSessionData>();
    std::string server = Folder->Server();
    InitDatabasePaths(server, {}, &Data->StartEngine("Layer"));
    Data->SetupSharedTables();
    Data->SetupLookupCache();
    Data->Permission()->SetGroup("User");
    Data->Answers = &Person;
    LoginInfo.UserName = user;
    LoginInfo.LoggedIn = true;
    InstallRequestSession(Data.get());
    return *Data->MainDatabase();
  }
  // A statement on the server, through a connection of its own.
  TValue ServerValue(const std::string& sql, const TValues& values = {}) {
    TSession session("Check");
    TDatabase& database = session.OpenODBCDatabase("Check", StandInConnection(ServerFile).OdbcAttributes());
    return database.QueryValue(sql, values);
  }

  std::unique_ptr<TWebServerFolder> Folder;
  std::string ServerFile;
  int64_t OpenRequest = 0;   // the first request not closed
  std::unique_ptr<TTestSessionData> Data;
  TPersonDouble Person;
};

// What the upload took along reads back whole: every date of the demo
// requests, with its time of day, as the embedded database held it.
TEST_F(ServerSiteTest, TheUploadedRequestsKeepTheirDates) {
  const auto embedded =
      Folder->Rows("SELECT " + QuoteIdent(fldID) + ", " + QuoteIdent(fldOpenDate) + " FROM " + QuoteIdent(tblLog) +
                   " ORDER BY " + QuoteIdent(fldID));
  ASSERT_FALSE(embedded.empty());
  TDatabase& server = OpenLayer(Folder->Users.front());
  TFilterTable log(&server);
  log.SetTableName(tblLog);
  log.Open();
  for (const TValues& row : embedded) {
    SCOPED_TRACE(row[0].AsString());
    ASSERT_TRUE(log.Locate(fldID, {row[0]}));
    EXPECT_NEAR(log.FieldByName(fldOpenDate).AsDateTime(), row[1].AsFloat(), 1.0 / 86400);
  }
}

// An edit of an uploaded request is saved through the layer as on the
// embedded database: no other user changed it, so nothing is asked.
TEST_F(ServerSiteTest, AnUploadedRequestIsEditedThroughTheLayer) {
  TDatabase& server = OpenLayer(Folder->Users.front());
  TFilterTable log(&server);
  log.SetTableName(tblLog);
  TRequestSaver saver(log);
  saver.Person = &Person;
  TRequestChecks checks(Person);
  saver.Checks = &checks;
  log.Open();
  ASSERT_TRUE(log.Locate(fldID, {TValue(OpenRequest)}));
  log.Edit();
  log.FieldByName(fldTitle).SetAsString("Edited on the server");
  ASSERT_TRUE(saver.Save()) << ::testing::PrintToString(Person.Take());
  EXPECT_EQ(ServerValue("SELECT " + fldTitle + " FROM LOG WHERE " + fldID + " = ?", {TValue(OpenRequest)}).AsString(),
            "Edited on the server");
  EXPECT_TRUE(Person.Take().empty());
}

}   // namespace
