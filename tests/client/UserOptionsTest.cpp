// The user options dialog over the fixture database: refused OKs that write
// nothing, the memo keys a good OK writes, the notification opt-out bit,
// the shared rules written only by the System group, another person's
// settings kept apart from the program's own, the caller's People cursor
// left alone, rights over a higher person, and the tab source reported.
#include "ClientFixture.h"
#include "ViewDoubles.h"

#include "client/NotifyDialog.h"
#include "client/UserOptions.h"
#include "controls/Edits.h"
#include "controls/SmallControls.h"
#include "controls/VeskForm.h"
#include "data/Bookkeeping.h"
#include "data/Crypt.h"
#include "data/Email.h"
#include "data/MailText.h"
#include "data/IniMemo.h"
#include "data/KestroSchema.h"
#include "data/MailInfo.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QRadioButton>
#include <QStandardItemModel>
#include <QTreeWidget>

#include <cstdlib>
#include <fstream>

namespace {

// An open data window that counts the window messages it receives.
using TCountingForm = TMessageCounter<TVeskForm>;

// Each test starts from the same state: a settings file on the installed server with two shared
// rules, three template files, and the people ann, adm and sys2 beside the fixture's ADMIN. A test
// logs somebody in, queues what the dialog script does, calls ShowOptionsDialog, then reads the
// People row and the settings file afresh. The globals the dialog changes (MailInfo, TemplateInfo,
// PrintTemplateDir) are put back in TearDown, so the tests do not depend on their order.
class UserOptionsTest : public ClientFixture {
 protected:
  std::string SettingsFile;
  // Owns the memo that the global SystemSettings points at during a test; that pointer has to be
  // cleared before this object goes.
  std::unique_ptr<TIniMemo> Settings;
  std::string TemplateDir;
  // The IDs of the two shared rules, in list order. A person's memo uses them as keys in its
  // Notify section, so tests need them to build and read opt-outs.
  std::string RuleIDs[2];
  TemplateInfoType SavedTemplates;
  std::string SavedPrintTemplateDir;

  // The base fixture comes first, because the server folder and the database used below are its
  // work.
  void SetUp() override {
    ClientFixture::SetUp();
    SettingsFile = Installed.Server() + "/" + SystemSettingsFileName;
    Settings = std::make_unique<TIniMemo>(SettingsFile);
    // A plain pointer to the fixture's own memo, so what a test writes through Settings is what
    // the dialog finds as shared settings.
    SystemSettings = Settings.get();
    // Copied before any dialog runs: a good OK on the logged-in user's own options overwrites this
    // global.
    SavedTemplates = TemplateInfo;
    SavedPrintTemplateDir = PrintTemplateDir;
    // MailInfo may be left from an earlier test or not exist yet. It is created when absent and
    // reset to an empty value either way, so no mail server carries over.
    if (!MailInfo) MailInfo = std::make_unique<TVeskMailInfo>();
    *MailInfo = TVeskMailInfo();
    TemplateDir = Installed.Server() + "/Templates";
    QDir().mkpath(QString::fromStdString(TemplateDir));
    // Two HTML templates and one plain text file, so that the combos have names to choose and a
    // test can see what a template that is not HTML switches off.
    for (const char* name : {"Default.htm", "Report.htm", "Plain.txt"}) WriteFile(TemplateDir + "/" + name, "x");
    PrintTemplateDir = TemplateDir;

    // Two shared rules, mail notification on.
    TVeskNotifications rules;
    // The reference is used again for its ID after the second AddItem, so the list has to keep its
    // items in place while it grows.
    TVeskNotify& first = rules.AddItem();
    first.SetSubject("Urgent");
    first.SetMailTo("ann");
    first.Conditions().AddValue(fldStatus, "Open");
    TVeskNotify& second = rules.AddItem();
    second.SetSubject("Closed");
    second.SetMailTo("ann");
    second.Conditions().AddValue(fldStatus, "Closed");
    rules.SetEnabled(true);
    rules.SaveToIni(*Settings);
    // Row 0 is "Urgent" and row 1 is "Closed"; later tests count on this order when they index the
    // rule list.
    RuleIDs[0] = first.ID();
    RuleIDs[1] = second.ID();

    // Three groups of rising rights, User, Admin and System, which the test about higher groups
    // needs. The first two have no password. sys2 has a salted hash made with the least iteration
    // count, which keeps the set-up of every test quick.
    AddPerson("ann", "User");
    AddPerson("adm", "Admin");
    AddPerson("sys2", "System", HashPassword("secret", MinPasswordHashIterations));
    // Source 1 is the default tabs, so a dialog that leaves the tab page alone, or chooses the
    // default tabs again, reports no change.
    LoginInfo.TabSource = 1;
  }
  void TearDown() override {
    // Cleared first, because Settings is destroyed with the fixture object after TearDown and the
    // global would otherwise point at freed memory.
    SystemSettings = nullptr;
    TemplateInfo = SavedTemplates;
    PrintTemplateDir = SavedPrintTemplateDir;
    *MailInfo = TVeskMailInfo();
    ClientFixture::TearDown();
  }

  // Binary mode keeps "\r\n" as written on every platform. The tab file test compares the stored
  // text with the file's text character by character.
  static void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
  }
  // Inserts the row by SQL, around the program's own tables. The two zeros give the person a
  // profile type with no tab source and no opt-out bit, and mark him as not inactive. An empty
  // password means that none is set.
  void AddPerson(const std::string& id, const std::string& group, const std::string& password = {}) {
    Db().ExecSQL("INSERT INTO " + QuoteIdent(tblPeople) + " (" + QuoteIdent(fldLoginID) + ", " + QuoteIdent(fldPerm) +
                     ", " + QuoteIdent(fldPassword) + ", " + QuoteIdent(fldProfileType) + ", " +
                     QuoteIdent(fldInactive) + ") VALUES (?, ?, ?, 0, 0)",
                 {id, group, password});
  }
  // Sets the name and the group separately and looks neither up, so the caller has to pass the
  // group that fits the person's row. LoginInfo.TabSource stays as it was.
  void LogIn(const std::string& id, const std::string& group) {
    LoginInfo.UserName = id;
    Host.Perm.SetGroup(group);
  }
  // A field of a person's row as stored.
  TValue Stored(const std::string& id, const std::string& field) {
    // A table of its own, so the cursor of Host.PeopleTable does not move. It sees what is in the
    // database, not an edit that the caller's table has yet to post.
    TTable table(&Db());
    table.SetTableName(tblPeople);
    table.Open();
    // A missing row is reported with its ID, but the function goes on, since a fatal assertion
    // cannot be used where a value is returned.
    EXPECT_TRUE(table.FindKey({TValue(id)})) << id;
    return table.FieldByName(field).Value();
  }
  std::string StoredText(const std::string& id, const std::string& field) { return Stored(id, field).AsString(); }
  // Everything the dialog may write for a person.
  std::string Row(const std::string& id) {
    // Joins five fields into one text, so that a single comparison before and after shows whether
    // any of them was written, and the failure message names the field.
    std::string text;
    for (const auto* field : {&fldPassword, &fldProfile, &fldProfileInfo, &fldProfileType, &fldSettings})
      text += *field + "=" + StoredText(id, *field) + "\n";
    return text;
  }
  // Reads the bytes from disk instead of asking Settings, so a write made through any other memo
  // shows as well. A file that cannot be opened gives an empty text.
  std::string SharedText() {
    QFile file(QString::fromStdString(SettingsFile));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll().toStdString();
  }
  std::string MemoValue(const std::string& id, const std::string& section, const std::string& key) {
    TIniMemo memo;
    memo.LoadFromText(StoredText(id, fldSettings));
    return memo.ReadString(section, key, "<none>");
  }
  // Returns the keys in the order the section yields them; callers compare the whole list, so an
  // extra key or another order fails too.
  std::vector<std::string> MemoKeys(const std::string& id, const std::string& section) {
    TIniMemo memo;
    memo.LoadFromText(StoredText(id, fldSettings));
    TStringList keys;
    memo.ReadSection(section, keys);
    return std::vector<std::string>(keys.begin(), keys.end());
  }
  // The update goes past Host.PeopleTable, so that table is refreshed; otherwise the dialog could
  // start from the values it had read before.
  void SetMemo(const std::string& id, const std::string& text, int profileType) {
    Db().ExecSQL("UPDATE " + QuoteIdent(tblPeople) + " SET " + QuoteIdent(fldSettings) + " = ?, " +
                     QuoteIdent(fldProfileType) + " = ? WHERE " + QuoteIdent(fldLoginID) + " = ?",
                 {text, profileType, id});
    Host.PeopleTable->Refresh();
  }

