// The lookup window: what reaches the lookup tables and what is refused,
// the revision stamp other programs see, the messages after a change of
// Target, and a table that cannot be opened.
#include "ClientFixture.h"

#include "client/CommandNames.h"
#include "client/LookupForm.h"
#include "client/MemoViewer.h"
#include "client/RulesForm.h"
#include "client/ViewServices.h"
#include "controls/Buttons.h"
#include "controls/ControlHelpers.h"
#include "controls/DetailBox.h"
#include "controls/FilterGrid.h"
#include "controls/LookupCombo.h"
#include "controls/QtDialogService.h"
#include "controls/RuleControl.h"
#include "controls/StatusBars.h"
#include "controls/VeskForm.h"
#include "requests/PeopleChecks.h"
#include "data/FilterTable.h"
#include "data/KestroDB.h"
#include "data/MailInfo.h"
#include "data/MsgBox.h"
#include "data/VeskLookupCache.h"
#include "engine/Database.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QTableView>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <cstdlib>
#include <set>

namespace {

class LookupFormTest : public ClientFixture {
 protected:
  void TearDown() override {
    if (TLookupForm* form = TLookupForm::Instance()) {
      Dialogs.SetMessageAnswer(mrNo);
      form->close();
      delete TLookupForm::Instance();
    }
    SettleEvents();
    ClientFixture::TearDown();
  }

  void AddTarget(const std::string& value, int inactive) {
    Db().ExecSQL("INSERT INTO " + QuoteIdent(tblTarget) + " (" + QuoteIdent(fldTarget) + ", " +
                     QuoteIdent(fldInactive) + ") VALUES (?, ?)",
                 {value, inactive});
  }
  int CountTarget(const std::string& value) {
    return int(
        Db().QueryValue("SELECT COUNT(*) FROM " + QuoteIdent(tblTarget) + " WHERE " + QuoteIdent(fldTarget) + " = ?",
                        {value})
            .AsInteger());
  }
  void AddUserValue(const std::string& table, const std::string& value, int inactive) {
    Db().ExecSQL("INSERT INTO " + QuoteIdent(tblLookups) + " (" + QuoteIdent(fldTable) + ", " + QuoteIdent(fldField) +
                     ", " + QuoteIdent(fldInactive) + ") VALUES (?, ?, ?)",
                 {LowerCase(table), value, inactive});
  }
  // The window shown and active, so the focus can be followed.
  void Activate(TLookupForm& form) {
    form.show();
    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    SettleEvents();
  }
  QWidget* GridView(TLookupForm& form) { return form.Grid()->View(); }
  // A mouse click on a row of the grid, as a person makes it.
  void ClickRow(TLookupForm& form, int row) {
    auto* view = static_cast<QTableView*>(GridView(form));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(view->model()->index(row, 0)).center());
    SettleEvents();
  }
  // The value the detail box shows.
  std::string DetailValue(TLookupForm& form) {
    auto* edit = dynamic_cast<TControlHelper*>(DetailControl(form, fldTarget));
    return edit ? edit->ControlText() : std::string();
  }
  bool GridFocused(TLookupForm& form) {
    QWidget* focus = QApplication::focusWidget();
    return focus && (focus == form.Grid() || form.Grid()->isAncestorOf(focus));
  }
  QWidget* DetailControl(TLookupForm& form, const std::string& field) {
    return form.Detail()->FindFieldControl(form.Looktab()->FieldByName(field).FieldName());
  }
  bool Shown(const std::string& caption) {
    for (auto& call : Dialogs.Calls())
      if (call.Caption == caption) return true;
    return false;
  }
  TLookupForm& OpenTarget() {
    TLookupForm& form = TLookupForm::GetInstance();
    form.ShowLookupValue(tblTarget, {});
    EXPECT_FALSE(form.TableSetupMode());
    return form;
  }
  // Types a value into a new row and saves it.
  bool AddValue(TLookupForm& form, const std::string& value) {
    form.NewButtonClick();
    form.Looktab()->FieldByName(fldTarget).SetAsString(value);
    return form.SaveButtonClick();
  }
};

TEST_F(LookupFormTest, AValueHeldByAnInactiveRowIsRefusedOnInsertAndOnEdit) {
  AddTarget("Release 1", 1);
  AddTarget("Release 2", 0);
  TLookupForm& form = OpenTarget();

  // Insert: the inactive row holds the value.
  EXPECT_FALSE(AddValue(form, "Release 1"));
  EXPECT_TRUE(Shown("Duplicate Value"));
  EXPECT_EQ(form.Looktab()->State(), dsInsert);   // nothing typed is lost
  EXPECT_EQ(form.Looktab()->FieldByName(fldTarget).AsString(), "Release 1");
  form.Looktab()->Cancel();
  EXPECT_EQ(CountTarget("Release 1"), 1);

  // Edit: an active value renamed to the inactive one.
  Dialogs.ClearCalls();
  ASSERT_TRUE(form.GotoLookupValue("Release 2"));
  form.EditButtonClick();
  form.Looktab()->FieldByName(fldTarget).SetAsString("Release 1");
  EXPECT_FALSE(form.SaveButtonClick());
  EXPECT_TRUE(Shown("Duplicate Value"));
  form.Looktab()->Cancel();
  EXPECT_EQ(CountTarget("Release 1"), 1);
  EXPECT_EQ(CountTarget("Release 2"), 1);

  // The row itself does not count: an edit that keeps the value saves.
  Dialogs.ClearCalls();
  ASSERT_TRUE(form.GotoLookupValue("Release 2"));
  form.EditButtonClick();
  form.Looktab()->FieldByName(fldInactive).SetAsInteger(1);
  EXPECT_TRUE(form.SaveButtonClick());
  EXPECT_FALSE(Shown("Duplicate Value"));
}

TEST_F(LookupFormTest, BadInputIsRefusedWithAMessageAndKeptInTheRow) {
  TLookupForm& form = OpenTarget();
  const int size = form.Looktab()->FieldByName(fldTarget).Size();
  struct TCase {
    std::string Value, Caption;
  } cases[] = {
      {"", "Blank Record"},
      {"   ", "Blank Record"},
      {"Line\r\nbreak", "Invalid Value"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.Caption);
    Dialogs.ClearCalls();
    EXPECT_FALSE(AddValue(form, c.Value));
    EXPECT_TRUE(Shown(c.Caption));
    EXPECT_EQ(form.Looktab()->State(), dsInsert);
    EXPECT_EQ(form.Looktab()->FieldByName(fldTarget).AsString(), c.Value);
    form.Looktab()->Cancel();
  }
  // A text longer than the field never reaches the row; the row keeps what
  // it had.
  form.NewButtonClick();
  form.Looktab()->FieldByName(fldTarget).SetAsString("Kept");
  EXPECT_ANY_THROW(form.Looktab()->FieldByName(fldTarget).SetAsString(std::string(size + 1, 'x')));
  EXPECT_EQ(form.Looktab()->FieldByName(fldTarget).AsString(), "Kept");
  EXPECT_TRUE(form.SaveButtonClick());
  EXPECT_EQ(CountTarget("Kept"), 1);
  // Control characters typed into the grid are not searched for.
  EXPECT_TRUE(form.GDLookupKeyPress(QChar(7)));
  EXPECT_EQ(form.SearchText(), "");
  EXPECT_FALSE(form.StatusText().empty());
}

