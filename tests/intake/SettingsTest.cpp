// The intake's settings file and its settings dialog.
#include "../Screenshots.h"
#include "IntakeFixture.h"

#include "PavletDialogs.h"

#include "controls/ModalDialogs.h"
#include "platform/DialogService.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QCoreApplication>
#include <QScrollBar>
#include <QTableWidget>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// Runs the intake's settings file and its settings dialog against a real Pavlet.ini in the
// fixture's install folder. Values put into a TPavletSettings go out through SaveEntrySettings or
// the dialog's Apply and come back through a new load, so the checks see what reached the disk and
// not what the test still holds in memory. The dialog tests also need the fixture's Database,
// which supplies the Log fields and their labels. Message boxes are answered and recorded by
// NullDialogService, whose calls have to be cleared and whose answer has to be set before the step
// that raises a box.
mode_t FileMode(const std::string& path) {
  // Zeroed because the result of stat is not checked: a file that is not there then gives mode 0,
  // which fails the comparison with 0600.
  struct stat info {};
  ::stat(path.c_str(), &info);
  // st_mode also carries the file type, so a regular file with owner-only rights is 0100600; the
  // mask leaves 0600.
  return info.st_mode & 0777;
}

}   // namespace

class SettingsTest : public TIntakeFixture {};

TEST_F(SettingsTest, DefaultsFoldersAndIntervalFloor) {
  // One database entry has a value and the other is a bare name without "="; both have to count,
  // in the order of the file.
  WriteSettings("[Settings]\nScanInterval=0\n[Databases]\nKESTROLOG=1\nSales\n");
  // The folder is given with a trailing slash here, yet InstallDir below must come back without
  // it.
  TPavletSettingsFile file(Install + "/");
  TPavletSettings s;
  file.LoadEntrySettings(s);
  EXPECT_FALSE(s.ReadMail);
  // The loaded value stays 0 as written; the floor is applied only by EffectiveScanInterval.
  EXPECT_EQ(s.ScanInterval, 0);
  EXPECT_EQ(s.EffectiveScanInterval(), 1);   // below 1 counts as 1
  EXPECT_EQ(s.InstallDir, Install);
  // The file has no folder entries, so all three folders must fall back to the defaults under the
  // install folder.
  EXPECT_EQ(s.MessagesFolder, Messages());
  EXPECT_EQ(s.StoredFolder, Stored());
  EXPECT_EQ(s.RejectedFolder, Rejected());
  EXPECT_EQ(s.Databases, (std::vector<std::string>{"KESTROLOG", "Sales"}));
  // The file holds the mailbox password: owner-only rights.
  EXPECT_EQ(FileMode(file.FileName()), 0600u);
}

TEST_F(SettingsTest, SaveKeepsPasswordEncipheredNoDialupAndDefaultFoldersUnwritten) {
  // With the fixture's file gone, the file whose rights are checked below was created by the
  // settings class itself, not by the test.
  fs::remove(fs::path(Install) / "Pavlet.ini");
  TPavletSettingsFile file(Install);
  TPavletSettings s;
  file.LoadEntrySettings(s);
  s.ReadMail = true;
  s.ScanInterval = 7;
  s.PopUser = "intake";
  s.PopServer = "pop.example.com";
  s.PopPassword = "s3cret pass";
  s.SMTPServer = "smtp.example.com:2525";
  s.GoodRecips = "a@example.com; b@example.com";
  s.BadRecips = "admin@example.com";
  // Set on purpose although it must not survive: the save writes UseDialup=0 whatever the caller
  // asks for.
  s.UseDialup = true;
  s.DialupName = "Office";
  // The save compares paths without regard to case. This one counts as the default, so no
  // GoodMsgPath entry is written and the next load still gives Stored() in its own spelling.
  s.GoodMsgPath = UpperCase(Stored());   // the default, in another case
  s.BadMsgPath = Install + "/elsewhere";
  file.SaveEntrySettings(s);
  EXPECT_EQ(FileMode(file.FileName()), 0600u);
  const std::string text = ReadFile(file.FileName());
  // Only shows that the password is not in the file as typed; that it can be read back is checked
  // through the second object below.
  EXPECT_EQ(text.find("s3cret"), std::string::npos);
  EXPECT_NE(text.find("UseDialup=0"), std::string::npos);
  EXPECT_EQ(text.find("GoodMsgPath"), std::string::npos);
  EXPECT_NE(text.find("BadMsgPath=" + Install + "/elsewhere"), std::string::npos);

  // A second object and an empty TPavletSettings, so nothing can be left over from the values set
  // above.
  TPavletSettingsFile again(Install);
  TPavletSettings r;
  again.LoadEntrySettings(r);
  EXPECT_TRUE(r.ReadMail);
  EXPECT_EQ(r.ScanInterval, 7);
  EXPECT_EQ(r.PopPassword, "s3cret pass");
  EXPECT_EQ(r.PopUser, "intake");
  EXPECT_EQ(r.SMTPServer, "smtp.example.com:2525");
  EXPECT_FALSE(r.UseDialup);
  EXPECT_EQ(r.StoredFolder, Stored());
  EXPECT_EQ(r.RejectedFolder, Install + "/elsewhere");
}

