// A team on the SQL-server form, end to end through the stand-in server (the
// SQLite ODBC driver in the Oracle form): a demo site uploaded with the
// utility's upload and switched to the server, then edits, notes, flags and
// new requests saved through the work-request layer, as the intake and the
// web extension save them, each stored with its dates whole, and two saves
// of one request at the same instant.
#include "WebFormPosts.h"
#include "WebHostFixture.h"
#include "../ServerSite.h"
#include "../requests/LayerFixture.h"

#include "data/Bookkeeping.h"
#include "data/VeskSQL.h"
#include "maintenance/AdminSettings.h"
#include "maintenance/KestroPaths.h"
#include "requests/RequestNotes.h"
#include "web/WebUtils.h"

#include <chrono>
#include <cmath>
#include <csignal>
#include <map>
#include <thread>

namespace {

class ServerSiteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(SqliteOdbcDriverFile)) GTEST_SKIP() << "the SQLite ODBC driver is not installed";
    Folder = std::make_unique<TWebServerFolder>(40);
    ServerFile = Folder->Sub("standin") + "/server.db";
    OpenRequest = Folder
                      ->Rows("SELECT MIN(" + QuoteIdent(fldID) + ") FROM " + QuoteIdent(tblLog) + " WHERE " +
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
    ResetDataDictionary();   // the Oracle forms the start gave the names
    EnsureDataDictionary();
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
  const auto embedded = Folder->Rows("SELECT " + QuoteIdent(fldID) + ", " + QuoteIdent(fldOpenDate) + " FROM " +
                                     QuoteIdent(tblLog) + " ORDER BY " + QuoteIdent(fldID));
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

// A save through the layer on the session's own thread, as a web call makes
// it: the user's session and login this thread's own.
struct TLayerUser {
  TLayerUser(TDatabase& database, TRequestSession& session, const std::string& user)
      : Log(&database), Saver(Log), Checks(Person), Session(session) {
    Login.UserName = user;
    Login.LoggedIn = true;
    Saver.Person = &Person;
    Saver.Checks = &Checks;
    TRequestSessionScope sessionScope(&Session);
    TUserScope userScope(&Login, nullptr);
    Log.SetTableName(tblLog);
    Log.Open();
  }
  // Starts an edit of the request: what the user saw.
  void Edit(int64_t id) {
    TRequestSessionScope sessionScope(&Session);
    Log.Refresh();
    ASSERT_TRUE(Log.Locate(fldID, {TValue(id)}));
    Log.Edit();
  }
  bool Save() {
    TRequestSessionScope sessionScope(&Session);
    TUserScope userScope(&Login, nullptr);
    return Saver.Save();
  }
  loginInformation Login;
  TPersonDouble Person;
  TFilterTable Log;
  TRequestSaver Saver;
  TRequestChecks Checks;
  TRequestSession& Session;
};

// The team path through the layer on the server: an edit, a note, a flag
// and a new request, each stored with its dates whole (the time of day of
// the clock), and two users saving one request at the same instant: one is
// stored, the other asked "Record Changed" in words.
TEST_F(ServerSiteTest, EditsNotesFlagsAndNewRequestsAreSavedWithTheirDatesWhole) {
  const TDateTime now = EncodeDateTime(2026, 12, 16, 20, 22, 33);
  TTestClock clock(now);
  const std::string user = Folder->Users.front(), other = Folder->Users[1];
  TDatabase& server = OpenLayer(user);
  TLayerUser mine(server, *Data, user);
  auto stored = [&](const std::string& sql) { return ServerValue(sql, {TValue(OpenRequest)}); };
  auto storedDate = [&](const std::string& sql) { return stored(sql).AsFloat(); };

  // An edit.
  mine.Edit(OpenRequest);
  mine.Log.FieldByName(fldTitle).SetAsString("Edited on the server");
  ASSERT_TRUE(mine.Save()) << ::testing::PrintToString(mine.Person.Take());
  EXPECT_EQ(stored("SELECT " + fldTitle + " FROM LOG WHERE " + fldID + " = ?").AsString(), "Edited on the server");
  EXPECT_NEAR(storedDate("SELECT " + fldUpdated + " FROM LOG WHERE " + fldID + " = ?"), now, 0.5 / 86400);
  EXPECT_NEAR(storedDate("SELECT MAX(" + fldUpdated + ") FROM LOGCHG WHERE " + fldID + " = ?"), now, 0.5 / 86400);

  // A note and a flag, written as every front end writes them.
  TNoteWrite note;
  note.RequestID = OpenRequest;
  note.UserID = user;
  note.Seen = RequestMarkers(mine.Log);
  TNoteEdit plain;
  plain.Text = "A note on the server";
  note.Notes.push_back(plain);
  TNoteEdit flag;
  flag.Text = "Look at this";
  flag.Type = 100;
  flag.Recipients = other;
  flag.Marks = true;
  note.Notes.push_back(flag);
  TNoteWriteResult written;
  {
    TRequestSessionScope scope(Data.get());
    written = WriteRequestNotes(server, note);
  }
  ASSERT_EQ(written.End, TNoteWriteEnd::Written);
  ASSERT_EQ(written.IDs.size(), 2u);
  EXPECT_EQ(stored("SELECT " + fldFlagCmt + " FROM LOG WHERE " + fldID + " = ?").AsInteger(), written.IDs[1]);
  EXPECT_EQ(
      stored("SELECT COUNT(*) FROM LOGCMT WHERE " + fldID + " = ? AND " + fldComments + " = 'A note on the server'")
          .AsInteger(),
      1);
  EXPECT_NEAR(storedDate("SELECT MAX(" + fldCommentDate + ") FROM LOGCMT WHERE " + fldID + " = ?"), now, 0.5 / 86400);

  // A new request: the next id after the server's highest, its dates whole.
  const int64_t highest = ServerValue("SELECT MAX(" + fldID + ") FROM LOG").AsInteger();
  mine.Log.Insert();
  mine.Log.FieldByName(fldTitle).SetAsString("New on the server");
  mine.Log.FieldByName(fldOwner).SetAsString(user);
  ASSERT_TRUE(mine.Save()) << ::testing::PrintToString(mine.Person.Take());
  EXPECT_EQ(mine.Log.FieldByName(fldID).AsInteger(), highest + 1);
  EXPECT_NEAR(
      ServerValue("SELECT " + fldOpenDate + " FROM LOG WHERE " + fldID + " = ?", {TValue(highest + 1)}).AsFloat(), now,
      0.5 / 86400);
  // Nobody typed a number: each stays empty, as on the embedded database;
  // the markers nobody set hold 0.
  {
    TSession session("Check");
    TDatabase& check = session.OpenODBCDatabase("Check", StandInConnection(ServerFile).OdbcAttributes());
    const TFieldDefs fields = check.ReadFieldDefs(check.StoredTableName(tblLog));
    int numbers = 0;
    for (const TFieldDef& field : fields) {
      if (field.DataType != ftFloat && field.DataType != ftSmallint) continue;
      SCOPED_TRACE(field.Name);
      const TValue stored = check.QueryValue("SELECT " + QuoteIdent(field.Name) + " FROM LOG WHERE " +
                                                 QuoteIdent(fldID) + " = ?",
                                             {TValue(highest + 1)});
      if (field.DataType == ftFloat) {
        ++numbers;
        EXPECT_TRUE(stored.IsNull()) << stored.AsString();
      } else {
        EXPECT_EQ(stored.AsInteger(), 0);
      }
    }
    EXPECT_GE(numbers, 8);
    EXPECT_TRUE(check
                    .QueryValue("SELECT " + QuoteIdent(fldEstEffort) + " FROM LOG WHERE " + QuoteIdent(fldID) + " = ?",
                                {TValue(highest + 1)})
                    .IsNull())
        << "Est Effort";
  }

  // Two users save one request at the same instant.
  TTestSessionData otherData;
  TDatabase& otherServer = OpenSQLDatabase(otherData.StartEngine("Other", false), *SystemSettings);
  otherData.SetupSharedTables();
  otherData.SetupLookupCache();
  otherData.Permission()->SetGroup("User");
  TLayerUser theirs(otherServer, otherData, other);
  mine.Edit(OpenRequest);
  theirs.Edit(OpenRequest);
  mine.Log.FieldByName(fldTitle).SetAsString("Mine at once");
  theirs.Log.FieldByName(fldTitle).SetAsString("Theirs at once");
  mine.Person.CancelChanged = {true};
  theirs.Person.CancelChanged = {true};
  bool saved[2] = {};
  {
    std::thread first([&] { saved[0] = mine.Save(); });
    std::thread second([&] { saved[1] = theirs.Save(); });
    first.join();
    second.join();
  }
  ASSERT_NE(saved[0], saved[1]) << "one save is stored, the other asked";
  TLayerUser& asked = saved[0] ? theirs : mine;
  const auto heard = asked.Person.Take();
  ASSERT_EQ(heard.size(), 1u) << ::testing::PrintToString(heard);
  EXPECT_EQ(heard[0].rfind("? Record Changed: Couldn't perform the edit because " + (saved[0] ? user : other) +
                               " changed the record",
                           0),
            0u)
      << heard[0];
  EXPECT_EQ(stored("SELECT " + fldTitle + " FROM LOG WHERE " + fldID + " = ?").AsString(),
            saved[0] ? "Mine at once" : "Theirs at once");
  otherData.CloseTables();
  otherData.FreeTables();
  otherData.CloseDatabases();
}

}   // namespace

