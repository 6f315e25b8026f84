// The chart window and its properties dialog: the series a crosstab gives
// (By Rows, By Cols, pies, averages with their decimals), a one-row chart
// coloured point by point, chart files written and read back with every
// setting, corrupt chart files refused with nothing written, GIF and SVG
// pictures that leave the clipboard alone, the window messages, the save
// question, and the properties dialog: its edge cases, its numbers read only
// when whole, and its Cancel.
#include "../../Screenshots.h"
#include "../../client/ClientFixture.h"

#include "client/ClientServices.h"
#include "client/ViewServices.h"
#include "data/Crosstab.h"
#include "data/DemoData.h"
#include "data/FilterTable.h"
#include "data/IniMemo.h"
#include "data/KestroDB.h"
#include "platform/RegistryIni.h"
#include "views/ChartForm.h"
#include "views/ChartProps.h"
#include "views/CrossTabForm.h"
#include "views/DataPropForm.h"
#include "views/ViewWindowServices.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPrinterInfo>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>
#include <QtCharts/QAbstractBarSeries>
#include <QtCharts/QBarSet>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QtCharts/QPieSeries>
#include <QtCharts/QValueAxis>
#include <QtCharts/QXYSeries>
#include <QGraphicsSimpleTextItem>
#include <QGraphicsTextItem>
#include <QGraphicsScene>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include <sys/stat.h>
#include <fstream>
#include <iterator>
#include <map>
#include <set>

namespace fs = std::filesystem;

