// The check of lookup values on a small work-request form: lookup combos on
// a request of Log, the Status, People and user-defined Table1 lookups, the
// bad-value window answered as the null dialog service's message box (Yes
// the first choice, No "Setup") or, with the Qt service, as our own window
// driven by a dialog script. Other users are a second session on the same
// installed database.
#include "ClientFixture.h"

#include "client/LookupValidation.h"
#include "controls/DataLink.h"
#include "controls/Dialogs.h"
#include "controls/LookupCombo.h"
#include "controls/QtDialogService.h"
#include "controls/RuleControl.h"
#include "data/Bookkeeping.h"
#include "data/DBIutils.h"
#include "requests/LookupSave.h"

#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The work-request window's part in the combo checks.
class TCheckForm : public QWidget, public TLookupCheckWindow {
 public:
  std::vector<TKestroDBComboEdit*> Shown;
  TRules* Rules = nullptr;
  QWidget* LookupWindow() override { return this; }
  TRules* LookupRules() override { return Rules; }
  void ShowLookup(TKestroDBComboEdit& combo) override { Shown.push_back(&combo); }
};

// Another program that adds a status value and stamps the table.
void OtherAddsStatus(TOtherUser& other, const std::string& value, int inactive) {
  other.Db.ExecSQL("INSERT INTO " + QuoteIdent(tblStatus) + " (" + QuoteIdent(fldStatus) + ", " +
                       QuoteIdent(fldInactive) + ") VALUES (?, ?)",
                   {value, inactive});
  other.Revisions.Touch(tblStatus);
}

class LookupValidationTest : public ClientFixture {
 protected:
  std::unique_ptr<TTable> LogTable;
  std::unique_ptr<TDataSource> Source;
  std::unique_ptr<TCheckForm> Form;
  TKestroDBComboEdit* Status = nullptr;
  TKestroDBComboEdit* Owner = nullptr;
  TKestroDBComboEdit* Text1 = nullptr;

  void SetUp() override {
    ClientFixture::SetUp();
    AddStatus("Open", 0);
    AddStatus("Closed", 0);
    AddStatus("Hold", 1);
    AddStatus("Parked", 1);
    AddPerson("BOSS", "System", 1);
    AddPerson("OLDHAND", "User", 1);
    AddPerson("CLERK", "User", 0);
    Db().ExecSQL("INSERT INTO " + QuoteIdent(tblLookups) + " (" + QuoteIdent(fldTable) + ", " + QuoteIdent(fldField) +
                     ", " + QuoteIdent(fldInactive) + ") VALUES ('table1', 'Red', 0), ('table1', 'Blue', 1)",
                 {});
    AddRequest(1, "Printer jams", "Hold");
    LogTable = std::make_unique<TTable>(&Db());
    LogTable->SetTableName(tblLog);
    LogTable->Open();
    Source = std::make_unique<TDataSource>();
    Source->SetDataSet(LogTable.get());
    Form = std::make_unique<TCheckForm>();
    auto* layout = new QVBoxLayout(Form.get());
    Status = AddCombo(fldStatus, tblStatus);
    Owner = AddCombo(fldOwner, tblPeople);
    Text1 = AddCombo(fldIntRefID, "Table1");
    for (QWidget* w : std::initializer_list<QWidget*>{Status, Owner, Text1}) layout->addWidget(w);
    Form->show();
    SettleEvents();
    QWidget none;
    RememberLookupValues(&none);   // nothing remembered from another test
  }
  void TearDown() override {
    Form.reset();
    Source.reset();
    LogTable.reset();
    ClientFixture::TearDown();
  }

