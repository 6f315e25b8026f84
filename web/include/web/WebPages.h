// The page handlers of the web module beyond its frame, and what the page
// families share: the summary of a list view, the toolbar and the script
// pieces every page includes. Each family lives in its own unit:
//   WebList   the list page, sort, columns and filter pages, the toolbar and
//             the status bar (the toolbar's button sets: WebRights)
//   WebEdit   the view and edit pages of a work request and applying an edit
//   WebNotes  notes, flags and attachment downloads
//   WebFind   the find page; WebOptions the tab, options, admin, calendar and
//             help pages and the script pieces
// The module's table (WebModule.cpp) maps each path to its handler here.
#pragma once

#include "web/WebRights.h"
#include "web/WebTypes.h"

#include <string>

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
