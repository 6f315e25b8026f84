// The record detail box: kinds and sizes of the controls from the fields'
// types and display widths, the label column and shortened captions, colours
// of a read-only record, re-layout on resize, added items, clearing, a box
// narrower than any field, and a box built from the work requests and their
// field rules (labels, a lookup combo, protection).
#include "LookupFixture.h"

#include "controls/ControlHelpers.h"
#include "controls/DBControls.h"
#include "controls/DetailBox.h"
#include "controls/LookupCombo.h"
#include "controls/RuleControl.h"
#include "data/VeskPerm.h"

#include <QCheckBox>
#include <QPushButton>

#include <cstdlib>

namespace {

// An Items table: Name string(10), Code string(1), Notes string(80),
// Active smallint, Due date, Remarks memo; one row.
class DetailBoxTest : public LookupFixture {
 protected:
  void SetUp() override {
    LookupFixture::SetUp();
    Db->CreateTable("Items",
                    {{"Id", ftInteger, 0, true, 1},
                     {"Name", ftString, 10, false, 2},
                     {"Code", ftString, 1, false, 3},
                     {"Notes", ftString, 80, false, 4},
                     {"Active", ftSmallint, 0, false, 5},
                     {"Due", ftDate, 0, false, 6},
                     {"Remarks", ftMemo, 0, false, 7}},
                    {{"", "Id", ixPrimary | ixUnique}});
    Db->ExecSQL("INSERT INTO Items (Id, Name, Code, Notes, Active) VALUES (1, 'Drill', 'D', 'Cordless', 1)");
    Items = std::make_unique<TTable>(Db);
    Items->SetTableName("Items");
    Items->Open();
    Items->FieldByName("Notes").SetDisplayLabel("Longer notes");
    ItemSource = new TDataSource(Window.get());
    ItemSource->SetDataSet(Items.get());
  }
  void TearDown() override {
    Box = nullptr;
    Window.reset();
    Items.reset();
    LookupFixture::TearDown();
  }
  // A box of the given width on the shown window; fields as named (all
  // visible ones when empty).
  TTableDetail* MakeBox(int width, detailOptionSet options = SizeLabels | SizeFields,
                        std::vector<std::string> fields = {"Name", "Code", "Notes", "Active", "Due", "Remarks"}) {
    Box = new TTableDetail(Window.get());
    Box->setGeometry(0, 0, width, 280);
    Window->show();
    Box->SetOptions(options);
    Box->SetDisplayFields(fields);
    Box->SetDatasource(ItemSource);
    return Box;
  }
  int ScrollBar() const { return Box->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, Box); }
  QWidget* Control(const char* name) const { return Box->FindFieldControl(name); }

  std::unique_ptr<TTable> Items;
  TDataSource* ItemSource = nullptr;
  TTableDetail* Box = nullptr;
};

