// The edit form, the options and the pages around them in the real host,
// through HTTP as a browser sends it: a value a field does not take ("inf"
// and "NaN" too) is refused with the field's label, every such field in one
// refusal, and the form kept as typed (a title with a control character or
// past its size, a number the field would store changed, a lookup value the
// table lacks too); -0 is stored as 0; a stored number comes back in full; a
// failed options
// save says so; a tab, request or administration page that does not exist is
// said so with the session kept; an oversize post gets the host's own page;
// a save that changes nothing says so; a refused save keeps the work window's
// header.
#include "WebHostFixture.h"
#include "../RefusedValues.h"

#include "data/IniMemo.h"
#include "data/VeskUtil.h"
#include "engine/Table.h"
#include "web/KestroWebApi.h"
#include "web/WebUtils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

namespace {

int Occurrences(const std::string& text, const std::string& part) {
  int count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

// The value of the hidden input of that name in a page ("" when absent).
std::string HiddenValue(const std::string& page, const std::string& name) {
  const std::string marker = "name=\"" + name + "\" value=\"";
  const size_t at = page.find(marker);
  if (at == std::string::npos) return {};
  const size_t start = at + marker.size();
  return page.substr(start, page.find('"', start) - start);
}

// The input tag of that name in a page ("" when absent), and its value.
std::string InputOf(const std::string& page, const std::string& name) {
  const size_t at = page.find("<input type=text name=\"" + name + "\"");
  return at == std::string::npos ? std::string() : page.substr(at, page.find('>', at) + 1 - at);
}
std::string InputValue(const std::string& page, const std::string& name) {
  const std::string input = InputOf(page, name);
  const size_t at = input.find("value=\"");
  return at == std::string::npos ? std::string() : input.substr(at + 7, input.find('"', at + 7) - at - 7);
}

class WebFormsHostTest : public TWebHostFixture {
 protected:
  void SetUp() override {
    StartHost();
    Id = Folder.Rows("SELECT MAX(" + QuoteIdent(fldID) + ") FROM " + QuoteIdent(tblLog))[0][0].AsInteger();
    Ctx = LogIn(Folder.Users[0]);
  }

  std::string Wrq() const { return EncodeWorkRequestNumber(Ctx, std::to_string(Id)); }
  std::string EditPage() { return Get("editrequest?CTX=" + UrlEncode(Ctx) + "&WRQ=" + UrlEncode(Wrq())).Body; }
  // The edit form posted with the fields given (the others as the form left them: not posted).
  THttpReply Save(const std::map<std::string, std::string>& fields, const std::string& reason = "SAVE") {
    return SaveFrom(EditPage(), fields, reason);
  }
  // The same from an edit page fetched before.
  THttpReply SaveFrom(const std::string& form, const std::map<std::string, std::string>& fields,
                      const std::string& reason = "SAVE") {
    std::string body =
        "CTX=" + UrlEncode(Ctx) + "&WRQ=" + UrlEncode(Wrq()) + "&FTK=" + UrlEncode(HiddenValue(form, "FTK")) +
        "&EDITID=" + UrlEncode(HiddenValue(form, "EDITID")) + "&POSTREASON=" + reason + "&FROM=EDIT&NOTETYPE=&NEWWRQ=";
    for (const auto& [name, value] : fields) body += "&" + name + "=" + UrlEncode(value);
    return PostAndFollow("applyedit", body);
  }
  // The change records of the request.
  int64_t Changes() {
    const auto rows = Folder.Rows(
        "SELECT COUNT(*) FROM " + QuoteIdent(tblLogChg) + " WHERE " + QuoteIdent(fldID) + " = ?", {TValue(Id)});
    return rows[0][0].AsInteger();
  }
  TValue Stored(const std::string& field) {
    return Folder.Rows(
        "SELECT " + QuoteIdent(field) + " FROM " + QuoteIdent(tblLog) + " WHERE " + QuoteIdent(fldID) + " = ?",
        {TValue(Id)})[0][0];
  }

  int64_t Id = 0;
  std::string Ctx;
};

TEST_F(WebFormsHostTest, AValueTheFieldDoesNotTakeIsRefusedWithItsLabelAndTheFormKeepsIt) {
  Folder.Exec("UPDATE " + QuoteIdent(tblLog) + " SET " + QuoteIdent(fldEstEffort) + " = 2, " +
                  QuoteIdent(fldNxtAction) + " = ? WHERE " + QuoteIdent(fldID) + " = ?",
              {TValue(EncodeDateTime(2026, 5, 4)), TValue(Id)});
  const std::string effort = UpperCase(fldEstEffort), next = UpperCase(fldNxtAction);
  const struct {
    std::string Field, Value;
  } cases[] = {
      {effort, "1,5"},
      {effort, "abc"},
      {effort, "inf"},
      {effort, "-Infinity"},
      {effort, "NaN"},
      {effort, "1e999"},
      {next, "tomorrow"},
      {next, "2/30/27"},
      {next, "1/1/2027" + std::string(300, 'z')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Field + "=" + c.Value.substr(0, 20));
    const THttpReply reply = Save({{c.Field, c.Value}, {UpperCase(fldTitle), "Changed with a bad value"}});
    EXPECT_EQ(reply.Status, 200);
    EXPECT_FALSE(Holds(reply.Body, "Database Error")) << reply.Body;
    EXPECT_TRUE(Holds(reply.Body, "Invalid Value: ")) << reply.Body;
    EXPECT_TRUE(Holds(reply.Body, "document.inputForm." + c.Field + ".focus();")) << reply.Body;
    // The form again, as typed, under the work window's header.
    EXPECT_TRUE(Holds(reply.Body, "value=\"" + HtmlEscape(c.Value) + "\"")) << reply.Body;
    EXPECT_TRUE(Holds(reply.Body, "Changed with a bad value"));
    EXPECT_TRUE(Holds(reply.Body, "workheaderbar")) << reply.Body;
    EXPECT_TRUE(Holds(reply.Body, "Edit Work Request " + std::to_string(Id))) << reply.Body;
    EXPECT_NE(Stored(fldTitle).AsString(), "Changed with a bad value");
    EXPECT_DOUBLE_EQ(Stored(fldEstEffort).AsFloat(), 2.0);
    EXPECT_DOUBLE_EQ(Stored(fldNxtAction).AsFloat(), EncodeDateTime(2026, 5, 4));
  }
  // What the desktop's editors take is stored.
  const THttpReply good = Save({{effort, "1.5"}, {next, "12/31/27"}});
  EXPECT_FALSE(Holds(good.Body, "Invalid Value")) << good.Body;
  EXPECT_DOUBLE_EQ(Stored(fldEstEffort).AsFloat(), 1.5);
  EXPECT_DOUBLE_EQ(Stored(fldNxtAction).AsFloat(), EncodeDateTime(2027, 12, 31));
}

// The table of texts no front end takes, each posted in its field of the
// edit form (a whole-number field is a check box here): refused once, by
// the field's label, in the words every front end gives; nothing stored.
TEST_F(WebFormsHostTest, TheFormRefusesWhatEveryFrontEndRefusesInTheSameWords) {
  const int64_t changesBefore = Changes();
  int tried = 0;
  for (const TRefusedValue& value : RefusedValues()) {
    if (value.Field == fldClosed) continue;
    SCOPED_TRACE(value.Field + " <- " + value.Typed);
    ++tried;
    const TValue stored = Stored(value.Field);
    const THttpReply reply = Save({{UpperCase(value.Field), value.Typed}});
    EXPECT_EQ(reply.Status, 200);
    EXPECT_EQ(Occurrences(reply.Body, "Invalid Value: " + value.Label), 1) << reply.Body;
    // "The <label> field does not take ...": the sentence past the label.
    const std::string sentence = RefusalSentence(value);
    const std::string words = value.ControlCharacter ? sentence : sentence.substr(value.Label.size());
    EXPECT_EQ(Occurrences(reply.Body, HtmlEscape(words)), 1) << reply.Body;
    EXPECT_TRUE(Stored(value.Field) == stored);
  }
  EXPECT_EQ(tried, 9);
  EXPECT_EQ(Changes(), changesBefore);
}

TEST_F(WebFormsHostTest, EveryFieldThatDoesNotTakeItsValueIsNamedInOneRefusal) {
  const TValue effortBefore = Stored(fldEstEffort);
  const std::map<std::string, std::string> bad = {
      {UpperCase(fldEstEffort), "inf"}, {UpperCase(fldActEffort), "NaN"}, {UpperCase(fldNxtAction), "tomorrow"}};
  std::map<std::string, std::string> fields = bad;
  fields[UpperCase(fldTitle)] = "Changed with bad values";
  const THttpReply reply = Save(fields);
  EXPECT_TRUE(Holds(reply.Body, "Invalid Values: ")) << reply.Body;
  for (const auto& [name, typed] : bad) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(Holds(reply.Body, " field does not take &quot;" + typed + "&quot;")) << reply.Body;
    EXPECT_TRUE(Holds(reply.Body, "value=\"" + typed + "\"")) << "kept as typed";
  }
  EXPECT_NE(Stored(fldTitle).AsString(), "Changed with bad values");
  EXPECT_EQ(Stored(fldEstEffort), effortBefore);
}

// A number is shown back as it is stored, every digit of a whole one (one
// stored before such numbers were refused, or by another program), and the
// form sends it back unchanged.
TEST_F(WebFormsHostTest, AStoredNumberIsShownInFullAndSavedBackUnchanged) {
  const std::string effort = UpperCase(fldEstEffort);
  Folder.Exec("UPDATE " + QuoteIdent(tblLog) + " SET " + QuoteIdent(fldEstEffort) + " = ? WHERE " +
                  QuoteIdent(fldID) + " = ?",
              {TValue(12345678901234567890.0), TValue(Id)});
  const double stored = Stored(fldEstEffort).AsFloat();
  EXPECT_EQ(stored, 12345678901234567890.0);
  const std::string form = EditPage();
  EXPECT_TRUE(Holds(form, "value=\"12345678901234567168\"")) << form;
  EXPECT_FALSE(Holds(form, "e+19")) << form;
  // Sent back as shown, with another change: the number stays exactly.
  Save({{effort, "12345678901234567168"}, {UpperCase(fldTitle), "Only the title"}});
  EXPECT_EQ(Stored(fldTitle).AsString(), "Only the title");
  EXPECT_EQ(Stored(fldEstEffort).AsFloat(), stored);
}

// What the form shows of a number field: a stored 0 as 0, none as an empty
// field, so the two never look alike.
TEST_F(WebFormsHostTest, AStoredZeroIsShownAsZeroAndNoneAsAnEmptyField) {
  const std::string effort = UpperCase(fldEstEffort), actual = UpperCase(fldActEffort);
  Folder.Exec("UPDATE " + QuoteIdent(tblLog) + " SET " + QuoteIdent(fldEstEffort) + " = 0, " +
                  QuoteIdent(fldActEffort) + " = NULL WHERE " + QuoteIdent(fldID) + " = ?",
              {TValue(Id)});
  const std::string form = EditPage();
  EXPECT_EQ(InputValue(form, effort), "0") << InputOf(form, effort);
  EXPECT_EQ(InputValue(form, actual), "") << InputOf(form, actual);
  // Sent back as shown, with another change: 0 stays 0 and none stays none.
  Save({{effort, "0"}, {actual, ""}, {UpperCase(fldTitle), "Zero and none"}});
  EXPECT_EQ(Stored(fldTitle).AsString(), "Zero and none");
  ASSERT_FALSE(Stored(fldEstEffort).IsNull());
  EXPECT_EQ(Stored(fldEstEffort).AsFloat(), 0.0);
  EXPECT_TRUE(Stored(fldActEffort).IsNull());
}

// The form shows a stored 0 apart from none, so a change between them is the
// user's: clearing a shown 0 stores none and typing 0 into an empty field
// stores 0, each with its change record and told as saved; a number sent
// back as shown changes nothing.
TEST_F(WebFormsHostTest, ClearingAShownZeroStoresNoneAndTypingZeroStoresZero) {
  const std::string effort = UpperCase(fldEstEffort);
  const struct {
    TValue Before;
    std::string Typed;
    bool StoredNull, Saved;
  } cases[] = {
      {TValue(0.0), "", true, true},
      {TValue(), "0", false, true},
      {TValue(0.0), "0", false, false},
      {TValue(), "", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE((c.Before.IsNull() ? std::string("none") : std::string("0")) + " -> \"" + c.Typed + "\"");
    Folder.Exec("UPDATE " + QuoteIdent(tblLog) + " SET " + QuoteIdent(fldEstEffort) + " = ? WHERE " +
                    QuoteIdent(fldID) + " = ?",
                {c.Before, TValue(Id)});
    const auto changes = [&] {
      return Folder.Rows("SELECT COUNT(*) FROM " + QuoteIdent(tblLogChg) + " WHERE " + QuoteIdent(fldID) + " = ?",
                         {TValue(Id)})[0][0]
          .AsInteger();
    };
    const int64_t changesBefore = changes();
    const THttpReply reply = Save({{effort, c.Typed}}, "VIEW");
    EXPECT_TRUE(Holds(reply.Body, std::string("&SAVED=") + (c.Saved ? "1" : "0") + "\"")) << reply.Body;
    EXPECT_EQ(Stored(fldEstEffort).IsNull(), c.StoredNull);
    if (!c.StoredNull) {
      EXPECT_EQ(Stored(fldEstEffort).AsFloat(), 0.0);
    }
    EXPECT_EQ(changes(), changesBefore + (c.Saved ? 1 : 0));
    EXPECT_EQ(InputValue(EditPage(), effort), c.StoredNull ? "" : "0");
  }
}

// A number field keeps whole numbers exactly up to 2^53 - 1; a larger one
// would be stored changed ("...567890" as "...567168"), so it is refused,
// naming the field and why, like any value the field does not take.
TEST_F(WebFormsHostTest, ANumberBeyondWhatTheFieldKeepsExactlyIsRefusedNamingTheField) {
  const std::string effort = UpperCase(fldEstEffort);
  Folder.Exec("UPDATE " + QuoteIdent(tblLog) + " SET " + QuoteIdent(fldEstEffort) + " = 2 WHERE " +
                  QuoteIdent(fldID) + " = ?",
              {TValue(Id)});
  for (const std::string typed :
       {"12345678901234567890", "-12345678901234567890", "9007199254740992", "9007199254740993", "1e300"}) {
    SCOPED_TRACE(typed);
    const THttpReply reply = Save({{effort, typed}, {UpperCase(fldTitle), "Not with a changed number"}});
    EXPECT_TRUE(Holds(reply.Body, "Invalid Value: ")) << reply.Body;
    EXPECT_TRUE(Holds(reply.Body, " field does not take &quot;" + typed +
                                      "&quot;: it keeps numbers exactly only up to 9007199254740991"))
        << reply.Body;
    EXPECT_TRUE(Holds(reply.Body, "value=\"" + typed + "\"")) << "kept as typed";
    EXPECT_NE(Stored(fldTitle).AsString(), "Not with a changed number");
    EXPECT_EQ(Stored(fldEstEffort).AsFloat(), 2.0);
  }
  // Up to the bound every whole number is stored as typed.
  for (const std::string typed : {"9007199254740991", "-9007199254740991", "1234567890123"}) {
    SCOPED_TRACE(typed);
    const THttpReply reply = Save({{effort, typed}});
    EXPECT_FALSE(Holds(reply.Body, "Invalid Value")) << reply.Body;
    EXPECT_EQ(InputValue(EditPage(), effort), typed);
  }
}

// A title holds one line of at most its 60 characters: one with a control
// character, or past its size, is refused once, naming the field by its
// label; the form comes back as typed with the cursor in the title, and
// nothing is stored.
TEST_F(WebFormsHostTest, ATitleWithAControlCharacterOrPastItsSizeIsRefusedOnceByItsLabel) {
  const std::string title = UpperCase(fldTitle);
  const std::string before = Stored(fldTitle).AsString();
  const int64_t changesBefore = Changes();
  const std::string control = "&#39;Title&#39; may not hold line breaks, tabs or other control characters.";
  const struct {
    std::string Typed, Why;
  } cases[] = {
      {"BIN\x01\x02X", control},     {"Esc \x1b[31mred", control},
      {"Del\x7f", control},          {std::string("Nul\0byte", 8), control},
      {"Tab\there", control},        {"Two\r\nlines", control},
      {"Next\xc2\x85line", control}, {std::string(61, 'L'), "&quot;: it holds 60 characters."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.Typed));
    const THttpReply reply = Save({{title, c.Typed}});
    EXPECT_EQ(reply.Status, 200);
    EXPECT_EQ(Occurrences(reply.Body, "Invalid Value: Title"), 1) << reply.Body;
    EXPECT_EQ(Occurrences(reply.Body, c.Why), 1) << reply.Body;
    EXPECT_TRUE(Holds(reply.Body, "document.inputForm." + title + ".focus();")) << reply.Body;
    // Kept as typed, on one line as an input holds it.
    EXPECT_TRUE(Holds(reply.Body, "value=\"" + HtmlEscape(SingleLine(c.Typed)) + "\"")) << "kept as typed";
    EXPECT_EQ(Stored(fldTitle).AsString(), before);
  }
  EXPECT_EQ(Changes(), changesBefore);
}

// An input of the form holds one line: a title stored with line breaks (by
// a program before they were refused) or posted with them is shown with a
// blank for each, and never breaks out of its input into the page.
TEST_F(WebFormsHostTest, ALineBreakInATitleIsShownAsABlankAndNeverBreaksTheInput) {
  const std::string title = UpperCase(fldTitle);
  const std::string hostile = "Stored\r\n1 onfocus=alert(1) autofocus";
  Folder.Exec("UPDATE " + QuoteIdent(tblLog) + " SET " + QuoteIdent(fldTitle) + " = ? WHERE " + QuoteIdent(fldID) +
                  " = ?",
              {TValue(hostile), TValue(Id)});
  const std::string form = EditPage();
  EXPECT_FALSE(Holds(form, "autofocus value=")) << InputOf(form, title);
  EXPECT_EQ(InputOf(form, title),
            "<input type=text name=\"" + title + "\" size=37 maxlength=60 value=\"Stored 1 onfocus=alert(1) autofocus\">");
  // Sent back as shown with another change, the title is left as stored.
  SaveFrom(form, {{title, "Stored 1 onfocus=alert(1) autofocus"}, {UpperCase(fldExtRefID), "X-2"}});
  EXPECT_EQ(Stored(fldExtRefID).AsString(), "X-2");
  EXPECT_EQ(Stored(fldTitle).AsString(), hostile);

  const THttpReply reply = Save({{title, "Posted\r\n1 onfocus=alert(2) autofocus"}});
  EXPECT_TRUE(Holds(reply.Body, "Invalid Value: Title")) << reply.Body;
  EXPECT_FALSE(Holds(reply.Body, "onfocus=alert(2) autofocus value")) << InputOf(reply.Body, title);
  EXPECT_TRUE(Holds(InputOf(reply.Body, title), "maxlength=60 value=\"Posted 1 onfocus=alert(2) autofocus\""))
      << InputOf(reply.Body, title);
  EXPECT_EQ(Stored(fldTitle).AsString(), hostile);
}

// A number is stored as typed or refused: "-0" typed into an empty number
// field is stored as 0, as "0" is; a number with more significant digits
// than the field keeps (it would be stored changed) is refused naming the
// field, as a whole number beyond 2^53 is; a lookup field takes only a value
// of its table. Each refusal comes once, and stores nothing.
TEST_F(WebFormsHostTest, MinusZeroIsStoredAsZeroAndANumberTheFieldWouldChangeIsRefused) {
  const std::string effort = UpperCase(fldEstEffort), title = UpperCase(fldTitle);
  Folder.Exec("UPDATE " + QuoteIdent(tblLog) + " SET " + QuoteIdent(fldEstEffort) + " = NULL WHERE " +
                  QuoteIdent(fldID) + " = ?",
              {TValue(Id)});
  const int64_t changesBefore = Changes();
  const THttpReply zero = Save({{effort, "-0"}}, "VIEW");
  EXPECT_TRUE(Holds(zero.Body, "&SAVED=1\"")) << zero.Body;
  ASSERT_FALSE(Stored(fldEstEffort).IsNull());
  EXPECT_EQ(Stored(fldEstEffort).AsFloat(), 0.0);
  EXPECT_FALSE(std::signbit(Stored(fldEstEffort).AsFloat()));
  EXPECT_EQ(Changes(), changesBefore + 1);
  EXPECT_EQ(InputValue(EditPage(), effort), "0");

  const struct {
    std::string Field, Typed, Caption, Why;
  } cases[] = {
      {effort, "-1234567890123456.7", "Invalid Value: Est Effort",
       "The Est Effort field does not take &quot;-1234567890123456.7&quot;: it would be stored changed, as "
       "-1234567890123456.8."},
      {effort, "1.00000000000000001", "Invalid Value: Est Effort", "it would be stored changed, as 1."},
      {UpperCase(fldPriority), "9-Whenever", "Invalid Value",
       "&quot;9-Whenever&quot; is not a value of Priority for the Priority field."},
  };
  const std::string priority = Stored(fldPriority).AsString();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Typed);
    const THttpReply reply = Save({{c.Field, c.Typed}, {title, "Not with a changed value"}});
    EXPECT_EQ(Occurrences(reply.Body, c.Why), 1) << reply.Body;
    EXPECT_TRUE(Holds(reply.Body, "<b>" + c.Caption)) << reply.Body;
    EXPECT_TRUE(Holds(reply.Body, "document.inputForm." + c.Field + ".focus();")) << reply.Body;
    EXPECT_NE(Stored(fldTitle).AsString(), "Not with a changed value");
    EXPECT_EQ(Stored(fldEstEffort).AsFloat(), 0.0);
    EXPECT_EQ(Stored(fldPriority).AsString(), priority);
  }
  EXPECT_EQ(Changes(), changesBefore + 1);
  // Up to its last digit a number the field keeps is stored as typed.
  for (const std::string typed : {"0.30000000000000004", "123456789012.345", "-1.5e-7"}) {
    SCOPED_TRACE(typed);
    const THttpReply reply = Save({{effort, typed}});
    EXPECT_FALSE(Holds(reply.Body, "Invalid Value")) << reply.Body;
    EXPECT_EQ(Stored(fldEstEffort).AsFloat(), std::stod(typed));
  }
}

