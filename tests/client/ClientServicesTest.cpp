// The client's shared services: opening tables, the save question, captions,
// the utility's command line and the window messages by kind.
#include "ClientFixture.h"

#include "client/ClientServices.h"
#include "controls/Buttons.h"
#include "controls/CountPanel.h"
#include "controls/Dialogs.h"
#include "controls/SmallControls.h"
#include "controls/StatusBars.h"
#include "controls/FilterGrid.h"
#include "controls/VeskForm.h"
#include "data/Crosstab.h"
#include "data/KestroSchema.h"
#include "platform/RegistryIni.h"

#include <QAction>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QFontMetrics>
#include <QImage>
#include <QLineEdit>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QLabel>
#include <QTemporaryDir>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

// A new fixture object, and so a new temporary folder, is made for each test, which keeps files
// written by one test out of sight of the next. The fixture also clears the two service hooks that
// its tests set.
class ClientServicesTest : public ClientFixture {
 protected:
  QTemporaryDir Temp;
  // Joins a name to the temporary folder without touching the disk, so it serves equally for files
  // that must exist and for ones that must not.
  std::string Path(const std::string& name) {
    return QDir(Temp.path()).filePath(QString::fromStdString(name)).toStdString();
  }
  // Reads in binary so that \r\n is compared exactly as written. A file that cannot be opened
  // gives an empty string, not an error, which is why absence is checked with QFileInfo::exists
  // instead.
  static std::string ReadFile(const std::string& fileName) {
    std::ifstream in(fileName, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // A small view: a string, an integer, a memo and a date-time column.
  void MakeCsvTable() {
    // The column order matters to the tests below: Name is 0, Num 1, Notes 2, Stamp 3 and Due 4.
    // Field ranges and the commas expected in the CSV text are counted from it.
    Db().ExecSQL(
        "CREATE TABLE CsvView (Name VARCHAR(40), Num INTEGER, Notes MEMO TEXT, Stamp DATETIME REAL, Due DATE REAL)");
    // The text holds a comma and double quotes, the characters that would break a CSV line if
    // written bare. Stamp and Due stay null here.
    Db().ExecSQL("INSERT INTO CsvView (Name, Num, Notes) VALUES ('Say \"hi\", then go', 5, 'a note')");
    // The one row with dates. Its null Num and Notes give empty columns between two filled ones.
    Db().ExecSQL("INSERT INTO CsvView (Name, Num, Notes, Stamp, Due) VALUES ('plain', NULL, NULL, 45000.5, 45001)");
    // An empty string, unlike the nulls elsewhere, to show that it also exports as an empty column
    // and not as a pair of quotes.
    Db().ExecSQL("INSERT INTO CsvView (Name, Num) VALUES ('', -2)");
  }
  // SaveDetailDocument may hold a lambda that refers to locals of the finished test, so it has to
  // be cleared before anything else could call it. The utility path is cleared so that the next
  // test gets the default one again.
  void TearDown() override {
    DatabaseUtilityProgram.clear();
    SaveDetailDocument = nullptr;
    ClientFixture::TearDown();
  }
};

// The table is given a name but no database: OpenTable must fill in the main one. On failure it
// does two things, showing a message and letting the engine's error through to the caller.
TEST_F(ClientServicesTest, OpenTableBindsTheMainDatabaseAndReportsFailures) {
  TTable people;
  people.SetTableName(tblPeople);
  EXPECT_TRUE(OpenTable(people));
  EXPECT_EQ(people.Database(), &Db());
  EXPECT_TRUE(OpenTable(people));   // open already: nothing more

  TTable missing;
  missing.SetTableName("NoSuchTable");
  EXPECT_THROW(OpenTable(missing), EDBEngineError);
  auto calls = Dialogs.Calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back().Caption, "Cannot Open Database");
  // Calling rfind with position 0 can match only at the very start, so this is a prefix test. What
  // follows the two line ends is left open.
  EXPECT_EQ(calls.back().Text.rfind("Cannot open Table.\r\r", 0), 0u);
}

// The last argument picks the wording: true asks about the changes to a named file, false about
// the thing itself. With no changes the result is 0 and no dialog appears, so a caller has to
// treat 0 as "go on".
TEST_F(ClientServicesTest, AskSaveChangesAsksOnlyWhenSomethingChanged) {
  EXPECT_EQ(AskSaveChanges(false, "View", "/tmp/a.lst", true), 0);
  EXPECT_TRUE(Dialogs.Calls().empty());
  // The answer stays set for both questions that follow.
  Dialogs.SetMessageAnswer(mrNo);
  EXPECT_EQ(AskSaveChanges(true, "View", "/tmp/views/a.lst", true), mrNo);
  EXPECT_EQ(AskSaveChanges(true, "Tab Settings", "", false), mrNo);
  auto calls = Dialogs.Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].Caption, "Save View");
  // The folder is dropped: /tmp/views/a.lst is shown as 'a.lst'.
  EXPECT_EQ(calls[0].Text, "Do you want to save the changes you made to 'a.lst'?");
  EXPECT_EQ(calls[1].Text, "Do you want to save the changes to the Tab Settings?");
  EXPECT_EQ(calls[1].Buttons, mbYes | mbNo | mbCancel);
}

