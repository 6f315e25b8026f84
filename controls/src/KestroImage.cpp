/*
 * Shows a picture in a label and swaps to a second one while the mouse is over it. SetPicture
 * keeps an ARGB32 copy of what is shown, and SetFillColor recolours that copy in place.
 */
#include "controls/KestroImage.h"

#include <QPixmap>

TKestroImage::TKestroImage(QWidget* parent) : QLabel(parent) {}

void TKestroImage::SetPicture(const QImage& picture) {
  FPicture = picture.convertToFormat(QImage::Format_ARGB32);
  setPixmap(QPixmap::fromImage(FPicture));
}

void TKestroImage::SetFillColor(const QColor& color) {
  FFillColor = color;
  if (FPicture.isNull()) return;
  // The top-left pixel defines the background. Only pixels with exactly its ARGB value change,
  // wherever they lie in the picture.
  QRgb background = FPicture.pixel(0, 0);
  FBackground = QColor::fromRgba(background);
  QRgb fill = color.rgba();
  if (background == fill) return;
  for (int y = 0; y < FPicture.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(FPicture.scanLine(y));
    for (int x = 0; x < FPicture.width(); ++x)
      if (line[x] == background) line[x] = fill;
  }
  FBackground = color;
  setPixmap(QPixmap::fromImage(FPicture));
}

void TKestroImage::SetImageList(const QList<QImage>& images) {
  FImageList = images;
  FHot = false;
  if (FImageList.isEmpty()) return;
  resize(FImageList.front().size());
  ShowImage(0);
}

void TKestroImage::ShowImage(int index) {
  // With a single image, index 1 is ignored on hover and picture 0 stays.
  if (index < FImageList.size()) SetPicture(FImageList[index]);
}

void TKestroImage::enterEvent(QEnterEvent* event) {
  if (!FImageList.isEmpty()) {
    FHot = true;
    ShowImage(1);
  }
  QLabel::enterEvent(event);
}

void TKestroImage::leaveEvent(QEvent* event) {
  if (!FImageList.isEmpty()) {
    FHot = false;
    ShowImage(0);
  }
  QLabel::leaveEvent(event);
}
