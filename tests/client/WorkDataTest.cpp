// The data module's relations: the parent-chain walk, the checks before a
// relation is stored, both directions written and removed with their change
// records, and the "Add Relationship" dialog driven as a person would; two
// clients relating at once; the change-history hooks of notes.
#include "RelationFixture.h"

#include "controls/Edits.h"

#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include <chrono>
#include <future>
#include <thread>

namespace {

class WorkDataTest : public RelationFixture {
 protected:
  TDialogCall LastBox() {
    auto calls = Dialogs.Calls();
    return calls.empty() ? TDialogCall{} : calls.back();
  }
};

TEST_F(WorkDataTest, ParentChainRootWalksUpAndStopsAtTwoParentsOrALoop) {
  // 30000000 -> 2000000000 -> 25000000: ids past any fixed cap.
  AddParent(30000000, 2000000000);
  AddParent(2000000000, 25000000);
  std::vector<int64_t> chain;
  std::string message;
  EXPECT_EQ(WorkData().ParentChainRoot(30000000, &chain, message), 25000000);
  EXPECT_EQ(chain, (std::vector<int64_t>{25000000, 2000000000, 30000000}));
  EXPECT_EQ(message, "");
  EXPECT_EQ(WorkData().ParentChainRoot(25000000, nullptr, message), 25000000);

  // Two parents on the way up.
  AddParent(7, 8);
  AddParent(8, 9);
  AddParent(8, 10);
  EXPECT_EQ(WorkData().ParentChainRoot(7, &chain, message), -1);
  EXPECT_EQ(message, "Item 8 has more than one parent.");

  // A loop of parent links: 1 -> 2 -> 3 -> 1.
  AddParent(1, 2);
  AddParent(2, 3);
  AddParent(3, 1);
  try {
    WorkData().ParentChainRoot(1, &chain, message);
    FAIL() << "no error for a loop";
  } catch (const EWorkDataError& error) {
    EXPECT_EQ(std::string(error.what()), "Links are corrupted.\rDelete the parent relationship for 1");
  }
  EXPECT_FALSE(WorkData().TabRelated().Active());   // closed again after the failure
}

TEST_F(WorkDataTest, RelateStoresBothDirectionsOnceWithTheirChangeRecords) {
  for (int id : {1, 2, 3, 4}) AddRequest(id, "Request " + std::to_string(id));
  AddRequest(2100000000, "Far");
  EXPECT_TRUE(WorkData().Relate("1", "2", rkPeer));
  EXPECT_TRUE(WorkData().Relate("1", "3", rkParent));    // 3 is the parent of 1
  EXPECT_TRUE(WorkData().Relate("3", " 4 ", rkChild));   // 4 is a child of 3
  EXPECT_TRUE(WorkData().Relate("4", "2100000000", rkChild));
  EXPECT_EQ(
      Rows(),
      (std::set<TRow>{
          {1, 0, 2}, {2, 0, 1}, {1, 1, 3}, {3, 2, 1}, {3, 2, 4}, {4, 1, 3}, {4, 2, 2100000000}, {2100000000, 1, 4}}));
  EXPECT_TRUE(WorkData().RecordsChanged);
  auto changes = Changes();
  ASSERT_EQ(changes.size(), 8u);   // one per row, under the row's own request
  EXPECT_EQ(changes[0].first, 1);
  EXPECT_EQ(changes[1].first, 2);
  EXPECT_NE(changes[0].second.find("[LogRel.Edits]"), std::string::npos);
  EXPECT_NE(changes[0].second.find(fldOtherID + ".2=2"), std::string::npos) << changes[0].second;
  EXPECT_FALSE(WorkData().TabRelated().Active());

  // Relating again stores nothing new.
  EXPECT_TRUE(WorkData().Relate("2", "1", rkPeer));
  EXPECT_EQ(Rows().size(), 8u);
  EXPECT_EQ(Changes().size(), 8u);
  EXPECT_TRUE(Dialogs.Calls().empty());
}

TEST_F(WorkDataTest, AFailedWriteLeavesNeitherDirection) {
  AddRequest(1, "One");
  AddRequest(2, "Two");
  // The change records cannot be written: the first row's record fails.
  Db().ExecSQL("DROP TABLE " + QuoteIdent(tblLogChg));
  EXPECT_ANY_THROW(WorkData().Relate("1", "2", rkChild));
  EXPECT_TRUE(Rows().empty());
  EXPECT_FALSE(Db().InTransaction());
  EXPECT_FALSE(WorkData().TabRelated().Active());
}

TEST_F(WorkDataTest, RelateRefusesBadIdsSecondParentsAndCycles) {
  for (int id : {1, 2, 3, 4, 5, 6, 7}) AddRequest(id, "R" + std::to_string(id));
  AddParent(2, 1);   // 1 is the parent of 2
  AddParent(3, 2);   // chain 3, 2, 1
  AddParent(5, 6);   // 5 has two parents
  AddParent(5, 7);
  const auto before = Rows();
  struct TCase {
    std::string ID, Other;
    int Kind;
    std::string Caption, Text;
  };
  const TCase cases[] = {
      {"1", "99", rkPeer, "Not Found", "Cannot relate items.\rRecord does not exist: 99."},
      {"1", "abc", rkPeer, "Not Found", "Cannot relate items.\rRecord does not exist: abc."},
      {"1", "2x", rkChild, "Not Found", "Cannot relate items.\rRecord does not exist: 2x."},
      {"98", "1", rkPeer, "Not Found", "Cannot relate items.\rRecord does not exist: 98."},
      {"4", "4", rkPeer, "Cannot Relate", "Cannot relate an item to itself."},
      {"2", "4", rkParent, "Cannot Relate", "Cannot relate items.\rWork Request 2 already has a parent."},
      {"4", "3", rkChild, "Cannot Relate", "Cannot relate items.\rWork Request 3 already has a parent."},
      // 3 lies below 1: 3 may not become 1's parent.
      {"1", "3", rkParent, "Cannot Relate",
       "Cannot relate items.\rWork Request 3 is already a child in this tree.\r\rLinkage: 1->2->3"},
      // nor may 1 become the child of 3.
      {"3", "1", rkChild, "Cannot Relate",
       "Cannot relate items.\rWork Request 3 is already a child in this tree.\r\rLinkage: 1->2->3"},
      {"4", "5", rkParent, "Cannot Relate", "Cannot relate items.\rItem 5 has more than one parent."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ID + " " + c.Other + " kind " + std::to_string(c.Kind));
    Dialogs.ClearCalls();
    EXPECT_FALSE(WorkData().Relate(c.ID, c.Other, c.Kind));
    ASSERT_EQ(Dialogs.Calls().size(), 1u);
    EXPECT_EQ(LastBox().Caption, c.Caption);
    EXPECT_EQ(LastBox().Text, c.Text);
    EXPECT_EQ(LastBox().Icon, TMsgIcon::Error);
  }
  EXPECT_EQ(Rows(), before);
  EXPECT_TRUE(Changes().empty());
  EXPECT_FALSE(WorkData().RecordsChanged);

  // A loop higher up is refused with its own text, nothing written.
  AddParent(6, 7);
  AddParent(7, 6);
  Dialogs.ClearCalls();
  EXPECT_FALSE(WorkData().Relate("4", "6", rkParent));
  EXPECT_EQ(LastBox().Text, "Cannot relate items.\rLinks are corrupted.\rDelete the parent relationship for 6");
}

TEST_F(WorkDataTest, UnrelateAsksThenRemovesBothRowsWithDeletedRecords) {
  for (int id : {1, 2, 3}) AddRequest(id, "R" + std::to_string(id));
  AddParent(2, 1);
  AddRow(2, rkPeer, 3);
  AddRow(3, rkPeer, 2);

  // No: nothing removed.
  Dialogs.SetMessageAnswer(mrNo);
  EXPECT_FALSE(WorkData().Unrelate("2", "1", rkParent));
  EXPECT_EQ(LastBox().Caption, "Confirm Delete Relationship");
  EXPECT_EQ(LastBox().Text, "Delete parent / child relationship?");
  EXPECT_EQ(LastBox().Buttons, mbYes | mbNo);
  EXPECT_EQ(Rows().size(), 4u);

  Dialogs.SetMessageAnswer(mrYes);
  EXPECT_TRUE(WorkData().Unrelate("1", "2", rkChild));   // from the parent's side
  EXPECT_EQ(Rows(), (std::set<TRow>{{2, 0, 3}, {3, 0, 2}}));
  EXPECT_TRUE(WorkData().Unrelate("3", "2", rkPeer));
  EXPECT_EQ(LastBox().Text, "Delete peer relationship?");
  EXPECT_TRUE(Rows().empty());
  auto changes = Changes();
  ASSERT_EQ(changes.size(), 4u);
  EXPECT_EQ(changes[0].first, 1);
  EXPECT_EQ(changes[1].first, 2);
  EXPECT_NE(changes[0].second.find(fldOtherID + ".1=2"), std::string::npos);   // the old value only
  EXPECT_EQ(changes[0].second.find(fldOtherID + ".2="), std::string::npos);
  EXPECT_FALSE(WorkData().TabRelated().Active());

  // A link stored one way only is removed as far as it exists.
  AddRow(1, rkPeer, 3);
  EXPECT_TRUE(WorkData().Unrelate("1", "3", rkPeer));
  EXPECT_TRUE(Rows().empty());

  // No other id, an unknown kind, an id that is no number: nothing asked or written.
  Dialogs.ClearCalls();
  EXPECT_FALSE(WorkData().Unrelate("1", "", rkPeer));
  EXPECT_FALSE(WorkData().Unrelate("1", "2", 7));
  EXPECT_TRUE(Dialogs.Calls().empty());
  EXPECT_FALSE(WorkData().Unrelate("1", "two", rkPeer));
  EXPECT_EQ(LastBox().Caption, "Not Found");
  EXPECT_EQ(Dialogs.Calls().size(), 1u);
}

TEST_F(WorkDataTest, RelateWithDialogOffersTheParentOnlyWithoutOne) {
  for (int id : {1, 2, 3}) AddRequest(id, "Request " + std::to_string(id));
  TTable log(&Db());
  log.SetTableName(tblLog);
  log.Open();
  ASSERT_TRUE(log.FindKey({TValue(1)}));

  auto fill = [](const char* other, const char* button) {
    return [other, button](QDialog& dialog) {
      EXPECT_EQ(dialog.windowTitle().toStdString(), "Add Relationship");
      EXPECT_EQ(dialog.findChild<QLineEdit*>("TitleEdit")->text(), "1 Request 1");
      EXPECT_TRUE(dialog.findChild<QRadioButton*>("PeerButton")->isChecked());
      auto* ok = dialog.findChild<QPushButton*>("OKButton");
      EXPECT_FALSE(ok->isEnabled());   // no id yet
      QTest::keyClicks(dialog.findChild<TVeskEdit*>("ID"), other);
      EXPECT_TRUE(ok->isEnabled());
      dialog.findChild<QRadioButton*>(button)->click();
      QTest::mouseClick(ok, Qt::LeftButton);
      return int(mrOk);
    };
  };
  TDialogScript script;
  script.Then(fill("2", "ParentButton"));
  script.Then([](QDialog& dialog) {
    EXPECT_FALSE(dialog.findChild<QRadioButton*>("ParentButton")->isEnabled());   // 1 has a parent now
    EXPECT_TRUE(dialog.findChild<QRadioButton*>("ChildButton")->isEnabled());
    EXPECT_EQ(dialog.findChild<QRadioButton*>("ChildButton")->text(), "Child of 1");
    return int(mrCancel);
  });
  script.Then(fill("1", "ChildButton"));
  script.Then(fill("3", "ChildButton"));
  EXPECT_TRUE(WorkData().RelateWithDialog(log));
  EXPECT_FALSE(WorkData().RelateWithDialog(log));   // cancelled
  EXPECT_FALSE(WorkData().RelateWithDialog(log));   // itself
  EXPECT_EQ(LastBox().Caption, "Cannot Relate");
  EXPECT_EQ(LastBox().Text, "Cannot relate an item to itself.");
  EXPECT_TRUE(WorkData().RelateWithDialog(log));
  EXPECT_EQ(Rows(), (std::set<TRow>{{1, 1, 2}, {2, 2, 1}, {1, 2, 3}, {3, 1, 1}}));
  EXPECT_EQ(script.Shown.size(), 4u);
}

// A choice that cannot be related (no such request, the request itself) is
// told over the dialog, which stays open with the typed id for another try.
TEST_F(WorkDataTest, TheRelateDialogStaysOpenAfterARefusedChoice) {
  for (int id : {1, 2}) AddRequest(id, "Request " + std::to_string(id));
  TTable log(&Db());
  log.SetTableName(tblLog);
  log.Open();
  ASSERT_TRUE(log.FindKey({TValue(1)}));
  TDialogScript script;
  script.Then([this](QDialog& dialog) {
    auto* id = dialog.findChild<TVeskEdit*>("ID");
    auto* ok = dialog.findChild<QPushButton*>("OKButton");
    for (const char* refused : {"99", "1"}) {
      SCOPED_TRACE(refused);
      Dialogs.ClearCalls();
      id->selectAll();
      QTest::keyClicks(id, refused);
      QTest::mouseClick(ok, Qt::LeftButton);
      EXPECT_TRUE(dialog.isVisible());
      EXPECT_EQ(LastBox().Caption, std::string(refused) == "1" ? "Cannot Relate" : "Not Found");
      EXPECT_EQ(id->text().toStdString(), refused);
      EXPECT_EQ(id->selectedText().toStdString(), refused);   // ready to be typed over
    }
    QTest::keyClicks(id, "2");
    QTest::mouseClick(ok, Qt::LeftButton);
    EXPECT_FALSE(dialog.isVisible());
    return int(mrOk);
  });
  EXPECT_TRUE(WorkData().RelateWithDialog(log));
  EXPECT_EQ(Rows(), (std::set<TRow>{{1, rkPeer, 2}, {2, rkPeer, 1}}));
  EXPECT_EQ(script.Shown.size(), 1u);
}

TEST_F(WorkDataTest, RelateDialogShowsAFixedOtherIdReadOnly) {
  TRelateForm form;
  TDialogScript script;
  script.Then([](QDialog& dialog) {
    auto* id = dialog.findChild<TVeskEdit*>("ID");
    EXPECT_TRUE(id->isReadOnly());
    EXPECT_EQ(id->text(), "New Work Request");
    EXPECT_TRUE(dialog.findChild<QPushButton*>("OKButton")->isEnabled());
    EXPECT_EQ(dialog.findChild<QRadioButton*>("ParentButton")->text(), "Parent of 12");
    return int(mrOk);
  });
  EXPECT_EQ(form.ShowRelateDialog("12", "New Work Request", true, true, "Title"), int(mrOk));
  EXPECT_EQ(form.GetRelatedID(), "");   // a new request has no id yet
  EXPECT_EQ(form.GetRelation(), rkPeer);
}

// Another client on its own connection stores a relation in a transaction
// of its own while this client relates: this client's checks run after the
// other's rows are committed, so no request gets two parents and no cycle
// is made.
TEST_F(WorkDataTest, TwoClientsRelatingAtOnceCannotMakeTwoParentsOrACycle) {
  for (int id : {1, 2, 3}) AddRequest(id, "R" + std::to_string(id));
  struct TCase {
    std::string Name;
    TRow OtherRow, OtherMirror;   // what the other client stores
    std::string ID, OtherID;      // what this client tries
    int Kind;
    std::string Text;
  };
  const TCase cases[] = {
      {"second parent",
       {1, rkParent, 3},
       {3, rkChild, 1},
       "1",
       "2",
       rkParent,
       "Cannot relate items.\rWork Request 1 already has a parent."},
      {"second parent from the child side",
       {1, rkParent, 3},
       {3, rkChild, 1},
       "2",
       "1",
       rkChild,
       "Cannot relate items.\rWork Request 1 already has a parent."},
      {"cycle",
       {2, rkParent, 1},
       {1, rkChild, 2},
       "1",
       "2",
       rkParent,
       "Cannot relate items.\rWork Request 2 is already a child in this tree.\r\rLinkage: 1->2"},
  };
  TSession otherSession("Other client");
  TDatabase& other = Installed.Open(otherSession, "Other");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Db().ExecSQL("DELETE FROM " + QuoteIdent(tblLogRel));
    Dialogs.ClearCalls();
    std::promise<void> written;
    std::thread otherClient([&] {
      other.StartTransaction();
      for (const TRow& row : {c.OtherRow, c.OtherMirror})
        other.ExecSQL("INSERT INTO " + QuoteIdent(tblLogRel) + " (" + QuoteIdent(fldID) + ", " +
                          QuoteIdent(fldRelation) + ", " + QuoteIdent(fldOtherID) + ") VALUES (?, ?, ?)",
                      {TValue(std::get<0>(row)), TValue(int64_t(std::get<1>(row))), TValue(std::get<2>(row))});
      written.set_value();
      // Still uncommitted while this client starts its relate.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      other.Commit();
    });
    written.get_future().wait();
    const bool related = WorkData().Relate(c.ID, c.OtherID, c.Kind);
    otherClient.join();
    EXPECT_FALSE(related);
    EXPECT_EQ(LastBox().Text, c.Text);
    EXPECT_EQ(Rows(), (std::set<TRow>{c.OtherRow, c.OtherMirror}));
  }
}

