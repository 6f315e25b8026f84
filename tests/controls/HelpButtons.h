// The buttons of a dialog captioned "Help" ("&Help" and blanks aside), for
// the tests of the dialogs' Help buttons.
#pragma once

#include <QAbstractButton>
#include <QWidget>

#include <vector>

inline std::vector<QAbstractButton*> HelpButtons(QWidget& dialog) {
  std::vector<QAbstractButton*> found;
  for (QAbstractButton* button : dialog.findChildren<QAbstractButton*>()) {
    QString text = button->text();
    text.remove('&');
    if (text.trimmed() == "Help") found.push_back(button);
  }
  return found;
}
