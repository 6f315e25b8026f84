// The lookup field editors of the data windows. TKestroComboEdit is a
// data-aware combo whose items are the active values of one cached lookup
// table, loaded each time the combo is entered or drops its list and
// cleared when it is left; any text may be typed (the window's lookup
// validation judges it). While focused it shows a focus marker, an optional
// extra button inside its right edge, and an information button above its
// right end whenever the text is a known value (active or inactive).
// TKestroDBComboEdit adds the field-rule hint and the lookup state, and every
// live one is listed, in creation order, by LookupComboRegistry.
#pragma once

#include "controls/DBControls.h"
#include "controls/DBIncCombo.h"

#include <QPointer>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

class TVeskTableCache;

class TKestroComboEdit : public TDBIncCombo {
  Q_OBJECT
 public:
  explicit TKestroComboEdit(QWidget* parent = nullptr);

  TVeskTableCache* TableCache() const { return FTableCache; }
  // Setting a cache shows the combo button while focused; none hides it.
  void SetTableCache(TVeskTableCache* cache);
  QLabel* DisplayLabel() const { return FDecor.DisplayLabel(); }
  void SetDisplayLabel(QLabel* label) { FDecor.SetDisplayLabel(label); }
  // The field rules caption and mark the combo's own label, as an edit's.
  QLabel* ControlLabel() const override { return DisplayLabel(); }
  TKestroLabelAlignOptions AlignLabel() const { return FDecor.AlignLabel(); }
  void SetAlignLabel(TKestroLabelAlignOptions align) { FDecor.SetAlignLabel(align); }
  QWidget* CursorImage() const { return FDecor.CursorImage(); }
  void SetCursorImage(QWidget* image) { FDecor.SetCursorImage(image); }
  // Shown above the combo's right end while the text is a known value.
  QWidget* InfoButton() const { return FInfoButton; }
  void SetInfoButton(QWidget* button) { FInfoButton = button; }
  // Placed inside the combo's right edge while it has the focus.
  QWidget* ExtraButton() const { return FExtraButton; }
  void SetExtraButton(QWidget* button) { FExtraButton = button; }
  // The user's drop-down event, run after the items are loaded.
  void SetOnDropDownUser(TDropDownEvent handler) { FUserDropDown = std::move(handler); }

  // Fills the items with the cache's active values (the cache reloads when
  // another program changed them) and widens the drop-down to the widest
  // item plus the scroll bar and 8 pixels when the combo is narrower.
  void LoadItems();
  // Focused, items loaded, a text, and it is an item or an inactive value
  // (compared without regard to case).
  bool IsKnownValue() const;

 protected:
  void DoEnter() override;
  void DoExit() override;
  void resizeEvent(QResizeEvent* event) override;
  // The marker shows whenever the combo takes the focus while entered (it
  // went when the focus was set elsewhere in an inactive window).
  void focusInEvent(QFocusEvent* event) override;

 private:
  void PlaceInfoButton();
  void UpdateInfoButton();
  void PlaceExtraButton();

  TVeskTableCache* FTableCache = nullptr;
  TControlDecor FDecor;
  QPointer<QWidget> FInfoButton;
  QPointer<QWidget> FExtraButton;
  TDropDownEvent FUserDropDown;
  std::set<QString> FLowerItems;
  bool FItemsLoaded = false;
  bool FFocused = false;
  bool FInfoPlaced = false;
};

class TKestroDBComboEdit : public TKestroComboEdit {
  Q_OBJECT
 public:
  explicit TKestroDBComboEdit(QWidget* parent = nullptr);
  ~TKestroDBComboEdit() override;

  void SetFieldHint(const std::string& text) { FHint.SetFieldHint(*this, text); }
  std::string GetDefaultHint() const { return FHint.GetDefaultHint(*this); }
  const std::string& GetFieldHint() const { return FHint.GetFieldHint(); }
  void SetControlFieldHint(const std::string& text) override { SetFieldHint(text); }
  std::string ControlDefaultHint() const override { return GetDefaultHint(); }
  // The lookup check result the window's validation keeps here (0 valid,
  // 1 not found, 2 quick add, 3 set-up, 4 inactive, 5 made active).
  uint8_t LookupState() const { return FLookupState; }
  void SetLookupState(uint8_t state) { FLookupState = state; }

 private:
  TFieldRuleHint FHint;
  uint8_t FLookupState = 0;
};

// The live lookup combos of the process, in creation order (GUI thread only).
std::vector<TKestroDBComboEdit*> LookupComboRegistry();
int LookupComboCount();