TEST_F(DetailBoxTest, KindsAndSizesFollowTheFields) {
  MakeBox(400);
  const int cw = Box->CharWidth();
  const QFontMetrics labels(Box->LabelFont());
  // The label column fits the widest label with its "*"; the check box's
  // label does not count.
  EXPECT_EQ(Box->MaxLabelWidth(), labels.horizontalAdvance("Longer notes*"));
  EXPECT_EQ(Box->FieldLeft(), 4 + Box->MaxLabelWidth() + 8);
  EXPECT_EQ(Box->MaxFieldWidth(), 400 - ScrollBar() - Box->FieldLeft() - 10);

  auto* name = qobject_cast<TKestroDBEdit*>(Control("name"));
  auto* code = qobject_cast<TKestroDBEdit*>(Control("CODE"));
  auto* notes = qobject_cast<TKestroDBEdit*>(Control("Notes"));
  auto* active = qobject_cast<TKestroDBCheckBox*>(Control("Active"));
  auto* remarks = qobject_cast<TKestroDBMemo*>(Control("Remarks"));
  ASSERT_TRUE(name && code && notes && active && remarks);
  EXPECT_EQ(name->width(), std::min(10 * cw, Box->MaxFieldWidth()));
  EXPECT_EQ(code->width(), 2 * cw);   // a display width of 1 counts as 2
  EXPECT_EQ(notes->width(), std::min(80 * cw, Box->MaxFieldWidth()));
  EXPECT_EQ(name->height(), Box->LineHeight());
  EXPECT_EQ(remarks->height(), 5 * Box->LineHeight());
  EXPECT_EQ(name->text(), "Drill");
  EXPECT_EQ(name->x(), Box->FieldLeft());

  // Stacked from the top margin, six pixels apart.
  EXPECT_EQ(name->y(), 4);
  EXPECT_EQ(code->y(), name->y() + name->height() + 6);

  // The check box: its caption after a blank, its label hidden.
  EXPECT_EQ(active->text(), " Active");
  EXPECT_TRUE(active->isChecked());
  ASSERT_EQ(Box->GetItemCount(), 6);
  auto* activeLabel = qobject_cast<TKestroLabel*>(Box->Content()->findChild<QLabel*>("ActiveLabel"));
  ASSERT_NE(activeLabel, nullptr);
  EXPECT_TRUE(activeLabel->isHidden());
  EXPECT_EQ(activeLabel->Control(), active);
  // Labels: right-aligned in the label column, tied to their controls.
  EXPECT_EQ(name->DisplayLabel()->text(), "Name");
  EXPECT_EQ(name->DisplayLabel()->width(), Box->MaxLabelWidth());
  EXPECT_TRUE(name->DisplayLabel()->alignment() & Qt::AlignRight);
  EXPECT_EQ(Box->GetItemControl(0), name);
  EXPECT_EQ(Box->GetItemControl(3), active);
  EXPECT_EQ(Box->GetItemControl(6), nullptr);
  EXPECT_EQ(Box->FindFieldControl("nothing"), nullptr);
  // Editable record: the field colour.
  EXPECT_EQ(GetControlColor(name), WindowColor());
}

// With UseMemoforEdit a text needing two field widths or more gets a memo.
TEST_F(DetailBoxTest, ALongTextBecomesAMemoOnlyWhenItNeedsTwoFieldWidths) {
  for (int width : {300, 500, 900, 1400}) {
    SCOPED_TRACE(width);
    MakeBox(width, SizeLabels | SizeFields | UseMemoforEdit);
    const int full = 80 * Box->CharWidth();
    const bool memo = full > Box->MaxFieldWidth() && full / Box->MaxFieldWidth() >= 2;
    QWidget* notes = Control("Notes");
    ASSERT_NE(notes, nullptr);
    EXPECT_EQ(qobject_cast<TKestroDBMemo*>(notes) != nullptr, memo);
    if (memo) {
      EXPECT_EQ(notes->height(), full / Box->MaxFieldWidth() * Box->LineHeight());
    }
    EXPECT_TRUE(qobject_cast<TKestroDBEdit*>(Control("Name")));
    delete Box;
  }
  Box = nullptr;
}

// A box narrower than any field: no division by zero, no control without
// height, string fields stay edits.
TEST_F(DetailBoxTest, ANarrowBoxKeepsItsControlsVisible) {
  for (int width : {0, 20, 60}) {
    SCOPED_TRACE(width);
    MakeBox(width, SizeLabels | SizeFields | UseMemoforEdit | FixedSizedFields);
    EXPECT_EQ(Box->MaxFieldWidth(), 2 * Box->CharWidth());
    EXPECT_TRUE(qobject_cast<TKestroDBEdit*>(Control("Notes")));
    for (int i = 0; i < Box->GetItemCount(); ++i) {
      QWidget* control = Box->GetItemControl(i);
      ASSERT_NE(control, nullptr);
      EXPECT_GT(control->height(), 0) << control->objectName().toStdString();
      EXPECT_GT(control->width(), 0) << control->objectName().toStdString();
    }
    delete Box;
  }
  // A string field the owner turns into a memo though it fits one line
  // still gets one line's height.
  Box = new TTableDetail(Window.get());
  Box->setGeometry(0, 0, 400, 200);
  Box->BeforeFieldCreate = [](TField& field, detailFieldType& kind, int&) {
    if (field.FieldName() == "Code") kind = dfMemo;
  };
  Box->SetDisplayFields({"Code"});
  Box->SetDatasource(ItemSource);
  auto* memo = qobject_cast<TKestroDBMemo*>(Control("Code"));
  ASSERT_NE(memo, nullptr);
  EXPECT_EQ(memo->height(), Box->LineHeight());
}

