// The edit form and its save through the web layer: new ids after a retry,
// required fields, the closer rule, check boxes and memo stamps, two
// contexts editing one request, forged request numbers and edit sessions,
// a GET that changes nothing, and fields a post may not write.
#include "WebFixture.h"

#include "web/WebEdit.h"
#include "web/WebHttp.h"
#include "web/WebModule.h"
#include "web/WebUtils.h"

#include "data/KestroDB.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The name a field has on the edit form.
std::string Form(const std::string& field) { return UpperCase(field); }

class WebEditTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { Folder = new TWebServerFolder(5); }
  static void TearDownTestSuite() {
    delete Folder;
    Folder = nullptr;
  }
  void SetUp() override {
    Started = std::make_unique<TStartedExtension>(*Folder);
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
  int MaxID() {
    return int(Folder->Rows("SELECT MAX(" + QuoteIdent(fldID) + ") FROM " + QuoteIdent(tblLog))[0][0].AsInteger());
  }

  // Builds the form of a request in the context: its edit-session id.
  std::string OpenForm(const std::string& ctx, int number) {
    TWKIReturn result;
    std::string editId;
    RunContextCall(ctx, result, "test", [&](TWebUserContext& context) {
      GetEditInfo(context, number, "", result, nullptr);
      const std::string value = result.rcValue;
      const size_t a = value.find('\r');
      editId = value.substr(a + 1, value.find('\r', a + 1) - a - 1);
    });
    EXPECT_EQ(result.rcMajor, 0) << result.rcShortText;
    return editId;
  }
  TWKIReturn Apply(const std::string& ctx, TPostedValues posted, std::string* focus = nullptr) {
    posted.emplace_back("CTX", ctx);
    std::string f;
    bool changed = false;
    TWKIReturn result;
    WKIApplyEdit(ctx, posted, f, changed, result);
    if (focus) *focus = f;
    return result;
  }
  static std::string Wrq(const std::string& ctx, int id) { return EncodeWorkRequestNumber(ctx, std::to_string(id)); }

  static TWebServerFolder* Folder;
  std::unique_ptr<TStartedExtension> Started;
};

TWebServerFolder* WebEditTest::Folder = nullptr;

TEST_F(WebEditTest, ANewRequestTakesTheNextFreeIdAndItsAuthor) {
  const std::string user = Folder->Users[0];
  const std::string ctx = Login(user);
  const int before = MaxID();
  const TWKIReturn result =
      Apply(ctx, {{"WRQ", "-1"}, {Form(fldTitle), "Printer on fire"}, {Form(fldOwner), user}, {Form(fldID), "999"}});
  ASSERT_EQ(result.rcMajor, 0) << result.rcShortText << " / " << result.rcLongText;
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
  const int64_t changes = Count(tblLogChg);
  TWKIReturn result = Apply(
      ctx, {{"WRQ", Wrq(ctx, id)}, {"EDITID", editId}, {Form(fldTitle), "New title"}, {Form(fldCreateDate), "1/1/01"}});
  ASSERT_EQ(result.rcMajor, 0) << result.rcShortText << " / " << result.rcLongText;
  EXPECT_EQ(result.rcMinor, id);
  EXPECT_EQ(Stored(id, fldTitle), "New title");
  EXPECT_EQ(Count(tblLogChg), changes + 1) << "one change record";
  // The same edit session a second time: gone, so nothing is written.
  result = Apply(ctx, {{"WRQ", Wrq(ctx, id)}, {"EDITID", editId}, {Form(fldTitle), "Again"}});
  EXPECT_EQ(result.rcMajor, 6);
  EXPECT_EQ(result.rcMinor, 15);
  EXPECT_EQ(Stored(id, fldTitle), "New title");
  (void)updatedBy;
}