  // Looks a control up by its object name and type. Callers use the result at once, so the name
  // has to exist; the expectation prints the name before a null pointer is returned.
  template <class T>
  static T* Find(QDialog& dialog, const char* name) {
    T* widget = dialog.findChild<T*>(name);
    EXPECT_NE(widget, nullptr) << name;
    return widget;
  }
  static QTreeWidget* Rules(QDialog& dialog) { return Find<QTreeWidget>(dialog, "RuleList"); }
  // Clicks OK; returns Cancel when the dialog stayed open (a refused OK).
  static int ClickOK(QDialog& dialog) {
    // click() runs the OK handler before it returns, so visibility afterwards tells whether OK was
    // accepted. On a disabled button click() does nothing, and the dialog then counts as refused
    // as well.
    Find<QPushButton>(dialog, "OKBtn")->click();
    return dialog.isVisible() ? int(mrCancel) : int(mrOk);
  }
  // Covers the message boxes since the last ClearCalls, in the order shown. Other recorded
  // dialogs, such as a file choice, are left out.
  std::vector<std::string> BoxCaptions() {
    std::vector<std::string> captions;
    for (auto& call : Dialogs.Calls())
      if (call.Dialog == "MessageBox") captions.push_back(call.Caption);
    return captions;
  }
};

// ---- refused OKs ------------------------------------------------------------

struct TRefusal {
  const char* Name;
  // Runs after the changes common to all cases, so it may override them: the two tab file cases
  // choose another radio button than the one set before. The folder is the server folder.
  std::function<void(QDialog&, const std::string& folder)> Fill;
  const char* Caption;   // the box that refuses
  int Page;              // the page shown afterwards
};

// Each case makes one page invalid while other pages hold good changes. OK has to check every page
// before it writes the first value; a page saved early would show in the row or in the settings
// file.
TEST_F(UserOptionsTest, ARefusedOKWritesNothingAnywhere) {
  // This file does exist, so its case is refused for where the file lies and not because it is
  // missing.
  const std::string tabFile = Installed.Server() + "/my.pkp";
  WriteFile(tabFile, "[Tabs]\n");
  const std::vector<TRefusal> cases = {
      {"SMTP without a server",
       [](QDialog& d, const std::string&) {
         Find<QCheckBox>(d, "MailPrivateCheck")->setChecked(true);
         // Only the notification kind is set here, which is enough to require a server. Index 1 of
         // this combo is stored as 2, the same value that index 2 of the mail combo gives.
         Find<QComboBox>(d, "NotifyTypeCombo")->setCurrentIndex(1);
         Find<QLineEdit>(d, "SMTPServerEdit")->clear();
       },
       "SMTP Server Required", opMailSetup},
      {"a server that is no host",
       [](QDialog& d, const std::string&) {
         Find<QCheckBox>(d, "MailPrivateCheck")->setChecked(true);
         Find<QComboBox>(d, "MailTypeCombo")->setCurrentIndex(2);
         // The text after the host makes this no server, although it starts with a good host name.
         Find<QLineEdit>(d, "SMTPServerEdit")->setText("mail.example.com/evil path");
       },
       "Invalid SMTP Server", opMailSetup},
      {"passwords that differ",
       [](QDialog& d, const std::string&) {
         Find<QLineEdit>(d, "NewPasswordEdit")->setText("one");
         Find<QLineEdit>(d, "ConfirmPasswordEdit")->setText("two");
       },
       "Passwords Not Matching", opPassword},
      {"a tab file that is gone",
       [](QDialog& d, const std::string& folder) {
         Find<QRadioButton>(d, "FileTabsRadio")->setChecked(true);
         // No file of this name is created, so the path is well formed but leads nowhere.
         Find<QLineEdit>(d, "TabPathEdit")->setText(QString::fromStdString(folder + "/gone.pkp"));
       },
       "File Not Found", opTabSettings},
      {"a local tab file refused",
       [tabFile](QDialog& d, const std::string&) {
         Find<QRadioButton>(d, "FileTabsRadio")->setChecked(true);
         Find<QLineEdit>(d, "TabPathEdit")->setText(QString::fromStdString(tabFile));
       },
       "Not Networked File", opTabSettings},
  };
  // Taken once for all cases: since no case may write, every one of them is compared with the same
  // starting text.
  const std::string rowBefore = Row("ADMIN");
  const std::string sharedBefore = SharedText();
  for (const auto& refusal : cases) {
    SCOPED_TRACE(refusal.Name);
    Dialogs.ClearCalls();
    // Any box that asks a question gets Cancel, so no case can pass by a confirmation.
    Dialogs.SetMessageAnswer(mrCancel);
    TDialogScript script;
    script.Then([&](QDialog& d) {
      // Changes every other page too, so a write would show.
      Find<QCheckBox>(d, "LongHintsCheck")->setChecked(false);
      // Switching a rule off changes the person's own choices, a value kept apart from the shared
      // rule list.
      Rules(d)->topLevelItem(0)->setCheckState(0, Qt::Unchecked);
      Find<QRadioButton>(d, "DefaultTabsRadio")->setChecked(true);
      refusal.Fill(d, Installed.Server());
      // Kept until the page has been checked, because the step's return value is what ends a
      // dialog that stayed open.
      const int result = ClickOK(d);
      EXPECT_EQ(static_cast<TOptsForm&>(d).CurrentPage(), refusal.Page);
      return result;
    });
    const TOptionsResult result = ShowOptionsDialog(*Host.PeopleTable);
    EXPECT_EQ(result.ModalResult, mrCancel);
    // Fatal, because back() on an empty list would be undefined. The last box is compared, so a
    // case may show others before the one that refuses.
    ASSERT_FALSE(BoxCaptions().empty());
    EXPECT_EQ(BoxCaptions().back(), refusal.Caption);
    EXPECT_EQ(Row("ADMIN"), rowBefore);
    EXPECT_EQ(SharedText(), sharedBefore);
    // A refused OK must not reload the logged-in user either.
    EXPECT_FALSE(Host.Called("LoadUserProfile"));
  }
}

