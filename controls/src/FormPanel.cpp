// The form panel. Columns are 130 pixels apart with a 2-pixel line before
// every column but the first; in a column each field takes a label row and
// a control row (check boxes only the control row), and a paired field
// halves the row between the two. A label is made before the owner is asked
// for the control, so the owner can style it; when the owner makes no
// control the label goes again at once and the row is not used.
#include "controls/FormPanel.h"

#include "controls/DBControls.h"
#include "controls/LookupCombo.h"
#include "data/StringList.h"
#include "data/VeskSQL.h"
#include "data/VeskUtil.h"
#include "engine/DataSet.h"

#include <QApplication>
#include <QFontMetrics>

#include <algorithm>
#include <cctype>

namespace {

// Small integers count as check boxes as well as booleans. LoadForm uses this to leave out the
// label row.
bool IsCheckType(TFieldType type) { return type == ftSmallint || type == ftBoolean; }

std::string Lower(std::string text) {
  // The unsigned char parameter matters: std::tolower is undefined for negative values, which a
  // plain char above 127 can be.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return text;
}

std::string Trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return std::string();
  // For "  ab " the first kept position is 2 and the last 3, so the length is 3 - 2 + 1 = 2.
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The first pixel row below the widget, one more than QRect::bottom() would give.
int Bottom(const QWidget* widget) { return widget->y() + widget->height(); }

}   // namespace

TVeskFormPanel::TVeskFormPanel(QWidget* parent) : QFrame(parent) {}

TVeskFormPanel::~TVeskFormPanel() = default;

// The map holds guarded pointers, so a field whose control has been deleted counts as not on the
// form and can be created again.
bool TVeskFormPanel::OnForm(const TField& field) const {
  auto it = FNameMap.find(Lower(field.FieldName()));
  return it != FNameMap.end() && it->second;
}

// Pairs are written "first=second" and read in one direction: "City = State" gives State for City,
// but nothing for State. Case and surrounding blanks do not matter, and the first matching entry
// decides, even if its right side is empty.
TField* TVeskFormPanel::PartnerOf(const std::string& name) const {
  TDataSet* dataSet = FDataSource ? FDataSource->DataSet() : nullptr;
  if (!dataSet) return nullptr;
  const std::string wanted = Lower(Trimmed(name));
  for (const std::string& entry : FPairedFields) {
    const auto equals = entry.find('=');
    if (equals == std::string::npos || Lower(Trimmed(entry.substr(0, equals))) != wanted) continue;
    const std::string partner = Trimmed(entry.substr(equals + 1));
    return partner.empty() ? nullptr : dataSet->FindField(partner);
  }
  return nullptr;
}

TKestroLabel* TVeskFormPanel::MakeLabel(TField& field, int left, int top, int width) {
  auto* label = new TKestroLabel(this);
  // No accelerator: an "&" in a label is shown as it is.
  label->setText(QString::fromStdString(field.DisplayLabel()).replace("&", "&&"));
  label->setObjectName(QString::fromStdString(field.FieldName()) + "Label");
  label->SetShowElipsis(false);
  label->setFont(font());
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, QApplication::palette().color(QPalette::Text));
  label->setPalette(palette);
  label->setGeometry(left, top, width, QFontMetrics(font()).height());
  label->show();
  FLabels.push_back(label);
  return label;
}

void TVeskFormPanel::DropLabel(TKestroLabel* label) {
  if (!label) return;
  // The entry is taken out while the pointer is still valid; after the delete the guarded pointer
  // would be null and no longer match.
  FLabels.erase(std::remove(FLabels.begin(), FLabels.end(), QPointer<TKestroLabel>(label)), FLabels.end());
  delete label;
}

