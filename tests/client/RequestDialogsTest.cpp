// The small work-request dialogs: Date Information over a work request's
// data source (edits, refusals, Cancel putting the record back), Create
// Attachment (choice and path, refusals) and memo printing to a PDF file.
#include "ClientFixture.h"

#include "../data/DataTestFolder.h"

#include "client/RequestDialogs.h"
#include "controls/Calendar.h"
#include "controls/DBControls.h"
#include "controls/DataLink.h"
#include "data/AppUtils.h"
#include "data/VeskUtil.h"

#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPrinter>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>

#include <fstream>

namespace {

// Day serials (EncodeDateTime is not for static initialisers: it needs the
// engine's own globals).
const TDateTime Open1 = 46000.25;    // 2025-12-09 06:00
const TDateTime Create1 = 45999.5;   // 2025-12-08 12:00
const TDateTime Close2 = 46011.0;    // 2025-12-20

// Request 1 is open and has no close date; request 2 is closed and has one. The dialogs work on
// Log, the live table, while checks of saved values go through Stored.
class RequestDialogsTest : public ClientFixture {
 protected:
  void SetUp() override {
    ClientFixture::SetUp();
    // The clock stands at 46000.25 + 10.5 = 46010.75, so a request opened at Open1 has been open
    // for ten and a half days.
    Clock.Set(Open1 + 10.5);
    AddRequest(1, "Printer jam");
    AddRequest(2, "Closed one", "Closed");
    // The placeholders are filled by position: open date, create date, close date, then the ID of
    // the row.
    const std::string sql = "UPDATE " + QuoteIdent(tblLog) + " SET " + QuoteIdent(fldOpenDate) + " = ?, " +
                            QuoteIdent(fldCreateDate) + " = ?, " + QuoteIdent(fldCloseDate) + " = ? WHERE " +
                            QuoteIdent(fldID) + " = ?";
    // The empty TValue stores a null close date, which the read-only checks on request 1 depend
    // on.
    Db().ExecSQL(sql, {Open1, Create1, TValue(), 1});
    Db().ExecSQL(sql, {Open1, Create1, Close2, 2});
    // The dates are in the database before Log opens, so its first read already has them. The open
    // procedure is likewise set while Log is still closed.
    Utils = std::make_unique<TMyAppUtils>(&Db(), "ADMIN");
    Log.SetDatabase(&Db());
    Log.SetTableName(tblLog);
    Utils->SetOpenProcedure(tblLog, Log);
    Log.Open();
    Go(1);
    Source.SetDataSet(&Log);
    // Window is the Qt parent and deletes this edit. Window is declared after Source and Log, so
    // it is destroyed before them and the edit goes while its data source still exists.
    DateEdit = new TKestroDBEdit(&Window);
    DateEdit->setObjectName("Log_OpenDate");
    DateEdit->SetDataSource(&Source);
    DateEdit->SetDataField(fldOpenDate);
  }

  // The assertion leaves Go alone when the ID is not found; the calling test runs on with the
  // failure recorded.
  void Go(int id) { ASSERT_TRUE(Log.FindKey({TValue(id)})); }
  // Reads through a table of its own, so it sees what was posted and not the values pending in
  // Log's edit. A null date comes back as 0, which is how the tests recognise "no date".
  TDateTime Stored(int id, const std::string& field) {
    TTable table(&Db());
    table.SetTableName(tblLog);
    table.Open();
    EXPECT_TRUE(table.FindKey({TValue(id)}));
    return table.FieldByName(field).IsNull() ? 0 : table.FieldByName(field).AsDateTime();
  }
  // An ASSERT cannot be used in a function that returns a value, so a missing control is reported
  // with EXPECT and its name.
  static TKestroDBEdit* Edit(QDialog& d, const char* name) {
    auto* edit = d.findChild<TKestroDBEdit*>(name);
    EXPECT_NE(edit, nullptr) << name;
    return edit;
  }
  // Types into an edit as a person would (the first change starts the edit).
  static void Type(QLineEdit* edit, const QString& text) {
    edit->selectAll();
    // Delete empties the edit by itself. That matters for the case with empty text, where
    // keyClicks sends no key at all.
    QTest::keyClick(edit, Qt::Key_Delete);
    QTest::keyClicks(edit, text);
  }
  static void Click(QDialog& d, const char* name) {
    auto* button = d.findChild<QPushButton*>(name);
    ASSERT_NE(button, nullptr) << name;
    QTest::mouseClick(button, Qt::LeftButton);
  }
  // Gives the recorded message boxes as "Caption: Text", in call order. Other recorded calls, such
  // as the file dialog, are left out.
  std::vector<std::string> Messages() const {
    std::vector<std::string> texts;
    for (const auto& call : Dialogs.Calls())
      if (call.Dialog == "MessageBox") texts.push_back(call.Caption + ": " + call.Text);
    return texts;
  }

