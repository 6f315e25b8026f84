// Attachments without a window: linked and copied files added with their
// change records, the refusals that write nothing, deleting, and a copy
// written out privately under a name of its own.
#include "LayerFixture.h"

#include "requests/RequestAttachments.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/stat.h>

namespace {

// Runs the attachment functions on the fixture's database and on real files in a temporary folder
// that is removed with each test. MakeFile and Folder supply the paths. Rows, StoredBytes and the
// fixture's Changes read back what a call left behind, so a test checks the stored row and its
// change record and not just the returned value. Set-up adds request 7 alone, which lets 8 and 99
// stand for requests that do not exist.
class RequestAttachmentsTest : public LayerFixture {
 protected:
  QTemporaryDir Files;

  void SetUp() override {
    LayerFixture::SetUp();
    // Every path is built from this folder, so a failed assertion here keeps the test body from
    // running.
    ASSERT_TRUE(Files.isValid());
    AddRequest(7, "Printer");
  }
  // A file under the test folder with the text; the folders on its way made.
  std::string MakeFile(const std::string& relative, const std::string& text) {
    const QString path = Files.filePath(QString::fromStdString(relative));
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text.data(), qint64(text.size()));
    // The file is closed when it goes out of scope here, so the text is on disk before a caller
    // uses the path.
    return path.toStdString();
  }
  // Builds the path only and creates nothing; the tests use it for files and folders that must not
  // exist yet.
  std::string Folder(const std::string& name) { return Files.filePath(QString::fromStdString(name)).toStdString(); }
  // Counts the rows of all requests, so a row written under a wrong request number would show as
  // well.
  int64_t Rows() { return Db().QueryValue("SELECT COUNT(*) FROM " + QuoteIdent(tblLogAtt), {}).AsInteger(); }
  TBytes StoredBytes(int64_t id, int64_t attachID) {
    const TValue value =
        Db().QueryValue("SELECT " + QuoteIdent(fldObject) + " FROM " + QuoteIdent(tblLogAtt) + " WHERE " +
                            QuoteIdent(fldLogAttID) + " = ? AND " + QuoteIdent(fldAttachID) + " = ?",
                        {id, attachID});
    // Anything but bytes comes back empty, so an empty result does not prove that a row exists;
    // check that with FindAttachment first.
    return value.IsBytes() ? value.AsBytes() : TBytes{};
  }
  static std::string ReadText(const std::string& path) {
    QFile file(QString::fromStdString(path));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path;
    return file.readAll().toStdString();
  }
};

TEST_F(RequestAttachmentsTest, LinkedAndCopiedFilesAreStoredWithTheirChangeRecords) {
  // Mixed case on purpose: the path is stored as given.
  const std::string report = MakeFile("Shared Docs/Quarter Report.PDF", "%PDF-1.4 report");
  const std::string notes = MakeFile("Notes.TXT", "line one\nline two\n");
  struct TCase {
    std::string Path;
    bool Link;
    int Type;
    std::string Caption;
  };
  // The order matters: the first case must get id 1 and the second id 2, and the change records
  // are later matched to the cases by index.
  const TCase cases[] = {
      {report, true, atLinked, "Quarter Report.PDF Linked to: " + report},
      {notes, false, atCopied, "Notes.TXT Copied from: " + notes},
  };
  int64_t expectedID = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Caption);
    const TAttachment added = AddAttachment(Db(), 7, c.Path, c.Link, "ALICE");
    EXPECT_EQ(added.AttachID, ++expectedID);
    TAttachment stored;
    ASSERT_TRUE(FindAttachment(Db(), 7, added.AttachID, stored));
    EXPECT_EQ(stored.Name, c.Path);
    EXPECT_EQ(stored.Type, c.Type);
    EXPECT_EQ(stored.UpdatedBy, "ALICE");
    EXPECT_NE(stored.Date, 0);
    EXPECT_EQ(AttachmentCaption(stored), c.Caption);
    // A link stores no bytes; a copy holds exactly what the file holds.
    EXPECT_EQ(StoredBytes(7, added.AttachID).Data, c.Link ? std::string() : ReadText(c.Path));
  }
  const auto changes = Changes(7);
  ASSERT_EQ(changes.size(), 2u);
  for (size_t i = 0; i < changes.size(); ++i) {
    EXPECT_EQ(changes[i].first, "ALICE");
    // The ".2" entry carries the new value; a deletion's record carries the old one under ".1".
    EXPECT_NE(changes[i].second.find("Name_.2=" + cases[i].Path), std::string::npos) << changes[i].second;
  }
  EXPECT_EQ(ReadAttachments(Db(), 7).size(), 2u);
  EXPECT_TRUE(ReadAttachments(Db(), 8).empty());
}

