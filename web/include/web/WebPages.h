// The page handlers of the web module beyond its frame, and what the page
// families share: the summary of a list view, the toolbar and the script
// pieces every page includes. Each family lives in its own unit:
//   WebList   the list page, sort, columns and filter pages, the toolbar and
//             the status bar (the toolbar's button sets: WebRights)
//   WebEdit   the view and edit pages of a work request and applying an edit
//   WebNotes  notes, flags and attachment downloads
//   WebFind   the find page; WebOptions the tab, options, admin, calendar and
//             help pages and the script pieces
//   WebKeptForm  an open form's session kept alive, and a form posted to an
//             ended session kept and given back after the new login
// The module's table (WebModule.cpp) maps each path to its handler here.
#pragma once

#include "web/WebRights.h"
#include "web/WebTypes.h"

#include <string>
#include <utility>
#include <vector>

class TWebModule1;
class TWebUserContext;

// ---- WebList ----
void TaskListPage(TWebModule1& module);      // /tasklist
void SortPage(TWebModule1& module);          // /sort
void ColumnsPage(TWebModule1& module);       // /columns
void GroupChangePage(TWebModule1& module);   // /groupchange (POST)
void QuickSortPage(TWebModule1& module);     // /quicksort (POST)
void FilterPage(TWebModule1& module);        // /filter
void FilterApplyPage(TWebModule1& module);   // /filterapply (POST)
void ComboValuesPage(TWebModule1& module);   // /getcombovalues
// The summary of a tab's (or a find list's) view, made current in the
// context; with apply, its sorts and filters are applied first.
void TabItemsInfo(TWebUserContext& context, int tabNumber, TWKIReturn& result, bool apply);
// The toolbar of a page: the buttons of the mask, their links' tags filled
// from the module's request.
std::string ToolbarPage(TWebModule1& module, const TToolbarMask& mask);

// ---- WebEdit ----
void WorkBodyPage(TWebModule1& module);      // /workbody
void WorkHeaderPage(TWebModule1& module);    // /workheader
void EditRequestPage(TWebModule1& module);   // /editrequest
void ApplyEditPage(TWebModule1& module);     // /applyedit (POST)
void ClosePage(TWebModule1& module);         // /close

// ---- WebNotes ----
void FlagPage(TWebModule1& module);         // /flag
void FlagApplyPage(TWebModule1& module);    // /flagapply (POST)
void AttachmentPage(TWebModule1& module);   // /attachment, and every path no other handler takes

// ---- WebKeptForm ----
void KeepAlivePage(TWebModule1& module);   // /keepalive (POST): an open form's light call
void KeptLoginPage(TWebModule1& module);   // /keptlogin (POST): the login that gives a kept form back
// The answer to a form (kind "edit" or "flag") posted to a session that
// ended: the page that says so, keeping the form with a login.
void KeptFormAnswer(TWebModule1& module, const std::string& kind);
// The script of a form's page that keeps its session alive while the page
// is open (every quarter of the session's life, between 15 and 60 seconds;
// the call says whether the user typed since the last one).
std::string KeepAliveScript(const std::string& contextId);
// The hidden field of a form that names the user it was made for (checked
// before a kept form is given back).
std::string FormUserField(const std::string& contextId, const std::string& loginId);
// The form the login kept for the context's page of that kind and request
// (the posted fields, as posted), taken once; false when there is none.
bool TakeKeptForm(TWebUserContext& context, const std::string& kind, int number,
                  std::vector<std::pair<std::string, std::string>>& posted);

// ---- WebFind ----
void FindPage(TWebModule1& module);        // /find
void FindListPage(TWebModule1& module);    // /findlist
void ApplyFindPage(TWebModule1& module);   // /applyfind (POST)

// ---- WebOptions ----
void TabChangePage(TWebModule1& module);        // /tabchange
void TabChangeApplyPage(TWebModule1& module);   // /tabchangeapply (POST)
void OptionsPage(TWebModule1& module);          // /options
void OptionsApplyPage(TWebModule1& module);     // /optionsapply (POST)
void AdminPage(TWebModule1& module);            // /admin
void CalendarPage(TWebModule1& module);         // /calendar
void HelpPage(TWebModule1& module);             // /help
// The script pieces of the page templates (OPENFUNCS, NEWFUNC, STDFUNCS).
std::string OpenFuncsScript(TWebModule1& module);
std::string NewFuncScript(TWebModule1& module);
std::string StdFuncsScript(TWebModule1& module);
