// The field rules of a table, their checks and the protection check at post.
// Rules is small (one row per ruled field), so a table's rows are found by a
// scan comparing TableName without regard to case; each row's conditions are
// a range of RulesReq's primary index on the row's own TableName;FieldName.
#include "data/Rules.h"

#include "data/FilterTable.h"   // FieldNameToLabel
#include "data/KestroDB.h"
#include "data/StringList.h"
#include "data/VeskLookupCache.h"
#include "data/VeskPerm.h"
#include "data/VeskTrace.h"
#include "data/VeskUtil.h"
#include "engine/Query.h"

#include <algorithm>
#include <map>
#include <optional>

namespace {

// Counted in bytes. Texts are cut to this length before a condition compares them.
constexpr size_t MaxPresentText = 255;

// The one form of a name used as a key, both in the index of rules and among the allowed values,
// so lookups ignore case.
std::string UpperKey(const std::string& name) { return UpperCase(name); }

// Null and empty text are both "nothing".
bool IsBlankValue(const TValue& value) { return value.IsNull() || (value.IsText() && value.TextRef().empty()); }

// A null and an empty text count as the same, so a field that merely turned from one into the
// other does not look changed.
bool SameValue(const TValue& a, const TValue& b) {
  if (IsBlankValue(a) || IsBlankValue(b)) return IsBlankValue(a) && IsBlankValue(b);
  return a == b;
}

// The display label reset to the field name, then the default label built from it.
void ResetLabel(TField& field) {
  field.SetDisplayLabel(std::string());
  field.SetDisplayLabel(DefaultFieldLabel(field));
}

}   // namespace

// ---- TTableRules ------------------------------------------------------------

void TTableRules::SetTableName(const std::string& tableName) { FTableName = UpperKey(tableName); }

// The index holds plain pointers into the items, so both must go together. Pointers got from Find
// or Ensure are dead afterwards.
void TTableRules::Clear() {
  FIndex.clear();
  FItems.clear();
}

// Null when there is no entry. The rule stays owned by the items; callers must not delete it.
TFieldRule* TTableRules::Find(const std::string& fieldName) const {
  auto it = FIndex.find(UpperKey(fieldName));
  return it == FIndex.end() ? nullptr : it->second;
}

TFieldRule& TTableRules::Ensure(const std::string& fieldName) {
  if (TFieldRule* rule = Find(fieldName)) return *rule;
  // Each rule is allocated on its own, so the pointers in the index and those handed out stay good
  // when the list grows.
  auto rule = std::make_unique<TFieldRule>();
  rule->FieldName = fieldName;
  TFieldRule* result = rule.get();
  FItems.push_back(std::move(rule));
  FIndex[UpperKey(fieldName)] = result;
  return *result;
}

// Needs SetTableName first, as the rows are matched against that name. Nothing is cleared: a rule
// loaded before is overwritten in place, and one whose row has gone since stays until Clear.
void TTableRules::Load(TTable& rules, TTable& rulesReq, TDataSet* dataSet) {
  TField& tableField = rules.FieldByName(fldRuleTableName);
  rules.First();
  while (!rules.Eof()) {
    if (SameText(TrimBlanks(tableField.AsString()), FTableName)) LoadRule(rules, rulesReq, dataSet);
    rules.Next();
  }
}

