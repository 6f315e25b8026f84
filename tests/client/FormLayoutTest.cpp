// The work-request form layout dialog: moving fields between the available
// list and the four columns, the column dialog's choice, what OK and Apply
// store and tell the work-request window, and the ways out that store nothing.
#include "ClientFixture.h"

#include "client/FormLayout.h"
#include "controls/VeskForm.h"
#include "data/Bookkeeping.h"
#include "data/IniMemo.h"

#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

namespace {

std::string Lower(const std::string& name) { return LowerCase(name); }

class FormLayoutTest : public ClientFixture {
 protected:
  std::string SettingsFile;
  std::unique_ptr<TIniMemo> Settings;
  TStringList SavedColumns, SavedFields;
  TMessageWindow Work;

  void SetUp() override {
    ClientFixture::SetUp();
    SettingsFile = Installed.Server() + "/FormLayoutTest.ini";
    Settings = std::make_unique<TIniMemo>(SettingsFile);
    SystemSettings = Settings.get();
    SavedColumns = LayoutColumns;
    SavedFields = LayoutFields;
    LayoutColumns.SetText(DefaultLayoutColumns);
    RegisterClientWindow(&Work, TWindowKind::WorkRequest);
  }
  void TearDown() override {
    UnregisterClientWindow(&Work);
    LayoutColumns = SavedColumns;
    LayoutFields = SavedFields;
    SystemSettings = nullptr;
    ClientFixture::TearDown();
  }
  TStringList StoredLayout() {
    TIniMemo reader(SettingsFile);
    TStringList lines;
    reader.ReadSectionValues("LogForm", lines);
    return lines;
  }
  static std::vector<std::string> Names(QListWidget* list) {
    std::vector<std::string> names;
    for (int row = 0; row < list->count(); ++row)
      names.push_back(LowerCase(list->item(row)->data(Qt::UserRole).toString().toStdString()));
    return names;
  }
  static QListWidgetItem* Item(QListWidget* list, const std::string& name) {
    for (int row = 0; row < list->count(); ++row)
      if (SameText(list->item(row)->data(Qt::UserRole).toString().toStdString(), name)) return list->item(row);
    return nullptr;
  }
  // Clicks the field's entry as a person would.
  static void Pick(QListWidget* list, const std::string& name) {
    QListWidgetItem* item = Item(list, name);
    ASSERT_NE(item, nullptr) << name;
    list->scrollToItem(item);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(item).center());
  }
  static void Click(QPushButton* button) {
    ASSERT_TRUE(button->isEnabled()) << button->objectName().toStdString();
    QTest::mouseClick(button, Qt::LeftButton);
  }
  static std::vector<std::string> Choices(TAddColForm& d) {
    std::vector<std::string> texts;
    for (int row = 0; row < d.ColLBox()->count(); ++row) texts.push_back(d.ColLBox()->item(row)->text().toStdString());
    return texts;
  }
  // The column dialog's answer: checks the choices and the preselection, then
  // picks a column by its caption.
  static void ExpectColumnDialog(TDialogScript& script, const std::string& title, std::vector<std::string> choices,
                                 int preselected, const std::string& pick) {
    script.Then([=](QDialog& dialog) {
      auto& d = dynamic_cast<TAddColForm&>(dialog);
      EXPECT_EQ(d.windowTitle().toStdString(), title);
      EXPECT_EQ(Choices(d), choices);
      EXPECT_EQ(d.ChosenColumn(), preselected);
      EXPECT_EQ(d.OKButton()->isEnabled(), preselected >= 0);
      for (int row = 0; row < d.ColLBox()->count(); ++row)
        if (d.ColLBox()->item(row)->text().toStdString() == pick)
          QTest::mouseClick(d.ColLBox()->viewport(), Qt::LeftButton, {},
                            d.ColLBox()->visualItemRect(d.ColLBox()->item(row)).center());
      Click(d.OKButton());
      return int(mrCancel);
    });
  }
  static std::vector<std::string> DefaultColumn(int column) {
    TStringList lines;
    lines.SetText(DefaultLayoutColumns);
    TStringList names;
    names.SetDelimited(lines[column], ';');
    return names.Items();
  }
};