  TKestroDBComboEdit* AddCombo(const std::string& field, const std::string& table) {
    auto* combo = new TKestroDBComboEdit(Form.get());
    combo->SetDataSource(Source.get());
    combo->SetDataField(field);
    combo->SetTableCache(&Host.Cache.GetCache(table));
    return combo;
  }
  void AddStatus(const std::string& value, int inactive) {
    Db().ExecSQL("INSERT INTO " + QuoteIdent(tblStatus) + " (" + QuoteIdent(fldStatus) + ", " +
                     QuoteIdent(fldInactive) + ") VALUES (?, ?)",
                 {value, inactive});
  }
  void AddPerson(const std::string& login, const std::string& group, int inactive) {
    Db().ExecSQL("INSERT INTO " + QuoteIdent(tblPeople) + " (" + QuoteIdent(fldLoginID) + ", " + QuoteIdent(fldPerm) +
                     ", " + QuoteIdent(fldInactive) + ") VALUES (?, ?, ?)",
                 {login, group, inactive});
  }
  // The rows of a table whose key equals the value without regard to case,
  // with their inactive flags.
  std::vector<int> Rows(const std::string& table, const std::string& keyField, const std::string& value) {
    TQuery query(&Db());
    query.SetSQL("SELECT " + QuoteIdent(fldInactive) + " FROM " + QuoteIdent(table) + " WHERE UPPER(" +
                 QuoteIdent(keyField) + ") = UPPER(:Value)");
    query.ParamByName("Value").Value = TValue(value);
    query.Open();
    std::vector<int> flags;
    for (; !query.Eof(); query.Next()) flags.push_back(int(query.Fields(0).AsInteger()));
    return flags;
  }
  std::vector<int> StatusRows(const std::string& value) { return Rows(tblStatus, fldStatus, value); }
  // Types a text into the combo as the user would leave it.
  // The combo holds a text the user typed, not yet written into its field.
  void Type(TKestroDBComboEdit* combo, const std::string& text) {
    if (LogTable->State() == dsBrowse) LogTable->Edit();
    combo->SetTextQuiet(QString::fromStdString(text));
    combo->DataLink().Modified();
  }
  std::vector<TDialogCall> Boxes(const std::string& caption) {
    std::vector<TDialogCall> result;
    for (auto& call : Dialogs.Calls())
      if (call.Caption == caption) result.push_back(call);
    return result;
  }
  std::string StatusList() { return BadValueCaption(LogTable->FieldByName(fldStatus).DisplayLabel(), 1); }
};

TEST_F(LookupValidationTest, EachAnswerOfTheBadValueBoxGivesItsCode) {
  struct TCase {
    const char* Typed;
    int Answer;   // the box's answer (mrNone: no answer configured)
    bool Passes;
    int Code;            // LookupState afterwards
    const char* Field;   // the Status field afterwards
    std::vector<int> RowsAfter;
    bool Asked;
  };
  const TCase cases[] = {
      {"open", mrNone, true, 0, "Open", {0}, false},        // stored spelling saved
      {"Pending", mrNone, false, 1, "Pending", {}, true},   // cancelled: not added
      {"Waiting", mrYes, true, 0, "Waiting", {0}, true},    // Quick Add
      {"Someday", mrNo, false, 3, "Someday", {}, true},     // Setup: never passes
      {"parked", mrNone, false, 4, "parked", {1}, true},    // inactive, cancelled
      {"PARKED", mrYes, true, 0, "Parked", {0}, true},      // Make Active
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Typed);
    Dialogs.ClearCalls();
    Dialogs.SetMessageAnswer(c.Answer);
    Type(Status, c.Typed);
    EXPECT_EQ(ValidateLookupCombo(*Form, *Status), c.Passes);
    EXPECT_EQ(Status->LookupState(), c.Code);
    EXPECT_EQ(LogTable->FieldByName(fldStatus).AsString(), c.Field);
    EXPECT_EQ(StatusRows(c.Typed), c.RowsAfter);
    EXPECT_EQ(!Dialogs.Calls().empty(), c.Asked);
    if (c.Asked) {
      EXPECT_EQ(Dialogs.Calls().front().Buttons, mbYes | mbNo | mbCancel);
    }
    Status->CloseUp();
  }
  ASSERT_EQ(Host.Calls.size(), 1u);
  EXPECT_EQ(Host.Calls[0].Operation, "OpenLookupWindow");
  EXPECT_EQ(Host.Calls[0].Text, "status=Someday");
  // The combo without a text is never checked.
  Type(Status, "");
  Dialogs.ClearCalls();
  EXPECT_TRUE(ValidateLookupCombo(*Form, *Status));
  EXPECT_TRUE(Dialogs.Calls().empty());
}

TEST_F(LookupValidationTest, AUserWhoMayNotEditTheTableIsOfferedNoAction) {
  Host.Perm.SetGroup("User");   // Status needs Admin
  Dialogs.SetMessageAnswer(mrYes);
  Type(Status, "Pending");
  EXPECT_FALSE(ValidateLookupCombo(*Form, *Status));
  ASSERT_EQ(Dialogs.Calls().size(), 1u);
  EXPECT_EQ(Dialogs.Calls()[0].Buttons, TMsgDlgButtons(mbCancel));
  EXPECT_TRUE(StatusRows("Pending").empty());
  // Called directly, the add is refused too.
  TTable status(&Db());
  status.SetTableName(tblStatus);
  status.Open();
  uint8_t code = lcQuickAdd;
  std::string text = "Pending";
  QuickAddLookupValue(status, Host.Cache.GetCache(tblStatus), nullptr, code, text, nullptr);
  EXPECT_EQ(code, lcQuickAdd);
  EXPECT_TRUE(StatusRows("Pending").empty());
  EXPECT_EQ(Boxes("Cannot Add Value").size(), 1u);
}

