// Saving a work request: the post errors met with two connections on one
// database (new ids, a record deleted or changed by the other user), the
// change record, the pending relation, the immediate change poll and a
// notification mail received by a real SMTP server.
#include "ClientFixture.h"
#include "../data/SmtpTestServer.h"

#include "requests/RequestSave.h"
#include "requests/WorkData.h"
#include "data/IniMemo.h"
#include "data/KestroDB.h"
#include "data/MailInfo.h"
#include "data/MailQueue.h"
#include "data/VeskNotify.h"
#include "engine/Database.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

namespace {

// Answers message boxes through a callback (the other user may act while a
// question is open).
class TScriptedDialogs : public TNullDialogService {
 public:
  std::function<int(const TMessageRequest&)> OnMessage;
  int MessageBox(const TMessageRequest& request) override {
    const int recorded = TNullDialogService::MessageBox(request);
    return OnMessage ? OnMessage(request) : recorded;
  }
};

class RequestSaveTest : public ClientFixture {
 protected:
  TSession OtherSession{"Other"};
  TDatabase* Other = nullptr;
  std::unique_ptr<TFilterTable> OtherLog;

  void SetUp() override {
    ClientFixture::SetUp();
    Other = &Installed.Open(OtherSession, "Second");
    Host.Log->Open();
  }
  void TearDown() override {
    FreeWorkData();
    OtherLog.reset();
    ClientFixture::TearDown();
  }
  TFilterTable& OtherTable() {
    if (!OtherLog) {
      OtherLog = std::make_unique<TFilterTable>(Other);
      OtherLog->SetTableName(tblLog);
      OtherLog->Open();
    }
    return *OtherLog;
  }
  // The request checks' id rule as the window runs it: on the first attempt
  // of a post a new request takes the highest stored id, read afresh.
  static void HookIDRule(TRequestSaver& saver, TDatabase& database) {
    saver.TabLog().BeforePost.Add([&saver, &database](TDataSet& d) {
      if (d.State() != dsInsert || saver.RetryingPost()) return;
      const TValue last = database.QueryValue("SELECT MAX(" + QuoteIdent(fldID) + ") FROM " + QuoteIdent(tblLog), {});
      d.Fields(0).SetAsInteger(last.IsNull() ? 1 : last.AsInteger());
    });
  }
  std::string Stored(int id, const std::string& field) {
    return Db()
        .QueryValue(
            "SELECT " + QuoteIdent(field) + " FROM " + QuoteIdent(tblLog) + " WHERE " + QuoteIdent(fldID) + " = ?",
            {id})
        .AsString();
  }
  int Boxes(const std::string& caption) {
    int count = 0;
    for (const auto& call : Dialogs.Calls())
      if (call.Caption == caption) ++count;
    return count;
  }
  void Edit(TFilterTable& table, int id) {
    ASSERT_TRUE(table.Locate(fldID, {id}));
    table.Edit();
  }
};

TEST_F(RequestSaveTest, TwoClientsInsertingAtHighestFiftyGetFiftyOneAndFiftyTwo) {
  AddRequest(50, "Fifty");
  TRequestSaver first(*Host.Log);
  TRequestSaver second(OtherTable());
  HookIDRule(first, Db());
  HookIDRule(second, *Other);
  // Both start their new request before either saves.
  Host.Log->Insert();
  Host.Log->FieldByName(fldTitle).SetAsString("From the first");
  OtherTable().Insert();
  OtherTable().FieldByName(fldTitle).SetAsString("From the second");

  EXPECT_TRUE(first.Save());
  EXPECT_TRUE(second.Save());
  EXPECT_EQ(Host.Log->FieldByName(fldID).AsInteger(), 51);
  EXPECT_EQ(OtherTable().FieldByName(fldID).AsInteger(), 52);
  EXPECT_EQ(Stored(51, fldTitle), "From the first");
  EXPECT_EQ(Stored(52, fldTitle), "From the second");
  EXPECT_TRUE(first.LastSave().Inserted);
  EXPECT_FALSE(first.RetryingPost());
  EXPECT_TRUE(Dialogs.Calls().empty());   // key violations never reach the user
}

TEST_F(RequestSaveTest, ViolationOfAnotherUniqueIndexEndsAtOnce) {
  AddRequest(50, "Taken title");
  Db().ExecSQL("CREATE UNIQUE INDEX " + QuoteIdent("TitleUnique") + " ON " + QuoteIdent(tblLog) + " (" +
               QuoteIdent(fldTitle) + ")");
  TRequestSaver saver(*Host.Log);
  int attempts = 0;
  Host.Log->BeforePost.Add([&](TDataSet&) { ++attempts; });
  Host.Log->Insert();
  Host.Log->FieldByName(fldTitle).SetAsString("Taken title");
  try {
    saver.Save();
    FAIL() << "the post went through";
  } catch (const EDBEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), DBIERR_KEYVIOL);
  }
  EXPECT_EQ(attempts, 1);
  EXPECT_EQ(Host.Log->State(), dsInsert);   // the edits kept
  EXPECT_FALSE(saver.RetryingPost());
  EXPECT_EQ(Db().QueryValue("SELECT COUNT(*) FROM " + QuoteIdent(tblLog), {}).AsInteger(), 1);
}

