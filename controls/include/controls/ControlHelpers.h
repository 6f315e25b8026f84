// One way to treat every input control alike: its bound field, colour,
// read-only state and protection, and what the field rules need of it
// (present text, caption label, hint, character case). Our own controls
// implement TControlHelper; plain Qt widgets are served by one adapter
// (TQtControlAdapter), chosen by TControlRef. Colours go through the
// widget's QPalette (the Base role of edit-like widgets), never a style sheet.
#pragma once

#include <QColor>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <memory>
#include <string>

class QLabel;
class QWidget;
class QTextEdit;
class TField;

// What kind of editor a control is, as the field rules tell them apart.
enum TControlKind {
  ckOther,
  ckEdit,   // a one-line edit or combo edit
  ckMemo,   // a multi-line text
  ckCheckBox,
  ckComboBox,   // a drop-down list or lookup combo
  ckLabel,
};

// The face an input control shows to the field rules, the data-window set-up
// and the lookup validation.
class TControlHelper {
 public:
  virtual ~TControlHelper() = default;

  virtual QWidget* ControlWidget() const = 0;
  virtual TControlKind ControlKind() const = 0;
  // The dataset field the control is bound to; nullptr for a control that is
  // not data-aware or not bound now.
  virtual TField* ControlField() const { return nullptr; }
  // The field name the control is bound to, also while its dataset is closed.
  virtual std::string ControlFieldName() const { return std::string(); }

  // The colour of an edit-like control's text area; others ignore it.
  virtual QColor ControlColor() const;
  virtual void SetControlColor(const QColor& color);
  // The control's own read-only state (not the rules' protection).
  virtual bool ControlReadOnly() const = 0;
  virtual void SetControlReadOnly(bool readOnly) = 0;
  // Protection by the field rules: a protected control takes no changes and
  // looks read-only; its own read-only state is kept apart.
  virtual bool ControlProtected() const = 0;
  virtual void SetControlProtected(bool isProtected) = 0;

  // The text the control shows now (for a check box: its field's text).
  virtual std::string ControlText() const = 0;
  // A check box's state; false for others.
  virtual bool ControlChecked() const { return false; }
  // The caption label of a labelled control; nullptr without one.
  virtual QLabel* ControlLabel() const { return nullptr; }
  // A check box's or radio button's own caption; empty for others.
  virtual QString ControlCaption() const { return QString(); }
  virtual void SetControlCaption(const QString& /*caption*/) {}
  // The caption's text colour (check boxes and the caption label).
  virtual void SetCaptionColor(const QColor& color);

  // The field-rule hint (see TFieldRuleHint, DBControls.h): a control without
  // one takes the text as its tool tip.
  virtual void SetControlFieldHint(const std::string& text);
  virtual std::string ControlDefaultHint() const;
  // Character case of typed text: 0 as typed, 1 upper, 2 lower. Only edits.
  virtual void SetControlCharCase(uint8_t /*charCase*/) {}
  virtual uint8_t ControlCharCase() const { return 0; }
};

// The plain Qt widgets: line edits, plain and rich text edits, check boxes,
// radio buttons, combo boxes, labels, list and table views. None is
// data-aware. Their protection is kept in a widget property, with the
// read-only state they had before it.
class TQtControlAdapter : public TControlHelper {
 public:
  explicit TQtControlAdapter(QWidget* widget) : FWidget(widget) {}
  QWidget* ControlWidget() const override { return FWidget; }
  TControlKind ControlKind() const override;
  bool ControlReadOnly() const override;
  void SetControlReadOnly(bool readOnly) override;
  bool ControlProtected() const override;
  void SetControlProtected(bool isProtected) override;
  std::string ControlText() const override;
  bool ControlChecked() const override;
  QString ControlCaption() const override;
  void SetControlCaption(const QString& caption) override;
  void SetControlCharCase(uint8_t charCase) override;
  uint8_t ControlCharCase() const override;

 private:
  void ApplyReadOnly(bool readOnly);
  QWidget* FWidget;
};

// The helper of one widget: the widget's own when it implements
// TControlHelper, else a plain Qt adapter. Null for no widget.
class TControlRef {
 public:
  explicit TControlRef(QWidget* widget);
  explicit operator bool() const { return FHelper != nullptr; }
  TControlHelper* operator->() const { return FHelper; }
  TControlHelper& operator*() const { return *FHelper; }

 private:
  std::unique_ptr<TQtControlAdapter> FAdapter;
  TControlHelper* FHelper = nullptr;
};

// The routines the data windows call on any control (nothing for nullptr).
TField* GetControlField(QWidget* control);
QColor GetControlColor(QWidget* control);
void SetControlColor(QWidget* control, const QColor& color);
bool GetControlReadOnly(QWidget* control);
void SetControlReadOnly(QWidget* control, bool readOnly);
// The window colour when editable, the button face otherwise, then
// SetControlReadOnly with the opposite.
void SetControlEditable(QWidget* control, bool editable);
// The system colours the rules and set-up paint with.
QColor WindowColor();
QColor ButtonFaceColor();

// Installs a validator that turns typed letters to upper (1) or lower (2)
// case; 0 removes it. The rules' character case for line edits.
void SetLineEditCharCase(QWidget* lineEdit, uint8_t charCase);
uint8_t LineEditCharCase(const QWidget* lineEdit);

// Copies the recipients of one address box into another: the target gets
// the source's formatted text, its tokens still tokens and typed text still
// typed (TVeskAddrBox::AssignAddresses); other rich-text boxes get the
// formatted text. The picker of names loads and returns its box with it.
void CopyAddresses(QTextEdit* target, QTextEdit* source);
