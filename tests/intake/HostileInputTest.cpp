// Request files nobody meant well with: names at the file system's limit,
// files that cannot be claimed, symbolic links, empty, oversized, binary and
// wrongly encoded files. Each gets a clear notice, nothing is lost and the
// run goes on with the files after it.
#include "IntakeFixture.h"

#include "intake/RequestFiles.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

#include <sys/stat.h>

namespace {

// A name of exactly 255 bytes ending ".txt", made of the prefix and
// two-byte UTF-8 characters (one "x" evens it out).
std::string LongName(const std::string& prefix) {
  std::string name = prefix;
  while (name.size() + 4 + 2 <= 255) name += "\xc3\xa9";
  while (name.size() + 4 < 255) name += "x";
  return name + ".txt";
}

}   // namespace

class HostileInputTest : public TIntakeFixture {
 protected:
  // A new folder in /dev/shm when that is another file system than the
  // installation's; empty otherwise, with why saying why.
  std::string FolderOnAnotherFileSystem(const std::string& name, std::string& why) {
    std::string pattern = "/dev/shm/" + name + "-XXXXXX";
    if (!::mkdtemp(pattern.data())) {
      why = "no /dev/shm";
      return {};
    }
    struct stat shm {}, install {};
    ::stat(pattern.c_str(), &shm);
    ::stat(Install.c_str(), &install);
    if (shm.st_dev == install.st_dev) {
      fs::remove_all(pattern);
      why = "/dev/shm is on the installation's file system";
      return {};
    }
    return pattern;
  }
};

// A name of 255 bytes: its claimed name "<token>~<name>" passes the limit.
// The run takes it all the same, and every file after it in name order.
TEST_F(HostileInputTest, LongNameIsTakenAndTheFilesAfterItToo) {
  const std::string longName = LongName("b");
  ASSERT_EQ(longName.size(), 255u);
  const std::string otherLong = LongName("bb");   // the same start: its own claim
  WriteRequest("a.txt", Section + "Title=First\n");
  WriteRequest(longName, Section + "Title=Long\n");
  WriteRequest(otherLong, Section + "Title=Long too\n");
  WriteRequest("c.txt", Section + "Title=After\n");
  Cycle().CheckForMessages();
  std::set<std::string> titles;
  for (const auto& row : LogRows()) titles.insert(row.Title);
  EXPECT_EQ(titles, (std::set<std::string>{"First", "Long", "Long too", "After"}));
  EXPECT_TRUE(Files(Messages()).empty());
  EXPECT_EQ(Files(Stored()).size(), 4u);
  EXPECT_FALSE(HistoryHas("Exception"));
}

// A file that cannot be claimed (here: the working folder lies on another
// file system, so no rename reaches it) is set aside into the rejected
// folder with a notice, and the run goes on with the next file.
TEST_F(HostileInputTest, FileThatCannotBeClaimedIsSetAsideAndTheRunGoesOn) {
  std::string why;
  const std::string elsewhere = FolderOnAnotherFileSystem("kestro-working", why);
  if (elsewhere.empty()) GTEST_SKIP() << why;
  WriteSettings("[KESTROLOG]\nTable=Log\n[Settings]\nBadRecips=admin@example.com\nSMTPServer=127.0.0.1:1\n");
  fs::create_directories(fs::path(Working()).parent_path());
  fs::create_directory_symlink(elsewhere, Working());
  WriteRequest("a.txt", Section + "Title=One\n");
  WriteRequest("b.txt", Section + "Title=Two\n");
  Cycle().CheckForMessages();
  EXPECT_EQ(HistoryCount("Cannot Take Request: "), 2);
  EXPECT_FALSE(HistoryHas("Exception"));
  EXPECT_EQ(WaitingNotices(), 2);   // one notice each (the server is down here)
  EXPECT_TRUE(Files(Messages()).empty());
  ASSERT_EQ(Files(Rejected()).size(), 2u);   // nothing lost
  std::set<std::string> kept;
  for (const auto& name : Files(Rejected())) kept.insert(ReadFile(fs::path(Rejected()) / name));
  EXPECT_EQ(kept, (std::set<std::string>{Section + "Title=One\n", Section + "Title=Two\n"}));
  EXPECT_TRUE(LogRows().empty());
  fs::remove(Working());
  fs::remove_all(elsewhere);
}

