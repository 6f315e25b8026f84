// Veskmctl's window, offscreen: what Veskmsg.ini holds after Apply.
#include "../Screenshots.h"
#include "control/VeskMsgControl.h"

#include "../engine/EngineTestFolder.h"
#include "data/IniMemo.h"
#include "platform/DialogService.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

// Each test gets a fresh pair of directories: an extension directory with a placeholder
// Veskmsg.dll, and a Kestro directory that passes as one because it holds KestroSys.ini.
// Veskmsg.ini is left out on purpose, so a test that needs stored settings writes the file before
// it builds the form.
class VeskMsgControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must be in place before a form can ask anything: message boxes and folder choices are then
    // recorded and answered from preset values instead of waiting for a user.
    InstallDialogService(&Dialogs);
    Extension = Folder.Sub("extension");
    Kestro = Folder.Sub("kestro");
    std::ofstream(Kestro + "/KestroSys.ini") << "[Settings]\n";
    std::ofstream(Extension + "/Veskmsg.dll") << "not built here";
  }
  // The installed pointer leads to a member of this fixture, so it is withdrawn before the fixture
  // is destroyed.
  void TearDown() override { InstallDialogService(nullptr); }
  std::string Ini() const { return Extension + "/Veskmsg.ini"; }
  // Captions of the message boxes in the order they were asked, since the last ClearCalls().
  // Folder choices are recorded in the same list and are skipped here.
  std::vector<std::string> Boxes() const {
    std::vector<std::string> captions;
    for (const auto& call : Dialogs.Calls())
      if (call.Dialog == "MessageBox") captions.push_back(call.Caption);
    return captions;
  }

  TEngineTestFolder Folder;
  std::string Extension, Kestro;
  TNullDialogService Dialogs;
};

TEST_F(VeskMsgControlTest, ShowsTheFileAndAppliesOnlyChanges) {
  std::ofstream(Ini()) << "[Settings]\nServerPath=" << Kestro << "/\nWebPath=/web/alt\nDebug=0\n";
  TVeskControlForm form(Extension);
  form.show();
  EXPECT_EQ(form.windowTitle().toStdString(), VeskmctlCaption);
  EXPECT_EQ(form.LibraryPathEdit->text().toStdString(), Extension + "/Veskmsg.dll");
  EXPECT_EQ(form.ServerPathEdit->text().toStdString(), Kestro + "/");
  EXPECT_EQ(form.WebPathEdit->text().toStdString(), "/web/alt");
  EXPECT_FALSE(form.DebugBox->isChecked());
  // Both Veskmsg.dll and Veskmsg.ini exist in this test, so there is nothing to report and the
  // label stays hidden.
  EXPECT_TRUE(form.MissingFiles().empty());
  EXPECT_TRUE(form.MissingLabel->isHidden());
  EXPECT_TRUE(form.InfoMemo->toPlainText().contains(
      "controls the Veskmsg.dll that posts Work Requests for Pelmora Kestro Pavlet"));
  EXPECT_FALSE(form.HelpBtn->isEnabled());   // no help file ships
  // Nothing changed: Apply is disabled; a change and its undo switch it.
  EXPECT_FALSE(form.ApplyBtn->isEnabled());
  // Apply follows a comparison with the loaded values, not a "was touched" flag: "/web/alt" to ""
  // enables it, and typing "/web/alt" again disables it.
  form.WebPathEdit->setText("");
  EXPECT_TRUE(form.ApplyBtn->isEnabled());
  form.WebPathEdit->setText("/web/alt");
  EXPECT_FALSE(form.ApplyBtn->isEnabled());
  form.DebugBox->setChecked(true);
  EXPECT_TRUE(form.ApplyBtn->isEnabled());
  form.DebugBox->setChecked(false);
  EXPECT_FALSE(form.ApplyBtn->isEnabled());

  // A directory typed without its trailing "/" is stored with one; unchecked
  // debug asks nothing.
  form.ServerPathEdit->setText(QString::fromStdString(Kestro));
  form.WebPathEdit->setText("");
  QTest::mouseClick(form.ApplyBtn, Qt::LeftButton);
  EXPECT_TRUE(Boxes().empty());
  // A successful Apply also closes the dialog as accepted, unlike Cancel, which ends it as
  // rejected.
  EXPECT_EQ(form.result(), QDialog::Accepted);
  EXPECT_FALSE(form.isVisible());
  // Read back from disk, so these checks cover the file rather than the fields of the form.
  TVeskmsgSettings stored = ReadVeskmsgSettings(Ini());
  EXPECT_EQ(stored.ServerPath, Kestro + "/");
  EXPECT_EQ(stored.WebPath, "");
  EXPECT_FALSE(stored.Debug);
}

