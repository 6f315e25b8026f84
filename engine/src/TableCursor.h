// The cursor behind a table: pages of rows read through one index order
// (rowid last), seeks that start a page from a key, counts and row look-ups.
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
  int Field = 0;   // position among the stored fields
  bool Desc = false;
  bool NoCase = false;   // compared with the KUPPER collation
};

class TTableCursor final : public TPageHolder {
 public:
  TTableCursor(TTable& table, TSqlConnection& connection, std::string storedName, const TFieldDefs& defs);
  ~TTableCursor();
  TTableCursor(const TTableCursor&) = delete;
  TTableCursor& operator=(const TTableCursor&) = delete;

  const std::string& StoredName() const { return FStoredName; }
  TSqlConnection& Connection() const { return FConnection; }

  // On a database server rows have no rowid: a row is named by its primary
  // key (these stored fields), the order ends in the key fields it lacks, and
  // the cursor hands the table a number for each key it has met, which stands
  // for the row as a rowid does on the embedded file. Call before SetOrder.
  void SetServerKey(std::vector<int> keyFields);
  bool Server() const { return FServer; }
  const std::vector<int>& KeyFields() const { return FKeyFields; }
  // The key values of a row number met on a server.
  const TValues& KeyOfRow(int64_t rowId) const;
  // The number of the row with these stored values (a server: by its key).
  int64_t RowIdOf(const TValues& storedValues);
  // The condition naming one row, and its values bound from index on;
  // returns the next index.
  std::string RowCondition() const;
  int BindRow(TSqlStatement& statement, int index, int64_t rowId) const;

  // The order; changing it forgets the page and the statement texts.
  void SetOrder(std::vector<TOrderColumn> order);
  const std::vector<TOrderColumn>& Order() const { return FOrder; }
  // The stored fields pages read (one flag per field; empty for all). The
  // others, and blobs, are read when asked for; order fields always come.
  void SetReadFields(std::vector<uint8_t> readMask);
  // Extra row condition: text starting with " AND " (or empty) and its
  // parameters. fixedValues are the values it holds the leading order
  // columns to (a range or a master link): from a key that has them no row
  // lies after or before in those columns, so no statement looks there.
  void SetWhere(std::string text, TValues params, TValues fixedValues = {});
  const std::string& WhereText() const { return FWhereText; }
  const TValues& FixedValues() const { return FFixedValues; }
  // The condition for statements that hold order column freeColumn (and
  // those before it) to one value: the same rows, with the range's plain
  // bounds on that column left out. nullsOut: the condition keeps NULL out
  // of that column, so no statement looks for it there. Call after SetWhere.
  void SetHeldWhere(size_t freeColumn, bool nullsOut, std::string text, TValues params);
  // How a statement that reads rows in the order tells the embedded file to
  // walk the order's own index: ' INDEXED BY "name"', ' NOT INDEXED' for the
  // rowid order (an INTEGER PRIMARY KEY included), empty when no index keeps
  // the order and on a server. Whatever the data's statistics say, a page
  // then reads its rows in order and never sorts what the condition selects.
  const std::string& AccessPath() const;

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
  // Reads the whole row by rowid into values without moving; false when gone.
  bool ReadRow(int64_t rowId, TValues& values);
  bool RowExists(int64_t rowId);
  // The n-th row (1-based) of the order under the condition, sought with one
  // statement; its record number is then known. False when there is no such
  // row, or on a server (whose row limits differ): the caller steps.
  bool SeekRecNo(int64_t recNo);
  // First row in order matching the statement's extra condition.
  bool LoadFirstWhere(const std::string& condition, const TValues& params);
  // One stored field of a row (a blob left out of its page); null when the
  // row is gone.
  TValue ReadField(int64_t rowId, int field);

  bool HasCurrent() const { return FHasCurrent; }
  // Whether the current row's values are as stored now: nothing was committed
  // to the file since they were read.
  bool RowIsCurrent();
  // Whether the current row is surely still stored as read, told without a
  // statement: no connection has committed to the file since its page was
  // read. False when that cannot be told so (then ask the file).
  bool RowSurelyCurrent() const;
  // The current row was just written as the table's buffer holds it (an
  // update of the embedded file): until this connection writes the table
  // again or rolls back, the row is as stored at the version the commit of
  // the write made.
  void RowWritten();
  // Whether the current row is as its last write left it and nobody has
  // committed since (a read, as RowIsCurrent): a save's stored row needs no
  // read to be shown.
  bool RowAsWritten();
  // The file's version the current row was read at; 0 when unsure.
  uint64_t RowVersion() const { return FRowVersion; }
  // The current row, kept through a page drop, is still as read at version.
  void KeepRowVersion(uint64_t version) { FRowVersion = version; }
  int64_t CurrentRowId() const { return FCurRowId; }
  // The current row's key in the order, taken from the buffer when first asked.
  const TValues& CurrentKey();
  // Takes the key and rowid of a row the table now shows (after a post).
  void SetCurrent(const TValues& storedValues, int64_t rowId);
  void ClearCurrent() {
    DropPage();
    FHasCurrent = false;
  }
  TValues KeyOf(const TValues& storedValues) const;

