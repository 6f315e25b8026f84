// Owner-drawn tab controls: TExtTabControl, a tab strip (QTabBar) that paints
// every tab itself (separate colours and fonts for the active and the inactive
// tabs, tabs on any side or as buttons, glyphs cut from one picture, hot
// tracking, one hint per tab); TExtPageControl, a page control (QTabWidget)
// that uses such a strip; and TVeskTabControl, the strip of the view tabs,
// bound to a TVeskTabList, whose display style is kept per workstation.
//
// Qt has no signal that may refuse a tab change, so every change a person
// makes (mouse press, arrow keys, wheel, Alt with the tab's letter, and on
// the page control Ctrl+Tab and Ctrl+PageUp/PageDown) and SetTabIndex or
// SetActivePage first ask OnChanging, which may refuse; OnChange follows
// every change of the current tab. A disabled tab (or a tab whose page is
// disabled) cannot be chosen. setCurrentIndex of Qt itself asks nobody.
//
// Sizes: TabHeight and TabWidth are a tab's height and width as seen on the
// screen, whatever the side; 0 means the size the text needs. On the left
// and the right, labels are written across the strip, not turned.
#pragma once

#include <QColor>
#include <QFont>
#include <QPixmap>
#include <QStringList>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>

#include <functional>
#include <stdexcept>
#include <vector>

class QPainter;
class TExtPageControl;
class TExtTabControl;
class TRegistryIni;
class TVeskTabList;

enum TExtTabPosition { tabPosLeft, tabPosRight, tabPosTop, tabPosBottom };
enum TExtTabStyle { tabStDefault, tabStButton };
enum TExtGlyphPosition { glPosLeft, glPosTop };

// A call with an index no page carries.
class EExtPageInvalidCall : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Whether tabs may stand on the left, the right and at the bottom. Qt draws
// them everywhere, so this is true unless a program (or a test) says that
// its platform cannot.
bool IsVerticalTabsSupported();
void SetVerticalTabsSupported(bool supported);

// Draws one tab instead of the default content; rectFg is the content's
// rectangle, rectBg the tab's inside, already filled.
using TExtNbDrawTabEvent = std::function<void(QWidget* control, QPainter& painter, int index, bool activeTab,
                                              QRect& rectFg, QRect& rectBg, QStyle::State state)>;
// Draws over the display area after it was filled.
using TExtDrawBkgndInside = std::function<void(QWidget* control, QPainter& painter, int currPage, QRect& rectBg)>;
// Draws over what lies outside the tabs and the display area after it was filled.
using TExtDrawBkgndOutside = std::function<void(QWidget* control, QPainter& painter, const QRegion& rgnBg)>;
// Asked before the current tab changes; clearing allowChange refuses.
using TExtChangingEvent = std::function<void(QWidget* control, bool& allowChange)>;
using TExtChangeEvent = std::function<void(QWidget* control)>;

// The glyphs of the tabs: one picture cut into NumGlyphs images of equal
// width, TransparentColor made transparent. Tab i shows image TabImageIndex(i).
class TExtGlyphs {
 public:
  explicit TExtGlyphs(TExtTabControl* owner) : FOwner(owner) {}
  const QPixmap& Glyph() const { return FGlyph; }
  void SetGlyph(const QPixmap& glyph);
  int NumGlyphs() const { return FNumGlyphs; }
  void SetNumGlyphs(int count);
  TExtGlyphPosition Position() const { return FPosition; }
  void SetPosition(TExtGlyphPosition position);
  int Spacing() const { return FSpacing; }
  void SetSpacing(int spacing);
  QColor TransparentColor() const { return FTransparentColor; }
  void SetTransparentColor(const QColor& color);
  // The images; none when NumGlyphs is 0 or the glyph is empty.
  const std::vector<QPixmap>& Images() const { return FImages; }
  QSize ImageSize() const { return FImages.empty() ? QSize() : FImages.front().size(); }

 private:
  void Rebuild();
  TExtTabControl* FOwner;
  QPixmap FGlyph;
  int FNumGlyphs = 0;
  TExtGlyphPosition FPosition = glPosLeft;
  int FSpacing = 5;
  QColor FTransparentColor = QColor(255, 0, 255);
  std::vector<QPixmap> FImages;
};

