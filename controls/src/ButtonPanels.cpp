// Tool bar layout: a running x from 4 walks the buttons from the scroll
// offset, each sized small (SmallHeight high, SmallWidth wide or as wide as
// the caption that a button without a glyph keeps) or large (35 high, as
// wide as its glyph and long caption need, at least 44), 6 pixels more
// beside a separator. A caption is never cut: widths are measured with the
// button's own font metrics.
// With ShiftButtons the first pass only plans each x; when the row is wider
// than the panel (or scrolled) the scroll buttons show at both ends and a
// button shows only when it ends left of the right scroll button.
#include "controls/ButtonPanels.h"

#include "controls/Buttons.h"
#include "controls/VeskForm.h"
#include "data/Globals.h"

#include <QCheckBox>
#include <QFontMetrics>
#include <QPushButton>
#include <QResizeEvent>
#include <QToolButton>

#include <algorithm>

namespace {

const char* const PlannedXProperty = "kestroPlannedX";

QFont CaptionFont(int pointSize) {
  QFont font("Arial");
  font.setPointSize(pointSize);
  font.setBold(false);
  font.setItalic(false);
  return font;
}

}   // namespace

// ---- TButtonPanel ------------------------------------------------------------

TButtonPanel::TButtonPanel(QWidget* parent) : QFrame(parent) {
  // This name makes the controls on the panel follow ToolBarHints instead of FieldHints in
  // ApplyHints.
  setObjectName("ToolPanel");
  setFrameShape(QFrame::NoFrame);
  // Fewer points at a higher resolution keep the pixel size close: 8 points at 96 dpi are about
  // 10.7 pixels, 7 points at 120 dpi about 11.7.
  FCaptionFontSize = logicalDpiX() >= 100 ? 7 : 8;
  SetOptions(TopBevel | BottomBevel);
}

TButtonPanel::~TButtonPanel() = default;

// Gives the button a provisional place only; the next ArrangeButtons sets the real one. The row is
// collected only while the list is empty, so a button added after that does not join it.
TSpeedBtn* TButtonPanel::AddToolButton(const char* name, const QString& caption, const QString& hint,
                                       std::function<void()> onClick) {
  auto* button = new TSpeedBtn(this);
  button->setObjectName(name);
  button->SetButtonCaption(caption);
  button->setText(caption);
  // The count includes the new button, hence the minus one. The lefts come out as 4, 50, 96 and so
  // on; they must differ and rise, because CollectButtons orders the row by them and takes one
  // control per left.
  const int index = int(findChildren<TSpeedBtn*>().size()) - 1;
  button->setGeometry(4 + 46 * index, 3, 44, 24);
  SetControlHint(button, hint);
  if (onClick) button->SetOnClick(std::move(onClick));
  return button;
}

int TButtonPanel::PanelHeight() const { return ButtonTop + (FLargeButtons ? 35 : SmallHeight) + ButtonBottomSpace; }

// Creates or deletes only the parts whose option changed, so repeating the same value leaves them
// alone. The scroll buttons exist exactly as long as ShiftButtons is set, which ArrangeButtons
// relies on when it uses them without a null test.
void TButtonPanel::SetOptions(int value) {
  FOptions = value;
  auto bevel = [this](QFrame*& line, bool wanted) {
    if (wanted && !line) {
      line = new QFrame(this);
      line->setFrameShape(QFrame::HLine);
      line->setFrameShadow(QFrame::Sunken);
    } else if (!wanted && line) {
      delete line;
      line = nullptr;
    }
  };
  bevel(FTopBevel, value & TopBevel);
  bevel(FBottomBevel, value & BottomBevel);
  bool shift = value & ShiftButtons;
  if (shift && !FLeftButton) {
    auto make = [this](int bevels) {
      auto* button = new TSpeedBtn(this);
      // Stays hidden until ArrangeButtons finds that the row does not fit or is scrolled.
      button->hide();
      button->resize(20, button->height());
      button->SetStyle(x97);
      button->SetRepeatInterval(100);
      button->SetBevelOptions(bevels);
      return button;
    };
    FLeftButton = make(bvoRightBevel);
    FRightButton = make(bvoLeftBevel);
    FLeftButton->setObjectName("ScrollLeft");
    FRightButton->setObjectName("ScrollRight");
    FLeftButton->SetOnClick([this] { ScrollLeftClick(); });
    FRightButton->SetOnClick([this] { ScrollRightClick(); });
  } else if (!shift && FLeftButton) {
    // The two scroll buttons are made and deleted as a pair, so testing the left one is enough.
    delete FLeftButton;
    delete FRightButton;
    FLeftButton = FRightButton = nullptr;
  }
  ArrangeButtons();
}

