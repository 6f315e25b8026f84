// The files the views write: each of the kind its name says (an RTF save is
// RTF a word processor reads, read back here by a small reader of the
// format), the table template of a fresh install serving the crosstab's
// Send and HTML save (and a built-in one, told once, where an older server
// folder lacks it), and a full disk told at the first failed write of every
// file a view writes, with the system's reason, leaving no file.
#include "../../client/ClientFixture.h"
#include "SmallDisk.h"

#include "client/ClientServices.h"
#include "controls/Dialogs.h"
#include "controls/ModalDialogs.h"
#include "data/Crosstab.h"
#include "data/FilterTable.h"
#include "data/Globals.h"
#include "data/KestroDB.h"
#include "data/KestroSchema.h"
#include "data/MailInfo.h"
#include "platform/PrivateFolder.h"
#include "platform/RegistryIni.h"
#include "requests/RequestSave.h"
#include "views/CellList.h"
#include "views/ChartForm.h"
#include "views/CrossTabForm.h"
#include "views/PrintDetailForm.h"
#include "views/ReportForm.h"
#include "views/SMTPForm.h"
#include "views/ViewWindowServices.h"

#include <QAction>
#include <QPointer>
#include <QPrinterInfo>
#include <QProgressBar>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

namespace {

std::string ReadText(const std::string& fileName) {
  std::ifstream in(fileName, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// What a reader of Rich Text makes of a file, as far as these tests need:
// the document is one group opened by {\rtf1, its groups balance and it is
// 7-bit text; its text is what lies outside the font, colour and other
// tables, with \\, \{ and \} as their characters, \uN? as the character N
// (its stand-in skipped), \'hh as that byte of Windows-1252 and \par,
// \line and \tab as line breaks and tabs.
struct TRtfText {
  std::string Error;   // empty when the file is RTF
  std::string Text;    // UTF-8
};

TRtfText ReadRtfText(const std::string& rtf) {
  if (rtf.rfind("{\\rtf1", 0) != 0) return {"no {\\rtf1 at its start", {}};
  for (unsigned char c : rtf)
    if (c >= 0x80) return {"a byte above 7 bits", {}};
  QString text;
  std::vector<bool> skipped{false};
  int depth = 0;
  bool closed = false;
  size_t i = 0;
  auto add = [&](QChar c) {
    if (!skipped.back()) text += c;
  };
  while (i < rtf.size()) {
    const char c = rtf[i];
    if (closed) {
      if (!std::isspace(static_cast<unsigned char>(c))) return {"text after the document's group", {}};
      ++i;
      continue;
    }
    if (c == '{') {
      ++depth;
      skipped.push_back(skipped.back());
      ++i;
    } else if (c == '}') {
      --depth;
      skipped.pop_back();
      closed = depth == 0;
      ++i;
    } else if (c == '\r' || c == '\n') {
      ++i;
    } else if (c != '\\') {
      add(QChar(c));
      ++i;
    } else if (i + 1 >= rtf.size()) {
      return {"a backslash at the end", {}};
    } else if (const char next = rtf[i + 1]; next == '\\' || next == '{' || next == '}') {
      add(QChar(next));
      i += 2;
    } else if (next == '\'') {
      if (i + 3 >= rtf.size()) return {"a cut \\' escape", {}};
      const QByteArray byte = QByteArray::fromHex(QByteArray(rtf.data() + i + 2, 2));
      const QString decoded = QString::fromLatin1(byte);
      if (!decoded.isEmpty()) add(decoded[0]);
      i += 4;
    } else if (next == '*') {
      skipped.back() = true;
      i += 2;
    } else if (std::isalpha(static_cast<unsigned char>(next))) {
      size_t at = i + 1;
      std::string word;
      while (at < rtf.size() && std::isalpha(static_cast<unsigned char>(rtf[at]))) word += rtf[at++];
      std::string number;
      if (at < rtf.size() && (rtf[at] == '-' || std::isdigit(static_cast<unsigned char>(rtf[at])))) {
        number += rtf[at++];
        while (at < rtf.size() && std::isdigit(static_cast<unsigned char>(rtf[at]))) number += rtf[at++];
      }
      if (at < rtf.size() && rtf[at] == ' ') ++at;
      i = at;
      if (word == "fonttbl" || word == "colortbl" || word == "stylesheet" || word == "info") skipped.back() = true;
      if (word == "par" || word == "line") add('\n');
      if (word == "tab") add('\t');
      if (word == "u") {
        const int value = std::stoi(number);
        add(QChar(char16_t(value < 0 ? value + 65536 : value)));
        // The stand-in for readers without Unicode: one character or escape.
        if (i < rtf.size()) i += rtf[i] == '\\' && i + 1 < rtf.size() && rtf[i + 1] == '\'' ? 4 : 1;
      }
    } else {
      i += 2;   // another control symbol
    }
    if (depth < 0) return {"a group closed that was not open", {}};
  }
  if (!closed) return {"groups left open", {}};
  return {{}, text.toStdString()};
}

// The regular files below a folder, hidden ones too.
std::vector<std::string> FilesBelow(const std::string& folder) {
  std::vector<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (entry.is_regular_file()) files.push_back(entry.path().string());
  return files;
}

// A title with what every kind must escape: a backslash, braces and a
// character outside ASCII.
const char* const AwkwardTitle = "Drawings {for} C:\\plant \xe2\x82\xac";

class WrittenFilesTest : public ClientFixture {
 protected:
  TDataTestFolder Folder;
  TemplateInfoType SavedTemplates;
  std::string SavedTemplateDir;
  std::vector<std::string> SavedDefaultColumns;

  void SetUp() override {
    ClientFixture::SetUp();
    SavedTemplates = TemplateInfo;
    SavedTemplateDir = PrintTemplateDir;
    SavedDefaultColumns = DefaultColumns;
    DefaultColumns = {fldID, fldTitle, fldStatus, fldOwner};
    // The installed server folder's templates, as the program finds them.
    PrintTemplateDir = Installed.Server() + "/" + PrintTemplateFolder;
    SetPrivateUserFolder(Folder.Sub("private"));
    AppInfo.Registry = new TRegistryIni(Folder.File("user.ini"));
    if (!MailInfo) MailInfo = std::make_unique<TVeskMailInfo>();
    MailInfo->SetMailType(mtSMTP);
    Db().ExecSQL("UPDATE " + QuoteIdent(tblPeople) + " SET " + QuoteIdent(fldEmail) + " = ? WHERE " +
                     QuoteIdent(fldLoginID) + " = ?",
                 {std::string("admin@example.com"), std::string("ADMIN")});
    Host.PeopleTable->Refresh();
    // The detail tables of the installed templates, as the program maps
    // them.
    Host.Cache.SetTableMap(
        {"notes=" + LowerCase(tblLogCmt), "related=" + LowerCase(tblLogRel), "attach=" + LowerCase(tblLogAtt)});
    ListWindowCommands() = TListWindowCommands();
    InstallViewWindows();
  }
  void TearDown() override {
    CloseViewWindows();
    SettleEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ListWindowCommands() = TListWindowCommands();
    InstallViewServices(nullptr);
    RequestMailRunner = nullptr;
    SaveDetailDocument = nullptr;
    OpenViewFileHook = nullptr;
    TPrintViewForm::OnCreated = nullptr;
    TPrintViewForm::PrintPageHook = nullptr;
    TPrtImage::PrintPageHook = nullptr;
    ExportProgressHook = nullptr;
    TemplateInfo = SavedTemplates;
    PrintTemplateDir = SavedTemplateDir;
    DefaultColumns = SavedDefaultColumns;
    SetPrivateUserFolder({});
    Host.Log->Close();
    delete AppInfo.Registry;
    AppInfo.Registry = nullptr;
    ClientFixture::TearDown();
  }
  std::unique_ptr<TFilterTable> LogView(const std::string& title) {
    auto view = std::make_unique<TFilterTable>(&Db());
    view->SetTableName(tblLog);
    SetTitle(view.get(), title);
    view->Open();
    return view;
  }
  // A crosstab window of the requests by owner and status.
  QPointer<TCrossTabForm> OpenCrosstab(TFilterTable& view) {
    QPointer<TCrossTabForm> window = CreateCrossTabForm();
    window->OpenCrosstab(view, nullptr);
    SettleEvents();
    return window;
  }
  // The document the Send of a crosstab window hands the mail composer (the
  // composer cancelled), empty when none came.
  std::string SendCrosstab(TCrossTabForm& window) {
    std::string document;
    TScopedModalDriver driver([&](QDialog& dialog) {
      if (auto* composer = dynamic_cast<TSMTPForm*>(&dialog); composer && !composer->Attachments().Empty())
        document = ReadText(composer->Attachments()[0]);
      return int(mrCancel);
    });
    RunWindowDetail(window, dmMail, true);
    return document;
  }
};

// Every save of a view as text, RTF or HTML (Save As of a list window) is of
// the kind its name says, from the template of that kind where the template
// folder holds one and from a built-in layout of that kind where it does
// not, for the work requests and for another table alike; each escapes the
// title for its kind, and the RTF reads back as RTF.
TEST_F(WrittenFilesTest, EverySaveIsOfTheKindItsNameSays) {
  AddRequest(17, AwkwardTitle);
  Db().ExecSQL("INSERT INTO " + QuoteIdent(tblPriority) + " (" + QuoteIdent(fldPriority) + ", " +
                   QuoteIdent(fldInactive) + ") VALUES (?, 0)",
               {std::string(AwkwardTitle)});
  // A template folder that holds only a page template, and one that holds
  // only a text template.
  const std::string pageOnly = Folder.Sub("pageonly"), textOnly = Folder.Sub("textonly");
  fs::copy_file(PrintTemplateDir + "/Default.htm", pageOnly + "/Default.htm");
  fs::copy_file(PrintTemplateDir + "/Default.txt", textOnly + "/Default.txt");
  const std::string installed = PrintTemplateDir;
  struct TCase {
    const char* Table;
    const char* Templates;   // "installed", "pageonly", "textonly"
    int Type;                // the save dialog's type: 3 text, 4 RTF, 5 HTML
    const char* Extension;
  };
  const TCase cases[] = {
      {"Log", "installed", 3, ".txt"},      {"Log", "installed", 4, ".rtf"},      {"Log", "installed", 5, ".htm"},
      {"Log", "pageonly", 3, ".txt"},       {"Log", "pageonly", 4, ".rtf"},       {"Log", "textonly", 5, ".htm"},
      {"Priority", "installed", 3, ".txt"}, {"Priority", "installed", 4, ".rtf"}, {"Priority", "installed", 5, ".htm"},
  };
  int serial = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Table) + " " + c.Templates + " " + c.Extension);
    PrintTemplateDir = std::string(c.Templates) == "installed"  ? installed
                       : std::string(c.Templates) == "pageonly" ? pageOnly
                                                                : textOnly;
    TFilterTable view(&Db());
    view.SetTableName(std::string(c.Table) == "Log" ? tblLog : tblPriority);
    SetTitle(&view, "Saved");
    view.Open();
    const std::string file = Folder.File("saved" + std::to_string(++serial) + c.Extension);
    Dialogs.ClearCalls();
    EXPECT_EQ(ExportView(c.Type, file, view), exWritten);
    EXPECT_TRUE(Dialogs.Calls().empty()) << Dialogs.Calls()[0].Caption << ": " << Dialogs.Calls()[0].Text;
    const std::string text = ReadText(file);
    ASSERT_FALSE(text.empty());
    const bool rtf = text.rfind("{\\rtf", 0) == 0;
    const bool page = text.find("<html") != std::string::npos || text.find("<table") != std::string::npos;
    switch (c.Type) {
      case 3:
        EXPECT_FALSE(rtf || page) << text.substr(0, 200);
        EXPECT_NE(text.find(AwkwardTitle), std::string::npos) << text.substr(0, 400);
        break;
      case 4: {
        const TRtfText read = ReadRtfText(text);
        EXPECT_EQ(read.Error, "") << text.substr(0, 200);
        EXPECT_NE(read.Text.find(AwkwardTitle), std::string::npos) << read.Text.substr(0, 400);
        EXPECT_NE(text.find("\\{for\\} C:\\\\plant \\u8364?"), std::string::npos) << text.substr(0, 400);
        break;
      }
      default:
        EXPECT_TRUE(page && !rtf) << text.substr(0, 200);
        EXPECT_NE(text.find(AwkwardTitle), std::string::npos) << text.substr(0, 400);
    }
    // Nothing is left beside the file.
    for (const auto& entry : fs::directory_iterator(Folder.Path()))
      EXPECT_NE(entry.path().filename().string().rfind(".saved", 0), 0u) << entry.path();
  }
}

