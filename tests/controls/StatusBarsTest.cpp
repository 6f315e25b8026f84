/*
 * Checks border frames and two kinds of status bar by setting them up, then comparing the
 * rectangles, painted pixels, texts and handler calls that result. Sizes that depend on the widget
 * style are worked out from that style, while the rest are fixed numbers. The progress tests run a
 * start, a series of steps and a stop, with the delay timer fired by hand where the bar has to
 * appear. Two things they touch belong to the whole application, the override cursor and the error
 * handler, so both must be back as they were when a test ends.
 */
#include "controls/AppHandlers.h"
#include "controls/StatusBars.h"

#include <QApplication>
#include <QMainWindow>
#include <QMouseEvent>
#include <QProgressBar>
#include <QStyle>
#include <QTimer>
#include <QTimerEvent>
#include <QVBoxLayout>

#include "QtTestTimer.h"

#include <gtest/gtest.h>
#include <stdexcept>

namespace {

// The event goes straight to the widget and is handled before the call returns, so the real
// pointer neither moves nor matters. The position is in the widget's own coordinates.
void MoveMouse(QWidget* w, QPoint pos) {
  QMouseEvent event(QEvent::MouseMove, pos, w->mapToGlobal(pos), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(w, &event);
}

// The grip's width follows the style's scroll bar, with 18 as the limit: an extent of 14 gives 16,
// an extent of 17 gives 18 instead of 19.
int GripWidth(QWidget* w) { return std::min(w->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, w) + 2, 18); }

// ---- frames ------------------------------------------------------------------

TEST(Frame, ChildrenSitInsideTheBorders) {
  // The borders are 10 wide from the start, so 200 x 100 leaves 180 x 80 inside.
  TFrame frame;
  frame.resize(200, 100);
  auto* layout = new QVBoxLayout(&frame);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* child = new QWidget;
  layout->addWidget(child);
  // The frame is not shown, so the layout has to be worked out on demand. Without this call, here
  // and after each change below, the child would still have its earlier geometry.
  layout->activate();
  EXPECT_EQ(child->geometry(), QRect(10, 10, 180, 80));
  EXPECT_EQ(frame.ClientRect(), QRect(10, 10, 180, 80));

  frame.SetLeftBorderWidth(0);
  frame.SetTopBorderWidth(0);
  frame.SetRightBorderWidth(0);
  frame.SetBottomBorderWidth(-4);   // negative counts as 0
  layout->activate();
  EXPECT_EQ(child->geometry(), frame.rect());   // a plain panel

  frame.SetTopBorderWidth(5);
  frame.SetBevels(pbRaised, pbLowered, 2);
  layout->activate();
  // Two bevels of 2 take 4 pixels on each side, and the top border adds 5. That puts the child at
  // (4, 9), with 200 - 8 = 192 by 100 - 9 - 4 = 87 pixels.
  EXPECT_EQ(child->geometry(), QRect(4, 9, 192, 87));
  EXPECT_EQ(frame.GetBorderHeight(), 2 * 2 + 5 + 0);
}

TEST(Frame, BordersArePaintedInTheFrameColour) {
  TFrame frame;
  frame.resize(100, 60);
  frame.SetFrameColor(QColor(200, 0, 0));
  // Both ways of drawing must give the same picture. The first two points lie in the 10 pixel
  // border at opposite corners, the third in the middle.
  for (bool defaultDrawing : {true, false}) {
    frame.SetDefaultDrawing(defaultDrawing);
    QImage shot = frame.grab().toImage();
    EXPECT_EQ(shot.pixelColor(2, 2), QColor(200, 0, 0)) << defaultDrawing;
    EXPECT_EQ(shot.pixelColor(95, 55), QColor(200, 0, 0)) << defaultDrawing;
    EXPECT_EQ(shot.pixelColor(50, 30), frame.palette().color(QPalette::Window)) << defaultDrawing;
  }
}

TEST(Frame, CaptionChangeFiresOnce) {
  TFrame frame;
  int changes = 0;
  frame.SetOnCaptionChange([&] { ++changes; });
  frame.SetCaption("Details");
  // Setting the caption it already has is no change and must not reach the handler.
  frame.SetCaption("Details");
  EXPECT_EQ(changes, 1);
  EXPECT_GT(frame.GetTextHeight(), 0);
  frame.SetDefaultDrawing(false);
  EXPECT_FALSE(frame.grab().isNull());   // paints without a default panel
}

// ---- status bar parts ----------------------------------------------------------

TEST(SmartStatusBar, PartsFromTheLeftAndTheLastToTheEnd) {
  TSmartStatusBar bar;
  bar.resize(400, 19);
  bar.show();
  EXPECT_EQ(bar.PanelAt(10), -1);
  bar.AddPanel()->Width = 100;
  bar.AddPanel()->Width = 50;
  bar.AddPanel()->Width = 30;
  EXPECT_EQ(bar.PanelRect(0), QRect(0, 0, 100, 19));
  EXPECT_EQ(bar.PanelRect(1), QRect(100, 0, 50, 19));
  // The width of 30 given to the last part does not count: it takes 400 - 150 = 250. That is why x
  // = 390 below still belongs to part 2.
  EXPECT_EQ(bar.PanelRect(2), QRect(150, 0, 250, 19));   // the last reaches the end
  EXPECT_EQ(bar.PanelAt(0), 0);
  EXPECT_EQ(bar.PanelAt(99), 0);
  EXPECT_EQ(bar.PanelAt(100), 1);
  EXPECT_EQ(bar.PanelAt(390), 2);

  int drawn = 0;
  bar.SetOnDrawPanel([&](TSmartStatusBar*, TSmartStatusPanel* panel, QPainter&, const QRect&) {
    EXPECT_EQ(panel, bar.Panel(1));
    ++drawn;
  });
  bar.SetPanelStyle(bar.Panel(1), psOwnerDraw);
  // Grabbing the bar paints it at once. One of the three parts is owner-drawn, so one paint means
  // one call.
  bar.grab();
  EXPECT_EQ(drawn, 1);
  int resized = 0;
  bar.SetOnResize([&] { ++resized; });
  bar.resize(500, 19);
  EXPECT_EQ(resized, 1);
}

TEST(VeskStatus, BarOf600PixelsWithoutAuxiliaryParts) {
  QMainWindow window;
  auto* bar = new TVeskStatus;
  window.setStatusBar(bar);
  window.resize(600, 200);
  window.show();
  EXPECT_EQ(bar->objectName(), "StatusPanel");
  EXPECT_EQ(bar->height(), 20);
  ASSERT_EQ(bar->width(), 600);
  bar->GetMessagePanel();
  int grip = GripWidth(bar);
  EXPECT_LE(grip, 18);
  ASSERT_EQ(bar->PanelCount(), 4);
  EXPECT_EQ(bar->GetGripPanel()->Width, grip);
  EXPECT_EQ(bar->GetModePanel()->Width, 76);
  EXPECT_EQ(bar->GetCountPanel()->Width, 155);
  // The message part gets what is left: with a grip of 18 that is 600 - 18 - 76 - 155 = 351. The
  // fixed width of 231 is the mode and count parts together, without the grip.
  EXPECT_EQ(bar->GetMessagePanel()->Width, 600 - grip - 76 - 155);
  EXPECT_EQ(bar->GetFixedWidth(), 231);
  EXPECT_EQ(bar->PanelRect(3).right(), 599);

  bar->SetSizeGrip(false);
  EXPECT_EQ(bar->GetGripPanel()->Width, 0);
  EXPECT_EQ(bar->GetMessagePanel()->Width, 600 - 76 - 155);
  window.resize(700, 200);   // the message part takes what the others leave
  // The grip is still off, so the message part now has 700 - 231 = 469 pixels.
  EXPECT_EQ(bar->GetMessagePanel()->Width, 700 - 76 - 155);
}

TEST(VeskStatus, AuxiliaryPartsStandAfterTheMessageNewestFirst) {
  TVeskStatus bar;
  bar.resize(600, 20);
  // The numbers in the option names count from 1, the indexes from 0, so these two options bring
  // the parts with index 0 and 2. The part with the higher index stands nearer to the message.
  bar.SetOptions(ShowAuxPanel1 | ShowAuxPanel3);
  ASSERT_EQ(bar.PanelCount(), 6);
  EXPECT_EQ(bar.Panel(0), bar.GetMessagePanel());
  EXPECT_EQ(bar.Panel(1), bar.GetAuxPanel(2));
  EXPECT_EQ(bar.Panel(2), bar.GetAuxPanel(0));
  EXPECT_EQ(bar.Panel(3), bar.GetCountPanel());
  EXPECT_EQ(bar.GetAuxPanel(1), nullptr);
  EXPECT_EQ(bar.GetAuxPanel(0)->Width, 30);
  EXPECT_EQ(bar.GetMessagePanel()->Width, 600 - GripWidth(&bar) - 76 - 155 - 60);

  bar.SetPanelImages(0, {QPixmap(16, 16)});
  EXPECT_EQ(bar.GetAuxPanel(0)->Style, psOwnerDraw);
  bar.SetPanelImageVisible(2, true);
  EXPECT_TRUE(bar.GetPanelImageVisible(2));
  EXPECT_FALSE(bar.GetPanelImageVisible(7));

  // The options replace the earlier set instead of adding to it, so the part with index 0 goes,
  // and its pointer must not be used after this.
  bar.SetOptions(ShowAuxPanel3);
  EXPECT_EQ(bar.GetAuxPanel(0), nullptr);
  EXPECT_EQ(bar.PanelCount(), 5);
}

TEST(VeskStatus, LongMessagesAndMenusTakeTheWholeBar) {
  TVeskStatus bar;
  bar.resize(600, 20);
  bar.ShowMessageText("12 records\nsecond line");
  EXPECT_FALSE(bar.SimplePanel());
  EXPECT_EQ(bar.GetMessagePanel()->Text, "12 records");
  // 200 wide letters cannot fit into the message part, so the text is written over the whole bar.
  // The next short message ends that by itself.
  bar.ShowMessageText(QString(200, 'W'));
  EXPECT_TRUE(bar.SimplePanel());
  EXPECT_EQ(bar.SimpleText(), QString(200, 'W'));
  bar.ShowMessageText("Ready");
  EXPECT_FALSE(bar.SimplePanel());
  EXPECT_EQ(bar.GetMessagePanel()->Text, "Ready");

  bar.SetSimpleMode(true);   // a menu opens
  // This text is short enough for the message part, but while the simple mode is on it goes to the
  // whole bar all the same.
  bar.ShowMessageText("Saves the record");
  EXPECT_TRUE(bar.SimplePanel());
  EXPECT_EQ(bar.SimpleText(), "Saves the record");
  bar.SetSimpleMode(false);
  EXPECT_FALSE(bar.SimplePanel());
}

TEST(VeskStatus, ModesAndTheirColours) {
  EXPECT_EQ(StatusMode(0).Text, "View");
  EXPECT_EQ(StatusMode(2).Text, "New");
  EXPECT_EQ(StatusMode(4).Text, "Refresh");
  TVeskStatus bar;
  bar.SetMode(1);
  EXPECT_EQ(bar.Mode(), 1);
  bar.resize(600, 20);
  QImage shot = bar.grab().toImage();
  // The part is looked up by its pointer, since its index depends on how many auxiliary parts
  // stand before it.
  QRect mode = bar.PanelRect(bar.IndexOf(bar.GetModePanel()));
  EXPECT_EQ(shot.pixelColor(mode.left() + 3, mode.top() + 5), StatusMode(1).Color);
}

TEST(VeskStatus, TooltipPerPart) {
  TVeskStatus bar;
  bar.resize(600, 20);
  bar.show();
  bar.GetMessagePanel();
  bar.SetPanelHint(2, "Mode");
  EXPECT_EQ(bar.PanelHints, (QStringList{"", "", "Mode"}));
  bar.SetPanelHint(1, "Records");
  MoveMouse(&bar, {bar.PanelRect(1).left() + 2, 5});
  EXPECT_EQ(bar.PanelUnderMouse(), 1);
  EXPECT_EQ(bar.toolTip(), "Records");
  bar.ShowMessageText("ignored while the mouse is over the bar");
  EXPECT_TRUE(bar.LastMessage().isEmpty());
  // The grip is part 3, one past the end of the three hints, so the tooltip must be cleared and
  // not keep "Records".
  MoveMouse(&bar, {598, 5});   // the grip: no hint
  EXPECT_EQ(bar.toolTip(), "");
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(&bar, &leave);
  EXPECT_EQ(bar.PanelUnderMouse(), -1);
}

TEST(VeskStatus, SetPanelHintOnAnEmptyList) {
  TVeskStatus bar;
  bar.SetPanelHint(5, "Aux");
  EXPECT_EQ(bar.PanelHints, (QStringList{"", "", "", "", "", "Aux"}));
}

// ---- progress ----------------------------------------------------------------

TEST(VeskStatus, ShortProgressNeverShowsTheBar) {
  TVeskStatus bar;
  bar.resize(600, 20);
  // The override cursor belongs to the application. One left over from elsewhere would make the
  // cursor checks below worthless, so the test stops here.
  ASSERT_EQ(QApplication::overrideCursor(), nullptr);
  bar.StartProgress("Loading...", 100);
  EXPECT_TRUE(bar.InProgress());
  ASSERT_NE(QApplication::overrideCursor(), nullptr);
  EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
  EXPECT_EQ(bar.ProgressTimer()->interval(), 500);
  EXPECT_EQ(bar.GetMessagePanel()->Text, "Loading...");
  bar.SetProgress(50);
  bar.StopProgress();
  EXPECT_FALSE(bar.InProgress());
  EXPECT_FALSE(bar.ProgressBar()->isVisible());
  EXPECT_FALSE(bar.ProgressTimer()->isActive());
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  EXPECT_EQ(bar.GetMessagePanel()->Text, "");
}

TEST(VeskStatus, TwoHundredStepsMoveTheBar21Times) {
  QMainWindow window;
  auto* bar = new TVeskStatus;
  window.setStatusBar(bar);
  window.resize(600, 200);
  // The window has to be shown, since a child of a hidden window does not count as visible.
  window.show();
  bar->StartProgress("Counting", 200);
  Fire(bar->ProgressTimer());   // the operation lasts: the bar shows
  EXPECT_TRUE(bar->ProgressBar()->isVisible());
  EXPECT_FALSE(bar->ProgressTimer()->isActive());
  std::vector<int> moves;
  bar->SetOnProgress([&](TVeskStatus* sender) { moves.push_back(sender->ProgressBar()->value()); });
  for (int position = 1; position <= 200; ++position) bar->SetProgress(position);
  // The bar moves at each new multiple of 5 percent, and 0, 5 and so on up to 100 are 21 values.
  // With a maximum of 200, position 1 is still 0 percent and position 10 is the first to reach 5.
  ASSERT_EQ(moves.size(), 21u);
  EXPECT_EQ(moves.front(), 1);    // 0 %
  EXPECT_EQ(moves[1], 10);        // 5 %
  EXPECT_EQ(moves.back(), 200);   // 100 %
  bar->StopProgress();
  EXPECT_FALSE(bar->ProgressBar()->isVisible());
}

// Without a maximum no step moves the bar, even after a progress that had one
// (as the progress window counts no steps then).
TEST(VeskStatus, NoMaximumMovesNothing) {
  TVeskStatus bar;
  int moves = 0;
  bar.SetOnProgress([&](TVeskStatus*) { ++moves; });
  bar.StartProgress("Counting", 100);
  bar.StopProgress();
  // Whatever the first progress counted is dropped, so that the check is about the one without a
  // maximum.
  moves = 0;
  bar.StartProgress("Searching", 0);
  for (int position = 1; position <= 50; ++position) bar.SetProgress(position);
  EXPECT_EQ(moves, 0);
  bar.StopProgress();
}

TEST(VeskStatus, FailingProgressStepStopsTheProgress) {
  std::vector<std::string> errors;
  TAppErrorHandler previous = SetAppErrorHandler([&](const std::string& m) { errors.push_back(m); });
  TVeskStatus bar;
  int steps = 0;
  bar.SetOnProgress([&](TVeskStatus*) {
    if (++steps == 3) throw std::runtime_error("Disk full");
  });
  bar.StartProgress("Copying", 100);
  // The exception must not come out of SetProgress, or the test would end here. The loop goes on
  // after the failure, and the count staying at 3 shows that steps after the stop no longer reach
  // the handler.
  for (int position = 1; position <= 100; ++position) bar.SetProgress(position);
  EXPECT_EQ(steps, 3);
  EXPECT_FALSE(bar.InProgress());
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  EXPECT_EQ(errors, std::vector<std::string>{"Disk full"});
  // The handler installed above refers to the local list of errors, so it must be taken out before
  // that list is gone.
  SetAppErrorHandler(previous);
}

}   // namespace
