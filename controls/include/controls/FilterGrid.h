// The filter grid: a filtered table shown one page at a time. The grid copies
// the records of the current page into its model (TFilterGridModel), keeps a
// bookmark of every shown record (the first and the last are FirstMark and
// LastMark) and pages by moving the table; it never reads more than a page.
// Above the rows a header of sort buttons sorts the table (a click sorts by
// that field alone, or removes every sort when it was the one sorted; a
// Shift-click on a sorted or filtered page adds the field to the sorts or
// takes it out). Rows that need attention are painted in AttentionColor with
// their flag images (TFilterGridDelegate). The grid's own vertical scroll bar
// spans the table's record count.
//
// Positions. The scroll bar runs from 0 to RecNum. ScrollPos is 0 while the
// page starts at the first record, RecNum while it ends at the last, else the
// record number of the last shown row; unknown positions (query mode, or a
// page loaded around a record the grid found by key) show RecNum / 2. The
// grid knows record numbers from its own moves (on the result list it asks
// the table, which knows them at no cost); it never counts the records before
// a position. A thumb release at p shows the page that ends with record p,
// reached by one positioned move of the table (SetRecNo), never by stepping.
//
// A record another user deleted: a page reload skips it. When the record a
// mark names is gone, the grid reloads its page from the same place before it
// moves on, so nothing shows a record that is no longer there.
//
// Selecting a row (click, keys, after loading) remembers its column-0 text
// (SelectedKey) and, with gridMoveTableOnSelect, moves the table to the row's
// record by its bookmark; a record being inserted or edited is posted first.
// A post that fails is reported through the message box (the dialog service),
// the record stays in its edit or insert state with every value, and the
// selection goes back to the row it came from.
#pragma once

#include "controls/FilterGridModel.h"
#include "data/FilterTable.h"

#include <QColor>
#include <QPixmap>
#include <QWidget>

#include <array>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QMenu;
class QScrollBar;
class QTableView;
class QToolButton;
class TFilterGridDelegate;
class TRegistryIni;

enum TFDBGridOption : unsigned {
  gridColLines = 1,
  gridRowLines = 2,
  gridFixedCol = 4,
  gridButtonsActive = 8,
  gridMoveTableOnSelect = 16,
  RowSelect = 32,
  GridUseMarker = 64,
};
using TFDBGridOptions = unsigned;

// The scroll bar's actions as GridScroll takes them.
enum TGridScrollCode {
  gsLineUp,
  gsLineDown,
  gsPageUp,
  gsPageDown,
  gsThumbPosition,   // the thumb was released at the position
  gsThumbTrack,      // the thumb is being dragged to the position
  gsTop,
  gsBottom,
};

class TFilterDBGrid : public QWidget {
  Q_OBJECT
 public:
  explicit TFilterDBGrid(QWidget* parent = nullptr);
  ~TFilterDBGrid() override;

  // ---- Binding and refreshing ----
  // The table shown (not owned). Setting it clears the bookmarks, selects
  // row 0 and, on an open table: EnsureScanned, the first record when it is
  // another table, and RefreshGrid when AutoRefresh is set and the grid is
  // visible.
  TFilterTable* Datasource() const { return FTable; }
  void SetDatasource(TFilterTable* table);
  // Reloads the page from FirstMark (the first page without one; the page
  // ending at the current record when FirstMark's record is gone).
  void RefreshGrid();
  // Unless BlockRefresh: SortOrFilter := sorts or conditions exist, and refresh.
  void SortFilterChanged();
  void UpdateHeader() { BuildHeaderButtons(); }
  // Frees the marks, empties the rows, hides the inner grid, rebuilds the header.
  void ClearGrid();
  void ClearBookmarks();
  void ClearHeaderButtons();
  bool SqueezeColumns() const { return FSqueezeColumns; }
  void SetSqueezeColumns(bool value);
  void ResetColumnWidths();

  // ---- Paging ----
  void First();
  void Last();
  void Next();        // one row down: only the new last row is read
  void Prior();       // one row up: only the new first row is read
  void NextPage();    // the next page begins with the last row of this one
  void PriorPage();   // the previous page ends with the first row of this one
  // Back to LastMark, the table moved by rows + pages * (rows per page - 1),
  // and the page loaded from there.
  void MoveBy(int pages, int rows);
  // Loads the page from the table's current record.
  void LoadPage();
  // The scroll bar's handler (also for tests and keys).
  void GridScroll(TGridScrollCode code, int position = 0);

  // ---- Rows and cells ----
  QString GetCellText(int column, int row) const;
  int GetColCount() const;
  int GetRowCount() const;   // rows shown
  int GetCol() const;
  int GetRow() const;
  void SetRow(int row);
  int RowFlags(int row) const;
  // Shows the page around the record whose column-0 text is the key (the
  // table stands on it) and selects it.
  void CenterOnRecord(const QString& key);
  // Selects the table's current record: on this page when it is there, else
  // the page around it. The key is the text of the table's IDFieldName field,
  // else of its first field, or of the second for a lookup table kept in a
  // shared table (TFilterTable::SharesLookupTable).
  void GotoCurrentRecord();
  int RowsPerPage() const;

