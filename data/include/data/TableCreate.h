// Creating a table and its indexes on an SQL server (MS-SQL or Oracle) from
// the field and index definitions of another table: the server names of every
// field and index, the server's column types and defaults, the primary key
// named after the table being created, and identifiers that are no plain
// names (a "-" in the name) written quoted. Every statement goes through the
// runner the owner supplies; nothing here shows a message, failures raise.
//
// An auto-increment field becomes a plain integer column ("int" on MS-SQL,
// "integer" on Oracle), NOT NULL, every index over it unique, never an identity
// column: on a server the programs give each new row its id (TVeskUniqueID)
// and the engine names every column in its inserts, which an identity column
// would refuse.
#pragma once

#include "engine/Types.h"

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class TDatabase;
class TQuery;
class TStringList;

// One column of the table being created.
struct TFieldDesc {
  std::string SQLName;
  TFieldType DataType = ftUnknown;
  int Size = 0;
  bool InIndex = false;
  bool SingleKey = false;   // the primary key has this one field
  bool InPrimaryKey = false;
  std::string TypeName;     // the server's column type
  std::string ColumnText;   // the column's line of the create statement
};

// One index of the table being created.
struct TIndexDesc {
  std::string SourceName;                // the name as the source table gives it
  std::string SQLName;                   // upper-cased server name
  std::vector<std::string> FieldsText;   // server field names
  TIndexOptions Options = 0;
  std::string Statement;   // the primary-key constraint, or the create-index statement
  bool Primary() const { return (Options & ixPrimary) != 0; }
};

// What a table is created from: its name and definitions.
struct TTableSource {
  std::string TableName;
  TFieldDefs Fields;
  TIndexDefs Indexes;
};

// The definitions of a table of the database, under its stored name; raises
// DBIERR_NOSUCHTABLE.
TTableSource ReadTableSource(TDatabase& database, const std::string& tableName);

// Runs one statement on the server; raises on failure.
using TStatementRunner = std::function<void(const std::string& sql)>;
// A runner through a query on the server's database.
TStatementRunner QueryRunner(TQuery& query);

// The default each column type gets on both servers: "0" for the small
// integers and Booleans (NOT NULL columns, which the front ends fill with 0
// on the embedded database too), none for any other type, so a text, number
// or date nobody gave stays null on the server as on the embedded database.
// The server kind is no longer consulted: both dialects take the same.
extern const std::array<std::string, ftFieldTypeCount> DefaultValues;
std::string DefaultValueOf(TFieldType fieldType, int serverKind);

// The name as an identifier of the server: as it is when it is a plain name
// (letters, digits and "_", not starting with a digit), else in double quotes
// with inner quotes doubled ("-Log").
std::string SQLIdent(const std::string& name);

// Clears the list and adds ToSQLName of each ";"-separated name.
void SplitSQLFieldList(const std::string& fieldList, std::vector<std::string>& list);
// The names joined by ";".
std::string JoinSQLFieldList(const std::vector<std::string>& list);
// "(" the field names separated by ", " ")".
std::string IndexFieldText(const std::vector<std::string>& fields);

class TTableCreate {
 public:
  // Statements for the server of ServerKind (VeskSQL.h) at the time of each call.
  explicit TTableCreate(TStatementRunner runner);

  // Creates the table newName from the source's definitions, dropping a table
  // of that name first (a failing drop is ignored). With keyNow the primary
  // key is declared in the create statement, as constraint newName + "_PRIMARY";
  // otherwise CreateIndexes adds it. Raises EDBEngineError for a field type
  // the server cannot store, an index naming a field the source lacks, or a
  // failing create statement.
  void CreateTable(const TTableSource& source, const std::string& newName, bool keyNow);
  // Creates the indexes of the last CreateTable on the named table: the
  // primary key (unless keyNow) as tableName + "_PRIMARY", each other index
  // under its server name, on Oracle (whose index names are per schema)
  // prefixed by the table name and "_". Failures raise.
  void CreateIndexes(const std::string& tableName, bool keyNow);

  // The statements CreateTable and CreateIndexes would run, without running
  // them (the drop is not included).
  std::string CreateTableText(const TTableSource& source, const std::string& newName, bool keyNow);
  std::vector<std::string> CreateIndexTexts(const std::string& tableName, bool keyNow) const;
  // Index names CreateIndexes gives on that table.
  std::string IndexSQLName(const std::string& tableName, const TIndexDesc& index) const;

  TFieldDesc* FindField(const std::string& sqlName);
  const std::vector<TFieldDesc>& FieldDescs() const { return FFields; }
  const std::vector<TIndexDesc>& IndexDescs() const { return FIndexes; }
  void ClearFields() { FFields.clear(); }
  void ClearIndexes() { FIndexes.clear(); }
  // " CLUSTERED" on MS-SQL, empty on Oracle.
  static std::string ClusteredText();
  // The table name in the server's form: upper-cased on Oracle.
  static std::string ServerTableName(const std::string& name);

 private:
  void Describe(const TTableSource& source, const std::string& newName);
  std::string PrimaryText(const std::string& tableName, const TIndexDesc& index) const;

  TStatementRunner FRunner;
  std::vector<TFieldDesc> FFields;
  std::vector<TIndexDesc> FIndexes;
};
