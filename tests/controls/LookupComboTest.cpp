// Lookup combos bound to the fixture's Tasks.Status with the Status cache
// (Open, Closed, Assigned active; Hold, Gone inactive).
#include "LookupFixture.h"

#include "controls/LookupCombo.h"

#include <QLineEdit>
#include <QStyle>
#include <QToolButton>

namespace {

// The three controls are children of Window and are deleted with it, so the raw pointers must not
// be used after Window is reset.
class LookupComboTest : public LookupFixture {
 protected:
  TKestroDBComboEdit* Combo = nullptr;
  QToolButton* Info = nullptr;
  QLineEdit* Other = nullptr;
  void SetUp() override {
    // The base runs first because it creates the Window, Source and Status used below.
    LookupFixture::SetUp();
    Combo = new TKestroDBComboEdit(Window.get());
    Combo->setGeometry(100, 60, 120, 24);
    Combo->SetDataSource(Source);
    Combo->SetDataField("Status");
    Combo->SetTableCache(Status);
    Info = new QToolButton(Window.get());
    Info->resize(12, 12);
    Info->hide();
    Combo->SetInfoButton(Info);
    Other = new QLineEdit(Window.get());
    Other->setGeometry(100, 150, 120, 24);
  }
  void Enter() {
    Combo->setFocus();
    SettleEvents();
  }
  // Focus has to go to another control for the combo to see an exit; Other is there for that.
  void Leave() {
    Other->setFocus();
    SettleEvents();
  }
  // Backspace empties the selected text first, so completion starts from nothing and an empty text
  // still clears the combo.
  void Retype(const char* text) {
    Combo->selectAll();
    QTest::keyClick(Combo, Qt::Key_Backspace);
    QTest::keyClicks(Combo, text);
  }
};

TEST_F(LookupComboTest, OffersActiveValuesAndShowsTheInfoButtonForKnownOnes) {
  ShowWindow();
  // Showing the window may give the combo the focus, so it is moved away before the unentered
  // state is checked.
  Leave();
  EXPECT_TRUE(Combo->Items().isEmpty());
  EXPECT_FALSE(Combo->ShowsButton());
  Enter();
  EXPECT_TRUE(Combo->ShowsButton());
  EXPECT_EQ(Combo->Items(), QStringList({"Assigned", "Closed", "Open"}));   // the cache's order
  // Info sits above the combo's right end.
  EXPECT_EQ(Info->x(), Combo->x() + Combo->width() - (Info->width() / 3) * 2);
  // With the geometry from SetUp this is x = 100 + 120 - 8 = 212 and y = 60 - 12 - 1 = 47.
  EXPECT_EQ(Info->y(), Combo->y() - Info->height() - 1);

  struct TCase {
    const char* Typed;
    const char* Shown;
    bool Known;
  };
  const TCase cases[] = {
      {"as", "Assigned", true},   // an active value, completed
      {"hold", "hold", true},     // an inactive value
      {"GONE", "GONE", true},   {"Nowhere", "Nowhere", false}, {"", "", false},
  };
  // One combo runs through the cases in order, so the button has to appear for known values and
  // disappear again for the last two.
  for (const auto& c : cases) {
    Retype(c.Typed);
    EXPECT_EQ(Combo->text(), c.Shown) << c.Typed;
    EXPECT_EQ(Combo->IsKnownValue(), c.Known) << c.Typed;
    EXPECT_EQ(Info->isVisible(), c.Known) << c.Typed;
  }

  Retype("Nowhere");   // free text reaches the field on leaving
  Leave();
  EXPECT_FALSE(Info->isVisible());
  EXPECT_TRUE(Combo->Items().isEmpty());
  EXPECT_EQ(Combo->text(), "Nowhere");
  // The text is in the current record's edit buffer and has not been posted, which is why Cancel
  // can still take it back.
  EXPECT_EQ(Tasks->FieldByName("Status").AsString(), "Nowhere");
  EXPECT_FALSE(Combo->IsKnownValue());
  Tasks->Cancel();
  EXPECT_EQ(Combo->text(), "Open");   // the stored value, though no item now
  EXPECT_TRUE(AppErrors.empty());
}

TEST_F(LookupComboTest, ANarrowComboWidensItsListAndALongCaptionMovesTheInfoButton) {
  auto* label = new TKestroLabel("A caption far longer than the combo is wide", Window.get());
  label->move(100, 40);
  label->adjustSize();
  Combo->SetDisplayLabel(label);
  Combo->SetAlignLabel(LabelAlignTop);
  // The label was placed at y = 40; aligning it moves its top to the combo's 60.
  EXPECT_EQ(label->y(), Combo->y());
  EXPECT_EQ(label->Control(), Combo);
  Combo->setFixedWidth(30);
  ShowWindow();
  Enter();
  const QFontMetrics metrics(Combo->font());
  int widest = 0;
  // Hold and Gone are left out because the list offers active values, and the width is measured
  // over what it offers.
  for (const char* value : {"Open", "Closed", "Assigned"}) widest = std::max(widest, metrics.horizontalAdvance(value));
  EXPECT_EQ(Combo->DropDownOptions()->Width(),
            widest + Combo->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, Combo) + 8);
  // The usual place would be x = 100 + 30 - 8 = 122, but the long caption pushes the button just
  // past the combo's right edge, to 130.
  EXPECT_EQ(Info->x(), Combo->x() + Combo->width());
}

