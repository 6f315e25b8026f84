// Saving work requests through the layer alone, as the web extension and the
// intake do: no window, no application object, the person's questions
// answered by a double. A new request with its change record and its one
// notice, the checks' refusals, "Record Changed" answered both ways against
// a second connection, a request deleted meanwhile, a change record that
// cannot be written, and the notifications mailed only after the commit.
#include "LayerFixture.h"

#include "data/Rules.h"
#include "requests/RequestDelete.h"
#include "data/VeskChangeHist.h"
#include "data/VeskNotify.h"

namespace {

class RequestSaveTest : public LayerFixture {
 protected:
  std::unique_ptr<TFilterTable> Log;
  std::unique_ptr<TRequestSaver> Saver;
  std::unique_ptr<TRequestChecks> Checks;
  std::vector<TRequestSaveReport> Notices;
  std::unique_ptr<TNoticeSubscription<const TRequestSaveReport&>> Listener;

  void SetUp() override {
    LayerFixture::SetUp();
    Log = std::make_unique<TFilterTable>(&Db());
    Log->SetTableName(tblLog);
    Saver = std::make_unique<TRequestSaver>(*Log);
    Saver->Person = &Person;
    Checks = std::make_unique<TRequestChecks>(Person);
    Saver->Checks = Checks.get();
    Log->Open();
    Listener = std::make_unique<TNoticeSubscription<const TRequestSaveReport&>>(
        RequestNotices().RequestSaved, [this](const TRequestSaveReport& report) {
          EXPECT_FALSE(Db().InTransaction()) << "the notice comes after the commit";
          Notices.push_back(report);
        });
  }
  void TearDown() override {
    Listener.reset();
    Saver.reset();
    Checks.reset();
    Log.reset();
    LayerFixture::TearDown();
  }
  void Edit(int id) {
    Log->Refresh();
    ASSERT_TRUE(Log->Locate(fldID, {TValue(int64_t(id))}));
    Log->Edit();
  }
  void Set(const std::string& field, const std::string& value) { Log->FieldByName(field).SetAsString(value); }
};

TEST_F(RequestSaveTest, ANewRequestIsStoredWithItsChangeRecordAndOneNotice) {
  AddRequest(41, "Stored before");
  Log->Insert();
  Set(fldTitle, "Paper jam on floor 3");
  ASSERT_TRUE(Saver->Save());

  EXPECT_EQ(Log->State(), dsBrowse);
  EXPECT_EQ(Log->FieldByName(fldID).AsInteger(), 42);
  EXPECT_EQ(Stored(42, fldTitle), "Paper jam on floor 3");
  EXPECT_EQ(Stored(42, fldUpdatedBy), "ALICE");
  EXPECT_DOUBLE_EQ(Log->FieldByName(fldOpenDate).AsDateTime(), Clock.Now());
  const auto changes = Changes(42);
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].first, "ALICE");
  EXPECT_NE(changes[0].second.find(fldTitle + ".2=Paper jam on floor 3"), std::string::npos) << changes[0].second;

  ASSERT_EQ(Notices.size(), 1u);
  EXPECT_EQ(Notices[0].RequestID, 42);
  EXPECT_EQ(Notices[0].Request, Log.get());
  EXPECT_TRUE(Notices[0].Inserted);
  EXPECT_TRUE(Notices[0].HistoryWritten);
  EXPECT_TRUE(Notices[0].Polled);
  EXPECT_EQ(Notices[0].Problems.Text(), "");
  EXPECT_EQ(Log->LastChangeID(), Data.LastChange()) << "the saver knows its own change";
  EXPECT_TRUE(Person.Take().empty());

  // An edit records the old and the new text.
  Edit(42);
  Set(fldTitle, "Paper jam fixed");
  ASSERT_TRUE(Saver->Save());
  ASSERT_EQ(Changes(42).size(), 2u);
  EXPECT_NE(Changes(42)[1].second.find(fldTitle + ".1=Paper jam on floor 3"), std::string::npos);
  EXPECT_EQ(Notices.size(), 2u);
  EXPECT_FALSE(Notices[1].Inserted);
}

