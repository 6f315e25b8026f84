#include "client/PeopleRules.h"

#include "client/ClientHost.h"
#include "client/ClientServices.h"
#include "data/Bookkeeping.h"
#include "data/Globals.h"
#include "data/IniMemo.h"
#include "data/KestroDB.h"
#include "data/MsgBox.h"
#include "data/VeskNotify.h"
#include "data/VeskPerm.h"
#include "data/VeskTrace.h"
#include "data/VeskUtil.h"
#include "engine/Table.h"

#include <exception>

namespace {

constexpr int WebAccessBits = 0x3000;

int EditorLevel() {
  TVeskPermission* permission = ClientHost().Permission();
  return permission ? permission->Level() : -1;
}

std::string EditorGroup() {
  TVeskPermission* permission = ClientHost().Permission();
  return permission ? permission->GroupName() : std::string("Guest");
}

int LevelOfGroup(const std::string& group) {
  TVeskPermission* permission = ClientHost().Permission();
  if (permission) return permission->LevelOf(group);
  TVeskPermission groups;
  return groups.LevelOf(group);
}

std::string LoginOf(const TDataSet& row) {
  return row.FieldCount() > 0 ? row.Fields(0).AsString() : std::string();
}

std::string OldText(const TField& field) {
  const TValue old = field.OldValue();
  return old.IsNull() ? std::string() : old.AsString();
}

}  // namespace

// ---- the groups ---------------------------------------------------------------

const std::vector<std::string>& TPeopleRules::GroupNames() {
  static const std::vector<std::string> names{"Guest", "User", "Admin", "System"};
  return names;
}

std::string TPeopleRules::KnownGroup(const std::string& name) {
  for (const auto& group : GroupNames())
    if (SameText(group, name)) return group;
  return {};
}

std::vector<std::string> TPeopleRules::PermItems() {
  std::vector<std::string> items;
  const int level = EditorLevel();
  for (const auto& group : GroupNames())
    if (LevelOfGroup(group) <= level) items.push_back(group);
  if (items.empty()) items.push_back(GroupNames().front());
  return items;
}

// ---- hooks --------------------------------------------------------------------

TPeopleRules::TPeopleRules(TTable& people) : FPeople(people) {
  FNewRecordHandle = FPeople.OnNewRecord.Add([this](TDataSet&) { NewRecord(); });
  FBeforeInsertHandle = FPeople.BeforeInsert.Add([this](TDataSet&) { BeforeInsert(); });
  FBeforeEditHandle = FPeople.BeforeEdit.Add([this](TDataSet&) { BeforeEdit(); });
  FBeforePostHandle = FPeople.BeforePost.Add([this](TDataSet&) { BeforePost(); });
  FAfterPostHandle = FPeople.AfterPost.Add([this](TDataSet&) { AfterPost(); });
  FBeforeDeleteHandle = FPeople.BeforeDelete.Add([this](TDataSet&) { BeforeDelete(); });
  FAfterScrollHandle = FPeople.AfterScroll.Add([this](TDataSet&) {
    if (OnRowChanged) OnRowChanged();
  });
}

TPeopleRules::~TPeopleRules() {
  FPeople.OnNewRecord.Remove(FNewRecordHandle);
  FPeople.BeforeInsert.Remove(FBeforeInsertHandle);
  FPeople.BeforeEdit.Remove(FBeforeEditHandle);
  FPeople.BeforePost.Remove(FBeforePostHandle);
  FPeople.AfterPost.Remove(FAfterPostHandle);
  FPeople.BeforeDelete.Remove(FBeforeDeleteHandle);
  FPeople.AfterScroll.Remove(FAfterScrollHandle);
}

void TPeopleRules::Refuse(const std::string& caption, const std::string& text) const {
  ShowMsgBox(caption, text, mtError, 0, mbOK);
  throw EAbort();
}

std::string TPeopleRules::StoredGroup() const {
  const TField* perm = FPeople.FindField(fldPerm);
  if (!perm) return {};
  return FPeople.State() == dsEdit ? OldText(*perm) : perm->AsString();
}

void TPeopleRules::NewRecord() {
  if (TField* perm = FPeople.FindField(fldPerm)) perm->SetAsString("User");
}

void TPeopleRules::BeforeInsert() { FOldLoginId.clear(); }

void TPeopleRules::BeforeEdit() {
  // Still in browse state here: the stored row.
  if (!MayEditCurrent())
    Refuse("Cannot Change Person", LoginOf(FPeople) + " belongs to the group " + StoredGroup() +
                                       ", above your own. You may not change this person.");
  FOldLoginId = LoginOf(FPeople);
}

void TPeopleRules::BeforePost() {
  TField* perm = FPeople.FindField(fldPerm);
  const std::string login = LoginOf(FPeople);
  if (FPeople.State() == dsEdit) {
    // The person as stored, whatever state the row was put into edit by.
    const std::string storedLogin = OldText(FPeople.Fields(0));
    if (!MayEditPerson(storedLogin, StoredGroup()))
      Refuse("Cannot Change Person",
             storedLogin + " belongs to the group " + StoredGroup() + ", above your own. You may not change this person.");
  }
  // The administrator row keeps its login id and stays active, so the
  // system is never left without its administrator.
  if (FPeople.State() == dsEdit && SameText(OldText(FPeople.Fields(0)), "Admin") && !IsAdminPerson(FPeople))
    Refuse("Cannot Change ADMIN User", "The login id of the ADMIN user cannot be changed.");
  if (IsAdminPerson(FPeople))
    if (const TField* inactive = FPeople.FindField(fldInactive); inactive && inactive->AsInteger() != 0)
      Refuse("Cannot Change ADMIN User", "The ADMIN user cannot be made inactive.");
  if (perm) {
    const std::string group = KnownGroup(perm->AsString());
    if (IsAdminPerson(FPeople)) {
      RepairAdminAccess(FPeople);
    } else if (group.empty()) {
      Refuse("Unknown Access Level", "'" + perm->AsString() +
                                         "' is not an access level.\r\rChoose Guest, User, Admin or System.");
    } else if (group != perm->AsString()) {
      perm->SetAsString(group);
    }
    const std::string granted = perm->AsString();
    if (LevelOfGroup(granted) > EditorLevel())
      Refuse("Access Level Too High", "You cannot give " + login + " the access level " + granted +
                                          ": it is above your own (" + EditorGroup() + ").");
  }
  if (FPeople.State() == dsInsert && !MayEditPerson(login, perm ? perm->AsString() : std::string()))
    Refuse("Cannot Change Person", "You may not add people.");
  StampUserAccess(FPeople);
}

