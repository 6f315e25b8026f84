/*
 * Builds and maintains the menus shared by the client's windows, working on menus that are found
 * by object name instead of held in members. InstallStandardMenus wires or fills the Edit, Help,
 * Tools, Admin and Window menus of one form, so a form's named menus must exist before that call,
 * and a menu that is absent is skipped. State that can change while a window is open is refreshed
 * later, from aboutToShow handlers and from an application-wide focus handler. Small dynamic
 * properties on the Qt objects carry the help context, the hint and the marks that stop a second
 * wiring. Lookup table items come from the client's lookup cache and the field rules.
 */
#include "client/StandardMenus.h"

#include "controls/ButtonPanels.h"

#include "client/AttachPaths.h"
#include "client/ClientHost.h"
#include "client/ClientServices.h"
#include "client/EditUtils.h"
#include "client/FormLayout.h"
#include "client/InfoWindows.h"
#include "client/UserOptions.h"
#include "controls/AppHandlers.h"
#include "controls/LookupCombo.h"
#include "controls/RuleControl.h"
#include "controls/StatusBars.h"
#include "controls/VeskForm.h"
#include "data/FilterTable.h"
#include "data/Globals.h"
#include "data/IniMemo.h"
#include "data/KestroDB.h"
#include "data/KestroDBNames.h"
#include "data/MsgBox.h"
#include "data/Rules.h"
#include "data/StringList.h"
#include "data/VeskLookupCache.h"
#include "data/VeskPerm.h"
#include "data/VeskTrace.h"
#include "engine/Table.h"
#include "platform/QtText.h"

#include <QApplication>
#include <QDesktopServices>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QUrl>
#include <QWindow>

#include <algorithm>

