// The rules of the People table on a plain table over People: the
// administrator row, the groups nobody may grant above his own, the rights
// check value, web access and the options of a person.
#include "ClientFixture.h"

#include "client/PeopleRules.h"
#include "data/Bookkeeping.h"
#include "data/IniMemo.h"
#include "engine/Query.h"

#include <QPushButton>
#include <QRadioButton>

namespace {

class PeopleRulesTest : public ClientFixture {
 protected:
  std::unique_ptr<TTable> People;
  std::unique_ptr<TPeopleRules> Rules;
  std::unique_ptr<TIniMemo> Settings;

  void SetUp() override {
    ClientFixture::SetUp();
    Settings = std::make_unique<TIniMemo>(Installed.Server() + "/" + SystemSettingsFileName);
    SystemSettings = Settings.get();
    Db().ExecSQL("DELETE FROM " + QuoteIdent(tblPeople), {});
    AddPerson("ADMIN", "System");
    AddPerson("BOSS", "System");
    AddPerson("CHIEF", "Admin");
    AddPerson("CLERK", "User");
    AddPerson("VISITOR", "Guest");
    AddPerson("RETIRED", "User", 1);
    People = std::make_unique<TTable>(&Db());
    People->SetTableName(tblPeople);
    People->Open();
    Rules = std::make_unique<TPeopleRules>(*People);
  }
  void TearDown() override {
    Rules.reset();
    People.reset();
    SystemSettings = nullptr;
    ClientFixture::TearDown();
  }