// Hot tracking: the tab under the mouse takes the hot colour as its text
// colour (the active one on the current tab). An invalid colour (QColor())
// stands for none: the text keeps its colour.
class TExtHottrack {
 public:
  explicit TExtHottrack(TExtTabControl* owner);
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool enabled);
  QColor TabActiveColor() const { return FTabActiveColor; }
  void SetTabActiveColor(const QColor& color);
  QColor TabInactiveColor() const { return FTabInactiveColor; }
  void SetTabInactiveColor(const QColor& color);
  // The tab under the mouse, -1 for none.
  int HotTab() const { return FHotTab; }

 private:
  friend class TExtTabControl;
  TExtTabControl* FOwner;
  bool FEnabled = false;
  QColor FTabActiveColor;
  QColor FTabInactiveColor;
  int FHotTab = -1;
};

class TExtTabControl : public QTabBar {
  Q_OBJECT
 public:
  explicit TExtTabControl(QWidget* parent = nullptr);
  ~TExtTabControl() override;

  // ---- Looks ----
  QColor TabActiveColor() const { return FTabActiveColor; }
  void SetTabActiveColor(const QColor& color);
  QColor TabInactiveColor() const { return FTabInactiveColor; }
  void SetTabInactiveColor(const QColor& color);
  // The fonts of the current and of the other tabs, with their text colours.
  // Of the two, the one with the wider "W" (the active on a tie) becomes the
  // strip's own font, so that tabs are sized for both.
  const QFont& TabActiveFont() const { return FTabActiveFont; }
  void SetTabActiveFont(const QFont& font);
  const QFont& TabInactiveFont() const { return FTabInactiveFont; }
  void SetTabInactiveFont(const QFont& font);
  QColor TabActiveFontColor() const { return FTabActiveFontColor; }
  void SetTabActiveFontColor(const QColor& color);
  QColor TabInactiveFontColor() const { return FTabInactiveFontColor; }
  void SetTabInactiveFontColor(const QColor& color);
  TExtGlyphs& TabGlyphs() { return FTabGlyphs; }
  TExtHottrack& Hottrack() { return FHottrack; }
  // Line i is the hint of tab i ("short|long": the short part is shown).
  QStringList& TabHints() { return FTabHints; }
  bool ShowHint() const { return FShowHint; }
  void SetShowHint(bool show) { FShowHint = show; }
  // The hint of a tab: its line of TabHints; empty beyond the list or for -1.
  QString TabHint(int index) const;

  // ---- Layout ----
  int TabHeight() const { return FTabHeight; }
  void SetTabHeight(int height);
  int TabWidth() const { return FTabWidth; }
  void SetTabWidth(int width);
  // Between a horizontal and a vertical side TabHeight and TabWidth swap; on
  // the left or right a zero height becomes 35 and a zero width 70. Any side
  // but the top ends the button style.
  TExtTabPosition TabPosition() const { return FTabPosition; }
  void SetTabPosition(TExtTabPosition position);
  // Buttons stand on the top: choosing them moves the tabs there.
  TExtTabStyle TabStyle() const { return FTabStyle; }
  void SetTabStyle(TExtTabStyle style);
  bool TabWordWrap() const { return FTabWordWrap; }
  void SetTabWordWrap(bool wrap);
  // Multiplies TabHeight, TabWidth and both font sizes by m / d.
  void ChangeScale(int m, int d);
  bool IsVertical() const { return FTabPosition == tabPosLeft || FTabPosition == tabPosRight; }

  // ---- Selection ----
  // The tab selected by Loaded (-1: none), which the first showing calls.
  int InitialTab() const { return FInitialTab; }
  void SetInitialTab(int index) { FInitialTab = index; }
  void Loaded();
  int TabIndex() const { return currentIndex(); }
  // Asks OnChanging, then makes the tab current (OnChange follows). False when
  // refused, out of range, hidden or disabled.
  bool SetTabIndex(int index);
  // A tab is disabled when Qt's tab is, or its page is (page control).
  virtual bool TabDisabled(int index) const;
  // The next tab from index in direction step (+1, -1) that can be chosen,
  // wrapping round the ends when asked; -1 for none.
  int NextSelectableTab(int index, int step, bool wrap) const;
  TExtChangingEvent OnChanging;
  TExtChangeEvent OnChange;

