// The control helper's defaults, the plain Qt adapter and the routines on any
// control. The adapter is the one place that tells Qt widget classes apart;
// our own controls answer for themselves (ControlHelpersDB.cpp).
#include "controls/ControlHelpers.h"

#include "controls/RecipientBox.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPalette>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QTableView>
#include <QTextCursor>
#include <QTextDocumentFragment>
#include <QTextEdit>
#include <QValidator>

namespace {

// Kept on plain widgets while the rules protect them.
constexpr const char* ProtectedProperty = "kestroProtected";
// Holds the read-only state asked for by the widget's user while protection forces it read-only;
// applied again when protection ends.
constexpr const char* OwnReadOnlyProperty = "kestroOwnReadOnly";

// Widgets whose text area has a colour of its own.
bool IsEditLike(const QWidget* widget) {
  return qobject_cast<const QLineEdit*>(widget) || qobject_cast<const QPlainTextEdit*>(widget) ||
         qobject_cast<const QTextEdit*>(widget) || qobject_cast<const QComboBox*>(widget) ||
         qobject_cast<const QAbstractItemView*>(widget);
}

std::string Utf8(const QString& text) { return text.toStdString(); }

// Turns typed letters to one case.
class TCharCaseValidator : public QValidator {
 public:
  TCharCaseValidator(uint8_t charCase, QObject* parent) : QValidator(parent), FCharCase(charCase) {}
  uint8_t CharCase() const { return FCharCase; }
  // Rewrites the text in place and accepts it, so no input is refused. The class is created just
  // for 1 (upper) and 2 (lower), so the else branch means 2.
  State validate(QString& input, int& /*pos*/) const override {
    input = FCharCase == 1 ? input.toUpper() : input.toLower();
    return Acceptable;
  }

 private:
  uint8_t FCharCase;
};

// Sets three text roles, because which one a widget draws its text with depends on its class:
// labels use WindowText, push buttons ButtonText, edits Text.
void SetTextColor(QWidget* widget, const QColor& color) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::WindowText, color);
  palette.setColor(QPalette::ButtonText, color);
  palette.setColor(QPalette::Text, color);
  widget->setPalette(palette);
}

}   // namespace

QColor WindowColor() { return QApplication::palette().color(QPalette::Active, QPalette::Base); }
QColor ButtonFaceColor() { return QApplication::palette().color(QPalette::Active, QPalette::Button); }

// ---- TControlHelper defaults ------------------------------------------------

QColor TControlHelper::ControlColor() const {
  QWidget* widget = ControlWidget();
  if (!widget) return QColor();
  // Reads Base for edit-like widgets, whose text area is painted with it, and Window for the rest.
  // Without a widget the colour is invalid.
  return widget->palette().color(IsEditLike(widget) ? QPalette::Base : QPalette::Window);
}

// Does nothing on widgets that are not edit-like, so a caller need not sort out labels or check
// boxes first.
void TControlHelper::SetControlColor(const QColor& color) {
  QWidget* widget = ControlWidget();
  if (!widget || !IsEditLike(widget)) return;
  QPalette palette = widget->palette();
  palette.setColor(QPalette::Base, color);
  widget->setPalette(palette);
}

// A separate label takes the colour if there is one; a check box draws its own caption, so it is
// recoloured itself.
void TControlHelper::SetCaptionColor(const QColor& color) {
  if (QLabel* label = ControlLabel())
    SetTextColor(label, color);
  else if (ControlKind() == ckCheckBox && ControlWidget())
    SetTextColor(ControlWidget(), color);
}

void TControlHelper::SetControlFieldHint(const std::string& text) {
  if (!text.empty() && ControlWidget()) ControlWidget()->setToolTip(QString::fromStdString(text));
}

std::string TControlHelper::ControlDefaultHint() const {
  return ControlWidget() ? Utf8(ControlWidget()->toolTip()) : std::string();
}

// ---- TQtControlAdapter ------------------------------------------------------

TControlKind TQtControlAdapter::ControlKind() const {
  QWidget* w = FWidget;
  if (qobject_cast<QLineEdit*>(w)) return ckEdit;
  if (qobject_cast<QPlainTextEdit*>(w) || qobject_cast<QTextEdit*>(w)) return ckMemo;
  if (qobject_cast<QCheckBox*>(w)) return ckCheckBox;
  if (qobject_cast<QComboBox*>(w)) return ckComboBox;
  if (qobject_cast<QLabel*>(w)) return ckLabel;
  return ckOther;
}

