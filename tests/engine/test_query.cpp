// Queries: parameters, field definitions of the result, navigation,
// read-only rows and statements run with ExecSQL.
#include "engine/Query.h"

#include "EngineTestFolder.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <vector>

namespace {

// Runs SELECTs and other statements through query objects and static row readers, and checks their
// parameters, field types, movement and errors. Each test gets a new folder and a Log table of
// five rows, which the expected counts and sums are worked out from. A query takes its text first,
// then its parameter values, and is then opened for rows or executed for a row count. Several
// tests run the same text a second time, to show that an early close or an error left the
// statement usable.
class QueryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Db = &Session.OpenDatabase("Main", Folder.Path(), true);
    Db->CreateTable("Log",
                    {{"Id", ftInteger, 0, true},
                     {"Title", ftString, 40, false},
                     {"Opened", ftDateTime, 0, false},
                     {"Hours", ftFloat, 0, false},
                     {"Closed", ftBoolean, 0, false},
                     {"Notes", ftMemo, 0, false}},
                    {{"", "Id", ixPrimary | ixUnique}});
    // Row i has Opened 45000.5 + i, Hours 1.5 * i, Closed true for even i and Notes null. Row 2,
    // for example, holds 45002.5, 3.0 and true.
    for (int i = 1; i <= 5; ++i)
      Db->ExecSQL("INSERT INTO Log VALUES (?, ?, ?, ?, ?, ?)",
                  {i, "Item " + std::to_string(i), 45000.5 + i, i * 1.5, i % 2 == 0, TValue()});
  }

  // Declared before the session and so destroyed after it, when the database file is no longer in
  // use. Db is only borrowed from the session.
  TEngineTestFolder Folder;
  TSession Session;
  TDatabase* Db = nullptr;
};

TEST_F(QueryTest, ParametersComeFromTheTextAndKeepTheirValues) {
  TQuery query(Db);
  // Only :Low and :High count. :Fake stands in a string literal and :Comment in a comment, which
  // ends at the line break, so the last condition is live; its :low is :Low again, since case does
  // not matter.
  query.SetSQL(
      "SELECT * FROM Log WHERE Id >= :Low AND Id <= :High AND Title <> ':Fake' -- :Comment\n"
      "AND :low > 0");
  ASSERT_EQ(query.Params().size(), 2u);
  // The name keeps the spelling of its first appearance, though it can be looked up in any case.
  EXPECT_EQ(query.Params()[0].Name, "Low");
  EXPECT_EQ(query.Params()[1].Name, "High");
  query.ParamByName("low").Value = 2;
  query.ParamByName("HIGH").Value = 4;
  query.Open();
  EXPECT_EQ(query.RecordCount(), 3);
  EXPECT_EQ(query.FieldByName("Id").AsInteger(), 2);
  query.Close();
  // A new text keeps the values of names it still has.
  query.SetSQL("SELECT COUNT(*) AS N FROM Log WHERE Id >= :Low AND Title LIKE :Pattern");
  // Low is carried over with its 2, Pattern is new and starts as null, and High is gone with the
  // old text, so asking for it below raises.
  EXPECT_EQ(query.ParamByName("Low").Value.AsInteger(), 2);
  EXPECT_TRUE(query.ParamByName("Pattern").Value.IsNull());
  query.ParamByName("Pattern").Value = "Item%";
  query.Open();
  // Low is still 2, so rows 2 to 5 match.
  EXPECT_EQ(query.FieldByName("N").AsInteger(), 4);
  try {
    query.ParamByName("High");
    ADD_FAILURE() << "no error";
  } catch (const EDBEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), DBIERR_NOSUCHFIELD);
    EXPECT_NE(std::string(e.what()).find("High"), std::string::npos);
  }
}

