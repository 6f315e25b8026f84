// The layer's relations and People checks without a window: refusals and
// questions reach the session's person, a relate or unrelate ends with its
// notice, and a pending relation is stored after the save of a new request.
#include "LayerFixture.h"

#include "requests/PeopleChecks.h"

#include <atomic>
#include <future>
#include <set>
#include <thread>
#include <tuple>

namespace {

// Each case drives the layer through WorkData(), a TRequestSaver or a People table under
// TPeopleChecks, then compares the rows stored with what Person heard. The relation cases also
// watch the notices and the change records. Take() empties what was heard, so each comparison
// covers just the steps since the previous one. WorkData() answers for the session in force on the
// calling thread, which is the fixture's Data unless a TRequestSessionScope names another.
class RelationsAndPeopleTest : public LayerFixture {
 protected:
  // The relation table as (ID, kind, other ID). A set makes the comparison independent of the
  // order of the rows, but it would also merge two equal rows into one.
  std::set<std::tuple<int64_t, int, int64_t>> Rows() {
    TTable table(&Db());
    table.SetTableName(tblLogRel);
    table.Open();
    std::set<std::tuple<int64_t, int, int64_t>> rows;
    for (table.First(); !table.Eof(); table.Next())
      rows.emplace(table.FieldByName(fldID).AsInteger(), int(table.FieldByName(fldRelation).AsInteger()),
                   table.FieldByName(fldOtherID).AsInteger());
    return rows;
  }
};

TEST_F(RelationsAndPeopleTest, RelateAndUnrelateAskAndTellThePerson) {
  for (int id : {1, 2, 3}) AddRequest(id, "Request " + std::to_string(id));
  std::vector<int64_t> edited;
  // Both subscriptions write into locals by reference, so they are declared after edited and
  // changed and end before them.
  TNoticeSubscription<int64_t> listener(RequestNotices().RelationsEdited, [&](int64_t id) { edited.push_back(id); });
  int changed = 0;
  TNoticeSubscription<> rows(RequestNotices().RequestsChanged, [&] { ++changed; });

  struct TCase {
    const char* Name;
    std::string ID, Other;
    int Kind;
    bool Related;
    std::vector<std::string> Heard;
  };
  // The cases share one database and their order matters: the second is refused because the first
  // gave request 1 its parent.
  const std::vector<TCase> cases = {
      {"a parent", "1", "2", rkParent, true, {}},
      {"a second parent",
       "1",
       "3",
       rkParent,
       false,
       {"Cannot Relate: Cannot relate items.\rWork Request 1 already has a parent."}},
      {"itself", "3", "3", rkPeer, false, {"Cannot Relate: Cannot relate an item to itself."}},
      {"no such request", "3", "99", rkPeer, false, {"Not Found: Cannot relate items.\rRecord does not exist: 99."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(WorkData().Relate(c.ID, c.Other, c.Kind), c.Related);
    EXPECT_EQ(Person.Take(), c.Heard);
  }
  // One relate stores two mirrored rows, one from each side: 2 is the parent of 1, and 1 the child
  // of 2. The three refused cases add none.
  EXPECT_EQ(Rows(), (std::set<std::tuple<int64_t, int, int64_t>>{{1, rkParent, 2}, {2, rkChild, 1}}));
  // The notice carries the first ID of each call and comes after a refusal too: 1 and 1 from the
  // first two cases, 3 and 3 from the last two.
  EXPECT_EQ(edited, (std::vector<int64_t>{1, 1, 3, 3}));
  EXPECT_EQ(changed, 1) << "rows changed once, told with no window to take them";

  // Unrelating asks; No keeps both rows, Yes removes both.
  Person.Unrelates = {false, true};
  // The answers are taken from the front of the queue, so this call gets No and the next one Yes.
  EXPECT_FALSE(WorkData().Unrelate("1", "2", rkParent));
  EXPECT_EQ(Rows().size(), 2u);
  EXPECT_TRUE(WorkData().Unrelate("1", "2", rkParent));
  EXPECT_TRUE(Rows().empty());
  EXPECT_EQ(Person.Take(),
            (std::vector<std::string>{"? Confirm Delete Relationship: Delete parent / child relationship?",
                                      "? Confirm Delete Relationship: Delete parent / child relationship?"}));
}

TEST_F(RelationsAndPeopleTest, APendingRelationIsStoredAfterTheNewRequest) {
  AddRequest(17, "Parent request");
  TFilterTable log(&Db());
  log.SetTableName(tblLog);
  TRequestSaver saver(log);
  TRequestChecks checks(Person);
  saver.Checks = &checks;
  log.Open();
  // The relation needs the new request's ID, which is known once the request is stored, so the
  // saver holds it until then. The kind is seen from the new request: 17 is to be its parent.
  saver.PendingRelationID = "17";
  saver.PendingRelationKind = rkParent;
  log.Insert();
  log.FieldByName(fldTitle).SetAsString("Child request");
  ASSERT_TRUE(saver.Save());
  EXPECT_TRUE(saver.LastSave().Related);
  EXPECT_EQ(saver.LastSave().RequestID, 18);
  EXPECT_EQ(Rows(), (std::set<std::tuple<int64_t, int, int64_t>>{{18, rkParent, 17}, {17, rkChild, 18}}));
  EXPECT_FALSE(WorkData().RecordsChanged) << "the save took the relation as its own";
  // Request 17 was added by plain SQL, so its one record comes from its side of the relation.
  EXPECT_EQ(Changes(17).size(), 1u);
  EXPECT_EQ(Changes(18).size(), 2u);   // the request, then its relation row
  EXPECT_TRUE(Person.Take().empty());
}

// Two sessions (the web's contexts, each on its own connection) check
// relations on two threads at once, as a close or a reopen does: each has
// its own relation table, so each reads its own answers however the two
// interleave.
TEST_F(RelationsAndPeopleTest, TwoSessionsCheckRelationsOnTwoThreadsWithTheirOwnTables) {
  for (int id : {1, 2, 3, 4}) AddRequest(id, "Request " + std::to_string(id));
  // Request 1 becomes the parent of 2 and 3, so it is the root of every chain checked below.
  ASSERT_TRUE(WorkData().Relate("1", "2", rkChild));
  ASSERT_TRUE(WorkData().Relate("1", "3", rkChild));
  TTestSessionData other;
  // The same installed database under the same name, opened through a second engine.
  Installed.Open(other.StartEngine("Other", false), MainDatabaseName);

  constexpr int rounds = 400;
  // Holds both threads at the start until each has been launched, so that their rounds overlap.
  std::atomic<bool> go{false};
  // Returns the number of wrong rounds instead of asserting on the thread. An exception counts as
  // a wrong round, so it does not end the loop or come out of get().
  const auto check = [&](TRequestSession& session, int64_t id, int kind, const std::vector<int64_t>& expected) {
    // Puts the session in force for this thread; without it both threads would not be working on
    // their own session's relations.
    TRequestSessionScope scope(&session);
    while (!go) std::this_thread::yield();
    int wrong = 0;
    for (int i = 0; i < rounds; ++i) {
      try {
        std::string message;
        if (WorkData().Relations(id, kind) != expected || WorkData().ParentChainRoot(id, nullptr, message) != 1)
          ++wrong;
      } catch (const std::exception&) {
        ++wrong;
      }
    }
    return wrong;
  };
  // The async policy forces a real thread; a deferred call would run inside get(), one check after
  // the other. From request 1 the children are 2 and 3, and the chain's root is 1 itself.
  auto mine = std::async(std::launch::async, check, std::ref(static_cast<TRequestSession&>(Data)), int64_t(1),
                         int(rkChild), std::vector<int64_t>{2, 3});
  // From the other end: the parent of 2 is 1, which is also the root.
  auto others = std::async(std::launch::async, check, std::ref(static_cast<TRequestSession&>(other)), int64_t(2),
                           int(rkParent), std::vector<int64_t>{1});
  go = true;
  EXPECT_EQ(mine.get(), 0);
  EXPECT_EQ(others.get(), 0);
  {
    // Within the block WorkData() works on the other session's database; once the scope ends, the
    // fixture's session is back.
    TRequestSessionScope scope(&other);
    EXPECT_EQ(WorkData().Database(), other.MainDatabase());
  }
  EXPECT_EQ(WorkData().Database(), Data.MainDatabase());
}

TEST_F(RelationsAndPeopleTest, NobodyGrantsALevelAboveHisOwn) {
  // Leaves just the three people below, whatever the installation put in the table.
  Exec("DELETE FROM " + QuoteIdent(tblPeople));
  for (auto [login, group] : {std::pair{"ADMIN", "System"}, {"ALICE", "Admin"}, {"BOSS", "System"}})
    Exec("INSERT INTO " + QuoteIdent(tblPeople) + " (" + QuoteIdent(fldLoginID) + ", " + QuoteIdent(fldPerm) + ", " +
             QuoteIdent(fldInactive) + ") VALUES (?, ?, 0)",
         {std::string(login), std::string(group)});
  // The fixture logs ALICE in as User; as Admin she stands between the levels she may grant and
  // System.
  Data.Permission()->SetGroup("Admin");
  TTable people(&Db());
  people.SetTableName(tblPeople);
  people.Open();
  TPeopleChecks checks(people);
  // The list stops at the user's own level. The cases below set the field directly, so the refusal
  // has to come from the checks and not from the list.
  EXPECT_EQ(TPeopleChecks::PermItems(), (std::vector<std::string>{"Guest", "User", "Admin"}));

  struct TCase {
    const char* Name;
    std::function<void()> Change;
    std::string Heard;   // empty: posted
  };
  const std::vector<TCase> cases = {
      {"a new person starts as User",
       [&] {
         people.Insert();
         people.FieldByName(fldLoginID).SetAsString("NEWBIE");
       },
       ""},
      {"a grant above his own level",
       [&] {
         people.Insert();
         people.FieldByName(fldLoginID).SetAsString("CLIMBER");
         people.FieldByName(fldPerm).SetAsString("System");
       },
       "Access Level Too High: You cannot give CLIMBER the access level System: it is above your own (Admin)."},
      {"an unknown group",
       [&] {
         people.Insert();
         people.FieldByName(fldLoginID).SetAsString("ODD");
         people.FieldByName(fldPerm).SetAsString("Wizard");
       },
       "Unknown Access Level: 'Wizard' is not an access level.\r\rChoose Guest, User, Admin or System."},
      {"a person of a higher group",
       [&] {
         // A failed ASSERT here leaves only the lambda, and the Post after it still runs.
         ASSERT_TRUE(people.Locate(fldLoginID, {TValue(std::string("BOSS"))}));
         people.Edit();
       },
       "Cannot Change Person: BOSS belongs to the group System, above your own. You may not change this person."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    bool posted = true;
    // Change and Post share the try, so a refusal counts whether it comes on entering the edit or
    // on posting.
    try {
      c.Change();
      people.Post();
    } catch (const EAbort&) {
      posted = false;
      // Drops the refused row, so the next case does not start with it pending.
      people.Cancel();
    }
    const auto heard = Person.Take();
    if (c.Heard.empty()) {
      EXPECT_TRUE(posted);
      EXPECT_TRUE(heard.empty());
    } else {
      ASSERT_EQ(heard.size(), 1u);
      EXPECT_EQ(heard[0], c.Heard);
    }
  }
  // Reads the stored group by SQL, not from the open table's current row.
  const auto group = [&](const std::string& login) {
    return Db()
        .QueryValue("SELECT " + QuoteIdent(fldPerm) + " FROM " + QuoteIdent(tblPeople) + " WHERE " +
                        QuoteIdent(fldLoginID) + " = ?",
                    {login})
        .AsString();
  };
  // The case set no group, so User was filled in on the way to the database.
  EXPECT_EQ(group("NEWBIE"), "User");
  EXPECT_EQ(Db().QueryValue("SELECT COUNT(*) FROM " + QuoteIdent(tblPeople) + " WHERE " + QuoteIdent(fldLoginID) +
                            " IN ('CLIMBER', 'ODD')")
                .AsInteger(),
            0);
}

}   // namespace
