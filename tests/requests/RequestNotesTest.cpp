// The notes of a request without a window: which notes the markers point
// to, the markers kept on a request record, what deleting a note does to
// them, taking a person off a flag note, and a plain note added with its id
// and change record.
#include "LayerFixture.h"

#include "requests/RequestNotes.h"

#include "data/DBIutils.h"

namespace {

class RequestNotesTest : public LayerFixture {
 protected:
  void AddNote(int64_t request, int64_t id, int64_t type, const std::string& recipients = "",
               const std::string& text = "note") {
    Exec("INSERT INTO " + QuoteIdent(tblLogCmt) + " (" + QuoteIdent(fldID) + ", " + QuoteIdent(fldCommentID) + ", " +
             QuoteIdent(fldCommentType) + ", " + QuoteIdent(fldRecipients) + ", " + QuoteIdent(fldComments) +
             ") VALUES (?, ?, ?, ?, ?)",
         {TValue(request), TValue(id), TValue(type), TValue(recipients), TValue(text)});
  }
  // The request's row in a table of its own, in edit state.
  std::unique_ptr<TTable> EditRequest(int64_t id) {
    auto log = std::make_unique<TTable>(&Db());
    log->SetTableName(tblLog);
    log->Open();
    EXPECT_TRUE(log->Locate(fldID, {TValue(id)}));
    log->Edit();
    return log;
  }
};

TEST_F(RequestNotesTest, TheFirstDiscussionNoteAndTheFirstFlagNoteWithRecipients) {
  struct TCase {
    const char* Name;
    std::vector<TNoteSummary> Notes;
    TNoteMarkers Expected;
  };
  const std::vector<TCase> cases = {
      {"no notes", {}, {0, 0}},
      {"plain notes only", {{-2, 0, ""}, {-1, 0, "ANN"}}, {0, 0}},
      {"the first of each kind", {{-4, 1, ""}, {-3, 100, "ANN"}, {-2, 1, ""}, {-1, 100, "BOB"}}, {-4, -3}},
      {"a flag note without recipients is no flag note", {{-3, 100, " \r\n"}, {-2, 100, "BOB"}}, {0, -2}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(FindNoteMarkers(c.Notes), c.Expected);
  }

  // Read in key order, the newest first, only the request's own.
  AddRequest(1, "Printer");
  AddRequest(2, "Scanner");
  AddNote(1, -1, 100, "ANN");
  AddNote(1, -3, 1);
  AddNote(1, -2, 0);
  AddNote(2, -1, 1);
  const std::vector<TNoteSummary> notes = ReadRequestNotes(Db(), 1);
  ASSERT_EQ(notes.size(), 3u);
  EXPECT_EQ((std::vector<int64_t>{notes[0].ID, notes[1].ID, notes[2].ID}), (std::vector<int64_t>{-3, -2, -1}));
  EXPECT_EQ(notes[2].Recipients, "ANN");
  EXPECT_EQ(FindNoteMarkers(notes), (TNoteMarkers{-3, -1}));
}

// The request's table as the layer sees it: the markers are stored, the
// discussion and flag marks are calculated elsewhere (and left alone here).
TEST_F(RequestNotesTest, MarkersFollowTheNotesThatExist) {
  AddRequest(1, "Printer");
  Exec("UPDATE " + QuoteIdent(tblLog) + " SET " + QuoteIdent(fldDiscussCmt) + " = -5, " + QuoteIdent(fldFlagCmt) +
       " = -6");
  auto log = EditRequest(1);
  // The notes -5 and -6 are gone: nothing left to point to.
  EXPECT_TRUE(MarkersDiffer(*log, {}));
  EXPECT_TRUE(StoreNoteMarkers(*log, {}));
  EXPECT_EQ(RequestMarkers(*log), (TNoteMarkers{0, 0}));
  EXPECT_FALSE(MarkersDiffer(*log, {}));
  EXPECT_FALSE(StoreNoteMarkers(*log, {}));
  EXPECT_TRUE(StoreNoteMarkers(*log, {-2, -1}));
  EXPECT_EQ(RequestMarkers(*log), (TNoteMarkers{-2, -1}));
  log->Post();
  EXPECT_EQ(Stored(1, fldDiscussCmt), "-2");
  EXPECT_EQ(Stored(1, fldFlagCmt), "-1");
}

TEST_F(RequestNotesTest, DeletingANoteClearsOnlyItsOwnMarker) {
  AddRequest(1, "Printer");
  struct TCase {
    const char* Name;
    int64_t Note;
    TNoteRole Role;
    TNoteMarkers After;
  };
  const std::vector<TCase> cases = {
      {"the discussion note", -1, TNoteRole::Discussion, {0, -2}},
      {"the flag note", -2, TNoteRole::Flag, {-1, 0}},
      {"a plain note", -3, TNoteRole::Plain, {-1, -2}},
      {"no note", 0, TNoteRole::Plain, {-1, -2}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Exec("UPDATE " + QuoteIdent(tblLog) + " SET " + QuoteIdent(fldDiscussCmt) + " = -1, " + QuoteIdent(fldFlagCmt) +
         " = -2");
    auto log = EditRequest(1);
    EXPECT_EQ(NoteRole(*log, c.Note), c.Role);
    EXPECT_EQ(ApplyNoteDeletion(*log, c.Note), c.Role);
    EXPECT_EQ(RequestMarkers(*log), c.After);
    log->Cancel();
  }
}

TEST_F(RequestNotesTest, RemovingARecipientIgnoresCaseAndKeepsTheOthers) {
  struct TCase {
    std::string List, Login;
    bool Removed;
    std::string After;
  };
  const std::vector<TCase> cases = {
      {"ANN\r\nBob\r\nCARL", "bob", true, "ANN\r\nCARL"}, {"ANN\nBOB", " ann ", true, "BOB"}, {"ANN", "ANN", true, ""},
      {"ANN\r\nBOB", "ANNE", false, "ANN\r\nBOB"},        {"ANN", "", false, "ANN"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.List + " - " + c.Login);
    std::string list = c.List;
    EXPECT_EQ(RemoveRecipient(list, c.Login), c.Removed);
    EXPECT_EQ(list, c.After);
  }

  // On a flag note: the list and the header line follow; the note's text stays.
  AddRequest(1, "Printer");
  AddNote(1, -1, ctFlag, "ANN\r\nALICE", "--- [ANN, ALICE flagged by BOB] ---\r\nPlease check.");
  Exec("UPDATE " + QuoteIdent(tblLogCmt) + " SET " + QuoteIdent(fldLogCmtUpdatedBy) + " = 'BOB'");
  TTable note(&Db());
  note.SetTableName(tblLogCmt);
  note.Open();
  EXPECT_EQ(RemoveFlagRecipient(note, "CARL", "ALICE"), -1);
  EXPECT_EQ(note.State(), dsBrowse);
  EXPECT_EQ(RemoveFlagRecipient(note, "alice", "ALICE"), 1);
  EXPECT_EQ(FieldText(note, fldComments), "--- [ANN flagged by BOB] ---\r\nPlease check.");
  EXPECT_EQ(RemoveFlagRecipient(note, "ANN", "ALICE"), 0);
  note.Post();
  EXPECT_EQ(FieldText(note, fldRecipients), "");
  EXPECT_EQ(FieldText(note, fldComments), "--- [Flagged by BOB] ---\r\nPlease check.");
}

TEST_F(RequestNotesTest, APlainNoteGetsTheNextIdAndItsChangeRecord) {
  AddRequest(1, "Printer");
  AddRequest(2, "Scanner");
  AddNote(2, 5, 0);   // a positive id of old data does not count
  int changed = 0;
  TNoticeSubscription<> rows(RequestNotices().RequestsChanged, [&] { ++changed; });
  EXPECT_EQ(NextNoteID(Db(), 2), -1);
  EXPECT_EQ(AddRequestNote(Db(), 1, "First", "ALICE"), -1);
  const std::string quoted = "It's \"quoted\"; DROP TABLE x; --";
  EXPECT_EQ(AddRequestNote(Db(), 1, quoted, "ALICE"), -2);
  EXPECT_EQ(NextNoteID(Db(), 1), -3);
  EXPECT_EQ(changed, 2);
  const std::vector<TNoteSummary> notes = ReadRequestNotes(Db(), 1);
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(Db().QueryValue("SELECT " + QuoteIdent(fldComments) + " FROM " + QuoteIdent(tblLogCmt) + " WHERE " +
                            QuoteIdent(fldID) + " = 1 AND " + QuoteIdent(fldCommentID) + " = -2")
                .AsString(),
            quoted);
  EXPECT_EQ(Db().QueryValue("SELECT " + QuoteIdent(fldLogCmtUpdatedBy) + " FROM " + QuoteIdent(tblLogCmt) + " WHERE " +
                            QuoteIdent(fldID) + " = 1 AND " + QuoteIdent(fldCommentID) + " = -1")
                .AsString(),
            "ALICE");
  const auto changes = Changes(1);
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[0].first, "ALICE");
  EXPECT_NE(changes[0].second.find("First"), std::string::npos) << changes[0].second;

  // A request that does not exist gets nothing.
  EXPECT_THROW(AddRequestNote(Db(), 99, "Lost", "ALICE"), std::invalid_argument);
  EXPECT_EQ(Db().QueryValue("SELECT COUNT(*) FROM " + QuoteIdent(tblLogCmt)).AsInteger(), 3);
  EXPECT_TRUE(Changes(99).empty());
  EXPECT_EQ(changed, 2);
}

}   // namespace
