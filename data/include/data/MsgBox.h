// The one message-box routine of the system. Which icon and buttons a box
// shows is worked out here (MsgBoxLayout); the box itself is shown by the
// dialog service, so programs without a GUI are answered at once.
#pragma once

#include "platform/DialogService.h"

#include <string>

// Kinds of message.
enum TMsgDlgType : int { mtWarning = 0, mtError = 1, mtInformation = 2, mtConfirmation = 3, mtCustom = 4 };

struct TMsgBoxLayout {
  TMsgIcon Icon = TMsgIcon::None;
  TMsgDlgButtons Buttons = mbOK;   // exactly the buttons shown
  bool operator==(const TMsgBoxLayout&) const = default;
};

// Kind 0 and 4 warning, 1 error, 2 information, 3 question, any other no icon.
// With Cancel: Yes/No/Cancel when Yes is asked too, otherwise OK/Cancel.
// Without Cancel: Yes/No when Yes or No is asked, otherwise OK alone. Help
// adds a Help button; every other flag is ignored.
TMsgBoxLayout MsgBoxLayout(int kind, TMsgDlgButtons buttons);

// A modal result 1 to 7 as it stands; anything else gives 0.
int MsgBoxResult(int modalResult);

// Shows the box and returns the modal result (0 to 7). The reserved argument
// is not used.
int ShowMsgBox(const std::string& caption, const std::string& text, int kind, int reserved, TMsgDlgButtons buttons);
