// The settings store: its text format, memory and file modes, values that must
// read back as written, and several programs writing one file.
#include "data/IniMemo.h"

#include "DataTestFolder.h"

#include "data/VeskUtil.h"
#include "engine/Database.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

const char* const SampleText =
    "[Mail]\r\n"
    "Key=1\r\n"
    "key=2\r\n"
    " Blank=3\r\n"
    "Key =4\r\n"
    "Path='C:\\Data'\r\n"
    "Open='abc\r\n"
    "One='\r\n"
    ";Comment=5\r\n"
    "Plain\r\n"
    "\r\n"
    "[MAIL]\r\n"
    "Other=9\r\n"
    "[Views]\r\n"
    "A=x=y\r\n"
    "[Broken\r\n"
    "Lost=1\r\n";

// Value is compared when Found is true. For a miss the test expects the caller's default instead,
// so those rows leave it empty.
struct TIniReadCase {
  const char* Section;
  const char* Key;
  bool Found;
  const char* Value;
};

TEST(IniMemoFormat, ReadsByTheTextRules) {
  const TIniReadCase cases[] = {
      {"Mail", "Key", true, "1"},         {"MAIL", "KEY", true, "1"},    // sections and keys in any letter case
      {"Mail", "Blank", false, ""},                                      // a line beginning with a blank is skipped
      {"Mail", " Blank", false, ""},      {"Mail", "Key ", true, "4"},   // nothing trimmed around "="
      {"Mail", "Path", true, "C:\\Data"},                                // one pair of quotes removed
      {"Mail", "Open", true, "'abc"},                                    // no closing quote: unchanged
      {"Mail", "One", true, ""},                                         // a single quote reads as empty
      {"Mail", ";Comment", true, "5"},                                   // no comment syntax
      {"Mail", "", true, "Plain"},                                       // a line without "=" has an empty key
      {"Mail", "Other", false, ""},                                      // the second [MAIL] is never reached
      {"Views", "A", true, "x=y"},                                       // the value runs from the first "="
      {"Views", "Lost", false, ""},                                      // a line beginning "[" ends the section
      {"Broken", "Lost", false, ""},                                     // a header without "]" is no section
      {"Missing", "Key", false, ""},
  };
  TIniMemo memo;
  memo.LoadFromText(SampleText);
  for (const TIniReadCase& c : cases) {
    SCOPED_TRACE(std::string(c.Section) + "/" + c.Key);
    // The starting text differs from both the stored values and the default, so a miss that left
    // the variable untouched would fail the check below.
    std::string value = "unset";
    EXPECT_EQ(memo.ReadValue(c.Section, c.Key, value, "dflt"), c.Found);
    EXPECT_EQ(value, c.Found ? std::string(c.Value) : std::string("dflt"));
  }
  // FindSection returns the line index of the header, here 0 for the first of the two mail
  // headers, and -1 when there is none.
  EXPECT_EQ(memo.FindSection("mail"), 0);
  EXPECT_EQ(memo.FindSection("Nothing"), -1);
}

TEST(IniMemoFormat, WriteReplacesOnlyTheFirstOfTwoEqualKeys) {
  TIniMemo memo;
  memo.LoadFromText(SampleText);
  // The name is matched in any letter case, but the line is rewritten with the caller's spelling:
  // "Key=1" becomes "KEY=7". The equal key on the next line stays, and reads keep finding the
  // first one.
  memo.WriteString("mail", "KEY", "7");
  EXPECT_EQ(memo.Lines()[1], "KEY=7");
  EXPECT_EQ(memo.Lines()[2], "key=2");
  EXPECT_EQ(memo.ReadString("Mail", "key", ""), "7");
}

TEST(IniMemoFormat, ReadSectionAndSectionValues) {
  TIniMemo memo;
  // A line without "=" counts as a name here, although ReadValue gives it an empty key.
  // ReadSection strips the quotes from 'Quoted', while ReadSectionValues returns that line whole.
  // The empty line and the one beginning with a blank appear in neither list.
  memo.LoadFromText("[Fields]\r\n_ID\r\n_OWNER\r\n'Quoted'=1\r\n\r\n Skipped=1\r\n[Next]\r\nx=1\r\n");
  TStringList list;
  memo.ReadSection("fields", list);
  EXPECT_EQ(list, (TStringList{"_ID", "_OWNER", "Quoted"}));
  memo.ReadSectionValues("Fields", list);
  EXPECT_EQ(list, (TStringList{"_ID", "_OWNER", "'Quoted'=1"}));
  // The list still holds three entries from the call before, so an empty result shows that a
  // missing section clears it.
  memo.ReadSection("None", list);
  EXPECT_TRUE(list.Empty());
}

// Before and After are whole texts, so a case also fixes the empty lines around the new entry. The
// value written is "V" in each case.
struct TPlacementCase {
  const char* Before;
  const char* Section;
  const char* Key;
  const char* After;
};