// An id of 0 stands for a request that has no number yet. The id may come as an integer or as
// text, with the same caption for the same number.
TEST_F(ClientServicesTest, CaptionsAndUtilityArguments) {
  EXPECT_EQ(RequestCaption(0), "New Work Request");
  EXPECT_EQ(RequestCaption(42), "Work Request 42");
  EXPECT_EQ(RequestCaption(std::string("7")), "Work Request 7");
  SystemIniFile = "/srv/kestro/KestroSys.ini";
  ServerDir = "/srv/kestro";
  // The order is folder, settings file, page, each behind its switch, and then the extra option as
  // one last element.
  EXPECT_EQ(DatabaseUtilityArguments(2, "/Repair"),
            (std::vector<std::string>{"/P", "/srv/kestro", "/F", "/srv/kestro/KestroSys.ini", "/T", "2", "/Repair"}));
  // An empty option is dropped, not passed on as an empty argument: three switches and their three
  // values make 6.
  EXPECT_EQ(DatabaseUtilityArguments(1, "").size(), 6u);
}

// The settings file is passed even when it lies in the server folder under its usual name. The
// blank in the folder name must neither split an element nor bring in quotes.
TEST_F(ClientServicesTest, UtilityArgumentsWithTheDefaultSettingsFile) {
  ServerDir = "/srv/kestro server";
  SystemIniFile = ServerDir + "/KestroSys.ini";
  for (int page : {1, 2, 3})
    EXPECT_EQ(DatabaseUtilityArguments(page, ""),
              (std::vector<std::string>{"/P", ServerDir, "/F", SystemIniFile, "/T", std::to_string(page)}));
  // Beside the running program unless set otherwise.
  EXPECT_EQ(DatabaseUtilityPath(), QDir(QCoreApplication::applicationDirPath()).filePath("kestroadm").toStdString());
  DatabaseUtilityProgram = "/opt/kestro/kestroadm";
  EXPECT_EQ(DatabaseUtilityPath(), "/opt/kestro/kestroadm");
}

