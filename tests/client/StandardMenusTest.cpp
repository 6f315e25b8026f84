// The shared menus of the data windows: the Window list across windows, the
// Admin menu's lookup tables, the Tools menu by group, the Help items and
// the web page, the bar toggles and the extra items.
#include "ClientFixture.h"
#include "../data/DataTestFolder.h"

#include "client/FormSetup.h"
#include "client/StandardMenus.h"
#include "controls/LookupCombo.h"
#include "controls/StatusBars.h"
#include "controls/VeskForm.h"
#include "data/IniMemo.h"
#include "data/KestroDB.h"
#include "data/KestroDBNames.h"
#include "data/KestroSchema.h"

#include <QDesktopServices>
#include <QMenuBar>
#include <QUrl>
#include <QVBoxLayout>

#include <memory>

namespace {

// A data window with the menu skeleton of the design: names in mixed case.
class TMenuForm : public TVeskForm {
 public:
  QMenu* Edit = nullptr;
  QMenu* View = nullptr;
  QMenu* Tools = nullptr;
  QMenu* Admin = nullptr;
  QMenu* WindowMenu = nullptr;
  QMenu* Help = nullptr;
  QAction* ToolBarItem = nullptr;
  QAction* StatusBarItem = nullptr;
  TVeskStatus* Status = nullptr;
  QWidget* Tool = nullptr;
  TKestroDBComboEdit* Combo = nullptr;

  explicit TMenuForm(const QString& title, bool full = true) {
    setWindowTitle(title);
    Edit = menuBar()->addMenu("&Edit");
    Edit->setObjectName("Edit1");
    for (const char* name : {"Undo1", "Cut1", "Copy1", "Paste1", "SelectAll1"})
      Edit->addAction(name)->setObjectName(name);
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    Tool = new QWidget(central);
    Tool->setObjectName("ToolPanel");
    Tool->setMinimumHeight(20);
    layout->addWidget(Tool);
    Combo = new TKestroDBComboEdit(central);
    layout->addWidget(Combo);
    setCentralWidget(central);
    if (!full) return;
    View = menuBar()->addMenu("&View");
    ToolBarItem = View->addAction("&Toolbar");
    ToolBarItem->setObjectName("toolbar1");
    StatusBarItem = View->addAction("&Status Bar");
    StatusBarItem->setObjectName("STATUSBAR1");
    Tools = menuBar()->addMenu("&Tools");
    Tools->setObjectName("TOOLS1");
    Tools->addAction("&Spelling")->setObjectName("Spelling1");
    Admin = menuBar()->addMenu("&Admin");
    Admin->setObjectName("admin1");
    WindowMenu = menuBar()->addMenu("&Window");
    WindowMenu->setObjectName("Window");
    Help = menuBar()->addMenu("&Help");
    Help->setObjectName("Help1");
    Status = new TVeskStatus(this);
    Status->setObjectName("StatusPanel");
  }
};

std::vector<QWidget*> ListedWindows(QWidget& form) {
  std::vector<QWidget*> windows;
  for (TWindowListItem* item : WindowListItems(form)) windows.push_back(item->Window());
  return windows;
}

bool Lists(QWidget& form, QWidget* window) {
  auto windows = ListedWindows(form);
  return std::find(windows.begin(), windows.end(), window) != windows.end();
}

QAction* ItemByText(QMenu* menu, const QString& text) {
  for (QAction* item : menu->actions())
    if (item->text() == text) return item;
  return nullptr;
}

std::vector<std::string> Captions(QMenu* menu) {
  std::vector<std::string> captions;
  // A separator shows as "-" here; it has no text of its own.
  for (QAction* item : menu->actions())
    captions.push_back(item->isSeparator() && item->text().isEmpty() ? "-" : item->text().toStdString());
  return captions;
}

// Receives the addresses QDesktopServices is asked to open.
class TUrlCatcher : public QObject {
  Q_OBJECT
 public:
  std::vector<QString> Opened;
 public slots:
  void Open(const QUrl& url) { Opened.push_back(url.toString()); }
};

class StandardMenusTest : public ClientFixture {
 protected:
  TDataTestFolder Folder;
  std::vector<std::unique_ptr<TMenuForm>> Forms;
  TStringList SavedLayout;

