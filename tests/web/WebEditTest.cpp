// The edit form and its save through the web layer: new ids after a retry,
// required fields, the closer rule, check boxes and memo stamps, two
// contexts editing one request, forged request numbers and edit sessions,
// a GET that changes nothing, and fields a post may not write.
#include "WebFixture.h"
#include "WebPageCalls.h"

#include "../data/SmtpTestServer.h"

#include "web/WebEdit.h"
#include "web/WebHttp.h"
#include "web/WebModule.h"
#include "web/WebNotes.h"
#include "web/WebUtils.h"

#include "data/IniMemo.h"
#include "data/FilterTable.h"
#include "data/KestroDB.h"
#include "data/VeskTabList.h"
#include "data/MailInfo.h"
#include "data/MailQueue.h"
#include "data/VeskNotify.h"
#include "data/VeskUtil.h"
#include "requests/RequestNotes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// The name a field has on the edit form.
class WebEditTest : public ::testing::Test {
 protected:
  // The folder and its database live for the whole suite, while SetUp starts the extension anew
  // for each test. Requests stored by one test are still there in the next, so the tests read the
  // highest id, a title or a record count first and compare with that afterwards.
  static void SetUpTestSuite() { Folder = new TWebServerFolder(5); }
  static void TearDownTestSuite() {
    delete Folder;
    Folder = nullptr;
  }
  void SetUp() override {
    Started = std::make_unique<TStartedExtension>(*Folder);
    // A fatal failure here keeps the test body from running; TearDown still runs and clears
    // Started.
    ASSERT_EQ(Started->Result.rcMajor, 0) << Started->Result.rcLongText;
  }
  void TearDown() override { Started.reset(); }

  std::string Stored(int id, const std::string& field) {
    const auto rows = Folder->Rows(
        "SELECT " + QuoteIdent(field) + " FROM " + QuoteIdent(tblLog) + " WHERE " + QuoteIdent(fldID) + " = ?",
        {TValue(int64_t(id))});
    return rows.empty() ? "<none>" : rows[0][0].AsString();
  }
  int64_t Count(const std::string& table) {
    return Folder->Rows("SELECT COUNT(*) FROM " + QuoteIdent(table))[0][0].AsInteger();
  }
  // The highest request id serves two ends: it is the request the tests open and edit, and it
  // foretells the id of a new one, which is this plus one when nobody else adds a request.
  int MaxID() {
    return int(Folder->Rows("SELECT MAX(" + QuoteIdent(fldID) + ") FROM " + QuoteIdent(tblLog))[0][0].AsInteger());
  }

  // Builds the form of a request in the context: its edit-session id.
  std::string OpenForm(const std::string& ctx, int number) {
    TWKIReturn result;
    std::string editId;
    RunContextCall(ctx, result, "test", [&](TWebUserContext& context) {
      GetEditInfo(context, number, "", result, nullptr);
      // The value is a list of parts parted by CR, and the edit session's id is the second. For
      // "7\rabc\rrest" the first CR is at 1 and the next at 5, so three characters from 2 on give
      // "abc".
      const std::string value = result.rcValue;
      const size_t a = value.find('\r');
      editId = value.substr(a + 1, value.find('\r', a + 1) - a - 1);
    });
    // This is EXPECT and not ASSERT because a fatal assertion can stand only in a function that
    // returns void; the caller goes on with whatever id was read.
    EXPECT_EQ(result.rcMajor, 0) << result.rcShortText;
    return editId;
  }
  // Saves the posted fields as the context's user. The list is taken by value, so adding CTX does
  // not touch the caller's copy, and a post used with two contexts must be given its own WRQ for
  // each.
  TWKIReturn Apply(const std::string& ctx, TPostedValues posted, std::string* focus = nullptr) {
    posted.emplace_back("CTX", ctx);
    std::string f;
    bool changed = false;
    TWKIReturn result;
    WKIApplyEdit(ctx, posted, f, changed, result);
    if (focus) *focus = f;
    return result;
  }
  // The number is encoded for one context. A number encoded for another context is refused, so
  // each editor in a test needs a Wrq of his own.
  static std::string Wrq(const std::string& ctx, int id) { return EncodeWorkRequestNumber(ctx, std::to_string(id)); }

  static TWebServerFolder* Folder;
  std::unique_ptr<TStartedExtension> Started;
};

TWebServerFolder* WebEditTest::Folder = nullptr;

TEST_F(WebEditTest, ANewRequestTakesTheNextFreeIdAndItsAuthor) {
  const std::string user = Folder->Users[0];
  const std::string ctx = Login(user);
  // The highest id has to be read before the save, as the expected id is worked out from it: with
  // 40 as the highest, the new request must get 41.
  const int before = MaxID();
  const TWKIReturn result =
      Apply(ctx, {{"WRQ", "-1"}, {Form(fldTitle), "Printer on fire"}, {Form(fldOwner), user}, {Form(fldID), "999"}});
  ASSERT_EQ(result.rcMajor, 0) << result.rcShortText << " / " << result.rcLongText;
  // On success rcMinor carries the id of the saved request.
  EXPECT_EQ(result.rcMinor, before + 1);
  EXPECT_EQ(Stored(before + 1, fldTitle), "Printer on fire");
  EXPECT_EQ(Stored(before + 1, fldAuthor), user);
  EXPECT_EQ(Stored(999, fldTitle), "<none>") << "the id never comes from the form";
}

TEST_F(WebEditTest, AnEditChangesOnlyWhatTheUserChangedAndDropsItsSession) {
  const std::string ctx = Login(Folder->Users[0]);
  const int id = MaxID();
  const std::string updatedBy = Stored(id, fldUpdatedBy);
  const std::string editId = OpenForm(ctx, id);
  // Counted after the form is open, so that the difference belongs to the save alone.
  const int64_t changes = Count(tblLogChg);
  TWKIReturn result = Apply(
      ctx, {{"WRQ", Wrq(ctx, id)}, {"EDITID", editId}, {Form(fldTitle), "New title"}, {Form(fldCreateDate), "1/1/01"}});
  ASSERT_EQ(result.rcMajor, 0) << result.rcShortText << " / " << result.rcLongText;
  EXPECT_EQ(result.rcMinor, id);
  EXPECT_EQ(Stored(id, fldTitle), "New title");
  // Two fields are posted, the title and the creation date, yet one save makes one change record.
  EXPECT_EQ(Count(tblLogChg), changes + 1) << "one change record";
  // The same edit session a second time with other values: used up, so
  // nothing is written, and the form is told it was saved already.
  result = Apply(ctx, {{"WRQ", Wrq(ctx, id)}, {"EDITID", editId}, {Form(fldTitle), "Again"}});
  // Major 6 is the family of edit-session refusals in these tests: minor 15 is a record changed by
  // another user, 16 an unknown edit session and 17 one already used for a save.
  EXPECT_EQ(result.rcMajor, 6);
  EXPECT_EQ(result.rcMinor, 17);
  EXPECT_EQ(result.rcShortText, "Form Already Saved");
  EXPECT_EQ(Stored(id, fldTitle), "New title");
  EXPECT_EQ(Count(tblLogChg), changes + 1);
  (void)updatedBy;
}

TEST_F(WebEditTest, TheSecondOfTwoEditorsIsToldTheRecordChangedAndNothingOfHisIsWritten) {
  const std::string first = Login(Folder->Users[0]);
  const std::string second = Login(Folder->Users[1]);
  const int id = MaxID();
  // Both forms must be open before the first save. A form opened after it would keep the new
  // stamp, and the second save would have nothing to be refused for.
  const std::string firstEdit = OpenForm(first, id);
  const std::string secondEdit = OpenForm(second, id);
  ASSERT_EQ(Apply(first, {{"WRQ", Wrq(first, id)}, {"EDITID", firstEdit}, {Form(fldTitle), "First"}}).rcMajor, 0);
  // Counted after the first save, so the check at the end shows that the refused save left no
  // change record either.
  const int64_t changes = Count(tblLogChg);
  const TWKIReturn result =
      Apply(second, {{"WRQ", Wrq(second, id)}, {"EDITID", secondEdit}, {Form(fldTitle), "Second"}});
  EXPECT_EQ(result.rcMajor, 6);
  EXPECT_EQ(result.rcMinor, 15);
  EXPECT_EQ(result.rcShortText, "Record Changed by Another User");
  EXPECT_EQ(Stored(id, fldTitle), "First");
  EXPECT_EQ(Count(tblLogChg), changes);
}

// Another user's save comes in while this save runs, at each statement it
// runs from its first read of the request's row to its commit: whichever
// comes first is stored, and the other is refused. Never are both stored,
// the later over a value its form never showed. The other save is a writer
// of its own that does not wait for the database.
TEST_F(WebEditTest, NoOtherSaveComesBetweenTheStampCheckAndTheWrite) {
  // Each round opens a fresh form, saves it and lets the other writer strike one statement later
  // than in the round before. The rounds end when the save has no statement left to strike at.
  const std::string ctx = Login(Folder->Users[0]);
  const int id = MaxID();
  TSession session("other");
  // The other write runs inside the save's own call, through the hook. If it waited for a lock
  // that the save holds, the save could not go on to release it, so it has to fail at once.
  session.SetBusyTimeout(std::chrono::milliseconds(0));
  TDatabase& other = OpenKestroDatabase(session, "Other", Folder->Server());
  // The hook searches the SQL text for this name, so it must be quoted and spelled as the
  // statements have it.
  const std::string log = QuoteIdent(other.StoredTableName(tblLog));
  TDatabase* database = nullptr;
  TWKIReturn found;
  // The hook has to sit on the connection the context itself saves with, so the connection is
  // taken from the context.
  RunContextCall(ctx, found, "test", [&](TWebUserContext& context) { database = context.Database(); });
  ASSERT_NE(database, nullptr);
  for (int at = 1;; ++at) {
    SCOPED_TRACE("the other save at statement " + std::to_string(at) + " after the row's first read");
    const std::string editId = OpenForm(ctx, id);
    const std::string mine = "Mine " + std::to_string(at), theirs = "Theirs " + std::to_string(at);
    const int64_t changes = Count(tblLogChg);
    int statements = 0;
    bool rowRead = false, committed = false, otherTried = false, otherStored = false;
    // The first SELECT on the request table counts as statement 1, so round 1 strikes at that
    // read. In round 3 the read counts 1, the next statement 2, and the one after it lets the
    // other writer in.
    database->SetStatementHook([&](const std::string& sql) {
      if (otherTried || committed) return;
      // rfind from position 0 tests for a prefix. Once the save commits or rolls back, the hook
      // stays idle, so statements run after the save are not counted.
      committed = sql.rfind("COMMIT", 0) == 0 || sql.rfind("ROLLBACK", 0) == 0;
      if (committed) return;
      if (!rowRead) {
        rowRead = sql.find("SELECT") != std::string::npos && sql.find(log) != std::string::npos;
        if (!rowRead) return;
      }
      if (++statements < at) return;
      // Set before the write, so the hook tries it once per round whether it succeeds or throws.
      otherTried = true;
      try {
        // The stamp moves along with the title, because the save finds another user's change by
        // the stamp; a new title alone would not look like a save.
        other.ExecSQL("UPDATE " + log + " SET " + QuoteIdent(fldTitle) + " = ?, " + QuoteIdent(fldUpdated) + " = " +
                          QuoteIdent(fldUpdated) + " + 1, " + QuoteIdent(fldUpdatedBy) + " = 'OTHER' WHERE " +
                          QuoteIdent(fldID) + " = ?",
                      {TValue(theirs), TValue(int64_t(id))});
        otherStored = true;
      } catch (const std::exception&) {
        // The database is held by the save: the other is refused.
      }
    });
    const TWKIReturn result = Apply(ctx, {{"WRQ", Wrq(ctx, id)}, {"EDITID", editId}, {Form(fldTitle), mine}});
    // The hook refers to this round's local variables, so it must be removed before they go out of
    // scope and before the next form is opened.
    database->SetStatementHook(nullptr);
    if (!otherTried) break;   // past the save's last statement
    const bool saved = result.rcMajor == 0;
    // The two flags must differ. Both true would mean that one save wrote over the other unseen,
    // both false that neither was stored.
    EXPECT_NE(saved, otherStored) << "exactly one of the two is stored: " << result.rcShortText;
    EXPECT_EQ(Stored(id, fldTitle), saved ? mine : theirs);
    EXPECT_EQ(Count(tblLogChg), changes + (saved ? 1 : 0));
    if (!saved) {
      EXPECT_EQ(result.rcShortText, "Record Changed by Another User");
    }
    // A bound for the loop, which otherwise ends only in a round where the hook finds no statement
    // to strike at.
    ASSERT_LT(at, 200);
  }
  session.CloseDatabase("Other");
}

