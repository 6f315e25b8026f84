// The checks before a work request is saved, run as the before-post handler
// of the session's Log table over a small relation fixture: the closer rule
// against the closer stored before the edit, open children, closed parents,
// owner equal to co-owner, the stamps, required fields, lookups and the id of
// a new request.
#include "RelationFixture.h"

#include "client/RequestChecks.h"
#include "controls/DataLink.h"
#include "controls/DBControls.h"
#include "controls/RuleControl.h"
#include "data/Bookkeeping.h"
#include "data/FilterTable.h"
#include "data/VeskUniqueID.h"

#include <QVBoxLayout>

#include <map>

namespace {

// The work-request window's part: records what the checks asked of it.
class TCheckWindow : public TRequestCheckWindow {
 public:
  bool Resync = false;
  bool Bound = true;
  TRules* Rules = nullptr;
  std::vector<std::string> StatusTexts, Focused, Lookups;
  int ButtonUpdates = 0;
  TFilterTable* Notes = nullptr;

  bool ResyncActive() override { return Resync; }
  void ShowStatusText(const std::string& text) override { StatusTexts.push_back(text); }
  void UpdateButtons() override { ++ButtonUpdates; }
  TRules* RequestRules() override { return Rules; }
  void FocusRequiredField(QWidget*, const std::string& fieldName) override { Focused.push_back(fieldName); }
  void ShowLookup(const std::string& fieldName) override { Lookups.push_back(fieldName); }
  bool FieldBound(const std::string&, TRules*) override { return Bound; }
  TFilterTable* NotesTable() override { return Notes; }
};

using TFieldValues = std::map<std::string, std::string>;

class RequestChecksTest : public RelationFixture {
 protected:
  TCheckWindow Window;
  std::unique_ptr<TRequestChecks> Checks;
  TStringList SavedLayout;
  std::vector<std::string>* Statuses = &Window.StatusTexts;   // of the window whose checks run

  void SetUp() override {
    RelationFixture::SetUp();
    for (auto [status, action] : {std::pair{"Open", 0}, {"Hold", 0}, {"Closed", 1}, {"Cancelled", 1}})
      Db().ExecSQL("INSERT INTO " + QuoteIdent(tblStatus) + " (" + QuoteIdent(fldStatus) + ", " +
                       QuoteIdent(fldAction) + ", " + QuoteIdent(fldInactive) + ") VALUES (?, ?, 0)",
                   {std::string(status), action});
    SavedLayout = LayoutFields;
    LayoutFields.Clear();
    LayoutFields.Add(LowerCase(fldClosedBy));
    LayoutFields.Add(LowerCase(fldCoOwner));
    LoginInfo.UserName = "ALICE";
    Host.Perm.SetGroup("User");
    Checks = std::make_unique<TRequestChecks>(Window);
    Host.Log->BeforePost.Add([this](TDataSet& dataSet) {
      if (Checks) Checks->BeforePost(dataSet);
    });
    Host.Log->Open();
  }
  void TearDown() override {
    Host.Log->Close();
    Checks.reset();
    LayoutFields = SavedLayout;
    RelationFixture::TearDown();
  }

