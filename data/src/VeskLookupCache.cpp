// The lookup cache and its revision stamps.
//
// A stamp write is one UPDATE that sets the stamp to now, or just above the
// stored stamp when that is not below now (same clock tick, clock gone back,
// another program's clock ahead); when no row was updated an INSERT follows,
// and when another program inserted first (key violation) the UPDATE runs
// again. The statements are plain SQL with bound values, so the same text
// serves the embedded database and the SQL servers.
//
// A reload reads the rows into a fresh set and swaps it in only when the
// whole read succeeded: a failed reload leaves the last good rows in place.
#include "data/VeskLookupCache.h"

#include "data/Crypt.h"
#include "data/DBIutils.h"
#include "data/FilterTable.h"
#include "data/IniMemo.h"
#include "data/KestroDB.h"
#include "data/KestroSchema.h"
#include "data/Shutdown.h"
#include "data/VeskTrace.h"
#include "engine/Query.h"
#include "engine/Table.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr const char* LookupCacheTrace = "Lookup Cache";

// Seconds per day, and the smallest step a new stamp takes above a stored one
// (one millisecond, far above the rounding of a day serial).
constexpr double SecondsPerDay = 86400.0;
constexpr double StampStep = 1.0 / (SecondsPerDay * 1000.0);
// A failed reload is tried again after this many seconds.
constexpr double ReloadRetrySeconds = 60.0;
// Bounds the rounds of UPDATE and INSERT in Touch; a key violation in the last one is raised to
// the caller.
constexpr int TouchAttempts = 5;

// Stands in for a null default in GetFieldValue, so the caller gets a value of the field's own
// kind. An unknown field falls to the empty string.
TValue EmptyValueOf(TFieldType type) {
  switch (type) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftAutoInc:
      return TValue(int64_t(0));
    case ftFloat:
    case ftCurrency:
    case ftBCD:
    case ftDate:
    case ftTime:
    case ftDateTime:
      return TValue(0.0);
    case ftBoolean:
      return TValue(false);
    default:
      return TValue(std::string());
  }
}

// Changes only a leading a to z: "city" becomes "City", and a name that starts with a digit or a
// multi-byte letter stays as it is.
std::string Capitalised(const std::string& name) {
  std::string result = name;
  if (!result.empty() && result[0] >= 'a' && result[0] <= 'z') result[0] = char(result[0] - 'a' + 'A');
  return result;
}

}   // namespace

// ---------------------------------------------------------------------------
// TVeskRevisions

TDatabase* TVeskRevisions::Database() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FDatabase;
}

void TVeskRevisions::SetDatabase(TDatabase* database) {
  std::lock_guard<std::mutex> lock(FLock);
  // FDatabase is moved off the own session before that session is released, both under the lock,
  // so no stamp read sees a pointer into a session that is gone.
  FDatabase = database;
  FOwnSession.reset();
}

void TVeskRevisions::OpenOwnDatabase(const std::string& folder) {
  // The new database is opened before the lock is taken: if the open throws, the former one stays
  // in use, and other threads are not held up meanwhile.
  auto session = std::make_unique<TSession>("Revisions");
  TDatabase& database = OpenKestroDatabase(*session, "Revisions", folder);
  std::lock_guard<std::mutex> lock(FLock);
  FOwnSession = std::move(session);
  FDatabase = &database;
}

std::string TVeskRevisions::TableName() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FTableName.empty() ? tblRevTable : FTableName;
}

void TVeskRevisions::SetTableName(const std::string& tableName) {
  std::lock_guard<std::mutex> lock(FLock);
  FTableName = tableName;
}

// Callers hold FLock, as the pointer may be replaced at another time.
TDatabase& TVeskRevisions::CheckDatabase() const {
  if (!FDatabase) throw EDBEngineError(DBIERR_NOTOPEN, "The revision stamps have no database.");
  return *FDatabase;
}

// Adds the item on first use. The caller holds FLock and passes the name in lower case; any other
// spelling would create a second item for the same table.
TVeskRevisionItem& TVeskRevisions::FindItem(const std::string& lowerName) {
  auto it = FItems.find(lowerName);
  if (it == FItems.end()) {
    TVeskRevisionItem item;
    item.Name = lowerName;
    it = FItems.emplace(lowerName, item).first;
  }
  return it->second;
}

bool TVeskRevisions::NeedsCheckLocked(const TVeskRevisionItem& item) const {
  // Touch sets -1 to force a check whatever the time of the last one.
  if (item.KnownRevision == -1) return true;
  const double elapsed = ShutdownNow() - item.LastCheck;
  if (elapsed < 0 || elapsed >= 1.0) return true;   // the clock went back, or a day passed
  // Whole seconds, counted from milliseconds so that a day serial's rounding
  // does not make 61 seconds read as 60.999.
  return std::llround(elapsed * SecondsPerDay * 1000.0) / 1000 > 60;
}

