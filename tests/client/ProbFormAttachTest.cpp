// The Attachments page of the work-request window: linked and copied files
// attached through "Create Attachment", listed, opened (a copy written
// privately first) and deleted; dropped files; the refusals; the rights.
#include "ProbFormFixture.h"

#include "../Screenshots.h"

#include "client/ProbForm.h"
#include "controls/RuleControl.h"
#include "data/VeskUtil.h"
#include "requests/RequestAttachments.h"

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QUrl>

#include <sys/stat.h>

namespace {

// Drives the window's attachment commands through real dialogs, drops and key presses, then checks
// the list, the tab caption, the attachment table and the message boxes. Each test works on
// request 17 and keeps its files in a temporary folder, to which the global TempDir also points
// while the test runs. Open puts a recorder in place of the desktop's opener, so Opened holds what
// would have been launched and OpenResult what the window is told about it. Dialog steps are
// queued in a TDialogScript before the command that shows the dialog. Boxes empties the record of
// messages as it reads it, so each check covers only what came since the last one.
class ProbFormAttachTest : public ProbFormFixture {
 protected:
  // Removed from disk with everything in it when the fixture is destroyed, which takes in the
  // private copies written below TempDir.
  QTemporaryDir Files;
  std::string SavedTempDir;
  // Grows through the whole test and is not cleared between cases, so tests compare the last entry
  // or the running total.
  std::vector<std::string> Opened;   // files handed to the desktop
  // What the recorder answers to the window; false plays a desktop that has no application for the
  // file.
  bool OpenResult = true;

  void SetUp() override {
    ProbFormFixture::SetUp();
    ASSERT_TRUE(Files.isValid());
    SavedTempDir = TempDir;
    // Folder only builds the path, so this names the directory without creating it.
    TempDir = Folder("temp");
    AddRequest(17, "Printer");
  }
  void TearDown() override {
    // TempDir is a global that outlives the fixture; left as it is, it would point later tests at
    // a deleted folder.
    TempDir = SavedTempDir;
    ProbFormFixture::TearDown();
  }
  // Hides the base fixture's Open, so a window opened here gets the recorder. The lambda holds
  // this fixture's pointer and must not be called after the fixture is gone.
  TProbForm& Open(const std::string& id) {
    TProbForm* form = &ProbFormFixture::Open(id);
    form->FileOpener = [this](const QUrl& url) {
      EXPECT_TRUE(url.isLocalFile());
      Opened.push_back(url.toLocalFile().toStdString());
      return OpenResult;
    };
    return *form;
  }
  // Makes a path below the temporary folder and touches nothing on disk; it serves for files,
  // folders and files meant to be missing alike.
  std::string Folder(const std::string& name) { return Files.filePath(QString::fromStdString(name)).toStdString(); }
  // Replaces a file of the same name. The text is flushed and the file closed when the QFile goes
  // out of scope on return, so the caller can use the path at once.
  std::string MakeFile(const std::string& name, const std::string& text) {
    const std::string path = Folder(name);
    QFile file(QString::fromStdString(path));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text.data(), qint64(text.size()));
    return path;
  }
  static std::string ReadText(const std::string& path) {
    QFile file(QString::fromStdString(path));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path;
    return file.readAll().toStdString();
  }
  // Counts the rows of the whole table, whichever request they belong to.
  int64_t Attachments() { return Db().QueryValue("SELECT COUNT(*) FROM " + QuoteIdent(tblLogAtt), {}).AsInteger(); }
  std::vector<std::string> Boxes() {
    std::vector<std::string> boxes;
    for (const auto& call : Dialogs.Calls()) boxes.push_back(call.Caption + ": " + call.Text);
    // Clearing here lets successive checks stand alone: a second call with nothing shown in
    // between returns an empty list.
    Dialogs.ClearCalls();
    return boxes;
  }
  static std::vector<std::string> Items(TProbForm& form) {
    std::vector<std::string> items;
    for (int i = 0; i < form.AttachList()->count(); ++i)
      items.push_back(form.AttachList()->item(i)->text().toStdString());
    return items;
  }
  // "Create Attachment" answered: the choice expected on showing, then the
  // path and the choice given, then OK.
  static TDialogScript::TStep Attach(const std::string& path, bool link, bool expectLink = true,
                                     const std::string& expectPath = "") {
    // Captured by value, because the step runs only when the dialog opens, after the arguments of
    // Attach are gone.
    return [=](QDialog& dialog) {
      EXPECT_EQ(dialog.findChild<QRadioButton*>("LinkButton")->isChecked(), expectLink);
      EXPECT_EQ(dialog.findChild<QLineEdit*>("PathEdit")->text().toStdString(), expectPath);
      dialog.findChild<QRadioButton*>(link ? "LinkButton" : "CopyButton")->setChecked(true);
      dialog.findChild<QLineEdit*>("PathEdit")->setText(QString::fromStdString(path));
      // OK is clicked as a user would, so the dialog's own handler runs before the step returns
      // its result.
      QTest::mouseClick(dialog.findChild<QPushButton*>("OKBtn"), Qt::LeftButton);
      return int(mrOk);
    };
  }
  static void Drop(TProbForm& form, const QList<QUrl>& urls) {
    QMimeData data;
    data.setUrls(urls);
    // Both events go out synchronously, so the mime data on the stack outlives them. The enter
    // event comes first because a window receives a drop only after accepting the drag.
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&form, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&form, &drop);
    SettleEvents();
  }
};

