// Notes, flags and attachments on the web pages: the posted notes of the edit
// form applied by two users (new, edited, emptied notes, the discussion and
// the flag markers, a note error undoing the whole pass), the blocks of the
// form, and attachment downloads (copied, linked inside and outside the
// allowed folders, through links, forged ids).
#include "WebPageCalls.h"
#include "HttpCall.h"
#include "WebFixture.h"
#include "WebHost.h"

#include "data/Globals.h"
#include "data/KestroDB.h"
#include "data/VeskUtil.h"
#include "engine/Table.h"
#include "requests/RequestAttachments.h"
#include "requests/RequestNotes.h"
#include "web/WebHttp.h"
#include "web/WebModule.h"
#include "web/WebNotes.h"
#include "web/WebUtils.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// A database session of the test's own on the fixture's server folder.
class TTestDatabase {
 public:
  // OpenKestroDatabase is handed the session that this object owns and the name "NotesTest"; the
  // destructor must close by that same name. Each object has its own session, so a test can read
  // the stored rows beside the page calls without going through a logged-in context.
  explicit TTestDatabase(const TWebServerFolder& folder)
      : FSession("notestest"), Database(OpenKestroDatabase(FSession, "NotesTest", folder.Server())) {}
  ~TTestDatabase() { FSession.CloseDatabase("NotesTest"); }
  // Returns the stored table name already quoted, so callers paste it straight into their SQL
  // text. Table and field names cannot be bound as parameters, which is why they go through
  // QuoteIdent while ids and texts go through TValues.
  std::string Log() { return QuoteIdent(Database.StoredTableName(tblLog)); }
  std::string Cmt() { return QuoteIdent(Database.StoredTableName(tblLogCmt)); }
  // A NULL value comes back as 0, so a discussion or flag marker reads as "not set" whether the
  // column holds 0 or NULL. MIN over an empty table is NULL too, and SetUp relies on that turning
  // into 0.
  int64_t Int(const std::string& sql, const TValues& values = {}) {
    const TValue value = Database.QueryValue(sql, values);
    return value.IsNull() ? 0 : value.AsInteger();
  }
  // NULL becomes an empty string here. An expectation of "" therefore does not show by itself that
  // a row exists, so the tests check NoteCount next to it where the note has to survive.
  std::string Text(const std::string& sql, const TValues& values = {}) {
    const TValue value = Database.QueryValue(sql, values);
    return value.IsNull() ? std::string() : value.AsString();
  }
  int64_t RequestValue(int64_t id, const std::string& field) {
    return Int("SELECT " + QuoteIdent(field) + " FROM " + Log() + " WHERE " + QuoteIdent(fldID) + " = ?", {TValue(id)});
  }
  // A note is found by request id and comment id together. Any column can be read through the
  // field argument and comes back as text, which is why the tests compare comment types with "0",
  // "1" and "100" rather than with numbers.
  std::string NoteText(int64_t id, int64_t commentId, const std::string& field = fldComments) {
    return Text("SELECT " + QuoteIdent(field) + " FROM " + Cmt() + " WHERE " + QuoteIdent(fldID) + " = ? AND " +
                    QuoteIdent(fldCommentID) + " = ?",
                {TValue(id), TValue(commentId)});
  }
  // A note's date as the notes' table reads it.
  TDateTime NoteDate(int64_t id, int64_t commentId) {
    TTable notes(&Database);
    notes.SetTableName(tblLogCmt);
    notes.Open();
    // The two key fields are named in one string joined by a semicolon, and the values must follow
    // in the same order. A note that is not there gives the date 0 instead of a failure.
    if (!notes.Locate(std::string(fldID) + ";" + fldCommentID, {TValue(id), TValue(commentId)})) return 0;
    return notes.FieldByName(fldCommentDate).AsDateTime();
  }
  int64_t NoteCount(int64_t id) {
    return Int("SELECT COUNT(*) FROM " + Cmt() + " WHERE " + QuoteIdent(fldID) + " = ?", {TValue(id)});
  }
  // Counts the change records of the whole table, not just those of one request. Tests therefore
  // take the count first and compare against that baseline.
  int64_t ChangeCount() { return Int("SELECT COUNT(*) FROM " + QuoteIdent(Database.StoredTableName(tblLogChg))); }
  void Exec(const std::string& sql, const TValues& values) { Database.ExecSQL(sql, values); }

 private:
  // Must stay declared ahead of Database. Members are initialised in the order of their
  // declaration, not of the initialiser list, and Database is bound to what is opened through this
  // session.
  TSession FSession;

 public:
  TDatabase& Database;
};

// Gives each test its own server folder, a started extension and one request stripped of notes and
// markers. A test logs users in, sends posted fields through Apply or whole pages through Send,
// then checks the outcome in the database through a TTestDatabase of its own, so the checks rest
// on stored rows and not only on what a page reported.
class WebNotesTest : public ::testing::Test {
 protected:
  // The extension is a member and has started before SetUp runs, so its result is checked here
  // first; a failed ASSERT in SetUp keeps the test body from running. Four users are needed: the
  // first three log in during the tests, and Users[3] is the author of the notes made by AddNote.
  void SetUp() override {
    ASSERT_EQ(Extension.Result.rcMajor, 0) << Extension.Result.rcLongText;
    ASSERT_GE(Folder.Users.size(), 4u);
    TTestDatabase db(Folder);
    // The request with the lowest id is used. With no requests at all the query yields NULL, Int
    // makes it 0, and the next line stops the test.
    RequestId = db.Int("SELECT MIN(" + QuoteIdent(fldID) + ") FROM " + db.Log());
    ASSERT_GT(RequestId, 0);
    // A request without notes or markers to begin with.
    db.Exec("DELETE FROM " + db.Cmt() + " WHERE " + QuoteIdent(fldID) + " = ?", {TValue(RequestId)});
    // The markers hold the id of a note, so they are zeroed together with the deletion above;
    // otherwise the request would still point at a note that is gone.
    db.Exec("UPDATE " + db.Log() + " SET " + QuoteIdent(fldDiscussCmt) + " = 0, " + QuoteIdent(fldFlagCmt) +
                " = 0 WHERE " + QuoteIdent(fldID) + " = ?",
            {TValue(RequestId)});
  }

  // The posted fields applied by the user of the context.
  TWKIReturn Apply(const std::string& contextId, TPostedFields& posted) {
    // Two results are kept apart: result tells whether the call into the context ran and must be
    // clean, while applied is the outcome of the notes themselves and is returned. A refused note
    // thus shows up in the returned value and does not fail the expectation here.
    TWKIReturn result, applied;
    RunContextCall(contextId, result, "ApplyNotes",
                   [&](TWebUserContext& context) { ApplyNotes(context, int(RequestId), posted, applied); });
    EXPECT_EQ(result.rcMajor, 0) << result.rcShortText << " / " << result.rcLongText;
    return applied;
  }
  // Lets a test pass a temporary. Inside, posted has a name and so counts as an lvalue, which
  // picks the overload above rather than calling this one again. Use the other overload when the
  // fields have to be looked at after the call.
  TWKIReturn Apply(const std::string& contextId, TPostedFields&& posted) { return Apply(contextId, posted); }

