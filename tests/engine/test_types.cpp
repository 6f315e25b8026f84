// Values, comparisons, date-times and engine errors.
#include "engine/Types.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// Expected is 64 bits wide, the same as the integers a value can carry, so the comparison itself
// cannot cut a result short.
struct TIntegerCase {
  TValue Value;
  int64_t Expected;
};

TEST(ValueConversion, IntegersFromEveryKind) {
  // A null value converts to 0 without an error. A fraction is rounded, not cut off: -1.6 gives
  // -2, and ties go to the even neighbour, so 2.5 gives 2 but 3.5 gives 4. Text may carry outer
  // blanks, a sign or a zero fraction.
  const TIntegerCase cases[] = {
      {TValue(), 0},      {TValue(42), 42},     {TValue(int64_t(-7)), -7},
      {TValue(true), 1},  {TValue(2.5), 2},     {TValue(3.5), 4},   // round half even
      {TValue(-1.6), -2}, {TValue("123"), 123}, {TValue(" 17 "), 17},
      {TValue("+5"), 5},  {TValue("-12"), -12}, {TValue("4.0"), 4},
  };
  for (const auto& c : cases) EXPECT_EQ(c.Value.AsInteger(), c.Expected) << c.Value.AsString();
}

TEST(ValueConversion, TextThatIsNotANumberRaisesNamingTheText) {
  // Empty and blank text raise here, unlike a null value, which reads as 0. "1,5" raises because a
  // comma is no decimal separator.
  for (const char* text : {"abc", "", "12x", "1,5", " "}) {
    try {
      (void)TValue(text).AsInteger();
      FAIL() << "no error for '" << text << "'";
    } catch (const EConvertError& e) {
      // The quotes are part of the search, so the empty text is checked too: the message must then
      // contain ''.
      EXPECT_NE(std::string(e.what()).find("'" + std::string(text) + "'"), std::string::npos) << e.what();
    }
    EXPECT_THROW((void)TValue(text).AsFloat(), EConvertError) << text;
  }
  EXPECT_THROW((void)TValue("maybe").AsBoolean(), EConvertError);
  EXPECT_THROW((void)TValue(TBytes{"x"}).AsInteger(), EConvertError);
  EXPECT_THROW((void)TValue(5).AsBytes(), EConvertError);
}

TEST(ValueConversion, FloatsBooleansAndText) {
  EXPECT_DOUBLE_EQ(TValue("2.25").AsFloat(), 2.25);
  EXPECT_DOUBLE_EQ(TValue("1e3").AsFloat(), 1000);
  EXPECT_DOUBLE_EQ(TValue(3).AsFloat(), 3);
  EXPECT_TRUE(TValue("True").AsBoolean());
  EXPECT_TRUE(TValue("y").AsBoolean());
  EXPECT_FALSE(TValue("FALSE").AsBoolean());
  EXPECT_FALSE(TValue("0").AsBoolean());
  // The test is for non-zero before any rounding: rounded to an integer first, 0.5 would become 0
  // and read as false.
  EXPECT_TRUE(TValue(0.5).AsBoolean());
  EXPECT_FALSE(TValue().AsBoolean());
  EXPECT_EQ(TValue().AsString(), "");
  EXPECT_EQ(TValue(-12).AsString(), "-12");
  EXPECT_EQ(TValue(1.5).AsString(), "1.5");
  EXPECT_EQ(TValue(3.0).AsString(), "3");
  EXPECT_EQ(TValue(TBytes{"ab"}).AsString(), "ab");
  // Float text reads back to the identical value.
  for (double v : {0.1, 45123.123456789, 1.0 / 3.0, 1e-7, 2.5e20, -0.000123})
    EXPECT_EQ(TValue(TValue(v).AsString()).AsFloat(), v) << TValue(v).AsString();
}

// Expected must be exactly -1, 0 or 1, because the test compares for equality and not just by
// sign.
struct TCompareCase {
  TValue A, B;
  bool CaseInsensitive;
  int Expected;
};

