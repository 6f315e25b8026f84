// Rights and hostile posts on every path that changes something: a person
// moved into the guest group after the login, a post without the form token
// or with another session's, and very long values. Each is refused and
// writes nothing (requests, notes, change records, People's settings and
// tabs, the tab file, the contexts' lists); the same post by a user with the
// right and the token does write, so every refusal is a real one.
#include "WebFixture.h"
#include "WebPageCalls.h"

#include "data/KestroDB.h"
#include "data/VeskTabList.h"
#include "data/VeskUtil.h"
#include "web/WebEdit.h"
#include "web/WebList.h"
#include "web/WebNotes.h"
#include "web/WebOptions.h"
#include "web/WebPages.h"
#include "web/WebRights.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using TFields = std::vector<std::pair<std::string, std::string>>;

// Where two snapshots first differ (a few lines around it), or "" when equal.
std::string Difference(const std::string& before, const std::string& after) {
  if (before == after) return {};
  size_t at = 0;
  while (at < before.size() && at < after.size() && before[at] == after[at]) ++at;
  const size_t from = at > 80 ? at - 80 : 0;
  return "before: ..." + before.substr(from, 200) + "\nafter:  ..." + after.substr(from, 200);
}

std::string Body(const TFields& fields) {
  std::string body;
  for (const auto& [name, value] : fields) body += (body.empty() ? "" : "&") + name + "=" + UrlEncode(value);
  return body;
}

class WebRightsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(Extension.Result.rcMajor, 0) << Extension.Result.rcLongText;
    ASSERT_GE(Folder.Users.size(), 3u);
    Editor = Folder.Users[0];
    Other = Folder.Users[1];
    Demoted = Folder.Users[2];
    // An open request (a closed one is edited by its closer only) without
    // notes, flag or discussion to begin with.
    RequestId = int(Folder
                        .Rows("SELECT MIN(" + QuoteIdent(fldID) + ") FROM " + QuoteIdent(tblLog) + " WHERE " +
                              QuoteIdent(fldClosed) + " = 0")[0][0]
                        .AsInteger());
    ASSERT_GT(RequestId, 0);
    Folder.Exec("DELETE FROM " + QuoteIdent(tblLogCmt) + " WHERE " + QuoteIdent(fldID) + " = ?",
                {TValue(int64_t(RequestId))});
    Folder.Exec("UPDATE " + QuoteIdent(tblLog) + " SET " + QuoteIdent(fldDiscussCmt) + " = 0, " +
                    QuoteIdent(fldFlagCmt) + " = 0 WHERE " + QuoteIdent(fldID) + " = ?",
                {TValue(int64_t(RequestId))});
  }

  void SetGroup(const std::string& user, const std::string& group) {
    Folder.Exec("UPDATE " + QuoteIdent(tblPeople) + " SET " + QuoteIdent(fldPerm) + " = ? WHERE " +
                    QuoteIdent(fldLoginID) + " = ?",
                {TValue(group), TValue(user)});
  }

  // The edit-session id of a form built in the context ("none" when refused).
  static std::string OpenForm(const std::string& ctx, int number) {
    TWKIReturn call, info;
    RunContextCall(ctx, call, "test",
                   [&](TWebUserContext& context) { GetEditInfo(context, number, "", info, nullptr); });
    if (call.Failed() || info.Failed()) return "none";
    const std::vector<std::string> lines = SplitLines(info.rcValue);
    return lines.size() > 1 ? lines[1] : "none";
  }

  // Everything a change could write: the requests and their notes, the
  // change records, every person's settings and tabs, the tab file, and the
  // lists the contexts keep.
  std::string Snapshot(const std::vector<std::string>& contexts) {
    std::ostringstream out;
    const auto table = [&](const std::string& sql) {
      for (const auto& row : Folder.Rows(sql)) {
        for (const auto& value : row) out << value.AsString() << '|';
        out << '\n';
      }
    };
    table("SELECT * FROM " + QuoteIdent(tblLog) + " ORDER BY " + QuoteIdent(fldID));
    table("SELECT * FROM " + QuoteIdent(tblLogCmt) + " ORDER BY " + QuoteIdent(fldID) + ", " +
          QuoteIdent(fldCommentID));
    table("SELECT COUNT(*) FROM " + QuoteIdent(tblLogChg));
    table("SELECT " + QuoteIdent(fldLoginID) + ", " + QuoteIdent(fldSettings) + ", " + QuoteIdent(fldProfileInfo) +
          ", " + QuoteIdent(fldProfileType) + " FROM " + QuoteIdent(tblPeople) + " ORDER BY " + QuoteIdent(fldLoginID));
    std::ifstream tabFile(Folder.Server() + "/Default.pkp", std::ios::binary);
    out << tabFile.rdbuf() << '\n';
    for (const std::string& ctx : contexts) {
      TWKIReturn result;
      RunContextCall(ctx, result, "test", [&](TWebUserContext& context) {
        for (int i = 0; i < context.TabList().Count(); ++i) {
          out << context.TabList().GetTabName(i) << ';';
          for (const auto& column : context.TabList().GetTabColumns(i)) out << column << ',';
        }
        out << context.FindLists().Count() << ';';
        for (const auto& column : context.UserColumns) out << column << ';';
        out << context.UserSettings.ListLines << '\n';
      });
    }
    return out.str();
  }

  TWebServerFolder Folder{5};
  TStartedExtension Extension{Folder};
  std::string Editor, Other, Demoted;
  int RequestId = 0;
};

