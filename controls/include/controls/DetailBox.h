// TTableDetail: a scroll box that builds a whole record form from a data
// source by itself. Each field gets a right-aligned caption label and one
// data control stacked below the one before: an edit, a memo, a check box
// (smallint and Boolean fields) or, when the owner asks for it, a lookup
// combo. Widths come from the fields' display widths and the box's fonts;
// the box lays itself out again on every resize and setting change.
//
// The box applies no field rules: its owner does that through the field
// events (labels, hints, protection, lookups); the label column only leaves
// room for the required mark ("*").
//
// However narrow the box is, no width is divided by zero and no control is
// made zero pixels high: the field column is at least two characters wide,
// and a box with less room than that keeps string fields as edits.
#pragma once

#include "controls/DataLink.h"

#include <QColor>
#include <QFont>
#include <QPointer>
#include <QScrollArea>

#include <functional>
#include <string>
#include <vector>

class QCheckBox;
class QMenu;
class QPushButton;
class TDataSet;
class TField;
class TKestroDBEdit;
class TKestroLabel;

enum detailOption : unsigned {
  SizeLabels = 1u,         // the label column fits the widest label at each layout
  SizeFields = 2u,         // the field column fills the box at each layout
  FixedSizedFields = 4u,   // every edit is as wide as the field column
  UseMemoforEdit = 8u,     // a text needing two field widths or more gets a memo
};
using detailOptionSet = unsigned;

// The kind of control made for a field.
enum detailFieldType { dfEdit = 0, dfMemo = 1, dfCheckBox = 2, dfLookupCombo = 3 };

using TDetailNotify = std::function<void(TDataSet&)>;
// May change the kind of control and the row position of a field.
using TDetailFieldBefore = std::function<void(TField&, detailFieldType&, int& position)>;
// May adjust the new control and the position of the next row.
using TDetailFieldAfter = std::function<void(TField&, QWidget* control, int& position)>;

class TTableDetail : public QScrollArea {
  Q_OBJECT
 public:
  explicit TTableDetail(QWidget* parent = nullptr);
  ~TTableDetail() override;

  // Setting a source clears the controls and builds when Active; nullptr
  // clears and forgets the dataset.
  TDataSource* Datasource() const { return FDataSource; }
  void SetDatasource(TDataSource* source);
  // The box builds and lays out its controls (default on).
  bool Active() const { return FActive; }
  void SetActive(bool active);

  // Layout settings; each setter lays the box out again.
  const QFont& LabelFont() const { return FLabelFont; }
  void SetLabelFont(const QFont& font);
  int LeftMargin() const { return FLeftMargin; }
  void SetLeftMargin(int value);
  int RightMargin() const { return FRightMargin; }
  void SetRightMargin(int value);
  int TopMargin() const { return FTopMargin; }
  void SetTopMargin(int value);
  int BottomMargin() const { return FBottomMargin; }
  void SetBottomMargin(int value);
  int LabelOffset() const { return FLabelOffset; }
  void SetLabelOffset(int value);
  int LineSpacing() const { return FLineSpacing; }
  void SetLineSpacing(int value);
  // The background of controls that can be edited (others get the button face).
  const QColor& FieldColor() const { return FFieldColor; }
  void SetFieldColor(const QColor& color);
  // Widest field and label column; 0 (or a negative value) means measure at
  // the next layout; SizeFields and SizeLabels measure at every layout.
  int MaxFieldWidth() const { return FMaxFieldWidth; }
  void SetMaxFieldWidth(int value);
  int MaxLabelWidth() const { return FMaxLabelWidth; }
  void SetMaxLabelWidth(int value);
  detailOptionSet Options() const { return FOptions; }
  void SetOptions(detailOptionSet options);
  // Field names to show, in order; empty: every visible field of the dataset.
  // Names the dataset lacks are left out.
  const std::vector<std::string>& DisplayFields() const { return FDisplayFields; }
  void SetDisplayFields(const std::vector<std::string>& fields);
  // The focus marker given to every edit, memo and lookup combo made.
  QWidget* CursorImage() const { return FCursorImage; }
  void SetCursorImage(QWidget* image) { FCursorImage = image; }

  // Events.
  std::function<void(TKestroDBEdit*)> OnDateDblClick;   // double-click in a date or date-time edit
  TDetailNotify BeforeCreate, AfterCreate;
  std::function<void()> BeforeDelete;   // before the controls are freed
  TDetailFieldBefore BeforeFieldCreate;
  TDetailFieldAfter AfterFieldCreate;
  // The context menu of every edit, memo and lookup combo made (not owned).
  QPointer<QMenu> FieldPopupMenu;

  // The widget the labels and controls sit on (the scrolled area).
  QWidget* Content() const { return FContent; }
  // Frees every label and control made, last first.
  void ClearItems();
  // Lays the box out again; builds when it holds no items.
  void LayoutItems();
  // A button and an unchecked check box below the fields; position is the
  // row position, moved below the new item.
  QPushButton* AddButton(const QString& caption, int& position);
  QCheckBox* AddCheckBox(const QString& caption, int& position);

  // Labels of fields and added items, in creation order.
  int GetItemCount() const { return int(FItems.size()); }
  // 0 while the box holds no child controls, else GetItemCount.
  int GetShownItemCount() const;
  // The data control of the label at that index; nullptr for an added item
  // or an index out of range.
  QWidget* GetItemControl(int index) const;
  // The first control bound to the field of that name (without regard to
  // case); nullptr when none.
  QWidget* FindFieldControl(const std::string& name) const;

  // The measures of the last layout.
  int LineHeight() const { return FLineHeight; }
  int CharWidth() const { return FCharWidth; }
  int FieldLeft() const { return FFieldLeft; }
  // The width a field gets as an edit (at most MaxFieldWidth).
  int FieldWidth(const TField& field) const;
  // The kind of control a field gets before the owner's event.
  detailFieldType FieldKind(const TField& field) const;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Build();
  void Measure();
  std::vector<TField*> ShownFields() const;
  void PlaceLabel(TKestroLabel* label, TField* field, int position);
  void PlaceControl(QWidget* control, TField& field, int& position);
  void PlaceAdded(QWidget* item, int& position);
  void SetColour(QWidget* control);
  void FinishContent(int position);
  int FullWidth(const TField& field) const;
  TDataSet* DataSet() const;
  TField* ControlField(QWidget* control) const;

  QPointer<TDataSource> FDataSource;
  QWidget* FContent = nullptr;
  bool FActive = true;
  QFont FLabelFont;
  int FLeftMargin = 4;
  int FRightMargin = 10;
  int FTopMargin = 4;
  int FBottomMargin = 4;
  int FLabelOffset = 8;
  int FLineSpacing = 6;
  QColor FFieldColor;
  int FMaxFieldWidth = 0;
  int FMaxLabelWidth = 0;
  detailOptionSet FOptions = SizeLabels | SizeFields;
  std::vector<std::string> FDisplayFields;
  QPointer<QWidget> FCursorImage;

  std::vector<QPointer<QWidget>> FItems;   // labels of fields, then added items
  std::vector<QPointer<QWidget>> FAdded;   // the added buttons and check boxes
  // Measures.
  int FLineHeight = 0;
  int FMemoHeight = 0;
  int FCharWidth = 1;
  int FLabelCharWidth = 1;
  int FFieldLeft = 0;
  bool FTooNarrow = false;   // less room than the narrowest field
  int FLastWidth = -1;
  int FLastHeight = -1;
  bool FInResize = false;
  bool FLayingOut = false;
  bool FDestroying = false;
};
