/*
 * Shows a sorted or filtered table one page at a time, under its own header buttons and beside its
 * own scroll bar. A move positions the table's cursor; the page load then reads the rows into
 * FModel and one bookmark per row into FRowMarks, whose ends, FFirstMark and FLastMark, are where
 * the next move starts. FinishPage rebuilds header, scroll position and selection. In query mode
 * LoadQueryPage reads the rows by id, otherwise LoadPageAt walks the cursor. Record numbers start
 * at 1, with 0 for unknown. FLoading and FSelecting keep selection signals from moving the table
 * meanwhile.
 */
#include "controls/FilterGrid.h"

#include "controls/FilterGridDelegate.h"
#include "data/MsgBox.h"
#include "data/VeskTrace.h"
#include "data/Shutdown.h"
#include "platform/QtText.h"
#include "platform/RegistryIni.h"

#include <QApplication>
#include <QEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOption>
#include <QTableView>
#include <QTimer>
#include <QToolButton>
#include <QWheelEvent>

#include <algorithm>
#include <limits>

namespace {

bool SameFieldName(const std::string& a, const std::string& b) {
  // The sizes are compared first because std::equal reads as many characters from b as a has. The
  // casts are needed since tolower is undefined for negative char values.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Runs a user's command on the list; an error is reported, never thrown into
// Qt, in words that name no engine's detail (ShowListNotRead).
template <typename TWork>
void Guarded(TWork work) {
  try {
    work();
  } catch (const std::exception& error) {
    ShowListNotRead(error);
  }
}

// The header button's picture: the filter image of a filtered field, then
// an arrow up for a rising sort or down for a falling one.
QIcon HeaderIcon(const QWidget& button, const QPixmap& filterImage, int arrow) {
  if (filterImage.isNull() && arrow == 0) return QIcon();
  // With a font height of 14 the arrow is max(9, 14 / 2 + 3) = 10 pixels square. Beside a filter
  // image 12 wide, the picture is 12 + 10 + 2 = 24 wide, the 2 being the gap between them.
  const int side = std::max(9, button.fontMetrics().height() / 2 + 3);
  const int height = std::max(filterImage.isNull() ? 0 : filterImage.height(), side);
  const int width = (filterImage.isNull() ? 0 : filterImage.width()) + (arrow != 0 ? side + 2 : 0);
  QPixmap picture(width, height);
  picture.fill(Qt::transparent);
  QPainter painter(&picture);
  int x = 0;
  if (arrow != 0) {
    QStyleOption option;
    option.initFrom(&button);
    option.rect = QRect(0, (height - side) / 2, side, side);
    button.style()->drawPrimitive(arrow > 0 ? QStyle::PE_IndicatorArrowUp : QStyle::PE_IndicatorArrowDown, &option,
                                  &painter, &button);
    x = side + 2;
  }
  // Right to left: the arrow is drawn first, so it stands next to the label.
  if (!filterImage.isNull()) painter.drawPixmap(x, (height - filterImage.height()) / 2, filterImage);
  return QIcon(picture);
}

}   // namespace

TFilterDBGrid::TFilterDBGrid(QWidget* parent) : QWidget(parent) {
  QFont gridFont(QStringLiteral("Arial"));
  gridFont.setPointSize(8);
  setFont(gridFont);

  FHeader = new QWidget(this);
  FHeader->setObjectName(QStringLiteral("HeaderPanel"));
  FHeader->setAutoFillBackground(true);
  FHeader->setBackgroundRole(QPalette::Button);

  FRightPanel = new QWidget(this);
  FScrollBar = new QScrollBar(Qt::Vertical, FRightPanel);
  FScrollBar->setObjectName(QStringLiteral("GridScrollBar"));
  // Without tracking the value doesn't follow the thumb while it is dragged. sliderMoved still
  // reports the drag, which only updates the status text; the page is read on release.
  FScrollBar->setTracking(false);
  FSpacer = new QWidget(FRightPanel);
  FSpacer->setAutoFillBackground(true);
  FSpacer->setBackgroundRole(QPalette::Button);
  FSpacer->hide();

  FClient = new QWidget(this);
  FClient->setAutoFillBackground(true);
  FClient->setBackgroundRole(QPalette::Base);
  FView = new QTableView(FClient);
  FView->setObjectName(QStringLiteral("Grid"));
  FModel = new TFilterGridModel(this);
  FDelegate = new TFilterGridDelegate(this);
  FView->setModel(FModel);
  FView->setItemDelegate(FDelegate);
  // The buttons in FHeader take the place of the view's own header, so both built-in headers are
  // hidden.
  FView->verticalHeader()->hide();
  FView->horizontalHeader()->hide();
  FView->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  // Lets the row height follow FRowHeight exactly; the style's own minimum could otherwise make
  // rows taller than RowsPerPage reckons.
  FView->verticalHeader()->setMinimumSectionSize(1);
  // The view holds just one page of rows, so its own vertical bar would say nothing about the
  // table. FScrollBar stands for all records.
  FView->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  FView->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  FView->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  FView->setFrameShape(QFrame::NoFrame);
  FView->setSelectionMode(QAbstractItemView::SingleSelection);
  FView->setEditTriggers(QAbstractItemView::NoEditTriggers);
  FView->setWordWrap(false);
  FView->setTabKeyNavigation(false);
  FView->setCornerButtonEnabled(false);
  FView->hide();
  FView->installEventFilter(this);
  // Focusing the grid focuses its rows, where the keys are handled.
  setFocusProxy(FView);
  // Key presses arrive at the view but wheel events at its viewport, so eventFilter has to watch
  // both.
  FView->viewport()->installEventFilter(this);

  // setModel gives the view its selection model, so this connection has to come after it.
  // FSelecting and FLoading mark changes made by the grid itself, which must not move the table.
  connect(FView->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this](const QModelIndex& current, const QModelIndex&) {
            if (FSelecting || FLoading || !current.isValid()) return;
            Guarded([this] { RowSelected(); });
          });
  connect(FView, &QTableView::clicked, this, [this] { emit Clicked(); });
  // FClient gets the menu too because the view is hidden when there are no rows. The cast gives
  // both list entries the same type, which the loop needs.
  for (QWidget* area : {static_cast<QWidget*>(FView), FClient}) {
    area->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(area, &QWidget::customContextMenuRequested, this, [this, area](const QPoint& at) {
      if (FPopupMenu) FPopupMenu->popup(area->mapToGlobal(at));
    });
  }
  connect(FView, &QTableView::doubleClicked, this, [this] { emit DoubleClicked(); });
  connect(FView->horizontalScrollBar(), &QScrollBar::valueChanged, this, [this] { PlaceHeaderButtons(); });
  connect(FScrollBar, &QScrollBar::actionTriggered, this, [this](int action) { ScrollBarAction(action); });
  connect(FScrollBar, &QScrollBar::sliderReleased, this, [this] { ThumbReleased(); });
  connect(FScrollBar, &QScrollBar::sliderMoved, this, [this](int position) { GridScroll(gsThumbTrack, position); });

  resize(200, 200);
  // FontChanged sets FRowHeight, which ApplyOptions and RowsPerPage build on, so it has to run
  // before the layout.
  FontChanged();
  ApplyOptions();
  LayoutChildren();
}

TFilterDBGrid::~TFilterDBGrid() {
  // Set before the table is let go, so that SetDatasource skips ClearGrid, which would emit
  // BeforeDisplay from a grid being destroyed. The loop at the end undoes any Busy(true) still
  // open, or the wait cursor would stay.
  FDestroying = true;
  // The bookmarks are plain values; nothing of the table needs freeing.
  SetDatasource(nullptr);
  while (FBusyCount > 0) Busy(false);
}

// ---------------------------------------------------------------------------
// Layout, font and options

void TFilterDBGrid::LayoutChildren() {
  const int headerHeight = std::max(QFontMetrics(font()).height() + 5, FMinimumHeaderHeight);
  const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
  const int clientWidth = std::max(0, width() - bar);
  const int bodyHeight = std::max(0, height() - headerHeight);
  FHeader->setGeometry(0, 0, width(), headerHeight);
  FRightPanel->setGeometry(clientWidth, headerHeight, bar, bodyHeight);
  int columnsWidth = 0;
  for (int i = 0; i < FModel->columnCount(); ++i) columnsWidth += FView->columnWidth(i);
  // Columns wider than the client bring a horizontal bar. With a body 180 high and a bar 16 thick,
  // FScrollBar shrinks to 164 and the spacer fills the corner below it. The view's geometry is set
  // before UpdateFixedColumn, which copies the viewport's rectangle, and the header buttons come
  // last because they depend on both.
  const bool horizontal = FModel->columnCount() > 0 && columnsWidth > clientWidth;
  FScrollBar->setGeometry(0, 0, bar, std::max(0, bodyHeight - (horizontal ? bar : 0)));
  FSpacer->setGeometry(0, bodyHeight - bar, bar, bar);
  FSpacer->setVisible(horizontal);
  FClient->setGeometry(0, headerHeight, clientWidth, bodyHeight);
  FView->setGeometry(0, 0, clientWidth, bodyHeight);
  UpdateFixedColumn();
  PlaceHeaderButtons();
}

