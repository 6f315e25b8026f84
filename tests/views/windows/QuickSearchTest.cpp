// The quick search ("Find"): the fields it searches with the memo boxes on
// and off, search texts holding "%", "_" and quotes matching only
// themselves, the hit list as an ordinary list window titled "Find: " and the
// text (saved and opened again), what a Find remembers and stores and what
// Cancel leaves, and the main window's Find through the view services.
#include "../../client/ClientFixture.h"

#include "client/ClientServices.h"
#include "client/ViewServices.h"
#include "controls/CountPanel.h"
#include "controls/ListBoxCombo.h"
#include "controls/SmallControls.h"
#include "controls/LookupList.h"
#include "data/FilterTable.h"
#include "data/Globals.h"
#include "data/KestroDB.h"
#include "data/RecordSets.h"
#include "platform/RegistryIni.h"
#include "requests/RequestSave.h"
#include "views/CrossTabForm.h"
#include "views/QuickSearchForm.h"
#include "views/ViewWindowServices.h"

#include <QCheckBox>
#include <QPointer>
#include <QPushButton>

#include <filesystem>
#include <set>

namespace fs = std::filesystem;

namespace {

class QuickSearchTest : public ClientFixture {
 protected:
  std::string Folder;

  void SetUp() override {
    ClientFixture::SetUp();
    Folder = (fs::path(Installed.Server()) / "Views").string();
    fs::create_directories(Folder);
    AppInfo.Registry = new TRegistryIni((fs::path(Installed.Server()) / "user.ini").string());
    ListWindowCommands() = TListWindowCommands();
    InstallViewWindows();
    QuickSearchMemory() = TQuickSearchMemory();
    AddRequest(1, "Pump 50% off");
    AddRequest(2, "Valve_2 leaks");
    AddRequest(3, "O'Brien's pump");
    AddRequest(4, "Plain valve", "Closed");
    AddRequest(5, "Gearbox");
    AddRequest(6, "Share C:\\temp\\x");
    Set(5, fldDescription, "Grinds when cold");
    Set(4, fldResolution, "Greased the grinder");
    Set(1, fldCustomer, "Grindle Works");
    Host.Log->Open();
    ApplyFieldLabels(*Host.Log);
  }
  void TearDown() override {
    CloseViewWindows();
    SettleEventsAndDeletes();
    ListWindowCommands() = TListWindowCommands();
    InstallViewServices(nullptr);
    RequestMailRunner = nullptr;
    SaveDetailDocument = nullptr;
    QuickSearchMemory() = TQuickSearchMemory();
    Host.Log->Close();
    delete AppInfo.Registry;
    AppInfo.Registry = nullptr;
    ClientFixture::TearDown();
  }
  void Set(int id, const std::string& field, const std::string& value) {
    Db().ExecSQL(
        "UPDATE " + QuoteIdent(tblLog) + " SET " + QuoteIdent(field) + " = ? WHERE " + QuoteIdent(fldID) + " = ?",
        {value, id});
  }
  static std::set<int64_t> Ids(TFilterTable& table) {
    std::set<int64_t> ids;
    for (table.First(); !table.Eof(); table.Next()) ids.insert(table.FieldByName(fldID).AsInteger());
    return ids;
  }
  // Runs the dialog: the driver fills it in (text, record set, memo boxes)
  // and presses Find or Cancel. The hit list, or null.
  TListViewForm* Search(const QString& text, int recordSet, bool description, bool resolution, bool find = true) {
    TDialogScript script;
    script.Then([&](QDialog& dialog) {
      auto& form = static_cast<TQuickSearchForm&>(dialog);
      form.FindEdit()->setText(text);
      form.SearchDataSource()->SetItemIndex(recordSet);
      form.DescCheckBox()->setChecked(description);
      form.ResCheckBox()->setChecked(resolution);
      (find ? form.FindButton() : form.CancelButton())->click();
      return int(find ? mrOk : mrCancel);
    });
    TListViewForm* list = ShowQuickSearch();
    SettleEvents();
    return list;
  }
};

// The searched fields: the shared table's string and memo fields, sorted;
// the two memos only while their boxes are checked.
TEST_F(QuickSearchTest, MemoBoxesOffSearchOnlyTheShortTextFields) {
  TQuickSearchForm form;
  EXPECT_EQ(form.windowTitle(), QString("Find"));
  EXPECT_EQ(form.size(), QSize(460, 200));
  EXPECT_EQ(form.DescCheckBox()->text(), QString("I&nclude Description"));
  EXPECT_EQ(form.ResCheckBox()->text(), QString("In&clude Resolution"));
  EXPECT_EQ(form.SearchDataSource()->ItemIndex(), 3);
  EXPECT_FALSE(form.FindButton()->isEnabled());
  form.FindEdit()->setText("x");
  EXPECT_TRUE(form.FindButton()->isEnabled());

  ASSERT_TRUE(form.DescCheckBox()->isChecked());
  ASSERT_TRUE(form.ResCheckBox()->isChecked());
  const std::vector<std::string> all = form.SearchFields();
  EXPECT_TRUE(std::is_sorted(all.begin(), all.end()));
  form.DescCheckBox()->setChecked(false);
  form.ResCheckBox()->setChecked(false);
  const std::vector<std::string> short_ = form.SearchFields();
  EXPECT_EQ(short_.size() + 2, all.size());
  for (const std::string& name : short_) {
    const TField& field = Host.Log->FieldByName(name);
    EXPECT_EQ(field.DataType(), ftString) << name;
    EXPECT_FALSE(field.Calculated()) << name;
  }
  for (const std::string& name : {fldTitle, fldCustomer, fldOwner})
    EXPECT_NE(std::find(short_.begin(), short_.end(), name), short_.end()) << name;

  // Found in the memos only while they are searched.
  struct TCase {
    bool Description, Resolution;
    std::set<int64_t> Ids;
  };
  for (const TCase& c : {TCase{false, false, {1}}, TCase{true, false, {1, 5}}, TCase{false, true, {1, 4}},
                         TCase{true, true, {1, 4, 5}}}) {
    TListViewForm* list = Search("GRIND", 4, c.Description, c.Resolution);
    ASSERT_TRUE(list);
    EXPECT_EQ(Ids(list->TabSource()), c.Ids) << c.Description << c.Resolution;
    list->close();
    SettleEventsAndDeletes();
  }
}

// "%", "_", quotes and backslashes in a search text match only themselves,
// in every field, without regard to case for the letters around them.
TEST_F(QuickSearchTest, WildcardsAndQuotesMatchThemselves) {
  struct TCase {
    QString Text;
    std::set<int64_t> Ids;
  };
  const TCase cases[] = {
      {"%", {1}}, {"50%", {1}}, {"_", {2}},  {"E_2", {2}},       {"'", {3}},  {"o'brien", {3}},
      {"''", {}}, {"%_", {}},   {"\\", {6}}, {":\\TEMP\\", {6}}, {"\\%", {}},
  };
  for (const TCase& c : cases) {
    TListViewForm* list = Search(c.Text, 4, true, true);
    ASSERT_TRUE(list) << c.Text.toStdString();
    EXPECT_EQ(Ids(list->TabSource()), c.Ids) << c.Text.toStdString();
    EXPECT_EQ(GetTitle(&list->TabSource()), "Find: " + c.Text.toStdString());
    list->close();
    SettleEventsAndDeletes();
  }
}

// A Find remembers the text, the history and the record set for the next
// one and stores a memo box whose state changed; the hit list is an ordinary
// list window that is saved and opened again with the same records.
TEST_F(QuickSearchTest, FindRemembersAndTheHitListIsAListWindow) {
  TListViewForm* list = Search("pump", 4, false, true);
  ASSERT_TRUE(list);
  EXPECT_EQ(Ids(list->TabSource()), (std::set<int64_t>{1, 3}));
  EXPECT_EQ(list->windowTitle().toStdString(), "Untitled List - Find: pump");
  const TQuickSearchMemory& memory = QuickSearchMemory();
  EXPECT_EQ(memory.Text, QString("pump"));
  EXPECT_EQ(memory.History, QStringList{"pump"});
  EXPECT_EQ(memory.RecordSet, 4);
  EXPECT_EQ(AppInfo.Registry->ReadString("Search", "SearchDescription", "none"), "0");
  EXPECT_EQ(AppInfo.Registry->ReadString("Search", "SearchResolution", "none"), "none");

  const std::string path = (fs::path(Folder) / "found.pkl").string();
  list->SaveViewFile(path, list->TabSource());
  list->close();
  SettleEventsAndDeletes();
  auto* opened = qobject_cast<TListViewForm*>(OpenViewFilePath(path));
  ASSERT_TRUE(opened);
  SettleEvents();
  EXPECT_EQ(Ids(opened->TabSource()), (std::set<int64_t>{1, 3}));
  EXPECT_EQ(GetTitle(&opened->TabSource()), "Find: pump");
  opened->close();
  SettleEventsAndDeletes();

  // The next dialog starts from what was remembered and stored.
  TQuickSearchForm next;
  EXPECT_EQ(next.FindEdit()->text(), QString("pump"));
  EXPECT_TRUE(next.FindEdit()->Items().contains("pump"));
  EXPECT_EQ(next.SearchDataSource()->ItemIndex(), 4);
  EXPECT_FALSE(next.DescCheckBox()->isChecked());
  EXPECT_TRUE(next.ResCheckBox()->isChecked());
  EXPECT_TRUE(next.FindButton()->isEnabled());

  // A second text goes to the top of the history; a repeated one moves up.
  Search("valve", 4, false, true);
  Search("PUMP", 3, false, true);
  EXPECT_EQ(QuickSearchMemory().History, (QStringList{"PUMP", "valve"}));
  EXPECT_EQ(QuickSearchMemory().RecordSet, 3);
}

// Cancel leaves the remembered text, history and record set and the stored
// boxes as they were, though they were changed in the dialog.
TEST_F(QuickSearchTest, CancelLeavesWhatWasRemembered) {
  QuickSearchMemory().Text = "old";
  QuickSearchMemory().History = {"old", "older"};
  QuickSearchMemory().RecordSet = 2;
  EXPECT_EQ(Search("new", 4, false, false, false), nullptr);
  EXPECT_EQ(QuickSearchMemory().Text, QString("old"));
  EXPECT_EQ(QuickSearchMemory().History, (QStringList{"old", "older"}));
  EXPECT_EQ(QuickSearchMemory().RecordSet, 2);
  EXPECT_EQ(AppInfo.Registry->ReadString("Search", "SearchDescription", "none"), "none");
  EXPECT_EQ(AppInfo.Registry->ReadString("Search", "SearchResolution", "none"), "none");
}

// The record set chosen limits the hits: "All Open Records" leaves out the
// closed request.
TEST_F(QuickSearchTest, TheRecordSetLimitsTheHits) {
  Db().ExecSQL("UPDATE " + QuoteIdent(tblLog) + " SET " + QuoteIdent(fldClosed) + " = CASE WHEN " + QuoteIdent(fldID) +
               " = 4 THEN 1 ELSE 0 END");
  TListViewForm* all = Search("valve", 4, true, true);
  ASSERT_TRUE(all);
  EXPECT_EQ(Ids(all->TabSource()), (std::set<int64_t>{2, 4}));
  TListViewForm* open = Search("valve", 3, true, true);
  ASSERT_TRUE(open);
  EXPECT_EQ(Ids(open->TabSource()), (std::set<int64_t>{2}));
}

// Before the first Find, "Use List" starts on the record set of the view the
// search comes from ("All Records" from a tab of every request); once a
// Find has run, on the one remembered.
TEST_F(QuickSearchTest, AFirstSearchStartsOnTheViewsRecordSet) {
  auto started = [&](TFilterTable* view) {
    int index = -2;
    TDialogScript script;
    script.Then([&](QDialog& dialog) {
      index = static_cast<TQuickSearchForm&>(dialog).SearchDataSource()->ItemIndex();
      return int(mrCancel);
    });
    ShowQuickSearch(view);
    return index;
  };
  auto all = std::make_unique<TFilterTable>(&Db());
  all->SetTableName(tblLog);
  auto open = std::make_unique<TFilterTable>(&Db());
  open->SetTableName(tblLog);
  SetRecordSet(*open, 3, "ADMIN");
  auto mine = std::make_unique<TFilterTable>(&Db());
  mine->SetTableName(tblLog);
  SetRecordSet(*mine, 0, "ADMIN");
  struct TCase {
    const char* Name;
    TFilterTable* View;
    int Index;
  };
  for (const TCase& c : {TCase{"every request", all.get(), 4}, TCase{"open", open.get(), 3},
                         TCase{"mine", mine.get(), 0}, TCase{"no view", nullptr, 3}}) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(started(c.View), c.Index);
  }
  // The list window's Find takes its view's.
  TListViewForm* list = CreateListViewForm();
  list->OpenList(*all, "All", nullptr);
  SettleEvents();
  int fromList = -2;
  {
    TDialogScript script;
    script.Then([&](QDialog& dialog) {
      fromList = static_cast<TQuickSearchForm&>(dialog).SearchDataSource()->ItemIndex();
      return int(mrCancel);
    });
    list->Command("Find1")->trigger();
    SettleEvents();
  }
  EXPECT_EQ(fromList, 4);
  // After a Find the remembered one.
  ASSERT_TRUE(Search("pump", 2, false, false));
  EXPECT_EQ(started(all.get()), 2);
}