TEST_F(ProbFormAttachTest, LinkedAndCopiedFilesAreListedOpenedAndDeleted) {
  const std::string report = MakeFile("Quarter Report.PDF", "%PDF report");
  const std::string notes = MakeFile("notes.txt", "copied text");
  TProbForm& form = Open("17");
  EXPECT_EQ(form.Pages()->tabText(4).toStdString(), " Attachments - 0");
  EXPECT_TRUE(form.AttachButton()->isEnabled());
  EXPECT_FALSE(form.OpenAttachButton()->isEnabled());
  EXPECT_FALSE(form.DeleteAttachButton()->isEnabled());

  {
    // One step for each click, used in order. Both steps expect the link choice and an empty path,
    // so the path of the first attachment must not carry over to the second dialog.
    TDialogScript script;
    script.Then(Attach(report, true));
    script.Then(Attach(notes, false));
    form.AddAttachmentClick();
    form.AddAttachmentClick();
  }
  EXPECT_TRUE(form.Editing());   // attaching puts the request into edit
  EXPECT_EQ(form.Pages()->tabText(4).toStdString(), " Attachments - 2");
  // The list shows the bare file name with its source, while AttachmentNames gives the full paths;
  // both keep the order of attaching.
  EXPECT_EQ(Items(form),
            (std::vector<std::string>{"Quarter Report.PDF Linked to: " + report, "notes.txt Copied from: " + notes}));
  EXPECT_EQ(form.AttachmentNames(), (std::vector<std::string>{report, notes}));
  EXPECT_EQ(form.AttachList()->currentRow(), 1);   // the last one added
  EXPECT_EQ(form.AttachList()->toolTip().toStdString(), "notes.txt Copied from: " + notes);
  EXPECT_TRUE(form.OpenAttachButton()->isEnabled());

  // Opening: the linked file where it is; the copy written privately, a new
  // name for each opening (the earlier copy may still be open).
  const std::string folder = TempDir + "/Attachments";
  struct TCase {
    int Row;
    std::string Opened;
  };
  // Row 1 is opened twice on purpose: the first opening writes notes.txt, the second must leave
  // that file alone and write "notes (2).txt".
  const TCase cases[] = {{0, report}, {1, folder + "/notes.txt"}, {1, folder + "/notes (2).txt"}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Opened);
    form.AttachList()->setCurrentRow(c.Row);
    form.OleOpenClick();
    ASSERT_FALSE(Opened.empty());
    EXPECT_EQ(Opened.back(), c.Opened);
  }
  // Besides proving that no opening complained, this empties the record before the delete
  // questions are checked.
  EXPECT_TRUE(Boxes().empty());
  for (const std::string& copy : {folder + "/notes.txt", folder + "/notes (2).txt"}) {
    EXPECT_EQ(ReadText(copy), "copied text");
    struct stat info {};
    ASSERT_EQ(::stat(copy.c_str(), &info), 0);
    // The mask drops the file type bits; 0600 leaves reading and writing to the owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
  }

  // The save stamps the request as changed.
  ASSERT_TRUE(form.SaveButtonClick());
  EXPECT_FALSE(Db().QueryValue("SELECT " + QuoteIdent(fldUpdated) + " FROM " + QuoteIdent(tblLog) + " WHERE " +
                                   QuoteIdent(fldID) + " = 17",
                               {})
                   .IsNull());

  // Delete by the button (the question names the file), then by the key.
  Dialogs.SetMessageAnswer(mrYes);
  // The openings left row 1 current, so the linked file has to be chosen again before the delete.
  form.AttachList()->setCurrentRow(0);
  form.OleDeleteClick();
  EXPECT_EQ(Boxes(), (std::vector<std::string>{"Confirm Delete Attachment: Delete Attachment: Quarter Report.PDF?"}));
  EXPECT_EQ(form.Pages()->tabText(4).toStdString(), " Attachments - 1");
  // No row is set here: after the first delete the remaining file must have become current by
  // itself, or the key would have nothing to act on.
  QTest::keyClick(form.AttachList(), Qt::Key_Delete);
  EXPECT_EQ(Boxes(), (std::vector<std::string>{"Confirm Delete Attachment: Delete Attachment: notes.txt?"}));
  EXPECT_EQ(Attachments(), 0);
  EXPECT_EQ(form.Pages()->tabText(4).toStdString(), " Attachments - 0");
  EXPECT_FALSE(form.DeleteAttachButton()->isEnabled());
}

