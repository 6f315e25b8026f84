// The change history: the memo's exact text for edits, new records, deletions
// and memo differences (characters, not bytes), the record's id, time and
// user, when a record is stored, what a failure leaves behind, transactions,
// two writers picking the same change number, and the change poll of the
// filtered table reading what is written.
#include "data/VeskChangeHist.h"

#include "data/FilterTable.h"
#include "data/KestroDB.h"
#include "data/KestroSchema.h"
#include "data/Shutdown.h"
#include "data/StringList.h"
#include "data/VeskSQL.h"
#include "data/VeskTrace.h"
#include "engine/Database.h"
#include "engine/Query.h"
#include "engine/Table.h"

#include "DataTestFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <locale>

namespace {

// Days with the time of day as a fraction, so .75 is 18:00. The value differs from the stamps the
// tests put into records, which shows whether a change took its time from the clock or from the
// record.
constexpr TDateTime ClockNow = 45100.75;

// ---- Memo differences --------------------------------------------------------

std::string SectionText(const std::string& oldText, const std::string& newText, const std::string& noteNumber = {},
                        const std::string& noteID = {}) {
  TStringList lines;
  AddMemoSection(lines, "Log", "_DESCRIPTION", oldText, newText, noteNumber, noteID);
  std::string text;
  // Joined with CR LF, the way the lines stand in the stored memo, so the expected texts can be
  // written out in full.
  for (const auto& line : lines) text += line + "\r\n";
  return text;
}

// The numbers after "Inf=" are: context starts at the beginning of the text, context runs to its
// end, characters before the change, characters removed, characters inserted, lines that follow,
// note number, note id. In the first case "The printer is " has 15 characters, "broken" 6 and
// "fixed" 5, which gives 1,1,15,6,5,1. The text then shows the removed part directly followed by
// the inserted one. A text that is wholly new has -1,-1 and leaves the three lengths empty.
TEST(MemoDifference, SectionsHoldTheChangeWithItsContext) {
  struct TCase {
    const char* Name;
    std::string Old, New, Expected;
  };
  const std::string head = "[Log._DESCRIPTION]\r\n";
  // A line break counts as two characters even if the text came with a bare LF: "line one", CR LF
  // and "line " make 8 + 2 + 5 = 15. Long texts are cut to some words around the change, and a
  // flag of 0 tells that text was left out on that side: "three four five " gives 16 with both
  // flags 0. A byte that is no valid UTF-8 counts as one character.
  const TCase cases[] = {
      {"one word replaced", "The printer is broken on floor two", "The printer is fixed on floor two",
       head + "Inf=1,1,15,6,5,1,,\r\nThe printer is brokenfixed on floor two\r\n"},
      {"new text", "", "First line\nSecond line", head + "Inf=-1,-1,,,,2,,\r\nFirst line\r\nSecond line\r\n"},
      {"text removed", "Old text here", "", head + "Inf=1,1,0,13,0,1,,\r\nOld text here\r\n"},
      {"change in the first word", "Helo world", "Hello world", head + "Inf=1,1,3,0,1,1,,\r\nHello world\r\n"},
      {"middle of a long text", "one two three four five six seven eight nine ten eleven twelve",
       "one two three four five SIX seven eight nine ten eleven twelve",
       head + "Inf=0,0,16,3,3,1,,\r\nthree four five sixSIX seven eight\r\n"},
      {"little after, more before", "a b c d e f g h X", "a b c d e f g h Y",
       head + "Inf=0,1,12,1,1,1,,\r\nc d e f g h XY\r\n"},
      {"line breaks in the change", "line one\r\nline two\r\nline three", "line one\r\nline 2\r\nline three",
       head + "Inf=1,1,15,3,1,3,,\r\nline one\r\nline two2\r\nline three\r\n"},
      {"LF breaks count as CR LF", "line one\nline two\nline three", "line one\nline 2\nline three",
       head + "Inf=1,1,15,3,1,3,,\r\nline one\r\nline two2\r\nline three\r\n"},
      {"two-byte characters", "caf\xC3\xA9 au lait", "caf\xC3\xA8 au lait",
       head + "Inf=1,1,3,1,1,1,,\r\ncaf\xC3\xA9\xC3\xA8 au lait\r\n"},
      {"four-byte characters", "go \xF0\x9F\x9A\x80 now", "go \xF0\x9F\x9A\x97 now",
       head + "Inf=1,1,3,1,1,1,,\r\ngo \xF0\x9F\x9A\x80\xF0\x9F\x9A\x97 now\r\n"},
      {"bytes that are no UTF-8",
       "a\xFF"
       "b",
       "a\xFE"
       "b",
       head + "Inf=1,1,1,1,1,1,,\r\na\xFF\xFE"
              "b\r\n"},
      {"note number and id", "", "A note", head + "Inf=-1,-1,,,,1,3,57\r\nA note\r\n"},
      {"only trailing blanks differ", "same text  \r\n", "same text", ""},
      {"only the kind of line break differs", "a\nb", "a\r\nb", ""},
  };
  for (const auto& c : cases) {
    // The table has no columns for the note, so the one case that needs them is picked by its
    // name.
    const bool note = std::string(c.Name) == "note number and id";
    EXPECT_EQ(SectionText(c.Old, c.New, note ? "3" : "", note ? "57" : ""), c.Expected) << c.Name;
  }
}

TEST(MemoDifference, LengthsCountCharacters) {
  // "é" is two bytes: a byte-wise difference would split it.
  const TMemoChange change = MemoDifference("Ren\xC3\xA9 est l\xC3\xA0", "Ren\xC3\xA9 est ici");
  EXPECT_EQ(change.ContextBefore, "Ren\xC3\xA9 est ");
  // "René est " is nine characters in ten bytes, and the removed "là" two characters in three
  // bytes, so a count of bytes would show up here.
  EXPECT_EQ(change.ContextLength, 9);
  EXPECT_EQ(change.Removed, "l\xC3\xA0");
  EXPECT_EQ(change.RemovedLength, 2);
  EXPECT_EQ(change.Inserted, "ici");
  EXPECT_EQ(change.InsertedLength, 3);
  EXPECT_TRUE(change.AtStart);
  EXPECT_TRUE(change.AtEnd);
  // The two accented letters share their first byte. The common part must still end before the
  // whole letter, or each side would be left with half a character.
  const TMemoChange accent = MemoDifference("caf\xC3\xA9", "caf\xC3\xA8");
  EXPECT_EQ(accent.Removed, "\xC3\xA9");
  EXPECT_EQ(accent.Inserted, "\xC3\xA8");
}

// ---- The writer ------------------------------------------------------------------

struct TChangeRecord {
  // The id of the record that was changed, not a key of its own: several changes may carry the
  // same one.
  int64_t ID = 0;
  // Runs through the whole change table and not per record, so two different records get 1 and 2.
  int64_t ChangeID = 0;
  // The changed record's own time stamp, or the present time when the record was deleted.
  TDateTime Updated = 0;
  std::string User;
  std::string Info;
};

// Sets up a database with the change table and a table of requests, and a history that writes into
// it. Tests change a request, call Write and compare what Changes reads back from the stored rows.
class ChangeHistoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureDataDictionary();
    Server = Folder.Sub("server");
    // InstallDatabase is to start with nothing at this path. remove takes away an empty folder but
    // throws on one that has content.
    std::filesystem::remove(Server);
    InstallDatabase(Server);
    Db = &OpenKestroDatabase(Session, "Main", Server);
    // The order of the columns is the order of the lines in the expected memos. There is a column
    // of each kind whose text form matters, and the two stamp columns, which must not write lines.
    Db->CreateTable("Req",
                    {{"ID_", ftInteger, 0, true},
                     {"Title_", ftString, 30},
                     {"Priority_", ftInteger},
                     {"Effort_", ftFloat},
                     {"Done_", ftBoolean},
                     {"Due_", ftDateTime},
                     {"Target_", ftString, 30},
                     {"Target_Date_", ftDate},
                     {fldUpdated, ftDateTime},
                     {fldUpdatedBy, ftString, 20},
                     {"Description_", ftMemo}},
                    {{"", "ID_", ixPrimary | ixUnique}});
    Req.SetDatabase(Db);
    Req.SetTableName("Req");
    History.SetDatabase(Db);
    // AddRequest stamps its rows with another user, so a change signed "ANN" shows that the name
    // comes from this login and not from the row.
    History.SetLoginId("ANN");
    SetShutdownClock([] { return ClockNow; });
  }
  // Both settings are global, and a sink set by a test is a local that no longer exists at this
  // point.
  void TearDown() override {
    SetShutdownClock(nullptr);
    SetTraceSink(nullptr);
  }

  // Inserts by SQL, past the table objects and their events. The due date and the target fields
  // stay null, which is why they write no line in the tests that use such a row.
  void AddRequest(int id, const std::string& title, const TValue& priority, const std::string& description) {
    Db->ExecSQL("INSERT INTO Req (ID_, Title_, Priority_, Effort_, Done_, " + fldUpdated + ", " + fldUpdatedBy +
                    ", Description_) VALUES (?, ?, ?, 1.5, 0, 45000, 'BOB', ?)",
                {id, title, priority, description});
  }

  // Reads with a query of its own, apart from the history's table, so it sees what was really
  // stored. The records come in the order of their change numbers, and the columns are read by
  // position: the SELECT list and TChangeRecord have to keep the same order.
  std::vector<TChangeRecord> Changes() {
    TQuery query(Db);
    query.SetSQL("SELECT " + fldID + ", " + fldChangeID + ", " + fldUpdated + ", " + fldUpdatedBy + ", " +
                 fldChangeInfo + " FROM " + tblLogChg + " ORDER BY " + fldChangeID);
    query.Open();
    std::vector<TChangeRecord> records;
    for (; !query.Eof(); query.Next())
      records.push_back({query.Fields(0).AsInteger(), query.Fields(1).AsInteger(), query.Fields(2).AsFloat(),
                         query.Fields(3).AsString(), query.Fields(4).AsString()});
    return records;
  }

  // Without old values the record counts as new and only its present texts are written. The data
  // set must already stand on the record, since the id given here does not move it.
  void Write(int64_t id, const TStringList* oldValues, bool deleted, TDataSet& dataSet) {
    History.WriteChanges(id, oldValues, deleted, "", "", "Log", dataSet);
  }

  // Members are destroyed from the last to the first: the history and the table go before the
  // session their database was opened in, and the folder with the files goes last. Keep this order
  // when adding members.
  TDataTestFolder Folder;
  std::string Server;
  TSession Session{"History"};
  // Refers to the database opened in the session; the fixture does not delete it.
  TDatabase* Db = nullptr;
  TTable Req{nullptr};
  TVeskChangeHistory History;
};

