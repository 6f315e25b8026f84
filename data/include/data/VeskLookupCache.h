// The lookup cache: the rows of the lookup tables (the fixed ones, People,
// and the user-defined Table1..Table10 kept in the shared table Lookups) held
// in memory for every window, report, rule and validation, and kept fresh
// across programs by revision stamps in RevTable.
//
// How freshness works. Every writer of lookup rows stamps the table (Touch);
// a stamp is a day serial that always exceeds the stored one, so two programs
// stamping at once, two stamps within one clock tick and a clock that went
// back still give a new value. A reader compares the stamp it loaded with the
// stored one at most once a minute per table (a check is due when the table
// was never loaded, after 61 seconds, after a day, or when the clock went
// back) and reloads when they differ. Times come from the data layer's clock
// (ShutdownNow).
//
// Threads. Each class carries its own lock, taken in this order and never
// the reverse: the lookup cache (shared/exclusive), a table cache
// (shared/exclusive), the revisions (a mutex). A reader runs EnsureLoaded
// before it takes its table cache's shared lock. The databases given to the
// revisions and to the lookup cache are used under their own locks only;
// with several threads give each a database of a session of its own (a
// session is used by one thread at a time).
//
// Failures. A reload that fails (a vanished table, a table without
// _Inactive, a lost connection) keeps the rows of the last good load, is
// written to the trace and kept in LastError, and is tried again at the next
// use a minute later; Reload itself raises the engine's error to a caller
// that asks for it. A stamp that cannot be read is traced and the cached
// rows are used. Readers never raise for such failures.
#pragma once

#include "data/StringList.h"
#include "engine/DataSet.h"
#include "engine/Database.h"
#include "engine/Types.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

class TIniMemo;

// The settings section of the table caches, whatever Section says.
inline constexpr const char* TableInfoSection = "TableInfo";
// The longest enciphered access value read; a longer one counts as invalid.
inline constexpr size_t MaxTableInfoAccessLength = 256;

// One table's stamps, as TVeskRevisions keeps them.
struct TVeskRevisionItem {
  std::string Name;            // lower case
  double KnownRevision = -1;   // the stamp of the rows in memory; -1 never loaded
  double LatestRevision = 0;   // the stamp read at the last check
  TDateTime LastCheck = 0;     // when it was read
};

// The revision stamps in RevTable and the rule that says when a cached copy
// must be checked. Every call lower-cases the name and runs under the lock.
class TVeskRevisions {
 public:
  TVeskRevisions() = default;
  TVeskRevisions(const TVeskRevisions&) = delete;
  TVeskRevisions& operator=(const TVeskRevisions&) = delete;

  // The database that holds RevTable (not owned); see the threads note above.
  TDatabase* Database() const;
  void SetDatabase(TDatabase* database);
  // Opens a session and database of this object's own on a database folder
  // (the embedded form), for use from several threads; replaces Database.
  void OpenOwnDatabase(const std::string& folder);
  // RevTable unless set.
  std::string TableName() const;
  void SetTableName(const std::string& tableName);

  // Whether the name's stamp must be read before its copy counts as current.
  bool NeedsCheck(const std::string& name);
  // Reads the stored stamp when a check is due (the check time is recorded
  // even when the read fails, which raises the engine's error); true when no
  // check was due, else whether the known stamp equals the stored one.
  bool IsCurrent(const std::string& name);
  // After a good reload: the known stamp becomes the latest read.
  void MarkCurrent(const std::string& name);
  // Marks the rows read after the stamp `revision` was read as current.
  void MarkCurrent(const std::string& name, double revision);
  // After a change of the table's rows: stores a new stamp (now, or one
  // millisecond above the stored stamp when that is not below now) and makes
  // this process reload too. Two programs may touch at once: an update of the
  // row, else an insert, and on a key violation the update again. Raises the
  // engine's error when the stamp cannot be written.
  void Touch(const std::string& name);
  // The stored stamp; 0 when the table has none.
  double ReadRevision(const std::string& name);
  // A copy of the name's item (created on first use).
  TVeskRevisionItem Item(const std::string& name);

 private:
  TVeskRevisionItem& FindItem(const std::string& lowerName);
  bool NeedsCheckLocked(const TVeskRevisionItem& item) const;
  double ReadRevisionLocked(const std::string& lowerName);
  TDatabase& CheckDatabase() const;