  void AddPerson(const std::string& login, const std::string& group, int inactive = 0, int profileType = 0) {
    Db().ExecSQL("INSERT INTO " + QuoteIdent(tblPeople) + " (" + QuoteIdent(fldLoginID) + ", " + QuoteIdent(fldPerm) +
                     ", " + QuoteIdent(fldInactive) + ", " + QuoteIdent(fldProfileType) + ", " +
                     QuoteIdent(fldPassword) + ") VALUES (?, ?, ?, ?, ?)",
                 {login, group, inactive, profileType, std::string("stored-hash")});
  }
  // The logged-in user and his group.
  void LogIn(const std::string& login, const std::string& group) {
    LoginInfo.UserName = login;
    Host.Perm.SetGroup(group);
  }
  void Go(const std::string& login) {
    if (People->State() != dsBrowse) People->Cancel();
    People->Refresh();
    ASSERT_TRUE(People->Locate(fldLoginID, {login}, loCaseInsensitive)) << login;
  }
  std::string Stored(const std::string& login, const std::string& field) {
    TQuery query(&Db());
    query.SetSQL("SELECT " + QuoteIdent(field) + " FROM " + QuoteIdent(tblPeople) + " WHERE " + QuoteIdent(fldLoginID) +
                 " = :Login");
    query.ParamByName("Login").Value = TValue(login);
    query.Open();
    return query.Eof() ? std::string("<none>") : query.Fields(0).AsString();
  }
  std::vector<TDialogCall> Boxes(const std::string& caption) {
    std::vector<TDialogCall> result;
    for (auto& call : Dialogs.Calls())
      if (call.Caption == caption) result.push_back(call);
    return result;
  }
  // Posts and tells whether the post went through (a refusal is a silent
  // abort after its message).
  bool TryPost() {
    try {
      People->Post();
      return true;
    } catch (const EAbort&) {
      return false;
    }
  }
};

// ---- nobody grants a level above his own ------------------------------------

TEST_F(PeopleRulesTest, AccessLevelChoicesStopAtTheEditorsGroup) {
  using V = std::vector<std::string>;
  const std::vector<std::pair<std::string, V>> cases{
      {"System", {"Guest", "User", "Admin", "System"}},
      {"Admin", {"Guest", "User", "Admin"}},
      {"User", {"Guest", "User"}},
      {"Guest", {"Guest"}},
  };
  for (const auto& [group, items] : cases) {
    Host.Perm.SetGroup(group);
    EXPECT_EQ(TPeopleRules::PermItems(), items) << group;
  }
}

TEST_F(PeopleRulesTest, AdminCannotGrantSystemWhateverTheControlsShowed) {
  LogIn("CHIEF", "Admin");
  // Another person raised to System: refused, the row stays as typed.
  Go("CLERK");
  People->Edit();
  People->FieldByName(fldPerm).SetAsString("System");
  People->FieldByName(fldFullName).SetAsString("Carl Clerk");
  EXPECT_FALSE(TryPost());
  EXPECT_EQ(People->State(), dsEdit);
  EXPECT_EQ(People->FieldByName(fldFullName).AsString(), "Carl Clerk");
  ASSERT_EQ(Boxes("Access Level Too High").size(), 1u);
  EXPECT_EQ(Stored("CLERK", fldPerm), "User");
  // Up to his own level is fine, and stamped.
  People->FieldByName(fldPerm).SetAsString("Admin");
  EXPECT_TRUE(TryPost());
  EXPECT_EQ(Stored("CLERK", fldPerm), "Admin");
  EXPECT_TRUE(Rules->AccessGenuine());

  // His own row: he may change it but not raise himself.
  Go("CHIEF");
  People->Edit();
  People->FieldByName(fldPerm).SetAsString("System");
  EXPECT_FALSE(TryPost());
  EXPECT_EQ(Stored("CHIEF", fldPerm), "Admin");
  People->Cancel();

  // A new person as System.
  People->Append();
  EXPECT_EQ(People->FieldByName(fldPerm).AsString(), "User");   // a new person starts as User
  People->FieldByName(fldLoginID).SetAsString("NEWBOSS");
  People->FieldByName(fldPerm).SetAsString("System");
  EXPECT_FALSE(TryPost());
  EXPECT_EQ(People->State(), dsInsert);
  EXPECT_EQ(Stored("NEWBOSS", fldPerm), "<none>");
  People->Cancel();
  EXPECT_EQ(Boxes("Access Level Too High").size(), 3u);
}

TEST_F(PeopleRulesTest, AdminCannotEditDeleteOrResetASystemPerson) {
  LogIn("CHIEF", "Admin");
  EXPECT_FALSE(MayEditPerson("BOSS", "System"));
  EXPECT_TRUE(MayEditPerson("CLERK", "User"));
  Go("BOSS");
  EXPECT_TRUE(Rules->RowReadOnly());
  EXPECT_FALSE(Rules->OptionsEnabled());

  EXPECT_THROW(People->Edit(), EAbort);
  EXPECT_EQ(People->State(), dsBrowse);
  EXPECT_EQ(Boxes("Cannot Change Person").size(), 1u);
  EXPECT_FALSE(Rules->SetWebAccess(true));
  EXPECT_EQ(People->State(), dsBrowse);
  EXPECT_THROW(People->Delete(), EAbort);
  EXPECT_EQ(Stored("BOSS", fldPerm), "System");

  // An inactive System person is not made active again by him.
  AddPerson("OLDBOSS", "System", 1);
  Go("OLDBOSS");
  EXPECT_THROW(People->Edit(), EAbort);
  EXPECT_EQ(Stored("OLDBOSS", fldInactive), "1");

  // The options dialog (his password) is not even shown.
  {
    TDialogScript script;   // no dialog expected
    EXPECT_FALSE(Rules->ShowUserOptions().Shown);
  }
  EXPECT_EQ(Boxes("Options Not Available").size(), 1u);
  EXPECT_EQ(Stored("BOSS", fldPassword), "stored-hash");
}

TEST_F(PeopleRulesTest, AnEditStartedBehindTheRulesIsRefusedAtPost) {
  LogIn("CHIEF", "Admin");
  Rules.reset();   // the row goes into edit state with no rules watching
  Go("BOSS");
  People->Edit();
  People->FieldByName(fldPerm).SetAsString("User");
  Rules = std::make_unique<TPeopleRules>(*People);
  EXPECT_FALSE(TryPost());
  EXPECT_EQ(Stored("BOSS", fldPerm), "System");
  EXPECT_EQ(Boxes("Cannot Change Person").size(), 1u);
}

// ---- the administrator row ----------------------------------------------------

TEST_F(PeopleRulesTest, AdministratorRowIsRepairedToSystemAndNeverDeleted) {
  for (const std::string typed : {"Admin", "system", "Nonsense"}) {
    Go("ADMIN");
    EXPECT_TRUE(Rules->AdminLocked());
    People->Edit();
    People->FieldByName(fldPerm).SetAsString(typed);
    EXPECT_TRUE(TryPost()) << typed;
    EXPECT_EQ(Stored("ADMIN", fldPerm), "System") << typed;
  }
  const auto repairs = Boxes("Repairing Admin Access");
  ASSERT_EQ(repairs.size(), 3u);
  EXPECT_EQ(repairs[0].Text, "ADMIN user must have system access. Reseting access.");

  // Its login id and its active state are kept too, whatever was typed.
  Go("ADMIN");
  People->Edit();
  People->FieldByName(fldLoginID).SetAsString("ROOT");
  EXPECT_FALSE(TryPost());
  People->FieldByName(fldLoginID).SetAsString("ADMIN");
  People->FieldByName(fldInactive).SetAsInteger(1);
  EXPECT_FALSE(TryPost());
  EXPECT_EQ(People->State(), dsEdit);
  EXPECT_EQ(Boxes("Cannot Change ADMIN User").size(), 2u);
  EXPECT_EQ(Stored("ADMIN", fldInactive), "0");
  EXPECT_EQ(Stored("ROOT", fldPerm), "<none>");

  Go("ADMIN");
  EXPECT_THROW(People->Delete(), EAbort);
  const auto refused = Boxes("Cannot Delete");
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].Text, "Cannot delete ADMIN user. Aborting delete.");
  EXPECT_EQ(Stored("ADMIN", fldPerm), "System");
}

