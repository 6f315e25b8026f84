// The list page of a tab and the pages that change its view: the context's
// operations behind the list (the view's summary, its cells, the change
// check), the paging rules, the cell texts, and the parsing of the posted
// sort, column and filter fields. The page handlers are in WebPages.h.
#pragma once

#include "engine/Types.h"
#include "web/WebTypes.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

class TFilterList;
class TFilterTable;
class TMyAppUtils;
class TTable;
class TWebUserContext;

// What the list keeps in its context between calls: the tab table it has
// open (scanned and sorted), the change number it has taken into account for
// each table, the columns shown, the calculated-field services of the tabs.
class TWebListState {
 public:
  explicit TWebListState(TWebUserContext& context);
  ~TWebListState();
  TWebListState(const TWebListState&) = delete;
  TWebListState& operator=(const TWebListState&) = delete;

  // Gives a tab table of the context its open hook and change table (once).
  void PrepareTable(TFilterTable& table);
  // Takes other users' changes into the table's result list; true when it
  // changed. The first call only notes the newest change number.
  bool ApplyChanges(TFilterTable& table);
  // Forgets the table (closed or about to be freed).
  void Forget(TFilterTable* table);
  // Forgets a table its list has freed.
  void Dropped(TFilterTable* table);

  TFilterTable* OpenTable = nullptr;   // the table the list has open
  std::vector<std::string> Columns;    // the shown columns, _ID first
  std::map<TFilterTable*, int64_t> ChangeNumbers;
  // The view each table's list was made for (by its scan, or taken kept):
  // the list is kept for the host under it, while the view is still that.
  std::map<TFilterTable*, std::string> ListKeys;
  int ScanCount = 0;   // scans run (tests see the list kept)
  int TakenCount = 0;  // lists taken from the host's kept lists instead of a scan

 private:
  TWebUserContext& FContext;
  std::unique_ptr<TTable> FChangeTable;
  std::unique_ptr<TMyAppUtils> FUtils;
};

// ---- paging ----
// Rows per page from the user's ListLines text: 5 for a text that is not a
// number and for a number below 1.
int ListLinesValue(const std::string& text);
struct TListPaging {
  int Page = 1;   // clamped to 1 .. Pages
  int Pages = 0;
  int First = 0;   // the first and last row shown (1-based)
  int Last = 0;
  std::string RangeText;
  std::string PagerText;   // HTML
};
// The range text and the pager of a list of total rows, size a page.
TListPaging ListPaging(int total, int size, int page, const std::string& contextId, int tabNo,
                       const std::string& valid);

// ---- cells ----
// The text of a floating-point cell: NumberText, empty for 0.
std::string FloatCellText(double value);
// A cell value as HTML: escaped, line breaks as "<br>", trimmed, "&nbsp;" when
// empty.
std::string CellHtml(const std::string& value);

// The status bar's time of the list: the date and the short time (no
// seconds), a tab between.
std::string UpdateText(TDateTime when);

// ---- the context's operations ----
// One cell of the open list: row 0 the header, column 0 the indicators.
void GetTableCell(TWebUserContext& context, TWKIReturn& result, int column, int row);
// "X" or a blank for _Discuss, _OVERDUE and _Flag of the current record.
std::string IndicatorText(TFilterTable& table);
// Applies other users' changes to the context's open table and gives the
// change number it has taken into account.
int64_t GetRefreshID(TWebUserContext& context);

// ---- view settings ----
// The columns tab tabNumber shows (a negative number a find list): its own
// when it has them, else the user's default columns (read at login: the
// user's own, else the system's).
std::vector<std::string> TabColumns(TWebUserContext& context, int tabNumber);
// The group page's lines (kind 1 columns, 2 sort), a digit and a display
// label each: "1" chosen (in order; for a sort, sorted ascending), "3" a
// sort field sorted descending, "0" offered but not chosen, "2" a column of
// the system's default list.
void GetGroups(TWebUserContext& context, int tabNumber, int kind, TWKIReturn& result);
// Applies the posted group: groupType "sort" or columns; selections one
// display label a line (a line longer than a label can be is refused, 1/9);
// for a sort, directions has a line for each line of the selections: "D"
// descending, "A" or empty ascending (anything else is refused, 1/9).
// Columns become the tab's own, kept with its view in the user's tab profile.
void ApplyGroup(TWebUserContext& context, int tabNumber, const std::string& groupType, const std::string& selections,
                TWKIReturn& result, const std::string& directions = std::string());
// The tab gives up its own columns and shows the default ones again; the
// other tabs keep theirs.
void UseDefaultColumns(TWebUserContext& context, int tabNumber, TWKIReturn& result);
// A column header's sort: the view sorted by the one field of that display
// label, the other way round when it is the field the view is sorted by
// first, else ascending; a label of no such field clears the sort.
void QuickSort(TWebUserContext& context, int tabNumber, const std::string& label, TWKIReturn& result);
// The fields of the view whose display labels the lines name (trimmed, one
// pair of surrounding double quotes stripped): only fields the list may show,
// and with withIndicators the three indicator fields (the header's sort);
// other labels are dropped.
std::vector<std::string> LabelsToFieldNames(TFilterTable& table, const std::string& lines, bool withIndicators);
// Filter editor's type of a field: "1" integer, "2" date, "3" choice list,
// "4" free text.
std::string FilterFieldType(TWebUserContext& context, TFilterTable& table, const std::string& fieldName);
// Makes the tab the current view; rcValue the name of its record set, then
// every record-set name, one a line.
void GetFilterInfo(TWebUserContext& context, int tabNumber, TWKIReturn& result);
// The editor's parameters (colf/colv/colt and the conditions' rul* lines).
std::string FilterParameters(TWebUserContext& context, TFilterTable& table);
// Builds the conditions from the posted name=value lines into list. A
// condition's field is one the list may show or one the view's filter already
// tests; without flags it is a range. False with the reason in error for
// malformed fields or values longer than 255 characters (nothing is applied
// then).
bool ParseFilter(TFilterTable& table, const std::string& lines, TFilterList& list, std::string& error);
// Reads every value of the conditions as its field takes typed text, the one
// reading of every front end, and puts what it takes in the form the
// desktop's filter dialog stores, so each reads the other's filters:
// - a range's bounds: TypedValueRefusal, kept as typed (a range reads every
//   form of a date); on a date or number field both are needed;
// - a value of a list: TypedValueRefusal, or for a whole value of a field
//   with a lookup list TypedLookupValueRefusal (the list's spelling; an
//   inactive value still finds the records that hold it); a date as
//   DateTimeFieldText of the date read; a Yes/No field takes Yes or No, the
//   texts it is tested on. Empty values go when others are there; one value
//   is a value condition, more a list.
// The first value refused gives the words every program refuses it with,
// naming the field by its label (label: that label); empty when every value
// is taken.
std::string TakeFilterValues(TWebUserContext& context, TFilterTable& table, TFilterList& list, std::string& label);
// The posted conditions become the tab's filter, stored with the tab profile.
// Malformed lines are refused (1/19); a value its field does not take
// (TakeFilterValues) is refused with rcMajor 5, rcMinor 16, "Invalid Value:
// <label>" and its words: nothing is stored either way.
void ApplyFilter(TWebUserContext& context, int tabNumber, const std::string& lines, int recordSet, TWKIReturn& result);
