// The conditions behind a crosstab cell over demo requests: for every
// summary type the records the conditions select give back the cell's own
// value (the count, sum, average, minimum or maximum), on value columns and
// on the totals column, for blank rows and date rows; the title names the
// cell; the source's conditions stay beneath the cell's, its sorts do not.
#include "views/CellConditions.h"

#include "../data/DataTestFolder.h"
#include "../data/InstalledDatabase.h"

#include "data/Crosstab.h"
#include "data/DemoData.h"
#include "data/FilterTable.h"
#include "data/KestroDB.h"
#include "data/VeskUtil.h"
#include "engine/Database.h"
#include "platform/PrivateFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

// The cell on the crosstab's current record, by the column among its visible
// fields (the window takes the same texts from its grid).
TCrosstabCell CrosstabCellAt(TCrosstab& crosstab, int column) {
  std::vector<const TField*> shown;
  for (int i = 0; i < crosstab.FieldCount(); ++i)
    if (crosstab.Fields(i).Visible()) shown.push_back(&crosstab.Fields(i));
  TCrosstabCell cell;
  cell.Column = column;
  cell.ColumnCount = int(shown.size());
  if (!shown.empty()) cell.RowText = shown.front()->DisplayText();
  if (column >= 0 && column < int(shown.size())) cell.CellText = shown[size_t(column)]->DisplayText();
  return cell;
}

class CellConditionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetPrivateUserFolder(Private.Sub("private"));
    Db = &Installed.Open(Session);
    FillDemoData(*Db, 240);
    Source = std::make_unique<TFilterTable>(Db);
    Source->SetTableName(tblLog);
    // The source view: requests that are not closed, sorted by title.
    TFilteritem& open = Source->FilterList().AddValue(fldStatus, "Closed");
    open.SetMatchNot(true);
    open.SetMatchWhole(true);
    Source->Sorts().Add(fldTitle);
    Source->SetSortOrFilter(true);
    Source->Open();
    ApplyFieldLabels(*Source);
  }
  void TearDown() override {
    Source.reset();
    SetPrivateUserFolder("");
  }

  std::unique_ptr<TCrosstab> Crosstab(const std::string& row, XTabSummaryType type, bool blankAsZero = false) {
    auto xt = std::make_unique<TCrosstab>();
    xt->SetSourceDataSet(Source.get());
    xt->SetRowFieldName(row);
    xt->SetColumnFieldName(fldPriority);
    xt->SetSummaryType(type);
    xt->SetSummaryFieldName(type == xtCount ? std::string() : fldEstEffort);
    xt->SetOptions(RowTotals);
    xt->SetTotalsColumn("Totals");
    xt->SetBlankAsZero(blankAsZero);
    EXPECT_TRUE(xt->Build()) << xt->LastError();
    return xt;
  }

  // What the cell's records give for the crosstab's summary: the count, or
  // the sum, average, minimum or maximum of the summary field ("" without
  // records or values).
  struct TSummary {
    int Records = 0;
    std::string Value;
  };
  TSummary Summarise(TCrosstab& xt, const TCrosstabCell& cell, std::string* title = nullptr) {
    TFilterTable target;
    MakeCellConditions(target, xt, cell);
    EXPECT_FALSE(target.SortOrFilter());
    if (title) *title = GetTitle(&target);
    target.SetSortOrFilter(target.FilterList().Count() > 0);
    target.Open();
    TSummary summary;
    int values = 0;
    double total = 0, low = 0, high = 0;
    for (target.First(); !target.Eof(); target.Next()) {
      ++summary.Records;
      if (xt.SummaryType() == xtCount) continue;
      const TField& field = target.FieldByName(fldEstEffort);
      if (field.IsNull() && !xt.BlankAsZero()) continue;
      const double value = field.IsNull() ? 0 : field.AsFloat();
      low = values == 0 ? value : std::min(low, value);
      high = values == 0 ? value : std::max(high, value);
      total += value;
      ++values;
    }
    switch (xt.SummaryType()) {
      case xtCount:
        summary.Value = summary.Records ? std::to_string(summary.Records) : "";
        break;
      case xtSum:
        summary.Value = values ? FloatToText(total) : "";
        break;
      case xtAverage:
        summary.Value = values ? FloatToText(total / values) : "";
        break;
      case xtMin:
        summary.Value = values ? FloatToText(low) : "";
        break;
      case xtMax:
        summary.Value = values ? FloatToText(high) : "";
        break;
    }
    return summary;
  }

  // Every cell with a value (the totals column too) gives back its value
  // from the records it selects; the number of cells checked.
  int CheckEveryCell(TCrosstab& xt) {
    int checked = 0;
    for (xt.First(); !xt.Eof(); xt.Next()) {
      const int columns = CrosstabCellAt(xt, 0).ColumnCount;
      for (int column = 1; column < columns; ++column) {
        const TCrosstabCell cell = CrosstabCellAt(xt, column);
        if (cell.CellText.empty()) continue;
        double expected = 0;
        EXPECT_TRUE(TryTextToFloat(cell.CellText, expected)) << cell.CellText;
        const TSummary summary = Summarise(xt, cell);
        double got = 0;
        EXPECT_TRUE(TryTextToFloat(summary.Value, got)) << cell.RowText << " / " << column;
        EXPECT_NEAR(got, expected, 1e-6) << "row " << cell.RowText << ", column " << column << ", summary "
                                         << xt.SummaryType();
        ++checked;
      }
    }
    return checked;
  }

  TDataTestFolder Private;
  TInstalledDatabase Installed;
  TSession Session{"Cells"};
  TDatabase* Db = nullptr;
  std::unique_ptr<TFilterTable> Source;
};