TEST_F(SettingsTest, StatisticsAndFieldDefaults) {
  TPavletSettingsFile file(Install);
  // The caller owns the session count and AddStatistic raises it along with the file's total: 2 +
  // 1 gives 3 here.
  int session = 0;
  file.AddStatistic(session, statStored, 2);
  file.AddStatistic(session, statStored, 1);
  EXPECT_EQ(session, 3);
  // Another program's write is seen: every read flushes the cache.
  TPavletSettingsFile other(Install);
  int otherSession = 0;
  other.AddStatistic(otherSession, statStored, 4);
  // The total spans both objects, 3 from the first and 4 from the other, while each session count
  // holds only its own additions.
  EXPECT_EQ(file.LoadStatisticTotals().Stored, 7);
  EXPECT_EQ(file.LoadStatisticTotals().Read, 0);

  // PRIORITY_ has no value, so it must not come back as an entry.
  file.WriteFieldDefaults(TStringList{"OWNER_=ADMIN", "PRIORITY_=", "STATUS_=Open"});
  TStringList entries;
  file.ReadFieldDefaults(entries);
  EXPECT_EQ(entries, (TStringList{"OWNER_=ADMIN", "STATUS_=Open"}));
  // The list is the whole new set and not a change to the old one: OWNER_ disappears because it is
  // left out.
  file.WriteFieldDefaults(TStringList{"STATUS_=Open"});   // an emptied value goes
  // The list still holds two entries from the read before; the read must replace them, not add to
  // them.
  file.ReadFieldDefaults(entries);
  EXPECT_EQ(entries, (TStringList{"STATUS_=Open"}));
}

