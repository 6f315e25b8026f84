// The Detail view over a newly installed database: each mode of RunDetailView
// through the recording dialog service, the documents it shows, prints,
// saves, copies, opens and mails, the pictures it lets in, and the "Large
// Report" question.
#include "../../client/ClientFixture.h"
#include "../../data/SmtpTestServer.h"
#include "../../Screenshots.h"
#include "SmallDisk.h"

#include "client/ClientServices.h"
#include "client/LookupForm.h"
#include "controls/Dialogs.h"
#include "controls/RecipientBox.h"
#include "controls/RuleControl.h"
#include "data/DemoData.h"
#include "data/Email.h"
#include "data/MailInfo.h"
#include "data/MailQueue.h"
#include "data/VeskNotify.h"
#include "platform/PrivateFolder.h"
#include "requests/RequestSave.h"
#include "views/MailUtil.h"
#include "views/PrintDetailForm.h"
#include "views/SMTPForm.h"
#include "views/ViewWindowServices.h"

#include <QAction>
#include <QClipboard>
#include <QPointer>
#include <QPushButton>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPrinterInfo>
#include <QRegularExpression>
#include <QTextEdit>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>
#include <tuple>

#include <sys/resource.h>

namespace {

namespace fs = std::filesystem;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteFile(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// The text of a PDF file as pdftotext reads it; empty without pdftotext.
std::string PdfText(const std::string& pdf) {
  const std::string out = pdf + ".txt";
  if (RunTestProgram({"/usr/bin/pdftotext", "-layout", pdf, out}) != 0) return {};
  return ReadFile(out);
}

// A Simple MAPI provider that keeps the files of each mail it is given, read
// while the mail is sent.
std::vector<std::pair<std::string, std::string>> MapiFiles;   // file name, content

MAPI_ULONG MapiLogon(uintptr_t, char*, char*, MAPI_ULONG, MAPI_ULONG, MAPI_LHANDLE* session) {
  *session = 7;
  return SUCCESS_SUCCESS;
}
MAPI_ULONG MapiLogoff(MAPI_LHANDLE, uintptr_t, MAPI_ULONG, MAPI_ULONG) { return SUCCESS_SUCCESS; }
MAPI_ULONG MapiResolve(MAPI_LHANDLE, uintptr_t, char*, MAPI_ULONG, MAPI_ULONG, MapiRecipDesc**) {
  return MAPI_E_UNKNOWN_RECIPIENT;
}
MAPI_ULONG MapiFree(void*) { return SUCCESS_SUCCESS; }
MAPI_ULONG MapiSend(MAPI_LHANDLE, uintptr_t, MapiMessage* message, MAPI_ULONG, MAPI_ULONG) {
  for (MAPI_ULONG i = 0; i < message->nFileCount; ++i) {
    const std::string path = message->lpFiles[i].lpszPathName;
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    MapiFiles.emplace_back(path, text.str());
  }
  return SUCCESS_SUCCESS;
}

class DetailViewTest : public ClientFixture {
 protected:
  TDataTestFolder Folder;
  std::string Templates;
  TemplateInfoType SavedTemplates;
  std::string SavedTemplateDir;

  void SetUp() override {
    ClientFixture::SetUp();
    SavedTemplates = TemplateInfo;
    SavedTemplateDir = PrintTemplateDir;
    Templates = Folder.Sub("Template/Print");
    PrintTemplateDir = Templates;
    SetPrivateUserFolder(Folder.Sub("private"));
    if (!MailInfo) MailInfo = std::make_unique<TVeskMailInfo>();
    MailInfo->SetMailType(mtSMTP);
    MailInfo->SetNotifyType(mtSMTP);
    // Templates end with two lines of their own after the tags.
    WriteFile(Templates + "/Default.htm",
              "<html>\n<body>\n<h1>[_ID] [_Title]</h1>\n<p>[_Title!label]: [_Title]</p>\n</body>\n</html>\n");
    WriteFile(Templates + "/Default.txt", "Detail\nRequest [_ID]\nTitle: [_Title]\nEnd\n\n\n");
    Host.Log->Open();
  }
  void TearDown() override {
    TemplateInfo = SavedTemplates;
    PrintTemplateDir = SavedTemplateDir;
    SetPrivateUserFolder({});
    OpenDocumentHook = [](const std::string&) { return false; };
    ClientFixture::TearDown();
  }
  std::vector<std::string> Captions() const {
    std::vector<std::string> captions;
    for (const TDialogCall& call : Dialogs.Calls()) captions.push_back(call.Dialog + ":" + call.Caption);
    return captions;
  }
  bool Asked(const std::string& caption) const {
    for (const TDialogCall& call : Dialogs.Calls())
      if (call.Caption == caption) return true;
    return false;
  }
  // Sends a notification with the subject's prefix to owner@example.com over
  // the Log's current request, as a save does; the view services are taken
  // out again whatever the sending raised.
  void SendNotification(const std::string& subject, const std::vector<std::string>& more = {}) {
    InstallViewWindows();
    struct TUninstall {
      ~TUninstall() {
        InstallViewServices(nullptr);
        RequestMailRunner = nullptr;
        SaveDetailDocument = nullptr;
      }
    } uninstall;
    TVeskNotifyList list;
    list.SetTable(Host.Log.get());
    InstallRequestMailSender(list, Host.PeopleTable.get(), "kestro@example.com");
    TVeskNotify rule;
    rule.SetSubject(subject);
    rule.Addresses().Add("owner@example.com");
    for (const std::string& address : more) rule.Addresses().Add(address);
    list.SendMail(rule);
  }
  // Gives the logged-in ADMIN a mail address (none: takes it away).
  void SetAdminAddress(const std::string& address) {
    Db().ExecSQL("UPDATE " + QuoteIdent(tblPeople) + " SET " + QuoteIdent(fldEmail) + " = ? WHERE " +
                     QuoteIdent(fldLoginID) + " = ?",
                 {address.empty() ? TValue() : TValue(address), std::string("ADMIN")});
    Host.PeopleTable->Refresh();
  }
  // Shows request id in the Detail view and waits for the generation.
  TPrintViewForm* Show(const std::string& id, int flags) {
    TPrintViewForm* form = RunDetailView(*Host.Log, {}, id, id + "  title", nullptr, flags, dmShow, {});
    if (!form) return nullptr;
    (void)QTest::qWaitFor([&] { return !form->PrintDetail().Lines.Empty(); }, 10000);
    return form;
  }
  // Shows every one of 250 requests with the text template and waits until
  // the document shows a page at a time; onCreated sees the window before it
  // generates.
  // Requests 1 to 250 for the text template, several pages of them, with
  // "Large Report" answered Yes.
  void AddPagesOfRequests() {
    TemplateInfo.PrintTemplate = "Default.txt";
    for (int id = 1; id <= 250; ++id) AddRequest(id, "Req" + std::to_string(id) + "x");
    Host.Log->Refresh();
    Dialogs.SetMessageAnswer(mrYes);
  }
  QPointer<TPrintViewForm> ShowEveryRecord(std::function<void(TPrintViewForm&)> onCreated = nullptr) {
    auto previous = TPrintViewForm::OnCreated;
    TPrintViewForm::OnCreated = std::move(onCreated);
    QPointer<TPrintViewForm> form = RunDetailView(*Host.Log, {}, {}, "All Open", nullptr, dfPrintView, dmShow, {});
    TPrintViewForm::OnCreated = previous;
    for (int i = 0; i < 2000 && form && !form->Paged(); ++i) QTest::qWait(5);
    return form;
  }
};

TEST_F(DetailViewTest, BuiltInLayoutIsShownThroughTheRtfReader) {
  AddRequest(17, "Drawings {for} C:\\plant \xe2\x82\xac");
  std::unique_ptr<TPrintViewForm> form(Show("17", 0));
  ASSERT_TRUE(form);
  const QString text = form->RichEdit()->toPlainText();
  EXPECT_FALSE(form->RichEdit()->isHidden());
  EXPECT_TRUE(form->HTMLViewer()->isHidden());
  EXPECT_TRUE(text.contains("17  title")) << text.toStdString();
  // The value arrives whole: braces, backslash and the euro sign.
  EXPECT_TRUE(text.contains(QString::fromUtf8("Drawings {for} C:\\plant \xe2\x82\xac"))) << text.toStdString();
  EXPECT_FALSE(text.contains("\\par")) << text.toStdString();
  EXPECT_EQ(form->windowTitle(), "17  title - Detail");
  EXPECT_TRUE(form->TemplatePanel()->isHidden());
}

TEST_F(DetailViewTest, HandMadeRtfTemplateInPrintView) {
  AddRequest(21, "Pump");
  WriteFile(Templates + "/Report.rtf",
            "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\fswiss Arial;}}{\\colortbl;\\red255\\green0\\blue0;}\r\n"
            "\\pard\\li720\\fi-720\\tx720\\plain\\b [_Title!label]\\b0\\tab {\\cf1 [_Title]}\\par\r\n"
            "Caf\\'e9 {\\*\\ignored secret}\\unknownword kept\\line next\\par\r\n"
            "\r\n"
            "}\r\n");
  TemplateInfo.PrintTemplate = "Report.rtf";
  std::unique_ptr<TPrintViewForm> form(Show("21", dfPrintView));
  ASSERT_TRUE(form);
  EXPECT_FALSE(form->TemplatePanel()->isHidden());
  EXPECT_EQ(form->TemplateList()->currentText(), "Report.rtf");
  const QString text = form->RichEdit()->toPlainText();
  EXPECT_TRUE(text.contains("\tPump")) << text.toStdString();
  const QString raw = form->RichEdit()->document()->toRawText();
  EXPECT_TRUE(raw.contains(QString::fromUtf8("Café kept") + QChar::LineSeparator + "next")) << text.toStdString();
  EXPECT_FALSE(text.contains("secret"));
  QTextCursor pump = form->RichEdit()->document()->find("Pump");
  QTextCursor at(form->RichEdit()->document());
  at.setPosition(pump.selectionStart() + 1);
  EXPECT_EQ(at.charFormat().foreground().color(), QColor(255, 0, 0));
  // Choosing another template generates again.
  form->TemplateList()->setCurrentIndex(form->TemplateList()->findText("Default.txt"));
  EXPECT_TRUE(form->RichEdit()->toPlainText().contains("Title: Pump")) << form->RichEdit()->toPlainText().toStdString();
}

TEST_F(DetailViewTest, MissingConfiguredTemplateFallsBackToTheDefaultOfItsKind) {
  AddRequest(22, "Valve");
  TemplateInfo.PrintTemplate = "Gone.txt";
  std::unique_ptr<TPrintViewForm> form(Show("22", dfPrintView));
  ASSERT_TRUE(form);
  EXPECT_EQ(form->TemplateList()->currentText(), "Default.txt");
}

TEST_F(DetailViewTest, SaveAsksForTheFileAndWritesTheDocument) {
  AddRequest(30, "Boiler");
  TemplateInfo.PrintTemplate = "Default.txt";
  const std::string target = Folder.File("saved");
  Dialogs.SetFileAnswer(target);
  EXPECT_EQ(RunDetailView(*Host.Log, {}, "30", "30  Boiler", nullptr, dfPrintView, dmSave, {}), nullptr);
  EXPECT_EQ(Captions(), std::vector<std::string>{"SaveFile:Save File"});
  EXPECT_NE(ReadFile(target + ".txt").find("Request 30\r\nTitle: Boiler\r\n"), std::string::npos);
}

// The save dialog's filter of an HTML document, read as a file dialog reads
// it (the patterns in its last brackets, separated by blanks), lists both
// .htm and .html files.
TEST_F(DetailViewTest, TheHtmlSaveFilterListsHtmAndHtmlFiles) {
  struct TFilterRecorder : TNullDialogService {
    std::string Filter;
    int Index = -1;
    std::optional<std::string> SaveFileName(const TFileDialogRequest& request) override {
      Filter = request.Filter;
      Index = request.FilterIndex;
      return TNullDialogService::SaveFileName(request);
    }
  } recorder;
  InstallDialogService(&recorder);
  AddRequest(32, "Furnace");
  TemplateInfo.PrintTemplate = "Default.htm";
  RunDetailView(*Host.Log, {}, "32", "32  Furnace", nullptr, dfPrintView, dmSave, {});
  InstallDialogService(&Dialogs);
  const QString html = QString::fromStdString(FilterEntries(recorder.Filter).at(2));
  const QRegularExpressionMatch brackets = QRegularExpression(R"(\(([^()]*)\)\s*$)").match(html);
  ASSERT_TRUE(brackets.hasMatch()) << recorder.Filter;
  auto listed = [&](const QString& name) {
    for (const QString& pattern : brackets.captured(1).split(' ', Qt::SkipEmptyParts))
      if (QRegularExpression::fromWildcard(pattern, Qt::CaseInsensitive).match(name).hasMatch()) return true;
    return false;
  };
  EXPECT_TRUE(listed("page.htm")) << recorder.Filter;
  EXPECT_TRUE(listed("page.html")) << recorder.Filter;
  EXPECT_FALSE(listed("page.txt")) << recorder.Filter;
  EXPECT_EQ(recorder.Filter,
            "Text Files (*.txt);;RTF Files (*.rtf);;HTML Files (*.htm *.html);;PDF Files (*.pdf)");
  EXPECT_EQ(recorder.Index, 2) << "the shown kind is chosen first";
}

// The Detail view's Save writes the kind the file's name says, whatever
// kind the window shows: HTML, RTF, text or PDF.
TEST_F(DetailViewTest, SaveWritesTheKindTheNameSays) {
  AddRequest(33, "Pump");
  WriteFile(Templates + "/Default.rtf", "{\\rtf1\\ansi\r\nRequest [_ID] Title: [_Title]\\par\r\n\r\n}\r\n");
  for (const char* shown : {"Default.htm", "Default.rtf"}) {
    SCOPED_TRACE(shown);
    TemplateInfo.PrintTemplate = shown;
    std::unique_ptr<TPrintViewForm> form(Show("33", dfPrintView));
    ASSERT_TRUE(form);
    struct TCase {
      const char* Name;
      const char* Begins;   // the first bytes of a file of that kind
      const char* Holds;
    };
    for (const TCase& c : {TCase{"dv1.rtf", "{\\rtf", "Pump"}, TCase{"dv2.txt", "Detail", "Title: Pump"},
                           TCase{"dv3.htm", "<html", "33 Pump"}, TCase{"dv4.pdf", "%PDF", ""}}) {
      SCOPED_TRACE(c.Name);
      const std::string target = Folder.File(std::string(shown) + "-" + c.Name);
      Dialogs.SetFileAnswer(target);
      ASSERT_TRUE(form->SaveToFile());
      const std::string saved = ReadFile(target);
      EXPECT_EQ(saved.rfind(c.Begins, 0), 0u) << saved.substr(0, 80);
      EXPECT_NE(saved.find(c.Holds), std::string::npos) << saved.substr(0, 200);
      if (std::string(c.Name) != "dv3.htm") {
        EXPECT_EQ(saved.find("<html"), std::string::npos);
      }
    }
  }
}

TEST_F(DetailViewTest, SaveToATargetPicksTheTemplateOfItsKind) {
  AddRequest(31, "Chiller");
  const std::string target = Folder.File("export.txt");
  TemplateInfo.TextTemplate = "Default.txt";
  RunDetailView(*Host.Log, {}, "31", "31  Chiller", nullptr, dfPrintView, dmSave, target);
  EXPECT_TRUE(Dialogs.Calls().empty());
  EXPECT_NE(ReadFile(target).find("Request 31\r\nTitle: Chiller\r\n"), std::string::npos);
}

TEST_F(DetailViewTest, PrintWithoutAPrinterWritesAPdf) {
  if (!QPrinterInfo::availablePrinters().isEmpty()) GTEST_SKIP() << "a printer is installed";
  if (access("/usr/bin/pdftotext", X_OK) != 0) GTEST_SKIP() << "pdftotext (poppler-utils) is missing";
  AddRequest(40, "Conveyor belt");
  const std::string pdf = Folder.File("print.pdf");
  Dialogs.SetFileAnswer(pdf);
  for (const char* name : {"Default.htm", "Default.txt"}) {
    SCOPED_TRACE(name);
    TemplateInfo.PrintTemplate = name;
    fs::remove(pdf);
    Dialogs.ClearCalls();
    RunDetailView(*Host.Log, {}, "40", "40  Conveyor belt", nullptr, dfPrintView, dmPrint, {});
    EXPECT_EQ(Captions(), std::vector<std::string>{"SaveFile:Print to File"});
    EXPECT_NE(PdfText(pdf).find("Conveyor belt"), std::string::npos) << PdfText(pdf);
  }
}

TEST_F(DetailViewTest, ClipboardTakesTheDocument) {
  AddRequest(50, "Lathe");
  QApplication::clipboard()->clear();
  RunDetailView(*Host.Log, {}, "50", "50  Lathe", nullptr, dfPrintView, dmClipboard, "Log50");
  EXPECT_TRUE(QApplication::clipboard()->text().contains("50 Lathe"))
      << QApplication::clipboard()->text().toStdString();
}

TEST_F(DetailViewTest, ApplicationGetsTheWholeNameInAFreshPrivateFolder) {
  AddRequest(1234567, "Crane");
  std::string opened;
  OpenDocumentHook = [&](const std::string& file) {
    opened = file;
    return true;
  };
  RunDetailView(*Host.Log, {}, "1234567", "t", nullptr, dfPrintView, dmApplication, "Log1234567");
  ASSERT_FALSE(opened.empty());
  EXPECT_EQ(fs::path(opened).filename(), "Log1234567.htm");
  const std::string tmp = PrivateTempFolder();
  EXPECT_EQ(fs::path(opened).parent_path().parent_path(), fs::path(tmp));
  EXPECT_NE(ReadFile(opened).find("1234567 Crane"), std::string::npos);
}

TEST_F(DetailViewTest, LargeReportAsksAbove200Records) {
  TemplateInfo.TextTemplate = "Default.txt";
  struct TCase {
    int Records;
    bool Asked;
  };
  int next = 1;
  for (const TCase c : {TCase{200, false}, TCase{201, true}}) {
    SCOPED_TRACE(c.Records);
    while (next <= c.Records) AddRequest(next++, "R");
    Host.Log->Refresh();
    Dialogs.ClearCalls();
    const std::string target = Folder.File("all" + std::to_string(c.Records) + ".txt");
    // The null service answers No: the report stops silently.
    RunDetailView(*Host.Log, {}, {}, "All", nullptr, dfPrintView, dmSave, target);
    EXPECT_EQ(Asked("Large Report"), c.Asked);
    EXPECT_EQ(fs::exists(target), !c.Asked);
  }
  const std::vector<TDialogCall> calls = Dialogs.Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].Text, "You have selected 201 Records.\r\rDo you wish to continue?");
}