// A trace window that keeps its lines.
class TLinesSink : public TTraceSink {
 public:
  void AddTraceLine(const std::string& line) override { Lines.push_back(line); }
  bool TraceClosing() const override { return false; }
  std::vector<std::string> Lines;
};

TEST_F(ChangeHistoryTest, OpenChangeTableOpensTheChangeTableOnlyWhenClosed) {
  EXPECT_FALSE(History.TabChange().Active());
  History.OpenChangeTable();
  ASSERT_TRUE(History.TabChange().Active());
  EXPECT_EQ(History.TabChange().TableName(), tblLogChg);
  History.TabChange().Last();
  const bool atEnd = History.TabChange().Eof();
  History.OpenChangeTable();   // open already: the cursor stays
  EXPECT_EQ(History.TabChange().Eof(), atEnd);
  // A write opens it itself and leaves it closed.
  AddRequest(1, "Printer", 2, "");
  Req.Open();
  Write(1, nullptr, false, Req);
  EXPECT_FALSE(History.TabChange().Active());
  EXPECT_EQ(Changes().size(), 1u);
}

TEST_F(ChangeHistoryTest, EditWritesOldAndNewTextsOfChangedFields) {
  AddRequest(7, "Printer broken", 5, "The printer is broken on floor two");
  TFilterTable table(Db);
  table.SetTableName("Req");
  table.SetUseOrigValues(true);
  table.Open();
  ASSERT_TRUE(table.FindKey({7}));
  // The old texts have to be taken before Edit. After Post the table holds only the new ones, and
  // the write compares the two.
  table.SaveOrigValues();
  table.Edit();
  table.FieldByName("Title_").SetAsString("Printer fixed");
  table.FieldByName("Priority_").SetAsInteger(0);   // 5 to 0: the new text counts as empty
  table.FieldByName("Done_").SetAsBoolean(true);
  table.FieldByName("Due_").SetAsDateTime(36526.5);
  table.FieldByName("Description_").SetAsString("The printer is fixed on floor two");
  table.FieldByName(fldUpdated).SetAsDateTime(45001.25);   // stamps write no lines
  table.FieldByName(fldUpdatedBy).SetAsString("ANN");
  table.Post();
  // Set only after Post, so the lines counted below come from writing the change alone.
  TLinesSink sink;
  SetTraceSink(&sink);
  Write(7, table.OrigValues(), false, table);

  const auto records = Changes();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].ID, 7);
  EXPECT_EQ(records[0].ChangeID, 1);
  EXPECT_EQ(records[0].Updated, 45001.25);   // the record's own stamp
  EXPECT_EQ(records[0].User, "ANN");
  // Effort_ and ID_ did not change and are missing. Due_ was null before, so it has a ".2" line
  // but no ".1" line, whereas the priority that became empty keeps its ".2" line because there was
  // an old text.
  EXPECT_EQ(records[0].Info,
            "[Log.Edits]\r\n"
            "Title_.1=Printer broken\r\n"
            "Title_.2=Printer fixed\r\n"
            "Priority_.1=5\r\n"
            "Priority_.2=\r\n"
            "Done_.1=0\r\n"
            "Done_.2=1\r\n"
            "Due_.2=36526.5\r\n"
            "[Log.Description_]\r\n"
            "Inf=1,1,15,6,5,1,,\r\n"
            "The printer is brokenfixed on floor two\r\n");
  // One trace line for each of the eleven lines of the memo; the first also names the record.
  ASSERT_EQ(sink.Lines.size(), 11u);
  EXPECT_NE(sink.Lines[0].find("\tChanged 7\t[Log.Edits]"), std::string::npos) << sink.Lines[0];
  EXPECT_FALSE(History.TabChange().Active());
}

