// The extension's start-up, the login, the user contexts and the call layer,
// called directly (no HTTP).
#include "WebFixture.h"
#include "WebPageCalls.h"

#include "data/IniMemo.h"
#include "data/StringList.h"
#include "data/VeskTabList.h"
#include "web/WebEdit.h"
#include "web/WebUtils.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <set>
#include <thread>

namespace {

std::string ReadFile(const std::string& name) {
  std::ifstream in(name);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// ---------------------------------------------------------------- start-up

TEST(WebStartupTest, ExtensionFolderBelowTheServerFolderFindsTheServer) {
  TWebServerFolder folder;
  TStartedExtension extension(folder);
  ASSERT_EQ(extension.Result.rcMajor, 0) << extension.Result.rcLongText;
  EXPECT_TRUE(Web.Started);
  EXPECT_EQ(Web.ServerFolder, folder.Server() + "/");
  EXPECT_EQ(Web.TemplateFolder, folder.Server() + "/Template/Print/");
  EXPECT_FALSE(Web.UseSQL);
  // The links' secret is made once, owner-only, and kept in the server folder.
  const auto key = std::filesystem::status(folder.Server() + "/KestroWeb.key");
  EXPECT_EQ(key.permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_EQ(WebSecret().size(), 64u);
  // The trace lies in the private folder, never beside the library.
  EXPECT_TRUE(std::filesystem::exists(folder.Sub("private") + "/KestroWeb/trace.txt"));
  EXPECT_FALSE(std::filesystem::exists(folder.ExtensionFolder + "/trace.txt"));
}

TEST(WebStartupTest, ServerPathEqualToTheDefaultIsWrittenBackEmpty) {
  TWebServerFolder folder;
  folder.WriteWebIni("[Settings]\nServerPath=" + folder.Server() + "/\n");
  TStartedExtension extension(folder);
  ASSERT_EQ(extension.Result.rcMajor, 0) << extension.Result.rcLongText;
  TIniMemo ini(folder.ExtensionFolder + "/Kestroweb.ini");
  EXPECT_EQ(ini.ReadString("Settings", "ServerPath", "unset"), "");
}

TEST(WebStartupTest, FailuresGiveTheStartupResult) {
  struct TCase {
    const char* Name;
    std::function<void(TWebServerFolder&)> Spoil;
    const char* Expected;   // part of rcLongText
  };
  const TCase cases[] = {
      {"no settings file", [](TWebServerFolder& f) { std::filesystem::remove(f.Server() + "/KestroSys.ini"); },
       "Kestro Server Config file not found: "},
      {"server folder missing",
       [](TWebServerFolder& f) { f.WriteWebIni("[Settings]\nServerPath=" + f.Sub("nowhere") + "\n"); },
       "Kestro Server Config file not found: "},
      {"database will not open",
       [](TWebServerFolder& f) { std::ofstream(f.Server() + "/Kestro.db", std::ios::trunc) << "not a database"; },
       "Database Error"},
      {"table Contexts cannot be made",
       [](TWebServerFolder& f) {
         // A name taken by an index: the table cannot be created under it.
         f.Exec("DROP TABLE Contexts");
         f.Exec("CREATE INDEX Contexts ON " + QuoteIdent(tblPeople) + " (" + QuoteIdent(fldFirstName) + ")");
       },
       "Context Table"},
      {"SQL server asked by the extension's settings",
       [](TWebServerFolder& f) { f.WriteWebIni("[Settings]\nUseSQL=1\n"); }, "SQL"},
      {"half-filled SQL settings",
       [](TWebServerFolder& f) {
         TIniMemo ini(f.Server() + "/KestroSys.ini");
         ini.WriteString("Settings", "UseSQL", "1");
         ini.WriteString("MSSQL", "UserName", "sa");
         ini.Flush();
       },
       "SQL settings are not valid or not initialized."},
      {"unknown SQL server kind",
       [](TWebServerFolder& f) {
         TIniMemo ini(f.Server() + "/KestroSys.ini");
         ini.WriteString("Settings", "UseSQL", "1");
         ini.WriteString("Settings", "DriverType", "3");
         ini.WriteString("MSSQL", "ServerName", "SRV");
         ini.Flush();
       },
       "SQL settings are not valid or not initialized."},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TWebServerFolder folder(0);
    c.Spoil(folder);
    TStartedExtension extension(folder);
    EXPECT_EQ(extension.Result.rcMajor, 2);
    EXPECT_EQ(extension.Result.rcMinor, 1);
    EXPECT_EQ(extension.Result.rcShortText, "Application Exception");
    EXPECT_NE(extension.Result.rcLongText.find(c.Expected), std::string::npos) << extension.Result.rcLongText;
    EXPECT_FALSE(Web.Started);
    // Every call answers with the start-up's result.
    TWKIReturn result;
    WKICreateContext("ANYONE", "x", result);
    EXPECT_EQ(result.rcMajor, 2);
    EXPECT_EQ(result.rcLongText, extension.Result.rcLongText);
  }
}

TEST(WebStartupTest, SampleDatabaseOnlyWhenItsSettingsFileExists) {
  TWebServerFolder folder(0);
  folder.WriteWebIni("[Settings]\nUseSampleDB=1\n");
  {
    TStartedExtension extension(folder);
    ASSERT_EQ(extension.Result.rcMajor, 0) << extension.Result.rcLongText;
    EXPECT_EQ(SystemIniFile, folder.Server() + "/KestroSys.ini");
  }
  std::filesystem::copy_file(folder.Server() + "/KestroSys.ini", folder.Server() + "/Sample.ini");
  TStartedExtension extension(folder);
  ASSERT_EQ(extension.Result.rcMajor, 0) << extension.Result.rcLongText;
  EXPECT_EQ(SystemIniFile, folder.Server() + "/Sample.ini");
}

TEST(WebStartupTest, HostileMessagesAreEscapedOnTheErrorPage) {
  TWebServerFolder folder(0);
  folder.WriteWebIni("[Settings]\nServerPath=" + folder.Sub("<script>x</script>") + "\n");
  TStartedExtension extension(folder);
  EXPECT_EQ(extension.Result.rcMajor, 2);
  EXPECT_EQ(extension.Result.rcLongText.find("<script>"), std::string::npos);
  EXPECT_NE(extension.Result.rcLongText.find("&lt;script&gt;"), std::string::npos);
}

// ---------------------------------------------------------------- login

class WebLoginTest : public ::testing::Test {
 protected:
  TWebServerFolder Folder;
  TStartedExtension Extension{Folder};
};

TEST_F(WebLoginTest, RefusalsWriteNoContext) {
  ASSERT_EQ(Extension.Result.rcMajor, 0) << Extension.Result.rcLongText;
  struct TCase {
    std::string User, Password;
    int Minor;
  };
  const TCase cases[] = {
      {Folder.Users[0], "wrong", 4},
      {"NOBODY", WebTestPassword, 4},
      {"", "", 4},
      {Folder.Inactive[0], WebTestPassword, 4},
      {Folder.NoWebAccess, WebTestPassword, 23},
      {"EVE\n15 Dec 2026 10:00:00  Login Done: ADMIN", WebTestPassword, 4},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.User);
    TWKIReturn result;
    WKICreateContext(c.User, c.Password, result);
    EXPECT_EQ(result.rcMajor, 1);
    EXPECT_EQ(result.rcMinor, c.Minor);
    EXPECT_EQ(result.rcValue, "");
  }
  EXPECT_EQ(Folder.ContextRows(), 0);
  const std::string trace = ReadFile(Folder.Sub("private") + "/KestroWeb/trace.txt");
  EXPECT_EQ(trace.find(WebTestPassword), std::string::npos);
  // A user id cannot forge a line of the trace.
  EXPECT_EQ(trace.find("\n15 Dec 2026 10:00:00  Login Done: ADMIN"), std::string::npos);
  EXPECT_NE(trace.find("Login Failed: EVE15 Dec 2026"), std::string::npos);
}

TEST_F(WebLoginTest, LoginMakesARandomContextThatNamesTheUser) {
  const std::string user = Folder.Users[0];
  // Typed in another case: the row keeps what was typed, the context the stored id.
  const std::string typed = LowerCase(user);
  const std::string id = Login(typed);
  EXPECT_EQ(id.size(), 26u);
  EXPECT_NE(id, NoContext);
  EXPECT_NE(Login(user), id);
  const auto rows = Folder.Rows("SELECT Login_ID_, Tab_No_ FROM Contexts WHERE Context_ID_ = ?", {TValue(id)});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0].AsString(), typed);

