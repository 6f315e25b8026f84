// KestroWebControl's window, offscreen: what it shows of Kestroweb.ini and
// KestroSys.ini, and exactly what Apply writes to them.
#include "../Screenshots.h"
#include "control/WebControl.h"

#include "../engine/EngineTestFolder.h"
#include "data/DBIutils.h"
#include "data/IniMemo.h"
#include "platform/DialogService.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

// The entries of a section, sorted: where a write put a key does not matter.
std::vector<std::string> Entries(const std::string& fileName, const std::string& section) {
  // Comparing a whole section as "key=value" lines catches a key that was lost or added as well as
  // a wrong value.
  TIniMemo ini(fileName);
  TStringList list;
  ini.ReadSectionValues(section, list);
  std::vector<std::string> lines;
  for (int i = 0; i < list.Count(); ++i) lines.push_back(list[i]);
  std::sort(lines.begin(), lines.end());
  return lines;
}

// The extension directory is a KestroWeb folder inside the Kestro directory, the layout in which
// the parent serves as the default server path. Kestroweb.ini is not created here; each test
// writes the content it needs before it builds a form.
class WebControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallDialogService(&Dialogs);
    Kestro = Folder.Sub("kestro");
    Extension = Folder.Sub("kestro/KestroWeb");
    // Makes the folder count as a Kestro directory and gives the mail field a known value to show.
    std::ofstream(SystemIni()) << "[Settings]\nDatabasePath=Database\n[Mail]\nSMTPServer=mail.example.com\n";
    // The window checks for this file when it shows and closes without it; the content does not
    // matter to these tests.
    std::ofstream(Extension + "/libkestroweb.so") << "the library the host loads";
  }
  // The service points into this fixture, so it is withdrawn before the member goes away.
  void TearDown() override { InstallDialogService(nullptr); }
  std::string Ini() const { return Extension + "/Kestroweb.ini"; }
  std::string SystemIni() const { return Kestro + "/KestroSys.ini"; }
  // Captions of the message boxes alone, in the order asked since the last ClearCalls(). An exact
  // comparison with this list also proves that no further box came up.
  std::vector<std::string> Boxes() const {
    std::vector<std::string> captions;
    for (const auto& call : Dialogs.Calls())
      if (call.Dialog == "MessageBox") captions.push_back(call.Caption);
    return captions;
  }
  std::string Shown(const QLineEdit* edit) const { return edit->text().toStdString(); }

  TEngineTestFolder Folder;
  std::string Kestro, Extension;
  TNullDialogService Dialogs;
};