TEST_F(ProbFormAttachTest, ThreeDroppedFilesAttachTheFirstAsACopy) {
  const std::vector<std::string> files = {MakeFile("one.txt", "1"), MakeFile("two.txt", "2"),
                                          MakeFile("three.txt", "3")};
  TProbForm& form = Open("17");
  {
    TDialogScript script;
    // Unlike the button, a drop opens the dialog with the copy choice set and the path filled in.
    // Only one step is queued, since three dropped files must lead to a single dialog.
    script.Then(Attach(files[0], false, false, files[0]));
    QList<QUrl> urls;
    for (const std::string& file : files) urls.push_back(QUrl::fromLocalFile(QString::fromStdString(file)));
    Drop(form, urls);
  }
  EXPECT_EQ(form.Pages()->currentIndex(), 4);
  EXPECT_EQ(form.AttachmentNames(), (std::vector<std::string>{files[0]}));
  TAttachment stored;
  // The first attachment of a request is found under number 1.
  ASSERT_TRUE(FindAttachment(Db(), 17, 1, stored));
  EXPECT_EQ(stored.Type, int(atCopied));
  EXPECT_EQ(stored.UpdatedBy, "ADMIN");
}

TEST_F(ProbFormAttachTest, RefusedDropsShowWhyAndWriteNothing) {
  const std::string folder = Folder("a folder");
  QDir().mkpath(QString::fromStdString(folder));
  // Named but never created, so the drop refers to a file that does not exist.
  const std::string gone = Folder("gone.txt");
  const std::string file = MakeFile("file.txt", "f");
  struct TCase {
    std::string Name;
    QList<QUrl> Urls;
    // Used by the last case only: NewRecord leaves the window on an unsaved request and nothing
    // returns it to request 17, so a case added after it would start from there.
    bool NewRequest;
    std::string Box;
  };
  const TCase cases[] = {
      {"folder",
       {QUrl::fromLocalFile(QString::fromStdString(folder))},
       false,
       "Cannot Attach: A folder cannot be attached:\r\r" + folder},
      {"web address",
       {QUrl("https://example.com/file.txt")},
       false,
       "Cannot Attach: Only files can be attached:\r\rhttps://example.com/file.txt"},
      {"vanished file",
       {QUrl::fromLocalFile(QString::fromStdString(gone))},
       false,
       "Cannot Attach: The file cannot be found:\r\r" + gone + "\r\rIt may have been deleted or removed."},
      {"new request",
       {QUrl::fromLocalFile(QString::fromStdString(file))},
       true,
       "Cannot Attach: You cannot attach files until the Work Request is saved."},
  };
  TProbForm& form = Open("17");
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    if (c.NewRequest) form.NewRecord();
    TDialogScript script;   // no dialog is expected
    Drop(form, c.Urls);
    EXPECT_EQ(Boxes(), (std::vector<std::string>{c.Box}));
  }
  // Checked once after the loop, which covers all the drops together.
  EXPECT_EQ(Attachments(), 0);
}

