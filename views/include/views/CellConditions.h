// The records behind one cell of a crosstab, as filter conditions on a copy
// of the crosstab's source view. The Cell List command of a crosstab window
// opens them in a list window and its View Detail command reports them.
//
// The cell's conditions stand one level below each other (so they are joined
// by AND): the row field equals the row's value, the column field the
// column's value (not on the totals column), and the summary field is inside
// the cell's value (Minimum, Maximum) or not blank (the other summaries but
// Count, unless blanks count as zeros). The source's own conditions follow,
// their levels raised to sit beneath the cell's, so they stay in force; its
// sorts do not. The view's title names the cell by the fields' display
// labels and values: "Owner is 'BOB' and Priority is '2'"; the blank value
// shows without quotes ("Owner is Blank"). A cell of the totals row has no
// row condition (it stands for every row), and the corner of both totals
// lists every record of the view.
#pragma once

#include "engine/Types.h"

#include <string>

class TCrosstab;
class TFilterTable;

// A cell of a crosstab as its window shows it.
struct TCrosstabCell {
  std::string RowText;    // the text of column 0 of the cell's row
  int Column = 0;         // the cell's column among the columns shown (0 the row values)
  int ColumnCount = 0;    // the columns shown
  std::string CellText;   // the cell's own text
};

// Makes target a closed copy of the crosstab's source view (its record set
// kept) whose conditions select the records counted in the cell, titled
// after the cell. SortOrFilter is left off; the caller turns it on when the
// target has conditions.
void MakeCellConditions(TFilterTable& target, TCrosstab& crosstab, const TCrosstabCell& cell);

// A value of the field as the conditions compare it: a float field's number
// and a date, time or date-time field's moment written again in this
// program's form; "Blank" (any case), empty values and values that do not
// read are left as they are.
std::string NormaliseCellValue(const std::string& value, TFieldType fieldType);
