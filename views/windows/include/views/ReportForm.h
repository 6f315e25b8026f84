// The report view (TPrtImage): a list view or a crosstab as a paged table
// report with a page header and footer, column headings, one line per record,
// optional lines and an outer box. It shows one page at a time, prints the
// whole report and saves it as a report file (".pkr": the view's sections and
// a [Report] section with the format).
//
// The window works on its own copy of the source (a filtered table for a
// list view, a crosstab copy for a crosstab) and never changes the source
// window. Where no printer is installed the report is laid out for a PDF
// printer (Letter paper) and printing writes a PDF file chosen in the save
// dialog.
//
// Faults handled: the preview shows the columns that print, each text as
// wide as it prints; columns that pass the right margin are left out whole
// (never cut), and the window says so once ("Report Too Wide", naming the
// columns left out) when it first shows a report sized from every record,
// never over the progress of other work (a Send's document); a page is
// reached without reading the rows before it, printing reads each row once
// and can be cancelled; the columns of a view read wholly are kept while the
// view and its data are unchanged; the maroon lines find their fields
// ("Intervention Date", "Discuss") by name or display label; a report file
// with missing, non-numeric or out-of-range keys takes the defaults, one
// that cannot be read or holds a crosstab that cannot be built is refused
// with "Cannot Open File" and nothing is written.
#pragma once

#include "client/AppUtilsFinder.h"
#include "controls/VeskForm.h"
#include "views/HeadFoot.h"

#include <QImage>
#include <QPointer>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QAction;
class QLabel;
class QPagedPaintDevice;
class QPainter;
class QPaintDevice;
class QPrinter;
class QScrollArea;
class QTimer;
class TButtonPanel;
class TCrosstab;
class TDatabase;
class TField;
class TFilterTable;
class TIniMemo;
class TMyAppUtils;
class TProgressForm;
class TRepProperties;
class TSpeedBtn;

// ---- the report format ---------------------------------------------------------------

// The eight measures of a format, in the order of the properties dialog.
enum TReportMeasure : int {
  rmTopMargin = 0,
  rmBottomMargin,
  rmLeftMargin,
  rmRightMargin,
  rmRowSpacing,
  rmColSpacing,
  rmHeaderOffset,
  rmFooterOffset,
  ReportMeasureCount
};
// The stored texts are cut to this many characters.
inline constexpr size_t MaxMeasureLength = 20;

struct TReportFormat {
  TReportFormat();
  bool Preview = true;
  bool Portrait = true;
  bool Centre = true;
  // Inches as typed; see InchesToPixels.
  std::array<std::string, ReportMeasureCount> Measures;
  bool OuterBox = true;
  bool RowLines = true;
  bool ColLines = true;
  bool HeadingUnderline = true;
  QFont TitleFont;
  QFont LineFont;
  TPageHeaderFooter HeaderFooter;

  static const std::array<const char*, ReportMeasureCount> MeasureKeys;
  static const std::array<const char*, ReportMeasureCount> MeasureDefaults;
  // Reads the section (defaults for what is missing or unusable: a measure
  // that is not a number of at least 0 or is longer than MaxMeasureLength, a
  // font size above 64). With keepCentreHeader the centre header block stays.
  void Load(TIniMemo& memo, const std::string& section = "Report", bool keepCentreHeader = false);
  // Writes the keys (the section is not erased here).
  void Save(TIniMemo& memo, const std::string& section = "Report") const;
};

// round(ppi x inches x zoom / 100); a text that is not a number counts as 0,
// a result that overflows is 32767.
int InchesToPixels(const std::string& inches, int ppi, int zoom = 100);
// A measure text as a number of inches of at least 0; false otherwise.
bool ParseInches(const std::string& text, double& inches);
// The text of a cell: a floating-point value with one decimal (0 blank),
// otherwise the display text.
std::string ReportCellText(const TField& field);

// ---- paging -----------------------------------------------------------------------------

// The pages of records at a number of lines per page: the first record and
// the number of lines of each page (1-based).
struct TReportPaging {
  int Records = 0;
  int LinesPerPage = 0;
  int Pages() const;
  int FirstRecord(int page) const;   // 0-based record index
  int LinesOn(int page) const;
};

