/*
 * Drives TWin97Button and TSpeedBtn with hand-made mouse events and reads back their state,
 * geometry, images and click counts. Events go straight to the widget and are handled before the
 * helper returns, so an expectation on the next line already sees their effect. Positions are in
 * widget coordinates: on a new 25 by 25 button, (5, 5) is inside and (40, 40) outside. Auto-repeat
 * is stepped by Fire(timer) calls on the button's own timer. The error and help handlers are set
 * through free functions, not on a button, so a test that installs one puts the former back when
 * it ends.
 */
#include "controls/AppHandlers.h"
#include "controls/Buttons.h"

#include <QApplication>
#include <QEnterEvent>
#include <QFontMetrics>
#include <QFrame>
#include <QKeySequence>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QTimerEvent>
#include <QWidget>

#include "QtTestTimer.h"

#include <gtest/gtest.h>
#include <stdexcept>

namespace {

// Mouse events as the window system sends them: the button held during a move.
void Mouse(QWidget* w, QEvent::Type type, QPoint pos, Qt::MouseButton button = Qt::LeftButton) {
  // After a release no button is held any more; a press, double click or move still reports the
  // button as held.
  Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
  // Qt expects a move to name no causing button, so button() is NoButton there while buttons()
  // still carries the held one.
  QMouseEvent event(type, pos, w->mapToGlobal(pos), type == QEvent::MouseMove ? Qt::NoButton : button, held,
                    Qt::NoModifier);
  // sendEvent runs the widget's handlers before it returns and does not take ownership, so the
  // event can live on the stack.
  QApplication::sendEvent(w, &event);
}
void Press(QWidget* w, QPoint pos = {5, 5}, Qt::MouseButton b = Qt::LeftButton) {
  Mouse(w, QEvent::MouseButtonPress, pos, b);
}
void Release(QWidget* w, QPoint pos = {5, 5}, Qt::MouseButton b = Qt::LeftButton) {
  Mouse(w, QEvent::MouseButtonRelease, pos, b);
}
// A strip of n square images of the given size, each a colour of its own on
// an olive background (the bottom-left pixel).
QPixmap Strip(int width, int height) {
  // Only the first image gets a red square, covering pixels 2 to 5 both ways; the rest of the
  // strip stays olive. That is enough for tests that count images or use a single one.
  QPixmap strip(width, height);
  strip.fill(QColor(128, 128, 0));
  QPainter painter(&strip);
  painter.fillRect(2, 2, 4, 4, Qt::red);
  return strip;
}

// Collects the errors the controls pass on.
struct ErrorCatcher {
  std::vector<std::string> Errors;
  TAppErrorHandler Previous;
  ErrorCatcher() {
    // The handler keeps a pointer to this object, so a catcher must not be copied and has to
    // outlive the controls that report to it. Tests declare it before the button, which is
    // therefore destroyed first.
    Previous = SetAppErrorHandler([this](const std::string& m) { Errors.push_back(m); });
  }
  // Puts the former handler back even when a failed ASSERT leaves the test early, so no later test
  // calls into a dead catcher.
  ~ErrorCatcher() { SetAppErrorHandler(Previous); }
};

// Pins the defaults and the way setters treat bad values, which differs: a margin below -1 is
// ignored and the old one stays, while the number of images is clamped to 1 to 4, so 9 becomes 4
// and 0 becomes 1.
TEST(Win97Button, NewButtonIsSmallFlatAndMomentary) {
  TWin97Button button;
  EXPECT_EQ(button.size(), QSize(25, 25));
  EXPECT_EQ(button.Style(), x97);
  EXPECT_TRUE(button.Flat());
  EXPECT_EQ(button.NumGlyphs(), 1);
  EXPECT_EQ(button.Margin(), -1);
  EXPECT_EQ(button.Spacing(), 4);
  EXPECT_EQ(button.TransparentColor(), QColor(128, 128, 0));
  button.SetDown(true);   // no group index: never down
  EXPECT_FALSE(button.Down());
  button.SetMargin(-3);   // below -1: ignored
  EXPECT_EQ(button.Margin(), -1);
  button.SetNumGlyphs(9);
  EXPECT_EQ(button.NumGlyphs(), 4);
  button.SetNumGlyphs(0);
  EXPECT_EQ(button.NumGlyphs(), 1);
}

// The count comes from width divided by height. 64x16 holds 4 images; 80x16 would hold 5, more
// than the limit of 4, and falls back to 1; 40x16 does not divide evenly, so the count set before
// stays at 3.
TEST(Win97Button, GlyphStripSetsTheNumberOfImages) {
  struct Case {
    int Width, Height, Before, After;
  };
  const Case cases[] = {
      {64, 16, 1, 4}, {80, 16, 2, 1}, {40, 16, 3, 3}, {16, 16, 4, 1}, {32, 16, 1, 2}, {48, 16, 1, 3},
  };
  for (const auto& c : cases) {
    TWin97Button button;
    // The count is set first because SetGlyph works it out again. Apart from the uneven strip,
    // each Before differs from its After, so a glyph that left the count alone would fail.
    button.SetNumGlyphs(c.Before);
    button.SetGlyph(Strip(c.Width, c.Height));
    EXPECT_EQ(button.NumGlyphs(), c.After) << c.Width << "x" << c.Height;
  }
}

TEST(Win97Button, EachStateTakesItsImageOfTheStrip) {
  // Four images: up red, disabled white/grey, down green, latched blue.
  QPixmap strip(64, 16);
  // The olive fill reaches the bottom-left pixel, which gives the transparent colour. Image i
  // starts at x = 16 * i and has its square at 4 to 11 within it, so (6, 6) falls inside the
  // square in every state.
  strip.fill(QColor(128, 128, 0));
  QPainter painter(&strip);
  painter.fillRect(4, 4, 8, 8, Qt::red);
  painter.fillRect(20, 4, 8, 8, Qt::white);
  painter.fillRect(36, 4, 8, 8, Qt::green);
  painter.fillRect(52, 4, 8, 8, Qt::blue);
  // Painting has to end before the strip serves as a source for the button's images.
  painter.end();
  TWin97Button button;
  button.SetGlyph(strip);
  auto at = [&](TWin97ButtonState s, int x, int y) { return button.StateImage(s).toImage().pixelColor(x, y); };
  EXPECT_EQ(at(bsUp, 6, 6), QColor(Qt::red));
  EXPECT_EQ(at(bsDown, 6, 6), QColor(Qt::green));
  EXPECT_EQ(at(bsExclusive, 6, 6), QColor(Qt::blue));
  // White in the disabled image comes out as the palette's Light colour, so the expectation
  // follows the palette and not a fixed white. rgb() leaves the alpha out of the comparison.
  EXPECT_EQ(at(bsDisabled, 6, 6).rgb(), button.palette().color(QPalette::Light).rgb());
  EXPECT_EQ(at(bsUp, 0, 15).alpha(), 0);   // the olive background is transparent
  EXPECT_EQ(button.StateImage(bsUp).size(), QSize(16, 16));

  // One image: down and latched use it; disabled is an embossed shape.
  TWin97Button single;
  single.SetGlyph(Strip(16, 16));
  auto one = [&](TWin97ButtonState s, int x, int y) { return single.StateImage(s).toImage().pixelColor(x, y); };
  EXPECT_EQ(one(bsDown, 3, 3), QColor(Qt::red));
  EXPECT_EQ(one(bsExclusive, 3, 3), QColor(Qt::red));
  // The embossed shape is drawn twice: a Dark copy at 2 to 5 over a Light copy moved by one pixel,
  // at 3 to 6. Both cover (3, 3), where Dark wins; only the Light one reaches (6, 6).
  EXPECT_EQ(one(bsDisabled, 3, 3).rgb(), single.palette().color(QPalette::Dark).rgb());
  EXPECT_EQ(one(bsDisabled, 6, 6).rgb(), single.palette().color(QPalette::Light).rgb());   // the offset highlight
  EXPECT_EQ(one(bsDisabled, 0, 0).alpha(), 0);
}

// A margin of -1 centres glyph and caption together, and a spacing of -1 shares out the free room.
// Across the layout direction each part is centred by itself, rounding as in (30 - 16 + 1) / 2 = 7
// for the glyph and (30 - 14 + 1) / 2 = 8 for the text.
TEST(Win97Button, LayoutPlacesGlyphAndCaption) {
  struct Case {
    TWin97ButtonLayout Layout;
    int Margin, Spacing;
    QSize Text;
    QPoint Glyph;
    QPoint TextAt;
  };
  const QSize client(100, 30), glyph(16, 16);
  // On the right the placing runs from the far edge: the glyph is at 100 - 5 - 16 = 79 and the
  // text at 79 - 4 - 40 = 35. At the bottom the glyph is at 30 - 2 - 16 = 12 and the text at 12 -
  // 1 - 10 = 1.
  const Case cases[] = {
      {blGlyphLeft, -1, 4, {40, 14}, {20, 7}, {40, 8}},   // centred together: (100-60+1)/2
      {blGlyphLeft, 5, 4, {40, 14}, {5, 7}, {25, 8}},
      {blGlyphLeft, -1, -1, {40, 14}, {14, 7}, {44, 8}},   // (100-56)/3 each
      {blGlyphLeft, 5, -1, {40, 14}, {5, 7}, {40, 8}},     // spacing (100-5-16-40)/2
      {blGlyphRight, 5, 4, {40, 14}, {79, 7}, {35, 8}},
      {blGlyphLeft, -1, 4, {0, 0}, {42, 7}, {58, 15}},   // no caption: no spacing
      {blGlyphTop, 2, 1, {40, 10}, {42, 2}, {30, 19}},
      {blGlyphBottom, 2, 1, {40, 10}, {42, 12}, {30, 1}},
  };
  for (const auto& c : cases) {
    auto r = CalcButtonLayout(client, glyph, c.Text, c.Layout, c.Margin, c.Spacing);
    EXPECT_EQ(r.GlyphPos, c.Glyph) << c.Layout << " " << c.Margin << " " << c.Spacing;
    EXPECT_EQ(r.TextRect.topLeft(), c.TextAt) << c.Layout << " " << c.Margin << " " << c.Spacing;
  }
}

// A button of its content size shows glyph and caption whole, pushed or
// not, whatever its layout, spacing and face.
TEST(Win97Button, ContentSizeShowsGlyphAndCaptionWhole) {
  struct Case {
    TWin97ButtonLayout Layout;
    int Margin, Spacing;
    bool Glyph;
    QString Caption;
  };
  const Case cases[] = {
      {blGlyphLeft, -1, 4, true, "Report"},    {blGlyphLeft, -1, -2, true, "Properties"},
      {blGlyphRight, 3, 4, true, "Detail"},    {blGlyphTop, -1, -2, true, "Report"},
      {blGlyphBottom, -1, -1, true, "Delete"}, {blGlyphLeft, 5, -1, true, "Print"},
      {blGlyphLeft, -1, 4, false, "Refresh"},  {blGlyphTop, -1, -2, false, "W"},
      {blGlyphLeft, -1, 4, true, ""},
  };
  // Both styles run through the same cases because the face rectangle, into which everything must
  // fit, may depend on the style.
  for (TWin97ButtonStyle style : {x97, xSpeedButton}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.Caption.toStdString() + " layout " + std::to_string(c.Layout) + " style " + std::to_string(style));
      TWin97Button button;
      button.SetStyle(style);
      button.SetLayout(c.Layout);
      button.SetMargin(c.Margin);
      button.SetSpacing(c.Spacing);
      if (c.Glyph) button.SetGlyph(Strip(16, 16));
      button.SetCaption(c.Caption);
      // The size is asked for last, once style, layout, margin, spacing, glyph and caption are
      // set, since it has to account for them together.
      button.resize(button.ContentSize(c.Caption));
      const QRect face = button.FaceRect();
      // The shift by (1, 1) stands for the pushed look, so the content size must leave a spare
      // pixel to the right and below.
      for (QPoint shift : {QPoint(0, 0), QPoint(1, 1)}) {
        if (!c.Caption.isEmpty()) {
          EXPECT_TRUE(face.contains(button.CaptionRect().translated(shift))) << button.CaptionRect().x();
          // A rectangle inside the face could still cut the text off, so its width is also held
          // against the width the font needs.
          EXPECT_GE(button.CaptionRect().width(), QFontMetrics(button.font()).horizontalAdvance(c.Caption));
        }
        if (c.Glyph) {
          EXPECT_TRUE(face.contains(button.GlyphRect().translated(shift)));
        }
      }
    }
  }
}