void TButtonPanel::SetBigButtonMenuItem(QAction* item) {
  // Cuts the link to the earlier item, which would otherwise go on switching the size; a null item
  // just detaches.
  if (FBigButtonMenuItem) disconnect(FBigButtonMenuItem, nullptr, this, nullptr);
  FBigButtonMenuItem = item;
  if (!item) return;
  item->setCheckable(true);
  item->setStatusTip(QString::fromStdString(ToolbarSizeHint));
  // The triggered signal comes from a user's choice or trigger(), not from setChecked, so setting
  // the check mark in code does not resize the buttons.
  connect(item, &QAction::triggered, this, &TButtonPanel::BigButtonMenuClick);
}

void TButtonPanel::BigButtonMenuClick() {
  // The checkable item has toggled its check mark already.
  if (FBigButtonMenuItem) SetLargeButtons(FBigButtonMenuItem->isChecked());
}

// Works only while the scroll buttons exist, so ShiftButtons must be set first. Image 0 goes to
// the left button, image 1 to the right; with a shorter list the other glyph stays as it is.
void TButtonPanel::SetShiftButtonImages(const std::vector<QPixmap>& images) {
  if (FLeftButton && images.size() > 0) FLeftButton->SetGlyph(images[0]);
  if (FRightButton && images.size() > 1) FRightButton->SetGlyph(images[1]);
}

void TButtonPanel::SetLargeButtons(bool on) {
  if (on == FLargeButtons) return;
  FLargeButtons = on;
  // Small buttons start again from the first one.
  if (!on) FScrollOffset = 0;
  ArrangeButtons();
}

void TButtonPanel::CollectButtons() {
  FButtons.clear();
  FCaptionWidths.clear();
  // The map sorts by left edge, which turns the provisional positions into the order of the row.
  std::map<int, QWidget*> byLeft;
  for (QWidget* child : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
    // The panel's own scroll buttons and bevel lines are children too, but not part of the row.
    if (child == FLeftButton || child == FRightButton || child == FTopBevel || child == FBottomBevel) continue;
    if (auto* frame = qobject_cast<QFrame*>(child);
        frame && (frame->frameShape() == QFrame::VLine || frame->frameShape() == QFrame::HLine))
      continue;                          // separators of the buttons
    byLeft.emplace(child->x(), child);   // a second control at the same left is not taken
  }
  QFont font = CaptionFont(FCaptionFontSize);
  for (auto& [left, control] : byLeft) {
    FButtons.emplace_back(control);
    if (auto* button = qobject_cast<TSpeedBtn*>(control)) {
      button->setFont(font);
      button->SetSpacing(-2);
      FCaptionWidths[button] = QFontMetrics(font).horizontalAdvance(button->ButtonCaption()) + 4;
    }
  }
}

// A control counts as shown while visible; one that is not a panel, tool
// button, push button or check box counts as hidden.
bool TButtonPanel::ControlShown(QWidget* control) const {
  // isVisibleTo ignores whether the panel itself is on the screen, so the answer also holds before
  // the window shows. It changes nothing; the cast only meets its non-const parameter.
  if (!control || !control->isVisibleTo(const_cast<TButtonPanel*>(this))) return false;
  return qobject_cast<QAbstractButton*>(control) || qobject_cast<QFrame*>(control) || qobject_cast<QCheckBox*>(control);
}

