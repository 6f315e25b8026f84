// Owner-drawn tab controls. Qt lays the tabs out (from tabSizeHint); the
// strip paints everything itself: the background (display area, tabs in
// their colours, the rest in the parent's colour), then for every tab the
// style's tab frame or a button panel and the tab's inside, which DrawTab
// fills and OnDrawTab or DrawTabContent draws on.
#include "controls/TabControls.h"

#include "data/VeskTabList.h"
#include "platform/RegistryIni.h"

#include <QKeyEvent>
#include <QKeySequence>
#include <QMouseEvent>
#include <QPainter>
#include <QStackedWidget>
#include <QStyleOptionTab>
#include <QToolTip>
#include <QWheelEvent>
#include <qdrawutil.h>

#include <algorithm>
#include <cmath>

namespace {

// One switch for the whole program. SetStyle reads it when a style is chosen, so changing it
// leaves strips that already have their style as they are.
bool VerticalTabsSupported = true;

bool IsVerticalPosition(TExtTabPosition position) { return position == tabPosLeft || position == tabPosRight; }

// The short part of a hint "short|long".
QString ShortHint(const QString& hint) {
  const qsizetype bar = hint.indexOf('|');
  // "Save|Saves the view" gives "Save"; a hint without a bar is used whole.
  return bar < 0 ? hint : hint.left(bar);
}

// Rounds to the nearest whole number: 35 at 120 to 96 is 43.75 and gives 44. A divisor of 0 leaves
// the value unchanged.
int Scaled(int value, int m, int d) { return d == 0 ? value : int(std::lround(double(value) * m / d)); }

// A QFont has its size in pixels or in points and reports -1 for the other, so the unit in use is
// the one scaled.
void ScaleFont(QFont& font, int m, int d) {
  if (font.pixelSize() > 0)
    font.setPixelSize(std::max(1, Scaled(font.pixelSize(), m, d)));
  else if (font.pointSizeF() > 0)
    font.setPointSizeF(font.pointSizeF() * m / (d == 0 ? m : d));
}

}   // namespace

bool IsVerticalTabsSupported() { return VerticalTabsSupported; }
void SetVerticalTabsSupported(bool supported) { VerticalTabsSupported = supported; }

// ---------------------------------------------------------------------------
// Glyphs and hot tracking

void TExtGlyphs::SetGlyph(const QPixmap& glyph) {
  FGlyph = glyph;
  Rebuild();
}

void TExtGlyphs::SetNumGlyphs(int count) {
  // A count of 0 leaves the strip without images, and the tabs then show text alone.
  FNumGlyphs = std::max(0, count);
  Rebuild();
}

void TExtGlyphs::SetPosition(TExtGlyphPosition position) {
  FPosition = position;
  // The position decides whether the glyph adds to a tab's width or its height, so the tabs must
  // be measured again and not just repainted.
  FOwner->Relayout();
}

void TExtGlyphs::SetSpacing(int spacing) {
  FSpacing = spacing;
  FOwner->Relayout();
}

void TExtGlyphs::SetTransparentColor(const QColor& color) {
  FTransparentColor = color;
  Rebuild();
}

// Cuts the bitmap into FNumGlyphs images of equal width, side by side. A bitmap 64 wide with 4
// glyphs gives images of 16; at 50 wide they are 12 and the last two columns go unused.
void TExtGlyphs::Rebuild() {
  FImages.clear();
  if (FNumGlyphs > 0 && !FGlyph.isNull()) {
    const int width = FGlyph.width() / FNumGlyphs;
    // The width is 0 when there are more glyphs than pixel columns; the list then stays empty.
    if (width > 0)
      for (int i = 0; i < FNumGlyphs; ++i) {
        QPixmap image = FGlyph.copy(i * width, 0, width, FGlyph.height());
        // Pixels in exactly the transparent colour are masked out, so the tab's own colour shows
        // through them.
        image.setMask(image.createMaskFromColor(FTransparentColor, Qt::MaskInColor));
        FImages.push_back(image);
      }
  }
  FOwner->Relayout();
}

TExtHottrack::TExtHottrack(TExtTabControl* owner)
    : FOwner(owner),
      FTabActiveColor(owner->palette().color(QPalette::Highlight)),
      FTabInactiveColor(owner->palette().color(QPalette::Highlight)) {}

void TExtHottrack::SetEnabled(bool enabled) {
  FEnabled = enabled;
  // Tracking stays on even when hot tracking is turned off, because the strip also uses the move
  // events to hide a hint when the mouse reaches another tab.
  FOwner->setMouseTracking(true);
  FOwner->update();
}

void TExtHottrack::SetTabActiveColor(const QColor& color) {
  FTabActiveColor = color;
  FOwner->update();
}

void TExtHottrack::SetTabInactiveColor(const QColor& color) {
  FTabInactiveColor = color;
  FOwner->update();
}

// ---------------------------------------------------------------------------
// The strip

