// The lookup window's rules of the People table: the checks of the
// work-request layer (TPeopleChecks, requests/PeopleChecks.h) with the
// window's own parts: "Options..." opens the user set-up dialog for the row's
// login id, and saving one's own row reloads the user in the session (and
// the main window's tabs when the options changed the tab source).
#pragma once

#include "client/UserOptions.h"
#include "requests/PeopleChecks.h"

class TTable;

class TPeopleRules : public TPeopleChecks {
 public:
  explicit TPeopleRules(TTable& people);

  // "Options...": refused with a message when OptionsEnabled is false;
  // otherwise writes the pending edit into the record and runs the user
  // set-up dialog for the row's login id without posting (the window posts).
  // Sets OptionsChanged when the dialog reports a changed tab source.
  TOptionsResult ShowUserOptions();
  bool OptionsChanged() const { return FOptionsChanged; }

 protected:
  // The session takes the row as the logged-in user again; the main window
  // reloads its tabs when the options changed their source.
  void OwnRowPosted() override;

 private:
  bool FOptionsChanged = false;
};
