// Filter conditions without widgets: their description, their placing in a
// list with their sub-conditions, the join choices and the range checks.
#include "views/FilterItems.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>

namespace {

// "A1 B2 C1": conditions on fields A, B, C at levels 1, 2, 1.
TFilterItems Items(const std::string& outline) {
  TFilterItems items;
  std::istringstream in(outline);
  std::string word;
  while (in >> word) {
    auto item = std::make_unique<TFilteritem>();
    // The first letter is the field name and the rest of the word the level, so B2 becomes field B
    // at level 2. Field names in an outline can therefore be one letter only.
    item->SetFieldName(word.substr(0, 1));
    item->SetLevel(std::stoi(word.substr(1)));
    items.push_back(std::move(item));
  }
  return items;
}

// The reverse of Items(): order and levels end up in one string, so a single comparison shows both
// a wrong place and a wrong level.
std::string Outline(const TFilterItems& items) {
  std::string text;
  for (const auto& item : items) text += (text.empty() ? "" : " ") + item->FieldName() + std::to_string(item->Level());
  return text;
}

TEST(FilterItemsTest, DescriptionsFollowTheConditionsKindAndOptions) {
  struct TCase {
    std::function<void(TFilteritem&)> Set;
    std::string Text;
  };
  // The expected texts show the build-up: an optional Not, the equals sign with the values, then
  // the options in one pair of brackets. An empty value or no value at all reads Blank, without
  // the equals sign.
  const TCase cases[] = {
      {[](TFilteritem& i) { i.Add("Open"); }, "= Open"},
      {[](TFilteritem& i) { i.Add(""); }, "Blank"},
      {[](TFilteritem&) {}, "Blank"},
      {[](TFilteritem& i) {
         i.Add("");
         i.SetMatchNot(true);
       },
       "Not Blank"},
      {[](TFilteritem& i) {
         i.Add("x");
         // The expected text has two spaces between Match and Complete when Match Case is off;
         // with both options on it reads Match Case, Complete.
         i.SetMatchWhole(true);
       },
       "= x [Match  Complete]"},
      {[](TFilteritem& i) {
         i.Add("x");
         i.SetMatchCase(true);
         i.SetMatchWhole(true);
         i.SetMatchNot(true);
       },
       "Not = x [Match Case, Complete]"},
      {[](TFilteritem& i) {
         i.SetItemType(fiList);
         i.Add("a");
         i.Add("b");
         i.Add("c");
         i.SetMatchCase(true);
       },
       "= a, b, c [Match Case]"},
      {[](TFilteritem& i) {
         i.SetItemType(fiRange);
         // In a range the first value added is the start and the second the end, giving 1 to 9.
         i.Add("1");
         i.Add("9");
       },
       "= 1 to 9"},
      {[](TFilteritem& i) {
         i.SetItemType(fiRange);
         i.Add("1");
         i.Add("9");
         i.SetExcludeStart(true);
         i.SetExcludeEnd(true);
       },
       "= 1 to 9 [Exclude Start, End]"},
      {[](TFilteritem& i) {
         i.SetItemType(fiRange);
         i.Add("A");
         i.Add("C");
         i.SetExcludeEnd(true);
       },
       "= A to C [Exclude End]"},
      {[](TFilteritem& i) {
         i.SetItemType(fiRange);
         i.Add("A");
         i.Add("C");
         i.SetMatchCase(true);
         i.SetExcludeStart(true);
       },
       "= A to C [Match Case, Exclude Start]"},
      {[](TFilteritem& i) {
         i.Add("x");
         // Changed set to 1 adds to the value test, so the value and the options still show.
         i.SetChanged(1);
         i.SetMatchCase(true);
       },
       "= x and Changed [Match Case]"},
      {[](TFilteritem& i) {
         i.Add("x");
         i.SetMatchNot(true);
         i.SetMatchCase(true);
         // Changed set to 2 stands alone: the value, Not and Match Case all drop out of the text,
         // and the leading space is part of what is expected.
         i.SetChanged(2);
       },
       " Changed"},
  };
  for (const TCase& c : cases) {
    TFilteritem item;
    c.Set(item);
    // The loop variable is a reference into the array, so subtracting the array gives the index of
    // the failing case.
    EXPECT_EQ(DescribeFilterItem(item), c.Text) << &c - cases;
  }
}

TEST(FilterItemsTest, SubtreeIsTheFollowingDeeperRun) {
  const TFilterItems items = Items("A1 B2 C3 D2 E1 F2");
  struct TCase {
    int A, X;
    bool Inside;
  };
  // A subtree ends at the first item that is not deeper than its head. F at level 2 is deeper than
  // A, yet E at level 1 has already ended A's run, so 0 and 5 do not match. An item is not inside
  // its own subtree, as 3 and 3 show.
  const TCase cases[] = {{0, 1, true}, {0, 2, true},  {0, 3, true},  {0, 4, false}, {0, 5, false},
                         {1, 2, true}, {1, 3, false}, {2, 1, false}, {4, 5, true},  {3, 3, false}};
  for (const TCase& c : cases) EXPECT_EQ(InFilterSubtree(items, c.A, c.X), c.Inside) << c.A << " " << c.X;
}

TEST(FilterItemsTest, MovesCarryTheirSubConditions) {
  struct TCase {
    std::string Before;
    // Move and Target are positions in Before, while Index is the moved item's position in After.
    int Move;
    int Target;   // -1: none
    bool And;
    std::string After;
    int Index;
  };
  // The whole moved subtree shifts by the same number of levels. In the last case A goes below D
  // at level 2, so A becomes 3 and its B becomes 4. Taking out A and B first brings D from
  // position 3 to 1, which is why A lands at 2.
  const TCase cases[] = {
      // AND: the first sub-condition of the target.
      {"A1 B2 C1 D2", 2, 0, true, "A1 C2 D3 B2", 1},
      // OR: after the target and its sub-conditions, at its level.
      {"A1 B2 C1 D2", 2, 1, false, "A1 B2 C2 D3", 2},
      {"A1 B2 C3 D1", 3, 0, false, "A1 B2 C3 D1", 3},
      // No target: first at level 1, sub-conditions along.
      {"A1 B2 C3 D1", 1, -1, false, "B1 C2 A1 D1", 0},
      {"A1 B2 C3 D1", 1, -1, true, "B1 C2 A1 D1", 0},
      // Down into a later subtree.
      {"A1 B2 C1 D2", 0, 3, true, "C1 D2 A3 B4", 2},
  };
  for (const TCase& c : cases) {
    TFilterItems items = Items(c.Before);
    // The target is given by address, not position, because positions shift once the moved items
    // are taken out. The list holds pointers, so the item itself stays where it is in memory.
    const TFilteritem* target = c.Target < 0 ? nullptr : items[size_t(c.Target)].get();
    EXPECT_EQ(MoveFilterItem(items, c.Move, target, c.And), c.Index) << c.Before;
    EXPECT_EQ(Outline(items), c.After) << c.Before;
  }
}

TEST(FilterItemsTest, NewConditionsJoinByAndOrOrAndGoFirstWithoutATarget) {
  TFilterItems items = Items("A1 B2 C1");
  // The new item gets a field name only; its level comes from where MoveFilterItem puts it.
  auto item = [](const char* name) {
    auto made = std::make_unique<TFilteritem>();
    made->SetFieldName(name);
    return made;
  };
  EXPECT_EQ(MoveFilterItem(items, item("D"), items[0].get(), true), 1);
  // By now the list is A1 D2 B2 C1. OR goes behind A's whole subtree, D included, hence position 3
  // and level 1.
  EXPECT_EQ(MoveFilterItem(items, item("E"), items[0].get(), false), 3);
  EXPECT_EQ(MoveFilterItem(items, item("F"), nullptr, false), 0);
  EXPECT_EQ(Outline(items), "F1 A1 D2 B2 E1 C1");
  TFilterItems empty;
  EXPECT_EQ(MoveFilterItem(empty, item("G"), nullptr, true), 0);
  EXPECT_EQ(Outline(empty), "G1");
}

TEST(FilterItemsTest, SubItemsTakenOutAreRelativeAndGoBackRaised) {
  TFilterItems items = Items("A2 B3 C4 D3 E2");
  // A is at level 2, so its sub-items lose two levels: B3 C4 D3 become B1 C2 D1. Only the deeper
  // run goes; E at level 2 ends it.
  TFilterItems taken = TakeFilterSubItems(items, 0);
  EXPECT_EQ(Outline(taken), "B1 C2 D1");
  EXPECT_EQ(Outline(items), "A2 E2");
  // They go below E, the item at position 1, and its level 2 is added back: 1 becomes 3 and 2
  // becomes 4.
  InsertFilterSubItems(items, 1, std::move(taken));
  EXPECT_EQ(Outline(items), "A2 E2 B3 C4 D3");
}

TEST(FilterItemsTest, DeletingKeepsSubConditionsOneLevelHigher) {
  TFilterItems items = Items("A1 B2 C3 D2 E1");
  // Only C was below B, so only C rises from 3 to 2. D was beside B and keeps its level.
  DeleteFilterItem(items, 1);
  EXPECT_EQ(Outline(items), "A1 C2 D2 E1");
  DeleteFilterItem(items, 0);
  EXPECT_EQ(Outline(items), "C1 D1 E1");
}

TEST(FilterItemsTest, JoinCandidatesLeaveOutTheEditedSubtreeAndKeepItsPlace) {
  const TFilterItems items = Items("A1 B2 C3 D2 E1");
  struct TCase {
    int Edited;
    std::vector<int> Candidates;
    int Selected;
    bool And;
  };
  // The edited item and its subtree are no candidates, since a condition cannot go below itself:
  // editing B leaves out B and C. For D the nearest earlier item at its own level is B, as C
  // between them is deeper, so the choice is OR with B. A selection of -1 means no target.
  const TCase cases[] = {
      {-1, {0, 1, 2, 3, 4}, -1, true},   // a new condition: every one
      {0, {4}, -1, true},                // the first: the blank entry by AND
      {1, {0, 3, 4}, 0, true},           // below A: AND with A
      {3, {0, 1, 2, 4}, 1, false},       // beside B: OR with B
      {4, {0, 1, 2, 3}, 0, false},       // beside A: OR with A
  };
  for (const TCase& c : cases) {
    TFilterJoin join = FilterJoinCandidates(items, c.Edited);
    EXPECT_EQ(join.Candidates, c.Candidates) << c.Edited;
    EXPECT_EQ(join.Selected, c.Selected) << c.Edited;
    EXPECT_EQ(join.And, c.And) << c.Edited;
  }
}

TEST(FilterItemsTest, RangeBoundsAreCheckedByTheFieldsType) {
  const std::string number = "Value must be a number";
  const std::string date = "Value must be a date or date and time.";
  struct TCase {
    TFieldType Type;
    std::string Text, Message;
  };
  // The same text can pass for one type and fail for another: 1.5 suits a float but not an
  // auto-increment field, and an empty text fails for a word field but passes for a memo.
  const TCase cases[] = {
      {ftInteger, "12", ""},   {ftSmallint, "x", number},   {ftAutoInc, "1.5", number}, {ftWord, "", number},
      {ftFloat, "1.5", ""},    {ftCurrency, "abc", number}, {ftDate, "12/31/2000", ""}, {ftDateTime, "yesterday", date},
      {ftTime, "1:05 PM", ""}, {ftString, "anything", ""},  {ftMemo, "", ""},
  };
  for (const TCase& c : cases) EXPECT_EQ(CheckFilterRangeValue(c.Type, c.Text), c.Message) << c.Text;
}

}   // namespace