TEST_F(LookupValidationTest, TheBadValueWindowIsDrivenLikeEveryModalDialog) {
  InstallQtDialogService();
  struct TRestoreService {
    TNullDialogService* Null;
    ~TRestoreService() { InstallDialogService(Null); }
  } restore{&Dialogs};
  TDialogScript script;
  // Quick Add by its button.
  script.Then([](QDialog& dialog) {
    auto* form = dynamic_cast<TBadValueForm*>(&dialog);
    EXPECT_NE(form, nullptr);
    if (!form) return int(mrCancel);
    EXPECT_EQ(form->FixChoiceBtn()->text(), "Quick Add");
    EXPECT_TRUE(form->FixChoiceBtn()->isVisible());
    form->FixChoiceBtn()->click();
    return int(mrOk);
  });
  // Setup by its button.
  script.Then([](QDialog& dialog) {
    auto* form = dynamic_cast<TBadValueForm*>(&dialog);
    if (form) form->ChoicesButton()->click();
    return int(mrOk);
  });
  // Cancel on an inactive value.
  script.Then([](QDialog& dialog) {
    auto* form = dynamic_cast<TBadValueForm*>(&dialog);
    EXPECT_TRUE(form && form->FixChoiceBtn()->text() == "Make Active");
    if (form) form->CancelButton()->click();
    return int(mrCancel);
  });
  Type(Status, "Waiting");
  EXPECT_TRUE(ValidateLookupCombo(*Form, *Status));
  EXPECT_EQ(StatusRows("Waiting"), std::vector<int>{0});
  Type(Status, "Someday");
  EXPECT_FALSE(ValidateLookupCombo(*Form, *Status));
  EXPECT_EQ(Status->LookupState(), lcSetup);
  Type(Status, "Parked");
  EXPECT_FALSE(ValidateLookupCombo(*Form, *Status));
  EXPECT_EQ(Status->LookupState(), lcInactive);
  EXPECT_EQ(StatusRows("Parked"), std::vector<int>{1});
  EXPECT_EQ(script.Shown.size(), 3u);
}

TEST_F(LookupValidationTest, QuickAddStampsTheTableSoASecondConnectionSeesTheValue) {
  TOtherUser other(Installed);
  TVeskTableCache& theirs = other.Cache.GetCache(tblStatus);
  theirs.EnsureLoaded();
  int selector = -1;
  EXPECT_EQ(theirs.FindValue("Waiting", selector), "");
  const double before = other.Revisions.ReadRevision(tblStatus);

  Dialogs.SetMessageAnswer(mrYes);
  Type(Status, "Waiting");
  EXPECT_TRUE(ValidateLookupCombo(*Form, *Status));
  EXPECT_GT(other.Revisions.ReadRevision(tblStatus), before);
  Clock.AddSeconds(61);   // their next check is due
  theirs.EnsureLoaded();
  selector = -1;
  EXPECT_EQ(theirs.FindValue("waiting", selector), "Waiting");
  EXPECT_EQ(selector, 0);
  // And this program's own cache has it at once.
  std::string text = "WAITING";
  EXPECT_EQ(CheckLookupValue(tblStatus, text), lcValid);
  EXPECT_EQ(text, "Waiting");
}