namespace {

// A date-time as the lists show it.
std::string DateTimeText(TDateTime value) {
  int year, month, day, hour, minute, second, msec;
  DecodeDateTime(value, year, month, day, hour, minute, second, msec);
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", year, month, day, hour, minute, second);
  return text;
}

// The day serial of the system clock, as the programs stamp their rows.
TDateTime SystemNow() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count() / 86400.0 + 25569.0;
}

// The same team through the web host over HTTP, as browsers send it.
class ServerSiteHostTest : public TWebHostFixture {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(SqliteOdbcDriverFile)) GTEST_SKIP() << "the SQLite ODBC driver is not installed";
    A = Folder.Users[0];
    B = Folder.Users[1];
    const std::string mine =
        " FROM " + QuoteIdent(tblLog) + " WHERE " + QuoteIdent(fldOwner) + " = ? AND " + QuoteIdent(fldClosed) + " = 0";
    MyRequests = Folder.Rows("SELECT COUNT(*)" + mine, {TValue(A)})[0][0].AsInteger();
    const auto first = Folder.Rows(
        "SELECT " + QuoteIdent(fldID) + ", " + QuoteIdent(fldOpenDate) + mine + " ORDER BY " + QuoteIdent(fldID),
        {TValue(A)});
    ASSERT_FALSE(first.empty()) << A << " owns no open request";
    Id = first[0][0].AsInteger();
    OpenDateText = DateTimeText(first[0][1].AsFloat());
    ServerFile = Folder.Sub("standin") + "/server.db";
    MoveSiteToStandInServer(Folder.Server(), ServerFile);
    SetServerKind(0);
    BeforeHostStarts();
    StartHost();
  }
  // The server database as the host finds it at its start.
  virtual void BeforeHostStarts() {}
  void TearDown() override {
    ResetDataDictionary();
    EnsureDataDictionary();
  }
  TValue ServerValue(const std::string& sql, const TValues& values = {}) {
    TSession session("Check");
    TDatabase& database = session.OpenODBCDatabase("Check", StandInConnection(ServerFile).OdbcAttributes());
    return database.QueryValue(sql, values);
  }
  std::string Wrq(const std::string& ctx, int64_t id) const { return EncodeWorkRequestNumber(ctx, std::to_string(id)); }
  // The edit form of a request (-1: a new one); noteType "N" adds a new note.
  std::string EditPage(const std::string& ctx, int64_t id, const std::string& noteType = "") {
    return Get("editrequest?CTX=" + UrlEncode(ctx) + "&WRQ=" + UrlEncode(id < 0 ? "-1" : Wrq(ctx, id)) +
               (noteType.empty() ? "" : "&NOTETYPE=" + noteType))
        .Body;
  }
  THttpReply Save(const std::string& ctx, int64_t id, const std::string& page,
                  const std::map<std::string, std::string>& fields, const std::string& noteType = "") {
    return PostAndFollow("applyedit", EditFormBody(ctx, id < 0 ? "-1" : Wrq(ctx, id), page, fields, noteType));
  }
  // Whether a stored stamp lies within the moments around the call that wrote it.
  static void ExpectWithin(const TValue& stamp, TDateTime before, TDateTime after) {
    ASSERT_FALSE(stamp.IsNull()) << "no stamp stored";
    EXPECT_GE(stamp.AsFloat(), before - 1.0 / 86400) << DateTimeText(stamp.AsFloat());
    EXPECT_LE(stamp.AsFloat(), after + 1.0 / 86400) << DateTimeText(stamp.AsFloat());
  }

  std::string A, B;           // two users
  int64_t MyRequests = 0;     // A's open requests
  int64_t Id = 0;             // A's first open request
  std::string OpenDateText;   // its open date as the list shows it
  std::string ServerFile;
};

