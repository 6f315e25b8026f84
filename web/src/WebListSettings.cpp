// The pages that change a tab's view: sort, columns and filter, and the
// value lists of the filter editor. Every change comes by POST with the form
// token and is checked against the user's rights here. A filter's values are
// read as their fields take typed text before anything is stored; one
// refused brings the editor back with what was typed.
#include "web/WebList.h"

#include "PageTemplates.h"
#include "WebListTemplates.h"
#include "data/Bookkeeping.h"
#include "data/FilterTable.h"
#include "data/Filters.h"
#include "data/IniMemo.h"
#include "data/KestroDB.h"
#include "data/RecordSets.h"
#include "data/Rules.h"
#include "data/StringList.h"
#include "data/VeskLookupCache.h"
#include "data/VeskTabList.h"
#include "data/VeskUtil.h"
#include "engine/DataSet.h"
#include "engine/Table.h"
#include "requests/RequestPerson.h"
#include "requests/SessionData.h"
#include "web/WebContext.h"
#include "web/WebDBUtil.h"
#include "web/WebGlobals.h"
#include "web/WebModuleFrame.h"
#include "web/WebPages.h"
#include "web/WebRights.h"
#include "web/WebUtils.h"
#include "web/webkestrointerface.h"

#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>

namespace {

// Also bounds a posted indent, which therefore runs from 0 to 199.
constexpr int MaxFilterConditions = 200;
// ParseFilter reads at most this many values into one list condition.
constexpr int MaxListValues = 1000;
// The longest column label and filter value a post may give.
constexpr size_t MaxPostedLabelLength = 255;
constexpr size_t MaxFilterValueLength = 255;

// The form layout's fields, copied under the list lock (a settings reload
// rewrites them under it).
TStringList LayoutCopy() {
  // Without user contexts there is no list lock to take. With them, a caller must not already hold
  // ListLock: a std::mutex cannot be locked twice by one thread.
  if (!Web.UserContexts) return LayoutFields;
  std::lock_guard<std::mutex> guard(Web.UserContexts->ListLock);
  return LayoutFields;
}

bool IsListable(TFilterTable& table, const std::string& name, const TStringList& layout) {
  return IsListableFieldByName(table, name, layout, -1);
}

// The first field of the view with the label that passes the test (the
// label as written first, then without regard to case).
TField* FieldByLabel(TFilterTable& table, const std::string& label, const std::function<bool(const TField&)>& test) {
  // The test is part of both passes, so a label written exactly but failing the test does not hide
  // another field whose label differs only in case. The pointer returned belongs to the table.
  for (int i = 0; i < table.FieldCount(); ++i)
    if (table.Fields(i).DisplayLabel() == label && test(table.Fields(i))) return &table.Fields(i);
  for (int i = 0; i < table.FieldCount(); ++i)
    if (SameText(table.Fields(i).DisplayLabel(), label) && test(table.Fields(i))) return &table.Fields(i);
  return nullptr;
}

std::string TabPageTitle(TWebUserContext& context, int tabNumber, const std::string& word) {
  std::string tabName;
  if (context.CurrentTabList) {
    // Find lists have negative numbers that count from -1: -1 is index 0 and -3 is index 2.
    // Ordinary tabs use their number as the index.
    const int index = tabNumber >= 0 ? tabNumber : -tabNumber - 1;
    if (index < context.CurrentTabList->Count()) tabName = context.CurrentTabList->GetTabName(index);
  }
  const TFilterTable* table = context.CurrentTable;
  const std::string title =
      TrimBlanks(table && table->TitleLines().Count() > 0 ? table->TitleLines()[0] : std::string());
  // Only what there is: no quotes around a missing name, no dash before a
  // missing title.
  std::string text = word;
  if (!TrimBlanks(tabName).empty()) text += " '" + tabName + "'";
  if (!title.empty()) text += " - " + title;
  return text;
}

// The user's People row in edit, the change made, the row posted; the edit is
// cancelled when the change raises.
void ChangePeople(TWebUserContext& context, const std::function<void(TTable& people)>& change) {
  // The People table is shared by whatever the context does with it, so it is first put on this
  // user's row; otherwise the edit would land on the row it happens to stand on.
  context.LocateContextUser();
  TTable& people = *context.PeopleTable();
  people.Edit();
  try {
    change(people);
    people.Post();
  } catch (...) {
    // A change that raises, or a post that fails, can leave the row in edit; it is cancelled so
    // that the next use of the table starts from browsing. The exception still goes to the caller.
    if (people.State() != dsBrowse) people.Cancel();
    throw;
  }
}

// The tab profile becomes the user's private one, holding the current tab
// list; the view is closed so the next list scans it with its new settings.
// A find list is kept with the context's stored data: the profile stays as
// it is (made private without the tabs, the next login would find none).
void SaveTabProfile(TWebUserContext& context, TTable& people) {
  if (!context.CurrentTabList || !context.CurrentStore) return;
  // The list is written to whichever store is current, before the test below decides whether the
  // People row changes as well.
  context.CurrentTabList->SaveToIniMemo(*context.CurrentStore);
  if (context.CurrentStore != &context.ProfileStore()) return;
  // The low four bits hold the profile type and are replaced, while the higher bits are kept: a
  // stored 0x25 becomes 0x20 with tfPrivateMemo set. A null counts as 0.
  if (TField* type = people.FindField(fldProfileType))
    type->SetAsInteger((type->IsNull() ? 0 : type->AsInteger() & ~int64_t(15)) | tfPrivateMemo);
  context.ProfileType = tfPrivateMemo;
  people.FieldByName(fldProfileInfo).SetAsString(context.ProfileStore().SaveToText());
}

// The tab's own columns (none: the defaults) into its list, saved with the
// tab profile; a save that fails leaves the tab's columns as they were. A
// find list keeps them with the context's data, stored with the context.
void SetTabColumns(TWebUserContext& context, int tabNumber, std::vector<std::string> columns) {
  if (tabNumber < 0) {
    context.FindLists().SetTabColumns(-tabNumber - 1, std::move(columns));
    return;
  }
  TVeskTabList& list = context.TabList();
  // Copied before the change because the list in memory is altered first and saved from there;
  // without the copy a failed save would leave memory and the People row with different columns.
  std::vector<std::string> before = list.GetTabColumns(tabNumber);
  list.SetTabColumns(tabNumber, std::move(columns));
  try {
    ChangePeople(context, [&](TTable& people) { SaveTabProfile(context, people); });
  } catch (...) {
    list.SetTabColumns(tabNumber, std::move(before));
    throw;
  }
}

// Closes the view and makes the list state forget it, so that nothing scanned under the old
// settings is shown again. Sorting and filtering are switched off before the close, and only on an
// open table; the state forgets the table even when it was closed already.
void CloseListView(TWebUserContext& context) {
  TFilterTable* table = context.CurrentTable;
  if (!table) return;
  if (table->Active()) {
    if (table->SortOrFilter()) table->SetSortOrFilter(false);
    table->Close();
  }
  if (TWebListState* state = context.FindState<TWebListState>()) state->Forget(table);
}

// Whether the tab part of a call is usable: the tab made current, the table
// open with its labels.
bool MakeTabCurrent(TWebUserContext& context, int tabNumber, TWKIReturn& result) {
  // The outcome is read from result alone, so callers return at once on false and leave the
  // failure in it for the page to show.
  TabItemsInfo(context, tabNumber, result, false);
  return !result.Failed();
}

// Makes a quoted script string; ScriptEscape is told which quote surrounds the text.
std::string JsString(const std::string& text) { return "\"" + ScriptEscape(text, '"') + "\""; }

// ---- module helpers ----

void AnswerMessage(TWebModule1& module, const std::string& title, const std::string& text, int status) {
  module.Answer(MessagePage(title, HtmlEscape(text)), status);
}

// A change page's gate: a POST with the form token; false (answered) otherwise.
bool AcceptListChange(TWebModule1& module) {
  if (module.PostedWithToken()) return true;
  // Cut to 40 characters and cleared of control characters, so the path cannot break the trace
  // into several lines.
  std::string path = module.Request.Path.substr(0, 40);
  for (char& c : path)
    if (static_cast<unsigned char>(c) < 32) c = '?';
  Trace("Change refused without a post and its form token: " + path, 0);
  // A post without a valid token gets 403; any other method gets 405, since it is the method that
  // is wrong.
  AnswerMessage(module, "Change Refused",
                "Changes to a list are made only by the forms of a Kestro page of this session. Nothing was changed.",
                module.Request.IsPost() ? 403 : 405);
  return false;
}

// Only the value is escaped, so the name must be a plain constant, as it is at each call here.
std::string Hidden(const std::string& name, const std::string& value) {
  return "<input type=\"hidden\" name=\"" + name + "\" value=\"" + HtmlEscape(value) + "\">\n";
}

}   // namespace

