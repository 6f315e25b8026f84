// General helpers: recipient lists, date texts and file helpers.
#include "data/VeskUtil.h"

#include "DataTestFolder.h"

#include "engine/Database.h"
#include "engine/Table.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

// Restores the date format a test changes.
class TDateFormatGuard {
 public:
  // The format lives outside the guard and is shared by the date functions, so a value set by one
  // test would still hold in the next. The constructor keeps a copy of the current one before the
  // test sets its own.
  TDateFormatGuard() : FSaved(DateTextFormat()) {}
  // Runs on each way out of the test, also when an ASSERT macro returns early, so the saved format
  // comes back after a failure too.
  ~TDateFormatGuard() { SetDateTextFormat(FSaved); }

 private:
  TDateTextFormat FSaved;
};

// ---- Texts and lists ----------------------------------------------------

struct TItemsCase {
  const char* Text;
  // Expected items in the order they are taken; an empty list means the first call already gives
  // an empty text.
  std::vector<std::string> Items;
};

TEST(HelpersLists, TakeNextItemSplitsAtSemicolonsAndLineBreaks) {
  const TItemsCase cases[] = {
      {"  alpha; beta\r\ngamma", {"alpha", "beta", "gamma"}},
      {"a\nb;c", {"a\nb", "c"}},    // a lone line feed stays in the item
      {";;\r\n x y ;", {"x y "}},   // blanks inside and at the end stay
      {"", {}},
      {" ; \r\n ", {}},
      {"one", {"one"}},
  };
  for (const TItemsCase& c : cases) {
    SCOPED_TRACE(c.Text);
    std::string text = c.Text;
    std::vector<std::string> items;
    // TakeNextItem removes what it returns from text, which is what moves the loop on. An empty
    // result ends it, so empty stretches have to be skipped, not returned: in ";;\r\n x y ;" the
    // first call already gives "x y ".
    for (std::string item = TakeNextItem(text); !item.empty(); item = TakeNextItem(text)) items.push_back(item);
    EXPECT_EQ(items, c.Items);
    // Asking again once the text is used up must give the empty text again.
    EXPECT_EQ(TakeNextItem(text), "");
  }
}

TEST(HelpersLists, SplitItemsLeavesOutRepeats) {
  TStringList list{"old"};
  // The former entry "old" goes, since the list is replaced and not added to. Repeats are found
  // without regard to case and the first spelling wins: "b" is dropped because "B" is there.
  SplitItems(list, "a; B;b;c\r\na");
  EXPECT_EQ(list, (TStringList{"a", "B", "c"}));
}

TEST(HelpersLists, JoinRecipientsNamesGroups) {
  const TStringList groups{"7=Support", "A=Admins"};
  // A "[$key]" entry is looked up among the "key=name" groups without regard to case and written
  // as the name in lower case: "[$a]" finds "A=Admins" and gives "[admins]". "[$9]" has no group
  // and "[$7" lacks its closing bracket, so both pass through unchanged.
  const TStringList recipients{"[$7]", "[$9]", "joe", "[$a]", "[$7", "x@example.com"};
  EXPECT_EQ(JoinRecipients(recipients, &groups), "[support]; [$9]; joe; [admins]; [$7; x@example.com");
  // Without a group list nothing is looked up; the entries are only joined.
  EXPECT_EQ(JoinRecipients(recipients, nullptr), "[$7]; [$9]; joe; [$a]; [$7; x@example.com");
  EXPECT_EQ(JoinRecipients(TStringList{}, &groups), "");
}

struct TCollapseCase {
  TStringList Before;
  // Index of the first line that may be removed.
  int Start;
  TStringList After;
};

// A run of blank lines shrinks to one after a line with text, but goes entirely at the top of the
// list: "", "", "a", "", "", "b" becomes "a", "", "b". Lines holding only spaces or tabs count as
// blank.
TEST(HelpersLists, CollapseBlankLines) {
  const TCollapseCase cases[] = {
      {{"", "", "a", "", "", "b"}, 0, {"a", "", "b"}},
      {{"a", "", " ", "\t", "b", "", ""}, 0, {"a", "", "b", "", ""}},   // the last line stays
      {{"", "", "x", "", "", "y"}, 3, {"", "", "x", "", "y"}},          // lines before start stay
      {{"", ""}, 0, {""}},
      {{}, 0, {}},
  };
  for (const TCollapseCase& c : cases) {
    TStringList list = c.Before;
    CollapseBlankLines(list, c.Start);
    EXPECT_EQ(list.Join("|"), c.After.Join("|"));
  }
}

