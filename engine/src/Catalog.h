// How tables, fields and indexes are kept in the SQLite file.
//
// Declared field types live in the column's declared type text, chosen so that
// SQLite's type affinity fits the value kept:
//   string(n) VARCHAR(n)   smallint SMALLINT   integer INTEGER   word WORD INTEGER
//   Boolean BOOLEAN        float FLOAT         currency CURRENCY REAL   BCD BCD REAL
//   date DATE REAL         time TIME REAL      date-time DATETIME REAL
//   auto-increment AUTOINC INTEGER   memo MEMO TEXT   blob BLOB   graphic GRAPHIC BLOB
//   formatted memo FMTMEMO TEXT      bytes BYTES BLOB(n)   var-bytes VARBYTES BLOB(n)
// Date-times are kept as the REAL day serial, Booleans as 0 or 1.
//
// Indexes: the primary index (empty name) is the table's PRIMARY KEY; a single
// INTEGER key field becomes the rowid. Every other index is a SQLite index named
// "<table>$<index>", because SQLite's index names are unique per database while
// ours belong to their table. Case-insensitive index fields use the KUPPER
// collation, descending indexes DESC on every field.
#pragma once

#include "engine/Types.h"

#include <string>

class TSqlConnection;

namespace Catalog {
std::string DeclaredTypeText(const TFieldDef& def);
// Field definition from a column's name and declared type (unknown texts map by affinity).
TFieldDef FieldDefFromDeclared(const std::string& name, const std::string& declared, int fieldNo);
std::string SqliteIndexName(const std::string& tableName, const std::string& indexName);
// The index name of a SQLite index of that table; false for indexes that are not ours.
bool IndexNameFromSqlite(const std::string& tableName, const std::string& sqliteName, std::string& indexName);
// Names of the engine's own tables, hidden from TableNames().
bool IsInternalTable(const std::string& tableName);
// Name checks before a name reaches SQL text: 1 to 128 characters, no control
// character, no double quote, no blank at either end; a table name has no "$"
// (kept for the engine's own names) and does not begin with "sqlite_". Each
// raises the not-found code of its kind with a message naming the bad name.
void CheckTableName(const std::string& tableName);
void CheckFieldName(const std::string& fieldName);
void CheckIndexName(const std::string& indexName);
}   // namespace Catalog
