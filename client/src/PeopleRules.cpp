/*
 * Ties the people table to the running client: changed options are remembered while a person is
 * edited, and the tabs reload when the row is posted.
 */
#include "client/PeopleRules.h"

#include "client/ClientHost.h"
#include "data/KestroDB.h"
#include "data/MsgBox.h"
#include "engine/Table.h"

TPeopleRules::TPeopleRules(TTable& people) : TPeopleChecks(people) {}

void TPeopleRules::OwnRowPosted() {
  ClientHost().LoadUserProfile(FPeople);
  if (FOptionsChanged) {
    FOptionsChanged = false;
    ClientHost().ReloadTabs();
  }
}

TOptionsResult TPeopleRules::ShowUserOptions() {
  const std::string login = FPeople.FieldCount() > 0 ? FPeople.Fields(0).AsString() : std::string();
  if (!OptionsEnabled()) {
    ShowMsgBox("Options Not Available",
               "The options of " + login +
                   " cannot be changed here: the person is inactive or above your own group, or you may not edit "
                   "people.",
               mtInformation, 0, mbOK);
    return {};
  }
  // Brings the pending input into the record before the options dialog works on it.
  if (FPeople.State() == dsEdit || FPeople.State() == dsInsert) FPeople.UpdateRecord();
  TOptionsResult result = ShowOptionsDialog(FPeople, login, false);
  // Set but not cleared here, so a second visit without a tab change does not cancel the reload
  // still due.
  if (result.TabSourceChanged) FOptionsChanged = true;
  if (OnRowChanged) OnRowChanged();
  return result;
}
