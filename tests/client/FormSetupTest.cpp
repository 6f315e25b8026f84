// The common set-up of the data windows: the focused field's colours, person
// names in field hints, the zoom, a new log-in for a window and the small
// helpers.
#include "ClientFixture.h"
#include "../data/DataTestFolder.h"

#include "client/EditUtils.h"
#include "client/FormSetup.h"
#include "controls/ControlHelpers.h"
#include "controls/DBControls.h"
#include "controls/DataLink.h"
#include "controls/LookupCombo.h"
#include "controls/StatusBars.h"
#include "controls/VeskForm.h"
#include "data/KestroDBNames.h"
#include "platform/RegistryIni.h"

#include <QMenu>
#include <QMenuBar>
#include <QVBoxLayout>

#include <memory>

namespace {

// Fixture for a window over a small Tasks table. Record 1 names JSMITH, the one person inserted,
// in both Owner_ and Closer_; record 2 has an owner with no person row and a null Closer_. Moving
// from the first record to the second therefore takes a hint from a known name to none.
class FormSetupTest : public ClientFixture {
 protected:
  TDataTestFolder Folder;
  std::unique_ptr<TTable> Tasks;
  std::unique_ptr<TVeskForm> Form;
  TVeskStatus* Status = nullptr;
  TDataSource* Source = nullptr;

  void SetUp() override {
    ClientFixture::SetUp();
    // Settings go to an ini file in this test's own folder, so a zoom stored by one test is not
    // read by another. TearDown deletes the object.
    AppInfo.Registry = new TRegistryIni(Folder.File("user.ini"));
    Db().CreateTable("Tasks",
                     {{"Id", ftInteger, 0, true, 1},
                      {"Title_", ftString, 20, false, 2},
                      {"Owner_", ftString, 20, false, 3},
                      {"Closer_", ftString, 20, false, 4}},
                     {{"", "Id", ixPrimary | ixUnique}});
    Db().ExecSQL("INSERT INTO Tasks (Id, Title_, Owner_, Closer_) VALUES (1, 'First', 'JSMITH', 'JSMITH')");
    Db().ExecSQL("INSERT INTO Tasks (Id, Title_, Owner_) VALUES (2, 'Second', 'nobody')");
    Db().ExecSQL("INSERT INTO " + QuoteIdent(tblPeople) + " (" + QuoteIdent(fldLoginID) + ", " +
                 QuoteIdent(fldFirstName) + ", " + QuoteIdent(fldLastName) + ", " + QuoteIdent(fldPerm) +
                 ") VALUES ('JSMITH', 'John', 'Smith', 'User')");
    Tasks = std::make_unique<TTable>(&Db());
    Tasks->SetTableName("Tasks");
    Tasks->Open();
    Form = std::make_unique<TVeskForm>();
    Status = new TVeskStatus(Form.get());
    // Nothing here hands the bar to the window; the first test expects StatusBar() to return it
    // once SetupVeskForm has run.
    Status->setObjectName("StatusPanel");
    Source = new TDataSource(Form.get());
    Source->SetDataSet(Tasks.get());
  }
  void TearDown() override {
    // The window goes first, because its data source points at Tasks and its RegIni at the
    // registry object. The base class comes last, since Tasks was opened on its database.
    Form.reset();
    Tasks.reset();
    delete AppInfo.Registry;
    AppInfo.Registry = nullptr;
    ClientFixture::TearDown();
  }
  // Binds a new edit to a field of Tasks unless another source is passed, as the read-only case
  // does.
  TKestroDBEdit* NewEdit(QWidget* parent, const std::string& field, TDataSource* source = nullptr) {
    auto* edit = new TKestroDBEdit(parent);
    edit->SetDataSource(source ? source : Source);
    edit->SetDataField(field);
    return edit;
  }
  // Qt gives a widget the keyboard focus only while its window is active, so the colour checks
  // must wait for that. A failed ASSERT leaves this helper, not the calling test.
  void ShowForm() {
    Form->show();
    Form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Form.get()));
  }
  static void Focus(QWidget* control) {
    control->setFocus();
    SettleEvents();
  }
  // rgb() leaves out the alpha channel, so two colours are compared by red, green and blue alone.
  static QRgb Colour(QWidget* control) { return GetControlColor(control).rgb(); }
};

}   // namespace