TEST_F(WebControlTest, AKestroWebFolderShowsItsParentAndApplyingItUnchangedWritesAnEmptyServerPath) {
  // No ContextLife, UseSampleDB or Level is given, so the form has to fill these in. WebPath,
  // UseSQL, OneStream, CheckInterval, FilePath and ForceDump have no field checked here and must
  // survive Apply untouched.
  std::ofstream(Ini()) << "[Settings]\nServerPath=\nWebPath=/kw\nUseSQL=1\nOneStream=1\nCheckInterval=500\n"
                          "FilePath=/x/\n[Trace]\nForceDump=1\n";
  const std::string systemBefore = ReadWholeFile(SystemIni());
  TWebControlForm form(Extension);
  form.show();
  EXPECT_TRUE(form.Started());
  EXPECT_EQ(form.windowTitle().toStdString(), WebControlCaption);
  EXPECT_GE(form.width(), 600);
  EXPECT_GE(form.height(), 440);
  const std::vector<std::string> pages = {" Paths ", "Sessions", "Mail Settings", " Debug Settings "};
  ASSERT_EQ(form.Pages->count(), 4);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(form.Pages->tabText(i).toStdString(), pages[i]);
  EXPECT_EQ(form.Pages->currentIndex(), 0);

  EXPECT_EQ(Shown(form.LibraryPathEdit), Extension + "/libkestroweb.so");
  // The empty ServerPath in the file stands for the parent of the KestroWeb folder, and the field
  // shows that directory written out.
  EXPECT_EQ(Shown(form.ServerPathEdit), Kestro + "/");
  EXPECT_TRUE(form.ServerPathEdit->isReadOnly());
  EXPECT_TRUE(form.SMTPEdit->isEnabled());
  EXPECT_EQ(Shown(form.SMTPEdit), "mail.example.com");
  EXPECT_EQ(form.TimeoutSpin->value(), 10);   // what the extension uses without a key
  // No [Trace] Level: the extension traces errors, and so the list says.
  EXPECT_EQ(form.TraceCombo->currentText().toStdString(), "Trace Errors Only");
  EXPECT_TRUE(form.ProductionBtn->isChecked());
  // Values filled in for missing keys do not count as changes, so a freshly opened window has
  // nothing to apply.
  EXPECT_FALSE(form.ApplyBtn->isEnabled());
  EXPECT_TRUE(Boxes().empty());

  // Each field switches Apply on, and back off when undone.
  form.SMTPEdit->setText("other");
  EXPECT_TRUE(form.ApplyBtn->isEnabled());
  form.SMTPEdit->setText("mail.example.com");
  EXPECT_FALSE(form.ApplyBtn->isEnabled());
  form.TimeoutSpin->setValue(11);
  EXPECT_TRUE(form.ApplyBtn->isEnabled());
  form.TimeoutSpin->setValue(10);
  EXPECT_FALSE(form.ApplyBtn->isEnabled());
  // The list index is the stored level plus one: index 0 is Level=-1, index 1 is Level=0, and so
  // on.
  form.TraceCombo->setCurrentIndex(0);   // "No Tracing": asks nothing
  EXPECT_TRUE(form.ApplyBtn->isEnabled());

  QTest::mouseClick(form.ApplyBtn, Qt::LeftButton);
  EXPECT_TRUE(Boxes().empty());
  EXPECT_TRUE(form.isVisible());   // Apply leaves the window open
  EXPECT_FALSE(form.ApplyBtn->isEnabled());
  // ContextLife=10 and UseSampleDB=0 are new in the file although neither was edited: Apply writes
  // the shown values, not just the changed ones. ServerPath goes back as empty because the field
  // still names the default directory.
  EXPECT_EQ(Entries(Ini(), "Settings"),
            (std::vector<std::string>{"CheckInterval=500", "ContextLife=10", "FilePath=/x/", "OneStream=1",
                                      "ServerPath=", "UseSQL=1", "UseSampleDB=0", "WebPath=/kw"}));
  EXPECT_EQ(Entries(Ini(), "Trace"), (std::vector<std::string>{"ForceDump=1", "Level=-1"}));
  EXPECT_EQ(ReadWholeFile(SystemIni()), systemBefore);   // the same server written back
  EXPECT_EQ(form.TraceCombo->currentText().toStdString(), "No Tracing");
}

TEST_F(WebControlTest, TheDefaultKestroDirectory) {
  // Its parent has no KestroSys.ini, so the folder name KestroWeb alone is not enough to select
  // the parent.
  const std::string plain = Folder.Sub("plain/KestroWeb");
  const std::string lower = Folder.Sub("kestro/kestroweb");
  const std::string web = Folder.Sub("kestro/Web");
  const struct {
    std::string Folder, Expected;
  } cases[] = {
      {Extension, Kestro + "/"}, {Extension + "/", Kestro + "/"},
      {lower, Kestro + "/"},    // the name compared without regard to case
      {plain, plain + "/"},     // the parent is no Kestro directory
      {web, web + "/"},         // another name
      {Kestro, Kestro + "/"},   // installed in the Kestro directory itself
  };
  // The result ends in exactly one "/" whether or not the input had one. Where the parent does not
  // qualify, the folder itself is returned.
  for (const auto& c : cases) EXPECT_EQ(DefaultKestroDirectory(c.Folder), c.Expected) << c.Folder;
}

