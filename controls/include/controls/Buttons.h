// The graphic buttons of tool bars and dialogs. TWin97Button paints itself: a
// raised push-button face or a flat face that lights up under the mouse, a
// glyph taken from a strip of up to four images (up, disabled, down,
// latched) and a caption that turns blue under the mouse. Latching buttons
// (a group index) are exclusive among the buttons of one parent with the same
// index; with AllowAllUp the last down button may be released too.
// TSpeedBtn adds a long caption for large tool bars, auto-repeat while held,
// a drop-down menu, separator lines beside it and a "What's This?" menu.
//
// Clicks run OnClick (SetOnClick) inside a guard: an error it raises goes to
// the application's error handler (AppHandlers.h) and stops an auto-repeat.
#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QPixmap>
#include <QPointer>

#include <array>
#include <functional>

#include <QFrame>
#include <QMenu>
class QTimer;

enum TWin97ButtonStyle { xSpeedButton, xOutlined, x97 };
enum TWin97ButtonLayout { blGlyphLeft, blGlyphRight, blGlyphTop, blGlyphBottom };
enum TWin97ButtonState { bsUp, bsDisabled, bsDown, bsExclusive };

// Where glyph and caption stand inside a face of the given size.
struct TButtonLayoutResult {
  QPoint GlyphPos;
  QRect TextRect;
};
// Glyph and caption placed by layout, margin (-1 centres both) and spacing
// (-1 spreads them evenly); an empty glyph or caption gives spacing 0.
TButtonLayoutResult CalcButtonLayout(QSize client, QSize glyph, QSize text, TWin97ButtonLayout layout, int margin,
                                     int spacing);

class TWin97Button : public QAbstractButton {
  Q_OBJECT
 public:
  explicit TWin97Button(QWidget* parent = nullptr);
  ~TWin97Button() override;

  TWin97ButtonStyle Style() const { return FStyle; }
  void SetStyle(TWin97ButtonStyle value);
  bool Flat() const { return FStyle == x97; }

  bool AllowAllUp() const { return FAllowAllUp; }
  void SetAllowAllUp(bool value);
  int GroupIndex() const { return FGroupIndex; }
  void SetGroupIndex(int value);
  // The latched state; always false without a group index. Going down
  // releases the other buttons of the group; going up does nothing when
  // AllowAllUp is false.
  bool Down() const { return FDown; }
  void SetDown(bool value);

  QString Caption() const { return text(); }
  void SetCaption(const QString& value) { setText(value); }

  // The strip of images. A height above 0 and a width that is a whole
  // multiple of it set NumGlyphs to width / height (1 when that is above 4);
  // otherwise NumGlyphs stays. The transparent colour is the strip's
  // bottom-left pixel (images with an alpha channel use it instead).
  const QPixmap& Glyph() const { return FGlyph; }
  void SetGlyph(const QPixmap& value);
  int NumGlyphs() const { return FNumGlyphs; }
  // 1 to 4; larger values become 4, smaller 1.
  void SetNumGlyphs(int value);
  QColor TransparentColor() const { return FTransparentColor; }

  TWin97ButtonLayout Layout() const { return FLayout; }
  void SetLayout(TWin97ButtonLayout value);
  int Margin() const { return FMargin; }
  // -1 centres glyph and caption together; values below -1 are ignored.
  void SetMargin(int value);
  int Spacing() const { return FSpacing; }
  void SetSpacing(int value);

  // The state the face shows: up, disabled, down while held, latched.
  TWin97ButtonState State() const;
  bool MouseInside() const { return FMouseInside; }
  // The image of a state as drawn (built on first use).
  QPixmap StateImage(TWin97ButtonState state);

  // OnClick and OnDblClick (the latter only while Down).
  void SetOnClick(std::function<void()> handler) { FOnClick = std::move(handler); }
  void SetOnDblClick(std::function<void()> handler) { FOnDblClick = std::move(handler); }
  // Runs OnClick inside the guard; false when it raised (the error went to
  // the error handler).
  bool Click();

