// The report window: paging, the print question, printing to a PDF read back
// with pdftotext, the columns (blank zero floats, the minimum width, columns
// past the right margin), the maroon lines, report files written and read
// back (bad keys, corrupt files), the properties dialog and the list
// window's Report and Print commands.
#include "../../Screenshots.h"
#include "../../client/ClientFixture.h"
#include "../../data/SmtpTestServer.h"
#include "SmallDisk.h"
#include "../../engine/EngineTestFolder.h"
#include "../../client/WatchedDialogs.h"

#include "client/ClientServices.h"
#include "controls/Buttons.h"
#include "controls/Dialogs.h"
#include "data/Crosstab.h"
#include "data/DBIutils.h"
#include "data/DemoData.h"
#include "data/FilterTable.h"
#include "data/Globals.h"
#include "data/IniMemo.h"
#include "data/KestroDB.h"
#include "data/KestroSchema.h"
#include "data/VeskUtil.h"
#include "data/MailInfo.h"
#include "platform/RegistryIni.h"
#include "requests/RequestSave.h"
#include "views/CrossTabForm.h"
#include "views/SMTPForm.h"
#include "views/ViewWindowServices.h"
#include "views/PrintDetailForm.h"
#include "views/RepProperties.h"
#include "views/ReportForm.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QPointer>
#include <QPrinter>
#include <QPrinterInfo>
#include <QRadioButton>
#include <QScopeGuard>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <QWindow>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <numeric>
#include <regex>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {


// The text of a PDF as pdftotext reads it (pages end with a form feed).
std::string PdfText(const std::string& pdf) {
  const std::string out = pdf + ".txt";
  if (RunTestProgram({"/usr/bin/pdftotext", "-layout", pdf, out}) != 0) return {};
  return ReadWholeFile(out);
}
std::string WithoutBlanks(std::string text) {
  text.erase(std::remove_if(text.begin(), text.end(), [](char c) { return c == ' '; }), text.end());
  return text;
}

bool HasMaroon(const QImage& image) {
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      if (c.red() > 90 && c.green() < 40 && c.blue() < 40) return true;
    }
  return false;
}

// Short titles, but a long one near the end of 3000 that no page is wide
// enough for.
std::string LongLateTitle(int id) { return id == 2990 ? std::string(150, 'W') : "short"; }

class ReportViewTest : public ClientFixture {
 protected:
  std::string Folder;
  // The window's read settings as they were before the test, and given back
  // after it with its hooks taken out.
  const int SavedFirstReadMs = TPrtImage::MeasureFirstReadMs;
  const int SavedProgressAfterMs = TPrtImage::MeasureProgressAfterMs;

  void SetUp() override {
    ClientFixture::SetUp();
    Folder = (fs::path(Installed.Server()) / "Reports").string();
    fs::create_directories(Folder);
    AppInfo.Registry = new TRegistryIni((fs::path(Installed.Server()) / "user.ini").string());
    ListWindowCommands() = TListWindowCommands();
    InstallReportWindows();
    LoginInfo.UserName = "ADMIN";
  }
  void TearDown() override {
    TPrtImage::MeasureFirstReadMs = SavedFirstReadMs;
    TPrtImage::MeasureProgressAfterMs = SavedProgressAfterMs;
    TPrtImage::MeasureProgressHook = nullptr;
    TPrtImage::PrintPageHook = nullptr;
    TPrtImage::ForgetKeptMeasures();
    std::vector<QPointer<QWidget>> windows;
    for (QWidget* widget : QApplication::topLevelWidgets())
      if (qobject_cast<TPrtImage*>(widget) || qobject_cast<TCrossTabForm*>(widget)) windows.emplace_back(widget);
    for (const QPointer<QWidget>& window : windows) delete window.data();
    ListWindowCommands() = TListWindowCommands();
    Host.Log->Close();
    delete AppInfo.Registry;
    AppInfo.Registry = nullptr;
    ClientFixture::TearDown();
  }
  // Requests 1 to count in one transaction, each "Request number n" unless
  // title names it, and the shared Log opened.
  void AddRequests(int count, std::string (*title)(int id) = nullptr) {
    Db().ExecSQL("BEGIN");
    for (int i = 1; i <= count; ++i) AddRequest(i, title ? title(i) : "Request number " + std::to_string(i));
    Db().ExecSQL("COMMIT");
    Host.Log->Open();
  }
  // Short titles but for one wide one near the end of 3000.
  static std::string WideLateTitle(int id) { return id == 2990 ? "WWWWWWWWWWWWWWWWWWWWWWWW wide" : "short"; }
  std::string Path(const std::string& name) const { return (fs::path(Folder) / name).string(); }
  std::unique_ptr<TFilterTable> View() {
    auto view = std::make_unique<TFilterTable>(&Db());
    view->SetTableName(tblLog);
    SetTitle(view.get(), "Open requests");
    return view;
  }
  TPrtImage* Open(TFilterTable& view) {
    TPrtImage* window = OpenReportView(view, GetTitle(&view), nullptr, 1, true);
    SettleEvents();
    return window;
  }
  // Moves the top margin until the printer page holds the lines.
  void SetLinesPerPage(TPrtImage& window, int lines) {
    for (int i = 0; i < 4 && window.LinesPerPage() != lines; ++i) {
      double top = 0;
      ASSERT_TRUE(ParseInches(window.Format().Measures[rmTopMargin], top));
      top += double(window.LinesPerPage() - lines) * window.PrinterLineHeight() / window.PrinterPPI();
      window.Format().Measures[rmTopMargin] = QString::number(top, 'f', 6).toStdString();
      window.FirstPage();
    }
    ASSERT_EQ(window.LinesPerPage(), lines);
  }
  // Only the fields named are shown (in the view, opened).
  static void ShowOnly(TFilterTable& view, const std::vector<std::string>& names) {
    if (!view.Active()) view.Open();
    for (int i = 0; i < view.FieldCount(); ++i)
      view.Fields(i).SetVisible(std::find(names.begin(), names.end(), view.Fields(i).FieldName()) != names.end());
  }
  // The view mailed as the program mails it: a text mail template, SMTP,
  // the view windows installed and the sender's address (without one the
  // Send stops before the document is made). Undone when the result goes.
  struct TSendSetup {
    TemplateInfoType Templates = TemplateInfo;
    std::string Dir = PrintTemplateDir;
    ~TSendSetup() {
      TemplateInfo = Templates;
      PrintTemplateDir = Dir;
      InstallViewServices(nullptr);
      RequestMailRunner = nullptr;
      SaveDetailDocument = nullptr;
      OpenViewFileHook = nullptr;
    }
  };
  [[nodiscard]] std::unique_ptr<TSendSetup> ReadyToSend(TDataTestFolder& folder) {
    auto setup = std::make_unique<TSendSetup>();
    PrintTemplateDir = folder.Sub("Print");
    WriteWholeFile(PrintTemplateDir + "/Default.txt", "Request [_ID]: [_Title]\n");
    TemplateInfo.MailTemplate = "Default.txt";
    TemplateInfo.MailAttach = false;
    if (!MailInfo) MailInfo = std::make_unique<TVeskMailInfo>();
    MailInfo->SetMailType(mtSMTP);
    InstallViewWindows();
    Db().ExecSQL("UPDATE " + QuoteIdent(tblPeople) + " SET " + QuoteIdent(fldEmail) + " = ? WHERE " +
                     QuoteIdent(fldLoginID) + " = ?",
                 {std::string("admin@example.com"), std::string("ADMIN")});
    Host.PeopleTable->Refresh();
    return setup;
  }
  bool NoPrinter() const { return QPrinterInfo::availablePrinters().isEmpty(); }
  // The report lays out on a whole Letter page (8.5 x 11 inches), as where
  // no printer is installed: the ranges the measures are refused with are
  // of that page.
  static bool LetterPage(TPrtImage& window) {
    const int ppi = window.PrinterPPI();
    if (ppi <= 0) return true;   // not laid out yet: the dialog takes Letter paper
    return window.PrinterPageWidth() * 2 == ppi * 17 && window.PrinterPageHeight() == ppi * 11;
  }
  // A printer as the report lays out for where none is installed.
  static QPrinter& PdfPrinter() {
    static QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setPageSize(QPageSize(QPageSize::Letter));
    return printer;
  }
};

TEST_F(ReportViewTest, TwentyFiveRecordsAtTenLinesMakeThreePages) {
  AddRequests(25);
  auto view = View();
  TPrtImage* window = Open(*view);
  ASSERT_TRUE(window);
  EXPECT_NE(window->windowTitle().toStdString().find("Open requests"), std::string::npos)
      << window->windowTitle().toStdString();
  SetLinesPerPage(*window, 10);
  EXPECT_EQ(window->RecordCount(), 25);
  EXPECT_EQ(window->PageCount(), 3);
  EXPECT_EQ(window->CurrentPage(), 1);
  EXPECT_EQ(window->LinesOnPage(), 10);
  EXPECT_FALSE(window->Command("First1")->isEnabled());
  EXPECT_FALSE(window->Command("Prior1")->isEnabled());
  EXPECT_TRUE(window->Command("Next1")->isEnabled());

  window->LastPage();
  EXPECT_EQ(window->CurrentPage(), 3);
  EXPECT_EQ(window->LinesOnPage(), 5);
  EXPECT_EQ(window->PageFirstRecord(), 20);
  EXPECT_FALSE(window->Command("Last1")->isEnabled());
  EXPECT_FALSE(window->Command("Next1")->isEnabled());

  window->PriorPage();
  EXPECT_EQ(window->CurrentPage(), 2);
  EXPECT_EQ(window->LinesOnPage(), 10);
  EXPECT_EQ(window->PageFirstRecord(), 10);
  EXPECT_EQ(window->PagePanel()->text(), " Page: 2 of 3");
  EXPECT_EQ(window->findChild<QLabel*>("CountPanel")->text(), "25 lines,  10 lines per page");
  EXPECT_TRUE(window->Command("First1")->isEnabled());
  EXPECT_TRUE(window->Command("Last1")->isEnabled());
}

// The lines across the whole table drawn on the page, top to bottom (the
// rows of pixels of one line taken as one).
std::vector<int> TableWideLines(const QImage& page, int left, int right) {
  std::vector<int> lines;
  for (int y = 0; y < page.height(); ++y) {
    int dark = 0;
    for (int x = left; x < right; ++x) dark += qGray(page.pixel(x, y)) < 128 ? 1 : 0;
    if (dark < (right - left) * 9 / 10) continue;
    if (lines.empty() || y - lines.back() > 2) lines.push_back(y);
  }
  return lines;
}

// The table ends with its last row: the outer box closes on the last row's
// line, with no empty stub of a row below it (the last page shows it best).
TEST_F(ReportViewTest, TheTableEndsWithItsLastRow) {
  AddRequests(25);
  auto view = View();
  ShowOnly(*view, {fldID, fldTitle, fldStatus});
  TPrtImage* window = Open(*view);
  ASSERT_TRUE(window);
  SetLinesPerPage(*window, 10);
  window->LastPage();
  ASSERT_EQ(window->LinesDrawn(), 5);
  const auto& columns = window->Columns();
  ASSERT_FALSE(columns.empty());
  const std::vector<int> lines = TableWideLines(window->PageImage(), columns.front().Left + 2, columns.back().Left);
  // The top of the box, under the headings, under each of the 5 rows.
  ASSERT_EQ(lines.size(), 7u) << ::testing::PrintToString(lines);
  const int row = lines[5] - lines[4];
  EXPECT_GT(row, 5);
  EXPECT_NEAR(lines[6] - lines[5], row, 2) << "the last line is a row below the one before it";
}

