// Painting follows the button's state: the face (flat or raised), the checker
// fill of a latched button, then glyph and caption placed by
// CalcButtonLayout and moved one pixel right and down while pushed. Qt's
// QAbstractButton tracks the pointer while the button is held (pressed inside,
// released inside = click); the group logic and the click guard are ours.
#include "controls/Buttons.h"

#include "controls/AppHandlers.h"

#include <QApplication>
#include <QBitmap>
#include <QFrame>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <qdrawutil.h>

namespace {

// Face colours of the classic palette roles.
QColor FaceColor(const QWidget* w) { return w->palette().color(QPalette::Button); }
QColor HighlightColor(const QWidget* w) { return w->palette().color(QPalette::Light); }
QColor ShadowColor(const QWidget* w) { return w->palette().color(QPalette::Dark); }

// The transparent parts of an image: its alpha channel, or its transparent colour.
QBitmap ShapeOf(const QPixmap& image, const QColor& transparent) {
  // A set bit of the mask means opaque in both branches: MaskInColor makes the pixels of the given
  // colour transparent and leaves the rest set. StateImage relies on this when it turns the mask
  // into a clip region.
  if (image.hasAlphaChannel()) return image.mask();
  return image.createMaskFromColor(transparent, Qt::MaskInColor);
}

// An image with its own alpha channel passes through unchanged, and the transparent colour is
// ignored for it. Otherwise the mask is set on a copy, so the strip in FGlyph keeps its pixels.
QPixmap Transparent(const QPixmap& image, const QColor& transparent) {
  if (image.hasAlphaChannel()) return image;
  QPixmap result = image;
  result.setMask(ShapeOf(image, transparent));
  return result;
}

}   // namespace

// Places glyph and text along one axis by margin and spacing and centres both on the other axis. A
// margin or spacing of -1 asks for a computed value. The results are relative to the client's own
// corner, so the caller has to add the position of the face.
TButtonLayoutResult CalcButtonLayout(QSize client, QSize glyph, QSize text, TWin97ButtonLayout layout, int margin,
                                     int spacing) {
  TButtonLayoutResult result;
  bool horizontal = layout == blGlyphLeft || layout == blGlyphRight;
  QPoint glyphPos, textPos;
  if (horizontal) {
    glyphPos.setY((client.height() - glyph.height() + 1) / 2);
    textPos.setY((client.height() - text.height() + 1) / 2);
  } else {
    glyphPos.setX((client.width() - glyph.width() + 1) / 2);
    textPos.setX((client.width() - text.width() + 1) / 2);
  }
  // With one part missing there is nothing to space, and a spacing of -1 must not reach the
  // branches below: the part that is left would otherwise sit a third of the way in instead of in
  // the middle.
  if (text.width() == 0 || glyph.width() == 0) spacing = 0;
  int clientSize = horizontal ? client.width() : client.height();
  int glyphSize = horizontal ? glyph.width() : glyph.height();
  int textSize = horizontal ? text.width() : text.height();
  if (margin == -1) {
    if (spacing == -1) {
      // The free room is split in three: before, between and after. For a client of 100, a glyph
      // of 16 and a text of 40 this gives 44 / 3 = 14, so with blGlyphLeft the glyph starts at 14
      // and the text at 44.
      margin = (clientSize - glyphSize - textSize) / 3;
      spacing = margin;
    } else {
      // The block is centred as a whole, the odd pixel going before it. With 100, 16, 40 and a
      // spacing of 4 the margin is (100 - 60 + 1) / 2 = 20: the glyph starts at 20, the text at
      // 40.
      margin = (clientSize - (glyphSize + spacing + textSize) + 1) / 2;
    }
  } else if (spacing == -1) {
    // The margin is given, so the text is centred in what lies beyond the glyph. A margin of 5
    // with sizes 100, 16 and 40 gives 39 / 2 = 19, which puts the text at 40.
    spacing = (clientSize - margin - glyphSize - textSize) / 2;
  }
  switch (layout) {
    case blGlyphLeft:
      glyphPos.setX(margin);
      textPos.setX(margin + glyphSize + spacing);
      break;
    case blGlyphRight:
      // The margin counts from the far edge here, and the text is placed back from the glyph.
      // Client 100, margin 20, glyph 16, spacing 4 and text 40 give a glyph at 64 and a text at
      // 20.
      glyphPos.setX(clientSize - margin - glyphSize);
      textPos.setX(glyphPos.x() - spacing - textSize);
      break;
    case blGlyphTop:
      glyphPos.setY(margin);
      textPos.setY(margin + glyphSize + spacing);
      break;
    case blGlyphBottom:
      glyphPos.setY(clientSize - margin - glyphSize);
      textPos.setY(glyphPos.y() - spacing - textSize);
      break;
  }
  result.GlyphPos = glyphPos;
  result.TextRect = QRect(textPos, text);
  return result;
}