  TWKIReturn result;
  WKIGetUserFromContext(id, result);
  ASSERT_EQ(result.rcMajor, 0) << result.rcLongText;
  EXPECT_EQ(result.rcValue, user);
  EXPECT_FALSE(result.rcLongText.empty());
  // The trace never holds the whole id.
  const std::string trace = ReadFile(Folder.Sub("private") + "/KestroWeb/trace.txt");
  EXPECT_EQ(trace.find(id), std::string::npos);
  EXPECT_NE(trace.find(id.substr(0, 6)), std::string::npos);
}

TEST_F(WebLoginTest, TabsAndSettingsOfTheUser) {
  const std::string id = Login(Folder.Users[0]);
  TWKIReturn result;
  WKITabList(id, result);
  ASSERT_EQ(result.rcMajor, 0);
  EXPECT_EQ(result.rcShortText, "User tabs");
  std::vector<std::string> values;
  for (size_t start = 0, end; (end = result.rcValue.find('\r', start)) != std::string::npos; start = end + 1)
    values.push_back(result.rcValue.substr(start, end - start));
  EXPECT_GT(values.size(), 3u);
  EXPECT_EQ(values.size() % 3, 0u);
  EXPECT_EQ(values[1], "0");
  const TWKIUserSettings settings = WKIGetUserSettings(id);
  EXPECT_TRUE(settings.CanEdit);
  EXPECT_TRUE(settings.DefaultToEdit);
  EXPECT_EQ(settings.ListLines, "20");
}

TEST_F(WebLoginTest, ForgedOrLoggedOutContextsAreRefused) {
  const std::string id = Login(Folder.Users[0]);
  // The last character changed (never to itself).
  const std::string otherLast = id.substr(0, id.size() - 1) + (id.back() == 'x' ? "y" : "x");
  for (const std::string& forged :
       {std::string(NoContext), std::string(""), otherLast, id + "a", std::string("' OR 1=1 --")}) {
    TWKIReturn result;
    WKIGetUserFromContext(forged, result);
    EXPECT_EQ(result.rcMajor, 4) << forged;
  }
  TWKIReturn result;
  WKIDeleteContext(id, result);
  EXPECT_EQ(result.rcMajor, 0);
  EXPECT_EQ(Folder.ContextRows(), 0);
  WKIGetUserFromContext(id, result);
  EXPECT_EQ(result.rcMajor, 4);
  EXPECT_EQ(result.rcShortText.find(id), std::string::npos);   // only a prefix is shown
}

TEST(WebSessionSlotsTest, TheSiteSetsHowManyContextsHoldASession) {
  TWebServerFolder folder;
  folder.WriteWebIni("[Settings]\nServerPath=\nContextLife=10\nMaxSessions=12\n");
  TStartedExtension extension(folder);
  ASSERT_EQ(extension.Result.rcMajor, 0) << extension.Result.rcLongText;
  EXPECT_EQ(SessionSlotCount(), 12);
  for (size_t i = 0; i < 12; ++i) Login(folder.Users[i]);
  EXPECT_EQ(Web.UserContexts->Count(), 12);   // none rolled out to make room
}

