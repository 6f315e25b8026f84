// The filtered table: an engine table that adds, on the client side, sorts on
// any fields and filter conditions, a range on the current index given as
// lines field=start=end, and a cached record count.
//
// Three ways to navigate
//   - SortOrFilter off, or on with neither sorts nor conditions: the engine's
//     own cursor in its index order, under the range. Opening shows the first
//     page at once; nothing reads the whole table.
//   - SortOrFilter on with sorts or conditions: a scan builds the result list,
//     one entry (sort key and primary key) for each record that passes the
//     conditions, sorted by the sort fields; First, Next, Prior, Last, MoveBy,
//     SetRecNo and RecNo then work on that list and put the table's own
//     cursor on the entry's record. A record another user deleted leaves the
//     list when navigation reaches it.
//   - Query mode (UseQuery on, SortOrFilter off; meant for SQL servers): the
//     position is an id value, QueryRecNo; the grid loads pages of records by
//     their ids through the browse query (LoadBrowsePage). A move also puts
//     the table on the record at the position (the first at or after it
//     going forward, the last at or before it going back), so the table can
//     be walked as a dataset: First then Next up to Eof meets every record
//     of the range once, in id order. With SortOrFilter on, the pages follow
//     the result list instead.
//
// The scan
//   On an SQL server the scan is one filter query (BuildFilterQuery): the
//   needed fields of the records that pass the range and the conditions the
//   server can test, with the conditions tested again on each record.
//   On the embedded database it reads the table page by page in primary-key order, one statement per
//   page and none open between pages, fetching only the primary key, the id
//   field, the sort fields and the fields the conditions test (a memo or a
//   blob only when a condition tests it). The range and the conditions SQL
//   can test are part of each page's WHERE (values bound); where SQL cannot
//   test every condition, Match tests again every record that comes back
//   (and only then are the tested fields read). Each page's rows are read
//   forward once, none held: straight from the statement's columns
//   (TQuery::ForEachRow) when no sort key or test needs a record, else
//   through a forward-only query (TQuery::SetUniDirectional). A filter that
//   holds a field to one whole value may walk an index led by that field
//   instead, when the planner's statistics (or, without them, a count on
//   the index) say the value's records are few. Because pages follow the primary key, a
//   record another user changes while the scan runs is listed once, whatever
//   sort or index field changed. Sort fields or conditions on calculated
//   fields, or on fields with their own display text, make the scan load each
//   selected record whole into the table so those fields are computed.
//
// Sort keys compare typed values: integers of any size, floats, currency and
// BCD by their numeric value with their sign, dates and times by their
// value, texts in full (not cut at the display width) without regard to case
// through the locale's collation (a sort key made once per entry); a null
// value (and an empty text) sorts first. A smallint sorts as a flag: non-zero values first. Text
// fields named in DateFields whose text begins with a digit sort by the date
// they hold, before the texts that hold none. A sort field marked descending
// takes the reverse of that order (nulls last). Equal keys keep the order of
// IDField, then of the primary key, both rising. With no sorts the list
// keeps the primary-key order.
//
// The record count (CountRecords) is the engine's count under the range (the
// conditions never count); it is kept for 30 seconds on the data layer's
// clock (ShutdownNow, settable by tests) unless it is 0.
//
// The table listens to its own BeforeOpen, AfterOpen, BeforeClose and
// AfterClose (its listeners come first): never Clear those lists.
//
// Saved views (Filtrtab.cpp): a view is kept in sections of a settings text
// named from a prefix P: "P:Table" (table, database, index, switches, titles),
// "P:Fields" (field=code=label, code 1 shown, 0 hidden, 2 hidden and not
// offered), "P:Sorts" (one line a sort field, most significant first: field=
// for a rising sort, field=Descending for a falling one; a reader that takes
// only the names sorts rising), "P:Range" (field=start=end) and the two condition
// sections. A view names a table, so what it says is checked before use: only
// the dictionary's tables and the crosstab's result tables ("Xtb...") are
// taken, only the program's own databases (by alias, never a path), only
// indexes and fields the table has, only range values that fit their field.
// What fails a check is dropped, and said in ViewWarnings; loading never
// writes to the settings.
//
// The data fields of a table are made anew at each open, so their display
// attributes (label, visibility, not-offered bit, width, order) are kept when
// the table closes, and a layout loaded while it is closed waits there: the
// next open of the same table gives them to the fields.
//
// A table is used by one thread at a time.
#pragma once

#include "data/Filters.h"
#include "data/StringList.h"
#include "engine/Query.h"
#include "engine/Table.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

class TFilterTable;
class TIniMemo;

// A query over the records of a filtered table: the scan's filter query and
// the browse query of query mode.
class TFilterQuery : public TQuery {
 public:
  explicit TFilterQuery(TFilterTable* table);
  TFilterTable* Table() const { return FTable; }