// ---- TWin97Button ------------------------------------------------------------

TWin97Button::TWin97Button(QWidget* parent) : QAbstractButton(parent) {
  resize(25, 25);
  setFocusPolicy(Qt::NoFocus);
  setAttribute(Qt::WA_Hover);
  // Qt decides what a click is; OnQtClicked then does the group logic before the user's handler
  // runs.
  connect(this, &QAbstractButton::clicked, this, &TWin97Button::OnQtClicked);
}

TWin97Button::~TWin97Button() = default;

QSize TWin97Button::sizeHint() const { return {25, 25}; }

QSize TWin97Button::minimumSizeHint() const { return {0, 0}; }

// The smallest size that holds glyph and caption in the current layout. It measures the caption in
// the same way as PlaceContent; the two must stay in step, or a button sized by this cuts off its
// text.
QSize TWin97Button::ContentSize(const QString& caption) const {
  const QSize glyph = GlyphSize();
  const QFontMetrics metrics(font());
  const QSize text = caption.isEmpty() ? QSize(0, 0) : QSize(metrics.horizontalAdvance(caption), metrics.height());
  // A spacing that overlaps (below -1) needs no room of its own; one that
  // spreads (-1) a pixel, so that the margins are not 0.
  const bool both = !glyph.isEmpty() && !text.isEmpty();
  const int spacing = !both ? 0 : FSpacing == -1 ? 1 : std::max(0, FSpacing);
  const int margin = std::max(0, FMargin);
  const bool horizontal = FLayout == blGlyphLeft || FLayout == blGlyphRight;
  QSize content = horizontal ? QSize(glyph.width() + spacing + text.width(), std::max(glyph.height(), text.height()))
                             : QSize(std::max(glyph.width(), text.width()), glyph.height() + spacing + text.height());
  if (horizontal)
    content.rwidth() += margin;
  else
    content.rheight() += margin;
  // The layout centres with a rounding pixel; a pushed face moves by one.
  const int edges = 2 * (Flat() ? 1 : 2) + 2;
  // Example: a flat button with a 16 x 16 glyph, a 40 x 15 caption, spacing 4 and no margin has a
  // content of 60 x 16. Edges are 2 * 1 + 2 = 4, so the result is 68 x 20; a raised one has edges
  // of 6 and needs 70 x 22.
  return content + QSize(edges + 4, edges);
}

void TWin97Button::SetStyle(TWin97ButtonStyle value) {
  if (FStyle == value) return;
  FStyle = value;
  update();
}

void TWin97Button::SetAllowAllUp(bool value) {
  if (FAllowAllUp == value) return;
  FAllowAllUp = value;
  UpdateGroup();
}

void TWin97Button::SetGroupIndex(int value) {
  if (FGroupIndex == value) return;
  FGroupIndex = value;
  // A button outside a group cannot stay latched, so leaving the group releases it. The field is
  // set directly because SetDown may refuse to let a button up.
  if (FGroupIndex == 0) FDown = false;
  UpdateGroup();
  update();
}

// The other buttons of the group take this one's AllowAllUp; when this one
// is down they go up.
void TWin97Button::UpdateGroup() {
  // A group is made of the direct children of one parent that share a non-zero index. Without a
  // parent there is no group to keep in step.
  if (FGroupIndex == 0 || !parentWidget()) return;
  for (auto* other : parentWidget()->findChildren<TWin97Button*>(QString(), Qt::FindDirectChildrenOnly)) {
    if (other == this || other->FGroupIndex != FGroupIndex) continue;
    if (FDown && other->FDown) {
      // Written directly and not through SetDown, which would refuse when the other button does
      // not allow all up.
      other->FDown = false;
      other->update();
    }
    other->FAllowAllUp = FAllowAllUp;
  }
}

// Going up is refused while AllowAllUp is off, so that a group keeps its one latched button; it
// goes up when another one goes down, through UpdateGroup. With group index 0 the value is forced
// to false.
void TWin97Button::SetDown(bool value) {
  if (FGroupIndex == 0) value = false;
  if (value == FDown) return;
  if (FDown && !FAllowAllUp) return;
  FDown = value;
  if (FDown) UpdateGroup();
  update();
}