TEST_F(LookupValidationTest, AValueAnotherConnectionAddedMeanwhileIsNotAddedTwice) {
  Host.Cache.GetCache(tblStatus).EnsureLoaded();   // read before the other user's add
  TOtherUser other(Installed);
  OtherAddsStatus(other, "Waiting", 0);

  Dialogs.SetMessageAnswer(mrYes);
  Type(Status, "waiting");
  EXPECT_TRUE(ValidateLookupCombo(*Form, *Status));   // the stale copy asked; the table had it
  EXPECT_EQ(StatusRows("Waiting"), std::vector<int>{0});
  EXPECT_EQ(LogTable->FieldByName(fldStatus).AsString(), "Waiting");
  EXPECT_TRUE(Boxes("Cannot Add Value").empty());

  // The other insert lands between the check and the post: the key
  // violation is met by reading the table again.
  TTable status(&Db());
  status.SetTableName(tblStatus);
  status.Open();
  status.BeforePost.Add([&](TDataSet&) { OtherAddsStatus(other, "Later", 0); });
  uint8_t code = lcQuickAdd;
  std::string text = "Later";
  QuickAddLookupValue(status, Host.Cache.GetCache(tblStatus), nullptr, code, text, nullptr);
  EXPECT_EQ(code, lcValid);
  EXPECT_EQ(StatusRows("Later"), std::vector<int>{0});
  EXPECT_TRUE(Boxes("Cannot Add Value").empty());
}

TEST_F(LookupValidationTest, AValueHeldByAnInactiveRowIsRefusedOnQuickAdd) {
  Host.Cache.GetCache(tblStatus).EnsureLoaded();
  TOtherUser other(Installed);
  OtherAddsStatus(other, "Waiting", 1);   // archived after this program read the table

  Dialogs.SetMessageAnswer(mrYes);
  Type(Status, "WAITING");
  EXPECT_FALSE(ValidateLookupCombo(*Form, *Status));
  EXPECT_EQ(Status->LookupState(), lcQuickAdd);
  EXPECT_EQ(StatusRows("Waiting"), std::vector<int>{1});
  auto boxes = Boxes("Cannot Add Value");
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].Text, "WAITING has been archvived by another user.");
  EXPECT_EQ(Status->text(), "WAITING");   // what was typed stays
  // The next check knows it is inactive and offers Make Active.
  Dialogs.ClearCalls();
  Dialogs.SetMessageAnswer(mrNone);
  EXPECT_FALSE(ValidateLookupCombo(*Form, *Status));
  EXPECT_EQ(Status->LookupState(), lcInactive);
}

TEST_F(LookupValidationTest, MakeActiveIsRefusedForAPersonAboveTheUsersGroup) {
  Host.Perm.SetGroup("Admin");
  Dialogs.SetMessageAnswer(mrYes);
  Type(Owner, "boss");
  EXPECT_FALSE(ValidateLookupCombo(*Form, *Owner));
  EXPECT_EQ(Rows(tblPeople, fldLoginID, "BOSS"), std::vector<int>{1});
  auto refused = Boxes("Cannot Make Active");
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].Text.rfind("Cannot  make value active: BOSS\r\r", 0), 0u);

  // A person of a group not above the user's is made active, the rights
  // check value stamped again.
  Type(Owner, "oldhand");
  EXPECT_TRUE(ValidateLookupCombo(*Form, *Owner));
  EXPECT_EQ(LogTable->FieldByName(fldOwner).AsString(), "OLDHAND");
  TTable people(&Db());
  people.SetTableName(tblPeople);
  people.Open();
  ASSERT_TRUE(people.Locate(fldLoginID, {std::string("OLDHAND")}));
  EXPECT_EQ(people.FieldByName(fldInactive).AsInteger(), 0);
  EXPECT_FALSE(people.FieldByName(fldAccessID).IsNull());
  EXPECT_TRUE(VerifyUserAccess(people));
}

// Make Active writes the row through the lookup rows' save, as the Quick
// Add check does: another administrator's delete of the row between the
// check and the write is told in words, once, and the value stays refused.
TEST_F(LookupValidationTest, MakeActiveMeetsAnotherAdministratorsDeleteInWords) {
  Host.Cache.GetCache(tblStatus).EnsureLoaded();
  TOtherUser other(Installed);
  TTable status(&Db());
  status.SetTableName(tblStatus);
  TLookupRowSaver saver(status);
  saver.SetLookup(Host.Cache.GetCache(tblStatus).Name(), 0);
  saver.Label = [] { return std::string("Status"); };
  status.Open();
  status.BeforePost.Add([&](TDataSet&) {
    other.Db.ExecSQL("DELETE FROM " + QuoteIdent(tblStatus) + " WHERE " + QuoteIdent(fldStatus) + " = 'Parked'");
  });
  uint8_t code = lcMakeActive;
  std::string text = "Parked";
  ReactivateLookupValue(status, Host.Cache.GetCache(tblStatus), nullptr, code, text, nullptr);
  EXPECT_NE(code, lcValid);
  EXPECT_TRUE(StatusRows("Parked").empty()) << "nothing written back";
  const auto& calls = Dialogs.Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].Caption, "Record Deleted");
  EXPECT_NE(calls[0].Text.find("Parked"), std::string::npos) << calls[0].Text;
  EXPECT_EQ(status.State(), dsBrowse);
}