// Keeps the first column in place by laying a second view, showing only column 0, over the main
// one. It is made on first need and afterwards only hidden. With a single column there is nothing
// to scroll past it, so it isn't used.
void TFilterDBGrid::UpdateFixedColumn() {
  const bool wanted = (FOptions & gridFixedCol) && FModel->columnCount() > 1;
  if (!wanted) {
    if (FFixedView) FFixedView->hide();
    return;
  }
  if (!FFixedView) {
    FFixedView = new QTableView(FView);
    FFixedView->setObjectName(QStringLiteral("FixedColumn"));
    FFixedView->setModel(FModel);
    // Sharing the selection model keeps the highlight the same in both views, and a click in
    // either reaches RowSelected through the one connection made in the constructor.
    FFixedView->setSelectionModel(FView->selectionModel());
    FFixedView->setItemDelegate(FDelegate);
    FFixedView->verticalHeader()->hide();
    FFixedView->horizontalHeader()->hide();
    FFixedView->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    FFixedView->verticalHeader()->setMinimumSectionSize(1);
    FFixedView->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    FFixedView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    FFixedView->setFrameShape(QFrame::NoFrame);
    // Keys are handled on FView, so the overlay must not take the focus away from it.
    FFixedView->setFocusPolicy(Qt::NoFocus);
    FFixedView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    FFixedView->setSelectionMode(QAbstractItemView::SingleSelection);
    FFixedView->setWordWrap(false);
    FFixedView->viewport()->installEventFilter(this);
    connect(FFixedView, &QTableView::clicked, this, [this] { emit Clicked(); });
    connect(FFixedView, &QTableView::doubleClicked, this, [this] { emit DoubleClicked(); });
  }
  // Copied on each call, as font, lines, row height and column width may have changed since the
  // last one. A difference in row height would put the two views' rows out of line.
  FFixedView->setFont(FView->font());
  FFixedView->setShowGrid(FView->showGrid());
  FFixedView->setSelectionBehavior(FView->selectionBehavior());
  FFixedView->verticalHeader()->setDefaultSectionSize(FView->verticalHeader()->defaultSectionSize());
  for (int c = 1; c < FModel->columnCount(); ++c) FFixedView->setColumnHidden(c, true);
  FFixedView->setColumnHidden(0, false);
  FFixedView->setColumnWidth(0, FView->columnWidth(0));
  const QRect area = FView->viewport()->geometry();
  FFixedView->setGeometry(area.x(), area.y(), FView->columnWidth(0) + (FView->showGrid() ? 1 : 0), area.height());
  FFixedView->show();
  FFixedView->raise();
}

// Only marks the widths as stale; StartPageLoad works them out again. A font height of 14 gives
// FRowHeight 17, and ApplyOptions adds 1 when row lines are on.
void TFilterDBGrid::FontChanged() {
  FWidthsDirty = true;
  FRowHeight = QFontMetrics(font()).height() + 3;
  FView->setFont(font());
  FHeader->setFont(font());
  ApplyOptions();
}

void TFilterDBGrid::ApplyOptions() {
  // Qt's grid lines are all or nothing, so either option turns them on, and the delegate is told
  // separately whether column lines are wanted.
  const bool lines = FOptions & (gridRowLines | gridColLines);
  FView->setShowGrid(lines);
  FView->verticalHeader()->setDefaultSectionSize(FRowHeight + ((FOptions & gridRowLines) ? 1 : 0));
  FView->setSelectionBehavior((FOptions & RowSelect) ? QAbstractItemView::SelectRows : QAbstractItemView::SelectItems);
  FDelegate->UseMarker = FOptions & GridUseMarker;
  FDelegate->ColLines = FOptions & gridColLines;
  UpdateFixedColumn();
  for (auto* button : FButtons) button->setEnabled(FOptions & gridButtonsActive);
  FView->viewport()->update();
}

void TFilterDBGrid::SetOptions(TFDBGridOptions options) {
  FOptions = options;
  ApplyOptions();
}

void TFilterDBGrid::SetMinimumHeaderHeight(int value) {
  FMinimumHeaderHeight = value;
  LayoutChildren();
}

QColor TFilterDBGrid::AttentionColor() const { return FDelegate->AttentionColor; }
void TFilterDBGrid::SetAttentionColor(const QColor& color) {
  FDelegate->AttentionColor = color;
  FView->viewport()->update();
}
void TFilterDBGrid::SetDiscussImage(const QPixmap& image) { FDelegate->DiscussImage = image; }
void TFilterDBGrid::SetClockImage(const QPixmap& image) { FDelegate->ClockImage = image; }
void TFilterDBGrid::SetFlagImage(const QPixmap& image) { FDelegate->FlagImage = image; }
void TFilterDBGrid::SetRecMarkImage(const QPixmap& image) { FDelegate->RecMarkImage = image; }
void TFilterDBGrid::SetCheckImages(const std::vector<QPixmap>& images) { FDelegate->CheckImages = images; }

// isHidden tells whether the grid itself hid the view. isVisible would also be false while a
// parent window is not shown.
bool TFilterDBGrid::GridVisible() const { return !FView->isHidden(); }

void TFilterDBGrid::setFocus() {
  if (FView->isVisible() && FView->isEnabled())
    FView->setFocus();
  else
    QWidget::setFocus();
}

void TFilterDBGrid::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  LayoutChildren();
  // A page is read again only when one has been loaded and the number of rows that fit has
  // changed; a few pixels more or less cost no reading. FResizing stops a layout change during the
  // refresh from starting another.
  if (FDestroying || FLoading || FResizing || FBlockRefresh || !TableOpen() || !FFirstMark) return;
  if (RowsPerPage() == FLastRowsPerPage) return;
  FResizing = true;
  Guarded([this] { RefreshGrid(); });
  FResizing = false;
}

// A grid bound while hidden shows its first page when it shows.
void TFilterDBGrid::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (FAutoRefresh && TableOpen() && !FFirstMark && !FLoading) Guarded([this] { RefreshGrid(); });
}

void TFilterDBGrid::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // The constructor sets the font before FView is made, so the pointer is tested before
  // FontChanged uses it.
  if (event->type() == QEvent::FontChange && FView) {
    FontChanged();
    LayoutChildren();
  }
}

// Calls nest: only the first Busy(true) sets the wait cursor and only the matching last
// Busy(false) restores it. A surplus Busy(false) is ignored.
void TFilterDBGrid::Busy(bool on) {
  if (on) {
    if (FBusyCount++ == 0) QApplication::setOverrideCursor(Qt::WaitCursor);
  } else if (FBusyCount > 0 && --FBusyCount == 0) {
    QApplication::restoreOverrideCursor();
  }
}

// For a height of 200, a header of 19, FRowHeight 17 and row lines, (200 - 19 - 2) / 18 gives 9
// rows. The result is at least 1, so the distance perPage - 1 used for paging can't be negative.
int TFilterDBGrid::RowsPerPage() const {
  const int headerHeight = FHeader->height();
  int clientHeight = height() - headerHeight;
  if (FSpacer->isVisibleTo(FRightPanel)) clientHeight -= FView->horizontalScrollBar()->sizeHint().height();
  const int line = (FOptions & gridRowLines) ? 1 : 0;
  return std::max(1, (clientHeight - 2) / (FRowHeight + line));
}

int TFilterDBGrid::GetGridWidth() const {
  int width = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
  const int line = (FOptions & gridColLines) ? 1 : 0;
  for (int i = 0; i < FModel->columnCount(); ++i) width += FView->columnWidth(i) + line;
  return width;
}

// The counterpart of RowsPerPage: a header of 19 and 9 rows of 18 give 19 + 162 + 2 = 183, and a
// grid of that height holds 9 rows again. A negative count means the rows now shown.
int TFilterDBGrid::GetGridHeight(int rows) const {
  if (rows < 0) rows = FModel->rowCount();
  const int line = (FOptions & gridRowLines) ? 1 : 0;
  int height = FHeader->height() + rows * (FRowHeight + line) + 2;
  if (FSpacer->isVisibleTo(FRightPanel)) height += FView->horizontalScrollBar()->sizeHint().height();
  return height;
}

// ---------------------------------------------------------------------------
// Binding

bool TFilterDBGrid::TableOpen() const { return FTable && FTable->Active(); }

bool TFilterDBGrid::QueryMode() const { return FTable && FTable->NavigatesQuery(); }