// ---- the rights check value ----------------------------------------------------

TEST_F(PeopleRulesTest, RightsCheckValueStampedOnEveryPostAndTamperingSeen) {
  People->Append();
  People->FieldByName(fldLoginID).SetAsString("NEWBIE");
  EXPECT_TRUE(TryPost());
  const std::string first = Stored("NEWBIE", fldAccessID);
  EXPECT_FALSE(first.empty());
  EXPECT_TRUE(Rules->AccessGenuine());

  // Another post with a new group: a new value that matches it.
  Go("NEWBIE");
  People->Edit();
  People->FieldByName(fldPerm).SetAsString("Admin");
  EXPECT_TRUE(TryPost());
  EXPECT_NE(Stored("NEWBIE", fldAccessID), first);
  Go("NEWBIE");
  EXPECT_TRUE(Rules->AccessGenuine());

  // Raised behind the program's back: the check fails.
  Db().ExecSQL("UPDATE " + QuoteIdent(tblPeople) + " SET " + QuoteIdent(fldPerm) + " = 'System' WHERE " +
                   QuoteIdent(fldLoginID) + " = 'NEWBIE'",
               {});
  Go("NEWBIE");
  EXPECT_FALSE(Rules->AccessGenuine());

  // Rows written elsewhere without a value get one at their next post.
  Go("CLERK");
  EXPECT_FALSE(Rules->AccessGenuine());
  People->Edit();
  People->FieldByName(fldFullName).SetAsString("Carl");
  EXPECT_TRUE(TryPost());
  Go("CLERK");
  EXPECT_TRUE(Rules->AccessGenuine());

  // A Guest carries none.
  People->Edit();
  People->FieldByName(fldPerm).SetAsString("Guest");
  EXPECT_TRUE(TryPost());
  EXPECT_EQ(Stored("CLERK", fldAccessID), "");
}

TEST_F(PeopleRulesTest, UnknownAccessLevelIsRefusedWithNothingLost) {
  Go("CLERK");
  People->Edit();
  People->FieldByName(fldFullName).SetAsString("Carl Clerk");
  People->FieldByName(fldPerm).SetAsString("Boss");
  EXPECT_FALSE(TryPost());
  EXPECT_EQ(People->State(), dsEdit);
  EXPECT_EQ(People->FieldByName(fldFullName).AsString(), "Carl Clerk");
  EXPECT_EQ(People->FieldByName(fldPerm).AsString(), "Boss");
  const auto boxes = Boxes("Unknown Access Level");
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].Text, "'Boss' is not an access level.\r\rChoose Guest, User, Admin or System.");
  EXPECT_EQ(Stored("CLERK", fldPerm), "User");
  // A known name in another case is stored in its own spelling.
  People->FieldByName(fldPerm).SetAsString("admin");
  EXPECT_TRUE(TryPost());
  EXPECT_EQ(Stored("CLERK", fldPerm), "Admin");
  EXPECT_EQ(Stored("CLERK", fldFullName), "Carl Clerk");
}

// ---- web access -------------------------------------------------------------------