// A small shell script takes the place of the utility and writes down its working folder and the
// arguments it received. Comparing that file shows what arrived at the other end of the process
// start, not merely what was sent.
TEST_F(ClientServicesTest, TheUtilityStartsInTheServerFolderWithItsArgumentsAsTheyStand) {
  // The server folder holds blanks, quotes and a shell character: each
  // argument arrives whole, nothing is read by a shell.
  ASSERT_TRUE(QDir(Temp.path()).mkpath("Kestro's \"server\" $HOME"));
  // The folder was created just above because the program is started in it; a missing one would
  // make the start fail, as the next test shows.
  ServerDir = Path("Kestro's \"server\" $HOME");
  SystemIniFile = ServerDir + "/KestroSys.ini";
  const std::string out = Path("arguments.txt");
  const std::string script = Path("kestroadm");
  {
    std::ofstream file(script);
    // The script writes to a .part file and renames it at the end. The loop below waits for the
    // final name, so it cannot read a half-written list.
    file << "#!/bin/sh\n{ pwd; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > '" << out << ".part'\n"
         << "mv '" << out << ".part' '" << out << "'\n";
  }
  // Without the execute permission the system would refuse to start the script.
  QFile::setPermissions(QString::fromStdString(script), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  DatabaseUtilityProgram = script;
  ASSERT_TRUE(StartDatabaseUtility(2, "/Repair"));
  // The start does not wait for the script's output, so the test polls for it, handling events for
  // 20 ms at a time. After 20 seconds it gives up; ReadFile then returns an empty string and the
  // comparison fails instead of the test hanging.
  QElapsedTimer waited;
  waited.start();
  while (!QFileInfo::exists(QString::fromStdString(out)) && waited.elapsed() < 20000) QTest::qWait(20);
  // The first line is the output of pwd, which proves the working folder; the arguments follow,
  // one to a line.
  EXPECT_EQ(ReadFile(out), ServerDir + "\n/P\n" + ServerDir + "\n/F\n" + SystemIniFile + "\n/T\n2\n/Repair\n");
  EXPECT_TRUE(Dialogs.Calls().empty());
}

// Both ways to fail return false and show one message, without an exception. The text names what
// was missing: the program in the first case, the server folder in the second.
TEST_F(ClientServicesTest, AFailedStartOfTheUtilityIsReported) {
  SystemIniFile = ServerDir + "/KestroSys.ini";
  DatabaseUtilityProgram = Path("no-such-kestroadm");
  EXPECT_FALSE(StartDatabaseUtility(1));
  auto calls = Dialogs.Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].Caption, "Database Utility");
  EXPECT_EQ(calls[0].Text.rfind("Cannot start the Database Utility.", 0), 0u);
  EXPECT_NE(calls[0].Text.find(DatabaseUtilityProgram), std::string::npos);

  // A program that exists but the server folder does not: no start either.
  Dialogs.ClearCalls();
  // This program can be started, so the missing folder is the only reason left for the failure.
  DatabaseUtilityProgram = "/bin/true";
  ServerDir = Path("gone");
  EXPECT_FALSE(StartDatabaseUtility(3));
  ASSERT_EQ(Dialogs.Calls().size(), 1u);
  EXPECT_NE(Dialogs.Calls()[0].Text.find("server folder"), std::string::npos);
}

TEST_F(ClientServicesTest, CsvExportQuotesTextDoublesQuotesAndKeepsEmptyColumns) {
  MakeCsvTable();
  TFilterTable view(&Db());
  view.SetTableName("CsvView");
  view.Open();
  // The header takes the display label, not the field name, and doubles its quotes like those in
  // the values.
  view.FieldByName("Name").SetDisplayLabel("The \"Name\"");
  // Moving off the first row makes the check for "plain" below meaningful: an export that ended on
  // the first or last row would be noticed.
  view.Next();   // the export comes back here
  // The expected texts come from the fields themselves, so the test does not depend on the date
  // format in force. The checks that they are not empty keep the comparison from passing on
  // blanks.
  const std::string stamp = view.FieldByName("Stamp").AsString();
  ASSERT_FALSE(stamp.empty());
  const std::string due = view.FieldByName("Due").AsString();
  ASSERT_FALSE(due.empty());
  const std::string file = Path("view.csv");
  ExportCSV(view, file);
  // Text and date-times in quotes, dates and numbers without; a blank value
  // of any type (text, number, date-time, date) leaves an empty column.
  EXPECT_EQ(ReadFile(file),
            "\"The \"\"Name\"\"\",\"Num\",,\"Stamp\",\"Due\"\r\n"
            "\"Say \"\"hi\"\", then go\",5,,,\r\n"
            "\"plain\",,,\"" +
                stamp + "\"," + due +
                "\r\n"
                ",-2,,,\r\n");
  EXPECT_EQ(view.FieldByName("Name").AsString(), "plain");

  // Hidden fields write nothing; a memo first writes no comma of its own.
  view.FieldByName("Name").SetVisible(false);
  view.FieldByName("Notes").SetIndex(0);
  ExportCSV(view, file);   // the file is emptied first
  // The 21 characters are the whole header line: 5 for "Num", 7 for "Stamp", 5 for "Due", two
  // commas and the two-character line end. A comma written for the leading memo would shift them.
  EXPECT_EQ(ReadFile(file).substr(0, 21), "\"Num\",\"Stamp\",\"Due\"\r\n");

  // A file that cannot be created raises an error, and the view's current row must survive that
  // too.
  EXPECT_THROW(ExportCSV(view, Path("no/such/folder/x.csv")), std::exception);
  EXPECT_EQ(view.FieldByName("Name").AsString(), "plain");
}