TEST_F(ChangeHistoryTest, NewRecordWritesNewTextsOnly) {
  Req.Open();
  Req.Insert();
  Req.FieldByName("ID_").SetAsInteger(8);
  Req.FieldByName("Title_").SetAsString("Desk");
  Req.FieldByName("Priority_").SetAsInteger(0);
  Req.FieldByName("Done_").SetAsBoolean(false);
  Req.FieldByName("Target_").SetAsString("Q3");
  Req.FieldByName("Target_Date_").SetAsDateTime(45200);
  Req.FieldByName(fldUpdated).SetAsDateTime(45002.5);
  Req.FieldByName("Description_").SetAsString("Line one\nLine two");
  Req.Post();
  // With these two fields set, the line of Target_ shows the date from Target_Date_ instead of its
  // own text: the record holds "Q3", the memo says 45200. They point into Req, so it has to stay
  // open during the write.
  History.TargetField = &Req.FieldByName("Target_");
  History.TargetDateField = &Req.FieldByName("Target_Date_");
  Write(8, nullptr, false, Req);
  const auto records = Changes();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].Updated, 45002.5);
  // The priority of 0 counts as empty and writes nothing, but a false Done_ is a value and writes
  // "0". Effort_ and Due_ were not set and have no line. The memo's LF gives two lines, hence the
  // 2 after "Inf=".
  EXPECT_EQ(records[0].Info,
            "[Log.Edits]\r\n"
            "ID_.2=8\r\n"
            "Title_.2=Desk\r\n"
            "Done_.2=0\r\n"
            "Target_.2=45200\r\n"
            "Target_Date_.2=45200\r\n"
            "[Log.Description_]\r\n"
            "Inf=-1,-1,,,,2,,\r\n"
            "Line one\r\n"
            "Line two\r\n");
}