 private:
  TFilterTable* FTable;
};

// Query mode's services of the application, empty unless start-up installs
// them: the stored fields that calculated fields of the table need, added to
// the list of a query (browsing: the browse query, which also shows the
// grid's flag and date columns; else the filter query); and the calculated
// fields and display handlers of a table, put on a query made for it before
// it opens.
using TFiltFieldListHook = std::function<void(TFilterTable& table, TStringList& fieldNames, bool browsing)>;
using TQueryOpenProc = std::function<void(const std::string& tableName, TQuery& query)>;
extern TFiltFieldListHook FiltFieldListHook;
extern TQueryOpenProc QueryOpenProc;

// A view that cannot be saved or read: "Null ini file pointer.", "Unable to
// save table: ..." or "Unable to read table information: ...". Cause() holds
// the error behind it.
class EFilterTableError : public std::runtime_error {
 public:
  explicit EFilterTableError(const std::string& message, std::string cause = std::string())
      : std::runtime_error(message), FCause(std::move(cause)) {}
  const std::string& Cause() const { return FCause; }

 private:
  std::string FCause;
};

// The parts of a view a table neither loads nor saves.
enum TFiltSortIniOption : unsigned {
  excludeFilters = 1,
  excludeFields = 2,
  excludeSorts = 4,
  excludeRanges = 8,
  excludeTitle = 16,
};
using TFiltSortIniOptions = unsigned;

// The display attributes of one field, also while its table is closed.
struct TFieldAttributes {
  std::string Name;
  TFieldType DataType = ftUnknown;
  std::string Label;   // the display label
  bool Visible = true;
  int Tag = 0;     // only tgNotOffered is kept and given back
  int Width = 0;   // the display width
};

// The range lines of a view as they are saved or read; the handler may change them.
using TRangeEvent = TEventList<TFilterTable&, TStringList&>;

// Name hooks of saved views, empty unless start-up installs the dictionary's
// name conversions: the table after its table name, database and type are
// read; the index name read; the sort names read; the lines read from the
// fields and range sections.
using TFiltTableNameHook = std::function<void(TFilterTable& table)>;
using TFiltIndexNameHook = std::function<void(TFilterTable& table, std::string& indexName)>;
using TFiltNamesHook = std::function<void(TStringList& names)>;
extern TFiltTableNameHook FiltTableNameHook;
extern TFiltIndexNameHook FiltIndexNameHook;
extern TFiltNamesHook FiltSortNamesHook;
extern TFiltNamesHook FiltListNamesHook;
// Start-up installs the dictionary's name conversions as the name hooks of
// saved views and conditions, before any view is read: a view's table gets
// the program's main database, and index, sort, field and range names (and
// the conditions' field names) their converted forms.
void InstallViewNameHooks();

// The label made from a field name: one leading and one trailing "_" dropped,
// words split at "_" and blanks, each capitalised, joined by one blank;
// "Desc" gives "Description" and "Mi" gives "MI" (_Due_Date gives Due Date).
std::string FieldNameToLabel(const std::string& name);
// FieldNameToLabel of the field's display label.
std::string DefaultFieldLabel(const TField& field);
// Gives every field its default label, with the dataset's controls disabled
// meanwhile. A closed filtered table's kept attributes get them too.
void ApplyFieldLabels(TDataSet& dataSet);
// For each field of the source the target also has (by name): the display
// label, and with withPosition also the position, visibility and display
// width. A closed filtered table takes them for its next open.
void CopyFieldLayout(TDataSet& target, TDataSet& source, bool withPosition);
// Whether a table name may come from a saved view: a table of the data
// dictionary, or a crosstab result table ("Xtb" and letters, digits or "_").
bool IsViewTableName(const std::string& tableName);

// Field Tag bits the filtered table and its views use.
enum : int {
  tgSortField = 1,         // the field is a sort field
  tgFilterField = 2,       // a condition tests the field
  tgCrosstabField = 4,     // the crosstab builds on the field
  tgNoneIsNotZero = 8,     // a person typed the number: a change between none and 0 counts
  tgNotOffered = 0x8000,   // hidden and not offered for display
};

// Whether any of the sort, condition and crosstab bits is set.
bool IsMarkedField(const TField& field);

// The title of a view: SetTitle makes the text its one title line; GetTitle
// gives the first line, empty for a null table or one without lines.
void SetTitle(TFilterTable* table, const std::string& text);
std::string GetTitle(const TFilterTable* table);

// The record number of a dataset: for a filtered table that navigates its
// result list the entry's number there (1 on the first entry, Bof or not),
// else the dataset's own RecNo.
int DataSetRecNo(TDataSet& dataSet);

using TFilterTableEvent = TEventList<TFilterTable&>;

