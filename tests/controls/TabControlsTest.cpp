// Owner-drawn tab controls: the refusable change by mouse, keys, wheel and
// calls; sizes and sides; hints and hot tracking; painting in the tab
// colours; the page control's pages; and the view tabs' strip with its
// stored style.
#include "controls/TabControls.h"

#include "data/VeskTabList.h"
#include "platform/RegistryIni.h"

#include "../data/DataTestFolder.h"

#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QTest>
#include <QToolTip>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <memory>

namespace {

// A window holding one strip of three tabs, shown.
template <class TBar>
struct TStripWindow {
  // The first tab added becomes the current one, so a test starts at tab 0. The ampersands make A,
  // B and G the tabs' Alt letters. Nothing is shown yet, which leaves a test free to set up the
  // strip before it calls Show.
  TStripWindow() {
    Window = std::make_unique<QWidget>();
    Bar = new TBar(Window.get());
    for (const char* text : {"&Alpha", "&Beta", "&Gamma"}) Bar->addTab(QString::fromLatin1(text));
    Window->resize(400, 200);
  }
  // Waits until the window is really on screen, since the tests send mouse events and read
  // pictures right afterwards.
  void Show() {
    Window->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(Window.get()));
  }
  std::unique_ptr<QWidget> Window;
  // Owned by Window as its child, so it is valid as long as Window is and must not be deleted.
  TBar* Bar;
};

// Counts the questions and changes of a strip and answers with Allow.
struct TChangeLog {
  int Asked = 0;
  int Changed = 0;
  bool Allow = true;
  template <class TControl>
  void Attach(TControl& control) {
    // Allow is read when the question comes, so a test may set it after attaching. Both handlers
    // point to this log, so it must stay in place while the control can still change its tab.
    control.OnChanging = [this](QWidget*, bool& allow) {
      ++Asked;
      allow = Allow;
    };
    control.OnChange = [this](QWidget*) { ++Changed; };
  }
};

// A delta of 120 is one notch of a wheel, positive when turned away from the user. The event is
// handled before the call returns.
void Wheel(QWidget* widget, QPoint pos, int delta) {
  QWheelEvent event(pos, widget->mapToGlobal(pos), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                    Qt::NoScrollPhase, false);
  QApplication::sendEvent(widget, &event);
}

// ---- Changing the tab ---------------------------------------------------------

struct TAction {
  const char* Name;
  std::function<void(TExtTabControl&)> Run;
};

// Every action leads from tab 0 to tab 1, so one set of expectations serves them all. A new action
// has to do the same.
std::vector<TAction> Actions() {
  return {
      {"click", [](TExtTabControl& bar) { QTest::mouseClick(&bar, Qt::LeftButton, {}, bar.tabRect(1).center()); }},
      {"right arrow", [](TExtTabControl& bar) { QTest::keyClick(&bar, Qt::Key_Right); }},
      {"down arrow", [](TExtTabControl& bar) { QTest::keyClick(&bar, Qt::Key_Down); }},
      {"wheel", [](TExtTabControl& bar) { Wheel(&bar, bar.tabRect(0).center(), -120); }},
      {"SetTabIndex", [](TExtTabControl& bar) { bar.SetTabIndex(1); }},
  };
}

// Exactly one question is expected. A path that asks on the event and again on the change of index
// would show up as two. Each round has a fresh strip, so a refusal in one cannot affect the next.
TEST(TabControlsTest, EveryWayOfChangingTheTabAsksFirstAndHonoursARefusal) {
  for (const TAction& action : Actions())
    for (bool allow : {true, false}) {
      TStripWindow<TExtTabControl> strip;
      strip.Show();
      TChangeLog log;
      log.Attach(*strip.Bar);
      log.Allow = allow;
      action.Run(*strip.Bar);
      EXPECT_EQ(log.Asked, 1) << action.Name << " allow " << allow;
      EXPECT_EQ(strip.Bar->currentIndex(), allow ? 1 : 0) << action.Name << " allow " << allow;
      EXPECT_EQ(log.Changed, allow ? 1 : 0) << action.Name << " allow " << allow;
    }
}

TEST(TabControlsTest, AltWithATabsLetterAsksFirst) {
  for (bool allow : {true, false}) {
    TStripWindow<TExtTabControl> strip;
    strip.Show();
    // Shortcuts work in the active window, so the test has to wait for that. The key goes to the
    // window and not to the strip, because the strip must answer without having the focus.
    strip.Window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(strip.Window.get()));
    TChangeLog log;
    log.Attach(*strip.Bar);
    log.Allow = allow;
    QTest::keyClick(strip.Window.get(), Qt::Key_G, Qt::AltModifier);
    EXPECT_EQ(log.Asked, 1) << allow;
    EXPECT_EQ(strip.Bar->currentIndex(), allow ? 2 : 0) << allow;
  }
}