// A deletion: every old text as a ".1" line, no ".2" line although the table
// now stands on another filled record, the memo wholly removed, and the
// present time.
TEST_F(ChangeHistoryTest, DeletionWritesOldTextsAndThePresentTime) {
  AddRequest(7, "Printer broken", 5, "The printer is broken on floor two");
  // The table moves to this record when the other is deleted. Its texts must not turn up as new
  // values of the deleted one.
  AddRequest(9, "Other", 2, "Another text");
  TFilterTable table(Db);
  table.SetTableName("Req");
  table.SetUseOrigValues(true);
  table.Open();
  ASSERT_TRUE(table.FindKey({7}));
  // The last moment to get the old texts, as the record cannot be read once it is deleted.
  table.SaveOrigValues();
  table.Delete();
  ASSERT_FALSE(table.IsEmpty());
  Write(7, table.OrigValues(), true, table);
  const auto records = Changes();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].ID, 7);
  EXPECT_EQ(records[0].Updated, ClockNow);
  // The 34 removed characters are the whole description: 15 before "broken", 6 for the word and 13
  // after it. Nothing precedes or follows, so the context length and the inserted length are 0.
  EXPECT_EQ(records[0].Info,
            "[Log.Edits]\r\n"
            "ID_.1=7\r\n"
            "Title_.1=Printer broken\r\n"
            "Priority_.1=5\r\n"
            "Effort_.1=1.5\r\n"
            "Done_.1=0\r\n"
            "[Log.Description_]\r\n"
            "Inf=1,1,0,34,0,1,,\r\n"
            "The printer is broken on floor two\r\n");
}

// Whether a record is stored: always with AlwaysPost; without it only when a
// line was written or a calculated field changed.
TEST_F(ChangeHistoryTest, UnchangedSavesFollowAlwaysPost) {
  AddRequest(7, "Printer", 5, "Text");
  // Captured by reference in the handler below, so changing it later changes what the calculated
  // field shows after the next calculation.
  int days = 3;
  TFilterTable table(Db);
  table.SetTableName("Req");
  table.AddCalcField({"Days_", ftInteger, 0, false, 0});
  table.OnCalcFields.Add([&](TDataSet& d) { d.FieldByName("Days_").SetAsInteger(days); });
  table.SetUseOrigValues(true);
  table.Open();
  ASSERT_TRUE(table.FindKey({7}));
  table.SaveOrigValues();
  ASSERT_EQ(table.OrigValues()->Values("Days_"), "3");

  Write(7, table.OrigValues(), false, table);
  History.AlwaysPost = false;
  Write(7, table.OrigValues(), false, table);
  auto records = Changes();
  // Two calls, one record: the first was stored with an empty memo since AlwaysPost is on by
  // default, the second was left out.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].Info, "");

  days = 4;   // only the calculated field changes
  // No stored field is touched; Edit and Post are there to have the calculated field worked out
  // again.
  table.Edit();
  table.Post();
  ASSERT_EQ(table.FieldByName("Days_").AsInteger(), 4);
  Write(7, table.OrigValues(), false, table);
  records = Changes();
  // The days went from 3 to 4, which is reason enough to store a record, but a calculated field
  // writes no line into the memo.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1].ChangeID, 2);
  EXPECT_EQ(records[1].Info, "");
}

