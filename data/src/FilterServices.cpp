// The services of the filtered table beside scanning and navigating: the
// pre-edit values of the Changed tests, titles and the view-changed flags.
#include "data/FilterTable.h"

#include "data/VeskUtil.h"

// ---------------------------------------------------------------------------
// Pre-edit values

void TFilterTable::SetUseOrigValues(bool value) {
  if (value == UseOrigValues()) return;
  if (value) {
    FOrigValues = std::make_unique<TStringList>();
    BindConditions();
  } else {
    // The conditions let go of the list before it goes.
    FFilterList.SetPreEditValues(nullptr);
    FOrigValues.reset();
    BindConditions();
  }
}

void TFilterTable::SaveOrigValues() {
  if (!FOrigValues) return;
  FOrigValues->Clear();
  if (!Active()) return;
  for (int i = 0; i < FieldCount(); ++i) {
    const TField& field = Fields(i);
    switch (field.DataType()) {
      case ftString:
      case ftSmallint:
      case ftInteger:
      case ftWord:
      case ftBoolean:
      case ftFloat:
      case ftCurrency:
      case ftBCD:
      case ftMemo:
      case ftFmtMemo:
        FOrigValues->Add(field.FieldName() + "=" + field.AsString());
        break;
      case ftDate:
      case ftTime:
      case ftDateTime: {
        const TDateTime value = field.IsNull() ? 0 : field.AsDateTime();
        FOrigValues->Add(field.FieldName() + "=" + (value == 0 ? std::string() : FloatToText(value)));
        break;
      }
      default:
        break;
    }
  }
}

void TFilterTable::ClearOrigValues() {
  if (FOrigValues) FOrigValues->Clear();
}

// ---------------------------------------------------------------------------
// Titles and the view-changed flags

void SetTitle(TFilterTable* table, const std::string& text) {
  if (!table) return;
  table->TitleLines().Clear();
  table->TitleLines().Add(text);
}

std::string GetTitle(const TFilterTable* table) {
  if (!table || table->TitleLines().Empty()) return std::string();
  return table->TitleLines()[0];
}

bool TFilterTable::ViewChanged(int flag) const {
  return flag >= 0 && flag < ViewChangedFlagCount && FViewChanged[flag];
}

void TFilterTable::SetViewChanged(int flag, bool value) {
  if (flag >= 0 && flag < ViewChangedFlagCount) FViewChanged[flag] = value;
}

bool TFilterTable::IsModified() const {
  for (bool flag : FViewChanged)
    if (flag) return true;
  return false;
}

void TFilterTable::SetModified(bool value) {
  for (bool& flag : FViewChanged) flag = value;
}