TEST(TabControlsTest, TheWheelUpGoesBackAndStopsAtTheEnds) {
  TStripWindow<TExtTabControl> strip;
  strip.Show();
  TChangeLog log;
  log.Attach(*strip.Bar);
  Wheel(strip.Bar, strip.Bar->tabRect(0).center(), 120);   // nothing before the first tab
  EXPECT_EQ(log.Asked, 0);
  strip.Bar->SetTabIndex(2);
  // The pointer is over tab 0 while tab 2 is current, and one notch leads to tab 1. The wheel
  // moves on from the current tab, not to the one under the pointer.
  Wheel(strip.Bar, strip.Bar->tabRect(0).center(), 120);
  EXPECT_EQ(strip.Bar->currentIndex(), 1);
}

TEST(TabControlsTest, ADisabledTabIsNeverChosenAndNotEvenAskedFor) {
  TStripWindow<TExtTabControl> strip;
  strip.Show();
  strip.Bar->setTabEnabled(1, false);
  TChangeLog log;
  log.Attach(*strip.Bar);
  QTest::mouseClick(strip.Bar, Qt::LeftButton, {}, strip.Bar->tabRect(1).center());
  EXPECT_FALSE(strip.Bar->SetTabIndex(1));
  EXPECT_EQ(log.Asked, 0);
  EXPECT_EQ(strip.Bar->currentIndex(), 0);
  // The disabled tab is skipped without a question of its own, so the step from tab 0 to tab 2
  // asks once.
  QTest::keyClick(strip.Bar, Qt::Key_Right);   // passes over the disabled tab
  EXPECT_EQ(log.Asked, 1);
  EXPECT_EQ(strip.Bar->currentIndex(), 2);
  // Indexes outside the three tabs are refused through the return value.
  EXPECT_FALSE(strip.Bar->SetTabIndex(7));
  EXPECT_FALSE(strip.Bar->SetTabIndex(-1));
}

TEST(TabControlsTest, TheInitialTabIsChosenWhenTheStripFirstShows) {
  TStripWindow<TExtTabControl> strip;
  // The tab is set before the strip is shown, as it is the first showing that puts it into effect.
  strip.Bar->SetInitialTab(2);
  strip.Show();
  EXPECT_EQ(strip.Bar->currentIndex(), 2);
}

// ---- Sides and sizes ----------------------------------------------------------------

TEST(TabControlsTest, SidesAndStylesFollowTheirRules) {
  // A case gives the strip's state, one change to it, and the state expected afterwards.
  struct TCase {
    const char* Name;
    TExtTabPosition StartPosition;
    TExtTabStyle StartStyle;
    int StartHeight, StartWidth;
    std::function<void(TExtTabControl&)> Change;
    TExtTabPosition Position;
    TExtTabStyle Style;
    int Height, Width;
  };
  // Going between a horizontal and a vertical side swaps height and width: 20 by 80 becomes 80 by
  // 20. Two zero sizes have nothing to swap and become 35 by 70 on the left. Top and bottom are
  // both horizontal, so nothing is swapped there. Buttons exist at the top alone: choosing them
  // moves the strip there, and choosing the right side ends them.
  const TCase cases[] = {
      {"left from zero sizes", tabPosTop, tabStDefault, 0, 0, [](TExtTabControl& b) { b.SetTabPosition(tabPosLeft); },
       tabPosLeft, tabStDefault, 35, 70},
      {"left swaps sizes", tabPosTop, tabStDefault, 20, 80, [](TExtTabControl& b) { b.SetTabPosition(tabPosLeft); },
       tabPosLeft, tabStDefault, 80, 20},
      {"top swaps back", tabPosLeft, tabStDefault, 35, 70, [](TExtTabControl& b) { b.SetTabPosition(tabPosTop); },
       tabPosTop, tabStDefault, 70, 35},
      {"bottom keeps sizes", tabPosTop, tabStDefault, 20, 80, [](TExtTabControl& b) { b.SetTabPosition(tabPosBottom); },
       tabPosBottom, tabStDefault, 20, 80},
      {"buttons move to the top", tabPosBottom, tabStDefault, 20, 0,
       [](TExtTabControl& b) { b.SetTabStyle(tabStButton); }, tabPosTop, tabStButton, 20, 0},
      {"right ends buttons", tabPosTop, tabStButton, 20, 80, [](TExtTabControl& b) { b.SetTabPosition(tabPosRight); },
       tabPosRight, tabStDefault, 80, 20},
  };
  for (const TCase& c : cases) {
    TExtTabControl bar;
    // The order matters. The side is set before the style, because buttons would move the strip to
    // the top, and the sizes come last, because a change of side rewrites them.
    bar.SetTabPosition(c.StartPosition);
    bar.SetTabStyle(c.StartStyle);
    bar.SetTabHeight(c.StartHeight);
    bar.SetTabWidth(c.StartWidth);
    c.Change(bar);
    EXPECT_EQ(bar.TabPosition(), c.Position) << c.Name;
    EXPECT_EQ(bar.TabStyle(), c.Style) << c.Name;
    EXPECT_EQ(bar.TabHeight(), c.Height) << c.Name;
    EXPECT_EQ(bar.TabWidth(), c.Width) << c.Name;
  }
}