void TFilterDBGrid::SetDatasource(TFilterTable* table) {
  const bool other = table != FTable;
  ClearBookmarks();
  FScrollBase = 0;
  FSelectedRow = 0;
  FSelectedKey.clear();
  // The handlers come off the old table before FTable changes; left there, they would clear this
  // grid when a table it no longer shows is closed or destroyed.
  if (FTable && FDestroyHandle) {
    FTable->OnDestroy.Remove(FDestroyHandle);
    FTable->BeforeClose.Remove(FCloseHandle);
  }
  // Zero means that no handlers are attached, so a later call has nothing to remove.
  FDestroyHandle = FCloseHandle = 0;
  FReadCache.Valid = false;
  FColumnSignature.clear();
  FTable = table;
  if (FTable) {
    FDestroyHandle = FTable->OnDestroy.Add([this](TDataSet&) {
      // The table goes first: the grid forgets it.
      FTable = nullptr;
      FDestroyHandle = FCloseHandle = 0;
      FReadCache.Valid = false;
      ClearGrid();
    });
    // Its fields are made anew at the next opening.
    FCloseHandle = FTable->BeforeClose.Add([this](TDataSet&) {
      FReadCache.Valid = false;
      FColumnSignature.clear();
    });
  }
  if (!TableOpen()) {
    if (!FDestroying) ClearGrid();
    return;
  }
  // Only a different table is sent to its first record; binding the same one again keeps its
  // cursor.
  Guarded([&] {
    FTable->EnsureScanned();
    if (other) FTable->First();
  });
  FLoadedSorted = false;
  // A grid that is still hidden reads nothing here. With no FFirstMark set, showEvent loads the
  // page later.
  if (FAutoRefresh && isVisible()) Guarded([this] { RefreshGrid(); });
}

// An empty FFirstMark means that no page is held: RefreshGrid then starts from First, and
// resizeEvent reads nothing.
void TFilterDBGrid::ClearBookmarks() {
  FFirstMark.reset();
  FLastMark.reset();
  FRowMarks.clear();
}

void TFilterDBGrid::ClearGrid() {
  ClearBookmarks();
  FModel->Clear();
  FView->hide();
  FTopRecNo = 0;
  FAtStart = FAtEnd = false;
  BuildHeaderButtons();
}

// Header buttons are kept and hidden for use by later columns, while image buttons are deleted.
// Their list must be emptied with them, or PlaceHeaderButtons would touch freed buttons.
void TFilterDBGrid::ClearHeaderButtons() {
  for (auto* button : FButtons) button->hide();
  for (auto& image : FImageButtons) delete image.Button;
  FImageButtons.clear();
  FImageButtonWidth = 0;
  FDelegate->ImageButtonWidth = 0;
}

void TFilterDBGrid::SetSqueezeColumns(bool value) {
  FSqueezeColumns = value;
  // With a closed table ComputeColumnWidths returns at once and this mark stays, so the widths are
  // worked out at the next page load.
  FWidthsDirty = true;
  ComputeColumnWidths();
  BuildHeaderButtons();
}

void TFilterDBGrid::ResetColumnWidths() {
  ComputeColumnWidths();
  BuildHeaderButtons();
  LayoutChildren();
}

// Reads the page again at the same place, falling back step by step: the first shown record, then
// the last one, then the same record number, and finally the start of the table.
void TFilterDBGrid::RefreshGrid() {
  if (!FTable) return;
  FLoadedSorted = FTable->SortOrFilter();
  if (!TableOpen()) return ClearGrid();
  if (!FFirstMark) return First();
  if (QueryMode()) {
    FTable->GotoBookmarkRec(*FFirstMark);
    return LoadQueryPage();
  }
  if (FTable->GotoBookmarkRec(*FFirstMark)) return LoadPageAt(FTopRecNo);
  // The first shown record is gone: the page that ends with the last one.
  const int shown = int(FRowMarks.size());
  if (FLastMark && FTable->GotoBookmarkRec(*FLastMark)) {
    // Keeps the record number in step, taking one record as deleted. If 10 rows from 11 were
    // shown, the last was number 20 and is now 11 + 10 - 2 = 19. MoveBy(-9) returns the signed
    // distance really moved, so the page starts at 10.
    const int moved = FTable->MoveBy(-(RowsPerPage() - 1));
    return LoadPageAt(FTopRecNo > 0 ? FTopRecNo + shown - 2 + moved : 0);
  }
  if (FTopRecNo > 0) {
    FTable->SetRecNo(FTopRecNo);
    return LoadPageAt(FTopRecNo);
  }
  First();
}

void TFilterDBGrid::SortFilterChanged() {
  // While FBlockRefresh is set nothing is applied or read, so whoever sets it has to ask for the
  // refresh afterwards.
  if (FBlockRefresh || !FTable) return;
  FTable->SetSortOrFilter(FTable->Sorts().Count() > 0 || FTable->FilterList().Count() > 0);
  RefreshGrid();
}

// ---------------------------------------------------------------------------
// Loading a page

int TFilterDBGrid::KnownRecNo(int tracked) const {
  // When the table navigates a result list its own number is exact and replaces the tracked one;
  // an empty result gives 0. Otherwise the caller's number is handed back, including 0 for
  // unknown.
  if (FTable->NavigatesResults()) return FTable->ResultCount() > 0 ? FTable->RecNo() : 0;
  return tracked;
}

void TFilterDBGrid::CollectColumns() {
  // What the columns' widths and buttons depend on; unchanged, nothing is redone.
  std::string signature;
  for (int i = 0; i < FTable->FieldCount(); ++i) {
    const TField& field = FTable->Fields(i);
    if (!field.Visible()) continue;
    // The two control characters part the fields' texts, so that different sets of names and
    // labels don't join into the same signature.
    signature += field.FieldName() + '\x1f' + field.DisplayLabel() + '\x1f' + std::to_string(field.DataType()) + ',' +
                 std::to_string(field.DisplayWidth()) + ',' + std::to_string(field.Alignment()) + ',' +
                 std::to_string(field.Tag() & tgFilterField) + '\x1e';
  }
  // The cache holds field pointers, so each page load looks them up again even when the columns
  // are unchanged.
  FReadCache.Valid = false;
  // The column count is compared as well because ClearGrid empties the model without resetting the
  // signature.
  if (signature == FColumnSignature && FModel->columnCount() == int(FFields.size())) return;
  FColumnSignature = signature;
  FWidthsDirty = true;
  FFields.clear();
  QStringList names, labels;
  std::vector<TAlignment> alignments;
  for (int i = 0; i < FTable->FieldCount(); ++i) {
    const TField& field = FTable->Fields(i);
    if (!field.Visible()) continue;
    FFields.push_back({field.FieldName(), field.DataType()});
    names << Q(field.FieldName());
    labels << Q(field.DisplayLabel());
    alignments.push_back(field.Alignment());
  }
  FModel->SetColumns(names, labels, alignments);
  if (FWidest.size() != FFields.size()) FWidest.assign(FFields.size(), 0);
}

// Looks the fields up once per source instead of once per row. The table and the browse query have
// their own field objects, so a change of source fills the cache again. A column the source lacks
// is kept as null, which holds its position.
void TFilterDBGrid::ResolveFields(TDataSet& source) {
  if (FReadCache.Valid && FReadCache.Source == &source) return;
  FReadCache.Source = &source;
  FReadCache.Columns.clear();
  for (const auto& column : FFields) FReadCache.Columns.push_back(source.FindField(column.Name));
  auto find = [&](const std::string& name) { return name.empty() ? nullptr : source.FindField(name); };
  FReadCache.Discuss = find(DiscussFieldName);
  FReadCache.Overdue = find(OverDueFieldName);
  FReadCache.Flag = find(FlagFieldName);
  FReadCache.Inactive = find(InactiveFieldName);
  FReadCache.Valid = true;
}

// The three marks count only when their field is exactly 1, and a missing field reads as 0. The
// inactive field is a number, not a bit: a value of 2 adds 2 * rfInactiveUnit, leaving the number
// readable from the flags.
int TFilterDBGrid::ReadFlags() const {
  auto value = [](const TField* field) -> int64_t { return field ? field->AsInteger() : 0; };
  int flags = 0;
  if (value(FReadCache.Discuss) == 1) flags |= rfDiscuss;
  if (value(FReadCache.Overdue) == 1) flags |= rfOverdue;
  if (value(FReadCache.Flag) == 1) flags |= rfFlag;
  flags += int(value(FReadCache.Inactive)) * rfInactiveUnit;
  return flags;
}