TEST_F(LookupValidationTest, QuickAddOfAPersonMakesAnActiveGuest) {
  Dialogs.SetMessageAnswer(mrYes);
  Type(Owner, "NEWBIE");
  EXPECT_TRUE(ValidateLookupCombo(*Form, *Owner));
  TTable people(&Db());
  people.SetTableName(tblPeople);
  people.Open();
  ASSERT_TRUE(people.Locate(fldLoginID, {std::string("NEWBIE")}));
  EXPECT_EQ(people.FieldByName(fldPerm).AsString(), "Guest");
  EXPECT_EQ(people.FieldByName(fldInactive).AsInteger(), 0);
}

TEST_F(LookupValidationTest, TheSharedLookupsTableKeysByTableName) {
  Dialogs.SetMessageAnswer(mrYes);
  Type(Text1, "Green");
  EXPECT_TRUE(ValidateLookupCombo(*Form, *Text1));
  Type(Text1, "blue");   // inactive: made active
  EXPECT_TRUE(ValidateLookupCombo(*Form, *Text1));
  EXPECT_EQ(LogTable->FieldByName(fldIntRefID).AsString(), "Blue");
  TQuery query(&Db());
  query.SetSQL("SELECT " + QuoteIdent(fldTable) + ", " + QuoteIdent(fldField) + ", " + QuoteIdent(fldInactive) +
               " FROM " + QuoteIdent(tblLookups) + " ORDER BY " + QuoteIdent(fldField));
  query.Open();
  std::vector<std::string> rows;
  for (; !query.Eof(); query.Next())
    rows.push_back(query.Fields(0).AsString() + "." + query.Fields(1).AsString() + "=" + query.Fields(2).AsString());
  EXPECT_EQ(rows, (std::vector<std::string>{"table1.Blue=0", "table1.Green=0", "table1.Red=0"}));
  // The key search finds a row only in its own state.
  TTable lookups(&Db());
  lookups.SetTableName(tblLookups);
  lookups.Open();
  TVeskTableCache& cache = Host.Cache.GetCache("Table1");
  ASSERT_TRUE(FindLookupValue(lookups, cache, "green"));
  EXPECT_EQ(lookups.FieldByName(fldField).AsString(), "Green");
  const std::string inactive = "1", unreadable = "x";
  EXPECT_FALSE(FindLookupKey(lookups, cache, "Green", &inactive));
  EXPECT_TRUE(FindLookupKey(lookups, cache, "Green", &unreadable));   // read as 0
  EXPECT_FALSE(FindLookupValue(lookups, Host.Cache.GetCache("Table2"), "Green"));
}

TEST_F(LookupValidationTest, RememberedValuesAreNotAskedAgain) {
  LogTable->First();
  RememberLookupValues(Form.get());   // the request holds the inactive "Hold"
  EXPECT_EQ(RememberedLookupValues().Values(fldStatus), "Hold");
  EXPECT_EQ(RememberedLookupValues().Values(fldOwner), "");
  EXPECT_EQ(Status->text(), "Hold");
  EXPECT_TRUE(ValidateAllLookupCombos(*Form));
  EXPECT_TRUE(ValidateAllLookupCombos(*Form));
  EXPECT_TRUE(Dialogs.Calls().empty());
  EXPECT_TRUE(Form->Shown.empty());

  // Another inactive value is asked about; the walk stops at the first
  // failing combo and shows it.
  Type(Status, "Parked");
  Type(Owner, "Nobody");
  EXPECT_FALSE(ValidateAllLookupCombos(*Form));
  ASSERT_EQ(Form->Shown.size(), 1u);
  EXPECT_EQ(Form->Shown[0], Status);
  EXPECT_EQ(Dialogs.Calls().size(), 1u);

  // A combo of another window is neither checked nor remembered.
  TTable otherLog(&Db());
  otherLog.SetTableName(tblLog);
  otherLog.Open();
  TDataSource otherSource;
  otherSource.SetDataSet(&otherLog);
  QWidget elsewhere;
  auto* stray = new TKestroDBComboEdit(&elsewhere);
  stray->SetDataSource(&otherSource);
  stray->SetDataField(fldProject);
  stray->SetTableCache(&Host.Cache.GetCache(tblProject));
  stray->SetTextQuiet("Unknown");
  Type(Status, "Hold");
  Type(Owner, "");
  Dialogs.ClearCalls();
  EXPECT_TRUE(ValidateAllLookupCombos(*Form));
  EXPECT_TRUE(Dialogs.Calls().empty());
  RememberLookupValues(Form.get());
  EXPECT_EQ(RememberedLookupValues().IndexOfName(fldProject), -1);
}