namespace {

std::string ReadText(const std::string& fileName) {
  std::ifstream in(fileName, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
void WriteText(const std::string& fileName, const std::string& text) {
  std::ofstream(fileName, std::ios::binary | std::ios::trunc) << text;
}

// The text without the result table's name (unique to each crosstab).
std::string WithoutResultTable(std::string text) {
  const size_t at = text.find("TableName=Xtb");
  if (at != std::string::npos) text.erase(at, text.find('\r', at) - at);
  return text;
}

std::vector<std::string> Titles(const TChartData& data) {
  std::vector<std::string> titles;
  for (const auto& series : data.Series) titles.push_back(series.Title);
  return titles;
}
std::vector<std::string> Labels(const TChartSeriesData& series) {
  std::vector<std::string> labels;
  for (const auto& point : series.Points) labels.push_back(point.Label);
  return labels;
}
std::vector<double> Values(const TChartSeriesData& series) {
  std::vector<double> values;
  for (const auto& point : series.Points) values.push_back(point.Value);
  return values;
}

class ChartTest : public ClientFixture {
 protected:
  std::string Folder;

  void SetUp() override {
    ClientFixture::SetUp();
    Folder = (fs::path(Installed.Server()) / "Charts").string();
    fs::create_directories(Folder);
    AppInfo.Registry = new TRegistryIni((fs::path(Installed.Server()) / "user.ini").string());
    ListWindowCommands() = TListWindowCommands();
    InstallViewWindows();
    AddRequest(1, "Pump A");
    AddRequest(2, "Valve");
    AddRequest(3, "Pump B", "Closed");
    Set(1, fldOwner, "ADMIN");
    Set(2, fldOwner, "BOB");
    Set(3, fldOwner, "BOB");
    Set(1, fldEstEffort, 1.5);
    Set(2, fldEstEffort, 2.25);
    Set(3, fldEstEffort, 4.0);
    Host.Log->Open();
    ApplyFieldLabels(*Host.Log);
  }
  void TearDown() override {
    CloseViewWindows();
    SettleEventsAndDeletes();
    ListWindowCommands() = TListWindowCommands();
    InstallViewServices(nullptr);
    Host.Log->Close();
    delete AppInfo.Registry;
    AppInfo.Registry = nullptr;
    ClientFixture::TearDown();
  }
  void Set(int id, const std::string& field, const TValue& value) {
    Db().ExecSQL(
        "UPDATE " + QuoteIdent(tblLog) + " SET " + QuoteIdent(field) + " = ? WHERE " + QuoteIdent(fldID) + " = ?",
        {value, id});
  }
  void Set(int id, const std::string& field, const char* text) { Set(id, field, TValue(std::string(text))); }
  std::string Path(const std::string& name) const { return (fs::path(Folder) / name).string(); }
  std::unique_ptr<TFilterTable> View() {
    auto view = std::make_unique<TFilterTable>(&Db());
    view->SetTableName(tblLog);
    return view;
  }
  // A crosstab of status by owner over the open view, without a totals row.
  std::unique_ptr<TCrosstab> StatusByOwner(TFilterTable& source, XTabSummaryType type = xtCount) {
    if (!source.Active()) source.Open();
    ApplyFieldLabels(source);
    auto crosstab = std::make_unique<TCrosstab>();
    crosstab->SetSourceDataSet(&source);
    crosstab->SetRowFieldName(fldOwner);
    crosstab->SetColumnFieldName(fldStatus);
    crosstab->SetSummaryType(type);
    if (type != xtCount) crosstab->SetSummaryFieldName(fldEstEffort);
    crosstab->SetOptions(RowTotals);
    crosstab->SetTotalsColumn("Totals");
    EXPECT_TRUE(crosstab->Build()) << crosstab->LastError();
    return crosstab;
  }
  QPointer<TChartForm> OpenChart(TFilterTable& view) {
    QPointer<TChartForm> chart = CreateChartForm();
    chart->OpenChartView(view, nullptr);
    SettleEvents();
    return chart;
  }
  int Shown(const std::string& text) const {
    int count = 0;
    for (const auto& call : Dialogs.Calls())
      if (call.Text == text) ++count;
    return count;
  }
  // The boxes whose caption begins with the text.
  int Captioned(const std::string& caption) const {
    int count = 0;
    for (const auto& call : Dialogs.Calls())
      if (call.Caption.rfind(caption, 0) == 0) ++count;
    return count;
  }
};

// ---- series ------------------------------------------------------------------------------

// By Rows: a series per row, from the last row back; By Cols: a series per
// value column, from the last back, whose points run from the last row back; a pie: one series of
// every cell labelled "[row, column]". The totals column is not charted.
TEST_F(ChartTest, SeriesByRowsByColsAndPie) {
  auto view = View();
  auto crosstab = StatusByOwner(*view);
  ASSERT_TRUE(crosstab->FindField(crosstab->TotalsColumn()));
  EXPECT_EQ(ChartValueColumns(*crosstab).size(), 2u);

  const TChartData rows = ChartDataFromCrosstab(*crosstab, true, false);
  EXPECT_EQ(Titles(rows), (std::vector<std::string>{"BOB", "ADMIN"}));
  EXPECT_EQ(rows.Categories, (std::vector<std::string>{"Closed", "Open"}));
  ASSERT_EQ(rows.Series.size(), 2u);
  EXPECT_EQ(Labels(rows.Series[0]), (std::vector<std::string>{"Closed", "Open"}));
  EXPECT_EQ(Values(rows.Series[0]), (std::vector<double>{1, 1}));
  EXPECT_EQ(Values(rows.Series[1]), (std::vector<double>{0, 1}));
  EXPECT_EQ(rows.LegendHeading, "Owner");
  EXPECT_EQ(rows.CategoryTitle, "Status");

  const TChartData cols = ChartDataFromCrosstab(*crosstab, false, false);
  EXPECT_EQ(Titles(cols), (std::vector<std::string>{"Open", "Closed"}));
  EXPECT_EQ(cols.Categories, (std::vector<std::string>{"BOB", "ADMIN"}));
  EXPECT_EQ(Values(cols.Series[0]), (std::vector<double>{1, 1}));
  EXPECT_EQ(Values(cols.Series[1]), (std::vector<double>{1, 0}));
  EXPECT_EQ(cols.LegendHeading, "Status");

  for (bool byRows : {true, false}) {
    const TChartData pie = ChartDataFromCrosstab(*crosstab, byRows, true);
    ASSERT_EQ(pie.Series.size(), 1u);
    EXPECT_EQ(Labels(pie.Series[0]),
              (std::vector<std::string>{"[BOB, Open]", "[BOB, Closed]", "[ADMIN, Open]", "[ADMIN, Closed]"}));
    EXPECT_EQ(pie.LegendHeading, "[Owner, Status]");
  }
  EXPECT_EQ(ChartValueCaption(*crosstab, false), "Count");
  EXPECT_EQ(ChartValueCaption(*crosstab, true), "Percent");
}

// A chart made from a crosstab window charts the owners and priorities
// only: the window's totals row and totals column make no series, point or
// slice.
TEST_F(ChartTest, AChartFromACrosstabWindowLeavesTheTotalsOut) {
  Set(1, fldPriority, "1");
  Set(2, fldPriority, "2");
  Set(3, fldPriority, "2");
  auto view = View();
  QPointer<TCrossTabForm> window = CreateCrossTabForm();
  window->OpenCrosstab(*view, nullptr);
  SettleEvents();
  ASSERT_TRUE(window->Crosstab()->Active());
  ASSERT_TRUE(window->Crosstab()->HasTotalsRow());
  QAction* chartCommand = window->Command("Chart1");
  ASSERT_TRUE(chartCommand && chartCommand->isEnabled());
  chartCommand->trigger();
  SettleEvents();
  QPointer<TChartForm> chart;
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (auto* form = qobject_cast<TChartForm*>(widget)) chart = form;
  ASSERT_TRUE(chart);
  const TChartData rows = ChartDataFromCrosstab(chart->Crosstab(), true, false);
  EXPECT_EQ(Titles(rows), (std::vector<std::string>{"BOB", "ADMIN"}));
  for (const auto& series : rows.Series)
    for (const auto& point : series.Points) EXPECT_NE(point.Label, "Totals");
  const TChartData cols = ChartDataFromCrosstab(chart->Crosstab(), false, false);
  EXPECT_EQ(cols.Categories, (std::vector<std::string>{"BOB", "ADMIN"}));
  // Stacked, each column is as high as its priority's requests.
  std::map<std::string, double> heights;
  for (const auto& series : rows.Series)
    for (const auto& point : series.Points) heights[point.Label] += point.Value;
  EXPECT_EQ(heights["1"], 1);
  EXPECT_EQ(heights["2"], 2);
  double slices = 0;
  const TChartData pie = ChartDataFromCrosstab(chart->Crosstab(), true, true);
  for (const auto& point : pie.Series.at(0).Points) {
    EXPECT_EQ(point.Label.find("Totals"), std::string::npos) << point.Label;
    slices += point.Value;
  }
  EXPECT_EQ(slices, 3);
  // The window's chart draws the same.
  EXPECT_EQ(Titles(chart->Data()), Titles(rows));
  if (const char* folder = ScreenshotFolder()) {
    chart->resize(800, 500);
    SettleEvents();
    chart->grab().save(QString::fromStdString((fs::path(folder) / "chart-from-crosstab.png").string()));
  }
}

// The blank column that "all possible columns" adds is charted only when a
// request has the value blank: a chart from a crosstab window draws no
// empty "Blank" category, as the chart made from the list draws none.
TEST_F(ChartTest, AnEmptyBlankColumnIsNotCharted) {
  auto view = View();
  for (bool anyBlank : {false, true}) {
    SCOPED_TRACE(anyBlank ? "a blank status" : "no blank status");
    Set(3, fldStatus, anyBlank ? "" : "Closed");
    view->Close();
    auto crosstab = StatusByOwner(*view);
    crosstab->SetOptions(RowTotals | MakeAllColumns);
    crosstab->FindTableCache = [](TDataSet&, const std::string&, std::vector<std::string>& values) {
      values = {"Open", "Closed", "Hold"};
      return true;
    };
    ASSERT_TRUE(crosstab->Build()) << crosstab->LastError();
    bool blankColumn = false;
    for (int i = 1; i < crosstab->FieldCount(); ++i) blankColumn = blankColumn || crosstab->Fields(i).DisplayLabel() == "Blank";
    ASSERT_TRUE(blankColumn);
    const std::vector<std::string> categories =
        anyBlank ? std::vector<std::string>{"Blank", "Closed", "Hold", "Open"}
                 : std::vector<std::string>{"Closed", "Hold", "Open"};
    EXPECT_EQ(ChartDataFromCrosstab(*crosstab, true, false).Categories, categories);
    std::vector<std::string> titles = categories;
    std::reverse(titles.begin(), titles.end());
    EXPECT_EQ(Titles(ChartDataFromCrosstab(*crosstab, false, false)), titles);
    const TChartData pie = ChartDataFromCrosstab(*crosstab, true, true);
    int blankSlices = 0;
    for (const auto& point : pie.Series.at(0).Points)
      if (point.Label.find("Blank") != std::string::npos) ++blankSlices;
    EXPECT_EQ(blankSlices > 0, anyBlank);
  }
}

// An average has no totals column: every column after the row label is
// charted, with its decimals.
TEST_F(ChartTest, AnAverageChartsEveryColumnWithDecimals) {
  auto view = View();
  auto crosstab = StatusByOwner(*view, xtAverage);
  EXPECT_FALSE(crosstab->FindField("Totals"));
  EXPECT_EQ(int(ChartValueColumns(*crosstab).size()), crosstab->FieldCount() - 1);
  const TChartData rows = ChartDataFromCrosstab(*crosstab, true, false);
  ASSERT_EQ(Titles(rows), (std::vector<std::string>{"BOB", "ADMIN"}));
  EXPECT_EQ(Values(rows.Series[0]), (std::vector<double>{4.0, 2.25}));
  EXPECT_EQ(Values(rows.Series[1]), (std::vector<double>{0, 1.5}));
  EXPECT_EQ(ChartValueCaption(*crosstab, true),
            "Average of " + Host.Log->FieldByName(fldEstEffort).DisplayLabel() + " Percent");

  // The window draws the same values.
  QPointer<TChartForm> chart = CreateChartForm();
  chart->OpenChartView(*crosstab, nullptr);
  ASSERT_EQ(chart->Data().Series.size(), 2u);
  EXPECT_EQ(Values(chart->Data().Series[0]), (std::vector<double>{4.0, 2.25}));
  EXPECT_EQ(chart->Chart()->series().size(), 1);
}

// A one-row crosstab By Rows: one series whose bars have a colour each.
TEST_F(ChartTest, AOneRowChartColoursItsPointsOneByOne) {
  auto view = View();
  view->FilterList().AddValue(fldOwner, "BOB");
  view->SetSortOrFilter(true);
  auto crosstab = StatusByOwner(*view);
  ASSERT_EQ(crosstab->RecordCount(), 1);
  QPointer<TChartForm> chart = CreateChartForm();
  chart->OpenChartView(*crosstab, nullptr);
  ASSERT_EQ(chart->Data().Series.size(), 1u);
  ASSERT_EQ(chart->Chart()->series().size(), 1);
  auto* bars = qobject_cast<QAbstractBarSeries*>(chart->Chart()->series()[0]);
  ASSERT_TRUE(bars);
  ASSERT_EQ(bars->count(), 2);
  std::set<QRgb> colours;
  for (QBarSet* set : bars->barSets()) colours.insert(set->color().rgb());
  EXPECT_EQ(colours.size(), 2u);
  EXPECT_TRUE(chart->ByRowsShown());
  EXPECT_EQ(chart->LegendHeading(), "Owner");
}

// A crosstab over a calculated field of the requests still gets its values
// (the calculations are left out of the walk only when nothing uses them).
TEST_F(ChartTest, ACalculatedFieldCanBeCharted) {
  auto view = View();
  QPointer<TChartForm> chart = OpenChart(*view);
  chart->Crosstab().SetColumnFieldName(fldCurrentUser);
  chart->Crosstab().SetOptions(RowTotals);
  chart->RefreshClick();
  ASSERT_TRUE(chart->Crosstab().Active());
  std::map<std::string, double> byColumn;
  for (const auto& series : chart->Data().Series)
    for (const auto& point : series.Points) byColumn[point.Label] += point.Value;
  EXPECT_EQ(byColumn["ADMIN"], 3);
  EXPECT_EQ(byColumn["Blank"], 0);
  EXPECT_FALSE(chart->TabSource().OnCalcFields.Empty());
}

// A pie window: one pie series of every cell.
TEST_F(ChartTest, APieWindowDrawsOnePie) {
  auto view = View();
  QPointer<TChartForm> chart = OpenChart(*view);
  ASSERT_TRUE(chart->Crosstab().Active());
  chart->Settings().ChartType = ctPie;
  chart->MakeSeries(false);
  ASSERT_EQ(chart->Chart()->series().size(), 1);
  auto* pie = qobject_cast<QPieSeries*>(chart->Chart()->series()[0]);
  ASSERT_TRUE(pie);
  EXPECT_EQ(size_t(pie->count()), chart->Data().Series[0].Points.size());
  EXPECT_EQ(chart->Data().LegendHeading.front(), '[');
  EXPECT_TRUE(chart->Changed() == false);
}

// The texts the chart draws in its scene (axis labels, legend entries), in
// the order they stand: top to bottom, then left to right.
std::vector<std::string> SceneTexts(QChart& chart, const QGraphicsItem* under = nullptr) {
  std::vector<std::pair<QPointF, std::string>> found;
  for (QGraphicsItem* item : chart.scene()->items()) {
    if (!item->isVisible() || (under && !under->isAncestorOf(item))) continue;
    QString text;
    if (auto* rich = dynamic_cast<QGraphicsTextItem*>(item))
      text = rich->toPlainText();
    else if (auto* simple = dynamic_cast<QGraphicsSimpleTextItem*>(item))
      text = simple->text();
    if (!text.isEmpty()) found.emplace_back(item->scenePos(), text.toStdString());
  }
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
    return a.first.y() != b.first.y() ? a.first.y() < b.first.y() : a.first.x() < b.first.x();
  });
  std::vector<std::string> texts;
  for (const auto& [at, text] : found) texts.push_back(text);
  return texts;
}
bool HasText(const std::vector<std::string>& texts, const std::string& text) {
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// Values as the chart writes them: grouped by thousands, up to three
// decimals, percentages with their sign.
TEST_F(ChartTest, ValuesAreGroupedAndKeepTheirDecimals) {
  const QLocale locale = ChartLocale();
  const std::string group = locale.groupSeparator().toStdString();
  const std::string point = locale.decimalPoint().toStdString();
  const struct {
    double Value;
    bool Percent;
    std::string Text;
  } cases[] = {
      {0, false, "0"},
      {1234567, false, "1" + group + "234" + group + "567"},
      {1234.5, false, "1" + group + "234" + point + "5"},
      {2.25, false, "2" + point + "25"},
      {1.23456, false, "1" + point + "235"},
      {-0.0001, false, "0"},
      {33.333333, true, "33" + point + "333%"},
      {100, true, "100%"},
  };
  for (const auto& c : cases) EXPECT_EQ(ChartValueText(c.Value, c.Percent), c.Text) << c.Value;

  // The window's axis and pie legend write large sums grouped.
  Set(1, fldEstEffort, 1234567.5);
  Set(2, fldEstEffort, 2000000.0);
  Set(3, fldEstEffort, 500000.0);
  auto view = View();
  auto crosstab = StatusByOwner(*view, xtSum);
  QPointer<TChartForm> chart = CreateChartForm();
  chart->OpenChartView(*crosstab, nullptr);
  chart->resize(900, 600);
  chart->show();
  SettleEvents();
  std::vector<std::string> texts = SceneTexts(*chart->Chart());
  const std::string million = "1" + group + "000" + group + "000";
  EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [&](const std::string& t) { return t.find(million) == 0; }))
      << ::testing::PrintToString(texts);

