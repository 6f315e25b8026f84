// In-grid editors: a data-aware incremental combo as the editor of one
// column of an item view. The live combo edits the field of the dataset's
// current record (the view keeps the dataset on its current row, as the
// filter grid does); every other cell of the column is painted as a copy of
// the combo from the row's own model value. Painting never touches the
// dataset: moving it to another row to paint a copy would post or cancel the
// record being edited.
#pragma once

#include "controls/DBIncCombo.h"

#include <QAbstractItemView>
#include <QPointer>
#include <QStringList>
#include <QStyledItemDelegate>

#include <functional>
#include <string>

class TIncComboDelegate : public QStyledItemDelegate {
  Q_OBJECT
 public:
  // swAlways: every cell of the column is painted as a combo; swCellFocused:
  // cells are painted as text and the combo shows only while editing.
  enum TShowWhen { swAlways, swCellFocused };
  // seAuto: the combo opens when the view starts editing (its triggers);
  // seTrue: it opens as soon as a cell of its column becomes the view's
  // current cell while the view has the focus.
  enum TAlwaysShowEditing { seAuto, seTrue };
  using TEditorFactory = std::function<TDBIncCombo*(QWidget* parent)>;

  TIncComboDelegate(TDataSource* source, std::string fieldName, QObject* parent = nullptr);

  // Makes the editor (a plain TDBIncCombo unless set); the delegate binds it
  // to the source and field and gives it the items below.
  void SetEditorFactory(TEditorFactory factory) { FFactory = std::move(factory); }
  TShowWhen ShowWhen() const { return FShowWhen; }
  void SetShowWhen(TShowWhen value) { FShowWhen = value; }
  TAlwaysShowEditing AlwaysShowEditing() const { return FAlwaysShowEditing; }
  // seTrue watches the view: set it once the view shows the model.
  void SetAlwaysShowEditing(TAlwaysShowEditing value, QAbstractItemView* view);
  // True (the default): the combo takes the whole cell; false: it keeps its
  // own height (and its width, when narrower) centred in the cell.
  bool FitToCell() const { return FFitToCell; }
  void SetFitToCell(bool value) { FFitToCell = value; }
  void SetItems(const QStringList& items) { FItems = items; }
  void SetValues(const QStringList& values) { FValues = values; }
  void SetUseValues(bool value) { FUseValues = value; }

  // The text a copy shows for the row: its model value, or with UseValues
  // the item whose value it is (empty when none).
  virtual QString CopyText(const QModelIndex& index) const;

  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  // The combo shows its field through its link; nothing to copy.
  void setEditorData(QWidget* editor, const QModelIndex& index) const override;
  // Writes the combo's pending value into the field; the row's model value
  // then follows. A value the field refuses is reported to the error handler
  // and the model keeps its value.
  void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;
  void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                            const QModelIndex& index) const override;
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QString displayText(const QVariant& value, const QLocale& locale) const override;

 protected:
  // Esc drops the combo's pending value (an open list only closes); Tab and
  // Enter write it first, and a value the field refuses is reported and
  // keeps the editor open.
  bool eventFilter(QObject* object, QEvent* event) override;

 private:
  QString MapValue(const QString& value) const;

  QPointer<TDataSource> FSource;
  std::string FFieldName;
  TEditorFactory FFactory;
  TShowWhen FShowWhen = swAlways;
  TAlwaysShowEditing FAlwaysShowEditing = seAuto;
  QPointer<QAbstractItemView> FView;
  QMetaObject::Connection FCurrentWatch;
  bool FFitToCell = true;
  QStringList FItems;
  QStringList FValues;
  bool FUseValues = false;
};
