/*
 * Opens what lies behind a list or crosstab window: the list of requests that one crosstab cell
 * counts, and the Detail view of a request, of a cell's records or of the whole view.
 * InstallCellLists hangs both on the shared list-window commands, which get back to the window by
 * casting the owner. In list mode the window's own table is reported. In crosstab mode the
 * selected cell is turned into filter conditions on a fresh table, which is either handed to a new
 * list window or opened here and reported.
 */
#include "views/CellList.h"

#include "ViewInstall.h"

#include "client/ClientHost.h"
#include "client/ClientServices.h"
#include "client/FormSetup.h"
#include "client/TableOpen.h"
#include "client/ViewServices.h"
#include "controls/Buttons.h"
#include "controls/FilterGrid.h"
#include "controls/FormGlobals.h"
#include "data/AppUtils.h"
#include "data/Bookkeeping.h"
#include "data/Crosstab.h"
#include "data/FilterTable.h"
#include "data/KestroDB.h"
#include "requests/WorkData.h"
#include "views/CrossTabForm.h"
#include "views/PrintDetailForm.h"

#include <QApplication>
#include <QPointer>

#include <algorithm>

namespace {

// Disables the window for the length of a command and enables it again.
class TWindowDisabled {
 public:
  explicit TWindowDisabled(QWidget& window) : FWindow(&window) { window.setEnabled(false); }
  ~TWindowDisabled() {
    // The guarded pointer is null when the window was destroyed while the command ran.
    if (FWindow) FWindow->setEnabled(true);
  }
  TWindowDisabled(const TWindowDisabled&) = delete;
  TWindowDisabled& operator=(const TWindowDisabled&) = delete;

 private:
  QPointer<QWidget> FWindow;
};

TCrosstab* ActiveCrosstab(TCrossTabForm& window) {
  TCrosstab* crosstab = window.Crosstab();
  return crosstab && crosstab->Active() ? crosstab : nullptr;
}

void RunReport(TDataSet& table, const std::string& record, int mode, const std::string& title, bool withEdit,
               const std::string& target = {}) {
  TDetailViewRequest request;
  request.TableName = tblLog;
  request.Record = record;
  request.Mode = mode;
  request.Title = title;
  request.Flags = dfPrintView;
  request.Target = target;
  // Only a caller that asks for it gets an edit routine; otherwise the request's Edit stays empty.
  if (withEdit) request.Edit = [](TDataSet& report) { OpenWorkRequestLink(report); };
  ViewServices().RunDetailReport(table, request);
}

// View Detail and Print Work Request of a list window: the selected request.
void RunSelectedDetail(TCrossTabForm& window, int mode) {
  const std::string id = window.SelectedID();
  if (id.empty()) return;
  std::string title = id;
  if (TFilterTable* shared = ClientHost().TabLog()) {
    // The title starts as the bare id and becomes the record's caption only when the shared table
    // opens, the id parses and the record is found.
    if (!shared->Active()) OpenTable(*shared);
    int64_t key = 0;
    if (shared->Active() && ParseRequestID(id, key) && shared->Locate(fldID, {TValue(key)}))
      title = GetRecordCaption(*shared);
  }
  RunReport(window.TabSource(), id, mode, title, mode == dmShow);
}

}   // namespace

TCrosstabCell SelectedCell(TCrossTabForm& window) {
  TFilterDBGrid& grid = *window.Grid();
  TCrosstabCell cell;
  // Without a selection the grid may give a negative row or column, which is read as the first
  // one. An empty grid returns before any text is fetched.
  const int row = std::max(0, grid.GetRow());
  cell.Column = std::max(0, grid.GetCol());
  cell.ColumnCount = grid.GetColCount();
  if (grid.GetRowCount() <= 0) return cell;
  cell.RowText = grid.GetCellText(0, row).trimmed().toStdString();
  cell.CellText = grid.GetCellText(cell.Column, row).trimmed().toStdString();
  return cell;
}

QWidget* OpenCellList(TCrossTabForm& window) {
  TCrosstab* crosstab = ActiveCrosstab(window);
  if (!window.isEnabled() || !crosstab) {
    QApplication::beep();
    return nullptr;
  }
  // A crosstab without rows has no cell to open, so nothing happens and no beep sounds.
  if (window.Grid()->GetRowCount() <= 0) return nullptr;
  TFilterTable cell;
  MakeCellConditions(cell, *crosstab, SelectedCell(window));
  // Conditions take effect only when the switch is on; a cell that yields none leaves it off.
  if (cell.FilterList().Count() > 0) cell.SetSortOrFilter(true);
  TWindowDisabled disabled(window);
  TListViewForm* list = CreateListViewForm();
  list->OpenList(cell, GetTitle(&cell), window.ToolButton("OpenViewButton"));
  return list;
}

std::unique_ptr<TFilterTable> OpenCrosstabRecords(TCrossTabForm& window, bool cell) {
  auto records = std::make_unique<TFilterTable>();
  TCrosstab* crosstab = ActiveCrosstab(window);
  if (cell && crosstab) {
    MakeCellConditions(*records, *crosstab, SelectedCell(window));
  } else {
    records->AssignTable(window.TabSource());
    records->Sorts().Clear();
  }
  if (records->FilterList().Count() > 0) records->SetSortOrFilter(true);
  TMyAppUtils& utils = window.Utils();
  // The handler keeps a reference to the window's utils, so the returned table must not be opened
  // again after the window is gone.
  records->BeforeOpen.Add([&utils](TDataSet& dataSet) { utils.PrepareDataSet(dataSet); });
  // Null tells the caller that the table did not open; the half-made table is freed here.
  if (!OpenTable(*records)) return nullptr;
  if (TFilterTable* shared = ClientHost().TabLog(); shared && shared->Active()) CopyDisplayLabels(*records, *shared);
  window.ApplyDefaultColumns(*records);
  return records;
}

void RunWindowDetail(TCrossTabForm& window, int mode, bool allRecords) {
  if (window.ListMode()) {
    TFilterTable& view = window.TabSource();
    if (!allRecords) return RunSelectedDetail(window, mode);
    RunReport(view, {}, mode, GetTitle(&view), false);
    return;
  }
  TCrosstab* crosstab = ActiveCrosstab(window);
  if (!crosstab) return;
  // Mail sends the crosstab itself, while the other modes below report the records behind it,
  // shown as dmShow whatever mode was asked for.
  if (mode == dmMail) {
    RunReport(*crosstab, {}, dmMail, GetTitle(crosstab), false, "Default.htm");
    return;
  }
  // The Detail button is held down only for a single cell's records.
  TButtonDown pressed(allRecords ? nullptr : window.ToolButton("DetailButton"));
  std::unique_ptr<TFilterTable> records = OpenCrosstabRecords(window, !allRecords);
  if (!records) return;
  RunReport(*records, {}, dmShow, GetTitle(records.get()), false);
}

void InstallCellLists() {
  TListWindowCommands& commands = ListWindowCommands();
  commands.OpenCellList = [](QWidget* owner, TCrosstab&) {
    if (auto* window = qobject_cast<TCrossTabForm*>(owner)) OpenCellList(*window);
  };
  commands.RunDetail = [](QWidget* owner, TFilterTable&, int mode, bool allRecords) {
    if (auto* window = qobject_cast<TCrossTabForm*>(owner)) RunWindowDetail(*window, mode, allRecords);
  };
}