TEST_F(ReportViewTest, PagingArithmetic) {
  const struct {
    int Records, Lines, Pages, LastLines;
  } cases[] = {{25, 10, 3, 5}, {30, 10, 3, 10}, {1, 10, 1, 1}, {0, 10, 0, 0}, {10, 0, 0, 0}};
  for (const auto& c : cases) {
    const TReportPaging paging{c.Records, c.Lines};
    EXPECT_EQ(paging.Pages(), c.Pages) << c.Records << "/" << c.Lines;
    EXPECT_EQ(paging.LinesOn(c.Pages), c.LastLines) << c.Records << "/" << c.Lines;
  }
}

TEST_F(ReportViewTest, PrintAsksAboveTenPagesAndWritesThePdf) {
  if (!NoPrinter()) GTEST_SKIP() << "a printer is installed";
  if (access("/usr/bin/pdftotext", X_OK) != 0) GTEST_SKIP() << "pdftotext (poppler-utils) is missing";
  AddRequests(30);
  auto view = View();
  TPrtImage* window = Open(*view);
  ASSERT_TRUE(window);
  window->Format().HeaderFooter.Footer.Blocks[1].Lines = {"Page <$page#> of <$#ofpages> for <$username>"};
  SetLinesPerPage(*window, 2);
  EXPECT_EQ(window->PageCount(), 15);
  Dialogs.ClearCalls();
  Dialogs.SetMessageAnswer(mrNo);
  EXPECT_FALSE(window->PrintReport());
  EXPECT_EQ(Shown("Confirm Print"), 1);
  EXPECT_EQ(DialogText("Confirm Print"), "This report requires 15 Pages.\rPrint report?");
  EXPECT_EQ(Shown("Print to File"), 0);

  // Ten pages print without the question, into the PDF chosen.
  SetLinesPerPage(*window, 3);
  EXPECT_EQ(window->PageCount(), 10);
  const std::string pdf = Path("report.pdf");
  Dialogs.ClearCalls();
  Dialogs.SetMessageAnswer(mrNone);
  Dialogs.SetFileAnswer(pdf);
  EXPECT_TRUE(window->PrintReport());
  EXPECT_EQ(Shown("Confirm Print"), 0);
  EXPECT_EQ(Shown("Print to File"), 1);
  EXPECT_EQ(Shown("Report Printed"), 1);
  const std::string text = PdfText(pdf);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\f'), 10) << text;
  const std::string flat = WithoutBlanks(text);
  EXPECT_NE(flat.find("Openrequests"), std::string::npos) << text;
  EXPECT_NE(flat.find("Page1of10forADMIN"), std::string::npos) << text;
  EXPECT_NE(flat.find("Page10of10forADMIN"), std::string::npos) << text;
  EXPECT_NE(flat.find("Requestnumber30"), std::string::npos) << text;
  // The preview still shows the page it showed.
  EXPECT_EQ(window->CurrentPage(), 1);
}

// The widest text of a column is found whatever row holds it: numbers (added
// up from their figures) and texts (shaped once each) alike.
TEST_F(ReportViewTest, ColumnsTakeTheirWidestTextFromAnyRow) {
  for (int id : {7, 4, 1888888, 3, 1111111, 52})
    AddRequest(id, id == 3 ? "WWWWWWWWWWWW wide" : id == 52 ? "iiiiiiiiiiiiiiiiiiiiii narrow" : "short");
  Host.Log->Open();
  auto view = View();
  ShowOnly(*view, {fldID, fldTitle});
  TPrtImage* window = Open(*view);
  ASSERT_TRUE(window);
  ASSERT_EQ(window->PrinterColumns().size(), 2u);
  // The columns are placed on the printer page (here the PDF printer).
  if (!NoPrinter()) GTEST_SKIP() << "a printer is installed";
  QPrinter& printer = PdfPrinter();
  const QFontMetrics line(THeaderFooter::CanvasFont(window->Format().LineFont, 100), &printer);
  const int spacing = InchesToPixels(".1", window->PrinterPPI());
  auto expected = [&](const QString& widest, const std::string& field) {
    const QString label = QString::fromStdString(window->ReportTable()->FieldByName(field).DisplayLabel());
    const int minimum = 3 * line.horizontalAdvance(QLatin1Char('X'));
    return std::max({line.horizontalAdvance(widest), line.horizontalAdvance(label), minimum}) + spacing;
  };
  EXPECT_NEAR(window->PrinterColumns()[0].Width, expected("1888888", fldID), 1);
  EXPECT_NEAR(window->PrinterColumns()[1].Width, expected("WWWWWWWWWWWW wide", fldTitle), 1);
}

// A long read of the records shows "Reading..." in a window of its own, whose
// Cancel stops it: the report shows, its columns sized from the records read.
TEST_F(ReportViewTest, ALongReadOfTheRecordsShowsProgressAndCanBeCancelled) {
  AddRequests(3000, WideLateTitle);
  // The whole read in the foreground, as a crosstab's.
  TPrtImage::MeasureFirstReadMs = -1;
  TPrtImage::MeasureProgressAfterMs = 0;
  int steps = 0;
  bool shown = false;
  std::string note;
  TPrtImage::MeasureProgressHook = [&](TPrtImage& window) {
    ++steps;
    shown = window.MeasureProgressForm() != nullptr;
    if (auto* label = window.MeasureProgressForm()->findChild<QLabel*>("ProgressNote"))
      note = label->text().toStdString();
    window.MeasureProgressForm()->CancelButton()->click();
  };
  auto view = View();
  ShowOnly(*view, {fldID, fldTitle});
  TPrtImage* window = Open(*view);
  ASSERT_TRUE(window);
  EXPECT_EQ(steps, 1);
  EXPECT_TRUE(shown);
  // The window says what its Cancel does.
  EXPECT_NE(note.find("Cancel stops reading: the columns take the widths of the records read so far"),
            std::string::npos)
      << note;
  EXPECT_TRUE(window->MeasureCancelled());
  EXPECT_FALSE(window->MeasureProgressForm());
  EXPECT_TRUE(window->isEnabled());
  ASSERT_EQ(window->Columns().size(), 2u);
  const int cancelledWidth = window->Columns()[1].Width;
  EXPECT_TRUE(window->MeasureComplete());

  // A print reads the records the Cancel left: it prints every record's
  // width, and the preview takes it.
  if (NoPrinter()) {
    TPrtImage::MeasureProgressHook = nullptr;
    Dialogs.SetMessageAnswer(mrYes);
    Dialogs.SetFileAnswer(Path("rest.pdf"));
    EXPECT_TRUE(window->PrintReport());
    Dialogs.SetMessageAnswer(mrNone);
    EXPECT_EQ(window->MeasuredRecords(), 3000);
    EXPECT_GT(window->Columns()[1].Width, cancelledWidth);
  }

  // Read whole, the wide title of a later record sizes its column (nothing
  // kept of the print's read).
  TPrtImage::ForgetKeptMeasures();
  TPrtImage::MeasureProgressHook = [&](TPrtImage&) { ++steps; };
  auto whole = View();
  ShowOnly(*whole, {fldID, fldTitle});
  TPrtImage* second = Open(*whole);
  ASSERT_TRUE(second);
  EXPECT_FALSE(second->MeasureCancelled());
  EXPECT_GE(steps, 3);
  ASSERT_EQ(second->Columns().size(), 2u);
  EXPECT_GT(second->Columns()[1].Width, cancelledWidth);
}

TEST_F(ReportViewTest, ZeroFloatsPrintBlankAndShortColumnsKeepTheirMinimumWidth) {
  AddRequests(3);
  Db().ExecSQL(
      "UPDATE " + QuoteIdent(tblLog) + " SET " + QuoteIdent(fldEstEffort) + " = ? WHERE " + QuoteIdent(fldID) + " = ?",
      {2.25, 2});
  Db().ExecSQL(
      "UPDATE " + QuoteIdent(tblLog) + " SET " + QuoteIdent(fldEstEffort) + " = ? WHERE " + QuoteIdent(fldID) + " = ?",
      {0.0, 3});
  auto view = View();
  TPrtImage* window = Open(*view);
  ASSERT_TRUE(window);
  TFilterTable& table = *window->ReportTable();
  std::vector<std::string> texts;
  for (table.First(); !table.Eof(); table.Next()) texts.push_back(ReportCellText(table.FieldByName(fldEstEffort)));
  EXPECT_EQ(texts, (std::vector<std::string>{"", "2.3", ""}));

  // The id column ("1" to "3") is at least three "X" wide plus the spacing.
  ASSERT_FALSE(window->PrinterColumns().empty());
  if (!NoPrinter()) GTEST_SKIP() << "a printer is installed";
  const QFont font = THeaderFooter::CanvasFont(window->Format().LineFont, 100);
  const int x3 = 3 * QFontMetrics(font, &PdfPrinter()).horizontalAdvance('X');
  const int spacing = InchesToPixels(".1", window->PrinterPPI());
  for (const auto& column : window->PrinterColumns()) EXPECT_GE(column.Width, x3 + spacing);
}

TEST_F(ReportViewTest, ColumnsPastTheMarginAreReportedOncePerView) {
  AddRequests(3);
  auto view = View();
  ShowOnly(*view, {fldID, fldTitle, fldStatus, fldOwner, fldPriority});
  TPrtImage* window = Open(*view);
  ASSERT_TRUE(window);
  EXPECT_EQ(window->ColumnsLeftOut(), 0) << "the default columns fit";
  window->Format().LineFont.setPointSize(40);
  window->RefreshClick();
  window->NextPage();
  window->DrawPreview();
  SettleEvents();
  EXPECT_GT(window->ColumnsLeftOut(), 0);
  EXPECT_EQ(Shown("Report Too Wide"), 1);
  EXPECT_EQ(
      DialogText("Report Too Wide").rfind("Truncating printout. All Columns do not fit on page.\r\rLeft out: ", 0), 0u)
      << DialogText("Report Too Wide");
  // The last placed column ends inside the right margin.
  const QImage& page = window->PageImage();
  const int right = page.width() - InchesToPixels(".75", page.logicalDpiX());
  ASSERT_FALSE(window->Columns().empty());
  EXPECT_LE(window->Columns().back().Right, right + InchesToPixels(".1", page.logicalDpiX()));
}

// Said once per window: a redraw, an Apply, a window message or another
// layout says nothing again.
TEST_F(ReportViewTest, TooWideIsSaidOncePerWindowAndTheWindowStaysInFront) {
  AddRequests(3);
  auto view = View();
  ShowOnly(*view, {fldID, fldTitle, fldStatus, fldOwner, fldPriority});
  TPrtImage* window = Open(*view);
  ASSERT_TRUE(window);
  QWidget other;   // the main window, which the box hands the activation to
  other.show();
  window->Format().LineFont.setPointSize(40);
  QApplication::setActiveWindow(&other);
  window->RefreshClick();
  window->DrawPreview();
  SettleEvents();
  EXPECT_EQ(Shown("Report Too Wide"), 1);
  SettleEvents();
  EXPECT_EQ(QApplication::activeWindow(), window);
  // Applying the properties with the same columns left out says nothing.
  window->ShowProperties();
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(window->Properties()->Apply());
    window->DrawPreview();
  }
  window->Properties()->hide();
  auto send = [&](int code) {
    TFormMessageEvent message(WM_USER, code);
    QCoreApplication::sendEvent(window, &message);
  };
  send(1);
  send(3);
  window->DrawPreview();
  SettleEvents();
  EXPECT_EQ(Shown("Report Too Wide"), 1);
  // Another layout, and all columns fitting, then too wide again: nothing
  // more.
  for (const int size : {60, 8, 40}) {
    window->Format().LineFont.setPointSize(size);
    window->RefreshClick();
    window->DrawPreview();
    SettleEvents();
    EXPECT_EQ(window->ColumnsLeftOut() == 0, size == 8) << size;
  }
  EXPECT_EQ(Shown("Report Too Wide"), 1);
}