// Reads the rule at the current row of rules without moving that cursor, so Load can go on with
// its scan. Returns null if the open dataset lacks the field; without an open dataset the rule is
// taken unchecked.
TFieldRule* TTableRules::LoadRule(TTable& rules, TTable& rulesReq, TDataSet* dataSet) {
  std::string fieldName = TrimBlanks(rules.FieldByName(fldRuleFieldName).AsString());
  MapName(fieldName);
  TField* field = dataSet && dataSet->Active() ? dataSet->FindField(fieldName) : nullptr;
  if (dataSet && dataSet->Active() && !field) {
    WriteTrace("Rules", "Rule of " + FTableName + "." + fieldName + " skipped: the table has no such field");
    return nullptr;
  }
  TFieldRule& rule = Ensure(fieldName);
  // Tells a rule read from the table from an entry that only Ensure made; the protection checks
  // look at the former alone.
  rule.HasRule = true;
  rule.Protected = int(rules.FieldByName(fldRuleProtected).AsInteger());
  rule.Calendar = rules.FieldByName(fldRuleCalendar).AsInteger() > 0;
  rule.CharCase = uint8_t(rules.FieldByName(fldRuleCharCase).AsInteger());
  rule.LookupTab = rules.FieldByName(fldRuleLookupTab).AsString();
  rule.Default = rules.FieldByName(fldRuleDefault).AsString();
  rule.Hint = rules.FieldByName(fldRuleHint).AsString();
  rule.Flags = int(rules.FieldByName(fldRuleFlags).AsInteger());
  rule.Hidden = (rule.Flags & rfHidden) != 0;
  std::string label = rules.FieldByName(fldRuleLabel).AsString();
  if (!label.empty()) {
    rule.HasLabel = true;
    rule.Label = label;
    if (field) field->SetDisplayLabel(label);
  } else {
    // The rule still gets a label to show, but HasLabel stays false to tell that it is a default
    // one.
    rule.HasLabel = false;
    if (field) {
      ResetLabel(*field);
      rule.Label = field->DisplayLabel();
    } else {
      rule.Label = FieldNameToLabel(fieldName);
    }
  }

  rule.Requirements.clear();
  // The range uses the stored values as they are, not the trimmed and mapped name, because the
  // conditions are keyed by the row's own spelling.
  TValue tableValue = rules.FieldByName(fldRuleTableName).Value();
  TValue fieldValue = rules.FieldByName(fldRuleFieldName).Value();
  rulesReq.SetRange({tableValue, fieldValue}, {tableValue, fieldValue});
  rulesReq.First();
  while (!rulesReq.Eof()) {
    TRuleCondition condition;
    condition.Relation = int(rulesReq.FieldByName(fldRuleRelation).AsInteger());
    condition.MasterFld = TrimBlanks(rulesReq.FieldByName(fldRuleMasterFld).AsString());
    MapName(condition.MasterFld);
    condition.Value = rulesReq.FieldByName(fldRuleValue).AsString();
    rule.Requirements.push_back(std::move(condition));
    rulesReq.Next();
  }
  // The cursor is shared by all rules, so the range is lifted before the next use.
  rulesReq.CancelRange();

  rule.Required = int16_t(rules.FieldByName(fldRuleRequired).AsInteger());
  // A conditional rule without conditions could not be met or broken, so it is stored as never
  // required. This has to come after the conditions are read.
  if (rule.Required == rqConditional && rule.Requirements.empty()) rule.Required = rqNever;
  return &rule;
}

// Tells whether the field can be required at all, without looking at a record; RequiredNow judges
// the conditions against one.
bool TTableRules::IsRequired(const std::string& fieldName) const {
  TFieldRule* rule = Find(fieldName);
  if (!rule) return false;
  return rule->Required == rqAlways || (rule->Required == rqConditional && !rule->Requirements.empty());
}

// Without a permission, or with one that has no rights, everything is protected. Otherwise the
// level must reach the rule's: level 3 may change a field protected at 2 or 3, but not one at 4.
bool TTableRules::IsProtected(const TFieldRule& rule) const {
  if (!FPermission) return true;
  return !(FPermission->Rights() != 0 && FPermission->Level() >= rule.Protected);
}

// A field without a rule row is not protected, even when no permission is set.
bool TTableRules::IsProtected(const std::string& fieldName) const {
  TFieldRule* rule = Find(fieldName);
  return rule && rule->HasRule && IsProtected(*rule);
}

// True if at least one of the given bits is set, not necessarily all.
bool TTableRules::HasFlag(const std::string& fieldName, int bits) const {
  TFieldRule* rule = Find(fieldName);
  return rule && (rule->Flags & bits) != 0;
}

bool TTableRules::UsesCalendar(const std::string& fieldName) const {
  TFieldRule* rule = Find(fieldName);
  return rule && rule->Calendar;
}

std::string TTableRules::GetLookupTab(const std::string& fieldName) const {
  TFieldRule* rule = Find(fieldName);
  return rule ? rule->LookupTab : std::string();
}

std::string TTableRules::GetLabel(const std::string& fieldName) const {
  TFieldRule* rule = Find(fieldName);
  return rule ? rule->Label : std::string();
}