// ---- the window ------------------------------------------------------------------------

class TPrtImage : public TVeskForm {
  Q_OBJECT
 public:
  TPrtImage();
  ~TPrtImage() override;

  // One placed column: the field, its x range and the widest text measured.
  struct TColumn {
    int FieldIndex = -1;
    int Width = 0;   // measured width in the line font + column spacing (device pixels)
    int Left = 0;    // placed left x
    int Right = 0;   // placed right x (Left + Width)
  };

  // ---- opening ----
  // Shows (or prints at once) a report over a copy of the table or crosstab.
  // orientation: 1 portrait, 2 landscape, 0 the printer's. False when
  // nothing could be opened.
  bool OpenView(TFilterTable& source, const std::string& title, QWidget* button, int orientation, bool show);
  // Loads a report file into the window and shows it; false after "Cannot
  // Open File" (the caller frees the window).
  bool LoadReportFile(const std::string& path);

  // ---- saving ----
  // Writes the report file; false after "Cannot Save Report".
  bool SaveReportFile(const std::string& path);
  // Save As starts at the type last saved as in this window and the name
  // last chosen. A close whose save went to a CSV or HTML file (which keeps
  // no layout) says so and keeps the window.
  bool SaveClick();
  bool SaveAsClick();
  bool SavedAsExport() const { return FSavedExport != 0; }

  // ---- reading the records ----
  // The columns are sized from every record, read once per view. A drawing
  // reads for at most MeasureFirstReadMs; the rest of a list view's records
  // are read in the background on a cursor of their own, a slice between
  // events, and the page is drawn again when a column widened. Printing
  // first reads what is left. A long read in the foreground (a crosstab,
  // the browse of an SQL server, the rest before a print) shows "Reading..."
  // in a window of its own after MeasureProgressAfterMs, which says what its
  // Cancel does: while previewing it stops the read and the columns take the
  // widths of the records read so far; before a print it stops the print.
  static inline int MeasureFirstReadMs = 20;
  static inline int MeasureProgressAfterMs = 400;
  // Called at each progress step while the window is shown (tests).
  static inline std::function<void(TPrtImage&)> MeasureProgressHook;
  TProgressForm* MeasureProgressForm() const { return FMeasureProgress; }
  // Whether the last read of the records was cancelled.
  bool MeasureCancelled() const { return FMeasureCancelled; }
  // Whether every record has been read for the columns, and how many were.
  bool MeasureComplete() const;
  int64_t MeasuredRecords() const;
  // Reads the records left (in the foreground, without progress): tests
  // and benches that need the final columns.
  void CompleteMeasure();
  // The widths of a read of every record of a list view are kept (for a few
  // views) while the view, the line font, the printer and the database's
  // data are as they were: another report or print of the same view reads
  // nothing. Forgets them all (tests, benches).
  static void ForgetKeptMeasures();

  // ---- printing ----
  // Printing shows "Printing page n of m" with a Cancel that stops it: a
  // PDF is written to a temporary file beside the one chosen and renamed to
  // it only when every page is written, so a cancelled or failed print
  // leaves no file under the chosen name.
  static inline int PrintProgressAfterMs = 500;
  // Called after each printed page (tests, benches): the page number.
  static inline std::function<void(TPrtImage&, int)> PrintPageHook;
  TProgressForm* PrintProgressForm() const { return FPrintProgress; }
  // Whether the last print was cancelled, and the pages it wrote.
  bool PrintCancelled() const { return FPrintCancelled; }
  int PagesPrinted() const { return FPagesPrinted; }

  // ---- drawing ----
  // Draws the current page into the preview; false when nothing was drawn.
  bool DrawPreview();
  // Prints every page (asking above 10 pages); false when nothing printed.
  bool PrintReport();
  // Draws the page (clamped to the pages there are).
  void ShowPage(int page);
  void FirstPage();
  void PriorPage();
  void NextPage();
  void LastPage();
  void RefreshClick();
  void DefaultFormatClick();
  void SetPortrait(bool portrait);
  void SetCentred(bool centre);
  void Zoom100();
  void FitPage();
  void ShowProperties();
  void PrinterSetupClick();
  void SendClick();

