// The cell painter of a filter grid: attention rows in their colour with
// maroon text, inactive rows struck out, the discussion, overdue and flag
// images and the record marker in column 0, and the selected row either in
// the highlight colours or, with the marker option, framed by a line above
// and below.
#pragma once

#include <QColor>
#include <QPixmap>
#include <QStyledItemDelegate>

#include <vector>

class TFilterGridDelegate : public QStyledItemDelegate {
  Q_OBJECT
 public:
  explicit TFilterGridDelegate(QObject* parent = nullptr);

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

  QColor AttentionColor = QColor(0xFF, 0xFF, 0xAA);   // $AAFFFF, blue-green-red
  QColor AttentionTextColor = QColor(0x80, 0, 0);     // maroon
  bool UseMarker = false;                             // frame the selected row instead of highlighting it
  // With column lines and a flag image, column 0 draws a vertical line where
  // the header's image buttons end (AddImageButton); without image buttons
  // the images and the text share one undivided cell under one header.
  bool ColLines = true;
  int ImageButtonWidth = 0;   // the header's image buttons over column 0
  QPixmap DiscussImage, ClockImage, FlagImage, RecMarkImage;
  std::vector<QPixmap> CheckImages;   // inactive value v > 0 shows image v - 1

  // The width column 0 keeps for its images before the text.
  int ImageAreaWidth(int flags) const;
  // The flag images' area of column 0 when any image is set, else 0.
  int FixedImageWidth() const;
};