bool TVeskRevisions::NeedsCheck(const std::string& name) {
  std::lock_guard<std::mutex> lock(FLock);
  return NeedsCheckLocked(FindItem(LowerCase(name)));
}

double TVeskRevisions::ReadRevisionLocked(const std::string& lowerName) {
  TDatabase& database = CheckDatabase();
  const std::string table = FTableName.empty() ? tblRevTable : FTableName;
  const TValue value = database.QueryValue("SELECT " + QuoteIdent(fldRevision) + " FROM " + QuoteIdent(table) +
                                               " WHERE " + QuoteIdent(fldRevTableName) + " = ?",
                                           {lowerName});
  // A null result counts as stamp 0.
  return value.IsNull() ? 0.0 : value.AsFloat();
}

double TVeskRevisions::ReadRevision(const std::string& name) {
  std::lock_guard<std::mutex> lock(FLock);
  return ReadRevisionLocked(LowerCase(name));
}

// Answers from memory for about a minute after a check, so another program's change may be noticed
// that much later. While the known revision is -1 each call reads the stamp and the answer stays
// false, until MarkCurrent records a load.
bool TVeskRevisions::IsCurrent(const std::string& name) {
  const std::string lowerName = LowerCase(name);
  std::lock_guard<std::mutex> lock(FLock);
  TVeskRevisionItem& item = FindItem(lowerName);
  if (!NeedsCheckLocked(item)) return item.KnownRevision == item.LatestRevision;
  // The check counts even when the read fails, so a broken RevTable is not
  // read again at every use.
  item.LastCheck = ShutdownNow();
  item.LatestRevision = ReadRevisionLocked(lowerName);
  return item.KnownRevision == item.LatestRevision;
}

void TVeskRevisions::MarkCurrent(const std::string& name) {
  std::lock_guard<std::mutex> lock(FLock);
  TVeskRevisionItem& item = FindItem(LowerCase(name));
  item.KnownRevision = item.LatestRevision;
}

// Takes the stamp seen before the rows were read. If a newer one was read meanwhile, it differs
// from LatestRevision and the next IsCurrent answers false.
void TVeskRevisions::MarkCurrent(const std::string& name, double revision) {
  std::lock_guard<std::mutex> lock(FLock);
  FindItem(LowerCase(name)).KnownRevision = revision;
}

void TVeskRevisions::Touch(const std::string& name) {
  const std::string lowerName = LowerCase(name);
  std::lock_guard<std::mutex> lock(FLock);
  TVeskRevisionItem& item = FindItem(lowerName);
  // Set before the statements run, so this program checks the stamp at its next use even if the
  // write fails.
  item.KnownRevision = -1;
  TDatabase& database = CheckDatabase();
  const std::string table = QuoteIdent(FTableName.empty() ? tblRevTable : FTableName);
  const std::string nameField = QuoteIdent(fldRevTableName);
  const std::string revisionField = QuoteIdent(fldRevision);
  TQuery update(&database);
  // The stamp must rise with each touch, or caches that compare it would miss the change. With now
  // at 45000.5, a stored 45000.4 becomes 45000.5, while a stored 45000.5 becomes 45000.5 plus one
  // millisecond.
  update.SetSQL("UPDATE " + table + " SET " + revisionField + " = CASE WHEN " + revisionField + " >= :now THEN " +
                revisionField + " + :step ELSE :now2 END WHERE " + nameField + " = :name");
  TQuery insert(&database);
  insert.SetSQL("INSERT INTO " + table + " (" + nameField + ", " + revisionField + ", " + QuoteIdent(fldInfo) +
                ") VALUES (:name, :now, '')");
  for (int attempt = 1;; ++attempt) {
    // The clock is read anew in each round, so a retry does not write an old time.
    const TDateTime now = ShutdownNow();
    update.ParamByName("now").Value = now;
    update.ParamByName("step").Value = StampStep;
    update.ParamByName("now2").Value = now;
    update.ParamByName("name").Value = lowerName;
    update.ExecSQL();
    // No row changed means that the table has no stamp row yet, and the INSERT below creates it.
    if (update.RowsAffected() > 0) return;
    insert.ParamByName("name").Value = lowerName;
    insert.ParamByName("now").Value = now;
    try {
      insert.ExecSQL();
      return;
    } catch (const EDBEngineError& error) {
      // Another program inserted the row first: update it instead.
      if (error.ErrorCode() != DBIERR_KEYVIOL || attempt >= TouchAttempts) throw;
    }
  }
}

// Returns a copy, which stays usable after the lock is released.
TVeskRevisionItem TVeskRevisions::Item(const std::string& name) {
  std::lock_guard<std::mutex> lock(FLock);
  return FindItem(LowerCase(name));
}