// Gives each lookup table once, in lower case and sorted. The field names given as a filter are
// compared with the rule's name in lower case, so they should be passed that way.
void TTableRules::ListLookupTabs(TStringList& list, const TStringList* fieldNames) const {
  list.Clear();
  for (const auto& rule : FItems) {
    if (rule->LookupTab.empty()) continue;
    if (fieldNames && !fieldNames->Contains(LowerCase(rule->FieldName))) continue;
    std::string name = LowerCase(rule->LookupTab);
    if (!list.Contains(name)) list.Add(name);
  }
  list.Sort();
}

// Puts labels and hidden fields onto the dataset. It only hides: a field made invisible earlier is
// not shown again here.
void TTableRules::ApplyFieldSettings(TDataSet& dataSet, TVeskTableCache* cache) const {
  // In a shared lookup table the value stands in the second field, and the first one is passed
  // over below; otherwise the value is the first field.
  int valueField = cache && cache->Shared() ? 1 : 0;
  for (int i = 0; i < dataSet.FieldCount(); ++i) {
    TField& field = dataSet.Fields(i);
    if (i == 0 && cache && cache->Shared()) continue;
    if (TFieldRule* rule = Find(field.FieldName())) {
      if (!rule->Label.empty()) field.SetDisplayLabel(rule->Label);
      if (rule->Hidden) field.SetVisible(false);
    }
    // Comes after the rule's label and so wins over it for the value field.
    if (cache && dataSet.FieldCount() > 1 && i == valueField) field.SetDisplayLabel(cache->GetFieldLabel());
  }
}

// Turns the default's text into a value of the field. A judge given by the caller replaces the
// usual test. True with an empty problem, or false with the reason in it.
bool TTableRules::ReadDefault(const TFieldRule& rule, const TField& field, TValue& value, std::string& problem,
                              const TDefaultJudge& judge) const {
  std::string text = rule.Default;
  problem = judge ? judge(field, text) : TypedValueRefusal(field, text);
  if (problem.empty() && !ReadFieldText(field, text, value)) problem = FieldRefusalText(field, text);
  return problem.empty();
}

// Fills the blank fields of a record being edited or inserted and returns the names of those it
// set. In any other state it changes nothing, but the list of left-out defaults is emptied all the
// same.
std::vector<std::string> TTableRules::ApplyDefaults(TDataSet& dataSet, const TDefaultJudge& judge) const {
  std::vector<std::string> changed;
  FLeftOutDefaults.clear();
  if (dataSet.State() != dsEdit && dataSet.State() != dsInsert) return changed;
  // Each default on its own: one its field cannot take never keeps the
  // others from a new record, nor the record from being entered.
  for (const auto& rule : FItems) {
    if (rule->Default.empty()) continue;
    TField* field = dataSet.FindField(rule->FieldName);
    // A field that already shows something keeps it; a default does not overwrite an entry.
    if (!field || !field->Text().empty()) continue;
    TValue value;
    std::string problem;
    if (ReadDefault(*rule, *field, value, problem, judge)) {
      try {
        // Setting can still throw although the text was readable. The name is noted only after it
        // worked, and a failure falls through to the lines below like any other refusal.
        field->SetValue(value);
        changed.push_back(field->FieldName());
        continue;
      } catch (const std::exception&) {
        problem = FieldRefusalText(*field, rule->Default);   // a text longer than the field holds
      }
    }
    const std::string line = "The default of " + FieldLabelText(*field) + " is left out: " + problem;
    WriteTrace("Rules", line + " (the field rule " + RuleName(*rule) + ")");
    FLeftOutDefaults.push_back(line);
  }
  return changed;
}

// Returns only lines not given out before: insert reports whether a line is new to the set. A
// default that fails on every new record is thus told once for the life of this object.
std::string TTableRules::UntoldLeftOutDefaults() const {
  std::string text;
  for (const std::string& line : FLeftOutDefaults)
    if (FToldLeftOut.insert(line).second) text += (text.empty() ? "" : " ") + line;
  return text;
}

// Gives for example 'ORDERS.STATUS', or just the field in quotes when no table name is set.
std::string TTableRules::RuleName(const TFieldRule& rule) const {
  return "'" + (FTableName.empty() ? std::string() : FTableName + ".") + rule.FieldName + "'";
}

