#include "TypedSetting.h"

#include "data/MsgBox.h"
#include "data/VeskUtil.h"
#include "platform/QtText.h"

#include <QApplication>
#include <QEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTimer>

namespace {

// A number as a range shows it: at most two decimals, none that are zeros.
std::string NumberWords(double value) {
  QString text = QString::number(value, 'f', 2);
  while (text.endsWith('0')) text.chop(1);
  if (text.endsWith('.')) text.chop(1);
  if (text == "-0") text = "0";
  return S(text);
}

}   // namespace

std::string RangeText(double low, double high) { return "from " + NumberWords(low) + " to " + NumberWords(high); }

TTypedSetting::TTypedSetting(QLineEdit& edit, std::string label, TJudge judge, TTake take)
    : QObject(&edit), FEdit(edit), FLabel(std::move(label)), FJudge(std::move(judge)), FTake(std::move(take)) {
  edit.installEventFilter(this);
}

void TTypedSetting::Show(const QString& text) {
  FGood = text;
  FEdit.setText(text);
}

bool TTypedSetting::Read() {
  if (FReading) return false;
  const QString text = FEdit.text();
  if (text == FGood) return true;
  const std::string reason = FJudge(text);
  if (reason.empty()) {
    FGood = text;
    FTake(text);
    return true;
  }
  // The good text is back before the box shows: whatever reads the edit
  // meanwhile (its focus leaving for the box) finds nothing to refuse.
  FReading = true;
  FEdit.setText(FGood);
  ShowMsgBox("Invalid Value: " + FLabel, RefusalText(FLabel, S(text), reason), mtError, 0, mbOK);
  FReading = false;
  // Back to the edit once the focus has settled (a refusal on leaving it
  // comes while the focus is on its way elsewhere).
  QTimer::singleShot(0, &FEdit, [edit = &FEdit] {
    edit->setFocus(Qt::OtherFocusReason);
    edit->selectAll();
  });
  return false;
}

bool TTypedSetting::eventFilter(QObject* watched, QEvent* event) {
  if (watched != &FEdit) return QObject::eventFilter(watched, event);
  if (event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    // A refused text keeps the dialog open: the key goes no further.
    if ((key == Qt::Key_Return || key == Qt::Key_Enter) && !Read()) return true;
  } else if (event->type() == QEvent::FocusOut) {
    // The application's focus widget is already the one the focus went to.
    const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
    const bool leaves = reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason;
    if (leaves && (!FCancel || QApplication::focusWidget() != FCancel.data())) Read();
  }
  return QObject::eventFilter(watched, event);
}