// Reading the record fails half-way: the record is still stored (others poll
// for it), without its memo, and the failure reaches the caller.
TEST_F(ChangeHistoryTest, FailedMemoStillStoresTheRecord) {
  // SQL lets a text into the integer column. The table opens and finds the row, and only reading
  // the priority raises the error, after ID_ and Title_ have been read.
  Db->ExecSQL("INSERT INTO Req (ID_, Title_, Priority_) VALUES (20, 'Bad', 'not a number')");
  Req.Open();
  ASSERT_TRUE(Req.FindKey({20}));
  for (bool alwaysPost : {true, false}) {
    History.AlwaysPost = alwaysPost;
    EXPECT_THROW(Write(20, nullptr, false, Req), EConvertError) << alwaysPost;
    EXPECT_FALSE(History.TabChange().Active());
  }
  const auto records = Changes();
  ASSERT_EQ(records.size(), 2u);   // without AlwaysPost too: lines were written before the failure
  EXPECT_EQ(records[0].ID, 20);
  // The lines made for ID_ and Title_ before the failure are dropped and not stored as half a
  // memo.
  EXPECT_EQ(records[0].Info, "");
  EXPECT_EQ(records[1].ChangeID, 2);
}

TEST_F(ChangeHistoryTest, FailureBeforeTheRecordStoresNothing) {
  // A database without the change table, so the write fails before it has a record to fill.
  TDatabase& empty = Session.OpenDatabase("Empty", Folder.Sub("empty"), true);
  History.SetDatabase(&empty);
  AddRequest(7, "Printer", 5, "Text");
  Req.Open();
  // Caught by hand rather than with EXPECT_THROW, because the error code has to be the one for a
  // missing table.
  try {
    Write(7, nullptr, false, Req);
    FAIL() << "no failure";
  } catch (const EDBEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), DBIERR_NOSUCHTABLE);
  }
  EXPECT_FALSE(History.TabChange().Active());
  // A failed write must not leave its transaction open, or the next user of this database would
  // work inside it.
  EXPECT_FALSE(empty.InTransaction());
  History.SetDatabase(Db);
  // The same history object works again once it is back on a complete database.
  Write(7, nullptr, false, Req);
  EXPECT_EQ(Changes().size(), 1u);
}

// A change table kept open from call to call: the same database leaves it
// open, other writers' records are stepped over, a column another program
// added is known to the next call, and a failed call closes it.
TEST_F(ChangeHistoryTest, AKeptOpenTableFollowsOtherWritersAndTheSchema) {
  AddRequest(7, "Printer", 5, "Text");
  Req.Open();
  ASSERT_TRUE(Req.FindKey({7}));
  History.KeepOpen = true;
  Write(7, nullptr, false, Req);
  EXPECT_TRUE(History.TabChange().Active());
  History.SetDatabase(Db);
  EXPECT_TRUE(History.TabChange().Active()) << "the same database keeps it open";

  // A second session on the same files stands for another program with its own connection.
  TSession otherSession("Other");
  TDatabase& other = OpenKestroDatabase(otherSession, "Main", Server);
  TTable otherReq(&other);
  otherReq.SetTableName("Req");
  otherReq.Open();
  ASSERT_TRUE(otherReq.FindKey({7}));
  TVeskChangeHistory otherHistory(&other);
  otherHistory.SetLoginId("BOB");
  // Takes change number 2 while the first history still has its table open from number 1. The next
  // write there must go on with 3.
  otherHistory.WriteChanges(7, nullptr, false, "", "", "Log", otherReq);
  Write(7, nullptr, false, Req);
  // The definition changes under the open table. The next write has to notice it and open the
  // table again, which the check for the new field shows.
  other.ExecSQL("ALTER TABLE " + tblLogChg + " ADD COLUMN Note_ VARCHAR(10)");
  Write(7, nullptr, false, Req);
  EXPECT_TRUE(History.TabChange().Active());
  EXPECT_NE(History.TabChange().FindField("Note_"), nullptr) << "opened again on the new definition";
  const auto records = Changes();
  ASSERT_EQ(records.size(), 4u);
  const std::vector<std::string> users = {"ANN", "BOB", "ANN", "ANN"};
  for (size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(records[i].ChangeID, int64_t(i) + 1) << i;
    EXPECT_EQ(records[i].User, users[i]) << i;
    EXPECT_NE(records[i].Info.find("Title_.2=Printer"), std::string::npos) << i;
  }

  Db->ExecSQL("INSERT INTO Req (ID_, Title_, Priority_) VALUES (20, 'Bad', 'not a number')");
  // The bad row came in by SQL, so the table is opened again before it is looked up.
  Req.Close();
  Req.Open();
  ASSERT_TRUE(Req.FindKey({20}));
  EXPECT_THROW(Write(20, nullptr, false, Req), EConvertError);
  // KeepOpen does not hold after a failure: the table is closed, and the next write further down
  // opens it afresh.
  EXPECT_FALSE(History.TabChange().Active());
  // Four records from before and the one of the failed call, which is stored without its memo.
  EXPECT_EQ(Changes().size(), 5u);
  TDatabase& empty = Session.OpenDatabase("Empty", Folder.Sub("empty"), true);
  ASSERT_TRUE(Req.FindKey({7}));
  Write(7, nullptr, false, Req);
  EXPECT_TRUE(History.TabChange().Active());
  History.SetDatabase(&empty);
  EXPECT_FALSE(History.TabChange().Active()) << "another database closes it";
}

