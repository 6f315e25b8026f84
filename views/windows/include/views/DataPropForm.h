// The Data Properties window: the one modeless window in which a view's
// sorts, filters, columns, record set and crosstab definition are changed.
// It serves one view window at a time and re-points itself when another
// asks; Apply writes the view table and sends the owner a window message
// (TViewMessage code 0 columns only, 1 sorts, 2 the crosstab definition or
// a crosstab's record set, 3 filters or the record set).
#pragma once

#include <string>

class QWidget;
class TCrosstab;
class TFilterTable;
class TStringList;

// Flags of the window: bit 0 the table's first field is a fixed key column;
// bit 1 carried for the owner; bit 2 the Sorts and Columns pages are hidden
// (a chart).
enum TDataPropFlags : int { dpKeyColumn = 1, dpLogTable = 2, dpNoSortsOrColumns = 4 };

// Creates the window on first use and points it at the owner's view. Page 0
// sorts, 1 filters, 2 columns, 3 records, 4 the crosstab's table; -1 keeps
// the page and refreshes a visible window without showing a hidden one.
// defaultColumns: the default column list for the Default button (may be
// null); crosstab: the owner's crosstab when it shows one (view is then the
// crosstab itself).
void ShowDataProperties(QWidget* owner, const std::string& title, TFilterTable& view, int flags, int page,
                        const TStringList* defaultColumns, TCrosstab* crosstab);
// Closes the window when it serves owner (view windows call it on closing).
void CloseDataPropertiesFor(QWidget* owner);
// Disables or enables a visible window serving owner (around its scans).
void DataPropertiesDisableFor(QWidget* owner);
void DataPropertiesEnableFor(QWidget* owner);
// Refills every page from the owner's view when the window serves owner
// (after the owner rebuilt its view).
void DataPropertiesLoadFromView(QWidget* owner);