// Every record shown: the document is made with progress into a file and
// shown a page of records at a time, the page bar moving between pages; Save
// writes every record, Print prints every page; the window is in front.
TEST_F(DetailViewTest, EveryRecordShowsAPageAtATime) {
  AddPagesOfRequests();
  // The progress is watched from before the generation starts.
  int progressMaximum = 0;
  auto previous = TPrintViewForm::OnCreated;
  TPrintViewForm::OnCreated = [&](TPrintViewForm& created) {
    created.OnGenerated = [&progressMaximum, form = &created](int) {
      if (form->GenerationProgress()) progressMaximum = form->GenerationProgress()->Maximum();
    };
  };
  QPointer<TPrintViewForm> form = RunDetailView(*Host.Log, {}, {}, "All", nullptr, dfPrintView, dmShow, {});
  TPrintViewForm::OnCreated = previous;
  ASSERT_TRUE(form);
  // The window that asked takes the focus back meanwhile (as after the
  // "Large Report" question): the document still comes up in front.
  QWidget asker;
  asker.show();
  asker.activateWindow();
  QApplication::processEvents();
  ASSERT_TRUE(asker.isActiveWindow());
  for (int i = 0; i < 2000 && form && !form->Paged(); ++i) QTest::qWait(5);
  ASSERT_TRUE(form && form->Paged());
  EXPECT_EQ(progressMaximum, 250);
  EXPECT_FALSE(form->GenerationProgress());
  EXPECT_TRUE(QTest::qWaitFor([&] { return form->isActiveWindow(); }, 5000));
  ASSERT_EQ(form->PageCount(), 3);
  EXPECT_TRUE(form->PageBar()->isVisible());
  struct TPage {
    const char* Action;
    const char* Label;
    int First, Last;
  };
  for (const TPage& page : {TPage{"", "Page 1 of 3: records 1 to 100 of 250", 1, 100},
                            TPage{"NextPage", "Page 2 of 3: records 101 to 200 of 250", 101, 200},
                            TPage{"LastPage", "Page 3 of 3: records 201 to 250 of 250", 201, 250},
                            TPage{"FirstPage", "Page 1 of 3: records 1 to 100 of 250", 1, 100}}) {
    SCOPED_TRACE(page.Label);
    if (*page.Action) form->findChild<QAction*>(page.Action)->trigger();
    EXPECT_EQ(form->PageLabel()->text().toStdString(), page.Label);
    const QString text = form->RichEdit()->toPlainText();
    for (int id : {page.First - 1, page.First, page.Last, page.Last + 1})
      EXPECT_EQ(text.contains(QString("Req%1x").arg(id)), id >= page.First && id <= page.Last) << id;
  }
  const std::string target = Folder.File("every.txt");
  ASSERT_TRUE(form->SaveToFile(target));
  const std::string saved = ReadFile(target);
  for (int id : {1, 100, 101, 250}) EXPECT_NE(saved.find("Title: Req" + std::to_string(id) + "x\r\n"), std::string::npos);
  if (QPrinterInfo::availablePrinters().isEmpty()) {
    const std::string pdf = Folder.File("every.pdf");
    Dialogs.SetFileAnswer(pdf);
    ASSERT_TRUE(form->Print());
    const std::string printed = PdfText(pdf);
    if (!printed.empty()) {
      for (int id : {1, 150, 250}) EXPECT_NE(printed.find("Req" + std::to_string(id) + "x"), std::string::npos) << id;
    }
  }
  const std::string file = form->DocumentFile();
  EXPECT_TRUE(fs::exists(file));
  form->close();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(form);
  EXPECT_FALSE(fs::exists(file));
  Dialogs.SetMessageAnswer(mrNone);
}