// What the source shows comes before the stored value, so a check sees an entry that has not
// reached the dataset yet.
std::string TTableRules::PresentText(TField& field, TRuleValueSource* source) {
  std::string text;
  if (!source || !source->PresentText(field.FieldName(), text)) text = field.Text();
  if (text.size() > MaxPresentText) text.resize(MaxPresentText);
  return text;
}

// The message is built whatever the result, and RequirementMessage uses it even after a false. A
// condition without a master field gives false with the plain "is required." text.
bool TTableRules::ConditionHolds(const TFieldRule& rule, const TRuleCondition& condition, TDataSet& dataSet,
                                 TRuleValueSource* source, std::string& message) const {
  TField* field = dataSet.FindField(rule.FieldName);
  message = "The '" + (field ? field->DisplayLabel() : rule.Label) + "' field is required";
  if (condition.MasterFld.empty()) {
    message += ".";
    return false;
  }
  TField* master = dataSet.FindField(condition.MasterFld);
  std::string masterText;
  // A master the source knows need not be in the dataset. Only when neither has it does the rule
  // throw, because the condition could not be judged.
  if (!source || !source->PresentText(condition.MasterFld, masterText)) {
    if (!master)
      throw ERuleError("The field rule " + RuleName(rule) + " names the field '" + condition.MasterFld +
                       "' in a condition, and the table has no such field.");
    masterText = master->Text();
  }
  if (masterText.size() > MaxPresentText) masterText.resize(MaxPresentText);
  std::string masterLabel = master ? master->DisplayLabel() : condition.MasterFld;
  message += " when the \r'" + masterLabel + "' field ";
  bool checked = false;
  // For a check box only the wording differs; the comparison is still between its text and the
  // condition's value.
  if (source && source->CheckBoxState(condition.MasterFld, checked)) {
    message += checked ? "is checked." : "is not checked.";
    return masterText == condition.Value;
  }
  // An empty value in a condition means that the master must hold something, not that it must be
  // empty.
  if (!condition.Value.empty()) {
    message += "is equal to " + condition.Value + ".";
    return masterText == condition.Value;
  }
  message += "is not blank.";
  return !masterText.empty();
}

// One condition that holds is enough. It may throw an ERuleError, as ConditionHolds does, when a
// master field cannot be found.
bool TTableRules::RequiredNow(const TFieldRule& rule, TDataSet& dataSet, TRuleValueSource* source) const {
  if (rule.Required == rqAlways) return true;
  if (rule.Required != rqConditional) return false;
  std::string message;
  for (const TRuleCondition& condition : rule.Requirements)
    if (ConditionHolds(rule, condition, dataSet, source, message)) return true;
  return false;
}

// Returns an empty text when nothing is missing. A field that holds something passes before its
// conditions are looked at, so a broken condition shows only while the field is empty.
std::string TTableRules::RequirementMessage(const TFieldRule& rule, TDataSet& dataSet, TRuleValueSource* source) const {
  if (rule.Required != rqAlways && rule.Required != rqConditional) return std::string();
  TField* field = dataSet.FindField(rule.FieldName);
  std::string text;
  if (field) {
    text = PresentText(*field, source);
  } else if (!source || !source->PresentText(rule.FieldName, text)) {
    return std::string();   // neither on the form nor in the dataset: nothing to check
  }
  bool empty = text.empty();
  // In a small integer field a zero counts as not filled in: "0" is missing, "3" is not.
  if (field && field->DataType() == ftSmallint && !empty) {
    int64_t number = 0;
    empty = TextToInteger(text, number) && number == 0;
  }
  if (!empty) return std::string();
  std::string label = field ? field->DisplayLabel() : rule.Label;
  if (rule.Required == rqAlways) return "The '" + label + "' field is required.";
  std::string message;
  bool anyMaster = false;
  for (const TRuleCondition& condition : rule.Requirements) {
    // The first condition that holds supplies the message, so their order decides which master
    // field the user reads about.
    if (ConditionHolds(rule, condition, dataSet, source, message)) return message;
    if (!condition.MasterFld.empty()) anyMaster = true;
  }
  // If no condition names a master, nothing limits the rule and the field is required outright. If
  // at least one does and none held, the field may stay empty.
  if (!anyMaster) return message.empty() ? "The '" + label + "' field is required." : message;
  return std::string();
}