namespace {

constexpr const char* HelpProperty = "helpContext";
constexpr const char* HintProperty = "kestroHint";

bool SameName(const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

// True the first time an object is wired for a purpose (a window set up
// twice keeps one handler per signal).
bool FirstWiring(QObject* object, const char* purpose) {
  // The purpose is part of the property name, so one object can be wired once for "Edit" and once
  // for "Toggle". A property never set reads as an invalid QVariant, whose toBool is false. The
  // mark lives on the object and goes with it, so a recreated menu is wired afresh.
  const QByteArray key = QByteArray("kestroWired_") + purpose;
  if (object->property(key.constData()).toBool()) return false;
  object->setProperty(key.constData(), true);
  return true;
}

// Keeps the unsplit hint in a property as well, because the tool tip and the status tip each hold
// only what GetShortHint or GetLongHint returns.
void SetItemHint(QAction* item, const QString& hint) {
  item->setToolTip(GetShortHint(hint));
  item->setStatusTip(GetLongHint(hint));
  item->setProperty(HintProperty, hint);
}

// Creates the item without putting it in a menu; the caller must add or insert it. Passing the
// menu as parent makes the menu its owner, which is what ClearMenu tests before deleting. With a
// null name the item cannot be found by FindNamedAction.
QAction* NewItem(QObject* parent, const QString& caption, const char* name, const QString& hint, int helpContext) {
  auto* item = new QAction(caption, parent);
  if (name) item->setObjectName(QLatin1String(name));
  SetItemHint(item, hint);
  item->setProperty(HelpProperty, helpContext);
  return item;
}

// Items without the property give 0, so separators and foreign items match none of the contexts
// compared here.
int HelpContextOf(const QAction* item) { return item->property(HelpProperty).toInt(); }

// The window a menu or an item belongs to (menus are windows of their own).
QWidget* OwnerWindow(QObject* object) {
  // A popup menu counts as a window to Qt, so it is stepped over and the walk goes on to its
  // parent, up to the form behind it.
  for (QObject* o = object; o; o = o->parent()) {
    auto* widget = qobject_cast<QWidget*>(o);
    if (widget && widget->isWindow() && !qobject_cast<QMenu*>(widget)) return widget;
  }
  // An action whose parents lead to no window may still be shown in a menu or tool bar of one, so
  // the objects it has been added to are tried next.
  if (auto* item = qobject_cast<QAction*>(object))
    for (QObject* associated : item->associatedObjects())
      if (associated != object)
        if (QWidget* window = OwnerWindow(associated)) return window;
  return nullptr;
}

// Menus are skipped because a menu may carry the same name as the panel that is wanted. The first
// match in the child tree wins, compared without regard to case.
QWidget* FindNamedWidget(QWidget& form, const QString& name) {
  for (QWidget* widget : form.findChildren<QWidget*>())
    if (SameName(widget->objectName(), name) && !qobject_cast<QMenu*>(widget)) return widget;
  return nullptr;
}

// Removes every item of the menu; those the menu owns are freed.
void ClearMenu(QMenu& menu, bool (*which)(QAction*) = nullptr) {
  // actions() returns a copy of the list, so removing items does not disturb the loop. Items with
  // another parent are only taken out of the menu, since their owner still has to free them.
  for (QAction* item : menu.actions()) {
    if (which && !which(item)) continue;
    menu.removeAction(item);
    if (item->parent() == &menu) delete item;
  }
}

// A single & in a menu text marks the shortcut letter and is not drawn. A window titled "R&D"
// therefore becomes "R&&D" here and shows as R&D.
QString MenuCaption(const QString& title) {
  QString caption = title;
  return caption.replace(QLatin1Char('&'), QLatin1String("&&"));
}

void ShowUtilityFailure() {
  ShowMsgBox("Database Utility", "The Database Utility could not be started.\r\rProgram: " + DatabaseUtilityProgram,
             mtError, 0, mbOK);
}

// ---- Window menu ----

bool HasItemFor(QMenu& menu, QWidget* window) {
  for (QAction* item : menu.actions())
    if (auto* listed = qobject_cast<TWindowListItem*>(item); listed && listed->Window() == window) return true;
  return false;
}

void InsertWindowItem(QMenu& menu, QWidget* window) {
  // Keeps one item per window in a menu, so that repeated installs do not list a window twice.
  if (HasItemFor(menu, window)) return;
  auto* item = new TWindowListItem(window, &menu);
  const QList<QAction*> items = menu.actions();
  // New windows go to the top, which leaves the separator and Minimize All at the bottom. In an
  // empty menu the null position makes insertAction append.
  menu.insertAction(items.isEmpty() ? nullptr : items.first(), item);
}

void TrackActiveWindow() {
  // One handler serves the whole application, however many forms are installed. It is a child of
  // qApp, and the QPointer turns null with it, so a later application object would get a new
  // handler.
  static QPointer<QObject> handler;
  if (handler || !qApp) return;
  handler = new QObject(qApp);
  ConnectFocusWindowChanged(handler, [](QWindow* focused) {
    // Focus leaving the application arrives as null; the menus then stay as they were.
    if (!focused) return;
    for (QWidget* widget : QApplication::topLevelWidgets())
      if (widget->windowHandle() == focused && !qobject_cast<QMenu*>(widget)) {
        UpdateWindowMenu(widget);
        return;
      }
  });
}

// showMinimized also shows a hidden widget, so windows that are not visible must be left out or
// they would appear as minimized ones.
void MinimizeAll() {
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (qobject_cast<TVeskForm*>(widget) && widget->isVisible()) widget->showMinimized();
}

// ---- the parts of InstallStandardMenus ----

void InstallEditMenu(TVeskForm& form) {
  // Expects the edit items to be in the menu already, for instance from AddEditItems, which
  // creates them without a handler. The names are compared exactly here, unlike the lookups
  // through SameName.
  QMenu* edit = FindNamedMenu(form, QStringLiteral("Edit1"));
  if (!edit) return;
  struct TEditItem {
    const char* Name;
    QKeySequence::StandardKey Command;
  };
  static const TEditItem items[] = {{"Undo1", QKeySequence::Undo},
                                    {"Copy1", QKeySequence::Copy},
                                    {"Cut1", QKeySequence::Cut},
                                    {"Paste1", QKeySequence::Paste},
                                    {"SelectAll1", QKeySequence::SelectAll}};
  for (QAction* action : edit->actions())
    for (const TEditItem& item : items)
      if (action->objectName() == QLatin1String(item.Name)) {
        const auto command = item.Command;
        // The focus widget is read when the item is triggered, so the command goes to whatever
        // control has the focus then. The form is the connection's context object, which ends the
        // connection before the captured pointer could go stale.
        if (FirstWiring(action, "Edit"))
          QObject::connect(action, &QAction::triggered, &form,
                           [window = &form, command] { RunEditCommand(window->focusWidget(), command); });
      }
}

// 441 and 445 are the contexts InstallHelpMenu gives to the Contents and Search items. Both need a
// help file, so a new item that opens help must be added to this test too. The setting is read
// again each time the menu opens.
void UpdateHelpItems(QMenu& help) {
  const bool configured = !ConfiguredHelpFile().empty();
  for (QAction* item : help.actions()) {
    const int context = HelpContextOf(item);
    if (context == 441 || context == 445) item->setEnabled(configured);
  }
}

void InstallHelpMenu(TVeskForm& form) {
  QMenu* help = FindNamedMenu(form, QStringLiteral("Help1"));
  if (!help) return;
  // Every handler added through this helper runs inside RunGuarded, with the menu as context
  // object, so the connection ends when the menu is destroyed.
  auto add = [help](const QString& caption, const QString& hint, int context, auto handler) {
    QAction* item = NewItem(help, caption, nullptr, hint, context);
    help->addAction(item);
    QObject::connect(item, &QAction::triggered, help, [handler] { RunGuarded(handler); });
    return item;
  };
  add(QStringLiteral("Pelmora Kestro Help &Contents..."), QStringLiteral("Shows Help Contents"), 441,
      [] { ClientHost().ShowHelp(HelpContentsContext); });
  // The help file has no keyword index: the search opens the contents.
  add(QStringLiteral("&Search for Help on..."), QStringLiteral("Seaches help for a keyword"), 445,
      [] { ClientHost().ShowHelp(HelpContentsContext); });
  AddSeparator(*help);
  // The QPointer turns null if the form is destroyed, so ShowIntro would get null and not a
  // dangling address.
  QPointer<QWidget> window = &form;
  add(QStringLiteral("W&elcome Screen..."), QStringLiteral("Opens the Welcome Screen"), 810,
      [window] { ShowIntro(window); });
  add(QStringLiteral("Pelmora Kestro &ReadMe..."), QStringLiteral("Shows the ReadMe file"), 4,
      [] { ShowReadme(false); });
  AddSeparator(*help);
  add(QStringLiteral("System &Information..."), QStringLiteral("Displays program information"), 41,
      [] { ShowSystemInformation(); });
  AddSeparator(*help);
  add(QStringLiteral("Pelmora &Web Page..."), QStringLiteral("Opens the Pelmora web page with your browser"), 503,
      [] { OpenMakerWebPage(); });
  add(QStringLiteral("&About..."), QStringLiteral("Displays program information"), 506, [] { ShowAboutBox(); });
  UpdateHelpItems(*help);
  if (FirstWiring(help, "Help")) QObject::connect(help, &QMenu::aboutToShow, help, [help] { UpdateHelpItems(*help); });
}

void InstallToolsMenu(TVeskForm& form) {
  QMenu* tools = FindNamedMenu(form, QStringLiteral("Tools1"));
  if (!tools) return;
  // The line is only wanted when the form has put items of its own above Options.
  if (!tools->actions().isEmpty()) AddSeparator(*tools);
  // The object name is the link to UpdateToolsMenu, which looks the item up by it to enable or
  // disable it.
  QAction* options = NewItem(tools, QStringLiteral("&Options..."), "OptionsMenu1",
                             QStringLiteral("Change user options settings"), 779);
  tools->addAction(options);
  QObject::connect(options, &QAction::triggered, tools, [] {
    RunGuarded([] {
      TTable* people = ClientHost().People();
      if (!people) return;
      // Tabs are reloaded only if the dialog reports a changed tab source; other option changes
      // leave them alone.
      if (ShowOptionsDialog(*people).TabSourceChanged) ClientHost().ReloadTabs();
    });
  });
  QPointer<QWidget> window = &form;
  if (FirstWiring(tools, "Tools"))
    QObject::connect(tools, &QMenu::aboutToShow, tools, [window] {
      if (window) UpdateToolsMenu(*window);
    });
  UpdateToolsMenu(form);
}

void InstallAdminMenu(TVeskForm& form) {
  QMenu* admin = FindNamedMenu(form, QStringLiteral("Admin1"));
  if (!admin) return;
  // Starts from an empty menu, so a second install rebuilds the items instead of appending them
  // again.
  ClearMenu(*admin);
  TVeskLookupCache* cache = ClientHost().LookupCache();
  auto* people = new TLookupTableItem(QStringLiteral("&People..."), tblPeople,
                                      cache ? &cache->GetCache(tblPeople) : nullptr, admin);
  SetItemHint(people, QStringLiteral("Set Up People|Set up user registrations"));
  // Replaces the LookupTableHelpContext set by the constructor. FillLookupTableItems removes items
  // by that context, and this fixed entry is not meant to be among them.
  people->setProperty(HelpProperty, PeopleItemHelpContext);
  admin->addAction(people);
  // The two separators in a row are deliberate places: People is item 0, the first line item 1,
  // the second line item 2. FillLookupTableItems inserts the tables before item 2, so they end up
  // between the lines. Adding or removing an item ahead of the second line moves that point.
  AddSeparator(*admin);
  AddSeparator(*admin);
  admin->addAction(NewItem(admin, QStringLiteral("R&ules..."), "Rules1",
                           QStringLiteral("Set Up Field Rules|Modifies the database field attributes and permissions"),
                           131));
  AddSeparator(*admin);
  // Offered only when no SQL database is in use, so the items after this point have no fixed
  // index.
  if (!UsingSQLDatabase()) {
    QAction* reminder = NewItem(admin, QStringLiteral("&Backup Reminder..."), "BackupRem1",
                                QStringLiteral("Sets the database backup reminder interval"), 667);
    admin->addAction(reminder);
    QObject::connect(reminder, &QAction::triggered, admin, [] { RunGuarded([] { ShowBackupReminder(); }); });
  }
  QAction* utility = NewItem(admin, QStringLiteral("&Database Utility..."), "DBUtility1",
                             QStringLiteral("Opens the Database Utility for database maintenance and shutdown"), 295);
  admin->addAction(utility);
  QObject::connect(utility, &QAction::triggered, admin, [] {
    if (!StartDatabaseUtility(1)) ShowUtilityFailure();
  });
  QPointer<TVeskForm> window = &form;
  if (FirstWiring(admin, "Admin"))
    QObject::connect(admin, &QMenu::aboutToShow, admin, [window, admin] {
      RunGuarded([&] {
        // The form's own hook runs first and the table items are rebuilt afterwards, on the menu
        // as the hook left it. A hook that changes the first two items therefore shifts where the
        // tables go.
        if (window && window->OnSetupMenu) window->OnSetupMenu(admin, admin);
        FillLookupTableItems(*admin, false);
      });
    });
}

void InstallWindowMenu(TVeskForm& form) {
  QMenu* own = FindNamedMenu(form, QStringLiteral("Window"));
  if (own) {
    // Must come before the window items are inserted below: they go to the top, which puts them
    // above this separator and Minimize All.
    if (own->actions().isEmpty()) {
      AddSeparator(*own);
      QAction* minimize =
          NewItem(own, QStringLiteral("&Minimize All"), nullptr, QStringLiteral("Minimizes all windows"), 160);
      own->addAction(minimize);
      QObject::connect(minimize, &QAction::triggered, own, [] { MinimizeAll(); });
    }
    QPointer<QWidget> window = &form;
    if (FirstWiring(own, "Window"))
      QObject::connect(own, &QMenu::aboutToShow, own, [window] {
        if (window) UpdateWindowMenu(window);
      });
  }
  // Registration goes both ways: the open forms are listed in this form's menu, this form
  // included, and this form is added to the Window menus of the others. That second half runs even
  // if the form has no Window menu itself.
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    auto* other = qobject_cast<TVeskForm*>(widget);
    if (!other) continue;
    if (own) InsertWindowItem(*own, other);
    if (other != &form)
      if (QMenu* theirs = FindNamedMenu(*other, QStringLiteral("Window"))) InsertWindowItem(*theirs, &form);
  }
}

}   // namespace

