// The list-backed incremental-search combo: items (each a line of columns,
// separated by tabs when the line holds one, else by semicolons; the first
// column is shown and searched), optional values parallel to them, the
// chosen item and value, sorting (locale-aware, case ignored) and the
// multi-column drop-down list with an optional title row.
#pragma once

#include "controls/DBControls.h"
#include "controls/IncSearchCombo.h"

class TCustomIncListBoxCombo;

// The drop-down options of a list combo.
class TListBoxOptions : public TDropDownOptions {
 public:
  explicit TListBoxOptions(TCustomIncListBoxCombo* combo);

  // Columns of the list; 0 = as many as the widest item has.
  int ColCount() const { return FColCount; }
  void SetColCount(int value);
  // Widths in characters, separated like item columns; an empty entry is
  // measured. Raises EInvalidOperation ("Invalid integer value for a column
  // width.") for an entry that is not a non-negative integer; the previous
  // text stays.
  QString ColWidths() const { return FColWidths; }
  void SetColWidths(const QString& value);
  // Keeps Items (and Values alike) sorted.
  bool Sorted() const { return FSorted; }
  void SetSorted(bool value);
  // Column titles, separated like item columns.
  QString TitleText() const { return FTitleText; }
  void SetTitleText(const QString& value);

  // Measured by CalcColumnWidths: the column count and the pixel widths.
  int MeasuredColCount() const { return FMeasuredColCount; }
  const QList<int>& MeasuredWidths() const { return FMeasuredWidths; }

  void ApplyOptions() override;

 private:
  friend class TCustomIncListBoxCombo;
  TCustomIncListBoxCombo* FListCombo;
  int FColCount = 0;
  QString FColWidths;
  bool FSorted = false;
  QString FTitleText;
  int FMeasuredColCount = 1;
  QList<int> FMeasuredWidths;
};

// The drop-down of a list combo: one row per item (one empty row when there
// are none), a title row with Titles, a vertical scroll bar past MaxRows.
class TIncDropDownList : public TIncDropDown {
  Q_OBJECT
 public:
  explicit TIncDropDownList(TCustomIncListBoxCombo* combo);

  void UpdateRowCount() override;
  void UpdateColWidths() override;
  void UpdateSize() override;
  virtual void UpdateScrollBar();
  // Scrolls so the current row is centred in the shown rows.
  void CenterSelection();

 private:
  TCustomIncListBoxCombo* FListCombo;
};

using TNewItemEvent = std::function<void(TCustomIncListBoxCombo* combo)>;

class TCustomIncListBoxCombo : public TCustomIncCombo {
  Q_OBJECT
 public:
  explicit TCustomIncListBoxCombo(QWidget* parent = nullptr);
  ~TCustomIncListBoxCombo() override;

  const QStringList& Items() const { return FItems; }
  // Copies the list (sorted with Sorted) and calls ListChanged.
  void SetItems(const QStringList& items);
  void AddItem(const QString& item);
  const QStringList& Values() const { return FValues; }
  void SetValues(const QStringList& values);
  bool UseValues() const { return FUseValues; }
  void SetUseValues(bool value);

  // The chosen item (-1 = none).
  int ItemIndex() const { return FItemIndex; }
  // -1 clears the text and Value; a valid index shows the item's first
  // column (no search), sets Value and selects all. Indexes past the items
  // and the current index do nothing.
  void SetItemIndex(int index);
  QString Value() const { return FValue; }
  // With UseValues chooses the item of the value in Values, else the first
  // item whose first column equals it (case-sensitive), or none; Value then
  // holds the given value.
  void SetValue(const QString& value);
  // The best candidate of the last search (0 when nothing better).
  int BestIndex() const { return FBestIndex; }
  // The value of item index ("" past the values with UseValues).
  QString ItemValue(int index) const;
  QString ItemText(int index) const;

  TListBoxOptions* DropDownOptions() const { return FOptions; }
  TIncDropDown* GetDropDown() const override { return FList; }
  TDropDownOptions* GetDropDownOptions() const override { return FOptions; }
  bool HasDropDown() const override { return true; }
  TIncDropDownList* DropDownList() const { return FList; }

  // Run on exit when the text matches no item: the handler accepts by
  // returning; an error it raises refuses the text (the entry text returns).
  void SetOnNewItem(TNewItemEvent handler) { FOnNewItem = std::move(handler); }
  bool MarkChanges() const { return FMarkChanges; }
  void SetMarkChanges(bool value) { FMarkChanges = value; }

  void SortAll();
  void RevertText() override;
  void ChooseDropDownRow(int row) override;
  int GetMinDropDownWidth() const override;

  virtual void CalcColumnWidths();
  virtual void SortItems(int from, int to);
  // Called after Items, Values or UseValues are set.
  virtual void ListChanged() {}
  virtual void ItemsChange(bool itemsChanged);

 protected:
  void FindMatch(bool exact) override;
  void SaveOriginal() override;
  void ValueChanged() override;
  void UpdateSearch(bool entering) override;
  void NewItem() override;
  void CreateDropDown() override;
  void DestroyDropDown() override;
  void ShowDropDown(TDropDownState state) override;
  void HideDropDown() override;
  void DoExit() override;
  bool ListKey(QKeyEvent* event) override;
  // Moves the open list's current row to the chosen item (or the best
  // candidate) and redraws it.
  void SyncListRow();
  void MarkChanged();
  // Chooses the item (-1: none) even when it is the current one.
  void ApplyIndex(int index);

  QStringList FItems;
  QStringList FValues;
  bool FUseValues = false;
  int FItemIndex = -1;
  QString FValue;
  int FBestIndex = 0;
  QString FSavedValue;
  TListBoxOptions* FOptions;
  TIncDropDownList* FList = nullptr;
  TNewItemEvent FOnNewItem;
  bool FMarkChanges = true;
  bool FInItemsChange = false;
};

// The plain list combo with every setting.
class TIncCombo : public TCustomIncListBoxCombo {
  Q_OBJECT
 public:
  using TCustomIncListBoxCombo::TCustomIncListBoxCombo;
};

// The system's flat list combo: a 16-pixel button, read-only and disabled
// combos on a silver background, and the focus marker (CursorImage) shown
// left of the combo while it is entered. OnEnter and OnExit run after the
// marker is shown or hidden.
class TVeskIncCombo : public TIncCombo {
  Q_OBJECT
 public:
  explicit TVeskIncCombo(QWidget* parent = nullptr);

  QWidget* CursorImage() const { return FDecor.CursorImage(); }
  void SetCursorImage(QWidget* image) { FDecor.SetCursorImage(image); }
  void SetOnEnter(TNotifyEvent handler) { FOnEnter = std::move(handler); }
  void SetOnExit(TNotifyEvent handler) { FOnExit = std::move(handler); }

 protected:
  void DoEnter() override;
  void DoExit() override;

 private:
  TControlDecor FDecor;
  TNotifyEvent FOnEnter;
  TNotifyEvent FOnExit;
};