TEST_F(FormSetupTest, FocusedFieldTakesTheFocusColourAndGivesItBack) {
  auto* central = new QWidget(Form.get());
  auto* layout = new QVBoxLayout(central);
  TKestroDBEdit* title = NewEdit(central, "Title_");
  TKestroDBEdit* owner = NewEdit(central, "Owner_");
  // A field of a read-only table.
  TTable readOnly(&Db());
  readOnly.SetTableName("Tasks");
  // Set before Open, so this second view of Tasks is read-only from the start while the shared
  // Tasks table stays editable.
  readOnly.SetReadOnly(true);
  readOnly.Open();
  auto* fixedSource = new TDataSource(Form.get());
  fixedSource->SetDataSet(&readOnly);
  TKestroDBEdit* fixed = NewEdit(central, "Title_", fixedSource);
  for (QWidget* control : {(QWidget*)title, (QWidget*)owner, (QWidget*)fixed}) layout->addWidget(control);
  Form->setCentralWidget(central);
  Form->DataSet = Tasks.get();

  EXPECT_TRUE(SetupVeskForm(*Form, title));
  EXPECT_EQ(Form->FocusColor, ColorFromBGR(ViewColor));
  EXPECT_EQ(Form->ZoomPercent, 100);
  EXPECT_EQ(Form->FirstControl, title);
  EXPECT_EQ(Form->CurrentControl, title);
  EXPECT_EQ(Form->StatusBar(), Status);
  EXPECT_EQ(Form->RegIni, AppInfo.Registry);
  // Taken while title is the current control, so owner still has its own colour. Title is created
  // the same way, which is why this value can also be compared with title below.
  const QRgb normal = Colour(owner);

  ShowForm();
  Focus(owner);
  EXPECT_EQ(Colour(owner), ColorFromBGR(ViewColor).rgb());
  EXPECT_EQ(Form->CurrentControl, owner);
  Focus(title);
  EXPECT_EQ(Colour(owner), normal);   // its own colour back
  EXPECT_EQ(Colour(title), ColorFromBGR(ViewColor).rgb());

  // In edit mode the focus colour is the edit colour.
  BeginEdit(*Form);
  // The focus moves after BeginEdit, so the colour checked is the one chosen when a control is
  // entered in edit mode.
  Focus(owner);
  EXPECT_EQ(Colour(owner), ColorFromBGR(EditColor).rgb());
  CancelRecordEdit(*Form);

  // An editable control of a read-only table shows the button face.
  Focus(fixed);
  EXPECT_EQ(Colour(fixed), ButtonFaceColor().rgb());
}

