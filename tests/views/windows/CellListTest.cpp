// Crosstab cell lists and the detail commands of list and crosstab windows
// over demo requests: Cell List (button, menu, Enter) opens a list window
// with exactly the records of the selected cell, titled after it; a disabled
// crosstab window opens none; View Detail, Print Work Request, View All
// Detail and Send hand the Detail view the right records, mode, title and
// edit routine in both modes.
#include "../../client/ClientFixture.h"

#include "client/ClientServices.h"
#include "client/ViewServices.h"
#include "controls/Buttons.h"
#include "controls/FilterGrid.h"
#include "data/Bookkeeping.h"
#include "data/Crosstab.h"
#include "data/DemoData.h"
#include "data/FilterTable.h"
#include "data/Globals.h"
#include "data/KestroDB.h"
#include "data/RecordSets.h"
#include "platform/RegistryIni.h"
#include "requests/RequestSave.h"
#include "views/CellList.h"
#include "views/CrossTabForm.h"
#include "views/PrintDetailForm.h"
#include "views/ViewWindowServices.h"

#include <QAction>
#include <QKeyEvent>
#include <QPointer>
#include <QTableView>

#include <algorithm>
#include <filesystem>
#include <set>

namespace fs = std::filesystem;

namespace {

// Records the detail reports asked for, with the records of the table at
// the time.
class TRecordingServices : public TViewWindowServices {
 public:
  struct TCall {
    TDetailViewRequest Request;
    TDataSet* Table = nullptr;
    std::set<int64_t> Ids;
  };
  std::vector<TCall> Calls;
  void RunDetailReport(TDataSet& table, const TDetailViewRequest& request) override {
    TCall call{request, &table, {}};
    if (TField* id = table.FindField(fldID))
      for (table.First(); !table.Eof(); table.Next()) call.Ids.insert(id->AsInteger());
    Calls.push_back(std::move(call));
  }
};

class CellListTest : public ClientFixture {
 protected:
  TRecordingServices Services;
  std::vector<std::string> FDefaultColumns;

  void SetUp() override {
    ClientFixture::SetUp();
    AppInfo.Registry = new TRegistryIni((fs::path(Installed.Server()) / "user.ini").string());
    FDefaultColumns = DefaultColumns;
    DefaultColumns = {fldID, fldTitle, fldStatus, fldOwner};
    ListWindowCommands() = TListWindowCommands();
    InstallViewWindows();
    InstallViewServices(&Services);
    FillDemoData(Db(), 160);
    // A few requests without an owner make a blank row.
    Db().ExecSQL("UPDATE " + QuoteIdent(tblLog) + " SET " + QuoteIdent(fldOwner) + " = NULL WHERE " +
                 QuoteIdent(fldID) + " % 23 = 0");
    Host.Log->Open();
    ApplyFieldLabels(*Host.Log);
  }
  void TearDown() override {
    CloseViewWindows();
    SettleEventsAndDeletes();
    ListWindowCommands() = TListWindowCommands();
    InstallViewServices(nullptr);
    RequestMailRunner = nullptr;
    SaveDetailDocument = nullptr;
    DefaultColumns = FDefaultColumns;
    Host.Log->Close();
    delete AppInfo.Registry;
    AppInfo.Registry = nullptr;
    ClientFixture::TearDown();
  }