TEST_F(WebLoginTest, ShutdownRefusesCalls) {
  const std::string id = Login(Folder.Users[0]);
  Folder.AppendSystemIni("\n[Database Admin]\nShutDown=1\n");
  TWKIReturn result;
  WKIGetUserFromContext(id, result);
  EXPECT_EQ(result.rcMajor, 1);
  EXPECT_EQ(result.rcMinor, 18);
  EXPECT_EQ(result.rcLongText, "Pelmora Kestro has been shutdown.");
  WKICreateContext(Folder.Users[1], WebTestPassword, result);
  EXPECT_EQ(result.rcMinor, 18);
}

// ---------------------------------------------------------------- contexts

class WebContextTest : public WebLoginTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(Extension.Result.rcMajor, 0) << Extension.Result.rcLongText;
    SetContextClock([this] { return Now.load(); });
  }
  TWebUserContexts& Contexts() { return *Web.UserContexts; }
  void Advance(double minutes) { Now.store(Now.load() + minutes / 1440.0); }
  TWKIReturn User(const std::string& id) {
    TWKIReturn result;
    WKIGetUserFromContext(id, result);
    return result;
  }
  std::atomic<TDateTime> Now{46000.25};
};

TEST_F(WebContextTest, RolledOutAndBackIn) {
  const std::string id = Login(Folder.Users[0]);
  EXPECT_EQ(Contexts().Count(), 1);
  Contexts().DoCleanup(false, false, -1);
  EXPECT_EQ(Contexts().Count(), 0);
  const TWKIReturn result = User(id);
  EXPECT_EQ(result.rcMajor, 0);
  EXPECT_EQ(result.rcValue, Folder.Users[0]);
  EXPECT_EQ(Contexts().Count(), 1);
}

TEST_F(WebContextTest, ExpiresAtExactlyContextLife) {
  const std::string early = Login(Folder.Users[0]);
  const std::string late = Login(Folder.Users[1]);
  Contexts().DoCleanup(false, false, -1);
  Advance(9);
  EXPECT_EQ(User(early).rcMajor, 0);   // nine minutes: alive
  Advance(1);
  EXPECT_EQ(User(late).rcMajor, 4);   // ten minutes without action: gone
  EXPECT_EQ(Folder.Rows("SELECT COUNT(*) FROM Contexts WHERE Context_ID_ = ?", {TValue(late)})[0][0].AsInteger(), 0);
  // A context in memory that expired goes with the next cleanup.
  Advance(10);
  Contexts().DoCleanup(false, false, -1);
  EXPECT_EQ(Contexts().Count(), 0);
  EXPECT_EQ(Folder.ContextRows(), 0);
}

// A context held in memory is tested for its age at every call, not only by
// the cleanup.
TEST_F(WebContextTest, AnIdleContextInMemoryEndsAtItsNextCall) {
  const std::string id = Login(Folder.Users[0]);
  Advance(9);
  EXPECT_EQ(User(id).rcMajor, 0);
  Advance(10);
  ASSERT_EQ(Contexts().Count(), 1);
  EXPECT_EQ(User(id).rcMajor, 4);
  EXPECT_EQ(Contexts().Count(), 0);
  EXPECT_EQ(Folder.ContextRows(), 0);
}

// The cleanup that waits 300 seconds between runs counts them from the last
// run, not from the last call that asked for one.
TEST_F(WebContextTest, ASkippedCleanupLeavesItsClock) {
  Contexts().DoCleanup(false, false, -1);   // runs: the clock starts
  Advance(4);
  Login(Folder.Users[0]);
  Contexts().DoCleanup(false, true, 300);   // 240 s: skipped
  EXPECT_EQ(Contexts().Count(), 1);
  Advance(1.5);
  Contexts().DoCleanup(false, true, 300);   // 330 s since the run: runs
  EXPECT_EQ(Contexts().Count(), 0);
}

// A call that waits for a session slot does not bring back a context that
// logged out meanwhile.
TEST_F(WebContextTest, ALogoutWhileACallWaitsForASlotStands) {
  SetSessionWaitMilliseconds(20000);
  const std::string waiting = Login(Folder.Users[10]);
  Contexts().DoCleanup(false, false, -1);   // rolled out
  std::vector<TWebUserContext*> held;
  for (int i = 0; i < 10; ++i) {
    TWKIReturn result;
    held.push_back(LockContext(Login(Folder.Users[size_t(i)]), result));
    ASSERT_NE(held.back(), nullptr) << result.rcLongText;
  }
  auto call = std::async(std::launch::async, [&] { return User(waiting); });
  ASSERT_EQ(call.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);   // waits for a slot
  TWKIReturn logout;
  WKIDeleteContext(waiting, logout);
  EXPECT_EQ(logout.rcMajor, 0);
  UnlockContext(held.back());
  held.pop_back();
  EXPECT_EQ(call.get().rcMajor, 4);
  const auto ids = Contexts().ContextIDs();
  EXPECT_EQ(std::find(ids.begin(), ids.end(), waiting), ids.end());
  EXPECT_EQ(Folder.Rows("SELECT COUNT(*) FROM Contexts WHERE Context_ID_ = ?", {TValue(waiting)})[0][0].AsInteger(),
            0);
  for (TWebUserContext* context : held) UnlockContext(context);
}

