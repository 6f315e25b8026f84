// The form panel: column lines and positions, paired fields, fields that are
// skipped (no label, no gap), look-up by name, loading twice, design mode,
// and the work-request form built from its layout and field rules.
#include "LookupFixture.h"

#include "controls/DBControls.h"
#include "controls/FormPanel.h"
#include "controls/LookupCombo.h"
#include "controls/RuleControl.h"
#include "data/VeskPerm.h"

#include <QCheckBox>

namespace {

// Works on a single posted log row, so every bound control shows known values ("Printer jams",
// "Open", approved 1). Db and Window come from LookupFixture; the panel and the data source are
// children of Window and must not be deleted by hand.
class FormPanelTest : public LookupFixture {
 protected:
  // The base fixture runs first because the table needs Db, and the data source and panel need
  // Window.
  void SetUp() override {
    LookupFixture::SetUp();
    Log = std::make_unique<TTable>(Db);
    Log->SetTableName(tblLog);
    Log->Open();
    Log->Insert();
    Log->FieldByName(fldID).SetAsInteger(1);
    Log->FieldByName(fldTitle).SetAsString("Printer jams");
    Log->FieldByName(fldStatus).SetAsString("Open");
    Log->FieldByName(fldApproved).SetAsInteger(1);
    // Post ends the insert and leaves the new row as the one the controls read.
    Log->Post();
    LogSource = new TDataSource(Window.get());
    LogSource->SetDataSet(Log.get());
    Panel = new TVeskFormPanel(Window.get());
    Panel->setGeometry(0, 0, 460, 300);
    Panel->SetDatasource(LogSource);
    Window->show();
  }
  // Window goes first and takes the panel and data source with it while the table they point to
  // still exists. The table follows, and the base fixture is torn down last.
  void TearDown() override {
    Panel = nullptr;
    Window.reset();
    Log.reset();
    LookupFixture::TearDown();
  }
  // Edits for every field but those in skip, data check boxes for smallint
  // fields; counts the calls.
  void PlainControls(std::vector<std::string> skip = {}) {
    // The event outlives this call, so skip is captured by value.
    Panel->OnCreateField = [this, skip](TField& field, QWidget*& control, TKestroLabel*) {
      // Counted before the skip test, so a skipped field still counts as asked for.
      ++Asked;
      // Returning with control still null is how an owner tells the panel to skip the field.
      for (const std::string& name : skip)
        if (name == field.FieldName()) return;
      if (field.DataType() == ftSmallint)
        control = new TKestroDBCheckBox(Panel);
      else
        control = new TKestroDBEdit(Panel);
    };
  }
  QWidget* Control(const std::string& name) const { return Panel->FindFieldControl(name); }
  int LabelCount() const { return int(Panel->findChildren<TKestroLabel*>().size()); }