// Every changing path, posted by a person who became a guest after the
// login, without the token, with another session's token and with a very
// long value; then, as a control, by a user with the right and the token.
TEST_F(WebRightsTest, EveryChangingPathChecksTheRightAndTheTokenAndRefusesLongValues) {
  const std::string editor = Login(Editor);
  const std::string other = Login(Other);
  const std::string demoted = Login(Demoted);
  // The demoted person's form was built while the right was still there.
  const std::string demotedEditId = OpenForm(demoted, RequestId);
  ASSERT_NE(demotedEditId, "none");
  SetGroup(Demoted, "Guest");

  const auto wrq = [&](const std::string& ctx) { return EncodeWorkRequestNumber(ctx, std::to_string(RequestId)); };
  const auto editId = [&](const std::string& ctx) { return ctx == demoted ? demotedEditId : OpenForm(ctx, RequestId); };
  const auto edit = [&](const std::string& ctx, TFields more) {
    TFields fields = {{"CTX", ctx},   {"WRQ", wrq(ctx)},      {"EDITID", editId(ctx)},
                      {"NEWWRQ", ""}, {"POSTREASON", "SAVE"}, {"FROM", "EDIT"}};
    fields.insert(fields.end(), more.begin(), more.end());
    return fields;
  };
  const std::string note = NoteFieldName(0);
  const std::string longText(100000, 'x');
  struct TCase {
    const char* Name;
    std::string Path;
    std::function<TFields(const std::string& ctx)> Fields;
    std::string GuestRefusal;   // the refusal's title, empty for an action open to all
    std::string LongField, LongRefusal;
  };
  const std::vector<TCase> cases = {
      {"a save", "/applyedit",
       [&](const std::string& ctx) {
         return edit(ctx, {{UpperCase(fldTitle), "Saved over the web"}});
       },
       "Edit Not Allowed", UpperCase(fldTitle), "it holds 60 characters"},
      {"a new request", "/applyedit",
       [&](const std::string& ctx) {
         return TFields{{"CTX", ctx},
                        {"WRQ", "-1"},
                        {"NEWWRQ", ""},
                        {"POSTREASON", "SAVE"},
                        {UpperCase(fldTitle), "Made by a post"},
                        {UpperCase(fldOwner), Editor}};
       },
       "New Not Allowed", UpperCase(fldTitle), "it holds 60 characters"},
      {"a note", "/applyedit",
       [&](const std::string& ctx) {
         return edit(ctx, {{"NOTETYPE", "N"}, {note + "DP_", ""}, {note, "a note"}, {note + "T_", "N"}});
       },
       "Edit Not Allowed", "EDITID", "Form Too Old"},
      {"a discussion", "/applyedit",
       [&](const std::string& ctx) {
         return edit(ctx, {{"NOTETYPE", "D"}, {note + "DP_", ""}, {note, "let us talk"}, {note + "T_", "D"}});
       },
       "Edit Not Allowed", "EDITID", "Form Too Old"},
      {"a flag", "/flagapply",
       [&](const std::string& ctx) {
         return TFields{{"CTX", ctx},      {"WRQ", wrq(ctx)}, {"selections", "\n" + Other},
                        {"NOTE_", "look"}, {"FLAGID", "0"},   {"DATETAG", ""}};
       },
       "Flag Not Allowed", "FLAGID", "Flag Error"},
      {"a new tab", "/tabchangeapply",
       [&](const std::string& ctx) {
         return TFields{{"CTX", ctx},          {"TABNO", "0"},  {"POSTOP", "S"},  {"NEWTAB", "1"},
                        {"TABLABEL", "Added"}, {"TABDESC", ""}, {"USELIST", "3"}, {"POSITION", "0"}};
       },
       "Tabs Not Allowed", "TABLABEL", "Invalid Tab Label"},
      {"a changed tab", "/tabchangeapply",
       [&](const std::string& ctx) {
         return TFields{{"CTX", ctx},     {"TABNO", "0"},          {"POSTOP", "S"},
                        {"NEWTAB", "0"},  {"TABLABEL", "Renamed"}, {"TABDESC", "Retitled"},
                        {"USELIST", "3"}, {"POSITION", "0"}};
       },
       "Tabs Not Allowed", "TABDESC", "Invalid Tab Label"},
      {"a deleted tab", "/tabchangeapply",
       [&](const std::string& ctx) {
         // The label and title of the editor's first tab as they are now.
         std::string label, title, recordSets, positions;
         TWKIReturn tab;
         WKIGetTabChange(editor, 0, label, tab, recordSets, positions, title);
         EXPECT_EQ(tab.rcMajor, 0) << tab.rcShortText;
         return TFields{{"CTX", ctx}, {"TABNO", "0"}, {"POSTOP", "D"}, {"TABLABEL", label}, {"TABDESC", title}};
       },
       "Tabs Not Allowed", "TABLABEL", "Tab Changed"},
      {"the options", "/optionsapply",
       [&](const std::string& ctx) {
         return TFields{{"CTX", ctx},           {"ROWS", "35"},    {"WIDTH", "600"},    {"HEIGHT", "800"},
                        {"DEFAULTTOEDIT", "0"}, {"OPENMANY", "1"}, {"AUTOREFRESH", "0"}};
       },
       "", "ROWS", "Invalid Options"},
      {"a sort", "/groupchange",
       [&](const std::string& ctx) {
         return TFields{{"CTX", ctx}, {"TABNO", "0"}, {"GROUPTYPE", "sort"}, {"selections", "\nStatus"}};
       },
       "", "selections", "Invalid Column Label"},
      {"the columns", "/groupchange",
       [&](const std::string& ctx) {
         return TFields{{"CTX", ctx}, {"TABNO", "0"}, {"GROUPTYPE", "cols"}, {"selections", "\nStatus"}};
       },
       "", "selections", "Invalid Column Label"},
      {"a quick sort", "/quicksort",
       [&](const std::string& ctx) {
         return TFields{{"CTX", ctx}, {"TABNO", "0"}, {"SORT", "Title"}};
       },
       "", "SORT", "Invalid Column Label"},
      {"a filter", "/filterapply",
       [&](const std::string& ctx) {
         return TFields{{"CTX", ctx},
                        {"TABNO", "0"},
                        {"USELIST", "4"},
                        {"returnv", "rulf0=" + fldID + "\nrulb0=000000\nruls0=0\nrule0=3"}};
       },
       "Filter Not Allowed", "returnv", "Cannot create a new filter item"},
      {"a find", "/applyfind",
       [&](const std::string& ctx) {
         return TFields{{"CTX", ctx}, {"FINDEXP", "printer"}, {"USELIST", "4"}};
       },
       "Find Not Allowed", "FINDEXP", "Invalid Find Text"},
  };
  const std::vector<std::string> contexts = {editor, other, demoted};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const auto post = [&](TFields fields, const std::string& token) {
      if (!token.empty()) fields.emplace_back("FTK", token);
      return Post(c.Path, Body(fields));
    };

    // The guest: refused by the right when the action needs it.
    std::string before = Snapshot(contexts);
    const TWebResponse guest = post(c.Fields(demoted), FormToken(demoted));
    if (!c.GuestRefusal.empty()) {
      EXPECT_TRUE(Holds(guest.Content, c.GuestRefusal)) << guest.Content.substr(0, 2000);
      EXPECT_TRUE(Holds(guest.Content, "Your rights do not allow"));
      EXPECT_EQ(Difference(before, Snapshot(contexts)), "");
    } else {
      EXPECT_FALSE(Holds(guest.Content, "Not Allowed")) << guest.Content.substr(0, 2000);
      EXPECT_NE(Difference(before, Snapshot(contexts)), "") << "open to a guest";
    }

    // No token, another session's token: refused, nothing written.
    for (const std::string& token : {std::string(), FormToken(other)}) {
      before = Snapshot(contexts);
      const TWebResponse refused = post(c.Fields(editor), token);
      EXPECT_TRUE(refused.Status == 403 || Holds(refused.Content, "Not Allowed"))
          << (token.empty() ? "no token" : "another token") << ": " << refused.Status << "\n"
          << refused.Content.substr(0, 2000);
      EXPECT_EQ(Difference(before, Snapshot(contexts)), "") << (token.empty() ? "no token" : "another token");
    }

    // A very long value: a clear error, nothing written.
    TFields fields = c.Fields(editor);
    for (auto& [name, value] : fields)
      if (name == c.LongField) value = c.LongField == "returnv" ? "rulf0=" + fldID + "\nruls0=" + longText : longText;
    before = Snapshot(contexts);
    const TWebResponse tooLong = post(fields, FormToken(editor));
    EXPECT_TRUE(Holds(tooLong.Content, c.LongRefusal)) << tooLong.Content.substr(0, 2000);
    EXPECT_EQ(Difference(before, Snapshot(contexts)), "") << "a long " << c.LongField;

    // The control: with the right and the token the same post writes.
    before = Snapshot(contexts);
    const TWebResponse done = post(c.Fields(editor), FormToken(editor));
    EXPECT_FALSE(Holds(done.Content, "Not Allowed")) << done.Content.substr(0, 2000);
    EXPECT_NE(Difference(before, Snapshot(contexts)), "") << "the control wrote nothing\n"
                                                          << done.Content.substr(0, 2000);
  }

  // The guest's options were stored, all but the open mode.
  const auto settings = [&](const std::string& user) {
    return Folder
        .Rows("SELECT " + QuoteIdent(fldSettings) + " FROM " + QuoteIdent(tblPeople) + " WHERE " +
                  QuoteIdent(fldLoginID) + " = ?",
              {TValue(user)})[0][0]
        .AsString();
  };
  EXPECT_TRUE(Holds(settings(Demoted), "ListLines=35")) << settings(Demoted);
  EXPECT_FALSE(Holds(settings(Demoted), "DefaultToEdit")) << settings(Demoted);
  EXPECT_TRUE(Holds(settings(Editor), "DefaultToEdit=")) << settings(Editor);

  // The other users' sessions go on as before.
  const TWebResponse list = Get("/tasklist", "CTX=" + UrlEncode(other) + "&TABNO=0");
  EXPECT_EQ(list.Status, 200);
  EXPECT_TRUE(Holds(list.Content, "filter?CTX=")) << "the other user keeps the right";
}