// The old texts are found by name whatever their order and case; a name
// listed twice counts with its first line.
TEST_F(ChangeHistoryTest, OldTextsAreFoundByName) {
  AddRequest(7, "Printer", 5, "Text");
  Req.Open();
  ASSERT_TRUE(Req.FindKey({7}));
  // The description comes first and the id near the end, unlike in the table, and the names differ
  // in case. "False" must also count as equal to the "0" the field itself gives.
  TStringList old;
  old.Add("description_=Text");
  old.Add("PRIORITY_=2");
  old.Add("Priority_=5");
  old.Add("Title_=Printer");
  old.Add("ID_=7");
  old.Add("Effort_=1.5");
  old.Add("Done_=False");
  Write(7, &old, false, Req);
  const auto records = Changes();
  ASSERT_EQ(records.size(), 1u);
  // The first priority, 2, is the one compared. Had the second line counted, 5 would equal 5 and
  // the memo would be empty.
  EXPECT_EQ(records[0].Info,
            "[Log.Edits]\r\n"
            "Priority_.1=2\r\n"
            "Priority_.2=5\r\n");
}

// Old texts in the order of the fields (as the request's save keeps them)
// are read by position; a field moved between two writes is read as itself.
TEST_F(ChangeHistoryTest, OldTextsInFieldOrderFollowAFieldMoved) {
  AddRequest(7, "Printer", 5, "Text one");
  Req.Open();
  ASSERT_TRUE(Req.FindKey({7}));
  // Lists the texts in the present order of the fields, with two of them altered so that the title
  // and the description come out as changed. Called again after a field has moved, it follows the
  // new order.
  auto oldTexts = [&] {
    TStringList old;
    for (int i = 0; i < Req.FieldCount(); ++i) {
      const TField& field = Req.Fields(i);
      const std::string text = field.FieldName() == "Title_"         ? "Old title"
                               : field.FieldName() == "Description_" ? "Text two"
                                                                     : ChangeFieldText(field);
      // Upper-case names make sure that reading by position still compares names without regard to
      // case.
      old.Add(UpperCase(field.FieldName()) + "=" + text);
    }
    return old;
  };
  const TStringList first = oldTexts();
  Write(7, &first, false, Req);
  // Puts the description between ID_ and Title_, so any position remembered from the first write
  // no longer fits.
  Req.FieldByName("Description_").SetIndex(1);
  const TStringList second = oldTexts();
  Write(7, &second, false, Req);
  const auto records = Changes();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].Info.rfind("[Log.Edits]\r\nTitle_.1=Old title\r\nTitle_.2=Printer\r\n[Log.Description_]\r\n", 0),
            0u)
      << records[0].Info;
  // The order of the memo does not follow the move: the description keeps its section after the
  // edits, even though the field now stands before the title.
  EXPECT_EQ(records[1].Info, records[0].Info);
}

// The writer joins a transaction of its caller and leaves it to the caller.
TEST_F(ChangeHistoryTest, CallersTransactionStaysTheCallers) {
  AddRequest(7, "Printer", 5, "Text");
  Req.Open();
  Db->StartTransaction();
  Write(7, nullptr, false, Req);
  EXPECT_TRUE(Db->InTransaction());
  // Read through the same database, and so inside the open transaction, where the record is
  // already visible.
  EXPECT_EQ(Changes().size(), 1u);
  Db->Rollback();
  // The rollback takes the change record with it, which proves that the write had not committed
  // anything on its own.
  EXPECT_TRUE(Changes().empty());
}