  std::unique_ptr<TTable> Log;
  TDataSource* LogSource = nullptr;
  TVeskFormPanel* Panel = nullptr;
  int Asked = 0;
};

TEST_F(FormPanelTest, ColumnsStandInTheirPlaces) {
  PlainControls();
  // Each string is one column, and its fields are separated by a semicolon or a line break. Three
  // strings give three columns, with a bevel between neighbours, hence two bevels.
  Panel->SetCurrentFields({fldTitle + ";" + fldStatus, fldOwner, fldCustomer + "\r\n" + fldPriority});
  int loaded = 0;
  Panel->AfterLoadForm = [&loaded] { ++loaded; };
  Panel->LoadForm();
  EXPECT_EQ(loaded, 1);
  ASSERT_EQ(Panel->Bevels().size(), 2u);
  // Columns repeat every 140 pixels. Controls start 11 pixels right of the bevel before them: 146
  // + 11 = 157 and 286 + 11 = 297.
  EXPECT_EQ(Panel->Bevels()[0]->x(), 146);
  EXPECT_EQ(Panel->Bevels()[1]->x(), 286);
  EXPECT_EQ(Panel->Bevels()[0]->width(), 2);
  EXPECT_EQ(Panel->Bevels()[0]->y(), 4);
  // The bevel starts at 4, so this height makes it end exactly at FormBottom.
  EXPECT_EQ(Panel->Bevels()[0]->height(), Panel->FormBottom - 4);

  auto* title = qobject_cast<TKestroDBEdit*>(Control(fldTitle));
  auto* status = qobject_cast<TKestroDBEdit*>(Control(fldStatus));
  ASSERT_TRUE(title && status);
  EXPECT_EQ(title->x(), 16);
  EXPECT_EQ(Control(fldOwner)->x(), 157);
  EXPECT_EQ(Control(fldCustomer)->x(), 297);
  EXPECT_EQ(title->width(), 120);
  EXPECT_EQ(title->height(), 18);
  // Label on top, the control two pixels below it, the next label three
  // pixels below the control's row.
  QLabel* titleLabel = title->DisplayLabel();
  ASSERT_NE(titleLabel, nullptr);
  EXPECT_EQ(titleLabel->objectName().toStdString(), fldTitle + "Label");
  EXPECT_EQ(titleLabel->y(), 2);
  EXPECT_EQ(titleLabel->width(), 120);
  EXPECT_EQ(titleLabel->height(), QFontMetrics(Panel->font()).height());
  const int labelBottom = titleLabel->y() + titleLabel->height();
  EXPECT_EQ(title->y(), labelBottom + 2);
  // The row is counted from one pixel above the edit. With a label 15 high, labelBottom is 17, the
  // edit stands at 19 and the next label at 17 + 1 + 18 + 3 = 39.
  EXPECT_EQ(status->DisplayLabel()->y(), labelBottom + 1 + 18 + 3);
  EXPECT_EQ(title->text(), "Printer jams");
  // The fullest columns hold two fields, so the last edit of the first column sets the bottom: its
  // lower edge plus two pixels.
  EXPECT_EQ(Panel->FormBottom, Control(fldStatus)->y() + 18 + 2);
  EXPECT_EQ(Panel->ColumnCount(), 3);
}

TEST_F(FormPanelTest, APairSharesOneRow) {
  PlainControls();
  Panel->SetCurrentFields({fldTitle + ";" + fldPriority + ";" + fldApproved});
  // The partner is named only here, not in the column; the pair alone brings it onto the form.
  Panel->SetPairedFields({fldPriority + "=" + fldProduct});
  Panel->LoadForm();
  auto* priority = qobject_cast<TKestroDBEdit*>(Control(fldPriority));
  auto* severity = qobject_cast<TKestroDBEdit*>(Control(fldProduct));
  ASSERT_TRUE(priority && severity);
  // The usual width of 120 is split into 55 + 10 + 55, which puts the partner 65 pixels to the
  // right. Its label may run five pixels past its edit.
  EXPECT_EQ(priority->width(), 55);
  EXPECT_EQ(severity->width(), 55);
  EXPECT_EQ(severity->x(), priority->x() + 65);
  EXPECT_EQ(severity->y(), priority->y());
  EXPECT_EQ(priority->DisplayLabel()->width(), 55);
  EXPECT_EQ(severity->DisplayLabel()->width(), 60);
  EXPECT_EQ(severity->DisplayLabel()->y(), priority->DisplayLabel()->y());
  // A smallint field: a check box without a label, captioned by its name.
  auto* approved = qobject_cast<TKestroDBCheckBox*>(Control(fldApproved));
  ASSERT_NE(approved, nullptr);
  EXPECT_EQ(approved->text().toStdString(), fldApproved);
  // With no label of its own, the check box stands where the next label would have been, 20 pixels
  // below the top of the edit above.
  EXPECT_EQ(approved->y(), priority->y() - 1 + 18 + 3);
  EXPECT_TRUE(approved->isChecked());
  EXPECT_EQ(Panel->findChild<QLabel*>(QString::fromStdString(fldApproved + "Label")), nullptr);
  // Title, priority and the partner have labels; the check box adds none.
  EXPECT_EQ(LabelCount(), 3);
}

// Names the dataset lacks, empty names and fields the owner skips leave no
// label and no gap; so does a skipped partner.
TEST_F(FormPanelTest, ASkippedFieldLeavesNoLabelAndNoGap) {
  PlainControls({fldOwner, fldProduct});
  // An unknown name, an empty entry and a blank one are mixed in with real fields. None of the
  // three may reach the create event, which is why Asked stays at 4.
  Panel->SetCurrentFields({"NoSuchField;;" + fldOwner + ";  ;" + fldTitle + ";" + fldPriority});
  Panel->SetPairedFields({fldPriority + "=" + fldProduct});
  Panel->LoadForm();
  EXPECT_EQ(Asked, 4);   // owner, title, priority, severity
  EXPECT_EQ(Control(fldOwner), nullptr);
  EXPECT_EQ(Control(fldProduct), nullptr);
  EXPECT_EQ(Panel->findChild<QLabel*>(QString::fromStdString(fldOwner + "Label")), nullptr);
  EXPECT_EQ(Panel->findChild<QLabel*>(QString::fromStdString(fldProduct + "Label")), nullptr);
  EXPECT_EQ(LabelCount(), 2);
  // The panel's own list must agree with its child widgets, or it would keep a label for a skipped
  // field.
  EXPECT_EQ(Panel->Labels().size(), 2u);
  auto* title = qobject_cast<TKestroDBEdit*>(Control(fldTitle));
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->DisplayLabel()->y(), 2);   // first in its column
  // The partner is skipped: the first field takes the whole row again.
  EXPECT_EQ(Control(fldPriority)->width(), 120);
}

