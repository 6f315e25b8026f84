// The record detail box. Every build and re-layout first measures: the line
// height and character width of the box's font, the label column (widest
// label plus "*" in the label font, check boxes left out), the field column
// (what the box's width leaves, at least two characters). A build then walks
// the display fields, making a label and a control per field and moving the
// row position below each control; a re-layout walks the item list it made
// (labels, then added buttons and check boxes) and places each again.
#include "controls/DetailBox.h"

#include "controls/ControlHelpers.h"
#include "controls/DBControls.h"
#include "controls/LookupCombo.h"
#include "data/VeskSQL.h"
#include "engine/DataSet.h"

#include <QCheckBox>
#include <QEvent>
#include <QFontMetrics>
#include <QMenu>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollBar>
#include <QStyle>

#include <algorithm>

namespace {

// Small integers count as yes/no fields, like booleans. FieldKind gives both a check box, and
// PlaceLabel leaves their captions whole.
bool IsCheckType(TFieldType type) { return type == ftSmallint || type == ftBoolean; }

// Hides a widget for the scope and shows it again at its end, also when an
// error leaves the scope.
class THiddenWhile {
 public:
  explicit THiddenWhile(QWidget* widget) : FWidget(widget) { FWidget->setVisible(false); }
  // Shows the widget whatever its state was before the scope, so this suits only a widget that is
  // meant to be visible afterwards.
  ~THiddenWhile() { FWidget->setVisible(true); }
  THiddenWhile(const THiddenWhile&) = delete;
  THiddenWhile& operator=(const THiddenWhile&) = delete;

 private:
  QWidget* FWidget;
};

// Keeps a flag true for the scope. The end sets it to false, not back to its former value, so two
// of these must not nest on the same flag: the inner one would clear it too early. LayoutItems
// therefore calls Build before it sets FLayingOut itself.
class TFlagWhile {
 public:
  explicit TFlagWhile(bool& flag) : FFlag(flag) { FFlag = true; }
  ~TFlagWhile() { FFlag = false; }
  TFlagWhile(const TFlagWhile&) = delete;
  TFlagWhile& operator=(const TFlagWhile&) = delete;

 private:
  bool& FFlag;
};

// The caption in the width: the longest proper beginning followed by "..."
// that fits, or "..." alone.
QString ShortenCaption(const QString& caption, const QFontMetrics& metrics, int width) {
  // For "Address" the tries are "Addres...", "Addre..." and so on down to "A...". The final "..."
  // is returned without a test, so the result can still be wider than the column when even the
  // dots do not fit.
  if (metrics.horizontalAdvance(caption) <= width) return caption;
  for (qsizetype n = caption.size() - 1; n > 0; --n) {
    QString shortened = caption.left(n) + "...";
    if (metrics.horizontalAdvance(shortened) <= width) return shortened;
  }
  return QStringLiteral("...");
}

}   // namespace

// The scroll area owns FContent once setWidget has taken it. Automatic resizing is off because
// FinishContent, AddButton and AddCheckBox set the content's size themselves, and the scroll bars
// follow from that size.
TTableDetail::TTableDetail(QWidget* parent) : QScrollArea(parent) {
  FContent = new QWidget;
  FContent->setObjectName("DetailContent");
  setWidget(FContent);
  setWidgetResizable(false);
  FLabelFont = font();
  FFieldColor = WindowColor();
}

// Build, LayoutItems and resizeEvent test this flag and return at once when it is set.
TTableDetail::~TTableDetail() { FDestroying = true; }

TDataSet* TTableDetail::DataSet() const { return FDataSource ? FDataSource->DataSet() : nullptr; }

// The items were made for the former source's fields, so they go before a new build. An inactive
// box stays empty here; SetActive builds it later, because LayoutItems builds when the item list
// is empty.
void TTableDetail::SetDatasource(TDataSource* source) {
  FDataSource = source;
  ClearItems();
  if (FDataSource && FActive) Build();
}

// Switching on builds the box or places its items again. Switching off only stops further layouts,
// since LayoutItems returns for an inactive box; controls already made stay.
void TTableDetail::SetActive(bool active) {
  FActive = active;
  if (FDataSource) LayoutItems();
}

