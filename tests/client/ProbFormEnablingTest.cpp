// The work-request window's commands by the user's group and the state of
// the request (browsing, editing, a new entry), as one table: the edit
// switches follow the edit right, Delete the System group's right, and what
// needs a saved request waits while a new one is entered.
#include "ProbFormFixture.h"

#include "client/ProbForm.h"
#include "controls/RuleControl.h"

#include <QAbstractButton>
#include <QAction>

namespace {

// Crosses a table of group and state pairs with a table of commands, where each command carries a
// small rule giving its expected enabling. For each pair the group is set first, the window is
// opened on request 17 without being shown, the rights are applied, and then editing or a new
// entry begins. Each command is read and compared with its rule, and the window is freed so that
// no state passes to the next pair.
class ProbFormEnablingTest : public ProbFormFixture {
 protected:
  void SetUp() override {
    ProbFormFixture::SetUp();
    AddRequest(17, "Printer");
  }
};

enum TState { sBrowse, sEdit, sNew };

TEST_F(ProbFormEnablingTest, CommandsFollowTheGroupAndTheState) {
  struct TCase {
    const char* Group;
    TState State;
  };
  // Nine of the twelve possible pairs are run: Guest only browses, and Admin is not tried with a
  // new entry.
  const TCase cases[] = {{"Guest", sBrowse},  {"User", sBrowse},  {"User", sEdit},
                         {"User", sNew},      {"Admin", sBrowse}, {"Admin", sEdit},
                         {"System", sBrowse}, {"System", sEdit},  {"System", sNew}};
  // Each command with the rule that enables it.
  struct TCommand {
    const char* Name;
    // A plain function pointer suffices because the rules capture nothing. They receive the rights
    // as flags, so no rule names a group.
    bool (*Enabled)(bool canEdit, bool canDelete, TState state);
  };
  // For Save1 with the edit right, sEdit gives true and sBrowse gives false, as nothing is open to
  // save. Delete1 ignores the edit right altogether.
  const TCommand commands[] = {
      {"New1", [](bool edit, bool, TState) { return edit; }},
      {"NewButton", [](bool edit, bool, TState) { return edit; }},
      {"Edit2", [](bool edit, bool, TState) { return edit; }},
      {"Save1", [](bool edit, bool, TState s) { return edit && s != sBrowse; }},
      {"NewPeer1", [](bool edit, bool, TState s) { return edit && s != sNew; }},
      {"DuplicateRequest1", [](bool edit, bool, TState s) { return edit && s != sNew; }},
      {"DuplicateChild1", [](bool edit, bool, TState s) { return edit && s != sNew; }},
      {"Delete1", [](bool, bool del, TState s) { return del && s != sNew; }},
      {"ViewDetail1", [](bool, bool, TState s) { return s != sNew; }},
      {"Print1", [](bool, bool, TState s) { return s != sNew; }},
      {"ToClipboard1", [](bool, bool, TState s) { return s != sNew; }},
      {"Find1", [](bool, bool, TState s) { return s != sNew; }},
      {"Replace1", [](bool edit, bool, TState s) { return edit && s != sNew; }},
      {"Discuss1", [](bool edit, bool, TState s) { return edit && s != sNew; }},
      {"Flags1", [](bool edit, bool, TState s) { return edit && s != sNew; }},
      {"AddNoteButton", [](bool edit, bool, TState s) { return edit && s != sNew; }},
      {"AttachButton", [](bool edit, bool, TState s) { return edit && s != sNew; }},
      {"AddRelButton", [](bool edit, bool, TState s) { return edit && s != sNew; }},
  };
  for (const TCase& c : cases) {
    Host.Perm.SetGroup(c.Group);
    OpenWorkRequest(nullptr, "17", false);
    TProbForm& form = *TProbForm::Instance();
    form.ApplyRights();
    if (c.State == sEdit) form.EditButtonClick();
    if (c.State == sNew) form.NewRecord();
    const bool canEdit = Host.Perm.HasRight(vrEditRecords);
    // Deletion has no right of its own here: the expected value comes from the right to edit the
    // rules.
    const bool canDelete = Host.Perm.HasRight(vrEditRules);
    for (const TCommand& command : commands) {
      SCOPED_TRACE(std::string(c.Group) + " " + std::to_string(int(c.State)) + " " + command.Name);
      bool enabled = false;
      // A name that is no menu or tool item is looked up as a button by its object name. The
      // assertion makes a misspelt name fail, where it would otherwise pass as a disabled command.
      if (QAction* item = form.Item(command.Name)) {
        enabled = item->isEnabled();
      } else {
        auto* button = form.findChild<QAbstractButton*>(command.Name);
        ASSERT_NE(button, nullptr);
        enabled = button->isEnabled();
      }
      EXPECT_EQ(enabled, command.Enabled(canEdit, canDelete, c.State));
    }
    form.DiscardChanges();
    FreeProbForm();
  }
}

}   // namespace