// A long save shows what it does with a Cancel: the rows go to a hidden file
// beside the chosen one, which takes its name only when whole; a cancelled
// save leaves the old file as it was.
TEST_F(ClientServicesTest, ACsvSaveShowsProgressAndKeepsItsNameUntilWhole) {
  MakeCsvTable();
  // With the three rows from MakeCsvTable this makes the 403 that the progress text names. The
  // numbers run from 0 to 399, so row 399 shows that the end was reached.
  for (int i = 0; i < 400; ++i) Db().ExecSQL("INSERT INTO CsvView (Name, Num) VALUES (?, ?)", {std::string("row"), i});
  TFilterTable view(&Db());
  view.SetTableName("CsvView");
  view.Open();
  const std::string file = Path("big.csv");
  // The temporary stream closes at the end of this statement, so the old content is on disk before
  // the export starts.
  std::ofstream(file, std::ios::binary) << "old";
  // Counts files whose name begins with ".big.csv.", whatever the rest of the name is.
  auto hiddenFiles = [&] {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(file).parent_path()))
      if (entry.path().filename().string().rfind(".big.csv.", 0) == 0) ++count;
    return count;
  };
  // The destructor clears the hook however the test is left, an early exit by an exception
  // included. The hook refers to locals of the loop and must not be called after them.
  struct TRestore {
    ~TRestore() { ExportProgressHook = nullptr; }
  } restore;
  // The cancelled pass has to come first: the completed one replaces the content "old", which both
  // passes expect to find while rows are being written.
  for (const bool cancel : {true, false}) {
    SCOPED_TRACE(cancel ? "cancelled" : "whole");
    QString text;
    int hiddenWhileWriting = 0;
    std::string finalWhileWriting;
    ExportProgressHook = [&](TProgressForm& progress) {
      text = progress.TextLabel()->text();
      EXPECT_GE(progress.width(), progress.TextLabel()->fontMetrics().horizontalAdvance(text));
      // The gauge gives the test a way into the middle of the export. The form is captured as a
      // copied pointer because the hook's reference parameter is gone by the time the signal
      // arrives.
      QObject::connect(progress.Gauge(), &QProgressBar::valueChanged, &progress, [&, form = &progress](int value) {
        // Waits until about half of the 403 rows are done. A count already taken stops later
        // signals from measuring or clicking Cancel again.
        if (value < 200 || hiddenWhileWriting) return;
        hiddenWhileWriting = hiddenFiles();
        finalWhileWriting = ReadFile(file);
        if (cancel) form->CancelButton()->click();
      });
    };
    EXPECT_EQ(ExportCSV(view, file), !cancel);
    EXPECT_EQ(text, "Saving 403 rows to big.csv");
    EXPECT_EQ(hiddenWhileWriting, 1);
    EXPECT_EQ(finalWhileWriting, "old");
    // The hidden file is gone either way: dropped after a cancel, renamed after a whole save.
    EXPECT_EQ(hiddenFiles(), 0);
    if (cancel) {
      EXPECT_EQ(ReadFile(file), "old");
    } else {
      const std::string written = ReadFile(file);
      EXPECT_EQ(written.rfind("\"Name\",", 0), 0u);
      EXPECT_NE(written.find("\"row\",399,,,\r\n"), std::string::npos);
    }
  }
}

// Type 1 is left to the caller, 2 writes CSV, 3 to 5 are handed to SaveDetailDocument, and 6 is
// refused. The result tells the caller whether a file was written, was cancelled or is still to be
// written.
TEST_F(ClientServicesTest, ExportViewWritesByTheChosenType) {
  MakeCsvTable();
  TFilterTable view(&Db());
  view.SetTableName("CsvView");
  SetTitle(&view, "My View");
  view.Open();
  const std::string file = Path("out");
  EXPECT_EQ(ExportView(1, file, view), exViewFile);   // the caller writes the view file
  EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(file)));
  EXPECT_EQ(ExportView(2, file, view), exWritten);
  EXPECT_EQ(ReadFile(file).substr(0, 7), "\"Name\",");
  {
    // A CSV export cancelled in its progress is not a save.
    struct TRestore {
      // A hook left in place would press Cancel in any later CSV export, so it ends with this
      // block.
      ~TRestore() { ExportProgressHook = nullptr; }
    } restore;
    ExportProgressHook = [](TProgressForm& progress) { progress.CancelButton()->click(); };
    EXPECT_EQ(ExportView(2, Path("cancelled.csv"), view), exCancelled);
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(Path("cancelled.csv"))));
  }
  EXPECT_THROW(ExportView(4, file, view), std::exception);   // no detail view yet
  std::vector<std::string> saved;
  // The handler records what it is given, which shows that the same view, the type number, the
  // file name and the view's title pass through unchanged.
  SaveDetailDocument = [&](TFilterTable& v, int type, const std::string& name, const std::string& title) {
    EXPECT_EQ(&v, &view);
    saved.push_back(std::to_string(type) + " " + name + " " + title);
  };
  for (int type : {3, 4, 5}) EXPECT_EQ(ExportView(type, file, view), exWritten);
  EXPECT_EQ(saved,
            (std::vector<std::string>{"3 " + file + " My View", "4 " + file + " My View", "5 " + file + " My View"}));
  // The message itself is checked, so the error is caught here by hand; the ADD_FAILURE line
  // reports the case where nothing is thrown.
  try {
    ExportView(6, file, view);
    ADD_FAILURE() << "no error";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Unknown file format");
  }
}