// Values a person cannot tell apart in a list or a drop-down: one with a
// blank at either end, or one that equals another value of the table (its
// own row aside) once those blanks are trimmed and letter case ignored. The
// window's save refuses each once in words naming the value column by its
// label, keeps the row with what was typed, and stores nothing; in a code
// table and in a user-defined table kept in Lookups alike, and on an edit
// as on a new row.
TEST_F(LookupFormTest, AValueDifferingFromAnotherOnlyByBlanksAtItsEndsOrByCaseIsRefused) {
  for (const char* status : {"Open", "Closed"})
    Db().ExecSQL("INSERT INTO " + QuoteIdent(tblStatus) + " (" + QuoteIdent(fldStatus) + ", " +
                     QuoteIdent(fldInactive) + ") VALUES (?, 0)",
                 {std::string(status)});
  AddUserValue("Table1", "Red", 0);
  AddUserValue("Table1", "Green", 0);
  AddUserValue("Table2", "red ", 0);   // another table's value counts for nothing here
  struct TCase {
    std::string Table, Row, Typed;   // Row: the value edited; empty: a new row
    std::string Caption, Reason;     // Caption empty: saved
  };
  const std::string blank = "a value may not begin or end with a blank.";
  const auto holds = [](const std::string& table, const std::string& other) {
    return "the " + table + " table holds \"" + other +
           "\", which differs from it only in letter case or in blanks at the ends.";
  };
  TLookupForm& form = TLookupForm::GetInstance();
  form.ShowLookupValue("Table1", {});
  const std::string userTable = form.TableCache()->GetLabel();
  const std::vector<TCase> cases = {
      {tblStatus, "", "Open ", "Invalid Value", blank},
      {tblStatus, "", " Closed", "Invalid Value", blank},
      {tblStatus, "", "CLOSED", "Duplicate Value", holds(tblStatus, "Closed")},
      {tblStatus, "", "Waiting", "", ""},
      {tblStatus, "Waiting", "open", "Duplicate Value", holds(tblStatus, "Open")},
      {tblStatus, "Waiting", "WAITING", "", ""},
      {"Table1", "", "Red ", "Invalid Value", blank},
      {"Table1", "", "green", "Duplicate Value", holds(userTable, "Green")},
      {"Table1", "Red", " Green", "Invalid Value", blank},
      {"Table1", "", "Blue", "", ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Table + ": " + c.Row + " <- " + c.Typed);
    form.ShowLookupValue(c.Table, {});
    TField& value = form.Looktab()->Fields(form.ValueField());
    const std::string label = form.TableCache()->GetFieldLabel();
    if (c.Row.empty()) {
      form.NewButtonClick();
    } else {
      ASSERT_TRUE(form.GotoLookupValue(c.Row));
      form.EditButtonClick();
    }
    value.SetAsString(c.Typed);
    Dialogs.ClearCalls();
    if (c.Caption.empty()) {
      EXPECT_TRUE(form.SaveButtonClick());
      EXPECT_TRUE(Dialogs.Calls().empty());
      EXPECT_TRUE(form.GotoLookupValue(c.Typed));
      continue;
    }
    EXPECT_FALSE(form.SaveButtonClick());
    ASSERT_EQ(Dialogs.Calls().size(), 1u);
    EXPECT_EQ(Dialogs.Calls()[0].Caption, c.Caption);
    EXPECT_EQ(Dialogs.Calls()[0].Text, label + " does not take \"" + c.Typed + "\": " + c.Reason);
    EXPECT_EQ(form.Looktab()->State(), c.Row.empty() ? dsInsert : dsEdit);
    EXPECT_EQ(value.AsString(), c.Typed);
    form.Looktab()->Cancel();
    const int stored = int(Db().QueryValue("SELECT COUNT(*) FROM " + QuoteIdent(form.TableCache()->PhysicalTable()) +
                                               " WHERE " + QuoteIdent(value.FieldName()) + " = ?",
                                           {c.Typed})
                               .AsInteger());
    EXPECT_EQ(stored, 0);
  }
}

// Every one-line field of a row holds no control character, not only its
// value: a description with one is refused once by its label and stays in
// the row for the user to put right; put right, the row is saved.
TEST_F(LookupFormTest, AControlCharacterInAnyOneLineFieldIsRefusedByItsLabel) {
  TLookupForm& form = OpenTarget();
  form.NewButtonClick();
  form.Looktab()->FieldByName(fldTarget).SetAsString("Release 3");
  TField& description = form.Looktab()->FieldByName(fldLookupsDescription);
  description.SetAsString("Ships \x1b[31msoon");
  Dialogs.ClearCalls();
  EXPECT_FALSE(form.SaveButtonClick());
  ASSERT_EQ(Dialogs.Calls().size(), 1u);
  EXPECT_EQ(Dialogs.Calls()[0].Caption, "Invalid Value");
  EXPECT_EQ(Dialogs.Calls()[0].Text,
            "'" + description.DisplayLabel() + "' may not hold line breaks, tabs or other control characters.");
  EXPECT_EQ(form.Looktab()->State(), dsInsert);
  EXPECT_EQ(description.AsString(), "Ships \x1b[31msoon");
  EXPECT_EQ(CountTarget("Release 3"), 0);
  description.SetAsString("Ships soon");
  EXPECT_TRUE(form.SaveButtonClick());
  EXPECT_EQ(CountTarget("Release 3"), 1);
}

TEST_F(LookupFormTest, AStampIsSeenByASecondConnection) {
  TOtherUser other(Installed);
  TVeskTableCache& theirs = other.Cache.GetCache(tblTarget);
  theirs.EnsureLoaded();
  int selector = -1;
  EXPECT_EQ(theirs.FindValue("Beta", selector), "");
  const double before = other.Revisions.ReadRevision(tblTarget);

  TLookupForm& form = OpenTarget();
  ASSERT_TRUE(AddValue(form, "Beta"));
  const double afterPost = other.Revisions.ReadRevision(tblTarget);
  EXPECT_GT(afterPost, before);
  Clock.AddSeconds(61);   // their next check is due
  theirs.EnsureLoaded();
  selector = -1;
  EXPECT_EQ(theirs.FindValue("beta", selector), "Beta");

  // A delete stamps too (Beta is active: "Delete" is the No answer).
  ASSERT_TRUE(form.GotoLookupValue("Beta"));
  Dialogs.SetMessageAnswer(mrNo);
  form.DeleteButtonClick();
  EXPECT_EQ(CountTarget("Beta"), 0);
  EXPECT_GT(other.Revisions.ReadRevision(tblTarget), afterPost);
  Clock.AddSeconds(61);
  theirs.EnsureLoaded();
  selector = -1;
  EXPECT_EQ(theirs.FindValue("beta", selector), "");
}

TEST_F(LookupFormTest, MakeInactiveKeepsTheValueAndShowInactiveShowsIt) {
  AddTarget("Gamma", 0);
  TLookupForm& form = OpenTarget();
  ASSERT_TRUE(form.GotoLookupValue("Gamma"));
  Dialogs.SetMessageAnswer(mrYes);   // "Make Inactive"
  form.DeleteButtonClick();
  EXPECT_EQ(CountTarget("Gamma"), 1);
  EXPECT_EQ(form.Looktab()->State(), dsBrowse);
  // Hidden while inactive rows are not shown; found again, Show Inactive on.
  EXPECT_FALSE(form.ShowInactive());
  EXPECT_TRUE(form.GotoLookupValue("Gamma"));
  EXPECT_TRUE(form.ShowInactive());
  EXPECT_EQ(form.Looktab()->FieldByName(fldInactive).AsInteger(), 1);
  // An inactive value is deleted after one plain question.
  Dialogs.ClearCalls();
  form.DeleteButtonClick();
  EXPECT_TRUE(Shown("Confirm Delete Record"));
  EXPECT_EQ(CountTarget("Gamma"), 0);
}

TEST_F(LookupFormTest, AChangeOfTargetReachesTheListsAndTheWorkRequestWindow) {
  TMessageWindow list, request, lookupOther;
  RegisterClientWindow(&list, TWindowKind::List);
  RegisterClientWindow(&request, TWindowKind::WorkRequest);
  TLookupForm& form = OpenTarget();
  ASSERT_TRUE(AddValue(form, "Delta"));
  EXPECT_EQ(list.Codes, std::vector<int>{7});
  EXPECT_EQ(request.Codes, std::vector<int>{9});

  // A change of another table tells nobody.
  list.Codes.clear();
  request.Codes.clear();
  form.ShowLookupValue(tblStatus, {});
  form.NewButtonClick();
  form.Looktab()->FieldByName(fldStatus).SetAsString("Parked");
  ASSERT_TRUE(form.SaveButtonClick());
  EXPECT_TRUE(list.Codes.empty());
  EXPECT_TRUE(request.Codes.empty());
  UnregisterClientWindow(&list);
  UnregisterClientWindow(&request);
}

TEST_F(LookupFormTest, ATableThatCannotBeOpenedIsReportedAndTheWindowGoesBackToTableSetup) {
  TLookupForm& form = OpenTarget();
  Db().ExecSQL("DROP TABLE " + QuoteIdent(tblStatus));
  form.ShowLookupValue(tblStatus, "Open");
  EXPECT_TRUE(form.TableSetupMode());
  EXPECT_TRUE(Shown("Cannot Open Database"));
  EXPECT_FALSE(form.Looktab()->Active());
  // The window still works: another table opens.
  form.ShowLookupValue(tblTarget, {});
  EXPECT_FALSE(form.TableSetupMode());
}

TEST_F(LookupFormTest, ShowLookupValueStartsANewRowForAValueNotFound) {
  AddTarget("Alpha", 0);
  TLookupForm& form = OpenTarget();
  form.ShowLookupValue(tblTarget, "Omega");
  EXPECT_EQ(form.Looktab()->State(), dsInsert);
  EXPECT_EQ(form.Looktab()->FieldByName(fldTarget).AsString(), "Omega");
  EXPECT_TRUE(form.SaveButtonClick());
  EXPECT_EQ(CountTarget("Omega"), 1);
  // Type-ahead positions on the nearest value.
  form.SetShowInactive(false);
  EXPECT_TRUE(form.GDLookupKeyPress('a'));
  EXPECT_EQ(form.SearchText(), "A");
  EXPECT_EQ(form.Looktab()->FieldByName(fldTarget).AsString(), "Alpha");
}