// A second report window of a view takes the widths the first one read
// and knows its columns left out at once: it still says "Report Too Wide"
// only once its own report is on screen with its page painted, and over
// it, not over the window that asked.
TEST_F(ReportViewTest, ASecondWindowOfAViewSaysTooWideOverItsOwnShownReport) {
  AddRequests(3);
  TIniMemo settings;
  settings.SetNoFieldSync(true);
  settings.LoadFromText("[Report]\r\nLine.FontSize=40\r\n");
  struct TRestore {
    TIniMemo* Saved = SystemSettings;
    ~TRestore() { SystemSettings = Saved; }
  } restore;
  SystemSettings = &settings;
  auto view = View();
  ShowOnly(*view, {fldID, fldTitle, fldStatus, fldOwner, fldPriority});
  TPrtImage* first = Open(*view);
  ASSERT_TRUE(first);
  ASSERT_TRUE(QTest::qWaitFor([&] { return Shown("Report Too Wide") == 1; }, 5000));
  ASSERT_TRUE(first->MeasureComplete());
  QWidget asker;   // the main window, whose Report command opens the second
  asker.show();
  QApplication::setActiveWindow(&asker);
  SettleEvents();
  struct TSeen {
    bool Exposed = false, Painted = false, InFront = false;
  };
  std::vector<TSeen> seen;
  QPointer<TPrtImage> second;
  int paints = 0;   // the paintings of the second window's page
  struct TPaints : QObject {
    std::function<void(QObject*)> Painted;
    bool eventFilter(QObject* watched, QEvent* event) override {
      if (event->type() == QEvent::Paint) Painted(watched);
      return false;
    }
  } watcher;
  watcher.Painted = [&](QObject* watched) {
    if (second && watched->objectName() == "PageImage" && static_cast<QWidget*>(watched)->window() == second) ++paints;
  };
  qApp->installEventFilter(&watcher);
  TWatchedDialogs watched(Dialogs);
  watched.OnMessage = [&](const TMessageRequest& request) {
    if (request.Caption != "Report Too Wide" || !second) return;
    seen.push_back({second->windowHandle() && second->windowHandle()->isExposed(), paints > 0,
                    QApplication::activeWindow() == second});
  };
  second = OpenReportView(*view, GetTitle(view.get()), nullptr, 1, true);
  ASSERT_TRUE(second);
  ASSERT_TRUE(second->MeasureComplete()) << "the widths the first window read";
  EXPECT_TRUE(QTest::qWaitFor([&] { return !seen.empty(); }, 5000));
  qApp->removeEventFilter(&watcher);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(seen[0].Exposed);
  EXPECT_TRUE(seen[0].Painted);
  EXPECT_TRUE(seen[0].InFront);
  EXPECT_EQ(Shown("Report Too Wide"), 2);
}

// A large line font: the first page leaves columns out, and the background
// read then finds a title too long for any page, which leaves out more. The
// box comes once, when the page sized from every record has been drawn, and
// names the columns left out.
TEST_F(ReportViewTest, TooWideComesOnceTheSizedReportIsShownAndNamesTheColumnsLeftOut) {
  AddRequests(3000, LongLateTitle);
  TPrtImage::MeasureFirstReadMs = 0;   // one step of rows, then the background
  TIniMemo settings;
  settings.SetNoFieldSync(true);
  settings.LoadFromText("[Report]\r\nLine.FontSize=30\r\n");
  struct TRestore {
    TIniMemo* Saved = SystemSettings;
    ~TRestore() { SystemSettings = Saved; }
  } restore;
  SystemSettings = &settings;
  auto view = View();
  ShowOnly(*view, {fldID, fldTitle, fldStatus, fldOwner, fldPriority, fldOpenDate});
  TWatchedDialogs watched(Dialogs);
  struct TSeen {
    bool Visible = false, Drawn = false, Sized = false;
  };
  std::vector<TSeen> seen;
  TPrtImage* window = nullptr;
  watched.OnMessage = [&](const TMessageRequest& request) {
    if (request.Caption != "Report Too Wide") return;
    seen.push_back(
        {window && window->isVisible(), window && !window->PageImage().isNull(), window && window->MeasureComplete()});
  };
  window = OpenReportView(*view, GetTitle(view.get()), nullptr, 1, true);
  ASSERT_TRUE(window);
  ASSERT_FALSE(window->MeasureComplete());
  EXPECT_GT(window->ColumnsLeftOut(), 0);
  const int firstLeftOut = window->ColumnsLeftOut();
  EXPECT_EQ(Shown("Report Too Wide"), 0) << "not before the page shows";
  for (int i = 0; i < 2000 && !window->MeasureComplete(); ++i) QCoreApplication::processEvents();
  ASSERT_TRUE(window->MeasureComplete());
  EXPECT_TRUE(QTest::qWaitFor([&] { return !seen.empty(); }, 5000));
  EXPECT_GT(window->ColumnsLeftOut(), firstLeftOut) << "the long title left more out";
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(seen[0].Visible);
  EXPECT_TRUE(seen[0].Drawn);
  EXPECT_TRUE(seen[0].Sized);
  // The text names every column left out, by its label.
  const std::string text = DialogText("Report Too Wide");
  EXPECT_EQ(text.rfind("Truncating printout. All Columns do not fit on page.\r\rLeft out: ", 0), 0u) << text;
  ASSERT_EQ(window->LeftOutLabels().size(), size_t(window->ColumnsLeftOut()));
  const std::string title = window->ReportTable()->FieldByName(fldTitle).DisplayLabel();
  EXPECT_NE(std::find(window->LeftOutLabels().begin(), window->LeftOutLabels().end(), title),
            window->LeftOutLabels().end());
  std::string names;
  for (const std::string& label : window->LeftOutLabels()) names += (names.empty() ? "" : ", ") + label;
  EXPECT_EQ(text.substr(text.size() - names.size()), names);
  // Pages and redraws say nothing more.
  window->LastPage();
  window->FirstPage();
  SettleEvents();
  EXPECT_EQ(Shown("Report Too Wide"), 1);
}

