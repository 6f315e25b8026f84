// The work-request window on the SQL-server form, through the SQLite ODBC
// driver standing in for the server: the notes count, the attachments and
// the relation rows read through queries on the id, moving between
// requests, and saving an edit and new requests whose ids come from the
// server as it stands at each post. A note typed with a request is stored
// with it in its save, or nothing of it is.
#include "ClientFixture.h"

#include "client/AttentionNotes.h"
#include "client/ProbForm.h"
#include "client/RelationTree.h"
#include "requests/RequestSave.h"
#include "requests/WorkData.h"
#include "controls/DBControls.h"
#include "controls/RecipientBox.h"
#include "controls/RuleControl.h"
#include "data/KestroSchema.h"
#include "data/KestroDB.h"
#include "data/VeskSQL.h"
#include "../data/DataTestFolder.h"

#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTextCursor>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

constexpr const char* SqliteOdbcDriver = "/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so";

// The column type the server is given for a field type.
std::string ServerColumnType(const TFieldDef& field) {
  switch (field.DataType) {
    case ftString:
      return "VARCHAR(" + std::to_string(field.Size > 0 ? field.Size : 255) + ")";
    case ftSmallint:
      return "SMALLINT";
    case ftBoolean:
      return "BIT";
    case ftFloat:
    case ftCurrency:
    case ftBCD:
      return "FLOAT";
    case ftDate:
    case ftTime:
    case ftDateTime:
      return "TIMESTAMP";
    case ftMemo:
    case ftFmtMemo:
      return "TEXT";
    case ftBlob:
    case ftGraphic:
    case ftBytes:
    case ftVarBytes:
    case ftTypedBinary:
      return "BLOB";
    default:
      return "INTEGER";
  }
}

// Every table of the layout on the server, by plain SQL as an
// administrator's script would make them: columns, primary key, indexes.
void CreateServerTables(TDatabase& server) {
  for (const std::string& name : SchemaTableNames()) {
    const TTableSchema schema = TableSchema(name);
    std::string sql = "CREATE TABLE " + schema.TableName + " (";
    for (size_t i = 0; i < schema.Fields.size(); ++i)
      sql += (i ? ", " : "") + schema.Fields[i].Name + " " + ServerColumnType(schema.Fields[i]);
    for (const TIndexDef& index : schema.Indexes)
      if (index.Name.empty()) {
        std::string fields;
        for (const std::string& field : index.FieldList()) fields += (fields.empty() ? "" : ", ") + field;
        sql += ", PRIMARY KEY (" + fields + ")";
      }
    server.ExecSQL(sql + ")");
    for (const TIndexDef& index : schema.Indexes) {
      if (index.Name.empty()) continue;
      std::string fields;
      for (const std::string& field : index.FieldList()) fields += (fields.empty() ? "" : ", ") + field;
      server.ExecSQL(std::string((index.Options & ixUnique) ? "CREATE UNIQUE INDEX " : "CREATE INDEX ") +
                     schema.TableName + "_" + index.Name + " ON " + schema.TableName + " (" + fields + ")");
    }
  }
  server.ExecSQL("INSERT INTO " + tblPeople + " (" + fldLoginID + ", " + fldFirstName + ", " + fldLastName +
                 ") VALUES ('ADMIN', 'Ada', 'Lovelace')");
}

class ProbFormServerTest : public ClientFixture {
 protected:
  TDataTestFolder ServerFolder;
  TSession ServerSession{"Server"};
  TSession OtherSession{"OtherServer"};
  TDatabase* Server = nullptr;
  TDatabase* Other = nullptr;   // a second program on the same server
  TDatabase* Local = nullptr;   // the fixture's own database, put back at the end
  bool FixtureUp = false;
  std::unique_ptr<TRuleControl> Rules;

