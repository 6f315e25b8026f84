// The work-request window's commands on the whole request: duplicates with
// each tag, their captions, copied fields and relation at the save; the two
// delete questions, the deletion and a request another user deleted first;
// further windows that the single window's entry never addresses.
#include "ProbFormFixture.h"

#include "client/ClientHost.h"
#include "client/MemoViewer.h"
#include "client/ProbForm.h"
#include "client/Startup.h"
#include "controls/DBControls.h"
#include "controls/LookupCombo.h"
#include "controls/RuleControl.h"
#include "data/Bookkeeping.h"
#include "requests/RequestSave.h"

#include <QAction>
#include <QLabel>
#include <QTabWidget>

#include <deque>

namespace {

// Answers the message boxes one after another (then the least committal
// button), recording each.
class TAnswerQueue : public TNullDialogService {
 public:
  std::deque<int> Answers;
  int MessageBox(const TMessageRequest& request) override {
    SetMessageAnswer(Answers.empty() ? mrNone : Answers.front());
    if (!Answers.empty()) Answers.pop_front();
    return TNullDialogService::MessageBox(request);
  }
  std::vector<std::string> Boxes() {
    std::vector<std::string> boxes;
    for (const auto& call : Calls()) boxes.push_back(call.Caption + ": " + call.Text);
    ClearCalls();
    return boxes;
  }
};

class ProbFormDuplicateDeleteTest : public ProbFormFixture {
 protected:
  TAnswerQueue Boxes;

  void SetUp() override {
    ProbFormFixture::SetUp();
    InstallDialogService(&Boxes);
    AddRequest(17, "Printer");
    AddRequest(40, "Backup");
    Db().ExecSQL("UPDATE " + QuoteIdent(tblLog) + " SET " + QuoteIdent(fldOwner) + " = 'BOB', " +
                 QuoteIdent(fldDescription) + " = 'Nightly' WHERE " + QuoteIdent(fldID) + " = 40");
  }
  int64_t Count(const std::string& table) {
    return Db().QueryValue("SELECT COUNT(*) FROM " + QuoteIdent(table)).AsInteger();
  }
  void AddNote(int64_t id, int64_t noteID) {
    Db().ExecSQL("INSERT INTO " + QuoteIdent(tblLogCmt) + " (" + QuoteIdent(fldID) + ", " + QuoteIdent(fldCommentID) +
                     ", " + QuoteIdent(fldComments) + ") VALUES (?, ?, 'note')",
                 {TValue(id), TValue(noteID)});
  }
};

TEST_F(ProbFormDuplicateDeleteTest, EachTagCaptionsTheCopyAndRelatesItAtTheSave) {
  struct TCase {
    int Tag;
    std::string Caption;
    int KindFromCopy = -1;   // the copy's own relation row to 40 after its save; -1: none
  };
  const std::vector<TCase> cases = {
      {-1, "New Work Request"},
      {pkPeer, "Peer of 40 - Backup", rkPeer},
      {pkChild, "Child of 40 - Backup", rkParent},
      {pkParent, "Parent of 40 - Backup", rkChild},
  };
  TProbForm& form = Open("40");
  EXPECT_TRUE(form.Item("DuplicateParent1") && !form.Item("DuplicateParent1")->isVisible());
  // Each copy takes the next id: the one before was deleted, and a deleted
  // request's number is never given again.
  int64_t copy = 41;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Caption);
    ASSERT_TRUE(form.TabLog().FindKey({TValue(int64_t(40))}));
    EXPECT_TRUE(form.Item("DuplicatePeer1")->isEnabled());
    ASSERT_TRUE(form.Duplicate1Click(c.Tag));
    ASSERT_TRUE(form.Inserting());
    EXPECT_FALSE(form.Item("DuplicatePeer1")->isEnabled()) << "not from a new request";
    EXPECT_EQ(form.Caption(), c.Caption);
    EXPECT_EQ(form.windowTitle().toStdString(), c.Caption);
    EXPECT_EQ(form.PendingID(), c.Tag == -1 ? "" : "40");
    TFilterTable& log = form.TabLog();
    EXPECT_EQ(log.FieldByName(fldTitle).AsString(), "Backup");
    EXPECT_EQ(log.FieldByName(fldOwner).AsString(), "BOB");
    EXPECT_EQ(log.FieldByName(fldDescription).AsString(), "Nightly");
    ASSERT_TRUE(form.SaveButtonClick());
    EXPECT_EQ(form.ShownID(), std::to_string(copy));
    const std::set<TRow> rows = c.KindFromCopy < 0 ? std::set<TRow>{}
                                                   : std::set<TRow>{{copy, c.KindFromCopy, 40},
                                                                    {40, MirrorKind(c.KindFromCopy), copy}};
    EXPECT_EQ(Rows(), rows);
    // The next case copies again, after this copy was taken away.
    Db().ExecSQL("DELETE FROM " + QuoteIdent(tblLog) + " WHERE " + QuoteIdent(fldID) + " = ?", {TValue(copy)});
    Db().ExecSQL("DELETE FROM " + QuoteIdent(tblLogRel));
    ++copy;
  }
  EXPECT_TRUE(Boxes.Boxes().empty());
}