// Cancel in the progress of a report of every record stops it: a shown
// report closes its window, a saved one writes nothing.
TEST_F(DetailViewTest, CancelStopsAReportOfEveryRecord) {
  TemplateInfo.PrintTemplate = "Default.txt";
  TemplateInfo.TextTemplate = "Default.txt";
  for (int id = 1; id <= 250; ++id) AddRequest(id, "R");
  Host.Log->Refresh();
  Dialogs.SetMessageAnswer(mrYes);
  int stoppedAt = 0;
  auto cancelAt50 = [&](TPrintViewForm& form) {
    form.OnGenerated = [&form, &stoppedAt](int done) {
      stoppedAt = done;
      if (done == 50 && form.GenerationProgress()) form.GenerationProgress()->CancelButton()->click();
    };
  };
  // Cancel is clicked from the progress of a window made to be watched from
  // the start.
  auto previous = TPrintViewForm::OnCreated;
  TPrintViewForm::OnCreated = cancelAt50;
  QPointer<TPrintViewForm> form = RunDetailView(*Host.Log, {}, {}, "All", nullptr, dfPrintView, dmShow, {});
  ASSERT_TRUE(form);
  for (int i = 0; i < 2000 && form; ++i) QTest::qWait(5);
  EXPECT_FALSE(form);
  EXPECT_EQ(stoppedAt, 50);

  // Saved: the generation stops and nothing is written.
  const std::string target = Folder.File("cancelled.txt");
  stoppedAt = 0;
  RunDetailView(*Host.Log, {}, {}, "All", nullptr, dfPrintView, dmSave, target);
  TPrintViewForm::OnCreated = previous;
  EXPECT_EQ(stoppedAt, 50);
  EXPECT_FALSE(fs::exists(target));
  Dialogs.SetMessageAnswer(mrNone);
}

// The document of a mail of every record is built in a window that counts
// the records done of all as it goes (it moves twenty times a second, so a
// record that takes long is followed by the count at once) and says that
// its Cancel stops the mail.
TEST_F(DetailViewTest, TheBuildOfAMailCountsItsRecordsAndSaysCancelStopsTheMail) {
  TemplateInfo.MailTemplate = "Default.txt";
  TemplateInfo.MailAttach = false;
  SetAdminAddress("admin@example.com");
  for (int id = 1; id <= 250; ++id) AddRequest(id, "R");
  Host.Log->Refresh();
  Dialogs.SetMessageAnswer(mrYes);
  std::vector<std::string> texts;
  std::string note;
  auto previous = TPrintViewForm::OnCreated;
  TPrintViewForm::OnCreated = [&](TPrintViewForm& created) {
    created.OnGenerated = [&, window = &created](int done) {
      TProgressForm* progress = window->GenerationProgress();
      if (!progress) return;
      // A record that takes a while: the next one moves the window.
      if (done == 100) std::this_thread::sleep_for(std::chrono::milliseconds(120));
      if (done == 0 || done == 101) {
        texts.push_back(progress->TextLabel()->text().toStdString());
        note = progress->findChild<QLabel*>("ProgressNote")->text().toStdString();
      }
    };
  };
  struct TRestore {
    std::function<void(TPrintViewForm&)> Previous;
    ~TRestore() { TPrintViewForm::OnCreated = Previous; }
  } restore{previous};
  bool composed = false;
  TScopedModalDriver driver([&composed](QDialog& dialog) {
    composed = composed || dynamic_cast<TSMTPForm*>(&dialog) != nullptr;
    return int(mrCancel);
  });
  RunDetailView(*Host.Log, {}, {}, "All Requests", nullptr, dfPrintView, dmMail, {});
  EXPECT_TRUE(composed);
  EXPECT_EQ(texts, (std::vector<std::string>{"Building the document: 0 of 250 records",
                                             "Building the document: 101 of 250 records"}));
  EXPECT_EQ(note, "Cancel stops the mail; nothing is sent.");
  Dialogs.SetMessageAnswer(mrNone);
}