TEST_F(ProbFormAttachTest, ALinkedFileThatVanishedARowGoneAndNoApplicationAreTold) {
  const std::string linked = MakeFile("plan.odt", "plan");
  TProbForm& form = Open("17");
  ASSERT_TRUE(form.AddAttachment(linked, true));
  form.RefreshAttachments();
  ASSERT_EQ(form.AttachList()->count(), 1);
  struct TCase {
    std::string Name;
    std::function<void()> Before;
    std::function<void()> Command;
    std::string Box;
    // The total of files handed over so far, not the count for this case. The first case reaches
    // the opener, which records the file and then fails; the later ones stop earlier, so the total
    // stays 1.
    size_t Opened;
  };
  // The cases build on each other and must keep their order: the file removed in the second stays
  // gone, and the row deleted in the third is what the fourth finds missing.
  const TCase cases[] = {
      {"no application", [this] { OpenResult = false; }, [&form] { form.OleOpenClick(); },
       "Cannot Open Attachment: There is no associated application for the file:\r\r" + linked, 1},
      {"file gone", [&] { QFile::remove(QString::fromStdString(linked)); }, [&form] { form.OleOpenClick(); },
       "Cannot Open Attachment: The file cannot be found.\rIt may have been deleted or removed.\r\rFile: " + linked, 1},
      {"row gone, open", [this] { Db().ExecSQL("DELETE FROM " + QuoteIdent(tblLogAtt)); },
       [&form] { form.OleOpenClick(); }, "Cannot Open Attachment: The attachment cannot be found.", 1},
      {"row gone, delete", [] {}, [&form] { form.OleDeleteClick(); },
       "Cannot Open Attachment: The attachment cannot be found.", 1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    c.Before();
    c.Command();
    EXPECT_EQ(Boxes(), (std::vector<std::string>{c.Box}));
    EXPECT_EQ(Opened.size(), c.Opened);
  }
}

// The desktop's opener runs apart from the window; when it fails (no
// application, or the application could not open the file), the window says
// so once the opener has ended.
TEST_F(ProbFormAttachTest, AnOpenerThatFailsIsTold) {
  const std::string linked = MakeFile("plan.odt", "plan");
  TProbForm& form = Open("17");
  ASSERT_TRUE(form.AddAttachment(linked, true));
  form.RefreshAttachments();
  // Replaces the recorder set by Open, so a real process is started from OpenerProgram and Opened
  // stays empty in this test.
  form.FileOpener = [&form](const QUrl& url) { return form.StartFileOpener(url); };   // the window's own
  struct TCase {
    int ExitCode;
    std::string Box;
  };
  // The exit code of the opener picks the message: 0 says nothing, 3 reports that no application
  // is associated, 4 that the application could not be opened.
  const TCase cases[] = {
      {0, ""},
      {3, "Cannot Open Attachment: There is no associated application for the file:\r\r" + linked},
      {4, "Cannot Open Attachment: Cannot open the application for the file:\r\r" + linked},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.ExitCode);
    // A script that does nothing but end with the wanted code, under a name of its own for each
    // case, such as opener3.
    const std::string opener = MakeFile("opener" + std::to_string(c.ExitCode), "#!/bin/sh\nexit " +
                                                                                  std::to_string(c.ExitCode) + "\n");
    // The script needs the execute right to be started and the read right for the shell to
    // interpret it.
    QFile::setPermissions(QString::fromStdString(opener), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    form.OpenerProgram = opener;
    Dialogs.ClearCalls();
    form.OleOpenClick();
    EXPECT_TRUE(Boxes().empty());   // nothing known yet: the opener runs
    auto* process = form.findChild<QProcess*>();
    ASSERT_NE(process, nullptr);
    // Waits without a time limit, so a slow machine cannot make the check run before the exit code
    // is known.
    ASSERT_TRUE(process->waitForFinished(-1));
    SettleEvents();
    EXPECT_EQ(Boxes(), c.Box.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.Box});
    // Carries out pending deleteLater calls now, so that findChild in the next round does not come
    // upon the process that has already ended.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

// The page writes the date an attachment was made as the window's date edits
// write theirs.
TEST_F(ProbFormAttachTest, TheAttachDateIsWrittenAsTheWindowsDates) {
  AddAttachment(Db(), 17, MakeFile("dated.txt", "d"), true, "ADMIN");
  // Without a WHERE this sets every row, which is enough here because the table holds just the one
  // attachment. A fixed moment makes the expected text exact.
  Db().ExecSQL("UPDATE " + QuoteIdent(tblLogAtt) + " SET " + QuoteIdent(fldAttachDate) + " = ?",
               {TValue(EncodeDateTime(2026, 12, 16, 6, 54, 24, 0))});
  TProbForm& form = Open("17");
  form.RefreshAttachments();
  ASSERT_EQ(form.AttachList()->count(), 1);
  auto* date = form.findChild<QLineEdit*>("Att_Date");
  ASSERT_NE(date, nullptr);
  EXPECT_EQ(date->text().toStdString(), "2026-12-16 06:54:24");
  TTable log(&Db());
  log.SetTableName(tblLog);
  log.Open();
  ASSERT_TRUE(log.Locate(fldID, {TValue(int64_t(17))}));
  log.Edit();
  // The same moment is put into a date field of the request, whose Text gives the form to match.
  // The edit is cancelled afterwards, so the stored request keeps its own value.
  log.FieldByName(fldUpdated).SetAsDateTime(EncodeDateTime(2026, 12, 16, 6, 54, 24, 0));
  EXPECT_EQ(log.FieldByName(fldUpdated).Text(), date->text().toStdString());
  log.Cancel();
}

TEST_F(ProbFormAttachTest, WithoutTheEditRightTheCountShowsButNothingCanBeDone) {
  const std::string file = MakeFile("read-only.txt", "r");
  // Written straight to the database, so there is something to count although the user may not
  // attach.
  AddAttachment(Db(), 17, file, false, "ADMIN");
  // Set before the window is opened, so it comes up under the Guest's rights.
  Host.Perm.SetGroup("Guest");
  TProbForm& form = Open("17");
  EXPECT_EQ(form.Pages()->tabText(4).toStdString(), " Attachments - 1");
  // The caption counts the stored row while the list stays empty, so the Guest learns that
  // attachments exist but not which.
  EXPECT_EQ(form.AttachList()->count(), 0);
  for (QAbstractButton* button : {form.AttachButton(), form.OpenAttachButton(), form.DeleteAttachButton()})
    EXPECT_FALSE(button->isEnabled()) << button->objectName().toStdString();
  TDialogScript script;   // neither attaching nor a drop shows a dialog
  form.AddAttachmentClick();
  // Called directly rather than through Drop, which expects the drag to be accepted; the command
  // itself has to refuse as well.
  form.DropFiles({QUrl::fromLocalFile(QString::fromStdString(file))});
  EXPECT_TRUE(Boxes().empty());
  EXPECT_EQ(Attachments(), 1);
}

// The Attachments page with a linked and a copied file, for the project's
// notes.
TEST_F(ProbFormAttachTest, ScreenshotOfTheAttachmentsPage) {
  // Skipped unless a folder for pictures is set, so ordinary runs write none.
  if (!ScreenshotFolder()) GTEST_SKIP() << "set KESTRO_SCREENSHOT_DIR to save the picture";
  AddAttachment(Db(), 17, MakeFile("Pump curve.pdf", "%PDF"), true, "ADMIN");
  AddAttachment(Db(), 17, MakeFile("Site photo.png", "png"), false, "ADMIN");
  TProbForm& form = Open("17");
  form.resize(760, 620);
  form.show();
  form.Pages()->setCurrentIndex(4);
  form.RefreshAttachments();
  // Lets the pending layout and paint events run before the picture is taken.
  QApplication::processEvents();
  EXPECT_TRUE(SaveScreenshot(form, "workrequest-attachments.png"));
}

}   // namespace