// ---------------------------------------------------------------------------
// TVeskTableCache

TVeskTableCache::TVeskTableCache(TVeskLookupCache& owner, const std::string& name)
    : FOwner(owner), FName(LowerCase(name)) {
  FPhysicalTable = TVeskLookupCache::LookupPhysicalTable(FName);
  // A differing physical name means that the lookup shares one table with others; ReadRows then
  // selects only the rows that carry this name.
  FShared = !SameText(FPhysicalTable, FName);
  FLabel = Capitalised(FName);
  FFieldLabel = FLabel;
  FDefaultLabel = FLabel;
  FDefaultFieldLabel = FLabel;
}

// The handler added by BindSource holds this object's address, so it must be taken off the dataset
// before the cache goes.
TVeskTableCache::~TVeskTableCache() { DetachSource(); }

// True after a failed first load too; LastError tells the two apart.
bool TVeskTableCache::Loaded() const {
  std::shared_lock lock(FLock);
  return FLoaded;
}

std::string TVeskTableCache::LastError() const {
  std::shared_lock lock(FLock);
  return FLastError;
}

// Whether a reload failed less than a minute ago (by a clock that did not go back).
bool TVeskTableCache::InFailureWait() const {
  // The caller holds FLock, shared or exclusive. After a failure 59 seconds ago the wait goes on,
  // after 60 it is over.
  if (!FLoaded || FLastError.empty()) return false;
  const double elapsed = ShutdownNow() - FFailedAt;
  return elapsed >= 0 && elapsed * SecondsPerDay < ReloadRetrySeconds;
}

// Runs before each read of the rows. It looks under the shared lock first, checks the stamp with
// no cache lock held, and takes the exclusive lock only when a load seems due, where it must look
// again. A failed load is not raised: the caller works with the last good rows, or with none.
void TVeskTableCache::EnsureLoaded() {
  TVeskRevisions* revisions = FOwner.FRevisions.load();
  bool loaded;
  {
    // The block ends the shared lock before the exclusive one is asked for below; a thread holding
    // both would wait for itself.
    std::shared_lock lock(FLock);
    if (InFailureWait()) return;
    loaded = FLoaded;
  }
  // A first load reads no stamp: it marks the stamp last read (0 before any
  // check), and the next use checks the stored one.
  if (loaded) {
    // Without stamps nothing tells of a change, so what is loaded stays until Reload is called.
    if (!revisions) return;
    try {
      if (revisions->IsCurrent(FName)) return;
    } catch (const std::exception& error) {
      // The stamp cannot be read: keep using what is cached.
      WriteTrace(LookupCacheTrace, "Revision of " + FName + " not read: " + error.what());
      return;
    }
  }
  std::unique_lock lock(FLock);
  // Tested again because another thread may have tried and failed while this one waited for the
  // lock.
  if (InFailureWait()) return;
  // Another thread may have reloaded meanwhile.
  if (FLoaded && FLastError.empty()) {
    // Here loaded is what this thread saw before the lock. If it was false, another thread has
    // just done the first load and its rows will do. If it was true, the stamp was found outdated,
    // and only equal revisions show that another thread has reloaded since.
    if (!revisions || !loaded) return;
    const TVeskRevisionItem item = revisions->Item(FName);
    if (item.KnownRevision != -1 && item.KnownRevision == item.LatestRevision) return;
  }
  // The rows are as new as the stamp read before them; another thread may read
  // a newer stamp while they load, which the next use then reloads for.
  const double seen = revisions ? revisions->Item(FName).LatestRevision : 0;
  try {
    TRows rows = ReadRows();
    FRows = std::move(rows);
    FLastError.clear();
    if (revisions) revisions->MarkCurrent(FName, seen);
  } catch (const std::exception& error) {
    FLastError = error.what();
    FFailedAt = ShutdownNow();
    WriteTrace(LookupCacheTrace, "Reload of " + FName + " failed: " + FLastError);
  }
  // Set after a failure as well, since InFailureWait applies only to a loaded cache; otherwise
  // each use would run the failing read again.
  FLoaded = true;
}

// Reads at once, whatever the stamp or the failure wait say, and raises a failure to the caller,
// where EnsureLoaded only traces it. The former rows remain then, and the revision is not marked,
// so it does not pass for a good load.
void TVeskTableCache::Reload() {
  TVeskRevisions* revisions = FOwner.FRevisions.load();
  std::unique_lock lock(FLock);
  const double seen = revisions ? revisions->Item(FName).LatestRevision : 0;
  try {
    TRows rows = ReadRows();
    FRows = std::move(rows);
    FLastError.clear();
    FLoaded = true;
  } catch (const std::exception& error) {
    FLastError = error.what();
    FFailedAt = ShutdownNow();
    FLoaded = true;
    WriteTrace(LookupCacheTrace, "Reload of " + FName + " failed: " + FLastError);
    throw;
  }
  if (revisions) revisions->MarkCurrent(FName, seen);
}

