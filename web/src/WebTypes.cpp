/*
 * Provides two helpers that fill or reset an action's result, and the constant table the toolbar
 * entries come from. ClearReturn puts every field back to its default, while SetReturn overwrites
 * the two codes and the two texts, as RefuseAction does with 1 and 9. The table holds no rights:
 * ToolbarButtons decides which entries a page shows.
 */
#include "web/WebTypes.h"

void ClearReturn(TWKIReturn& result) { result = TWKIReturn{}; }

void SetReturn(TWKIReturn& result, int major, int minor, const std::string& shortText, const std::string& longText) {
  result.rcMajor = major;
  result.rcMinor = minor;
  result.rcShortText = shortText;
  result.rcLongText = longText;
}

// The position of a row is its identity: the entry numbers in WebRights.cpp index this table, so
// bSave = 4 is the fifth row and hWorkView = 26 the last. Inserting, removing or reordering a row
// shifts every later one to another button unless those numbers change too. Rows such as "Edit ME"
// and "Admin" have no number there but still hold their places. Marks like <#CONTEXT> are plain
// text here and must be replaced before a link can work.
const std::array<TToolbarButton, ToolbarButtonCount> ToolbarButtonTable = {{
    {"New", "javascript:newwork(\"<#CONTEXT>\",\"-1\",\"\");", "", "Create a New Work Request"},
    {"Find", "javascript:newfind(\"<#CONTEXT>\");", "", "Search for matching Work Requests"},
    {"Edit", "editrequest?CTX=<#CONTEXT>&WRQ=<#REQUEST>", "", "Edit the Work Request"},
    {"Edit ME", "tasklist?CTX=<#CONTEXT>&TABNO=<#TABNO>&VLD=-1", "", "Edit a table"},
    {"Save", "javascript:setmakechange(\"SAVE\")", "", "Save changes"},
    {"View", "javascript:setmakechange(\"VIEW\")", "", "Save and view request"},
    {"Cancel", "#", "onclick=askifundo()", "Undo changes to the Work Request"},
    {"Note", "javascript:newwork(\"<#CONTEXT>\",\"<#REQUEST>\",\"N\");", "", "Add a new note to the Work Request"},
    {"Discuss", "javascript:newwork(\"<#CONTEXT>\",\"<#REQUEST>\",\"D\");", "", "Discuss the Work Request"},
    {"Flag", "javascript:newwork(\"<#CONTEXT>\",\"<#REQUEST>\",\"F\");", "", "Flag the Work Request"},
    {"Close", "#", "onclick=askifview()", "Cancel changes and close the window"},
    {"Sort", "sort?CTX=<#CONTEXT>&TABNO=<#TABNO>", "", "Changes the sort order of the display"},
    {"Filter", "filter?CTX=<#CONTEXT>&TABNO=<#TABNO>", "", "Changes the filter used for the display"},
    {"Columns", "columns?CTX=<#CONTEXT>&TABNO=<#TABNO>", "", "Changes the columns being displayed"},
    {"Tabs", "tabchange?CTX=<#CONTEXT>&TABNO=<#TABNO>", "", "Add, modify, or delete tabs"},
    {"Refresh", "tasklist?CTX=<#CONTEXT>&TABNO=<#TABNO>&VLD=-1", "TARGET='_self'",
     "Refresh the list displayed with current information"},
    {"Close", "close?CTX=<#CONTEXT>", "", "Close the window"},
    {"Logout", "logout?CTX=<#CONTEXT>", "TARGET='_top'", "Logout from Kestro"},
    {"Options", "javascript:newadmin(\"OPTIONS\")", "", "Changes the user options"},
    {"Admin", "javascript:newadmin(\"ADMIN\")", "", "Administer the Kestro System"},
    {"?", "javascript:openhelp(\"kestroview\")", "", "Show KestroView Help"},
    {"?", "javascript:openhelp(\"filter\")", "", "Show Help"},
    {"?", "javascript:openhelp(\"sort\")", "", "Show Help"},
    {"?", "javascript:openhelp(\"finddlg\")", "", "Show Help"},
    {"?", "javascript:openhelp(\"find\")", "", "Show Help"},
    {"?", "javascript:openhelp(\"workedit\")", "", "Show Help"},
    {"?", "javascript:openhelp(\"workview\")", "", "Show Help"},
}};