// SetFieldRangeVisible sets the fields inside the range to the given value and those outside to
// its opposite, with exceptions for memos and for fields whose tag has the internal mark.
TEST_F(ClientServicesTest, ColumnServices) {
  MakeCsvTable();
  TTable table(&Db());
  table.SetTableName("CsvView");
  table.Open();
  // Num (1) to the end visible, the rest hidden; the memo never; a field
  // marked internal keeps its visibility.
  table.FieldByName("Stamp").SetTag(0x8000);
  table.FieldByName("Stamp").SetVisible(false);
  // A last index of -1 means up to the last field.
  SetFieldRangeVisible(table, 1, -1, true);
  EXPECT_FALSE(table.FieldByName("Name").Visible());
  EXPECT_TRUE(table.FieldByName("Num").Visible());
  EXPECT_FALSE(table.FieldByName("Notes").Visible());
  EXPECT_FALSE(table.FieldByName("Stamp").Visible());
  // A first index below zero is accepted, and the range comes down to field 0. Num was visible
  // from the call before and is now outside the range, so it is hidden.
  SetFieldRangeVisible(table, -5, 0, true);
  EXPECT_TRUE(table.FieldByName("Name").Visible());
  EXPECT_FALSE(table.FieldByName("Num").Visible());
  // Controls switched off during the change must be switched on again, or a grid on this table
  // would stop updating.
  EXPECT_FALSE(table.ControlsDisabled());

  TRegistryIni registry(Path("registry.ini"));
  // An entry for a column that no longer exists. Saving replaces the whole section, so it must be
  // gone afterwards.
  registry.WriteInteger("List:DefaultColumns", "Gone", 3);
  table.FieldByName("Name").SetDisplayWidth(17);
  SaveColumnWidths(registry, table, "List:DefaultColumns");
  EXPECT_EQ(registry.ReadSection("List:DefaultColumns"), (std::vector<std::string>{"Name"}));
  EXPECT_EQ(registry.ReadInteger("List:DefaultColumns", "Name", 0), 17);

  EXPECT_TRUE(IsDisplayableType(ftAutoInc));
  EXPECT_FALSE(IsDisplayableType(ftMemo));
  EXPECT_FALSE(IsDisplayableType(ftBlob));
}

// UsesDueDateFields looks at both the filters and the sorts of a view. Table and field names are
// compared without regard to case, which the upper and lower case forms here bring out.
TEST_F(ClientServicesTest, DueDateViewsAndTheWorkRequestTable) {
  TFilterTable view(&Db());
  view.SetTableName(tblLog);
  EXPECT_TRUE(IsWorkRequestTable(view));
  TTable upper(&Db());
  upper.SetTableName(QString::fromStdString(tblLog).toUpper().toStdString());
  EXPECT_TRUE(IsWorkRequestTable(upper));
  TTable people(&Db());
  people.SetTableName(tblPeople);
  EXPECT_FALSE(IsWorkRequestTable(people));

  EXPECT_FALSE(UsesDueDateFields(view));
  view.Sorts().Add(fldTitle);
  view.FilterList().AddValue(fldStatus, "Open");
  EXPECT_FALSE(UsesDueDateFields(view));
  view.FilterList().AddValue(fldDaysLeft, "3");
  EXPECT_TRUE(UsesDueDateFields(view));
  // The filters are emptied first, so that the next true can come from the sort alone.
  view.FilterList().Clear();
  view.Sorts().Add(QString::fromStdString(fldDueDate).toLower().toStdString());
  EXPECT_TRUE(UsesDueDateFields(view));
  view.RemoveSort(fldDueDate);
  EXPECT_FALSE(UsesDueDateFields(view));
  view.FilterList().AddValue(fldOverdue, "1");
  view.RemoveFilter(QString::fromStdString(fldOverdue).toUpper().toStdString());
  EXPECT_FALSE(UsesDueDateFields(view));
}