TEST(IniMemoFormat, WritePlacesNewEntriesAtTheEndOfTheirSection) {
  // A new section is set apart from the text before it by one empty line, except in an empty
  // store, where the header becomes the first line. In an existing section the entry goes before
  // the empty line that closes it: "b=V" follows "a=1", and the gap before "[B]" stays.
  const TPlacementCase cases[] = {
      {"", "S", "K", "[S]\r\nK=V\r\n"},
      {"[A]\r\na=1\r\n", "A", "b", "[A]\r\na=1\r\nb=V\r\n"},
      {"[A]\r\na=1\r\n\r\n[B]\r\nx=1\r\n", "a", "b", "[A]\r\na=1\r\nb=V\r\n\r\n[B]\r\nx=1\r\n"},
      // Without an empty line before the next header the entry still lands in
      // its own section, after its last entry.
      {"[A]\r\na=1\r\n[B]\r\nx=1\r\n", "A", "b", "[A]\r\na=1\r\nb=V\r\n[B]\r\nx=1\r\n"},
      {"[A]\r\n[B]\r\nx=1\r\n", "A", "b", "[A]\r\nb=V\r\n[B]\r\nx=1\r\n"},
      {"[A]\r\na=1\r\n", "New", "k", "[A]\r\na=1\r\n\r\n[New]\r\nk=V\r\n"},
  };
  for (const TPlacementCase& c : cases) {
    SCOPED_TRACE(c.Before);
    TIniMemo memo;
    memo.LoadFromText(c.Before);
    memo.WriteValue(c.Section, c.Key, "V");
    EXPECT_EQ(memo.SaveToText(), c.After);
    EXPECT_EQ(memo.ReadString(c.Section, c.Key, ""), "V");
  }
}

TEST(IniMemoFormat, DeleteSectionAndKey) {
  TIniMemo memo;
  // This gives six lines, counting the empty one. Deleting a missing section must leave that count
  // alone and raise nothing.
  memo.LoadFromText("[A]\r\na=1\r\n\r\n[B]\r\nb=1\r\nc=2\r\n");
  memo.DeleteSection("Missing");
  EXPECT_EQ(memo.Lines().Count(), 6);
  memo.DeleteKey("A", "A");
  std::string value;
  EXPECT_FALSE(memo.ReadValue("A", "a", value, ""));
  memo.DeleteSection("b");
  // Deleting "[B]" takes its header and both entries but not the empty line above it, which
  // belongs to section A. That is why the text still ends with an empty line.
  EXPECT_EQ(memo.SaveToText(), "[A]\r\n\r\n");
  EXPECT_EQ(memo.FindSection("B"), -1);
}

// An Integer of -99 also marks text that is not a number, so no case may hold -99 as a real value.
struct TNumberCase {
  const char* Text;
  int Integer;   // read with default -99
};

TEST(IniMemoValues, IntegersAndBooleans) {
  // Text that is not a whole number gives the default and is not cut or rounded: "1.5" does not
  // become 1. A number too large for int, such as 99999999999, gives the default too, while
  // 2147483647, the largest 32-bit value, still reads. Blanks around the digits are allowed, and
  // "$" or "0x" starts a hexadecimal number.
  const TNumberCase cases[] = {
      {"12", 12},
      {" 7 ", 7},
      {"-3", -3},
      {"-1", -1},
      {"$1F", 31},
      {"0x10", 16},
      {"1.5", -99},
      {"abc", -99},
      {"", -99},
      {"99999999999", -99},
      {"2147483647", 2147483647},
  };
  for (const TNumberCase& c : cases) {
    SCOPED_TRACE(c.Text);
    TIniMemo memo;
    memo.LoadFromText(std::string("[S]\r\nN=") + c.Text + "\r\n");
    EXPECT_EQ(memo.ReadInteger("S", "N", -99), c.Integer);
    // A boolean follows the integer rules: nonzero is true, so "-3" reads as true under either
    // default. Running both defaults shows that unreadable text hands back the caller's value and
    // not a fixed one.
    EXPECT_EQ(memo.ReadBool("S", "N", true), c.Integer == -99 ? true : c.Integer != 0);
    EXPECT_EQ(memo.ReadBool("S", "N", false), c.Integer == -99 ? false : c.Integer != 0);
  }
}

TEST(IniMemoValues, BooleansAreMinusOneInMemoryAndOneInFiles) {
  TDataTestFolder folder;
  TIniMemo memo;
  memo.LoadFromText("");
  memo.WriteBool("S", "On", true);
  memo.WriteBool("S", "Off", false);
  // True is written as -1 in memory mode and as 1 in file mode, and the line ends differ too: CR
  // LF in this text, LF in a newly created file.
  EXPECT_EQ(memo.SaveToText(), "[S]\r\nOn=-1\r\nOff=0\r\n");
  TIniMemo file(folder.File("a.ini"));
  file.WriteBool("S", "On", true);
  file.WriteBool("S", "Off", false);
  EXPECT_EQ(ReadWholeFile(folder.File("a.ini")), "[S]\nOn=1\nOff=0\n");
  // Reading does not depend on the mode, since any nonzero number counts as true. Text written in
  // one mode therefore reads correctly in the other.
  for (TIniMemo* store : {&memo, &file}) {
    EXPECT_TRUE(store->ReadBool("S", "ON", false));
    EXPECT_FALSE(store->ReadBool("S", "off", true));
  }
}

struct TDateCase {
  const char* Text;
  double Value;
};