// Releases the button even where SetDown would refuse. AllowAllUp is switched on just for the
// call; the rest of the group does not see this, because SetDown calls UpdateGroup only when a
// button goes down.
void TWin97Button::ForceUp() {
  bool allowAllUp = FAllowAllUp;
  FAllowAllUp = true;
  SetDown(false);
  FAllowAllUp = allowAllUp;
}

// The order decides: disabled hides a latched state, and latched hides a press. A latched button
// that is being held therefore reports bsExclusive, not bsDown.
TWin97ButtonState TWin97Button::State() const {
  if (!isEnabled()) return bsDisabled;
  if (FDown) return bsExclusive;
  return isDown() ? bsDown : bsUp;
}

void TWin97Button::SetGlyph(const QPixmap& value) {
  ClearImages();
  FGlyph = value;
  if (!FGlyph.isNull()) {
    // A strip of square images sets the count by itself: 64 x 16 gives 4. Five or more squares,
    // such as 80 x 16, are taken as one wide image. When the height does not divide the width, the
    // count stays as it was, so SetNumGlyphs for a strip belongs after SetGlyph.
    if (FGlyph.height() > 0 && FGlyph.width() % FGlyph.height() == 0) {
      int count = FGlyph.width() / FGlyph.height();
      FNumGlyphs = count < 5 ? count : 1;
    }
    // The bottom left pixel names the transparent colour. It is used for images without an alpha
    // channel and when the disabled image is recoloured.
    FTransparentColor = FGlyph.toImage().pixelColor(0, FGlyph.height() - 1);
  }
  update();
}

void TWin97Button::SetNumGlyphs(int value) {
  // The count divides the strip's width in StateImage and GlyphSize, so it must not be 0.
  value = std::clamp(value, 1, 4);
  if (value == FNumGlyphs) return;
  FNumGlyphs = value;
  ClearImages();
  update();
}

void TWin97Button::ClearImages() {
  for (auto& image : FImages) image = QPixmap();
}

void TWin97Button::SetLayout(TWin97ButtonLayout value) {
  if (FLayout == value) return;
  FLayout = value;
  update();
}

void TWin97Button::SetMargin(int value) {
  if (value == FMargin || value < -1) return;
  FMargin = value;
  update();
}

void TWin97Button::SetSpacing(int value) {
  if (value == FSpacing) return;
  FSpacing = value;
  update();
}

// Cuts the state's image from the strip on first use and keeps it in FImages. Whatever changes the
// glyph, the image count or the palette has to call ClearImages, or the old picture stays on the
// button.
QPixmap TWin97Button::StateImage(TWin97ButtonState state) {
  if (FGlyph.isNull()) return {};
  QPixmap& cached = FImages[state];
  if (!cached.isNull()) return cached;
  int width = FGlyph.width() / FNumGlyphs;
  auto image = [&](int index) { return FGlyph.copy(index * width, 0, width, FGlyph.height()); };
  switch (state) {
    case bsUp:
      cached = Transparent(image(0), FTransparentColor);
      break;
    case bsDown:
      // Strip order is up, disabled, down, latched; a strip too short for a state falls back to
      // the first image. With four images of 16 pixels, bsDown copies the columns from 32 to 47.
      cached = Transparent(image(FNumGlyphs >= 3 ? 2 : 0), FTransparentColor);
      break;
    case bsExclusive:
      cached = Transparent(image(FNumGlyphs >= 4 ? 3 : 0), FTransparentColor);
      break;
    case bsDisabled: {
      QPixmap result(width, FGlyph.height());
      result.fill(Qt::transparent);
      QPainter painter(&result);
      if (FNumGlyphs == 1) {
        // An embossed shape: highlight one pixel right and down, shadow on top.
        QBitmap shape = ShapeOf(image(0), FTransparentColor);
        QRegion region(shape);
        painter.setClipRegion(region.translated(1, 1));
        painter.fillRect(result.rect(), HighlightColor(this));
        painter.setClipRegion(region);
        painter.fillRect(result.rect(), ShadowColor(this));
      } else {
        // The second image with white as highlight and grey as shadow.
        QImage source = image(1).toImage().convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < source.height(); ++y)
          for (int x = 0; x < source.width(); ++x) {
            QColor c = source.pixelColor(x, y);
            // The colour test leaves alpha out, since rgb() reports an opaque value. Colours that
            // match none of the cases stay as they are in the second image.
            if (c.alpha() == 0 || c.rgb() == FTransparentColor.rgb())
              source.setPixelColor(x, y, Qt::transparent);
            else if (c == QColor(Qt::white))
              source.setPixelColor(x, y, HighlightColor(this));
            else if (c == QColor(128, 128, 128) || c == QColor(192, 192, 192))
              source.setPixelColor(x, y, ShadowColor(this));
          }
        painter.drawImage(0, 0, source);
      }
      // Painting on the pixmap has to end before it is copied into the cache.
      painter.end();
      cached = result;
      break;
    }
  }
  return cached;
}