// Another user saves the request while the form is being built, after its
// edit session kept the row's stamp: the form's fields are those of the row
// the stamp belongs to, so what the user sees is what the save checks.
TEST_F(WebEditTest, AFormShowsTheRowWhoseStampItsEditSessionKeeps) {
  const std::string first = Login(Folder->Users[0]);
  const std::string second = Login(Folder->Users[1]);
  const int id = MaxID();
  const std::string before = Stored(id, fldTitle);
  // The second user's form is opened first, while the row still has its old stamp, so that his
  // save inside the first user's call is accepted.
  const std::string secondEdit = OpenForm(second, id);
  TWKIReturn result;
  std::string shownTitle;
  RunContextCall(first, result, "test", [&](TWebUserContext& context) {
    GetEditInfo(context, id, "", result, nullptr);
    // A failed ASSERT in this lambda leaves just the lambda; the checks after RunContextCall still
    // run.
    ASSERT_EQ(result.rcMajor, 0) << result.rcShortText;
    const TWKIReturn saved =
        Apply(second, {{"WRQ", Wrq(second, id)}, {"EDITID", secondEdit}, {Form(fldTitle), "Saved meanwhile"}});
    ASSERT_EQ(saved.rcMajor, 0) << saved.rcShortText << " / " << saved.rcLongText;
    TWKIReturn cell;
    // The cell is asked for after the other user's save. It must still give the old title, as the
    // edit session keeps the old stamp: a new title under an old stamp would show the user one row
    // and check another.
    GetEditCell(context, 0, 0, cell, true);
    const auto lines = SplitLines(cell.rcValue);
    shownTitle = lines.size() > 1 ? lines[1] : std::string();
  });
  EXPECT_EQ(result.rcMajor, 0) << result.rcShortText;
  EXPECT_EQ(Stored(id, fldTitle), "Saved meanwhile");
  EXPECT_EQ(shownTitle, before) << "the fields were read after the stamp the form keeps";
}

TEST_F(WebEditTest, ForgedNumbersAndSessionsWriteNothing) {
  const std::string ctx = Login(Folder->Users[0]);
  const std::string other = Login(Folder->Users[1]);
  const int id = MaxID();
  const std::string editId = OpenForm(ctx, id);
  const std::string title = Stored(id, fldTitle);
  const int64_t changes = Count(tblLogChg);
  struct TCase {
    const char* Name;
    TPostedValues Posted;
    int Major, Minor;
  };
  // Each case has one thing wrong and the rest right, so the code tells which check refused it: 1
  // and 11 for a request number not encoded for this context, 6 and 16 for an edit session it does
  // not know.
  const TCase cases[] = {
      {"a number in the clear", {{"WRQ", std::to_string(id)}, {"EDITID", editId}, {Form(fldTitle), "x"}}, 1, 11},
      {"another context's number", {{"WRQ", Wrq(other, id)}, {"EDITID", editId}, {Form(fldTitle), "x"}}, 1, 11},
      {"an unknown edit session", {{"WRQ", Wrq(ctx, id)}, {"EDITID", "0123abcd"}, {Form(fldTitle), "x"}}, 6, 16},
      {"an edit session with a path", {{"WRQ", Wrq(ctx, id)}, {"EDITID", "../x"}, {Form(fldTitle), "x"}}, 6, 16},
  };
  for (const auto& c : cases) {
    const TWKIReturn result = Apply(ctx, c.Posted);
    EXPECT_EQ(result.rcMajor, c.Major) << c.Name;
    EXPECT_EQ(result.rcMinor, c.Minor) << c.Name;
  }
  // Checked once after the loop, which covers the four cases together: a write by one of them
  // would show in the title or in the count.
  EXPECT_EQ(Stored(id, fldTitle), title);
  EXPECT_EQ(Count(tblLogChg), changes);
}

TEST_F(WebEditTest, ARequiredFieldLeftEmptyFailsOnTheFormAndWritesNothing) {
  const std::string ctx = Login(Folder->Users[0]);
  const int before = MaxID();
  const int64_t changes = Count(tblLogChg);
  std::string focus;
  const TWKIReturn result = Apply(ctx, {{"WRQ", "-1"}, {Form(fldTitle), "No owner"}, {Form(fldOwner), ""}}, &focus);
  // The refusal names the field twice: the texts use its label for the user, while focus gives its
  // form name, so the page can put the cursor there.
  EXPECT_EQ(result.rcMajor, 5);
  EXPECT_EQ(result.rcMinor, 16);
  EXPECT_EQ(result.rcShortText, "Required Field: Owner");
  EXPECT_EQ(result.rcLongText, "The following field is required: Owner");
  EXPECT_EQ(focus, Form(fldOwner));
  // Neither a request nor a change record may be left behind by the refused save.
  EXPECT_EQ(MaxID(), before);
  EXPECT_EQ(Count(tblLogChg), changes);
}

TEST_F(WebEditTest, ANewRequestMovesPastAnIdTakenMeanwhile) {
  const std::string user = Folder->Users[0];
  const std::string ctx = Login(user);
  // The context's table has read the requests; another program adds one.
  TWKIReturn info;
  RunContextCall(ctx, info, "test", [&](TWebUserContext& context) { GetEditInfo(context, -1, "", info, nullptr); });
  const int taken = MaxID() + 1;
  // The row goes in by plain SQL, past the context, whose table has already read the requests and
  // cannot know of it. If the highest id was 40, this takes 41 and the save must end at 42.
  Folder->Exec(
      "INSERT INTO " + QuoteIdent(tblLog) + " (" + QuoteIdent(fldID) + ", " + QuoteIdent(fldTitle) + ") VALUES (?, ?)",
      {TValue(int64_t(taken)), TValue(std::string("Added elsewhere"))});
  const TWKIReturn result = Apply(ctx, {{"WRQ", "-1"}, {Form(fldTitle), "Mine"}, {Form(fldOwner), user}});
  ASSERT_EQ(result.rcMajor, 0) << result.rcShortText << " / " << result.rcLongText;
  EXPECT_EQ(result.rcMinor, taken + 1);
  EXPECT_EQ(Stored(taken, fldTitle), "Added elsewhere");
  EXPECT_EQ(Stored(taken + 1, fldTitle), "Mine");
}

TEST_F(WebEditTest, AGetOrAPostWithoutTheFormTokenSavesNothing) {
  const std::string ctx = Login(Folder->Users[0]);
  const int id = MaxID();
  const std::string editId = OpenForm(ctx, id);
  const std::string title = Stored(id, fldTitle);
  // The context, the number and the edit session are all genuine. What the request lacks is the
  // form token, so the token is what the POST is refused for.
  const std::string query = "CTX=" + UrlEncode(ctx) + "&WRQ=" + UrlEncode(Wrq(ctx, id)) + "&EDITID=" + editId + "&" +
                            Form(fldTitle) + "=Forged";
  for (const char* method : {"GET", "POST"}) {
    TWebRequest request;
    request.Method = method;
    request.Path = "/applyedit";
    if (std::string(method) == "GET") {
      request.Query = query;
    } else {
      request.Body = query;
      request.ContentType = "application/x-www-form-urlencoded";
    }
    request.MountPath = "/kestro/bin";
    // The fields are parsed from the query or the body, so this must come after those are set.
    request.ParseFields();
    TWebResponse response;
    DispatchWebRequest(request, response);
    // Just the POST is told that nothing was saved; a GET of this path goes on to another page, as
    // a later test shows.
    if (std::string(method) == "POST") {
      EXPECT_NE(response.Content.find("Not Saved"), std::string::npos);
    }
  }
  EXPECT_EQ(Stored(id, fldTitle), title);
}

TEST_F(WebEditTest, TheEditPageEscapesWhatItShows) {
  const std::string ctx = Login(Folder->Users[0]);
  const int id = MaxID();
  // Written by SQL so that the markup is stored exactly as it stands. It is not taken back, so
  // later tests on this request may meet markup in its title.
  Folder->Exec(
      "UPDATE " + QuoteIdent(tblLog) + " SET " + QuoteIdent(fldTitle) + " = ? WHERE " + QuoteIdent(fldID) + " = ?",
      {TValue("<script>x</script>\""), TValue(int64_t(id))});
  TWebRequest request;
  request.Method = "GET";
  request.Path = "/editrequest";
  request.Query = "CTX=" + UrlEncode(ctx) + "&WRQ=" + UrlEncode(Wrq(ctx, id));
  request.MountPath = "/kestro/bin";
  request.ParseFields();
  TWebResponse response;
  DispatchWebRequest(request, response);
  EXPECT_EQ(response.Content.find("<script>x</script>"), std::string::npos);
  // The escaped text must be there as well, since a page without the title would pass the check
  // above too.
  EXPECT_NE(response.Content.find("&lt;script&gt;x&lt;/script&gt;"), std::string::npos) << response.Content;
  EXPECT_NE(response.Content.find("name=\"EDITID\""), std::string::npos);
}

// A form whose layout holds a check box, a number, a date and the closer.
class WebEditLayoutTest : public ::testing::Test {
 protected:
  // The layout puts one check box, one number and one date on the form and leaves the second check
  // box off it, which the tests use as a field that a post must not reach.
  static void SetUpTestSuite() {
    Folder = new TWebServerFolder(3);
    Folder->AppendSystemIni(
        "\n[LogForm]\nCol0=status_;Marker1_;Number1_;Date1_\nCol1=owner_;closed_by_\n"
        "Col2=project_\nCol3=est_effort_\n");
  }
  static void TearDownTestSuite() {
    delete Folder;
    Folder = nullptr;
    // The layout is global and outlives the folder, so it has to be put back by hand.
    LayoutColumns.SetText(DefaultLayoutColumns);   // the next suites see the default form
  }
  void SetUp() override {
    Started = std::make_unique<TStartedExtension>(*Folder);
    ASSERT_EQ(Started->Result.rcMajor, 0) << Started->Result.rcLongText;
    TWKIReturn reload;
    // The settings are read again before the login, so that the forms follow the layout appended
    // to the ini file.
    WKIReloadSettings(reload);
    User = Folder->Users[0];
    Other = Folder->Users[1];
    Ctx = Login(User);
    // The tests of this class work on the same request, so each sets the fields its outcome
    // depends on and does not rely on what another test left.
    Id = int(Folder->Rows("SELECT MAX(" + QuoteIdent(fldID) + ") FROM " + QuoteIdent(tblLog))[0][0].AsInteger());
  }
  void TearDown() override { Started.reset(); }

