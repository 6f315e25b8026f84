// Dataset state machine and fields, over a small in-memory dataset.
#include "engine/DataSet.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace {

// Rows kept in a vector; Post and Delete can be made to fail a number of times.
class TMemDataSet : public TDataSet {
 public:
  // One entry per record, with its values in the order of Defs. Tests fill it before Open and read
  // it afterwards to see what was really stored.
  std::vector<TValues> Rows;
  TFieldDefs Defs;
  // Each refused post takes one off, so 1 means the first InternalPost throws and a second one
  // goes through.
  int FailPosts = 0;
  int FailCode = DBIERR_KEYVIOL;
  // Counts refused posts too. It stays 0 when a post is stopped before it reaches InternalPost.
  int PostCalls = 0;
  // Index into Rows of the current record, or -1 when there is none. An insert leaves it alone
  // until the new row is stored.
  int Pos = -1;

  void First() override { MoveTo(0, true); }
  // On an empty dataset this passes -1, which is harmless because MoveTo tests for empty Rows
  // before it uses the position.
  void Last() override { MoveTo(int(Rows.size()) - 1, false); }
  // CheckBrowseMode has to come first: it may post a pending edit, and InternalPost writes to
  // Rows[Pos], so Pos must still point at the edited row.
  void Next() override {
    CheckBrowseMode();
    DoBeforeScroll();
    if (Pos + 1 < int(Rows.size())) {
      ++Pos;
      LoadRecord(Rows[size_t(Pos)]);
      SetBof(false);
      SetEof(false);
    } else {
      // Eof is set by the step that finds no further row, not by arriving on the last one. Pos and
      // the loaded record stay as they are.
      SetEof(true);
    }
    DoAfterScroll();
  }
  // Mirror of Next: the step back from row 0, or from no row at all, only sets Bof.
  void Prior() override {
    CheckBrowseMode();
    DoBeforeScroll();
    if (Pos > 0) {
      --Pos;
      LoadRecord(Rows[size_t(Pos)]);
      SetBof(false);
      SetEof(false);
    } else {
      SetBof(true);
    }
    DoAfterScroll();
  }
  int RecordCount() override { return int(Rows.size()); }
  // Counts from 1, so the first row gives 1 and having no current row gives 0.
  int RecNo() override { return Pos + 1; }

 protected:
  // Shared by First and Last. The flag first tells which end was asked for, and so which of Bof
  // and Eof is set; an empty dataset gets both.
  void MoveTo(int pos, bool first) {
    CheckBrowseMode();
    DoBeforeScroll();
    if (Rows.empty()) {
      Pos = -1;
      ClearRecord();
      SetBof(true);
      SetEof(true);
    } else {
      Pos = pos;
      LoadRecord(Rows[size_t(pos)]);
      // Only the end asked for is flagged, even when a single row is both first and last.
      SetBof(first);
      SetEof(!first);
    }
    DoAfterScroll();
  }
  // Supplies the field definitions only. No row is loaded here; that is left to the navigation
  // methods.
  void InternalOpen() override { SetFieldDefs(Defs); }
  void InternalClose() override { Pos = -1; }
  // The refusal is thrown before Rows or Pos is touched, so a failed post leaves the stored data
  // as it was and can be repeated.
  void InternalPost(bool inserting, const TValues&, TValues& newValues) override {
    ++PostCalls;
    if (FailPosts > 0) {
      --FailPosts;
      throw EDBEngineError(FailCode, "refused");
    }
    if (inserting) {
      // A new row goes to the end wherever the cursor stood, and Pos follows it there.
      Rows.push_back(newValues);
      Pos = int(Rows.size()) - 1;
    } else {
      Rows[size_t(Pos)] = newValues;
    }
  }
  // Needs a current row, as Pos is used for the erase unchecked. Afterwards the following row has
  // slid into the same position and is loaded as the current record.
  void InternalDelete(const TValues&) override {
    Rows.erase(Rows.begin() + Pos);
    // Deleting the last row steps back one: with 3 rows and Pos 2, the size becomes 2 and Pos 1.
    // Deleting the only row gives -1, and the record is cleared.
    if (Pos >= int(Rows.size())) Pos = int(Rows.size()) - 1;
    if (Pos >= 0)
      LoadRecord(Rows[size_t(Pos)]);
    else
      ClearRecord();
  }
};