// A closed, flagged request: the copy takes the rules' status, no close or
// open date of its own, no flag, and a field protected from the user keeps
// its default.
TEST_F(ProbFormDuplicateDeleteTest, CopyOfAClosedFlaggedRequestKeepsDefaultsWhereItMust) {
  Db().ExecSQL("UPDATE " + QuoteIdent(tblLog) + " SET " + QuoteIdent(fldStatus) + " = 'Closed', " +
               QuoteIdent(fldCloseDate) + " = 40001, " + QuoteIdent(fldOpenDate) + " = 40000, " +
               QuoteIdent(fldCoOwner) + " = 'KIM', " + QuoteIdent(fldFlagCmt) + " = -1 WHERE " + QuoteIdent(fldID) +
               " = 40");
  // The flag note names the user: the request shows flagged by BOB.
  Db().ExecSQL("INSERT INTO " + QuoteIdent(tblLogCmt) + " (" + QuoteIdent(fldID) + ", " + QuoteIdent(fldCommentID) +
               ", " + QuoteIdent(fldLogCmtUpdatedBy) + ", " + QuoteIdent(fldRecipients) +
               ") VALUES (40, -1, 'BOB', 'ADMIN')");
  Host.Perm.SetGroup("User");
  TProbForm& form = Open("40");
  TTableRules& rules = Rules->GetRules(form.TabLog()).Data();
  rules.Ensure(fldStatus).Default = "Open";
  rules.Ensure(fldCoOwner).Default = "LEE";
  rules.Ensure(fldCoOwner).HasRule = true;
  rules.Ensure(fldCoOwner).Protected = Host.Perm.Level() + 1;   // above the user
  TFilterTable& log = form.TabLog();
  ASSERT_EQ(log.FieldByName(fldFlag).AsInteger(), 1);
  ASSERT_EQ(log.FieldByName(fldFlaggedBy).AsString(), "BOB");
  ASSERT_TRUE(form.Duplicate1Click(pkChild));
  EXPECT_EQ(log.FieldByName(fldStatus).AsString(), "Open");
  EXPECT_TRUE(log.FieldByName(fldCloseDate).IsNull());
  EXPECT_GT(log.FieldByName(fldOpenDate).AsFloat(), 40001.0);   // the new request's own
  EXPECT_EQ(log.FieldByName(fldCoOwner).AsString(), "LEE");
  EXPECT_EQ(log.FieldByName(fldFlag).AsInteger(), 0);
  EXPECT_TRUE(log.FieldByName(fldFlaggedBy).IsNull());
  EXPECT_TRUE(log.FieldByName(fldFlagCmt).IsNull());
  EXPECT_EQ(log.FieldByName(fldAuthor).AsString(), "ADMIN");
  EXPECT_EQ(form.NotesCount(), 0) << "notes are not copied";
}

TEST_F(ProbFormDuplicateDeleteTest, TheSaveQuestionCancelsOrSavesFirst) {
  TProbForm& form = Open("40");
  form.EditButtonClick();
  form.TabLog().FieldByName(fldTitle).SetAsString("Backup tapes");
  Boxes.Answers = {mrCancel};
  EXPECT_FALSE(form.Duplicate1Click(pkChild));
  EXPECT_EQ(form.TabLog().State(), dsEdit);
  EXPECT_EQ(form.TabLog().FieldByName(fldTitle).AsString(), "Backup tapes");
  EXPECT_EQ(form.PendingID(), "");
  EXPECT_EQ(
      Boxes.Boxes(),
      (std::vector<std::string>{"Save Work Request: Do you want to save the changes made to \rWork Request 40?"}));

  Boxes.Answers = {mrOk};
  ASSERT_TRUE(form.Duplicate1Click(pkChild));
  EXPECT_TRUE(form.Inserting());
  EXPECT_EQ(form.Caption(), "Child of 40 - Backup tapes");
  EXPECT_EQ(Db().QueryValue("SELECT " + QuoteIdent(fldTitle) + " FROM " + QuoteIdent(tblLog) + " WHERE " +
                            QuoteIdent(fldID) + " = 40")
                .AsString(),
            "Backup tapes");
}

