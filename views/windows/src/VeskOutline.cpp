/*
 * A one-column tree without a header that tells its owner when it has painted itself, so the owner
 * can draw on top, and when it has scrolled up or down.
 */
#include "views/VeskOutline.h"

#include <QHeaderView>
#include <QScrollBar>

TVeskOutline::TVeskOutline(QWidget* parent) : QTreeWidget(parent) {
  setHeaderHidden(true);
  setColumnCount(1);
  setFrameShape(QFrame::StyledPanel);   // the thin sunken edge
  setFrameShadow(QFrame::Sunken);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setUniformRowHeights(true);
}

void TVeskOutline::paintEvent(QPaintEvent* event) {
  QTreeWidget::paintEvent(event);
  emit OnPaint();
}

void TVeskOutline::scrollContentsBy(int dx, int dy) {
  QTreeWidget::scrollContentsBy(dx, dy);
  // A purely sideways scroll emits nothing.
  if (dy != 0) emit OnScroll(verticalScrollBar()->value());
}