  // ---- Sizing ----
  int GetGridWidth() const;
  // Header + rows x (row height + line), plus the horizontal scroll bar when
  // not every column shows; rows -1 means the rows shown.
  int GetGridHeight(int rows = -1) const;
  int RowHeight() const { return FRowHeight; }

  // ---- Header ----
  // For BeforeDisplay handlers: an image button before the column buttons.
  void AddImageButton(const QPixmap& image, const QString& fieldName);
  // The sort button of shown column i (null when there is none).
  QToolButton* HeaderButton(int column) const;
  // A press on header button i (what a mouse press does), and its click.
  void HeaderMouseDown(int column, Qt::MouseButton button, Qt::KeyboardModifiers modifiers);
  void HeaderClick(int column);

  // ---- Settings ----
  // "RowLines", "ColLines", "FixedCol" and "SizeColumns" in the section.
  // IniOpen reads them with the current state as defaults; every other
  // option (the marker among them) stays as it is; the squeeze setting is
  // taken without recomputing the widths.
  void IniSave(TRegistryIni& ini, const std::string& section) const;
  void IniOpen(const TRegistryIni& ini, const std::string& section);

  // ---- Properties ----
  TFDBGridOptions Options() const { return FOptions; }
  void SetOptions(TFDBGridOptions options);
  bool BlockRefresh() const { return FBlockRefresh; }
  void SetBlockRefresh(bool value) { FBlockRefresh = value; }
  bool AutoRefresh() const { return FAutoRefresh; }
  void SetAutoRefresh(bool value) { FAutoRefresh = value; }
  int FloatDigits() const { return FFloatDigits; }
  void SetFloatDigits(int value) { FFloatDigits = value; }
  int FloatPrecision() const { return FFloatPrecision; }
  void SetFloatPrecision(int value) { FFloatPrecision = value; }
  int MinimumHeaderHeight() const { return FMinimumHeaderHeight; }
  void SetMinimumHeaderHeight(int value);
  const QString& SortByString() const { return FSortByString; }
  void SetSortByString(const QString& value) { FSortByString = value; }
  const QString& HeaderButtonHint() const { return FHeaderButtonHint; }
  void SetHeaderButtonHint(const QString& value) { FHeaderButtonHint = value; }
  QColor AttentionColor() const;
  void SetAttentionColor(const QColor& color);
  const QPixmap& FilterImage() const { return FFilterImage; }
  void SetFilterImage(const QPixmap& image) { FFilterImage = image; }
  // Integer fields of the row flags; empty for none.
  std::string OverDueFieldName, FlagFieldName, DiscussFieldName, InactiveFieldName;
  // Column-0 images.
  void SetDiscussImage(const QPixmap& image);
  void SetClockImage(const QPixmap& image);
  void SetFlagImage(const QPixmap& image);
  void SetRecMarkImage(const QPixmap& image);
  void SetCheckImages(const std::vector<QPixmap>& images);
  bool GridVisible() const;
  // The menu of a right click on the rows and the empty client area (not owned).
  QMenu* PopupMenu() const { return FPopupMenu; }
  void SetPopupMenu(QMenu* menu) { FPopupMenu = menu; }
  // A label that shows page information ("  N records, R records per page").
  QLabel* StatusControl() const { return FStatusControl; }
  void SetStatusControl(QLabel* label) { FStatusControl = label; }

  // ---- State ----
  const std::optional<TFilterBookMarkRec>& FirstMark() const { return FFirstMark; }
  const std::optional<TFilterBookMarkRec>& LastMark() const { return FLastMark; }
  const QString& SelectedKey() const { return FSelectedKey; }
  int ScrollPos() const { return FScrollPos; }
  int ScrollBase() const { return FScrollBase; }
  // The record number of the first shown row; 0 when the grid does not know it.
  int TopRecNo() const { return FTopRecNo; }
  // The page ends with the table's last record.
  bool AtEnd() const { return FAtEnd; }
  TDateTime LoadTime() const { return FLoadTime; }
  bool LoadedSorted() const { return FLoadedSorted; }

  // ---- Parts ----
  QTableView* View() const { return FView; }
  // With gridFixedCol: column 0 drawn over the view's left edge, so it stays
  // while the other columns scroll sideways (null without the option).
  QTableView* FixedColumnView() const { return FFixedView; }
  TFilterGridModel* Model() const { return FModel; }
  TFilterGridDelegate* Delegate() const { return FDelegate; }
  QScrollBar* ScrollBar() const { return FScrollBar; }
  QWidget* HeaderPanel() const { return FHeader; }

  void setFocus();

