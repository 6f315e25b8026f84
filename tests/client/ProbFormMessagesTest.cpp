// The work-request window's reports and Send To, its find and replace through
// the search dialog, the window messages it answers (codes 4, 5, 6, 8, 9,
// 11) and its new log-in.
#include "ProbFormFixture.h"
#include "ViewDoubles.h"

#include "client/ClientServices.h"
#include "client/EditUtils.h"
#include "client/ProbForm.h"
#include "client/RequestFields.h"
#include "client/SearchDialog.h"
#include "controls/DBControls.h"
#include "controls/FormPanel.h"
#include "controls/LookupCombo.h"
#include "controls/LookupList.h"
#include "controls/RuleControl.h"
#include "controls/VeskForm.h"
#include "data/VeskUtil.h"

#include <QComboBox>
#include <QLabel>
#include <QTabWidget>
#include <QAbstractButton>
#include <QToolButton>

#include <stdexcept>

namespace {

// Drives the work-request window through its items, its handlers and window messages, and checks
// what reaches the recording views, dialogs and host. Requests 17, 18 and 19 exist before the
// window opens, and SQL run beside the window plays the part of another user. The layout columns,
// mail switch, tool bar hints and list of changed ids are globals shared with the window. Tests
// change them freely, so TearDown puts them back or resets them before the base fixture frees the
// window.
class ProbFormMessagesTest : public ProbFormFixture {
 protected:
  TRecordingViewServices Views;
  TStringList KeptLayout;
  // Read while the fixture object is constructed, so it holds the switch as it was before the test
  // body changes it.
  bool KeptMailOn = MailOn;