// The SMTP server text: a host name or address and, after a colon, a port
// from 1 to 65535. OK refuses any other once, by the box's label, with the
// page shown and the typing kept, and stores nothing; a good one is stored.
TEST_F(UserOptionsTest, TheSMTPServerIsAHostAndAPortUpTo65535) {
  // The reason when the host is good and the part after its colon is not: "localhost:" has no
  // port, "localhost:25x" is no number, and in "localhost:25:26" the rest after the first colon is
  // "25:26".
  const std::string portWords = "type a port from 1 to 65535 after the colon";
  // The reason when the host itself is wrong. It wins over the port: ":25" has a good port but no
  // host and gets these words.
  const std::string hostWords =
      "type a host name or address, such as mail.example.com, followed by a colon and a port from 1 to 65535 "
      "where the server needs one";
  // The cases sit on both sides of each limit: 0 and 65536 are refused, 1 and 65535 are taken.
  // Colons within brackets belong to the address, so "[::1]:2525" has port 2525. A dot at the end
  // of a host name is taken, but an empty label, as in "mail..example.com", is not. Brackets take
  // an address, not a name.
  const struct {
    const char* Server;
    std::string Reason;   // empty: taken
  } cases[] = {
      {"localhost:99999", portWords},
      {"localhost:65536", portWords},
      {"localhost:0", portWords},
      {"localhost:", portWords},
      {"localhost:-25", portWords},
      {"localhost:25x", portWords},
      {"localhost:25:26", portWords},
      {"[::1]:70000", portWords},
      {"mail.example.com/evil path", hostWords},
      {":25", hostWords},
      {"mail..example.com", hostWords},
      {".example.com", hostWords},
      {"[::1", hostWords},
      {"[::1]25", hostWords},
      {"[mail.example.com]", hostWords},
      {"localhost:65535", ""},
      {"localhost:1", ""},
      {"mail.example.com", ""},
      {"mail.example.com.:587", ""},
      {"[::1]:2525", ""},
      {"192.0.2.7:25", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Server);
    // The rule is tested by itself first and then through the dialog, so a failure shows whether
    // the rule or its use in OK is wrong.
    EXPECT_EQ(SMTPServerRefusal(c.Server), c.Reason);
    Dialogs.ClearCalls();
    // Taken anew for each case, because the accepted servers do change the row.
    const std::string rowBefore = Row("ADMIN");
    TDialogScript script;
    script.Then([&](QDialog& d) {
      Find<QCheckBox>(d, "MailPrivateCheck")->setChecked(true);
      Find<QComboBox>(d, "MailTypeCombo")->setCurrentIndex(mtSMTP);
      Find<QLineEdit>(d, "SMTPServerEdit")->setText(c.Server);
      // Leaves the mail page on purpose: only then does finding opMailSetup afterwards prove that
      // the refusal brought the page back.
      static_cast<TOptsForm&>(d).SelectPage(opPassword);
      const int result = ClickOK(d);
      if (!c.Reason.empty()) {
        EXPECT_EQ(static_cast<TOptsForm&>(d).CurrentPage(), opMailSetup);
        EXPECT_EQ(Find<QLineEdit>(d, "SMTPServerEdit")->text().toStdString(), c.Server);
      }
      return result;
    });
    const TOptionsResult result = ShowOptionsDialog(*Host.PeopleTable);
    if (c.Reason.empty()) {
      EXPECT_EQ(result.ModalResult, mrOk);
      EXPECT_TRUE(BoxCaptions().empty());
      // Stored exactly as typed, including the brackets, or the dot before the port.
      EXPECT_EQ(MemoValue("ADMIN", "Mail", "SMTPServer"), c.Server);
    } else {
      EXPECT_EQ(result.ModalResult, mrCancel);
      // The whole list is compared, so a second box for the same mistake fails as well.
      ASSERT_EQ(BoxCaptions(), std::vector<std::string>{"Invalid SMTP Server"});
      // For "localhost:0" the text is: SMTP Server does not take "localhost:0": type a port from 1
      // to 65535 after the colon.
      EXPECT_EQ(Dialogs.Calls().back().Text,
                std::string("SMTP Server does not take \"") + c.Server + "\": " + c.Reason + ".");
      EXPECT_EQ(Row("ADMIN"), rowBefore);
    }
  }
  // Set as Default for All Users judges it the same way.
  const std::string sharedBefore = SharedText();
  Dialogs.ClearCalls();
  TDialogScript script;
  // The step ends with Cancel, so OK plays no part and only the default button could have written
  // to the settings file.
  script.Then([&](QDialog& d) {
    static_cast<TOptsForm&>(d).SelectPage(opMailSetup);
    Find<QCheckBox>(d, "MailPrivateCheck")->setChecked(true);
    Find<QComboBox>(d, "MailTypeCombo")->setCurrentIndex(mtSMTP);
    Find<QLineEdit>(d, "SMTPServerEdit")->setText("localhost:99999");
    Find<QPushButton>(d, "MailDefaultBtn")->click();
    EXPECT_EQ(Find<QLineEdit>(d, "SMTPServerEdit")->text().toStdString(), "localhost:99999");
    return int(mrCancel);
  });
  ShowOptionsDialog(*Host.PeopleTable);
  ASSERT_EQ(BoxCaptions(), std::vector<std::string>{"Invalid SMTP Server"});
  EXPECT_EQ(Dialogs.Calls().back().Text, "SMTP Server does not take \"localhost:99999\": " + portWords + ".");
  EXPECT_EQ(SharedText(), sharedBefore);
}

TEST_F(UserOptionsTest, UnknownPersonIsAnInvalidLogin) {
  // A dialog that opened all the same would find no step in this script.
  TDialogScript script;   // no dialog expected
  // The last argument tells who posts the row: with false the edit is left to the caller, with
  // true ShowOptionsDialog posts it.
  const TOptionsResult result = ShowOptionsDialog(*Host.PeopleTable, "nobody", false);
  // Shown tells a dialog that never opened from one that was cancelled.
  EXPECT_FALSE(result.Shown);
  ASSERT_EQ(BoxCaptions().size(), 1u);
  EXPECT_EQ(Dialogs.Calls().back().Text, "Invalid Login: nobody");
}

// ---- a good OK -----------------------------------------------------------------

