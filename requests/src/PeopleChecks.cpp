/*
 * Hooks the people table's events to decide who may add, change, rename or delete a person and
 * which access level may be given. An edit is judged when it starts, and again at post time on the
 * stored values. Posting then puts the access level in order, refuses one above the editor's own
 * and stamps the row. A refusal shows a message and throws EAbort, so the steps after it do not
 * run. The login id taken when an edit starts is kept until after the post, where a changed one
 * touches the notification settings.
 */
#include "requests/PeopleChecks.h"

#include "requests/RequestPerson.h"
#include "requests/RequestSession.h"

#include "data/Bookkeeping.h"
#include "data/Globals.h"
#include "data/IniMemo.h"
#include "data/KestroDB.h"
#include "data/VeskNotify.h"
#include "data/VeskPerm.h"
#include "data/VeskTrace.h"
#include "data/VeskUtil.h"
#include "engine/Table.h"

#include <exception>

namespace {

// Two bits, 0x1000 and 0x2000, set and cleared together. A person with just one of them counts as
// having no web access.
constexpr int WebAccessBits = 0x3000;

int EditorLevel() { return UserLevel(); }

// Serves the text of a refusal only; the decisions compare levels.
std::string EditorGroup() {
  TVeskPermission* permission = RequestSession().Permission();
  return permission ? permission->GroupName() : std::string("Guest");
}

// A temporary permission object answers when the session has none, so levels can still be compared
// then.
int LevelOfGroup(const std::string& group) {
  TVeskPermission* permission = RequestSession().Permission();
  if (permission) return permission->LevelOf(group);
  TVeskPermission groups;
  return groups.LevelOf(group);
}

// The login id is found by position, as the first field; a row without fields gives an empty text.
std::string LoginOf(const TDataSet& row) { return row.FieldCount() > 0 ? row.Fields(0).AsString() : std::string(); }

// A null old value reads as empty text, so callers need no null test of their own.
std::string OldText(const TField& field) {
  const TValue old = field.OldValue();
  return old.IsNull() ? std::string() : old.AsString();
}

}   // namespace

// ---- the groups ---------------------------------------------------------------

const std::vector<std::string>& TPeopleChecks::GroupNames() {
  // The order counts: PermItems falls back on the first name.
  static const std::vector<std::string> names{"Guest", "User", "Admin", "System"};
  return names;
}

// Matching ignores case and returns the list's own spelling: "admin" gives "Admin". An unknown
// name gives an empty text, which BeforePost refuses for anyone but the administrator.
std::string TPeopleChecks::KnownGroup(const std::string& name) {
  for (const auto& group : GroupNames())
    if (SameText(group, name)) return group;
  return {};
}

std::vector<std::string> TPeopleChecks::PermItems() {
  std::vector<std::string> items;
  const int level = EditorLevel();
  for (const auto& group : GroupNames())
    if (LevelOfGroup(group) <= level) items.push_back(group);
  // With no group at or below the editor's level, Guest is still offered, so the list is never
  // empty.
  if (items.empty()) items.push_back(GroupNames().front());
  return items;
}

// ---- hooks --------------------------------------------------------------------

TPeopleChecks::TPeopleChecks(TTable& people) : FPeople(people) {
  // The handlers hold this object's address, so each handle is kept for the destructor to take its
  // handler off again.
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

// The table must still exist here. A handler left on it would call into a destroyed object.
TPeopleChecks::~TPeopleChecks() {
  FPeople.OnNewRecord.Remove(FNewRecordHandle);
  FPeople.BeforeInsert.Remove(FBeforeInsertHandle);
  FPeople.BeforeEdit.Remove(FBeforeEditHandle);
  FPeople.BeforePost.Remove(FBeforePostHandle);
  FPeople.AfterPost.Remove(FAfterPostHandle);
  FPeople.BeforeDelete.Remove(FBeforeDeleteHandle);
  FPeople.AfterScroll.Remove(FAfterScrollHandle);
}

// Does not return: callers count on the exception and carry on below the call as if the check had
// passed.
void TPeopleChecks::Refuse(const std::string& caption, const std::string& text) const {
  RequestSession().Person().Tell(caption, text);
  throw EAbort();
}

// During an edit the field may already hold the new choice, so the old value is taken. In other
// states the current value is used, which for a new row is the group being given.
std::string TPeopleChecks::StoredGroup() const {
  const TField* perm = FPeople.FindField(fldPerm);
  if (!perm) return {};
  return FPeople.State() == dsEdit ? OldText(*perm) : perm->AsString();
}

void TPeopleChecks::NewRecord() {
  if (TField* perm = FPeople.FindField(fldPerm)) perm->SetAsString("User");
}

// An edit that was cancelled may have left its login id here; the post of a new row must not take
// it for a rename.
void TPeopleChecks::BeforeInsert() { FOldLoginId.clear(); }

void TPeopleChecks::BeforeEdit() {
  // Still in browse state here: the stored row.
  if (!MayEditCurrent())
    Refuse("Cannot Change Person", LoginOf(FPeople) + " belongs to the group " + StoredGroup() +
                                       ", above your own. You may not change this person.");
  FOldLoginId = LoginOf(FPeople);
}

void TPeopleChecks::BeforePost() {
  TField* perm = FPeople.FindField(fldPerm);
  const std::string login = LoginOf(FPeople);
  if (FPeople.State() == dsEdit) {
    // The person as stored, whatever state the row was put into edit by.
    const std::string storedLogin = OldText(FPeople.Fields(0));
    // Judged by the old values, so lowering the group within the same edit gains nothing: a System
    // person changed to User is still judged as System.
    if (!MayEditPerson(storedLogin, StoredGroup()))
      Refuse("Cannot Change Person", storedLogin + " belongs to the group " + StoredGroup() +
                                         ", above your own. You may not change this person.");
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
      // The login as now typed decides, so a new person called "admin" gets System too. The level
      // test below then refuses it to an editor whose level is lower.
      RepairAdminAccess(FPeople);
    } else if (group.empty()) {
      Refuse("Unknown Access Level",
             "'" + perm->AsString() + "' is not an access level.\r\rChoose Guest, User, Admin or System.");
    } else if (group != perm->AsString()) {
      // Stores the list's spelling: a typed "user" is saved as "User".
      perm->SetAsString(group);
    }
    // Read again, because the repair or the respelling may have changed it.
    const std::string granted = perm->AsString();
    if (LevelOfGroup(granted) > EditorLevel())
      Refuse("Access Level Too High", "You cannot give " + login + " the access level " + granted +
                                          ": it is above your own (" + EditorGroup() + ").");
  }
  // A new row has no stored group, so the one being given is tested.
  if (FPeople.State() == dsInsert && !MayEditPerson(login, perm ? perm->AsString() : std::string()))
    Refuse("Cannot Change Person", "You may not add people.");
  // Comes after the steps that may still rewrite the access level.
  StampUserAccess(FPeople);
}