// Like the setters below, this stores the value and asks for a layout. LayoutItems does nothing
// until the box is active and has a source, so the setters can be called in any order beforehand.
void TTableDetail::SetLabelFont(const QFont& font) {
  FLabelFont = font;
  LayoutItems();
}

void TTableDetail::SetLeftMargin(int value) {
  FLeftMargin = value;
  LayoutItems();
}

void TTableDetail::SetRightMargin(int value) {
  FRightMargin = value;
  LayoutItems();
}

void TTableDetail::SetTopMargin(int value) {
  FTopMargin = value;
  LayoutItems();
}

void TTableDetail::SetBottomMargin(int value) {
  FBottomMargin = value;
  LayoutItems();
}

void TTableDetail::SetLabelOffset(int value) {
  FLabelOffset = value;
  LayoutItems();
}

void TTableDetail::SetLineSpacing(int value) {
  FLineSpacing = value;
  LayoutItems();
}

void TTableDetail::SetFieldColor(const QColor& color) {
  FFieldColor = color;
  LayoutItems();
}

// A width of 0 asks Measure to work it out, and negative values become 0. Measure writes its
// result into this same field, so without SizeFields the computed width stays in use until the
// setter is called again. SetMaxLabelWidth and SizeLabels work the same way.
void TTableDetail::SetMaxFieldWidth(int value) {
  FMaxFieldWidth = std::max(value, 0);
  LayoutItems();
}

void TTableDetail::SetMaxLabelWidth(int value) {
  FMaxLabelWidth = std::max(value, 0);
  LayoutItems();
}

void TTableDetail::SetOptions(detailOptionSet options) {
  FOptions = options;
  LayoutItems();
}

// Only stores the names, with no new layout. Controls are made from them at the next build; items
// that exist already are neither added to nor removed.
void TTableDetail::SetDisplayFields(const std::vector<std::string>& fields) { FDisplayFields = fields; }

// Without a name list, these are the data set's visible fields in its own order. With one, the
// list decides both choice and order: names the data set lacks are skipped, and Visible() is not
// asked. Measure and Build both use this, so the label column is measured over the same fields
// that get a row.
std::vector<TField*> TTableDetail::ShownFields() const {
  std::vector<TField*> fields;
  TDataSet* dataSet = DataSet();
  if (!dataSet) return fields;
  if (FDisplayFields.empty()) {
    for (int i = 0; i < dataSet->FieldCount(); ++i)
      if (dataSet->Fields(i).Visible()) fields.push_back(&dataSet->Fields(i));
  } else {
    for (const std::string& name : FDisplayFields)
      if (TField* field = dataSet->FindField(name)) fields.push_back(field);
  }
  return fields;
}

// The order matters: the label width gives FFieldLeft, and FFieldLeft gives the room left for the
// fields. Character widths are kept at 1 or more, so the narrowest field width, and with it the
// divisor used in FieldKind and PlaceControl, is never 0.
void TTableDetail::Measure() {
  const QFontMetrics metrics(font());
  FLineHeight = metrics.height() + 2;
  FCharWidth = std::max(1, metrics.horizontalAdvance(QLatin1Char('W')));
  FMemoHeight = 5 * FLineHeight;
  const QFontMetrics labelMetrics(FLabelFont);
  FLabelCharWidth = std::max(1, labelMetrics.horizontalAdvance(QLatin1Char('W')));

  if ((FOptions & SizeLabels) || FMaxLabelWidth <= 0) {
    int widest = 0;
    for (TField* field : ShownFields())
      if (!IsCheckType(VeskTableTypes.FieldType(*field)))
        widest = std::max(widest, labelMetrics.horizontalAdvance(QString::fromStdString(field->DisplayLabel()) + "*"));
    FMaxLabelWidth = widest;
  }
  FFieldLeft = FLeftMargin + FMaxLabelWidth + FLabelOffset;

  // With a left margin of 5, labels 100 wide and an offset of 5, FFieldLeft is 110. A box 400 wide
  // with a 16 pixel scroll bar and a right margin of 5 then leaves 400 - 16 - 110 - 5 = 269. The
  // scroll bar's room is always taken off, so its appearing does not cover the fields.
  if ((FOptions & SizeFields) || FMaxFieldWidth <= 0)
    FMaxFieldWidth =
        width() - style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this) - FFieldLeft - FRightMargin;
  // A box narrower than the narrowest field still shows two characters, and
  // a width that is no room at all never divides anything.
  const int narrowest = 2 * FCharWidth;
  // The flag has to be taken before the width is raised. With characters 10 wide and 12 pixels
  // left, FTooNarrow becomes true and the width 20; FieldKind needs the flag to know that the 20
  // is not real room.
  FTooNarrow = FMaxFieldWidth < narrowest;
  if (FTooNarrow) FMaxFieldWidth = narrowest;
}

