// Attachment path change over a folder tree of attached files and LogAtt
// rows: whole-folder, case-sensitive prefixes; only the prefix replaced;
// missing files skipped, and the counts of each run its own.
#include "ClientFixture.h"

#include "../data/DataTestFolder.h"

#include "client/AttachPaths.h"
#include "data/DBIutils.h"

#include <QFocusEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <fstream>

namespace {

// Gives the tests a real folder tree and seven attachment rows. Files are made under new, while
// old is just a name in the rows. Four linked rows lie under old, and three of these have their
// file under new. The counts of 4 found, 3 changed and 1 skipped follow from that, so a row added
// here shifts them.
class AttachPathsTest : public ClientFixture {
 protected:
  void SetUp() override {
    ClientFixture::SetUp();
    Root = Tree.Path();
    Old = Root + "/old";
    New = Tree.Sub("new");
    Tree.Sub("new/Sub Dir");
    // A file stream creates the file but not its folder, so both folders come first. No
    // missing.txt is written, which makes row (1, 3) the skipped one.
    for (const char* file : {"new/Sub Dir/Report.PDF", "new/plain.txt", "new/UPPER.TXT"})
      std::ofstream(Root + "/" + file) << "x";
    // id, attachment id, name, type (0 linked, 1 stored)
    Add(1, 1, Old + "/Sub Dir/Report.PDF", 0);   // changed, letters kept
    Add(1, 2, Old + "/plain.txt", 0);            // changed
    Add(1, 3, Old + "/missing.txt", 0);          // skipped: no such file under the new path
    Add(2, 1, Root + "/oldish/plain.txt", 0);    // a sibling folder beginning the same way
    Add(2, 2, Root + "/OLD/plain.txt", 0);       // another folder on Linux
    // This name does lie under the old folder, so the type alone keeps it out of the count of
    // four.
    Add(2, 3, Old + "/plain.txt", 1);            // stored, never touched
    Add(3, 1, " " + Old + "/UPPER.TXT ", 0);     // blanks around the stored name
  }
  void Add(int id, int attachID, const std::string& name, int type) {
    Db().ExecSQL("INSERT INTO " + QuoteIdent(tblLogAtt) + " (" + QuoteIdent(fldLogAttID) + ", " +
                     QuoteIdent(fldAttachID) + ", " + QuoteIdent(fldName) + ", " + QuoteIdent(fldType) +
                     ") VALUES (?, ?, ?, ?)",
                 {id, attachID, name, type});
  }
  // Opens its own table on each call, so it reads the row as stored and not through the form. Both
  // key parts are needed, as attachment ids start again at 1 for each id.
  std::string Name(int id, int attachID) {
    TTable table(&Db());
    table.SetTableName(tblLogAtt);
    table.Open();
    EXPECT_TRUE(table.FindKey({TValue(id), TValue(attachID)}));
    return table.FieldByName(fldName).AsString();
  }
  // Every stored name, in key order.
  std::vector<std::string> Names() {
    std::vector<std::string> names;
    TTable table(&Db());
    table.SetTableName(tblLogAtt);
    table.Open();
    for (table.First(); !table.Eof(); table.Next()) names.push_back(table.FieldByName(fldName).AsString());
    return names;
  }
  // Captions in the order the boxes came up, without the folder chooser's calls. Most uses compare
  // the whole list, so an extra message fails a test too.
  std::vector<std::string> Messages() const {
    std::vector<std::string> texts;
    for (const auto& call : Dialogs.Calls())
      if (call.Dialog == "MessageBox") texts.push_back(call.Caption);
    return texts;
  }
  static std::string Count(QDialog& d, const char* name) { return d.findChild<QLabel*>(name)->text().toStdString(); }
  // The assertion leaves Click and not the calling test. A disabled button ignores the click, so
  // the counts checked afterwards depend on the button states as well.
  static void Click(QDialog& d, const char* name) {
    auto* button = d.findChild<QPushButton*>(name);
    ASSERT_NE(button, nullptr) << name;
    QTest::mouseClick(button, Qt::LeftButton);
  }
  static void SetPaths(QDialog& d, const std::string& current, const std::string& target) {
    d.findChild<QLineEdit*>("CurLinkPath")->setText(QString::fromStdString(current));
    d.findChild<QLineEdit*>("NewLinkPath")->setText(QString::fromStdString(target));
  }

