// The web pages' text helpers: every escape against hostile texts, the
// request numbers of links bound to their context, and the path and name
// helpers.
#include "web/WebGlobals.h"
#include "web/WebUtils.h"

#include "../data/DataTestFolder.h"

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <string>
#include <vector>

namespace {

// One text with its expected form in each place: HTML, a script string in single or in double
// quotes, and a URL.
struct TEscapeCase {
  std::string Text, Html, ScriptSingle, ScriptDouble, Url;
};

const std::string LineSep = "\xE2\x80\xA8";
const std::string ParaSep = "\xE2\x80\xA9";

// In scripts "<" becomes \x3c, so a text cannot close the script element around it, and CR LF, a
// lone CR and a lone LF each become one \n. Only the enclosing quote is escaped: a\'b gives three
// backslashes before the quote in single quotes, but two in double quotes. URLs use lower-case hex
// and %20 for a blank.
const TEscapeCase EscapeCases[] = {
    {"plain", "plain", "plain", "plain", "plain"},
    {"<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;", "\\x3cscript>alert(1)\\x3c/script>",
     "\\x3cscript>alert(1)\\x3c/script>", "%3cscript%3ealert%281%29%3c%2fscript%3e"},
    {"it's \"so\"", "it&#39;s &quot;so&quot;", "it\\'s \"so\"", "it's \\\"so\\\"", "it%27s%20%22so%22"},
    {"<b>&amp;", "&lt;b&gt;&amp;amp;", "\\x3cb>&amp;", "\\x3cb>&amp;", "%3cb%3e%26amp%3b"},
    {"a\\'b", "a\\&#39;b", "a\\\\\\'b", "a\\\\'b", "a%5c%27b"},
    {"one\r\ntwo\rthree\nfour", "one\r\ntwo\rthree\nfour", "one\\ntwo\\nthree\\nfour", "one\\ntwo\\nthree\\nfour",
     "one%0d%0atwo%0dthree%0afour"},
    {"a" + LineSep + "b" + ParaSep + "c", "a" + LineSep + "b" + ParaSep + "c", "a\\u2028b\\u2029c", "a\\u2028b\\u2029c",
     "a%e2%80%a8b%e2%80%a9c"},
    {"50% off", "50% off", "50% off", "50% off", "50%25%20off"},
    {"a&b=c", "a&amp;b=c", "a&b=c", "a&b=c", "a%26b%3dc"},
    {"-._~AZaz09+", "-._~AZaz09+", "-._~AZaz09+", "-._~AZaz09+", "-._~AZaz09%2b"},
    {"", "", "", "", ""},
};

}   // namespace

TEST(WebUtils, EscapesEachTextForItsPlace) {
  for (const TEscapeCase& c : EscapeCases) {
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(HtmlEscape(c.Text), c.Html);
    EXPECT_EQ(ScriptEscape(c.Text, '\''), c.ScriptSingle);
    EXPECT_EQ(ScriptEscape(c.Text, '"'), c.ScriptDouble);
    EXPECT_EQ(UrlEncode(c.Text), c.Url);
    // Decoding must give back the exact text, including the CR LF that the script form folds into
    // one \n.
    EXPECT_EQ(UrlDecode(c.Url), c.Text);
  }
}

// A "%" without two hex digits after it stays as it is and decoding goes on with the next
// character: in "%%41" the first "%" is kept and "%41" becomes "A".
TEST(WebUtils, UrlDecodeTakesPlusAsABlankAndKeepsBadEscapes) {
  const std::pair<std::string, std::string> cases[] = {
      {"a+b", "a b"}, {"%41%4a%4A", "AJJ"}, {"100%", "100%"}, {"%2", "%2"}, {"%zz1", "%zz1"}, {"%%41", "%A"},
  };
  for (const auto& [text, decoded] : cases) EXPECT_EQ(UrlDecode(text), decoded) << text;
}