// Every summary type, with blanks and with blanks as zeros: each cell's
// records give back the cell's value; the co-owner rows include the blank
// row.
TEST_F(CellConditionsTest, EveryCellSelectsTheRecordsItSummarises) {
  struct TCase {
    XTabSummaryType Type;
    bool BlankAsZero;
  };
  for (const TCase& c : {TCase{xtCount, false}, TCase{xtSum, false}, TCase{xtSum, true}, TCase{xtAverage, false},
                         TCase{xtMin, false}, TCase{xtMax, false}, TCase{xtMin, true}}) {
    SCOPED_TRACE(testing::Message() << "summary " << c.Type << (c.BlankAsZero ? " blanks as zeros" : ""));
    auto xt = Crosstab(fldCoOwner, c.Type, c.BlankAsZero);
    EXPECT_GT(CheckEveryCell(*xt), 10);
  }
}

// The cells of the totals row list every record of their column, the corner
// every record of the view: each gives back its value, and the titles name
// only the column.
TEST_F(CellConditionsTest, TotalsRowCellsListEveryRecordOfTheirColumn) {
  for (XTabSummaryType type : {xtCount, xtSum}) {
    SCOPED_TRACE(testing::Message() << "summary " << type);
    auto xt = std::make_unique<TCrosstab>();
    xt->SetSourceDataSet(Source.get());
    xt->SetRowFieldName(fldOwner);
    xt->SetColumnFieldName(fldPriority);
    xt->SetSummaryType(type);
    xt->SetSummaryFieldName(type == xtCount ? std::string() : fldEstEffort);
    xt->SetOptions(RowTotals | ColumnTotals);
    xt->SetTotalsColumn("Totals");
    xt->SetTotalsRow("Totals");
    ASSERT_TRUE(xt->Build()) << xt->LastError();
    ASSERT_TRUE(xt->HasTotalsRow());
    xt->Last();
    ASSERT_TRUE(xt->IsTotalsRow());
    int checked = 0;
    const int columns = CrosstabCellAt(*xt, 0).ColumnCount;
    for (int column = 1; column < columns; ++column) {
      const TCrosstabCell cell = CrosstabCellAt(*xt, column);
      if (cell.CellText.empty()) continue;
      double expected = 0;
      ASSERT_TRUE(TryTextToFloat(cell.CellText, expected)) << cell.CellText;
      std::string title;
      const TSummary summary = Summarise(*xt, cell, &title);
      double got = 0;
      EXPECT_TRUE(TryTextToFloat(summary.Value, got)) << column << ": " << title;
      EXPECT_NEAR(got, expected, 1e-6) << column << ": " << title;
      EXPECT_EQ(title.find("Owner"), std::string::npos) << title;
      if (column == columns - 1) {
        EXPECT_EQ(title, "Totals");
      }
      ++checked;
    }
    EXPECT_GE(checked, 3);
  }
}

// Date rows are matched by their value, without the exact-text options.
TEST_F(CellConditionsTest, DateRowsMatchByValue) {
  auto xt = Crosstab(fldNxtAction, xtCount);
  EXPECT_GT(CheckEveryCell(*xt), 5);
  for (xt->First(); !xt->Eof(); xt->Next()) {
    const TCrosstabCell cell = CrosstabCellAt(*xt, 1);
    if (cell.RowText == xt->BlankString()) continue;
    TFilterTable target;
    MakeCellConditions(target, *xt, cell);
    const TFilteritem& row = target.FilterList().Items(0);
    EXPECT_EQ(row.Strings(0), NormaliseCellValue(cell.RowText, ftDate));
    EXPECT_FALSE(row.MatchWhole());
    EXPECT_FALSE(row.MatchCase());
    break;
  }
}