// ---------------------------------------------------------------- the items

TWindowListItem::TWindowListItem(QWidget* window, QObject* parent) : QAction(parent), FWindow(window) {
  // The caption is a snapshot; UpdateWindowMenu renews it when the title has changed. A null
  // window gives an empty caption.
  setText(MenuCaption(window ? window->windowTitle() : QString()));
  setProperty(HelpProperty, WindowListHelpContext);
  // The check mark shows which window is the current one and is set by UpdateWindowMenu. A click
  // inverts it as well, until the next update puts it right.
  setCheckable(true);
  setVisible(true);
  connect(this, &QAction::triggered, this, &TWindowListItem::BringToFront);
  // A window that goes takes its item along.
  if (window) connect(window, &QObject::destroyed, this, &QObject::deleteLater);
}

void TWindowListItem::BringToFront() {
  QWidget* window = FWindow;
  // A hidden or disabled window is left as it is; choosing its item then does nothing.
  if (!window || !window->isVisible() || !window->isEnabled()) return;
  // Raising does not restore a minimized window, so it is brought back to normal size first.
  if (window->isMinimized()) window->showNormal();
  window->raise();
  window->activateWindow();
}

// The owner window is looked up at the click and not stored, so the item works from whichever menu
// it has been put in. The cache may be null; OpenLookupTable then starts without a preset value.
TLookupTableItem::TLookupTableItem(const QString& caption, const std::string& tableName, TVeskTableCache* cache,
                                   QObject* parent)
    : QAction(caption, parent), FTableName(tableName), FCache(cache) {
  setProperty(HelpProperty, LookupTableHelpContext);
  connect(this, &QAction::triggered, this,
          [this] { RunGuarded([this] { OpenLookupTable(OwnerWindow(this), FTableName, FCache); }); });
}