TEST_F(RequestSaveTest, KeyViolationRetriesAreBounded) {
  AddRequest(50, "Fifty");
  TRequestSaver saver(*Host.Log);
  saver.UniqueID.MaxRetries = 2;
  int attempts = 0;
  // A rule that always puts the taken id back: the retry must give up.
  Host.Log->BeforePost.Add([&](TDataSet& d) {
    ++attempts;
    d.Fields(0).SetAsInteger(50);
  });
  Host.Log->Insert();
  Host.Log->FieldByName(fldTitle).SetAsString("Never stored");
  try {
    saver.Save();
    FAIL() << "the post went through";
  } catch (const EDBEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), DBIERR_KEYVIOL);
  }
  EXPECT_EQ(attempts, 3);
  EXPECT_EQ(Host.Log->State(), dsInsert);
  EXPECT_FALSE(saver.RetryingPost());
}

TEST_F(RequestSaveTest, RecordChangedAgainAndAgainAsksABoundedNumberOfTimes) {
  AddRequest(17, "Printer");
  TScriptedDialogs dialogs;
  InstallDialogService(&dialogs);
  dialogs.OnMessage = [](const TMessageRequest&) { return int(mrNo); };
  TRequestSaver saver(*Host.Log);
  // The other user stores the title again before every attempt.
  int round = 0;
  Host.Log->BeforePost.Add([&](TDataSet&) {
    Other->ExecSQL(
        "UPDATE " + QuoteIdent(tblLog) + " SET " + QuoteIdent(fldTitle) + " = ? WHERE " + QuoteIdent(fldID) + " = 17",
        {"Round " + std::to_string(++round)});
  });
  Edit(*Host.Log, 17);
  Host.Log->FieldByName(fldTitle).SetAsString("Mine");
  try {
    saver.Save();
    FAIL() << "the post went through";
  } catch (const EDBEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), DBIERR_OPTRECLOCKED);
  }
  EXPECT_EQ(int(dialogs.Calls().size()), saver.MaxChangedQuestions);
  // The edits are kept for the user to save again.
  EXPECT_EQ(Host.Log->State(), dsEdit);
  EXPECT_EQ(Host.Log->FieldByName(fldTitle).AsString(), "Mine");
  EXPECT_EQ(Stored(17, fldTitle), "Round " + std::to_string(round));
  InstallDialogService(&Dialogs);
}

TEST_F(RequestSaveTest, RecordDeletedByTheOtherUserIsShownOnceAndTheEditCancelled) {
  AddRequest(17, "Printer");
  AddRequest(18, "Next door");
  TRequestSaver saver(*Host.Log);
  int buttonUpdates = 0;
  saver.UpdateButtons = [&] { ++buttonUpdates; };
  Edit(*Host.Log, 17);
  Host.Log->FieldByName(fldTitle).SetAsString("Mine");
  Other->ExecSQL("DELETE FROM " + QuoteIdent(tblLog) + " WHERE " + QuoteIdent(fldID) + " = ?", {17});

  bool saved = true;
  EXPECT_NO_THROW(saved = saver.Save());   // nothing left for the exception policy
  EXPECT_FALSE(saved);
  EXPECT_EQ(Boxes("Record Deleted"), 1);
  EXPECT_EQ(buttonUpdates, 1);
  EXPECT_EQ(Host.Log->State(), dsBrowse);
  EXPECT_EQ(Stored(18, fldTitle), "Next door");
  EXPECT_TRUE(Changes().empty());
}

