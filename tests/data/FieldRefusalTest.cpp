// A text typed into a field that does not take it is refused in the person's
// words: the field by its label, the text as typed, and what to type; the
// field keeps what it held.
#include "data/VeskUtil.h"

#include "InstalledDatabase.h"

#include "engine/Table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// DecodeDateTime fills every part by reference, so all seven variables are needed although only
// the year is used.
int CurrentYearOf(TDateTime moment) {
  int year, month, day, hour, minute, second, msec;
  DecodeDateTime(moment, year, month, day, hour, minute, second, msec);
  return year;
}

// Gives each test an open table with one record being inserted, whose fields take the typed texts.
// Members are destroyed in reverse order, so Kinds goes before the session and the database it
// works on.
class FieldRefusalTest : public ::testing::Test {
 protected:
  TInstalledDatabase Installed;
  TSession Session{"Refusals"};
  TDatabase* Db = nullptr;
  TTable Kinds{nullptr};

  // The table has to exist before it is opened, and the labels are put on the fields of the opened
  // table. The record is never posted: the tests look only at the field values in it.
  void SetUp() override {
    Db = &Installed.Open(Session);
    Db->CreateTable("Kinds",
                    {{"ID_", ftInteger, 0, true},
                     {"Est_Effort_", ftFloat},
                     {"Count_", ftInteger},
                     {"Small_", ftSmallint},
                     {"Nxt_Action_", ftDate},
                     {"Start_", ftTime},
                     {"Date1_", ftDateTime},
                     {"Title_", ftString, 10}},
                    {{"", "ID_", ixPrimary | ixUnique}});
    Kinds.SetDatabase(Db);
    Kinds.SetTableName("Kinds");
    Kinds.Open();
    // Several labels differ from the column name in more than the underscore, such as Visits for
    // Count_ and Rank for Small_, so a message built from the column name would not match.
    const std::pair<const char*, const char*> labels[] = {
        {"Est_Effort_", "Est Effort"}, {"Count_", "Visits"}, {"Small_", "Rank"}, {"Nxt_Action_", "Nxt Action"},
        {"Start_", "Starts At"},       {"Date1_", "Date1"},  {"Title_", "Title"}};
    for (const auto& [name, label] : labels) Kinds.FieldByName(name).SetDisplayLabel(label);
    Kinds.Insert();
    Kinds.FieldByName("ID_").SetAsInteger(1);
  }
};

