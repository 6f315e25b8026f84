// The data-aware incremental combo on the fixture's Tasks table: showing the
// field, typing and choosing, the write at post and on leaving, and values
// that cannot be written.
#include "LookupFixture.h"

#include "controls/DBIncCombo.h"

#include <QLineEdit>
#include <QVBoxLayout>

namespace {

// Combo and Other are children of the fixture's window, which deletes them. Other exists to take
// the focus, so that a test can leave the combo. Tests that type show the window first, since
// focus needs an active window.
class DBIncComboTest : public LookupFixture {
 protected:
  TDBIncCombo* Combo = nullptr;
  QLineEdit* Other = nullptr;
  void SetUp() override {
    // The base set-up comes first: it makes the window, source and table used below.
    LookupFixture::SetUp();
    auto* layout = new QVBoxLayout(Window.get());
    Combo = new TDBIncCombo(Window.get());
    Other = new QLineEdit(Window.get());
    layout->addWidget(Combo);
    layout->addWidget(Other);
    Combo->SetItems({"Open", "Closed", "Assigned"});
    Combo->SetDataSource(Source);
    Combo->SetDataField("Status");
  }
  // Typed keys replace the shown value because all of it is selected, and the selection waits
  // until the focus events have run. With empty keys the text is just left selected, ready for one
  // Backspace to clear it.
  void TypeInto(TDBIncCombo* combo, const char* keys) {
    combo->setFocus();
    SettleEvents();
    combo->selectAll();
    QTest::keyClicks(combo, keys);
  }
};

TEST_F(DBIncComboTest, ShowsTheRecordsValueEvenWhenNoItemHasIt) {
  EXPECT_EQ(Combo->text(), "Open");
  EXPECT_EQ(Combo->ItemIndex(), 0);
  Tasks->Next();
  EXPECT_EQ(Combo->text(), "Closed");
  EXPECT_EQ(Combo->ItemIndex(), 1);
  // The SQL goes past the dataset, so the Refresh is needed before the new value can show. No item
  // is called "Parked", so the text appears with index -1.
  Db->ExecSQL("UPDATE Tasks SET Status = 'Parked' WHERE Id = 3");
  Tasks->Refresh();
  Tasks->Last();
  EXPECT_EQ(Combo->text(), "Parked");
  EXPECT_EQ(Combo->ItemIndex(), -1);
  EXPECT_EQ(Tasks->State(), dsBrowse);   // reading is never a change

  Combo->SetItems({"Open", "Parked"});   // new items: the field is read again
  EXPECT_EQ(Combo->ItemIndex(), 1);

  Combo->SetUseValues(true);   // a value among no Values: empty text, no item
  Combo->SetValues({"O", "P"});
  EXPECT_EQ(Combo->text(), "");
  EXPECT_EQ(Combo->ItemIndex(), -1);
  // CopyText goes from a value to the item at the same position: "P" is second in Values, so it
  // gives the second item, "Parked". An unknown value gives an empty text.
  EXPECT_EQ(Combo->CopyText("P"), "Parked");
  EXPECT_EQ(Combo->CopyText("X"), "");
}

TEST_F(DBIncComboTest, TypingChoosesAndThePostWritesIt) {
  ShowWindow();
  // Two lower-case letters are enough: "Assigned" is the item that starts with them, and the combo
  // fills in the rest.
  TypeInto(Combo, "as");
  EXPECT_EQ(Combo->text(), "Assigned");
  EXPECT_EQ(Tasks->State(), dsEdit);
  EXPECT_EQ(Tasks->FieldByName("Status").AsString(), "Open");   // pending until the record is updated
  Tasks->Post();
  EXPECT_EQ(Stored("Status", 1), TValue("Assigned"));

  TypeInto(Combo, "cx");   // strict: the x is refused
  EXPECT_EQ(Combo->text(), "Closed");
  Other->setFocus();   // leaving writes
  SettleEvents();
  // Leaving the combo writes only to the field of the record in edit; the table gets the value at
  // the Post below.
  EXPECT_EQ(Tasks->FieldByName("Status").AsString(), "Closed");
  Tasks->Post();
  EXPECT_EQ(Stored("Status", 1), TValue("Closed"));
  EXPECT_TRUE(AppErrors.empty());
}

TEST_F(DBIncComboTest, BlankTextsClearTheFieldOrReachTheSetTextHook) {
  ShowWindow();
  Combo->SetCanBeBlank(true);
  TypeInto(Combo, "");
  QTest::keyClick(Combo, Qt::Key_Backspace);
  EXPECT_EQ(Combo->text(), "");
  Tasks->Post();
  // A blank is stored as null, not as an empty string.
  EXPECT_TRUE(Stored("Status", 1).IsNull());

  std::vector<std::string> heard;
  // The hook takes over the write, so it must set the field itself. It hears the empty text
  // exactly once, at the post, and turns it into "Unknown".
  Tasks->FieldByName("Status").OnSetText = [&heard](TField& field, const std::string& text) {
    heard.push_back(text);
    field.SetAsString(text.empty() ? "Unknown" : text);
  };
  Tasks->Next();
  TypeInto(Combo, "");
  QTest::keyClick(Combo, Qt::Key_Backspace);
  Tasks->Post();
  EXPECT_EQ(heard, std::vector<std::string>{""});
  EXPECT_EQ(Stored("Status", 2), TValue("Unknown"));
  // The hook refers to the local list heard, so it is removed before that list goes out of scope.
  Tasks->FieldByName("Status").OnSetText = nullptr;
}

TEST_F(DBIncComboTest, NoTypingWithoutAutoEditOrOnAReadOnlyField) {
  ShowWindow();
  Source->SetAutoEdit(false);
  TypeInto(Combo, "c");
  EXPECT_EQ(Combo->text(), "Open");
  EXPECT_EQ(Tasks->State(), dsBrowse);
  Tasks->Edit();   // another way into the edit state
  TypeInto(Combo, "c");
  EXPECT_EQ(Combo->text(), "Closed");
  // Cancel drops the pending "Closed" and the combo shows the field's value again.
  Tasks->Cancel();
  EXPECT_EQ(Combo->text(), "Open");

  Source->SetAutoEdit(true);
  // Auto-edit is on again, so only the read-only field can be what refuses the key here.
  Tasks->FieldByName("Status").SetReadOnly(true);
  TypeInto(Combo, "c");
  EXPECT_EQ(Combo->text(), "Open");
  EXPECT_EQ(Tasks->State(), dsBrowse);
}

// A typed text that its field refuses (a word for a number): leaving the
// combo reports it, keeps it and gives the focus back; a post reports it
// too and leaves the record in edit.
TEST_F(DBIncComboTest, AValueTheFieldRefusesIsReportedAndKept) {
  Combo->SetDataField("Qty");
  Combo->SetItems({});
  // With this style and no items the combo accepts free text, so "many" gets as far as the integer
  // field, which is where it must be refused.
  Combo->SetStyle(csIncSearchEdit);
  ShowWindow();
  EXPECT_EQ(Combo->text(), "10");
  TypeInto(Combo, "many");
  EXPECT_EQ(Combo->text(), "many");
  Other->setFocus();
  SettleEvents();
  SettleEvents();
  ASSERT_EQ(AppErrors.size(), 1u);
  EXPECT_NE(AppErrors[0].find("many"), std::string::npos) << AppErrors[0];
  EXPECT_TRUE(Combo->hasFocus());
  EXPECT_EQ(Combo->text(), "many");
  EXPECT_EQ(Tasks->State(), dsEdit);

  // Here the error goes to the caller of Post and not to the error handler, which is why AppErrors
  // still holds one entry further down.
  EXPECT_ANY_THROW(Tasks->Post());
  EXPECT_EQ(Tasks->State(), dsEdit);
  EXPECT_EQ(Combo->text(), "many");
  EXPECT_EQ(Stored("Qty", 1), TValue(int64_t(10)));

  Combo->selectAll();
  QTest::keyClicks(Combo, "12");
  Other->setFocus();
  SettleEvents();
  EXPECT_EQ(AppErrors.size(), 1u);
  Tasks->Post();
  EXPECT_EQ(Stored("Qty", 1), TValue(int64_t(12)));
}

TEST_F(DBIncComboTest, ARefusingNewItemHandlerShowsTheStoredValueAgain) {
  Combo->SetStyle(csIncSearchEdit);
  // The handler sees this flag by reference, so the same handler refuses the first "Parked" and
  // accepts the second.
  bool refuse = true;
  Combo->SetOnNewItem([&refuse](TCustomIncListBoxCombo*) {
    if (refuse) throw std::runtime_error("not a status");
  });
  ShowWindow();
  TypeInto(Combo, "Parked");
  Other->setFocus();
  SettleEvents();
  EXPECT_EQ(Combo->text(), "Open");
  EXPECT_EQ(Tasks->FieldByName("Status").AsString(), "Open");
  EXPECT_TRUE(AppErrors.empty());   // a refusal by the handler is no error
  refuse = false;
  TypeInto(Combo, "Parked");
  Other->setFocus();
  SettleEvents();
  EXPECT_EQ(Tasks->FieldByName("Status").AsString(), "Parked");
}

TEST_F(DBIncComboTest, TheFlatVariantShowsItsMarkerWhileFocused) {
  auto* flat = new TVeskDBIncCombo(Window.get());
  Window->layout()->addWidget(flat);
  auto* marker = new QWidget(Window.get());
  marker->resize(8, 8);
  // Hidden explicitly, because showing a window also shows the children that were not hidden by
  // hand.
  marker->hide();
  flat->SetCursorImage(marker);
  flat->SetDataSource(Source);
  flat->SetDataField("Status");
  ShowWindow();
  flat->setFocus();
  SettleEvents();
  EXPECT_TRUE(marker->isVisible());
  // The marker stands 2 pixels left of the combo: being 8 wide, it starts 10 pixels before the
  // combo's left edge.
  EXPECT_EQ(marker->x(), flat->x() - marker->width() - 2);
  Other->setFocus();
  SettleEvents();
  EXPECT_FALSE(marker->isVisible());
}

TEST_F(DBIncComboTest, ErrorsWhileTheListShowsGoToTheErrorHandler) {
  ShowWindow();
  // The Down key below opens the list and so runs this handler. Its exception must not travel
  // through Qt's event handling, so it ends up in AppErrors and the list stays closed.
  Combo->SetOnDropDown([](TCustomIncCombo*, TDropDownState) { throw std::runtime_error("no list today"); });
  Combo->setFocus();
  SettleEvents();
  QTest::keyClick(Combo, Qt::Key_Down);
  ASSERT_EQ(AppErrors.size(), 1u);
  EXPECT_EQ(AppErrors[0], "no list today");
  EXPECT_FALSE(Combo->DroppedDown());
}

}   // namespace