  // The four fields of one note on the form.
  static void NoteFields(TPostedFields& posted, int64_t commentId, const std::string& stamp, const std::string& text,
                         const std::string& letter) {
    // The field names are built from the digits of the id without its sign: note -3 is posted as
    // _COMMENTS3_DP_ for the stamp, _COMMENTS3_ for the text and _COMMENTS3_T_ for the letter, in
    // this order.
    const std::string name = NoteFieldName(commentId);
    posted.emplace_back(name + "DP_", stamp);
    posted.emplace_back(name, text);
    posted.emplace_back(name + "T_", letter);
  }
  // Builds the posted form for a single note, with id 0 standing for a new one. NOTETYPE is added
  // only when a marker is to be cleared, for example "DC1" for the discussion in note -1.
  static TPostedFields Note(int64_t commentId, const std::string& text, const std::string& letter = "N",
                            const std::string& noteType = "") {
    TPostedFields posted;
    if (!noteType.empty()) posted.emplace_back("NOTETYPE", noteType);
    // A new note carries an empty stamp. An existing one gets a fixed stamp that is not its real
    // date and author, and the tests still expect such edits to be accepted, so these calls do not
    // depend on the stamp matching.
    NoteFields(posted, commentId, commentId == 0 ? "" : "2026.12.01|SOMEONE", text, letter);
    return posted;
  }

  // Prepares a note without going through the web pages: it is added as Users[3], then its type
  // and recipients are set by SQL. The returned id is what the tests use to address the note.
  // Adding it writes a change record of its own, which a test counting changes has to allow for.
  int64_t AddNote(const std::string& text, int type = ctNote, const std::string& recipients = {}) {
    TTestDatabase db(Folder);
    const int64_t id = AddRequestNote(db.Database, RequestId, text, Folder.Users[3]);
    db.Exec("UPDATE " + db.Cmt() + " SET " + QuoteIdent(fldCommentType) + " = ?, " + QuoteIdent(fldRecipients) +
                " = ? WHERE " + QuoteIdent(fldID) + " = ? AND " + QuoteIdent(fldCommentID) + " = ?",
            {TValue(int64_t(type)), TValue(recipients), TValue(RequestId), TValue(id)});
    // A discussion or flag is recorded twice, as the type on the note and as the note's id on the
    // request, and both must agree. Every type other than ctNote and ctDiscuss is taken as a flag
    // here.
    if (type != ctNote)
      db.Exec("UPDATE " + db.Log() + " SET " + QuoteIdent(type == ctDiscuss ? fldDiscussCmt : fldFlagCmt) +
                  " = ? WHERE " + QuoteIdent(fldID) + " = ?",
              {TValue(id), TValue(RequestId)});
    return id;
  }

  // Has to be declared before Extension, which is started on this folder. Members are destroyed in
  // reverse order, so the extension goes away while its folder object still exists.
  TWebServerFolder Folder;
  TStartedExtension Extension{Folder};
  int64_t RequestId = 0;
};

}   // namespace

TEST_F(WebNotesTest, NewEditedAndEmptiedNotes) {
  const std::string ctx = Login(Folder.Users[0]);
  TTestDatabase db(Folder);
  // The baseline for the whole test. Each step that writes adds exactly one record to it: new note
  // +1, edit +2, deletion +3, with the empty and unchanged posts in between adding none.
  const int64_t changes = db.ChangeCount();

  // A new note: stored as this user's, with one change record.
  TWKIReturn result = Apply(ctx, Note(0, "first <b>note</b>"));
  ASSERT_EQ(result.rcMajor, 0) << result.rcLongText;
  ASSERT_EQ(db.NoteCount(RequestId), 1);
  // The first note of a request without notes gets the id -1. Ids of stored notes are negative,
  // which leaves 0 free to mean a new note on the form and an unset marker on the request.
  EXPECT_EQ(db.NoteText(RequestId, -1), "first <b>note</b>");
  EXPECT_EQ(db.NoteText(RequestId, -1, fldLogCmtUpdatedBy), Folder.Users[0]);
  EXPECT_EQ(db.ChangeCount(), changes + 1);

  // An empty new note and an unchanged note (other line breaks, trailing
  // blanks) write nothing.
  Apply(ctx, Note(0, "  \r\n"));
  Apply(ctx, Note(-1, "first <b>note</b>  \r\n"));
  // Both counts are needed: rewriting the note with an equal text would leave one note in place
  // and show only as an extra change record.
  EXPECT_EQ(db.NoteCount(RequestId), 1);
  EXPECT_EQ(db.ChangeCount(), changes + 1);

  // Edited, then emptied: the note goes, each with its change record.
  Apply(ctx, Note(-1, "second text"));
  EXPECT_EQ(db.NoteText(RequestId, -1), "second text");
  EXPECT_EQ(db.ChangeCount(), changes + 2);
  Apply(ctx, Note(-1, ""));
  EXPECT_EQ(db.NoteCount(RequestId), 0);
  EXPECT_EQ(db.ChangeCount(), changes + 3);
  // The deletion's record holds the text that went and none in its place.
  const std::string chg = QuoteIdent(db.Database.StoredTableName(tblLogChg));
  // The newest change record is picked by the highest change id. That is the deletion's record
  // because nothing else writes between the last Apply and this query.
  const std::string info =
      db.Text("SELECT " + QuoteIdent(fldChangeInfo) + " FROM " + chg + " WHERE " + QuoteIdent(fldChangeID) +
              " = (SELECT MAX(" + QuoteIdent(fldChangeID) + ") FROM " + chg + ")");
  EXPECT_TRUE(Holds(info, "second text")) << info;

  // A note that is gone or a field without digits is skipped.
  TPostedFields odd = Note(-7, "ghost");
  // These names carry a letter where the digits of the note id belong. They are appended to the
  // fields for note -7, which this request does not have, so one call covers both cases; the
  // outcome must be success with nothing stored, not an error.
  odd.emplace_back("_COMMENTSX_DP_", "");
  odd.emplace_back("_COMMENTSX_", "x");
  EXPECT_EQ(Apply(ctx, odd).rcMajor, 0);
  EXPECT_EQ(db.NoteCount(RequestId), 0);
}

TEST_F(WebNotesTest, DiscussionMarkerAndItsErrors) {
  const std::string ctx = Login(Folder.Users[0]);
  TTestDatabase db(Folder);
  ASSERT_EQ(Apply(ctx, Note(0, "let us talk", "D")).rcMajor, 0);
  // The marker holds the id of the discussion note, here -1, and not a yes or no. The note in turn
  // has type 1, so the link can be checked from both sides.
  const int64_t discussion = db.RequestValue(RequestId, fldDiscussCmt);
  ASSERT_EQ(discussion, -1);
  EXPECT_EQ(db.NoteText(RequestId, -1, fldCommentType), "1");

  // A second discussion is refused and writes nothing.
  const int64_t changes = db.ChangeCount();
  TWKIReturn second = Apply(ctx, Note(0, "again", "D"));
  EXPECT_EQ(second.rcMajor, 1);
  EXPECT_EQ(second.rcMinor, 15);
  EXPECT_EQ(second.rcShortText, "Discuss Error");
  // The note's author and date, the date as the desktop writes it.
  EXPECT_TRUE(Holds(second.rcLongText, HtmlEscape("The record has been edited by " + Folder.Users[0] + " at " +
                                                  DateTimeToText(db.NoteDate(RequestId, discussion)) +
                                                  ". You must edit this record again.")))
      << second.rcLongText;
  EXPECT_TRUE(Holds(second.rcLongText, "Work Request: <blockquote><P>"));
  EXPECT_EQ(db.NoteCount(RequestId), 1);

  // A note error undoes the whole pass: the edit before it is rolled back.
  const int64_t plain = AddNote("plain");
  TPostedFields both = Note(plain, "plain edited");
  // The failing note is added after the valid edit on purpose. Were it posted first, the pass
  // could stop before anything was written, and the checks below would say nothing about undoing.
  NoteFields(both, 0, "", "third", "D");
  EXPECT_EQ(Apply(ctx, both).rcShortText, "Discuss Error");
  EXPECT_EQ(db.NoteText(RequestId, plain), "plain");
  EXPECT_EQ(db.ChangeCount(), changes + 1);   // the plain note's own record

  // Clearing the discussion: the request's marks go, the note stays plain,
  // NOTETYPE is taken out of the posted fields.
  TPostedFields clear = Note(discussion, "let us talk", "D", "DC1");
  ASSERT_EQ(Apply(ctx, clear).rcMajor, 0);
  EXPECT_EQ(db.RequestValue(RequestId, fldDiscussCmt), 0);
  EXPECT_EQ(db.NoteText(RequestId, discussion, fldCommentType), "0");
  for (const auto& field : clear) EXPECT_NE(field.first, "NOTETYPE");

  // Editing a discussion note that is no longer the request's: refused.
  EXPECT_EQ(Apply(ctx, Note(discussion, "changed", "D")).rcShortText, "Discuss Error");
  EXPECT_EQ(db.NoteText(RequestId, discussion), "let us talk");
}