// Reads the physical table's rows; runs under the exclusive lock.
TVeskTableCache::TRows TVeskTableCache::ReadRows() {
  // Held until the method returns, so the query runs to its end under it. It is taken after the
  // cache's own lock, and the two must not be taken the other way round.
  auto databaseLock = FOwner.LockDatabase();
  TDatabase* database = FOwner.FDatabase;
  if (!database) throw EDBEngineError(DBIERR_NOTOPEN, "The lookup cache has no database.");
  const std::string stored = database->StoredTableName(FPhysicalTable);   // raises for a vanished table
  TRows rows;
  const TFieldDefs defs = database->ReadFieldDefs(stored);
  bool hasInactive = false;
  std::string inactiveName;
  for (size_t i = 0; i < defs.size(); ++i) {
    // The stored spelling is noted before the filters below, because the column is selected once
    // more at the end of the list even when it is itself a cached field.
    if (SameText(defs[i].Name, fldInactive)) {
      hasInactive = true;
      inactiveName = defs[i].Name;
    }
    // In the shared table the first column holds the lookup's name. It is the same in all selected
    // rows, so it serves the WHERE clause and is not cached.
    if (FShared && i == 0) continue;
    if (!IsDisplayableType(defs[i].DataType)) continue;
    // Password hashes stay out of memory that reports and templates read.
    if (SameText(defs[i].Name, fldPassword)) continue;
    rows.Fields.emplace_back(LowerCase(defs[i].Name), defs[i].DataType);
  }
  if (!hasInactive)
    throw EDBEngineError(DBIERR_NOSUCHFIELD, "Field '" + fldInactive + "' not found in table '" + stored + "'");
  if (rows.Fields.empty()) throw EDBEngineError(DBIERR_NOSUCHFIELD, "Table '" + stored + "' has no field to cache");

  std::string select;
  for (const auto& field : rows.Fields) select += (select.empty() ? "" : ", ") + QuoteIdent(field.first);
  // Placed last so that its position equals the number of cached fields: with two fields, columns
  // 0 and 1 are theirs and column 2 is this one.
  select += ", " + QuoteIdent(inactiveName);
  std::string sql = "SELECT " + select + " FROM " + QuoteIdent(stored);
  if (FShared) sql += " WHERE " + QuoteIdent(defs.front().Name) + " = :name";
  // Rows in the order of the primary key, as the table lists them.
  std::string order;
  // The order matters beyond display, as IndexOfValueLocked takes the first match. The shared
  // table's name column is left out because it is constant here.
  for (const auto& index : database->ReadIndexDefs(stored))
    if (index.Options & ixPrimary)
      for (const auto& field : index.FieldList())
        if (!(FShared && SameText(field, defs.front().Name))) order += (order.empty() ? "" : ", ") + QuoteIdent(field);
  // A table without a usable primary key is ordered by its first cached field.
  if (order.empty()) order = QuoteIdent(rows.Fields.front().first);
  sql += " ORDER BY " + order;

  TQuery query(database);
  query.SetSQL(sql);
  if (FShared) query.ParamByName("name").Value = FName;
  query.Open();
  const size_t fieldCount = rows.Fields.size();
  // Cells is kept by column: first the field, then the row. Values, Inactive and each column grow
  // by one entry per row, so one row index fits them all.
  rows.Cells.assign(fieldCount, {});
  for (; !query.Eof(); query.Next()) {
    // The first cached field, as text, is the value by which rows are found and listed.
    rows.Values.push_back(query.Fields(0).AsString());
    rows.Inactive.push_back(int(query.Fields(int(fieldCount)).AsInteger()));
    for (size_t f = 0; f < fieldCount; ++f) rows.Cells[f].push_back(query.Fields(int(f)).Value());
  }
  query.Close();
  return rows;
}

// Compares without regard to case and returns the first match, or -1. The caller holds FLock.
int TVeskTableCache::IndexOfValueLocked(const std::string& text) const {
  for (size_t i = 0; i < FRows.Values.size(); ++i)
    if (SameText(FRows.Values[i], text)) return int(i);
  return -1;
}

// The index fits the rows of this moment only; a reload by another thread may shift it.
int TVeskTableCache::IndexOfValue(const std::string& text) {
  EnsureLoaded();
  std::shared_lock lock(FLock);
  return IndexOfValueLocked(text);
}

