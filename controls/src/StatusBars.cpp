// The status bars paint their parts themselves: a part is a rectangle whose
// right edge is the sum of the widths up to it (the last reaches the end of
// the bar), drawn with its bevel and aligned text, or handed to DrawPanel
// when owner-drawn. TVeskStatus keeps its standard parts in a fixed order
// (message, auxiliary parts, count, mode, grip) and gives the message part
// whatever width the others leave.
#include "controls/StatusBars.h"

#include "controls/AppHandlers.h"

#include <QApplication>
#include <QEventLoop>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QRegularExpression>
#include <QStyle>
#include <QTimer>
#include <QToolTip>
#include <qdrawutil.h>

#include <utility>

namespace {

// Each pass draws one ring and moves rect in by one pixel, so on return rect is the area left
// inside the bevel and the caller can draw straight into it. With width 2, a rect 20 pixels high
// comes back 16 high.
void DrawBevel(QPainter& painter, QRect& rect, TPanelBevel bevel, int width, const QPalette& palette) {
  if (bevel == pbNone || width <= 0) return;
  QColor topLeft = palette.color(bevel == pbRaised ? QPalette::Light : QPalette::Dark);
  QColor bottomRight = palette.color(bevel == pbRaised ? QPalette::Dark : QPalette::Light);
  for (int i = 0; i < width; ++i) {
    painter.setPen(topLeft);
    painter.drawLine(rect.left(), rect.top(), rect.right(), rect.top());
    painter.drawLine(rect.left(), rect.top(), rect.left(), rect.bottom());
    painter.setPen(bottomRight);
    painter.drawLine(rect.left(), rect.bottom(), rect.right(), rect.bottom());
    painter.drawLine(rect.right(), rect.top(), rect.right(), rect.bottom());
    rect.adjust(1, 1, -1, -1);
  }
}

}   // namespace

// ---- TFrame ----------------------------------------------------------------

TFrame::TFrame(QWidget* parent) : QFrame(parent) {
  // QFrame draws no frame of its own here. Borders, bevels and caption all come from paintEvent,
  // and ApplyMargins keeps child layouts clear of them.
  setFrameShape(QFrame::NoFrame);
  FFrameColor = palette().color(QPalette::Button);
  ApplyMargins();
}

// Must run after a change to a border or bevel, or laid-out children would overlap the painted
// edges. A bevel that is present counts as one FBevelWidth on each side: with both bevels at width
// 2 and a left border of 3, the left margin is 3 + 2 * 2 = 7.
void TFrame::ApplyMargins() {
  int bevels = ((FBevelOuter != pbNone) + (FBevelInner != pbNone)) * FBevelWidth;
  setContentsMargins(FBorders[0] + bevels, FBorders[1] + bevels, FBorders[2] + bevels, FBorders[3] + bevels);
  update();
}

void TFrame::SetLeftBorderWidth(int value) {
  FBorders[0] = std::max(0, value);
  ApplyMargins();
}
void TFrame::SetTopBorderWidth(int value) {
  FBorders[1] = std::max(0, value);
  ApplyMargins();
}
void TFrame::SetRightBorderWidth(int value) {
  FBorders[2] = std::max(0, value);
  ApplyMargins();
}
void TFrame::SetBottomBorderWidth(int value) {
  FBorders[3] = std::max(0, value);
  ApplyMargins();
}

void TFrame::SetFrameColor(const QColor& value) {
  FFrameColor = value;
  update();
}

void TFrame::SetDefaultDrawing(bool value) {
  FDefaultDrawing = value;
  update();
}

void TFrame::SetBevels(TPanelBevel outer, TPanelBevel inner, int width) {
  FBevelOuter = outer;
  FBevelInner = inner;
  // A negative width becomes 0, so the margins cannot drop below the borders and paintEvent cannot
  // grow its rectangle.
  FBevelWidth = std::max(0, width);
  ApplyMargins();
}

void TFrame::SetCaption(const QString& value) {
  // Setting the same caption again neither repaints nor calls the handler. FCaption is stored
  // before the handler runs, so the handler already reads the new text.
  if (value == FCaption) return;
  FCaption = value;
  update();
  if (FOnCaptionChange) RunGuarded(FOnCaptionChange);
}

void TFrame::SetCaptionAlignment(Qt::Alignment value) {
  FAlignment = value;
  update();
}