TEST_F(FieldRefusalTest, EveryKindOfFieldRefusesInItsLabelAndSaysWhatToType) {
  struct TCase {
    const char* Field;
    std::string Typed;
    std::string Said;
  };
  // A text of the right shape with an impossible value gets another answer than one of the wrong
  // shape: "2027-02-31" is no such date, while "soon" is told what to type. Likewise "2.5" is no
  // whole number, but "3000000000" is one out of range. For the number stored changed: near 1.2e15
  // a double moves in steps of 0.25, so .7 becomes .75, which shows as .8 at 17 digits.
  const std::vector<TCase> cases = {
      {"Est_Effort_", "abc", "Est Effort does not take \"abc\": type a number."},
      {"Est_Effort_", "1.5.2", "Est Effort does not take \"1.5.2\": type a number."},
      {"Count_", "abc", "Visits does not take \"abc\": type a whole number."},
      {"Count_", "2.5", "Visits does not take \"2.5\": type a whole number."},
      {"Count_", "3000000000",
       "Visits does not take \"3000000000\": type a whole number from -2147483648 to 2147483647."},
      {"Small_", "40000", "Rank does not take \"40000\": type a whole number from -32768 to 32767."},
      {"Nxt_Action_", "2027-02-31", "Nxt Action does not take \"2027-02-31\": there is no such date."},
      {"Nxt_Action_", "2027-13-01", "Nxt Action does not take \"2027-13-01\": there is no such date."},
      {"Nxt_Action_", "soon", "Nxt Action does not take \"soon\": type a date, such as 2027-12-31."},
      {"Start_", "25:10", "Starts At does not take \"25:10\": there is no such time."},
      {"Start_", "noon", "Starts At does not take \"noon\": type a time, such as 13:30."},
      {"Date1_", "2027-02-29 10:00", "Date1 does not take \"2027-02-29 10:00\": there is no such date."},
      {"Date1_", "2027-02-28 10:75", "Date1 does not take \"2027-02-28 10:75\": there is no such time."},
      {"Date1_", "tomorrow",
       "Date1 does not take \"tomorrow\": type a date, or a date and a time, such as 2027-12-31 13:30."},
      {"Title_", "eleven chars", "Title does not take \"eleven chars\": it holds 10 characters."},
      // A bare number is no date, whatever day it would count to.
      {"Nxt_Action_", "5000000", "Nxt Action does not take \"5000000\": type a date, such as 2027-12-31."},
      {"Nxt_Action_", "45000", "Nxt Action does not take \"45000\": type a date, such as 2027-12-31."},
      {"Date1_", "45000.5",
       "Date1 does not take \"45000.5\": type a date, or a date and a time, such as 2027-12-31 13:30."},
      // A date field takes a date without a time of day; a date without its
      // year is this year's, and one that does not exist is said so.
      {"Nxt_Action_", "2027-12-31 13:30",
       "Nxt Action does not take \"2027-12-31 13:30\": type a date, such as 2027-12-31."},
      {"Nxt_Action_", "2/31", "Nxt Action does not take \"2/31\": there is no such date."},
      {"Date1_", "13/1", "Date1 does not take \"13/1\": there is no such date."},
      // A number is one the field keeps exactly as typed; a word is no number.
      {"Est_Effort_", "inf", "Est Effort does not take \"inf\": type a number."},
      {"Est_Effort_", "-nan", "Est Effort does not take \"-nan\": type a number."},
      {"Est_Effort_", "12345678901234567",
       "Est Effort does not take \"12345678901234567\": it keeps numbers exactly only up to 9007199254740991."},
      {"Est_Effort_", "-1234567890123456.7",
       "Est Effort does not take \"-1234567890123456.7\": it would be stored changed, as -1234567890123456.8."},
      // The text shows on one line, cut after 60 characters.
      {"Est_Effort_", "a\tb\nc", "Est Effort does not take \"a b c\": type a number."},
      {"Est_Effort_", std::string(70, 'x'),
       "Est Effort does not take \"" + std::string(60, 'x') + "...\": type a number."},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Field) + " <- " + c.Typed);
    TField& field = Kinds.FieldByName(c.Field);
    // Several cases share a field. Starting each from null lets the check after the refusal show
    // that nothing was written.
    field.Clear();
    try {
      WriteFieldText(field, c.Typed);
      // ADD_FAILURE notes the failure and goes on, so one text wrongly taken does not keep the
      // remaining cases from running.
      ADD_FAILURE() << "taken";
    } catch (const EFieldValueError& error) {
      EXPECT_EQ(std::string(error.what()), c.Said);
      // The error carries the column name as well as the label, so a handler can find the field
      // without reading the message.
      EXPECT_EQ(error.FieldName(), c.Field);
      EXPECT_EQ(error.Label(), field.DisplayLabel());
      EXPECT_EQ(error.DataSet(), &Kinds);
      // Typed keeps the text as it was entered, tabs, line breaks and all 70 characters of the
      // long case; only the message flattens and cuts it.
      EXPECT_EQ(error.Typed(), c.Typed);
    }
    EXPECT_TRUE(field.IsNull()) << "the field changed";
    // FieldRefusalText gives the same sentence without raising, so the two ways of asking must
    // agree for every case.
    EXPECT_EQ(FieldRefusalText(field, c.Typed), c.Said);
  }
}

TEST_F(FieldRefusalTest, TakenTextsAreWrittenAndAnEmptyTextClearsTheField) {
  WriteFieldText(Kinds.FieldByName("Est_Effort_"), "2.5");
  WriteFieldText(Kinds.FieldByName("Count_"), "12");
  // 2028 is a leap year, so February 29 is taken here, while the same day of 2027 is refused in
  // the test above.
  WriteFieldText(Kinds.FieldByName("Nxt_Action_"), "2028-02-29");
  WriteFieldText(Kinds.FieldByName("Date1_"), "2027-12-31 13:30");
  EXPECT_EQ(Kinds.FieldByName("Est_Effort_").AsFloat(), 2.5);
  EXPECT_EQ(Kinds.FieldByName("Count_").AsInteger(), 12);
  EXPECT_EQ(Kinds.FieldByName("Nxt_Action_").AsString(), "2028-02-29");
  // The seconds that were not typed are stored as zero and show when the value is read back.
  EXPECT_EQ(Kinds.FieldByName("Date1_").AsString(), "2027-12-31 13:30:00");
  WriteFieldText(Kinds.FieldByName("Count_"), "");
  // The field held 12 from above; an empty text makes it null, not 0 and not a refusal.
  EXPECT_TRUE(Kinds.FieldByName("Count_").IsNull());
  // The forms the program shows: this year's date without a year, and a time.
  WriteFieldText(Kinds.FieldByName("Nxt_Action_"), "12/31");
  // Compares the whole moment, not its text, so the field must hold midnight of that day in the
  // current year.
  EXPECT_EQ(Kinds.FieldByName("Nxt_Action_").AsDateTime(), EncodeDateTime(CurrentYearOf(NowDateTime()), 12, 31));
  WriteFieldText(Kinds.FieldByName("Start_"), "1:30 PM");
  // The afternoon form is read into the 24-hour clock: 1:30 PM comes back as 13:30:00.
  EXPECT_EQ(Kinds.FieldByName("Start_").AsString(), "13:30:00");
}

}   // namespace