// A deleted request's number is never given again, by the web's or the
// intake's save as by the window's: the id the checks give is above every
// id a change record names, and so is the one the key-violation retry moves
// to when another program took the id meanwhile (saving 46 and 47, then
// deleting 47, just before this save's write).
TEST_F(RequestSaveTest, ADeletedRequestsNumberIsNeverGivenAgain) {
  TSession otherSession("Other");
  TDatabase& other = Installed.Open(otherSession, "Other");
  AddRequest(41, "Kept");
  AddRequest(45, "Deleted later");
  ASSERT_EQ(DeleteWorkRequest(other, 45, "BOB"), TRequestDeleteResult::Deleted);
  const struct {
    const char* Name;
    bool Race;   // another program saves and deletes just before the write
    int64_t Given;
  } cases[] = {{"the checks' id", false, 46}, {"the retry's id", true, 48}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    bool raced = false;
    if (c.Race)
      Db().SetStatementHook([&](const std::string& sql) {
        if (raced || sql.rfind("BEGIN", 0) != 0) return;
        raced = true;
        for (int id : {46, 47})
          other.ExecSQL("INSERT INTO " + QuoteIdent(tblLog) + " (" + QuoteIdent(fldID) + ", " + QuoteIdent(fldTitle) +
                            ") VALUES (?, 'Theirs')",
                        {id});
        DeleteWorkRequest(other, 47, "BOB");
      });
    Log->Insert();
    Set(fldTitle, "Mine");
    const bool saved = Saver->Save();
    Db().SetStatementHook(nullptr);
    ASSERT_TRUE(saved);
    EXPECT_EQ(raced, c.Race);
    EXPECT_EQ(Log->FieldByName(fldID).AsInteger(), c.Given);
    EXPECT_EQ(Stored(c.Given, fldTitle), "Mine");
    const auto changes = Changes(c.Given);
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_NE(changes[0].second, "Deleted");
    if (c.Race) {
      EXPECT_EQ(Stored(46, fldTitle), "Theirs");
    }
    Db().ExecSQL("DELETE FROM " + QuoteIdent(tblLog) + " WHERE " + QuoteIdent(fldID) + " >= 46");
    Db().ExecSQL("DELETE FROM " + QuoteIdent(tblLogChg) + " WHERE " + QuoteIdent(fldID) + " = ?", {c.Given});
  }
}

// A save that changes nothing is no post: the edit ends, the row shows as
// stored now (another user's save since the edit began included), and no
// change record is written; a post that changed nothing (a move) writes none
// either. (It used to store an empty change record.)
TEST_F(RequestSaveTest, AnUnchangedSaveEndsTheEditAndStoresNoChangeRecord) {
  TSession otherSession("Other");
  TDatabase& other = Installed.Open(otherSession, "Other");
  AddRequest(41, "Left as it is");
  Edit(41);
  other.ExecSQL("UPDATE " + QuoteIdent(tblLog) + " SET " + QuoteIdent(fldTitle) + " = 'Theirs' WHERE " +
                    QuoteIdent(fldID) + " = 41",
                {});
  EXPECT_FALSE(Saver->HasChanges());
  ASSERT_TRUE(Saver->Save());
  EXPECT_EQ(Log->State(), dsBrowse);
  EXPECT_EQ(Log->FieldByName(fldTitle).AsString(), "Theirs");
  EXPECT_TRUE(Changes(41).empty());
  EXPECT_TRUE(Notices.empty());

  Edit(41);
  Set(fldTitle, "Theirs");   // the same value: no change
  Log->Post();
  EXPECT_TRUE(Changes(41).empty());
  Edit(41);
  Set(fldTitle, "Mine");
  EXPECT_TRUE(Saver->HasChanges());
  ASSERT_TRUE(Saver->Save());
  EXPECT_EQ(Changes(41).size(), 1u);
}