// Dragging out with the button held shows the up state again, and letting go there gives no click.
// A disabled button takes neither press nor release, so the count stays at 1.
TEST(Win97Button, ClickOnlyWhenReleasedInside) {
  TWin97Button button;
  int clicks = 0;
  button.SetOnClick([&] { ++clicks; });
  Press(&button);
  EXPECT_EQ(button.State(), bsDown);
  Mouse(&button, QEvent::MouseMove, {40, 40});
  EXPECT_EQ(button.State(), bsUp);
  Release(&button, {40, 40});
  EXPECT_EQ(clicks, 0);
  Press(&button);
  Release(&button);
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(button.State(), bsUp);
  button.setEnabled(false);
  EXPECT_EQ(button.State(), bsDisabled);
  Press(&button);
  Release(&button);
  EXPECT_EQ(clicks, 1);
}

// Buttons with the same parent and the same nonzero group index latch as one group: pressing one
// lets the others up. Whether the pressed one can be let up again depends on AllowAllUp, which is
// shared by the group.
TEST(Win97Button, LatchingGroupOfThree) {
  QWidget parent;
  TWin97Button a(&parent), b(&parent), c(&parent), other(&parent);
  for (auto* button : {&a, &b, &c}) button->SetGroupIndex(1);
  other.SetGroupIndex(2);
  // The button of group 2 is latched beforehand, so a press in group 1 that wrongly reached it
  // would show.
  other.SetDown(true);
  a.SetDown(true);
  EXPECT_TRUE(a.Down());
  EXPECT_EQ(a.State(), bsExclusive);

  Press(&b);
  Release(&b);   // pressing the second releases the first
  EXPECT_TRUE(b.Down());
  EXPECT_FALSE(a.Down());
  EXPECT_FALSE(c.Down());
  EXPECT_TRUE(other.Down());   // another group is left alone

  Press(&b);
  Release(&b);   // AllowAllUp false: the pressed one stays down
  EXPECT_TRUE(b.Down());
  // The rule holds for code as well as for the mouse: while AllowAllUp is false, SetDown(false) on
  // the latched button changes nothing.
  b.SetDown(false);
  EXPECT_TRUE(b.Down());

  c.SetAllowAllUp(true);   // the whole group takes it
  EXPECT_TRUE(a.AllowAllUp());
  EXPECT_TRUE(b.AllowAllUp());
  Press(&b);
  Release(&b);
  EXPECT_FALSE(a.Down() || b.Down() || c.Down());

  Press(&c);
  Mouse(&c, QEvent::MouseMove, {60, 5});
  Release(&c, {60, 5});   // released outside: no toggle
  EXPECT_FALSE(c.Down());
}

