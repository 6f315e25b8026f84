/*
 * Exercises the global name dictionary that turns field, index and table names into the spellings
 * the SQL server uses, plus the string list type it is built on. The dictionary starts with raw
 * names such as "_OWNER"; InitDataDictionary rewrites them in place and builds the derived lists,
 * and with server kind 1 PrepareOracleNames then adjusts table and index names. The later tests
 * use those variables to declare and select indexes, and to bind tables and queries to the main
 * database. Because this state is global, the order of these calls matters and the fixture resets
 * it around its tests. The last test reads the record-set lists from several threads during
 * updates.
 */
#include "data/KestroDB.h"

#include "data/Globals.h"
#include "data/VeskSQL.h"
#include "engine/Database.h"
#include "engine/Query.h"
#include "engine/Table.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include <unistd.h>

namespace {

// Gives its tests server kind 0 and the names as they stand at load. A test that needs converted
// names or the derived lists has to call InitDataDictionary itself.
class KestroDBTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetServerKind(0);
    ResetDataDictionary();
  }
  void TearDown() override {
    SetServerKind(0);
    ResetDataDictionary();
    // One test points DefaultSession at a session on its own stack. Clearing it here keeps the
    // pointer from dangling into the next test if that test is left early by an exception.
    DefaultSession = nullptr;
  }
};

// The parentheses of this call keep a braced list together as one macro argument; the preprocessor
// would split bare braces at their commas.
TStringList Lines(std::initializer_list<std::string> lines) { return TStringList(lines); }

TEST(StringListTest, NameValueSearchSortAndText) {
  TStringList list;
  list.Add("Beta=2");
  list.Add("alpha=1");
  list.Add("Gamma");
  EXPECT_EQ(list.IndexOf("BETA=2"), 0);
  EXPECT_EQ(list.IndexOf("delta"), -1);
  EXPECT_EQ(list.IndexOfName("ALPHA"), 1);
  EXPECT_EQ(list.Values("beta"), "2");
  // A line without "=" has an empty value, yet its whole text counts as its name, as the next
  // check shows.
  EXPECT_EQ(list.Values("gamma"), "");
  EXPECT_EQ(list.Names(2), "Gamma");
  // The name is matched without regard to case, but the line takes the caller's spelling:
  // "alpha=1" becomes "Alpha=one=1". The first "=" is the separator, so the value may hold more of
  // them.
  list.SetValues("Alpha", "one=1");
  EXPECT_EQ(list[1], "Alpha=one=1");
  EXPECT_EQ(list.ValueFromIndex(1), "one=1");
  // Setting an empty value deletes the line, so "Alpha" moves up from index 1 to index 0.
  list.SetValues("BETA", "");
  EXPECT_EQ(list, Lines({"Alpha=one=1", "Gamma"}));
  list.Add("beta");
  // Sorting ignores case too: "beta" lands between "Alpha" and "Gamma", where a plain byte order
  // would put it last.
  list.Sort();
  EXPECT_EQ(list, Lines({"Alpha=one=1", "beta", "Gamma"}));
  EXPECT_EQ(list.Text(), "Alpha=one=1\nbeta\nGamma\n");
  // CR LF, a lone CR and a lone LF each end one line, so the text gives five items: the doubled LF
  // leaves one empty item, and the unterminated "d" still counts.
  list.SetText("a\r\nb\rc\n\nd");
  EXPECT_EQ(list, Lines({"a", "b", "c", "", "d"}));
  list.SetCaseSensitive(true);
  EXPECT_EQ(list.IndexOf("A"), -1);
  // Loading replaces the old content and keeps the empty part between two delimiters. Join puts
  // separators between items, with none at the end, unlike Text.
  list.SetDelimited("x;;y", ';');
  EXPECT_EQ(list, Lines({"x", "", "y"}));
  EXPECT_EQ(list.Join("|"), "x||y");
}