  chart->Settings().ChartType = ctPie;
  chart->MakeSeries(true);
  SettleEvents();
  texts = SceneTexts(*chart->Chart(), chart->LegendItem());
  EXPECT_TRUE(HasText(texts, "1" + group + "234" + group + "567" + point + "5 [ADMIN, Open]"))
      << ::testing::PrintToString(texts);

  // Stacked to 100 %, the axis keeps the digits of a third.
  chart->Settings().ChartType = ctArea;
  chart->Settings().Stacked = csStacked100;
  chart->MakeSeries(true);
  auto* values = qobject_cast<QValueAxis*>(chart->Chart()->axes(Qt::Vertical).value(0));
  ASSERT_TRUE(values);
  values->setTickCount(4);
  SettleEvents();
  texts = SceneTexts(*chart->Chart());
  EXPECT_TRUE(HasText(texts, "100%")) << ::testing::PrintToString(texts);
  EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [&](const std::string& t) {
    return t.find("33" + point + "333") == 0 && t.back() == '%';
  })) << ::testing::PrintToString(texts);
}

// The value labels of bars and lines show at most three decimals, as the
// axis and the pie do; the chart's data keeps the value as it is.
TEST_F(ChartTest, BarAndLineLabelsShowAtMostThreeDecimals) {
  Set(1, fldEstEffort, 1.23456789);
  auto view = View();
  auto crosstab = StatusByOwner(*view, xtSum);
  QPointer<TChartForm> chart = CreateChartForm();
  chart->OpenChartView(*crosstab, nullptr);
  chart->resize(900, 600);
  chart->show();
  chart->Settings().Markers = true;
  chart->Settings().ChartType = ctColumn;
  chart->MakeSeries(true);
  SettleEvents();
  bool exact = false;
  for (const auto& series : chart->Data().Series)
    for (const auto& point : series.Points) exact = exact || point.Value == 1.23456789;
  EXPECT_TRUE(exact);
  auto threeDecimals = [](double value) { return std::abs(value * 1000 - std::round(value * 1000)) < 1e-6; };
  auto* bars = qobject_cast<QAbstractBarSeries*>(chart->Chart()->series().value(0));
  ASSERT_TRUE(bars);
  bool found = false;
  for (QBarSet* set : bars->barSets())
    for (int i = 0; i < set->count(); ++i) {
      EXPECT_TRUE(threeDecimals(set->at(i))) << set->at(i);
      found = found || set->at(i) == 1.235;
    }
  EXPECT_TRUE(found);
  const std::string point = ChartLocale().decimalPoint().toStdString();
  const std::vector<std::string> texts = SceneTexts(*chart->Chart());
  EXPECT_TRUE(HasText(texts, "1" + point + "235")) << ::testing::PrintToString(texts);
  for (const std::string& text : texts) EXPECT_EQ(text.find("2346"), std::string::npos) << text;

  chart->Settings().ChartType = ctLine;
  chart->Settings().LineStairs = true;
  chart->MakeSeries(true);
  found = false;
  for (QAbstractSeries* series : chart->Chart()->series()) {
    auto* line = qobject_cast<QXYSeries*>(series);
    ASSERT_TRUE(line);
    for (const QPointF& at : line->points()) {
      EXPECT_TRUE(threeDecimals(at.y())) << at.y();
      found = found || at.y() == 1.235;
    }
  }
  EXPECT_TRUE(found);
}

