// What lets the contexts' calls run side by side: each context's tabs on its
// own connection, and the keyed digests of the links safe and equal on every
// thread.
#include "WebFixture.h"

#include "data/FilterTable.h"
#include "web/WebList.h"
#include "web/WebNotes.h"
#include "web/WebPages.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <thread>

namespace {

// Two logins each open tab 0 inside their own context call. The table behind the tab must sit on
// that context's own connection, not on the owner's main database, and the pointers gathered from
// both calls must differ.
TEST(WebParallelCallsTest, AContextsTabsUseItsOwnConnection) {
  TWebServerFolder folder;
  TStartedExtension extension(folder);
  ASSERT_EQ(extension.Result.rcMajor, 0) << extension.Result.rcLongText;
  const std::string first = Login(folder.Users[0]);
  const std::string second = Login(folder.Users[1]);
  std::vector<TDatabase*> databases;
  for (const std::string& id : {first, second}) {
    TWKIReturn result;
    // Two results are checked: result tells whether the call on the context ran, info whether the
    // tab could be opened inside it.
    RunContextCall(id, result, "test: ", [&](TWebUserContext& context) {
      TWKIReturn info;
      TabItemsInfo(context, 0, info, true);
      ASSERT_EQ(info.rcMajor, 0) << info.rcLongText;
      ASSERT_NE(context.CurrentTable, nullptr);
      EXPECT_TRUE(context.CurrentTable->Active());
      EXPECT_EQ(context.CurrentTable->Database(), context.Database());
      EXPECT_NE(context.CurrentTable->Database(), &context.Owner().MainDatabase());
      databases.push_back(context.CurrentTable->Database());
    });
    ASSERT_EQ(result.rcMajor, 0) << result.rcLongText;
  }
  // A failed ASSERT in the lambda leaves only the lambda, so a context may have added no pointer;
  // the count must be checked before the two are indexed.
  ASSERT_EQ(databases.size(), 2u);
  EXPECT_NE(databases[0], databases[1]);
}

// The discussion marker of a request in the context's open tab.
std::string Indicators(TWebUserContext& context, int64_t requestId) {
  TWKIReturn info;
  TabItemsInfo(context, 0, info, true);
  EXPECT_EQ(info.rcMajor, 0) << info.rcLongText;
  TFilterTable& table = *context.CurrentTable;
  // The walk stops with the cursor on the matching row, because IndicatorText reads the marker
  // from the table's current row.
  for (table.First(); !table.Eof(); table.Next())
    if (table.FieldByName(fldID).AsInteger() == requestId) return IndicatorText(table);
  // ASSERT needs a void function, so a missing request is recorded here and an empty text
  // returned; substr(0, 1) of it is still valid and matches neither " " nor "X".
  ADD_FAILURE() << "request " << requestId << " is not in the tab";
  return {};
}

TEST(WebParallelCallsTest, TheOpenTabShowsTheContextsOwnNewDiscussion) {
  TWebServerFolder folder;
  TStartedExtension extension(folder);
  ASSERT_EQ(extension.Result.rcMajor, 0) << extension.Result.rcLongText;
  const std::string user = folder.Users[0];
  const auto rows = folder.Rows("SELECT MIN(" + QuoteIdent(fldID) + ") FROM " + QuoteIdent(tblLog) + " WHERE " +
                                    QuoteIdent(fldOwner) + " = ? AND " + QuoteIdent(fldClosed) + " = 0",
                                {TValue(user)});
  // MIN over no rows still yields one row, holding NULL, so the value is tested rather than the
  // number of rows.
  ASSERT_FALSE(rows[0][0].IsNull());
  const int64_t requestId = rows[0][0].AsInteger();
  // Notes left from the test data would set the marker from the start; they are deleted and the
  // discussion flag cleared so that the first look finds a blank.
  folder.Exec("DELETE FROM " + QuoteIdent(tblLogCmt) + " WHERE " + QuoteIdent(fldID) + " = ?", {TValue(requestId)});
  folder.Exec(
      "UPDATE " + QuoteIdent(tblLog) + " SET " + QuoteIdent(fldDiscussCmt) + " = 0 WHERE " + QuoteIdent(fldID) + " = ?",
      {TValue(requestId)});
  const std::string id = Login(user);
  auto call = [&](const std::function<void(TWebUserContext&)>& operation) {
    TWKIReturn result;
    RunContextCall(id, result, "test: ", operation);
    ASSERT_EQ(result.rcMajor, 0) << result.rcLongText;
  };
  // This look opens the tab before the note exists, so the last call shows whether a tab that is
  // already open picks up the context's own write.
  call([&](TWebUserContext& context) { EXPECT_EQ(Indicators(context, requestId).substr(0, 1), " "); });
  call([&](TWebUserContext& context) {
    TPostedFields posted{{"NOTETYPE", ""},
                         {NoteFieldName(0) + "DP_", ""},
                         {NoteFieldName(0), "let us talk"},
                         {NoteFieldName(0) + "T_", "D"}};
    TWKIReturn applied;
    ApplyNotes(context, int(requestId), posted, applied);
    EXPECT_EQ(applied.rcMajor, 0) << applied.rcLongText;
  });
  call([&](TWebUserContext& context) { EXPECT_EQ(Indicators(context, requestId).substr(0, 1), "X"); });
}

// The reference value, computed by OpenSSL directly. The digest is raw bytes that may include
// zeros, so the string is built with the length HMAC reports (32 for SHA-256).
std::string PlainHmac(const std::string& secret, const std::string& message) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(EVP_sha256(), secret.data(), int(secret.size()), reinterpret_cast<const unsigned char*>(message.data()),
       message.size(), digest, &length);
  return std::string(reinterpret_cast<const char*>(digest), length);
}

TEST(WebParallelCallsTest, KeyedDigestIsHmacOfTheCurrentSecretOnEveryThread) {
  // The secret is shared by the whole process, so it is put back at the end; the checks between
  // are EXPECTs, which let a failing case still reach that line.
  const std::string saved = WebSecret();
  struct TCase {
    std::string Secret, Purpose, Text;
  };
  const TCase cases[] = {
      {std::string(64, 'a'), "form", "context-1"},
      {std::string(64, 'a'), "wrq", ""},
      {std::string(64, 'b'), "form", "context-1"},   // a new secret keys anew
      {"short", "pad", std::string(1000, 'x')},
  };
  for (const TCase& c : cases) {
    SetWebSecret(c.Secret);
    // Purpose and text are joined by a newline before hashing, as in "form\ncontext-1"; an empty
    // text still leaves "wrq\n".
    const std::string expected = PlainHmac(c.Secret, c.Purpose + '\n' + c.Text);
    // This thread lives through every change of secret while the workers are new for each case, so
    // a key kept from an earlier case would show here: the first and third cases differ in the
    // secret alone.
    EXPECT_EQ(KeyedDigest(c.Purpose, c.Text), expected) << c.Secret.substr(0, 5) << " " << c.Purpose;
    std::vector<std::string> got(4);
    std::vector<std::thread> threads;
    // got has its full size before the threads start and each thread writes only its own element,
    // with i captured by value, so no lock is needed. The joins come before the results are read
    // and before the next SetWebSecret.
    for (size_t i = 0; i < got.size(); ++i)
      threads.emplace_back([&, i] {
        for (int k = 0; k < 50; ++k) got[i] = KeyedDigest(c.Purpose, c.Text);
      });
    for (auto& thread : threads) thread.join();
    for (const std::string& digest : got) EXPECT_EQ(digest, expected);
  }
  SetWebSecret(saved);
}

}   // namespace
