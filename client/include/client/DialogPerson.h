// The desktop's answers to the work-request layer's questions: message boxes
// through the dialog service, the "Add Relationship" dialog, the beep and the
// wait cursor. The client host answers with it, and the work-request window's
// checks (TRequestCheckWindow) are one.
#pragma once

#include "requests/RequestPerson.h"

class TDialogPerson : public TRequestPerson {
 public:
  // The error box (caption, text, OK).
  void Tell(const std::string& caption, const std::string& text) override;
  // "Record Changed" with Yes and No: anything but No drops the edits.
  bool CancelChangedRecord(const std::string& text) override;
  // "Duplicate Assignment" with OK and Cancel: OK clears the co-owner.
  bool ClearCoOwner(TField& owner, TField& coOwner, const std::string& question) override;
  // "Confirm Delete Relationship" with Yes and No.
  bool ConfirmUnrelate(const std::string& question) override;
  // The question box (caption, text, Yes and No).
  bool Confirm(const std::string& caption, const std::string& text) override;
  // The "Add Relationship" dialog (TRelateForm) with no preset other id and
  // the child choice enabled; OK gives its id and kind to accept, and the
  // dialog stays open while accept refuses them.
  bool ChooseRelation(const std::string& id, const std::string& title, bool parentAllowed, std::string& otherID,
                      int& kind, const TRelationAccept& accept = {}) override;
  void Beep() override;
  // The wait cursor.
  void ShowBusy(bool busy) override;
};
