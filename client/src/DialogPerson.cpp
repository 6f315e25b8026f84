/*
 * Puts notices and questions to the user in modal boxes and turns the button pressed into a bool.
 * Choosing a relation runs TRelateForm instead, and its values are handed back only after the form
 * ends in mrOk.
 */
#include "client/DialogPerson.h"

#include "client/RelationTree.h"
#include "controls/ModalDialogs.h"
#include "data/MsgBox.h"

#include <QApplication>
#include <QGuiApplication>

void TDialogPerson::Tell(const std::string& caption, const std::string& text) {
  ShowMsgBox(caption, text, mtError, 0, mbOK);
}

bool TDialogPerson::CancelChangedRecord(const std::string& text) {
  // Tests against mrNo, so a box that ends with neither button counts as yes, unlike the mrYes
  // tests below.
  return ShowMsgBox("Record Changed", text, mtConfirmation, 0, TMsgDlgButtons(mbYes | mbNo)) != mrNo;
}

bool TDialogPerson::ClearCoOwner(TField&, TField&, const std::string& question) {
  return ShowMsgBox("Duplicate Assignment", question, mtConfirmation, 0, mbOK | mbCancel) == mrOk;
}

bool TDialogPerson::ConfirmUnrelate(const std::string& question) {
  return ShowMsgBox("Confirm Delete Relationship", question, mtConfirmation, 0, mbYes | mbNo) == mrYes;
}

bool TDialogPerson::Confirm(const std::string& caption, const std::string& text) {
  return ShowMsgBox(caption, text, mtConfirmation, 0, mbYes | mbNo) == mrYes;
}

bool TDialogPerson::ChooseRelation(const std::string& id, const std::string& title, bool parentAllowed,
                                   std::string& otherID, int& kind, const TRelationAccept& accept) {
  TRelateForm form;
  // Without a callback there is nothing to veto. With one, mrOk alone is not enough: its last
  // answer must have been true.
  bool accepted = !accept;
  if (accept)
    form.OnAccept = [&form, &accept, &accepted] {
      accepted = accept(form.GetRelatedID(), form.GetRelation());
      return accepted;
    };
  if (form.ShowRelateDialog(id, "", true, parentAllowed, title) != mrOk || !accepted) return false;
  otherID = form.GetRelatedID();
  kind = form.GetRelation();
  return true;
}

void TDialogPerson::Beep() { QApplication::beep(); }

// Qt stacks override cursors, so each call with true needs its own call with false.
void TDialogPerson::ShowBusy(bool busy) {
  if (busy)
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
  else
    QGuiApplication::restoreOverrideCursor();
}