TFilterGridRow TFilterDBGrid::ReadRow(TDataSet& source) {
  ResolveFields(source);
  TFilterGridRow row;
  row.Flags = ReadFlags();
  row.Cells.reserve(int(FFields.size()));
  for (const TField* field : FReadCache.Columns) {
    // The empty text keeps the later cells under their own columns.
    if (!field) {
      row.Cells << QString();
      continue;
    }
    if (field->DataType() == ftFloat) {
      const double value = field->AsFloat();
      // Zero is shown as blank. With FFloatDigits 8 and FFloatPrecision 2, 3.5 becomes four spaces
      // and 3.50, so the numbers line up on the right.
      row.Cells << (value == 0 ? QString() : QString::asprintf("%*.*f", FFloatDigits, FFloatPrecision, value));
    } else {
      row.Cells << Q(field->DisplayText());
    }
  }
  return row;
}

void TFilterDBGrid::LoadPage() {
  if (!TableOpen()) return;
  if (QueryMode()) return LoadQueryPage();
  // Zero says that the number of the current record isn't known; LoadPageAt then finds out for
  // itself whether this is the start.
  LoadPageAt(0);
}

// What every page load does first: the columns (and their widths when they
// changed) and the rows a page holds.
void TFilterDBGrid::StartPageLoad() {
  // FLoading stays set until FinishPage clears it. A loader that fails in between has to clear it
  // itself, or the grid would go on ignoring selections.
  FLoading = true;
  FLoadTime = ShutdownNow();
  CollectColumns();
  if (FWidthsDirty) {
    ComputeColumnWidths();
    LayoutChildren();
  }
  // Counted after the layout: new widths can bring in the horizontal bar, which takes room from
  // the rows.
  FLastRowsPerPage = RowsPerPage();
}

// Expects the cursor on the record that is to be the top row, with recNo as its number or 0 if
// unknown. Rows and marks are gathered together, so the same index serves both. Afterwards the
// cursor stands on the last row read, which lets the next forward move start without a search.
void TFilterDBGrid::LoadPageAt(int recNo) {
  if (!TableOpen()) return;
  if (QueryMode()) return LoadQueryPage();
  StartPageLoad();
  const int count = FTable->RecNum();
  const int perPage = FLastRowsPerPage;
  std::vector<TFilterGridRow> rows;
  FRowMarks.clear();
  bool hitEnd = false;
  FTable->DisableControls();
  try {
    // When the whole table fits on the page it is shown from the first record, wherever the cursor
    // was.
    if (perPage >= count) {
      FTable->First();
      recNo = 1;
    } else if (recNo > 0 && recNo + perPage - 1 > count) {
      // Never a short last page: back to the page that ends with the last record.
      recNo += FTable->MoveBy(count - perPage + 1 - recNo);
    }
    recNo = KnownRecNo(recNo);
    // Where the page starts.
    bool atStart = recNo == 1;
    // With no number to go by, one step back shows whether a record comes before this one. If
    // there is one, Next returns the cursor to the top row.
    if (recNo == 0) {
      if (FTable->Bof()) {
        atStart = true;
      } else {
        FTable->Prior();
        if (FTable->Bof())
          atStart = true;
        else
          FTable->Next();
      }
    }
    if (FTable->HasCurrentRecord()) {
      for (;;) {
        rows.push_back(ReadRow(*FTable));
        FRowMarks.push_back(FTable->GetBookmarkRec());
        // Tested before Next, so a full page doesn't step on to the record after it.
        if (int(rows.size()) >= perPage) break;
        FTable->Next();
        if (FTable->Eof()) {
          hitEnd = true;
          break;
        }
      }
    } else {
      hitEnd = true;
    }
    FAtStart = atStart;
    // The start of the table is a known position, so an unknown number becomes 1 here and can be
    // tracked from then on.
    if (atStart) recNo = 1;
  } catch (...) {
    // The controls are switched on again and FLoading cleared before the error goes on; callers
    // only report it.
    FTable->EnableControls();
    FLoading = false;
    throw;
  }
  FTable->EnableControls();
  FRecNum = count;
  FTopRecNo = recNo;
  // A full page can end on the last record without reaching Eof: 10 rows from record 91 of 100
  // give 91 + 10 - 1 = 100, which counts as the end.
  FAtEnd = hitEnd || (recNo > 0 && recNo + int(rows.size()) - 1 >= count);
  FModel->SetRows(std::move(rows));
  FinishPage();
}

// Query mode: the page from the browse query, by id.
void TFilterDBGrid::LoadQueryPage() {
  StartPageLoad();
  const int count = FTable->RecNum();
  const int perPage = FLastRowsPerPage;
  // Read before the load, because further down the query position is moved to the last row of the
  // page.
  const bool atStart = FTable->QueryRecNo() <= 0;
  std::vector<TFilterGridRow> rows;
  std::vector<int64_t> ids;
  try {
    FTable->LoadBrowsePage(perPage, true);
    // The load may open the browse query anew, so field pointers resolved earlier can't be relied
    // on.
    FReadCache.Valid = false;
    TFilterQuery* browse = FTable->BrowseQuery();
    const TField* idField = FTable->IDField();
    if (browse && browse->Active() && idField) {
      const std::vector<int64_t>& order = FTable->PageIDs();
      // PageIDs gives the order of the page, whatever order the query returns its records in. With
      // ids 7, 3, 9 the record with id 3 goes to row 1. Without such a list the rows keep the
      // query's own order and the ids are collected on the way.
      if (!order.empty()) {
        rows.resize(order.size());
        ids = order;
      }
      size_t next = 0;
      for (browse->First(); !browse->Eof(); browse->Next()) {
        const TField* id = browse->FindField(idField->FieldName());
        const int64_t value = id ? id->AsInteger() : 0;
        size_t at = next++;
        if (!order.empty()) {
          const auto it = std::find(order.begin(), order.end(), value);
          if (it == order.end()) continue;
          at = size_t(it - order.begin());
        } else {
          ids.push_back(value);
          rows.emplace_back();
        }
        if (at < rows.size()) rows[at] = ReadRow(*browse);
      }
    }
  } catch (...) {
    FLoading = false;
    throw;
  }
  FRowMarks.clear();
  for (int64_t id : ids) {
    TFilterBookMarkRec mark;
    mark.QueryRecNo = id;
    FRowMarks.push_back(mark);
  }
  // Leaves the position on the last shown id.
  if (!ids.empty()) FTable->SetQueryRecNo(ids.back());
  FRecNum = count;
  FTopRecNo = 0;
  FAtStart = atStart;
  // perPage is at least 1, so an empty page satisfies the first test and ids.back() isn't reached
  // on an empty list.
  FAtEnd = int(rows.size()) < perPage || ids.back() >= FTable->MaxID();
  FModel->SetRows(std::move(rows));
  FinishPage();
}

// The common end of both loaders. Marks come first, then header, status and scroll bar, which need
// the new rows, and the selection last. FLoading is cleared before the selection is restored.
void TFilterDBGrid::FinishPage() {
  if (FRowMarks.empty()) {
    FFirstMark.reset();
    FLastMark.reset();
  } else {
    FFirstMark = FRowMarks.front();
    FLastMark = FRowMarks.back();
  }
  if (FSqueezeColumns) ComputeColumnWidths();
  // BuildHeaderButtons lets BeforeDisplay handlers add image buttons, which take their room from
  // column 0. If their total width has changed, the widths and layout have to be worked out again.
  const int imageWidth = FImageButtonWidth;
  BuildHeaderButtons();
  if (imageWidth != FImageButtonWidth) {
    ComputeColumnWidths();
    LayoutChildren();
  }
  const int perPage = FLastRowsPerPage;
  if (FStatusControl)
    ShowStatus(QStringLiteral("  %1 records, %2 records per page%3")
                   .arg(FRecNum)
                   .arg(perPage)
                   .arg(FAtEnd ? QStringLiteral(" (EOF)") : QString()));
  UpdateScroll();
  FView->setVisible(FModel->rowCount() > 0);
  FLoading = false;
  // The row of the selected key again, else the same row.
  int row = -1;
  for (int r = 0; r < FModel->rowCount() && row < 0; ++r)
    if (!FSelectedKey.isEmpty() && FModel->CellText(0, r) == FSelectedKey) row = r;
  // The key has scrolled away or is gone, so the old row number is used within the new page. Last
  // relies on this: it sets the largest int, which becomes row 9 on a page of 10.
  if (row < 0) row = std::clamp(FSelectedRow, 0, std::max(0, FModel->rowCount() - 1));
  SelectRowQuietly(FModel->rowCount() > 0 ? row : -1);
  // The quiet selection skipped the signal, so RowSelected is called directly to record the key
  // and, where the option asks for it, move the table to that row.
  if (FModel->rowCount() > 0) RowSelected();
  emit RowChanged();
}