// The number input takes as many characters as a stored number's text can
// have, so the form never shows a number cut short or keeps a user from
// typing it whole.
TEST_F(WebFormsHostTest, ANumberInputTakesEveryCharacterOfAStoredNumber) {
  const std::string effort = UpperCase(fldEstEffort);
  for (const double value : {-12345678901234567890.0, -2.2250738585072014e-308, -1.2345678901234567e+300}) {
    SCOPED_TRACE(value);
    Folder.Exec("UPDATE " + QuoteIdent(tblLog) + " SET " + QuoteIdent(fldEstEffort) + " = ? WHERE " +
                    QuoteIdent(fldID) + " = ?",
                {TValue(value), TValue(Id)});
    const std::string form = EditPage();
    const std::string shown = InputValue(form, effort);
    ASSERT_FALSE(shown.empty()) << InputOf(form, effort);
    const std::string input = InputOf(form, effort);
    const size_t at = input.find("maxlength=");
    ASSERT_NE(at, std::string::npos) << input;
    EXPECT_GE(std::stoi(input.substr(at + 10)), int(shown.size())) << input;
    // Sent back as shown, the number stays exactly.
    Save({{effort, shown}, {UpperCase(fldTitle), "Shown " + shown}});
    EXPECT_EQ(Stored(fldTitle).AsString(), "Shown " + shown);
    EXPECT_EQ(Stored(fldEstEffort).AsFloat(), value);
  }
}