  void SetUp() override {
    ProbFormFixture::SetUp();
    KeptLayout = LayoutColumns;
    AddRequest(17, "Printer");
    AddRequest(18, "Scanner");
    AddRequest(19, "Router");
  }
  void TearDown() override {
    LayoutColumns = KeptLayout;
    MailOn = KeptMailOn;
    ToolBarHints = true;
    // The list is emptied and not deleted, because the pointer is global and outlives the test; it
    // may also still be null if no test has needed it.
    if (ChangedIDs) *ChangedIDs = TChangedIDs{};
    ProbFormFixture::TearDown();
  }
  // Hides the base fixture's function of the same name: here the window is shown unless told
  // otherwise, and waiting events are handled before the test goes on, as the focus and visibility
  // checks need.
  TProbForm& Open(const std::string& id, bool show = true) {
    OpenWorkRequest(nullptr, id, show);
    EXPECT_NE(TProbForm::Instance(), nullptr);
    SettleEvents();
    return *TProbForm::Instance();
  }
  // sendEvent delivers at once and takes no ownership, so the event can live on the stack and the
  // effects can be checked on return. A posted event would have to be on the heap.
  void Send(TProbForm& form, int code, long long param = 0) {
    TFormMessageEvent message(WM_USER, code, param);
    QCoreApplication::sendEvent(&form, &message);
  }
  // Writes past the window, which goes on showing the old title until something makes it read the
  // request again. The tests rely on that gap to tell a reload from none.
  void SetTitle(int64_t id, const std::string& title) {
    Db().ExecSQL(
        "UPDATE " + QuoteIdent(tblLog) + " SET " + QuoteIdent(fldTitle) + " = ? WHERE " + QuoteIdent(fldID) + " = ?",
        {TValue(title), TValue(id)});
  }
  // Reads the database and not the window's field, so a change still waiting in an open edit does
  // not count as stored.
  std::string Stored(int64_t id, const std::string& field) {
    return Db()
        .QueryValue(
            "SELECT " + QuoteIdent(field) + " FROM " + QuoteIdent(tblLog) + " WHERE " + QuoteIdent(fldID) + " = ?",
            {TValue(id)})
        .AsString();
  }
  // Captions gather from the last ClearCalls on; reading them here does not clear them.
  std::vector<std::string> Captions() {
    std::vector<std::string> captions;
    for (const auto& call : Dialogs.Calls()) captions.push_back(call.Caption);
    return captions;
  }
};

// ---- reports, mail and Send To ----------------------------------------------------

TEST_F(ProbFormMessagesTest, EveryReportCommandHandsTheShownRequestWithItsModeAndTarget) {
  TProbForm& form = Open("17");
  MailOn = true;
  // The window was opened before the mail switch changed, so the rights are applied again to bring
  // the two mail items up to date.
  form.ApplyRights();
  struct TCase {
    const char* Item;
    int Mode;
    std::string Target;
  };
  // Several items may share a mode: Print1 and PrintButton both give 1. Only modes 5 and 6 carry a
  // target, which for request 17 is "Log17".
  const std::vector<TCase> cases = {
      {"ViewDetail1", 0, ""},    {"Print1", 1, ""},  {"PrintButton", 1, ""},         {"MailButton", 2, ""},
      {"MailRecipient1", 2, ""}, {"ToFile1", 4, ""}, {"ToApplication1", 5, "Log17"}, {"ToClipboard1", 6, "Log17"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Item);
    // Emptied for each item, so the count of one below proves that this trigger made exactly one
    // report.
    Views.DetailReports.clear();
    ASSERT_NE(form.Item(c.Item), nullptr);
    ASSERT_TRUE(form.Item(c.Item)->isEnabled());
    form.Item(c.Item)->trigger();
    ASSERT_EQ(Views.DetailReports.size(), 1u);
    const TDetailViewRequest& request = Views.DetailReports[0].Request;
    // Compares addresses: the report gets the window's own request table, not a copy of it.
    EXPECT_EQ(Views.DetailReports[0].Table, &form.TabLog());
    EXPECT_EQ(request.TableName, tblLog);
    EXPECT_EQ(request.Record, "17");
    EXPECT_EQ(request.Mode, c.Mode);
    EXPECT_EQ(request.Title, "17  Printer");
    EXPECT_EQ(request.Flags, 1);
    EXPECT_EQ(request.Target, c.Target);
    ASSERT_TRUE(request.Edit);
  }
  // The report's Edit button opens the reported request.
  Views.DetailReports.back().Request.Edit(form.TabLog());
  // The callback goes through the host, which records the request's id and that the window is to
  // be shown.
  ASSERT_FALSE(Host.Calls.empty());
  EXPECT_EQ(Host.Calls.back().Operation, "OpenWorkRequest");
  EXPECT_EQ(Host.Calls.back().Text, "17");
  EXPECT_TRUE(Host.Calls.back().Show);
}

TEST_F(ProbFormMessagesTest, MailCommandsFollowTheMailSwitchAndAreOffForANewRequest) {
  TProbForm& form = Open("17");
  struct TCase {
    bool Mail;
    bool New;
    bool Enabled;
  };
  // The second and third cases each differ from the first in one thing, the mail switch or the new
  // entry, so either alone must turn the commands off.
  for (const TCase& c : std::vector<TCase>{{true, false, true}, {false, false, false}, {true, true, false}}) {
    SCOPED_TRACE(std::to_string(c.Mail) + " " + std::to_string(c.New));
    MailOn = c.Mail;
    if (c.New) form.NewRecord();
    form.ApplyRights();
    for (const char* name : {"MailButton", "MailRecipient1"})
      EXPECT_EQ(form.Item(name)->isEnabled(), c.Enabled) << name;
    if (c.New) form.DiscardChanges();
  }
  // Nothing is reported while a new request is entered.
  form.NewRecord();
  // The handlers are called directly, past the disabled items, so they have to turn a new request
  // away themselves.
  form.MailButtonClick();
  form.ToApplication1Click();
  EXPECT_TRUE(Views.DetailReports.empty());
}

TEST_F(ProbFormMessagesTest, PrintAndMailButtonsAreDownWhileTheReportRunsAndUpAfterAnError) {
  TProbForm& form = Open("17");
  MailOn = true;
  form.ApplyRights();
  for (const char* name : {"PrintButton", "MailButton"}) {
    SCOPED_TRACE(name);
    bool downMeanwhile = false;
    // The hook runs in the middle of the report, the only moment when the button can be seen down.
    // Its exception then takes the path on which the button could be left down.
    Views.OnDetailReport = [&](TDataSet&, const TDetailViewRequest&) {
      downMeanwhile = form.Item(name)->isChecked();
      throw std::runtime_error("The template cannot be read");
    };
    Dialogs.ClearCalls();
    form.Item(name)->trigger();
    EXPECT_TRUE(downMeanwhile);
    // Reaching this line shows that the exception did not leave the command: it ended in a single
    // "Error" box and the button came up again.
    EXPECT_FALSE(form.Item(name)->isChecked());
    EXPECT_EQ(Captions(), std::vector<std::string>{"Error"});
  }
}

TEST_F(ProbFormMessagesTest, InfoShowsTheLookupValueInTheInformationViewAndNothingForAnUnknownValue) {
  Db().ExecSQL("INSERT INTO " + QuoteIdent(tblStatus) + " (" + QuoteIdent(fldStatus) + ") VALUES ('Open')", {});
  // The lookup table is set before the window opens, so that the status box laid out there already
  // takes its values from tblStatus.
  TRules& rules = Rules->GetRules(*Host.Log);
  rules.LoadRuleInfo(*Host.Log);
  rules.SetLoaded(true);
  rules.Data().Ensure(fldStatus).LookupTab = tblStatus;
  LayoutColumns.SetText(DefaultLayoutColumns);
  TProbForm& form = Open("17");
  TKestroDBComboEdit* status = form.Fields()->Combo(fldStatus);
  ASSERT_NE(status, nullptr);
  // InfoClick is given no field, so the status box must have the focus for the command to act on
  // it.
  status->setFocus();
  SettleEvents();
  status->setText("Nowhere");
  EXPECT_FALSE(form.InfoClick());
  EXPECT_TRUE(Views.DetailReports.empty());

  // Typed in lower case on purpose: the row is still found, and the report names the record by its
  // stored spelling, "Open".
  status->setText("open");
  ASSERT_TRUE(form.InfoClick());
  ASSERT_EQ(Views.DetailReports.size(), 1u);
  const TDetailViewRequest& request = Views.DetailReports[0].Request;
  EXPECT_NE(Views.DetailReports[0].Table, &form.TabLog());   // a private table, freed afterwards
  EXPECT_EQ(request.Record, "Open");
  EXPECT_EQ(request.Mode, 0);
  EXPECT_EQ(request.Flags, 2);
  EXPECT_EQ(request.Title, status->TableCache()->GetLabel() + ": Open");
  ASSERT_TRUE(request.Edit);
  request.Edit(form.TabLog());
  // For a lookup value, Edit leads to the lookup window and not to a request. The text joins the
  // table's name and the value with an equals sign.
  EXPECT_EQ(Host.Calls.back().Operation, "OpenLookupWindow");
  EXPECT_EQ(Host.Calls.back().Text, status->TableCache()->Name() + "=Open");
}

// Two user-defined tables kept in Lookups both hold "Red": the information
// view of a field whose values come from Table2 reads Table2's row, and its
// table is bound to Table2 so the view finds that row again by the value.
TEST_F(ProbFormMessagesTest, InfoOnAUserTableShowsThatTablesRowNotAnotherTablesWithTheSameValue) {
  for (const auto& [table, description] :
       {std::pair<std::string, std::string>{"table1", "Crimson"}, {"table2", "Scarlet"}})
    Db().ExecSQL("INSERT INTO " + QuoteIdent(tblLookups) + " (" + QuoteIdent(fldTable) + ", " + QuoteIdent(fldField) +
                     ", " + QuoteIdent(fldLookupsDescription) + ", " + QuoteIdent(fldInactive) + ") VALUES (?, ?, ?, 0)",
                 {table, "Red", description});
  TRules& rules = Rules->GetRules(*Host.Log);
  rules.LoadRuleInfo(*Host.Log);
  rules.SetLoaded(true);
  // The rule writes "Table2" while the rows hold "table2", so the table has to be matched whatever
  // the case.
  rules.Data().Ensure(fldExtRefID).LookupTab = "Table2";
  LayoutColumns.SetText(DefaultLayoutColumns);
  TProbForm& form = Open("17");
  TKestroDBComboEdit* combo = form.Fields()->Combo(fldExtRefID);
  ASSERT_NE(combo, nullptr);
  ASSERT_NE(combo->TableCache(), nullptr);
  combo->setFocus();
  SettleEvents();
  combo->setText("Red");
  std::string boundTo, description;
  // The table is looked at while the report runs, since it is private to the command and gone when
  // InfoClick returns. The values are copied out for the checks.
  Views.OnDetailReport = [&](TDataSet& table, const TDetailViewRequest&) {
    boundTo = Host.Cache.DataSetTableName(table);
    description = table.FieldByName(fldLookupsDescription).AsString();
  };
  ASSERT_TRUE(form.InfoClick());
  ASSERT_EQ(Views.DetailReports.size(), 1u);
  EXPECT_EQ(Views.DetailReports[0].Request.Record, "Red");
  EXPECT_EQ(LowerCase(boundTo), "table2");
  // "Crimson" here would mean that the row had been found by the value "Red" alone, without regard
  // to its table.
  EXPECT_EQ(description, "Scarlet");
}

// ---- find and replace ----------------------------------------------------------------

// A plain edit of the form whose field the dialog can replace.
TKestroDBEdit* ReplaceableEdit(TProbForm& form) {
  for (const auto& [name, control] : form.Fields()->Controls()) {
    auto* edit = qobject_cast<TKestroDBEdit*>(control.data());
    TField* field = edit ? edit->Field() : nullptr;
    // The cast gives null for other kinds of control, and those are passed over. Which edit comes
    // first depends on the layout, so callers take the field's name from the result and must check
    // for null.
    if (field && field->DataType() == ftString && field->Size() < 31 && !field->Calculated() && !edit->ReadOnly())
      return edit;
  }
  return nullptr;
}

TEST_F(ProbFormMessagesTest, FindNextAndPriorMoveThroughTheSearchDialogAndKeepThePageOnce) {
  TProbForm& form = Open("17");
  // The focused control decides which field is searched: with the title focused the dialog opens
  // on fldTitle.
  form.TitleEdit()->setFocus();
  SettleEvents();
  EXPECT_EQ(form.SearchDialog(), nullptr);   // made on the first find
  form.Item("FindButton")->trigger();
  TSearchDialog* dialog = form.SearchDialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_EQ(dialog->NoteBook()->currentWidget(), dialog->FindSheet());
  ASSERT_NE(dialog->SearchField(), nullptr);
  EXPECT_EQ(dialog->SearchField()->FieldName(), form.TabLog().FieldByName(fldTitle).FieldName());
  // Printer, Scanner and Router all contain "er", so each step finds the neighbouring request.
  dialog->SearchTextCombo()->setText("er");
  for (const char* name : {"FindButton", "FindNextButton", "FindPriorButton", "Find1", "Replace1"})
    EXPECT_TRUE(form.Item(name)->isEnabled()) << name;

  // The Attachments page stays while the dialog moves the request.
  form.Pages()->setCurrentIndex(4);
  struct TStep {
    const char* Item;
    std::string Shown;
  };
  // F3 and F4 reach the buttons (the menu's items are not shown).
  EXPECT_EQ(form.Item("FindNextButton")->shortcut(), QKeySequence(Qt::Key_F3));
  EXPECT_EQ(form.Item("FindPriorButton")->shortcut(), QKeySequence(Qt::Key_F4));
  // Starting on 17, two finds forward give 18 and 19, and two back give 18 and 17. The page is
  // checked at every step, since each find moves the request and could bring back the first page.
  for (const TStep& step : std::vector<TStep>{
           {"FindNextButton", "18"}, {"FindNextButton", "19"}, {"FindPriorButton", "18"}, {"FindPriorButton", "17"}}) {
    SCOPED_TRACE(step.Item);
    form.Item(step.Item)->trigger();
    EXPECT_EQ(form.ShownID(), step.Shown);
    EXPECT_EQ(form.Pages()->currentIndex(), 4);
    EXPECT_TRUE(form.FindEnabled());   // enabled again after the search
  }
  EXPECT_TRUE(Dialogs.Calls().empty());
  // The request is honoured once: a move of the user's own shows the first page.
  form.Next1Click();
  EXPECT_EQ(form.Pages()->currentIndex(), 0);

  // Nothing more to find: the dialog says so and the request stays.
  form.Last1Click();
  // From 19, the last request, the search does not wrap round to 17, although that one matches
  // too.
  form.Item("FindNextButton")->trigger();
  EXPECT_EQ(form.ShownID(), "19");
  EXPECT_EQ(Captions(), std::vector<std::string>{"Not Found"});
}

TEST_F(ProbFormMessagesTest, WhileANewRequestIsEnteredFindIsOffAndDoesNothing) {
  TProbForm& form = Open("17");
  form.NewRecord();
  for (const char* name : {"FindButton", "FindNextButton", "FindPriorButton", "Find1", "Replace1"})
    EXPECT_FALSE(form.Item(name)->isEnabled()) << name;
  // Called past the disabled items. That no dialog exists afterwards shows that each of the four
  // turned back before making one.
  form.Find1Click(false);
  form.FindNext1Click();
  form.FindPrior1Click();
  form.Find1Click(true);
  EXPECT_EQ(form.SearchDialog(), nullptr);
  form.DiscardChanges();
  EXPECT_TRUE(form.FindEnabled());
}

TEST_F(ProbFormMessagesTest, TheFirstReplaceSelectsTheMatchAndTheNextAsksAndReplaces) {
  TProbForm& form = Open("17");
  TKestroDBEdit* edit = ReplaceableEdit(form);
  ASSERT_NE(edit, nullptr);
  TField& field = *edit->Field();
  const std::string name = field.FieldName();
  SetTitle(17, "Printer");
  Db().ExecSQL("UPDATE " + QuoteIdent(tblLog) + " SET " + QuoteIdent(name) + " = ? WHERE " + QuoteIdent(fldID) + " = ?",
               {TValue(std::string("old-17")), TValue(int64_t(17))});
  // The value was written behind the window's back, so the request is read again; otherwise the
  // search would look at the old field.
  form.Refresh1Click();
  edit->setFocus();
  SettleEvents();
  form.Item("Replace1")->trigger();
  TSearchDialog* dialog = form.SearchDialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->NoteBook()->currentWidget(), dialog->ReplaceSheet());
  ASSERT_EQ(dialog->SearchField(), &field);
  ASSERT_TRUE(dialog->CanReplace());
  dialog->SearchTextCombo()->setText("old-17");
  dialog->ReplaceTextCombo()->setText("new-17");

