// The lookup window against another administrator: a second session saves
// or deletes the row shown in a code table and in People, and the window's
// save keeps the rule of the work requests (both users' fields kept, a field
// both changed asked about in words, a deleted row named, nothing typed
// lost); a rename or a delete of a value that work requests use says how
// many use it.
#include "ClientFixture.h"

#include "client/LookupForm.h"
#include "controls/DetailBox.h"
#include "data/FilterTable.h"
#include "data/KestroDB.h"
#include "data/KestroSchema.h"
#include "data/MsgBox.h"
#include "engine/Database.h"
#include "engine/Table.h"

#include <QLineEdit>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

namespace {

class LookupOtherUserTest : public ClientFixture {
 protected:
  std::unique_ptr<TOtherUser> Other;

  void SetUp() override {
    ClientFixture::SetUp();
    Other = std::make_unique<TOtherUser>(Installed);
    for (const char* status : {"Testing", "Waiting"})
      Db().ExecSQL("INSERT INTO " + QuoteIdent(tblStatus) + " (" + QuoteIdent(fldStatus) + ", " +
                       QuoteIdent(fldLookupsDescription) + ", " + QuoteIdent(fldAction) + ", " +
                       QuoteIdent(fldInactive) + ") VALUES (?, 'As typed', 0, 0)",
                   {std::string(status)});
    for (const char* login : {"JSMITH", "KKELLER"})
      Db().ExecSQL("INSERT INTO " + QuoteIdent(tblPeople) + " (" + QuoteIdent(fldLoginID) + ", " +
                       QuoteIdent(fldFirstName) + ", " + QuoteIdent(fldLastName) + ", " + QuoteIdent(fldEmail) + ", " +
                       QuoteIdent(fldPerm) + ", " + QuoteIdent(fldInactive) +
                       ") VALUES (?, 'Jane', 'Smith', 'jane@example.com', 'User', 0)",
                   {std::string(login)});
  }
  void TearDown() override {
    if (TLookupForm* form = TLookupForm::Instance()) {
      Dialogs.SetMessageAnswer(mrNo);
      form->close();
      delete TLookupForm::Instance();
    }
    SettleEvents();
    Other.reset();
    ClientFixture::TearDown();
  }

  // The window shown and active on a value of a table.
  TLookupForm& OpenOn(const std::string& table, const std::string& value) {
    TLookupForm& form = TLookupForm::GetInstance();
    form.ShowLookupValue(table, value);
    form.show();
    form.activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&form));
    SettleEvents();
    EXPECT_EQ(form.Looktab()->Fields(0).AsString(), value);
    return form;
  }
  QLineEdit* Control(TLookupForm& form, const std::string& field) {
    return qobject_cast<QLineEdit*>(form.Detail()->FindFieldControl(form.Looktab()->FieldByName(field).FieldName()));
  }
  // Types a text over a field's text in the detail box, as a person does.
  void Type(TLookupForm& form, const std::string& field, const std::string& text) {
    QLineEdit* control = Control(form, field);
    ASSERT_NE(control, nullptr) << field;
    control->setFocus();
    control->selectAll();
    QTest::keyClicks(control, QString::fromStdString(text));
    SettleEvents();
  }
  std::string Shows(TLookupForm& form, const std::string& field) {
    QLineEdit* control = Control(form, field);
    return control ? control->text().toStdString() : std::string("(no control)");
  }

  // The other administrator's session saves or deletes a row.
  void OtherSaves(const std::string& table, const std::string& key, const std::string& field, const TValue& value) {
    TTable rows(&Other->Db);
    rows.SetTableName(table);
    rows.Open();
    ASSERT_TRUE(rows.Locate(LookupKeyField(table), {TValue(key)}));
    rows.Edit();
    rows.FieldByName(field).SetValue(value);
    rows.Post();
  }
  void OtherDeletes(const std::string& table, const std::string& key) {
    TTable rows(&Other->Db);
    rows.SetTableName(table);
    rows.Open();
    ASSERT_TRUE(rows.Locate(LookupKeyField(table), {TValue(key)}));
    rows.Delete();
  }
  TValue Stored(const std::string& table, const std::string& key, const std::string& field) {
    return Db().QueryValue("SELECT " + QuoteIdent(field) + " FROM " + QuoteIdent(table) + " WHERE " +
                               QuoteIdent(LookupKeyField(table)) + " = ?",
                           {key});
  }
  int64_t Rows(const std::string& table) {
    return Db().QueryValue("SELECT COUNT(*) FROM " + QuoteIdent(table)).AsInteger();
  }

  std::vector<TDialogCall> Boxes(const std::string& caption) {
    std::vector<TDialogCall> boxes;
    for (const TDialogCall& call : Dialogs.Calls())
      if (call.Caption == caption) boxes.push_back(call);
    return boxes;
  }
  // Nothing the engine says reaches the person.
  void NoEngineText() {
    for (const TDialogCall& call : Dialogs.Calls()) {
      EXPECT_EQ(call.Text.find("(table '"), std::string::npos) << call.Caption << ": " << call.Text;
      EXPECT_NE(call.Caption, "Cannot Save") << call.Text;
    }
  }
  void SetRequestField(int id, const std::string& field, const std::string& value) {
    Db().ExecSQL(
        "UPDATE " + QuoteIdent(tblLog) + " SET " + QuoteIdent(field) + " = ? WHERE " + QuoteIdent(fldID) + " = ?",
        {value, id});
  }
};

