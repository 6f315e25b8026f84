// The outline control of the condition tree and of the Data Properties
// window's sort list: a tree of text lines that says when it has painted
// and when it has scrolled, so that an owner can draw over it (a drag mark)
// after the tree has drawn itself.
#pragma once

#include <QTreeWidget>

class TVeskOutline : public QTreeWidget {
  Q_OBJECT
 public:
  explicit TVeskOutline(QWidget* parent = nullptr);

 signals:
  // After the control has painted itself.
  void OnPaint();
  // After a vertical scroll has been handled, with the first line's new
  // position.
  void OnScroll(int position);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;
};