TEST(IniMemoValues, TimeStampsAreDaySerials) {
  // A serial counts days from 30 December 1899: 1 January 2000 is 36526, and 365 days later
  // 12/31/2000 is 36891. Either a point or a comma may mark the fraction.
  const TDateCase cases[] = {
      {"37000.5", 37000.5}, {"37000,5", 37000.5}, {"Dec 31", 0}, {"abc", 0}, {"", 0}, {"-5", 0}, {"12/31/2000", 36891},
  };
  for (const TDateCase& c : cases) {
    SCOPED_TRACE(c.Text);
    TIniMemo memo;
    memo.LoadFromText(std::string("[S]\r\nT=") + c.Text + "\r\n");
    // The default of 123 must not appear for any of these texts: when the key exists but its text
    // is no usable date, the result is 0. The default is kept for an absent key, as the check
    // after the loop shows.
    EXPECT_DOUBLE_EQ(memo.ReadDateTime("S", "T", 123), c.Value);
  }
  TIniMemo memo;
  memo.LoadFromText("");
  EXPECT_DOUBLE_EQ(memo.ReadDateTime("S", "Absent", 42.25), 42.25);
  // This value needs nearly all the digits a double can hold. It is compared with EXPECT_EQ, not
  // EXPECT_DOUBLE_EQ, which would accept a few units in the last place, so the written text must
  // restore the number bit for bit.
  const double stamp = 45678.123456789012;
  memo.WriteDateTime("S", "Stamp", stamp);
  memo.WriteFloat("S", "Half", 37000.5);
  EXPECT_EQ(memo.ReadString("S", "Half", ""), "37000.5");
  EXPECT_EQ(memo.ReadDateTime("S", "Stamp", 0), stamp);   // exactly
  EXPECT_EQ(memo.ReadFloat("S", "Half", 0), 37000.5);
}

// Values that must read back exactly as written, in both modes, without
// adding lines or sections.
const char* const RoundTripValues[] = {
    "",
    "plain",
    "'abc'",
    "'",
    "''",
    "a=b=c",
    "Gr\xC3\xBC\xC3\x9F"
    "e \xE2\x80\x94 \xC3\xA9t\xC3\xA9",
    "line1\r\nline2",
    "x\n[Evil]\nKey=1",
    "\r",
    "%ESC%literal",
    "100%0D%",
    " leading and trailing ",
    "C:\\reports\\new",
};

// The store must start without any lines, because the count below allows for nothing but what is
// written here. Each pass overwrites the two keys of the pass before, so a leftover from one value
// would show up at the next.
void CheckRoundTrip(TIniMemo& store) {
  for (const char* value : RoundTripValues) {
    SCOPED_TRACE(value);
    store.WriteString("S", "Key", value);
    // This second key sits directly below the tested one, so a value that spilled over its line
    // would damage it or push it down.
    store.WriteString("S", "After", "z");
    EXPECT_EQ(store.ReadString("S", "Key", "dflt"), value);
    EXPECT_EQ(store.FindSection("Evil"), -1);
    // The three lines are "[S]", "Key" and "After". A value with line breaks must still take one
    // line, so "x\n[Evil]\nKey=1" may add neither a line nor a section.
    EXPECT_EQ(store.Lines().Count(), 3);
    EXPECT_EQ(store.ReadString("S", "After", ""), "z");
    TStringList values;
    store.ReadSectionValues("S", values);
    // ReadSectionValues undoes the escapes but leaves the outer quotes, so one pair is removed
    // here. A value with quotes of its own, such as 'abc', must therefore be stored inside a
    // second pair, or its own quotes would be lost on reading.
    EXPECT_EQ(StripQuotes(values.ValueFromIndex(0)), value);   // whole lines, decoded
  }
}

TEST(IniMemoValues, ValuesReadBackAsWrittenInMemory) {
  TIniMemo memo;
  memo.LoadFromText("");
  CheckRoundTrip(memo);
  TIniMemo copy;   // the text carries the values to another store
  memo.WriteString("S", "Key", "a\r\nb");
  copy.LoadFromText(memo.SaveToText());
  EXPECT_EQ(copy.ReadString("S", "Key", ""), "a\r\nb");
}

TEST(IniMemoValues, ValuesReadBackAsWrittenInAFile) {
  TDataTestFolder folder;
  TIniMemo file(folder.File("v.ini"));
  CheckRoundTrip(file);
  file.WriteString("S", "Key", "x\n[Evil]\nKey=1");
  // A second store has no copy in memory, so it shows what really reached the file.
  TIniMemo other(folder.File("v.ini"));
  EXPECT_EQ(other.ReadString("S", "Key", ""), "x\n[Evil]\nKey=1");
  EXPECT_EQ(other.FindSection("Evil"), -1);
  // Older readers see one harmless line.
  EXPECT_EQ(ReadWholeFile(folder.File("v.ini")), "[S]\nKey=%ESC%x%0A[Evil]%0AKey=1\nAfter=z\n");
}