// Stops at the first missing field in the order the rules were added and gives its name; the
// message goes out through the parameter. Both are empty when the record is complete.
std::string TTableRules::FindMissingRequired(TDataSet& dataSet, std::string& message, TRuleValueSource* source) const {
  message.clear();
  for (const auto& rule : FItems) {
    if (!dataSet.FindField(rule->FieldName)) continue;
    message = RequirementMessage(*rule, dataSet, source);
    if (!message.empty()) return rule->FieldName;
  }
  return std::string();
}

// ---- MergeRuleSpellings ---------------------------------------------------------

int MergeRuleSpellings(TDatabase& database, const std::string& tableName) {
  const std::string rules = QuoteIdent(tblRules), rulesReq = QuoteIdent(tblRulesReq);
  const std::string tableCol = QuoteIdent(fldRuleTableName), fieldCol = QuoteIdent(fldRuleFieldName);
  // The key exactly as stored, blanks and case included, since the statements below must find that
  // very row.
  struct TKey {
    std::string Table, Field;
  };
  using TGroups = std::map<std::pair<std::string, std::string>, std::vector<TKey>>;
  // The returned test keeps a reference to the spelling, so the pair must outlive it. Both uses
  // pass the key of a map entry.
  const auto spelledAs = [](const std::pair<std::string, std::string>& spelling) {
    return [&spelling](const TKey& key) { return key.Table == spelling.first && key.Field == spelling.second; };
  };
  // The stored keys of each rule that needs merging, grouped by the
  // window's spelling, in key order. A rule stored once under the window's
  // spelling needs nothing.
  const auto readGroups = [&] {
    TGroups groups;
    TQuery query(&database);
    query.SetSQL("SELECT " + tableCol + ", " + fieldCol + " FROM " + rules + " ORDER BY " + tableCol + ", " + fieldCol);
    query.Open();
    for (query.First(); !query.Eof(); query.Next()) {
      TKey key{query.Fields(0).AsString(), query.Fields(1).AsString()};
      if (!tableName.empty() && !SameText(TrimBlanks(key.Table), TrimBlanks(tableName))) continue;
      // Rows that differ only in case or outer blanks meet in one group: " Orders"/"Status" and
      // "ORDERS"/"STATUS" both go under "ORDERS"/"STATUS".
      groups[{UpperCase(TrimBlanks(key.Table)), UpperCase(TrimBlanks(key.Field))}].push_back(std::move(key));
    }
    query.Close();
    // What stays needs work: groups of several rows, and single rows spelled otherwise.
    std::erase_if(groups, [&](const auto& group) {
      return group.second.size() == 1 && spelledAs(group.first)(group.second.front());
    });
    return groups;
  };
  // Most starts find nothing to merge, and write nothing and take no write
  // lock.
  if (!database.InTransaction() && readGroups().empty()) return 0;
  // What is merged is read again under the write lock: another program
  // starting at the same moment may have merged the same rows since, and
  // rows read before its merge would take the conditions it moved.
  std::optional<TTransaction> transaction;
  // Inside a caller's transaction none is started here, and the commit below is left to the caller
  // as well.
  if (!database.InTransaction()) transaction.emplace(database);
  const TGroups groups = readGroups();
  const std::string whereKey = " WHERE " + tableCol + " = ? AND " + fieldCol + " = ?";
  int changed = 0;
  for (const auto& [spelling, keys] : groups) {
    const auto& [table, field] = spelling;
    // The row already spelled right is kept, or else the first in key order. The other rows are
    // deleted with their conditions, not combined with it. Three rows with none spelled right give
    // two deletes and one new key, so changed grows by 3.
    auto kept = std::find_if(keys.begin(), keys.end(), spelledAs(spelling));
    const bool spelled = kept != keys.end();
    if (!spelled) kept = keys.begin();
    for (auto key = keys.begin(); key != keys.end(); ++key) {
      if (key == kept) continue;
      database.ExecSQL("DELETE FROM " + rulesReq + whereKey, {key->Table, key->Field});
      database.ExecSQL("DELETE FROM " + rules + whereKey, {key->Table, key->Field});
      ++changed;
    }
    if (spelled) continue;
    // Conditions left under the window's spelling without their rule would
    // collide with the re-keyed ones.
    database.ExecSQL("DELETE FROM " + rulesReq + whereKey, {table, field});
    // The conditions are moved to the new key along with their rule, as LoadRule finds them only
    // under the rule row's own spelling.
    database.ExecSQL("UPDATE " + rulesReq + " SET " + tableCol + " = ?, " + fieldCol + " = ?" + whereKey,
                     {table, field, kept->Table, kept->Field});
    database.ExecSQL("UPDATE " + rules + " SET " + tableCol + " = ?, " + fieldCol + " = ?" + whereKey,
                     {table, field, kept->Table, kept->Field});
    ++changed;
  }
  if (changed == 0) return 0;   // ours rolled back: nothing was written
  if (transaction) transaction->Commit();
  WriteTrace("Rules", std::to_string(changed) + " field rules put under the rules window's spelling");
  return changed;
}

