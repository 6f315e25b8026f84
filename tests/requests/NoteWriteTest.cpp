// A note, flag or discussion written against what its user saw
// (WriteRequestNotes): another user's change of the note, its deletion, a
// flag or discussion set meanwhile, a request deleted meanwhile (nothing
// written, told by name), the person asked in words and his answer kept,
// a change record only for a note that changed, the markers written with
// the request's stamps and never by a save of the request.
#include "LayerFixture.h"

#include "requests/RequestDelete.h"
#include "requests/RequestNotes.h"

#include "data/DBIutils.h"

namespace {

class NoteWriteTest : public LayerFixture {
 protected:
  void SetUp() override {
    LayerFixture::SetUp();
    AddRequest(5, "Printer");
  }
  void AddNote(int64_t id, int64_t type, const std::string& text, const std::string& author = "BOB",
               const std::string& recipients = "") {
    Exec("INSERT INTO " + QuoteIdent(tblLogCmt) + " (" + QuoteIdent(fldID) + ", " + QuoteIdent(fldCommentID) + ", " +
             QuoteIdent(fldCommentType) + ", " + QuoteIdent(fldComments) + ", " + QuoteIdent(fldLogCmtUpdatedBy) +
             ", " + QuoteIdent(fldRecipients) + ") VALUES (5, ?, ?, ?, ?, ?)",
         {TValue(id), TValue(type), TValue(text), TValue(author), TValue(recipients)});
  }
  // Another user's save of a note's text, as his program writes it.
  void OtherChanges(int64_t id, const std::string& text, const std::string& by = "KKELLER") {
    TNoteWrite write{5, by, {{}}, RequestMarkers()};
    write.Notes[0].ID = id;
    write.Notes[0].SeenText = Note(id);
    write.Notes[0].Text = text;
    ASSERT_EQ(WriteRequestNotes(Db(), write).End, TNoteWriteEnd::Written);
  }
  std::string Note(int64_t id, const std::string& field = fldComments) {
    const TValue value = Db().QueryValue("SELECT " + QuoteIdent(field) + " FROM " + QuoteIdent(tblLogCmt) + " WHERE " +
                                             QuoteIdent(fldID) + " = 5 AND " + QuoteIdent(fldCommentID) + " = ?",
                                         {TValue(id)});
    return value.IsNull() ? std::string("<none>") : value.AsString();
  }
  TNoteMarkers RequestMarkers() {
    return {std::stoll(Stored(5, fldDiscussCmt) == "<null>" ? "0" : Stored(5, fldDiscussCmt)),
            std::stoll(Stored(5, fldFlagCmt) == "<null>" ? "0" : Stored(5, fldFlagCmt))};
  }
  // ALICE's edit of a note she saw with the text seen.
  static TNoteWrite Edit(int64_t id, const std::string& seen, const std::string& text, TNoteMarkers markers = {}) {
    TNoteWrite write{5, "ALICE", {{}}, markers};
    write.Notes[0].ID = id;
    write.Notes[0].SeenText = seen;
    write.Notes[0].Text = text;
    return write;
  }
  // A new flag note naming the recipients, as the flag dialog leaves it.
  static TNoteWrite NewFlag(const std::string& by, const std::string& recipients, TNoteMarkers seen) {
    TNoteWrite write{5, by, {{}}, seen};
    write.Notes[0].Text = "--- [" + recipients + " flagged by " + by + "] ---\r\nplease look";
    write.Notes[0].Type = ctFlag;
    write.Notes[0].Recipients = recipients;
    write.Notes[0].Marks = true;
    return write;
  }
};

TEST_F(NoteWriteTest, ANoteChangedOrDeletedSinceItWasSeenIsNeverWrittenOverUnseen) {
  struct TCase {
    const char* Name;
    bool Deleted;           // the other user deleted the note, else changed it
    std::string Mine;       // ALICE's text ("" deletes the note)
    std::string Expected;   // the words of the conflict
  };
  const TCase cases[] = {
      {"changed, then edited", false, "mine",
       "KKELLER changed note 1 meanwhile: it reads \"theirs\" (yours: \"mine\")."},
      {"changed, then emptied", false, "", "KKELLER changed note 1 meanwhile: it reads \"theirs\" (you deleted it)."},
      {"deleted, then edited", true, "mine", "KKELLER deleted note 1 meanwhile (yours: \"mine\")."},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Exec("DELETE FROM " + QuoteIdent(tblLogCmt));
    Exec("DELETE FROM " + QuoteIdent(tblLogChg));
    AddNote(-1, ctNote, "first");
    if (c.Deleted) {
      TNoteWrite gone = Edit(-1, "first", "");
      gone.UserID = "KKELLER";
      ASSERT_EQ(WriteRequestNotes(Db(), gone).End, TNoteWriteEnd::Written);
    } else {
      OtherChanges(-1, "theirs");
    }
    const size_t records = Changes(5).size();

    // Without a person: refused, listed, nothing written.
    const TNoteWriteResult refused = WriteRequestNotes(Db(), Edit(-1, "first", c.Mine));
    EXPECT_EQ(refused.End, TNoteWriteEnd::Refused);
    EXPECT_EQ(NoteConflictText(refused.Conflicts), c.Expected);
    EXPECT_EQ(Note(-1), c.Deleted ? "<none>" : "theirs");
    EXPECT_EQ(Changes(5).size(), records);

    // Asked in words: Yes drops ALICE's change.
    Person.CancelChanged = {true};
    EXPECT_EQ(WriteRequestNotes(Db(), Edit(-1, "first", c.Mine), Person, "Work Request 5").End,
              TNoteWriteEnd::Cancelled);
    const auto heard = Person.Take();
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].rfind("? Record Changed: Couldn't perform the edit because " + c.Expected, 0), 0u) << heard[0];
    EXPECT_EQ(heard[0].find("LogCmt"), std::string::npos) << "never the engine's words";
    EXPECT_EQ(Note(-1), c.Deleted ? "<none>" : "theirs");
    EXPECT_EQ(Changes(5).size(), records);