TEST(HelpersTexts, SmallTextHelpers) {
  EXPECT_EQ(BoolToText(true), "true");
  EXPECT_EQ(BoolToText(false), "false");
  EXPECT_TRUE(IsBlankText(""));
  EXPECT_TRUE(IsBlankText(" \t\r\n"));
  EXPECT_FALSE(IsBlankText(" a "));

  // Only a name with an extension is recased, so "notes" does not become "Notes". The last
  // extension alone is cut, and the lowering works on whole UTF-8 characters: the second \xC3\x89
  // turns into \xC3\xA9 while the first stays a capital.
  const std::pair<const char*, const char*> titles[] = {
      {"REPORT.TXT", "Report"},
      {"notes", "notes"},
      {"my.report.TXT", "My.report"},
      {"/tmp/dir.d/file", "/tmp/dir.d/file"},   // a point in a folder name is no extension
      {"\xC3\x89T\xC3\x89.TXT", "\xC3\x89t\xC3\xA9"},
  };
  for (const auto& [name, title] : titles) EXPECT_EQ(FileTitle(name), title) << name;

  std::string key, value;
  // The first equals sign divides; later ones belong to the value.
  SplitKeyValue("a=b=c", key, value);
  EXPECT_EQ(key + "|" + value, "a|b=c");
  // Without an equals sign the whole text is the value, and the key must be emptied, as it still
  // holds "a" from the call before.
  SplitKeyValue("abc", key, value);
  EXPECT_EQ(key + "|" + value, "|abc");

  // The smaller of the positive arguments wins whatever their order; 0 comes back when neither is
  // positive.
  EXPECT_EQ(FirstPositive(3, 5), 3);
  EXPECT_EQ(FirstPositive(5, 3), 3);
  EXPECT_EQ(FirstPositive(0, 4), 4);
  EXPECT_EQ(FirstPositive(-1, 0), 0);
}

struct TTrimCase {
  const char* Text;
  const char* Spaces;            // TrimSpaces
  const char* Blanks;            // TrimBlanks
  const char* BlanksAndBreaks;   // TrimBlanksAndLineBreaks
};

// The three trimming rules side by side.
TEST(HelpersTexts, TrimmingRules) {
  // Each rule stops at the first character it does not remove. In "\r\n a\r\n" the line breaks
  // shield the inner space from TrimSpaces and TrimBlanks, and only the third rule reaches the
  // "a".
  const TTrimCase cases[] = {
      {"  a b  ", "a b", "a b", "a b"},
      {"\t a \t", "\t a \t", "a", "a"},
      {"\r\n a\r\n", "\r\n a\r\n", "\r\n a\r\n", "a"},
      {" \x01a\x7F ", "\x01a\x7F", "\x01a\x7F", "\x01a\x7F"},   // other control characters stay
      {" \t\r\n ", "\t\r\n", "\r\n", ""},
      {"", "", "", ""},
  };
  for (const TTrimCase& c : cases) {
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(TrimSpaces(c.Text), c.Spaces);
    EXPECT_EQ(TrimBlanks(c.Text), c.Blanks);
    EXPECT_EQ(TrimBlanksAndLineBreaks(c.Text), c.BlanksAndBreaks);
  }
}

// ---- Dates --------------------------------------------------------------

struct TDateValueCase {
  TDateOrder Order;
  const char* Text;
  // 0 is the answer for a text that cannot be read.
  TDateTime Value;
};

TEST(HelpersDates, StrToDateValue) {
  TDateFormatGuard guard;
  // A bad part voids the whole value: "12/31/2000 25:00" gives 0, not the date alone. The order is
  // strict as well, so under doDMY "12/31/2000" fails on month 31 instead of being read the other
  // way round.
  const TDateValueCase cases[] = {
      {doMDY, "12/31/2000", EncodeDateTime(2000, 12, 31)},
      {doMDY, "Dec 31", 0},
      {doMDY, "", 0},
      {doMDY, " 1/2/2000", 0},   // must begin with a digit
      {doMDY, "37000.5", 37000.5},
      {doMDY, "37000,5", 37000.5},
      {doMDY, "12/31/2000 1:30 PM", EncodeDateTime(2000, 12, 31, 13, 30)},
      {doMDY, "12/31/2000 13:30:15", EncodeDateTime(2000, 12, 31, 13, 30, 15)},
      {doMDY, "12/31/2000 25:00", 0},
      {doMDY, "2/30/2000", 0},
      {doMDY, "1.5.2", 0},
      {doMDY, "1/2/05", EncodeDateTime(2005, 1, 2)},
      {doMDY, "1/2/80", EncodeDateTime(1980, 1, 2)},
      {doDMY, "31/12/2000", EncodeDateTime(2000, 12, 31)},
      {doDMY, "12/31/2000", 0},
      {doYMD, "2000/12/31", EncodeDateTime(2000, 12, 31)},
  };
  for (const TDateValueCase& c : cases) {
    SCOPED_TRACE(c.Text);
    // Built afresh for each case, so only the order differs from the defaults.
    TDateTextFormat format;
    format.Order = c.Order;
    SetDateTextFormat(format);
    EXPECT_DOUBLE_EQ(StrToDateValue(c.Text), c.Value);
  }
}