// The search goes on behind the inserted text: "aaa" with "a" to "aa" ends at six letters instead
// of growing without end, and "abab" gives "bb". An empty search text changes nothing.
TEST(WebUtils, ReplaceAllDoesNotRescanWhatItInserts) {
  EXPECT_EQ(ReplaceAll("aaa", "a", "aa"), "aaaaaa");
  EXPECT_EQ(ReplaceAll("a-b-c", "-", ""), "abc");
  EXPECT_EQ(ReplaceAll("abab", "ab", "b"), "bb");
  EXPECT_EQ(ReplaceAll("text", "", "x"), "text");
  EXPECT_EQ(ReplaceAll("", "a", "b"), "");
}

// ---- Request numbers of links -------------------------------------------

class WorkRequestNumbers : public ::testing::Test {
 protected:
  // Links depend on the process-wide secret, so each test runs under a fixed one and TearDown
  // restores the old one, even after a failed assertion.
  void SetUp() override {
    FSaved = WebSecret();
    SetWebSecret("0123456789abcdef0123456789abcdef");
  }
  void TearDown() override { SetWebSecret(FSaved); }
  std::string FSaved;
  const std::string Context = "4f1c2a9be07d4c5e8a61b2c3d4e5f607";
  const std::string Other = "9a8b7c6d5e4f30211203f4e5d6c7b8a9";
};