  // Writes straight to the table, past the checks of the web layer. An empty TValue stores NULL. A
  // value the form is to show must be set before Form() is called.
  void Set(const std::string& field, const TValue& value) {
    Folder->Exec(
        "UPDATE " + QuoteIdent(tblLog) + " SET " + QuoteIdent(field) + " = ? WHERE " + QuoteIdent(fldID) + " = ?",
        {value, TValue(int64_t(Id))});
  }
  // Gives the value itself and not its text, so a test can tell NULL from 0. The row must exist,
  // as the first row is taken without a check.
  TValue Stored(const std::string& field) {
    return Folder->Rows(
        "SELECT " + QuoteIdent(field) + " FROM " + QuoteIdent(tblLog) + " WHERE " + QuoteIdent(fldID) + " = ?",
        {TValue(int64_t(Id))})[0][0];
  }
  // The form as the browser posts it unchanged: every field the form shows
  // with the value it shows (check boxes only when checked), and the edit
  // session.
  TPostedValues Form() {
    // Calling this opens a new edit session each time, and a session serves one save, so a test
    // that saves twice calls it twice. The form token is not among the fields; tests that post
    // over HTTP add FTK themselves.
    TPostedValues posted;
    TWKIReturn result;
    RunContextCall(Ctx, result, "test", [&](TWebUserContext& context) {
      GetEditInfo(context, Id, "", result, nullptr);
      const std::string value = result.rcValue;
      const size_t a = value.find('\r');
      posted.emplace_back("EDITID", value.substr(a + 1, value.find('\r', a + 1) - a - 1));
      // The first part of the value is the number of rows in the form's grid.
      const int rows = std::stoi(value.substr(0, a));
      auto add = [&](const TWKIReturn& cell) {
        // An empty slot answers with an error, and a field the user may not write has no form
        // name. Neither is something a browser would post.
        if (cell.rcMajor != 0 || cell.rcShortText.empty()) return;
        const std::string& v = cell.rcValue;
        const size_t b = v.find('\r');
        // The value shown is the middle part, between the message for a required field and what
        // follows, such as the choices of a list.
        const std::string shown = v.substr(b + 1, v.find('\r', b + 1) - b - 1);
        // The remainder by 20 is the kind of control, with layout flags in the rest: 1 and 20101
        // both give 1, 32 gives 12, and a check box gives 15.
        const int kind = cell.rcMinor % 20;
        if (kind == 15 && shown != "1") return;   // an unchecked box is not posted
        posted.emplace_back(cell.rcShortText, shown);
      };
      // A slot can hold a pair of fields side by side, so it is asked for its left and its right
      // half. Halves without a field are dropped by add.
      for (int r = 0; r < rows; ++r)
        for (int c = 0; c < 4; ++c)
          for (bool left : {true, false}) {
            TWKIReturn cell;
            GetEditCell(context, r, c, cell, left);
            add(cell);
          }
      // Blocks 0 and 1 are the ones below the grid that every request has; notes come from block 2
      // on and are left out of the post.
      for (int b = 0; b < 2; ++b) {
        TWKIReturn block;
        GetEditBlock(context, b, block);
        add(block);
      }
    });
    EXPECT_EQ(result.rcMajor, 0) << result.rcShortText;
    posted.emplace_back("WRQ", EncodeWorkRequestNumber(Ctx, std::to_string(Id)));
    posted.emplace_back("CTX", Ctx);
    return posted;
  }
  // Form names are the field names in upper case. A field already posted gets the new value in
  // place, another is added at the end, which is how the tests post fields that the form does not
  // offer.
  static void Put(TPostedValues& posted, const std::string& field, const std::string& value) {
    for (auto& [name, v] : posted)
      if (name == UpperCase(field)) {
        v = value;
        return;
      }
    posted.emplace_back(UpperCase(field), value);
  }
  // Leaves the field out altogether, which is how a browser posts a check box that is not checked.
  static void Drop(TPostedValues& posted, const std::string& field) {
    std::erase_if(posted, [&](const auto& entry) { return entry.first == UpperCase(field); });
  }
  // Posts the list as it stands. Unlike the Apply of the other class it adds no CTX, so the list
  // has to come from Form(), which has put it in.
  TWKIReturn Apply(const TPostedValues& posted, std::string* focus = nullptr) {
    std::string f;
    bool changed = false;
    TWKIReturn result;
    WKIApplyEdit(Ctx, posted, f, changed, result);
    if (focus) *focus = f;
    return result;
  }
  // The highest change id is the newest record. It needs at least one change record to be there.
  std::string LastChangeInfo() {
    return Folder
        ->Rows("SELECT " + QuoteIdent(fldChangeInfo) + " FROM " + QuoteIdent(tblLogChg) + " ORDER BY " +
               QuoteIdent(fldChangeID) + " DESC LIMIT 1")[0][0]
        .AsString();
  }

  static TWebServerFolder* Folder;
  std::unique_ptr<TStartedExtension> Started;
  std::string User, Other, Ctx;
  int Id = 0;
};

TWebServerFolder* WebEditLayoutTest::Folder = nullptr;

TEST_F(WebEditLayoutTest, FieldsLeftAloneStayAsStored) {
  const std::string marker = CustomMarkerPrefix + "1_", number = CustomNumberPrefix + "1_",
                    date = CustomDatePrefix + "1_";
  const double dateTime = EncodeDateTime(2024, 3, 5, 10, 30);
  // These values lose something on the form: the 0 is shown empty and the date without its 10:30.
  // Posting them back as shown must therefore count as no change, or the save would wipe what the
  // form cannot show.
  Set(number, TValue(0.0));
  Set(date, TValue(dateTime));
  Set(marker, TValue(int64_t(1)));
  TPostedValues posted = Form();
  Put(posted, fldTitle, "Only the title changes");
  const TWKIReturn result = Apply(posted);
  ASSERT_EQ(result.rcMajor, 0) << result.rcShortText << " / " << result.rcLongText;
  EXPECT_EQ(Stored(fldTitle).AsString(), "Only the title changes");
  EXPECT_FALSE(Stored(number).IsNull()) << "a float 0 shown empty stays 0";
  EXPECT_DOUBLE_EQ(Stored(number).AsFloat(), 0.0);
  EXPECT_NEAR(Stored(date).AsFloat(), dateTime, 1e-6) << "the date keeps its time";
  EXPECT_EQ(Stored(marker).AsInteger(), 1);
  const std::string info = LastChangeInfo();
  EXPECT_NE(info.find(fldTitle), std::string::npos) << info;
  // The change record tells about the title alone; a name of the other three in it would mean that
  // the save took them for changed.
  for (const std::string& field : {number, date, marker}) EXPECT_EQ(info.find(field), std::string::npos) << info;
}

TEST_F(WebEditLayoutTest, CheckBoxesNumbersAndDatesTakeWhatIsPosted) {
  // The first box is on the form and the second is not. Both are missing from the post, and the
  // save has to read that as unchecked for the one and as no statement for the other.
  const std::string marker = CustomMarkerPrefix + "1_", number = CustomNumberPrefix + "1_",
                    date = CustomDatePrefix + "1_", offForm = CustomMarkerPrefix + "2_";
  Set(marker, TValue(int64_t(1)));
  Set(offForm, TValue(int64_t(1)));
  Set(date, TValue(EncodeDateTime(2024, 3, 5, 10, 30)));
  TPostedValues posted = Form();
  Drop(posted, marker);   // unchecked
  Put(posted, number, "2.5");
  Put(posted, date, "4/7/24");
  const TWKIReturn result = Apply(posted);
  ASSERT_EQ(result.rcMajor, 0) << result.rcShortText << " / " << result.rcLongText;
  EXPECT_EQ(Stored(marker).AsInteger(), 0) << "an unchecked box is 0";
  EXPECT_EQ(Stored(offForm).AsInteger(), 1) << "a box not on the form keeps its value";
  EXPECT_DOUBLE_EQ(Stored(number).AsFloat(), 2.5);
  // The typed date is month first, so 4/7/24 is April 7. It replaces the day alone: the 10:30 of
  // the old value is kept.
  EXPECT_NEAR(Stored(date).AsFloat(), EncodeDateTime(2024, 4, 7, 10, 30), 1e-6);
}

TEST_F(WebEditLayoutTest, TheIdAndFieldsOffTheFormAreNeverWrittenFromAPost) {
  // The author is read before the post, to compare with afterwards.
  const std::string author = Stored(fldAuthor).AsString();
  TPostedValues posted = Form();
  Put(posted, fldID, "77777");
  Put(posted, fldAuthor, "MALLORY");             // not on this form
  Put(posted, fldDiscussCmt, "-5");              // never on a form
  Put(posted, fldUpdatedBy, "MALLORY");          // a stamp
  Put(posted, CustomMarkerPrefix + "2_", "1");   // a box off the form
  // Stored as 0 while 1 is posted, so a write from the post would show.
  Set(CustomMarkerPrefix + "2_", TValue(int64_t(0)));
  Put(posted, fldTitle, "Changed");
  // The save succeeds: fields that may not be written are passed over in silence, and the title
  // goes through.
  ASSERT_EQ(Apply(posted).rcMajor, 0);
  EXPECT_EQ(Stored(fldTitle).AsString(), "Changed");
  EXPECT_EQ(Stored(fldAuthor).AsString(), author);
  EXPECT_EQ(Stored(CustomMarkerPrefix + "2_").AsInteger(), 0);
  // Looks for the posted id itself, since a request moved or copied to it would not show in the
  // row under Id.
  EXPECT_EQ(
      Folder->Rows("SELECT COUNT(*) FROM " + QuoteIdent(tblLog) + " WHERE " + QuoteIdent(fldID) + " = 77777")[0][0]
          .AsInteger(),
      0);
  EXPECT_EQ(Stored(fldUpdatedBy).AsString(), User) << "stamped by the saver, not taken from the post";
}

TEST_F(WebEditLayoutTest, OnlyTheStoredCloserOrAnAdministratorCloses) {
  struct TCase {
    const char* Name;
    std::string StoredCloser, PostedCloser;
    int Major;
    std::string Short;
  };
  const std::vector<TCase> cases = {
      {"another person is the closer", Other, Other, 5, "Cannot Close"},
      {"naming oneself the closer on the form", Other, User, 5, "Cannot Close"},
      {"no closer stored", "", "", 5, "Cannot Close"},
      {"the stored closer", User, User, 0, ""},
  };
  // The request is opened again in each round, so that the rounds do not depend on their order and
  // the last case starts from an open request like the others.
  for (const auto& c : cases) {
    Set(fldStatus, TValue(std::string("Open")));
    Set(fldCloseDate, TValue());
    Set(fldClosedBy, c.StoredCloser.empty() ? TValue() : TValue(c.StoredCloser));
    TPostedValues posted = Form();
    Put(posted, fldStatus, "Closed");
    // In the second case the post names the user as closer while the database names someone else,
    // so the save must judge by the stored closer and not by the posted one.
    Put(posted, fldClosedBy, c.PostedCloser);
    const TWKIReturn result = Apply(posted);
    EXPECT_EQ(result.rcMajor, c.Major) << c.Name << ": " << result.rcShortText << " / " << result.rcLongText;
    if (c.Major == 5) {
      EXPECT_EQ(result.rcShortText, c.Short) << c.Name;
      EXPECT_EQ(Stored(fldStatus).AsString(), "Open") << c.Name;
    } else {
      EXPECT_EQ(Stored(fldStatus).AsString(), "Closed") << c.Name;
      EXPECT_FALSE(Stored(fldCloseDate).IsNull()) << c.Name;
    }
  }
}

TEST_F(WebEditLayoutTest, MemoStampsFollowTheText) {
  // One memo goes from empty to filled and the other is emptied, so both directions are seen in
  // one save: the first gets the user and a date, the second loses its author.
  Set(fldResolution, TValue());
  Set(fldResAuthor, TValue());
  Set(fldResUpdate, TValue());
  Set(fldDescAuthor, TValue(Other));
  TPostedValues posted = Form();
  Put(posted, fldResolution, "Fixed the driver.");
  Put(posted, fldDescription, "");
  const TWKIReturn result = Apply(posted);
  ASSERT_EQ(result.rcMajor, 0) << result.rcShortText << " / " << result.rcLongText;
  EXPECT_EQ(Stored(fldResolution).AsString(), "Fixed the driver.");
  EXPECT_EQ(Stored(fldResAuthor).AsString(), User);
  EXPECT_FALSE(Stored(fldResUpdate).IsNull());
  EXPECT_TRUE(Stored(fldDescAuthor).IsNull() || Stored(fldDescAuthor).AsString().empty());
}