TEST_F(FormPanelTest, LookUpClearAndLoadAgain) {
  PlainControls();
  int cleared = 0;
  Panel->BeforeClearForm = [&cleared] { ++cleared; };
  Panel->SetCurrentFields({fldTitle + ";" + fldOwner, fldStatus});
  Panel->LoadForm();
  // Look-up by name ignores case: lower, upper and the original spelling must all give the same
  // widget.
  QWidget* owner = Control(QString::fromStdString(fldOwner).toLower().toStdString());
  ASSERT_NE(owner, nullptr);
  EXPECT_EQ(Control(QString::fromStdString(fldOwner).toUpper().toStdString()), owner);
  EXPECT_EQ(Control(fldOwner), owner);
  const QRect ownerPlace = owner->geometry();
  const int bottom = Panel->FormBottom;

  Panel->LoadForm();   // the first form is cleared
  // LoadForm clears before it builds, even when the panel is still empty, so two loads make two
  // calls.
  EXPECT_EQ(cleared, 2);
  EXPECT_EQ(Control(fldOwner)->geometry(), ownerPlace);
  EXPECT_EQ(Panel->FormBottom, bottom);
  EXPECT_EQ(LabelCount(), 3);
  // Counts every direct child, so a widget left over from the first load would raise the total
  // above 7.
  EXPECT_EQ(Panel->findChildren<QWidget*>(Qt::FindDirectChildrenOnly).size(), 1 + 3 + 3);   // bevel, edits, labels

  // QPointer turns null when its widget is destroyed, so this shows that ClearForm has deleted the
  // control by the time it returns, not merely forgotten it.
  QPointer<QWidget> gone = Control(fldOwner);
  Panel->ClearForm();
  EXPECT_EQ(Control(fldOwner), nullptr);
  EXPECT_TRUE(gone.isNull());
  EXPECT_EQ(LabelCount(), 0);
  EXPECT_TRUE(Panel->Bevels().empty());
}

TEST_F(FormPanelTest, WithoutAnEventOrInDesignModeNothingIsBoundOrMade) {
  // No create event is set yet, so no control can be made and no label may be left behind.
  Panel->SetCurrentFields({fldTitle});
  Panel->LoadForm();
  EXPECT_EQ(LabelCount(), 0);
  EXPECT_EQ(Control(fldTitle), nullptr);

  PlainControls();
  Panel->SetDesignMode(true);
  Panel->LoadForm();
  auto* title = qobject_cast<TKestroDBEdit*>(Control(fldTitle));
  ASSERT_NE(title, nullptr);
  // In design mode the control still learns its field name but gets no data source, so the text
  // stays empty although the row has a title.
  EXPECT_EQ(title->DataSource(), nullptr);
  EXPECT_EQ(title->DataField(), fldTitle);
  EXPECT_TRUE(title->text().isEmpty());
}

TEST_F(FormPanelTest, AFailingEventStillCompletesTheForm) {
  int loaded = 0;
  Panel->AfterLoadForm = [&loaded] { ++loaded; };
  Panel->OnCreateField = [](TField&, QWidget*&, TKestroLabel*) { throw std::runtime_error("no control"); };
  Panel->SetCurrentFields({fldTitle});
  // The exception must reach the caller, yet AfterLoadForm has to run once all the same, so owners
  // can rely on it to end a load.
  EXPECT_THROW(Panel->LoadForm(), std::runtime_error);
  EXPECT_EQ(loaded, 1);
}