// The other user stored the title this user changed, and the status: the
// question names the title (a change of another field alone asks nothing).
TEST_F(RequestSaveTest, RecordChangedYesDropsTheEditsNoOverwritesOnce) {
  AddRequest(17, "Printer", "Open");
  TRequestSaver saver(*Host.Log);
  const std::string update = "UPDATE " + QuoteIdent(tblLog) + " SET " + QuoteIdent(fldTitle) + " = ?, " +
                             QuoteIdent(fldStatus) + " = ? WHERE " + QuoteIdent(fldID) + " = ?";

  // Yes: cancel the edits, the other user's change stays and shows.
  Edit(*Host.Log, 17);
  Host.Log->FieldByName(fldTitle).SetAsString("Mine");
  Other->ExecSQL(update, {"Theirs", "Hold", 17});
  Dialogs.SetMessageAnswer(mrYes);
  EXPECT_FALSE(saver.Save());
  ASSERT_EQ(Boxes("Record Changed"), 1);
  EXPECT_EQ(Host.Log->State(), dsBrowse);
  EXPECT_EQ(Stored(17, fldTitle), "Theirs");
  EXPECT_EQ(Stored(17, fldStatus), "Hold");
  EXPECT_EQ(Host.Log->FieldByName(fldTitle).AsString(), "Theirs");
  const auto box = Dialogs.Calls().back();
  EXPECT_EQ(box.Text.rfind("Couldn't perform the edit because another user changed the record: " +
                               Host.Log->FieldByName(fldTitle).DisplayLabel() + " is now \"Theirs\" (yours: \"Mine\").",
                           0),
            0u)
      << box.Text;
  EXPECT_NE(box.Text.find("\r\rWould you like to cancel your changes?"), std::string::npos);

  // No: one question, then this user's change is written over the row as the
  // other user left it; the other user's change of another field survives.
  Dialogs.ClearCalls();
  Edit(*Host.Log, 17);
  Host.Log->FieldByName(fldTitle).SetAsString("Mine");
  Other->ExecSQL(update, {"Theirs again", "Waiting", 17});
  Dialogs.SetMessageAnswer(mrNo);
  EXPECT_TRUE(saver.Save());
  EXPECT_EQ(Boxes("Record Changed"), 1);
  EXPECT_EQ(Stored(17, fldTitle), "Mine");
  EXPECT_EQ(Stored(17, fldStatus), "Waiting");
  EXPECT_EQ(Host.Log->State(), dsBrowse);
  // The change record holds this user's change only.
  auto changes = Changes();
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_NE(changes[0].second.find(fldTitle + ".2=Mine"), std::string::npos) << changes[0].second;
  EXPECT_EQ(changes[0].second.find(fldStatus + "."), std::string::npos) << changes[0].second;
}

// The window makes its saver before it opens its table, and edits a request
// without ever inserting one: the conflict is still the saver's question.
TEST_F(RequestSaveTest, ATableOpenedAfterTheSaverAsksRecordChangedOnAnEdit) {
  AddRequest(17, "Printer", "Open");
  Host.Log->Close();
  TRequestSaver saver(*Host.Log);
  Host.Log->Open();
  Edit(*Host.Log, 17);
  Host.Log->FieldByName(fldTitle).SetAsString("Mine");
  Other->ExecSQL(
      "UPDATE " + QuoteIdent(tblLog) + " SET " + QuoteIdent(fldTitle) + " = ? WHERE " + QuoteIdent(fldID) + " = ?",
      {"Theirs", 17});
  Dialogs.SetMessageAnswer(mrYes);
  EXPECT_FALSE(saver.Save());
  EXPECT_EQ(Boxes("Record Changed"), 1);
  EXPECT_EQ(Host.Log->State(), dsBrowse);
  EXPECT_EQ(Stored(17, fldTitle), "Theirs");
}

