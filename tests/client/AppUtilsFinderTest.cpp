// The owner-to-utilities hook: which window's work-request utilities serve
// a table and the queries made for it.
#include "ClientFixture.h"

#include "client/AppUtilsFinder.h"
#include "data/AppUtils.h"
#include "data/FilterTable.h"

#include <QWidget>

#include <memory>

namespace {

class AppUtilsFinderTest : public ClientFixture {
 protected:
  void TearDown() override {
    SetSessionAppUtils(nullptr);
    ClientFixture::TearDown();
  }
  TMyAppUtils SessionUtils{nullptr, std::string()};
  TMyAppUtils MainUtils{nullptr, "ADMIN"};
  TMyAppUtils ListUtils{nullptr, "ADMIN"};
};

}   // namespace

TEST_F(AppUtilsFinderTest, EachWindowsTablesAreServedByItsOwnUtilities) {
  SetSessionAppUtils(&SessionUtils);
  QWidget main, list, lookup;
  RegisterClientWindow(&main, TWindowKind::Main);
  RegisterClientWindow(&list, TWindowKind::List);
  RegisterClientWindow(&lookup, TWindowKind::Lookup);
  auto gone = std::make_unique<QWidget>();
  TWindowAppUtils listEntry, goneEntry;
  listEntry.Set(&list, &ListUtils);
  goneEntry.Set(gone.get(), &ListUtils);

  TFilterTable ofNobody(&Db()), ofMain(&Db()), ofList(&Db()), ofLookup(&Db()), ofGone(&Db());
  SetTableWindow(ofMain, &main);
  SetTableWindow(ofList, &list);
  SetTableWindow(ofLookup, &lookup);
  SetTableWindow(ofGone, gone.get());
  gone.reset();
  auto served = [](TFilterTable& table) {
    TFilterQuery query(&table);   // a query made for the table is served as the table is
    TMyAppUtils* utils = FindAppUtils(table);
    EXPECT_EQ(FindAppUtils(query), utils);
    return utils;
  };

  // Before the main window names its utilities, the session's serve it and
  // the tables of no window.
  EXPECT_EQ(served(ofNobody), &SessionUtils);
  EXPECT_EQ(served(ofMain), nullptr);
  {
    TWindowAppUtils mainEntry;
    mainEntry.Set(&main, &MainUtils);
    struct TCase {
      TFilterTable* Table;
      TMyAppUtils* Utils;
    };
    const TCase cases[] = {
        {&ofNobody, &MainUtils},   // the session's tables: the main window's
        {&ofMain, &MainUtils},     //
        {&ofList, &ListUtils},     // a window that named its own
        {&ofLookup, nullptr},      // a window that named none
        {&ofGone, nullptr},        // a window gone
    };
    for (const TCase& c : cases) EXPECT_EQ(served(*c.Table), c.Utils) << &c - cases;
  }
  // The main window's entry left with it.
  EXPECT_EQ(served(ofNobody), &SessionUtils);
  UnregisterClientWindow(&main);
  UnregisterClientWindow(&list);
  UnregisterClientWindow(&lookup);
}
