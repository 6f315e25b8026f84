/*
 * Exercises the trace window, the message box builder, the opening of files through the desktop,
 * and the globals that the GUI shares. The tests create widgets and read the application style, so
 * a QApplication must be running. They work on process-wide state: trace file name and level, URL
 * handler, dialog service, application name and main form. Whatever points to a local object is
 * cleared before that object goes out of scope.
 */
#include "controls/FormGlobals.h"
#include "controls/QtDialogService.h"
#include "controls/TraceForm.h"
#include "data/Globals.h"
#include "data/MsgBox.h"
#include "data/VeskFileTrace.h"
#include "data/VeskTrace.h"

#include <QApplication>
#include <QComboBox>
#include <QDesktopServices>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProxyStyle>
#include <QStyle>
#include <QTemporaryDir>
#include <QUrl>

#include <fstream>
#include <gtest/gtest.h>

namespace {

// ---- trace window ----------------------------------------------------------

class TraceFormTest : public ::testing::Test {
 protected:
  // Runs after a failed ASSERT too, so a file name or level set by one test does not leak into the
  // next.
  void TearDown() override {
    TraceFileName.clear();
    TVeskFileTrace::SetLevel(0);
  }
};

// Each traced line has two destinations, the memo and the file, and both depend on the form being
// alive. The inner block sets that lifetime; the file is read back after the form is gone.
TEST_F(TraceFormTest, ShowsTraceLinesAndWritesTheFile) {
  QTemporaryDir dir;
  TraceFileName = dir.filePath("KestroTrace.txt").toStdString();
  WriteTrace("Before", "no window yet");   // nothing, nowhere
  {
    // Creating the form is enough to start tracing: it installs its writer in TraceWriter and the
    // level becomes 1.
    TTraceForm form;
    EXPECT_EQ(form.windowTitle(), "Trace");
    EXPECT_TRUE(form.isWindow());
    auto* memo = form.findChild<QPlainTextEdit*>("Memo");
    // An ASSERT, because the next lines dereference memo.
    ASSERT_EQ(memo, form.Memo());
    EXPECT_TRUE(memo->isReadOnly());
    EXPECT_TRUE(memo->toPlainText().isEmpty());
    EXPECT_EQ(memo->font().pixelSize(), 13);
    EXPECT_EQ(memo->document()->defaultTextOption().tabs().size(), 2);
    EXPECT_EQ(TraceWriter, form.Writer());
    EXPECT_EQ(TVeskFileTrace::Level(), 1);

    WriteTrace("Open Start", "Kestro->Log");
    WriteTrace("Open Done", "");
    // Two writes give three lines: the first write is followed by a "TraceFile:" line naming the
    // file. Only line ends are compared, leaving the text before the first tab open.
    QStringList lines = memo->toPlainText().split('\n');
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[0].endsWith("\tOpen Start\tKestro->Log"));
    EXPECT_TRUE(lines[1].endsWith("\tTraceFile:\t" + QString::fromStdString(TraceFileName)));
    EXPECT_TRUE(lines[2].endsWith("\tOpen Done\t"));
  }
  // Destroying the form must clear both globals, or the next WriteTrace would go through a
  // dangling pointer.
  EXPECT_EQ(TraceWriter, nullptr);
  EXPECT_EQ(TraceSink(), nullptr);
  WriteTrace("After", "window gone");
  std::ifstream file(TraceFileName);
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);) lines.push_back(line);
  // The first text is padded to a fixed width, so "Open Done" gets one blank more than "Open
  // Start" and keeps its trailing blanks although the second text is empty. The lines written
  // before and after the form are absent, as is the memo's "TraceFile:" line.
  EXPECT_EQ(lines, (std::vector<std::string>{"Open Start           Kestro->Log", "Open Done            "}));
}

// ---- message boxes ---------------------------------------------------------

struct BoxCase {
  int Kind;
  // Asked holds the flags passed in, Shown the buttons the box ends up with; the layout rules can
  // make them differ.
  TMsgDlgButtons Asked;
  QMessageBox::Icon Icon;
  QMessageBox::StandardButtons Shown;
};