// The fourth value marks a required field, here only Id. The third limits a string's length, so
// Name takes at most 8 characters.
TFieldDefs PeopleDefs() {
  return {{"Id", ftInteger, 0, true, 1},
          {"Name", ftString, 8, false, 2},
          {"Born", ftDate, 0, false, 3},
          {"Active", ftBoolean, 0, false, 4},
          {"Rate", ftFloat, 0, false, 5}};
}

// GoogleTest builds a new fixture for each test, so a test may change Data and Log freely.
struct TDataSetTest : ::testing::Test {
  TMemDataSet Data;
  // Leaves the dataset closed, so that a test can still add listeners or calculated fields, or
  // replace the rows, before Open.
  void SetUp() override {
    Data.Name = "People";
    Data.Defs = PeopleDefs();
    // Dates are day counts from 1899-12-30, so 40000.0 is 2009-07-06. A nullptr stands for a null
    // field.
    Data.Rows = {{1, "Ann", 40000.0, 1, 1.5}, {2, "Bob", nullptr, 0, nullptr}, {3, "Cy", nullptr, nullptr, 2.0}};
  }
  std::vector<std::string> Log;
  // The name is captured by value because the listener runs long after the argument is gone.
  void Track(TDataSetNotifyEvent& event, const std::string& name) {
    event.Add([this, name](TDataSet&) { Log.push_back(name); });
  }
};

TEST_F(TDataSetTest, OpenNavigatesAndCloseFreesDataFields) {
  Data.Open();
  EXPECT_EQ(Data.State(), dsBrowse);
  EXPECT_EQ(Data.FieldCount(), 5);
  EXPECT_TRUE(Data.Bof());
  // Field names are found without regard to case: "name" finds Name.
  EXPECT_EQ(Data.FieldByName("name").AsString(), "Ann");
  // MoveBy returns the steps really made, with their sign. From the first of three rows, 5 asked
  // gives 2.
  EXPECT_EQ(Data.MoveBy(5), 2);
  EXPECT_TRUE(Data.Eof());
  EXPECT_EQ(Data.FieldByName("Id").AsInteger(), 3);
  EXPECT_EQ(Data.MoveBy(-1), -1);
  EXPECT_EQ(Data.FieldByName("Id").AsInteger(), 2);
  try {
    Data.FieldByName("Missing");
    FAIL();
  } catch (const EDBEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), DBIERR_NOSUCHFIELD);
    EXPECT_NE(std::string(e.what()).find("Missing"), std::string::npos);
  }
  Data.Close();
  // Close drops the data fields, so a reference from FieldByName must not be used after it.
  EXPECT_EQ(Data.FieldCount(), 0);
  EXPECT_FALSE(Data.Active());
}

