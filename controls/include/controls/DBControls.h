// The labelled data-aware controls of the data windows: an edit, a memo and
// a check box bound to one field through a TFieldDataLink, each keeping a
// field-rule hint beside its own hint; the edit and the memo also keep a
// caption label in place and show a focus marker while focused. The caption
// label TKestroLabel focuses its control when clicked.
#pragma once

#include "controls/ControlHelpers.h"
#include "controls/DataLink.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>

#include <string>

class QAbstractButton;

enum TKestroLabelAlignOptions { LabelAlignNone, LabelAlignLeft, LabelAlignTop };

// The field-rule hint kept beside a control's hint (its tool tip).
class TFieldRuleHint {
 public:
  // Nothing for an empty text. Otherwise keeps the text as the field-rule
  // hint; while no default hint is kept, the control's current hint (or the
  // text when it has none) becomes the default; the text becomes the hint.
  void SetFieldHint(QWidget& control, const std::string& text);
  // The default hint when one is kept, else the control's current hint.
  std::string GetDefaultHint(const QWidget& control) const;
  // The last field-rule hint, empty when none was set.
  const std::string& GetFieldHint() const { return FFieldHint; }

 private:
  std::string FDefaultHint;
  bool FHasDefault = false;
  std::string FFieldHint;
};

// A caption label that focuses its control when clicked. For a data-aware
// check box the click is a click on the box: the field changes only when the
// box may be changed (not read-only, not protected, the dataset editing or
// AutoEdit on). Clicked is the label's own click event, sent last.
class TKestroLabel : public QLabel {
  Q_OBJECT
 public:
  explicit TKestroLabel(QWidget* parent = nullptr);
  explicit TKestroLabel(const QString& text, QWidget* parent = nullptr);

  QWidget* Control() const { return FControl; }
  // Forgotten when it is freed; also the buddy of the caption's accelerator.
  void SetControl(QWidget* control) {
    FControl = control;
    setBuddy(control);
  }
  // Draws text that does not fit with an ellipsis at its end.
  bool ShowElipsis() const { return FShowElipsis; }
  void SetShowElipsis(bool show);
  // What a click on the label does (see above).
  void Click();

 signals:
  void Clicked();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  QPointer<QWidget> FControl;
  bool FShowElipsis = false;
  bool FPressed = false;
};

// The caption label and focus marker of an edit or memo.
class TControlDecor {
 public:
  explicit TControlDecor(QWidget& control) : FControl(control) {}
  ~TControlDecor();
  TControlDecor(const TControlDecor&) = delete;
  TControlDecor& operator=(const TControlDecor&) = delete;
  QLabel* DisplayLabel() const { return FLabel; }
  // A TKestroLabel given here gets the control as its Control; the label is
  // then placed as AlignLabel says.
  void SetDisplayLabel(QLabel* label);
  TKestroLabelAlignOptions AlignLabel() const { return FAlign; }
  void SetAlignLabel(TKestroLabelAlignOptions align);
  // LabelAlignTop: the label's top at the control's top; LabelAlignLeft: at
  // the control's top less the height of "W" in the label's font less 1;
  // LabelAlignNone: left alone. The label's left is never changed.
  void PlaceLabel();
  QWidget* CursorImage() const { return FCursorImage; }
  void SetCursorImage(QWidget* image) { FCursorImage = image; }
  // Moves the marker onto the control's parent, 2 pixels left of the control,
  // vertically centred (topOffset < 0) or topOffset below its top, and shows it.
  // It goes once the focus is elsewhere in the window, also where the control
  // saw no focus-out (the focus set elsewhere while the window was inactive).
  void ShowCursorImage(int topOffset = -1);
  void HideCursorImage();
  // Entry and exit as the window's user sees them: the focus coming back
  // from a pop-up or another window is no new entry, and going there no exit.
  // True when the control is entered (left) by this event. A control whose
  // marker showed and that the focus left while its window was inactive (the
  // window came back with the focus set elsewhere, as a new request starts
  // at its title) counts as left then: the next focus enters.
  bool Enter();
  bool Exit(const QFocusEvent& event);

 private:
  void WatchFocus();

  QWidget& FControl;
  bool FEntered = false;
  QMetaObject::Connection FFocusWatch;
  QPointer<QLabel> FLabel;
  QPointer<QWidget> FCursorImage;
  TKestroLabelAlignOptions FAlign = LabelAlignNone;
};

// What every data-aware control has: its field link, and the properties
// that reach it (the data source, the field's name, the bound field).
class TFieldBinding {
 public:
  TDataSource* DataSource() const { return FLink.DataSource(); }
  void SetDataSource(TDataSource* source) { FLink.SetDataSource(source); }
  const std::string& DataField() const { return FLink.FieldName(); }
  void SetDataField(const std::string& fieldName) { FLink.SetFieldName(fieldName); }
  // The bound field, nullptr without an active link.
  TField* Field() const { return FLink.Field(); }
  TFieldDataLink& DataLink() { return FLink; }