// A person who may not edit asks for a form: the read-only page, with no
// Save button and no form that posts; with the right back, the form again.
TEST_F(WebRightsTest, WithoutTheRightTheEditPageIsReadOnly) {
  const std::string ctx = Login(Demoted);
  const std::string wrq = UrlEncode(EncodeWorkRequestNumber(ctx, std::to_string(RequestId)));
  const std::string c = "CTX=" + UrlEncode(ctx) + "&EDIT=Y";
  const std::string title = Folder
                                .Rows("SELECT " + QuoteIdent(fldTitle) + " FROM " + QuoteIdent(tblLog) + " WHERE " +
                                          QuoteIdent(fldID) + " = ?",
                                      {TValue(int64_t(RequestId))})[0][0]
                                .AsString();
  struct TCase {
    const char* Name;
    std::string Query;
    std::string Shows;
  };
  const std::vector<TCase> cases = {
      {"a new request", c + "&WRQ=-1", "New Not Allowed"},
      {"an existing request", c + "&WRQ=" + wrq, HtmlEscape(title)},
      {"a note on it", c + "&WRQ=" + wrq + "&NOTETYPE=N", HtmlEscape(title)},
      {"its flag", c + "&WRQ=" + wrq + "&NOTETYPE=F", HtmlEscape(title)},
  };
  const auto check = [&](bool mayEdit) {
    for (const TCase& k : cases) {
      SCOPED_TRACE(std::string(k.Name) + (mayEdit ? ", may edit" : ", guest"));
      const std::string page = Get("/editrequest", k.Query).Content;
      // A form that posts a change (a refusal's OK is a form too).
      const bool form = Holds(page, "<form") && !Holds(page, "var okAction");
      const bool save = Holds(page, "setmakechange(\"SAVE\")");
      if (mayEdit) {
        EXPECT_TRUE(form);
        continue;
      }
      EXPECT_FALSE(form) << page.substr(0, 3000);
      EXPECT_FALSE(save);
      EXPECT_TRUE(Holds(page, k.Shows)) << page.substr(0, 3000);
    }
  };
  check(true);
  SetGroup(Demoted, "Guest");   // after the login: the next page knows
  const int64_t sessions = [&] {
    int64_t count = 0;
    WithContext(ctx, [&](TWebUserContext& context) { count = EditSessionCount(context); });
    return count;
  }();
  check(false);
  WithContext(ctx, [&](TWebUserContext& context) { EXPECT_EQ(EditSessionCount(context), sessions); });
  SetGroup(Demoted, "User");
  check(true);
}

