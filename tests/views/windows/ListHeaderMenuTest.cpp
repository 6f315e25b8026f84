// The header sort/filter menu of the list and crosstab windows: a right-click
// on a column header changes the window's own copy of the view and reloads
// that window; a crosstab's headers stand for its source's row and column
// fields.
#include "../../client/ClientFixture.h"

#include "client/RelationTree.h"

#include "client/ClientHost.h"
#include "client/ClientServices.h"
#include "client/QuickSortFilter.h"
#include "controls/FilterGrid.h"
#include "controls/FilterGridModel.h"
#include "data/Crosstab.h"
#include "data/FilterTable.h"
#include "data/Globals.h"
#include "data/KestroDB.h"
#include "platform/RegistryIni.h"
#include "views/CrossTabForm.h"

#include <QAction>
#include <QPointer>

#include <filesystem>

namespace fs = std::filesystem;

// Each test starts with three requests in the log, "Pump A", "Valve" and "Pump B", opens a window
// over a view of them, and reaches the header menu through Column and RightClick.
class ListHeaderMenuTest : public ClientFixture {
 protected:
  // The global DefaultColumns as it stood before the test; TearDown puts it back so that other
  // tests see their own columns.
  std::vector<std::string> FDefaultColumns;

  void SetUp() override {
    ClientFixture::SetUp();
    // Created only when still null and not deleted in TearDown, so the ids are cleared here to
    // keep one test's changes out of the next.
    if (!ChangedIDs) ChangedIDs = new TChangedIDs;
    ChangedIDs->IDs.clear();
    // Needs the base SetUp first, for the server folder. The fixture owns this object until
    // TearDown deletes it.
    AppInfo.Registry = new TRegistryIni((fs::path(Installed.Server()) / "user.ini").string());
    ListWindowCommands() = TListWindowCommands();
    FDefaultColumns = DefaultColumns;
    DefaultColumns = {fldID, fldTitle, fldStatus, fldOwner};
    AddRequest(1, "Pump A");
    AddRequest(2, "Valve");
    AddRequest(3, "Pump B");
    // No WHERE clause: all three requests get the same owner.
    Db().ExecSQL("UPDATE " + QuoteIdent(tblLog) + " SET " + QuoteIdent(fldOwner) + " = 'ADMIN'");
    Host.Log->Open();
  }
  void TearDown() override {
    // Windows go first, while the log and the registry object they were opened with still exist.
    CloseViewWindows();
    DefaultColumns = FDefaultColumns;
    Host.Log->Close();
    delete AppInfo.Registry;
    AppInfo.Registry = nullptr;
    ClientFixture::TearDown();
  }
  static int Column(TCrossTabForm& window, const std::string& field) {
    // The position in the model's field order, or -1 when the grid does not have the field.
    return int(window.Grid()->Model()->FieldNames().indexOf(QString::fromStdString(field)));
  }
  static TQuickSortFilter* RightClick(TCrossTabForm& window, int column) {
    window.Grid()->HeaderMouseDown(column, Qt::RightButton, Qt::NoModifier);
    // The menu is looked up by object name among the window's children; the result is null if the
    // click made none.
    return window.findChild<TQuickSortFilter*>("QuickSortFilt");
  }
};

TEST_F(ListHeaderMenuTest, AListWindowsMenuChangesItsOwnViewAndReloadsIt) {
  TFilterTable view(&Db());
  view.SetTableName(tblLog);
  // "Pump" matches requests 1 and 3 but not "Valve", hence the two rows expected below.
  view.FilterList().AddValue(fldTitle, "Pump");
  view.Sorts().Add(fldTitle);
  view.SetSortOrFilter(true);
  QPointer<TListViewForm> list = CreateListViewForm();
  list->OpenList(view, "Pumps", nullptr);
  SettleEvents();
  ASSERT_EQ(list->Grid()->GetRowCount(), 2);
  EXPECT_EQ(list->Grid()->HeaderButtonHint(), "Click or shift-click to sort. Right-click for a menu");

  TQuickSortFilter* menu = RightClick(*list, Column(*list, fldTitle));
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(menu->Table(), &list->TabSource());
  EXPECT_EQ(menu->FilterItem()->text(), "Remove Filter");
  EXPECT_EQ(menu->SortItem()->text(), "Remove Sort");
  // Read just before the trigger, so the difference of one belongs to the sort removal alone.
  const int handled = list->MessagesHandled();
  menu->SortItem()->trigger();
  EXPECT_FALSE(list->TabSource().FieldIsSorted(fldTitle));
  EXPECT_EQ(list->MessagesHandled(), handled + 1);   // window message 3
  // The menu is fetched again after the reload instead of reusing the earlier pointer.
  menu = RightClick(*list, Column(*list, fldTitle));
  menu->FilterItem()->trigger();
  EXPECT_EQ(list->TabSource().FilterList().Count(), 0);
  EXPECT_EQ(list->Grid()->GetRowCount(), 3);
  // The view the window was opened from keeps its sort and condition.
  EXPECT_TRUE(view.FieldIsSorted(fldTitle));
  EXPECT_EQ(view.FilterList().Count(), 1);
}

TEST_F(ListHeaderMenuTest, ACrosstabsHeadersStandForItsRowAndColumnFields) {
  TFilterTable view(&Db());
  view.SetTableName(tblLog);
  QPointer<TCrossTabForm> window = CreateCrossTabForm();
  window->OpenCrosstab(view, nullptr);
  SettleEvents();
  TCrosstab* crosstab = window->Crosstab();
  ASSERT_NE(crosstab, nullptr);
  ASSERT_TRUE(crosstab->Active());
  // Column 0 must answer for the row field and column 1 for the column field.
  for (int column : {0, 1}) {
    TQuickSortFilter* menu = RightClick(*window, column);
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->Table(), &window->TabSource());
    EXPECT_EQ(menu->FieldName(), column == 0 ? crosstab->RowFieldName() : crosstab->ColumnFieldName());
    menu->hide();
  }
}

TEST_F(ListHeaderMenuTest, AListWindowsProjectTreeNeedsASelectedRequest) {
  TFilterTable view(&Db());
  view.SetTableName(tblLog);
  // Matches none of the three titles, so the list is empty although request 1 exists in the table.
  view.FilterList().AddValue(fldTitle, "no such title");
  view.SetSortOrFilter(true);
  QPointer<TListViewForm> list = CreateListViewForm();
  list->OpenList(view, "Nothing", nullptr);
  SettleEvents();
  ASSERT_EQ(list->Grid()->GetRowCount(), 0);
  list->ProjectTreeClick();
  EXPECT_EQ(DetailTreeForm(), nullptr);   // not request 1 in its place
}