TEST(QtMessageBox, ShowsTheIconAndButtonsOfTheRules) {
  // No buttons at all become OK. For kind 3, Yes brings No along, No alone becomes Yes and No, but
  // No with Cancel becomes OK and Cancel.
  const BoxCase cases[] = {
      {7, mbOK, QMessageBox::NoIcon, QMessageBox::Ok},
      {0, 0, QMessageBox::Warning, QMessageBox::Ok},
      {4, mbOK, QMessageBox::Warning, QMessageBox::Ok},
      {1, mbOK, QMessageBox::Critical, QMessageBox::Ok},
      {2, mbOK, QMessageBox::Information, QMessageBox::Ok},
      {3, mbYes | mbCancel, QMessageBox::Question, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel},
      {3, mbNo | mbCancel, QMessageBox::Question, QMessageBox::Ok | QMessageBox::Cancel},
      {3, mbNo, QMessageBox::Question, QMessageBox::Yes | QMessageBox::No},
      {2, mbOK | mbHelp, QMessageBox::Information, QMessageBox::Ok | QMessageBox::Help},
  };
  for (const auto& c : cases) {
    TMsgBoxLayout layout = MsgBoxLayout(c.Kind, c.Asked);
    // The box is built but not executed, so the test does not block. The tags in the text must
    // appear literally, hence the plain text format checked below.
    auto box = BuildMessageBox({"Caption", "Line one\n<b>not bold</b>", layout.Icon, layout.Buttons});
    EXPECT_EQ(box->icon(), c.Icon) << "kind " << c.Kind << " buttons " << c.Asked;
    EXPECT_EQ(box->standardButtons(), c.Shown) << "kind " << c.Kind << " buttons " << c.Asked;
    EXPECT_EQ(box->windowTitle(), "Caption");
    EXPECT_EQ(box->textFormat(), Qt::PlainText);
    EXPECT_TRUE(box->windowFlags() & Qt::WindowStaysOnTopHint);
  }
  EXPECT_EQ(MessageBoxResult(QMessageBox::Yes), mrYes);
  EXPECT_EQ(MessageBoxResult(QMessageBox::No), mrNo);
  EXPECT_EQ(MessageBoxResult(QMessageBox::Cancel), mrCancel);
  EXPECT_EQ(MessageBoxResult(QMessageBox::Help), mrNone);
}

// Every box is wide enough for its whole title, also where the text is
// shorter than the title ("Confirm Cancel Changes" was cut to
// "Confirm Ca…el Changes", "Report Printed" likewise).
TEST(QtMessageBox, IsAsWideAsItsTitle) {
  const std::pair<const char*, const char*> cases[] = {
      {"Confirm Cancel Changes", "Cancel changes to this record?"},
      {"Report Printed", "Report Printed"},
      {"Database Being Maintained", "OK"},
  };
  for (const auto& [caption, text] : cases) {
    auto box = BuildMessageBox({caption, text, TMsgIcon::Question, mbYes | mbNo});
    // The box must be shown first, as its final width is settled then.
    box->show();
    EXPECT_GE(box->width(), MessageBoxTitleWidth(QString::fromUtf8(caption))) << caption;
    // Checks the measure itself: if it ignored the caption, the comparison above would prove
    // nothing.
    EXPECT_GT(MessageBoxTitleWidth(QString::fromUtf8(caption)), MessageBoxTitleWidth(QString()));
    box->hide();
  }
  // Without a title the window shows the program's name: the box is as wide
  // as that ("Database Utility" was cut to "Datab… tility").
  const QString name = QCoreApplication::applicationName();
  // The name is global to the process, so it is saved first and put back at the end.
  QCoreApplication::setApplicationName("Database Utility");
  auto untitled = BuildMessageBox({"", "Backup Completed", TMsgIcon::Information, mbOK});
  untitled->show();
  EXPECT_GE(untitled->width(), MessageBoxTitleWidth("Database Utility"));
  untitled->hide();
  QCoreApplication::setApplicationName(name);
}