// A place in a filtered table to come back to.
struct TFilterBookMarkRec {
  TBookmark Bookmark;       // the engine's bookmark of the record
  int SortIndex = -1;       // the position in the result list at the time
  int64_t QueryRecNo = 0;   // the browse position of query mode
  TValues KeyValues;        // the record's primary-key values
};

// Asked between records of a scan: true when the program is ending. The scan
// then stops with an engine error (DBIERR_ABORTED) and its clean-up runs.
// Programs install their own test; empty means never.
extern std::function<bool()> ScanTerminatingHook;

// A scan's result list kept apart from its table (TFilterTable::KeepScan):
// the list itself (shared, not copied: a table that changes a shared list
// changes a copy of its own), the change number it is current to and the
// changes still awaited below it. Another open table of the same view takes
// it (TakeScan) instead of scanning, then brings it up to date through the
// change poll. Never changed once made; any thread may hold it.
class TKeptScan {
 public:
  size_t Count() const { return FCount; }
  int64_t LastChange() const { return FLastChange; }

 private:
  friend class TFilterTable;
  std::shared_ptr<void> FEntries;   // the list's entries
  size_t FCount = 0;
  int64_t FLastChange = 0;
  std::map<int64_t, TDateTime> FGaps;
  TDateTime FScanTime = 0;
  int FScanTotal = 0;
  std::string FTableName;
  std::string FKeyNames;
};

class TFilterTable : public TTable {
 public:
  explicit TFilterTable(TDatabase* database = nullptr);
  ~TFilterTable() override;

  // ---- The view ----
  // Navigate the result list of the last scan. Setting True on an open table
  // scans (again); False returns to the engine's cursor.
  bool SortOrFilter() const { return FSortOrFilter; }
  void SetSortOrFilter(bool value);
  // Sort field names, most significant first.
  TStringList& Sorts() { return FSorts; }
  // The direction of a sort field: a field marked descending sorts from its
  // highest value to its lowest, any other from the lowest (the default). A
  // mark belongs to its field while the field is among the sorts: RemoveSort
  // and ClearSorts take it away with the field, and a field taken out of
  // Sorts() directly loses it at the next SetSortOrFilter, scan or save. The
  // result list follows a change at the next scan.
  bool SortDescending(const std::string& fieldName) const;
  void SetSortDescending(const std::string& fieldName, bool descending);
  // Empties the sorts with their directions.
  void ClearSorts();
  // Text fields whose texts are dates.
  TStringList& DateFields() { return FDateFields; }
  TStringList& TitleLines() { return FTitleLines; }
  const TStringList& TitleLines() const { return FTitleLines; }
  // The conditions, bound to the table.
  TFilterList& FilterList() { return FFilterList; }
  const TFilterList& FilterList() const { return FFilterList; }
  // Whether the field (case aside) is among the sorts, and its removal from
  // them (the result list stays until the next scan).
  bool FieldIsSorted(const std::string& fieldName) const;
  void RemoveSort(const std::string& fieldName);
  // Whether a condition tests the field (case aside), and the removal of its
  // condition (TFilterList::RemoveField).
  bool FieldHasFilter(const std::string& fieldName) const;
  void RemoveFilter(const std::string& fieldName);
  // The field that breaks ties of equal sort keys; empty means the first field.
  const std::string& IDFieldName() const { return FIDFieldName; }
  void SetIDFieldName(const std::string& name) { FIDFieldName = name; }
  TField* IDField() const;
  const std::string& ErrorMessage() const { return FErrorMessage; }
  // The window the table belongs to, as the application knows it: a key the
  // table only keeps (never reads) for the application's hooks, which find
  // that window's work-request utilities through it, also for the queries
  // made for the table (TFilterQuery::Table). Null: no window named.
  const void* Owner() const { return FOwner; }
  void SetOwner(const void* owner) { FOwner = owner; }
  // ---- Query mode ----
  // Browse through the query window: True creates the browse query, False
  // frees it. Meant for SQL servers, where it also works with the embedded
  // database.
  bool UseQuery() const { return FUseQuery; }
  void SetUseQuery(bool value);
  // Query mode navigates: UseQuery on and SortOrFilter off.
  bool NavigatesQuery() const;
  // The browse position of query mode: an id value, 0 before the first.
  int64_t QueryRecNo() const { return FQueryRecNo; }
  // Sets the browse position alone (the record stays where it was).
  void SetQueryRecNo(int64_t value) {
    FQueryRecNo = value < 0 ? 0 : value;
    FQueryPlaced = false;
  }
  // The browse query while UseQuery is on, else null.
  TFilterQuery* BrowseQuery() const { return FBrowseQuery.get(); }
  // The ids of the browse query's page in result-list order; empty when the
  // page follows the id order.
  const std::vector<int64_t>& PageIDs() const { return FPageIDs; }
  // The WHERE text of the master link and of the range on the current
  // index's fields (values in their SQL form); empty when neither applies.
  void RangeSQLWhere(std::string& text);
  // The count query (also the highest-id and work query), closed and
  // emptied for its next text.
  TQuery& CountQuery();
  void PrepareCountQuery();
  // The highest id within the range; 0 for none.
  int64_t MaxID();
  // Gives the filter query its SQL: the first field, the id, the sort
  // fields, the primary key and the fields of the conditions (stored fields
  // only; calculated ones through FiltFieldListHook), the range, the extra
  // condition and the conditions the server can test. Installs calculated
  // fields through QueryOpenProc; true when a calculated field is needed.
  bool BuildFilterQuery(TFilterQuery& query, const std::string& extra);
  // "Select <fields> from <table>", the MSSQL index hint, then " WHERE "
  // and the range and the conditions the server can test: the records of
  // the view as one query on an SQL server (the conditions the server cannot
  // test are the caller's to test on each row). Only names of the table's
  // stored fields are taken; raises for any other.
  std::string SelectSQL(const std::vector<std::string>& fieldNames);
  // Fills the browse query with at most count records after (forward) or
  // before the browse position, or around Pos on the result list; the
  // position moves to the last record taken. No records: the browse query
  // stays closed. A table with calculated fields has them computed on the
  // page too (QueryOpenProc). Raises "Browse Query Active: " 1 or 0 when it
  // cannot open.
  void LoadBrowsePage(int count, bool forward);
  // The browse query for one record by its id ("... where <first field> =
  // :ID"), and its opening with an id.
  void PrepareRecordQuery();
  void OpenRecordQuery(const std::string& idText);

