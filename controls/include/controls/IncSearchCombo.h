// The base of the incremental-search combos: a one-line edit with a combo
// button inside its right text margin and a drop-down list that shows as a
// top-level window of its own but never takes the focus.
//
// TCustomIncCombo holds no items. It owns the key and character stages, the
// paste path (key, menu, middle click, drop; input-method commits run as
// typed characters), entry and exit, the button and the placement of the
// drop-down; descendants fill in the search (FindMatch) and the list.
//
// The drop-down (TIncDropDown) is a Qt::ToolTip window shown without
// activation and with Qt::NoFocus: the focus and every key stay in the edit,
// which moves the list's row. Losing the focus closes it, and while it shows
// an application event filter closes it on a press elsewhere and when the
// combo's window moves or is deactivated.
//
// Errors raised while showing the list, by a key, a click or on leaving the
// combo go to the application's error handler (AppHandlers.h).
#pragma once

#include <QLineEdit>
#include <QPointer>
#include <QStringList>
#include <QTableWidget>

#include <functional>
#include <stdexcept>

enum TComboStyle { csIncSearch, csIncSearchEdit };
enum TAutoDropDown { adNever, adFocused, adChanged };
enum TShowComboButton { scNever, scAlways, scFocused };
enum TDropDownAlignHorizontally { daLeft, daRight };
enum TDropDownAlignVertically { daTop, daBottom };
// Why the list opens: after a typed change, on entering the combo, from the
// combo button or an arrow or page key.
enum TDropDownState { ddChanged = 0, ddFocused = 1, ddButton = 2 };
enum TEditCharCase { ecNormal, ecUpperCase, ecLowerCase };

// A setting a control cannot take ("Invalid integer value for a column width.").
class EInvalidOperation : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TCustomIncCombo;
class TIncDropDown;

using TDropDownEvent = std::function<void(TCustomIncCombo* sender, TDropDownState state)>;
using TNotifyEvent = std::function<void(TCustomIncCombo* sender)>;

// Counts the leading characters that agree (compared upper-cased unless
// caseSensitive); true when that count is not 0 and equals the typed length,
// and with exact also the candidate's length.
bool MatchPrefix(const QString& typed, const QString& candidate, int& length, bool exact, bool caseSensitive);
// Column index of a line: separated by tabs when the line holds one, else by
// semicolons. False when there is no such column.
bool GetColumnText(const QString& text, int index, QString& column);
// Replaces column index of tab-separated text, appending tabs as needed.
void SetColumnText(QString& text, int index, const QString& column);
// Pasted or dropped text for a one-line edit: its first line, control
// characters dropped.
QString OneLineText(const QString& text);

// The appearance options of a combo's drop-down. Setters forward the value to
// the open drop-down.
class TDropDownOptions {
 public:
  explicit TDropDownOptions(TCustomIncCombo* combo) : FCombo(combo) {}
  virtual ~TDropDownOptions() = default;

  TDropDownAlignHorizontally AlignHorizontally() const { return FAlignHorizontally; }
  void SetAlignHorizontally(TDropDownAlignHorizontally value) { FAlignHorizontally = value; }
  TDropDownAlignVertically AlignVertically() const { return FAlignVertically; }
  void SetAlignVertically(TDropDownAlignVertically value) { FAlignVertically = value; }
  bool ColLines() const { return FColLines; }
  void SetColLines(bool value);
  bool RowLines() const { return FRowLines; }
  void SetRowLines(bool value);
  // Rows shown before the list scrolls (default 7).
  int MaxRows() const { return FMaxRows; }
  void SetMaxRows(int value);
  bool ThumbTracking() const { return FThumbTracking; }
  void SetThumbTracking(bool value);
  // A title row above the items.
  bool Titles() const { return FTitles; }
  void SetTitles(bool value);
  // 0: fit the columns, at least the combo's minimum drop-down width;
  // -1: the combo's width; other: that many pixels.
  int Width() const { return FWidth; }
  void SetWidth(int value);

  // Pushes every option to the drop-down (when it exists).
  virtual void ApplyOptions();

 protected:
  TCustomIncCombo* FCombo;
  TDropDownAlignHorizontally FAlignHorizontally = daLeft;
  TDropDownAlignVertically FAlignVertically = daBottom;
  bool FColLines = false;
  bool FRowLines = false;
  int FMaxRows = 7;
  bool FThumbTracking = true;
  bool FTitles = false;
  int FWidth = 0;
};

// The drop-down window of a combo: a top-level list that never takes the
// focus. Rows are chosen by the mouse through the combo.
class TIncDropDown : public QTableWidget {
  Q_OBJECT
 public:
  explicit TIncDropDown(TCustomIncCombo* combo);
  ~TIncDropDown() override;