// ---- TRuleTables ------------------------------------------------------------

TRuleTables::TRuleTables(TDatabase& database, const std::function<void(TTable&)>& openProc)
    : FRules(&database), FRulesReq(&database) {
  FRules.SetTableName(tblRules);
  FRules.SetReadOnly(true);
  FRules.Name = "RulesTable";
  FRulesReq.SetTableName(tblRulesReq);
  FRulesReq.SetReadOnly(true);
  FRulesReq.Name = "RulesReqTable";
  // A given procedure has to open both tables itself, as Open is not called here then.
  if (openProc) {
    openProc(FRules);
    openProc(FRulesReq);
  } else {
    FRules.Open();
    FRulesReq.Open();
  }
}

// Both tables stay open between calls, so many tables can be loaded through one object.
void TRuleTables::LoadTable(TTableRules& rules, TDataSet* dataSet) {
  // The cursors hold no snapshot: a scan from the first row sees every commit.
  rules.Load(FRules, FRulesReq, dataSet);
}

// ---- TProtectionCheck ---------------------------------------------------------

TProtectionCheck::TProtectionCheck(TDataSet& dataSet, const TTableRules& rules) : FDataSet(&dataSet), FRules(rules) {
  // Check throws out of this event, so a record is judged before it is written.
  FBeforePost = dataSet.BeforePost.Add([this](TDataSet&) { Check(); });
  // Allowed values hold for one record only. They are dropped after a post, a cancel or a move to
  // another record, so that the next record does not inherit them.
  auto forget = [this](TDataSet&) { FAllowed.clear(); };
  FAfterPost = dataSet.AfterPost.Add(forget);
  FAfterCancel = dataSet.AfterCancel.Add(forget);
  FAfterScroll = dataSet.AfterScroll.Add(forget);
  // If the dataset goes first, the pointer is cleared and Release has nothing left to detach from.
  FOnDestroy = dataSet.OnDestroy.Add([this](TDataSet&) { FDataSet = nullptr; });
}

TProtectionCheck::~TProtectionCheck() { Release(); }

// The handlers keep a pointer to this object, so they must be removed before it goes. A second
// call does nothing.
void TProtectionCheck::Release() {
  if (!FDataSet) return;
  FDataSet->BeforePost.Remove(FBeforePost);
  FDataSet->AfterPost.Remove(FAfterPost);
  FDataSet->AfterCancel.Remove(FAfterCancel);
  FDataSet->AfterScroll.Remove(FAfterScroll);
  FDataSet->OnDestroy.Remove(FOnDestroy);
  FDataSet = nullptr;
}

// Allows the value the field has now, not the field itself: call it after setting the value. If
// the user then changes it to something else, Check judges it again.
void TProtectionCheck::AllowValue(const std::string& fieldName) {
  if (!FDataSet) return;
  if (TField* field = FDataSet->FindField(fieldName)) FAllowed[UpperKey(field->FieldName())] = field->Value();
}