// A fresh install holds the table template its programs read: a crosstab's
// Send hands the composer a page of the crosstab's table, and its Save As
// HTML writes one, with no box on the way.
TEST_F(WrittenFilesTest, OnAFreshInstallACrosstabIsMailedAndSavedAsHtml) {
  EXPECT_EQ(ReadText(Installed.Server() + "/" + TableTemplateFileName), InstalledTemplateText(TableTemplateFileName));
  for (int id = 1; id <= 6; ++id) AddRequest(id, "Request " + std::to_string(id), id % 2 ? "Open" : "Closed");
  auto view = LogView("All Requests");
  QPointer<TCrossTabForm> window = OpenCrosstab(*view);
  ASSERT_TRUE(window && window->Crosstab() && window->Crosstab()->Active());
  const std::string mailed = SendCrosstab(*window);
  EXPECT_NE(mailed.find("<table"), std::string::npos) << mailed.substr(0, 400);
  EXPECT_NE(mailed.find("Totals"), std::string::npos) << mailed.substr(0, 400);
  const std::string file = Folder.File("crosstab.htm");
  Dialogs.SetFileAnswer(file);
  EXPECT_TRUE(window->SaveAsClick());
  const std::string saved = ReadText(file);
  EXPECT_NE(saved.find("<table"), std::string::npos) << saved.substr(0, 400);
  EXPECT_NE(saved.find("Totals"), std::string::npos) << saved.substr(0, 400);
  std::vector<std::string> boxes;
  for (const auto& call : Dialogs.Calls())
    if (call.Dialog == "MessageBox") boxes.push_back(call.Caption + ": " + call.Text);
  EXPECT_EQ(boxes, std::vector<std::string>{});
}