  // Rows in the order and condition. Cached until this connection writes the
  // table, another connection commits, or DropCount.
  int64_t Count();
  void DropCount() { FCountValid = false; }
  // 1-based position of the current row: kept while stepping, counted after a
  // jump; 0 without a current row.
  int64_t RecNo();

  // Forgets the page: the next move reads afresh from the current row.
  void DropPage() override;
  // The table wrote values into its buffer (a value read when asked for, an
  // edit, a post): the fields pages leave out may hold values now.
  void BufferWritten() { FLeftOutEmpty = false; }

  const std::string& QuotedTable() const { return FQuotedTable; }
  // "UPDATE ... SET <the changed fields> WHERE rowid = ? AND <the row's digest> = ?",
  // made once for each set of changed fields. On a server the row is named by
  // its key alone: the post checks it beforehand (LockRow, ChangedSince).
  const std::string& UpdateSql(const std::vector<uint8_t>& changed);
  // Binds an update's values from index on: the changed new values, the row,
  // and (the embedded file) the digest of the old values.
  void BindUpdate(TSqlStatement& statement, const std::vector<uint8_t>& changed, const TValues& newValues,
                  int64_t rowId, const TValues& oldValues) const;
  // A server's optimistic check, inside the post's transaction. LockRow takes
  // the row's write lock, so no other program changes it until the
  // transaction ends; false when the row is gone. ChangedSince then reads the
  // row and compares it with the values the edit read, as the engine holds
  // them (SameStoredValue), so an untouched row always passes whatever form
  // the server keeps its values in: -1 when every value is as read, else the
  // first field that differs (-2 when the row is gone).
  bool LockRow(int64_t rowId);
  int ChangedSince(int64_t rowId, const TValues& oldValues);
  bool SameStoredValue(size_t field, const TValue& a, const TValue& b) const;

 private:
  // The version of rows just read at the file's version: none inside a
  // transaction, whose rollback takes their changes back without a new one.
  uint64_t VersionOfRowsRead(uint64_t version) const { return FConnection.InTransaction() ? 0 : version; }
  void FindAccessPath(const TDatabase::TTableDefinition& definition) const;
  enum TVariant { vFull, vEq, vGreater, vLess, vNotNull, vIsNull };
  // One plain indexed range of a chain: its statement's shape and values.
  struct TSegment {
    uint64_t Code = 0;
    TValues Params;
  };
  // Rows read ahead in one direction: Rows[i] holds the stored values, with
  // the deferred (not yet read) blob fields named in Deferred[i]. A narrow
  // page holds the read fields alone, as cells (in FReadColumns order, one
  // run of them a row) whose texts lie in one store.
  struct TPage {
    int Dir = 0;            // 1 forward, -1 backward, 0 no page
    uint64_t Version = 0;   // the file's version its rows were read at; 0 when unsure
    TSqlConnection::TFileMark Mark;   // the file's mark taken before its rows were read
    std::vector<int64_t> RowIds;      // one a row, on every page
    std::vector<TValues> Rows;        // empty on a narrow page
    std::vector<TSqlCell> Cells;      // a narrow page's rows
    std::vector<char> Store;          // their texts and bytes
    std::vector<std::vector<int>> Deferred;   // one a row (none on a narrow page without a blob)
    size_t Pos = 0;
    bool Narrow = false;
    size_t Count() const { return RowIds.size(); }
  };

  static uint64_t SegmentCode(int dir, TVariant variant, int level, uint64_t nullMask, bool count);
  const std::string& SegmentSql(uint64_t code);
  // The cached statement of a segment, looked up once while the connection's
  // cache keeps it.
  TSqlStatement& SegmentStatement(uint64_t code);
  std::string ColumnExpr(int column) const;
  std::string ParamExpr(int column) const;
  // The current position: the key in the order, then the rowid or the key
  // fields that end the order on a server.
  TValues Position(const TValues& key, int64_t rowId) const;
  std::string OrderBy(int dir) const;
  void BuildChain(int dir, const TValues& key, bool inclusive, std::vector<TSegment>& out);
  void BindSegment(TSqlStatement& statement, const TSegment& segment) const;
  // Reads up to limit rows of the chain into page; the index of the segment
  // that gave the first row goes to firstSegment. Returns the rows read.
  size_t Fetch(int dir, const std::vector<TSegment>& chain, size_t limit, TPage& page, size_t* firstSegment);
  void ReadPageRow(TSqlStatement& statement, TPage& page);
  // Starts a new page from a chain and loads its first row.
  bool StartPage(int dir, const std::vector<TSegment>& chain, size_t limit);
  void LoadPageRow(size_t pos);
  void LoadFrom(TSqlStatement& statement);   // a single row outside any page
  void FillBuffer(int64_t rowId, TValues& values, const std::vector<int>& deferred);
  void ReadNarrowRow(TSqlStatement& statement, TPage& page);
  void FillBufferNarrow(size_t pos);
  void FinishLoad(int64_t rowId, const std::vector<int>& deferred);
  bool Step(int dir);
  void ClearStatements();
  void UpdateSelect();
  int64_t CountBefore();