// A save refused because another user saved meanwhile names the moment of
// that save as every page of the site writes a moment (as the flag page's
// refusal does), not in the database's own form.
TEST_F(WebFormsHostTest, ARecordChangedRefusalWritesItsMomentAsThePagesDo) {
  const std::string form = EditPage();
  const TDateTime saved = EncodeDateTime(2031, 1, 2) + (12 * 3600 + 17 * 60 + 22) / 86400.0;
  Folder.Exec("UPDATE " + QuoteIdent(tblLog) + " SET " + QuoteIdent(fldUpdated) + " = ?, " + QuoteIdent(fldUpdatedBy) +
                  " = ? WHERE " + QuoteIdent(fldID) + " = ?",
              {TValue(saved), TValue(Folder.Users[1]), TValue(Id)});
  const THttpReply changed = SaveFrom(form, {{UpperCase(fldTitle), "Mine"}});
  ASSERT_TRUE(Holds(changed.Body, "Record Changed by Another User")) << changed.Body;
  EXPECT_TRUE(
      Holds(changed.Body, "edited by " + HtmlEscape(Folder.Users[1]) + " at " + HtmlEscape(DateTimeToText(saved))))
      << changed.Body;
  EXPECT_FALSE(Holds(changed.Body, "2031-01-02")) << changed.Body;
}