  // The focus is elsewhere: the first Replace moves it there and selects.
  form.TitleEdit()->setFocus();
  SettleEvents();
  // False with no question asked means that the match was only selected. The user sees what would
  // be replaced before a second call asks.
  EXPECT_FALSE(dialog->Replace(false));
  EXPECT_TRUE(Dialogs.Calls().empty());
  EXPECT_EQ(form.focusWidget(), edit);
  EXPECT_EQ(Stored(17, name), "old-17");

  Dialogs.SetMessageAnswer(mrYes);
  EXPECT_TRUE(dialog->Replace(false));
  ASSERT_EQ(Captions(), std::vector<std::string>{"Confirm Replace"});
  const std::string asked = Dialogs.Calls()[0].Text;
  // Only the start and the end of the question are compared, because the field's label between
  // them depends on which edit was picked.
  EXPECT_EQ(asked.rfind("Found in record 17.\r\rReplace ", 0), 0u) << asked;
  EXPECT_NE(asked.find(" 'old-17' with 'new-17'?"), std::string::npos) << asked;
  EXPECT_EQ(Stored(17, name), "new-17");

  // An empty replacement is asked as BLANK; No leaves the field.
  Dialogs.ClearCalls();
  Dialogs.SetMessageAnswer(mrNo);
  dialog->SearchTextCombo()->setText("new-17");
  dialog->ReplaceTextCombo()->setText("");
  // False comes back both for a mere selection and for a No, so the recorded question is checked
  // as well to tell the two apart.
  EXPECT_FALSE(dialog->Replace(false));
  ASSERT_FALSE(Dialogs.Calls().empty());
  const std::string blank = Dialogs.Calls()[0].Text;
  EXPECT_NE(blank.find(" 'new-17' with BLANK?"), std::string::npos) << blank;
  EXPECT_EQ(Stored(17, name), "new-17");
}