TEST_F(RequestSaveTest, RecordDeletedWhileTheChangedQuestionIsOpenNeverEditsTheNeighbour) {
  AddRequest(17, "Printer");
  AddRequest(18, "Next door");
  TScriptedDialogs dialogs;
  InstallDialogService(&dialogs);
  dialogs.OnMessage = [&](const TMessageRequest& request) {
    if (request.Caption == "Record Changed")
      Other->ExecSQL("DELETE FROM " + QuoteIdent(tblLog) + " WHERE " + QuoteIdent(fldID) + " = ?", {17});
    return request.Caption == "Record Changed" ? int(mrNo) : int(mrOk);
  };
  TRequestSaver saver(*Host.Log);
  Edit(*Host.Log, 17);
  Host.Log->FieldByName(fldTitle).SetAsString("Mine");
  Other->ExecSQL("UPDATE " + QuoteIdent(tblLog) + " SET " + QuoteIdent(fldTitle) + " = 'Theirs' WHERE " +
                     QuoteIdent(fldID) + " = 17",
                 {});
  EXPECT_FALSE(saver.Save());
  std::vector<std::string> captions;
  for (const auto& call : dialogs.Calls()) captions.push_back(call.Caption);
  EXPECT_EQ(captions, (std::vector<std::string>{"Record Changed", "Record Deleted"}));
  EXPECT_EQ(Host.Log->State(), dsBrowse);
  EXPECT_EQ(Stored(18, fldTitle), "Next door");
  InstallDialogService(&Dialogs);
}

TEST_F(RequestSaveTest, AfterTheSaveHistoryPendingRelationAndTheChangePoll) {
  AddRequest(17, "Parent request");
  TRequestSaver saver(*Host.Log);
  HookIDRule(saver, Db());
  // The windows learn of the save once, from its notice, after the relation
  // and the poll.
  std::vector<std::string> steps;
  TNoticeSubscription<const TRequestSaveReport&> saved(
      RequestNotices().RequestSaved, [&](const TRequestSaveReport& report) {
        steps.push_back("saved " + std::to_string(report.RequestID) + (report.Related ? " related" : "") +
                        (report.Polled ? " polled" : ""));
      });
  Host.PollResult = 4242;

  // A new child of 17.
  saver.PendingRelationID = "17";
  saver.PendingRelationKind = rkParent;
  Host.Log->Insert();
  Host.Log->FieldByName(fldTitle).SetAsString("Child request");
  ASSERT_TRUE(saver.Save());
  const int64_t id = Host.Log->FieldByName(fldID).AsInteger();
  EXPECT_EQ(id, 18);
  EXPECT_EQ(steps, (std::vector<std::string>{"saved 18 related polled"}));
  EXPECT_TRUE(saver.PendingRelationID.empty());
  EXPECT_TRUE(saver.LastSave().Related);
  EXPECT_EQ(WorkData().Relations(id, rkParent), std::vector<int64_t>{17});
  EXPECT_EQ(WorkData().Relations(17, rkChild), std::vector<int64_t>{id});
  EXPECT_TRUE(Host.Called("PollChangesNow"));
  EXPECT_EQ(Host.Log->LastChangeID(), 4242);
  EXPECT_TRUE(saver.LastSave().HistoryWritten);
  EXPECT_FALSE(WorkData().RecordsChanged);

  // The change records: the new request's (written once, all fields new) and
  // one for each relation row.
  auto changes = Changes();
  int forNew = 0, for17 = 0;
  for (auto& [changeId, memo] : changes) {
    if (changeId == id && memo.find(fldTitle + ".2=Child request") != std::string::npos) ++forNew;
    if (changeId == 17) ++for17;
  }
  EXPECT_EQ(forNew, 1);
  EXPECT_EQ(for17, 1);

  // An edit records the old and the new text; a refused relation does not
  // undo the save.
  saver.PendingRelationID = std::to_string(id);   // itself: refused with a box
  Edit(*Host.Log, int(id));
  Host.Log->FieldByName(fldTitle).SetAsString("Renamed child");
  ASSERT_TRUE(saver.Save());
  EXPECT_FALSE(saver.LastSave().Related);
  EXPECT_EQ(Stored(int(id), fldTitle), "Renamed child");
  changes = Changes();
  ASSERT_FALSE(changes.empty());
  EXPECT_EQ(changes.back().first, id);
  EXPECT_NE(changes.back().second.find(fldTitle + ".1=Child request"), std::string::npos) << changes.back().second;
  EXPECT_NE(changes.back().second.find(fldTitle + ".2=Renamed child"), std::string::npos) << changes.back().second;
}

