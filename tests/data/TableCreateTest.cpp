/*
 * Checks the SQL text that TTableCreate builds for server kinds 0 and 1, and the list of steps
 * TTableRebuilder::ServerStatements makes out of it. No server is involved: statements go to a
 * lambda that records, counts or rejects them, and the rest is comparison of strings. LogSource
 * gives most tests their table, which they alter to provoke one effect. The server kind is global
 * and decides types, names and key clauses, so it is set before any text is built. A creator
 * remembers the table last passed to CreateTable or CreateTableText, and its field descriptions
 * and index statements follow from that call.
 */
#include "data/TableCreate.h"
#include "data/TableRebuild.h"

#include "data/KestroDB.h"
#include "data/KestroSchema.h"
#include "data/VeskSQL.h"

#include <gtest/gtest.h>

namespace {

// Log with a key, a text, a float, a flag, an index by owner and one on a
// name holding "-".
TTableSource LogSource() {
  // The names exercise the conversion to SQL: a leading underscore moves to the end (_ID becomes
  // ID_, _OWNER_IDX becomes OWNER_IDX_), and other fields gain one (Title becomes Title_). The
  // key's index has no name of its own, so its constraint is named after the table, as in
  // XLOG_PRIMARY for xLog.
  TTableSource source;
  source.TableName = "Log";
  source.Fields = {{"_ID", ftAutoInc, 0, true, 1},
                   {"Title", ftString, 40, false, 2},
                   {"Hours", ftFloat, 0, false, 3},
                   {"Done", ftBoolean, 0, false, 4},
                   {"_OWNER", ftString, 20, false, 5}};
  source.Indexes = {{"", "_ID", ixPrimary | ixUnique}, {"_OWNER_IDX", "_OWNER", 0}};
  return source;
}

// The kind set by one test would otherwise leak into the next, so it is put back to 0 on both
// sides of each test.
class TableCreateTest : public ::testing::Test {
 protected:
  void SetUp() override { SetServerKind(0); }   // fills the type names
  void TearDown() override { SetServerKind(0); }
};

TEST_F(TableCreateTest, CreateStatementPerServer) {
  struct Case {
    int Kind;
    // True writes the primary key constraint into CREATE TABLE. False leaves it out, as the third
    // case shows, and CreateIndexes then has to add it with ALTER TABLE.
    bool KeyNow;
    const char* Expected;
  } cases[] = {
      {0, true,
       "CREATE TABLE xLog\n(\n"
       "     ID_ int NOT NULL,\n"
       "     Title_ varchar(40) NULL,\n"
       "     Hours_ float NULL,\n"
       "     Done_ bit DEFAULT 0 NOT NULL,\n"
       "     OWNER_ varchar(20) NULL\n"
       ",\nCONSTRAINT XLOG_PRIMARY PRIMARY KEY CLUSTERED (ID_)\n)"},
      {1, true,
       "CREATE TABLE XLOG\n(\n"
       "     ID_ integer NOT NULL,\n"
       "     Title_ varchar(40),\n"
       "     Hours_ float,\n"
       "     Done_ smallint DEFAULT 0 NOT NULL,\n"
       "     OWNER_ varchar(20)\n"
       ",\nCONSTRAINT XLOG_PRIMARY PRIMARY KEY (ID_)\n)"},
      // After an Oracle create, MS-SQL is made as before.
      {0, false,
       "CREATE TABLE xLog\n(\n"
       "     ID_ int NOT NULL,\n"
       "     Title_ varchar(40) NULL,\n"
       "     Hours_ float NULL,\n"
       "     Done_ bit DEFAULT 0 NOT NULL,\n"
       "     OWNER_ varchar(20) NULL\n)"},
  };
  for (const auto& c : cases) {
    SetServerKind(c.Kind);
    // The creator is made after the kind is set. Its runner does nothing, because only the
    // returned text matters here.
    TTableCreate creator([](const std::string&) {});
    EXPECT_EQ(creator.CreateTableText(LogSource(), "xLog", c.KeyNow), c.Expected) << c.Kind;
  }
}

// Every table of the layout, as either server gets it: a column nobody
// fills stays null there as on the embedded database (no DEFAULT 0 on a
// number, no DEFAULT '' on a text); only the NOT NULL Booleans and small
// integers default to 0, as the front ends store 0 for them.
TEST_F(TableCreateTest, OnlyNotNullMarkersCarryADefaultOnEitherServer) {
  EnsureDataDictionary();
  for (int kind : {0, 1}) {
    SetServerKind(kind);
    for (const std::string& name : SchemaTableNames()) {
      const TTableSchema schema = TableSchema(name);
      TTableSource source{schema.TableName, schema.Fields, schema.Indexes};
      TTableCreate creator([](const std::string&) {});
      const std::string text = creator.CreateTableText(source, schema.TableName, true);
      // One description per field is required first; a field that went missing would otherwise
      // just escape the loop below.
      ASSERT_EQ(creator.FieldDescs().size(), schema.Fields.size()) << name;
      for (const TFieldDesc& field : creator.FieldDescs()) {
        SCOPED_TRACE(std::to_string(kind) + " " + name + "." + field.SQLName);
        // The comparison works both ways: a float or text column with a default fails, and so does
        // a Boolean or small integer without one.
        const bool marker = field.DataType == ftSmallint || field.DataType == ftBoolean;
        const bool defaulted = field.ColumnText.find(" DEFAULT ") != std::string::npos;
        EXPECT_EQ(defaulted, marker) << field.ColumnText;
        if (marker) {
          EXPECT_NE(field.ColumnText.find(" DEFAULT 0 NOT NULL"), std::string::npos) << field.ColumnText;
        }
        // Ties the descriptions to the statement, so the checks on ColumnText also hold for the
        // SQL that would be run.
        EXPECT_NE(text.find(field.ColumnText), std::string::npos);
      }
    }
  }
  // The Log of MS-SQL as text: its efforts and custom numbers are floats
  // without a default.
  SetServerKind(0);
  const TTableSchema log = TableSchema(tblLog);
  TTableCreate creator([](const std::string&) {});
  const std::string text = creator.CreateTableText({log.TableName, log.Fields, log.Indexes}, log.TableName, false);
  int floats = 0;
  for (const TFieldDesc& field : creator.FieldDescs()) {
    if (field.DataType != ftFloat) continue;
    ++floats;
    EXPECT_NE(text.find("     " + SQLIdent(field.SQLName) + " float NULL"), std::string::npos) << field.SQLName;
  }
  // Guards the loop above, which would pass without checking a thing if the layout had no float
  // fields.
  EXPECT_GE(floats, 8) << "the custom numbers of Log";
  EXPECT_EQ(text.find(" float DEFAULT"), std::string::npos) << text;
}

TEST_F(TableCreateTest, CreateTableDropsFirstAndIgnoresOnlyThatFailure) {
  std::vector<std::string> run;
  // The statement is recorded before the throw, so a failed DROP still counts. The two entries
  // after CreateTable are therefore the rejected DROP and the CREATE that ran in spite of it.
  TTableCreate creator([&](const std::string& sql) {
    run.push_back(sql);
    if (sql.rfind("DROP", 0) == 0) throw std::runtime_error("no such table");
  });
  creator.CreateTable(LogSource(), "Log", false);
  ASSERT_EQ(run.size(), 2u);
  EXPECT_EQ(run[0], "DROP TABLE Log");
  // No fields or indexes are passed: they come from the CreateTable call before. With false for
  // the key in both calls, the key follows as run[2] and the owner index as run[3].
  creator.CreateIndexes("Log", false);
  ASSERT_EQ(run.size(), 4u);
  EXPECT_EQ(run[2], "ALTER TABLE Log\nADD\nCONSTRAINT LOG_PRIMARY PRIMARY KEY CLUSTERED (ID_)");
  // An auto-increment field makes its index unique.
  EXPECT_EQ(run[3], "CREATE INDEX OWNER_IDX_\n ON Log (OWNER_)");
  TTableSource withAuto = LogSource();
  // The options are 0, yet the statement expected below says UNIQUE, because _ID is an ftAutoInc
  // field. The list "_ID;Title" turns into (ID_, Title_).
  withAuto.Indexes.push_back({"ByID", "_ID;Title", 0});
  // Building the text again makes the creator take over the extended index list; without this call
  // CreateIndexTexts would still work from the old one.
  creator.CreateTableText(withAuto, "Log", true);
  EXPECT_EQ(creator.CreateIndexTexts("Log", true).back(), "CREATE UNIQUE INDEX BYID_\n ON Log (ID_, Title_)");
}

TEST_F(TableCreateTest, OracleNamesIndexesPerSchemaAndQuotesOddNames) {
  SetServerKind(1);
  TTableCreate creator([](const std::string&) {});
  creator.CreateTableText(LogSource(), "Log", true);
  // The key is already in the create text, so one statement is left. Oracle index names share one
  // namespace per schema, hence the table's name in front: LOG_OWNER_IDX_, where kind 0 has plain
  // OWNER_IDX_.
  EXPECT_EQ(creator.CreateIndexTexts("Log", true),
            (std::vector<std::string>{"CREATE INDEX LOG_OWNER_IDX_\n ON LOG (OWNER_)"}));
  // Quotes are added where a plain identifier would not do, such as a "-" or a digit in front, and
  // a quote inside the name is doubled. The rebuild on Oracle needs this for its "-LOG" table.
  EXPECT_EQ(SQLIdent("-LOG"), "\"-LOG\"");
  EXPECT_EQ(SQLIdent("LOG_PRIMARY"), "LOG_PRIMARY");
  EXPECT_EQ(SQLIdent("a\"b"), "\"a\"\"b\"");
  EXPECT_EQ(SQLIdent("1A"), "\"1A\"");
}

// A bad definition has to be found before the DROP that CreateTable starts with, or the old table
// would be gone with nothing to replace it. One source has an index on a field that doesn't exist,
// the other a field type the creator refuses; the count of statements must stay 0 for both.
TEST_F(TableCreateTest, BadDefinitionsRaiseBeforeAnyStatement) {
  int statements = 0;
  TTableCreate creator([&](const std::string&) { ++statements; });
  TTableSource missing = LogSource();
  missing.Indexes.push_back({"ByGhost", "Ghost", 0});
  TTableSource noType = LogSource();
  noType.Fields.push_back({"Clock", ftTime, 0, false, 6});
  for (const TTableSource* source : {&missing, &noType}) {
    try {
      creator.CreateTable(*source, "Log", true);
      ADD_FAILURE() << "no error";
    } catch (const EDBEngineError& e) {
      EXPECT_NE(std::string(e.what()).find(source == &missing ? "Ghost" : "Clock"), std::string::npos) << e.what();
    }
  }
  EXPECT_EQ(statements, 0);
}

TEST_F(TableCreateTest, NameHelpers) {
  // The prefix goes in front and an extension is dropped. Contexts also loses its last letter, so
  // that xContext is no longer than the name it came from.
  EXPECT_EQ(TempTableName("Contexts", "x"), "xContext");
  EXPECT_EQ(TempTableName("Log.db", "x"), "xLog");
  EXPECT_EQ(TempTableName("Log", "-"), "-Log");
  std::vector<std::string> list;
  SplitSQLFieldList("_OWNER; Title", list);
  EXPECT_EQ(list, (std::vector<std::string>{"OWNER_", "Title_"}));
  EXPECT_EQ(JoinSQLFieldList(list), "OWNER_;Title_");
  EXPECT_EQ(IndexFieldText(list), "(OWNER_, Title_)");
}

// The rebuild of Log on each server, as statements.
TEST_F(TableCreateTest, ServerRebuildStatements) {
  TTableSource newLog = LogSource();
  newLog.Fields[1].Name = "Subject";   // Title renamed
  // The swap sits in a transaction, since Log is dropped before xLog takes its name. Only the
  // first DROP may fail, as there is usually no xLog to remove. The key constraint was created as
  // XLOG_PRIMARY and needs its own rename; OWNER_IDX_ doesn't carry the table's name and stays.
  const std::vector<TSQLStep> mssql = {
      {"DROP TABLE xLog", true},
      {"CREATE TABLE xLog\n(\n"
       "     ID_ int NOT NULL,\n"
       "     Subject_ varchar(40) NULL,\n"
       "     Hours_ float NULL,\n"
       "     Done_ bit DEFAULT 0 NOT NULL,\n"
       "     OWNER_ varchar(20) NULL\n"
       ",\nCONSTRAINT XLOG_PRIMARY PRIMARY KEY CLUSTERED (ID_)\n)",
       false},
      {"INSERT INTO xLog (ID_, Subject_, Hours_, Done_, OWNER_)\nSELECT ID_, Title_, Hours_, Done_, OWNER_ FROM Log",
       false},
      {"CREATE INDEX OWNER_IDX_\n ON xLog (OWNER_)", false},
      {"BEGIN TRANSACTION", false},
      {"DROP TABLE Log", false},
      {"EXEC sp_rename 'xLog', 'Log'", false},
      {"EXEC sp_rename 'XLOG_PRIMARY', 'LOG_PRIMARY', 'OBJECT'", false},
      {"COMMIT TRANSACTION", false},
  };
  // Oracle commits at each DDL statement, so a transaction can't protect the swap. Instead LOG is
  // set aside as "-LOG" and dropped only once XLOG has become LOG. The key's constraint and its
  // index are separate objects and are renamed one by one, as is the owner index with its table
  // prefix.
  const std::vector<TSQLStep> oracle = {
      {"DROP TABLE XLOG", true},
      {"CREATE TABLE XLOG\n(\n"
       "     ID_ integer NOT NULL,\n"
       "     Subject_ varchar(40),\n"
       "     Hours_ float,\n"
       "     Done_ smallint DEFAULT 0 NOT NULL,\n"
       "     OWNER_ varchar(20)\n"
       ",\nCONSTRAINT XLOG_PRIMARY PRIMARY KEY (ID_)\n)",
       false},
      {"INSERT INTO XLOG (ID_, Subject_, Hours_, Done_, OWNER_)\nSELECT ID_, Title_, Hours_, Done_, OWNER_ FROM LOG",
       false},
      {"COMMIT", false},
      {"CREATE INDEX XLOG_OWNER_IDX_\n ON XLOG (OWNER_)", false},
      {"DROP TABLE \"-LOG\"", true},
      {"ALTER TABLE LOG RENAME TO \"-LOG\"", false},
      {"ALTER TABLE XLOG RENAME TO LOG", false},
      {"DROP TABLE \"-LOG\"", false},
      {"ALTER TABLE LOG RENAME CONSTRAINT XLOG_PRIMARY TO LOG_PRIMARY", false},
      {"ALTER INDEX XLOG_PRIMARY RENAME TO LOG_PRIMARY", false},
      {"ALTER INDEX XLOG_OWNER_IDX_ RENAME TO LOG_OWNER_IDX_", false},
  };
  for (int kind : {0, 1}) {
    SetServerKind(kind);
    TTableRebuilder rebuilder;
    // Old name first, new name second. This pairs Subject_ in the INSERT list with Title_ in the
    // SELECT list, at the same position.
    rebuilder.FieldMap.SetValues("Title", "Subject");
    const auto steps = rebuilder.ServerStatements(LogSource(), newLog);
    const auto& expected = kind == 1 ? oracle : mssql;
    ASSERT_EQ(steps.size(), expected.size()) << kind;
    for (size_t i = 0; i < steps.size(); ++i) {
      EXPECT_EQ(steps[i].Text, expected[i].Text) << kind << " step " << i;
      EXPECT_EQ(steps[i].IgnoreErrors, expected[i].IgnoreErrors) << kind << " step " << i;
    }
  }
}

TEST_F(TableCreateTest, ServerStepsRollBackTheSwapOnFailure) {
  TTableRebuilder rebuilder;
  const auto steps = rebuilder.ServerStatements(LogSource(), LogSource());
  std::vector<std::string> run;
  auto runner = [&](const std::string& sql) {
    run.push_back(sql);
    // Two steps fail here. The DROP of xLog is marked IgnoreErrors and the run goes on; the rename
    // is not, so RunSteps rolls back and passes the exception on.
    if (sql.rfind("EXEC sp_rename 'xLog'", 0) == 0) throw std::runtime_error("rename failed");
    if (sql.rfind("DROP TABLE xLog", 0) == 0) throw std::runtime_error("no such table");
  };
  EXPECT_THROW(TTableRebuilder::RunSteps(steps, runner), std::runtime_error);
  EXPECT_EQ(run.back(), "ROLLBACK TRANSACTION");   // the drop of Log is undone
  // The run ends with DROP TABLE Log, the failed rename and the rollback, so the drop is third
  // from the end and lies inside the transaction.
  EXPECT_EQ(run[run.size() - 3], "DROP TABLE Log");
}

TEST_F(TableCreateTest, ServerCopyOfAFieldTheNewTableLacksRaises) {
  TTableSource newLog = LogSource();
  newLog.Fields.erase(newLog.Fields.begin() + 2);   // Hours removed without a map entry
  TTableRebuilder rebuilder;
  EXPECT_THROW(rebuilder.ServerStatements(LogSource(), newLog), EDBEngineError);
  // An empty right side says the field's data may be lost. Without such an entry the missing field
  // raises, as checked just above.
  rebuilder.FieldMap.Add("Hours=");   // left out on purpose
  // Step 2 is the copy, after the DROP and the CREATE. Hours_ must be absent from both column
  // lists, or the values would shift against the columns.
  EXPECT_EQ(rebuilder.ServerStatements(LogSource(), newLog)[2].Text,
            "INSERT INTO xLog (ID_, Title_, Done_, OWNER_)\nSELECT ID_, Title_, Done_, OWNER_ FROM Log");
}

// A table without a primary key has no key to rename after the swap (the
// rename would fail once the old table is gone); the copy is marked as such.
TEST_F(TableCreateTest, ServerStepsOfATableWithoutKey) {
  TTableSource keyless = LogSource();
  // The first index of LogSource is the primary key; the owner index stays.
  keyless.Indexes.erase(keyless.Indexes.begin());
  for (int kind : {0, 1}) {
    SetServerKind(kind);
    TTableRebuilder rebuilder;
    int copies = 0;
    for (const TSQLStep& step : rebuilder.ServerStatements(keyless, keyless)) {
      EXPECT_EQ(step.Text.find("PRIMARY"), std::string::npos) << kind << ": " << step.Text;
      if (step.Copy) ++copies;
    }
    EXPECT_EQ(copies, kind == 1 ? 2 : 1) << kind;   // Oracle's commit of the copy goes with it
  }
}

}   // namespace
