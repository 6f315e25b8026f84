// The page header and footer without a window: macros (every occurrence, the
// blanks around a value, values never read as macros), block heights, the
// stored keys read back and bad stored values; the measure checks of the
// Report Properties dialog.
#include "data/IniMemo.h"
#include "views/HeadFoot.h"
#include "views/RepProperties.h"

#include <QImage>

#include <gtest/gtest.h>

namespace {

THeaderFooterValues Values() {
  THeaderFooterValues values;
  values[hfDate] = "1/2/26";
  values[hfDateLong] = "Friday, January 2, 2026";
  values[hfTime] = "9:05 AM";
  values[hfPage] = "3";
  values[hfPageCount] = "12";
  values[hfUserName] = "ADMIN";
  values[hfFile] = "Open.pkr";
  values[hfFileLong] = "/Reports/Open.pkr";
  return values;
}

TEST(HeadFootTest, MacrosAreReplacedWithBlanksAroundTheirFirstOccurrence) {
  const struct {
    const char* Line;
    const char* Expected;
  } cases[] = {
      {"Page <$page#> of <$#ofpages>", "Page  3  of  12 "},
      {"<$page#>", " 3 "},
      {"a <$username> b", "a  ADMIN  b"},
      {"ends with <$time>", "ends with  9:05 AM "},
      // The first occurrence only; the second stays as typed.
      {"<$date> and <$date>", " 1/2/26  and <$date>"},
      {"<$page#><$page#>x", " 3 <$page#>x"},
      {"<$ <$page#>", "<$  3 "},
      {"<$date><$datelong>", " 1/2/26  Friday, January 2, 2026 "},
      {"<$file> in <$fileLong>", " Open.pkr  in  /Reports/Open.pkr "},
      {"no macro <$nothing>", "no macro <$nothing>"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ExpandHeaderFooterMacros(c.Line, Values()), c.Expected) << c.Line;
}

TEST(HeadFootTest, AValueThatLooksLikeAMacroStaysAsItIs) {
  THeaderFooterValues values = Values();
  values[hfUserName] = "<$page#>";
  EXPECT_EQ(ExpandHeaderFooterMacros("<$username>", values), " <$page#> ");
  // A value that holds a macro later in the table is not expanded again.
  values[hfUserName] = "<$file>";
  EXPECT_EQ(ExpandHeaderFooterMacros("<$username> <$page#>", values), " <$file>   3 ");
  values[hfFile] = "<$username>";
  EXPECT_EQ(ExpandHeaderFooterMacros("<$file>/<$username>", values), " <$username> / <$file> ");
}

TEST(HeadFootTest, BlockHeightsAndTheTallestBlock) {
  QImage image(850, 1100, QImage::Format_RGB32);
  THeaderFooterCanvas canvas;
  canvas.Device = &image;
  THeaderFooter header(true);
  EXPECT_EQ(header.Height(canvas), 0);
  header.Offset = 7;
  EXPECT_EQ(header.Height(canvas), 7);
  header.Blocks[0].Lines = {"one"};
  const int one = THeaderFooter::BlockHeight(header.Blocks[0], canvas);
  ASSERT_GT(one, 0);
  header.Blocks[2].Lines = {"a", "b", "c"};
  EXPECT_EQ(THeaderFooter::BlockHeight(header.Blocks[2], canvas), 3 * one + 2 * (one / 4));
  EXPECT_EQ(header.Height(canvas), 3 * one + 2 * (one / 4) + 7);
  EXPECT_EQ(header.BlockHeights()[1], 0);
  // A header moves y past itself; a footer leaves it.
  int y = 100;
  header.Draw(canvas, Values(), y);
  EXPECT_EQ(y, 100 + header.Height(canvas));
  THeaderFooter footer(false);
  footer.Blocks[1].Lines = {"x"};
  y = 500;
  footer.Draw(canvas, Values(), y);
  EXPECT_EQ(y, 500);
}

TEST(HeadFootTest, StoredKeysReadBackAndBadOnesTakeTheDefaults) {
  TPageHeaderFooter saved;
  saved.Header.Blocks[1].Lines = {"Open requests", "by owner"};
  saved.Header.Blocks[1].Font.setPointSize(12);
  saved.Footer.Blocks[2].Lines = {"Page <$page#> of <$#ofpages>"};
  saved.Footer.Blocks[0].Font.setItalic(true);
  TIniMemo memo;
  memo.SetNoFieldSync(true);
  saved.Save(&memo);
  EXPECT_EQ(memo.ReadString("Report", "Header.Section.1.LineCount", ""), "2");
  EXPECT_EQ(memo.ReadString("Report", "Header.Section.1.Line1", ""), "by owner");
  EXPECT_EQ(memo.ReadString("Report", "Footer.Section.2.AlignMent", ""), "1");
  EXPECT_EQ(memo.ReadString("Report", "Header.Section.1.FontSize", ""), "12");

  TPageHeaderFooter loaded;
  loaded.Load(&memo);
  EXPECT_EQ(loaded.Header.Blocks[1].Lines, saved.Header.Blocks[1].Lines);
  EXPECT_EQ(loaded.Footer.Blocks[2].Lines, saved.Footer.Blocks[2].Lines);
  EXPECT_EQ(loaded.Header.Blocks[1].Font.pointSize(), 12);
  EXPECT_TRUE(loaded.Footer.Blocks[0].Font.italic());
  EXPECT_EQ(loaded.Footer.Blocks[2].Alignment, hfaRight);

  // A line count that is not a number, negative or huge reads as no lines;
  // a font size above 64 as 8.
  for (const char* count : {"many", "-3", "100000"}) {
    memo.WriteString("Report", "Header.Section.1.LineCount", count);
    memo.WriteString("Report", "Header.Section.1.FontSize", "400");
    loaded.Load(&memo);
    EXPECT_TRUE(loaded.Header.Blocks[1].Lines.empty()) << count;
    EXPECT_EQ(loaded.Header.Blocks[1].Font.pointSize(), 8) << count;
  }
  // Nothing happens without a memo.
  loaded.Load(nullptr);
  saved.Save(nullptr);
}

// The eight measures on a Letter page at 100 pixels per inch (850 x 1100):
// the margins and offsets above and below the lines share 9 inches, the
// side margins 6.5, a spacing takes up to an inch. A refusal names the
// measure by its label and gives the room it has beside the others.
TEST(HeadFootTest, MeasureLimits) {
  using T = std::array<std::string, ReportMeasureCount>;
  const T defaults = {".5", ".5", ".75", ".75", ".1", ".1", ".25", ".25"};
  const struct {
    int Measure;
    const char* Text;
    int Index;
    const char* Message;
  } cases[] = {
      {-1, "", -1, ""},
      {rmTopMargin, "abc", rmTopMargin, "Top Margin does not take \"abc\": type a number of inches from 0 to 8."},
      {rmRightMargin, "-1", rmRightMargin,
       "Right Margin does not take \"-1\": type a number of inches from 0 to 5.75."},
      {rmFooterOffset, "", rmFooterOffset,
       "Footer Offset does not take \"\": type a number of inches from 0 to 7.75."},
      {rmTopMargin, "9.5", rmTopMargin, "Top Margin does not take \"9.5\": type a number of inches from 0 to 8."},
      {rmTopMargin, "8", -1, ""},
      {rmLeftMargin, "6.6", rmLeftMargin,
       "Left Margin does not take \"6.6\": type a number of inches from 0 to 5.75."},
      {rmRowSpacing, "1.01", rmRowSpacing,
       "Line Spacing does not take \"1.01\": type a number of inches from 0 to 1."},
      {rmColSpacing, "1", -1, ""},
      {rmHeaderOffset, "9", rmHeaderOffset,
       "Header Offset does not take \"9\": type a number of inches from 0 to 7.75."},
  };
  for (const auto& c : cases) {
    T texts = defaults;
    if (c.Measure >= 0) texts[size_t(c.Measure)] = c.Text;
    const TMeasureCheck check = CheckReportMeasures(texts, 100, 850, 1100);
    EXPECT_EQ(check.Index, c.Index) << c.Measure << " " << c.Text;
    EXPECT_EQ(check.Message, c.Message) << c.Measure << " " << c.Text;
    if (c.Measure >= 0) {
      EXPECT_EQ(MeasureRefusal(texts, c.Measure, 100, 850, 1100).empty(), c.Index < 0) << c.Measure << " " << c.Text;
    }
  }
  // The sums: the larger of the values passing them, the first on a tie,
  // with the room the others leave it.
  T texts = defaults;
  texts[rmTopMargin] = "5";
  texts[rmBottomMargin] = "5";
  EXPECT_EQ(CheckReportMeasures(texts, 100, 850, 1100).Message,
            "Top Margin does not take \"5\": type a number of inches from 0 to 3.5.");
  texts[rmTopMargin] = "4";
  texts[rmBottomMargin] = "6";
  EXPECT_EQ(CheckReportMeasures(texts, 100, 850, 1100).Index, rmBottomMargin);
  EXPECT_EQ(CheckReportMeasures(texts, 100, 850, 1100).Message,
            "Bottom Margin does not take \"6\": type a number of inches from 0 to 4.5.");
  texts = defaults;
  texts[rmLeftMargin] = "3.5";
  texts[rmRightMargin] = "3.5";
  EXPECT_EQ(CheckReportMeasures(texts, 100, 850, 1100).Index, rmLeftMargin);
  // A range is never wider than the room: 6.5 inches less a third of an
  // inch (at 300 pixels per inch) leave 6.1666..., said as 6.16.
  texts = defaults;
  texts[rmLeftMargin] = "0.3333333";
  texts[rmRightMargin] = "7";
  EXPECT_EQ(MeasureRefusal(texts, rmRightMargin, 300, 2550, 3300), "type a number of inches from 0 to 6.16");
}

}   // namespace