// The lists with their dates and My Requests, an edit, a note, a flag and a
// new request, each stored with its dates whole, and two users saving one
// request at the same instant: one stored, the other asked in words.
TEST_F(ServerSiteHostTest, TheTeamWorksOnTheServerThroughTheWebHost) {
  const std::string a = LogIn(A), b = LogIn(B);
  const std::string mine = Get("tasklist?CTX=" + UrlEncode(a) + "&TABNO=0").Body;
  EXPECT_FALSE(Holds(mine, "No entries")) << mine;
  EXPECT_TRUE(Holds(mine, std::to_string(MyRequests) + (MyRequests == 1 ? " Record<" : " Records<"))) << mine;
  EXPECT_TRUE(Holds(mine, "<td height=\"1\">" + OpenDateText + "</td>")) << OpenDateText << "\n" << mine;
  auto stored = [&](const std::string& field) {
    return ServerValue("SELECT " + field + " FROM LOG WHERE " + fldID + " = ?", {TValue(Id)});
  };

  // An edit.
  SCOPED_TRACE("edit");
  TDateTime before = SystemNow();
  THttpReply reply = Save(a, Id, EditPage(a, Id), {{UpperCase(fldTitle), "Edited through the web"}});
  EXPECT_FALSE(Holds(reply.Body, "error.gif")) << reply.Body;
  EXPECT_EQ(stored(fldTitle).AsString(), "Edited through the web");
  ExpectWithin(stored(fldUpdated), before, SystemNow());

  // A note.
  SCOPED_TRACE("note");
  before = SystemNow();
  reply = Save(a, Id, EditPage(a, Id, "N"), {{"_COMMENTS0_", "A note through the web"}}, "N");
  EXPECT_FALSE(Holds(reply.Body, "error.gif")) << reply.Body;
  ExpectWithin(ServerValue("SELECT " + fldCommentDate + " FROM LOGCMT WHERE " + fldID + " = ? AND " + fldComments +
                               " = 'A note through the web'",
                           {TValue(Id)}),
               before, SystemNow());

  // A flag for B.
  SCOPED_TRACE("flag");
  const std::string flagPage = Get("flag?CTX=" + UrlEncode(a) + "&WRQ=" + UrlEncode(Wrq(a, Id))).Body;
  before = SystemNow();
  reply = PostAndFollow("flagapply", "CTX=" + UrlEncode(a) + "&WRQ=" + UrlEncode(Wrq(a, Id)) +
                                         "&FTK=" + UrlEncode(HiddenValue(flagPage, "FTK")) +
                                         "&selections=" + UrlEncode("\n" + B) + "&NOTE_=" + UrlEncode("Look at this") +
                                         "&FLAGID=" + UrlEncode(HiddenValue(flagPage, "FLAGID")) +
                                         "&DATETAG=" + UrlEncode(HiddenValue(flagPage, "DATETAG")) +
                                         "&FLAGTEXT_=" + UrlEncode(HiddenValue(flagPage, "FLAGTEXT_")) +
                                         "&FLAGNAMES_=" + UrlEncode(HiddenValue(flagPage, "FLAGNAMES_")));
  EXPECT_FALSE(Holds(reply.Body, "error.gif")) << reply.Body;
  const TValue flag = stored(fldFlagCmt);
  ASSERT_NE(flag.AsInteger(), 0) << reply.Body;
  ExpectWithin(
      ServerValue("SELECT " + fldCommentDate + " FROM LOGCMT WHERE " + fldID + " = ? AND " + fldCommentID + " = ?",
                  {TValue(Id), flag}),
      before, SystemNow());

  // A new request.
  SCOPED_TRACE("new request");
  const int64_t highest = ServerValue("SELECT MAX(" + fldID + ") FROM LOG").AsInteger();
  before = SystemNow();
  reply = Save(a, -1, EditPage(a, -1), {{UpperCase(fldTitle), "New through the web"}, {UpperCase(fldOwner), A}});
  EXPECT_FALSE(Holds(reply.Body, "error.gif")) << reply.Body;
  EXPECT_EQ(ServerValue("SELECT " + fldTitle + " FROM LOG WHERE " + fldID + " = ?", {TValue(highest + 1)}).AsString(),
            "New through the web");
  ExpectWithin(ServerValue("SELECT " + fldOpenDate + " FROM LOG WHERE " + fldID + " = ?", {TValue(highest + 1)}),
               before, SystemNow());

  // A and B save one request at the same instant.
  const std::string pageA = EditPage(a, Id), pageB = EditPage(b, Id);
  THttpReply replies[2];
  {
    std::thread first([&] { replies[0] = Save(a, Id, pageA, {{UpperCase(fldTitle), "A at once"}}); });
    std::thread second([&] { replies[1] = Save(b, Id, pageB, {{UpperCase(fldTitle), "B at once"}}); });
    first.join();
    second.join();
  }
  const bool aAsked = Holds(replies[0].Body, "Record Changed by Another User");
  const bool bAsked = Holds(replies[1].Body, "Record Changed by Another User");
  ASSERT_NE(aAsked, bAsked) << replies[0].Body << "\n----\n" << replies[1].Body;
  const std::string& asked = replies[aAsked ? 0 : 1].Body;
  for (const char* internal : {"Message id", "10259", "Database Error", "table '"})
    EXPECT_FALSE(Holds(asked, internal)) << internal << "\n" << asked;
  EXPECT_EQ(stored(fldTitle).AsString(), aAsked ? "B at once" : "A at once");
}

