// The report window. A drawing lays the report out twice: once for the
// printer page (which fixes the lines per page and so the page count) and,
// for the preview, once for the page image at the screen's pixels per inch
// and the zoom. The records are read once per view to find the widest text
// of each column; later drawings measure only those texts again.
#include "views/ReportForm.h"

#include "ViewInstall.h"
#include "client/ClientHost.h"
#include "client/ClientServices.h"
#include "client/EditUtils.h"
#include "client/FormSetup.h"
#include "client/StandardMenus.h"
#include "client/TableOpen.h"
#include "client/ViewServices.h"
#include "controls/ButtonPanels.h"
#include "controls/Buttons.h"
#include "controls/Dialogs.h"
#include "controls/FormGlobals.h"
#include "controls/FormPlacement.h"
#include "controls/QtDialogService.h"
#include "data/AppUtils.h"
#include "data/Crosstab.h"
#include "data/DBIutils.h"
#include "data/FilterTable.h"
#include "data/Globals.h"
#include "data/IniMemo.h"
#include "data/KestroDB.h"
#include "data/MsgBox.h"
#include "data/PrinterSetup.h"
#include "data/StringList.h"
#include "data/VeskTrace.h"
#include "data/VeskUtil.h"
#include "platform/DialogService.h"
#include "platform/QtText.h"
#include "platform/RegistryIni.h"
#include "platform/WholeFile.h"
#include "views/CrossTabForm.h"
#include "views/DataPropForm.h"
#include "views/PrintDetailForm.h"
#include "views/PrintJob.h"
#include "views/RepProperties.h"

#include <QAbstractButton>
#include <QApplication>
#include <QWindow>
#include <QCloseEvent>
#include <QFileInfo>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QLabel>
#include <QLocale>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QPrinter>
#include <QPrinterInfo>
#include <QProgressBar>
#include <QScreen>
#include <QScrollArea>
#include <QStatusBar>
#include <QTemporaryFile>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <unordered_map>

#include <sys/stat.h>

namespace {

const char* const ReportSection = "Report";
const char* const ViewSection = "ReportView";
const char* const PageBarKey = "PageInfoBar";
const char* const FitPageKey = "FitPage";
const char* const ReportKind = "Report";

const TViewSaveType ReportSaveTypes[] = {
    {"Reports (*.pkr)", ".pkr", 1},
    {"CSV (Comma Separated Values) Files (*.csv)", ".csv", 2},
    {"HTML Files (*.htm *.html)", ".htm", 5},
};

// The field named so, else the first whose display label is so (case aside).
int FindFieldByNameOrLabel(TDataSet& table, const std::string& name) {
  if (TField* field = table.FindField(name)) return field->Index();
  for (int i = 0; i < table.FieldCount(); ++i)
    if (SameText(table.Fields(i).DisplayLabel(), name)) return i;
  return -1;
}

bool IsFloatField(const TField& field) {
  return field.DataType() == ftFloat || field.DataType() == ftCurrency || field.DataType() == ftBCD;
}

int ScreenPPI() {
  QScreen* screen = QGuiApplication::primaryScreen();
  const int ppi = screen ? int(std::lround(screen->logicalDotsPerInchX())) : 96;
  return ppi > 0 ? ppi : 96;
}

QFont ScaledFont(const QFont& font, int zoom) { return THeaderFooter::CanvasFont(font, zoom); }

// Draws a text from x on the baseline, squeezed or stretched to the width
// when its font draws it at another (advance).
void DrawTextWide(QPainter& painter, int x, int baseline, const QString& text, int advance, int width) {
  if (advance <= 0 || width == advance) {
    painter.drawText(x, baseline, text);
    return;
  }
  painter.save();
  painter.translate(x, baseline);
  painter.scale(double(width) / advance, 1);
  painter.drawText(0, 0, text);
  painter.restore();
}

// The widest texts of a view's columns, read once and kept while the view,
// the font, the printer's resolution and the data are as they were: the
// same view reported or printed again (the main window's Print makes a new
// report each time) reads nothing.
struct TKeptMeasure {
  std::string Key;
  std::pair<int64_t, int64_t> Mark;   // the data's mark when the read began
  std::vector<std::string> WidestText;
  std::vector<bool> MeasuredFields;
};
constexpr size_t MaxKeptMeasures = 8;

// A mark of the embedded file's data that moves with every change: the
// commits of other connections (the data version) and the rows this
// connection changed.
std::pair<int64_t, int64_t> DataMark(TDatabase& database) {
  return {database.DataVersion(), database.QueryValue("SELECT total_changes()").AsInteger()};
}
std::deque<TKeptMeasure>& KeptMeasures() {
  static std::deque<TKeptMeasure> kept;
  return kept;
}

}   // namespace

// ---- the format --------------------------------------------------------------------------

const std::array<const char*, ReportMeasureCount> TReportFormat::MeasureKeys = {
    "TopMargin",  "BottomMargin", "LeftMargin",   "RightMargin",
    "RowSpacing", "ColSpacing",   "HeaderOffset", "FooterOffset"};
const std::array<const char*, ReportMeasureCount> TReportFormat::MeasureDefaults = {".5", ".5", ".75", ".75",
                                                                                    ".1", ".1", ".25", ".25"};

TReportFormat::TReportFormat() {
  for (int i = 0; i < ReportMeasureCount; ++i) Measures[size_t(i)] = MeasureDefaults[size_t(i)];
  TitleFont = QFont(QStringLiteral("Arial"));
  TitleFont.setPointSize(8);
  TitleFont.setBold(true);
  LineFont = QFont(QStringLiteral("Arial"));
  LineFont.setPointSize(8);
}

bool ParseInches(const std::string& text, double& inches) {
  bool ok = false;
  const double value = QLocale::c().toDouble(Q(text).trimmed(), &ok);
  if (!ok || !std::isfinite(value) || value < 0) return false;
  inches = value;
  return true;
}

int InchesToPixels(const std::string& inches, int ppi, int zoom) {
  bool ok = false;
  double value = QLocale::c().toDouble(Q(inches).trimmed(), &ok);
  if (!ok || !std::isfinite(value)) value = 0;
  const double pixels = std::round(double(ppi) * value * zoom / 100.0);
  if (pixels > 32767 || pixels < -32767) return 32767;
  return int(pixels);
}

std::string ReportCellText(const TField& field) {
  if (IsFloatField(field)) {
    if (field.IsNull()) return {};
    const double value = field.AsFloat();
    if (value == 0) return {};
    return S(QString::number(value, 'f', 1));
  }
  return field.DisplayText();
}

void TReportFormat::Load(TIniMemo& memo, const std::string& section, bool keepCentreHeader) {
  const TReportFormat defaults;
  QColor color = Qt::black;
  TitleFont = defaults.TitleFont;
  LineFont = defaults.LineFont;
  LoadIniMemoFont(&memo, section, TitleFont, color, "Title");
  LoadIniMemoFont(&memo, section, LineFont, color, "Line");
  Portrait = memo.ReadBool(section, "Portrait", true);
  Centre = memo.ReadBool(section, "Center Report", true);
  for (int i = 0; i < ReportMeasureCount; ++i) {
    const std::string text = memo.ReadString(section, MeasureKeys[size_t(i)], MeasureDefaults[size_t(i)]);
    double inches = 0;
    const bool usable = text.size() <= MaxMeasureLength && ParseInches(text, inches);
    Measures[size_t(i)] = usable ? text : MeasureDefaults[size_t(i)];
  }
  OuterBox = memo.ReadBool(section, "OuterBox", true);
  HeadingUnderline = memo.ReadBool(section, "HeaderUnderline", true);
  RowLines = memo.ReadBool(section, "RowLines", true);
  ColLines = memo.ReadBool(section, "ColLines", true);
  const THeaderFooterBlock centre = HeaderFooter.Header.Blocks[1];
  HeaderFooter.Load(&memo, section);
  if (keepCentreHeader) HeaderFooter.Header.Blocks[1] = centre;
}

void TReportFormat::Save(TIniMemo& memo, const std::string& section) const {
  SaveIniMemoFont(&memo, section, TitleFont, Qt::black, "Title");
  SaveIniMemoFont(&memo, section, LineFont, Qt::black, "Line");
  memo.WriteBool(section, "Portrait", Portrait);
  memo.WriteBool(section, "Center Report", Centre);
  for (int i = 0; i < ReportMeasureCount; ++i)
    memo.WriteString(section, MeasureKeys[size_t(i)], Measures[size_t(i)].substr(0, MaxMeasureLength));
  memo.WriteBool(section, "OuterBox", OuterBox);
  memo.WriteBool(section, "HeaderUnderline", HeadingUnderline);
  memo.WriteBool(section, "RowLines", RowLines);
  memo.WriteBool(section, "ColLines", ColLines);
  HeaderFooter.Save(&memo, section);
}

// ---- paging ------------------------------------------------------------------------------

int TReportPaging::Pages() const {
  if (Records <= 0 || LinesPerPage <= 0) return 0;
  return (Records + LinesPerPage - 1) / LinesPerPage;
}

int TReportPaging::FirstRecord(int page) const {
  if (page < 1) page = 1;
  return (page - 1) * LinesPerPage;
}

int TReportPaging::LinesOn(int page) const {
  const int pages = Pages();
  if (page < 1 || page > pages) return 0;
  if (page < pages) return LinesPerPage;
  const int rest = Records % LinesPerPage;
  return rest == 0 ? LinesPerPage : rest;
}

// ---- the device record -------------------------------------------------------------------

struct TPrtImage::TDevice {
  QPaintDevice* Device = nullptr;
  QPainter* Painter = nullptr;
  int PPI = 96;
  int Zoom = 100;
  int Colours = 256;
  int PageWidth = 0;
  int PageHeight = 0;
  std::array<int, ReportMeasureCount> M{};
  int HalfRow = 0;
  int HalfCol = 0;
  int LineHeight = 0;
  QFont TitleFont;
  QFont LineFont;
  int HeaderHeight = 0;
  int FooterHeight = 0;
  std::vector<TColumn> Columns;
  int TableLeft = 0;
  int TableRight = 0;
  std::vector<int> LeftOutFields;   // the fields of the columns left out
  // The preview: the printer's layout, shown to Scale. Each text is drawn
  // as wide as it prints (the screen's fonts round to other widths) and a
  // cell's text stays inside its column.
  const TDevice* Printer = nullptr;
  double Scale = 1;

