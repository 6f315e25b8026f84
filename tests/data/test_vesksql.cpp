/*
 * Checks the layer that turns field types and values into SQL text for two server kinds, and the
 * table of per-field type overrides that can replace a field's own type. SetServerKind changes
 * global state that later calls depend on, and the overrides sit in a global object too, so the
 * fixture puts both back around each test. Most tests compare rows of expected results with what
 * the functions return. The last one runs statements against a real database in a temporary
 * folder.
 */
#include "data/VeskSQL.h"

#include "engine/Database.h"
#include "engine/Query.h"
#include "engine/Table.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <unistd.h>

namespace {

class VeskSQLTest : public ::testing::Test {
 protected:
  void SetUp() override { SetServerKind(0); }
  // The server kind and the overrides outlive a test, so anything left here would change the
  // results of whichever test runs next.
  void TearDown() override {
    SetServerKind(0);
    VeskTableTypes.Clear();
  }
};

TEST_F(VeskSQLTest, SetServerKindFillsTheTypeNamesOfEachServer) {
  struct TCase {
    TFieldType FieldType;
    const char* MSSQL;
    const char* Oracle;
  };
  // Types without a column type on either server expect an empty name, so a leftover or invented
  // name would show up.
  const TCase cases[] = {
      {ftString, "varchar", "varchar"},
      {ftSmallint, "smallint", "smallint"},
      {ftInteger, "int", "integer"},
      {ftBoolean, "bit", "smallint"},
      {ftFloat, "float", "float"},
      {ftCurrency, "money", "float"},
      {ftBCD, "float", "float"},
      {ftDate, "datetime", "date"},
      {ftDateTime, "datetime", "date"},
      {ftAutoInc, "int", "integer"},
      {ftBlob, "image", "blob"},
      {ftMemo, "text", "clob"},
      {ftTime, "", ""},
      {ftWord, "", ""},
      {ftGraphic, "", ""},
  };
  // Kind 1 runs straight after kind 0, so the Oracle names must overwrite the earlier ones, as
  // with "bit" turning into "smallint".
  for (int kind : {0, 1}) {
    SetServerKind(kind);
    EXPECT_EQ(ServerKind, kind);
    for (const TCase& c : cases)
      EXPECT_EQ(SQLTypeNames[size_t(c.FieldType)], kind == 0 ? c.MSSQL : c.Oracle)
          << "kind " << kind << ", type " << c.FieldType;
  }
  EXPECT_EQ(DriverNames[0], "MSSQL");
  EXPECT_EQ(DriverNames[1], "ORACLE");
  EXPECT_EQ(ServerDisplayNames[1], "Oracle");
}

TEST_F(VeskSQLTest, AnUnknownServerKindKeepsThePreviousTypeNames) {
  // Kind 1 is set first because SetUp has already filled in the names of kind 0. Finding Oracle
  // names afterwards proves that kind 2 left the table alone and did not reset it.
  SetServerKind(1);
  SetServerKind(2);
  EXPECT_EQ(ServerKind, 2);
  EXPECT_EQ(SQLTypeNames[ftInteger], "integer");
  EXPECT_EQ(SQLTypeNames[ftMemo], "clob");
}

TEST_F(VeskSQLTest, DialectTexts) {
  struct TCase {
    int Kind;
    std::string Actual;
    std::string Expected;
  };
  // Sets the server kind as a side effect. Rows in the braces below are evaluated from top to
  // bottom, and the last call here uses kind 0, so the value rows run under kind 0.
  auto blank = [](int kind, TFieldType type) {
    SetServerKind(kind);
    return SQLBlankTest("F_", type);
  };
  // Takes the condition text by value because AddCondition edits its first argument in place.
  auto added = [](std::string where, const std::string& condition) {
    AddCondition(where, condition);
    return where;
  };
  // Numeric types compare with 0 when blank, and empty or blank numeric text becomes 0. Numbers
  // are rewritten in plain form, so "1e3" gives 1000 and "+12" gives 12. ftCurrency is treated as
  // text in both respects. Quoting doubles each inner quote and adds an outer pair, so two quotes
  // become six. AddCondition puts AND in only when both sides have text.
  const TCase cases[] = {
      // Blank tests: "is NULL" on both servers (never "= NULL").
      {0, blank(0, ftString), "F_ is NULL"},
      {1, blank(1, ftDate), "F_ is NULL"},
      {0, blank(0, ftMemo), "F_ is NULL"},
      {0, blank(0, ftFloat), "F_ = 0"},
      {1, blank(1, ftFloat), "F_ = 0"},
      {0, blank(0, ftSmallint), "F_ = 0"},
      {1, blank(1, ftWord), "F_ = 0"},
      {0, blank(0, ftBCD), "F_ = 0"},
      {0, blank(0, ftCurrency), "F_ is NULL"},
      // Values.
      {0, SQLValueText("O'Brien", ftString), "'O''Brien'"},
      {0, SQLValueText("", ftString), "''"},
      {0, SQLValueText("", ftInteger), "0"},
      {0, SQLValueText("  ", ftFloat), "0"},
      {0, SQLValueText("42", ftInteger), "42"},
      {0, SQLValueText(" 7 ", ftSmallint), "7"},
      {0, SQLValueText("+12", ftWord), "12"},
      {0, SQLValueText("-3", ftInteger), "-3"},
      {0, SQLValueText("1e3", ftInteger), "1000"},
      {0, SQLValueText("3.0", ftInteger), "3"},
      {0, SQLValueText("3.5", ftFloat), "3.5"},
      {0, SQLValueText("-0.25", ftBCD), "-0.25"},
      {0, SQLValueText("12.5", ftCurrency), "'12.5'"},
      {0, SQLValueText("2024-01-31", ftDate), "'2024-01-31'"},
      // Quoting and conditions.
      {0, QuoteSQLText("''"), "''''''"},
      {0, QuoteSQLText("plain"), "'plain'"},
      {0, added("", "A_ = 1"), "A_ = 1"},
      {0, added("A_ = 1", "B_ = 2"), "A_ = 1 AND \rB_ = 2"},
      {0, added("A_ = 1", ""), "A_ = 1"},
      {0, added("", ""), ""},
  };
  for (const TCase& c : cases) EXPECT_EQ(c.Actual, c.Expected);
}

TEST_F(VeskSQLTest, ANumericValueThatIsNotANumberRaisesNamingIt) {
  struct TCase {
    const char* Value;
    TFieldType FieldType;
  };
  // Numeric text enters the statement without quotes, so anything but a single number has to be
  // refused. Whole-number types reject 3.5, though 3.0 passes in the test above. 1e999 is too
  // large for a double, while 1e30 is a valid double but too large for an integer. One leading
  // sign is allowed, two are not.
  const TCase cases[] = {
      {"abc", ftInteger},    {"1; DROP TABLE Log", ftInteger},
      {"1 OR 1=1", ftFloat}, {"3.5", ftInteger},
      {"0x10", ftSmallint},  {"nan", ftFloat},
      {"inf", ftBCD},        {"1e999", ftFloat},
      {"++1", ftInteger},    {"1e30", ftInteger},
      {"-", ftFloat},        {"'5'", ftWord},
      {"+-5", ftInteger},    {"+-1.5", ftFloat},
      {"+", ftSmallint},
  };
  for (const TCase& c : cases) {
    try {
      std::string text = SQLValueText(c.Value, c.FieldType);
      // Reached only when nothing was thrown. An exception of another type is not caught here and
      // fails the test as well.
      ADD_FAILURE() << "'" << c.Value << "' gave " << text;
    } catch (const EConvertError& e) {
      EXPECT_NE(std::string(e.what()).find(std::string("'") + c.Value + "'"), std::string::npos) << e.what();
    }
  }
}

TEST_F(VeskSQLTest, FieldTypeCodes) {
  // The order matters: a row's position is the index that the lookups must return.
  const struct {
    const char* Code;
    TFieldType FieldType;
  } codes[] = {{"ST", ftString},   {"SI", ftSmallint}, {"IN", ftInteger},  {"FL", ftFloat},
               {"$$", ftCurrency}, {"BO", ftBoolean},  {"DT", ftDateTime}, {"DA", ftDate},
               {"AI", ftAutoInc},  {"BL", ftBlob},     {"ME", ftMemo}};
  // A mismatch stops the test here, before the loop could index past the end of the rows.
  ASSERT_EQ(std::size(codes), size_t(TVeskFields::CodeCount));
  for (int i = 0; i < TVeskFields::CodeCount; ++i) {
    EXPECT_EQ(VeskFieldTypes.Codes(i), codes[i].Code);
    EXPECT_EQ(VeskFieldTypes.TypeOfCode(i), codes[i].FieldType);
    EXPECT_EQ(VeskFieldTypes.CodeOfType(codes[i].FieldType), i);
    EXPECT_EQ(VeskFieldTypes.IndexOfCode(codes[i].Code), i);
  }
  // Unlisted types give 0, which is also the index of ftString, so the result can't tell the two
  // apart. IndexOfCode does report an unknown code, with -1.
  EXPECT_EQ(VeskFieldTypes.CodeOfType(ftTime), 0);
  EXPECT_EQ(VeskFieldTypes.CodeOfType(ftUnknown), 0);
  EXPECT_EQ(VeskFieldTypes.IndexOfCode("me"), 10);
  EXPECT_EQ(VeskFieldTypes.IndexOfCode("XX"), -1);
}

TEST_F(VeskSQLTest, TableOverridesAreFoundWithoutRegardToCase) {
  // The first call creates the definition, and the reference is used through the rest of the test,
  // so later calls must not move or replace it.
  TVeskTableDef& lower = VeskTableTypes.GetTable("log");
  EXPECT_EQ(&lower, &VeskTableTypes.GetTable("LOG"));
  EXPECT_EQ(lower.TableName(), "LOG");
  EXPECT_EQ(VeskTableTypes.FindTable("Log"), &lower);
  EXPECT_EQ(VeskTableTypes.FindTable("People"), nullptr);

  VeskTableTypes.SetFieldType("Log", "Marker1_", ftSmallint, 1);
  VeskTableTypes.SetFieldType("LOG", "MARKER1_", ftInteger, 2);   // updates the one definition
  ASSERT_EQ(lower.FieldCount(), 1);
  const TVeskFieldDef* def = lower.FindField("marker1_");
  ASSERT_NE(def, nullptr);
  EXPECT_EQ(def->DataType(), ftInteger);
  EXPECT_EQ(def->Flag(), 2);
  EXPECT_EQ(VeskTableTypes.TableCount(), 1);
}

TEST_F(VeskSQLTest, FieldTypeUsesTheOverrideOfTheFieldsTable) {
  VeskTableTypes.SetFieldType("Log", "Marker1_", ftSmallint, 1);
  TTable logTable;
  logTable.SetTableName("log");
  TTable otherTable;
  otherTable.SetTableName("People");
  TQuery query;
  const TFieldDef marker{"MARKER1_", ftBoolean, 0, false, 1};
  const TFieldDef title{"Title_", ftString, 80, false, 2};
  TField logMarker(logTable, marker, fkData);
  TField logTitle(logTable, title, fkData);
  TField otherMarker(otherTable, marker, fkData);
  // The same field definition owned by a query, which has no table name to look up, so its own
  // type stands.
  TField queryMarker(query, marker, fkData);

  EXPECT_EQ(VeskTableTypes.FieldType(logMarker), ftSmallint);
  EXPECT_EQ(VeskTableTypes.FieldType(logTitle), ftString);       // no override for this field
  EXPECT_EQ(VeskTableTypes.FieldType(otherMarker), ftBoolean);   // no override for this table
  EXPECT_EQ(VeskTableTypes.FieldType(queryMarker), ftBoolean);   // not a table
  // Here the caller names the table, so even a query's field gets the override.
  EXPECT_EQ(VeskTableTypes.FieldTypeOf("LOG", queryMarker), ftSmallint);
  EXPECT_EQ(VeskTableTypes.FieldTypeOf("Missing", queryMarker), ftBoolean);
  EXPECT_EQ(VeskTableTypes.FindTable("Missing"), nullptr);   // reading creates nothing
}

TEST_F(VeskSQLTest, ExecSQLIgnoringErrorsRunsGoodStatementsAndSwallowsFailures) {
  // The process id keeps test runs going on at the same time out of each other's folder.
  auto folder = std::filesystem::temp_directory_path() / ("kestro_vesksql_" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  {
    // The block ends the session and its database before the folder is deleted.
    TSession session("VeskSQL");
    TDatabase& database = session.OpenDatabase("Test", folder.string(), true);
    TQuery query(&database);
    EXPECT_NO_THROW(ExecSQLIgnoringErrors(query, "DROP TABLE NoSuchTable"));
    EXPECT_NO_THROW(ExecSQLIgnoringErrors(query, "this is not SQL"));
    // The same query object has just failed twice and must still be able to run a good statement.
    ExecSQLIgnoringErrors(query, "CREATE TABLE Made (A INTEGER)");
    EXPECT_TRUE(database.TableExists("Made"));
    // With no database attached the statement can't run at all, and that failure has to be
    // swallowed too.
    TQuery unbound;
    EXPECT_NO_THROW(ExecSQLIgnoringErrors(unbound, "DROP TABLE Made"));
  }
  std::filesystem::remove_all(folder);
}

}   // namespace