QSize TWin97Button::GlyphSize() const {
  return FGlyph.isNull() ? QSize(0, 0) : QSize(FGlyph.width() / FNumGlyphs, FGlyph.height());
}

// The area inside the border, one pixel wide when flat and two when raised: a raised button of 25
// x 25 has a face of 21 x 21 at (2, 2).
QRect TWin97Button::FaceRect() const {
  const int edge = Flat() ? 1 : 2;
  return rect().adjusted(edge, edge, -edge, -edge);
}

// Shared by painting and by CaptionRect and GlyphRect. Those two pass the resting face, so they
// report positions without the shift of a pushed button.
TButtonLayoutResult TWin97Button::PlaceContent(const QRect& face) const {
  const QString caption = text();
  const QFontMetrics metrics(font());
  const QSize textSize = caption.isEmpty() ? QSize(0, 0) : QSize(metrics.horizontalAdvance(caption), metrics.height());
  TButtonLayoutResult placed = CalcButtonLayout(face.size(), GlyphSize(), textSize, FLayout, FMargin, FSpacing);
  placed.GlyphPos += face.topLeft();
  placed.TextRect.translate(face.topLeft());
  return placed;
}

QRect TWin97Button::CaptionRect() const { return text().isEmpty() ? QRect() : PlaceContent(FaceRect()).TextRect; }

QRect TWin97Button::GlyphRect() const {
  return FGlyph.isNull() ? QRect() : QRect(PlaceContent(FaceRect()).GlyphPos, GlyphSize());
}

void TWin97Button::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  QRect face = rect();
  TWin97ButtonState state = State();
  bool pushed = state == bsDown || state == bsExclusive;
  painter.fillRect(face, FaceColor(this));
  if (Flat()) {
    // A flat button shows its border only while it is pushed, or hovered and enabled.
    if (pushed || (FMouseInside && isEnabled())) {
      qDrawShadeRect(&painter, face, palette(), pushed, 1);
      if (!pushed) {
        painter.setPen(HighlightColor(this));
        painter.drawLine(face.left() + 1, face.top() + 1, face.right() - 1, face.top() + 1);
        painter.drawLine(face.left() + 1, face.top() + 1, face.left() + 1, face.bottom() - 1);
      }
    }
  } else {
    qDrawWinButton(&painter, face, palette(), pushed, nullptr);
  }
  face = FaceRect();
  // A flat latched button loses the checker fill while the pointer is over it. The fill comes
  // before the shift below, so the pattern stays put while glyph and caption move.
  if (state == bsExclusive && !(Flat() && FMouseInside)) {
    painter.fillRect(face, QBrush(HighlightColor(this), Qt::Dense4Pattern));
  }
  if (pushed) face.translate(1, 1);

  QPixmap glyph = StateImage(state);
  QString caption = text();
  TButtonLayoutResult placed = PlaceContent(face);
  if (!glyph.isNull()) {
    QPoint at = placed.GlyphPos;
    // Clears the ground behind the glyph on a raised button. A latched one is left out so that its
    // checker fill shows through the glyph's transparent parts.
    if (!Flat() && state != bsExclusive) painter.fillRect(QRect(at, glyph.size()), FaceColor(this));
    painter.drawPixmap(at, glyph);
  }
  if (!caption.isEmpty()) {
    QRect textRect = placed.TextRect;
    int flags = Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextSingleLine;
    if (state == bsDisabled) {
      painter.setPen(HighlightColor(this));
      // Disabled text is drawn twice, the light copy one pixel right and down first, so that the
      // dark copy lies on top and looks engraved.
      painter.drawText(textRect.translated(1, 1), flags, caption);
      painter.setPen(ShadowColor(this));
    } else if (FMouseInside) {
      painter.setPen(QColor(0, 0, 255));
    } else {
      painter.setPen(palette().color(QPalette::ButtonText));
    }
    painter.drawText(textRect, flags, caption);
  }
}

