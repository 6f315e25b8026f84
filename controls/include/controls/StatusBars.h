// Frames and status bars of every window.
//
// TFrame: a panel whose client area is inset by four border widths (its
// contents margins), painted in a frame colour; children laid out in it sit
// inside the inset.
// TSmartStatusBar: a QStatusBar (for QMainWindow) that paints its own parts:
// text parts with a bevel and an alignment, owner-drawn parts, and a simple
// text across the whole bar.
// TVeskStatus: the status bar of every data window ("StatusPanel"): a
// message part that also carries a progress bar, up to four auxiliary parts
// with an indicator image, the record-count part, the coloured mode part and
// the size grip, a tooltip per part and a simple-text mode for menu hints.
#pragma once

#include <QColor>
#include <QFrame>
#include <QPixmap>
#include <QStatusBar>
#include <QStringList>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QProgressBar;
class QTimer;

enum TPanelBevel { pbNone, pbLowered, pbRaised };

// ---- TFrame ----------------------------------------------------------------

class TFrame : public QFrame {
  Q_OBJECT
 public:
  explicit TFrame(QWidget* parent = nullptr);

  int TopBorderWidth() const { return FBorders[1]; }
  int BottomBorderWidth() const { return FBorders[3]; }
  int LeftBorderWidth() const { return FBorders[0]; }
  int RightBorderWidth() const { return FBorders[2]; }
  // Each stores the inset (negative values count as 0) and re-lays the
  // children out inside it.
  void SetTopBorderWidth(int value);
  void SetBottomBorderWidth(int value);
  void SetLeftBorderWidth(int value);
  void SetRightBorderWidth(int value);

  QColor FrameColor() const { return FFrameColor; }
  void SetFrameColor(const QColor& value);
  // True: the face inside the inset is painted as a plain panel; false: the
  // frame paints its bevels, border, face and caption itself.
  bool DefaultDrawing() const { return FDefaultDrawing; }
  void SetDefaultDrawing(bool value);

  // The panel's bevels (none by default) and their width; they lie inside
  // the inset and move the children in by their width.
  TPanelBevel BevelOuter() const { return FBevelOuter; }
  TPanelBevel BevelInner() const { return FBevelInner; }
  int BevelWidth() const { return FBevelWidth; }
  void SetBevels(TPanelBevel outer, TPanelBevel inner, int width);

  QString Caption() const { return FCaption; }
  // Sets the caption and fires OnCaptionChange when it changed.
  void SetCaption(const QString& value);
  Qt::Alignment CaptionAlignment() const { return FAlignment; }
  void SetCaptionAlignment(Qt::Alignment value);
  void SetOnCaptionChange(std::function<void()> handler) { FOnCaptionChange = std::move(handler); }
  void SetOnPaint(std::function<void(QPainter&)> handler) { FOnPaint = std::move(handler); }

  // Height of "AYy" + caption ("AyY" without a caption) in the frame's font.
  int GetTextHeight() const;
  // Bevels that are not none times the bevel width, plus top and bottom borders.
  int GetBorderHeight() const;
  // The client area: the widget's rectangle inset by the four borders.
  QRect ClientRect() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void ApplyMargins();

  std::array<int, 4> FBorders{10, 10, 10, 10};   // left, top, right, bottom
  QColor FFrameColor;
  bool FDefaultDrawing = true;
  TPanelBevel FBevelOuter = pbNone;
  TPanelBevel FBevelInner = pbNone;
  int FBevelWidth = 1;
  QString FCaption;
  Qt::Alignment FAlignment = Qt::AlignHCenter;
  std::function<void()> FOnCaptionChange;
  std::function<void(QPainter&)> FOnPaint;
};

// ---- TSmartStatusBar ---------------------------------------------------------

enum TStatusPanelStyle { psText, psOwnerDraw };

struct TSmartStatusPanel {
  QString Text;
  int Width = 50;
  TPanelBevel Bevel = pbLowered;
  Qt::Alignment Alignment = Qt::AlignLeft;
  TStatusPanelStyle Style = psText;
};

class TSmartStatusBar : public QStatusBar {
  Q_OBJECT
 public:
  explicit TSmartStatusBar(QWidget* parent = nullptr);
  ~TSmartStatusBar() override;

  // The parts, left to right. Pointers stay valid until the part is removed.
  int PanelCount() const { return static_cast<int>(FPanels.size()); }
  TSmartStatusPanel* Panel(int index) const;
  int IndexOf(const TSmartStatusPanel* panel) const;
  TSmartStatusPanel* AddPanel();
  TSmartStatusPanel* InsertPanel(int index);
  void RemovePanel(TSmartStatusPanel* panel);
  void ClearPanels();
  // At most 128 parts; the last reaches the right end.
  static constexpr int MaxPanels = 128;

  void SetPanelText(TSmartStatusPanel* panel, const QString& text);
  void SetPanelWidth(TSmartStatusPanel* panel, int width);
  void SetPanelBevel(TSmartStatusPanel* panel, TPanelBevel bevel);
  void SetPanelAlignment(TSmartStatusPanel* panel, Qt::Alignment alignment);
  void SetPanelStyle(TSmartStatusPanel* panel, TStatusPanelStyle style);

  // The rectangle of a part as painted (the last reaches the right end).
  QRect PanelRect(int index) const;
  // The part at x: adding part widths from the left; beyond every part the
  // last one; -1 without parts.
  int PanelAt(int x) const;

  bool SimplePanel() const { return FSimplePanel; }
  void SetSimplePanel(bool value);
  QString SimpleText() const { return FSimpleText; }
  void SetSimpleText(const QString& value);
  bool SizeGrip() const { return isSizeGripEnabled(); }
  void SetSizeGrip(bool value);