    // No writes hers over what is stored now, once, with one change record.
    Person.CancelChanged = {false};
    const TNoteWriteResult kept = WriteRequestNotes(Db(), Edit(-1, "first", c.Mine), Person, "Work Request 5");
    EXPECT_EQ(kept.End, TNoteWriteEnd::Written);
    EXPECT_EQ(Person.Take().size(), 1u);
    if (c.Mine.empty()) {
      EXPECT_EQ(Note(-1), "<none>");
    } else if (c.Deleted) {
      // The deleted note comes back as a new one with her text.
      ASSERT_EQ(kept.IDs.size(), 1u);
      EXPECT_EQ(Note(kept.IDs[0]), "mine");
    } else {
      EXPECT_EQ(Note(-1), "mine");
      EXPECT_EQ(Note(-1, fldLogCmtUpdatedBy), "ALICE");
    }
    EXPECT_EQ(Changes(5).size(), records + 1);
  }
}

// A note longer than a quote's usual cut, lengthened at its end by two
// users: the question shows the other user's line, whole, beside hers; a
// note whose text stayed hers but whose people changed says so.
TEST_F(NoteWriteTest, TheConflictShowsTheOtherUsersLineOfALongNoteWhole) {
  const std::string first = "Moved to the next sprint. A second line of the note that is long enough";
  AddNote(-1, ctNote, first);
  OtherChanges(-1, first + "\r\nKKELLER's added line");
  const TNoteWriteResult refused = WriteRequestNotes(Db(), Edit(-1, first, first + "\r\nALICE's added line"));
  ASSERT_EQ(refused.End, TNoteWriteEnd::Refused);
  EXPECT_EQ(NoteConflictText(refused.Conflicts),
            "KKELLER changed note 1 meanwhile: it reads \"...\rKKELLER's added line\" (yours: \"...\rALICE's added "
            "line\").");

  TNoteConflict recipients;
  recipients.By = "KKELLER";
  recipients.Number = 2;
  recipients.Stored = recipients.Mine = "--- [BOB flagged by KKELLER] ---\r\nlook";
  recipients.StoredType = ctFlag;
  recipients.Recipients = "BOB\r\nCAROL";
  EXPECT_EQ(NoteConflictText({recipients}), "KKELLER changed note 2 meanwhile: it is now a flag for BOB, CAROL.");
}