void TPeopleRules::AfterPost() {
  const std::string login = LoginOf(FPeople);
  if (!FOldLoginId.empty() && !SameText(FOldLoginId, login)) {
    // A renamed person: every program reloads the rules and the choices.
    try {
      if (TVeskNotifications* notifications = ClientHost().CommonNotifications(); notifications && SystemSettings)
        notifications->TouchUpdated(*SystemSettings);
    } catch (const std::exception& error) {
      WriteTrace("People", std::string("Cannot stamp the notification rules: ") + error.what());
      ShowMsgBox("Settings Not Saved",
                 std::string("The person was saved, but the notification rules could not be stamped.\r\r") +
                     error.what(),
                 mtError, 0, mbOK);
    }
  }
  FOldLoginId.clear();
  if (!LoginInfo.UserName.empty() && SameText(login, LoginInfo.UserName)) {
    ClientHost().LoadUserProfile(FPeople);
    if (FOptionsChanged) {
      FOptionsChanged = false;
      ClientHost().ReloadTabs();
    }
  }
  if (OnRowChanged) OnRowChanged();
}

void TPeopleRules::BeforeDelete() {
  if (IsAdminPerson(FPeople)) {
    ShowMsgBox("Cannot Delete", "Cannot delete ADMIN user. Aborting delete.", mtError, 0, mbOK);
    throw EAbort();
  }
  if (!MayEditCurrent())
    Refuse("Cannot Delete", LoginOf(FPeople) + " belongs to the group " + StoredGroup() +
                                ", above your own. Aborting delete.");
}

// ---- the current row ------------------------------------------------------------

bool TPeopleRules::IsAdminPerson(const TDataSet& row) { return SameText(LoginOf(row), "Admin"); }

bool TPeopleRules::RepairAdminAccess(TDataSet& row) {
  TField* perm = row.FindField(fldPerm);
  if (IsAdminPerson(row) && perm && perm->AsString() != "System") {
    ShowMsgBox("Repairing Admin Access", "ADMIN user must have system access. Reseting access.", mtError, 0, mbOK);
    perm->SetAsString("System");
  }
  return true;
}

bool TPeopleRules::MayEditCurrent() const {
  if (!FPeople.Active() || (FPeople.State() == dsBrowse && FPeople.IsEmpty())) return false;
  if (FPeople.State() == dsInsert) return true;
  const std::string login = FPeople.State() == dsEdit ? OldText(FPeople.Fields(0)) : LoginOf(FPeople);
  return MayEditPerson(login, StoredGroup());
}

bool TPeopleRules::AdminLocked() const { return FPeople.Active() && IsAdminPerson(FPeople); }

bool TPeopleRules::OptionsEnabled() const {
  if (!FPeople.Active() || (FPeople.State() == dsBrowse && FPeople.IsEmpty())) return false;
  const TField* inactive = FPeople.FindField(fldInactive);
  if (inactive && inactive->AsInteger() != 0) return false;
  if (EditorLevel() <= -1) return false;
  if (!CanEditTable(tblPeople)) return false;
  return MayEditCurrent();
}

bool TPeopleRules::AccessGenuine() const { return VerifyUserAccess(FPeople); }

// ---- web access -------------------------------------------------------------------

bool TPeopleRules::WebAccess() const {
  const TField* type = FPeople.FindField(fldProfileType);
  return type && FieldBits(*type, WebAccessBits) == WebAccessBits;
}

bool TPeopleRules::SetWebAccess(bool allowed) {
  TField* type = FPeople.FindField(fldProfileType);
  if (!type) return false;
  const int wanted = allowed ? WebAccessBits : 0;
  if (FieldBits(*type, WebAccessBits) == wanted) return false;
  if (FPeople.State() != dsEdit && FPeople.State() != dsInsert) {
    try {
      FPeople.Edit();
    } catch (const EAbort&) {
      return false;
    }
  }
  SetFieldBits(*type, wanted, WebAccessBits);
  return true;
}

// ---- options ----------------------------------------------------------------------

TOptionsResult TPeopleRules::ShowUserOptions() {
  if (!OptionsEnabled()) {
    ShowMsgBox("Options Not Available",
               "The options of " + LoginOf(FPeople) +
                   " cannot be changed here: the person is inactive or above your own group, or you may not edit "
                   "people.",
               mtInformation, 0, mbOK);
    return {};
  }
  if (FPeople.State() == dsEdit || FPeople.State() == dsInsert) FPeople.UpdateRecord();
  TOptionsResult result = ShowOptionsDialog(FPeople, LoginOf(FPeople), false);
  if (result.TabSourceChanged) FOptionsChanged = true;
  if (OnRowChanged) OnRowChanged();
  return result;
}