// A shutdown's forced cleanup does not save a context while one of its calls
// runs (the call owns its stored data then); it is saved after that call.
TEST_F(WebContextTest, AForcedCleanupSavesAContextInACallOnlyAfterTheCall) {
  const std::string id = Login(Folder.Users[0]);
  auto stored = [&] {
    return Folder.Rows("SELECT Data_ FROM Contexts WHERE Context_ID_ = ?", {TValue(id)})[0][0].AsString();
  };
  TWKIReturn result;
  TWebUserContext* context = LockContext(id, result);
  ASSERT_NE(context, nullptr);
  context->DataStore().WriteString("Probe", "Written", "in the call");
  auto cleanup = std::async(std::launch::async, [&] { Contexts().DoCleanup(true, true, -1); });
  cleanup.get();
  EXPECT_EQ(stored().find("in the call"), std::string::npos);
  EXPECT_EQ(Contexts().Count(), 1);
  UnlockContext(context);
  Contexts().DoCleanup(true, true, -1);
  EXPECT_NE(stored().find("in the call"), std::string::npos);
}

TEST_F(WebContextTest, LastActionIsWrittenAtMostOnceAMinute) {
  const std::string id = Login(Folder.Users[0]);
  auto stored = [&] {
    return Folder.Rows("SELECT Last_Action_ FROM Contexts WHERE Context_ID_ = ?", {TValue(id)})[0][0].AsFloat();
  };
  const TDateTime first = stored();
  Advance(0.5);
  User(id);
  EXPECT_DOUBLE_EQ(stored(), first);
  Advance(0.6);
  User(id);
  EXPECT_GT(stored(), first);
}

// An edit page left open 15 minutes with the session's life at 10: its
// light call keeps the session (in memory or rolled out) and the form is
// saved; it counts as work only when its user typed since the last call. A
// session whose page made no call ends at its life.
TEST_F(WebContextTest, AnOpenFormsPageKeepsItsSessionAndCountsAsWorkOnlyWhileItsUserTypes) {
  ASSERT_EQ(Contexts().ContextLife, 10);
  const std::string id = Login(Folder.Users[0]);
  const std::string idle = Login(Folder.Users[1]);
  const int64_t number =
      Folder.Rows("SELECT MIN(" + QuoteIdent(fldID) + ") FROM " + QuoteIdent(tblLog) + " WHERE " +
                  QuoteIdent(fldClosed) + " = 0")[0][0]
          .AsInteger();
  const std::string wrq = UrlEncode(EncodeWorkRequestNumber(id, std::to_string(number)));
  const std::string form = Get("/editrequest", "CTX=" + id + "&WRQ=" + wrq).Content;
  // The page's call: every quarter of the life (at most a minute), saying
  // whether the user typed.
  ASSERT_TRUE(Holds(form, "call.open(\"POST\", \"keepalive\", true);")) << form;
  EXPECT_TRUE(Holds(form, "keepSessionAlive(); } catch (e) {} }, 60000);"));
  EXPECT_TRUE(Holds(form, "&TYPING=\" + (typedSinceCall ? \"1\" : \"0\")"));
  const std::string marker = "name=\"EDITID\" value=\"";
  const std::string editId = form.substr(form.find(marker) + marker.size(), 24);
  const auto keepAlive = [&](const std::string& typing) {
    return Post("/keepalive", "CTX=" + id + "&FTK=" + Token(id) + "&TYPING=" + typing).Content;
  };
  for (int minute = 1; minute <= 15; ++minute) {
    Advance(1);
    if (minute == 7) Contexts().DoCleanup(false, false, -1);   // rolled out meanwhile: its row lives on
    const TDateTime lastWork = Contexts().LastCallTime;
    const std::string typing = minute % 2 ? "1" : "0";
    EXPECT_EQ(keepAlive(typing), "alive\n") << minute;
    if (typing == "1")
      EXPECT_DOUBLE_EQ(Contexts().LastCallTime, Now.load()) << "typing is work";
    else
      EXPECT_DOUBLE_EQ(Contexts().LastCallTime, lastWork) << "an idle page is no work";
  }
  EXPECT_EQ(Post("/keepalive", "CTX=" + id + "&FTK=wrong&TYPING=1").Status, 403);
  // The form saved after 15 minutes; the session without a call ended.
  const TWebResponse saved =
      Post("/applyedit", "CTX=" + id + "&WRQ=" + wrq + "&FTK=" + Token(id) + "&EDITID=" + editId +
                             "&POSTREASON=SAVE&FROM=EDIT&" + UpperCase(fldTitle) + "=" + UrlEncode("Typed for 15 minutes"));
  EXPECT_EQ(saved.Status, 303) << saved.Content;
  EXPECT_EQ(Folder.Rows("SELECT " + QuoteIdent(fldTitle) + " FROM " + QuoteIdent(tblLog) + " WHERE " +
                            QuoteIdent(fldID) + " = ?",
                        {TValue(number)})[0][0]
                .AsString(),
            "Typed for 15 minutes");
  EXPECT_EQ(User(idle).rcMajor, 4);
  EXPECT_EQ(Post("/keepalive", "CTX=" + idle + "&FTK=" + Token(idle) + "&TYPING=1").Content, "ended\n");
}

TEST_F(WebContextTest, ElevenUsersOnTenSlots) {
  SetSessionWaitMilliseconds(300);
  Contexts().SlotHoldSeconds = 0;   // the contexts just logged in may go at once
  std::vector<std::string> ids;
  for (int i = 0; i < 10; ++i) ids.push_back(Login(Folder.Users[size_t(i)]));
  // The eleventh: one cleanup rolls the idle contexts out and frees slots.
  ids.push_back(Login(Folder.Users[10]));
  for (const auto& id : ids) EXPECT_EQ(User(id).rcMajor, 0);

  // All ten slots held by running calls: the next login waits, then is refused.
  Contexts().DoCleanup(false, false, -1);
  std::vector<TWebUserContext*> held;
  for (int i = 0; i < 10; ++i) {
    TWKIReturn result;
    held.push_back(LockContext(ids[size_t(i)], result));
    ASSERT_NE(held.back(), nullptr) << result.rcLongText;
  }
  const int64_t rows = Folder.ContextRows();
  TWKIReturn result;
  WKICreateContext(Folder.Users[11], WebTestPassword, result);
  EXPECT_EQ(result.rcMajor, 1);
  EXPECT_EQ(result.rcMinor, 21);
  EXPECT_EQ(Folder.ContextRows(), rows);
  // A rolled-out context waits the same way.
  EXPECT_EQ(User(ids[10]).rcMinor, 21);
  for (TWebUserContext* context : held) UnlockContext(context);
  EXPECT_EQ(User(ids[10]).rcMajor, 0);
}