// Another user stores the field after the search found it: the Replace the
// user confirms over the value he saw replaces nothing, says so, and the
// stored value shows.
TEST_F(ProbFormMessagesTest, AReplaceOverAValueChangedSinceItWasFoundReplacesNothing) {
  TProbForm& form = Open("17");
  TKestroDBEdit* edit = ReplaceableEdit(form);
  ASSERT_NE(edit, nullptr);
  TField& field = *edit->Field();
  const std::string name = field.FieldName();
  const auto store = [&](const std::string& value) {
    Db().ExecSQL(
        "UPDATE " + QuoteIdent(tblLog) + " SET " + QuoteIdent(name) + " = ? WHERE " + QuoteIdent(fldID) + " = ?",
        {TValue(value), TValue(int64_t(17))});
  };
  store("old-17");
  form.Refresh1Click();
  edit->setFocus();
  SettleEvents();
  form.Item("Replace1")->trigger();
  TSearchDialog* dialog = form.SearchDialog();
  ASSERT_NE(dialog, nullptr);
  dialog->SearchTextCombo()->setText("old-17");
  dialog->ReplaceTextCombo()->setText("new-17");
  // Makes sure that the window holds the old value before the database changes beneath it;
  // otherwise the conflict would not arise.
  ASSERT_EQ(edit->text().toStdString(), "old-17");

  store("theirs-17");
  Dialogs.SetMessageAnswer(mrYes);
  // The focus never left the field, so this first call asks at once. The Yes is given for "old-17"
  // while "theirs-17" is stored, and the second box reports that.
  dialog->Replace(false);
  EXPECT_EQ(Captions(), (std::vector<std::string>{"Confirm Replace", "Cannot Replace"}));
  EXPECT_EQ(Stored(17, name), "theirs-17");
  // The refused replacement must not leave the request in an edit that nobody asked for.
  EXPECT_EQ(form.TabLog().State(), dsBrowse);
  EXPECT_EQ(edit->text().toStdString(), "theirs-17");
}