TEST_F(UserOptionsTest, AGoodOKWritesTheMemoKeysAndTheOwnSettings) {
  // Made before the dialog runs, so that it is already open when OK sends its message to the data
  // windows.
  TCountingForm window;   // an open data window hears of the new hints
  // A global that OK changes and the fixture does not restore, so the test puts it back at its
  // end.
  const bool longHints = LongHints;
  TDialogScript script;
  script.Then([&](QDialog& d) {
    EXPECT_EQ(d.windowTitle().toStdString(), "Options - Password for ADMIN");
    Find<QCheckBox>(d, "LongHintsCheck")->setChecked(false);
    Find<QCheckBox>(d, "MailPrivateCheck")->setChecked(true);
    Find<QComboBox>(d, "MailTypeCombo")->setCurrentIndex(2);
    // This is the second entry of the notification combo; the memo holds 2 for it, as checked
    // below, so the index is not the stored value.
    Find<QComboBox>(d, "NotifyTypeCombo")->setCurrentIndex(1);
    Find<QLineEdit>(d, "SMTPServerEdit")->setText("mail.example.com:2525");
    Find<QCheckBox>(d, "TemplatePrivateCheck")->setChecked(true);
    Find<QComboBox>(d, "PrintTemplateCombo")->setCurrentText("Plain.txt");
    Find<QComboBox>(d, "MailTemplateCombo")->setCurrentText("Report.htm");
    Find<QCheckBox>(d, "MailAttachCheck")->setChecked(true);
    Find<QComboBox>(d, "NotifyTemplateCombo")->setCurrentText("Report.htm");
    Find<QCheckBox>(d, "NotifyAttachCheck")->setChecked(true);
    return ClickOK(d);
  });
  const TOptionsResult result = ShowOptionsDialog(*Host.PeopleTable);
  EXPECT_EQ(result.ModalResult, mrOk);

  // The exact list: a key that is added, dropped or moved in this section fails here, also when
  // the values are right. FieldHints is written although the test did not touch it.
  EXPECT_EQ(MemoKeys("ADMIN", "Settings"), (std::vector<std::string>{"ToolBarHints", "FieldHints", "LongHints"}));
  EXPECT_EQ(MemoValue("ADMIN", "Settings", "ToolBarHints"), "1");
  EXPECT_EQ(MemoValue("ADMIN", "Settings", "LongHints"), "0");
  EXPECT_EQ(MemoValue("ADMIN", "Mail", "Private"), "1");
  EXPECT_EQ(MemoValue("ADMIN", "Mail", "MailType"), "2");
  EXPECT_EQ(MemoValue("ADMIN", "Mail", "NotifyType"), "2");
  EXPECT_EQ(MemoValue("ADMIN", "Mail", "SMTPServer"), "mail.example.com:2525");
  // The two image keys are written too, although no control for them was used, so the section is
  // complete once the settings are private.
  EXPECT_EQ(MemoKeys("ADMIN", "Templates"),
            (std::vector<std::string>{"PrintTemplate", "MailTemplate", "MailImages", "MailAttach", "NotifyTemplate",
                                      "NotifyImages", "NotifyAttach", "Private"}));
  EXPECT_EQ(MemoValue("ADMIN", "Templates", "PrintTemplate"), "Plain.txt");
  EXPECT_EQ(MemoValue("ADMIN", "Templates", "MailAttach"), "1");
  EXPECT_EQ(MemoValue("ADMIN", "Templates", "NotifyImages"), "0");
  EXPECT_EQ(MemoValue("ADMIN", "Templates", "Private"), "1");

  // The logged-in user's own options: the program takes them and reloads him.
  EXPECT_EQ(MailInfo->SMTPServer(), "mail.example.com:2525");
  // The global is replaced at once, so the next mail uses the new template without a new login.
  EXPECT_EQ(TemplateInfo.MailTemplate, "Report.htm");
  EXPECT_TRUE(Host.Called("LoadUserProfile"));
  // No tab control was touched, so the caller has no reason to reload the tabs.
  EXPECT_FALSE(result.TabSourceChanged);
  EXPECT_FALSE(LongHints);
  // Exactly one message, with code 11, has to arrive; a second one for the same OK fails here.
  EXPECT_EQ(window.Codes, (std::vector<int>{11}));
  LongHints = longHints;
}

// Private mail and template settings not chosen yet start from the shared
// ones, and MAPI mail is offered only where a provider is loaded.
TEST_F(UserOptionsTest, PrivateSettingsStartFromTheSharedOnes) {
  // The checks on the disabled MAPI entry below hold only without a provider, so the test stops at
  // once where one is loaded.
  ASSERT_FALSE(MAPIavail());
  Settings->WriteInteger("Mail", "MailType", mtSMTP);
  Settings->WriteInteger("Mail", "NotifyType", mtSMTP);
  Settings->WriteString("Mail", "SMTPServer", "smtp.shared.example");
  Settings->WriteString("Templates", "PrintTemplate", "Report.htm");
  // Puts the shared values into the settings file before the dialog opens.
  Settings->UpdateFile();
  TDialogScript script;
  script.Then([&](QDialog& d) {
    auto* mailType = Find<QComboBox>(d, "MailTypeCombo");
    auto* notifyType = Find<QComboBox>(d, "NotifyTypeCombo");
    // The private box is off, yet the controls already show the shared values, so checking it
    // starts from what the person has been using.
    EXPECT_FALSE(Find<QCheckBox>(d, "MailPrivateCheck")->isChecked());
    EXPECT_EQ(mailType->currentText(), "SMTP Mail");
    EXPECT_EQ(notifyType->currentText(), "SMTP Mail");
    EXPECT_EQ(Find<QLineEdit>(d, "SMTPServerEdit")->text(), "smtp.shared.example");
    EXPECT_EQ(Find<QComboBox>(d, "PrintTemplateCombo")->currentText(), "Report.htm");
    // No MAPI provider: the MAPI kind cannot be chosen.
    for (QComboBox* combo : {mailType, notifyType}) {
      // A combo box has no call that tells whether one entry is enabled; the flag is on the item
      // of its standard model. The cast gives null for any other kind of model.
      auto* model = qobject_cast<QStandardItemModel*>(combo->model());
      EXPECT_NE(model, nullptr);
      if (model) {
        // The entry has to be in the list although it is disabled: findText gives -1 for a missing
        // text, and there is no item for that.
        EXPECT_FALSE(model->item(combo->findText("MAPI Mail"))->isEnabled());
        EXPECT_TRUE(model->item(combo->findText("SMTP Mail"))->isEnabled());
      }
    }
    // Nothing else is changed, so the values found in the memo afterwards can only be copies of
    // the shared ones.
    Find<QCheckBox>(d, "MailPrivateCheck")->setChecked(true);
    return ClickOK(d);
  });
  EXPECT_EQ(ShowOptionsDialog(*Host.PeopleTable).ModalResult, mrOk);
  EXPECT_EQ(MemoValue("ADMIN", "Mail", "Private"), "1");
  EXPECT_EQ(MemoValue("ADMIN", "Mail", "MailType"), std::to_string(mtSMTP));
  EXPECT_EQ(MemoValue("ADMIN", "Mail", "NotifyType"), std::to_string(mtSMTP));
  EXPECT_EQ(MemoValue("ADMIN", "Mail", "SMTPServer"), "smtp.shared.example");
}

TEST_F(UserOptionsTest, PasswordsAreCheckedAgainstTheSaltedHash) {
  // sys2 is the one person set up with a password, and here he changes his own.
  LogIn("sys2", "System");
  // The current password typed again: nothing to save.
  const std::string before = StoredText("sys2", fldPassword);
  // Each Then queues a step for the next dialog that opens, so one script serves the three dialogs
  // of this test in turn.
  TDialogScript script;
  script.Then([&](QDialog& d) {
    Find<QLineEdit>(d, "NewPasswordEdit")->setText("secret");
    Find<QLineEdit>(d, "ConfirmPasswordEdit")->setText("secret");
    return ClickOK(d);
  });
  EXPECT_EQ(ShowOptionsDialog(*Host.PeopleTable).ModalResult, mrOk);
  // The text has to be identical. Hashing "secret" again would give another salt and so another
  // text, which is how a needless save would show.
  EXPECT_EQ(StoredText("sys2", fldPassword), before);
  // With nothing changed there is nothing for the program to load again.
  EXPECT_FALSE(Host.Called("LoadUserProfile"));

  // A new one is stored as a salted hash that verifies.
  script.Then([&](QDialog& d) {
    Find<QLineEdit>(d, "NewPasswordEdit")->setText("n3w");
    Find<QLineEdit>(d, "ConfirmPasswordEdit")->setText("n3w");
    return ClickOK(d);
  });
  EXPECT_EQ(ShowOptionsDialog(*Host.PeopleTable).ModalResult, mrOk);
  const std::string stored = StoredText("sys2", fldPassword);
  // The typed password must not appear anywhere in the stored text.
  EXPECT_EQ(stored.find("n3w"), std::string::npos);
  // The hash cannot be compared with a text worked out beforehand, because its salt differs each
  // time, so the password is verified against it.
  EXPECT_TRUE(VerifyPassword("n3w", stored));

  // Clear Password, then OK with empty edits: no password.
  Dialogs.SetMessageAnswer(mrYes);
  script.Then([&](QDialog& d) {
    // Asks first; the Yes set above answers that box. With both edits empty, the cleared password
    // is what OK saves, where empty edits alone would leave it unchanged.
    Find<QPushButton>(d, "ClearPasswordBtn")->click();
    return ClickOK(d);
  });
  EXPECT_EQ(ShowOptionsDialog(*Host.PeopleTable).ModalResult, mrOk);
  EXPECT_EQ(StoredText("sys2", fldPassword), "");
}