TEST_F(VeskMsgControlTest, CheckingDebugAsksBeforeWriting) {
  std::ofstream(Ini()) << "[Settings]\nServerPath=" << Kestro << "/\n";
  // The whole text is kept, so that even a reordered key or a changed line break would show up as
  // a write.
  const std::string before = ReadWholeFile(Ini());
  {
    TVeskControlForm form(Extension);
    form.show();
    form.DebugBox->setChecked(true);
    // The answer has to be set before ApplySettings(), because the box is asked and answered
    // inside that call.
    Dialogs.SetMessageAnswer(mrNo);
    EXPECT_FALSE(form.ApplySettings());
    EXPECT_EQ(Boxes(), std::vector<std::string>{"Debug Enabled"});
    EXPECT_EQ(ReadWholeFile(Ini()), before);   // No writes nothing
    EXPECT_TRUE(form.isVisible());
  }
  // Drops the box of the first form; otherwise Boxes() would hold "Debug Enabled" twice below.
  Dialogs.ClearCalls();
  TVeskControlForm form(Extension);
  form.show();
  form.DebugBox->setChecked(true);
  Dialogs.SetMessageAnswer(mrYes);
  EXPECT_TRUE(form.ApplySettings());
  EXPECT_EQ(Boxes(), std::vector<std::string>{"Debug Enabled"});
  EXPECT_TRUE(ReadVeskmsgSettings(Ini()).Debug);
  // Looks at the raw text as well: a checked box has to be stored as "1", not just as something
  // the settings reader takes for true.
  TIniMemo ini(Ini());
  EXPECT_EQ(ini.ReadString("Settings", "Debug", ""), "1");
}

TEST_F(VeskMsgControlTest, AWrongOrEmptyKestroDirectoryWritesNothing) {
  std::ofstream(Ini()) << "[Settings]\nServerPath=" << Kestro << "/\nWebPath=x\n";
  const std::string before = ReadWholeFile(Ini());
  std::string notKestro = Folder.Sub("elsewhere");
  // In order: an existing directory without KestroSys.ini, no path, a relative path, a file
  // instead of a directory, and a directory that does not exist.
  const std::string cases[] = {notKestro, "", "relative/kestro", Kestro + "/KestroSys.ini", Folder.Path() + "/missing"};
  for (const std::string& path : cases) {
    Dialogs.ClearCalls();
    TVeskControlForm form(Extension);
    form.show();
    QApplication::setActiveWindow(&form);
    // Focus starts in another field, so finding it in ServerPathEdit afterwards proves that the
    // refusal moved it there.
    form.WebPathEdit->setFocus();
    form.ServerPathEdit->setText(QString::fromStdString(path));
    EXPECT_FALSE(form.ApplySettings()) << path;
    EXPECT_EQ(Boxes(), std::vector<std::string>{"Pelmora Kestro Not Found"}) << path;
    EXPECT_TRUE(form.ServerPathEdit->hasFocus()) << path;
    EXPECT_EQ(ReadWholeFile(Ini()), before) << path;
  }
  // The name of the settings file is found whatever its letter case.
  fs::rename(Kestro + "/KestroSys.ini", Kestro + "/kestrosys.INI");
  EXPECT_TRUE(IsKestroDirectory(Kestro));
  EXPECT_TRUE(IsKestroDirectory(Kestro + "/"));
}