  mutable std::mutex FLock;
  TDatabase* FDatabase = nullptr;
  std::unique_ptr<TSession> FOwnSession;
  std::string FTableName;
  std::map<std::string, TVeskRevisionItem> FItems;
};

class TVeskLookupCache;

// One cached lookup table with its display settings.
class TVeskTableCache {
 public:
  TVeskTableCache(TVeskLookupCache& owner, const std::string& name);
  ~TVeskTableCache();
  TVeskTableCache(const TVeskTableCache&) = delete;
  TVeskTableCache& operator=(const TVeskTableCache&) = delete;

  const std::string& Name() const { return FName; }                     // lower case
  const std::string& PhysicalTable() const { return FPhysicalTable; }   // Lookups or the name
  bool Shared() const { return FShared; }                               // rows kept in Lookups
  bool Loaded() const;
  // The last reload's error, empty after a good one.
  std::string LastError() const;

  // Reloads when never loaded or when the stamp says another program changed
  // the rows; failures are traced, never raised (see above).
  void EnsureLoaded();
  // Reads the rows now; raises the engine's error (the rows of the last good
  // load stay, and the known stamp is not marked).
  void Reload();

  // Index of the first value equal to the text without regard to case, or -1.
  int IndexOfValue(const std::string& text);
  // The stored spelling of the value when found and its row fits the selector
  // (-1 any, 0 active, 1 inactive), else empty; selector becomes the found
  // row's _Inactive value (unchanged when not found).
  std::string FindValue(const std::string& text, int& selector);
  std::string FindValueText(const std::string& text, int selector) { return FindValue(text, selector); }
  // The values of the rows of a state (-1 all, 0 active, 1 inactive) in row order.
  void GetValues(TStringList& list, int state);
  // The cell of the field in the key's row; the default for a missing key, an
  // inactive row, a field not cached or a null cell; a null default gives the
  // field type's empty value (empty text, 0, false).
  TValue GetFieldValue(const std::string& key, const std::string& fieldName, const TValue& defaultValue = {});
  // The cached fields (lower case) and their types, in table order.
  std::vector<std::pair<std::string, TFieldType>> FieldList();
  int RowCount();

  // Captions; while DisplayType is 1 and a bound dataset has the bound field,
  // its display label (which is then stored as the caption).
  std::string GetLabel();
  std::string GetFieldLabel();
  std::string Label() const;
  void SetLabel(const std::string& label);
  std::string FieldLabel() const;
  void SetFieldLabel(const std::string& label);
  std::string DefaultLabel() const;
  std::string DefaultFieldLabel() const;
  int DisplayType() const;
  void SetDisplayType(int displayType);
  int DefaultDisplayType() const;
  // The lowest permission level (0 User, 1 Admin, 2 System) that edits the values.
  int EditAccess() const;
  void SetEditAccess(int level);

  // Section TableInfo: "<name>" the enciphered access level, "<name>.DisplayType",
  // "<name>.Label", "<name>.FieldLabel". An access value that is missing,
  // longer than MaxTableInfoAccessLength, unreadable, for another table or
  // outside 0..2 gives level 1, never an error.
  void LoadSettings(TIniMemo& memo);
  void SaveSettings(TIniMemo& memo);

  // Touch of the revisions for this table; every writer of its rows calls it.
  void Touch();
  void MarkLoaded();

 private:
  friend class TVeskLookupCache;
  struct TRows {
    std::vector<std::pair<std::string, TFieldType>> Fields;
    std::vector<std::string> Values;
    std::vector<int> Inactive;
    std::vector<std::vector<TValue>> Cells;   // [field][row]
  };
  TRows ReadRows();
  int IndexOfValueLocked(const std::string& text) const;
  bool InFailureWait() const;
  std::string LabelLocked();        // exclusive lock held
  std::string FieldLabelLocked();   // exclusive lock held
  TField* BoundField() const;
  void BindSource(TDataSet* dataSet, const std::string& fieldName);
  void DetachSource();