// ---- notifications ---------------------------------------------------------------

TEST_F(UserOptionsTest, TheOptOutBitIsSetWheneverTheMemoHoldsAnOptOut) {
  LogIn("ann", "User");
  // The state of the controls when OK is clicked, and whether the profile type must carry the
  // opt-out bit afterwards.
  struct TCase {
    const char* Name;
    bool Receive;
    bool Rule[2];
    bool Bit;
  };
  const TCase cases[] = {
      {"one rule off", true, {false, true}, true},
      {"every rule off", true, {false, false}, true},
      {"receives nothing", false, {true, true}, true},
      {"everything on again", true, {true, true}, false},
  };
  // Each round starts from profile type NotifyProfileBit | 2 and an opt-out of the second rule.
  // "Everything on again" has to end at plain 2, while the other three end at NotifyProfileBit |
  // 2.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // Start from a person who had switched the second rule off.
    SetMemo("ann", "[Notify]\r\n" + RuleIDs[1] + "=1\r\n", NotifyProfileBit | 2);
    TDialogScript script;
    script.Then([&](QDialog& d) {
      // Both kinds of control are set in every round, so no state from the stored memo is left to
      // chance.
      Find<QCheckBox>(d, "ReceiveNotifyCheck")->setChecked(c.Receive);
      for (int i = 0; i < 2; ++i) Rules(d)->topLevelItem(i)->setCheckState(0, c.Rule[i] ? Qt::Checked : Qt::Unchecked);
      return ClickOK(d);
    });
    EXPECT_EQ(ShowOptionsDialog(*Host.PeopleTable).ModalResult, mrOk);
    const int type = int(Stored("ann", fldProfileType).AsInteger());
    EXPECT_EQ((type & NotifyProfileBit) != 0, c.Bit);
    // The low four bits hold the tab source and share the number with the opt-out bit, so saving
    // the notifications must change that one bit and leave these alone.
    EXPECT_EQ(type & 0x0F, 2);   // the tab source stays
    if (!c.Receive) {
      // Receiving nothing is one key of its own, not an opt-out for each rule.
      EXPECT_EQ(MemoValue("ann", "Notify", "Active"), "0");
    } else {
      // A key named by the rule's ID with value 1 means switched off; a rule that is on has no
      // key. In "one rule off" the memo starts with RuleIDs[1]=1 and ends with RuleIDs[0]=1 and no
      // key for the second rule.
      for (int i = 0; i < 2; ++i) EXPECT_EQ(MemoValue("ann", "Notify", RuleIDs[i]), c.Rule[i] ? "<none>" : "1");
    }
    // Every program reads the choices again at its next save.
    EXPECT_EQ(Settings->ReadFloat("Notify", "Updated", 0), Clock.Now());
  }
}

TEST_F(UserOptionsTest, OnlyTheSystemGroupWritesTheSharedRules) {
  // A user outside the System group may still change which rules reach him, but not the rules
  // themselves.
  LogIn("ann", "User");
  TDialogScript script;
  script.Then([&](QDialog& d) {
    EXPECT_FALSE(Find<QCheckBox>(d, "SendNotifyCheck")->isEnabled());
    EXPECT_FALSE(Find<QPushButton>(d, "NewRuleBtn")->isEnabled());
    // An own choice, so that OK has something to save while the shared list is out of his reach.
    Rules(d)->topLevelItem(0)->setCheckState(0, Qt::Unchecked);
    // Meanwhile an administrator renames a rule and switches mail off.
    TIniMemo other(SettingsFile);
    // The dialog has already read the old list. If ann's OK wrote that list back, "Urgent" would
    // return and mail would be on again. The quote at the end is dropped when the rules are
    // loaded, so the subject reads back as "Renamed".
    other.WriteString("Notify1", "Subject", "Renamed'");
    other.WriteInteger("Notify", "Enabled", 0);
    return ClickOK(d);
  });
  EXPECT_EQ(ShowOptionsDialog(*Host.PeopleTable).ModalResult, mrOk);
  // A new memo over the file, so the checks see what was stored and not what Settings holds in
  // memory.
  TIniMemo reader(SettingsFile);
  TVeskNotifications stored;
  stored.LoadFromIni(reader);
  ASSERT_EQ(stored.Count(), 2);
  EXPECT_EQ(stored.Item(0).Subject(), "Renamed");
  EXPECT_FALSE(stored.Enabled());
  // Her own opt-out is in her memo, apart from the shared file.
  EXPECT_EQ(MemoValue("ann", "Notify", RuleIDs[0]), "1");

  // A System user's OK writes the list as he left it, moved rule included.
  LogIn("ADMIN", "System");
  // The other memo switched mail off above; it goes on again so that this dialog starts from an
  // enabled list.
  Settings->WriteInteger("Notify", "Enabled", 1);
  script.Then([&](QDialog& d) {
    // MoveUp works on the current row. The list is Renamed, Closed, and moving row 1 up gives
    // Closed, Renamed, which is the order expected in the file.
    Rules(d)->setCurrentItem(Rules(d)->topLevelItem(1));
    Find<QPushButton>(d, "MoveUpBtn")->click();
    // He stops receiving them himself: the list is still written.
    Find<QCheckBox>(d, "ReceiveNotifyCheck")->setChecked(false);
    return ClickOK(d);
  });
  EXPECT_EQ(ShowOptionsDialog(*Host.PeopleTable).ModalResult, mrOk);
  TIniMemo again(SettingsFile);
  stored.LoadFromIni(again);
  ASSERT_EQ(stored.Count(), 2);
  EXPECT_EQ(stored.Item(0).Subject(), "Closed");
  EXPECT_TRUE(stored.Enabled());
  // The own choice and the shared list are saved by the same OK, each in its own place.
  EXPECT_EQ(MemoValue("ADMIN", "Notify", "Active"), "0");
}

