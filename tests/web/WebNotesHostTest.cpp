// Notes, flags and discussions on the edit form and the flag page of the
// real host, two users on one request through HTTP as a browser sends it:
// every note is judged against the text the user's form showed (a save that
// changed only a field never writes the form's old note over another
// user's; a note both changed, or one deleted meanwhile, is refused with
// both texts and offered again with the user's change); a refused
// discussion or flag keeps everything typed; the flag page and the edit
// form never write over each other's flag; a flag's recipients get "Clear
// Flag"; Discuss puts the cursor in its note and an untouched discussion is
// no note; a note keeps its text through every save.
#include "WebFormPosts.h"
#include "WebHostFixture.h"

#include "data/Globals.h"
#include "data/VeskUtil.h"
#include "engine/Table.h"
#include "requests/RequestNotes.h"
#include "web/KestroWebApi.h"
#include "web/WebUtils.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

std::string Posted(const std::string& text) { return PostedText(text); }

class WebNotesHostTest : public TWebHostFixture {
 protected:
  void SetUp() override {
    StartHost();
    Id = Folder.OpenRequestWithoutNotes();
    A = LogIn(Folder.Users[0]);
    B = LogIn(Folder.Users[1]);
  }

  std::string Wrq(const std::string& ctx) const { return EncodeWorkRequestNumber(ctx, std::to_string(Id)); }
  std::string EditPage(const std::string& ctx, const std::string& noteType = "") {
    return Get("editrequest?CTX=" + UrlEncode(ctx) + "&WRQ=" + UrlEncode(Wrq(ctx)) +
               (noteType.empty() ? "" : "&NOTETYPE=" + noteType))
        .Body;
  }
  // The form of the page posted as a browser sends it: every note as the
  // page holds it unless given, and the fields given.
  THttpReply Save(const std::string& ctx, const std::string& page, std::map<std::string, std::string> fields,
                  const std::string& noteType = "") {
    return PostAndFollow("applyedit", EditFormBody(ctx, Wrq(ctx), page, fields, noteType));
  }
  void AddNote(int64_t commentId, const std::string& text, int type = ctNote, const std::string& recipients = "") {
    Folder.Exec("INSERT INTO " + QuoteIdent(tblLogCmt) + " (" + QuoteIdent(fldID) + ", " + QuoteIdent(fldCommentID) +
                    ", " + QuoteIdent(fldCommentType) + ", " + QuoteIdent(fldComments) + ", " +
                    QuoteIdent(fldRecipients) + ", " + QuoteIdent(fldLogCmtUpdatedBy) + ", " +
                    QuoteIdent(fldCommentDate) + ") VALUES (?, ?, ?, ?, ?, ?, 46000.5)",
                {TValue(Id), TValue(commentId), TValue(int64_t(type)), TValue(text), TValue(recipients),
                 TValue(Folder.Users[2])});
    if (type != ctNote)
      Folder.Exec("UPDATE " + QuoteIdent(tblLog) + " SET " +
                      QuoteIdent(type == ctDiscuss ? fldDiscussCmt : fldFlagCmt) + " = ? WHERE " + QuoteIdent(fldID) +
                      " = ?",
                  {TValue(commentId), TValue(Id)});
  }
  std::string Note(int64_t commentId, const std::string& field = fldComments) {
    const auto rows = Folder.Rows("SELECT " + QuoteIdent(field) + " FROM " + QuoteIdent(tblLogCmt) + " WHERE " +
                                      QuoteIdent(fldID) + " = ? AND " + QuoteIdent(fldCommentID) + " = ?",
                                  {TValue(Id), TValue(commentId)});
    return rows.empty() ? std::string("<none>") : rows[0][0].IsNull() ? std::string() : rows[0][0].AsString();
  }
  std::vector<std::string> NoteTexts() {
    std::vector<std::string> texts;
    for (const auto& row :
         Folder.Rows("SELECT " + QuoteIdent(fldComments) + " FROM " + QuoteIdent(tblLogCmt) + " WHERE " +
                         QuoteIdent(fldID) + " = ? ORDER BY " + QuoteIdent(fldCommentID) + " DESC",
                     {TValue(Id)}))
      texts.push_back(row[0].AsString());
    return texts;
  }
  TValue Stored(const std::string& field) {
    return Folder.Rows(
        "SELECT " + QuoteIdent(field) + " FROM " + QuoteIdent(tblLog) + " WHERE " + QuoteIdent(fldID) + " = ?",
        {TValue(Id)})[0][0];
  }
  // The flag page's form posted as the page left it, with the recipients and text given.
  THttpReply ApplyFlag(const std::string& ctx, const std::string& page, const std::string& recipients,
                       const std::string& text) {
    return PostAndFollow(
        "flagapply", "CTX=" + UrlEncode(ctx) + "&WRQ=" + UrlEncode(Wrq(ctx)) +
                         "&FTK=" + UrlEncode(HiddenValue(page, "FTK")) + "&selections=" + UrlEncode("\n" + recipients) +
                         "&NOTE_=" + UrlEncode(Posted(text)) + "&FLAGID=" + UrlEncode(HiddenValue(page, "FLAGID")) +
                         "&DATETAG=" + UrlEncode(HiddenValue(page, "DATETAG")) +
                         "&FLAGTEXT_=" + UrlEncode(HiddenValue(page, "FLAGTEXT_")) +
                         "&FLAGNAMES_=" + UrlEncode(HiddenValue(page, "FLAGNAMES_")) +
                         "&FLAGFORM=" + UrlEncode(HiddenValue(page, "FLAGFORM")));
  }
  std::string FlagPage(const std::string& ctx) {
    return Get("flag?CTX=" + UrlEncode(ctx) + "&WRQ=" + UrlEncode(Wrq(ctx))).Body;
  }

