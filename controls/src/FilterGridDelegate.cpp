/*
 * Paints grid cells directly from the flags, text and alignment that the model returns for an
 * index. The flags decide the row's colours, the images at the front of column 0 and the
 * strike-out of the text. The width functions reserve the image strip that paint fills, and the
 * text starts after it, so a changed drawing offset must still fit the reserved width.
 */
#include "controls/FilterGridDelegate.h"

#include "controls/FilterGridModel.h"

#include <QApplication>
#include <QPainter>

TFilterGridDelegate::TFilterGridDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

int TFilterGridDelegate::FixedImageWidth() const {
  // An image reserves its width and gaps even if the row's flags do not show it, so the text does
  // not jump between flagged and plain rows. Three images 16 pixels wide give 3 + 16 + 10 = 29,
  // then 29 + 16 + 5 = 50, then 50 + 16 + 2 = 68.
  int width = 0;
  if (!DiscussImage.isNull()) width = 3 + DiscussImage.width() + 10;
  if (!ClockImage.isNull()) width = std::max(width, 1) + ClockImage.width() + 5;
  if (!FlagImage.isNull()) width += FlagImage.width() + 2;
  return width;
}

int TFilterGridDelegate::ImageAreaWidth(int flags) const {
  int width = FixedImageWidth();
  const int inactive = flags / rfInactiveUnit;
  // The check image shares the strip with the other images instead of following them, hence the
  // maximum and not a sum. The first image's width stands for the whole list.
  if (!CheckImages.empty() && inactive > 0) width = std::max(width, 2 + CheckImages.front().width() + 2);
  return width;
}

void TFilterGridDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const int flags = index.data(FlagsRole).toInt();
  const int inactive = flags / rfInactiveUnit;
  const bool attention = (flags & (rfDiscuss | rfOverdue | rfFlag)) != 0;
  const bool selected = (option.state & QStyle::State_Selected) != 0;
  // With UseMarker the selected row keeps its own colours and is framed at the end of paint
  // instead.
  const bool highlight = selected && !UseMarker;
  const QRect rect = option.rect;
  const QPalette& palette = option.palette;

  painter->save();
  QColor background = attention ? AttentionColor : palette.color(QPalette::Base);
  QColor text = attention ? AttentionTextColor : palette.color(QPalette::Text);
  if (highlight) {
    background = palette.color(QPalette::Highlight);
    text = palette.color(QPalette::HighlightedText);
  }
  if (inactive == 1 && !selected) text = AttentionTextColor;
  painter->fillRect(rect, background);

  int textLeft = rect.left() + 3;
  if (index.column() == 0) {
    // The images of column 0, vertically centred, over the row's colour.
    auto drawImage = [&](const QPixmap& image, int x) {
      painter->drawPixmap(rect.left() + x, rect.top() + (rect.height() - image.height()) / 2, image);
    };
    int clockX = -1;
    if ((flags & rfDiscuss) && !DiscussImage.isNull()) drawImage(DiscussImage, 3);
    if (!ClockImage.isNull()) {
      clockX = DiscussImage.isNull() ? 1 : DiscussImage.width() + 10;
      if (flags & rfOverdue) drawImage(ClockImage, clockX);
    }
    if ((flags & rfFlag) && !FlagImage.isNull())
      drawImage(FlagImage, clockX >= 0 ? clockX + ClockImage.width() + 5 : 0);
    // A line after the image buttons only: a line after the images alone
    // would split the cell into an empty column and the key's column.
    if (!FlagImage.isNull() && ColLines && ImageButtonWidth > 0) {
      painter->setPen(palette.color(QPalette::Mid));
      painter->drawLine(rect.left() + ImageButtonWidth, rect.top(), rect.left() + ImageButtonWidth, rect.bottom());
    }
    // Inactive numbers count from 1 and the list from 0, so number 2 draws CheckImages[1]; a
    // number beyond the list draws nothing.
    if (inactive > 0 && size_t(inactive - 1) < CheckImages.size()) drawImage(CheckImages[size_t(inactive - 1)], 2);
    textLeft = rect.left() + ImageAreaWidth(flags) + 3;
    if (selected && !RecMarkImage.isNull()) {
      drawImage(RecMarkImage, ImageAreaWidth(flags) + 1);
      textLeft += RecMarkImage.width() + 2;
    }
  }

  // The text, by the column's alignment, without prefix processing.
  QFont font = option.font;
  if (inactive == 1) font.setStrikeOut(true);
  painter->setFont(font);
  painter->setPen(text);
  const int alignment = index.data(Qt::TextAlignmentRole).value<Qt::Alignment>() & Qt::AlignHorizontal_Mask;
  // A cell from 0 to 99 with textLeft 3 gives 99 - 3 - 3 + 1 = 94 pixels, from 3 to 96, which
  // leaves three pixels free at both ends.
  QRect textRect(textLeft, rect.top(), rect.right() - 3 - textLeft + 1, rect.height());
  const QString value = index.data(Qt::DisplayRole).toString();
  const QString shown = painter->fontMetrics().elidedText(value, Qt::ElideNone, textRect.width());
  painter->drawText(textRect, int(alignment ? alignment : Qt::AlignLeft) | Qt::AlignVCenter | Qt::TextSingleLine,
                    shown);

  // The marker frame of the selected row.
  if (selected && UseMarker) {
    QPen pen(attention ? palette.color(QPalette::Base) : palette.color(QPalette::Text));
    pen.setWidth(1);
    painter->setPen(pen);
    // The pen is combined with the pixels already there, so the frame has to come after the
    // background and the text.
    if (attention) painter->setCompositionMode(QPainter::RasterOp_SourceXorDestination);
    painter->drawLine(rect.left(), rect.top(), rect.right(), rect.top());
    painter->drawLine(rect.left(), rect.bottom(), rect.right(), rect.bottom());
  }
  painter->restore();
}