  void SetUp() override {
    ClientFixture::SetUp();
    SystemIniFile = ServerDir + "/" + SystemSettingsFileName;
    SystemSettings = new TIniMemo(SystemIniFile);
    SavedLayout = LayoutFields;
  }
  void TearDown() override {
    Forms.clear();
    SettleEvents();
    LayoutFields = SavedLayout;
    UseSQLDatabase = false;
    delete SystemSettings;
    SystemSettings = nullptr;
    ClientFixture::TearDown();
  }
  TMenuForm* NewForm(const QString& title, bool full = true) {
    Forms.push_back(std::make_unique<TMenuForm>(title, full));
    SetupVeskForm(*Forms.back(), nullptr);
    return Forms.back().get();
  }
  void AddRule(const std::string& field, const std::string& lookup) {
    TTable rules(&Db());
    rules.SetTableName(tblRules);
    rules.Open();
    rules.Insert();
    rules.FieldByName(fldRuleTableName).SetAsString("LOG");
    rules.FieldByName(fldRuleFieldName).SetAsString(field);
    rules.FieldByName(fldRuleLookupTab).SetAsString(lookup);
    rules.Post();
  }
  // Status, Project and Owner on the form with lookup tables; Product has a
  // lookup table (Company) but is not on the form.
  void SetUpLookupTables() {
    AddRule(fldStatus, tblStatus);
    AddRule(fldProject, tblProject);
    AddRule(fldOwner, tblPeople);
    AddRule(fldProduct, tblCompany);
    LayoutFields = {LowerCase(fldStatus), LowerCase(fldProject), LowerCase(fldOwner), LowerCase(fldTitle)};
    const std::vector<std::pair<std::string, std::string>> labels = {{tblStatus, "States"},
                                                                     {tblProject, "Projects"},
                                                                     {tblCompany, "Companies"},
                                                                     {tblPriority, "Priority"},
                                                                     {tblPeople, "People"}};
    for (auto& [table, label] : labels) Host.Cache.GetCache(table).SetLabel(label);
  }
  static std::vector<std::string> LookupItems(QMenu* menu) {
    std::vector<std::string> captions;
    for (QAction* item : menu->actions())
      if (item->property("helpContext").toInt() == LookupTableHelpContext)
        captions.push_back(item->text().toStdString());
    return captions;
  }
};

}   // namespace

TEST_F(StandardMenusTest, TwoWindowsListEachOtherAndAClosedOneLeaves) {
  TMenuForm* alpha = NewForm("Alpha");
  TMenuForm* beta = NewForm("R&D Beta");

  // Each lists both; the newer window sits at the top of the older one's menu.
  EXPECT_TRUE(Lists(*alpha, alpha));
  EXPECT_TRUE(Lists(*alpha, beta));
  EXPECT_TRUE(Lists(*beta, alpha));
  EXPECT_TRUE(Lists(*beta, beta));
  auto* top = qobject_cast<TWindowListItem*>(alpha->WindowMenu->actions().first());
  ASSERT_NE(top, nullptr);
  EXPECT_EQ(top->Window(), beta);
  EXPECT_EQ(top->property("helpContext").toInt(), WindowListHelpContext);
  // The empty Window menu got its separator and "Minimize All" below the list.
  EXPECT_EQ(alpha->WindowMenu->actions().last()->text(), "&Minimize All");
  // Installing again adds no second item for a window.
  InstallStandardMenus(*alpha);
  EXPECT_EQ(ListedWindows(*alpha).size(), ListedWindows(*beta).size());

  alpha->show();
  beta->show();
  beta->setWindowTitle("R&D Beta 2");
  UpdateWindowMenu(alpha);
  for (TWindowListItem* item : WindowListItems(*alpha)) {
    EXPECT_EQ(item->isChecked(), item->Window() == alpha);
    if (item->Window() == beta) {
      EXPECT_EQ(item->text(), "R&&D Beta 2");   // the caption, no accelerator
    }
  }

  // A hidden window's item is hidden; a window that is gone leaves the menu.
  beta->hide();
  UpdateWindowMenu(alpha);
  for (TWindowListItem* item : WindowListItems(*alpha))
    if (item->Window() == beta) {
      EXPECT_FALSE(item->isVisible());
    }
  const auto before = alpha->WindowMenu->actions().size();
  QWidget* gone = beta;
  Forms.erase(Forms.begin() + 1);   // beta closes for good
  emit alpha->WindowMenu->aboutToShow();
  SettleEvents();
  EXPECT_EQ(alpha->WindowMenu->actions().size(), before - 1);
  EXPECT_FALSE(Lists(*alpha, gone));
  EXPECT_TRUE(Lists(*alpha, alpha));

  // A window designed without Window, Tools or Admin menus gets none, and
  // still shows in the others' lists.
  TMenuForm* plain = NewForm("Plain", false);
  EXPECT_EQ(FindNamedMenu(*plain, "Window"), nullptr);
  EXPECT_EQ(FindNamedAction(*plain, "OptionsMenu1"), nullptr);
  EXPECT_TRUE(Lists(*alpha, plain));
}

