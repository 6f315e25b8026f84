// The data-aware combo reads its field with the search flag off and the
// free-text style on, so any stored value shows and reading never counts as
// the user's change; the user's change asks the link for the edit state and
// leaves the value pending until the record is updated. The combo's link has
// no widget of its own: the combo writes on its own exit, where an error can
// keep the focus, rather than on the application's focus notice.
#include "controls/DBIncCombo.h"

#include "controls/AppHandlers.h"
#include "data/VeskUtil.h"

#include <QTimer>

namespace {

// Puts the combo's reading state back however the reading ends.
template <typename F>
struct TRestore {
  F Action;
  ~TRestore() { Action(); }
};
template <typename F>
TRestore(F) -> TRestore<F>;

}   // namespace

TDBIncCombo::TDBIncCombo(QWidget* parent) : TCustomIncListBoxCombo(parent), FLink(nullptr) {
  FLink.OnDataChange = [this] { DataChange(); };
  FLink.OnUpdateData = [this] { WriteField(); };
  FLink.SetView(this);   // the focus rules of a reload know the combo
}

TDBIncCombo::~TDBIncCombo() {
  FDestroying = true;
  FLink.OnDataChange = nullptr;
  FLink.OnUpdateData = nullptr;
  FLink.SetDataSource(nullptr);
}

bool TDBIncCombo::CanModify() const { return TCustomIncListBoxCombo::CanModify() && FLink.CanEdit(); }

void TDBIncCombo::LoadFromField() {
  if (FDestroying) return;
  TField* field = Field();
  TDataSet* dataSet = FLink.DataSet();
  if (!field || !dataSet) {
    TCustomIncListBoxCombo::UpdateSearch(true);
    return;
  }
  if (dataSet->State() == dsSetKey || !FSearch) return;
  if (FLink.IsModified()) return;   // a pending value stays shown
  const bool mark = FMarkChanges;
  const TComboStyle style = FStyle;
  FMarkChanges = false;
  FSearch = false;
  FStyle = csIncSearchEdit;
  {
    TRestore restore{[&] {
      FStyle = style;
      FMarkChanges = mark;
      FSearch = true;
    }};
    FSearchText.clear();
    if (!FUseValues) {
      if (field->DataType() == ftString && field->Size() > 0) SetMaxLength(field->DisplayWidth());
      if (!FChangedSinceEntry) SetTextQuiet(QString::fromStdString(field->DisplayText()));
      IncrementalSearch(true);
      ValueChanged();
    } else if (!FChangedSinceEntry) {
      SetValue(QString::fromStdString(field->AsString()));
    }
  }
  NotifyChange();
}

void TDBIncCombo::DataChange() {
  if (FDestroying) return;
  if (!Field()) {
    SetTextQuiet(QString());
    FValue.clear();
    FItemIndex = -1;
    return;
  }
  if (FLink.DataSet()->State() == dsSetKey || !FSearch) return;
  FChangedSinceEntry = false;
  RunGuarded([this] { CloseUp(); });
  LoadFromField();
  FEntryText = text();
  if (FAutoSelect && FLink.DataSet()->State() == dsBrowse && hasFocus()) selectAll();
}

void TDBIncCombo::ListChanged() {
  if (Field()) LoadFromField();
}

void TDBIncCombo::ValueChanged() {
  TCustomIncListBoxCombo::ValueChanged();
  if (!Field() || !FMarkChanges) return;
  const bool hadBase = FLink.HasBase();
  try {
    FLink.KeepBase();   // the value the user began to change, as shown
    if (!FLink.Edit()) throw EAbort();
    FLink.Modified();
    FChangedSinceEntry = true;
  } catch (...) {
    FSearch = true;
    FChangedSinceEntry = false;
    if (!hadBase) FLink.ForgetBase();
    FLink.Reset();   // the field's value shown again
    throw;
  }
}

void TDBIncCombo::UpdateSearch(bool entering) {
  if (entering && Field())
    LoadFromField();
  else
    TCustomIncListBoxCombo::UpdateSearch(entering);
}

void TDBIncCombo::ShowDropDown(TDropDownState state) {
  const QString typed = text();
  TCustomIncListBoxCombo::ShowDropDown(state);
  SetTextQuiet(typed);
  FSearchText = typed;
  FindMatch(true);
  SyncListRow();
}

void TDBIncCombo::RevertText() {
  TCustomIncListBoxCombo::RevertText();
  FLink.Reset();
  selectAll();
}

// The update-record step. An empty text with CanBeBlank clears the field
// (the field's set-text hook hears an empty text); an unmatched text goes to
// NewItem, whose refusal shows the stored value again; an error of the field
// passes on, the value still pending.
void TDBIncCombo::WriteField() {
  FChangedSinceEntry = false;
  TField* field = Field();
  if (!field || !FLink.Editing()) return;
  if (FCanBeBlank && text().isEmpty()) {
    field->SetText(std::string());
    return;
  }
  FAcceptNewItem = true;
  if (!FMatched) NewItem();
  if (!FAcceptNewItem) {
    FLink.Reset();
    return;
  }
  const std::string stored = (FUseValues ? FValue : text()).toStdString();
  // A text the field does not take is refused in the field's words.
  if (field->OnSetText)
    field->SetText(stored);
  else
    WriteFieldText(*field, stored);
}

void TDBIncCombo::DoExit() {
  if (FLink.IsModified()) {
    try {
      FLink.UpdateRecord();
    } catch (...) {
      selectAll();
      QTimer::singleShot(0, this, [this] { setFocus(Qt::OtherFocusReason); });
      throw;   // to the application's error handler
    }
    FLink.Reset();   // shows the value as the field keeps it
  }
  TCustomIncCombo::DoExit();   // no new-item step on exit beyond the write
}

QString TDBIncCombo::CopyText(const QString& storedValue) const {
  if (!FUseValues) return storedValue;
  const int index = static_cast<int>(FValues.indexOf(storedValue));
  return index >= 0 && index < FItems.size() ? ItemText(index) : QString();
}

QString TDBIncCombo::GetDisplayText(bool paintingCopy) const {
  if (paintingCopy)
    if (TField* field = Field())
      return FUseValues ? CopyText(QString::fromStdString(field->AsString()))
                        : QString::fromStdString(field->DisplayText());
  return text();
}

// ---------------------------------------------------------- TVeskDBIncCombo

TVeskDBIncCombo::TVeskDBIncCombo(QWidget* parent) : TDBIncCombo(parent), FDecor(*this) {}

void TVeskDBIncCombo::DoEnter() {
  TDBIncCombo::DoEnter();
  FDecor.ShowCursorImage();
}

void TVeskDBIncCombo::DoExit() {
  TDBIncCombo::DoExit();
  FDecor.HideCursorImage();
}