TExtTabControl::TExtTabControl(QWidget* parent)
    : QTabBar(parent),
      FTabActiveColor(palette().color(QPalette::Button)),
      FTabInactiveColor(160, 160, 164),
      FTabActiveFont(font()),
      FTabInactiveFont(font()),
      FTabActiveFontColor(palette().color(QPalette::ButtonText)),
      FTabInactiveFontColor(palette().color(QPalette::ButtonText)),
      FTabGlyphs(this),
      FHottrack(this) {
  setMouseTracking(true);
  setElideMode(Qt::ElideNone);
  setUsesScrollButtons(true);
  setDrawBase(false);
  // Tied to Qt's own signal, so OnChange also reports changes made by code or by Qt when tabs are
  // removed, and not just those that passed CanChange.
  connect(this, &QTabBar::currentChanged, this, [this](int) {
    if (OnChange) OnChange(EventSender());
  });
}

TExtTabControl::~TExtTabControl() = default;

// Inside a page control, handlers get the page control as the sender, not the strip it uses
// internally.
QWidget* TExtTabControl::EventSender() { return FPageControl ? static_cast<QWidget*>(FPageControl) : this; }

void TExtTabControl::SetTabActiveColor(const QColor& color) {
  FTabActiveColor = color;
  update();
}

void TExtTabControl::SetTabInactiveColor(const QColor& color) {
  FTabInactiveColor = color;
  update();
}

void TExtTabControl::SetTabActiveFont(const QFont& font) {
  FTabActiveFont = font;
  FontChanged();
}

void TExtTabControl::SetTabInactiveFont(const QFont& font) {
  FTabInactiveFont = font;
  FontChanged();
}

void TExtTabControl::SetTabActiveFontColor(const QColor& color) {
  FTabActiveFontColor = color;
  update();
}

void TExtTabControl::SetTabInactiveFontColor(const QColor& color) {
  FTabInactiveFontColor = color;
  update();
}

// Qt measures tabs with the widget's one font, while painting switches between two. The font with
// the wider "W" becomes the widget's, so that tabs are laid out for the larger text; on a tie it
// is the active font.
void TExtTabControl::FontChanged() {
  const int active = QFontMetrics(FTabActiveFont).horizontalAdvance(QLatin1Char('W'));
  const int inactive = QFontMetrics(FTabInactiveFont).horizontalAdvance(QLatin1Char('W'));
  setFont(inactive > active ? FTabInactiveFont : FTabActiveFont);
  Relayout();
}

QString TExtTabControl::TabHint(int index) const {
  return index >= 0 && index < FTabHints.size() ? FTabHints[index] : QString();
}

void TExtTabControl::SetTabHeight(int height) {
  // A height of 0 means no fixed size: tabSizeHint then keeps the measured one. The width works
  // the same way.
  FTabHeight = std::max(0, height);
  Relayout();
}

void TExtTabControl::SetTabWidth(int width) {
  FTabWidth = std::max(0, width);
  Relayout();
}

void TExtTabControl::SetTabPosition(TExtTabPosition position) {
  BeginUpdate();
  // Height and width trade places when the strip turns between horizontal and vertical: 20 high
  // and 100 wide at the top becomes 100 high and 20 wide at the left. Callers who want particular
  // sizes have to set them after the position.
  if (IsVerticalPosition(position) != IsVerticalPosition(FTabPosition)) std::swap(FTabHeight, FTabWidth);
  if (IsVerticalPosition(position)) {
    // A vertical strip gets a default for each size that is still unset.
    if (FTabHeight == 0) FTabHeight = 35;
    if (FTabWidth == 0) FTabWidth = 70;
  }
  // Button style exists only at the top. SetTabStyle keeps the same rule from the other side by
  // moving the strip to the top first.
  if (position != tabPosTop) FTabStyle = tabStDefault;
  FTabPosition = position;
  ApplyShape();
  EndUpdate();
}

void TExtTabControl::SetTabStyle(TExtTabStyle style) {
  if (style == tabStButton && FTabPosition != tabPosTop) SetTabPosition(tabPosTop);
  FTabStyle = style;
  ApplyShape();
}

void TExtTabControl::SetTabWordWrap(bool wrap) {
  FTabWordWrap = wrap;
  Relayout();
}

// Changes the fields directly and not through the setters, so the strip is laid out once, by
// FontChanged.
void TExtTabControl::ChangeScale(int m, int d) {
  FTabHeight = Scaled(FTabHeight, m, d);
  FTabWidth = Scaled(FTabWidth, m, d);
  ScaleFont(FTabActiveFont, m, d);
  ScaleFont(FTabInactiveFont, m, d);
  FontChanged();
}

void TExtTabControl::ApplyShape() {
  // Both tables are indexed by FTabPosition, in the order left, right, top, bottom, so they must
  // be kept in step with the enum's values.
  static const QTabWidget::TabPosition WidgetPositions[] = {QTabWidget::West, QTabWidget::East, QTabWidget::North,
                                                            QTabWidget::South};
  static const QTabBar::Shape Shapes[] = {QTabBar::RoundedWest, QTabBar::RoundedEast, QTabBar::RoundedNorth,
                                          QTabBar::RoundedSouth};
  // Within a page control the position is set on the QTabWidget, which passes the shape on to its
  // bar and places the pages to match. Setting the bar's shape alone would leave the pages where
  // they were.
  if (FPageControl)
    FPageControl->QTabWidget::setTabPosition(WidgetPositions[FTabPosition]);
  else
    setShape(Shapes[FTabPosition]);
  Relayout();
}