// ---- the notification mail at a real SMTP server -------------------------

class RequestSaveMailTest : public TWithSmtpServer<RequestSaveTest> {
 protected:
  void SetUp() override {
    if (!FServer) GTEST_SKIP() << "/usr/bin/python3 has no aiosmtpd";
    RequestSaveTest::SetUp();
    FServer->Clear();
    FSavedSettings = SystemSettings;
    Settings.LoadFromText("");
    SystemSettings = &Settings;
    if (!MailInfo) MailInfo = std::make_unique<TVeskMailInfo>();
    FSavedMail = *MailInfo;
    MailInfo->SetNotifyType(mtSMTP);
    MailInfo->SetSMTPServer(FServer->Server());
  }
  void TearDown() override {
    if (!FServer) return;
    SystemSettings = FSavedSettings;
    *MailInfo = FSavedMail;
    RequestSaveTest::TearDown();
  }
  TIniMemo Settings;
  TIniMemo* FSavedSettings = nullptr;
  TVeskMailInfo FSavedMail;
};

TEST_F(RequestSaveMailTest, ANotificationRuleMailsTheSavedRequest) {
  TTable& people = *Host.PeopleTable;
  ASSERT_TRUE(people.Locate(fldLoginID, {"ADMIN"}));
  people.Edit();
  people.FieldByName(fldEmail).SetAsString("admin@example.org");
  people.Post();
  AddRequest(30, "Toner low", "Open");
  TVeskNotify& rule = Host.Notifications.AddItem();
  rule.SetSubject("Changed: ");
  rule.SetMailTo("ann@example.org");
  rule.SetAddTitle(true);
  rule.Conditions().AddValue(fldStatus, "Closed").SetMatchWhole(true);
  Host.Notifications.SetEnabled(true);
  Host.Notifications.SaveToIni(Settings);
  Host.Notifications.TouchUpdated(Settings);

  TMailFailureLog failures;
  TRequestSaver saver(*Host.Log);
  saver.InstallNotifySender(Host.Notify, Host.PeopleTable.get());
  // A save that matches no rule mails nothing.
  Edit(*Host.Log, 30);
  Host.Log->FieldByName(fldTitle).SetAsString("Toner very low");
  ASSERT_TRUE(saver.Save());
  EXPECT_EQ(saver.LastSave().NotifyMatched, 0) << saver.LastSave().Problems.Text();
  // Closing it matches.
  Edit(*Host.Log, 30);
  Host.Log->FieldByName(fldStatus).SetAsString("Closed");
  ASSERT_TRUE(saver.Save());
  EXPECT_EQ(saver.LastSave().NotifySent, 1) << saver.LastSave().Problems.Text();
  EXPECT_EQ(CurrentNotification(), nullptr);
  ASSERT_TRUE(MailQueue().WaitIdle(std::chrono::seconds(20)));

  EXPECT_EQ(failures.Text(), "");
  auto mails = FServer->Mails();
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].RcptTo, std::vector<std::string>{"ann@example.org"});
  EXPECT_EQ(mails[0].MailFrom, "admin@example.org");
  EXPECT_EQ(mails[0].Headers["subject"], "Changed: 30 Toner very low");
  ASSERT_FALSE(mails[0].Parts.empty());
  EXPECT_NE(mails[0].Parts[0].Body.find("Toner very low"), std::string::npos) << mails[0].Parts[0].Body;
}

}   // namespace

