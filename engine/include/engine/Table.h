// A table cursor: reads one table through one of its indexes a page at a time,
// with ranges, key search, locate, bookmarks, master-detail links and
// optimistic posting.
#pragma once

#include "engine/DataSet.h"
#include "engine/Database.h"

#include <memory>
#include <string>
#include <vector>

// A bookmark names one row; it stays valid while the row exists.
struct TBookmark {
  int64_t RowId = 0;
  bool Valid = false;
  bool operator==(const TBookmark&) const = default;
};

enum TLocateOption : unsigned { loCaseInsensitive = 1, loPartialKey = 2 };
using TLocateOptions = unsigned;

class TTableCursor;   // private to the engine

class TTable : public TDataSet {
 public:
  explicit TTable(TDatabase* database = nullptr);
  ~TTable() override;

  // What to open. Changing these needs the table closed, except the index.
  TDatabase* Database() const { return FDatabase; }
  void SetDatabase(TDatabase* database);
  const std::string& TableName() const { return FTableName; }
  void SetTableName(const std::string& tableName);
  bool Exclusive() const { return FExclusive; }
  void SetExclusive(bool exclusive);

  // Index selection: by name ("" is the primary index) or by field names
  // ("A;B"); either one clears the other. Allowed while open: the cursor keeps
  // its current row.
  const std::string& IndexName() const { return FIndexName; }
  void SetIndexName(const std::string& indexName);
  const std::string& IndexFieldNames() const { return FIndexFieldNames; }
  void SetIndexFieldNames(const std::string& fieldNames);
  int IndexFieldCount() const;
  TField& IndexFields(int i) const;
  std::vector<std::string> GetIndexNames();

  // Definitions: read from the database at open (or by the Update calls), or
  // set by the caller before CreateTable.
  TIndexDefs& IndexDefs() { return FIndexDefs; }
  void UpdateIndexDefs();
  void UpdateFieldDefs();
  void SetFieldDefs(TFieldDefs defs) { TDataSet::SetFieldDefs(std::move(defs)); }
  void CreateTable();   // from FieldDefs() and IndexDefs()
  void DeleteTable();
  void EmptyTable();
  bool Exists() const;

  // Navigation.
  void First() override;
  void Last() override;
  void Next() override;
  void Prior() override;
  int RecordCount() override;
  int RecNo() override;
  // Goes to the recNo-th row (1-based) of the order under the range, filter
  // and master link with one seek, not by stepping; false (and no move) when
  // there is no such row. On a server it steps from the nearer end.
  bool MoveToRecNo(int recNo);
  // Re-reads the current row and forgets cached counts, so other connections'
  // commits show.
  void Refresh() override;
  // Re-reads the current row in one read and stays on it: false when it is
  // gone (or left the range), and then the record keeps the values last read
  // and the table its position, never moving to a neighbour. Whether the row
  // is still there and what it holds are one answer, so a deletion between
  // a look and a read cannot move the table to another row.
  virtual bool RefreshRecord();

  // Ranges on the current index. Start and end may name fewer fields than the
  // index (a partial key); both ends are inclusive; a null value matches null.
  void SetRange(const TValues& startValues, const TValues& endValues);
  void CancelRange();
  bool HasRange() const { return FHasRange; }
  // The range as the cursor applies it, a condition on the stored columns:
  // text beginning with " AND " (empty without a range or while closed) and
  // its "?" values in order. For scans of the same rows by other statements.
  // A statement that holds the index field the range leaves free (see
  // OrderSQL) to one value asks with freeFieldHeld: the range then only
  // tests rows and never offers SQLite another way through the index.
  void RangeCondition(std::string& text, TValues& params, bool freeFieldHeld = false) const;
  // The current order as the cursor's statements read it, for such scans: each
  // index field's column expression (with the collation its index compares
  // by) and direction, how many leading index fields the range and the master
  // link hold to one value, the first field the range leaves free (the
  // field count when none) and whether the range keeps NULL out of it, and
  // the hint after the table's name that makes
  // the embedded file walk the order's own index (' INDEXED BY "name"', ' NOT
  // INDEXED' for the rowid order; empty when no index keeps the order and on
  // a server). Empty while closed.
  struct TOrderSQL {
    std::vector<std::string> Columns;
    std::vector<bool> Descending;
    size_t FixedFields = 0;
    size_t FreeField = 0;
    bool FreeFieldNullsOut = false;
    std::string AccessPath;
  };
  TOrderSQL OrderSQL() const;