TEST_F(WebNotesTest, FlagRecipientsClearTheirOwnFlag) {
  const std::string a = Folder.Users[0], b = Folder.Users[1], c = Folder.Users[2];
  // The recipients stand in two places: in the first line of the note, separated by commas, and in
  // the recipients column, one per line. The test follows both while the flag is taken off person
  // by person.
  const int64_t flag = AddNote("--- [" + a + ", " + b + " flagged by " + Folder.Users[3] + "] ---\r\nplease look",
                               ctFlag, a + "\r\n" + b);
  // The flag's id is negative, so it is negated to get the digits that follow "FC" in NOTETYPE; a
  // flag with id -1 is cleared by "FC1".
  const std::string digits = std::to_string(-flag);
  TTestDatabase db(Folder);
  const std::string text = db.NoteText(RequestId, flag);

  // Someone not flagged changes nothing by clearing.
  ASSERT_EQ(Apply(Login(c), Note(flag, text, "F", "FC" + digits)).rcMajor, 0);
  EXPECT_EQ(db.NoteText(RequestId, flag, fldRecipients), a + "\r\n" + b);

  // The first recipient: only he leaves the list; the request stays flagged.
  ASSERT_EQ(Apply(Login(a), Note(flag, text, "F", "FC" + digits)).rcMajor, 0);
  EXPECT_EQ(db.NoteText(RequestId, flag, fldRecipients), b);
  EXPECT_EQ(db.RequestValue(RequestId, fldFlagCmt), flag);
  EXPECT_EQ(db.NoteText(RequestId, flag, fldCommentType), "100");
  // Only the first line, up to the line feed, is examined, as that is where the recipients are
  // listed. With the first person gone from "a, b flagged by ...", his name followed by a comma
  // must no longer occur there.
  EXPECT_FALSE(Holds(db.NoteText(RequestId, flag).substr(0, db.NoteText(RequestId, flag).find('\n')), a + ","));

  // The last: the flag leaves the request, the note stays as a plain note.
  ASSERT_EQ(Apply(Login(b), Note(flag, db.NoteText(RequestId, flag), "F", "FC" + digits)).rcMajor, 0);
  EXPECT_EQ(db.NoteText(RequestId, flag, fldRecipients), "");
  EXPECT_EQ(db.RequestValue(RequestId, fldFlagCmt), 0);
  EXPECT_EQ(db.NoteText(RequestId, flag, fldCommentType), "0");
  EXPECT_EQ(db.NoteCount(RequestId), 1);
}

TEST(WebNotesBlocks, NoteRelatedAndAttachmentBlocks) {
  const std::string ctx = "12345678901234567890123456";
  struct TCase {
    // The code decides what the block looks like. 104 and 114 share the flag picture and the
    // letter F and differ only in the link that clears the flag; 10002 is a plain note with
    // neither picture nor link.
    int Code;
    std::string Picture, ClearText, Letter;
  };
  const TCase cases[] = {
      {103, "discuss.gif", "Clear Discuss", "D"},
      {104, "flag.gif", "", "F"},
      {114, "flag.gif", "Clear Flag", "F"},
      {10002, "", "", "N"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Code);
    TWKIReturn block;
    // A note block carries the field name in the short text, the stamp in the long text and the
    // note itself in the value. The stamp and the text both hold markup here, to show that each is
    // escaped.
    block.rcShortText = NoteFieldName(-3);
    block.rcLongText = "2026.12.01|<EVE>";
    block.rcValue = "\r<script>alert(1)</script>\r\nline two";
    // The last argument is the position shown in the heading, "Note - 2", and is independent of
    // the note's id -3, which appears only as the 3 in the field names.
    const std::string html = RenderNoteBlock(ctx, 7, block, c.Code, 2);
    EXPECT_TRUE(Holds(html, "&nbsp;Note&nbsp;-&nbsp;2"));
    EXPECT_FALSE(Holds(html, "<script>"));
    EXPECT_FALSE(Holds(html, "<EVE>"));
    // Besides the escaping, this checks the line ends: the CR LF inside the value arrives in the
    // text area as a single LF.
    EXPECT_TRUE(Holds(html, "&lt;script&gt;alert(1)&lt;/script&gt;\nline two</textarea>")) << html;
    EXPECT_TRUE(Holds(html, "name=\"_COMMENTS3_T_\" value=\"" + c.Letter + "\""));
    EXPECT_TRUE(Holds(html, "name=\"_COMMENTS3_DP_\""));
    EXPECT_TRUE(Holds(html, "rows=6 cols=50 wrap=soft"));
    if (!c.Picture.empty()) {
      EXPECT_TRUE(Holds(html, "../images/" + c.Picture));
    }
    // Compares two truths, so it covers both directions: the clear picture must be there when a
    // clear text is expected and must be missing otherwise.
    EXPECT_EQ(Holds(html, "clear.gif"), !c.ClearText.empty());
    if (!c.ClearText.empty()) {
      EXPECT_TRUE(Holds(html, c.ClearText + "</a>"));
      // The clear link carries the same kind of value that the other tests post as NOTETYPE: the
      // letters DC or FC and then the digits of the note.
      EXPECT_TRUE(Holds(html, (c.Code == 103 ? "DC3" : "FC3")));
      EXPECT_FALSE(Holds(html, "'7'"));   // the number only enciphered
    }
  }

  TWKIReturn related;
  // Every entry takes three lines of the value, namely link, title and relation, after a leading
  // CR. Six lines make two entries, hence "Related - 2" below.
  related.rcValue =
      "\r" + RelatedRequestLink(ctx, "5") + "\r<b>title</b>\rPeer\r" + RelatedRequestLink(ctx, "6") + "\rT&2\rChild";
  const std::string relatedHtml = RenderRelatedBlock(ctx, 7, related);
  EXPECT_TRUE(Holds(relatedHtml, "Related - 2"));
  EXPECT_TRUE(Holds(relatedHtml, "<td>" + RelatedRequestLink(ctx, "5") + "</td>"));
  EXPECT_TRUE(Holds(relatedHtml, "Open Work Request 6';return true\">6</a>"));
  EXPECT_FALSE(Holds(relatedHtml, "'5'"));   // the number only enciphered
  EXPECT_TRUE(Holds(relatedHtml, "&lt;b&gt;title&lt;/b&gt;"));
  EXPECT_TRUE(Holds(relatedHtml, "T&amp;2"));

  const std::string link = AttachmentLink(ctx, 7, 4, "/srv/files/a b&c<x>.txt", atLinked);
  // The same name is encoded in two ways: percent escapes in the address, so "a b&c<x>.txt"
  // becomes a%20b%26c%3cx%3e.txt, and HTML entities in the visible text further down.
  EXPECT_TRUE(Holds(link, "href=\"attachment/a%20b%26c%3cx%3e.txt?CTX=" + ctx)) << link;
  EXPECT_TRUE(Holds(link, "&amp;ATTACHID=4&amp;LINK=0\"")) << link;
  EXPECT_FALSE(Holds(link, "srv")) << "the attachment is named by its id, never by the stored path";
  EXPECT_TRUE(Holds(link, ">a b&amp;c&lt;x&gt;.txt</a>")) << link;
  // The request number must not stand in the address as plain digits; it is passed in its
  // enciphered form.
  EXPECT_FALSE(Holds(link, "WRQ=7&"));
  // The link shows the file's name, not the folder it was attached from.
  const struct {
    const char* Name;
    const char* Text;
  } names[] = {{"/home/ann/private/plan.doc", "plan.doc"},
               {"C:\\Users\\ann\\Desktop\\plan 2.doc", "plan 2.doc"},
               {"\\\\server\\share\\a&b.txt", "a&amp;b.txt"},
               {"plain.txt", "plain.txt"},
               {"C:\\Users\\ann\\", "attachment"}};
  // The paths cover both slash and backslash separators. A path ending in a separator leaves no
  // file name at all, and the link then reads "attachment" so that there is still something to
  // click.
  for (const auto& n : names) {
    SCOPED_TRACE(n.Name);
    const std::string html = AttachmentLink(ctx, 7, 4, n.Name, atCopied);
    // Cuts out the visible text. The closing tag takes the last four characters, so the backward
    // search starts just before it, at size - 5, and finds the bracket that ends the opening tag.
    EXPECT_EQ(html.substr(html.rfind('>', html.size() - 5) + 1), n.Text + std::string("</a>")) << html;
    TWKIReturn block;
    block.rcValue = "\r" + html;
    EXPECT_TRUE(Holds(RenderAttachmentBlock(ctx, 7, block), html));   // still the block's own link
  }
  TWKIReturn attachments;
  attachments.rcValue = "\r" + link + "\r" + link;
  EXPECT_TRUE(Holds(RenderAttachmentBlock(ctx, 7, attachments), "Attachments - 2"));
}

