// The log-in dialog and the user profile, driven offscreen; kestrodb's
// install, password and demo commands run as processes.
#include "ClientFixture.h"

#include "client/Login.h"
#include "controls/VeskForm.h"
#include "data/Bookkeeping.h"
#include "data/Crypt.h"
#include "data/DBIutils.h"
#include "data/IniMemo.h"
#include "data/KestroSchema.h"
#include "data/VeskTabList.h"
#include "platform/RegistryIni.h"

#include "../data/DataTestFolder.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// The hashes that SetUp stores are all made from this password, so one text logs in anyone who may
// come in. It is unusual enough that finding it in the trace means the typed password got there.
const std::string Secret = "Tr4ce-Me-Not";

// Hashes are slow on purpose: each password's is made once per run.
const std::string& HashOf(const std::string& password, int iterations = PasswordHashIterations) {
  // The iteration count is part of the key, so ERIN's hash with few iterations and the normal hash
  // of the same password stay two entries. The map is static and its entries do not move, so the
  // returned reference stays valid for later tests too.
  static std::map<std::pair<std::string, int>, std::string> hashes;
  auto& hash = hashes[{password, iterations}];
  // The lookup above has already created the entry; an empty text means that it has not been
  // hashed yet.
  if (hash.empty()) hash = HashPassword(password, iterations);
  return hash;
}

// Reads in binary mode, so the bytes are compared as they are on disk. A file that cannot be
// opened gives an empty text.
std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The captions come in the order of the calls and pile up until ClearCalls, so a loop over cases
// has to clear them before each case.
std::vector<std::string> Captions(const TNullDialogService& dialogs) {
  std::vector<std::string> captions;
  for (const auto& call : dialogs.Calls()) captions.push_back(call.Caption);
  return captions;
}

class LoginTest : public ClientFixture {
 protected:
  // Declared before Registry, so it is destroyed after it: the folder outlives the object that
  // works on its user.ini.
  TDataTestFolder Temp;
  std::unique_ptr<TRegistryIni> Registry;
  // The registry that AppInfo pointed to before SetUp. TearDown puts it back while Registry still
  // exists, so AppInfo is not left pointing at a destroyed object.
  TRegistryIni* KeptRegistry = nullptr;
  TTraceLines Trace;

  // The base set-up comes first, because the lines after it use its host and database. The
  // registry is then swapped for an ini file in the temporary folder, which keeps remembered ids
  // out of the real user settings and starts each test with none.
  void SetUp() override {
    ClientFixture::SetUp();
    KeptRegistry = AppInfo.Registry;
    Registry = std::make_unique<TRegistryIni>(Temp.File("user.ini"));
    AppInfo.Registry = Registry.get();
    // LoginInfo is global, so a log-in of an earlier test would otherwise still show here.
    LoginInfo = {};
    Host.Perm.SetGroup("Guest");
    // SetPassword is an UPDATE, so ADMIN's row must exist already; the other people are inserted
    // below.
    SetPassword("ADMIN", HashOf(Secret));
    AddPerson("ALICE");
    AddPerson("BOB", "User", "", true);
    // The rights check value matches "CAROL|Wizard", so the group name is the one thing wrong with
    // this row.
    AddPerson("CAROL", "Wizard");
    AddPerson("DAVE", "User", "", false, false);
    // Hashed with the minimum count of iterations, which makes this the stored hash that a log-in
    // replaces.
    AddPerson("ERIN", "Admin", HashOf(Secret, MinPasswordHashIterations));
    // As a guest who is not stamped, FRANK gets the check value 12345, which does not match. He
    // still comes in without a message, unlike DAVE, whose group is User.
    AddPerson("FRANK", "Guest", "", false, false);
    // AddPerson writes with SQL, past the open table, so the table is refreshed once after the
    // last insert.
    Host.PeopleTable->Refresh();
  }
  // Undoes what tests change outside the fixture: the opener for People, the registry pointer and
  // the three hint switches, which LoadUserProfile sets from a person's stored settings.
  void TearDown() override {
    SetLoginPeopleOpener({});
    AppInfo.Registry = KeptRegistry;
    ToolBarHints = FieldHints = LongHints = true;
    ClientFixture::TearDown();
  }

