/*
 * Plain and rich text edits that pass focus changes to their FDecor before the Qt base handler,
 * which runs whatever FDecor answers; the plain memo also sets scroll bar policies and signals
 * resizes.
 */
#include "controls/VeskMemo.h"

#include <QFocusEvent>

// ---------------------------------------------------------------- TVeskMemo

TVeskMemo::TVeskMemo(QWidget* parent) : QPlainTextEdit(parent), FDecor(*this) { SetSmartScrollbars(true); }

void TVeskMemo::SetSmartScrollbars(bool smart) {
  FSmartScrollbars = smart;
  Qt::ScrollBarPolicy policy = smart ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOn;
  setVerticalScrollBarPolicy(policy);
  // Wrapped lines need no sideways scrolling, so smart matters here only under NoWrap. The wrap
  // mode is read at this call: after changing it, call again.
  setHorizontalScrollBarPolicy(lineWrapMode() == NoWrap ? policy : Qt::ScrollBarAlwaysOff);
}

void TVeskMemo::focusInEvent(QFocusEvent* event) {
  if (FDecor.Enter()) FDecor.ShowCursorImage(5);
  QPlainTextEdit::focusInEvent(event);
}

void TVeskMemo::focusOutEvent(QFocusEvent* event) {
  if (FDecor.Exit(*event)) FDecor.HideCursorImage();
  QPlainTextEdit::focusOutEvent(event);
}

void TVeskMemo::resizeEvent(QResizeEvent* event) {
  // The base class lays out first, so directly connected Resized handlers see the new geometry.
  QPlainTextEdit::resizeEvent(event);
  emit Resized();
}

// ------------------------------------------------------------ TVeskRichEdit

TVeskRichEdit::TVeskRichEdit(QWidget* parent) : QTextEdit(parent), FDecor(*this) {}

void TVeskRichEdit::focusInEvent(QFocusEvent* event) {
  if (FDecor.Enter()) FDecor.ShowCursorImage();
  QTextEdit::focusInEvent(event);
}

void TVeskRichEdit::focusOutEvent(QFocusEvent* event) {
  if (FDecor.Exit(*event)) FDecor.HideCursorImage();
  QTextEdit::focusOutEvent(event);
}