  THeaderFooterCanvas Canvas() const {
    THeaderFooterCanvas canvas;
    canvas.Device = Device;
    canvas.Painter = Painter;
    canvas.PageWidth = PageWidth;
    canvas.LeftMargin = M[rmLeftMargin];
    canvas.RightMargin = M[rmRightMargin];
    canvas.Zoom = Zoom;
    return canvas;
  }
  QFontMetrics LineMetrics() const { return QFontMetrics(LineFont, Device); }
  QFontMetrics TitleMetrics() const { return QFontMetrics(TitleFont, Device); }
  int PenWidth() const { return std::max(1, int(std::lround(PPI * Zoom / 100.0 / 96.0))); }
};

// One read of the records for the widest text of each shown field: the
// cursor it reads (the report's table, or for the background a copy of the
// view of its own), where it got to and the widths found so far.
struct TPrtImage::TMeasure {
  TFilterTable* Table = nullptr;
  std::unique_ptr<TFilterTable> Copy;
  std::vector<int> Visible;     // field indices in the report's table
  std::vector<int> ReadIndex;   // the same fields in Table
  std::vector<int> Widths;      // by field index of the report's table
  std::vector<std::unordered_map<std::string, int>> Shaped;
  std::array<int, 128> Advance{};
  std::array<double, 128> FigureAdvance{};
  int WidestChar = 1;
  std::optional<QFontMetrics> Metrics;
  bool Calculate = false;
  std::string ReadFields;
  int64_t Read = 0;
  bool Started = false;
  bool Done = false;
  bool Partial = false;   // done by a Cancel: a print reads the rest
  int Total = 1;
  // What the widths are kept under once every record is read (no key: not
  // kept), and the data's mark when the read began.
  std::string Key;
  std::pair<int64_t, int64_t> Mark;
  // In the engine's order (no result list, no server browse) the read keeps
  // a bookmark of every MarkStride-th record: a page far from both ends is
  // then reached from the mark before it, not by a positioned read that
  // passes over every record before the page.
  static constexpr int MarkStride = 256;
  bool Marking = false;
  std::vector<TBookmark> Marks;

  // Takes one record's texts; true when a widest text changed.
  bool TakeRow(std::vector<std::string>& widestText) {
    static constexpr size_t MaxShapedTexts = 100000;   // per column
    bool changed = false;
    for (size_t k = 0; k < Visible.size(); ++k) {
      const int i = Visible[k];
      const std::string text = ReportCellText(Table->Fields(ReadIndex[k]));
      const int widest = Widths[size_t(i)];
      if (text.empty() || int(text.size()) * WidestChar <= widest) continue;
      // A text's width is the sum of its characters' advances within a
      // pixel a character (kerning aside): only a text that may pass the
      // widest so far is measured by the font.
      int estimate = 0;
      bool ascii = true;
      for (const char c : text) {
        const auto code = static_cast<unsigned char>(c);
        if (code < 32 || code >= 128) {
          ascii = false;
          break;
        }
        estimate += Advance[code];
      }
      if (ascii && estimate + int(text.size()) <= widest) continue;
      // Figures are never kerned: the width of a number is the sum of the
      // exact advances of its characters. Other texts are shaped once each
      // (the same owner, status or title comes back on many rows).
      int width = 0;
      bool figures = ascii;
      double sum = 0;
      for (const char c : text) {
        const double step = FigureAdvance[size_t(static_cast<unsigned char>(c)) & 127];
        if (!figures || step <= 0) {
          figures = false;
          break;
        }
        sum += step;
      }
      if (figures) {
        width = int(std::lround(sum));
      } else {
        auto& known = Shaped[size_t(i)];
        if (const auto found = known.find(text); found != known.end()) {
          width = found->second;
        } else {
          width = Metrics->horizontalAdvance(Q(text));
          if (known.size() < MaxShapedTexts) known.emplace(text, width);
        }
      }
      if (width > Widths[size_t(i)]) {
        Widths[size_t(i)] = width;
        widestText[size_t(i)] = text;
        changed = true;
      }
    }
    return changed;
  }
};

// ---- the window ---------------------------------------------------------------------------

TPrtImage::TPrtImage() {
  setObjectName("PrtImage");
  setAttribute(Qt::WA_DeleteOnClose, true);
  resize(700, 560);
  BuildWindow();
  SetupVeskForm(*this, FScroll);
  RestoreFormPlacement(this, RegIni, ViewSection, true);
  if (RegIni) {
    const bool pageBar = RegIni->ReadBool(ViewSection, PageBarKey, true);
    FBar->setVisible(pageBar);
    if (QAction* item = Command("PageStatusBar1")) item->setChecked(pageBar);
    FFitPage = RegIni->ReadBool(ViewSection, FitPageKey, false);
  }
  // The default format of the installation.
  if (SystemSettings) LoadDefaultFormat(false);
  FProperties = new TRepProperties(*this);
  UpdateButtons();
}

TPrtImage::~TPrtImage() {
  CloseDataPropertiesFor(this);
  if (RegIni) {
    try {
      RegIni->WriteBool(ViewSection, PageBarKey, !FBar->isHidden());
      RegIni->WriteBool(ViewSection, FitPageKey, FFitPage);
    } catch (const std::exception&) {
    }
    SaveFormPlacement(this, RegIni, ViewSection, true);
  }
  delete FProperties.data();
  StopMeasure();
  if (FCrosstab) FreeTempTable(FCrosstab);
  if (FTabRpt) FTabRpt->Close();
  if (FTabCrossSource) FTabCrossSource->Close();
}

void TPrtImage::BuildWindow() {
  QVBoxLayout* layout = BuildToolPanelPage(FToolPanel);
  QWidget* central = layout->parentWidget();
  FScroll = new QScrollArea(central);
  FScroll->setObjectName("ScrollBox");
  FScroll->setBackgroundRole(QPalette::Dark);
  FPageLabel = new QLabel;
  FPageLabel->setObjectName("PageImage");
  FPageLabel->setBackgroundRole(QPalette::Base);
  FPageLabel->setAutoFillBackground(true);
  FPageLabel->installEventFilter(this);
  FScroll->setWidget(FPageLabel);
  layout->addWidget(FScroll, 1);

  FBar = new QStatusBar(this);
  FBar->setObjectName("PageBar");
  FPagePanel = new QLabel(FBar);
  FPagePanel->setObjectName("PagePanel");
  FCountPanel = new QLabel(FBar);
  FCountPanel->setObjectName("CountPanel");
  FPrinterPanel = new QLabel(FBar);
  FPrinterPanel->setObjectName("PrinterPanel");
  FBar->addWidget(FPagePanel);
  FBar->addWidget(FCountPanel, 1);
  FBar->addPermanentWidget(FPrinterPanel);
  SetPlainStatusBar(FBar);

  BuildMenus();
  FToolPanel->AddToolButton("OpenButton", "Open", "Open|Opens a list, crosstab, chart or report",
                            [this] { OpenViewFile(ToolButton("OpenButton"), vfReport); });
  FToolPanel->AddToolButton("SaveButton", "Save", "Save|Saves the report", [this] { SaveClick(); });
  FToolPanel->AddToolButton("PrintButton", "Print", "Print|Prints the report", [this] { PrintReport(); });
  FToolPanel->AddToolButton("PropsButton", "Props",
                            "Report Properties|Changes margins, fonts, lines, header and footer",
                            [this] { ShowProperties(); });
  FToolPanel->AddToolButton("FirstButton", "First", "First Page|Shows the first page", [this] { FirstPage(); });
  FToolPanel->AddToolButton("PriorButton", "Prior", "Prior Page|Shows the page before", [this] { PriorPage(); });
  FToolPanel->AddToolButton("NextButton", "Next", "Next Page|Shows the next page", [this] { NextPage(); });
  FToolPanel->AddToolButton("LastButton", "Last", "Last Page|Shows the last page", [this] { LastPage(); });
  FToolPanel->SetLargeButtons(true);
  FToolPanel->ArrangeButtons();
}

void TPrtImage::BuildMenus() {
  QMenu* file = menuBar()->addMenu("&File");
  file->setObjectName("File1");
  AddNamedItem(file, "Open1", "&Open...", {}, [this] { OpenViewFile(ToolButton("OpenButton"), vfReport); });
  AddNamedItem(file, "Save1", "&Save...", {}, [this] { SaveClick(); });
  AddNamedItem(file, "SaveAs1", "Save &As...", {}, [this] { SaveAsClick(); });
  file->addSeparator();
  AddNamedItem(file, "PrinterSetup1", "Printer Set&up...", {}, [this] { PrinterSetupClick(); });
  AddNamedItem(file, "Print1", "&Print", {}, [this] { PrintReport(); });
  AddNamedItem(file, "Send1", "Sen&d...", {}, [this] { SendClick(); });
  file->addSeparator();
  AddNamedItem(file, "Close1", "&Close", {}, [this] { close(); });

  QMenu* view = menuBar()->addMenu("&View");
  view->setObjectName("View1");
  QAction* pageBar = AddNamedItem(view, "PageStatusBar1", "&Page Status Bar", {}, nullptr);
  pageBar->setCheckable(true);
  pageBar->setChecked(true);
  connect(pageBar, &QAction::toggled, this, [this](bool on) { FBar->setVisible(on); });
  view->addSeparator();
  AddNamedItem(view, "Zoom1001", "&100%", {}, [this] { Zoom100(); });
  AddNamedItem(view, "FitPage1", "&Fit Page", {}, [this] { FitPage(); });
  view->addSeparator();
  AddNamedItem(view, "Refresh1", "&Refresh", {}, [this] { RefreshClick(); })->setShortcut(QKeySequence(Qt::Key_F5));
  AddNamedItem(view, "DefaultFormat1", "&Default Format", {}, [this] { DefaultFormatClick(); });

  QMenu* format = menuBar()->addMenu("F&ormat");
  format->setObjectName("Format1");
  AddNamedItem(format, "Portrait1", "&Portrait", {}, [this] { SetPortrait(true); })->setCheckable(true);
  AddNamedItem(format, "Landscape1", "&Landscape", {}, [this] { SetPortrait(false); })->setCheckable(true);
  format->addSeparator();
  AddNamedItem(format, "Left1", "&Left", {}, [this] { SetCentred(false); })->setCheckable(true);
  AddNamedItem(format, "Center1", "&Center", {}, [this] { SetCentred(true); })->setCheckable(true);
  format->addSeparator();
  AddNamedItem(format, "ReportProperties1", "Report &Properties...", {}, [this] { ShowProperties(); });

  QMenu* data = menuBar()->addMenu("&Data");
  data->setObjectName("Data1");
  AddNamedItem(data, "Sort1", "&Sort...", {}, [this] { ShowDataProperties(0); });
  AddNamedItem(data, "Filter1", "&Filter...", {}, [this] { ShowDataProperties(1); });
  AddNamedItem(data, "Columns1", "&Columns...", {}, [this] { ShowDataProperties(2); });
  AddNamedItem(data, "Records1", "&Records...", {}, [this] { ShowDataProperties(3); });
  AddNamedItem(data, "Table1", "&Table...", {}, [this] { ShowDataProperties(4); });
  data->addSeparator();
  AddNamedItem(data, "Chart1", "Char&t...", {}, [this] {
    if (FTable && ListWindowCommands().OpenChartView) ListWindowCommands().OpenChartView(*FTable, GetTitle(FTable));
  });

  QMenu* page = menuBar()->addMenu("&Page");
  page->setObjectName("Page1");
  AddNamedItem(page, "First1", "&First", {}, [this] { FirstPage(); });
  AddNamedItem(page, "Prior1", "&Prior", {}, [this] { PriorPage(); });
  AddNamedItem(page, "Next1", "&Next", {}, [this] { NextPage(); });
  AddNamedItem(page, "Last1", "&Last", {}, [this] { LastPage(); });
}

