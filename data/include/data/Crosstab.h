// The crosstab: summarises the records of a source view in a grid, one row
// per value of a row field, one column per value of a column field, and in
// each cell the count, sum, average, minimum or maximum of a summary field
// over the records with that pair of values. The result is a table the
// crosstab itself presents as a filtered table, so it can be sorted,
// filtered, printed and charted like any other view.
//
// The result lives in a private database of its own: an engine database in a
// unique folder under the user's private temporary folder, made with the
// crosstab and removed with it. Its table is named "Xtb" and a unique suffix
// and is dropped by that exact name; nothing is written beside the shared
// database.
//
// Result table: field 0 is the row field (same type and size, text at least
// 5 characters; its blank values make one row, "BlankString" for text), then
// one field per column value in ascending order of the column field's type
// (blank values first), named "C<i>__<value>" (the quoted identifier holds
// the value as it is), "C<i>__<day number>" for date columns, BlankString for
// the blank column. A column is Float for averages, and for the other
// summaries but counting when the summary field is not an integer;
// otherwise Integer. Empty cells stay null.
//
// A build reads the source once. On an SQL server it reads one query of the
// fields it needs (the range and the conditions the server can test in its
// WHERE, the others tested on each row); otherwise it walks the view. Row,
// column, summary and totals names are taken in the database's name form
// (MapName), and so is every column name the build makes, so a saved layout
// read back through the name hooks finds its columns. The totals row stays
// the last row under any sort.
//
// Library code: Build, SaveToIni and the others return false and leave the
// message in LastError; nothing here shows a dialog.
#pragma once

#include "data/FilterTable.h"

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

class TIniMemo;
class TSession;

enum XTabSummaryType { xtCount = 0, xtSum = 1, xtAverage = 2, xtMin = 3, xtMax = 4 };
enum XTabOption : unsigned { MakeAllColumns = 1, RowTotals = 2, ColumnTotals = 4 };
using XTabOptions = unsigned;

// More column values than a result table may hold (255 is the most).
class ETooManyColumns : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A build stopped by its progress handler.
class ECrosstabCancelled : public std::runtime_error {
 public:
  ECrosstabCancelled() : std::runtime_error("The crosstab was cancelled.") {}
};

// Gives the active values of the lookup table behind a field of the source
// (for MakeAllColumns); false when the field has no lookup table.
using TFindLookupValues =
    std::function<bool(TDataSet& source, const std::string& fieldName, std::vector<std::string>& values)>;

class TCrosstab;
using TCrosstabEvent = TEventList<TCrosstab&>;

class TCrosstab : public TFilterTable {
 public:
  static constexpr int MaxColumns = 255;

  // Makes the private result database; raises std::runtime_error when the
  // private temporary folder cannot be made.
  TCrosstab();
  ~TCrosstab() override;

  // ---- Definition ----
  // The view whose records are summarised (not owned; its conditions apply).
  TFilterTable* SourceDataSet() const { return FSource; }
  void SetSourceDataSet(TFilterTable* source);
  const std::string& RowFieldName() const { return FRowFieldName; }
  void SetRowFieldName(const std::string& name) { FRowFieldName = name; }
  const std::string& ColumnFieldName() const { return FColumnFieldName; }
  void SetColumnFieldName(const std::string& name);
  const std::string& SummaryFieldName() const { return FSummaryFieldName; }
  void SetSummaryFieldName(const std::string& name) { FSummaryFieldName = name; }
  XTabSummaryType SummaryType() const { return FSummaryType; }
  void SetSummaryType(XTabSummaryType type) { FSummaryType = type; }
  XTabOptions Options() const { return FOptions; }
  void SetOptions(XTabOptions options);   // forgets the layout and calls OnOptionsChange when changed
  const std::string& TotalsColumn() const { return FTotalsColumn; }
  void SetTotalsColumn(const std::string& name);
  const std::string& TotalsRow() const { return FTotalsRow; }
  void SetTotalsRow(const std::string& text);
  // The result holds a totals row (ColumnTotals with a TotalsRow text); it
  // stays the last row under any sort.
  bool HasTotalsRow() const { return FTotalsRowMade; }
  // The current result row is the totals row.
  bool IsTotalsRow() const;
  const std::string& BlankString() const { return FBlankString; }
  void SetBlankString(const std::string& text) { FBlankString = text; }
  bool BlankAsZero() const { return FBlankAsZero; }
  void SetBlankAsZero(bool value) { FBlankAsZero = value; }
  TFindLookupValues FindTableCache;
  std::function<void(TCrosstab&)> OnOptionsChange;
  // Around a build: the window showing the crosstab disables itself on
  // BeforeBuild and enables itself again on AfterBuild (always sent).
  TCrosstabEvent BeforeBuild, AfterBuild;
  // Called while a build reads the source, every 1,024 records and
  // at its ends, with the records read and the source's record count; false
  // cancels the build (Build then returns false and Cancelled is set).
  std::function<bool(int64_t read, int64_t expected)> OnBuildProgress;
  // The last build was cancelled through OnBuildProgress.
  bool Cancelled() const { return FCancelled; }