// Send pressed while the report still sizes its columns: the box never
// comes over the build of the mail's document (nor over the composer after
// it); it comes once the Send is over.
TEST_F(ReportViewTest, TooWideNeverComesOverTheBuildOfASend) {
  AddRequests(3000, LongLateTitle);
  TDataTestFolder folder;
  const auto sending = ReadyToSend(folder);
  TPrtImage::MeasureFirstReadMs = 0;
  auto view = View();
  ShowOnly(*view, {fldID, fldTitle, fldStatus});
  TPrtImage* window = OpenReportView(*view, GetTitle(view.get()), nullptr, 1, true);
  ASSERT_TRUE(window);
  ASSERT_FALSE(window->MeasureComplete());
  EXPECT_EQ(window->ColumnsLeftOut(), 0) << "the short titles fit";
  TWatchedDialogs watched(Dialogs);
  bool building = false, composing = false, sizing = false;
  int overWork = 0, built = 0;
  watched.OnMessage = [&](const TMessageRequest& request) {
    if (request.Caption == "Report Too Wide" && (building || composing)) ++overWork;
  };
  TPrintViewForm::OnCreated = [&](TPrintViewForm& form) {
    // The Send's work begins: its document is prepared and built.
    building = true;
    sizing = !window->MeasureComplete();
    form.OnGenerated = [&](int done) {
      built = done;
      if (done != 1) return;
      // The build runs the events of the program for a while, as a long
      // one does.
      for (int i = 0; i < 100 && !window->MeasureComplete(); ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    };
  };
  struct TRestore {
    ~TRestore() { TPrintViewForm::OnCreated = nullptr; }
  } restore;
  TScopedModalDriver driver([&](QDialog& dialog) {
    building = false;
    composing = true;
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    composing = false;
    return dynamic_cast<TSMTPForm*>(&dialog) ? int(mrCancel) : int(mrOk);
  });
  Dialogs.SetMessageAnswer(mrYes);   // "Large Report": go on
  window->Command("Send1")->trigger();
  Dialogs.SetMessageAnswer(mrNone);
  building = composing = false;
  EXPECT_EQ(built, 3000);
  EXPECT_TRUE(sizing) << "the columns were still being sized when the Send began";
  EXPECT_EQ(overWork, 0);
  // The sizing goes on after the Send, and the box comes then.
  ASSERT_TRUE(QTest::qWaitFor([&] { return window->MeasureComplete(); }, 10000));
  EXPECT_TRUE(QTest::qWaitFor([&] { return Shown("Report Too Wide") > 0; }, 5000));
  EXPECT_GT(window->ColumnsLeftOut(), 0);
  EXPECT_EQ(Shown("Report Too Wide"), 1);
}

TEST_F(ReportViewTest, TheCaptionAndThePdfTitleShowTheTitlesMacrosExpanded) {
  AddRequests(30);
  auto view = View();
  SetTitle(view.get(), "For <$username>, page <$page#> of <$#ofpages>");
  TPrtImage* window = Open(*view);
  ASSERT_TRUE(window);
  SetLinesPerPage(*window, 10);
  window->FirstPage();
  EXPECT_EQ(window->PageCount(), 3);
  EXPECT_EQ(window->windowTitle().toStdString().find("<$"), std::string::npos) << window->windowTitle().toStdString();
  EXPECT_NE(window->windowTitle().toStdString().find("For  ADMIN , page  1  of  3 "), std::string::npos)
      << window->windowTitle().toStdString();
  window->NextPage();
  EXPECT_NE(window->windowTitle().toStdString().find("page  2  of  3 "), std::string::npos)
      << window->windowTitle().toStdString();
  // A user whose name holds a macro is printed as typed.
  LoginInfo.UserName = "<$file>";
  window->FirstPage();
  EXPECT_NE(window->windowTitle().toStdString().find("For  <$file> , page  1"), std::string::npos)
      << window->windowTitle().toStdString();
  LoginInfo.UserName = "ADMIN";

  if (!NoPrinter()) GTEST_SKIP() << "a printer is installed";
  if (access("/usr/bin/pdfinfo", X_OK) != 0) GTEST_SKIP() << "pdfinfo (poppler-utils) is missing";
  const std::string pdf = Path("titled.pdf");
  Dialogs.SetFileAnswer(pdf);
  ASSERT_TRUE(window->PrintReport());
  const std::string info = pdf + ".info";
  ASSERT_EQ(RunTestProgram({"/bin/sh", "-c", "/usr/bin/pdfinfo '" + pdf + "' > '" + info + "'"}), 0);
  const std::string text = ReadWholeFile(info);
  EXPECT_NE(text.find("Kestro Report: For  ADMIN , page  1  of  3"), std::string::npos) << text;
  EXPECT_EQ(text.find("<$"), std::string::npos) << text;
}

// Print to a PDF file proposes the report's title as the file's name, not
// the print job's "Kestro Report: " and the title.
TEST_F(ReportViewTest, PrintToAFileProposesTheReportsTitle) {
  if (!NoPrinter()) GTEST_SKIP() << "a printer is installed";
  AddRequests(3);
  auto view = View();
  SetTitle(view.get(), "All Requests");
  TPrtImage* window = Open(*view);
  ASSERT_TRUE(window);
  TWatchedDialogs watched(Dialogs);
  Dialogs.SetFileAnswer(Path("proposed.pdf"));
  ASSERT_TRUE(window->PrintReport());
  EXPECT_EQ(watched.LastSaveRequest.Caption, "Print to File");
  EXPECT_EQ(watched.LastSaveRequest.FileName, "All Requests.pdf");
}

TEST_F(ReportViewTest, MaroonLinesFindDiscussByItsLabel) {
  AddRequests(3);
  Db().ExecSQL("UPDATE " + QuoteIdent(tblLog) + " SET " + QuoteIdent(fldApproved) + " = 1 WHERE " + QuoteIdent(fldID) +
               " = 2");
  auto view = View();
  view->Open();
  TPrtImage* window = Open(*view);
  ASSERT_TRUE(window);
  EXPECT_FALSE(HasMaroon(window->PageImage()));
  // No field is named "Discuss": the one labelled so marks its lines.
  ASSERT_EQ(window->ReportTable()->FindField("Discuss"), nullptr);
  if (TField* discuss = window->ReportTable()->FindField(fldDiscuss)) {
    EXPECT_EQ(discuss->DisplayLabel(), "Discuss");
  }
  delete window;
  view->FieldByName(fldApproved).SetDisplayLabel("Discuss");
  window = Open(*view);
  ASSERT_TRUE(window);
  EXPECT_TRUE(HasMaroon(window->PageImage()));
}

TEST_F(ReportViewTest, InterventionDateFoundByLabel) {
  AddRequests(2);
  Db().ExecSQL(
      "UPDATE " + QuoteIdent(tblLog) + " SET " + QuoteIdent(fldTargetDate) + " = ? WHERE " + QuoteIdent(fldID) + " = 1",
      {EncodeDateTime(2020, 1, 2)});
  auto view = View();
  view->Open();
  view->FieldByName(fldTargetDate).SetDisplayLabel("Intervention Date");
  TPrtImage* window = Open(*view);
  ASSERT_TRUE(window);
  EXPECT_TRUE(HasMaroon(window->PageImage()));
}

TEST_F(ReportViewTest, ReportFileRoundTrip) {
  AddRequests(4);
  auto view = View();
  view->FilterList().AddValue(fldTitle, "number 2");
  view->SetSortOrFilter(true);
  TPrtImage* window = Open(*view);
  ASSERT_TRUE(window);
  EXPECT_EQ(window->RecordCount(), 1);
  TReportFormat& format = window->Format();
  format.Portrait = false;
  format.Centre = false;
  format.Measures[rmTopMargin] = "1.25";
  format.Measures[rmColSpacing] = ".2";
  format.RowLines = false;
  format.OuterBox = false;
  format.LineFont.setPointSize(11);
  format.LineFont.setItalic(true);
  format.HeaderFooter.Header.Blocks[0].Lines = {"Left <$date>", "second"};
  format.HeaderFooter.Footer.Blocks[2].Lines = {"<$file>"};
  const std::string path = Path("open.pkr");
  ASSERT_TRUE(window->SaveReportFile(path));
  EXPECT_EQ(window->FileName(), path);
  delete window;

  QWidget* opened = OpenViewFilePath(path);
  auto* loaded = qobject_cast<TPrtImage*>(opened);
  ASSERT_TRUE(loaded);
  SettleEvents();
  const TReportFormat& back = loaded->Format();
  EXPECT_FALSE(back.Portrait);
  EXPECT_FALSE(back.Centre);
  EXPECT_EQ(back.Measures[rmTopMargin], "1.25");
  EXPECT_EQ(back.Measures[rmColSpacing], ".2");
  EXPECT_EQ(back.Measures[rmBottomMargin], ".5");
  EXPECT_FALSE(back.RowLines);
  EXPECT_FALSE(back.OuterBox);
  EXPECT_TRUE(back.ColLines);
  EXPECT_EQ(back.LineFont.pointSize(), 11);
  EXPECT_TRUE(back.LineFont.italic());
  EXPECT_TRUE(back.TitleFont.bold());
  EXPECT_EQ(back.HeaderFooter.Header.Blocks[0].Lines, (std::vector<std::string>{"Left <$date>", "second"}));
  EXPECT_EQ(back.HeaderFooter.Header.Blocks[1].Lines, (std::vector<std::string>{"Open requests"}));
  EXPECT_EQ(back.HeaderFooter.Footer.Blocks[2].Lines, (std::vector<std::string>{"<$file>"}));
  EXPECT_EQ(loaded->RecordCount(), 1);
  EXPECT_EQ(loaded->PageCount(), 1);
  EXPECT_FALSE(loaded->Command("Table1")->isVisible());
}

TEST_F(ReportViewTest, BadKeysTakeTheDefaultsAndCorruptFilesAreRefused) {
  AddRequests(2);
  const std::string view = "[Table]\r\nTableName=" + tblLog + "\r\nTitleLines=1\r\nTitleLine.0=Bad keys\r\n";
  const std::string path = Path("bad.pkr");
  WriteWholeFile(path,
            view +
                "[Report]\r\nPortrait=maybe\r\nTopMargin=abc\r\nBottomMargin=-2\r\nLeftMargin=123456789012345678901\r\n"
                "Line.FontSize=500\r\nHeader.Section.1.LineCount=x\r\nFooter.Section.0.LineCount=99999\r\n"
                "RowLines=0\r\n");
  auto* window = qobject_cast<TPrtImage*>(OpenViewFilePath(path));
  ASSERT_TRUE(window);
  const TReportFormat& format = window->Format();
  EXPECT_TRUE(format.Portrait);
  EXPECT_EQ(format.Measures[rmTopMargin], ".5");
  EXPECT_EQ(format.Measures[rmBottomMargin], ".5");
  EXPECT_EQ(format.Measures[rmLeftMargin], ".75");
  EXPECT_EQ(format.LineFont.pointSize(), 8);
  EXPECT_FALSE(format.RowLines);
  EXPECT_TRUE(format.HeaderFooter.Header.Blocks[1].Lines.empty());
  EXPECT_TRUE(format.HeaderFooter.Footer.Blocks[0].Lines.empty());
  EXPECT_EQ(window->RecordCount(), 2);
  EXPECT_EQ(Shown("Cannot Open File"), 0);

  // Margins that leave no line: nothing is drawn, the window stays usable.
  window->Format().Measures[rmTopMargin] = "10.9";
  EXPECT_FALSE(window->DrawPreview());
  EXPECT_EQ(window->LinesPerPage(), 0);
  window->Format().Measures[rmTopMargin] = ".5";
  EXPECT_TRUE(window->DrawPreview());

  // A crosstab whose fields are not there, a table no view may show, a
  // missing file: refused, the file left as it was.
  const std::string crosstab = Path("cross.pkr");
  const std::string crossText =
      "[Crosstab]\r\nRowField=NoSuchField\r\nColField=7\r\nSummaryType=zz\r\n[Crosstab_Source:Table]\r\nTableName=" +
      tblLog + "\r\n";
  WriteWholeFile(crosstab, crossText);
  const std::string people = Path("people.pkr");
  WriteWholeFile(people, "[Table]\r\nTableName=" + tblPeople + "\r\n");
  for (const std::string& bad : {crosstab, people, Path("missing.pkr")}) {
    Dialogs.ClearCalls();
    EXPECT_EQ(OpenViewFilePath(bad), nullptr) << bad;
    EXPECT_EQ(Shown("Cannot Open File"), 1) << bad;
    EXPECT_EQ(DialogText("Cannot Open File"), "Corrupt Report File. \r\r" + bad);
  }
  EXPECT_EQ(ReadWholeFile(crosstab), crossText);
  EXPECT_FALSE(fs::exists(Path("missing.pkr")));
}

TEST_F(ReportViewTest, CrosstabReport) {
  AddRequests(4);
  auto view = View();
  view->Open();
  TCrosstab crosstab;
  crosstab.SetSourceDataSet(view.get());
  crosstab.SetRowFieldName(fldOwner);
  crosstab.SetColumnFieldName(fldStatus);
  crosstab.SetOptions(MakeAllColumns | RowTotals | ColumnTotals);
  crosstab.SetTotalsColumn("Totals");
  crosstab.SetTotalsRow("Totals");
  ASSERT_TRUE(crosstab.Build()) << crosstab.LastError();
  TPrtImage* window = Open(crosstab);
  ASSERT_TRUE(window);
  EXPECT_TRUE(window->IsCrosstab());
  EXPECT_NE(window->ReportTable(), &crosstab);
  EXPECT_GT(window->RecordCount(), 0);
  EXPECT_TRUE(window->Command("Table1")->isVisible());
  const std::string path = Path("cross.pkr");
  ASSERT_TRUE(window->SaveReportFile(path));
  auto* loaded = qobject_cast<TPrtImage*>(OpenViewFilePath(path));
  ASSERT_TRUE(loaded);
  EXPECT_TRUE(loaded->IsCrosstab());
  EXPECT_EQ(loaded->RecordCount(), window->RecordCount());
}

TEST_F(ReportViewTest, PropertiesApplyAndRefuse) {
  AddRequests(3);
  auto view = View();
  TPrtImage* window = Open(*view);
  ASSERT_TRUE(window);
  window->ShowProperties();
  TRepProperties& dialog = *window->Properties();
  EXPECT_EQ(dialog.windowTitle(), "Report Properties");
  EXPECT_EQ(dialog.MeasureEdit(rmTopMargin)->text(), ".5");
  EXPECT_EQ(dialog.Box(false, 1)->toPlainText(), "Open requests");

  // Refused: nothing is written. A measure is judged beside the good
  // values of the others: with the top margin at 5 the bottom one has room
  // for 3.5 inches of Letter paper's 11 (two stay for the lines).
  ASSERT_TRUE(LetterPage(*window));
  dialog.MeasureEdit(rmTopMargin)->setText("5");
  dialog.MeasureEdit(rmBottomMargin)->setText("5");
  EXPECT_FALSE(dialog.Apply());
  EXPECT_EQ(DialogText("Invalid Value: Bottom Margin"),
            "Bottom Margin does not take \"5\": type a number of inches from 0 to 3.5.");
  EXPECT_EQ(dialog.MeasureEdit(rmBottomMargin)->text(), ".5");
  EXPECT_EQ(window->Format().Measures[rmTopMargin], ".5");
  Dialogs.ClearCalls();
  dialog.MeasureEdit(rmTopMargin)->setText("one");
  EXPECT_FALSE(dialog.Apply());
  EXPECT_EQ(DialogText("Invalid Value: Top Margin"),
            "Top Margin does not take \"one\": type a number of inches from 0 to 8.");
  EXPECT_EQ(dialog.MeasureEdit(rmTopMargin)->text(), "5");
  EXPECT_EQ(window->Format().Measures[rmTopMargin], ".5");

  // Applied: the format, the lines and the title from the centre header.
  dialog.MeasureEdit(rmTopMargin)->setText("1");
  dialog.MeasureEdit(rmBottomMargin)->setText(".5");
  dialog.HideButton(rlRowLines)->setChecked(true);
  EXPECT_TRUE(dialog.ShowButton(rlHeadingUnderline)->isEnabled());
  dialog.ShowButton(rlRowLines)->setChecked(true);
  EXPECT_FALSE(dialog.ShowButton(rlHeadingUnderline)->isEnabled());
  dialog.HideButton(rlColLines)->setChecked(true);
  dialog.Box(false, 1)->setPlainText("Renamed report");
  EXPECT_TRUE(dialog.Apply());
  EXPECT_EQ(window->Format().Measures[rmTopMargin], "1");
  EXPECT_FALSE(window->Format().ColLines);
  EXPECT_EQ(GetTitle(window->ReportTable()), "Renamed report");
  EXPECT_NE(window->windowTitle().toStdString().find("Renamed report"), std::string::npos);
}

// A measure is read when its edit is left, Return is pressed in it, or
// Apply or OK, never while it is typed; a text that is no number of inches
// or does not fit the Letter page beside the other measures is refused once
// by the measure's label and the range it has, its last good value goes
// back into the edit and is what OK writes.
TEST_F(ReportViewTest, ReportPropertiesRefuseAMeasureOnceByItsLabelAndRange) {
  enum TEnd { Leave, Return, Apply, OK };
  struct TCase {
    int Measure;
    const char* Typed;
    TEnd End;
    const char* Refusal;   // empty: taken
  };
  // The defaults: margins .5 top and bottom, .75 at the sides, spacings .1,
  // offsets .25.
  const TCase cases[] = {
      {rmTopMargin, "9", Leave, "Top Margin does not take \"9\": type a number of inches from 0 to 8."},
      {rmBottomMargin, "one", Apply, "Bottom Margin does not take \"one\": type a number of inches from 0 to 8."},
      {rmLeftMargin, "-1", OK, "Left Margin does not take \"-1\": type a number of inches from 0 to 5.75."},
      {rmRightMargin, "6", Return, "Right Margin does not take \"6\": type a number of inches from 0 to 5.75."},
      {rmRowSpacing, "1.5", Leave, "Line Spacing does not take \"1.5\": type a number of inches from 0 to 1."},
      {rmColSpacing, "", Apply, "Column Spacing does not take \"\": type a number of inches from 0 to 1."},
      {rmHeaderOffset, "8", OK, "Header Offset does not take \"8\": type a number of inches from 0 to 7.75."},
      {rmFooterOffset, "7.75", Leave, ""},
  };
  AddRequests(3);
  auto view = View();
  TPrtImage* window = Open(*view);
  ASSERT_TRUE(window);
  ASSERT_TRUE(LetterPage(*window));
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(MeasureLabel(c.Measure)) + " \"" + c.Typed + "\"");
    Dialogs.ClearCalls();
    window->ShowProperties();
    TRepProperties& dialog = *window->Properties();
    QLineEdit* edit = dialog.MeasureEdit(c.Measure);
    const std::string before = window->Format().Measures[size_t(c.Measure)];
    EXPECT_EQ(edit->text().toStdString(), before);
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Delete);
    QTest::keyClicks(edit, c.Typed);
    EXPECT_TRUE(Dialogs.Calls().empty()) << "judged while typed";
    switch (c.End) {
      case Leave: {
        QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
        QCoreApplication::sendEvent(edit, &out);
        break;
      }
      case Return:
        QTest::keyClick(edit, Qt::Key_Return);
        break;
      case Apply:
        dialog.findChild<QPushButton*>("ApplyButton")->click();
        break;
      case OK:
        dialog.findChild<QPushButton*>("OKButton")->click();
        break;
    }
    const std::string refusal = c.Refusal;
    if (refusal.empty()) {
      EXPECT_TRUE(Dialogs.Calls().empty());
    } else {
      ASSERT_EQ(Dialogs.Calls().size(), 1u);
      EXPECT_EQ(DialogText(std::string("Invalid Value: ") + MeasureLabel(c.Measure)), refusal);
      EXPECT_EQ(edit->text().toStdString(), before);
      EXPECT_TRUE(dialog.isVisible());
      EXPECT_EQ(window->Format().Measures[size_t(c.Measure)], before);
    }
    // OK writes the last good value and refuses nothing again.
    if (dialog.isVisible()) dialog.findChild<QPushButton*>("OKButton")->click();
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(Dialogs.Calls().size(), refusal.empty() ? 0u : 1u);
    EXPECT_EQ(window->Format().Measures[size_t(c.Measure)], refusal.empty() ? std::string(c.Typed) : before);
  }
}