  // Stores values of a request directly (as another user would have).
  void Store(int id, const TFieldValues& values) {
    for (const auto& [field, value] : values)
      Db().ExecSQL(
          "UPDATE " + QuoteIdent(tblLog) + " SET " + QuoteIdent(field) + " = ? WHERE " + QuoteIdent(fldID) + " = ?",
          {value.empty() ? TValue() : TValue(value), TValue(int64_t(id))});
  }
  void StoreClosed(int id, const std::string& closer) {
    Store(id, {{fldStatus, "Closed"}, {fldClosedBy, closer}});
    Db().ExecSQL("UPDATE " + QuoteIdent(tblLog) + " SET " + QuoteIdent(fldCloseDate) + " = ? WHERE " +
                     QuoteIdent(fldID) + " = ?",
                 {TValue(45000.0), TValue(int64_t(id))});
  }
  TFilterTable& Log() { return *Host.Log; }
  void EditRequest(int id) {
    Log().Refresh();
    ASSERT_TRUE(Log().Locate(fldID, {TValue(int64_t(id))}));
    Log().Edit();
  }
  void Set(const TFieldValues& values) {
    for (const auto& [field, value] : values) Log().FieldByName(field).SetAsString(value);
  }
  std::string Text(const std::string& field) { return Log().FieldByName(field).AsString(); }
  // Posts; the caption and text of the one box shown, or "" when the post
  // went through without one. A refused post must leave the record editing.
  std::string Post() {
    Dialogs.ClearCalls();
    const auto state = Log().State();
    try {
      Log().Post();
    } catch (const EAbort&) {
      EXPECT_EQ(Log().State(), state) << "the refused request left its edit state";
      EXPECT_TRUE(!Statuses->empty() && Statuses->back().empty()) << "the status text stays";
      auto calls = Dialogs.Calls();
      EXPECT_LE(calls.size(), 1u);
      return calls.empty() ? "(abort)" : calls.back().Caption + ": " + calls.back().Text;
    }
    auto calls = Dialogs.Calls();
    EXPECT_TRUE(calls.empty()) << calls.front().Caption;
    return "";
  }
};

// ---------------------------------------------------------------- the closer

TEST_F(RequestChecksTest, CloserRuleComparesTheUserWithTheCloserStoredBeforeTheEdit) {
  const std::string cannotClose = "Cannot Close: You must be the assigned closer or an administrator to close.";
  const std::string cannotEdit = "Cannot Edit: Only the closer and administrators can edit a closed record.";
  struct TCase {
    const char* Name;
    const char* Group;
    std::string StoredCloser;
    bool StoredClosed;
    TFieldValues Typed;
    std::string Expected;
  };
  const std::vector<TCase> cases = {
      {"user closes another's request", "User", "BOB", false, {{fldStatus, "Closed"}}, cannotClose},
      {"user names himself closer while closing",
       "User",
       "BOB",
       false,
       {{fldStatus, "Closed"}, {fldClosedBy, "ALICE"}},
       cannotClose},
      {"user closes a request without a closer", "User", "", false, {{fldStatus, "Closed"}}, cannotClose},
      {"closer in other letter case", "User", "alice", false, {{fldStatus, "Closed"}}, ""},
      {"closer closes though another is typed",
       "User",
       "ALICE",
       false,
       {{fldStatus, "Closed"}, {fldClosedBy, "BOB"}},
       ""},
      {"user edits a request closed by another", "User", "BOB", true, {{fldTitle, "Changed"}}, cannotEdit},
      {"guest edits a request closed by another", "Guest", "BOB", true, {{fldTitle, "Changed"}}, cannotEdit},
      {"closer edits his closed request", "User", "ALICE", true, {{fldTitle, "Changed"}}, ""},
      {"admin closes another's request", "Admin", "BOB", false, {{fldStatus, "Closed"}}, ""},
      {"admin edits a request closed by another", "Admin", "BOB", true, {{fldTitle, "Changed"}}, ""},
      {"user reopens a request closed by another", "User", "BOB", true, {{fldStatus, "Open"}}, ""},
  };
  int id = 100;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    AddRequest(++id, "Request");
    if (c.StoredClosed)
      StoreClosed(id, c.StoredCloser);
    else
      Store(id, {{fldClosedBy, c.StoredCloser}});
    Host.Perm.SetGroup(c.Group);
    EditRequest(id);
    Set(c.Typed);
    EXPECT_EQ(Post(), c.Expected);
    if (!c.Expected.empty()) {
      EXPECT_GE(Window.ButtonUpdates, 1);
      for (const auto& [field, value] : c.Typed) EXPECT_EQ(Text(field), value) << "the edits are kept";
      Log().Cancel();
    }
  }
}