  TCustomIncCombo* Combo() const { return FCombo; }

  // Widths in characters, separated like item columns; an empty entry keeps
  // the measured width. Raises EInvalidOperation for an entry that is not a
  // non-negative integer, leaving the widths as they were.
  virtual void SetColWidths(const QString& text);
  QString ColWidthsText() const { return FColWidthsText; }
  void SetTitleText(const QString& text);
  QString TitleText() const { return FTitleText; }

  virtual void UpdateRowCount() {}
  virtual void UpdateColWidths();
  virtual void UpdateSize();
  // Rows the list shows before it scrolls.
  int ShownRows() const;
  int DataRows() const;
  int RowHeight() const;
  // True when the vertical scroll bar shows (more rows than shown).
  bool ScrollBarShown() const;

  // Option values pushed by TDropDownOptions.
  void SetColLinesOption(bool value);
  void SetRowLinesOption(bool value);
  void SetMaxRowsOption(int value);
  void SetThumbTrackingOption(bool value);
  void SetTitlesOption(bool value);
  void SetWidthOption(int value);
  int MaxRowsOption() const { return FMaxRows; }
  bool TitlesOption() const { return FTitles; }
  // A focus rectangle across a data row (-1: none): the best candidate
  // while nothing is chosen.
  void DrawRowFocus(int row);
  int FocusRow() const { return FFocusRow; }

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void timerEvent(QTimerEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  // Chooses the data row at the given viewport point (a row outside is
  // clamped to the first or last).
  virtual void ChooseRowAt(const QPoint& pos);
  virtual void StartAutoScroll();

  TCustomIncCombo* FCombo;
  QString FColWidthsText;
  QString FTitleText;
  QList<int> FCharWidths;   // from ColWidths: characters, -1 = measured
  bool FColLines = false;
  bool FRowLines = false;
  int FMaxRows = 7;
  bool FThumbTracking = true;
  bool FTitles = false;
  int FWidth = 0;
  bool FPressed = false;
  int FScrollTimer = 0;
  QPoint FLastMouse;
  int FFocusRow = -1;
};

class TCustomIncCombo : public QLineEdit {
  Q_OBJECT
 public:
  explicit TCustomIncCombo(QWidget* parent = nullptr);
  ~TCustomIncCombo() override;

  TComboStyle Style() const { return FStyle; }
  void SetStyle(TComboStyle value) { FStyle = value; }
  TAutoDropDown AutoDropDown() const { return FAutoDropDown; }
  void SetAutoDropDown(TAutoDropDown value) { FAutoDropDown = value; }
  TShowComboButton ShowComboButton() const { return FShowComboButton; }
  void SetShowComboButton(TShowComboButton value);
  // An empty text is a valid choice.
  bool CanBeBlank() const { return FCanBeBlank; }
  void SetCanBeBlank(bool value) { FCanBeBlank = value; }
  // The combo's own read-only flag (the edit's stays off).
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool value);
  bool ShowDisabled() const { return FShowDisabled; }
  void SetShowDisabled(bool value);
  TEditCharCase CharCase() const { return FCharCase; }
  void SetCharCase(TEditCharCase value) { FCharCase = value; }
  // 0 = no limit. Typed characters past it are refused.
  int MaxLength() const { return FMaxLength; }
  void SetMaxLength(int value);
  bool AutoSelect() const { return FAutoSelect; }
  void SetAutoSelect(bool value) { FAutoSelect = value; }
  int ButtonWidth() const { return FButtonWidth; }
  void SetButtonWidth(int value);
  Qt::CursorShape ButtonCursor() const { return FButtonCursor; }
  void SetButtonCursor(Qt::CursorShape value) { FButtonCursor = value; }

  // Fired before a drop-down that is not yet visible shows.
  void SetOnDropDown(TDropDownEvent handler) { FOnDropDown = std::move(handler); }
  // Fired when a visible drop-down closes.
  void SetOnCloseUp(TNotifyEvent handler) { FOnCloseUp = std::move(handler); }
  // Fired by NotifyChange when the text differs from the last notified one.
  void SetOnChange(TNotifyEvent handler) { FOnChange = std::move(handler); }

  // Sets the text without running a search.
  void SetTextQuiet(const QString& text);
  bool ShowsButton() const;
  QRect ButtonRect() const;
  bool ButtonPressed() const { return FButtonPressed; }
  void SetButtonPressed(bool pressed);
  bool Matched() const { return FMatched; }
  void SetMatched(bool flag) { FMatched = flag; }
  // Whether a value was chosen since the combo was entered.
  bool ChangedSinceEntry() const { return FChangedSinceEntry; }
  QString EntryText() const { return FEntryText; }
  QString SearchText() const { return FSearchText; }
  QString CandidateText() const { return FCandidateText; }
  // Set while a grid paints the combo into a cell other than the focused
  // one: the display text is painted, the button does not look pressed.
  bool PaintingCopy() const { return FPaintingCopy; }
  void SetPaintingCopy(bool value) { FPaintingCopy = value; }
  // Rows the open drop-down shows (for the page keys); 0 while closed.
  int DropDownRows() const { return FDropDownRows; }