// The selector goes in as the wanted inactive state, with -1 for either, and comes out as the
// state of the row found. Asked with 0 for a row whose state is 1, the method returns an empty
// text and sets the selector to 1. When no row matches, the selector is left alone.
std::string TVeskTableCache::FindValue(const std::string& text, int& selector) {
  EnsureLoaded();
  std::shared_lock lock(FLock);
  const int index = IndexOfValueLocked(text);
  if (index < 0) return std::string();
  const int inactive = FRows.Inactive[size_t(index)];
  const bool fits = selector == -1 || selector == inactive;
  selector = inactive;
  // The stored spelling is returned, which may differ in case from the text asked for.
  return fits ? FRows.Values[size_t(index)] : std::string();
}

void TVeskTableCache::GetValues(TStringList& list, int state) {
  EnsureLoaded();
  list.Clear();
  std::shared_lock lock(FLock);
  for (size_t i = 0; i < FRows.Values.size(); ++i) {
    const int inactive = FRows.Inactive[i];
    // A row whose state is neither 0 nor 1 is listed only for -1, and a state other than -1, 0 and
    // 1 lists nothing.
    if (state == -1 || (state == 1 && inactive == 1) || (state == 0 && inactive == 0)) list.Add(FRows.Values[i]);
  }
}

TValue TVeskTableCache::GetFieldValue(const std::string& key, const std::string& fieldName,
                                      const TValue& defaultValue) {
  EnsureLoaded();
  std::shared_lock lock(FLock);
  const std::string lowerField = LowerCase(fieldName);
  int field = -1;
  for (size_t f = 0; f < FRows.Fields.size(); ++f)
    if (FRows.Fields[f].first == lowerField) field = int(f);
  const TFieldType type = field >= 0 ? FRows.Fields[size_t(field)].second : ftUnknown;
  // A null default becomes the empty value of the field's type, for example 0 for an integer
  // field.
  const TValue fallback = defaultValue.IsNull() ? EmptyValueOf(type) : defaultValue;
  const int row = IndexOfValueLocked(key);
  // The first match decides: if that row is inactive the fallback is returned, even when a later
  // row has the same value and is active.
  if (row < 0 || field < 0 || FRows.Inactive[size_t(row)] != 0) return fallback;
  const TValue& cell = FRows.Cells[size_t(field)][size_t(row)];
  return cell.IsNull() ? fallback : cell;
}

// The first entry is the field whose text the value lookups use. The list is a copy, so a reload
// does not disturb the caller.
std::vector<std::pair<std::string, TFieldType>> TVeskTableCache::FieldList() {
  EnsureLoaded();
  std::shared_lock lock(FLock);
  return FRows.Fields;
}

// Inactive rows count too.
int TVeskTableCache::RowCount() {
  EnsureLoaded();
  std::shared_lock lock(FLock);
  return int(FRows.Values.size());
}

// Only display type 1 takes labels from the dataset. The caller holds FLock, which also keeps the
// destroy handler from clearing FDataSet in the middle.
TField* TVeskTableCache::BoundField() const {
  if (FDisplayType != 1 || !FDataSet || FFieldName.empty()) return nullptr;
  return FDataSet->FindField(FFieldName);
}

std::string TVeskTableCache::LabelLocked() {
  // The field's present label is stored as well as returned, so the last one known remains when
  // the dataset is gone. Because of this write the caller needs the exclusive lock.
  if (TField* field = BoundField()) FLabel = field->DisplayLabel();
  return FLabel;
}

std::string TVeskTableCache::FieldLabelLocked() {
  if (TField* field = BoundField()) FFieldLabel = field->DisplayLabel();
  return FFieldLabel;
}

std::string TVeskTableCache::GetLabel() {
  std::unique_lock lock(FLock);
  return LabelLocked();
}

std::string TVeskTableCache::GetFieldLabel() {
  std::unique_lock lock(FLock);
  return FieldLabelLocked();
}

// Returns the label as last stored, without asking the bound field as GetLabel does; a shared lock
// is therefore enough.
std::string TVeskTableCache::Label() const {
  std::shared_lock lock(FLock);
  return FLabel;
}

void TVeskTableCache::SetLabel(const std::string& label) {
  std::unique_lock lock(FLock);
  // With display type 1 and a bound field, the next GetLabel replaces this text with the field's
  // own label.
  FLabel = label;
}

std::string TVeskTableCache::FieldLabel() const {
  std::shared_lock lock(FLock);
  return FFieldLabel;
}

void TVeskTableCache::SetFieldLabel(const std::string& label) {
  std::unique_lock lock(FLock);
  FFieldLabel = label;
}

// The defaults come from the constructor or SetFieldSource; LoadSettings does not change them, so
// they remain to compare with or return to.
std::string TVeskTableCache::DefaultLabel() const {
  std::shared_lock lock(FLock);
  return FDefaultLabel;
}

std::string TVeskTableCache::DefaultFieldLabel() const {
  std::shared_lock lock(FLock);
  return FDefaultFieldLabel;
}

int TVeskTableCache::DisplayType() const {
  std::shared_lock lock(FLock);
  return FDisplayType;
}

