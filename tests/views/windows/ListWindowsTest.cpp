// The list and crosstab windows: view files written and read back (the
// personal record set of whoever opens the file, crosstabs), the order in
// which file kinds are told apart, files that are refused (tables no view may
// show, corrupt and hostile files) with nothing written, Save As exports that
// leave the window's file alone, the window messages of both modes, and the
// change poll of a list window.
#include "../../Screenshots.h"
#include "../../client/ClientFixture.h"
#include "SmallDisk.h"
#include "../../engine/EngineTestFolder.h"
#include "../../client/WatchedDialogs.h"

#include "client/ClientHost.h"
#include "client/ClientServices.h"
#include "controls/ButtonPanels.h"
#include "controls/Buttons.h"
#include "controls/CountPanel.h"
#include "controls/Dialogs.h"
#include "controls/FilterGrid.h"
#include "controls/SmallControls.h"
#include "data/Crosstab.h"
#include "data/DemoData.h"
#include "data/FilterTable.h"
#include "data/Globals.h"
#include "data/IniMemo.h"
#include "data/KestroDB.h"
#include "data/RecordSets.h"
#include "platform/RegistryIni.h"
#include "views/CrossTabForm.h"

#include <QAction>
#include <QPushButton>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QProgressBar>
#include <QScreen>
#include <QStyle>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

namespace fs = std::filesystem;

namespace {

// Events, and the windows closed meanwhile freed.

// A list file over a table: the view sections a list window writes.
std::string ListFile(const std::string& table, const std::string& extra = std::string()) {
  return "[Table]\r\nTableName=" + table + "\r\nDatabaseName=\r\nTitleLines=1\r\nTitleLine.0=A list of " + table +
         "\r\n" + extra;
}

class ListWindowsTest : public ClientFixture {
 protected:
  std::string Folder;
  std::vector<std::string> FDefaultColumns;