  // The open requests (a record set, which the cell's records keep).
  std::unique_ptr<TFilterTable> OpenView() {
    auto view = std::make_unique<TFilterTable>(&Db());
    view->SetTableName(tblLog);
    SetRecordSet(*view, 3, "ADMIN");
    return view;
  }
  TCrossTabForm* OpenCrosstab(TFilterTable& view) {
    TCrossTabForm* window = CreateCrossTabForm();
    window->OpenCrosstab(view, nullptr);
    SettleEvents();
    return window;
  }
  void Select(TCrossTabForm& window, int row, int column) {
    QTableView* grid = window.Grid()->View();
    grid->setCurrentIndex(grid->model()->index(row, column));
  }
  // The ids of the open requests, with the owner (blank: none) and the
  // priority unless not given.
  std::set<int64_t> Expected(const std::string* owner = nullptr, const std::string& priority = std::string()) {
    std::string sql = "SELECT group_concat(" + QuoteIdent(fldID) + ") FROM " + QuoteIdent(tblLog) + " WHERE " +
                      QuoteIdent(fldClosed) + " = 0";
    TValues params;
    if (owner && owner->empty()) sql += " AND COALESCE(" + QuoteIdent(fldOwner) + ", '') = ''";
    if (owner && !owner->empty()) {
      sql += " AND " + QuoteIdent(fldOwner) + " = ?";
      params.emplace_back(*owner);
    }
    if (!priority.empty()) {
      sql += " AND " + QuoteIdent(fldPriority) + " = ?";
      params.emplace_back(priority);
    }
    std::set<int64_t> ids;
    const std::string list = Db().QueryValue(sql, params).AsString();
    for (size_t at = 0; at < list.size();) {
      size_t end = list.find(',', at);
      if (end == std::string::npos) end = list.size();
      ids.insert(std::stoll(list.substr(at, end - at)));
      at = end + 1;
    }
    return ids;
  }
  static std::set<int64_t> Ids(TFilterTable& table) {
    std::set<int64_t> ids;
    for (table.First(); !table.Eof(); table.Next()) ids.insert(table.FieldByName(fldID).AsInteger());
    return ids;
  }
  std::vector<TListViewForm*> ListWindows() {
    std::vector<TListViewForm*> windows;
    for (QWidget* widget : QApplication::topLevelWidgets())
      if (auto* list = qobject_cast<TListViewForm*>(widget); list && list->isVisible()) windows.push_back(list);
    return windows;
  }
  // The row of the grid whose first column holds the text.
  int RowOf(TCrossTabForm& window, const std::string& text) {
    for (int row = 0; row < window.Grid()->GetRowCount(); ++row)
      if (window.Grid()->GetCellText(0, row).trimmed().toStdString() == text) return row;
    return -1;
  }
};

// Cell List on value cells, the totals column and the blank row: a new list
// window with exactly the cell's records, titled after the cell; the
// crosstab window is enabled again and its button up.
TEST_F(CellListTest, CellListShowsExactlyTheCellsRecords) {
  auto view = OpenView();
  QPointer<TCrossTabForm> crosstab = OpenCrosstab(*view);
  ASSERT_TRUE(crosstab->Crosstab()->Active());
  EXPECT_TRUE(crosstab->Command("List1")->isEnabled());
  EXPECT_TRUE(crosstab->ToolButton("OpenViewButton")->isEnabled());
  const int columns = crosstab->Grid()->GetColCount();
  ASSERT_GE(columns, 4);
  const std::string priority = crosstab->Crosstab()->Fields(2).DisplayLabel();
  const std::string owner = crosstab->Grid()->GetCellText(0, 0).trimmed().toStdString();

  struct TCase {
    std::string Row;
    int Column;
    std::string Owner, Priority, Title;
  };
  const std::vector<TCase> cases = {
      {owner, 2, owner, priority, "Owner is '" + owner + "' and Priority is '" + priority + "'"},
      {owner, columns - 1, owner, "", "Owner is '" + owner + "'"},
      {"Blank", columns - 1, "", "", "Owner is Blank"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Title);
    const int row = RowOf(*crosstab, c.Row);
    ASSERT_GE(row, 0);
    Select(*crosstab, row, c.Column);
    const size_t before = ListWindows().size();
    QWidget* opened = OpenCellList(*crosstab);
    SettleEvents();
    auto* list = qobject_cast<TListViewForm*>(opened);
    ASSERT_TRUE(list);
    EXPECT_EQ(ListWindows().size(), before + 1);
    const std::set<int64_t> expected = Expected(&c.Owner, c.Priority);
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(Ids(list->TabSource()), expected);
    EXPECT_EQ(GetTitle(&list->TabSource()), c.Title);
    EXPECT_TRUE(list->FileName().empty());
    EXPECT_TRUE(crosstab->isEnabled());
    EXPECT_FALSE(crosstab->ToolButton("OpenViewButton")->isDown());
    // Without a file the list shows the default list columns.
    EXPECT_TRUE(list->TabSource().FieldByName(fldTitle).Visible());
    EXPECT_FALSE(list->TabSource().FieldByName(fldDescription).Visible());
    list->close();
    SettleEventsAndDeletes();
  }
}

// The button, the menu items and Enter in the grid all open the cell list; a
// disabled crosstab window opens none.
TEST_F(CellListTest, EveryWayToTheCellListAndNoneWhileDisabled) {
  auto view = OpenView();
  QPointer<TCrossTabForm> crosstab = OpenCrosstab(*view);
  Select(*crosstab, 0, 1);
  size_t count = ListWindows().size();
  crosstab->ToolButton("OpenViewButton")->click();
  SettleEvents();
  EXPECT_EQ(ListWindows().size(), ++count);
  for (const char* name : {"List1", "Details1"}) {
    crosstab->Command(name)->trigger();
    SettleEvents();
    EXPECT_EQ(ListWindows().size(), ++count) << name;
  }
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QApplication::sendEvent(crosstab->Grid()->View(), &enter);
  SettleEvents();
  EXPECT_EQ(ListWindows().size(), ++count);

  crosstab->setEnabled(false);
  EXPECT_EQ(OpenCellList(*crosstab), nullptr);
  SettleEvents();
  EXPECT_EQ(ListWindows().size(), count);
}

// The detail commands of a list window: the selected request with the Edit
// button (View Detail), printed without it, every record, the mail.
TEST_F(CellListTest, DetailCommandsOfAListWindow) {
  auto view = OpenView();
  TListViewForm* list = CreateListViewForm();
  list->OpenList(*view, "Open requests", nullptr);
  SettleEvents();
  const std::string id = list->SelectedID();
  ASSERT_FALSE(id.empty());
  ASSERT_TRUE(Host.Log->Locate(fldID, {TValue(int64_t(std::stoll(id)))}));
  const std::string caption = GetRecordCaption(*Host.Log);
  EXPECT_EQ(caption.substr(0, id.size() + 2), id + "  ");

  struct TCase {
    const char* Command;
    std::string Record;
    int Mode;
    std::string Title;
    bool Edit;
  };
  const TCase cases[] = {
      {"ViewDetail1", id, dmShow, caption, true},
      {"PrintDetail1", id, dmPrint, caption, false},
      {"ViewAllDetail1", "", dmShow, "Open requests", false},
      {"Send1", "", dmMail, "Open requests", false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Command);
    ASSERT_TRUE(list->Command(c.Command)->isEnabled());
    Services.Calls.clear();
    list->Command(c.Command)->trigger();
    ASSERT_EQ(Services.Calls.size(), 1u);
    const auto& call = Services.Calls.front();
    EXPECT_EQ(call.Table, &list->TabSource());
    EXPECT_EQ(call.Request.Record, c.Record);
    EXPECT_EQ(call.Request.Mode, c.Mode);
    EXPECT_EQ(call.Request.Title, c.Title);
    EXPECT_EQ(call.Request.Flags, dfPrintView);
    EXPECT_EQ(bool(call.Request.Edit), c.Edit);
  }
}

// The detail commands of a crosstab window: the selected cell's records,
// every record of the source, and the crosstab itself mailed with the
// default HTML template.
TEST_F(CellListTest, DetailCommandsOfACrosstabWindow) {
  auto view = OpenView();
  QPointer<TCrossTabForm> crosstab = OpenCrosstab(*view);
  const std::string owner = crosstab->Grid()->GetCellText(0, 0).trimmed().toStdString();
  const std::string priority = crosstab->Crosstab()->Fields(2).DisplayLabel();
  Select(*crosstab, 0, 2);

  Services.Calls.clear();
  crosstab->Command("ViewDetail1")->trigger();
  ASSERT_EQ(Services.Calls.size(), 1u);
  EXPECT_EQ(Services.Calls[0].Ids, Expected(&owner, priority));
  EXPECT_EQ(Services.Calls[0].Request.Title, "Owner is '" + owner + "' and Priority is '" + priority + "'");
  EXPECT_EQ(Services.Calls[0].Request.Mode, dmShow);
  EXPECT_EQ(Services.Calls[0].Request.Flags, dfPrintView);
  EXPECT_TRUE(Services.Calls[0].Request.Record.empty());

  Services.Calls.clear();
  crosstab->Command("ViewAllDetail1")->trigger();
  ASSERT_EQ(Services.Calls.size(), 1u);
  EXPECT_EQ(Services.Calls[0].Ids, Expected());
  EXPECT_EQ(Services.Calls[0].Request.Title, GetTitle(&crosstab->TabSource()));

  Services.Calls.clear();
  crosstab->Command("Send1")->trigger();
  ASSERT_EQ(Services.Calls.size(), 1u);
  EXPECT_EQ(Services.Calls[0].Table, crosstab->Crosstab());
  EXPECT_EQ(Services.Calls[0].Request.Mode, dmMail);
  EXPECT_EQ(Services.Calls[0].Request.Target, "Default.htm");
  EXPECT_EQ(Services.Calls[0].Request.Title, GetTitle(crosstab->Crosstab()));
}

}   // namespace
