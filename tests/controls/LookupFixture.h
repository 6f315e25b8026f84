// The fixture of the lookup controls' tests: an installed database whose
// Status table holds three active and two inactive values, a lookup cache
// on it, and a small Tasks table (Id, Status string(20), Qty integer) with
// three rows for the data-aware combos, all in a temporary folder. Dialogs
// go to a recording service; errors of controls are collected.
#pragma once

#include "../data/InstalledDatabase.h"

#include "controls/AppHandlers.h"
#include "controls/DataLink.h"
#include "data/KestroDB.h"
#include "data/VeskLookupCache.h"
#include "engine/Table.h"
#include "platform/DialogService.h"

#include <QApplication>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

// Widgets need an application object. It is made once and shared by the tests of the process; argc
// and argv are static because QApplication keeps referring to them.
inline void EnsureTestApplication() {
  if (!QCoreApplication::instance()) {
    static int argc = 1;
    static char name[] = "test_controls";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
  }
}

// Handling one event can post another, so several rounds let short chains finish without waiting
// on a clock.
inline void SettleEvents() {
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

class LookupFixture : public ::testing::Test {
 protected:
  // Declared first and so destroyed last: the session, revisions and cache below go before the
  // database installation does.
  TInstalledDatabase Installed;
  TSession Session{"Lookups"};
  TDatabase* Db = nullptr;
  TVeskRevisions Revisions;
  TVeskLookupCache Cache;
  TVeskTableCache* Status = nullptr;
  std::unique_ptr<TTable> Tasks;
  TNullDialogService Dialogs;
  std::vector<std::string> AppErrors;
  std::unique_ptr<QWidget> Window;
  TDataSource* Source = nullptr;

  void SetUp() override {
    EnsureTestApplication();
    // The service and the error handler both point into this fixture, so TearDown has to take them
    // out before its members go.
    InstallDialogService(&Dialogs);
    SetAppErrorHandler([this](const std::string& message) { AppErrors.push_back(message); });
    Db = &Installed.Open(Session);
    Revisions.SetDatabase(Db);
    Cache.SetDatabase(Db);
    Cache.SetRevisions(&Revisions);
    // The rows are deliberately not in alphabetical order, so a sorted list in a test cannot come
    // from the insertion order.
    const std::pair<const char*, int> rows[] = {{"Open", 0}, {"Closed", 0}, {"Hold", 1}, {"Assigned", 0}, {"Gone", 1}};
    // Rows that came with the installation are removed, leaving exactly the five below.
    Db->ExecSQL("DELETE FROM " + QuoteIdent(tblStatus));
    for (const auto& [value, inactive] : rows)
      Db->ExecSQL("INSERT INTO " + QuoteIdent(tblStatus) + " (" + QuoteIdent(fldStatus) + ", " +
                      QuoteIdent(fldInactive) + ") VALUES (?, ?)",
                  {value, inactive});
    Status = &Cache.GetCache(tblStatus);

    Db->CreateTable(
        "Tasks", {{"Id", ftInteger, 0, true, 1}, {"Status", ftString, 20, false, 2}, {"Qty", ftInteger, 0, false, 3}},
        {{"", "Id", ixPrimary | ixUnique}});
    // Gives (1, Open, 10), (2, Closed, 20) and (3, Open, 30).
    for (int id = 1; id <= 3; ++id)
      Db->ExecSQL("INSERT INTO Tasks (Id, Status, Qty) VALUES (?, ?, ?)", {id, id == 2 ? "Closed" : "Open", id * 10});
    Tasks = std::make_unique<TTable>(Db);
    Tasks->SetTableName("Tasks");
    Tasks->Open();

    Window = std::make_unique<QWidget>();
    Window->resize(400, 300);
    Source = new TDataSource(Window.get());
    Source->SetDataSet(Tasks.get());
  }
  // Window goes first: its controls and the data source refer to Tasks, which must still exist
  // while they are destroyed.
  void TearDown() override {
    Window.reset();
    Tasks.reset();
    SetAppErrorHandler(nullptr);
    InstallDialogService(nullptr);
  }

  // A failed ASSERT returns from this helper alone; the calling test records the failure and runs
  // on.
  void ShowWindow() {
    Window->show();
    Window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Window.get()));
  }
  // Reads the table through SQL, so an edit not yet posted does not show. The column name goes
  // into the statement as it stands, while the id is bound.
  TValue Stored(const std::string& column, int id) {
    return Db->QueryValue("SELECT " + column + " FROM Tasks WHERE Id = ?", {id});
  }
  std::string Messages() {
    std::string all;
    for (auto& call : Dialogs.Calls()) all += call.Text + "\n";
    return all;
  }
};