  // A person with the group, password hash (the secret's when empty), and a
  // rights check value that matches (stamped) or not.
  void AddPerson(const std::string& id, const std::string& group = "User", std::string passwordHash = "",
                 bool inactive = false, bool stamped = true) {
    // An empty hash cannot be stored through this method. A person without a password needs
    // SetPassword with an empty text afterwards.
    if (passwordHash.empty()) passwordHash = HashOf(Secret);
    // Stays unset for a stamped person who is inactive or a guest. So ALICE gets the value for
    // "ALICE|User", BOB gets none and DAVE gets 12345.
    TValue access;
    if (stamped && !inactive && !SameText(group, "Guest"))
      access = int64_t(AccessCheckValue(id + "|" + group));
    else if (!stamped)
      access = int64_t(12345);
    // The values are bound in the order of the columns. The first name comes from the id, so ALICE
    // becomes "Alice Tester", the full name that the profile test expects.
    Db().ExecSQL(
        "INSERT INTO " + QuoteIdent(tblPeople) + " (" + QuoteIdent(fldLoginID) + ", " + QuoteIdent(fldFirstName) +
            ", " + QuoteIdent(fldLastName) + ", " + QuoteIdent(fldPerm) + ", " + QuoteIdent(fldAccessID) + ", " +
            QuoteIdent(fldPassword) + ", " + QuoteIdent(fldInactive) + ") VALUES (?, ?, ?, ?, ?, ?, ?)",
        {id, id.substr(0, 1) + LowerCase(id.substr(1)), "Tester", group, access, passwordHash, inactive ? 1 : 0});
  }
  // Updates by SQL and then refreshes the shared table, which would otherwise still show the old
  // row. An id that is not in People changes nothing and reports nothing.
  void SetField(const std::string& id, const std::string& field, const TValue& value) {
    Db().ExecSQL("UPDATE " + QuoteIdent(tblPeople) + " SET " + QuoteIdent(field) + " = ? WHERE " +
                     QuoteIdent(fldLoginID) + " = ?",
                 {value, id});
    Host.PeopleTable->Refresh();
  }
  // Stores NULL, which SetField with an empty text or 0 does not: the profile test tells "none
  // stored" from a stored 0 this way.
  void ClearField(const std::string& id, const std::string& field) {
    Db().ExecSQL("UPDATE " + QuoteIdent(tblPeople) + " SET " + QuoteIdent(field) + " = NULL WHERE " +
                     QuoteIdent(fldLoginID) + " = ?",
                 {id});
    Host.PeopleTable->Refresh();
  }
  void SetPassword(const std::string& id, const std::string& hash) { SetField(id, fldPassword, hash); }
  std::string StoredHash(const std::string& id) { return PersonPasswordHash(Db(), id); }
  // Counts the rows of one person, or of everybody when the id is empty. The bound values must
  // follow the same choice, as the statement has a placeholder only with an id.
  int64_t LoginRows(const std::string& id = "") {
    return Db()
        .QueryValue("SELECT COUNT(*) FROM " + QuoteIdent(tblLogin) +
                        (id.empty() ? std::string() : " WHERE " + QuoteIdent(fldLoginID) + " = ?"),
                    id.empty() ? TValues{} : TValues{id})
        .AsInteger();
  }
  // Every person's stored values, to show nothing was written.
  std::string PeopleSnapshot() {
    std::string text;
    // A table object of its own, without index or range, reads every row even while
    // Host.PeopleTable shows a part of them, and leaves the position of the shared table alone.
    TTable people(&Db());
    people.SetTableName(tblPeople);
    people.Open();
    for (people.First(); !people.Eof(); people.Next())
      for (int i = 0; i < people.FieldCount(); ++i) text += people.Fields(i).AsString() + "|";
    return text;
  }

  // Runs the log-in; the dialog, when it shows, gets the id and password and
  // OK, then Cancel when it is still open. Whether it showed in shown.
  int Login(const std::string& id, const std::string& password, bool automatic = false, bool* shown = nullptr,
            bool tickAutomatic = false) {
    bool wasShown = false;
    int result = 0;
    {
      // The driver has to exist before RunLogin, which does not return while the dialog is open.
      // The inner block ends the driver before the caller goes on to its next dialog.
      TScopedModalDriver driver([&](QDialog& dialog) {
        EXPECT_FALSE(wasShown) << "a second dialog";
        wasShown = true;
        // The cast to a reference throws when some other dialog shows up, so the fields below are
        // those of the log-in form.
        auto& form = dynamic_cast<TLoginForm&>(dialog);
        form.LoginID->setText(QString::fromStdString(id));
        form.PassWord->setText(QString::fromStdString(password));
        if (tickAutomatic) form.AutoLogin->setChecked(true);
        form.OKBtn->click();
        // A successful OK has closed the form by now. After a refused one it is still open, and
        // Cancel turns the attempt into lrCancelled instead of leaving RunLogin waiting.
        if (form.isVisible()) form.CancelBtn->click();
        return mrCancel;
      });
      result = RunLogin(KestroRegistryKey, automatic);
    }
    if (shown) *shown = wasShown;
    return result;
  }
};

// ---------------------------------------------------------------- the cases

