/*
 * Turns a message box request into an icon and button set, shows it through the dialog service,
 * and reduces the answer to a known result.
 */
#include "data/MsgBox.h"

TMsgBoxLayout MsgBoxLayout(int kind, TMsgDlgButtons buttons) {
  TMsgBoxLayout layout;
  switch (kind) {
    case mtWarning:
    case mtCustom:
      layout.Icon = TMsgIcon::Warning;
      break;
    case mtError:
      layout.Icon = TMsgIcon::Error;
      break;
    case mtInformation:
      layout.Icon = TMsgIcon::Information;
      break;
    case mtConfirmation:
      layout.Icon = TMsgIcon::Question;
      break;
    default:
      layout.Icon = TMsgIcon::None;
      break;
  }
  // Buttons are widened to a fixed set: mbYes with mbCancel gives Yes, No and Cancel, while mbNo
  // alone gives Yes and No.
  if (buttons & mbCancel)
    layout.Buttons = (buttons & mbYes) ? (mbYes | mbNo | mbCancel) : (mbOK | mbCancel);
  else
    layout.Buttons = (buttons & (mbYes | mbNo)) ? (mbYes | mbNo) : mbOK;
  if (buttons & mbHelp) layout.Buttons |= mbHelp;
  return layout;
}

// Results outside mrOk to mrNo become mrNone, so the order of those constants matters.
int MsgBoxResult(int modalResult) { return modalResult >= mrOk && modalResult <= mrNo ? modalResult : mrNone; }

int ShowMsgBox(const std::string& caption, const std::string& text, int kind, int /*reserved*/,
               TMsgDlgButtons buttons) {
  TMsgBoxLayout layout = MsgBoxLayout(kind, buttons);
  return MsgBoxResult(DialogService().MessageBox({caption, text, layout.Icon, layout.Buttons}));
}
