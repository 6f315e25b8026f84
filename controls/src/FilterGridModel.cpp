/*
 * Holds the rows of one page of a grid and tells the attached views about changes as narrowly as
 * it can. SetColumns fixes the layout and empties the rows; SetRows then replaces a page by
 * comparing it with the old one, while ShiftUp and ShiftDown scroll it by a single row. Structural
 * changes to FRows stand between the matching begin and end calls, which Qt views need to keep
 * their selection and scroll state right.
 */
#include "controls/FilterGridModel.h"

#include <algorithm>

TFilterGridModel::TFilterGridModel(QObject* parent) : QAbstractTableModel(parent) {}

int TFilterGridModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(FRows.size()); }

int TFilterGridModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : int(FFieldNames.size());
}

QVariant TFilterGridModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= int(FRows.size()) || index.column() >= FFieldNames.size()) return {};
  const TFilterGridRow& row = FRows[size_t(index.row())];
  switch (role) {
    case Qt::DisplayRole:
      // A row may hold fewer cells than there are columns; the missing ones read as empty text.
      return index.column() < row.Cells.size() ? row.Cells[index.column()] : QString();
    case Qt::TextAlignmentRole: {
      const TAlignment alignment = Alignment(index.column());
      const Qt::Alignment horizontal = alignment == taRightJustify ? Qt::AlignRight
                                       : alignment == taCenter     ? Qt::AlignHCenter
                                                                   : Qt::AlignLeft;
      return QVariant::fromValue(horizontal | Qt::AlignVCenter);
    }
    case FlagsRole:
      return row.Flags;
    default:
      return {};
  }
}

QVariant TFilterGridModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || section >= FFieldNames.size()) return {};
  if (role == Qt::DisplayRole) return FLabels.value(section);
  if (role == ColumnFieldRole) return FFieldNames[section];
  return {};
}

Qt::ItemFlags TFilterGridModel::flags(const QModelIndex& index) const {
  return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

void TFilterGridModel::SetColumns(const QStringList& fieldNames, const QStringList& labels,
                                  const std::vector<TAlignment>& alignments) {
  // Setting the same columns again keeps the rows and the view's state, because the reset below
  // would throw both away.
  if (fieldNames == FFieldNames && labels == FLabels && alignments == FAlignments) return;
  beginResetModel();
  FFieldNames = fieldNames;
  FLabels = labels;
  FAlignments = alignments;
  FRows.clear();
  endResetModel();
}

TAlignment TFilterGridModel::Alignment(int column) const {
  return column >= 0 && size_t(column) < FAlignments.size() ? FAlignments[size_t(column)] : taLeftJustify;
}

// Shrinks first, then compares the rows both pages share, then appends. Going from 5 rows to 3
// removes rows 2 + 1 to 4 and compares 0 to 2; going from 3 to 5 compares 0 to 2 and inserts 3 to
// 4.
void TFilterGridModel::SetRows(std::vector<TFilterGridRow> rows) {
  const int columns = int(FFieldNames.size());
  const size_t oldCount = FRows.size();
  const size_t newCount = rows.size();
  if (newCount < oldCount) {
    beginRemoveRows(QModelIndex(), int(newCount), int(oldCount) - 1);
    FRows.resize(newCount);
    endRemoveRows();
  }
  // Rows both pages have: only the changed cells are reported.
  const size_t common = std::min(oldCount, newCount);
  for (size_t r = 0; r < common; ++r) {
    TFilterGridRow& old = FRows[r];
    if (old == rows[r]) continue;
    const bool flagsChanged = old.Flags != rows[r].Flags;
    int first = -1, last = -1;
    for (int c = 0; c < columns; ++c) {
      // Flags affect the painting of the whole row, so a change of flags reports the full width.
      // Otherwise the report runs from the first to the last changed cell: changes in columns 1
      // and 3 report 1 to 3.
      if (flagsChanged || old.Cells.value(c) != rows[r].Cells.value(c)) {
        if (first < 0) first = c;
        last = c;
      }
    }
    // The comparison must be finished before this move, which empties the new row's contents into
    // the old place.
    old = std::move(rows[r]);
    if (first >= 0) emit dataChanged(index(int(r), first), index(int(r), last));
  }
  if (newCount > oldCount) {
    beginInsertRows(QModelIndex(), int(oldCount), int(newCount) - 1);
    for (size_t r = oldCount; r < newCount; ++r) FRows.push_back(std::move(rows[r]));
    endInsertRows();
  }
}

// The rows keep their places in the view: their contents move, one
// change report covers them all.
void TFilterGridModel::ShiftUp(TFilterGridRow row) {
  // An empty model has no row to drop, so the new row is a real insertion and the count grows to
  // one.
  if (FRows.empty()) {
    beginInsertRows(QModelIndex(), 0, 0);
    FRows.push_back(std::move(row));
    endInsertRows();
    return;
  }
  FRows.pop_front();
  FRows.push_back(std::move(row));
  emit dataChanged(index(0, 0), index(int(FRows.size()) - 1, std::max(0, int(FFieldNames.size()) - 1)));
}

void TFilterGridModel::ShiftDown(TFilterGridRow row, int maxRows) {
  // The page grows at the top until it holds maxRows; after that the last row is dropped and the
  // count stays. The test for an empty page keeps pop_back off an empty container even when
  // maxRows is 0.
  if (int(FRows.size()) < maxRows || FRows.empty()) {
    beginInsertRows(QModelIndex(), 0, 0);
    FRows.push_front(std::move(row));
    endInsertRows();
    return;
  }
  FRows.pop_back();
  FRows.push_front(std::move(row));
  emit dataChanged(index(0, 0), index(int(FRows.size()) - 1, std::max(0, int(FFieldNames.size()) - 1)));
}

void TFilterGridModel::Clear() {
  if (FRows.empty()) return;
  beginResetModel();
  FRows.clear();
  endResetModel();
}

int TFilterGridModel::RowFlags(int row) const {
  // A row outside the page has no flags, so callers may ask without checking the range first.
  return row >= 0 && size_t(row) < FRows.size() ? FRows[size_t(row)].Flags : 0;
}

QString TFilterGridModel::CellText(int column, int row) const {
  return row >= 0 && size_t(row) < FRows.size() ? FRows[size_t(row)].Cells.value(column) : QString();
}