TEST_F(SettingsTest, DialogSavesValuesAndFieldDefaultsOnlyWhenShown) {
  WriteSettings("[KESTROLOG]\nTable=Log\n[KestroLog.Defaults]\nSTATUS_=Open\n");
  TPavletSettingsFile file(Install);
  TPavletSettings s;
  file.LoadEntrySettings(s);
  // A server no mail can reach is refused by its label, nothing written.
  for (const char* typed : {"localhost:99999", "mail example"}) {
    // A new form in each round, so the second server name is not judged on a form that has already
    // refused the first.
    TSettingsForm dialog(file, s, &Database);
    // 99999 lies above 65535, the highest TCP port; the other name contains a blank.
    dialog.SMTPServerEdit->setText(typed);
    EXPECT_FALSE(dialog.Apply()) << typed;
    TPavletSettings unchanged;
    file.LoadEntrySettings(unchanged);
    EXPECT_NE(unchanged.SMTPServer, typed);
  }
  {
    TSettingsForm dialog(file, s, &Database);
    dialog.IntervalEdit->setValue(15);
    dialog.SMTPServerEdit->setText("mail.example.com");
    dialog.BadRecipsEdit->setText("admin@example.com");
    EXPECT_FALSE(dialog.DialupButton->isEnabled());
    ASSERT_TRUE(dialog.Apply());
    // The defaults page was never opened, so its grid is empty. Apply must leave the defaults
    // alone in that state, or saving any other page would wipe STATUS_=Open.
    EXPECT_FALSE(dialog.DefaultsFilled());
  }
  TPavletSettings r;
  file.LoadEntrySettings(r);
  EXPECT_EQ(r.ScanInterval, 15);
  EXPECT_EQ(r.SMTPServer, "mail.example.com");
  EXPECT_EQ(r.BadRecips, "admin@example.com");
  TStringList entries;
  file.ReadFieldDefaults(entries);
  EXPECT_EQ(entries, TStringList{"STATUS_=Open"});   // page never opened: untouched

  // The page shows the Log fields by label with their defaults; an emptied
  // value removes its entry, a new one is written.
  TSettingsForm dialog(file, r, &Database);
  dialog.show();
  dialog.Pages->setCurrentIndex(2);
  ASSERT_TRUE(dialog.DefaultsFilled());
  SaveScreenshot(dialog, "pavlet-settings.png");
  QTableWidget* grid = dialog.DefaultsGrid;
  // -1 means not found. The assertions after the loop stop the test before such a row is used,
  // since item() would return null for it.
  int status = -1, owner = -1;
  for (int i = 0; i < grid->rowCount(); ++i) {
    // Column 0 displays the label; the field name itself is kept in the item's user data.
    const QString name = grid->item(i, 0)->data(Qt::UserRole).toString();
    EXPECT_NE(name.toStdString(), fldDiscussCmt);
    EXPECT_NE(name.toStdString(), fldApproveBy);
    EXPECT_NE(name.toStdString(), fldID);
    if (name.toStdString() == fldStatus) status = i;
    if (name.toStdString() == fldOwner) owner = i;
  }
  ASSERT_GE(status, 0);
  ASSERT_GE(owner, 0);
  EXPECT_EQ(grid->item(status, 1)->text(), "Open");
  grid->item(status, 1)->setText("");
  grid->item(owner, 1)->setText("ADMIN");
  ASSERT_TRUE(dialog.Apply());
  file.ReadFieldDefaults(entries);
  EXPECT_EQ(entries, TStringList{fldOwner + "=ADMIN"});
}

TEST_F(SettingsTest, DialogRefusesMissingMailboxValuesAndKeepsThemWhenMailIsOff) {
  TPavletSettingsFile file(Install);
  TPavletSettings s;
  file.LoadEntrySettings(s);
  s.ReadMail = true;
  s.PopUser = "intake";
  s.PopServer = "pop.example.com";
  s.PopPassword = "pw";
  file.SaveEntrySettings(s);
  NullDialogService().ClearCalls();
  {
    TSettingsForm dialog(file, s, &Database);
    dialog.PopServerEdit->clear();
    EXPECT_FALSE(dialog.Apply());
    dialog.PopServerEdit->setText("pop.example.com");
    dialog.GoodRecipsEdit->setText("INTAKE@pop.example.com");
    EXPECT_FALSE(dialog.Apply());
  }
  const auto calls = NullDialogService().Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].Caption, "Bad Value");
  EXPECT_EQ(calls[0].Text, "A value is required.\r");
  EXPECT_EQ(calls[1].Text, "The mail address cannot be the same as the mailbox being read.");

  // Clearing the mailbox box asks first; No keeps it on.
  NullDialogService().ClearCalls();
  // The answer must be set beforehand, because the question is asked and answered inside
  // setChecked.
  NullDialogService().SetMessageAnswer(mrNo);
  TSettingsForm dialog(file, s, &Database);
  dialog.ReadMailBox->setChecked(false);
  EXPECT_TRUE(dialog.ReadMailBox->isChecked());
  ASSERT_EQ(NullDialogService().Calls().size(), 1u);
  EXPECT_EQ(NullDialogService().Calls()[0].Caption, "Confirm Read Mail Disable");
  // Yes turns it off; the former mailbox values are kept on saving.
  NullDialogService().SetMessageAnswer(mrYes);
  dialog.ReadMailBox->setChecked(false);
  EXPECT_FALSE(dialog.ReadMailBox->isChecked());
  EXPECT_FALSE(dialog.PopServerEdit->isEnabled());
  // setText works on a disabled field too, so this shows that Apply ignores the mailbox fields
  // while mail is off.
  dialog.PopUserEdit->setText("changed");
  ASSERT_TRUE(dialog.Apply());
  NullDialogService().SetMessageAnswer(mrNone);
  TPavletSettings r;
  file.LoadEntrySettings(r);
  EXPECT_FALSE(r.ReadMail);
  EXPECT_EQ(r.PopUser, "intake");
  EXPECT_EQ(r.PopPassword, "pw");
}