// The document of every record is read once more before it is mailed (its
// pictures taken out): that window counts the records read of all too.
TEST_F(DetailViewTest, PreparingTheDocumentForTheMailCountsItsRecords) {
  // Records of 12 KB each: the reading is heard every megabyte.
  WriteFile(Templates + "/Long.txt", "Request [_ID]\n" + std::string(12000, 'x') + "\nEnd\n");
  TemplateInfo.MailTemplate = "Long.txt";
  TemplateInfo.MailImages = false;
  SetAdminAddress("admin@example.com");
  for (int id = 1; id <= 250; ++id) AddRequest(id, "R");
  Host.Log->Refresh();
  Dialogs.SetMessageAnswer(mrYes);
  std::vector<std::string> texts;
  auto previous = TPrintViewForm::OnCreated;
  TPrintViewForm::OnCreated = [&](TPrintViewForm& created) {
    created.OnPreparingMail = [&](TProgressForm& progress) {
      texts.push_back(progress.TextLabel()->text().toStdString());
      // A moment: the next step moves the window.
      if (texts.size() == 1) std::this_thread::sleep_for(std::chrono::milliseconds(120));
    };
  };
  struct TRestore {
    std::function<void(TPrintViewForm&)> Previous;
    ~TRestore() { TPrintViewForm::OnCreated = Previous; }
  } restore{previous};
  TScopedModalDriver driver([](QDialog&) { return int(mrCancel); });
  RunDetailView(*Host.Log, {}, {}, "All Requests", nullptr, dfPrintView, dmMail, {});
  Dialogs.SetMessageAnswer(mrNone);
  ASSERT_GE(texts.size(), 2u);
  EXPECT_EQ(texts[0], "Preparing the document for the mail: 0 of 250 records");
  const QRegularExpression counted("^Preparing the document for the mail: (\\d+) of 250 records$");
  const QRegularExpressionMatch match = counted.match(QString::fromStdString(texts[1]));
  ASSERT_TRUE(match.hasMatch()) << texts[1];
  EXPECT_GT(match.captured(1).toInt(), 0);
  EXPECT_LE(match.captured(1).toInt(), 250);
}

// While the report reads the view the status bar says how far it is of the
// view's records (never "of 0").
TEST_F(DetailViewTest, ReadingTheViewCountsItsRecords) {
  TemplateInfo.PrintTemplate = "Default.txt";
  for (int id = 1; id <= 250; ++id) AddRequest(id, "R");
  Host.Log->Refresh();
  Dialogs.SetMessageAnswer(mrYes);
  std::string reading;
  QPointer<TPrintViewForm> form = ShowEveryRecord([&reading](TPrintViewForm& created) {
    created.OnGenerated = [&reading, window = &created](int done) {
      if (done == 100) reading = window->findChild<QLabel*>("MessagePanel")->text().toStdString();
    };
  });
  ASSERT_TRUE(form && form->Paged());
  EXPECT_EQ(reading, "Reading... 100 / 250");
  EXPECT_EQ(form->windowTitle().toStdString(), "All Open - Detail");
  delete form;
  Dialogs.SetMessageAnswer(mrNone);
}

// Printing a document of every record says which page it prints, in a
// window wide enough for its text, with a Cancel; the Detail window takes no
// input meanwhile; a PDF (Letter paper, as reports print) lies under a
// hidden name until every page is written, and the print ends with "Report
// Printed". A cancelled print leaves no file.
TEST_F(DetailViewTest, PrintingEveryRecordShowsItsPagesAndNamesTheFileWhenWhole) {
  if (!QPrinterInfo::availablePrinters().isEmpty()) GTEST_SKIP() << "a printer is installed";
  AddPagesOfRequests();
  QPointer<TPrintViewForm> form = ShowEveryRecord();
  ASSERT_TRUE(form && form->Paged());
  const std::string pdf = Folder.File("every.pdf");
  auto hiddenFiles = [&] {
    int count = 0;
    for (const auto& entry : fs::directory_iterator(fs::path(pdf).parent_path()))
      if (entry.path().filename().string().rfind(".every.pdf.", 0) == 0) ++count;
    return count;
  };
  const int savedAfter = TPrintViewForm::PrintProgressAfterMs;
  TPrintViewForm::PrintProgressAfterMs = 0;
  struct TRestore {
    int After;
    ~TRestore() {
      TPrintViewForm::PrintProgressAfterMs = After;
      TPrintViewForm::PrintPageHook = nullptr;
    }
  } restore{savedAfter};
  for (const bool cancel : {true, false}) {
    SCOPED_TRACE(cancel ? "cancelled" : "whole");
    Dialogs.ClearCalls();
    Dialogs.SetFileAnswer(pdf);
    std::string text;
    bool enabled = true, fits = false;
    int hidden = 0, sheets = 0;
    bool named = true;
    TPrintViewForm::PrintPageHook = [&](TPrintViewForm& printing, int sheet) {
      sheets = sheet;
      if (sheet != 2) return;
      TProgressForm* progress = printing.PrintProgress();
      ASSERT_TRUE(progress);
      EXPECT_TRUE(QTest::qWaitFor([&] { return progress->isVisible(); }, 5000));
      QLabel* label = progress->TextLabel();
      text = label->text().toStdString();
      fits = label->isVisible() && label->fontMetrics().horizontalAdvance(label->text()) <= label->width() &&
             label->geometry().right() < progress->width();
      enabled = printing.isEnabled();
      hidden = hiddenFiles();
      named = fs::exists(pdf);
      if (cancel) progress->CancelButton()->click();
    };
    EXPECT_EQ(form->Print(), !cancel);
    EXPECT_EQ(text.rfind("Printing page ", 0), 0u) << text;
    EXPECT_NE(text.find(" of "), std::string::npos) << text;
    EXPECT_TRUE(fits);
    EXPECT_FALSE(enabled);
    EXPECT_EQ(hidden, 1);
    EXPECT_FALSE(named);
    EXPECT_EQ(hiddenFiles(), 0);
    EXPECT_TRUE(form->isEnabled());
    EXPECT_EQ(Asked("Report Printed"), !cancel);
    EXPECT_EQ(fs::exists(pdf), !cancel);
    if (cancel) {
      EXPECT_EQ(sheets, 2);
      continue;
    }
    EXPECT_GT(sheets, 3);
    // Letter paper: 612 by 792 points.
    EXPECT_NE(ReadFile(pdf).find("/MediaBox [0 0 612.000000 792.000000]"), std::string::npos);
    const std::string printed = PdfText(pdf);
    if (!printed.empty()) {
      for (int id : {1, 150, 250}) EXPECT_NE(printed.find("Req" + std::to_string(id) + "x"), std::string::npos) << id;
    }
  }
  delete form;
  Dialogs.SetMessageAnswer(mrNone);
}

