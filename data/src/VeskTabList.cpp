// The view tabs and their tab settings.
//
// A save builds the new text on a copy of the store's text: old tab sections
// erased, blank runs collapsed, every view written. Only when all of that
// worked does the copy replace the store's lines (memory store), go to the
// memo field, or (file store) the same erasures and the new sections get
// replayed on the store inside one update, which the store saves with one
// atomic replacement of the file.
#include "data/VeskTabList.h"

#include "data/FilterTable.h"
#include "data/IniMemo.h"
#include "data/Rules.h"
#include "data/VeskUtil.h"
#include "engine/Database.h"

#include <algorithm>
#include <cctype>

namespace {

const char* const TabsSection = "Tabs";

std::string TabKey(int k) { return "Tab" + std::to_string(k); }
// The section of a tab's own columns.
std::string ColumnsSection(const std::string& key) { return key + ":Columns"; }

// The number after "Tab" at the start of text, up to the end (stop 0) or
// the character stop; 0 when there is none (or it is out of int's range).
int TabNumberOf(const std::string& text, char stop) {
  if (text.size() < 4 || !StartsText("Tab", text)) return 0;
  long long value = 0;
  size_t pos = 3;
  for (; pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos])); ++pos) {
    value = value * 10 + (text[pos] - '0');
    if (value > 0x7FFFFFFF) return 0;
  }
  if (pos == 3) return 0;
  if (stop == 0 ? pos != text.size() : (pos >= text.size() || text[pos] != stop)) return 0;
  return int(value);
}

// The section name of a header line, empty for other lines.
std::string HeaderName(const std::string& line) {
  if (line.empty() || line[0] != '[') return std::string();
  const size_t close = line.find(']', 1);
  return close == std::string::npos ? std::string() : line.substr(1, close - 1);
}

// Count of [Tabs]; 0 when missing, not a number or negative (noted in
// warnings when given).
int TabCount(TIniMemo& memo, TStringList* warnings) {
  std::string text;
  if (!memo.ReadValue(TabsSection, "Count", text, std::string())) return 0;
  // Two different defaults come back only for a text that is no number.
  const int count = memo.ReadInteger(TabsSection, "Count", -1);
  if (count != memo.ReadInteger(TabsSection, "Count", -2)) {
    if (warnings) warnings->Add("The tab count \"" + text + "\" is not a number: no tab read.");
    return 0;
  }
  if (count < 0) {
    if (warnings) warnings->Add("The tab count " + std::to_string(count) + " is negative: no tab read.");
    return 0;
  }
  return count;
}

// The highest k the text holds something of: a label Tab<k> in [Tabs] or a
// section Tab<k>:...; 0 for none.
int LastHeldTab(TIniMemo& memo) {
  int last = 0;
  TStringList keys;
  memo.ReadSection(TabsSection, keys);
  for (const std::string& key : keys) last = std::max(last, TabNumberOf(key, 0));
  for (const std::string& line : memo.Lines()) last = std::max(last, TabNumberOf(HeaderName(line), ':'));
  return last;
}

// Erases the view and column sections of the prefixes Tab1..Tab<count>.
void EraseViews(TIniMemo& memo, int count) {
  if (count <= 0) return;
  TFilterTable scratch(nullptr);
  TIniUpdate update(memo);
  for (int k = 1; k <= count; ++k) {
    scratch.EraseFromIni(&memo, TabKey(k));
    memo.EraseSection(ColumnsSection(TabKey(k)));
  }
  update.Done();
}

// Whether a section belongs to the tab settings of count tabs.
bool IsTabSection(const std::string& name, int count) {
  if (SameText(name, TabsSection)) return true;
  const int k = TabNumberOf(name, ':');
  return k >= 1 && k <= count;
}

// The view-changed flags that make a tab list need saving.
constexpr int SavedFlags[] = {0, 1, 4};

}   // namespace

TVeskTabList::TVeskTabList() = default;

TVeskTabList::~TVeskTabList() { Clear(); }

std::string TVeskTabList::Databasename() const { return FDatabase ? FDatabase->DatabaseName() : std::string(); }

TFilterTable* TVeskTabList::GetTable(int i) const {
  return i >= 0 && i < Count() ? FTabs[size_t(i)].Table.get() : nullptr;
}

std::string TVeskTabList::GetTabName(int i) const {
  return i >= 0 && i < Count() ? FTabs[size_t(i)].Label : std::string();
}

std::unique_ptr<TFilterTable> TVeskTabList::CreateTable() {
  auto table = std::make_unique<TFilterTable>(FDatabase);
  if (OnCreateTable) OnCreateTable(*table);
  return table;
}

TFilterTable* TVeskTabList::AddTab(const std::string& label, int position) {
  std::unique_ptr<TFilterTable> table = CreateTable();
  TFilterTable* result = table.get();
  if (position < 0 || position > Count()) position = Count();
  FTabs.insert(FTabs.begin() + position, TTab{label, std::move(table), {}});
  return result;
}

std::vector<std::string> TVeskTabList::GetTabColumns(int i) const {
  return i >= 0 && i < Count() ? FTabs[size_t(i)].Columns : std::vector<std::string>();
}

void TVeskTabList::SetTabColumns(int i, std::vector<std::string> columns) {
  if (i >= 0 && i < Count()) FTabs[size_t(i)].Columns = std::move(columns);
}

void TVeskTabList::DeleteTab(int i) {
  if (i < 0 || i >= Count()) return;
  std::unique_ptr<TFilterTable> table = std::move(FTabs[size_t(i)].Table);
  FTabs.erase(FTabs.begin() + i);
  if (table && table->Active()) table->Close();
}