TEST_F(LookupValidationTest, BadInputIsRefusedWithAMessageAndNothingIsLost) {
  // Longer than the work request's field.
  const std::string longText(LogTable->FieldByName(fldStatus).Size() + 5, 'W');
  Type(Status, longText);
  EXPECT_FALSE(ValidateLookupCombo(*Form, *Status));
  auto tooLong = Boxes("Value Too Long");
  ASSERT_EQ(tooLong.size(), 1u);
  EXPECT_NE(tooLong[0].Text.find("is longer than the 20 characters"), std::string::npos);
  EXPECT_EQ(Status->text().toStdString(), longText);
  EXPECT_TRUE(StatusRows(longText).empty());

  // Longer than the lookup table's field, and blank, added directly.
  TTable status(&Db());
  status.SetTableName(tblStatus);
  status.Open();
  TVeskTableCache& cache = Host.Cache.GetCache(tblStatus);
  for (const std::string& value : {longText, std::string("   ")}) {
    Dialogs.ClearCalls();
    uint8_t code = lcQuickAdd;
    std::string text = value;
    QuickAddLookupValue(status, cache, nullptr, code, text, nullptr);
    EXPECT_EQ(code, lcQuickAdd);
    EXPECT_EQ(text, value);
    auto boxes = Boxes("Cannot Add Value");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Text.rfind("Could not add value: " + value + "\r\r", 0), 0u);
  }
  EXPECT_EQ(status.RecordCount(), 4);
}

TEST_F(LookupValidationTest, ATableHeldByAnotherUserIsReportedAndTheValueKept) {
  TOtherUser other(Installed);
  TTable held(&other.Db);
  held.SetTableName(tblStatus);
  held.SetExclusive(true);
  held.Open();

  Dialogs.SetMessageAnswer(mrYes);
  Type(Status, "Waiting");
  EXPECT_FALSE(ValidateLookupCombo(*Form, *Status));
  EXPECT_EQ(Status->LookupState(), lcQuickAdd);
  // Said in the program's words: the database is being maintained.
  EXPECT_EQ(Boxes(DatabaseHeldCaption).size(), 1u);
  EXPECT_TRUE(Boxes("Cannot Open Database").empty());
  EXPECT_EQ(Status->text(), "Waiting");

  held.Close();
  Dialogs.ClearCalls();
  EXPECT_TRUE(ValidateLookupCombo(*Form, *Status));
  EXPECT_EQ(StatusRows("Waiting"), std::vector<int>{0});
}

TEST_F(LookupValidationTest, FieldsWithoutACombo) {
  TRuleControl control(Db());
  control.SetPermission(&Host.Perm);
  TRules& rules = control.GetRules(*LogTable);
  rules.Data().Ensure(fldTarget).Calendar = true;
  rules.Data().Ensure(fldTarget).LookupTab = tblTarget;
  rules.Data().Ensure(fldExtStatus).LookupTab = tblStatus;
  Dialogs.SetMessageAnswer(mrYes);
  struct TCase {
    const std::string* Field;
    const char* Text;
    int Code;
    const char* After;
  };
  const TCase cases[] = {
      {&fldTarget, "12/31/2026", lcValid, "12/31/2026"},   // a date on a calendar field
      {&fldTarget, "Someday", lcNotFound, "Someday"},      // not asked without a combo
      {&fldExtStatus, "closed", lcValid, "Closed"},      {&fldExtStatus, "Hold", lcInactive, "Hold"},
      {&fldTitle, "Open", lcNotFound, "Open"},   // no lookup table
  };
  for (const auto& c : cases) {
    std::string text = c.Text;
    EXPECT_EQ(ValidateLookupField(&rules, &LogTable->FieldByName(*c.Field), nullptr, text), c.Code) << c.Text;
    EXPECT_EQ(text, c.After) << c.Text;
  }
  EXPECT_TRUE(Dialogs.Calls().empty());
  EXPECT_TRUE(IsLookupComboEdit(Status));
  EXPECT_FALSE(IsLookupComboEdit(Form.get()));
}

}   // namespace