 signals:
  void RowChanged();
  void Clicked();
  void DoubleClicked();
  void HeaderPressed(const QString& fieldName, Qt::MouseButton button, Qt::KeyboardModifiers modifiers);
  void BeforeDisplay();
  void BeforeScan();
  void AfterScan();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  struct TVisibleField {
    std::string Name;
    TFieldType DataType = ftUnknown;
  };
  void LayoutChildren();
  void ApplyOptions();
  void FontChanged();
  void Busy(bool on);
  bool TableOpen() const;
  bool QueryMode() const;
  // The record numbers the grid knows: the table's own on the result list.
  int KnownRecNo(int tracked) const;
  void CollectColumns();
  TFilterGridRow ReadRow(TDataSet& source);
  int ReadFlags() const;
  void ResolveFields(TDataSet& source);
  // Goes back to a mark; when its record is gone, reloads the page from the
  // same place and goes to the new mark instead. False when nothing is shown.
  bool ReturnToMark(bool last);
  // The table stands on the mark's record (and entry).
  bool OnMark(const TFilterBookMarkRec& mark);
  // Loads the page from the table's current record, whose number is given
  // (0 when unknown).
  void StartPageLoad();
  void LoadPageAt(int recNo);
  void LoadQueryPage();
  void FinishPage();
  void ShiftRow(bool up);
  void UpdateScroll();
  void ComputeColumnWidths();
  void BuildHeaderButtons();
  void PlaceHeaderButtons();
  void UpdateFixedColumn();
  void RowSelected();
  bool PostPending();
  void SelectKey(const QString& key);
  void SelectRowQuietly(int row);
  void ShowStatus(const QString& text);
  void ScrollBarAction(int action);
  void ThumbReleased();

  TFilterTable* FTable = nullptr;
  int FDestroyHandle = 0;
  int FCloseHandle = 0;
  TFDBGridOptions FOptions = gridColLines | gridRowLines | gridFixedCol | RowSelect;
  bool FBlockRefresh = false;
  bool FSqueezeColumns = false;
  bool FAutoRefresh = true;
  int FFloatDigits = 3;
  int FFloatPrecision = 1;
  int FMinimumHeaderHeight = 0;
  QString FSortByString;
  QString FHeaderButtonHint;
  QPixmap FFilterImage;
  QLabel* FStatusControl = nullptr;
  QMenu* FPopupMenu = nullptr;

  // The page.
  std::vector<TVisibleField> FFields;
  std::string FColumnSignature;
  bool FWidthsDirty = true;
  // The fields a row is read from, found once a page.
  struct TReadCache {
    const TDataSet* Source = nullptr;
    bool Valid = false;
    std::vector<const TField*> Columns;
    const TField* Discuss = nullptr;
    const TField* Overdue = nullptr;
    const TField* Flag = nullptr;
    const TField* Inactive = nullptr;
  } FReadCache;
  std::vector<TFilterBookMarkRec> FRowMarks;
  std::optional<TFilterBookMarkRec> FFirstMark, FLastMark;
  std::vector<int> FWidest;
  int FTopRecNo = 0;
  bool FAtStart = false;
  bool FAtEnd = false;
  int FRecNum = 0;
  int FScrollPos = 0;
  int FScrollBase = 0;
  QString FSelectedKey;
  int FSelectedRow = -1;
  TDateTime FLoadTime = 0;
  bool FLoadedSorted = false;
  bool FLoading = false;
  bool FResizing = false;
  bool FDestroying = false;
  bool FSelecting = false;
  int FLastRowsPerPage = 0;
  int FBusyCount = 0;
  int FRowHeight = 16;
  int FColumn0Width = 0;

  // The header.
  struct TImageButton {
    QToolButton* Button;
    QString FieldName;
  };
  std::vector<QToolButton*> FButtons;
  std::vector<TImageButton> FImageButtons;
  int FImageButtonWidth = 0;
  bool FShiftClick = false;

  QWidget* FHeader = nullptr;
  QWidget* FRightPanel = nullptr;
  QScrollBar* FScrollBar = nullptr;
  QWidget* FSpacer = nullptr;
  QWidget* FClient = nullptr;
  QTableView* FView = nullptr;
  QTableView* FFixedView = nullptr;
  TFilterGridModel* FModel = nullptr;
  TFilterGridDelegate* FDelegate = nullptr;
};

// The grid's record moves as the windows' tool buttons offer them, in their
// order: first, prior page, prior, next, next page, last.
struct TGridMove {
  const char* Caption;
  const char* Hint;
  void (TFilterDBGrid::*Move)();
};
extern const std::array<TGridMove, 6> GridMoves;

// A list that could not be read (a scan, a page, a move of the grid or the
// open of a window's list failed): told in words, "Cannot Read List", that
// the list may be incomplete and where to put its filter or sort right; the
// error's own words (an engine's, naming internal fields) go to the trace
// only.
void ShowListNotRead(const std::exception& error);

// The conditions a list's view left out when it was bound last
// (TFilterList::LeftOut: a stored value its field cannot test), told in one
// warning box, "Filter Condition Left Out": each line names the condition by
// its field's label and the value, then where to put it right. Nothing when
// none was left out. The windows call it once as a list opens.
void TellLeftOutConditions(const TFilterTable& view);
