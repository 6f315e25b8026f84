// The record-count status bar (see the header).
#include "controls/CountPanel.h"

#include "data/FilterTable.h"
#include "data/StringList.h"

#include <QFontMetrics>
#include <QPainter>
#include <QProgressBar>

// Optional: while no function is set, a table is counted itself. When set, it returns true and
// fills in the source for a table that summarises another.
TCountSourceHook CountSourceHook;

namespace {

QPixmap FunnelImage() {
  QPixmap pixmap(16, 16);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::black);
  painter.setBrush(QColor(0xFF, 0xD7, 0x00));
  painter.drawPolygon(
      QPolygon({QPoint(1, 2), QPoint(14, 2), QPoint(9, 8), QPoint(9, 14), QPoint(6, 12), QPoint(6, 8)}));
  return pixmap;
}

QPixmap SortImage() {
  QPixmap pixmap(16, 16);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setPen(Qt::black);
  painter.drawLine(4, 2, 4, 13);
  painter.drawLine(1, 10, 4, 13);
  painter.drawLine(7, 10, 4, 13);
  painter.setPen(Qt::darkBlue);
  // Three bars growing by two pixels: they end at x 11, 13 and 15, at y 3, 7 and 11, so the last
  // reaches the final column of the 16-pixel image.
  for (int i = 0; i < 3; ++i) painter.drawLine(9, 3 + 4 * i, 11 + 2 * i, 3 + 4 * i);
  return pixmap;
}

}   // namespace

TKestroStatusPanel::TKestroStatusPanel(QWidget* parent) : TVeskStatus(parent) {
  SetOptions(ShowAuxPanel1 | ShowAuxPanel2 | ShowAuxPanel3 | ShowAuxPanel4);
  SetIndicatorImages(FunnelImage(), SortImage());
  // Until this is set, UpdatePanels leaves out UpdateStatus, so a call during the set-up above
  // cannot fill panels that are not prepared yet.
  FReady = true;
  ResetPanelWidths();
}

TKestroStatusPanel::~TKestroStatusPanel() = default;

void TKestroStatusPanel::SetIndicatorImages(const QPixmap& filter, const QPixmap& sort) {
  SetPanelImages(cpFilter, {filter});
  SetPanelImages(cpSort, {sort});
}

int TKestroStatusPanel::Position(TCountPanelPart part) { return IndexOf(GetAuxPanel(part)); }

// Answers from the image as last set, not from the table. The const_cast is needed because
// Position is not const.
bool TKestroStatusPanel::FilterShown() const {
  return GetPanelImageVisible(const_cast<TKestroStatusPanel*>(this)->Position(cpFilter));
}

bool TKestroStatusPanel::SortShown() const {
  return GetPanelImageVisible(const_cast<TKestroStatusPanel*>(this)->Position(cpSort));
}

int TKestroStatusPanel::TextWidth(const QString& text) const { return QFontMetrics(font()).horizontalAdvance(text); }

// Panels just grow here: a 90-pixel text asks for 100, and a panel of 120 stays as it is.
// ResetPanelWidths brings the width back.
void TKestroStatusPanel::Widen(TSmartStatusPanel* panel, const QString& text) {
  const int needed = TextWidth(text) + 10;
  if (panel->Width < needed) panel->Width = needed;
}

void TKestroStatusPanel::SetTable(TFilterTable* table) {
  FTable = table;
  UpdatePanels();
}

void TKestroStatusPanel::UpdatePanels() {
  // FUpdating stops a nested call, should changing the panels lead back here, from starting
  // UpdateStatus again; the base update runs in either case.
  if (FReady && !SimplePanel() && !FUpdating) {
    FUpdating = true;
    UpdateStatus();
    FUpdating = false;
  }
  TVeskStatus::UpdatePanels();
}

// The counted table is the table itself, or a crosstab's source; the number
// shown is RecNum (a crosstab: the records it summarised), "N of M" with the
// source's range count while conditions filter it. Both numbers come from the
// result list or the count cache.
void TKestroStatusPanel::UpdateStatus() {
  TSmartStatusPanel* countPanel = GetAuxPanel(cpCount);
  TSmartStatusPanel* setPanel = GetAuxPanel(cpRecordSet);
  if (FTable) {
    TFilterTable* counted = FTable;
    TCountSource source;
    const bool summarises = CountSourceHook && CountSourceHook(FTable, source) && source.Source;
    if (summarises) counted = source.Source;
    const bool open = FTable->Active();
    const bool sorted = open && FTable->Sorts().Count() > 0;
    // Conditions are read from the counted table but the sort from the shown one, so a crosstab
    // can show its own sort beside its source's filter.
    const bool filtered = open && counted->FilterList().Count() > 0;
    SetPanelImageVisible(Position(cpSort), sorted);
    SetPanelImageVisible(Position(cpFilter), filtered);
    QString text;
    if (open) {
      const int number = summarises ? source.UsedRecords : FTable->RecNum();
      // While records are being read the text is the progress value, or empty if no progress bar
      // is visible; no total is counted.
      if (InProgress()) {
        if (ProgressBar() && ProgressBar()->isVisible()) text = QString::number(ProgressBar()->value()) + " Read";
      } else if (filtered) {
        const int total = counted->Active() ? counted->CountRecords() : 0;
        text = QString::number(number) + " of " + QString::number(total) + SelectedCaption;
        Widen(countPanel, text);
      } else {
        text = QString::number(number) + (number == 1 ? RecordCaption : RecordsCaption);
      }
    }
    countPanel->Text = text;
  }
  // -1 stands for the last entry, 4. An index outside 0 to 4 or past the end of RecordSets gives
  // an empty name; "All Open Records" is shortened to "All Open".
  int index = FRecordSet == -1 ? 4 : FRecordSet;
  QString name;
  if (index >= 0 && index <= 4 && RecordSets && index < RecordSets->Count()) {
    name = QString::fromStdString((*RecordSets)[index]);
    const int at = name.indexOf("Records");
    if (at >= 0) name = name.left(at).trimmed();
  }
  if (name != setPanel->Text) {
    setPanel->Text = name;
    Widen(setPanel, name);
  }
  update();
}

void TKestroStatusPanel::ResetPanelWidths() {
  GetAuxPanel(cpRecordSet)->Width = TextWidth("All Open Records") - TextWidth("Records") + 15;
  GetAuxPanel(cpFilter)->Width = 24;
  GetAuxPanel(cpSort)->Width = 24;
  // Room for two six-digit numbers, as in "123456 of 654321", and the first three characters of
  // the caption; UpdateStatus widens the panel for a longer filtered text.
  GetAuxPanel(cpCount)->Width = 2 * TextWidth("000000") + TextWidth(" of ") + TextWidth(SelectedCaption.left(3)) + 10;
  // The base version is called directly, so resetting the widths does not run UpdateStatus and its
  // counting.
  TVeskStatus::UpdatePanels();
}

void TKestroStatusPanel::ClearStatus() {
  // Steps through the enum from cpCount to cpRecordSet, so these values must stay consecutive.
  // FTable is kept, so a later UpdateStatus fills the panels again.
  for (int part = cpCount; part <= cpRecordSet; ++part) GetAuxPanel(part)->Text.clear();
  SetPanelImageVisible(Position(cpFilter), false);
  SetPanelImageVisible(Position(cpSort), false);
  update();
}