TEST_F(WebControlTest, AnotherDirectoryIsWrittenWithItsSlashAndTheMailServerGoesToItsSystemFile) {
  const std::string other = Folder.Sub("other");
  std::ofstream(other + "/KestroSys.ini") << "[Mail]\nSMTPServer=old.example.com\nPort=25\n";
  // The blanks around the path are part of the case: the field shows the directory without them.
  // Level=-1 keeps the tracing question from interrupting Apply.
  std::ofstream(Ini()) << "[Settings]\nServerPath=  " << other << "  \nContextLife=30\n[Trace]\nLevel=-1\n";
  TWebControlForm form(Extension);
  form.show();
  // Shown as stored, without a slash; the slash is added by Apply, and the field then shows it
  // too.
  EXPECT_EQ(Shown(form.ServerPathEdit), other);
  EXPECT_EQ(Shown(form.SMTPEdit), "old.example.com");
  EXPECT_EQ(form.TimeoutSpin->value(), 30);
  form.SMTPEdit->setText("");   // stops the mail notifications
  ASSERT_TRUE(form.ApplySettings());
  EXPECT_EQ(TIniMemo(Ini()).ReadString("Settings", "ServerPath", "?"), other + "/");
  // The mail server goes to the KestroSys.ini of the directory named in the form, and Port=25
  // beside it is kept. The next check shows that the file in the parent of the extension is left
  // alone.
  EXPECT_EQ(Entries(other + "/KestroSys.ini", "Mail"), (std::vector<std::string>{"Port=25", "SMTPServer="}));
  EXPECT_EQ(Entries(SystemIni(), "Mail"), (std::vector<std::string>{"SMTPServer=mail.example.com"}));
  EXPECT_EQ(Shown(form.ServerPathEdit), other + "/");
  EXPECT_FALSE(form.ApplyBtn->isEnabled());

  // The default directory typed out in full is written empty, whatever its case.
  const std::string upper = Folder.Sub("KESTRO");
  std::ofstream(Ini()) << "[Settings]\nServerPath=" << Kestro << "\n[Trace]\nLevel=-1\n";
  // This directory needs its own KestroSys.ini to be accepted, since on a case-sensitive file
  // system KESTRO and kestro are two directories.
  std::ofstream(upper + "/KestroSys.ini") << "[Mail]\n";
  TWebControlForm second(Extension);
  second.show();
  // The field is read-only for typing, but setText() still works, which is how the tests put a
  // path there.
  second.ServerPathEdit->setText(QString::fromStdString(upper));
  ASSERT_TRUE(second.ApplySettings());
  // KESTRO and the default kestro differ in letter case alone, so they compare as equal and the
  // empty default is stored.
  EXPECT_EQ(TIniMemo(Ini()).ReadString("Settings", "ServerPath", "?"), "");
}

// The mail server is judged as the options' Mail page judges it: a port
// above 65535, or a text that is no host, is refused by its label with the
// typing kept and nothing written.
TEST_F(WebControlTest, AMailServerThatCannotBeReachedIsRefusedByItsLabel) {
  // With tracing off, the refusal of the mail server is the one box that can be expected below.
  std::ofstream(Ini()) << "[Settings]\nServerPath=" << Kestro << "/\n[Trace]\nLevel=-1\n";
  const std::string before = ReadWholeFile(SystemIni());
  // Port 99999 lies above 65535, "mail example" has a blank inside the host name, and port 0 lies
  // below the lowest one accepted.
  for (const char* typed : {"localhost:99999", "mail example", "host:0"}) {
    Dialogs.ClearCalls();
    TWebControlForm form(Extension);
    form.show();
    form.SMTPEdit->setText(typed);
    EXPECT_FALSE(form.ApplySettings()) << typed;
    EXPECT_EQ(Boxes(), std::vector<std::string>{"Invalid SMTP Server"}) << typed;
    // Guards the back() calls that follow, which need a list that is not empty.
    ASSERT_FALSE(Dialogs.Calls().empty());
    // rfind with position 0 can match at the start alone, so this tests the beginning of the
    // message and leaves the rest of its wording open.
    EXPECT_EQ(Dialogs.Calls().back().Text.rfind("SMTP Server Name does not take \"" + std::string(typed) + "\"", 0), 0u)
        << Dialogs.Calls().back().Text;
    EXPECT_EQ(Shown(form.SMTPEdit), typed);
    EXPECT_EQ(ReadWholeFile(SystemIni()), before) << typed;
  }
  TWebControlForm form(Extension);
  form.show();
  // A host with a port in range is accepted, and the text is stored whole under SMTPServer rather
  // than split into two keys.
  form.SMTPEdit->setText("mail.example.com:2525");
  EXPECT_TRUE(form.ApplySettings());
  EXPECT_EQ(Entries(SystemIni(), "Mail"), (std::vector<std::string>{"SMTPServer=mail.example.com:2525"}));
}