void TVeskTableCache::SetDisplayType(int displayType) {
  std::unique_lock lock(FLock);
  FDisplayType = displayType;
}

int TVeskTableCache::DefaultDisplayType() const {
  std::shared_lock lock(FLock);
  return FDefaultDisplayType;
}

int TVeskTableCache::EditAccess() const {
  std::shared_lock lock(FLock);
  return FEditAccess;
}

void TVeskTableCache::SetEditAccess(int level) {
  std::unique_lock lock(FLock);
  // A level outside 0 to 2 becomes 1, the same fallback LoadSettings uses: 5 is stored as 1.
  FEditAccess = level < 0 || level > 2 ? 1 : level;
}

// The access level starts at 1 and changes only when the stored text decrypts to this table's
// name, an equals sign and a number from 0 to 2. Labels and display type are plain entries, and a
// missing one keeps its present value.
void TVeskTableCache::LoadSettings(TIniMemo& memo) {
  int level = 1;
  const std::string stored = memo.ReadString(TableInfoSection, FName, "");
  // Tested before decrypting, so an overlong entry costs no work.
  if (stored.size() > MaxTableInfoAccessLength) {
    WriteTrace(LookupCacheTrace, "Access setting of " + FName + " is too long; Admin level used");
  } else if (!stored.empty()) {
    try {
      const std::string plain = DecryptHex(stored);
      const std::string prefix = FName + "=";
      // Starts at -1 so that a wrong name and an unreadable number both reach the trace below. For
      // the table "city", "city=2" gives level 2, "city=7" leaves level 1 and is traced, and
      // "city=1" gives level 1 without a trace.
      int64_t value = -1;
      if (plain.compare(0, prefix.size(), prefix) == 0) {
        if (!TextToInteger(plain.substr(prefix.size()), value)) value = -1;
        if (value >= 0 && value <= 2) level = int(value);
      }
      if (level == 1 && value != 1)
        WriteTrace(LookupCacheTrace, "Access setting of " + FName + " is not valid; Admin level used");
    } catch (const std::exception& error) {
      WriteTrace(LookupCacheTrace, "Access setting of " + FName + " not read: " + error.what());
    }
  }
  std::string label, fieldLabel;
  int displayType;
  {
    // The lock is held only to collect the present values as defaults; the memo is read without
    // it, and the results are stored under a second lock.
    std::unique_lock lock(FLock);
    FEditAccess = level;
    displayType = FDisplayType;
    label = LabelLocked();
    fieldLabel = FieldLabelLocked();
  }
  displayType = memo.ReadInteger(TableInfoSection, FName + ".DisplayType", displayType);
  label = memo.ReadString(TableInfoSection, FName + ".Label", label);
  fieldLabel = memo.ReadString(TableInfoSection, FName + ".FieldLabel", fieldLabel);
  std::unique_lock lock(FLock);
  FDisplayType = displayType;
  FLabel = label;
  FFieldLabel = fieldLabel;
}

void TVeskTableCache::SaveSettings(TIniMemo& memo) {
  // Exclusive although the settings are only saved, because LabelLocked and FieldLabelLocked may
  // store a fresh label.
  std::unique_lock lock(FLock);
  TIniUpdate update(memo);
  // The name is encrypted together with the level, since LoadSettings accepts the level only
  // behind its own table's name.
  memo.WriteString(TableInfoSection, FName, EncryptHex(FName + "=" + std::to_string(FEditAccess)));
  memo.WriteInteger(TableInfoSection, FName + ".DisplayType", FDisplayType);
  memo.WriteString(TableInfoSection, FName + ".Label", LabelLocked());
  memo.WriteString(TableInfoSection, FName + ".FieldLabel", FieldLabelLocked());
  // Reached only when all the writes above went through.
  update.Done();
}

// To be called after the table's rows were changed. It raises the stored stamp for other programs
// and resets the known revision, so the next use here compares unequal and reloads. Without stamps
// it does nothing.
void TVeskTableCache::Touch() {
  if (TVeskRevisions* revisions = FOwner.FRevisions.load()) revisions->Touch(FName);
}

void TVeskTableCache::MarkLoaded() {
  if (TVeskRevisions* revisions = FOwner.FRevisions.load()) revisions->MarkCurrent(FName);
}

// Runs under the exclusive lock.
void TVeskTableCache::BindSource(TDataSet* dataSet, const std::string& fieldName) {
  // Binding the same dataset again keeps its handler and changes only the field name.
  if (FDataSet != dataSet) {
    // If the old handler stayed, the end of the former dataset would clear the binding to the new
    // one.
    if (FDataSet) FDataSet->OnDestroy.Remove(FDestroyHandle);
    FDataSet = dataSet;
    FDestroyHandle = 0;
    if (dataSet)
      FDestroyHandle = dataSet->OnDestroy.Add([this](TDataSet&) {
        // Runs while the dataset is being destroyed and forgets it, so that BoundField does not
        // reach into a dead object. It takes the lock itself, so the dataset must not be destroyed
        // by a thread that holds this cache's lock.
        std::unique_lock lock(FLock);
        FDataSet = nullptr;
        FDestroyHandle = 0;
      });
  }
  FFieldName = fieldName;
}