// ============================================================ groups

namespace {

// The fields the lines name, each once, with the number of its line (from 0).
std::vector<std::pair<std::string, size_t>> LabelFields(TFilterTable& table, const std::string& lines,
                                                        bool withIndicators) {
  // One copy serves the whole run, so the layout lock is not taken for each field tested.
  const TStringList layout = LayoutCopy();
  // Only what the pages offer: a listable field, or for a sort one of the
  // header's indicator fields.
  const auto offered = [&](const TField& field) {
    if (IsListable(table, field.FieldName(), layout)) return true;
    if (!withIndicators) return false;
    for (const std::string* name : {&fldDiscuss, &fldOverdue, &fldFlag})
      if (SameText(field.FieldName(), *name)) return true;
    return false;
  };
  std::vector<std::pair<std::string, size_t>> fields;
  const std::vector<std::string> split = SplitLines(lines);
  for (size_t i = 0; i < split.size(); ++i) {
    std::string line = TrimBlanks(split[i]);
    // One pair of surrounding quotes is taken off, so "Due Date" in quotes finds the same label as
    // without them. A line of only two quotes becomes empty and is passed over.
    if (line.size() >= 2 && line.front() == '"' && line.back() == '"') line = line.substr(1, line.size() - 2);
    if (line.empty()) continue;
    TField* field = FieldByLabel(table, line, offered);
    if (!field) {
      // A second search without the test tells a field that exists but is not offered from an
      // unknown label; only the first is traced, and both are skipped.
      if (FieldByLabel(table, line, [](const TField&) { return true; }))
        Trace("A list setting names a field the page does not offer", 0);
      continue;
    }
    // The first mention wins and keeps its own line number. With the lines Status, Nonsense,
    // Owner, Status the result is Status with 0 and Owner with 2, so the caller can still match
    // each field to the posted line it came from.
    if (std::none_of(fields.begin(), fields.end(), [&](const auto& f) { return f.first == field->FieldName(); }))
      fields.emplace_back(field->FieldName(), i);
  }
  return fields;
}

// One field to sort by and its direction; the order of the choices in their vector is the order of
// the sort.
struct TSortChoice {
  std::string Field;
  bool Descending = false;
};

// The view sorted by the fields chosen, each in its direction; the tab
// profile, now private, holds it. The view is closed: the next list scans it.
void ChangeSorts(TWebUserContext& context, const std::vector<TSortChoice>& choices) {
  TFilterTable& table = *context.CurrentTable;
  // The old sorts go first, so the choices replace them rather than add to them; with no choices
  // the view is left without sorts.
  table.ClearSorts();
  for (const auto& choice : choices) {
    table.Sorts().Add(choice.Field);
    table.SetSortDescending(choice.Field, choice.Descending);
  }
  // Saved while the table still carries the new sorts, and closed only afterwards; if the save
  // raises, the view is not closed.
  ChangePeople(context, [&](TTable& people) { SaveTabProfile(context, people); });
  CloseListView(context);
}

}   // namespace

// The same choice of fields as LabelFields, without the line numbers, for callers that need only
// names.
std::vector<std::string> LabelsToFieldNames(TFilterTable& table, const std::string& lines, bool withIndicators) {
  std::vector<std::string> names;
  for (auto& field : LabelFields(table, lines, withIndicators)) names.push_back(std::move(field.first));
  return names;
}