// A PDF whose writing failed on the way (here: a file size limit, as a full
// disk does) is a failure: the hidden file is dropped, nothing takes the
// chosen name and "Report Printed" is not said.
TEST_F(DetailViewTest, APdfThatCouldNotBeWrittenWholeIsAFailureAndTakesNoName) {
  if (!QPrinterInfo::availablePrinters().isEmpty()) GTEST_SKIP() << "a printer is installed";
  AddPagesOfRequests();
  QPointer<TPrintViewForm> form = ShowEveryRecord();
  ASSERT_TRUE(form && form->Paged());
  const std::string pdf = Folder.File("full.pdf");
  Dialogs.ClearCalls();
  Dialogs.SetFileAnswer(pdf);
  // From the first sheet on, no file may grow.
  struct rlimit saved {};
  getrlimit(RLIMIT_FSIZE, &saved);
  bool limited = false;
  auto unlimit = [&] {
    if (!limited) return;
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, SIG_DFL);
    limited = false;
  };
  struct TRestore {
    std::function<void()> Undo;
    ~TRestore() {
      Undo();
      TPrintViewForm::PrintPageHook = nullptr;
    }
  } restore{unlimit};
  TPrintViewForm::PrintPageHook = [&](TPrintViewForm&, int sheet) {
    if (sheet != 1) return;
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit tight = saved;
    tight.rlim_cur = 1;
    limited = setrlimit(RLIMIT_FSIZE, &tight) == 0;
  };
  bool printed = false, failed = false;
  try {
    printed = form->Print();
  } catch (const std::exception& error) {
    failed = true;
    unlimit();
    EXPECT_EQ(std::string(error.what()).rfind("Unable to write file: " + pdf + " (", 0), 0u) << error.what();
  }
  unlimit();
  EXPECT_FALSE(printed);
  EXPECT_TRUE(failed);
  EXPECT_FALSE(Asked("Report Printed"));
  EXPECT_FALSE(fs::exists(pdf));
  for (const auto& entry : fs::directory_iterator(fs::path(pdf).parent_path()))
    EXPECT_NE(entry.path().filename().string().rfind(".full.pdf.", 0), 0u) << entry.path();
  delete form;
  Dialogs.SetMessageAnswer(mrNone);
}

// The Print command on a disk that fills while the document prints: the
// print stops at the sheet whose bytes no longer fit (the first write that
// failed), a box of its own title says so with the file's name, and no file
// is left.
TEST_F(DetailViewTest, AFullDiskStopsThePrintAtTheFirstWriteThatFailed) {
  if (!QPrinterInfo::availablePrinters().isEmpty()) GTEST_SKIP() << "a printer is installed";
  TemplateInfo.PrintTemplate = "Default.txt";
  Db().ExecSQL("BEGIN");
  for (int id = 1; id <= 3000; ++id) AddRequest(id, "Req" + std::to_string(id) + "x");
  Db().ExecSQL("COMMIT");
  Host.Log->Refresh();
  Dialogs.SetMessageAnswer(mrYes);
  QPointer<TPrintViewForm> form = ShowEveryRecord();
  ASSERT_TRUE(form && form->Paged());
  QAction* print = form->findChild<QAction*>("PrintBtn");
  ASSERT_TRUE(print);
  struct TRestore {
    ~TRestore() { TPrintViewForm::PrintPageHook = nullptr; }
  } restore;
  constexpr int64_t DiskBytes = 16 * 1024;
  // Printed whole first: the PDF's bytes as each sheet is done.
  const std::string wholeFolder = Folder.Sub("whole");
  std::vector<int64_t> bytes{0};
  TPrintViewForm::PrintPageHook = [&](TPrintViewForm&, int) { bytes.push_back(TSmallDisk::PartBytes(wholeFolder)); };
  Dialogs.SetFileAnswer(wholeFolder + "/every.pdf");
  print->trigger();
  ASSERT_TRUE(fs::exists(wholeFolder + "/every.pdf"));
  const int sheets = int(bytes.size()) - 1;
  int fits = 0;   // the last sheet done while the PDF fitted the small disk
  while (fits < sheets && bytes[size_t(fits) + 1] <= DiskBytes) ++fits;
  ASSERT_LT(fits, sheets / 2);

  TSmallDisk disk(Folder.File("small"), DiskBytes);
  const std::string pdf = disk.File("every.pdf");
  Dialogs.ClearCalls();
  Dialogs.SetFileAnswer(pdf);
  int printed = 0;
  TPrintViewForm::PrintPageHook = [&](TPrintViewForm&, int sheet) { printed = sheet; };
  print->trigger();
  EXPECT_LE(printed, fits + 1) << "sheets printed after the disk was full";
  EXPECT_FALSE(Asked("Report Printed"));
  const std::vector<TDialogCall> calls = Dialogs.Calls();
  ASSERT_EQ(calls.size(), 2u);   // the file, then the failure
  EXPECT_EQ(calls[1].Caption, "Cannot Print Report");
  EXPECT_EQ(calls[1].Text.rfind("Unable to write file: " + pdf + " (", 0), 0u) << calls[1].Text;
  EXPECT_EQ(disk.Files(), std::vector<std::string>{});
  EXPECT_TRUE(form->isEnabled());
  delete form;
  Dialogs.SetMessageAnswer(mrNone);
}

TEST_F(DetailViewTest, EmptyAndDisabledCasesShowTheirMessages) {
  RunDetailView(*Host.Log, {}, {}, "none", nullptr, 0, dmShow, {});
  AddRequest(60, "Hoist");
  Host.Log->Refresh();
  SetAdminAddress("admin@example.com");
  // Mail with the mail window: the composer, which nobody answers here.
  RunDetailView(*Host.Log, {}, "60", "t", nullptr, dfPrintView, dmMail, {});
  // A notification without addresses.
  RunDetailView(*Host.Log, {}, "60", "t", nullptr, dfPrintView, dmNotify, {});
  MailInfo->SetMailType(mtDisabled);
  RunDetailView(*Host.Log, {}, "60", "t", nullptr, dfPrintView, dmMail, {});
  EXPECT_EQ(Captions(), (std::vector<std::string>{"MessageBox:Empty Report", "MessageBox:Mail Message",
                                                  "MessageBox:Cannot Send Email", "MessageBox:Mail Disabled"}));
}

// A mail that cannot go says why, not only that it did not go.
TEST_F(DetailViewTest, AMailThatCannotGoSaysWhy) {
  UnloadMAPI();
  MailInfo->SetMailType(mtMAPI);
  AddRequest(60, "Hoist");
  Host.Log->Refresh();
  try {
    RunDetailView(*Host.Log, {}, "60", "t", nullptr, dfPrintView, dmMail, {});
  } catch (const std::exception&) {
  }
  std::string text;
  for (const auto& call : Dialogs.Calls())
    if (call.Caption == "Mail Not Sent") text = call.Text;
  EXPECT_EQ(text, "Unable to send mail.\r\rMAPI services are not available on this system");
}

// A notification that cannot go after a save says that the request itself
// was saved, so nobody enters it again.
TEST_F(DetailViewTest, ANotificationThatCannotGoSaysTheRequestWasSaved) {
  UnloadMAPI();
  MailInfo->SetNotifyType(mtMAPI);
  TemplateInfo.NotifyTemplate = "Default.htm";
  AddRequest(61, "Winch");
  Host.Log->Refresh();
  Host.Log->First();
  try {
    SendNotification("Changed: ");
  } catch (const std::exception&) {
  }
  std::string text;
  for (const auto& call : Dialogs.Calls())
    if (call.Caption == "Mail Not Sent") text = call.Text;
  EXPECT_EQ(text,
            "Unable to send mail.\r\rMAPI services are not available on this system\r\r"
            "The work request itself was saved.");
}

// The work-request window's commands reach the Detail view through the view
// services: the print view, the edit routine that opens the request, and the
// target "Log" + id of Send To > Application.
TEST_F(DetailViewTest, WorkRequestCommandsReachTheDetailViewThroughTheServices) {
  AddRequest(17, "Drawings");
  Host.Log->Refresh();
  std::string opened;
  OpenDocumentHook = [&](const std::string& file) {
    opened = file;
    return true;
  };
  ViewWindowServices().RunDetailView(*Host.Log, tblLog, "17", dmApplication, "17  Drawings");
  EXPECT_EQ(fs::path(opened).filename(), "Log17.htm");

  ViewWindowServices().RunDetailView(*Host.Log, tblLog, "17", dmShow, "17  Drawings");
  TPrintViewForm* shown = nullptr;
  for (QWidget* window : QApplication::topLevelWidgets())
    if (auto* form = qobject_cast<TPrintViewForm*>(window)) shown = form;
  ASSERT_TRUE(shown);
  std::unique_ptr<TPrintViewForm> form(shown);
  (void)QTest::qWaitFor([&] { return !form->PrintDetail().Lines.Empty(); }, 10000);
  EXPECT_TRUE(form->PrintView());
  EXPECT_FALSE(form->TemplatePanel()->isHidden());
  QAction* edit = form->findChild<QAction*>("EditBtn");
  ASSERT_TRUE(edit && edit->isVisible());
  edit->trigger();
  ASSERT_TRUE(Host.Called("OpenWorkRequest"));
  EXPECT_EQ(Host.ShownID, "17");
  // Mail opens the mail composer.
  EXPECT_TRUE(form->MailAction()->isEnabled());
}