// Another client never sees one row of a pair without the other.
TEST_F(WorkDataTest, AnotherClientNeverSeesHalfAPair) {
  AddRequest(1, "One");
  AddRequest(2, "Two");
  TSession otherSession("Other client");
  TDatabase& other = Installed.Open(otherSession, "Other");
  std::vector<int64_t> seen;
  const int hook = WorkData().TabRelated().AfterPost.Add([&](TDataSet&) {
    seen.push_back(other.QueryValue("SELECT COUNT(*) FROM " + QuoteIdent(tblLogRel)).AsInteger());
  });
  EXPECT_TRUE(WorkData().Relate("1", "2", rkParent));
  WorkData().TabRelated().AfterPost.Remove(hook);
  EXPECT_EQ(seen, (std::vector<int64_t>{0, 0}));
  EXPECT_EQ(other.QueryValue("SELECT COUNT(*) FROM " + QuoteIdent(tblLogRel)).AsInteger(), 2);

  // The same for the removal.
  seen.clear();
  const int deleteHook = WorkData().TabRelated().AfterDelete.Add([&](TDataSet&) {
    seen.push_back(other.QueryValue("SELECT COUNT(*) FROM " + QuoteIdent(tblLogRel)).AsInteger());
  });
  Dialogs.SetMessageAnswer(mrYes);
  EXPECT_TRUE(WorkData().Unrelate("1", "2", rkParent));
  WorkData().TabRelated().AfterDelete.Remove(deleteHook);
  EXPECT_EQ(seen, (std::vector<int64_t>{2, 2}));
  EXPECT_EQ(other.QueryValue("SELECT COUNT(*) FROM " + QuoteIdent(tblLogRel)).AsInteger(), 0);
}