TEST(TabControlsTest, TabSizesAreTheSizesSeenOnEverySide) {
  const std::pair<TExtTabPosition, QTabBar::Shape> sides[] = {{tabPosTop, QTabBar::RoundedNorth},
                                                              {tabPosBottom, QTabBar::RoundedSouth},
                                                              {tabPosLeft, QTabBar::RoundedWest},
                                                              {tabPosRight, QTabBar::RoundedEast}};
  for (const auto& [side, shape] : sides) {
    TStripWindow<TExtTabControl> strip;
    // The side comes before the sizes here too, since a later move to the left or right would swap
    // the 30 and the 90.
    strip.Bar->SetTabPosition(side);
    strip.Bar->SetTabHeight(30);
    strip.Bar->SetTabWidth(90);
    // The strip is in no layout, so it has to be given its size by hand.
    strip.Bar->resize(strip.Bar->sizeHint());
    strip.Show();
    EXPECT_EQ(strip.Bar->shape(), shape) << side;
    EXPECT_EQ(strip.Bar->tabRect(1).size(), QSize(90, 30)) << side;
  }
}

TEST(TabControlsTest, ThePageControlPutsItsStripOnTheChosenSide) {
  TExtPageControl pages;
  pages.addTab(new QLabel("one"), "One");
  pages.SetTabPosition(tabPosRight);
  EXPECT_EQ(pages.tabPosition(), QTabWidget::East);
  EXPECT_EQ(pages.ExtTabBar()->shape(), QTabBar::RoundedEast);
  // Choosing buttons moves the whole page control's strip to the top, not just the look of its
  // tabs.
  pages.SetTabStyle(tabStButton);
  EXPECT_EQ(pages.tabPosition(), QTabWidget::North);
}

TEST(TabControlsTest, TheWiderFontBecomesTheStripsFont) {
  QFont small;
  small.setPixelSize(10);
  QFont large;
  large.setPixelSize(24);
  TExtTabControl bar;
  bar.SetTabActiveFont(small);
  bar.SetTabInactiveFont(large);
  EXPECT_EQ(bar.font().pixelSize(), 24);
  bar.SetTabActiveFont(large);
  bar.SetTabInactiveFont(small);
  EXPECT_EQ(bar.font().pixelSize(), 24);
  // Both fonts are 24 pixels high now, and the italics serve as a mark that tells which of them
  // the strip took.
  QFont same = large;
  same.setItalic(true);
  bar.SetTabInactiveFont(same);   // a tie: the active font
  EXPECT_FALSE(bar.font().italic());
  // The scale is a fraction, here 2 / 1, so the active font goes from 24 to 48 pixels.
  bar.ChangeScale(2, 1);
  EXPECT_EQ(bar.TabActiveFont().pixelSize(), 48);
}

TEST(TabControlsTest, GlyphsAreCutMaskedAndMakeRoomInTheTab) {
  TStripWindow<TExtTabControl> strip;
  // The size without a glyph is kept first, as the later checks measure how much the glyph adds.
  const QSize plain = strip.Bar->tabSizeHint(0);
  // The picture holds two glyphs of 16 x 16 side by side. Its format has no transparency, so the
  // clear pixel found in the first glyph below can come from the masking alone.
  QImage picture(32, 16, QImage::Format_RGB32);
  picture.fill(Qt::red);
  picture.setPixelColor(0, 0, QColor(255, 0, 255));
  strip.Bar->TabGlyphs().SetGlyph(QPixmap::fromImage(picture));
  EXPECT_TRUE(strip.Bar->TabGlyphs().Images().empty());   // NumGlyphs 0: no images
  strip.Bar->TabGlyphs().SetNumGlyphs(2);
  ASSERT_EQ(strip.Bar->TabGlyphs().Images().size(), 2u);
  const QImage first = strip.Bar->TabGlyphs().Images()[0].toImage();
  EXPECT_EQ(first.size(), QSize(16, 16));
  EXPECT_EQ(first.pixelColor(0, 0).alpha(), 0);
  EXPECT_EQ(first.pixelColor(5, 5), QColor(Qt::red));
  // The glyph's 16 pixels and a gap of 5 are added to the width. With the glyph on top the same 21
  // pixels are needed in the height.
  EXPECT_EQ(strip.Bar->tabSizeHint(0).width(), plain.width() + 16 + 5);
  strip.Bar->TabGlyphs().SetPosition(glPosTop);
  EXPECT_GE(strip.Bar->tabSizeHint(0).height(), plain.height() + 16 + 5);
}