// A server folder installed before the install wrote the table template
// keeps working: the built-in table template takes its place, and a box of
// its own caption says once what is missing and what to do.
TEST_F(WrittenFilesTest, AServerFolderWithoutTheTableTemplateUsesTheBuiltInOneAndSaysWhatToDo) {
  const std::string table = Installed.Server() + "/" + TableTemplateFileName;
  fs::remove(table);
  for (int id = 1; id <= 6; ++id) AddRequest(id, "Request " + std::to_string(id), id % 2 ? "Open" : "Closed");
  auto view = LogView("All Requests");
  QPointer<TCrossTabForm> window = OpenCrosstab(*view);
  ASSERT_TRUE(window && window->Crosstab() && window->Crosstab()->Active());
  const std::string mailed = SendCrosstab(*window);
  EXPECT_NE(mailed.find("<table"), std::string::npos) << mailed.substr(0, 400);
  EXPECT_NE(mailed.find("Totals"), std::string::npos) << mailed.substr(0, 400);
  ASSERT_EQ(Shown("Table Template Missing"), 1);
  const std::string text = DialogText("Table Template Missing");
  for (const std::string& part :
       {table, std::string("built-in"), std::string(TableTemplateFileName), "server folder " + Installed.Server()})
    EXPECT_NE(text.find(part), std::string::npos) << part << " in: " << text;
  // Said once: the save as HTML goes through the built-in one silently.
  const std::string file = Folder.File("crosstab.htm");
  Dialogs.SetFileAnswer(file);
  EXPECT_TRUE(window->SaveAsClick());
  EXPECT_NE(ReadText(file).find("Totals"), std::string::npos);
  EXPECT_EQ(Shown("Table Template Missing"), 1);
  for (const auto& call : Dialogs.Calls()) EXPECT_NE(call.Caption, AppTitle) << call.Text;
  EXPECT_FALSE(fs::exists(table)) << "nothing is written into the server folder";
}