  // Opens the drop-down (creating it when needed); an error while showing
  // closes it (with OnCloseUp) and is passed on.
  virtual void DropDown(TDropDownState state);
  // Fires OnCloseUp and hides the drop-down, only when it is visible.
  virtual void CloseUp();
  // Restores the entry text, selected.
  virtual void RevertText();
  virtual TIncDropDown* GetDropDown() const { return nullptr; }
  virtual TDropDownOptions* GetDropDownOptions() const { return nullptr; }
  virtual bool HasDropDown() const { return GetDropDown() != nullptr; }
  bool DroppedDown() const;
  virtual bool CanModify() const { return !FReadOnly && isEnabled(); }
  virtual int GetMinDropDownWidth() const { return width(); }
  // Paste path: the text (first line, control characters dropped) replaces
  // the selection, or is inserted at position when it is not negative; in
  // csIncSearch a text that leads to no item is refused.
  void PasteText(const QString& text, int position = -1);
  // Called by the drop-down when a row is chosen by the mouse.
  virtual void ChooseDropDownRow(int row) { (void)row; }

 protected:
  // The search protocol, filled in by descendants.
  virtual void FindMatch(bool exact) { (void)exact; }
  virtual bool AutoComplete(int caretPos);
  virtual void SelectRange(int start, int finish);
  virtual void SaveOriginal();
  virtual void ProcessInput(int caretPos, int oldSelStart, bool restoreOnReject, const QString& oldText, int oldSelEnd);
  // The text painted while the combo is not focused (base: the edit text).
  virtual QString GetDisplayText(bool paintingCopy) const {
    (void)paintingCopy;
    return text();
  }
  virtual void ValueChanged() {}
  virtual void NotifyChange();
  virtual void UpdateSearch(bool entering);
  virtual void IncrementalSearch(bool entering);
  // Called on exit when the text matches no item.
  virtual void NewItem() {}
  virtual void CreateDropDown() = 0;
  virtual void DestroyDropDown() = 0;
  // Places and shows the drop-down.
  virtual void ShowDropDown(TDropDownState state);
  virtual void HideDropDown();
  virtual void StopTracking();
  virtual void TrackButton(const QPoint& pos);
  // Entering and leaving (run by the focus events; errors go to the handler).
  virtual void DoEnter();
  virtual void DoExit();
  // Keys after the base key stage (arrows, page keys); true when consumed.
  virtual bool ListKey(QKeyEvent* event) {
    (void)event;
    return false;
  }
  virtual void CutOrClear(bool cut);

  // Places the open drop-down next to the combo on the combo's screen.
  void PlaceDropDown(QWidget* list);
  QString ApplyCharCase(const QString& text) const;

  void keyPressEvent(QKeyEvent* event) override;
  void inputMethodEvent(QInputMethodEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  bool event(QEvent* event) override;

  // One key of the character stage.
  void CharStage(QChar ch, bool backspace);

  TComboStyle FStyle = csIncSearch;
  TAutoDropDown FAutoDropDown = adNever;
  TShowComboButton FShowComboButton = scAlways;
  bool FCanBeBlank = false;
  bool FReadOnly = false;
  bool FShowDisabled = false;
  TEditCharCase FCharCase = ecNormal;
  int FMaxLength = 0;
  bool FAutoSelect = true;
  int FButtonWidth;
  Qt::CursorShape FButtonCursor = Qt::ArrowCursor;
  TDropDownEvent FOnDropDown;
  TNotifyEvent FOnCloseUp;
  TNotifyEvent FOnChange;

  bool FButtonPressed = false;
  bool FTracking = false;
  QString FEntryText;
  QString FSearchText;
  QString FCandidateText;
  QString FLastNotified;
  QString FLastChanged;
  bool FMatched = true;
  // Set while typed or pasted changes are to run the search; cleared around
  // programmatic text changes.
  bool FSearch = true;
  bool FChangedSinceEntry = false;
  bool FAcceptNewItem = false;
  bool FPaintingCopy = false;
  int FDropDownRows = 0;
  QString FSavedToolTip;   // the tooltip, switched off while the list is open
  bool FFilterInstalled = false;
  bool FEntered = false;

 private:
  void TextChangedByEdit(const QString& text);
  void InstallCancelFilter(bool on);
};