TEST(HelpersDates, FormatDateTextAndTrim) {
  TDateFormatGuard guard;
  SetDateTextFormat(TDateTextFormat{});
  // The text is read as a date and written anew in the current format. The flag asks for the time,
  // but a date at midnight is written without one, and an unreadable text such as "abc" comes back
  // as it was.
  EXPECT_EQ(FormatDateText("12/31/2000 13:30", true), "12/31/2000 1:30:00 PM");
  EXPECT_EQ(FormatDateText("12/31/2000 13:30", false), "12/31/2000");
  EXPECT_EQ(FormatDateText("12/31/2000", true), "12/31/2000");
  EXPECT_EQ(FormatDateText("abc", true), "abc");
  // A stored number that is no calendar date, as an older program wrote it,
  // reads as the window shows such a date; a text that is no number stays.
  for (const char* stored : {"99999999", "5e+06", "-1e+300", "nan", "-inf"})
    EXPECT_EQ(FormatDateText(stored, true), InvalidDateText) << stored;
  EXPECT_EQ(FormatDateText("", true), "");
  // A stored value that is no moment of the calendar is told, never decoded.
  for (TDateTime invalid : {5000000.0, -4000000.0})
    for (const std::string& text : {DateToText(invalid), TimeToText(invalid), DateTimeToText(invalid)})
      EXPECT_EQ(text, InvalidDateText) << invalid;
  TDateTextFormat clock24;
  clock24.Clock24 = true;
  clock24.Order = doYMD;
  clock24.DateSeparator = '-';
  SetDateTextFormat(clock24);
  EXPECT_EQ(DateTimeToText(EncodeDateTime(2000, 1, 2, 3, 4, 5)), "2000-01-02 03:04:05");

  const TDateTime stamp = EncodeDateTime(2000, 1, 2, 3, 4, 5, 678);
  // True keeps the seconds and drops the 678 milliseconds; false drops the seconds too. The
  // comparison is exact, so the trimmed value has to equal the encoded one to the last bit.
  EXPECT_EQ(TrimDateTime(true, stamp), EncodeDateTime(2000, 1, 2, 3, 4, 5));
  EXPECT_EQ(TrimDateTime(false, stamp), EncodeDateTime(2000, 1, 2, 3, 4));
}

TEST(HelpersDates, FloatTextAlwaysUsesAPoint) {
  for (double value : {0.0, 37000.5, 45678.123456789012, -1.25, 1e-7, 1e21, 1.5e300}) {
    double back = 0;
    const std::string text = FloatToText(value);
    EXPECT_EQ(text.find(','), std::string::npos);
    ASSERT_TRUE(TryTextToFloat(text, back)) << text;
    // Exact equality on purpose: the text must carry enough digits to give back the very same
    // double.
    EXPECT_EQ(back, value);
  }
  double value = 0;
  EXPECT_TRUE(TryTextToFloat(" 1,5 ", value));
  EXPECT_EQ(value, 1.5);
  // Refused are a second separator, names for infinity and no number, hexadecimal, stray signs,
  // and 1e400, which exceeds the range of a double.
  for (const char* bad : {"1,5,6", "1.5,6", "inf", "nan", "1e400", "", "1x", "0x10", "1+5", "+1e+", "1e++5"})
    EXPECT_FALSE(TryTextToFloat(bad, value)) << bad;
}

TEST(HelpersDates, NumberTextShowsWholeNumbersInFullAndReadsBackExactly) {
  // Whole numbers below 1e21 are written with every digit of the stored double. Near
  // 12345678901234567890 doubles lie 2048 apart, so the text ends in 7168. From 1e21 on the
  // exponent form is used.
  const struct {
    double Value;
    const char* Text;
  } cases[] = {
      {12345678901234567890.0, "12345678901234567168"},
      {-98765432109876543210.0, "-98765432109876543488"},
      {1234567.0, "1234567"},
      {2.5, "2.5"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1e21, "1e+21"},
      {1.5e-10, "1.5e-10"},
      {0.0, "0"},
      {-0.0, "0"},
      // The longest texts it gives: a form's number input takes them whole.
      {-999999999999999868928.0, "-999999999999999868928"},
      {-2.2250738585072014e-308, "-2.2250738585072014e-308"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NumberText(c.Value), c.Text);
    EXPECT_LE(NumberText(c.Value).size(), size_t(NumberTextMaxLength)) << c.Text;
    double back = 0;
    ASSERT_TRUE(TryTextToFloat(NumberText(c.Value), back)) << c.Text;
    // Minus zero passes here although its text is "0", because -0.0 and 0.0 compare equal.
    EXPECT_EQ(back, c.Value) << c.Text;
  }
}