TEST_F(WebControlTest, AWrongKestroDirectoryWritesNothing) {
  std::ofstream(Ini()) << "[Settings]\nServerPath=" << Kestro << "/\nUseSampleDB=0\n";
  const std::string before = ReadWholeFile(Ini());
  const std::string systemBefore = ReadWholeFile(SystemIni());
  const std::string notKestro = Folder.Sub("elsewhere");
  // An existing directory without KestroSys.ini, no path, a relative path, a file instead of a
  // directory, and a directory that does not exist.
  const std::string cases[] = {notKestro, "", "relative/kestro", SystemIni(), Folder.Path() + "/missing"};
  for (const std::string& path : cases) {
    Dialogs.ClearCalls();
    TWebControlForm form(Extension);
    form.show();
    // Starts on the last page, so that index 0 after the refusal proves the form switched to the
    // page with the wrong field.
    form.Pages->setCurrentIndex(3);
    // A second pending change, this one bound for KestroSys.ini: the bad directory has to hold
    // back both files, not just Kestroweb.ini.
    form.SMTPEdit->setText("changed");
    form.ServerPathEdit->setText(QString::fromStdString(path));
    EXPECT_FALSE(form.ApplySettings()) << path;
    // The file has no Level, so tracing errors is selected and would raise its own question.
    // Seeing this box alone shows that the directory is checked before tracing is asked about.
    EXPECT_EQ(Boxes(), std::vector<std::string>{"Pelmora Kestro Not Found"}) << path;
    EXPECT_EQ(form.Pages->currentIndex(), 0) << path;   // the Paths page shown
    EXPECT_EQ(ReadWholeFile(Ini()), before) << path;
    EXPECT_EQ(ReadWholeFile(SystemIni()), systemBefore) << path;
  }
  // A directory in the file without KestroSys.ini: the mail field is off and empty.
  std::ofstream(Ini()) << "[Settings]\nServerPath=" << notKestro << "/\n";
  TWebControlForm form(Extension);
  form.show();
  // There is no system file to read the mail server from or write it to, so the field takes no
  // input.
  EXPECT_FALSE(form.SMTPEdit->isEnabled());
  EXPECT_EQ(Shown(form.SMTPEdit), "");
}

TEST_F(WebControlTest, TracingAsksFirstAndWritesTheLevel) {
  // Level is the text expected in the file, the list index less one: index 3 gives "2". An empty
  // Level marks the case where Apply is refused.
  const struct {
    int Index;
    int Answer;
    bool Asked;
    std::string Level;   // written, or "" when nothing is
  } cases[] = {
      {0, mrNone, false, "-1"},   // "No Tracing"
      {1, mrNo, true, ""},        // "Trace Errors Only", answered No
      {1, mrYes, true, "0"},    {2, mrYes, true, "1"}, {3, mrYes, true, "2"},
  };
  for (const auto& c : cases) {
    // Written anew for each case, because the accepted ones leave another level and timeout
    // behind.
    std::ofstream(Ini()) << "[Settings]\nContextLife=20\n[Trace]\nLevel=-1\n";
    const std::string before = ReadWholeFile(Ini());
    Dialogs.ClearCalls();
    Dialogs.SetMessageAnswer(c.Answer);
    TWebControlForm form(Extension);
    form.show();
    form.TraceCombo->setCurrentIndex(c.Index);
    // An unrelated change that shares the fate of the level: No must hold it back, and the other
    // cases must store it as 25.
    form.TimeoutSpin->setValue(25);
    // ApplySettings() reports false just for the case answered No, where Level is empty.
    EXPECT_EQ(form.ApplySettings(), !c.Level.empty()) << c.Index;
    EXPECT_EQ(Boxes(), c.Asked ? std::vector<std::string>{"Debug Enabled"} : std::vector<std::string>{}) << c.Index;
    if (c.Asked) {
      const TDialogCall call = Dialogs.Calls().front();
      EXPECT_EQ(call.Text,
                "Debug tracing will be enabled into the trace.txt file.\nAre you sure you want to continue?");
      // The buttons are compared exactly, so the box offers Yes and No and nothing else.
      EXPECT_EQ(call.Buttons, mbYes | mbNo);
    }
    if (c.Level.empty()) {
      EXPECT_EQ(ReadWholeFile(Ini()), before) << c.Index;
      // After a No the edits are still in the window and still differ from the file, so Apply can
      // be tried again.
      EXPECT_TRUE(form.ApplyBtn->isEnabled());
    } else {
      TIniMemo ini(Ini());
      EXPECT_EQ(ini.ReadString("Trace", "Level", "?"), c.Level) << c.Index;
      EXPECT_EQ(ini.ReadString("Settings", "ContextLife", "?"), "25") << c.Index;
    }
  }
  Dialogs.SetMessageAnswer(mrNone);
}