// Adds up the present widths, hidden controls included, so it fits the current size mode only
// after ArrangeButtons. Two buttons 44 wide, the second with a left bevel, give 4 + 44 + 6 + 44 +
// 8 = 106.
int TButtonPanel::RowWidth() const {
  int x = 4;
  bool first = true;
  for (const QPointer<QWidget>& control : FButtons) {
    if (!control) continue;
    if (auto* button = qobject_cast<TSpeedBtn*>(control.data())) {
      if ((button->BevelOptions() & bvoLeftBevel) && !first) x += 6;
      x += button->width();
      if (button->BevelOptions() & bvoRightBevel) x += 6;
    } else {
      x += control->width();
    }
    first = false;
  }
  return x + 8;
}

void TButtonPanel::ArrangeButtons() {
  // Moving, showing and fixing the height below can send resize and show events that call this
  // method again; the flag makes those inner calls return at once.
  if (FArranging) return;
  FArranging = true;
  if (FButtons.empty()) CollectButtons();
  const bool shift = FOptions & ShiftButtons;
  const int buttonHeight = FLargeButtons ? 35 : SmallHeight;
  const int panelHeight = PanelHeight();
  if (FTopBevel) FTopBevel->setGeometry(0, 0, width(), 2);
  if (FBottomBevel) FBottomBevel->setGeometry(0, panelHeight - 2, width(), 2);
  // The offset may reach the last control but not pass it, so scrolling cannot empty the row; an
  // empty row gives 0.
  FScrollOffset = std::clamp(FScrollOffset, 0, std::max(0, int(FButtons.size()) - 1));

  // A button's bevels are widgets of their own in panel coordinates, so they have to be shown,
  // hidden and moved along with it.
  auto showWithBevels = [](QWidget* control, bool shown) {
    control->setVisible(shown);
    if (auto* button = qobject_cast<TSpeedBtn*>(control)) {
      if (button->LeftBevel()) button->LeftBevel()->setVisible(shown);
      if (button->RightBevel()) button->RightBevel()->setVisible(shown);
    }
  };
  auto placeBevels = [](TSpeedBtn* button) {
    if (button->LeftBevel()) button->LeftBevel()->setGeometry(button->x() - 4, button->y(), 2, button->height());
    if (button->RightBevel())
      button->RightBevel()->setGeometry(button->x() + button->width() + 2, button->y(), 2, button->height());
  };

  for (int i = 0; i < FScrollOffset && i < int(FButtons.size()); ++i)
    if (FButtons[i]) showWithBevels(FButtons[i], false);

  int x = 4;
  bool first = true;
  for (int i = FScrollOffset; i < int(FButtons.size()); ++i) {
    QWidget* control = FButtons[i];
    if (!control) continue;
    if (auto* button = qobject_cast<TSpeedBtn*>(control)) {
      // The first button of the row has nothing to be separated from, so its left bevel takes no
      // space.
      if ((button->BevelOptions() & bvoLeftBevel) && !first) x += 6;
      int w = button->width(), h = button->height();
      if (FLargeButtons) {
        h = 35;
        if (!button->ButtonCaption().isEmpty()) button->SetCaption(button->ButtonCaption());
        // The stored width already holds 4 extra pixels: a caption 50 wide is stored as 54 and
        // counts as 58 here, which beats the minimum of 44 unless the content needs more.
        if (!button->WidthFixed())
          w = std::max({44, FCaptionWidths[button] + 4, button->ContentSize(button->Caption()).width()});
      } else if (FOptions & NoButtonSizing) {
        // the button's own size
      } else {
        h = SmallHeight;
        // A small button shows its glyph alone; one without a glyph keeps
        // its caption, or it would be an empty square.
        if (!button->ButtonCaption().isEmpty())
          button->SetCaption(button->Glyph().isNull() ? button->ButtonCaption() : QString());
        if (!button->WidthFixed()) w = std::max(SmallWidth, button->ContentSize(button->Caption()).width());
      }
      if (!shift) {
        button->setGeometry(x, ButtonTop, w, h);
        placeBevels(button);
        showWithBevels(button, true);
      } else {
        // Only the size is set now. The final left depends on whether the scroll buttons show,
        // which is known once the whole row has been added up.
        button->resize(w, h);
        FPlannedX[button] = x;
      }
      x += w;
      if (button->BevelOptions() & bvoRightBevel) x += 6;
    } else {
      if (!shift) {
        control->move(x, ButtonTop);
        control->show();
      } else {
        FPlannedX[control] = x;
      }
      x += control->width();
    }
    first = false;
  }

  if (shift) {
    int limit = width() - 4, offsetX = 0;
    // When scrolled, x covers only the controls from the offset on and may fit, yet the scroll
    // buttons must stay so the user can get back.
    if (x > width() || FScrollOffset > 0) {
      FRightButton->setGeometry(width() - FRightButton->width(), ButtonTop, FRightButton->width(), buttonHeight);
      FLeftButton->setGeometry(0, ButtonTop, FLeftButton->width(), buttonHeight);
      placeBevels(FRightButton);
      placeBevels(FLeftButton);
      showWithBevels(FRightButton, true);
      showWithBevels(FLeftButton, true);
      // In a panel 300 wide with scroll buttons 20 wide, the right one stands at 280 and the limit
      // is 274, while a control planned at 4 moves to 24. One that ends at 273 shows, one that
      // ends at 274 does not.
      limit = FRightButton->x() - 4 - 2;
      offsetX = FLeftButton->width();
    } else {
      showWithBevels(FRightButton, false);
      showWithBevels(FLeftButton, false);
    }
    bool firstShown = true;
    for (int i = FScrollOffset; i < int(FButtons.size()); ++i) {
      QWidget* control = FButtons[i];
      if (!control) continue;
      int left = offsetX + FPlannedX[control];
      if (auto* button = qobject_cast<TSpeedBtn*>(control)) {
        int top = ButtonTop, h = buttonHeight;
        if (button->HeightFixed()) {
          // A button of fixed height is centred in the panel instead of being stretched to the
          // row.
          h = button->height();
          top = (panelHeight - h) / 2;
        } else if (FOptions & NoButtonSizing) {
          h = button->height();
        }
        button->setGeometry(left, top, button->width(), h);
        placeBevels(button);
        bool shown = left + button->width() < limit;
        showWithBevels(button, shown);
        // The leftmost visible button needs no separator before it; its bevel was shown just
        // above, so it is hidden again here.
        if (shown && firstShown && button->LeftBevel()) button->LeftBevel()->hide();
        if (shown) firstShown = false;
      } else {
        control->move(left, (panelHeight - control->height()) / 2);
        bool shown = left + control->width() < limit;
        control->setVisible(shown);
        if (shown) firstShown = false;
      }
    }
    // Has to follow the loop, because it reads which controls are shown.
    UpdateScrollButtons();
  }
  // Within a resize event the height is left alone, since changing it would resize the panel again
  // from inside its own handler.
  if (!FInResize) setFixedHeight(panelHeight);
  FArranging = false;
}