TEST_F(NoteWriteTest, OnlyANoteThatChangedIsWrittenWithItsOneChangeRecord) {
  AddNote(-1, ctNote, "first\r\nline");
  AddNote(-2, ctNote, "second");
  // Other line breaks and trailing blanks are the same text.
  TNoteWrite write = Edit(-1, "first\r\nline", "first\nline  \n");
  write.Notes.push_back({});
  write.Notes[1].ID = -2;
  write.Notes[1].SeenText = "second";
  write.Notes[1].Text = "second, edited";
  const TNoteWriteResult result = WriteRequestNotes(Db(), write);
  EXPECT_EQ(result.End, TNoteWriteEnd::Written);
  EXPECT_TRUE(result.Changed);
  EXPECT_EQ(Note(-1), "first\r\nline");
  EXPECT_EQ(Note(-2), "second, edited");
  ASSERT_EQ(Changes(5).size(), 1u);
  EXPECT_NE(Changes(5)[0].second.find("edited"), std::string::npos);
  // Nothing new: nothing written.
  const TNoteWriteResult again = WriteRequestNotes(Db(), Edit(-2, "second, edited", "second, edited"));
  EXPECT_FALSE(again.Changed);
  EXPECT_EQ(Changes(5).size(), 1u);
  EXPECT_EQ(Stored(5, fldUpdatedBy), "<null>") << "a note alone leaves the request's stamp";
}

TEST_F(NoteWriteTest, ARequestDeletedMeanwhileGetsNothingAndIsToldByName) {
  AddNote(-1, ctNote, "first");
  ASSERT_EQ(DeleteWorkRequest(Db(), 5, "ADMIN"), TRequestDeleteResult::Deleted);
  const size_t records = Changes(5).size();
  TNoteWrite note{5, "ALICE", {{}}, {}};
  note.Notes[0].Text = "typed on a request that went";
  for (const TNoteWrite& write : {Edit(-1, "first", "edited"), note, NewFlag("ALICE", "BOB", {})}) {
    const TNoteWriteResult result = WriteRequestNotes(Db(), write, Person, "Work Request 5");
    EXPECT_EQ(result.End, TNoteWriteEnd::RequestGone);
    EXPECT_EQ(Person.Take(),
              (std::vector<std::string>{
                  "Record Deleted: Work Request 5 was deleted by ADMIN. Your changes cannot be saved."}));
  }
  EXPECT_EQ(Db().QueryValue("SELECT COUNT(*) FROM " + QuoteIdent(tblLogCmt)).AsInteger(), 0);
  EXPECT_EQ(Changes(5).size(), records);
}

TEST_F(NoteWriteTest, ASecondFlagOrDiscussionMeanwhileIsAskedAboutAndTheMarkerNeverFlips) {
  Exec("INSERT INTO " + QuoteIdent(tblPeople) + " (" + QuoteIdent(fldLoginID) + ") VALUES ('KKELLER')");
  // KKELLER flags first; ALICE, who saw no flag, is refused in words.
  ASSERT_EQ(WriteRequestNotes(Db(), NewFlag("KKELLER", "BOB", {})).End, TNoteWriteEnd::Written);
  EXPECT_EQ(RequestMarkers().Flag, -1);
  EXPECT_EQ(Stored(5, fldUpdatedBy), "KKELLER") << "the flag's writer is the request's last saver";
  TNoteWriteResult second = WriteRequestNotes(Db(), NewFlag("ALICE", "NNOVAK", {}));
  ASSERT_EQ(second.End, TNoteWriteEnd::Refused);
  const std::string words = NoteConflictText(second.Conflicts);
  EXPECT_EQ(words.rfind("KKELLER flagged this request meanwhile (note 1: \"--- [BOB flagged by KKELLER] ---", 0), 0u)
      << words;
  EXPECT_EQ(words.find("-1"), std::string::npos) << "no note id";
  EXPECT_EQ(words.find("Flag Cmt"), std::string::npos) << "no internal field";
  EXPECT_EQ(RequestMarkers().Flag, -1);

  // Told, she keeps hers: her flag is the request's, his note stays a note.
  Person.CancelChanged = {false};
  const TNoteWriteResult kept = WriteRequestNotes(Db(), NewFlag("ALICE", "NNOVAK", {}), Person, "Work Request 5");
  ASSERT_EQ(kept.End, TNoteWriteEnd::Written);
  EXPECT_EQ(RequestMarkers().Flag, kept.IDs[0]);
  EXPECT_EQ(Stored(5, fldUpdatedBy), "ALICE");
  EXPECT_EQ(Note(-1, fldRecipients), "BOB");
  // A later edit of a plain note, or the markers repaired, leave the flag where it is.
  AddNote(-9, ctNote, "plain");
  EXPECT_EQ(WriteRequestNotes(Db(), Edit(-9, "plain", "plain, edited", {0, -1})).End, TNoteWriteEnd::Written);
  EXPECT_FALSE(RepairNoteMarkers(Db(), 5));
  EXPECT_EQ(RequestMarkers().Flag, kept.IDs[0]);

  // Discussions the same.
  TNoteWrite talk{5, "KKELLER", {{}}, {}};
  talk.Notes[0].Text = "--- [Discussed by KKELLER] ---\r\nlet us talk";
  talk.Notes[0].Type = ctDiscuss;
  talk.Notes[0].Marks = true;
  ASSERT_EQ(WriteRequestNotes(Db(), talk).End, TNoteWriteEnd::Written);
  talk.UserID = "ALICE";
  const TNoteWriteResult mine = WriteRequestNotes(Db(), talk);
  ASSERT_EQ(mine.End, TNoteWriteEnd::Refused);
  EXPECT_EQ(NoteConflictText(mine.Conflicts).rfind("KKELLER started a discussion of this request meanwhile", 0), 0u);
}