// ---- opening files ---------------------------------------------------------

class TUrlCatcher : public QObject {
  Q_OBJECT
 public:
  QList<QUrl> Urls;
 public slots:
  // Has to be a slot of a Q_OBJECT class, because QDesktopServices calls the handler by its method
  // name.
  void Open(const QUrl& url) { Urls.push_back(url); }
};

TEST(ShellOpenFile, OpensExistingFilesAndReportsMissingOnes) {
  QTemporaryDir dir;
  std::string file = dir.filePath("notes.txt").toStdString();
  std::ofstream(file) << "x";
  TUrlCatcher catcher;
  // Takes over "file" URLs, so that no desktop program is started.
  QDesktopServices::setUrlHandler("file", &catcher, "Open");
  TNullDialogService service;
  // The service records calls instead of showing a box. It is a local, so nullptr is installed
  // before the test ends.
  InstallDialogService(&service);

  EXPECT_TRUE(ShellOpenFile(nullptr, file));
  ASSERT_EQ(catcher.Urls.size(), 1);
  EXPECT_EQ(catcher.Urls[0].toLocalFile().toStdString(), file);
  EXPECT_TRUE(service.Calls().empty());

  // A missing file gives false and exactly one message, which names just the last part of the
  // path: "gone/missing.doc" becomes "missing.doc".
  EXPECT_FALSE(ShellOpenFile(nullptr, dir.filePath("gone/missing.doc").toStdString()));
  QDesktopServices::unsetUrlHandler("file");
  InstallDialogService(nullptr);
  auto calls = service.Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].Caption, "Cannot Open Attachment");
  EXPECT_EQ(calls[0].Text, "There is no associated application for the file:\n\nmissing.doc");
  EXPECT_EQ(calls[0].Icon, TMsgIcon::Error);
  EXPECT_EQ(calls[0].Buttons, mbOK);
}

// ---- form globals ----------------------------------------------------------

TEST(FormGlobals, MainFormFreesTheGlobalsAndCombosTakeTheirHeight) {
  QWidget main;
  QWidget other;
  const QString styleName = QApplication::style()->name();
  InitGuiGlobals();
  // Window titles are shown as the windows set them: no program name is
  // appended to them ("Pelmora Kestro Login", not "... Login — Pelmora Kestro").
  EXPECT_EQ(QGuiApplication::applicationDisplayName(), QCoreApplication::applicationName());
  // Tooltips wait the hint pause, in the style the application had.
  EXPECT_EQ(QApplication::style()->styleHint(QStyle::SH_ToolTip_WakeUpDelay), 400);
  auto* proxy = qobject_cast<QProxyStyle*>(QApplication::style());
  ASSERT_NE(proxy, nullptr);
  EXPECT_EQ(proxy->baseStyle()->name(), styleName);
  QStyle* style = QApplication::style();
  InitGuiGlobals();
  EXPECT_EQ(QApplication::style(), style);   // a second call keeps what exists
  SetMainForm(&main);
  // Freeing is tied to the registered main form: another window leaves ChangedIDs alone, the main
  // form clears it.
  FreeGlobals(&other);
  EXPECT_NE(ChangedIDs, nullptr);
  FreeGlobals(&main);
  EXPECT_EQ(ChangedIDs, nullptr);
  SetMainForm(nullptr);

  auto* lookup = new QComboBox(&main);
  // This property marks the combos to be changed; the unmarked one must keep its frame and height.
  lookup->setProperty("lookupCombo", true);
  auto* plain = new QComboBox(&main);
  int plainHeight = plain->sizeHint().height();
  SetLookupComboHeights(&main, 17);
  EXPECT_EQ(lookup->height(), 17);
  EXPECT_FALSE(lookup->hasFrame());
  EXPECT_TRUE(plain->hasFrame());
  EXPECT_EQ(plain->sizeHint().height(), plainHeight);
  // An unknown icon name is reported by the result.
  EXPECT_FALSE(SetFormIcon(&main, "NO_SUCH_ICON"));
}

}   // namespace

#include "TraceAndDialogsTest.moc"