  // Declared before Log so that it is destroyed after it; Log was given its open procedure by this
  // object.
  std::unique_ptr<TMyAppUtils> Utils;
  TTable Log{nullptr};
  TDataSource Source;
  QWidget Window;
  TKestroDBEdit* DateEdit = nullptr;
};

// ---- Date Information -----------------------------------------------------

TEST_F(RequestDialogsTest, DateInformationShowsTheDatesAndWritesEditedOnesOnOK) {
  // The script is filled before ShowDateInfo is called, because its step has to run while that
  // call is still showing the dialog.
  TDialogScript script;
  script.Then([&](QDialog& d) {
    EXPECT_EQ(d.windowTitle(), "Date Information");
    EXPECT_EQ(Edit(d, "Log_Days_Open")->text(), "10");   // ten and a half days on the test clock
    EXPECT_TRUE(Edit(d, "Log_Days_Open")->isReadOnly());
    EXPECT_TRUE(Edit(d, "Log_LastUpdate")->isReadOnly());
    EXPECT_TRUE(Edit(d, "Log_Close_Date")->isReadOnly());   // no close date: read-only even for System
    EXPECT_FALSE(Edit(d, "Log_Open_Date")->isReadOnly());
    Type(Edit(d, "Log_Open_Date"), "12/1/2025 8:30 AM");       // the local form
    Type(Edit(d, "Log_Create_Date"), "2025-11-30 07:15:00");   // the engine's form
    Click(d, "OKBtn");
    EXPECT_FALSE(d.isVisible());
    return int(mrOk);
  });
  EXPECT_EQ(ShowDateInfo(DateEdit), mrOk);
  EXPECT_TRUE(Messages().empty());
  ASSERT_EQ(Log.State(), dsEdit);   // the window posts the record itself
  // Until this Post the new dates exist in Log's edit alone, and Stored would still read the old
  // ones.
  Log.Post();
  EXPECT_DOUBLE_EQ(Stored(1, fldOpenDate), EncodeDateTime(2025, 12, 1, 8, 30));
  EXPECT_DOUBLE_EQ(Stored(1, fldCreateDate), EncodeDateTime(2025, 11, 30, 7, 15));
}

TEST_F(RequestDialogsTest, DateInformationRefusesBadDatesAndWritesNothing) {
  struct TCase {
    int ID;
    const char* Edit;
    const char* Text;
    const char* Message;
  };
  // The close date cases use request 2, since the close date of request 1 is read-only. In the
  // last case the date itself is readable, but 2025-12-01 lies before the open date of 2025-12-09,
  // so the message gets its second sentence.
  const TCase cases[] = {
      {1, "Log_Open_Date", "next week", "Invalid DateTime: Invalid DateTime."},
      {1, "Log_Open_Date", "", "Invalid DateTime: Invalid DateTime."},
      {1, "Log_Open_Date", "2025-02-30", "Invalid DateTime: Invalid DateTime."},
      {1, "Log_Create_Date", "12/x/2025", "Invalid DateTime: Invalid DateTime."},
      {2, "Log_Close_Date", "13/45/2025", "Invalid DateTime: Invalid DateTime."},
      {2, "Log_Close_Date", "2025-12-01",
       "Invalid DateTime: Invalid DateTime.\rThe Close date cannot be before the open date."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Edit) + " = " + c.Text);
    Go(c.ID);
    // Recorded calls pile up over the loop; clearing them lets the check below expect exactly one
    // message for this case.
    Dialogs.ClearCalls();
    TDialogScript script;
    script.Then([&](QDialog& d) {
      Type(Edit(d, c.Edit), c.Text);
      Click(d, "OKBtn");
      EXPECT_TRUE(d.isVisible());   // refused: the dialog stays open
      Click(d, "CancelBtn");
      EXPECT_FALSE(d.isVisible());
      return int(mrCancel);
    });
    EXPECT_EQ(ShowDateInfo(DateEdit), mrCancel);
    EXPECT_EQ(Messages(), std::vector<std::string>{c.Message});
    EXPECT_EQ(Log.State(), dsBrowse);   // the edit the dialog started is cancelled
    EXPECT_DOUBLE_EQ(Stored(c.ID, fldOpenDate), Open1);
    EXPECT_DOUBLE_EQ(Stored(c.ID, fldCreateDate), Create1);
    // Request 1 still has a null close date, which Stored reports as 0.
    EXPECT_DOUBLE_EQ(Stored(c.ID, fldCloseDate), c.ID == 2 ? Close2 : 0);
  }
}