// Answers the column page (kind 1) or the sort page (kind 2) with one line per field in rcValue.
// The first character tells its part: 1 chosen, 3 chosen and sorted descending, 0 offered but not
// chosen, 2 one of the user's default columns; the rest is the label. A view sorted by Priority
// from the highest value gives "3Priority". GroupPage reads the same format.
void GetGroups(TWebUserContext& context, int tabNumber, int kind, TWKIReturn& result) {
  if (!MakeTabCurrent(context, tabNumber, result)) return;
  // MakeTabCurrent has used result for its own answer; it is emptied before this call writes its
  // own.
  ClearReturn(result);
  TFilterTable& table = *context.CurrentTable;
  const TStringList layout = LayoutCopy();
  std::string lines;
  std::vector<std::string> chosen;
  if (kind == 1) {
    result.rcShortText = "cols";
    for (const auto& name : TabColumns(context, tabNumber))
      if (IsListable(table, name, layout)) {
        // The name as the table spells it, so the comparisons with chosen, which regard case, also
        // catch a column stored in other case.
        const std::string field = table.FindField(name)->FieldName();
        if (std::find(chosen.begin(), chosen.end(), field) != chosen.end()) continue;
        chosen.push_back(field);
        lines += "1" + table.FindField(name)->DisplayLabel() + "\r";
      }
  } else if (kind == 2) {
    result.rcShortText = "sort";
    for (int i = 0; i < table.Sorts().Count(); ++i)
      if (TField* field = table.FindField(table.Sorts()[i])) {
        // Noted as chosen even when its label is empty and no line is written, so the loop over
        // all fields below does not offer it again.
        chosen.push_back(field->FieldName());
        const char* digit = table.SortDescending(field->FieldName()) ? "3" : "1";
        if (!field->DisplayLabel().empty()) lines += digit + field->DisplayLabel() + "\r";
      }
  } else {
    Trace("Bad Column sort group: " + std::to_string(kind), 0);
    SetReturn(result, -1, 0, "Bad Column sort group: " + std::to_string(kind), "");
    return;
  }
  for (int i = 0; i < table.FieldCount(); ++i) {
    TField& field = table.Fields(i);
    // A chosen field is not offered as well, so a label stands on one side of the page only.
    if (std::find(chosen.begin(), chosen.end(), field.FieldName()) != chosen.end()) continue;
    if (IsListable(table, field.FieldName(), layout)) lines += "0" + field.DisplayLabel() + "\r";
  }
  // The columns the tab goes back to without its own: the user's defaults.
  if (kind == 1)
    for (const auto& name : context.UserColumns) {
      // A default column the table does not have gives a bare "2", which GroupPage passes over.
      const TField* field = table.FindField(name);
      lines += "2" + (field ? field->DisplayLabel() : std::string()) + "\r";
    }
  // Three lines: the page title, the heading over the offered fields and the heading over the
  // chosen ones. GroupPage picks them by position, so their order matters.
  result.rcLongText = TabPageTitle(context, tabNumber, kind == 1 ? "Columns for" : "Sort") + "\r" +
                      "Available Columns:\r" + (kind == 1 ? "Show These Columns:" : "Sort on These Columns:");
  result.rcValue = lines;
}

namespace {

// Checks the shape of the labels before any tab is opened; whether they name a field is settled
// later by LabelFields. On false the refusal is already in result.
bool PostedLabelsAreLines(const std::string& selections, TWKIReturn& result) {
  for (const std::string& line : SplitLines(selections))
    if (!IsShortLine(line, MaxPostedLabelLength)) {
      SetReturn(result, 1, 9, "Invalid Column Label",
                "A posted column label is not one line of at most " + std::to_string(MaxPostedLabelLength) +
                    " characters. Nothing was changed.");
      return false;
    }
  return true;
}

}   // namespace

// Stores the columns or the sort chosen on the group page. Rights, labels and directions are
// checked before the tab is made current, so a refused post changes nothing. Any group type other
// than "sort" is taken as columns, which is why GroupChangePage lets only the two known words
// through.
void ApplyGroup(TWebUserContext& context, int tabNumber, const std::string& groupType, const std::string& selections,
                TWKIReturn& result, const std::string& directions) {
  if (!CheckRight(context, groupType == "sort" ? TPageAction::Sort : TPageAction::Columns, result)) return;
  if (!PostedLabelsAreLines(selections, result)) return;
  // A sort's directions: a line for each line of the selections, "D" for a
  // falling sort, "A" or nothing for a rising one.
  std::vector<std::string> directionLines = SplitLines(directions);
  for (std::string& line : directionLines)
    if (line = TrimBlanks(line); line != "A" && line != "D" && !line.empty()) {
      SetReturn(result, 1, 9, "Invalid Sort Direction",
                "A posted sort direction is neither A (ascending) nor D (descending). Nothing was changed.");
      return;
    }
  if (!MakeTabCurrent(context, tabNumber, result)) return;
  ClearReturn(result);
  TFilterTable& table = *context.CurrentTable;
  // For a sort this result is not used further: the sort branch asks LabelFields again, because it
  // needs the line numbers.
  std::vector<std::string> fields = LabelsToFieldNames(table, selections, groupType == "sort");
  if (groupType != "sort") {
    if (fields.empty()) return;   // no known column: the list stays
    // The ID column is taken out wherever it was posted and put back in front, so it is there
    // exactly once and first, even when the post left it out.
    fields.erase(std::remove_if(fields.begin(), fields.end(), [](const std::string& f) { return SameText(f, fldID); }),
                 fields.end());
    const TField* id = table.FindField(fldID);
    fields.insert(fields.begin(), id ? id->FieldName() : fldID);
    SetTabColumns(context, tabNumber, fields);
    result.rcShortText = "Columns changed";
    return;
  }
  std::vector<TSortChoice> choices;
  for (const auto& [field, line] : LabelFields(table, selections, true))
    choices.push_back({field, line < directionLines.size() && directionLines[line] == "D"});
  ChangeSorts(context, choices);
  result.rcShortText = "Sort changed";
}

// Sorts by a single column in answer to one click on it, replacing a sort on several columns. It
// takes the same checks and the same saving path as ApplyGroup.
void QuickSort(TWebUserContext& context, int tabNumber, const std::string& label, TWKIReturn& result) {
  if (!CheckRight(context, TPageAction::Sort, result)) return;
  if (!PostedLabelsAreLines(label, result)) return;
  if (!MakeTabCurrent(context, tabNumber, result)) return;
  ClearReturn(result);
  TFilterTable& table = *context.CurrentTable;
  const auto fields = LabelFields(table, label, true);
  std::vector<TSortChoice> choices;
  if (!fields.empty()) {
    // The column the list is sorted by (first) turns the other way round;
    // any other sorts from its lowest value.
    const std::string& field = fields.front().first;
    // Only the first sort field counts as the one the list is sorted by. Sorted by Owner
    // ascending, a click on Owner gives descending and the next ascending again; a click on Status
    // gives Status ascending.
    const bool sortedBy = table.Sorts().Count() > 0 && SameText(TrimBlanks(table.Sorts()[0]), field);
    choices.push_back({field, sortedBy && !table.SortDescending(field)});
  }
  ChangeSorts(context, choices);
  result.rcShortText = "Sort changed";
}

void UseDefaultColumns(TWebUserContext& context, int tabNumber, TWKIReturn& result) {
  if (!CheckRight(context, TPageAction::Columns, result)) return;
  if (!MakeTabCurrent(context, tabNumber, result)) return;
  ClearReturn(result);
  // An empty list means no columns of the tab's own, so it shows the user's defaults from then on,
  // including later changes to them.
  SetTabColumns(context, tabNumber, {});
  result.rcShortText = "Default columns";
}