bool TQtControlAdapter::ControlReadOnly() const {
  // While protected, the widget's real state is read-only whatever was asked for, so the
  // remembered value is the answer.
  if (ControlProtected()) return FWidget->property(OwnReadOnlyProperty).toBool();
  if (auto e = qobject_cast<QLineEdit*>(FWidget)) return e->isReadOnly();
  if (auto e = qobject_cast<QPlainTextEdit*>(FWidget)) return e->isReadOnly();
  if (auto e = qobject_cast<QTextEdit*>(FWidget)) return e->isReadOnly();
  if (auto v = qobject_cast<QAbstractItemView*>(FWidget)) {
    if (qobject_cast<QTableView*>(v)) return v->editTriggers() == QAbstractItemView::NoEditTriggers;
    return !v->isEnabled();
  }
  if (qobject_cast<QCheckBox*>(FWidget) || qobject_cast<QRadioButton*>(FWidget)) return !FWidget->isEnabled();
  return false;
}

// Each class has its own way to be read-only: text edits have a flag, a table view loses its edit
// triggers, and list views, check boxes, labels and radio buttons are disabled. Making a table
// editable sets a fixed group of triggers, not those it had earlier.
void TQtControlAdapter::ApplyReadOnly(bool readOnly) {
  QWidget* w = FWidget;
  if (auto e = qobject_cast<QLineEdit*>(w))
    e->setReadOnly(readOnly);
  else if (auto e = qobject_cast<QPlainTextEdit*>(w))
    e->setReadOnly(readOnly);
  else if (auto e = qobject_cast<QTextEdit*>(w))
    e->setReadOnly(readOnly);
  else if (auto v = qobject_cast<QTableView*>(w))
    v->setEditTriggers(readOnly ? QAbstractItemView::NoEditTriggers
                                : QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                                      QAbstractItemView::AnyKeyPressed);
  else if (qobject_cast<QListView*>(w) || qobject_cast<QCheckBox*>(w) || qobject_cast<QLabel*>(w))
    w->setEnabled(!readOnly);
  else if (qobject_cast<QRadioButton*>(w)) {
    w->setEnabled(!readOnly);
    // SetTextColor covers all colour groups of the palette, so the colour has to be set on both
    // changes; leaving it out on enabling would keep the disabled colour.
    SetTextColor(w,
                 QApplication::palette().color(readOnly ? QPalette::Disabled : QPalette::Active, QPalette::WindowText));
  }
}

void TQtControlAdapter::SetControlReadOnly(bool readOnly) {
  if (ControlProtected()) {
    FWidget->setProperty(OwnReadOnlyProperty, readOnly);
    return;   // stays read-only while protected
  }
  ApplyReadOnly(readOnly);
}

bool TQtControlAdapter::ControlProtected() const { return FWidget->property(ProtectedProperty).toBool(); }

void TQtControlAdapter::SetControlProtected(bool isProtected) {
  // Ending protection that never began would otherwise apply an unset or outdated remembered value
  // and could make a read-only widget editable.
  if (isProtected == ControlProtected()) return;
  if (isProtected) {
    // Read before the protected flag goes up, since ControlReadOnly returns the remembered value
    // once it is set. For a read-only line edit, own is true here, and ending protection applies
    // true again.
    bool own = ControlReadOnly();
    FWidget->setProperty(OwnReadOnlyProperty, own);
    FWidget->setProperty(ProtectedProperty, true);
    ApplyReadOnly(true);
  } else {
    bool own = FWidget->property(OwnReadOnlyProperty).toBool();
    FWidget->setProperty(ProtectedProperty, false);
    ApplyReadOnly(own);
  }
}

std::string TQtControlAdapter::ControlText() const {
  QWidget* w = FWidget;
  if (auto e = qobject_cast<QLineEdit*>(w)) return Utf8(e->text());
  if (auto e = qobject_cast<QPlainTextEdit*>(w)) return Utf8(e->toPlainText());
  if (auto e = qobject_cast<QTextEdit*>(w)) return Utf8(e->toPlainText());
  if (auto c = qobject_cast<QComboBox*>(w)) return Utf8(c->currentText());
  if (auto b = qobject_cast<QCheckBox*>(w)) return b->isChecked() ? "True" : "False";
  if (auto l = qobject_cast<QLabel*>(w)) return Utf8(l->text());
  return std::string();
}