TRepProperties* TPrtImage::Properties() const { return FProperties.data(); }
QAction* TPrtImage::Command(const QString& name) const { return findChild<QAction*>(name); }
TSpeedBtn* TPrtImage::ToolButton(const QString& name) const { return FToolPanel->findChild<TSpeedBtn*>(name); }

void TPrtImage::UpdateCaption() {
  std::string title;
  if (FTable) {
    const TStringList& lines = FTable->TitleLines();
    if (lines.Count() > 0) title = ExpandTitle(lines[0], FCurrentPage) + (lines.Count() > 1 ? "..." : "");
  }
  SetFileCaption(ReportKind, Q(FFileName), Q(title));
}

// A title line taken from the centre header, its macros expanded as on the
// page (page 0: before any page was drawn, the first).
std::string TPrtImage::ExpandTitle(const std::string& line, int page) const {
  if (line.find("<$") == std::string::npos) return line;
  TPageHeaderFooter values = FFormat.HeaderFooter;
  values.UserName = LoginInfo.UserName;
  values.FileName = [this] { return ProperFileName(); };
  values.PageNumber = std::max(page, 1);
  values.PageCount = std::max(FPageCount, 1);
  return ExpandHeaderFooterMacros(line, values.MacroValues());
}

void TPrtImage::UpdateButtons() {
  const bool first = FCurrentPage <= 1;
  const bool last = FCurrentPage >= FPageCount;
  auto enable = [this](std::initializer_list<const char*> names, bool on) {
    for (const char* name : names) {
      if (QAction* item = Command(name)) item->setEnabled(on);
      if (TSpeedBtn* button = ToolButton(name)) button->setEnabled(on);
    }
  };
  enable({"First1", "Prior1", "FirstButton", "PriorButton"}, !first);
  enable({"Next1", "Last1", "NextButton", "LastButton"}, !last);
  const bool log = FTable && !FCrosstab && FTable->TableName() == tblLog;
  enable({"Chart1"}, log && bool(ListWindowCommands().OpenChartView));
  enable({"Send1"}, FTable != nullptr);
  enable({"Table1"}, bool(FCrosstab));
  if (QAction* table = Command("Table1")) table->setVisible(bool(FCrosstab));
  if (QAction* item = Command("Portrait1")) item->setChecked(FFormat.Portrait);
  if (QAction* item = Command("Landscape1")) item->setChecked(!FFormat.Portrait);
  if (QAction* item = Command("Left1")) item->setChecked(!FFormat.Centre);
  if (QAction* item = Command("Center1")) item->setChecked(FFormat.Centre);
}

void TPrtImage::UpdatePageBar() {
  FPagePanel->setText(QString(" Page: %1 of %2").arg(FCurrentPage).arg(FPageCount));
  UpdateCountPanel();
  const QList<QPrinterInfo> printers = QPrinterInfo::availablePrinters();
  FPrinterPanel->setText(printers.isEmpty() ? QString("  No Installed Printers") : " " + KestroPrinter().printerName());
}

void TPrtImage::UpdateCountPanel() {
  QString count = QString("%1 lines,  %2 lines per page").arg(FRecordCount).arg(FLinesPerPage);
  // While the background reads the records, how far it got.
  if (FMeasure && !FMeasure->Done && FMeasure->Copy)
    count += QString(",  sizing columns %1%").arg(std::min<int64_t>(99, FMeasure->Read * 100 / FMeasure->Total));
  FCountPanel->setText(count);
}

// The format as the report file holds it.
std::string TPrtImage::FormatText() const {
  TIniMemo memo;
  memo.SetNoFieldSync(true);
  FFormat.Save(memo, ReportSection);
  return memo.SaveToText();
}

void TPrtImage::NoteFormatSaved() { FSavedFormat = FormatText(); }

bool TPrtImage::FormatChanged() const { return FTable && FormatText() != FSavedFormat; }

std::string TPrtImage::ProperFileName() const { return FFileName.empty() ? FFileName : ProperCasePath(FFileName); }

void TPrtImage::LoadDefaultFormat(bool keepCentreHeader) {
  if (!SystemSettings) return;
  try {
    FFormat.Load(*SystemSettings, ReportSection, keepCentreHeader);
  } catch (const std::exception&) {
    // An unreadable settings file leaves the built-in format.
  }
}

// ---- opening ------------------------------------------------------------------------------

std::unique_ptr<TFilterTable> TPrtImage::MakeListTable(TDatabase* database) {
  FUtils = std::make_unique<TMyAppUtils>(database, LoginInfo.UserName);
  FUtils->Permission = ClientHost().Permission();
  FUtils->LookupCache = ClientHost().LookupCache();
  FUtilsEntry.Set(this, FUtils.get());
  auto table = std::make_unique<TFilterTable>(database);
  SetTableWindow(*table, this);
  table->Name = "TabRpt";
  table->BeforeOpen.Add([this](TDataSet& dataSet) { FUtils->PrepareDataSet(dataSet); });
  return table;
}

bool TPrtImage::PrepareTable(TFilterTable& source) {
  if (auto* crosstab = dynamic_cast<TCrosstab*>(&source)) {
    FCrosstab = std::make_unique<TCrosstab>();
    FCrosstab->Name = "tabCross";
    if (!FCrosstab->CopyFrom(*crosstab)) {
      ShowErrorMessage("Cannot Open Report", FCrosstab->LastError(), 0);
      return false;
    }
    FTable = FCrosstab.get();
    return true;
  }
  FTabRpt = MakeListTable(source.Database());
  FTabRpt->SetUseQuery(source.UseQuery());
  FTabRpt->AssignTable(source);
  FTable = FTabRpt.get();
  if (!OpenTable(*FTabRpt)) return false;
  if (source.Active()) {
    CopyFieldLayout(*FTabRpt, source, true);
    // Fields the source does not have (calculated ones it was opened
    // without) are not the view's columns.
    for (int i = 0; i < FTabRpt->FieldCount(); ++i)
      if (!source.FindField(FTabRpt->Fields(i).FieldName())) FTabRpt->Fields(i).SetVisible(false);
  }
  if (SameText(FTabRpt->IndexName(), "_Inactive")) SetActiveRange(*FTabRpt);
  return true;
}

bool TPrtImage::OpenView(TFilterTable& source, const std::string& title, QWidget* button, int orientation, bool show) {
  THourglass wait;
  setEnabled(false);
  std::unique_ptr<TButtonDown> down;
  if (auto* pressed = qobject_cast<QAbstractButton*>(button)) down = std::make_unique<TButtonDown>(pressed);
  if (orientation == 1 || orientation == 2) {
    FFormat.Portrait = orientation == 1;
  } else if (!QPrinterInfo::availablePrinters().isEmpty()) {
    FFormat.Portrait = KestroPrinter().pageLayout().orientation() == QPageLayout::Portrait;
  } else {
    FFormat.Portrait = true;
  }
  FCurrentPage = 0;
  FPageCount = 0;
  bool prepared = false;
  try {
    prepared = PrepareTable(source);
  } catch (const std::exception& error) {
    ShowErrorMessage("Cannot Open Report", error.what(), 0);
  }
  setEnabled(true);
  if (!prepared) return false;
  if (!title.empty()) SetTitle(FTable, title);
  FTable->SetModified(false);
  UpdateCaption();
  // The centre header: the view's title lines in the title font at 12.
  THeaderFooterBlock& centre = FFormat.HeaderFooter.Header.Blocks[1];
  centre.Lines.clear();
  for (int i = 0; i < FTable->TitleLines().Count(); ++i) centre.Lines.push_back(FTable->TitleLines()[i]);
  centre.Font = FFormat.TitleFont;
  centre.Font.setPointSize(12);
  ResetMeasures();
  NoteFormatSaved();
  UpdateButtons();
  down.reset();
  if (show) {
    ShowFormCascaded(this);   // below and right of open report windows
    if (FFitPage) {
      FitPage();
    } else {
      Zoom100();
    }
    return true;
  }
  PrintReport();
  return true;
}

void TPrtImage::ResetMeasures() {
  StopMeasure();
  FMeasured = false;
  FWidestText.clear();
  FEmptyShown = false;
  FCurrentPage = FCurrentPage > 0 ? FCurrentPage : 0;
}

// ---- report files --------------------------------------------------------------------------

bool TPrtImage::LoadReportFile(const std::string& path) {
  auto refuse = [&] {
    ShowMsgBox("Cannot Open File", "Corrupt Report File. \r\r" + path, mtError, 0, mbOK);
    return false;
  };
  std::error_code ec;
  const bool regular = std::filesystem::is_regular_file(path, ec);
  const auto size = regular ? std::filesystem::file_size(path, ec) : 0;
  if (!regular || ec || size > uintmax_t(MaxViewFileSize)) return refuse();
  THourglass wait;
  try {
    std::ifstream in(path, std::ios::binary);
    if (!in) return refuse();
    std::stringstream text;
    text << in.rdbuf();
    TIniMemo memo;
    memo.SetNoFieldSync(true);
    memo.LoadFromText(text.str());
    TFilterTable* shared = ClientHost().TabLog();
    TDataSet* labels = shared && shared->Active() ? shared : nullptr;
    TDatabase* database = ClientHost().MainDatabase();
    if (!memo.ReadString("Crosstab", "RowField", "").empty() && !memo.ReadString("Crosstab", "ColField", "").empty()) {
      if (!IsViewFileTable(memo.ReadString("Crosstab_Source:Table", "TableName", ""))) return refuse();
      FTabCrossSource = std::make_unique<TFilterTable>(database);
      FTabCrossSource->Name = "TabCrossSource";
      FTabCrossSource->SetTableName(tblLog);
      FCrosstab = std::make_unique<TCrosstab>();
      FCrosstab->Name = "tabCross";
      FCrosstab->SetSourceDataSet(FTabCrossSource.get());
      if (!FCrosstab->LoadFromIni(&memo, labels) || !IsViewFileTable(FTabCrossSource->TableName())) {
        FCrosstab.reset();
        return refuse();
      }
      FCrosstab->UserTitle = true;
      FTable = FCrosstab.get();
    } else {
      FTabRpt = MakeListTable(database);
      if (!FTabRpt->LoadFromIni(&memo, "", labels, 1) || !IsViewFileTable(FTabRpt->TableName())) {
        FTabRpt.reset();
        return refuse();
      }
      FTabRpt->SetIniOptions(0);
      FTable = FTabRpt.get();
      if (!FTable->Active() && !OpenTable(*FTable)) return refuse();
    }
    FFormat.Load(memo, ReportSection);
  } catch (const std::exception&) {
    FTable = nullptr;
    return refuse();
  }
  FFileName = path;
  FTable->SetModified(false);
  NoteFormatSaved();
  ResetMeasures();
  UpdateCaption();
  UpdateButtons();
  DataPropertiesLoadFromView(this);
  show();
  Zoom100();
  return true;
}