TEST_F(RequestSaveTest, TheChecksTellThePersonAndKeepTheEdits) {
  AddStatus("Open", 0);
  AddStatus("Closed", 1);
  TTableRules* rules = Data.TableRules(*Log);
  ASSERT_NE(rules, nullptr);
  rules->Ensure(fldTitle).Required = rqAlways;
  Log->FieldByName(fldTitle).SetDisplayLabel("Title");
  rules->Ensure(fldStatus).LookupTab = tblStatus;
  AddRequest(1, "Request");
  Exec("UPDATE " + QuoteIdent(tblLog) + " SET " + QuoteIdent(fldClosedBy) + " = 'BOB'");

  struct TCase {
    const char* Name;
    std::string Field, Value;
    std::deque<bool> LookupFixes;
    std::vector<std::string> Heard;
    bool Saved;
  };
  const std::vector<TCase> cases = {
      {"a required field left empty", fldTitle, "", {}, {"Required Field: The 'Title' field is required."}, false},
      {"a status that is no value",
       fldStatus,
       "Bogus",
       {false},
       {"? Lookup " + fldStatus + " in " + tblStatus + ": 1"},
       false},
      {"a bad value the person corrects",
       fldStatus,
       "Bogus",
       {true},
       {"? Lookup " + fldStatus + " in " + tblStatus + ": 1"},
       true},
      {"closing a request another closes",
       fldStatus,
       "Closed",
       {},
       {"Cannot Close: You must be the assigned closer or an administrator to close."},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Person.LookupFixes = c.LookupFixes;
    Edit(1);
    Set(c.Field, c.Value);
    EXPECT_EQ(Saver->Save(), c.Saved);
    EXPECT_EQ(Person.Take(), c.Heard);
    if (c.Saved) continue;
    EXPECT_EQ(Log->State(), dsEdit) << "the edits are kept";
    EXPECT_EQ(Log->FieldByName(c.Field).AsString(), c.Value);
    EXPECT_EQ(Person.Statuses.back(), "") << "the status text is cleared";
    EXPECT_FALSE(Db().InTransaction());
    Log->Cancel();
  }
  EXPECT_EQ(Notices.size(), 1u);
  EXPECT_EQ(Stored(1, fldStatus), "Open");
}

// A one-line field holds no control character, in any front end: a text
// this edit gave one is refused once, naming the field by its label, before
// the lookup check (which could offer to add it to a lookup table); the
// request keeps the text in its edit and nothing is stored. Memos keep their
// line breaks and tabs, odd but printable text is kept exactly, and a value
// stored before stays while the user changes another field.
TEST_F(RequestSaveTest, AOneLineFieldThisEditGaveAControlCharacterIsRefusedByItsLabel) {
  AddRequest(41, "Stored before");
  Data.TableRules(*Log)->Ensure(fldProduct).LookupTab = tblProduct;
  const std::string refusal = "Invalid Value: '%s' may not hold line breaks, tabs or other control characters.";
  auto refused = [&](const std::string& label) {
    std::string text = refusal;
    return text.replace(text.find("%s"), 2, label);
  };
  const std::string bad[] = {"BIN\x01\x02X", "Esc \x1b[31mred", "Del\x7f",          std::string("Nul\0byte", 8),
                             "Tab\there",    "Two\r\nlines",    "Next\xc2\x85line", "Line\xe2\x80\xa8sep"};
  for (const std::string& text : bad) {
    for (const auto& [field, label] : {std::pair{fldTitle, "Title"}, std::pair{fldProduct, "Product"}}) {
      SCOPED_TRACE(label + (": " + testing::PrintToString(text)));
      Edit(41);
      Set(field, text);
      EXPECT_FALSE(Saver->Save());
      EXPECT_EQ(Person.Take(), std::vector<std::string>{refused(label)});
      EXPECT_EQ(Log->State(), dsEdit) << "the edit is kept";
      EXPECT_EQ(Log->FieldByName(field).AsString(), text);
      EXPECT_FALSE(Db().InTransaction());
      Log->Cancel();
    }
  }
  Log->Insert();
  Set(fldTitle, "New\x1b");
  EXPECT_FALSE(Saver->Save());
  EXPECT_EQ(Person.Take(), std::vector<std::string>{refused("Title")});
  Log->Cancel();
  EXPECT_EQ(Stored(41, fldTitle), "Stored before");
  EXPECT_EQ(Db().QueryValue("SELECT COUNT(*) FROM " + QuoteIdent(tblLog)).AsInteger(), 1);
  EXPECT_TRUE(Changes(41).empty());
  EXPECT_TRUE(Notices.empty());

  // Accents, an emoji, a right-to-left mark and a combining mark are kept
  // exactly; a memo keeps its line breaks and tabs.
  const std::string odd =
      "Caf\xc3\xa9 \xf0\x9f\x98\x80 \xe2\x80\x8f"
      "abc e\xcc\x81";
  Edit(41);
  Set(fldTitle, odd);
  Set(fldDescription, "Line one\r\n\tIndented");
  ASSERT_TRUE(Saver->Save()) << testing::PrintToString(Person.Take());
  EXPECT_EQ(Stored(41, fldTitle), odd);
  EXPECT_EQ(Stored(41, fldDescription), "Line one\r\n\tIndented");
  // A title stored before, by another program, stays as it is.
  Exec("UPDATE " + QuoteIdent(tblLog) + " SET " + QuoteIdent(fldTitle) + " = ? WHERE " + QuoteIdent(fldID) + " = 41",
       {TValue(std::string("Old\x01"))});
  Edit(41);
  Set(fldExtRefID, "X-1");
  ASSERT_TRUE(Saver->Save()) << testing::PrintToString(Person.Take());
  EXPECT_EQ(Stored(41, fldExtRefID), "X-1");
  EXPECT_EQ(Stored(41, fldTitle), "Old\x01");
  EXPECT_TRUE(Person.Take().empty());
}

// Another user's save met at the write: the row is read again and this
// user's changes put back on it. Where the other user stored the field this
// user changed, "Record Changed" names him, the field, his value and this
// user's: Yes drops the edits, No stores them; a change of another field is
// kept without a question. (The question used to come for any change.)
TEST_F(RequestSaveTest, RecordChangedIsAskedOnlyForAFieldBothChanged) {
  TSession otherSession("Other");
  TDatabase& other = Installed.Open(otherSession, "Other");
  struct TCase {
    const char* Name;
    const char* Field;   // the other user's change
    bool Cancel;         // the person's answer: drop his edits
    bool Asked, Saved;
    std::string Title, Status;   // stored afterwards
  };
  const std::vector<TCase> cases = {
      {"the same field, Yes drops the edits", "title", true, true, false, "Theirs", "Open"},
      {"the same field, No stores them", "title", false, true, true, "Mine", "Open"},
      {"another field, kept without a question", "status", false, false, true, "Mine", "Hold"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Exec("DELETE FROM " + QuoteIdent(tblLog));
    AddRequest(17, "Printer");
    Edit(17);
    Set(fldTitle, "Mine");
    const std::string field = std::string(c.Field) == "title" ? fldTitle : fldStatus;
    other.ExecSQL("UPDATE " + QuoteIdent(tblLog) + " SET " + QuoteIdent(field) + " = ?, " +
                      QuoteIdent(fldUpdatedBy) + " = 'BOB' WHERE " + QuoteIdent(fldID) + " = 17",
                  {std::string(field == fldTitle ? "Theirs" : "Hold")});
    Person.CancelChanged = {c.Cancel};
    EXPECT_EQ(Saver->Save(), c.Saved);
    const auto heard = Person.Take();
    std::vector<std::string> questions;
    for (const auto& line : heard)
      if (line.rfind("? Record Changed: ", 0) == 0) questions.push_back(line);
    ASSERT_EQ(questions.size(), c.Asked ? 1u : 0u);
    if (c.Asked) {
      const std::string first = "? Record Changed: Couldn't perform the edit because BOB changed the record: " +
                                Log->FieldByName(fldTitle).DisplayLabel() + " is now \"Theirs\" (yours: \"Mine\").";
      EXPECT_EQ(questions[0].rfind(first, 0), 0u) << questions[0];
    }
    EXPECT_EQ(Log->State(), dsBrowse);
    EXPECT_EQ(Stored(17, fldTitle), c.Title);
    EXPECT_EQ(Stored(17, fldStatus), c.Status) << "the other user's change of another field stays";
    EXPECT_EQ(Log->FieldByName(fldTitle).AsString(), c.Title) << "the row as stored shows";
    EXPECT_FALSE(Db().InTransaction());
  }
}

// Two texts of one value as every "Record Changed" quotes them: whole when
// both are one short line, else the lines where they differ, each whole,
// "..." for the lines both have around them; never two quotes that read the
// same for texts that differ.
TEST(QuotedChangePairTest, TheLinesWhereTwoTextsDifferAreQuotedWhole) {
  const std::string longLine = "Moved to the next sprint. A second line of the note that is long enough";
  const struct {
    const char* Name;
    std::string Theirs, Mine, QuotedTheirs, QuotedMine;
  } cases[] = {
      {"short values", "Theirs", "Mine", "\"Theirs\"", "\"Mine\""},
      {"a line added at the end by both", longLine + "\r\nB's line", longLine + "\r\nA's line",
       "\"...\rB's line\"", "\"...\rA's line\""},
      {"one long line changed at its end", longLine + " B", longLine + " A", "\"" + longLine + " B\"",
       "\"" + longLine + " A\""},
      {"a line changed between others", "one\ntwo\nthree", "one\n2\nthree", "\"...\rtwo\r...\"",
       "\"...\r2\r...\""},
      {"a line only one text has", "one\r\ntwo", "one\r\ntwo\r\nthree", "\"...\"", "\"...\rthree\""},
      {"all of it", "alpha\nbeta", "", "\"alpha\rbeta\"", "\"\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const TQuotedChange quoted = QuotedChangePair(c.Theirs, c.Mine);
    EXPECT_EQ(quoted.Theirs, c.QuotedTheirs);
    EXPECT_EQ(quoted.Mine, c.QuotedMine);
    EXPECT_NE(quoted.Theirs, quoted.Mine);
  }
}

// A memo both users changed at its end, past the length a single quote
// keeps: the question shows the other user's line, whole.
TEST_F(RequestSaveTest, RecordChangedShowsTheOtherUsersLineOfAMemoWhole) {
  TSession otherSession("Other");
  TDatabase& other = Installed.Open(otherSession, "Other");
  const std::string text = "The printer on floor 3 jams on every second sheet of the thick paper.";
  AddRequest(17, "Printer");
  Exec("UPDATE " + QuoteIdent(tblLog) + " SET " + QuoteIdent(fldDescription) + " = ? WHERE " + QuoteIdent(fldID) +
           " = 17",
       {TValue(text)});
  Edit(17);
  Set(fldDescription, text + "\r\nA: the tray is worn.");
  other.ExecSQL("UPDATE " + QuoteIdent(tblLog) + " SET " + QuoteIdent(fldDescription) + " = ?, " +
                    QuoteIdent(fldUpdatedBy) + " = 'BOB' WHERE " + QuoteIdent(fldID) + " = 17",
                {TValue(text + "\r\nB: the rollers were replaced.")});
  Person.CancelChanged = {true};
  EXPECT_FALSE(Saver->Save());
  std::string question;
  for (const auto& line : Person.Take())
    if (line.rfind("? Record Changed: ", 0) == 0) question = line;
  EXPECT_NE(question.find(Log->FieldByName(fldDescription).DisplayLabel() +
                          " is now \"...\rB: the rollers were replaced.\" (yours: \"...\rA: the tray is worn.\")"),
            std::string::npos)
      << question;
}

// The values the person saw (a window's word for them) decide: a field he
// changed from a value older than the row the edit read is asked about
// before anything is written.
TEST_F(RequestSaveTest, AFieldChangedFromAnOlderShownValueIsAskedAbout) {
  AddRequest(17, "Theirs");   // the row the edit reads
  Edit(17);
  Set(fldTitle, "Mine");
  Saver->UserBases = [] { return std::vector<std::pair<std::string, TValue>>{{fldTitle, TValue("Printer")}}; };
  Person.CancelChanged = {false};
  EXPECT_TRUE(Saver->Save());
  const auto heard = Person.Take();
  ASSERT_FALSE(heard.empty());
  EXPECT_NE(heard[0].find("is now \"Theirs\" (yours: \"Mine\")"), std::string::npos) << heard[0];
  EXPECT_EQ(Stored(17, fldTitle), "Mine");
  Saver->UserBases = nullptr;
}

// Another user deleted the request being edited: whether the write meets
// the gone row or the person's unseen base sends the save to read it again,
// "Record Deleted" names the request and who deleted it, the edits end, the
// caller hears of it (RequestGone), and the dataset still shows the deleted
// request: never the next one, which keeps its title.
TEST_F(RequestSaveTest, ASaveThatMeetsADeletedRequestNamesItAndNeverMovesOn) {
  TSession otherSession("Other");
  TDatabase& other = Installed.Open(otherSession, "Other");
  const struct {
    const char* Name;
    bool UnseenBase;
  } cases[] = {{"the write meets the gone row", false}, {"an unseen base reads the row again", true}};
  std::vector<std::string> gone;
  Saver->RequestGone = [&](const std::string& text) { gone.push_back(text); };
  Saver->Caption = [this] { return "Work Request " + Log->Fields(0).AsString(); };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Exec("DELETE FROM " + QuoteIdent(tblLog));
    AddRequest(17, "Printer");
    AddRequest(18, "Scanner");
    gone.clear();
    Edit(17);
    Set(fldTitle, "Mine");
    if (c.UnseenBase)
      Saver->UserBases = [] { return std::vector<std::pair<std::string, TValue>>{{fldTitle, TValue("Older")}}; };
    ASSERT_EQ(DeleteWorkRequest(other, 17, "SKRAUSE"), TRequestDeleteResult::Deleted);
    EXPECT_FALSE(Saver->Save());
    Saver->UserBases = nullptr;
    const std::string said = "Work Request 17 was deleted by SKRAUSE.";
    EXPECT_EQ(Person.Take(), std::vector<std::string>{"Record Deleted: " + said + " Your changes cannot be saved."});
    EXPECT_EQ(gone, std::vector<std::string>{said});
    EXPECT_EQ(Log->State(), dsBrowse);
    EXPECT_EQ(Log->FieldByName(fldID).AsInteger(), 17);
    EXPECT_EQ(Log->FieldByName(fldTitle).AsString(), "Printer");
    EXPECT_EQ(Stored(18, fldTitle), "Scanner");
    EXPECT_FALSE(Db().InTransaction());
  }
}

// The change table stays open from save to save while the requests are
// open: another program's change record between two saves is stepped over,
// and closing the requests ends the change table's use.
TEST_F(RequestSaveTest, TheChangeTableIsUsedWhileTheRequestsAreOpen) {
  TSession otherSession("Other");
  TDatabase& other = Installed.Open(otherSession, "Other");
  const std::string changes = other.StoredTableName(tblLogChg);
  AddRequest(17, "Printer");
  Edit(17);
  Set(fldTitle, "First");
  ASSERT_TRUE(Saver->Save());
  EXPECT_TRUE(Saver->ChangeHistory().TabChange().Active());
  EXPECT_TRUE(other.TableInUseByOthers(changes));

  const int64_t last = Db().QueryValue("SELECT MAX(" + QuoteIdent(fldChangeID) + ") FROM " + QuoteIdent(changes)).AsInteger();
  other.ExecSQL("INSERT INTO " + QuoteIdent(changes) + " (" + QuoteIdent(fldID) + ", " + QuoteIdent(fldChangeID) +
                    ", " + QuoteIdent(fldUpdatedBy) + ") VALUES (17, ?, 'BOB')",
                {last + 1});
  Edit(17);
  Set(fldTitle, "Second");
  ASSERT_TRUE(Saver->Save());
  EXPECT_TRUE(Saver->LastSave().HistoryWritten);
  const auto records = Changes(17);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].first, "ALICE");
  EXPECT_EQ(records[1].first, "BOB");
  EXPECT_EQ(records[2].first, "ALICE");
  EXPECT_NE(records[2].second.find(fldTitle + ".1=First"), std::string::npos) << records[2].second;
  EXPECT_NE(records[2].second.find(fldTitle + ".2=Second"), std::string::npos) << records[2].second;

  Log->Close();
  EXPECT_FALSE(Saver->ChangeHistory().TabChange().Active());
  EXPECT_FALSE(other.TableInUseByOthers(changes)) << "the change table's use ends with the requests'";
}