// Rows reads a SELECT whole with its values, the same text again afresh;
// values that do not match the statement's parameters raise.
TEST_F(QueryTest, RowsReadAStatementWholeWithItsValues) {
  const std::string sql = "SELECT Id, Title, Hours FROM Log WHERE Id >= ? AND Id <= ? ORDER BY Id";
  struct TCase {
    TValues Params;
    std::vector<int64_t> Ids;
  };
  // The upper bound may lie past the data: 5 to 9 gives row 5 alone, and 7 to 9 gives an empty
  // result and no error.
  const TCase cases[] = {{{2, 4}, {2, 3, 4}}, {{5, 9}, {5}}, {{7, 9}, {}}};
  for (const auto& c : cases) {
    const std::vector<TValues> rows = TQuery::Rows(*Db, sql, c.Params);
    ASSERT_EQ(rows.size(), c.Ids.size());
    for (size_t i = 0; i < rows.size(); ++i) {
      ASSERT_EQ(rows[i].size(), 3u);
      EXPECT_EQ(rows[i][0].AsInteger(), c.Ids[i]);
      EXPECT_EQ(rows[i][1].AsString(), "Item " + std::to_string(c.Ids[i]));
      EXPECT_DOUBLE_EQ(rows[i][2].AsFloat(), double(c.Ids[i]) * 1.5);
    }
  }
  Db->ExecSQL("DELETE FROM Log WHERE Id = ?", {5});
  // The text and values that gave row 5 above now give nothing, so the result is read anew and not
  // remembered.
  EXPECT_TRUE(TQuery::Rows(*Db, sql, {5, 9}).empty());
  // The statement has two places; one value is too few and three are too many, and both are
  // refused.
  for (const TValues& params : {TValues{1}, TValues{1, 2, 3}}) {
    try {
      TQuery::Rows(*Db, sql, params);
      ADD_FAILURE() << params.size() << " values: no error";
    } catch (const EDBEngineError& e) {
      EXPECT_EQ(e.ErrorCode(), DBIERR_SQLERROR);
    }
  }
}

// ForEachRow hands each row as it is stepped, up to the limit, its columns
// as a record holds them; the statement is free again after an error in the
// handler, and a parameter without a value raises.
TEST_F(QueryTest, ForEachRowHandsEachRowAsItIsStepped) {
  const std::string sql = "SELECT rowid, Title, Hours FROM Log WHERE Id >= :Low ORDER BY Id";
  struct TCase {
    int Low, MaxRows;
    std::vector<int64_t> Ids;
  };
  // A MaxRows of 0 means no limit: from 2 on it gives four rows, while a limit of 2 stops after
  // row 3.
  const TCase cases[] = {{2, 0, {2, 3, 4, 5}}, {2, 2, {2, 3}}, {6, 0, {}}, {1, 1, {1}}};
  for (const auto& c : cases) {
    std::vector<int64_t> ids;
    // The value is given as "low" for :Low, so names match here without regard to case too. The
    // call returns the number of rows handed over.
    const int rows = TQuery::ForEachRow(*Db, sql, {{"low", c.Low}}, c.MaxRows, [&](const TRowReader& row) {
      ids.push_back(row.Integer(0));
      EXPECT_EQ(row.Value(1).AsString(), "Item " + std::to_string(ids.back()));
      EXPECT_DOUBLE_EQ(row.Value(2).AsFloat(), double(ids.back()) * 1.5);
    });
    EXPECT_EQ(ids, c.Ids) << c.Low << " " << c.MaxRows;
    EXPECT_EQ(rows, int(c.Ids.size()));
  }
  // The handler's own exception comes out with its type unchanged, not turned into an engine
  // error.
  EXPECT_THROW(
      TQuery::ForEachRow(*Db, sql, {{"Low", 1}}, 0, [](const TRowReader&) { throw std::runtime_error("stop"); }),
      std::runtime_error);
  // The same text starts again from the first row and gives all five, so the walk broken off above
  // does not linger.
  EXPECT_EQ(TQuery::ForEachRow(*Db, sql, {{"Low", 1}}, 0, [](const TRowReader&) {}), 5);
  try {
    TQuery::ForEachRow(*Db, sql, {}, 0, [](const TRowReader&) {});
    ADD_FAILURE() << "no error";
  } catch (const EDBEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), DBIERR_NOSUCHFIELD);
  }
}