TEST_F(WebEditLayoutTest, AFailedApplyShowsTheFormAgainWithWhatWasPosted) {
  Set(fldStatus, TValue(std::string("Open")));
  Set(fldCloseDate, TValue());
  // With another person as the stored closer, closing the request is sure to be refused.
  Set(fldClosedBy, TValue(Other));
  const std::string title = Stored(fldTitle).AsString();
  TPostedValues posted = Form();
  Put(posted, fldStatus, "Closed");
  Put(posted, fldTitle, "Typed <b>title</b>");
  // The dispatcher refuses a POST without the token, and Form() does not give one.
  posted.emplace_back("FTK", FormToken(Ctx));
  std::string body;
  // Names and values are both encoded, so a "&" or "=" in a value cannot split the body. The first
  // pair gets no "&" before it.
  for (const auto& [name, value] : posted) body += (body.empty() ? "" : "&") + UrlEncode(name) + "=" + UrlEncode(value);
  TWebRequest request;
  request.Method = "POST";
  request.Path = "/applyedit";
  request.Body = body;
  request.ContentType = "application/x-www-form-urlencoded";
  request.MountPath = "/kestro/bin";
  request.ParseFields();
  TWebResponse response;
  DispatchWebRequest(request, response);
  EXPECT_NE(response.Content.find("Cannot Close"), std::string::npos) << response.Content;
  // The refused form has to show what was typed, escaped, while the database keeps the old title.
  EXPECT_NE(response.Content.find("Typed &lt;b&gt;title&lt;/b&gt;"), std::string::npos);
  EXPECT_EQ(Stored(fldTitle).AsString(), title);
}

// Clearing the discussion from the form ends as a plain save: the marker
// goes, and the frame that follows carries no note type (it would open the
// form again for a new discussion).
TEST_F(WebEditLayoutTest, AClearCommandEndsAsAPlainSave) {
  {
    // The note is made through a session of its own, closed before the form is opened.
    TSession session("cleartest");
    TDatabase& database = OpenKestroDatabase(session, "ClearTest", Folder->Server());
    const int64_t note = AddRequestNote(database, Id, "let us talk", Other);
    // The note is stored first and then turned into a discussion by its type; the request is made
    // to point at it below, which is what opens the discussion.
    database.ExecSQL("UPDATE " + QuoteIdent(database.StoredTableName(tblLogCmt)) + " SET " +
                         QuoteIdent(fldCommentType) + " = ? WHERE " + QuoteIdent(fldID) + " = ? AND " +
                         QuoteIdent(fldCommentID) + " = ?",
                     {TValue(int64_t(ctDiscuss)), TValue(int64_t(Id)), TValue(note)});
    session.CloseDatabase("ClearTest");
    Set(fldDiscussCmt, TValue(note));
  }
  // Read back from the request, as the variable of the block above is gone.
  const int64_t note = Stored(fldDiscussCmt).AsInteger();
  TPostedValues posted = Form();
  const std::string field = NoteFieldName(note);
  posted.emplace_back(field + "DP_", "2026.12.01|" + Other);
  posted.emplace_back(field, "let us talk");
  posted.emplace_back(field + "T_", "D");
  // The command carries the negated note id: for note 7 it is "DC-7".
  posted.emplace_back("NOTETYPE", "DC" + std::to_string(-note));
  posted.emplace_back("FTK", FormToken(Ctx));
  std::string body;
  for (const auto& [name, value] : posted) body += (body.empty() ? "" : "&") + UrlEncode(name) + "=" + UrlEncode(value);
  const TWebResponse response = Followed(Post("/applyedit", body));
  // A 0 here means that the request has no open discussion.
  EXPECT_EQ(Stored(fldDiscussCmt).AsInteger(), 0);
  // The "&" right after "=" is what shows that the note type is empty.
  EXPECT_TRUE(Holds(response.Content, "NOTETYPE=&")) << response.Content;
}

// The page that follows a save of the request says "Saved"; a failed save,
// a GET and the form opened afresh say nothing of it.
TEST_F(WebEditLayoutTest, ASaveShowsASavedNoteOnThePageThatFollows) {
  // The request is put into a consistent open state, so that the checks on closing do not refuse
  // the saves meant to succeed.
  Set(fldStatus, TValue(std::string("Open")));
  Set(fldClosed, TValue(int64_t(0)));
  Set(fldCloseDate, TValue());
  const std::string wrq = UrlEncode(EncodeWorkRequestNumber(Ctx, std::to_string(Id)));
  const auto post = [&](const TPostedValues& posted) {
    std::string body;
    for (const auto& [name, value] : posted)
      body += (body.empty() ? "" : "&") + UrlEncode(name) + "=" + UrlEncode(value);
    return Followed(Post("/applyedit", body + "&FTK=" + Token(Ctx))).Content;
  };
  // The body frame's page of a work-request frame, as the browser loads it.
  const auto body = [](const std::string& frame) {
    const std::string start = "<frame src=\"";
    // The second frame is the body. If there is no frame at all, npos + 1 wraps to 0, the outer
    // search starts over from the beginning and also finds nothing, so the check below catches
    // both cases.
    const size_t at = frame.find(start, frame.find(start) + 1);
    if (at == std::string::npos) return "no body frame in " + frame;
    const std::string src = frame.substr(at + start.size(), frame.find('"', at + start.size()) - at - start.size());
    // The frame's address is split for Get: "workbody?CTX=1" becomes the path "/workbody" and the
    // query "CTX=1".
    const size_t query = src.find('?');
    return Get("/" + src.substr(0, query), src.substr(query + 1)).Content;
  };
  const std::string note = "class=\"savednote\" role=\"status\">Saved</div>";
  const struct {
    const char* Name;
    const std::string& Field;
    std::string Value;
    const char* PostReason;   // "VIEW": save and view
    bool Saved;
  } cases[] = {
      {"a save", fldTitle, "Saved once", "SAVE", true},
      {"a save and view", fldTitle, "Saved and viewed", "VIEW", true},
      {"a save that fails", fldOwner, "", "SAVE", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TPostedValues posted = Form();
    Put(posted, c.Field, c.Value);
    posted.emplace_back("POSTREASON", c.PostReason);
    const std::string answer = post(posted);
    // A good save answers with a frame whose body address ends in the SAVED mark; a refused one
    // answers with the form itself.
    EXPECT_EQ(Holds(answer, "&SAVED=1\" name=\"information\""), c.Saved) << answer;
    // So the note is looked for in the body frame's page after a good save, and in the answer
    // itself after a refused one.
    const std::string page = c.Saved ? body(answer) : answer;
    EXPECT_EQ(Holds(page, note), c.Saved) << page.substr(0, 3000);
    if (!c.Saved) continue;
    EXPECT_EQ(Stored(c.Field).AsString(), c.Value);
    // The view after "save and view", else the form.
    EXPECT_EQ(Holds(page, "name=\"EDITID\""), std::string(c.PostReason) != "VIEW");
  }
  // The note belongs to the save and not to the request: the same form opened by a plain GET must
  // not repeat it.
  EXPECT_FALSE(Holds(Get("/editrequest", "CTX=" + UrlEncode(Ctx) + "&WRQ=" + wrq).Content, note));
  EXPECT_FALSE(Holds(
      Get("/applyedit", "CTX=" + UrlEncode(Ctx) + "&WRQ=" + wrq + "&NEWWRQ=" + wrq + "&FROM=EDIT").Content, "SAVED=1"));
}

TEST_F(WebEditLayoutTest, EditSessionsAreKeptFew) {
  // Each Form() opens an edit session and none is saved, so five more than the limit are asked
  // for.
  for (int i = 0; i < MaxEditSessions + 5; ++i) Form();
  TWKIReturn result;
  int count = 0;
  RunContextCall(Ctx, result, "test", [&](TWebUserContext& context) { count = EditSessionCount(context); });
  EXPECT_LE(count, MaxEditSessions);
  // The lower bound rules out meeting the limit by dropping every session.
  EXPECT_GE(count, 1);
}

// ---- the notification of a web save at a real SMTP server ----

class WebEditMailTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Without the mail server nothing is built, Server stays null, and SetUp skips each test.
    // Deleting the null pointers at the end does nothing.
    if (!TSmtpTestServer::Available()) return;
    Server = new TSmtpTestServer;
    Folder = new TWebServerFolder(3);
    TIniMemo ini(Folder->Server() + "/KestroSys.ini");
    // The install's [Mail] section takes the test server.
    ini.WriteString("Mail", "NotifyType", std::to_string(mtSMTP));
    ini.WriteString("Mail", "SMTPServer", Server->Server());
    ini.WriteString("Mail", "SMTPTimout", "20");
    TVeskNotifications rules;
    TVeskNotify& rule = rules.AddItem();
    rule.SetSubject("Changed: ");
    rule.SetMailTo("ann@example.org");
    // With the title added, the subject is the rule's text, the request's id and its title, as the
    // first test of this class checks.
    rule.SetAddTitle(true);
    rules.SetEnabled(true);
    rules.SaveToIni(ini);
    rules.TouchUpdated(ini);
    // Server settings and rules are gathered in one ini object and written out here, before a test
    // starts the extension.
    ini.Flush();
  }
  static void TearDownTestSuite() {
    delete Folder;
    Folder = nullptr;
    delete Server;
    Server = nullptr;
  }
  void SetUp() override {
    // A skip leaves SetUp before Started is made; the test body does not run, and TearDown resets
    // a null pointer.
    if (!Server) GTEST_SKIP() << "/usr/bin/python3 has no aiosmtpd";
    Started = std::make_unique<TStartedExtension>(*Folder);
    ASSERT_EQ(Started->Result.rcMajor, 0) << Started->Result.rcLongText;
    // The server serves the whole suite, so mails of an earlier test are cleared to let a test
    // count its own.
    Server->Clear();
  }
  void TearDown() override { Started.reset(); }

  // Opens the form of the newest request as the user of the context (then
  // runs prepare in the context) and saves it with a new title.
  TWKIReturn SaveNewestWithTitle(const std::string& ctx, const std::string& title,
                                 const std::function<void(TWebUserContext&)>& prepare = {}) {
    // The new title must differ from the stored one, because the save is expected to report a
    // change.
    const int id =
        int(Folder->Rows("SELECT MAX(" + QuoteIdent(fldID) + ") FROM " + QuoteIdent(tblLog))[0][0].AsInteger());
    TWKIReturn result;
    std::string editId;
    RunContextCall(ctx, result, "test", [&](TWebUserContext& context) {
      GetEditInfo(context, id, "", result, nullptr);
      const size_t a = result.rcValue.find('\r');
      editId = result.rcValue.substr(a + 1, result.rcValue.find('\r', a + 1) - a - 1);
      // Runs after the form is open and before the save, in the same context, so it can disturb
      // the state that the save will find.
      if (prepare) prepare(context);
    });
    EXPECT_EQ(result.rcMajor, 0);
    std::string focus;
    bool changed = false;
    WKIApplyEdit(ctx,
                 {{"CTX", ctx},
                  {"WRQ", EncodeWorkRequestNumber(ctx, std::to_string(id))},
                  {"EDITID", editId},
                  {UpperCase(fldTitle), title}},
                 focus, changed, result);
    EXPECT_TRUE(changed);
    return result;
  }

  static TSmtpTestServer* Server;
  static TWebServerFolder* Folder;
  std::unique_ptr<TStartedExtension> Started;
};
TSmtpTestServer* WebEditMailTest::Server = nullptr;
TWebServerFolder* WebEditMailTest::Folder = nullptr;

