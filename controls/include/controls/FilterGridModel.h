// The page of a filter grid as a Qt table model: the texts of the shown
// records (one page, never more), each row's flags, and the columns' labels
// and alignments. The grid fills it; views and the cell painter read it.
#pragma once

#include <QAbstractTableModel>
#include <QStringList>

#include "engine/DataSet.h"

#include <deque>
#include <vector>

// Row flag bits: discussion, overdue, flag; the inactive value is kept above
// them, times InactiveUnit.
enum : int { rfDiscuss = 1, rfOverdue = 2, rfFlag = 4, rfInactiveUnit = 4096 };

// The roles the model gives besides the display text.
enum : int {
  FlagsRole = Qt::UserRole + 1,         // the row's flags
  ColumnFieldRole = Qt::UserRole + 2,   // header: the field name of the column
};

struct TFilterGridRow {
  QStringList Cells;
  int Flags = 0;
  bool operator==(const TFilterGridRow&) const = default;
};

class TFilterGridModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  explicit TFilterGridModel(QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

  // The columns: field names, labels and alignments. Changing them empties
  // the rows.
  void SetColumns(const QStringList& fieldNames, const QStringList& labels, const std::vector<TAlignment>& alignments);
  const QStringList& FieldNames() const { return FFieldNames; }
  TAlignment Alignment(int column) const;

  // Replaces the rows of the page. Rows are compared cell by cell: only the
  // cells whose text changed are reported changed.
  void SetRows(std::vector<TFilterGridRow> rows);
  // One-row scrolls: the rows shift by one and only the new row is filled.
  // ShiftUp drops the first row and appends; ShiftDown drops the last row
  // (when the page is full, maxRows) and puts the new one first.
  void ShiftUp(TFilterGridRow row);
  void ShiftDown(TFilterGridRow row, int maxRows);
  void Clear();

  const TFilterGridRow& Row(int row) const { return FRows[size_t(row)]; }
  int RowFlags(int row) const;
  QString CellText(int column, int row) const;

 private:
  QStringList FFieldNames;
  QStringList FLabels;
  std::vector<TAlignment> FAlignments;
  std::deque<TFilterGridRow> FRows;
};
