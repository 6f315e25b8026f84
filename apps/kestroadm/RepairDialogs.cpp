/*
 * Shows the rows of an error table in a read-only grid that is filled from the engine on demand.
 * The constructor builds the widgets, SetErrorTable only remembers the folder and table, and
 * LoadRows queries them, so the names must be set first. ShowTableErrorsDialog keeps that order
 * and loads once before the modal loop; later window activations load again through event().
 */
#include "RepairDialogs.h"

#include "controls/ModalDialogs.h"
#include "engine/Database.h"
#include "engine/Query.h"

#include <algorithm>

#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

const char* const ErrorFields[] = {"Error Code", "Error Level", "Error Message"};
const int ErrorWidths[] = {8, 8, 150};   // characters

}   // namespace

TBtnBottomDlg::TBtnBottomDlg(QWidget* parent) : QDialog(parent) {
  setWindowTitle("Table Errors");
  FGrid = new QTableWidget(0, 3, this);
  FGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
  FGrid->setSelectionBehavior(QAbstractItemView::SelectRows);
  FGrid->verticalHeader()->hide();
  const QFontMetrics metrics(FGrid->font());
  for (int c = 0; c < 3; ++c) {
    FGrid->setHorizontalHeaderItem(c, new QTableWidgetItem(ErrorFields[c]));
    // The code columns as wide as their caption needs at least; the message
    // takes the rest of the window.
    const int caption = metrics.horizontalAdvance(ErrorFields[c]) + 16;
    // The 40 cap keeps the 150-character message from demanding its full width. With an average
    // character width of 7 the code columns ask for 7 * 8 + 8 = 64 pixels and the message for 7 *
    // 40 + 8 = 288; a wider caption wins.
    FGrid->setColumnWidth(c, std::max(caption, metrics.averageCharWidth() * std::min(ErrorWidths[c], 40) + 8));
  }
  FGrid->horizontalHeader()->setStretchLastSection(true);
  FGrid->setWordWrap(true);
  FClose = new QPushButton("&Close", this);
  connect(FClose, &QPushButton::clicked, this, &QDialog::accept);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(FClose);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(FGrid);
  layout->addLayout(buttons);
  resize(560, 300);
}

void TBtnBottomDlg::SetErrorTable(const std::string& folder, const std::string& tableName) {
  FFolder = folder;
  FTableName = tableName;
}

void TBtnBottomDlg::LoadRows() {
  // Clearing first keeps repeated loads from doubling the rows, and leaves the grid empty when no
  // table is set.
  FGrid->setRowCount(0);
  if (FFolder.empty() || FTableName.empty()) return;
  auto addRow = [this](const std::string& code, const std::string& level, const std::string& message) {
    const int row = FGrid->rowCount();
    FGrid->insertRow(row);
    FGrid->setItem(row, 0, new QTableWidgetItem(QString::fromStdString(code)));
    FGrid->setItem(row, 1, new QTableWidgetItem(QString::fromStdString(level)));
    FGrid->setItem(row, 2, new QTableWidgetItem(QString::fromStdString(message)));
  };
  try {
    // Session and query live only inside this block, so both are gone before the grid is used
    // again, on an exception too.
    TSession session("TableErrors");
    TDatabase& database = session.OpenDatabase("BadTable", FFolder, false, true);
    TQuery query;
    query.SetDatabase(&database);
    query.SetSQL("SELECT \"Error Code\", \"Error Level\", \"Error Message\" FROM " + QuoteIdent(FTableName));
    query.Open();
    for (query.First(); !query.Eof(); query.Next())
      addRow(query.Fields(0).AsString(), query.Fields(1).AsString(), query.Fields(2).AsString());
    query.Close();
    FGrid->resizeRowsToContents();
  } catch (const std::exception& e) {
    // The failure becomes a row with its text in the message column, so no std::exception leaves
    // the event handler that called.
    addRow("", "", e.what());
  }
}

bool TBtnBottomDlg::event(QEvent* event) {
  if (event->type() == QEvent::WindowActivate) LoadRows();
  // The base class still gets the event, as the reload is only an addition to its normal handling.
  return QDialog::event(event);
}

void ShowTableErrorsDialog(const std::string& folder, const std::string& tableName, QWidget* parent) {
  TBtnBottomDlg dialog(parent);
  dialog.SetErrorTable(folder, tableName);
  dialog.LoadRows();
  ExecModal(dialog);
}