TEST_F(WebControlTest, TheTraceListShowsTheFilesLevel) {
  // A missing level and one that is no number both show as "Trace Errors Only", the same as
  // Level=0.
  const struct {
    std::string Line;
    std::string Item;
  } cases[] = {
      {"", "Trace Errors Only"},    {"Level=-1\n", "No Tracing"},   {"Level=0\n", "Trace Errors Only"},
      {"Level=1\n", "Trace Calls"}, {"Level=2\n", "Trace Verbose"}, {"Level=x\n", "Trace Errors Only"},
  };
  for (const auto& c : cases) {
    std::ofstream(Ini()) << "[Trace]\n" << c.Line;
    TWebControlForm form(Extension);
    form.show();
    EXPECT_EQ(form.TraceCombo->currentText().toStdString(), c.Item) << c.Line;
    // Holds for the missing and the unreadable level too: the item chosen in their place counts as
    // the loaded state.
    EXPECT_FALSE(form.ApplyBtn->isEnabled()) << c.Line;
  }
}

TEST_F(WebControlTest, TheTimeoutField) {
  // The field runs from 5 to 60. A stored 90 is shown as 60 and a stored 2 as 5, while a missing
  // or unreadable value becomes 10.
  const struct {
    std::string Stored;   // the file's ContextLife line
    int Shown;
    std::string Typed;   // "" leaves the field alone; "-" empties it
    std::string Written;
  } cases[] = {
      {"", 10, "", "10"},
      {"ContextLife=abc\n", 10, "", "10"},
      {"ContextLife=90\n", 60, "", "60"},
      {"ContextLife=2\n", 5, "", "5"},
      {"ContextLife=45\n", 45, "-", "10"},   // no number writes what the extension uses
      {"ContextLife=45\n", 45, "x7", "10"},
      {"ContextLife=45\n", 45, " 33 ", "33"},
  };
  for (const auto& c : cases) {
    std::ofstream(Ini()) << "[Trace]\nLevel=-1\n[Settings]\n" << c.Stored;
    TWebControlForm form(Extension);
    form.show();
    EXPECT_EQ(form.TimeoutSpin->value(), c.Shown) << c.Stored;
    // A value brought into range does not count as a change, even though 90 in the file and 60 in
    // the field differ.
    EXPECT_FALSE(form.ApplyBtn->isEnabled()) << c.Stored;
    if (!c.Typed.empty()) {
      // Goes through the spin box's inner line edit, since setValue() takes a number and cannot
      // leave the field empty or holding "x7".
      auto* text = form.TimeoutSpin->findChild<QLineEdit*>();
      ASSERT_NE(text, nullptr);
      text->setText(c.Typed == "-" ? QString() : QString::fromStdString(c.Typed));
      EXPECT_TRUE(form.ApplyBtn->isEnabled()) << c.Typed;   // no number counts as 0
    }
    // Called directly because the button is disabled in the cases without typing; Apply still
    // writes the value shown, so ContextLife=90 becomes 60.
    ASSERT_TRUE(form.ApplySettings());
    EXPECT_EQ(TIniMemo(Ini()).ReadString("Settings", "ContextLife", "?"), c.Written) << c.Stored << c.Typed;
  }
  // The arrows wrap at both ends.
  TWebControlForm form(Extension);
  form.show();
  // One step up from the maximum 60 lands on the minimum 5, and one step down from there returns
  // to 60.
  form.TimeoutSpin->setValue(60);
  form.TimeoutSpin->stepUp();
  EXPECT_EQ(form.TimeoutSpin->value(), 5);
  form.TimeoutSpin->stepDown();
  EXPECT_EQ(form.TimeoutSpin->value(), 60);
}