  // The fields a scan reads with each row ("A;B"; empty for all). The other
  // fields are read when first asked for, the whole row at once; a scan that
  // tests a few fields of many rows reads only those. Allowed while open.
  void SetReadFields(const std::string& fieldNames);
  const std::string& ReadFields() const { return FReadFields; }

  // Extra row condition in SQL on the table's stored columns, with its bound
  // parameters; empty to remove. Callers pass only names checked against the table.
  void SetFilterSQL(const std::string& whereText, const TValues& params = {});
  const std::string& FilterSQL() const { return FFilterSQL; }

  // Key search on the current index. FindKey needs a match of every value given
  // (a partial key names the leading fields); null matches null. FindNearest goes
  // to the first row at or after the key (Eof when none).
  bool FindKey(const TValues& keyValues);
  void FindNearest(const TValues& keyValues);
  // Finds the first row (in index order) whose fields ("A;B") hold the values.
  bool Locate(const std::string& fieldNames, const TValues& values, TLocateOptions options = 0);

  // Bookmarks.
  TBookmark GetBookmark() const;
  void GotoBookmark(const TBookmark& bookmark);   // raises DBIERR_RECDELETED when gone
  bool BookmarkValid(const TBookmark& bookmark);

  // Master-detail: the detail shows the rows whose leading index fields equal
  // the master's fields ("A;B") and follows the master as it scrolls.
  void SetMasterSource(TDataSet* master, const std::string& masterFields);
  TDataSet* MasterSource() const { return FMaster; }
  const std::string& MasterFields() const { return FMasterFields; }

  bool CanModify() const override;

  // Look-ups for the calculated fields of a page of rows, read with the page:
  // the listeners run as each statement of a page has read its rows, before
  // any of them is shown. They get the page's rows (stored fields at their
  // fields' BufferIndex) from the first one this statement read on, and the
  // file's version those rows were read at. The embedded file only; a
  // listener reads, and never moves or changes the table.
  TEventList<TTable&, const std::vector<TValues>&, size_t, uint64_t> OnPageRead;
  // The file's version the current record was read at: that of its page or
  // of its own read, the version OnPageRead gave with it; 0 when unsure (on
  // a server, after a change on this connection, or a page read at several
  // versions). Two reads at one version read the same data.
  uint64_t RecordVersion() const;

 protected:
  void InternalOpen() override;
  void InternalClose() override;
  void InternalPost(bool inserting, const TValues& oldValues, TValues& newValues) override;
  void InternalDelete(const TValues& values) override;
  void InternalEdit() override;
  void InternalInitRecord(TValues& values) override;   // a detail's link fields from the master
  TValue ReadDeferredValue(int fieldIndex) const override;
  bool AssignedOnPost(const TField& field) const override;

 private:
  friend class TTableCursor;
  // One navigation: move runs on the cursor. Landing on a row, only a jump
  // (First, Last) leaves Bof or Eof set, at the end it jumped to; finding no
  // row, a jump leaves no current record and a step (Next, Prior) marks the
  // end it ran into (and clears the other end while a row stays current).
  void Scroll(bool (TTableCursor::*move)(), bool towardStart, bool jump);
  void ApplyMasterRange();
  void MasterChanged();
  void DetachMaster();
  void RebuildWhere();
  size_t RangeFreeField(bool* nullsOut = nullptr) const;
  void KeepRowAfterReorder();
  int RowIdField() const;
  TValue ConvertKey(int fieldPos, const TValue& value) const;
  [[noreturn]] void RaiseTableError(int code, const std::string& text) const;
  [[noreturn]] void RethrowWithTable(const EDBEngineError& error) const;

  TDatabase* FDatabase = nullptr;
  std::string FTableName;
  bool FExclusive = false;
  std::string FIndexName;
  std::string FIndexFieldNames;
  TIndexDefs FIndexDefs;
  bool FHasRange = false;
  TValues FRangeStart, FRangeEnd;
  std::string FFilterSQL;
  TValues FFilterParams;
  std::string FReadFields;
  std::vector<uint8_t> ReadMask(const TFieldDefs& defs) const;
  TDataSet* FMaster = nullptr;
  std::string FMasterFields;
  int FMasterHandle = 0;
  int FMasterCloseHandle = 0;
  int FMasterFieldHandle = 0;
  int FMasterDestroyHandle = 0;
  int FMasterState = 0;   // range applied from the master: 0 none, 1 master empty, 2 values
  TValues FMasterValues;
  std::unique_ptr<TTableCursor> FCursor;
};