// The utility's count of the server's users while the web host runs and
// after it was stopped with Ctrl+C: a user of the running host counts; once
// the host is stopped his row is renewed no more, and a minute later he
// counts for no one and his row is gone. When the host runs again and his
// kept session comes back, he counts again.
TEST_F(ServerSiteHostTest, AStoppedHostsUsersAreNotCountedAMinuteLater) {
  const std::string a = LogIn(A);
  ASSERT_FALSE(a.empty());
  TSession session("Utility");
  TDatabase& server = session.OpenODBCDatabase("Utility", StandInConnection(ServerFile).OdbcAttributes());
  EXPECT_EQ(ServerConnections(server).Names, (std::vector<std::string>{UpperCase(A)}));

  EXPECT_EQ(Host->Stop(SIGINT), 0);
  EXPECT_EQ(ServerConnections(server).Names, (std::vector<std::string>{UpperCase(A)}))
      << "seen a moment ago: the utility cannot tell yet";
  ASSERT_LT(LoginRowExpiry(), std::chrono::seconds(60));
  server.ExecSQL("UPDATE LOGIN SET " + QuoteIdent(fldConnTime) + " = ?", {TValue(LoginStampNow() - 61.0 / 86400)});
  const TActiveUsers later = ServerConnections(server);
  EXPECT_TRUE(later.Names.empty()) << later.Text;
  EXPECT_EQ(later.Text, "No network connections\r");
  EXPECT_EQ(server.QueryValue("SELECT COUNT(*) FROM LOGIN").AsInteger(), 0);

  Host = std::make_unique<TWebHostProcess>(Folder.LibraryFile(), KESTRO_WEB_STATIC_DIR,
                                           std::vector<std::string>{"XDG_RUNTIME_DIR=" + Folder.Sub("run")});
  const std::string list = Get("tasklist?CTX=" + UrlEncode(a) + "&TABNO=0").Body;
  EXPECT_FALSE(Holds(list, "No entries")) << list;
  EXPECT_EQ(ServerConnections(server).Names, (std::vector<std::string>{UpperCase(A)}));
}

}   // namespace

