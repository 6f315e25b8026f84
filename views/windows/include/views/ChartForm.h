// The chart window (TChartForm): a crosstab of work requests drawn as an
// area, horizontal bar, column, line or pie chart on Qt Charts. The window
// owns a private copy of a view (TabSource) and a crosstab over it, and
// turns the crosstab's result into series: one per row (By Rows) or one per
// value column (By Cols). Values keep their decimals.
//
// Chart files (".pkc"): the crosstab's sections (its source view without
// fields, sorts and title; its own view without filters, fields and ranges),
// then section "Chart" (views/ChartFile.h). A file is made whole in memory
// and put in place atomically, so a failed save leaves the old file.
//
// What Qt Charts cannot draw (the 3D view and its depth, bar shapes other
// than rectangles, 3D points, oval pies, label frames and arrows, the
// distance of value labels, bars front to back) is kept in the settings and
// written back as it was read. Bars front to back are drawn side by side, and
// the properties dialog says so. Windows and enhanced metafiles have no
// writer here: those copy commands put SVG on the clipboard (image/svg+xml)
// and those save types write an SVG file (".svg" in place of ".wmf" or ".emf"). A GIF is written
// with giflib straight from the chart's picture, never through the
// clipboard.
#pragma once

#include "client/AppUtilsFinder.h"
#include "controls/VeskForm.h"
#include "views/ChartFile.h"

#include <QColor>
#include <QImage>
#include <QLocale>
#include <QMargins>
#include <QPointer>

#include <array>
#include <memory>
#include <string>
#include <vector>

class QAction;
class QChart;
class QChartView;
class QGraphicsItem;
class QGraphicsSimpleTextItem;
class TChartLegend;
class TButtonPanel;
class TCrosstab;
class TFilterTable;
class TGraphProps;
class TKestroStatusPanel;
class TMyAppUtils;
class TSpeedBtn;
class TStringList;

// ---- the series a crosstab gives ----

struct TChartPoint {
  std::string Label;
  double Value = 0;
};
struct TChartSeriesData {
  std::string Title;
  std::vector<TChartPoint> Points;
};
struct TChartData {
  // In the order they are added: the result read from its last row back
  // (By Cols from its last value column back; a pie's cells from the last),
  // so that the legend, drawn in reverse, follows the crosstab.
  std::vector<TChartSeriesData> Series;
  // The category labels of the points, in the points' order (not for pies).
  std::vector<std::string> Categories;
  std::string LegendHeading;
  std::string CategoryTitle;   // the category axis
};

// The value columns of the crosstab's result: the fields after the row
// label up to the totals column, or every one after it when the crosstab has
// no totals column (average, minimum, maximum). Hidden columns are skipped.
std::vector<int> ChartValueColumns(TCrosstab& crosstab);
// The crosstab's result as series: By Rows one per row, By Cols one per value
// column; a pie one series of every cell labelled "[row, column]". Empty
// cells count 0; the totals row is left out, and so is the blank column
// when every cell of it is empty (the one "all possible columns" adds). The
// crosstab's position is kept.
TChartData ChartDataFromCrosstab(TCrosstab& crosstab, bool byRows, bool pie);
// The value axis's caption: the summary text, with " Percent" when stacked to
// 100 % ("Percent" alone for a count).
std::string ChartValueCaption(TCrosstab& crosstab, bool percent);

// The locale the chart writes its numbers in: the user's, grouped by
// thousands.
QLocale ChartLocale();
// A value as the chart shows it: grouped by thousands, up to three decimals,
// followed by the percent sign when it is a percentage.
std::string ChartValueText(double value, bool percent);
// A value as the series get it: rounded to three decimals, so the value
// labels of bars, areas and lines show at most three.
double ChartLabelValue(double value);

// The colour of the series (or of the point, in a chart of one series) of
// the index: each differs clearly from the one before and after it, and none
// is pale, so every one stands out on a light background (white, the window
// colour).
QColor ChartSeriesColor(int index);

// Writes the picture as a one-frame GIF89a whose comment is the text (none
// when empty). Raises std::runtime_error when the file cannot be written.
void WriteGifFile(const std::string& path, const QImage& image, const std::string& comment);

// Writes the picture as a Windows metafile (placeable, 96 units an inch) or
// an enhanced metafile: one bitmap stretched over the picture's size.
// Raises std::runtime_error when the file cannot be written.
void WriteMetafile(const std::string& path, const QImage& image, bool enhanced);

// The save dialog's file types, in the order of its entries.
enum TChartFileType { cfChart, cfCSV, cfBitmap, cfMetafile, cfEnhancedMetafile, cfGIF };

class TChartForm : public TVeskForm {
  Q_OBJECT
 public:
  TChartForm();
  ~TChartForm() override;