TEST_F(WebControlTest, TheDatabaseButtonsNeedTheSampleDatabase) {
  // Folder stands for Sample/Database and File for Sample.ini, both inside the Kestro directory.
  // The buttons are enabled in the last case alone, where both exist.
  const struct {
    bool Folder, File, Enabled;
  } cases[] = {{false, false, false}, {true, false, false}, {false, true, false}, {true, true, true}};
  for (const auto& c : cases) {
    // Clears what the previous case created, so that each case has exactly the parts it lists.
    fs::remove_all(Kestro + "/Sample");
    fs::remove(Kestro + "/Sample.ini");
    if (c.Folder) fs::create_directories(Kestro + "/Sample/Database");
    if (c.File) std::ofstream(Kestro + "/Sample.ini") << "[Settings]\n";
    std::ofstream(Ini()) << "[Settings]\nUseSampleDB=1\n[Trace]\nLevel=-1\n";
    TWebControlForm form(Extension);
    form.show();
    EXPECT_EQ(form.ProductionBtn->isEnabled(), c.Enabled);
    EXPECT_EQ(form.SampleBtn->isEnabled(), c.Enabled);
    EXPECT_EQ(form.SampleBtn->isChecked(), c.Enabled);
    EXPECT_EQ(form.ProductionBtn->isChecked(), !c.Enabled);   // chosen when there is no sample
    // The file says UseSampleDB=1. With a sample database the form shows the same and Apply is
    // off; without one it falls back to production, which already is a change to save.
    EXPECT_EQ(form.ApplyBtn->isEnabled(), !c.Enabled);        // and that differs from the file
    if (c.Enabled) {
      // Moves the one case that shows the sample to production, so that every case ends by writing
      // "0".
      form.ProductionBtn->click();
      EXPECT_TRUE(form.ApplyBtn->isEnabled());
    }
    ASSERT_TRUE(form.ApplySettings());
    EXPECT_EQ(TIniMemo(Ini()).ReadString("Settings", "UseSampleDB", "?"), "0");
    EXPECT_TRUE(form.ProductionBtn->isChecked());
  }
}

TEST_F(WebControlTest, TheProgramEndsWithoutItsFilesOrOnANetworkFolder) {
  // No settings file.
  EXPECT_FALSE(CheckWebControlStart(Extension));
  // An assertion that stops the test, because front() on the next line needs at least one recorded
  // call.
  ASSERT_EQ(Boxes(), std::vector<std::string>{"File Not Found"});
  EXPECT_EQ(Dialogs.Calls().front().Text, "Cannot find: " + Ini() + ".\nThe program cannot continue.");

  // With it, on a local folder.
  std::ofstream(Ini()) << "[Settings]\n";
  Dialogs.ClearCalls();
  EXPECT_TRUE(CheckWebControlStart(Extension));
  EXPECT_TRUE(Boxes().empty());

  // On a network file system.
  const std::string mounts = Folder.Path() + "/mounts";
  // Two mounts: the root on ext4 and the Kestro directory on nfs4. The extension lies below both,
  // and the deeper mount has to decide. The canonical path resolves symbolic links, as a mount
  // table lists real paths.
  std::ofstream(mounts) << "/dev/root / ext4 rw 0 0\nserver:/export " << fs::canonical(Kestro).string()
                        << " nfs4 rw 0 0\n";
  SetMountTableFile(mounts);
  EXPECT_FALSE(CheckWebControlStart(Extension));
  // Undone before the next assertion, which would leave the test early if it failed and keep the
  // substitute table in place.
  SetMountTableFile("");
  ASSERT_EQ(Boxes(), std::vector<std::string>{"Cannot Run From Network"});
  EXPECT_EQ(Dialogs.Calls().front().Text,
            "You cannot run the KestroWebControl program from the network. \n\n"
            "You must run this program directly from the server.");

  // No library: the window says so when it shows, and closes.
  fs::remove(Extension + "/libkestroweb.so");
  Dialogs.ClearCalls();
  TWebControlForm form(Extension);
  form.show();
  // show() returns normally even though the start failed; Started() is what tells the caller.
  EXPECT_FALSE(form.Started());
  ASSERT_EQ(Boxes(), std::vector<std::string>{"File Not Found"});
  EXPECT_EQ(Dialogs.Calls().front().Text,
            "Cannot find: " + Extension + "/libkestroweb.so.\nThe program cannot continue.");
  // The window is checked after the event loop has had a turn, so a close queued while showing has
  // taken effect.
  QApplication::processEvents();
  EXPECT_FALSE(form.isVisible());
  EXPECT_EQ(form.result(), QDialog::Rejected);
}