  // ---- Drawing ----
  TExtNbDrawTabEvent OnDrawTab;
  TExtDrawBkgndInside OnDrawBkgndInside;
  TExtDrawBkgndOutside OnDrawBkgndOutside;
  // Nestable; painting is skipped while updating and the last EndUpdate repaints.
  virtual void BeginUpdate();
  virtual void EndUpdate();
  bool Updating() const { return FUpdateCount > 0; }
  // The tab under a point of the strip, -1 for none and before the strip's
  // window exists.
  virtual int TabAtPos(const QPoint& point) const;
  // The tab's rectangle, empty for an index without a tab.
  virtual QRect GetTabRect(int index) const;
  // The image of a tab: the index itself.
  virtual int TabImageIndex(int index) const { return index; }
  // The display area, grown as the background erase fills it; empty for a
  // strip, which shows no pages.
  virtual QRect GetBackgroundRect() const { return QRect(); }
  // The colour tab i's text is drawn in: the hot colour while hot tracking
  // is on and the mouse is over it, else the page control's tagged caption
  // colour for a tagged page, else the font colour of its kind.
  QColor TabTextColor(int index) const;
  virtual void RedrawHotTabs() { update(); }
  // The size of a tab: TabHeight and TabWidth where set, else what its text
  // and glyph need.
  QSize tabSizeHint(int index) const override;
  // The page control that shows this strip, null for a strip of its own.
  TExtPageControl* PageControl() const { return FPageControl; }

 protected:
  virtual void FillTabBackground(QPainter& painter, int index, const QRect& rect);
  // Makes the wider of the two fonts the strip's own.
  virtual void FontChanged();
  // Draws a tab's text in the rectangle, shrunk by 2 and moved by the indent,
  // centred vertically (never above the top); alignment 0 left, 1 right, 2
  // centre. A disabled text is drawn embossed. out gets the text's top-left
  // relative to the rectangle's corner moved by the indent.
  virtual void DrawTabText(QPainter& painter, const QRect& rect, const QPoint& indent, QPoint& out, bool disabled,
                           int alignment, const QString& text);
  // The glyph and text of one tab.
  virtual void DrawTabContent(QPainter& painter, int index, const QRect& rect, QStyle::State state);
  // Fills rectBg with the painter's brush, then OnDrawTab or DrawTabContent.
  virtual void DrawTab(QPainter& painter, int index, bool active, QStyle::State state, QRect& rectFg, QRect& rectBg);
  // The text drawing shared by the overrides of DrawTabText: flags are Qt's
  // text flags (alignment included).
  void PaintTabText(QPainter& painter, const QRect& rect, const QPoint& indent, QPoint& out, bool disabled, int flags,
                    const QString& text);

  QSize minimumTabSizeHint(int index) const override;
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  bool event(QEvent* event) override;

 private:
  friend class TExtPageControl;
  friend class TExtGlyphs;
  friend class TExtHottrack;
  bool CanChange();
  void PaintTab(QPainter& painter, int index);
  void ApplyShape();
  void Relayout();
  QWidget* EventSender();

  QColor FTabActiveColor;
  QColor FTabInactiveColor;
  QFont FTabActiveFont;
  QFont FTabInactiveFont;
  QColor FTabActiveFontColor;
  QColor FTabInactiveFontColor;
  TExtGlyphs FTabGlyphs;
  TExtHottrack FHottrack;
  QStringList FTabHints;
  bool FShowHint = true;
  int FTabHeight = 0;
  int FTabWidth = 0;
  TExtTabPosition FTabPosition = tabPosTop;
  TExtTabStyle FTabStyle = tabStDefault;
  bool FTabWordWrap = false;
  int FInitialTab = -1;
  bool FLoaded = false;
  int FUpdateCount = 0;
  TExtPageControl* FPageControl = nullptr;
};

// A page control whose strip is a TExtTabControl (ExtTabBar: colours, fonts,
// glyphs, hot tracking and the tab drawing events live there). OnChanging
// and OnChange are the page control's own (the strip's pass them on: leave
// those in place). Qt's tab index is the page index; the visible tab index
// counts the shown tabs only.
class TExtPageControl : public QTabWidget {
  Q_OBJECT
 public:
  explicit TExtPageControl(QWidget* parent = nullptr);
  TExtTabControl* ExtTabBar() const { return FBar; }