void TVeskTableCache::DetachSource() {
  std::unique_lock lock(FLock);
  if (FDataSet) FDataSet->OnDestroy.Remove(FDestroyHandle);
  FDataSet = nullptr;
}

// ---------------------------------------------------------------------------
// TVeskLookupCache

TVeskLookupCache::~TVeskLookupCache() {
  std::unique_lock lock(FLock);
  // The handlers hold this object's address and must go before it does. The map's keys are const
  // pointers, but removing a handler changes the dataset.
  for (auto& binding : FBindings) const_cast<TDataSet*>(binding.first)->OnDestroy.Remove(binding.second.DestroyHandle);
  FBindings.clear();
  FCaches.clear();
}

std::string TVeskLookupCache::Section() const {
  std::shared_lock lock(FLock);
  return FSection;
}

void TVeskLookupCache::SetSection(const std::string& section) {
  std::unique_lock lock(FLock);
  FSection = section;
}

TVeskRevisions* TVeskLookupCache::Revisions() const { return FRevisions.load(); }
// The pointer is atomic because caches read it without this object's lock. Nothing here deletes
// the stamps object, so it must outlive its use or be replaced first.
void TVeskLookupCache::SetRevisions(TVeskRevisions* revisions) { FRevisions.store(revisions); }

TDatabase* TVeskLookupCache::Database() const {
  std::lock_guard<std::mutex> lock(FDatabaseLock);
  return FDatabase;
}

void TVeskLookupCache::SetDatabase(TDatabase* database) {
  std::lock_guard<std::mutex> lock(FDatabaseLock);
  // Same order as for the stamps: the pointer moves on first, then the own session is released.
  FDatabase = database;
  FOwnSession.reset();
}

void TVeskLookupCache::OpenOwnDatabase(const std::string& folder) {
  // Opened outside the lock, so a failed open leaves the present database in place.
  auto session = std::make_unique<TSession>("LookupCache");
  TDatabase& database = OpenKestroDatabase(*session, "LookupCache", folder);
  std::lock_guard<std::mutex> lock(FDatabaseLock);
  FOwnSession = std::move(session);
  FDatabase = &database;
}

TIniMemo* TVeskLookupCache::SettingsMemo() const {
  std::shared_lock lock(FLock);
  return FSettingsMemo;
}

void TVeskLookupCache::SetSettingsMemo(TIniMemo* memo) {
  std::unique_lock lock(FLock);
  FSettingsMemo = memo;
}

namespace {
TStringList LowerCaseLines(const TStringList& list) {
  TStringList result;
  // The whole line is lowered, value as well as name: "City=Town" is kept as "city=town", and
  // TableCaption returns "town".
  for (const auto& line : list) result.Add(LowerCase(line));
  return result;
}
}   // namespace

TStringList TVeskLookupCache::TableMap() const {
  std::shared_lock lock(FLock);
  return FTableMap;
}

void TVeskLookupCache::SetTableMap(const TStringList& map) {
  // The copy is made before the lock, which then covers only the move.
  TStringList lower = LowerCaseLines(map);
  std::unique_lock lock(FLock);
  FTableMap = std::move(lower);
}

TStringList TVeskLookupCache::LookupMap() const {
  std::shared_lock lock(FLock);
  return FLookupMap;
}

void TVeskLookupCache::SetLookupMap(const TStringList& map) {
  TStringList lower = LowerCaseLines(map);
  std::unique_lock lock(FLock);
  FLookupMap = std::move(lower);
}

std::string TVeskLookupCache::LookupPhysicalTable(const std::string& name) {
  // Names in UserTables have no table of their own; their rows lie together in the table
  // tblLookups names.
  return UserTables.Contains(name) ? tblLookups : name;
}

// Returns null for a name not yet in use, where GetCache would create the cache.
TVeskTableCache* TVeskLookupCache::FindCache(const std::string& name) const {
  std::shared_lock lock(FLock);
  auto it = FCaches.find(LowerCase(name));
  return it == FCaches.end() ? nullptr : it->second.get();
}

