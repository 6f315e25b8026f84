// The menus every data window shares: Edit, Help, Tools, Admin and Window,
// the tool-bar and status-bar toggles and a few extra items. A window's
// design holds the skeleton (menus and items with fixed object names:
// "Edit1", "Help1", "Tools1", "Admin1", "Window", "ToolBar1", "StatusBar1",
// matched without regard to case); InstallStandardMenus fills and wires it.
// A name the window lacks skips its part.
//
// The Window menu lists every open data window. Its items hold a guarded
// pointer to their window, so an item whose window is gone is dropped the
// next time the menu opens or the active window changes (and at once when
// the window is destroyed).
//
// Settings: [Settings] HelpFile of the shared settings (SystemSettings)
// names the help file; while it is empty (or there are no shared settings)
// the help items are disabled. [Settings] WebPage holds the maker's web
// page (default DefaultWebPage); only http and https addresses are opened.
#pragma once

#include <QAction>
#include <QPointer>

#include <functional>
#include <string>
#include <vector>

class QMenu;
class QMenuBar;
class QWidget;
class TButtonPanel;
class TVeskForm;
class TVeskTableCache;
struct TTableCacheEntry;

// ---- help contexts of the items -------------------------------------------------
inline constexpr int WindowListHelpContext = 157;
inline constexpr int LookupTableHelpContext = 122;
inline constexpr int PeopleItemHelpContext = 282;

// The maker's web page when the setting is missing.
inline constexpr const char* DefaultWebPage = "https://www.pelmora.com/";

// An item of the Window menu: stands for one data window.
class TWindowListItem : public QAction {
  Q_OBJECT
 public:
  TWindowListItem(QWidget* window, QObject* parent);
  QWidget* Window() const { return FWindow; }
  // Brings the window to the front (restored first when minimised);
  // nothing when it is gone, hidden or disabled.
  void BringToFront();

 private:
  QPointer<QWidget> FWindow;
};

// An item of the Admin menu that opens the lookup window on a table.
class TLookupTableItem : public QAction {
  Q_OBJECT
 public:
  TLookupTableItem(const QString& caption, const std::string& tableName, TVeskTableCache* cache, QObject* parent);
  const std::string& TableName() const { return FTableName; }
  TVeskTableCache* Cache() const { return FCache; }

 private:
  std::string FTableName;
  TVeskTableCache* FCache;
};

// ---- installing --------------------------------------------------------------------

// Fills the window's Edit, Help, Tools, Admin and Window menus, and adds
// the window to every data window's Window menu (and them to its own). The
// first call also makes the Window menus follow the application's active
// window.
void InstallStandardMenus(TVeskForm& form);

// The window's menu of the name (a QMenu, or an action carrying a menu),
// compared without regard to case; nullptr when absent.
QMenu* FindNamedMenu(QWidget& form, const QString& name);
// The window's action of the name (menu actions included), compared
// without regard to case; nullptr when absent.
QAction* FindNamedAction(QWidget& form, const QString& name);

// Gives the named item the hint and makes it checkable; with a panel name,
// a click shows or hides the window's component of that name (TogglePanel).
// nullptr when the window has no such item.
QAction* SetupToggleItem(TVeskForm& form, const QString& itemName, const QString& panelName, const QString& hint);
// Inverts the item's check mark; the window's component of the name is
// then visible exactly when the item is checked; the window re-arranges and
// its user panel is refreshed. The window is the one the item belongs to.
void TogglePanel(QAction* item, const QString& panelName);

// The named component (menu item, menu or control, case aside) gets the
// hint ("short|long"): an item its tool tip and status tip, a control its
// hint (SetControlHint). Nothing when absent.
void SetMenuItemHint(QWidget& form, const QString& name, const QString& hint);

// A window's own menus, named so the shared menus find them. A menu of the
// menu bar: the menu and its action carry the name, the hint's long part is
// its status tip.
QMenu* AddNamedMenu(QMenuBar* bar, const char* name, const QString& title, const QString& hint);
// A named item of a menu; the hint's long part is its status tip, and its
// handler runs guarded (errors go to the application's error handler). Without
// a handler the caller connects one.
QAction* AddNamedItem(QMenu* menu, const char* name, const QString& text, const QString& hint,
                      std::function<void()> handler);