// A table of hostile request files, all in one run: what each becomes.
TEST_F(HostileInputTest, BadRequestFilesGetANoticeAndNothingIsLost) {
  WriteSettings("[KESTROLOG]\nTable=Log\n[Settings]\nBadRecips=admin@example.com\nSMTPServer=127.0.0.1:1\n");
  // Outside the messages folder: what links point at, never to be read or moved.
  const std::string secret = (fs::path(Install) / "secret.txt").string();
  { std::ofstream(secret) << Section << "Title=Secret\n"; }
  fs::create_directories(fs::path(Install) / "adir.txt");
  auto utf16 = [](const std::string& ascii, bool little) {
    std::string bytes = little ? std::string("\xff\xfe") : std::string("\xfe\xff");
    for (char c : ascii) bytes += little ? std::string{c, '\0'} : std::string{'\0', c};
    return bytes;
  };
  struct TCase {
    std::string Name;
    std::string Bytes;       // the file's bytes; empty Link: a plain file
    std::string Link;        // a symbolic link to this path instead
    std::string Title;       // inserted with this title; empty: rejected
    std::string History;     // a history line holding this text
  };
  const std::vector<TCase> cases = {
      {"01-empty.txt", "", "", "", "Rejected Message: the file is empty (01-empty.txt, kept as Msg"},
      {"01-blank.txt", "\xef\xbb\xbf \r\n\n", "", "", "Rejected Message: the file is empty (01-blank.txt, kept as Msg"},
      {"02-oversized.txt", Section + "Title=Big\n" + std::string(MaxRequestFileSize + 1 - 20, 'x'), "", "",
       "larger than 16 MB"},
      {"03-binary.txt", Section + "Title=Bin\n" + std::string("\x00\x01\x02\xff", 4), "", "", "binary data"},
      {"04-utf16le.txt", utf16(Section + "Title=Wide little\n", true), "", "Wide little", "Added: "},
      {"05-utf16be.txt", utf16(Section + "Title=Wide big\n", false), "", "Wide big", "Added: "},
      {"06-utf16odd.txt", utf16(Section + "Title=Odd\n", true) + "x", "", "", "binary data"},
      {"07-bom.txt", "\xef\xbb\xbf" + Section + "Title=With mark\n", "", "With mark", "Added: "},
      {"08-latin1.txt", Section + "Title=Gr\xfc\xdf" + "e\n", "", "Gr\xc3\xbc\xc3\x9f" "e", "Added: "},
      {"09-badutf8.txt", Section + "Title=\xc3\x28 broken\n", "", "\xc3\x83( broken", "Added: "},
      {"10-link.txt", "", secret, "", "symbolic link"},
      {"11-dangling.txt", "", (fs::path(Install) / "gone.txt").string(), "", "symbolic link"},
      {"12-dirlink.txt", "", (fs::path(Install) / "adir.txt").string(), "", "symbolic link"},
      {LongName("13-"), Section + "Title=Long name\n", "", "Long name", "Added: "},
      {"14-good.txt", Section + "Title=Last\n", "", "Last", "Added: "},
  };
  for (const auto& c : cases) {
    if (c.Link.empty()) {
      WriteRequest(c.Name, c.Bytes);
    } else {
      fs::create_directories(Messages());
      fs::create_symlink(c.Link, fs::path(Messages()) / c.Name);
    }
  }
  Cycle().CheckForMessages();
  std::multiset<std::string> titles, expected;
  for (const auto& row : LogRows()) titles.insert(row.Title);
  size_t rejected = 0;
  for (const auto& c : cases) {
    EXPECT_TRUE(HistoryHas(c.History)) << c.Name;
    if (c.Title.empty())
      ++rejected;
    else
      expected.insert(c.Title);
  }
  EXPECT_EQ(titles, expected);
  EXPECT_TRUE(Files(Messages()).empty());
  EXPECT_EQ(Files(Stored()).size(), cases.size() - rejected);
  // Links are rejected as notes of where they pointed: nothing kept points
  // outside, and their targets stay where they were, unread.
  size_t inRejected = 0, links = 0, notes = 0;
  for (const auto& entry : fs::directory_iterator(Rejected())) {
    ++inRejected;
    if (fs::is_symlink(entry.symlink_status())) ++links;
    if (ReadFile(entry.path()).rfind("This request file was a symbolic link to " + Install, 0) == 0) ++notes;
  }
  EXPECT_EQ(inRejected, rejected);
  EXPECT_EQ(links, 0u);
  EXPECT_EQ(notes, 3u);
  EXPECT_TRUE(HistoryHas("symbolic link to " + secret));
  EXPECT_EQ(ReadFile(secret), Section + "Title=Secret\n");
  EXPECT_TRUE(fs::is_directory(fs::path(Install) / "adir.txt"));
  EXPECT_EQ(WaitingNotices(), int(rejected));   // one notice per rejected file
  EXPECT_FALSE(HistoryHas("Exception"));
  EXPECT_FALSE(HistoryHas("Secret"));
}

// A rejected folder on another file system: a link is rejected as a note
// there too, never as a copy of what it points to.
TEST_F(HostileInputTest, LinkRejectedAcrossFileSystemsIsKeptAsANote) {
  std::string why;
  const std::string elsewhere = FolderOnAnotherFileSystem("kestro-rejected", why);
  if (elsewhere.empty()) GTEST_SKIP() << why;
  WriteSettings("[KESTROLOG]\nTable=Log\n[Settings]\nBadMsgPath=" + elsewhere + "\n");
  const std::string secret = (fs::path(Install) / "secret.txt").string();
  { std::ofstream(secret) << "private\n"; }
  fs::create_directories(Messages());
  fs::create_symlink(secret, fs::path(Messages()) / "link.txt");
  Cycle().CheckForMessages();
  EXPECT_TRUE(HistoryHas("symbolic link"));
  EXPECT_FALSE(HistoryHas("Exception"));
  EXPECT_TRUE(Files(Messages()).empty());
  std::vector<fs::path> kept;
  for (const auto& entry : fs::directory_iterator(elsewhere)) kept.push_back(entry.path());
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_FALSE(fs::is_symlink(fs::symlink_status(kept[0])));
  EXPECT_NE(ReadFile(kept[0]).find(secret), std::string::npos);
  EXPECT_EQ(ReadFile(secret), "private\n");
  fs::remove_all(elsewhere);
}