// RunCrosstab turns the error into a message and a false result, whereas OpenTable lets its error
// through as well.
TEST_F(ClientServicesTest, CrosstabFailureIsShown) {
  TCrosstab crosstab;   // no source: the build fails
  EXPECT_FALSE(RunCrosstab(crosstab));
  ASSERT_FALSE(Dialogs.Calls().empty());
  EXPECT_EQ(Dialogs.Calls().back().Caption, "Cannot Create Crosstab");
}

TEST_F(ClientServicesTest, EditButtonsFollowTheDatasetState) {
  MakeCsvTable();
  TTable table(&Db());
  table.SetTableName("CsvView");
  table.Open();
  QWidget panel;
  TWin97Button insert(&panel), edit(&panel), group(&panel);
  // One shared group index ties the three buttons together, so that pressing one releases the
  // others.
  for (auto* button : {&insert, &edit, &group}) button->SetGroupIndex(5);
  table.Edit();
  SetEditButtons(table, &insert, &edit, &group);
  EXPECT_TRUE(edit.Down());
  table.Cancel();
  table.Insert();
  SetEditButtons(table, &insert, &edit, &group);
  EXPECT_TRUE(insert.Down());
  EXPECT_FALSE(edit.Down());
  table.Cancel();
  // The cancelled insert put the table back to browsing, and in that state none of the three
  // buttons may stay down.
  SetEditButtons(table, &insert, &edit, &group);
  EXPECT_FALSE(insert.Down() || edit.Down() || group.Down());
  table.Insert();
  SetEditButtons(table, nullptr, &edit, &group);   // no insert button: edit
  EXPECT_TRUE(edit.Down());
  table.Cancel();
}

TEST_F(ClientServicesTest, LinksAndTheLookupWindowGoThroughTheHost) {
  MakeCsvTable();
  TTable table(&Db());
  table.SetTableName("CsvView");
  table.Open();
  OpenWorkRequestLink(table);
  OpenLookupLink(tblStatus, "Open");
  TWin97Button button;
  OpenLookupWindow(tblPriority, &button, "");
  EXPECT_FALSE(button.isDown());
  ASSERT_EQ(Host.Calls.size(), 3u);
  EXPECT_EQ(Host.Calls[0].Operation, "OpenWorkRequest");
  // The link text is the value of the table's first field, whatever that field is; here it is
  // Name.
  EXPECT_EQ(Host.Calls[0].Text, table.Fields(0).AsString());
  EXPECT_TRUE(Host.Calls[0].Show);
  EXPECT_EQ(Host.Calls[1].Text, tblStatus + "=Open");
  // An empty value still leaves the equals sign, so the text keeps its table=value form.
  EXPECT_EQ(Host.Calls[2].Text, tblPriority + "=");
}

TEST_F(ClientServicesTest, CloseViewWindowsFreesTheViewWindowsAndClosesTheTableWindows) {
  // These three are made with new because CloseViewWindows deletes them; a window on the stack
  // would be destroyed a second time. The three below are merely closed or left alone and can be
  // locals.
  auto* list = new TMessageWindow;
  auto* crosstab = new TMessageWindow;
  auto* chart = new TMessageWindow;
  // A QPointer turns null when its widget is deleted. No event loop runs before the check, so the
  // deletion has to be complete when CloseViewWindows returns.
  QPointer<QWidget> l(list), x(crosstab), c(chart);
  TMessageWindow lookup, rules, main;
  RegisterClientWindow(list, TWindowKind::List);
  RegisterClientWindow(crosstab, TWindowKind::Crosstab);
  RegisterClientWindow(chart, TWindowKind::Chart);
  RegisterClientWindow(&lookup, TWindowKind::Lookup);
  RegisterClientWindow(&rules, TWindowKind::Rules);
  RegisterClientWindow(&main, TWindowKind::Main);
  lookup.show();
  main.show();
  CloseViewWindows();
  EXPECT_TRUE(!l && !x && !c);
  EXPECT_FALSE(lookup.isVisible());
  EXPECT_TRUE(main.isVisible());
  EXPECT_EQ(ClientWindow(TWindowKind::Main), &main);
  for (auto* w : {&lookup, &rules, &main}) UnregisterClientWindow(w);
}