TEST_F(FormLayoutTest, FieldsMoveBetweenTheListsAndTheColumnDialogOffersTheLastColumnChosen) {
  Db().ExecSQL("INSERT INTO " + QuoteIdent(tblRules) + " (" + QuoteIdent(fldRuleTableName) + ", " +
                   QuoteIdent(fldRuleFieldName) + ", " + QuoteIdent(fldRuleRequired) + ") VALUES (?, ?, ?)",
               {tblLog, fldOwner, int64_t(1)});
  const std::string text1 = Lower(CustomTextPrefix + "1_");
  TDialogScript script;
  script.Then([&](QDialog& dialog) {
    auto& d = dynamic_cast<TCustWorkForm&>(dialog);
    EXPECT_EQ(d.windowTitle().toStdString(), "Customize Work Request");
    for (int column = 0; column < 4; ++column) EXPECT_EQ(Names(d.ListBox(column)), DefaultColumn(column));
    EXPECT_FALSE(d.ApplyButton()->isEnabled());

    // Add: the first column is offered first.
    Pick(d.AvailListBox(), text1);
    ExpectColumnDialog(script, "Text1 - Add", {"Column 1", "Column 2", "Column 3", "Column 4"}, 0, "Column 3");
    Click(d.AddButton());
    EXPECT_EQ(Names(d.ListBox(2)).back(), text1);
    EXPECT_EQ(Item(d.AvailListBox(), text1), nullptr);
    EXPECT_EQ(d.CurrentColumn(), 2);
    EXPECT_EQ(d.LastColumn(), 2);
    EXPECT_TRUE(d.ApplyButton()->isEnabled());

    // Move from the first column: its own entry is missing from the choices,
    // and the preselection is Column 3 itself, not the third entry.
    Pick(d.ListBox(0), Lower(fldStatus));
    EXPECT_EQ(d.CurrentColumn(), 0);
    EXPECT_TRUE(d.ListBox(2)->selectedItems().isEmpty());
    ExpectColumnDialog(script, "Status - Move", {"Column 2", "Column 3", "Column 4"}, 2, "Column 2");
    Click(d.MoveButton());
    EXPECT_EQ(Names(d.ListBox(1)).back(), Lower(fldStatus));
    EXPECT_EQ(d.ListBox(0)->count(), 3);
    EXPECT_EQ(d.LastColumn(), 1);

    // The column just chosen is the source now: nothing is preselected.
    ExpectColumnDialog(script, "Status - Move", {"Column 1", "Column 3", "Column 4"}, -1, "Column 4");
    Click(d.MoveButton());
    EXPECT_EQ(Names(d.ListBox(3)).back(), Lower(fldStatus));

    // Reordering keeps the entry selected.
    Click(d.MoveUpButton());
    EXPECT_EQ(Names(d.ListBox(3))[2], Lower(fldStatus));
    EXPECT_EQ(d.ListBox(3)->currentRow(), 2);

    // Back to the available list, selected there.
    Click(d.RemoveButton());
    QListWidgetItem* back = Item(d.AvailListBox(), fldStatus);
    EXPECT_TRUE(back && back->isSelected());
    EXPECT_EQ(d.CurrentColumn(), -1);

    // A field its rule may require stays.
    Pick(d.ListBox(2), fldOwner);
    Click(d.RemoveButton());
    EXPECT_NE(Item(d.ListBox(2), fldOwner), nullptr);
    auto calls = Dialogs.Calls();
    EXPECT_TRUE(!calls.empty() && calls.back().Caption == "Cannot Remove");

    Click(d.CancelButton());
    return int(mrOk);
  });
  EXPECT_EQ(ShowCustomizeWorkRequest(), mrCancel);
  EXPECT_TRUE(StoredLayout().Empty());
  EXPECT_EQ(LayoutColumns.Text(), DefaultLayoutColumns);
  EXPECT_TRUE(Work.Codes.empty());
}