  // ---- Changes by other users ----
  // The table of change numbers (the client uses the change history) and its
  // change-number field; the change table's first field is the changed
  // record's id. Each scan first reads the highest change number
  // (LastChange).
  //
  // A change number is given out when a change is written, not when it
  // commits: a change can become visible after a higher number was already
  // read. So the table remembers the numbers it skipped (the gaps below the
  // highest number seen, at most ChangeGapLimit of them, for ChangeGapDays
  // on the data clock) and each poll reads them again beside the newer
  // changes; a gap that fills is reported then. The highest number read at
  // the start (a poll with number 0, or a scan) notes the gaps of the
  // ChangeGapLimit numbers behind it the same way.
  static constexpr int ChangeGapLimit = 1000;
  static constexpr double ChangeGapDays = 10.0 / 1440.0;
  // Collects the ids of the records changed after the change number (each
  // once, added to ids unless there) and advances the number to the highest
  // change read. Number 0 sets it to the highest change number (-1 when
  // there are no changes yet, so that the first one counts) and collects
  // nothing. Does nothing while a scan runs, while the table is closed or
  // without a change table.
  void GetChangedIDs(std::vector<int64_t>& ids, int64_t& changeNumber);
  // Brings the result list up to date with those records: each id's entries
  // leave the list and the record, read again, comes back in its sorted place
  // when it still passes the range and the conditions. True when the list
  // changed; without a result list the table is refreshed (errors ignored)
  // and the result is true. When a record cannot be read again the table
  // scans again rather than lose the record's entry; should that scan fail
  // too the list stays as it was. The current record stays current when it
  // is still listed. While the record is edited nothing is applied (false).
  bool ApplyChangedIDs(const std::vector<int64_t>& ids);
  // The change numbers still awaited below the highest one seen.
  std::vector<int64_t> ChangeGaps() const;
  TTable* ChangeTable() const { return FChangeTable; }
  void SetChangeTable(TTable* table) { FChangeTable = table; }
  const std::string& ChangeFieldName() const { return FChangeFieldName; }
  void SetChangeFieldName(const std::string& name) { FChangeFieldName = name; }
  int64_t LastChange() const { return FLastChange; }
  // The highest change number the table's user has taken into account (the
  // same number as LastChange); the work-request window writes it after its
  // own save and when it reloads, so that its own change is not read again.
  int64_t LastChangeID() const { return FLastChange; }
  void SetLastChangeID(int64_t value) { FLastChange = value; }
  // A mark that rows of the work request were posted or deleted since the
  // work-request window last looked: set by the work-request data module
  // and by the window after a deletion, read and cleared by the window.
  bool RecordsChanged = false;
  // Set by windows when they apply changes; the grid compares it with the
  // time it loaded its rows.
  TDateTime ChangeTime() const { return FChangeTime; }
  void SetChangeTime(TDateTime value) { FChangeTime = value; }