void TExtTabControl::Relayout() {
  setElideMode(Qt::ElideNone);   // makes Qt measure the tabs again
  updateGeometry();
  update();
}

// ---- Selection ----

void TExtTabControl::Loaded() {
  FLoaded = true;
  // The initial tab is selected directly, so OnChanging is not asked. OnChange still fires if the
  // selection moves.
  if (FInitialTab >= 0 && FInitialTab < count() && !TabDisabled(FInitialTab)) setCurrentIndex(FInitialTab);
}

// An index out of range counts as disabled, so callers need no range check of their own. In a page
// control a disabled page disables its tab as well, even if Qt has the tab enabled.
bool TExtTabControl::TabDisabled(int index) const {
  if (index < 0 || index >= count()) return true;
  if (!isTabEnabled(index)) return true;
  if (FPageControl) {
    const QWidget* page = FPageControl->widget(index);
    if (page && !page->isEnabled()) return true;
  }
  return false;
}

// Finds the next visible, enabled tab in the direction of step, or -1 if there is none. With wrap,
// stepping right from tab 3 of 4 gives 4, which becomes 0; stepping left from 0 gives -1, which
// becomes 3.
int TExtTabControl::NextSelectableTab(int index, int step, bool wrap) const {
  const int n = count();
  if (n == 0 || step == 0) return -1;
  int i = index;
  for (int tries = 0; tries < n; ++tries) {
    i += step;
    if (i < 0 || i >= n) {
      if (!wrap) return -1;
      i = (i + n) % n;
    }
    // Back at the starting tab, so no other tab can be selected.
    if (i == index) return -1;
    if (isTabVisible(i) && !TabDisabled(i)) return i;
  }
  return -1;
}

bool TExtTabControl::CanChange() {
  // A change is allowed unless the handler clears the flag, so a strip without a handler accepts
  // every change.
  bool allow = true;
  if (OnChanging) OnChanging(EventSender(), allow);
  return allow;
}

// The route for changes that OnChanging may refuse. The handler is asked last, after the tab has
// proved selectable, so it does not hear of changes that could not happen. Selecting the current
// tab again succeeds without asking.
bool TExtTabControl::SetTabIndex(int index) {
  if (index == currentIndex()) return true;
  if (index < 0 || index >= count() || !isTabVisible(index) || TabDisabled(index)) return false;
  if (!CanChange()) return false;
  setCurrentIndex(index);
  return currentIndex() == index;
}

// ---- Events ----

void TExtTabControl::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    const int index = tabAt(event->position().toPoint());
    // The check comes before QTabBar sees the press, because QTabBar would switch tabs without
    // asking. TabDisabled is tested first, so the handler is not asked about a disabled tab.
    if (index >= 0 && index != currentIndex() && (TabDisabled(index) || !CanChange())) {
      event->accept();   // the tab stays as it is
      return;
    }
  }
  QTabBar::mousePressEvent(event);
}

void TExtTabControl::mouseMoveEvent(QMouseEvent* event) {
  const int index = TabAtPos(event->position().toPoint());
  // The hot tab is recorded even with hot tracking off, since PaintTab also uses it for the
  // style's mouse-over state. A redraw is requested just when the tab changes.
  if (index != FHottrack.FHotTab) {
    FHottrack.FHotTab = index;
    if (FShowHint) QToolTip::hideText();
    if (FHottrack.FEnabled) RedrawHotTabs();
  }
  QTabBar::mouseMoveEvent(event);
}

void TExtTabControl::leaveEvent(QEvent* event) {
  if (FHottrack.FHotTab != -1) {
    FHottrack.FHotTab = -1;
    if (FHottrack.FEnabled) RedrawHotTabs();
  }
  QTabBar::leaveEvent(event);
}

void TExtTabControl::keyPressEvent(QKeyEvent* event) {
  int step = 0;
  switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Up:
      step = -1;
      break;
    case Qt::Key_Right:
    case Qt::Key_Down:
      step = 1;
      break;
    default:
      QTabBar::keyPressEvent(event);
      return;
  }
  // In right-to-left layouts the next tab lies to the left, so the horizontal arrows swap. Up and
  // Down keep their meaning.
  if (layoutDirection() == Qt::RightToLeft && (event->key() == Qt::Key_Left || event->key() == Qt::Key_Right))
    step = -step;
  const int target = NextSelectableTab(currentIndex(), step, false);
  if (target >= 0) SetTabIndex(target);
  // Accepted even at the last tab or after a refusal, so the arrow key does not travel on to the
  // parent.
  event->accept();
}

void TExtTabControl::wheelEvent(QWheelEvent* event) {
  const QPoint delta = event->angleDelta();
  // The vertical movement counts first and the horizontal one is used if there is none. An event
  // with neither is passed on to the parent.
  const int amount = delta.y() != 0 ? delta.y() : delta.x();
  if (amount == 0) {
    event->ignore();
    return;
  }
  // Turning the wheel up goes to the previous tab and down to the next, stopping at the ends.
  const int target = NextSelectableTab(currentIndex(), amount > 0 ? -1 : 1, false);
  if (target >= 0) SetTabIndex(target);
  event->accept();
}