void TButtonPanel::UpdateScrollButtons() {
  if (!FLeftButton || FButtons.empty()) return;
  // There is something to scroll to on a side only while the control at that end is hidden.
  FLeftButton->setEnabled(!ControlShown(FButtons.front()));
  FRightButton->setEnabled(!ControlShown(FButtons.back()));
}

void TButtonPanel::ScrollRightClick() {
  UpdateScrollButtons();
  if (FButtons.empty() || ControlShown(FButtons.back())) return;
  // One control per click; ArrangeButtons clamps the offset and refreshes both scroll buttons.
  ++FScrollOffset;
  ArrangeButtons();
}

void TButtonPanel::ScrollLeftClick() {
  UpdateScrollButtons();
  if (FButtons.empty() || ControlShown(FButtons.front())) return;
  --FScrollOffset;
  ArrangeButtons();
}

void TButtonPanel::resizeEvent(QResizeEvent* event) {
  QFrame::resizeEvent(event);
  if (FInResize) return;
  FInResize = true;
  // A new width starts the row from its first control again, since the old offset belonged to
  // another fit.
  FScrollOffset = 0;
  ArrangeButtons();
  FInResize = false;
}

void TButtonPanel::showEvent(QShowEvent* event) {
  QFrame::showEvent(event);
  // AddToolButton does not arrange, so buttons added since the constructor are laid out here at
  // the latest.
  ArrangeButtons();
}