bool TPrtImage::SaveReportFile(const std::string& path) {
  if (!FTable) return false;
  try {
    THourglass wait;
    TIniMemo memo;
    memo.SetNoFieldSync(true);
    if (FCrosstab) {
      if (!FCrosstab->SaveToIni(&memo)) throw std::runtime_error(FCrosstab->LastError());
    } else {
      FTable->SetIniOptions(0);
      FTable->SaveToIni(&memo, "");
    }
    memo.EraseSection(ReportSection);
    FFormat.Save(memo, ReportSection);
    WriteWholeFile(path, memo.SaveToText());
  } catch (const std::exception&) {
    ShowMsgBox("Cannot Save Report", "Unable to write report file: " + path, mtError, 0, mbOK);
    return false;
  }
  FFileName = path;
  FTable->SetModified(false);
  NoteFormatSaved();
  UpdateCaption();
  if (isVisible()) DrawPreview();
  return true;
}

bool TPrtImage::SaveClick() {
  FSavedExport = 0;
  if (FFileName.empty()) return SaveAsClick();
  return SaveReportFile(FFileName);
}

bool TPrtImage::SaveAsClick() {
  if (!FTable) return false;
  FSavedExport = 0;
  const size_t count = std::size(ReportSaveTypes);
  const TFileDialogRequest request =
      ViewSaveRequest("Save Report", ReportSaveTypes, count, FSaveType, FSavedAs.empty() ? FFileName : FSavedAs);
  // The dialog gives the name its type's extension before it asks about
  // replacing a file, and tells the type chosen.
  const std::optional<TSaveFileChoice> chosen = DialogService().SaveFile(request);
  if (!chosen || chosen->Path.empty()) return false;
  const std::string path = chosen->Path;
  const int type = int(std::clamp<size_t>(size_t(std::max(chosen->FilterIndex, 0)), 0, count - 1));
  const int exportIndex = ReportSaveTypes[type].ExportIndex;
  if (exportIndex != 1) {
    try {
      // A cancelled export saved nothing: a close that asked for the save
      // stops, the view stays unsaved.
      if (ExportView(exportIndex, path, *FTable) != exWritten) return false;
    } catch (const std::exception& error) {
      ShowMsgBox("Cannot Save Report", error.what(), mtError, 0, mbOK);
      return false;
    }
    FSavedExport = exportIndex;
  } else if (!SaveReportFile(path)) {
    return false;
  }
  FSaveType = type;
  FSavedAs = path;
  return true;
}

// ---- drawing ------------------------------------------------------------------------------

QPrinter* TPrtImage::MeasuringPrinter() {
  if (!QPrinterInfo::availablePrinters().isEmpty()) return &KestroPrinter();
  if (!FPdfPrinter) {
    FPdfPrinter = std::make_unique<QPrinter>(QPrinter::HighResolution);
    FPdfPrinter->setOutputFormat(QPrinter::PdfFormat);
    FPdfPrinter->setPageSize(QPageSize(QPageSize::Letter));
  }
  return FPdfPrinter.get();
}

void TPrtImage::FindMarkFields() {
  FInterventionField = FindFieldByNameOrLabel(*FTable, "Intervention Date");
  FDiscussField = FindFieldByNameOrLabel(*FTable, "Discuss");
}

bool TPrtImage::CheckEmpty(bool printing) {
  if (FRecordCount > 0) return false;
  const bool filtered = FTable && FTable->FilterList().Count() > 0;
  if (printing || !filtered) {
    if (printing || !FEmptyShown) ShowMsgBox("Empty Report", "There is no data to report.", mtInformation, 0, mbOK);
  } else if (!FEmptyShown) {
    ShowMsgBox("Empty Report", "The filters applied result in an empty report.", mtInformation, 0, mbOK);
  }
  if (!printing) FEmptyShown = true;
  return true;
}

void TPrtImage::SetupDevice(TDevice& device) {
  for (int i = 0; i < ReportMeasureCount; ++i)
    device.M[size_t(i)] = InchesToPixels(FFormat.Measures[size_t(i)], device.PPI, device.Zoom);
  device.HalfRow = device.M[rmRowSpacing] / 2;
  device.HalfCol = device.M[rmColSpacing] / 2;
  device.TitleFont = ScaledFont(FFormat.TitleFont, device.Zoom);
  device.LineFont = ScaledFont(FFormat.LineFont, device.Zoom);
  device.LineHeight = device.LineMetrics().height() + device.M[rmRowSpacing];
  FFormat.HeaderFooter.Header.Offset = device.M[rmHeaderOffset];
  FFormat.HeaderFooter.Footer.Offset = device.M[rmFooterOffset];
  device.HeaderHeight = FFormat.HeaderFooter.Header.Height(device.Canvas());
  device.FooterHeight = FFormat.HeaderFooter.Footer.Height(device.Canvas());
}

// ---- reading the records for the columns -------------------------------------------------

bool TPrtImage::MeasureComplete() const { return FMeasured && (!FMeasure || FMeasure->Done); }
int64_t TPrtImage::MeasuredRecords() const { return FMeasure ? FMeasure->Read : 0; }

void TPrtImage::StopMeasure() {
  if (FMeasureTimer) FMeasureTimer->stop();
  if (!FMeasure) return;
  if (FMeasure->Copy) {
    try {
      FMeasure->Copy->Close();
    } catch (const std::exception&) {
    }
  }
  FMeasure.reset();
}

void TPrtImage::MeasureColumns(const TDevice& device) {
  StopMeasure();
  const int count = FTable->FieldCount();
  FWidestText.assign(size_t(count), std::string());
  FMeasuredFields.assign(size_t(count), false);
  FMeasure = std::make_unique<TMeasure>();
  TMeasure& measure = *FMeasure;
  measure.Table = FTable;
  measure.Widths.assign(size_t(count), 0);
  measure.Shaped.resize(size_t(count));
  for (int i = 0; i < count; ++i)
    if (FTable->Fields(i).Visible()) {
      measure.Visible.push_back(i);
      measure.ReadIndex.push_back(i);
      FMeasuredFields[size_t(i)] = true;
    }
  measure.Metrics.emplace(device.LineFont, device.Device);
  for (int c = 32; c < 128; ++c) measure.Advance[size_t(c)] = measure.Metrics->horizontalAdvance(QChar(c));
  measure.WidestChar = std::max(1, measure.Metrics->maxWidth());
  const QFontMetricsF exact(device.LineFont, device.Device);
  for (const char c : std::string("0123456789.,-+ "))
    measure.FigureAdvance[size_t(c)] = exact.horizontalAdvance(QChar(c));
  // Calculated fields are worked out for each row only when a shown column,
  // a sort or a condition uses one.
  for (int i = 0; i < count && !measure.Calculate; ++i) {
    const TField& field = FTable->Fields(i);
    const std::string& name = field.FieldName();
    measure.Calculate =
        field.Calculated() && (field.Visible() || FTable->FieldIsSorted(name) || FTable->FieldHasFilter(name));
  }
  // Only the shown stored fields (and, when calculating, those the work
  // requests' calculated fields are made from) are read with each row.
  auto addRead = [&](const std::string& name) {
    if (FTable->FindField(name) && !FTable->FindField(name)->Calculated())
      measure.ReadFields += (measure.ReadFields.empty() ? "" : ";") + name;
  };
  for (int i : measure.Visible) addRead(FTable->Fields(i).FieldName());
  // A shown target shows the request's own target date while it has one:
  // read with the row, not by a read of the whole row for each record.
  if (const TField* target = FTable->FindField(fldTarget); target && target->Visible() && FUtils)
    if (measure.ReadFields.find(fldTargetDate) == std::string::npos) addRead(fldTargetDate);
  if (measure.Calculate && FUtils && !measure.ReadFields.empty())
    for (const std::string* name : {&fldID, &fldCloseDate, &fldNxtAction, &fldTarget, &fldOpenDate, &fldTargetDate,
                                    &fldDiscussCmt, &fldFlagCmt, &fldEstEffort, &fldActEffort, &fldClosed})
      if (measure.ReadFields.find(*name) == std::string::npos) addRead(*name);
  measure.Total = std::max(FRecordCount, 1);
  measure.Marking = !FCrosstab && !FTable->UseQuery() && !FTable->NavigatesResults();
  measure.Key = MeasureKey(device);
  if (!measure.Key.empty()) measure.Mark = DataMark(*FTable->Database());
  FMeasured = true;
  FMeasureCancelled = false;
  // A list view's records past the first read are read in the background
  // (a crosstab's result is small; the browse of an SQL server has no
  // positioned read). A print reads them all at once on the same copy of
  // the view as the background would, so it reads as fast.
  const bool listView = !FCrosstab && !FTable->UseQuery();
  if (FPrinting && listView && OpenMeasureCopy()) {
    if (!ReadMeasure(measure, -1, true, true)) {
      FMeasureCancelled = true;   // the print stops; the next takes the read up
      return;
    }
    CloseMeasureCopy();
    return;
  }
  const bool background = listView && !FPrinting && MeasureFirstReadMs >= 0;
  // Cancelled while previewing, the columns keep the widths read so far;
  // before a print, the print stops and the read is taken up by the next.
  if (!ReadMeasure(measure, background ? MeasureFirstReadMs : -1, true, FPrinting)) {
    FMeasureCancelled = true;
    measure.Done = measure.Partial = !FPrinting;
    return;
  }
  if (measure.Done) return;
  if (StartBackgroundMeasure()) return;
  if (!ReadMeasure(measure, -1, true, FPrinting)) {
    FMeasureCancelled = true;
    measure.Done = measure.Partial = !FPrinting;
  }
}