int TFrame::GetTextHeight() const {
  // The sample letters give an empty caption a real height, and put tall and descending letters
  // into the measurement whatever the caption contains.
  QString sample = FCaption.isEmpty() ? QStringLiteral("AyY") : QStringLiteral("AYy") + FCaption;
  return QFontMetrics(font()).boundingRect(sample).height();
}

int TFrame::GetBorderHeight() const {
  return ((FBevelOuter != pbNone) + (FBevelInner != pbNone)) * FBevelWidth + FBorders[1] + FBorders[3];
}

// Takes off the borders but not the bevels; paintEvent removes those as it draws them.
QRect TFrame::ClientRect() const { return rect().adjusted(FBorders[0], FBorders[1], -FBorders[2], -FBorders[3]); }

void TFrame::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // The whole widget gets the frame colour first. The inside is filled with the window colour
  // later, so the frame colour stays visible in the borders.
  painter.fillRect(rect(), FFrameColor);
  QRect client = ClientRect();
  // When the borders use up the whole widget there is nothing inside to draw, and FOnPaint is not
  // called either.
  if (client.isEmpty()) return;
  if (FDefaultDrawing) {
    // The panel's own look: shaded bevels from the style's palette.
    if (FBevelOuter != pbNone) {
      qDrawShadePanel(&painter, client, palette(), FBevelOuter == pbLowered, FBevelWidth);
      // qDrawShadePanel leaves the rectangle as it was, so it is shrunk by hand here. DrawBevel in
      // the other branch shrinks it itself.
      client.adjust(FBevelWidth, FBevelWidth, -FBevelWidth, -FBevelWidth);
    }
    if (FBevelInner != pbNone) {
      qDrawShadePanel(&painter, client, palette(), FBevelInner == pbLowered, FBevelWidth);
      client.adjust(FBevelWidth, FBevelWidth, -FBevelWidth, -FBevelWidth);
    }
    painter.fillRect(client, palette().color(QPalette::Window));
    style()->drawItemText(&painter, client, int(FAlignment | Qt::AlignVCenter), palette(), isEnabled(), FCaption);
  } else {
    DrawBevel(painter, client, FBevelOuter, FBevelWidth, palette());
    DrawBevel(painter, client, FBevelInner, FBevelWidth, palette());
    painter.fillRect(client, palette().color(QPalette::Window));
    if (!FCaption.isEmpty()) {
      // The cut to 255 characters comes before the tabs are widened to eight spaces, so the drawn
      // text can be longer than 255.
      QString caption = FCaption.left(255);
      caption.replace('\t', "        ");
      int lineHeight = QFontMetrics(font()).height();
      // A rectangle one line high is centred by hand, and the text is then drawn at its top. With
      // 30 pixels of height and a line of 14, it starts 8 pixels down.
      QRect textRect(client.left(), client.top() + (client.height() - lineHeight) / 2, client.width(), lineHeight);
      painter.setPen(palette().color(QPalette::WindowText));
      painter.drawText(textRect, int(FAlignment | Qt::AlignTop | Qt::TextSingleLine), caption);
    }
  }
  // The handler runs last and so draws over the finished frame and caption, with the pen and font
  // the drawing above left behind.
  if (FOnPaint) RunGuarded([&] { FOnPaint(painter); });
}

// ---- TSmartStatusBar ---------------------------------------------------------

TSmartStatusBar::TSmartStatusBar(QWidget* parent) : QStatusBar(parent) {
  setFixedHeight(19);
  setSizeGripEnabled(true);
  setAutoFillBackground(true);
}

TSmartStatusBar::~TSmartStatusBar() = default;

// The bar keeps ownership of the part. The pointer stays good while other parts are inserted or
// removed, since each part is allocated separately, and ends with RemovePanel or ClearPanels.
TSmartStatusPanel* TSmartStatusBar::Panel(int index) const {
  if (index < 0 || index >= PanelCount()) return nullptr;
  return FPanels[index].get();
}

// Gives -1 for null and for a part of another bar. UpdatePanel ignores -1, so the setters can pass
// the result on unchecked.
int TSmartStatusBar::IndexOf(const TSmartStatusPanel* panel) const {
  for (int i = 0; i < PanelCount(); ++i)
    if (FPanels[i].get() == panel) return i;
  return -1;
}

TSmartStatusPanel* TSmartStatusBar::AddPanel() { return InsertPanel(PanelCount()); }