  // ---- parts and state ----
  QChart* Chart() const { return FChart; }
  QChartView* ChartView() const { return FChartView; }
  TKestroStatusPanel* StatusPanel() const { return FStatusPanel; }
  TFilterTable& TabSource() const { return *FTabSource; }
  TCrosstab& Crosstab() const { return *FCrosstab; }
  TChartSettings& Settings() { return FSettings; }
  const TChartSettings& Settings() const { return FSettings; }
  const std::string& FileName() const { return FFileName; }
  // The chart's own changes (the crosstab keeps its own flags).
  bool Changed() const { return FChanged; }
  void SetChanged(bool changed);
  // The chart or its crosstab changed.
  bool Modified() const;
  bool ByRowsShown() const { return FByRows; }
  // The legend the chart draws: every series (or slice) in the crosstab's
  // order, in as many columns as the chart's height needs; where even
  // narrowed columns do not fit, the wheel or a click on its last line
  // scrolls them.
  QGraphicsItem* LegendItem() const;
  const std::string& LegendHeading() const { return FLegendHeading; }
  // The series last drawn.
  const TChartData& Data() const { return FData; }
  bool TitleShown() const { return FTitleShown; }
  void SetTitleShown(bool shown);
  // The properties dialog while it is open, else null.
  TGraphProps* Properties() const;
  // What the properties dialog changes: the settings, the title lines and
  // whether the title shows, and the marks that say the chart or its title
  // changed. The dialog takes it when it opens; its Cancel puts it back.
  struct TLook {
    TChartSettings Settings;
    std::vector<std::string> TitleLines;
    bool UserTitle = false;
    bool TitleShown = true;
    bool Changed = false;
    std::array<bool, 5> ViewChanged{};   // the crosstab's view-changed flags
  };
  TLook Look() const;
  // Puts a look taken before back and draws the chart by it.
  void RestoreLook(const TLook& look);
  TSpeedBtn* ToolButton(const QString& name) const;
  QAction* Command(const QString& name) const;

  // ---- opening ----
  // A chart over a view (a copy without sorts, the crosstab built) or over a
  // crosstab (copied with its result), the button held down meanwhile.
  void OpenChartView(TFilterTable& view, QWidget* button);
  // Shows the window and loads the chart file; false when it is refused
  // ("Cannot Open File"); the window then closes.
  bool OpenChartFile(const std::string& path);

  // ---- building ----
  // Builds the crosstab anew ("Cannot Create Crosstab" on failure), then the
  // default title, the totals sort and the series.
  bool BuildCrosstab();
  // The series By Rows or By Cols; Rebuild draws in the current direction.
  void MakeSeries(bool byRows);
  void Rebuild() { MakeSeries(FByRows); }
  // A setting changed: the chart is marked changed and drawn again.
  void SettingsChanged();
  // The chart title's lines become the crosstab's title (edited by the user).
  void SetTitleLines(const std::vector<std::string>& lines);
  std::vector<std::string> TitleLines() const;
  // Title font, background and 3D changes that need no new series.
  void ApplyChartLook();

  // ---- commands ----
  void ValueLabelsClick();
  void LegendClick();
  void RefreshClick();
  // Save: to the window's file, else as Save As; true when written.
  bool SaveClick();
  bool SaveAsClick();
  // Writes the chart file and makes it the window's file; raises on failure.
  void SaveChartFile(const std::string& path);
  // Writes the file of a save type (TChartFileType: the save dialog's
  // entry, whatever the name's extension) to path itself. Raises "Unknown
  // file format" for another type.
  void SaveByType(const std::string& path, int fileType);
  QImage ChartImage() const;
  QByteArray ChartSvg() const;
  void CopyBitmapClick();
  void CopyMetafileClick();
  void PrintClick();
  void PrintSetupClick();
  // The properties dialog over the window (non-blocking, modal to the
  // application); nothing while one is open.
  TGraphProps* ShowProperties();
  void ShowDataProperties(int page);
  void SetButtons();
  void UpdateCaption();

 protected:
  bool FormMessage(TFormMessageEvent& message) override;
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void BuildWindow();
  void BuildMenus();
  void BuildToolPanel();
  void PrepareTables();
  void ApplyDefaultTitle();
  void SortByTotals();
  void PlaceLegendHeading();
  // Lays the legend out for the chart's size and makes room for it.
  void LayoutLegend();
  void DrawSeries();
  void LoadSettingsFrom(const TChartSettings& settings);

  std::unique_ptr<TMyAppUtils> FUtils;
  TWindowAppUtils FUtilsEntry;   // FUtils serve the source table
  std::unique_ptr<TFilterTable> FTabSource;
  std::unique_ptr<TCrosstab> FCrosstab;
  std::unique_ptr<TStringList> FRecordSetNames;
  TChartSettings FSettings;
  TChartData FData;
  std::string FFileName;
  std::string FLegendHeading;
  bool FChanged = false;
  bool FByRows = true;
  bool FTitleShown = true;
  bool FBuilding = false;
  bool FClosing = false;

  QChart* FChart = nullptr;
  QChartView* FChartView = nullptr;
  QGraphicsSimpleTextItem* FHeadingItem = nullptr;
  TChartLegend* FLegend = nullptr;
  // The legend's entries in the order they are listed.
  std::vector<std::pair<QColor, QString>> FLegendEntries;
  QMargins FChartMargins;   // the chart's own, without the legend's room
  bool FLayingOutLegend = false;
  TButtonPanel* FToolPanel = nullptr;
  TKestroStatusPanel* FStatusPanel = nullptr;
  QPointer<TGraphProps> FProperties;
};

// A new chart window, not yet shown; it is freed when it closes.
TChartForm* CreateChartForm();