// ============================================================ filter

std::string FilterFieldType(TWebUserContext& context, TFilterTable& table, const std::string& fieldName) {
  // Gives the editor one digit for the kind of input: 1 for whole numbers, 2 for dates, 3 for a
  // field whose values can be picked from a list, 4 for anything else, an unknown field included.
  const TField* field = table.FindField(fieldName);
  if (!field) return "4";
  switch (field->DataType()) {
    case ftSmallint:
    case ftBoolean:
      return "3";
    case ftInteger:
    case ftAutoInc:
      return "1";
    case ftFloat:
    case ftCurrency:
    case ftBCD:
      return "4";
    case ftDate:
    case ftDateTime:
      return "2";
    default:
      break;
  }
  // Any other type, such as text, counts as a pick list only if the table's rules name a lookup
  // table for it; ComboValuesPage then supplies those values.
  const TTableRules* rules = context.Data().TableRules(table);
  return rules && HasLookupTable(*rules, field->FieldName()) ? "3" : "4";
}

// Writes the fields offered (col lines) and the conditions of the view's filter (rul lines) as
// name=value text. The rul names and the order of the six flags are those ParseFilter reads, so a
// change to one must be made in the other.
std::string FilterParameters(TWebUserContext& context, TFilterTable& table) {
  const TStringList layout = LayoutCopy();
  std::string text;
  int n = 0;
  for (int i = 0; i < table.FieldCount(); ++i) {
    TField& field = table.Fields(i);
    if (!IsListable(table, field.FieldName(), layout)) continue;
    // Counted apart from i, so the numbers run without gaps although unlisted fields are left out.
    const std::string number = std::to_string(n++);
    text += "colf" + number + "=" + field.FieldName() + "\n";
    text += "colv" + number + "=" + field.DisplayLabel() + "\n";
    text += "colt" + number + "=" + FilterFieldType(context, table, field.FieldName()) + "\n";
  }
  TFilterList& list = table.FilterList();
  for (int i = 0; i < list.Count(); ++i) {
    const TFilteritem& item = list.Items(i);
    const std::string number = std::to_string(i);
    const TField* field = table.FindField(item.FieldName());
    text += "rulf" + number + "=" + item.FieldName() + "\n";
    text += "rulv" + number + "=" + (field ? field->DisplayLabel() : item.FieldName()) + "\n";
    text += "rult" + number + "=" + FilterFieldType(context, table, item.FieldName()) + "\n";
    // Levels are stored from 1 and sent as an indent from 0; ParseFilter adds the 1 again.
    text += "ruli" + number + "=" + std::to_string(item.Level() - 1) + "\n";
    const bool isList = item.ItemType() != fiRange;
    // Six characters in fixed order: start excluded, end excluded, match case, match whole,
    // negated, list. A range that leaves out its end bound is 010000; a list matched on whole
    // values is 000101.
    text += "rulb" + number + "=" + (item.ExcludeStart() ? "1" : "0") + (item.ExcludeEnd() ? "1" : "0") +
            (item.MatchCase() ? "1" : "0") + (item.MatchWhole() ? "1" : "0") + (item.MatchNot() ? "1" : "0") +
            (isList ? "1" : "0") + "\n";
    // Single values go the same way as lists, with one rull line; only a range uses ruls and rule,
    // each empty when the item has no such bound.
    if (isList) {
      for (int k = 0; k < item.Count(); ++k)
        text += "rull" + number + "_" + std::to_string(k) + "=" + item.Strings(k) + "\n";
    } else {
      text += "ruls" + number + "=" + (item.Count() > 0 ? item.Strings(0) : std::string()) + "\n";
      text += "rule" + number + "=" + (item.Count() > 1 ? item.Strings(1) : std::string()) + "\n";
    }
  }
  return text;
}

namespace {

// Whether a condition of the view's filter tests the field: the editor hands
// such a condition back even when the field is not one it offers.
bool UsedByFilter(TFilterTable& table, const std::string& fieldName) {
  const TFilterList& list = table.FilterList();
  for (int i = 0; i < list.Count(); ++i)
    if (SameText(list.Items(i).FieldName(), fieldName)) return true;
  return false;
}

}   // namespace

// Answers the names of the record sets in rcValue: the first line is the current one, empty when
// none applies, and then come all names in order. With the second of two sets current, that is B,
// A, B. FilterEditor relies on this: line i, from 1, is record set i - 1.
void GetFilterInfo(TWebUserContext& context, int tabNumber, TWKIReturn& result) {
  if (!MakeTabCurrent(context, tabNumber, result)) return;
  ClearReturn(result);
  TFilterTable& table = *context.CurrentTable;
  const TStringList names = RecordSetNamesOf(table);
  const int current = CurrentRecordSet(table);
  std::string value = current >= 0 && current < names.Count() ? names[current] : std::string();
  value += "\r";
  for (int i = 0; i < names.Count(); ++i) value += names[i] + "\r";
  result.rcValue = value;
}