TEST_F(TDataSetTest, EventsRunInOrder) {
  // Pointers are used so that Track adds its listener to the dataset's own event and not to a
  // copy.
  for (auto [event, name] :
       std::vector<std::pair<TDataSetNotifyEvent*, std::string>>{{&Data.BeforeOpen, "BeforeOpen"},
                                                                 {&Data.AfterOpen, "AfterOpen"},
                                                                 {&Data.BeforeEdit, "BeforeEdit"},
                                                                 {&Data.AfterEdit, "AfterEdit"},
                                                                 {&Data.BeforePost, "BeforePost"},
                                                                 {&Data.AfterPost, "AfterPost"},
                                                                 {&Data.BeforeInsert, "BeforeInsert"},
                                                                 {&Data.OnNewRecord, "OnNewRecord"},
                                                                 {&Data.AfterInsert, "AfterInsert"},
                                                                 {&Data.BeforeCancel, "BeforeCancel"},
                                                                 {&Data.AfterCancel, "AfterCancel"},
                                                                 {&Data.BeforeDelete, "BeforeDelete"},
                                                                 {&Data.AfterDelete, "AfterDelete"},
                                                                 {&Data.BeforeClose, "BeforeClose"},
                                                                 {&Data.AfterClose, "AfterClose"},
                                                                 {&Data.BeforeScroll, "BeforeScroll"},
                                                                 {&Data.AfterScroll, "AfterScroll"}})
    Track(*event, name);
  // Logs the state as a number: 0 closed, 1 browse, 2 edit, 3 insert, as the list below shows.
  Data.OnStateChange.Add([this](TDataSet& d) { Log.push_back("State" + std::to_string(int(d.State()))); });
  // Two listeners on one event run in the order added.
  Data.AfterPost.Add([this](TDataSet&) { Log.push_back("AfterPost2"); });

  Data.Open();
  Data.Edit();
  Data.FieldByName("Name").SetAsString("Anna");
  Data.Post();
  Data.Insert();
  Data.Cancel();
  // The cancelled insert went back to the first row, so this removes Ann's record and Bob becomes
  // Rows[0].
  Data.Delete();
  Data.Close();
  // The whole log is compared, so an extra or repeated event fails the test as surely as a missing
  // one. The scroll events enclose the insert's state change, and a delete logs no state change at
  // all.
  std::vector<std::string> expected = {
      "BeforeOpen",   "State1",       "BeforeScroll", "AfterScroll", "AfterOpen",                    // open
      "BeforeEdit",   "State2",       "AfterEdit",                                                   // edit
      "BeforePost",   "State1",       "AfterPost",    "AfterPost2",                                  // post
      "BeforeInsert", "BeforeScroll", "State3",       "OnNewRecord", "AfterInsert", "AfterScroll",   // insert
      "BeforeCancel", "State1",       "AfterCancel",                                                 // cancel
      "BeforeDelete", "BeforeScroll", "AfterDelete",  "AfterScroll",                                 // delete
      "BeforeClose",  "State0",       "AfterClose"};
  EXPECT_EQ(Log, expected);
  EXPECT_EQ(Data.Rows.size(), 2u);
  EXPECT_EQ(Data.Rows[0][1], TValue("Bob"));
}

TEST_F(TDataSetTest, CancelRestoresTheRecord) {
  Data.Open();
  Data.Next();
  Data.Edit();
  Data.FieldByName("Name").SetAsString("Zed");
  // During an edit the value from before it can still be read beside the new one.
  EXPECT_EQ(Data.FieldByName("Name").OldValue(), TValue("Bob"));
  Data.Cancel();
  EXPECT_EQ(Data.FieldByName("Name").AsString(), "Bob");
  // Insert shows a blank record while the cursor stays on Bob, which is why the second Cancel can
  // bring Bob back.
  Data.Insert();
  EXPECT_TRUE(Data.FieldByName("Name").IsNull());
  Data.Cancel();
  EXPECT_EQ(Data.FieldByName("Name").AsString(), "Bob");
  EXPECT_EQ(Data.Rows.size(), 3u);
}

TEST_F(TDataSetTest, RequiredFieldIsCheckedAndNamed) {
  Data.Open();
  Data.Insert();
  // Id is left null on purpose; it is the required field that the error must name.
  Data.FieldByName("Name").SetAsString("New");
  try {
    Data.Post();
    FAIL();
  } catch (const EDBEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), DBIERR_REQDERR);
    EXPECT_NE(std::string(e.what()).find("Id"), std::string::npos);
  }
  EXPECT_EQ(Data.State(), dsInsert);
  EXPECT_EQ(Data.Rows.size(), 3u);
  // The required check comes before storage is asked, so InternalPost was never called.
  EXPECT_EQ(Data.PostCalls, 0);
}

// One answer of the post error handler and its outcome: whether Post throws, whether that is an
// EAbort, and how many rows there are afterwards.
struct TPostErrorCase {
  TDataAction Action;
  bool Throws;
  bool Aborts;
  int Rows;
};

