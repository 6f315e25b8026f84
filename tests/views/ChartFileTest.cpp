// Section "Chart" of chart files: every key written and read back (the ones
// the chart widget cannot draw included), the file's key order, and the
// defaults that missing, non-numeric and out-of-range keys take.
#include "data/IniMemo.h"
#include "views/ChartFile.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// Settings in which every key differs from its default.
TChartSettings Unusual() {
  // A setting left at its default here would still compare equal if its key were never written or
  // read, so a new setting needs its own line with a value other than the default.
  TChartSettings s;
  s.ChartType = ctLine;
  s.Chart3D = false;
  s.Percent3D = 42;
  s.Portrait = true;
  s.ByRows = false;
  s.Markers = true;
  s.Legend = false;
  s.Stacked = csStacked100;
  s.PieCircle = true;
  s.LineStairs = true;
  s.LinePoints = true;
  // The key of this setting in the file is 3DPoints, as the order list below shows; a C++ name
  // cannot begin with a digit, so the two differ.
  s.Points3D = true;
  s.TitleFont = {"Courier New", 0x0000FF, 14, false, true};
  s.BarStyle = bsCylinder;
  // Negative positions are valid: -50 is kept and 51 falls back to 16 in the bad-value cases, so
  // -37 must come back unchanged.
  s.LabelPosition = -37;
  s.LabelBorder = false;
  s.LabelTrans = true;
  s.LabelArrow = false;
  s.AxisVisible = false;
  s.ShowFrame = false;
  s.HorzLines = false;
  s.VertLines = true;
  s.Gradient = true;
  s.GradientStart = 0x123456;
  s.GradientEnd = 0x654321;
  s.GradientDirection = 3;
  s.LabelFont = {"Times", 0x00FF00, 12, true, true};
  return s;
}

// The text is put under a [Chart] header, so callers pass only key lines. The fonts and gradient
// colours in current matter when their keys are missing, which is why a test can supply its own.
TChartSettings Read(const std::string& section, const TChartSettings& current = TChartSettings()) {
  TIniMemo memo;
  memo.LoadFromText("[Chart]\r\n" + section);
  return ReadChartSettings(memo, current);
}

}   // namespace

TEST(ChartFileTest, EveryKeyRoundTripsInTheFilesOrder) {
  TIniMemo memo;
  memo.SetNoFieldSync(true);
  // The Chart section starts with a key that no setting uses and with another chart type. Obsolete
  // is absent from the key order expected below, so writing has to replace the whole section
  // instead of updating keys in place, while Crosstab must survive.
  memo.LoadFromText("[Crosstab]\r\nRowField=_OWNER\r\n[Chart]\r\nObsolete=1\r\nChartType=4\r\n");
  const TChartSettings written = Unusual();
  WriteChartSettings(memo, written);
  // Read with other current fonts and colours: nothing comes from them.
  TChartSettings current;
  current.TitleFont = {"Other", 0x111111, 30, true, false};
  current.GradientStart = 1;
  EXPECT_EQ(ReadChartSettings(memo, current), written);

  std::vector<std::string> keys;
  TStringList section;
  memo.ReadSectionValues(ChartSection, section);
  // Only the name part of each line is collected. Comparing the whole vector then catches a
  // missing, extra, repeated or misplaced key in one check.
  for (int i = 0; i < section.Count(); ++i) keys.push_back(section.Names(i));
  const std::vector<std::string> order = {
      "ChartType",      "Chart3D",         "Percent3D",      "Portrait",       "ByRows",           "Markers",
      "Legend",         "Stacked",         "PieCircle",      "LineStairs",     "LinePoints",       "3DPoints",
      "Title.FontName", "Title.FontColor", "Title.FontSize", "Title.FontBold", "Title.FontItalic", "BarStyle",
      "LabelPosition",  "LabelBorder",     "LabelTrans",     "LabelArrow",     "AxisVisible",      "ShowFrame",
      "HorzLines",      "VertLines",       "Gradient",       "GradientStart",  "GradientEnd",      "GradientDirection",
      "Label.FontName", "Label.FontColor", "Label.FontSize", "Label.FontBold", "Label.FontItalic"};
  EXPECT_EQ(keys, order);
  // Switches are stored as 1 and 0: Unusual() turns Markers on and Legend off.
  EXPECT_EQ(memo.ReadString("Chart", "Markers", ""), "1");
  EXPECT_EQ(memo.ReadString("Chart", "Legend", ""), "0");
  EXPECT_EQ(memo.ReadString("Crosstab", "RowField", ""), "_OWNER");   // other sections stay

  // The defaults written read back as the defaults.
  TIniMemo fresh;
  fresh.SetNoFieldSync(true);
  WriteChartSettings(fresh, DefaultChartSettings());
  // Reading against Unusual() proves that the defaults were really written. If the writer left out
  // values equal to their default, the fonts and gradient colours would come from Unusual() and
  // the comparison would fail.
  EXPECT_EQ(ReadChartSettings(fresh, Unusual()), DefaultChartSettings());
}