  // The smallest button that shows the glyph and the caption whole in the
  // button's font, layout and spacing: the face's edges, the one-pixel shift
  // of a pushed face and two pixels either side included.
  QSize ContentSize(const QString& caption) const;
  // Where the face, the caption and the glyph stand on an up button, in the
  // button's coordinates (a pushed face shows them one pixel right and
  // down); the caption's and the glyph's are empty without one.
  QRect FaceRect() const;
  QRect CaptionRect() const;
  QRect GlyphRect() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void changeEvent(QEvent* event) override;
  // A failing OnClick: the error has gone to the handler.
  virtual void ClickFailed() {}
  bool Dragging() const { return FDragging; }
  void SetMouseInside(bool value);
  // Goes up whatever AllowAllUp says (a drop-down menu closing).
  void ForceUp();

 private:
  QSize GlyphSize() const;
  // Glyph and caption placed on the face.
  TButtonLayoutResult PlaceContent(const QRect& face) const;
  void UpdateGroup();
  void ClearImages();
  void OnQtClicked();

  TWin97ButtonStyle FStyle = x97;
  bool FAllowAllUp = false;
  int FGroupIndex = 0;
  bool FDown = false;
  QPixmap FGlyph;
  QColor FTransparentColor{128, 128, 0};   // olive until a strip is set
  int FNumGlyphs = 1;
  std::array<QPixmap, 4> FImages;
  TWin97ButtonLayout FLayout = blGlyphLeft;
  int FMargin = -1;
  int FSpacing = 4;
  bool FMouseInside = false;
  bool FDragging = false;
  std::function<void()> FOnClick;
  std::function<void()> FOnDblClick;
};

enum TSpeedBevelOption { bvoLeftBevel = 1, bvoRightBevel = 2 };

class TSpeedBtn : public TWin97Button {
  Q_OBJECT
 public:
  explicit TSpeedBtn(QWidget* parent = nullptr);
  ~TSpeedBtn() override;

  QString ButtonCaption() const { return FButtonCaption; }
  void SetButtonCaption(const QString& value) { FButtonCaption = value; }
  // Above 0: holding the button clicks it again every so many milliseconds
  // after a first pause of 400 ms.
  int RepeatInterval() const { return FRepeatInterval; }
  void SetRepeatInterval(int value) { FRepeatInterval = value; }
  int HelpContext() const { return FHelpContext; }
  void SetHelpContext(int value) { FHelpContext = value; }
  // A menu dropped under the button in place of a click (not owned).
  QMenu* ButtonPopupMenu() const { return FPopupMenu; }
  void SetButtonPopupMenu(QMenu* menu) { FPopupMenu = menu; }
  bool WidthFixed() const { return FWidthFixed; }
  void SetWidthFixed(bool value) { FWidthFixed = value; }
  bool HeightFixed() const { return FHeightFixed; }
  void SetHeightFixed(bool value) { FHeightFixed = value; }
  // Separator lines left and right of the button (TSpeedBevelOption bits),
  // 2-pixel vertical lines on the parent.
  int BevelOptions() const { return FBevelOptions; }
  void SetBevelOptions(int value);
  QFrame* LeftBevel() const { return FLeftBevel; }
  QFrame* RightBevel() const { return FRightBevel; }
  // Places the separators beside the button (left: 4 pixels left of it,
  // right: 1 pixel right of it; 3 pixels from its top, 6 shorter).
  void PlaceBevels();

  // The repeat timer, created on the first press with a repeat interval.
  QTimer* RepeatTimer() const { return FRepeatTimer; }
  void StopRepeat();
  // The one "What's This?" menu of every speed button.
  static QMenu* WhatsThisMenu();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void ClickFailed() override { StopRepeat(); }

 private:
  void RepeatTick();
  QFrame* MakeBevel();

  QString FButtonCaption;
  int FRepeatInterval = 0;
  int FHelpContext = 0;
  QPointer<QMenu> FPopupMenu;
  bool FWidthFixed = false;
  bool FHeightFixed = false;
  int FBevelOptions = 0;
  QPointer<QFrame> FLeftBevel;
  QPointer<QFrame> FRightBevel;
  QTimer* FRepeatTimer = nullptr;
  bool FHeld = false;
};
