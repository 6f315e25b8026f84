// Record-set choices and the record set of a table.
#include "data/RecordSets.h"

#include "data/FilterTable.h"
#include "data/KestroDB.h"
#include "engine/Table.h"

namespace {

// The field's display label, or its name when the dataset lacks it.
std::string Label(const TDataSet& dataSet, const std::string& fieldName) {
  const TField* field = dataSet.FindField(fieldName);
  return field ? field->DisplayLabel() : fieldName;
}

void BuildRecordSetNames(const TDataSet& dataSet, bool labelRawNames, TStringList& names, TStringList& hints) {
  for (const std::string* field : {&fldOwner, &fldCoOwner, &fldClosedBy}) {
    std::string label = Label(dataSet, *field);
    if (labelRawNames && SameText(label, *field)) label = FieldNameToLabel(*field);
    names.Add(label + " Records");
    hints.Add("The record set includes all open records where the '" + label +
              "' field matches the currently logged in user.");
  }
  names.Add("All Open Records");
  hints.Add("The record set includes all records that are not closed.");
  names.Add("All Records");
  hints.Add("The record set includes all records.");
}

}   // namespace

void LoadRecordSetNames(const TDataSet& dataSet, TStringList* strings) {
  TStringList names, hints;
  BuildRecordSetNames(dataSet, false, names, hints);
  SetRecordSets(names, hints);
  if (strings) *strings = names;
}

TStringList RecordSetNamesOf(const TDataSet& dataSet, TStringList* hints) {
  TStringList names, ownHints;
  BuildRecordSetNames(dataSet, true, names, ownHints);
  if (hints) *hints = ownHints;
  return names;
}

namespace {

// The index of a record set for the table, as the table's database names
// it: on ORACLE the upload gave each work-request index its table's name
// (MapIndexName, as for the index a saved view names).
std::string RecordSetIndex(const TStringList& indexes, int kind, const TTable& table) {
  std::string index = kind >= 0 && kind < indexes.Count() ? indexes[kind] : std::string();
  if (!index.empty()) MapIndexName(table.TableName(), index);
  return index;
}

}   // namespace

int CurrentRecordSet(const TTable& table) {
  const TStringList indexes = RecordSetIndexes();
  const std::string& indexName = table.IndexName();
  if (indexName.empty() && table.IndexFieldNames().empty()) return AllRecordsSet;
  for (int i = 0; i < indexes.Count(); ++i)
    if (!indexes[i].empty() &&
        (SameText(indexes[i], indexName) || SameText(RecordSetIndex(indexes, i, table), indexName)))
      return i;
  return -1;
}

// Open records are those whose closed flag is 0: a line on that flag, and no
// bound on the priority that follows it in the index, so priorities that sort
// after "Z" (lower case, letters beyond ASCII) are kept.
void SetRecordSet(TFilterTable& table, int kind, const std::string& user) {
  const bool wasOpen = table.Active();
  const std::string* userField = kind == 0 ? &fldOwner : kind == 1 ? &fldCoOwner : kind == 2 ? &fldClosedBy : nullptr;
  table.SetRangeLines(nullptr);
  const std::string index = RecordSetIndex(RecordSetIndexes(), kind, table);
  if (!SameText(table.IndexName(), index)) {
    table.Close();
    table.SetIndexName(index);
  }
  if (kind == AllRecordsSet || kind < 0 || kind >= RecordSetCount) {
    table.SetRangeActive(false);
  } else {
    TStringList lines;
    if (userField) lines.Add(*userField + "=" + user + "=" + user);
    lines.Add(fldClosed + "=0=0");
    table.SetRangeLines(&lines);
    table.SetRangeActive(true);
  }
  if (wasOpen && !table.Active()) table.Open();
}