// The width the whole text would take, without the column's limit. FieldKind and PlaceControl
// compare it with FMaxFieldWidth; a negative display width counts as 0.
int TTableDetail::FullWidth(const TField& field) const { return std::max(field.DisplayWidth(), 0) * FCharWidth; }

// BCD fields count as 10 characters whatever their display width, and no field gets fewer than 2.
// With characters 10 wide and a column of 200, a display width of 1 gives 20 pixels and one of 30
// gives 200, not 300.
int TTableDetail::FieldWidth(const TField& field) const {
  int displayWidth = VeskTableTypes.FieldType(field) == ftBCD ? 10 : field.DisplayWidth();
  if (displayWidth <= 1) displayWidth = 2;
  return std::min(displayWidth * FCharWidth, FMaxFieldWidth);
}

// With UseMemoforEdit, characters 10 wide and a column of 200, a string of 45 characters needs 450
// pixels; 450 / 200 is 2, so it becomes a memo. One of 35 characters gives 350 / 200 = 1 and stays
// an edit. This never answers dfLookupCombo, so that kind can reach Build's switch only through
// the BeforeFieldCreate hook.
detailFieldType TTableDetail::FieldKind(const TField& field) const {
  const TFieldType type = VeskTableTypes.FieldType(field);
  if (type == ftString) {
    // A memo only when the text needs at least two field widths; a box too
    // narrow for any field keeps its edits.
    const int full = FullWidth(field);
    if ((FOptions & UseMemoforEdit) && !FTooNarrow && full > FieldWidth(field) && full / FMaxFieldWidth >= 2)
      return dfMemo;
    return dfEdit;
  }
  if (IsCheckType(type)) return dfCheckBox;
  if (type == ftMemo || type == ftFmtMemo) return dfMemo;
  return dfEdit;
}

// Looks the field up by name on each call instead of keeping a pointer, so it follows the current
// data set. The result is null for a null control, one that is no TControlHelper, a missing data
// set, an empty name or an unknown field.
TField* TTableDetail::ControlField(QWidget* control) const {
  auto* helper = dynamic_cast<TControlHelper*>(control);
  TDataSet* dataSet = DataSet();
  if (!helper || !dataSet) return nullptr;
  const std::string name = helper->ControlFieldName();
  return name.empty() ? nullptr : dataSet->FindField(name);
}

void TTableDetail::SetColour(QWidget* control) {
  TDataSet* dataSet = DataSet();
  TControlRef ref(control);
  // A control the field rules protect looks read-only too, also after a re-layout.
  const bool editable = ref && !ref->ControlReadOnly() && !ref->ControlProtected() && dataSet && dataSet->CanModify();
  SetControlColor(control, editable ? FFieldColor : ButtonFaceColor());
}

// A null field means that the label's text is not this method's to set, and only font, alignment
// and place change. LayoutItems passes null for everything but edits and memos.
void TTableDetail::PlaceLabel(TKestroLabel* label, TField* field, int position) {
  label->setFont(FLabelFont);
  label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  const QFontMetrics metrics(FLabelFont);
  const int height = metrics.height();
  if (field) {
    QString caption = QString::fromStdString(field->DisplayLabel());
    // Build copies the text of a check box from its label, so shortening it here would cut the
    // box's caption too.
    if (!IsCheckType(VeskTableTypes.FieldType(*field))) caption = ShortenCaption(caption, metrics, FMaxLabelWidth);
    label->setText(caption);
    label->setGeometry(FLeftMargin, position, FMaxLabelWidth, height);
  } else if (qobject_cast<TKestroComboEdit*>(label->Control())) {
    // A combo's caption is its owner's, but it stays in the label column,
    // never under the combo.
    label->setGeometry(FLeftMargin, position, FMaxLabelWidth, height);
  } else {
    label->setGeometry(FLeftMargin, position, label->width(), height);
  }
}