TEST_F(WebControlTest, CancelClosesWithoutWriting) {
  std::ofstream(Ini()) << "[Settings]\nContextLife=20\n";
  const std::string before = ReadWholeFile(Ini());
  const std::string systemBefore = ReadWholeFile(SystemIni());
  TWebControlForm form(Extension);
  form.show();
  // One pending change for each file, so the comparisons below would notice a write to either of
  // them.
  form.TimeoutSpin->setValue(40);
  form.SMTPEdit->setText("changed");
  // A real click rather than a call to reject(), so the connection of the button is tested as
  // well.
  QTest::mouseClick(form.CancelBtn, Qt::LeftButton);
  EXPECT_EQ(form.result(), QDialog::Rejected);
  EXPECT_FALSE(form.isVisible());
  EXPECT_EQ(ReadWholeFile(Ini()), before);
  EXPECT_EQ(ReadWholeFile(SystemIni()), systemBefore);
  EXPECT_TRUE(Boxes().empty());
}

TEST_F(WebControlTest, Screenshot) {
  std::ofstream(Ini()) << "[Settings]\nServerPath=\nContextLife=15\n[Trace]\nLevel=1\n";
  TWebControlForm form(Extension);
  form.show();
  const char* names[] = {"paths", "sessions", "mail", "debug"};
  // The names follow the order of the tabs, so the index serves both lists; a page moved or added
  // needs the same change here.
  for (int i = 0; i < 4; ++i) {
    form.Pages->setCurrentIndex(i);
    // The newly chosen page has to be laid out and painted before its picture is taken.
    QApplication::processEvents();
    SaveScreenshot(form, std::string("kestrowebcontrol-") + names[i] + ".png");
  }
}

// The settings program starts on a folder "kestrodb install" made: the
// install links the web extension built beside it into KestroWeb.
TEST(WebControlFreshFolder, StartsOnAFolderTheInstallMade) {
  TEngineTestFolder folder;
  const std::string site = folder.Path() + "/site";
  QProcess install;
  // KESTRO_APPS_DIR is a string literal set by the build and joined with the program name at
  // compile time, so kestrodb must have been built before this test runs.
  install.start(QStringLiteral(KESTRO_APPS_DIR "/kestrodb"), {"install", QString::fromStdString(site)});
  // Allows two minutes; the default of QProcess is 30 seconds. On a timeout the test stops, as the
  // output and exit code would mean nothing yet.
  ASSERT_TRUE(install.waitForFinished(120000));
  const std::string output = install.readAllStandardOutput().toStdString();
  ASSERT_EQ(install.exitCode(), 0) << install.readAllStandardError().toStdString();
  const std::string extension = site + "/KestroWeb";
  const std::string library = extension + "/libkestroweb.so";
  EXPECT_NE(output.find("Web extension: " + library), std::string::npos) << output;
  // is_symlink looks at the link itself, while is_regular_file follows it. A link to a library
  // that is gone would pass the first check and fail the second.
  EXPECT_TRUE(fs::is_symlink(library));
  EXPECT_TRUE(fs::is_regular_file(library)) << "the link leads to the built extension";

  // There is no fixture here, so the service is installed by hand. It is declared outside the
  // inner block so that it outlives the form.
  TNullDialogService dialogs;
  InstallDialogService(&dialogs);
  EXPECT_TRUE(CheckWebControlStart(extension));
  {
    TWebControlForm form(extension);
    form.show();
    // Gives a close queued by a failed start the chance to happen; the window being visible
    // afterwards shows that there was none.
    QCoreApplication::processEvents();
    EXPECT_TRUE(form.Started());
    EXPECT_TRUE(form.isVisible());
    form.close();
  }
  // Other boxes are tolerated; just the report of a missing file would mean that the installed
  // folder is incomplete.
  for (const auto& call : dialogs.Calls()) EXPECT_NE(call.Caption, "File Not Found") << call.Text;
  InstallDialogService(nullptr);
}

}   // namespace
