// The labelled data-aware controls. Each shows its field through a
// TFieldDataLink and hears only changes made by the user (textEdited, the
// memo's changes outside its own loading, a box's click), so browsing never
// modifies a record.
#include "controls/DBControls.h"

#include "controls/AppHandlers.h"
#include "data/FilterTable.h"
#include "data/MsgBox.h"
#include "data/Rules.h"
#include "data/VeskUtil.h"
#include "platform/QtText.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDropEvent>
#include <QInputMethodEvent>
#include <QMenu>
#include <QMimeData>
#include <QVariant>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>
#include <utility>

namespace {

// Empty text clears the field; any other text goes through the field's
// conversion, and a text it does not take is refused in the person's words,
// naming the field by its label (EFieldValueError).
// A text the user typed: for a number field, a change between none and 0 is
// his and counts as a change of the request (tgNoneIsNotZero), as on the
// web form.
void WriteText(TField& field, const std::string& text) {
  WriteFieldText(field, text);
  if (IsNumericType(field.DataType())) field.SetTag(field.Tag() | tgNoneIsNotZero);
}

}   // namespace

// ----------------------------------------------------------- TFieldRuleHint

void TFieldRuleHint::SetFieldHint(QWidget& control, const std::string& text) {
  if (text.empty()) return;
  FFieldHint = text;
  if (!FHasDefault) {
    std::string current = control.toolTip().toStdString();
    FDefaultHint = current.empty() ? text : current;
    FHasDefault = true;
  }
  control.setToolTip(Q(text));
}

std::string TFieldRuleHint::GetDefaultHint(const QWidget& control) const {
  return FHasDefault ? FDefaultHint : control.toolTip().toStdString();
}

// ------------------------------------------------------------ TKestroLabel

TKestroLabel::TKestroLabel(QWidget* parent) : QLabel(parent) {}

TKestroLabel::TKestroLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {}

void TKestroLabel::SetShowElipsis(bool show) {
  FShowElipsis = show;
  update();
}

void TKestroLabel::Click() {
  if (QWidget* control = FControl) {
    // The box's own click: it refuses when the box may not be changed.
    if (auto* box = qobject_cast<TKestroDBCheckBox*>(control))
      if (box->Field()) box->click();
    if (FControl && control->isEnabled() && control->focusPolicy() != Qt::NoFocus)
      control->setFocus(Qt::MouseFocusReason);
  }
  emit Clicked();
}

void TKestroLabel::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    FPressed = true;
    event->accept();
    return;
  }
  QLabel::mousePressEvent(event);
}

void TKestroLabel::mouseReleaseEvent(QMouseEvent* event) {
  bool pressed = FPressed;
  FPressed = false;
  if (event->button() == Qt::LeftButton && pressed) {
    event->accept();
    if (rect().contains(event->position().toPoint())) Click();
    return;
  }
  QLabel::mouseReleaseEvent(event);
}

void TKestroLabel::paintEvent(QPaintEvent* event) {
  if (!FShowElipsis || wordWrap() || textFormat() == Qt::RichText || text().isEmpty()) {
    QLabel::paintEvent(event);
    return;
  }
  QPainter painter(this);
  drawFrame(&painter);
  QRect area = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
  QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, area.width());
  style()->drawItemText(&painter, area, int(QStyle::visualAlignment(layoutDirection(), alignment())), palette(),
                        isEnabled(), shown, foregroundRole());
}

// ----------------------------------------------------------- TControlDecor

namespace {
// The control the marker was last shown beside (one marker serves a window).
constexpr const char* MarkerOwnerProperty = "KestroMarkerOwner";
}   // namespace

void TControlDecor::SetDisplayLabel(QLabel* label) {
  FLabel = label;
  if (auto* kestroLabel = qobject_cast<TKestroLabel*>(label)) {
    kestroLabel->SetControl(&FControl);
    PlaceLabel();
  }
}

void TControlDecor::SetAlignLabel(TKestroLabelAlignOptions align) {
  FAlign = align;
  PlaceLabel();
}

void TControlDecor::PlaceLabel() {
  if (!FLabel) return;
  switch (FAlign) {
    case LabelAlignTop:
      FLabel->move(FLabel->x(), FControl.y());
      break;
    case LabelAlignLeft:
      FLabel->move(FLabel->x(), FControl.y() - QFontMetrics(FLabel->font()).height() - 1);
      break;
    case LabelAlignNone:
      break;
  }
}