void TExtTabControl::showEvent(QShowEvent* event) {
  QTabBar::showEvent(event);
  // The first show stands for the end of loading: the tabs exist by then, so the initial tab can
  // be selected. FLoaded keeps later shows from selecting it again.
  if (!FLoaded) Loaded();
}

bool TExtTabControl::event(QEvent* event) {
  switch (event->type()) {
    case QEvent::Shortcut: {   // Alt with a tab's letter
      const QKeySequence key = static_cast<QShortcutEvent*>(event)->key();
      // Handled here so that the change goes through SetTabIndex and can be refused. The first tab
      // with the letter takes the key, and the event counts as handled even if that tab cannot be
      // selected.
      for (int i = 0; i < count(); ++i)
        if (QKeySequence::mnemonic(tabText(i)) == key) {
          SetTabIndex(i);
          return true;
        }
      return QTabBar::event(event);
    }
    case QEvent::ToolTip: {
      if (!FShowHint) return QTabBar::event(event);
      const auto* help = static_cast<QHelpEvent*>(event);
      const int index = TabAtPos(help->pos());
      // Off the tabs the index is -1, TabHint gives an empty string, and any hint still showing is
      // hidden.
      const QString hint = ShortHint(TabHint(index));
      if (hint.isEmpty()) {
        QToolTip::hideText();
        return true;
      }
      const QRect tab = GetTabRect(index);
      // The hint appears just below the tab, three pixels in from its left edge. Passing the tab's
      // rectangle makes Qt hide it once the mouse leaves that tab.
      QToolTip::showText(mapToGlobal(QPoint(tab.left() + 3, tab.bottom() + 1)), hint, this, tab);
      return true;
    }
    default:
      return QTabBar::event(event);
  }
}

// ---- Geometry ----

int TExtTabControl::TabAtPos(const QPoint& point) const {
  if (!testAttribute(Qt::WA_WState_Created)) return -1;
  return tabAt(point);
}

QRect TExtTabControl::GetTabRect(int index) const { return index >= 0 && index < count() ? tabRect(index) : QRect(); }

// Starts from the text, adds the glyph, and lets the fixed sizes override the result. For a
// vertical strip with text 60 wide and 14 high it gives 76 by 24; a 16 by 16 glyph at the left
// with spacing 4 makes that 104 by 24.
QSize TExtTabControl::tabSizeHint(int index) const {
  const QSize glyph = FTabGlyphs.ImageSize();
  const int spacing = FTabGlyphs.Spacing();
  QSize size;
  // Text on side tabs is drawn horizontally here, while QTabBar measures it as turned text, so the
  // size is worked out by hand.
  if (IsVertical()) {
    const QFontMetrics metrics = fontMetrics();
    size = QSize(metrics.horizontalAdvance(tabText(index)) + 16, metrics.height() + 10);
  } else {
    size = QTabBar::tabSizeHint(index);
  }
  if (glyph.isValid()) {
    if (FTabGlyphs.Position() == glPosLeft) {
      size.rwidth() += glyph.width() + spacing + (IsVertical() ? 8 : 0);
      size.setHeight(std::max(size.height(), glyph.height() + 6));
    } else {
      size.rheight() += glyph.height() + spacing;
    }
  }
  if (FTabWidth > 0) size.setWidth(FTabWidth);
  if (FTabHeight > 0) size.setHeight(FTabHeight);
  return size;
}

// With the minimum equal to the full size, Qt does not squeeze tabs that lack room, and the scroll
// buttons come into use.
QSize TExtTabControl::minimumTabSizeHint(int index) const { return tabSizeHint(index); }

// ---- Painting ----

void TExtTabControl::BeginUpdate() { ++FUpdateCount; }

void TExtTabControl::EndUpdate() {
  // Calls may nest, and the repaint comes with the last one. Every BeginUpdate needs its
  // EndUpdate, because paintEvent draws nothing while the count is above 0. An extra EndUpdate has
  // no effect.
  if (FUpdateCount > 0 && --FUpdateCount == 0) update();
}

// The first rule that applies wins: hot tab, then tagged page, then active or inactive. An invalid
// hot colour leaves the choice to the later rules.
QColor TExtTabControl::TabTextColor(int index) const {
  const bool active = index == currentIndex();
  if (FHottrack.FEnabled && index >= 0 && index == FHottrack.FHotTab) {
    const QColor hot = active ? FHottrack.FTabActiveColor : FHottrack.FTabInactiveColor;
    if (hot.isValid()) return hot;
  }
  if (FPageControl && FPageControl->TaggedCaptionColor().isValid() && FPageControl->PageTag(index) != 0)
    return FPageControl->TaggedCaptionColor();
  return active ? FTabActiveFontColor : FTabInactiveFontColor;
}