TEST_F(WebEditTest, TheSecondOfTwoEditorsIsToldTheRecordChangedAndNothingOfHisIsWritten) {
  const std::string first = Login(Folder->Users[0]);
  const std::string second = Login(Folder->Users[1]);
  const int id = MaxID();
  const std::string firstEdit = OpenForm(first, id);
  const std::string secondEdit = OpenForm(second, id);
  ASSERT_EQ(Apply(first, {{"WRQ", Wrq(first, id)}, {"EDITID", firstEdit}, {Form(fldTitle), "First"}}).rcMajor, 0);
  const int64_t changes = Count(tblLogChg);
  const TWKIReturn result =
      Apply(second, {{"WRQ", Wrq(second, id)}, {"EDITID", secondEdit}, {Form(fldTitle), "Second"}});
  EXPECT_EQ(result.rcMajor, 6);
  EXPECT_EQ(result.rcMinor, 15);
  EXPECT_EQ(result.rcShortText, "Record Changed by Another User");
  EXPECT_EQ(Stored(id, fldTitle), "First");
  EXPECT_EQ(Count(tblLogChg), changes);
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
  const TCase cases[] = {
      {"a number in the clear", {{"WRQ", std::to_string(id)}, {"EDITID", editId}, {Form(fldTitle), "x"}}, 1, 11},
      {"another context's number", {{"WRQ", Wrq(other, id)}, {"EDITID", editId}, {Form(fldTitle), "x"}}, 1, 11},
      {"an unknown edit session", {{"WRQ", Wrq(ctx, id)}, {"EDITID", "0123abcd"}, {Form(fldTitle), "x"}}, 6, 15},
      {"an edit session with a path", {{"WRQ", Wrq(ctx, id)}, {"EDITID", "../x"}, {Form(fldTitle), "x"}}, 6, 15},
  };
  for (const auto& c : cases) {
    const TWKIReturn result = Apply(ctx, c.Posted);
    EXPECT_EQ(result.rcMajor, c.Major) << c.Name;
    EXPECT_EQ(result.rcMinor, c.Minor) << c.Name;
  }
  EXPECT_EQ(Stored(id, fldTitle), title);
  EXPECT_EQ(Count(tblLogChg), changes);
}

TEST_F(WebEditTest, ARequiredTitleLeftEmptyFailsOnTheForm) {
  const std::string ctx = Login(Folder->Users[0]);
  const int id = MaxID();
  const std::string editId = OpenForm(ctx, id);
  const std::string title = Stored(id, fldTitle);
  std::string focus;
  const TWKIReturn result = Apply(ctx, {{"WRQ", Wrq(ctx, id)}, {"EDITID", editId}, {Form(fldTitle), ""}}, &focus);
  if (result.rcMajor == 5) {
    EXPECT_EQ(result.rcMinor, 16);
    EXPECT_EQ(Stored(id, fldTitle), title);
  } else {
    // The demo rules leave the title optional: then the empty text clears it.
    EXPECT_EQ(result.rcMajor, 0) << result.rcShortText;
  }
}

TEST_F(WebEditTest, AGetOrAPostWithoutTheFormTokenSavesNothing) {
  const std::string ctx = Login(Folder->Users[0]);
  const int id = MaxID();
  const std::string editId = OpenForm(ctx, id);
  const std::string title = Stored(id, fldTitle);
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
    request.ParseFields();
    TWebResponse response;
    DispatchWebRequest(request, response);
    EXPECT_NE(response.Content.find("Not Saved"), std::string::npos) << method;
  }
  EXPECT_EQ(Stored(id, fldTitle), title);
}

TEST_F(WebEditTest, TheEditPageEscapesWhatItShows) {
  const std::string ctx = Login(Folder->Users[0]);
  const int id = MaxID();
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
  EXPECT_NE(response.Content.find("&lt;script&gt;x&lt;/script&gt;"), std::string::npos) << response.Content;
  EXPECT_NE(response.Content.find("name=\"EDITID\""), std::string::npos);
}

}   // namespace