  void SetUp() override {
    if (!std::filesystem::exists(SqliteOdbcDriver)) GTEST_SKIP() << "the SQLite ODBC driver is not installed";
    ClientFixture::SetUp();
    FixtureUp = true;
    // The driver named by its library: no driver list is read, so an
    // earlier test's settings folder cannot stand in the way.
    const std::vector<std::pair<std::string, std::string>> attributes = {{"DRIVER", SqliteOdbcDriver},
                                                                         {"Database", ServerFolder.File("server.db")}};
    // The Oracle forms of the statements are the ones SQLite also speaks
    // (no MS-SQL index hints).
    // An edit or a new request then runs in a transaction of its own,
    // committed after the post or rolled back on cancel.
    SetServerKind(1);
    UseSQLDatabase = true;
    Server = &ServerSession.OpenODBCDatabase("Server", attributes);
    ASSERT_TRUE(Server->IsSQLBased());
    CreateServerTables(*Server);
    Other = &OtherSession.OpenODBCDatabase("OtherServer", attributes);

    // The host's shared objects now live on the server.
    Local = Host.Database;
    Host.Log.reset();
    Host.PeopleTable.reset();
    Host.Database = Server;
    Host.Revisions.SetDatabase(Server);
    Host.Cache.SetDatabase(Server);
    Host.PeopleTable = std::make_unique<TTable>(Server);
    Host.PeopleTable->SetTableName(tblPeople);
    Host.PeopleTable->Open();
    Host.Log = std::make_unique<TFilterTable>(Server);
    Host.Log->SetTableName(tblLog);
    Rules = std::make_unique<TRuleControl>(*Server);
    Rules->SetPermission(&Host.Perm);
    Rules->SetLookupCache(&Host.Cache);
    Host.Rules = Rules.get();

    AddServerRequest(30, "Printer");
    AddServerRequest(31, "Scanner");
    AddServerRequest(32, "Toner");
    AddNote(30, -1, "Paper jam again");
    AddNote(30, -2, "Ordered a part");
    AddAttachment(30, 1, "invoice.pdf");
    AddAttachment(30, 2, "photo.jpg");
    AddRelation(30, rkPeer, 31);
    AddRelation(31, rkPeer, 30);
    AddRelation(30, rkChild, 32);
    AddRelation(32, rkParent, 30);
  }
  void TearDown() override {
    SetServerKind(0);
    UseSQLDatabase = false;
    if (!FixtureUp) return;
    if (!Local) {
      ClientFixture::TearDown();
      return;
    }
    FreeProbForm();
    FreeDetailTreeForm();
    FreeWorkData();
    Host.Rules = nullptr;
    Rules.reset();
    Host.Log.reset();
    Host.PeopleTable.reset();
    Host.Database = Local;
    Host.Revisions.SetDatabase(Local);
    Host.Cache.SetDatabase(Local);
    ClientFixture::TearDown();
  }

  void AddServerRequest(int64_t id, const std::string& title) {
    Server->ExecSQL("INSERT INTO " + tblLog + " (" + fldID + ", " + fldTitle + ", " + fldStatus + ") VALUES (?, ?, ?)",
                    {TValue(id), TValue(title), TValue(std::string("Open"))});
  }
  void AddNote(int64_t id, int64_t note, const std::string& text) {
    Server->ExecSQL("INSERT INTO " + tblLogCmt + " (" + fldID + ", " + fldCommentID + ", " + fldCommentType + ", " +
                        fldComments + ") VALUES (?, ?, 0, ?)",
                    {TValue(id), TValue(note), TValue(text)});
  }
  void AddAttachment(int64_t id, int64_t number, const std::string& name) {
    Server->ExecSQL("INSERT INTO " + tblLogAtt + " (" + fldLogAttID + ", " + fldAttachID + ", " + fldName + ", " +
                        fldType + ") VALUES (?, ?, ?, 0)",
                    {TValue(id), TValue(number), TValue(name)});
  }
  void AddRelation(int64_t id, int kind, int64_t other) {
    Server->ExecSQL(
        "INSERT INTO " + tblLogRel + " (" + fldID + ", " + fldRelation + ", " + fldOtherID + ") VALUES (?, ?, ?)",
        {TValue(id), TValue(int64_t(kind)), TValue(other)});
  }
  std::string Stored(int64_t id, const std::string& field) {
    return Other->QueryValue("SELECT " + field + " FROM " + tblLog + " WHERE " + fldID + " = ?", {TValue(id)})
        .AsString();
  }
  int64_t Count(TDatabase& database, const std::string& table) {
    return database.QueryValue("SELECT COUNT(*) FROM " + table, {}).AsInteger();
  }
  TProbForm& Open(const std::string& id) {
    OpenWorkRequest(nullptr, id, false);
    EXPECT_NE(TProbForm::Instance(), nullptr);
    return *TProbForm::Instance();
  }
};