// Reads records of the measure until its end or the budget (ms; below 0
// none). With progress, a long read shows "Reading..." with a Cancel that
// stops the read (forPrint: the print). False when cancelled.
bool TPrtImage::ReadMeasure(TMeasure& measure, int budgetMs, bool withProgress, bool forPrint) {
  if (measure.Done) return true;
  TFilterTable& table = *measure.Table;
  const bool own = &table == FTable;
  // The report's own table reads only the fields measured while it does,
  // and computes its calculated fields only when they are needed.
  std::optional<TNarrowRead> narrow;
  if (own) narrow.emplace(table, measure.ReadFields, measure.Calculate);

  const auto started = std::chrono::steady_clock::now();
  const auto deadline = started + std::chrono::milliseconds(std::max(budgetMs, 0));
  bool cancelled = false;
  const auto step = [&]() {
    constexpr int64_t RowsAStep = 1024;
    if (measure.Read % RowsAStep != 0) return true;
    const auto now = std::chrono::steady_clock::now();
    if (budgetMs >= 0 && now >= deadline) return false;
    if (!withProgress) return true;
    if (!FMeasureProgress) {
      if (now - started < std::chrono::milliseconds(MeasureProgressAfterMs)) return true;
      FCancelMeasure = false;
      // A window of its own: the report window is disabled while it reads.
      FMeasureProgress = new TProgressForm(nullptr);
      FMeasureProgress->StartProgress("Reading...", &FCancelMeasure, measure.Total);
      FMeasureProgress->SetNote(forPrint ? "Reading the records to size the columns. Cancel stops the print."
                                         : "Reading the records to size the columns. Cancel stops reading: "
                                           "the columns take the widths of the records read so far.");
    }
    FMeasureProgress->SetProgress(int(std::min<int64_t>(measure.Read, measure.Total)));
    if (MeasureProgressHook) MeasureProgressHook(*this);
    if (FCancelMeasure) cancelled = true;
    return !cancelled;
  };
  struct TEndProgress {
    TProgressForm*& Form;
    ~TEndProgress() {
      if (!Form) return;
      Form->StopProgress();
      delete Form;
      Form = nullptr;
    }
  } endProgress{FMeasureProgress};
  if (own) table.DisableControls();
  try {
    if (!measure.Started) {
      table.First();
      measure.Started = true;
    } else if (own) {
      PositionAt(int(measure.Read));   // the pages drawn meanwhile moved it
    }
    while (!table.Eof()) {
      if (measure.Marking && measure.Read % TMeasure::MarkStride == 0 &&
          measure.Marks.size() == size_t(measure.Read / TMeasure::MarkStride))
        measure.Marks.push_back(table.GetBookmark());
      if (measure.TakeRow(FWidestText)) FWidestChanged = true;
      ++measure.Read;
      table.Next();
      if (!step()) break;
    }
    if (table.Eof()) {
      measure.Done = true;
      KeepMeasure(measure);
    }
  } catch (...) {
    if (own) table.EnableControls();
    throw;
  }
  if (own) table.EnableControls();
  return !cancelled;
}

// A copy of a list view for the measure to read on, at the record after
// those read: the report's table stays free for the pages drawn meanwhile.
// False when no copy could be made.
bool TPrtImage::OpenMeasureCopy() {
  if (!FMeasure || !FTabRpt || FTable != FTabRpt.get()) return false;
  TMeasure& measure = *FMeasure;
  try {
    auto copy = std::make_unique<TFilterTable>(FTable->Database());
    copy->Name = "TabRptMeasure";
    // Its fields show their texts as the report's do (yes and no, the
    // target date); the calculations are cleared below when no column
    // needs them.
    if (FUtils) copy->BeforeOpen.Add([this](TDataSet& dataSet) { FUtils->PrepareDataSet(dataSet); });
    copy->AssignTable(*FTable);
    copy->SetScanAtOpen(false);
    copy->Open();
    if (!measure.Calculate) copy->OnCalcFields.Clear();
    if (FTable->NavigatesResults()) {
      const std::shared_ptr<const TKeptScan> kept = FTable->KeepScan();
      if (!kept || !copy->TakeScan(*kept)) return false;
    } else if (copy->NavigatesResults()) {
      return false;
    }
    std::vector<int> readIndex;
    for (int i : measure.Visible) {
      TField* field = copy->FindField(FTable->Fields(i).FieldName());
      if (!field) return false;
      readIndex.push_back(field->Index());
    }
    if (!measure.ReadFields.empty()) copy->SetReadFields(measure.ReadFields);
    if (!copy->GotoRecNo(int(measure.Read) + 1)) return false;
    measure.ReadIndex = std::move(readIndex);
    measure.Copy = std::move(copy);
    measure.Table = measure.Copy.get();
  } catch (const std::exception& error) {
    WriteTrace("Report", std::string("Columns read on the report's table: ") + error.what());
    return false;
  }
  return true;
}

void TPrtImage::CloseMeasureCopy() {
  if (!FMeasure || !FMeasure->Copy) return;
  try {
    FMeasure->Copy->Close();
  } catch (const std::exception&) {
  }
  FMeasure->Copy.reset();
  FMeasure->Table = FTable;
}

// The rest of a list view's records, read between events on a copy of the
// view. False when no copy could be made.
bool TPrtImage::StartBackgroundMeasure() {
  if (!OpenMeasureCopy()) return false;
  if (!FMeasureTimer) {
    FMeasureTimer = new QTimer(this);
    FMeasureTimer->setSingleShot(true);
    connect(FMeasureTimer, &QTimer::timeout, this, [this] { MeasureSlice(); });
  }
  FMeasureTimer->start(0);
  return true;
}

void TPrtImage::MeasureSlice() {
  if (!FMeasure || FMeasure->Done) return;
  // A drawing or a print in progress (a message box of it may run events)
  // keeps the table's layout as it is: the read goes on after it. So does
  // the progress of other work (a Send building its document runs this
  // window's events): the read would only slow it.
  if (FBusy || FPrinting) {
    FMeasureTimer->start(20);
    return;
  }
  if (TProgressForm::Running() > 0) {
    FMeasureTimer->start(100);
    return;
  }
  constexpr int SliceMs = 30;
  try {
    ReadMeasure(*FMeasure, SliceMs, false, false);
  } catch (const std::exception& error) {
    // The columns keep the widths of the records read.
    WriteTrace("Report", std::string("Reading the records stopped: ") + error.what());
    FMeasure->Done = true;
  }
  if (!FMeasure->Done) {
    UpdateCountPanel();
    FMeasureTimer->start(0);
    return;
  }
  CloseMeasureCopy();
  if (FWidestChanged && isVisible()) {
    DrawPreview();
  } else {
    UpdateCountPanel();
  }
}

void TPrtImage::CompleteMeasure() {
  if (!FMeasure || FMeasure->Done) return;
  ReadMeasure(*FMeasure, -1, false, false);
  MeasureSlice();
}

// The key the widths of the report's view are kept under for the device:
// the view, the font, the printer's resolution, the database's file, the
// user and the day (calculated fields follow both). Empty where nothing is
// kept: a crosstab, the browse of an SQL server.
std::string TPrtImage::MeasureKey(const TDevice& device) {
  if (FCrosstab || !FTabRpt || FTable != FTabRpt.get() || FTable->UseQuery() || !FTable->Database() ||
      FTable->Database()->IsSQLBased())
    return {};
  TIniMemo memo;
  memo.SetNoFieldSync(true);
  const TFiltSortIniOptions options = FTable->IniOptions();
  FTable->SetIniOptions(0);
  try {
    FTable->SaveToIni(&memo, "");
  } catch (...) {
    FTable->SetIniOptions(options);
    return {};
  }
  FTable->SetIniOptions(options);
  std::string key = memo.SaveToText();
  for (int i = 0; i < FTable->FieldCount(); ++i) key += FTable->Fields(i).Visible() ? '1' : '0';
  key += "\n" + S(device.LineFont.toString()) + "\n" + std::to_string(device.PPI) + "\n" +
         FTable->Database()->FileName() + "\n" + LoginInfo.UserName + "\n" +
         std::to_string(int64_t(DateOf(NowDateTime())));
  return key;
}

// Takes the widths kept for the view when its data are as they were read.
bool TPrtImage::TakeKeptMeasure(const TDevice& device) {
  const std::string key = MeasureKey(device);
  if (key.empty()) return false;
  std::deque<TKeptMeasure>& kept = KeptMeasures();
  const auto found =
      std::find_if(kept.begin(), kept.end(), [&key](const TKeptMeasure& entry) { return entry.Key == key; });
  if (found == kept.end()) return false;
  TKeptMeasure entry = std::move(*found);
  kept.erase(found);
  if (entry.Mark != DataMark(*FTable->Database()) || int(entry.MeasuredFields.size()) != FTable->FieldCount())
    return false;
  StopMeasure();
  FWidestText = entry.WidestText;
  FMeasuredFields = entry.MeasuredFields;
  FMeasured = true;
  FMeasureCancelled = false;
  kept.push_front(std::move(entry));
  return true;
}

// Keeps the widths of a read of every record.
void TPrtImage::KeepMeasure(const TMeasure& measure) {
  if (measure.Key.empty()) return;
  std::deque<TKeptMeasure>& kept = KeptMeasures();
  std::erase_if(kept, [&measure](const TKeptMeasure& entry) { return entry.Key == measure.Key; });
  kept.push_front({measure.Key, measure.Mark, FWidestText, FMeasuredFields});
  if (kept.size() > MaxKeptMeasures) kept.pop_back();
}

void TPrtImage::ForgetKeptMeasures() { KeptMeasures().clear(); }

