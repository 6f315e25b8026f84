// The Data Properties window: the window message codes Apply sends to list,
// crosstab, chart-like and report-like owners; the pages a chart hides; the
// save question when the window is pointed elsewhere; the refusals (no shown
// column, the fixed key column, a crosstab whose row and column are one
// field or that sums no field); column edits kept across page changes; the
// window following its owner when the owner closes or its view goes away.
#include "../../Screenshots.h"
#include "../../client/ClientFixture.h"

#include "client/ClientServices.h"
#include "client/MainForm.h"
#include "client/Startup.h"
#include "client/ViewServices.h"
#include "controls/FilterGrid.h"
#include "data/Crosstab.h"
#include "data/DemoData.h"
#include "data/FilterTable.h"
#include "data/Globals.h"
#include "data/IniMemo.h"
#include "data/KestroDB.h"
#include "data/RecordSets.h"
#include "data/VeskTabList.h"
#include "platform/RegistryIni.h"
#include "views/CrossTabForm.h"
#include "views/DataPropForm.h"
#include "views/VeskOutline.h"
#include "views/ViewWindowServices.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>

namespace fs = std::filesystem;

namespace {

// Records the window message codes a window receives (and lets it handle them).
class TCodeRecorder : public QObject {
 public:
  // Codes are kept in order of arrival. Tests that apply several changes in turn clear the list
  // between steps, so a comparison covers one step only.
  std::vector<int> Codes;
  // The recorder hooks itself onto the target and has no removal code, because Qt drops an event
  // filter when the filter object is destroyed. One declared after its window in a test body is
  // gone before TearDown closes the windows.
  explicit TCodeRecorder(QObject* target) { target->installEventFilter(this); }

 protected:
  // The cast relies on the type comparison before it, so both must name the same event class. The
  // base call returns false, which lets the event go on to the window. Returning true would
  // swallow it, and the window would not apply the change that the tests check next.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == TFormMessageEvent::EventType()) Codes.push_back(static_cast<TFormMessageEvent*>(event)->Code);
    return QObject::eventFilter(watched, event);
  }
};

// A chart or report window as far as Data Properties sees one: it records
// the codes it is sent.
using TViewOwner = TMessageCounter<TVeskForm>;

// Shared setup for the tests: a small request log, a fixed default column list and the globals the
// windows read. Tests drive the form by calling its click handlers and page setters directly, then
// compare the codes sent and the state of the view.
class DataPropertiesTest : public ClientFixture {
 protected:
  // Holds the global DefaultColumns while a test runs with its own list. TearDown puts it back.
  std::vector<std::string> FDefaultColumns;
  // SetUp reads this, so a derived fixture has to set it in its constructor. Setting it in an
  // overriding SetUp after the base call would be too late.
  bool FDemo = false;   // the demo database instead of three requests

  // The base SetUp runs first because Db(), Installed and Host are all used below. The log is
  // opened last, when its records are in place.
  void SetUp() override {
    ClientFixture::SetUp();
    if (!ChangedIDs) ChangedIDs = new TChangedIDs;
    // The ChangedIDs object is created once and then kept, so its content has to be emptied for
    // each test.
    ChangedIDs->IDs.clear();
    AppInfo.Registry = new TRegistryIni((fs::path(Installed.Server()) / "user.ini").string());
    ListWindowCommands() = TListWindowCommands();
    InstallDataProperties();
    FDefaultColumns = DefaultColumns;
    // The column tests count on exactly these four in this order. ID sits at index 0, Title at 1,
    // Status at 2 and Owner at 3, so MoveColumn(3, 1) yields ID, Owner, Title, Status.
    DefaultColumns = {fldID, fldTitle, fldStatus, fldOwner};
    if (FDemo) {
      FillDemoData(Db(), 40);
    } else {
      AddRequest(1, "Pump A");
      AddRequest(2, "Valve");
      AddRequest(3, "Pump B", "Closed");
      // Requests 1 and 2 get 0 in the closed field and request 3 gets 1. That is why the tests
      // expect 2 records from the open record set and 3 when nothing restricts the view.
      for (int id : {1, 2, 3})
        Db().ExecSQL("UPDATE " + QuoteIdent(tblLog) + " SET " + QuoteIdent(fldClosed) + " = ? WHERE " +
                         QuoteIdent(fldID) + " = ?",
                     {id == 3 ? 1 : 0, id});
    }
    Host.Log->Open();
  }
  // The order matters here. The Data Properties window goes first, then the windows it can serve,
  // then the pending deletes run while the database and the registry object still exist. Only
  // after that are the globals restored and the base fixture taken down.
  void TearDown() override {
    delete TDataPropForm::Instance();
    CloseViewWindows();
    SettleEventsAndDeletes();
    ListWindowCommands() = TListWindowCommands();
    DefaultColumns = FDefaultColumns;
    Host.Log->Close();
    delete AppInfo.Registry;
    // Clearing the pointer keeps later code from reaching the registry object just deleted.
    AppInfo.Registry = nullptr;
    ClientFixture::TearDown();
  }
  // Makes a table over the log that is not yet open; the caller owns it and opens it where the
  // test needs records. With a text it gets one Title filter and one Title sort, so that a test
  // has something to remove. "Pump" occurs in the titles of requests 1 and 3 but not in 2.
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
  // The returned pointer is not owned by the caller, and tests that outlast the window hold it in
  // a QPointer. Results are read from the window's TabSource(), not from the view handed in.
  // Events are settled so that the window is ready when the call returns.
  TListViewForm* OpenList(TFilterTable& view) {
    TListViewForm* window = CreateListViewForm();
    window->OpenList(view, "Requests", nullptr);
    SettleEvents();
    return window;
  }
  TCrossTabForm* OpenCrosstab(TFilterTable& view) {
    TCrossTabForm* window = CreateCrossTabForm();
    window->OpenCrosstab(view, nullptr);
    SettleEvents();
    return window;
  }
  // Fetches the instance anew on each call, because the window can be deleted and created again
  // within one test. An instance must exist: EXPECT_TRUE only records a failure and does not stop
  // the dereference, so the first use is often preceded by an ASSERT on Instance().
  static TDataPropForm& Form() {
    TDataPropForm* form = TDataPropForm::Instance();
    EXPECT_TRUE(form);
    return *form;
  }
  static void SelectPage(int page) { Form().NoteBook()->setCurrentIndex(page); }
  // The search goes by the field name stored as item data, not by the label on screen. findData
  // gives -1 for a name that is not offered, which leaves the combo without a selection.
  static void Choose(QComboBox* combo, const std::string& fieldName) {
    combo->setCurrentIndex(combo->findData(QString::fromStdString(fieldName)));
  }
  // Makes the item both current and selected, since a list widget tracks the two separately. If no
  // shown column has the name, the list stays as it was.
  static void SelectShown(const std::string& fieldName) {
    QListWidget* shown = Form().ShownColumns();
    for (int i = 0; i < shown->count(); ++i)
      if (shown->item(i)->data(Qt::UserRole).toString().toStdString() == fieldName) {
        shown->setCurrentRow(i);
        shown->item(i)->setSelected(true);
      }
  }
};