TEST(CompareValues, IndexOrder) {
  // Kinds rank null, numbers, text, bytes, and only within a kind do contents decide. As a double,
  // 9007199254740993 would round to 9007199254740992 and wrongly compare equal, so integer and
  // float must be compared without that conversion.
  const TCompareCase cases[] = {
      {TValue(), TValue(), false, 0},
      {TValue(), TValue(0), false, -1},
      {TValue(-5), TValue(), false, 1},
      {TValue(2), TValue(2.0), false, 0},
      {TValue(2), TValue(2.5), false, -1},
      {TValue(3.5), TValue(3), false, 1},
      {TValue(int64_t(9007199254740993)), TValue(9007199254740992.0), false, 1},   // beyond double precision
      {TValue(1000000), TValue("1"), false, -1},                                   // numbers before text
      {TValue("b"), TValue("a"), false, 1},
      {TValue("B"), TValue("a"), false, -1},   // bytewise: upper case first
      {TValue("B"), TValue("a"), true, 1},
      {TValue("abc"), TValue("ABC"), true, 0},
      {TValue("ab"), TValue("abc"), true, -1},
      {TValue("\xc3\xa9"), TValue("\xc3\x89"), true, 1},   // only a to z fold
      {TValue("zz"), TValue(TBytes{"a"}), false, -1},      // bytes last
      {TValue(TBytes{"b"}), TValue(TBytes{"a"}), false, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CompareValues(c.A, c.B, c.CaseInsensitive), c.Expected) << c.A.AsString() << " vs " << c.B.AsString();
    // Swapping the operands must negate the result; an order that is not symmetric could not be
    // used for sorting.
    EXPECT_EQ(CompareValues(c.B, c.A, c.CaseInsensitive), -c.Expected) << c.B.AsString() << " vs " << c.A.AsString();
  }
}

TEST(DateTime, KnownSerials) {
  EXPECT_EQ(EncodeDateTime(1899, 12, 30), 0.0);
  EXPECT_EQ(EncodeDateTime(1900, 1, 1), 2.0);
  EXPECT_EQ(EncodeDateTime(2000, 1, 1), 36526.0);
  EXPECT_EQ(EncodeDateTime(2000, 1, 1, 12), 36526.5);
  // Before day zero the time still counts away from zero: day -1 at 06:00 is -1 - 0.25 = -1.25,
  // not -0.75.
  EXPECT_EQ(EncodeDateTime(1899, 12, 29, 6), -1.25);
  EXPECT_EQ(DateOf(36526.75), 36526.0);
  // Parts out of range raise and do not roll over into the next month, year or day.
  EXPECT_THROW(EncodeDateTime(2023, 2, 29), EConvertError);
  EXPECT_THROW(EncodeDateTime(2024, 13, 1), EConvertError);
  EXPECT_THROW(EncodeDateTime(2024, 1, 1, 24), EConvertError);
}

// The moments of the calendar are those of the years 1 to 9999; anything
// else is no date and never decoded.
TEST(DateTime, OnlyTheCalendarsMomentsAreValid) {
  for (TDateTime valid : {0.0, 45000.5, EncodeDateTime(1, 1, 1), EncodeDateTime(1, 1, 1, 23, 59, 59, 999),
                          EncodeDateTime(9999, 12, 31, 23, 59, 59, 999)})
    EXPECT_TRUE(IsValidDateTime(valid)) << valid;
  // NaN needs its own case because each ordered comparison with it is false, so a check that only
  // looks for "too small" or "too large" would let it through.
  for (TDateTime invalid : {5000000.0, 3000000.0, -3000000.0, EncodeDateTime(9999, 12, 31) + 1.0,
                            EncodeDateTime(1, 1, 1) - 1.0, std::numeric_limits<double>::quiet_NaN(),
                            std::numeric_limits<double>::infinity()}) {
    EXPECT_FALSE(IsValidDateTime(invalid)) << invalid;
    int y, mo, d, h, mi, se, ms;
    EXPECT_THROW(DecodeDateTime(invalid, y, mo, d, h, mi, se, ms), EConvertError) << invalid;
  }
}