void TExtTabControl::FillTabBackground(QPainter& painter, int index, const QRect& rect) {
  painter.fillRect(rect, index == currentIndex() ? FTabActiveColor : FTabInactiveColor);
}

void TExtTabControl::paintEvent(QPaintEvent* event) {
  if (FUpdateCount > 0) return;
  QPainter painter(this);
  painter.setClipRegion(event->region());

  // The display area, the tabs in their colours, the rest in the parent's.
  QRegion rest(rect());
  QRect display = GetBackgroundRect();
  if (display.isValid()) {
    painter.fillRect(display, palette().color(backgroundRole()));
    if (OnDrawBkgndInside) OnDrawBkgndInside(this, painter, currentIndex(), display);
    rest -= display;
  }
  for (int i = 0; i < count(); ++i) {
    if (!isTabVisible(i)) continue;
    const QRect tab = tabRect(i);
    FillTabBackground(painter, i, tab);
    rest -= tab;
  }
  const QWidget* parent = parentWidget();
  const QColor outside = (parent ? parent->palette() : palette()).color(QPalette::Window);
  painter.save();
  // setClipRegion replaces the earlier clip, so the event's region has to be included again.
  painter.setClipRegion(rest & event->region());
  painter.fillRect(rect(), outside);
  if (OnDrawBkgndOutside) OnDrawBkgndOutside(this, painter, rest);
  painter.restore();

  // Frames and text come in a second pass, so a neighbour's background fill from the first loop
  // cannot cover them.
  for (int i = 0; i < count(); ++i)
    if (isTabVisible(i) && tabRect(i).intersects(event->rect())) PaintTab(painter, i);
}

void TExtTabControl::PaintTab(QPainter& painter, int index) {
  const bool active = index == currentIndex();
  const bool disabled = TabDisabled(index);
  const QRect tab = tabRect(index);
  QStyle::State state = QStyle::State_None;
  if (!disabled) state |= QStyle::State_Enabled;
  if (active) state |= QStyle::State_Selected;
  if (index == FHottrack.FHotTab) state |= QStyle::State_MouseOver;

  // Handlers and styles may change pen, font and clip; restoring them keeps one tab's settings out
  // of the next.
  painter.save();
  if (FTabStyle == tabStButton) {
    qDrawShadePanel(&painter, tab, palette(), active, 1);
  } else {
    QStyleOptionTab option;
    initStyleOption(&option, index);
    // The style is asked for the shape alone. Text and glyph are drawn by DrawTab, in this strip's
    // own fonts and colours.
    option.text.clear();
    option.icon = QIcon();
    style()->drawControl(QStyle::CE_TabBarTabShape, &option, &painter, this);
  }
  QRect rectBg = tab.adjusted(2, 2, -2, -2);
  // rectBg is the area to fill and stays in place. rectFg is where the content goes and moves by a
  // pixel or two, so that on a top strip the active tab's text sits 1 higher and the others' 1
  // lower.
  QRect rectFg = rectBg;
  if (FTabStyle == tabStDefault) {
    if (active) {
      if (FTabPosition == tabPosLeft)
        rectFg.translate(-2, 0);
      else if (FTabPosition == tabPosRight)
        rectFg.translate(2, 0);
      else if (FTabPosition == tabPosTop)
        rectFg.translate(0, -1);
    } else {
      if (FTabPosition == tabPosTop)
        rectFg.translate(0, 1);
      else if (FTabPosition == tabPosBottom)
        rectFg.translate(0, -2);
    }
  }
  // The brush carries the tab's colour to DrawTab, which fills the background with it.
  painter.setBrush(active ? FTabActiveColor : FTabInactiveColor);
  painter.setFont(active ? FTabActiveFont : FTabInactiveFont);
  painter.setPen(TabTextColor(index));
  // Intersected with the clip already set, so a handler can draw neither outside its tab nor
  // outside the region being repainted.
  painter.setClipRect(tab, Qt::IntersectClip);
  DrawTab(painter, index, active, state, rectFg, rectBg);
  painter.restore();
}

void TExtTabControl::DrawTab(QPainter& painter, int index, bool active, QStyle::State state, QRect& rectFg,
                             QRect& rectBg) {
  // The background is filled before the handler is called, so a handler that draws only a text
  // still gets a complete tab.
  painter.fillRect(rectBg, painter.brush());
  if (OnDrawTab)
    OnDrawTab(EventSender(), painter, index, active, rectFg, rectBg, state);
  else
    DrawTabContent(painter, index, rectFg, state);
}

