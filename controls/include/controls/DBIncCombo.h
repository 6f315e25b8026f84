// The data-aware incremental combo: the list combo bound to one field of a
// data source. It shows the field's value (a value among no item is shown
// too), lets the user choose or type a new one, and writes it into the
// record when the record is updated (a post) or when the combo is left.
//
// A value that cannot be written stays pending: leaving the combo reports
// the error to the application's error handler and gives the focus back with
// the text selected; a post reports it as the post's error. Nothing typed is
// dropped without a word.
#pragma once

#include "controls/ControlHelpers.h"
#include "controls/DBControls.h"
#include "controls/DataLink.h"
#include "controls/ListBoxCombo.h"

#include <string>

class TDBIncCombo : public TCustomIncListBoxCombo, public TControlHelper {
  Q_OBJECT
 public:
  explicit TDBIncCombo(QWidget* parent = nullptr);
  ~TDBIncCombo() override;

  TDataSource* DataSource() const { return FLink.DataSource(); }
  void SetDataSource(TDataSource* source) { FLink.SetDataSource(source); }
  const std::string& DataField() const { return FLink.FieldName(); }
  void SetDataField(const std::string& fieldName) { FLink.SetFieldName(fieldName); }
  // The bound field, nullptr without an active link.
  TField* Field() const { return FLink.Field(); }
  TFieldDataLink& DataLink() { return FLink; }

  // The base rule, and a field that may be changed now (not read-only or
  // protected, the dataset editing or the source's AutoEdit on).
  bool CanModify() const override;
  // The list combo's revert, then the field's value shown again.
  void RevertText() override;
  // Re-reads the field after Items, Values or UseValues changed.
  void ListChanged() override;
  // The text a painted copy shows for a stored value: with UseValues the
  // item whose value it is (empty when none), else the value itself.
  QString CopyText(const QString& storedValue) const;

  // TControlHelper (ControlHelpersDB.cpp): read-only is the combo's and the
  // link's; protection is the link's.
  QWidget* ControlWidget() const override { return const_cast<TDBIncCombo*>(this); }
  TControlKind ControlKind() const override { return ckComboBox; }
  TField* ControlField() const override { return Field(); }
  std::string ControlFieldName() const override { return DataField(); }
  bool ControlReadOnly() const override;
  void SetControlReadOnly(bool readOnly) override;
  bool ControlProtected() const override { return FLink.Protected(); }
  void SetControlProtected(bool isProtected) override { FLink.SetProtected(isProtected); }
  std::string ControlText() const override { return text().toStdString(); }

 protected:
  QString GetDisplayText(bool paintingCopy) const override;
  // A chosen or typed value puts the dataset into edit state and becomes
  // pending; a dataset that cannot edit shows the field again and raises a
  // silent abort (EAbort) to the caller.
  void ValueChanged() override;
  void UpdateSearch(bool entering) override;
  // Keeps the typed text while the list drops.
  void ShowDropDown(TDropDownState state) override;
  // Writes a pending value; its error goes on with the focus given back.
  void DoExit() override;

  // Shows the field's value unless the user chose one since entry or a
  // value is pending.
  void LoadFromField();

 private:
  void DataChange();
  void WriteField();

  TFieldDataLink FLink;
  bool FDestroying = false;
};

// The system's flat variant with a focus marker left of the combo.
class TVeskDBIncCombo : public TDBIncCombo {
  Q_OBJECT
 public:
  explicit TVeskDBIncCombo(QWidget* parent = nullptr);
  QWidget* CursorImage() const { return FDecor.CursorImage(); }
  void SetCursorImage(QWidget* image) { FDecor.SetCursorImage(image); }

 protected:
  void DoEnter() override;
  void DoExit() override;

 private:
  TControlDecor FDecor;
};