TSmartStatusPanel* TSmartStatusBar::InsertPanel(int index) {
  // A full bar gives null, which callers have to expect. An index out of range is no error: it is
  // moved to the nearest end.
  if (PanelCount() >= MaxPanels) return nullptr;
  index = std::clamp(index, 0, PanelCount());
  auto it = FPanels.insert(FPanels.begin() + index, std::make_unique<TSmartStatusPanel>());
  // This runs before the caller has set the new part's width, so a caller that changes Width
  // directly has to arrange the bar again afterwards.
  UpdatePanels();
  return it->get();
}

void TSmartStatusBar::RemovePanel(TSmartStatusPanel* panel) {
  int index = IndexOf(panel);
  if (index < 0) return;
  // Erasing the entry frees the part, so the caller's pointer is dead from here on. It must be
  // dropped beforehand if anything reached from UpdatePanels still reads it.
  FPanels.erase(FPanels.begin() + index);
  UpdatePanels();
}

void TSmartStatusBar::ClearPanels() {
  FPanels.clear();
  UpdatePanels();
}

void TSmartStatusBar::SetPanelText(TSmartStatusPanel* panel, const QString& text) {
  if (!panel || panel->Text == text) return;
  panel->Text = text;
  UpdatePanel(IndexOf(panel));
}

void TSmartStatusBar::SetPanelWidth(TSmartStatusPanel* panel, int width) {
  if (!panel) return;
  panel->Width = std::max(0, width);
  // A width moves the left edge of the parts after it, so the whole bar is refreshed and not just
  // this part.
  UpdatePanels();
}

void TSmartStatusBar::SetPanelBevel(TSmartStatusPanel* panel, TPanelBevel bevel) {
  if (!panel) return;
  panel->Bevel = bevel;
  UpdatePanels();
}

void TSmartStatusBar::SetPanelAlignment(TSmartStatusPanel* panel, Qt::Alignment alignment) {
  if (!panel) return;
  panel->Alignment = alignment;
  UpdatePanel(IndexOf(panel));
}

void TSmartStatusBar::SetPanelStyle(TSmartStatusPanel* panel, TStatusPanelStyle style) {
  if (!panel) return;
  panel->Style = style;
  UpdatePanel(IndexOf(panel));
}

// With widths 300, 30 and 155, part 1 covers x 300 to 329; the -1 is there because QRect's corner
// points are inclusive. If the bar ends before the last part begins, std::max gives a rectangle of
// width 0, which paintEvent skips.
QRect TSmartStatusBar::PanelRect(int index) const {
  if (index < 0 || index >= PanelCount()) return {};
  int left = 0;
  for (int i = 0; i < index; ++i) left += FPanels[i]->Width;
  int right = index == PanelCount() - 1 ? width() : left + FPanels[index]->Width;
  return QRect(QPoint(left, 0), QPoint(std::max(left, right) - 1, height() - 1));
}

// The first part whose right edge lies beyond x is the hit, so a part of width 0 is passed over
// unless it is the last. Anything right of the summed widths belongs to the last part, matching
// how PanelRect stretches it.
int TSmartStatusBar::PanelAt(int x) const {
  if (FPanels.empty()) return -1;
  int right = 0;
  for (int i = 0; i < PanelCount(); ++i) {
    right += FPanels[i]->Width;
    if (x < right) return i;
  }
  return PanelCount() - 1;
}

void TSmartStatusBar::SetSimplePanel(bool value) {
  if (FSimplePanel == value) return;
  FSimplePanel = value;
  update();
}

void TSmartStatusBar::SetSimpleText(const QString& value) {
  FSimpleText = value;
  if (FSimplePanel) update();
}

void TSmartStatusBar::SetSizeGrip(bool value) {
  setSizeGripEnabled(value);
  // The grip's size depends on this setting in TVeskStatus, whose UpdatePanels arranges the widths
  // again before repainting.
  UpdatePanels();
}

void TSmartStatusBar::UpdatePanels() { update(); }

void TSmartStatusBar::UpdatePanel(int index) {
  if (index >= 0) update(PanelRect(index));
}

void TSmartStatusBar::DrawPanel(QPainter& painter, TSmartStatusPanel* panel, const QRect& rect) {
  if (FOnDrawPanel)
    RunGuarded([&] { FOnDrawPanel(this, panel, painter, rect); });
  else
    painter.fillRect(rect, palette().color(QPalette::Button));
}

void TSmartStatusBar::Resize() {
  if (FOnResize) RunGuarded(FOnResize);
}