void TWin97Button::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && isEnabled()) FDragging = true;
  QAbstractButton::mousePressEvent(event);
}

void TWin97Button::mouseMoveEvent(QMouseEvent* event) { QAbstractButton::mouseMoveEvent(event); }

void TWin97Button::mouseReleaseEvent(QMouseEvent* event) {
  // While the button is held, leaveEvent does not clear the hover state, so the release has to
  // work it out again from the pointer's position. FDragging is cleared before the base class call
  // because that call may run the click handler.
  bool wasDragging = FDragging && event->button() == Qt::LeftButton;
  if (wasDragging) FDragging = false;
  QAbstractButton::mouseReleaseEvent(event);
  if (wasDragging) SetMouseInside(rect().contains(event->position().toPoint()));
}

void TWin97Button::mouseDoubleClickEvent(QMouseEvent* event) {
  // Qt's default handling treats the second press as an ordinary press, so it can lead to a click
  // as well. The double click handler runs only on a latched button.
  QAbstractButton::mouseDoubleClickEvent(event);
  if (FDown && FOnDblClick) RunGuarded(FOnDblClick);
}

void TWin97Button::SetMouseInside(bool value) {
  // A disabled button takes no hover state, even if the pointer enters it.
  if (value && !isEnabled()) value = false;
  if (FMouseInside == value) return;
  FMouseInside = value;
  update();
}

void TWin97Button::enterEvent(QEnterEvent* event) {
  QAbstractButton::enterEvent(event);
  SetMouseInside(true);
}

void TWin97Button::leaveEvent(QEvent* event) {
  QAbstractButton::leaveEvent(event);
  if (!FDragging) SetMouseInside(false);
}

void TWin97Button::changeEvent(QEvent* event) {
  QAbstractButton::changeEvent(event);
  if (event->type() == QEvent::EnabledChange) {
    if (!isEnabled()) {
      // Both flags are reset at once, since a button disabled while held must not come back as
      // hovered or dragged.
      FDragging = false;
      FMouseInside = false;
    }
    update();
  } else if (event->type() == QEvent::PaletteChange) {
    // The disabled image is drawn with the palette's light and dark colours, so a cached one would
    // keep the old theme.
    ClearImages();
    update();
  }
}

void TWin97Button::OnQtClicked() {
  // The toggle comes before the handler, which thus sees the new state. Clicking the latched
  // button of a group without AllowAllUp leaves it down, but the handler still runs.
  if (FGroupIndex != 0) SetDown(!FDown);
  Click();
}

// Returns false only when the handler threw. The exception stops here, because Qt does not support
// exceptions passing through its event handling; the text is fetched inside the catch block, while
// the exception is still current.
bool TWin97Button::Click() {
  if (!FOnClick) return true;
  try {
    FOnClick();
    return true;
  } catch (...) {
    std::string message = CurrentExceptionText();
    ClickFailed();
    HandleAppError(message);
    return false;
  }
}

// ---- TSpeedBtn -------------------------------------------------------------

namespace {
int SpeedButtonCount = 0;
QPointer<QMenu> TheWhatsThisMenu;
}   // namespace

TSpeedBtn::TSpeedBtn(QWidget* parent) : TWin97Button(parent) {
  ++SpeedButtonCount;
  WhatsThisMenu();
}

TSpeedBtn::~TSpeedBtn() {
  // The bevels are children of the button's parent, so Qt does not delete them along with the
  // button.
  delete FLeftBevel.data();
  delete FRightBevel.data();
  // The menu is shared and has no parent, so the last button to go deletes it. The QPointer then
  // turns null, and a button made later creates a new menu.
  if (--SpeedButtonCount == 0) delete TheWhatsThisMenu.data();
}

QMenu* TSpeedBtn::WhatsThisMenu() {
  if (!TheWhatsThisMenu) {
    TheWhatsThisMenu = new QMenu;
    QMenu* menu = TheWhatsThisMenu;
    QAction* item = menu->addAction(QObject::tr("What's This?"));
    // The topic is read when the item is chosen. The menu serves all speed buttons, so each one
    // stores its own help context in the property before the popup.
    QObject::connect(item, &QAction::triggered, menu, [menu] { ShowHelpTopic(menu->property("helpContext").toInt()); });
  }
  return TheWhatsThisMenu;
}

void TSpeedBtn::StopRepeat() {
  if (FRepeatTimer) FRepeatTimer->stop();
}