TEST_F(TDataSetTest, PostErrorActions) {
  for (auto c : {TPostErrorCase{daRetry, false, false, 4}, TPostErrorCase{daAbort, true, true, 3},
                 TPostErrorCase{daFail, true, false, 3}}) {
    SCOPED_TRACE(int(c.Action));
    // Each case gets its own dataset, since a retry that succeeds adds a row and would upset the
    // next count.
    TMemDataSet data;
    data.Defs = PeopleDefs();
    data.Rows = {{1, "Ann", nullptr, nullptr, nullptr},
                 {2, "Bob", nullptr, nullptr, nullptr},
                 {3, "Cy", nullptr, nullptr, nullptr}};
    data.FailPosts = 1;
    int beforePosts = 0;
    data.BeforePost.Add([&](TDataSet&) { ++beforePosts; });
    std::vector<TValue> seenAtRetry;
    data.OnPostError.Add([&](TDataSet& d, const EDBEngineError& e, TDataAction& action) {
      EXPECT_EQ(e.ErrorCode(), DBIERR_KEYVIOL);
      d.FieldByName("Id").SetAsInteger(9);   // the handler mends the key
      action = c.Action;
    });
    data.Open();
    data.Insert();
    // Repeats Ann's key for the look of it. TMemDataSet does not compare keys; the refusal comes
    // from FailPosts.
    data.FieldByName("Id").SetAsInteger(1);
    data.FieldByName("Name").SetAsString("Dee");
    // The two are kept apart because daAbort ends the post with EAbort, while daFail lets the
    // engine's own error through.
    bool threw = false, aborted = false;
    try {
      data.Post();
    } catch (const EAbort&) {
      threw = aborted = true;
    } catch (const EDBEngineError& e) {
      threw = true;
      EXPECT_EQ(e.ErrorCode(), DBIERR_KEYVIOL);
    }
    EXPECT_EQ(threw, c.Throws);
    EXPECT_EQ(aborted, c.Aborts);
    EXPECT_EQ(int(data.Rows.size()), c.Rows);
    if (c.Throws) {
      // Still inserting, with the values as they were.
      EXPECT_EQ(data.State(), dsInsert);
      EXPECT_EQ(data.FieldByName("Name").AsString(), "Dee");
      EXPECT_EQ(beforePosts, 1);
    } else {
      EXPECT_EQ(data.State(), dsBrowse);
      EXPECT_EQ(beforePosts, 2);   // the retry starts again from BeforePost
      // The key is 9, not 1: the retry stores what the handler wrote into the record.
      EXPECT_EQ(data.Rows.back()[0], TValue(9));
      EXPECT_EQ(data.Rows.back()[1], TValue("Dee"));
    }
  }
}

// Stored is compared only when Ok is true; refused inputs leave it empty.
struct TConvertCase {
  TFieldType Type;
  int Size;
  TValue Input;
  bool Ok;
  TValue Stored;
};