// ---- TDlgButtonPanel -----------------------------------------------------------

TDlgButtonPanel::TDlgButtonPanel(QWidget* parent) : QFrame(parent) {
  setFrameShape(QFrame::NoFrame);
  setFixedHeight(PanelHeight);
}

void TDlgButtonPanel::SetButtonWidth(int value) {
  FButtonWidth = value;
  ArrangeButtons();
}

void TDlgButtonPanel::SetButtonsAlign(TButtonAlignment value) {
  FButtonsAlign = value;
  ArrangeButtons();
}

void TDlgButtonPanel::SetButtonSpacer(int value) {
  FButtonSpacer = value;
  ArrangeButtons();
}

void TDlgButtonPanel::ArrangeButtons() {
  if (FArranging) return;
  FArranging = true;
  QWidget* owner = window();
  // Painting of the whole window is held back while buttons move. The earlier state is kept so
  // that a caller who had switched updates off finds them still off.
  bool updates = owner->updatesEnabled();
  owner->setUpdatesEnabled(false);
  // Every push button of the panel takes part, in the order of its left
  // position; buttons at the same position (all of them at 0 before the
  // first layout) keep the order in which they were made, so none is left
  // unplaced under another. A button made after the first arrangement joins
  // the row after the ones placed already.
  std::vector<QPushButton*> fresh;
  for (auto* button : findChildren<QPushButton*>(QString(), Qt::FindDirectChildrenOnly))
    if (std::none_of(FButtons.begin(), FButtons.end(),
                     [button](const QPointer<QWidget>& known) { return known.data() == button; }))
      fresh.push_back(button);
  std::stable_sort(fresh.begin(), fresh.end(), [](QPushButton* a, QPushButton* b) { return a->x() < b->x(); });
  if (!fresh.empty()) {
    QFont font("Arial");
    font.setPointSize(8);
    for (QPushButton* button : fresh) {
      FButtons.emplace_back(button);
      button->setFont(font);
    }
  }
  std::vector<QPushButton*> shown;
  // Hidden buttons leave no gap. isHidden is asked rather than isVisible, because before the
  // window shows no button is visible yet.
  for (auto& control : FButtons)
    if (auto* button = qobject_cast<QPushButton*>(control.data()); button && !button->isHidden())
      shown.push_back(button);
  const int n = static_cast<int>(shown.size());
  const int w = FButtonWidth, s = FButtonSpacer;
  // Three buttons 75 wide with spacer 8 take 241 pixels; in a width of 400 the margin is 79 and
  // the centred lefts are 79, 162 and 245. With RightButtons the margin becomes 8 and the lefts
  // are 151, 234 and 317. A row wider than the panel gives a negative margin and sticks out at
  // both sides.
  int margin = (width() - n * w - (n - 1) * s) / 2;
  if (FButtonsAlign == RightButtons && margin > 9) margin = 8;
  QWidget* previous = nullptr;
  for (int k = 0; k < n; ++k) {
    QPushButton* button = shown[k];
    button->setFocusPolicy(Qt::StrongFocus);
    int left = FButtonsAlign == CenterButtons ? margin + (s + w) * k : width() - margin - w - (n - 1 - k) * (s + w);
    button->setGeometry(left, ButtonTop, w, ButtonHeight);
    // Chains the Tab key through the shown buttons from left to right, whatever order they were
    // made in.
    if (previous) QWidget::setTabOrder(previous, button);
    previous = button;
  }
  owner->setUpdatesEnabled(updates);
  FArranging = false;
}

void TDlgButtonPanel::resizeEvent(QResizeEvent* event) {
  QFrame::resizeEvent(event);
  ArrangeButtons();
}

void TDlgButtonPanel::showEvent(QShowEvent* event) {
  QFrame::showEvent(event);
  // Takes in buttons that were made, shown or hidden since the last arrangement.
  ArrangeButtons();
}
