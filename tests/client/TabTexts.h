// The text of a tab file of views over Log, for the main window's tests.
#pragma once

#include "data/FilterTable.h"
#include "data/Globals.h"
#include "data/IniMemo.h"
#include "data/VeskTabList.h"
#include "engine/Database.h"

#include <string>
#include <utility>
#include <vector>

// A view of Log titled `title`: filtered on a title text (empty: every
// request) and, when `sorted`, sorted by title.
inline void DescribeView(TFilterTable& table, const std::string& title, const std::string& contains,
                         bool sorted = true) {
  table.SetTableName(tblLog);
  SetTitle(&table, title);
  if (contains.empty()) return;
  table.FilterList().AddValue(fldTitle, contains);
  if (sorted) table.Sorts().Add(fldTitle);
  table.SetSortOrFilter(true);
}

// Tab settings of views over Log: each label with the title text it filters
// on, each view titled after its label.
inline std::string TabText(TDatabase& database, const std::vector<std::pair<std::string, std::string>>& tabs,
                           bool sorted = true) {
  TVeskTabList list;
  list.SetDatabase(&database);
  for (const auto& [label, contains] : tabs) DescribeView(*list.AddTab(label, -1), label + " view", contains, sorted);
  TIniMemo memo;
  memo.SetNoFieldSync(true);
  list.SaveToIniMemo(memo);
  return memo.SaveToText();
}