// The bar shows the number of the last visible record: 10 rows from 41 put it at 50. At either end
// it sits at its limit, and when the number is unknown it stands in the middle. FScrollBase keeps
// this value as the reference for later thumb moves.
void TFilterDBGrid::UpdateScroll() {
  const int count = FRecNum;
  const int shown = FModel->rowCount();
  if (FAtEnd)
    FScrollPos = count;
  else if (FAtStart)
    FScrollPos = 0;
  else if (FTopRecNo <= 0)
    FScrollPos = count / 2;
  else
    FScrollPos = FTopRecNo + shown - 1;
  FScrollBase = FScrollPos;
  const QSignalBlocker blocker(FScrollBar);
  FScrollBar->setRange(0, std::max(0, count));
  FScrollBar->setPageStep(std::max(1, FLastRowsPerPage));
  FScrollBar->setSingleStep(1);
  FScrollBar->setValue(FScrollPos);
  FScrollBar->setSliderPosition(FScrollPos);
}

// FStatusControl isn't tested here; callers check it first.
void TFilterDBGrid::ShowStatus(const QString& text) { FStatusControl->setText(text); }

// ---------------------------------------------------------------------------
// Columns and header

void TFilterDBGrid::ComputeColumnWidths() {
  // Widths need open fields. Returning before FWidthsDirty is cleared leaves the work for the next
  // load.
  if (!FTable || !FTable->Active()) return;
  FWidthsDirty = false;
  QFont bold = font();
  bold.setBold(true);
  const QFontMetrics boldMetrics(bold);
  const QFontMetrics metrics(font());
  const int kWidth = metrics.horizontalAdvance(QLatin1Char('K'));
  if (FSqueezeColumns) {
    // The widest text of the page.
    FWidest.assign(FFields.size(), 0);
    for (int r = 0; r < FModel->rowCount(); ++r)
      for (size_t c = 0; c < FFields.size(); ++c)
        FWidest[c] = std::max(FWidest[c], metrics.horizontalAdvance(FModel->CellText(int(c), r)) + 6);
  }
  for (size_t i = 0; i < FFields.size(); ++i) {
    const TField* field = FTable->FindField(FFields[i].Name);
    if (!field) continue;
    const bool filtered = (field->Tag() & tgFilterField) && !FFilterImage.isNull();
    // The button's frame takes a few pixels beside the label.
    const int header =
        boldMetrics.horizontalAdvance(Q(field->DisplayLabel())) + (filtered ? FFilterImage.width() + 6 : 6) + 8;
    // Outside squeeze mode the width is reckoned in letters K. At 8 pixels each, a display width
    // of 10 gives 85 and a date 8 * 8 + 5 = 69. The wider of cell and header wins.
    int cell;
    if (FSqueezeColumns) {
      cell = FWidest[i];
    } else {
      int letters = field->DisplayWidth();
      if (field->DataType() == ftBoolean)
        letters = 1;
      else if (field->DataType() == ftDate)
        letters = 8;
      else if (field->DataType() == ftDateTime)
        letters = 15;
      cell = kWidth * letters + 5;
    }
    int width = std::max(cell, header);
    if (i == 0) {
      FColumn0Width = width;
      // The first column also makes room for the delegate's images, the image buttons and the
      // record mark. FColumn0Width keeps the width without them.
      width += FDelegate->FixedImageWidth() + FImageButtonWidth;
      if (!FDelegate->RecMarkImage.isNull()) width += FDelegate->RecMarkImage.width() + 2;
    }
    if (FView->columnWidth(int(i)) != width) FView->setColumnWidth(int(i), width);
  }
  UpdateFixedColumn();
}

// Meant to be called while BeforeDisplay is emitted: BuildHeaderButtons deletes the image buttons
// before that signal and reads their total width after it. An image 8 wide gets a button of 12,
// one 16 wide a button of 18.
void TFilterDBGrid::AddImageButton(const QPixmap& image, const QString& fieldName) {
  auto* button = new QToolButton(FHeader);
  button->setIcon(QIcon(image));
  button->setIconSize(image.size());
  button->setFocusPolicy(Qt::NoFocus);
  const int width = image.width() < 10 ? 12 : image.width() + 2;
  button->resize(width, FHeader->height());
  button->show();
  FImageButtons.push_back({button, fieldName});
  FImageButtonWidth += width;
}

// Buttons beyond the model's columns may exist but are hidden leftovers, so null is returned for
// them.
QToolButton* TFilterDBGrid::HeaderButton(int column) const {
  return column >= 0 && size_t(column) < FButtons.size() && column < FModel->columnCount() ? FButtons[size_t(column)]
                                                                                           : nullptr;
}

void TFilterDBGrid::BuildHeaderButtons() {
  // Handlers may add image buttons; those of the last build go first.
  for (auto& image : FImageButtons) delete image.Button;
  FImageButtons.clear();
  FImageButtonWidth = 0;
  emit BeforeDisplay();
  FDelegate->ImageButtonWidth = FImageButtonWidth;
  const int columns = FModel->columnCount();
  // The set of buttons only grows. Button i serves column i for good, which is why its index can
  // be stored in the property and the click handler; surplus buttons are hidden below.
  while (int(FButtons.size()) < columns) {
    auto* button = new QToolButton(FHeader);
    const int index = int(FButtons.size());
    button->setObjectName(QStringLiteral("HeaderButton%1").arg(index));
    button->setCheckable(true);
    button->setFocusPolicy(Qt::NoFocus);
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setLayoutDirection(Qt::RightToLeft);   // a filter glyph stands right of the label
    button->setProperty("column", index);
    // The filter sees the mouse press before the click and so learns whether Shift was held.
    button->installEventFilter(this);
    connect(button, &QToolButton::clicked, this, [this, index] { Guarded([&] { HeaderClick(index); }); });
    FButtons.push_back(button);
  }
  const bool sorted = FTable && FTable->Active() && FTable->SortOrFilter();
  for (int i = 0; i < columns; ++i) {
    QToolButton* button = FButtons[size_t(i)];
    const std::string name = FFields.size() > size_t(i) ? FFields[size_t(i)].Name : std::string();
    const TField* field = FTable && FTable->Active() ? FTable->FindField(name) : nullptr;
    QString label = FModel->headerData(i, Qt::Horizontal).toString();
    if (label.isEmpty()) label = Q(name);
    button->setText(label);
    if (button->toolTip() != label) button->setToolTip(label);
    if (button->statusTip() != FHeaderButtonHint) button->setStatusTip(FHeaderButtonHint);
    button->setEnabled(FOptions & gridButtonsActive);
    const bool filtered = field && (field->Tag() & tgFilterField) && !FFilterImage.isNull();
    const bool sortedBy = sorted && FTable->Sorts().Contains(name);
    // The sorted column shows which way it runs.
    const int arrow = !sortedBy ? 0 : FTable->SortDescending(name) ? -1 : 1;
    const QString arrowName = arrow > 0 ? QStringLiteral("up") : arrow < 0 ? QStringLiteral("down") : QString();
    // The button's properties remember what its icon shows, so the picture is drawn again only
    // when the filter or sort mark has changed.
    if (filtered != button->property("filtered").toBool() || arrowName != button->property("sortArrow").toString()) {
      button->setIcon(HeaderIcon(*button, filtered ? FFilterImage : QPixmap(), arrow));
      button->setProperty("filtered", filtered);
      button->setProperty("sortArrow", arrowName);
    }
    // A click has already toggled this checkable button, so its state is set here from the real
    // sort order.
    button->setChecked(sortedBy);
    if (button->isHidden()) button->show();
  }
  for (size_t i = size_t(columns); i < FButtons.size(); ++i) FButtons[i]->hide();
  PlaceHeaderButtons();
}

// Places the buttons over their columns by the view's scroll position and is called whenever that
// or the widths change. Buttons that fall wholly outside the client are hidden.
void TFilterDBGrid::PlaceHeaderButtons() {
  const int height = FHeader->height();
  int x = FClient->x();
  for (auto& image : FImageButtons) {
    image.Button->setGeometry(x, 0, image.Button->width(), height);
    x += image.Button->width();
  }
  const int columns = std::min(int(FButtons.size()), FModel->columnCount());
  const int line = FView->showGrid() ? 1 : 0;
  for (int i = 0; i < columns; ++i) {
    QToolButton* button = FButtons[size_t(i)];
    int left =
        FClient->x() + (i == 0 && FFixedView && FFixedView->isVisibleTo(FView) ? 0 : FView->columnViewportPosition(i));
    int width = FView->columnWidth(i) + (i == 0 ? 0 : line);
    // Image buttons stand at the left of column 0. With a column 100 wide and 18 pixels of image
    // buttons, its own button starts 18 further right and is 82 wide.
    if (i == 0) {
      left += FImageButtonWidth;
      width -= FImageButtonWidth;
    }
    const bool shown = left + width > FClient->x() && left < FClient->x() + FClient->width();
    button->setGeometry(left, 0, std::max(0, width), height);
    button->setVisible(shown);
  }
  // With a fixed first column the other buttons slide beneath this one as the grid scrolls.
  if (columns > 0) FButtons.front()->raise();
}