TEST_F(PeopleRulesTest, WebAccessIsBothBitsAndKeepsTheOthers) {
  AddPerson("WEBBY", "User", 0, 2);
  AddPerson("HALF", "User", 0, 0x1002);
  Go("HALF");
  EXPECT_FALSE(Rules->WebAccess());

  Go("WEBBY");
  EXPECT_FALSE(Rules->WebAccess());
  EXPECT_FALSE(Rules->SetWebAccess(false));   // nothing to change
  EXPECT_EQ(People->State(), dsBrowse);
  EXPECT_TRUE(Rules->SetWebAccess(true));
  EXPECT_TRUE(TryPost());
  EXPECT_EQ(Stored("WEBBY", fldProfileType), "12290");
  Go("WEBBY");
  EXPECT_TRUE(Rules->WebAccess());
  EXPECT_TRUE(Rules->SetWebAccess(false));
  EXPECT_TRUE(TryPost());
  EXPECT_EQ(Stored("WEBBY", fldProfileType), "2");
}

// ---- options and the session ---------------------------------------------------------

TEST_F(PeopleRulesTest, OptionsButtonFollowsThePersonAndTheUser) {
  LogIn("CHIEF", "Admin");
  struct TCase {
    std::string Person, Group;
    bool Enabled;
  };
  for (const auto& c : std::vector<TCase>{{"CLERK", "Admin", true},
                                          {"RETIRED", "Admin", false},   // inactive
                                          {"BOSS", "Admin", false},      // above the user
                                          {"BOSS", "System", true},
                                          {"CLERK", "Guest", false}}) {
    Host.Perm.SetGroup(c.Group);
    Go(c.Person);
    EXPECT_EQ(Rules->OptionsEnabled(), c.Enabled) << c.Person << " by " << c.Group;
  }

  // Enabled: the user set-up dialog for the row's person, left unposted.
  Host.Perm.SetGroup("Admin");
  Go("CLERK");
  TDialogScript script;
  std::string caption;
  script.Then([&](QDialog& d) {
    caption = d.windowTitle().toStdString();
    return 2;
  });
  EXPECT_TRUE(Rules->ShowUserOptions().Shown);
  EXPECT_NE(caption.find("CLERK"), std::string::npos) << caption;
}

TEST_F(PeopleRulesTest, RenameStampsNotificationsAndOwnRowReloadsTheUser) {
  TIniMemo& settings = *Settings;
  const TDateTime before = Host.Notifications.ReadUpdated(settings);

  Go("CLERK");   // same login id: no stamp
  People->Edit();
  People->FieldByName(fldFullName).SetAsString("Carl");
  EXPECT_TRUE(TryPost());
  EXPECT_EQ(Host.Notifications.ReadUpdated(settings), before);
  EXPECT_FALSE(Host.Called("LoadUserProfile"));

  Go("CLERK");   // renamed: stamped
  People->Edit();
  People->FieldByName(fldLoginID).SetAsString("CLARK");
  EXPECT_TRUE(TryPost());
  EXPECT_GT(Host.Notifications.ReadUpdated(settings), before);

  Go("ADMIN");   // the logged-in user's own row
  People->Edit();
  People->FieldByName(fldFullName).SetAsString("The Administrator");
  EXPECT_TRUE(TryPost());
  EXPECT_TRUE(Host.Called("LoadUserProfile"));
}

TEST_F(PeopleRulesTest, OwnTabSourceChangedInOptionsReloadsTheTabsAfterThePost) {
  Go("ADMIN");
  TDialogScript script;
  script.Then([](QDialog& d) {
    auto* radio = d.findChild<QRadioButton*>("PrivateTabsRadio");
    if (!radio) {
      ADD_FAILURE() << "no PrivateTabsRadio";
      return 2;
    }
    radio->setChecked(true);
    d.findChild<QPushButton*>("OKBtn")->click();
    return d.isVisible() ? 2 : 1;
  });
  const TOptionsResult result = Rules->ShowUserOptions();
  ASSERT_TRUE(result.TabSourceChanged);
  EXPECT_TRUE(Rules->OptionsChanged());
  EXPECT_EQ(People->State(), dsEdit);   // left for the window to post
  EXPECT_FALSE(Host.Called("ReloadTabs"));
  EXPECT_TRUE(TryPost());
  EXPECT_TRUE(Host.Called("ReloadTabs"));
  EXPECT_FALSE(Rules->OptionsChanged());
  Go("ADMIN");
  EXPECT_TRUE(Rules->AccessGenuine());
}

}   // namespace