TEST_F(DetailBoxTest, ALabelWiderThanTheColumnIsShortened) {
  MakeBox(400, SizeFields);
  const QFontMetrics labels(Box->LabelFont());
  struct TCase {
    int Width;
    QString Expected;
  };
  const TCase cases[] = {
      {labels.horizontalAdvance("Longer notes*"), "Longer notes"},
      {labels.horizontalAdvance("Longer..."), "Longer..."},
      {labels.horizontalAdvance("Lo...") + 1, "Lo..."},
      {2, "..."},
  };
  for (const TCase& row : cases) {
    SCOPED_TRACE(row.Expected.toStdString());
    Box->SetMaxLabelWidth(row.Width);
    auto* notes = qobject_cast<TKestroDBEdit*>(Control("Notes"));
    ASSERT_NE(notes, nullptr);
    EXPECT_EQ(notes->DisplayLabel()->text(), row.Expected);
    EXPECT_EQ(Box->FieldLeft(), 4 + row.Width + 8);
    EXPECT_EQ(notes->x(), Box->FieldLeft());
  }
  // The check box keeps its whole caption.
  EXPECT_EQ(qobject_cast<QCheckBox*>(Control("Active"))->text(), " Active");
}

TEST_F(DetailBoxTest, AReadOnlyRecordShowsTheButtonFace) {
  Items->SetReadOnly(true);
  MakeBox(400);
  for (const char* field : {"Name", "Notes", "Remarks"})
    EXPECT_EQ(GetControlColor(Control(field)), ButtonFaceColor()) << field;
  Items->SetReadOnly(false);
  Box->SetFieldColor(QColor(255, 255, 224));
  for (const char* field : {"Name", "Notes", "Remarks"})
    EXPECT_EQ(GetControlColor(Control(field)), QColor(255, 255, 224)) << field;
}

TEST_F(DetailBoxTest, AResizeLaysOutTheSameControlsAgain) {
  MakeBox(300);
  QWidget* notes = Control("Notes");
  const int before = Box->MaxFieldWidth();
  Box->resize(700, 280);
  EXPECT_EQ(Control("Notes"), notes);   // placed again, not made again
  EXPECT_EQ(Box->MaxFieldWidth(), before + 400);
  EXPECT_EQ(notes->width(), std::min(80 * Box->CharWidth(), Box->MaxFieldWidth()));

  // Switched off, the box no longer follows its size.
  Box->SetActive(false);
  Box->resize(300, 280);
  EXPECT_EQ(Box->MaxFieldWidth(), before + 400);
  Box->SetActive(true);
  EXPECT_EQ(Box->MaxFieldWidth(), before);
}