TEST_F(ProbFormServerTest, EachRequestShowsItsNotesAttachmentsAndRelationsFromTheServer) {
  TProbForm& form = Open("30");
  ASSERT_TRUE(form.ServerForm());
  struct TCase {
    std::string ID;
    std::string Title;
    int Notes;
    std::vector<std::string> Attachments;
    std::vector<std::string> Related;   // by kind (peer, parent, child), then id
  };
  const std::vector<TCase> cases = {
      {"30", "Printer", 2, {"invoice.pdf", "photo.jpg"}, {"Peer 31", "Child 32"}},
      {"31", "Scanner", 0, {}, {"Peer 30"}},
      {"32", "Toner", 0, {}, {"Parent 30"}},
      {"30", "Printer", 2, {"invoice.pdf", "photo.jpg"}, {"Peer 31", "Child 32"}},
  };
  // Next, Next, then back to the first.
  for (size_t i = 0; i < cases.size(); ++i) {
    const TCase& c = cases[i];
    SCOPED_TRACE(c.ID);
    if (i == 1 || i == 2) form.Next1Click();
    if (i == 3) form.First1Click();
    EXPECT_EQ(form.ShownID(), c.ID);
    EXPECT_EQ(form.windowTitle().toStdString(), "Work Request " + c.ID);
    EXPECT_EQ(form.TitleEdit()->text().toStdString(), c.Title);
    EXPECT_EQ(form.NotesCount(), c.Notes);
    EXPECT_EQ(form.AttachmentNames(), c.Attachments);
    EXPECT_EQ(form.RelatedRows(), c.Related);
    EXPECT_EQ(form.Pages()->tabText(1).toStdString(), " Notes - " + std::to_string(c.Notes) + " ");
    EXPECT_EQ(form.Pages()->tabText(3).toStdString(), " Related - " + std::to_string(c.Related.size()) + " ");
    EXPECT_EQ(form.Pages()->tabText(4).toStdString(), " Attachments - " + std::to_string(c.Attachments.size()));
  }
  // The notes of the request shown are its own (the notes dataset follows).
  EXPECT_EQ(form.NotesMemo()->toPlainText().toStdString().empty(), false);
  form.Last1Click();
  EXPECT_EQ(form.ShownID(), "32");
  // Nothing reached the fixture's own database.
  EXPECT_EQ(Count(*Local, tblLog), 0);
}

