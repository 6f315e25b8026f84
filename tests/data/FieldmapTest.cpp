// Site renames of tables and fields, and default column widths.
#include "data/Fieldmap.h"
#include "data/IniMemo.h"
#include "data/KestroDB.h"
#include "data/KestroSchema.h"
#include "engine/Table.h"

#include "DataTestFolder.h"

#include <gtest/gtest.h>

namespace {

// Runs the site-rename and column-width tests against the real global name variables, which the
// mapper overwrites in place. Each test therefore starts with a copy of the names and ends by
// writing the copy back, so one test's renames don't reach the next.
class FieldmapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureDataDictionary();
    // Saved keeps the order of Names, because TearDown pairs the two by index.
    for (std::string* name : Names) Saved.push_back(*name);
  }
  void TearDown() override {
    for (size_t i = 0; i < Names.size(); ++i) *Names[i] = Saved[i];
  }

  // Pointers to the globals themselves, not copies. A test that renames a global not listed here
  // would leave it renamed for later tests.
  const std::vector<std::string*> Names = {&tblLog,     &tblProject, &tblPriority, &tblLogCmt, &tblStatus,
                                           &tblExtStat, &tblCompany, &tblTarget,   &tblLogRel, &tblProduct,
                                           &fldTitle,   &fldOwner,   &fldStatus};
  std::vector<std::string> Saved;
  TIniMemo Settings;
};

TEST_F(FieldmapTest, TablesAreRenamedOnceAndFieldRenamesFollowTheLogRename) {
  // Copied before mapping, since the globals no longer hold the old names afterwards.
  const std::string log = tblLog, project = tblProject, product = tblProduct;
  // The field section is headed by the log table's new name, Requests, so MapTableNames has to run
  // before MapFieldNames for the title rename to be found.
  Settings.LoadFromText("[TableRenames]\n" + log + "=Requests\n" + project + "=Projects\nProjects=Work\n" + product +
                        "=Goods\n[Requests:FieldRenames]\n" + fldTitle + "=Subject\n");
  TableMapper mapper(Settings);
  mapper.MapTableNames();
  EXPECT_EQ(tblLog, "Requests");
  EXPECT_EQ(tblProject, "Projects");   // once: the chain Projects=Work is not followed
  EXPECT_EQ(tblProduct, product);      // not among the tables a site renames
  mapper.MapFieldNames();
  EXPECT_EQ(fldTitle, "Subject");
  std::string other = "NoSuchField";
  EXPECT_EQ(mapper.MapFieldName(other), "NoSuchField");
}

TEST_F(FieldmapTest, AFieldRenameOverFortyCharactersIsRefused) {
  const std::string forty(40, 'a'), fortyOne(41, 'b');
  for (const auto& [newName, accepted] : std::vector<std::pair<std::string, bool>>{{forty, true}, {fortyOne, false}}) {
    const std::string owner = fldOwner;
    // No table is renamed in this test, so the section carries the log table's current name.
    Settings.LoadFromText("[" + tblLog + ":FieldRenames]\n" + owner + "=" + newName + "\n");
    TableMapper mapper(Settings);
    try {
      mapper.MapFieldNames();
      EXPECT_TRUE(accepted);
      EXPECT_EQ(fldOwner, newName);
    } catch (const EFieldRenameError& e) {
      EXPECT_FALSE(accepted);
      EXPECT_EQ(std::string(e.what()), "Illegal field rename, field: " + owner + " = " + newName);
      // A refused rename leaves the field's name as it was.
      EXPECT_EQ(fldOwner, owner);
    }
    // Without this the second pass would start from the forty-letter name.
    fldOwner = owner;
  }
}

TEST_F(FieldmapTest, DefaultWidthsTakeWholeNumbersAboveZeroOnly) {
  TDataTestFolder folder;
  TSession session("Widths");
  TDatabase& db = session.OpenDatabase("Main", folder.Path(), true);
  // The four columns are defined alike, so B's width before the call serves as the baseline for C
  // and D too.
  db.CreateTable(
      "Items",
      {{"A", ftString, 10, false}, {"B", ftString, 10, false}, {"C", ftString, 10, false}, {"D", ftString, 10, false}},
      {});
  TTable table(&db);
  table.SetTableName("Items");
  table.Open();
  const int before = table.FieldByName("B").DisplayWidth();
  Settings.LoadFromText("[Items:DefaultWidths]\nA=25\nB=0\nC=abc\nD=-3\n");
  TableMapper(Settings).ApplyDefaultWidths(table);
  EXPECT_EQ(table.FieldByName("A").DisplayWidth(), 25);
  for (const char* name : {"B", "C", "D"}) EXPECT_EQ(table.FieldByName(name).DisplayWidth(), before) << name;
  EXPECT_FALSE(table.ControlsDisabled());
}

}   // namespace