void TSpeedBtn::RepeatTick() {
  // The first tick comes after the 400 ms set on the press, the later ones at the repeat interval.
  // At 200 ms a button held for 700 ms clicks at 400 and 600, and once more on release if the
  // pointer is still inside.
  FRepeatTimer->setInterval(FRepeatInterval);
  // Moving the pointer off the held button pauses the repeat without stopping the timer; moving
  // back resumes it.
  if (FHeld && State() == bsDown) Click();
}

void TSpeedBtn::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::RightButton && TheWhatsThisMenu && FHelpContext != 0) {
    TheWhatsThisMenu->setProperty("helpContext", FHelpContext);
    // Without a help system the item shows, disabled.
    TheWhatsThisMenu->actions().front()->setEnabled(HelpAvailable());
    TheWhatsThisMenu->popup(event->globalPosition().toPoint());
    event->accept();
    return;
  }
  if (event->button() == Qt::LeftButton && FPopupMenu && isEnabled()) {
    // This latches only a button in a group, since SetDown forces group index 0 to up. The base
    // class does not see the press, so no click follows; ForceUp releases the button when the menu
    // hides.
    SetDown(true);
    SetMouseInside(false);
    QMenu* menu = FPopupMenu;
    // This runs on every press; UniqueConnection keeps the connections from piling up.
    connect(menu, &QMenu::aboutToHide, this, &TSpeedBtn::ForceUp, Qt::UniqueConnection);
    menu->popup(mapToGlobal(rect().bottomLeft()));
    event->accept();
    return;
  }
  TWin97Button::mousePressEvent(event);
  if (event->button() == Qt::LeftButton && FRepeatInterval > 0 && isEnabled()) {
    if (!FRepeatTimer) {
      FRepeatTimer = new QTimer(this);
      connect(FRepeatTimer, &QTimer::timeout, this, &TSpeedBtn::RepeatTick);
    }
    FHeld = true;
    FRepeatTimer->setInterval(400);
    FRepeatTimer->start();
  }
}

void TSpeedBtn::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    // The repeat ends before the base class reports the release, since that may run the click
    // handler.
    FHeld = false;
    StopRepeat();
  }
  TWin97Button::mouseReleaseEvent(event);
}

QFrame* TSpeedBtn::MakeBevel() {
  auto* bevel = new QFrame(parentWidget());
  bevel->setFrameShape(QFrame::VLine);
  bevel->setFrameShadow(QFrame::Sunken);
  bevel->setLineWidth(1);
  return bevel;
}

void TSpeedBtn::SetBevelOptions(int value) {
  FBevelOptions = value;
  if (!(value & bvoLeftBevel)) delete FLeftBevel.data();
  if (!(value & bvoRightBevel)) delete FRightBevel.data();
  // Creates the bevels that are wanted but do not exist yet and places those that stay.
  PlaceBevels();
}

void TSpeedBtn::PlaceBevels() {
  if (!parentWidget()) return;
  if ((FBevelOptions & bvoLeftBevel) && !FLeftBevel) FLeftBevel = MakeBevel();
  if ((FBevelOptions & bvoRightBevel) && !FRightBevel) FRightBevel = MakeBevel();
  int height = std::max(0, this->height() - 6);
  // The bevels stand in the parent's coordinates, just outside the button. For a button at x 23, y
  // 0 that is 100 x 20, the left one is at x 19 and the right one at 124, both from y 3 and 14
  // high.
  if (FLeftBevel) FLeftBevel->setGeometry(x() - 4, y() + 3, 2, height);
  if (FRightBevel) FRightBevel->setGeometry(x() + width() + 1, y() + 3, 2, height);
  // Visibility is asked relative to the parent, so bevels of a button in a still hidden window are
  // ready when that window shows.
  for (QFrame* bevel : {FLeftBevel.data(), FRightBevel.data()})
    if (bevel) bevel->setVisible(isVisibleTo(parentWidget()));
}

void TSpeedBtn::moveEvent(QMoveEvent* event) {
  TWin97Button::moveEvent(event);
  PlaceBevels();
}

void TSpeedBtn::resizeEvent(QResizeEvent* event) {
  TWin97Button::resizeEvent(event);
  PlaceBevels();
}

void TSpeedBtn::showEvent(QShowEvent* event) {
  TWin97Button::showEvent(event);
  PlaceBevels();
}

void TSpeedBtn::hideEvent(QHideEvent* event) {
  TWin97Button::hideEvent(event);
  PlaceBevels();
}