// Two programs write a change at once and pick the same change number: the
// second is stored under the next one.
TEST_F(ChangeHistoryTest, TwoWritersGetTheirOwnChangeNumbers) {
  AddRequest(7, "Printer", 5, "Text");
  AddRequest(9, "Other", 2, "More");
  Req.Open();
  TSession otherSession("Other");
  TDatabase& other = OpenKestroDatabase(otherSession, "Main", Server);
  TTable otherReq(&other);
  otherReq.SetTableName("Req");
  otherReq.Open();
  ASSERT_TRUE(otherReq.FindKey({9}));
  TVeskChangeHistory otherHistory(&other);
  otherHistory.SetLoginId("BOB");
  // The second writer may step in just once. A refused number makes the first writer post again,
  // which fires this event again, and without the flag it would find its number taken anew on each
  // try.
  bool once = false;
  // The event comes when the first writer has picked its number but not yet stored the record. The
  // other writer takes number 1 in that gap, so the post that follows collides and has to go on
  // with 2.
  History.TabChange().BeforePost.Add([&](TDataSet&) {
    if (once) return;
    once = true;
    otherHistory.WriteChanges(9, nullptr, false, "", "", "Log", otherReq);
  });
  ASSERT_TRUE(Req.FindKey({7}));
  Write(7, nullptr, false, Req);
  const auto records = Changes();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].ID, 9);
  EXPECT_EQ(records[0].ChangeID, 1);
  EXPECT_EQ(records[0].User, "BOB");
  EXPECT_EQ(records[1].ID, 7);
  EXPECT_EQ(records[1].ChangeID, 2);
}

// The filtered table's change poll finds the records written here, a
// record whose memo failed included.
TEST_F(ChangeHistoryTest, ChangePollSeesTheRecords) {
  AddRequest(7, "Printer", 5, "Text");
  AddRequest(9, "Other", 2, "More");
  Db->ExecSQL("INSERT INTO Req (ID_, Title_, Priority_) VALUES (20, 'Bad', 'not a number')");
  // A table object of its own for the poll, apart from the one the history writes through.
  TTable changes(Db);
  changes.SetTableName(tblLogChg);
  TFilterTable table(Db);
  table.SetTableName("Req");
  table.SetChangeTable(&changes);
  table.SetChangeFieldName(fldChangeID);
  table.Open();
  // Goes in as the last change number seen and comes back as the newest, so the same variable has
  // to be passed from poll to poll.
  int64_t number = 0;
  std::vector<int64_t> ids;
  table.GetChangedIDs(ids, number);
  EXPECT_TRUE(ids.empty());

  Req.Open();
  ASSERT_TRUE(Req.FindKey({9}));
  Write(9, nullptr, false, Req);
  ASSERT_TRUE(Req.FindKey({7}));
  Write(7, nullptr, false, Req);
  table.GetChangedIDs(ids, number);
  // In the order of the changes and not of the ids: 9 was written first.
  EXPECT_EQ(ids, (std::vector<int64_t>{9, 7}));
  EXPECT_EQ(number, 2);

  ids.clear();
  ASSERT_TRUE(Req.FindKey({20}));
  EXPECT_THROW(Write(20, nullptr, false, Req), EConvertError);
  table.GetChangedIDs(ids, number);
  // Only the new change is reported, since the poll starts after number 2. The record is there
  // although its write threw.
  EXPECT_EQ(ids, std::vector<int64_t>{20});
  EXPECT_EQ(number, 3);
}

// Numbers keep "." whatever the program's locale says.
TEST_F(ChangeHistoryTest, NumbersIgnoreTheLocale) {
  // Under this locale a stream would print 1234567 as "1.234.567" and 2.25 as "2,25". The "\3" is
  // the number three, the size of a group of digits, not the character.
  struct TCommaPunct : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    std::string do_grouping() const override { return "\3"; }
  };
  // The locale owns the facet and deletes it. Streams made from here on take the new global
  // locale, so it is set before the record is filled and written.
  const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new TCommaPunct));
  Req.Open();
  Req.Insert();
  Req.FieldByName("ID_").SetAsInteger(1234567);
  Req.FieldByName("Effort_").SetAsFloat(2.25);
  Req.FieldByName("Due_").SetAsDateTime(36526.5);
  Req.Post();
  History.WriteChanges(1234567, nullptr, false, "", "", "Log", Req);
  // Put back before anything is checked, so the query and the messages of the test run under the
  // usual locale.
  std::locale::global(previous);
  const auto records = Changes();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].Info, "[Log.Edits]\r\nID_.2=1234567\r\nEffort_.2=2.25\r\nDue_.2=36526.5\r\n");
}