// The names are those SQLite reads, so that each one binds: identifier
// characters (letters beyond ASCII and "$" among them) and SQLite's Tcl forms.
TEST_F(QueryTest, ParameterNamesAreReadAsSQLiteReadsThem) {
  // The bytes above 0x7F are UTF-8 letters. The third name is written as two literals because a
  // hex escape takes every hex digit that follows, and would otherwise swallow the "e2".
  const char* const names[] = {"N\xC3\xA4me",
                               "a$b",
                               "Gr\xC3\xB6\xC3\x9F"
                               "e2",
                               "1st",
                               "_x",
                               "a::b",
                               "a(b)"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    TQuery query(Db);
    // The "+0" follows the name directly, so the reader must end the name at the plus sign. :Low
    // comes after it to show that reading goes on correctly from there.
    query.SetSQL(std::string("SELECT COUNT(*) AS N FROM Log WHERE Id <= :") + name + "+0 AND Id > :Low");
    ASSERT_EQ(query.Params().size(), 2u);
    EXPECT_EQ(query.Params()[0].Name, name);
    query.ParamByName(name).Value = 4;
    query.ParamByName("Low").Value = 1;
    query.Open();
    // Ids above 1 and up to 4: rows 2, 3 and 4. A name read differently from SQLite would leave
    // its value unbound.
    EXPECT_EQ(query.FieldByName("N").AsInteger(), 3);
  }
}

TEST_F(QueryTest, FieldDefinitionsFromDeclaredTypesAndValues) {
  TQuery query(Db);
  // The first six columns have declared types. The last four are expressions, for which SQLite
  // declares none, so their types must come from the values.
  query.SetSQL(
      "SELECT Id, Title, Opened, Hours, Closed, Notes, Id * 2 AS Twice, Hours / 3 AS Third, "
      "Title || '!' AS Loud, x'00ff' AS Raw FROM Log ORDER BY Id");
  query.Open();
  struct TCase {
    const char* Name;
    TFieldType Type;
    int Size;
  };
  // A Size of -1 marks a size that is not checked, as for the computed string.
  const TCase cases[] = {
      {"Id", ftInteger, 0},     {"Title", ftString, 40}, {"Opened", ftDateTime, 0}, {"Hours", ftFloat, 0},
      {"Closed", ftBoolean, 0}, {"Notes", ftMemo, 0},    {"Twice", ftInteger, 0},   {"Third", ftFloat, 0},
      {"Loud", ftString, -1},   {"Raw", ftBlob, 0},
  };
  ASSERT_EQ(query.FieldCount(), int(std::size(cases)));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const TField& field = query.FieldByName(c.Name);
    EXPECT_EQ(field.DataType(), c.Type);
    if (c.Size >= 0) {
      EXPECT_EQ(field.Size(), c.Size);
    }
  }
  EXPECT_EQ(query.FieldByName("Opened").AsDateTime(), 45001.5);
  // Null in this row, yet typed as a memo above: the declared type decides, not the value.
  EXPECT_TRUE(query.FieldByName("Notes").IsNull());
  EXPECT_EQ(query.FieldByName("Loud").AsString(), "Item 1!");
}

