// Section "Chart" of a chart file, key by key in the order the file keeps.
#include "views/ChartFile.h"

#include "data/IniMemo.h"

#include <cerrno>
#include <cstdlib>
#include <optional>

namespace {

// The key's whole value as a decimal number; nothing when the key is missing,
// empty or holds anything else.
std::optional<long> ReadNumber(TIniMemo& memo, const std::string& key) {
  std::string text;
  // A missing key ends here. An empty result tells the callers to use their own fallback, which a
  // plain 0 could not do, since 0 is a valid setting.
  if (!memo.ReadValue(ChartSection, key, text, std::string())) return std::nullopt;
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
  size_t start = 0;
  while (start < text.size() && (text[start] == ' ' || text[start] == '\t')) ++start;
  text.erase(0, start);
  // Blank text has to be caught before the conversion: strtol would return 0 and stop at the end
  // of the text, so the check below would accept it as the number 0.
  if (text.empty()) return std::nullopt;
  // strtol sets errno on overflow but never resets it, so a value left by an earlier call would
  // reject a good number.
  errno = 0;
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  // The whole text must be used up: "12" passes, while "12px" stops at the "p" and counts as no
  // number. A value too large for long is rejected through errno.
  if (errno != 0 || end != text.c_str() + text.size()) return std::nullopt;
  return value;
}

// A number outside low to high is replaced by the fallback, not clamped: Percent3D=150 is read as
// 15, not 100. The range is checked while the value is still a long, so the cast to int cannot
// change it.
int ReadInt(TIniMemo& memo, const std::string& key, int low, int high, int fallback) {
  const std::optional<long> value = ReadNumber(memo, key);
  return value && *value >= low && *value <= high ? int(*value) : fallback;
}

// Flags are read as numbers: any number but 0 is true, so "-1" is true, while a word such as
// "True" is no number and gives the fallback.
bool ReadFlag(TIniMemo& memo, const std::string& key, bool fallback) {
  const std::optional<long> value = ReadNumber(memo, key);
  return value ? *value != 0 : fallback;
}

// Name and colour fall back to the current font, but size, bold and italic fall back to fixed
// values, whatever the current font has.
TChartFont ReadFont(TIniMemo& memo, const std::string& prefix, const TChartFont& current) {
  TChartFont font;
  font.Name = memo.ReadString(ChartSection, prefix + "FontName", "");
  if (font.Name.empty()) font.Name = current.Name;
  font.Color = ReadInt(memo, prefix + "FontColor", 0, 0xFFFFFF, current.Color);
  const std::optional<long> size = ReadNumber(memo, prefix + "FontSize");
  // A size outside 1 to 64 becomes 8, so 72 is read as 8.
  font.Size = size && *size >= 1 && *size <= 64 ? int(*size) : 8;
  font.Bold = ReadFlag(memo, prefix + "FontBold", false);
  font.Italic = ReadFlag(memo, prefix + "FontItalic", false);
  return font;
}

void WriteFlag(TIniMemo& memo, const std::string& key, bool value) {
  memo.WriteString(ChartSection, key, value ? "1" : "0");
}

void WriteInt(TIniMemo& memo, const std::string& key, int value) {
  memo.WriteString(ChartSection, key, std::to_string(value));
}

// The prefix carries its own dot, giving keys such as "Title.FontName". These must stay the keys
// ReadFont asks for.
void WriteFont(TIniMemo& memo, const std::string& prefix, const TChartFont& font) {
  memo.WriteString(ChartSection, prefix + "FontName", font.Name);
  WriteInt(memo, prefix + "FontColor", font.Color);
  WriteInt(memo, prefix + "FontSize", font.Size);
  WriteFlag(memo, prefix + "FontBold", font.Bold);
  WriteFlag(memo, prefix + "FontItalic", font.Italic);
}

}   // namespace

TChartSettings DefaultChartSettings() { return TChartSettings(); }