TEST_F(StandardMenusTest, AdminMenuHoldsOneItemPerLookupTableHoweverOftenItIsBuilt) {
  SetUpLookupTables();
  TMenuForm* form = NewForm("Admin");
  int setups = 0;
  form->OnSetupMenu = [&](QObject*, QObject*) { ++setups; };
  emit form->Admin->aboutToShow();
  emit form->Admin->aboutToShow();
  EXPECT_EQ(setups, 2);
  EXPECT_EQ(Captions(form->Admin),
            (std::vector<std::string>{"&People...", "-", "Priority...", "Projects...", "States...", "-", "R&ules...",
                                      "-", "&Backup Reminder...", "&Database Utility..."}));
  auto* states = qobject_cast<TLookupTableItem*>(ItemByText(form->Admin, "States..."));
  ASSERT_NE(states, nullptr);
  EXPECT_EQ(states->Cache(), Host.Cache.FindCache(tblStatus));
  EXPECT_EQ(states->statusTip(), "Set up the States Table");

  // Building the whole menu again starts from nothing.
  InstallStandardMenus(*form);
  emit form->Admin->aboutToShow();
  EXPECT_EQ(LookupItems(form->Admin), (std::vector<std::string>{"Priority...", "Projects...", "States..."}));

  // A pop-up menu: People on top, then the others, however often it opens.
  QMenu popup;
  popup.addAction("stale");
  FillLookupTableItems(popup, true);
  FillLookupTableItems(popup, true);
  EXPECT_EQ(Captions(&popup), (std::vector<std::string>{"People...", "-", "Priority...", "Projects...", "States..."}));

  // On an SQL database there is no backup reminder.
  UseSQLDatabase = true;
  TMenuForm* sql = NewForm("SQL");
  EXPECT_EQ(FindNamedAction(*sql, "BackupRem1"), nullptr);
  EXPECT_NE(FindNamedAction(*sql, "DBUtility1"), nullptr);
  EXPECT_NE(FindNamedAction(*form, "BackupRem1"), nullptr);
}

TEST_F(StandardMenusTest, LookupItemsPassTheFocusedCombosTextOfTheSameTable) {
  SetUpLookupTables();
  TMenuForm* form = NewForm("Lookups");
  form->Combo->SetTableCache(&Host.Cache.GetCache(tblStatus));
  form->show();
  form->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(form));
  form->Combo->setFocus();
  form->Combo->setText("Open");
  SettleEvents();
  emit form->Admin->aboutToShow();

  ItemByText(form->Admin, "States...")->trigger();     // the combo's table: its text
  ItemByText(form->Admin, "Projects...")->trigger();   // another table: nothing
  ItemByText(form->Admin, "&People...")->trigger();
  std::vector<std::string> opened;
  for (auto& call : Host.Calls)
    if (call.Operation == "OpenLookupWindow") opened.push_back(call.Text);
  EXPECT_EQ(opened, (std::vector<std::string>{"status=Open", "project=", std::string(tblPeople) + "="}));
}

TEST_F(StandardMenusTest, OptionsFollowTheGroupExceptInTheLookupWindow) {
  TMenuForm* form = NewForm("Tools");
  QAction* options = FindNamedAction(*form, "OptionsMenu1");
  ASSERT_NE(options, nullptr);
  // The design's own item stays first, a separator before Options.
  EXPECT_EQ(Captions(form->Tools), (std::vector<std::string>{"&Spelling", "-", "&Options..."}));
  // The separator is a plain line: a text of its own would be drawn as a
  // short mark before the line.
  EXPECT_TRUE(form->Tools->actions().at(1)->isSeparator());
  EXPECT_EQ(form->Tools->actions().at(1)->text(), QString());

  struct TCase {
    const char* Group;
    bool Enabled;
  };
  for (const TCase& c : {TCase{"Guest", false}, TCase{"User", true}, TCase{"Admin", true}, TCase{"Guest", false}}) {
    Host.Perm.SetGroup(c.Group);
    emit form->Tools->aboutToShow();
    EXPECT_EQ(options->isEnabled(), c.Enabled) << c.Group;
  }

  // The lookup window keeps the item's last state.
  TMenuForm* lookup = NewForm("People");
  RegisterClientWindow(lookup, TWindowKind::Lookup);
  QAction* lookupOptions = FindNamedAction(*lookup, "OptionsMenu1");
  lookupOptions->setEnabled(true);
  emit lookup->Tools->aboutToShow();
  EXPECT_TRUE(lookupOptions->isEnabled());

  // Options runs the options dialog; a cancel reloads no tabs.
  Host.Perm.SetGroup("System");
  emit form->Tools->aboutToShow();
  TDialogScript script;
  script.Then([](QDialog&) { return 2; });
  options->trigger();
  EXPECT_EQ(script.Shown.size(), 1u);
  EXPECT_FALSE(Host.Called("ReloadTabs"));
}