  // ---- Copies of another table's definition ----
  // Closes this table and takes the source's definition: database, table
  // name, master fields, index name (else its index fields), its stored field
  // definitions and its calculated fields with their display attributes (for
  // the next open); not exclusive, read-only. From a filtered table also its
  // table type, sorts with their directions, translations, conditions
  // (copies), range lines and RangeActive, SortOrFilter and titles; from any
  // other table no sorts, conditions or range. The copy stays closed. Event
  // handlers are not copied. The lookup-table link goes with the copy (from
  // any other table the copy has none).
  void AssignTable(TDataSet& source);
  // Takes the field definitions of the table (read from the database when it
  // has none) and a calculated field for each of its calculated fields this
  // table lacks. Needs this table closed.
  void CreateFieldsOf(TTable& table);

  // ---- Lookup-table link ----
  // The lookup table (the name of its table cache, lower case) whose rows
  // this table shows; empty for none. A user-defined lookup table lives with
  // the others in one shared table, so the table name alone cannot tell
  // whose rules, captions and key these rows take; the link does
  // (TVeskLookupCache::BindDataSet sets it, DataSetTableName reads it).
  const std::string& TableCacheName() const { return FTableCacheName; }
  void SetTableCacheName(const std::string& name);
  // The rows are those of a lookup table kept in a table it shares with
  // others (the link names another table than the one read): the first
  // field holds the owning table's name and the key is the second.
  bool SharesLookupTable() const;

  // ---- Translations ----
  // Integer codes shown as texts: lines field=text of 0, text of 1, ... with
  // the texts separated by line breaks. At every opening each field that has
  // a line shows, left-aligned, the text of its value (an empty text for a
  // code without one; a null stays empty). Lines on fields the table lacks
  // are passed over.
  TStringList& Translations() { return FTranslations; }
  const TStringList& Translations() const { return FTranslations; }
  void ApplyTranslations();

  // ---- Pre-edit values ----
  // The record's values from before an edit (name=text lines), for the
  // conditions' Changed tests. Switching them on creates the list and binds
  // it to the conditions; off frees it.
  bool UseOrigValues() const { return FOrigValues != nullptr; }
  void SetUseOrigValues(bool value);
  // The list while UseOrigValues is on (windows may fill it themselves), else
  // null.
  TStringList* OrigValues() const { return FOrigValues.get(); }
  // Empties the list and stores name=value for each field of the current
  // record: texts, numbers, Booleans and memos as their text; dates, times
  // and date-times as the text of their day serial (empty for 0); other
  // types not at all. Does nothing while UseOrigValues is off.
  void SaveOrigValues();
  void ClearOrigValues();

  // ---- View changed ----
  // Five flags a window sets when it changes the view (the grid's header
  // click sets flag 0) and clears after saving. IsModified: any is set;
  // SetModified sets or clears all five.
  static constexpr int ViewChangedFlagCount = 5;
  bool ViewChanged(int flag) const;
  void SetViewChanged(int flag, bool value);
  bool IsModified() const;
  void SetModified(bool value);

  // ---- Opening, dormant ----
  // The table was opened since it was last closed.
  bool HasOpened() const { return FHasOpened; }
  // Dormant: the engine cursor is closed while the view and its result list
  // stay; waking reopens it and reapplies the range without scanning.
  // Ignored until the table has been opened.
  bool Dormant() const { return FDormant; }
  void SetDormant(bool value);

  // ---- Range ----
  // The range lines (field=start=end) on the current index's fields. The
  // key runs over the index fields up to the last one that has a line; an
  // index field before it without a line takes 0 (integer, smallint, BCD)
  // or null. Both ends are inclusive. A line naming a field the table lacks
  // raises "Invalid Field Name: " and the name; a start or end that does not
  // fit its field raises the engine's format error.
  // Changing it leaves the result list as it is until the next scan
  // (ReapplyView does both).
  bool RangeActive() const { return FRangeActive; }
  void SetRangeActive(bool value);
  const TStringList& RangeLines() const { return FRangeLines; }
  // Replaces the range lines by a copy of the list, or empties them for null.
  void SetRangeLines(const TStringList* lines);