TEST_F(WebEditMailTest, ASavedRequestIsMailedFromTheSavingUser) {
  const std::string user = Folder->Users[0];
  const std::string ctx = Login(user);
  const int id =
      int(Folder->Rows("SELECT MAX(" + QuoteIdent(fldID) + ") FROM " + QuoteIdent(tblLog))[0][0].AsInteger());
  // The expected sender is read from the user's own row, independent of the context's people
  // table.
  const std::string email = Folder
                                ->Rows("SELECT " + QuoteIdent(fldEmail) + " FROM " + QuoteIdent(tblPeople) + " WHERE " +
                                           QuoteIdent(fldLoginID) + " = ?",
                                       {TValue(user)})[0][0]
                                .AsString();
  // Another page left the people table on someone else's row.
  const TWKIReturn result = SaveNewestWithTitle(ctx, "Mailed title", [](TWebUserContext& context) {
    // If the sender were taken from whatever row the table stands on, the mail would now come from
    // the second user.
    ASSERT_TRUE(context.PeopleTable()->Locate(fldLoginID, {TValue(Folder->Users[1])}, loCaseInsensitive));
  });
  ASSERT_EQ(result.rcMajor, 0) << result.rcShortText << " / " << result.rcLongText;
  // The save leaves the mail to a queue, so the test waits for the queue to empty before it looks
  // at the server.
  ASSERT_TRUE(DrainWebMail(20000));
  const auto mails = Server->Mails();
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].RcptTo, std::vector<std::string>{"ann@example.org"});
  EXPECT_EQ(mails[0].MailFrom, email);
  // For request 12 the subject reads "Changed: 12 Mailed title".
  EXPECT_EQ(mails[0].Headers.at("subject"), "Changed: " + std::to_string(id) + " Mailed title");
  ASSERT_FALSE(mails[0].Parts.empty());
  // A prefix test, as the content type may go on with parameters such as the character set.
  EXPECT_EQ(mails[0].Parts[0].Type.rfind("text/html", 0), 0u) << "the user's notification template makes the body";
  EXPECT_NE(mails[0].Parts[0].Body.find("Mailed title"), std::string::npos) << mails[0].Parts[0].Body;
  EXPECT_EQ(mails[0].Parts[0].Body.find("../images/"), std::string::npos) << "no local pictures in a mail";
}

// A request the user's notification template cannot show is saved and not
// mailed.
TEST_F(WebEditMailTest, NoMailWithoutTheNotificationTemplate) {
  const TWKIReturn result = SaveNewestWithTitle(Login(Folder->Users[0]), "Not mailed", [](TWebUserContext& context) {
    context.Templates.NotifyTemplate = "missing-notify.htm";
  });
  ASSERT_EQ(result.rcMajor, 0) << result.rcShortText << " / " << result.rcLongText;
  // An empty mailbox proves something only after the queue has drained; before that the mail might
  // still be on its way.
  ASSERT_TRUE(DrainWebMail(20000));
  EXPECT_TRUE(Server->Mails().empty());
}

// ---- the view, header and close pages ----

TWebResponse GetPage(const std::string& path, const std::string& query) {
  // Runs the request through the dispatcher without an HTTP server. The query is taken as it
  // stands, so callers encode the values in it.
  TWebRequest request;
  request.Method = "GET";
  request.Path = path;
  request.Query = query;
  request.MountPath = "/kestro/bin";
  request.ParseFields();
  TWebResponse response;
  DispatchWebRequest(request, response);
  return response;
}

// The view names the fields as the user's first tab does.
TEST_F(WebEditTest, TheViewTakesTheFirstTabsLabels) {
  const std::string ctx = Login(Folder->Users[0]);
  const int id = MaxID();
  // The first tab's table must be open for its fields to have labels to change.
  GetPage("/tasklist", "CTX=" + UrlEncode(ctx) + "&TABNO=0");   // the first tab is open
  TWKIReturn result;
  RunContextCall(ctx, result, "test", [](TWebUserContext& context) {
    TFilterTable* first = context.TabList().GetTable(0);
    ASSERT_TRUE(first && first->Active());
    // The label is changed on this context's table alone, so finding it in the view shows where
    // the view takes it from. Its angle brackets check the escaping as well.
    first->FieldByName(fldStatus).SetDisplayLabel("State <of> it");
  });
  const TWebResponse view = GetPage("/workbody", "CTX=" + UrlEncode(ctx) + "&WRQ=" + UrlEncode(Wrq(ctx, id)));
  EXPECT_NE(view.Content.find("State &lt;of&gt; it"), std::string::npos) << view.Content.substr(0, 3000);
}

TEST_F(WebEditTest, TheViewHeaderAndClosePages) {
  const std::string ctx = Login(Folder->Users[0]);
  const int id = MaxID();
  const std::string title = Stored(id, fldTitle);
  const std::string c = "CTX=" + UrlEncode(ctx);
  struct TCase {
    const char* Name;
    std::string Path, Query;
    std::vector<std::string> Holds;
  };
  // The "<" after "Not Found" in the second case shows that a number in the clear is not repeated
  // to the user, while a well-encoded number without a request is named: "Not Found: 999999". On
  // the header page MODE picks the heading: 5 an edit, 4 a new request, 3 a view.
  const std::vector<TCase> cases = {
      {"the view of a request", "/workbody", c + "&WRQ=" + UrlEncode(Wrq(ctx, id)), {HtmlEscape(title)}},
      {"the view of a number in the clear",
       "/workbody",
       c + "&WRQ=" + std::to_string(id),
       {"Work Request Not Found<", "its link is not of this session"}},
      {"the view without a context", "/workbody", "WRQ=1", {"Session Expired"}},
      {"the header of an edit",
       "/workheader",
       c + "&WRQ=" + UrlEncode(Wrq(ctx, id)) + "&MODE=5",
       {"Edit Work Request " + std::to_string(id)}},
      {"the header of a new request", "/workheader", c + "&WRQ=-1&MODE=4", {"New Work Request"}},
      {"the header of a view",
       "/workheader",
       c + "&WRQ=" + UrlEncode(Wrq(ctx, id)) + "&MODE=3",
       {"Work Request " + std::to_string(id)}},
      {"the close page", "/close", c, {"top.close();"}},
      {"a new request's form", "/editrequest", c + "&WRQ=-1", {"name=\"EDITID\"", "applyedit", "New Work Request"}},
      {"a stale request's form",
       "/editrequest",
       c + "&WRQ=" + UrlEncode(Wrq(ctx, 999999)),
       {"Work Request Not Found: 999999"}},
  };
  for (const auto& k : cases) {
    const TWebResponse response = GetPage(k.Path, k.Query);
    for (const auto& part : k.Holds)
      EXPECT_NE(response.Content.find(part), std::string::npos) << k.Name << "\n" << response.Content.substr(0, 3000);
  }
}

TEST_F(WebEditTest, TheCellsOfTheForm) {
  const std::string ctx = Login(Folder->Users[0]);
  const int id = MaxID();
  TWKIReturn result;
  RunContextCall(ctx, result, "test", [&](TWebUserContext& context) {
    // The number -1 opens the form of a new request.
    GetEditInfo(context, -1, "", result, nullptr);
    ASSERT_EQ(result.rcLongText, "New Work Request");
    TWKIReturn cell;
    GetEditCell(context, 0, 0, cell, true);
    EXPECT_EQ(cell.rcMinor, 1);
    EXPECT_EQ(cell.rcShortText, UpperCase(fldTitle));
    GetEditCell(context, 0, 1, cell, true);
    EXPECT_EQ(cell.rcMinor, 32);
    // The search starts at 1 because a field without a required message has its first CR at 0. For
    // a text that begins with three CRs it finds the one at 1, so the two characters are the end
    // of the empty value and the end of a blank first choice.
    const size_t value = cell.rcValue.find('\r', 1);   // after the required message and the value
    EXPECT_EQ(cell.rcValue.substr(value, 2), "\r\r") << "a new request's list starts with a blank choice";
    GetEditCell(context, 0, 2, cell, true);
    // A slot without a field answers with -1, which callers read as empty.
    EXPECT_EQ(cell.rcMajor, -1);
    TWKIReturn block;
    GetEditBlock(context, 0, block);
    EXPECT_EQ(block.rcMinor, 20101);
    GetEditBlock(context, 2, block);
    // Blocks 0 and 1 belong to every request, so 2 would be the first note.
    EXPECT_EQ(block.rcMajor, -1) << "a new request has no notes";

    GetEditInfo(context, id, "N", result, nullptr);
    ASSERT_EQ(result.rcLongText, "Work Request " + std::to_string(id));
    int n = 0;
    // Walks the blocks up to the new note or to the first error. The check after the loop tells
    // which of the two ended it.
    for (;; ++n) {
      GetEditBlock(context, n, block);
      if (block.rcMajor != 0) break;
      if (block.rcShortText == "_COMMENTS0_") break;
    }
    EXPECT_EQ(block.rcShortText, "_COMMENTS0_") << "the new note asked for";
    // An ordinary block such as 20101 leaves 101 here; the block of the new note must leave at
    // least 10001.
    EXPECT_GE(block.rcMinor % 20000, 10001);
  });
  EXPECT_EQ(result.rcMajor, 0) << result.rcShortText;
}

TEST_F(WebEditLayoutTest, ASaveThatChangesNothingTellsNoChange) {
  Set(fldStatus, TValue(std::string("Open")));   // a request as the checks leave it
  Set(fldClosed, TValue(int64_t(0)));
  Set(fldCloseDate, TValue());
  TPostedValues posted = Form();
  std::string focus;
  // Starts as true, so a save that forgot to set it would fail the check below.
  bool changed = true;
  TWKIReturn result;
  WKIApplyEdit(Ctx, posted, focus, changed, result);
  ASSERT_EQ(result.rcMajor, 0) << result.rcShortText << " / " << result.rcLongText;
  EXPECT_FALSE(changed) << LastChangeInfo();
  // The second save gets a form of its own, as an edit session serves a single save.
  posted = Form();
  Put(posted, fldTitle, "Now changed");
  WKIApplyEdit(Ctx, posted, focus, changed, result);
  ASSERT_EQ(result.rcMajor, 0);
  EXPECT_TRUE(changed);
}

// A "Status changed" notification rule over web saves: the rule compares
// with the request as it was before the save, so only a save that changes
// the status mails; a save that changes nothing stores no change record.
class WebEditNotifyTest : public WebEditLayoutTest {
 protected:
  static void SetUpTestSuite() {
    // This hides the base's function of the same name, so the base must be called by hand to make
    // the folder. The teardown is inherited and deletes it.
    WebEditLayoutTest::SetUpTestSuite();
    TIniMemo ini(Folder->Server() + "/KestroSys.ini");
    // The install's [Mail] section takes the server.
    ini.WriteString("Mail", "NotifyType", std::to_string(mtSMTP));
    // No server needs to listen here: SetUp puts a sender of its own in place of the real one.
    ini.WriteString("Mail", "SMTPServer", "127.0.0.1");
    TVeskNotifications rules;
    TVeskNotify& rule = rules.AddItem();
    rule.SetSubject("Status changed");
    rule.SetMailTo("ann@example.org");
    rule.Conditions().AddValue(fldStatus, "").SetChanged(2);
    rules.SetEnabled(true);
    rules.SaveToIni(ini);
    rules.TouchUpdated(ini);
    ini.Flush();
  }
  void SetUp() override {
    // Set before the extension starts, so no mail can go to the real sender. The sender runs on
    // the queue's thread while the test reads the list, hence the lock.
    MailQueue().SetSender([this](const TMailJob& job) {
      std::lock_guard<std::mutex> guard(Lock);
      Subjects.push_back(job.Subject);
    });
    WebEditLayoutTest::SetUp();
  }
  void TearDown() override {
    // The extension is stopped first and the sender taken away after it, because the sender refers
    // to this object.
    WebEditLayoutTest::TearDown();
    MailQueue().SetSender(nullptr);
  }
  std::vector<std::string> Mailed() {
    EXPECT_TRUE(DrainWebMail(20000));
    std::lock_guard<std::mutex> guard(Lock);
    // Hands over the subjects and leaves the list empty, so each call gives the mails since the
    // call before.
    return std::exchange(Subjects, {});
  }
  int64_t ChangeRecords() {
    return Folder->Rows("SELECT COUNT(*) FROM " + QuoteIdent(tblLogChg))[0][0].AsInteger();
  }
  std::mutex Lock;
  std::vector<std::string> Subjects;
};

