// The settings of a chart window and their section "Chart" of a chart file
// (".pkc"). A chart file holds the crosstab's sections first and this
// section after them; the chart's title text is not here but in the
// crosstab's title lines.
//
// Every setting is kept, also those the chart widget cannot draw (3D view
// and depth, bar shapes other than rectangles, 3D points, oval pies, label
// frames and arrows): they are read and written back unchanged.
//
// Reading: a key that is missing, not a number or out of its range takes the
// default of a missing key (a font or a gradient colour: the current one; a
// font size above 64, or below 1, reads as 8). Booleans are written as 1 and
// 0; any non-zero number reads as true.
#pragma once

#include <string>

class TIniMemo;

// A font as the chart file keeps it; colours are $BBGGRR.
struct TChartFont {
  std::string Name = "Arial";
  int Color = 0;
  int Size = 10;
  bool Bold = true;
  bool Italic = false;
  bool operator==(const TChartFont&) const = default;
};

enum TChartType : int { ctArea = 0, ctBar = 1, ctColumn = 2, ctLine = 3, ctPie = 4 };
enum TChartStacking : int { csFrontToBack = 0, csSideBySide = 1, csStacked = 2, csStacked100 = 3 };
enum TChartBarStyle : int {
  bsRectangle = 0,
  bsPyramid = 1,
  bsInvPyramid = 2,
  bsCylinder = 3,
  bsEllipse = 4,
  bsArrow = 5,
  bsRectGradient = 6
};

struct TChartSettings {
  int ChartType = ctColumn;
  bool Chart3D = true;
  int Percent3D = 15;   // depth of the 3D view, 1 to 100
  bool Portrait = false;
  bool ByRows = true;
  bool Markers = false;   // value labels
  bool Legend = true;
  int Stacked = csStacked;
  bool PieCircle = false;
  bool LineStairs = false;
  bool LinePoints = false;
  bool Points3D = false;   // key "3DPoints"
  TChartFont TitleFont;
  int BarStyle = bsRectangle;
  int LabelPosition = 16;   // -50 to 50
  bool LabelBorder = true;
  bool LabelTrans = false;
  bool LabelArrow = true;
  bool AxisVisible = true;
  bool ShowFrame = true;
  bool HorzLines = true;
  bool VertLines = false;
  bool Gradient = false;
  int GradientStart = 0xFFFFFF;   // white
  int GradientEnd = 0x00FFFF;     // yellow ($BBGGRR)
  int GradientDirection = 1;      // 0 top to bottom, 1 bottom to top, 2 left to right, 3 right to left
  TChartFont LabelFont{"Arial", 0, 8, false, false};
  bool operator==(const TChartSettings&) const = default;
};

inline const char* const ChartSection = "Chart";

// The settings of a new chart window.
TChartSettings DefaultChartSettings();

// Reads section "Chart"; current gives the fonts and gradient colours that
// missing keys keep (see above).
TChartSettings ReadChartSettings(TIniMemo& memo, const TChartSettings& current);
// Erases section "Chart" and writes every key in the file's order.
void WriteChartSettings(TIniMemo& memo, const TChartSettings& settings);