TEST_F(FormLayoutTest, OKStoresTheFourColumnsAndTellsTheWorkRequestWindow) {
  const std::string text2 = Lower(CustomTextPrefix + "2_");
  TDialogScript script;
  script.Then([&](QDialog& dialog) {
    auto& d = dynamic_cast<TCustWorkForm&>(dialog);
    Pick(d.AvailListBox(), text2);
    ExpectColumnDialog(script, "Text2 - Add", {"Column 1", "Column 2", "Column 3", "Column 4"}, 0, "Column 4");
    Click(d.AddButton());
    Click(d.OKButton());
    return int(mrCancel);
  });
  EXPECT_EQ(ShowCustomizeWorkRequest(), mrOk);

  TStringList stored = StoredLayout();
  ASSERT_EQ(stored.Count(), 4);
  TStringList defaults;
  defaults.SetText(DefaultLayoutColumns);
  for (int column = 0; column < 3; ++column)
    EXPECT_EQ(stored[column], "Col" + std::to_string(column) + "=" + defaults[column]);
  EXPECT_EQ(stored[3],
            "Col3=" + Lower(fldReqType) + ";" + Lower(fldIntRefID) + ";" + Lower(fldEstEffort) + ";" + text2);
  EXPECT_TRUE(LayoutFields.Contains(text2));
  EXPECT_EQ(Work.Codes, (std::vector<int>{4}));

  // The next program start reads the same layout.
  TStringList applied = LayoutColumns;
  LayoutColumns.SetText(DefaultLayoutColumns);
  TIniMemo reader(SettingsFile);
  LoadLayoutColumns(reader);
  EXPECT_EQ(LayoutColumns, applied);
}

TEST_F(FormLayoutTest, DefaultThenApplyStoresTheDefaultColumnsAndDropsUnknownNames) {
  LayoutColumns = {Lower(fldOwner) + ";nosuchfield", Lower(fldStatus), Lower(fldEstEffort),
                   Lower(fldTitle) + ";" + Lower(fldTarget)};
  TDialogScript script;
  script.Then([&](QDialog& dialog) {
    auto& d = dynamic_cast<TCustWorkForm&>(dialog);
    EXPECT_EQ(Names(d.ListBox(0)), (std::vector<std::string>{Lower(fldOwner)}));
    // The title is no layout choice, but a field of Log: it stays where it was put.
    EXPECT_EQ(Names(d.ListBox(3)), (std::vector<std::string>{Lower(fldTitle), Lower(fldTarget)}));
    EXPECT_TRUE(d.ApplyButton()->isEnabled());   // the unknown name is gone

    // The effort pair: both labels, two number boxes.
    Pick(d.ListBox(2), fldEstEffort);
    EXPECT_EQ(d.ListBox(2)->item(0)->text().toStdString(), "Est Effort/Act Effort");
    EXPECT_TRUE(d.EditBox2()->isVisibleTo(&d));
    EXPECT_EQ(d.EditBox1()->text().toStdString(), "34.5");
    EXPECT_EQ(d.EditBox2()->text().toStdString(), "12.5");
    EXPECT_EQ(d.EditBox1()->width(), 55);
    // A column of one field cannot be emptied.
    EXPECT_FALSE(d.RemoveButton()->isEnabled());
    EXPECT_FALSE(d.MoveButton()->isEnabled());

    Click(d.DefaultButton());
    for (int column = 0; column < 4; ++column) EXPECT_EQ(Names(d.ListBox(column)), DefaultColumn(column));
    EXPECT_TRUE(Work.Codes.empty());   // nothing stored yet
    Click(d.ApplyButton());
    EXPECT_FALSE(d.ApplyButton()->isEnabled());
    EXPECT_EQ(Work.Codes, (std::vector<int>{4}));
    Click(d.CancelButton());
    return int(mrCancel);
  });
  EXPECT_EQ(ShowCustomizeWorkRequest(), mrCancel);
  TStringList stored = StoredLayout();
  ASSERT_EQ(stored.Count(), 4);
  EXPECT_EQ(stored[3], "Col3=" + Lower(fldReqType) + ";" + Lower(fldIntRefID) + ";" + Lower(fldEstEffort));
  EXPECT_EQ(LayoutColumns.Text(), DefaultLayoutColumns);
}