  // ---- state ----
  TReportFormat& Format() { return FFormat; }
  TFilterTable* ReportTable() const { return FTable; }
  TCrosstab* ReportCrosstab() const { return FCrosstab.get(); }
  bool IsCrosstab() const { return bool(FCrosstab); }
  const std::string& FileName() const { return FFileName; }
  // The view's name, as Send gives it to the mail: the view's first title
  // line, else the report file's name without its folder and extension;
  // empty for neither.
  std::string ViewName() const;
  int PageCount() const { return FPageCount; }
  int CurrentPage() const { return FCurrentPage; }
  int LinesPerPage() const { return FLinesPerPage; }
  int RecordCount() const { return FRecordCount; }
  // The records of the page drawn last, and the lines drawn of them (the
  // preview stops at the page's foot).
  int LinesOnPage() const { return FLinesOnPage; }
  int LinesDrawn() const { return FLinesDrawn; }
  // The record index of the first line of the page shown.
  int PageFirstRecord() const { return FPageFirst; }
  // The columns placed at the last drawing, and how many fields were left
  // out at the right margin. The columns are placed on the printer page;
  // the preview shows the same columns to its scale, so it shows what
  // prints. Each column is as wide as its widest text; the columns that
  // would pass the right margin are left out whole, never cut.
  const std::vector<TColumn>& Columns() const { return FColumns; }
  const std::vector<TColumn>& PrinterColumns() const { return FPrinterColumns; }
  int ColumnsLeftOut() const { return int(FLeftOutLabels.size()); }
  // The display labels of the columns left out at the last drawing.
  const std::vector<std::string>& LeftOutLabels() const { return FLeftOutLabels; }
  // "Report Too Wide" is said once per window, over it: when a report that
  // leaves columns out is first shown with its columns sized from every
  // record (once the window is on screen with its page painted), or before
  // the print of a window not shown.
  // While a progress window of other work runs (a Send building its
  // document) or a modal dialog is open, it waits for their end; so does the
  // background read of the records.
  bool TooWideTold() const { return FTooWideTold; }
  // Whether the format differs from the one last loaded, saved or opened
  // with (the close asks to save it).
  bool FormatChanged() const;
  // The printer's line height and pixels per inch of the last drawing.
  int PrinterLineHeight() const { return FPrinterLineHeight; }
  int PrinterPPI() const { return FPrinterPPI; }
  int PrinterPageWidth() const { return FPrinterPageWidth; }
  int PrinterPageHeight() const { return FPrinterPageHeight; }
  const QImage& PageImage() const { return FPage; }
  QLabel* PageLabel() const { return FPageLabel; }
  QLabel* PagePanel() const { return FPagePanel; }
  QLabel* PrinterPanel() const { return FPrinterPanel; }
  TRepProperties* Properties() const;
  QAction* Command(const QString& name) const;
  TSpeedBtn* ToolButton(const QString& name) const;
  bool Busy() const { return FBusy; }
  bool FitPageMode() const { return FFitPage; }
  // The centre header lines as the view's title (after the properties).
  void TakeCentreHeaderAsTitle();

 protected:
  bool FormMessage(TFormMessageEvent& message) override;
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct TDevice;
  struct TMeasure;
  void BuildWindow();
  void BuildMenus();
  void UpdateCaption();
  std::string ExpandTitle(const std::string& line, int page) const;
  void UpdateButtons();
  void UpdatePageBar();
  void UpdateCountPanel();
  void ShowDataProperties(int page);
  int DataPropertiesFlags() const;
  bool PrepareTable(TFilterTable& source);
  void ResetMeasures();
  // A list view's table of the report, with the work requests' calculated
  // fields.
  std::unique_ptr<TFilterTable> MakeListTable(TDatabase* database);
  void FindMarkFields();
  bool PrepareDevices(TDevice& printer, TDevice* preview, QPrinter& target);
  void SetupDevice(TDevice& device);
  void MeasureColumns(const TDevice& device);
  std::string MeasureKey(const TDevice& device);
  bool TakeKeptMeasure(const TDevice& device);
  void KeepMeasure(const TMeasure& measure);
  bool ReadMeasure(TMeasure& measure, int budgetMs, bool withProgress, bool forPrint);
  bool OpenMeasureCopy();
  void CloseMeasureCopy();
  bool StartBackgroundMeasure();
  void MeasureSlice();
  void StopMeasure();
  void PlaceColumns(TDevice& device);
  void ScheduleTooWide();
  void TellTooWide();
  void SayTooWide();
  void ScaleColumns(const TDevice& printer, TDevice& preview);
  void WritePage(TDevice& device, int page, bool continuing = false);
  void PositionAt(int record);
  bool SendDeferredMessages();
  std::string FormatText() const;
  void NoteFormatSaved();
  bool LayOut(QPagedPaintDevice& printer, TDevice& printerDevice, TDevice* preview);
  bool CheckEmpty(bool printing);
  QPrinter* MeasuringPrinter();
  void LoadDefaultFormat(bool keepCentreHeader);
  std::string ProperFileName() const;