// Select Table while a row is being edited asks the save question (Yes,
// No, Cancel) before the table goes: Yes saves, No drops the edit, Cancel
// keeps the edit and the table; a save that is refused keeps them too.
TEST_F(LookupFormTest, SelectTableWhileEditingAsksBeforeTheTableGoes) {
  struct TCase {
    const char* Name;
    bool Insert;
    std::string Typed;
    int Answer;
    bool Asked, TableSetup;
    int Alpha, Typed_;   // rows holding "Alpha" and the typed value afterwards
  };
  const TCase cases[] = {
      {"Yes saves the edit", false, "Beta", mrYes, true, true, 0, 1},
      {"No drops the edit", false, "Beta", mrNo, true, true, 1, 0},
      {"Cancel keeps the edit and the table", false, "Beta", mrCancel, true, false, 1, 0},
      {"a refused save keeps the edit", false, "", mrYes, true, false, 1, 0},
      {"Yes saves a new row", true, "Gamma", mrYes, true, true, 1, 1},
      {"a new row with nothing typed goes without a question", true, "", mrYes, false, true, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Db().ExecSQL("DELETE FROM " + QuoteIdent(tblTarget));
    AddTarget("Alpha", 0);
    TLookupForm& form = OpenTarget();
    if (c.Insert) {
      form.NewButtonClick();
    } else {
      ASSERT_TRUE(form.GotoLookupValue("Alpha"));
      form.EditButtonClick();
    }
    form.Looktab()->FieldByName(fldTarget).SetAsString(c.Typed);
    Dialogs.ClearCalls();
    Dialogs.SetMessageAnswer(c.Answer);
    auto* select = form.findChild<QPushButton*>("SetupFieldButton");
    ASSERT_NE(select, nullptr);
    QTest::mouseClick(select, Qt::LeftButton);

    int questions = 0;
    for (auto& call : Dialogs.Calls())
      if (call.Buttons == (mbYes | mbNo | mbCancel)) ++questions;
    EXPECT_EQ(questions, c.Asked ? 1 : 0);
    EXPECT_FALSE(Shown("Confirm Save Changes"));   // never a second question
    EXPECT_EQ(form.TableSetupMode(), c.TableSetup);
    if (!c.TableSetup) {
      EXPECT_EQ(form.Looktab()->State(), c.Insert ? dsInsert : dsEdit);
      EXPECT_EQ(form.Looktab()->FieldByName(fldTarget).AsString(), c.Typed);
      EXPECT_EQ(form.TableCache(), &Host.Cache.GetCache(tblTarget));
      form.Looktab()->Cancel();
    }
    EXPECT_EQ(CountTarget("Alpha"), c.Alpha);
    if (!c.Typed.empty()) {
      EXPECT_EQ(CountTarget(c.Typed), c.Typed_);
    }
  }
}

}   // namespace

namespace {

TEST_F(LookupFormTest, PeopleAreEditedWithThePeopleRules) {
  TLookupForm& form = TLookupForm::GetInstance();
  form.ShowLookupValue(tblPeople, {});
  ASSERT_FALSE(form.TableSetupMode());
  ASSERT_NE(form.PeopleRules(), nullptr);
  // The administrator row is never deleted, whatever the answer.
  ASSERT_TRUE(form.GotoLookupValue("ADMIN"));
  Dialogs.SetMessageAnswer(mrNo);   // "Delete"
  form.DeleteButtonClick();
  EXPECT_EQ(Db().QueryValue("SELECT COUNT(*) FROM " + QuoteIdent(tblPeople) + " WHERE UPPER(" +
                            QuoteIdent(form.Looktab()->Fields(0).FieldName()) + ") = 'ADMIN'")
                .AsInteger(),
            1);
  // Below the fields: "Options..." for a person one may edit, and the web
  // access box, whose click sets both bits of the row.
  auto* options = form.findChild<QPushButton*>("OptionsButton");
  auto* web = form.findChild<QCheckBox*>("WebAccessCheck");
  ASSERT_TRUE(options && web);
  EXPECT_TRUE(options->isEnabled());
  EXPECT_FALSE(web->isChecked());
  web->click();
  EXPECT_EQ(form.Looktab()->FieldByName(fldProfileType).AsInteger() & 0x3000, 0x3000);
  EXPECT_TRUE(web->isChecked());
  form.Looktab()->Cancel();
  if (const char* folder = std::getenv("KESTRO_SCREENSHOT_DIR")) {
    form.resize(760, 460);
    form.show();
    SettleEvents();
    form.grab().save(QString::fromLocal8Bit(folder) + "/lookup.png");
  }
  // The administrator's row is locked: no Delete, its login id read-only;
  // another person's row is not.
  EXPECT_EQ(form.Grid()->InactiveFieldName, fldUserType);
  ASSERT_TRUE(form.GotoLookupValue("ADMIN"));
  form.Looktab()->Refresh();
  SettleEvents();
  EXPECT_TRUE(form.RowLocked());
  EXPECT_FALSE(form.Button("DeleteButton")->isEnabled());
  auto* key = dynamic_cast<TControlHelper*>(form.Detail()->GetItemControl(0));
  ASSERT_NE(key, nullptr);
  EXPECT_TRUE(key->ControlReadOnly());
  Db().ExecSQL("INSERT INTO " + QuoteIdent(tblPeople) + " (" + QuoteIdent(fldLoginID) + ", " + QuoteIdent(fldInactive) +
               ") VALUES ('ZED', 0)");
  ASSERT_TRUE(form.GotoLookupValue("ZED"));
  form.SetShowInactive(true);
  ASSERT_TRUE(form.GotoLookupValue("ZED"));
  EXPECT_FALSE(form.RowLocked());
  EXPECT_TRUE(form.Button("DeleteButton")->isEnabled());
  EXPECT_FALSE(key->ControlReadOnly());
  // People's memos (profile information and settings) are not for the
  // detail box: no memo button either.
  const std::string memo = form.Looktab()->FieldByName(fldProfileInfo).FieldName();
  EXPECT_EQ(form.findChild<QToolButton*>(QString::fromStdString(memo) + "MemoButton"), nullptr);
  // Another table drops the rules and People's calculated fields.
  form.ShowLookupValue(tblTarget, {});
  EXPECT_EQ(form.PeopleRules(), nullptr);
  EXPECT_EQ(form.Looktab()->FindField(fldUserType), nullptr);
  EXPECT_EQ(form.Grid()->InactiveFieldName, fldInactive);
  // Target's delivery date gets the date button.
  const std::string date = form.Looktab()->FieldByName(fldDeliveryDate).FieldName();
  EXPECT_NE(form.findChild<QToolButton*>(QString::fromStdString(date) + "DateButton"), nullptr);
}

// The fields of a person that are not for people to see (rights check
// value, user type, tab profile, profile information and type, settings,
// password) have no control in the detail box and are not shown by the
// Detail, Print, View All or Report runs; web access changes only through
// its box, over both bits of the profile type.
TEST_F(LookupFormTest, ThePeopleDetailShowsNoneOfThePersonsInternalFields) {
  struct TShownFields : TViewServices {
    std::vector<std::string> Shown;   // the fields a run would show
    void Record(TDataSet& table) {
      Shown.clear();
      if (!table.Active()) table.Open();   // as the view opens a copy
      for (int i = 0; i < table.FieldCount(); ++i)
        if (table.Fields(i).Visible() && (table.Fields(i).Tag() & tgNotOffered) == 0)
          Shown.push_back(UpperCase(table.Fields(i).FieldName()));
    }
    void RunDetailView(TDataSet& table, const std::string&, const std::string&, int, const std::string&) override {
      Record(table);
    }
    void OpenReportView(TFilterTable& table, const std::string&, QWidget*, int, bool) override { Record(table); }
  } services;
  InstallViewServices(&services);
  struct TUninstall {
    ~TUninstall() { InstallViewServices(nullptr); }
  } uninstall;
  TLookupForm& form = TLookupForm::GetInstance();
  form.ShowLookupValue(tblPeople, {});
  ASSERT_TRUE(form.GotoLookupValue("ADMIN"));
  const std::vector<std::string> internal = {fldAccessID,    fldUserType, fldProfile, fldProfileInfo,
                                             fldProfileType, fldSettings, fldPassword};
  std::vector<std::string> detail;
  for (const std::string& name : form.Detail()->DisplayFields()) detail.push_back(UpperCase(name));
  ASSERT_FALSE(detail.empty());
  const std::vector<std::pair<const char*, std::function<void()>>> runs = {
      {"Detail", [&] { form.DetailClick(0); }},
      {"Print", [&] { form.DetailClick(1); }},
      {"View All", [&] { form.ViewAllClick(); }},
      {"Report", [&] { form.ReportButtonClick(); }}};
  for (const auto& [run, click] : runs) {
    services.Shown.clear();
    click();
    EXPECT_FALSE(services.Shown.empty()) << run;
    for (const std::string& name : internal) {
      EXPECT_EQ(std::count(detail.begin(), detail.end(), UpperCase(name)), 0) << name << " in the detail box";
      EXPECT_EQ(std::count(services.Shown.begin(), services.Shown.end(), UpperCase(name)), 0) << name << " in " << run;
    }
    EXPECT_EQ(std::count(services.Shown.begin(), services.Shown.end(), UpperCase(fldTabSettings)), 0) << run;
  }
  // No control of the detail is bound to the profile type: the web-access
  // box is the one way to it.
  for (int i = 0; i < form.Detail()->GetItemCount(); ++i) {
    auto* control = dynamic_cast<TControlHelper*>(form.Detail()->GetItemControl(i));
    if (control && control->ControlField()) {
      EXPECT_FALSE(SameText(control->ControlField()->FieldName(), fldProfileType));
    }
  }
  auto* web = form.findChild<QCheckBox*>("WebAccessCheck");
  ASSERT_NE(web, nullptr);
  const int64_t before = form.Looktab()->FieldByName(fldProfileType).AsInteger();
  web->click();
  EXPECT_EQ(form.Looktab()->FieldByName(fldProfileType).AsInteger(), before ^ 0x3000);
  form.Looktab()->Cancel();
}

TEST_F(LookupFormTest, TablePropertiesItemsAreNamedAfterTheShownTable) {
  TLookupForm& form = OpenTarget();
  ASSERT_NE(form.PopupMenu(), nullptr);
  emit form.PopupMenu()->aboutToShow();
  const std::string label = form.TableCache()->GetLabel();
  EXPECT_EQ(form.Item("TableProperties1")->text().toStdString(), label + " &Table Properties...");
  auto* popupItem = form.PopupMenu()->findChild<QAction*>("TableProperties2");
  ASSERT_NE(popupItem, nullptr);
  EXPECT_EQ(popupItem->text().toStdString(), label + " Table Properties...");
  // Bold Font reaches the grid and the detail, and its item follows.
  const bool bold = form.Grid()->font().bold();
  form.BoldFont1Click();
  EXPECT_EQ(form.Grid()->font().bold(), !bold);
  EXPECT_EQ(form.Detail()->font().bold(), !bold);
  EXPECT_EQ(form.Item("BoldFont1")->isChecked(), !bold);
}

}   // namespace

