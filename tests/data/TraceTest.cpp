/*
 * Exercises a trace writer on real files in a temporary folder, then the WriteTrace function that
 * feeds that writer and a window. The level and the force flag are static, and the sink, writer
 * pointer and file name are process-wide, so they outlive a test and the fixture puts them back
 * after it. A line first has to pass the level or the force flag; then it goes to a bounded buffer
 * and, when a file is named, to that file. Several tests end the writer in an inner scope, because
 * its destructor may still dump lines into the file that is read afterwards.
 */
#include "data/VeskFileTrace.h"
#include "data/VeskTrace.h"
#include "platform/PrivateFolder.h"

#include <QTemporaryDir>

#include <algorithm>

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// A file that cannot be opened gives an empty list, the same as an empty file. Tests that care
// about the difference ask FileExists as well.
std::vector<std::string> FileLines(const std::string& path) {
  std::ifstream file(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);) lines.push_back(line);
  return lines;
}

// lstat looks at the name itself and not at what a link points to, so a dangling link counts as
// existing too.
bool FileExists(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

class TraceFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(FDir.isValid());
    FFile = FDir.filePath("trace.txt").toStdString();
  }
  // The sinks and writers that tests register are locals of the test body and are gone by now.
  // Clearing the pointers here keeps the next test from tracing into a destroyed object.
  void TearDown() override {
    TVeskFileTrace::SetLevel(0);
    TVeskFileTrace::SetForceDump(false);
    TraceWriter = nullptr;
    TraceFileName.clear();
    SetTraceSink(nullptr);
  }
  QTemporaryDir FDir;
  std::string FFile;
};

// ---- the writer ------------------------------------------------------------

struct LevelCase {
  int Level;
  bool Force;
  std::vector<std::string> FileAfterLines;   // file after lines of level 0, 1, 2
  std::vector<std::string> FileAfterEnd;     // file after the writer is gone
};

TEST_F(TraceFixture, LevelsAndForceFlag) {
  const LevelCase cases[] = {
      {0, false, {"L0"}, {"L0"}},
      {1, false, {"L0", "L1"}, {"L0", "L1"}},
      {-1, false, {}, {}},
      {-1, true, {"L0", "L1", "L2"}, {"L0", "L1", "L2"}},                // no dump with the trace off
      {2, true, {"old", "L0", "L1", "L2"}, {"old", "L0", "L1", "L2"}},   // the dump never shortens the file
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "level " << c.Level << " force " << c.Force);
    ::unlink(FFile.c_str());
    // The other cases start without a file. This one starts with a line already in it, which has
    // to survive both the appended lines and the dump.
    if (c.Level == 2) std::ofstream(FFile) << "old\n";
    TVeskFileTrace::SetLevel(c.Level);
    TVeskFileTrace::SetForceDump(c.Force);
    size_t buffered;
    {
      TVeskFileTrace trace;
      trace.SetFileName(FFile);
      for (int level = 0; level <= 2; ++level) trace.WriteRaw("L" + std::to_string(level), level);
      EXPECT_EQ(FileLines(FFile), c.FileAfterLines);
      // Taken while the writer still lives; the block ends right after, so that its destructor
      // runs before the file is read again.
      buffered = trace.Buffer().size();
    }
    // The buffer knows only lines of this writer. In the last case the file ends with four lines,
    // "old" among them, so three are expected in the buffer.
    const auto ofThisRun = size_t(std::count_if(c.FileAfterEnd.begin(), c.FileAfterEnd.end(),
                                                [](const std::string& line) { return line != "old"; }));
    EXPECT_EQ(buffered, c.Level == -1 && !c.Force ? 0u : ofThisRun);
    EXPECT_EQ(FileLines(FFile), c.FileAfterEnd);
  }
}

TEST_F(TraceFixture, StampedAndRawLines) {
  TVeskFileTrace trace;
  trace.SetFileName(FFile);
  trace.Write("<* Request Started", 0);
  trace.WriteRaw("raw text", 0);
  auto lines = FileLines(FFile);
  ASSERT_EQ(lines.size(), 2u);
  size_t gap = lines[0].find("  <* Request Started");
  ASSERT_NE(gap, std::string::npos);
  EXPECT_EQ(lines[0].substr(0, gap).find("  "), std::string::npos);   // exactly two blanks
  EXPECT_GT(gap, 10u);                                                // a date and a time before them
  EXPECT_EQ(lines[1], "raw text");
  // The buffer holds the stamped form of a line, exactly as the file does, so a later dump can add
  // it unchanged.
  EXPECT_EQ(trace.Buffer(), lines);
}

TEST_F(TraceFixture, NoFileNameKeepsLinesInMemoryOnly) {
  TVeskFileTrace trace;
  trace.WriteRaw("a", 0);
  // AppendLine goes to the file alone. Without a file name "b" is lost, while WriteRaw still kept
  // "a" in the buffer.
  trace.AppendLine("b");
  EXPECT_EQ(trace.Buffer(), std::vector<std::string>{"a"});
  EXPECT_FALSE(FileExists(FFile));
  // Naming a file does not create it; only a written line would. Taking the name away again before
  // the next line therefore leaves no file behind.
  trace.SetFileName(FFile);
  trace.SetFileName("");
  trace.WriteRaw("c", 0);
  EXPECT_FALSE(FileExists(FFile));
}