TEST_F(RequestChecksTest, ANewRequestIsJudgedByTheCloserTyped) {
  for (auto [closer, expected] : {std::pair<std::string, std::string>{"BOB", "Cannot Close"}, {"alice", ""}}) {
    SCOPED_TRACE(closer);
    Log().Insert();
    Set({{fldTitle, "New"}, {fldStatus, "Closed"}, {fldClosedBy, closer}});
    const std::string box = Post();
    EXPECT_EQ(box.substr(0, box.find(':')), expected);
    if (!expected.empty()) Log().Cancel();
  }
}

TEST_F(RequestChecksTest, WithoutTheCloserOnTheLayoutOnlyTheStampsApply) {
  LayoutFields.Clear();
  AddRequest(1, "Parent");
  AddRequest(2, "Open child");
  AddParent(2, 1);
  Store(1, {{fldClosedBy, "BOB"}});
  EditRequest(1);
  Set({{fldStatus, "Closed"}});
  EXPECT_EQ(Post(), "");   // neither the closer rule nor the open child stops it
  EXPECT_EQ(Text(fldClosedBy), "BOB");
  EXPECT_DOUBLE_EQ(Log().FieldByName(fldCloseDate).AsDateTime(), Clock.Now());
}

// ---------------------------------------------------------------- relations