TEST(FieldConvert, ValuesFitTheFieldType) {
  // Empty text becomes null for an integer. 40000 is over the Smallint limit of 32767, and 1e999
  // is too large for a double. A date drops the part of the day, so 2.75 is stored as 2.0, while a
  // time is a fraction of a day, so 06:00 is 0.25.
  const std::vector<TConvertCase> cases = {
      {ftInteger, 0, "12", true, 12},
      {ftInteger, 0, " -7 ", true, -7},
      {ftInteger, 0, "abc", false, {}},
      {ftInteger, 0, "1.5", false, {}},
      {ftInteger, 0, 2.0, true, 2},
      {ftInteger, 0, "", true, {}},
      {ftSmallint, 0, 40000, false, {}},
      {ftWord, 0, -1, false, {}},
      {ftString, 3, "abc", true, "abc"},
      {ftString, 3, "abcd", false, {}},
      {ftString, 3, "äöü", true, "äöü"},   // characters, not bytes
      {ftString, 10, 42, true, "42"},
      {ftBoolean, 0, "True", true, 1},
      {ftBoolean, 0, "no", true, 0},
      {ftBoolean, 0, "maybe", false, {}},
      {ftBoolean, 0, 5, true, 1},
      {ftFloat, 0, "2.5", true, 2.5},
      {ftFloat, 0, "2,5", false, {}},
      {ftFloat, 0, 3, true, 3.0},
      {ftFloat, 0, "inf", false, {}},
      {ftFloat, 0, "-Infinity", false, {}},
      {ftFloat, 0, "NaN", false, {}},
      {ftCurrency, 0, "1e999", false, {}},
      {ftFloat, 0, "12345678901234567890", true, 12345678901234567890.0},
      {ftDate, 0, "1899-12-31", true, 1.0},
      {ftDate, 0, 2.75, true, 2.0},
      {ftDate, 0, "2023-02-30", false, {}},
      {ftDateTime, 0, "1899-12-30 12:00", true, 0.5},
      {ftTime, 0, "06:00:00", true, 0.25},
      {ftDateTime, 0, "yesterday", false, {}},
      // A bare number is no date: typed text is read by the data layer.
      {ftDate, 0, "45000", false, {}},
      {ftDateTime, 0, "5000000", false, {}},
      {ftDateTime, 0, "45000.5", false, {}},
      {ftBlob, 0, "raw", true, TBytes{"raw"}},
      {ftBlob, 0, 1, false, {}},
  };
  for (const auto& c : cases) {
    TFieldDef def{"F", c.Type, c.Size, false, 1};
    // Only text inputs are read with AsString for the trace; other inputs appear just as "value".
    SCOPED_TRACE(std::string(FieldTypeName(c.Type)) + " <- " + (c.Input.IsText() ? c.Input.AsString() : "value"));
    if (c.Ok) {
      EXPECT_EQ(TField::ConvertValue(def, c.Input), c.Stored);
    } else {
      try {
        TField::ConvertValue(def, c.Input);
        // ADD_FAILURE lets the loop go on to the remaining cases, where FAIL would leave the test.
        ADD_FAILURE() << "accepted";
      } catch (const EDBEngineError& e) {
        EXPECT_EQ(e.ErrorCode(), DBIERR_FORMATERR);
        EXPECT_NE(std::string(e.what()).find("'F'"), std::string::npos);
      }
    }
  }
}

TEST_F(TDataSetTest, WrongValueLeavesTheBufferAlone) {
  Data.Open();
  Data.Edit();
  EXPECT_THROW(Data.FieldByName("Id").SetAsString("abc"), EDBEngineError);
  EXPECT_THROW(Data.FieldByName("Name").SetAsString("much too long"), EDBEngineError);
  EXPECT_EQ(Data.FieldByName("Id").AsInteger(), 1);
  EXPECT_EQ(Data.FieldByName("Name").AsString(), "Ann");
  // The refused values are thrown out before the record is marked as changed, so CheckBrowseMode
  // would still cancel this edit instead of posting it.
  EXPECT_FALSE(Data.Modified());
  Data.FieldByName("Id").SetAsString("12");
  EXPECT_EQ(Data.FieldByName("Id").Value(), TValue(12));
}

TEST_F(TDataSetTest, WritingNeedsEditState) {
  Data.Open();
  try {
    Data.FieldByName("Name").SetAsString("X");
    FAIL();
  } catch (const EDBEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), DBIERR_NOTINEDIT);
  }
  EXPECT_EQ(Data.FieldByName("Name").AsString(), "Ann");
}

TEST_F(TDataSetTest, FieldPositionOutOfRangeIsAnEngineError) {
  Data.Name = "People";
  Data.Open();
  // One below the first position, one past the last (5 with these fields), and one far outside.
  for (int position : {-1, Data.FieldCount(), 1000}) {
    SCOPED_TRACE(position);
    try {
      Data.Fields(position);
      FAIL();
    } catch (const EDBEngineError& e) {
      EXPECT_EQ(e.ErrorCode(), DBIERR_NOSUCHFIELD);
      EXPECT_NE(std::string(e.what()).find("People"), std::string::npos) << e.what();
    }
  }
}