TEST_F(FormLayoutTest, ClosingAsksAndAFailedWriteStoresNothing) {
  const std::string text3 = Lower(CustomTextPrefix + "3_");
  TIniMemo unwritable(Installed.Server() + "/no-such-folder/KestroSys.ini");
  TDialogScript script;
  script.Then([&](QDialog& dialog) {
    auto& d = dynamic_cast<TCustWorkForm&>(dialog);
    Pick(d.AvailListBox(), text3);
    ExpectColumnDialog(script, "Text3 - Add", {"Column 1", "Column 2", "Column 3", "Column 4"}, 0, "Column 1");
    Click(d.AddButton());

    // Cancel in the question keeps the dialog open.
    Dialogs.SetMessageAnswer(mrCancel);
    d.close();
    EXPECT_TRUE(d.isVisible());
    EXPECT_EQ(Dialogs.Calls().back().Caption, "Confirm Save Changes");
    EXPECT_EQ(Dialogs.Calls().back().Text, "Do you want to save the changes to the Work Request form?");

    // Yes with settings that cannot be written: a message, nothing applied.
    SystemSettings = &unwritable;
    Dialogs.SetMessageAnswer(mrYes);
    d.close();
    EXPECT_TRUE(d.isVisible());
    EXPECT_EQ(Dialogs.Calls().back().Caption, "Cannot Save Layout");
    EXPECT_EQ(LayoutColumns.Text(), DefaultLayoutColumns);
    EXPECT_FALSE(LayoutFields.Contains(text3));

    // No discards.
    SystemSettings = Settings.get();
    Dialogs.SetMessageAnswer(mrNo);
    d.close();
    EXPECT_FALSE(d.isVisible());
    return int(mrCancel);
  });
  EXPECT_EQ(ShowCustomizeWorkRequest(), mrCancel);
  EXPECT_TRUE(StoredLayout().Empty());
  EXPECT_EQ(LayoutColumns.Text(), DefaultLayoutColumns);
  EXPECT_TRUE(Work.Codes.empty());
}

