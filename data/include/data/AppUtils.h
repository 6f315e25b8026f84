// The work-request utilities: the calculated fields of a Log dataset (days
// open, due date and lateness, discussion and flag notes, children and effort
// totals over the relation tree), the field lists those fields need, and the
// hooks that prepare datasets by the name of their table.
//
// How a record is computed
//   LogCalcFields runs as the dataset's calculated-field handler. While a
//   filtered table scans, only the fields the scan needs (sort, condition or
//   crosstab tag bits) are computed, unless CalcAlways is set; otherwise the
//   visible and needed ones. "Now" is the data layer's clock (ShutdownNow).
//   Notes are looked up by (request id, note id) and relations by (id, kind),
//   each through a statement the connection keeps prepared. A request's
//   parent and children come in one statement, each child with its own
//   efforts, so a request without children costs one look-up; the walk reads
//   each child's children the same way, a level whole before it descends.
//   The walk counts each request once (a request reached through two parents
//   adds its effort once) and never descends into a request already on its
//   path: a loop in the links ends the descent there and is traced as
//   "Cannot Load Relationships: " with the loop found.
//   A table of Log on the utilities' database reads the links of a page's
//   requests, and those of their children, as the page is read (two
//   statements a page); a record read at the page's version takes its links
//   from there, so the calculated fields of a page are as of its reading
//   and a list of requests without grandchildren reads no statement per
//   request. Inside a transaction, and for records read at other versions
//   (after a change), the links are read as above.
//
// Used by one thread at a time (each thread its own utilities).
#pragma once

#include "data/StringList.h"
#include "engine/DataSet.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class TDatabase;
class TFilterTable;
class TQuery;
class TVeskLookupCache;
class TTable;
class TTableRules;
class TVeskPermission;
class TVeskTableCache;
class TVeskUniqueID;

// A dataset the utilities cannot serve: a field list or field map naming a
// field the dataset lacks.
class EAppUtilsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A field named in a field map, with the name it has in the dataset.
struct TFieldMapEntry {
  std::string Name;   // the name the utilities use
  TField* Field;      // the dataset's field
};

class TMyAppUtils {
 public:
  // The database of Log, LogCmt and LogRel (not owned); the current user's
  // login id.
  TMyAppUtils(TDatabase* database, std::string loginID);
  ~TMyAppUtils();
  TMyAppUtils(const TMyAppUtils&) = delete;
  TMyAppUtils& operator=(const TMyAppUtils&) = delete;

  TDatabase* Database() const { return FDatabase; }
  const std::string& LoginID() const { return FLoginID; }
  void SetLoginID(const std::string& loginID) { FLoginID = loginID; }
  // The lookup cache whose Target table gives the delivery dates of named
  // targets (not owned); none: a named target gives no date.
  TVeskLookupCache* LookupCache = nullptr;
  // Compute every field also while the view scans (the detail report).
  bool CalcAlways = false;
  // The notes a window edits beside its request (not owned; null: none):
  // while that table edits a note, its row stands for the stored note of
  // the same request and id, so the flag and discussion fields follow a
  // note changed but not yet saved (a name taken off the flag note).
  TDataSet* EditedNotes = nullptr;
  // Runs at the end of SetupLogTable (the work-request window binds its
  // fields there).
  std::function<void(TDataSet&)> AfterLogSetup;

  // ---- Dataset hooks by table ----
  // Shows every Smallint field "Yes" (not 0) or "No" (0), left-aligned (again
  // at each opening); then by the table name, without case: Log gets
  // SetupLogTable, Rules SetupRulesView, People SetupPeopleTable; other
  // tables no calculated-field handler of ours. Traced as "SetOpenProcedure".
  void SetOpenProcedure(const std::string& tableName, TDataSet& dataSet);
  // Adds the calculated fields the Log dataset lacks (it must be closed when
  // any is missing), installs LogCalcFields as its handler, adds _Target to a
  // filtered table's date fields, then runs AfterLogSetup.
  void SetupLogTable(TDataSet& dataSet);
  // The calculated-field handler: computes one record of a Log dataset.
  void LogCalcFields(TDataSet& dataSet);
  // The rules window's view of Rules: value texts of Protected, CharCase,
  // Required and Flags (on a filtered table), the calculated CurrentLabel
  // (third, labelled "Label"), Calendar hidden, the window's labels.
  void SetupRulesView(TDataSet& dataSet);
  // CurrentLabel: Label, else the label made from the field name.
  static void RulesCalcFields(TDataSet& dataSet);
  // People: _User_Type and _Tab_Settings (shown where _Inactive stands); the
  // profile, settings, password, user type and access fields hidden and
  // tagged hidden (0x8000), so no detail box, view, print or report shows them.
  void SetupPeopleTable(TDataSet& dataSet);
  // _Tab_Settings: "Default", "Private" or the profile path. _User_Type: 1
  // inactive; 0 the "Admin" row; 3 a group below level 0; 2 when the rights
  // check value verifies, else 4.
  void PeopleCalcFields(TDataSet& dataSet);
  // The permission groups the people view rates rights by (not owned).
  TVeskPermission* Permission = nullptr;
  // Relations view: _Type_Desc ("Peer", "Parent", "Child", "Dependant") and
  // _Rel_Title of the other request, empty when it no longer exists. A view
  // without _OTHER_ID or _Relation fails to open (field not found).
  void HookRelations(TDataSet& dataSet);
  void RelationCalcFields(TDataSet& dataSet);
  // Notes view: _Note_ID counts down from the number of notes to 1.
  void HookComments(TDataSet& dataSet);
  static void CommentCalcFields(TDataSet& dataSet);
  // Attachments view: _Type_Desc "Copied from: " for _Type 1, else
  // "Linked to: "; traced as "Attach Calc".
  void HookAttachments(TDataSet& dataSet);
  static void AttachmentCalcFields(TDataSet& dataSet);
  // Hides the internal note and approval fields (tag bit 0x8000 set).
  static void HideInternalLogFields(TDataSet& dataSet);
  // Empties the target list (target name = whole day number of its delivery).
  void ClearTargetCache() { FTargets.clear(); }
  int TargetCacheCount() const { return int(FTargets.size()); }