// A section written whole replaces the old one wherever it stood and reads
// back, key by key and in one pass, as the same values, in memory and in a
// file; an empty list leaves no section.
TEST(IniMemoValues, ASectionWrittenWholeReadsBackAsWritten) {
  // The pairs cover what a whole-section write could lose: an empty value, quotes, a line break
  // followed by a false header, and blanks at both ends. Their order matters too, since the list
  // read back is compared as a whole.
  const std::vector<std::pair<std::string, std::string>> pairs = {
      {"0", "plain"}, {"1", ""}, {"2", "\"quoted\""}, {"3", "x\n[Evil]\nKey=1"}, {"4", " spaced "}};
  TDataTestFolder folder;
  TIniMemo memory;
  // The section to be replaced stands between two others, so a write that removed too much or too
  // little would show in "Keep" or "After".
  memory.LoadFromText("[Keep]\r\na=1\r\n\r\n[S]\r\nold=gone\r\n\r\n[After]\r\nb=2\r\n");
  TIniMemo file(folder.File("w.ini"));
  file.WriteString("Keep", "a", "1");
  file.WriteString("S", "old", "gone");
  file.WriteString("After", "b", "2");
  for (TIniMemo* store : {&memory, &file}) {
    store->WriteSectionPairs("S", pairs);
    // Opened after the write, this store reads the saved file, which is what counts in file mode.
    // In memory mode the text lives in the store itself, so the check goes there.
    TIniMemo reread(folder.File("w.ini"));
    TIniMemo& check = store == &file ? reread : *store;
    EXPECT_EQ(check.ReadSectionPairs("S"), pairs);
    // The default "?" tells a missing key from one stored with an empty value, which pair "1"
    // needs.
    for (const auto& [key, value] : pairs) EXPECT_EQ(check.ReadString("S", key, "?"), value) << key;
    EXPECT_EQ(check.ReadString("S", "old", "?"), "?");
    EXPECT_EQ(check.ReadString("Keep", "a", ""), "1");
    EXPECT_EQ(check.ReadString("After", "b", ""), "2");
    store->WriteSectionPairs("S", {});
    EXPECT_EQ(store->FindSection("S"), -1);
  }
}

TEST(IniMemoValues, OldTextWithPercentSignsReadsUnchanged) {
  TIniMemo memo;
  // "%0D" stands for a carriage return when the value begins with the "%ESC%" marker. Without the
  // marker the percent sign is plain text, so paths written before escapes existed keep their
  // meaning.
  memo.LoadFromText("[S]\r\nPath=C:\\100%0D\r\n");
  EXPECT_EQ(memo.ReadString("S", "Path", ""), "C:\\100%0D");
}

struct TNameCase {
  const char* Section;
  const char* Key;
};

// A write or a key deletion with such a name is refused and changes nothing:
// an empty key would otherwise take the line without "=".
TEST(IniMemoValues, NamesThatCannotBeReadBackAreRefused) {
  // Each name would break the line format. "a=b" with value "v" would be stored as "a=b=v" and
  // read back as key "a" with value "b=v". A line break would split the entry, a leading blank
  // would hide it, and a leading "[" would end the section.
  const TNameCase cases[] = {
      {"S", "a=b"}, {"S", "a\nb"}, {"S", "a\rb"}, {"S", ""}, {"S", " lead"},
      {"S", "[x"},  {"a]b", "k"},  {"a\nb", "k"}, {"", "k"},
  };
  TDataTestFolder folder;
  WriteWholeFile(folder.File("n.ini"), "[S]\nk=1\nPlain\n");
  TIniMemo memo;
  memo.LoadFromText("[S]\r\nk=1\r\nPlain\r\n");
  TIniMemo file(folder.File("n.ini"));
  // This read loads the file, so both stores hold the same three lines before the refused calls
  // begin.
  EXPECT_EQ(file.ReadString("S", "k", ""), "1");
  for (const TNameCase& c : cases) {
    SCOPED_TRACE(std::string(c.Section) + "/" + c.Key);
    for (TIniMemo* store : {&memo, &file}) {
      for (bool deleting : {false, true}) {
        try {
          if (deleting)
            store->DeleteKey(c.Section, c.Key);
          else
            store->WriteString(c.Section, c.Key, "v");
          ADD_FAILURE() << (deleting ? "DeleteKey" : "WriteString") << ": no error";
        } catch (const EIniMemoError& error) {
          EXPECT_NE(std::string(error.what()).find("Invalid settings"), std::string::npos);
        }
        // Compared after each refusal, so a partial change is reported with the name and the
        // operation that caused it.
        EXPECT_EQ(store->SaveToText(), "[S]\r\nk=1\r\nPlain\r\n");
      }
    }
  }
  EXPECT_EQ(ReadWholeFile(folder.File("n.ini")), "[S]\nk=1\nPlain\n");
}

// ---- Memory mode --------------------------------------------------------

TEST(IniMemoMemory, WithoutAFieldTheFirstReadSaysSo) {
  TIniMemo memo;
  // The second pass shows that a failed first load does not count as loaded: the next read raises
  // the same error and does not quietly give defaults.
  for (int i = 0; i < 2; ++i) {
    try {
      memo.ReadString("S", "K", "");
      ADD_FAILURE() << "no error";
    } catch (const EIniMemoError& error) {
      EXPECT_STREQ(error.what(), "Memo field is not assigned.");
    }
  }
  EXPECT_THROW(memo.SaveToField(), EIniMemoError);
  EXPECT_THROW(memo.LoadFromField(), EIniMemoError);
  // With field sync off the store needs no field. It starts empty, reads give defaults, and writes
  // stay in memory.
  memo.SetNoFieldSync(true);
  EXPECT_EQ(memo.ReadString("S", "K", "d"), "d");
  memo.WriteString("S", "K", "v");
  EXPECT_EQ(memo.SaveToText(), "[S]\r\nK=v\r\n");
}