// ---- Hints and hot tracking --------------------------------------------------------------

TEST(TabControlsTest, EachTabHasTheHintOfItsLineAndTabsBeyondTheListNone) {
  TStripWindow<TExtTabControl> strip;
  // Two lines for three tabs, so the last tab has no hint.
  strip.Bar->TabHints() << "first|The first tab"
                        << "second";
  EXPECT_EQ(strip.Bar->TabHint(0), "first|The first tab");
  EXPECT_EQ(strip.Bar->TabHint(1), "second");
  EXPECT_EQ(strip.Bar->TabHint(2), "");
  EXPECT_EQ(strip.Bar->TabHint(-1), "");
  strip.Show();
  // Sends the strip the event of a resting mouse and gives back the text then on screen, or an
  // empty one when no tip is visible.
  auto tip = [&](int index) {
    const QPoint pos = strip.Bar->tabRect(index).center();
    QHelpEvent event(QEvent::ToolTip, pos, strip.Bar->mapToGlobal(pos));
    QApplication::sendEvent(strip.Bar, &event);
    return QToolTip::isVisible() ? QToolTip::text() : QString();
  };
  // The tab without a hint is asked first, while no tip is on screen. After the other one an old
  // tip might still be visible and be read by mistake.
  EXPECT_EQ(tip(2), "");
  EXPECT_EQ(tip(0), "first");   // the short part
  // The tooltip is shared by the whole application, so it is taken down before the next test.
  QToolTip::hideText();
}

TEST(TabControlsTest, TheHotTabTakesTheHotColourUnlessItIsNone) {
  TStripWindow<TExtTabControl> strip;
  TExtTabControl& bar = *strip.Bar;
  bar.SetTabInactiveFontColor(Qt::black);
  bar.SetTabActiveFontColor(Qt::darkBlue);
  bar.Hottrack().SetEnabled(true);
  bar.Hottrack().SetTabInactiveColor(Qt::red);
  bar.Hottrack().SetTabActiveColor(Qt::green);
  strip.Show();
  // Tab 1 is not the current one, so it takes the hot colour for inactive tabs. Tab 2 is neither
  // hot nor current and keeps the normal colour.
  QTest::mouseMove(&bar, bar.tabRect(1).center());
  QCoreApplication::processEvents();
  EXPECT_EQ(bar.Hottrack().HotTab(), 1);
  EXPECT_EQ(bar.TabTextColor(1), QColor(Qt::red));
  EXPECT_EQ(bar.TabTextColor(2), QColor(Qt::black));
  // An invalid colour stands for none. The tab is still hot, but falls back to its normal text
  // colour.
  bar.Hottrack().SetTabInactiveColor(QColor());   // none
  EXPECT_EQ(bar.TabTextColor(1), QColor(Qt::black));
  QTest::mouseMove(&bar, bar.tabRect(0).center());
  QCoreApplication::processEvents();
  // Tab 0 is the current one, so being hot gives it the other colour, the one for the active tab.
  EXPECT_EQ(bar.TabTextColor(0), QColor(Qt::green));
  // The leave event is sent by hand, so the test does not depend on where the real pointer goes.
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(&bar, &leave);
  EXPECT_EQ(bar.Hottrack().HotTab(), -1);
  EXPECT_EQ(bar.TabTextColor(0), QColor(Qt::darkBlue));
}

TEST(TabControlsTest, TabAtPosNeedsTheStripsWindow) {
  TStripWindow<TExtTabControl> strip;
  // Before the window is shown no position belongs to a tab, not even one near the strip's corner.
  EXPECT_EQ(strip.Bar->TabAtPos(QPoint(5, 5)), -1);
  strip.Show();
  EXPECT_EQ(strip.Bar->TabAtPos(strip.Bar->tabRect(1).center()), 1);
  EXPECT_EQ(strip.Bar->TabAtPos(QPoint(-5, -5)), -1);
  // Index 3 is one past the last tab and gives a null rectangle.
  EXPECT_TRUE(strip.Bar->GetTabRect(3).isNull());
}

// ---- Painting --------------------------------------------------------------------------