void TSmartStatusBar::resizeEvent(QResizeEvent* event) {
  QStatusBar::resizeEvent(event);
  Resize();
  update();
}

// The base class's painting is not called, so parts, simple text and temporary messages all have
// to be drawn here.
void TSmartStatusBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), palette().color(QPalette::Button));
  painter.setFont(font());
  QString message = currentMessage();
  // Simple text, or a temporary message from QStatusBar, replaces the parts across the whole bar.
  // If both are present the simple text wins.
  if (FSimplePanel || !message.isEmpty()) {
    QRect area = rect().adjusted(4, 0, -4, 0);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(area, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, FSimplePanel ? FSimpleText : message);
    return;
  }
  for (int i = 0; i < PanelCount(); ++i) {
    TSmartStatusPanel* panel = FPanels[i].get();
    // Two pixels stay free above and to the right of a part, which separates its bevel from the
    // next one. A part at x 300 to 329 is drawn from 300 to 327.
    QRect area = PanelRect(i).adjusted(0, 2, -2, 0);
    if (area.width() <= 0) continue;
    DrawBevel(painter, area, panel->Bevel, 1, palette());
    if (panel->Style == psOwnerDraw) {
      // Clip, pen and brush set while an owner-drawn part is painted are undone afterwards, so
      // they cannot carry over into the next part.
      painter.save();
      painter.setClipRect(area);
      DrawPanel(painter, panel, area);
      painter.restore();
      continue;
    }
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(area.adjusted(2, 0, -2, 0), int(panel->Alignment | Qt::AlignVCenter | Qt::TextSingleLine),
                     panel->Text);
  }
}

// ---- TVeskStatus -------------------------------------------------------------

TStatusMode& StatusMode(int mode) {
  // The table exists once for the program and is handed out by reference, so a text or colour
  // changed by a caller shows in every bar that paints that mode afterwards.
  static std::array<TStatusMode, StatusModeCount> modes = {{
      {"View", QColor(0x00, 0xFF, 0xFF)},      // clAqua
      {"Edit", QColor(0xFF, 0xFF, 0x00)},      // clYellow
      {"New", QColor(0x00, 0x80, 0x00)},       // clGreen
      {"Working", QColor(0xFF, 0xFF, 0x00)},   // clYellow
      {"Refresh", QColor(0xFF, 0xFF, 0x00)},   // clYellow
  }};
  // A mode out of range gives the nearest entry and not an error: -1 gives "View".
  return modes[std::clamp(mode, 0, StatusModeCount - 1)];
}

TVeskStatus::TVeskStatus(QWidget* parent) : TSmartStatusBar(parent) {
  setObjectName("StatusPanel");
  setFixedHeight(20);
  QFont arial("Arial");
  arial.setPointSize(8);
  setFont(arial);
  // Without tracking, move events arrive only while a button is held, and mouseMoveEvent could not
  // follow the part under the mouse.
  setMouseTracking(true);
}

TVeskStatus::~TVeskStatus() {
  // The override cursor belongs to the application, so it would outlive a bar destroyed in the
  // middle of a progress run.
  if (FCursorSet) QApplication::restoreOverrideCursor();
}

// Creates the four parts on first use; the getters and most operations call it, so no explicit
// set-up is needed. FMessage being set marks the work as done.
void TVeskStatus::CreateStandardPanels() {
  if (FMessage) return;
  auto make = [this](int width, TPanelBevel bevel, Qt::Alignment alignment, TStatusPanelStyle style) {
    TSmartStatusPanel* panel = AddPanel();
    panel->Width = width;
    panel->Bevel = bevel;
    panel->Alignment = alignment;
    panel->Style = style;
    return panel;
  };
  FMessage = make(300, pbNone, Qt::AlignLeft, psText);
  FCount = make(155, pbLowered, Qt::AlignHCenter, psText);
  FModePanel = make(76, pbLowered, Qt::AlignHCenter, psOwnerDraw);
  FGrip = make(20, pbNone, Qt::AlignLeft, psText);
  // The AddPanel calls above also reach ArrangePanels, but it returns while FGrip is null. This is
  // the first call that takes effect, and it replaces the initial widths of the message and grip
  // parts.
  ArrangePanels();
}

