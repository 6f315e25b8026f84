/*
 * Checks how a permission object turns a group name into rights, a level and a readable text.
 * Names match whatever their case, and a name that matches no group gives the Guest values.
 * SetGroup moves the object to another group and raises OnChange, while LevelOf answers for a name
 * and leaves the current group alone.
 */
#include "data/VeskPerm.h"

#include <gtest/gtest.h>

namespace {

struct GroupCase {
  const char* Asked;
  const char* Group;
  int Rights;
  int Level;
  const char* RightsText;
};

TEST(VeskPermission, EveryGroupAndFallback) {
  // Rights is a bit mask that gains one bit per group: 3 is 1 + 2 and reads "Edit Records, Edit
  // Tables", and 7 adds 4 for "Edit Rules".
  const GroupCase cases[] = {
      {"Guest", "Guest", 0, -1, ""},
      {"User", "User", 1, 0, "Edit Records"},
      {"admin", "Admin", 3, 1, "Edit Records, Edit Tables"},
      {"SYSTEM", "System", 7, 2, "Edit Records, Edit Tables, Edit Rules"},
      {"", "Guest", 0, -1, ""},
      {"Admn", "Guest", 0, -1, ""},
  };
  TVeskPermission permission;
  int changes = 0;
  permission.OnChange = [&](TVeskPermission& sender) {
    EXPECT_EQ(&sender, &permission);
    ++changes;
  };
  for (const auto& c : cases) {
    permission.SetGroup("System");   // start from another group each time
    // Counted after the reset to System, so that call's own notification is left out. The SYSTEM
    // row shows that setting the group already current still notifies once.
    int before = changes;
    permission.SetGroup(c.Asked);
    EXPECT_EQ(changes, before + 1) << c.Asked;
    EXPECT_EQ(permission.GroupName(), c.Group) << c.Asked;
    EXPECT_EQ(permission.Rights(), c.Rights) << c.Asked;
    EXPECT_EQ(permission.Level(), c.Level) << c.Asked;
    EXPECT_EQ(permission.RightsText(), c.RightsText) << c.Asked;
    EXPECT_EQ(permission.LevelOf(c.Asked), c.Level) << c.Asked;
  }
}

TEST(VeskPermission, LevelLookupLeavesTheCurrentGroup) {
  TVeskPermission permission;
  permission.SetGroup("Admin");
  // -1 is both Guest's level and the answer for an unknown name, so the level alone can't tell
  // them apart.
  EXPECT_EQ(permission.LevelOf("nobody"), -1);
  EXPECT_EQ(permission.LevelOf("System"), 2);
  EXPECT_EQ(permission.GroupName(), "Admin");
  EXPECT_TRUE(permission.HasRight(vrEditTables));
  EXPECT_FALSE(permission.HasRight(vrEditRules));
}

TEST(VeskPermission, StartsAsGuestAndRefusesDuplicateGroups) {
  TVeskPermission permission;
  EXPECT_EQ(permission.GroupName(), "Guest");
  EXPECT_EQ(permission.Level(), -1);
  try {
    permission.AddGroup("user", 1, 5);
    FAIL() << "duplicate accepted";
  } catch (const std::runtime_error& e) {
    // The duplicate is found despite the case ("User" exists), and the message repeats the name as
    // the caller spelled it.
    EXPECT_STREQ(e.what(), "Groupname aleady Exists: user");
  }
  permission.AddGroup("Auditor", 0, 3);
  permission.SetGroup("auditor");
  EXPECT_EQ(permission.Level(), 3);
}

}   // namespace