// The Field Defaults grid never scrolls sideways: the labels take what they
// need, the values the rest, also with the longest label the rules allow.
TEST_F(SettingsTest, FieldDefaultsGridShowsWholeLabelsWithoutScrollingSideways) {
  const std::string label = "The Customer's Own External Reference No";   // 40 letters, the most a label holds
  // Removes an existing rule for this field, in whatever case it was stored, so that the long
  // label is the only one.
  Database.ExecSQL("DELETE FROM " + QuoteIdent(tblRules) + " WHERE UPPER(" + QuoteIdent(fldRuleTableName) +
                       ") = 'LOG' AND UPPER(" + QuoteIdent(fldRuleFieldName) + ") = UPPER(?)",
                   {fldExtRefID});
  Database.ExecSQL("INSERT INTO " + QuoteIdent(tblRules) + " (" + QuoteIdent(fldRuleTableName) + ", " +
                       QuoteIdent(fldRuleFieldName) + ", " + QuoteIdent(fldRuleLabel) + ") VALUES (?, ?, ?)",
                   {std::string("LOG"), fldExtRefID, label});
  TPavletSettingsFile file(Install);
  TPavletSettings settings;
  file.LoadEntrySettings(settings);
  TSettingsForm dialog(file, settings, &Database);
  dialog.show();
  dialog.Pages->setCurrentIndex(2);
  // Lets the pending layout events run; the column widths are measured only after that.
  QCoreApplication::processEvents();
  ASSERT_TRUE(dialog.DefaultsFilled());
  QTableWidget* grid = dialog.DefaultsGrid;
  int longest = 0;
  for (int i = 0; i < grid->rowCount(); ++i)
    longest = std::max(longest, grid->fontMetrics().horizontalAdvance(grid->item(i, 0)->text()));
  // Together these two limits leave the value column just the space that the labels do not need.
  EXPECT_GE(grid->columnWidth(0), longest);
  EXPECT_LE(grid->columnWidth(0) + grid->columnWidth(1), grid->viewport()->width());
  EXPECT_EQ(grid->horizontalScrollBar()->maximum(), 0);
  // Still so in a narrower dialog.
  dialog.resize(420, 400);
  QCoreApplication::processEvents();
  EXPECT_GE(grid->columnWidth(0), longest);
  EXPECT_LE(grid->columnWidth(0) + grid->columnWidth(1), grid->viewport()->width());
}

// The Mail Settings page says which subjects make a mail a request, and that
// none does while [Databases] names no database.
TEST_F(SettingsTest, MailPageSaysWhichSubjectsAreAccepted) {
  TPavletSettingsFile file(Install);
  TPavletSettings settings;
  file.LoadEntrySettings(settings);
  // The note about a missing database depends on this, so the test stops if the fixture's settings
  // name one.
  ASSERT_TRUE(settings.Databases.empty());
  {
    TSettingsForm dialog(file, settings, &Database);
    dialog.show();
    SaveScreenshot(dialog, "pavlet-settings-mail.png");
    EXPECT_TRUE(dialog.DatabasesNote->isVisible());
    EXPECT_TRUE(dialog.DatabasesNote->text().contains("no accepted database is set in [Databases]"));
    EXPECT_TRUE(dialog.DatabasesNote->text().contains("KESTROLOG="));
  }
  // Entries with an empty value still name a database, and each name keeps its spelling in the
  // subject shown.
  WriteSettings("[KESTROLOG]\nTable=Log\n[Databases]\nKESTROLOG=\nOther=\n");
  file.LoadEntrySettings(settings);
  // This form is never shown: the note's text is already set when the form is constructed.
  TSettingsForm dialog(file, settings, &Database);
  EXPECT_EQ(dialog.DatabasesNote->text().toStdString(),
            "Mail requests: mails with the subject [KESTROLOG], [Other] ([Databases] of Pavlet.ini).");
}