void TVeskTabList::Clear() {
  std::vector<TTab> tabs;
  tabs.swap(FTabs);
  for (TTab& tab : tabs)
    if (tab.Table && tab.Table->Active()) tab.Table->Close();
}

bool TVeskTabList::IsModified() const {
  for (const TTab& tab : FTabs)
    for (int flag : SavedFlags)
      if (tab.Table->ViewChanged(flag)) return true;
  return false;
}

void TVeskTabList::ClearModified() {
  for (TTab& tab : FTabs)
    for (int flag : SavedFlags) tab.Table->SetViewChanged(flag, false);
}

// ---------------------------------------------------------------------------
// Loading

bool TVeskTabList::LoadFromIniMemo(TIniMemo& memo) {
  TStringList warnings;
  int count = TabCount(memo, &warnings);
  if (count > 0) {
    const int held = LastHeldTab(memo);
    if (count > held) {
      warnings.Add("The tab count " + std::to_string(count) +
                   " goes beyond the tabs the settings hold: " + std::to_string(held) + " read.");
      count = held;
    }
  }
  // The new tabs are made apart, so a view that cannot be read leaves the
  // list as it was.
  std::vector<TTab> tabs;
  tabs.reserve(size_t(count));
  for (int k = 1; k <= count; ++k) {
    const std::string key = TabKey(k);
    TTab tab{memo.ReadString(TabsSection, key, key), CreateTable(), {}};
    tab.Table->LoadFromIni(&memo, key, nullptr, 2);
    TStringList columns;
    memo.ReadSection(ColumnsSection(key), columns);
    for (const std::string& name : columns)
      if (!name.empty()) tab.Columns.push_back(name);
    for (const std::string& line : tab.Table->ViewWarnings()) warnings.Add(key + " (" + tab.Label + "): " + line);
    tabs.push_back(std::move(tab));
  }
  Clear();
  FTabs = std::move(tabs);
  FLoadWarnings = std::move(warnings);
  return count > 0;
}

// ---------------------------------------------------------------------------
// Saving

void TVeskTabList::EraseFromIniMemo(TIniMemo& memo) {
  const int count = TabCount(memo, nullptr);
  if (count == 0) return;
  TIniUpdate update(memo);
  EraseViews(memo, count);
  memo.EraseSection(TabsSection);
  update.Done();
}

void TVeskTabList::SaveToIniMemo(TIniMemo& memo) {
  const bool fileStore = !memo.FileName().empty();
  const bool fieldSync = !fileStore && memo.MemoField() && !memo.NoFieldSync();

  // The text to start from: the file as it is now, the memo field's, or the
  // store's own.
  TIniMemo work;
  work.SetNoFieldSync(true);
  if (fileStore) memo.UpdateFile();
  memo.FindSection(TabsSection);   // loads the store when it must
  if (fieldSync) {
    const TStringList before = memo.Lines();
    memo.LoadFromField();
    work.SetLines(memo.Lines());
    memo.SetLines(before);
  } else {
    work.SetLines(memo.Lines());
  }

  // The old tabs out (and any stale view under a prefix about to be
  // written), blank runs collapsed, the new tabs in.
  const int oldCount = TabCount(work, nullptr);
  EraseFromIniMemo(work);
  EraseViews(work, Count());
  TStringList lines = work.Lines();
  CollapseBlankLines(lines, 0);
  work.SetLines(lines);
  for (int i = 0; i < Count(); ++i) {
    const std::string key = TabKey(i + 1);
    work.WriteString(TabsSection, key, FTabs[size_t(i)].Label);
    work.WriteInteger(TabsSection, key + ".Position", i);
    TFilterTable& table = *FTabs[size_t(i)].Table;
    table.SetIniOptions(excludeFields);
    table.SaveToIni(&work, key);
    for (const std::string& name : FTabs[size_t(i)].Columns) work.WriteInteger(ColumnsSection(key), name, -1);
  }
  work.WriteInteger(TabsSection, "Count", Count());

  // Every view is written: the new text replaces the old.
  if (fileStore) {
    TIniUpdate update(memo);
    if (oldCount > 0) {
      EraseViews(memo, oldCount);
      memo.EraseSection(TabsSection);
    }
    EraseViews(memo, Count());
    TStringList keys;
    for (const std::string& line : work.Lines()) {
      const std::string section = HeaderName(line);
      if (section.empty() || !IsTabSection(section, Count())) continue;
      work.ReadSection(section, keys);
      for (const std::string& key : keys) memo.WriteString(section, key, work.ReadString(section, key, ""));
    }
    update.Done();
  } else if (fieldSync) {
    const TStringList before = memo.Lines();
    memo.SetLines(work.Lines());
    try {
      memo.SaveToField();
    } catch (...) {
      memo.SetLines(before);
      throw;
    }
  } else {
    memo.SetLines(work.Lines());
  }
}

std::string TabLabelRefusal(const TStringList& names, int own, const std::string& label, std::string& caption) {
  const std::string name = TrimBlanks(label);
  if (name.empty()) {
    caption = "Tab Label Required";
    return "The Tab Label is empty: type a name for the tab.";
  }
  if (HasControlCharacter(name)) {
    caption = "Invalid Tab Label";
    return ControlCharacterText(std::string("Tab Label"));
  }
  for (int i = 0; i < names.Count(); ++i)
    if (i != own && SameText(TrimBlanks(names[i]), name)) {
      caption = "Duplicate Tab Name";
      return "There is already a tab named:  " + name + ".\n\nPlease choose another tab name.";
    }
  return {};
}