// An empty section: the table's defaults; fonts keep the current name and
// colour in size 8, not bold, not italic; gradient colours stay current.
TEST(ChartFileTest, MissingKeysTakeTheDefaults) {
  TChartSettings current = Unusual();
  const TChartSettings read = Read("", current);
  TChartSettings expected;
  expected.TitleFont = {"Courier New", 0x0000FF, 8, false, false};
  expected.LabelFont = {"Times", 0x00FF00, 8, false, false};
  expected.GradientStart = current.GradientStart;
  expected.GradientEnd = current.GradientEnd;
  EXPECT_EQ(read, expected);
  // These literals pin the defaults themselves. The expected settings above start from the same
  // default values as the reader's, so a changed default could pass the comparison unnoticed.
  EXPECT_EQ(read.LabelPosition, 16);
  EXPECT_EQ(read.ChartType, ctColumn);
  EXPECT_EQ(read.Stacked, csStacked);
  EXPECT_TRUE(read.ByRows);
}

// Each bad value gives the one setting's default; the rest of the section
// reads as written.
TEST(ChartFileTest, BadValuesTakeTheDefaults) {
  struct Case {
    std::string Line;
    // Looks at the one setting its line concerns, so a case need not spell out all the others.
    std::function<bool(const TChartSettings&)> Holds;
  };
  // Several cases bracket a limit: font size 64 is kept and 72 becomes 8, bar style 6 is kept and
  // 7 becomes the rectangle, chart type 4 is the pie and 5 becomes the column. For switches a
  // number other than 0 counts as on, so Markers=-1 turns on a setting that is off by default, and
  // spaces around the 0 of ByRows do not matter.
  const std::vector<Case> cases = {
      {"Title.FontSize=72", [](const TChartSettings& s) { return s.TitleFont.Size == 8; }},
      {"Title.FontSize=64", [](const TChartSettings& s) { return s.TitleFont.Size == 64; }},
      {"Label.FontSize=0", [](const TChartSettings& s) { return s.LabelFont.Size == 8; }},
      {"Label.FontSize=big", [](const TChartSettings& s) { return s.LabelFont.Size == 8; }},
      {"LabelPosition=51", [](const TChartSettings& s) { return s.LabelPosition == 16; }},
      {"LabelPosition=-50", [](const TChartSettings& s) { return s.LabelPosition == -50; }},
      {"LabelPosition=1x", [](const TChartSettings& s) { return s.LabelPosition == 16; }},
      {"ChartType=5", [](const TChartSettings& s) { return s.ChartType == ctColumn; }},
      {"ChartType=-1", [](const TChartSettings& s) { return s.ChartType == ctColumn; }},
      {"ChartType=4", [](const TChartSettings& s) { return s.ChartType == ctPie; }},
      {"Stacked=4", [](const TChartSettings& s) { return s.Stacked == csStacked; }},
      {"BarStyle=7", [](const TChartSettings& s) { return s.BarStyle == bsRectangle; }},
      {"BarStyle=6", [](const TChartSettings& s) { return s.BarStyle == bsRectGradient; }},
      {"Percent3D=0", [](const TChartSettings& s) { return s.Percent3D == 15; }},
      {"Percent3D=101", [](const TChartSettings& s) { return s.Percent3D == 15; }},
      {"GradientDirection=9", [](const TChartSettings& s) { return s.GradientDirection == 1; }},
      {"GradientStart=-5", [](const TChartSettings& s) { return s.GradientStart == 0xFFFFFF; }},
      {"GradientEnd=99999999", [](const TChartSettings& s) { return s.GradientEnd == 0x00FFFF; }},
      {"Legend=7", [](const TChartSettings& s) { return s.Legend; }},
      {"Legend=0", [](const TChartSettings& s) { return !s.Legend; }},
      {"Chart3D=yes", [](const TChartSettings& s) { return s.Chart3D; }},
      {"Markers=-1", [](const TChartSettings& s) { return s.Markers; }},
      {"ByRows= 0 ", [](const TChartSettings& s) { return !s.ByRows; }},
      {"Title.FontColor=abc", [](const TChartSettings& s) { return s.TitleFont.Color == 0; }},
      {"Title.FontName=", [](const TChartSettings& s) { return s.TitleFont.Name == "Arial"; }},
  };
  for (const Case& c : cases) {
    // HorzLines is on by default, so reading it as off shows that the reader went on past the bad
    // line before it.
    const TChartSettings read = Read(c.Line + "\r\nHorzLines=0\r\n");
    EXPECT_TRUE(c.Holds(read)) << c.Line;
    EXPECT_FALSE(read.HorzLines) << c.Line;
  }
}