TEST_F(DetailViewTest, MissingRecordIsNotFound) {
  AddRequest(80, "Mill");
  Host.Log->Refresh();
  RunDetailView(*Host.Log, {}, "81", "81", nullptr, dfPrintView, dmSave, Folder.File("x.txt"));
  EXPECT_EQ(Captions(), std::vector<std::string>{"MessageBox:Not Found"});
  EXPECT_EQ(Dialogs.Calls()[0].Text, "Cannot access record: 81");
  EXPECT_FALSE(fs::exists(Folder.File("x.txt")));
}

// A value of a user-defined table is shown from that table's rows, though
// another table kept in Lookups holds the same value, and with that table's
// field captions.
TEST_F(DetailViewTest, AUserTablesValueIsShownFromItsOwnRows) {
  for (const auto& [table, description] :
       {std::pair<std::string, std::string>{"table1", "Crimson"}, {"table2", "Scarlet"}})
    Db().ExecSQL("INSERT INTO " + QuoteIdent(tblLookups) + " (" + QuoteIdent(fldTable) + ", " + QuoteIdent(fldField) +
                     ", " + QuoteIdent(fldLookupsDescription) + ", " + QuoteIdent(fldInactive) + ") VALUES (?, ?, ?, 0)",
                 {table, "Red", description});
  Db().ExecSQL("INSERT INTO " + QuoteIdent(tblRules) + " (" + QuoteIdent(fldRuleTableName) + ", " +
                   QuoteIdent(fldRuleFieldName) + ", " + QuoteIdent(fldRuleLabel) + ", " + QuoteIdent(fldRuleRequired) +
                   ", " + QuoteIdent(fldRuleFlags) + ", " + QuoteIdent(fldRuleProtected) + ", " +
                   QuoteIdent(fldRuleCharCase) + ") VALUES ('TABLE2', ?, 'Shade', 0, 0, 0, 0)",
               {UpperCase(fldLookupsDescription)});
  TRuleControl rules(Db());
  rules.SetPermission(&Host.Perm);
  rules.SetLookupCache(&Host.Cache);
  Host.Rules = &rules;
  struct TRestore {
    TTestHost& Host;
    ~TRestore() { Host.Rules = nullptr; }
  } restore{Host};
  // The lookup window's table: Lookups, bound to the table it shows.
  TFilterTable shown(&Db());
  shown.SetTableName(tblLookups);
  Host.Cache.BindDataSet(shown, "Table2");
  shown.Open();
  const std::string target = Folder.File("red.txt");
  RunDetailView(shown, {}, "Red", "Red", nullptr, 0, dmSave, target);
  EXPECT_TRUE(Dialogs.Calls().empty()) << Captions()[0];
  const std::string document = ReadFile(target);
  EXPECT_NE(document.find("Scarlet"), std::string::npos) << document;
  EXPECT_EQ(document.find("Crimson"), std::string::npos) << document;
  EXPECT_NE(document.find("Shade:"), std::string::npos) << document;
}

// A person's Detail view, as any user can open it on the People table,
// shows the person's name and mail address but none of the fields kept
// from people: the rights check value, the tab profile and its type, the
// profile information, the settings and the password hash.
TEST_F(DetailViewTest, APersonsDetailShowsNoneOfTheFieldsKeptFromPeople) {
  Db().ExecSQL("UPDATE " + QuoteIdent(tblPeople) + " SET " + QuoteIdent(fldEmail) + " = 'admin@example.com', " +
               QuoteIdent(fldProfile) + " = '/home/admin/SecretTabs.pkp', " + QuoteIdent(fldProfileType) +
               " = 12290, " + QuoteIdent(fldProfileInfo) + " = 'ProfileInfoText', " + QuoteIdent(fldSettings) +
               " = 'SecretSetting=1', " + QuoteIdent(fldPassword) + " = 'PasswordHashText' WHERE " +
               QuoteIdent(fldLoginID) + " = 'ADMIN'");
  const std::string accessId = Db().QueryValue("SELECT " + QuoteIdent(fldAccessID) + " FROM " + QuoteIdent(tblPeople) +
                                               " WHERE " + QuoteIdent(fldLoginID) + " = 'ADMIN'")
                                   .AsString();
  TFilterTable people(&Db());
  people.SetTableName(tblPeople);
  people.Open();
  const std::string target = Folder.File("admin.txt");
  RunDetailView(people, {}, "ADMIN", "ADMIN", nullptr, 0, dmSave, target);
  const std::string document = ReadFile(target);
  EXPECT_NE(document.find("admin@example.com"), std::string::npos) << document;
  for (const std::string& kept :
       {std::string("SecretTabs"), std::string("12290"), std::string("ProfileInfoText"), std::string("SecretSetting"),
        std::string("PasswordHashText"), std::string("Profile"), std::string("Settings"), std::string("Password")})
    EXPECT_EQ(document.find(kept), std::string::npos) << kept << " in\n" << document;
  if (!accessId.empty() && accessId != "0") {
    EXPECT_EQ(document.find(accessId), std::string::npos) << document;
  }
}

// People's View All Detail in the lookup window, through the real views:
// every person shows with his login id and his names, once each; no field
// kept from people shows.
TEST_F(DetailViewTest, PeoplesViewAllDetailShowsEveryPersonByIdAndName) {
  for (const auto& [login, first, last] :
       {std::tuple<std::string, std::string, std::string>{"KKELLER", "Karin", "Keller"}, {"NNOVAK", "Nina", "Novak"}})
    Db().ExecSQL("INSERT INTO " + QuoteIdent(tblPeople) + " (" + QuoteIdent(fldLoginID) + ", " +
                     QuoteIdent(fldFirstName) + ", " + QuoteIdent(fldLastName) + ", " + QuoteIdent(fldInactive) +
                     ") VALUES (?, ?, ?, 0)",
                 {login, first, last});
  TViewWindowServices services;
  InstallViewServices(&services);
  struct TUninstall {
    ~TUninstall() {
      InstallViewServices(nullptr);
      if (TLookupForm* form = TLookupForm::Instance()) {
        form->close();
        delete TLookupForm::Instance();
      }
    }
  } uninstall;
  TLookupForm& form = TLookupForm::GetInstance();
  form.ShowLookupValue(tblPeople, {});
  ASSERT_TRUE(form.Looktab()->Active());
  QPointer<TPrintViewForm> shown;
  auto previous = TPrintViewForm::OnCreated;
  TPrintViewForm::OnCreated = [&](TPrintViewForm& created) { shown = &created; };
  form.ViewAllClick();
  TPrintViewForm::OnCreated = previous;
  ASSERT_TRUE(shown) << (Captions().empty() ? std::string() : Captions()[0]);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !shown || shown->Paged(); }, 10000));
  ASSERT_TRUE(shown);
  const std::string text = shown->RichEdit()->isHidden() ? shown->HTMLViewer()->toPlainText().toStdString()
                                                         : shown->RichEdit()->toPlainText().toStdString();
  for (const char* expected : {"ADMIN", "KKELLER", "Karin", "Keller", "NNOVAK", "Nina", "Novak"})
    EXPECT_NE(text.find(expected), std::string::npos) << expected << " not in\n" << text;
  EXPECT_EQ(text.find("Tab Settings"), std::string::npos) << text;
  EXPECT_EQ(text.find("Password"), std::string::npos) << text;
  shown->close();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST_F(DetailViewTest, PicturesComeOnlyFromTheTemplateFolder) {
  AddRequest(70, "Press");
  QImage picture(4, 4, QImage::Format_RGB32);
  picture.fill(Qt::red);
  ASSERT_TRUE(picture.save(QString::fromStdString(Templates + "/logo.png")));
  ASSERT_TRUE(picture.save(QString::fromStdString(Folder.File("Template/secret.png"))));
  fs::create_symlink(Folder.File("Template/secret.png"), Templates + "/link.png");
  WriteFile(Templates + "/Pictures.htm",
            "<html>\n<body><p>[_Title]</p>\n<img src=\"logo.png\"><img src=\"../secret.png\">\n"
            "<img src=\"" +
                Folder.File("Template/secret.png") + "\"><img src=\"link.png\">\n<p>end</p>\n</body>\n</html>\n");
  TemplateInfo.PrintTemplate = "Pictures.htm";
  std::unique_ptr<TPrintViewForm> form(Show("70", dfPrintView));
  ASSERT_TRUE(form);
  form->HTMLViewer()->document()->adjustSize();   // lays out, which loads the pictures
  QStringList log = form->HTMLViewer()->PictureLog;
  log.removeDuplicates();
  log.sort();
  QStringList expected{QString::fromStdString(Folder.File("Template/secret.png")) + "=skipped", "../secret.png=skipped",
                       "link.png=skipped", "logo.png=ok"};
  expected.sort();
  EXPECT_EQ(log, expected);
}