  // ---- State ----
  int ColumnWidth = 0;   // display width of the value columns, 0 leaves it
  int UsedRecords = 0;   // source records summarised by the last build
  int MaxColumn = -1;    // field index of the largest cell value
  bool NeedsBuild = false;
  const std::string& LastError() const { return FLastError; }
  // The private database and its folder.
  TDatabase& ResultDatabase() const { return *FResultDatabase; }
  const std::string& ResultFolder() const { return FFolder; }

  // ---- Building ----
  // Builds the result table from the source (see the unit's comment); false
  // with LastError on failure ("Inactive source table", a missing field,
  // too many columns, an engine error). The source keeps its position.
  bool Build();
  // "Count", "Sum", "Average", "Minimum" or "Maximum" + " of " + the summary
  // field's label in the source.
  std::string GetSummaryText() const;
  // "<row label> by <column label>", then " with " + GetSummaryText unless counting.
  std::string GetCaption() const;

  // The visible result columns in display order (names without a trailing
  // "_"). Columns a later build adds that the layout does not know show at
  // its end; columns the user hid stay hidden.
  void RememberColumnLayout();
  void ForgetColumnLayout();
  const std::vector<std::string>& ColumnLayout() const { return FLayout; }

  // Closes the result table and drops it.
  void DeleteTempTable();

  // Set when the user gave the crosstab a title of their own: from then on
  // SetDefaultTitle leaves the title alone.
  bool UserTitle = false;
  // Makes the caption the title unless the user chose one.
  void SetDefaultTitle(const std::string& caption);

  // Writes the definition into the memo: section "Crosstab" (ColField,
  // RowField, SummaryType, SummaryField, TotalsColumn, TotalsRow and the
  // three options), the source view under "Crosstab_Source" and the
  // crosstab's own view without prefix. All or nothing: on failure the memo
  // is as it was, the result false and LastError says why.
  using TFilterTable::SaveToIni;
  bool SaveToIni(TIniMemo* memo);

  // Takes the other's titles, field names, summary type, totals, options,
  // lookup and, with withSource, its source; forgets the column layout.
  void AssignDefinition(const TCrosstab& other, bool withSource);
  // Becomes a copy of the other: its definition, a source of its own copied
  // from the other's source (opened without sorting or filtering, with its
  // labels) and the other's result copied into this crosstab's database, or
  // built anew when the other is closed or the copy fails. False with
  // LastError when neither works.
  bool CopyFrom(TCrosstab& other);

  // Reads a definition SaveToIni wrote: the source view (its conditions
  // apply; with a template its field labels are copied), the "Crosstab"
  // keys, then builds and applies the saved field layout and view settings
  // and remembers the column layout. False with LastError "Unable to open
  // Crosstab: <file>" and the cause when any of it fails.
  using TFilterTable::LoadFromIni;
  bool LoadFromIni(TIniMemo* memo, TDataSet* labelSource);

 protected:
  TValues LastRecordKey() const override;

 private:
  struct TCell {
    int64_t Count = 0;
    double Total = 0, Min = 0, Max = 0;
  };
  struct TKeyLess {
    bool operator()(const TValue& a, const TValue& b) const { return CompareValues(a, b) < 0; }
  };
  struct TColumn {
    TValue Key;         // typed value (upper-cased text), null for blank
    std::string Text;   // the value's text as first seen
    std::string Name;   // result field name
  };

  void DoBuild();
  void MakeResultTable(const TField& rowField, const TField* summaryField, std::vector<TColumn>& columns);
  void ApplyDisplay(const TField& rowField, const std::vector<TColumn>& columns);
  void CalcTotals(TDataSet& dataSet);
  void DropResultTable();

  std::unique_ptr<TSession> FSession;
  TDatabase* FResultDatabase = nullptr;
  std::string FFolder;
  TFilterTable* FSource = nullptr;
  std::unique_ptr<TFilterTable> FOwnSource;   // the copy CopyFrom makes
  std::string FRowFieldName, FColumnFieldName, FSummaryFieldName;
  XTabSummaryType FSummaryType = xtCount;
  XTabOptions FOptions = MakeAllColumns;
  std::string FTotalsColumn, FTotalsRow;
  std::string FBlankString = "Blank";
  bool FBlankAsZero = false;
  std::string FLastError;
  std::vector<std::string> FLayout;     // remembered visible columns, in order
  std::set<std::string> FLayoutKnown;   // every column at the time (upper-cased)
  int FCalcHandle = 0;
  bool FFloatColumns = false;
  bool FTotalsRowMade = false;
  bool FCancelled = false;
};

// Frees the crosstab and drops its result table; the pointer is left empty.
// Nothing for none; errors of the drop are swallowed.
void FreeTempTable(std::unique_ptr<TCrosstab>& crosstab);