// Cancel, Esc and the close box each put back the format the dialog showed
// when it opened, what Apply wrote meanwhile included (the title taken from
// the centre header too), and the dialog shows it again when next opened;
// what was typed and not applied is dropped without a word.
TEST_F(ReportViewTest, CancellingReportPropertiesPutsBackWhatTheyShowed) {
  const char* const ways[] = {"Cancel", "Esc", "close box"};
  AddRequests(3);
  auto view = View();
  TPrtImage* window = Open(*view);
  ASSERT_TRUE(window);
  const QString caption = window->windowTitle();
  for (const std::string way : ways) {
    SCOPED_TRACE(way);
    Dialogs.ClearCalls();
    window->ShowProperties();
    TRepProperties& dialog = *window->Properties();
    dialog.MeasureEdit(rmTopMargin)->setText("1");
    dialog.HideButton(rlColLines)->setChecked(true);
    dialog.Box(false, 1)->setPlainText("Renamed report");
    ASSERT_TRUE(dialog.Apply());
    EXPECT_EQ(window->Format().Measures[rmTopMargin], "1");
    EXPECT_EQ(GetTitle(window->ReportTable()), "Renamed report");
    dialog.MeasureEdit(rmBottomMargin)->setText("20");   // typed, not read
    dialog.HideButton(rlOuterBox)->setChecked(true);

    if (way == "Cancel")
      dialog.findChild<QPushButton*>("CancelButton")->click();
    else if (way == "Esc")
      QTest::keyClick(&dialog, Qt::Key_Escape);
    else
      dialog.close();
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_TRUE(Dialogs.Calls().empty());
    const TReportFormat& format = window->Format();
    EXPECT_EQ(format.Measures[rmTopMargin], ".5");
    EXPECT_EQ(format.Measures[rmBottomMargin], ".5");
    EXPECT_TRUE(format.ColLines);
    EXPECT_TRUE(format.OuterBox);
    EXPECT_EQ(format.HeaderFooter.Header.Blocks[1].Lines, std::vector<std::string>{"Open requests"});
    EXPECT_EQ(GetTitle(window->ReportTable()), "Open requests");
    EXPECT_EQ(window->windowTitle(), caption);

    window->ShowProperties();
    EXPECT_EQ(dialog.MeasureEdit(rmTopMargin)->text(), ".5");
    EXPECT_EQ(dialog.MeasureEdit(rmBottomMargin)->text(), ".5");
    EXPECT_TRUE(dialog.ShowButton(rlColLines)->isChecked());
    EXPECT_EQ(dialog.Box(false, 1)->toPlainText(), "Open requests");
    // Asked for again while open: what is typed stays.
    dialog.Box(false, 1)->setPlainText("Typed meanwhile");
    window->ShowProperties();
    EXPECT_EQ(dialog.Box(false, 1)->toPlainText(), "Typed meanwhile");
    dialog.findChild<QPushButton*>("CancelButton")->click();
  }
}

TEST_F(ReportViewTest, DefaultFormatKeepsTheTitleInTheCentreHeader) {
  AddRequests(2);
  TIniMemo settings;
  settings.SetNoFieldSync(true);
  settings.LoadFromText(
      "[Report]\r\nTopMargin=1\r\nRowLines=0\r\nHeader.Section.1.LineCount=1\r\nHeader.Section.1.Line0=Other\r\n"
      "Footer.Section.2.LineCount=1\r\nFooter.Section.2.Line0=<$page#>\r\n");
  struct TRestore {
    TIniMemo* Saved = SystemSettings;
    ~TRestore() { SystemSettings = Saved; }
  } restore;
  SystemSettings = &settings;
  auto view = View();
  TPrtImage* window = Open(*view);
  ASSERT_TRUE(window);
  // A new report starts from the default format, its title in the centre.
  EXPECT_EQ(window->Format().Measures[rmTopMargin], "1");
  EXPECT_EQ(window->Format().HeaderFooter.Header.Blocks[1].Lines, (std::vector<std::string>{"Open requests"}));
  window->Format().Measures[rmTopMargin] = "2";
  window->Format().RowLines = true;
  window->DefaultFormatClick();
  EXPECT_EQ(window->Format().Measures[rmTopMargin], "1");
  EXPECT_FALSE(window->Format().RowLines);
  EXPECT_EQ(window->Format().HeaderFooter.Header.Blocks[1].Lines, (std::vector<std::string>{"Open requests"}));
  EXPECT_EQ(window->Format().HeaderFooter.Footer.Blocks[2].Lines, (std::vector<std::string>{"<$page#>"}));
}

TEST_F(ReportViewTest, FontSamplesAreDrawnInTheirFonts) {
  AddRequests(1);
  auto view = View();
  TPrtImage* window = Open(*view);
  ASSERT_TRUE(window);
  window->Format().LineFont = QFont("Courier", 14);
  window->ShowProperties();
  TRepProperties& dialog = *window->Properties();
  auto* title = dialog.findChild<QLabel*>("TitleSample");
  auto* line = dialog.findChild<QLabel*>("LineSample");
  ASSERT_TRUE(title && line);
  EXPECT_EQ(title->text(), "Arial 8 Bold");
  EXPECT_EQ(title->font().family(), "Arial");
  EXPECT_EQ(title->font().pointSize(), 8);
  EXPECT_TRUE(title->font().bold());
  EXPECT_EQ(line->text(), "Courier 14");
  EXPECT_EQ(line->font().family(), "Courier");
  EXPECT_EQ(line->font().pointSize(), 14);
  EXPECT_FALSE(line->font().bold());
}

TEST_F(ReportViewTest, WindowMessagesRedrawTheView) {
  AddRequests(4);
  auto view = View();
  TPrtImage* window = Open(*view);
  ASSERT_TRUE(window);
  EXPECT_EQ(window->RecordCount(), 4);
  auto send = [&](int code) {
    TFormMessageEvent message(WM_USER, code);
    return QCoreApplication::sendEvent(window, &message) && message.isAccepted();
  };
  // 3: the filter changed; the records are read again.
  window->ReportTable()->FilterList().AddValue(fldTitle, "number 3");
  send(3);
  EXPECT_EQ(window->RecordCount(), 1);
  EXPECT_EQ(window->PageCount(), 1);
  // 0: the view's title lines become the centre header.
  SetTitle(window->ReportTable(), "Only three");
  send(0);
  EXPECT_EQ(window->Format().HeaderFooter.Header.Blocks[1].Lines, (std::vector<std::string>{"Only three"}));
  // 1: sorts; the flag follows the view.
  window->ReportTable()->Sorts().Add(fldTitle);
  send(1);
  EXPECT_TRUE(window->ReportTable()->SortOrFilter());
  EXPECT_EQ(window->RecordCount(), 1);
}

TEST_F(ReportViewTest, InsertButtonsLeaveTheClipboardAlone) {
  AddRequests(1);
  auto view = View();
  TPrtImage* window = Open(*view);
  ASSERT_TRUE(window);
  window->ShowProperties();
  TRepProperties& dialog = *window->Properties();
  QApplication::clipboard()->setText("the user's text");
  dialog.Pages()->setCurrentIndex(4);   // the footer page: its left box
  QPlainTextEdit* box = dialog.Box(true, 0);
  box->setPlainText("Page  of all");
  QTextCursor caret = box->textCursor();
  caret.setPosition(5);
  box->setTextCursor(caret);
  dialog.InsertButton(hfPage)->click();
  EXPECT_EQ(box->toPlainText(), "Page <$page#> of all");
  EXPECT_EQ(QApplication::clipboard()->text(), "the user's text");
}

TEST_F(ReportViewTest, ListWindowReportAndPrintCommands) {
  AddRequests(3);
  auto view = View();
  view->Open();
  TListViewForm* list = CreateListViewForm();
  list->OpenList(*view, "Open requests", nullptr);
  SettleEvents();
  QAction* report = list->Command("Report1");
  ASSERT_TRUE(report);
  EXPECT_TRUE(report->isEnabled());
  EXPECT_TRUE(list->ToolButton("PrintButton")->isEnabled());
  report->trigger();
  SettleEvents();
  TPrtImage* window = nullptr;
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (auto* found = qobject_cast<TPrtImage*>(widget)) window = found;
  ASSERT_TRUE(window);
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(window->RecordCount(), 3);
  // The report works on its own copy.
  EXPECT_NE(window->ReportTable(), &list->ViewTable());
}

// File > Send mails the view through the Detail view in mail mode, with the
// view windows installed as the program installs them: the mail composer
// opens with every record of the report's view and its title (a view
// without one: the report file's name).
TEST_F(ReportViewTest, SendMailsTheViewThroughTheDetailView) {
  AddRequests(3);
  TDataTestFolder folder;
  const auto sending = ReadyToSend(folder);
  auto view = View();
  ShowOnly(*view, {fldID, fldTitle, fldStatus});
  TPrtImage* window = Open(*view);
  ASSERT_TRUE(window);
  Dialogs.ClearCalls();
  QAction* send = window->Command("Send1");
  ASSERT_TRUE(send);
  EXPECT_TRUE(send->isEnabled());
  std::string subject;
  std::string body;
  TScopedModalDriver driver([&](QDialog& dialog) {
    auto* composer = dynamic_cast<TSMTPForm*>(&dialog);
    if (!composer) return int(mrCancel);
    subject = composer->SubjectEdit()->text().toStdString();
    body = composer->BodyMemo()->toPlainText().toStdString();
    return int(mrCancel);
  });
  send->trigger();
  EXPECT_EQ(subject, "Open requests");
  for (int id = 1; id <= 3; ++id)
    EXPECT_NE(body.find("Request number " + std::to_string(id)), std::string::npos) << body;

  // A view without a title in a report file: the mail takes the file's name.
  window->ReportTable()->TitleLines().Clear();
  ASSERT_TRUE(window->SaveReportFile(folder.File("Pump rounds.pkr")));
  subject = "(none)";
  send->trigger();
  EXPECT_EQ(subject, "Pump rounds");
  for (const auto& call : Dialogs.Calls()) ADD_FAILURE() << call.Dialog << ": " << call.Caption;
}