// ---- window messages ---------------------------------------------------------------------

TEST_F(ProbFormMessagesTest, Code4LaysTheFormOutAgainAndIsDoneAgainWhenItCouldNotComplete) {
  LayoutColumns.SetText(DefaultLayoutColumns);
  TProbForm& form = Open("17");
  // These pointers turn null if their widgets are destroyed, which shows whether the two survive
  // the rebuilding of the panel they sit on.
  QPointer<QWidget> info = form.InfoButton();
  QPointer<QWidget> marker = form.CursorImage();
  // More than two controls to begin with, so the count of two after the message can only come from
  // the new layout.
  ASSERT_GT(form.Fields()->Controls().size(), 2u);
  LayoutColumns.SetText(fldStatus + "\n" + fldOwner);
  Send(form, vmRules);
  EXPECT_FALSE(form.ReLayoutPending());
  EXPECT_EQ(form.Fields()->Controls().size(), 2u);
  EXPECT_NE(form.Fields()->Control(fldOwner), nullptr);
  EXPECT_TRUE(info && marker);   // kept off the rebuilt panel

  // A request that cannot be saved keeps the re-layout pending; showing the
  // window again through OpenWorkRequest does it.
  Rules->GetRules(form.TabLog()).Data().Ensure(fldTitle).Required = rqAlways;
  form.TabLog().Edit();
  form.TabLog().FieldByName(fldTitle).Clear();
  // With a single column now wanted, two controls mean that the old layout is still there, and one
  // means that the pending work was done.
  LayoutColumns.SetText(fldStatus);
  Send(form, vmRules);
  EXPECT_TRUE(form.ReLayoutPending());
  EXPECT_EQ(form.Fields()->Controls().size(), 2u);
  // Takes away what blocked the save. Hiding the window then lets the next opening be the one that
  // completes the layout.
  form.DiscardChanges();
  form.hide();
  OpenWorkRequest(nullptr, "0", true);
  EXPECT_FALSE(form.ReLayoutPending());
  EXPECT_EQ(form.Fields()->Controls().size(), 1u);
}

