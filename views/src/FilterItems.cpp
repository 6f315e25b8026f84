/*
 * Turns a filter list into an editable copy, rearranges it, and describes it as text. The
 * conditions form a tree kept as a flat vector: an item's sub-items follow it directly with a
 * higher level, and the subtree ends at the first item whose level is not higher. A sub-item is
 * joined to its parent by AND, neighbours on one level by OR. Edits therefore move whole runs of
 * items and shift their levels together, and the expression text is built by walking groups of
 * neighbours and recursing into the levels below them.
 */
#include "views/FilterItems.h"

#include "data/VeskUtil.h"

#include <algorithm>

// Builds negation, values and bracketed options in that order. A negated list of a and b that
// matches case gives "Not = a, b [Match Case]". A Changed value of 2 replaces the whole
// description, while 1 only adds to it.
std::string DescribeFilterItem(const TFilteritem& item) {
  if (item.Changed() == 2) return " Changed";
  std::string options;
  if (item.MatchCase() || item.MatchWhole()) options = "Match ";
  if (item.MatchCase()) options += "Case";
  if (item.MatchWhole()) {
    if (item.MatchCase()) options += ",";
    options += " Complete";
  }
  std::string text = item.MatchNot() ? "Not " : "";
  // An item may hold fewer strings than its type needs; a missing one counts as empty instead of
  // being read past the end.
  auto value = [&item](int index) { return index < item.Count() ? item.Strings(index) : std::string(); };
  switch (item.ItemType()) {
    case fiList:
      text += "= ";
      for (int i = 0; i < item.Count(); ++i) text += (i ? ", " : "") + item.Strings(i);
      break;
    case fiRange: {
      text += "= " + value(0) + " to " + value(1);
      // The match group and the exclusion group are kept apart by a comma.
      std::string exclude;
      if (item.ExcludeStart() || item.ExcludeEnd()) exclude = "Exclude";
      if (item.ExcludeStart()) exclude += " Start";
      if (item.ExcludeEnd()) {
        if (item.ExcludeStart()) exclude += ",";
        exclude += " End";
      }
      if (!options.empty() && !exclude.empty()) options += ", ";
      options += exclude;
      break;
    }
    default:
      text += value(0).empty() ? std::string("Blank") : "= " + value(0);
      break;
  }
  if (item.Changed() == 1) text += " and Changed";
  if (!options.empty()) text += " [" + options + "]";
  return text;
}

// The copies belong to the result, so editing them leaves the list alone until AssignFilterItems
// writes them back. Levels below 1 are raised to 1, the top level used by PlaceFilterItem.
TFilterItems CopyFilterItems(const TFilterList& list) {
  TFilterItems items;
  items.reserve(size_t(list.Count()));
  for (int i = 0; i < list.Count(); ++i) {
    auto copy = std::make_unique<TFilteritem>();
    copy->AssignItem(list.Items(i));
    copy->SetLevel(std::max(1, list.Items(i).Level()));
    items.push_back(std::move(copy));
  }
  return items;
}

void AssignFilterItems(TFilterList& list, const TFilterItems& items) {
  list.Clear();
  for (const auto& item : items) {
    TFilteritem& copy = list.AddItem();
    copy.AssignItem(*item);
    copy.SetLevel(item->Level());
  }
}

// Compares addresses, not contents, so two equal conditions stay distinct. Null or an item not in
// the vector gives -1.
int IndexOfFilterItem(const TFilterItems& items, const TFilteritem* item) {
  if (!item) return -1;
  for (size_t i = 0; i < items.size(); ++i)
    if (items[i].get() == item) return int(i);
  return -1;
}

// True when x lies below a, at any depth; an item is not in its own subtree. With levels 1 2 3 1
// 2, item 2 is below item 0, but item 4 is not, because item 3 is back on level 1.
bool InFilterSubtree(const TFilterItems& items, int a, int x) {
  const int count = int(items.size());
  if (a < 0 || x < 0 || a >= count || x >= count || a >= x) return false;
  const int level = items[size_t(a)]->Level();
  if (items[size_t(x)]->Level() <= level) return false;
  for (int i = x - 1; i > a; --i)
    if (items[size_t(i)]->Level() <= level) return false;
  return true;
}