TEST_F(RequestDialogsTest, CancelRestoresTheRecordWithoutCheckingTheDates) {
  // The work request is being edited already, with a changed open date.
  Log.Edit();
  // This value is in the edit but not posted. It differs from the stored Open1, so the test can
  // tell a return to the state at opening from a return to the stored record.
  const TDateTime before = EncodeDateTime(2025, 12, 2, 9, 0);
  Log.FieldByName(fldOpenDate).SetAsDateTime(before);
  TDialogScript script;
  script.Then([&](QDialog& d) {
    // A create date written into the record (as a focus move does), then
    // an unreadable open date: Cancel asks nothing and closes.
    TKestroDBEdit* create = Edit(d, "Log_Create_Date");
    Type(create, "2025-01-01");
    // Moves the typed text into the field, as leaving the edit would. Without it the record would
    // hold no changed create date for Cancel to put back.
    EXPECT_TRUE(create->DataLink().WriteOnExit());
    EXPECT_DOUBLE_EQ(Log.FieldByName(fldCreateDate).AsDateTime(), EncodeDateTime(2025, 1, 1));
    // This text stays in the edit unwritten. OK would refuse it, so closing without a message
    // shows that Cancel skips the date check.
    Type(Edit(d, "Log_Open_Date"), "garbage");
    Click(d, "CancelBtn");
    EXPECT_FALSE(d.isVisible());
    return int(mrCancel);
  });
  EXPECT_EQ(ShowDateInfo(DateEdit), mrCancel);
  EXPECT_TRUE(Messages().empty());
  // The edit was begun before the dialog opened, so Cancel must not end it. When the dialog begins
  // the edit itself, Cancel returns the table to dsBrowse.
  ASSERT_EQ(Log.State(), dsEdit);   // still the window's edit
  EXPECT_DOUBLE_EQ(Log.FieldByName(fldOpenDate).AsDateTime(), before);
  EXPECT_DOUBLE_EQ(Log.FieldByName(fldCreateDate).AsDateTime(), Create1);

  // Escape (closing the window) is a Cancel too.
  TDialogScript again;
  again.Then([&](QDialog& d) {
    Type(Edit(d, "Log_Open_Date"), "2025-12-24");
    // Writes the date into the record first, so that Escape has a real change to undo.
    EXPECT_TRUE(Edit(d, "Log_Open_Date")->DataLink().WriteOnExit());
    QTest::keyClick(&d, Qt::Key_Escape);
    EXPECT_FALSE(d.isVisible());
    return int(mrCancel);
  });
  EXPECT_EQ(ShowDateInfo(DateEdit), mrCancel);
  EXPECT_DOUBLE_EQ(Log.FieldByName(fldOpenDate).AsDateTime(), before);
}