  // Repaints every part, or one.
  virtual void UpdatePanels();
  void UpdatePanel(int index);

  // OnDrawPanel paints owner-drawn parts; without it they are filled.
  using TDrawPanelEvent = std::function<void(TSmartStatusBar*, TSmartStatusPanel*, QPainter&, const QRect&)>;
  void SetOnDrawPanel(TDrawPanelEvent handler) { FOnDrawPanel = std::move(handler); }
  void SetOnResize(std::function<void()> handler) { FOnResize = std::move(handler); }

 protected:
  virtual void DrawPanel(QPainter& painter, TSmartStatusPanel* panel, const QRect& rect);
  virtual void Resize();
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  std::vector<std::unique_ptr<TSmartStatusPanel>> FPanels;
  bool FSimplePanel = false;
  QString FSimpleText;
  TDrawPanelEvent FOnDrawPanel;
  std::function<void()> FOnResize;
};

// ---- TVeskStatus -------------------------------------------------------------

enum TStatusFrameOption { ShowAuxPanel1 = 1, ShowAuxPanel2 = 2, ShowAuxPanel3 = 4, ShowAuxPanel4 = 8 };

// The modes of the mode part, shared by every bar of the program.
struct TStatusMode {
  QString Text;
  QColor Color;
};
inline constexpr int StatusModeCount = 5;
// 0 "View", 1 "Edit", 2 "New", 3 "Working", 4 "Refresh".
TStatusMode& StatusMode(int mode);

class TVeskStatus : public TSmartStatusBar {
  Q_OBJECT
 public:
  explicit TVeskStatus(QWidget* parent = nullptr);
  ~TVeskStatus() override;

  // The standard parts, created together on first need.
  TSmartStatusPanel* GetMessagePanel();
  TSmartStatusPanel* GetCountPanel();
  TSmartStatusPanel* GetModePanel();
  TSmartStatusPanel* GetGripPanel();
  // Auxiliary part 0 to 3, or nullptr.
  TSmartStatusPanel* GetAuxPanel(int index);

  // TStatusFrameOption bits: adds the chosen auxiliary parts (each new one
  // at position 1) and removes the others.
  int Options() const { return FOptions; }
  void SetOptions(int value);

  // An image list for auxiliary part 0 to 3; the part becomes owner-drawn.
  void SetPanelImages(int index, const std::vector<QPixmap>& images);
  void SetPanelImageVisible(int position, bool visible);
  bool GetPanelImageVisible(int position) const;

  // Width of the count, mode and auxiliary parts.
  int GetFixedWidth();
  // 0 to 4; repaints the mode part when the mode changes.
  int Mode() const { return FMode; }
  void SetMode(int mode);

  // Shows a message (see the cpp for when it takes the whole bar).
  void ShowMessageText(const QString& text);
  QString LastMessage() const { return FLastMessage; }
  // The last message shown outside a menu: shown again when a menu closes
  // (its hints never replace it for good) and when the mouse leaves a bar
  // that it reached while the mouse was over it.
  QString StandingMessage() const { return FStandingMessage; }
  // A menu opens (true) or closes: the bar shows or leaves its simple text.
  void SetSimpleMode(bool menuOpen);
  bool MenuMode() const { return FMenuMode; }
  // Re-arranges the parts: the grip, then the message part takes the rest.
  void UpdatePanels() override;

  // A progress display in the message part: the bar shows only when the
  // operation lasts beyond the first tick of its timer (500 ms); each step
  // that reaches a new multiple of 5 % moves the bar, fires OnProgress and
  // processes pending events without user input. An error raised by
  // OnProgress stops the progress and goes to the error handler.
  void StartProgress(const QString& text, int maximum);
  void SetProgress(int position);
  void StopProgress();
  bool InProgress() const { return FInProgress; }
  void SetOnProgress(std::function<void(TVeskStatus*)> handler) { FOnProgress = std::move(handler); }
  QProgressBar* ProgressBar() const { return FProgressBar; }
  QTimer* ProgressTimer() const { return FProgressTimer; }

  // One tooltip per part position; the list grows with empty entries.
  QStringList PanelHints;
  void SetPanelHint(int position, const QString& text);
  int PanelUnderMouse() const { return FPartUnderMouse; }

 protected:
  void DrawPanel(QPainter& painter, TSmartStatusPanel* panel, const QRect& rect) override;
  void Resize() override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  bool event(QEvent* event) override;

 private:
  void CreateStandardPanels();
  void ArrangePanels();
  void ProgressTick();
  int TextWidth(const QString& text) const;

  TSmartStatusPanel* FMessage = nullptr;
  TSmartStatusPanel* FCount = nullptr;
  TSmartStatusPanel* FModePanel = nullptr;
  TSmartStatusPanel* FGrip = nullptr;
  std::array<TSmartStatusPanel*, 4> FAux{};
  std::array<std::vector<QPixmap>, 4> FAuxImages;
  std::vector<bool> FImageVisible;
  int FOptions = 0;
  int FMode = 0;
  bool FMenuMode = false;
  int FPartUnderMouse = -1;
  QString FLastMessage;
  QString FStandingMessage;
  bool FStandingPending = false;   // reached while the mouse was over the bar
  QString FProgressText;
  QProgressBar* FProgressBar = nullptr;
  QTimer* FProgressTimer = nullptr;
  int FProgressMax = 100;
  int FLastPercent = -1;
  bool FInProgress = false;
  bool FCursorSet = false;
  bool FArranging = false;
  std::function<void(TVeskStatus*)> FOnProgress;
};
