// The filtered table's services: pre-edit values and the Changed tests,
// titles and the view-changed flags.
#include "data/FilterTable.h"

#include "engine/Database.h"

#include "DataTestFolder.h"

#include <gtest/gtest.h>

namespace {

struct TRequestRow {
  int Id;
  const char* Title;
  const char* Status;
  const char* Owner;
  int Priority;
  double Due;   // a day serial; 0 for none
};

// Two dozen work requests.
const TRequestRow RequestRows[] = {
    {1, "printer jam", "Open", "ann", 2, 45000},     {2, "new laptop", "Closed", "bob", 1, 45001.5},
    {3, "vpn down", "Open", "cid", 3, 0},            {4, "desk move", "Open", "ann", 1, 45010},
    {5, "badge", "Hold", "dee", 2, 45020},           {6, "email quota", "Open", "bob", 2, 45030},
    {7, "monitor", "Closed", "eve", 1, 45040},       {8, "phone", "Open", "cid", 3, 45050},
    {9, "projector", "Open", "ann", 2, 45060},       {10, "chair", "Hold", "bob", 1, 45070},
    {11, "license", "Open", "dee", 3, 45080},        {12, "backup", "Open", "eve", 2, 45090},
    {13, "wifi", "Closed", "ann", 1, 45100},         {14, "keyboard", "Open", "bob", 2, 45110},
    {15, "mouse", "Open", "cid", 1, 45120},          {16, "scanner", "Hold", "dee", 3, 45130},
    {17, "toner", "Open", "eve", 2, 45140},          {18, "access", "Open", "ann", 1, 45150},
    {19, "share drive", "Closed", "bob", 2, 45160},  {20, "calendar", "Open", "cid", 3, 45170},
    {21, "webcam", "Open", "dee", 1, 45180},         {22, "headset", "Hold", "eve", 2, 45190},
    {23, "docking", "Open", "ann", 3, 45200},        {24, "cables", "Open", "bob", 1, 45210},
};

class FilterServicesTest : public ::testing::Test {
protected:
  void SetUp() override {
    Db = &Session.OpenDatabase("Main", Folder.Path(), true);
    Db->CreateTable("Requests",
                    {{"ID_", ftInteger, 0, true},
                     {"Title_", ftString, 20},
                     {"Status_", ftString, 8},
                     {"Owner_", ftString, 8},
                     {"Priority_", ftSmallint},
                     {"Due_", ftDate},
                     {"Notes_", ftMemo},
                     {"Data_", ftBlob}},
                    {{"", "ID_", ixPrimary | ixUnique}});
    Db->CreateTable("LogChg", {{"ID_", ftInteger}, {"Change_ID_", ftAutoInc}}, {{"", "Change_ID_", ixPrimary | ixUnique}});
    TTransaction transaction(*Db);
    for (const auto& row : RequestRows)
      Db->ExecSQL("INSERT INTO Requests (ID_, Title_, Status_, Owner_, Priority_, Due_, Notes_) VALUES (?, ?, ?, ?, ?, ?, ?)",
                  {row.Id, row.Title, row.Status, row.Owner, row.Priority,
                   row.Due == 0 ? TValue() : TValue(row.Due), std::string("notes on ") + row.Title});
    transaction.Commit();
    Table.SetDatabase(Db);
    Table.SetTableName("Requests");
    Changes.SetTableName("LogChg");
  }

  // Another user's connection to the same database.
  TDatabase& Other() {
    if (!FOther) FOther = &OtherSession.OpenDatabase("Other", Folder.Path());
    return *FOther;
  }

  std::vector<int> Ids() {
    std::vector<int> ids;
    for (Table.First(); !Table.Eof(); Table.Next()) ids.push_back(int(Table.FieldByName("ID_").AsInteger()));
    return ids;
  }