TEST_F(DetailBoxTest, AddedItemsFollowTheFieldsAndGoWhenCleared) {
  int deleted = 0;
  MakeBox(400);
  Box->BeforeDelete = [&deleted] { ++deleted; };
  QWidget* remarks = Control("Remarks");
  int position = remarks->y() + remarks->height();
  QPushButton* button = Box->AddButton("Options...", position);
  EXPECT_EQ(button->y(), remarks->y() + remarks->height() + 6);
  EXPECT_EQ(button->height(), Box->LineHeight() + 8);
  EXPECT_EQ(button->x(), Box->FieldLeft());
  EXPECT_EQ(position, button->y() + button->height());
  QCheckBox* box = Box->AddCheckBox("Show inactive", position);
  EXPECT_FALSE(box->isChecked());
  EXPECT_EQ(box->y(), button->y() + button->height() + 6);
  EXPECT_EQ(Box->GetItemCount(), 8);
  EXPECT_EQ(Box->GetItemControl(6), nullptr);

  // A re-layout keeps them below the fields.
  Box->SetLineSpacing(10);
  remarks = Control("Remarks");
  EXPECT_EQ(button->y(), remarks->y() + remarks->height() + 10);
  EXPECT_EQ(box->y(), button->y() + button->height() + 10);
  EXPECT_GE(Box->Content()->height(), box->y() + box->height() + 4);

  QPointer<QPushButton> gone = button;
  Box->SetDatasource(nullptr);
  EXPECT_EQ(deleted, 1);
  EXPECT_TRUE(gone.isNull());
  EXPECT_EQ(Box->GetItemCount(), 0);
  EXPECT_EQ(Box->GetShownItemCount(), 0);
  EXPECT_TRUE(Box->Content()->findChildren<QWidget*>().isEmpty());
}

TEST_F(DetailBoxTest, EveryVisibleFieldWhenNoneAreNamedAndMissingNamesAreLeftOut) {
  Items->FieldByName("Id").SetVisible(false);
  MakeBox(400, SizeLabels | SizeFields, {});
  EXPECT_EQ(Box->GetItemCount(), 6);
  EXPECT_EQ(Control("Id"), nullptr);
  delete Box;
  MakeBox(400, SizeLabels | SizeFields, {"Name", "NoSuchField", "Due"});
  EXPECT_EQ(Box->GetItemCount(), 2);
  // A date edit's double-click goes to the owner.
  TKestroDBEdit* clicked = nullptr;
  Box->OnDateDblClick = [&clicked](TKestroDBEdit* edit) { clicked = edit; };
  QTest::mouseDClick(Control("Due"), Qt::LeftButton);
  EXPECT_EQ(clicked, Control("Due"));
  clicked = nullptr;
  QTest::mouseDClick(Control("Name"), Qt::LeftButton);
  EXPECT_EQ(clicked, nullptr);
}

// A closed dataset builds nothing and fails nothing; the box builds once
// the dataset is open and the box lays out again. The focus marker outlives
// the controls it visited.
TEST_F(DetailBoxTest, AClosedSourceBuildsLaterAndTheMarkerOutlivesTheControls) {
  Items->Close();
  MakeBox(400);
  EXPECT_EQ(Box->GetItemCount(), 0);
  Items->Open();
  Box->resize(420, 280);
  EXPECT_EQ(Box->GetItemCount(), 6);

  QPointer<QWidget> marker = new QLabel(">", Window.get());
  Box->SetCursorImage(marker);
  Box->SetDatasource(ItemSource);   // made again, with the marker
  Window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(Window.get()));
  auto* name = qobject_cast<TKestroDBEdit*>(Control("Name"));
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(name->CursorImage(), marker);
  name->setFocus();
  SettleEvents();
  EXPECT_EQ(marker->parentWidget(), Box->Content());
  Box->ClearItems();
  EXPECT_FALSE(marker.isNull());
  EXPECT_FALSE(Box->Content()->isAncestorOf(marker));
}