void TControlDecor::ShowCursorImage(int topOffset) {
  QWidget* image = FCursorImage;
  QWidget* parent = FControl.parentWidget();
  if (!image || !parent || image == &FControl) return;
  if (image->parentWidget() != parent) image->setParent(parent);
  int top = topOffset < 0 ? FControl.y() + (FControl.height() - image->height()) / 2 : FControl.y() + topOffset;
  image->move(FControl.x() - image->width() - 2, top);
  image->show();
  image->raise();
  image->update();
  image->setProperty(MarkerOwnerProperty, QVariant::fromValue<QObject*>(&FControl));
  WatchFocus();
}

void TControlDecor::HideCursorImage() {
  if (FCursorImage) FCursorImage->hide();
}

TControlDecor::~TControlDecor() { QObject::disconnect(FFocusWatch); }

bool TControlDecor::Enter() {
  if (FEntered) return false;
  FEntered = true;
  return true;
}

void TControlDecor::WatchFocus() {
  if (FFocusWatch) return;
  // Focus moves that the control's own focus-out sees hide the marker there;
  // this one is for the move it never sees: the window was inactive when the
  // focus was set elsewhere, and comes back with it there.
  FFocusWatch = ConnectFocusChanged(&FControl, [this](QWidget*, QWidget* now) {
    if (!now || now == &FControl || FControl.isAncestorOf(now)) return;
    if (now->window() != FControl.window()) return;   // a pop-up or another window: not left
    FEntered = false;
    if (FCursorImage && FCursorImage->property(MarkerOwnerProperty).value<QObject*>() == &FControl) HideCursorImage();
  });
}

bool TControlDecor::Exit(const QFocusEvent& event) {
  if (!FEntered || event.reason() == Qt::PopupFocusReason || event.reason() == Qt::ActiveWindowFocusReason)
    return false;
  FEntered = false;
  return true;
}

// ----------------------------------------------------------- TKestroDBEdit

TKestroDBEdit::TKestroDBEdit(QWidget* parent) : QLineEdit(parent), TFieldBinding(this), FDecor(*this) {
  FLink.OnDataChange = [this] { ShowField(); };
  FLink.OnUpdateData = [this] { WriteField(); };
  connect(this, &QLineEdit::textEdited, this, [this] { FLink.UserChanged(); });
}

void TKestroDBEdit::SetReadOnly(bool readOnly) {
  FLink.SetReadOnly(readOnly);
  ApplyReadOnly();
}

void TKestroDBEdit::SetProtected(bool isProtected) {
  FLink.SetProtected(isProtected);
  ApplyReadOnly();
}

void TKestroDBEdit::ApplyReadOnly() { setReadOnly(FLink.ReadOnly() || FLink.Protected()); }

void TKestroDBEdit::ApplyMaxLength() {
  // A string field's size limits the text; a size of 0 means no limit, and
  // other types keep no limit either (a 0 here would refuse every character).
  TField* field = Field();
  int length = field && field->DataType() == ftString && field->Size() > 0 ? field->Size() : 32767;
  if (maxLength() != length) setMaxLength(length);
}

void TKestroDBEdit::ShowField() {
  ApplyMaxLength();
  TField* field = Field();
  if (!field) {
    setText(QString());
    return;
  }
  // A stored value that is no date shows empty, ready to be typed over; the
  // window's status bar says which field holds one.
  const QString shown = field->HoldsInvalidDate() ? QString()
                        : Q(FLink.Editing() ? field->Text() : field->DisplayText());
  if (!hasFocus()) {
    setText(shown);
    return;
  }
  // Under the user's cursor: the same text is left alone, a new one keeps
  // the selection.
  if (shown == text()) return;
  const TTextSelection selection = Selection();
  setText(shown);
  SetSelection(selection);
}

TTextSelection TKestroDBEdit::Selection() const {
  TTextSelection selection;
  selection.Position = cursorPosition();
  selection.Anchor = selection.Position;
  if (hasSelectedText()) {
    const int start = selectionStart();
    const int end = selectionEnd();
    selection.Anchor = selection.Position == start ? end : start;
    selection.Whole = start == 0 && end == text().size();
  }
  return selection;
}

void TKestroDBEdit::SetSelection(const TTextSelection& selection) {
  const int length = int(text().size());
  if (selection.Whole) {
    selectAll();
    return;
  }
  const int anchor = std::min(selection.Anchor, length);
  const int position = std::min(selection.Position, length);
  if (position == anchor)
    setCursorPosition(position);
  else
    setSelection(anchor, position - anchor);   // backwards when negative
}

void TKestroDBEdit::WriteField() {
  if (TField* field = Field()) WriteText(*field, text().toStdString());
}