// Mail with pictures (through a MAPI provider): the document keeps its whole
// name, and only pictures inside the template folder go with it.
TEST_F(DetailViewTest, MailedPicturesComeOnlyFromTheTemplateFolder) {
  ASSERT_TRUE(InstallMAPIFunctions({MapiLogon, MapiLogoff, MapiSend, MapiResolve, MapiFree}));
  MapiFiles.clear();
  MailInfo->SetMailType(mtMAPI);
  TemplateInfo.MailImages = true;
  AddRequest(1234567, "Press");
  Host.Log->Refresh();
  QImage picture(4, 4, QImage::Format_RGB32);
  picture.fill(Qt::blue);
  ASSERT_TRUE(picture.save(QString::fromStdString(Templates + "/logo.png")));
  ASSERT_TRUE(picture.save(QString::fromStdString(Folder.File("Template/secret.png"))));
  fs::create_symlink(Folder.File("Template/secret.png"), Templates + "/link.png");
  WriteFile(Templates + "/Mail.htm",
            "<html>\n<body><p>[_Title]</p>\n<img src=\"logo.png\"><img src=\"logo.png\">\n"
            "<img src=\"../secret.png\"><img src=\"" +
                Folder.File("Template/secret.png") + "\">\n<img src=\"link.png\">\n<p>end</p>\n</body>\n</html>\n");
  TemplateInfo.MailTemplate = "Mail.htm";
  RunDetailView(*Host.Log, {}, "1234567", "1234567  Press", nullptr, dfPrintView, dmMail, {});
  UnloadMAPI();
  EXPECT_TRUE(Dialogs.Calls().empty()) << Captions()[0];
  ASSERT_EQ(MapiFiles.size(), 2u);
  EXPECT_EQ(fs::path(MapiFiles[0].first).filename(), "Req1234567.htm");
  EXPECT_NE(MapiFiles[0].second.find("Press"), std::string::npos);
  EXPECT_EQ(MapiFiles[1].first, Templates + "/logo.png");
  // The document's folder went with the mail.
  EXPECT_FALSE(fs::exists(fs::path(MapiFiles[0].first).parent_path()));
}

// Mail through SMTP opens the composer with the document: a text document
// under an empty body becomes the body; the composer sends it.
TEST_F(DetailViewTest, SmtpMailGoesThroughTheComposer) {
  if (!TSmtpTestServer::Available()) GTEST_SKIP() << "/usr/bin/python3 has no aiosmtpd";
  TSmtpTestServer smtp;
  MailInfo->SetSMTPServer(smtp.Server());
  MailInfo->SetSMTPTimout(20);
  TemplateInfo.MailTemplate = "Default.txt";
  TemplateInfo.MailAttach = false;
  Db().ExecSQL("UPDATE " + QuoteIdent(tblPeople) + " SET " + QuoteIdent(fldEmail) + " = ? WHERE " +
                   QuoteIdent(fldLoginID) + " = ?",
               {std::string("admin@example.com"), std::string("ADMIN")});
  Host.PeopleTable->Refresh();
  AddRequest(60, "Hoist");
  Host.Log->Refresh();
  bool shown = false;
  TScopedModalDriver driver([&](QDialog& dialog) {
    auto* form = dynamic_cast<TSMTPForm*>(&dialog);
    if (!form) return int(mrCancel);
    shown = true;
    // The subject reads the caption with one blank.
    EXPECT_EQ(form->SubjectEdit()->text(), "60 Hoist");
    EXPECT_TRUE(form->BodyMemo()->toPlainText().contains("Title: Hoist"))
        << form->BodyMemo()->toPlainText().toStdString();
    EXPECT_TRUE(form->Attachments().Empty());
    form->ToEdit()->SetAddresses("to@example.org");
    form->Send();
    for (int i = 0; i < 600 && form->Sending(); ++i) QTest::qWait(50);
    EXPECT_EQ(form->StatusText(), "Message sent");
    return int(mrOk);
  });
  RunDetailView(*Host.Log, {}, "60", "60  Hoist", nullptr, dfPrintView, dmMail, {});
  EXPECT_TRUE(shown);
  EXPECT_TRUE(Dialogs.Calls().empty()) << Dialogs.Calls()[0].Text;
  const std::vector<TSmtpTestServer::TMail> mails = smtp.Mails();
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].MailFrom, "admin@example.com");
  EXPECT_EQ(mails[0].RcptTo, std::vector<std::string>{"to@example.org"});
  EXPECT_EQ(mails[0].Headers.at("subject"), "60 Hoist");
}

// A sender without a mail address is told so before any document is made
// for the mail: no Detail window, no document, no composer. A shown Detail
// view's Mail says the same without writing the mail's file.
TEST_F(DetailViewTest, ASenderWithoutAnAddressIsRefusedBeforeTheDocumentIsMade) {
  for (int id = 1; id <= 30; ++id) AddRequest(id, "Req" + std::to_string(id));
  Host.Log->Refresh();
  SetAdminAddress({});
  int windows = 0, composers = 0;
  auto previous = TPrintViewForm::OnCreated;
  TPrintViewForm::OnCreated = [&windows](TPrintViewForm&) { ++windows; };
  struct TRestore {
    std::function<void(TPrintViewForm&)> Previous;
    ~TRestore() { TPrintViewForm::OnCreated = Previous; }
  } restore{previous};
  TScopedModalDriver driver([&composers](QDialog&) {
    ++composers;
    return int(mrCancel);
  });
  auto refusal = [&] {
    std::string text;
    for (const TDialogCall& call : Dialogs.Calls())
      if (call.Caption == "Mail Not Sent") text = call.Text;
    return text;
  };
  const std::string expected =
      "Unable to send mail.\r\rNo mail address is set for ADMIN, so the mail has no sender.\r\r"
      "Set the E-mail of ADMIN in the People window (Admin > People...).";
  EXPECT_EQ(RunDetailView(*Host.Log, {}, {}, "All Requests", nullptr, dfPrintView, dmMail, {}), nullptr);
  EXPECT_EQ(windows, 0);
  EXPECT_EQ(composers, 0);
  EXPECT_EQ(Captions(), std::vector<std::string>{"MessageBox:Mail Not Sent"});
  EXPECT_EQ(refusal(), expected);

  // From a shown window: refused before the mail's file is written.
  TPrintViewForm::OnCreated = nullptr;
  QPointer<TPrintViewForm> form = Show("7", dfPrintView);
  ASSERT_TRUE(form);
  Dialogs.ClearCalls();
  EXPECT_THROW(form->Mail(), std::exception);
  EXPECT_EQ(composers, 0);
  EXPECT_EQ(refusal(), expected);
  EXPECT_TRUE(form->DocumentFolder().empty());
  delete form.data();
}