// The related and attachment blocks print as markup only the links they
// would make themselves; any other line of their value is text, so a value
// that shifted the lines (a title holding line breaks) or a forged link never
// reaches the page as markup.
TEST(WebNotesBlocks, OnlyTheBlocksOwnLinksAreMarkup) {
  // Two contexts are needed because links are made for one context: a link built for the second
  // must not pass as a link of the block rendered for the first.
  const std::string ctx = "12345678901234567890123456", other = "abcdefghijklmnopqrstuvwxyz";
  const std::string link5 = RelatedRequestLink(ctx, "5"), link6 = RelatedRequestLink(ctx, "6");
  const std::string hostile = "<img src=x onerror=alert(1)>";
  struct TCase {
    const char* Name;
    std::string Value;
    int Links;   // lines printed as links
  };
  // The first case traced: nine lines make three rows of three. The second row starts with the
  // hostile line, which must print as text, while the first and third rows start with real links,
  // so 2 links are expected.
  const TCase related[] = {
      {"a title whose line breaks shift a hostile line into the link column",
       "\r" + link5 + "\rfirst\rPeer\r" + hostile + "\rlast\r" + "Peer\r" + link6 + "\rsix\rChild", 2},
      {"a title whose CR, LF and CR LF each break it", "\r" + link5 + "\ra\rb\nc\r\n" + hostile + "\rPeer", 1},
      {"a link of another context", "\r" + RelatedRequestLink(other, "5") + "\rfive\rPeer", 0},
      {"a link whose number is not its own", "\r" + ReplaceAll(link5, ">5</a>", ">6</a>") + "\rfive\rPeer", 0},
      {"a link with more to it", "\r" + ReplaceAll(link5, "<A ", "<A onclick=alert(1) ") + "\rfive\rPeer", 0},
      {"markup ending like a link", "\r" + hostile + "5</a>\rfive\rPeer", 0},
  };
  for (const TCase& c : related) {
    SCOPED_TRACE(c.Name);
    TWKIReturn block;
    block.rcValue = c.Value;
    const std::string html = RenderRelatedBlock(ctx, 7, block);
    EXPECT_FALSE(Holds(html, "<img")) << html;
    EXPECT_FALSE(Holds(html, "<A onclick")) << html;
    EXPECT_FALSE(Holds(html, "<A href='javascript:openWork(\"" + EncodeWorkRequestNumber(other, "5"))) << html;
    size_t links = 0;
    // Counts the links actually printed. The search is case-sensitive: related links are written
    // with a capital A and attachment links, counted further down, with a small one.
    for (size_t at = html.find("<A href="); at != std::string::npos; at = html.find("<A href=", at + 1)) ++links;
    EXPECT_EQ(links, size_t(c.Links)) << html;
  }

  const std::string attach = AttachmentLink(ctx, 7, 4, "/srv/files/a b&c.txt", atLinked);
  // Each refused case starts from a valid link and changes one thing: the request, the context,
  // the visible text or the address. A single deviation must be enough to turn the whole line into
  // text.
  const TCase attachments[] = {
      {"two links of the request", "\r" + attach + "\r" + AttachmentLink(ctx, 7, 5, "b.txt", atCopied), 2},
      {"markup between them", "\r" + attach + "\r" + hostile + "\r<script>alert(1)</script>", 1},
      {"a link of another request", "\r" + AttachmentLink(ctx, 8, 4, "/srv/files/a b&c.txt", atLinked), 0},
      {"a link of another context", "\r" + AttachmentLink(other, 7, 4, "/srv/files/a b&c.txt", atLinked), 0},
      {"a link whose text is not its name", "\r" + ReplaceAll(attach, "a b&amp;c.txt</a>", "<img src=x></a>"), 0},
      {"a link whose address points elsewhere", "\r" + ReplaceAll(attach, "href=\"attachment/", "href=\"http://x/"), 0},
  };
  for (const TCase& c : attachments) {
    SCOPED_TRACE(c.Name);
    TWKIReturn block;
    block.rcValue = c.Value;
    const std::string html = RenderAttachmentBlock(ctx, 7, block);
    EXPECT_FALSE(Holds(html, "<img")) << html;
    EXPECT_FALSE(Holds(html, "<script")) << html;
    EXPECT_FALSE(Holds(html, "<a href=\"http:")) << html;
    size_t links = 0;
    for (size_t at = html.find("<a href="); at != std::string::npos; at = html.find("<a href=", at + 1)) ++links;
    EXPECT_EQ(links, size_t(c.Links)) << html;
  }
  // A name's line breaks never split its link.
  const std::string broken = AttachmentLink(ctx, 7, 6, "/srv/a\r\nb\rc\nd.txt", atLinked);
  // The line break in the value separates entries, so one left inside a link would split it into
  // two. Each break in the name, with CR LF counted as one, is shown as a single blank: "a b c
  // d.txt".
  EXPECT_EQ(broken.find_first_of("\r\n"), std::string::npos) << broken;
  EXPECT_TRUE(Holds(broken, ">a b c d.txt</a>")) << broken;
  TWKIReturn one;
  one.rcValue = "\r" + broken + "\r";
  // The value ends with a CR, which must not be counted as a second, empty attachment. The
  // expected markup also fixes that the link follows the heading directly and unchanged.
  EXPECT_TRUE(Holds(RenderAttachmentBlock(ctx, 7, one), "Attachments - 1</td></tr>\n<tr><td colspan=4>" + broken));
}

TEST(WebNotesBlocks, DispositionAndType) {
  EXPECT_EQ(AttachmentDisposition("report 1.pdf"),
            "attachment; filename=\"report 1.pdf\"; filename*=UTF-8''report%201.pdf");
  // In the plain filename the quote, the backslash and both bytes of the accented letter each
  // become an underscore, giving a_b___.txt. The second form keeps the exact name as
  // percent-encoded UTF-8 for browsers that read it.
  EXPECT_EQ(AttachmentDisposition("a\"b\\\xC3\xA9.txt"),
            "attachment; filename=\"a_b___.txt\"; filename*=UTF-8''a%22b%5C%C3%A9.txt");
  EXPECT_EQ(AttachmentContentType("notes.txt"), "text/plain");
  EXPECT_EQ(AttachmentContentType("page.pdf"), "application/pdf");
  EXPECT_EQ(AttachmentContentType("data.nosuchextension"), "application/KestroWebAttachment");
}