bool TQtControlAdapter::ControlChecked() const {
  auto box = qobject_cast<QCheckBox*>(FWidget);
  return box && box->isChecked();
}

QString TQtControlAdapter::ControlCaption() const {
  if (auto b = qobject_cast<QAbstractButton*>(FWidget)) return b->text();
  return QString();
}

void TQtControlAdapter::SetControlCaption(const QString& caption) {
  if (auto b = qobject_cast<QAbstractButton*>(FWidget)) b->setText(caption);
}

void TQtControlAdapter::SetControlCharCase(uint8_t charCase) { SetLineEditCharCase(FWidget, charCase); }
uint8_t TQtControlAdapter::ControlCharCase() const { return LineEditCharCase(FWidget); }

// ---- TControlRef and the routines ----------------------------------------------

TControlRef::TControlRef(QWidget* widget) {
  if (!widget) return;
  // Our own controls inherit TControlHelper beside their Qt class, so this cross-cast finds it.
  // Another widget gets an adapter owned by this reference, so the helper pointer must not be kept
  // after the reference is gone.
  FHelper = dynamic_cast<TControlHelper*>(widget);
  if (!FHelper) {
    FAdapter = std::make_unique<TQtControlAdapter>(widget);
    FHelper = FAdapter.get();
  }
}

TField* GetControlField(QWidget* control) {
  TControlRef ref(control);
  return ref ? ref->ControlField() : nullptr;
}

QColor GetControlColor(QWidget* control) {
  TControlRef ref(control);
  return ref ? ref->ControlColor() : QColor();
}

void SetControlColor(QWidget* control, const QColor& color) {
  if (TControlRef ref(control); ref) ref->SetControlColor(color);
}

bool GetControlReadOnly(QWidget* control) {
  TControlRef ref(control);
  return ref && ref->ControlReadOnly();
}

void SetControlReadOnly(QWidget* control, bool readOnly) {
  if (TControlRef ref(control); ref) ref->SetControlReadOnly(readOnly);
}

// Colour and read-only state go together: editable gives the window colour, not editable the
// button colour. On a protected plain widget the read-only part is just remembered until
// protection ends.
void SetControlEditable(QWidget* control, bool editable) {
  SetControlColor(control, editable ? WindowColor() : ButtonFaceColor());
  SetControlReadOnly(control, !editable);
}

void SetLineEditCharCase(QWidget* widget, uint8_t charCase) {
  auto edit = qobject_cast<QLineEdit*>(widget);
  // Returning early when nothing changes also keeps another kind of validator in place when
  // charCase is 0, as LineEditCharCase reports 0 for it.
  if (!edit || LineEditCharCase(edit) == charCase) return;
  if (auto old = dynamic_cast<const TCharCaseValidator*>(edit->validator())) {
    // Detached before deletion so the edit never holds a dead validator. It is deleted here
    // because the edit is its parent and would otherwise keep old ones until it is destroyed
    // itself.
    edit->setValidator(nullptr);
    delete old;
  }
  // Values other than 1 and 2 end with no case validator. For 1 or 2 a validator of another kind
  // is replaced too, though not deleted.
  if (charCase == 1 || charCase == 2) edit->setValidator(new TCharCaseValidator(charCase, edit));
}

uint8_t LineEditCharCase(const QWidget* widget) {
  auto edit = qobject_cast<const QLineEdit*>(widget);
  auto validator = edit ? dynamic_cast<const TCharCaseValidator*>(edit->validator()) : nullptr;
  return validator ? validator->CharCase() : 0;
}

void CopyAddresses(QTextEdit* target, QTextEdit* source) {
  // Copying a box onto itself would empty it, because the target is cleared before the source is
  // read.
  if (!target || !source || target == source) return;
  auto* targetBox = qobject_cast<TVeskAddrBox*>(target);
  auto* sourceBox = qobject_cast<TVeskAddrBox*>(source);
  if (targetBox && sourceBox) {
    targetBox->AssignAddresses(*sourceBox);
    return;
  }
  // Other rich-text boxes: the formatted text as a whole.
  QTextCursor cursor(target->document());
  // One edit block, so undo takes back the clearing and the insertion together.
  cursor.beginEditBlock();
  cursor.select(QTextCursor::Document);
  cursor.removeSelectedText();
  cursor.insertFragment(QTextDocumentFragment(source->document()));
  cursor.endEditBlock();
}