// Runs on the press, before HeaderClick, because the clicked signal carries no modifiers;
// FShiftClick takes the Shift state over to it. On a sorted list a Shift press already edits the
// sort fields: with Name sorted, City is added behind it, and a second Shift press on City takes
// it out.
void TFilterDBGrid::HeaderMouseDown(int column, Qt::MouseButton button, Qt::KeyboardModifiers modifiers) {
  if (column < 0 || size_t(column) >= FFields.size()) return;
  const std::string& name = FFields[size_t(column)].Name;
  FShiftClick = button == Qt::LeftButton && (modifiers & Qt::ShiftModifier);
  if (FShiftClick && FLoadedSorted && FTable) {
    TStringList& sorts = FTable->Sorts();
    int found = -1;
    for (int i = 0; i < sorts.Count() && found < 0; ++i)
      if (SameFieldName(sorts[i], name)) found = i;
    if (found >= 0)
      sorts.Delete(found);
    else
      sorts.Add(name);
  }
  emit HeaderPressed(Q(name), button, modifiers);
}

void TFilterDBGrid::HeaderClick(int column) {
  setFocus();
  // Even when nothing is to be done the buttons are rebuilt, since the click has toggled this
  // one's mark.
  if (!(FOptions & gridButtonsActive) || !TableOpen() || column < 0 || size_t(column) >= FFields.size()) {
    FShiftClick = false;
    BuildHeaderButtons();
    return;
  }
  // A copy, because a BeforeScan handler could reload the grid and so refill FFields while the
  // name is still needed.
  const std::string name = FFields[size_t(column)].Name;
  emit BeforeScan();
  Busy(true);
  try {
    TStringList& sorts = FTable->Sorts();
    // A plain click sorts by this field alone, or removes the sort if the field was already part
    // of it. After a Shift click the list was edited on the press and is only applied here.
    if (!FShiftClick) {
      bool wasSorted = false;
      for (const auto& sort : sorts) wasSorted = wasSorted || SameFieldName(sort, name);
      sorts.Clear();
      if (!wasSorted) sorts.Add(name);
    }
    FShiftClick = false;
    FTable->SetSortOrFilter(sorts.Count() > 0 || FTable->FilterList().Count() > 0);
    FTable->SetViewChanged(0, true);
    FLoadedSorted = FTable->SortOrFilter();
  } catch (...) {
    // The wait cursor, the Shift state and the button marks are put right before the error goes on
    // to Guarded.
    Busy(false);
    FShiftClick = false;
    BuildHeaderButtons();
    throw;
  }
  Busy(false);
  First();
  emit AfterScan();
}

// ---------------------------------------------------------------------------
// Paging

bool TFilterDBGrid::OnMark(const TFilterBookMarkRec& mark) {
  // The cursor counts as on the mark only while browsing; a record being edited or inserted
  // doesn't. In a result list the sort index must agree too, not just the record.
  if (!FTable->HasCurrentRecord() || FTable->State() != dsBrowse) return false;
  const TFilterBookMarkRec here = FTable->GetBookmarkRec();
  if (FTable->NavigatesResults() && here.SortIndex != mark.SortIndex) return false;
  if (!(here.Bookmark == mark.Bookmark) || here.KeyValues != mark.KeyValues) return false;
  // Another user may have deleted it meanwhile: one look-up by its row.
  return !mark.Bookmark.Valid || FTable->BookmarkValid(mark.Bookmark);
}

// Puts the cursor on the page's first or last record before a move, from the cheapest way to the
// dearest. It is false when there is no mark or when even the refreshed page gives none that can
// be reached.
bool TFilterDBGrid::ReturnToMark(bool last) {
  const auto& mark = last ? FLastMark : FFirstMark;
  if (!mark) return false;
  // Still there from the grid's own last move: the cursor keeps its page.
  if (OnMark(*mark)) return true;
  if (FTable->GotoBookmarkRec(*mark)) return true;
  // Its record is gone: the page again from where it was, then its new mark.
  RefreshGrid();
  const auto& again = last ? FLastMark : FFirstMark;
  return again && FTable->GotoBookmarkRec(*again);
}

// One entry per move, from first to last: the caption, a short and a long hint parted by a bar,
// and the method to call.
const std::array<TGridMove, 6> GridMoves = {{
    {"|<", "First Record Set|Displays first set of records", &TFilterDBGrid::First},
    {"<<", "Prior Record Set|Displays prior set of records", &TFilterDBGrid::PriorPage},
    {"<", "Prior Record|Shifts the display back one record", &TFilterDBGrid::Prior},
    {">", "Next Record|Shifts the display forward one record", &TFilterDBGrid::Next},
    {">>", "Next Record Set|Displays the next set of records", &TFilterDBGrid::NextPage},
    {">|", "Last Record Set|Displays last set of records", &TFilterDBGrid::Last},
}};

void TFilterDBGrid::First() {
  if (!TableOpen()) return;
  // The marks are dropped so that a failure further on can't leave the old page's marks to start
  // from.
  ClearBookmarks();
  FTable->First();
  FSelectedRow = 0;
  FView->scrollToTop();
  LoadPageAt(1);
}

void TFilterDBGrid::Last() {
  if (!TableOpen()) return;
  ClearBookmarks();
  // The last record becomes the current one: the page's bottom row.
  FSelectedKey.clear();
  // Larger than any row number; FinishPage brings it down to the bottom row.
  FSelectedRow = std::numeric_limits<int>::max();
  if (QueryMode()) {
    FTable->Last();
    FTable->LoadBrowsePage(RowsPerPage(), false);
    return LoadQueryPage();
  }
  FTable->Last();
  const int count = FTable->RecNum();
  // With 100 records and 10 rows the move returns -9 and the page starts at 91. With only 5
  // records it stops after -4, and the page starts at 1.
  const int moved = FTable->MoveBy(-(RowsPerPage() - 1));
  LoadPageAt(count > 0 ? std::max(1, count + moved) : 0);
}

// The distance runs from the last shown row to the new top row, and a page counts as perPage - 1
// rows so that one row stays in sight. With 10 rows showing 11 to 20, NextPage moves by 0 and
// shows 20 to 29. PriorPage moves by -18 and shows 2 to 11.
void TFilterDBGrid::MoveBy(int pages, int rows) {
  if (!TableOpen()) return;
  const int perPage = RowsPerPage();
  const int distance = rows + pages * (perPage - 1);
  if (QueryMode()) {
    if (FLastMark) FTable->GotoBookmarkRec(*FLastMark);
    if (distance) FTable->MoveBy(distance);
    return LoadQueryPage();
  }
  int lastNo = 0;
  if (FLastMark) {
    // ReturnToMark may have refreshed the page, so FTopRecNo is read only after it. If the mark
    // can't be reached at all, the grid starts over from the first record.
    if (!ReturnToMark(true)) return First();
    lastNo = KnownRecNo(FTopRecNo > 0 ? FTopRecNo + FModel->rowCount() - 1 : 0);
  }
  const int moved = distance ? FTable->MoveBy(distance) : 0;
  LoadPageAt(lastNo > 0 ? std::max(1, lastNo + moved) : 0);
}

void TFilterDBGrid::NextPage() {
  if (!TableOpen() || FAtEnd) return;
  MoveBy(0, 0);
}

void TFilterDBGrid::PriorPage() {
  if (!TableOpen() || FAtStart) return;
  if (QueryMode()) {
    // In query mode the page is loaded backwards from the first shown id instead of by counting
    // rows.
    if (FFirstMark) FTable->SetQueryRecNo(FFirstMark->QueryRecNo);
    FTable->LoadBrowsePage(RowsPerPage(), false);
    return LoadQueryPage();
  }
  MoveBy(-2, 0);
}

void TFilterDBGrid::Next() {
  if (!TableOpen() || FModel->rowCount() == 0 || FAtEnd) return;
  ShiftRow(true);
}

void TFilterDBGrid::Prior() {
  if (!TableOpen()) return;
  const int perPage = RowsPerPage();
  if (FModel->rowCount() > 0 && FModel->rowCount() >= perPage && FFirstMark) {
    if (FAtStart) return;
    ShiftRow(false);
  } else {
    // A page that isn't full can't simply shift. With 10 rows the distance is -1 - 9 = -10 from
    // the last row, and a whole page is loaded from there.
    MoveBy(-1, -1);
  }
}