  TExtTabPosition TabPosition() const { return FBar->TabPosition(); }
  void SetTabPosition(TExtTabPosition position) { FBar->SetTabPosition(position); }
  TExtTabStyle TabStyle() const { return FBar->TabStyle(); }
  void SetTabStyle(TExtTabStyle style) { FBar->SetTabStyle(style); }

  QWidget* ActivePage() const { return currentWidget(); }
  // Asks OnChanging, then shows the page; false when refused, not a page of
  // this control, hidden or disabled.
  bool SetActivePage(QWidget* page);
  // The page shown by Loaded (-1: none), which the first showing calls.
  int InitialPage() const { return FBar->InitialTab(); }
  void SetInitialPage(int index) { FBar->SetInitialTab(index); }
  TExtChangingEvent OnChanging;
  TExtChangeEvent OnChange;
  TExtDrawBkgndInside OnDrawBkgndInside;

  // The visible tab index of a page, -1 for a hidden page.
  int TabIndexOfPage(int pageIndex) const;
  // The page that carries a visible tab index; raises EExtPageInvalidCall for
  // an index no page carries.
  int GetPageIndexByTabIndex(int tabIndex) const;
  // The pages' display area, its edge on the tabs' side moved 2 pixels in,
  // then grown by 4 on every side.
  QRect GetBackgroundRect() const;
  // Lays the pages out again and repaints; without force only when visible.
  void AlignPages(bool force);
  // A page's tag (0 when none, also for an index that is no page). A page
  // whose tag is set draws its caption in TaggedCaptionColor while that is
  // valid (the default is none: tags change nothing).
  int PageTag(int pageIndex) const;
  void SetPageTag(int pageIndex, int tag);
  QColor TaggedCaptionColor() const { return FTaggedCaptionColor; }
  void SetTaggedCaptionColor(const QColor& color);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  TExtTabControl* FBar;
  QColor FTaggedCaptionColor;
};

// The strip of the view tabs: one tab per tab of TabList, captioned with a
// blank on each side of its label. Style: 0 tabs on top, 1 left, 2 right,
// 3 bottom, 4 buttons; Lines lets labels wrap onto two lines; Wide makes
// vertical and button tabs twice as wide. The style is kept in the
// per-user settings, section "Tabs.Style".
class TVeskTabControl : public TExtTabControl {
  Q_OBJECT
 public:
  explicit TVeskTabControl(QWidget* parent = nullptr);

  TVeskTabList* TabList() const { return FTabList; }
  void SetTabList(TVeskTabList* list) { FTabList = list; }

  int Style() const { return FStyle; }
  bool Lines() const { return FLines; }
  bool Wide() const { return FWide; }
  // A style outside 0..4, or 1 to 3 where vertical and bottom tabs are not
  // supported, becomes 0.
  void SetStyle(int style);
  void SetLines(bool lines);
  void SetWide(bool wide);
  // Wide, Lines and Style of section "Tabs.Style", in that order; what cannot
  // be read keeps its default (false, false, 0).
  void LoadStyle(TRegistryIni& registry);
  void SaveStyle(TRegistryIni& registry);

  // Makes the strip's tabs those of TabList: surplus tabs go from the end,
  // the others get their captions.
  void SyncTabs();
  // " " + label of tab i + " ".
  QString TabCaption(int index) const;
  // Gives tab i its caption when it differs.
  void UpdateTabCaption(int index);
  // The width the strip needs beside the grid: 12 for tabs on top or at the
  // bottom, else TabWidth + 12 (Qt's strip keeps one column and scrolls).
  int TabStripWidth() const;

 protected:
  // Blanks trimmed; on the left or right the indent is (4, 0); a label with a
  // blank wraps when Lines and TabWordWrap are on, else one line ending in an
  // ellipsis when too long; "&" is shown as it is.
  void DrawTabText(QPainter& painter, const QRect& rect, const QPoint& indent, QPoint& out, bool disabled,
                   int alignment, const QString& text) override;

 private:
  int LineHeight(bool twoLines) const;
  int CalcTabWidth() const;

  TVeskTabList* FTabList = nullptr;
  int FStyle = 0;
  bool FLines = false;
  bool FWide = false;
};
