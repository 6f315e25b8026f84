// Lookup combos hold items only while focused: entering and each drop load
// the cache's active values (so another program's changes show at the next
// entry), leaving clears them, and the stored value still shows as free text.
// The information button is placed on the combo's parent when the combo is
// entered and follows every text change.
#include "controls/LookupCombo.h"

#include "data/StringList.h"
#include "data/VeskLookupCache.h"

#include <QFontMetrics>
#include <QStyle>

#include <algorithm>

namespace {

std::vector<QPointer<TKestroDBComboEdit>>& Registry() {
  static std::vector<QPointer<TKestroDBComboEdit>> registry;
  return registry;
}

}   // namespace

// --------------------------------------------------------- TKestroComboEdit

TKestroComboEdit::TKestroComboEdit(QWidget* parent) : TDBIncCombo(parent), FDecor(*this) {
  SetButtonWidth(16);
  DropDownOptions()->SetMaxRows(20);
  SetShowComboButton(scNever);
  SetStyle(csIncSearchEdit);   // free text: the window's validation judges it
  SetAutoSelect(false);
  SetCanBeBlank(true);
  FAcceptNewItem = true;
  SetOnDropDown([this](TCustomIncCombo* sender, TDropDownState state) {
    LoadItems();
    if (FUserDropDown) FUserDropDown(sender, state);
  });
  connect(this, &QLineEdit::textChanged, this, [this] { UpdateInfoButton(); });
}

void TKestroComboEdit::SetTableCache(TVeskTableCache* cache) {
  FTableCache = cache;
  SetShowComboButton(cache ? scFocused : scNever);
}

void TKestroComboEdit::LoadItems() {
  if (!FTableCache) return;
  FItemsLoaded = true;
  const QFontMetrics metrics(font());
  QStringList items;
  int widest = 0;
  TStringList values;
  FTableCache->GetValues(values, 0);   // readers of the cache never raise
  for (int i = 0; i < values.Count(); ++i) {
    const QString item = QString::fromStdString(values[i]);
    items << item;
    widest = std::max(widest, metrics.horizontalAdvance(item));
  }
  SetItems(items);
  FLowerItems.clear();
  for (const QString& item : Items()) FLowerItems.insert(item.toLower());
  const int needed = widest + style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this) + 8;
  if (width() < needed) DropDownOptions()->SetWidth(needed);
}

bool TKestroComboEdit::IsKnownValue() const {
  if (!FFocused || !FItemsLoaded || text().isEmpty()) return false;
  if (FLowerItems.count(text().toLower())) return true;
  return FTableCache && !FTableCache->FindValueText(text().toStdString(), 1).empty();
}

void TKestroComboEdit::DoEnter() {
  TDBIncCombo::DoEnter();
  FFocused = true;
  FDecor.ShowCursorImage();
  LoadItems();
  PlaceInfoButton();
  PlaceExtraButton();
}

void TKestroComboEdit::focusInEvent(QFocusEvent* event) {
  TDBIncCombo::focusInEvent(event);
  if (FFocused && hasFocus()) FDecor.ShowCursorImage();
}

void TKestroComboEdit::DoExit() {
  auto leave = [this] {
    FFocused = false;
    FInfoPlaced = false;
    if (FExtraButton) FExtraButton->hide();
    if (FInfoButton) FInfoButton->hide();
    FDecor.HideCursorImage();
    if (FTableCache) {
      FItemsLoaded = false;
      SetItems({});   // rebuilt from the cache at the next entry
      FLowerItems.clear();
    }
  };
  try {
    TDBIncCombo::DoExit();
  } catch (...) {
    leave();   // the focus comes back and enters again
    throw;
  }
  leave();
}

void TKestroComboEdit::resizeEvent(QResizeEvent* event) {
  TDBIncCombo::resizeEvent(event);
  if (FFocused) PlaceExtraButton();
}

// Above the combo's right end; right of the combo when that spot would cover
// the caption label's text.
void TKestroComboEdit::PlaceInfoButton() {
  QWidget* button = FInfoButton;
  QWidget* parent = parentWidget();
  if (!button || !parent) return;
  if (button->parentWidget() != parent) button->setParent(parent);
  int left = x() + width() - (button->width() / 3) * 2;
  if (QLabel* label = DisplayLabel())
    if (left < label->x() + QFontMetrics(label->font()).horizontalAdvance(label->text())) left = x() + width();
  button->move(left, y() - button->height() - 1);
  button->raise();
  FInfoPlaced = true;
  UpdateInfoButton();
}

void TKestroComboEdit::UpdateInfoButton() {
  if (FInfoPlaced && FInfoButton) FInfoButton->setVisible(IsKnownValue());
}

void TKestroComboEdit::PlaceExtraButton() {
  QWidget* button = FExtraButton;
  if (!button) return;
  if (button->parentWidget() != this) button->setParent(this);
  button->setFocusPolicy(Qt::NoFocus);
  const int buttonWidth = ShowsButton() ? ButtonWidth() : 0;
  const int extra = button->width();
  const int frame = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, this);
  button->setGeometry(width() - frame - buttonWidth - extra, frame, extra, height() - 2 * frame);
  setTextMargins(0, 0, buttonWidth + extra, 0);   // the text never runs under it
  button->show();
  button->raise();
}

// ------------------------------------------------------- TKestroDBComboEdit

TKestroDBComboEdit::TKestroDBComboEdit(QWidget* parent) : TKestroComboEdit(parent) { Registry().push_back(this); }

TKestroDBComboEdit::~TKestroDBComboEdit() {
  auto& registry = Registry();
  std::erase_if(registry, [this](const QPointer<TKestroDBComboEdit>& entry) { return !entry || entry == this; });
}

std::vector<TKestroDBComboEdit*> LookupComboRegistry() {
  std::vector<TKestroDBComboEdit*> live;
  for (const auto& entry : Registry())
    if (entry) live.push_back(entry);
  return live;
}

int LookupComboCount() { return int(LookupComboRegistry().size()); }