// On return, position is the control's bottom edge, taken from its real height after placing. The
// caller adds the line spacing.
void TTableDetail::PlaceControl(QWidget* control, TField& field, int& position) {
  if (auto* edit = qobject_cast<TKestroDBEdit*>(control)) {
    const int width = (FOptions & FixedSizedFields) ? FMaxFieldWidth : FieldWidth(field);
    edit->setGeometry(FFieldLeft, position, width, FLineHeight);
    SetColour(edit);
  } else if (auto* memo = qobject_cast<TKestroDBMemo*>(control)) {
    int height = FMemoHeight;
    if (VeskTableTypes.FieldType(field) == ftString)
      // The lines the text needs in the field column, at least one.
      height = std::max(1, FullWidth(field) / FMaxFieldWidth) * FLineHeight;
    memo->setGeometry(FFieldLeft, position, FMaxFieldWidth, height);
    SetColour(memo);
  } else if (auto* box = qobject_cast<TKestroDBCheckBox*>(control)) {
    // The width is the character count times the width of a "W", not the measured text: " Active"
    // has 7 characters, so it gets 84 pixels at 12 each.
    box->setGeometry(FFieldLeft, position, int(box->text().size()) * FLabelCharWidth, FLineHeight);
  } else if (auto* combo = qobject_cast<TKestroComboEdit*>(control)) {
    // A combo keeps the width it already has; only its place and height are set.
    combo->setGeometry(FFieldLeft, position, combo->width(), FLineHeight + 3);
    SetColour(combo);
  } else {
    control->move(FFieldLeft, position);
  }
  position += control->height();
}

// Used when a button or box is added and again in each re-layout, so both give the same size. Like
// PlaceControl, it moves position to the item's bottom edge.
void TTableDetail::PlaceAdded(QWidget* item, int& position) {
  if (auto* button = qobject_cast<QPushButton*>(item)) {
    button->setGeometry(FFieldLeft, position, QFontMetrics(font()).horizontalAdvance(button->text()) + 40,
                        FLineHeight + 8);
  } else if (auto* box = qobject_cast<QCheckBox*>(item)) {
    box->setGeometry(FFieldLeft, position, int(box->text().size()) * FLabelCharWidth, FLineHeight);
  } else {
    item->move(FFieldLeft, position);
  }
  position += item->height();
}

