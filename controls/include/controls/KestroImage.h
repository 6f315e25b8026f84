// The marker image of the data windows: a picture whose background colour
// can be repainted to match its dialog, and an optional pair of images
// (normal and hot) that follow the mouse.
#pragma once

#include <QColor>
#include <QImage>
#include <QLabel>
#include <QList>

class TKestroImage : public QLabel {
  Q_OBJECT
 public:
  explicit TKestroImage(QWidget* parent = nullptr);

  const QImage& Picture() const { return FPicture; }
  void SetPicture(const QImage& picture);
  // Setting a colour repaints the picture's background: the colour of pixel
  // (0, 0) is taken as the background, and when it differs from the new
  // colour every pixel of that colour takes the new one. A picture whose
  // corner already has the colour is left unchanged.
  QColor FillColor() const { return FFillColor; }
  void SetFillColor(const QColor& color);
  QColor BackgroundColor() const { return FBackground; }   // last found in the picture
  bool ReplaceColor() const { return FReplaceColor; }      // kept; nothing depends on it
  void SetReplaceColor(bool replace) { FReplaceColor = replace; }
  // Image 0 is shown normally, image 1 while the mouse is over the control.
  // Setting the list clears the hot state and sizes the control to the
  // first image.
  const QList<QImage>& ImageList() const { return FImageList; }
  void SetImageList(const QList<QImage>& images);
  bool Hot() const { return FHot; }

 protected:
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  void ShowImage(int index);

  QImage FPicture;
  QColor FFillColor{0xC0, 0xC0, 0xC0};
  QColor FBackground;
  bool FReplaceColor = false;
  QList<QImage> FImageList;
  bool FHot = false;
};