void TExtTabControl::DrawTabContent(QPainter& painter, int index, const QRect& rect, QStyle::State state) {
  const bool disabled = !(state & QStyle::State_Enabled);
  const QString text = tabText(index);
  const std::vector<QPixmap>& images = FTabGlyphs.Images();
  const int image = TabImageIndex(index);
  const bool withGlyph = !images.empty() && image >= 0 && image < int(images.size());
  QPoint out;
  // A disabled tab shows no glyph, even if it has one. Without a glyph, side tabs start their text
  // 8 pixels in, and the others centre it.
  if (!withGlyph || disabled) {
    if (!withGlyph && IsVertical())
      DrawTabText(painter, rect, QPoint(8, 0), out, disabled, 0, text);
    else
      DrawTabText(painter, rect, QPoint(0, 0), out, disabled, 2, text);
    return;
  }
  const QPixmap& glyph = images[size_t(image)];
  const int spacing = FTabGlyphs.Spacing();
  if (FTabGlyphs.Position() == glPosLeft) {
    const int glyphTop = rect.top() + (rect.height() - glyph.height()) / 2;
    if (IsVertical()) {
      painter.drawPixmap(rect.left() + 8, glyphTop, glyph);
      DrawTabText(painter, rect, QPoint(glyph.width() + spacing + 8, 0), out, false, 0, text);
    } else {
      const QPoint indent(glyph.width() + spacing, 0);
      DrawTabText(painter, rect, indent, out, false, 2, text);
      // The text is centred in the space moved right by the glyph, and out then tells where it
      // really began, so the glyph can stand directly before it. With rect.left() 100, glyph 16,
      // spacing 4 and out.x() 12, the text starts at 132 and the glyph at 112.
      const int textLeft = rect.left() + indent.x() + out.x();
      painter.drawPixmap(textLeft - spacing - glyph.width(), glyphTop, glyph);
    }
  } else {
    const QPoint indent(0, glyph.height() + spacing);
    DrawTabText(painter, rect, indent, out, false, 2, text);
    // The same method vertically: the text is drawn first, and the glyph is placed above the line
    // where it actually began.
    const int textTop = rect.top() + indent.y() + out.y();
    painter.drawPixmap(rect.left() + (rect.width() - glyph.width()) / 2, textTop - spacing - glyph.height(), glyph);
  }
}

void TExtTabControl::DrawTabText(QPainter& painter, const QRect& rect, const QPoint& indent, QPoint& out, bool disabled,
                                 int alignment, const QString& text) {
  int flags = (FTabWordWrap ? Qt::TextWordWrap : Qt::TextSingleLine) | Qt::TextShowMnemonic;
  // The alignment codes are 1 for right and 2 for centred; anything else is left.
  flags |= alignment == 1 ? Qt::AlignRight : alignment == 2 ? Qt::AlignHCenter : Qt::AlignLeft;
  PaintTabText(painter, rect, indent, out, disabled, flags, text);
}

void TExtTabControl::PaintTabText(QPainter& painter, const QRect& rect, const QPoint& indent, QPoint& out,
                                  bool disabled, int flags, const QString& text) {
  // The indent moves the area and does not narrow it, so its right edge can pass the tab's; the
  // clip set in PaintTab cuts off what sticks out.
  const QRect area = rect.adjusted(2, 2, -2, -2).translated(indent);
  const QRect measured = painter.fontMetrics().boundingRect(area, flags | Qt::AlignTop, text);
  // Centres the measured text, which may be several wrapped lines: 16 high in an area of 30 starts
  // 7 down. Text taller than the area starts at its top, so the first line stays visible.
  const int top = area.top() + std::max(0, (area.height() - measured.height()) / 2);
  const QRect place(area.left(), top, area.width(), std::max(measured.height(), 1));
  QRect drawn;
  if (disabled) {
    const QPen pen = painter.pen();
    painter.setPen(palette().color(QPalette::Light));
    // A light copy one pixel lower and to the right gives disabled text its engraved look. The
    // copy does not count towards the measured position.
    painter.drawText(place.translated(1, 1), flags | Qt::AlignTop, text);
    painter.setPen(palette().color(QPalette::Disabled, QPalette::Text));
    painter.drawText(place, flags | Qt::AlignTop, text, &drawn);
    painter.setPen(pen);
  } else {
    painter.drawText(place, flags | Qt::AlignTop, text, &drawn);
  }
  // Measured from the indented corner, so callers have to add the indent again to get the real
  // position.
  out = drawn.topLeft() - (rect.topLeft() + indent);
}

// ---------------------------------------------------------------------------
// The page control

TExtPageControl::TExtPageControl(QWidget* parent) : QTabWidget(parent), FBar(new TExtTabControl(this)) {
  // Set at the start, because EventSender, ApplyShape and TabDisabled all behave differently once
  // the strip belongs to a page control. Qt wants the tab bar replaced before the first page is
  // added.
  FBar->FPageControl = this;
  setTabBar(FBar);
  // The member handler is looked up at each call, so it can be assigned or replaced after
  // construction.
  FBar->OnChanging = [this](QWidget*, bool& allow) {
    if (OnChanging) OnChanging(this, allow);
  };
  FBar->OnChange = [this](QWidget*) {
    // The pages are told to lay out again before the handler hears of the change.
    AlignPages(false);
    if (OnChange) OnChange(this);
  };
}

// False for null, for a widget that is not one of the pages, and for a change that is refused.
bool TExtPageControl::SetActivePage(QWidget* page) {
  const int index = page ? indexOf(page) : -1;
  return index >= 0 && FBar->SetTabIndex(index);
}

