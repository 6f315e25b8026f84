/*
 * Holds a list of user groups, each with a rights mask and a level, and tracks the current one.
 * The constructor fills the list and starts in its first group; SetGroup then switches by name,
 * copies that group's values into the current fields and fires OnChange.
 */
#include "data/VeskPerm.h"

#include "data/StringList.h"

#include <stdexcept>

TVeskPermission::TVeskPermission() {
  AddGroup("Guest", 0, -1);
  AddGroup("User", vrEditRecords, 0);
  AddGroup("Admin", vrEditRecords | vrEditTables, 1);
  AddGroup("System", vrEditRecords | vrEditTables | vrEditRules, 2);
  const TGroup& first = FGroups.front();
  FGroupName = first.Name;
  FRights = first.Rights;
  FLevel = first.Level;
}

void TVeskPermission::AddGroup(const std::string& name, uint8_t rights, int level) {
  for (const TGroup& group : FGroups)
    if (SameText(group.Name, name)) throw std::runtime_error("Groupname aleady Exists: " + name);
  FGroups.push_back({name, rights, level});
}

// An unknown name falls back to the first group, "Guest", which has no rights and level -1.
// SetGroup and LevelOf therefore treat a misspelt name as a guest.
const TVeskPermission::TGroup& TVeskPermission::FindGroup(const std::string& name) const {
  for (const TGroup& group : FGroups)
    if (SameText(group.Name, name)) return group;
  return FGroups.front();
}

void TVeskPermission::SetGroup(const std::string& name) {
  const TGroup& group = FindGroup(name);
  FGroupName = group.Name;
  FRights = group.Rights;
  FLevel = group.Level;
  if (OnChange) OnChange(*this);
}

int TVeskPermission::LevelOf(const std::string& name) const { return FindGroup(name).Level; }

std::string TVeskPermission::RightsText() const {
  static const std::pair<TVeskRight, const char*> names[] = {
      {vrEditRecords, "Edit Records"}, {vrEditTables, "Edit Tables"}, {vrEditRules, "Edit Rules"}};
  std::string text;
  for (const auto& [bit, name] : names)
    if (FRights & bit) text += (text.empty() ? "" : ", ") + std::string(name);
  return text;
}
