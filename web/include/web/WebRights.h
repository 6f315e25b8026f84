// What a web user may do: the page actions, the right each needs, and the
// toolbar button sets that follow from them. One table decides both what a
// page offers and what a call accepts, so a button that is not shown is also
// a change that is refused.
//
// Every call that changes something (a save, a new request, notes, flags,
// tabs, options, sort, columns, filter, find) starts with CheckRight, before
// it reads or writes any table: the right is taken afresh from the person's
// row, so a person moved into the guest group loses it with the next call.
#pragma once

#include "web/WebTypes.h"

#include <bitset>

class TWebUserContext;

using TToolbarMask = std::bitset<ToolbarButtonCount>;

// The actions of the pages, each offered by one toolbar button.
enum class TPageAction { New, Find, Edit, Note, Discuss, Flag, Sort, Filter, Columns, Tabs, Refresh, Options };

// One row of the rights table: the action's toolbar entry, whether it needs
// the Edit Records right, and the refusal a user without the right gets.
struct TActionRight {
  TPageAction Action;
  int Button;            // entry of ToolbarButtonTable
  bool NeedsEdit;        // the Edit Records right
  const char* Caption;   // refusal title ("... Not Allowed"); empty when open to all
  const char* Text;      // refusal text ("Your rights do not allow ...")
};

// The row of an action (every action has one).
const TActionRight& ActionRight(TPageAction action);
// Whether settings (their CanEdit as last taken) allow the action.
bool MayDo(const TWKIUserSettings& settings, TPageAction action);
// The refusal of an action: rcMajor 1, rcMinor 9 with its caption and text.
void RefuseAction(TPageAction action, TWKIReturn& result);
// The check every changing call makes first: the right taken afresh from the
// person's row (RefreshEditRight); false with the refusal in result when it
// does not allow the action.
bool CheckRight(TWebUserContext& context, TPageAction action, TWKIReturn& result);

// The toolbar buttons of a page kind (0 list, 1 view, 2 edit, 4 find list):
// the kind's set with every button whose action the settings do not allow
// left out. The edit page's set follows DefaultToEdit (View only with it),
// not the right: a user without the right never gets the edit page.
TToolbarMask ToolbarButtons(const TWKIUserSettings& settings, int pageKind);