TEST_F(RequestDialogsTest, WhoMayEditWhichDate) {
  struct TCase {
    const char* Group;
    int ID;
    bool CreateOpen, Close;
  };
  // CreateOpen and Close say whether the dates can be edited. Admin may edit the close date of
  // request 2 but not of request 1, which has none; User and Guest may edit no date even on the
  // closed request.
  const TCase cases[] = {
      {"User", 2, false, false}, {"Admin", 1, true, false},  {"Admin", 2, true, true},
      {"System", 2, true, true}, {"Guest", 2, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Group) + " on " + std::to_string(c.ID));
    Host.Perm.SetGroup(c.Group);
    Go(c.ID);
    TDialogScript script;
    script.Then([&](QDialog& d) {
      EXPECT_EQ(!Edit(d, "Log_Create_Date")->isReadOnly(), c.CreateOpen);
      EXPECT_EQ(!Edit(d, "Log_Open_Date")->isReadOnly(), c.CreateOpen);
      EXPECT_EQ(!Edit(d, "Log_Close_Date")->isReadOnly(), c.Close);
      Click(d, "OKBtn");   // nothing typed: OK closes without a question
      EXPECT_FALSE(d.isVisible());
      return int(mrOk);
    });
    EXPECT_EQ(ShowDateInfo(DateEdit), mrOk);
    EXPECT_TRUE(Messages().empty());
    // Opening the dialog and pressing OK with nothing typed must not put the table into edit.
    EXPECT_EQ(Log.State(), dsBrowse);
  }
}

TEST_F(RequestDialogsTest, TheDatePickerDropsOnlyForEditableDates) {
  Go(2);
  TDialogScript script;
  script.Then([&](QDialog& d) {
    QTest::mouseDClick(Edit(d, "Log_Days_Open"), Qt::LeftButton);
    // Both outcomes count as "not dropped": the calendar form was never created, or it exists but
    // is hidden.
    EXPECT_TRUE(!CalendarForm() || CalendarForm()->isHidden());
    TKestroDBEdit* close = Edit(d, "Log_Close_Date");
    QTest::mouseDClick(close, Qt::LeftButton);
    EXPECT_TRUE(CalendarForm() && CalendarForm()->isVisible());
    // The lines below use the form directly, so the step ends here if the double click did not
    // create it.
    if (!CalendarForm()) return int(mrCancel);
    EXPECT_EQ(CalendarForm()->Target(), close);
    CalendarForm()->Calendar()->SetCalendarDate(46020);   // 2025-12-29
    CalendarForm()->CloseWith(crOK);
    // The chosen day reaches the field as soon as the calendar closes, before OK is pressed. 46020
    // is later than the open date 46000.25, so OK then accepts it.
    EXPECT_DOUBLE_EQ(Log.FieldByName(fldCloseDate).AsDateTime(), 46020);
    Click(d, "OKBtn");
    return int(mrOk);
  });
  EXPECT_EQ(ShowDateInfo(DateEdit), mrOk);
  // CalendarForm is shared by the whole program, so it is freed here and not left for the next
  // test.
  FreeCalendarForm();
  Log.Post();
  EXPECT_DOUBLE_EQ(Stored(2, fldCloseDate), 46020);
}

// An edit without a data source and a null edit both give mrCancel, with no message shown.
TEST_F(RequestDialogsTest, DateInformationNeedsADataSource) {
  TKestroDBEdit lonely;
  EXPECT_EQ(ShowDateInfo(&lonely), mrCancel);
  EXPECT_EQ(ShowDateInfo(nullptr), mrCancel);
  EXPECT_TRUE(Dialogs.Calls().empty());
}

// ---- Create Attachment ----------------------------------------------------

class AttachDialogTest : public RequestDialogsTest {
 protected:
  void SetUp() override {
    RequestDialogsTest::SetUp();
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // a test uses it. The mixed case of the name serves the tests on letter case.
    std::ofstream(Folder.File("Report.PDF")) << "x";
    File = Folder.File("Report.PDF");
  }
  TDataTestFolder Folder;
  std::string File;
};