TEST_F(QueryTest, NavigationOverTheRows) {
  TQuery query(Db);
  query.SetSQL("SELECT Id FROM Log ORDER BY Id DESC");
  int scrolls = 0;
  query.AfterScroll.Add([&](TDataSet&) { ++scrolls; });
  query.Open();
  EXPECT_TRUE(query.Bof());
  EXPECT_EQ(query.RecNo(), 1);
  std::string seen;
  // The ids are single digits, so the text shows both the order and that no row was skipped or
  // read twice.
  for (query.First(); !query.Eof(); query.Next()) seen += query.FieldByName("Id").AsString();
  EXPECT_EQ(seen, "54321");
  query.Last();
  EXPECT_EQ(query.RecNo(), 5);
  EXPECT_EQ(query.FieldByName("Id").AsInteger(), 1);
  query.Prior();
  EXPECT_EQ(query.FieldByName("Id").AsInteger(), 2);
  EXPECT_FALSE(query.Bof());
  // A lower bound only: the moves above come to more than five, and the exact number of events is
  // left open.
  EXPECT_GT(scrolls, 5);

  query.Close();
  query.SetSQL("SELECT Id FROM Log WHERE Id > 100");
  query.Open();
  EXPECT_TRUE(query.IsEmpty());
  EXPECT_EQ(query.RecordCount(), 0);
  // An empty result still knows its columns.
  EXPECT_EQ(query.FieldCount(), 1);
}

// A forward-only query reads each row as Next reaches it: the rows and
// their fields as the held form gives them, under MaxRows, while the
// connection writes between rows; going back raises; the statement is free
// again at the end and after an early Close.
TEST_F(QueryTest, ForwardOnlyReadsEachRowOnceInOrder) {
  struct TCase {
    const char* Name;
    std::string Sql;
    int MaxRows;
    std::string Rows;   // ids read, in order
  };
  // Every id is one digit, so the length of Rows is also the number of rows expected.
  const std::vector<TCase> cases = {
      {"every row", "SELECT rowid AS R, Id, Title, Hours FROM Log ORDER BY Id DESC", 0, "54321"},
      {"under MaxRows", "SELECT rowid AS R, Id, Title, Hours FROM Log ORDER BY Id", 3, "123"},
      {"one row at most", "SELECT rowid AS R, Id, Title, Hours FROM Log ORDER BY Id", 1, "1"},
      {"no rows", "SELECT rowid AS R, Id, Title, Hours FROM Log WHERE Id > 100", 0, ""},
  };
  for (const auto& c : cases) {
    // The same statement is opened in both forms at once and walked in step; the held form is the
    // measure for the forward-only one.
    TQuery held(Db), forward(Db);
    for (TQuery* query : {&held, &forward}) {
      query->SetSQL(c.Sql);
      query->SetMaxRows(c.MaxRows);
    }
    forward.SetUniDirectional(true);
    held.Open();
    forward.Open();
    ASSERT_EQ(forward.FieldCount(), held.FieldCount()) << c.Name;
    for (int i = 0; i < held.FieldCount(); ++i)
      EXPECT_EQ(forward.Fields(i).DataType(), held.Fields(i).DataType()) << c.Name << " " << i;
    std::string rows;
    for (forward.First(); !forward.Eof(); forward.Next(), held.Next()) {
      ASSERT_FALSE(held.Eof()) << c.Name;
      for (int i = 0; i < held.FieldCount(); ++i)
        EXPECT_EQ(forward.Fields(i).AsString(), held.Fields(i).AsString()) << c.Name;
      // The update below matches no row, as the ids end at 5. It tests a write during an open read
      // without changing the values being compared.
      rows += forward.FieldByName("Id").AsString();
      // A write between rows does not disturb the walk.
      Db->ExecSQL("UPDATE Log SET Hours = Hours + 1 WHERE Id = 100");
    }
    EXPECT_EQ(rows, c.Rows) << c.Name;
    // Checked after the walk, when every row has been read and the count is complete.
    EXPECT_EQ(forward.RecordCount(), int(c.Rows.size())) << c.Name;
    forward.Next();   // past the end stays there
    EXPECT_TRUE(forward.Eof()) << c.Name;
  }

  TQuery query(Db);
  query.SetUniDirectional(true);
  query.SetSQL("SELECT Id FROM Log ORDER BY Id");
  query.Open();
  // Allowed because nothing has been passed yet; after the Next below, the same call raises.
  query.First();   // still on the first row
  EXPECT_EQ(query.FieldByName("Id").AsInteger(), 1);
  query.Next();
  for (const auto& back :
       std::vector<std::function<void()>>{[&] { query.First(); }, [&] { query.Prior(); }, [&] { query.Last(); }}) {
    try {
      back();
      ADD_FAILURE() << "no error";
    } catch (const EDBEngineError& e) {
      EXPECT_EQ(e.ErrorCode(), DBIERR_NOTABLESUPPORT);
    }
  }
  // The three refused moves left the query on the row it had reached.
  EXPECT_EQ(query.FieldByName("Id").AsInteger(), 2);
  // The reading mode cannot be changed while the query is open.
  EXPECT_THROW(query.SetUniDirectional(false), EDBEngineError);
  // Closed midway: the statement is free, the same text runs again at once.
  query.Close();
  query.Open();
  EXPECT_EQ(query.FieldByName("Id").AsInteger(), 1);
  Db->ExecSQL("DELETE FROM Log WHERE Id = 5");
  int rows = 0;
  for (; !query.Eof(); query.Next()) ++rows;
  // Row 5 is deleted while the query stands on row 1, so the walk may or may not still meet it:
  // four rows or five are both accepted.
  EXPECT_GE(rows, 4);
  query.Close();
  EXPECT_EQ(Db->QueryValue("SELECT COUNT(*) FROM Log").AsInteger(), 4);
}