TEST_F(UserOptionsTest, NewAndModifiedRulesGoThroughTheNotificationDialog) {
  // Stands in for the view dialogs that the notification dialog opens, and records the calls for
  // the checks below.
  TRecordingViewServices views;
  // Answers the condition dialog as if "Waiting" had been entered and accepted.
  views.ConditionDialog = [](TFilteritem& condition, bool, bool&) {
    condition.Add("Waiting");
    return true;
  };
  TDialogScript script;
  // Two steps are queued before the options dialog opens. Clicking New opens the notification
  // dialog inside this first step, which takes the second step and finishes before the click
  // returns, so the order of the two Then calls matters.
  script.Then([&](QDialog& d) {
    Find<QPushButton>(d, "NewRuleBtn")->click();   // the notification dialog below
    EXPECT_EQ(Rules(d)->topLevelItemCount(), 3);
    QTreeWidgetItem* added = Rules(d)->topLevelItem(2);
    // Without the new row the lines below would use a null pointer, so the step gives up and the
    // failed count above tells why.
    if (!added) return int(mrCancel);
    EXPECT_EQ(added->text(0).toStdString(), "Waiting");
    // A new rule is on for the person who made it.
    EXPECT_EQ(added->checkState(0), Qt::Checked);
    EXPECT_TRUE(added->isSelected());
    return ClickOK(d);
  });
  script.Then([&](QDialog& d) {
    // Checks at run time that the nested dialog is the notification dialog; an options dialog in
    // its place would mean that the steps ran out of order.
    auto* form = dynamic_cast<TNotifyForm*>(&d);
    EXPECT_NE(form, nullptr);
    if (!form) return int(mrCancel);
    EXPECT_TRUE(form->MayEdit());
    // The choice of names goes to the recording services, whose single call is checked for its
    // options and help context below.
    Find<QPushButton>(d, "SendToBtn")->click();
    form->SubjectEdit()->setText("Waiting");
    form->MailToMemo()->AddAddress("desk@example.com");
    // Leads to the ConditionDialog answer set above, which is how "Waiting" becomes the value of
    // the status condition.
    form->Condition()->EditItem(-1, fldStatus, -1);
    form->OKButton()->click();
    return d.isVisible() ? int(mrCancel) : int(mrOk);
  });
  EXPECT_EQ(ShowOptionsDialog(*Host.PeopleTable).ModalResult, mrOk);
  ASSERT_EQ(views.SelectNamesCalls.size(), 1u);
  EXPECT_EQ(views.SelectNamesCalls[0].Options, NotifySelectNamesOptions);
  EXPECT_EQ(views.SelectNamesCalls[0].HelpContext, NotifySelectNamesHelp);
  TIniMemo reader(SettingsFile);
  TVeskNotifications stored;
  stored.LoadFromIni(reader);
  // The two rules from the set-up are still there, and the new one comes last.
  ASSERT_EQ(stored.Count(), 3);
  EXPECT_EQ(stored.Item(2).Subject(), "Waiting");
  EXPECT_EQ(stored.Item(2).MailTo(), "desk@example.com");
  ASSERT_EQ(stored.Item(2).Conditions().Count(), 1);
  EXPECT_EQ(stored.Item(2).Conditions().Items(0).Strings(0), "Waiting");

  // Modify changes the rule in place.
  script.Then([&](QDialog& d) {
    // Modify works on the current row, so the rule is chosen first.
    Rules(d)->setCurrentItem(Rules(d)->topLevelItem(0));
    Find<QPushButton>(d, "ModifyRuleBtn")->click();
    // The click returns once the notification dialog has closed, so the row has to show the new
    // subject already.
    EXPECT_EQ(Rules(d)->topLevelItem(0)->text(0).toStdString(), "Very urgent");
    return ClickOK(d);
  });
  script.Then([&](QDialog& d) {
    auto* form = dynamic_cast<TNotifyForm*>(&d);
    if (!form) return int(mrCancel);
    form->SubjectEdit()->setText("Very urgent");
    form->OKButton()->click();
    return d.isVisible() ? int(mrCancel) : int(mrOk);
  });
  EXPECT_EQ(ShowOptionsDialog(*Host.PeopleTable).ModalResult, mrOk);
  TIniMemo again(SettingsFile);
  stored.LoadFromIni(again);
  ASSERT_EQ(stored.Count(), 3);
  EXPECT_EQ(stored.Item(0).Subject(), "Very urgent");
  // The ID stays although the subject changed. People's opt-outs are stored by ID, so a new one
  // would switch the rule on again for everybody who had it off.
  EXPECT_EQ(stored.Item(0).ID(), RuleIDs[0]);
}

TEST_F(UserOptionsTest, RulesThatCannotBeReadAreNeverWrittenOver) {
  // A condition type that the rules cannot be loaded with. It is in the first rule, but the dialog
  // then shows no rules at all, not just the sound second one.
  Settings->WriteString("Notify1:Filters.Detail", fldStatus + ".1.Type", "9");
  // Taken after the change above, so it already includes the value that cannot be read.
  const std::string sharedBefore = SharedText();
  TDialogScript script;
  script.Then([&](QDialog& d) {
    EXPECT_EQ(Rules(d)->topLevelItemCount(), 0);
    // Off even for a System user: saving an empty list would wipe out the rules that could not be
    // read.
    EXPECT_FALSE(Find<QCheckBox>(d, "SendNotifyCheck")->isEnabled());
    // A change on another page, to show that OK still saves what does not depend on the rules.
    Find<QCheckBox>(d, "FieldHintsCheck")->setChecked(false);
    return ClickOK(d);
  });
  EXPECT_EQ(ShowOptionsDialog(*Host.PeopleTable).ModalResult, mrOk);
  EXPECT_EQ(BoxCaptions(), (std::vector<std::string>{"Notification Rules"}));
  EXPECT_EQ(SharedText(), sharedBefore);
  EXPECT_EQ(MemoValue("ADMIN", "Settings", "FieldHints"), "0");
  // With no rules loaded, the person's notification choices are not written either.
  EXPECT_EQ(MemoValue("ADMIN", "Notify", "Active"), "<none>");
}

// ---- another person --------------------------------------------------------------

TEST_F(UserOptionsTest, AnotherPersonsSettingsNeverBecomeTheProgramsOwn) {
  TTable& people = *Host.PeopleTable;
  // Places the cursor on the person, as the people window has it when it opens the dialog for the
  // row it is editing.
  ASSERT_TRUE(people.FindKey({TValue("ann")}));
  // What the logged-in user has in effect now; OK for ann must leave it as it is.
  const std::string mailBefore = MailInfo->SMTPServer();
  const TemplateInfoType templatesBefore = TemplateInfo;
  TDialogScript script;
  script.Then([&](QDialog& d) {
    // The title shows the login ID in capitals, although the row holds "ann" and the call below
    // passes "Ann".
    EXPECT_EQ(d.windowTitle().toStdString(), "Options - Password for ANN");
    Find<QCheckBox>(d, "MailPrivateCheck")->setChecked(true);
    Find<QComboBox>(d, "MailTypeCombo")->setCurrentIndex(2);
    Find<QLineEdit>(d, "SMTPServerEdit")->setText("ann.example.com");
    Find<QCheckBox>(d, "TemplatePrivateCheck")->setChecked(true);
    Find<QComboBox>(d, "PrintTemplateCombo")->setCurrentText("Plain.txt");
    return ClickOK(d);
  });
  // From the people window: his row, no posting.
  const TOptionsResult result = ShowOptionsDialog(people, "Ann", false);
  EXPECT_EQ(result.ModalResult, mrOk);
  EXPECT_EQ(MailInfo->SMTPServer(), mailBefore);
  EXPECT_EQ(TemplateInfo.PrintTemplate, templatesBefore.PrintTemplate);
  EXPECT_FALSE(Host.Called("LoadUserProfile"));
  // The row is left in edit state for the people window to post.
  ASSERT_EQ(people.State(), dsEdit);
  // Until this call the changes are only in the caller's table. MemoValue reads through a table of
  // its own and would still find the old memo.
  people.Post();
  EXPECT_EQ(MemoValue("ann", "Mail", "SMTPServer"), "ann.example.com");
  EXPECT_EQ(MemoValue("ann", "Templates", "PrintTemplate"), "Plain.txt");
}

TEST_F(UserOptionsTest, FindingThePersonLeavesTheCallersIndexAndRange) {
  TTable& people = *Host.PeopleTable;
  people.SetIndexName(idxAll);
  // The range holds the single row of adm, so ann, who is asked for below, cannot be reached
  // through this cursor as it stands.
  people.SetRange({TValue(0), TValue("adm")}, {TValue(0), TValue("adm")});
  people.First();
  ASSERT_EQ(people.Fields(0).AsString(), "adm");
  TDialogScript script;
  script.Then([&](QDialog& d) {
    Find<QCheckBox>(d, "FieldHintsCheck")->setChecked(false);
    return ClickOK(d);
  });
  // With true the dialog posts the row itself, which is why the table is back in browse state
  // below.
  EXPECT_EQ(ShowOptionsDialog(people, "ANN", true).ModalResult, mrOk);
  EXPECT_EQ(people.IndexName(), idxAll);
  EXPECT_TRUE(people.HasRange());
  // The cursor is on the row the caller had, not on the one that was edited.
  EXPECT_EQ(people.Fields(0).AsString(), "adm");
  EXPECT_EQ(people.State(), dsBrowse);
  EXPECT_EQ(MemoValue("ann", "Settings", "FieldHints"), "0");
  // The current row belonged to adm during the call, so a write that went to the cursor's row
  // instead of ann's would show here.
  EXPECT_EQ(MemoValue("adm", "Settings", "FieldHints"), "<none>");
}