// Bytes without a file (a mail's attachment): a copy under the given name,
// its start cut when the name is longer than the field, with its change
// record; a request that is gone is refused and nothing is written.
TEST_F(RequestAttachmentsTest, BytesWithoutAFileAreAttachedAsACopy) {
  // The length is given because the text has a zero byte: without it the string would end after
  // "PNG", at 3 bytes instead of 13.
  const std::string bytes("PNG\0\x01\x02 binary", 13);
  const TAttachment added = AddAttachmentBytes(Db(), 7, "Req00007.txt/screen.png", bytes, "Pavlet");
  TAttachment stored;
  ASSERT_TRUE(FindAttachment(Db(), 7, added.AttachID, stored));
  EXPECT_EQ(stored.Name, "Req00007.txt/screen.png");
  EXPECT_TRUE(stored.Copied());
  EXPECT_EQ(StoredBytes(7, added.AttachID).Data, bytes);
  ASSERT_EQ(Changes(7).size(), 1u);
  EXPECT_EQ(Changes(7)[0].first, "Pavlet");

  // 300 + 11 = 311 characters. Cut to 255, the name loses its first 56 and keeps 244 x's and
  // "/report.pdf", so the file name and its extension survive.
  const std::string longName = std::string(300, 'x') + "/report.pdf";
  const TAttachment cut = AddAttachmentBytes(Db(), 7, longName, "pdf", "Pavlet");
  EXPECT_EQ(cut.Name.size(), 255u);
  EXPECT_EQ(AttachmentFileName(cut.Name), "report.pdf");

  EXPECT_THROW(AddAttachmentBytes(Db(), 8, "gone.txt", "x", "Pavlet"), EAttachmentError);
  // The two rows are the earlier additions; the refused one added none.
  EXPECT_EQ(Rows(), 2);
}