TEST(TabControlsTest, TabsArePaintedInTheirColoursOnEverySideAndNotWhileUpdating) {
  const QColor active(10, 200, 30), inactive(200, 10, 30);
  for (TExtTabPosition side : {tabPosTop, tabPosBottom, tabPosLeft, tabPosRight}) {
    TStripWindow<TExtTabControl> strip;
    TExtTabControl& bar = *strip.Bar;
    bar.SetTabPosition(side);
    bar.SetTabActiveColor(active);
    bar.SetTabInactiveColor(inactive);
    std::vector<std::pair<int, bool>> drawn;
    // The handler just notes its calls and paints nothing, so the colours found in the picture are
    // those the control put there.
    bar.OnDrawTab = [&](QWidget* control, QPainter&, int index, bool activeTab, QRect&, QRect&, QStyle::State) {
      EXPECT_EQ(control, &bar);
      drawn.push_back({index, activeTab});
    };
    bar.resize(bar.sizeHint());
    strip.Show();
    bar.SetTabIndex(1);
    // Showing the strip and changing the tab may already have painted it. Clearing the list here
    // leaves the calls of the one grab below.
    drawn.clear();
    const QImage image = bar.grab().toImage();
    EXPECT_EQ(drawn, (std::vector<std::pair<int, bool>>{{0, false}, {1, true}, {2, false}})) << side;
    EXPECT_EQ(image.pixelColor(bar.tabRect(1).center()), active) << side;
    EXPECT_EQ(image.pixelColor(bar.tabRect(2).center()), inactive) << side;

    // The two calls nest: after the first EndUpdate the tabs are still not drawn, and the second
    // one brings the drawing back.
    bar.BeginUpdate();
    bar.BeginUpdate();
    drawn.clear();
    bar.grab();
    bar.EndUpdate();
    bar.grab();
    EXPECT_TRUE(drawn.empty()) << side;
    bar.EndUpdate();
    bar.grab();
    EXPECT_EQ(drawn.size(), 3u) << side;
  }
}

// The pixels inside a rectangle of an image that are mostly blue (text drawn
// in blue, smoothed at its edges).
int CountBlue(const QImage& image, const QRect& rect) {
  int n = 0;
  // The bottom and right of a QRect are its last pixels, not one past them, so both loops include
  // them.
  for (int y = rect.top(); y <= rect.bottom(); ++y)
    for (int x = rect.left(); x <= rect.right(); ++x) {
      // A tab's rectangle may reach beyond the grabbed picture, and such points are passed over.
      if (!image.valid(x, y)) continue;
      const QColor c = image.pixelColor(x, y);
      // Pure blue counts, while an edge pixel smoothed halfway to white, about (128, 128, 255),
      // does not. Grey text fails as well, having as much red and green as blue.
      if (c.blue() > 150 && c.red() < 100 && c.green() < 100) ++n;
    }
  return n;
}

// ---- The page control ---------------------------------------------------------------------

struct TPagesWindow {
  TPagesWindow() {
    // The name appears in the text of the exception that one of the tests compares word for word.
    Pages.setObjectName("Pages");
    for (const char* caption : {"One", "Two", "Three"}) {
      auto* page = new QLabel(QString::fromLatin1(caption));
      // The page control owns the pages. The list holds plain pointers to them in page order, so
      // that tests can name a page by its number.
      List.push_back(page);
      Pages.addTab(page, QString::fromLatin1(caption));
    }
    Pages.resize(300, 200);
  }
  void Show() {
    Pages.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&Pages));
  }
  TExtPageControl Pages;
  std::vector<QWidget*> List;
};

TEST(TabControlsTest, ThePageControlAsksBeforeEveryPageChange) {
  struct TPageAction {
    const char* Name;
    std::function<void(TPagesWindow&)> Run;
  };
  // As with the single strip, every action leads from page 0 to page 1. The two key actions go to
  // the page itself, not to the tabs, because the page control has to catch them while the focus
  // is inside a page.
  const TPageAction actions[] = {
      {"SetActivePage", [](TPagesWindow& w) { w.Pages.SetActivePage(w.List[1]); }},
      {"click",
       [](TPagesWindow& w) {
         QTest::mouseClick(w.Pages.ExtTabBar(), Qt::LeftButton, {}, w.Pages.ExtTabBar()->tabRect(1).center());
       }},
      {"ctrl+tab", [](TPagesWindow& w) { QTest::keyClick(w.List[0], Qt::Key_Tab, Qt::ControlModifier); }},
      {"ctrl+page down", [](TPagesWindow& w) { QTest::keyClick(w.List[0], Qt::Key_PageDown, Qt::ControlModifier); }},
  };
  for (const TPageAction& action : actions)
    for (bool allow : {true, false}) {
      TPagesWindow window;
      window.Show();
      TChangeLog log;
      log.Attach(window.Pages);
      QWidget* seen = nullptr;
      // Replaces the question handler Attach has just set, in order to see which control is
      // passed. The answer therefore comes from the loop and not from the log's Allow. The handler
      // for changes stays the log's own.
      window.Pages.OnChanging = [&](QWidget* control, bool& allowChange) {
        seen = control;
        ++log.Asked;
        allowChange = allow;
      };
      action.Run(window);
      EXPECT_EQ(log.Asked, 1) << action.Name << " allow " << allow;
      // The handler must be given the page control, not the strip inside it, even when the change
      // began with a click on the strip.
      EXPECT_EQ(seen, &window.Pages) << action.Name;
      EXPECT_EQ(window.Pages.ActivePage(), window.List[allow ? 1 : 0]) << action.Name << " allow " << allow;
      EXPECT_EQ(log.Changed, allow ? 1 : 0) << action.Name << " allow " << allow;
    }
}