// The box over the work requests with their field rules: rule labels, a
// lookup combo for the field with a lookup table, and a Guest's protection.
TEST_F(DetailBoxTest, BuiltFromTheWorkRequestsAndTheirRules) {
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
  addRule(fldStatus, "State", tblStatus, 0);
  addRule(fldApproved, "Approved by manager", "", 0);

  TTable log(Db);
  log.SetTableName(tblLog);
  log.Open();
  log.Insert();
  log.FieldByName(fldID).SetAsInteger(1);
  log.FieldByName(fldTitle).SetAsString("Printer jams");
  log.FieldByName(fldStatus).SetAsString("Open");
  log.Post();
  TDataSource source;
  source.SetDataSet(&log);

  TVeskPermission permission;   // a Guest
  TRuleControl control(*Db);
  control.SetPermission(&permission);
  TRules& rules = control.GetRules(log);
  rules.BindToForm(log, nullptr);   // reads the rules: the fields take their labels

  Box = new TTableDetail(Window.get());
  Box->setGeometry(0, 0, 420, 280);
  Window->show();
  Box->SetDisplayFields({fldTitle, fldStatus, fldOwner, fldApproved, fldOpenDate, fldEstEffort, fldDescription});
  Box->BeforeFieldCreate = [&rules](TField& field, detailFieldType& kind, int&) {
    if (!rules.GetLookupTab(field.FieldName()).empty()) kind = dfLookupCombo;
  };
  Box->AfterFieldCreate = [this, &rules](TField& field, QWidget* made, int&) {
    if (auto* combo = qobject_cast<TKestroComboEdit*>(made)) {
      combo->SetTableCache(&Cache.GetCache(rules.GetLookupTab(field.FieldName())));
      combo->resize(160, combo->height());
    }
  };
  Box->SetDatasource(&source);
  auto* approvedBox = qobject_cast<QCheckBox*>(Box->FindFieldControl(fldApproved));
  ASSERT_NE(approvedBox, nullptr);
  EXPECT_EQ(approvedBox->text(), " Approved by manager");   // the field's label after a blank
  rules.BindToForm(log, Box);

  auto* title = qobject_cast<TKestroDBEdit*>(Box->FindFieldControl(fldTitle));
  auto* status = qobject_cast<TKestroComboEdit*>(Box->FindFieldControl(fldStatus));
  auto* approved = qobject_cast<TKestroDBCheckBox*>(Box->FindFieldControl(fldApproved));
  auto* description = qobject_cast<TKestroDBMemo*>(Box->FindFieldControl(fldDescription));
  ASSERT_TRUE(title && status && approved && description);
  EXPECT_EQ(title->DisplayLabel()->text(), "Summary");
  EXPECT_EQ(title->text(), "Printer jams");
  EXPECT_EQ(status->DisplayLabel()->text(), "State");
  EXPECT_EQ(status->TableCache(), Status);
  EXPECT_EQ(status->text(), "Open");
  EXPECT_EQ(status->height(), Box->LineHeight() + 3);
  EXPECT_EQ(status->width(), 160);
  EXPECT_EQ(status->Style(), csIncSearch);
  // The label column was measured on the rules' labels.
  const QFontMetrics labels(Box->LabelFont());
  EXPECT_GE(Box->MaxLabelWidth(), labels.horizontalAdvance("Summary*"));
  // The Guest may not change the title: the rules protect it.
  EXPECT_TRUE(title->Protected());
  EXPECT_EQ(GetControlColor(title), ButtonFaceColor());
  // A re-layout keeps the rules' read-only look and the labels in their column.
  Box->resize(440, 300);
  EXPECT_EQ(GetControlColor(title), ButtonFaceColor());
  EXPECT_EQ(GetControlColor(Box->FindFieldControl(fldOwner)), WindowColor());
  EXPECT_LE(status->DisplayLabel()->geometry().right(), status->x());
  EXPECT_EQ(rules.FindFieldControl(fldTitle), title);
  int position = description->y() + description->height();
  Box->AddButton("Options...", position);
  // A picture of the box for those who review it, when asked for.
  if (const char* picture = std::getenv("KESTRO_DETAILBOX_PNG")) {
    EXPECT_TRUE(Box->grab().save(QString::fromLocal8Bit(picture)));
  }
  rules.UnbindControls();
}

}   // namespace