// Builds a filter list from the editor's posted lines; on false, error holds plain text and list
// may be partly filled, so callers drop it. The first loop checks names and collects values, the
// second makes the conditions. For example rulf0=Status, rulb0=000101, rull0_0=Open and
// rull0_1=Held give one list condition at level 1 with two values. Whether a value suits its field
// is left to TakeFilterValues.
bool ParseFilter(TFilterTable& table, const std::string& lines, TFilterList& list, std::string& error) {
  // The posted lines by name; every rul* name must be well formed and belong
  // to a posted condition.
  std::map<std::string, std::string> values;
  int highest = -1;
  for (const std::string& line : SplitLines(lines)) {
    if (TrimBlanks(line).empty()) continue;
    const size_t equals = line.find('=');
    if (equals == std::string::npos) {
      error = "A filter line is not of the form name=value.";
      return false;
    }
    const std::string name = line.substr(0, equals);
    if (name.compare(0, 3, "rul") != 0) continue;   // the editor's other parameters
    // The shortest valid name is rul, one kind letter and one digit, as in rulf0. The length is
    // tested first, so reading name[3] is in range.
    if (name.size() < 5 || std::string("fvtiblse").find(name[3]) == std::string::npos) {
      error = "Unknown filter field: " + name;
      return false;
    }
    const std::string index = name.substr(4);
    const size_t underscore = index.find('_');
    // Without an underscore npos is passed as the length, and the whole index is the condition's
    // number.
    const std::string condition = index.substr(0, underscore);
    // At most four digits, so the number cannot overflow std::stoi below.
    const bool digits =
        !condition.empty() && condition.size() <= 4 && condition.find_first_not_of("0123456789") == std::string::npos;
    // Only the l lines carry a value number, and they must: rull0_3 passes, while rull0 and
    // rulf0_3 are refused. The value number is one to five digits.
    const bool valueIndex = underscore == std::string::npos
                                ? name[3] != 'l'
                                : name[3] == 'l' && underscore + 1 < index.size() &&
                                      index.size() - underscore - 1 <= 5 &&
                                      index.find_first_not_of("0123456789", underscore + 1) == std::string::npos;
    if (!digits || !valueIndex) {
      error = "Malformed filter field: " + name;
      return false;
    }
    // Refused rather than letting the last one win, so a condition never depends on the order of
    // the lines.
    if (values.count(name)) {
      error = "A filter field is posted twice: " + name;
      return false;
    }
    if (!IsShortLine(line.substr(equals + 1), MaxFilterValueLength)) {
      error = "The filter field " + name + " is longer than " + std::to_string(MaxFilterValueLength) + " characters.";
      return false;
    }
    // Remembered so that a line for a condition without a field can be noticed once all lines are
    // read.
    highest = std::max(highest, std::stoi(condition));
    values[name] = line.substr(equals + 1);
  }
  const auto value = [&](const std::string& name) {
    const auto found = values.find(name);
    return found == values.end() ? std::string() : found->second;
  };
  // Emptied only now, so a post refused for its shape leaves the caller's list untouched.
  list.Clear();
  const TStringList layout = LayoutCopy();
  int count = 0;
  while (count < MaxFilterConditions && !value("rulf" + std::to_string(count)).empty()) ++count;
  // Conditions must run from 0 without a gap, since the count stops at the first empty rulf. With
  // rulf0 and rulf2 posted, count is 1 and highest is 2, so the post is refused instead of losing
  // a condition. The same test refuses number 200, because count stops at 200.
  if (highest >= count) {
    error = "Filter fields name condition " + std::to_string(highest) + ", but only " + std::to_string(count) +
            " conditions have a field.";
    return false;
  }
  for (int i = 0; i < count; ++i) {
    const std::string n = std::to_string(i);
    const std::string fieldName = TrimBlanks(value("rulf" + n));
    const TField* field = table.FindField(fieldName);
    // A field outside the page's offer is accepted only if the view's present filter already tests
    // it, so saving the editor unchanged does not lose that condition.
    if (!field || !(IsListable(table, field->FieldName(), layout) || UsedByFilter(table, field->FieldName()))) {
      error = "Filter condition " + n + " names a field the list cannot filter: " + fieldName;
      return false;
    }
    std::string flags = value("rulb" + n);
    if (flags.empty()) flags = "000000";   // a range
    if (flags.size() != 6 || flags.find_first_not_of("01") != std::string::npos) {
      error = "Filter condition " + n + " has malformed flags (rulb" + n + "): six characters 0 or 1 are expected.";
      return false;
    }
    // The indent becomes a level from 1: 0 gives 1 and 3 gives 4. A missing, unreadable or
    // out-of-range indent falls back to level 1 instead of refusing the filter.
    int64_t indent = 0;
    const std::string indentText = value("ruli" + n);
    const int level = TextToInteger(TrimBlanks(indentText), indent) && indent >= 0 && indent < MaxFilterConditions
                          ? int(indent) + 1
                          : 1;
    TFilteritem& item = list.AddItem();
    // The table's own spelling of the name is stored, not the posted one.
    item.SetFieldName(field->FieldName());
    item.SetMatchCase(flags[2] == '1');
    item.SetMatchWhole(flags[3] == '1');
    item.SetMatchNot(flags[4] == '1');
    item.SetChanged(0);
    item.SetLevel(level);
    if (flags[5] == '1') {
      item.SetItemType(fiList);
      // Values are read until the first missing number: rull0_0 and rull0_2 without rull0_1 give
      // one value.
      int k = 0;
      for (; k < MaxListValues && values.count("rull" + n + "_" + std::to_string(k)); ++k)
        item.Add(value("rull" + n + "_" + std::to_string(k)));
      // A list condition without values gets one empty value, so it keeps its place in the editor
      // and in the filter.
      if (k == 0) item.Add("");
    } else {
      item.SetItemType(fiRange);
      item.Add(value("ruls" + n));
      item.Add(value("rule" + n));
      item.SetExcludeStart(flags[0] == '1');
      item.SetExcludeEnd(flags[1] == '1');
    }
  }
  return true;
}

namespace {

// Whether the text is one of the two a Yes/No field shows.
bool IsYesOrNo(const std::string& text) {
  // Blanks around the word and its case do not matter, so " yes " is taken.
  const std::string word = TrimBlanks(text);
  return SameText(word, "Yes") || SameText(word, "No");
}

// One value of a condition judged as its field takes typed text; empty when
// taken, text then in the form stored (see TakeFilterValues).
std::string FilterValueRefusal(TTableRules* rules, const TField& field, const TFilteritem& item, std::string& text) {
  // The kind of condition decides first: a range has its own rules for empty bounds, and its text
  // is judged but not rewritten here. The single and list values that follow go through tests in a
  // fixed order, and the first that applies settles the matter.
  const TFieldType type = field.DataType();
  if (item.ItemType() == fiRange) {
    // A range on a date or a number needs both bounds: an empty one is no
    // value of the field. A text range may be open at either end.
    if (TrimBlanks(text).empty())
      return IsDateType(type) || IsNumericType(type)
                 ? RefusalText(FieldLabelText(field), text, FieldRefusalReason(field, text))
                 : std::string();
    return TypedValueRefusal(field, text);
  }
  // An empty value is accepted for any type; TakeFilterValues drops it unless it is the only one.
  if (text.empty()) return {};
  // A Yes/No field is tested on the text it shows.
  if (type == ftSmallint && field.OnGetText)
    return IsYesOrNo(text) ? std::string() : RefusalText(FieldLabelText(field), text, "type Yes or No");
  // Only a whole match must be a value of the lookup table. A partial match may be a piece of one,
  // so it goes on to the plain type test below.
  if (item.MatchWhole() && rules && HasLookupTable(*rules, field.FieldName()))
    return TypedLookupValueRefusal(field, rules, text, true);
  if (std::string refusal = TypedValueRefusal(field, text); !refusal.empty()) return refusal;
  // A date that reads well is replaced by the field's own date text, so different ways of typing
  // one day are stored alike.
  if (TValue value; IsDateType(type) && ReadFieldText(field, text, value) && !value.IsNull())
    text = DateTimeFieldText(value.AsFloat(), type);
  return {};
}

}   // namespace