TEST(TabControlsTest, ADisabledPageCannotBeActivated) {
  TPagesWindow window;
  window.Show();
  // It is the page widget that is disabled here, not its tab, and that must be enough to refuse it
  // by call, by click and by key.
  window.List[1]->setEnabled(false);
  TChangeLog log;
  log.Attach(window.Pages);
  EXPECT_FALSE(window.Pages.SetActivePage(window.List[1]));
  QTest::mouseClick(window.Pages.ExtTabBar(), Qt::LeftButton, {}, window.Pages.ExtTabBar()->tabRect(1).center());
  EXPECT_EQ(window.Pages.ActivePage(), window.List[0]);
  EXPECT_EQ(log.Asked, 0);
  QTest::keyClick(window.List[0], Qt::Key_Tab, Qt::ControlModifier);   // on to the third
  EXPECT_EQ(window.Pages.ActivePage(), window.List[2]);
  EXPECT_FALSE(window.Pages.SetActivePage(nullptr));
}

TEST(TabControlsTest, VisibleTabIndexesSkipHiddenPagesAndABadOneRaises) {
  TPagesWindow window;
  // With page 1 hidden, the visible tabs 0 and 1 are the pages 0 and 2. The functions below
  // translate between the two ways of counting, and a hidden page has the tab index -1.
  window.Pages.setTabVisible(1, false);
  EXPECT_EQ(window.Pages.TabIndexOfPage(0), 0);
  EXPECT_EQ(window.Pages.TabIndexOfPage(1), -1);
  EXPECT_EQ(window.Pages.TabIndexOfPage(2), 1);
  EXPECT_EQ(window.Pages.GetPageIndexByTabIndex(1), 2);
  // Two tabs are visible, so 2 is the first index past the end.
  for (int bad : {2, -1}) {
    try {
      window.Pages.GetPageIndexByTabIndex(bad);
      // Reached when the call did not throw, which is a failure in itself.
      ADD_FAILURE() << bad;
    } catch (const EExtPageInvalidCall& e) {
      EXPECT_EQ(std::string(e.what()),
                "Function GetPageIndexByTabIndex of component Pages of class TExtPageControl was called with an "
                "invalid parameter (CurrentTabIndex = " +
                    std::to_string(bad) + ").");
    }
  }
}

TEST(TabControlsTest, ThePageControlsBackgroundRectangleGrowsFromTheDisplayArea) {
  TPagesWindow window;
  window.Show();
  int insideCalls = 0;
  window.Pages.OnDrawBkgndInside = [&](QWidget*, QPainter&, int page, QRect& rect) {
    ++insideCalls;
    EXPECT_EQ(page, 0);
    EXPECT_EQ(rect, window.Pages.GetBackgroundRect());
  };
  const QRect display = window.List[0]->parentWidget()->geometry();   // the pages' stack
  const QRect area = window.Pages.GetBackgroundRect();
  // The area starts 2 pixels below the top of the display and then grows by 4 on each side. A
  // display at (0, 30) of 300 x 170 gives (-4, 28) and 308 x 176.
  EXPECT_EQ(area, QRect(display.left() - 4, display.top() + 2 - 4, display.width() + 8, display.height() - 2 + 8));
  window.Pages.grab();
  EXPECT_EQ(insideCalls, 1);
}

// ---- The view tabs' strip ---------------------------------------------------------------

class VeskTabControlTest : public ::testing::Test {
 protected:
  // The switch holds for the whole program and two tests turn it off. It is turned on again here,
  // even after a failed test, or the later ones would find the side styles missing.
  void TearDown() override { SetVerticalTabsSupported(true); }
  // The height expected for one or two lines of text, taken from the strip's own font: a font
  // height of 15 gives 21 or 36.
  int LineHeight(const TVeskTabControl& bar, bool two) {
    const int h = QFontMetrics(bar.TabActiveFont()).height();
    return two ? 2 * h + 6 : h + 6;
  }
  // The width expected for five letters, or ten when wide: a W of 12 pixels gives 64 or 124.
  int WideWidth(const TVeskTabControl& bar, bool wide) {
    return (wide ? 10 : 5) * QFontMetrics(bar.TabActiveFont()).horizontalAdvance('W') + 4;
  }
  TDataTestFolder Folder;
};