  int64_t Id = 0;
  std::string A, B;   // two users' contexts
};

// The title field of the form (named as the database names it).
std::string TitleField() { return UpperCase(fldTitle); }

}   // namespace

// A's form was opened before B changed note 1, deleted note 1, or changed
// the flag text; A saves a change of the title only. B's note stands.
TEST_F(WebNotesHostTest, AFieldOnlySaveNeverWritesTheFormsOldNoteOverAnotherUsersNewerOne) {
  enum TWhat { wtChanged, wtDeleted, wtFlag };
  const struct {
    const char* Name;
    TWhat What;
  } cases[] = {{"B changed the note", wtChanged}, {"B deleted the note", wtDeleted}, {"B changed the flag", wtFlag}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Folder.Exec("DELETE FROM " + QuoteIdent(tblLogCmt) + " WHERE " + QuoteIdent(fldID) + " = ?", {TValue(Id)});
    const bool flag = c.What == wtFlag;
    AddNote(-1, flag ? "--- [" + Folder.Users[1] + " flagged by X] ---\r\nlook" : "first", flag ? ctFlag : ctNote,
            flag ? Folder.Users[1] : "");
    const std::string form = EditPage(A);
    ASSERT_EQ(NoteAreas(form).count("_COMMENTS1_"), 1u) << form;
    if (flag) {
      const std::string page = FlagPage(B);
      ApplyFlag(B, page, Folder.Users[1], HiddenValue(page, "FLAGTEXT_") + " and B's line");
    } else {
      Save(B, EditPage(B), {{"_COMMENTS1_", c.What == wtDeleted ? std::string() : "first, B's line"}});
    }
    const std::string theirs = Note(-1);
    ASSERT_NE(theirs, flag ? "--- [" + Folder.Users[1] + " flagged by X] ---\r\nlook" : "first");
    const THttpReply reply = Save(A, form, {{TitleField(), std::string("Title by A ") + c.Name}});
    EXPECT_FALSE(Holds(reply.Body, "error.gif")) << reply.Body;
    EXPECT_EQ(Stored(fldTitle).AsString(), std::string("Title by A ") + c.Name);
    EXPECT_EQ(Note(-1), theirs) << "B's note stands";
  }
}