TEST_F(QueryTest, RowsAreReadOnly) {
  TQuery query(Db);
  query.SetSQL("SELECT * FROM Log");
  query.Open();
  EXPECT_FALSE(query.CanModify());
  // Whichever step refuses, whether the call itself, the assignment or the Post, the error must be
  // DBIERR_READONLY.
  for (auto call :
       std::vector<std::function<void()>>{[&] { query.Edit(); }, [&] { query.Insert(); }, [&] { query.Delete(); }}) {
    try {
      call();
      query.FieldByName("Title").SetAsString("changed");
      query.Post();
      ADD_FAILURE() << "no error";
    } catch (const EDBEngineError& e) {
      EXPECT_EQ(e.ErrorCode(), DBIERR_READONLY);
    }
    // Leaves any edit state the call may have entered, so the next call starts from browsing.
    if (query.State() != dsBrowse) query.Cancel();
  }
  EXPECT_EQ(Db->QueryValue("SELECT COUNT(*) FROM Log WHERE Title = 'changed'").AsInteger(), 0);
  EXPECT_EQ(Db->QueryValue("SELECT COUNT(*) FROM Log").AsInteger(), 5);
}

TEST_F(QueryTest, ExecSQLCountsRowsAndReportsErrors) {
  TQuery query(Db);
  query.SetSQL("UPDATE Log SET Closed = :Closed WHERE Hours > :Hours");
  query.ParamByName("Closed").Value = true;
  query.ParamByName("Hours").Value = 4.0;
  query.ExecSQL();
  // Hours above 4.0 are 4.5, 6.0 and 7.5, so three rows change. With 100.0 below none match, which
  // gives 0 and is not an error.
  EXPECT_EQ(query.RowsAffected(), 3);
  query.ParamByName("Hours").Value = 100.0;
  query.ExecSQL();
  EXPECT_EQ(query.RowsAffected(), 0);
  query.SetSQL("INSERT INTO Log (Id, Title) VALUES (:Id, :Title)");
  // Id 3 is among the first five rows, so the insert violates the primary key.
  query.ParamByName("Id").Value = 3;
  query.ParamByName("Title").Value = "again";
  try {
    query.ExecSQL();
    ADD_FAILURE() << "no error";
  } catch (const EDBEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), DBIERR_KEYVIOL);
  }
  query.SetSQL("SELECT * FROM Nowhere");
  EXPECT_THROW(query.Open(), EDBEngineError);
  // A failed Open leaves the query closed.
  EXPECT_FALSE(query.Active());
  // Made without a database, so even a statement that needs no table cannot be opened.
  TQuery orphan;
  orphan.SetSQL("SELECT 1");
  EXPECT_THROW(orphan.Open(), EDBEngineError);
}

}   // namespace