// Page indexes count every page, tab indexes just the visible ones. With page 1 of four hidden,
// page 3 has tab index 2, and page 1 itself gives -1.
int TExtPageControl::TabIndexOfPage(int pageIndex) const {
  if (pageIndex < 0 || pageIndex >= count() || !isTabVisible(pageIndex)) return -1;
  int tabIndex = 0;
  for (int i = 0; i < pageIndex; ++i)
    if (isTabVisible(i)) ++tabIndex;
  return tabIndex;
}

// The reverse of TabIndexOfPage: with page 1 hidden, tab 2 is page 3. A negative index or one past
// the visible tabs throws, so callers need not test the result.
int TExtPageControl::GetPageIndexByTabIndex(int tabIndex) const {
  int visible = 0;
  for (int i = 0; tabIndex >= 0 && i < count(); ++i) {
    if (!isTabVisible(i)) continue;
    if (visible == tabIndex) return i;
    ++visible;
  }
  const QString message = QStringLiteral(
                              "Function GetPageIndexByTabIndex of component %1 of class %2 was called with an invalid "
                              "parameter (CurrentTabIndex = %3).")
                              .arg(objectName(), QString::fromLatin1(metaObject()->className()))
                              .arg(tabIndex);
  throw EExtPageInvalidCall(message.toStdString());
}

QRect TExtPageControl::GetBackgroundRect() const {
  // QTabWidget keeps its pages in a stacked widget that is its direct child. The search stays at
  // that level so that a stack inside a page is not taken for it.
  const auto* stack = findChild<QStackedWidget*>(QString(), Qt::FindDirectChildrenOnly);
  if (!stack) return QRect();
  QRect area = stack->geometry();
  switch (FBar->TabPosition()) {
    case tabPosLeft:
      area.setLeft(area.left() + 2);
      break;
    case tabPosRight:
      area.setRight(area.right() - 2);
      break;
    case tabPosTop:
      area.setTop(area.top() + 2);
      break;
    case tabPosBottom:
      area.setBottom(area.bottom() - 2);
      break;
  }
  // The side towards the tabs was drawn in by 2 above, so it ends up 2 pixels outside the stack,
  // while the other sides reach 4.
  return area.adjusted(-4, -4, 4, 4);
}

void TExtPageControl::AlignPages(bool force) {
  if (!force && !isVisible()) return;
  if (auto* stack = findChild<QStackedWidget*>(QString(), Qt::FindDirectChildrenOnly)) stack->updateGeometry();
  updateGeometry();
  update();
}

int TExtPageControl::PageTag(int pageIndex) const {
  const QWidget* page = widget(pageIndex);
  // The tag is kept as a dynamic property of the page itself and so stays with it when pages move.
  // A missing page or property reads as 0, which means not tagged.
  return page ? page->property("Tag").toInt() : 0;
}

void TExtPageControl::SetPageTag(int pageIndex, int tag) {
  QWidget* page = widget(pageIndex);
  if (!page || PageTag(pageIndex) == tag) return;
  page->setProperty("Tag", tag);
  FBar->update();
}

void TExtPageControl::SetTaggedCaptionColor(const QColor& color) {
  FTaggedCaptionColor = color;
  FBar->update();
}

void TExtPageControl::keyPressEvent(QKeyEvent* event) {
  const bool control = event->modifiers() & Qt::ControlModifier;
  int step = 0;
  bool wrap = true;
  if (control && event->key() == Qt::Key_Tab)
    step = 1;
  else if (control && event->key() == Qt::Key_Backtab)
    step = -1;
  else if (control && event->key() == Qt::Key_PageDown)
    step = 1, wrap = false;
  else if (control && event->key() == Qt::Key_PageUp)
    step = -1, wrap = false;
  if (step == 0) {
    QTabWidget::keyPressEvent(event);
    return;
  }
  const int target = FBar->NextSelectableTab(currentIndex(), step, wrap);
  if (target >= 0) FBar->SetTabIndex(target);
  event->accept();
}

void TExtPageControl::paintEvent(QPaintEvent* event) {
  QTabWidget::paintEvent(event);
  if (!OnDrawBkgndInside) return;
  // The base class has finished painting by now, so the handler draws over the frame and
  // background.
  QPainter painter(this);
  QRect area = GetBackgroundRect();
  OnDrawBkgndInside(this, painter, currentIndex(), area);
}

// ---------------------------------------------------------------------------
// The view tabs' strip

TVeskTabControl::TVeskTabControl(QWidget* parent) : TExtTabControl(parent) {}

// Six pixels go on top of the text: a font 14 high gives 20 for one line and 34 for two.
int TVeskTabControl::LineHeight(bool twoLines) const {
  const int h = QFontMetrics(TabActiveFont()).height();
  return twoLines ? 2 * h + 6 : h + 6;
}

// Horizontal default tabs give 0, which leaves them as wide as their captions. The others get room
// for 5 or 10 letters "W": at 11 pixels each, 59 or 114.
int TVeskTabControl::CalcTabWidth() const {
  if (TabStyle() == tabStDefault && !IsVertical()) return 0;
  return (FWide ? 10 : 5) * QFontMetrics(TabActiveFont()).horizontalAdvance(QLatin1Char('W')) + 4;
}