  // ---- Scanning ----
  // Builds the result list. A scan asked for while one of this table runs is
  // dropped (traced as "Collision").
  virtual void Scan();
  // The result list as it stands, kept apart from the table (null while the
  // table navigates no scanned list). The caller answers for the view: only
  // a table with the same database, table, index, range, sorts, conditions
  // and translations may take it.
  std::shared_ptr<const TKeptScan> KeepScan() const;
  // Navigates a kept list as if it had scanned (on its first entry), with
  // the kept change number and gaps, so that the next change poll brings it
  // up to date. False, the table untouched, when it is closed, dormant or
  // scanning, or when the list is of another table or primary key.
  bool TakeScan(const TKeptScan& kept);
  // Refreshes, and scans when sorts or conditions exist and either no scan
  // ran since opening or SortOrFilter is off; true when it scanned.
  bool EnsureScanned();
  // Whether opening the table scans its view when SortOrFilter is set (the
  // default). Off, the table opens on the engine's cursor with SortOrFilter
  // still set, and the view's scan waits for EnsureScanned (or a scan asked
  // for): for a caller that needs only the fields.
  bool ScanAtOpen() const { return FScanAtOpen; }
  void SetScanAtOpen(bool value) { FScanAtOpen = value; }
  // On an open table: refresh, RangeActive := range lines exist,
  // SortOrFilter := sorts or conditions exist.
  void ReapplyView();
  void ClearSortList();
  // Set during a scan; while set, First and Next also drive the progress
  // events (a caller may set it around a counted walk of its own).
  bool Scanning() const { return FScanning; }
  void SetScanning(bool value) { FScanning = value; }
  // Records read by the running scan or counted walk, and the count the scan
  // expects (the record count under the range).
  int ScanCount() const { return FScanCount; }
  int ScanTotal() const { return FScanTotal; }
  // When the last scan finished (a day serial of the data clock); 0 when none
  // ran since opening.
  TDateTime ScanTime() const { return FScanTime; }
  // Records fetched by one statement of the scan (default 1000).
  int ScanPageSize() const { return FScanPageSize; }
  void SetScanPageSize(int rows) { FScanPageSize = rows < 1 ? 1 : rows; }
  // The statement of the last scan's pages (also traced as "Filter Query"),
  // and how many pages it read; empty and 0 when no table walk ran.
  const std::string& ScanSQL() const { return FScanSQL; }
  int ScanPages() const { return FScanPages; }

  // Progress of a scan or a counted walk, and the events around a scan.
  // While a scan runs the table's controls are disabled.
  TFilterTableEvent OnPercentStart, OnPercentChange, OnPercentStop;
  TFilterTableEvent BeforeScan, AfterScan;
  TFilterTableEvent OnSortorFilter;   // a scan finished

  // ---- Navigation ----
  // On the result list while one is navigated, else the engine's own. On the
  // list, Next past the last entry sets Eof and stays on it, and Prior from
  // there comes back onto that last entry.
  void First() override;
  void Last() override;
  void Next() override;
  void Prior() override;
  int MoveBy(int distance) override;
  // The entries of the result list, else the engine's count.
  int RecordCount() override;
  // 1-based number of the current record: from the result list, else the
  // engine's cursor.
  int RecNo() override;
  // Moves to record n (1-based, clamped to the records there are).
  void SetRecNo(int recNo);
  // Moves to record n (1-based) of the view and tells whether it is there;
  // false when the view has fewer records: the table is then on its last
  // record with Eof set (on none when the view is empty). The result list
  // puts the cursor on its entry n at once. The engine's cursor, counted by
  // CountRecords, comes to a record near the end from the last record back,
  // to any other with one positioned read (a server steps from the nearer
  // end): never row by row from the first record. Not for query mode.
  bool GotoRecNo(int recNo);
  // The engine refresh, then ClearCountCache.
  void Refresh() override;
  // The engine's one-read refresh of the current row, then ClearCountCache.
  bool RefreshRecord() override;
  // The result-list count while SortOrFilter, else CountRecords.
  int RecNum();
  // Whether navigation runs on the result list.
  bool NavigatesResults() const;
  int ResultCount() const;
  // The position in the result list: -1 before the first entry (on it with
  // Bof set), up to the count (Eof). A search of the engine's cursor (Locate,
  // FindKey) that lands on a record of the list moves it there too.
  int Pos() const { return FPos; }
  // The primary-key values of entry n of the result list, and its id.
  TValues ResultKey(int index) const;
  TValue ResultId(int index) const;

