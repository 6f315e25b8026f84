// The checks of the People table, wherever a row of it is saved (the lookup
// window, the web extension): the built-in administrator row ("Admin", any
// case) cannot be deleted and is always put back to the System group (its
// login id and active state are kept: a post that changes them is refused),
// a new person starts as "User", every post stamps the row's rights check
// value, and web access is the two bits 0x3000 of _Profile_Type.
//
// Nobody grants a level above his own: the access-level choices stop at the
// logged-in user's group; a post that leaves _Perm above it, or that changes
// a person whose stored group is above it, is refused whatever the controls
// showed; such a person cannot be put into edit state. An unknown group name
// is refused with a message and the row stays in edit state with everything
// typed.
//
// TPeopleChecks hooks one People dataset and removes its hooks when
// destroyed. Refusals are told to the session's person and raise EAbort, so
// the dataset keeps its state. A renamed person advances the notification
// rules' stamp, so every program reloads them; the logged-in user's own row
// posted is OwnRowPosted's (a desktop session reloads the user).
#pragma once

#include <functional>
#include <string>
#include <vector>

class TDataSet;
class TTable;

class TPeopleChecks {
 public:
  // Hooks the dataset's OnNewRecord, BeforeInsert, BeforeEdit, BeforePost,
  // AfterPost, BeforeDelete and AfterScroll. The dataset must outlive this.
  explicit TPeopleChecks(TTable& people);
  virtual ~TPeopleChecks();
  TPeopleChecks(const TPeopleChecks&) = delete;
  TPeopleChecks& operator=(const TPeopleChecks&) = delete;

  TTable& Table() const { return FPeople; }

  // ---- the groups ----
  // "Guest", "User", "Admin", "System", in level order (-1 to 2).
  static const std::vector<std::string>& GroupNames();
  // The canonical spelling of a group name (compared without regard to
  // case); empty for an unknown name.
  static std::string KnownGroup(const std::string& name);
  // The access-level choices: the groups up to the logged-in user's level
  // (a Guest is offered "Guest" only).
  static std::vector<std::string> PermItems();

  // ---- the current row ----
  // The row's login id (field 0) is "Admin" without regard to case.
  static bool IsAdminPerson(const TDataSet& row);
  // For the administrator row whose _Perm is not exactly "System": the
  // person is told "Repairing Admin Access" and _Perm set to "System".
  // Always true.
  static bool RepairAdminAccess(TDataSet& row);
  // Whether the logged-in user may change the current person as stored
  // (MayEditPerson over the stored login id and group); false on no row.
  bool MayEditCurrent() const;
  // The detail box shows the row read-only: a person the user may not edit.
  bool RowReadOnly() const { return !MayEditCurrent(); }
  // The administrator row is current: Delete disabled, login id, access
  // level and _Inactive read-only.
  bool AdminLocked() const;
  // Options may be edited: an active person, the user not a Guest, the user
  // may edit People, and may edit this person.
  bool OptionsEnabled() const;
  // The stored rights check value of the current row is genuine
  // (VerifyUserAccess).
  bool AccessGenuine() const;

  // ---- web access ----
  // Both bits 0x3000 of _Profile_Type are set.
  bool WebAccess() const;
  // Sets or clears both bits, keeping the others; puts the row into edit
  // state when the bits change (refused for a person the user may not
  // edit). False when nothing changed or it was refused.
  bool SetWebAccess(bool allowed);

  // The login id the row had before the current edit (empty for inserts).
  const std::string& EditedLoginId() const { return FOldLoginId; }

  // Called after every scroll and post so a window can update its options
  // button, its web box and the read-only state.
  std::function<void()> OnRowChanged;

  // ---- the hooks (public so a window may run them in its own order) ----
  void NewRecord();
  void BeforeInsert();
  void BeforeEdit();
  // The checks, the administrator repair and the rights check value.
  void BeforePost();
  void AfterPost();
  void BeforeDelete();

 protected:
  // The logged-in user's own row was posted (the row is current).
  virtual void OwnRowPosted() {}
  [[noreturn]] void Refuse(const std::string& caption, const std::string& text) const;
  std::string StoredGroup() const;

  TTable& FPeople;

 private:
  int FNewRecordHandle = 0, FBeforeInsertHandle = 0, FBeforeEditHandle = 0, FBeforePostHandle = 0, FAfterPostHandle = 0,
      FBeforeDeleteHandle = 0, FAfterScrollHandle = 0;
  std::string FOldLoginId;
};