  TReportFormat FFormat;
  std::unique_ptr<TMyAppUtils> FUtils;
  TWindowAppUtils FUtilsEntry;   // FUtils serve the report's table
  std::unique_ptr<TFilterTable> FTabRpt;
  std::unique_ptr<TFilterTable> FTabCrossSource;
  std::unique_ptr<TCrosstab> FCrosstab;
  TFilterTable* FTable = nullptr;
  std::unique_ptr<QPrinter> FPdfPrinter;
  std::string FFileName;
  int FSaveType = 0;      // the save dialog's type last saved as
  std::string FSavedAs;   // and the file
  int FSavedExport = 0;   // the export the last save wrote (0: the report file)

  // Measured once per view: the widest display text of each field.
  std::vector<std::string> FWidestText;
  std::vector<bool> FMeasuredFields;
  bool FMeasured = false;   // a read was started for the fields shown
  std::unique_ptr<TMeasure> FMeasure;
  QTimer* FMeasureTimer = nullptr;
  bool FWidestChanged = false;   // a background slice widened a column
  TProgressForm* FMeasureProgress = nullptr;
  bool FCancelMeasure = false;
  bool FMeasureCancelled = false;
  TProgressForm* FPrintProgress = nullptr;
  bool FPrintCancelled = false;
  int FPagesPrinted = 0;
  std::vector<int> FDeferredMessages;   // window messages held during a print
  std::string FSavedFormat;
  std::vector<TColumn> FColumns;
  std::vector<TColumn> FPrinterColumns;
  std::vector<std::string> FLeftOutLabels;   // the columns left out at the last drawing
  bool FTooWideTold = false;
  bool FPagePainted = false;            // the page label painted since TellTooWide asked
  bool FTooWideWaitsForPaint = false;   // TellTooWide waits for the page on screen
  QTimer* FTooWideTimer = nullptr;
  bool FEmptyShown = false;
  int FInterventionField = -1;
  int FDiscussField = -1;

  int FPageCount = 0;
  int FCurrentPage = 0;
  int FLinesPerPage = 0;
  int FRecordCount = 0;
  int FLinesOnPage = 0;
  int FLinesDrawn = 0;
  int FPageFirst = 0;
  int FPrinterLineHeight = 0;
  int FPrinterPPI = 0;
  int FPrinterPageWidth = 0;
  int FPrinterPageHeight = 0;
  bool FBusy = false;
  bool FFitPage = false;
  bool FPrinting = false;

  QImage FPage;
  QScrollArea* FScroll = nullptr;
  QLabel* FPageLabel = nullptr;
  QLabel* FPagePanel = nullptr;
  QLabel* FCountPanel = nullptr;
  QLabel* FPrinterPanel = nullptr;
  QStatusBar* FBar = nullptr;
  TButtonPanel* FToolPanel = nullptr;
  QPointer<TRepProperties> FProperties;
};

// Opens a report window over the view (a TCrosstab for a crosstab) or prints
// it at once; the window frees itself when closed (a printed one at once).
TPrtImage* OpenReportView(TFilterTable& table, const std::string& title, QWidget* button, int orientation, bool show);
// Opens a report file in a new report window; null after "Cannot Open File".
TPrtImage* OpenReportFile(const std::string& path);
// Puts the report windows into the list windows' commands (OpenReportView,
// OpenReportFile); the view windows' start-up calls it.
void InstallReportWindows();
