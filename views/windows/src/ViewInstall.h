// The start-up hooks of the view windows: each unit puts its windows into
// the list windows' commands (TListWindowCommands) and the client's seams.
// InstallViewWindows calls them once, in this order.
#pragma once

void InstallMailComposer();     // SMTPForm.cpp: the mail composer and the name picker
void InstallFilterEditor();     // FilterDefForm.cpp: the filter dialog and the condition tree
void InstallDataProperties();   // DataPropForm.cpp: the Data Properties window
void InstallCellLists();        // CellList.cpp: crosstab cell lists and the detail commands
void InstallQuickSearch();      // QuickSearchForm.cpp: the Find dialog
void InstallChartWindows();     // ChartForm.cpp: chart windows and chart files
void InstallReportWindows();    // ReportForm.cpp: report windows and report files