// ---- the SQL-server form --------------------------------------------------
// Through the SQLite ODBC driver standing in for the server, two connections.

namespace {

constexpr const char* SqliteOdbcDriver = "/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so";

class RequestSaveServerTest : public RequestSaveTest {
 protected:
  TEngineTestFolder ServerFolder;
  TSession FirstServer{"ServerA"}, SecondServer{"ServerB"};
  TDatabase* A = nullptr;
  TDatabase* B = nullptr;
  std::unique_ptr<TFilterTable> LogA, LogB;

  void SetUp() override {
    if (!std::filesystem::exists(SqliteOdbcDriver)) GTEST_SKIP() << "the SQLite ODBC driver is not installed";
    RequestSaveTest::SetUp();
    std::ofstream(ServerFolder.Path() + "/odbcinst.ini") << "[KestroSQLite]\nDriver=" << SqliteOdbcDriver << "\n";
    std::ofstream(ServerFolder.Path() + "/odbc.ini") << "";
    setenv("ODBCSYSINI", ServerFolder.Path().c_str(), 1);
    setenv("ODBCINI", (ServerFolder.Path() + "/odbc.ini").c_str(), 1);
    const std::string file = ServerFolder.Path() + "/server.db";
    A = &FirstServer.OpenODBCDatabase("Server", {{"DRIVER", "KestroSQLite"}, {"Database", file}});
    B = &SecondServer.OpenODBCDatabase("Server", {{"DRIVER", "KestroSQLite"}, {"Database", file}});
    A->ExecSQL("CREATE TABLE " + QuoteIdent(tblLog) + " (" + QuoteIdent(fldID) + " INTEGER NOT NULL, " +
               QuoteIdent(fldTitle) + " VARCHAR(80), " + QuoteIdent(fldStatus) + " VARCHAR(20), PRIMARY KEY (" +
               QuoteIdent(fldID) + "))");
    A->ExecSQL("INSERT INTO " + QuoteIdent(tblLog) + " VALUES (50, 'Fifty', 'Open')");
    LogA = Open(*A);
    LogB = Open(*B);
  }
  static std::unique_ptr<TFilterTable> Open(TDatabase& database) {
    auto table = std::make_unique<TFilterTable>(&database);
    table->SetTableName(tblLog);
    table->Open();
    return table;
  }
};

TEST_F(RequestSaveServerTest, NewIdsAndTheChangedRecordOverTheServerForm) {
  TRequestSaver first(*LogA);
  TRequestSaver second(*LogB);
  LogA->Insert();
  LogA->FieldByName(fldTitle).SetAsString("From A");
  LogB->Insert();
  LogB->FieldByName(fldTitle).SetAsString("From B");
  EXPECT_TRUE(first.Save());
  EXPECT_TRUE(second.Save());
  EXPECT_EQ(LogA->FieldByName(fldID).AsInteger(), 51);
  EXPECT_EQ(LogB->FieldByName(fldID).AsInteger(), 52);

  // B changes 50 while A edits it; A answers No and writes its title once.
  ASSERT_TRUE(LogA->Locate(fldID, {50}));
  LogA->Edit();
  LogA->FieldByName(fldTitle).SetAsString("Mine");
  B->ExecSQL("UPDATE " + QuoteIdent(tblLog) + " SET " + QuoteIdent(fldTitle) + " = 'Theirs', " + QuoteIdent(fldStatus) +
                 " = 'Hold' WHERE " + QuoteIdent(fldID) + " = 50",
             {});
  Dialogs.SetMessageAnswer(mrNo);
  EXPECT_TRUE(first.Save());
  EXPECT_EQ(Boxes("Record Changed"), 1);
  const std::string row = "SELECT " + QuoteIdent(fldTitle) + " || '/' || " + QuoteIdent(fldStatus) + " FROM " +
                          QuoteIdent(tblLog) + " WHERE " + QuoteIdent(fldID) + " = 50";
  EXPECT_EQ(B->QueryValue(row, {}).AsString(), "Mine/Hold");
}

}   // namespace