void TTableDetail::FinishContent(int position) {
  int width = viewport()->width();
  // The test is isHidden, not isVisible: FContent itself is hidden during a layout, so isVisible
  // would be false for every child. Hidden labels of check boxes do not count. QRect's right edge
  // is left + width - 1, hence the + 1.
  for (QWidget* child : FContent->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
    if (!child->isHidden()) width = std::max(width, child->geometry().right() + 1);
  FContent->resize(width, std::max(position, 1));
  FLastWidth = this->width();
  FLastHeight = height();
}

// FLayingOut is set before the first hook runs, so a setter called from a hook stores its value
// without starting a second layout. BeforeCreate comes ahead of Measure, so widths and fonts it
// sets already count in this build.
void TTableDetail::Build() {
  TDataSet* dataSet = DataSet();
  if (!FActive || !dataSet || FDestroying) return;
  TFlagWhile layingOut(FLayingOut);
  THiddenWhile hidden(FContent);
  int position = FTopMargin;
  if (BeforeCreate) BeforeCreate(*dataSet);
  Measure();
  bool first = true;
  for (TField* field : ShownFields()) {
    if (!first) position += FLineSpacing;
    first = false;
    detailFieldType kind = FieldKind(*field);
    // The hook runs before kind and position are used for this row, while neither label nor
    // control exists.
    if (BeforeFieldCreate) BeforeFieldCreate(*field, kind, position);

    auto* label = new TKestroLabel(FContent);
    label->setObjectName(QString::fromStdString(field->FieldName()) + "Label");
    // Only the label goes into the list. LayoutItems and GetItemControl reach the control through
    // label->Control(), so every kind of control must be linked to its label.
    FItems.push_back(label);
    PlaceLabel(label, field, position);
    label->show();

    QWidget* control = nullptr;
    bool popup = true;
    switch (kind) {
      case dfMemo: {
        auto* memo = new TKestroDBMemo(FContent);
        memo->setFrameShape(QFrame::NoFrame);
        memo->SetCursorImage(FCursorImage);
        memo->SetDisplayLabel(label);
        // A string memo gets its height from the display width in PlaceControl and shows no scroll
        // bar; a memo field has a fixed height of five lines and needs one for longer text.
        memo->setVerticalScrollBarPolicy(VeskTableTypes.FieldType(*field) == ftString ? Qt::ScrollBarAlwaysOff
                                                                                      : Qt::ScrollBarAlwaysOn);
        memo->SetDataSource(FDataSource);
        memo->SetDataField(field->FieldName());
        control = memo;
        break;
      }
      case dfCheckBox: {
        auto* box = new TKestroDBCheckBox(FContent);
        // The label is hidden but stays in FItems, linked to the box, because a re-layout finds
        // the box only through it.
        label->hide();
        label->SetControl(box);
        box->setText(" " + label->text());
        box->SetValueChecked("1;Yes");
        box->SetValueUnchecked("0;No;");
        box->SetDataSource(FDataSource);
        box->SetDataField(field->FieldName());
        setFrameShape(QFrame::NoFrame);
        control = box;
        popup = false;
        break;
      }
      case dfLookupCombo: {
        auto* combo = new TKestroComboEdit(FContent);
        combo->setFrame(false);
        combo->SetCursorImage(FCursorImage);
        combo->SetAutoDropDown(adFocused);
        combo->SetStyle(csIncSearch);
        combo->SetShowComboButton(scAlways);
        combo->SetDisplayLabel(label);
        combo->SetDataSource(FDataSource);
        combo->SetDataField(field->FieldName());
        control = combo;
        break;
      }
      case dfEdit:
      default: {
        auto* edit = new TKestroDBEdit(FContent);
        edit->setFrame(false);
        edit->SetCursorImage(FCursorImage);
        edit->SetDisplayLabel(label);
        edit->SetDataSource(FDataSource);
        edit->SetDataField(field->FieldName());
        // Sends the edit's double clicks to eventFilter, which calls OnDateDblClick. Fields that
        // hold only a time are left out.
        if (IsDateType(VeskTableTypes.FieldType(*field)) && VeskTableTypes.FieldType(*field) != ftTime)
          edit->installEventFilter(this);
        control = edit;
        break;
      }
    }
    control->setObjectName(QString::fromStdString(field->FieldName()));
    // The policy is set only if a menu exists at build time. The handler asks again because the
    // menu may have been taken away since.
    if (popup && FieldPopupMenu) {
      control->setContextMenuPolicy(Qt::CustomContextMenu);
      connect(control, &QWidget::customContextMenuRequested, this, [this, control](const QPoint& point) {
        if (FieldPopupMenu) FieldPopupMenu->popup(control->mapToGlobal(point));
      });
    }
    PlaceControl(control, *field, position);
    control->show();
    if (AfterFieldCreate) AfterFieldCreate(*field, control, position);
  }
  if (AfterCreate) AfterCreate(*dataSet);
  position += FBottomMargin;
  FinishContent(position);
}

// An empty list means nothing has been built yet, so this builds, even for a box that is not
// visible. Placing existing items again is skipped while the box is hidden.
void TTableDetail::LayoutItems() {
  if (FDestroying || FLayingOut || !FActive || !FDataSource) return;
  if (FItems.empty()) {
    Build();
    return;
  }
  if (!isVisible()) return;
  TFlagWhile layingOut(FLayingOut);
  THiddenWhile hidden(FContent);
  Measure();
  int position = FTopMargin;
  bool first = true;
  for (const QPointer<QWidget>& item : FItems) {
    // The pointer becomes null when the item was deleted elsewhere. It is skipped before the
    // spacing is added, so it leaves no gap.
    if (!item) continue;
    if (!first) position += FLineSpacing;
    first = false;
    auto* label = qobject_cast<TKestroLabel*>(item.data());
    if (!label) {
      PlaceAdded(item, position);
      continue;
    }
    QWidget* control = label->Control();
    TField* field = ControlField(control);
    const bool textControl = qobject_cast<TKestroDBEdit*>(control) || qobject_cast<TKestroDBMemo*>(control);
    // Edit and memo labels get the field, so their captions are shortened afresh from the full
    // text for the present column width. Combos and check boxes pass null and keep their text.
    PlaceLabel(label, textControl ? field : nullptr, position);
    if (control && field)
      PlaceControl(control, *field, position);
    else if (control)
      position += control->height();
  }
  position += FBottomMargin;
  FinishContent(position);
}

// The caller's position moves past the new button, so several calls can follow one another. From
// 100, with a spacing of 4 and a line height of 18, the button stands at 104, is 26 high and
// leaves position at 130. The line height comes from Measure, so a build has to come first. The
// content only grows here, never shrinks.
QPushButton* TTableDetail::AddButton(const QString& caption, int& position) {
  auto* button = new QPushButton(caption, FContent);
  FItems.push_back(button);
  position += FLineSpacing;
  PlaceAdded(button, position);
  button->show();
  FContent->resize(FContent->width(), std::max(FContent->height(), position + FBottomMargin));
  return button;
}

// A plain two-state box, unchecked at first and bound to no field. It joins FItems without a
// label, so GetItemControl returns null for it.
QCheckBox* TTableDetail::AddCheckBox(const QString& caption, int& position) {
  auto* box = new QCheckBox(caption, FContent);
  box->setTristate(false);
  box->setChecked(false);
  FItems.push_back(box);
  position += FLineSpacing;
  PlaceAdded(box, position);
  box->show();
  FContent->resize(FContent->width(), std::max(FContent->height(), position + FBottomMargin));
  return box;
}

// Deletes the children at once, so it must not be called from an event handler of one of them.
void TTableDetail::ClearItems() {
  THiddenWhile hidden(FContent);
  // The cursor image is shared by the controls and may sit inside one of them. It moves to the box
  // first, or it would be deleted along with the children.
  if (FCursorImage && FContent->isAncestorOf(FCursorImage)) {
    FCursorImage->hide();
    FCursorImage->setParent(this);
  }
  if (BeforeDelete) BeforeDelete();
  const QList<QWidget*> children = FContent->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
  // Goes backwards through the children, so a control is normally deleted before the label made
  // ahead of it.
  for (auto it = children.rbegin(); it != children.rend(); ++it) delete *it;
  FItems.clear();
  FContent->resize(viewport()->width(), 1);
}

int TTableDetail::GetShownItemCount() const {
  return FContent->findChildren<QWidget*>(Qt::FindDirectChildrenOnly).isEmpty() ? 0 : GetItemCount();
}

// Null for an index out of range, for an item deleted since, and for added buttons and check
// boxes, which are not labels.
QWidget* TTableDetail::GetItemControl(int index) const {
  if (index < 0 || index >= GetItemCount()) return nullptr;
  auto* label = qobject_cast<TKestroLabel*>(FItems[size_t(index)].data());
  return label ? label->Control() : nullptr;
}

// Searches the content at every depth, ignoring case, and returns the first match. Labels are
// passed over so that the caller gets the control that edits the field.
QWidget* TTableDetail::FindFieldControl(const std::string& name) const {
  const QString wanted = QString::fromStdString(name);
  for (QWidget* child : FContent->findChildren<QWidget*>()) {
    auto* helper = dynamic_cast<TControlHelper*>(child);
    if (!helper || helper->ControlKind() == ckLabel) continue;
    const std::string fieldName = helper->ControlFieldName();
    if (!fieldName.empty() && QString::fromStdString(fieldName).compare(wanted, Qt::CaseInsensitive) == 0) return child;
  }
  return nullptr;
}

void TTableDetail::resizeEvent(QResizeEvent* event) {
  QScrollArea::resizeEvent(event);
  if (!FActive || FInResize || FDestroying) return;
  if (event->size().width() == FLastWidth && event->size().height() == FLastHeight) return;
  // A layout resizes the content, which can show or hide a scroll bar and so resize the viewport.
  // That brings another resize event here, and the flag stops it from starting a layout inside the
  // layout.
  TFlagWhile inResize(FInResize);
  LayoutItems();
}

// Only looks at the event: after the callback it still goes to the base class, so the edit's own
// double click handling is kept.
bool TTableDetail::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonDblClick)
    if (auto* edit = qobject_cast<TKestroDBEdit*>(watched))
      if (OnDateDblClick) OnDateDblClick(edit);
  return QScrollArea::eventFilter(watched, event);
}