// ---------------------------------------------------------------- installing

void InstallStandardMenus(TVeskForm& form) {
  // Each step below returns quietly or does less when the form lacks its menu, so forms with only
  // some of the standard menus can be passed as well.
  TrackActiveWindow();
  InstallEditMenu(form);
  InstallHelpMenu(form);
  InstallToolsMenu(form);
  InstallAdminMenu(form);
  InstallWindowMenu(form);
}

// Tries the names of the menus first and then those of actions that open a submenu, because a form
// may have named only the action. Returns null if neither matches.
QMenu* FindNamedMenu(QWidget& form, const QString& name) {
  for (QMenu* menu : form.findChildren<QMenu*>())
    if (SameName(menu->objectName(), name)) return menu;
  for (QAction* item : form.findChildren<QAction*>())
    if (item->menu() && SameName(item->objectName(), name)) return item->menu();
  return nullptr;
}

// Plain actions are preferred; a menu of that name gives its menuAction, so that hints and
// enabling work on a whole submenu too.
QAction* FindNamedAction(QWidget& form, const QString& name) {
  for (QAction* item : form.findChildren<QAction*>())
    if (SameName(item->objectName(), name)) return item;
  if (QMenu* menu = FindNamedMenu(form, name)) return menu->menuAction();
  return nullptr;
}