TEST_F(RequestChecksTest, ClosingAndReopeningFollowTheTree) {
  // 1 -> 2 -> 3 (parent to child), 4 a peer of 1; the user closes as the
  // closer of every request.
  for (int id : {1, 2, 3, 4, 5}) {
    AddRequest(id, "Request " + std::to_string(id));
    Store(id, {{fldClosedBy, "ALICE"}});
  }
  AddParent(2, 1);
  AddParent(3, 2);
  AddPeer(1, 4);

  struct TCase {
    const char* Name;
    std::vector<int> Closed;   // stored closed beforehand
    int Id;
    std::string Status;
    std::string Expected;
  };
  const std::vector<TCase> cases = {
      {"open grandchild",
       {2},
       1,
       "Closed",
       "Cannot Close: A Child of this item is open: Work Request 3.\rYou cannot close this item until all child "
       "items are closed."},
      {"open child", {3}, 1, "Closed", "Cannot Close: A Child of this item is open: Work Request 2."},
      {"children closed, peer open", {2, 3}, 1, "Closed", ""},
      {"closed parents do not stop a close", {1, 2}, 3, "Closed", ""},
      {"closed grandparent stops a reopen",
       {1, 3},
       3,
       "Open",
       "Cannot Open: A Parent of this item is closed: Work Request 1.\rYou must open all Parents of this item "
       "before you can\r open the Work Request."},
      {"closed parent stops a reopen",
       {2, 3},
       3,
       "Hold",
       "Cannot Open: A Parent of this item is closed: Work Request 2."},
      {"open parents allow a reopen", {3}, 3, "Open", ""},
      {"an open child of a closed parent is saved", {1, 2}, 3, "Open", ""},
      {"an open child of a closed parent changes status", {1}, 2, "Hold", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    for (int id : {1, 2, 3, 4, 5}) Store(id, {{fldStatus, "Open"}, {fldCloseDate, ""}});
    for (int id : c.Closed) StoreClosed(id, "ALICE");
    EditRequest(c.Id);
    Set({{fldStatus, c.Status}, {fldTitle, "Edited"}});
    const std::string box = Post();
    EXPECT_EQ(box.substr(0, c.Expected.size()), c.Expected);
    if (c.Expected.empty()) {
      EXPECT_EQ(box, "");
    }
    if (!box.empty()) Log().Cancel();
  }
  // The ids a check goes through: the request last; reopening, the parent
  // chain from the top; closing, the descendants.
  for (int id : {1, 2, 3}) Store(id, {{fldStatus, "Open"}, {fldCloseDate, ""}});
  EXPECT_TRUE(Checks->CheckRelatedStatus(3, false));
  EXPECT_EQ(Checks->RelatedIDs, (std::vector<int64_t>{1, 2, 3}));
  EXPECT_FALSE(Checks->CheckRelatedStatus(1, true));
  EXPECT_EQ(Checks->RelatedIDs, (std::vector<int64_t>{2, 3, 1}));
}

TEST_F(RequestChecksTest, BrokenRelationsRefuseTheCloseOrReopen) {
  for (int id : {1, 2, 3, 4, 5, 6, 7}) {
    AddRequest(id, "Request " + std::to_string(id));
    Store(id, {{fldClosedBy, "ALICE"}});
  }
  // A child that is no request.
  AddParent(99, 1);
  EditRequest(1);
  Set({{fldStatus, "Closed"}});
  EXPECT_EQ(Post(),
            "Not Found: Cannot find related record: 99.\r\rDelete the relationship before trying to close "
            "this item.");
  Log().Cancel();

  // Two parents above a request being reopened.
  AddParent(3, 4);
  AddParent(3, 5);
  StoreClosed(3, "ALICE");
  EditRequest(3);
  Set({{fldStatus, "Open"}});
  EXPECT_EQ(Post(), "Not Found: Cannot find items parents.\r\rItem 3 has more than one parent.");
  Log().Cancel();

  // A loop of links: the reopen and the close fail without a box of their own.
  AddParent(6, 7);
  AddParent(7, 6);
  StoreClosed(6, "ALICE");
  EditRequest(6);
  Set({{fldStatus, "Open"}});
  EXPECT_EQ(Post(), "(abort)");
  Log().Cancel();
  Store(6, {{fldStatus, "Open"}, {fldCloseDate, ""}});
  StoreClosed(7, "ALICE");
  EditRequest(6);
  Set({{fldStatus, "Closed"}});
  EXPECT_EQ(Post(), "(abort)");
  Log().Cancel();
}

// ---------------------------------------------------------- owner, co-owner

TEST_F(RequestChecksTest, OwnerEqualToCoOwner) {
  AddRequest(1, "Request");
  Log().FieldByName(fldCoOwner).SetDisplayLabel("Co-Owner");
  Log().FieldByName(fldOwner).SetDisplayLabel("Owner");

  // Cancel keeps both.
  EditRequest(1);
  Set({{fldOwner, "BOB"}, {fldCoOwner, "BOB"}});
  Dialogs.SetMessageAnswer(mrCancel);
  EXPECT_EQ(Post(),
            "Duplicate Assignment: Co-Owner cannot be equal to Owner.\r\rClear 'BOB' from the Co-Owner "
            "field?");
  EXPECT_EQ(Text(fldCoOwner), "BOB");

  // OK empties the co-owner and saves.
  Dialogs.SetMessageAnswer(mrOk);
  Dialogs.ClearCalls();
  Log().Post();
  EXPECT_EQ(Dialogs.Calls().size(), 1u);
  EXPECT_EQ(Log().State(), dsBrowse);
  EXPECT_TRUE(Log().FieldByName(fldCoOwner).IsNull());

  // Another letter case passes unchanged.
  EditRequest(1);
  Set({{fldCoOwner, "bob"}});
  EXPECT_EQ(Post(), "");
  EXPECT_EQ(Text(fldCoOwner), "bob");

  // Without the controls on the window the co-owner is emptied unasked.
  Window.Bound = false;
  EditRequest(1);
  Set({{fldCoOwner, "BOB"}});
  EXPECT_EQ(Post(), "");
  EXPECT_TRUE(Log().FieldByName(fldCoOwner).IsNull());

  // Without the co-owner on the layout nothing is checked.
  LayoutFields.Clear();
  EditRequest(1);
  Set({{fldCoOwner, "BOB"}});
  EXPECT_EQ(Post(), "");
  EXPECT_EQ(Text(fldCoOwner), "BOB");
}

// ------------------------------------------------------------------- stamps

TEST_F(RequestChecksTest, CloseAndReopenStamps) {
  AddRequest(1, "Request");
  EditRequest(1);
  Set({{fldStatus, "Closed"}});
  EXPECT_EQ(Post().substr(0, 12), "Cannot Close");   // no closer: the user may not close
  Log().Cancel();

  Host.Perm.SetGroup("Admin");
  EditRequest(1);
  Set({{fldStatus, "Cancelled"}});
  EXPECT_EQ(Post(), "");
  EXPECT_DOUBLE_EQ(Log().FieldByName(fldCloseDate).AsDateTime(), Clock.Now());
  EXPECT_EQ(Text(fldClosedBy), "ALICE");
  EXPECT_EQ(Log().FieldByName(fldClosed).AsInteger(), 1);

  Clock.AddSeconds(3600);
  EditRequest(1);
  Set({{fldStatus, "Open"}});
  EXPECT_EQ(Post(), "");
  EXPECT_TRUE(Log().FieldByName(fldCloseDate).IsNull());
  EXPECT_EQ(Text(fldClosedBy), "ALICE");   // the closer stays assigned
  EXPECT_EQ(Log().FieldByName(fldClosed).AsInteger(), 0);
}

TEST_F(RequestChecksTest, AnArchivedClosingStatusStillCloses) {
  Db().ExecSQL("INSERT INTO " + QuoteIdent(tblStatus) + " (" + QuoteIdent(fldStatus) + ", " + QuoteIdent(fldAction) +
                   ", " + QuoteIdent(fldInactive) + ") VALUES ('Withdrawn', 1, 1), ('Parked', 0, 1)",
               {});
  EXPECT_TRUE(IsClosingStatus("Closed"));
  EXPECT_TRUE(IsClosingStatus("closed"));
  EXPECT_TRUE(IsClosingStatus("Withdrawn"));
  EXPECT_FALSE(IsClosingStatus("Parked"));
  EXPECT_FALSE(IsClosingStatus("Open"));
  EXPECT_FALSE(IsClosingStatus("Unknown"));
  EXPECT_FALSE(IsClosingStatus(""));

  // A request closed with it keeps its close date when it is edited.
  AddRequest(1, "Request");
  StoreClosed(1, "ALICE");
  Store(1, {{fldStatus, "Withdrawn"}});
  EditRequest(1);
  Set({{fldTitle, "Edited"}});
  EXPECT_EQ(Post(), "");
  EXPECT_DOUBLE_EQ(Log().FieldByName(fldCloseDate).AsDateTime(), 45000.0);
  EXPECT_EQ(Log().FieldByName(fldClosed).AsInteger(), 1);
}

TEST_F(RequestChecksTest, AuthorAndUpdateStamps) {
  AddRequest(1, "Request");
  Store(1, {{fldUpdatedBy, "BOB"}});

  // Nothing changed: the update stamp stays.
  EditRequest(1);
  EXPECT_EQ(Post(), "");
  EXPECT_FALSE(Checks->StampsChanged);
  EXPECT_EQ(Text(fldUpdatedBy), "BOB");
  EXPECT_TRUE(Log().FieldByName(fldUpdated).IsNull());

  // A resolution and a description get their author and date, and the
  // request its update stamp.
  EditRequest(1);
  Set({{fldResolution, "Replaced the roller"}, {fldDescription, "Paper jams"}});
  EXPECT_EQ(Post(), "");
  EXPECT_TRUE(Checks->StampsChanged);
  EXPECT_EQ(Text(fldResAuthor), "ALICE");
  EXPECT_EQ(Text(fldDescAuthor), "ALICE");
  EXPECT_DOUBLE_EQ(Log().FieldByName(fldResUpdate).AsDateTime(), Clock.Now());
  EXPECT_DOUBLE_EQ(Log().FieldByName(fldDescDate).AsDateTime(), Clock.Now());
  EXPECT_EQ(Text(fldUpdatedBy), "ALICE");
  EXPECT_DOUBLE_EQ(Log().FieldByName(fldUpdated).AsDateTime(), Clock.Now());

  // Another user's later edit keeps the authors; emptying the resolution
  // empties its author and date.
  LoginInfo.UserName = "CAROL";
  Clock.AddSeconds(60);
  EditRequest(1);
  Set({{fldResolution, ""}, {fldDescription, "Paper jams often"}});
  EXPECT_EQ(Post(), "");
  EXPECT_TRUE(Log().FieldByName(fldResAuthor).IsNull());
  EXPECT_TRUE(Log().FieldByName(fldResUpdate).IsNull());
  EXPECT_EQ(Text(fldDescAuthor), "ALICE");
  EXPECT_EQ(Text(fldUpdatedBy), "CAROL");

  // A note or a relation written meanwhile counts as a change of the request.
  TFilterTable notes(&Db());
  notes.RecordsChanged = true;
  Window.Notes = &notes;
  Clock.AddSeconds(60);
  LoginInfo.UserName = "ERIN";
  EditRequest(1);
  EXPECT_EQ(Post(), "");
  EXPECT_EQ(Text(fldUpdatedBy), "ERIN");
  Window.Notes = nullptr;

  Clock.AddSeconds(60);
  LoginInfo.UserName = "DAVE";
  WorkData().RecordsChanged = true;
  EditRequest(1);
  EXPECT_EQ(Post(), "");
  EXPECT_EQ(Text(fldUpdatedBy), "DAVE");
  WorkData().RecordsChanged = false;
}

// ------------------------------------------------------- new request's id

TEST_F(RequestChecksTest, ANewRequestTakesTheIdAboveTheHighestStoredAtItsPost) {
  Log().Insert();
  Set({{fldTitle, "First"}});
  EXPECT_EQ(Post(), "");
  EXPECT_EQ(Log().FieldByName(fldID).AsInteger(), 1);
  EXPECT_DOUBLE_EQ(Log().FieldByName(fldOpenDate).AsDateTime(), Clock.Now());
  EXPECT_DOUBLE_EQ(Log().FieldByName(fldCreateDate).AsDateTime(), Clock.Now());
  EXPECT_EQ(Text(fldUpdatedBy), "ALICE");

  // Another user saves requests while this one is being entered.
  Log().Insert();
  Set({{fldTitle, "Second"}});
  AddRequest(120, "Saved meanwhile");
  EXPECT_EQ(Post(), "");
  EXPECT_EQ(Log().FieldByName(fldID).AsInteger(), 121);
  EXPECT_EQ(Db().QueryValue("SELECT " + QuoteIdent(fldTitle) + " FROM " + QuoteIdent(tblLog) + " WHERE " +
                            QuoteIdent(fldID) + " = 121")
                .AsString(),
            "Second");
}

TEST_F(RequestChecksTest, ARequestSavedBetweenTheIdAndThePostMovesTheIdOn) {
  // The allocator's key-violation retry repeats the post, and with it the
  // checks, which read the highest id again.
  TVeskUniqueID allocator;
  allocator.IDFieldName = fldID;
  allocator.SetDataset(&Log());
  AddRequest(50, "Stored");
  int races = 0;
  Log().BeforePost.Add([&](TDataSet& dataSet) {
    // Another client takes the id just given, twice.
    if (races < 2 && dataSet.State() == dsInsert) {
      ++races;
      AddRequest(int(dataSet.FieldByName(fldID).AsInteger()), "Other client");
    }
  });
  Log().Insert();
  Set({{fldTitle, "Mine"}});
  EXPECT_EQ(Post(), "");
  EXPECT_EQ(races, 2);
  EXPECT_EQ(Log().FieldByName(fldID).AsInteger(), 53);
  EXPECT_EQ(Db().QueryValue("SELECT COUNT(*) FROM " + QuoteIdent(tblLog)).AsInteger(), 4);
}

TEST_F(RequestChecksTest, WhileMarkersResyncOnlyTheIdIsGiven) {
  TRuleControl control(Db());
  TRules& rules = control.GetRules(Log());
  rules.Data().Ensure(fldTitle).Required = rqAlways;
  Window.Rules = &rules;
  Window.Resync = true;
  Log().Insert();
  EXPECT_EQ(Post(), "");   // the empty title is not refused
  EXPECT_EQ(Log().FieldByName(fldID).AsInteger(), 1);
  EXPECT_FALSE(Checks->Posting);
  EXPECT_TRUE(Log().FieldByName(fldOpenDate).IsNull());
}

// --------------------------------------------------- required and lookups

TEST_F(RequestChecksTest, RequiredFieldsAndLookupValuesStopThePost) {
  TRuleControl control(Db());
  TRules& rules = control.GetRules(Log());
  TFieldRule& title = rules.Data().Ensure(fldTitle);
  title.Required = rqAlways;
  Log().FieldByName(fldTitle).SetDisplayLabel("Title");
  rules.Data().Ensure(fldStatus).LookupTab = tblStatus;
  Window.Rules = &rules;
  AddRequest(1, "Request");

  EditRequest(1);
  Set({{fldTitle, ""}});
  EXPECT_EQ(Post(), "Required Field: The 'Title' field is required.");
  EXPECT_EQ(Window.Focused, std::vector<std::string>{fldTitle});

  Set({{fldTitle, "Request"}, {fldStatus, "Bogus"}});
  EXPECT_EQ(Post(), "(abort)");   // the lookup of the field was opened instead of a box
  EXPECT_EQ(Window.Lookups, std::vector<std::string>{fldStatus});
  EXPECT_EQ(Text(fldStatus), "Bogus");

  Set({{fldStatus, "Hold"}});
  EXPECT_EQ(Post(), "");
  EXPECT_TRUE(Checks->Posting);
}

// The window's form: the rules bound to its controls decide which fields
// are checked, which control takes the focus and whether the owner question
// is asked.
class TFormWindow : public TRequestCheckWindow {
 public:
  TRules* Rules = nullptr;
  std::vector<std::pair<QWidget*, std::string>> Focused;
  std::vector<std::string> StatusTexts;
  void ShowStatusText(const std::string& text) override { StatusTexts.push_back(text); }
  TRules* RequestRules() override { return Rules; }
  void FocusRequiredField(QWidget* control, const std::string& fieldName) override {
    Focused.emplace_back(control, fieldName);
  }
};

TEST_F(RequestChecksTest, OnAFormTheBoundControlsDecide) {
  QWidget form;
  auto* layout = new QVBoxLayout(&form);
  auto* source = new TDataSource(&form);
  source->SetDataSet(&Log());
  auto addEdit = [&](const std::string& field) {
    auto* edit = new TKestroDBEdit(&form);
    edit->SetDataSource(source);
    edit->SetDataField(field);
    layout->addWidget(edit);
    return edit;
  };
  TKestroDBEdit* title = addEdit(fldTitle);
  addEdit(fldOwner);
  addEdit(fldCoOwner);
  form.show();
  SettleEvents();

  TRuleControl control(Db());
  control.SetPermission(&Host.Perm);
  TRules& rules = control.GetRules(Log());
  rules.BindToForm(Log(), &form);
  rules.Data().Ensure(fldTitle).Required = rqAlways;
  rules.Data().Ensure(fldCustomer).Required = rqAlways;   // not on the form: not checked
  TFormWindow window;
  window.Rules = &rules;
  TRequestChecks checks(window);
  Host.Log->BeforePost.Add([&checks](TDataSet& dataSet) { checks.BeforePost(dataSet); });
  Checks.reset();   // only the form's checks run
  Statuses = &window.StatusTexts;

  AddRequest(1, "Request");
  EditRequest(1);
  title->setText("");
  const std::string box = Post();
  EXPECT_EQ(box.substr(0, 16), "Required Field: ");
  ASSERT_EQ(window.Focused.size(), 1u);
  EXPECT_EQ(window.Focused[0].first, title);
  EXPECT_TRUE(SameText(window.Focused[0].second, fldTitle));

  // Both people fields on the form: the question is asked.
  title->setText("Request");
  Set({{fldOwner, "BOB"}, {fldCoOwner, "BOB"}});
  Dialogs.SetMessageAnswer(mrCancel);
  EXPECT_EQ(Post().substr(0, 21), "Duplicate Assignment:");
  Dialogs.SetMessageAnswer(mrOk);
  Dialogs.ClearCalls();
  Log().Post();
  EXPECT_EQ(Dialogs.Calls().size(), 1u);
  EXPECT_TRUE(Log().FieldByName(fldCoOwner).IsNull());
  EXPECT_EQ(Text(fldTitle), "Request");
}

}   // namespace