  TTable& FTable;
  TSqlConnection& FConnection;
  std::string FStoredName;
  std::string FQuotedTable;
  const TFieldDefs FDefs;
  size_t FStoredCount = 0;
  std::string FSelectColumns;         // "rowid, c1, typeof(c2), ..." as pages read them
  std::string FFullColumns;           // "rowid, c1, c2, ..." every value
  std::vector<uint8_t> FDeferrable;   // per stored field: a blob, read only when asked
  // Per stored field, what pages read of it.
  enum TColumnRead : uint8_t { crValue, crTypeOnly, crLeftOut };
  std::vector<uint8_t> FColumnRead;
  bool FReadColumnsAll = false;   // every stored field comes as its value
  std::vector<uint8_t> FReadMask;       // empty: every field
  std::vector<int> FLeftOut;            // the fields every page leaves out
  std::vector<uint8_t> FLeftOutFlags;   // the same, a flag per stored field
  std::vector<int> FReadColumns;        // the fields pages read a value or a type of
  std::vector<size_t> FTypeOnlyReads;   // the places in FReadColumns of those read as a type
  std::vector<TOrderColumn> FOrder;
  std::string FWhereText;
  TValues FWhereParams;
  TValues FFixedValues;
  size_t FFreeColumn = SIZE_MAX;   // no statement takes the held condition
  bool FFreeNullsOut = false;
  std::string FHeldWhereText;
  TValues FHeldWhereParams;
  bool HoldsFreeColumn(uint64_t code) const;
  mutable std::string FAccessPath;   // found when first asked for
  mutable bool FAccessPathKnown = false;
  // Whether the order's last field is the table's one integer primary key
  // field (so the order's values name one row); found when first asked for.
  bool OrderEndsInIntegerKey() const;
  mutable bool FEndsInIntegerKey = false;
  mutable bool FEndsInIntegerKeyKnown = false;

  std::unordered_map<uint64_t, std::string> FSqlTexts;
  std::unordered_map<std::string, std::string> FUpdateTexts;   // by changed-field mask

  // The server form.
  bool FServer = false;
  bool FNullsLast = false;        // the server sorts NULL after other values unless told
  std::vector<int> FKeyFields;    // the primary key's stored fields
  std::vector<int> FTailFields;   // the key fields the order lacks, which end it
  std::unordered_map<std::string, int64_t> FRowOfKey;
  std::vector<TValues> FKeyOfRow;   // row number - 1 gives the key
  std::unordered_map<uint64_t, TSqlStatement*> FStatements;
  uint64_t FStatementsEvictions = 0;
  TPage FPage;
  std::vector<TValues> FSpareRows;         // rows of pages gone, for the next pages
  TPage FSpareNarrow;   // the cells and store of a narrow page gone, for the next
  // The buffer's fields that pages leave out are empty: a narrow row was
  // loaded last and the table has written nothing since.
  bool FLeftOutEmpty = false;
  // The page row whose values are in the table's buffer (they were swapped
  // there, not copied); npos when none (a narrow page's values are copied).
  size_t FLent = std::string::npos;
  size_t FFetchSize = 0;

  bool FHasCurrent = false;
  int64_t FCurRowId = 0;
  TValues FCurKey;
  bool FKeyPending = false;   // FCurKey is still to be taken from the buffer
  int64_t FRecNo = 0;         // 0 while unknown
  uint64_t FRowVersion = 0;   // the file's version the current row was read at; 0 when unsure
  TSqlConnection::TFileMark FRowMark;   // the mark of its page; invalid when none
  // The current row as its last write left it (RowWritten): the table's write
  // stamp and the connection's commits then, and the version the write's
  // commit made once known.
  bool FWritten = false;
  uint64_t FWrittenStamp = 0;
  uint64_t FWrittenCommits = 0;
  uint64_t FWrittenVersion = 0;

  bool FCountValid = false;
  int64_t FCount = 0;
  int64_t FCountVersion = 0;
  uint64_t FCountStamp = 0;
};