// ---- codes to the owners ---------------------------------------------------------------

// A list window: columns alone give 0, sorts 1, filters and the record set
// 3; the window applies each.
TEST_F(DataPropertiesTest, AListWindowGetsTheCodeOfWhatChanged) {
  auto view = View("Pump");
  QPointer<TListViewForm> window = OpenList(*view);
  ASSERT_TRUE(window);
  // Attached once the window has opened, so codes are recorded only from here on.
  TCodeRecorder codes(window);
  window->Command("Columns1")->trigger();
  ASSERT_TRUE(TDataPropForm::Instance());
  EXPECT_TRUE(Form().isVisible());
  EXPECT_EQ(Form().windowTitle(), "Data Properties - " + window->windowTitle());
  EXPECT_EQ(Form().NoteBook()->currentIndex(), dpColumns);
  EXPECT_EQ(Form().Owner(), window.data());
  EXPECT_EQ(Form().ViewTable(), &window->TabSource());
  EXPECT_EQ(Form().Flags(), dpKeyColumn | dpLogTable);
  EXPECT_TRUE(Form().Button("DefaultButton")->isEnabled());   // the default column list came along
  EXPECT_EQ(Form().SortFields(), std::vector<std::string>{fldTitle});

  // Change edits through the form without applying. Applied looks at the window's table after
  // ApplyChanges to see that the code was also acted on.
  struct TCase {
    const char* What;
    std::function<void()> Change;
    int Code;
    std::function<bool()> Applied;
  };
  TFilterTable& source = window->TabSource();
  // The cases build on each other and must stay in this order. The view starts with one filter and
  // a Title sort; Status is added above it, giving 2 sorts with Status at index 0. Removing the
  // filter then brings the count to 3 records, and the open record set narrows those to 2.
  const TCase cases[] = {
      {"columns",
       [] {
         SelectPage(dpColumns);
         SelectShown(fldOwner);
         Form().RemoveColumnClick();
       },
       vmColumns, [&] { return !source.FieldByName(fldOwner).Visible() && source.FieldByName(fldTitle).Visible(); }},
      {"sorts",
       [] {
         SelectPage(dpSorts);
         ASSERT_TRUE(Form().SelectAvailable(fldStatus));
         Form().AddClick();   // nothing selected in the outline: at the top
       },
       vmSorts, [&] { return source.Sorts().Count() == 2 && source.Sorts()[0] == fldStatus; }},
      {"filters",
       [] {
         SelectPage(dpFilters);
         Form().Condition()->SetSelectedItem(0);
         Form().RemoveClick();
       },
       vmFilter, [&] { return source.FilterList().Count() == 0 && source.RecNum() == 3; }},
      {"record set",
       [] {
         SelectPage(dpRecords);
         Form().IndexBox()->setCurrentRow(3);   // all open requests
       },
       vmFilter, [&] { return CurrentRecordSet(source) == 3 && source.RecNum() == 2; }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    // The codes are compared straight after ApplyChanges with no settling in between, so the
    // message has to reach the window during that call. Comparing with a list of one also catches
    // a second, needless code for the same change.
    codes.Codes.clear();
    c.Change();
    EXPECT_TRUE(Form().Changed());
    EXPECT_TRUE(Form().Button("ApplyButton")->isEnabled());
    EXPECT_TRUE(Form().ApplyChanges());
    EXPECT_EQ(codes.Codes, std::vector<int>{c.Code});
    EXPECT_TRUE(c.Applied());
    EXPECT_FALSE(Form().Changed());
    EXPECT_FALSE(Form().Button("ApplyButton")->isEnabled());
  }
  EXPECT_TRUE(source.ViewChanged(0) && source.ViewChanged(1) && source.ViewChanged(2));
  // Each change was applied before the next page was opened, so the save question had no occasion
  // to appear.
  EXPECT_EQ(Shown("Confirm Save Changes"), 0);
}

// A crosstab window: the table's definition and the record set rebuild it
// (2), sorts re-sort it (1), filters of its source rebuild it (3).
TEST_F(DataPropertiesTest, ACrosstabWindowGetsTheCodeOfWhatChanged) {
  auto view = View("Pump");
  QPointer<TCrossTabForm> window = OpenCrosstab(*view);
  ASSERT_TRUE(window && window->Crosstab());
  // The reference is used through all the cases below, so the test also relies on the window
  // rebuilding this same crosstab object rather than replacing it.
  TCrosstab& crosstab = *window->Crosstab();
  TCodeRecorder codes(window);
  window->Command("Table1")->trigger();
  ASSERT_TRUE(TDataPropForm::Instance());
  EXPECT_EQ(Form().NoteBook()->currentIndex(), dpTable);
  EXPECT_EQ(Form().Crosstab(), &crosstab);
  EXPECT_FALSE(Form().Button("DefaultButton")->isEnabled());
  EXPECT_EQ(Form().RowCombo()->currentData().toString().toStdString(), crosstab.RowFieldName());
  EXPECT_EQ(Form().ColCombo()->currentData().toString().toStdString(), crosstab.ColumnFieldName());
  // Filling the combos from the crosstab must not count as an edit, or the window would ask to
  // save changes nobody made.
  EXPECT_FALSE(Form().Changed());

  struct TCase {
    const char* What;
    std::function<void()> Change;
    int Code;
    std::function<bool()> Applied;
  };
  // These run in order too. The column field becomes Status first, then the sort is taken from
  // Fields(0), which holds the row values. UsedRecords is 3 once the Pump filter is gone and 2
  // when the open record set leaves out request 3.
  const TCase cases[] = {
      {"definition", [] { Choose(Form().ColCombo(), fldStatus); }, vmCrosstab,
       [&] { return crosstab.ColumnFieldName() == fldStatus && crosstab.Active(); }},
      {"sorts",
       [&] {
         SelectPage(dpSorts);
         ASSERT_TRUE(Form().SelectAvailable(crosstab.Fields(0).FieldName()));
         Form().AddClick();
       },
       vmSorts, [&] { return crosstab.Sorts().Count() == 1; }},
      {"filters",
       [] {
         SelectPage(dpFilters);
         Form().Condition()->SetSelectedItem(0);
         Form().RemoveClick();
       },
       vmFilter, [&] { return window->TabSource().FilterList().Count() == 0 && crosstab.UsedRecords == 3; }},
      {"record set",
       [] {
         SelectPage(dpRecords);
         Form().IndexBox()->setCurrentRow(3);
       },
       vmCrosstab, [&] { return CurrentRecordSet(window->TabSource()) == 3 && crosstab.UsedRecords == 2; }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    codes.Codes.clear();
    c.Change();
    ASSERT_TRUE(Form().Changed());
    EXPECT_TRUE(Form().ApplyChanges());
    EXPECT_EQ(codes.Codes, std::vector<int>{c.Code});
    EXPECT_TRUE(c.Applied());
    EXPECT_FALSE(Form().Changed());
  }
  EXPECT_EQ(Shown("Invalid Value"), 0);
}

// Chart-like (flags 7, a crosstab) and report-like (flags 3, a list view)
// owners get the same codes: the chart shows only Filters, Records and
// Table.
TEST_F(DataPropertiesTest, ChartAndReportOwnersGetTheCodes) {
  auto source = View("Pump");
  source->Open();
  ASSERT_TRUE(source->Active());
  // The locals are declared in dependency order: source, crosstab, owner. C++ destroys them in
  // reverse, so the owner goes before the crosstab and the crosstab before the source it points
  // to.
  TCrosstab crosstab;
  crosstab.SetSourceDataSet(source.get());
  crosstab.SetRowFieldName(fldOwner);
  crosstab.SetColumnFieldName(fldPriority);
  TViewOwner chart;
  chart.show();
  // The crosstab is passed twice, as the view to edit and as the definition behind the Table page.
  // The report further down passes null for the definition, and its Table page is hidden.
  ShowDataProperties(&chart, "Chart", crosstab, 7, dpFilters, nullptr, &crosstab);
  EXPECT_EQ(Form().NoteBook()->currentIndex(), dpFilters);
  EXPECT_FALSE(Form().NoteBook()->isTabVisible(dpSorts));
  EXPECT_FALSE(Form().NoteBook()->isTabVisible(dpColumns));
  EXPECT_TRUE(Form().NoteBook()->isTabVisible(dpTable));
  Form().Condition()->SetSelectedItem(0);
  Form().RemoveClick();
  EXPECT_TRUE(Form().ApplyChanges());
  // The filter is gone from the source table, so for a crosstab the Filters page edits the data
  // underneath and not the crosstab itself.
  EXPECT_EQ(source->FilterList().Count(), 0);
  SelectPage(dpTable);
  Choose(Form().RowCombo(), fldStatus);
  EXPECT_TRUE(Form().ApplyChanges());
  EXPECT_EQ(crosstab.RowFieldName(), fldStatus);
  // This owner only records its codes and rebuilds nothing, so the mark left by the applied
  // definition is still set.
  EXPECT_TRUE(crosstab.NeedsBuild);
  SelectPage(dpRecords);
  Form().IndexBox()->setCurrentRow(3);
  EXPECT_TRUE(Form().ApplyChanges());
  // One code for each of the three applies. The record set gives vmCrosstab here, while a list
  // gets vmFilter for the same choice.
  EXPECT_EQ(chart.Codes, (std::vector<int>{vmFilter, vmCrosstab, vmCrosstab}));

  auto report = View("Pump");
  report->Open();
  ASSERT_TRUE(report->Active());
  TViewOwner owner;
  owner.show();
  ShowDataProperties(&owner, "Report", *report, 3, dpColumns, nullptr, nullptr);
  EXPECT_EQ(Form().Owner(), &owner);
  EXPECT_FALSE(Form().NoteBook()->isTabVisible(dpTable));
  EXPECT_TRUE(Form().NoteBook()->isTabVisible(dpSorts));
  SelectShown(fldTitle);
  Form().RemoveColumnClick();
  EXPECT_TRUE(Form().ApplyChanges());
  SelectPage(dpSorts);
  Form().SortOutline()->setCurrentItem(Form().SortOutline()->topLevelItem(0));
  Form().RemoveClick();
  EXPECT_TRUE(Form().ApplyChanges());
  EXPECT_EQ(report->Sorts().Count(), 0);
  SelectPage(dpFilters);
  Form().ClearClick();
  EXPECT_TRUE(Form().ApplyChanges());
  EXPECT_EQ(report->FilterList().Count(), 0);
  EXPECT_EQ(owner.Codes, (std::vector<int>{vmColumns, vmSorts, vmFilter}));
  EXPECT_EQ(chart.Codes.size(), 3u);   // the chart got nothing more
}

// Flags 7: a request for a hidden page opens the nearest visible page
// before it, from the last page on after the first.
TEST_F(DataPropertiesTest, AChartHidesSortsAndColumns) {
  auto source = View();
  source->Open();
  ASSERT_TRUE(source->Active());
  TCrosstab crosstab;
  crosstab.SetSourceDataSet(source.get());
  crosstab.SetRowFieldName(fldOwner);
  crosstab.SetColumnFieldName(fldStatus);
  TViewOwner chart;
  chart.show();
  struct TCase {
    int Asked;
    int Shown;
  };
  // Sorts has no visible page before it, so the search goes on from the end and lands on Table.
  // Columns steps back to Filters. The other three are visible and open as asked. Table comes last
  // on purpose, because the check after the loop expects that page to be kept.
  for (const TCase& c : {TCase{dpSorts, dpTable}, TCase{dpFilters, dpFilters}, TCase{dpColumns, dpFilters},
                         TCase{dpRecords, dpRecords}, TCase{dpTable, dpTable}}) {
    ShowDataProperties(&chart, "Chart", crosstab, 7, c.Asked, nullptr, &crosstab);
    EXPECT_EQ(Form().NoteBook()->currentIndex(), c.Shown) << c.Asked;
  }
  // Page -1 keeps the page and shows no hidden window.
  ShowDataProperties(&chart, "Chart", crosstab, 7, -1, nullptr, &crosstab);
  EXPECT_EQ(Form().NoteBook()->currentIndex(), dpTable);
  // Hidden first to show that page -1 only refreshes: a visible window keeps its page and a hidden
  // one stays hidden.
  Form().hide();
  ShowDataProperties(&chart, "Chart", crosstab, 7, -1, nullptr, &crosstab);
  EXPECT_FALSE(Form().isVisible());
}

// ---- re-pointing and closing -----------------------------------------------------------

// Pointed at another window with unapplied changes, the window asks first;
// Yes applies them to the old owner, No drops them.
TEST_F(DataPropertiesTest, RepointingAsksToSaveChanges) {
  auto first = View("Pump");
  auto second = View();
  first->Open();
  ASSERT_TRUE(first->Active());
  second->Open();
  ASSERT_TRUE(second->Active());
  TViewOwner one, two;
  one.show();
  two.show();
  // Each round points the window at the first view, makes a change and then points it at the
  // second. The Yes round empties the first view's filter list, so the filter is added again at
  // the end, or the No round would fail its check for one item.
  for (const int answer : {mrYes, mrNo}) {
    SCOPED_TRACE(answer);
    one.Codes.clear();
    Dialogs.ClearCalls();
    Dialogs.SetMessageAnswer(answer);
    // In the second round the window still serves the other owner. It has no unapplied changes
    // then, so this call asks nothing and the count of one question below belongs to the next call
    // alone.
    ShowDataProperties(&one, "First", *first, 3, dpFilters, nullptr, nullptr);
    ASSERT_EQ(Form().Condition()->ItemCount(), 1);
    Form().ClearClick();
    ShowDataProperties(&two, "Second", *second, 3, dpFilters, nullptr, nullptr);
    EXPECT_EQ(Shown("Confirm Save Changes"), 1);
    EXPECT_EQ(DialogText("Confirm Save Changes"), "Save changes to 'First' data properties?");
    // Yes sends the code to the owner being left, not to the new one. With No the list stays empty
    // and the view keeps its one filter.
    EXPECT_EQ(one.Codes, answer == mrYes ? std::vector<int>{vmFilter} : std::vector<int>{});
    EXPECT_EQ(first->FilterList().Count(), answer == mrYes ? 0 : 1);
    EXPECT_EQ(Form().Owner(), &two);
    EXPECT_EQ(Form().windowTitle(), "Data Properties - Second");
    EXPECT_FALSE(Form().Changed());
    if (answer == mrYes) first->FilterList().AddValue(fldTitle, "Pump");   // for the No round
  }
  EXPECT_TRUE(two.Codes.empty());
  // A refresh of the view being edited (its owner scanned) keeps the edits
  // and asks nothing.
  Dialogs.ClearCalls();
  // The second view has no filters, yet Clear still marks the Filters page as changed. The refresh
  // with page -1 for the same view must leave that mark alone.
  Form().ClearClick();
  ShowDataProperties(&two, "Second", *second, 3, -1, nullptr, nullptr);
  EXPECT_EQ(Shown("Confirm Save Changes"), 0);
  EXPECT_TRUE(Form().FiltersChanged());
}

// The window closes with the window it serves, and forgets a view that is
// freed under it.
TEST_F(DataPropertiesTest, TheWindowGoesWithItsOwnerAndView) {
  auto view = View();
  QPointer<TListViewForm> window = OpenList(*view);
  window->Command("Sort1")->trigger();
  ASSERT_TRUE(TDataPropForm::Instance());
  Form().ClearClick();   // a change nobody is asked about
  window->close();
  // Deletion is deferred, so the pending deletes have to run before the instance can be seen to be
  // gone.
  SettleEventsAndDeletes();
  EXPECT_FALSE(TDataPropForm::Instance());
  EXPECT_EQ(Shown("Confirm Save Changes"), 0);

  auto other = std::make_unique<TFilterTable>(&Db());
  other->SetTableName(tblLog);
  other->Open();
  TViewOwner owner;
  owner.show();
  ShowDataProperties(&owner, "Gone", *other, 3, dpColumns, nullptr, nullptr);
  // Frees the table while the form still shows it. The form must drop its pointer at once, since
  // ViewTable() is read before any events run. ApplyChanges then has nothing to write to and
  // returns false, and the form itself goes once the pending deletes have run.
  other.reset();
  EXPECT_EQ(Form().ViewTable(), nullptr);
  EXPECT_FALSE(Form().ApplyChanges());
  SettleEventsAndDeletes();
  EXPECT_FALSE(TDataPropForm::Instance());
}

// ---- refusals ----------------------------------------------------------------------------

// Without a shown column nothing is applied; OK and the close box keep the
// window open.
TEST_F(DataPropertiesTest, NoColumnsSelectedIsRefused) {
  auto view = View();
  view->Open();
  ASSERT_TRUE(view->Active());
  TViewOwner owner;
  owner.show();
  // Flags 2 brings no fixed key column, so Clear can really empty the shown list. With the flags a
  // list window passes, the ID column would come straight back.
  ShowDataProperties(&owner, "Report", *view, 2, dpColumns, nullptr, nullptr);
  const std::vector<std::string> before = Form().ShownFields();
  Form().ClearColumnsClick();
  EXPECT_TRUE(Form().ShownFields().empty());
  EXPECT_FALSE(Form().ApplyChanges());
  EXPECT_EQ(Shown("No Columns Selected"), 1);
  EXPECT_EQ(DialogText("No Columns Selected"), "Select at least one column.");
  Form().OkClick();
  EXPECT_EQ(Shown("No Columns Selected"), 2);
  EXPECT_TRUE(Form().isVisible());
  // Answering Yes makes closing try to apply the changes. That is refused for want of a column, so
  // the close is refused as well and the message count rises to 3.
  Dialogs.SetMessageAnswer(mrYes);
  Form().close();
  EXPECT_EQ(Shown("No Columns Selected"), 3);
  EXPECT_TRUE(Form().isVisible());
  EXPECT_TRUE(owner.Codes.empty());
  // The columns shown at the start are all still visible in the view, so the refused attempts
  // wrote nothing, not even in part.
  for (const std::string& name : before) EXPECT_TRUE(view->FieldByName(name).Visible()) << name;
  Form().CancelClick();   // Cancel asks nothing
  SettleEventsAndDeletes();
  EXPECT_FALSE(TDataPropForm::Instance());
}

// The fixed key column stays first: Clear shows it again at once, it is not
// removed, nothing moves above it.
TEST_F(DataPropertiesTest, TheFixedKeyColumnStaysFirst) {
  auto view = View();
  QPointer<TListViewForm> window = OpenList(*view);
  window->Command("Columns1")->trigger();
  ASSERT_TRUE(TDataPropForm::Instance());
  ASSERT_EQ(Form().KeyColumns(), 1);
  Form().ClearColumnsClick();
  EXPECT_EQ(Form().ShownFields(), std::vector<std::string>{fldID});
  EXPECT_FALSE(Form().Button("ColClearButton")->isEnabled());
  SelectShown(fldID);
  EXPECT_FALSE(Form().Button("ColRemoveButton")->isEnabled());
  // Calling the handler directly goes past the disabled button, so this checks that the handler
  // refuses by itself. MoveUpClick below is tested the same way.
  Form().RemoveColumnClick();
  EXPECT_EQ(Form().ShownFields(), std::vector<std::string>{fldID});
  ASSERT_TRUE(Form().SelectAvailable(fldTitle));
  Form().AddColumnClick();
  EXPECT_EQ(Form().ShownFields(), (std::vector<std::string>{fldID, fldTitle}));
  SelectShown(fldTitle);
  EXPECT_FALSE(Form().Button("MoveUpButton")->isEnabled());
  Form().MoveUpClick();
  // The arguments are the old and the new position. Index 0 belongs to the key column, so moving
  // Title from 1 to 0 is refused, reported by false, and the order is unchanged.
  EXPECT_FALSE(Form().MoveColumn(1, 0));
  EXPECT_EQ(Form().ShownFields(), (std::vector<std::string>{fldID, fldTitle}));
  Form().DefaultClick();
  EXPECT_EQ(Form().ShownFields(), DefaultColumns);
  EXPECT_TRUE(Form().MoveColumn(3, 1));
  EXPECT_EQ(Form().ShownFields(), (std::vector<std::string>{fldID, fldOwner, fldTitle, fldStatus}));
}

// The Table page offers every listable field but the memos as the row and
// column fields, long ones too (Customer, Target and Title are longer than
// 20), and a crosstab over them builds.
TEST_F(DataPropertiesTest, LongFieldsAreOfferedAsRowsAndColumns) {
  // Well over 20 characters, so it also shows that the value arrives as a column heading without
  // being cut.
  const std::string customer = "Northwind Traders Incorporated";   // 30 characters
  Db().ExecSQL("UPDATE " + QuoteIdent(tblLog) + " SET " + QuoteIdent(fldCustomer) + " = ? WHERE " +
                   QuoteIdent(fldID) + " = ?",
               {customer, 1});
  auto view = View();
  QPointer<TCrossTabForm> window = OpenCrosstab(*view);
  ASSERT_TRUE(window && window->Crosstab());
  TCrosstab& crosstab = *window->Crosstab();
  window->Command("Table1")->trigger();
  ASSERT_TRUE(TDataPropForm::Instance());
  // findData returns the position of an offered field and -1 for one that is not, so the memo
  // field Description has to give a negative result in both combos.
  for (QComboBox* combo : {Form().RowCombo(), Form().ColCombo()}) {
    for (const std::string& name : {fldCustomer, fldTarget, fldTitle, fldOwner})
      EXPECT_GE(combo->findData(QString::fromStdString(name)), 0) << name;
    EXPECT_LT(combo->findData(QString::fromStdString(fldDescription)), 0);
  }
  Choose(Form().RowCombo(), fldTitle);
  Choose(Form().ColCombo(), fldCustomer);
  ASSERT_TRUE(Form().DefinitionValid());
  EXPECT_TRUE(Form().ApplyChanges());
  SettleEventsAndDeletes();
  EXPECT_EQ(crosstab.RowFieldName(), fldTitle);
  EXPECT_EQ(crosstab.ColumnFieldName(), fldCustomer);
  ASSERT_TRUE(crosstab.Active());
  // The search starts at 1 because field 0 holds the row values. The fields after it are headed by
  // values of the column field, so one of them must carry the full customer name.
  bool longColumn = false;
  for (int i = 1; i < crosstab.FieldCount(); ++i)
    if (crosstab.Fields(i).DisplayLabel() == customer) longColumn = true;
  EXPECT_TRUE(longColumn);
  // Collected in a set because only the presence of the titles matters, not the order of the rows.
  std::set<std::string> rows;
  for (crosstab.First(); !crosstab.Eof(); crosstab.Next()) rows.insert(crosstab.Fields(0).AsString());
  EXPECT_TRUE(rows.count("Pump A") && rows.count("Valve"));
}

// Equal row and column fields: the information box, Apply disabled, and OK
// refuses instead of applying; so does a summary without its field.
TEST_F(DataPropertiesTest, AnInvalidCrosstabIsNeverApplied) {
  auto view = View();
  QPointer<TCrossTabForm> window = OpenCrosstab(*view);
  ASSERT_TRUE(window && window->Crosstab());
  TCrosstab& crosstab = *window->Crosstab();
  // The original names are copied before any edit, to prove later that the crosstab kept its
  // column and to put the combo back to a valid choice.
  const std::string row = crosstab.RowFieldName();
  const std::string column = crosstab.ColumnFieldName();
  TCodeRecorder codes(window);
  window->Command("Table1")->trigger();
  ASSERT_TRUE(TDataPropForm::Instance());
  // The message comes up as soon as the equal field is chosen, and again when OK refuses, which
  // makes 2. The dialog counts in this test are running totals and are not reset between steps.
  Choose(Form().ColCombo(), row);
  EXPECT_EQ(Shown("Invalid Value"), 1);
  EXPECT_EQ(DialogText("Invalid Value"),
            "You cannot select the same field for the row and column values.\rPlease select another field for the row "
            "or column values.");
  EXPECT_TRUE(Form().DefinitionChanged());
  EXPECT_FALSE(Form().DefinitionValid());
  EXPECT_FALSE(Form().Button("ApplyButton")->isEnabled());
  Form().OkClick();
  EXPECT_EQ(Shown("Invalid Value"), 2);
  EXPECT_TRUE(Form().isVisible());
  EXPECT_FALSE(Form().ApplyChanges());
  EXPECT_EQ(crosstab.ColumnFieldName(), column);
  EXPECT_TRUE(codes.Codes.empty());

  Choose(Form().ColCombo(), column);
  Form().SumType()->setCurrentIndex(xtSum);
  // Index -1 means that no field is selected. A sum needs one, so the definition is invalid
  // although the row and column fields differ again.
  Form().SumField()->setCurrentIndex(-1);
  EXPECT_FALSE(Form().DefinitionValid());
  Form().OkClick();
  EXPECT_EQ(Shown("Invalid Value"), 4);
  EXPECT_TRUE(Form().isVisible());
  // Still the count summary: choosing a sum in the form changes nothing in the crosstab until a
  // valid definition is applied.
  EXPECT_EQ(crosstab.SummaryType(), xtCount);
  EXPECT_TRUE(codes.Codes.empty());

  Form().SumField()->setCurrentIndex(0);
  EXPECT_TRUE(Form().DefinitionValid());
  // With a sum field chosen, the same OK now applies and closes. The one code recorded covers the
  // whole test, as the refused attempts sent none.
  Form().OkClick();
  SettleEventsAndDeletes();
  EXPECT_FALSE(TDataPropForm::Instance());
  EXPECT_EQ(codes.Codes, std::vector<int>{vmCrosstab});
  EXPECT_EQ(crosstab.SummaryType(), xtSum);
}

// Column edits not yet applied stay on the Columns page across a visit to
// another page, and Apply writes them.
TEST_F(DataPropertiesTest, ColumnEditsSurviveAPageChange) {
  auto view = View();
  QPointer<TListViewForm> window = OpenList(*view);
  TCodeRecorder codes(window);
  window->Command("Columns1")->trigger();
  ASSERT_TRUE(TDataPropForm::Instance());
  SelectShown(fldStatus);
  Form().RemoveColumnClick();
  ASSERT_TRUE(Form().SelectAvailable(fldPriority));
  Form().AddColumnClick();
  // Status leaves the four default columns and Priority joins at the end, giving ID, Title, Owner,
  // Priority. Both lists are captured, since a page change could disturb the available side as
  // well.
  const std::vector<std::string> edited = Form().ShownFields();
  const std::vector<std::string> available = Form().AvailableFields();
  EXPECT_EQ(edited, (std::vector<std::string>{fldID, fldTitle, fldOwner, fldPriority}));
  for (int page : {dpSorts, dpRecords, dpFilters}) {
    SelectPage(page);
    SelectPage(dpColumns);
    EXPECT_EQ(Form().ShownFields(), edited) << page;
    EXPECT_EQ(Form().AvailableFields(), available) << page;
    EXPECT_TRUE(Form().ColumnsChanged());
  }
  EXPECT_TRUE(Form().ApplyChanges());
  EXPECT_EQ(codes.Codes, std::vector<int>{vmColumns});
  EXPECT_FALSE(window->TabSource().FieldByName(fldStatus).Visible());
  EXPECT_TRUE(window->TabSource().FieldByName(fldPriority).Visible());
  // Apply writes the order along with the visibility: Priority is fourth in the edited list, so
  // its field index is 3.
  EXPECT_EQ(window->TabSource().FieldByName(fldPriority).Index(), 3);
}

// Sort lines read "Sort by" then "then sort by"; moving and removing relabel
// them.
TEST_F(DataPropertiesTest, SortLinesAreLabelledInOrder) {
  auto view = View();
  view->Open();
  ASSERT_TRUE(view->Active());
  TViewOwner owner;
  owner.show();
  ShowDataProperties(&owner, "Report", *view, 3, dpSorts, nullptr, nullptr);
  // The second argument is the position, and one past the end means the end. Title goes to 0,
  // Status with 99 goes after it, and Owner at 1 goes between them. MoveSort(0, 99) then takes
  // Title to the end: Owner, Status, Title.
  Form().AddSort(fldTitle, 0);
  Form().AddSort(fldStatus, 99);
  Form().AddSort(fldOwner, 1);
  EXPECT_EQ(Form().SortFields(), (std::vector<std::string>{fldTitle, fldOwner, fldStatus}));
  Form().MoveSort(0, 99);
  EXPECT_EQ(Form().SortFields(), (std::vector<std::string>{fldOwner, fldStatus, fldTitle}));
  const QString owner0 = Form().SortOutline()->topLevelItem(0)->text(0);
  EXPECT_TRUE(owner0.startsWith("Sort by  \"")) << owner0.toStdString();
  EXPECT_TRUE(Form().SortOutline()->topLevelItem(2)->text(0).startsWith("then sort by  \""));
  // A field already used as a sort must not be offered again.
  const std::vector<std::string> offered = Form().AvailableFields();
  EXPECT_EQ(std::count(offered.begin(), offered.end(), fldTitle), 0);
  Form().SortOutline()->setCurrentItem(Form().SortOutline()->topLevelItem(0));
  // Removes Owner from the top. Status moves up, and its label has to change from "then sort by"
  // to "Sort by". The removed field returns to the end of the available list.
  Form().RemoveClick();
  EXPECT_TRUE(Form().SortOutline()->topLevelItem(0)->text(0).startsWith("Sort by  \""));
  EXPECT_EQ(Form().AvailableFields().back(), fldOwner);
}

// The rules window's services close the window on screen, whoever it
// serves; a hidden one stays as it is.
TEST_F(DataPropertiesTest, ChangedRulesCloseTheWindowOnScreen) {
  auto view = View();
  QPointer<TListViewForm> window = OpenList(*view);
  ASSERT_TRUE(window);
  window->Command("Filter1")->trigger();
  // Held in a QPointer because closing may delete the form or merely take it off the screen. The
  // check below accepts either, and the list window has to survive in both cases.
  QPointer<TDataPropForm> form = TDataPropForm::Instance();
  ASSERT_TRUE(form && form->isVisible());
  TViewWindowServices services;
  services.CloseDataProperties();
  SettleEvents();
  EXPECT_TRUE(!form || !form->isVisible());
  EXPECT_TRUE(window);
}

// Takes one sort down and up again through the Descending box, which shows and changes the
// direction of the current line only. The form, the table's own flag and the order of the records
// are each checked.
TEST_F(DataPropertiesTest, ASortLineCanRunDescending) {
  auto view = View();
  QPointer<TListViewForm> window = OpenList(*view);
  ASSERT_TRUE(window);
  window->Command("Sort1")->trigger();
  ASSERT_TRUE(TDataPropForm::Instance());
  SelectPage(dpSorts);
  QCheckBox* descending = Form().DescendingBox();
  ASSERT_TRUE(descending);
  ASSERT_TRUE(Form().SelectAvailable(fldTitle));
  // The new line becomes the current one, which is what enables the box. A new sort starts
  // ascending.
  Form().AddClick();
  ASSERT_TRUE(descending->isEnabled());
  EXPECT_FALSE(descending->isChecked());
  descending->click();
  EXPECT_EQ(Form().SortOutline()->topLevelItem(0)->text(0).toStdString(),
            "Sort by  \"" + Host.Log->FieldByName(fldTitle).DisplayLabel() + "\" (descending)");
  ASSERT_TRUE(Form().Button("ApplyButton")->isEnabled());
  Form().Button("ApplyButton")->click();
  SettleEvents();
  TFilterTable& source = window->TabSource();
  EXPECT_TRUE(source.SortDescending(fldTitle));
  std::vector<std::string> titles;
  for (source.First(); !source.Eof(); source.Next()) titles.push_back(source.FieldByName(fldTitle).AsString());
  // Descending by title puts Valve before both pumps, and Pump B before Pump A.
  EXPECT_EQ(titles, (std::vector<std::string>{"Valve", "Pump B", "Pump A"}));
  // Shown again with the view: the line and the box say descending; a second
  // sort runs up.
  Form().LoadFromView();
  // Reloading fills the outline again, so a line is made current before the box is read. That also
  // makes the next sort go below Title instead of above it.
  Form().SortOutline()->setCurrentItem(Form().SortOutline()->topLevelItem(0));
  EXPECT_TRUE(descending->isChecked());
  ASSERT_TRUE(Form().SelectAvailable(fldStatus));
  // The box now follows the new Status line and is unchecked, while Title keeps its own direction.
  Form().AddClick();
  EXPECT_FALSE(descending->isChecked());
  Form().Button("ApplyButton")->click();
  SettleEvents();
  EXPECT_TRUE(source.SortDescending(fldTitle));
  EXPECT_FALSE(source.SortDescending(fldStatus));
  // Unchecked: up again.
  Form().SortOutline()->setCurrentItem(Form().SortOutline()->topLevelItem(0));
  descending->click();
  Form().Button("ApplyButton")->click();
  SettleEvents();
  EXPECT_FALSE(source.SortDescending(fldTitle));
}

// ---- the main window ------------------------------------------------------------------

// The main window over its one tab of pumps, with the view windows installed.
class DataPropertiesMainTest : public DataPropertiesTest {
 protected:
  // Owned through a pointer so that it can be built at the end of SetUp and destroyed before the
  // base fixture takes the database away.
  std::unique_ptr<TQixForm> Window;

  void SetUp() override {
    DataPropertiesTest::SetUp();
    Host.Log->Close();
    DefaultTabFile = (fs::path(Installed.Server()) / "Default.pkp").string();
    LoginInfo.TabSource = 2;
    TabsNeedSaving = false;
    AppInfo.Registry->WriteBool("Settings", "ShowIntro", false);
    InstallViewServices(&ViewWindowServices());
    // The tab list is only a means to write the saved form of one tab into the ADMIN profile, and
    // it is gone when SetUp ends. The table a test sees in CurrentViewTable is therefore another
    // object than pumps.
    TVeskTabList tabs;
    tabs.SetDatabase(&Db());
    TFilterTable* pumps = tabs.AddTab("Pumps", -1);
    pumps->SetTableName(tblLog);
    SetTitle(pumps, "Pumps view");
    pumps->FilterList().AddValue(fldTitle, "Pump");
    pumps->SetSortOrFilter(true);
    TIniMemo memo;
    memo.SetNoFieldSync(true);
    tabs.SaveToIniMemo(memo);
    TTable& people = *Host.PeopleTable;
    ASSERT_TRUE(people.Locate(fldLoginID, {std::string("ADMIN")}, loCaseInsensitive));
    people.Edit();
    people.FieldByName(fldProfileInfo).SetAsString(memo.SaveToText());
    people.Post();
    // Built last, after the profile, the registry setting and the view services are in place. The
    // ASSERT above leaves SetUp early if the ADMIN record is missing, and the window is then never
    // made.
    Window = std::make_unique<TQixForm>(Host.Log.get());
  }
  // The form goes before the main window it serves, and the main window before the view services
  // and the base fixture. CurrentViewTable is cleared because it would otherwise still point at a
  // tab of the destroyed window.
  void TearDown() override {
    delete TDataPropForm::Instance();
    Window.reset();
    InstallViewServices(nullptr);
    DefaultTabFile.clear();
    TabsNeedSaving = false;
    CurrentViewTable = nullptr;
    DataPropertiesTest::TearDown();
  }
};

// The main window's Filter command opens the window on the current tab;
// Apply makes the window read the tab again, and the window waits (disabled)
// while the tab scans.
TEST_F(DataPropertiesMainTest, TheMainWindowRereadsItsTab) {
  ASSERT_TRUE(CurrentViewTable);
  TFilterTable& tab = *CurrentViewTable;
  Window->show();
  SettleEvents();
  ASSERT_TRUE(Window->Command("Filter1")->isEnabled());
  Window->Command("Filter1")->trigger();
  ASSERT_TRUE(TDataPropForm::Instance());
  EXPECT_EQ(Form().Owner(), Window.get());
  EXPECT_EQ(Form().ViewTable(), &tab);
  EXPECT_EQ(Form().NoteBook()->currentIndex(), dpFilters);
  EXPECT_EQ(Form().Flags(), dpKeyColumn | dpLogTable);
  ASSERT_EQ(Form().Condition()->ItemCount(), 1);
  std::vector<bool> enabledDuringScans;
  // The handler runs at the start of each scan of the tab and notes whether the form's contents
  // can be used at that moment.
  tab.BeforeScan.Add([&](TFilterTable&) { enabledDuringScans.push_back(Form().centralWidget()->isEnabled()); });
  TCodeRecorder codes(Window.get());
  const int handled = Window->MessagesHandled();
  SelectPage(dpSorts);
  ASSERT_TRUE(Form().SelectAvailable(fldTitle));
  Form().AddClick();
  ASSERT_TRUE(Form().ApplyChanges());
  EXPECT_EQ(tab.Sorts().Count(), 1);
  // Without this check the loop below would pass even if no scan had taken place.
  EXPECT_FALSE(enabledDuringScans.empty());
  for (bool enabled : enabledDuringScans) EXPECT_FALSE(enabled);
  SelectPage(dpFilters);
  Form().ClearClick();
  ASSERT_TRUE(Form().ApplyChanges());
  EXPECT_EQ(codes.Codes, (std::vector<int>{vmSorts, vmFilter}));
  // Both applies must have been handled by the main window itself. The recorder alone would only
  // prove that the messages were sent.
  EXPECT_EQ(Window->MessagesHandled(), handled + 2);
  EXPECT_EQ(tab.FilterList().Count(), 0);
  EXPECT_EQ(tab.RecNum(), 3);
  // Clearing the filter brought all 3 requests back, and the form has to be usable again once the
  // scans are over.
  EXPECT_TRUE(Form().centralWidget()->isEnabled());
  EXPECT_TRUE(Form().Button("OKButton")->isEnabled());
}

// ---- a picture for the project's notes -----------------------------------------------------

class DataPropertiesDemoTest : public DataPropertiesTest {
 protected:
  // Set in the constructor because the test framework constructs the fixture before it calls
  // SetUp, where the flag is read.
  DataPropertiesDemoTest() { FDemo = true; }
};

TEST_F(DataPropertiesDemoTest, Screenshot) {
  // The skip comes before any window is opened, so a normal run without the folder ends here.
  if (!ScreenshotFolder()) GTEST_SKIP() << "set KESTRO_SCREENSHOT_DIR to save the screenshot";
  ApplyFieldLabels(*Host.Log);
  auto view = View();
  view->Sorts().Add(fldPriority);
  view->Sorts().Add(fldTitle);
  view->SetSortOrFilter(true);
  QPointer<TListViewForm> window = OpenList(*view);
  window->Command("Sort1")->trigger();
  ASSERT_TRUE(TDataPropForm::Instance());
  // Events are settled before each picture so that pending layout and painting are done when the
  // window is captured.
  SettleEvents();
  EXPECT_TRUE(SaveScreenshot(Form(), "data_properties_sorts.png"));
  SelectPage(dpColumns);
  SettleEvents();
  EXPECT_TRUE(SaveScreenshot(Form(), "data_properties_columns.png"));
  SelectPage(dpRecords);
  SettleEvents();
  EXPECT_TRUE(SaveScreenshot(Form(), "data_properties_records.png"));
  // The Table page needs a crosstab, so one is opened on the same view and the form is pointed at
  // it. Nothing was edited on the earlier pages, so there are no changes to ask about.
  QPointer<TCrossTabForm> crosstab = OpenCrosstab(*view);
  crosstab->Command("Table1")->trigger();
  SettleEvents();
  EXPECT_TRUE(SaveScreenshot(Form(), "data_properties_table.png"));
}

}   // namespace