  TVeskLookupCache& FOwner;
  const std::string FName;
  std::string FPhysicalTable;
  bool FShared = false;
  mutable std::shared_mutex FLock;
  bool FLoaded = false;
  TDateTime FFailedAt = 0;   // when the last reload failed
  std::string FLastError;
  std::string FLabel, FFieldLabel, FDefaultLabel, FDefaultFieldLabel;
  int FDisplayType = 0;
  int FDefaultDisplayType = 0;
  int FEditAccess = 1;
  TDataSet* FDataSet = nullptr;
  int FDestroyHandle = 0;
  std::string FFieldName;
  TRows FRows;
};

// A cache and the caption ListCaches gives it.
struct TTableCacheEntry {
  std::string Label;
  TVeskTableCache* Cache = nullptr;
};

// The set of table caches, created on first use, and the caption maps.
class TVeskLookupCache {
 public:
  TVeskLookupCache() = default;
  ~TVeskLookupCache();
  TVeskLookupCache(const TVeskLookupCache&) = delete;
  TVeskLookupCache& operator=(const TVeskLookupCache&) = delete;

  std::string Section() const;
  void SetSection(const std::string& section);
  TVeskRevisions* Revisions() const;
  void SetRevisions(TVeskRevisions* revisions);
  // The database the rows are read from (not owned); see the threads note.
  TDatabase* Database() const;
  void SetDatabase(TDatabase* database);
  // Opens a session and database of this object's own on a database folder.
  void OpenOwnDatabase(const std::string& folder);
  // The shared settings memo, read when a cache is made (not owned). A memo
  // is used by one thread at a time: the cache reads it under its own lock.
  TIniMemo* SettingsMemo() const;
  void SetSettingsMemo(TIniMemo* memo);
  // "<table name>=<caption>" and "<table name>.<field name>=<text>" lines,
  // stored lower-cased.
  TStringList TableMap() const;
  void SetTableMap(const TStringList& map);
  TStringList LookupMap() const;
  void SetLookupMap(const TStringList& map);

  // The cache of the name (lower-cased), created on first use.
  TVeskTableCache& GetCache(const std::string& name);
  TVeskTableCache* FindCache(const std::string& name) const;
  bool HasCache(const std::string& name) const { return FindCache(name) != nullptr; }
  // Creates or finds the cache and binds its captions to a dataset's field:
  // Label and DefaultLabel become the table name, FieldLabel and
  // DefaultFieldLabel the field label.
  void SetFieldSource(const std::string& tableName, const std::string& fieldLabel, const std::string& fieldName,
                      TDataSet* dataSet, int displayType);
  // LoadSettings of the settings memo for every cache.
  void LoadAllSettings();
  // The TableMap caption of the name, else the name unchanged.
  std::string TableCaption(const std::string& name) const;
  // The caches whose names are in the list, with their labels.
  void ListCaches(std::vector<TTableCacheEntry>& list, const TStringList& names);
  // Tells that a dataset shows the rows of a table cache (the lookup window's
  // filtered table on Lookups), so DataSetTableName names the cache; empty
  // name to forget it. The binding goes with the dataset; a filtered table
  // keeps it as its own link (TableCacheName), which its copies take.
  void BindDataSet(TDataSet& dataSet, const std::string& cacheName);
  // The cache name bound to the dataset, else a table's name, else empty.
  std::string DataSetTableName(const TDataSet& dataSet) const;

  // The physical table of a name: Lookups for the user-defined tables
  // (Table1..Table10), the name itself otherwise.
  static std::string LookupPhysicalTable(const std::string& name);

 private:
  friend class TVeskTableCache;
  std::unique_lock<std::mutex> LockDatabase() { return std::unique_lock<std::mutex>(FDatabaseLock); }

  mutable std::shared_mutex FLock;
  std::string FSection;
  std::atomic<TVeskRevisions*> FRevisions{nullptr};
  TDatabase* FDatabase = nullptr;
  std::unique_ptr<TSession> FOwnSession;
  mutable std::mutex FDatabaseLock;
  TIniMemo* FSettingsMemo = nullptr;
  TStringList FTableMap, FLookupMap;
  std::map<std::string, std::unique_ptr<TVeskTableCache>> FCaches;
  struct TBinding {
    std::string Name;
    int DestroyHandle = 0;
  };
  std::map<const TDataSet*, TBinding> FBindings;
};