// A link or a form of another session names a request this session cannot
// decode: it is said that the page names no request of this session, never
// that a "Work Request 0" does not exist.
TEST_F(WebFormsHostTest, AnotherSessionsRequestIsNeverCalledRequestZero) {
  const std::string other = LogIn(Folder.Users[1]);
  const std::string otherWrq = UrlEncode(EncodeWorkRequestNumber(other, std::to_string(Id)));
  const std::string token = UrlEncode(HiddenValue(EditPage(), "FTK"));
  const std::string ctx = "CTX=" + UrlEncode(Ctx);
  const struct {
    const char* What;
    THttpReply Reply;
  } cases[] = {
      {"a save", Post("applyedit", ctx + "&WRQ=" + otherWrq + "&FTK=" + token +
                                       "&EDITID=0123abcd&POSTREASON=SAVE&FROM=EDIT&NOTETYPE=&NEWWRQ=&" +
                                       UpperCase(fldTitle) + "=x")},
      {"the flag page", Get("flag?" + ctx + "&WRQ=" + otherWrq)},
      {"a flag", Post("flagapply", ctx + "&WRQ=" + otherWrq + "&FTK=" + token + "&selections=%0A" +
                                       UrlEncode(Folder.Users[1]) + "&NOTE_=x&FLAGID=0&DATETAG=")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    EXPECT_TRUE(Holds(c.Reply.Body, "Work Request Not Found")) << c.Reply.Body;
    EXPECT_FALSE(Holds(c.Reply.Body, "Work Request 0")) << c.Reply.Body;
    EXPECT_FALSE(Holds(c.Reply.Body, "Not Found: 0")) << c.Reply.Body;
  }
}

TEST_F(WebFormsHostTest, ASaveThatChangesNothingSaysSoAndAChangedRecordKeepsTheHeader) {
  const THttpReply same = Save({}, "VIEW");
  ASSERT_TRUE(Holds(same.Body, "&SAVED=0\" name=\"information\"")) << same.Body;
  const THttpReply view = Get("workbody?CTX=" + UrlEncode(Ctx) + "&WRQ=" + UrlEncode(Wrq()) + "&FROM=VIEW&SAVED=0");
  EXPECT_TRUE(Holds(view.Body, "Nothing was changed")) << view.Body;
  EXPECT_FALSE(Holds(view.Body, ">Saved<"));

  // Another user's save between the form and this one.
  const std::string form = EditPage();
  Folder.Exec(
      "UPDATE " + QuoteIdent(tblLog) + " SET " + QuoteIdent(fldUpdated) + " = ? WHERE " + QuoteIdent(fldID) + " = ?",
      {TValue(EncodeDateTime(2031, 1, 2)), TValue(Id)});
  const THttpReply changed = SaveFrom(form, {{UpperCase(fldTitle), "Mine"}});
  EXPECT_TRUE(Holds(changed.Body, "Record Changed by Another User")) << changed.Body;
  EXPECT_TRUE(Holds(changed.Body, "workheaderbar")) << changed.Body;
  EXPECT_TRUE(Holds(changed.Body, "Edit Work Request " + std::to_string(Id))) << changed.Body;
}

TEST_F(WebFormsHostTest, OptionsThatWereNotStoredAreNeverToldAsSaved) {
  const std::string options = Get("options?CTX=" + UrlEncode(Ctx)).Body;
  const std::string token = HiddenValue(options, "FTK");
  ASSERT_FALSE(token.empty()) << options;
  const std::string body = "CTX=" + UrlEncode(Ctx) + "&FTK=" + UrlEncode(token) +
                           "&ROWS=35&WIDTH=600&HEIGHT=800&DEFAULTTOEDIT=1&AUTOREFRESH=1";
  auto listLines = [&] {
    TIniMemo settings;
    settings.LoadFromText(Folder
                              .Rows("SELECT " + QuoteIdent(fldSettings) + " FROM " + QuoteIdent(tblPeople) + " WHERE " +
                                        QuoteIdent(fldLoginID) + " = ?",
                                    {TValue(Folder.Users[0])})[0][0]
                              .AsString());
    return settings.ReadString("WebSettings", "ListLines", "");
  };

  // Another program holds the database while the options are saved.
  {
    TSession session("holder");
    TDatabase& database = OpenKestroDatabase(session, "Holder", Folder.Server());
    database.ExecSQL("BEGIN EXCLUSIVE");
    const THttpReply held = Post("optionsapply", body);
    database.ExecSQL("ROLLBACK");
    session.CloseDatabase("Holder");
    EXPECT_FALSE(Holds(held.Body, "The options are saved")) << held.Body;
    EXPECT_TRUE(Holds(held.Body, "Options Not Saved")) << held.Body;
    EXPECT_TRUE(Holds(held.Body, "var okAction = \"back\";")) << held.Body;
    EXPECT_NE(listLines(), "35");
    // OK shows the options as chosen, ready to be sent again.
    const std::string marker = "var okPage = \"";
    const size_t at = held.Body.find(marker);
    ASSERT_NE(at, std::string::npos) << held.Body;
    const std::string okPage = held.Body.substr(at + marker.size(), held.Body.find('"', at + marker.size()) - at - marker.size());
    EXPECT_TRUE(Holds(okPage, "options?CTX=" + UrlEncode(Ctx))) << okPage;
    const std::string again = Get(okPage).Body;
    EXPECT_TRUE(Holds(again, "<option Selected>35 </option>")) << again;
    EXPECT_TRUE(Holds(again, "name=\"OPENMANY\" value=\"0\" Checked")) << again;
    EXPECT_TRUE(Holds(again, "name=\"AUTOREFRESH\" value=\"1\" Checked")) << again;
    EXPECT_FALSE(Holds(Get("options?CTX=" + UrlEncode(Ctx)).Body, "<option Selected>35 </option>"))
        << "without the choice, the stored options";
  }

  // The session ended meanwhile.
  THttpReply ended;
  Post("logout", "CTX=" + UrlEncode(Ctx) + "&FTK=" + UrlEncode(token));
  ended = Post("optionsapply", body);
  EXPECT_FALSE(Holds(ended.Body, "The options are saved")) << ended.Body;
  EXPECT_TRUE(Holds(ended.Body, "Session Expired")) << ended.Body;
  EXPECT_NE(listLines(), "35");
}

// A program that holds the database while the options are saved is named,
// as the maintenance utility names the users it finds, in the web's words:
// not blamed on another user.
TEST_F(WebFormsHostTest, OptionsRefusedForAHeldDatabaseNameTheProgramThatHoldsIt) {
  const std::string token = HiddenValue(Get("options?CTX=" + UrlEncode(Ctx)).Body, "FTK");
  ASSERT_FALSE(token.empty());
  TSession session("holder");
  session.SetUserName("Nightly report");
  TDatabase& database = OpenKestroDatabase(session, "Holder", Folder.Server());
  auto people = std::make_unique<TTable>(&database);
  people->SetTableName(tblPeople);
  people->Open();   // in the registry, as every program's tables are
  database.ExecSQL("BEGIN EXCLUSIVE");
  const THttpReply held = Post("optionsapply", "CTX=" + UrlEncode(Ctx) + "&FTK=" + UrlEncode(token) +
                                                   "&ROWS=35&WIDTH=600&HEIGHT=800&DEFAULTTOEDIT=1&AUTOREFRESH=1");
  database.ExecSQL("ROLLBACK");
  people.reset();
  session.CloseDatabase("Holder");
  EXPECT_TRUE(Holds(held.Body, "Options Not Saved")) << held.Body;
  EXPECT_TRUE(Holds(held.Body, "The database is being maintained. Try again in a minute.")) << held.Body;
  EXPECT_TRUE(Holds(held.Body, "NIGHTLY REPORT")) << held.Body;
  EXPECT_FALSE(Holds(held.Body, "another user")) << held.Body;
}

// Web access withdrawn while the edit form is open: its save says so in the
// words of every other call, not that the session expired.
TEST_F(WebFormsHostTest, ASaveAfterTheWebAccessWasWithdrawnSaysNoAccess) {
  const std::string form = EditPage();
  Folder.Exec("UPDATE " + QuoteIdent(tblPeople) + " SET " + QuoteIdent(fldProfileType) + " = 4096 WHERE " +
                  QuoteIdent(fldLoginID) + " = ?",
              {TValue(Folder.Users[0])});
  const THttpReply refused = SaveFrom(form, {{UpperCase(fldTitle), "Mine"}});
  EXPECT_TRUE(Holds(refused.Body, "No Access")) << refused.Body;
  EXPECT_TRUE(Holds(refused.Body, "has been withdrawn")) << refused.Body;
  EXPECT_FALSE(Holds(refused.Body, "Session Expired")) << refused.Body;
  EXPECT_NE(Stored(fldTitle).AsString(), "Mine");
}

TEST_F(WebFormsHostTest, PagesThatDoNotExistSaySoAndTheSessionGoesOn) {
  const struct {
    std::string Path, Says;
  } cases[] = {
      {"admin?CTX=" + UrlEncode(Ctx) + "&ADMIN=BOGUS", "Page Not Found"},
      {"tasklist?CTX=" + UrlEncode(Ctx) + "&TABNO=77", "Tab Not Found"},
      {"editrequest?CTX=" + UrlEncode(Ctx) + "&WRQ=not-a-request", "Work Request Not Found"},
      {"workbody?CTX=" + UrlEncode(Ctx) + "&WRQ=not-a-request&FROM=VIEW", "Work Request Not Found"},
      {"no-such-page?CTX=" + UrlEncode(Ctx), "Page Not Found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Path);
    const THttpReply reply = Get(c.Path);
    EXPECT_EQ(reply.Status, 404);
    EXPECT_TRUE(Holds(reply.Body, c.Says)) << reply.Body;
    EXPECT_FALSE(Holds(reply.Body, "Session Expired")) << reply.Body;
    EXPECT_FALSE(Holds(reply.Body, "Work Request - 0")) << reply.Body;
    EXPECT_TRUE(Holds(reply.Body, "var okAction = \"back\";")) << reply.Body;
  }
  EXPECT_TRUE(Holds(Get("tabs?CTX=" + UrlEncode(Ctx)).Body, "tabbtn")) << "the session goes on";

  // A path no page names is a page of the site at any depth: its picture
  // and the start page are found from where it stands.
  const THttpReply deep = Get("no/such/page.htm");
  EXPECT_EQ(deep.Status, 404);
  EXPECT_TRUE(Holds(deep.Body, "<strong>Page Not Found</strong>")) << deep.Body;
  EXPECT_TRUE(Holds(deep.Body, "src=\"../../../images/error.gif\"")) << deep.Body;
  EXPECT_TRUE(Holds(deep.Body, "top.location.href = \"../.././\"")) << deep.Body;
  EXPECT_FALSE(Holds(deep.Body, "404 Not Found")) << deep.Body;

  // The work window of a link that names no request is headed by what it
  // says, in its title and its header.
  for (const std::string mode : {"3", "4"}) {
    SCOPED_TRACE(mode);
    const std::string query = "CTX=" + UrlEncode(Ctx) + "&WRQ=not-a-request";
    const std::string frame = Get("workreq?" + query + (mode == "4" ? "&EDIT=Y" : "&FROM=VIEW")).Body;
    const std::string header = Get("workheader?" + query + "&MODE=" + mode).Body;
    for (const std::string& page : {frame, header}) {
      EXPECT_TRUE(Holds(page, "Work Request Not Found")) << page;
      EXPECT_FALSE(Holds(page, "Work Request 0")) << page;
    }
  }

  // An ended session says what to do in its message, not in the footer.
  const THttpReply expired = Get("expired");
  EXPECT_TRUE(Holds(expired.Body, "Your session has expired. Press OK to log in again.")) << expired.Body;
}

// A context id that names no live session (made up, or logged out) is not
// told that its session goes on: it is told that its session has ended, and
// OK goes on to the login.
TEST_F(WebFormsHostTest, AnIdOfNoLiveSessionIsToldItsSessionEndedNotThatItGoesOn) {
  const std::string ended = LogIn(Folder.Users[1]);
  {
    const std::string logout = Get("logout?CTX=" + UrlEncode(ended)).Body;
    Post("logout", "CTX=" + UrlEncode(ended) + "&FTK=" + UrlEncode(HiddenValue(logout, "FTK")));
  }
  for (const std::string& ctx : {std::string("0123456789abcdef0123456789abcdef"), ended}) {
    const struct {
      std::string Path;
    } cases[] = {
        {"admin?CTX=" + UrlEncode(ctx) + "&ADMIN=BOGUS"},
        {"tasklist?CTX=" + UrlEncode(ctx) + "&TABNO=77"},
        {"editrequest?CTX=" + UrlEncode(ctx) + "&WRQ=not-a-request"},
        {"editrequest?CTX=" + UrlEncode(ctx) + "&WRQ=" + UrlEncode(EncodeWorkRequestNumber(ctx, std::to_string(Id)))},
        {"workbody?CTX=" + UrlEncode(ctx) + "&WRQ=not-a-request&FROM=VIEW"},
        {"editrequest?WRQ=not-a-request"},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.Path);
      const THttpReply reply = Get(c.Path);
      EXPECT_TRUE(Holds(reply.Body, "Session Expired")) << reply.Body;
      EXPECT_FALSE(Holds(reply.Body, "goes on")) << reply.Body;
      EXPECT_TRUE(Holds(reply.Body, "var okAction = \"login\";")) << reply.Body;
    }
  }
  EXPECT_TRUE(Holds(Get("tabs?CTX=" + UrlEncode(Ctx)).Body, "tabbtn")) << "a live session is not touched";
}

// Pages that take a whole window of their own carry the site's header bar,
// as the login and the main window do: "Page Not Found" (also of a path
// below the mount, its pictures found from there), "No Access" and "Session
// Expired"; the bar of a live session names its user.
TEST_F(WebFormsHostTest, PagesOfAWindowOfTheirOwnCarryTheSitesHeaderBar) {
  std::string fullName = Folder.Rows("SELECT " + QuoteIdent(fldFullName) + " FROM " + QuoteIdent(tblPeople) +
                                         " WHERE " + QuoteIdent(fldLoginID) + " = ?",
                                     {TValue(Folder.Users[0])})[0][0]
                             .AsString();
  const struct {
    std::string Path, Says, Pictures;
    bool User;
  } cases[] = {
      {"no-such-page?CTX=" + UrlEncode(Ctx), "Page Not Found", "../images/", true},
      {"no/such/page.htm", "Page Not Found", "../../../images/", false},
      {"admin?CTX=" + UrlEncode(Ctx) + "&ADMIN=BOGUS", "Page Not Found", "../images/", true},
      {"expired", "Session Expired", "../images/", false},
      {"expired?WHY=access", "No Access", "../images/", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Path);
    const std::string page = Get(c.Path).Body;
    EXPECT_TRUE(Holds(page, c.Says)) << page;
    EXPECT_TRUE(Holds(page, "<div id=\"siteheaderbar\"")) << page;
    EXPECT_TRUE(Holds(page, "src=\"" + c.Pictures + "kestro-web-people.gif\"")) << page;
    EXPECT_EQ(Holds(page, HtmlEscape(fullName) + "&nbsp;"), c.User) << page;
  }
  // A withdrawn access, at the session's next call.
  Folder.Exec("UPDATE " + QuoteIdent(tblPeople) + " SET " + QuoteIdent(fldProfileType) + " = 4096 WHERE " +
                  QuoteIdent(fldLoginID) + " = ?",
              {TValue(Folder.Users[0])});
  const std::string withdrawn = Get("tasklist?CTX=" + UrlEncode(Ctx) + "&TABNO=0").Body;
  EXPECT_TRUE(Holds(withdrawn, "No Access")) << withdrawn;
  EXPECT_TRUE(Holds(withdrawn, "<div id=\"siteheaderbar\"")) << withdrawn;
}

TEST_F(WebFormsHostTest, AGuestsNewRequestIsRefusedByAPageOfItsOwnWithAnOk) {
  const std::string guest = Folder.Users[1];
  Folder.Exec("UPDATE " + QuoteIdent(tblPeople) + " SET " + QuoteIdent(fldPerm) + " = 'Guest' WHERE " +
                  QuoteIdent(fldLoginID) + " = ?",
              {TValue(guest)});
  const std::string ctx = LogIn(guest);
  const THttpReply reply = Get("workreq?EDIT=Y&CTX=" + UrlEncode(ctx) + "&WRQ=-1&NOTETYPE=&NEWWRQ=-1");
  EXPECT_EQ(reply.Status, 403);
  EXPECT_TRUE(Holds(reply.Body, "New Not Allowed")) << reply.Body;
  EXPECT_FALSE(Holds(reply.Body, "<frameset")) << reply.Body;
  EXPECT_TRUE(Holds(reply.Body, "var okAction = \"back\";")) << reply.Body;
  EXPECT_TRUE(Holds(reply.Body, "type=\"submit\" value=\"      OK      \"")) << reply.Body;
}

// A description of many short lines (well inside the post limit) is kept by
// the edit session line by line: the next edit page opens at once, not
// after the host's time bound, and a save of another field keeps it whole.
TEST_F(WebFormsHostTest, ADescriptionOfManyLinesOpensForEditAndIsKeptWhole) {
  std::string text;
  for (int i = 0; i < 110000; ++i) text += "a" + std::to_string(i % 10) + "\r\n";
  ASSERT_EQ(Save({{UpperCase(fldDescription), text}}).Status, 200);
  text = Stored(fldDescription).AsString();
  ASSERT_GE(text.size(), 110000u * 4 - 2);
  const THttpReply saved = Save({{UpperCase(fldTitle), "Many lines"}});
  EXPECT_EQ(saved.Status, 200) << saved.Body.substr(0, 500);
  EXPECT_EQ(Stored(fldTitle).AsString(), "Many lines");
  EXPECT_EQ(Stored(fldDescription).AsString(), text);
}

TEST_F(WebFormsHostTest, AnOversizePostGetsTheHostsOwnPageWithTheLimitAndAWayBack) {
  const THttpReply reply = Post("applyedit", "CTX=" + UrlEncode(Ctx) + "&" + UpperCase(fldDescription) + "=" +
                                                 std::string(KW_MAX_REQUEST_BODY_BYTES, 'x'));
  EXPECT_EQ(reply.Status, 413);
  EXPECT_TRUE(Holds(reply.ContentType, "text/html")) << reply.ContentType;
  EXPECT_TRUE(Holds(reply.Body, "1024 KB (1 MiB)")) << reply.Body;
  EXPECT_TRUE(Holds(reply.Body, "history.back()")) << reply.Body;
  // The edit page knows the limit before it sends.
  EXPECT_TRUE(Holds(EditPage(), "var maxPost = " + std::to_string(KW_MAX_REQUEST_BODY_BYTES) + ";"));
}

}   // namespace
