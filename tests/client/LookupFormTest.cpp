// The lookup window: what reaches the lookup tables and what is refused,
// the revision stamp other programs see, the messages after a change of
// Target, and a table that cannot be opened.
#include "ClientFixture.h"

#include "client/LookupForm.h"
#include "client/ViewServices.h"
#include "controls/Buttons.h"
#include "controls/ControlHelpers.h"
#include "controls/DetailBox.h"
#include "controls/FilterGrid.h"
#include "controls/VeskForm.h"
#include "data/FilterTable.h"
#include "data/KestroDB.h"
#include "data/MsgBox.h"
#include "data/VeskLookupCache.h"
#include "engine/Database.h"

#include <QCheckBox>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <cstdlib>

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
  // A memo of the detail opens in the memo window from its button.
  const std::string memo = form.Looktab()->FieldByName(fldProfileInfo).FieldName();
  EXPECT_NE(form.findChild<QToolButton*>(QString::fromStdString(memo) + "MemoButton"), nullptr);
  // Another table drops the rules and People's calculated fields.
  form.ShowLookupValue(tblTarget, {});
  EXPECT_EQ(form.PeopleRules(), nullptr);
  EXPECT_EQ(form.Looktab()->FindField(fldUserType), nullptr);
  EXPECT_EQ(form.Grid()->InactiveFieldName, fldInactive);
  // Target's delivery date gets the date button.
  const std::string date = form.Looktab()->FieldByName(fldDeliveryDate).FieldName();
  EXPECT_NE(form.findChild<QToolButton*>(QString::fromStdString(date) + "DateButton"), nullptr);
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
  void OpenReportView(TFilterTable& table, const std::string& title, QWidget*, int, bool) override {
    Title = title;
    table.Open();
    Rows = table.RecordCount();
    Values.clear();
    for (table.First(); !table.Eof(); table.Next()) Values.push_back(table.Fields(0).AsString());
  }
  void RunDetailView(TDataSet&, const std::string&, const std::string& record, int mode,
                     const std::string& title) override {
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

}   // namespace