void TPrtImage::PlaceColumns(TDevice& device) {
  const QFontMetrics line = device.LineMetrics();
  const QFontMetrics title = device.TitleMetrics();
  const int minimum = 3 * line.horizontalAdvance(QLatin1Char('X'));
  const int spacing = device.M[rmColSpacing];
  device.Columns.clear();
  device.LeftOutFields.clear();
  const int start = device.M[rmLeftMargin] + device.HalfCol;
  const int limit = device.PageWidth - device.M[rmRightMargin];
  const int count = FTable->FieldCount();
  // Each shown field's width: its widest text and its label in the line
  // font (at least the minimum), and its label in the title font. The
  // columns go left to right; the first that would pass the right margin
  // and every one after it are left out, whole: a column is never cut.
  int x = start;
  for (int i = 0; i < count; ++i) {
    const TField& field = FTable->Fields(i);
    if (!field.Visible()) continue;
    if (!device.LeftOutFields.empty()) {
      device.LeftOutFields.push_back(i);
      continue;
    }
    const QString label = Q(field.DisplayLabel());
    int width =
        std::max(std::max(line.horizontalAdvance(label), minimum) + spacing, title.horizontalAdvance(label) + spacing);
    if (size_t(i) < FWidestText.size() && !FWidestText[size_t(i)].empty())
      width = std::max(width, line.horizontalAdvance(Q(FWidestText[size_t(i)])) + spacing);
    if (x + width > limit) {
      device.LeftOutFields.push_back(i);
      continue;
    }
    TColumn column;
    column.FieldIndex = i;
    column.Width = width;
    column.Left = x;
    column.Right = x + width;
    device.Columns.push_back(column);
    x += width;
  }
  device.TableLeft = device.M[rmLeftMargin];
  device.TableRight = device.Columns.empty() ? device.TableLeft : device.Columns.back().Right - device.HalfCol;
  if (FFormat.Centre && !device.Columns.empty()) {
    const int left = (device.PageWidth + device.TableLeft - device.TableRight - 1) / 2;
    const int shift = left - device.TableLeft;
    for (TColumn& column : device.Columns) {
      column.Left += shift;
      column.Right += shift;
    }
    device.TableLeft += shift;
    device.TableRight += shift;
  }
}

// The preview shows the printer's columns to its own scale: the same
// columns, cut at the same places, whatever its fonts round to.
void TPrtImage::ScaleColumns(const TDevice& printer, TDevice& preview) {
  const double scale = double(preview.PPI) * preview.Zoom / 100.0 / std::max(1, printer.PPI);
  auto at = [scale](int x) { return int(std::lround(x * scale)); };
  preview.Columns.clear();
  for (const TColumn& column : printer.Columns) {
    TColumn scaled = column;
    scaled.Left = at(column.Left);
    scaled.Right = at(column.Right);
    scaled.Width = scaled.Right - scaled.Left;
    preview.Columns.push_back(scaled);
  }
  preview.TableLeft = at(printer.TableLeft);
  preview.TableRight = at(printer.TableRight);
  preview.Printer = &printer;
  preview.Scale = scale;
}

bool TPrtImage::LayOut(QPagedPaintDevice& printer, TDevice& printerDevice, TDevice* preview) {
  // A printer lays out on its full page; a PDF writer (a print to a file)
  // has no margins of its own.
  auto* asPrinter = dynamic_cast<QPrinter*>(&printer);
  if (asPrinter) {
    asPrinter->setFullPage(true);
  } else {
    printer.setPageMargins(QMarginsF(0, 0, 0, 0));
  }
  printer.setPageOrientation(FFormat.Portrait ? QPageLayout::Portrait : QPageLayout::Landscape);
  printerDevice.Device = &printer;
  printerDevice.PPI = asPrinter ? asPrinter->resolution() : printer.logicalDpiY();
  printerDevice.Zoom = 100;
  printerDevice.Colours = !asPrinter || asPrinter->colorMode() == QPrinter::Color ? 256 : 2;
  printerDevice.PageWidth = printer.width();
  printerDevice.PageHeight = printer.height();
  SetupDevice(printerDevice);
  FPrinterPPI = printerDevice.PPI;
  FPrinterPageWidth = printerDevice.PageWidth;
  FPrinterPageHeight = printerDevice.PageHeight;
  FPrinterLineHeight = printerDevice.LineHeight;

  const TDevice& p = printerDevice;
  FLinesPerPage = p.LineHeight > 0 ? (p.PageHeight - p.M[rmTopMargin] - p.HeaderHeight - 2 * p.LineHeight -
                                      p.FooterHeight - p.M[rmBottomMargin]) /
                                         p.LineHeight
                                   : 0;
  if (FLinesPerPage < 1) {
    FLinesPerPage = std::max(FLinesPerPage, 0);
    FPageCount = 0;
    return false;
  }
  FPageCount = TReportPaging{FRecordCount, FLinesPerPage}.Pages();
  // A work-request view's internal fields and the custom fields not on the
  // form are never columns. Its calculations hide them again each time they
  // are bound to the table anew (the read on a copy of the view binds them
  // to the copy): hidden here, the columns of the first drawing are those of
  // every later one, whatever the view showed.
  if (FTabRpt && FTable == FTabRpt.get() && IsLogTable(*FTable)) TMyAppUtils::HideInternalLogFields(*FTable);
  // A field shown since the records were read (a column change) has no
  // widest text yet: the records are read again.
  bool measured = FMeasured && int(FMeasuredFields.size()) == FTable->FieldCount();
  for (int i = 0; measured && i < FTable->FieldCount(); ++i)
    if (FTable->Fields(i).Visible() && !FMeasuredFields[size_t(i)]) measured = false;
  if (!measured && !TakeKeptMeasure(printerDevice)) MeasureColumns(printerDevice);
  PlaceColumns(printerDevice);
  if (preview) ScaleColumns(printerDevice, *preview);
  FPrinterColumns = printerDevice.Columns;
  FColumns = preview ? preview->Columns : printerDevice.Columns;
  FLeftOutLabels.clear();
  for (const int field : printerDevice.LeftOutFields) FLeftOutLabels.push_back(FTable->Fields(field).DisplayLabel());
  if (!FLeftOutLabels.empty()) ScheduleTooWide();
  return true;
}

// "Report Too Wide" waits for its moment (TellTooWide): the drawing that
// found the columns left out is on the page first.
void TPrtImage::ScheduleTooWide() {
  if (FTooWideTold) return;
  if (!FTooWideTimer) {
    FTooWideTimer = new QTimer(this);
    FTooWideTimer->setSingleShot(true);
    connect(FTooWideTimer, &QTimer::timeout, this, [this] { TellTooWide(); });
  }
  if (!FTooWideTimer->isActive()) FTooWideTimer->start(0);
}

// Said once the report is shown with the columns of every record, and
// never over other work: a progress that runs (a Send building its document
// has the report's events run) or a modal dialog makes it wait.
void TPrtImage::TellTooWide() {
  if (FTooWideTold || FLeftOutLabels.empty() || !isVisible()) return;
  const bool waits = FBusy || FPrinting || !MeasureComplete() || TProgressForm::Running() > 0 ||
                     QApplication::activeModalWidget() != nullptr;
  if (waits) {
    FTooWideTimer->start(100);
    return;
  }
  // The report on screen first: a window just shown (a second window of a
  // view, whose widths were read before, has its columns at once) waits
  // until the window system shows it and its page is painted.
  FPagePainted = false;
  if (windowHandle() && windowHandle()->isExposed()) FPageLabel->repaint();
  if (!FPagePainted) {
    // Said once the page is painted (eventFilter), or tried again.
    FTooWideWaitsForPaint = true;
    FTooWideTimer->start(100);
    return;
  }
  // Over the report: the box belongs to the window in front.
  raise();
  activateWindow();
  QApplication::setActiveWindow(this);
  SayTooWide();
  // The box may hand the activation to another window when it closes.
  raise();
  activateWindow();
}

void TPrtImage::SayTooWide() {
  FTooWideTold = true;
  if (FTooWideTimer) FTooWideTimer->stop();
  ShowMsgBox("Report Too Wide",
             "Truncating printout. All Columns do not fit on page.\r\rLeft out: " + JoinText(FLeftOutLabels, ", "),
             mtWarning, 0, mbOK);
}

// The table on the record (0-based) a page starts with: one positioned
// read, never a walk from the first record (the browse of an SQL server
// moves by its own pages).
void TPrtImage::PositionAt(int record) {
  if (record <= 0 || FTable->UseQuery()) {
    FTable->First();
    if (record > 0) FTable->MoveBy(record);
    return;
  }
  // The records passed over on the way are not calculated: the table goes
  // to the record before the page's first, then reads that one whole.
  auto passOver = [this](const std::function<bool()>& move) {
    const TNarrowRead uncalculated(*FTable, std::string(), false);
    return move();
  };
  // From the mark before the record, when the records were read in this
  // order: far from both ends a positioned read passes over every record
  // before it. A mark whose record is gone leaves the positioned read.
  const size_t mark = size_t(record / TMeasure::MarkStride);
  bool placed = false;
  if (FMeasure && FMeasure->Marking && mark > 0 && mark < FMeasure->Marks.size() && !FTable->NavigatesResults() &&
      record + 1 < FTable->RecordCount() - TMeasure::MarkStride) {
    try {
      const int rest = record - int(mark) * TMeasure::MarkStride;
      if (rest == 0) {
        FTable->GotoBookmark(FMeasure->Marks[mark]);
        return;
      }
      placed = passOver([&] {
        FTable->GotoBookmark(FMeasure->Marks[mark]);
        return rest == 1 || FTable->MoveBy(rest - 1) == rest - 1;
      });
    } catch (const EDBEngineError&) {
      placed = false;
    }
  }
  if (!placed) placed = passOver([&] { return FTable->GotoRecNo(record); });
  if (placed) {
    FTable->Next();
    return;
  }
  FTable->GotoRecNo(record + 1);
}