// Judges every value of the list against its field and rewrites the list as it will be stored. The
// first refusal ends the work: its text is returned, label names the field, and earlier items may
// already be rewritten, so the list must then not be used. An empty return means all values were
// taken.
std::string TakeFilterValues(TWebUserContext& context, TFilterTable& table, TFilterList& list, std::string& label) {
  TTableRules* rules = context.Data().TableRules(table);
  // A lookup list is read from the session's cache (LookupValueState).
  context.LookupCache();
  for (int i = 0; i < list.Count(); ++i) {
    TFilteritem& item = list.Items(i);
    const TField* field = table.FindField(item.FieldName());
    // A condition whose field the table lacks is passed over with its values as they are.
    if (!field) continue;
    std::vector<std::string> values;
    for (int k = 0; k < item.Count(); ++k) {
      // A copy, because FilterValueRefusal may rewrite it; the item itself changes only after all
      // its values have passed.
      std::string text = item.Strings(k);
      if (std::string refusal = FilterValueRefusal(rules, *field, item, text); !refusal.empty()) {
        label = FieldLabelText(*field);
        return refusal;
      }
      if (!text.empty()) values.push_back(text);
    }
    if (item.ItemType() == fiRange) continue;   // its bounds are kept as typed
    // With nothing left, one empty value is put back, so the condition tests for an empty field
    // rather than having no value at all.
    if (values.empty()) values.emplace_back();
    item.ClearValues();
    for (std::string& value : values) item.Add(std::move(value));
    // The type follows from the number of values left: A, an empty one and B give a list of two,
    // while A and an empty one give a single value.
    item.SetItemType(item.Count() > 1 ? fiList : fiValue);
  }
  return {};
}

// Replaces the view's filter and record set with those posted. Parsing, the record set's range and
// the values are all checked on a separate list first, so a refusal leaves the view's filter as it
// was. Failures are told in result; a refused value has major code 5, which FilterApplyPage looks
// for to bring the editor back.
void ApplyFilter(TWebUserContext& context, int tabNumber, const std::string& lines, int recordSet, TWKIReturn& result) {
  if (!CheckRight(context, TPageAction::Filter, result)) return;
  if (!MakeTabCurrent(context, tabNumber, result)) return;
  ClearReturn(result);
  TFilterTable& table = *context.CurrentTable;
  TFilterList list;
  std::string error;
  if (!ParseFilter(table, lines, list, error)) {
    SetReturn(result, 1, 19, "Cannot create a new filter item", HtmlEscape(error));
    return;
  }
  // Also catches -1, which FilterApplyPage passes when the posted record set is not a number.
  if (recordSet < 0 || recordSet >= RecordSetCount) {
    SetReturn(result, 1, 19, "Cannot create a new filter item", "The record set is not one of those offered.");
    return;
  }
  std::string label;
  if (const std::string refusal = TakeFilterValues(context, table, list, label); !refusal.empty()) {
    Trace("Filter refused: " + refusal, 1);
    SetReturn(result, 5, 16, "Invalid Value: " + label, refusal);
    return;
  }
  table.FilterList().AssignList(list);
  // The record set is chosen and the profile saved within one edit of the user's row, the record
  // set first so that the saved tab holds it.
  ChangePeople(context, [&](TTable& people) {
    SetRecordSet(table, recordSet, context.LoginID);
    SaveTabProfile(context, people);
  });
  // Last, because the steps above still work on the open view; the next list then scans it with
  // the new filter.
  CloseListView(context);
  result.rcShortText = "Filter changed";
}

// ============================================================ pages

namespace {

void GroupPage(TWebModule1& module, int kind) {
  module.ReadRequest();
  TWKIReturn result;
  // GetGroups has an answer of its own, so a failure of the context call and one of the list
  // setting stay apart; the call's failure is shown first if there is one.
  TWKIReturn lines;
  RunContextCall(module.RequestContext, result, "WKIGetGroups: ", [&](TWebUserContext& context) {
    GetGroups(context, module.RequestTabNo, kind, lines);
  });
  if (result.Failed() || lines.Failed()) {
    module.AnswerResult(result.Failed() ? result : lines);
    return;
  }
  try {
    const std::vector<std::string> titles = SplitLines(lines.rcLongText);
    const auto title = [&](size_t i) { return i < titles.size() ? titles[i] : std::string(); };
    std::string chosen, offered, defaults;
    for (const std::string& line : SplitLines(lines.rcValue)) {
      if (line.empty()) continue;
      // The first character is the mark GetGroups put before the label; it is taken off before the
      // text is escaped.
      const std::string label = HtmlEscape(line.substr(1));
      // The value is the label alone; a chosen sort field's text adds its direction.
      const std::string option = "<option value=\"" + label + "\"";
      // On the column page the first chosen line gets data-fixed. ApplyGroup puts the ID column
      // first in any case, so the page shows what will be stored.
      const bool fixed = kind == 1 && line[0] == '1' && chosen.empty();   // _ID stays first
      const bool descending = line[0] == '3';
      const std::string direction = kind != 2 ? "" : descending ? " (descending)" : " (ascending)";
      if (line[0] == '1' || descending)
        chosen += option + (fixed ? " data-fixed=\"1\"" : "") + (descending ? " data-desc=\"1\"" : "") + ">" + label +
                  direction + "</option>\n";
      else if (line[0] == '0')
        offered += option + ">" + label + "</option>\n";
      else if (line[0] == '2' && line.size() > 1)
        defaults += JsString(line.substr(1)) + ",";
    }
    // The form carries back the context, the tab, the group type GetGroups named (cols or sort)
    // and the form token, which AcceptListChange asks for on the post.
    const std::string hidden = Hidden("CTX", module.RequestContext) +
                               Hidden("TABNO", std::to_string(module.RequestTabNo)) +
                               Hidden("GROUPTYPE", lines.rcShortText) + Hidden("FTK", FormToken(module.RequestContext));
    // The template's tags are filled here by name; a tag not known gives empty text. The sort page
    // alone gets the direction button, the column page alone the Defaults button.
    module.Answer(ProducePage(GroupPageTemplate, [&](const std::string& tag) -> std::string {
      if (tag == "TITLE") return HtmlEscape(title(0));
      if (tag == "TITLES")
        return "<b>" + HtmlEscape(title(1)) + "</b></td><td></td><td valign=\"top\"><b>" + HtmlEscape(title(2)) +
               "</b>";
      if (tag == "ITEMS") return chosen;
      if (tag == "OFFERED") return offered;
      if (tag == "HIDDEN") return hidden;
      if (tag == "HELPPAGE") return kind == 1 ? "columns" : "sort";
      if (tag == "DEFAULTS") return defaults;
      if (tag == "DEFAULTBUTTON")
        return kind == 1 ? "<input type=\"hidden\" name=\"USEDEFAULTS\" id=\"usedefaults\" value=\"0\">"
                           "<input type=\"button\" value=\"Defaults\" onclick=\"useDefaults()\"> "
                         : "";
      if (tag == "SORTPAGE") return kind == 2 ? "true" : "false";
      if (tag == "DIRECTIONBUTTON")
        return kind == 2 ? "<br><input type=\"button\" value=\"Ascending / Descending\" onclick=\"turnDirection()\">"
                         : "";
      if (tag == "STDFUNCS") return StdFuncsScript(module);
      return {};
    }));
  } catch (const std::exception& e) {
    std::string page;
    module.ShowException(e, "Load Columns", page);
    module.Answer(page);
  }
}

// Applies the posted setting and, when that worked, answers with the list itself, so the user sees
// the change at once. On a failure the message is answered and no list is made.
void ApplyGroupAndList(TWebModule1& module, const std::string& groupType, const std::string& selections,
                       const std::string& directions, bool useDefaults = false) {
  TWKIReturn result, applied;
  RunContextCall(module.RequestContext, result, "WKIApplyGroup: ", [&](TWebUserContext& context) {
    if (useDefaults)
      UseDefaultColumns(context, module.RequestTabNo, applied);
    else
      ApplyGroup(context, module.RequestTabNo, groupType, selections, applied, directions);
  });
  if (result.Failed() || applied.Failed()) {
    module.AnswerResult(result.Failed() ? result : applied);
    return;
  }
  // A new order or new columns make the old page number meaningless, so the list starts again from
  // its first page.
  module.RequestPage = 1;
  TaskListPage(module);
}

}   // namespace