// One row: the rows shift and only the new one is read.
void TFilterDBGrid::ShiftRow(bool up) {
  const int perPage = RowsPerPage();
  TFilterGridRow row;
  TFilterBookMarkRec mark;
  if (QueryMode()) {
    // Starts at the neighbouring id, one above the last or one below the first, and asks for a
    // single record in that direction, so gaps between ids don't matter. An id of 0 or less is
    // taken as the start.
    const int64_t from = up ? FLastMark->QueryRecNo + 1 : FFirstMark->QueryRecNo - 1;
    if (!up && from <= 0) {
      FAtStart = true;
      return UpdateScroll();
    }
    FTable->SetQueryRecNo(from);
    FTable->LoadBrowsePage(1, up);
    FReadCache.Valid = false;
    TFilterQuery* browse = FTable->BrowseQuery();
    if (!browse || !browse->Active() || browse->Eof()) {
      (up ? FAtEnd : FAtStart) = true;
      return UpdateScroll();
    }
    browse->First();
    row = ReadRow(*browse);
    const TField* id = FTable->IDField() ? browse->FindField(FTable->IDField()->FieldName()) : nullptr;
    mark.QueryRecNo = id ? id->AsInteger() : 0;
  } else {
    if (!ReturnToMark(up)) return;
    // Tested after ReturnToMark, because a refresh in there may have changed which end the page
    // touches.
    if (up ? FAtEnd : FAtStart) return UpdateScroll();
    if (up) {
      FTable->Next();
      if (FTable->Eof()) {
        FAtEnd = true;
        return UpdateScroll();
      }
    } else {
      FTable->Prior();
      if (FTable->Bof()) {
        FAtStart = true;
        return UpdateScroll();
      }
    }
    row = ReadRow(*FTable);
    mark = FTable->GetBookmarkRec();
  }
  FLoading = true;
  const int shownBefore = FModel->rowCount();
  if (up) {
    // A page with free room grows at the bottom and keeps its top row, so the first mark and
    // FTopRecNo stay as they are.
    if (shownBefore < perPage) {
      std::vector<TFilterGridRow> rows;
      for (int r = 0; r < shownBefore; ++r) rows.push_back(FModel->Row(r));
      rows.push_back(row);
      FModel->SetRows(std::move(rows));
    } else {
      FModel->ShiftUp(row);
      FRowMarks.erase(FRowMarks.begin());
      // The top row has left the page: 11 to 20 becomes 12 to 21.
      if (FTopRecNo > 0) ++FTopRecNo;
    }
    FRowMarks.push_back(mark);
    FAtStart = false;
    if (!QueryMode()) {
      const int lastNo = KnownRecNo(FTopRecNo > 0 ? FTopRecNo + FModel->rowCount() - 1 : 0);
      // If the table knows the exact number of the last row, the top is worked back from it: last
      // 21 with 10 rows gives 12.
      if (lastNo > 0) FTopRecNo = lastNo - FModel->rowCount() + 1;
      FAtEnd = lastNo > 0 && lastNo >= FRecNum;
    }
  } else {
    FModel->ShiftDown(row, perPage);
    // Drops the mark of the bottom row that a full page loses, so that FRowMarks still matches the
    // model row for row.
    if (int(FRowMarks.size()) >= perPage) FRowMarks.pop_back();
    FRowMarks.insert(FRowMarks.begin(), mark);
    FAtEnd = false;
    if (!QueryMode()) {
      FTopRecNo = KnownRecNo(FTopRecNo > 1 ? FTopRecNo - 1 : 0);
      FAtStart = FTopRecNo == 1;
    }
  }
  FFirstMark = FRowMarks.front();
  FLastMark = FRowMarks.back();
  FLoading = false;
  // The selected key's row again.
  for (int r = 0; r < FModel->rowCount(); ++r)
    if (!FSelectedKey.isEmpty() && FModel->CellText(0, r) == FSelectedKey) {
      SelectRowQuietly(r);
      break;
    }
  UpdateScroll();
}

// Carries out a scroll command, then sets the bar to FScrollPos, the position the loaded page
// really has. Thumb tracking returns before that, since moving the bar would pull the thumb from
// under the mouse.
void TFilterDBGrid::GridScroll(TGridScrollCode code, int position) {
  if (!TableOpen()) return;
  switch (code) {
    case gsLineUp:
      Prior();
      break;
    case gsLineDown:
      Next();
      break;
    case gsPageUp:
      PriorPage();
      break;
    case gsPageDown:
      NextPage();
      break;
    case gsTop:
      First();
      break;
    case gsBottom:
      Last();
      break;
    case gsThumbTrack:
      if (FStatusControl) ShowStatus(QStringLiteral(" Move %1 Records").arg(position - FScrollBase + 1));
      return;
    case gsThumbPosition: {
      const int count = FTable->RecNum();
      if (position <= 0) {
        First();
      } else if (position >= count) {
        Last();
      } else if (QueryMode()) {
        // The new position becomes the bottom row. With the base at 100, 10 rows and the thumb at
        // 150, the distance is 50 - 9 = 41, so the page runs from 141 to 150.
        MoveBy(-1, position - FScrollBase);
      } else {
        // One positioned move to the page that ends with record position.
        const int top = std::max(1, position - RowsPerPage() + 1);
        // For position 60 and 10 rows the page starts at 51. The old marks no longer apply,
        // because the table is positioned by number.
        ClearBookmarks();
        FTable->SetRecNo(top);
        LoadPageAt(top);
      }
      break;
    }
  }
  const QSignalBlocker blocker(FScrollBar);
  FScrollBar->setValue(FScrollPos);
  FScrollBar->setSliderPosition(FScrollPos);
}

// Translates the bar's arrow, page and end actions into grid moves. The slider is then set to the
// result of the move, not to the step Qt reckoned.
void TFilterDBGrid::ScrollBarAction(int action) {
  TGridScrollCode code;
  switch (action) {
    case QAbstractSlider::SliderSingleStepAdd:
      code = gsLineDown;
      break;
    case QAbstractSlider::SliderSingleStepSub:
      code = gsLineUp;
      break;
    case QAbstractSlider::SliderPageStepAdd:
      code = gsPageDown;
      break;
    case QAbstractSlider::SliderPageStepSub:
      code = gsPageUp;
      break;
    case QAbstractSlider::SliderToMinimum:
      code = gsTop;
      break;
    case QAbstractSlider::SliderToMaximum:
      code = gsBottom;
      break;
    default:
      return;   // the thumb: on release
  }
  Guarded([&] { GridScroll(code); });
  // The slider takes this position when the action ends.
  FScrollBar->setSliderPosition(FScrollPos);
}

void TFilterDBGrid::ThumbReleased() {
  // With tracking off, value() still holds the old position at this moment; sliderPosition() has
  // the place where the thumb was dropped.
  const int position = FScrollBar->sliderPosition();
  Guarded([&] { GridScroll(gsThumbPosition, position); });
}

// ---------------------------------------------------------------------------
// Rows and cells

QString TFilterDBGrid::GetCellText(int column, int row) const { return FModel->CellText(column, row); }
int TFilterDBGrid::GetColCount() const { return FModel->columnCount(); }
int TFilterDBGrid::GetRowCount() const { return FModel->rowCount(); }
// Without a current cell the index gives column -1, so 0 is returned to keep the result usable as
// a column. GetRow does report -1, which callers test for.
int TFilterDBGrid::GetCol() const { return std::max(0, FView->currentIndex().column()); }
int TFilterDBGrid::GetRow() const { return FView->currentIndex().isValid() ? FView->currentIndex().row() : -1; }
int TFilterDBGrid::RowFlags(int row) const { return FModel->RowFlags(row); }

// Goes through the view's signal, so RowSelected runs and may move the table. SelectRowQuietly
// changes only the highlight.
void TFilterDBGrid::SetRow(int row) {
  if (row < 0 || row >= FModel->rowCount()) return;
  FView->setCurrentIndex(FModel->index(row, std::max(0, GetCol())));
}

void TFilterDBGrid::SelectRowQuietly(int row) {
  // While this is set the currentRowChanged handler does nothing, so restoring a highlight can't
  // move the table or post a record. A negative row clears the selection.
  FSelecting = true;
  if (row < 0) {
    FView->selectionModel()->clear();
  } else {
    FView->selectionModel()->setCurrentIndex(
        FModel->index(row, std::max(0, GetCol())),
        QItemSelectionModel::ClearAndSelect |
            ((FOptions & RowSelect) ? QItemSelectionModel::Rows : QItemSelectionModel::NoUpdate));
  }
  FSelecting = false;
}

// Tells whether the table may leave its current record. A pending edit or insert is posted first;
// any other state needs nothing.
bool TFilterDBGrid::PostPending() {
  const TDataSetState state = FTable->State();
  if (state != dsEdit && state != dsInsert) return true;
  try {
    FTable->Post();
    return true;
  } catch (const EAbort&) {
    // Refused in silence: the record's own checks have spoken (or the person
    // chose to drop the changes); the row may change once it browses again.
    return FTable->State() == dsBrowse;
  } catch (const std::exception& error) {
    // The record keeps its state and values; the person decides what next.
    ShowMsgBox("Error", std::string("The record could not be saved.\n") + error.what(), mtError, 0, mbOK);
    return false;
  }
}

