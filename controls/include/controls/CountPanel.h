// The status bar of the windows that show a filtered table: besides the
// parts of TVeskStatus it shows, in its four auxiliary parts, the record
// count, a filter indicator, a sort indicator and the name of the record set.
//
// Counts come from the table's result list and its count cache (RecNum,
// CountRecords): UpdateStatus reads them when the window asks for a refresh,
// and painting only draws the texts it left, so a repaint never counts.
#pragma once

#include "controls/StatusBars.h"

#include <functional>

class TFilterTable;
class TStringList;

// Tells whether a table summarises another (a crosstab): its source table and
// the number of source records it summarised. The program installs it; without
// it every table counts itself.
struct TCountSource {
  TFilterTable* Source = nullptr;
  int UsedRecords = 0;
};
using TCountSourceHook = std::function<bool(TFilterTable* table, TCountSource& source)>;
extern TCountSourceHook CountSourceHook;

// The auxiliary parts used by the panel.
enum TCountPanelPart { cpCount = 0, cpFilter = 1, cpSort = 2, cpRecordSet = 3 };

class TKestroStatusPanel : public TVeskStatus {
  Q_OBJECT
 public:
  explicit TKestroStatusPanel(QWidget* parent = nullptr);
  ~TKestroStatusPanel() override;

  TFilterTable* Table() const { return FTable; }
  // Stores the table and refreshes the bar.
  void SetTable(TFilterTable* table);

  QString SelectedCaption, RecordsCaption, RecordCaption;
  // Record-set names: owner, co-owner, closed-by, all open, all. Not owned.
  const TStringList* RecordSets = nullptr;
  int RecordSet() const { return FRecordSet; }
  // The index the record-set part shows: -1 stands for 4 (all); above 4 the
  // part stays empty.
  void SetRecordSet(int index) { FRecordSet = index; }

  // Refreshes every auxiliary part from the table (see the cpp).
  void UpdateStatus();
  // Default widths of the four parts, in the bar's font.
  void ResetPanelWidths();
  // Empties the texts of the four parts and hides both indicators.
  void ClearStatus();
  // The panel refresh of the bar: UpdateStatus unless the bar shows its
  // simple text, then the re-arrangement.
  void UpdatePanels() override;

  // The indicator images (filter, sort); defaults are drawn by the panel.
  void SetIndicatorImages(const QPixmap& filter, const QPixmap& sort);
  bool FilterShown() const;
  bool SortShown() const;

 private:
  int Position(TCountPanelPart part);
  int TextWidth(const QString& text) const;
  void Widen(TSmartStatusPanel* panel, const QString& text);

  TFilterTable* FTable = nullptr;
  int FRecordSet = -1;
  bool FUpdating = false;
  bool FReady = false;   // the four parts exist
};