// The legend lists rows, columns and a pie's cells in the crosstab's order,
// whatever the chart's type or direction.
TEST_F(ChartTest, TheLegendFollowsTheCrosstabsOrder) {
  auto view = View();
  auto crosstab = StatusByOwner(*view);
  const std::vector<std::string> rows{"ADMIN", "BOB"}, columns{"Closed", "Open"};
  QPointer<TChartForm> chart = CreateChartForm();
  chart->OpenChartView(*crosstab, nullptr);
  chart->resize(900, 600);
  chart->show();
  SettleEvents();
  std::vector<std::string> cells;
  for (const auto& row : rows)
    for (const auto& column : columns) cells.push_back("[" + row + ", " + column + "]");
  const struct {
    int Type;
    bool ByRows;
    std::vector<std::string> Legend;
  } cases[] = {
      {ctColumn, true, rows},   {ctColumn, false, columns}, {ctBar, false, columns},  {ctArea, true, rows},
      {ctArea, false, columns}, {ctLine, true, rows},       {ctLine, false, columns}, {ctPie, true, cells},
  };
  for (const auto& c : cases) {
    chart->Settings().ChartType = c.Type;
    chart->MakeSeries(c.ByRows);
    SettleEvents();
    std::vector<std::string> legend = SceneTexts(*chart->Chart(), chart->LegendItem());
    if (c.Type == ctPie)   // "value [row, column]"
      for (std::string& text : legend) text.erase(0, text.find('['));
    EXPECT_EQ(legend, c.Legend) << "type " << c.Type << (c.ByRows ? " by rows" : " by cols");
  }

  // One row: its columns, each in its own colour, in order.
  auto bobs = View();
  bobs->FilterList().AddValue(fldOwner, "BOB");
  bobs->SetSortOrFilter(true);
  auto one = StatusByOwner(*bobs);
  QPointer<TChartForm> single = CreateChartForm();
  single->OpenChartView(*one, nullptr);
  single->resize(900, 600);
  single->show();
  SettleEvents();
  EXPECT_EQ(SceneTexts(*single->Chart(), single->LegendItem()), columns);
}

// Many series stay readable: each series has a colour of its own, clear of
// the series beside it and of a light background, and the legend lists every
// one of them, in columns beside the plot; where not even narrowed columns
// fit, its last line scrolls them (a click on its right half).
TEST_F(ChartTest, FiftySeriesKeepTheirOwnColoursAndAllTheirLegendEntries) {
  auto distance = [](const QColor& a, const QColor& b) {
    return std::hypot(a.red() - b.red(), a.green() - b.green(), a.blue() - b.blue());
  };
  const QColor white(Qt::white), window = QApplication::palette().color(QPalette::Window);
  for (int i = 0; i < 50; ++i) {
    const QColor color = ChartSeriesColor(i);
    EXPECT_GT(distance(color, white), 160) << i;
    EXPECT_GT(distance(color, window), 160) << i;
    if (i > 0) {
      EXPECT_GT(distance(color, ChartSeriesColor(i - 1)), 120) << i;
    }
  }

  std::set<std::string> titles{"Pump A", "Valve", "Pump B"};
  for (int id = 4; id <= 50; ++id) {
    const std::string title = "Request " + std::to_string(id);
    AddRequest(id, title);
    titles.insert(title);
  }
  auto view = View();
  view->Open();
  ApplyFieldLabels(*view);
  TCrosstab crosstab;
  crosstab.SetSourceDataSet(view.get());
  crosstab.SetRowFieldName(fldTitle);
  crosstab.SetColumnFieldName(fldStatus);
  crosstab.SetOptions(RowTotals);
  crosstab.SetTotalsColumn("Totals");
  ASSERT_TRUE(crosstab.Build()) << crosstab.LastError();
  QPointer<TChartForm> chart = CreateChartForm();
  chart->OpenChartView(crosstab, nullptr);
  chart->resize(900, 600);
  chart->show();
  SettleEvents();
  auto* bars = qobject_cast<QAbstractBarSeries*>(chart->Chart()->series().value(0));
  ASSERT_TRUE(bars);
  ASSERT_EQ(bars->count(), 50);
  std::set<QRgb> colours;
  for (QBarSet* set : bars->barSets()) colours.insert(set->color().rgb());
  EXPECT_EQ(colours.size(), 50u);

  // Every entry shows, inside the chart and beside the plot.
  auto legendTexts = [&] {
    std::vector<std::string> texts = SceneTexts(*chart->Chart(), chart->LegendItem());
    return std::set<std::string>(texts.begin(), texts.end());
  };
  EXPECT_EQ(legendTexts(), titles);
  const QRectF legend = chart->LegendItem()->sceneBoundingRect();
  EXPECT_TRUE(chart->Chart()->sceneBoundingRect().contains(legend));
  EXPECT_FALSE(legend.intersects(chart->Chart()->plotArea()));
  if (ScreenshotFolder()) {
    EXPECT_TRUE(SaveScreenshot(*chart, "chart_50_series.png"));
  }

  // A window too small for every column: the scroll line takes the rest in.
  chart->resize(420, 260);
  SettleEvents();
  std::set<std::string> seen;
  QGraphicsSimpleTextItem* line = nullptr;
  for (int step = 0; step < 50; ++step) {
    line = nullptr;
    for (QGraphicsItem* item : chart->LegendItem()->childItems())
      if (auto* text = dynamic_cast<QGraphicsSimpleTextItem*>(item); text && text->text().contains(" of ")) line = text;
    for (QGraphicsItem* item : chart->LegendItem()->childItems())
      if (auto* text = dynamic_cast<QGraphicsSimpleTextItem*>(item); text && text != line)
        seen.insert((text->toolTip().isEmpty() ? text->text() : text->toolTip()).toStdString());
    if (!line) break;
    const QString before = line->text();
    const QPointF at = line->sceneBoundingRect().center() + QPointF(line->sceneBoundingRect().width() / 2 - 2, 0);
    // Through the window system, as a person's click comes.
    QWidget* viewport = chart->ChartView()->viewport();
    QTest::mouseClick(chart->windowHandle(), Qt::LeftButton, {},
                      viewport->mapTo(chart.data(), chart->ChartView()->mapFromScene(at)));
    SettleEvents();
    const QList<QGraphicsItem*> after = chart->LegendItem()->childItems();
    const bool moved = std::any_of(after.begin(), after.end(), [&](QGraphicsItem* item) {
      auto* text = dynamic_cast<QGraphicsSimpleTextItem*>(item);
      return text && text->text().contains(" of ") && text->text() != before;
    });
    if (!moved) break;
  }
  ASSERT_TRUE(line) << "the small window scrolls its legend";
  // Cut texts keep their whole text as tool tip.
  EXPECT_EQ(seen, titles);
}