namespace {

// kestrodb run on the site's folder: its exit code and standard output.
struct TKestrodbRun {
  int Exit = -1;
  std::string Out;
};
TKestrodbRun RunKestrodb(const std::vector<std::string>& arguments) {
  std::vector<std::string> command{std::string(KESTRO_APPS_DIR) + "/kestrodb"};
  command.insert(command.end(), arguments.begin(), arguments.end());
  TChildProcess process;
  process.Start(command);
  TKestrodbRun run;
  std::string line;
  while (process.ReadLine(line, 60000)) run.Out += line + "\n";
  run.Exit = process.Stop(0, 60000);
  return run;
}

// "New password of X (...) (shown only now): <password>"
std::string PrintedPassword(const std::string& out) {
  const std::string marker = "(shown only now): ";
  const size_t at = out.find(marker);
  return at == std::string::npos ? std::string() : out.substr(at + marker.size(), 16);
}

// kestrodb's commands act on the database the folder uses: on the server
// once the folder is switched to it, where the web host reads them; the
// embedded database keeps what it had; the demo says it cannot.
TEST_F(ServerSiteHostTest, KestrodbActsOnTheServerTheFolderUses) {
  const std::string embeddedHash = Folder
                                       .Rows("SELECT " + QuoteIdent(fldPassword) + " FROM " + QuoteIdent(tblPeople) +
                                                 " WHERE " + QuoteIdent(fldLoginID) + " = ?",
                                             {TValue(A)})[0][0]
                                       .AsString();
  const TKestrodbRun password = RunKestrodb({"password", Folder.Server(), A});
  ASSERT_EQ(password.Exit, 0) << password.Out;
  EXPECT_TRUE(Holds(password.Out, "SQL server")) << password.Out;
  const std::string newPassword = PrintedPassword(password.Out);
  ASSERT_EQ(newPassword.size(), 16u) << password.Out;
  auto logsIn = [&](const std::string& user, const std::string& pass) {
    const THttpReply login = PostAndFollow("tablist", "UID=" + UrlEncode(user) + "&PWD=" + UrlEncode(pass));
    return !PageSession(login.Body).empty();
  };
  EXPECT_TRUE(logsIn(A, newPassword));
  EXPECT_FALSE(logsIn(A, WebTestPassword));
  EXPECT_EQ(Folder
                .Rows("SELECT " + QuoteIdent(fldPassword) + " FROM " + QuoteIdent(tblPeople) + " WHERE " +
                          QuoteIdent(fldLoginID) + " = ?",
                      {TValue(A)})[0][0]
                .AsString(),
            embeddedHash)
      << "the embedded database is not the one in use";

  const std::string user = Folder.NoWebAccess;
  EXPECT_FALSE(logsIn(user, WebTestPassword));
  const TKestrodbRun on = RunKestrodb({"webaccess", Folder.Server(), user, "on"});
  ASSERT_EQ(on.Exit, 0) << on.Out;
  EXPECT_TRUE(logsIn(user, WebTestPassword));
  ASSERT_EQ(RunKestrodb({"webaccess", Folder.Server(), user, "off"}).Exit, 0);
  EXPECT_FALSE(logsIn(user, WebTestPassword));
  EXPECT_EQ(RunKestrodb({"password", Folder.Server(), "NOBODY"}).Exit, 1);

  const TKestrodbRun info = RunKestrodb({"info", Folder.Server()});
  ASSERT_EQ(info.Exit, 0);
  EXPECT_TRUE(Holds(info.Out, "SQL server")) << info.Out;
  EXPECT_TRUE(Holds(info.Out, "LOG")) << info.Out;
  EXPECT_EQ(RunKestrodb({"demo", Folder.Server(), "5"}).Exit, 1);
}

// A server database loaded before the web's saved forms existed: the host's
// start makes the table on the server, and a save through the web stores
// its form there.
class ServerWithoutSavedFormsTest : public ServerSiteHostTest {
 protected:
  void BeforeHostStarts() override {
    TSession session("Older");
    TDatabase& database = session.OpenODBCDatabase("Older", StandInConnection(ServerFile).OdbcAttributes());
    database.ExecSQL("DROP TABLE " + UpperCase(tblSavedForms));
  }
};

TEST_F(ServerWithoutSavedFormsTest, TheHostMakesTheMissingTableOnTheServerAndTheWebSaves) {
  const std::string a = LogIn(A);
  ASSERT_FALSE(a.empty());
  EXPECT_EQ(ServerValue("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = ?",
                        {TValue(UpperCase(tblSavedForms))})
                .AsInteger(),
            1);
  const THttpReply reply =
      Save(a, Id, EditPage(a, Id), {{UpperCase(fldTitle), "Saved on a server without the saved forms"}});
  EXPECT_FALSE(Holds(reply.Body, "error.gif")) << reply.Body;
  EXPECT_EQ(ServerValue("SELECT " + fldTitle + " FROM LOG WHERE " + fldID + " = ?", {TValue(Id)}).AsString(),
            "Saved on a server without the saved forms");
  EXPECT_GE(ServerValue("SELECT COUNT(*) FROM " + UpperCase(tblSavedForms)).AsInteger(), 1);
}

}   // namespace
