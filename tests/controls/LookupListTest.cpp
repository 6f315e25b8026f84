// The lookup list and the value list over the fixture's Status values
// (Open, Closed, Assigned active; Hold, Gone inactive).
#include "LookupFixture.h"

#include "controls/LookupList.h"

#include <QLineEdit>
#include <QVBoxLayout>

namespace {

class LookupListTest : public LookupFixture {};

QStringList Q(std::initializer_list<const char*> texts) {
  QStringList list;
  for (const char* t : texts) list << t;
  return list;
}

// The options are bits and combine: tloActiveOnly drops Gone and Hold, and tloAddBlank puts an
// empty item before the sorted values.
TEST_F(LookupListTest, BoundListsOfferTheCachesValuesByOption) {
  struct TCase {
    TKestrolookupOptions Options;
    QStringList Items;
  };
  const TCase cases[] = {
      {0, Q({"Assigned", "Closed", "Gone", "Hold", "Open"})},
      {tloAddBlank, Q({"", "Assigned", "Closed", "Gone", "Hold", "Open"})},
      {tloActiveOnly, Q({"Assigned", "Closed", "Open"})},
      {tloActiveOnly | tloAddBlank, Q({"", "Assigned", "Closed", "Open"})},
  };
  for (const auto& c : cases) {
    // A fresh list for each case, so no option carries over. It is destroyed before its parent
    // Window and leaves the window's children by itself.
    TKestroLookupList list(Window.get());
    list.SetOptions(c.Options);
    list.SetTableCache(Status);
    EXPECT_EQ(list.Items(), c.Items) << c.Options;
    // The limit of a bound list is the same under all four option sets; an unbound list in a later
    // test reports 0.
    EXPECT_EQ(list.MaxLength(), 30);
  }
}

TEST_F(LookupListTest, TypingCompletesAndABoundListRefusesTextsThatLeadNowhere) {
  auto* layout = new QVBoxLayout(Window.get());
  auto* yesNo = new TKestroLookupList(Window.get());
  yesNo->SetOptions(tloYesNo);
  auto* bound = new TKestroLookupList(Window.get());
  bound->SetTableCache(Status);
  layout->addWidget(yesNo);
  layout->addWidget(bound);
  ShowWindow();

  yesNo->setFocus();
  QTest::keyClicks(yesNo, "y");
  EXPECT_EQ(yesNo->text(), "Yes");
  // The completed part stays selected, so the next key replaces it instead of being added behind
  // it.
  EXPECT_EQ(yesNo->selectedText(), "es");

  bound->setFocus();
  // The c completes to Closed, the l replaces the selected rest and completes again, and no value
  // begins with Clx.
  QTest::keyClicks(bound, "clx");
  EXPECT_EQ(bound->text().left(2), "Cl");   // the x led to no value and was refused
  EXPECT_EQ(bound->text(), "Closed");
}

TEST_F(LookupListTest, AnUnboundListRemembersTypedTextsAcrossBindings) {
  auto* layout = new QVBoxLayout(Window.get());
  auto* list = new TKestroLookupList(Window.get());
  auto* other = new QLineEdit(Window.get());
  layout->addWidget(list);
  layout->addWidget(other);
  list->SetOptions(tloUseHistory);
  int exits = 0;
  QObject::connect(list, &TKestroLookupList::Exited, [&exits] { ++exits; });
  ShowWindow();

  // The third text differs from the first in case alone and must not become a second item.
  for (const char* typed : {"Zeta", "alpha", "ZETA"}) {
    list->setFocus();
    list->selectAll();
    QTest::keyClicks(list, typed);
    // The text is taken in when the list loses the focus, so each round has to leave it.
    other->setFocus();
    SettleEvents();
  }
  EXPECT_EQ(exits, 3);
  EXPECT_EQ(list->Items(), Q({"alpha", "Zeta"}));   // sorted, the same text only once
  EXPECT_EQ(list->MaxLength(), 0);                  // no limit

  // Binding replaces the items with the five values of the cache, while the typed texts are kept
  // aside for the next unbinding.
  list->SetTableCache(Status);
  EXPECT_EQ(list->Items().size(), 5);
  list->SetTableCache(nullptr);
  EXPECT_EQ(list->Items(), Q({"alpha", "Zeta"}));

  list->SetOptions(0);   // no history: unbinding gives an empty list
  list->SetTableCache(Status);
  list->SetTableCache(nullptr);
  EXPECT_TRUE(list->Items().isEmpty());
}

// ComboExit is called directly, so this test needs neither a shown window nor the focus.
TEST_F(LookupListTest, LeavingPutsANewTypedTextAtTheTopOfTheHistory) {
  TKestroLookupList list(Window.get());
  list.SetOptions(tloUseHistory);
  int exits = 0;
  QObject::connect(&list, &TKestroLookupList::Exited, [&exits] { ++exits; });
  // The history grows as beta; alpha, beta; then BETA is known and changes nothing; then gamma,
  // alpha, beta. The empty text adds nothing but still counts as an exit, hence five.
  for (const char* typed : {"beta", "alpha", "BETA", "gamma", ""}) {
    list.setText(typed);
    list.ComboExit();
  }
  EXPECT_EQ(exits, 5);
  EXPECT_EQ(list.History(), Q({"gamma", "alpha", "beta"}));   // newest first, known texts not again
  EXPECT_EQ(list.Items(), Q({"alpha", "beta", "gamma"}));     // the items stay sorted
  // A round trip through a binding must restore both the history order and the sorted items.
  list.SetTableCache(Status);
  list.SetTableCache(nullptr);
  EXPECT_EQ(list.History(), Q({"gamma", "alpha", "beta"}));
  EXPECT_EQ(list.Items(), Q({"alpha", "beta", "gamma"}));

  // Bound and Yes/No lists take nothing in.
  list.SetTableCache(Status);
  list.setText("Zulu");
  list.ComboExit();
  EXPECT_FALSE(list.History().contains("Zulu"));
  TKestroLookupList yesNo(Window.get());
  // Yes/No takes precedence over the history option: the typed Maybe enters neither the items nor
  // the history.
  yesNo.SetOptions(tloYesNo | tloUseHistory);
  yesNo.setText("Maybe");
  yesNo.ComboExit();
  EXPECT_EQ(yesNo.Items(), Q({"No", "Yes"}));
  EXPECT_TRUE(yesNo.History().isEmpty());
}

TEST_F(LookupListTest, ColumnWidthTextsMustBeNumbers) {
  // An empty piece between separators gives -1, which keeps the later widths in their columns.
  EXPECT_EQ(ParseColumnWidths("12;;7"), (std::vector<int>{12, -1, 7}));
  EXPECT_EQ(ParseColumnWidths("5\t\t8"), (std::vector<int>{5, -1, 8}));   // a tab separates, not the semicolon
  // With a tab as separator, 8;9 is a single piece and not a number.
  EXPECT_THROW(ParseColumnWidths("5\t8;9"), EInvalidOperation);
  TKestroDBList grid(Window.get());
  // A valid width first, so that each refused text below can be seen to leave it alone.
  grid.SetColWidths("90");
  EXPECT_EQ(grid.columnWidth(0), 90);
  // Two of these begin with a valid 40, yet column 0 must stay at 90: the whole text is checked
  // before any width is applied. The last number is too large for a 32-bit int, and a negative
  // width is refused although -1 stands for an empty piece.
  for (const char* bad : {"40;x", "abc", "-3", "1.5", "40;9999999999"}) {
    try {
      grid.SetColWidths(bad);
      // Reached when nothing was thrown; it records the failure and lets the remaining texts run.
      ADD_FAILURE() << bad;
    } catch (const EInvalidOperation& error) {
      EXPECT_STREQ(error.what(), "Invalid integer value for a column width.") << bad;
    }
    EXPECT_EQ(grid.columnWidth(0), 90) << bad;
  }
}

class ValueListTest : public LookupFixture {
 protected:
  TKestroDBList* Grid = nullptr;
  QLineEdit* Other = nullptr;
  void SetUp() override {
    LookupFixture::SetUp();
    auto* layout = new QVBoxLayout(Window.get());
    Other = new QLineEdit(Window.get());
    Grid = new TKestroDBList(Window.get());
    layout->addWidget(Other);
    layout->addWidget(Grid);
    // No options are set, so the editor offers inactive values too; the test below relies on that
    // when it types h for Hold.
    Grid->SetTableCache(Status);
  }
};

TEST_F(ValueListTest, TypingInTheLastRowAddsAnEmptyRow) {
  ShowWindow();
  Grid->setFocus();
  SettleEvents();
  TKestroLookupList* editor = Grid->Editor();
  ASSERT_TRUE(editor->isVisible());
  // The grid was given the focus but hands it on to the editor, so keys go there.
  EXPECT_TRUE(editor->hasFocus());
  QTest::keyClicks(editor, "op");
  // The completed text reaches the cell while typing, without leaving the editor. Row 0 was the
  // last row, so row 1 is added.
  EXPECT_EQ(Grid->rowCount(), 2);
  EXPECT_EQ(Grid->item(0, 0)->text(), "Open");
  // The grid has two rows but one value, because the empty last row is not counted.
  EXPECT_EQ(Grid->Values(), Q({"Open"}));

  Grid->setCurrentCell(1, 0);
  SettleEvents();
  QTest::keyClicks(Grid->Editor(), "h");
  EXPECT_EQ(Grid->rowCount(), 3);

  Grid->setCurrentCell(0, 0);   // an earlier row adds none
  SettleEvents();
  EXPECT_EQ(Grid->Editor()->text(), "Open");
  Grid->Editor()->selectAll();
  QTest::keyClicks(Grid->Editor(), "c");
  EXPECT_EQ(Grid->rowCount(), 3);
  // Values come in row order, not sorted by the cache, and the empty third row is again left out.
  EXPECT_EQ(Grid->Values(), Q({"Closed", "Hold"}));
}

TEST_F(ValueListTest, NoEditorWhileTheFocusIsElsewhereOrNothingIsBound) {
  ShowWindow();
  Other->setFocus();
  SettleEvents();
  EXPECT_FALSE(Grid->Editor()->isVisible());
  Grid->setFocus();
  SettleEvents();
  EXPECT_TRUE(Grid->Editor()->isVisible());
  Other->setFocus();
  SettleEvents();
  EXPECT_FALSE(Grid->Editor()->isVisible());

  Grid->SetTableCache(nullptr);   // unbound, not Yes/No: the list's own editor
  Grid->setFocus();
  SettleEvents();
  EXPECT_FALSE(Grid->Editor()->isVisible());
  // The grid still has the focus, so changing the options alone must bring the editor up.
  Grid->SetLookupOptions(tloYesNo);
  SettleEvents();
  EXPECT_TRUE(Grid->Editor()->isVisible());
  // Hiding the list has to take the open editor with it, even though the focus was in the grid.
  Grid->SetListVisible(false);
  EXPECT_FALSE(Grid->Editor()->isVisible());
  EXPECT_FALSE(Grid->isVisible());
}

}   // namespace