// Two administrators customise the form at once: both dialogs opened on
// the same layout, and the other administrator's OK stores his change while
// this dialog is open. A change of another column is kept beside this
// one's without a question; the same column (or one field placed by each in
// another column) is asked about, naming the columns and both fields lists:
// Yes stores this administrator's columns, No keeps the other's, Cancel
// stores nothing and keeps the dialog open. The lists then show what is
// stored.
TEST_F(FormLayoutTest, TwoAdministratorsAtOnceKeepBothChangesAndAskAboutTheSameColumn) {
  const std::string text2 = Lower(CustomTextPrefix + "2_"), text5 = Lower(CustomTextPrefix + "5_");
  TStringList defaults;
  defaults.SetText(DefaultLayoutColumns);
  const std::string mineColumn4 = defaults[3] + ";" + text2;
  struct TCase {
    const char* Name;
    int TheirColumn;                   // the column the other administrator changed
    std::string TheirField;            // the field he added to it
    int Answer;                        // to the question, mrNone when none comes
    std::vector<std::string> Stored;   // the four columns stored afterwards; empty: nothing stored
    std::string Asked;                 // a part of the question
  };
  const std::vector<TCase> cases = {
      {"another column", 0, text5, mrNone, {defaults[0] + ";" + text5, defaults[1], defaults[2], mineColumn4}, ""},
      {"the same column, Yes",
       3,
       text5,
       mrYes,
       {defaults[0], defaults[1], defaults[2], mineColumn4},
       "Column 4 is now: "},
      {"the same column, No",
       3,
       text5,
       mrNo,
       {defaults[0], defaults[1], defaults[2], defaults[3] + ";" + text5},
       "Column 4 is now: "},
      {"the same field in another column, No",
       1,
       text2,
       mrNo,
       {defaults[0], defaults[1] + ";" + text2, defaults[2], defaults[3]},
       "Column 2 is now: "},
      {"the same column, Cancel", 3, text5, mrCancel, {}, "Column 4 is now: "},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TIniMemo(SettingsFile).EraseSection("LogForm");
    LayoutColumns.SetText(DefaultLayoutColumns);
    Dialogs.ClearCalls();
    TStringList theirs = defaults;
    theirs.SetStrings(c.TheirColumn, defaults[c.TheirColumn] + ";" + c.TheirField);
    TDialogScript script;
    script.Then([&](QDialog& dialog) {
      auto& d = dynamic_cast<TCustWorkForm&>(dialog);
      Pick(d.AvailListBox(), text2);
      ExpectColumnDialog(script, "Text2 - Add", {"Column 1", "Column 2", "Column 3", "Column 4"}, 0, "Column 4");
      Click(d.AddButton());
      {
        // The other administrator's OK, in another program.
        TIniMemo other(SettingsFile);
        TIniUpdate update(other);
        for (int column = 0; column < 4; ++column)
          other.WriteString("LogForm", "Col" + std::to_string(column), theirs[column]);
        update.Done();
      }
      Dialogs.SetMessageAnswer(c.Answer);
      Click(d.OKButton());
      if (c.Answer == mrCancel) {
        EXPECT_TRUE(d.isVisible());
        Click(d.CancelButton());
      } else if (!c.Stored.empty()) {
        for (int column = 0; column < 4; ++column) {
          std::vector<std::string> shown = Names(d.ListBox(column));
          TStringList expected;
          expected.SetDelimited(c.Stored[size_t(column)], ';');
          EXPECT_EQ(shown, expected.Items()) << "column " << column + 1;
        }
      }
      return int(mrCancel);
    });
    ShowCustomizeWorkRequest();
    const auto calls = Dialogs.Calls();
    std::vector<std::string> asked;
    for (const auto& call : calls)
      if (call.Caption == "Work Request Form Changed") asked.push_back(call.Text);
    if (c.Asked.empty()) {
      EXPECT_TRUE(asked.empty()) << asked.front();
    } else {
      ASSERT_EQ(asked.size(), 1u);
      EXPECT_EQ(asked[0].rfind("Another administrator changed the Work Request form since you opened this window:", 0),
                0u)
          << asked[0];
      EXPECT_NE(asked[0].find(c.Asked), std::string::npos) << asked[0];
      EXPECT_NE(asked[0].find("Text2"), std::string::npos) << asked[0];
    }
    const TStringList stored = StoredLayout();
    ASSERT_EQ(stored.Count(), 4);
    const std::vector<std::string> expected = c.Stored.empty() ? theirs.Items() : c.Stored;
    for (int column = 0; column < 4; ++column)
      EXPECT_EQ(stored[column], "Col" + std::to_string(column) + "=" + expected[size_t(column)]) << column + 1;
  }
}

TEST_F(FormLayoutTest, OnlyAUserWhoMayEditRulesOpensTheDialog) {
  Host.Perm.SetGroup("Admin");
  EXPECT_EQ(ShowCustomizeWorkRequest(), mrCancel);
  ASSERT_EQ(Dialogs.Calls().size(), 1u);
  EXPECT_EQ(Dialogs.Calls()[0].Caption, "Customize Work Request");
}

}   // namespace