TEST_F(VeskMsgControlTest, MissingExtensionFilesAreShownNeverFatal) {
  // Veskmsg.ini was not written either, which makes two missing files.
  fs::remove(Extension + "/Veskmsg.dll");
  TVeskControlForm form(Extension);
  form.show();
  ASSERT_EQ(form.MissingFiles().size(), 2u);
  EXPECT_FALSE(form.MissingLabel->isHidden());
  EXPECT_TRUE(
      form.MissingLabel->text().contains(QString::fromStdString("Cannot find: " + Extension + "/Veskmsg.dll.")));
  EXPECT_TRUE(
      form.MissingLabel->text().contains(QString::fromStdString("Cannot find: " + Extension + "/Veskmsg.ini.")));
  EXPECT_TRUE(Boxes().empty());   // no box, no refusal to start
  EXPECT_TRUE(form.ServerPathEdit->text().isEmpty());
  // Without a settings file the empty fields are the loaded state, so there is no change to apply
  // yet.
  EXPECT_FALSE(form.ApplyBtn->isEnabled());
  // Apply creates the settings file.
  form.ServerPathEdit->setText(QString::fromStdString(Kestro + "/"));
  form.WebPathEdit->setText("/alt");
  // The library is still missing here; that does not keep the settings from being written.
  EXPECT_TRUE(form.ApplySettings());
  TVeskmsgSettings stored = ReadVeskmsgSettings(Ini());
  EXPECT_EQ(stored, (TVeskmsgSettings{Kestro + "/", "/alt", false}));
}

TEST_F(VeskMsgControlTest, BrowseWorksOnlyFromTheDirectoryFieldAndKeepsItsFocus) {
  TVeskControlForm form(Extension);
  form.show();
  QApplication::setActiveWindow(&form);
  // A widget reports focus only while its window is active, and the state of Browse depends on
  // that focus, so the test stops here if activation fails.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
  form.WebPathEdit->setFocus();
  EXPECT_FALSE(form.BrowseBtn->isEnabled());
  form.ServerPathEdit->setFocus();
  EXPECT_TRUE(form.BrowseBtn->isEnabled());
  // If the button took focus when clicked, ServerPathEdit would lose it and Browse would be
  // disabled by its own click.
  EXPECT_EQ(form.BrowseBtn->focusPolicy(), Qt::NoFocus);

  // The click reaches the enabled button; the folder chosen replaces the field.
  Dialogs.SetFileAnswer(Kestro);
  QTest::mouseClick(form.BrowseBtn, Qt::LeftButton);
  // The dialog answered without a trailing "/", so the slash was added when the field was filled.
  EXPECT_EQ(form.ServerPathEdit->text().toStdString(), Kestro + "/");
  EXPECT_TRUE(form.ServerPathEdit->hasFocus());
  EXPECT_TRUE(form.BrowseBtn->isEnabled());
  bool asked = false;
  for (const auto& call : Dialogs.Calls())
    if (call.Dialog == "SelectFolder") asked = call.Caption == "Pelmora Kestro Directory";
  EXPECT_TRUE(asked);
  // Cancelled: the field stays.
  Dialogs.SetFileAnswer(std::nullopt);
  QTest::mouseClick(form.BrowseBtn, Qt::LeftButton);
  EXPECT_EQ(form.ServerPathEdit->text().toStdString(), Kestro + "/");

  // Cancel closes without writing.
  QTest::mouseClick(form.CancelBtn, Qt::LeftButton);
  EXPECT_EQ(form.result(), QDialog::Rejected);
  // The field was changed by Browse before the Cancel, yet no settings file has appeared.
  EXPECT_FALSE(fs::exists(Ini()));
}

TEST_F(VeskMsgControlTest, Screenshot) {
  std::ofstream(Ini()) << "[Settings]\nServerPath=/srv/kestro/\nWebPath=\nDebug=1\n";
  TVeskControlForm form(Extension);
  form.show();
  // Lets pending layout and paint events run, so the picture shows the finished window.
  QApplication::processEvents();
  SaveScreenshot(form, "veskmctl.png");
}

}   // namespace