// The first page shows after a short read; the rest of the records are read
// in the background, and a wide text of a late record widens its column and
// redraws the page. A print first reads what is left.
TEST_F(ReportViewTest, TheFirstPageShowsBeforeEveryRecordIsReadAndTheRestFollows) {
  AddRequests(3000, WideLateTitle);
  TPrtImage::MeasureFirstReadMs = 0;   // one step of rows, then the background
  auto view = View();
  ShowOnly(*view, {fldID, fldTitle});
  TPrtImage* window = OpenReportView(*view, GetTitle(view.get()), nullptr, 1, true);
  ASSERT_TRUE(window);
  EXPECT_FALSE(window->MeasureComplete());
  EXPECT_LT(window->MeasuredRecords(), 3000);
  EXPECT_EQ(window->CurrentPage(), 1);
  EXPECT_GT(window->LinesOnPage(), 0);
  ASSERT_EQ(window->Columns().size(), 2u);
  const int firstWidth = window->Columns()[1].Width;
  EXPECT_NE(window->findChild<QLabel*>("CountPanel")->text().toStdString().find("sizing columns"), std::string::npos);
  // Paging meanwhile leaves the background read where it was.
  window->LastPage();
  EXPECT_EQ(window->PageFirstRecord(), (window->PageCount() - 1) * window->LinesPerPage());
  for (int i = 0; i < 2000 && !window->MeasureComplete(); ++i) QCoreApplication::processEvents();
  ASSERT_TRUE(window->MeasureComplete());
  EXPECT_EQ(window->MeasuredRecords(), 3000);
  EXPECT_FALSE(window->MeasureCancelled());
  ASSERT_EQ(window->Columns().size(), 2u);
  EXPECT_GT(window->Columns()[1].Width, firstWidth) << "the page was drawn again with the wide title";
  EXPECT_EQ(window->findChild<QLabel*>("CountPanel")->text().toStdString().find("sizing"), std::string::npos);

  // A sorted view's background read goes through the same result list.
  auto sortedView = View();
  ShowOnly(*sortedView, {fldID, fldTitle});
  sortedView->Sorts().Add(fldTitle);
  sortedView->SetSortOrFilter(true);
  TPrtImage* sorted = OpenReportView(*sortedView, GetTitle(sortedView.get()), nullptr, 1, true);
  ASSERT_TRUE(sorted);
  ASSERT_TRUE(sorted->ReportTable()->NavigatesResults());
  EXPECT_FALSE(sorted->MeasureComplete());
  for (int i = 0; i < 2000 && !sorted->MeasureComplete(); ++i) QCoreApplication::processEvents();
  ASSERT_TRUE(sorted->MeasureComplete());
  EXPECT_EQ(sorted->MeasuredRecords(), 3000);
  EXPECT_EQ(sorted->Columns()[1].Width, window->Columns()[1].Width);

  // A print reads the records left before its first page (nothing kept of
  // the reads above).
  TPrtImage::ForgetKeptMeasures();
  auto other = View();
  ShowOnly(*other, {fldID, fldTitle});
  TPrtImage* second = OpenReportView(*other, GetTitle(other.get()), nullptr, 1, true);
  ASSERT_TRUE(second);
  ASSERT_FALSE(second->MeasureComplete());
  const int partWidth = second->PrinterColumns()[1].Width;
  Dialogs.SetMessageAnswer(mrYes);
  Dialogs.SetFileAnswer(Path("whole.pdf"));
  TPrtImage::PrintPageHook = [&](TPrtImage& printing, int) {
    EXPECT_TRUE(printing.MeasureComplete());
    printing.PrintProgressForm()->CancelButton()->click();
  };
  EXPECT_FALSE(second->PrintReport());
  EXPECT_TRUE(second->MeasureComplete());
  EXPECT_GT(second->PrinterColumns()[1].Width, partWidth);
  Dialogs.SetMessageAnswer(mrNone);
}

// Printing goes from page to page without going back to the first record:
// the rows are read once. The window tells the page it prints, and its
// Cancel leaves no file under the chosen name (a file there stays as it was).
TEST_F(ReportViewTest, PrintingReadsEachRecordOnceShowsThePageAndCancelWritesNothing) {
  if (!NoPrinter()) GTEST_SKIP() << "a printer is installed";
  AddRequests(60);
  auto view = View();
  TPrtImage* window = Open(*view);
  ASSERT_TRUE(window);
  SetLinesPerPage(*window, 3);
  ASSERT_EQ(window->PageCount(), 20);
  ASSERT_TRUE(window->MeasureComplete());
  int calculated = 0;
  window->ReportTable()->OnCalcFields.Add([&](TDataSet&) { ++calculated; });
  std::vector<std::string> titles;
  std::string note;
  TPrtImage::PrintPageHook = [&](TPrtImage& printing, int page) {
    // A sort applied meanwhile waits for the print's end.
    if (page == 3) {
      printing.ReportTable()->Sorts().Add(fldTitle);
      TFormMessageEvent message(WM_USER, 1);
      QCoreApplication::sendEvent(&printing, &message);
    }
    titles.push_back(printing.PrintProgressForm()->windowTitle().toStdString());
    if (auto* label = printing.PrintProgressForm()->findChild<QLabel*>("ProgressNote"))
      note = label->text().toStdString();
    EXPECT_EQ(printing.PagesPrinted(), page);
  };
  const std::string pdf = Path("walk.pdf");
  Dialogs.SetMessageAnswer(mrYes);
  Dialogs.SetFileAnswer(pdf);
  ASSERT_TRUE(window->PrintReport());
  EXPECT_TRUE(fs::exists(pdf));
  ASSERT_GT(calculated, 0) << "the work requests' calculated fields count the rows read";
  EXPECT_LE(calculated, 2 * 60 + 2 * 20) << "a page is never reached from the first record";
  ASSERT_EQ(titles.size(), 20u);
  EXPECT_EQ(titles.front(), "Printing page 1 of 20");
  EXPECT_EQ(titles.back(), "Printing page 20 of 20");
  EXPECT_EQ(note, "Cancel stops printing; no file is written.");
  EXPECT_TRUE(window->ReportTable()->NavigatesResults()) << "the sort was applied after the print";
  if (access("/usr/bin/pdftotext", X_OK) == 0) {
    const std::string flat = WithoutBlanks(PdfText(pdf));
    std::vector<int> printed;
    const std::regex number("Requestnumber([0-9]+)");
    for (auto it = std::sregex_iterator(flat.begin(), flat.end(), number); it != std::sregex_iterator(); ++it)
      printed.push_back(std::stoi((*it)[1]));
    std::vector<int> all(60);
    std::iota(all.begin(), all.end(), 1);
    EXPECT_EQ(printed, all);
  }

  // Cancelled at page 5: the file chosen keeps what it held, nothing is left
  // beside it, and the printed message is not shown.
  WriteWholeFile(pdf, "kept");
  Dialogs.ClearCalls();
  TPrtImage::PrintPageHook = [&](TPrtImage& printing, int page) {
    if (page == 5) printing.PrintProgressForm()->CancelButton()->click();
  };
  EXPECT_FALSE(window->PrintReport());
  EXPECT_TRUE(window->PrintCancelled());
  EXPECT_EQ(window->PagesPrinted(), 5);
  EXPECT_EQ(ReadWholeFile(pdf), "kept");
  EXPECT_EQ(Shown("Report Printed"), 0);
  int parts = 0;
  for (const auto& entry : fs::directory_iterator(Folder)) {
    const std::string name = entry.path().filename().string();
    if (name.find("walk.pdf") != std::string::npos && name != "walk.pdf" && name != "walk.pdf.txt") ++parts;
  }
  EXPECT_EQ(parts, 0) << "no part of the cancelled print is left";
  EXPECT_TRUE(window->isEnabled());
  Dialogs.SetMessageAnswer(mrNone);
}

// Printed at once (the Print command of the main and list windows), the
// report reads every record first; the Cancel of that read says it stops
// the print, and nothing is asked or written then.
TEST_F(ReportViewTest, PrintingAtOnceReadsEveryRecordFirstAndItsCancelStopsThePrint) {
  if (!NoPrinter()) GTEST_SKIP() << "a printer is installed";
  AddRequests(3000);
  TPrtImage::MeasureProgressAfterMs = 0;
  std::string note;
  TPrtImage::MeasureProgressHook = [&](TPrtImage& window) {
    if (auto* label = window.MeasureProgressForm()->findChild<QLabel*>("ProgressNote"))
      note = label->text().toStdString();
    window.MeasureProgressForm()->CancelButton()->click();
  };
  auto view = View();
  ShowOnly(*view, {fldID, fldTitle});
  const std::string pdf = Path("atonce.pdf");
  Dialogs.ClearCalls();
  Dialogs.SetMessageAnswer(mrYes);
  Dialogs.SetFileAnswer(pdf);
  EXPECT_FALSE(OpenReportView(*view, GetTitle(view.get()), nullptr, 1, false));
  EXPECT_EQ(note, "Reading the records to size the columns. Cancel stops the print.");
  EXPECT_EQ(Shown("Confirm Print"), 0);
  EXPECT_EQ(Shown("Print to File"), 0);
  EXPECT_FALSE(fs::exists(pdf));

  // Not cancelled: every record read, every page written.
  TPrtImage::MeasureProgressHook = nullptr;
  int pages = 0;
  TPrtImage::PrintPageHook = [&](TPrtImage& printing, int page) {
    EXPECT_TRUE(printing.MeasureComplete());
    EXPECT_EQ(printing.MeasuredRecords(), 3000);
    pages = page;
  };
  EXPECT_FALSE(OpenReportView(*view, GetTitle(view.get()), nullptr, 1, false));   // printed, then freed
  EXPECT_EQ(Shown("Confirm Print"), 1);
  EXPECT_EQ(Shown("Report Printed"), 1);
  EXPECT_GT(pages, 10);
  EXPECT_TRUE(fs::exists(pdf));
  Dialogs.SetMessageAnswer(mrNone);
}

