// The table properties dialog: what OK stores in the shared settings, the
// labels it refuses, and Cancel and failed writes that store nothing.
#include "ClientFixture.h"

#include "client/TableProps.h"
#include "data/IniMemo.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

#include <filesystem>

namespace {

// Opens the dialog for one lookup table through EditTableProperties and checks what is left behind
// in three places: the call's result, the cached table entry and the settings file read afresh.
// Each test queues a script lambda before the call, since the lambda runs while the dialog is open
// and the call returns after it has ended. Inside, controls are found by object name and clicked
// like a user would. Messages the dialog shows are collected in Dialogs.Calls(). The cache and the
// global SystemSettings share one TIniMemo, bound in SetUp and unbound in TearDown.
class TablePropsTest : public ClientFixture {
 protected:
  std::string SettingsFile;
  // Owned here, while SystemSettings and Host.Cache keep plain pointers to it, so it has to
  // outlive both bindings.
  std::unique_ptr<TIniMemo> Settings;

  void SetUp() override {
    ClientFixture::SetUp();
    SettingsFile = Installed.Server() + "/TablePropsTest.ini";
    Settings = std::make_unique<TIniMemo>(SettingsFile);
    SystemSettings = Settings.get();
    Host.Cache.SetSettingsMemo(Settings.get());
    // As the session binds it: the captions follow the work-request field.
    Host.Cache.SetFieldSource(tblStatus, "Status", fldStatus, Host.Log.get(), 1);
    // Priority gets a label unlike its name, so the duplicate test can hit the label ("URGENCY")
    // and the name ("priority") separately.
    Host.Cache.GetCache(tblPriority).SetLabel("Urgency");
  }
  void TearDown() override {
    // The fixture object destroys Settings only after TearDown, so both pointers are cleared here
    // and no later test starts with a dangling one.
    Host.Cache.SetSettingsMemo(nullptr);
    SystemSettings = nullptr;
    ClientFixture::TearDown();
  }
  // The TableInfo section as a new reader of the file sees it.
  TStringList StoredTableInfo() {
    TIniMemo reader(SettingsFile);
    TStringList lines;
    reader.ReadSectionValues(TableInfoSection, lines);
    return lines;
  }
  // These are the object names of the dialog's controls. findChild gives null for an unknown name
  // or another widget type, so renaming a control needs the same change here.
  static QLineEdit* Edit(QDialog& d, const char* name) { return d.findChild<QLineEdit*>(name); }
  static QComboBox* Access(QDialog& d) { return d.findChild<QComboBox*>("AccessEdit"); }
  static QPushButton* Button(QDialog& d, const char* name) { return d.findChild<QPushButton*>(name); }
};

TEST_F(TablePropsTest, OKStoresLabelsAndAccessForEveryUser) {
  TDialogScript script;
  script.Then([](QDialog& d) {
    EXPECT_EQ(d.windowTitle().toStdString(), "Status - Table Properties");
    EXPECT_EQ(Edit(d, "TableNameEdit")->text().toStdString(), "Status");
    EXPECT_EQ(Access(d)->currentIndex(), 1);
    EXPECT_FALSE(Button(d, "OKBtn")->isEnabled());
    Edit(d, "TableEdit")->setText("Work State");
    Edit(d, "FieldEdit")->setText("State");
    Access(d)->setCurrentIndex(2);
    EXPECT_TRUE(Button(d, "OKBtn")->isEnabled());
    QTest::mouseClick(Button(d, "OKBtn"), Qt::LeftButton);
    // The OK click has already ended the dialog, so this value is ignored; the true result below
    // comes from the click.
    return int(mrCancel);
  });
  EXPECT_TRUE(EditTableProperties(tblStatus));

  // The captions no longer follow the field's label.
  TVeskTableCache& status = Host.Cache.GetCache(tblStatus);
  // The display type is 1 as long as nothing is stored, as the refusal and Cancel tests show;
  // storing typed labels turns it to 0.
  EXPECT_EQ(status.DisplayType(), 0);
  EXPECT_EQ(status.GetLabel(), "Work State");
  EXPECT_EQ(status.EditAccess(), 2);

  // Another program reads the same settings.
  TIniMemo reader(SettingsFile);
  TVeskLookupCache other;
  other.SetSettingsMemo(&reader);
  TVeskTableCache& read = other.GetCache(tblStatus);
  EXPECT_EQ(read.Label(), "Work State");
  EXPECT_EQ(read.FieldLabel(), "State");
  EXPECT_EQ(read.EditAccess(), 2);
  EXPECT_EQ(read.DisplayType(), 0);
  EXPECT_TRUE(Dialogs.Calls().empty());
}

TEST_F(TablePropsTest, ALabelThatNamesOrLabelsAnotherTableIsRefused) {
  // The message quotes the label of the table that was hit, not the typed text: "priority" matches
  // a table's name, yet the message says 'Urgency'. Table3 shows its name because it has no label
  // of its own.
  const struct {
    const char* Typed;
    const char* Message;
  } cases[] = {
      // another table's label, in another case
      {"URGENCY", "'Urgency' has already been used for the 'Priority' Table Label."},
      // another table's name
      {"priority", "'Urgency' has already been used for the 'Priority' Table Label."},
      {"table3", "'Table3' has already been used for the 'Table3' Table Label."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Typed);
    Dialogs.ClearCalls();
    bool stayedOpen = false;
    {
      TDialogScript script;
      script.Then([&](QDialog& d) {
        Edit(d, "TableEdit")->setText(c.Typed);
        QTest::mouseClick(Button(d, "OKBtn"), Qt::LeftButton);
        // Sampled between the two clicks, because the Cancel click that follows closes the dialog
        // whether or not OK was refused.
        stayedOpen = d.isVisible();
        QTest::mouseClick(Button(d, "CancelBtn"), Qt::LeftButton);
        return int(mrCancel);
      });
      EXPECT_FALSE(EditTableProperties(tblStatus));
    }
    EXPECT_TRUE(stayedOpen);
    auto calls = Dialogs.Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].Caption, "Duplicate Table Name");
    EXPECT_EQ(calls[0].Text, std::string(c.Message) + "\r\rYou must select another Table Label.");
    EXPECT_TRUE(StoredTableInfo().Empty());
    EXPECT_EQ(Host.Cache.GetCache(tblStatus).DisplayType(), 1);
  }

  // The table's own name, in any case, is its to take.
  TDialogScript script;
  script.Then([](QDialog& d) {
    Edit(d, "TableEdit")->setText("STATUS");
    EXPECT_FALSE(Button(d, "OKBtn")->isEnabled());   // only the case changed
    // A second change is needed to enable OK. Once it is, the new case of the table label is
    // stored as well, as GetLabel shows below.
    Edit(d, "FieldEdit")->setText("State");
    QTest::mouseClick(Button(d, "OKBtn"), Qt::LeftButton);
    return int(mrCancel);
  });
  EXPECT_TRUE(EditTableProperties(tblStatus));
  EXPECT_EQ(Host.Cache.GetCache(tblStatus).GetLabel(), "STATUS");
}