TEST_F(WebEditNotifyTest, AChangedRuleMailsOnlyASaveThatChangesTheField) {
  // Starts from an open request, so that the case which sets the status to "Waiting" is a real
  // change and the checks on closing have nothing to correct.
  Set(fldStatus, TValue(std::string("Open")));
  Set(fldClosed, TValue(int64_t(0)));
  Set(fldCloseDate, TValue());
  struct TCase {
    const char* Name;
    std::string Field, Value;   // empty field: the form as shown
    size_t Mails;
    int NewRecords;
  };
  // The title case stores a change record but mails nothing, since the rule looks at the status
  // alone. The last case posts the form again after the status change: a rule that compared with
  // anything older than this save's start would mail once more.
  const std::vector<TCase> cases = {
      {"unchanged", "", "", 0, 0},
      {"title", fldTitle, "Another title", 0, 1},
      {"status", fldStatus, "Waiting", 1, 1},
      {"unchanged again", "", "", 0, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Counted in each round, as the records of the earlier rounds stay in the table.
    const int64_t before = ChangeRecords();
    TPostedValues posted = Form();
    if (!c.Field.empty()) Put(posted, c.Field, c.Value);
    const TWKIReturn result = Apply(posted);
    ASSERT_EQ(result.rcMajor, 0) << result.rcShortText << " / " << result.rcLongText;
    if (!c.Field.empty()) {
      EXPECT_EQ(Stored(c.Field).AsString(), c.Value);
    }
    EXPECT_EQ(Mailed().size(), c.Mails);
    EXPECT_EQ(ChangeRecords() - before, c.NewRecords) << LastChangeInfo();
  }
}

// A page that saves a request whose rule mails someone never waits for the
// mail server: the page is answered while the mail is still held, and the
// mail goes once the server takes it.
TEST_F(WebEditNotifyTest, ASaveThatNotifiesIsAnsweredWhileTheMailWaits) {
  Set(fldStatus, TValue(std::string("Open")));
  Set(fldClosed, TValue(int64_t(0)));
  Set(fldCloseDate, TValue());
  std::atomic<bool> release{false};
  // Replaces the sender from SetUp with one that holds the mail until release is set, as a slow
  // server would.
  MailQueue().SetSender([this, &release](const TMailJob& job) {
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::lock_guard<std::mutex> guard(Lock);
    Subjects.push_back(job.Subject);
  });
  // An ASSERT that fails below leaves the test at once. The destructor then lets the sender go,
  // which would otherwise wait forever and block the end of the test.
  struct TRelease {
    std::atomic<bool>& Release;
    ~TRelease() { Release = true; }
  } released{release};
  TPostedValues posted = Form();
  Put(posted, fldStatus, "Waiting");
  const TWKIReturn result = Apply(posted);
  ASSERT_EQ(result.rcMajor, 0) << result.rcShortText << " / " << result.rcLongText;
  EXPECT_EQ(Stored(fldStatus).AsString(), "Waiting");
  // The save has returned with the mail still held, which is the point of the test: the page did
  // not wait for it.
  EXPECT_EQ(MailQueue().Pending(), 1);
  release = true;
  EXPECT_EQ(Mailed().size(), 1u);
}

TEST_F(WebEditTest, ManyUsersSaveAtOnceAndNoIdIsGivenTwice) {
  // More users than session slots: contexts are rolled out and in meanwhile.
  const int users = std::min<int>(14, int(Folder->Users.size()) - 1);
  std::vector<std::string> contexts;
  // The logins run one after another before the threads start, so that just the saves compete.
  for (int i = 0; i < users; ++i) contexts.push_back(Login(Folder->Users[size_t(i)]));
  const int before = MaxID();
  const int64_t changes = Count(tblLogChg);
  // Sized in advance: each thread writes to its own element, so no lock is needed as long as the
  // vector does not grow.
  std::vector<TWKIReturn> results(static_cast<size_t>(users));
  std::vector<std::thread> threads;
  for (int i = 0; i < users; ++i)
    threads.emplace_back([&, i] {
      TPostedValues posted = {{"CTX", contexts[size_t(i)]},
                              {"WRQ", "-1"},
                              {Form(fldTitle), "Parallel " + std::to_string(i)},
                              {Form(fldOwner), Folder->Users[size_t(i)]}};
      std::string focus;
      bool changed = false;
      WKIApplyEdit(contexts[size_t(i)], posted, focus, changed, results[size_t(i)]);
    });
  // The results may be read only after all threads have ended.
  for (auto& thread : threads) thread.join();
  std::set<int> ids;
  for (int i = 0; i < users; ++i) {
    EXPECT_EQ(results[size_t(i)].rcMajor, 0)
        << i << ": " << results[size_t(i)].rcShortText << " / " << results[size_t(i)].rcLongText;
    ids.insert(results[size_t(i)].rcMinor);
    // Each request must hold the title of the thread that was given its id, which would fail if
    // two saves had written to the same one.
    EXPECT_EQ(Stored(results[size_t(i)].rcMinor, fldTitle), "Parallel " + std::to_string(i));
  }
  // A set drops duplicates, so its size equals the number of users only if no id was given twice.
  // The highest id below also rules out gaps: 14 saves after 60 must end at 74.
  EXPECT_EQ(int(ids.size()), users);
  EXPECT_EQ(MaxID(), before + users);
  EXPECT_EQ(Count(tblLogChg), changes + users) << "one change record per save";
}

TEST_F(WebEditTest, AFieldProtectedForTheUserIsShownAsTextAndNeverWrittenFromAPost) {
  const std::string setProtection = "UPDATE " + QuoteIdent(tblRules) + " SET " + QuoteIdent(fldRuleProtected) +
                                    " = ? WHERE UPPER(" + QuoteIdent(fldRuleTableName) + ") = UPPER(?) AND UPPER(" +
                                    QuoteIdent(fldRuleFieldName) + ") = UPPER(?)";
  // The rule is changed before the login, so the context is made with the protection already in
  // place.
  Folder->Exec(setProtection, {TValue(int64_t(9)), TValue(tblLog), TValue(fldCoOwner)});
  // The folder is shared by the suite, so the destructor puts 0 back even when an ASSERT ends the
  // test early.
  struct TRestore {
    std::string Sql;
    ~TRestore() { Folder->Exec(Sql, {TValue(int64_t(0)), TValue(tblLog), TValue(fldCoOwner)}); }
  } restore{setProtection};
  const std::string ctx = Login(Folder->Users[0]);
  const int id = MaxID();
  const std::string coOwner = Stored(id, fldCoOwner);
  std::string editId;
  TWKIReturn result;
  RunContextCall(ctx, result, "test", [&](TWebUserContext& context) {
    GetEditInfo(context, id, "", result, nullptr);
    const size_t a = result.rcValue.find('\r');
    editId = result.rcValue.substr(a + 1, result.rcValue.find('\r', a + 1) - a - 1);
    TWKIReturn cell;
    // Asks for the field by name, wherever the layout puts it.
    SetupEditField(context, context.State<TWebEditState>().LogTable(), fldCoOwner, cell, 0, 0);
    EXPECT_EQ(cell.rcShortText, "") << "a protected field has no form name";
    EXPECT_EQ(cell.rcMinor, 16);
  });
  // The posted value must differ from the stored one, or the last check would hold even if the
  // field had been written.
  const std::string other = Folder->Users[2] == coOwner ? Folder->Users[3] : Folder->Users[2];
  // The title goes along to show that the save itself succeeds and just leaves the protected field
  // out.
  result = Apply(ctx, {{"WRQ", Wrq(ctx, id)}, {"EDITID", editId}, {Form(fldCoOwner), other}, {Form(fldTitle), "Kept"}});
  ASSERT_EQ(result.rcMajor, 0) << result.rcShortText << " / " << result.rcLongText;
  EXPECT_EQ(Stored(id, fldTitle), "Kept");
  EXPECT_EQ(Stored(id, fldCoOwner), coOwner);
}

// A new request's form shows a rule's default as its list spells it, and
// leaves out a default its field cannot take (stored before the rules
// window judged defaults): the form opens, the field empty.
TEST_F(WebEditTest, ANewRequestsFormLeavesOutADefaultItsFieldCannotTake) {
  const std::string setDefault = "UPDATE " + QuoteIdent(tblRules) + " SET " + QuoteIdent(fldRuleDefault) +
                                 " = ? WHERE UPPER(" + QuoteIdent(fldRuleTableName) + ") = UPPER(?) AND UPPER(" +
                                 QuoteIdent(fldRuleFieldName) + ") = UPPER(?)";
  // The old default is kept to be put back at the end. at(0) throws if the field has no rule, so
  // the test stops there and does not run against nothing.
  const std::string before = Folder->Rows("SELECT " + QuoteIdent(fldRuleDefault) + " FROM " + QuoteIdent(tblRules) +
                                              " WHERE UPPER(" + QuoteIdent(fldRuleFieldName) + ") = UPPER(?)",
                                          {TValue(fldPriority)})
                                 .at(0)[0]
                                 .AsString();
  struct TRestore {
    std::string Sql, Value;
    ~TRestore() { Folder->Exec(Sql, {TValue(Value), TValue(tblLog), TValue(fldPriority)}); }
  } restore{setDefault, before};
  // "9-Bogus" and "notadate" are not in the field's list and must show as empty; "3-medium"
  // differs from a choice in case alone and must show in the list's spelling.
  for (const auto& [stored, shown] : std::vector<std::pair<std::string, std::string>>{
           {"9-Bogus", ""}, {"3-medium", "3-Medium"}, {"notadate", ""}}) {
    SCOPED_TRACE(stored);
    Folder->Exec(setDefault, {TValue(stored), TValue(tblLog), TValue(fldPriority)});
    // A new login in each round gives a context made after the rule was changed.
    const std::string ctx = Login(Folder->Users[0]);
    TWKIReturn result;
    RunContextCall(ctx, result, "test", [&](TWebUserContext& context) {
      GetEditInfo(context, -1, "", result, nullptr);
      ASSERT_EQ(result.rcMajor, 0) << result.rcShortText;
      TWKIReturn cell;
      SetupEditField(context, context.State<TWebEditState>().LogTable(), fldPriority, cell, 0, 0);
      // The shown value is the part between the first two CRs, after the message for a required
      // field.
      const size_t a = cell.rcValue.find('\r');
      EXPECT_EQ(cell.rcValue.substr(a + 1, cell.rcValue.find('\r', a + 1) - a - 1), shown);
    });
  }
}

// ---- memos, stamps, the pages that follow a GET, the grid and the notes ----

// A memo posted back as the browser does (CR LF) is left alone, whatever line
// breaks it was stored with, and the form shows its lines without blank ones.
TEST_F(WebEditLayoutTest, AMemoLeftAloneKeepsItsLineBreaks) {
  Set(fldStatus, TValue(std::string("Open")));   // a request as the checks leave it
  Set(fldClosed, TValue(int64_t(0)));
  Set(fldCloseDate, TValue());
  Set(fldDescAuthor, TValue(Other));   // a stamped memo
  Set(fldDescDate, TValue(EncodeDateTime(2024, 3, 5, 10, 30)));
  // The two rounds store the same text with LF and with CR LF. The browser posts CR LF in both, so
  // the save has to compare the lines and not the bytes, or the first round would count as an
  // edit.
  for (const std::string stored : {"First line\nsecond line", "First line\r\nsecond line"}) {
    Set(fldDescription, TValue(stored));
    const std::string updated = Stored(fldUpdated).AsString();
    const TWebResponse page =
        GetPage("/editrequest",
                "CTX=" + UrlEncode(Ctx) + "&WRQ=" + UrlEncode(EncodeWorkRequestNumber(Ctx, std::to_string(Id))));
    // A browser drops one line feed right after the opening textarea tag, so the page puts one
    // there and the memo's own first line is kept. Both ways of storing must look the same here.
    EXPECT_TRUE(Holds(page.Content, ">\nFirst line\nsecond line</textarea>")) << page.Content;
    TPostedValues posted = Form();
    Put(posted, fldDescription, "First line\r\nsecond line");
    std::string focus;
    bool changed = true;
    TWKIReturn result;
    WKIApplyEdit(Ctx, posted, focus, changed, result);
    ASSERT_EQ(result.rcMajor, 0) << result.rcShortText << " / " << result.rcLongText;
    EXPECT_EQ(Stored(fldDescription).AsString(), stored);
    // The stamp must stay too; a new one would refuse another user's open form for a save that
    // changed nothing.
    EXPECT_EQ(Stored(fldUpdated).AsString(), updated);
    EXPECT_FALSE(changed) << LastChangeInfo();
  }
}

// The intake never stamps a request: one without _UPDATED is saved like any
// other, while an unknown edit session is still refused.
TEST_F(WebEditLayoutTest, ARequestNeverStampedCanBeSaved) {
  Set(fldUpdated, TValue());
  TPostedValues posted = Form();
  Put(posted, fldTitle, "Saved without a stamp");
  // The two posts differ in the edit session alone. The save must therefore tell a request without
  // a stamp from a session it does not know, though both leave it with no stamp to compare.
  TPostedValues forged = posted;
  Put(forged, "EDITID", "0123abcd");
  const TWKIReturn refused = Apply(forged);
  EXPECT_EQ(refused.rcMajor, 6);
  EXPECT_EQ(refused.rcMinor, 16);
  const TWKIReturn result = Apply(posted);
  ASSERT_EQ(result.rcMajor, 0) << result.rcShortText << " / " << result.rcLongText;
  EXPECT_EQ(Stored(fldTitle).AsString(), "Saved without a stamp");
}

// A GET of "/applyedit" saves nothing and goes on to the page that follows:
// the form with the note asked for, the flag page, or a new request.
TEST_F(WebEditTest, AGetOfTheApplyPageOpensWhatItNamesAndSavesNothing) {
  const std::string ctx = Login(Folder->Users[0]);
  const int id = MaxID();
  const std::string title = Stored(id, fldTitle);
  const int64_t changes = Count(tblLogChg);
  const std::string wrq = UrlEncode(Wrq(ctx, id));
  const std::string c = "CTX=" + UrlEncode(ctx);
  struct TCase {
    const char* Name;
    std::string Query;
    std::vector<std::string> Holds;
  };
  // The first case also carries a title, which must not be stored. The expected parts end in "&",
  // so that a longer value with the same beginning does not pass for the right one.
  const std::vector<TCase> cases = {
      {"a note",
       c + "&WRQ=" + wrq + "&NEWWRQ=" + wrq + "&NOTETYPE=N&FROM=VIEW&" + Form(fldTitle) + "=Forged",
       {"editrequest?CTX=", "WRQ=" + wrq + "&", "NOTETYPE=N&", "MODE=4"}},
      {"a discussion",
       c + "&WRQ=" + wrq + "&NEWWRQ=" + wrq + "&NOTETYPE=D&FROM=VIEW",
       {"editrequest?CTX=", "WRQ=" + wrq + "&", "NOTETYPE=D&"}},
      {"a flag", c + "&WRQ=" + wrq + "&NEWWRQ=" + wrq + "&NOTETYPE=F&FROM=VIEW", {"NOTETYPE=F&", "MODE=10"}},
      {"a new request", c + "&WRQ=-1&NEWWRQ=-1&NOTETYPE=&FROM=VIEW", {"editrequest?CTX=", "WRQ=-1&", "MODE=5"}},
      {"the flag page's cancel", c + "&WRQ=" + wrq + "&NEWWRQ=" + wrq + "&FROM=EDIT", {"WRQ=" + wrq + "&", "MODE="}},
  };
  for (const auto& k : cases) {
    const TWebResponse response = GetPage("/applyedit", k.Query);
    EXPECT_EQ(response.Status, 200) << k.Name;
    EXPECT_FALSE(Holds(response.Content, "Not Saved")) << k.Name;
    for (const auto& part : k.Holds)
      EXPECT_TRUE(Holds(response.Content, part)) << k.Name << ": " << part << "\n" << response.Content;
  }
  // Checked after the loop, so that it covers all the cases.
  EXPECT_EQ(Stored(id, fldTitle), title);
  EXPECT_EQ(Count(tblLogChg), changes);
}

// Every row of the form's grid has the same number of columns as the blocks
// below it span: an empty slot, a paired cell and a whole one are one cell.
TEST_F(WebEditLayoutTest, EveryRowOfTheFormSpansTheSameColumns) {
  const TWebResponse page = GetPage(
      "/editrequest", "CTX=" + UrlEncode(Ctx) + "&WRQ=" + UrlEncode(EncodeWorkRequestNumber(Ctx, std::to_string(Id))));
  const std::string& html = page.Content;
  const std::string start = "<table id=\"formgrid\" border=\"0\" cellspacing=\"2\" cellpadding=\"2\" width=\"100%\">";
  size_t at = html.find(start);
  ASSERT_NE(at, std::string::npos) << html;
  at += start.size();
  // The cells can hold tables of their own. The depth keeps those out, and just rows and cells at
  // depth 1, which belong to the grid, are counted.
  int depth = 1, columns = 0, rows = 0;
  while (depth > 0) {
    const size_t open = html.find('<', at);
    // An unclosed table runs out of tags and fails here, where the loop would otherwise not end.
    ASSERT_NE(open, std::string::npos);
    const size_t close = html.find('>', open);
    const std::string tag = LowerCase(html.substr(open + 1, close - open - 1));
    at = close + 1;
    // The tag's name ends at the first blank; a tag without attributes is taken whole.
    const std::string name = tag.substr(0, tag.find_first_of(" \t\n"));
    if (name == "table") ++depth;
    if (name == "/table") --depth;
    if (depth != 1) continue;
    if (name == "tr") columns = 0;
    if (name == "td" || name == "th") {
      const size_t span = tag.find("colspan=");
      // Skips the eight characters of "colspan=" and reads the digits, so colspan=3 counts 3 and a
      // cell without it counts 1. The number must stand without quotes, as atoi gives 0 at a
      // quote.
      columns += span == std::string::npos ? 1 : std::atoi(tag.c_str() + span + 8);
    }
    if (name == "/tr") {
      ++rows;
      EXPECT_EQ(columns, 4) << "row " << rows << "\n" << html;
    }
  }
  // A grid without rows would pass the check in the loop, so a number of rows is asked for as
  // well.
  EXPECT_GT(rows, 5);
}

// After a failed save the form shows the date the user typed.
TEST_F(WebEditLayoutTest, AFailedSaveShowsThePostedDate) {
  const std::string date = CustomDatePrefix + "1_";
  Set(date, TValue(EncodeDateTime(2024, 3, 5, 10, 30)));
  Set(fldStatus, TValue(std::string("Open")));
  Set(fldCloseDate, TValue());
  Set(fldClosedBy, TValue(Other));
  TPostedValues posted = Form();
  Put(posted, fldStatus, "Closed");   // refused: another person closes
  Put(posted, date, "4/7/24");
  posted.emplace_back("FTK", FormToken(Ctx));
  std::string body;
  for (const auto& [name, value] : posted) body += (body.empty() ? "" : "&") + UrlEncode(name) + "=" + UrlEncode(value);
  const TWebResponse response = Post("/applyedit", body);
  EXPECT_TRUE(Holds(response.Content, "Cannot Close"));
  EXPECT_TRUE(Holds(response.Content, "value=\"4/7/24\"")) << response.Content;
  // Script months count from 0, so April 7 is written with a 3.
  EXPECT_TRUE(Holds(response.Content, "new Date(2024, 3, 7)")) << "the spinner starts there too";
}

// A save refused with a message that holds markup characters shows the
// message escaped once on the form, and only there (no alert box tells it
// again).
TEST_F(WebEditLayoutTest, ARefusedSaveShowsItsMessageEscapedOnce) {
  TPostedValues posted = Form();
  Put(posted, CustomNumberPrefix + "1_", "<b>2&3");   // not a number: the save is refused
  posted.emplace_back("FTK", FormToken(Ctx));
  std::string body;
  for (const auto& [name, value] : posted) body += (body.empty() ? "" : "&") + UrlEncode(name) + "=" + UrlEncode(value);
  const std::string page = Post("/applyedit", body).Content;
  // Makes sure that the save was refused and the form shown, before the checks on the text mean
  // anything.
  ASSERT_TRUE(Holds(page, "images/error.gif")) << page;
  EXPECT_TRUE(Holds(page, "&quot;&lt;b&gt;2&amp;3&quot;")) << page;
  // Escaping twice would turn "&lt;" into "&amp;lt;". The last check looks for the message as a
  // script string, which is how an alert would hold it.
  EXPECT_FALSE(Holds(page, "&amp;lt;")) << page;
  EXPECT_FALSE(Holds(page, "&amp;quot;")) << page;
  EXPECT_FALSE(Holds(page, "\\x3cb>2&3")) << page;
}

// A save refused for what was typed (a number the field does not take, a
// required field emptied) shows the form again as posted. Another user's
// save that lands after the refusal, while the form is built again, is not
// written over by the next save from that form: it is refused as changed by
// another user, with the other user's value shown. With nobody else saving,
// the mended form stores.
TEST_F(WebEditLayoutTest, AFormShownAgainAsTypedIsJudgedAgainstWhatTheUserSaw) {
  struct TCase {
    const char* Name;
    std::string Field, Typed, Mended, Refusal;
    bool OtherSaves;
  };
  const std::string number = CustomNumberPrefix + "1_";
  const std::string owner = Stored(fldOwner).AsString();
  ASSERT_FALSE(owner.empty()) << "the request has an owner";
  const std::vector<TCase> cases = {
      {"a number the field does not take", number, "twelve", "12", "Invalid Value: ", true},
      {"a required field emptied", fldOwner, "", owner, "Required Field: ", true},
      {"nobody else saves", number, "twelve", "12", "Invalid Value: ", false},
  };
  const std::string other = Login(Other);
  // The hook must watch the connection this user's context saves with, to see when its save is
  // given up.
  TDatabase* database = nullptr;
  WithContext(Ctx, [&](TWebUserContext& context) { database = context.Database(); });
  ASSERT_NE(database, nullptr);
  const auto post = [&](const TPostedValues& posted) {
    std::string body;
    for (const auto& [name, value] : posted)
      body += (body.empty() ? "" : "&") + UrlEncode(name) + "=" + UrlEncode(value);
    return Post("/applyedit", body).Content;
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // The stored number differs from the typed "twelve" and from the mended 12, so the end of each
    // round shows clearly whether the save was written.
    Set(number, TValue(1.0));
    Set(fldTitle, TValue(std::string("Title both forms show")));
    // The case's name makes the title different in each round, so one left from an earlier round
    // cannot pass.
    const std::string theirs = std::string("Title saved by the other: ") + c.Name;
    TPostedValues posted = Form();
    posted.emplace_back("FTK", FormToken(Ctx));
    std::string otherEdit;
    WithContext(other, [&](TWebUserContext& context) {
      TWKIReturn info;
      GetEditInfo(context, Id, "", info, nullptr);
      // The edit session's id is the second line of the value, as in Form().
      otherEdit = SplitLines(info.rcValue).at(1);
    });

    // The other user's save comes after the refusal, before the form is
    // built again on what was typed.
    bool applied = false, otherSaved = false;
    // The refused save ends in a ROLLBACK, which sets applied. The next statement on this
    // connection belongs to building the form again, and there the other user's save comes in,
    // after the refusal and before the form is read.
    database->SetStatementHook([&](const std::string& sql) {
      if (otherSaved || !c.OtherSaves) return;
      if (!applied) {
        applied = sql == "ROLLBACK";
        return;
      }
      // Set before the save, so the other user saves once however many statements follow.
      otherSaved = true;
      std::string focus;
      bool changed = false;
      TWKIReturn saved;
      WKIApplyEdit(other,
                   {{"WRQ", EncodeWorkRequestNumber(other, std::to_string(Id))},
                    {"EDITID", otherEdit},
                    {"CTX", other},
                    {UpperCase(fldTitle), theirs}},
                   focus, changed, saved);
      EXPECT_EQ(saved.rcMajor, 0) << saved.rcShortText << " / " << saved.rcLongText;
    });
    Put(posted, c.Field, c.Typed);
    const std::string refused = post(posted);
    // Removed before the second post, which must run undisturbed.
    database->SetStatementHook(nullptr);
    ASSERT_TRUE(Holds(refused, c.Refusal)) << refused;
    EXPECT_EQ(otherSaved, c.OtherSaves);
    const size_t at = refused.find("name=\"EDITID\" value=\"");
    ASSERT_NE(at, std::string::npos) << refused;
    const size_t start = at + std::string("name=\"EDITID\" value=\"").size();
    // The page shown after the refusal carries an edit session's id of its own, and the next save
    // has to name that one.
    const std::string editId = refused.substr(start, refused.find('"', start) - start);

    // Mended and saved again from the form shown as typed.
    Put(posted, "EDITID", editId);
    Put(posted, c.Field, c.Mended);
    const std::string page = post(posted);
    // The second save sends the old title along with the mended field. If the form had taken the
    // new stamp when it was built again, that title would be written over the other user's without
    // a word.
    if (c.OtherSaves) {
      EXPECT_TRUE(Holds(page, "Record Changed by Another User")) << page;
      EXPECT_TRUE(Holds(page, "stored &quot;" + HtmlEscape(theirs) + "&quot;")) << page;
      EXPECT_EQ(Stored(fldTitle).AsString(), theirs) << "the other user's save stays";
      EXPECT_DOUBLE_EQ(Stored(number).AsFloat(), 1.0) << "nothing of the refused save is written";
    } else {
      EXPECT_FALSE(Holds(page, "Record Changed")) << page;
      EXPECT_EQ(Stored(fldTitle).AsString(), "Title both forms show");
      EXPECT_DOUBLE_EQ(Stored(number).AsFloat(), 12.0) << page;
    }
    // Holds in all three cases, also after the owner was posted empty.
    EXPECT_EQ(Stored(fldOwner).AsString(), owner);
  }
}

// The view through the user's print template: a text or RTF template's
// document is shown as text (escaped, its line breaks kept, no RTF control
// words), an HTML template's values come escaped from the report; no title
// becomes markup, whatever it holds.
TEST_F(WebEditTest, NoTitleBecomesMarkupInTheViewWhateverTheTemplate) {
  const std::string ctx = Login(Folder->Users[0]);
  // Takes the request below the newest one, so a row with that id has to exist.
  const int id = MaxID() - 1;
  const std::string stored = Stored(id, fldTitle);
  auto setTitle = [&](const std::string& title) {
    Folder->Exec(
        "UPDATE " + QuoteIdent(tblLog) + " SET " + QuoteIdent(fldTitle) + " = ? WHERE " + QuoteIdent(fldID) + " = ?",
        {TValue(title), TValue(int64_t(id))});
  };
  // Puts the first title back even if the test ends early, as the folder is shared by the suite.
  struct TRestore {
    std::function<void()> Undo;
    ~TRestore() { Undo(); }
  } restore{[&] { setTitle(stored); }};
  const std::string folder = Folder->Server() + "/Template/Print/";
  // Each stream is a temporary that closes at the end of its statement, so the templates are
  // complete on disk before a page is asked for.
  std::ofstream(folder + "Hostile.txt") << "Title: [_Title]\nId [_ID]\n";
  std::ofstream(folder + "Hostile.rtf") << "{\\rtf1\\ansi{\\fonttbl{\\f0\\fmodern Courier New;}}\n"
                                           "\\f0\\fs20 Title: [_Title]\\par\nId [_ID]\\par\n}\n";
  // The title stands in an attribute and in the text, so a quote as well as an angle bracket has
  // to be escaped.
  std::ofstream(folder + "Hostile.htm") << "<html><body><h2 title=\"[_Title]\">[_Title]</h2><p>Id [_ID]</p>"
                                           "</body></html>\n";
  struct TTitle {
    std::string Title;
    std::string Markup;   // what must never reach the page as it stands
    std::string Shown;    // the title's text as the page holds it
  };
  // The first title tries to leave an attribute, the second to start a script, the third to add an
  // attribute by single quotes, the fourth to close an RTF group early, and the last mixes both
  // kinds of line end.
  const TTitle titles[] = {
      {"\"><img src=x onerror=alert(1)>", "<img src=x", "&quot;&gt;&lt;img src=x onerror=alert(1)&gt;"},
      {"<script>alert(2)</script>", "<script>alert(2)", "&lt;script&gt;alert(2)&lt;/script&gt;"},
      {"' onmouseover='alert(3)' x='", "onmouseover='alert(3)'", "&#39; onmouseover=&#39;alert(3)&#39; x=&#39;"},
      {"}{\\rtf1 {\\*\\x <b>bold</b>}", "<b>bold</b>", "&lt;b&gt;bold&lt;/b&gt;"},
      {"first line\r\n<b>second</b> line\nthird", "<b>second</b>", "&lt;b&gt;second&lt;/b&gt; line"},
  };
  const std::string query = "CTX=" + UrlEncode(ctx) + "&WRQ=" + UrlEncode(Wrq(ctx, id));
  for (const char* name : {"Hostile.txt", "Hostile.rtf", "Hostile.htm"}) {
    TWKIReturn result;
    RunContextCall(ctx, result, "test", [&](TWebUserContext& context) { context.Templates.PrintTemplate = name; });
    const bool html = Holds(name, ".htm");
    for (const TTitle& t : titles) {
      SCOPED_TRACE(std::string(name) + ": " + t.Title);
      setTitle(t.Title);
      const std::string page = GetPage("/workbody", query).Content;
      EXPECT_FALSE(Holds(page, t.Markup)) << page;
      EXPECT_TRUE(Holds(page, t.Shown)) << page;
      // The id stands after the title in each template, so finding it shows that the title did not
      // cut off the rest of the document.
      EXPECT_TRUE(Holds(page, "Id " + std::to_string(id))) << page;
      // HTML stays a document; text and RTF are one escaped block that keeps
      // its lines and wraps long ones.
      EXPECT_EQ(Holds(page, "<h2 title=\""), html) << page;
      EXPECT_EQ(Holds(page, "<pre class=\"plaintext\" style=\"white-space: pre-wrap;"), !html) << page;
      // The font's name and the control words are part of the RTF template, and a conversion that
      // left them in would show them as text.
      EXPECT_FALSE(Holds(page, "Courier New")) << page;
      EXPECT_FALSE(Holds(page, "\\par")) << page;
      if (Holds(t.Title, "\n")) {
        // The title has one CR LF and one lone LF. The HTML view must write both as a break tag
        // after CR LF, the text view must write both as a plain LF.
        const std::string lines = html ? "first line\r\n<br>&lt;b&gt;second&lt;/b&gt; line\r\n<br>third</h2>"
                                       : "Title: first line\n&lt;b&gt;second&lt;/b&gt; line\nthird\nId ";
        EXPECT_TRUE(Holds(page, lines)) << page;
      }
    }
  }
}

// A view labels its own copy of the request: the edit form keeps the form's
// labels afterwards.
TEST_F(WebEditTest, AViewLeavesTheFormsLabelsAlone) {
  const std::string ctx = Login(Folder->Users[0]);
  const int id = MaxID();
  GetPage("/tasklist", "CTX=" + UrlEncode(ctx) + "&TABNO=0");
  TWKIReturn result;
  RunContextCall(ctx, result, "test", [](TWebUserContext& context) {
    context.TabList().GetTable(0)->FieldByName(fldStatus).SetDisplayLabel("Tab label");
  });
  const std::string query = "CTX=" + UrlEncode(ctx) + "&WRQ=" + UrlEncode(Wrq(ctx, id));
  // The view has to come first: the test asks whether it leaves its labels behind in the form
  // built after it.
  EXPECT_TRUE(Holds(GetPage("/workbody", query).Content, "Tab label"));
  const TWebResponse form = GetPage("/editrequest", query);
  // Shows that the page really is the form, as an error page would also be without the label.
  EXPECT_TRUE(Holds(form.Content, "name=\"EDITID\""));
  EXPECT_FALSE(Holds(form.Content, "Tab label")) << form.Content;
}

// Notes: the date as the desktop shows it, the last discussion note is the
// one a new discussion goes to, and a required note text is checked.
TEST_F(WebEditTest, NoteBlocksShowTheirDateRequirementAndTheLastDiscussion) {
  const int id = MaxID();
  // Of the five flags at the end just the third is 1, the one for a required field.
  const std::string insertRule = "INSERT INTO " + QuoteIdent(tblRules) + " (" + QuoteIdent(fldRuleTableName) + ", " +
                                 QuoteIdent(fldRuleFieldName) + ", " + QuoteIdent(fldRuleProtected) + ", " +
                                 QuoteIdent(fldRuleCharCase) + ", " + QuoteIdent(fldRuleRequired) + ", " +
                                 QuoteIdent(fldRuleCalendar) + ", " + QuoteIdent(fldRuleFlags) +
                                 ") VALUES (?, ?, 0, 0, 1, 0, 0)";
  Folder->Exec(insertRule, {TValue(tblLogCmt), TValue(fldComments)});
  // Removes the rules for the notes table again, as later tests use the same folder.
  struct TRestore {
    ~TRestore() {
      Folder->Exec("DELETE FROM " + QuoteIdent(tblRules) + " WHERE " + QuoteIdent(fldRuleTableName) + " = ?",
                   {TValue(tblLogCmt)});
    }
  } restore;
  std::vector<int64_t> discussions;
  {
    TSession session("notetest");
    TDatabase& database = OpenKestroDatabase(session, "NoteTest", Folder->Server());
    for (const char* text : {"first talk", "second talk"}) {
      // As in the test of the clear command, a note is stored first and then made a discussion by
      // its type. The ids are kept in order, so discussions[1] is the later one.
      const int64_t note = AddRequestNote(database, id, text, Folder->Users[1]);
      database.ExecSQL("UPDATE " + QuoteIdent(database.StoredTableName(tblLogCmt)) + " SET " +
                           QuoteIdent(fldCommentType) + " = ? WHERE " + QuoteIdent(fldID) + " = ? AND " +
                           QuoteIdent(fldCommentID) + " = ?",
                       {TValue(int64_t(ctDiscuss)), TValue(int64_t(id)), TValue(note)});
      discussions.push_back(note);
    }
    session.CloseDatabase("NoteTest");
  }
  const TValue date = Folder->Rows("SELECT " + QuoteIdent(fldCommentDate) + " FROM " + QuoteIdent(tblLogCmt) +
                                       " WHERE " + QuoteIdent(fldID) + " = ? AND " + QuoteIdent(fldCommentID) + " = ?",
                                   {TValue(int64_t(id)), TValue(discussions[1])})[0][0];
  const std::string ctx = Login(Folder->Users[0]);
  TWKIReturn result;
  RunContextCall(ctx, result, "test", [&](TWebUserContext& context) {
    // "D" asks for a discussion. As the request already has one, the form must lead to its last
    // note and not open a blank one.
    GetEditInfo(context, id, "D", result, nullptr);
    TWKIReturn block, last;
    // Goes through all blocks to the first error, and keeps the block of the second discussion for
    // the checks below.
    for (int n = 0;; ++n) {
      GetEditBlock(context, n, block);
      if (block.rcMajor != 0) break;
      if (block.rcShortText == NoteFieldName(discussions[1])) last = block;
      EXPECT_NE(block.rcShortText, NoteFieldName(0)) << "no second discussion block";
    }
    // The long text of a note's block is its date and its person, parted by "|".
    EXPECT_EQ(last.rcLongText, DateTimeToText(date.AsFloat()) + "|" + Folder->Users[1]);
    EXPECT_EQ(last.rcValue.substr(0, last.rcValue.find('\r')), "The Comments field is required.");
    EXPECT_EQ(context.State<TWebEditState>().FocusField, NoteFieldName(discussions[1]));
  });
  EXPECT_EQ(result.rcMajor, 0) << result.rcShortText;
  // The form is opened again without a note type. The page's own script must check the older note
  // too, so the rule holds for notes other than the one in focus.
  const TWebResponse form = GetPage("/editrequest", "CTX=" + UrlEncode(ctx) + "&WRQ=" + UrlEncode(Wrq(ctx, id)));
  EXPECT_TRUE(Holds(form.Content, "isEmpty(form." + NoteFieldName(discussions[0]) + ".value)")) << form.Content;
}

}   // namespace