// The main window's Print makes a new report each time: the same unchanged
// view prints again without reading its records again, a report window
// over it shows its final columns at once, and a change to the data (by
// this connection or another) reads them again.
TEST_F(ReportViewTest, TheSameUnchangedViewPrintsAgainWithoutReadingItsRecords) {
  if (!NoPrinter()) GTEST_SKIP() << "a printer is installed";
  AddRequests(3000);
  TPrtImage::MeasureProgressAfterMs = 0;
  int steps = 0;
  TPrtImage::MeasureProgressHook = [&](TPrtImage&) { ++steps; };
  int titleWidth = 0;
  TPrtImage::PrintPageHook = [&](TPrtImage& printing, int page) {
    if (page == 1) titleWidth = printing.PrinterColumns().at(1).Width;
    printing.PrintProgressForm()->CancelButton()->click();
  };
  auto view = View();
  ShowOnly(*view, {fldID, fldTitle});
  Dialogs.SetMessageAnswer(mrYes);
  Dialogs.SetFileAnswer(Path("again.pdf"));
  auto print = [&] {
    steps = 0;
    titleWidth = 0;
    OpenReportView(*view, GetTitle(view.get()), nullptr, 1, false);
  };
  print();
  EXPECT_GT(steps, 0) << "the first print reads the records";
  const int firstWidth = titleWidth;
  ASSERT_GT(firstWidth, 0);
  print();
  EXPECT_EQ(steps, 0) << "the second print read the records again";
  EXPECT_EQ(titleWidth, firstWidth);
  // A report window over the same view has every column at once.
  TPrtImage* window = Open(*view);
  ASSERT_TRUE(window);
  EXPECT_TRUE(window->MeasureComplete());
  EXPECT_EQ(window->MeasuredRecords(), 0);
  EXPECT_EQ(window->PrinterColumns().at(1).Width, firstWidth);
  delete window;

  // Another view (a sort) is read again.
  view->Sorts().Add(fldTitle);
  view->SetSortOrFilter(true);
  print();
  EXPECT_GT(steps, 0);
  view->Sorts().Clear();
  view->SetSortOrFilter(false);

  // A wider title written by this connection, then by another: read again,
  // and the column widens.
  Db().ExecSQL(
      "UPDATE " + QuoteIdent(tblLog) + " SET " + QuoteIdent(fldTitle) + " = ? WHERE " + QuoteIdent(fldID) + " = ?",
      {std::string("A much wider title than any request had before"), 2000});
  print();
  EXPECT_GT(steps, 0);
  EXPECT_GT(titleWidth, firstWidth);
  const int widerWidth = titleWidth;
  print();
  EXPECT_EQ(steps, 0);
  TOtherUser other(Installed);
  other.Db.ExecSQL(
      "UPDATE " + QuoteIdent(tblLog) + " SET " + QuoteIdent(fldTitle) + " = ? WHERE " + QuoteIdent(fldID) + " = ?",
      {std::string("The widest title of them all, written by another program"), 10});
  print();
  EXPECT_GT(steps, 0);
  EXPECT_GT(titleWidth, widerWidth);
  Dialogs.SetMessageAnswer(mrNone);
}

// Sizing the columns reads each record once, printed at once (the main
// window's Print) as in the report window's background, and both measure
// the texts that print: a shown target shows the request's own target date
// (read with the row, not by a read of the whole row for each record).
TEST_F(ReportViewTest, SizingTheColumnsReadsEachRecordOnceAndMeasuresWhatPrints) {
  if (!NoPrinter()) GTEST_SKIP() << "a printer is installed";
  AddRequests(3000);
  TFilterTable& log = *Host.Log;
  ASSERT_TRUE(log.Locate(fldID, {TValue(2990)}));
  log.Edit();
  log.FieldByName(fldTargetDate).SetAsDateTime(EncodeDateTime(2031, 12, 28));
  log.Post();
  auto view = View();
  ShowOnly(*view, {fldID, fldTitle, fldTarget, fldStatus});
  int statements = 0;
  Db().SetStatementHook([&](const std::string&) { ++statements; });
  struct TUnhook {
    TDatabase& Db;
    ~TUnhook() { Db.SetStatementHook(nullptr); }
  } unhook{Db()};
  std::map<std::string, int> printed;   // by field
  auto widths = [](TPrtImage& report) {
    std::map<std::string, int> byField;
    for (const auto& column : report.PrinterColumns())
      byField[report.ReportTable()->Fields(column.FieldIndex).FieldName()] = column.Width;
    return byField;
  };
  TPrtImage::PrintPageHook = [&](TPrtImage& printing, int) {
    printed = widths(printing);
    printing.PrintProgressForm()->CancelButton()->click();
  };
  Dialogs.SetMessageAnswer(mrYes);
  Dialogs.SetFileAnswer(Path("sizing.pdf"));
  OpenReportView(*view, GetTitle(view.get()), nullptr, 1, false);
  Dialogs.SetMessageAnswer(mrNone);
  EXPECT_EQ(Shown("Confirm Print"), 1);
  EXPECT_LT(statements, 300) << "printed at once";
  ASSERT_EQ(printed.size(), 4u);
  const int spacing = InchesToPixels(".1", PdfPrinter().resolution());
  const QFontMetrics line(TReportFormat().LineFont, &PdfPrinter());
  EXPECT_GE(printed[fldTarget],
            line.horizontalAdvance(QString::fromStdString(DateToText(EncodeDateTime(2031, 12, 28)))) + spacing);

  TPrtImage::ForgetKeptMeasures();
  TPrtImage::MeasureFirstReadMs = 0;   // the rest in the background
  statements = 0;
  TPrtImage* window = Open(*view);
  ASSERT_TRUE(window);
  for (int i = 0; i < 2000 && !window->MeasureComplete(); ++i) QCoreApplication::processEvents();
  ASSERT_TRUE(window->MeasureComplete());
  EXPECT_EQ(window->MeasuredRecords(), 3000);
  EXPECT_LT(statements, 300) << "the report window";
  EXPECT_EQ(widths(*window), printed) << "the background read measured other texts";
}

// A jump to a page reads that page's rows, never the rows before it.
TEST_F(ReportViewTest, AJumpToAnyPageReadsOnlyThatPage) {
  AddRequests(1500);
  for (const bool sorted : {false, true}) {
    SCOPED_TRACE(sorted ? "sorted" : "index order");
    auto view = View();
    if (sorted) {
      view->Sorts().Add(fldTitle);
      view->SetSortOrFilter(true);
    }
    TPrtImage* window = Open(*view);
    ASSERT_TRUE(window);
    EXPECT_EQ(window->ReportTable()->NavigatesResults(), sorted);
    ASSERT_TRUE(window);
    window->CompleteMeasure();
    int calculated = 0;
    window->ReportTable()->OnCalcFields.Add([&](TDataSet&) { ++calculated; });
    const int lines = window->LinesPerPage();
    ASSERT_GT(window->PageCount(), 10);
    for (const int page : {window->PageCount(), window->PageCount() / 2, 7, window->PageCount() - 3, 2}) {
      calculated = 0;
      if (page == window->PageCount()) {
        window->LastPage();
      } else {
        window->ShowPage(page);
      }
      EXPECT_EQ(window->CurrentPage(), page);
      EXPECT_LE(calculated, lines + 2) << "page " << page;
      EXPECT_EQ(window->PageFirstRecord(), (page - 1) * lines);
      // The table stands after the page's last line: on the record that
      // follows it in the view's order.
      if (!sorted && page < window->PageCount()) {
        EXPECT_EQ(window->ReportTable()->FieldByName(fldID).AsInteger(),
                  window->PageFirstRecord() + window->LinesDrawn() + 1)
            << "page " << page;
      }
    }
    window->close();
  }
}

// The preview places the printer's columns to its scale: Fit Page shows the
// columns that print, and a Print says "Report Too Wide" no more than the
// opening did.
TEST_F(ReportViewTest, ThePreviewShowsTheColumnsThatPrint) {
  AddRequests(12);
  auto view = View();
  ShowOnly(*view, {fldID, fldTitle, fldStatus, fldOwner, fldPriority});
  TPrtImage* window = Open(*view);
  ASSERT_TRUE(window);
  window->resize(380, 420);
  SettleEvents();
  window->FitPage();
  ASSERT_LT(window->ZoomPercent, 60);
  const double scale = double(window->PageImage().logicalDpiX()) * window->ZoomPercent / 100.0 / window->PrinterPPI();
  auto same = [&] {
    ASSERT_EQ(window->Columns().size(), window->PrinterColumns().size());
    for (size_t i = 0; i < window->Columns().size(); ++i) {
      EXPECT_EQ(window->Columns()[i].FieldIndex, window->PrinterColumns()[i].FieldIndex);
      EXPECT_NEAR(window->Columns()[i].Left, window->PrinterColumns()[i].Left * scale, 1);
      EXPECT_NEAR(window->Columns()[i].Width, window->PrinterColumns()[i].Width * scale, 2);
    }
  };
  same();
  // Too wide: said once, at the drawing, and not again by a print.
  window->Format().LineFont.setPointSize(40);
  window->RefreshClick();
  SettleEvents();
  EXPECT_EQ(Shown("Report Too Wide"), 1);
  EXPECT_GT(window->ColumnsLeftOut(), 0);
  same();
  if (NoPrinter()) {
    Dialogs.SetMessageAnswer(mrYes);
    Dialogs.SetFileAnswer(Path("wide.pdf"));
    EXPECT_TRUE(window->PrintReport());
    Dialogs.SetMessageAnswer(mrNone);
    EXPECT_EQ(Shown("Report Too Wide"), 1);
  }
}

// The columns go left to right, each as wide as its widest text: a column
// is never cut. The installation's default columns with long titles do not
// all fit a page: those past the right margin are left out whole, said once,
// and the print holds every placed column's texts in full.
TEST_F(ReportViewTest, TheDefaultColumnsPrintWholeAndThosePastTheMarginAreLeftOut) {
  for (int id = 1; id <= 20; ++id)
    AddRequest(id, "A rather long title of a work request that runs on and on, number " + std::to_string(id));
  Host.Log->Open();
  auto view = View();
  ShowOnly(*view, InstalledDefaultColumns());
  TPrtImage* window = Open(*view);
  ASSERT_TRUE(window);
  window->CompleteMeasure();
  window->DrawPreview();
  SettleEvents();
  TFilterTable& table = *window->ReportTable();
  std::vector<int> shown;
  for (int i = 0; i < table.FieldCount(); ++i)
    if (table.Fields(i).Visible()) shown.push_back(i);
  const auto& columns = window->PrinterColumns();
  ASSERT_FALSE(columns.empty());
  EXPECT_GT(window->ColumnsLeftOut(), 0);
  EXPECT_EQ(columns.size() + size_t(window->ColumnsLeftOut()), shown.size());
  EXPECT_EQ(Shown("Report Too Wide"), 1);
  // The placed columns are the first shown fields, each as wide as its
  // widest text (and its label) needs.
  const QFont font = window->Format().LineFont;
  const QFontMetrics line(font, &PdfPrinter());
  const int spacing = InchesToPixels(".1", window->PrinterPPI());
  bool titlePlaced = false;
  for (size_t k = 0; k < columns.size(); ++k) {
    ASSERT_EQ(columns[k].FieldIndex, shown[k]);
    const TField& field = table.Fields(columns[k].FieldIndex);
    titlePlaced = titlePlaced || field.FieldName() == fldTitle;
    if (!NoPrinter()) continue;
    for (table.First(); !table.Eof(); table.Next()) {
      EXPECT_GE(columns[k].Width, line.horizontalAdvance(QString::fromStdString(ReportCellText(field))) + spacing)
          << field.FieldName();
    }
  }
  ASSERT_TRUE(titlePlaced);
  // The table ends inside the right margin; the next column would not have.
  EXPECT_LE(columns.back().Right - InchesToPixels(".05", window->PrinterPPI()),
            window->PrinterPageWidth() - InchesToPixels(".75", window->PrinterPPI()) + 1);
  if (!NoPrinter() || access("/usr/bin/pdftotext", X_OK) != 0) return;
  const std::string pdf = Path("defaults.pdf");
  Dialogs.SetFileAnswer(pdf);
  ASSERT_TRUE(window->PrintReport());
  EXPECT_EQ(Shown("Report Too Wide"), 1);
  const std::string text = PdfText(pdf);
  for (int id = 1; id <= 20; ++id)
    EXPECT_NE(text.find("A rather long title of a work request that runs on and on, number " + std::to_string(id)),
              std::string::npos)
        << id;
  EXPECT_EQ(text.find("\xe2\x80\xa6"), std::string::npos) << "no text ends in an ellipsis";
}

