// The cell lists of crosstab windows and the detail commands of list and
// crosstab windows, installed into the windows' commands at start-up
// (ListWindowCommands().OpenCellList and RunDetail).
//
// Cell List (a crosstab window's List button and menu items, a double click
// or Enter in its grid) opens a new list window with exactly the records
// counted in the selected cell (MakeCellConditions), titled after the cell.
// The crosstab window is disabled meanwhile with its List button held down;
// a disabled window only beeps.
//
// The detail commands hand a view to the Detail view (through the view
// services' RunDetailReport, always with the print view):
//   View Detail         list: the selected request, with the Edit button;
//                       crosstab: the records of the selected cell
//   Print Work Request  list: the selected request printed, without Edit
//   View All Detail     list: every record of the view; crosstab: every
//                       record of the crosstab's source view
//   Send                list: the view mailed; crosstab: the crosstab itself
//                       mailed with the template "Default.htm"
// A crosstab's records are reported from a temporary copy of its source
// that takes the shared table's labels and the default list columns.
#pragma once

#include "views/CellConditions.h"

#include <memory>

class QWidget;
class TCrossTabForm;
class TFilterTable;

// The selected cell of a crosstab window's grid (column 0 of its row, its
// column, the columns shown and its text).
TCrosstabCell SelectedCell(TCrossTabForm& window);

// The cell list of the crosstab window's selected cell: the new list window,
// or null when nothing opened (a disabled or empty crosstab window).
QWidget* OpenCellList(TCrossTabForm& window);

// A view of the records of the crosstab window's selected cell (cells true)
// or of its whole source view, opened, with the shared table's labels and
// the default list columns; its title names the cell or is the source's.
std::unique_ptr<TFilterTable> OpenCrosstabRecords(TCrossTabForm& window, bool cell);

// The detail commands: mode 0 show, 1 print, 2 mail; allRecords for View
// All Detail and Send (see above).
void RunWindowDetail(TCrossTabForm& window, int mode, bool allRecords);