// The items of a window's Edit menu that the standard set-up wires to the
// focused control: "&Undo" (Ctrl+Z), "Cu&t", "&Copy", "&Paste" and "Select
// &All" with their usual keys, named as InstallStandardMenus finds them.
void AddEditItems(QMenu* edit);

// The bar items of a window's View menu: "&Toolbar" ("ToolBar1") and
// "&Status Bar" ("StatusBar1"), which the standard window set-up switches,
// and "&Large Buttons" ("LargeButtons1") of the tool panel.
void AddBarItems(QMenu* view, TButtonPanel& toolPanel);

// First name + " " + last name of the person with the login id (People
// cache), when either is set; else empty.
std::string PersonFullName(const std::string& loginId);
// The logged-in user's full name (first name, a blank, last name, from the
// People cache; else LoginInfo.FullName, else the login id).
std::string LoggedInUserName();
// With a status bar of the program's own kind, its user panel (the count
// part, the second panel) shows the logged-in user's full name; the text
// is set only when it differs.
void UpdateStatusUser(QWidget* form);

// ---- extra items ---------------------------------------------------------------------
// Each creates one item directly after the given item of the menu (at the
// end when after is null or not in the menu) and returns it.

// "&Table Properties..." (help 387); the caller binds its click.
QAction* AddTablePropertiesItem(QMenu& menu, QAction* after);
// "Change &Attachment Paths..." (ChangeAttachementPaths1, help 875): the
// attachment-path dialog.
QAction* AddAttachmentPathsItem(QMenu& menu, QAction* after);
// "&Customize Work Request..." (CustomizeWorkRequest1, help 849): the open
// work-request window saves first (host SaveWorkRequest), then the
// form-layout dialog.
QAction* AddCustomizeWorkRequestItem(QMenu& menu, QAction* after);

// Appends an item; a separator (a plain line without a text, visible,
// disabled).
void AddMenuItem(QMenu& menu, QAction* item);
QAction* AddSeparator(QMenu& menu);

// ---- the Window menu ---------------------------------------------------------------

// Brings the Window menu of the window (the active window when null) up to
// date: each window item takes its window's caption and visibility and is
// checked exactly when its window is that window; items whose window is
// gone are freed; other items stay.
void UpdateWindowMenu(QWidget* window = nullptr);
// The window items of a window's Window menu, top first.
std::vector<TWindowListItem*> WindowListItems(QWidget& form);

// ---- the Tools menu ----------------------------------------------------------------

// Enables "OptionsMenu1" for every group but Guest; in the lookup window
// it keeps its state. Runs each time the Tools menu opens.
void UpdateToolsMenu(QWidget& form);

// ---- lookup tables -------------------------------------------------------------------

// The lookup tables the work-request form uses (the LOG rules' lookup
// tables of the fields in LayoutFields), each existing table cache with
// its label, sorted by label without regard to case; the Priority cache is
// added when it exists. Empty without a session (database or lookup cache);
// rules that cannot be read give no tables.
std::vector<TTableCacheEntry> ListLookupTables();

// Fills the lookup-table items (help context 122) of an Admin menu or of a
// pop-up menu. Admin menu: earlier ones are freed and the tables but People
// are inserted after "&People..." and its separator. Pop-up: the menu is
// emptied; People on top with a separator, then the others. Each item
// opens the lookup window on its table (see OpenLookupTable).
void FillLookupTableItems(QMenu& menu, bool popup);

// Opens the lookup window on a table at the value to show: the text of the
// window's focused lookup combo when it is bound to the table's cache, else
// empty.
void OpenLookupTable(QWidget* window, const std::string& tableName, TVeskTableCache* cache);

// ---- help and the web page -------------------------------------------------------

// [Settings] HelpFile of the shared settings; empty when none.
std::string ConfiguredHelpFile();
// [Settings] WebPage of the shared settings, DefaultWebPage when missing.
std::string MakerWebPage();
// Opens the web page with the desktop's browser: "Cannot Access Internet"
// when no browser took it, or when the address is no http(s) address.
// True when it was opened.
bool OpenMakerWebPage();