  void SetUp() override {
    ClientFixture::SetUp();
    Folder = (fs::path(Installed.Server()) / "Views").string();
    fs::create_directories(Folder);
    if (!ChangedIDs) ChangedIDs = new TChangedIDs;
    ChangedIDs->IDs.clear();
    AppInfo.Registry = new TRegistryIni((fs::path(Installed.Server()) / "user.ini").string());
    AppInfo.Registry->WriteBool("Settings", "ShowIntro", false);
    ListWindowCommands() = TListWindowCommands();
    FDefaultColumns = DefaultColumns;
    DefaultColumns = {fldID, fldTitle, fldStatus, fldOwner};
    AddRequest(1, "Pump A");
    AddRequest(2, "Valve");
    AddRequest(3, "Pump B", "Closed");
    SetOwner(1, "ADMIN");
    SetOwner(2, "BOB");
    SetOwner(3, "BOB");
    for (int id : {1, 2, 3})
      Db().ExecSQL(
          "UPDATE " + QuoteIdent(tblLog) + " SET " + QuoteIdent(fldClosed) + " = ? WHERE " + QuoteIdent(fldID) + " = ?",
          {id == 3 ? 1 : 0, id});
    Host.Log->Open();
  }
  void TearDown() override {
    CloseViewWindows();
    ListWindowCommands() = TListWindowCommands();
    DefaultColumns = FDefaultColumns;
    Host.Log->Close();
    delete AppInfo.Registry;
    AppInfo.Registry = nullptr;
    ClientFixture::TearDown();
  }
  void SetOwner(int id, const std::string& owner) {
    Db().ExecSQL(
        "UPDATE " + QuoteIdent(tblLog) + " SET " + QuoteIdent(fldOwner) + " = ? WHERE " + QuoteIdent(fldID) + " = ?",
        {owner, id});
  }
  void SetPriority(int id, const std::string& priority) {
    Db().ExecSQL("UPDATE " + QuoteIdent(tblLog) + " SET " + QuoteIdent(fldPriority) + " = ? WHERE " +
                     QuoteIdent(fldID) + " = ?",
                 {priority, id});
  }
  std::string Path(const std::string& name) const { return (fs::path(Folder) / name).string(); }
  // A view of the work requests to open windows over.
  std::unique_ptr<TFilterTable> View(const std::string& contains = std::string()) {
    auto view = std::make_unique<TFilterTable>(&Db());
    view->SetTableName(tblLog);
    if (!contains.empty()) {
      view->FilterList().AddValue(fldTitle, contains);
      view->Sorts().Add(fldTitle);
      view->SetSortOrFilter(true);
    }
    return view;
  }
  TListViewForm* OpenList(TFilterTable& view, const std::string& title = "Requests") {
    TListViewForm* window = CreateListViewForm();
    window->OpenList(view, title, nullptr);
    SettleEvents();
    return window;
  }
  TCrossTabForm* OpenCrosstab(TFilterTable& view) {
    TCrossTabForm* window = CreateCrossTabForm();
    window->OpenCrosstab(view, nullptr);
    SettleEvents();
    return window;
  }
  std::vector<std::string> GridColumn(TCrossTabForm& window, int column) {
    std::vector<std::string> texts;
    for (int row = 0; row < window.Grid()->GetRowCount(); ++row)
      texts.push_back(window.Grid()->GetCellText(column, row).trimmed().toStdString());
    return texts;
  }
};

// ---- view files -----------------------------------------------------------------------

// A personal record set is saved without the user's name and opens with the
// name of whoever opens the file.
TEST_F(ListWindowsTest, APersonalRecordSetOpensForItsLoader) {
  auto view = View();
  SetRecordSet(*view, 0, "ADMIN");
  QPointer<TListViewForm> window = OpenList(*view, "My Requests");
  ASSERT_TRUE(window->TabSource().Active());
  EXPECT_EQ(window->TabSource().RecNum(), 1);
  const std::string path = Path("Mine.pkl");
  window->SaveViewFile(path, window->TabSource());
  EXPECT_EQ(window->FileName(), path);
  const std::string text = ReadWholeFile(path);
  EXPECT_NE(text.find(fldOwner + "==\r\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("ADMIN"), std::string::npos) << text;
  window->close();

  LoginInfo.UserName = "BOB";
  QPointer<TCrossTabForm> opened = qobject_cast<TCrossTabForm*>(OpenViewFilePath(path));
  ASSERT_TRUE(opened);
  EXPECT_TRUE(opened->ListMode());
  EXPECT_EQ(opened->FileName(), path);
  ASSERT_GT(opened->TabSource().RangeLines().Count(), 0);
  EXPECT_EQ(opened->TabSource().RangeLines()[0], fldOwner + "=BOB=BOB");
  EXPECT_EQ(opened->TabSource().RecNum(), 1);   // BOB's open request, not ADMIN's
  EXPECT_EQ(GridColumn(*opened, 0), std::vector<std::string>{"2"});
  EXPECT_EQ(opened->ViewTitle(), "My Requests");
  EXPECT_FALSE(opened->ViewTable().IsModified());
  EXPECT_EQ(ReadWholeFile(path), text);   // opening wrote nothing
}

// The kinds of view file are told apart in this order: a report by its
// extension alone, a chart by its keys, a crosstab by its keys, else a list.
TEST_F(ListWindowsTest, FileKindsAreRecognisedInOrder) {
  struct Case {
    std::string Name;
    std::string Text;
    TViewFileKind Kind;
  };
  const std::string chart = "[Chart]\r\nChartType=1\r\nByRows=0\r\n";
  const std::string crosstab = "[Crosstab]\r\nRowField=Owner_\r\nColField=Priority_\r\n";
  fs::create_directories(Path("pkr"));
  for (const Case& c : {
           Case{"a.pkl", chart + crosstab, vfChart},
           Case{"b.pkx", crosstab + chart, vfChart},
           Case{"c.pkl", crosstab, vfCrosstab},
           Case{"d.pkx", "[Crosstab]\r\nRowField=Owner_\r\n", vfList},
           Case{"e.pkc", "[Chart]\r\nChartType=1\r\n", vfList},
           Case{"f.pkl", ListFile(tblLog), vfList},
           Case{"G.PKR", ListFile(tblLog), vfReport},
           Case{"h.Pkr", crosstab, vfReport},
           Case{"pkr/i.pkl", ListFile(tblLog), vfList},
           Case{"j.pkr.pkl", crosstab, vfCrosstab},
           Case{"k.pkrx", ListFile(tblLog), vfList},
       }) {
    const std::string path = Path(c.Name);
    WriteWholeFile(path, c.Text);
    TIniMemo memo(path);
    EXPECT_EQ(RecogniseViewFile(path, memo), c.Kind) << c.Name;
  }
}

// A second click on the sorted header of a list window removes the sort,
// and the status bar's sort picture goes with it (no scan follows).
TEST_F(ListWindowsTest, TheSortPictureFollowsHeaderClicksBothWays) {
  const std::string list = Path("Sorted.pkl");
  WriteWholeFile(list, ListFile(tblLog));
  QPointer<TCrossTabForm> window = qobject_cast<TCrossTabForm*>(OpenViewFilePath(list));
  ASSERT_TRUE(window);
  ASSERT_TRUE(window->ListMode());
  ASSERT_FALSE(window->StatusPanel()->SortShown());
  window->Grid()->HeaderClick(1);
  ASSERT_GT(window->TabSource().Sorts().Count(), 0);
  EXPECT_TRUE(window->StatusPanel()->SortShown());
  window->Grid()->HeaderClick(1);
  EXPECT_EQ(window->TabSource().Sorts().Count(), 0);
  EXPECT_FALSE(window->StatusPanel()->SortShown());
}

// A report is told by the extension ".pkr" only, never by "pkr" elsewhere in
// the path, and the path reaches its window as it was chosen.
TEST_F(ListWindowsTest, OnlyTheReportExtensionOpensAReport) {
  std::vector<std::string> reports;
  ListWindowCommands().OpenReportFile = [&](const std::string& path) -> QWidget* {
    reports.push_back(path);
    return nullptr;
  };
  fs::create_directories(Path("Pkr Files"));
  const std::string list = Path("Pkr Files/Open PKR Work.pkl");
  WriteWholeFile(list, ListFile(tblLog));
  QPointer<TCrossTabForm> window = qobject_cast<TCrossTabForm*>(OpenViewFilePath(list));
  ASSERT_TRUE(window);
  EXPECT_TRUE(window->ListMode());
  EXPECT_EQ(window->FileName(), list);   // never re-cased
  // A file without a field layout shows the default columns.
  EXPECT_EQ(window->Grid()->GetRowCount(), 3);
  EXPECT_EQ(window->Grid()->GetColCount(), int(DefaultColumns.size()));
  EXPECT_TRUE(window->Command("NewWorkRequest1")->isEnabled());
  EXPECT_TRUE(window->StatusPanel()->Table() == &window->TabSource());
  EXPECT_TRUE(reports.empty());

  const std::string report = Path("Pkr Files/Monthly.PKR");
  WriteWholeFile(report, "[Table]\r\nTableName=People\r\n");
  EXPECT_EQ(OpenViewFilePath(report), nullptr);
  EXPECT_EQ(reports, std::vector<std::string>{report});

  // Without a report window the file is refused, nothing is opened.
  ListWindowCommands().OpenReportFile = nullptr;
  const size_t lists = ClientWindows(TWindowKind::List).size();
  EXPECT_EQ(OpenViewFilePath(report), nullptr);
  EXPECT_EQ(Shown("Cannot Open File"), 1);
  EXPECT_EQ(ClientWindows(TWindowKind::List).size(), lists);
}

// View files show the work requests and the lookup tables only; any other
// table (People, the bookkeeping tables, anything unknown) is refused with
// "Cannot Open File", no window stays and the file is not touched.
TEST_F(ListWindowsTest, ViewFilesShowOnlyWorkRequestsAndLookupTables) {
  struct Case {
    std::string Table;
    bool Opens;
  };
  for (const Case& c : {Case{tblLog, true}, Case{tblPriority, true}, Case{tblStatus, true}, Case{tblPeople, false},
                        Case{tblSysInfo, false}, Case{tblLogin, false}, Case{tblLogChg, false}, Case{tblRules, false},
                        Case{"sqlite_master", false}, Case{"Log; DROP TABLE Log", false}, Case{"", false}}) {
    Dialogs.ClearCalls();
    const std::string path = Path("table.pkl");
    const std::string text = ListFile(c.Table, "[Fields]\r\n" + fldID + "=1=Id\r\n");
    WriteWholeFile(path, text);
    QPointer<QWidget> window = OpenViewFilePath(path);
    EXPECT_EQ(bool(window), c.Opens) << c.Table;
    EXPECT_EQ(Shown("Cannot Open File"), c.Opens ? 0 : 1) << c.Table;
    if (!c.Opens) {
      EXPECT_NE(DialogText("Cannot Open File").find("Corrupt ListView File. \r\r\r" + path), std::string::npos);
    }
    EXPECT_EQ(ReadWholeFile(path), text) << c.Table;
    if (window) window->close();
    SettleEventsAndDeletes();
    EXPECT_TRUE(ClientWindows(TWindowKind::List).empty()) << c.Table;
  }
  // A crosstab over People is refused before its source is opened.
  Dialogs.ClearCalls();
  const std::string path = Path("people.pkx");
  const std::string text =
      "[Crosstab]\r\nRowField=Login_ID_\r\nColField=Group_\r\n[Crosstab_Source:Table]\r\nTableName=" + tblPeople +
      "\r\n";
  WriteWholeFile(path, text);
  EXPECT_EQ(OpenViewFilePath(path), nullptr);
  EXPECT_NE(DialogText("Cannot Open File").find("Corrupt Crosstab File. \r\r\r" + path), std::string::npos);
  EXPECT_TRUE(ClientWindows(TWindowKind::Crosstab).empty());
  EXPECT_EQ(ReadWholeFile(path), text);
}

// Corrupt and hostile files are refused with the message, nothing is
// written, and an open window stays usable; fields that are gone are left
// out with a warning and the rest of the view opens.
TEST_F(ListWindowsTest, CorruptFilesAreRefusedAndGoneFieldsLeftOut) {
  auto view = View();
  QPointer<TListViewForm> existing = OpenList(*view);
  ASSERT_EQ(existing->Grid()->GetRowCount(), 3);
  struct Case {
    std::string Name;
    std::string Text;
  };
  std::string binary(4096, '\0');
  for (size_t i = 0; i < binary.size(); ++i) binary[i] = char((i * 37) & 0xFF);
  for (const Case& c : {
           Case{"empty.pkl", ""},
           Case{"binary.pkl", binary},
           Case{"nosection.pkl", "TableName=Log\r\n"},
           Case{"badcrosstab.pkx",
                "[Crosstab]\r\nRowField=Gone_\r\nColField=Gone2_\r\n[Crosstab_Source:Table]\r\n"
                "TableName=" +
                    tblLog + "\r\n"},
           Case{"nosource.pkx", "[Crosstab]\r\nRowField=Owner_\r\nColField=Priority_\r\n"},
           Case{"huge.pkl", ListFile(tblLog) + std::string(size_t(MaxViewFileSize), 'x')},
       }) {
    Dialogs.ClearCalls();
    const std::string path = Path(c.Name);
    WriteWholeFile(path, c.Text);
    EXPECT_EQ(OpenViewFilePath(path), nullptr) << c.Name;
    EXPECT_EQ(Shown("Cannot Open File"), 1) << c.Name;
    EXPECT_EQ(ReadWholeFile(path), c.Text) << c.Name;
    SettleEventsAndDeletes();
    EXPECT_EQ(ClientWindows(TWindowKind::List).size(), 1u) << c.Name;
    EXPECT_TRUE(ClientWindows(TWindowKind::Crosstab).empty()) << c.Name;
  }
  Dialogs.ClearCalls();
  EXPECT_EQ(OpenViewFilePath(Path("missing.pkl")), nullptr);
  EXPECT_EQ(Shown("Cannot Open File"), 1);
  // The window that was open goes on working.
  existing->RefreshClick();
  EXPECT_EQ(existing->Grid()->GetRowCount(), 3);

  // Fields, sorts and conditions on fields that are gone.
  Dialogs.ClearCalls();
  const std::string path = Path("gone.pkl");
  const std::string text = ListFile(tblLog, "[Fields]\r\n" + fldID + "=1=Id\r\nGone_Field_=1=Gone\r\n" + fldTitle +
                                                "=1=Title\r\n[Sorts]\r\nGone_Field_\r\n" + fldTitle + "\r\n");
  WriteWholeFile(path, text);
  QPointer<TCrossTabForm> opened = qobject_cast<TCrossTabForm*>(OpenViewFilePath(path));
  ASSERT_TRUE(opened);
  EXPECT_EQ(Shown("Cannot Open File"), 0);
  EXPECT_EQ(Shown("Open List"), 1);
  EXPECT_NE(DialogText("Open List").find("Gone_Field_"), std::string::npos) << DialogText("Open List");
  EXPECT_EQ(opened->Grid()->GetRowCount(), 3);
  EXPECT_EQ(ReadWholeFile(path), text);
}

// Save As to another type exports the view and leaves the window's file (or
// none) alone: a plain Save afterwards writes the view file, never view text
// into the export.
TEST_F(ListWindowsTest, AnExportKeepsTheWindowsViewFile) {
  auto view = View();
  QPointer<TListViewForm> window = OpenList(*view, "Exported");
  const std::string csv = Path("requests.csv");
  Dialogs.SetFileAnswer(csv);
  ASSERT_TRUE(window->SaveAsClick());
  EXPECT_TRUE(window->FileName().empty());
  const std::string exported = ReadWholeFile(csv);
  EXPECT_NE(exported.find("Pump A"), std::string::npos) << exported;

  // No file yet: Save asks (the answer is a list file).
  const std::string list = Path("requests.pkl");
  Dialogs.SetFileAnswer(list);
  ASSERT_TRUE(window->SaveClick());
  EXPECT_EQ(window->FileName(), list);
  EXPECT_EQ(ReadWholeFile(csv), exported);

  // Export again under the list's window: the list file stays the window's.
  Dialogs.SetFileAnswer(csv);
  ASSERT_TRUE(window->SaveAsClick());
  EXPECT_EQ(window->FileName(), list);
  Dialogs.SetFileAnswer(std::nullopt);
  fs::remove(list);
  ASSERT_TRUE(window->SaveClick());   // no dialog: to the list file
  EXPECT_NE(ReadWholeFile(list).find("[Table]"), std::string::npos);
  EXPECT_EQ(ReadWholeFile(csv).find("[Table]"), std::string::npos);

  // A name without an extension takes the type the dialog starts at, the
  // one last saved as: here CSV, an export; after a list, a list file. A
  // cancelled dialog writes nothing.
  Dialogs.SetFileAnswer(Path("plain"));
  ASSERT_TRUE(window->SaveAsClick());
  EXPECT_TRUE(fs::exists(Path("plain.csv")));
  EXPECT_EQ(window->FileName(), list);
  Dialogs.SetFileAnswer(Path("listed.pkl"));
  ASSERT_TRUE(window->SaveAsClick());
  Dialogs.SetFileAnswer(Path("plain"));
  ASSERT_TRUE(window->SaveAsClick());
  EXPECT_EQ(window->FileName(), Path("plain.pkl"));
  EXPECT_TRUE(fs::exists(Path("plain.pkl")));
  Dialogs.SetFileAnswer(std::nullopt);
  EXPECT_FALSE(window->SaveAsClick());
  EXPECT_EQ(window->FileName(), Path("plain.pkl"));
}

// Save As starts at the type and the name last saved as in the window, not
// at the list type again.
TEST_F(ListWindowsTest, SaveAsStartsAtTheTypeLastSavedAs) {
  TWatchedDialogs watched(Dialogs);
  auto view = View();
  QPointer<TListViewForm> window = OpenList(*view, "Exported");
  struct TCase {
    std::string Answer;   // the file chosen in this Save As
    int StartType;        // the type the dialog started at
    std::string Proposed;
  };
  const TCase cases[] = {
      {"requests.csv", 0, ""},
      {"again.csv", 1, "requests.csv"},
      {"requests.pkl", 1, "again.csv"},
      {"", 0, "requests.pkl"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Answer);
    Dialogs.SetFileAnswer(c.Answer.empty() ? std::optional<std::string>() : Path(c.Answer));
    EXPECT_EQ(window->SaveAsClick(), !c.Answer.empty());
    EXPECT_EQ(watched.LastSaveRequest.FilterIndex, c.StartType);
    EXPECT_EQ(watched.LastSaveRequest.FileName, c.Proposed);
  }
}

// "Save the changes to the List?" answered with a CSV save: the CSV file
// keeps the rows, not the list's layout. The window says so and stays until
// the list is saved as a list file or its changes are given up.
TEST_F(ListWindowsTest, ACsvSaveAtCloseKeepsTheChangedListOpen) {
  auto view = View();
  QPointer<TListViewForm> window = OpenList(*view, "Changed");
  window->ViewTable().Sorts().Add(fldTitle);
  window->ViewTable().SetSortOrFilter(true);
  window->ViewTable().SetModified(true);
  ASSERT_TRUE(window->ViewTable().IsModified());
  Dialogs.SetMessageAnswer(mrYes);
  Dialogs.SetFileAnswer(Path("rows.csv"));
  EXPECT_FALSE(window->close());
  ASSERT_TRUE(window);
  EXPECT_TRUE(window->isVisible());
  EXPECT_TRUE(fs::exists(Path("rows.csv")));
  EXPECT_EQ(Shown("Changes Not Saved"), 1);
  EXPECT_NE(DialogText("Changes Not Saved").find("A CSV file does not keep the list's layout: rows.csv"),
            std::string::npos)
      << DialogText("Changes Not Saved");
  EXPECT_TRUE(window->ViewTable().IsModified());
  // Saved as a list file: it closes.
  Dialogs.SetFileAnswer(Path("rows.pkl"));
  EXPECT_TRUE(window->close());
  EXPECT_TRUE(fs::exists(Path("rows.pkl")));
  Dialogs.SetMessageAnswer(mrNone);
}

// "Reading..." stands in the status bar while the list's view is read, and
// no longer once it is read: the message part is empty again, whether the
// view opened or not.
TEST_F(ListWindowsTest, TheStatusBarSaysReadingOnlyWhileTheViewIsRead) {
  std::vector<std::string> during;
  TCrossTabForm::ReadingTick = 0;
  TCrossTabForm::OnReadingTick = [&](TCrossTabForm& window) {
    during.push_back(window.StatusPanel()->LastMessage().toStdString());
  };
  struct TRestore {
    ~TRestore() {
      TCrossTabForm::ReadingTick = 250;
      TCrossTabForm::OnReadingTick = nullptr;
    }
  } restore;
  for (const bool opens : {true, false}) {
    SCOPED_TRACE(opens ? "read" : "not opened");
    auto view = View();
    if (!opens) view->SetTableName("NoSuchTable");
    QPointer<TListViewForm> window = CreateListViewForm();
    try {
      window->OpenList(*view, "Requests", nullptr);
    } catch (const std::exception&) {
      EXPECT_FALSE(opens);   // the command's handler tells it
    }
    SettleEvents();
    ASSERT_TRUE(window);
    TKestroStatusPanel& status = *window->StatusPanel();
    EXPECT_EQ(status.GetMessagePanel()->Text.toStdString().find("Reading"), std::string::npos)
        << status.GetMessagePanel()->Text.toStdString();
    EXPECT_EQ(status.SimpleText().toStdString().find("Reading"), std::string::npos)
        << status.SimpleText().toStdString();
    EXPECT_EQ(status.LastMessage().toStdString().find("Reading"), std::string::npos)
        << status.LastMessage().toStdString();
    window->close();
    SettleEventsAndDeletes();
  }
  for (const std::string& message : during) EXPECT_EQ(message.rfind("Reading... ", 0), 0u) << message;
}

// A Save As CSV on a disk that fills: the save stops at the first write
// that failed, says so with the file's name, and leaves no file.
TEST_F(ListWindowsTest, AFullDiskStopsTheCsvSaveAtTheFirstWriteThatFailed) {
  Db().ExecSQL("BEGIN");
  for (int id = 4; id <= 4000; ++id) AddRequest(id, "A request of some length, number " + std::to_string(id));
  Db().ExecSQL("COMMIT");
  Host.Log->Refresh();
  auto view = View();
  QPointer<TListViewForm> window = OpenList(*view, "Many");
  TSmallDisk disk(Path("small"), 16 * 1024);
  const std::string csv = disk.File("rows.csv");
  int rows = 0, reached = 0;
  ExportProgressHook = [&](TProgressForm& progress) {
    rows = progress.Maximum();
    QObject::connect(progress.Gauge(), &QProgressBar::valueChanged, [&reached](int value) { reached = value; });
  };
  struct TRestore {
    ~TRestore() { ExportProgressHook = nullptr; }
  } restore;
  Dialogs.SetFileAnswer(csv);
  EXPECT_FALSE(window->SaveAsClick());
  EXPECT_EQ(rows, 4000);
  EXPECT_LT(reached, rows / 4) << "rows saved after the disk was full";
  EXPECT_EQ(Shown("Cannot Save List"), 1);
  EXPECT_EQ(DialogText("Cannot Save List").rfind("Cannot write file " + csv + ": ", 0), 0u)
      << DialogText("Cannot Save List");
  EXPECT_EQ(disk.Files(), std::vector<std::string>{});
}

// A crosstab is written with its definition, its source and its result view,
// and opens again as a crosstab over the same fields.
TEST_F(ListWindowsTest, ACrosstabFileOpensAsACrosstab) {
  auto view = View();
  QPointer<TCrossTabForm> window = OpenCrosstab(*view);
  ASSERT_TRUE(window->Crosstab());
  ASSERT_TRUE(window->Crosstab()->Active());
  EXPECT_FALSE(window->ListMode());
  EXPECT_EQ(window->Crosstab()->RowFieldName(), fldOwner);
  EXPECT_EQ(GridColumn(*window, 0), (std::vector<std::string>{"ADMIN", "BOB", "Totals"}));
  const std::string path = Path("owners.pkx");
  window->SaveViewFile(path, *window->Crosstab());
  const std::string text = ReadWholeFile(path);
  for (const char* section : {"[Crosstab]", "[Crosstab_Source:Table]", "[Table]"})
    EXPECT_NE(text.find(section), std::string::npos) << section;
  window->close();
  SettleEventsAndDeletes();

  QPointer<TCrossTabForm> opened = qobject_cast<TCrossTabForm*>(OpenViewFilePath(path));
  ASSERT_TRUE(opened);
  EXPECT_FALSE(opened->ListMode());
  ASSERT_TRUE(opened->Crosstab()->Active());
  EXPECT_EQ(opened->Crosstab()->RowFieldName(), fldOwner);
  EXPECT_EQ(opened->Crosstab()->ColumnFieldName(), fldPriority);
  EXPECT_EQ(GridColumn(*opened, 0), (std::vector<std::string>{"ADMIN", "BOB", "Totals"}));
  EXPECT_EQ(opened->FileName(), path);
  EXPECT_EQ(ReadWholeFile(path), text);
}

// A saved crosstab reopened with the start-up's name hooks installed shows
// what was saved, column by column, in a window of the same width; a file
// naming its fields in the other name form reopens the same.
TEST_F(ListWindowsTest, ASavedCrosstabReopensAsSavedUnderTheNameHooks) {
  InstallViewNameHooks();
  struct THooksOff {
    ~THooksOff() {
      FiltTableNameHook = nullptr;
      FiltIndexNameHook = nullptr;
      FiltSortNamesHook = nullptr;
      FiltListNamesHook = nullptr;
      FilterFieldNameHook = nullptr;
    }
  } hooksOff;
  SetPriority(1, "1");
  SetPriority(2, "2");
  SetPriority(3, "2");
  struct TColumn {
    std::string Name, Label;
    bool Visible;
    int Width;
    std::vector<std::string> Cells;
    bool operator==(const TColumn&) const = default;
  };
  auto columns = [&](TCrossTabForm& window) {
    std::vector<TColumn> list;
    TCrosstab& xt = *window.Crosstab();
    for (int i = 0; i < xt.FieldCount(); ++i) {
      const TField& field = xt.Fields(i);
      list.push_back({field.FieldName(), field.DisplayLabel(), field.Visible(), field.DisplayWidth(), {}});
    }
    int shown = 0;
    for (int i = 0; i < xt.FieldCount(); ++i)
      if (xt.Fields(i).Visible()) list[size_t(i)].Cells = GridColumn(window, shown++);
    return list;
  };
  auto view = View();
  QPointer<TCrossTabForm> window = OpenCrosstab(*view);
  ASSERT_TRUE(window->Crosstab()->Active());
  const std::vector<TColumn> saved = columns(*window);
  const int width = window->width();
  ASSERT_GE(saved.size(), 4u);   // owner, blank, 1, 2, totals
  EXPECT_EQ(saved.front().Cells, (std::vector<std::string>{"ADMIN", "BOB", "Totals"}));
  const std::string path = Path("hooks.pkx");
  window->SaveViewFile(path, *window->Crosstab());
  window->close();
  SettleEventsAndDeletes();

  QPointer<TCrossTabForm> opened = qobject_cast<TCrossTabForm*>(OpenViewFilePath(path));
  ASSERT_TRUE(opened);
  SettleEvents();
  ASSERT_TRUE(opened->Crosstab()->Active());
  const std::vector<TColumn> reopened = columns(*opened);
  ASSERT_EQ(reopened.size(), saved.size());
  for (size_t i = 0; i < saved.size(); ++i) {
    EXPECT_EQ(reopened[i].Name, saved[i].Name) << i;
    EXPECT_EQ(reopened[i].Label, saved[i].Label) << i;
    EXPECT_EQ(reopened[i].Visible, saved[i].Visible) << saved[i].Name;
    EXPECT_EQ(reopened[i].Width, saved[i].Width) << saved[i].Name;
    EXPECT_EQ(reopened[i].Cells, saved[i].Cells) << saved[i].Name;
  }
  EXPECT_EQ(opened->width(), width);
  if (const char* folder = ScreenshotFolder())
    opened->grab().save(QString::fromStdString((fs::path(folder) / "reopened-crosstab.png").string()));
  opened->close();
  SettleEventsAndDeletes();

  // The fields in the other name form.
  std::string text = ReadWholeFile(path);
  for (auto [from, to] : {std::pair<std::string, std::string>{"RowField=" + fldOwner, "RowField=_OWNER"},
                          {"ColField=" + fldPriority, "ColField=_PRIORITY"}}) {
    const size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
  }
  WriteWholeFile(path, text);
  QPointer<TCrossTabForm> other = qobject_cast<TCrossTabForm*>(OpenViewFilePath(path));
  ASSERT_TRUE(other);
  SettleEvents();
  ASSERT_TRUE(other->Crosstab()->Active()) << DialogText("Cannot Open Crosstab");
  EXPECT_EQ(other->Crosstab()->RowFieldName(), fldOwner);
  EXPECT_EQ(columns(*other), saved);
}

// Cancel in the progress window of a long build stops it: no error box, the
// window enabled again and ready for the next build.
TEST_F(ListWindowsTest, ALongCrosstabBuildCanBeCancelled) {
  Db().ExecSQL("DELETE FROM " + QuoteIdent(tblLog));
  FillDemoData(Db(), 3000);
  Host.Log->Refresh();
  auto view = View();
  QPointer<TCrossTabForm> window = OpenCrosstab(*view);
  ASSERT_TRUE(window->Crosstab()->Active());
  TCrosstab& xt = *window->Crosstab();
  const auto original = xt.OnBuildProgress;
  std::vector<int64_t> seen;
  bool progressShown = false;
  xt.OnBuildProgress = [&](int64_t read, int64_t expected) {
    seen.push_back(read);
    if (read > 0 && window->BuildProgressForm()) {
      progressShown = true;
      window->BuildProgressForm()->CancelButton()->click();
    }
    return original(read, expected);
  };
  EXPECT_FALSE(window->BuildCrosstab());
  EXPECT_TRUE(progressShown);
  EXPECT_TRUE(xt.Cancelled());
  EXPECT_EQ(Shown("Cannot Create Crosstab"), 0);
  ASSERT_GE(seen.size(), 2u);
  EXPECT_LT(seen.back(), 3000);   // stopped before the end
  EXPECT_TRUE(window->isEnabled());
  EXPECT_FALSE(window->BuildProgressForm());
  EXPECT_FALSE(window->StatusPanel()->InProgress());
  // The window says it was cancelled and how to build it.
  EXPECT_EQ(window->StatusPanel()->LastMessage().toStdString(), TCrossTabForm::CancelledMessage);
  // The next build runs whole.
  xt.OnBuildProgress = original;
  EXPECT_TRUE(window->BuildCrosstab());
  EXPECT_FALSE(xt.Cancelled());
  EXPECT_EQ(xt.UsedRecords, 3000);

  // Cancelled in its first build, a new window shows the crosstab's title
  // in its caption and title, and the message.
  QPointer<TCrossTabForm> first = CreateCrossTabForm();
  TCrosstab& firstXt = *first->Crosstab();
  const auto firstOriginal = firstXt.OnBuildProgress;
  firstXt.OnBuildProgress = [&](int64_t read, int64_t expected) {
    if (read > 0 && first->BuildProgressForm()) first->BuildProgressForm()->CancelButton()->click();
    return firstOriginal(read, expected);
  };
  first->OpenCrosstab(*view, nullptr);
  SettleEvents();
  EXPECT_TRUE(firstXt.Cancelled());
  ASSERT_FALSE(first->ViewTitle().empty());
  EXPECT_NE(first->windowTitle().toStdString().find(first->ViewTitle()), std::string::npos)
      << first->windowTitle().toStdString();
  EXPECT_EQ(first->TitlePanel()->Caption().toStdString(), GetTitle(&firstXt));
  EXPECT_TRUE(first->TitlePanel()->isVisible());
  EXPECT_EQ(first->StatusPanel()->LastMessage().toStdString(), TCrossTabForm::CancelledMessage);
}

// Closing a window whose view changed asks to save it: Cancel keeps the
// window, No closes it without writing.
TEST_F(ListWindowsTest, ClosingAChangedViewAsksToSaveIt) {
  auto view = View();
  QPointer<TListViewForm> window = OpenList(*view, "Old title");
  window->TitlePanel()->EditTitle();
  window->TitlePanel()->EditBox()->setText("New title List");
  window->TitlePanel()->EndEdit();
  EXPECT_EQ(GetTitle(&window->TabSource()), "New title List");
  EXPECT_TRUE(window->TabSource().ViewChanged(4));
  EXPECT_EQ(window->windowTitle().toStdString(), "Untitled List - New title");

  Dialogs.SetMessageAnswer(mrCancel);
  EXPECT_FALSE(window->close());
  EXPECT_EQ(DialogText("Save List"), "Do you want to save the changes to the List?");
  EXPECT_TRUE(window->isVisible());
  Dialogs.SetMessageAnswer(mrNo);
  EXPECT_TRUE(window->close());
  SettleEventsAndDeletes();
  EXPECT_FALSE(window);
  Dialogs.SetMessageAnswer(mrNone);
}

// An empty crosstab keeps a width of at least 400.
TEST_F(ListWindowsTest, AnEmptyCrosstabIsAtLeast400Wide) {
  auto view = View("Nothing like this");
  view->Sorts().Clear();
  QPointer<TCrossTabForm> window = CreateCrossTabForm();
  window->resize(200, 200);
  window->OpenCrosstab(*view, nullptr);
  SettleEvents();
  ASSERT_TRUE(window->Crosstab()->Active());
  EXPECT_GE(window->width(), 400);
}

// A crosstab of more rows than the screen holds opens inside the screen's
// available area, title bar and frame included.
TEST_F(ListWindowsTest, ATallCrosstabFitsTheScreensAvailableArea) {
  for (int id = 10; id < 130; ++id) {
    AddRequest(id, "Request " + std::to_string(id));
    SetOwner(id, "OWNER" + std::to_string(id));
  }
  auto view = View();
  QPointer<TCrossTabForm> window = OpenCrosstab(*view);
  ASSERT_TRUE(window);
  ASSERT_GT(window->Crosstab()->RecordCount(), 100);
  QScreen* screen = window->screen();
  ASSERT_TRUE(screen);
  const QRect area = screen->availableGeometry();
  // Room for a title bar above the window even where the frame is not known
  // yet, and the whole frame inside the area.
  const int titleBar = window->style()->pixelMetric(QStyle::PM_TitleBarHeight);
  for (int pass = 0; pass < 2; ++pass) {
    const QRect frame = window->frameGeometry(), inner = window->geometry();
    EXPECT_TRUE(area.contains(frame)) << "frame " << frame.x() << "," << frame.y() << " " << frame.width() << "x"
                                      << frame.height() << " in " << area.width() << "x" << area.height();
    EXPECT_GE(inner.top(), area.top() + titleBar) << inner.top();
    EXPECT_LE(inner.bottom(), area.bottom());
    // Refreshed and relaid out again: still inside.
    window->RefreshClick();
    SettleEvents();
  }
}

// A crosstab window opens wide enough for every tool button (Table, Chart and
// Refresh among them) where the screen allows; where it does not, the scroll
// buttons show arrows.
TEST_F(ListWindowsTest, ACrosstabOpensWideEnoughForItsToolButtons) {
  auto view = View();
  QPointer<TCrossTabForm> window = OpenCrosstab(*view);
  ASSERT_TRUE(window && window->Crosstab()->Active());
  auto* panel = window->findChild<TButtonPanel*>("ToolPanel");
  ASSERT_TRUE(panel && panel->RightScrollButton() && panel->LeftScrollButton());
  EXPECT_FALSE(panel->RightScrollButton()->Glyph().isNull());
  EXPECT_FALSE(panel->LeftScrollButton()->Glyph().isNull());
  // As wide as the row of buttons, or as the screen's room.
  const int room = window->screen()->availableGeometry().width() - (window->frameGeometry().width() - window->width());
  EXPECT_GE(panel->width() + (window->width() - panel->width()), std::min(room, window->ToolRowWidth()));
  std::string shown;
  for (const QPointer<QWidget>& button : panel->Buttons())
    if (button && button->isVisible()) shown += button->objectName().toStdString() + " ";
  for (const char* name : {"PropertiesButton", "ChartButton", "RefreshButton"}) {
    ASSERT_TRUE(window->ToolButton(name)) << name;
    EXPECT_TRUE(window->ToolButton(name)->isVisible()) << name << ": " << shown;
  }
  EXPECT_EQ(panel->RightScrollButton()->isVisible(), room < window->ToolRowWidth());
}

// Tool buttons that do not fit the window's width are reached through the
// tool bar's scroll buttons instead of being cut at the edge.
TEST_F(ListWindowsTest, ToolBarsScrollWhenTheWindowIsNarrow) {
  auto view = View();
  for (bool list : {true, false}) {
    SCOPED_TRACE(list ? "list" : "crosstab");
    QPointer<TCrossTabForm> window = list ? static_cast<TCrossTabForm*>(OpenList(*view)) : OpenCrosstab(*view);
    ASSERT_TRUE(window);
    window->setMinimumWidth(0);
    window->resize(260, window->height());
    SettleEvents();
    auto* panel = window->findChild<TButtonPanel*>("ToolPanel");
    ASSERT_TRUE(panel);
    panel->ArrangeButtons();
    ASSERT_TRUE(panel->RightScrollButton());
    EXPECT_TRUE(panel->RightScrollButton()->isVisible());
    const int limit = panel->RightScrollButton()->x();
    int shown = 0;
    for (const QPointer<QWidget>& button : panel->Buttons()) {
      if (!button || !button->isVisible()) continue;
      ++shown;
      EXPECT_LE(button->x() + button->width(), limit) << button->objectName().toStdString();
    }
    EXPECT_GT(shown, 0);
    // Scrolling right brings buttons that were past the edge into view.
    std::set<QWidget*> before;
    for (const QPointer<QWidget>& button : panel->Buttons())
      if (button && button->isVisible()) before.insert(button);
    for (int i = 0; i < 40 && panel->RightScrollButton()->isEnabled(); ++i) panel->ScrollRightClick();
    EXPECT_FALSE(panel->RightScrollButton()->isEnabled());
    int newlyShown = 0;
    for (const QPointer<QWidget>& button : panel->Buttons())
      if (button && button->isVisible() && !before.count(button)) ++newlyShown;
    EXPECT_GT(newlyShown, 0);
    window->close();
    SettleEvents();
  }
}

// ---- window messages ---------------------------------------------------------------------

// Which codes each mode handles; a hidden window handles none, and the
// broadcasts reach list windows only.
TEST_F(ListWindowsTest, WindowMessagesByMode) {
  auto view = View();
  QPointer<TListViewForm> list = OpenList(*view);
  QPointer<TCrossTabForm> crosstab = OpenCrosstab(*view);
  ASSERT_TRUE(list->isVisible());
  ASSERT_TRUE(crosstab->isVisible());
  struct Case {
    int Code;
    bool List;
    bool Crosstab;
  };
  for (const Case& c :
       {Case{vmColumns, true, true}, Case{vmSorts, true, true}, Case{vmCrosstab, true, true},
        Case{vmFilter, true, true}, Case{vmRules, true, true}, Case{vmLogin, false, false},
        Case{vmRequestsChanged, true, false}, Case{vmTargets, true, true}, Case{vmGotoNote, false, false},
        Case{vmRefreshRequest, false, false}, Case{vmTableChanged, true, true}, Case{vmHints, false, false},
        Case{vmTableCaption, false, false}}) {
    const int listBefore = list->MessagesHandled();
    const int crosstabBefore = crosstab->MessagesHandled();
    SendFormMessage(list, WM_USER, c.Code);
    SendFormMessage(crosstab, WM_USER, c.Code);
    EXPECT_EQ(list->MessagesHandled() - listBefore, c.List ? 1 : 0) << c.Code;
    EXPECT_EQ(crosstab->MessagesHandled() - crosstabBefore, c.Crosstab ? 1 : 0) << c.Code;
    EXPECT_EQ(list->Grid()->GetRowCount(), 3) << c.Code;
    EXPECT_TRUE(crosstab->Crosstab()->Active()) << c.Code;
  }
  // Code 1 re-sorts the crosstab without building it again; code 2 rebuilds
  // it from its source, so a new owner shows.
  SetOwner(3, "CAROL");
  SendFormMessage(crosstab, WM_USER, vmSorts);
  EXPECT_EQ(GridColumn(*crosstab, 0), (std::vector<std::string>{"ADMIN", "BOB", "Totals"}));
  SendFormMessage(crosstab, WM_USER, vmCrosstab);
  EXPECT_EQ(GridColumn(*crosstab, 0), (std::vector<std::string>{"ADMIN", "BOB", "CAROL", "Totals"}));

  // Broadcasts go to list windows, not to crosstab windows.
  const int listBefore = list->MessagesHandled();
  const int crosstabBefore = crosstab->MessagesHandled();
  BroadcastViewMessage(nullptr, WM_USER, vmTargets);
  EXPECT_EQ(list->MessagesHandled(), listBefore + 1);
  EXPECT_EQ(crosstab->MessagesHandled(), crosstabBefore);

  // A hidden window takes no message.
  list->hide();
  SendFormMessage(list, WM_USER, vmColumns);
  EXPECT_EQ(list->MessagesHandled(), listBefore + 1);
}

// A crosstab scrolled to its end and then sorted (code 1) shows its rows from
// the first, a full page of them, the totals row still last: no empty rows
// below Totals, no rows hidden above.
TEST_F(ListWindowsTest, ASortedCrosstabShowsItsRowsFromTheFirst) {
  for (int id = 10; id < 90; ++id) {
    AddRequest(id, "Request " + std::to_string(id));
    SetOwner(id, "OWNER" + std::to_string(id));
  }
  auto view = View();
  QPointer<TCrossTabForm> window = OpenCrosstab(*view);
  ASSERT_TRUE(window && window->Crosstab()->Active());
  TCrosstab& xt = *window->Crosstab();
  TFilterDBGrid& grid = *window->Grid();
  ASSERT_GT(xt.RecordCount(), grid.RowsPerPage()) << "the crosstab fits one page";
  grid.Last();
  SettleEvents();
  ASSERT_EQ(GridColumn(*window, 0).back(), "Totals");
  xt.Sorts().Clear();
  xt.Sorts().Add(fldOwner);
  xt.SetSortDescending(fldOwner, true);
  SendFormMessage(window, WM_USER, vmSorts);
  SettleEvents();
  const std::vector<std::string> shown = GridColumn(*window, 0);
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(int(shown.size()), grid.RowsPerPage());
  EXPECT_EQ(shown.front(), "OWNER89");
  for (const std::string& text : shown) EXPECT_FALSE(text.empty());
}

// The change poll brings a list window's view up to date with the changed
// requests: a changed request leaves the filtered view, a new one joins it.
TEST_F(ListWindowsTest, TheChangePollRefreshesAListWindow) {
  auto view = View("Pump");
  QPointer<TListViewForm> window = OpenList(*view, "Pumps");
  ASSERT_EQ(GridColumn(*window, 1), (std::vector<std::string>{"Pump A", "Pump B"}));
  AddRequest(4, "Pump C");
  Db().ExecSQL(
      "UPDATE " + QuoteIdent(tblLog) + " SET " + QuoteIdent(fldTitle) + " = 'Fan' WHERE " + QuoteIdent(fldID) + " = 1",
      {});
  ChangedIDs->IDs = {"1", "4"};
  BroadcastViewMessage(nullptr, WM_USER, vmRequestsChanged);
  EXPECT_EQ(GridColumn(*window, 1), (std::vector<std::string>{"Pump B", "Pump C"}));
  EXPECT_TRUE(window->Grid()->isEnabled());
  // Without ids nothing changes and nothing breaks.
  ChangedIDs->IDs.clear();
  BroadcastViewMessage(nullptr, WM_USER, vmRequestsChanged);
  EXPECT_EQ(GridColumn(*window, 1), (std::vector<std::string>{"Pump B", "Pump C"}));
}

// ---- commands and bad input ----------------------------------------------------------------

// The commands of windows not yet in the program are present and disabled;
// the mode-only commands are removed or hidden.
TEST_F(ListWindowsTest, CommandsOfLaterWindowsAreDisabled) {
  auto view = View();
  QPointer<TListViewForm> list = OpenList(*view);
  QPointer<TCrossTabForm> crosstab = OpenCrosstab(*view);
  for (const char* name : {"Report1", "Print1", "Sort1", "Filter1", "Columns1", "Records1", "DataProperties1", "Chart1",
                           "Find1", "ViewDetail1", "ViewAllDetail1", "Send1"}) {
    ASSERT_TRUE(list->Command(name)) << name;
    EXPECT_FALSE(list->Command(name)->isEnabled()) << name;
  }
  for (const char* name : {"ReportButton", "SortButton", "ChartButton", "FindBtn", "DetailButton"}) {
    ASSERT_TRUE(list->ToolButton(name)) << name;
    EXPECT_FALSE(list->ToolButton(name)->isEnabled()) << name;
  }
  EXPECT_EQ(list->Command("Find1")->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_F));
  EXPECT_FALSE(list->Command("Table1"));
  EXPECT_FALSE(list->ToolButton("OpenViewButton"));
  EXPECT_TRUE(list->Command("NewWorkRequest1")->isEnabled());
  EXPECT_FALSE(crosstab->Command("Find1"));
  EXPECT_FALSE(crosstab->ToolButton("NewButton"));
  EXPECT_FALSE(crosstab->Command("Crosstab1")->isVisible());
  EXPECT_EQ(crosstab->Command("Details1")->text(), "List...");
  EXPECT_FALSE(crosstab->Command("Details1")->isEnabled());
  // The crosstab's View menu names the cell list once.
  int lists = 0;
  ASSERT_TRUE(crosstab->findChild<QMenu*>("View1"));
  for (QAction* item : crosstab->findChild<QMenu*>("View1")->actions())
    if (item->isVisible() && item->text().remove('&') == "List...") ++lists;
  EXPECT_EQ(lists, 1);

  // The popup names the selected request; an empty list disables its items.
  emit list->GridPopup()->aboutToShow();
  EXPECT_EQ(list->Command("OpenWorkRequest2")->text().toStdString(), "Open " + list->SelectedID() + "...");
  auto empty = View("Nothing like this");
  QPointer<TListViewForm> none = OpenList(*empty);
  emit none->GridPopup()->aboutToShow();
  for (const char* name : {"OpenWorkRequest2", "ViewDetail2", "PrintDetail2"})
    EXPECT_FALSE(none->Command(name)->isEnabled()) << name;
  EXPECT_EQ(none->Command("OpenWorkRequest2")->text(), "Open...");

  // Open work request opens the selected request in the work-request window.
  list->OpenRecordClick();
  ASSERT_FALSE(Host.Calls.empty());
  EXPECT_EQ(Host.Calls.back().Operation, "OpenWorkRequest");
  EXPECT_EQ(Host.Calls.back().Text, list->SelectedID());
}

// The file chooser: a cancelled dialog opens nothing; the view files on a
// command line are taken out of it, the switches' arguments left.
TEST_F(ListWindowsTest, TheChooserAndTheCommandLine) {
  Dialogs.SetFileAnswer(std::nullopt);
  EXPECT_EQ(OpenViewFile(nullptr, vfCrosstab), nullptr);
  ASSERT_FALSE(Dialogs.Calls().empty());
  EXPECT_EQ(Dialogs.Calls().back().Dialog, "OpenFile");
  EXPECT_EQ(Dialogs.Calls().back().Caption, "Open List, Crosstab, or Report");

  // The chooser starts on every kind of view file, so a crosstab saved a
  // minute ago shows whichever window opens it; the kind's own type follows.
  struct TFilterCatcher : TNullDialogService {
    std::vector<std::string> Filters;
    std::optional<std::string> OpenFileName(const TFileDialogRequest& request) override {
      Filters.push_back(request.Filter);
      return std::nullopt;
    }
  } catcher;
  InstallDialogService(&catcher);
  const std::pair<int, const char*> kinds[] = {
      {vfList, "Lists (*.pkl)"}, {vfCrosstab, "Crosstabs (*.pkx)"}, {vfChart, "Charts (*.pkc)"}};
  for (const auto& [kind, own] : kinds) {
    OpenViewFile(nullptr, kind);
    ASSERT_FALSE(catcher.Filters.empty());
    const QStringList entries = QString::fromStdString(catcher.Filters.back()).split(";;");
    ASSERT_EQ(entries.size(), 5) << catcher.Filters.back();
    EXPECT_EQ(entries[0].toStdString(), "View Files (*.pkl *.pkx *.pkc *.pkr)");
    EXPECT_EQ(entries[1].toStdString(), own);
  }
  InstallDialogService(&Dialogs);

  // A name without its extension gets the kind's.
  WriteWholeFile(Path("chosen.pkl"), ListFile(tblLog));
  Dialogs.SetFileAnswer(Path("chosen"));
  QPointer<TCrossTabForm> window = qobject_cast<TCrossTabForm*>(OpenViewFile(nullptr, vfList));
  ASSERT_TRUE(window);
  EXPECT_EQ(window->FileName(), Path("chosen.pkl"));

  struct Case {
    std::vector<std::string> Params;
    std::vector<std::string> Left;
    std::vector<std::string> Files;
  };
  for (const Case& c : {
           Case{{"kestro", "a.pkl", "B.PKX"}, {"kestro"}, {"a.pkl", "B.PKX"}},
           Case{{"kestro", "/F", "x.pkl", "site.ini"}, {"kestro", "/F", "x.pkl", "site.ini"}, {}},
           Case{{"kestro", "/Trace", "v.pkc", "/P", "/srv"}, {"kestro", "/Trace", "/P", "/srv"}, {"v.pkc"}},
           Case{{"kestro", "Kestro.ini", "r.pkr"}, {"kestro", "Kestro.ini"}, {"r.pkr"}},
           Case{{"kestro", "notes.pkrx"}, {"kestro", "notes.pkrx"}, {}},
           Case{{"kestro", "/P", "/srv", "/home/me/Open.pkl"}, {"kestro", "/P", "/srv"}, {"/home/me/Open.pkl"}},
           Case{{"kestro", "/P", "/srv/a.pkl", "/Sql", "/x/b.PKL"},
                {"kestro", "/P", "/srv/a.pkl", "/Sql"},
                {"/x/b.PKL"}},
       }) {
    std::vector<std::string> params = c.Params;
    EXPECT_EQ(TakeViewFileArguments(params), c.Files);
    EXPECT_EQ(params, c.Left);
  }
}

// ---- pictures --------------------------------------------------------------------------------

// A list window and a crosstab window over the demo data, saved as pictures
// when KESTRO_SCREENSHOT_DIR names a folder.
TEST_F(ListWindowsTest, ScreenshotsOverTheDemoData) {
  Db().ExecSQL("DELETE FROM " + QuoteIdent(tblLog));
  FillDemoData(Db(), 200);
  Host.Log->Refresh();
  ApplyFieldLabels(*Host.Log);
  auto view = View();
  view->FilterList().AddValue(fldStatus, "Open");
  view->Sorts().Add(fldPriority);
  view->SetSortOrFilter(true);
  QPointer<TListViewForm> list = OpenList(*view, "Open Requests by Priority List");
  list->resize(900, 500);
  SettleEvents();
  EXPECT_GT(list->Grid()->GetRowCount(), 5);
  EXPECT_EQ(Host.Log->FieldByName(fldTitle).DisplayLabel(), "Title");
  EXPECT_EQ(list->TabSource().FieldByName(fldTitle).DisplayLabel(), "Title");
  EXPECT_EQ(list->windowTitle().toStdString(), "Untitled List - Open Requests by Priority");
  SaveScreenshot(*list, "list-window.png");

  auto all = View();
  QPointer<TCrossTabForm> crosstab = OpenCrosstab(*all);
  ASSERT_TRUE(crosstab->Crosstab()->Active());
  EXPECT_GT(crosstab->Grid()->GetRowCount(), 2);
  EXPECT_GE(crosstab->width(), 400);
  SaveScreenshot(*crosstab, "crosstab-window.png");
}

}   // namespace
