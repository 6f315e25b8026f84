// The one save of the lookup rows and the values a table cannot take: a
// value with a blank at either end, one with a control character, and one
// that equals another row's (active or inactive) once blanks at the ends are
// trimmed and letter case ignored. Each is told once in words naming the
// value column by its label, the row stays in edit with what was typed, and
// nothing is stored; the same on the embedded database and on the SQL-server
// form.
#include "LayerFixture.h"
#include "../SqliteOdbc.h"

#include "requests/LookupSave.h"

#include "data/KestroDB.h"
#include "engine/Database.h"
#include "engine/Table.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

class LookupSaveTest : public LayerFixture {
 protected:
  // Values as they stand before the cases: two active, one inactive, and
  // one an older program stored with a blank at its end.
  static void FillStatuses(TDatabase& database) {
    for (const auto& [value, inactive] :
         {std::pair{"Open", 0}, std::pair{"Closed", 0}, std::pair{"Hold", 1}, std::pair{"Legacy ", 0}})
      database.ExecSQL("INSERT INTO " + QuoteIdent(tblStatus) + " (" + QuoteIdent(fldStatus) + ", " +
                           QuoteIdent(fldInactive) + ") VALUES (?, ?)",
                       {std::string(value), inactive});
  }
  static int64_t Holding(TDatabase& database, const std::string& value) {
    return database
        .QueryValue("SELECT COUNT(*) FROM " + QuoteIdent(tblStatus) + " WHERE " + QuoteIdent(fldStatus) + " = ?",
                    {value})
        .AsInteger();
  }
  // The table of cases, in order, through the saver on the database's Status.
  void SaveStatuses(TDatabase& database) {
    FillStatuses(database);
    TTable table(&database);
    table.SetTableName(tblStatus);
    table.Open();
    TLookupRowSaver saver(table);
    saver.SetLookup(LowerCase(tblStatus), 0);
    saver.Label = [] { return std::string("Status"); };
    saver.ValueLabel = [] { return std::string("State"); };
    saver.Person = &Person;
    const std::string blank = "a value may not begin or end with a blank.";
    const auto same = [](const std::string& other) {
      return "the Status table holds \"" + other +
             "\", which differs from it only in letter case or in blanks at the ends.";
    };
    struct TCase {
      std::string Name;
      std::string Row;     // the stored value edited; empty: a new row
      std::string Typed;   // the value given
      std::string Heard;   // what the person is told; empty: saved
    };
    const std::vector<TCase> cases = {
        {"a blank after", "", "Open ", "Invalid Value: State does not take \"Open \": " + blank},
        {"a blank before", "", " Closed", "Invalid Value: State does not take \" Closed\": " + blank},
        {"another value's, in other letters", "", "closed",
         "Duplicate Value: State does not take \"closed\": " + same("Closed")},
        {"an inactive value's", "", "HOLD", "Duplicate Value: State does not take \"HOLD\": " + same("Hold")},
        {"a stored value's but for its blank", "", "legacy",
         "Duplicate Value: State does not take \"legacy\": " + same("Legacy ")},
        {"a control character", "", "Wait\x1bing",
         "Invalid Value: 'State' may not hold line breaks, tabs or other control characters."},
        {"a value of its own", "", "Waiting", ""},
        {"renamed to another's", "Waiting", "OPEN", "Duplicate Value: State does not take \"OPEN\": " + same("Open")},
        {"renamed to a blank after", "Waiting", "Waiting ", "Invalid Value: State does not take \"Waiting \": " + blank},
        {"renamed to its own in capitals", "Open", "OPEN", ""},
        {"kept as stored, blank and all", "Legacy ", "Legacy ", ""},
    };
    for (const TCase& c : cases) {
      SCOPED_TRACE(c.Name);
      if (c.Row.empty()) {
        table.Insert();
        table.FieldByName(fldInactive).SetAsInteger(0);
      } else {
        ASSERT_TRUE(table.FindKey({TValue(c.Row)}));
        table.Edit();
      }
      table.FieldByName(fldStatus).SetAsString(c.Typed);
      table.FieldByName(fldLookupsDescription).SetAsString("As typed");
      Person.Take();
      if (c.Heard.empty()) {
        EXPECT_NO_THROW(table.Post());
        EXPECT_TRUE(Person.Take().empty());
        EXPECT_EQ(Holding(database, c.Typed), 1);
        continue;
      }
      EXPECT_THROW(table.Post(), EAbort);
      EXPECT_EQ(Person.Take(), std::vector<std::string>{c.Heard});
      EXPECT_EQ(table.State(), c.Row.empty() ? dsInsert : dsEdit);
      EXPECT_EQ(table.FieldByName(fldStatus).AsString(), c.Typed);
      EXPECT_EQ(Holding(database, c.Typed), 0);
      if (!c.Row.empty()) {
        EXPECT_EQ(Holding(database, c.Row), 1);
      }
      table.Cancel();
    }
    EXPECT_EQ(database.QueryValue("SELECT COUNT(*) FROM " + QuoteIdent(tblStatus)).AsInteger(), 5);
  }
};

TEST_F(LookupSaveTest, AValueDifferingFromAnotherOnlyByBlanksAtItsEndsOrByCaseIsRefused) {
  Exec("DELETE FROM " + QuoteIdent(tblStatus));
  SaveStatuses(Db());
}

TEST_F(LookupSaveTest, OnTheSqlServerFormTheSameValuesAreRefused) {
  if (!SetUpSqliteOdbc(Installed.Server())) GTEST_SKIP() << "the SQLite ODBC driver is not installed";
  TSession session("LookupServer");
  TDatabase& server = session.OpenODBCDatabase(
      "Server", {{"DRIVER", "KestroSQLite"}, {"Database", Installed.Server() + "/lookups-server.db"}});
  server.ExecSQL("CREATE TABLE " + QuoteIdent(tblStatus) + " (" + QuoteIdent(fldStatus) + " VARCHAR(20) NOT NULL, " +
                 QuoteIdent(fldLookupsDescription) + " VARCHAR(60), " + QuoteIdent(fldInactive) +
                 " SMALLINT, PRIMARY KEY (" + QuoteIdent(fldStatus) + "))");
  SaveStatuses(server);
}

}   // namespace