TEST_F(TablePropsTest, CancelAndDefaultStoreNothing) {
  TDialogScript script;
  script.Then([](QDialog& d) {
    Edit(d, "TableEdit")->setText("Something Else");
    Access(d)->setCurrentIndex(0);
    // Default undoes both edits in the controls, access going from 0 back to 1. The field label
    // typed afterwards is then dropped by Cancel.
    QTest::mouseClick(Button(d, "DefaultButton"), Qt::LeftButton);
    EXPECT_EQ(Edit(d, "TableEdit")->text().toStdString(), "Status");
    EXPECT_EQ(Access(d)->currentIndex(), 1);
    Edit(d, "FieldEdit")->setText("Changed");
    QTest::mouseClick(Button(d, "CancelBtn"), Qt::LeftButton);
    return int(mrOk);
  });
  EXPECT_FALSE(EditTableProperties(tblStatus));
  EXPECT_TRUE(StoredTableInfo().Empty());
  EXPECT_EQ(Host.Cache.GetCache(tblStatus).DisplayType(), 1);
  EXPECT_EQ(Host.Cache.GetCache(tblStatus).FieldLabel(), "Status");
}

TEST_F(TablePropsTest, WhatMayBeEditedFollowsTheRightAndPeople) {
  TDialogScript script;
  script.Then([](QDialog& d) {
    // People: only the access level.
    EXPECT_FALSE(Edit(d, "TableEdit")->isEnabled());
    EXPECT_FALSE(Button(d, "DefaultButton")->isEnabled());
    EXPECT_TRUE(Access(d)->isEnabled());
    Access(d)->setCurrentIndex(2);
    EXPECT_TRUE(Button(d, "OKBtn")->isEnabled());
    return int(mrCancel);
  });
  EXPECT_FALSE(EditTableProperties(tblPeople));

  Host.Perm.SetGroup("Admin");   // no Edit Rules right
  // The same script object takes a second step, which serves the second dialog opened below.
  script.Then([](QDialog& d) {
    EXPECT_FALSE(Access(d)->isEnabled());
    EXPECT_FALSE(Edit(d, "TableEdit")->isEnabled());
    // setText works on a disabled edit too, so this shows that OK follows the missing right and
    // not just whether the text has changed.
    Edit(d, "TableEdit")->setText("Anything");
    EXPECT_FALSE(Button(d, "OKBtn")->isEnabled());
    QTest::mouseClick(Button(d, "OKBtn"), Qt::LeftButton);
    return int(mrCancel);
  });
  EXPECT_FALSE(EditTableProperties(tblStatus));
  EXPECT_TRUE(StoredTableInfo().Empty());
}