TEST_F(TDataSetTest, TypedReadsAndText) {
  Data.Open();
  EXPECT_EQ(Data.FieldByName("Born").AsString(), "2009-07-06");
  EXPECT_EQ(Data.FieldByName("Active").AsString(), "True");
  EXPECT_TRUE(Data.FieldByName("Active").AsBoolean());
  EXPECT_EQ(Data.FieldByName("Rate").AsString(), "1.5");
  // Reading a float as an integer rounds: 1.5 gives 2, where cutting off would give 1.
  EXPECT_EQ(Data.FieldByName("Rate").AsInteger(), 2);
  auto& name = Data.FieldByName("Name");
  // The hook gets display true from DisplayText and false from Text. It may call AsString because
  // that does not run the hook; otherwise it would call itself without end.
  name.OnGetText = [](TField& f, std::string& text, bool display) {
    text = (display ? "<" : "[") + f.AsString() + (display ? ">" : "]");
  };
  EXPECT_EQ(name.DisplayText(), "<Ann>");
  EXPECT_EQ(name.Text(), "[Ann]");
  // Until set, the width of a string field is its size, and that of a date is the 10 characters of
  // its text.
  EXPECT_EQ(name.DisplayWidth(), 8);
  EXPECT_EQ(Data.FieldByName("Born").DisplayWidth(), 10);
  name.SetDisplayWidth(3);
  EXPECT_EQ(name.DisplayWidth(), 3);
  Data.Next();
  // Bob's Born is null, which reads as empty text and as 0.0, without raising.
  EXPECT_EQ(Data.FieldByName("Born").AsString(), "");
  EXPECT_EQ(Data.FieldByName("Born").AsDateTime(), 0.0);
  // A number reads as people write it: plain digits where they stay short.
  Data.Edit();
  // Doubles near 1.2e17 lie 16 apart, so 123456789012345678 is held as 123456789012345680 and is
  // shown that way. Very large and very small numbers switch to exponent form.
  const std::pair<double, const char*> numbers[] = {
      {100000, "100000"}, {0, "0"}, {0.00001, "0.00001"}, {-2.5, "-2.5"}, {123456789012345678.0, "123456789012345680"},
      {1e300, "1e+300"},  {1e-12, "1e-12"}};
  for (const auto& [number, text] : numbers) {
    Data.FieldByName("Rate").SetAsFloat(number);
    EXPECT_EQ(Data.FieldByName("Rate").AsString(), text);
  }
  Data.Cancel();
}

// A date field that holds no moment of the calendar (written by an older
// program, a peer or a damaged file) reads without raising: shown as invalid,
// edited from an empty text, its number kept for whoever compares it.
TEST_F(TDataSetTest, AStoredValueThatIsNoDateReadsAsInvalidWithoutRaising) {
  // Five million days lies beyond the year 9999 and minus three million before the year 1. The
  // last row is the counterpart: a moment near the upper end that must still count as valid.
  Data.Rows = {{1, "Far", 5000000.0, 1, 1.0},     {2, "Back", -3000000.0, 1, 1.0},
               {3, "Text", "garbage", 1, 1.0},    {4, "Inf", std::numeric_limits<double>::infinity(), 1, 1.0},
               {5, "Last", EncodeDateTime(9999, 12, 31, 23, 59), 1, 1.0}};
  Data.Open();
  // The reference stays good while the cursor moves; it reads whichever record is current.
  TField& born = Data.FieldByName("Born");
  // Covers the four bad rows. The final Next of the loop lands on the fifth, which the checks
  // after the loop rely on.
  for (int row = 0; row < 4; ++row, Data.Next()) {
    SCOPED_TRACE(Data.FieldByName("Name").AsString());
    EXPECT_TRUE(born.HoldsInvalidDate());
    EXPECT_EQ(born.AsString(), InvalidDateText);
    EXPECT_EQ(born.DisplayText(), InvalidDateText);
    EXPECT_EQ(born.Text(), "");
    EXPECT_NO_THROW(born.AsDateTime());
    // Even for text such as "garbage", AsDateTime returns a number that IsValidDateTime rejects,
    // so a caller can test the result instead of catching an error.
    EXPECT_FALSE(IsValidDateTime(born.AsDateTime()));
  }
  EXPECT_FALSE(born.HoldsInvalidDate());
  // A date field shows the day only, so the 23:59 does not appear.
  EXPECT_EQ(born.AsString(), "9999-12-31");
  EXPECT_FALSE(Data.FieldByName("Name").HoldsInvalidDate());
  // Put right by a moment.
  Data.First();
  Data.Edit();
  born.SetAsDateTime(EncodeDateTime(2027, 3, 1));
  EXPECT_FALSE(born.HoldsInvalidDate());
  EXPECT_EQ(born.Text(), "2027-03-01");
}