TEST_F(LoginTest, PasswordsGroupsAndRightsDecideWhoComesInAndAs) {
  // User, Group and Messages are what is expected after the attempt. LoggedIn says whether the
  // person came in at all, which is also true for those who come in only as a guest.
  struct TCase {
    const char* Name;
    std::string Id, Password;
    bool LoggedIn;
    std::string User, Group;
    std::vector<std::string> Messages;
  };
  // CAROL and DAVE know their password, so they are logged in, but with a message and the rights
  // of Guest. The refused attempts share one caption, whether the id, the password or the inactive
  // mark was the reason. The id " alice" must lose its space and become upper case.
  const std::vector<TCase> cases = {
      {"right password", "ALICE", Secret, true, "ALICE", "User", {}},
      {"id typed in lower case", " alice", Secret, true, "ALICE", "User", {}},
      {"wrong password", "ALICE", "secret", false, "", "Guest", {"Invalid Login"}},
      {"unknown user", "ZED", Secret, false, "", "Guest", {"Invalid Login"}},
      {"inactive person", "BOB", Secret, false, "", "Guest", {"Invalid Login"}},
      {"unknown group: a guest after the message", "CAROL", Secret, true, "CAROL", "Guest", {"Unknown Group"}},
      {"failed rights check: a guest", "DAVE", Secret, true, "DAVE", "Guest", {"Invalid User Registration"}},
      {"guest group", "FRANK", Secret, true, "FRANK", "Guest", {}},
      {"administrator", "admin", Secret, true, "ADMIN", "System", {}},
      {"empty password for a person who has one", "ALICE", "", false, "", "Guest", {"Invalid Login"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // The global state is reset for each case, but the connection rows are left on purpose: the
    // next success must replace the row of the one before, and a failure must leave it.
    LoginInfo = {};
    Host.Perm.SetGroup("Guest");
    Dialogs.ClearCalls();
    const std::string before = PeopleSnapshot();
    // Not always 0: after the first two cases ALICE has a row, and the wrong password in the third
    // must leave the count at 1.
    const int64_t rowsBefore = LoginRows();
    const int result = Login(c.Id, c.Password);
    EXPECT_EQ(LoginInfo.LoggedIn, c.LoggedIn);
    EXPECT_EQ(result, c.LoggedIn ? lrLoggedIn : lrCancelled);
    EXPECT_EQ(LoginInfo.UserName, c.User);
    EXPECT_EQ(Host.Perm.GroupName(), c.Group);
    EXPECT_EQ(Captions(Dialogs), c.Messages);
    // This holds because the people in the table have strong hashes. ERIN is not among the cases,
    // since her log-in rewrites her row.
    EXPECT_EQ(PeopleSnapshot(), before) << "no person's row is written";
    if (c.LoggedIn) {
      EXPECT_EQ(LoginRows(c.User), 1);
      EXPECT_EQ(LoginRows(), 1) << "the previous log-in's row is gone";
    } else {
      EXPECT_EQ(LoginRows(), rowsBefore);
    }
  }
  EXPECT_FALSE(Trace.Contains(Secret)) << "a password reached the trace";
  // The wrong password of the third case: a refused one must stay out of the trace as well.
  EXPECT_FALSE(Trace.Contains("secret"));
}

TEST_F(LoginTest, AWeakStoredHashIsReplacedAtTheLogIn) {
  const std::string weak = StoredHash("ERIN");
  // Without a weak hash to begin with, the checks below would prove nothing, so the test stops
  // here.
  ASSERT_TRUE(PasswordNeedsRehash(weak));
  EXPECT_EQ(Login("ERIN", "wrong"), lrCancelled);
  EXPECT_EQ(StoredHash("ERIN"), weak) << "a wrong password renews nothing";
  // A new hash can be made only from the plain password, which is at hand when a log-in has just
  // succeeded.
  EXPECT_EQ(Login("ERIN", Secret), lrLoggedIn);
  EXPECT_EQ(Host.Perm.GroupName(), "Admin");
  const std::string renewed = StoredHash("ERIN");
  EXPECT_NE(renewed, weak);
  EXPECT_FALSE(PasswordNeedsRehash(renewed));
  // The renewed hash must still belong to the same password, or ERIN would be locked out at her
  // next log-in.
  EXPECT_TRUE(VerifyPassword(Secret, renewed));
  // A strong hash stays as it is.
  const std::string strong = StoredHash("ALICE");
  EXPECT_EQ(Login("ALICE", Secret), lrLoggedIn);
  EXPECT_EQ(StoredHash("ALICE"), strong);
  EXPECT_FALSE(Trace.Contains(Secret));
}

TEST_F(LoginTest, TheFourthFailureEndsTheDialogAndNothingIsWritten) {
  const std::string before = PeopleSnapshot();
  TDialogScript script;
  QString caption;
  script.Then([&](QDialog& dialog) {
    auto& form = dynamic_cast<TLoginForm&>(dialog);
    // The failures are counted for the dialog and not for each id: ALICE fails twice, ZED and BOB
    // once each, and the fourth attempt still ends it.
    for (const char* id : {"ALICE", "ZED", "ALICE", "BOB"}) {
      if (!form.isVisible()) break;
      form.LoginID->setText(id);
      form.PassWord->setText("bad");
      form.OKBtn->click();
    }
    EXPECT_FALSE(form.isVisible());
    // Taken while the form is at hand, and compared after RunLogin has returned.
    caption = form.windowTitle();
    return mrCancel;
  });
  EXPECT_EQ(RunLogin(KestroRegistryKey, false), lrAborted);
  EXPECT_EQ(caption, "Invalid Password");
  EXPECT_FALSE(LoginInfo.LoggedIn);
  EXPECT_EQ(LoginInfo.UserName, "");
  EXPECT_EQ(Host.Perm.GroupName(), "Guest");
  // Three messages for four failures: the last one closes the dialog with the changed title and
  // shows no message of its own.
  EXPECT_EQ(Captions(Dialogs), std::vector<std::string>(3, "Invalid Login"));
  EXPECT_EQ(LoginRows(), 0);
  EXPECT_EQ(PeopleSnapshot(), before);
}

TEST_F(LoginTest, EnterInThePasswordPressesOk) {
  TScopedModalDriver driver([&](QDialog& dialog) {
    auto& form = dynamic_cast<TLoginForm&>(dialog);
    form.LoginID->setText("ALICE");
    QTest::keyClick(form.LoginID, Qt::Key_Return);
    EXPECT_TRUE(form.isVisible()) << "Enter in the id does not press OK";
    form.PassWord->setText(QString::fromStdString(Secret));
    // OK is not clicked anywhere in this test, so the form can only have closed through the key.
    QTest::keyClick(form.PassWord, Qt::Key_Return);
    EXPECT_FALSE(form.isVisible());
    return mrCancel;
  });
  EXPECT_EQ(RunLogin(KestroRegistryKey, false), lrLoggedIn);
  EXPECT_EQ(LoginInfo.UserName, "ALICE");
}

// ---------------------------------------------------------------- automatic log-in

TEST_F(LoginTest, AutomaticLogInOnlyForARowThatNamesThisOperatingSystemUser) {
  const std::string me = GetNetUserName();
  // With an empty name, the case without a stored network login could not be told from a match.
  ASSERT_FALSE(me.empty());
  // Wanted is what the registry remembers, Allowed is what the caller of RunLogin permits.
  // Automatic is the expected result and needs both, along with a row that qualifies.
  struct TCase {
    const char* Name;
    std::string Id, NetLogin;
    bool Wanted, Allowed;
    bool Automatic;   // logged in without a dialog
    std::vector<std::string> Messages;
  };
  // An empty network login leads to the dialog without a word, while a different name gives a
  // message first. ADMIN and BOB get the dialog although their rows name this user.
  const std::vector<TCase> cases = {
      {"the row names this user", "ALICE", me, true, true, true, {}},
      {"named in lower case", "ALICE", LowerCase(me), true, true, true, {}},
      {"no network login stored: the dialog", "ALICE", "", true, true, false, {}},
      {"another user's network login", "ALICE", "SOMEONE_ELSE", true, true, false, {"Cannot Autologin"}},
      {"not asked for", "ALICE", me, false, true, false, {}},
      {"a new log-in from a window", "ALICE", me, true, false, false, {}},
      {"ADMIN while People holds more rows", "ADMIN", me, true, true, false, {}},
      {"an inactive person", "BOB", me, true, true, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    LoginInfo = {};
    Host.Perm.SetGroup("Guest");
    Dialogs.ClearCalls();
    SetField(c.Id, fldNetLogin, c.NetLogin);
    Registry->WriteString(LoginSection, LoginIDValue, c.Id);
    Registry->WriteBool(LoginSection, AutomaticLoginValue, c.Wanted);
    bool shown = false;
    // The dialog, when it shows, is cancelled.
    const int result = Login("", "", c.Allowed, &shown);
    EXPECT_EQ(shown, !c.Automatic);
    EXPECT_EQ(LoginInfo.LoggedIn, c.Automatic);
    EXPECT_EQ(result, c.Automatic ? lrLoggedIn : lrCancelled);
    EXPECT_EQ(Captions(Dialogs), c.Messages);
    // Without an automatic log-in the rows are not checked, since one from an earlier case may
    // still be there.
    if (c.Automatic) {
      EXPECT_EQ(LoginRows(c.Id), 1);
    }
    // Takes the network login away again, so that in the next case only that case's own person can
    // name this user.
    ClearField(c.Id, fldNetLogin);
  }
}

TEST_F(LoginTest, TheRegistryKeepsTheUpperCasedIdButNeverAdmin) {
  // The last argument ticks the box for automatic log-in, so both the id and the tick should be
  // stored.
  EXPECT_EQ(Login("alice", Secret, false, nullptr, true), lrLoggedIn);
  EXPECT_EQ(Registry->ReadString(LoginSection, LoginIDValue, ""), "ALICE");
  EXPECT_TRUE(Registry->ReadBool(LoginSection, AutomaticLoginValue, false));

  // ADMIN: the automatic-login box is disabled and nothing is remembered.
  TDialogScript script;
  script.Then([&](QDialog& dialog) {
    auto& form = dynamic_cast<TLoginForm&>(dialog);
    // The box follows the id while it is being typed, in any mix of upper and lower case, and is
    // enabled again for another id.
    form.LoginID->setText("Admin");
    EXPECT_FALSE(form.AutoLogin->isEnabled());
    form.LoginID->setText("ALICE");
    EXPECT_TRUE(form.AutoLogin->isEnabled());
    form.LoginID->setText("admin");
    form.PassWord->setText(QString::fromStdString(Secret));
    form.OKBtn->click();
    return mrCancel;
  });
  EXPECT_EQ(RunLogin(KestroRegistryKey, false), lrLoggedIn);
  EXPECT_EQ(LoginInfo.UserName, "ADMIN");
  // ALICE from the first log-in is still there: ADMIN's log-in neither replaced nor cleared the
  // remembered id.
  EXPECT_EQ(Registry->ReadString(LoginSection, LoginIDValue, ""), "ALICE");
}

// ---------------------------------------------------------------- the whole table

TEST_F(LoginTest, AnEmptyPeopleTableLetsTheAdministratorInWithoutAPassword) {
  Db().ExecSQL("DELETE FROM " + QuoteIdent(tblPeople));
  Host.PeopleTable->Refresh();
  // The id and password fit nobody. With no row in People the result is ADMIN in the group System,
  // whatever was typed.
  EXPECT_EQ(Login("anyone", "anything"), lrLoggedIn);
  EXPECT_TRUE(LoginInfo.LoggedIn);
  EXPECT_EQ(LoginInfo.UserName, "ADMIN");
  EXPECT_EQ(Host.Perm.GroupName(), "System");
  EXPECT_EQ(LoginRows(), 0) << "no connection rows without a person";
}

TEST_F(LoginTest, PeopleShownThroughARangeIsNotAnEmptyTable) {
  // Everybody has left: the active range of the shared table shows nobody,
  // but the table is not empty, so nobody comes in without a password.
  Db().ExecSQL("UPDATE " + QuoteIdent(tblPeople) + " SET " + QuoteIdent(fldInactive) + " = 1");
  TTable& people = *Host.PeopleTable;
  // The index is changed while the table is closed, and the range is set after it is open again.
  // The ASSERT below makes sure that the range really hides everybody.
  people.Close();
  people.SetIndexName(idxAll);
  people.Open();
  people.SetRange({0}, {0});
  ASSERT_EQ(people.RecordCount(), 0);
  const std::string before = PeopleSnapshot();
  // If the empty range were taken for an empty table, this would succeed as in the test before,
  // whatever the password. ADMIN is refused here because the row exists and is inactive.
  EXPECT_EQ(Login("ADMIN", "anything"), lrCancelled);
  EXPECT_FALSE(LoginInfo.LoggedIn);
  EXPECT_EQ(Host.Perm.GroupName(), "Guest");
  EXPECT_EQ(Captions(Dialogs), std::vector<std::string>{"Invalid Login"});
  EXPECT_EQ(PeopleSnapshot(), before);
  EXPECT_EQ(LoginRows(), 0);
}

TEST_F(LoginTest, ASingleRowPrefillsAdminAndTellsWhenItHasNoPassword) {
  Db().ExecSQL("DELETE FROM " + QuoteIdent(tblPeople) + " WHERE " + QuoteIdent(fldLoginID) + " <> 'ADMIN'");
  // Also refreshes the shared table, which makes the DELETE above visible to it.
  SetPassword("ADMIN", "");
  // A remembered id that must lose: with a single row left, the dialog starts with ADMIN instead.
  Registry->WriteString(LoginSection, LoginIDValue, "ALICE");
  TDialogScript script;
  script.Then([&](QDialog& dialog) {
    auto& form = dynamic_cast<TLoginForm&>(dialog);
    EXPECT_EQ(form.LoginID->text(), "ADMIN");
    EXPECT_EQ(form.NoteLabel->text(), "Note: There is no password the ADMIN user, press OK to log in.");
    EXPECT_FALSE(form.AutoLogin->isEnabled());
    EXPECT_EQ(form.PassWord->echoMode(), QLineEdit::Password);
    // The password field is left empty, which is right for a row with an empty stored hash.
    form.OKBtn->click();
    return mrCancel;
  });
  EXPECT_EQ(RunLogin(KestroRegistryKey, true), lrLoggedIn);
  EXPECT_EQ(LoginInfo.UserName, "ADMIN");
  EXPECT_EQ(Host.Perm.GroupName(), "System");
  // Unlike with the empty table, there is a person here, so the connection row is written.
  EXPECT_EQ(LoginRows("ADMIN"), 1);
}

// ---------------------------------------------------------------- unreadable People

TEST_F(LoginTest, UnreadablePeopleAbortsWithTheMessageAndWritesNothing) {
  struct TCase {
    const char* Name;
    std::function<void()> Break;
  };
  // The renamed table has to stay the last case. The loop resets only the opener after each case,
  // and nothing renames the table back.
  const std::vector<TCase> cases = {
      {"the opener finds no table", [] { SetLoginPeopleOpener([]() -> TTable* { return nullptr; }); }},
      {"the opener fails", [] { SetLoginPeopleOpener([]() -> TTable* { throw std::runtime_error("disk gone"); }); }},
      {"the table is gone",
       [this] {
         // Closed first, so that the log-in has to open the table again and finds it gone.
         Host.PeopleTable->Close();
         Db().ExecSQL("ALTER TABLE " + QuoteIdent(tblPeople) + " RENAME TO " + QuoteIdent("PeopleGone"));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Dialogs.ClearCalls();
    LoginInfo = {};
    c.Break();
    EXPECT_EQ(RunLogin(KestroRegistryKey, true), lrAborted);
    EXPECT_FALSE(LoginInfo.LoggedIn);
    // Other messages may come before it, so only the last one is compared.
    const auto captions = Captions(Dialogs);
    ASSERT_FALSE(captions.empty());
    EXPECT_EQ(captions.back(), "Database Error");
    EXPECT_EQ(Dialogs.Calls().back().Text, "Cannot read user information");
    EXPECT_EQ(LoginRows(), 0);
    SetLoginPeopleOpener({});
  }
  // Nothing was stored under the id, so the default given here comes back.
  EXPECT_EQ(Registry->ReadString(LoginSection, LoginIDValue, "none"), "none");
}

// ---------------------------------------------------------------- profile

TEST_F(LoginTest, TheProfileGivesTabSourceFileAndSettings) {
  const std::string defaultFile = (fs::path(ServerDir) / DefaultTabFileName).string();
  ASSERT_TRUE(fs::exists(defaultFile)) << "the install writes the shared tab file";
  // Type and Profile are what is stored for ALICE; Source and File are what LoadUserProfile must
  // make of them.
  struct TCase {
    int Type;   // -1: none stored
    std::string Profile;
    int Source;
    std::string File;
  };
  // Without a file of its own a profile gets the shared one. Type 2 stays 2 then, but type 3 falls
  // back to 1. The last row, 0x32, has 2 in its low four bits and gives source 2.
  const std::vector<TCase> cases = {
      {-1, "", 1, defaultFile},
      {0, "", 1, defaultFile},
      {1, "/srv/tabs/mine.pkp", 1, "/srv/tabs/mine.pkp"},
      {2, "", 2, defaultFile},
      {3, "/srv/tabs/mine.pkp", 3, "/srv/tabs/mine.pkp"},
      {3, "", 1, defaultFile},
      {0x32, "", 2, defaultFile},   // the higher bits belong to other settings
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Source);
    if (c.Type < 0)
      ClearField("ALICE", fldProfileType);
    else
      SetField("ALICE", fldProfileType, int64_t(c.Type));
    SetField("ALICE", fldProfile, c.Profile);
    // LoadUserProfile reads the row that the table stands on, so the table must be moved to ALICE
    // after the refreshes in SetField.
    ASSERT_TRUE(Host.PeopleTable->Locate(fldLoginID, {"ALICE"}));
    LoadUserProfile(*Host.PeopleTable);
    EXPECT_EQ(LoginInfo.TabSource, c.Source);
    EXPECT_EQ(LoginInfo.ProfileFile, c.File);
  }
  SetField("ALICE", fldDefaultProject, "Website");
  // FieldHints is left out on purpose: a switch that is not named must stay on, while the two that
  // are set to 0 go off.
  SetField("ALICE", fldSettings, "[Settings]\nToolBarHints=0\nLongHints=0\n[Mail]\nPrivate=0\n");
  ASSERT_TRUE(Host.PeopleTable->Locate(fldLoginID, {"ALICE"}));
  LoadUserProfile(*Host.PeopleTable);
  EXPECT_EQ(LoginInfo.UserName, "ALICE");
  EXPECT_EQ(LoginInfo.FullName, "Alice Tester");
  EXPECT_EQ(LoginInfo.DefaultProject, "Website");
  EXPECT_FALSE(ToolBarHints);
  EXPECT_TRUE(FieldHints);
  EXPECT_FALSE(LongHints);
  // The default of 1 differs from the stored 0, so the value must have come from the person's
  // settings.
  EXPECT_EQ(UserSettings().ReadInteger("Settings", "ToolBarHints", 1), 0);
}

TEST_F(LoginTest, ANewLogInMovesTheConnectionRows) {
  EXPECT_EQ(Login("ALICE", Secret), lrLoggedIn);
  EXPECT_EQ(LoginRows("ALICE"), 1);
  // LoginInfo is not reset in between, so this is a log-in on top of ALICE's, and her row must go
  // when FRANK's is written.
  EXPECT_EQ(Login("FRANK", Secret), lrLoggedIn);
  EXPECT_EQ(LoginRows("ALICE"), 0);
  EXPECT_EQ(LoginRows("FRANK"), 1);
  EXPECT_EQ(RecordedLoginID(), "FRANK");
  // A cancelled new log-in leaves the rows as they are.
  EXPECT_EQ(Login("ALICE", "bad"), lrCancelled);
  EXPECT_EQ(LoginRows("FRANK"), 1);
}

// ---------------------------------------------------------------- kestrodb

struct TRun {
  // Also the value for a process that crashed, so it can be mistaken neither for success nor for
  // the exit code 1 of a refused command.
  int Exit = -1;
  std::string Out, Err;
};

TRun RunKestrodb(const QStringList& arguments, const std::string& input = {}) {
  QProcess process;
  process.start(QStringLiteral(KESTRO_APPS_DIR "/kestrodb"), arguments);
  EXPECT_TRUE(process.waitForStarted(10000));
  if (!input.empty()) process.write(input.data(), qint64(input.size()));
  // Ends the input after what was written, so a command that reads its standard input sees the end
  // instead of waiting for more.
  process.closeWriteChannel();
  EXPECT_TRUE(process.waitForFinished(120000));
  return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
          process.readAllStandardOutput().toStdString(), process.readAllStandardError().toStdString()};
}

std::string PrintedPassword(const std::string& output) {
  const std::string mark = "(shown only now): ";
  const size_t at = output.find(mark);
  // Without the mark the result is empty, and the callers' check for 16 characters fails.
  if (at == std::string::npos) return {};
  const size_t end = output.find('\n', at);
  // The mark is 18 characters long. If it starts at 2 and the line ends at 23, the password has 23
  // - 2 - 18 = 3 characters. Without a line end the rest of the output is taken.
  return output.substr(at + mark.size(), end - at - mark.size());
}

class KestrodbTest : public LoginTest {
 protected:
  // Holds the database that Host.PeopleTable works on after UseFolder, so it must outlive that
  // table.
  std::unique_ptr<TSession> FolderSession;
  // The table goes first, then the session with its database, and the base fixture last.
  void TearDown() override {
    Host.PeopleTable.reset();
    FolderSession.reset();
    LoginTest::TearDown();
  }
  std::string Folder() const { return Temp.File("kestro"); }
  // Points the host at the database of the folder, with the folder's
  // security settings loaded as a program's start loads them.
  void UseFolder() {
    // The rights check values in this folder are keyed with its own site secret. Without loading
    // it, people from the folder would fail the check and come in as guests.
    LoadSiteSecurity(Folder());
    // The old table is closed before the new session is made, since UseFolder points the host at
    // another database.
    Host.PeopleTable.reset();
    FolderSession = std::make_unique<TSession>("Kestro");
    TDatabase& database = OpenKestroDatabase(*FolderSession, MainDatabaseName, Folder());
    Host.PeopleTable = std::make_unique<TTable>(&database);
    Host.PeopleTable->SetTableName(tblPeople);
    Host.PeopleTable->Open();
    ServerDir = Folder();
  }
};

TEST_F(KestrodbTest, InstallStoresOnlyTheHashOfThePasswordItPrintsOnce) {
  const TRun run = RunKestrodb({"install", QString::fromStdString(Folder())});
  ASSERT_EQ(run.Exit, 0) << run.Err;
  const std::string password = PrintedPassword(run.Out);
  ASSERT_EQ(password.size(), 16u) << run.Out;
  // The allowed characters leave out I, O, l, 0 and 1, which are easily mistaken for one another
  // when a password is copied by hand.
  EXPECT_EQ(password.find_first_not_of("ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789"), std::string::npos);
  EXPECT_EQ(run.Out.find(password), run.Out.rfind(password)) << "printed once";

  // Only the hash is stored, nowhere the password.
  for (const auto& entry : fs::recursive_directory_iterator(Folder()))
    if (entry.is_regular_file()) {
      EXPECT_EQ(ReadText(entry.path()).find(password), std::string::npos) << entry.path();
    }
  TSession other("Check");
  const std::string hash = PersonPasswordHash(OpenKestroDatabase(other, "Check", Folder(), true), "ADMIN");
  // Searching backwards from position 0 can only match at the start, so this checks the prefix.
  EXPECT_EQ(hash.rfind("pbkdf2-sha256$", 0), 0u);
  EXPECT_TRUE(VerifyPassword(password, hash));

  // The settings name the database folder and no help file; the shared
  // tabs cover the record sets and one filtered view.
  TIniMemo settings((fs::path(Folder()) / SystemSettingsFileName).string());
  EXPECT_EQ(settings.ReadString("Settings", "DatabasePath", "?"), ".");
  // The stored "." is relative and resolves to the folder itself, so an installed folder does not
  // depend on an absolute path.
  EXPECT_EQ(ResolvePath(Folder(), settings.ReadString("Settings", "DatabasePath", "")), Folder());
  EXPECT_EQ(settings.ReadString("Settings", "HelpFile", "?"), "");
  TIniMemo tabsFile((fs::path(Folder()) / DefaultTabFileName).string());
  TVeskTabList tabs;
  // The list gets its database before it loads the tabs, because the tabs refer to tables in it.
  tabs.SetDatabase(&other.DatabaseByName("Check"));
  ASSERT_TRUE(tabs.LoadFromIniMemo(tabsFile));
  ASSERT_EQ(tabs.Count(), 6);
  EXPECT_EQ(tabs.GetTabName(0), "My Requests");
  EXPECT_EQ(tabs.GetTabName(5), "Urgent Open");
  EXPECT_EQ(tabs.GetTable(5)->FilterList().Count(), 2);

  // A random site secret of its own keys ADMIN's rights check value; it is
  // never printed.
  const std::string secret = settings.ReadString(SecuritySection, SiteSecretIdent, "");
  // 64 hexadecimal digits stand for 32 bytes.
  EXPECT_EQ(secret.size(), 64u);
  EXPECT_EQ(secret.find_first_not_of("0123456789abcdef"), std::string::npos) << secret;
  EXPECT_EQ(run.Out.find(secret), std::string::npos);
  EXPECT_EQ(run.Err.find(secret), std::string::npos);
  // Computes the value again from the group and the secret in the settings file. The secret is
  // passed along because this process has not loaded the folder's security settings yet; UseFolder
  // does that further down.
  EXPECT_EQ(other.DatabaseByName("Check")
                .QueryValue("SELECT " + QuoteIdent(fldAccessID) + " FROM " + QuoteIdent(tblPeople) + " WHERE " +
                            QuoteIdent(fldLoginID) + " = 'ADMIN'")
                .AsInteger(),
            AccessCheckValue("ADMIN|System", secret));
  const std::string second = Temp.File("second");
  // A second install shows that the secret is made anew for each site and is not a constant.
  ASSERT_EQ(RunKestrodb({"install", QString::fromStdString(second)}).Exit, 0);
  EXPECT_NE(
      TIniMemo((fs::path(second) / SystemSettingsFileName).string()).ReadString(SecuritySection, SiteSecretIdent, ""),
      secret);

  // The printed password logs ADMIN in.
  UseFolder();
  EXPECT_EQ(Login("ADMIN", password), lrLoggedIn);
  EXPECT_EQ(Host.Perm.GroupName(), "System");
  EXPECT_FALSE(Trace.Contains(password));
  EXPECT_FALSE(Trace.Contains(secret));
}

TEST_F(KestrodbTest, PasswordFromStdinIsNeverPrinted) {
  const TRun run =
      RunKestrodb({"install", QString::fromStdString(Folder()), "--admin-password-stdin"}, "stdin pass 42\n");
  ASSERT_EQ(run.Exit, 0) << run.Err;
  EXPECT_EQ(run.Out.find("stdin pass 42"), std::string::npos);
  TSession other("Check");
  // The line end is not part of the password, but the spaces inside it are.
  EXPECT_TRUE(
      VerifyPassword("stdin pass 42", PersonPasswordHash(OpenKestroDatabase(other, "Check", Folder(), true), "ADMIN")));
  // An empty line installs nothing.
  const std::string second = Temp.File("second");
  const TRun empty = RunKestrodb({"install", QString::fromStdString(second), "--admin-password-stdin"}, "\n");
  EXPECT_EQ(empty.Exit, 1);
  // The folder does not even exist, so the password is checked before anything is created.
  EXPECT_FALSE(fs::exists(second));
  // Never as an argument.
  EXPECT_EQ(RunKestrodb({"install", QString::fromStdString(second), "--admin-password=abc"}).Exit, 1);
  EXPECT_FALSE(fs::exists(second));
}

TEST_F(KestrodbTest, PasswordMakesANewOneAndDemoPeopleShareAdminsHash) {
  ASSERT_EQ(RunKestrodb({"install", QString::fromStdString(Folder()), "--admin-password-stdin"}, "first one\n").Exit,
            0);
  const TRun run = RunKestrodb({"password", QString::fromStdString(Folder()), "admin"});
  ASSERT_EQ(run.Exit, 0) << run.Err;
  const std::string password = PrintedPassword(run.Out);
  ASSERT_EQ(password.size(), 16u);
  {
    // A block of its own, so that this session is closed before the next kestrodb command works on
    // the same folder.
    TSession other("Check");
    const std::string hash = PersonPasswordHash(OpenKestroDatabase(other, "Check", Folder(), true), "ADMIN");
    EXPECT_TRUE(VerifyPassword(password, hash));
    EXPECT_FALSE(VerifyPassword("first one", hash));
  }
  const TRun unknown = RunKestrodb({"password", QString::fromStdString(Folder()), "NOBODY"});
  EXPECT_EQ(unknown.Exit, 1);
  // No password may be printed for an unknown person, since none was stored.
  EXPECT_EQ(unknown.Out, "");

  ASSERT_EQ(RunKestrodb({"demo", QString::fromStdString(Folder()), "3"}).Exit, 0);
  // Only after the demo command has finished, so that the table is opened on the complete set of
  // people.
  UseFolder();
  TDatabase& database = *Host.PeopleTable->Database();
  const std::string adminHash = PersonPasswordHash(database, "ADMIN");
  // Counts the people whose hash differs from ADMIN's. NULL needs its own condition, because in
  // SQL a comparison with NULL is never true and such a row would be missed.
  EXPECT_EQ(database
                .QueryValue("SELECT COUNT(*) FROM " + QuoteIdent(tblPeople) + " WHERE " + QuoteIdent(fldPassword) +
                                " <> ? OR " + QuoteIdent(fldPassword) + " IS NULL",
                            {adminHash})
                .AsInteger(),
            0);
  // A demo person logs in with ADMIN's password.
  const std::string demoUser =
      database
          .QueryValue("SELECT " + QuoteIdent(fldLoginID) + " FROM " + QuoteIdent(tblPeople) + " WHERE " +
                      QuoteIdent(fldPerm) + " = 'User' AND " + QuoteIdent(fldInactive) + " = 0 LIMIT 1")
          .AsString();
  // An empty id would mean that the demo data has no active person in the group User.
  ASSERT_FALSE(demoUser.empty());
  EXPECT_EQ(Login(demoUser, password), lrLoggedIn);
  EXPECT_EQ(LoginInfo.UserName, demoUser);
  EXPECT_EQ(Host.Perm.GroupName(), "User");
  // Every demo person's group verifies with the site's secret.
  TTable& people = *Host.PeopleTable;
  int checked = 0;
  // The check reads the row that the table stands on, and the counter goes up with each step to
  // the next row.
  for (people.First(); !people.Eof(); people.Next(), ++checked)
    EXPECT_TRUE(VerifyUserAccess(people)) << people.Fields(0).AsString();
  // Keeps the loop from passing on an empty or nearly empty table.
  EXPECT_GT(checked, 10);
}

}   // namespace