// The conditions and the title, cell by cell: the row (exact, or blank),
// the column unless on the totals column, the summary condition by type;
// the source's condition beneath them; no sorts.
TEST_F(CellConditionsTest, ConditionsAndTitleOfACell) {
  struct TCase {
    XTabSummaryType Type;
    std::string Row;   // the cell's row text
    int Column;        // 1 the first value column, -1 the totals column
    std::string Cell;
    std::string Title;
    int Conditions;   // the cell's own
  };
  const std::vector<TCase> cases = {
      {xtCount, "BOB'S", 1, "1", "Co Owner is 'BOB'S' and Priority is '1-Critical'", 2},
      {xtCount, "BOB'S", -1, "1", "Co Owner is 'BOB'S'", 1},
      {xtCount, "Blank", 1, "3", "Co Owner is Blank and Priority is '1-Critical'", 2},
      {xtSum, "BOB'S", -1, "2", "Co Owner is 'BOB'S'", 2},
      {xtMin, "BOB'S", 2, "2.5", "Co Owner is 'BOB'S' and Priority is '2-High' and Est Effort is 2.5", 3},
      {xtMax, "BOB'S", 2, "", "Co Owner is 'BOB'S' and Priority is '2-High'", 3},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Title);
    auto xt = Crosstab(fldCoOwner, c.Type);
    TCrosstabCell cell = CrosstabCellAt(*xt, 0);
    cell.RowText = c.Row;
    cell.Column = c.Column < 0 ? cell.ColumnCount - 1 : c.Column;
    cell.CellText = c.Cell;
    TFilterTable target;
    MakeCellConditions(target, *xt, cell);
    EXPECT_EQ(GetTitle(&target), c.Title);
    EXPECT_EQ(target.Sorts().Count(), 0);
    EXPECT_EQ(target.TableName(), tblLog);
    const TFilterList& list = target.FilterList();
    ASSERT_EQ(list.Count(), c.Conditions + 1);
    for (int i = 0; i < c.Conditions; ++i) EXPECT_EQ(list.Items(i).Level(), i + 1);
    const TFilteritem& row = list.Items(0);
    EXPECT_EQ(row.FieldName(), fldCoOwner);
    const bool blank = c.Row == "Blank";
    EXPECT_EQ(row.Strings(0), blank ? "" : c.Row);
    EXPECT_EQ(row.MatchWhole(), !blank);
    EXPECT_EQ(row.MatchCase(), !blank);
    if (c.Column > 0) {
      EXPECT_EQ(list.Items(1).FieldName(), fldPriority);
      EXPECT_TRUE(list.Items(1).MatchWhole());
    }
    if (c.Type == xtMin && !c.Cell.empty()) {
      const TFilteritem& range = list.Items(c.Conditions - 1);
      EXPECT_EQ(range.ItemType(), fiRange);
      EXPECT_EQ(range.Strings(0), c.Cell);
      EXPECT_EQ(range.Strings(1), c.Cell);
    } else if (c.Type != xtCount) {
      const TFilteritem& notBlank = list.Items(c.Conditions - 1);
      EXPECT_EQ(notBlank.FieldName(), fldEstEffort);
      EXPECT_EQ(notBlank.Strings(0), "");
      EXPECT_TRUE(notBlank.MatchNot());
      EXPECT_TRUE(notBlank.MatchWhole());
    }
    // The source's condition, beneath the cell's.
    const TFilteritem& own = list.Items(c.Conditions);
    EXPECT_EQ(own.FieldName(), fldStatus);
    EXPECT_EQ(own.Strings(0), "Closed");
    EXPECT_TRUE(own.MatchNot());
    EXPECT_EQ(own.Level(), c.Conditions + 1);
  }
}

// Float and date values are written again in the program's form; "Blank",
// empty texts and texts that do not read stay as they are.
TEST_F(CellConditionsTest, ValuesAreNormalisedByFieldType) {
  struct TCase {
    std::string Value;
    TFieldType Type;
    std::string Expected;
  };
  const TCase cases[] = {
      {"2.50", ftFloat, "2.5"},       {"7", ftCurrency, "7"},
      {"BLANK", ftFloat, "BLANK"},    {"", ftDate, ""},
      {"abc", ftFloat, "abc"},        {"3/4/2021", ftDate, DateToText(44259)},
      {"Open", ftString, "Open"},     {"2.50", ftString, "2.50"},
      {"blank", ftDateTime, "blank"}, {"3/4/2021", ftDateTime, DateTimeToText(44259)},
  };
  for (const TCase& c : cases) EXPECT_EQ(NormaliseCellValue(c.Value, c.Type), c.Expected) << c.Value;
}

}   // namespace