// A call in line for a slot rolls out one idle context, not every one (each
// would have to come back in at its user's next call), and only one that
// has held its slot a while or has had no call for a while: a site past its
// slots serves its busy users in turns instead of rolling them out and in
// at every call.
TEST_F(WebContextTest, AWaitingCallRollsOutOneContextThatHeldItsSlotAWhile) {
  SetSessionWaitMilliseconds(300);
  const int slotCount = SessionSlotCount();
  std::vector<std::string> ids;
  for (int i = 0; i < slotCount; ++i) ids.push_back(Login(Folder.Users[size_t(i)]));
  // All idle, but just come in and just used: the next login waits and is
  // refused.
  Contexts().SlotHoldSeconds = 3600;
  Contexts().SlotIdleSeconds = 3600;
  TWKIReturn result;
  WKICreateContext(Folder.Users[size_t(slotCount)], WebTestPassword, result);
  EXPECT_EQ(result.rcMinor, 21);
  EXPECT_EQ(Contexts().Count(), slotCount);
  // Held long enough: one goes, the others stay.
  Contexts().SlotHoldSeconds = 0;
  const std::string eleventh = Login(Folder.Users[size_t(slotCount)]);
  ASSERT_FALSE(eleventh.empty());
  const std::vector<std::string> inMemory = Contexts().ContextIDs();
  EXPECT_EQ(int(inMemory.size()), slotCount);
  EXPECT_EQ(std::count_if(ids.begin(), ids.end(),
                          [&](const std::string& id) {
                            return std::find(inMemory.begin(), inMemory.end(), id) != inMemory.end();
                          }),
            slotCount - 1);
  // Just come in, but without a call for a moment: one goes as well.
  Contexts().SlotHoldSeconds = 3600;
  Contexts().SlotIdleSeconds = 0;
  ASSERT_FALSE(Login(Folder.Users[size_t(slotCount + 1)]).empty());
  EXPECT_EQ(Contexts().Count(), slotCount);
}

// The first call that must wait for a slot tells the trace and the host's
// log which setting to raise; later waits say nothing more.
TEST_F(WebContextTest, TheFirstWaitForASlotIsToldOnceWithTheSettingToRaise) {
  SetSessionWaitMilliseconds(100);
  const int slotCount = SessionSlotCount();
  TWKIReturn result;
  for (int i = 0; i < slotCount; ++i) ASSERT_TRUE(GetASession(result));
  ::testing::internal::CaptureStderr();
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(GetASession(result));
  const std::string logged = ::testing::internal::GetCapturedStderr();
  for (int i = 0; i < slotCount; ++i) ReleaseSessionSlot(result);
  const std::string notice = "Calls wait for a session slot: all " + std::to_string(slotCount) +
                             " are in use. A site with more users working at once should raise [Settings] "
                             "MaxSessions (and ListCacheEntries) in ";
  auto count = [&](const std::string& text) {
    int found = 0;
    for (size_t at = text.find(notice); at != std::string::npos; at = text.find(notice, at + 1)) ++found;
    return found;
  };
  EXPECT_EQ(count(logged), 1) << logged;
  EXPECT_NE(logged.find("kestroweb: " + notice + Folder.ExtensionFolder + "/Kestroweb.ini; see the README."),
            std::string::npos)
      << logged;
  EXPECT_EQ(count(ReadFile(Folder.Sub("private") + "/KestroWeb/trace.txt")), 1);
}

// Calls waiting for a session slot get one in the order they asked; a call
// that comes while others wait joins the end of the line.
TEST_F(WebContextTest, SlotsGoFirstComeFirstServed) {
  SetSessionWaitMilliseconds(20000);
  const int slotCount = SessionSlotCount();
  for (int i = 0; i < slotCount; ++i) {
    TWKIReturn result;
    ASSERT_TRUE(GetASession(result));
  }
  std::mutex orderLock;
  std::vector<char> order;
  auto ask = [&](char name) {
    return std::async(std::launch::async, [&, name] {
      TWKIReturn result;
      const bool got = GetASession(result);
      std::lock_guard<std::mutex> guard(orderLock);
      order.push_back(name);
      return got;
    });
  };
  auto a = ask('A');
  ASSERT_EQ(a.wait_for(std::chrono::milliseconds(150)), std::future_status::timeout);
  auto b = ask('B');
  ASSERT_EQ(b.wait_for(std::chrono::milliseconds(150)), std::future_status::timeout);
  TWKIReturn released;
  ReleaseSessionSlot(released);
  EXPECT_TRUE(a.get());
  auto c = ask('C');   // comes while B waits
  ASSERT_EQ(c.wait_for(std::chrono::milliseconds(150)), std::future_status::timeout);
  ReleaseSessionSlot(released);
  EXPECT_TRUE(b.get());
  ReleaseSessionSlot(released);
  EXPECT_TRUE(c.get());
  EXPECT_EQ(std::string(order.begin(), order.end()), "ABC");
  for (int i = 0; i < slotCount; ++i) ReleaseSessionSlot(released);
  EXPECT_EQ(released.rcMajor, 0);
}