// ---------------------------------------------------------------- downloads

namespace {

// Sends a request through the dispatcher inside the test process, without a host or a socket.
// ParseFields has to run after the query is set and before the dispatch, since it is what turns
// the query into fields.
TWebResponse Download(const std::string& path, const std::string& query) {
  TWebRequest request;
  request.Path = path;
  request.Query = query;
  request.MountPath = "/kestro/bin";
  request.ParseFields();
  TWebResponse response;
  DispatchWebRequest(request, response);
  return response;
}

}   // namespace

TEST(WebNotesDownload, AttachmentsOnlyFromTheRowAndTheAllowedFolders) {
  TWebServerFolder folder;
  const std::string allowed = folder.Sub("allowed"), outside = folder.Sub("outside");
  // The settings are written before the extension starts, so they are in place whenever it reads
  // them. The folder list is separated by semicolons, and its second entry does not exist, which
  // must not stop the first from working.
  folder.WriteWebIni("[Settings]\nServerPath=\nContextLife=10\n[Trace]\nLevel=2\n[Attachments]\nFolders=" + allowed +
                     ";/no/such/folder\n");
  auto write = [](const std::string& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; };
  write(allowed + "/inside.txt", "inside bytes");
  write(outside + "/secret.txt", "secret bytes");
  // The length is given because the text holds a NUL: 4 bytes, the NUL and 5 more make 10. Without
  // it the string would end after "%PDF" and the download check would prove little.
  write(folder.Sub("files") + "/copy me.pdf", std::string("%PDF\0bytes", 10));
  // The path of this link lies within the allowed folder while its target does not. Comparing the
  // path text alone would accept it, so the target has to be resolved first.
  std::filesystem::create_symlink(outside + "/secret.txt", allowed + "/link.txt");
  std::filesystem::create_directories(allowed + "/sub");
  // Here a folder on the way is the link and the file at the end is an ordinary one, so looking
  // only at the last part of the path would not notice it.
  std::filesystem::create_directory_symlink(outside, allowed + "/sub/out");

  TStartedExtension extension(folder);
  ASSERT_EQ(extension.Result.rcMajor, 0) << extension.Result.rcLongText;
  int64_t requestId = 0;
  std::vector<TAttachment> rows;
  {
    TSession session("attach");
    TDatabase& database = OpenKestroDatabase(session, "Attach", folder.Server());
    requestId =
        database
            .QueryValue("SELECT MIN(" + QuoteIdent(fldID) + ") FROM " + QuoteIdent(database.StoredTableName(tblLog)))
            .AsInteger();
    const std::string user = folder.Users[0];
    // The flag before the user tells copied (false) from linked (true). This file lies outside the
    // allowed folder and is still served later, as the folder list limits linked attachments and
    // not copied ones.
    rows.push_back(AddAttachment(database, requestId, folder.Sub("files") + "/copy me.pdf", false, user));
    rows.push_back(AddAttachment(database, requestId, allowed + "/inside.txt", true, user));
    rows.push_back(AddAttachment(database, requestId, outside + "/secret.txt", true, user));
    rows.push_back(AddAttachment(database, requestId, allowed + "/link.txt", true, user));
    rows.push_back(AddAttachment(database, requestId, allowed + "/sub/out/secret.txt", true, user));
    session.CloseDatabase("Attach");
  }
  const std::string ctx = Login(folder.Users[0]);
  const std::string wrq = UrlEncode(EncodeWorkRequestNumber(ctx, std::to_string(requestId)));
  // The request part is a parameter of its own, so the forged ids below can be combined with an
  // otherwise valid query.
  auto query = [&](const TAttachment& row, const std::string& wrqText) {
    return "CTX=" + ctx + "&WRQ=" + wrqText + "&ATTACHID=" + std::to_string(row.AttachID) +
           "&LINK=" + std::to_string(row.Type);
  };

  struct TCase {
    size_t Row;
    std::string Bytes, Type;   // empty Bytes: refused
  };
  const TCase cases[] = {
      {0, std::string("%PDF\0bytes", 10), "application/pdf"},
      {1, "inside bytes", "text/plain"},
      {2, "", ""},
      {3, "", ""},
      {4, "", ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(rows[c.Row].Name);
    // The file name in the address matches none of the rows. What is served must depend on the
    // request and the attachment id alone.
    const TWebResponse response = Download("/attachment/whatever.txt", query(rows[c.Row], wrq));
    // Expected for served and refused downloads alike, so it is checked ahead of the branch.
    EXPECT_EQ(HeaderValue(response, "X-Content-Type-Options"), "nosniff");
    if (c.Bytes.empty()) {
      EXPECT_FALSE(Holds(response.Content, "secret bytes"));
      EXPECT_EQ(HeaderValue(response, "Content-Disposition"), "");
      EXPECT_TRUE(Holds(response.ContentType, "text/html"));
      EXPECT_TRUE(Holds(response.Content, "outside the folders")) << response.Content;
    } else {
      EXPECT_EQ(response.Status, 200);
      EXPECT_EQ(response.Content, c.Bytes);
      EXPECT_EQ(response.ContentType, c.Type);
      EXPECT_TRUE(Holds(HeaderValue(response, "Content-Disposition"), "attachment; filename=\""));
    }
  }

  // Forged ids: a clear error, nothing served.
  for (const std::string& forgedWrq :
       {std::string("12345"), std::string("abc"),
        UrlEncode(EncodeWorkRequestNumber("99999999999999999999999999", std::to_string(requestId)))}) {
    SCOPED_TRACE(forgedWrq);
    const TWebResponse response = Download("/attachment/x.pdf", query(rows[0], forgedWrq));
    EXPECT_TRUE(Holds(response.Content, "Cannot Find Attachment")) << response.Content;
    EXPECT_EQ(HeaderValue(response, "Content-Disposition"), "");
  }
  TAttachment missing = rows[0];
  missing.AttachID = 999;
  EXPECT_TRUE(Holds(Download("/attachment/x.pdf", query(missing, wrq)).Content, "Cannot Find Attachment"));
  // A path in the link is no part of it: an old link's PATH naming another
  // file serves the row's own, and a hostile one is never shown.
  EXPECT_EQ(Download("/attachment/x.pdf", query(rows[0], wrq) + "&PATH=" + UrlEncode("/etc/passwd")).Content,
            std::string("%PDF\0bytes", 10));
  const std::string hostile =
      Download("/attachment/x.pdf",
               "CTX=" + ctx + "&WRQ=" + wrq + "&ATTACHID=999&PATH=%3Cscript%3Ealert(1)%3C%2Fscript%3E")
          .Content;
  // The message names the request and the attachment id that were looked up and nothing from PATH,
  // which is why the script text cannot appear in it.
  EXPECT_TRUE(Holds(hostile, "Cannot Find Attachment: " + std::to_string(requestId) + " 999")) << hostile;
  EXPECT_FALSE(Holds(hostile, "alert(1)"));
  // Only the request's own attachments: an attachment id only another
  // request has, through this request's link, is not found.
  TAttachment foreign;
  {
    TSession session("other");
    TDatabase& database = OpenKestroDatabase(session, "Other", folder.Server());
    const int64_t otherId =
        database
            .QueryValue("SELECT MAX(" + QuoteIdent(fldID) + ") FROM " + QuoteIdent(database.StoredTableName(tblLog)))
            .AsInteger();
    // Runs once more than there are rows, six times for five, and keeps only the last attachment.
    // Its id is then higher than any id added to the first request.
    for (size_t i = 0; i <= rows.size(); ++i)
      foreign = AddAttachment(database, otherId, folder.Sub("files") + "/copy me.pdf", false, folder.Users[0]);
    session.CloseDatabase("Other");
  }
  // Without this the check below could mislead: if the first request had an attachment with the
  // same id, its own file would rightly be served.
  ASSERT_GT(foreign.AttachID, rows.back().AttachID);
  EXPECT_TRUE(Holds(Download("/attachment/x.pdf", query(foreign, wrq)).Content, "Cannot Find Attachment"));

  // Bad requests: a path no page names is not found; the attachment page
  // without a file, a bad or missing ATTACHID or context: its error pages.
  struct TBadCase {
    std::string Path, Query;
    int Status;
    std::string Text;
  };
  const std::string other = "&ATTACHID=" + std::to_string(rows[0].AttachID) + "&LINK=1";
  // Only the unknown path gives 404. The other errors are pages with status 200, so the text of
  // the page has to be checked to tell them from a success. An id such as "1x" must be refused as
  // a whole and not read as 1.
  const TBadCase bad[] = {
      {"/no/such/page", query(rows[0], wrq), 404, "does not exist"},
      {"/attachment", query(rows[0], wrq), 200, "The path specifield is not valid."},
      {"/attachment", query(rows[0], wrq), 200, "Invalid Path"},
      {"/attachment/x.pdf", "CTX=" + ctx + "&WRQ=" + wrq + "&ATTACHID=1x", 200, "Cannot Find Attachment: "},
      {"/attachment/x.pdf", "CTX=" + ctx + "&WRQ=" + wrq, 200, "Cannot Find Attachment"},
      {"/attachment/x.pdf", "CTX=" + ctx + "&WRQ=" + wrq + "&ATTACHID=-" + std::to_string(rows[0].AttachID), 200,
       "Cannot Find Attachment"},
      {"/attachment/x.pdf", "CTX=" + ctx + "x&WRQ=" + wrq + other, 200, "Session Expired"},
      {"/attachment/x.pdf", "WRQ=" + wrq + other, 200, "Session Expired"},
  };
  for (const TBadCase& c : bad) {
    SCOPED_TRACE(c.Path + "?" + c.Query);
    const TWebResponse response = Download(c.Path, c.Query);
    EXPECT_EQ(response.Status, c.Status);
    EXPECT_TRUE(Holds(response.Content, c.Text)) << response.Content;
    // "%PDF" is the start of the file behind rows[0], the attachment these queries are built
    // around, so its absence shows that none of the refused requests leaked the content.
    EXPECT_FALSE(Holds(response.Content, "%PDF"));
    EXPECT_EQ(HeaderValue(response, "Content-Disposition"), "");
  }
}

TEST(WebNotesDownload, NoLinkedFileWithoutAllowedFolders) {
  TWebServerFolder folder;
  // No settings are written by this test, so no folder is allowed explicitly. A linked file must
  // then be refused; a missing list does not mean that every folder is open.
  const std::string file = folder.Sub("files") + "/file.txt";
  std::ofstream(file) << "linked bytes";
  TStartedExtension extension(folder);
  ASSERT_EQ(extension.Result.rcMajor, 0) << extension.Result.rcLongText;
  TAttachment row;
  int64_t requestId = 0;
  {
    TSession session("attach");
    TDatabase& database = OpenKestroDatabase(session, "Attach", folder.Server());
    requestId =
        database
            .QueryValue("SELECT MIN(" + QuoteIdent(fldID) + ") FROM " + QuoteIdent(database.StoredTableName(tblLog)))
            .AsInteger();
    row = AddAttachment(database, requestId, file, true, folder.Users[0]);
    session.CloseDatabase("Attach");
  }
  const std::string ctx = Login(folder.Users[0]);
  const TWebResponse response =
      Download("/attachment/file.txt",
               "CTX=" + ctx + "&WRQ=" + UrlEncode(EncodeWorkRequestNumber(ctx, std::to_string(requestId))) +
                   "&ATTACHID=" + std::to_string(row.AttachID) + "&LINK=0");
  EXPECT_FALSE(Holds(response.Content, "linked bytes"));
  EXPECT_TRUE(Holds(response.Content, "outside the folders"));
}

// ---------------------------------------------------------------- flag page

namespace {

std::string FieldValue(const std::string& page, const std::string& name) {
  const std::string marker = "name=\"" + name + "\" value=\"";
  const size_t at = page.find(marker);
  if (at == std::string::npos) return "<none>";
  const size_t start = at + marker.size();
  return page.substr(start, page.find('"', start) - start);
}

// The ampersand must be replaced last. "&amp;lt;" stands for the literal text "&lt;"; with the
// ampersand first it would turn into "&lt;" and then wrongly into "<". After each replacement the
// search goes on behind the inserted character.
std::string Unescaped(std::string text) {
  for (const auto& [entity, c] : std::vector<std::pair<std::string, std::string>>{
           {"&quot;", "\""}, {"&#39;", "'"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}}) {
    for (size_t at = text.find(entity); at != std::string::npos; at = text.find(entity, at + c.size()))
      text.replace(at, entity.size(), c);
  }
  return text;
}

// What a flag page showed, as its form posts it back: the flag's id, text
// and recipients.
std::string ShownFlag(const std::string& page) {
  // A browser posts field values unescaped, so the text and the names are unescaped first and then
  // URL-encoded. Skipping the first step would post entities, and the flag would look changed
  // since the page was shown.
  return "&FLAGID=" + FieldValue(page, "FLAGID") + "&DATETAG=" + FieldValue(page, "DATETAG") +
         "&FLAGTEXT_=" + UrlEncode(Unescaped(FieldValue(page, "FLAGTEXT_"))) +
         "&FLAGNAMES_=" + UrlEncode(Unescaped(FieldValue(page, "FLAGNAMES_")));
}

}   // namespace

TEST_F(WebNotesTest, FlagPageAndItsApply) {
  const std::string a = Folder.Users[0], b = Folder.Users[1], c = Folder.Users[2];
  const std::string ctx = Login(a);
  const std::string wrq = UrlEncode(EncodeWorkRequestNumber(ctx, std::to_string(RequestId)));
  // The common start of the posts: context, enciphered request and form token. Each post below
  // adds its selections, the note and the state of the flag its page had shown.
  const std::string form = "CTX=" + ctx + "&WRQ=" + wrq + "&FTK=" + UrlEncode(FormToken(ctx));
  TTestDatabase db(Folder);

  // A request without a flag: a new flag's header, every person to choose.
  TWebResponse page = Send("GET", "/flag", "CTX=" + ctx + "&WRQ=" + wrq);
  ASSERT_EQ(page.Status, 200);
  EXPECT_TRUE(Holds(page.Content, "--- [Flagged by " + a + "] ---")) << page.Content;
  EXPECT_EQ(FieldValue(page.Content, "FLAGID"), "0");
  EXPECT_TRUE(Holds(page.Content, "<option value=\"" + b + "\">"));
  // Shown in the work window's frame: the apply and Cancel replace the whole
  // window; help and the style sheet as on every page.
  for (const std::string& part : {std::string("action=\"flagapply\" target=\"_top\""),
                                  HtmlEscape("top.location.href='applyedit?CTX=" + UrlEncode(ctx) + "&WRQ=" + wrq +
                                             "&NEWWRQ=" + wrq + "&FROM=EDIT';"),
                                  std::string("function openhelp(page)"), std::string("openhelp('flagnote');"),
                                  std::string("href=\"../PelMora.css\"")}) {
    EXPECT_TRUE(Holds(page.Content, part)) << part;
  }

  // A forged request number: the error page, nothing written.
  EXPECT_TRUE(Holds(Send("GET", "/flag", "CTX=" + ctx + "&WRQ=forged").Content, "Work Request Not Found"));
  // The form token is valid here, so the forged request number is the only thing wrong and must be
  // the reason for the refusal.
  EXPECT_TRUE(Holds(Send("POST", "/flagapply", "",
                         "CTX=" + ctx + "&WRQ=forged&FTK=" + UrlEncode(FormToken(ctx)) + "&selections=%0A" + b +
                             "&NOTE_=x&FLAGID=0&DATETAG=")
                        .Content,
                    "Work Request Not Found"));

  // Without the form token, or by GET: nothing written.
  const std::string flagBody = "&selections=" + UrlEncode("\n" + b + "\n" + c + "\nNOBODY") +
                               "&NOTE_=" + UrlEncode("--- [Flagged by " + a + "] ---\r\nplease") + "&FLAGID=0&DATETAG=";
  // Two separate refusals: the first call is a POST without the form token, the second has the
  // token but is a GET. The note count below covers both at once.
  Send("POST", "/flagapply", "", "CTX=" + ctx + "&WRQ=" + wrq + flagBody);
  Send("GET", "/flagapply", form + flagBody);
  EXPECT_EQ(db.NoteCount(RequestId), 0);

  // The flag: two recipients (a name not of the list dropped), the header
  // rewritten; then the request's work frame, NEWWRQ the request itself.
  const TWebResponse applied = Send("POST", "/flagapply", "", form + flagBody);
  EXPECT_EQ(applied.Status, 303) << "the page, not the post, in the browser's history";
  const std::string frame = Followed(applied).Content;
  EXPECT_TRUE(Holds(frame, "&WRQ=" + wrq + "&EDIT=&NEWWRQ=" + wrq + "&")) << frame;
  EXPECT_TRUE(Holds(frame, "refreshOpener();")) << frame;
  const int64_t flag = db.RequestValue(RequestId, fldFlagCmt);
  // The marker holds the id of the new note, and note ids are negative. A value of 0 would mean
  // that no flag was set.
  ASSERT_LT(flag, 0);
  // The names were posted with line feeds but are stored with CR LF between them, and the unknown
  // name is gone.
  EXPECT_EQ(db.NoteText(RequestId, flag, fldRecipients), b + "\r\n" + c);
  EXPECT_EQ(db.NoteText(RequestId, flag, fldCommentType), "100");
  EXPECT_TRUE(Holds(db.NoteText(RequestId, flag), b)) << db.NoteText(RequestId, flag);

  // A second new flag, a page that showed another text of the flag, or a
  // forged id: "Flag Error", nothing written.
  page = Send("GET", "/flag", "CTX=" + ctx + "&WRQ=" + wrq);
  EXPECT_EQ(FieldValue(page.Content, "FLAGID"), std::to_string(flag));
  const std::string dateTag = FieldValue(page.Content, "DATETAG");
  EXPECT_EQ(dateTag.size(), 19u);
  // The four cases in turn: a new flag although one exists, the right flag with another text than
  // the stored one, an id that does not exist, and an id that is no number.
  for (const std::string& stale :
       {std::string("&FLAGID=0&DATETAG="),
        "&FLAGID=" + std::to_string(flag) + "&FLAGTEXT_=older&FLAGNAMES_=" + UrlEncode(b + "\r\n" + c),
        "&FLAGID=-99&DATETAG=" + dateTag, std::string("&FLAGID=x&DATETAG=")}) {
    SCOPED_TRACE(stale);
    const TWebResponse refused =
        Send("POST", "/flagapply", "", form + "&selections=" + UrlEncode("\n" + a) + "&NOTE_=x" + stale);
    EXPECT_TRUE(Holds(refused.Content, "Flag Error")) << refused.Content;
    // Only the page with the older text meets an existing flag that differs, so only there does
    // the message give the date of the stored note.
    if (stale.find("older") != std::string::npos) {
      EXPECT_TRUE(Holds(refused.Content, HtmlEscape(" at " + DateTimeToText(db.NoteDate(RequestId, flag)) + ". ")))
          << refused.Content;
    }
    EXPECT_EQ(db.NoteText(RequestId, flag, fldRecipients), b + "\r\n" + c);
  }

  // Two pages built on the same flag: the first apply wins, the second is refused.
  const std::string sameFlag = ShownFlag(page.Content);
  Send("POST", "/flagapply", "", form + "&selections=" + UrlEncode("\n" + b) + "&NOTE_=first" + sameFlag);
  EXPECT_EQ(db.NoteText(RequestId, flag, fldRecipients), b);
  EXPECT_TRUE(Holds(
      Send("POST", "/flagapply", "", form + "&selections=" + UrlEncode("\n" + c) + "&NOTE_=second" + sameFlag).Content,
      "Flag Error"));
  EXPECT_EQ(db.NoteText(RequestId, flag, fldRecipients), b);

  // Every recipient taken off: the note stays, the request is no longer flagged.
  page = Send("GET", "/flag", "CTX=" + ctx + "&WRQ=" + wrq);
  Send("POST", "/flagapply", "", form + "&selections=&NOTE_=still+here" + ShownFlag(page.Content));
  EXPECT_EQ(db.RequestValue(RequestId, fldFlagCmt), 0);
  EXPECT_EQ(db.NoteText(RequestId, flag, fldCommentType), "0");
  EXPECT_EQ(db.NoteCount(RequestId), 1);

  // Without the Edit Records right (the person moved into the guest group):
  // refused, nothing written.
  const auto group = [&](const std::string& name) {
    // Changes the group directly in the database while the login stays as it is. The refusals
    // below therefore show that the right is looked at again within a running context and not only
    // at login.
    Folder.Exec("UPDATE " + QuoteIdent(tblPeople) + " SET " + QuoteIdent(fldPerm) + " = ? WHERE " +
                    QuoteIdent(fldLoginID) + " = ?",
                {TValue(name), TValue(a)});
  };
  group("Guest");
  EXPECT_TRUE(Holds(Send("GET", "/flag", "CTX=" + ctx + "&WRQ=" + wrq).Content, "Flag Not Allowed"));
  EXPECT_TRUE(Holds(Send("POST", "/flagapply", "", form + flagBody).Content, "Flag Not Allowed"));
  EXPECT_EQ(Apply(ctx, Note(0, "no right")).rcShortText, "Notes Not Allowed");
  EXPECT_EQ(db.RequestValue(RequestId, fldFlagCmt), 0);
  EXPECT_EQ(db.NoteCount(RequestId), 1);
  group("User");
  Send("GET", "/flag", "CTX=" + ctx + "&WRQ=" + wrq);   // the right taken again

  // A blank flag text deletes the flag note.
  Send("POST", "/flagapply", "", form + "&selections=" + UrlEncode("\n" + b) + "&NOTE_=x&FLAGID=0&DATETAG=");
  const int64_t again = db.RequestValue(RequestId, fldFlagCmt);
  ASSERT_LT(again, 0);
  page = Send("GET", "/flag", "CTX=" + ctx + "&WRQ=" + wrq);
  EXPECT_EQ(FieldValue(page.Content, "FLAGID"), std::to_string(again));
  // The plus sign decodes to a blank, so the note text is empty apart from white space. A
  // recipient is still chosen, which shows that the blank text decides. One note remains
  // afterwards: the plain one left by the first flag.
  Send("POST", "/flagapply", "", form + "&selections=" + UrlEncode("\n" + b) + "&NOTE_=+" + ShownFlag(page.Content));
  EXPECT_EQ(db.RequestValue(RequestId, fldFlagCmt), 0);
  EXPECT_EQ(db.NoteCount(RequestId), 1);
}

// The edit form's related and attachment blocks of a request whose related
// request's title and attachment's name hold line breaks (CR LF, CR, LF): each
// stays one entry on one line, shown as text, and the entries after it keep
// their places.
TEST_F(WebNotesTest, LineBreaksInTitlesAndNamesKeepTheBlocksWhole) {
  const std::string hostile = "first\r\nPeer\r<img src=x onerror=alert(1)>\nlast";
  int64_t plain = 0, broken = 0;
  {
    TTestDatabase db(Folder);
    // Takes the next two ids above the fixture's request. The broken title goes to the lower one,
    // so the plain entry is the one that would be pushed out of place if a line break counted as a
    // new line.
    broken = db.Int("SELECT MIN(" + QuoteIdent(fldID) + ") FROM " + db.Log() + " WHERE " + QuoteIdent(fldID) + " > ?",
                    {TValue(RequestId)});
    plain = db.Int("SELECT MIN(" + QuoteIdent(fldID) + ") FROM " + db.Log() + " WHERE " + QuoteIdent(fldID) + " > ?",
                   {TValue(broken)});
    ASSERT_GT(plain, 0);
    db.Exec("UPDATE " + db.Log() + " SET " + QuoteIdent(fldTitle) + " = ? WHERE " + QuoteIdent(fldID) + " = ?",
            {TValue(hostile), TValue(broken)});
    db.Exec(
        "UPDATE " + db.Log() + " SET " + QuoteIdent(fldTitle) + " = 'plain title' WHERE " + QuoteIdent(fldID) + " = ?",
        {TValue(plain)});
    const std::string relations = QuoteIdent(db.Database.StoredTableName(tblLogRel));
    db.Exec("DELETE FROM " + relations + " WHERE " + QuoteIdent(fldID) + " = ?", {TValue(RequestId)});
    // Both relations are written with relation 0, which the page shows as "Peer". The request's
    // old relations were deleted above, so the block must count exactly these two.
    for (const int64_t other : {broken, plain})
      db.Exec("INSERT INTO " + relations + " (" + QuoteIdent(fldID) + ", " + QuoteIdent(fldRelation) + ", " +
                  QuoteIdent(fldOtherID) + ") VALUES (?, 0, ?)",
              {TValue(RequestId), TValue(other)});
    const std::string attachments = QuoteIdent(db.Database.StoredTableName(tblLogAtt));
    db.Exec("DELETE FROM " + attachments + " WHERE " + QuoteIdent(fldLogAttID) + " = ?", {TValue(RequestId)});
    // The row is inserted directly and no file stands behind it, as the edit page only lists the
    // attachment. The name has no slash after "/files/", so the whole of the hostile text belongs
    // to the shown file name.
    db.Exec("INSERT INTO " + attachments + " (" + QuoteIdent(fldLogAttID) + ", " + QuoteIdent(fldAttachID) + ", " +
                QuoteIdent(fldName) + ", " + QuoteIdent(fldType) + ") VALUES (?, 1, ?, 1)",
            {TValue(RequestId), TValue("/files/" + hostile + ".txt")});
  }
  const std::string ctx = Login(Folder.Users[0]);
  const std::string page =
      Download("/editrequest",
               "CTX=" + UrlEncode(ctx) + "&WRQ=" + UrlEncode(EncodeWorkRequestNumber(ctx, std::to_string(RequestId))))
          .Content;
  // CR LF, CR and LF each turn into one blank and the angle brackets are escaped, so the four
  // lines of the title come out as this single one.
  const std::string shown = "first Peer &lt;img src=x onerror=alert(1)&gt; last";
  EXPECT_FALSE(Holds(page, "<img src=x")) << page;
  EXPECT_TRUE(Holds(page, "Related - 2")) << page;
  EXPECT_TRUE(Holds(page, "<tr><td>" + RelatedRequestLink(ctx, std::to_string(broken)) + "</td><td>" + shown +
                              "</td><td>Peer</td></tr>"))
      << page;
  EXPECT_TRUE(Holds(page, "<tr><td>" + RelatedRequestLink(ctx, std::to_string(plain)) +
                              "</td><td>plain title</td><td>Peer</td></tr>"))
      << page;
  EXPECT_TRUE(Holds(page, "Attachments - 1")) << page;
  EXPECT_TRUE(Holds(page, ">" + shown + ".txt</a><BR>")) << page;
}

// Through the host: the bytes as stored (a NUL among them), the download's
// headers as the browser receives them.
TEST(WebNotesDownload, ThroughTheHost) {
  TWebServerFolder folder;
  const std::string files = folder.Sub("files");
  folder.WriteWebIni("[Settings]\nServerPath=\nContextLife=10\n[Attachments]\nFolders=" + files + "\n");
  // 12 bytes in all: "caf", two bytes for the accented letter, the NUL, 01, FF and "tail". The
  // explicit length keeps the part after the NUL, and 01 and FF would show any conversion of the
  // content on its way.
  const std::string bytes("caf\xC3\xA9\0\x01\xFFtail", 12);
  std::ofstream(files + "/r\xC3\xA9sum\xC3\xA9 1.txt", std::ios::binary) << bytes;
  int64_t requestId = 0;
  TAttachment row;
  {
    TSession session("attach");
    TDatabase& database = OpenKestroDatabase(session, "Attach", folder.Server());
    requestId =
        database
            .QueryValue("SELECT MIN(" + QuoteIdent(fldID) + ") FROM " + QuoteIdent(database.StoredTableName(tblLog)))
            .AsInteger();
    row = AddAttachment(database, requestId, files + "/r\xC3\xA9sum\xC3\xA9 1.txt", false, folder.Users[0]);
    session.CloseDatabase("Attach");
  }
  // The host is given the library by its name inside the server folder, so the link has to exist
  // before the process is started.
  std::filesystem::create_symlink(KESTROWEB_PATH, folder.LibraryFile());
  // The runtime directory is set to a folder of this test, so the process does not share the one
  // of the user running the tests.
  TWebHostProcess host(folder.LibraryFile(), KESTRO_WEB_STATIC_DIR,
                       std::vector<std::string>{"XDG_RUNTIME_DIR=" + folder.Sub("run")});
  std::string loginPage;
  const std::string ctx = LogInOverHttp(host.BaseUrl(), folder.Users[0], WebTestPassword, &loginPage);
  ASSERT_FALSE(ctx.empty()) << loginPage;
  // The link is built in this process but read by the host process, so both must work with the
  // same secret. It is loaded from the server folder and has to be set before AttachmentLink is
  // called.
  SetWebSecret(LoadWebSecret(folder.Server()));
  const std::string link = AttachmentLink(ctx, int(requestId), row.AttachID, row.Name, row.Type);
  // 6 is the length of the searched text up to and including the quote, so start is the first
  // character of the address.
  const size_t start = link.find("href=\"") + 6;
  std::string href = link.substr(start, link.find('"', start) - start);
  // The address was cut out of HTML, where its ampersands are escaped. They are restored here as a
  // browser would do it before sending the request.
  href = ReplaceAll(href, "&amp;", "&");
  const THttpReply reply = SendHttp("GET", host.BaseUrl() + href);
  EXPECT_EQ(reply.Status, 200) << reply.Body;
  EXPECT_EQ(reply.Body, bytes);
  EXPECT_TRUE(Holds(reply.ContentType, "text/plain")) << reply.ContentType;
  EXPECT_EQ(reply.Header("X-Content-Type-Options"), "nosniff");
  // Each accented letter is two bytes and becomes two underscores, while the blank stays:
  // "r__sum__ 1.txt". The encoded form keeps the real name, with the blank as %20.
  EXPECT_EQ(reply.Header("Content-Disposition"),
            "attachment; filename=\"r__sum__ 1.txt\"; filename*=UTF-8''r%C3%A9sum%C3%A9%201.txt");
}
