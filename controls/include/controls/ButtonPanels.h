// Panels that place their own buttons (no Qt layout).
//
// TButtonPanel, the tool bar of a data window: small buttons (the glyph
// alone; a button without one keeps its caption), or large buttons with
// their long caption, each as wide as its caption needs; separators beside
// them, and scroll buttons when the buttons do not fit (ShiftButtons). The
// buttons are the panel's children in the order of their left positions,
// collected once, at the first arrangement.
// TDlgButtonPanel, the row of dialog buttons at the bottom of a dialog:
// buttons of one width, centred or 8 pixels from the right edge.
#pragma once

#include <QFrame>
#include <QPixmap>
#include <QPointer>

#include <QAction>
#include <functional>
#include <map>
#include <vector>

class TSpeedBtn;

enum TButtonPanelOption { TopBevel = 1, BottomBevel = 2, NoButtonSizing = 4, ShiftButtons = 8 };

class TButtonPanel : public QFrame {
  Q_OBJECT
 public:
  explicit TButtonPanel(QWidget* parent = nullptr);
  ~TButtonPanel() override;

  int Options() const { return FOptions; }
  // Creates or removes the two bevels and, with ShiftButtons, the scroll buttons.
  void SetOptions(int value);
  int ButtonTop = 3;
  int ButtonBottomSpace = 3;
  int SmallHeight = 25;
  int SmallWidth = 25;

  // The checkable menu item that switches large buttons.
  QAction* BigButtonMenuItem() const { return FBigButtonMenuItem; }
  void SetBigButtonMenuItem(QAction* item);
  // Image 0: the left scroll button's glyph, image 1: the right one's.
  void SetShiftButtonImages(const std::vector<QPixmap>& images);

  bool LargeButtons() const { return FLargeButtons; }
  // Nothing when unchanged; switching off scrolls back to the first button.
  void SetLargeButtons(bool on);
  void BigButtonMenuClick();

  // A new tool button after the last one, with its caption, hint ("short|
  // long") and click handler (none: the caller sets one).
  TSpeedBtn* AddToolButton(const char* name, const QString& caption, const QString& hint,
                           std::function<void()> onClick = {});
  // Places the buttons from the scroll offset on (see the cpp).
  void ArrangeButtons();
  // The width the whole row of buttons takes as ArrangeButtons places them
  // (their gaps beside separators and room after the last): the panel shows
  // no scroll buttons at this width or more.
  int RowWidth() const;
  // The controls arranged, in the order of their left positions.
  void CollectButtons();
  const std::vector<QPointer<QWidget>>& Buttons() const { return FButtons; }
  int ScrollOffset() const { return FScrollOffset; }
  TSpeedBtn* LeftScrollButton() const { return FLeftButton; }
  TSpeedBtn* RightScrollButton() const { return FRightButton; }
  void ScrollLeftClick();
  void ScrollRightClick();
  int PanelHeight() const;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  bool ControlShown(QWidget* control) const;
  void UpdateScrollButtons();

  int FOptions = 0;
  QPointer<QAction> FBigButtonMenuItem;
  bool FLargeButtons = false;
  int FScrollOffset = 0;
  int FCaptionFontSize = 8;
  std::vector<QPointer<QWidget>> FButtons;
  std::map<QWidget*, int> FCaptionWidths;
  std::map<QWidget*, int> FPlannedX;
  TSpeedBtn* FLeftButton = nullptr;
  TSpeedBtn* FRightButton = nullptr;
  QFrame* FTopBevel = nullptr;
  QFrame* FBottomBevel = nullptr;
  bool FArranging = false;
  bool FInResize = false;
};

enum TButtonAlignment { CenterButtons, RightButtons };

class TDlgButtonPanel : public QFrame {
  Q_OBJECT
 public:
  explicit TDlgButtonPanel(QWidget* parent = nullptr);

  int ButtonWidth() const { return FButtonWidth; }
  void SetButtonWidth(int value);
  TButtonAlignment ButtonsAlign() const { return FButtonsAlign; }
  void SetButtonsAlign(TButtonAlignment value);
  int ButtonSpacer() const { return FButtonSpacer; }
  void SetButtonSpacer(int value);

  static constexpr int PanelHeight = 45;
  static constexpr int ButtonHeight = 29;
  static constexpr int ButtonTop = 8;

  // Places the visible push buttons in one row (see the cpp): every push
  // button of the panel, in the order of the left positions they had when
  // first arranged (buttons at one position in the order they were made).
  void ArrangeButtons();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  int FButtonWidth = 100;
  TButtonAlignment FButtonsAlign = RightButtons;
  int FButtonSpacer = 12;
  std::vector<QPointer<QWidget>> FButtons;
  bool FArranging = false;
};