TSmartStatusPanel* TVeskStatus::GetMessagePanel() {
  CreateStandardPanels();
  return FMessage;
}
TSmartStatusPanel* TVeskStatus::GetCountPanel() {
  CreateStandardPanels();
  return FCount;
}
TSmartStatusPanel* TVeskStatus::GetModePanel() {
  CreateStandardPanels();
  return FModePanel;
}
TSmartStatusPanel* TVeskStatus::GetGripPanel() {
  CreateStandardPanels();
  return FGrip;
}

TSmartStatusPanel* TVeskStatus::GetAuxPanel(int index) {
  CreateStandardPanels();
  // Null also comes back for a valid index whose part is not switched on in SetOptions.
  if (index < 0 || index > 3) return nullptr;
  return FAux[index];
}

// Bits 0 to 3 of value switch the four auxiliary parts. Parts that stay chosen are left alone,
// with their text and style.
void TVeskStatus::SetOptions(int value) {
  CreateStandardPanels();
  FOptions = value;
  for (int i = 0; i < 4; ++i) {
    bool chosen = value & (1 << i);
    if (chosen && !FAux[i]) {
      // New parts go in directly after the message, so a later one pushes an earlier one right: on
      // a fresh bar, value 3 gives message, part 1, part 0, count.
      TSmartStatusPanel* panel = InsertPanel(1);
      panel->Width = 30;
      panel->Bevel = pbLowered;
      panel->Alignment = Qt::AlignHCenter;
      FAux[i] = panel;
    } else if (!chosen && FAux[i]) {
      // Removing a part arranges the bar again, which reads FAux: forget the
      // part before it is freed.
      RemovePanel(std::exchange(FAux[i], nullptr));
    }
  }
  // InsertPanel arranged the bar before the new part had its width or its place in FAux, so the
  // message width has to be worked out once more.
  ArrangePanels();
}

void TVeskStatus::SetPanelImages(int index, const std::vector<QPixmap>& images) {
  TSmartStatusPanel* panel = GetAuxPanel(index);
  // A null panel can mean a bad index or a part that is switched off. Only the bad index is
  // refused; for a part that is off the images are still stored.
  if (index < 0 || index > 3) return;
  FAuxImages[index] = images;
  if (panel) SetPanelStyle(panel, psOwnerDraw);
}

// The position counts all parts of the bar from the left, not just the auxiliary ones: DrawPanel
// looks the flag up with IndexOf. Positions not yet set read as false.
void TVeskStatus::SetPanelImageVisible(int position, bool visible) {
  if (position < 0) return;
  if (position >= static_cast<int>(FImageVisible.size())) FImageVisible.resize(position + 1, false);
  FImageVisible[position] = visible;
  UpdatePanel(position);
}

bool TVeskStatus::GetPanelImageVisible(int position) const {
  return position >= 0 && position < static_cast<int>(FImageVisible.size()) && FImageVisible[position];
}

// Adds up everything but the message and grip parts. With count 155, mode 76 and two auxiliary
// parts of 30 the result is 291.
int TVeskStatus::GetFixedWidth() {
  CreateStandardPanels();
  int result = FCount->Width + FModePanel->Width;
  for (auto* aux : FAux)
    if (aux) result += aux->Width;
  return result;
}

void TVeskStatus::SetMode(int mode) {
  CreateStandardPanels();
  mode = std::clamp(mode, 0, StatusModeCount - 1);
  if (mode == FMode) return;
  FMode = mode;
  UpdatePanel(IndexOf(FModePanel));
}

void TVeskStatus::UpdatePanels() {
  ArrangePanels();
  TSmartStatusBar::UpdatePanels();
}

void TVeskStatus::Resize() {
  // The widths are settled before the base class runs the resize handler, so the handler sees the
  // new layout.
  ArrangePanels();
  TSmartStatusBar::Resize();
}

// Gives the message part what the others leave: a bar 600 wide with a grip of 18 and fixed parts
// of 231 leaves 351. Widths are written directly because SetPanelWidth would call UpdatePanels and
// come back here.
void TVeskStatus::ArrangePanels() {
  // FGrip is the last part to be created, so a null grip means the bar is still being built. Going
  // on would call CreateStandardPanels again through GetFixedWidth.
  if (FArranging || !FGrip) return;
  FArranging = true;
  // Follows the style's scroll bar size, up to 18 pixels: an extent of 14 gives 16, an extent of
  // 20 gives 18.
  int grip = std::min(style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this) + 2, 18);
  FGrip->Width = SizeGrip() ? grip : 0;
  FGrip->Bevel = pbNone;
  FMessage->Width = std::max(0, width() - FGrip->Width - GetFixedWidth());
  SetSimplePanel(FMenuMode);
  FArranging = false;
  update();
}