// The general rule drops one leading underscore, turns spaces and hyphens into underscores and
// ends the name in one underscore: "__A" gives "_A_", while "X_" stays. Special names are replaced
// regardless of case, and the match depends on the name as given: "Perm" becomes "User_Perm_" but
// "_Perm" becomes "Perm_". An empty name stays empty.
TEST_F(KestroDBTest, ToSQLName) {
  const struct {
    const char* Name;
    const char* Expected;
  } cases[] = {
      {"_OWNER", "OWNER_"},
      {"Closed_", "Closed_"},
      {"Default", "Default_Value_"},
      {"default", "Default_Value_"},
      {"Update", "Updated_"},
      {"E-Mail", "Email_"},
      {"_Perm", "Perm_"},
      {"Perm", "User_Perm_"},
      {"Tab Settings", "Tab_Settings_"},
      {"_", "_"},
      {"", ""},
      {"X_", "X_"},
      {"_X_", "X_"},
      {"My-Field name", "My_Field_name_"},
      {"__A", "_A_"},
      {"Conn_last", "Conn_last_"},
      {"_Days_LEFT", "Days_LEFT_"},
  };
  for (const auto& c : cases) EXPECT_EQ(ToSQLName(c.Name), c.Expected) << c.Name;
}

TEST_F(KestroDBTest, TheListsExistAtLoadInTheirOrder) {
  EXPECT_EQ(tblLog, "Log");
  EXPECT_EQ(fldOwner, "_OWNER");
  EXPECT_EQ(DatabaseTables, Lines({"Log",     "Rules",  "RulesReq", "LogAtt",  "People",   "Project", "Priority",
                                   "LogCmt",  "Status", "ExtStat",  "Company", "Target",   "Product", "LogRel",
                                   "ReqType", "LogChg", "SysInfo",  "Login",   "Contexts", "RevTable"}));
  EXPECT_EQ(LookupTables,
            Lines({"Priority", "People", "Project", "Status", "ExtStat", "Company", "Target", "Product", "ReqType"}));
  EXPECT_EQ(UserTables, Lines({"Table1", "Table2", "Table3", "Table4", "Table5", "Table6", "Table7", "Table8", "Table9",
                               "Table10"}));
  // This is LookupTables and UserTables merged and sorted, 9 + 10 = 19 names. The sort is by text,
  // so "Table10" comes before "Table2".
  EXPECT_EQ(AllLookupTables, Lines({"Company", "ExtStat", "People", "Priority", "Product", "Project", "ReqType",
                                    "Status", "Table1", "Table10", "Table2", "Table3", "Table4", "Table5", "Table6",
                                    "Table7", "Table8", "Table9", "Target"}));
  EXPECT_EQ(ReservedNameMap.Values("e-mail"), "Email");
  ASSERT_NE(MailInfo, nullptr);
}