TEST_F(ProbFormServerTest, EditsAndNewRequestsAreSavedWithIdsFromTheServer) {
  TProbForm& form = Open("31");
  form.EditButtonClick();
  form.TabLog().FieldByName(fldTitle).SetAsString("Scanner streaks");
  ASSERT_TRUE(form.SaveButtonClick());
  EXPECT_EQ(form.Saver().LastSave().Problems.Count(), 0) << form.Saver().LastSave().Problems.Text();
  EXPECT_TRUE(form.Saver().LastSave().HistoryWritten);
  EXPECT_EQ(form.TabLog().State(), dsBrowse);
  EXPECT_EQ(Stored(31, fldTitle), "Scanner streaks");   // seen by another connection
  EXPECT_EQ(Stored(31, fldUpdatedBy), "ADMIN");
  ASSERT_EQ(Count(*Other, tblLogChg), 1);
  EXPECT_EQ(Other->QueryValue("SELECT " + fldID + " FROM " + tblLogChg, {}).AsInteger(), 31);

  // A new child of 31: the next id after the server's highest, the
  // relation stored both ways.
  form.NewRelated(pkChild);
  ASSERT_TRUE(form.Inserting());
  EXPECT_EQ(form.Caption(), "Child of 31 - Scanner streaks");
  form.TabLog().FieldByName(fldTitle).SetAsString("Clean the glass");
  ASSERT_TRUE(form.SaveButtonClick());
  EXPECT_EQ(form.ShownID(), "33");
  EXPECT_EQ(Stored(33, fldTitle), "Clean the glass");
  EXPECT_EQ(Stored(33, fldAuthor), "ADMIN");
  EXPECT_EQ(form.RelatedRows(), (std::vector<std::string>{"Parent 31"}));
  EXPECT_EQ(Other
                ->QueryValue("SELECT COUNT(*) FROM " + tblLogRel + " WHERE " + fldID + " = 31 AND " + fldOtherID +
                                 " = 33 AND " + fldRelation + " = " + std::to_string(rkChild),
                             {})
                .AsInteger(),
            1);

  // Another program takes 34 after the window opened its table: the next
  // new request reads the highest id afresh and gets 35.
  Other->ExecSQL("INSERT INTO " + tblLog + " (" + fldID + ", " + fldTitle + ") VALUES (34, 'Theirs')", {});
  form.NewRecord();
  EXPECT_FALSE(Server->InTransaction()) << "no transaction while the user types";
  form.TabLog().FieldByName(fldTitle).SetAsString("Mine");
  ASSERT_TRUE(form.SaveButtonClick());
  EXPECT_FALSE(Server->InTransaction());
  EXPECT_EQ(form.ShownID(), "35");
  EXPECT_EQ(Stored(34, fldTitle), "Theirs");
  EXPECT_EQ(Stored(35, fldTitle), "Mine");
  EXPECT_EQ(form.NotesCount(), 0);
  EXPECT_TRUE(Dialogs.Calls().empty()) << Dialogs.Calls().front().Caption << ": " << Dialogs.Calls().front().Text;

  // A cancelled edit leaves the row alone.
  form.EditButtonClick();
  EXPECT_FALSE(Server->InTransaction());
  form.TabLog().FieldByName(fldTitle).SetAsString("Not kept");
  Dialogs.SetMessageAnswer(mrYes);
  form.CancelButton1Click();
  EXPECT_FALSE(Server->InTransaction());
  EXPECT_EQ(Stored(35, fldTitle), "Mine");
  ASSERT_EQ(Dialogs.Calls().size(), 1u);
  EXPECT_EQ(Dialogs.Calls()[0].Caption, "Confirm Cancel Changes");
}