// Creates the cache on first use. The reference stays good until this object is destroyed, because
// no cache is removed earlier. No rows are read here; the first access to them does that.
TVeskTableCache& TVeskLookupCache::GetCache(const std::string& name) {
  const std::string lowerName = LowerCase(name);
  {
    std::shared_lock lock(FLock);
    auto it = FCaches.find(lowerName);
    if (it != FCaches.end()) return *it->second;
  }
  std::unique_lock lock(FLock);
  // Looked up again, as another thread may have added the cache between the two locks.
  auto it = FCaches.find(lowerName);
  if (it != FCaches.end()) return *it->second;
  auto cache = std::make_unique<TVeskTableCache>(*this, lowerName);
  if (FSettingsMemo) {
    try {
      // Settings are read before the cache enters the map, so other threads do not see it without
      // them. A failure is traced and the cache is still added.
      cache->LoadSettings(*FSettingsMemo);
    } catch (const std::exception& error) {
      WriteTrace(LookupCacheTrace, "Settings of " + lowerName + " not read: " + error.what());
    }
  }
  // Taken before the move below empties the pointer.
  TVeskTableCache& result = *cache;
  FCaches.emplace(lowerName, std::move(cache));
  return result;
}

void TVeskLookupCache::SetFieldSource(const std::string& tableName, const std::string& fieldLabel,
                                      const std::string& fieldName, TDataSet* dataSet, int displayType) {
  // GetCache takes FLock itself, so it must run before the lock below.
  TVeskTableCache& cache = GetCache(tableName);
  std::unique_lock lock(FLock);
  // The owner's lock comes first, then the cache's. ListCaches and LoadAllSettings lock in the
  // same order; reversing it could make two threads wait for each other.
  std::unique_lock cacheLock(cache.FLock);
  cache.BindSource(dataSet, fieldName);
  // Present and default values are both replaced, including labels and a display type that
  // GetCache has just loaded from the memo. LoadAllSettings must run after the sources are set to
  // bring the stored ones back.
  cache.FDisplayType = displayType;
  cache.FDefaultDisplayType = displayType;
  cache.FLabel = tableName;
  cache.FDefaultLabel = tableName;
  cache.FFieldLabel = fieldLabel;
  cache.FDefaultFieldLabel = fieldLabel;
}

void TVeskLookupCache::LoadAllSettings() {
  // A shared lock is enough, since the map does not change and each cache takes its own lock for
  // its settings.
  std::shared_lock lock(FLock);
  if (!FSettingsMemo) return;
  for (auto& entry : FCaches) {
    // One cache's failure is traced and does not keep the others from loading.
    try {
      entry.second->LoadSettings(*FSettingsMemo);
    } catch (const std::exception& error) {
      WriteTrace(LookupCacheTrace, "Settings of " + entry.first + " not read: " + error.what());
    }
  }
}

std::string TVeskLookupCache::TableCaption(const std::string& name) const {
  std::shared_lock lock(FLock);
  const int index = FTableMap.IndexOfName(LowerCase(name));
  // A name without an entry comes back as it was passed, not in lower case.
  return index >= 0 ? FTableMap.ValueFromIndex(index) : name;
}

void TVeskLookupCache::ListCaches(std::vector<TTableCacheEntry>& list, const TStringList& names) {
  list.clear();
  std::shared_lock lock(FLock);
  for (auto& entry : FCaches)
    if (names.Contains(entry.first)) list.push_back({entry.second->GetLabel(), entry.second.get()});
}

// Replaces any earlier link of the dataset; an empty name only removes it.
void TVeskLookupCache::BindDataSet(TDataSet& dataSet, const std::string& cacheName) {
  std::unique_lock lock(FLock);
  auto it = FBindings.find(&dataSet);
  if (it != FBindings.end()) {
    dataSet.OnDestroy.Remove(it->second.DestroyHandle);
    FBindings.erase(it);
  }
  // A filtered table carries the link itself, so its copies keep it.
  if (auto* filtered = dynamic_cast<TFilterTable*>(&dataSet)) {
    filtered->SetTableCacheName(cacheName);
    return;
  }
  if (cacheName.empty()) return;
  TBinding binding;
  binding.Name = LowerCase(cacheName);
  binding.DestroyHandle = dataSet.OnDestroy.Add([this](TDataSet& gone) {
    std::unique_lock lock(FLock);
    // Without this, a later dataset created at the same address would inherit the link.
    FBindings.erase(&gone);
  });
  FBindings.emplace(&dataSet, binding);
}

// An explicit binding comes first, then the name a filtered table carries, then the table's own
// name. A filtered table without a cache name goes on to the last test, and a dataset that fits
// none gives an empty text.
std::string TVeskLookupCache::DataSetTableName(const TDataSet& dataSet) const {
  {
    std::shared_lock lock(FLock);
    auto it = FBindings.find(&dataSet);
    if (it != FBindings.end()) return it->second.Name;
  }
  if (auto filtered = dynamic_cast<const TFilterTable*>(&dataSet); filtered && !filtered->TableCacheName().empty())
    return filtered->TableCacheName();
  if (auto table = dynamic_cast<const TTable*>(&dataSet)) return table->TableName();
  return std::string();
}