// A value with a line break stays on its own line of the memo.
TEST_F(ChangeHistoryTest, PlainValuesStayOnOneLine) {
  Req.Open();
  Req.Insert();
  Req.FieldByName("ID_").SetAsInteger(3);
  // The second line of the value looks like the heading of a section. The line break becomes one
  // blank, so the heading cannot start a line and split the memo.
  Req.FieldByName("Title_").SetAsString("two\r\n[Log.Edits]");
  Req.Post();
  Write(3, nullptr, false, Req);
  EXPECT_EQ(Changes().at(0).Info, "[Log.Edits]\r\nID_.2=3\r\nTitle_.2=two [Log.Edits]\r\n");
}

// ---- ORACLE -----------------------------------------------------------------------
// Through the SQLite ODBC driver standing in for the server: on ORACLE the
// writer commits a transaction it started and leaves its caller's alone.

constexpr const char* SqliteOdbcDriver = "/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so";

// The change table lies on the ODBC server and the requests in a local database, so the
// transaction state looked at is that of the change table's side alone.
TEST(ChangeHistoryOracle, OnlyItsOwnTransactionIsEnded) {
  if (!std::filesystem::exists(SqliteOdbcDriver)) GTEST_SKIP() << "the SQLite ODBC driver is not installed";
  EnsureDataDictionary();
  TDataTestFolder folder;
  // Makes the driver known under the name used in the connection below. The stream closes at the
  // end of the statement, so the file is complete before ODBC reads it.
  std::ofstream(folder.Path() + "/odbcinst.ini") << "[KestroSQLite]\nDriver=" << SqliteOdbcDriver << "\n";
  std::ofstream(folder.Path() + "/odbc.ini") << "";
  // Points ODBC at the files in the test folder instead of the machine's own settings. This must
  // come before the first connection.
  setenv("ODBCSYSINI", folder.Path().c_str(), 1);
  setenv("ODBCINI", (folder.Path() + "/odbc.ini").c_str(), 1);
  TSession session("Oracle");
  TDatabase& server =
      session.OpenODBCDatabase("Server", {{"DRIVER", "KestroSQLite"}, {"Database", folder.Path() + "/server.db"}});
  server.ExecSQL("CREATE TABLE " + tblLogChg + " (" + fldID + " INTEGER NOT NULL, " + fldChangeID +
                 " INTEGER NOT NULL, " + fldUpdated + " TIMESTAMP, " + fldUpdatedBy + " VARCHAR(20), " + fldChangeInfo +
                 " TEXT, PRIMARY KEY (" + fldID + ", " + fldChangeID + "))");
  // Keeps change numbers unique over the whole table; the primary key alone would allow the same
  // number for two different ids.
  server.ExecSQL("CREATE UNIQUE INDEX " + idxChange + " ON " + tblLogChg + " (" + fldChangeID + ")");
  TDatabase& local = session.OpenDatabase("Local", folder.Sub("local"), true);
  local.CreateTable("Req", {{"ID_", ftInteger, 0, true}, {"Title_", ftString, 30}}, {{"", "ID_", ixPrimary}});
  local.ExecSQL("INSERT INTO Req (ID_, Title_) VALUES (7, 'Printer')");
  TTable req(&local);
  req.SetTableName("Req");
  req.Open();

  // SetServerKind changes global state that other tests depend on. Both values are kept here and
  // put back on the normal path and in the handler for a failure.
  const std::uint8_t kind = ServerKind;
  const auto typeNames = SQLTypeNames;
  SetServerKind(1);
  TVeskChangeHistory history(&server);
  history.SetLoginId("ANN");
  history.UniqueID.IndexName = idxChange;   // no hint reaches ORACLE
  try {
    history.WriteChanges(7, nullptr, false, "", "", "Log", req);
    EXPECT_FALSE(server.InTransaction());
    // Now the caller holds the transaction. The write must leave it open, and the rollback then
    // removes the second record.
    server.StartTransaction();
    history.WriteChanges(7, nullptr, false, "", "", "Log", req);
    EXPECT_TRUE(server.InTransaction());
    server.Rollback();
  } catch (...) {
    // The globals are put back before the exception goes on, so a failure here does not turn the
    // tests that follow into ORACLE ones.
    ServerKind = kind;
    SQLTypeNames = typeNames;
    throw;
  }
  ServerKind = kind;
  SQLTypeNames = typeNames;
  const std::string count = "SELECT COUNT(*) FROM " + tblLogChg;
  // The first write committed its own transaction and stayed; the second went with the caller's
  // rollback. Two would mean the writer had committed for its caller, none that it had not
  // committed for itself.
  EXPECT_EQ(server.QueryValue(count).AsInteger(), 1);
  EXPECT_EQ(server.QueryValue("SELECT " + fldChangeInfo + " FROM " + tblLogChg).AsString(),
            "[Log.Edits]\r\nID_.2=7\r\nTitle_.2=Printer\r\n");
}

}   // namespace