TEST_F(WebContextTest, TwoRequestsOfOneUser) {
  const std::string id = Login(Folder.Users[0]);
  TWKIReturn first;
  TWebUserContext* context = LockContext(id, first);
  ASSERT_NE(context, nullptr);
  auto second = std::async(std::launch::async, [&] { return User(id); });
  EXPECT_EQ(second.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);   // waits on the user
  Contexts().DoCleanup(false, false, -1);
  EXPECT_EQ(Contexts().Count(), 1);   // in use: not rolled out
  UnlockContext(context);
  EXPECT_EQ(second.get().rcMajor, 0);
}

TEST_F(WebContextTest, ContextOfAnotherProcessOnTheSameDatabase) {
  // A second host process logs a user in and ends; this process takes the
  // context over from its row.
  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  // The copy a fork makes has none of this process's threads: the mail
  // queue's worker is ended around the fork, so the child's end of its
  // extension does not wait on a worker that is not there.
  EndWebMail(std::chrono::milliseconds(0));
  const pid_t child = SpawnChild([&] {
    close(pipeEnds[0]);
    TWKIReturn ignored;
    DestroyExtension(ignored);
    SetLibraryFile(Folder.LibraryFile());
    TWKIReturn started;
    CreateExtension(started);
    if (started.Failed()) return 3;
    TWKIReturn login;
    WKICreateContext(Folder.Users[2], WebTestPassword, login);
    if (login.Failed()) return 4;
    const std::string line = login.rcValue + "\n";
    if (write(pipeEnds[1], line.data(), line.size()) != ssize_t(line.size())) return 5;
    DestroyExtension(ignored);
    return 0;
  });
  StartWebMail();
  close(pipeEnds[1]);
  char buffer[64] = {};
  const ssize_t got = read(pipeEnds[0], buffer, sizeof buffer - 1);
  close(pipeEnds[0]);
  ASSERT_EQ(ChildExitCode(child), 0);
  ASSERT_GT(got, 0);
  const std::string id = std::string(buffer, size_t(got) - 1);   // without its line break
  ASSERT_EQ(Folder.Rows("SELECT COUNT(*) FROM Contexts WHERE Context_ID_ = ?", {TValue(id)})[0][0].AsInteger(), 1);
  const TWKIReturn result = User(id);
  EXPECT_EQ(result.rcMajor, 0) << result.rcLongText;
  EXPECT_EQ(result.rcValue, Folder.Users[2]);
}

TEST_F(WebContextTest, EachContextKeepsItsOwnSettings) {
  const std::string own = Folder.Users[0], plain = Folder.Users[1], tabs = Folder.Users[2];
  auto setPerson = [&](const std::string& id, const std::string& field, const TValue& value) {
    Folder.Exec("UPDATE People SET " + QuoteIdent(field) + " = ? WHERE " + QuoteIdent(fldLoginID) + " = ?",
                {value, TValue(id)});
  };
  setPerson(own, fldSettings,
            TValue("[Templates]\nPrivate=1\nPrintTemplate=Mine.htm\nMailTemplate=../../etc/passwd\n"
                   "[WebSettings]\nListLines=35\nDefaultToEdit=1\n"));
  // A tab file of one's own is read only from inside the server folder.
  setPerson(tabs, fldProfile, TValue("/etc/hosts"));
  setPerson(tabs, fldProfileType, TValue(0x3000 | 3));
  const TemplateInfoType processWide = TemplateInfo;
  const std::string ownId = Login(own), plainId = Login(plain), tabsId = Login(tabs);

  TWKIReturn result;
  TWebUserContext* context = LockContext(ownId, result);
  ASSERT_NE(context, nullptr);
  EXPECT_TRUE(context->PrivateTemplates);
  EXPECT_EQ(context->Templates.PrintTemplate, "Mine.htm");
  EXPECT_EQ(context->Templates.MailTemplate, TemplateInfoType{}.MailTemplate);   // not a plain name
  EXPECT_EQ(context->UserSettings.ListLines, "35");
  UnlockContext(context);
  context = LockContext(plainId, result);
  ASSERT_NE(context, nullptr);
  EXPECT_FALSE(context->PrivateTemplates);
  EXPECT_EQ(context->Templates.PrintTemplate, TemplateInfoType{}.PrintTemplate);
  UnlockContext(context);
  EXPECT_EQ(TemplateInfo.PrintTemplate, processWide.PrintTemplate);
  context = LockContext(tabsId, result);
  ASSERT_NE(context, nullptr);
  EXPECT_EQ(context->ProfileFile, Folder.Server() + "/Default.pkp");
  EXPECT_GT(context->TabList().Count(), 0);
  UnlockContext(context);
  const std::string trace = ReadFile(Folder.Sub("private") + "/KestroWeb/trace.txt");
  EXPECT_NE(trace.find("outside the server folder"), std::string::npos);
  EXPECT_NE(trace.find("Template name refused"), std::string::npos);
}

TEST_F(WebContextTest, AContextWhoseSaveFailsStaysInMemory) {
  const std::string id = Login(Folder.Users[0]);
  Folder.Exec("ALTER TABLE Contexts DROP COLUMN Data_");
  Contexts().DoCleanup(false, false, -1);
  EXPECT_EQ(Contexts().Count(), 1);
  EXPECT_EQ(User(id).rcMajor, 0);
}

// The edit right is read afresh with the settings: a person put into the
// guest group loses it (and opening in edit mode) from the next page on.
TEST_F(WebContextTest, TheEditRightIsTakenAfresh) {
  const std::string id = Login(Folder.Users[0]);
  ASSERT_TRUE(WKIGetUserSettings(id).CanEdit);
  Folder.Exec("UPDATE People SET " + QuoteIdent(fldPerm) + " = 'Guest' WHERE " + QuoteIdent(fldLoginID) + " = ?",
              {TValue(Folder.Users[0])});
  const TWKIUserSettings settings = WKIGetUserSettings(id);
  EXPECT_FALSE(settings.CanEdit);
  EXPECT_FALSE(settings.DefaultToEdit);
}