  TDataTestFolder Folder;
  TSession Session;
  TSession OtherSession;
  TDatabase* Db = nullptr;
  TDatabase* FOther = nullptr;
  TTable Changes{nullptr};
  TFilterTable Table{nullptr};
};

// ---- Pre-edit values ----------------------------------------------------------

TEST_F(FilterServicesTest, SaveOrigValuesStoresTheTextFormsOfTheRecord) {
  Table.Open();
  ASSERT_FALSE(Table.UseOrigValues());
  EXPECT_EQ(Table.OrigValues(), nullptr);
  Table.SaveOrigValues();   // nothing to save into
  Table.SetUseOrigValues(true);
  ASSERT_NE(Table.OrigValues(), nullptr);
  struct TCase {
    int Id;
    const char* Name;
    const char* Expected;
  };
  const TCase cases[] = {
      {2, "Title_", "new laptop"}, {2, "Priority_", "1"}, {2, "Due_", "45001.5"}, {2, "Notes_", "notes on new laptop"},
      {3, "Due_", ""},   // no date: an empty text
      {3, "Status_", "Open"},
  };
  for (const TCase& c : cases) {
    ASSERT_TRUE(Table.FindKey({c.Id}));
    Table.SaveOrigValues();
    EXPECT_EQ(Table.OrigValues()->Values(c.Name), c.Expected) << c.Id << " " << c.Name;
    EXPECT_NE(Table.OrigValues()->IndexOfName(c.Name), -1) << c.Name;
    EXPECT_EQ(Table.OrigValues()->IndexOfName("Data_"), -1);   // a blob is not kept
  }
  Table.ClearOrigValues();
  EXPECT_TRUE(Table.OrigValues()->Empty());
  Table.SetUseOrigValues(false);
  EXPECT_EQ(Table.OrigValues(), nullptr);
  EXPECT_EQ(Table.FilterList().PreEditValues(), nullptr);
}

TEST_F(FilterServicesTest, TheChangedConditionsSeeThePreEditValues) {
  Table.FilterList().AddValue("Status_", "Closed").SetChanged(1);
  Table.SetUseOrigValues(true);
  Table.Open();
  EXPECT_EQ(Table.FilterList().PreEditValues(), Table.OrigValues());
  ASSERT_TRUE(Table.FindKey({1}));   // Open
  struct TCase {
    const char* Before;
    bool Expected;
  };
  // Changed 1: the value changed and now matches.
  const TCase cases[] = {{"Open", false}, {"Closed", false}};
  for (const TCase& c : cases) {
    Table.OrigValues()->SetValues("Status_", c.Before);
    EXPECT_EQ(Table.FilterList().Match(), c.Expected) << c.Before;
  }
  ASSERT_TRUE(Table.FindKey({2}));   // Closed
  Table.OrigValues()->SetValues("Status_", "Open");
  EXPECT_TRUE(Table.FilterList().Match());
  Table.SaveOrigValues();            // unchanged since
  EXPECT_FALSE(Table.FilterList().Match());
  // Across a close and an open the list stays bound.
  Table.Close();
  Table.Open();
  EXPECT_EQ(Table.FilterList().PreEditValues(), Table.OrigValues());
  // Switched off: no Changed tests, the plain value test.
  Table.SetUseOrigValues(false);
  EXPECT_EQ(Table.FilterList().PreEditValues(), nullptr);
  ASSERT_TRUE(Table.FindKey({2}));
  EXPECT_TRUE(Table.FilterList().Match());
}

// ---- Titles and the view-changed flags ------------------------------------------

TEST_F(FilterServicesTest, TitlesAreTheFirstTitleLine) {
  EXPECT_EQ(GetTitle(nullptr), "");
  EXPECT_EQ(GetTitle(&Table), "");
  Table.TitleLines().Add("first");
  Table.TitleLines().Add("second");
  EXPECT_EQ(GetTitle(&Table), "first");
  SetTitle(&Table, "Open requests");
  EXPECT_EQ(Table.TitleLines().Count(), 1);
  EXPECT_EQ(GetTitle(&Table), "Open requests");
  SetTitle(nullptr, "ignored");
}

TEST_F(FilterServicesTest, IsModifiedIsAnyOfTheFiveFlags) {
  EXPECT_FALSE(Table.IsModified());
  for (int flag = 0; flag < TFilterTable::ViewChangedFlagCount; ++flag) {
    Table.SetViewChanged(flag, true);
    EXPECT_TRUE(Table.IsModified()) << flag;
    Table.SetViewChanged(flag, false);
    EXPECT_FALSE(Table.IsModified()) << flag;
  }
  Table.SetModified(true);
  for (int flag = 0; flag < TFilterTable::ViewChangedFlagCount; ++flag) EXPECT_TRUE(Table.ViewChanged(flag));
  // Clearing three of them leaves it modified.
  for (int flag : {0, 1, 4}) Table.SetViewChanged(flag, false);
  EXPECT_TRUE(Table.IsModified());
  Table.SetModified(false);
  EXPECT_FALSE(Table.IsModified());
  EXPECT_FALSE(Table.ViewChanged(7));
}

}  // namespace