TEST_F(ProbFormMessagesTest, Code5AppliesTheRightsOfTheUserNowLoggedIn) {
  TProbForm& form = Open("17");
  struct TCase {
    const char* Group;
    bool ReadOnly;
  };
  // Guest comes first and User second, so the same window must both lose the edit right and get it
  // back.
  for (const TCase& c : std::vector<TCase>{{"Guest", true}, {"User", false}}) {
    SCOPED_TRACE(c.Group);
    Host.Perm.SetGroup(c.Group);
    Send(form, vmLogin);
    EXPECT_EQ(form.TabLog().ReadOnly(), c.ReadOnly);
    EXPECT_EQ(form.Item("New1")->isEnabled(), !c.ReadOnly);
    EXPECT_EQ(form.ShownID(), "17");
  }
}

// The change poll's rule: the list is emptied when both receivers took it,
// then the new ids join; the window is told while the list is not empty.
void Poll(TProbForm& form, const std::vector<std::string>& newIDs) {
  if (ChangedIDs->MainHandled && ChangedIDs->WorkHandled) ChangedIDs->IDs.clear();
  for (const std::string& id : newIDs) ChangedIDs->IDs.push_back(id);
  // Nothing left to tell: the change number stays and no message goes out. An id the window did
  // not take keeps the list filled, so it is sent again even when the poll brings nothing new.
  if (ChangedIDs->IDs.empty()) return;
  ++LastChangeID;
  // Cleared before sending, so that a true value afterwards can only have been set by the window
  // while it answered.
  ChangedIDs->WorkHandled = false;
  TFormMessageEvent message(WM_USER, vmRequestsChanged);
  QCoreApplication::sendEvent(&form, &message);
}