// A typed number is the number stored only when the stored number's shortest
// text has the digits typed, at the same places; blanks, signs, zeros and the
// exponent's form aside.
TEST(HelpersDates, ATypedNumberIsKeptOnlyWithEveryDigitTyped) {
  // 9007199254740993 is 2^53 + 1, which a double stores as ...992, so it is refused, while ...991
  // is exact. The long form of 0.1 is refused too: the stored number's shortest text is just
  // "0.1".
  const struct {
    const char* Text;
    bool Kept;
  } cases[] = {
      {"0", true},
      {"-0", true},
      {" -0.000 ", true},
      {"1.50", true},
      {"00120", true},
      {"1.2e2", true},
      {"0.00000015", true},
      {"-1.5e-7", true},
      {"1e22", true},
      {"0.30000000000000004", true},
      {"9007199254740991", true},
      {"123456789012.345", true},
      {"-1234567890123456.7", false},
      {"1.00000000000000001", false},
      {"9007199254740993", false},
      {"0.1000000000000000055511151231257827", false},
  };
  for (const auto& c : cases) {
    double value = 0;
    // Reading succeeds for the refused texts as well; the loss of digits shows only when the text
    // is compared with the value read from it.
    ASSERT_TRUE(TextToFloat(c.Text, value)) << c.Text;
    EXPECT_EQ(KeepsTypedNumber(c.Text, value), c.Kept) << c.Text;
  }
}

// What the web form and the intake read from a typed number: -0 is 0, and a
// number the field would keep changed is not read at all.
TEST(HelpersDates, ReadFieldTextTakesMinusZeroAsZeroAndNoNumberItWouldChange) {
  TDataTestFolder folder;
  TSession session("Read");
  TDatabase& db = session.OpenDatabase("Main", folder.Path(), true);
  db.CreateTable("Log", {{"Id", ftInteger, 0, true}, {"Effort", ftFloat, 0, false}}, {{"", "Id", ixPrimary | ixUnique}});
  TTable table;
  table.SetDatabase(&db);
  table.SetTableName("Log");
  table.Open();
  const TField& effort = table.FieldByName("Effort");
  for (const char* typed : {"-0", " -0.0", "-0e3"}) {
    TValue value;
    ASSERT_TRUE(ReadFieldText(effort, typed, value)) << typed;
    EXPECT_EQ(value.AsFloat(), 0.0) << typed;
    // The sign needs its own check, since the comparison with 0.0 above also accepts -0.0.
    EXPECT_FALSE(std::signbit(value.AsFloat())) << typed;
  }
  // Starts at 2 so that a write by the refused read would show.
  TValue value(2.0);
  EXPECT_FALSE(ReadFieldText(effort, "-1234567890123456.7", value));
  EXPECT_EQ(value.AsFloat(), 2.0) << "untouched";
  ASSERT_TRUE(ReadFieldText(effort, "0.30000000000000004", value));
  EXPECT_EQ(value.AsFloat(), 0.1 + 0.2);
}

// ---- Files --------------------------------------------------------------

TEST(HelpersFiles, CreateEmptyFile) {
  TDataTestFolder folder;
  const std::string name = folder.File("trace.txt");
  // Old content makes the size check below prove that an existing file is emptied.
  WriteWholeFile(name, "old trace");
  CreateEmptyTextFile(name);
  EXPECT_EQ(fs::file_size(name), 0u);
  CreateEmptyFile(folder.File("new.bin"));
  EXPECT_TRUE(fs::exists(folder.File("new.bin")));
  try {
    // The folder is not created on the way; the error must name the file.
    CreateEmptyFile(folder.File("missing/x.txt"));
    ADD_FAILURE() << "no error";
  } catch (const EInOutError& error) {
    EXPECT_NE(std::string(error.what()).find("missing/x.txt"), std::string::npos);
  }
}

TEST(HelpersFiles, FolderSizeCountsFilesDirectlyInTheFolder) {
  TDataTestFolder folder;
  WriteWholeFile(folder.File("a"), "abc");
  WriteWholeFile(folder.File(".hidden"), "12345");
  fs::create_directory(folder.File("sub"));
  WriteWholeFile(folder.File("sub/c"), std::string(100, 'x'));
  // 3 bytes of "a" and 5 of ".hidden" make 8; the 100 bytes in the subfolder stay out.
  EXPECT_EQ(FolderSize(folder.File("")), 8);
  // A folder that does not exist counts as 0 and raises no error.
  EXPECT_EQ(FolderSize(folder.File("none")), 0);
}

}   // namespace