void TPeopleChecks::AfterPost() {
  const std::string login = LoginOf(FPeople);
  // Empty after an insert, so only edits count. A change of case alone, "bob" to "Bob", is no
  // rename.
  if (!FOldLoginId.empty() && !SameText(FOldLoginId, login)) {
    // A renamed person: every program reloads the rules and the choices.
    try {
      if (TVeskNotifications* notifications = RequestSession().CommonNotifications(); notifications && SystemSettings)
        notifications->TouchUpdated(*SystemSettings);
    } catch (const std::exception& error) {
      // The person is already saved, so the failure is traced and told instead of thrown on.
      WriteTrace("People", std::string("Cannot stamp the notification rules: ") + error.what());
      RequestSession().Person().Tell(
          "Settings Not Saved",
          std::string("The person was saved, but the notification rules could not be stamped.\r\r") + error.what());
    }
  }
  FOldLoginId.clear();
  if (!CurrentLogin().UserName.empty() && SameText(login, CurrentLogin().UserName)) OwnRowPosted();
  if (OnRowChanged) OnRowChanged();
}

void TPeopleChecks::BeforeDelete() {
  // Tested before the group, so no level is high enough to delete this person.
  if (IsAdminPerson(FPeople)) {
    Refuse("Cannot Delete", "Cannot delete ADMIN user. Aborting delete.");
  }
  if (!MayEditCurrent())
    Refuse("Cannot Delete",
           LoginOf(FPeople) + " belongs to the group " + StoredGroup() + ", above your own. Aborting delete.");
}

// ---- the current row ------------------------------------------------------------

bool TPeopleChecks::IsAdminPerson(const TDataSet& row) { return SameText(LoginOf(row), "Admin"); }

bool TPeopleChecks::RepairAdminAccess(TDataSet& row) {
  TField* perm = row.FindField(fldPerm);
  if (IsAdminPerson(row) && perm && perm->AsString() != "System") {
    RequestSession().Person().Tell("Repairing Admin Access", "ADMIN user must have system access. Reseting access.");
    perm->SetAsString("System");
  }
  return true;
}

// A new row passes here because BeforePost judges it once its group is known. A closed table, or
// an empty one being browsed, has no person to edit.
bool TPeopleChecks::MayEditCurrent() const {
  if (!FPeople.Active() || (FPeople.State() == dsBrowse && FPeople.IsEmpty())) return false;
  if (FPeople.State() == dsInsert) return true;
  const std::string login = FPeople.State() == dsEdit ? OldText(FPeople.Fields(0)) : LoginOf(FPeople);
  return MayEditPerson(login, StoredGroup());
}

bool TPeopleChecks::AdminLocked() const { return FPeople.Active() && IsAdminPerson(FPeople); }

bool TPeopleChecks::OptionsEnabled() const {
  if (!FPeople.Active() || (FPeople.State() == dsBrowse && FPeople.IsEmpty())) return false;
  const TField* inactive = FPeople.FindField(fldInactive);
  if (inactive && inactive->AsInteger() != 0) return false;
  if (EditorLevel() <= -1) return false;
  if (!CanEditTable(tblPeople)) return false;
  return MayEditCurrent();
}

bool TPeopleChecks::AccessGenuine() const { return VerifyUserAccess(FPeople); }

// ---- web access -------------------------------------------------------------------

bool TPeopleChecks::WebAccess() const {
  const TField* type = FPeople.FindField(fldProfileType);
  return type && FieldBits(*type, WebAccessBits) == WebAccessBits;
}

// True means the bits were changed and the row is left in edit or insert state, still to be
// posted. False means nothing was changed.
bool TPeopleChecks::SetWebAccess(bool allowed) {
  TField* type = FPeople.FindField(fldProfileType);
  if (!type) return false;
  const int wanted = allowed ? WebAccessBits : 0;
  // A field with only one of the two bits matches neither wanted value, so it is rewritten either
  // way.
  if (FieldBits(*type, WebAccessBits) == wanted) return false;
  if (FPeople.State() != dsEdit && FPeople.State() != dsInsert) {
    try {
      // Runs BeforeEdit, which may refuse. It has then told the person why, so the abort ends here
      // as a plain false.
      FPeople.Edit();
    } catch (const EAbort&) {
      return false;
    }
  }
  SetFieldBits(*type, wanted, WebAccessBits);
  return true;
}