// A button without a group index is never latched, so its double click is not passed on. With
// group 3 and Down set, the same event calls the handler once.
TEST(Win97Button, DoubleClickFiresOnlyWhileDown) {
  QWidget parent;
  TWin97Button button(&parent);
  int doubles = 0;
  button.SetOnDblClick([&] { ++doubles; });
  Mouse(&button, QEvent::MouseButtonDblClick, {5, 5});
  Release(&button);
  EXPECT_EQ(doubles, 0);
  button.SetGroupIndex(3);
  button.SetDown(true);
  Mouse(&button, QEvent::MouseButtonDblClick, {5, 5});
  EXPECT_EQ(doubles, 1);
}

TEST(Win97Button, EveryStateLooksDifferent) {
  QWidget parent;
  parent.show();
  TWin97Button button(&parent);
  button.resize(60, 25);
  button.SetCaption("&Save");
  button.SetGlyph(Strip(16, 16));
  button.show();
  QImage up = button.grab().toImage();
  QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), button.mapToGlobal(QPointF(5, 5)));
  QApplication::sendEvent(&button, &enter);
  // The later images depend on the hover state, so the test stops here if the enter event was not
  // taken.
  ASSERT_TRUE(button.MouseInside());
  QImage hot = button.grab().toImage();
  Press(&button);
  QImage down = button.grab().toImage();
  Release(&button);
  button.SetGroupIndex(1);
  button.SetDown(true);
  // The mouse still counts as inside after the release. Without this leave event the latched
  // picture would be taken with the hover look mixed in.
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(&button, &leave);
  QImage latched = button.grab().toImage();
  button.SetDown(false);
  button.SetGroupIndex(0);
  button.setEnabled(false);
  QImage disabled = button.grab().toImage();
  const std::vector<QImage> looks{up, hot, down, latched, disabled};
  for (size_t i = 0; i < looks.size(); ++i)
    for (size_t j = i + 1; j < looks.size(); ++j) EXPECT_NE(looks[i], looks[j]) << i << " " << j;
  // The caption is blue under the mouse; "&" marks the accelerator.
  bool blue = false;
  // Any one pixel of pure blue will do, so the scan ends at the first and does not depend on where
  // the font puts the text.
  for (int y = 0; y < hot.height() && !blue; ++y)
    for (int x = 0; x < hot.width() && !blue; ++x) blue = hot.pixelColor(x, y) == QColor(0, 0, 255);
  EXPECT_TRUE(blue);
  EXPECT_EQ(button.shortcut(), QKeySequence::mnemonic("&Save"));
}