// The default window (600 by 400) lists the legend of a chart of the demo
// data's owners whole: every entry, none cut, no scroll line, beside the
// plot and inside the chart.
TEST_F(ChartTest, TheDefaultWindowShowsTheWholeLegendOfTheOwners) {
  Db().ExecSQL("DELETE FROM " + QuoteIdent(tblLog));
  FillDemoData(Db(), 200);
  Host.Log->Refresh();
  auto view = View();
  QPointer<TChartForm> chart = OpenChart(*view);
  ASSERT_TRUE(chart);
  ASSERT_EQ(chart->size(), QSize(600, 400));
  std::set<std::string> owners;
  for (const auto& series : chart->Data().Series) owners.insert(series.Title);
  ASSERT_GT(owners.size(), 30u);
  std::set<std::string> shown;
  for (QGraphicsItem* item : chart->LegendItem()->childItems())
    if (auto* text = dynamic_cast<QGraphicsSimpleTextItem*>(item)) {
      EXPECT_TRUE(text->toolTip().isEmpty()) << "cut: " << text->toolTip().toStdString();
      shown.insert(text->text().toStdString());
    }
  EXPECT_EQ(shown, owners);
  const QRectF legend = chart->LegendItem()->sceneBoundingRect();
  const QRectF seen = chart->ChartView()->mapToScene(chart->ChartView()->viewport()->rect()).boundingRect();
  EXPECT_TRUE(seen.contains(legend));
  EXPECT_FALSE(legend.intersects(chart->Chart()->plotArea()));
  EXPECT_GE(chart->Chart()->plotArea().width(), 600 * 0.3);
}

// Qt Charts cannot stand bars one behind the other: front to back they are
// drawn side by side, and the properties dialog says so for bars and
// columns (areas do overlap front to back).
TEST_F(ChartTest, FrontToBackBarsSayTheyAreDrawnSideBySide) {
  auto view = View();
  QPointer<TChartForm> chart = OpenChart(*view);
  TGraphProps* props = chart->ShowProperties();
  ASSERT_TRUE(props);
  auto* note = props->Control<QLabel>("FrontToBackNote");
  ASSERT_TRUE(note);
  EXPECT_EQ(note->text().toStdString(), "Bars front to back are drawn side by side.");
  const struct {
    const char* Type;
    const char* Stacking;
    bool Note;
  } cases[] = {
      {"ColumnButton", "FrontToBack", true}, {"ColumnButton", "Stacked", false},
      {"BarButton", "FrontToBack", true},    {"BarButton", "SideBySide", false},
      {"AreaButton", "FrontToBack", false},  {"ColumnButton", "FrontToBack", true},
  };
  for (const auto& c : cases) {
    props->Control<QAbstractButton>(c.Type)->click();
    props->Control<QRadioButton>(c.Stacking)->setChecked(true);
    EXPECT_EQ(note->isVisibleTo(props), c.Note) << c.Type << " " << c.Stacking;
  }
  EXPECT_EQ(chart->Settings().Stacked, csFrontToBack);

  // Opened on a chart already front to back, the note shows at once.
  props->Control<QAbstractButton>("OKButton")->click();
  SettleEventsAndDeletes();
  props = chart->ShowProperties();
  ASSERT_TRUE(props);
  EXPECT_TRUE(props->Control<QLabel>("FrontToBackNote")->isVisibleTo(props));
  props->Control<QAbstractButton>("OKButton")->click();
  SettleEventsAndDeletes();
}

// ---- chart files --------------------------------------------------------------------------

// Every setting, the undrawable ones too, comes back from the file; the file
// holds the crosstab's sections and the chart's; opening writes nothing.
TEST_F(ChartTest, AChartFileRoundTripsEverySetting) {
  auto view = View();
  QPointer<TChartForm> chart = OpenChart(*view);
  ASSERT_TRUE(chart->Crosstab().Active());
  EXPECT_EQ(chart->Crosstab().RowFieldName(), fldOwner);
  EXPECT_EQ(chart->Crosstab().ColumnFieldName(), fldPriority);
  TChartSettings& s = chart->Settings();
  s.ChartType = ctBar;
  s.Chart3D = false;
  s.Percent3D = 33;
  s.Portrait = true;
  s.Markers = true;
  s.Legend = false;
  s.Stacked = csSideBySide;
  s.PieCircle = true;
  s.LineStairs = true;
  s.LinePoints = true;
  s.Points3D = true;
  s.TitleFont = {"Courier", 0x0000FF, 12, false, true};
  s.BarStyle = bsArrow;
  s.LabelPosition = -20;
  s.LabelBorder = false;
  s.LabelTrans = true;
  s.LabelArrow = false;
  s.AxisVisible = false;
  s.ShowFrame = false;
  s.HorzLines = false;
  s.VertLines = true;
  s.Gradient = true;
  s.GradientStart = 0x102030;
  s.GradientEnd = 0x405060;
  s.GradientDirection = 2;
  s.LabelFont = {"Times", 0x00FF00, 9, true, false};
  chart->MakeSeries(false);
  chart->SetTitleLines({"Requests by owner", "second line"});
  EXPECT_TRUE(chart->Modified());
  const TChartSettings saved = chart->Settings();
  EXPECT_FALSE(saved.ByRows);

  const std::string path = Path("owners.pkc");
  chart->SaveChartFile(path);
  EXPECT_EQ(chart->FileName(), path);
  EXPECT_FALSE(chart->Modified());
  const std::string text = ReadText(path);
  for (const char* section : {"[Crosstab]", "[Crosstab_Source:Table]", "[Chart]"})
    EXPECT_NE(text.find(section), std::string::npos) << section;
  EXPECT_LT(text.find("[Crosstab]"), text.find("[Chart]"));
  EXPECT_EQ(chart->windowTitle().toStdString(), "owners Chart - Requests by owner...");
  chart->close();
  SettleEventsAndDeletes();
  EXPECT_FALSE(chart);

  QPointer<TChartForm> opened = qobject_cast<TChartForm*>(OpenViewFilePath(path));
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->Settings(), saved);
  EXPECT_FALSE(opened->ByRowsShown());
  EXPECT_TRUE(opened->Crosstab().Active());
  EXPECT_EQ(opened->TitleLines(), (std::vector<std::string>{"Requests by owner", "second line"}));
  EXPECT_FALSE(opened->Modified());
  EXPECT_EQ(opened->FileName(), path);
  EXPECT_EQ(ReadText(path), text);
  // Saved again unchanged, the file is the same but for the name of the
  // crosstab's private result table.
  opened->SaveChartFile(path);
  EXPECT_EQ(WithoutResultTable(ReadText(path)), WithoutResultTable(text));
}

// Corrupt chart files: "Cannot Open File" with "Corrupt Chart File. ", the
// window gone, nothing written. Bad chart keys take their defaults.
TEST_F(ChartTest, BadChartFiles) {
  auto view = View();
  QPointer<TChartForm> chart = OpenChart(*view);
  const std::string good = Path("good.pkc");
  chart->SaveChartFile(good);
  chart->close();
  SettleEventsAndDeletes();
  const std::string text = ReadText(good);

  struct Case {
    std::string Name;
    std::string Text;
  };
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string changed = text;
    const size_t at = changed.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) changed.replace(at, from.size(), to);
    return changed;
  };
  for (const Case& c : {
           Case{"people.pkc", replaced("TableName=" + tblLog, "TableName=" + tblPeople)},
           Case{"nofield.pkc", replaced("RowField=" + fldOwner, "RowField=NoSuchField")},
           Case{"nosource.pkc",
                "[Crosstab]\r\nRowField=_OWNER\r\nColField=_STATUS\r\n[Chart]\r\nChartType=1\r\n"
                "ByRows=1\r\n"},
       }) {
    const std::string path = Path(c.Name);
    WriteText(path, c.Text);
    Dialogs.ClearCalls();
    QPointer<QWidget> window = OpenViewFilePath(path);
    SettleEventsAndDeletes();
    EXPECT_FALSE(window) << c.Name;
    const std::string message = DialogText("Cannot Open File");
    EXPECT_EQ(message.rfind("Corrupt Chart File. \r\r" + path, 0), 0u) << c.Name << ": " << message;
    EXPECT_EQ(ReadText(path), c.Text) << c.Name;
  }
  EXPECT_FALSE(ClientWindow(TWindowKind::Chart));

  // Bad keys of the chart's own section: the defaults, the window usable.
  std::string bad = text;
  bad.replace(bad.find("LabelPosition=16"), 16, "LabelPosition=x");
  bad.replace(bad.find("Title.FontSize=10"), 17, "Title.FontSize=72");
  bad.replace(bad.find("ChartType=2"), 11, "ChartType=9");
  bad.replace(bad.find("Stacked=2"), 9, "Stacked=-3");
  const std::string path = Path("badkeys.pkc");
  WriteText(path, bad);
  QPointer<TChartForm> opened = qobject_cast<TChartForm*>(OpenViewFilePath(path));
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->Settings().LabelPosition, 16);
  EXPECT_EQ(opened->Settings().TitleFont.Size, 8);
  EXPECT_EQ(opened->Settings().ChartType, ctColumn);
  EXPECT_EQ(opened->Settings().Stacked, csStacked);
  EXPECT_TRUE(opened->Crosstab().Active());
  EXPECT_EQ(ReadText(path), bad);
}