// Starts from a fresh settings object, not from a copy of current. Only the font names, font
// colours and gradient colours of current are used, each where its key is missing or unusable; the
// other settings fall back to the constants given here.
TChartSettings ReadChartSettings(TIniMemo& memo, const TChartSettings& current) {
  TChartSettings s;
  s.ChartType = ReadInt(memo, "ChartType", ctArea, ctPie, ctColumn);
  s.Chart3D = ReadFlag(memo, "Chart3D", true);
  s.Percent3D = ReadInt(memo, "Percent3D", 1, 100, 15);
  s.Portrait = ReadFlag(memo, "Portrait", false);
  s.ByRows = ReadFlag(memo, "ByRows", true);
  s.Markers = ReadFlag(memo, "Markers", false);
  s.Legend = ReadFlag(memo, "Legend", true);
  s.Stacked = ReadInt(memo, "Stacked", csFrontToBack, csStacked100, csStacked);
  s.PieCircle = ReadFlag(memo, "PieCircle", false);
  s.LineStairs = ReadFlag(memo, "LineStairs", false);
  s.LinePoints = ReadFlag(memo, "LinePoints", false);
  // The key is spelled "3DPoints", unlike the field, and WriteChartSettings has to use the same
  // spelling.
  s.Points3D = ReadFlag(memo, "3DPoints", false);
  s.TitleFont = ReadFont(memo, "Title.", current.TitleFont);
  s.BarStyle = ReadInt(memo, "BarStyle", bsRectangle, bsRectGradient, bsRectangle);
  s.LabelPosition = ReadInt(memo, "LabelPosition", -50, 50, 16);
  s.LabelBorder = ReadFlag(memo, "LabelBorder", true);
  s.LabelTrans = ReadFlag(memo, "LabelTrans", false);
  s.LabelArrow = ReadFlag(memo, "LabelArrow", true);
  s.AxisVisible = ReadFlag(memo, "AxisVisible", true);
  s.ShowFrame = ReadFlag(memo, "ShowFrame", true);
  s.HorzLines = ReadFlag(memo, "HorzLines", true);
  s.VertLines = ReadFlag(memo, "VertLines", false);
  s.Gradient = ReadFlag(memo, "Gradient", false);
  s.GradientStart = ReadInt(memo, "GradientStart", 0, 0xFFFFFF, current.GradientStart);
  s.GradientEnd = ReadInt(memo, "GradientEnd", 0, 0xFFFFFF, current.GradientEnd);
  s.GradientDirection = ReadInt(memo, "GradientDirection", 0, 3, 1);
  s.LabelFont = ReadFont(memo, "Label.", current.LabelFont);
  return s;
}

// Values are written without the range checks of ReadChartSettings, so the limits apply only on
// reading. A new setting needs a line in both functions, with the same key.
void WriteChartSettings(TIniMemo& memo, const TChartSettings& s) {
  TIniUpdate update(memo);
  // Emptying the section first drops keys that are not written below and lets the keys be added
  // again in the order of these calls.
  memo.EraseSection(ChartSection);
  WriteInt(memo, "ChartType", s.ChartType);
  WriteFlag(memo, "Chart3D", s.Chart3D);
  WriteInt(memo, "Percent3D", s.Percent3D);
  WriteFlag(memo, "Portrait", s.Portrait);
  WriteFlag(memo, "ByRows", s.ByRows);
  WriteFlag(memo, "Markers", s.Markers);
  WriteFlag(memo, "Legend", s.Legend);
  WriteInt(memo, "Stacked", s.Stacked);
  WriteFlag(memo, "PieCircle", s.PieCircle);
  WriteFlag(memo, "LineStairs", s.LineStairs);
  WriteFlag(memo, "LinePoints", s.LinePoints);
  WriteFlag(memo, "3DPoints", s.Points3D);
  WriteFont(memo, "Title.", s.TitleFont);
  WriteInt(memo, "BarStyle", s.BarStyle);
  WriteInt(memo, "LabelPosition", s.LabelPosition);
  WriteFlag(memo, "LabelBorder", s.LabelBorder);
  WriteFlag(memo, "LabelTrans", s.LabelTrans);
  WriteFlag(memo, "LabelArrow", s.LabelArrow);
  WriteFlag(memo, "AxisVisible", s.AxisVisible);
  WriteFlag(memo, "ShowFrame", s.ShowFrame);
  WriteFlag(memo, "HorzLines", s.HorzLines);
  WriteFlag(memo, "VertLines", s.VertLines);
  WriteFlag(memo, "Gradient", s.Gradient);
  WriteInt(memo, "GradientStart", s.GradientStart);
  WriteInt(memo, "GradientEnd", s.GradientEnd);
  WriteInt(memo, "GradientDirection", s.GradientDirection);
  WriteFont(memo, "Label.", s.LabelFont);
  update.Done();
}