// Registers the control, places and binds it according to its class, and calls AfterCreateControl
// last, when the control is complete and shown. Registering it makes OnForm true for the field,
// which is how LoadForm avoids creating it twice. A control of another class keeps the geometry
// its maker gave it.
void TVeskFormPanel::SetupControl(TField& field, QWidget* control, TKestroLabel* label, int left, int top, int width) {
  FNameMap[Lower(field.FieldName())] = control;
  FControls.push_back(control);
  // Edits sit two pixels below this value. With a label ending at 36 the caller passes top 37 and
  // the edit lands on 38; without a label top 20 gives 19 and the edit lands on 21. Both are one
  // pixel below top.
  const int labelBottom = label ? Bottom(label) : top - 1;
  // In design mode controls know their field name but get no data source, so they show no data.
  const bool bind = !FDesignMode;
  if (auto* box = qobject_cast<TKestroDBCheckBox*>(control)) {
    if (box->parentWidget() != this) box->setParent(this);
    box->setText(QString::fromStdString(field.FieldName()));
    box->setGeometry(left, top, width, ControlHeight);
    box->setTristate(false);
    box->SetDataField(field.FieldName());
    box->SetValueChecked("1;Yes");
    box->SetValueUnchecked("0;No;");
    setFrameShape(QFrame::NoFrame);
    if (bind) box->SetDataSource(FDataSource);
  } else if (auto* combo = qobject_cast<TKestroDBComboEdit*>(control)) {
    if (combo->parentWidget() != this) combo->setParent(this);
    combo->setGeometry(left, labelBottom + 2, width, ControlHeight);
    combo->setFrame(false);
    combo->SetDisplayLabel(label);
    if (TDropDownOptions* options = combo->GetDropDownOptions()) options->SetMaxRows(20);
    combo->SetStyle(csIncSearchEdit);
    combo->SetShowComboButton(scFocused);
    combo->SetDataField(field.FieldName());
    if (bind) combo->SetDataSource(FDataSource);
  } else if (auto* edit = qobject_cast<TKestroDBEdit*>(control)) {
    if (edit->parentWidget() != this) edit->setParent(this);
    edit->setGeometry(left, labelBottom + 2, width, ControlHeight);
    edit->setFrame(false);
    edit->SetDisplayLabel(label);
    edit->SetDataField(field.FieldName());
    if (bind) edit->SetDataSource(FDataSource);
  }
  if (label) {
    label->SetControl(control);
    label->raise();
  }
  control->show();
  if (AfterCreateControl) {
    QWidget* made = control;
    AfterCreateControl(field, made, label);
  }
}