// While the hit list's view is read, the window shows its caption and title
// and its status bar tells how long the reading has taken.
TEST_F(QuickSearchTest, TheHitListShowsWhatItReadsWhileItReads) {
  struct TSeen {
    bool Visible, TitleShown;
    std::string Caption, Status;
  };
  std::vector<TSeen> seen;
  TCrossTabForm::ReadingTick = 0;
  TCrossTabForm::OnReadingTick = [&](TCrossTabForm& window) {
    seen.push_back({window.isVisible(), window.TitlePanel()->isVisible(), window.windowTitle().toStdString(),
                    window.StatusPanel()->LastMessage().toStdString()});
  };
  TListViewForm* list = Search("pump", 4, true, true);
  TCrossTabForm::ReadingTick = 250;
  TCrossTabForm::OnReadingTick = nullptr;
  ASSERT_TRUE(list);
  ASSERT_FALSE(seen.empty());
  for (const TSeen& s : seen) {
    EXPECT_TRUE(s.Visible);
    EXPECT_TRUE(s.TitleShown);
    EXPECT_NE(s.Caption.find("Find: pump"), std::string::npos) << s.Caption;
    EXPECT_EQ(s.Status.rfind("Reading... ", 0), 0u) << s.Status;
  }
}

// The main window's Find and the list windows' Find reach the dialog.
TEST_F(QuickSearchTest, TheFindCommandsOpenTheDialog) {
  EXPECT_TRUE(ViewServices().Provides(TViewWindow::QuickSearch));
  auto view = std::make_unique<TFilterTable>(&Db());
  view->SetTableName(tblLog);
  TListViewForm* list = CreateListViewForm();
  list->OpenList(*view, "All", nullptr);
  SettleEvents();
  ASSERT_TRUE(list->Command("Find1")->isEnabled());
  for (int way = 0; way < 2; ++way) {
    TDialogScript script;
    script.Then([](QDialog& dialog) {
      auto& form = static_cast<TQuickSearchForm&>(dialog);
      form.FindEdit()->setText("Gearbox");
      form.SearchDataSource()->SetItemIndex(4);
      form.FindButton()->click();
      return int(mrOk);
    });
    if (way == 0)
      ViewServices().ShowQuickSearch(nullptr, *view);
    else
      list->Command("Find1")->trigger();
    SettleEvents();
    EXPECT_EQ(script.Shown, std::vector<std::string>{"Find"});
  }
  int found = 0;
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (auto* window = qobject_cast<TListViewForm*>(widget); window && window->isVisible())
      if (GetTitle(&window->TabSource()) == "Find: Gearbox") ++found;
  EXPECT_EQ(found, 2);
}

}   // namespace