// Mailing every record: the document goes as the mail's body (inline) or,
// with Force Attachment, attached; either way the mail has the same parts,
// bytes for bytes, whether the message text was left empty or written.
TEST_F(DetailViewTest, TheReceiverGetsTheSameMailWithOrWithoutAMessageText) {
  if (!TSmtpTestServer::Available()) GTEST_SKIP() << "/usr/bin/python3 has no aiosmtpd";
  TSmtpTestServer smtp;
  MailInfo->SetSMTPServer(smtp.Server());
  MailInfo->SetSMTPTimout(20);
  TemplateInfo.MailTemplate = "Default.htm";
  TemplateInfo.MailImages = false;
  SetAdminAddress("admin@example.com");
  for (int id = 1; id <= 12; ++id) AddRequest(id, "Pump " + std::to_string(id));
  Host.Log->Refresh();
  for (const bool attach : {false, true}) {
    SCOPED_TRACE(attach ? "Force Attachment" : "the document as the body");
    TemplateInfo.MailAttach = attach;
    smtp.Clear();
    for (const std::string& text : {std::string(), std::string("Please see the list below.")}) {
      TScopedModalDriver driver([&](QDialog& dialog) {
        auto* form = dynamic_cast<TSMTPForm*>(&dialog);
        if (!form) return int(mrCancel);
        form->ToEdit()->SetAddresses("to@example.org");
        form->BodyMemo()->setPlainText(QString::fromStdString(text));
        form->Send();
        for (int i = 0; i < 600 && form->Sending(); ++i) QTest::qWait(50);
        EXPECT_EQ(form->StatusText(), "Message sent");
        return int(mrOk);
      });
      RunDetailView(*Host.Log, {}, {}, "All Pumps", nullptr, dfPrintView, dmMail, {});
    }
    const std::vector<TSmtpTestServer::TMail> mails = smtp.Mails();
    ASSERT_EQ(mails.size(), 2u);
    const TSmtpTestServer::TMail &empty = mails[0], &written = mails[1];
    EXPECT_EQ(empty.HeaderNames, written.HeaderNames);
    EXPECT_EQ(empty.Headers.at("content-type").rfind("multipart/mixed", 0), 0u) << empty.Headers.at("content-type");
    ASSERT_EQ(empty.Parts.size(), 2u);
    ASSERT_EQ(written.Parts.size(), 2u);
    EXPECT_EQ(empty.Parts[0].Type, "text/plain");
    EXPECT_EQ(empty.Parts[0].Body, "");
    EXPECT_EQ(written.Parts[0].Type, "text/plain");
    EXPECT_EQ(written.Parts[0].Body, "Please see the list below.");
    // The document: the same part in both mails.
    EXPECT_EQ(empty.Parts[1].Type, "text/html");
    EXPECT_EQ(empty.Parts[1].Name, attach ? "ReqList.htm" : "");
    EXPECT_EQ(empty.Parts[1].Type, written.Parts[1].Type);
    EXPECT_EQ(empty.Parts[1].Name, written.Parts[1].Name);
    EXPECT_EQ(empty.Parts[1].Body, written.Parts[1].Body);
    for (const char* title : {"Pump 1<", "Pump 12<"})
      EXPECT_NE(empty.Parts[1].Body.find(title), std::string::npos) << title;
    // The part's headers alike, apart from the boundary.
    auto documentHead = [](const std::string& raw) {
      const size_t html = raw.find("Content-Type: text/html");
      return html == std::string::npos ? std::string() : raw.substr(html, raw.find("\r\n\r\n", html) - html);
    };
    EXPECT_FALSE(documentHead(empty.Raw).empty());
    EXPECT_EQ(documentHead(empty.Raw), documentHead(written.Raw));
  }
}

TEST_F(DetailViewTest, NotificationAfterASaveGoesToTheSmtpServer) {
  if (!TSmtpTestServer::Available()) GTEST_SKIP() << "/usr/bin/python3 has no aiosmtpd";
  TSmtpTestServer smtp;
  MailInfo->SetSMTPServer(smtp.Server());
  MailInfo->SetSMTPTimout(20);
  TemplateInfo.NotifyTemplate = "Default.htm";
  TemplateInfo.NotifyAttach = true;
  AddRequest(1234567, "Old title");
  Host.Log->Refresh();
  Db().ExecSQL(
      "UPDATE " + QuoteIdent(tblLog) + " SET " + QuoteIdent(fldTitle) + " = ? WHERE " + QuoteIdent(fldID) + " = ?",
      {std::string("Gearbox <noisy>"), 1234567});
  Host.Log->Refresh();
  Host.Log->First();

  Db().ExecSQL("UPDATE " + QuoteIdent(tblPeople) + " SET " + QuoteIdent(fldEmail) + " = ? WHERE " +
                   QuoteIdent(fldLoginID) + " = ?",
               {std::string("admin@example.com"), std::string("ADMIN")});
  Host.PeopleTable->Refresh();
  SendNotification("Changed: ");
  // The notification is queued: the save went on at once.
  ASSERT_TRUE(MailQueue().WaitIdle(std::chrono::seconds(30)));

  EXPECT_TRUE(Dialogs.Calls().empty()) << Captions().size();
  const std::vector<TSmtpTestServer::TMail> mails = smtp.Mails();
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].MailFrom, "admin@example.com");
  EXPECT_EQ(mails[0].RcptTo, std::vector<std::string>{"owner@example.com"});
  EXPECT_EQ(mails[0].Headers.at("subject"), "Changed: 1234567 Gearbox <noisy>");
  bool attached = false;
  for (const auto& part : mails[0].Parts)
    if (part.Name == "Req1234567.htm") {
      attached = true;
      EXPECT_NE(part.Body.find("Gearbox &lt;noisy&gt;"), std::string::npos) << part.Body;
    }
  EXPECT_TRUE(attached);
  // The mail's folder went with the mail.
  EXPECT_TRUE(fs::is_empty(PrivateTempFolder()));
}

// A notification the server refused for one of its recipients is told as
// sent to some of its recipients only, saying who got it and who did not
// with the server's reason, never "Unable to send mail." for a mail that
// went out, and never in a box after the save.
TEST_F(DetailViewTest, ANotificationRefusedForOneRecipientIsToldAsPartlySentWithWhoGotIt) {
  if (!TSmtpTestServer::Available()) GTEST_SKIP() << "/usr/bin/python3 has no aiosmtpd";
  TSmtpTestServer smtp;
  MailInfo->SetSMTPServer(smtp.Server());
  MailInfo->SetSMTPTimout(20);
  TemplateInfo.NotifyTemplate = "Default.htm";
  TemplateInfo.NotifyAttach = true;
  SetAdminAddress("admin@example.com");
  AddRequest(62, "Crane");
  Host.Log->Refresh();
  Host.Log->First();
  const std::string refused = TSmtpTestServer::RefusedAddress;
  std::mutex lock;
  std::vector<std::string> told;
  const int handle = MailQueue().OnMailState.Add([&](const TMailJob&, TMailState state, const std::string& text) {
    std::lock_guard guard(lock);
    if (state == msPartly) told.push_back(text);
  });
  SendNotification("Changed: ", {refused});
  ASSERT_TRUE(MailQueue().WaitIdle(std::chrono::seconds(30)));
  MailQueue().OnMailState.Remove(handle);
  EXPECT_TRUE(Dialogs.Calls().empty()) << Captions()[0];
  EXPECT_EQ(told, std::vector<std::string>{"Notification \"Changed: 62 Crane\" sent to some of its recipients "
                                           "only. The mail went to: owner@example.com. Not to: " +
                                           refused + " (550 5.1.1 No such user here)."});
  const std::vector<TSmtpTestServer::TMail> mails = smtp.Mails();
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].RcptTo, std::vector<std::string>{"owner@example.com"});
}

TEST_F(DetailViewTest, NotificationWithoutTemplatesGoesToTheMailQueue) {
  if (!TSmtpTestServer::Available()) GTEST_SKIP() << "/usr/bin/python3 has no aiosmtpd";
  TSmtpTestServer smtp;
  MailInfo->SetSMTPServer(smtp.Server());
  MailInfo->SetSMTPTimout(20);
  fs::remove_all(Templates);
  AddRequest(88, "Drill");
  Host.Log->Refresh();
  Host.Log->First();
  Db().ExecSQL("UPDATE " + QuoteIdent(tblPeople) + " SET " + QuoteIdent(fldEmail) + " = ? WHERE " +
                   QuoteIdent(fldLoginID) + " = ?",
               {std::string("admin@example.com"), std::string("ADMIN")});
  Host.PeopleTable->Refresh();
  SendNotification("Queued: ");
  EXPECT_TRUE(MailQueue().WaitIdle(std::chrono::seconds(30)));
  EXPECT_TRUE(Dialogs.Calls().empty()) << Captions().size();
  const std::vector<TSmtpTestServer::TMail> mails = smtp.Mails();
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].Headers.at("subject"), "Queued: 88 Drill");
}

TEST_F(DetailViewTest, Screenshot) {
  if (!ScreenshotFolder()) GTEST_SKIP() << "set KESTRO_SCREENSHOT_DIR to save the screenshot";
  FillDemoData(Db(), 20);
  Host.Log->Refresh();
  WriteFile(
      Templates + "/Default.htm",
      "<html><body>\n<h2>[_ID] [_Title]</h2>\n<table>\n<tr><td><b>[_STATUS!label]</b></td><td>[_STATUS]</td></tr>\n"
      "<tr><td><b>[_OWNER!label]</b></td><td>[_OWNER]</td></tr>\n"
      "<tr><td><b>[_PRIORITY!label]</b></td><td>[_PRIORITY]</td></tr>\n</table>\n"
      "<p>[_Description]</p>\n</body>\n</html>\n");
  TemplateInfo.PrintTemplate = "Default.htm";
  std::unique_ptr<TPrintViewForm> form(Show("1", dfPrintView));
  ASSERT_TRUE(form);
  form->resize(640, 480);
  SettleEvents();
  EXPECT_TRUE(SaveScreenshot(*form, "detail_view.png"));
}

}   // namespace
