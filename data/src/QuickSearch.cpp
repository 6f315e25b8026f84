// The quick search's fields and view.
#include "data/QuickSearch.h"

#include "data/FilterTable.h"
#include "data/KestroDB.h"
#include "data/RecordSets.h"

#include <algorithm>

namespace {

bool IsSearchedType(TFieldType type) { return type == ftString || type == ftMemo || type == ftFmtMemo; }

}   // namespace

bool IsQuickSearchNumber(const std::string& text) {
  // Eighteen digits, at most 999999999999999999, always fit a signed 64-bit integer; nineteen may
  // not.
  if (text.empty() || text.size() > 18) return false;
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Names the fields to search: stored text fields that are offered, sorted by name, with
// description and resolution only on request.
std::vector<std::string> QuickSearchFields(const TDataSet& table, const std::string& text, bool description,
                                           bool resolution, bool withId) {
  std::vector<std::string> names;
  for (int i = 0; i < table.FieldCount(); ++i) {
    const TField& field = table.Fields(i);
    if (!IsSearchedType(field.DataType()) || (field.Tag() & tgNotOffered) || field.Calculated()) continue;
    if (SameText(field.FieldName(), fldDescription) && !description) continue;
    if (SameText(field.FieldName(), fldResolution) && !resolution) continue;
    names.push_back(field.FieldName());
  }
  std::sort(names.begin(), names.end());
  if (withId && table.FieldCount() > 0 && IsQuickSearchNumber(text)) {
    const std::string& id = table.Fields(0).FieldName();
    // The table's first field may already be among the names if it is text. It is removed before
    // it goes to the front, so it is searched once, and first.
    std::erase_if(names, [&](const std::string& name) { return SameText(name, id); });
    names.insert(names.begin(), id);
  }
  return names;
}

// Replaces the record set, sorting and filter of the view by those of the search.
void SetQuickSearch(TFilterTable& view, const std::string& text, const std::vector<std::string>& fields, int recordSet,
                    const std::string& user) {
  // Off meanwhile: an open view that changes its index opens again without
  // scanning, and scans once at the end.
  view.SetSortOrFilter(false);
  SetRecordSet(view, recordSet, user);
  view.Sorts().Clear();
  TFilterList& conditions = view.FilterList();
  conditions.Clear();
  for (const std::string& name : fields) conditions.AddAlternative(name, text);
  // Without fields there is no condition, and the view shows the whole record set.
  view.SetSortOrFilter(conditions.Count() > 0);
}