// One table says what needs the Edit Records right; the toolbar follows it.
TEST(WebRights, TheTableOfActionsAndTheToolbarAgree) {
  using enum TPageAction;
  const std::vector<std::pair<TPageAction, bool>> needsEdit = {
      {New, true},   {Find, true},   {Edit, true},     {Note, true}, {Discuss, true},  {Flag, true},
      {Sort, false}, {Filter, true}, {Columns, false}, {Tabs, true}, {Refresh, false}, {Options, false}};
  TWKIUserSettings guest, user;
  user.CanEdit = true;
  for (const auto& [action, needs] : needsEdit) {
    const TActionRight& row = ActionRight(action);
    SCOPED_TRACE(ToolbarButtonTable[size_t(row.Button)].Caption);
    EXPECT_EQ(row.NeedsEdit, needs);
    EXPECT_TRUE(MayDo(user, action));
    EXPECT_EQ(MayDo(guest, action), !needs);
    if (needs) {
      TWKIReturn refused;
      RefuseAction(action, refused);
      EXPECT_EQ(refused.rcMajor, 1);
      EXPECT_EQ(refused.rcMinor, 9);
      EXPECT_TRUE(refused.rcShortText.ends_with(" Not Allowed")) << refused.rcShortText;
      EXPECT_TRUE(refused.rcLongText.starts_with("Your rights do not allow ")) << refused.rcLongText;
    }
    // A button a guest is not shown is one whose action a guest may not do.
    for (int kind : {0, 1, 4}) {
      if (ToolbarButtons(user, kind).test(size_t(row.Button))) {
        EXPECT_EQ(ToolbarButtons(guest, kind).test(size_t(row.Button)), !needs) << "page kind " << kind;
      }
    }
  }
}

}   // namespace