void SortPage(TWebModule1& module) { GroupPage(module, 2); }
void ColumnsPage(TWebModule1& module) { GroupPage(module, 1); }

void GroupChangePage(TWebModule1& module) {
  module.ReadRequest();
  if (!AcceptListChange(module)) return;
  const std::string groupType = module.FormField("GROUPTYPE");
  // Checked here because ApplyGroup would take any unknown word as a column change.
  if (groupType != "sort" && groupType != "cols") {
    AnswerMessage(module, "Change Refused", "The kind of list setting posted is not known. Nothing was changed.", 400);
    return;
  }
  // The Defaults of the column page, left as they were shown.
  const bool useDefaults = groupType == "cols" && module.FormField("USEDEFAULTS") == "1";
  ApplyGroupAndList(module, groupType, module.FormField("selections"), module.FormField("directions"), useDefaults);
}

void QuickSortPage(TWebModule1& module) {
  module.ReadRequest();
  // Changing the sort writes to the user's profile, so even this one-click change must be a post
  // with the token.
  if (!AcceptListChange(module)) return;
  TWKIReturn result, applied;
  RunContextCall(module.RequestContext, result, "WKIQuickSort: ", [&](TWebUserContext& context) {
    QuickSort(context, module.RequestTabNo, module.FormField("SORT"), applied);
  });
  if (result.Failed() || applied.Failed()) {
    module.AnswerResult(result.Failed() ? result : applied);
    return;
  }
  module.RequestPage = 1;
  TaskListPage(module);
}

namespace {

// The filter editor of the current tab (GetFilterInfo made it current, info
// its answer): the conditions shown, the record set chosen (-1: the view's
// own) and what is said above them (HTML).
std::string FilterEditor(TWebModule1& module, TWebUserContext& context, const TWKIReturn& info,
                         const TFilterList& shown, int recordSet, const std::string& alert) {
  TFilterTable& table = *context.CurrentTable;
  const TStringList layout = LayoutCopy();
  const std::vector<std::string> names = SplitLines(info.rcValue);
  std::string options;
  bool selected = false;
  for (size_t i = 1; i < names.size(); ++i) {
    // At most one option is selected, even if two names are alike. A record set given by number (a
    // refused post shown again) is compared with the option's place, i - 1; with -1 the name on
    // the first line decides.
    const bool current = !selected && (recordSet >= 0 ? int(i - 1) == recordSet : names[i] == names[0]);
    selected = selected || current;
    options += "<option value=\"" + std::to_string(i - 1) + "\"" + (current ? " SELECTED" : "") + ">" +
               HtmlEscape(names[i]) + "</option>\r";
  }
  std::string columns, items;
  for (int i = 0; i < table.FieldCount(); ++i) {
    TField& field = table.Fields(i);
    if (!IsListable(table, field.FieldName(), layout)) continue;
    // Each field becomes a script object with its name, label and kind of input; JsString quotes
    // the texts, so a label with a quote in it does not end the string early.
    columns += "{f:" + JsString(field.FieldName()) + ",v:" + JsString(field.DisplayLabel()) +
               ",t:" + JsString(FilterFieldType(context, table, field.FieldName())) + "},\n";
  }
  for (int i = 0; i < shown.Count(); ++i) {
    const TFilteritem& item = shown.Items(i);
    // As in FilterParameters, whatever is not a range is sent as a list, and s and e are then
    // empty.
    const bool isList = item.ItemType() != fiRange;
    std::string values;
    if (isList)
      for (int k = 0; k < item.Count(); ++k) values += (k ? "," : "") + JsString(item.Strings(k));
    // The six flags in the order ParseFilter takes them back.
    const std::string flags = std::string(item.ExcludeStart() ? "1" : "0") + (item.ExcludeEnd() ? "1" : "0") +
                              (item.MatchCase() ? "1" : "0") + (item.MatchWhole() ? "1" : "0") +
                              (item.MatchNot() ? "1" : "0") + (isList ? "1" : "0");
    // The condition's own field, offered or not: its label and type go
    // with it so the editor keeps it.
    const TField* field = table.FindField(item.FieldName());
    items += "{f:" + JsString(item.FieldName()) + ",v:" + JsString(field ? field->DisplayLabel() : item.FieldName()) +
             ",t:" + JsString(FilterFieldType(context, table, item.FieldName())) +
             ",i:" + std::to_string(item.Level() - 1) + ",b:" + JsString(flags) + ",l:[" + values +
             "],s:" + JsString(!isList && item.Count() > 0 ? item.Strings(0) : "") +
             ",e:" + JsString(!isList && item.Count() > 1 ? item.Strings(1) : "") + "},\n";
  }
  const std::string title = TabPageTitle(context, module.RequestTabNo, "Filter");
  const std::string hidden = Hidden("CTX", module.RequestContext) +
                             Hidden("TABNO", std::to_string(module.RequestTabNo)) +
                             Hidden("FTK", FormToken(module.RequestContext));
  return ProducePage(FilterPageTemplate, [&](const std::string& tag) -> std::string {
    if (tag == "TITLE") return HtmlEscape(title);
    if (tag == "ALERTINFO") return alert;
    if (tag == "LIST") return options;
    if (tag == "COLUMNS") return columns;
    if (tag == "ITEMS") return items;
    if (tag == "HIDDEN") return hidden;
    if (tag == "CONTEXT") return UrlEncode(module.RequestContext);
    if (tag == "STDFUNCS") return StdFuncsScript(module);
    return {};
  });
}

}   // namespace

