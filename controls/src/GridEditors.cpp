// A copy is drawn with the style's combo box from the model's value alone;
// the live editor is a data-aware combo bound to the current record.
#include "controls/GridEditors.h"

#include "controls/AppHandlers.h"

#include <QApplication>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionComboBox>

TIncComboDelegate::TIncComboDelegate(TDataSource* source, std::string fieldName, QObject* parent)
    : QStyledItemDelegate(parent), FSource(source), FFieldName(std::move(fieldName)) {}

// With mapping on, finds the value's position in FValues and returns the first column of the item
// at that position. A tab in the item makes tabs the separator: "Red;1" gives "Red", while "a;b"
// followed by a tab and "c" gives "a;b". An unknown value, or a position past the last item, gives
// an empty string.
QString TIncComboDelegate::MapValue(const QString& value) const {
  if (!FUseValues) return value;
  const int index = static_cast<int>(FValues.indexOf(value));
  return index >= 0 && index < FItems.size() ? FItems[index].section(FItems[index].contains('\t') ? '\t' : ';', 0, 0)
                                             : QString();
}

QString TIncComboDelegate::CopyText(const QModelIndex& index) const {
  return MapValue(index.data(Qt::EditRole).toString());
}

// Feeds the base class's painting, so a plainly painted cell shows the mapped text too. Unmapped
// values keep the locale's formatting of numbers and dates.
QString TIncComboDelegate::displayText(const QVariant& value, const QLocale& locale) const {
  return FUseValues ? MapValue(value.toString()) : QStyledItemDelegate::displayText(value, locale);
}

QWidget* TIncComboDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex&) const {
  TDBIncCombo* combo = FFactory ? FFactory(parent) : new TDBIncCombo(parent);
  combo->SetItems(FItems);
  combo->SetValues(FValues);
  combo->SetUseValues(FUseValues);
  combo->SetDataSource(FSource);
  combo->SetDataField(FFieldName);
  return combo;
}

// Empty because the editor is bound to the current record through its data link; the base version
// would write the model's value into it.
void TIncComboDelegate::setEditorData(QWidget*, const QModelIndex&) const {}

// A pending edit goes to the record first, and the model is then set from the combo. If the record
// refuses the edit, the model stays untouched.
void TIncComboDelegate::setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const {
  auto* combo = qobject_cast<TDBIncCombo*>(editor);
  if (!combo) return;
  TFieldDataLink& link = combo->DataLink();
  if (link.IsModified()) {
    try {
      link.UpdateRecord();
      link.Reset();   // shows the value as the field keeps it
    } catch (...) {
      HandleAppError(CurrentExceptionText());
      link.Reset();   // reported once; the editor closes with the stored value
      return;
    }
  }
  model->setData(index, combo->UseValues() ? combo->Value() : combo->text(), Qt::EditRole);
}

// Writes a pending edit before the base class handles the key, because the base class closes the
// editor on these keys and a refusal could no longer keep it open.
bool TIncComboDelegate::eventFilter(QObject* object, QEvent* event) {
  auto* combo = qobject_cast<TDBIncCombo*>(object);
  if (combo && event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Escape) {
      if (combo->DroppedDown()) return false;   // the combo closes its list
      combo->DataLink().Reset();
    } else if (key == Qt::Key_Tab || key == Qt::Key_Backtab || key == Qt::Key_Enter || key == Qt::Key_Return) {
      if (combo->DroppedDown() && (key == Qt::Key_Enter || key == Qt::Key_Return)) return false;
      TFieldDataLink& link = combo->DataLink();
      if (link.IsModified()) {
        try {
          link.UpdateRecord();
          link.Reset();
        } catch (...) {
          HandleAppError(CurrentExceptionText());
          combo->selectAll();
          // Consuming the key hides it from the base class, which would otherwise commit and
          // close.
          return true;   // the editor stays, with the value
        }
      }
    }
  }
  return QStyledItemDelegate::eventFilter(object, event);
}

void TIncComboDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                             const QModelIndex&) const {
  if (FFitToCell) {
    editor->setGeometry(option.rect);
    return;
  }
  // The preferred size is capped by the cell and centred in it: a hint of 120x22 in an 80x30 cell
  // gives 80x22.
  QSize size = editor->sizeHint().boundedTo(option.rect.size());
  QRect placed(QPoint(0, 0), size);
  placed.moveCenter(option.rect.center());
  editor->setGeometry(placed);
}

// The old connection is dropped first, so repeated calls never leave two watchers. The view needs
// its selection model before this call, since without one no watcher is set.
void TIncComboDelegate::SetAlwaysShowEditing(TAlwaysShowEditing value, QAbstractItemView* view) {
  FAlwaysShowEditing = value;
  if (FCurrentWatch) QObject::disconnect(FCurrentWatch);
  FView = view;
  if (value != seTrue || !view || !view->selectionModel()) return;
  // The view's own cell moves open the combo of this delegate's column.
  FCurrentWatch = connect(view->selectionModel(), &QItemSelectionModel::currentChanged, this,
                          [this](const QModelIndex& current) {
                            if (!FView || !current.isValid() || FView->itemDelegateForIndex(current) != this) return;
                            // Moves made by code while the focus is elsewhere open no editor.
                            if (!FView->hasFocus() && !FView->viewport()->hasFocus()) return;
                            FView->edit(current);
                          });
}

void TIncComboDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  if (FShowWhen == swCellFocused) {
    QStyledItemDelegate::paint(painter, option, index);
    return;
  }
  const QWidget* widget = option.widget;
  QStyle* style = widget ? widget->style() : QApplication::style();
  QStyleOptionComboBox box;
  box.rect = option.rect;
  // The focus flag is removed so that the style does not draw the copy as a focused control.
  box.state = option.state & ~QStyle::State_HasFocus;
  box.palette = option.palette;
  box.fontMetrics = option.fontMetrics;
  box.direction = option.direction;
  box.editable = true;
  box.frame = true;
  box.currentText = CopyText(index);
  const bool selected = option.state & QStyle::State_Selected;
  if (selected) {
    // The grid's selected cell keeps the highlight colours.
    box.palette.setColor(QPalette::Base, option.palette.color(QPalette::Highlight));
    box.palette.setColor(QPalette::Text, option.palette.color(QPalette::HighlightedText));
  }
  painter->save();
  style->drawComplexControl(QStyle::CC_ComboBox, &box, painter, widget);
  style->drawControl(QStyle::CE_ComboBoxLabel, &box, painter, widget);
  painter->restore();
}