QAction* SetupToggleItem(TVeskForm& form, const QString& itemName, const QString& panelName, const QString& hint) {
  QAction* item = FindNamedAction(form, itemName);
  if (!item) return nullptr;
  SetItemHint(item, hint);
  // Without a panel name the item only receives its hint and does not become checkable.
  if (panelName.isEmpty()) return item;
  item->setCheckable(true);
  // Shown unless hidden on purpose (children count as hidden until the window shows).
  if (QWidget* panel = FindNamedWidget(form, panelName))
    item->setChecked(!(panel->isHidden() && panel->testAttribute(Qt::WA_WState_ExplicitShowHide)));
  // Qt has inverted the check mark already when triggered arrives.
  if (FirstWiring(item, "Toggle"))
    QObject::connect(item, &QAction::triggered, &form, [item, panelName] {
      // Undoes Qt's change, since TogglePanel inverts the mark itself. For a visible panel:
      // checked, a click makes it unchecked, this line checks it again, TogglePanel unchecks it
      // and hides the panel. Without this line the mark and the panel would end as they began.
      item->setChecked(!item->isChecked());
      TogglePanel(item, panelName);
    });
  return item;
}

// Inverts the mark and makes the panel follow it, so it can also be called from code without a
// click. Callers must not change the mark beforehand. The mark still changes if no window or panel
// is found.
void TogglePanel(QAction* item, const QString& panelName) {
  if (!item) return;
  item->setCheckable(true);
  item->setChecked(!item->isChecked());
  QWidget* window = OwnerWindow(item);
  if (!window) return;
  if (QWidget* panel = FindNamedWidget(*window, panelName)) panel->setVisible(item->isChecked());
  // Applies the new layout at once, so the space of a hidden panel is given out without waiting
  // for the next layout event.
  if (QLayout* layout = window->layout()) layout->activate();
  UpdateStatusUser(window);
}

QMenu* AddNamedMenu(QMenuBar* bar, const char* name, const QString& title, const QString& hint) {
  QMenu* menu = bar->addMenu(title);
  menu->setObjectName(QLatin1String(name));
  // Menu and menu action get the same name, so FindNamedMenu and FindNamedAction both find the
  // entry directly.
  menu->menuAction()->setObjectName(QLatin1String(name));
  menu->menuAction()->setStatusTip(GetLongHint(hint));
  return menu;
}

QAction* AddNamedItem(QMenu* menu, const char* name, const QString& text, const QString& hint,
                      std::function<void()> handler) {
  QAction* action = menu->addAction(text);
  action->setObjectName(QLatin1String(name));
  action->setStatusTip(GetLongHint(hint));
  // An empty handler leaves the item unconnected for someone else to wire, as AddEditItems does
  // for InstallEditMenu.
  if (handler)
    QObject::connect(action, &QAction::triggered, menu, [handler = std::move(handler)] { RunGuarded(handler); });
  return action;
}

void AddEditItems(QMenu* edit) {
  // The names must match the table in InstallEditMenu letter for letter, or the item appears but
  // stays without a command.
  const struct {
    const char* Name;
    const char* Text;
    const char* Hint;
    QKeySequence::StandardKey Key;
  } items[] = {
      {"Undo1", "&Undo", "Undo|Undo last edit", QKeySequence::Undo},
      {"Cut1", "Cu&t", "Cut|Cuts the selection and puts it on the Clipboard", QKeySequence::Cut},
      {"Copy1", "&Copy", "Copy|Copies the selection and puts it on the Clipboard", QKeySequence::Copy},
      {"Paste1", "&Paste", "Paste|Inserts the contents of the Clipboard", QKeySequence::Paste},
      {"SelectAll1", "Select &All", "Selects all text", QKeySequence::SelectAll},
  };
  for (const auto& item : items) {
    QAction* action = AddNamedItem(edit, item.Name, QString::fromLatin1(item.Text), QString::fromLatin1(item.Hint), {});
    action->setShortcuts(item.Key);
    // Gives three groups: Undo, then Cut, Copy and Paste, then Select All.
    if (item.Key == QKeySequence::Undo || item.Key == QKeySequence::Paste) edit->addSeparator();
  }
}

