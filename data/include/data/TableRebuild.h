// Restructuring a table by copy and swap: a new table "x<name>" is made beside
// the old one with definitions the caller may change through events, every
// record is copied, the tables are swapped and the old one dropped, and the
// indexes are made on the new table.
//
// On the embedded database all of it is one transaction: the new table, the
// copy (one prepared insert, run once per record), the swap, the drop and the
// indexes. A failure anywhere (a copy hook, an abort from the progress hook, a
// bad field) rolls everything back and leaves the old table as it was.
//
// On an SQL server the steps are statements (ServerStatements gives their
// text). The new table gets its primary key in the create statement, named
// after the temporary table, and its indexes before the swap, so the table of
// the old name always has its key. MS-SQL swaps, drops and renames the key in
// one transaction. Oracle commits each DDL statement, so its steps are ordered
// that each leaves the old table whole or the whole new one: the old table is
// renamed to "-<name>", the new one takes the name, the old one is dropped,
// and only then the key and the indexes (named per schema after the
// temporary table) are renamed to the table's own names.
//
// On both the copy goes record by record: each record's values are mapped,
// handed to OnCopyRecord and inserted, and the progress is reported.
//
// BeforeCreateTable may point the new table to another database; the table is
// then copied there under its own name (with its key and indexes) and the old
// table is left as it was. A table of that name already there is not replaced.
//
// Status texts and progress are callbacks; the copy also reports to the
// database's progress hook, which may cancel it (DBIERR_ABORTED). Nothing here
// shows a message: failures raise.
#pragma once

#include "data/StringList.h"
#include "data/TableCreate.h"
#include "engine/Types.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

class TDatabase;
class TTable;

// The prefix followed by the name up to its first "." (the whole name when it
// has none), cut to 8 characters: ("Contexts", "x") gives "xContext".
std::string TempTableName(const std::string& name, const std::string& prefix);

// One step of a rebuild on an SQL server.
struct TSQLStep {
  std::string Text;
  bool IgnoreErrors = false;   // a drop of what may not be there
  // The copy of the records (and Oracle's commit of it): Rebuild copies them
  // one by one in a transaction of its own instead of running the text.
  bool Copy = false;
  bool operator==(const TSQLStep&) const = default;
};

class TTableRebuilder {
 public:
  // May supply the new table's definition of a source field (leave dest's
  // name empty for a copy of the source definition).
  using TCreateFieldEvent = std::function<void(TFieldDef& dest, const TFieldDef& source, int fieldNo)>;
  // After each field definition; may add fields (and move the number on).
  using TAfterCreateFieldEvent = std::function<void(TFieldDefs& fields, const TFieldDef& field, int& fieldNo)>;
  // Changes the new table's index definitions, copied from the old table.
  using TIndexCreateEvent = std::function<void(TIndexDefs& indexes)>;
  // After each record's values were mapped, before it is inserted; may change
  // values (in the new table's field order). Raising ends the rebuild.
  using TCopyRecordEvent = std::function<void(const TFieldDefs& fields, TValues& values)>;
  // Last chance before the new table is created, with the old and the new
  // definitions: may change the new ones (fields, indexes) and point the new
  // table to another database (never null).
  using TBeforeCreateEvent =
      std::function<void(const TTableSource& source, TTableSource& dest, TDatabase*& destDatabase)>;
  using TStatusEvent = std::function<void(const std::string& text)>;
  // Copy progress: records done and their total.
  using TProgressEvent = std::function<void(int done, int total)>;

  TTableRebuilder() = default;
  ~TTableRebuilder();

  // The table to restructure; the caller keeps it. It is closed during the
  // rebuild and reopened afterwards when it was open.
  TTable* RebuildTable() const { return FTable; }
  void SetRebuildTable(TTable* table) { FTable = table; }

  TCreateFieldEvent CreateField;
  TAfterCreateFieldEvent AfterCreateField;
  TIndexCreateEvent OnIndexCreate;
  TBeforeCreateEvent BeforeCreateTable;
  TCopyRecordEvent OnCopyRecord;
  TStatusEvent OnStatus;
  TProgressEvent OnProgress;

  // Old field name = new field name, filled by the caller's events; emptied at
  // the start of each rebuild. A field not in the map keeps its name; an entry
  // with an empty new name ("Old_=", added with Add) leaves the field out.
  TStringList FieldMap;

  // Restructures the table; true when done. Raises DBIERR_LOCKED before
  // anything changes when another session uses the table, DBIERR_NOSUCHFIELD
  // when a field of the old table has no field in the new one, DBIERR_ABORTED
  // when the progress hook cancelled the copy; on the embedded database the
  // old table is then untouched. When BeforeCreateTable chose another
  // database, the table object is reopened on that one; DBIERR_TABLEEXISTS
  // when that database has a table of the name already.
  bool Rebuild();
  // Whether the table has a field of that name (case-insensitive).
  bool FieldExists(const std::string& name) const;
  void ShowStatus(const std::string& text) const;

  // The statements of a rebuild on the SQL server of ServerKind, from the old
  // table's definitions (with its stored name) to the new ones.
  std::vector<TSQLStep> ServerStatements(const TTableSource& oldTable, const TTableSource& newTable);
  // Runs steps through the runner: a failure of a step that may fail is
  // ignored; any other failure rolls back an open MS-SQL transaction and raises.
  static void RunSteps(const std::vector<TSQLStep>& steps, const TStatementRunner& runner);

  // The new definitions the events make from the old ones; fills FieldMap.
  TTableSource NewDefinitions(const TTableSource& oldTable);

 private:
  // Pairs of (old field position, new field position) of the copy.
  std::vector<std::pair<size_t, size_t>> CopyMap(const TTableSource& oldTable, const TTableSource& newTable) const;
  void RebuildEmbedded(TDatabase& database, const TTableSource& oldTable, const TTableSource& newTable);
  void RebuildServer(TDatabase& database, const TTableSource& oldTable, const TTableSource& newTable);
  void RebuildInto(TDatabase& source, const TTableSource& oldTable, TDatabase& dest, const TTableSource& newTable);
  // Copies every record of the old table into the table target of dest, one
  // insert a record (OnCopyRecord, progress); the caller holds a transaction
  // on dest.
  void CopyRecords(TDatabase& source, const TTableSource& oldTable, TDatabase& dest, const std::string& target,
                   const TTableSource& newTable);

  TTable* FTable = nullptr;
};