TEST_F(ProbFormDuplicateDeleteTest, DeleteAsksTwiceAndEitherNoKeepsEverything) {
  AddRequest(41, "Tapes");
  AddParent(41, 40);
  AddNote(41, -1);
  AddNote(41, -2);
  TProbForm& form = Open("17");
  ASSERT_TRUE(form.Item("Delete1")->isEnabled());
  // Nothing hangs off 17: no list of what goes with it.
  Boxes.Answers = {mrNo};
  EXPECT_FALSE(form.Delete1Click());
  EXPECT_EQ(Boxes.Boxes(), (std::vector<std::string>{"Confirm Delete Work Request: Are you sure you want to delete:\r\r"
                                                     "17  Printer      \r\rThis operation can NOT be undone!\r\r"}));
  OpenWorkRequest(nullptr, "41", false);
  Boxes.Answers = {mrYes, mrNo};
  EXPECT_FALSE(form.Delete1Click());
  EXPECT_EQ(Boxes.Boxes(),
            (std::vector<std::string>{"Confirm Delete Work Request: Are you sure you want to delete:\r\r"
                                      "41  Tapes      \r\rThis operation can NOT be undone!\r\r"
                                      "You will be deleting:\r      2  Note(s)\r      1  Relationship(s)\r\r",
                                      "Confirm Work Request Delete: 41  Tapes      \r\r"
                                      "Are you sure you want to delete this work request?"}));
  EXPECT_EQ(Count(tblLog), 3);
  EXPECT_EQ(Count(tblLogCmt), 2);
  EXPECT_EQ(Rows().size(), 2u);

  // Both yes: the child goes, its parent no longer lists it.
  Boxes.Answers = {mrYes, mrYes};
  EXPECT_TRUE(form.Delete1Click());
  Boxes.Boxes();
  EXPECT_NE(form.ShownID(), "41");
  EXPECT_EQ(Count(tblLog), 2);
  EXPECT_EQ(Count(tblLogCmt), 0);
  EXPECT_TRUE(Rows().empty());
  EXPECT_TRUE(Host.Called("PollChangesNow"));
  int deletedRecords = 0;
  for (const auto& [id, memo] : Changes())
    if (id == 41) {
      EXPECT_EQ(memo, "Deleted");
      ++deletedRecords;
    }
  EXPECT_EQ(deletedRecords, 1);
  OpenWorkRequest(nullptr, "40", false);
  EXPECT_TRUE(form.RelatedRows().empty());
  EXPECT_EQ(form.Pages()->tabText(3).toStdString(), " Related - 0 ");
}

// Without the rights bit 4 the command itself refuses, whatever reached it.
TEST_F(ProbFormDuplicateDeleteTest, WithoutTheDeleteRightNothingIsAsked) {
  Host.Perm.SetGroup("User");
  TProbForm& form = Open("17");
  EXPECT_FALSE(form.Item("Delete1")->isEnabled());
  EXPECT_FALSE(form.Delete1Click());
  EXPECT_TRUE(Boxes.Boxes().empty());
  EXPECT_EQ(Count(tblLog), 2);
}

TEST_F(ProbFormDuplicateDeleteTest, ARequestAnotherUserDeletedIsToldAndNothingIsWritten) {
  TProbForm& form = Open("17");
  TOtherUser other(Installed);
  other.Db.ExecSQL("DELETE FROM " + QuoteIdent(tblLog) + " WHERE " + QuoteIdent(fldID) + " = 17");
  Boxes.Answers = {mrYes, mrYes};
  EXPECT_FALSE(form.Delete1Click());
  const auto boxes = Boxes.Boxes();
  ASSERT_EQ(boxes.size(), 3u);
  EXPECT_EQ(boxes[2], "Not Found: Work Request 17 was already deleted.");
  EXPECT_EQ(Count(tblLogChg), 0);
  EXPECT_NE(form.ShownID(), "17");
}

