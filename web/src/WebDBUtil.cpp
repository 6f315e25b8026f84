#include "web/WebDBUtil.h"

#include "data/Bookkeeping.h"
#include "data/IniMemo.h"
#include "data/KestroDB.h"
#include "data/Rules.h"
#include "data/StringList.h"
#include "engine/DataSet.h"
#include "engine/Query.h"
#include "engine/Table.h"

#include <stdexcept>
#include <vector>

namespace {

// A line that leaves a "<" open: one with no ">" after its last "<".
bool LeavesTagOpen(const std::string& text) {
  const size_t lt = text.rfind('<');
  if (lt == std::string::npos) return false;
  const size_t gt = text.rfind('>');
  return gt == std::string::npos || gt < lt;
}

std::vector<std::string> LogicalLines(const TStringList& lines) {
  std::vector<std::string> result;
  for (int i = 0; i < lines.Count(); ++i) {
    std::string line = lines[i];
    while (LeavesTagOpen(line) && i + 1 < lines.Count()) line += " " + lines[++i];
    result.push_back(std::move(line));
  }
  return result;
}

bool IsWebAddress(const std::string& text, size_t from) {
  const std::string start = text.substr(from, 6);
  return StartsText("www.", start) || StartsText("http:", start) || StartsText("https:", start);
}

std::string RewriteLine(const std::string& line, const std::string& prefix) {
  const std::string lower = LowerCase(line);
  std::string out;
  size_t pos = 0;
  for (size_t img; (img = lower.find("<img", pos)) != std::string::npos;) {
    const size_t quote = line.find('"', img + 4);
    const size_t tagEnd = line.find('>', img + 4);
    if (quote == std::string::npos || (tagEnd != std::string::npos && tagEnd < quote)) {
      // A tag without a quoted value is copied as it stands.
      const size_t end = tagEnd == std::string::npos ? line.size() : tagEnd + 1;
      out.append(line, pos, end - pos);
      pos = end;
      continue;
    }
    out.append(line, pos, quote + 1 - pos);
    if (!IsWebAddress(line, quote + 1)) out += prefix;
    // The tag ends at the first ">" after its quoted value.
    const size_t closing = line.find('"', quote + 1);
    const size_t gt = line.find('>', closing == std::string::npos ? quote + 1 : closing + 1);
    const size_t end = gt == std::string::npos ? line.size() : gt + 1;
    out.append(line, quote + 1, end - quote - 1);
    pos = end;
  }
  out.append(line, pos, std::string::npos);
  return out;
}

}   // namespace

// ---- Settings store ---------------------------------------------------------

void ReadSectionDefault(TIniMemo& store, TStringList& list, const TStringList& defaultList,
                        const std::string& section) {
  store.ReadSection(section, list);
  if (list.Empty()) {
    list.Clear();
    list.AddStrings(defaultList);
  }
}

void WriteSectionKeys(TIniMemo& store, const TStringList& list, const std::string& section) {
  if (list.Empty()) return;
  const bool bound = store.MemoField() != nullptr;
  if (bound) store.LoadFromField();
  {
    TIniUpdate update(store);   // a settings file is written once
    store.EraseSection(section);
    for (const std::string& key : list) store.WriteInteger(section, key, -1);
    update.Done();
  }
  if (bound) {
    store.BuildSectionIndex();
    store.SaveToField();
  }
}

void ClearIniMemo(TIniMemo& store) { store.Clear(); }

// ---- Datasets ---------------------------------------------------------------

void AllFieldsVisible(TDataSet& dataSet) {
  for (int i = 0; i < dataSet.FieldCount(); ++i) dataSet.Fields(i).SetVisible(true);
}

bool IsCheckBoxField(const std::string& fieldName) { return CheckBoxFields.Contains(fieldName); }

bool IsListableFieldByName(TDataSet& dataSet, const std::string& fieldName, const TStringList& layoutList,
                           int sizeLimit) {
  const TField* field = dataSet.FindField(fieldName);
  return field && IsListableField(*field, layoutList, sizeLimit);
}

void OpenDetail(TDataSet& master, TDataSet& detail, bool& rangeSet) {
  if (auto* table = dynamic_cast<TTable*>(&detail)) {
    if (table->MasterSource()) return;   // the link follows the master
    rangeSet = true;
    if (!table->Active()) table->Open();
    const TValues key{master.Fields(0).Value()};
    table->SetRange(key, key);
    table->First();
    return;
  }
  if (auto* query = dynamic_cast<TQuery*>(&detail)) {
    if (query->Params().empty()) throw std::invalid_argument("The detail query has no parameter for its master");
    const int64_t id = master.Fields(0).AsInteger();
    query->Close();
    query->Params()[0].Value = TValue(id);
    query->Open();
    query->First();
    return;
  }
  throw std::invalid_argument("A detail dataset must be a table or a query");
}

// ---- Field rules --------------------------------------------------------------

std::string RequiredMessage(const TTableRules& rules, const TField& field) {
  const TFieldRule* rule = rules.Find(field.FieldName());
  if (!rule || rule->Required != rqAlways) return std::string();
  return "The " + field.DisplayLabel() + " field is required.";
}

TField* FirstRequiredFailure(const TTableRules& rules, TDataSet& dataSet, std::string& message) {
  const std::string name = rules.FindMissingRequired(dataSet, message);
  return name.empty() ? nullptr : dataSet.FindField(name);
}

bool HasLookupTable(const TTableRules& rules, const std::string& fieldName) {
  return !rules.GetLookupTab(fieldName).empty();
}

std::string RuleDefault(const TTableRules& rules, const std::string& fieldName) {
  const TFieldRule* rule = rules.Find(fieldName);
  return rule ? rule->Default : std::string();
}

// ---- Detail documents ------------------------------------------------------------

void RewriteImagePaths(const TStringList& lines, TStringList& outLines, const std::string& prefix) {
  outLines.Clear();
  for (const std::string& line : LogicalLines(lines)) outLines.Add(RewriteLine(line, prefix));
}
