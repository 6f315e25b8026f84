/*
 * Draws three small icons in code: a speech bubble, a clock face and a flag on a pole. Each
 * function takes a transparent pixmap of its own fixed size from a shared helper, paints on it
 * with antialiasing and returns it by value, so no state is kept between calls. QPixmap needs a
 * running QGuiApplication, so none of them may be called from a static initialiser.
 */
#include "controls/RequestPictures.h"

#include <QPainter>
#include <QPainterPath>

namespace {

QPixmap Blank(int width, int height) {
  QPixmap pixmap(width, height);
  // A new QPixmap holds undefined pixels until it is filled.
  pixmap.fill(Qt::transparent);
  return pixmap;
}

}   // namespace

QPixmap DiscussPicture() {
  QPixmap pixmap = Blank(8, 16);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QColor(0x00, 0x00, 0x80));
  painter.setBrush(QColor(0xFF, 0xFF, 0xE0));
  painter.drawRoundedRect(QRectF(0.5, 3.5, 7, 7), 2, 2);
  // The tail's top edge lies on y = 10.5, the bubble's lower edge (3.5 + 7).
  painter.drawPolygon(QPolygonF({QPointF(2, 10.5), QPointF(2, 14), QPointF(5, 10.5)}));
  painter.drawLine(QPointF(2.5, 6), QPointF(5.5, 6));
  painter.drawLine(QPointF(2.5, 8), QPointF(5.5, 8));
  return pixmap;
}

QPixmap ClockPicture() {
  QPixmap pixmap = Blank(18, 16);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(QColor(0x80, 0x00, 0x00), 1.2));
  painter.setBrush(Qt::white);
  painter.drawEllipse(QRectF(2.5, 1.5, 13, 13));
  painter.setPen(QPen(Qt::black, 1.2));
  // Both hands start at the centre of the face: 2.5 + 13 / 2 = 9 and 1.5 + 13 / 2 = 8.
  painter.drawLine(QPointF(9, 8), QPointF(9, 4));
  painter.drawLine(QPointF(9, 8), QPointF(12, 10));
  return pixmap;
}

QPixmap FlagPicture() {
  QPixmap pixmap = Blank(13, 15);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(Qt::black, 1.2));
  painter.drawLine(QPointF(2, 1), QPointF(2, 14.5));
  painter.setPen(QColor(0x80, 0x00, 0x00));
  painter.setBrush(QColor(0xE0, 0x10, 0x10));
  painter.drawPolygon(QPolygonF({QPointF(2.5, 1.5), QPointF(12, 4.5), QPointF(2.5, 8.5)}));
  return pixmap;
}