TEST_F(FormSetupTest, PersonNamesJoinTheRuleHints) {
  auto* central = new QWidget(Form.get());
  TKestroDBEdit* owner = NewEdit(central, "Owner_");
  TKestroDBEdit* closer = NewEdit(central, "Closer_");
  TKestroDBEdit* title = NewEdit(central, "Title_");
  TKestroDBEdit* secondOwner = NewEdit(central, "Owner_");
  auto* loose = new TKestroDBEdit(central);   // no field
  Form->setCentralWidget(central);
  owner->SetFieldHint("Owner|The person who owns the request");
  closer->setToolTip("Closed by");   // no rule hint: its own hint serves
  title->SetFieldHint("Title|A short summary");
  SetupVeskForm(*Form, owner);

  std::vector<std::string> changed;
  QObject tag;
  // Logs the field's text at each call, so a handler that was attached twice would show up as two
  // entries.
  auto hear = [&](TField& field) { changed.push_back(field.AsString()); };
  RegisterFieldControl(*Form, owner, &tag, hear);
  // The same control again, this time without a tag. The checks below expect the first tag to
  // remain and the handler not to be added a second time.
  RegisterFieldControl(*Form, owner, nullptr, hear);
  RegisterFieldControl(*Form, closer);
  RegisterFieldControl(*Form, title);
  RegisterFieldControl(*Form, secondOwner);   // Owner_ is listed already
  RegisterFieldControl(*Form, loose);
  ASSERT_TRUE(Form->FieldControls);
  // Fields stand in the order of registration. The second Owner_ edit and the edit without a field
  // add no entry.
  EXPECT_EQ(Form->FieldControls->Items(), (std::vector<std::string>{"Owner_", "Closer_", "Title_"}));
  // The lookup ignores case and returns the edit registered first, not secondOwner.
  EXPECT_EQ(RegisteredFieldControl(*Form, "owner_"), owner);
  EXPECT_EQ(owner->property("kestroTag").value<QObject*>(), &tag);

  // The name goes into the short part, before the bar: "Owner|The person..." becomes "Owner - John
  // Smith|The person...". A hint without a bar, such as "Closed by", gets it at the end.
  UpdateFieldHints(*Form);
  EXPECT_EQ(owner->toolTip(), "Owner - John Smith|The person who owns the request");
  EXPECT_EQ(closer->toolTip(), "Closed by - John Smith");
  EXPECT_EQ(title->toolTip(), "Title|A short summary");   // no person's id
  EXPECT_EQ(PeopleName(nullptr, "JSMITH"), "John Smith");
  // An id without a person row gives an empty name, not the id itself. That is why the owner
  // "nobody" leaves the hint plain on the next record.
  EXPECT_EQ(PeopleName(nullptr, "NOBODY"), "");

  // The next record: no person, a null closer; the plain hints come back.
  Tasks->Next();
  // Hints are built again from the plain text, not from the tool tip on show; otherwise John Smith
  // would still stand there after the move.
  UpdateFieldHints(*Form);
  EXPECT_EQ(owner->toolTip(), "Owner|The person who owns the request");
  EXPECT_EQ(closer->toolTip(), "Closed by");

  // The change handler hears the field, once however often it was registered.
  Tasks->Edit();
  Tasks->FieldByName("Owner_").SetAsString("JSMITH");
  // The list is never cleared, so the single entry also shows that moving to record 2 and entering
  // edit mode did not call the handler. It is read before Cancel, with the value assigned but not
  // posted.
  EXPECT_EQ(changed, std::vector<std::string>{"JSMITH"});
  Tasks->Cancel();
}

TEST_F(FormSetupTest, ZoomScalesFontsAndPlacesAndIgnoresAnUnknownScale) {
  auto* central = new QWidget(Form.get());   // controls placed by hand
  Form->setCentralWidget(central);
  auto* first = NewEdit(central, "Title_");
  // These numbers stay whole at each scale used here: 12, 24, 300 and 48 become 18, 36, 450 and 72
  // at 150 %, and 15, 30, 375 and 60 at 125 %.
  first->setGeometry(12, 24, 300, 48);
  auto* combo = new TKestroComboEdit(central);
  combo->setGeometry(12, 90, 300, 30);
  QFont font = Form->font();
  font.setPointSize(12);
  Form->setFont(font);
  auto* menu = Form->menuBar()->addMenu("&View");
  QMenu* zoom = menu->addMenu("&Zoom");
  Form->ZoomMenu = zoom;
  // The ampersand may stand inside the number, so "1&50%" has to be read as 150.
  for (const char* caption : {"&100%", "1&25%", "1&50%", "1&75%"}) zoom->addAction(caption)->setCheckable(true);
  SetupVeskForm(*Form, first);
  Form->resize(400, 300);
  const QPoint place = Form->pos();

  AppInfo.Registry->WriteInteger("DetailView", "ZoomScale", 150);
  // Reads ZoomScale from the named section, applies the menu item with that percentage and returns
  // it; null means that no item matched.
  QAction* loaded = LoadZoom(*Form, "DetailView");
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->text(), "1&50%");
  EXPECT_TRUE(loaded->isChecked());
  EXPECT_EQ(Form->ZoomPercent, 150);
  EXPECT_EQ(first->geometry(), QRect(18, 36, 450, 72));
  EXPECT_DOUBLE_EQ(Form->font().pointSizeF(), 18.0);
  EXPECT_EQ(Form->size(), QSize(600, 450));
  // The combo's height is not its own 30 scaled to 45. It is the edit's height plus a scaled
  // margin of 4: 72 + 6 = 78.
  EXPECT_EQ(combo->height(), 4 * 150 / 100 + first->height());

  // 150 to 125: everything by 125/150, the window keeps its place.
  QAction* item125 = zoom->actions()[1];
  EXPECT_TRUE(SetZoom(*Form, item125));
  EXPECT_EQ(Form->ZoomPercent, 125);
  EXPECT_TRUE(item125->isChecked());
  EXPECT_FALSE(loaded->isChecked());
  // The step works from the present size, by 125/150: 18 becomes 15, 36 becomes 30, 450 becomes
  // 375 and 72 becomes 60.
  EXPECT_EQ(first->geometry(), QRect(15, 30, 375, 60));
  EXPECT_DOUBLE_EQ(Form->font().pointSizeF(), 15.0);
  EXPECT_DOUBLE_EQ(first->font().pointSizeF(), 15.0);
  EXPECT_EQ(Form->size(), QSize(500, 375));
  EXPECT_EQ(Form->pos(), place);
  // The margin starts from 4 at each step and takes that step's ratio, not the whole zoom: 4 x
  // 125/150 is 3.33, so 3, where 4 x 125/100 would give 5.
  EXPECT_EQ(combo->height(), 3 + first->height());   // 4 x 125/150, rounded

  // A stored scale that matches no item changes nothing; neither does an
  // item whose caption is no number.
  for (const char* stored : {"110", "-5", "0"}) {
    AppInfo.Registry->WriteString("DetailView", "ZoomScale", stored);
    // The window stays at the 125 % already in force; a failed load does not fall back to 100 %.
    EXPECT_EQ(LoadZoom(*Form, "DetailView"), nullptr) << stored;
    EXPECT_EQ(Form->ZoomPercent, 125) << stored;
  }
  QAction* fit = zoom->addAction("&Fit");
  EXPECT_FALSE(SetZoom(*Form, fit));
  EXPECT_EQ(Form->ZoomPercent, 125);
  EXPECT_EQ(first->geometry(), QRect(15, 30, 375, 60));
  EXPECT_TRUE(item125->isChecked());
  // A stored text that is no number reads as the default, 100 %.
  AppInfo.Registry->WriteString("DetailView", "ZoomScale", "abc");
  EXPECT_EQ(LoadZoom(*Form, "DetailView"), zoom->actions()[0]);
  EXPECT_EQ(Form->ZoomPercent, 100);
  // Going back by 100/125 gives the first geometry exactly, 375 to 300 and 60 to 48, so the three
  // steps leave no rounding error here.
  EXPECT_EQ(first->geometry(), QRect(12, 24, 300, 48));
  EXPECT_DOUBLE_EQ(Form->font().pointSizeF(), 12.0);
}