TEST(Win97Button, FailingClickGoesToTheErrorHandler) {
  ErrorCatcher catcher;
  TWin97Button button;
  button.SetOnClick([] { throw std::runtime_error("Record is locked"); });
  Press(&button);
  Release(&button);
  EXPECT_EQ(catcher.Errors, std::vector<std::string>{"Record is locked"});
  // Called directly, Click returns false when the handler throws and does not let the exception
  // out. The error list is compared before this second failure.
  EXPECT_FALSE(button.Click());
}

// The first tick comes after 400 ms and clicks; from then on the timer runs at the set interval of
// 100 ms. Three ticks give 3 clicks, a tick with the mouse outside adds none, one back inside
// makes 4, and the release adds its own for 5.
TEST(SpeedBtn, AutoRepeatAfterAPauseWhileHeldInside) {
  TSpeedBtn button;
  button.SetRepeatInterval(100);
  int clicks = 0;
  button.SetOnClick([&] { ++clicks; });
  Press(&button);
  QTimer* timer = button.RepeatTimer();
  ASSERT_NE(timer, nullptr);
  EXPECT_TRUE(timer->isActive());
  EXPECT_EQ(timer->interval(), 400);   // the first pause: no click yet
  EXPECT_EQ(clicks, 0);
  Fire(timer);
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(timer->interval(), 100);
  Fire(timer);
  Fire(timer);
  EXPECT_EQ(clicks, 3);
  // Leaving the button does not stop the timer, so the repeat goes on once the mouse is back.
  Mouse(&button, QEvent::MouseMove, {60, 60});   // outside: the ticks click nothing
  Fire(timer);
  EXPECT_EQ(clicks, 3);
  Mouse(&button, QEvent::MouseMove, {5, 5});
  Fire(timer);
  EXPECT_EQ(clicks, 4);
  Release(&button);   // the ordinary click, and the repeat ends
  EXPECT_EQ(clicks, 5);
  EXPECT_FALSE(timer->isActive());
}