// The encoded form is 32 hex digits whatever the number's length, up to the largest 64-bit value
// and for negative numbers too.
TEST_F(WorkRequestNumbers, RoundTripWithinTheContext) {
  for (const std::string number : {"1", "42", "0", "2147483647", "9223372036854775807", "-5"}) {
    const std::string text = EncodeWorkRequestNumber(Context, number);
    SCOPED_TRACE(number);
    EXPECT_EQ(text.size(), 32u);
    EXPECT_EQ(text.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(DecodeWorkRequestNumber(Context, text), number);
  }
  // The same number differs between contexts.
  EXPECT_NE(EncodeWorkRequestNumber(Context, "42"), EncodeWorkRequestNumber(Other, "42"));
}

// "-1" stands for a new request and passes unencoded both ways. Any other text that is not wholly
// a number is encoded as 0, among them " 12" with its leading blank and the twenty nines, which
// exceed 64 bits.
TEST_F(WorkRequestNumbers, NewRequestPassesAndNonNumbersCountAsZero) {
  EXPECT_EQ(EncodeWorkRequestNumber(Context, "-1"), "-1");
  EXPECT_EQ(DecodeWorkRequestNumber(Context, "-1"), "-1");
  for (const std::string text : {"", "abc", "12x", " 12", "1.5", "99999999999999999999"})
    EXPECT_EQ(DecodeWorkRequestNumber(Context, EncodeWorkRequestNumber(Context, text)), "0") << text;
}

TEST_F(WorkRequestNumbers, ForeignOrAlteredLinksGiveZero) {
  const std::string text = EncodeWorkRequestNumber(Context, "1234");
  EXPECT_EQ(DecodeWorkRequestNumber(Other, text), "0");
  for (size_t i = 0; i < text.size(); ++i) {
    std::string tampered = text;
    // The replacement always differs from the old digit and is still valid hex, so the "0" comes
    // from the link's check and not from its format.
    tampered[i] = tampered[i] == '0' ? '1' : '0';
    EXPECT_EQ(DecodeWorkRequestNumber(Context, tampered), "0") << "digit " << i;
  }
  std::string upper = text;
  for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
  // Wrong lengths (0, 4, 31 and 33), a character that is not hex, a trailing blank, and plain
  // numbers; of the unencoded numbers "-1" alone is accepted.
  const std::string malformed[] = {"", "1234", text.substr(1), text + "0", "g" + text.substr(1), text + " ", "-2", "0"};
  for (const std::string& bad : malformed) EXPECT_EQ(DecodeWorkRequestNumber(Context, bad), "0") << bad;
  EXPECT_EQ(DecodeWorkRequestNumber(Context, upper), "1234");   // hex digits in either case

  // Another secret (another server folder) does not accept the link either.
  SetWebSecret("another secret of at least thirty-two characters");
  // The link decoded to 1234 just before, so the changed secret alone makes it fail.
  EXPECT_EQ(DecodeWorkRequestNumber(Context, text), "0");
}

// ---- Paths and names ------------------------------------------------------

TEST(WebUtils, StripTrailingFolderOnlyBelowAFolderWithTheSettings) {
  TDataTestFolder temp;
  const std::string with = temp.Sub("with") + "/";
  const std::string without = temp.Sub("without") + "/";
  const std::string upper = temp.Sub("upper") + "/";
  // The temporary stream closes at the end of the statement, so the file is on disk before the
  // first call looks for it.
  std::ofstream(with + "kestrosys.ini") << "[Settings]\n";
  std::ofstream(upper + "KestroSys.ini") << "[Settings]\n";

  struct TCase {
    std::string Folder, Expected;
  };
  const TCase cases[] = {
      {with + "KestroWeb/", with},
      {with + "kestroweb/", with},                                      // compared in lower case
      {upper + "KestroWeb/", upper},                                    // the file in another letter case
      {without + "KestroWeb/", without + "KestroWeb/"},                 // no settings above
      {with + "KestroWeb/bin/", with + "KestroWeb/bin/"},               // not at the end
      {with + "KestroWeb/KestroWeb/", with + "KestroWeb/KestroWeb/"},   // first occurrence not at the end
      {with, with},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(StripTrailingFolder(c.Folder, "KestroWeb/", "kestrosys.ini"), c.Expected) << c.Folder;
  // An empty folder name leaves the path as it is, even where the settings file exists.
  EXPECT_EQ(StripTrailingFolder(with, "", "kestrosys.ini"), with);
}

// The text sought comes first. "ab" last starts at index 2 of "abab", which gives 3; 0 means not
// found, and an empty search text counts as not found.
TEST(WebUtils, LastPosIsOneBased) {
  EXPECT_EQ(LastPos("/", "a/b/c"), 4);
  EXPECT_EQ(LastPos("ab", "abab"), 3);
  EXPECT_EQ(LastPos("x", "abc"), 0);
  EXPECT_EQ(LastPos("", "abc"), 0);
  EXPECT_EQ(LastPos("a", "a"), 1);
}

// A name in use that ends in a number in parentheses is counted up from it, so "Open (4)" becomes
// "Open (5)", or "Open (6)" if that is taken too; "a(x)" and "()" hold no number and get " (1)"
// added. An empty name becomes "noname" while that is free, but is then counted from the empty
// name, giving " (1)".
TEST(WebUtils, UniqueNameCountsPastTheNamesInUse) {
  struct TCase {
    std::string Name;
    std::vector<std::string> List;
    std::string Expected;
  };
  const TCase cases[] = {
      {"", {}, "noname"},
      {"Open", {}, "Open"},
      {"Open", {"Open"}, "Open (1)"},
      {"Open", {"Open", "Open (1)"}, "Open (2)"},
      {"Open", {"open"}, "Open (1)"},   // the list compares without regard to case
      {"Open (4)", {"Open (4)"}, "Open (5)"},
      {"Open (4)", {"Open (4)", "Open (5)"}, "Open (6)"},
      {"Open", {"Open", "Open (1)", "Open (2)", "Open (3)"}, "Open (4)"},
      {"", {"noname"}, " (1)"},
      {"", {"noname", " (1)"}, " (2)"},
      {"a(x)", {"a(x)"}, "a(x) (1)"},
      {"()", {"()"}, "() (1)"},
      {"(7)", {"(7)"}, "(8)"},
  };
  for (const TCase& c : cases) EXPECT_EQ(UniqueName(c.Name, c.List), c.Expected) << "name \"" << c.Name << "\"";
}

// Values outside 0 to 2, negative ones included, give "unknown".
TEST(WebUtils, RelationNames) {
  EXPECT_EQ(RelationName(0), "Peer");
  EXPECT_EQ(RelationName(1), "Parent");
  EXPECT_EQ(RelationName(2), "Child");
  EXPECT_EQ(RelationName(3), "unknown");
  EXPECT_EQ(RelationName(-1), "unknown");
}
