// Plain memo and rich-text edits with the focus marker of the data windows:
// the marker is shown beside the control while it has the focus (the memo's
// 5 pixels below its top, the rich edit's vertically centred).
#pragma once

#include "controls/DBControls.h"

#include <QPlainTextEdit>
#include <QTextEdit>

class TVeskMemo : public QPlainTextEdit {
  Q_OBJECT
 public:
  explicit TVeskMemo(QWidget* parent = nullptr);

  QWidget* CursorImage() const { return FDecor.CursorImage(); }
  void SetCursorImage(QWidget* image) { FDecor.SetCursorImage(image); }
  // Scroll bars only when the text needs them (default); off: always shown.
  bool SmartScrollbars() const { return FSmartScrollbars; }
  void SetSmartScrollbars(bool smart);

 signals:
  void Resized();   // the memo's own resize event, kept with the form

 protected:
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  TControlDecor FDecor;
  bool FSmartScrollbars = true;
};

class TVeskRichEdit : public QTextEdit {
  Q_OBJECT
 public:
  explicit TVeskRichEdit(QWidget* parent = nullptr);

  QWidget* CursorImage() const { return FDecor.CursorImage(); }
  void SetCursorImage(QWidget* image) { FDecor.SetCursorImage(image); }

 protected:
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  TControlDecor FDecor;
};
