// The cursor behind a table: live statements stepping through one index order
// (rowid last), seeks that restart the scan from a key, counts and row look-ups.
#pragma once

#include "Sql.h"
#include "engine/Table.h"

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

// One column of the current order: a stored field, its direction and collation.
struct TOrderColumn {
  int Field = 0;         // position among the stored fields
  bool Desc = false;
  bool NoCase = false;   // compared with the KUPPER collation
};

class TTableCursor {
public:
  TTableCursor(TTable& table, TSqlConnection& connection, std::string storedName, const TFieldDefs& defs);
  ~TTableCursor();
  TTableCursor(const TTableCursor&) = delete;
  TTableCursor& operator=(const TTableCursor&) = delete;

  const std::string& StoredName() const { return FStoredName; }
  TSqlConnection& Connection() const { return FConnection; }

  // The order; changing it forgets the scans and prepared statements.
  void SetOrder(std::vector<TOrderColumn> order);
  const std::vector<TOrderColumn>& Order() const { return FOrder; }
  // Extra row condition: text starting with " AND " (or empty) and its parameters.
  void SetWhere(std::string text, TValues params);
  const std::string& WhereText() const { return FWhereText; }

  // Moves. Each returns true when a row was loaded into the table's buffer;
  // on false the buffer and the current row are unchanged.
  bool First();
  bool Last();
  bool Next();
  bool Prior();
  // First row at or after the (partial) key in the current order; with
  // exactOnly, only a row whose leading fields equal the key.
  bool Seek(const TValues& key, bool exactOnly);
  // The row with that rowid; withinWhere also checks the range and filter.
  bool LoadRowId(int64_t rowId, bool withinWhere);
  // The first row after (dir 1) or before (dir -1) the given key and rowid.
  bool SeekFrom(const TValues& key, int64_t rowId, int dir);
  // Reads the row by rowid into values without moving; false when gone.
  bool ReadRow(int64_t rowId, TValues& values);
  bool RowExists(int64_t rowId);
  // First row in order matching the statement's extra condition.
  bool LoadFirstWhere(const std::string& condition, const TValues& params);

  bool HasCurrent() const { return FHasCurrent; }
  int64_t CurrentRowId() const { return FCurRowId; }
  const TValues& CurrentKey() const { return FCurKey; }
  // Takes the key and rowid of a row the table now shows (after a post).
  void SetCurrent(const TValues& storedValues, int64_t rowId);
  void ClearCurrent() { FHasCurrent = false; }
  TValues KeyOf(const TValues& storedValues) const;

  int64_t Count();            // cached until a write on the connection, Refresh or another connection's commit
  int64_t CountBefore();      // rows before the current one
  void DropCount() { FCountValid = false; }

  // Stops the live statement (the next move seeks from the current row).
  void ReleaseScan();
  // Stops the live statements of every cursor on the connection: needed before
  // a write (a stale read snapshot cannot turn into a write) and to see other
  // connections' commits.
  static void ReleaseAllScans(TSqlConnection& connection);

  std::string SelectColumns() const { return FSelectColumns; }
  const std::string& QuotedTable() const { return FQuotedTable; }

private:
  enum TVariant { vFull, vEq, vGreater, vLess, vNotNull, vIsNull };
  struct TSegment {
    TSqlStatement* Statement = nullptr;
    TValues Params;
  };

  TSqlStatement& SegmentStatement(int dir, TVariant variant, int level, uint64_t nullMask, bool count);
  std::string ColumnExpr(int column) const;
  std::string OrderBy(int dir) const;
  void BuildChain(int dir, const TValues& key, bool inclusive, std::vector<TSegment>& out);
  void StartScan(int dir);
  bool StepScan(bool load);
  void LoadFrom(TSqlStatement& statement);
  void BindSegment(TSegment& segment);
  void ClearStatements();
  TSqlStatement& ByRowId();

  TTable& FTable;
  TSqlConnection& FConnection;
  std::string FStoredName;
  std::string FQuotedTable;
  std::string FSelectColumns;   // "rowid, c1, c2, ..."
  size_t FStoredCount = 0;
  std::vector<TOrderColumn> FOrder;
  std::string FWhereText;
  TValues FWhereParams;

  std::unordered_map<uint64_t, std::unique_ptr<TSqlStatement>> FStatements;
  std::unique_ptr<TSqlStatement> FByRowId, FByRowIdWhere, FExists;

  // The live scan.
  std::vector<TSegment> FSegments;
  size_t FSegmentIndex = 0;
  TSqlStatement* FActive = nullptr;
  int FScanDir = 0;            // 1 forward, -1 backward, 0 none
  bool FScanAtCurrent = false; // the scan's last row is the current row

  bool FHasCurrent = false;
  int64_t FCurRowId = 0;
  TValues FCurKey;

  bool FCountValid = false;
  int64_t FCount = 0;
  int64_t FCountVersion = 0;
  int64_t FCountChanges = 0;
};