void TKestroDBEdit::focusInEvent(QFocusEvent* event) {
  if (FDecor.Enter()) {
    FToldFull = false;
    ApplyMaxLength();
    FDecor.ShowCursorImage();
    if (QAbstractButton* button = FExtraButton) {
      button->setFocusPolicy(Qt::NoFocus);
      button->setParent(this);
      int width = button->width();
      button->setGeometry(this->width() - width, 0, width, height());
      setTextMargins(0, 0, width, 0);   // the text never runs under the button
      button->show();
      update();
    }
  }
  QLineEdit::focusInEvent(event);
}

void TKestroDBEdit::focusOutEvent(QFocusEvent* event) {
  if (FDecor.Exit(*event)) {
    if (QAbstractButton* button = FExtraButton) {
      button->hide();
      button->setParent(parentWidget());
      setTextMargins(0, 0, 0, 0);
    }
    FDecor.HideCursorImage();
  }
  QLineEdit::focusOutEvent(event);
}

void TKestroDBEdit::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape && FLink.IsModified()) {
    FLink.Reset();
    selectAll();
    event->accept();
    return;
  }
  // The paste key, or a key the edit types in: printable text without a
  // command modifier.
  const bool paste = event->matches(QKeySequence::Paste);
  const QString typed = event->text();
  const bool typing = !paste && !typed.isEmpty() && typed.at(0).isPrint() &&
                      !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
  const bool past = paste ? GoesPastSize(QGuiApplication::clipboard()->text().size(), true)
                          : typing && GoesPastSize(typed.size(), true);
  QLineEdit::keyPressEvent(event);   // Enter is left to the window
  if (past) TellFull(typing);
}

void TKestroDBEdit::inputMethodEvent(QInputMethodEvent* event) {
  const bool past = GoesPastSize(event->commitString().size(), true);
  QLineEdit::inputMethodEvent(event);
  if (past) TellFull(true);
}

void TKestroDBEdit::mouseReleaseEvent(QMouseEvent* event) {
  // The middle button pastes the selection where the press put the cursor
  // (what was selected in the edit stays).
  QClipboard* clipboard = QGuiApplication::clipboard();
  const bool past = event->button() == Qt::MiddleButton && clipboard->supportsSelection() &&
                    GoesPastSize(clipboard->text(QClipboard::Selection).size(), false);
  QLineEdit::mouseReleaseEvent(event);
  if (past) TellFull(false);
}

void TKestroDBEdit::dropEvent(QDropEvent* event) {
  // Text moved inside the edit adds nothing.
  const bool past =
      event->source() != this && event->mimeData()->hasText() && GoesPastSize(event->mimeData()->text().size(), false);
  QLineEdit::dropEvent(event);
  if (past) TellFull(false);
}

void TKestroDBEdit::contextMenuEvent(QContextMenuEvent* event) {
  // The edit's own menu, its Paste told as the key's is.
  QMenu* menu = createStandardContextMenu();
  if (!menu) return;
  menu->setAttribute(Qt::WA_DeleteOnClose);
  // Its Paste item: named so, or captioned as the edit captions it (the
  // shortcut after a tab).
  for (QAction* action : menu->actions())
    if (action->objectName() == QLatin1String("edit-paste") ||
        action->text().section(QLatin1Char('\t'), 0, 0) == QLineEdit::tr("&Paste")) {
      disconnect(action, &QAction::triggered, nullptr, nullptr);
      connect(action, &QAction::triggered, this, [this] { PasteChecked(); });
    }
  menu->popup(event->globalPos());
  event->accept();
}

void TKestroDBEdit::PasteChecked() {
  if (isReadOnly()) return;
  const bool past = GoesPastSize(QGuiApplication::clipboard()->text(QClipboard::Clipboard).size(), true);
  paste();
  if (past) TellFull(false);
}

bool TKestroDBEdit::GoesPastSize(qsizetype incoming, bool replacesSelection) const {
  if (isReadOnly() || incoming == 0) return false;
  const qsizetype kept = text().size() - (replacesSelection && hasSelectedText() ? selectedText().size() : 0);
  return kept + incoming > maxLength();
}

void TKestroDBEdit::TellFull(bool typed) {
  TField* field = Field();
  if (!field || !IsOneLineField(*field) || field->Size() <= 0 || (typed && FToldFull)) {
    QApplication::beep();
    return;
  }
  FToldFull = true;
  ShowMsgBox("Value Too Long", FieldFullText(*field), mtWarning, 0, mbOK);
}

// ----------------------------------------------------------- TKestroDBMemo

TKestroDBMemo::TKestroDBMemo(QWidget* parent) : QPlainTextEdit(parent), TFieldBinding(this), FDecor(*this) {
  FLink.OnDataChange = [this] { ShowField(); };
  FLink.OnUpdateData = [this] { WriteField(); };
  connect(this, &QPlainTextEdit::textChanged, this, [this] {
    if (!FLoading) FLink.UserChanged();
  });
}