TEST(SpeedBtn, FailingRepeatedClickStopsTheRepeat) {
  ErrorCatcher catcher;
  TSpeedBtn button;
  button.SetRepeatInterval(50);
  int clicks = 0;
  button.SetOnClick([&] {
    // The first repeated click succeeds and the second throws, which shows that the error itself
    // ends the repeat while the button is still held.
    if (++clicks == 2) throw std::runtime_error("Cannot move past the last record");
  });
  Press(&button);
  Fire(button.RepeatTimer());
  Fire(button.RepeatTimer());
  EXPECT_EQ(clicks, 2);
  EXPECT_FALSE(button.RepeatTimer()->isActive());
  EXPECT_EQ(catcher.Errors, std::vector<std::string>{"Cannot move past the last record"});
  // Letting go outside ends the press without one more click.
  Release(&button, {60, 60});
}

// The timer is made only when there is an interval to repeat at, so RepeatTimer() is null here
// even during a press.
TEST(SpeedBtn, NoRepeatWithoutInterval) {
  TSpeedBtn button;
  Press(&button);
  EXPECT_EQ(button.RepeatTimer(), nullptr);
  Release(&button);
}

TEST(SpeedBtn, DropDownMenuInPlaceOfAClick) {
  QWidget parent;
  TSpeedBtn button(&parent);
  // SetDown has no effect without a group index, so the button gets one before Down() is checked.
  button.SetGroupIndex(4);
  QMenu menu;
  menu.addAction("First");
  button.SetButtonPopupMenu(&menu);
  int clicks = 0;
  button.SetOnClick([&] { ++clicks; });
  // The press returns while the menu is still open, so the state during the menu can be checked
  // here.
  Press(&button);
  EXPECT_TRUE(menu.isVisible());
  EXPECT_TRUE(button.Down());
  EXPECT_FALSE(button.MouseInside());
  menu.close();
  EXPECT_FALSE(button.Down());   // up again when the menu closes
  Release(&button);
  EXPECT_EQ(clicks, 0);
}

