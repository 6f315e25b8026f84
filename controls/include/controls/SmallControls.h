// Small controls with behaviour of their own.
//
// TTitleFrame: a title bar whose caption is edited in place: a click shows a
// hidden edit box centred on the caption, each keystroke copies the text
// into the caption, Enter moves on to NextControl and Esc restores the text
// the edit began with; leaving the box ends the edit (OnChange, Changed).
// TIndexTabs: a column of alphabetic index buttons ("123" and letter groups)
// that divides the alphabet over as many buttons as fit, by a fixed table.
// TInfoGrid: a two-column grid of captions and values; a cell holding "-"
// draws a separator line.
// TVeskSavedlg: a save dialog whose typed file name takes the extension of
// the chosen file type.
#pragma once

#include "controls/StatusBars.h"

#include <QFileDialog>
#include <QPointer>
#include <QStringList>
#include <QTableWidget>

#include <array>
#include <functional>

class QLineEdit;

// ---- TTitleFrame ---------------------------------------------------------------

class TTitleFrame : public TFrame {
  Q_OBJECT
 public:
  explicit TTitleFrame(QWidget* parent = nullptr);
  ~TTitleFrame() override;

  // Stores the text and shows it; a change that does not come from the edit
  // box hides the box.
  void SetCaption(const QString& value);
  QWidget* NextControl() const { return FNextControl; }
  void SetNextControl(QWidget* control) { FNextControl = control; }
  bool Changed() const { return FChanged; }
  void SetChanged(bool value) { FChanged = value; }
  void SetOnChange(std::function<void()> handler) { FOnChange = std::move(handler); }

  // A click on the frame: ends a running edit, else starts one.
  void EditTitle();
  // Fires OnChange, hides the box, sets Changed (nothing when not editing).
  void EndEdit();
  // Puts the remembered caption back, then ends the edit.
  void CancelEdit();
  // Height of the caption text + 6.
  void UpdateHeight();
  QLineEdit* EditBox() const { return FEdit; }
  bool Editing() const { return FEditing; }

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void PlaceEditBox();

  QLineEdit* FEdit = nullptr;
  QPointer<QWidget> FNextControl;
  QString FSavedCaption;
  bool FChanged = false;
  bool FEditing = false;
  bool FFromEdit = false;
  std::function<void()> FOnChange;
};

// ---- TIndexTabs ------------------------------------------------------------------

class TIndexTabs : public QWidget {
  Q_OBJECT
 public:
  explicit TIndexTabs(QWidget* parent = nullptr);
  ~TIndexTabs() override;

  static constexpr int MaxButtons = 27;

  int ButtonGap() const { return FButtonGap; }
  void SetButtonGap(int value);   // held between 0 and 16
  int BorderWidth() const { return FBorderWidth; }
  void SetBorderWidth(int value);   // held between 0 and 16
  bool UpperCase() const { return FUpperCase; }
  void SetUpperCase(bool value);
  bool Flat() const { return FFlat; }
  void SetFlat(bool value);
  bool HotTrack() const { return FHotTrack; }
  void SetHotTrack(bool value) { FHotTrack = value; }
  QColor HotTrackColor() const { return FHotTrackColor; }
  void SetHotTrackColor(const QColor& value) { FHotTrackColor = value; }
  using TButtonClickEvent = std::function<void(TIndexTabs* sender, int index, const QString& caption)>;
  void SetOnButtonClick(TButtonClickEvent handler) { FOnButtonClick = std::move(handler); }

  // The letter groups for 1 to 26 letter buttons, in upper case.
  static QStringList LetterGroups(int letterButtons);
  // (client height + gap - 2 x border) / (gap + button height), held 2 to 27.
  static int FitButtons(int clientHeight, int buttonHeight, int gap, int border);
  // Text height of "w" + 4.
  int ButtonHeight() const;
  int ButtonCount() const;
  QRect ButtonRect(int index) const;
  // Button 0 "123"; a letter group written out, or "A-C" when it is wider
  // than the client width - 2 and longer than two letters.
  QString GetButtonCaption(int index, int letterButtons) const;
  QString ButtonCaption(int index) const { return GetButtonCaption(index, ButtonCount() - 1); }
  int PressedButton() const { return FPressed; }
  int HotButton() const { return FHot; }

  QSize sizeHint() const override { return {35, 100}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  int ButtonAt(const QPoint& point) const;

  int FButtonGap = 2;
  int FBorderWidth = 0;
  bool FUpperCase = false;
  bool FFlat = false;
  bool FHotTrack = false;
  QColor FHotTrackColor = Qt::blue;
  int FPressed = -1;
  int FHot = -1;
  bool FTracking = false;
  bool FPressedInside = false;
  TButtonClickEvent FOnButtonClick;
};

// ---- TInfoGrid ---------------------------------------------------------------------

class TInfoGrid : public QTableWidget {
  Q_OBJECT
 public:
  explicit TInfoGrid(QWidget* parent = nullptr);
  ~TInfoGrid() override;

  int MinCol1Width() const { return FMinCol1Width; }
  void SetMinCol1Width(int value) { FMinCol1Width = value; }
  // One empty row, no last line, widest 0, row height of "BX" + 4.
  void ClearLines();
  // The next row gets the caption and value; returns the caption's width + 22.
  int AddLine(const QString& caption, const QString& value);
  void AddBlankLine();
  // Column 0 the widest caption + 22 (at least MinCol1Width when above 0),
  // column 1 the rest; withHeight makes the grid as high as its rows.
  void SizeColumns(bool withHeight);
  int LastLine() const { return FLastLine; }
  int WidestCaption() const { return FWidest; }
  QString Cell(int row, int col) const;

 private:
  int FMinCol1Width = 0;
  int FLastLine = -1;
  int FWidest = 0;
};

// ---- TVeskSavedlg -----------------------------------------------------------------

// The file name with its extension replaced by the entry of the chosen filter
// (positions from 1; a position beyond the list removes the extension). An
// empty name stays empty.
QString FollowFilterExtension(const QString& fileName, const QStringList& extensions, int filterPosition);

class TVeskSavedlg : public QFileDialog {
  Q_OBJECT
 public:
  explicit TVeskSavedlg(QWidget* parent = nullptr);
  ~TVeskSavedlg() override;

  // One extension per filter entry, in the filter's order (".pkl").
  QStringList FileExtensions() const { return FFileExtensions; }
  void SetFileExtensions(const QStringList& value) { FFileExtensions = value; }
  // Rewrites the typed name for the chosen filter (shown, or a filter picked)
  // and makes its extension the one a name typed without any takes.
  void ApplyFilterExtension();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QStringList FFileExtensions;
};