TEST_F(VeskTabControlTest, EachStyleSetsSideButtonsHeightAndWidth) {
  // Stored is the style the strip reports afterwards. Numbers outside 0 to 4 are stored as 0 and
  // behave like it.
  struct TCase {
    int Style;
    int Stored;
    TExtTabPosition Position;
    TExtTabStyle TabStyle;
    bool TwoLines;   // with Lines on
    bool Width;      // a computed width, else automatic
  };
  const TCase cases[] = {
      {0, 0, tabPosTop, tabStDefault, false, false},  {1, 1, tabPosLeft, tabStDefault, true, true},
      {2, 2, tabPosRight, tabStDefault, true, true},  {3, 3, tabPosBottom, tabStDefault, false, false},
      {4, 4, tabPosTop, tabStButton, true, true},     {5, 0, tabPosTop, tabStDefault, false, false},
      {-1, 0, tabPosTop, tabStDefault, false, false}, {255, 0, tabPosTop, tabStDefault, false, false},
  };
  for (bool wide : {false, true})
    for (const TCase& c : cases) {
      TVeskTabControl bar;
      // Two lines are allowed in all cases, yet the top and bottom styles keep a height of one
      // line. They also keep the width 0, which leaves it automatic, whether wide or not.
      bar.SetLines(true);
      bar.SetWide(wide);
      // Style 0 is reached from style 1, so its side, height and width have to be set back and
      // cannot merely be left over from the start.
      bar.SetStyle(c.Style == 0 ? 1 : 0);   // start elsewhere
      bar.SetStyle(c.Style);
      EXPECT_EQ(bar.Style(), c.Stored) << c.Style;
      EXPECT_EQ(bar.TabPosition(), c.Position) << c.Style;
      EXPECT_EQ(bar.TabStyle(), c.TabStyle) << c.Style;
      EXPECT_EQ(bar.TabHeight(), LineHeight(bar, c.TwoLines)) << c.Style;
      EXPECT_EQ(bar.TabWidth(), c.Width ? WideWidth(bar, wide) : 0) << c.Style << " wide " << wide;
      EXPECT_EQ(bar.TabWordWrap(), true);
    }
}

TEST_F(VeskTabControlTest, WithoutVerticalTabsOnlyTopAndButtonsRemain) {
  SetVerticalTabsSupported(false);
  // The bottom style 3 is lost along with left and right, while the buttons of style 4 stay.
  const std::pair<int, int> cases[] = {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 4}};
  for (const auto& [style, stored] : cases) {
    TVeskTabControl bar;
    bar.SetStyle(style);
    EXPECT_EQ(bar.Style(), stored) << style;
    EXPECT_EQ(bar.TabPosition(), tabPosTop) << style;
  }
}

TEST_F(VeskTabControlTest, TheStyleIsStoredAndBadStoredValuesGiveTheDefaults) {
  struct TCase {
    const char* Style;
    const char* Lines;
    const char* Wide;
    int LoadedStyle;
    bool LoadedLines, LoadedWide;
  };
  // A style that is no number or out of range loads as 0. For the two flags a number other than 0
  // counts as true, while "x" and an empty text count as false. A null pointer means that the key
  // is not written at all.
  const TCase cases[] = {
      {"2", "1", "1", 2, true, true},   {"4", "0", "1", 4, false, true},   {"9", "1", "0", 0, true, false},
      {"-1", "x", "", 0, false, false}, {"two", "2", "-1", 0, true, true}, {nullptr, nullptr, nullptr, 0, false, false},
  };
  for (const TCase& c : cases) {
    const std::string file = Folder.File("registry.ini");
    // The cases share one file name. Without this a key left by the case before would be found
    // where the present one writes none.
    std::filesystem::remove(file);
    {
      // The values are written through an object of its own, which is gone before the file is read
      // again below.
      TRegistryIni registry(file);
      if (c.Style) registry.WriteString("Tabs.Style", "Style", c.Style);
      if (c.Lines) registry.WriteString("Tabs.Style", "Lines", c.Lines);
      if (c.Wide) registry.WriteString("Tabs.Style", "Wide", c.Wide);
      registry.UpdateFile();
    }
    TRegistryIni registry(file);
    TVeskTabControl bar;
    bar.LoadStyle(registry);
    EXPECT_EQ(bar.Style(), c.LoadedStyle) << (c.Style ? c.Style : "none");
    EXPECT_EQ(bar.Lines(), c.LoadedLines) << (c.Style ? c.Style : "none");
    EXPECT_EQ(bar.Wide(), c.LoadedWide) << (c.Style ? c.Style : "none");
    bar.SaveStyle(registry);
    registry.UpdateFile();
    TRegistryIni again(file);
    // The defaults passed here differ from the expected values, so a key that was not saved makes
    // the check fail instead of passing by chance.
    EXPECT_EQ(again.ReadInteger("Tabs.Style", "Style", -9), c.LoadedStyle);
    EXPECT_EQ(again.ReadBool("Tabs.Style", "Lines", !c.LoadedLines), c.LoadedLines);
    EXPECT_EQ(again.ReadBool("Tabs.Style", "Wide", !c.LoadedWide), c.LoadedWide);
  }
}