TEST_F(AttachDialogTest, OKGivesTheChoiceAndThePath) {
  struct TCase {
    bool Link;
    std::string Typed;
    std::string Path;
  };
  // The third path holds a doubled slash and a step through "sub", which the test does not create.
  // Normalising the text gives Folder.Path() + "/Report.PDF", the same as File, with the capital
  // letters kept.
  const TCase cases[] = {
      {true, File, File},
      {false, File, File},
      // made normal, never re-cased
      {true, Folder.Path() + "//sub/../Report.PDF", File},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Typed);
    TDialogScript script;
    script.Then([&](QDialog& d) {
      EXPECT_EQ(d.windowTitle(), "New Attachment");
      d.findChild<QRadioButton*>(c.Link ? "LinkButton" : "CopyButton")->setChecked(true);
      d.findChild<QLineEdit*>("PathEdit")->setText(QString::fromStdString(c.Typed));
      Click(d, "OKBtn");
      return int(mrOk);
    });
    // Both variables start with values that differ from the expected ones, so a result that was
    // never written back fails the checks.
    bool link = !c.Link;
    std::string path = "/old/choice";
    EXPECT_TRUE(AskAttachment(link, path));
    EXPECT_EQ(link, c.Link);
    EXPECT_EQ(path, c.Path);
  }
  EXPECT_TRUE(Messages().empty());
}

TEST_F(AttachDialogTest, BadPathsAreRefusedAndCancelLeavesTheCallersValues) {
  struct TCase {
    std::string Typed;
    std::string Caption;
  };
  const TCase cases[] = {
      {"Report.PDF", "Invalid File Name"},                // relative
      {Folder.File("missing.txt"), "Cannot Find File"},   // a missing attachment
      {Folder.File("report.pdf"), "Cannot Find File"},    // case counts
      {Folder.Path(), "Cannot Find File"},                // a folder
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Typed);
    Dialogs.ClearCalls();
    TDialogScript script;
    script.Then([&](QDialog& d) {
      d.findChild<QLineEdit*>("PathEdit")->setText(QString::fromStdString(c.Typed));
      Click(d, "OKBtn");
      EXPECT_TRUE(d.isVisible());   // refused: still open
      // The dialog is still open here; this result ends it as a cancel without a click on the
      // button.
      return int(mrCancel);
    });
    bool link = true;
    std::string path = "given";
    EXPECT_FALSE(AskAttachment(link, path));
    EXPECT_TRUE(link);
    EXPECT_EQ(path, "given");
    // Has to hold before Messages()[0] is used below, and also shows that one refusal gives one
    // message.
    ASSERT_EQ(Messages().size(), 1u);
    // Messages puts the caption first, so comparing its length in characters checks the caption
    // and leaves the text open.
    EXPECT_EQ(Messages()[0].substr(0, c.Caption.size()), c.Caption);
  }

  TDialogScript script;
  script.Then([&](QDialog& d) {
    EXPECT_FALSE(d.findChild<QPushButton*>("OKBtn")->isEnabled());   // empty path
    d.findChild<QLineEdit*>("PathEdit")->setText(QString::fromStdString(File));
    EXPECT_TRUE(d.findChild<QPushButton*>("OKBtn")->isEnabled());
    Click(d, "CancelBtn");
    return int(mrCancel);
  });
  // The dialog takes its first path from the caller. Starting empty is what makes OK disabled
  // until the script sets a path.
  bool link = false;
  std::string path;
  EXPECT_FALSE(AskAttachment(link, path));
  // The path set in the dialog must not reach the caller after Cancel.
  EXPECT_TRUE(path.empty());
}