 protected:
  explicit TFieldBinding(QWidget* control) : FLink(control) {}
  ~TFieldBinding() = default;

  TFieldDataLink FLink;
};

// Where a text control's selection stood: a whole selection stays whole
// when the text under it changes; otherwise the positions are kept as far
// as the new text reaches.
struct TTextSelection {
  bool Whole = false;
  int Anchor = 0;
  int Position = 0;
};

// A data-aware edit. Shows the field's text (its edit text while the dataset
// is editing); the user's first change asks for the edit state and is undone
// when refused; Escape takes back a pending change; Enter goes on to the
// window (its default button). A string field's size is the longest text
// (no limit for fields without a size). A new value shown while the edit has
// the focus (a move to another record) keeps the user's selection; a reload
// of the same record after another user's save leaves the focused edit as
// it is (TKeepFocusedControl). A keystroke always goes to the text shown.
// Text that goes past the field's size (typed, pasted by key, menu or
// middle button, dropped, or from an input method) is cut to fit, and the
// user is told what the field holds: after every paste or drop, and once
// for typing while the edit is entered (a beep for the keys after it).
class TKestroDBEdit : public QLineEdit, public TControlHelper, public TFieldBinding {
  Q_OBJECT
 public:
  explicit TKestroDBEdit(QWidget* parent = nullptr);

  // Read-only and protected edits take no typing.
  bool ReadOnly() const { return FLink.ReadOnly(); }
  void SetReadOnly(bool readOnly);
  bool Protected() const { return FLink.Protected(); }
  void SetProtected(bool isProtected);

  QLabel* DisplayLabel() const { return FDecor.DisplayLabel(); }
  void SetDisplayLabel(QLabel* label) { FDecor.SetDisplayLabel(label); }
  TKestroLabelAlignOptions AlignLabel() const { return FDecor.AlignLabel(); }
  void SetAlignLabel(TKestroLabelAlignOptions align) { FDecor.SetAlignLabel(align); }
  QWidget* CursorImage() const { return FDecor.CursorImage(); }
  void SetCursorImage(QWidget* image) { FDecor.SetCursorImage(image); }
  // A button shown inside the edit's right end while the edit has the focus;
  // the text never runs under it.
  QAbstractButton* ExtraButton() const { return FExtraButton; }
  void SetExtraButton(QAbstractButton* button) { FExtraButton = button; }
  bool WindowColor() const { return FWindowColor; }   // kept; nothing depends on it
  void SetWindowColor(bool windowColor) { FWindowColor = windowColor; }

  void SetFieldHint(const std::string& text) { FHint.SetFieldHint(*this, text); }
  std::string GetDefaultHint() const { return FHint.GetDefaultHint(*this); }
  const std::string& GetFieldHint() const { return FHint.GetFieldHint(); }
  // TControlHelper (ControlHelpersDB.cpp): protection is the link's.
  QWidget* ControlWidget() const override { return const_cast<TKestroDBEdit*>(this); }
  TControlKind ControlKind() const override { return ckEdit; }
  TField* ControlField() const override { return Field(); }
  std::string ControlFieldName() const override { return DataField(); }
  bool ControlReadOnly() const override { return ReadOnly(); }
  void SetControlReadOnly(bool readOnly) override;
  bool ControlProtected() const override { return Protected(); }
  void SetControlProtected(bool isProtected) override;
  std::string ControlText() const override;
  void SetControlFieldHint(const std::string& text) override { SetFieldHint(text); }
  std::string ControlDefaultHint() const override { return GetDefaultHint(); }
  QLabel* ControlLabel() const override { return DisplayLabel(); }
  void SetControlCharCase(uint8_t charCase) override;
  uint8_t ControlCharCase() const override;

 protected:
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void inputMethodEvent(QInputMethodEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  void ShowField();
  void WriteField();
  void ApplyMaxLength();
  // Whether so many characters coming in at the cursor go past the size
  // (a selection they replace gives its room back).
  bool GoesPastSize(qsizetype incoming, bool replacesSelection) const;
  // After text was cut to fit: the box that says what the field holds
  // (typing: once while entered, then a beep).
  void TellFull(bool typed);
  // The clipboard's paste, told when it goes past the size.
  void PasteChecked();
  void ApplyReadOnly();
  TTextSelection Selection() const;
  void SetSelection(const TTextSelection& selection);

  TControlDecor FDecor;
  TFieldRuleHint FHint;
  QPointer<QAbstractButton> FExtraButton;
  bool FWindowColor = false;
  bool FToldFull = false;   // typing past the size was told since the edit was entered
};

// A data-aware memo. Changes made by the link never count as the user's.
// Entered and Exited are its own entry and exit events. Like the edit, it
// keeps the user's selection through a new value, and its typing always
// goes to the text shown.
class TKestroDBMemo : public QPlainTextEdit, public TControlHelper, public TFieldBinding {
  Q_OBJECT
 public:
  explicit TKestroDBMemo(QWidget* parent = nullptr);