  // ---- Saved views (see the unit's comment) ----
  TFiltSortIniOptions IniOptions() const { return FIniOptions; }
  void SetIniOptions(TFiltSortIniOptions options) { FIniOptions = options; }
  // The engine's table type of older views: 0 default, 1 Paradox, 2 dBase,
  // 3 ASCII. Kept and saved; the engine has one kind of table.
  int TableType() const { return FTableType; }
  void SetTableType(int tableType) { FTableType = tableType; }
  // Opens the view saved under the prefix. Mode 0 or 1: the definition and
  // the field layout, the table stays closed; 2: the definition only; 3: the
  // table is opened, then the field layout read. With a label source its
  // labels are copied. False when the view names no table that can be
  // opened (the rest of the view is read all the same; ViewWarnings says
  // why). Raises EFilterTableError "Unable to read table information: " for
  // a missing settings store or a failure; the table is then left as far as
  // the load came.
  bool LoadFromIni(TIniMemo* memo, const std::string& prefix, TDataSet* labelSource = nullptr, int mode = 1);
  // Conditions (appended), sorts, range, titles and SortOrFilter, each
  // unless excluded. SortOrFilter is set only when sorts or conditions exist.
  void LoadViewSettings(TIniMemo* memo, const std::string& prefix);
  // The fields section applied to the target (this table when null), and
  // kept for ApplyFieldLayout.
  void LoadFieldLayout(TIniMemo* memo, const std::string& prefix, TDataSet* target = nullptr);
  // Shows the fields the kept layout shows (bytes, blobs and memos only with
  // allowBlobs), puts them in its order, the primary index's fields first.
  void ApplyFieldLayout(bool allowBlobs);
  // Writes the view (a caller that rewrites a view erases it first: the
  // condition detail section is not erased by this). Raises
  // EFilterTableError "Null ini file pointer." without a store and "Unable
  // to save table: " on failure.
  void SaveToIni(TIniMemo* memo, const std::string& prefix);
  // Erases the table, fields, sorts, range and both condition sections.
  void EraseFromIni(TIniMemo* memo, const std::string& prefix);
  // The four section names of the prefix: "P:Table" and so on, the bare
  // words for an empty prefix.
  void SetSectionNames(const std::string& prefix);
  const std::string& TableSection() const { return FTableSection; }
  const std::string& FieldsSection() const { return FFieldsSection; }
  const std::string& SortsSection() const { return FSortsSection; }
  const std::string& RangeSection() const { return FRangeSection; }
  // What the last load dropped or ignored, one message a line.
  const TStringList& ViewWarnings() const { return FViewWarnings; }
  // The kept layout list: lower-cased field names in layout order, each with
  // its shown flag.
  struct TLayoutEntry {
    std::string Name;
    bool Shown = false;
  };
  bool HasFieldLayout() const { return FHasLayout; }
  const std::vector<TLayoutEntry>& FieldLayout() const { return FLayout; }
  // The display attributes of the fields in field order: of the open fields,
  // else those kept for the next open, else from the field definitions.
  std::vector<TFieldAttributes> FieldAttributes() const;
  // Gives them to the open fields (positions in list order), or keeps them
  // for the next open.
  void SetFieldAttributes(const std::vector<TFieldAttributes>& attributes);
  TRangeEvent BeforeIniSaveRange, BeforeIniOpenRange;

  // ---- Bookmarks ----
  TFilterBookMarkRec GetBookmarkRec() const;
  // False when the record is gone (deleted, or no longer in the result list):
  // the table then stays where it was.
  bool GotoBookmarkRec(const TFilterBookMarkRec& bookmark);

  // ---- Counting ----
  int CountRecords();
  void ClearCountCache();
  bool UseCountCache() const { return FUseCountCache; }
  void SetUseCountCache(bool value) { FUseCountCache = value; }

 protected:
  void InternalDelete(const TValues& values) override;
  // The primary key of a record that stays last under every sort (a
  // summary's totals row); empty for none. While there is one, SortOrFilter
  // is always on and a scan lists the records even without sorts or
  // conditions, so that the record can be put last.
  virtual TValues LastRecordKey() const { return {}; }

 private:
  struct TResults;
  struct TScanPlan;
  class TEngineCall;

  // Scanning.
  void PlanScan(TScanPlan& plan, std::vector<std::string>& columns);
  void WalkPages(TScanPlan& plan, std::vector<std::string> columns, const TValue* onlyId);
  bool IndexHoldsColumns(const std::vector<std::string>& columns) const;
  bool RangeIsSmallPart();
  // An index led by a field the filter holds to one value (see FindValueIndex).
  struct TValueIndex {
    TOrderSQL Order;                   // its columns, the value's field fixed
    std::vector<std::string> Fields;   // its field names
    std::vector<bool> Held;            // per field: equal in every record read
    std::string Equalities;            // the values' conditions, parameters v1...
    std::vector<TParam> Values;
    int Records = 0;            // the records with the leading value
    bool Estimated = false;     // Records is the statistics' average
    bool HoldsFilter = false;   // the values are the filter's only conditions
  };
  void FindValueIndex();
  void WalkQuery(TScanPlan& plan, const TValue* onlyId);
  void CountScannedRecord();
  struct TEntryFields {
    TField* Id = nullptr;
    std::vector<TField*> Sorts;   // one for each sort part of the plan
  };
  static TEntryFields EntryFieldsOf(const TScanPlan& plan, TDataSet& source);
  void AddEntry(const TScanPlan& plan, const TEntryFields& fields, TValues key, std::optional<int64_t> rowId);
  void FinishWalk(const TScanPlan& plan, size_t firstNew, bool onlyId);
  // Query mode.
  std::string SqlName(const std::string& name) const;
  std::string SqlTableName() const;
  bool IdIsNumber() const;
  void MoveQueryTo(int64_t recNo, int direction);
  bool PlaceQueryRecord(int direction);
  int64_t QueryRecordId() const;
  int64_t QueryMoveFrom(bool forward) const;
  int64_t QueryMoveBy(int distance);
  int CountByQuery();