void TVeskStatus::DrawPanel(QPainter& painter, TSmartStatusPanel* panel, const QRect& rect) {
  if (panel == FModePanel) {
    const TStatusMode& mode = StatusMode(FMode);
    painter.fillRect(rect, mode.Color);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(rect, Qt::AlignCenter | Qt::TextSingleLine, mode.Text);
    painter.setPen(palette().color(QPalette::Light));
    painter.drawLine(rect.topRight(), rect.bottomRight());
    return;
  }
  for (int i = 0; i < 3; ++i) {
    if (panel != FAux[i]) continue;
    painter.fillRect(rect, palette().color(QPalette::Button));
    // The image needs both a stored pixmap and its visible flag; without them the part stays a
    // plain filled area.
    if (!FAuxImages[i].empty() && GetPanelImageVisible(IndexOf(panel)))
      painter.drawPixmap(rect.left() + 2, rect.top() + 1, FAuxImages[i][0]);
    return;
  }
  TSmartStatusBar::DrawPanel(painter, panel, rect);
}

int TVeskStatus::TextWidth(const QString& text) const { return QFontMetrics(font()).horizontalAdvance(text); }

void TVeskStatus::ShowMessageText(const QString& text) {
  // What the bar stands for outside a menu (a mail's state, a record count)
  // outlives the menu's hints and the mouse over the bar: it comes back
  // when the menu closes or the mouse leaves.
  if (!FMenuMode) FStandingMessage = text;
  if (FPartUnderMouse >= 0) {
    // A text meant for outside a menu is marked to be shown by leaveEvent. A menu hint that
    // arrives now is dropped, since it would be out of date by then.
    FStandingPending = FStandingPending || !FMenuMode;
    return;
  }
  if (!FMenuMode) FStandingPending = false;
  CreateStandardPanels();
  FLastMessage = text;
  if (FMenuMode) {
    SetSimpleText(text);
    SetSimplePanel(true);
    return;
  }
  QString shown = text;
  // Only the first line can be shown: "Saved\r\n3 records" becomes "Saved".
  int lineEnd = shown.indexOf(QRegularExpression("[\r\n]"));
  if (lineEnd >= 0) shown.truncate(lineEnd);
  bool progressShown = FProgressBar && FProgressBar->isVisible();
  bool fits;
  if (!shown.isEmpty()) {
    int textWidth = TextWidth(shown);
    if (progressShown) {
      // The progress bar sits 16 pixels behind the text, so a text 100 wide puts it at x 116.
      FProgressBar->move(textWidth + 16, FProgressBar->y());
      fits = textWidth + FProgressBar->width() + FProgressBar->x() + 12 < FMessage->Width;
    } else {
      // Ten pixels are kept spare: a text 290 wide does not fit a message part of 300, one of 289
      // does.
      fits = textWidth + 10 < FMessage->Width;
    }
  } else {
    fits = !(progressShown && FProgressBar->width() + 8 >= FMessage->Width);
  }
  if (fits) {
    SetPanelText(FMessage, shown);
    SetSimplePanel(false);
  } else {
    // A text too long for its part takes over the whole bar as simple text, hiding the other parts
    // until a shorter one arrives or the bar is arranged again.
    SetSimpleText(shown);
    SetSimplePanel(true);
  }
}

void TVeskStatus::SetSimpleMode(bool menuOpen) {
  // Worked out before FMenuMode changes, so the standing message returns when a menu really closes
  // and not on a repeated call with false.
  const bool closing = FMenuMode && !menuOpen;
  FMenuMode = menuOpen;
  SetSimplePanel(menuOpen);
  if (closing) ShowMessageText(FStandingMessage);
}