TEST_F(TDataSetTest, SetTextGoesThroughTheHook) {
  Data.Open();
  Data.Edit();
  auto& name = Data.FieldByName("Name");
  auto& rate = Data.FieldByName("Rate");
  // Without a hook, SetText converts the text itself: empty text makes the field null, and text
  // that is no number raises.
  rate.SetText("2.5");
  EXPECT_EQ(rate.AsFloat(), 2.5);
  rate.SetText("");
  EXPECT_TRUE(rate.IsNull());
  EXPECT_THROW(rate.SetText("many"), EDBEngineError);
  std::vector<std::string> seen;
  // The hook takes the place of the conversion and sees the text as typed, including an empty one.
  // It writes through SetAsString, which does not come back to the hook.
  name.OnSetText = [&seen](TField& f, const std::string& text) {
    seen.push_back(text);
    f.SetAsString(text.empty() ? "nobody" : "#" + text);
  };
  name.SetText("Bo");
  name.SetText("");
  EXPECT_EQ(seen, (std::vector<std::string>{"Bo", ""}));
  EXPECT_EQ(name.AsString(), "nobody");
  Data.Cancel();
}

TEST_F(TDataSetTest, SetIndexMovesTheField) {
  Data.Open();
  auto& rate = Data.FieldByName("Rate");
  rate.SetIndex(0);
  // The same field object has moved, so references taken earlier remain good; Id shifts from 0 to
  // 1.
  EXPECT_EQ(&Data.Fields(0), &rate);
  EXPECT_EQ(Data.Fields(1).FieldName(), "Id");
  EXPECT_EQ(rate.Index(), 0);
  // CurrentValues lists the values in field order, so Rate's 1.5 now comes first.
  EXPECT_EQ(Data.CurrentValues().front(), TValue(1.5));
  EXPECT_EQ(rate.Value(), TValue(1.5));   // the buffer does not move
}

TEST_F(TDataSetTest, CalculatedFields) {
  // Added before Open, so the first record is already calculated when it is shown.
  auto& label = Data.AddCalcField({"Label", ftString, 20, false, 0});
  int calls = 0;
  Data.OnCalcFields.Add([&](TDataSet& d) {
    ++calls;
    // The dataset is in this state only while the handler runs, and that is what allows the write
    // to Label.
    EXPECT_EQ(d.State(), dsCalcFields);
    d.FieldByName("Label").SetAsString(d.FieldByName("Name").AsString() + "#" + d.FieldByName("Id").AsString());
  });
  Data.Open();
  EXPECT_EQ(&Data.FieldByName("Label"), &label);
  EXPECT_TRUE(label.Calculated());
  EXPECT_EQ(label.AsString(), "Ann#1");
  Data.Next();
  EXPECT_EQ(label.AsString(), "Bob#2");
  Data.Edit();
  // After calculating, the earlier state is back, so the edit goes on.
  EXPECT_EQ(Data.State(), dsEdit);
  Data.FieldByName("Name").SetAsString("Bo");
  // A change to Name recalculates at once, before any post.
  EXPECT_EQ(label.AsString(), "Bo#2");
  EXPECT_THROW(label.SetAsString("x"), EDBEngineError);   // only while calculating
  Data.Post();
  EXPECT_EQ(Data.Rows[1].size(), 5u);   // not stored
  // A loose lower bound, so that the test does not fix how often the dataset recalculates.
  EXPECT_GT(calls, 3);
  Data.Close();
  ASSERT_NE(Data.FindField("Label"), nullptr);   // survives a close
  Data.Open();
  EXPECT_EQ(Data.FieldByName("Label").AsString(), "Ann#1");
}