// Rebuilds the panel from FCurrentFields, one list of field names per column. The old controls go
// first, then the fields are laid out from top to bottom while FormBottom tracks the lowest edge.
// AfterLoadForm is called on success and on failure alike, so an owner can undo there what it
// began in BeforeClearForm; an exception is then passed on, and the controls made so far stay
// until the next ClearForm.
void TVeskFormPanel::LoadForm() {
  try {
    ClearForm();
    FormBottom = 0;
    TDataSet* dataSet = FDataSource ? FDataSource->DataSet() : nullptr;
    FColumnCount = int(FCurrentFields.size());
    for (int column = 0; column < FColumnCount; ++column) {
      TStringList names;
      SplitItems(names, FCurrentFields[size_t(column)]);
      int row = TopGap;
      int x = LeftMargin;
      if (column > 0) {
        // Neighbouring lines are ColumnWidth + 2 * ColumnGap apart. Column 1 has its line at
        // LeftMargin + ColumnWidth + ColumnGap, and its fields start 11 pixels to the right of
        // that.
        const int bevelX = LeftMargin + (ColumnWidth + ColumnGap) * column + ColumnGap * (column - 1);
        auto* bevel = new QFrame(this);
        bevel->setFrameShape(QFrame::VLine);
        bevel->setFrameShadow(QFrame::Sunken);
        // A provisional height; the final one is set after the loop, when FormBottom is known.
        bevel->setGeometry(bevelX, 4, 2, std::max(height() - 8, 1));
        bevel->show();
        FBevels.push_back(bevel);
        x = bevelX + 11;
      }
      for (int i = 0; i < names.Count() && dataSet; ++i) {
        if (!OnCreateField) break;
        const std::string name = Trimmed(names[i]);
        if (name.empty()) continue;
        TField* field = dataSet->FindField(name);
        // Unknown names are skipped, and so is a field that already has a control, for example as
        // the partner of an earlier one.
        if (!field || OnForm(*field)) continue;

        const int labelTop = row;
        TKestroLabel* label = nullptr;
        int controlTop = row;
        if (!IsCheckType(VeskTableTypes.FieldType(*field))) {
          label = MakeLabel(*field, x, row, ColumnWidth);
          controlTop = Bottom(label) + 1;
        }
        QWidget* control = nullptr;
        OnCreateField(*field, control, label);
        if (!control) {
          DropLabel(label);   // a skipped field leaves no label and no gap
          continue;
        }
        TField* partner = PartnerOf(name);
        // A field paired with itself, or with one already on the form, is treated as unpaired and
        // keeps the full width.
        if (partner == field || (partner && OnForm(*partner))) partner = nullptr;
        // Two halves and the gap fill the column: a width of 120 gives 55 + 10 + 55 = 120.
        const int width = partner ? ColumnWidth / 2 - 5 : ColumnWidth;
        SetupControl(*field, control, label, x, controlTop, width);

        if (partner) {
          const int x2 = x + width + 10;
          TKestroLabel* partnerLabel = MakeLabel(*partner, x2, labelTop, width + 5);
          QWidget* partnerControl = nullptr;
          OnCreateField(*partner, partnerControl, partnerLabel);
          if (!partnerControl) {
            // The partner is skipped: its label goes and the first field
            // takes the whole row again.
            DropLabel(partnerLabel);
            control->resize(ColumnWidth, control->height());
          } else {
            // This label was made at the full column width before the partner was known, and would
            // otherwise reach under the partner's label.
            if (label) label->resize(width, label->height());
            SetupControl(*partner, partnerControl, partnerLabel, x2, controlTop, width);
            FormBottom = std::max(FormBottom, Bottom(partnerControl) + 2);
          }
        }
        // The extra 3 covers the pixel by which an edit sits below controlTop and leaves two
        // pixels before the next row. With controlTop 37 and a height of 20 the edit covers 38 to
        // 57 and the next row starts at 60.
        row = controlTop + control->height() + 3;
        if (label) FormBottom = std::max(FormBottom, Bottom(label) + 2);
        FormBottom = std::max(FormBottom, Bottom(control) + 2);
      }
    }
    for (const QPointer<QFrame>& bevel : FBevels)
      if (bevel) bevel->resize(bevel->width(), std::max(FormBottom - 4, 1));
  } catch (...) {
    if (AfterLoadForm) AfterLoadForm();
    throw;
  }
  if (AfterLoadForm) AfterLoadForm();
}

void TVeskFormPanel::ClearForm() {
  // The owner is called while the controls still exist, so it can read or detach them.
  if (BeforeClearForm) BeforeClearForm();
  // Widgets that were deleted elsewhere have left null pointers in these lists, and deleting null
  // does nothing.
  for (QPointer<QWidget>& control : FControls) delete control.data();
  for (QPointer<QFrame>& bevel : FBevels) delete bevel.data();
  for (QPointer<TKestroLabel>& label : FLabels) delete label.data();
  FControls.clear();
  FBevels.clear();
  FLabels.clear();
  FNameMap.clear();
}

// The name is compared without case but not trimmed. Null comes back for an unknown field and for
// one whose control has been deleted.
QWidget* TVeskFormPanel::FindFieldControl(const std::string& name) const {
  auto it = FNameMap.find(Lower(name));
  return it == FNameMap.end() ? nullptr : it->second.data();
}