// A view that shows every field of the requests (a view file saved while
// custom fields were on the form does): the report's columns are settled
// when it is first drawn. The read of the rest of the records only widens
// them; it never takes columns away. The internal fields and the custom
// fields that are not on the form are never columns; a custom field on the
// form is one.
TEST_F(ReportViewTest, EveryFieldShownKeepsItsColumnsOnceTheRestOfTheRecordsIsRead) {
  const TStringList savedLayout = LayoutFields;
  const auto restoreLayout = qScopeGuard([&] { LayoutFields = savedLayout; });
  const std::string onForm = CustomTextPrefix + "1_";
  const std::string offForm = CustomTextPrefix + "2_";
  if (!LayoutFields.Contains(LowerCase(onForm))) LayoutFields.Add(LowerCase(onForm));
  if (const int at = LayoutFields.IndexOf(LowerCase(offForm)); at >= 0) LayoutFields.Delete(at);
  FillDemoData(Db(), 1500);
  Host.Log->Open();
  TPrtImage::MeasureFirstReadMs = 0;   // one step of rows, then the background
  auto view = View();
  view->Open();
  for (int i = 0; i < view->FieldCount(); ++i) view->Fields(i).SetVisible(true);
  TPrtImage* window = OpenReportView(*view, GetTitle(view.get()), nullptr, 1, true);
  ASSERT_TRUE(window);
  ASSERT_FALSE(window->MeasureComplete());
  TFilterTable& table = *window->ReportTable();
  // The report's columns as drawn: those placed, then those left out.
  const auto columns = [&] {
    std::vector<std::string> names;
    for (const auto& column : window->PrinterColumns()) names.push_back(table.Fields(column.FieldIndex).FieldName());
    for (const std::string& label : window->LeftOutLabels())
      for (int i = 0; i < table.FieldCount(); ++i)
        if (table.Fields(i).DisplayLabel() == label) {
          names.push_back(table.Fields(i).FieldName());
          break;
        }
    return names;
  };
  const std::vector<std::string> first = columns();
  const size_t placedFirst = window->PrinterColumns().size();
  for (int i = 0; i < 5000 && !window->MeasureComplete(); ++i) QCoreApplication::processEvents();
  ASSERT_TRUE(window->MeasureComplete());
  window->DrawPreview();
  SettleEvents();
  const std::vector<std::string> sized = columns();
  EXPECT_EQ(sized, first) << "the same columns before and after the read";
  EXPECT_LE(window->PrinterColumns().size(), placedFirst) << "columns only widen";
  // The columns are the fields the report's table shows, in field order.
  std::vector<std::string> shown;
  for (int i = 0; i < table.FieldCount(); ++i)
    if (table.Fields(i).Visible()) shown.push_back(table.Fields(i).FieldName());
  EXPECT_EQ(sized, shown);
  const auto isColumn = [&](const std::string& name) {
    return std::any_of(sized.begin(), sized.end(), [&](const std::string& column) { return SameText(column, name); });
  };
  EXPECT_TRUE(isColumn(onForm));
  for (const std::string& name : {offForm, fldDiscussCmt, fldFlagCmt, fldApproved, fldCheckCmt})
    EXPECT_FALSE(isColumn(name)) << name;
  // The placed columns come first and the box names the rest, once.
  ASSERT_GT(window->ColumnsLeftOut(), 0);
  EXPECT_EQ(Shown("Report Too Wide"), 1);
  const std::string told = DialogText("Report Too Wide");
  EXPECT_NE(told.find(table.FindField(onForm)->DisplayLabel()), std::string::npos) << told;
  EXPECT_EQ(told.find(table.FindField(offForm)->DisplayLabel()), std::string::npos) << told;
}

// The list's Print on a disk that fills while it prints: the print stops
// at the page whose bytes no longer fit (the first write that failed), says
// so with the file's name, and leaves no file, hidden or named.
TEST_F(ReportViewTest, AFullDiskStopsThePrintAtTheFirstWriteThatFailed) {
  if (!NoPrinter()) GTEST_SKIP() << "a printer is installed";
  AddRequests(4000);
  auto view = View();
  ShowOnly(*view, {fldID, fldTitle, fldStatus});
  constexpr int64_t DiskBytes = 16 * 1024;
  Dialogs.SetMessageAnswer(mrYes);   // the print of many pages
  // Printed whole first: the PDF's bytes as each page is done.
  std::vector<int64_t> bytes{0};
  TPrtImage::PrintPageHook = [&](TPrtImage&, int) { bytes.push_back(TSmallDisk::PartBytes(Folder)); };
  Dialogs.SetFileAnswer(Path("whole.pdf"));
  EXPECT_EQ(OpenReportView(*view, GetTitle(view.get()), nullptr, 1, false), nullptr);
  ASSERT_TRUE(fs::exists(Path("whole.pdf")));
  const int pages = int(bytes.size()) - 1;
  int fits = 0;   // the last page done while the PDF fitted the small disk
  while (fits < pages && bytes[size_t(fits) + 1] <= DiskBytes) ++fits;
  ASSERT_LT(fits, pages / 2);

  TSmallDisk disk(Path("small"), DiskBytes);
  const std::string pdf = disk.File("list.pdf");
  Dialogs.ClearCalls();
  Dialogs.SetFileAnswer(pdf);
  int printed = 0;
  TPrtImage::PrintPageHook = [&](TPrtImage&, int page) { printed = page; };
  // Printed at once, as the list window's Print does.
  EXPECT_EQ(OpenReportView(*view, GetTitle(view.get()), nullptr, 1, false), nullptr);
  EXPECT_LE(printed, fits + 1) << "pages printed after the disk was full";
  EXPECT_EQ(Shown("Report Printed"), 0);
  ASSERT_EQ(Shown("Cannot Print Report"), 1);
  EXPECT_EQ(DialogText("Cannot Print Report").rfind("Unable to write file: " + pdf + " (", 0), 0u)
      << DialogText("Cannot Print Report");
  EXPECT_EQ(disk.Files(), std::vector<std::string>{});
  Dialogs.SetMessageAnswer(mrNone);
}

// "Save the changes to the Report?" answered with a CSV save: the CSV file
// keeps the rows, not the report's layout. The window says so and stays
// until the layout is saved as a report file, or given up. Save As starts
// at the type last saved as.
TEST_F(ReportViewTest, ACsvSaveAtCloseKeepsTheReportAndItsLayoutChange) {
  AddRequests(3);
  auto view = View();
  TWatchedDialogs watched(Dialogs);
  for (const bool keep : {true, false}) {
    SCOPED_TRACE(keep ? "saved as a report file" : "given up");
    QPointer<TPrtImage> window = Open(*view);
    ASSERT_TRUE(window);
    window->SetCentred(false);
    ASSERT_TRUE(window->FormatChanged());
    Dialogs.ClearCalls();
    Dialogs.SetMessageAnswer(mrYes);
    Dialogs.SetFileAnswer(Path("rows.csv"));
    EXPECT_FALSE(window->close());
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->FormatChanged());
    EXPECT_TRUE(fs::exists(Path("rows.csv")));
    EXPECT_EQ(watched.LastSaveRequest.FilterIndex, 0);
    EXPECT_EQ(Shown("Changes Not Saved"), 1);
    EXPECT_NE(DialogText("Changes Not Saved").find("A CSV file does not keep the report's layout: rows.csv"),
              std::string::npos)
        << DialogText("Changes Not Saved");
    if (keep) {
      // The next Save As starts at CSV; a report file keeps the layout.
      Dialogs.SetFileAnswer(Path("rows.pkr"));
      EXPECT_TRUE(window->close());
      EXPECT_EQ(watched.LastSaveRequest.FilterIndex, 1);
      EXPECT_EQ(watched.LastSaveRequest.FileName, "rows.csv");
      TIniMemo memo;
      memo.LoadFromText(ReadWholeFile(Path("rows.pkr")));
      EXPECT_FALSE(memo.ReadBool("Report", "Center Report", true));
    } else {
      Dialogs.SetMessageAnswer(mrNo);
      EXPECT_TRUE(window->close());
    }
    SettleEvents();
    EXPECT_FALSE(window);
  }
  Dialogs.SetMessageAnswer(mrNone);
}

// A format changed since opening (a centre header from the properties) asks
// to be saved on close, as a changed view does; a saved one does not.
TEST_F(ReportViewTest, AChangedFormatAsksToBeSavedOnClose) {
  AddRequests(3);
  auto view = View();
  TPrtImage* window = Open(*view);
  ASSERT_TRUE(window);
  EXPECT_FALSE(window->FormatChanged());
  window->ShowProperties();
  auto* centre = window->Properties()->Box(false, 1);
  ASSERT_TRUE(centre);
  centre->setPlainText("Quarterly list");
  ASSERT_TRUE(window->Properties()->Apply());
  EXPECT_TRUE(window->FormatChanged());
  Dialogs.ClearCalls();
  Dialogs.SetMessageAnswer(mrCancel);
  EXPECT_FALSE(window->close());
  EXPECT_EQ(Shown("Save Report"), 1);
  // Saved, it closes without asking.
  ASSERT_TRUE(window->SaveReportFile(Path("quarterly.pkr")));
  EXPECT_FALSE(window->FormatChanged());
  Dialogs.ClearCalls();
  QPointer<TPrtImage> closing = window;
  EXPECT_TRUE(window->close());
  EXPECT_EQ(Shown("Save Report"), 0);
  Dialogs.SetMessageAnswer(mrNone);
  // Opened again from the file, nothing has changed.
  SettleEvents();
  TPrtImage* reopened = OpenReportFile(Path("quarterly.pkr"));
  ASSERT_TRUE(reopened);
  EXPECT_FALSE(reopened->FormatChanged());
  EXPECT_EQ(reopened->Format().HeaderFooter.Header.Blocks[1].Lines, std::vector<std::string>{"Quarterly list"});
}

// Closing a changed report with Yes saves it; a save as CSV whose export is
// cancelled in its progress saved nothing, so the window stays open with
// the view still changed.
TEST_F(ReportViewTest, ACancelledCsvSaveWhileClosingKeepsTheWindowAndTheChange) {
  AddRequests(3);
  auto view = View();
  QPointer<TPrtImage> window = Open(*view);
  ASSERT_TRUE(window);
  window->ShowProperties();
  auto* centre = window->Properties()->Box(false, 1);
  ASSERT_TRUE(centre);
  centre->setPlainText("Quarterly list");
  ASSERT_TRUE(window->Properties()->Apply());
  ASSERT_TRUE(window->FormatChanged());
  struct TRestore {
    ~TRestore() { ExportProgressHook = nullptr; }
  } restore;
  int exports = 0;
  ExportProgressHook = [&exports](TProgressForm& progress) {
    ++exports;
    progress.CancelButton()->click();
  };
  const std::string csv = Path("quarterly.csv");
  Dialogs.ClearCalls();
  Dialogs.SetMessageAnswer(mrYes);
  Dialogs.SetFileAnswer(csv);
  const bool closed = window->close();
  Dialogs.SetMessageAnswer(mrNone);
  Dialogs.SetFileAnswer(std::nullopt);
  EXPECT_EQ(exports, 1);
  EXPECT_EQ(Shown("Save Report"), 2);   // the question, then the save dialog
  EXPECT_FALSE(closed);
  ASSERT_TRUE(window);
  EXPECT_TRUE(window->isVisible());
  EXPECT_TRUE(window->FormatChanged());
  EXPECT_FALSE(fs::exists(csv));
}

TEST_F(ReportViewTest, Screenshot) {
  if (!ScreenshotFolder()) GTEST_SKIP() << "set KESTRO_SCREENSHOT_DIR to save the screenshot";
  FillDemoData(Db(), 40);
  Host.Log->Open();
  Host.Log->Refresh();
  auto view = View();
  ShowOnly(*view, {fldID, fldTitle, fldStatus, fldOwner, fldPriority, fldReqType});
  ApplyFieldLabels(*view);
  SetTitle(view.get(), "Work requests by owner");
  view->Sorts().Add(fldOwner);
  view->SetSortOrFilter(true);
  TPrtImage* window = Open(*view);
  ASSERT_TRUE(window);
  window->Format().HeaderFooter.Footer.Blocks[1].Lines = {"Page <$page#> of <$#ofpages>"};
  window->Format().HeaderFooter.Header.Blocks[0].Lines = {"<$date>"};
  window->resize(900, 760);
  window->FitPage();
  SettleEvents();
  EXPECT_TRUE(SaveScreenshot(*window, "report_view.png"));
}

}   // namespace