// The web access is taken afresh at every call, as the rights are: a person
// whose access is withdrawn while logged in saves nothing more, and the next
// page ends the session and says why (in the whole window, whose OK goes to
// the login).
TEST_F(WebContextTest, AWithdrawnWebAccessEndsTheSessionAtTheNextCall) {
  const std::string user = Folder.Users[0];
  const std::string id = Login(user);
  ASSERT_EQ(User(id).rcMajor, 0);
  const auto setAccess = [&](int bits) {
    Folder.Exec("UPDATE People SET " + QuoteIdent(fldProfileType) + " = ? WHERE " + QuoteIdent(fldLoginID) + " = ?",
                {TValue(bits), TValue(user)});
  };
  setAccess(0x1000);
  TWKIUserSettings settings;
  settings.ListLines = "35";
  TWKIReturn saved;
  WKISetUserSettings(id, settings, saved);
  EXPECT_EQ(saved.rcMajor, 4);
  const auto stored = Folder.Rows(
      "SELECT " + QuoteIdent(fldSettings) + " FROM People WHERE " + QuoteIdent(fldLoginID) + " = ?", {TValue(user)});
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0][0].AsString().find("ListLines=35"), std::string::npos) << "saved after the access was withdrawn";
  EXPECT_EQ(Contexts().Count(), 0);
  EXPECT_EQ(Folder.ContextRows(), 0);
  // The access given back does not bring the ended session back.
  setAccess(0x3000);
  EXPECT_EQ(User(id).rcMajor, 4);

  const std::string listed = Login(user);
  setAccess(0x1000);
  TWKIReturn result;
  WKITabList(listed, result);
  EXPECT_EQ(result.rcMajor, 4);
  EXPECT_EQ(result.rcMinor, 23);
  EXPECT_EQ(result.rcShortText, "No Access");

  // Through the pages: the list's frame sends the whole window to the page
  // that says so.
  setAccess(0x3000);
  const std::string again = Login(user);
  setAccess(0x1000);
  const TWebResponse list = Get("/tasklist", "CTX=" + UrlEncode(again) + "&TABNO=0");
  EXPECT_TRUE(Holds(list.Content, "has been withdrawn")) << list.Content;
  EXPECT_TRUE(Holds(list.Content, "expired?WHY=access")) << list.Content;
  const TWebResponse whole = Get("/expired", "WHY=access");
  EXPECT_TRUE(Holds(whole.Content, "No Access")) << whole.Content;
  EXPECT_TRUE(Holds(whole.Content, "Your access to KestroWeb has been withdrawn")) << whole.Content;
  EXPECT_TRUE(Holds(Get("/expired").Content, "Your session has expired."));
}

// Nobody calls: the host's timer ends the contexts past their life, rolls
// out the idle ones and lets go of the database, so that the host leaves no
// row in the registry for the maintenance utility to refuse on; the next
// call opens the database again. The host's own rows carry its program's
// name, not the account it runs as.
TEST_F(WebContextTest, AnIdleHostEndsItsContextsAndLetsGoOfTheDatabaseOnItsTimer) {
  TSession utility("KestroAdm");
  TDatabase& database = OpenKestroDatabase(utility, "Utility", Folder.Server());
  const auto holders = [&] {
    std::set<std::string> names;
    for (const auto& table : database.TableNames())
      for (const TTableUser& user : database.TableUsers(table))
        if (user.SessionId != utility.SessionId()) names.insert(user.UserName);
    return names;
  };
  Contexts().DoCleanup(false, false, -1);            // the cleanup's clock starts
  const std::string gone = Login(Folder.Users[0]);   // the browser is closed after this call
  ASSERT_EQ(User(gone).rcMajor, 0);
  const std::string idle = Login(Folder.Users[1]);
  Advance(4);
  ASSERT_EQ(User(idle).rcMajor, 0);
  EXPECT_EQ(holders(), (std::set<std::string>{WebHostUserName, Folder.Users[0], Folder.Users[1]}));

  Advance(6);   // ten minutes after the first user's last call, six after the second's
  IdleCleanup();
  EXPECT_EQ(holders(), std::set<std::string>{}) << "the idle host still holds tables";
  EXPECT_FALSE(Contexts().MainOpen());
  EXPECT_EQ(Contexts().Count(), 0);
  EXPECT_EQ(Folder.ContextRows(), 1) << "the expired context's row ended, the idle one's kept";
  EXPECT_EQ(User(gone).rcMajor, 4);
  EXPECT_EQ(User(idle).rcMajor, 0) << "rolled in again, with the database opened again";
  EXPECT_TRUE(Contexts().MainOpen());
}

// A user who calls every minute keeps the database held by the host however
// often the cleanup's gap runs out between two calls: the timer rolls idle
// contexts out and ends expired ones on its clock as before, but lets go of
// the main session only once no call has come for the whole gap.
TEST_F(WebContextTest, TheHostKeepsTheDatabaseWhileCallsComeAndLetsGoOnlyAfterTheGapWithoutOne) {
  Contexts().DoCleanup(false, false, -1);   // the cleanup's clock starts
  const std::string working = Login(Folder.Users[0]);
  const std::string gone = Login(Folder.Users[1]);   // its browser is closed
  for (int minute = 0; minute < 12; ++minute) {
    Advance(1);
    ASSERT_EQ(User(working).rcMajor, 0);
    Advance(0.5);   // the timer looks between two calls
    IdleCleanup();
    EXPECT_TRUE(Contexts().MainOpen()) << "let go " << minute << " minutes in, half a minute after a call";
  }
  EXPECT_EQ(Folder.ContextRows(), 1) << "the expired context ended on the timer's clock";
  EXPECT_EQ(User(gone).rcMajor, 4);

  Advance(4);   // four and a half minutes without a call
  IdleCleanup();
  EXPECT_TRUE(Contexts().MainOpen());
  Advance(1);   // five and a half
  IdleCleanup();
  EXPECT_FALSE(Contexts().MainOpen());
  EXPECT_EQ(User(working).rcMajor, 0) << "the session goes on at the next call";
}