TEST_F(LookupComboTest, TheRegistryListsLiveCombosInCreationOrder) {
  // The count already includes the fixture's Combo, so the checks are relative to it and the new
  // combos start at index before.
  const size_t before = LookupComboRegistry().size();
  auto* first = new TKestroDBComboEdit(Window.get());
  auto* second = new TKestroDBComboEdit(Window.get());
  auto* third = new TKestroDBComboEdit(Window.get());
  // This is a copy and does not follow later changes, so it is read again after the delete.
  auto registry = LookupComboRegistry();
  ASSERT_EQ(registry.size(), before + 3);
  // Deleting the middle one shows that the others close up without changing order.
  delete second;
  registry = LookupComboRegistry();
  ASSERT_EQ(registry.size(), before + 2);
  EXPECT_EQ(registry[before], first);
  EXPECT_EQ(registry[before + 1], third);
  EXPECT_EQ(LookupComboCount(), int(before + 2));
  EXPECT_EQ(registry.front(), Combo);
  EXPECT_EQ(first->LookupState(), 0);
  // Combo, first and third go with the window: before + 2 - 3 = before - 1. TearDown then resets a
  // pointer that is already null.
  Window.reset();   // the window's combos leave with it
  EXPECT_EQ(LookupComboCount(), int(before) - 1);
}

TEST_F(LookupComboTest, ACacheChangedByAnotherProgramShowsAtTheNextEntry) {
  TSession otherSession{"Other"};
  // A second session with its own stamps plays the other program; neither Status nor Revisions
  // takes part in its write.
  TDatabase& other = Installed.Open(otherSession, "Other");
  TVeskRevisions otherStamps;
  otherStamps.SetDatabase(&other);
  ShowWindow();
  Enter();
  EXPECT_EQ(Combo->Items().size(), 3);
  // The items are filled on entry, so the combo must be left and entered again to pick up the new
  // row.
  Leave();
  other.ExecSQL("INSERT INTO " + QuoteIdent(tblStatus) + " (" + QuoteIdent(fldStatus) + ", " + QuoteIdent(fldInactive) +
                    ") VALUES (?, ?)",
                {"Waiting", 0});
  // The table is stamped after the insert, so whoever notices the change also finds the row.
  otherStamps.Touch(tblStatus);
  Status->Reload();   // what the minute's check does
  Enter();
  EXPECT_TRUE(Combo->Items().contains("Waiting"));
}

}   // namespace