TEST_F(UserOptionsTest, NobodyResetsThePasswordOfAHigherGroup) {
  // Admin ranks below System, so adm must not touch sys2 but may set ann, who is a User.
  LogIn("adm", "Admin");
  const std::string before = Row("sys2");
  TDialogScript script;
  script.Then([&](QDialog& d) {
    auto* edit = Find<QLineEdit>(d, "NewPasswordEdit");
    EXPECT_FALSE(edit->isEnabled());
    EXPECT_FALSE(Find<QPushButton>(d, "OKBtn")->isEnabled());
    // Even text forced into the edits writes nothing.
    edit->setText("taken");
    Find<QLineEdit>(d, "ConfirmPasswordEdit")->setText("taken");
    Find<QCheckBox>(d, "LongHintsCheck")->setChecked(false);
    // OK is disabled and the click does nothing, so the dialog is still visible and the step ends
    // it with Cancel.
    return ClickOK(d);
  });
  ShowOptionsDialog(*Host.PeopleTable, "sys2", true);
  // Covers the settings as well as the password, so the hint changed above is not saved either.
  EXPECT_EQ(Row("sys2"), before);
  EXPECT_TRUE(VerifyPassword("secret", StoredText("sys2", fldPassword)));

  // A person of his own group or below he may set.
  script.Then([&](QDialog& d) {
    EXPECT_TRUE(Find<QLineEdit>(d, "NewPasswordEdit")->isEnabled());
    Find<QLineEdit>(d, "NewPasswordEdit")->setText("fresh");
    Find<QLineEdit>(d, "ConfirmPasswordEdit")->setText("fresh");
    return ClickOK(d);
  });
  EXPECT_EQ(ShowOptionsDialog(*Host.PeopleTable, "ann", true).ModalResult, mrOk);
  EXPECT_TRUE(VerifyPassword("fresh", StoredText("ann", fldPassword)));
}

// ---- tab settings ------------------------------------------------------------------

TEST_F(UserOptionsTest, ATabSourceChangeIsReportedToTheCaller) {
  const std::string tabFile = Installed.Server() + "/team.pkp";
  WriteFile(tabFile, "[Tab1]\r\nTitle=Team\r\n");
  // The path that the file dialog behind the Load button returns.
  Dialogs.SetFileAnswer(tabFile);
  TDialogScript script;
  script.Then([&](QDialog& d) {
    Find<QRadioButton>(d, "PrivateTabsRadio")->setChecked(true);
    // Loads the file's text as the private tabs. The person's row then holds a copy, not a link to
    // the file.
    Find<QPushButton>(d, "LoadFileBtn")->click();
    return ClickOK(d);
  });
  TOptionsResult result = ShowOptionsDialog(*Host.PeopleTable);
  EXPECT_EQ(result.ModalResult, mrOk);
  EXPECT_TRUE(result.TabSourceChanged);
  // The low four bits give the tab source: 2 is the private tabs here, against the 1 set for the
  // login.
  EXPECT_EQ(Stored("ADMIN", fldProfileType).AsInteger() & 0x0F, 2);
  EXPECT_EQ(StoredText("ADMIN", fldProfileInfo), "[Tab1]\r\nTitle=Team\r\n");

  // Default tabs empty the stored path; another person's change is not ours.
  Db().ExecSQL("UPDATE " + QuoteIdent(tblPeople) + " SET " + QuoteIdent(fldProfile) + " = ?, " +
                   QuoteIdent(fldProfileType) + " = 3 WHERE " + QuoteIdent(fldLoginID) + " = 'ann'",
               {tabFile});
  // The row was changed by SQL, so the table has to read it again before the dialog uses it.
  Host.PeopleTable->Refresh();
  script.Then([&](QDialog& d) {
    Find<QRadioButton>(d, "DefaultTabsRadio")->setChecked(true);
    return ClickOK(d);
  });
  result = ShowOptionsDialog(*Host.PeopleTable, "ann", true);
  EXPECT_EQ(result.ModalResult, mrOk);
  // The source of ann's tabs went from 3 to 1, but the tabs on screen belong to the logged-in
  // user, so the caller has nothing to reload.
  EXPECT_FALSE(result.TabSourceChanged);
  EXPECT_EQ(StoredText("ann", fldProfile), "");
  // Both parts change together: the path is emptied and the number goes back to the default tabs.
  EXPECT_EQ(Stored("ann", fldProfileType).AsInteger() & 0x0F, 1);
}

// The main window holds a tab not saved yet: a change of the tab source,
// which reloads the tabs, asks first as closing the main window does.
// Cancel keeps the dialog open with nothing written, Yes keeps the tab (in
// the private tabs, or in the user's own file), No lets it go.
TEST_F(UserOptionsTest, AnUnsavedTabIsAskedAboutBeforeTheTabSourceChanges) {
  Host.TabsText = "[Tab1]\r\nTitle=New tab\r\n";
  // The main window reports one unsaved tab that belongs to no file, with the question it would
  // ask on closing.
  Host.Unsaved = {true, false, "", "Save tab settings changes?"};
  // Looks for a box with this caption and exactly the question the host gave. It sees the calls
  // since the last ClearCalls, so these have to be cleared between the rounds.
  const auto asked = [&] {
    for (const TDialogCall& call : Dialogs.Calls())
      if (call.Caption == "Confirm Save Tab Settings" && call.Text == Host.Unsaved.Question) return true;
    return false;
  };
  const auto choosePrivate = [&](QDialog& d) {
    Find<QRadioButton>(d, "PrivateTabsRadio")->setChecked(true);
    return ClickOK(d);
  };

  // Cancel: the dialog stays, nothing is written.
  const std::string before = Row("ADMIN");
  Dialogs.SetMessageAnswer(mrCancel);
  TDialogScript script;
  script.Then([&](QDialog& d) {
    EXPECT_EQ(choosePrivate(d), mrCancel) << "the dialog closed";
    EXPECT_TRUE(asked());
    // The refused OK left the dialog open, so the step has to end it.
    return int(mrCancel);
  });
  EXPECT_FALSE(ShowOptionsDialog(*Host.PeopleTable).TabSourceChanged);
  EXPECT_EQ(Row("ADMIN"), before);

  // Yes: the private tabs the reload reads hold the new tab.
  Dialogs.ClearCalls();
  // The same choice as before, from source 1 to private, this time with the tab kept.
  Dialogs.SetMessageAnswer(mrYes);
  script.Then(choosePrivate);
  TOptionsResult result = ShowOptionsDialog(*Host.PeopleTable);
  EXPECT_TRUE(asked());
  EXPECT_EQ(result.ModalResult, mrOk);
  EXPECT_TRUE(result.TabSourceChanged);
  EXPECT_EQ(Stored("ADMIN", fldProfileType).AsInteger() & 0x0F, 2);
  // The private tabs in the row equal what the main window holds. Reloading from the old row would
  // have lost the new tab.
  EXPECT_EQ(StoredText("ADMIN", fldProfileInfo), Host.TabsText);

  // Yes with the user's own file: the main window writes that file.
  LoginInfo.TabSource = 2;
  const std::string ownFile = Installed.Server() + "/own.pkp";
  // The unsaved tab now belongs to a file, named in the third value. The question is compared as a
  // whole, so its line breaks and the two spaces at the end count.
  Host.Unsaved = {true, true, ownFile, "Save tab settings changes to own.pkp?\r\rFile: " + ownFile + "  "};
  Dialogs.ClearCalls();
  script.Then([&](QDialog& d) {
    // The login's source was set to 2 above, so the default tabs are a change this time.
    Find<QRadioButton>(d, "DefaultTabsRadio")->setChecked(true);
    return ClickOK(d);
  });
  result = ShowOptionsDialog(*Host.PeopleTable);
  EXPECT_TRUE(asked());
  EXPECT_TRUE(result.TabSourceChanged);
  std::vector<std::string> saved;
  for (const auto& call : Host.Calls)
    if (call.Operation == "SaveTabsToFile") saved.push_back(call.Text);
  // Exactly one save, to his own file; a second one or another path fails.
  EXPECT_EQ(saved, std::vector<std::string>{ownFile});

  // No: the source changes and the tab is not kept anywhere.
  Host.Calls.clear();
  LoginInfo.TabSource = 1;
  Host.Unsaved = {true, false, "", "Save tab settings changes?"};
  // A text of its own, so that it would stand out if it were stored in spite of the No.
  Host.TabsText = "[Tab1]\r\nTitle=Dropped\r\n";
  Dialogs.ClearCalls();
  Dialogs.SetMessageAnswer(mrNo);
  script.Then(choosePrivate);
  result = ShowOptionsDialog(*Host.PeopleTable);
  EXPECT_TRUE(asked());
  EXPECT_TRUE(result.TabSourceChanged);
  // Still the tab text from the Yes round: the source is switched and the private tabs already
  // stored stay as they were.
  EXPECT_EQ(StoredText("ADMIN", fldProfileInfo), "[Tab1]\r\nTitle=New tab\r\n");
  EXPECT_FALSE(Host.Called("SaveTabsToFile"));
  Dialogs.SetMessageAnswer(mrNone);
}