TEST_F(ProbFormMessagesTest, Code6ReloadsOnlyTheShownRequestAndKeepsANoticeForAnOpenDropDown) {
  if (!ChangedIDs) ChangedIDs = new TChangedIDs;
  TProbForm& form = Open("17");
  // Brings the global level with the table's number, so that only the polls below count as news.
  LastChangeID = int(form.TabLog().LastChangeID());
  TKestroDBEdit* title = form.TitleEdit();
  // Stored without telling the window, which goes on showing "Printer" until a poll names 17 and
  // the window reads it.
  SetTitle(17, "Theirs");
  struct TCase {
    const char* What;
    std::vector<std::string> IDs;
    std::function<void()> Before, After;
    std::string Title;   // shown afterwards
    bool Handled;
  };
  // The order matters, as the list carries over. Id 18 is taken without a reload; 17 meets an open
  // drop-down and stays listed. The third poll adds nothing, yet sends 17 again and "Theirs"
  // shows. The last meets an edit: the notice counts as handled and the user's "Mine" stays.
  const std::vector<TCase> cases = {
      {"another request", {"18"}, {}, {}, "Printer", true},
      {"a drop-down open",
       {"17"},
       [&] {
         form.PriorityEdit()->setFocus();
         SettleEvents();
         form.PriorityEdit()->DropDown(ddButton);
         ASSERT_TRUE(form.PriorityEdit()->DroppedDown());
       },
       [&] { form.PriorityEdit()->CloseUp(); },
       "Printer",
       false},
      {"the next poll after it",
       {},
       {},
       [&] { EXPECT_EQ(form.TabLog().LastChangeID(), LastChangeID); },
       "Theirs",
       true},
      {"while editing",
       {"17"},
       [&] {
         SetTitle(17, "Theirs again");
         form.TabLog().Edit();
         form.TabLog().FieldByName(fldTitle).SetAsString("Mine");
       },
       [&] { form.DiscardChanges(); },
       "Mine",
       true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    // The main receiver is taken to be done, so only the window's own answer decides whether the
    // next poll empties the list.
    ChangedIDs->MainHandled = true;
    if (c.Before) c.Before();
    Poll(form, c.IDs);
    EXPECT_EQ(title->text().toStdString(), c.Title);
    EXPECT_EQ(ChangedIDs->WorkHandled, c.Handled);
    if (c.After) c.After();
  }
}

TEST_F(ProbFormMessagesTest, Code8ShowsOnlyANoteIdBelowZero) {
  Db().ExecSQL("INSERT INTO " + QuoteIdent(tblLogCmt) + " (" + QuoteIdent(fldID) + ", " + QuoteIdent(fldCommentID) +
                   ", " + QuoteIdent(fldComments) + ") VALUES (?, ?, ?)",
               {TValue(int64_t(17)), TValue(int64_t(-1)), TValue(std::string("Called the vendor"))});
  TProbForm& form = Open("17");
  // The stored note has the id -1. Zero and a positive number name no note, and the first page
  // must stay.
  for (long long id : {0LL, 5LL}) {
    Send(form, vmGotoNote, id);
    EXPECT_EQ(form.Pages()->currentIndex(), 0) << id;
  }
  Send(form, vmGotoNote, -1);
  EXPECT_EQ(form.Pages()->currentIndex(), 1);
}

TEST_F(ProbFormMessagesTest, Code9RefreshesTheRequestOnlyWhileBrowsing) {
  TProbForm& form = Open("17");
  form.TabLog().Edit();
  // The message arrives during an edit, so this title must not show. The later one differs, so
  // "Third" can only come from the second message.
  SetTitle(17, "Theirs");
  Send(form, vmRefreshRequest);
  EXPECT_EQ(form.TitleEdit()->text().toStdString(), "Printer");
  EXPECT_TRUE(form.Editing());
  form.DiscardChanges();
  SetTitle(17, "Third");
  Send(form, vmRefreshRequest);
  // The request is read again; the title, the window's focused control,
  // keeps what the user sees as the change poll leaves it.
  EXPECT_EQ(form.TabLog().FieldByName(fldTitle).AsString(), "Third");
  EXPECT_EQ(form.TitleEdit()->text().toStdString(), form.focusWidget() == form.TitleEdit() ? "Printer" : "Third");
}

TEST_F(ProbFormMessagesTest, Code11GivesThePageToolPanelsTheToolBarHintSetting) {
  TProbForm& form = Open("17");
  // Added after the window was built, so the message has to look for the panels when it arrives
  // and cannot rely on a list made earlier.
  auto* panel = new QWidget(form.Pages()->widget(1));
  panel->setObjectName("TestToolPanel");
  auto* button = new QToolButton(panel);
  SetControlHint(button, "Add|Adds a note");
  // Off first, then on: the tips must be taken away and then given back from the hints kept with
  // the buttons.
  for (bool shown : {false, true}) {
    ToolBarHints = shown;
    Send(form, vmHints);
    EXPECT_EQ(button->toolTip().isEmpty(), !shown);
    // The Notes, Related and Attachments pages' own panels follow too.
    for (const char* name : {"NotesToolPanel", "RelToolPanel", "AttToolPanel"}) {
      auto* own = form.findChild<QWidget*>(name);
      ASSERT_NE(own, nullptr) << name;
      // One button stands for its whole panel; the test does not look at the others.
      auto* first = own->findChild<QAbstractButton*>();
      ASSERT_NE(first, nullptr) << name;
      EXPECT_EQ(first->toolTip().isEmpty(), !shown) << name;
    }
  }
}

// ---- log-in ----------------------------------------------------------------------------

TEST_F(ProbFormMessagesTest, LogInAppliesTheNewUserAndAFailedOneKeepsThePrevious) {
  TProbForm& form = Open("18");
  struct TCase {
    const char* What;
    int Result;   // of the log-in dialog
    bool LoggedIn;
    std::string User;   // afterwards
    bool ReadOnly;
    std::vector<std::string> Boxes;
  };
  // Failure and cancelling both leave the user logged out, so the dialog's result tells them
  // apart: 0 brings a box, 2 is silent. The guest comes last because that log-in replaces ADMIN,
  // whom the first two cases expect to find.
  const std::vector<TCase> cases = {
      {"a wrong password", 0, false, "ADMIN", false, {"Invalid User ID"}},
      {"cancelled", 2, false, "ADMIN", false, {}},
      {"a guest", 1, true, "GUEST", true, {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    // A new window for each case, since the log-in closes it even when no user is accepted in the
    // end.
    auto* report = new TMessageWindow;
    RegisterClientWindow(report, TWindowKind::Report);
    QPointer<QWidget> reportAlive = report;
    // Plays the log-in dialog: it sets the shared log-in data and, on success, the group before
    // returning, so the window finds the new rights when it goes on.
    Host.LoginScript = [&] {
      LoginInfo.LoggedIn = c.LoggedIn;
      if (c.LoggedIn) {
        LoginInfo.UserName = c.User;
        Host.Perm.SetGroup("Guest");
      }
      return c.Result;
    };
    Dialogs.ClearCalls();
    form.Item("Login1")->trigger();
    EXPECT_FALSE(reportAlive) << "report windows close before the log-in";
    EXPECT_EQ(LoginInfo.UserName, c.User);
    EXPECT_EQ(form.TabLog().ReadOnly(), c.ReadOnly);
    EXPECT_EQ(form.Item("Edit2")->isEnabled(), !c.ReadOnly);
    EXPECT_EQ(form.ShownID(), "18");
    // Must be back at 0 after a failure and a cancel as well as after a success.
    EXPECT_EQ(WorkingDepth(form), 0);
    EXPECT_EQ(Captions(), c.Boxes);
  }
}

}   // namespace
