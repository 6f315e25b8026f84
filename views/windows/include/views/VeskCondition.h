// The condition tree of the view windows and dialogs: the client's condition
// tree (TVeskCondition) made real over the outline control, editing each
// condition in the "Filter" dialog. One line per condition, at the depth of
// its level, reading
//   <level - 1 blanks>"Label" description         the first condition
//   <level - 1 blanks>AND "Label" description     one level below the one before
//   <level - 1 blanks>OR "Label" description      otherwise
// so a condition's sub-conditions are its child lines. Alternatives that
// share the sub-conditions of the last of them (the filter applies A, B, B's
// sub-condition C as (A OR B) AND C) are drawn in brackets: "(" before the
// first one's label, ")" after the last one's description. The tree owns copies
// of the conditions it was loaded with.
#pragma once

#include "client/ViewServices.h"
#include "views/FilterDefForm.h"
#include "views/FilterItems.h"

class TVeskOutline;

class TVeskConditionTree : public TVeskCondition {
  Q_OBJECT
 public:
  explicit TVeskConditionTree(QWidget* parent = nullptr);
  ~TVeskConditionTree() override;

  // ---- settings of the dialog ----
  // The dialog's caption after the field's label and " - ".
  QString CaptionSuffix = QStringLiteral("Filter");
  // The lookup values of a field; null: the services object's (Services()),
  // else free text with a history.
  TLookupCacheFinder LookupCacheFinder;

  // Copies of the list's conditions (none while the table is a crosstab);
  // the last line is selected.
  void LoadFilterItems(const TFilterList& list) override;
  void Clear() override;
  // Runs the dialog (advanced mode) for the condition at item, or for a new
  // condition on fieldName (item -1). position is the condition a new one
  // joins first; negative or past the end: the selected one, and without a
  // selection the last. On OK the condition goes where the dialog's AND/OR
  // choice puts it, its line is selected and OnChanged fires. The tree has
  // the focus afterwards in every case.
  bool EditItem(int item, const std::string& fieldName, int position) override;
  // Beeps without a selection; otherwise its sub-conditions move up one
  // level and the line after it (or the last) is selected.
  void DeleteSelected() override;
  void EditSelected() override;
  // The condition at from, with its sub-conditions, becomes the first
  // sub-condition of the one at to. A move into its own subtree is refused
  // with the error "Cannot move to sub item".
  bool MoveItem(int from, int to) override;
  void SaveFilterItems(TFilterList& list) const override;
  int ItemCount() const override { return int(FItems.size()); }
  int SelectedItem() const override;
  void SetSelectedItem(int item) override;
  int ItemAt(const QPoint& point) const override;
  QWidget* DropWidget() override;
  void SetDropHighlight(int item) override;

  const TFilterItems& Items() const { return FItems; }
  // The text of a line, "" when out of range.
  QString LineText(int item) const;
  TVeskOutline* Outline() const { return FOutline; }

 private:
  void RebuildLines();
  void PaintDropMark();

  TVeskOutline* FOutline;
  TFilterItems FItems;
  int FHighlight = -1;
};