// The first two items are only named here. SetupToggleItem can later find them by these names,
// make them checkable and tie them to a panel. The large buttons item is handed to the tool panel
// instead.
void AddBarItems(QMenu* view, TButtonPanel& toolPanel) {
  view->addAction("&Toolbar")->setObjectName("ToolBar1");
  view->addAction("&Status Bar")->setObjectName("StatusBar1");
  QAction* large = view->addAction("&Large Buttons");
  large->setObjectName("LargeButtons1");
  large->setCheckable(true);
  toolPanel.SetBigButtonMenuItem(large);
}

// A menu item takes precedence over a control of the same name, and an unknown name is ignored.
void SetMenuItemHint(QWidget& form, const QString& name, const QString& hint) {
  if (QAction* item = FindNamedAction(form, name)) {
    SetItemHint(item, hint);
    return;
  }
  if (QWidget* control = FindNamedWidget(form, name)) SetControlHint(control, hint);
}

// An empty result means that no name is known: no login, no lookup cache, or both name fields
// empty. LoggedInUserName relies on this to go on to its next source.
std::string PersonFullName(const std::string& loginId) {
  if (loginId.empty()) return {};
  TVeskLookupCache* cache = ClientHost().LookupCache();
  if (!cache) return {};
  TVeskTableCache& people = cache->GetCache(tblPeople);
  const std::string first = people.GetFieldValue(loginId, fldFirstName).AsString();
  const std::string last = people.GetFieldValue(loginId, fldLastName).AsString();
  if (first.empty() && last.empty()) return {};
  return first + " " + last;
}

std::string LoggedInUserName() {
  // The People table comes first, then the full name from the login, then the bare login name, so
  // the result is empty only if all three are.
  std::string name = PersonFullName(LoginInfo.UserName);
  if (name.empty()) name = LoginInfo.FullName;
  if (name.empty()) name = LoginInfo.UserName;
  return name;
}

void UpdateStatusUser(QWidget* form) {
  auto* window = qobject_cast<TVeskForm*>(form);
  // Accepts any widget, so callers such as TogglePanel need not know whether the window is a form
  // with a status bar.
  if (!window || !window->StatusBar()) return;
  TVeskStatus* bar = window->StatusBar();
  TSmartStatusPanel* panel = bar->GetCountPanel();
  const QString name = Q(LoggedInUserName());
  // The text is set only if it differs, which spares the status bar needless updates.
  if (panel && panel->Text != name) bar->SetPanelText(panel, name);
}

// ---------------------------------------------------------------- extra items

namespace {

// insertAction wants the item that follows, so the position is one further on. In a menu A, B, C,
// inserting after A finds index 0 and inserts before B. After C there is no index 3, so the item
// is appended, as it is when "after" is null or not in this menu.
QAction* InsertAfter(QMenu& menu, QAction* after, QAction* item) {
  const QList<QAction*> items = menu.actions();
  const qsizetype at = after ? items.indexOf(after) : -1;
  menu.insertAction(at >= 0 && at + 1 < items.size() ? items[at + 1] : nullptr, item);
  return item;
}

}   // namespace

// Only creates and places the item. No handler is connected, so a caller that wants a click to act
// must connect the returned action.
QAction* AddTablePropertiesItem(QMenu& menu, QAction* after) {
  return InsertAfter(menu, after,
                     NewItem(&menu, QStringLiteral("&Table Properties..."), nullptr,
                             QStringLiteral("Changes the Lookup Table access permission"), 387));
}

QAction* AddAttachmentPathsItem(QMenu& menu, QAction* after) {
  // Lookups by name have to use the object name exactly as it is spelled here.
  QAction* item = NewItem(&menu, QStringLiteral("Change &Attachment Paths..."), "ChangeAttachementPaths1",
                          QStringLiteral("Changes the paths used for attachments linked to work requests"), 875);
  QObject::connect(item, &QAction::triggered, item, [] { RunGuarded([] { ShowChangeAttachPaths(); }); });
  return InsertAfter(menu, after, item);
}