// Conversion applies to field and index names. Table names keep their plain form, and so do the
// custom prefixes, since a number follows them directly, as in "Text1_"; an underscore added to
// the prefix would break those names.
TEST_F(KestroDBTest, InitDataDictionaryConvertsTheNameVariables) {
  InitDataDictionary();
  const struct {
    const std::string& Variable;
    const char* Expected;
  } cases[] = {
      {fldOwner, "OWNER_"},
      {fldCoOwner, "CO_OWNER_"},
      {fldClosed, "Closed_"},
      {fldRuleDefault, "Default_Value_"},
      {fldUpdate, "Updated_"},
      {fldPerm, "Perm_"},
      {fldRuleTabSettings, "Tab_Settings_"},
      {fldRuleCalendar2, "Calendar_"},
      {fldEmail, "Email_"},
      {fldNote, "Note_"},
      {fldConnLast, "Conn_last_"},
      {fldDaysLeft, "Days_LEFT_"},
      {fldLogAttID, "ID_"},
      {fldLogRelTypeDesc, "Type_Desc_"},
      {fldDeliveryDate, "Delivery_Date_"},
      {fldInactive, "Inactive_"},
      {idxAll, "ALL_IDX_"},
      {idxCoOwner, "COWNER_IDX_"},
      {idxChange, "CHANGE_IDX_"},
      {fldRuleTableName, "TableName_"},
      {fldChangeInfo, "Change_Info_"},
      // Not converted.
      {tblLog, "Log"},
      {tblLookups, "Lookups"},
      {CustomTextPrefix, "Text"},
      {CustomMarkerPrefix, "Marker"},
      {fldRevTableName, "Name_"},
      {fldContextID, "Context_ID_"},
      {fldLookupsDescription, "Description_"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.Variable, c.Expected);
}

TEST_F(KestroDBTest, InitDataDictionaryBuildsTheDerivedListsAndTexts) {
  InitDataDictionary();
  TStringList choices;
  choices.SetText(LayoutChoicesText);
  // The 45 choices are 15 fixed fields, then 10 Text (from 15), 8 Number (from 25), 4 Date (from
  // 33) and 8 Marker names (from 37). The count is asserted because the checks below index up to
  // 44.
  ASSERT_EQ(choices.Count(), 45);
  EXPECT_EQ(choices[0], "STATUS_");
  EXPECT_EQ(choices[14], "Est_Effort_");
  EXPECT_EQ(choices[15], "Text1_");
  EXPECT_EQ(choices[24], "Text10_");
  EXPECT_EQ(choices[25], "Number1_");
  EXPECT_EQ(choices[33], "Date1_");
  EXPECT_EQ(choices[37], "Marker1_");
  EXPECT_EQ(choices[44], "Marker8_");
  ASSERT_EQ(LayoutChoices.Count(), 45);
  for (int i = 0; i < 45; ++i) EXPECT_EQ(LayoutChoices[i], LowerCase(choices[i]));

  // Each entry is one column with its fields joined by semicolons. LayoutFields is the same 4 + 4
  // + 4 + 3 = 15 fields flattened in column order, so the two must change together.
  EXPECT_EQ(LayoutColumns, Lines({"status_;ext_status_;ext_ref_id_;customer_", "product_;target_;project_;nxt_action_",
                                  "author_;co_owner_;owner_;closed_by_", "req_type_;int_ref_id_;est_effort_"}));
  EXPECT_EQ(DefaultLayoutColumns, LayoutColumns.Text());
  EXPECT_EQ(LayoutFields, Lines({"status_", "ext_status_", "ext_ref_id_", "customer_", "product_", "target_",
                                 "project_", "nxt_action_", "author_", "co_owner_", "owner_", "closed_by_", "req_type_",
                                 "int_ref_id_", "est_effort_"}));
  // One pair is stored in both directions so that either field finds its partner; that is why the
  // count is 2.
  EXPECT_EQ(PairedFields.Values("est_effort_"), "Act_Effort_");
  EXPECT_EQ(PairedFields.Values("Act_Effort_"), "Est_Effort_");
  EXPECT_EQ(PairedFields.Count(), 2);
  EXPECT_EQ(FixedLookupFields, "owner_;co_owner_;closed_by_;author_;customer_;status_;target_;priority_");
  EXPECT_EQ(UserNameFields, Lines({"UPDATED_BY_", "DISCUSS_BY_", "CLOSED_BY_", "DESC_AUTHOR_", "Res_Author_",
                                   "Flag_Names_", "Flagged_By_", "Current_User_"}));
  // The last entry is empty because the primary index has no name, which is also what
  // DefineLogIndexes declares for it.
  EXPECT_EQ(RecordSetIndexes(), Lines({"OWNER_IDX_", "COWNER_IDX_", "CLOSER_IDX_", "PRI_IDX_", ""}));
  EXPECT_EQ(CheckBoxFields, Lines({"Marker1_", "Marker2_", "Marker3_", "Marker4_", "Marker5_", "Marker6_", "Marker7_",
                                   "Marker8_", "Approved_"}));
}

TEST_F(KestroDBTest, InitDataDictionaryRegistersTheTypeOverrides) {
  InitDataDictionary();
  const TVeskTableDef* logDef = VeskTableTypes.FindTable("Log");
  ASSERT_NE(logDef, nullptr);
  // These nine are the check-box fields, Marker1_ to Marker8_ and Approved_, registered as small
  // integers. Table and field lookups ignore case, as "marker8_" and "PEOPLE" show.
  EXPECT_EQ(logDef->FieldCount(), 9);
  for (const char* field : {"Marker3_", "marker8_", "Approved_"}) {
    const TVeskFieldDef* def = logDef->FindField(field);
    ASSERT_NE(def, nullptr) << field;
    EXPECT_EQ(def->DataType(), ftSmallint);
    EXPECT_EQ(def->Flag(), 1);
  }
  EXPECT_EQ(logDef->FindField("Inactive_"), nullptr);
  for (const char* table : {"Priority", "PEOPLE", "ReqType", "Lookups"}) {
    const TVeskTableDef* def = VeskTableTypes.FindTable(table);
    ASSERT_NE(def, nullptr) << table;
    ASSERT_NE(def->FindField("Inactive_"), nullptr) << table;
    EXPECT_EQ(def->FindField("Inactive_")->DataType(), ftSmallint);
  }
  // FindTable returns null for a table without overrides. The user tables have none, although
  // AllLookupTables includes them.
  EXPECT_EQ(VeskTableTypes.FindTable("Table1"), nullptr);
  EXPECT_EQ(VeskTableTypes.TableCount(), 11);   // Log, the 9 lookup tables and Lookups
}

TEST_F(KestroDBTest, InitDataDictionaryTwiceChangesNothingMore) {
  InitDataDictionary();
  // Copies are taken before the second run; references would compare the changed variables with
  // themselves. A run that appended to its lists instead of rebuilding them would show up as 18
  // check-box fields, not 9.
  const std::string owner = fldOwner, text = LayoutChoicesText;
  const TStringList fields = LayoutFields, indexes = RecordSetIndexes();
  InitDataDictionary();
  EXPECT_EQ(fldOwner, owner);
  EXPECT_EQ(fldRuleDefault, "Default_Value_");
  EXPECT_EQ(LayoutChoicesText, text);
  EXPECT_EQ(LayoutFields, fields);
  EXPECT_EQ(RecordSetIndexes(), indexes);
  EXPECT_EQ(CheckBoxFields.Count(), 9);
  EXPECT_EQ(VeskTableTypes.FindTable("LOG")->FieldCount(), 9);
}

TEST_F(KestroDBTest, PrepareOracleNamesOnlyOnOracle) {
  InitDataDictionary();
  PrepareOracleNames();   // MSSQL: nothing changes
  EXPECT_EQ(tblLog, "Log");
  EXPECT_EQ(idxOwner, "OWNER_IDX_");
  EXPECT_EQ(DatabaseTables[0], "Log");

  // The kind must be set before the call, which does nothing for kind 0. With kind 1 the
  // dictionary's tables go to upper case, and indexes get their table in front: "OWNER_IDX_"
  // becomes "LOG_OWNER_IDX_". idxAll stays bare because several tables share it; SelectAllIndex
  // adds the table when it is used.
  SetServerKind(1);
  PrepareOracleNames();
  PrepareOracleNames();   // a second run must not prefix twice
  const struct {
    const std::string& Variable;
    const char* Expected;
  } cases[] = {
      {tblLog, "LOG"},
      {tblRulesReq, "RULESREQ"},
      {tblRevTable, "REVTABLE"},
      {tblContexts, "CONTEXTS"},
      {tblLookups, "Lookups"},
      {idxOwner, "LOG_OWNER_IDX_"},
      {idxCoOwner, "LOG_COWNER_IDX_"},
      {idxCloser, "LOG_CLOSER_IDX_"},
      {idxPriority, "LOG_PRI_IDX_"},
      {idxChange, "LOGCHG_CHANGE_IDX_"},
      {idxAll, "ALL_IDX_"},
      {fldOwner, "OWNER_"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.Variable, c.Expected);
  EXPECT_EQ(DatabaseTables[1], "RULES");
  EXPECT_EQ(DatabaseTables.Count(), 20);
  EXPECT_EQ(LookupTables[0], "PRIORITY");
  EXPECT_EQ(UserTables[9], "TABLE10");
  EXPECT_EQ(AllLookupTables[0], "COMPANY");
  // The sorted order survives the change of case: eight names from COMPANY to STATUS, then TABLE1
  // at 8 and TABLE10 at 9.
  EXPECT_EQ(AllLookupTables[9], "TABLE10");
  EXPECT_EQ(AllLookupTables.Count(), 19);
  // The record-set indexes keep their bare names here, even though the idx variables now carry the
  // table prefix.
  EXPECT_EQ(RecordSetIndexes(), Lines({"OWNER_IDX_", "COWNER_IDX_", "CLOSER_IDX_", "PRI_IDX_", ""}));
}

TEST_F(KestroDBTest, ResetRestoresTheStateAtLoad) {
  InitDataDictionary();
  SetServerKind(1);
  PrepareOracleNames();
  // The kind is still 1 at this point, so the reset restores the load-time spellings whatever the
  // server kind. Derived lists and type overrides become empty until the next InitDataDictionary.
  ResetDataDictionary();
  EXPECT_EQ(tblLog, "Log");
  EXPECT_EQ(fldOwner, "_OWNER");
  EXPECT_EQ(idxOwner, "_OWNER_IDX");
  EXPECT_EQ(DatabaseTables[0], "Log");
  EXPECT_EQ(AllLookupTables[0], "Company");
  EXPECT_TRUE(LayoutFields.Empty());
  EXPECT_TRUE(LayoutChoicesText.empty());
  EXPECT_TRUE(RecordSetIndexes().Empty());
  EXPECT_EQ(VeskTableTypes.TableCount(), 0);
}

// The index name is first brought to its SQL form; then kind 0 strips a leading "<table>_",
// ignoring case, and kind 1 adds it unless it is there. So "_OWNER_IDX" for LOG becomes
// "OWNER_IDX_" and, on kind 1, "LOG_OWNER_IDX_". An empty name, the primary index, stays empty on
// both.
TEST_F(KestroDBTest, MapIndexName) {
  const struct {
    int Kind;
    const char* Table;
    const char* Index;
    const char* Expected;
  } cases[] = {
      {0, "Log", "Log_OWNER_IDX_", "OWNER_IDX_"},
      {0, "Log", "LOG_OWNER_IDX_", "OWNER_IDX_"},
      {0, "Log", "_OWNER_IDX", "OWNER_IDX_"},
      {0, "Log", "OWNER_IDX_", "OWNER_IDX_"},
      {0, "Log", "LOGIN_IDX_", "LOGIN_IDX_"},   // only "<table>_" is taken off
      {0, "Log", "", ""},
      {0, "LogChg", "LOGCHG_CHANGE_IDX_", "CHANGE_IDX_"},
      {1, "LOG", "OWNER_IDX_", "LOG_OWNER_IDX_"},
      {1, "LOG", "LOG_OWNER_IDX_", "LOG_OWNER_IDX_"},
      {1, "LOG", "_OWNER_IDX", "LOG_OWNER_IDX_"},
      {1, "LOG", "", ""},
      {1, "PEOPLE", "ALL_IDX_", "PEOPLE_ALL_IDX_"},
  };
  for (const auto& c : cases) {
    SetServerKind(c.Kind);
    std::string index = c.Index;
    MapIndexName(c.Table, index);
    EXPECT_EQ(index, c.Expected) << c.Kind << " " << c.Table << " " << c.Index;
  }
}

TEST_F(KestroDBTest, MapListNamesConvertsTheNamePartOnly) {
  // Everything from the first "=" on is kept as it is, so "a=b" survives as a value, "_ID=" keeps
  // its bare "=" and a line with an empty name is unchanged.
  TStringList list = {"title=Title Text", "_OWNER", "Tab Settings=a=b", "_ID=", "=x"};
  MapNameValueList(list);
  EXPECT_EQ(list, Lines({"title_=Title Text", "OWNER_", "Tab_Settings_=a=b", "ID_=", "=x"}));

  TStringList sorts = {"_PRIORITY;D", "_ID"};
  // The same split with another separator: the name before ";" is converted and the "D" after it
  // is left alone.
  MapListNames(sorts, ";");
  EXPECT_EQ(sorts, Lines({"PRIORITY_;D", "ID_"}));

  TStringList names = {"_OWNER", "Default", ""};
  MapNameList(names);
  EXPECT_EQ(names, Lines({"OWNER_", "Default_Value_", ""}));

  std::string name = "_Res_Author";
  MapName(name);
  EXPECT_EQ(name, "Res_Author_");
}

// Numbering starts at 1, the suffix follows each number, and separators stand between names
// without a trailing one. A count of zero or less gives an empty string.
TEST_F(KestroDBTest, NumberedNames) {
  EXPECT_EQ(NumberedNames("Table", ",", "", 3), "Table1,Table2,Table3");
  EXPECT_EQ(NumberedNames("Marker", ";", "_", 1), "Marker1_");
  EXPECT_EQ(NumberedNames("X", ",", "_", 0), "");
  EXPECT_EQ(NumberedNames("X", ",", "_", -2), "");
}

TEST_F(KestroDBTest, DefineLogIndexesDeclaresTheFiveIndexes) {
  InitDataDictionary();
  TTable table;
  table.SetTableName(tblLog);
  // A leftover definition shows that DefineLogIndexes replaces the list; if it appended, the count
  // below would be 6 instead of 5.
  table.IndexDefs().push_back({"Stale", "X_", 0});
  DefineLogIndexes(table);
  const struct {
    const char* Name;
    const char* Fields;
    TIndexOptions Options;
  } expected[] = {
      {"", "ID_", ixPrimary | ixUnique},
      {"CLOSER_IDX_", "CLOSED_BY_;Closed_;PRIORITY_;ID_", ixCaseInsensitive},
      {"COWNER_IDX_", "CO_OWNER_;Closed_;PRIORITY_;ID_", 0},
      {"OWNER_IDX_", "OWNER_;Closed_;PRIORITY_;ID_", ixCaseInsensitive},
      {"PRI_IDX_", "Closed_;PRIORITY_;ID_", ixCaseInsensitive},
  };
  const TIndexDefs& defs = table.IndexDefs();
  // Asserted because the loop indexes the expected rows by position, and a longer list would read
  // past their end.
  ASSERT_EQ(defs.size(), std::size(expected));
  for (size_t i = 0; i < defs.size(); ++i) {
    EXPECT_EQ(defs[i].Name, expected[i].Name);
    EXPECT_EQ(defs[i].Fields, expected[i].Fields);
    EXPECT_EQ(defs[i].Options, expected[i].Options) << defs[i].Name;
  }

  SetServerKind(1);
  PrepareOracleNames();
  // Index names are taken from the idx variables at the time of the call, so definitions made
  // before PrepareOracleNames must be made again to get the prefixed names.
  DefineLogIndexes(table);
  EXPECT_EQ(table.IndexDefs()[3].Name, "LOG_OWNER_IDX_");
}

TEST_F(KestroDBTest, SelectingIndexes) {
  InitDataDictionary();
  TTable people;
  people.SetTableName("People");
  EXPECT_FALSE(IsAllIndexSelected(people));
  SelectAllIndex(people);
  EXPECT_EQ(people.IndexName(), "ALL_IDX_");
  EXPECT_TRUE(IsAllIndexSelected(people));
  people.SetIndexName("all_idx_");
  EXPECT_TRUE(IsAllIndexSelected(people));
  SelectAllIndex(people);
  EXPECT_EQ(people.IndexName(), "all_idx_");   // already selected: left alone

  // The flag chooses how the primary index is selected: true sets an explicit name built from the
  // upper-cased table name, false clears the index name.
  SelectPrimaryIndex(people, true);
  EXPECT_EQ(people.IndexName(), "PEOPLE_PRIMARY");
  SelectPrimaryIndex(people, false);
  EXPECT_EQ(people.IndexName(), "");

  SetServerKind(1);
  PrepareOracleNames();
  EXPECT_FALSE(IsAllIndexSelected(people));
  // The table is still called "People", so the upper-case prefix is produced at selection. The
  // same call gave the bare "ALL_IDX_" under kind 0.
  SelectAllIndex(people);
  EXPECT_EQ(people.IndexName(), "PEOPLE_ALL_IDX_");
  EXPECT_TRUE(IsAllIndexSelected(people));
}

// The whole table name is compared without regard to case, so "LogCmt" does not pass for "Log". A
// query is neither table.
TEST_F(KestroDBTest, IsPeopleTableAndIsLogTable) {
  TTable people, log, other;
  people.SetTableName("people");
  log.SetTableName("LOG");
  other.SetTableName("LogCmt");
  TQuery query;
  EXPECT_TRUE(IsPeopleTable(people));
  EXPECT_FALSE(IsLogTable(people));
  EXPECT_TRUE(IsLogTable(log));
  EXPECT_FALSE(IsLogTable(other));
  EXPECT_FALSE(IsPeopleTable(query));
  EXPECT_FALSE(IsLogTable(query));
}

TEST_F(KestroDBTest, AssignDatabaseNameUsesTheDefaultSession) {
  MainDatabaseName = "Kestro";
  TTable table;
  table.SetTableName(tblLog);
  // Without a default session there is nowhere to look up the main database name, and the call
  // throws.
  EXPECT_THROW(AssignDatabaseName(table), EDBEngineError);

  // The process id in the folder name keeps test runs going on at the same time out of each
  // other's files.
  auto folder = std::filesystem::temp_directory_path() / ("kestro_dict_" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  {
    TSession session("Dictionary");
    TDatabase& database = session.OpenDatabase("Kestro", folder.string(), true);
    DefaultSession = &session;
    AssignDatabaseName(table);
    EXPECT_EQ(table.Database(), &database);
    TQuery query;
    AssignDatabaseName(query);
    EXPECT_EQ(query.Database(), &database);
    // The session has no open database of this name, so the assignment fails instead of falling
    // back to the one that is open.
    MainDatabaseName = "Other";
    EXPECT_THROW(AssignDatabaseName(table), EDBEngineError);
    // Cleared before the block ends, since the session it points to is destroyed there. The folder
    // is removed after the block, once the session has gone.
    DefaultSession = nullptr;
  }
  std::filesystem::remove_all(folder);
}

// Readers on several threads see whole, matching record-set lists while
// another thread rebuilds them.
TEST_F(KestroDBTest, RecordSetListsReadWhileRebuilt) {
  // This also fills the record-set indexes. After the fixture's reset that list is empty, and a
  // reader running before the writer's first update would count a fault.
  InitDataDictionary();
  // Every name and hint ends in "#" and its generation number, so a reader can tell whether two
  // strings were stored by the same update.
  auto generationLists = [](int generation, TStringList& names, TStringList& hints) {
    names.Clear();
    hints.Clear();
    for (int i = 0; i < 5; ++i) {
      names.Add("Set " + std::to_string(i) + " #" + std::to_string(generation));
      hints.Add("Hint " + std::to_string(i) + " #" + std::to_string(generation));
    }
  };
  {
    TStringList names, hints;
    generationLists(0, names, hints);
    // Stored before the threads start, so that even the first read finds five entries.
    SetRecordSets(names, hints);
  }
  std::atomic<bool> done{false};
  std::atomic<int> faults{0};
  auto reader = [&] {
    int reads = 0;
    // A reader runs until the writer has finished and makes at least 200 reads, even if the writer
    // is done before this thread gets going.
    while (!done || reads < 200) {
      TStringList names, hints;
      // Names and hints are fetched in one call because they must belong together; all ten strings
      // have to carry the tag of names[0], for example "#17".
      GetRecordSets(names, hints);
      // The counts are checked first, since the code below indexes the lists and would go out of
      // range on a short one.
      if (names.Count() != 5 || hints.Count() != 5) {
        ++faults;
      } else {
        std::string generation = names[0].substr(names[0].find('#'));
        for (int i = 0; i < 5; ++i)
          if (names[i].substr(names[i].find('#')) != generation || hints[i].substr(hints[i].find('#')) != generation)
            ++faults;
      }
      if (RecordSetIndexes().Count() != 5) ++faults;
      // Just the counts are compared here: these are two separate calls, and an update between
      // them may rightly give lists of different generations.
      if (RecordSetNames().Count() != 5 || RecordSetHints().Count() != 5) ++faults;
      ++reads;
    }
  };
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i) readers.emplace_back(reader);
  for (int generation = 1; generation <= 2000; ++generation) {
    TStringList names, hints;
    generationLists(generation, names, hints);
    SetRecordSets(names, hints);
    SetRecordSetIndexes({idxOwner, idxCoOwner, idxCloser, idxPriority, ""});
  }
  // Must come before the joins, as the readers loop until they see it.
  done = true;
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(faults, 0);
  // Once the threads are joined, the lists hold the writer's last generation.
  EXPECT_EQ(RecordSetNames()[4], "Set 4 #2000");
}

}   // namespace