// ---- pictures -----------------------------------------------------------------------------

// Saving as GIF writes a GIF89a picture with the first title line as its
// comment, leaves the clipboard and the chart's file alone; metafile types
// write SVG.
TEST_F(ChartTest, PicturesLeaveTheChartUnsavedAndTheClipboardAlone) {
  auto view = View();
  QPointer<TChartForm> chart = OpenChart(*view);
  chart->SetTitleLines({"Open work by owner", "more"});
  chart->resize(500, 350);
  SettleEvents();
  const bool modified = chart->Modified();
  QApplication::clipboard()->setText("the user's text");

  const std::string gif = Path("chart.gif");
  Dialogs.SetFileAnswer(gif);
  EXPECT_TRUE(chart->SaveAsClick());
  const std::string bytes = ReadText(gif);
  ASSERT_GT(bytes.size(), 20u);
  EXPECT_EQ(bytes.substr(0, 6), "GIF89a");
  const std::string comment = "\x21\xFE" + std::string(1, char(18)) + "Open work by owner";
  EXPECT_NE(bytes.find(comment), std::string::npos);
  EXPECT_EQ(bytes.back(), '\x3B');
  EXPECT_TRUE(chart->FileName().empty());
  EXPECT_EQ(chart->Modified(), modified);
  EXPECT_EQ(QApplication::clipboard()->text().toStdString(), "the user's text");

  Dialogs.SetFileAnswer(Path("chart.wmf"));
  EXPECT_TRUE(chart->SaveAsClick());
  EXPECT_EQ(ReadText(Path("chart.wmf")).substr(0, 4), "\xD7\xCD\xC6\x9A");   // a placeable metafile
  EXPECT_FALSE(fs::exists(Path("chart.svg")));
  // The GIF gets the mode of any other export: 0666 less the umask.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  const auto expected = fs::perms(0666 & ~mask);
  EXPECT_EQ(fs::status(gif).permissions(), expected);
  EXPECT_EQ(fs::status(Path("chart.wmf")).permissions(), expected);
  Dialogs.SetFileAnswer(Path("chart.bmp"));
  EXPECT_TRUE(chart->SaveAsClick());
  EXPECT_EQ(ReadText(Path("chart.bmp")).substr(0, 2), "BM");
  Dialogs.SetFileAnswer(std::nullopt);

  chart->CopyMetafileClick();
  EXPECT_TRUE(QApplication::clipboard()->mimeData()->hasFormat("image/svg+xml"));
}

// A save dialog that answers with a name and the type chosen in it.
class TTypedSaveDialogs : public TNullDialogService {
 public:
  std::string Path;
  int Type = 0;
  std::optional<TSaveFileChoice> SaveFile(const TFileDialogRequest&) override { return TSaveFileChoice{Path, Type}; }
};

uint32_t LittleEndian32(const std::string& bytes, size_t at) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | uint8_t(bytes.at(at + size_t(i)));
  return value;
}

// The type chosen in the save dialog decides what is written, whatever the
// name's extension, and the file written is the one the dialog named (the
// one its replace question named): a metafile never lands in a ".svg".
TEST_F(ChartTest, TheChosenFileTypeDecidesAndTheNamedFileIsWritten) {
  auto view = View();
  QPointer<TChartForm> chart = OpenChart(*view);
  chart->SetTitleLines({"Owners"});
  chart->resize(500, 350);
  SettleEvents();
  std::ofstream(Path("owners.svg")) << "<svg>someone else's</svg>";
  TTypedSaveDialogs typed;
  InstallDialogService(&typed);
  struct TRestore {
    TNullDialogService& Dialogs;
    ~TRestore() { InstallDialogService(&Dialogs); }
  } restore{Dialogs};
  const struct {
    int Type;
    const char* Name;
  } cases[] = {
      {cfGIF, "owners.v2"},          {cfBitmap, "owners.v3"}, {cfMetafile, "owners.wmf"},
      {cfEnhancedMetafile, "owners.emf"}, {cfCSV, "owners.txt"}, {cfChart, "owners.v4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    typed.Path = Path(c.Name);
    typed.Type = c.Type;
    typed.ClearCalls();
    ASSERT_TRUE(chart->SaveAsClick());
    EXPECT_TRUE(typed.Calls().empty()) << typed.Calls()[0].Text;
    const std::string bytes = ReadText(Path(c.Name));
    ASSERT_FALSE(bytes.empty());
    switch (c.Type) {
      case cfGIF:
        EXPECT_EQ(bytes.substr(0, 6), "GIF89a");
        break;
      case cfBitmap:
        EXPECT_EQ(bytes.substr(0, 2), "BM");
        break;
      case cfMetafile:
        // Placeable header, then the metafile whose size is given in words.
        EXPECT_EQ(LittleEndian32(bytes, 0), 0x9AC6CDD7u);
        EXPECT_EQ(22 + 2 * size_t(LittleEndian32(bytes, 22 + 6)), bytes.size());
        break;
      case cfEnhancedMetafile:
        EXPECT_EQ(LittleEndian32(bytes, 0), 1u);                     // the header record
        EXPECT_EQ(bytes.substr(40, 4), " EMF");                     // its signature
        EXPECT_EQ(size_t(LittleEndian32(bytes, 48)), bytes.size());   // the file's size
        break;
      case cfCSV:
        EXPECT_EQ(bytes.find("[Chart]"), std::string::npos);
        break;
      case cfChart:
        EXPECT_NE(bytes.find("[Chart]"), std::string::npos);
        EXPECT_EQ(chart->FileName(), Path(c.Name));
        break;
    }
  }
  EXPECT_EQ(ReadText(Path("owners.svg")), "<svg>someone else's</svg>");
  try {
    chart->SaveByType(Path("owners.x"), cfGIF + 1);
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "Unknown file format");
  }
}

// Without a printer the chart prints to the PDF file the save dialog names.
TEST_F(ChartTest, PrintingWithoutAPrinterWritesAPdf) {
  if (!QPrinterInfo::availablePrinters().isEmpty()) GTEST_SKIP() << "a printer is installed";
  auto view = View();
  QPointer<TChartForm> chart = OpenChart(*view);
  const std::string pdf = Path("chart.pdf");
  Dialogs.SetFileAnswer(pdf);
  chart->PrintClick();
  Dialogs.SetFileAnswer(std::nullopt);
  EXPECT_EQ(ReadText(pdf).substr(0, 5), "%PDF-");
  EXPECT_FALSE(chart->Changed());
}

// ---- messages and closing ------------------------------------------------------------------