// continuing: the table stands on the page's first record already (the
// pages of a print follow one another).
void TPrtImage::WritePage(TDevice& device, int page, bool continuing) {
  QPainter& painter = *device.Painter;
  const TReportPaging paging{FRecordCount, FLinesPerPage};
  FPageFirst = paging.FirstRecord(page);
  FLinesOnPage = paging.LinesOn(std::clamp(page, 1, std::max(1, FPageCount)));
  FCurrentPage = std::clamp(page, 1, std::max(1, FPageCount));
  TPageHeaderFooter& headFoot = FFormat.HeaderFooter;
  headFoot.PageNumber = FCurrentPage;
  headFoot.PageCount = FPageCount;

  QPen pen(Qt::black);
  pen.setWidth(device.PenWidth());
  painter.setPen(pen);
  const THeaderFooterCanvas canvas = device.Canvas();
  int y = device.M[rmTopMargin];
  headFoot.DrawHeader(canvas, y);
  const int tableTop = y;
  painter.setPen(pen);
  const int left = device.TableLeft;
  const int right = device.TableRight;
  if (FFormat.OuterBox) painter.drawLine(left, tableTop, right, tableTop);

  // The headings.
  y = tableTop + device.M[rmRowSpacing];
  painter.setFont(device.TitleFont);
  const QFontMetrics title = device.TitleMetrics();
  // A text's width on the page: on the preview, the printer's to scale.
  std::optional<QFontMetrics> printedTitle;
  std::optional<QFontMetrics> printedLine;
  if (device.Printer) {
    printedTitle.emplace(device.Printer->TitleMetrics());
    printedLine.emplace(device.Printer->LineMetrics());
  }
  auto widthOf = [&](const std::optional<QFontMetrics>& printed, int advance, const QString& text) {
    return printed ? int(std::lround(printed->horizontalAdvance(text) * device.Scale)) : advance;
  };
  const int spacing = device.M[rmColSpacing];
  for (const TColumn& column : device.Columns) {
    const QString label = Q(FTable->Fields(column.FieldIndex).DisplayLabel());
    const int advance = title.horizontalAdvance(label);
    DrawTextWide(painter, column.Left, y + title.ascent(), label, advance, widthOf(printedTitle, advance, label));
  }
  y += device.LineHeight;
  if (FFormat.RowLines) {
    painter.drawLine(left, y, right, y);
  } else if (FFormat.HeadingUnderline) {
    for (const TColumn& column : device.Columns) painter.drawLine(column.Left, y, column.Right - spacing, y);
  }
  y += device.M[rmRowSpacing];

  // The records.
  const QFontMetrics line = device.LineMetrics();
  painter.setFont(device.LineFont);
  const QColor maroon = device.Colours < 3 ? QColor(Qt::black) : QColor(128, 0, 0);
  const double today = DateOf(NowDateTime());
  const int stop = device.PageHeight - device.M[rmBottomMargin] - device.LineHeight - device.FooterHeight;
  if (!continuing) PositionAt(FPageFirst);
  int lines = 0;
  while (lines < FLinesPerPage && !FTable->Eof() && (FPrinting || y < stop)) {
    bool marked = false;
    if (FInterventionField >= 0) {
      const TField& field = FTable->Fields(FInterventionField);
      const double date = field.IsNull() ? 0 : double(field.AsDateTime());
      marked = date != 0 && std::floor(date) <= today;
    }
    if (!marked && FDiscussField >= 0) {
      const TField& field = FTable->Fields(FDiscussField);
      marked = !field.IsNull() && field.AsInteger() == 1;
    }
    painter.setPen(marked ? maroon : QColor(Qt::black));
    for (const TColumn& column : device.Columns) {
      const TField& field = FTable->Fields(column.FieldIndex);
      const QString text = Q(ReportCellText(field));
      if (text.isEmpty()) continue;
      const int width = column.Width - spacing;
      int x = column.Left;
      const int advance = line.horizontalAdvance(text);
      const int drawn = widthOf(printedLine, advance, text);
      if (field.Alignment() == taRightJustify) {
        x = column.Left + width - drawn;
      } else if (field.Alignment() == taCenter) {
        x = column.Left + (width - drawn) / 2;
      }
      // Never past the column's line, whatever the rounding.
      if (device.Printer)
        painter.setClipRect(column.Left, y, std::max(column.Width - device.HalfCol, 1), device.LineHeight);
      DrawTextWide(painter, x, y + line.ascent(), text, advance, drawn);
    }
    if (device.Printer) painter.setClipping(false);
    y += device.LineHeight;
    painter.setPen(pen);
    if (FFormat.RowLines) painter.drawLine(left, y - device.HalfRow, right, y - device.HalfRow);
    ++lines;
    FTable->Next();
  }
  FLinesDrawn = lines;
  // The table ends with its last row (on that row's line): no empty stub
  // of half a row spacing below it.
  const int tableBottom = lines > 0 ? y - device.HalfRow : y;
  painter.setPen(pen);
  if (FFormat.OuterBox) {
    painter.drawLine(left, tableTop, left, tableBottom);
    painter.drawLine(right, tableTop, right, tableBottom);
    painter.drawLine(left, tableBottom, right, tableBottom);
  }
  if (FFormat.ColLines && device.Columns.size() > 1) {
    const int top = FFormat.OuterBox ? tableTop : tableTop + device.M[rmRowSpacing];
    for (size_t i = 0; i + 1 < device.Columns.size(); ++i) {
      const int x = device.Columns[i].Right - device.HalfCol;
      painter.drawLine(x, top, x, tableBottom);
    }
  }
  headFoot.DrawFooter(canvas, device.PageHeight - device.M[rmBottomMargin]);
}

bool TPrtImage::DrawPreview() {
  if (!FTable || !FTable->Active() || FBusy) return false;
  FBusy = true;
  setEnabled(false);
  bool drawn = false;
  try {
    FindMarkFields();
    FWidestChanged = false;
    FFormat.HeaderFooter.UserName = LoginInfo.UserName;
    FFormat.HeaderFooter.Drawn = QDateTime::currentDateTime();
    FFormat.HeaderFooter.FileName = [this] { return ProperFileName(); };
    FRecordCount = FTable->RecordCount();
    if (!CheckEmpty(false)) {
      QPrinter& printer = *MeasuringPrinter();
      TDevice printerDevice;
      TDevice preview;
      const int ppi = ScreenPPI();
      preview.PPI = ppi;
      preview.Zoom = ZoomPercent > 0 ? ZoomPercent : 100;
      const double inchesWide = FFormat.Portrait ? 8.5 : 11;
      const double inchesHigh = FFormat.Portrait ? 11 : 8.5;
      preview.PageWidth = int(std::lround(inchesWide * ppi * preview.Zoom / 100.0));
      preview.PageHeight = int(std::lround(inchesHigh * ppi * preview.Zoom / 100.0));
      QImage image(preview.PageWidth, preview.PageHeight, QImage::Format_RGB32);
      image.setDotsPerMeterX(int(std::lround(ppi / 0.0254)));
      image.setDotsPerMeterY(int(std::lround(ppi / 0.0254)));
      image.fill(Qt::white);
      preview.Device = &image;
      SetupDevice(preview);
      if (LayOut(printer, printerDevice, &preview)) {
        // The preview's own header and footer heights (the layout left the
        // printer's in the format). Its line height follows the printer's
        // to scale, so each page shows the records the printed page holds.
        SetupDevice(preview);
        const double scale = double(preview.PPI) * preview.Zoom / 100.0 / printerDevice.PPI;
        preview.LineHeight = std::max(1, int(std::lround(printerDevice.LineHeight * scale)));
        if (FCurrentPage < 1) FCurrentPage = 1;
        if (FCurrentPage > FPageCount) FCurrentPage = FPageCount;
        QPainter painter(&image);
        painter.setRenderHint(QPainter::TextAntialiasing, true);
        preview.Painter = &painter;
        FTable->DisableControls();
        try {
          WritePage(preview, FCurrentPage);
        } catch (...) {
          FTable->EnableControls();
          throw;
        }
        FTable->EnableControls();
        drawn = true;
      }
      FPage = image;
    } else {
      FPage = QImage();
      FCurrentPage = 0;
      FPageCount = 0;
      FLinesOnPage = 0;
    }
  } catch (const std::exception& error) {
    FBusy = false;
    setEnabled(true);
    ShowErrorMessage("Cannot Open Report", error.what(), 0);
    return false;
  }
  FPageLabel->setPixmap(FPage.isNull() ? QPixmap() : QPixmap::fromImage(FPage));
  FPageLabel->resize(FPage.isNull() ? QSize(1, 1) : FPage.size());
  FBusy = false;
  setEnabled(true);
  UpdatePageBar();
  UpdateButtons();
  UpdateCaption();
  return drawn;
}

bool TPrtImage::PrintReport() {
  if (!FTable || !FTable->Active() || FBusy) return false;
  FPrintCancelled = false;
  FPagesPrinted = 0;
  FindMarkFields();
  FFormat.HeaderFooter.UserName = LoginInfo.UserName;
  FFormat.HeaderFooter.Drawn = QDateTime::currentDateTime();
  FFormat.HeaderFooter.FileName = [this] { return ProperFileName(); };
  FRecordCount = FTable->RecordCount();
  if (CheckEmpty(true)) return false;
  // The columns are sized from every record before anything prints: what
  // the background has not read yet is read now (its Cancel stops the print).
  if (FMeasure && (!FMeasure->Done || FMeasure->Partial)) {
    FMeasure->Done = FMeasure->Partial = false;
    FBusy = true;
    setEnabled(false);
    bool read = false;
    try {
      read = ReadMeasure(*FMeasure, -1, true, true);
    } catch (const std::exception& error) {
      FBusy = false;
      setEnabled(true);
      ShowErrorMessage("Cannot Print Report", error.what(), 0);
      return false;
    }
    FBusy = false;
    setEnabled(true);
    if (!read) {
      FPrintCancelled = true;
      if (FMeasureTimer) FMeasureTimer->start(0);
      return false;
    }
    MeasureSlice();   // the read is whole: the copy goes
  }
  // The pages first, on the printer (or the PDF printer) as it stands.
  {
    TDevice measure;
    FMeasureCancelled = false;
    FPrinting = true;   // a first read of the records reads them all
    bool laidOut = false;
    try {
      laidOut = LayOut(*MeasuringPrinter(), measure, nullptr);
    } catch (...) {
      FPrinting = false;
      throw;
    }
    FPrinting = false;
    if (!laidOut) return false;
    if (FMeasureCancelled) {
      FPrintCancelled = true;
      return false;
    }
  }
  // A report printed without being shown (or before its box came) says
  // which columns are left out before it prints.
  if (!FLeftOutLabels.empty() && !FTooWideTold) SayTooWide();
  if (FPageCount > 10 &&
      ShowMsgBox("Confirm Print", "This report requires " + std::to_string(FPageCount) + " Pages.\rPrint report?",
                 mtConfirmation, 0, mbYes | mbNo) != mrYes)
    return false;
  std::string job = "Kestro Report";
  const THeaderFooterBlock& centre = FFormat.HeaderFooter.Header.Blocks[1];
  const std::string title = centre.Lines.empty() ? std::string() : ExpandTitle(centre.Lines.front(), 1);
  if (!title.empty()) job += ": " + title;
  // A PDF file is proposed under the report's title alone.
  TPrintJob print(job, TrimBlanks(title).empty() ? job : TrimBlanks(title));
  try {
    if (!print.Choose()) return false;
  } catch (const std::exception& error) {
    ShowErrorMessage("Cannot Print Report", error.what(), 0);
    return false;
  }
  QPagedPaintDevice* printer = print.Device();
  FBusy = true;
  FPrinting = true;
  setEnabled(false);
  const int shownPage = FCurrentPage;
  bool printed = false;
  try {
    TDevice device;
    if (LayOut(*printer, device, nullptr)) {
      QPainter painter;
      if (!painter.begin(printer)) throw std::runtime_error("The printer cannot be opened.");
      device.Painter = &painter;
      print.Start(FPageCount, PrintProgressAfterMs);
      FPrintProgress = &print.Progress();
      FTable->DisableControls();
      try {
        // The pages follow one another on the table: each goes on from
        // where the one before ended, so every page costs the same.
        for (int page = 1; page <= FPageCount && !print.Cancelled(); ++page) {
          if (page > 1) printer->newPage();
          WritePage(device, page, page > 1);
          FPagesPrinted = page;
          print.PageDone(page, FPageCount);
          if (PrintPageHook) PrintPageHook(*this, page);
        }
      } catch (...) {
        FTable->EnableControls();
        throw;
      }
      FTable->EnableControls();
      if (print.Cancelled() && print.Printer()) print.Printer()->abort();
      print.End(painter);
      printed = !print.Cancelled();
    }
    FPrintProgress = nullptr;
    print.Finish(printed);
  } catch (const std::exception& error) {
    FPrintProgress = nullptr;
    print.Finish(false);
    FPrinting = false;
    FBusy = false;
    setEnabled(true);
    ShowErrorMessage("Cannot Print Report", error.what(), 0);
    SendDeferredMessages();
    return false;
  }
  FPrintCancelled = print.Cancelled();
  FPrinting = false;
  FBusy = false;
  setEnabled(true);
  FCurrentPage = shownPage;
  if (printed) ShowMsgBox("Report Printed", "Report Printed", mtInformation, 0, mbOK);
  SendDeferredMessages();
  if (isVisible()) DrawPreview();
  return printed;
}