void TVeskStatus::StartProgress(const QString& text, int maximum) {
  CreateStandardPanels();
  // The first step reports 0 %, as the progress window's does.
  FLastPercent = -1;
  // Override cursors stack up. A second start without a stop must not push another, because
  // StopProgress takes off just one.
  if (!FCursorSet) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    FCursorSet = true;
  }
  if (!FProgressTimer) {
    FProgressTimer = new QTimer(this);
    FProgressTimer->setInterval(500);
    connect(FProgressTimer, &QTimer::timeout, this, &TVeskStatus::ProgressTick);
  }
  if (!FProgressBar) {
    FProgressBar = new QProgressBar(this);
    FProgressBar->hide();
    FProgressBar->setTextVisible(false);
    FProgressBar->resize(160, 14);
    // Centres the bar vertically, one pixel low: at a height of 20 the top is (20 - 14 + 1) / 2 +
    // 1 = 4.
    FProgressBar->move(0, (height() - 14 + 1) / 2 + 1);
  }
  // No maximum: the bar shows no steps (as the progress window counts none),
  // rather than counting against an earlier maximum.
  FProgressMax = maximum > 0 ? maximum : 0;
  if (maximum > 0) {
    FProgressBar->setRange(0, maximum);
    FProgressTimer->setInterval(500);
  }
  FProgressBar->setValue(FProgressBar->minimum());
  // The progress bar stays hidden until this timer fires, so work that ends within half a second
  // does not flash it up.
  FProgressTimer->start();
  FInProgress = true;
  FProgressText = text;
  ShowMessageText(text);
}

void TVeskStatus::ProgressTick() {
  // One tick per start is enough: it shows the bar and places the text again, now with the bar
  // taken into account.
  FProgressTimer->stop();
  if (!FInProgress) return;
  FProgressBar->show();
  ShowMessageText(FProgressText);
  // Lets the bar paint while the caller's work blocks the event loop. User input is held back so
  // that a click cannot start something in the middle of that work.
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void TVeskStatus::SetProgress(int position) {
  if (!FInProgress || FProgressMax <= 0) return;
  // Multiplied in 64 bits, since position * 100 overflows a 32-bit int from about 21.5 million on.
  int percent = static_cast<int>(static_cast<long long>(position) * 100 / FProgressMax);
  if (percent == FLastPercent) return;
  FLastPercent = percent;
  // Acts on whole multiples of five percent, to limit repaints and handler calls. Steps that jump
  // over a multiple are not made up for: with a maximum of 7 the percentages run 14, 28, 42, 57,
  // 71, 85, 100, and just the last two act.
  if (percent % 5 != 0) return;
  FProgressBar->setValue(position);
  try {
    if (FOnProgress) FOnProgress(this);
  } catch (...) {
    // The text is taken while the exception is still current. Progress then ends before the error
    // is reported, so the wait cursor is gone by that time.
    std::string message = CurrentExceptionText();
    StopProgress();
    HandleAppError(message);
    return;
  }
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

// Timer, progress bar and message part are checked one by one because this can be called before
// any of them exists.
void TVeskStatus::StopProgress() {
  FInProgress = false;
  if (FMessage) SetPanelText(FMessage, QString());
  if (FProgressBar) FProgressBar->hide();
  SetSimplePanel(false);
  if (FProgressTimer) FProgressTimer->stop();
  if (FCursorSet) {
    QApplication::restoreOverrideCursor();
    FCursorSet = false;
  }
}

void TVeskStatus::SetPanelHint(int position, const QString& text) {
  if (position < 0) return;
  while (PanelHints.size() <= position) PanelHints.append(QString());
  PanelHints[position] = text;
}

void TVeskStatus::mouseMoveEvent(QMouseEvent* event) {
  TSmartStatusBar::mouseMoveEvent(event);
  int part = PanelAt(event->position().toPoint().x());
  // Further moves within one part change nothing. While FPartUnderMouse is 0 or more,
  // ShowMessageText holds new texts back.
  if (part == FPartUnderMouse) return;
  FPartUnderMouse = part;
  if (!PanelHints.isEmpty()) setToolTip(part >= 0 && part < PanelHints.size() ? PanelHints[part] : QString());
}

void TVeskStatus::leaveEvent(QEvent* event) {
  TSmartStatusBar::leaveEvent(event);
  // Has to be reset before the call below, or ShowMessageText would put the text off again.
  FPartUnderMouse = -1;
  setToolTip(QString());
  if (FStandingPending && !FMenuMode) ShowMessageText(FStandingMessage);
}

bool TVeskStatus::event(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(event);
    if (toolTip().isEmpty()) {
      QToolTip::hideText();
    } else {
      // The hint appears at the bar's lower edge, three pixels right of the mouse, whatever height
      // the mouse is at.
      QPoint at(help->pos().x() + 3, height());
      QToolTip::showText(mapToGlobal(at), toolTip(), this);
    }
    return true;
  }
  return TSmartStatusBar::event(event);
}