// A note typed on request 31 goes with the request's save: a save that a
// check refuses stores nothing of it (another program sees no note and no
// change record), and the save put right stores the note, by the person,
// with the request's row in one commit.
TEST_F(ProbFormServerTest, ATypedNoteIsStoredWithItsRequestsSaveOrNotAtAll) {
  OpenWorkRequest(nullptr, "31", true);   // shown: the person types into it
  ASSERT_NE(TProbForm::Instance(), nullptr);
  TProbForm& form = *TProbForm::Instance();
  form.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
  const int64_t notes = Count(*Other, tblLogCmt), changes = Count(*Other, tblLogChg);
  form.AddComment();
  form.Pages()->setCurrentIndex(1);
  form.NotesMemo()->setFocus();
  QTest::keyClicks(form.NotesMemo(), "Needs a new lamp");
  Rules->GetRules(form.TabLog()).Data().Ensure(fldTitle).Required = rqAlways;
  form.TabLog().FieldByName(fldTitle).Clear();
  EXPECT_FALSE(form.SaveButtonClick());
  ASSERT_FALSE(Dialogs.Calls().empty());
  EXPECT_EQ(Dialogs.Calls()[0].Caption, "Required Field");
  EXPECT_EQ(Count(*Other, tblLogCmt), notes) << "no note stored by a refused save";
  EXPECT_EQ(Count(*Other, tblLogChg), changes);
  EXPECT_EQ(Stored(31, fldTitle), "Scanner");
  ASSERT_TRUE(form.Editing());
  EXPECT_EQ(form.NotesMemo()->toPlainText().toStdString(), "Needs a new lamp") << "the typing stays";

  form.TabLog().FieldByName(fldTitle).SetAsString("Scanner lamp");
  ASSERT_TRUE(form.SaveButtonClick());
  EXPECT_FALSE(Server->InTransaction());
  EXPECT_EQ(Stored(31, fldTitle), "Scanner lamp");
  ASSERT_EQ(Count(*Other, tblLogCmt), notes + 1);
  EXPECT_EQ(Other
                ->QueryValue("SELECT " + fldLogCmtUpdatedBy + " FROM " + tblLogCmt + " WHERE " + fldID + " = 31 AND " +
                                 fldComments + " = 'Needs a new lamp'",
                             {})
                .AsString(),
            "ADMIN");
  EXPECT_GT(Count(*Other, tblLogChg), changes);
  EXPECT_EQ(form.NotesCount(), 1);
}

}   // namespace
namespace {

// A note on a request made on the server: stored with its date and its
// change record, shown as stored. A note given up (Cancel) is not shown as
// a stored one; a note on a request another user deleted meanwhile is told
// "Record Deleted", stays typed, and is not offered for deletion.
TEST_F(ProbFormServerTest, ANoteOnARequestMadeOnTheServerIsStoredAndOneGivenUpIsNotShownAsStored) {
  TProbForm& form = Open("31");
  form.NewRecord();
  form.TabLog().FieldByName(fldTitle).SetAsString("Made on the server");
  ASSERT_TRUE(form.SaveButtonClick());
  ASSERT_EQ(form.ShownID(), "33");
  auto notes = [&] {
    return Other->QueryValue("SELECT COUNT(*) FROM " + tblLogCmt + " WHERE " + fldID + " = 33", {}).AsInteger();
  };
  auto deleteEnabled = [&] { return form.findChild<QWidget*>("DeleteMemoButton")->isEnabled(); };

  form.AddComment();
  form.NotesMemo()->setPlainText("A note on the server");
  form.UpdateTabs();
  ASSERT_TRUE(form.SaveButtonClick());
  EXPECT_FALSE(form.Editing());
  ASSERT_EQ(notes(), 1);
  EXPECT_EQ(
      Other->QueryValue("SELECT " + fldComments + " FROM " + tblLogCmt + " WHERE " + fldID + " = 33", {}).AsString(),
      "A note on the server");
  EXPECT_FALSE(
      Other->QueryValue("SELECT " + fldCommentDate + " FROM " + tblLogCmt + " WHERE " + fldID + " = 33", {}).IsNull());
  EXPECT_EQ(Other->QueryValue("SELECT COUNT(*) FROM " + tblLogChg + " WHERE " + fldID + " = 33", {}).AsInteger(), 2)
      << "the new request's and the note's change records";
  EXPECT_EQ(form.NotesCount(), 1);
  EXPECT_TRUE(deleteEnabled());

  form.AddComment();
  form.NotesMemo()->setPlainText("A note given up");
  form.UpdateTabs();
  Dialogs.SetMessageAnswer(mrYes);
  form.CancelButton1Click();
  EXPECT_FALSE(form.Editing());
  EXPECT_EQ(notes(), 1);
  EXPECT_EQ(form.NotesCount(), 1);
  EXPECT_EQ(form.NotesMemo()->toPlainText().toStdString(), "A note on the server");

  form.AddComment();
  form.NotesMemo()->setPlainText("A note on a deleted request");
  form.UpdateTabs();
  Other->ExecSQL("DELETE FROM " + tblLogCmt + " WHERE " + fldID + " = 33", {});
  Other->ExecSQL("DELETE FROM " + tblLog + " WHERE " + fldID + " = 33", {});
  EXPECT_FALSE(form.SaveButtonClick());
  EXPECT_EQ(notes(), 0);
  EXPECT_EQ(form.NotesCount(), 0);
  EXPECT_FALSE(deleteEnabled());
  EXPECT_EQ(form.NotesMemo()->toPlainText().toStdString(), "A note on a deleted request") << "the typing stays";
  ASSERT_FALSE(Dialogs.Calls().empty());
  EXPECT_EQ(Dialogs.Calls().back().Caption, "Record Deleted");
}

// A flag or a discussion made in the window on the server is committed as
// it is written, from browse as from an edit, whatever the edit does next
// (F2 or Cancel): another program sees it, and the window shows it as
// stored. A deleted note goes with the save that follows, or stays when the
// edit is cancelled; Clear takes the user off a flag at once.
TEST_F(ProbFormServerTest, FlagDiscussClearAndDeleteAreStoredAsOnTheEmbeddedDatabase) {
  enum TStart { stBrowse, stEditSaved, stEditCancelled };
  const auto notesOf = [&](int64_t id) {
    return Other->QueryValue("SELECT COUNT(*) FROM " + tblLogCmt + " WHERE " + fldID + " = ?", {TValue(id)})
        .AsInteger();
  };
  const auto marker = [&](int64_t id, const std::string& field) {
    const TValue value =
        Other->QueryValue("SELECT " + field + " FROM " + tblLog + " WHERE " + fldID + " = ?", {TValue(id)});
    return value.IsNull() ? int64_t(0) : value.AsInteger();
  };
  struct TCase {
    bool Flag;
    TStart Start;
  };
  int64_t id = 40;
  for (const TCase& c : std::vector<TCase>{{true, stBrowse},
                                            {true, stEditSaved},
                                            {true, stEditCancelled},
                                            {false, stBrowse},
                                            {false, stEditSaved},
                                            {false, stEditCancelled}}) {
    SCOPED_TRACE(std::string(c.Flag ? "flag" : "discuss") + " " + std::to_string(int(c.Start)));
    ++id;
    AddServerRequest(id, "Hinge " + std::to_string(id));
    TProbForm& form = Open(std::to_string(id));
    if (c.Start != stBrowse) {
      form.EditButtonClick();
      ASSERT_TRUE(form.Editing());
      form.TabLog().FieldByName(fldTitle).SetAsString("Hinge retyped");
    }
    TDialogScript script;
    script.Then([&](QDialog& dialog) {
      auto& attention = dynamic_cast<TAttentionForm&>(dialog);
      if (attention.ToEdit()->isVisible()) attention.ToEdit()->SetAddresses("ADMIN");
      attention.DBMemo()->moveCursor(QTextCursor::End);
      attention.DBMemo()->insertPlainText("marked");
      attention.OKButton()->click();
      return dialog.result() == QDialog::Accepted ? int(mrOk) : int(mrCancel);
    });
    if (c.Flag)
      form.FlagButtonClick();
    else
      form.DiscussBtnClick();
    if (c.Start == stEditSaved) {
      ASSERT_TRUE(form.SaveButtonClick());
      EXPECT_EQ(Stored(id, fldTitle), "Hinge retyped");
    } else if (c.Start == stEditCancelled) {
      Dialogs.SetMessageAnswer(mrYes);
      form.CancelButton1Click();
      Dialogs.SetMessageAnswer(mrNone);
      EXPECT_EQ(Stored(id, fldTitle), "Hinge " + std::to_string(id));
    }
    EXPECT_FALSE(form.Editing());
    EXPECT_EQ(notesOf(id), 1) << "the note is on the server";
    EXPECT_NE(marker(id, c.Flag ? fldFlagCmt : fldDiscussCmt), 0) << "and the request's marker points at it";
    EXPECT_EQ(form.Pages()->tabText(1).toStdString(), " Notes - 1 ");
  }

  // Clear takes the user off the flag with the request's save.
  TProbForm& form = Open("41");
  ASSERT_NE(marker(41, fldFlagCmt), 0);
  Dialogs.SetMessageAnswer(mrYes);
  form.ClearMarkButtonClick();
  Dialogs.SetMessageAnswer(mrNone);
  ASSERT_TRUE(form.SaveButtonClick());
  EXPECT_EQ(marker(41, fldFlagCmt), 0);
  EXPECT_EQ(notesOf(41), 1) << "the note stays";

  // A deleted note is gone at once ("cannot be undone"), whatever the edit
  // does next, as on the embedded database.
  for (const bool save : {false, true}) {
    SCOPED_TRACE(save ? "saved" : "cancelled");
    TProbForm& window = Open("30");
    const int64_t before = notesOf(30);
    Dialogs.SetMessageAnswer(mrYes);
    window.DeleteMemoButtonClick();
    if (save)
      ASSERT_TRUE(window.SaveButtonClick());
    else
      window.CancelButton1Click();
    Dialogs.SetMessageAnswer(mrNone);
    EXPECT_FALSE(window.Editing());
    EXPECT_EQ(notesOf(30), before - 1);
    EXPECT_EQ(window.Pages()->tabText(1).toStdString(), " Notes - " + std::to_string(before - 1) + " ");
  }
}

}   // namespace