TEST_F(ProbFormDuplicateDeleteTest, FurtherWindowsAreNeverTheSingleOne) {
  // A further window before the single one exists stays further.
  TProbForm* second = NewWorkRequestWindow();
  ASSERT_NE(second, nullptr);
  EXPECT_TRUE(second->isVisible());
  EXPECT_TRUE(second->SecondWindow());
  EXPECT_EQ(TProbForm::Instance(), nullptr);
  EXPECT_EQ(ClientWindow(TWindowKind::WorkRequest), nullptr) << "window messages never reach it";
  const std::string secondShows = second->ShownID();
  ASSERT_FALSE(secondShows.empty());

  TProbForm& single = Open("40");
  EXPECT_NE(&single, second);
  EXPECT_EQ(ClientWindow(TWindowKind::WorkRequest), &single);
  OpenWorkRequest(nullptr, "17", false);
  EXPECT_EQ(single.ShownID(), "17");
  EXPECT_EQ(second->ShownID(), secondShows);
  EXPECT_EQ(TProbForm::Windows(), (std::vector<TProbForm*>{&single, second}));
  EXPECT_EQ(TProbForm::OwnerOf(second->TabComments()), second);
  EXPECT_EQ(TProbForm::OwnerOf(single.TabLog()), &single);

  // A save in the further window: the single window showing that request
  // reads it again; the further window redisplays itself.
  OpenWorkRequest(nullptr, secondShows, false);
  second->EditButtonClick();
  second->TabLog().FieldByName(fldTitle).SetAsString("From the second window");
  ASSERT_TRUE(second->SaveButtonClick());
  EXPECT_EQ(single.TabLog().FieldByName(fldTitle).AsString(), "From the second window");
  EXPECT_EQ(second->Caption(), "Work Request " + secondShows);

  // Closing frees a further window; the single one stays.
  QPointer<TProbForm> closed(second);
  EXPECT_TRUE(second->close());
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(closed.isNull());
  EXPECT_EQ(TProbForm::Instance(), &single);
  EXPECT_EQ(TProbForm::Windows().size(), 1u);
}

}   // namespace

namespace {

// Every field of the request shows except the project-tree totals (and the
// note pointers the shared utilities keep from display); the memo
// viewers go when the request table closes (here: reopened for new rights).
TEST_F(ProbFormDuplicateDeleteTest, FieldsShowAndViewersGoWithTheTable) {
  TProbForm& form = Open("17");
  for (int i = 0; i < form.TabLog().FieldCount(); ++i) {
    const TField& field = form.TabLog().Fields(i);
    bool total = false;
    for (const char* name :
         {"_ROOT", "_Children", "_Tot_Est_Effort", "_Tot_Act_Effort", "_Tot_Rem_Effort", "_Rem_Effort"})
      total = total || SameText(field.FieldName(), name);
    if ((field.Tag() & tgNotOffered) == 0) {
      EXPECT_EQ(field.Visible(), !total) << field.FieldName();
    }
  }
  form.viewMemoShow(0);
  ASSERT_NE(form.MemoViewer(0), nullptr);
  Host.Perm.SetGroup("Guest");
  form.ApplyRights();
  SettleEvents();
  EXPECT_EQ(form.MemoViewer(0), nullptr);
  EXPECT_EQ(form.ShownID(), "17");
}

// The standard colours, and the scheme's own after a change of the system
// colours.
TEST_F(ProbFormDuplicateDeleteTest, WindowColoursFollowTheSystemColours) {
  const QPalette saved = QApplication::palette();
  QPalette standard = saved;
  standard.setColor(QPalette::WindowText, Qt::black);
  QApplication::setPalette(standard);
  TProbForm& form = Open("17");
  SettleEvents();
  const QColor navy(0, 0, 128);
  EXPECT_EQ(form.DescriptionMemo()->palette().color(QPalette::Text), navy);
  EXPECT_EQ(form.TitleEdit()->palette().color(QPalette::Text), navy);
  EXPECT_TRUE(form.IDText()->styleSheet().contains("maroon"));

  QPalette dark = saved;
  dark.setColor(QPalette::WindowText, Qt::white);
  dark.setColor(QPalette::Text, Qt::white);
  QApplication::setPalette(dark);
  SettleEvents();
  EXPECT_EQ(form.TitleEdit()->palette().color(QPalette::Text), QColor(Qt::white));
  EXPECT_FALSE(form.IDText()->styleSheet().contains("maroon"));
  QApplication::setPalette(saved);
}

// A table that cannot be opened at creation is reported and ends the program.
TEST_F(ProbFormDuplicateDeleteTest, ATableThatCannotBeOpenedEndsTheProgram) {
  Db().ExecSQL("DROP TABLE " + QuoteIdent(tblLogAtt));
  EXPECT_THROW(OpenWorkRequest(nullptr, "17", false), EProgramHalt);
  EXPECT_EQ(TProbForm::Instance(), nullptr);
  const auto boxes = Boxes.Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].rfind("Cannot Open Database: Cannot open Table.", 0), 0u) << boxes[0];
}

}   // namespace
