// The permission groups a person can belong to, and the current user's group.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Rights bits.
enum TVeskRight : uint8_t {
  vrEditRecords = 1,   // work requests
  vrEditTables = 2,    // lookup tables
  vrEditRules = 4,     // field rules
};

class TVeskPermission {
 public:
  // Holds the four groups Guest, User, Admin and System; Guest is current.
  TVeskPermission();

  // Adds a group; raises std::runtime_error when one of that name exists.
  void AddGroup(const std::string& name, uint8_t rights, int level);
  // Makes the named group current (names compared without regard to case; any
  // other name gives the first group, "Guest"), then fires OnChange.
  void SetGroup(const std::string& name);
  // The level of the named group, of the first group for any other name. The
  // current group is left as it is.
  int LevelOf(const std::string& name) const;
  // Names of the current rights, in bit order, joined by ", ".
  std::string RightsText() const;

  const std::string& GroupName() const { return FGroupName; }
  uint8_t Rights() const { return FRights; }
  int Level() const { return FLevel; }
  bool HasRight(TVeskRight right) const { return (FRights & right) != 0; }

  std::function<void(TVeskPermission&)> OnChange;

 private:
  struct TGroup {
    std::string Name;
    uint8_t Rights;
    int Level;
  };
  const TGroup& FindGroup(const std::string& name) const;

  std::vector<TGroup> FGroups;
  std::string FGroupName;
  uint8_t FRights = 0;
  int FLevel = -1;
};