// A row of a code table and a row of People, each the person's field and
// the other administrator's field, the other save made while the person
// types or just before he begins.
struct TRowCase {
  const char* Name;
  const std::string* Table;
  const char* Key;
  const std::string* Mine;
  const std::string* Theirs;
  TValue TheirValue;
};

TEST_F(LookupOtherUserTest, TwoAdministratorsOnOneRowKeepBothFieldsAndAreAskedOnlyAboutTheSameOne) {
  const TRowCase rows[] = {
      {"status", &tblStatus, "Testing", &fldLookupsDescription, &fldAction, TValue(1)},
      {"person", &tblPeople, "JSMITH", &fldFirstName, &fldEmail, TValue("j.smith@example.com")},
  };
  for (const TRowCase& row : rows)
    for (const bool beforeTyping : {false, true}) {
      SCOPED_TRACE(std::string(row.Name) + (beforeTyping ? ", other save before typing" : ", other save while typing"));
      TLookupForm& form = OpenOn(*row.Table, row.Key);
      Dialogs.ClearCalls();
      const TValue before = Stored(*row.Table, row.Key, *row.Mine);

      // Another field: both are kept, nobody is asked.
      if (beforeTyping) OtherSaves(*row.Table, row.Key, *row.Theirs, row.TheirValue);
      Type(form, *row.Mine, "Mine");
      if (!beforeTyping) OtherSaves(*row.Table, row.Key, *row.Theirs, row.TheirValue);
      EXPECT_TRUE(form.SaveButtonClick());
      EXPECT_EQ(Stored(*row.Table, row.Key, *row.Mine).AsString(), "Mine");
      EXPECT_EQ(Stored(*row.Table, row.Key, *row.Theirs), row.TheirValue);
      EXPECT_TRUE(Boxes("Record Changed").empty());
      NoEngineText();

      // The same field: asked, naming the row and both values, without a
      // name (the table records nobody's). No keeps the person's value, Yes
      // the other's; either way the window stays on the row.
      for (const int answer : {mrNo, mrYes}) {
        SCOPED_TRACE(answer == mrNo ? "No: mine" : "Yes: theirs");
        Dialogs.ClearCalls();
        const std::string mine = answer == mrNo ? "Mine again" : "Mine dropped";
        if (beforeTyping) OtherSaves(*row.Table, row.Key, *row.Mine, TValue("Theirs"));
        Type(form, *row.Mine, mine);
        if (!beforeTyping) OtherSaves(*row.Table, row.Key, *row.Mine, TValue("Theirs"));
        Dialogs.SetMessageAnswer(answer);
        form.SaveButtonClick();
        SettleEvents();
        const auto asked = Boxes("Record Changed");
        ASSERT_EQ(asked.size(), 1u);
        const std::string label = form.Looktab()->FieldByName(*row.Mine).DisplayLabel();
        EXPECT_NE(asked[0].Text.find("another user changed \"" + std::string(row.Key) + "\""), std::string::npos)
            << asked[0].Text;
        EXPECT_NE(asked[0].Text.find(label + " is now \"Theirs\" (yours: \"" + mine + "\")"), std::string::npos)
            << asked[0].Text;
        EXPECT_EQ(form.Looktab()->State(), dsBrowse);
        EXPECT_EQ(form.Looktab()->Fields(0).AsString(), row.Key);
        const std::string kept = answer == mrNo ? mine : "Theirs";
        EXPECT_EQ(Stored(*row.Table, row.Key, *row.Mine).AsString(), kept);
        EXPECT_EQ(Shows(form, *row.Mine), kept);
        NoEngineText();
      }
      OtherSaves(*row.Table, row.Key, *row.Mine, before);
      Dialogs.SetMessageAnswer(mrNone);
    }
}