TEST_F(FormSetupTest, AFreshWindowStoredAt110StaysAt100) {
  auto* central = new QWidget(Form.get());
  Form->setCentralWidget(central);
  auto* first = NewEdit(central, "Title_");
  first->setGeometry(10, 10, 200, 30);
  Form->ZoomMenu = Form->menuBar()->addMenu("&Zoom");
  for (const char* caption : {"&100%", "1&25%", "1&50%", "1&75%"}) Form->ZoomMenu->addAction(caption);
  SetupVeskForm(*Form, first);
  AppInfo.Registry->WriteInteger("DetailView", "ZoomScale", 110);
  // 110 lies between two items, and neither the nearest nor the 100 % item is taken in its place:
  // the geometry stays and no item gets a check mark.
  EXPECT_EQ(LoadZoom(*Form, "DetailView"), nullptr);
  EXPECT_EQ(Form->ZoomPercent, 100);
  EXPECT_EQ(first->geometry(), QRect(10, 10, 200, 30));
  for (QAction* item : Form->ZoomMenu->actions()) EXPECT_FALSE(item->isChecked());
}

TEST_F(FormSetupTest, AFailedOrCancelledReloginKeepsTheUserAndGroup) {
  SetupVeskForm(*Form, nullptr);
  LoginInfo.FullName = "Admin";
  // The dialog clears the log-in and makes the user a Guest whenever it fails.
  auto failing = [this](int result) {
    return [this, result] {
      LoginInfo = {};
      Host.Perm.SetGroup("Guest");
      return result;
    };
  };
  struct TCase {
    int Result;
    bool Message;
  };
  // Result 1 is also what the good log-in below returns. Here it comes with a cleared LoginInfo,
  // so the result alone must not count as success. Result 2 is the one that gives no message.
  for (const TCase& c : {TCase{3, true}, TCase{2, false}, TCase{1, true}}) {
    // Without this the message from result 3 would still be the last call when result 2 is
    // checked.
    Dialogs.ClearCalls();
    Host.LoginScript = failing(c.Result);
    EXPECT_FALSE(Relogin(*Form)) << c.Result;
    EXPECT_EQ(LoginInfo.UserName, "ADMIN") << c.Result;
    EXPECT_TRUE(LoginInfo.LoggedIn) << c.Result;
    EXPECT_EQ(Host.Perm.GroupName(), "System") << c.Result;
    auto calls = Dialogs.Calls();
    EXPECT_EQ(!calls.empty() && calls.back().Caption == "Invalid User ID", c.Message) << c.Result;
  }
  ASSERT_FALSE(Host.Calls.empty());
  EXPECT_EQ(Host.Calls.back().Operation, "RunLogin");
  EXPECT_EQ(Host.Calls.back().Text, KestroRegistryKey);
  EXPECT_FALSE(Host.Calls.back().Show);   // not automatic

  // A dialog that raises also leaves the user as he was.
  Host.LoginScript = [this]() -> int {
    LoginInfo = {};
    Host.Perm.SetGroup("Guest");
    throw std::runtime_error("People cannot be read");
  };
  // The exception has to reach the caller, and user and group must be put back on that way out
  // too.
  EXPECT_THROW(Relogin(*Form), std::runtime_error);
  EXPECT_EQ(LoginInfo.UserName, "ADMIN");
  EXPECT_EQ(Host.Perm.GroupName(), "System");

  // A good log-in takes effect; the status bar names the new user.
  Host.LoginScript = [this] {
    LoginInfo.UserName = "JSMITH";
    LoginInfo.LoggedIn = true;
    Host.Perm.SetGroup("User");
    return 1;
  };
  EXPECT_TRUE(Relogin(*Form));
  EXPECT_EQ(LoginInfo.UserName, "JSMITH");
  EXPECT_EQ(Host.Perm.GroupName(), "User");
  // The script sets no full name, so "John Smith" has to come from the person row that SetUp
  // inserted.
  EXPECT_EQ(Status->GetCountPanel()->Text, "John Smith");
}