TEST(IniMemoMemory, TextWithoutSectionsGivesDefaults) {
  TIniMemo memo;
  // "Key=1" stands before any header and so belongs to no section, not even to the one with the
  // empty name. The line breaks are mixed on purpose.
  memo.LoadFromText("just some text\nKey=1\r\n\r\n=\r\n]\r");
  EXPECT_EQ(memo.ReadString("", "Key", "d"), "d");
  EXPECT_EQ(memo.ReadInteger("S", "Key", 5), 5);
  EXPECT_FALSE(memo.ReadBool("S", "Key", false));
  memo.WriteString("S", "Key", "2");
  EXPECT_EQ(memo.Lines()[0], "just some text");   // the old text stays
  EXPECT_EQ(memo.ReadInteger("S", "Key", 5), 2);
}

TEST(IniMemoMemory, SetLinesSplitsEmbeddedLineBreaks) {
  TIniMemo memo;
  // The second entry carries a line break and a header. It has to become two lines, four in total,
  // or section B would not be found.
  memo.SetLines(TStringList{"[A]", "a=1\r\n[B]", "b=2"});
  EXPECT_EQ(memo.Lines().Count(), 4);
  EXPECT_EQ(memo.ReadString("B", "b", ""), "2");
  memo.Clear();
  EXPECT_TRUE(memo.Lines().Empty());
  // After Clear the store counts as loaded and empty: this read gives the default, where a store
  // that was never filled would raise an error for its missing field.
  EXPECT_EQ(memo.ReadString("B", "b", "gone"), "gone");
}

// ---- File mode ----------------------------------------------------------

TEST(IniMemoFile, MissingFileGivesDefaultsAndAWriteCreatesIt) {
  TDataTestFolder folder;
  const std::string name = folder.File("KestroSys.ini");
  TIniMemo file(name);
  // A read of a missing file is no error and must not create it. The first write does that, and
  // outside a batch it reaches the file at once.
  EXPECT_EQ(file.ReadString("Settings", "ServerPath", "none"), "none");
  EXPECT_FALSE(fs::exists(name));
  file.WriteString("Settings", "ServerPath", "/srv/kestro");
  EXPECT_EQ(file.ReadString("settings", "serverpath", ""), "/srv/kestro");
  EXPECT_EQ(ReadWholeFile(name), "[Settings]\nServerPath=/srv/kestro\n");
}

TEST(IniMemoFile, OtherProgramsWritesAreSeenAfterUpdateFileAndNeverLost) {
  TDataTestFolder folder;
  const std::string name = folder.File("KestroSys.ini");
  WriteWholeFile(name, "[S]\nk=1\n");
  // Two stores on one name stand for two programs, each with its own copy in memory.
  TIniMemo a(name), b(name);
  // This read fills the copy of "a" before "b" writes. Without it "a" would load the file later
  // and see 2 straight away.
  EXPECT_EQ(a.ReadString("S", "k", ""), "1");
  b.WriteString("S", "k", "2");
  b.WriteString("Other", "x", "from b");
  EXPECT_EQ(a.ReadString("S", "k", ""), "1");   // the copy in memory until told
  a.WriteString("S", "mine", "from a");         // re-reads the file under the lock
  EXPECT_EQ(a.ReadString("S", "k", ""), "2");
  a.UpdateFile();
  EXPECT_EQ(a.ReadString("Other", "x", ""), "from b");
  b.UpdateFile();
  EXPECT_EQ(b.ReadString("S", "mine", ""), "from a");
  // Nothing is lost on either side: the save by "a" kept both writes of "b" and put its own entry
  // after the last one in "[S]", before the empty line.
  EXPECT_EQ(ReadWholeFile(name), "[S]\nk=2\nmine=from a\n\n[Other]\nx=from b\n");
  a.EraseSection("other");
  b.UpdateFile();
  EXPECT_EQ(b.FindSection("Other"), -1);
}

TEST(IniMemoFile, UnreadableFileRaisesAndKeepsWhatWasRead) {
  TDataTestFolder folder;
  const std::string name = folder.File("s.ini");
  WriteWholeFile(name, "[S]\nk=1\n");
  TIniMemo file(name);
  EXPECT_EQ(file.ReadString("S", "k", ""), "1");
  fs::rename(name, folder.File("moved.ini"));
  // Reading a directory as a file fails for every user, root included, so the test does not depend
  // on permission bits.
  fs::create_directory(name);   // the name now cannot be read as a file
  // UpdateFile raises nothing itself. It marks the copy as out of date, and the error comes with
  // the read that tries to load the file again.
  file.UpdateFile();
  try {
    file.ReadString("S", "k", "");
    ADD_FAILURE() << "no error";
  } catch (const EIniMemoError& error) {
    EXPECT_NE(std::string(error.what()).find("Cannot read settings file"), std::string::npos);
  }
  EXPECT_EQ(file.Lines(), (TStringList{"[S]", "k=1"}));
  // A write has to re-read the file before saving, so it fails as well. Saving the old copy
  // instead could overwrite changes that were never seen.
  EXPECT_THROW(file.WriteString("S", "k", "2"), EIniMemoError);
  EXPECT_TRUE(fs::is_directory(name));
  fs::remove(name);
  fs::rename(folder.File("moved.ini"), name);
  // The earlier failure does not stick. The value is 1 and not 2, so the write that failed on an
  // unreadable file was dropped, unlike one that fails on a lock.
  EXPECT_EQ(file.ReadString("S", "k", ""), "1");   // tries again
}