TEST_F(ClientServicesTest, StatusBarsAndSaveDialogsAreSetUp) {
  TKestroStatusPanel panel;
  SetupRecordStatusPanel(panel);
  EXPECT_EQ(panel.RecordCaption, " Record");
  EXPECT_EQ(panel.RecordsCaption, " Records");
  EXPECT_EQ(panel.SelectedCaption, " Selected");
  ASSERT_NE(panel.RecordSets, nullptr);
  EXPECT_EQ(panel.RecordSets->Count(), RecordSetNames().Count());
  EXPECT_EQ(panel.font().pointSize(), 8);
  EXPECT_EQ(panel.GetCountPanel()->Width, 155);
  EXPECT_EQ(panel.GetModePanel()->Width, 76);
  const int text = QFontMetrics(panel.font()).height();
  // The height is the text height plus 4, but at least 22: a text of 17 gives 22, one of 20 gives
  // 24.
  EXPECT_EQ(panel.height(), text < 18 ? 22 : text + 4);

  QWidget window;
  TVeskSavedlg dialog;
  // A file in another folder is chosen beforehand, so that the reset to the current folder can be
  // seen.
  dialog.selectFile(Path("old.lst").c_str());
  ResetSaveDialog(window, dialog, "List");
  EXPECT_EQ(window.windowTitle(), "List - Untitled");
  EXPECT_EQ(QDir(dialog.directory()).absolutePath(), QDir::current().absolutePath());

  QLineEdit edit;
  auto* button = new TWin97Button(&edit);
  SetCalendarButton(button);
  EXPECT_EQ(button->statusTip(), "Show calender");

  QPixmap glyph(16, 12);
  // With a fully transparent glyph, any pixel of the result shows the background that PanelImage
  // puts behind it.
  glyph.fill(Qt::transparent);
  const QImage image = PanelImage(glyph).toImage();
  EXPECT_EQ(image.size(), QSize(16, 12));
  EXPECT_EQ(image.pixelColor(3, 3), QApplication::palette().color(QPalette::Button));
}

// Options are bits picked by index: 0 is the column lines, 1 the row lines. The menu item takes on
// the new state of the bit, so grid and menu stay in step.
TEST_F(ClientServicesTest, GridOptionsToggleWithTheirMenuItem) {
  TFilterDBGrid grid;
  QAction item;
  grid.SetOptions(gridColLines);
  ToggleGridOption(&item, grid, 0);
  EXPECT_EQ(grid.Options() & gridColLines, 0u);
  EXPECT_FALSE(item.isChecked());
  ToggleGridOption(&item, grid, 1);
  EXPECT_EQ(grid.Options(), unsigned(gridRowLines));
  EXPECT_TRUE(item.isChecked());
  ToggleGridOption(&item, grid, 9);   // beyond the options: counts as not set
  EXPECT_EQ(grid.Options(), unsigned(gridRowLines));
  EXPECT_TRUE(item.isChecked());
}

TEST_F(ClientServicesTest, CanEditTableComparesTheUsersLevelWithTheTablesAccess) {
  Host.Cache.GetCache(tblStatus).SetEditAccess(1);
  Host.Perm.SetGroup("User");
  EXPECT_FALSE(CanEditTable(tblStatus));
  Host.Perm.SetGroup("Admin");
  EXPECT_TRUE(CanEditTable(tblStatus));
  // Without a host there is no user level to compare, and the answer must be no. This comes last
  // because the host is gone afterwards.
  InstallClientHost(nullptr);
  EXPECT_FALSE(CanEditTable(tblStatus));
}