TEST_F(NoteWriteTest, DeletingOrUnmarkingTheMarkedNoteClearsItsMarker) {
  AddNote(-1, ctDiscuss, "--- [Discussed by BOB] ---\r\ntalk");
  AddNote(-2, ctFlag, "--- [ALICE flagged by BOB] ---\r\nlook", "BOB", "ALICE");
  Exec("UPDATE " + QuoteIdent(tblLog) + " SET " + QuoteIdent(fldDiscussCmt) + " = -1, " + QuoteIdent(fldFlagCmt) +
       " = -2");
  // The discussion ends: the note becomes plain.
  TNoteWrite plain = Edit(-1, Note(-1), Note(-1), {-1, -2});
  plain.Notes[0].Type = ctNote;
  plain.Notes[0].SeenType = ctDiscuss;
  ASSERT_EQ(WriteRequestNotes(Db(), plain).End, TNoteWriteEnd::Written);
  EXPECT_EQ((RequestMarkers()), (TNoteMarkers{0, -2}));
  // ALICE takes herself off the flag: the last name, the flag goes; the author stays.
  TNoteWrite off = Edit(-2, Note(-2), "--- [Flagged by BOB] ---\r\nlook", {0, -2});
  off.Notes[0].Recipients = "";
  off.Notes[0].SeenRecipients = "ALICE";
  off.Notes[0].Restamp = false;
  ASSERT_EQ(WriteRequestNotes(Db(), off).End, TNoteWriteEnd::Written);
  EXPECT_EQ((RequestMarkers()), (TNoteMarkers{0, 0}));
  EXPECT_EQ(Note(-2, fldLogCmtUpdatedBy), "BOB");
  EXPECT_EQ(Note(-2, fldRecipients), "");
}

// A save of the request never writes the markers and asks nothing about
// them; a save that changed only its stamps writes no change record.
TEST_F(NoteWriteTest, ASaveOfTheRequestLeavesTheMarkersToTheNotes) {
  AddNote(-1, ctFlag, "--- [BOB flagged by KKELLER] ---\r\nlook", "KKELLER", "BOB");
  TFilterTable log(&Db());
  log.SetTableName(tblLog);
  log.Open();
  TRequestChecks checks(Person);
  TRequestSaver saver(log);
  saver.Person = &Person;
  saver.Checks = &checks;
  ASSERT_TRUE(log.Locate(fldID, {TValue(int64_t(5))}));
  log.Edit();
  log.FieldByName(fldTitle).SetAsString("Printer, jammed");
  // The edit shows a flag of the user's own (as a window shows what its
  // note write stored); meanwhile another program flagged the request.
  log.FieldByName(fldFlagCmt).SetAsInteger(-5);
  Exec("UPDATE " + QuoteIdent(tblLog) + " SET " + QuoteIdent(fldFlagCmt) + " = -1, " + QuoteIdent(fldUpdatedBy) +
       " = 'KKELLER' WHERE " + QuoteIdent(fldID) + " = 5");
  ASSERT_TRUE(saver.Save());
  EXPECT_TRUE(Person.Take().empty()) << "nothing asked: the markers are no field of hers";
  EXPECT_EQ(Stored(5, fldFlagCmt), "-1");
  EXPECT_EQ(Stored(5, fldTitle), "Printer, jammed");

  // Only the stamps: no change record.
  const size_t records = Changes(5).size();
  log.Edit();
  log.FieldByName(fldUpdated).SetAsDateTime(Clock.Now() + 1);
  ASSERT_TRUE(saver.Save());
  EXPECT_EQ(Changes(5).size(), records);
}

}   // namespace