TEST(SpeedBtn, WhatsThisOnlyWithAHelpContext) {
  int shown = 0;
  THelpHandler previous = SetHelpHandler([&](int context) { shown = context; });
  TSpeedBtn button;
  QMenu* menu = TSpeedBtn::WhatsThisMenu();
  ASSERT_EQ(menu->actions().size(), 1);
  EXPECT_EQ(menu->actions()[0]->text(), "What's This?");
  // The menu belongs to the class, not to one button, so its visibility is checked after each
  // press to see whether this button opened it.
  Press(&button, {5, 5}, Qt::RightButton);   // help context 0: an ordinary right click
  EXPECT_FALSE(menu->isVisible());
  Release(&button, {5, 5}, Qt::RightButton);
  button.SetHelpContext(392);
  Press(&button, {5, 5}, Qt::RightButton);
  EXPECT_TRUE(menu->isVisible());
  EXPECT_TRUE(menu->actions()[0]->isEnabled());
  menu->actions()[0]->trigger();
  menu->close();
  EXPECT_EQ(shown, 392);
  // The item is enabled or disabled when the menu opens, so the change of handler shows only after
  // the next right press.
  SetHelpHandler(nullptr);   // no help system: the item is disabled
  Press(&button, {5, 5}, Qt::RightButton);
  EXPECT_FALSE(menu->actions()[0]->isEnabled());
  menu->close();
  // The test's handler refers to the local variable shown, so it must not stay installed after the
  // test.
  SetHelpHandler(previous);
}

TEST(SpeedBtn, SeparatorsStandBesideTheButton) {
  QWidget parent;
  parent.show();
  TSpeedBtn button(&parent);
  button.setGeometry(40, 3, 25, 25);
  button.show();
  button.SetBevelOptions(bvoLeftBevel | bvoRightBevel);
  ASSERT_TRUE(button.LeftBevel() && button.RightBevel());
  // The bevels are 2 wide and stand 3 pixels in from top and bottom: y = 3 + 3 = 6, height 25 - 6
  // = 19. The left one is at 40 - 4 = 36; the right one is at 40 + 25 + 1 = 66.
  EXPECT_EQ(button.LeftBevel()->geometry(), QRect(36, 6, 2, 19));
  EXPECT_EQ(button.RightBevel()->geometry(), QRect(66, 6, 2, 19));
  // The bevels are widgets beside the button, not children inside it, so they have to follow its
  // moves: 100 - 4 = 96.
  button.move(100, 3);
  EXPECT_EQ(button.LeftBevel()->x(), 96);
  // The options replace the former set, so leaving out the left bevel removes it and its getter
  // returns null.
  button.SetBevelOptions(bvoRightBevel);
  EXPECT_EQ(button.LeftBevel(), nullptr);
  EXPECT_NE(button.RightBevel(), nullptr);
}

}   // namespace