TEST(IniMemoFile, LockedFileRaisesAndTheWriteStaysPending) {
  TDataTestFolder folder;
  const std::string name = folder.File("s.ini");
  WriteWholeFile(name, "[S]\nk=1\n");
  // The lock is taken on a separate file beside the settings file, under its name plus ".lock". A
  // program that shares the settings must lock that same name.
  int holder = ::open((name + ".lock").c_str(), O_RDWR | O_CREAT, 0666);
  ASSERT_GE(holder, 0);
  // The zeroed fields matter: start and length 0 cover the whole file, and F_OFD_SETLK demands a
  // process id of 0. This lock belongs to the open file and not to the process, so it blocks the
  // store even though both are in one process. With plain F_SETLK the two would not conflict.
  struct flock request {};
  request.l_type = F_WRLCK;
  request.l_whence = SEEK_SET;
  ASSERT_EQ(::fcntl(holder, F_OFD_SETLK, &request), 0);
  TIniMemo file(name);
  file.SetLockTimeout(50);
  try {
    file.WriteString("S", "k", "2");
    ADD_FAILURE() << "no error";
  } catch (const EIniMemoError& error) {
    EXPECT_NE(std::string(error.what()).find("is locked by another program"), std::string::npos);
  }
  EXPECT_EQ(ReadWholeFile(name), "[S]\nk=1\n");
  EXPECT_TRUE(file.HasPendingWrites());
  // The reload fetches the old value 1 from the file, and the pending write is applied on top of
  // it, so the caller still reads 2. Reading works while the other program holds the lock.
  file.UpdateFile();
  EXPECT_EQ(file.ReadString("S", "k", ""), "2");   // still shown after a reload
  ::close(holder);                                 // the other program is done
  // Closing the handle released the lock, so this second attempt saves the pending write, and
  // nothing needs to be written again by the caller.
  file.Flush();
  EXPECT_FALSE(file.HasPendingWrites());
  EXPECT_EQ(ReadWholeFile(name), "[S]\nk=2\n");
}

TEST(IniMemoFile, DiscardedWritesNeverReachTheFile) {
  TDataTestFolder folder;
  const std::string name = folder.File("s.ini");
  WriteWholeFile(name, "[S]\nk=1\n");
  int holder = ::open((name + ".lock").c_str(), O_RDWR | O_CREAT, 0666);
  ASSERT_GE(holder, 0);
  struct flock request {};
  request.l_type = F_WRLCK;
  request.l_whence = SEEK_SET;
  ASSERT_EQ(::fcntl(holder, F_OFD_SETLK, &request), 0);
  {
    // The store lives in an inner block so that it is destroyed before the last check: a discarded
    // write must not be saved at that point either.
    TIniMemo file(name);
    file.SetLockTimeout(50);
    EXPECT_THROW(file.WriteString("S", "k", "2"), EIniMemoError);
    file.DiscardPendingWrites();
    EXPECT_FALSE(file.HasPendingWrites());
    // With the pending write dropped, the value comes from the file again.
    EXPECT_EQ(file.ReadString("S", "k", ""), "1");
    ::close(holder);
    file.WriteString("S", "other", "x");   // a later write saves only itself
  }                                        // and so does the store's end
  EXPECT_EQ(ReadWholeFile(name), "[S]\nk=1\nother=x\n");
}

TEST(IniMemoFile, MalformedTextIsKeptAndReadsGiveDefaults) {
  TDataTestFolder folder;
  const std::string name = folder.File("bad.ini");
  const std::string garbage("\x01\x02[\x00\xFF=\n[unclosed\n=\n\n\x7F", 15);
  WriteWholeFile(name, garbage);
  TIniMemo file(name);
  EXPECT_EQ(file.ReadString("unclosed", "", "d"), "d");
  EXPECT_EQ(file.ReadInteger("S", "k", 3), 3);
  file.WriteInteger("S", "k", 4);
  // The write puts its new section after the old text, so the leading part is compared: it must
  // survive byte for byte, control characters and the zero byte included.
  EXPECT_EQ(ReadWholeFile(name).substr(0, garbage.size()), garbage);
  EXPECT_EQ(file.ReadInteger("S", "k", 3), 4);
}

// Before and After are compared as raw bytes, since the line ends are what these cases are about.
struct TLineEndCase {
  const char* Before;
  const char* Key;   // written with value 2 in section S, or deleted when Delete
  bool Delete;
  const char* After;
};