  void Opened();
  void PrepareOpenedView();
  void Closing();
  void Closed();
  void BindConditions();
  void MarkFields();
  void ApplyRange();
  int GotoResult(int index, int direction);
  bool PositionOnEntry(size_t index);
  void SetResultEnds();
  void PutResultLast(const TValues& key);
  void LoadWholeRecord(int64_t rowId);
  void ReadPrimaryKey();
  void ReadLastChange();
  bool ChangeSource(TDatabase*& database, std::string& table, std::string& idField, std::string& changeField) const;
  int64_t ReadHighestChange();
  void NoteChangeGaps(int64_t from, int64_t to);
  bool ApplyChangedID(int64_t id);
  // The scan's walk into the result list; with onlyId only the records of
  // that id, put in their sorted places (no progress).
  void Walk(const TValue* onlyId = nullptr);
  void FollowCursor();
  bool SeekRecNo(int recNo);
  bool ReachEngineRow(int recNo, int count);
  void DropStaleSortDirections();
  bool CurrentKeyIs(std::span<const TValue> key) const;
  // Saved views.
  void ViewWarning(const std::string& text);
  bool ReadViewTable(TIniMemo& memo);
  bool ReadDefinitions();
  void CheckSortNames(TStringList& sorts);
  void CheckRangeLines(TStringList& lines);
  bool FindFieldDef(const std::string& name, TFieldDef& def) const;

  TFiltSortIniOptions FIniOptions = 0;
  int FTableType = 0;
  std::string FTableSection = "Table";
  std::string FFieldsSection = "Fields";
  std::string FSortsSection = "Sorts";
  std::string FRangeSection = "Range";
  TStringList FViewWarnings;
  int FViewLoadDepth = 0;
  bool FHasLayout = false;
  std::vector<TLayoutEntry> FLayout;
  bool FHasKeptAttributes = false;
  std::string FKeptAttributesTable;
  std::vector<TFieldAttributes> FKeptAttributes;

  std::unique_ptr<TResults> FResults;
  TFilterList FFilterList;
  std::unique_ptr<TStringList> FOrigValues;
  TStringList FTranslations;
  std::string FTableCacheName;
  bool FViewChanged[ViewChangedFlagCount] = {};
  TStringList FSorts;
  TStringList FDescendingSorts;   // the sort fields marked descending
  TStringList FDateFields;
  TStringList FTitleLines;
  TStringList FRangeLines;
  std::string FIDFieldName;
  TTable* FChangeTable = nullptr;
  std::string FChangeFieldName;
  int64_t FLastChange = 0;
  std::map<int64_t, TDateTime> FChangeGaps;   // change number -> when it was noted
  TDateTime FChangeTime = 0;
  std::string FErrorMessage;
  bool FSortOrFilter = false;
  bool FRangeActive = false;
  bool FUseQuery = false;
  const void* FOwner = nullptr;
  std::unique_ptr<TQuery> FCountQuery;
  std::unique_ptr<TFilterQuery> FBrowseQuery;
  int64_t FQueryRecNo = 0;
  bool FQueryPlaced = false;   // the record is the one the last move put at FQueryRecNo
  std::vector<int64_t> FPageIDs;
  bool FUseCountCache = true;
  bool FHasOpened = false;
  bool FDormant = false;
  bool FDormantSwitch = false;   // closing or opening for the dormant state
  bool FOpening = false;
  bool FScanFollows = false;   // the view's scan comes right after the range is set
  bool FScanAtOpen = true;
  int FEngineDepth = 0;   // engine calls of our own: navigation stays the engine's
  bool FScanning = false;
  int FScanDepth = 0;
  int FScanCount = 0;
  int FScanTotal = 0;
  std::optional<TValueIndex> FValueIndex;   // the scan's, when one serves
  int FScanPageSize = 1000;
  int FScanPages = 0;
  std::string FScanSQL;
  TDateTime FScanTime = 0;
  std::vector<std::string> FKeyFields;   // the primary key; empty: the rowid
  std::string FKeyNames;                 // the same, ";"-separated
  bool FKeyNoCase = false;
  int FPos = -1;
  bool FResultsBuilt = false;   // the last scan walked the table into the list
  int FCount = 0;
  TDateTime FCountTime = 0;
};

// A pass over many rows of a table: it reads only the given fields with each
// row (empty: as the table reads now, untouched; other fields are read when
// asked for) and, unless calculating, runs no calculations. Both are put back
// when the pass ends.
class TNarrowRead {
 public:
  TNarrowRead(TTable& table, const std::string& readFields, bool calculate);
  ~TNarrowRead();
  TNarrowRead(const TNarrowRead&) = delete;
  TNarrowRead& operator=(const TNarrowRead&) = delete;

 private:
  TTable& FTable;
  std::optional<std::string> FSaved;   // the read fields before, when narrowed
  bool FCalculate;
  TDataSetNotifyEvent FCalculations;
};