// Returns the index just past the subtree, which is index + 1 for an item without sub-items.
// Levels 1 2 3 1 give 3 for index 0. An index out of range throws from at().
int EndOfFilterSubtree(const TFilterItems& items, int index) {
  const int level = items.at(size_t(index))->Level();
  int end = index + 1;
  while (end < int(items.size()) && items[size_t(end)]->Level() > level) ++end;
  return end;
}

// The item itself stays. The taken levels become relative to it: under an item on level 2, levels
// 3 and 4 become 1 and 2, ready for InsertFilterSubItems to add the level of a new parent.
TFilterItems TakeFilterSubItems(TFilterItems& items, int index) {
  const int level = items.at(size_t(index))->Level();
  // The end must be known before the loop, which leaves null pointers behind until the erase.
  const int end = EndOfFilterSubtree(items, index);
  TFilterItems taken;
  for (int i = index + 1; i < end; ++i) {
    items[size_t(i)]->SetLevel(items[size_t(i)]->Level() - level);
    taken.push_back(std::move(items[size_t(i)]));
  }
  items.erase(items.begin() + index + 1, items.begin() + end);
  return taken;
}

void InsertFilterSubItems(TFilterItems& items, int index, TFilterItems subItems) {
  const int level = items.at(size_t(index))->Level();
  for (auto& sub : subItems) sub->SetLevel(sub->Level() + level);
  items.insert(items.begin() + index + 1, std::make_move_iterator(subItems.begin()),
               std::make_move_iterator(subItems.end()));
}

namespace {

// Puts a condition that is not in the list at its place by the target.
int PlaceFilterItem(TFilterItems& items, std::unique_ptr<TFilteritem> item, const TFilteritem* target, bool andJoin) {
  // With AND the item goes directly below the target, one level deeper; with OR it goes behind the
  // target's whole subtree on the same level, so it does not split the target from its sub-items.
  // For levels 1 2 1 and the first item as target, AND gives index 1 on level 2, OR gives index 2
  // on level 1. Without a target in the list it becomes the first item, on level 1.
  const int at = IndexOfFilterItem(items, target);
  int index;
  if (andJoin || at < 0) {
    item->SetLevel(at < 0 ? 1 : items[size_t(at)]->Level() + 1);
    index = at + 1;
  } else {
    item->SetLevel(items[size_t(at)]->Level());
    index = EndOfFilterSubtree(items, at);
  }
  items.insert(items.begin() + index, std::move(item));
  return index;
}

}   // namespace

// The target is a pointer because indexes shift while items are taken out. Sub-items leave first
// and return under the item's new place with adjusted levels. If the target is the item itself or
// one of its sub-items, it is no longer found and the item goes to the front. Returns the new
// index.
int MoveFilterItem(TFilterItems& items, int index, const TFilteritem* target, bool andJoin) {
  TFilterItems subItems = TakeFilterSubItems(items, index);
  std::unique_ptr<TFilteritem> item = std::move(items[size_t(index)]);
  items.erase(items.begin() + index);
  const int placed = PlaceFilterItem(items, std::move(item), target, andJoin);
  InsertFilterSubItems(items, placed, std::move(subItems));
  return placed;
}

int MoveFilterItem(TFilterItems& items, std::unique_ptr<TFilteritem> item, const TFilteritem* target, bool andJoin) {
  return PlaceFilterItem(items, std::move(item), target, andJoin);
}

void DeleteFilterItem(TFilterItems& items, int index) {
  const int end = EndOfFilterSubtree(items, index);
  // The sub-items survive and move up one level, so those directly below take the deleted item's
  // place.
  for (int i = index + 1; i < end; ++i) items[size_t(i)]->SetLevel(items[size_t(i)]->Level() - 1);
  items.erase(items.begin() + index);
}

// Gives each item the first and last index of its group: neighbours on one level, ending at the
// first member with sub-items, which then apply to the whole group. Levels 1 1 2 1 give the groups
// 0 to 1, 2 to 2 and 3 to 3.
std::vector<TFilterGroup> FilterGroups(const TFilterItems& items) {
  const int count = int(items.size());
  auto level = [&](int i) { return items[size_t(i)]->Level(); };
  auto hasSubItems = [&](int i) { return i + 1 < count && level(i + 1) > level(i); };
  std::vector<TFilterGroup> groups(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    if (i > 0 && level(i - 1) == level(i) && !hasSubItems(i - 1)) {
      groups[size_t(i)] = groups[size_t(i - 1)];   // a member of the group before
      continue;
    }
    int last = i;
    while (!hasSubItems(last) && last + 1 < count && level(last + 1) == level(i)) ++last;
    for (int m = i; m <= last; ++m) groups[size_t(m)] = {i, last};
    // The members after the first were filled here; skip them.
    i = last;
  }
  return groups;
}