// Throws at the first protected field whose value may not stand. A new record may leave such a
// field blank or at its default; an edited one must keep the old value. Calculated fields are
// passed over.
void TProtectionCheck::Check() {
  if (!FDataSet) return;
  bool inserting = FDataSet->State() == dsInsert;
  for (const auto& rule : FRules.Items()) {
    if (!rule->HasRule || !FRules.IsProtected(*rule)) continue;
    TField* field = FDataSet->FindField(rule->FieldName);
    if (!field || field->Calculated()) continue;
    TValue value = field->Value();
    auto allowed = FAllowed.find(UpperKey(field->FieldName()));
    if (allowed != FAllowed.end() && SameValue(allowed->second, value)) continue;
    bool passes;
    if (inserting) {
      passes = IsBlankValue(value);
      if (!passes && !rule->Default.empty()) {
        try {
          // The default is text, so it is converted to the field's type first; otherwise "5" would
          // not equal a stored number 5.
          passes = SameValue(TField::ConvertValue(field->Def(), TValue(rule->Default)), value);
        } catch (const std::exception&) {
          // A default the field cannot take excuses nothing: the value in the new record counts as
          // entered.
          passes = false;
        }
      }
    } else {
      passes = SameValue(field->OldValue(), value);
    }
    if (!passes)
      throw ERuleError("The '" + field->DisplayLabel() +
                       "' field is protected: your permission level does not "
                       "allow changing it.");
  }
}

// ---- What a one-line field holds ---------------------------------------------

bool HasControlCharacter(const std::string& text) {
  const size_t size = text.size();
  for (size_t i = 0; i < size; ++i) {
    // Where char is signed, bytes from 0x80 up are negative and would pass for control characters
    // below 0x20, so every accented letter would be refused.
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) return true;
    // C1 is U+0080..U+009F: C2 80..C2 9F in UTF-8.
    if (c == 0xC2 && i + 1 < size) {
      // The upper bound matters: C2 A0, the no-break space, is allowed. A lone C2 at the end of
      // the text is not followed any further.
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
    // U+2028 and U+2029: E2 80 A8 and E2 80 A9.
    if (c == 0xE2 && i + 2 < size && static_cast<unsigned char>(text[i + 1]) == 0x80) {
      // Other characters that start with E2 80 pass, such as the ellipsis, E2 80 A6.
      const auto last = static_cast<unsigned char>(text[i + 2]);
      if (last == 0xA8 || last == 0xA9) return true;
    }
  }
  return false;
}

// Memos may hold line breaks, and calculated fields are not typed in, so neither counts.
bool IsOneLineField(const TField& field) { return field.FieldKind() == fkData && field.DataType() == ftString; }

// Returns the first offending field, still owned by the record, or null.
TField* FindControlCharacterField(TDataSet& record) {
  for (int i = 0; i < record.FieldCount(); ++i) {
    TField& field = record.Fields(i);
    if (!IsOneLineField(field) || field.IsNull()) continue;
    const TValue value = field.Value();
    // An unchanged value is passed over, so a record that has held such a character for long can
    // still be edited in its other fields.
    if (value == field.OldValue()) continue;
    if (HasControlCharacter(field.AsString())) return &field;
  }
  return nullptr;
}

// A label that is just the raw field name is turned into a readable one; a label set on purpose is
// kept as it is.
std::string FieldLabelText(const TField& field) {
  const std::string& label = field.DisplayLabel();
  return label == field.FieldName() ? FieldNameToLabel(label) : label;
}

std::string ControlCharacterText(const TField& field) { return ControlCharacterText(FieldLabelText(field)); }

std::string ControlCharacterText(const std::string& label) {
  return "'" + label + "' may not hold line breaks, tabs or other control characters.";
}

// An empty result means the text is accepted. Control characters are looked for first, so the user
// reads that reason rather than the general refusal.
std::string TypedValueRefusal(const TField& field, const std::string& text) {
  if (IsOneLineField(field) && HasControlCharacter(text)) return ControlCharacterText(field);
  TValue value;
  if (!ReadFieldText(field, text, value)) return FieldRefusalText(field, text);
  return {};
}

// Looks only at the characters; whether the path exists is not tested.
std::string TypedPathRefusal(const std::string& label, const std::string& text) {
  return HasControlCharacter(text) ? ControlCharacterText(label) : std::string();
}

std::string FieldFullText(const TField& field) {
  return FieldLabelText(field) + " holds " + std::to_string(field.Size()) +
         " characters: the text past them was left out.";
}