// Shows the filter editor for the view's stored filter. It locks the context itself instead of
// using RunContextCall, and builds the whole page as text under the lock, so the answer is sent
// after the context is free again.
void FilterPage(TWebModule1& module) {
  module.ReadRequest();
  TWKIReturn result;
  TWebUserContext* context = LockContext(module.RequestContext, result);
  if (!context) {
    module.AnswerResult(result);
    return;
  }
  std::string page;
  try {
    // Unlocks on every way out of the block. On an exception it runs before the handler, so the
    // error page is made without the context's lock.
    struct TUnlock {
      TWebUserContext* Context;
      ~TUnlock() { UnlockContext(Context); }
    } unlock{context};
    // The comma runs GetFilterInfo only when the right is there, then tests its outcome. If either
    // fails, page stays empty and the failure in result is answered after the block.
    if (CheckRight(*context, TPageAction::Filter, result) &&
        (GetFilterInfo(*context, module.RequestTabNo, result), !result.Failed())) {
      // A stored condition the list leaves out is named here too, beside
      // its values, so the user can put it right.
      const TFilterList& list = context->CurrentTable->FilterList();
      const std::string alert =
          list.LeftOut().Count() == 0
              ? std::string()
              : AlertBlock("Left Out of the List", LinesHtml({list.LeftOut().begin(), list.LeftOut().end()}) +
                                                       "Change the value, or remove the condition, and press OK.");
      page = FilterEditor(module, *context, result, list, -1, alert);
    }
  } catch (const std::exception& e) {
    module.ShowException(e, module.Request.Path, page);
    module.Answer(page);
    return;
  }
  if (result.Failed()) {
    module.AnswerResult(result);
    return;
  }
  module.Answer(page);
}

// Takes the editor's post. There are three ways on: the list when the filter was stored, the
// editor again when a value was refused, and a message for any other failure.
void FilterApplyPage(TWebModule1& module) {
  module.ReadRequest();
  if (!AcceptListChange(module)) return;
  int64_t recordSet = -1;
  // Left at -1 when missing or not a number, which ApplyFilter refuses.
  if (!TextToInteger(TrimBlanks(module.FormField("USELIST")), recordSet)) recordSet = -1;
  const std::string lines = module.FormField("returnv");
  TWKIReturn result, applied;
  // A value its field does not take: the editor again, with what was typed
  // and the refusal above it.
  std::string again;
  RunContextCall(module.RequestContext, result, "WKIApplyFilter: ", [&](TWebUserContext& context) {
    ApplyFilter(context, module.RequestTabNo, lines, int(recordSet), applied);
    // Only a refused value brings the editor back; a filter that cannot be parsed could not be
    // shown in it either.
    if (applied.rcMajor != 5) return;
    TWKIReturn info;
    // Done within the same context call, so the editor is built on the view the values were judged
    // against.
    GetFilterInfo(context, module.RequestTabNo, info);
    // The post is parsed anew, because the list ApplyFilter worked on is gone and may have had
    // values rewritten; this one holds them as typed.
    TFilterList typed;
    std::string error;
    if (info.Failed() || !ParseFilter(*context.CurrentTable, lines, typed, error)) return;
    again =
        FilterEditor(module, context, info, typed, int(recordSet),
                     AlertBlock(applied.rcShortText, HtmlEscape(applied.rcLongText) + " The filter was not changed."));
  });
  if (!result.Failed() && !again.empty()) {
    module.Answer(again);
    return;
  }
  if (result.Failed() || applied.Failed()) {
    module.AnswerResult(result.Failed() ? result : applied);
    return;
  }
  module.RequestPage = 1;
  TaskListPage(module);
}

// Answers the values a field can be given in the filter editor: No and Yes for a two-way field,
// the lookup table's values for a field that has one, and an empty list for any other field.
void ComboValuesPage(TWebModule1& module) {
  module.ReadRequest();
  const std::string fieldName = module.Request.Field("FLD");
  TWKIReturn result;
  TStringList values;
  std::string lookupTable;
  RunContextCall(module.RequestContext, result, "WKIGetComboValues: ", [&](TWebUserContext& context) {
    TFilterTable* table = context.CurrentTable;
    // Without an open current view the log table stands in, opened if need be, so the field's type
    // can still be looked up.
    if (!table || !table->Active()) table = context.Data().TabLog();
    if (!table->Active()) OpenWebTable(*table);
    const TField* field = table->FindField(fieldName);
    if (!field) {
      SetReturn(result, 1, 20, "Unknown field", "The list has no field of that name.");
      return;
    }
    // These two words are what IsYesOrNo accepts when the filter is applied.
    if (field->DataType() == ftSmallint || field->DataType() == ftBoolean) {
      values.Add("No");
      values.Add("Yes");
      return;
    }
    if (const TTableRules* rules = context.Data().TableRules(*table))
      lookupTable = rules->GetLookupTab(field->FieldName());
  });
  if (result.Failed()) {
    module.AnswerResult(result);
    return;
  }
  if (!lookupTable.empty() && Web.UserContexts) {
    // The process's lookup cache lives in the main session, used under the
    // list lock; the context's own lock is not held here.
    std::lock_guard<std::mutex> guard(Web.UserContexts->ListLock);
    if (TVeskLookupCache* cache = Web.UserContexts->MainLookupCache())
      cache->GetCache(lookupTable).GetValues(values, -1);
  }
  std::vector<std::string> sorted;
  for (int i = 0; i < values.Count(); ++i) sorted.push_back(values[i]);
  // Sorted by character code, so capitals come before small letters. No and Yes keep the order
  // they were added in.
  if (lookupTable.size()) std::sort(sorted.begin(), sorted.end());
  std::string text;
  for (const auto& value : sorted) text += HtmlEscape(value) + "\n";
  module.Answer(ProducePage(ComboPageTemplate, [&](const std::string& tag) { return tag == "VALUES" ? text : ""; }));
}