TEST_F(TraceFixture, FileIsPrivateAndLinksAreNotFollowed) {
  TVeskFileTrace trace;
  trace.SetFileName(FFile);
  trace.WriteRaw("x", 0);
  struct stat info {};
  ASSERT_EQ(::stat(FFile.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // A link standing where the trace file should be must make the write fail, noted in Failed, and
  // the file it points to must keep its single line.
  std::string victim = FDir.filePath("victim").toStdString();
  std::string link = FDir.filePath("link.txt").toStdString();
  std::ofstream(victim) << "keep\n";
  ASSERT_EQ(::symlink(victim.c_str(), link.c_str()), 0);
  trace.SetFileName(link);
  EXPECT_NO_THROW(trace.WriteRaw("planted?", 0));
  EXPECT_TRUE(trace.Failed());
  EXPECT_EQ(FileLines(victim), std::vector<std::string>{"keep"});
}

TEST_F(TraceFixture, WriteFailureIsNotedNotRaised) {
  TVeskFileTrace trace;
  trace.SetFileName(FDir.path().toStdString());   // a folder: cannot be opened for writing
  EXPECT_NO_THROW(trace.WriteRaw("one", 0));
  EXPECT_NO_THROW(trace.WriteRaw("two", 0));
  EXPECT_TRUE(trace.Failed());
  EXPECT_NE(trace.LastError().find("Cannot write the trace file"), std::string::npos);
  // Lines that could not be written still enter the buffer, so nothing is lost from memory when
  // the file fails.
  EXPECT_EQ(trace.Buffer().size(), 2u);
  // A good file ends the failed state once a line is written. The two earlier lines do not move
  // over to it, as no dump is forced here.
  trace.SetFileName(FFile);
  trace.WriteRaw("three", 0);
  EXPECT_FALSE(trace.Failed());
  EXPECT_EQ(FileLines(FFile), std::vector<std::string>{"three"});
}

TEST_F(TraceFixture, BufferKeepsTheLastLines) {
  TVeskFileTrace trace(3);
  for (int i = 1; i <= 5; ++i) trace.WriteRaw(std::to_string(i), 0);
  EXPECT_EQ(trace.Buffer(), (std::vector<std::string>{"3", "4", "5"}));
}

// With ForceDump the dump at the end adds the lines the file lacks and never
// rewrites it: a run of more lines than the buffer holds keeps them all,
// and a line traced before the file was named is added at the end.
TEST_F(TraceFixture, TheDumpAppendsAndNeverShortensTheFile) {
  TVeskFileTrace::SetLevel(0);
  TVeskFileTrace::SetForceDump(true);
  std::ofstream(FFile) << "earlier run\n";
  // Fifty lines more than the buffer holds: a dump that rewrote the file from the buffer would
  // lose the first fifty.
  const int count = int(DefaultTraceBufferLines) + 50;
  {
    TVeskFileTrace trace;
    trace.SetFileName(FFile);
    // Level 2 is above the level set, 0, so these lines reach the file only because the dump is
    // forced.
    for (int i = 1; i <= count; ++i) trace.WriteRaw("line " + std::to_string(i), 2);
    EXPECT_EQ(trace.Buffer().size(), DefaultTraceBufferLines);
    trace.SaveBuffer();
  }   // and the dump at the end
  const auto lines = FileLines(FFile);
  // The earlier line plus each traced line once. A larger number would mean that SaveBuffer or the
  // destructor had added lines the file already had.
  ASSERT_EQ(lines.size(), size_t(count) + 1);
  EXPECT_EQ(lines.front(), "earlier run");
  EXPECT_EQ(lines[1], "line 1");
  EXPECT_EQ(lines.back(), "line " + std::to_string(count));

  const std::string second = FDir.filePath("second.txt").toStdString();
  {
    TVeskFileTrace trace(5);
    trace.WriteRaw("before the file", 0);
    trace.SetFileName(second);
    trace.WriteRaw("a", 0);
    // The file already has "a" but not the line traced before it was named, so that line alone is
    // added, after "a". "b" then follows, which gives the order checked below.
    trace.SaveBuffer();
    trace.SaveBuffer();   // a second dump adds nothing
    trace.WriteRaw("b", 0);
  }
  EXPECT_EQ(FileLines(second), (std::vector<std::string>{"a", "before the file", "b"}));
}

TEST_F(TraceFixture, ReadsLevelAndForceFromTheIniFile) {
  struct IniCase {
    const char* Text;
    int Level;
    bool Force;
  };
  const IniCase cases[] = {
      {"[Trace]\nLevel=2\nForceDump=1\n", 2, true},
      {"[Other]\nLevel=2\n[trace]\nlevel = -1\n", -1, false},
      {"[Trace]\nLevel=abc\nForceDump=7\n", 0, true},
      {"", 0, false},
      {"[Trace]\nLevel=2\nlevel=1\nForceDump=0\nForceDump=1\n", 2, false},        // the first of a key counts
      {"[Trace]\nLevel=1\n[Other]\n[TRACE]\nLevel=2\nForceDump=1\n", 1, false},   // and the first section
      {"[Trace]\nLevel = \"2\"\nForceDump='1'\n", 2, true},                       // quotes around a value are dropped
  };
  std::string ini = FDir.filePath("Kestroweb.ini").toStdString();
  TVeskFileTrace trace;
  for (const auto& c : cases) {
    // The temporary stream empties the file, writes and closes it within this statement, so
    // ReadSettings sees just the text of this case. The settings are static: a case without a key
    // must bring back the default, not keep the value of the case before.
    std::ofstream(ini) << c.Text;
    trace.ReadSettings(ini, true);
    EXPECT_EQ(TVeskFileTrace::Level(), c.Level) << c.Text;
    EXPECT_EQ(TVeskFileTrace::ForceDump(), c.Force) << c.Text;
  }
  // Settings can also come from a function instead of a file. It answers only for the level and
  // hands back the default otherwise, so the force flag left on by the last case must go off.
  trace.ReadSettings([](const std::string& section, const std::string& ident, const std::string& dflt) {
    return section == "Trace" && ident == "Level" ? std::string("1") : dflt;
  });
  EXPECT_EQ(TVeskFileTrace::Level(), 1);
  EXPECT_FALSE(TVeskFileTrace::ForceDump());
}

TEST_F(TraceFixture, ManyThreadsWriteWholeLines) {
  TVeskFileTrace trace;
  trace.SetFileName(FFile);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&trace, t] {
      for (int i = 0; i < 50; ++i) trace.WriteRaw("thread " + std::to_string(t) + " line " + std::to_string(i), 0);
    });
  for (auto& thread : threads) thread.join();
  auto lines = FileLines(FFile);
  EXPECT_EQ(lines.size(), 200u);
  // The order among the threads is open and not checked. A line torn or mixed with another would
  // miss the prefix or change the count of 4 * 50 = 200.
  for (const auto& line : lines) EXPECT_EQ(line.rfind("thread ", 0), 0u) << line;
  EXPECT_EQ(trace.Buffer().size(), 200u);
}