// A disk that fills under every file a view writes: the PDF of a report,
// of the Detail view and of a chart, the CSV, text, RTF and HTML saves of a
// list, the document of a Detail view of every record and that of a Send,
// and a chart's picture. Each stops
// at the first write that failed, says so in its own box with the file and
// the system's reason, and leaves no file, whole or hidden.
TEST_F(WrittenFilesTest, AFullDiskIsToldAtTheFirstFailedWriteOfEveryFileAViewWrites) {
  const bool noPrinter = QPrinterInfo::availablePrinters().isEmpty();
  constexpr int Requests = 3000;
  Db().ExecSQL("BEGIN");
  for (int id = 1; id <= Requests; ++id) AddRequest(id, "A request of some length, number " + std::to_string(id));
  Db().ExecSQL("COMMIT");
  Host.Log->Open();
  TemplateInfo.PrintTemplate = TemplateInfo.MailTemplate = "Default.txt";
  TemplateInfo.MailAttach = false;
  Dialogs.SetMessageAnswer(mrYes);   // "Large Report", "Confirm Print": go on
  enum TKind { kReportPdf, kDetailPdf, kCsv, kText, kRtf, kHtml, kDetailDocument, kSendDocument, kChartPdf, kChartGif };
  struct TCase {
    TKind Kind;
    const char* Name;
    const char* File;      // on the small disk; none: the private folder is there
    const char* Caption;   // the box that tells it
    int64_t Disk;          // the disk's bytes: less than one page or picture of a chart
  };
  const TCase cases[] = {
      {kReportPdf, "report PDF", "report.pdf", "Cannot Print Report", 16 * 1024},
      {kDetailPdf, "Detail PDF", "detail.pdf", TPrintViewForm::PrintFailedCaption, 16 * 1024},
      {kCsv, "CSV", "rows.csv", "Cannot Save List", 16 * 1024},
      {kText, "text", "rows.txt", "Cannot Save List", 16 * 1024},
      {kRtf, "RTF", "rows.rtf", "Cannot Save List", 16 * 1024},
      {kHtml, "HTML", "rows.htm", "Cannot Save List", 16 * 1024},
      {kDetailDocument, "Detail document", "", TPrintViewForm::ShowFailedCaption, 16 * 1024},
      {kSendDocument, "Send document", "", "Mail Not Sent", 16 * 1024},
      {kChartPdf, "chart PDF", "chart.pdf", "Print", 4 * 1024},
      {kChartGif, "chart GIF", "chart.gif", "Cannot Save Chart", 4 * 1024},
  };
  const std::string reason = std::strerror(ENOSPC);
  auto view = LogView("Many");
  // The columns of a report that fits its page.
  for (int i = 0; i < view->FieldCount(); ++i) {
    const std::string name = view->Fields(i).FieldName();
    view->Fields(i).SetVisible(name == fldID || name == fldTitle || name == fldStatus);
  }
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    if ((c.Kind == kReportPdf || c.Kind == kDetailPdf || c.Kind == kChartPdf) && !noPrinter) continue;
    // A shown Detail view of every record, its document off the small disk.
    QPointer<TPrintViewForm> shown;
    if (c.Kind == kDetailPdf) {
      shown = RunDetailView(*Host.Log, {}, {}, "All", nullptr, dfPrintView, dmShow, {});
      for (int i = 0; i < 4000 && shown && !shown->Paged(); ++i) QTest::qWait(5);
      ASSERT_TRUE(shown && shown->Paged());
    }
    QPointer<TListViewForm> list;
    if (c.Kind >= kCsv && c.Kind <= kHtml) {
      list = CreateListViewForm();
      list->OpenList(*view, "Many", nullptr);
      SettleEvents();
    }
    QPointer<TChartForm> chart;
    if (c.Kind == kChartPdf || c.Kind == kChartGif) {
      chart = CreateChartForm();
      chart->OpenChartView(*view, nullptr);
      SettleEvents();
    }
    TSmallDisk disk(Folder.File("small" + std::to_string(int(c.Kind))), c.Disk);
    const std::string file = *c.File ? disk.File(c.File) : std::string();
    if (!*c.File) SetPrivateUserFolder(disk.File("private"));
    // How far each got: records built, rows saved or pages printed, of all.
    int done = 0, total = Requests;
    TPrintViewForm::OnCreated = [&](TPrintViewForm& form) { form.OnGenerated = [&](int records) { done = records; }; };
    ExportProgressHook = [&](TProgressForm& progress) {
      QObject::connect(progress.Gauge(), &QProgressBar::valueChanged, [&](int value) { done = value; });
    };
    TPrtImage::PrintPageHook = [&](TPrtImage& window, int page) {
      done = page;
      total = window.PageCount();
    };
    // A sheet of the Detail view's text document holds at most ten records.
    TPrintViewForm::PrintPageHook = [&](TPrintViewForm&, int sheet) {
      done = sheet;
      total = Requests / 10;
    };
    Dialogs.ClearCalls();
    Dialogs.SetFileAnswer(file);
    switch (c.Kind) {
      case kReportPdf:
        EXPECT_EQ(OpenReportView(*view, "Many", nullptr, 1, false), nullptr);
        break;
      case kDetailPdf:
        shown->findChild<QAction*>("PrintBtn")->trigger();
        break;
      case kCsv:
      case kText:
      case kRtf:
      case kHtml:
        EXPECT_FALSE(list->SaveAsClick());
        break;
      case kDetailDocument: {
        QPointer<TPrintViewForm> form = RunDetailView(*Host.Log, {}, {}, "All", nullptr, dfPrintView, dmShow, {});
        EXPECT_TRUE(QTest::qWaitFor([&] { return !form; }, 20000)) << "the window closes";
        break;
      }
      case kSendDocument:
        EXPECT_THROW(RunDetailView(*Host.Log, {}, {}, "All", nullptr, dfPrintView, dmMail, {}), EAbort);
        break;
      case kChartPdf:
        chart->PrintClick();
        break;
      case kChartGif:
        EXPECT_FALSE(chart->SaveAsClick());
        break;
    }
    SettleEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    if (!chart) {   // a chart is one page or picture
      EXPECT_GT(done, 0);
      EXPECT_LT(done * 4, total) << "went on after the disk was full: " << done << " of " << total;
    }
    ASSERT_EQ(Shown(c.Caption), 1);
    const std::string told = DialogText(c.Caption);
    EXPECT_NE(told.find(*c.File ? file : disk.File("private")), std::string::npos) << told;
    EXPECT_NE(told.find(reason), std::string::npos) << told;
    EXPECT_EQ(told.find("Unknown error"), std::string::npos) << told;
    // One box, the one of its caption: not the program's.
    for (const auto& call : Dialogs.Calls()) EXPECT_NE(call.Caption, AppTitle) << call.Text;
    if (shown) delete shown.data();
    if (list) delete list.data();
    if (chart) delete chart.data();
    SettleEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(FilesBelow(disk.File("")), std::vector<std::string>{});
    SetPrivateUserFolder(Folder.Sub("private"));
  }
  Dialogs.SetMessageAnswer(mrNone);
}

}   // namespace