namespace {

// Records the report and detail views asked for.
class TRecordingViews : public TViewServices {
 public:
  std::string Title;
  int Rows = -1;
  std::vector<std::string> Values;    // the report's value column, in its order
  std::vector<std::string> Details;   // "mode:record:title"
  std::vector<std::string> Columns;   // the visible fields of the last view
  static std::vector<std::string> Visible(TDataSet& table) {
    std::vector<std::string> names;
    for (int i = 0; i < table.FieldCount(); ++i)
      if (table.Fields(i).Visible()) names.push_back(table.Fields(i).FieldName());
    return names;
  }
  void OpenReportView(TFilterTable& table, const std::string& title, QWidget*, int, bool) override {
    Title = title;
    table.Open();
    Columns = Visible(table);
    Rows = table.RecordCount();
    Values.clear();
    for (table.First(); !table.Eof(); table.Next()) Values.push_back(table.Fields(0).AsString());
  }
  void RunDetailView(TDataSet& table, const std::string&, const std::string& record, int mode,
                     const std::string& title) override {
    if (!table.Active()) table.Open();
    Columns = Visible(table);
    Details.push_back(std::to_string(mode) + ":" + record + ":" + title);
  }
};

TEST_F(LookupFormTest, ReportAndDetailReachTheViewServices) {
  AddTarget("Old", 1);
  AddTarget("New", 0);
  AddTarget("Alpha", 1);
  TRecordingViews views;
  InstallViewServices(&views);
  TLookupForm& form = OpenTarget();
  form.ReportButtonClick();
  EXPECT_EQ(views.Rows, 1);   // active rows only
  form.SetShowInactive(true);
  form.ReportButtonClick();
  EXPECT_EQ(views.Values, (std::vector<std::string>{"Alpha", "New", "Old"}));   // sorted by value
  ASSERT_TRUE(form.GotoLookupValue("New"));
  form.DetailClick(2);
  ASSERT_EQ(views.Details.size(), 1u);
  EXPECT_EQ(views.Details[0].substr(0, 6), "2:New:");
  InstallViewServices(nullptr);
}

// Reports and detail views show every field that can be shown, not the
// grid's value column alone; the grid shows that column alone afterwards.
TEST_F(LookupFormTest, ReportsAndDetailsShowTheDetailColumns) {
  AddTarget("New", 0);
  AddUserValue("Table1", "Red", 0);
  TRecordingViews views;
  InstallViewServices(&views);
  TLookupForm& form = TLookupForm::GetInstance();
  struct TCase {
    std::string Table, Value;
    std::vector<std::string> Columns;
  };
  const TCase cases[] = {
      {tblTarget, "New", {fldTarget, fldLookupsDescription, fldInactive, fldDeliveryDate}},
      {"Table1", "Red", {fldField, fldLookupsDescription, fldInactive}},
      {tblPeople, "ADMIN", {fldLoginID, fldPerm, fldInactive}},
  };
  auto has = [](const std::vector<std::string>& names, const std::string& name) {
    for (const auto& n : names)
      if (SameText(n, name)) return true;
    return false;
  };
  auto valueColumnOnly = [&form] {
    for (int i = 0; i < form.Looktab()->FieldCount(); ++i) {
      EXPECT_EQ(form.Looktab()->Fields(i).Visible(), i == form.ValueField()) << form.Looktab()->Fields(i).FieldName();
    }
  };
  for (const auto& c : cases) {
    form.ShowLookupValue(c.Table, c.Value);
    {
      SCOPED_TRACE(c.Table + " shown");
      valueColumnOnly();
    }
    const std::function<void()> runs[] = {[&] { form.ReportButtonClick(); }, [&] { form.ViewAllClick(); },
                                          [&] { form.DetailClick(0); }, [&] { form.DetailClick(1); }};
    for (size_t run = 0; run < std::size(runs); ++run) {
      SCOPED_TRACE(c.Table + " view " + std::to_string(run));
      views.Columns.clear();
      runs[run]();
      for (const auto& name : c.Columns) {
        EXPECT_TRUE(has(views.Columns, name)) << name;
      }
      EXPECT_FALSE(has(views.Columns, fldTable));      // the owning table's name is not a column
      EXPECT_FALSE(has(views.Columns, fldPassword));   // nor a person's password
      valueColumnOnly();
    }
  }
  InstallViewServices(nullptr);
}

}   // namespace

namespace {

// After a save the window stays on the row saved, wherever it falls among
// many: the title and the table's row are the new value's.
TEST_F(LookupFormTest, ASavedRowStaysTheCurrentOne) {
  for (int i = 0; i < 60; ++i) AddTarget("Value " + std::to_string(100 + i), 0);
  TLookupForm& form = OpenTarget();
  Activate(form);
  for (const std::string value : {"Value 999", "Value 000", "Value 130a"}) {
    SCOPED_TRACE(value);
    form.NewButtonClick();
    form.Looktab()->FieldByName(fldTarget).SetAsString(value);
    ASSERT_TRUE(form.SaveButtonClick());
    SettleEvents();
    EXPECT_EQ(form.Looktab()->FieldByName(fldTarget).AsString(), value);
    EXPECT_TRUE(form.windowTitle().startsWith(QString::fromStdString(value + " - ")))
        << form.windowTitle().toStdString();
  }
}

// The Edit menu holds the standard text items (Undo, Cut, Copy, Paste,
// Select All) for the focused control, and Ctrl+S saves the row being edited,
// as in the work-request window.
TEST_F(LookupFormTest, TheEditMenuHasItsItemsAndCtrlSSaves) {
  AddTarget("Value 100", 0);
  TLookupForm& form = OpenTarget();
  Activate(form);
  auto* edit = form.findChild<QMenu*>(QString::fromLatin1(mnEdit));
  ASSERT_NE(edit, nullptr);
  QStringList items;
  for (QAction* item : edit->actions())
    if (!item->isSeparator()) items << item->objectName();
  EXPECT_EQ(items, (QStringList{"Undo1", "Cut1", "Copy1", "Paste1", "SelectAll1"}));

  form.NewButtonClick();
  QWidget* value = DetailControl(form, fldTarget);
  ASSERT_NE(value, nullptr);
  value->setFocus();
  QTest::keyClicks(value, "Value 200");
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_S, Qt::ControlModifier);
  SettleEvents();
  EXPECT_EQ(form.Looktab()->State(), dsBrowse);
  EXPECT_EQ(CountTarget("Value 200"), 1);
}