namespace {

// The flag tells the caller whether Text needs brackets before it is joined by AND.
struct TExpression {
  std::string Text;
  bool Alternatives = false;   // joined by OR at its top
};

// Joins the groups from begin up to end by OR, each with its sub-items by AND. Items A, B, C, D on
// levels 1 1 2 1 give "(A OR B) AND C OR D"; the outer OR needs no brackets because AND binds
// tighter.
TExpression ExpressionOf(const TFilterItems& items, const std::vector<TFilterGroup>& groups, int begin, int end,
                         const std::function<std::string(int)>& label) {
  TExpression expression;
  int terms = 0;
  for (int i = begin; i < end;) {
    const TFilterGroup group = groups[size_t(i)];
    std::string members;
    for (int m = group.First; m <= group.Last; ++m) members += (m > group.First ? " OR " : "") + label(m);
    // Only the last member of a group can have sub-items, so the subtree is measured from there,
    // and the next round starts on a new group.
    const int subEnd = EndOfFilterSubtree(items, group.Last);
    std::string term;
    if (subEnd > group.Last + 1) {
      const TExpression sub = ExpressionOf(items, groups, group.Last + 1, subEnd, label);
      term = (group.Last > group.First ? "(" + members + ")" : members) + " AND " +
             (sub.Alternatives ? "(" + sub.Text + ")" : sub.Text);
    } else {
      term = members;
      if (group.Last > group.First) expression.Alternatives = true;
    }
    expression.Text += (terms++ ? " OR " : "") + term;
    i = subEnd;
  }
  if (terms > 1) expression.Alternatives = true;
  return expression;
}

}   // namespace

std::string FilterExpressionText(const TFilterItems& items, const std::function<std::string(int)>& label) {
  return ExpressionOf(items, FilterGroups(items), 0, int(items.size()), label).Text;
}

// Lists the items the edited one may be joined to, leaving out itself and its sub-items, and finds
// its present join. Selected is an index into Candidates, not into items. A negative edited index
// offers every item and selects none here.
TFilterJoin FilterJoinCandidates(const TFilterItems& items, int edited) {
  TFilterJoin join;
  for (int i = 0; i < int(items.size()); ++i) {
    if (i == edited) {
      const int level = items[size_t(i)]->Level();
      // Candidates holds only earlier items at this point. The nearest one not deeper than the
      // edited item is its partner: a lower level means AND, the same level OR. With levels 1 2 2,
      // item 1 is joined to item 0 by AND, item 2 to item 1 by OR.
      for (int c = int(join.Candidates.size()) - 1; c >= 0; --c) {
        const int candidateLevel = items[size_t(join.Candidates[size_t(c)])]->Level();
        if (candidateLevel <= level) {
          join.Selected = c;
          join.And = candidateLevel != level;
          break;
        }
      }
      continue;
    }
    if (edited >= 0 && InFilterSubtree(items, edited, i)) continue;
    join.Candidates.push_back(i);
  }
  return join;
}

// An empty result means the text is accepted; otherwise it is the message to show. Booleans are
// checked as whole numbers, and types without a case here accept any text.
std::string CheckFilterRangeValue(TFieldType type, const std::string& text) {
  switch (type) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftBoolean:
    case ftAutoInc: {
      int64_t value = 0;
      return TextToInteger(text, value) ? std::string() : "Value must be a number";
    }
    case ftFloat:
    case ftCurrency:
    case ftBCD: {
      double value = 0;
      return TryTextToFloat(text, value) ? std::string() : "Value must be a number";
    }
    case ftDate:
    case ftTime:
    case ftDateTime: {
      TDateTime value = 0;
      const bool ok = TryTextToDateTime(text, value) || TryTextToDate(text, value) || TryTextToTime(text, value);
      return ok ? std::string() : "Value must be a date or date and time.";
    }
    default:
      return {};
  }
}