void TVeskTabControl::SetStyle(int style) {
  if (style < 0 || style > 4) style = 0;
  // Styles 1 to 3 are the left, right and bottom strips; when vertical tabs are off they fall back
  // to the top strip. FStyle keeps the replaced value, which is also what SaveStyle writes.
  if (!IsVerticalTabsSupported() && style >= 1 && style <= 3) style = 0;
  FStyle = style;
  BeginUpdate();
  switch (style) {
    case 0:
      SetTabStyle(tabStDefault);
      SetTabPosition(tabPosTop);
      SetTabHeight(LineHeight(false));
      break;
    case 1:
      // The position comes before the height, since turning the strip swaps height and width and
      // would undo a height set earlier.
      SetTabPosition(tabPosLeft);
      SetTabStyle(tabStDefault);
      SetTabHeight(LineHeight(FLines));
      break;
    case 2:
      SetTabPosition(tabPosRight);
      SetTabStyle(tabStDefault);
      SetTabHeight(LineHeight(FLines));
      break;
    case 3:
      SetTabPosition(tabPosBottom);
      SetTabStyle(tabStDefault);
      SetTabHeight(LineHeight(false));
      break;
    case 4:
      // SetTabStyle moves the strip to the top by itself when it has to.
      SetTabStyle(tabStButton);
      SetTabHeight(LineHeight(FLines));
      break;
  }
  // Worked out after the switch because CalcTabWidth depends on the style and position just set.
  SetTabWidth(CalcTabWidth());
  EndUpdate();
}

void TVeskTabControl::SetLines(bool lines) {
  FLines = lines;
  SetTabWordWrap(lines);
  SetTabHeight(LineHeight(lines));
}

void TVeskTabControl::SetWide(bool wide) {
  FWide = wide;
  SetTabWidth(CalcTabWidth());
}

void TVeskTabControl::LoadStyle(TRegistryIni& registry) {
  SetWide(registry.ReadBool("Tabs.Style", "Wide", false));
  SetLines(registry.ReadBool("Tabs.Style", "Lines", false));
  // Read last: SetStyle uses FWide and FLines, and the sizes it sets are the ones meant to remain.
  SetStyle(registry.ReadInteger("Tabs.Style", "Style", 0));
}

void TVeskTabControl::SaveStyle(TRegistryIni& registry) {
  registry.WriteInteger("Tabs.Style", "Style", FStyle);
  registry.WriteBool("Tabs.Style", "Lines", FLines);
  registry.WriteBool("Tabs.Style", "Wide", FWide);
}

QString TVeskTabControl::TabCaption(int index) const {
  const std::string label = FTabList ? FTabList->GetTabName(index) : std::string();
  // The spaces widen tabs that are sized by their caption; DrawTabText trims them off again.
  // Without a tab list the caption is just two spaces.
  return QStringLiteral(" ") + QString::fromStdString(label) + QStringLiteral(" ");
}

void TVeskTabControl::UpdateTabCaption(int index) {
  if (index < 0 || index >= count()) return;
  const QString caption = TabCaption(index);
  // Setting a text makes Qt lay the tabs out again, so an unchanged caption is left alone.
  if (tabText(index) != caption) setTabText(index, caption);
}

// Brings the strip into line with the list by reusing its tabs: with 5 tabs and 3 names, tabs 4
// and 3 are removed and 0 to 2 renamed. Without a list all tabs go.
void TVeskTabControl::SyncTabs() {
  const int wanted = FTabList ? FTabList->Count() : 0;
  BeginUpdate();
  while (count() > wanted) removeTab(count() - 1);
  for (int i = 0; i < wanted; ++i) {
    if (i < count())
      setTabText(i, TabCaption(i));
    else
      addTab(TabCaption(i));
  }
  EndUpdate();
}

int TVeskTabControl::TabStripWidth() const { return IsVertical() ? TabWidth() + 12 : 12; }

void TVeskTabControl::DrawTabText(QPainter& painter, const QRect& rect, const QPoint& indent, QPoint& out,
                                  bool disabled, int alignment, const QString& text) {
  const QString label = text.trimmed();
  // Side tabs in the default style use a fixed indent of 4 in place of the one passed in.
  const QPoint useIndent = IsVertical() && TabStyle() == tabStDefault ? QPoint(4, 0) : indent;
  int flags = alignment == 1 ? Qt::AlignRight : alignment == 2 ? Qt::AlignHCenter : Qt::AlignLeft;
  QString shown = label;
  // Wrapping needs a space to break at; a single long word is shortened with an ellipsis instead.
  // The mnemonic flag is not set here, so an "&" in a name is drawn as it stands.
  if (TabWordWrap() && FLines && label.contains(QLatin1Char(' '))) {
    flags |= Qt::TextWordWrap;
  } else {
    flags |= Qt::TextSingleLine;
    // The 4 is PaintTabText's inset of two pixels on either side. A rectangle 70 wide with an
    // indent of 4 leaves 62 for the text.
    const int room = rect.width() - 4 - useIndent.x();
    shown = painter.fontMetrics().elidedText(label, Qt::ElideRight, std::max(room, 0));
  }
  PaintTabText(painter, rect, useIndent, out, disabled, flags, shown);
}
