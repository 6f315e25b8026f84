// Filter conditions as their editors handle them, without any widget: the
// text that describes one condition, the placing of a condition (with its
// sub-conditions) in an ordered list of conditions, the subtree test, the
// conditions a condition may be joined to, and the check of range bounds.
//
// A list of conditions is a tree by levels: a condition one level deeper
// than the one before it is joined to it by AND (its sub-condition); the
// conditions of one level under one parent are alternatives (OR). A
// condition's sub-conditions are the conditions after it of a greater level,
// up to the first that is not.
#pragma once

#include "data/Filters.h"
#include "engine/Types.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

// The conditions an editor works on, in list order, owned.
using TFilterItems = std::vector<std::unique_ptr<TFilteritem>>;

// "Not " when inverted; "Blank" or "= value" for a value, "= a, b" for a
// list, "= a to b" for a range; " and Changed" when the field must also have
// changed; then the options in square brackets: "Match " with "Case" and/or
// " Complete", and for a range "Exclude" with " Start" and/or " End". A test
// of a change alone is " Changed".
std::string DescribeFilterItem(const TFilteritem& item);

// Copies of the list's conditions, with their levels.
TFilterItems CopyFilterItems(const TFilterList& list);
// Empties the list and appends copies of the conditions, with their levels.
void AssignFilterItems(TFilterList& list, const TFilterItems& items);

// The index of the condition in the list, -1 when it is not there.
int IndexOfFilterItem(const TFilterItems& items, const TFilteritem* item);
// Whether the condition at index x lies within the subtree of the one at
// index a (a itself is not within it).
bool InFilterSubtree(const TFilterItems& items, int a, int x);
// The index after the condition's last sub-condition.
int EndOfFilterSubtree(const TFilterItems& items, int index);

// Takes the sub-conditions of the condition at index out of the list, their
// levels made relative to its level (a direct sub-condition gets level 1).
TFilterItems TakeFilterSubItems(TFilterItems& items, int index);
// Inserts the taken sub-conditions right after the condition at index, their
// levels raised by that condition's level.
void InsertFilterSubItems(TFilterItems& items, int index, TFilterItems subItems);

// Places a condition of the list (by index) with its sub-conditions: with AND
// as the first sub-condition of the target, with OR right after the target
// and its sub-conditions at the target's level; without a target (null, or
// one not in the list) first in the list at level 1. The target must not lie
// within the condition's subtree. Returns the condition's new index.
int MoveFilterItem(TFilterItems& items, int index, const TFilteritem* target, bool andJoin);
// The same for a condition not yet in the list, which the list takes.
int MoveFilterItem(TFilterItems& items, std::unique_ptr<TFilteritem> item, const TFilteritem* target, bool andJoin);

// The conditions' levels read left to right (as the filter applies them):
// the conditions of one level under one parent fall into groups, each group
// a run of conditions that ends at the first one with sub-conditions (or at
// the last); the members of a group are alternatives (OR) and the whole
// group is joined by AND to the sub-conditions of its last member; the
// groups are alternatives to one another. So A, B, B's sub-condition C
// applies (A OR B) AND C. For each condition: the index of the first member
// of its group and of the last.
struct TFilterGroup {
  int First = 0;
  int Last = 0;
};
std::vector<TFilterGroup> FilterGroups(const TFilterItems& items);
// The conditions as the filter applies them, one expression: each condition
// as its label (label(index)), alternatives joined by " OR ", sub-conditions
// by " AND ", bracketed where the order of AND before OR would read wrong.
std::string FilterExpressionText(const TFilterItems& items, const std::function<std::string(int)>& label);

// Removes the condition at index; its sub-conditions move up one level.
void DeleteFilterItem(TFilterItems& items, int index);

// The conditions a condition may be joined to, as the filter dialog offers
// them: every condition but the edited one (index edited, -1 for a new one)
// and those within its subtree, in list order. For an edited condition the
// choice that keeps it where it is: the nearest earlier candidate whose level
// is not greater than the edited one's, by OR at the same level and by AND
// otherwise; none (Selected -1) with AND when there is no such candidate.
struct TFilterJoin {
  std::vector<int> Candidates;   // indexes into the list
  int Selected = -1;             // index into Candidates, -1 for none
  bool And = true;
};
TFilterJoin FilterJoinCandidates(const TFilterItems& items, int edited);

// The check of a range bound typed for a field of the type: "" when it
// converts, else "Value must be a number" (integer and number types) or
// "Value must be a date or date and time." (date and time types). Texts and
// other types are not checked.
std::string CheckFilterRangeValue(TFieldType type, const std::string& text);