// Codes 0 to 4 rebuild the crosstab and the chart; a hidden window handles none.
TEST_F(ChartTest, WindowMessagesRebuildTheChart) {
  auto view = View();
  QPointer<TChartForm> chart = OpenChart(*view);
  ASSERT_TRUE(chart->isVisible());
  const size_t before = chart->Data().Series.size();
  Db().ExecSQL("INSERT INTO " + QuoteIdent(tblLog) + " (" + QuoteIdent(fldID) + ", " + QuoteIdent(fldOwner) + ", " +
                   QuoteIdent(fldStatus) + ") VALUES (?, ?, ?)",
               {4, std::string("CAROL"), std::string("Open")});
  chart->hide();
  SendFormMessage(chart, WM_USER, vmColumns);
  EXPECT_EQ(chart->Data().Series.size(), before);
  chart->show();
  for (int code : {vmColumns, vmSorts, vmCrosstab, vmFilter, vmRules}) {
    SendFormMessage(chart, WM_USER, code);
    EXPECT_EQ(chart->Data().Series.size(), before + 1) << code;
    EXPECT_TRUE(chart->Crosstab().Active()) << code;
  }
}

// The Filter, Records and Table commands open the Data Properties window
// on the chart's crosstab with flags 7 (no Sorts or Columns pages); closing
// the chart closes it.
TEST_F(ChartTest, DataPropertiesServeTheChartsCrosstab) {
  auto view = View();
  QPointer<TChartForm> chart = OpenChart(*view);
  chart->ShowDataProperties(4);
  QPointer<TDataPropForm> props = TDataPropForm::Instance();
  ASSERT_TRUE(props);
  EXPECT_EQ(props->Owner(), chart.data());
  EXPECT_EQ(props->Flags(), 7);
  EXPECT_EQ(props->Crosstab(), &chart->Crosstab());
  EXPECT_EQ(props->ViewTable(), &chart->Crosstab());
  EXPECT_TRUE(props->isVisible());
  chart->close();
  SettleEventsAndDeletes();
  EXPECT_FALSE(chart);
  EXPECT_FALSE(props && props->isVisible() && props->Owner());
}

// Closing a changed chart asks to save it: Cancel keeps the window, No
// closes it.
TEST_F(ChartTest, ClosingAChangedChartAsksToSaveIt) {
  auto view = View();
  QPointer<TChartForm> chart = OpenChart(*view);
  chart->ValueLabelsClick();
  EXPECT_TRUE(chart->Changed());
  EXPECT_TRUE(chart->Settings().Markers);
  Dialogs.SetMessageAnswer(mrCancel);
  EXPECT_FALSE(chart->close());
  EXPECT_EQ(DialogText("Save Chart"), "Do you want to save the changes to the Chart?");
  Dialogs.SetMessageAnswer(mrNo);
  EXPECT_TRUE(chart->close());
  SettleEventsAndDeletes();
  EXPECT_FALSE(chart);
  Dialogs.SetMessageAnswer(mrNone);
}

// ---- the properties dialog --------------------------------------------------------------------

TEST_F(ChartTest, PropertiesDialogEdgeCases) {
  auto view = View();
  QPointer<TChartForm> chart = OpenChart(*view);
  TGraphProps* props = chart->ShowProperties();
  ASSERT_TRUE(props);
  EXPECT_EQ(props->windowTitle().toStdString(), "Chart Properties");
  EXPECT_EQ(props->Pages()->currentIndex(), 0);
  EXPECT_EQ(chart->ShowProperties(), props);   // one at a time
  EXPECT_FALSE(chart->Changed());              // filling changed nothing

  // The up-downs step from the value shown and write it at once.
  props->Control<QSpinBox>("DepthUpDown")->stepUp();
  EXPECT_EQ(chart->Settings().Percent3D, 20);
  EXPECT_EQ(props->Control<QLineEdit>("DepthEdit")->text(), "20");
  // Cylinder columns need a depth of 5: a smaller one is refused with that range.
  props->Control<QComboBox>("BarStyle")->setCurrentText("Cylinder");
  EXPECT_EQ(chart->Settings().BarStyle, bsCylinder);
  QLineEdit* depth = props->Control<QLineEdit>("DepthEdit");
  depth->selectAll();
  QTest::keyClicks(depth, "3");
  QTest::keyClick(depth, Qt::Key_Return);
  EXPECT_EQ(Shown("% 3D does not take \"3\": type a whole number from 5 to 100."), 1);
  EXPECT_EQ(chart->Settings().Percent3D, 20);
  EXPECT_EQ(depth->text(), "20");
  EXPECT_TRUE(props->isVisible());   // Return on a refused text is no OK
  Dialogs.ClearCalls();

  // Show Labels leaves the Labels page in front.
  props->Pages()->setCurrentIndex(2);
  props->Control<QCheckBox>("ShowLabels")->setChecked(true);
  EXPECT_TRUE(chart->Settings().Markers);
  EXPECT_EQ(props->Pages()->currentIndex(), 2);
  props->Control<QSpinBox>("PositionUpDown")->stepDown();
  EXPECT_EQ(chart->Settings().LabelPosition, 15);
  EXPECT_EQ(props->Control<QLineEdit>("PositionEdit")->text(), "15");
  EXPECT_EQ(Captioned("Invalid Value"), 0);

  // Column to Area while Side By Side is chosen: Front to Back.
  props->Control<QRadioButton>("SideBySide")->setChecked(true);
  EXPECT_EQ(chart->Settings().Stacked, csSideBySide);
  props->Control<QAbstractButton>("AreaButton")->click();
  EXPECT_EQ(chart->Settings().ChartType, ctArea);
  EXPECT_EQ(chart->Settings().Stacked, csFrontToBack);
  EXPECT_TRUE(props->Control<QRadioButton>("FrontToBack")->isChecked());
  EXPECT_FALSE(props->Control<QRadioButton>("SideBySide")->isEnabled());

  // Pies: no axis or frame; the gradient's controls follow its box.
  props->Control<QAbstractButton>("PieButton")->click();
  EXPECT_FALSE(props->Control<QCheckBox>("ShowAxis")->isEnabled());
  EXPECT_FALSE(props->Control<QWidget>("StartColor")->isEnabled());
  props->Control<QCheckBox>("Gradient")->setChecked(true);
  EXPECT_TRUE(props->Control<QWidget>("StartColor")->isEnabled());
  const auto chooser = ChartColorChooser();
  ChartColorChooser() = [](QColor& color) {
    EXPECT_EQ(color, QColor(Qt::black));
    color = QColor(0x11, 0x22, 0x33);
    return true;
  };
  props->Control<QAbstractButton>("StartColor")->click();
  EXPECT_EQ(chart->Settings().GradientStart, 0x332211);
  props->Control<QRadioButton>("FillLeft")->setChecked(true);
  EXPECT_EQ(chart->Settings().GradientDirection, 2);
  ChartColorChooser() = chooser;

  // The title memo becomes the crosstab's title lines.
  props->Control<QPlainTextEdit>("TitleMemo")->setPlainText("First\nSecond");
  EXPECT_EQ(chart->TitleLines(), (std::vector<std::string>{"First", "Second"}));
  EXPECT_TRUE(chart->Crosstab().UserTitle);
  EXPECT_TRUE(chart->Changed());
  // OK keeps the chart as the dialog left it.
  props->Control<QAbstractButton>("OKButton")->click();
  SettleEventsAndDeletes();
  EXPECT_FALSE(chart->Properties());
  EXPECT_EQ(chart->Settings().ChartType, ctPie);
  EXPECT_EQ(chart->Settings().GradientDirection, 2);
  EXPECT_EQ(chart->TitleLines(), (std::vector<std::string>{"First", "Second"}));
  EXPECT_TRUE(chart->Changed());
}