// The grid marks the row the window stands on, in a table of its own and in
// a user-defined table kept in Lookups alike, on the first page or another.
TEST_F(LookupFormTest, TheGridMarksTheCurrentRow) {
  for (int i = 0; i < 60; ++i) {
    AddTarget("Value " + std::to_string(100 + i), 0);
    AddUserValue("Table1", "Value " + std::to_string(100 + i), 0);
  }
  TLookupForm& form = TLookupForm::GetInstance();
  for (const std::string& table : {tblTarget, std::string("Table1")}) {
    form.ShowLookupValue(table, {});
    Activate(form);
    for (const std::string value : {"Value 150", "Value 152", "Value 101"}) {
      SCOPED_TRACE(table + ", " + value);
      ASSERT_TRUE(form.GotoLookupValue(value));
      EXPECT_EQ(form.Looktab()->Fields(form.ValueField()).AsString(), value);
      EXPECT_EQ(form.Grid()->SelectedKey().toStdString(), value);
      ASSERT_GE(form.Grid()->GetRow(), 0);
      EXPECT_EQ(form.Grid()->GetCellText(0, form.Grid()->GetRow()).toStdString(), value);
    }
  }
}

// A row clicked in the grid becomes the record the detail box shows; an
// edit in progress is saved first, as moving off a record always does.
TEST_F(LookupFormTest, AClickedRowIsTheRecordTheDetailShows) {
  for (int i = 0; i < 5; ++i) AddTarget("Value " + std::to_string(100 + i), 0);
  TLookupForm& form = OpenTarget();
  Activate(form);
  ASSERT_EQ(form.Looktab()->Fields(form.ValueField()).AsString(), "Value 100");

  ClickRow(form, 3);
  EXPECT_EQ(form.Looktab()->Fields(form.ValueField()).AsString(), "Value 103");
  EXPECT_EQ(DetailValue(form), "Value 103");
  EXPECT_NE(form.windowTitle().toStdString().find("Value 103"), std::string::npos);

  // "Save changes to this record?": Yes saves, No drops the change; either
  // way the clicked row follows, and no error is shown.
  for (const int answer : {mrYes, mrNo}) {
    SCOPED_TRACE(answer == mrYes ? "Yes" : "No");
    const std::string from = form.Looktab()->Fields(form.ValueField()).AsString();
    const int to = answer == mrYes ? 1 : 4;
    Dialogs.ClearCalls();
    Dialogs.SetMessageAnswer(answer);
    form.EditButtonClick();
    form.Looktab()->FieldByName(fldTarget).SetAsString(from + " renamed");
    ClickRow(form, to);
    EXPECT_TRUE(Shown("Confirm Save Changes"));
    EXPECT_FALSE(Shown("Error"));
    EXPECT_EQ(form.Looktab()->State(), dsBrowse);
    EXPECT_EQ(CountTarget(from + " renamed"), answer == mrYes ? 1 : 0);
    EXPECT_EQ(CountTarget(from), answer == mrYes ? 0 : 1);
    const std::string expected = "Value " + std::to_string(100 + to);
    EXPECT_EQ(form.Looktab()->Fields(form.ValueField()).AsString(), expected);
    EXPECT_EQ(DetailValue(form), expected);
  }
}

// "Save changes to this record?" offers a way back: Cancel (and Esc, which
// means Cancel) keeps the edit and the row. Whenever the edited row stays,
// by Cancel or by a refused Yes, the grid's highlight stays on it too.
TEST_F(LookupFormTest, AnEditKeptAfterTheSaveQuestionKeepsItsRowHighlighted) {
  for (int i = 0; i < 5; ++i) AddTarget("Value " + std::to_string(100 + i), 0);
  TLookupForm& form = OpenTarget();
  Activate(form);
  auto* view = static_cast<QTableView*>(GridView(form));
  struct TCase {
    const char* Name;
    int Answer;
    const char* Typed;     // the edited row's new value
    const char* Refusal;   // the message that follows the answer, if any
  } cases[] = {
      {"Cancel", mrCancel, "Value 101 renamed", nullptr},
      {"Yes refused", mrYes, "Value 103", "Duplicate Value"},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Name);
    ClickRow(form, 1);
    ASSERT_EQ(form.Looktab()->Fields(form.ValueField()).AsString(), "Value 101");
    form.EditButtonClick();
    form.Looktab()->FieldByName(fldTarget).SetAsString(test.Typed);
    Dialogs.ClearCalls();
    Dialogs.SetMessageAnswer(test.Answer);
    ClickRow(form, 4);
    ASSERT_FALSE(Dialogs.Calls().empty());
    const TDialogCall question = Dialogs.Calls().front();
    EXPECT_EQ(question.Caption, "Confirm Save Changes");
    EXPECT_EQ(question.Buttons, TMsgDlgButtons(mbYes | mbNo | mbCancel));
    if (test.Refusal) {
      EXPECT_TRUE(Shown(test.Refusal));
    }
    EXPECT_EQ(form.Looktab()->State(), dsEdit);
    EXPECT_EQ(form.Looktab()->FieldByName(fldTarget).AsString(), test.Typed);
    EXPECT_EQ(DetailValue(form), test.Typed);
    EXPECT_EQ(view->currentIndex().row(), 1);
    EXPECT_EQ(CountTarget("Value 101"), 1);
    Dialogs.SetMessageAnswer(mrYes);
    form.CancelButtonClick();
    ASSERT_EQ(form.Looktab()->State(), dsBrowse);
  }
}

// Keys typed into the grid search only while browsing. While a row is new
// or edited a letter, Backspace or Escape leaves it as it is: nothing is
// saved or dropped, no question comes, the position and the search stay.
TEST_F(LookupFormTest, TypeAheadSearchesOnlyWhileBrowsing) {
  struct TCase {
    const char* Name;
    TDataSetState State;
    std::string Typed;   // the value typed into the new or edited row
    Qt::Key Key;
    std::string Search, Row;   // the search text and the row's value afterwards
  };
  const TCase cases[] = {
      {"browsing, a letter searches", dsBrowse, "", Qt::Key_B, "B", "Beta"},
      {"browsing, Escape goes to the first row", dsBrowse, "", Qt::Key_Escape, "", "Alpha"},
      {"new row, nothing typed, a letter", dsInsert, "", Qt::Key_B, "", ""},
      {"new row, nothing typed, Escape", dsInsert, "", Qt::Key_Escape, "", ""},
      {"new row, a letter", dsInsert, "Gamma", Qt::Key_B, "", "Gamma"},
      {"new row, Escape", dsInsert, "Gamma", Qt::Key_Escape, "", "Gamma"},
      {"new row, Backspace", dsInsert, "Gamma", Qt::Key_Backspace, "", "Gamma"},
      {"edited row, a letter", dsEdit, "Alpha 2", Qt::Key_B, "", "Alpha 2"},
      {"edited row, Escape", dsEdit, "Alpha 2", Qt::Key_Escape, "", "Alpha 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Db().ExecSQL("DELETE FROM " + QuoteIdent(tblTarget));
    AddTarget("Alpha", 0);
    AddTarget("Beta", 0);
    TLookupForm& form = OpenTarget();
    Activate(form);
    if (c.State == dsBrowse) {
      ASSERT_TRUE(form.GotoLookupValue(c.Key == Qt::Key_Escape ? "Beta" : "Alpha"));
    } else {
      if (c.State == dsEdit) {
        ASSERT_TRUE(form.GotoLookupValue("Alpha"));
        form.EditButtonClick();
      } else {
        form.NewButtonClick();
      }
      form.Looktab()->FieldByName(fldTarget).SetAsString(c.Typed);
    }
    // The grid has the focus, as after a click into it.
    GridView(form)->setFocus();
    Dialogs.ClearCalls();
    QTest::keyClick(GridView(form), c.Key);

    EXPECT_TRUE(Dialogs.Calls().empty());
    EXPECT_EQ(form.Looktab()->State(), c.State);
    EXPECT_EQ(form.Looktab()->FieldByName(fldTarget).AsString(), c.Row);
    EXPECT_EQ(form.SearchText(), c.Search);
    EXPECT_EQ(CountTarget("Alpha"), 1);
    EXPECT_EQ(CountTarget("Beta"), 1);
    if (c.State != dsBrowse) {
      EXPECT_FALSE(form.StatusText().empty());   // says why nothing was searched
      form.Looktab()->Cancel();
    }
  }
}

// Type-ahead and the letter buttons find the nearest value in the order the
// grid shows, without regard to case, among active rows and, with Show
// Inactive, inactive ones too; in a user-defined table only its own rows.
TEST_F(LookupFormTest, TheNearestValueIsFoundInTheOrderShown) {
  AddTarget("Beta", 0);
  AddTarget("alpha", 0);
  AddTarget("Delta", 1);
  AddTarget("cobalt", 1);
  AddUserValue("Table1", "Red", 0);
  AddUserValue("Table1", "blue", 0);
  AddUserValue("Table2", "Amber", 0);
  struct TCase {
    std::string Table;
    bool ShowInactive;
    Qt::Key Key;
    std::string Row;
  };
  const TCase cases[] = {
      {tblTarget, false, Qt::Key_A, "alpha"}, {tblTarget, false, Qt::Key_B, "Beta"},
      {tblTarget, true, Qt::Key_A, "alpha"},  {tblTarget, true, Qt::Key_C, "cobalt"},
      {tblTarget, true, Qt::Key_D, "Delta"},  {"Table1", false, Qt::Key_A, "blue"},
      {"Table1", true, Qt::Key_A, "blue"},    {"Table1", true, Qt::Key_R, "Red"},
  };
  TLookupForm& form = TLookupForm::GetInstance();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Table + (c.ShowInactive ? " with inactive rows, " : ", ") + QTest::toString(c.Key));
    form.ShowLookupValue(c.Table, {});
    form.SetShowInactive(c.ShowInactive);
    QTest::keyClick(GridView(form), Qt::Key_Escape);
    QTest::keyClick(GridView(form), c.Key);
    EXPECT_EQ(form.Looktab()->Fields(form.ValueField()).AsString(), c.Row);
  }
  // A letter button: the same search from the first row.
  form.ShowLookupValue(tblTarget, {});
  form.SetShowInactive(true);
  form.IndexTabsButtonClick("c");
  EXPECT_EQ(form.Looktab()->FieldByName(fldTarget).AsString(), "cobalt");
}