// Follows a newly chosen row: posts pending changes, moves the table to the row's bookmark if the
// option asks for it, and only then records row and key. Until that point FSelectedRow still names
// the old row, which is what lets a refused move go back.
void TFilterDBGrid::RowSelected() {
  const int row = GetRow();
  if (row < 0 || row >= FModel->rowCount()) return;
  if ((FOptions & gridMoveTableOnSelect) && TableOpen()) {
    if (!PostPending()) {
      // The row being edited stays the current one, and so does its
      // highlight: the view goes on with the click that asked for the move
      // (a question may have run its own event loop meanwhile) and selects
      // the clicked row, so the row is selected again once that is done.
      const int back = FSelectedRow >= 0 && FSelectedRow < FModel->rowCount() ? FSelectedRow : -1;
      SelectRowQuietly(back);
      QTimer::singleShot(0, this, [this, back] {
        // Restores only if no other row has been taken meanwhile and the page still has this one.
        // The timer belongs to the grid, so it doesn't fire once the grid is gone.
        if (FSelectedRow == back && back < FModel->rowCount()) SelectRowQuietly(back);
      });
      return;
    }
    if (size_t(row) < FRowMarks.size()) {
      const TFilterBookMarkRec& mark = FRowMarks[size_t(row)];
      if (QueryMode()) {
        FTable->SetQueryRecNo(mark.QueryRecNo);
      } else if (!FTable->GotoBookmarkRec(mark)) {
        // Deleted by another user meanwhile: the page without it.
        FSelectedRow = row;
        // Without a key FinishPage chooses by row number, so the record that moved up into this
        // place is selected. It also calls RowSelected again, hence the return.
        FSelectedKey.clear();
        RefreshGrid();
        return;
      }
    }
  }
  FSelectedRow = row;
  FSelectedKey = FModel->CellText(0, row);
}

// Looks only among the loaded rows, by the text of the first column. A key that isn't there leaves
// the selection alone, and the table's cursor isn't moved.
void TFilterDBGrid::SelectKey(const QString& key) {
  for (int r = 0; r < FModel->rowCount(); ++r)
    if (FModel->CellText(0, r) == key) {
      FSelectedKey = key;
      FSelectedRow = r;
      SelectRowQuietly(r);
      return;
    }
}

// Expects the cursor on the wanted record and steps past it to find the page's bottom. For record
// 50 with 10 rows it goes 5 on and then 9 back, so the page starts at 50 + 5 - 9 = 46. Near the
// end fewer steps succeed, and the count in steps allows for that.
void TFilterDBGrid::CenterOnRecord(const QString& key) {
  if (!TableOpen() || QueryMode()) return;
  const int perPage = RowsPerPage();
  int steps = 0;
  const int known = KnownRecNo(0);
  while (steps < perPage / 2) {
    FTable->Next();
    if (FTable->Eof()) break;
    ++steps;
  }
  Busy(true);
  const int moved = FTable->MoveBy(-(perPage - 1));
  Busy(false);
  ClearBookmarks();
  LoadPageAt(known > 0 ? std::max(1, known + steps + moved) : 0);
  SelectKey(key);
}

void TFilterDBGrid::GotoCurrentRecord() {
  if (!TableOpen() || QueryMode()) return;
  const TField* field = nullptr;
  if (!FTable->IDFieldName().empty()) field = FTable->FindField(FTable->IDFieldName());
  // A lookup table kept in a shared table: the first field names the owning
  // table, the key is the second.
  if (!field && FTable->FieldCount() > 0)
    field = &FTable->Fields(FTable->SharesLookupTable() && FTable->FieldCount() > 1 ? 1 : 0);
  if (!field) return;
  const QString key = Q(field->Text());
  // A full page that already shows the record is kept and only the row is selected; a short page
  // is loaded again around the record.
  if (FModel->rowCount() >= RowsPerPage())
    for (int r = 0; r < FModel->rowCount(); ++r)
      if (FModel->CellText(0, r) == key) return SelectKey(key);
  CenterOnRecord(key);
}

// ---------------------------------------------------------------------------
// Events of the inner grid and the header

bool TFilterDBGrid::eventFilter(QObject* watched, QEvent* event) {
  if (auto* button = qobject_cast<QToolButton*>(watched); button && event->type() == QEvent::MouseButtonPress) {
    const QVariant column = button->property("column");
    if (column.isValid()) {
      auto* mouse = static_cast<QMouseEvent*>(event);
      HeaderMouseDown(column.toInt(), mouse->button(), mouse->modifiers());
    }
    // The press goes on to the button, which needs it to produce the click.
    return false;
  }
  if (watched == FView && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    const int row = GetRow();
    const int last = FModel->rowCount() - 1;
    const bool control = key->modifiers() & Qt::ControlModifier;
    // A handled key is kept from the view. Inside the page Up and Down are left to the view; at
    // the edge the grid shifts one record and selects the edge row again, so the highlight stays
    // put while the records move.
    bool handled = true;
    Guarded([&] {
      switch (key->key()) {
        case Qt::Key_Down:
          if (row < last)
            handled = false;
          else {
            Next();
            SetRow(FModel->rowCount() - 1);
          }
          break;
        case Qt::Key_Up:
          if (row > 0)
            handled = false;
          else {
            Prior();
            SetRow(0);
          }
          break;
        case Qt::Key_PageDown:
          NextPage();
          break;
        case Qt::Key_PageUp:
          PriorPage();
          break;
        case Qt::Key_Home:
          if (control)
            First();
          else
            handled = false;
          break;
        case Qt::Key_End:
          if (control)
            Last();
          else
            handled = false;
          break;
        default:
          handled = false;
      }
    });
    return handled;
  }
  if ((watched == FView->viewport() || (FFixedView && watched == FFixedView->viewport())) &&
      event->type() == QEvent::Wheel) {
    const int delta = static_cast<QWheelEvent*>(event)->angleDelta().y();
    Guarded([&] {
      // Steps through the table, because the view holds only one page and has nothing of its own
      // to scroll. A wheel event counts as three records.
      for (int i = 0; i < 3; ++i) delta > 0 ? Prior() : Next();
    });
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

// ---------------------------------------------------------------------------
// Settings

void TFilterDBGrid::IniSave(TRegistryIni& ini, const std::string& section) const {
  ini.WriteBool(section, "RowLines", FOptions & gridRowLines);
  ini.WriteBool(section, "ColLines", FOptions & gridColLines);
  ini.WriteBool(section, "FixedCol", FOptions & gridFixedCol);
  ini.WriteBool(section, "SizeColumns", FSqueezeColumns);
}

void TFilterDBGrid::IniOpen(const TRegistryIni& ini, const std::string& section) {
  // Only the three stored options are cleared and read again, each with its present state as the
  // default; the others stay as they are. The key names must match those in IniSave.
  TFDBGridOptions options = FOptions & ~(gridRowLines | gridColLines | gridFixedCol);
  if (ini.ReadBool(section, "RowLines", FOptions & gridRowLines)) options |= gridRowLines;
  if (ini.ReadBool(section, "ColLines", FOptions & gridColLines)) options |= gridColLines;
  if (ini.ReadBool(section, "FixedCol", FOptions & gridFixedCol)) options |= gridFixedCol;
  SetOptions(options);
  FSqueezeColumns = ini.ReadBool(section, "SizeColumns", FSqueezeColumns);
}

void ShowListNotRead(const std::exception& error) {
  // The error's own text goes to the trace only; the person gets plain words and what to do next.
  WriteTrace("Cannot Read List", error.what());
  ShowMsgBox("Cannot Read List",
             "The list could not be read, so it may show fewer records than it should.\r\rRefresh it to try "
             "again. If it fails again, change the list's filter or sort in its Data Properties.",
             mtError, 0, mbOK);
}

// Names the filter conditions that were not applied, one to a line, and says nothing when there
// are none. The wording follows their number.
void TellLeftOutConditions(const TFilterTable& view) {
  const TStringList& lines = view.FilterList().LeftOut();
  if (lines.Count() == 0) return;
  std::string text;
  for (int i = 0; i < lines.Count(); ++i) text += lines[i] + "\r";
  const bool many = lines.Count() > 1;
  text += std::string("\rThe list shows its records as if ") + (many ? "these conditions were" : "the condition were") +
          " not there. Put " + (many ? "them" : "it") + " right on the Filters page of the list's Data Properties.";
  ShowMsgBox("Filter Condition Left Out", text, mtWarning, 0, mbOK);
}
