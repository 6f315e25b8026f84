// The object names of the menu commands and tool buttons that the windows
// find again after building them (to enable, check or relabel them); tests
// and the saved tool-bar layouts know them by the same names. A command is
// named here once and both where it is made and where it is looked up.
#pragma once

// Menu commands (and the Edit menu).
inline constexpr char cmNew[] = "New1";
inline constexpr char mnEdit[] = "Edit1";
inline constexpr char cmEditRecord[] = "EditRecord1";
inline constexpr char cmSave[] = "Save1";
inline constexpr char cmCancel[] = "Cancel1";
inline constexpr char cmDelete[] = "Delete1";
inline constexpr char cmBoldFont[] = "BoldFont1";
inline constexpr char cmIndexBar[] = "IndexBar1";
inline constexpr char cmShowInactive[] = "ShowInactive1";
inline constexpr char cmTableProperties[] = "TableProperties1";
inline constexpr char cmTableProp[] = "TableProp1";
inline constexpr char cmMailRecipient[] = "MailRecipient1";
inline constexpr char cmRules[] = "Rules1";
inline constexpr char cmReport[] = "Report1";
inline constexpr char cmViewDetail[] = "ViewDetail1";
inline constexpr char cmViewAll[] = "ViewAll1";
inline constexpr char cmPrint[] = "Print1";
inline constexpr char cmSend[] = "Send1";
inline constexpr char cmNewPeer[] = "NewPeer1";
inline constexpr char cmNewChild[] = "NewChild1";
inline constexpr char cmNewParent[] = "NewParent1";
inline constexpr char cmToolBar[] = "ToolBar1";
inline constexpr char cmStatusBar[] = "StatusBar1";
inline constexpr char cmLargeButtons[] = "LargeButtons1";
inline constexpr char cmCustomizeWorkRequest[] = "CustomizeWorkRequest1";
inline constexpr char cmChangeAttachementPaths[] = "ChangeAttachementPaths1";
inline constexpr char cmUndo[] = "Undo1";
inline constexpr char cmCut[] = "Cut1";
inline constexpr char cmCopy[] = "Copy1";
inline constexpr char cmPaste[] = "Paste1";
// The main window's tab commands (Tabs menu).
inline constexpr char cmNewTab[] = "NewTab1";
inline constexpr char cmModifyTab[] = "ModifyTab1";
inline constexpr char cmDeleteTab[] = "DeleteTab1";
inline constexpr char cmSetTitle[] = "SetTitle1";
inline constexpr char cmTabDisplay[] = "TabDisplay1";
inline constexpr char cmReloadTabs[] = "ReloadTabs1";
inline constexpr char cmSaveTabs[] = "SaveTabs1";

// The same commands in the windows' pop-up menus.
inline constexpr char pmNew[] = "New2";
inline constexpr char pmEdit[] = "Edit2";
inline constexpr char pmSave[] = "Save2";
inline constexpr char pmCancel[] = "Cancel2";
inline constexpr char pmDelete[] = "Delete2";
inline constexpr char pmBoldFont[] = "BoldFont2";
inline constexpr char pmIndexBar[] = "IndexBar2";
inline constexpr char pmTableProperties[] = "TableProperties2";
inline constexpr char pmViewDetail[] = "ViewDetail2";
inline constexpr char pmViewAll[] = "ViewAll2";
inline constexpr char pmPrint[] = "Print2";
inline constexpr char pmNewTab[] = "pmNewTab";
inline constexpr char pmModifyTab[] = "pmModifyTab";
inline constexpr char pmDeleteTab[] = "pmDeleteTab";

// Tool buttons.
inline constexpr char btNew[] = "NewButton";
inline constexpr char btEdit[] = "EditButton";
inline constexpr char btSave[] = "SaveButton";
inline constexpr char btCancel[] = "CancelButton";
inline constexpr char btDelete[] = "DeleteButton";
inline constexpr char btRefresh[] = "RefreshButton";
inline constexpr char btView[] = "ViewButton";
inline constexpr char btRules[] = "RulesButton";
inline constexpr char btReport[] = "ReportButton";
inline constexpr char btPrint[] = "PrintButton";
inline constexpr char btMail[] = "MailButton";
inline constexpr char btDetail[] = "DetailButton";
inline constexpr char btProps[] = "PropsButton";
inline constexpr char btCut[] = "CutButton";
inline constexpr char btCopy[] = "CopyButton";
inline constexpr char btPaste[] = "PasteButton";
inline constexpr char btDateDetails[] = "DateDetailsButton";
