// The view tabs: an ordered list of (label, filtered table) pairs, each table
// holding one saved view of the work-request table, and their "tab settings",
// INI-form text in a settings store:
//
//   [Tabs]
//   Tab1=<label>            Tab1.Position=0   ...   Count=<n>
//   [Tab1:Table] [Tab1:Filters] [Tab1:Filters.Detail] [Tab1:Sorts] [Tab1:Range]
//   ...                     (the views, written by TFilterTable::SaveToIni)
//   [Tab1:Columns]          the tab's own columns, when it has them: one key
//                           per field name in list order (value -1)
//
// Tabs never carry a view's field layout: the "Tab<k>:Fields" sections are
// erased and not written. A tab's own columns are only a list of names; a
// tab without them shows its reader's default columns. Positions are written
// for older readers and never read.
//
// Loading and saving are all or nothing: a load that fails keeps the tabs the
// list had, a save that fails leaves the store (and its memo field) as it was.
//
// Needs no widgets (the web extension reads and writes the same settings).
// A list is used by one thread at a time.
#pragma once

#include "data/StringList.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

class TDatabase;
class TFilterTable;
class TIniMemo;

class TVeskTabList {
 public:
  TVeskTabList();
  ~TVeskTabList();
  TVeskTabList(const TVeskTabList&) = delete;
  TVeskTabList& operator=(const TVeskTabList&) = delete;

  // The database every new tab table gets (a view may name another of the
  // program's databases when it loads).
  TDatabase* Database() const { return FDatabase; }
  void SetDatabase(TDatabase* database) { FDatabase = database; }
  // The alias of that database, empty without one.
  std::string Databasename() const;
  // Called with each new tab table before it joins the list (before its view
  // is read, when loading).
  std::function<void(TFilterTable& table)> OnCreateTable;

  int Count() const { return int(FTabs.size()); }
  // The table and label of tab i; null and empty when i is out of range.
  TFilterTable* GetTable(int i) const;
  std::string GetTabName(int i) const;
  // Creates a tab table and inserts it under the label at the position
  // (0..Count); any other position appends. Labels need not be unique.
  TFilterTable* AddTab(const std::string& label, int position);
  // Frees tab i's table and removes the tab; out of range does nothing.
  void DeleteTab(int i);
  // Tab i's own columns, field names in list order; empty when the tab has
  // none (it shows the default columns) or i is out of range. Setting an
  // empty list gives the tab back to the defaults; out of range does nothing.
  std::vector<std::string> GetTabColumns(int i) const;
  void SetTabColumns(int i, std::vector<std::string> columns);
  // Closes and frees every tab table.
  void Clear();

  // A tab's view changed: the first, second or fifth view-changed flag of
  // some table is set (the other two do not count).
  bool IsModified() const;
  void ClearModified();

  // Replaces the tabs by those of the settings: Count of [Tabs], then for
  // k = 1..Count the label Tab<k> (the key itself when missing), the view
  // under the prefix Tab<k> (definition only: no field layout, no opening)
  // and the key names of Tab<k>:Columns as the tab's own columns.
  // A Count that is missing, not a number or negative reads as 0; one beyond
  // the last tab the text holds (by label or view section) stops there; both
  // are noted in LoadWarnings, as are the views' own warnings. True when at
  // least one tab was read. An error of the view reader propagates and the
  // list keeps its tabs.
  bool LoadFromIniMemo(TIniMemo& memo);
  // What the last load dropped or corrected, one message a line.
  const TStringList& LoadWarnings() const { return FLoadWarnings; }
  // Writes the tabs in place of the tab settings the store holds. A memo bound
  // to its field (and not NoFieldSync) is read from the field first, so other
  // sections written there meanwhile survive, and is written back to the
  // field; the caller has the record in edit and posts it. The new text is
  // made on a copy and replaces the store's only once every view is written:
  // an error leaves the store and the field as they were and propagates (a
  // file store that cannot be written keeps the change pending, as the store
  // does for every write). Sets each table's IniOptions to excludeFields.
  // A tab with its own columns gets its Tab<k>:Columns section.
  void SaveToIniMemo(TIniMemo& memo);
  // Erases the view and column sections of Tab1..Tab<Count> and the section
  // Tabs; with a Count of 0 (missing, not a number, negative) nothing is
  // erased.
  void EraseFromIniMemo(TIniMemo& memo);

 private:
  struct TTab {
    std::string Label;
    std::unique_ptr<TFilterTable> Table;
    std::vector<std::string> Columns;
  };
  std::unique_ptr<TFilterTable> CreateTable();

  TDatabase* FDatabase = nullptr;
  std::vector<TTab> FTabs;
  TStringList FLoadWarnings;
};

// Why a tab may not take the label (trimmed), for the desktop's tab dialogs
// and the web's Tabs page alike, in the desktop's words: none given ("Tab
// Label Required"), a control character ("Invalid Tab Label"), or the label
// of another tab without regard to case ("Duplicate Tab Name": "There is
// already a tab named:  <label>." and, after a blank line, "Please choose
// another tab name."). own is the index in names of the tab the label is
// for (its own label passes), -1 for a new tab. Empty when the label is
// taken; caption then untouched, else the refusal's caption.
std::string TabLabelRefusal(const TStringList& names, int own, const std::string& label, std::string& caption);