TEST_F(RequestAttachmentsTest, RefusedFilesWriteNothing) {
  const std::string small = MakeFile("small.txt", "x");
  const std::string big = Folder("big.iso");
  {
    // Sparse: one byte above the limit without the disk space.
    QFile file(QString::fromStdString(big));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_TRUE(file.resize(MaxAttachmentBytes + 1));
  }
  QDir().mkpath(QString::fromStdString(Folder("a folder")));
  // The part below the test folder is already 100 + 1 + 100 + 1 + 60 + 4 = 266 characters, so the
  // path passes 255 wherever the temporary folder lies, while each single name stays short enough
  // for the file to be created.
  const std::string longPath =
      MakeFile(std::string(100, 'd') + "/" + std::string(100, 'e') + "/" + std::string(60, 'f') + ".txt", "x");
  struct TCase {
    std::string Name;
    int64_t Request;
    std::string Path;
    bool Link;
    std::string TextStart;
  };
  // Each case should fail for one reason only: the missing request is tried with a good small
  // file, and the size limit with a copy, since its message is about copying into the database.
  const TCase cases[] = {
      {"relative", 7, "docs/small.txt", true, "The file name must be a full path:\r\rdocs/small.txt"},
      {"folder", 7, Folder("a folder"), false, "A folder cannot be attached:\r\r" + Folder("a folder")},
      {"vanished", 7, Folder("gone.txt"), true, "The file cannot be found:\r\r" + Folder("gone.txt")},
      {"too big", 7, big, false, "The file is too large to copy into the database (more than 512 MB):\r\r" + big},
      {"name too long", 7, longPath, true, "The file name is longer than 255 characters"},
      {"no request", 99, small, false, "The work request is not found: 99"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    try {
      AddAttachment(Db(), c.Request, c.Path, c.Link, "ALICE");
      ADD_FAILURE() << "not refused";
    } catch (const EAttachmentError& error) {
      EXPECT_EQ(error.Caption(), "Cannot Attach");
      // Searching backwards from position 0 can match only at the start, so this is a "begins
      // with" test and more text may follow.
      EXPECT_EQ(std::string(error.what()).rfind(c.TextStart, 0), 0u) << error.what();
    }
  }
  EXPECT_EQ(Rows(), 0);
  EXPECT_TRUE(Changes(7).empty());
  EXPECT_TRUE(Changes(99).empty());
}

TEST_F(RequestAttachmentsTest, DeletingRecordsTheOldRowAndTheNextIdIsAboveTheHighest) {
  const std::string file = MakeFile("a.txt", "a");
  // The same path may be attached more than once; the three rows get ids 1, 2 and 3.
  for (int i = 0; i < 3; ++i) AddAttachment(Db(), 7, file, true, "ALICE");
  EXPECT_TRUE(DeleteAttachment(Db(), 7, 2, "BOB"));
  EXPECT_FALSE(DeleteAttachment(Db(), 7, 2, "BOB"));   // gone already: nothing more
  // Ids 1 and 3 are left, so the next is 3 + 1 = 4 and the gap at 2 is not filled.
  EXPECT_EQ(NextAttachmentID(Db(), 7), 4);
  EXPECT_EQ(NextAttachmentID(Db(), 8), 1);
  ASSERT_TRUE(DeleteAttachment(Db(), 7, 3, "BOB"));
  // With 3 gone too, only 1 is left and the next id is 2: the number of a deleted attachment can
  // come back.
  EXPECT_EQ(NextAttachmentID(Db(), 7), 2);
  const auto changes = Changes(7);
  // Three additions and two deletions; the repeated deletion wrote no record. Index 3 is therefore
  // the first deletion.
  ASSERT_EQ(changes.size(), 5u);
  EXPECT_EQ(changes[3].first, "BOB");
  EXPECT_NE(changes[3].second.find("Name_.1=" + file), std::string::npos) << changes[3].second;
  EXPECT_EQ(changes[3].second.find("Name_.2="), std::string::npos);
}

TEST_F(RequestAttachmentsTest, ACopyIsWrittenPrivatelyUnderANewNameEachTime) {
  const std::string source = MakeFile("Budget 2026.xlsx", "sheet bytes");
  const TAttachment added = AddAttachment(Db(), 7, source, false, "ALICE");
  // The folder does not exist yet; writing the first copy has to create it.
  const std::string folder = Folder("private/open");
  const std::string first = WriteAttachmentCopy(Db(), 7, added.AttachID, folder);
  const std::string second = WriteAttachmentCopy(Db(), 7, added.AttachID, folder);
  EXPECT_EQ(first, folder + "/Budget 2026.xlsx");
  EXPECT_EQ(second, folder + "/Budget 2026 (2).xlsx");   // the first copy may still be open
  for (const std::string& path : {first, second}) {
    EXPECT_EQ(ReadText(path), "sheet bytes");
    struct stat info {};
    // lstat does not follow a link, so the check below proves that the path itself is a regular
    // file.
    ASSERT_EQ(::lstat(path.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0600u) << path;   // owner-only, never executable
  }
  struct stat folderInfo {};
  ASSERT_EQ(::stat(folder.c_str(), &folderInfo), 0);
  EXPECT_EQ(folderInfo.st_mode & 0777, 0700u);

  // A link planted under the name is neither followed nor written over.
  const std::string target = MakeFile("target.txt", "keep");
  const std::string planted = MakeFile("Planted.txt", "p");
  const TAttachment other = AddAttachment(Db(), 7, planted, false, "ALICE");
  ASSERT_EQ(::symlink(target.c_str(), (folder + "/Planted.txt").c_str()), 0);
  EXPECT_EQ(WriteAttachmentCopy(Db(), 7, other.AttachID, folder), folder + "/Planted (2).txt");
  EXPECT_EQ(ReadText(target), "keep");
}

TEST_F(RequestAttachmentsTest, OnlyTheFileNamePartNamesACopy) {
  // Both slash and backslash separate folders. A last part that is empty, "." or ".." becomes
  // "attachment", and a line break becomes "_". The long name of 304 characters is cut to 200 by
  // shortening the part before the extension: 196 + 4.
  const struct {
    std::string Path, Name;
  } cases[] = {
      {"/srv/docs/report.pdf", "report.pdf"},
      {"C:\\Users\\ann\\evil.sh", "evil.sh"},
      {"/srv/docs/../../etc/passwd", "passwd"},
      {"/srv/docs/..", "attachment"},
      {"/srv/docs/.", "attachment"},
      {"/srv/docs/", "attachment"},
      {"", "attachment"},
      {"\\\\server\\share\\..", "attachment"},
      {"/srv/line\nbreak.txt", "line_break.txt"},
      {"/srv/" + std::string(300, 'a') + ".txt", std::string(196, 'a') + ".txt"},
  };
  for (const auto& c : cases) EXPECT_EQ(SafeAttachmentFileName(c.Path), c.Name) << c.Path;
}

TEST_F(RequestAttachmentsTest, WritingOutARowThatIsGoneOrOnlyLinkedIsRefused) {
  const std::string file = MakeFile("linked.txt", "l");
  const TAttachment linked = AddAttachment(Db(), 7, file, true, "ALICE");
  const std::string folder = Folder("out");
  const struct {
    int64_t AttachID;
    std::string Text;
  } cases[] = {
      {linked.AttachID, "The attachment is linked to its file and holds no copy:\r\r" + file},
      {42, "The attachment cannot be found."},
  };
  for (const auto& c : cases) {
    try {
      WriteAttachmentCopy(Db(), 7, c.AttachID, folder);
      ADD_FAILURE() << "written";
    } catch (const EAttachmentError& error) {
      EXPECT_EQ(error.Caption(), "Cannot Open Attachment");
      EXPECT_EQ(error.what(), c.Text);
    }
  }
  // An absent folder also lists no files, so this holds whether or not the refused calls created
  // it.
  EXPECT_TRUE(QDir(QString::fromStdString(folder)).entryList(QDir::Files).isEmpty());
}

}   // namespace