// Where the focus goes: the field after the key when a value is shown, the
// detail's first control for a new row and on Edit, the grid after a table
// switch, on activation and from a letter button; a minimised window comes
// back.
TEST_F(LookupFormTest, TheFocusFollowsTheWindowsUse) {
  AddTarget("Alpha", 0);
  AddTarget("Beta", 0);
  TLookupForm& form = TLookupForm::GetInstance();
  form.ShowLookupValue(tblTarget, "Alpha");
  Activate(form);
  EXPECT_EQ(QApplication::focusWidget(), DetailControl(form, fldLookupsDescription));
  // A value not there: a new row holding it, the next field to fill in.
  form.ShowLookupValue(tblTarget, "Omega");
  ASSERT_EQ(form.Looktab()->State(), dsInsert);
  EXPECT_EQ(QApplication::focusWidget(), DetailControl(form, fldLookupsDescription));
  form.Looktab()->Cancel();

  // New and Edit from the grid: into the detail.
  GridView(form)->setFocus();
  form.NewButtonClick();
  EXPECT_EQ(QApplication::focusWidget(), DetailControl(form, fldTarget));
  form.Looktab()->Cancel();
  ASSERT_TRUE(form.GotoLookupValue("Beta"));
  GridView(form)->setFocus();
  form.EditButtonClick();
  ASSERT_EQ(form.Looktab()->State(), dsEdit);
  EXPECT_TRUE(form.Detail()->isAncestorOf(QApplication::focusWidget()));
  form.Looktab()->Cancel();

  // A letter button: the grid.
  DetailControl(form, fldTarget)->setFocus();
  form.IndexTabsButtonClick("B");
  EXPECT_TRUE(GridFocused(form));
  // Tab leaves the grid; it is no search.
  QTest::keyClick(GridView(form), Qt::Key_Tab);
  EXPECT_FALSE(GridFocused(form));
  EXPECT_EQ(form.SearchText(), "");

  // Another window active, then this one again: the grid.
  DetailControl(form, fldTarget)->setFocus();
  QWidget otherWindow;
  otherWindow.show();
  otherWindow.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&otherWindow));
  Activate(form);
  EXPECT_TRUE(GridFocused(form));

  // A table chosen from the list: its grid.
  DetailControl(form, fldTarget)->setFocus();
  QTest::mouseClick(form.findChild<QPushButton*>("SetupFieldButton"), Qt::LeftButton);
  QListWidget* list = form.TablesListBox();
  ASSERT_TRUE(list->isVisible());
  QListWidgetItem* other = nullptr;
  for (int i = 0; i < list->count() && !other; ++i)
    if (list->item(i)->data(Qt::UserRole).value<void*>() != &Host.Cache.GetCache(tblTarget)) other = list->item(i);
  ASSERT_NE(other, nullptr);
  list->setCurrentItem(other);
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(other).center());
  EXPECT_EQ(form.TableCache(), other->data(Qt::UserRole).value<void*>());
  EXPECT_TRUE(GridFocused(form));

  // Minimised: shown again.
  form.showMinimized();
  SettleEvents();
  form.ShowLookupValue(tblTarget, "Alpha");
  EXPECT_FALSE(form.isMinimized());
}

// The People detail offers the groups as a list, up to the editor's own.
TEST_F(LookupFormTest, APersonsGroupIsChosenFromTheGroupsUpToTheEditors) {
  for (const std::string group : {"Admin", "System"}) {
    SCOPED_TRACE(group);
    Host.Perm.SetGroup(group);
    TLookupForm& form = TLookupForm::GetInstance();
    form.ShowLookupValue(tblPeople, "ADMIN");
    auto* combo = qobject_cast<TKestroComboEdit*>(DetailControl(form, fldPerm));
    ASSERT_NE(combo, nullptr);
    QStringList expected;
    for (const std::string& item : TPeopleChecks::PermItems()) expected << QString::fromStdString(item);
    EXPECT_EQ(combo->Items(), expected);
    EXPECT_EQ(combo->Items().size(), group == "Admin" ? 3 : 4);
    form.close();
    delete TLookupForm::Instance();
  }
}

// An Admin's Edit of a System person is refused with "Cannot Change Person"
// and the window goes back to browsing: the status bar says "View", Edit is
// not pressed, and moving to the next person leaves it so. Typing into the
// refused person starts no edit either.
TEST_F(LookupFormTest, ARefusedEditOfAPersonGoesBackToBrowsing) {
  for (const char* login : {"BOSS", "CLERK"})
    Db().ExecSQL("INSERT INTO " + QuoteIdent(tblPeople) + " (" + QuoteIdent(fldLoginID) + ", " +
                     QuoteIdent(fldPerm) + ", " + QuoteIdent(fldInactive) + ") VALUES (?, ?, 0)",
                 {std::string(login), std::string(login == std::string("BOSS") ? "System" : "User")});
  LoginInfo.UserName = "CHIEF";
  Host.Perm.SetGroup("Admin");
  TLookupForm& form = TLookupForm::GetInstance();
  form.ShowLookupValue(tblPeople, "BOSS");
  Activate(form);
  ASSERT_TRUE(form.GotoLookupValue("BOSS"));
  ASSERT_NE(form.StatusBar(), nullptr);
  auto browsing = [&] {
    EXPECT_EQ(form.Looktab()->State(), dsBrowse);
    EXPECT_EQ(form.StatusBar()->Mode(), 0);
    EXPECT_FALSE(form.Button(btEdit)->Down());
  };

  Dialogs.ClearCalls();
  QTest::mouseClick(form.Button(btEdit), Qt::LeftButton);
  SettleEvents();
  EXPECT_TRUE(Shown("Cannot Change Person"));
  browsing();

  Dialogs.ClearCalls();
  QWidget* firstName = DetailControl(form, fldFirstName);
  ASSERT_NE(firstName, nullptr);
  firstName->setFocus();
  QTest::keyClicks(firstName, "Q");
  SettleEvents();
  EXPECT_TRUE(Shown("Cannot Change Person"));
  browsing();

  ASSERT_TRUE(form.GotoLookupValue("CLERK"));
  SettleEvents();
  browsing();
  EXPECT_EQ(Db().QueryValue("SELECT COUNT(*) FROM " + QuoteIdent(tblPeople) + " WHERE " + QuoteIdent(fldFirstName) +
                            " LIKE '%Q%'")
                .AsInteger(),
            0);
}