// A notes table with the module's hooks: each post and delete writes its
// change record for the note's request, and tells the work-request window
// (or the list windows when there is none).
TEST_F(WorkDataTest, NoteHooksWriteTheChangeRecordsOfTheirRequest) {
  AddRequest(5, "Five");
  TFilterTable notes(&Db());
  notes.SetTableName(tblLogCmt);
  WorkData().InstallAuxHooks(notes);
  notes.Open();
  std::vector<std::string> posted, deleted;
  WorkData().OnAuxRowPosted = [&](TDataSet& dataSet) { posted.push_back(dataSet.FieldByName(fldComments).AsString()); };
  WorkData().OnAuxRowDeleted = [&](TDataSet&) { deleted.push_back("deleted"); };

  notes.Insert();
  notes.FieldByName(fldID).SetAsInteger(5);
  notes.FieldByName(fldCommentID).SetAsInteger(1);
  notes.FieldByName(fldComments).SetAsString("first text");
  notes.Post();
  EXPECT_TRUE(WorkData().AuxRecordsChanged(notes));
  WorkData().ClearAuxRecordsChanged(notes);
  notes.Edit();
  notes.FieldByName(fldComments).SetAsString("second text");
  notes.Post();
  notes.Delete();
  EXPECT_EQ(posted, (std::vector<std::string>{"first text", "second text"}));
  EXPECT_EQ(deleted, (std::vector<std::string>{"deleted"}));
  EXPECT_TRUE(WorkData().AuxRecordsChanged(notes));

  auto changes = Changes();
  ASSERT_EQ(changes.size(), 3u);
  for (const auto& change : changes) EXPECT_EQ(change.first, 5);
  EXPECT_NE(changes[0].second.find("first text"), std::string::npos);
  EXPECT_NE(changes[1].second.find("second text"), std::string::npos);
  EXPECT_EQ(changes[1].second.find(".Edits]"), std::string::npos);       // the keys did not change
  EXPECT_NE(changes[2].second.find("second text"), std::string::npos);   // what was deleted
  EXPECT_NE(changes[2].second.find(".Edits]"), std::string::npos);

  // Without the window's handlers: message 6 to the list windows.
  WorkData().OnAuxRowPosted = nullptr;
  TMessageWindow list;
  RegisterClientWindow(&list, TWindowKind::List);
  notes.Insert();
  notes.FieldByName(fldID).SetAsInteger(5);
  notes.FieldByName(fldCommentID).SetAsInteger(2);
  notes.Post();
  EXPECT_EQ(list.Codes, (std::vector<int>{6}));

  // Unhooked: nothing more is recorded.
  WorkData().RemoveAuxHooks(notes);
  notes.Delete();
  EXPECT_EQ(Changes().size(), 4u);
}

TEST(WorkDataIds, ParseRequestIDTakesWholeNumbersOnly) {
  int64_t id = 0;
  EXPECT_TRUE(ParseRequestID(" 42 ", id));
  EXPECT_EQ(id, 42);
  EXPECT_TRUE(ParseRequestID("2147483647", id));
  EXPECT_EQ(id, 2147483647);
  EXPECT_TRUE(ParseRequestID("-5", id));
  EXPECT_EQ(id, -5);
  for (const char* bad : {"", "  ", "4 2", "12a", "0x10", "99999999999999999999"})
    EXPECT_FALSE(ParseRequestID(bad, id)) << bad;
  EXPECT_EQ(MirrorKind(rkParent), rkChild);
  EXPECT_EQ(MirrorKind(rkChild), rkParent);
  EXPECT_EQ(MirrorKind(rkPeer), rkPeer);
}

}   // namespace