// The work-request form as the work-request window builds it: a lookup
// combo where the rules name a lookup table, a check box for smallint
// fields, edits otherwise; the rules then label and protect the controls.
TEST_F(FormPanelTest, BuiltFromTheWorkRequestsAndTheirRules) {
  // Adds one rule row per call through a table of its own. All rules must be stored before the
  // first BindToForm below reads them.
  auto addRule = [this](const std::string& field, const std::string& label, const std::string& lookup, int level) {
    TTable rules(Db);
    rules.SetTableName(tblRules);
    rules.Open();
    rules.Insert();
    rules.FieldByName(fldRuleTableName).SetAsString("LOG");
    rules.FieldByName(fldRuleFieldName).SetAsString(field);
    rules.FieldByName(fldRuleLabel).SetAsString(label);
    rules.FieldByName(fldRuleLookupTab).SetAsString(lookup);
    rules.FieldByName(fldRuleProtected).SetAsInteger(level);
    rules.Post();
  };
  addRule(fldTitle, "Summary", "", rlAdmin);
  addRule(fldStatus, "State & step", tblStatus, 0);
  addRule(fldApproved, "Approved by manager", "", 0);

  TVeskPermission permission;   // a Guest
  TRuleControl control(*Db);
  control.SetPermission(&permission);
  TRules& rules = control.GetRules(*Log);
  // Has to come before LoadForm: the panel's labels are taken from the fields, and a later first
  // read would leave the plain field names on them.
  rules.BindToForm(*Log, nullptr);   // reads the rules: the fields take their labels

  std::vector<std::string> afterCreate;
  Panel->OnCreateField = [this, &rules](TField& field, QWidget*& made, TKestroLabel*) {
    const std::string lookup = rules.GetLookupTab(field.FieldName());
    // The lookup table is tested before the data type, so a rule that names one wins over the
    // check box.
    if (!lookup.empty()) {
      auto* combo = new TKestroDBComboEdit(Panel);
      combo->SetTableCache(&Cache.GetCache(lookup));
      made = combo;
    } else if (field.DataType() == ftSmallint || field.DataType() == ftBoolean) {
      made = new TKestroDBCheckBox(Panel);
    } else {
      made = new TKestroDBEdit(Panel);
    }
  };
  Panel->AfterCreateControl = [&afterCreate](TField& field, QWidget*&, TKestroLabel*) {
    afterCreate.push_back(field.FieldName());
  };
  Panel->SetCurrentFields({fldTitle + ";" + fldStatus, fldApproved + ";" + fldDescription});
  Panel->LoadForm();
  // The label shows "&" as it is: no accelerator.
  auto* statusLabel = Panel->findChild<QLabel*>(QString::fromStdString(fldStatus + "Label"));
  ASSERT_NE(statusLabel, nullptr);
  // Qt reads a single ampersand in a label as a shortcut mark; doubled, it is drawn as one plain
  // character.
  EXPECT_EQ(statusLabel->text(), "State && step");
  // The second call binds the controls that now exist and applies the protection levels to them.
  rules.BindToForm(*Log, Panel);

  EXPECT_EQ(afterCreate, (std::vector<std::string>{fldTitle, fldStatus, fldApproved, fldDescription}));
  auto* title = qobject_cast<TKestroDBEdit*>(Panel->FindFieldControl(fldTitle));
  auto* status = qobject_cast<TKestroDBComboEdit*>(Panel->FindFieldControl(fldStatus));
  auto* approved = qobject_cast<TKestroDBCheckBox*>(Panel->FindFieldControl(fldApproved));
  ASSERT_TRUE(title && status && approved);
  EXPECT_EQ(title->DisplayLabel()->text(), "Summary");
  EXPECT_EQ(title->text(), "Printer jams");
  EXPECT_TRUE(title->Protected());   // a Guest below the rule's level
  EXPECT_EQ(status->DisplayLabel(), statusLabel);
  EXPECT_EQ(status->text(), "Open");
  // The create event sets only the table cache, so the style, button and row limit checked here
  // must come from elsewhere in making the combo.
  EXPECT_EQ(status->Style(), csIncSearchEdit);
  EXPECT_EQ(status->ShowComboButton(), scFocused);
  EXPECT_EQ(status->GetDropDownOptions()->MaxRows(), 20);
  EXPECT_EQ(status->geometry(), QRect(16, status->DisplayLabel()->y() + status->DisplayLabel()->height() + 2, 120, 18));
  EXPECT_TRUE(approved->isChecked());
  EXPECT_EQ(approved->x(), 157);
  EXPECT_EQ(rules.FindFieldControl(fldStatus), status);
  // The rules come from a local that ends with this test, while the panel lives until TearDown, so
  // the binding is undone while both still exist.
  rules.UnbindControls();
}

}   // namespace