QAction* AddCustomizeWorkRequestItem(QMenu& menu, QAction* after) {
  QAction* item =
      NewItem(&menu, QStringLiteral("&Customize Work Request..."), "CustomizeWorkRequest1",
              QStringLiteral("Adds, removes, or changes the position of fields on the work request form"), 849);
  QObject::connect(item, &QAction::triggered, item, [] {
    RunGuarded([] {
      // The open request is saved before the dialog appears. Both calls share one guarded block,
      // so an exception from saving also keeps the dialog from opening.
      ClientHost().SaveWorkRequest();
      ShowCustomizeWorkRequest();
    });
  });
  return InsertAfter(menu, after, item);
}

void AddMenuItem(QMenu& menu, QAction* item) {
  if (item) menu.addAction(item);
}

QAction* AddSeparator(QMenu& menu) {
  // A plain line: a separator with a text draws that text before its line
  // in some styles.
  QAction* separator = menu.addSeparator();
  separator->setVisible(true);
  separator->setEnabled(false);
  return separator;
}

// ---------------------------------------------------------------- Window menu

void UpdateWindowMenu(QWidget* window) {
  // Null stands for the active window. A popup menu is not accepted, as it has no Window menu to
  // bring up to date.
  if (!window) window = QApplication::activeWindow();
  if (!window || qobject_cast<QMenu*>(window)) return;
  QMenu* menu = FindNamedMenu(*window, QStringLiteral("Window"));
  if (!menu) return;
  for (QAction* action : menu->actions()) {
    auto* item = qobject_cast<TWindowListItem*>(action);
    if (!item) continue;
    QWidget* listed = item->Window();
    // The window is gone but its item has not been deleted yet. It leaves the menu now and is
    // freed later by the event loop, which may already have a deletion queued for it.
    if (!listed) {
      menu->removeAction(item);
      item->deleteLater();
      continue;
    }
    item->setText(MenuCaption(listed->windowTitle()));
    // Items of hidden windows stay in the menu unseen, so they come back with the next update
    // after the window is shown.
    item->setVisible(listed->isVisible());
    item->setChecked(listed == window);
  }
}

// Lists the items in menu order. Those whose window no longer exists are left out, while those of
// hidden windows are included.
std::vector<TWindowListItem*> WindowListItems(QWidget& form) {
  std::vector<TWindowListItem*> items;
  if (QMenu* menu = FindNamedMenu(form, QStringLiteral("Window")))
    for (QAction* action : menu->actions())
      if (auto* item = qobject_cast<TWindowListItem*>(action); item && item->Window()) items.push_back(item);
  return items;
}

// ---------------------------------------------------------------- Tools menu

void UpdateToolsMenu(QWidget& form) {
  // Windows of the lookup kind are exempt, so their Options item keeps the state it has.
  if (ClientWindowKind(&form) == TWindowKind::Lookup) return;
  QAction* options = FindNamedAction(form, QStringLiteral("OptionsMenu1"));
  if (!options) return;
  TVeskPermission* permission = ClientHost().Permission();
  // No permission object counts as no access, and so does a negative level; level 0 is enough to
  // enable the item.
  options->setEnabled(permission && permission->Level() >= 0);
}

// ---------------------------------------------------------------- lookup tables

std::vector<TTableCacheEntry> ListLookupTables() {
  std::vector<TTableCacheEntry> entries;
  TVeskLookupCache* cache = ClientHost().LookupCache();
  if (!cache) return entries;
  TStringList tables;
  bool listed = false;
  TRuleControl* control = ClientHost().RuleControl();
  // Rules already loaded by the rule control are preferred, which saves reading them from the
  // database.
  if (TFilterTable* log = ClientHost().TabLog(); control && log) {
    TRules& rules = control->GetRules(*log);
    if (rules.Loaded()) {
      rules.ListLookupTabs(tables, &LayoutFields);
      listed = true;
    }
  }
  // Reached when there is no rule control or log table, or when its rules are not loaded. A
  // failure to read them is only traced, and the list is then built from the tables gathered so
  // far.
  if (!listed) {
    if (TDatabase* database = ClientHost().MainDatabase()) {
      try {
        TTableRules rules;
        rules.SetTableName(tblLog);
        TRuleTables ruleTables(*database);
        ruleTables.LoadTable(rules, nullptr);
        rules.ListLookupTabs(tables, &LayoutFields);
      } catch (const std::exception& error) {
        WriteTrace("Lookup Tables", std::string("Cannot read the field rules: ") + error.what());
      }
    }
  }
  cache->ListCaches(entries, tables);
  // The priority table is added if it has a cache but ListCaches did not return it; the test on
  // the cache pointer prevents a double entry.
  if (TVeskTableCache* priority = cache->FindCache(tblPriority)) {
    const bool present = std::any_of(entries.begin(), entries.end(),
                                     [priority](const TTableCacheEntry& entry) { return entry.Cache == priority; });
    if (!present) entries.push_back({priority->GetLabel(), priority});
  }
  // Sorted by label for the menus. The stable sort keeps entries with equal labels in the order
  // they were gathered.
  std::stable_sort(entries.begin(), entries.end(), [](const TTableCacheEntry& a, const TTableCacheEntry& b) {
    return CompareText(a.Label, b.Label) < 0;
  });
  return entries;
}

