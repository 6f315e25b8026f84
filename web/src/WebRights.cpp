// The rights table of the pages and the toolbar sets made from it. A page
// kind lists every button it may show; a button whose action needs a right
// the user lacks is dropped, and the same row refuses the action's call.
#include "web/WebRights.h"

#include "web/WebContext.h"
#include "web/WebGlobals.h"

#include <stdexcept>
#include <vector>

namespace {

// Entries of the toolbar button table.
enum {
  bNew = 0,
  bFind = 1,
  bEdit = 2,
  bSave = 4,
  bView = 5,
  bCancel = 6,
  bNote = 7,
  bDiscuss = 8,
  bFlag = 9,
  bCloseAsk = 10,
  bSort = 11,
  bFilter = 12,
  bColumns = 13,
  bTabs = 14,
  bRefresh = 15,
  bCloseWindow = 16,
  bLogout = 17,
  bOptions = 18,
  hKestroView = 20,
  hFind = 24,
  hWorkEdit = 25,
  hWorkView = 26
};

using enum TPageAction;

// Sort, columns, options and refresh are open to everyone; every action that
// changes a request or the user's tabs and lists needs Edit Records.
constexpr TActionRight ActionRights[] = {
    {New, bNew, true, "New Not Allowed", "Your rights do not allow creating a work request."},
    {Find, bFind, true, "Find Not Allowed", "Your rights do not allow finding work requests."},
    {Edit, bEdit, true, "Edit Not Allowed", "Your rights do not allow changing a work request."},
    {Note, bNote, true, "Notes Not Allowed", "Your rights do not allow changing the notes of a work request."},
    {Discuss, bDiscuss, true, "Discuss Not Allowed", "Your rights do not allow discussing a work request."},
    {Flag, bFlag, true, "Flag Not Allowed", "Your rights do not allow flagging a work request."},
    {Sort, bSort, false, "", ""},
    {Filter, bFilter, true, "Filter Not Allowed", "Your rights do not allow changing the filter of a list."},
    {Columns, bColumns, false, "", ""},
    {Tabs, bTabs, true, "Tabs Not Allowed", "Your rights do not allow changing the tabs."},
    {Refresh, bRefresh, false, "", ""},
    {Options, bOptions, false, "", ""},
};

// The action a toolbar entry offers, or none.
const TActionRight* ButtonRight(int button) {
  for (const TActionRight& row : ActionRights)
    if (row.Button == button) return &row;
  return nullptr;
}

}   // namespace

const TActionRight& ActionRight(TPageAction action) {
  for (const TActionRight& row : ActionRights)
    if (row.Action == action) return row;
  throw std::logic_error("An action without a row in the rights table");
}

bool MayDo(const TWKIUserSettings& settings, TPageAction action) {
  return !ActionRight(action).NeedsEdit || settings.CanEdit;
}

void RefuseAction(TPageAction action, TWKIReturn& result) {
  const TActionRight& row = ActionRight(action);
  SetReturn(result, 1, 9, row.Caption, row.Text);
}

bool CheckRight(TWebUserContext& context, TPageAction action, TWKIReturn& result) {
  context.RefreshEditRight();
  if (MayDo(context.UserSettings, action)) return true;
  Trace("Refused, no right: " + std::string(ActionRight(action).Caption) + ": " + TraceUser(context.LoginID), 1);
  RefuseAction(action, result);
  return false;
}

TToolbarMask ToolbarButtons(const TWKIUserSettings& settings, int pageKind) {
  std::vector<int> entries;
  bool byRight = true;
  switch (pageKind) {
    case 0:
      entries = {bNew, bFind, bSort, bFilter, bColumns, bTabs, bRefresh, bLogout, bOptions, hKestroView};
      break;
    case 1:
      entries = {bNew, bEdit, bNote, bDiscuss, bFlag, bCloseWindow, bOptions, hWorkView};
      break;
    case 2:
      // View only for a user who opens requests in edit mode; the page is
      // never built without the right, so the set does not test it.
      entries =
          settings.DefaultToEdit
              ? std::vector<int>{bNew, bSave, bView, bCancel, bNote, bDiscuss, bFlag, bCloseAsk, bOptions, hWorkEdit}
              : std::vector<int>{bNew, bSave, bCancel, bNote, bDiscuss, bFlag, bCloseAsk, bOptions, hWorkEdit};
      byRight = false;
      break;
    case 4:
      entries = {bNew, bFind, bSort, bFilter, bColumns, bRefresh, bCloseWindow, bOptions, hFind};
      break;
    default:
      break;
  }
  TToolbarMask mask;
  for (int entry : entries) {
    const TActionRight* row = byRight ? ButtonRight(entry) : nullptr;
    if (!row || MayDo(settings, row->Action)) mask.set(size_t(entry));
  }
  return mask;
}