void TKestroDBMemo::SetReadOnly(bool readOnly) {
  FLink.SetReadOnly(readOnly);
  ApplyReadOnly();
}

void TKestroDBMemo::SetProtected(bool isProtected) {
  FLink.SetProtected(isProtected);
  ApplyReadOnly();
}

void TKestroDBMemo::ApplyReadOnly() { setReadOnly(FLink.ReadOnly() || FLink.Protected()); }

void TKestroDBMemo::ShowField() {
  TField* field = Field();
  QString text = field ? Q(field->AsString()) : QString();
  if (text == toPlainText()) return;
  const bool focused = hasFocus();
  const TTextSelection selection = focused ? Selection() : TTextSelection{};
  FLoading = true;
  setPlainText(text);
  if (focused) SetSelection(selection);   // under the user's cursor
  FLoading = false;
}

TTextSelection TKestroDBMemo::Selection() const {
  const QTextCursor cursor = textCursor();
  TTextSelection selection;
  selection.Anchor = cursor.anchor();
  selection.Position = cursor.position();
  selection.Whole = cursor.hasSelection() && std::min(selection.Anchor, selection.Position) == 0 &&
                    std::max(selection.Anchor, selection.Position) == document()->characterCount() - 1;
  return selection;
}

void TKestroDBMemo::SetSelection(const TTextSelection& selection) {
  QTextCursor cursor(document());
  const int end = document()->characterCount() - 1;
  if (selection.Whole) {
    cursor.setPosition(end);
    cursor.setPosition(0, QTextCursor::KeepAnchor);
  } else {
    cursor.setPosition(std::min(selection.Anchor, end));
    cursor.setPosition(std::min(selection.Position, end), QTextCursor::KeepAnchor);
  }
  setTextCursor(cursor);
}

void TKestroDBMemo::WriteField() {
  if (TField* field = Field()) WriteText(*field, toPlainText().toStdString());
}

void TKestroDBMemo::focusInEvent(QFocusEvent* event) {
  bool entered = FDecor.Enter();
  if (entered) FDecor.ShowCursorImage(5);
  QPlainTextEdit::focusInEvent(event);
  if (entered) emit Entered();
}

void TKestroDBMemo::focusOutEvent(QFocusEvent* event) {
  bool left = FDecor.Exit(*event);
  if (left) FDecor.HideCursorImage();
  QPlainTextEdit::focusOutEvent(event);
  if (left) emit Exited();
}

// ------------------------------------------------------- TKestroDBCheckBox

TKestroDBCheckBox::TKestroDBCheckBox(QWidget* parent) : QCheckBox(parent), TFieldBinding(this) { Init(); }

TKestroDBCheckBox::TKestroDBCheckBox(const QString& text, QWidget* parent)
    : QCheckBox(text, parent), TFieldBinding(this) {
  Init();
}

void TKestroDBCheckBox::Init() {
  FLink.OnDataChange = [this] { ShowField(); };
  FLink.OnUpdateData = [this] { WriteField(); };
  connect(this, &QAbstractButton::clicked, this, [this] { Clicked(); });
}

void TKestroDBCheckBox::ShowField() {
  bool checked = false;
  if (TField* field = Field(); field && !field->IsNull()) {
    try {
      TFieldType type = field->DataType();
      if (type == ftString || type == ftMemo || type == ftFmtMemo)
        checked = SameText(field->AsString(), FValueChecked);
      else if (type == ftBoolean)
        checked = field->AsBoolean();
      else
        checked = field->AsFloat() != 0;
    } catch (const std::exception&) {
      checked = false;   // a value that is no truth value shows unchecked
    }
  }
  setChecked(checked);
}

void TKestroDBCheckBox::WriteField() {
  TField* field = Field();
  if (!field) return;
  bool checked = isChecked();
  TFieldType type = field->DataType();
  if (type == ftString || type == ftMemo || type == ftFmtMemo)
    field->SetAsString(checked ? FValueChecked : FValueUnchecked);
  else if (type == ftBoolean)
    field->SetAsBoolean(checked);
  else
    field->SetAsInteger(checked ? 1 : 0);
}

void TKestroDBCheckBox::nextCheckState() {
  // The box changes only when its field may: otherwise it stays as it is.
  if (!FLink.UserChanged()) return;
  QCheckBox::nextCheckState();
}

void TKestroDBCheckBox::Clicked() {
  if (!FLink.IsModified()) return;
  try {
    FLink.UpdateRecord();   // a click is a whole change: written at once
  } catch (...) {
    ReportDataControlError();
    FLink.Reset();
  }
}