  bool ReadOnly() const { return FLink.ReadOnly(); }
  void SetReadOnly(bool readOnly);
  bool Protected() const { return FLink.Protected(); }
  void SetProtected(bool isProtected);

  QLabel* DisplayLabel() const { return FDecor.DisplayLabel(); }
  void SetDisplayLabel(QLabel* label) { FDecor.SetDisplayLabel(label); }
  TKestroLabelAlignOptions AlignLabel() const { return FDecor.AlignLabel(); }
  void SetAlignLabel(TKestroLabelAlignOptions align) { FDecor.SetAlignLabel(align); }
  QWidget* CursorImage() const { return FDecor.CursorImage(); }
  void SetCursorImage(QWidget* image) { FDecor.SetCursorImage(image); }

  void SetFieldHint(const std::string& text) { FHint.SetFieldHint(*this, text); }
  std::string GetDefaultHint() const { return FHint.GetDefaultHint(*this); }

  // TControlHelper (ControlHelpersDB.cpp): protection is the link's.
  QWidget* ControlWidget() const override { return const_cast<TKestroDBMemo*>(this); }
  TControlKind ControlKind() const override { return ckMemo; }
  TField* ControlField() const override { return Field(); }
  std::string ControlFieldName() const override { return DataField(); }
  bool ControlReadOnly() const override { return ReadOnly(); }
  void SetControlReadOnly(bool readOnly) override;
  bool ControlProtected() const override { return Protected(); }
  void SetControlProtected(bool isProtected) override;
  std::string ControlText() const override;
  void SetControlFieldHint(const std::string& text) override { SetFieldHint(text); }
  std::string ControlDefaultHint() const override { return GetDefaultHint(); }
  QLabel* ControlLabel() const override { return DisplayLabel(); }

 signals:
  void Entered();
  void Exited();

 protected:
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  void ShowField();
  void WriteField();
  void ApplyReadOnly();
  TTextSelection Selection() const;
  void SetSelection(const TTextSelection& selection);

  TControlDecor FDecor;
  TFieldRuleHint FHint;
  bool FLoading = false;
};

// A data-aware check box. Checked shows a true Boolean, a non-zero number or
// a text equal to ValueChecked; a click writes the field at once (Boolean,
// 1 or 0, or the ValueChecked / ValueUnchecked text) when the box may be
// changed, and does nothing otherwise.
class TKestroDBCheckBox : public QCheckBox, public TControlHelper, public TFieldBinding {
  Q_OBJECT
 public:
  explicit TKestroDBCheckBox(QWidget* parent = nullptr);
  explicit TKestroDBCheckBox(const QString& text, QWidget* parent = nullptr);

  bool ReadOnly() const { return FLink.ReadOnly(); }
  void SetReadOnly(bool readOnly) { FLink.SetReadOnly(readOnly); }
  bool Protected() const { return FLink.Protected(); }
  void SetProtected(bool isProtected) { FLink.SetProtected(isProtected); }
  const std::string& ValueChecked() const { return FValueChecked; }
  void SetValueChecked(const std::string& value) { FValueChecked = value; }
  const std::string& ValueUnchecked() const { return FValueUnchecked; }
  void SetValueUnchecked(const std::string& value) { FValueUnchecked = value; }

  void SetFieldHint(const std::string& text) { FHint.SetFieldHint(*this, text); }
  std::string GetDefaultHint() const { return FHint.GetDefaultHint(*this); }
  const std::string& GetFieldHint() const { return FHint.GetFieldHint(); }

  // TControlHelper (ControlHelpersDB.cpp): protection is the link's.
  QWidget* ControlWidget() const override { return const_cast<TKestroDBCheckBox*>(this); }
  TControlKind ControlKind() const override { return ckCheckBox; }
  TField* ControlField() const override { return Field(); }
  std::string ControlFieldName() const override { return DataField(); }
  bool ControlReadOnly() const override { return ReadOnly(); }
  void SetControlReadOnly(bool readOnly) override;
  bool ControlProtected() const override { return Protected(); }
  void SetControlProtected(bool isProtected) override;
  std::string ControlText() const override;
  void SetControlFieldHint(const std::string& text) override { SetFieldHint(text); }
  std::string ControlDefaultHint() const override { return GetDefaultHint(); }
  bool ControlChecked() const override { return isChecked(); }
  QString ControlCaption() const override { return text(); }
  void SetControlCaption(const QString& caption) override { setText(caption); }

 protected:
  void nextCheckState() override;

 private:
  void Init();
  void ShowField();
  void WriteField();
  void Clicked();

  TFieldRuleHint FHint;
  std::string FValueChecked = "True";
  std::string FValueUnchecked = "False";
};