TEST(DateTime, RoundTripIsExact) {
  // The stamps cover a leap day, a single millisecond, both ends of the calendar, and 1850, whose
  // serial is negative with a time part.
  const int stamps[][7] = {{2024, 2, 29, 23, 59, 59, 999},  {1999, 12, 31, 0, 0, 0, 1},
                           {2038, 1, 19, 3, 14, 7, 500},    {1850, 6, 15, 18, 30, 0, 0},
                           {9999, 12, 31, 23, 59, 59, 999}, {1, 1, 1, 0, 0, 0, 0},
                           {2005, 7, 1, 12, 0, 0, 0}};
  for (const auto& s : stamps) {
    const TDateTime value = EncodeDateTime(s[0], s[1], s[2], s[3], s[4], s[5], s[6]);
    int y, mo, d, h, mi, se, ms;
    DecodeDateTime(value, y, mo, d, h, mi, se, ms);
    EXPECT_EQ((std::vector<int>{y, mo, d, h, mi, se, ms}), std::vector<int>(s, s + 7));
    // Through the float text the serial is kept identical.
    EXPECT_EQ(TValue(TValue(value).AsString()).AsFloat(), value);
  }
  // Every millisecond of one day decodes to itself.
  for (int ms = 0; ms < 86400000; ms += 997) {
    // Steps of 997 ms give 86660 samples across the day with varied millisecond parts; ms = 3988,
    // for instance, splits into 0:00:03.988.
    const TDateTime value = EncodeDateTime(2021, 3, 28, ms / 3600000, ms / 60000 % 60, ms / 1000 % 60, ms % 1000);
    int y, mo, d, h, mi, se, msec;
    DecodeDateTime(value, y, mo, d, h, mi, se, msec);
    // ASSERT stops at the first mismatch, so a broken conversion does not report thousands of
    // failures.
    ASSERT_EQ(((h * 60 + mi) * 60 + se) * 1000 + msec, ms);
    // Rounding late in the evening must not carry into the 29th.
    ASSERT_EQ(d, 28);
  }
}

TEST(DateTime, NowIsLocalTimeToday) {
  const TDateTime now = NowDateTime();
  std::time_t t = std::time(nullptr);
  std::tm local{};
  localtime_r(&t, &local);
  // The two clock readings are taken one after the other and the second has whole seconds only, so
  // they may differ slightly. Serials count days, hence five seconds is 5 / 86400.
  EXPECT_NEAR(
      now,
      EncodeDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec),
      5.0 / 86400);
}

TEST(EngineError, EntriesAndMessage) {
  // The first entry supplies the error's code and text, while HasCode looks through the later
  // entries as well.
  EDBEngineError error({{DBIERR_KEYVIOL, "Key violation in table Log"}, {DBIERR_SQLERROR, "UNIQUE failed"}});
  EXPECT_EQ(error.ErrorCode(), DBIERR_KEYVIOL);
  EXPECT_EQ(error.ErrorCount(), 2);
  EXPECT_STREQ(error.what(), "Key violation in table Log");
  EXPECT_TRUE(error.HasCode(DBIERR_SQLERROR));
  EXPECT_FALSE(error.HasCode(DBIERR_LOCKED));
  EXPECT_EQ(error.Errors(1).Message, "UNIQUE failed");
  // With an empty message, the text must still carry the numeric code.
  EXPECT_NE(std::string(EDBEngineError(DBIERR_LOCKED, "").what()).find("10241"), std::string::npos);
  for (int code : {8708, 8709, 8710, 10260}) EXPECT_TRUE(IsRecordDeletedCode(code)) << code;
  // 8707 and 10259 lie directly below accepted codes, so widening the match to a range would fail
  // here.
  for (int code : {8707, 9729, 10259, 0}) EXPECT_FALSE(IsRecordDeletedCode(code)) << code;
}

TEST(FieldNames, SplitAndTypes) {
  // Names are trimmed and empty parts dropped, so doubled or trailing semicolons add no field.
  EXPECT_EQ(SplitFieldNames(" A ; B;;C ;"), (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_TRUE(SplitFieldNames("").empty());
  TIndexDef index{"ByName", "Last;First", ixCaseInsensitive};
  EXPECT_EQ(index.FieldList(), (std::vector<std::string>{"Last", "First"}));
  EXPECT_STREQ(FieldTypeName(ftDateTime), "DateTime");
  EXPECT_STREQ(FieldTypeName(ftAutoInc), "AutoInc");
  EXPECT_TRUE(IsIntegerType(ftAutoInc));
  EXPECT_TRUE(IsNumericType(ftCurrency));
  // A date is not numeric for this check, although its serial is a floating-point number.
  EXPECT_FALSE(IsNumericType(ftDate));
  EXPECT_TRUE(IsDateType(ftTime));
  EXPECT_TRUE(IsBlobType(ftMemo));
  EXPECT_FALSE(IsBlobType(ftBytes));
}

}   // namespace
