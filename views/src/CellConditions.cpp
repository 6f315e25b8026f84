#include "views/CellConditions.h"

#include "data/Crosstab.h"
#include "data/FilterTable.h"
#include "data/Filters.h"
#include "data/VeskUtil.h"
#include "engine/DataSet.h"

#include <algorithm>
#include <vector>

namespace {

bool IsFloatType(TFieldType type) { return type == ftFloat || type == ftCurrency || type == ftBCD; }

// The field of the name in the crosstab's source (whose labels the crosstab
// shows), else in the target; null when neither has it.
const TField* FindViewField(TCrosstab& crosstab, TFilterTable& target, const std::string& name) {
  if (TFilterTable* source = crosstab.SourceDataSet())
    if (const TField* field = source->FindField(name)) return field;
  return target.FindField(name);
}

std::string LabelOf(const TField* field, const std::string& name) { return field ? field->DisplayLabel() : name; }

// One value condition on the row or column field and its part of the title.
void AddCellValue(TFilterTable& target, TCrosstab& crosstab, const std::string& fieldName, const std::string& text,
                  std::string& title) {
  const TField* field = FindViewField(crosstab, target, fieldName);
  const TFieldType type = field ? field->DataType() : ftUnknown;
  const std::string normalised = NormaliseCellValue(text, type);
  const bool blank = normalised == crosstab.BlankString();
  const std::string value = blank ? std::string() : normalised;
  TFilteritem& item = target.FilterList().AddValue(fieldName, value);
  // Text compares whole and exactly; a moment by its value.
  if (!value.empty() && !IsDateType(type)) {
    item.SetMatchCase(true);
    item.SetMatchWhole(true);
  }
  title += LabelOf(field, fieldName) + " is " + (blank ? normalised : "'" + normalised + "'");
}

}   // namespace

std::string NormaliseCellValue(const std::string& value, TFieldType fieldType) {
  if (value.empty() || SameText(value, "Blank")) return value;
  if (IsFloatType(fieldType)) {
    double number = 0;
    return TryTextToFloat(value, number) ? FloatToText(number) : value;
  }
  if (!IsDateType(fieldType)) return value;
  TDateTime moment = 0;
  switch (fieldType) {
    case ftTime:
      return TryTextToTime(value, moment) || TryTextToDateTime(value, moment) ? TimeToText(moment) : value;
    case ftDate:
      return TryTextToDate(value, moment) || TryTextToDateTime(value, moment) ? DateToText(moment) : value;
    default:
      return TryTextToDateTime(value, moment) || TryTextToDate(value, moment) ? DateTimeToText(moment) : value;
  }
}

void MakeCellConditions(TFilterTable& target, TCrosstab& crosstab, const TCrosstabCell& cell) {
  // 1. A copy of the source view without its sorts and conditions; its
  // record set stays.
  TFilterTable* source = crosstab.SourceDataSet();
  if (source) target.AssignTable(*source);
  target.Sorts().Clear();
  target.SetSortOrFilter(false);
  TFilterList& conditions = target.FilterList();
  conditions.Clear();

  // 2-4. The row; the totals row stands for every row.
  std::string title;
  const bool totalsRow = crosstab.HasTotalsRow() && cell.RowText == crosstab.TotalsRow();
  if (!totalsRow) AddCellValue(target, crosstab, crosstab.RowFieldName(), cell.RowText, title);

  // 5. The column, unless the cell is on the row values or on the totals
  // column (shown last by Count and Sum).
  const XTabSummaryType summary = crosstab.SummaryType();
  std::vector<const TField*> shown;
  for (int i = 0; i < crosstab.FieldCount(); ++i)
    if (crosstab.Fields(i).Visible()) shown.push_back(&crosstab.Fields(i));
  const TField* column = cell.Column > 0 && cell.Column < cell.ColumnCount && cell.Column < int(shown.size())
                             ? shown[size_t(cell.Column)]
                             : nullptr;
  if (column && !crosstab.TotalsColumn().empty() && SameText(column->FieldName(), crosstab.TotalsColumn()))
    column = nullptr;
  if (column) {
    if (!title.empty()) title += " and ";
    AddCellValue(target, crosstab, crosstab.ColumnFieldName(), column->DisplayLabel(), title);
  }

  // 6. The summary field: inside the cell's value (Minimum, Maximum), else
  // not blank unless blanks count as zeros.
  if (summary != xtCount) {
    const std::string& name = crosstab.SummaryFieldName();
    if ((summary == xtMin || summary == xtMax) && !cell.CellText.empty()) {
      conditions.AddRange(name, cell.CellText, cell.CellText);
      title += (title.empty() ? "" : " and ") + LabelOf(FindViewField(crosstab, target, name), name) + " is " + cell.CellText;
    } else if (!crosstab.BlankAsZero()) {
      TFilteritem& notBlank = conditions.AddValue(name, std::string());
      notBlank.SetMatchNot(true);
      notBlank.SetMatchWhole(true);
    }
  }

  // 7. The source's own conditions beneath the cell's.
  if (source) {
    const int raise = conditions.Count() > 0 ? conditions.Items(conditions.Count() - 1).Level() : 0;
    const TFilterList& own = source->FilterList();
    for (int i = 0; i < own.Count(); ++i) {
      TFilteritem& copy = conditions.AddItem();
      copy.AssignItem(own.Items(i));
      copy.SetLevel(own.Items(i).Level() + raise);
    }
  }

  // 8. The title ("Totals" for the corner of both totals).
  SetTitle(&target, title.empty() ? crosstab.TotalsRow() : title);
}