void FillLookupTableItems(QMenu& menu, bool popup) {
  // A popup menu is wholly owned by this function and emptied. In the Admin menu only the table
  // items go, recognized by their help context, so the fixed items survive each refresh.
  if (popup)
    ClearMenu(menu);
  else
    ClearMenu(menu, [](QAction* item) { return HelpContextOf(item) == LookupTableHelpContext; });
  const std::vector<TTableCacheEntry> entries = ListLookupTables();
  auto makeItem = [&menu](const TTableCacheEntry& entry) {
    const QString label = Q(entry.Label);
    // The label is only for display; the table's own name is what opens it.
    auto* item = new TLookupTableItem(label + QStringLiteral("..."), entry.Cache->Name(), entry.Cache, &menu);
    SetItemHint(item, QStringLiteral("Set up the ") + label + QStringLiteral(" Table"));
    return item;
  };
  if (popup) {
    // Entries labelled Category, People and Priority would give People, a line, Category,
    // Priority. Without a People entry there is no line either.
    bool peopleFirst = false;
    for (const TTableCacheEntry& entry : entries)
      if (SameText(entry.Cache->Name(), tblPeople)) {
        menu.addAction(makeItem(entry));
        AddSeparator(menu);
        peopleFirst = true;
      }
    for (const TTableCacheEntry& entry : entries)
      if (!(peopleFirst && SameText(entry.Cache->Name(), tblPeople))) menu.addAction(makeItem(entry));
    return;
  }
  const QList<QAction*> items = menu.actions();
  // After the clearing, item 2 is again the second separator made by InstallAdminMenu. Inserting
  // each table before this same item keeps the sorted order. A menu with fewer than three items
  // gets them at its end. People is left out because it has its fixed item.
  QAction* before = items.size() > 2 ? items[2] : nullptr;
  for (const TTableCacheEntry& entry : entries)
    if (!SameText(entry.Cache->Name(), tblPeople)) menu.insertAction(before, makeItem(entry));
}

void OpenLookupTable(QWidget* window, const std::string& tableName, TVeskTableCache* cache) {
  std::string value;
  // If the focus is in a combo box fed by this same cache, its text is passed along as the value
  // for the lookup window. In other cases, including a null window or cache, the value stays
  // empty.
  if (window && cache)
    if (auto* combo = qobject_cast<TKestroDBComboEdit*>(window->focusWidget()); combo && combo->TableCache() == cache)
      value = combo->text().toStdString();
  ClientHost().OpenLookupWindow(tableName, nullptr, value);
}

// ---------------------------------------------------------------- help and web page

std::string ConfiguredHelpFile() {
  // The settings object is fetched on each call and not kept, because LoadConfiguration deletes
  // and replaces it. Without one the result is empty, which disables the help items.
  if (!SystemSettings) return {};
  return TrimBlanks(SystemSettings->ReadString("Settings", "HelpFile", ""));
}

std::string MakerWebPage() {
  // A missing or blank entry falls back to DefaultWebPage, so the result is blank only if that
  // constant is.
  std::string address = SystemSettings ? TrimBlanks(SystemSettings->ReadString("Settings", "WebPage", "")) : "";
  return address.empty() ? std::string(DefaultWebPage) : address;
}

bool OpenMakerWebPage() {
  const std::string address = MakerWebPage();
  const QUrl url(Q(address), QUrl::StrictMode);
  const QString scheme = url.scheme().toLower();
  // openUrl passes other schemes to the desktop too, so a setting that names a local file, for
  // example, must be refused here. An address without a scheme, such as a bare host name, also
  // fails this test.
  const bool web = url.isValid() && (scheme == "http" || scheme == "https") && !url.host().isEmpty();
  if (web && QDesktopServices::openUrl(url)) return true;
  // Tells the two failures apart: a valid web address that the desktop could not open, or a
  // setting that is no web address. Either way the user sees the address and the caller gets
  // false.
  if (web)
    ShowMsgBox("Cannot Access Internet", "There is no associated web browser for the web site:\r\rAddress: " + address,
               mtError, 0, mbOK);
  else
    ShowMsgBox("Cannot Access Internet", "Cannot open browser for web site:\r\rAddress: " + address, mtError, 0, mbOK);
  return false;
}