// ---- paging and zoom -----------------------------------------------------------------------

void TPrtImage::ShowPage(int page) {
  FCurrentPage = std::clamp(page, 1, std::max(1, FPageCount));
  DrawPreview();
}

void TPrtImage::FirstPage() {
  FCurrentPage = 1;
  DrawPreview();
}

void TPrtImage::PriorPage() {
  if (FCurrentPage > 1) --FCurrentPage;
  DrawPreview();
}

void TPrtImage::NextPage() {
  if (FCurrentPage < FPageCount) ++FCurrentPage;
  DrawPreview();
}

void TPrtImage::LastPage() {
  FCurrentPage = std::max(1, FPageCount);
  DrawPreview();
}

void TPrtImage::Zoom100() {
  FFitPage = false;
  ZoomPercent = 100;
  FScroll->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  DrawPreview();
}

void TPrtImage::FitPage() {
  FFitPage = true;
  const int ppi = ScreenPPI();
  const double width = (FFormat.Portrait ? 8.5 : 11) * ppi;
  const double height = (FFormat.Portrait ? 11 : 8.5) * ppi;
  const QSize box = FScroll->viewport()->size();
  const double scale = std::min(box.height() / height, box.width() / width);
  ZoomPercent = std::max(1, int(std::lround(scale * 100)));
  FScroll->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  DrawPreview();
}

void TPrtImage::resizeEvent(QResizeEvent* event) {
  TVeskForm::resizeEvent(event);
  if (FFitPage && isVisible() && !FBusy && FTable) FitPage();
}

bool TPrtImage::eventFilter(QObject* watched, QEvent* event) {
  if (watched == FPageLabel && event->type() == QEvent::Paint) {
    FPagePainted = true;
    if (FTooWideWaitsForPaint) {
      FTooWideWaitsForPaint = false;
      FTooWideTimer->start(0);
    }
  }
  if (watched == FPageLabel && event->type() == QEvent::MouseButtonRelease) {
    if (FFitPage) {
      Zoom100();
    } else {
      FitPage();
    }
    return true;
  }
  return TVeskForm::eventFilter(watched, event);
}

// ---- commands -----------------------------------------------------------------------------

void TPrtImage::RefreshClick() {
  if (!FTable || FBusy) return;
  if (FCrosstab) {
    RunCrosstab(*FCrosstab);
    ResetMeasures();
  }
  DrawPreview();
}

void TPrtImage::DefaultFormatClick() {
  LoadDefaultFormat(true);
  DrawPreview();
}

void TPrtImage::SetPortrait(bool portrait) {
  FFormat.Portrait = portrait;
  UpdateButtons();
  if (FFitPage) {
    FitPage();
  } else {
    DrawPreview();
  }
}

void TPrtImage::SetCentred(bool centre) {
  FFormat.Centre = centre;
  UpdateButtons();
  DrawPreview();
}

void TPrtImage::PrinterSetupClick() {
  bool portrait = FFormat.Portrait;
  ExecutePrinterSetup(portrait);
  FFormat.Portrait = portrait;
  UpdateButtons();
  DrawPreview();
}

// The view mailed as the main window's Send mails it: every record through
// the Detail view in mail mode, under the view's name.
void TPrtImage::SendClick() {
  if (!FTable || FBusy) return;
  ViewServices().RunDetailView(*FTable, FCrosstab ? tblLog : FTable->TableName(), {}, dmMail, ViewName());
}

std::string TPrtImage::ViewName() const {
  if (FTable && !FTable->TitleLines().Empty()) return ExpandTitle(FTable->TitleLines()[0], FCurrentPage);
  if (!FFileName.empty()) return std::filesystem::path(FFileName).stem().string();
  return {};
}

void TPrtImage::ShowProperties() {
  if (!FProperties) return;
  // A dialog already open keeps what is typed in it and what its Cancel
  // goes back to: it only comes to the front.
  if (!FProperties->isVisible()) FProperties->ShowFormat();
  FProperties->show();
  FProperties->raise();
  FProperties->activateWindow();
}

void TPrtImage::TakeCentreHeaderAsTitle() {
  if (!FTable) return;
  TStringList& lines = FTable->TitleLines();
  lines.Clear();
  for (const std::string& line : FFormat.HeaderFooter.Header.Blocks[1].Lines) lines.Add(line);
  UpdateCaption();
}

int TPrtImage::DataPropertiesFlags() const {
  if (FCrosstab) return dpKeyColumn | dpLogTable;
  int flags = 0;
  if (FTable && FTable->TableName() == tblLog) flags |= dpKeyColumn;
  if (FTable && IsLogTable(*FTable)) flags |= dpLogTable;
  return flags;
}

void TPrtImage::ShowDataProperties(int page) {
  if (!FTable) return;
  if (page == 4 && !FCrosstab) return;
  TStringList defaults;
  const bool log = !FCrosstab && FTable->TableName() == tblLog;
  if (log)
    for (const std::string& name : DefaultColumns) defaults.Add(name);
  ::ShowDataProperties(this, S(windowTitle()), *FTable, DataPropertiesFlags(), page, log ? &defaults : nullptr,
                       FCrosstab.get());
}

// ---- messages and closing -----------------------------------------------------------------

bool TPrtImage::FormMessage(TFormMessageEvent& message) {
  if (message.Message != WM_USER || !FTable) return false;
  // A print walks the table page after page: what changes the view waits
  // until the print has ended.
  if (FPrinting && message.Code >= 0 && message.Code <= 4) {
    FDeferredMessages.push_back(message.Code);
    return true;
  }
  switch (message.Code) {
    case 0: {
      if (FCrosstab) FCrosstab->RememberColumnLayout();
      THeaderFooterBlock& centre = FFormat.HeaderFooter.Header.Blocks[1];
      centre.Lines.clear();
      for (int i = 0; i < FTable->TitleLines().Count(); ++i) centre.Lines.push_back(FTable->TitleLines()[i]);
      UpdateCaption();
      break;
    }
    case 1:
      // Another order: the marks of the records read no longer serve.
      if (FMeasure) {
        FMeasure->Marking = false;
        FMeasure->Marks.clear();
      }
      FTable->SetSortOrFilter(FTable->Sorts().Count() > 0 || FTable->FilterList().Count() > 0);
      if (!FCrosstab && FTable->Active()) FTable->ReapplyView();
      FEmptyShown = false;
      DataPropertiesLoadFromView(this);
      break;
    case 2:
    case 3:
      if (FCrosstab) {
        FCrosstab->ForgetColumnLayout();
        RunCrosstab(*FCrosstab);
      } else if (FTable->Active()) {
        FTable->ReapplyView();
      }
      ResetMeasures();
      DataPropertiesLoadFromView(this);
      break;
    case 4: {
      TFilterTable* shared = ClientHost().TabLog();
      TFilterTable* target = FCrosstab ? FCrosstab->SourceDataSet() : FTable;
      if (shared && shared->Active() && target && target->Active()) CopyDisplayLabels(*target, *shared);
      ResetMeasures();
      return true;
    }
    default:
      return false;
  }
  DrawPreview();
  return true;
}

// The window messages that came during a print, in their order; true when
// there were any.
bool TPrtImage::SendDeferredMessages() {
  if (FDeferredMessages.empty()) return false;
  const std::vector<int> codes = std::move(FDeferredMessages);
  FDeferredMessages.clear();
  for (const int code : codes) {
    TFormMessageEvent message(WM_USER, code);
    QCoreApplication::sendEvent(this, &message);
  }
  return true;
}

void TPrtImage::closeEvent(QCloseEvent* event) {
  if (FBusy) {
    QApplication::beep();
    event->ignore();
    return;
  }
  if (FTable && (FTable->IsModified() || FormatChanged())) {
    const int answer = AskSaveChanges(true, ReportKind, FFileName, true);
    if (answer == mrCancel || (answer == mrYes && !SaveClick())) {
      event->ignore();
      return;
    }
    // A CSV or HTML file keeps the rows, not the report's layout: the
    // window stays until the layout is saved or given up.
    if (answer == mrYes && FSavedExport != 0) {
      TellExportKeepsNoLayout(ReportKind, ".pkr", FSavedExport, FSavedAs);
      event->ignore();
      return;
    }
  }
  CloseDataPropertiesFor(this);
  if (FProperties) FProperties->hide();
  StopMeasure();
  FPage = QImage();
  event->accept();
}

// ---- opening from other windows ----------------------------------------------------------------

TPrtImage* OpenReportView(TFilterTable& table, const std::string& title, QWidget* button, int orientation, bool show) {
  QPointer<TPrtImage> window;
  {
    THourglass wait;
    window = new TPrtImage();
  }
  bool opened = false;
  try {
    opened = window->OpenView(table, title, button, orientation, show);
  } catch (...) {
    delete window.data();
    throw;
  }
  if (!opened || !show) {
    delete window.data();
    return nullptr;
  }
  return window.data();
}

TPrtImage* OpenReportFile(const std::string& path) {
  QPointer<TPrtImage> window = new TPrtImage();
  if (!window->LoadReportFile(path)) {
    delete window.data();
    return nullptr;
  }
  return window.data();
}

void InstallReportWindows() {
  TListWindowCommands& commands = ListWindowCommands();
  commands.OpenReportView = [](TFilterTable& table, const std::string& title, QWidget* button, int orientation,
                               bool show) { OpenReportView(table, title, button, orientation, show); };
  commands.OpenReportFile = [](const std::string& path) -> QWidget* { return OpenReportFile(path); };
}