// An open page's background call (a form's keep-alive while nobody types)
// keeps its session from expiring, but is no work: it neither restarts the
// cleanup's gap nor keeps the database once answered on a quiet host. A page
// the user asks for is work.
TEST_F(WebContextTest, ABackgroundCallKeepsTheSessionButNotTheDatabase) {
  Contexts().DoCleanup(false, false, -1);
  const std::string id = Login(Folder.Users[0]);
  for (int minute = 0; minute < 12; ++minute) {   // past the gap and the session's life
    Advance(1);
    ASSERT_TRUE(WKIKeepAlive(id, false)) << minute;
  }
  EXPECT_FALSE(Contexts().MainOpen()) << "the background calls kept the database";
  EXPECT_EQ(Contexts().InUseCount, 0);
  EXPECT_EQ(User(id).rcMajor, 0) << "the session lives on";
  EXPECT_TRUE(Contexts().MainOpen());
  Advance(4.5);
  IdleCleanup();
  EXPECT_TRUE(Contexts().MainOpen()) << "a page asked for is work: the gap runs from it";
}

// The list's table held for exclusive use by another program (the
// maintenance utility's way) when the list is built: the page says the
// database is being maintained, not that the session expired, and the
// session goes on once it is free.
TEST_F(WebContextTest, AListWhoseTableIsHeldSaysTheDatabaseIsMaintainedAndTheSessionGoesOn) {
  const std::string id = Login(Folder.Users[0]);
  ASSERT_EQ(User(id).rcMajor, 0);
  {
    TSession utility("KestroAdm");
    TDatabase& database = OpenKestroDatabase(utility, "Utility", Folder.Server());
    TExclusiveUse hold(database, tblLog);
    const TWebResponse list = Get("/tasklist", "CTX=" + UrlEncode(id) + "&TABNO=0");
    EXPECT_TRUE(Holds(list.Content, "The database is being maintained. Try again in a minute.")) << list.Content;
    EXPECT_FALSE(Holds(list.Content, "Session Expired")) << list.Content;
    EXPECT_TRUE(Holds(list.Content, "var okAction = \"back\";")) << list.Content;
  }
  const TWebResponse list = Get("/tasklist", "CTX=" + UrlEncode(id) + "&TABNO=0");
  EXPECT_TRUE(Holds(list.Content, "var myrefresh")) << list.Content;
}

TEST_F(WebContextTest, TamperedRowOfAnInactivePersonIsNoContext) {
  const std::string id = Login(Folder.Users[0]);
  Contexts().DoCleanup(false, false, -1);
  Folder.Exec("UPDATE People SET " + QuoteIdent(fldInactive) + " = 1 WHERE " + QuoteIdent(fldLoginID) + " = ?",
              {TValue(Folder.Users[0])});
  EXPECT_EQ(User(id).rcMajor, 4);
}

}   // namespace

namespace {

TEST_F(WebContextTest, AContextsSaveIsSeenByAnotherConnectionAtOnce) {
  const std::string id = Login(Folder.Users[0]);
  TWKIUserSettings settings = WKIGetUserSettings(id);
  settings.ListLines = "35";
  TWKIReturn result;
  WKISetUserSettings(id, settings, result);
  EXPECT_EQ(result.rcMajor, 0) << result.rcShortText;
  const auto rows =
      Folder.Rows("SELECT " + QuoteIdent(fldSettings) + " FROM People WHERE " + QuoteIdent(fldLoginID) + " = ?",
                  {TValue(Folder.Users[0])});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_NE(rows[0][0].AsString().find("ListLines=35"), std::string::npos) << rows[0][0].AsString();
}

}   // namespace

namespace {

// A logged-in web user whose context keeps its tables open between calls
// stays in the connection registry however long after the registry's expiry
// (here shortened to two seconds): the extension keeps the heartbeat of
// every context's session, so the maintenance utility counts the user and
// keeps out.
TEST_F(WebContextTest, AContextBetweenCallsKeepsItsRowsAliveAndTheUtilityOut) {
  struct TExpiry {
    TExpiry() { TSession::SetRegistryExpiry(std::chrono::seconds(2)); }
    ~TExpiry() { TSession::SetRegistryExpiry(std::chrono::seconds(120)); }
  } expiry;
  const std::string id = Login(Folder.Users[0]);
  ASSERT_EQ(User(id).rcMajor, 0);
  TSession utility("KestroAdm");
  TDatabase& database = OpenKestroDatabase(utility, "Utility", Folder.Server());
  // The tables the context keeps open (its People at least), as the
  // utility's count of other sessions reads them.
  auto holdsTables = [&] {
    for (const auto& table : database.TableNames())
      for (const TTableUser& user : database.TableUsers(table))
        if (SameText(user.UserName, Folder.Users[0])) return true;
    return false;
  };
  ASSERT_TRUE(holdsTables());
  const auto start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(3500)) {
    ASSERT_TRUE(holdsTables()) << "the web user's rows expired between calls";
    EXPECT_THROW({ TExclusiveUse use(database, tblPeople); }, EDBEngineError);
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  ASSERT_EQ(User(id).rcMajor, 0);
}

}   // namespace