TEST_F(TDataSetTest, ControlNotificationsWaitWhileDisabled) {
  int dataChanges = 0, stateChanges = 0, fieldChanges = 0;
  Data.OnDataChange.Add([&](TDataSet&) { ++dataChanges; });
  Data.OnStateChange.Add([&](TDataSet&) { ++stateChanges; });
  Data.OnFieldChange.Add([&](TDataSet&, TField* f) {
    ++fieldChanges;
    EXPECT_EQ(f->FieldName(), "Name");
  });
  Data.Open();
  Data.Edit();
  Data.FieldByName("Name").SetAsString("A1");
  EXPECT_EQ(fieldChanges, 1);
  Data.Post();
  // Counts taken before disabling, as the open, edit and post above have already raised some
  // notifications.
  int data0 = dataChanges, state0 = stateChanges;
  Data.DisableControls();
  // Calls nest: two disables need two enables, and the first EnableControls below must still send
  // nothing.
  Data.DisableControls();
  Data.Next();
  Data.Edit();
  Data.FieldByName("Name").SetAsString("B1");
  Data.Post();
  Data.EnableControls();
  EXPECT_EQ(dataChanges, data0);
  EXPECT_EQ(stateChanges, state0);
  EXPECT_EQ(fieldChanges, 1);
  Data.EnableControls();
  // The move, the edit, the new value and the post arrive together as one notification of each
  // kind.
  EXPECT_EQ(dataChanges, data0 + 1);
  EXPECT_EQ(stateChanges, state0 + 1);
  EXPECT_FALSE(Data.ControlsDisabled());
}

TEST_F(TDataSetTest, CheckBrowseModePostsOrCancels) {
  Data.Open();
  Data.Edit();
  // Nothing was changed, so there is nothing worth posting. The edit after it does change Name,
  // and Next then posts it.
  Data.CheckBrowseMode();
  EXPECT_EQ(Data.PostCalls, 0);   // unmodified: cancelled
  Data.Edit();
  Data.FieldByName("Name").SetAsString("Al");
  Data.Next();   // moving posts first
  EXPECT_EQ(Data.PostCalls, 1);
  EXPECT_EQ(Data.Rows[0][1], TValue("Al"));
}

// A writer that holds a pending value (a data-aware control) writes it when
// the record is updated: first thing in Post, and before CheckBrowseMode
// chooses, so a value written only then is posted, not cancelled.
TEST_F(TDataSetTest, UpdateRecordRunsBeforePostAndBrowseCheck) {
  Data.Open();
  std::string pending;
  Data.OnUpdateRecord.Add([&](TDataSet& d) {
    Log.push_back("Update");
    if (!pending.empty()) d.FieldByName("Name").SetAsString(pending);
    // Cleared once written, so that a later update does not write the same text into another
    // record.
    pending.clear();
  });
  Track(Data.BeforePost, "BeforePost");
  Data.UpdateRecord();   // browsing: nothing to write
  EXPECT_TRUE(Log.empty());

  Data.Edit();
  pending = "Anna";
  Data.Post();
  EXPECT_EQ(Log, (std::vector<std::string>{"Update", "BeforePost"}));
  EXPECT_EQ(Data.Rows[0][1], TValue("Anna"));

  Data.Edit();   // not modified yet: only the writer makes it so
  pending = "Ana";
  // Next reaches the writer through CheckBrowseMode. Storing "Ana" shows that the record was seen
  // as modified before the choice between posting and cancelling.
  Data.Next();
  EXPECT_EQ(Data.Rows[0][1], TValue("Ana"));

  // A value that cannot be written ends the post with the record still in edit.
  Data.Edit();
  // Twelve characters, over Name's limit of 8, so the write raises inside Post.
  pending = "far too long";
  EXPECT_THROW(Data.Post(), EDBEngineError);
  EXPECT_EQ(Data.State(), dsEdit);
  Data.Cancel();
}

TEST_F(TDataSetTest, EditOfEmptyDataSetInserts) {
  Data.Rows.clear();
  Data.Open();
  EXPECT_TRUE(Data.IsEmpty());
  Data.Edit();
  EXPECT_EQ(Data.State(), dsInsert);
  // After the cancel there is no current row and Pos is -1. Delete has to be refused before
  // InternalDelete, which would otherwise erase at a position before the first row.
  EXPECT_THROW(
      {
        Data.Cancel();
        Data.Delete();
      },
      EDBEngineError);
}

}   // namespace
