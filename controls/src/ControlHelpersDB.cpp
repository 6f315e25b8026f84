// The labelled data-aware controls as control helpers. Protection is the
// field link's own flag, so a control's read-only state stays what its form
// made it; a check box also shows either one as a disabled box.
#include "controls/ControlHelpers.h"
#include "controls/DBControls.h"
#include "controls/DBIncCombo.h"

#include "engine/DataSet.h"

void TKestroDBEdit::SetControlReadOnly(bool readOnly) { SetReadOnly(readOnly); }
void TKestroDBEdit::SetControlProtected(bool isProtected) { SetProtected(isProtected); }
std::string TKestroDBEdit::ControlText() const { return text().toStdString(); }
void TKestroDBEdit::SetControlCharCase(uint8_t charCase) { SetLineEditCharCase(this, charCase); }
uint8_t TKestroDBEdit::ControlCharCase() const { return LineEditCharCase(this); }

void TKestroDBMemo::SetControlReadOnly(bool readOnly) { SetReadOnly(readOnly); }
void TKestroDBMemo::SetControlProtected(bool isProtected) { SetProtected(isProtected); }
std::string TKestroDBMemo::ControlText() const { return toPlainText().toStdString(); }

void TKestroDBCheckBox::SetControlReadOnly(bool readOnly) {
  SetReadOnly(readOnly);
  setEnabled(!(ReadOnly() || Protected()));
}

void TKestroDBCheckBox::SetControlProtected(bool isProtected) {
  SetProtected(isProtected);
  setEnabled(!(ReadOnly() || Protected()));
}

std::string TKestroDBCheckBox::ControlText() const {
  TField* field = Field();
  return field ? field->Text() : std::string();
}

bool TDBIncCombo::ControlReadOnly() const { return ReadOnly() || FLink.ReadOnly(); }

void TDBIncCombo::SetControlReadOnly(bool readOnly) {
  SetReadOnly(readOnly);
  FLink.SetReadOnly(readOnly);
}