TEST_F(AttachDialogTest, BrowseFillsInTheChosenFile) {
  // The test's dialog service answers the file dialog with this path, so no real one opens.
  Dialogs.SetFileAnswer(File);
  TDialogScript script;
  script.Then([&](QDialog& d) {
    Click(d, "BrowseBtn");
    EXPECT_EQ(d.findChild<QLineEdit*>("PathEdit")->text().toStdString(), File);
    Click(d, "OKBtn");
    return int(mrOk);
  });
  bool link = true;
  std::string path = Folder.Path() + "/";
  EXPECT_TRUE(AskAttachment(link, path));
  EXPECT_EQ(path, File);
  auto calls = Dialogs.Calls();
  // A single call means that the file dialog was asked for once and that OK brought up no message
  // box.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].Dialog, "OpenFile");
  EXPECT_EQ(calls[0].Caption, "Select Attachment");
}

// ---- Memo printing ----------------------------------------------------------

TEST(WrapMemoText, BreaksAtEveryLineEndAndWrapsAtBlanks) {
  const QString noBlanks(100, QLatin1Char('x'));
  const QString words = QStringLiteral("aaaa bbbb cccc dddd");
  struct TCase {
    QString Text;
    int Width;
    QStringList Lines;
  };
  // 100 characters without a blank are cut hard into 67 + 33. At width 12 the first piece would be
  // "aaaa bbbb cc", so the break goes back to just after the blank and leaves 10 characters. At
  // width 10 that blank is itself the tenth character and still fits. "\r\n" counts as one line
  // end, not two.
  const TCase cases[] = {
      {noBlanks, 67, {QString(67, QLatin1Char('x')), QString(33, QLatin1Char('x'))}},
      {words, 12, {"aaaa bbbb ", "cccc dddd"}},   // the blank stays at the line's end
      {words, 10, {"aaaa bbbb ", "cccc dddd"}},   // a blank on the last position
      {"one\r\ntwo\rthree\nfour", 67, {"one", "two", "three", "four"}},
      {"a\r\n\r\nb", 67, {"a", "", "b"}},   // an empty paragraph
      {"last\r\n", 67, {"last"}},           // a final line break starts nothing
      {"", 67, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text.toStdString());
    EXPECT_EQ(WrapMemoText(c.Text, c.Width), c.Lines);
  }
}

class PrintMemoTest : public RequestDialogsTest {
 protected:
  // Posts the text, so the table is back in browse state when printing starts.
  void SetMemo(const std::string& text) {
    Log.Edit();
    Log.FieldByName(fldDescription).SetAsString(text);
    Log.Post();
  }
  // Counts the page objects in the PDF text. The lookahead skips "/Pages", the node that groups
  // the pages. Latin-1 maps each byte to one character, so binary parts of the file do no harm.
  // The -1 for a file that cannot be opened never equals a real page count.
  static int PdfPages(const std::string& file) {
    QFile pdf(QString::fromStdString(file));
    if (!pdf.open(QIODevice::ReadOnly)) return -1;
    static const QRegularExpression page(QStringLiteral("/Type\\s*/Page(?!s)"));
    return int(QString::fromLatin1(pdf.readAll()).count(page));
  }
  TDataTestFolder Folder;
};