// A number is read when its edit is left, Return is pressed in it or OK,
// never while it is typed: "250" passes "2" and "25" on its way and neither
// reaches the chart. A number out of range is refused once, by the edit's
// label and range, and the last good value goes back into the edit and its
// up-down; OK after it keeps that value.
TEST_F(ChartTest, ChartPropertiesReadANumberOnlyWhenItIsWhole) {
  enum TEnd { Leave, Return, OK };
  struct TCase {
    const char* Edit;
    const char* Typed;
    TEnd End;
    const char* Refusal;   // empty: taken
  };
  const TCase cases[] = {
      {"DepthEdit", "250", Leave, "% 3D does not take \"250\": type a whole number from 1 to 100."},
      {"DepthEdit", "300", Return, "% 3D does not take \"300\": type a whole number from 1 to 100."},
      {"DepthEdit", "0", OK, "% 3D does not take \"0\": type a whole number from 1 to 100."},
      {"DepthEdit", "", Leave, "% 3D does not take \"\": type a whole number from 1 to 100."},
      {"DepthEdit", "40", Leave, ""},
      {"DepthEdit", "100", OK, ""},
      {"PositionEdit", "250", Leave, "Position does not take \"250\": type a whole number from -50 to 50."},
      {"PositionEdit", "75", OK, "Position does not take \"75\": type a whole number from -50 to 50."},
      {"PositionEdit", "-70", Return, "Position does not take \"-70\": type a whole number from -50 to 50."},
      {"PositionEdit", "-", Leave, "Position does not take \"-\": type a whole number from -50 to 50."},
      {"PositionEdit", "-40", Leave, ""},
  };
  auto view = View();
  QPointer<TChartForm> chart = OpenChart(*view);
  chart->Settings().Markers = true;   // the position edit is on
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Edit) + " \"" + c.Typed + "\"");
    Dialogs.ClearCalls();
    QPointer<TGraphProps> props = chart->ShowProperties();
    ASSERT_TRUE(props);
    const bool depth = std::string(c.Edit) == "DepthEdit";
    const int before = depth ? chart->Settings().Percent3D : chart->Settings().LabelPosition;
    auto value = [&] { return depth ? chart->Settings().Percent3D : chart->Settings().LabelPosition; };
    QLineEdit* edit = props->Control<QLineEdit>(c.Edit);
    QSpinBox* upDown = props->Control<QSpinBox>(depth ? "DepthUpDown" : "PositionUpDown");
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Delete);
    const QString typed = c.Typed;
    for (const QChar key : typed) {
      QTest::keyClicks(edit, QString(key));
      EXPECT_EQ(value(), before) << "taken while typed at " << edit->text().toStdString();
    }
    EXPECT_EQ(edit->text(), typed);
    switch (c.End) {
      case Leave: {
        QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
        QCoreApplication::sendEvent(edit, &out);
        break;
      }
      case Return:
        QTest::keyClick(edit, Qt::Key_Return);
        break;
      case OK:
        props->Control<QAbstractButton>("OKButton")->click();
        break;
    }
    const std::string refusal = c.Refusal;
    if (refusal.empty()) {
      EXPECT_EQ(Captioned("Invalid Value"), 0);
      EXPECT_EQ(value(), typed.toInt());
    } else {
      EXPECT_EQ(Shown(refusal), 1);
      EXPECT_EQ(Captioned(std::string("Invalid Value: ") + (depth ? "% 3D" : "Position")), 1);
      EXPECT_EQ(value(), before);
      EXPECT_EQ(edit->text(), QString::number(before));
      EXPECT_EQ(upDown->value(), before);
      ASSERT_TRUE(props);
      EXPECT_TRUE(props->isVisible());   // neither Return nor OK closed it
    }
    // OK keeps the last good value and refuses nothing again.
    const int kept = value();
    if (props && props->isVisible()) props->Control<QAbstractButton>("OKButton")->click();
    SettleEventsAndDeletes();
    EXPECT_FALSE(chart->Properties());
    EXPECT_EQ(Captioned("Invalid Value"), refusal.empty() ? 0 : 1);
    EXPECT_EQ(value(), kept);
  }
}

// Cancel, Esc and the close box each put back the chart as the dialog found
// it, whatever it previewed meanwhile: type, 3D and depth, label position,
// title and its showing, gradient, and whether the chart counts as changed.
// A number typed and not yet read is dropped without a word.
TEST_F(ChartTest, CancellingChartPropertiesPutsTheChartBack) {
  const char* const ways[] = {"Cancel", "Esc", "close box"};
  auto view = View();
  QPointer<TChartForm> chart = OpenChart(*view);
  const TChartSettings settings = chart->Settings();
  const std::vector<std::string> title = chart->TitleLines();
  const QString shownTitle = chart->Chart()->title();
  const size_t series = chart->Data().Series.size();
  ASSERT_FALSE(chart->Modified());
  for (const std::string way : ways) {
    SCOPED_TRACE(way);
    Dialogs.ClearCalls();
    QPointer<TGraphProps> props = chart->ShowProperties();
    ASSERT_TRUE(props);
    props->Control<QAbstractButton>("PieButton")->click();
    props->Control<QCheckBox>("Check3D")->setChecked(false);
    props->Control<QSpinBox>("DepthUpDown")->stepUp();
    props->Control<QCheckBox>("ShowLabels")->setChecked(true);
    props->Control<QSpinBox>("PositionUpDown")->stepDown();
    props->Control<QPlainTextEdit>("TitleMemo")->setPlainText("Previewed");
    props->Control<QCheckBox>("ShowTitle")->setChecked(false);
    props->Control<QCheckBox>("Gradient")->setChecked(true);
    QTest::keyClicks(props->Control<QLineEdit>("PositionEdit"), "9");   // typed, not read
    // The preview shows on the chart.
    EXPECT_EQ(chart->Settings().ChartType, ctPie);
    EXPECT_NE(chart->Data().Series.size(), series);
    EXPECT_EQ(chart->TitleLines(), std::vector<std::string>{"Previewed"});
    EXPECT_TRUE(chart->Modified());

    if (way == "Cancel")
      props->Control<QAbstractButton>("CancelButton")->click();
    else if (way == "Esc")
      QTest::keyClick(props.data(), Qt::Key_Escape);
    else
      props->close();
    SettleEventsAndDeletes();
    EXPECT_FALSE(chart->Properties());
    EXPECT_TRUE(chart->Settings() == settings);
    EXPECT_EQ(chart->TitleLines(), title);
    EXPECT_FALSE(chart->Crosstab().UserTitle);
    EXPECT_TRUE(chart->TitleShown());
    EXPECT_EQ(chart->Chart()->title(), shownTitle);
    EXPECT_EQ(chart->Data().Series.size(), series);
    EXPECT_FALSE(chart->Changed());
    EXPECT_FALSE(chart->Modified());
    EXPECT_EQ(Captioned("Invalid Value"), 0);
  }
}

// ---- a picture for the notes ------------------------------------------------------------------

TEST_F(ChartTest, Screenshot) {
  if (!ScreenshotFolder()) GTEST_SKIP() << "set KESTRO_SCREENSHOT_DIR to save the screenshot";
  Db().ExecSQL("DELETE FROM " + QuoteIdent(tblLog));
  FillDemoData(Db(), 200);
  Host.Log->Refresh();
  auto view = View();
  view->FilterList().AddValue(fldStatus, "Open");
  view->SetSortOrFilter(true);
  QPointer<TChartForm> chart = OpenChart(*view);
  chart->resize(900, 560);
  SettleEvents();
  EXPECT_GT(chart->Data().Series.size(), 1u);
  EXPECT_TRUE(SaveScreenshot(*chart, "chart_view.png"));
}

}   // namespace