// Saving the logged-in user's own row reaches the session at once: the
// session's People table, from which a mail's sender is read, shows the new
// address without a new log-in.
TEST_F(LookupFormTest, AnAddressGivenToTheLoggedInUserCountsAtOnce) {
  TTable& session = *Host.PeopleTable;
  ASSERT_TRUE(session.Locate(fldLoginID, {std::string("ADMIN")}, loCaseInsensitive));
  ASSERT_EQ(GetPersonValue(session, "ADMIN", fldEmail).AsString(), "");
  TLookupForm& form = TLookupForm::GetInstance();
  form.ShowLookupValue(tblPeople, "ADMIN");
  ASSERT_TRUE(form.GotoLookupValue("ADMIN"));
  form.EditButtonClick();
  form.Looktab()->FieldByName(fldEmail).SetAsString("admin@example.org");
  form.Looktab()->FieldByName(fldFirstName).SetAsString("Ada");
  ASSERT_TRUE(form.SaveButtonClick());
  EXPECT_TRUE(Host.Called("LoadUserProfile"));
  EXPECT_EQ(GetPersonValue(session, "ADMIN", fldEmail).AsString(), "admin@example.org");
  EXPECT_EQ(session.FieldByName(fldFirstName).AsString(), "Ada");
}

// The People detail shows what a person may change, not the rights check
// value; a person saved without a name or a mail address is told what is
// missing (and saved all the same).
TEST_F(LookupFormTest, APersonSavedWithOnlyAUserIdIsToldWhatIsMissing) {
  TLookupForm& form = TLookupForm::GetInstance();
  form.ShowLookupValue(tblPeople, {});
  EXPECT_EQ(DetailControl(form, fldAccessID), nullptr);
  EXPECT_NE(DetailControl(form, fldEmail), nullptr);
  struct TCase {
    const char* Login;
    const char* First;
    const char* Mail;
    std::vector<std::string> Told;   // words the message holds; empty: no message
  } cases[] = {
      {"ZED", "", "", {"ZED was saved without a name", "and without an address", "Notifications"}},
      {"YOU", "Yolanda", "", {"YOU was saved without an address", "Notifications"}},
      {"XAV", "", "xav@example.org", {"XAV was saved without a name"}},
      {"WIL", "Will", "wil@example.org", {}},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Login);
    Dialogs.ClearCalls();
    form.NewButtonClick();
    form.Looktab()->Fields(0).SetAsString(test.Login);
    form.Looktab()->FieldByName(fldFirstName).SetAsString(test.First);
    form.Looktab()->FieldByName(fldEmail).SetAsString(test.Mail);
    ASSERT_TRUE(form.SaveButtonClick());
    std::string text;
    for (const auto& call : Dialogs.Calls())
      if (call.Caption == "Person Incomplete") text = call.Text;
    EXPECT_EQ(text.empty(), test.Told.empty()) << text;
    for (const std::string& word : test.Told) EXPECT_NE(text.find(word), std::string::npos) << text;
    EXPECT_EQ(
        Db().QueryValue("SELECT COUNT(*) FROM " + QuoteIdent(tblPeople) + " WHERE " + QuoteIdent(fldLoginID) + " = ?",
                        {std::string(test.Login)})
            .AsInteger(),
        1);
  }
}

// A word typed into the group box is taken as typed: one that is not a group
// is refused with a message when the person is saved, never completed to a
// group some of its letters happen to lead to. The beginning of a group's
// name is completed to it as it is typed.
TEST_F(LookupFormTest, AnUnknownGroupTypedIsRefusedNotCompleted) {
  Db().ExecSQL("INSERT INTO " + QuoteIdent(tblPeople) + " (" + QuoteIdent(fldLoginID) + ", " + QuoteIdent(fldPerm) +
               ", " + QuoteIdent(fldInactive) + ") VALUES ('ZED', 'User', 0)");
  auto stored = [this] {
    return Db()
        .QueryValue("SELECT " + QuoteIdent(fldPerm) + " FROM " + QuoteIdent(tblPeople) + " WHERE " +
                    QuoteIdent(fldLoginID) + " = 'ZED'")
        .AsString();
  };
  TLookupForm& form = TLookupForm::GetInstance();
  form.ShowLookupValue(tblPeople, "ZED");
  Activate(form);
  ASSERT_TRUE(form.GotoLookupValue("ZED"));
  struct TCase {
    const char* Typed;
    const char* Saved;   // nullptr: refused
  } cases[] = {{"Boss", nullptr}, {"Bossy", nullptr}, {"admin", "Admin"}, {"gu", "Guest"}};
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Typed);
    form.EditButtonClick();
    ASSERT_EQ(form.Looktab()->State(), dsEdit);
    auto* combo = qobject_cast<TKestroComboEdit*>(DetailControl(form, fldPerm));
    ASSERT_NE(combo, nullptr);
    combo->setFocus();
    SettleEvents();
    combo->selectAll();
    QTest::keyClicks(combo, test.Typed);
    QTest::keyClick(combo, Qt::Key_Tab);
    SettleEvents();
    Dialogs.ClearCalls();
    const bool saved = form.SaveButtonClick();
    EXPECT_EQ(saved, test.Saved != nullptr);
    EXPECT_EQ(Shown("Unknown Access Level"), test.Saved == nullptr);
    EXPECT_EQ(stored(), test.Saved ? test.Saved : "User");
    if (!saved) {
      Dialogs.SetMessageAnswer(mrYes);
      form.CancelButtonClick();
    }
    Db().ExecSQL("UPDATE " + QuoteIdent(tblPeople) + " SET " + QuoteIdent(fldPerm) + " = 'User' WHERE " +
                 QuoteIdent(fldLoginID) + " = 'ZED'");
    form.Looktab()->Refresh();
  }
}

// Answers each real message box as it comes: the given button when the box
// has it, else OK; NoButton presses Esc instead.
class TBoxAnswerer {
 public:
  explicit TBoxAnswerer(QMessageBox::StandardButton answer) {
    QObject::connect(&FTimer, &QTimer::timeout, [this, answer] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box || !box->isVisible()) return;
      Captions.push_back(box->windowTitle().toStdString());
      if (answer == QMessageBox::NoButton) {
        QTest::keyClick(box, Qt::Key_Escape);
        return;
      }
      QAbstractButton* button = box->button(answer);
      if (!button) button = box->button(QMessageBox::Ok);
      if (button) QTest::mouseClick(button, Qt::LeftButton);
    });
    FTimer.start(20);
  }
  std::vector<std::string> Captions;

 private:
  QTimer FTimer;
};

// The same window with the session's field rules.
class LookupFormRulesTest : public LookupFormTest {
 protected:
  std::unique_ptr<TRuleControl> RuleControl;
  void SetUp() override {
    LookupFormTest::SetUp();
    RuleControl = std::make_unique<TRuleControl>(Db());
    RuleControl->SetPermission(&Host.Perm);
    RuleControl->SetLookupCache(&Host.Cache);
    Host.Rules = RuleControl.get();
  }
  void TearDown() override {
    LookupFormTest::TearDown();
    Host.Rules = nullptr;
    RuleControl.reset();
  }
  void AddRule(const std::string& table, const std::string& field, const std::string& label, int required,
               const std::string& defaultValue) {
    Db().ExecSQL("INSERT INTO " + QuoteIdent(tblRules) + " (" + QuoteIdent(fldRuleTableName) + ", " +
                     QuoteIdent(fldRuleFieldName) + ", " + QuoteIdent(fldRuleLabel) + ", " +
                     QuoteIdent(fldRuleRequired) + ", " + QuoteIdent(fldRuleDefault) + ", " + QuoteIdent(fldRuleFlags) +
                     ", " + QuoteIdent(fldRuleProtected) + ", " + QuoteIdent(fldRuleCharCase) +
                     ") VALUES (?, ?, ?, ?, ?, 0, 0, 0)",
                 {UpperCase(table), UpperCase(field), label, required, defaultValue});
  }
};