// The other administrator renames the value or makes it inactive (it then
// leaves the rows shown) while the person types in another field: the row
// is found where it is stored, both changes are kept, and the window stays
// on it.
TEST_F(LookupOtherUserTest, ARowRenamedOrMadeInactiveMeanwhileKeepsWhatThePersonTyped) {
  struct TCase {
    const char* Key;
    const std::string* Field;
    TValue Value;
    const char* StoredKey;
  } cases[] = {
      {"Testing", &fldStatus, TValue("Verifying"), "Verifying"},
      {"Waiting", &fldInactive, TValue(1), "Waiting"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(*c.Field);
    TLookupForm& form = OpenOn(tblStatus, c.Key);
    Dialogs.ClearCalls();
    Type(form, fldLookupsDescription, "Mine");
    OtherSaves(tblStatus, c.Key, *c.Field, c.Value);
    EXPECT_TRUE(form.SaveButtonClick());
    EXPECT_EQ(Stored(tblStatus, c.StoredKey, fldLookupsDescription).AsString(), "Mine");
    EXPECT_EQ(Stored(tblStatus, c.StoredKey, *c.Field), c.Value);
    EXPECT_EQ(Rows(tblStatus), 2);
    EXPECT_EQ(form.Looktab()->Fields(0).AsString(), c.StoredKey);
    EXPECT_TRUE(Dialogs.Calls().empty());
  }
}

// The row deleted by the other administrator while the person types in it,
// or before he begins: told by name, the window stays, and what he typed
// stays on a new row that Save adds again.
TEST_F(LookupOtherUserTest, ARowAnotherAdministratorDeletedIsNamedAndWhatWasTypedStays) {
  struct TCase {
    const char* Name;
    const std::string* Table;
    const char* Key;
    const std::string* Field;
    bool BeforeTyping;
  } cases[] = {
      {"status, deleted while typing", &tblStatus, "Waiting", &fldLookupsDescription, false},
      {"status, deleted before typing", &tblStatus, "Testing", &fldLookupsDescription, true},
      {"person, deleted while typing", &tblPeople, "JSMITH", &fldFirstName, false},
      {"person, deleted before typing", &tblPeople, "KKELLER", &fldFirstName, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TLookupForm& form = OpenOn(*c.Table, c.Key);
    const int64_t count = Rows(*c.Table);
    Dialogs.ClearCalls();
    if (c.BeforeTyping) OtherDeletes(*c.Table, c.Key);
    Type(form, *c.Field, "Typed");
    if (!c.BeforeTyping) {
      OtherDeletes(*c.Table, c.Key);
      EXPECT_FALSE(form.SaveButtonClick());
    }
    SettleEvents();
    const auto told = Boxes("Record Deleted");
    ASSERT_EQ(told.size(), 1u);
    EXPECT_NE(told[0].Text.find("\"" + std::string(c.Key) + "\" was deleted from the"), std::string::npos)
        << told[0].Text;
    NoEngineText();
    // Nothing typed is lost and the window shows no other row.
    EXPECT_EQ(Shows(form, *c.Field), "Typed");
    EXPECT_EQ(form.Looktab()->State(), dsInsert);
    EXPECT_EQ(form.Looktab()->Fields(0).AsString(), c.Key);
    EXPECT_EQ(Rows(*c.Table), count - 1);   // nothing stored on another row

    // Save adds the value again, with what was typed.
    EXPECT_TRUE(form.SaveButtonClick());
    EXPECT_EQ(Rows(*c.Table), count);
    EXPECT_EQ(Stored(*c.Table, c.Key, *c.Field).AsString(), "Typed");
    EXPECT_EQ(form.Looktab()->Fields(0).AsString(), c.Key);
  }
}

// Work requests keep the text they hold when its lookup value is renamed:
// the rename says how many do, before it goes on. A case-only change and a
// value nobody uses are not asked about.
TEST_F(LookupOtherUserTest, RenamingAValueInUseSaysHowManyRequestsKeepIt) {
  AddRequest(1, "One", "Testing");
  AddRequest(2, "Two", "testing");
  AddRequest(3, "Three", "Waiting");
  SetRequestField(1, fldOwner, "JSMITH");
  SetRequestField(3, fldCoOwner, "jsmith");
  struct TCase {
    const std::string* Table;
    const char* From;
    const char* To;
    const char* Said;   // null: no question
  } cases[] = {
      {&tblStatus, "Testing", "TESTING", nullptr},
      {&tblStatus, "TESTING", "Verifying", "2 work requests use \"TESTING\""},
      {&tblPeople, "JSMITH", "JSMYTHE", "2 work requests use \"JSMITH\""},
      {&tblStatus, "Waiting", "Waited", "1 work request uses \"Waiting\""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.From) + " to " + c.To);
    TLookupForm& form = OpenOn(*c.Table, c.From);
    const std::string key = LookupKeyField(*c.Table);
    // No: nothing stored, the row still in edit with the new value typed.
    Dialogs.ClearCalls();
    Dialogs.SetMessageAnswer(mrNo);
    Type(form, key, c.To);
    const bool saved = form.SaveButtonClick();
    const auto asked = Boxes("Confirm Rename");
    if (!c.Said) {
      EXPECT_TRUE(saved);
      EXPECT_TRUE(asked.empty());
      EXPECT_EQ(Stored(*c.Table, c.To, key).AsString(), c.To);
      continue;
    }
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_NE(asked[0].Text.find(c.Said), std::string::npos) << asked[0].Text;
    EXPECT_NE(asked[0].Text.find("keep their text"), std::string::npos) << asked[0].Text;
    EXPECT_FALSE(saved);
    EXPECT_EQ(form.Looktab()->State(), dsEdit);
    EXPECT_EQ(Shows(form, key), c.To);
    EXPECT_EQ(Stored(*c.Table, c.From, key).AsString(), c.From);
    // Yes: renamed; the work requests keep their text.
    Dialogs.SetMessageAnswer(mrYes);
    EXPECT_TRUE(form.SaveButtonClick());
    EXPECT_EQ(Stored(*c.Table, c.To, key).AsString(), c.To);
    EXPECT_TRUE(Stored(*c.Table, c.From, key).IsNull());
  }
  EXPECT_EQ(Db().QueryValue("SELECT " + QuoteIdent(fldStatus) + " FROM " + QuoteIdent(tblLog) + " WHERE " +
                            QuoteIdent(fldID) + " = 1")
                .AsString(),
            "Testing");
  EXPECT_EQ(Db().QueryValue("SELECT " + QuoteIdent(fldOwner) + " FROM " + QuoteIdent(tblLog) + " WHERE " +
                            QuoteIdent(fldID) + " = 1")
                .AsString(),
            "JSMITH");
}

// The delete question keeps its Make Inactive and says how many work
// requests use the value; so does the plain question of an inactive value.
TEST_F(LookupOtherUserTest, DeletingAValueInUseSaysHowManyRequestsUseItInTheQuestion) {
  AddRequest(1, "One", "Waiting");
  AddRequest(2, "Two", "WAITING");
  AddRequest(3, "Three", "Open");
  TLookupForm& form = OpenOn(tblStatus, "Waiting");

  Dialogs.ClearCalls();
  Dialogs.SetMessageAnswer(mrYes);   // "Make Inactive"
  form.DeleteButtonClick();
  auto asked = Boxes("Confirm Delete Record");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].Text.rfind("You can make the current record inactive", 0), 0u) << asked[0].Text;
  EXPECT_NE(asked[0].Text.find("2 work requests use \"Waiting\""), std::string::npos) << asked[0].Text;
  EXPECT_NE(asked[0].Text.find("It is recommended that you make the record inactive."), std::string::npos);
  EXPECT_EQ(Stored(tblStatus, "Waiting", fldInactive).AsInteger(), 1);

  // The inactive value: the plain question, with the count.
  ASSERT_TRUE(form.GotoLookupValue("Waiting"));
  Dialogs.ClearCalls();
  Dialogs.SetMessageAnswer(mrNo);
  form.DeleteButtonClick();
  asked = Boxes("Confirm Delete Record");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_NE(asked[0].Text.find("2 work requests use \"Waiting\""), std::string::npos) << asked[0].Text;
  EXPECT_NE(asked[0].Text.find("Are you sure you want to delete this record?"), std::string::npos);
  EXPECT_FALSE(Stored(tblStatus, "Waiting", fldInactive).IsNull());

  // A value nobody uses: the question says nothing of requests.
  form.ShowLookupValue(tblStatus, "Testing");
  Dialogs.ClearCalls();
  form.DeleteButtonClick();
  asked = Boxes("Confirm Delete Record");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].Text.find("work request"), std::string::npos) << asked[0].Text;
}

}   // namespace