// The windows reached depend on the message code as well as on the kind: code 13 arrives at the
// ChangeInfo window, code 6 does not. The sender is left out, and a null sender leaves out nobody.
TEST_F(ClientServicesTest, MessagesReachTheWindowsOfTheirKindButNotTheSender) {
  TMessageWindow main, work, list1, list2, crosstab, lookup, report, history;
  RegisterClientWindow(&main, TWindowKind::Main);
  RegisterClientWindow(&work, TWindowKind::WorkRequest);
  RegisterClientWindow(&list1, TWindowKind::List);
  RegisterClientWindow(&list2, TWindowKind::List);
  RegisterClientWindow(&crosstab, TWindowKind::Crosstab);
  RegisterClientWindow(&lookup, TWindowKind::Lookup);
  RegisterClientWindow(&report, TWindowKind::Report);
  RegisterClientWindow(&history, TWindowKind::ChangeInfo);

  BroadcastViewMessage(&list1, WM_USER, 6);
  BroadcastViewMessage(nullptr, WM_USER, 13);
  EXPECT_EQ(main.Codes, (std::vector<int>{6, 13}));
  EXPECT_EQ(list1.Codes, (std::vector<int>{13}));
  EXPECT_EQ(list2.Codes, (std::vector<int>{6, 13}));
  EXPECT_TRUE(crosstab.Codes.empty());
  EXPECT_EQ(history.Codes, (std::vector<int>{13}));

  TTable log(&Db());
  log.SetTableName(tblLog);
  // A change to the work request table goes to the main, work request and report windows but not
  // to the lookup window; a change to a lookup table reaches the lookup window. The list passed as
  // sender keeps 13 as its last code.
  NotifyTableWindows(log, 4, &list2);
  EXPECT_EQ(work.Codes, (std::vector<int>{4}));
  EXPECT_EQ(main.Codes.back(), 4);
  EXPECT_EQ(list2.Codes.back(), 13);
  EXPECT_TRUE(lookup.Codes.empty());
  TTable status(&Db());
  status.SetTableName(tblStatus);
  NotifyTableWindows(status, 12);
  EXPECT_EQ(lookup.Codes, (std::vector<int>{12}));
  EXPECT_EQ(report.Codes, (std::vector<int>{4, 12}));

  {
    // Destroyed while still registered: it must drop out of the list by itself, or the next
    // message would go to a dead window.
    TMessageWindow gone;
    RegisterClientWindow(&gone, TWindowKind::List);
  }
  EXPECT_EQ(ClientWindows(TWindowKind::List).size(), 2u);
  for (auto* w : {&main, &work, &list1, &list2, &crosstab, &lookup, &report, &history}) UnregisterClientWindow(w);
}

// The commands are found by object name among the window's children. The flag can only take a
// command away: true does not give a plain user the utility, while false disables it even for the
// System group.
TEST_F(ClientServicesTest, MaintenanceCommandsFollowLevelAndRights) {
  QWidget window;
  auto* utility = new QAction(&window);
  utility->setObjectName("DBUtility1");
  auto* customize = new QAction(&window);
  customize->setObjectName("CustomizeWorkRequest1");
  Host.Perm.SetGroup("User");
  EnableMaintenanceCommands(&window, true);
  EXPECT_FALSE(utility->isEnabled());
  Host.Perm.SetGroup("System");
  EnableMaintenanceCommands(&window, true);
  EXPECT_TRUE(utility->isEnabled());
  EXPECT_EQ(customize->isEnabled(), Host.Perm.HasRight(vrEditRules));
  EnableMaintenanceCommands(&window, false);
  EXPECT_FALSE(utility->isEnabled());
}

// This test has no fixture, so it installs its own dialog service and must remove it before that
// local object is destroyed.
TEST(ModalDialogs, WithoutAPersonADialogIsCancelledAndRecorded) {
  TNullDialogService dialogs;
  InstallDialogService(&dialogs);
  QDialog dialog;
  dialog.setWindowTitle("Some Dialog");
  EXPECT_EQ(ExecModal(dialog), mrCancel);
  ASSERT_EQ(dialogs.Calls().size(), 1u);
  EXPECT_EQ(dialogs.Calls()[0].Caption, "Some Dialog");
  {
    TDialogScript script;
    script.Then([](QDialog& d) {
      d.accept();
      return int(mrCancel);
    });
    EXPECT_EQ(ExecModal(dialog), mrOk);   // the button clicked wins
    // The same dialog runs again with no button clicked. The result left from the accept must not
    // carry over, so the script's own answer counts.
    script.Then([](QDialog&) { return int(mrYes); });
    EXPECT_EQ(ExecModal(dialog), mrYes);
    EXPECT_EQ(script.Shown, (std::vector<std::string>{"Some Dialog", "Some Dialog"}));
  }
  InstallDialogService(nullptr);
}

}   // namespace