TEST_F(RequestSaveTest, AChangeRecordThatCannotBeWrittenIsTheCallersToWeigh) {
  for (bool required : {false, true}) {
    SCOPED_TRACE(required ? "required: the save is undone" : "a problem of the save");
    Saver->ChangeRecordRequired = required;
    Exec("ALTER TABLE " + QuoteIdent(tblLogChg) + " RENAME TO " + QuoteIdent("LogChgAway"));
    const std::string title = required ? "Undone without its record" : "Saved without its record";
    Log->Insert();
    Set(fldTitle, title);
    bool raised = false;
    try {
      Saver->Save();
    } catch (const EDBEngineError&) {
      raised = true;
    }
    Exec("ALTER TABLE " + QuoteIdent("LogChgAway") + " RENAME TO " + QuoteIdent(tblLogChg));
    EXPECT_EQ(raised, required);
    EXPECT_FALSE(Db().InTransaction());
    const int64_t stored =
        Db().QueryValue("SELECT COUNT(*) FROM " + QuoteIdent(tblLog) + " WHERE " + QuoteIdent(fldTitle) + " = ?",
                        {title})
            .AsInteger();
    if (required) {
      EXPECT_EQ(stored, 0) << "the row went with its record";
      EXPECT_EQ(Log->State(), dsInsert) << "the edits are kept";
      Log->Cancel();
    } else {
      EXPECT_EQ(stored, 1);
      EXPECT_FALSE(Saver->LastSave().HistoryWritten);
      EXPECT_EQ(Saver->LastSave().Problems.Text().rfind("History: ", 0), 0u) << Saver->LastSave().Problems.Text();
    }
  }
}