// A and B both change note 1 (or B deletes it, or A empties it after B's
// change): A's save is refused with both texts, nothing of it stored; the
// form offered again holds A's change on the stored note (a note A left
// alone shows B's text), and its Save stores A's text.
TEST_F(WebNotesHostTest, ANoteChangedOrDeletedSinceTheFormShowedItIsRefusedAndOfferedAgainWithTheUsersChange) {
  const struct {
    const char* Name;
    bool BDeletes;
    std::string Mine;     // A's text of note 1 ("" empties it)
    std::string Listed;   // the refusal's line (after the name of who changed it)
  } cases[] = {
      {"both changed", false, "first, A's line",
       " changed note 1 meanwhile: it reads &quot;first, B&#39;s line&quot; (yours: &quot;first, A&#39;s "
       "line&quot;)."},
      {"B deleted, A changed", true, "first, A's line",
       " deleted note 1 meanwhile (yours: &quot;first, A&#39;s line&quot;)."},
      {"B changed, A emptied", false, "", " changed note 1 meanwhile: it reads &quot;first, B&#39;s line&quot; (you "
                                          "deleted it)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Folder.Exec("DELETE FROM " + QuoteIdent(tblLogCmt) + " WHERE " + QuoteIdent(fldID) + " = ?", {TValue(Id)});
    AddNote(-1, "first");
    AddNote(-2, "second");
    const std::string title = Stored(fldTitle).AsString();
    const std::string form = EditPage(A);
    Save(B, EditPage(B),
         {{"_COMMENTS1_", c.BDeletes ? std::string() : "first, B's line"}, {"_COMMENTS2_", "second, B's line"}});
    const THttpReply refused = Save(A, form, {{"_COMMENTS1_", c.Mine}, {TitleField(), "A's title"}});
    EXPECT_TRUE(Holds(refused.Body, "Record Changed by Another User")) << refused.Body;
    EXPECT_TRUE(Holds(refused.Body, (c.BDeletes ? std::string("Another user") : Folder.Users[1]) + c.Listed))
        << refused.Body;
    EXPECT_EQ(Stored(fldTitle).AsString(), title) << "nothing of the save is stored";
    EXPECT_EQ(Note(-1), c.BDeletes ? "<none>" : "first, B's line");
    EXPECT_EQ(Note(-2), "second, B's line");
    // Offered again: A's title and A's change; B's text where A changed nothing.
    const auto areas = NoteAreas(refused.Body);
    EXPECT_TRUE(Holds(refused.Body, "value=\"A&#39;s title\"")) << refused.Body;
    if (c.BDeletes) {
      EXPECT_EQ(areas.count("_COMMENTS1_"), 0u);
      ASSERT_EQ(areas.count("_COMMENTS0_"), 1u) << "A's text comes back as a new note";
      EXPECT_EQ(areas.at("_COMMENTS0_"), c.Mine);
    } else {
      EXPECT_EQ(areas.at("_COMMENTS1_"), c.Mine);
    }
    EXPECT_EQ(areas.at("_COMMENTS2_"), "second, B's line");
    // Save again: A's change is stored, B's other note kept.
    const THttpReply saved = Save(A, refused.Body, {});
    EXPECT_FALSE(Holds(saved.Body, "error.gif")) << saved.Body;
    EXPECT_EQ(Stored(fldTitle).AsString(), "A's title");
    EXPECT_EQ(Note(-2), "second, B's line");
    if (c.BDeletes)
      EXPECT_EQ(NoteTexts().back(), c.Mine);
    else
      EXPECT_EQ(Note(-1), c.Mine.empty() ? "<none>" : c.Mine);
    Folder.Exec(
        "UPDATE " + QuoteIdent(tblLog) + " SET " + QuoteIdent(fldTitle) + " = ? WHERE " + QuoteIdent(fldID) + " = ?",
        {TValue(title), TValue(Id)});
  }
}

// A note and the Description, longer than a quote's usual cut, both
// lengthened at their end by A and B: A's refusal shows B's line of each,
// once, beside A's; the form keeps A's text, and a Save again (A's
// informed choice) stores it.
TEST_F(WebNotesHostTest, ARefusalShowsTheOtherUsersLineWholeAndOnce) {
  const std::string note = "Moved to the next sprint. A second line of the note that is long enough";
  const std::string description = "The printer on floor 3 jams on every second sheet of the thick paper.";
  const std::string descriptionField = UpperCase(fldDescription);
  for (const bool withDescription : {false, true}) {
    SCOPED_TRACE(withDescription ? "the note and the Description" : "the note alone");
    Folder.Exec("DELETE FROM " + QuoteIdent(tblLogCmt) + " WHERE " + QuoteIdent(fldID) + " = ?", {TValue(Id)});
    Folder.Exec("UPDATE " + QuoteIdent(tblLog) + " SET " + QuoteIdent(fldDescription) + " = ? WHERE " +
                    QuoteIdent(fldID) + " = ?",
                {TValue(description), TValue(Id)});
    AddNote(-1, note);
    const std::string form = EditPage(A);
    std::map<std::string, std::string> theirs = {{"_COMMENTS1_", note + "\nB's added line"}};
    std::map<std::string, std::string> mine = {{"_COMMENTS1_", note + "\nA's added line"}};
    if (withDescription) {
      theirs[descriptionField] = description + "\nB's description line";
      mine[descriptionField] = description + "\nA's description line";
    }
    Save(B, EditPage(B), theirs);
    const THttpReply refused = Save(A, form, mine);
    EXPECT_TRUE(Holds(refused.Body, "error.gif")) << refused.Body;
    const auto count = [&](const std::string& part) {
      int n = 0;
      for (size_t at = refused.Body.find(part); at != std::string::npos; at = refused.Body.find(part, at + 1)) ++n;
      return n;
    };
    EXPECT_EQ(count("B&#39;s added line"), 1) << refused.Body;
    EXPECT_EQ(count("note 1"), 1) << "the note is named once";
    EXPECT_TRUE(Holds(refused.Body, Folder.Users[1] + " changed note 1 meanwhile: it reads &quot;...<br>&nbsp;&nbsp;&nbsp;&nbsp;B&#39;s added "
                                                      "line&quot; (yours: &quot;...<br>&nbsp;&nbsp;&nbsp;&nbsp;A&#39;s added line&quot;)."))
        << refused.Body;
    if (withDescription) {
      EXPECT_EQ(count("B&#39;s description line"), 1) << refused.Body;
      EXPECT_TRUE(Holds(refused.Body,
                        "Description: stored &quot;...<br>&nbsp;&nbsp;&nbsp;&nbsp;B&#39;s description line&quot;, yours &quot;...<br>&nbsp;&nbsp;&nbsp;&nbsp;A&#39;s "
                        "description line&quot;"))
          << refused.Body;
    }
    EXPECT_TRUE(Holds(Note(-1), "B's added line")) << "nothing of A's stored";
    // The form keeps A's text; Save again stores it, as A chose.
    EXPECT_EQ(NoteAreas(refused.Body).at("_COMMENTS1_"), note + "\nA's added line");
    std::map<std::string, std::string> again;
    if (withDescription) {
      const std::string area = "<textarea name=\"" + descriptionField + "\" rows=6 cols=50 wrap=soft>\n";
      const size_t at = refused.Body.find(area);
      ASSERT_NE(at, std::string::npos) << refused.Body;
      const size_t start = at + area.size();
      again[descriptionField] = HtmlUnescaped(refused.Body.substr(start, refused.Body.find("</textarea>", start) - start));
      EXPECT_EQ(again[descriptionField], description + "\nA's description line");
    }
    const THttpReply saved = Save(A, refused.Body, again);
    EXPECT_FALSE(Holds(saved.Body, "error.gif")) << saved.Body;
    EXPECT_EQ(Note(-1), note + "\r\nA's added line");
    if (withDescription) {
      EXPECT_EQ(Stored(fldDescription).AsString(), description + "\r\nA's description line");
    }
  }
}

// A discussion or a flag refused because B wrote them meanwhile: the form
// (or the flag page) comes back with everything A typed, B's discussion or
// flag shown beside it, the request named by its stored title, never by
// A's unsaved one; nothing is stored until A saves again.
TEST_F(WebNotesHostTest, ARefusedDiscussionOrFlagKeepsEveryTypedField) {
  const std::string title = Stored(fldTitle).AsString();
  const std::string named = "Work Request: <blockquote><P>" + std::to_string(Id);
  const auto namesStoredTitle = [&](const std::string& body) {
    const size_t at = body.find(named);
    return at != std::string::npos && Holds(body.substr(at, 300), HtmlEscape(title)) &&
           !Holds(body.substr(at, 300), "A&#39;s title");
  };
  // The discussion note both A and B changed: "Discuss Error".
  AddNote(-1, "--- [Discussed by X] ---\r\ntalk", ctDiscuss);
  const std::string form = EditPage(A);
  Save(B, EditPage(B), {{"_COMMENTS1_", "--- [Discussed by X] ---\ntalk, B's line"}});
  THttpReply refused =
      Save(A, form, {{"_COMMENTS1_", "--- [Discussed by X] ---\ntalk, A's line"}, {TitleField(), "A's title"}});
  EXPECT_TRUE(Holds(refused.Body, "<b>Discuss Error</b>")) << refused.Body;
  EXPECT_TRUE(namesStoredTitle(refused.Body)) << refused.Body;
  EXPECT_TRUE(Holds(refused.Body, Folder.Users[1] +
                                     " changed note 1 meanwhile: it reads &quot;...<br>&nbsp;&nbsp;&nbsp;&nbsp;talk, B&#39;s line&quot; (yours: "
                                     "&quot;...<br>&nbsp;&nbsp;&nbsp;&nbsp;talk, A&#39;s line&quot;)."))
      << "B's text beside A's";
  EXPECT_EQ(NoteAreas(refused.Body).at("_COMMENTS1_"), "--- [Discussed by X] ---\ntalk, A's line");
  EXPECT_TRUE(Holds(refused.Body, "value=\"A&#39;s title\""));
  EXPECT_EQ(Stored(fldTitle).AsString(), title);
  EXPECT_TRUE(Holds(Note(-1), "B's line"));
  Save(A, refused.Body, {});
  EXPECT_EQ(Stored(fldTitle).AsString(), "A's title");
  EXPECT_TRUE(Holds(Note(-1), "A's line"));

  // A new discussion where B started one meanwhile: refused, A's text kept
  // as a note beside B's discussion, which stays the request's.
  Folder.Exec("DELETE FROM " + QuoteIdent(tblLogCmt) + " WHERE " + QuoteIdent(fldID) + " = ?", {TValue(Id)});
  Folder.Exec("UPDATE " + QuoteIdent(tblLog) + " SET " + QuoteIdent(fldDiscussCmt) + " = 0, " + QuoteIdent(fldTitle) +
                  " = ? WHERE " + QuoteIdent(fldID) + " = ?",
              {TValue(title), TValue(Id)});
  const std::string discuss = EditPage(A, "D");
  ASSERT_EQ(NoteAreas(discuss).count("_COMMENTS0_"), 1u) << discuss;
  Save(B, EditPage(B, "D"), {{"_COMMENTS0_", "--- [Discussed by " + Folder.Users[1] + "] ---\nB talks"}});
  const int64_t theirs = Stored(fldDiscussCmt).AsInteger();
  ASSERT_LT(theirs, 0);
  refused =
      Save(A, discuss,
           {{"_COMMENTS0_", "--- [Discussed by " + Folder.Users[0] + "] ---\nA talks"}, {TitleField(), "A's title"}});
  EXPECT_TRUE(Holds(refused.Body, "error.gif")) << refused.Body;
  EXPECT_TRUE(namesStoredTitle(refused.Body)) << refused.Body;
  EXPECT_TRUE(Holds(refused.Body, Folder.Users[1] + " started a discussion of this request meanwhile (note 1: "))
      << refused.Body;
  const auto areas = NoteAreas(refused.Body);
  ASSERT_EQ(areas.count("_COMMENTS0_"), 1u) << refused.Body;
  EXPECT_TRUE(Holds(areas.at("_COMMENTS0_"), "A talks"));
  EXPECT_TRUE(Holds(areas.at("_COMMENTS" + std::to_string(-theirs) + "_"), "B talks")) << "B's discussion beside it";
  EXPECT_TRUE(Holds(refused.Body, "value=\"A&#39;s title\""));
  EXPECT_EQ(Stored(fldTitle).AsString(), title);
  EXPECT_EQ(NoteTexts().size(), 1u);
  Save(A, refused.Body, {});
  EXPECT_EQ(Stored(fldTitle).AsString(), "A's title");
  EXPECT_EQ(NoteTexts().size(), 2u);
  EXPECT_EQ(Stored(fldDiscussCmt).AsInteger(), theirs);

  // Flag: A's flag page; B flags meanwhile; A's OK comes back with A's
  // recipients and text, B's flag named beside them; OK again stores A's.
  const std::string page = FlagPage(A);
  const std::string bPage = FlagPage(B);
  ApplyFlag(B, bPage, Folder.Users[2], "--- [Flagged by " + Folder.Users[1] + "] ---\nB's flag");
  const int64_t flag = Stored(fldFlagCmt).AsInteger();
  ASSERT_LT(flag, 0);
  const THttpReply flagRefused =
      ApplyFlag(A, page, Folder.Users[1], "--- [Flagged by " + Folder.Users[0] + "] ---\nA's flag");
  EXPECT_TRUE(Holds(flagRefused.Body, "<b>Flag Error</b>")) << flagRefused.Body;
  EXPECT_TRUE(Holds(flagRefused.Body, "A&#39;s flag</textarea>")) << "A's text kept";
  EXPECT_TRUE(Holds(flagRefused.Body, "<select id=\"flagto\" multiple size=12><option value=\"" + Folder.Users[1]))
      << "A's recipients kept";
  EXPECT_TRUE(Holds(flagRefused.Body, "B&#39;s flag&quot;")) << "B's flag shown beside";
  EXPECT_EQ(Stored(fldFlagCmt).AsInteger(), flag);
  EXPECT_TRUE(Holds(Note(flag), "B's flag"));
  ApplyFlag(A, flagRefused.Body, Folder.Users[1], "--- [Flagged by " + Folder.Users[0] + "] ---\nA's flag");
  EXPECT_TRUE(Holds(Note(Stored(fldFlagCmt).AsInteger()), "A's flag"));
  EXPECT_EQ(Note(Stored(fldFlagCmt).AsInteger(), fldRecipients), Folder.Users[1]);
}

// Flag or Clear Flag pressed on a form whose save is refused (B saved
// meanwhile, a value the field does not take, the required Owner emptied,
// Clear Flag after B changed the flag): the form comes again, not the flag
// page, with every field A typed; nothing of it is stored.
TEST_F(WebNotesHostTest, FlagOrClearFlagOnARefusedFormKeepsEveryTypedField) {
  const std::string effort = UpperCase(fldEstEffort), owner = UpperCase(fldOwner);
  enum TWhy { wyOtherSave, wyBadValue, wyNoOwner, wyFlagChanged };
  const struct {
    const char* Name;
    TWhy Why;
    std::string NoteType;
  } cases[] = {
      {"Flag after B's save", wyOtherSave, "F"},        {"Flag with a bad value", wyBadValue, "F"},
      {"Flag without the Owner", wyNoOwner, "F"},       {"Clear Flag after B's save", wyOtherSave, "FC1"},
      {"Clear Flag with a bad value", wyBadValue, "FC1"}, {"Clear Flag after B changed the flag", wyFlagChanged, "FC1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Folder.Exec("DELETE FROM " + QuoteIdent(tblLogCmt) + " WHERE " + QuoteIdent(fldID) + " = ?", {TValue(Id)});
    AddNote(-1, "--- [" + Folder.Users[0] + " flagged by X] ---\r\nlook", ctFlag, Folder.Users[0]);
    const std::string title = Stored(fldTitle).AsString();
    const std::string form = EditPage(A);
    if (c.Why == wyOtherSave) Save(B, EditPage(B), {{effort, "7"}});
    if (c.Why == wyFlagChanged)
      Save(B, EditPage(B), {{"_COMMENTS1_", "--- [" + Folder.Users[0] + " flagged by X] ---\nlook, B's line"}});
    const std::string flagText = Note(-1);
    std::map<std::string, std::string> typed = {{TitleField(), "A's typed title"},
                                                {effort, c.Why == wyBadValue ? "abc" : "3"},
                                                {"_COMMENTS0_", "A's new note"},
                                                {"_COMMENTS1_", "--- [" + Folder.Users[0] + " flagged by X] ---\nlook, A's line"}};
    if (c.Why == wyNoOwner) typed[owner] = "";
    const THttpReply refused = Save(A, form, typed, c.NoteType);
    EXPECT_TRUE(Holds(refused.Body, "error.gif")) << refused.Body;
    EXPECT_FALSE(Holds(refused.Body, "flagfrom")) << "not the flag page";
    EXPECT_TRUE(Holds(refused.Body, "value=\"A&#39;s typed title\"")) << refused.Body;
    EXPECT_TRUE(Holds(refused.Body, c.Why == wyBadValue ? "value=\"abc\"" : "value=\"3\"")) << refused.Body;
    const auto areas = NoteAreas(refused.Body);
    ASSERT_EQ(areas.count("_COMMENTS0_"), 1u) << refused.Body;
    EXPECT_EQ(areas.at("_COMMENTS0_"), "A's new note");
    EXPECT_EQ(areas.at("_COMMENTS1_"), "--- [" + Folder.Users[0] + " flagged by X] ---\nlook, A's line");
    EXPECT_EQ(Stored(fldTitle).AsString(), title) << "nothing stored";
    EXPECT_EQ(Note(-1), flagText);
    EXPECT_EQ(NoteTexts().size(), 1u);
    Folder.Exec("UPDATE " + QuoteIdent(tblLog) + " SET " + QuoteIdent(fldEstEffort) + " = NULL WHERE " +
                    QuoteIdent(fldID) + " = ?",
                {TValue(Id)});
  }
}

// The flag page and the edit form never write over each other's flag text:
// a flag page opened before B changed the flag note in the edit form is
// refused; an edit form opened before B changed the flag on the flag page
// leaves B's text when it saves a change of the title only.
TEST_F(WebNotesHostTest, TheFlagPageAndTheEditFormNeverWriteOverEachOthersFlagText) {
  AddNote(-1, "--- [" + Folder.Users[0] + " flagged by X] ---\r\nlook", ctFlag, Folder.Users[0]);
  // The flag page against the edit form.
  const std::string page = FlagPage(A);
  Save(B, EditPage(B), {{"_COMMENTS1_", "--- [" + Folder.Users[0] + " flagged by X] ---\nlook, B's line"}});
  const std::string theirs = Note(-1);
  ASSERT_TRUE(Holds(theirs, "B's line"));
  EXPECT_TRUE(
      Holds(ApplyFlag(A, page, Folder.Users[0], HiddenValue(page, "FLAGTEXT_") + " A's line").Body, "Flag Error"));
  EXPECT_EQ(Note(-1), theirs);
  // The edit form against the flag page.
  const std::string form = EditPage(A);
  const std::string bPage = FlagPage(B);
  ApplyFlag(B, bPage, Folder.Users[0], HiddenValue(bPage, "FLAGTEXT_") + " B's second line");
  const std::string newer = Note(-1);
  ASSERT_TRUE(Holds(newer, "B's second line"));
  Save(A, form, {{TitleField(), "A's title"}});
  EXPECT_EQ(Stored(fldTitle).AsString(), "A's title");
  EXPECT_EQ(Note(-1), newer);
}

// The flag page sent twice (a double click, Back and OK): the second is
// answered as the first was, with the work window, in the user's own name
// never refused; the flag is stored once with its recipient. Sent again
// with other values it is refused, the typing kept with the stored
// recipient chosen, and OK on that page stores the user's flag with him.
TEST_F(WebNotesHostTest, AFlagPageSentTwiceIsAnsweredWithTheWorkWindow) {
  const std::string a = Folder.Users[0], b = Folder.Users[1];
  const std::string page = FlagPage(A);
  ASSERT_FALSE(HiddenValue(page, "FLAGFORM").empty()) << page;
  const std::string text = "--- [Flagged by " + a + "] ---\nplease look";
  const THttpReply first = ApplyFlag(A, page, b, text);
  EXPECT_EQ(first.RedirectStatus, 303) << first.Body;
  const int64_t flag = Stored(fldFlagCmt).AsInteger();
  ASSERT_LT(flag, 0);
  const std::string stored = Note(flag);
  const THttpReply again = ApplyFlag(A, page, b, text);
  EXPECT_EQ(again.RedirectStatus, 303) << again.Body;
  EXPECT_EQ(again.Body, first.Body) << "the same work window";
  EXPECT_FALSE(Holds(again.Body, "error.gif")) << again.Body;
  EXPECT_EQ(NoteTexts().size(), 1u);
  EXPECT_EQ(Stored(fldFlagCmt).AsInteger(), flag);
  EXPECT_EQ(Note(flag), stored);
  EXPECT_EQ(Note(flag, fldRecipients), b);

  const THttpReply other = ApplyFlag(A, page, b, text + " and more");
  EXPECT_TRUE(Holds(other.Body, "<b>Form Already Saved</b>")) << other.Body;
  EXPECT_TRUE(Holds(other.Body, "and more</textarea>")) << "the typing kept";
  EXPECT_TRUE(Holds(other.Body, "<select id=\"flagto\" multiple size=12><option value=\"" + b + "\">"))
      << "the stored recipient chosen";
  EXPECT_EQ(Note(flag), stored);
  const THttpReply ok = ApplyFlag(A, other.Body, b, text + " and more");
  EXPECT_EQ(ok.RedirectStatus, 303) << ok.Body;
  EXPECT_TRUE(Holds(Note(flag), "and more"));
  EXPECT_EQ(Note(flag, fldRecipients), b);
  EXPECT_EQ(Stored(fldFlagCmt).AsInteger(), flag);
}

// A flag names who flagged the request: another user who edits its text or
// its recipients on the flag page changes them, not its flagger.
TEST_F(WebNotesHostTest, AFlagEditedByAnotherUserKeepsItsFlagger) {
  const std::string a = Folder.Users[0], b = Folder.Users[1], c = Folder.Users[2];
  ApplyFlag(A, FlagPage(A), c, "--- [Flagged by " + a + "] ---\nplease look");
  const int64_t flag = Stored(fldFlagCmt).AsInteger();
  ASSERT_LT(flag, 0);
  EXPECT_EQ(TextLines(Note(flag)).front(), "--- [" + c + " flagged by " + a + "] ---");
  const std::string page = FlagPage(B);
  ApplyFlag(B, page, c + "\n" + b, HiddenValue(page, "FLAGTEXT_") + "\nB's line");
  EXPECT_EQ(TextLines(Note(flag)).front(), "--- [" + c + ", " + b + " flagged by " + a + "] ---");
  EXPECT_TRUE(Holds(Note(flag), "B's line"));
}

// The request's flag note offers "Clear Flag" to each of its recipients
// (and only to them); the link takes the user off the flag.
TEST_F(WebNotesHostTest, AFlagsRecipientsGetTheClearFlagLink) {
  AddNote(-1, "--- [flagged by X] ---\r\nlook", ctFlag, Folder.Users[0] + "\r\n" + Folder.Users[1]);
  for (const std::string& ctx : {A, B}) EXPECT_TRUE(Holds(EditPage(ctx), "Clear Flag")) << ctx;
  const std::string c = LogIn(Folder.Users[2]);
  EXPECT_FALSE(Holds(EditPage(c), "Clear Flag"));
  Save(A, EditPage(A), {}, "FC1");
  EXPECT_EQ(Note(-1, fldRecipients), Folder.Users[1]);
  EXPECT_FALSE(Holds(EditPage(A), "Clear Flag"));
  EXPECT_TRUE(Holds(EditPage(B), "Clear Flag"));
}

// Discuss: the cursor in the new discussion box, after its heading; a
// discussion left with its heading only is no note. Where a discussion
// exists, the cursor goes to its end.
TEST_F(WebNotesHostTest, DiscussPutsTheCursorInTheDiscussionAndAnUntouchedOneIsNoNote) {
  const std::string caret = "setSelectionRange(n, n)";
  const std::string form = EditPage(A, "D");
  EXPECT_TRUE(Holds(form, "document.inputForm._COMMENTS0_.focus();")) << form;
  EXPECT_TRUE(Holds(form, "var f = document.inputForm._COMMENTS0_; if (f.value.length"));
  EXPECT_TRUE(Holds(form, caret));
  Save(A, form, {});
  EXPECT_TRUE(NoteTexts().empty()) << "no empty discussion note";
  EXPECT_EQ(Stored(fldDiscussCmt).AsInteger(), 0);
  AddNote(-1, "--- [Discussed by X] ---\r\ntalk", ctDiscuss);
  const std::string existing = EditPage(A, "D");
  EXPECT_TRUE(Holds(existing, "document.inputForm._COMMENTS1_.focus();")) << existing;
  EXPECT_TRUE(Holds(existing, "var f = document.inputForm._COMMENTS1_;"));
}

// A note saved through the form again and again keeps its text: no empty
// line gathers at its end, and the text area shows no line after it.
TEST_F(WebNotesHostTest, ANoteKeepsItsTextThroughEverySave) {
  AddNote(-1, "line one\r\nline two");
  for (int i = 0; i < 3; ++i) {
    const std::string form = EditPage(A);
    EXPECT_EQ(NoteAreas(form).at("_COMMENTS1_"), "line one\nline two" + std::string(i ? " more" : ""));
    Save(A, form,
         {{"_COMMENTS1_", NoteAreas(form).at("_COMMENTS1_") + (i == 0 ? " more" : "")},
          {TitleField(), "t" + std::to_string(i)}});
    EXPECT_EQ(Note(-1), "line one\r\nline two more");
  }
}