TEST_F(PrintMemoTest, TheWholeMemoIsPrintedOnAsManyPagesAsItTakes) {
  // 300 paragraphs with every kind of line end, the last one long enough to
  // wrap, well past what one page holds; longer than 65,534 characters.
  std::string memo;
  const char* breaks[] = {"\r\n", "\r", "\n"};
  // i % 3 picks the line end in turn: line1 gets "\r", line2 "\n", line3 "\r\n". The dots alone
  // make 300 * 220 = 66,000 characters, past the limit checked below.
  for (int i = 1; i <= 300; ++i) memo += "line" + std::to_string(i) + std::string(220, '.') + breaks[i % 3];
  memo += "end" + std::string(80, 'z');
  ASSERT_GT(memo.size(), 65534u);
  SetMemo(memo);

  QPrinter printer(QPrinter::HighResolution);
  printer.setOutputFormat(QPrinter::PdfFormat);
  const std::string file = Folder.File("memo.pdf");
  printer.setOutputFileName(QString::fromStdString(file));
  TExportEntry entry;
  entry.Printer = &printer;
  std::vector<std::pair<int, QString>> printed;
  // Records the page number and text of each printed line, in printing order.
  entry.OnPrintLine = [&](int page, const QString& line) { printed.emplace_back(page, line); };
  // Runs while the field is still set, so Field() can be used here; it is null again once printing
  // has ended.
  entry.BeforeClose = [](TExportEntry& sender) {
    sender.Lines() << "   " + QString::fromStdString(sender.Field()->FieldName());
  };
  entry.PrintMemoField("Work Request 1", Log.FieldByName(fldDescription));

  EXPECT_EQ(printer.docName(), "Work Request 1");
  // Title, empty line, the line BeforeClose added, then each paragraph
  // wrapped to 67 characters: "lineN" and 220 dots take 4 lines each.
  ASSERT_GE(printed.size(), 3u + 300 * 4 + 2);
  EXPECT_EQ(printed[0].second, "   Work Request 1");
  EXPECT_EQ(printed[1].second, "   ");
  EXPECT_EQ(printed[2].second, "   " + QString::fromStdString(fldDescription));
  // "line1" and 62 dots fill the 67 characters; the three blanks in front are a margin added after
  // wrapping.
  EXPECT_EQ(printed[3].second, "   line1" + QString(62, QLatin1Char('.')));
  // 3 heading lines, 300 paragraphs of 4 lines and 2 lines for the last one make 1205. "line300"
  // with its dots has 227 characters, or 3 * 67 + 26, so the longest number still takes 4 lines.
  EXPECT_EQ(printed.size(), 3u + 300 * 4 + 2);
  // The last paragraph has 3 + 80 = 83 characters: "end" with 64 z fills one line, and the other
  // 16 go to the next.
  EXPECT_EQ(printed[printed.size() - 2].second, "   end" + QString(64, QLatin1Char('z')));
  EXPECT_EQ(printed.back().second, "   " + QString(16, QLatin1Char('z')));
  for (const auto& [page, line] : printed) EXPECT_LE(line.size(), 70);
  EXPECT_GT(entry.PageCount(), 10);
  // Pages are numbered from 1, so the page of the last line equals the page count.
  EXPECT_EQ(printed.back().first, entry.PageCount());
  EXPECT_EQ(PdfPages(file), entry.PageCount());
  EXPECT_EQ(entry.Field(), nullptr);
}

TEST_F(PrintMemoTest, AShortMemoTakesOnePage) {
  SetMemo("first\rsecond\nthird");
  QPrinter printer(QPrinter::HighResolution);
  printer.setOutputFormat(QPrinter::PdfFormat);
  const std::string file = Folder.File("short.pdf");
  printer.setOutputFileName(QString::fromStdString(file));
  TExportEntry entry;
  entry.Printer = &printer;
  QStringList printed;
  entry.OnPrintLine = [&](int, const QString& line) { printed << line; };
  entry.PrintMemoField("Short", Log.FieldByName(fldDescription));
  // With no BeforeClose set, the memo follows the title and the empty line directly. The extra
  // parentheses keep the macro from splitting the list at its commas.
  EXPECT_EQ(printed, (QStringList{"   Short", "   ", "   first", "   second", "   third"}));
  EXPECT_EQ(entry.PageCount(), 1);
  EXPECT_EQ(PdfPages(file), 1);
}

TEST_F(PrintMemoTest, APrinterThatCannotStartRaises) {
  SetMemo("text");
  QPrinter printer(QPrinter::HighResolution);
  printer.setOutputFormat(QPrinter::PdfFormat);
  // The folders in this path do not exist, so the PDF file cannot be created and printing fails at
  // the start.
  printer.setOutputFileName(QString::fromStdString(Folder.Path() + "/no/such/folder/memo.pdf"));
  TExportEntry entry;
  entry.Printer = &printer;
  EXPECT_THROW(entry.PrintMemoField("Nowhere", Log.FieldByName(fldDescription)), std::runtime_error);
  // The field must be released on the way out through the exception too, not just after a normal
  // run.
  EXPECT_EQ(entry.Field(), nullptr);
}

}   // namespace