  // ---- Owned tables ----
  // Browsing copies of Log, LogCmt and LogRel on the utilities' database,
  // created closed and opened on first use: Log and LogCmt through
  // OpenTableHook (traced "Open Table"), LogRel directly.
  TTable& EnsureLogOpen();
  TTable& EnsureNoteTable();
  TTable& EnsureRelationTable();
  // The note or relation table whose name, up to its first ".", equals the
  // name without case; null otherwise.
  TTable* DetailTableByName(const std::string& name);
  // Refreshes each owned table that is open and browsing.
  void RefreshTables();
  // The field rules of Log (not owned); LookupCacheForField reads them.
  const TTableRules* Rules = nullptr;
  // For Log only: the cache of the lookup table the field's rule names, or of
  // People for a field of UserNameFields; null otherwise.
  TVeskTableCache* LookupCacheForField(TDataSet& dataSet, const std::string& fieldName);
  // The before-open hook windows give their datasets: reads the field
  // definitions when the dataset has none, then SetOpenProcedure with the
  // dataset's table (a filter query's table for a query).
  void PrepareDataSet(TDataSet& dataSet);

  // The detail reports' queries by request id (parameter ":ID"): relations
  // (hooked as relations), notes (hooked as notes) and attachments (without
  // their blobs, hooked as attachments). Raises EAppUtilsError "Apputils not
  // assigned" without utilities.
  struct TIDQueries {
    std::unique_ptr<TQuery> Relations, Notes, Attachments;
  };
  static TIDQueries NewIDQuery(TMyAppUtils* utils);

  // ---- Field maps ----
  // The dataset's fields for the names; raises EAppUtilsError "Field not
  // found in <dataset>: <name>" for a name it lacks, binding nothing.
  static std::vector<TFieldMapEntry> FieldMap(TDataSet& dataSet, const std::vector<std::string>& names);

  // ---- Relations ----
  // Children (kind 2 rows) and effort totals of a request over its whole
  // tree, each request counted once; the loop text is empty unless a link
  // led back onto the path (then it names the ids).
  struct TTreeTotals {
    int Children = 0;
    double ActEffort = 0;
    double EstEffort = 0;
    std::string Loop;
  };
  // With hasParent, whether the request has a parent (a kind 1 row) is read
  // in the same statement as its children.
  TTreeTotals ChildTotals(int64_t id, double ownAct, double ownEst, bool* hasParent = nullptr);
  // Whether the request has a parent (a kind 1 row).
  bool HasParent(int64_t id);
  // Ids related to the request by the kind (0 peer, 1 parent, 2 child,
  // 3 dependant), in id order; any id.
  std::vector<int64_t> SelectRelations(int64_t id, int kind);

  // ---- Notes ----
  // The note of the request (request id, note id); false when missing.
  // Reads _Updated_By and _Recipients into the outputs that are given; a
  // note EditedNotes is editing is read from there.
  bool FindNote(int64_t requestID, int64_t noteID, std::string* updatedBy, std::string* recipients);

  // ---- Record-set helpers of saved views ----
  // The person field of an index: _OWNER for _OWNER_IDX, _CO_OWNER for
  // _COWNER_IDX, _CLOSED_BY for _CLOSER_IDX, else empty (without case).
  static std::string PersonFieldOfIndex(const std::string& indexName);
  // The first range line becomes "<person field>=<login>=<login>" when the
  // index has a person field (added when there are no lines).
  void OpenUserRange(const std::string& indexName, TStringList& lines) const;
  // The first range line becomes "<person field>==" (no user name stored).
  static void SaveUserRange(const std::string& indexName, TStringList& lines);
  // 0 _OWNER_IDX, 1 _COWNER_IDX, 2 _CLOSER_IDX, 3 _PRI_IDX, 4 any other.
  static int RecordSetOfIndex(const std::string& indexName);