TEST_F(LookupFormRulesTest, NewEditSaveAndCancelGoThroughTheEditModes) {
  AddRule(tblTarget, fldLookupsDescription, "", 0, "Planned");
  AddTarget("Alpha", 0);
  TLookupForm& form = OpenTarget();
  Activate(form);
  TVeskStatus* bar = form.StatusBar();
  ASSERT_NE(bar, nullptr);
  auto down = [&form](const char* name) { return form.Button(name)->Down(); };

  form.NewButtonClick();
  ASSERT_EQ(form.Looktab()->State(), dsInsert);
  EXPECT_EQ(form.Looktab()->FieldByName(fldLookupsDescription).AsString(), "Planned");   // the rule's default
  EXPECT_EQ(bar->Mode(), 2);                                                             // "New"
  EXPECT_TRUE(down(btNew));
  EXPECT_FALSE(down(btEdit));
  EXPECT_EQ(form.FocusColor, ColorFromBGR(EditColor));
  ASSERT_EQ(QApplication::focusWidget(), DetailControl(form, fldTarget));
  EXPECT_EQ(GetControlColor(DetailControl(form, fldTarget)), ColorFromBGR(EditColor));   // the edit colour
  form.Looktab()->FieldByName(fldTarget).SetAsString("Gamma");
  EXPECT_TRUE(form.SaveButtonClick());
  EXPECT_EQ(CountTarget("Gamma"), 1);
  EXPECT_EQ(bar->Mode(), 0);
  EXPECT_FALSE(down(btNew) || down(btEdit) || down(btSave));
  EXPECT_EQ(form.FocusColor, ColorFromBGR(ViewColor));

  ASSERT_TRUE(form.GotoLookupValue("Alpha"));
  form.EditButtonClick();
  ASSERT_EQ(form.Looktab()->State(), dsEdit);
  EXPECT_EQ(bar->Mode(), 1);   // "Edit"
  EXPECT_TRUE(down(btEdit));
  EXPECT_EQ(form.FocusColor, ColorFromBGR(EditColor));
  // Nothing changed: Cancel goes back without a question.
  Dialogs.ClearCalls();
  form.CancelButtonClick();
  EXPECT_TRUE(Dialogs.Calls().empty());
  EXPECT_EQ(form.Looktab()->State(), dsBrowse);
  EXPECT_EQ(bar->Mode(), 0);
  EXPECT_FALSE(down(btEdit));
  // Something typed: Cancel asks; No keeps the edit.
  form.EditButtonClick();
  form.Looktab()->FieldByName(fldLookupsDescription).SetAsString("Typed");
  Dialogs.SetMessageAnswer(mrNo);
  form.CancelButtonClick();
  EXPECT_TRUE(Shown("Confirm Cancel Changes"));
  EXPECT_EQ(form.Looktab()->State(), dsEdit);
  Dialogs.SetMessageAnswer(mrYes);
  form.CancelButtonClick();
  EXPECT_EQ(form.Looktab()->State(), dsBrowse);
  EXPECT_NE(form.Looktab()->FieldByName(fldLookupsDescription).AsString(), "Typed");
}

TEST_F(LookupFormRulesTest, ARequiredFieldLeftEmptyIsToldAndTakesTheFocus) {
  AddRule(tblTarget, fldLookupsDescription, "", 1, "");
  TLookupForm& form = OpenTarget();
  Activate(form);
  form.NewButtonClick();
  form.Looktab()->FieldByName(fldTarget).SetAsString("Gamma");
  EXPECT_FALSE(form.SaveButtonClick());
  EXPECT_TRUE(Shown("Required Field"));
  EXPECT_EQ(form.Looktab()->State(), dsInsert);
  EXPECT_EQ(CountTarget("Gamma"), 0);
  SettleEvents();
  EXPECT_EQ(QApplication::focusWidget(), DetailControl(form, fldLookupsDescription));
  form.Looktab()->FieldByName(fldLookupsDescription).SetAsString("Next release");
  EXPECT_TRUE(form.SaveButtonClick());
  EXPECT_EQ(CountTarget("Gamma"), 1);
}

// A rule saved in Rules Administration counts in an open lookup window from
// its next save on, whichever window the rules were opened from.
TEST_F(LookupFormRulesTest, ARuleChangedInTheRulesWindowCountsAtTheNextSave) {
  for (const bool fromLookupWindow : {true, false}) {
    SCOPED_TRACE(fromLookupWindow ? "rules of the window's table" : "rules opened elsewhere");
    Db().ExecSQL("DELETE FROM " + QuoteIdent(tblRules));
    TLookupForm& form = OpenTarget();
    Activate(form);
    TFilterTable elsewhere(&Db());
    elsewhere.SetTableName(tblTarget);
    TRulesForm* rules = ShowRulesWindow(fromLookupWindow ? static_cast<TDataSet&>(*form.Looktab()) : elsewhere,
                                        "Target", fldLookupsDescription);
    ASSERT_NE(rules, nullptr);
    rules->EditButtonClick();
    ASSERT_EQ(rules->RuleTab()->State(), dsInsert);
    rules->RuleTab()->FieldByName(fldRuleRequired).SetAsInteger(1);
    ASSERT_TRUE(rules->SaveButtonClick(true));
    delete rules;

    const std::string value = fromLookupWindow ? "Gamma" : "Delta";
    Dialogs.ClearCalls();
    form.NewButtonClick();
    form.Looktab()->FieldByName(fldTarget).SetAsString(value);
    EXPECT_FALSE(form.SaveButtonClick());
    EXPECT_TRUE(Shown("Required Field"));
    EXPECT_EQ(CountTarget(value), 0);
    form.Looktab()->FieldByName(fldLookupsDescription).SetAsString("Next release");
    EXPECT_TRUE(form.SaveButtonClick());
    EXPECT_EQ(CountTarget(value), 1);
  }
}

// Esc at the save question, or a Yes refused for a required field left
// empty, keeps the edited row and its highlight together. The boxes are
// real ones, each with its own event loop, answered as a person would.
TEST_F(LookupFormRulesTest, AnEditKeptAtTheSaveQuestionKeepsItsHighlight) {
  for (int i = 0; i < 5; ++i) AddTarget("Value " + std::to_string(100 + i), 0);
  AddRule(tblTarget, fldLookupsDescription, "", 1, "");
  TLookupForm& form = OpenTarget();
  Activate(form);
  auto* view = static_cast<QTableView*>(GridView(form));
  auto selected = [view] {
    std::set<int> rows;
    for (const QModelIndex& index : view->selectionModel()->selectedIndexes()) rows.insert(index.row());
    return rows;
  };
  ClickRow(form, 1);
  form.EditButtonClick();
  form.Looktab()->FieldByName(fldTarget).SetAsString("Value 101 renamed");
  TQtDialogService boxes;
  struct TAnswer {
    const char* Name;
    QMessageBox::StandardButton Button;
    std::vector<std::string> Captions;
  } answers[] = {{"Esc", QMessageBox::NoButton, {"Confirm Save Changes"}},
                 {"Yes", QMessageBox::Yes, {"Confirm Save Changes", "Required Field"}}};
  for (const TAnswer& answer : answers) {
    SCOPED_TRACE(answer.Name);
    Activate(form);   // the window a person goes on working in
    InstallDialogService(&boxes);
    {
      TBoxAnswerer answerer(answer.Button);
      ClickRow(form, 4);
      EXPECT_EQ(answerer.Captions, answer.Captions);
    }
    InstallDialogService(&Dialogs);
    EXPECT_EQ(form.Looktab()->State(), dsEdit);
    EXPECT_EQ(form.Looktab()->FieldByName(fldTarget).AsString(), "Value 101 renamed");
    EXPECT_EQ(view->currentIndex().row(), 1);
    EXPECT_EQ(selected(), std::set<int>{1});
  }
  form.Looktab()->FieldByName(fldLookupsDescription).SetAsString("Next release");
  Dialogs.SetMessageAnswer(mrYes);
  ClickRow(form, 4);
  EXPECT_EQ(form.Looktab()->State(), dsBrowse);
  EXPECT_EQ(CountTarget("Value 101 renamed"), 1);
  EXPECT_EQ(view->currentIndex().row(), 4);
  EXPECT_EQ(selected(), std::set<int>{4});
  EXPECT_EQ(form.Looktab()->Fields(form.ValueField()).AsString(), "Value 104");
}

// Each user-defined table kept in Lookups has its own rules and captions.
TEST_F(LookupFormRulesTest, UserTablesTakeTheirOwnRules) {
  AddRule("Table1", fldLookupsDescription, "Shade", 0, "");
  AddRule("Table2", fldLookupsDescription, "Measure", 0, "");
  AddUserValue("Table1", "Red", 0);
  AddUserValue("Table2", "Large", 0);
  TLookupForm& form = TLookupForm::GetInstance();
  for (const auto& [table, label] : {std::pair<std::string, std::string>{"Table1", "Shade"}, {"Table2", "Measure"}}) {
    SCOPED_TRACE(table);
    form.ShowLookupValue(table, {});
    ASSERT_NE(form.Rules(), nullptr);
    EXPECT_EQ(form.Rules()->TableName(), UpperCase(table));
    EXPECT_EQ(form.Looktab()->FieldByName(fldLookupsDescription).DisplayLabel(), label);
  }
}

}   // namespace