// Every line keeps its own line end; added lines end as most lines do.
TEST(IniMemoFile, WritesKeepTheLineEndsOfTheFile) {
  // A new line takes the more frequent end: "[S]\nk=1\r\nm=1\n" has two LF and one CR LF, so "n=2"
  // ends with LF. A last line without an end gains one when something follows it, as "a=1" does
  // before the new section. The UTF-8 mark at the start stays and must not hide the first header,
  // or a second "[S]" would be added.
  const TLineEndCase cases[] = {
      {"[S]\nk=1\n", "n", false, "[S]\nk=1\nn=2\n"},
      {"\xEF\xBB\xBF[S]\r\nk=1\r\n", "n", false, "\xEF\xBB\xBF[S]\r\nk=1\r\nn=2\r\n"},
      {"[S]\nk=1\r\nm=1\n", "n", false, "[S]\nk=1\r\nm=1\nn=2\n"},         // one CR LF line
      {"[S]\r\nk=1\nm=1\r\n", "n", false, "[S]\r\nk=1\nm=1\r\nn=2\r\n"},   // one LF line
      {"[S]\r\nk=1\n", "n", false, "[S]\r\nk=1\nn=2\n"},                   // a tie gives LF
      {"[S]\nk=1\r\nm=1\n", "k", false, "[S]\nk=2\r\nm=1\n"},              // a changed line keeps its end
      {"[S]\r\nk=1\nm=1\r\n", "k", true, "[S]\r\nm=1\r\n"},
      {"[S]\r\nk=1", "k", false, "[S]\r\nk=2"},   // no end stays none
      {"[A]\r\na=1", "n", false, "[A]\r\na=1\r\n\r\n[S]\r\nn=2\r\n"},
      {"[S]\nk=a\rb\nm=c\r\r\n", "n", false, "[S]\nk=a\rb\nm=c\r\r\nn=2\n"},   // a lone CR is text
  };
  TDataTestFolder folder;
  const std::string name = folder.File("ends.ini");
  for (const TLineEndCase& c : cases) {
    SCOPED_TRACE(c.Before);
    WriteWholeFile(name, c.Before);
    TIniMemo file(name);
    if (c.Delete)
      file.DeleteKey("S", c.Key);
    else
      file.WriteString("S", c.Key, "2");
    EXPECT_EQ(ReadWholeFile(name), c.After);
  }
}

TEST(IniMemoFile, ALoneCrInAValueReadsBackAfterAWrite) {
  TDataTestFolder folder;
  const std::string name = folder.File("cr.ini");
  WriteWholeFile(name, "[S]\r\nk=a\rb\r\n");
  TIniMemo file(name);
  EXPECT_EQ(file.ReadString("S", "k", ""), "a\rb");
  // Writing another key saves the whole file again, "k" included. If the lone CR were taken for a
  // line break, "k" would be cut to "a" and the file would have four lines instead of three.
  file.WriteString("S", "n", "2");
  TIniMemo other(name);
  EXPECT_EQ(other.ReadString("S", "k", ""), "a\rb");
  EXPECT_EQ(other.Lines().Count(), 3);
}

TEST(IniMemoFile, BatchedWritesAreSavedTogether) {
  TDataTestFolder folder;
  const std::string name = folder.File("b.ini");
  TIniMemo file(name);
  // Until EndUpdate the writes stay in memory, where reads already see them, and the file is not
  // even created. Erasing a section that does not exist is harmless here too.
  file.BeginUpdate();
  file.WriteString("View:Table", "TableName", "Log");
  file.WriteString("View:Sorts", "Count", "0");
  file.EraseSection("View:Filters");
  EXPECT_EQ(file.ReadString("View:Table", "TableName", ""), "Log");
  EXPECT_FALSE(fs::exists(name));
  file.EndUpdate();
  EXPECT_EQ(ReadWholeFile(name), "[View:Table]\nTableName=Log\n\n[View:Sorts]\nCount=0\n");
}

TEST(IniMemoFile, ALinkedFileStaysALink) {
  TDataTestFolder folder;
  WriteWholeFile(folder.File("real.ini"), "[S]\n");
  fs::create_symlink(folder.File("real.ini"), folder.File("link.ini"));
  TIniMemo file(folder.File("link.ini"));
  file.WriteString("S", "k", "v");
  // A save that put a new file in place of the given name would turn the link into an ordinary
  // file and leave "real.ini" with its old text. The write has to go to the link's target.
  EXPECT_TRUE(fs::is_symlink(folder.File("link.ini")));
  EXPECT_EQ(ReadWholeFile(folder.File("real.ini")), "[S]\nk=v\n");
}