TEST_F(VeskTabControlTest, AVerticalStyleReadWithoutVerticalTabsIsSavedAsTop) {
  const std::string file = Folder.File("registry.ini");
  {
    TRegistryIni registry(file);
    registry.WriteInteger("Tabs.Style", "Style", 3);
    registry.UpdateFile();
  }
  SetVerticalTabsSupported(false);
  TRegistryIni registry(file);
  TVeskTabControl bar;
  bar.LoadStyle(registry);
  EXPECT_EQ(bar.TabPosition(), tabPosTop);
  bar.SaveStyle(registry);
  // The style is replaced when it is loaded, not just shown differently, so saving writes 0 over
  // the stored 3.
  EXPECT_EQ(registry.ReadInteger("Tabs.Style", "Style", -1), 0);
}

TEST_F(VeskTabControlTest, SyncTabsMakesTheStripMatchTheList) {
  // The strip keeps a pointer to the list, so the list is declared first and outlives it.
  TVeskTabList list;
  for (const char* label : {"Mine", "Open", "All"}) list.AddTab(label, -1);
  TVeskTabControl bar;
  bar.SetTabList(&list);
  // More tabs than the list has, with other texts, so that syncing has to remove some and rename
  // the rest.
  for (int i = 0; i < 5; ++i) bar.addTab("old");
  bar.SyncTabs();
  ASSERT_EQ(bar.count(), 3);
  EXPECT_EQ(bar.tabText(0), " Mine ");
  EXPECT_EQ(bar.tabText(2), " All ");
  // The new label goes in at index 1, giving Mine, New, Open, All. Deleting index 3 then takes
  // away All, so the count stays at 3 while the texts move.
  list.AddTab("New", 1);
  list.DeleteTab(3);
  bar.SyncTabs();
  EXPECT_EQ(bar.count(), 3);
  EXPECT_EQ(bar.tabText(1), " New ");
  bar.setTabText(2, "changed");
  bar.UpdateTabCaption(2);
  EXPECT_EQ(bar.tabText(2), " Open ");
  // An index without a label gives just the two spaces that otherwise enclose it.
  EXPECT_EQ(bar.TabCaption(7), "  ");
  bar.UpdateTabCaption(7);   // no such tab: nothing
  EXPECT_EQ(bar.count(), 3);
}

TEST_F(VeskTabControlTest, TheStripWidthIsOneColumnBesideTheGrid) {
  TVeskTabControl bar;
  // At the top or bottom the strip takes no room beside the grid, and the 12 stands alone. On the
  // left the width of a tab is added to it.
  EXPECT_EQ(bar.TabStripWidth(), 12);
  bar.SetStyle(3);
  EXPECT_EQ(bar.TabStripWidth(), 12);
  bar.SetStyle(1);
  EXPECT_EQ(bar.TabStripWidth(), bar.TabWidth() + 12);
  // Making the strip wide changes the tab width at once, without setting the style again: with a W
  // of 12 pixels the result is 124 + 12 = 136.
  bar.SetWide(true);
  EXPECT_EQ(bar.TabStripWidth(), WideWidth(bar, true) + 12);
}

TEST_F(VeskTabControlTest, LabelsAreWrittenInsideTheirTabsInEveryStyle) {
  TVeskTabList list;
  for (const char* label : {"Mine", "Open requests", "All"}) list.AddTab(label, -1);
  for (int style = 0; style <= 4; ++style)
    for (bool lines : {false, true}) {
      QWidget window;
      auto* bar = new TVeskTabControl(&window);
      bar->SetTabList(&list);
      bar->SyncTabs();
      // Active and inactive labels get the same blue, so one count serves for tab 0, which is
      // current, and tab 1, which is not.
      bar->SetTabInactiveFontColor(QColor(0, 0, 255));
      bar->SetTabActiveFontColor(QColor(0, 0, 255));
      bar->SetLines(lines);
      bar->SetStyle(style);
      bar->setTabEnabled(2, false);
      // The size is taken after the style, lines and labels are set, since the hint depends on
      // them.
      bar->resize(bar->sizeHint());
      window.resize(500, 300);
      window.show();
      ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
      const QImage image = bar->grab().toImage();
      EXPECT_GT(CountBlue(image, bar->tabRect(0)), 5) << style << " lines " << lines;
      EXPECT_GT(CountBlue(image, bar->tabRect(1)), 5) << style << " lines " << lines;
      // A disabled label must not be written in the blue set above, so not a single pixel may
      // count.
      EXPECT_EQ(CountBlue(image, bar->tabRect(2)), 0) << "disabled, style " << style;
    }
}

}   // namespace