 private:
  struct TBound;
  // Listens to the dataset's opening, closing and end; Log also gets the
  // calculated-field handler.
  enum { hkOther, hkLog, hkRules, hkPeople, hkRelations, hkComments, hkAttachments };
  void Hook(TDataSet& dataSet, int kind);
  static void RulesLayout(TDataSet& dataSet);
  static void PeopleLayout(TDataSet& dataSet);
  void Bind(TDataSet& dataSet);
  void Unbind(TDataSet* dataSet);
  TDateTime TargetDate(const TBound& b);
  // A child of a request (a kind 2 row), whether it exists and its own
  // efforts (0 when empty).
  struct TChild {
    int64_t ID = 0;
    bool Exists = false;
    double Act = 0, Est = 0;
  };
  // The request's children in id order, in one statement; with hasParent,
  // whether it has a parent too.
  std::vector<TChild> ReadChildren(int64_t id, bool* hasParent = nullptr);
  // The links of the requests of the last page read, as of that page's read.
  struct TLinks {
    bool HasParent = false;
    std::vector<TChild> Children;
  };
  struct TPageLinks {
    uint64_t Version = 0;   // the file's version they were read at; 0: none
    std::unordered_map<int64_t, TLinks> Links;
  };
  void ReadPageLinks(TTable& table, const std::vector<TValues>& rows, size_t first, uint64_t version);
  void ReadLinksOf(std::vector<int64_t> ids);
  bool RelationsWanted(const TDataSet& dataSet) const;
  // The page's links of the request when they hold for the dataset's
  // record; else null.
  const TLinks* PageLinksOf(TDataSet& dataSet, int64_t id) const;
  // The children (and parent) from the page's links where pageLinks, else
  // read.
  std::vector<TChild> Children(int64_t id, bool* hasParent, bool pageLinks);
  TTreeTotals TreeTotals(int64_t id, double ownAct, double ownEst, bool* hasParent, bool pageLinks);
  void AddChildren(const std::vector<TChild>& children, TTreeTotals& totals, std::unordered_set<int64_t>& seen,
                   std::vector<int64_t>& path, bool pageLinks);

  TDatabase* FDatabase;
  std::string FLoginID;
  std::map<std::string, int64_t> FTargets;   // lower-cased target name -> day number
  std::unique_ptr<TBound> FBound;
  TDataSet* FBoundDataSet = nullptr;
  struct THooks {
    int AfterOpen = 0, BeforeClose = 0, Destroy = 0, Calc = 0, PageRead = 0, BeforeScan = 0;
  };
  std::map<TDataSet*, THooks> FHooked;
  std::string FRelationsSQL, FParentSQL, FChildrenSQL, FNoteSQL;
  std::map<size_t, std::string> FPageLinksSQL;   // by the number of ids
  TPageLinks FPageLinks;
  std::unique_ptr<TTable> FLogTable, FNoteTable, FRelationTable;
};

// The program's open-table routine (status text, trace, index repair);
// empty: a plain Open.
extern std::function<void(TTable& table)> OpenTableHook;

// ---- Source fields of the calculated fields ----
// Builds the source-field groups; start-up calls it once before any view is
// read (also done on first use).
void InitCalcDependencies();
// The stored fields a calculated Log field needs (empty for one that needs
// none or is not a calculated field of ours).
const TStringList& CalcDependencies(const std::string& calcField);
// The field-list hook of the filtered table: for a Log dataset adds, for each
// listed calculated field, its source fields not yet listed, and with
// addNoteFields also the date group's sources, _Flag_Cmt and _Discuss_Cmt;
// for any other table the list becomes every field that is not a large
// object, plus _Profile_Info. A listed name that is neither a field of the
// dataset nor one of the calculated fields raises EAppUtilsError.
void AddCalcDependencies(TDataSet& dataSet, TStringList& fieldNames, bool addNoteFields);

// The utilities that serve a dataset (the owner-to-utilities hook of the
// client); null when none, and the dataset then gets no calculated fields.
using TAppUtilsOfDataSet = std::function<TMyAppUtils*(TDataSet& dataSet)>;
// Installs the filtered table's query-mode hooks: FiltFieldListHook adds the
// calculated fields' sources (with the note fields while browsing), and
// QueryOpenProc prepares a query made for a table through SetOpenProcedure
// of the utilities that serve it. Start-up calls it once, before any view is
// read; an empty function removes both hooks.
void InstallAppUtilsHooks(TAppUtilsOfDataSet utilsOf);

// True when the text begins with a digit and reads as a date (or date and
// time) other than 0.
bool IsDateText(const std::string& text);
bool IsDateTimeText(const std::string& text);

// Sets the allocator of LogCmt note ids to hand out negative ids, counted
// within the request (master field _ID): flag and discussion notes are told
// by their negative ids.
void SetupNoteIDs(TVeskUniqueID& allocator, TDataSet& noteTable, TDataSet* requestTable);