TEST_F(FormSetupTest, StayOnTopLabelsAndOneCheckedItem) {
  Form->setGeometry(50, 60, 320, 200);
  Form->show();
  const QRect geometry = Form->geometry();
  // Qt hides a visible window when its flags change, so SetStayOnTop has to show it again and keep
  // its size. Both directions are checked for this.
  SetStayOnTop(*Form, true);
  EXPECT_TRUE(Form->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  EXPECT_TRUE(Form->isVisible());
  EXPECT_EQ(Form->geometry().size(), geometry.size());
  SetStayOnTop(*Form, false);
  EXPECT_FALSE(Form->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  EXPECT_TRUE(Form->isVisible());

  Db().CreateTable(
      "Other", {{"Id", ftInteger, 0, true, 1}, {"Title_", ftString, 20, false, 2}, {"Extra_", ftString, 20, false, 3}},
      {{"", "Id", ixPrimary | ixUnique}});
  TTable other(&Db());
  other.SetTableName("Other");
  other.Open();
  Tasks->FieldByName("Title_").SetDisplayLabel("Summary");
  Tasks->FieldByName("Owner_").SetDisplayLabel("Owner");
  // Labels are matched by field name: Title_ takes "Summary", Extra_ has no partner in Tasks and
  // keeps its own name, and Owner_ has none in Other and is passed over.
  CopyDisplayLabels(other, *Tasks);
  EXPECT_EQ(other.FieldByName("Title_").DisplayLabel(), "Summary");
  EXPECT_EQ(other.FieldByName("Extra_").DisplayLabel(), "Extra_");

  QMenu menu;
  std::vector<QAction*> items;
  for (const char* caption : {"&Portrait", "&Landscape", "&Fit"}) {
    items.push_back(menu.addAction(caption));
    items.back()->setCheckable(true);
  }
  items[0]->setChecked(true);
  items[2]->setChecked(true);
  // The function gets just the action, so it has to find the others through the menu. Checked
  // items stand both before and after the chosen one, so both sides must be cleared.
  CheckOnlyMenuItem(items[1]);
  EXPECT_FALSE(items[0]->isChecked());
  EXPECT_TRUE(items[1]->isChecked());
  EXPECT_FALSE(items[2]->isChecked());
}