// Two programs write different keys of one file many times: no key is lost.
TEST(IniMemoFile, TwoProcessesWritingOneFileLoseNothing) {
  TDataTestFolder folder;
  const std::string name = folder.File("KestroSys.ini");
  const int writes = 150;
  pid_t children[2];
  for (int p = 0; p < 2; ++p) {
    children[p] = ::fork();
    ASSERT_GE(children[p], 0);
    if (children[p] == 0) {
      int status = 0;
      try {
        // Each child opens its own store after the fork, so the two share nothing but the file and
        // its lock. The store is destroyed before the child exits.
        TIniMemo file(name);
        const std::string own = "P" + std::to_string(p);
        for (int i = 0; i < writes; ++i) {
          // Both children add to the same section, with keys such as "P0_7" and "P1_7". A save
          // based on an old copy would drop entries of the other child, and the counts below would
          // show it.
          file.WriteInteger("Shared", own + "_" + std::to_string(i), i);
          file.WriteInteger(own, "Count", i + 1);
        }
      } catch (...) {
        status = 1;
      }
      ::_exit(status);
    }
  }
  for (pid_t child : children) {
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The child leaves through _exit, which skips destructors and test cleanup that belong to the
    // parent. Its status is the one way a failure inside it is reported.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  TIniMemo file(name);
  TStringList keys;
  file.ReadSection("Shared", keys);
  // Two children with 150 writes each leave 300 keys. The loop below also checks each value, so a
  // key saved with a wrong number is found.
  EXPECT_EQ(keys.Count(), 2 * writes);
  for (int p = 0; p < 2; ++p) {
    EXPECT_EQ(file.ReadInteger("P" + std::to_string(p), "Count", 0), writes);
    for (int i = 0; i < writes; ++i)
      EXPECT_EQ(file.ReadInteger("Shared", "P" + std::to_string(p) + "_" + std::to_string(i), -1), i);
  }
  // Names with this prefix are temporary files of a save, and none may remain. The lock file
  // "KestroSys.ini.lock" has no leading dot and may stay.
  for (const auto& entry : fs::directory_iterator(fs::path(name).parent_path()))
    EXPECT_FALSE(entry.path().filename().string().starts_with(".KestroSys.ini."))
        << "temporary file left: " << entry.path();
}

}   // namespace

// ---- A memo field of a table ---------------------------------------------

namespace {

class IniMemoField : public ::testing::Test {
 protected:
  void SetUp() override {
    TDatabase& db = Session.OpenDatabase("Main", Folder.File(""), true);
    db.CreateTable(
        "People",
        {{"_ID", ftInteger, 0, true, 1}, {"_SETTINGS", ftMemo, 0, false, 2}, {"_FLAGS", ftInteger, 0, false, 3}},
        {{"", "_ID", ixPrimary}});
    db.ExecSQL("INSERT INTO People (_ID, _SETTINGS, _FLAGS) VALUES (1, ?, 3)", {"[Options]\r\nHints=1\r\n"});
    Table = std::make_unique<TTable>(&db);
    Table->SetTableName("People");
    Table->Open();
  }
  void TearDown() override { Table.reset(); }

  // The order matters because members are destroyed in reverse: the table goes before the session
  // whose database it uses, and the folder with the database files goes last.
  TDataTestFolder Folder;
  TSession Session;
  std::unique_ptr<TTable> Table;
};

TEST_F(IniMemoField, LoadsFromAndSavesToTheBoundField) {
  TIniMemo memo;
  memo.SetMemoField(&Table->FieldByName("_SETTINGS"));
  EXPECT_TRUE(memo.ReadBool("options", "hints", false));   // the first read loads the field
  memo.WriteBool("Options", "Hints", false);
  memo.WriteString("Options", "Signature", "Regards\r\nJoe");
  // SaveToField changes the field of the current row, so the table must be in edit mode first, and
  // Post is needed afterwards to store the row.
  Table->Edit();
  memo.SaveToField();
  Table->Post();
  // False is written as 0, and the line break in the signature becomes "%0D%0A" behind the marker,
  // so the entry remains one line in the field.
  EXPECT_EQ(Table->FieldByName("_SETTINGS").AsString(), "[Options]\r\nHints=0\r\nSignature=%ESC%Regards%0D%0AJoe\r\n");

  // Another program changes the row: loading refreshes the browsing table first.
  Table->Database()->ExecSQL("UPDATE People SET _SETTINGS = ? WHERE _ID = 1", {"[Options]\r\nHints=-1\r\n"});
  memo.LoadFromField();
  EXPECT_TRUE(memo.ReadBool("Options", "Hints", false));
  // The signature is missing from the new row, so getting the default shows that loading replaces
  // the old lines and does not merge with them.
  EXPECT_EQ(memo.ReadString("Options", "Signature", "none"), "none");

  TIniMemo other;
  other.LoadFromField(Table->FieldByName("_SETTINGS"));
  EXPECT_TRUE(other.ReadBool("Options", "Hints", false));
}

TEST_F(IniMemoField, NoFieldSyncKeepsTheLinesOnReload) {
  TIniMemo memo;
  memo.SetMemoField(&Table->FieldByName("_SETTINGS"));
  memo.SetNoFieldSync(true);
  memo.LoadFromField();
  memo.WriteString("Options", "Local", "1");
  // "Local" was never saved to the field, so loading the field here would lose it. With field sync
  // off, Reload must leave the lines alone.
  memo.Reload();
  EXPECT_EQ(memo.ReadString("Options", "Local", ""), "1");
}

TEST_F(IniMemoField, FieldBits) {
  TField& flags = Table->FieldByName("_FLAGS");
  // The field holds 3, binary 011. Mask 2 gives 2: the selected bit keeps its place and is not
  // turned into 1.
  EXPECT_EQ(FieldBits(flags, 2), 2);
  Table->Edit();
  // The second argument is the value and the third the mask: bits inside the mask are taken from
  // the value, the others stay. With mask 4, 3 becomes 7. With value 0 and mask 3, the two low
  // bits of 7 are cleared and 4 remains.
  SetFieldBits(flags, 5, 4);
  EXPECT_EQ(flags.AsInteger(), 7);
  SetFieldBits(flags, 0, 3);
  EXPECT_EQ(flags.AsInteger(), 4);
  // Cancel drops the edit, so the changed flags are not stored in the row.
  Table->Cancel();
}

}   // namespace