  TDataTestFolder Tree;
  std::string Root, Old, New;
};

TEST(AttachPathPrefix, WholeFoldersCaseSensitiveAndTheRestKept) {
  struct TCase {
    std::string Name, Prefix;
    bool Under;
    std::string Changed;   // with the new prefix "/mnt/New"
  };
  // "/srv/attic/x" begins with the letters of "/srv/att", but the next character is "i" and not
  // "/", so it is another folder. The folder itself is not under its own path, as nothing follows
  // the slash. An empty prefix matches nothing. Outer blanks are dropped from a changed name,
  // while a name that does not match comes back as it was.
  const TCase cases[] = {
      {"/srv/att/A File.TXT", "/srv/att", true, "/mnt/New/A File.TXT"},
      {"/srv/att/Sub/x.doc", "/srv/att/", true, "/mnt/New/Sub/x.doc"},
      {"  /srv/att/x  ", "  /srv/att ", true, "/mnt/New/x"},
      {"/srv/attic/x", "/srv/att", false, "/srv/attic/x"},
      {"/SRV/att/x", "/srv/att", false, "/SRV/att/x"},
      {"/srv/att/", "/srv/att", false, "/srv/att/"},
      {"/srv/att/x", "", false, "/srv/att/x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name + " under " + c.Prefix);
    EXPECT_EQ(IsUnderPath(c.Name, c.Prefix), c.Under);
    EXPECT_EQ(ChangePathPrefix(c.Name, c.Prefix, "/mnt/New"), c.Changed);
  }
}

TEST_F(AttachPathsTest, FindAndChangeLinksCountAndRewriteOnlyThePrefix) {
  const std::vector<std::string> before = Names();
  TDialogScript script;
  // Queued before ShowChangeAttachPaths, because that call runs the dialog and the script has to
  // be waiting for it.
  script.Then([&](QDialog& d) {
    EXPECT_EQ(d.windowTitle(), "Change Attachment Paths");
    EXPECT_FALSE(d.findChild<QPushButton*>("FindLinksBtn")->isEnabled());
    EXPECT_FALSE(d.findChild<QPushButton*>("ChangeLinksBtn")->isEnabled());
    SetPaths(d, Old, "");   // typed without its final "/"
    EXPECT_TRUE(d.findChild<QPushButton*>("FindLinksBtn")->isEnabled());
    EXPECT_FALSE(d.findChild<QPushButton*>("ChangeLinksBtn")->isEnabled());
    Click(d, "FindLinksBtn");
    EXPECT_EQ(d.findChild<QLineEdit*>("CurLinkPath")->text().toStdString(), Old + "/");
    EXPECT_EQ(Count(d, "MatchingPaths"), "4");
    EXPECT_EQ(Names(), before);   // finding writes nothing

    d.findChild<QLineEdit*>("NewLinkPath")->setText(QString::fromStdString(New));
    Click(d, "ChangeLinksBtn");
    // Rows (1, 1), (1, 2) and (3, 1) have their files under new; row (1, 3) has none and keeps its
    // old name.
    EXPECT_EQ(Count(d, "LinksChanged"), "3");
    EXPECT_EQ(Count(d, "LinksSkipped"), "1");

    // A second run counts afresh: only the missing file is left under the
    // old folder.
    Click(d, "ChangeLinksBtn");
    EXPECT_EQ(Count(d, "LinksChanged"), "0");
    EXPECT_EQ(Count(d, "LinksSkipped"), "1");
    EXPECT_EQ(Count(d, "MatchingPaths"), "4");   // only Find Links resets it
    Click(d, "FindLinksBtn");
    EXPECT_EQ(Count(d, "MatchingPaths"), "1");
    // A new search also clears the counts left by the last change.
    EXPECT_EQ(Count(d, "LinksSkipped"), "0");
    Click(d, "CancelBtn");
    return int(mrCancel);
  });
  ShowChangeAttachPaths();
  EXPECT_TRUE(Messages().empty());
  EXPECT_EQ(Name(1, 1), New + "/Sub Dir/Report.PDF");
  EXPECT_EQ(Name(1, 2), New + "/plain.txt");
  EXPECT_EQ(Name(1, 3), Old + "/missing.txt");
  EXPECT_EQ(Name(2, 1), Root + "/oldish/plain.txt");
  EXPECT_EQ(Name(2, 2), Root + "/OLD/plain.txt");
  EXPECT_EQ(Name(2, 3), Old + "/plain.txt");
  // The leading blank would make a plain comparison fail at the first character, so the name is
  // matched without its outer blanks and stored without them.
  EXPECT_EQ(Name(3, 1), New + "/UPPER.TXT");
}

TEST_F(AttachPathsTest, APrefixInOtherLettersMatchesNothing) {
  TChangeAttachPathForm form;
  form.CurLinkPath()->setText(QString::fromStdString(Root + "/Old/"));
  form.NewLinkPath()->setText(QString::fromStdString(New + "/"));
  form.FindLinks();
  EXPECT_EQ(form.LinksFound(), 0);
  form.ChangeLinks();
  EXPECT_EQ(form.LinksChanged(), 0);
  EXPECT_EQ(form.LinksSkipped(), 0);
  EXPECT_EQ(Name(1, 2), Old + "/plain.txt");
}

TEST_F(AttachPathsTest, ABadNewPathStopsBeforeAnyRowIsTouched) {
  const std::vector<std::string> before = Names();
  struct TCase {
    std::string Current, Target, Caption;
  };
  // The third target exists but is a file: the new path has to be a folder. The last case shows
  // that the current path must be absolute too.
  const TCase cases[] = {
      {Old, "new/", "Invalid Directory"},               // relative
      {Old, Root + "/gone", "Cannot Find Directory"},   // a vanished folder
      {Old, Root + "/new/plain.txt", "Cannot Find Directory"},
      {"old/", New, "Invalid Directory"},   // a relative current path
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Target);
    // Calls pile up in the fixture's Dialogs, so they are cleared to compare one caption for each
    // case.
    Dialogs.ClearCalls();
    TChangeAttachPathForm form;
    form.CurLinkPath()->setText(QString::fromStdString(c.Current));
    form.NewLinkPath()->setText(QString::fromStdString(c.Target));
    form.ChangeLinks();
    EXPECT_EQ(Messages(), std::vector<std::string>{c.Caption});
    EXPECT_EQ(form.LinksChanged() + form.LinksSkipped(), 0);
    EXPECT_EQ(Names(), before);
  }
}

TEST_F(AttachPathsTest, OnlyUsersWhoMayEditRulesChangeLinks) {
  // The same paths change three rows when the group allows it, so the refusal comes from the group
  // alone.
  Host.Perm.SetGroup("Admin");
  TChangeAttachPathForm form;
  form.CurLinkPath()->setText(QString::fromStdString(Old));
  form.NewLinkPath()->setText(QString::fromStdString(New));
  form.ChangeLinks();
  EXPECT_EQ(Messages(), std::vector<std::string>{"Cannot Change Links"});
  EXPECT_EQ(Name(1, 2), Old + "/plain.txt");
}

TEST_F(AttachPathsTest, ANameTooLongForTheFieldIsSkippedAndReported) {
  // A new folder deep enough that the rewritten name no longer fits.
  std::string deep = New;
  while (deep.size() < 250) deep += "/deeper";
  // The loop stops at 250 characters or more and "/plain.txt" adds ten, so the rewritten name has
  // at least 260.
  std::filesystem::create_directories(deep);
  std::ofstream(deep + "/plain.txt") << "x";
  TChangeAttachPathForm form;
  form.CurLinkPath()->setText(QString::fromStdString(Old));
  form.NewLinkPath()->setText(QString::fromStdString(deep));
  form.ChangeLinks();
  EXPECT_EQ(form.LinksChanged(), 0);
  // Row (1, 2) has its file but too long a name; the other three have no file in the deep folder.
  // Missing files raise no message box, so the one message comes from the long name.
  EXPECT_EQ(form.LinksSkipped(), 4);
  EXPECT_EQ(Messages(), std::vector<std::string>{"Cannot Change Links"});
  EXPECT_EQ(Name(1, 2), Old + "/plain.txt");
}

TEST_F(AttachPathsTest, BrowseFillsTheLastEnteredEdit) {
  Dialogs.SetFileAnswer(New);
  TChangeAttachPathForm form;
  auto* browse = form.findChild<QPushButton*>("BrowseBtn");
  EXPECT_EQ(form.BrowseTarget(), form.CurLinkPath());
  // The form is not shown, so no edit gets the focus by itself. sendEvent delivers the event
  // before it returns, and the target can be checked at once.
  QFocusEvent enterNew(QEvent::FocusIn);
  QCoreApplication::sendEvent(form.NewLinkPath(), &enterNew);
  EXPECT_EQ(form.BrowseTarget(), form.NewLinkPath());
  EXPECT_TRUE(browse->isEnabled());
  form.Browse();
  EXPECT_EQ(form.NewLinkPath()->text().toStdString(), New + "/");
  EXPECT_TRUE(form.CurLinkPath()->text().isEmpty());
  QFocusEvent enterButton(QEvent::FocusIn);
  QCoreApplication::sendEvent(form.findChild<QPushButton*>("FindLinksBtn"), &enterButton);
  // Entering a control other than the path edits leaves Browse without an edit to fill, so it is
  // disabled.
  EXPECT_FALSE(browse->isEnabled());
  auto calls = Dialogs.Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].Dialog, "SelectFolder");
}

TEST_F(AttachPathsTest, TheNewPathsFileSystemIsShownForInformation) {
  const std::string mounts = Tree.File("mounts");
  // New lies under both mount points, "/" and its own, and the closer one has to win: nfs4 makes
  // it a network path. Root lies under "/" alone and reads as local.
  std::ofstream(mounts) << "/dev/sda1 / ext4 rw 0 0\nserver:/export " << New << " nfs4 rw 0 0\n";
  SetMountTableFile(mounts);
  TChangeAttachPathForm form;
  auto* info = form.findChild<QLabel*>("PathInfo");
  form.NewLinkPath()->setText(QString::fromStdString(New));
  EXPECT_TRUE(info->text().contains("network file system"));
  form.NewLinkPath()->setText(QString::fromStdString(Root));
  EXPECT_TRUE(info->text().contains("local file system"));
  SetMountTableFile("");
}

}   // namespace
