// The marker image's background repainting and hot image, and the focus
// marker of the plain memo and rich edit.
#include "controls/KestroImage.h"
#include "controls/VeskMemo.h"

#include <QApplication>
#include <QEnterEvent>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// A 4x4 arrow picture: white background, a black pixel in the middle.
QImage Arrow(QColor background) {
  // The fill leaves every pixel but (2, 2) in the background colour, so a test can read the
  // background at a corner and the arrow in the middle.
  QImage image(4, 4, QImage::Format_ARGB32);
  image.fill(background);
  image.setPixelColor(2, 2, Qt::black);
  return image;
}

TEST(KestroImageTest, FillColorRepaintsOnlyTheBackground) {
  TKestroImage image;
  EXPECT_EQ(image.FillColor(), QColor(0xC0, 0xC0, 0xC0));
  image.SetPicture(Arrow(Qt::white));
  // The face colour differs from both white and black, so a pixel that was wrongly kept or wrongly
  // painted shows up in the checks below.
  QColor face(0xF0, 0xF0, 0xF0);
  image.SetFillColor(face);
  EXPECT_EQ(image.Picture().pixelColor(0, 0), face);
  EXPECT_EQ(image.Picture().pixelColor(3, 3), face);
  EXPECT_EQ(image.Picture().pixelColor(2, 2), QColor(Qt::black));
  // The remembered background must follow the repaint: the later red fill has to look for F0F0F0
  // pixels, since no white ones are left.
  EXPECT_EQ(image.BackgroundColor(), face);
  // A picture whose corner already has the colour is left unchanged.
  QImage before = image.Picture();
  image.SetFillColor(face);
  EXPECT_EQ(image.Picture(), before);
  // The next colour replaces the remembered background; the arrow keeps its own.
  image.SetFillColor(Qt::red);
  EXPECT_EQ(image.Picture().pixelColor(2, 2), QColor(Qt::black));
  EXPECT_EQ(image.Picture().pixelColor(1, 1), QColor(Qt::red));
}

TEST(KestroImageTest, ImageListShowsTheHotImageUnderTheMouse) {
  TKestroImage image;
  QImage normal = Arrow(Qt::white), hot = Arrow(Qt::yellow);
  // The normal picture comes first and the hot one second. Scaling from 4x4 to 8x6 shows that the
  // control takes its size from the list; the default fast scaling does not blend, so the corner
  // keeps its exact colour.
  image.SetImageList({normal.scaled(8, 6), hot.scaled(8, 6)});
  EXPECT_EQ(image.size(), QSize(8, 6));
  EXPECT_FALSE(image.Hot());
  EXPECT_EQ(image.Picture().pixelColor(0, 0), QColor(Qt::white));
  // The events are sent straight to the control and handled before the call returns, so the real
  // mouse pointer plays no part.
  QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
  QApplication::sendEvent(&image, &enter);
  EXPECT_TRUE(image.Hot());
  EXPECT_EQ(image.Picture().pixelColor(0, 0), QColor(Qt::yellow));
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(&image, &leave);
  EXPECT_EQ(image.Picture().pixelColor(0, 0), QColor(Qt::white));
}

TEST(KestroImageTest, MemoAndRichEditShowTheMarkerWhileFocused) {
  QWidget window;
  window.resize(300, 200);
  auto* memo = new TVeskMemo(&window);
  auto* rich = new TVeskRichEdit(&window);
  auto* other = new QLineEdit(&window);
  memo->setGeometry(40, 10, 100, 60);
  rich->setGeometry(40, 100, 100, 40);
  other->setGeometry(200, 10, 60, 20);
  auto* marker = new TKestroImage(&window);
  marker->resize(8, 8);
  // An explicitly hidden child stays hidden when its window is shown, so a visible marker further
  // down must come from the focus change.
  marker->hide();
  memo->SetCursorImage(marker);
  rich->SetCursorImage(marker);
  window.show();
  window.activateWindow();
  // Focus takes effect in an active window, so the test stops here if the window does not become
  // active.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  memo->setFocus();
  EXPECT_TRUE(marker->isVisible());
  // The marker shares the window's coordinates with the memo: 2 pixels left of it and 5 below its
  // top, here (30, 15).
  EXPECT_EQ(marker->pos(), QPoint(40 - 8 - 2, 10 + 5));
  rich->setFocus();
  EXPECT_TRUE(marker->isVisible());
  // Now (30, 116): the shared marker has moved to the rich edit, not merely stayed visible.
  EXPECT_EQ(marker->pos(), QPoint(40 - 8 - 2, 100 + 16));
  other->setFocus();
  EXPECT_FALSE(marker->isVisible());
  EXPECT_EQ(memo->verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
  memo->SetSmartScrollbars(false);
  EXPECT_EQ(memo->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
}

}   // namespace