TEST_F(TablePropsTest, WithoutTheSharedSettingsNothingChanges) {
  // Clears the same pair of pointers that SetUp bound, so neither the cache nor the global leads
  // to a settings store.
  Host.Cache.SetSettingsMemo(nullptr);
  SystemSettings = nullptr;
  TDialogScript script;
  script.Then([](QDialog& d) {
    Edit(d, "TableEdit")->setText("Work State");
    QTest::mouseClick(Button(d, "OKBtn"), Qt::LeftButton);
    EXPECT_TRUE(d.isVisible());
    return int(mrCancel);
  });
  EXPECT_FALSE(EditTableProperties(tblStatus));
  ASSERT_EQ(Dialogs.Calls().size(), 1u);
  EXPECT_EQ(Dialogs.Calls()[0].Caption, "Cannot Save Table Properties");
  EXPECT_EQ(Host.Cache.GetCache(tblStatus).GetLabel(), "Status");
  EXPECT_EQ(Host.Cache.GetCache(tblStatus).DisplayType(), 1);
}

TEST_F(TablePropsTest, AWriteThatFailsLeavesTheCacheAsItWas) {
  // The file's folder does not exist, so the write fails. The last check of this test makes sure
  // that the attempt did not create the folder.
  TIniMemo unwritable(Installed.Server() + "/no-such-folder/KestroSys.ini");
  Host.Cache.SetSettingsMemo(&unwritable);
  TDialogScript script;
  bool stayedOpen = false;
  script.Then([&](QDialog& d) {
    Edit(d, "TableEdit")->setText("Work State");
    QTest::mouseClick(Button(d, "OKBtn"), Qt::LeftButton);
    stayedOpen = d.isVisible();
    return int(mrCancel);
  });
  EXPECT_FALSE(EditTableProperties(tblStatus));
  EXPECT_TRUE(stayedOpen);
  // Just the last message is examined, so an earlier one would not fail the test.
  ASSERT_FALSE(Dialogs.Calls().empty());
  EXPECT_EQ(Dialogs.Calls().back().Caption, "Cannot Save Table Properties");
  TVeskTableCache& status = Host.Cache.GetCache(tblStatus);
  EXPECT_EQ(status.DisplayType(), 1);
  EXPECT_EQ(status.GetLabel(), "Status");
  EXPECT_FALSE(std::filesystem::exists(Installed.Server() + "/no-such-folder"));
}

}   // namespace