TEST_F(UserOptionsTest, DefaultsForAllUsersComeFromTheSystemGroupOnly) {
  TDialogScript script;
  // The default buttons write to the shared settings at once. The step ends with Cancel, so
  // nothing found in the file afterwards can come from OK.
  script.Then([&](QDialog& d) {
    auto& form = static_cast<TOptsForm&>(d);
    form.SelectPage(opMailSetup);
    auto* grid = Find<TInfoGrid>(d, "InfoGrid");
    EXPECT_EQ(grid->Cell(2, 1).toStdString(), "Disabled");   // no server for all users
    Find<QCheckBox>(d, "MailPrivateCheck")->setChecked(true);
    Find<QComboBox>(d, "MailTypeCombo")->setCurrentIndex(2);
    // The space makes it no host name. The refusal shows one box and leaves the dialog usable, so
    // the next click with a good name succeeds.
    Find<QLineEdit>(d, "SMTPServerEdit")->setText("bad host");
    Find<QPushButton>(d, "MailDefaultBtn")->click();   // refused: no host
    Find<QLineEdit>(d, "SMTPServerEdit")->setText("smtp.example.com");
    Find<QPushButton>(d, "MailDefaultBtn")->click();
    // The grid shows the settings for all users and has to follow the button without the page
    // being opened again.
    EXPECT_EQ(grid->Cell(0, 1).toStdString(), "SMTP Mail");
    EXPECT_EQ(grid->Cell(2, 1).toStdString(), "smtp.example.com");
    form.SelectPage(opTemplates);
    // One grid serves both pages: choosing a page moves it into that page's host widget, so the
    // pointer found earlier is still good.
    EXPECT_EQ(grid->parentWidget()->objectName().toStdString(), "TemplateInfoHost");
    Find<QCheckBox>(d, "TemplatePrivateCheck")->setChecked(true);
    Find<QComboBox>(d, "NotifyTemplateCombo")->setCurrentText("Plain.txt");
    EXPECT_FALSE(Find<QCheckBox>(d, "NotifyAttachCheck")->isEnabled());   // not an HTML template
    // Writes the template choices for all users, the plain text one among them.
    Find<QPushButton>(d, "TemplateDefaultBtn")->click();
    return int(mrCancel);
  });
  ShowOptionsDialog(*Host.PeopleTable);
  // The one box is from the bad host; the two good clicks ask and report nothing.
  EXPECT_EQ(BoxCaptions(), (std::vector<std::string>{"Invalid SMTP Server"}));
  TIniMemo reader(SettingsFile);
  EXPECT_EQ(reader.ReadString("Mail", "MailType", ""), "2");
  EXPECT_EQ(reader.ReadString("Mail", "SMTPServer", ""), "smtp.example.com");
  EXPECT_EQ(reader.ReadString("Templates", "NotifyTemplate", ""), "Plain.txt");

  // The shared settings exist by now, but a User may not replace them.
  LogIn("ann", "User");
  script.Then([&](QDialog& d) {
    EXPECT_FALSE(Find<QPushButton>(d, "MailDefaultBtn")->isEnabled());
    EXPECT_FALSE(Find<QPushButton>(d, "TemplateDefaultBtn")->isEnabled());
    return int(mrCancel);
  });
  ShowOptionsDialog(*Host.PeopleTable);
}

// The Notices page's buttons show whole at the dialog's own size, also with
// a larger font: none is narrower than its caption needs or reaches past the page.
TEST_F(UserOptionsTest, NoticeButtonsShowWholeAtTheDialogsOwnSize) {
  TDialogScript script;
  script.Then([&](QDialog& d) {
    // 0 stands for the dialog's font as it is; 14 is then set on the same open dialog, so the
    // second round also tests that the layout follows a change of font.
    for (const int points : {0, 14}) {
      if (points) {
        QFont font = d.font();
        font.setPointSize(points);
        d.setFont(font);
      }
      static_cast<TOptsForm&>(d).SelectPage(opNotices);
      // A new page or font takes effect on the layout through pending events; sizes read before
      // these have run would be the old ones.
      SettleEvents();
      QWidget* page = Find<QWidget>(d, "NotifPage");
      for (const char* name : {"NewRuleBtn", "ModifyRuleBtn", "RemoveRuleBtn", "MoveUpBtn", "MoveDownBtn"}) {
        auto* button = Find<QPushButton>(d, name);
        SCOPED_TRACE(std::string(name) + " at " + std::to_string(points) + " points");
        // The size hint is the width that the caption needs in the current font.
        EXPECT_GE(button->width(), button->sizeHint().width());
        EXPECT_GE(button->x(), 0);
        // QRect::right() is the last column inside the button, x + width - 1, so in a page 400
        // wide the highest value allowed is 399.
        EXPECT_LE(button->geometry().right(), page->width() - 1);
      }
    }
    return int(mrCancel);
  });
  EXPECT_EQ(ShowOptionsDialog(*Host.PeopleTable).ModalResult, mrCancel);
}

// The first page as a person sees it (saved when KESTRO_SCREENSHOT_DIR is set).
TEST_F(UserOptionsTest, Screenshot) {
  // Null when the variable is not set. The dialog is opened and cancelled all the same, but no
  // picture is saved.
  const char* folder = std::getenv("KESTRO_SCREENSHOT_DIR");
  TDialogScript script;
  script.Then([&](QDialog& d) {
    Find<QLineEdit>(d, "NewPasswordEdit")->setText("abc");
    // Lets the dialog finish its layout and painting before it is grabbed.
    SettleEvents();
    if (folder) {
      d.grab().save(QString::fromStdString(std::string(folder) + "/options.png"));
      static_cast<TOptsForm&>(d).SelectPage(opNotices);
      SettleEvents();
      d.grab().save(QString::fromStdString(std::string(folder) + "/options-notices.png"));
    }
    return int(mrCancel);
  });
  EXPECT_EQ(ShowOptionsDialog(*Host.PeopleTable).ModalResult, mrCancel);
}

}   // namespace
