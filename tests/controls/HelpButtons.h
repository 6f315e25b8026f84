// The check of the dialogs' Help buttons: each dialog has one, disabled while
// no help is installed and enabled once it is.
#pragma once

#include "controls/AppHandlers.h"

#include <QAbstractButton>
#include <QDialog>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

// The buttons captioned "Help" ("&Help" and blanks aside).
inline std::vector<QAbstractButton*> HelpButtons(QWidget& dialog) {
  std::vector<QAbstractButton*> found;
  for (QAbstractButton* button : dialog.findChildren<QAbstractButton*>()) {
    QString text = button->text();
    text.remove('&');
    if (text.trimmed() == "Help") found.push_back(button);
  }
  return found;
}

struct THelpDialog {
  const char* Name;
  std::function<std::unique_ptr<QDialog>()> Make;
};

// Makes each dialog without help installed, then with a help handler set.
inline void ExpectHelpButtonsFollowTheHelp(const std::vector<THelpDialog>& dialogs) {
  ASSERT_FALSE(HelpAvailable());
  for (bool installed : {false, true}) {
    THelpHandler previous;
    if (installed) previous = SetHelpHandler([](int) {});
    for (const THelpDialog& d : dialogs) {
      std::unique_ptr<QDialog> dialog = d.Make();
      const std::vector<QAbstractButton*> buttons = HelpButtons(*dialog);
      EXPECT_FALSE(buttons.empty()) << d.Name;
      for (QAbstractButton* button : buttons)
        EXPECT_EQ(button->isEnabled(), installed) << d.Name << (installed ? " with help" : " without help");
    }
    if (installed) SetHelpHandler(previous);
  }
}