TEST_F(StandardMenusTest, HelpItemsNeedAHelpFileAndTheWebPageIsASetting) {
  TMenuForm* form = NewForm("Help");
  EXPECT_EQ(Captions(form->Help),
            (std::vector<std::string>{"Pelmora Kestro Help &Contents...", "&Search for Help on...", "-",
                                      "W&elcome Screen...", "Pelmora Kestro &ReadMe...", "-", "System &Information...",
                                      "-", "Pelmora &Web Page...", "&About..."}));
  QAction* contents = form->Help->actions()[0];
  QAction* search = form->Help->actions()[1];
  EXPECT_FALSE(contents->isEnabled());
  EXPECT_FALSE(search->isEnabled());
  SystemSettings->WriteString("Settings", "HelpFile", "/srv/kestro/help/index.html");
  emit form->Help->aboutToShow();
  EXPECT_TRUE(contents->isEnabled());
  contents->trigger();
  EXPECT_TRUE(Host.Called("ShowHelp"));
  SystemSettings->WriteString("Settings", "HelpFile", "");
  emit form->Help->aboutToShow();
  EXPECT_FALSE(search->isEnabled());

  // The web page opens through the desktop services; only web addresses.
  TUrlCatcher catcher;
  QDesktopServices::setUrlHandler("https", &catcher, "Open");
  QDesktopServices::setUrlHandler("file", &catcher, "Open");
  ItemByText(form->Help, "Pelmora &Web Page...")->trigger();
  SystemSettings->WriteString("Settings", "WebPage", "file:///usr/bin/xterm");
  EXPECT_FALSE(OpenMakerWebPage());
  QDesktopServices::unsetUrlHandler("https");
  QDesktopServices::unsetUrlHandler("file");
  EXPECT_EQ(catcher.Opened, std::vector<QString>({QString(DefaultWebPage)}));
  auto calls = Dialogs.Calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back().Caption, "Cannot Access Internet");
  EXPECT_EQ(calls.back().Text, "Cannot open browser for web site:\r\rAddress: file:///usr/bin/xterm");
}

TEST_F(StandardMenusTest, BarTogglesHintsAndExtraItems) {
  LoginInfo.UserName = "ADMIN";
  TMenuForm* form = NewForm("Bars");
  form->show();
  EXPECT_EQ(form->StatusBar(), form->Status);
  EXPECT_EQ(form->ToolPanel, form->Tool);
  EXPECT_TRUE(form->ToolBarItem->isChecked());
  EXPECT_EQ(form->ToolBarItem->toolTip(), "Shows or hides the toolbar");
  EXPECT_EQ(FindNamedAction(*form, "Undo1")->statusTip(), "Undo last edit");
  EXPECT_EQ(form->WindowMenu->menuAction()->toolTip(), "Activates specified window");

  form->ToolBarItem->trigger();
  EXPECT_FALSE(form->ToolBarItem->isChecked());
  EXPECT_FALSE(form->Tool->isVisible());
  form->StatusBarItem->trigger();
  EXPECT_FALSE(form->Status->isVisible());
  TogglePanel(form->StatusBarItem, "StatusPanel");
  EXPECT_TRUE(form->Status->isVisible());
  EXPECT_FALSE(form->Status->GetCountPanel()->Text.isEmpty());   // the user's name

  // Extra items go right after the given item, in the same menu.
  QAction* rules = FindNamedAction(*form, "Rules1");
  QAction* props = AddTablePropertiesItem(*form->Admin, rules);
  QAction* layout = AddCustomizeWorkRequestItem(*form->Admin, props);
  QAction* paths = AddAttachmentPathsItem(*form->Admin, nullptr);
  auto items = form->Admin->actions();
  const auto at = items.indexOf(rules);
  EXPECT_EQ(items[at + 1], props);
  EXPECT_EQ(items[at + 2], layout);
  EXPECT_EQ(items.last(), paths);
  EXPECT_EQ(layout->objectName(), "CustomizeWorkRequest1");
  EXPECT_EQ(paths->objectName(), "ChangeAttachementPaths1");
  // Customize saves the open work request first, then runs the layout dialog.
  TDialogScript script;
  script.Then([](QDialog&) { return 2; });
  layout->trigger();
  ASSERT_FALSE(Host.Calls.empty());
  EXPECT_TRUE(Host.Called("SaveWorkRequest"));
}

#include "StandardMenusTest.moc"