// ---- WriteTrace ------------------------------------------------------------

class TFakeSink : public TTraceSink {
 public:
  void AddTraceLine(const std::string& line) override { Lines.push_back(line); }
  bool TraceClosing() const override { return Closing; }
  std::vector<std::string> Lines;
  bool Closing = false;
};

// The file name alone is not enough: with neither a sink nor a writer set, the call returns
// without creating the file.
TEST_F(TraceFixture, WriteTraceWithoutWindowDoesNothing) {
  TraceFileName = FFile;
  EXPECT_NO_THROW(WriteTrace("Start", "nothing yet"));
  EXPECT_FALSE(FileExists(FFile));
}

TEST_F(TraceFixture, WriteTraceFeedsWindowAndFile) {
  std::ofstream(FFile) << "last run\n";
  TFakeSink sink;
  // The writer gets no file name here; WriteTrace hands it the one in TraceFileName.
  TVeskFileTrace writer;
  TVeskFileTrace::SetLevel(1);
  SetTraceSink(&sink);
  TraceWriter = &writer;
  TraceFileName = FFile;
  WriteTrace("Open Start", "db->Log");
  WriteTrace("Open Done", "");
  // Two calls give three window lines, because the first call also reports the name of the trace
  // file. That report goes to the window only, so the file holds two lines.
  ASSERT_EQ(sink.Lines.size(), 3u);
  EXPECT_NE(sink.Lines[0].find("\tOpen Start\tdb->Log"), std::string::npos);
  EXPECT_NE(sink.Lines[1].find("\tTraceFile:\t" + FFile), std::string::npos);
  EXPECT_NE(sink.Lines[2].find("\tOpen Done\t"), std::string::npos);
  // The file of the last run is emptied at the first line.
  EXPECT_EQ(FileLines(FFile), (std::vector<std::string>{"Open Start           db->Log", "Open Done            "}));
  // A window that is closing stops the whole call: the line is missing from the file as well as
  // from the window.
  sink.Closing = true;
  WriteTrace("Late", "ignored");
  EXPECT_EQ(sink.Lines.size(), 3u);
  EXPECT_EQ(FileLines(FFile).size(), 2u);
}

TEST_F(TraceFixture, DefaultTraceFileIsInThePrivateFolder) {
  std::string folder = FDir.filePath("private").toStdString();
  SetPrivateUserFolder(folder);
  std::string name = DefaultTraceFileName();
  SetPrivateUserFolder("");
  EXPECT_EQ(name, folder + "/KestroTrace.txt");
  struct stat info {};
  // Nothing in the test makes the folder itself, so the calls above must have created it, open to
  // its owner only.
  ASSERT_EQ(::stat(name.substr(0, name.rfind('/')).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

}   // namespace