TEST_F(RequestSaveTest, NotificationsAreHandedOnAfterTheCommit) {
  TSession otherSession("Other");
  TDatabase& other = Installed.Open(otherSession, "Other");
  TVeskNotify& rule = Data.CommonNotifications()->AddItem();
  rule.SetSubject("Urgent: ");
  rule.SetMailTo("watcher@example.org");
  rule.Conditions().AddValue(fldPriority, "1-Critical").SetMatchWhole(true);
  Data.CommonNotifications()->SetEnabled(true);
  Data.CommonNotifications()->SaveToIni(*Settings);
  Data.CommonNotifications()->TouchUpdated(*Settings);
  std::vector<std::string> mailed;
  RequestMailRunner = [&](TVeskNotify& sent, TDataSet& request) {
    // The other connection already sees what the mail tells of.
    const int64_t id = request.FieldByName(fldID).AsInteger();
    const TValue title = other.QueryValue(
        "SELECT " + QuoteIdent(fldTitle) + " FROM " + QuoteIdent(tblLog) + " WHERE " + QuoteIdent(fldID) + " = ?",
        {id});
    mailed.push_back(sent.Subject() + (title.IsNull() ? std::string("<not committed>") : title.AsString()));
    EXPECT_EQ(CurrentNotification(), &sent);
  };
  for (const char* priority : {"3-Medium", "1-Critical"}) {
    Log->Insert();
    Set(fldTitle, std::string("Priority ") + priority);
    Set(fldPriority, priority);
    ASSERT_TRUE(Saver->Save());
  }
  RequestMailRunner = nullptr;
  EXPECT_EQ(mailed, std::vector<std::string>{"Urgent: Priority 1-Critical"});
  ASSERT_EQ(Notices.size(), 2u);
  EXPECT_EQ(Notices[0].NotifySent, 0);
  EXPECT_EQ(Notices[1].NotifySent, 1) << Notices[1].Problems.Text();
}

}   // namespace
