// The work-request utilities; see AppUtils.h for how a record is computed.
#include "data/AppUtils.h"

#include "data/Bookkeeping.h"
#include "data/FilterTable.h"
#include "data/KestroDB.h"
#include "data/Rules.h"
#include "data/Shutdown.h"
#include "data/VeskLookupCache.h"
#include "data/VeskPerm.h"
#include "data/VeskTrace.h"
#include "data/VeskUniqueID.h"
#include "data/VeskUtil.h"
#include "engine/Query.h"
#include "engine/Table.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace {

// Source-field groups of the calculated fields: calculated field (lower case)
// -> stored fields.
std::map<std::string, TStringList>& Dependencies() {
  static std::map<std::string, TStringList> groups;
  return groups;
}
// InitCalcDependencies runs BuildDependencies through this flag: threads that come at the same
// time wait until the map is filled, and afterwards the map is only read, so its readers take no
// lock. If the build raises, the flag stays unset and the next caller builds again.
std::once_flag DependenciesBuilt;

// Keys are stored in lower case because CalcDependencies and AddCalcDependencies look names up
// through LowerCase. A calculated field added to LogCalcDefs needs a group here too:
// AddCalcDependencies takes a name without a group for a stored field and raises when the dataset
// has no stored field of that name.
void BuildDependencies() {
  auto& groups = Dependencies();
  groups.clear();
  TStringList dates, discuss, flag, effort, none;
  for (const auto* name : {&fldCloseDate, &fldNxtAction, &fldTarget, &fldOpenDate, &fldTargetDate}) dates.Add(*name);
  discuss.Add(fldDiscussCmt);
  flag.Add(fldFlagCmt);
  effort.Add(fldEstEffort);
  effort.Add(fldActEffort);
  for (const auto* name : {&fldDaysOpen, &fldDueDate, &fldDaysOverdue, &fldDaysLeft, &fldOverdue})
    groups[LowerCase(*name)] = dates;
  for (const auto* name : {&fldDiscuss, &fldDiscussBy}) groups[LowerCase(*name)] = discuss;
  for (const auto* name : {&fldFlag, &fldFlaggedBy, &fldFlagNames}) groups[LowerCase(*name)] = flag;
  for (const auto* name : {&fldRemEffort, &fldTotActEffort, &fldTotEstEffort, &fldTotRemEffort})
    groups[LowerCase(*name)] = effort;
  // An empty group is not the same as a missing one. These fields are known as calculated but need
  // no stored field of the record beyond those already asked for, so AddCalcDependencies adds
  // nothing for them and does not raise.
  for (const auto* name : {&fldRoot, &fldChildren, &fldCurrentUser}) groups[LowerCase(*name)] = none;
}

// The calculated fields of a Log dataset, in the order they are added.
std::vector<TFieldDef> LogCalcDefs() {
  // The third value of a text field is its size. LogCalcFields cuts the recipients to the size of
  // fldFlagNames, here 100.
  return {{fldDaysOpen, ftInteger},      {fldDueDate, ftDateTime},      {fldDaysOverdue, ftInteger},
          {fldDaysLeft, ftInteger},      {fldOverdue, ftSmallint},      {fldDiscuss, ftSmallint},
          {fldDiscussBy, ftString, 16},  {fldFlag, ftSmallint},         {fldFlaggedBy, ftString, 16},
          {fldFlagNames, ftString, 100}, {fldRoot, ftSmallint},         {fldChildren, ftInteger},
          {fldTotActEffort, ftFloat},    {fldTotEstEffort, ftFloat},    {fldTotRemEffort, ftFloat},
          {fldRemEffort, ftFloat},       {fldCurrentUser, ftString, 16}};
}

bool IsLogDataSet(const TDataSet& dataSet) {
  if (IsLogTable(dataSet)) return true;
  // A query made for a filtered table of Log.
  if (const auto* query = dynamic_cast<const TFilterQuery*>(&dataSet))
    return query->Table() && SameText(query->Table()->TableName(), tblLog);
  return false;
}

// The table the dataset stands for: its own, or a filter query's table.
std::string TableNameOf(const TDataSet& dataSet) {
  if (const auto* table = dynamic_cast<const TTable*>(&dataSet)) return table->TableName();
  if (const auto* query = dynamic_cast<const TFilterQuery*>(&dataSet))
    if (query->Table()) return query->Table()->TableName();
  return dataSet.Name;
}

// Whether the view scans: a filtered table scanning, or the query of one
// whose table scans.
bool DataSetScanning(const TDataSet& dataSet) {
  if (const auto* table = dynamic_cast<const TFilterTable*>(&dataSet)) return table->Scanning();
  if (const auto* query = dynamic_cast<const TFilterQuery*>(&dataSet))
    return query->Table() && query->Table()->Scanning();
  return false;
}

// These tag bits mark a field that a sort, a filter or a crosstab reads. Being visible does not
// count here: LogCalcFields uses this test to compute as little as it can while a view scans. A
// null field is not needed.
bool Needed(const TField* field) { return field && (field->Tag() & (tgSortField | tgFilterField | tgCrosstabField)); }

// Whole days between two day serials, fractions dropped towards zero.
int64_t WholeDays(TDateTime from, TDateTime to) { return int64_t(std::trunc(to - from)); }

// A date field's day serial; 0 for none, and for a stored value that is no
// date, which no calculation counts from.
TDateTime DateValue(const TField* field) {
  // A result of 0 stands for "no date" throughout the calculations below, so callers test for 0
  // before they count days from it.
  return field && !field->IsNull() && !field->HoldsInvalidDate() ? field->AsDateTime() : 0;
}

}   // namespace

// ---------------------------------------------------------------------------
// Source fields

void InitCalcDependencies() { std::call_once(DependenciesBuilt, BuildDependencies); }

// The reference stays good: it points into the map, which does not change once built, or to the
// static empty list for a name without a group.
const TStringList& CalcDependencies(const std::string& calcField) {
  InitCalcDependencies();
  static const TStringList empty;
  auto it = Dependencies().find(LowerCase(calcField));
  return it == Dependencies().end() ? empty : it->second;
}

// Turns the list of wanted fields into the list of fields to read. For a dataset that is not of
// Log the incoming list is dropped and replaced by every field that is no blob, plus
// fldProfileInfo even if that is one. For Log the list is kept and grows by the stored sources of
// its calculated fields: a list of fldDaysOpen alone ends with six names, itself and the five date
// fields.
void AddCalcDependencies(TDataSet& dataSet, TStringList& fieldNames, bool addNoteFields) {
  InitCalcDependencies();
  if (!IsLogDataSet(dataSet)) {
    fieldNames.Clear();
    for (const auto& def : dataSet.FieldDefs())
      if (!IsBlobType(def.DataType)) fieldNames.Add(def.Name);
    if (fieldNames.IndexOf(fldProfileInfo) < 0) fieldNames.Add(fldProfileInfo);
    return;
  }
  // Asks the field definitions first and then the created fields, since either may know the name.
  // A calculated field does not count as stored.
  auto stored = [&](const std::string& name) {
    for (const auto& def : dataSet.FieldDefs())
      if (SameText(def.Name, name)) return true;
    const TField* field = dataSet.FindField(name);
    return field && !field->Calculated();
  };
  auto addOnce = [&](const std::string& name) {
    if (fieldNames.IndexOf(name) < 0) fieldNames.Add(name);
  };
  // The count is taken before the loop because the loop appends. The appended names are stored
  // sources and need no look-up of their own.
  const int listed = fieldNames.Count();
  for (int i = 0; i < listed; ++i) {
    // A copy, since the list may grow before the name is used for the last time.
    const std::string name = fieldNames[i];
    auto it = Dependencies().find(LowerCase(name));
    if (it == Dependencies().end()) {
      if (!stored(name)) throw EAppUtilsError("Field not found in " + tblLog + ": " + name);
      continue;
    }
    for (int k = 0; k < it->second.Count(); ++k) addOnce(it->second[k]);
  }
  // The note fields bring the sources of the date, flag and discussion calculations even when no
  // listed field asks for them; addOnce keeps names already listed from appearing twice.
  if (addNoteFields) {
    const TStringList& dates = CalcDependencies(fldDaysOpen);
    for (int k = 0; k < dates.Count(); ++k) addOnce(dates[k]);
    addOnce(fldFlagCmt);
    addOnce(fldDiscussCmt);
  }
}

// An empty utilsOf removes both hooks. Otherwise each query asks utilsOf for its utilities at the
// moment it is set up, and a null answer leaves the query without calculated fields and display
// texts from here.
void InstallAppUtilsHooks(TAppUtilsOfDataSet utilsOf) {
  if (!utilsOf) {
    FiltFieldListHook = nullptr;
    QueryOpenProc = nullptr;
    return;
  }
  InitCalcDependencies();
  FiltFieldListHook = [](TFilterTable& table, TStringList& fieldNames, bool browsing) {
    AddCalcDependencies(table, fieldNames, browsing);
  };
  QueryOpenProc = [utilsOf](const std::string& tableName, TQuery& query) {
    if (TMyAppUtils* utils = utilsOf(query)) utils->SetOpenProcedure(tableName, query);
  };
}

// The first character must be a digit, so a target name such as "Release 5" is turned down before
// the date reader sees it. A text that reads as moment 0 is refused too, because 0 means no date
// in this code.
bool IsDateText(const std::string& text) {
  if (text.empty() || text[0] < '0' || text[0] > '9') return false;
  TDateTime value = 0;
  return TryTextToDate(text, value) && value != 0;
}

// Tries date and time together first, then a date alone, since the first reader expects both
// parts.
bool IsDateTimeText(const std::string& text) {
  if (text.empty() || text[0] < '0' || text[0] > '9') return false;
  TDateTime value = 0;
  if (TryTextToDateTime(text, value) && value != 0) return true;
  return TryTextToDate(text, value) && value != 0;
}

// Gives note ids counted downwards within one request: with -1 and -2 stored, the next note gets
// -3. LogCalcFields relies on the sign, taking only a negative id in fldFlagCmt or fldDiscussCmt
// for a note. The dataset is assigned last because that starts the listening, and the field names,
// master and direction must stand by then.
void SetupNoteIDs(TVeskUniqueID& allocator, TDataSet& noteTable, TDataSet* requestTable) {
  allocator.IDFieldName = fldCommentID;
  allocator.MasterFieldName = requestTable ? fldID : std::string();
  allocator.MasterTable = requestTable;
  allocator.SetNegativeID(true);
  allocator.SetDataset(&noteTable);
}

// ---------------------------------------------------------------------------
// The utilities

// The fields of the dataset bound last; null where the dataset lacks one.
struct TMyAppUtils::TBound {
  // Plain pointers to fields the dataset owns. They hold only while those fields exist, which is
  // why Hook calls Unbind at each open, close and destruction of the dataset.
  TField *ID = nullptr, *CloseDate = nullptr, *OpenDate = nullptr, *NxtAction = nullptr, *Target = nullptr,
         *TargetDate = nullptr, *DiscussCmt = nullptr, *FlagCmt = nullptr, *EstEffort = nullptr, *ActEffort = nullptr;
  TField *DaysOpen = nullptr, *DueDate = nullptr, *DaysOverdue = nullptr, *DaysLeft = nullptr, *Overdue = nullptr,
         *Discuss = nullptr, *DiscussBy = nullptr, *Flag = nullptr, *FlaggedBy = nullptr, *FlagNames = nullptr,
         *Root = nullptr, *Children = nullptr, *TotAct = nullptr, *TotEst = nullptr, *TotRem = nullptr,
         *RemEffort = nullptr, *CurrentUser = nullptr;
  // A mark of the field set bound: LogCalcFields compares both with the dataset's present fields
  // and binds again when either differs.
  const TField* First = nullptr;   // the dataset's first field and count when bound
  int Count = 0;
};

TMyAppUtils::TMyAppUtils(TDatabase* database, std::string loginID) : FDatabase(database), FLoginID(std::move(loginID)) {
  InitCalcDependencies();
}

// Many of the listeners capture this object, so they must be taken off the datasets that outlive
// it. Datasets destroyed earlier have already left FHooked through their OnDestroy listener, so
// every key here is still alive. A handle of 0 means that listener was not added.
TMyAppUtils::~TMyAppUtils() {
  for (auto& [dataSet, hooks] : FHooked) {
    dataSet->AfterOpen.Remove(hooks.AfterOpen);
    dataSet->BeforeClose.Remove(hooks.BeforeClose);
    dataSet->OnDestroy.Remove(hooks.Destroy);
    if (hooks.Calc) dataSet->OnCalcFields.Remove(hooks.Calc);
    if (hooks.PageRead)
      if (auto* table = dynamic_cast<TTable*>(dataSet)) table->OnPageRead.Remove(hooks.PageRead);
    if (hooks.BeforeScan)
      if (auto* table = dynamic_cast<TFilterTable*>(dataSet)) table->BeforeScan.Remove(hooks.BeforeScan);
  }
}

namespace {

// Null shows as an empty text rather than "No", and any value other than 0 reads "Yes".
void YesNoText(TField& field, std::string& text, bool) {
  text = field.IsNull() ? std::string() : (field.AsInteger() != 0 ? "Yes" : "No");
}

// Every Smallint field reads "Yes" or "No", left-aligned.
void ShowSmallintsAsYesNo(TDataSet& dataSet) {
  // A field with value texts of its own (a filtered table's translations)
  // keeps them.
  const auto* table = dynamic_cast<const TFilterTable*>(&dataSet);
  for (int i = 0; i < dataSet.FieldCount(); ++i) {
    TField& field = dataSet.Fields(i);
    if (field.DataType() != ftSmallint) continue;
    if (table && table->Translations().IndexOfName(field.FieldName()) >= 0) continue;
    field.OnGetText = YesNoText;
    field.SetAlignment(taLeftJustify);
  }
}

// _Target shows the request's own target date while it has one.
void ShowTargetDate(TDataSet& dataSet) {
  TField* target = dataSet.FindField(fldTarget);
  TField* targetDate = dataSet.FindField(fldTargetDate);
  if (!target || !targetDate) return;
  // The text is chosen each time it is shown, so it follows the current record. The captured field
  // belongs to the same dataset as the target field, and the hook is set afresh at each open along
  // with the new fields.
  target->OnGetText = [targetDate](TField& field, std::string& text, bool) {
    if (!targetDate->IsNull())
      text = DateToText(targetDate->AsDateTime());
    else
      text = field.AsString();
  };
}

}   // namespace

// May be called again for the same dataset: the listeners are added once, with the kind of the
// first call, and a repeated call only redoes the display set-up. A dataset that is already open
// gets at once what its next opening would do.
void TMyAppUtils::Hook(TDataSet& dataSet, int kind) {
  const bool logTable = kind == hkLog;
  // Data fields are made anew at each open: the display hooks follow them.
  auto opened = [this, logTable, kind](TDataSet& d) {
    // Comes first because the bound pointers belong to the fields of the previous opening.
    Unbind(&d);
    ShowSmallintsAsYesNo(d);
    if (logTable && dynamic_cast<TFilterTable*>(&d)) ShowTargetDate(d);
    if (kind == hkRules) RulesLayout(d);
    if (kind == hkPeople) PeopleLayout(d);
  };
  if (!FHooked.count(&dataSet)) {
    THooks hooks;
    hooks.AfterOpen = dataSet.AfterOpen.Add(opened);
    // A view scans as it opens, before the open's listeners run: the texts
    // its conditions test (Yes and No) are the fields' from the first scan.
    if (auto* view = dynamic_cast<TFilterTable*>(&dataSet))
      hooks.BeforeScan = view->BeforeScan.Add([logTable](TFilterTable& v) {
        ShowSmallintsAsYesNo(v);
        if (logTable) ShowTargetDate(v);
      });
    hooks.BeforeClose = dataSet.BeforeClose.Add([this](TDataSet& d) { Unbind(&d); });
    // The entry must go with the dataset, or the destructor would later remove listeners from an
    // object that no longer exists. The binding goes too, as its pointers end with the fields.
    hooks.Destroy = dataSet.OnDestroy.Add([this](TDataSet& d) {
      Unbind(&d);
      FHooked.erase(&d);
    });
    // One handle is enough for the calculation, since a dataset has one kind and the kinds exclude
    // each other.
    if (logTable) hooks.Calc = dataSet.OnCalcFields.Add([this](TDataSet& d) { LogCalcFields(d); });
    // Pages are announced by tables alone. A Log query gets no page links, so its relations are
    // read record by record.
    if (auto* table = dynamic_cast<TTable*>(&dataSet); logTable && table)
      hooks.PageRead = table->OnPageRead.Add([this](TTable& t, const std::vector<TValues>& rows, size_t first,
                                                    uint64_t version) { ReadPageLinks(t, rows, first, version); });
    if (kind == hkRules) hooks.Calc = dataSet.OnCalcFields.Add([](TDataSet& d) { RulesCalcFields(d); });
    if (kind == hkPeople) hooks.Calc = dataSet.OnCalcFields.Add([this](TDataSet& d) { PeopleCalcFields(d); });
    if (kind == hkRelations) hooks.Calc = dataSet.OnCalcFields.Add([this](TDataSet& d) { RelationCalcFields(d); });
    if (kind == hkComments) hooks.Calc = dataSet.OnCalcFields.Add([](TDataSet& d) { CommentCalcFields(d); });
    if (kind == hkAttachments) hooks.Calc = dataSet.OnCalcFields.Add([](TDataSet& d) { AttachmentCalcFields(d); });
    FHooked[&dataSet] = hooks;
  }
  // The AfterOpen listener was added too late for an opening that has already happened, so its
  // work is done here. A closed dataset can only have its present fields prepared.
  if (dataSet.Active())
    opened(dataSet);
  else
    ShowSmallintsAsYesNo(dataSet);
}

// Picks the set-up by table name. Any table other than these three gets the kind hkOther, which
// means the "Yes" and "No" texts but no calculated fields.
void TMyAppUtils::SetOpenProcedure(const std::string& tableName, TDataSet& dataSet) {
  WriteTrace("SetOpenProcedure", "tabname=" + tableName + ", datasetClass=" +
                                     (dynamic_cast<TFilterTable*>(&dataSet) ? "TFilterTable" : "TDataSet"));
  if (SameText(tableName, tblLog))
    SetupLogTable(dataSet);
  else if (SameText(tableName, tblRules))
    SetupRulesView(dataSet);
  else if (SameText(tableName, tblPeople))
    SetupPeopleTable(dataSet);
  else
    Hook(dataSet, hkOther);
}

// Can be repeated: a calculated field is added only where the dataset lacks it, and the target is
// listed once among the date fields. The fields come before Hook, which may lay them out at once,
// and AfterLogSetup comes last so that it finds both in place.
void TMyAppUtils::SetupLogTable(TDataSet& dataSet) {
  for (const auto& def : LogCalcDefs())
    if (!dataSet.FindField(def.Name)) dataSet.AddCalcField(def);
  Hook(dataSet, hkLog);
  if (auto* table = dynamic_cast<TFilterTable*>(&dataSet))
    if (table->DateFields().IndexOf(fldTarget) < 0) table->DateFields().Add(fldTarget);
  if (AfterLogSetup) AfterLogSetup(dataSet);
}

// ---- Rules, people, relations, notes, attachments ----

namespace {

// A calculated field added when the (closed) dataset lacks it.
void EnsureCalcField(TDataSet& dataSet, const TFieldDef& def) {
  if (!dataSet.FindField(def.Name)) dataSet.AddCalcField(def);
}

void SetLabel(TDataSet& dataSet, const std::string& name, const std::string& label) {
  if (TField* field = dataSet.FindField(name)) field->SetDisplayLabel(label);
}

}   // namespace

void TMyAppUtils::SetupRulesView(TDataSet& dataSet) {
  // The current label is as wide as the stored label column, so a stored label fits whole. 40
  // serves when the field definitions do not tell a size.
  int labelSize = 40;
  for (const auto& def : dataSet.FieldDefs())
    if (SameText(def.Name, fldRuleLabel) && def.Size > 0) labelSize = def.Size;
  EnsureCalcField(dataSet, {fldRuleCurrentLabel, ftString, labelSize});
  if (auto* table = dynamic_cast<TFilterTable*>(&dataSet)) {
    // Must be filled before Hook: ShowSmallintsAsYesNo passes over the fields named here, and
    // without these entries a Smallint among them would read "Yes" or "No". The texts of one field
    // are parted by carriage returns.
    TStringList& lines = table->Translations();
    lines.SetValues(fldRuleProtected, "User\rAdmin\rSystem");
    lines.SetValues(fldRuleCharCase, "Mixed Case\rUppercase\rLowercase");
    lines.SetValues(fldRuleRequired, "Never\rAlways\rConditionally");
    lines.SetValues(fldRuleFlags, "\rHidden\rCannot Delete");
  }
  Hook(dataSet, hkRules);
}

void TMyAppUtils::RulesLayout(TDataSet& dataSet) {
  if (TField* current = dataSet.FindField(fldRuleCurrentLabel)) {
    current->SetDisplayLabel("Label");
    // Index 2 is the third place. A dataset with fewer than three fields has no such place and
    // keeps its order.
    if (dataSet.FieldCount() > 2) current->SetIndex(2);
  }
  if (TField* calendar = dataSet.FindField(fldRuleCalendar)) calendar->SetVisible(false);
  SetLabel(dataSet, fldRuleTableName, "Table");
  SetLabel(dataSet, fldRuleProtected, "Access Level");
  SetLabel(dataSet, fldRuleCharCase, "Text Case");
  SetLabel(dataSet, fldRuleLabel, "New Label");
  SetLabel(dataSet, fldRuleRequired, "Required");
  SetLabel(dataSet, fldRuleDefault, "Default Value");
  SetLabel(dataSet, fldRuleHint, "New Hint");
  SetLabel(dataSet, fldRuleLookupTab, "Lookup Table");
  SetLabel(dataSet, fldRuleFieldName, "Database Column");
}

// Shows the label the rule sets or, when that is empty, one made from the column name after
// MapName has had its turn. The result is cut to the field's size, or to 255 characters when the
// field tells none.
void TMyAppUtils::RulesCalcFields(TDataSet& dataSet) {
  TField* current = dataSet.FindField(fldRuleCurrentLabel);
  if (!current) return;
  const TField* label = dataSet.FindField(fldRuleLabel);
  const TField* fieldName = dataSet.FindField(fldRuleFieldName);
  std::string text = label ? label->AsString() : std::string();
  if (text.empty() && fieldName) {
    std::string name = fieldName->AsString();
    MapName(name);
    text = FieldNameToLabel(name);
  }
  current->SetAsString(text.substr(0, size_t(current->Size() > 0 ? current->Size() : 255)));
}

void TMyAppUtils::SetupPeopleTable(TDataSet& dataSet) {
  EnsureCalcField(dataSet, {fldUserType, ftInteger});
  EnsureCalcField(dataSet, {fldTabSettings, ftString, 255});
  Hook(dataSet, hkPeople);
}

void TMyAppUtils::PeopleLayout(TDataSet& dataSet) {
  // Hidden for good (tag bit 0x8000): no detail box, detail view, print,
  // report or column choice shows them; the web-access box and the user
  // set-up dialog are the only ways to change them.
  for (const auto* name :
       {&fldAccessID, &fldUserType, &fldProfile, &fldProfileInfo, &fldProfileType, &fldSettings, &fldPassword})
    if (TField* field = dataSet.FindField(*name)) {
      // The bit is added to the tag so that the sort, filter and crosstab bits already there
      // survive.
      field->SetTag(field->Tag() | tgNotOffered);
      field->SetVisible(false);
    }
  TField* tab = dataSet.FindField(fldTabSettings);
  TField* inactive = dataSet.FindField(fldInactive);
  if (tab) {
    // A column of a People grid, where _Inactive stood; the tag keeps the
    // person's tab profile out of detail views, prints and reports (the
    // user set-up dialog is where it is seen and changed).
    tab->SetTag(tab->Tag() | tgNotOffered);
    tab->SetVisible(true);
    if (inactive) tab->SetIndex(inactive->Index());
  }
}

// Fills the tab profile and the user type. The type is settled by the first rule that fits: 1
// inactive, 0 for the record whose first field is "Admin", 3 when the permission has a level below
// 0, then 2 or 4 as VerifyUserAccess says yes or no. An inactive Admin therefore gets 1, not 0.
void TMyAppUtils::PeopleCalcFields(TDataSet& dataSet) {
  if (TField* tab = dataSet.FindField(fldTabSettings)) {
    int kind = 0;
    std::string profile;
    GetProfileInfo(dataSet, kind, profile, std::string());
    // 255 is the size SetupPeopleTable gives this field.
    tab->SetAsString(profile.substr(0, 255));
  }
  TField* userType = dataSet.FindField(fldUserType);
  TField* inactive = dataSet.FindField(fldInactive);
  if (!userType || !inactive) return;
  if (inactive->AsInteger() == 1) {
    userType->SetAsInteger(1);
    return;
  }
  TField* perm = dataSet.FindField(fldPerm);
  if (!perm) return;
  if (dataSet.FieldCount() > 0 && SameText(dataSet.Fields(0).AsString(), "Admin"))
    userType->SetAsInteger(0);
  else if (Permission && Permission->LevelOf(perm->AsString()) < 0)
    userType->SetAsInteger(3);
  else
    userType->SetAsInteger(VerifyUserAccess(dataSet) ? 2 : 4);
}

void TMyAppUtils::HookRelations(TDataSet& dataSet) {
  EnsureCalcField(dataSet, {fldLogRelTypeDesc, ftString, 20});
  EnsureCalcField(dataSet, {fldRelTitle, ftString, 60});
  // Asked before Hook, which enters the dataset in FHooked; asked afterwards it would be false
  // every time and the check below would not be added.
  const bool first = !FHooked.count(&dataSet);
  Hook(dataSet, hkRelations);
  // A relations view without its two fields fails to open.
  if (first)
    dataSet.AfterOpen.Add([](TDataSet& d) {
      // The results are not used: FieldByName is called because it raises for a missing field. The
      // listener captures nothing, so the destructor need not remove it.
      d.FieldByName(fldOtherID);
      d.FieldByName(fldRelation);
    });
}

// Describes the request at the other end of a relation. A relation whose request is not in Log
// shows neither kind nor title, which is why existence is asked first: a null title alone could
// also mean a request without one.
void TMyAppUtils::RelationCalcFields(TDataSet& dataSet) {
  TField* typeDesc = dataSet.FindField(fldLogRelTypeDesc);
  TField* title = dataSet.FindField(fldRelTitle);
  TField* other = dataSet.FindField(fldOtherID);
  TField* relation = dataSet.FindField(fldRelation);
  if (!typeDesc || !title || !other || !relation || !FDatabase) return;
  const TValue id(other->AsInteger());
  const bool found =
      !FDatabase->QueryValue("Select " + fldID + " from " + tblLog + " where " + fldID + " = ?", {id}).IsNull();
  if (!found) {
    typeDesc->Clear();
    title->Clear();
    return;
  }
  // Indexed by the stored kind: 1 is a parent and 2 a child, the same numbers the relation queries
  // below use. A kind outside 0 to 3 gives an empty text instead of reading past the array.
  static const char* const kinds[] = {"Peer", "Parent", "Child", "Dependant"};
  const int64_t kind = relation->AsInteger();
  typeDesc->SetAsString(kind >= 0 && kind <= 3 ? kinds[kind] : "");
  const TValue text =
      FDatabase->QueryValue("Select " + fldTitle + " from " + tblLog + " where " + fldID + " = ?", {id});
  title->SetAsString(text.AsString().substr(0, 60));
}

void TMyAppUtils::HookComments(TDataSet& dataSet) {
  EnsureCalcField(dataSet, {fldNoteID, ftInteger});
  Hook(dataSet, hkComments);
}

// Numbers notes from the oldest up. Their ids count downwards, so a greater id is an older note:
// among -1, -2 and -3 the note -3 has two greater ids and gets number 3, while -1 gets 1.
void TMyAppUtils::CommentCalcFields(TDataSet& dataSet) {
  TField* note = dataSet.FindField(fldNoteID);
  if (!note) return;
  // A table of notes (the view of one request's notes, in key order) counts
  // the request's notes from this one to its last: its cursor has not moved
  // onto the record while the record is computed.
  auto* table = dynamic_cast<TTable*>(&dataSet);
  TField* request = dataSet.FindField(fldID);
  TField* comment = dataSet.FindField(fldCommentID);
  if (table && !dynamic_cast<TFilterTable*>(&dataSet) && table->Database() && request && comment) {
    const TValue after = table->Database()->QueryValue(
        "Select COUNT(*) from " + QuoteIdent(table->Database()->StoredTableName(table->TableName())) + " where " +
            fldID + " = ? AND " + fldCommentID + " > ?",
        {TValue(request->AsInteger()), TValue(comment->AsInteger())});
    note->SetAsInteger(after.AsInteger() + 1);
    return;
  }
  // Other datasets are numbered by position, the last record being 1: record 2 of 5 gets 5 - 2 + 1
  // = 4. Without a current record number no value is written.
  const int recNo = DataSetRecNo(dataSet);
  if (recNo < 1) return;
  note->SetAsInteger(dataSet.RecordCount() - recNo + 1);
}

void TMyAppUtils::HookAttachments(TDataSet& dataSet) {
  EnsureCalcField(dataSet, {fldTypeDesc, ftString, 20});
  Hook(dataSet, hkAttachments);
}

void TMyAppUtils::AttachmentCalcFields(TDataSet& dataSet) {
  TField* type = dataSet.FindField(fldType);
  TField* typeDesc = dataSet.FindField(fldTypeDesc);
  WriteTrace("Attach Calc", std::string("assigned: AttType=") + (type ? "true" : "false") +
                                ", TypeDesc=" + (typeDesc ? "true" : "false"));
  if (!type || !typeDesc) return;
  // Type 1 is a copied file; every other value reads as a link.
  typeDesc->SetAsString(type->AsInteger() == 1 ? "Copied from: " : "Linked to: ");
  WriteTrace("Attach Calc", "TypeDesc=" + typeDesc->AsString());
}

void TMyAppUtils::HideInternalLogFields(TDataSet& dataSet) {
  const auto hide = [](TField& field) {
    field.SetTag(field.Tag() | tgNotOffered);
    field.SetVisible(false);
  };
  for (const auto* name : {&fldDiscussCmt, &fldFlagCmt, &fldApproved, &fldApproveBy, &fldCheckCmt})
    if (TField* field = dataSet.FindField(*name)) hide(*field);
  // A field that may be placed on the form is offered only while it is on it.
  for (int i = 0; i < dataSet.FieldCount(); ++i) {
    TField& field = dataSet.Fields(i);
    // Fields that are no layout choice are left as they are. A choice that is on the form loses
    // the bit again, so a field placed since the last binding is offered, while its visibility is
    // not touched here.
    if (!IsLayoutChoice(field.FieldName())) continue;
    if (IsLayoutField(field.FieldName()))
      field.SetTag(field.Tag() & ~tgNotOffered);
    else
      hide(field);
  }
}

// The entries follow the order of names. The first name the dataset lacks raises, so a returned
// map has no null field; its pointers last as long as the dataset's fields.
std::vector<TFieldMapEntry> TMyAppUtils::FieldMap(TDataSet& dataSet, const std::vector<std::string>& names) {
  std::vector<TFieldMapEntry> entries;
  for (const auto& name : names) {
    TField* field = dataSet.FindField(name);
    if (!field)
      throw EAppUtilsError("Field not found in " +
                           (TableNameOf(dataSet).empty() ? std::string("dataset") : TableNameOf(dataSet)) + ": " +
                           name);
    entries.push_back({name, field});
  }
  return entries;
}

// Only one dataset is bound at a time. When another one closes or opens, the current binding
// stays.
void TMyAppUtils::Unbind(TDataSet* dataSet) {
  if (FBoundDataSet == dataSet) {
    FBoundDataSet = nullptr;
    FBound.reset();
  }
}

// Looks the fields up by name once, so that LogCalcFields need not do it for each record. A field
// the dataset lacks stays null, and the calculations test for that. The new binding replaces the
// old one only after every look-up is done.
void TMyAppUtils::Bind(TDataSet& d) {
  auto b = std::make_unique<TBound>();
  b->ID = d.FindField(fldID);
  b->CloseDate = d.FindField(fldCloseDate);
  b->OpenDate = d.FindField(fldOpenDate);
  b->NxtAction = d.FindField(fldNxtAction);
  b->Target = d.FindField(fldTarget);
  b->TargetDate = d.FindField(fldTargetDate);
  b->DiscussCmt = d.FindField(fldDiscussCmt);
  b->FlagCmt = d.FindField(fldFlagCmt);
  b->EstEffort = d.FindField(fldEstEffort);
  b->ActEffort = d.FindField(fldActEffort);
  b->DaysOpen = d.FindField(fldDaysOpen);
  b->DueDate = d.FindField(fldDueDate);
  b->DaysOverdue = d.FindField(fldDaysOverdue);
  b->DaysLeft = d.FindField(fldDaysLeft);
  b->Overdue = d.FindField(fldOverdue);
  b->Discuss = d.FindField(fldDiscuss);
  b->DiscussBy = d.FindField(fldDiscussBy);
  b->Flag = d.FindField(fldFlag);
  b->FlaggedBy = d.FindField(fldFlaggedBy);
  b->FlagNames = d.FindField(fldFlagNames);
  b->Root = d.FindField(fldRoot);
  b->Children = d.FindField(fldChildren);
  b->TotAct = d.FindField(fldTotActEffort);
  b->TotEst = d.FindField(fldTotEstEffort);
  b->TotRem = d.FindField(fldTotRemEffort);
  b->RemEffort = d.FindField(fldRemEffort);
  b->CurrentUser = d.FindField(fldCurrentUser);
  b->First = d.FieldCount() > 0 ? &d.Fields(0) : nullptr;
  b->Count = d.FieldCount();
  FBound = std::move(b);
  FBoundDataSet = &d;
}

// Relations are read along the primary key of LogRel (id, kind, other id),
// each request's rows by one statement read whole, so nothing stays open
// while a walk descends. Each statement outside a transaction is a read
// transaction of its own, the larger part of the cost of a small look-up:
// the fewer statements a record takes, the faster a list of them reads.
std::vector<int64_t> TMyAppUtils::SelectRelations(int64_t id, int kind) {
  // The statement text is built at the first call and kept for later ones; only the values change.
  if (FRelationsSQL.empty())
    FRelationsSQL = "Select " + fldOtherID + " from " + tblLogRel + " where " + fldID + " = ? AND " + fldRelation +
                    " = ? order by " + fldOtherID;
  std::vector<int64_t> ids;
  for (const TValues& row : TQuery::Rows(*FDatabase, FRelationsSQL, {TValue(id), TValue(int64_t(kind))}))
    ids.push_back(row[0].AsInteger());
  return ids;
}

bool TMyAppUtils::HasParent(int64_t id) {
  if (FParentSQL.empty())
    FParentSQL = "Select " + fldOtherID + " from " + tblLogRel + " where " + fldID + " = ? AND " + fldRelation + " = 1";
  return !FDatabase->QueryValue(FParentSQL, {TValue(id)}).IsNull();
}

// The request's kind 1 (parent) and kind 2 (children) rows, or its kind 2
// rows alone, each child joined to its own request for the efforts.
std::vector<TMyAppUtils::TChild> TMyAppUtils::ReadChildren(int64_t id, bool* hasParent) {
  // The lower bound of the kind is a parameter, so one text serves both uses: 1 reads parents and
  // children, 2 children alone. The left join keeps a child whose request is gone, its own id then
  // being null, and COALESCE turns empty efforts into 0 for the totals.
  if (FChildrenSQL.empty())
    FChildrenSQL = "Select r." + fldRelation + ", r." + fldOtherID + ", l." + fldID + ", COALESCE(l." + fldActEffort +
                   ", 0), COALESCE(l." + fldEstEffort + ", 0) from " + tblLogRel + " r left join " + tblLog +
                   " l on l." + fldID + " = r." + fldOtherID + " where r." + fldID + " = ? AND r." + fldRelation +
                   " >= ? AND r." + fldRelation + " <= 2 order by r." + fldRelation + ", r." + fldOtherID;
  if (hasParent) *hasParent = false;
  std::vector<TChild> children;
  for (const TValues& row : TQuery::Rows(*FDatabase, FChildrenSQL, {TValue(id), TValue(int64_t(hasParent ? 1 : 2))})) {
    if (row[0].AsInteger() != 2) {
      if (hasParent) *hasParent = true;
      continue;
    }
    TChild child;
    child.ID = row[1].AsInteger();
    // The joined id is null when Log has no such request. The child is still returned, since
    // AddChildren follows its relations.
    child.Exists = !row[2].IsNull();
    if (child.Exists) {
      child.Act = row[3].AsFloat();
      child.Est = row[4].AsFloat();
    }
    children.push_back(child);
  }
  return children;
}

// Looks first at the note being edited, whose unposted author and recipients the database does not
// have yet, and then at the stored notes. A null output is skipped, and when no note is found both
// outputs keep what they held.
bool TMyAppUtils::FindNote(int64_t requestID, int64_t noteID, std::string* updatedBy, std::string* recipients) {
  if (TDataSet* edited = EditedNotes; edited && (edited->State() == dsEdit || edited->State() == dsInsert)) {
    const TField* request = edited->FindField(fldID);
    const TField* note = edited->FindField(fldCommentID);
    if (request && note && !request->IsNull() && request->AsInteger() == requestID && note->AsInteger() == noteID) {
      auto text = [edited](const std::string& name) {
        const TField* field = edited->FindField(name);
        return field && !field->IsNull() ? field->AsString() : std::string();
      };
      if (updatedBy) *updatedBy = text(fldLogCmtUpdatedBy);
      if (recipients) *recipients = text(fldRecipients);
      return true;
    }
  }
  if (FNoteSQL.empty())
    FNoteSQL = "Select " + fldLogCmtUpdatedBy + ", " + fldRecipients + " from " + tblLogCmt + " where " + fldID +
               " = ? AND " + fldCommentID + " = ?";
  const std::vector<TValues> rows = TQuery::Rows(*FDatabase, FNoteSQL, {TValue(requestID), TValue(noteID)});
  if (rows.empty()) return false;
  if (updatedBy) *updatedBy = rows[0][0].AsString();
  if (recipients) *recipients = rows[0][1].AsString();
  return true;
}

// The links of the page's requests and of their children, read as the page
// is. The records of a page whose rows come from reads at several versions
// are read at none, so they use none of them.
void TMyAppUtils::ReadPageLinks(TTable& table, const std::vector<TValues>& rows, size_t first, uint64_t version) {
  // Rows from 0 begin a new page, and another version makes the old links void. Otherwise the call
  // continues the same page, and its links join those already read. Version 0 means that no links
  // may be used.
  if (first == 0 || version != FPageLinks.Version) {
    FPageLinks.Links.clear();
    FPageLinks.Version = 0;
  }
  // Nothing is read ahead where it could not be used: PageLinksOf refuses links within a
  // transaction or of another database, and without a wanted relation field no record would ask
  // for them.
  if (version == 0 || table.Database() != FDatabase || FDatabase->InTransaction() || !RelationsWanted(table)) return;
  const TField* idField = table.FindField(fldID);
  if (!idField) return;
  const size_t idIndex = size_t(idField->BufferIndex());
  std::vector<int64_t> ids;
  for (size_t i = first; i < rows.size(); ++i)
    if (idIndex < rows[i].size() && !rows[i][idIndex].IsNull()) ids.push_back(rows[i][idIndex].AsInteger());
  try {
    ReadLinksOf(ids);
    std::vector<int64_t> children;
    for (int64_t id : ids)
      for (const TChild& child : FPageLinks.Links[id].Children) children.push_back(child.ID);
    // The second read covers the children's own children, so a tree two levels deep takes no
    // statement per record. Deeper levels are read by ReadChildren as the walk reaches them.
    ReadLinksOf(std::move(children));
    // Set after both reads, so that PageLinksOf does not use a page that was read in part.
    FPageLinks.Version = version;
  } catch (const std::exception& error) {
    // With the links gone PageLinksOf finds nothing for these requests, and each record reads its
    // own relations instead. The page itself is not disturbed by the failure.
    FPageLinks.Links.clear();
    WriteTrace("Exception", std::string("Cannot Load Relationships: \r") + error.what());
  }
}

// The parent and children rows of the requests not read yet, 64 ids a
// statement at most, the list padded to a power of two (so a few texts serve
// every page).
void TMyAppUtils::ReadLinksOf(std::vector<int64_t> ids) {
  // Sorting first lets unique drop all repeats. Ids already in Links must go as well: reading one
  // again would append its children a second time and double their efforts in the totals.
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  std::erase_if(ids, [&](int64_t id) { return FPageLinks.Links.count(id) != 0; });
  constexpr size_t MaxIds = 64;
  for (size_t start = 0; start < ids.size(); start += MaxIds) {
    const size_t count = std::min(MaxIds, ids.size() - start);
    // 70 ids make two statements: one of 64, and one for the other 6, padded to 8 slots. The slot
    // counts are the powers of two from 1 to 64, so at most seven texts are ever kept.
    size_t slots = 1;
    while (slots < count) slots *= 2;
    std::string& sql = FPageLinksSQL[slots];
    if (sql.empty()) {
      std::string list = "?";
      for (size_t i = 1; i < slots; ++i) list += ", ?";
      sql = "Select r." + fldID + ", r." + fldRelation + ", r." + fldOtherID + ", l." + fldID + ", COALESCE(l." +
            fldActEffort + ", 0), COALESCE(l." + fldEstEffort + ", 0) from " + tblLogRel + " r left join " + tblLog +
            " l on l." + fldID + " = r." + fldOtherID + " where r." + fldID + " in (" + list + ") AND r." +
            fldRelation + " >= 1 AND r." + fldRelation + " <= 2 order by r." + fldID + ", r." + fldRelation + ", r." +
            fldOtherID;
    }
    TValues params(slots);
    // The spare slots repeat the last id of the group, which changes nothing in an "in" list: with
    // 6 ids, slots 6 and 7 hold the id of slot 5.
    for (size_t i = 0; i < slots; ++i) params[i] = ids[start + std::min(i, count - 1)];
    // Makes an entry for each id asked, even one without relations. An empty entry tells
    // PageLinksOf and Children that the request was read and has none, which saves a query.
    for (size_t i = 0; i < count; ++i) FPageLinks.Links[ids[start + i]];
    for (const TValues& row : TQuery::Rows(*FDatabase, sql, params)) {
      TLinks& links = FPageLinks.Links[row[0].AsInteger()];
      if (row[1].AsInteger() != 2) {
        links.HasParent = true;
        continue;
      }
      TChild child;
      child.ID = row[2].AsInteger();
      child.Exists = !row[3].IsNull();
      if (child.Exists) {
        child.Act = row[4].AsFloat();
        child.Est = row[5].AsFloat();
      }
      links.Children.push_back(child);
    }
  }
}

// As LogCalcFields decides which fields it computes.
bool TMyAppUtils::RelationsWanted(const TDataSet& dataSet) const {
  // CalcAlways makes a scan count as ordinary display, so visible fields are wanted then too.
  const bool scanning = DataSetScanning(dataSet) && !CalcAlways;
  for (const auto* name : {&fldRoot, &fldChildren, &fldTotActEffort, &fldTotEstEffort, &fldTotRemEffort})
    if (const TField* field = dataSet.FindField(*name))
      if (Needed(field) || (!scanning && field->Visible())) return true;
  return false;
}

// The page's links hold for a record read at their version, outside a
// transaction (whose own changes leave the version as it was).
const TMyAppUtils::TLinks* TMyAppUtils::PageLinksOf(TDataSet& dataSet, int64_t id) const {
  if (FPageLinks.Version == 0) return nullptr;
  const auto* table = dynamic_cast<const TTable*>(&dataSet);
  if (!table || table->Database() != FDatabase || table->RecordVersion() != FPageLinks.Version ||
      FDatabase->InTransaction())
    return nullptr;
  const auto found = FPageLinks.Links.find(id);
  return found == FPageLinks.Links.end() ? nullptr : &found->second;
}

// Answers from the page's links when the caller allows it and the id was read with the page; any
// other id goes to the database. hasParent may be null when the caller does not need it.
std::vector<TMyAppUtils::TChild> TMyAppUtils::Children(int64_t id, bool* hasParent, bool pageLinks) {
  if (pageLinks) {
    const auto found = FPageLinks.Links.find(id);
    if (found != FPageLinks.Links.end()) {
      if (hasParent) *hasParent = found->second.HasParent;
      return found->second.Children;
    }
  }
  return ReadChildren(id, hasParent);
}

// Reads the relations from the database at every level, leaving the page's links aside.
TMyAppUtils::TTreeTotals TMyAppUtils::ChildTotals(int64_t id, double ownAct, double ownEst, bool* hasParent) {
  return TreeTotals(id, ownAct, ownEst, hasParent, false);
}

TMyAppUtils::TTreeTotals TMyAppUtils::TreeTotals(int64_t id, double ownAct, double ownEst, bool* hasParent,
                                                 bool pageLinks) {
  // The totals begin with the request's own efforts, while Children counts its descendants alone.
  // With 2 spent on the request, 3 on its child and 1 on that child's child, ActEffort is 6 and
  // Children 2. The request is in seen and path from the start, so a relation back to it is
  // noticed.
  TTreeTotals totals;
  totals.ActEffort = ownAct;
  totals.EstEffort = ownEst;
  std::unordered_set<int64_t> seen{id};
  std::vector<int64_t> path{id};
  AddChildren(Children(id, hasParent, pageLinks), totals, seen, path, pageLinks);
  return totals;
}

void TMyAppUtils::AddChildren(const std::vector<TChild>& children, TTreeTotals& totals,
                              std::unordered_set<int64_t>& seen, std::vector<int64_t>& path, bool pageLinks) {
  // A level is read whole before any child is descended into.
  for (const TChild& child : children) {
    // Tested before seen, because each id on the path is in seen as well and a loop would
    // otherwise pass as a second parent. If 5 has the child 7 and 7 has the child 5, the text is
    // "Relationship loop: 5 -> 7 -> 5". Only the first loop is described, and the walk goes on
    // with the next child.
    if (std::find(path.begin(), path.end(), child.ID) != path.end()) {
      if (totals.Loop.empty()) {
        std::string text;
        for (int64_t step : path) text += std::to_string(step) + " -> ";
        totals.Loop = "Relationship loop: " + text + std::to_string(child.ID);
      }
      continue;
    }
    if (!seen.insert(child.ID).second) continue;   // reached through another parent: counted once
    // A child without a request adds no effort and is not counted, but its own relations are still
    // followed below.
    if (child.Exists) {
      totals.ActEffort += child.Act;
      totals.EstEffort += child.Est;
      ++totals.Children;
    }
    // The path holds just the ancestors of the level being walked, so the id is taken off again
    // before the next sibling.
    path.push_back(child.ID);
    AddChildren(Children(child.ID, nullptr, pageLinks), totals, seen, path, pageLinks);
    path.pop_back();
  }
}

TDateTime TMyAppUtils::TargetDate(const TBound& b) {
  // A request's own target date comes first; else the delivery date of the
  // target it names.
  if (b.TargetDate && !b.TargetDate->IsNull()) return DateValue(b.TargetDate);
  if (!b.Target || b.Target->IsNull()) return 0;
  const std::string name = b.Target->AsString();
  if (name.empty()) return 0;
  if (IsDateText(name)) return DateValue(b.TargetDate);
  if (!LookupCache) return 0;
  // Remembered dates are dropped when the revisions say that the target table needs a check, so a
  // changed delivery date is read anew.
  if (!FTargets.empty())
    if (TVeskRevisions* revisions = LookupCache->Revisions())
      if (revisions->NeedsCheck(tblTarget)) FTargets.clear();
  // Names that differ only in case share one entry.
  const std::string key = LowerCase(name);
  auto it = FTargets.find(key);
  if (it != FTargets.end()) return TDateTime(it->second);
  const TValue value = LookupCache->GetCache(tblTarget).GetFieldValue(name, fldDeliveryDate, TValue(0.0));
  double day = 0;
  if (value.IsNull())
    day = 0;
  else if (value.IsInteger())
    day = double(value.AsInteger());
  else if (value.IsFloat())
    day = value.AsFloat();
  // The time of day is dropped: 45000.75 becomes 45000. A target without a date is remembered as
  // 0, so it is not looked up again for each record.
  const int64_t whole = int64_t(std::trunc(day));
  FTargets[key] = whole;
  return TDateTime(whole);
}

// Computes the calculated fields of the current record, as few as the situation allows: during a
// scan those a sort, filter or crosstab reads, otherwise the visible ones too. Dates come first,
// then notes and efforts, and the relations last, where a failure cannot keep the other fields
// from being filled.
void TMyAppUtils::LogCalcFields(TDataSet& dataSet) {
  // Fields made anew (an opening the hooks did not see) are bound again.
  const TField* firstField = dataSet.FieldCount() > 0 ? &dataSet.Fields(0) : nullptr;
  if (FBoundDataSet != &dataSet || !FBound || FBound->First != firstField || FBound->Count != dataSet.FieldCount()) {
    Bind(dataSet);
    // Follows each binding, because newly made fields carry none of the tags and visibility set
    // for the earlier ones.
    HideInternalLogFields(dataSet);
  }
  const TBound& b = *FBound;
  const bool scanning = DataSetScanning(dataSet) && !CalcAlways;
  // A scan keeps the target dates from record to record. Outside one they are dropped at each
  // record, so a displayed request shows the present delivery date.
  if (!DataSetScanning(dataSet) && !FTargets.empty()) FTargets.clear();
  auto wanted = [&](const TField* field) { return field && (Needed(field) || (!scanning && field->Visible())); };

  // Read once, so that all day counts of the record rest on the same moment.
  const TDateTime now = ShutdownNow();
  if (b.CurrentUser) b.CurrentUser->SetAsString(FLoginID);

  // A scan reads the dates only for the fields it needs.
  const bool datesWanted = !scanning || Needed(b.DaysOpen) || Needed(b.DueDate) || Needed(b.DaysOverdue) ||
                           Needed(b.DaysLeft) || Needed(b.Overdue);
  const TDateTime closed = datesWanted ? DateValue(b.CloseDate) : 0;
  // The day counts of a closed request stop at its close date; those of an open one run to the
  // present.
  const TDateTime end = closed != 0 ? closed : now;
  if (b.DaysOpen && (!scanning || Needed(b.DaysOpen))) {
    // An empty open date gives an empty count, not the days since 1899.
    if (b.OpenDate && !b.OpenDate->IsNull() && !b.OpenDate->HoldsInvalidDate())
      b.DaysOpen->SetAsInteger(WholeDays(b.OpenDate->AsDateTime(), end));
    else
      b.DaysOpen->Clear();
  }

  if (!scanning || Needed(b.DueDate) || Needed(b.DaysOverdue) || Needed(b.DaysLeft) || Needed(b.Overdue)) {
    const TDateTime next = DateValue(b.NxtAction);
    const TDateTime target = TargetDate(b);
    // The due date is the earlier of target and next action. When one of them is 0 the other
    // counts alone, since min would pick the 0.
    TDateTime due = 0;
    if (target != 0 && next != 0)
      due = std::min(target, next);
    else
      due = target != 0 ? target : next;
    if (b.DueDate) {
      if (due != 0)
        b.DueDate->SetAsDateTime(due);
      else
        b.DueDate->Clear();
    }
    // Positive once the due date has passed. Due 45000 and end 45003.5 give 3 days late and -3
    // days left; due 45005 gives -1.5, cut to -1, so 1 day left.
    const int64_t late = due == 0 ? 0 : WholeDays(due, end);
    if (b.DaysLeft) {
      if (due != 0)
        b.DaysLeft->SetAsInteger(-late);
      else
        b.DaysLeft->Clear();
    }
    if (b.DaysOverdue) {
      if (due > 0)
        b.DaysOverdue->SetAsInteger(late);
      else
        b.DaysOverdue->Clear();
    }
    // Compares days without their time, so an open request counts as overdue on the due day
    // itself: due 45000 and now 45000.6 give 1 here, though the days late are still 0. A closed
    // request is not overdue.
    if (b.Overdue) b.Overdue->SetAsInteger(closed == 0 && due != 0 && DateOf(due) <= DateOf(now) ? 1 : 0);
  }

  const bool idWanted = !scanning || Needed(b.Discuss) || Needed(b.Flag) || wanted(b.FlagNames) ||
                        wanted(b.Root) || wanted(b.TotAct) || wanted(b.TotEst) || wanted(b.Children) ||
                        wanted(b.TotRem);
  const int64_t id = b.ID && idWanted ? b.ID->AsInteger() : 0;
  if ((b.DiscussCmt && b.Discuss && !scanning) || Needed(b.Discuss)) {
    const int64_t note = b.DiscussCmt ? b.DiscussCmt->AsInteger() : 0;
    std::string by;
    const bool wantBy = wanted(b.DiscussBy);
    // Note ids are negative, so 0 or more means that no note is set and the query is skipped. The
    // author is asked for only when its field is wanted.
    if (note < 0 && FindNote(id, note, wantBy ? &by : nullptr, nullptr)) {
      if (b.Discuss) b.Discuss->SetAsInteger(1);
      if (b.DiscussBy) b.DiscussBy->SetAsString(wantBy ? by : std::string());
    } else {
      if (b.Discuss) b.Discuss->SetAsInteger(0);
      if (wantBy) b.DiscussBy->Clear();
    }
  }

  const bool flagComputed = (b.FlagCmt && !scanning) || Needed(b.Flag);
  // The names can be wanted without the flag, by a scan that filters on them alone, so either one
  // starts the note look-up.
  if (flagComputed || wanted(b.FlagNames)) {
    const int64_t note = b.FlagCmt ? b.FlagCmt->AsInteger() : 0;
    const bool wantBy = wanted(b.FlaggedBy);
    std::string by, recipients;
    if (note < 0 && FindNote(id, note, wantBy ? &by : nullptr, &recipients)) {
      if (flagComputed && b.Flag) {
        TStringList lines;
        lines.SetText(recipients);
        bool listed = false;
        // The recipients stand one to a line. The flag is set when the logged-in user is among
        // them, blanks around the name aside, and the search stops at the first match.
        for (int i = 0; i < lines.Count() && !listed; ++i) listed = SameText(TrimSpaces(lines[i]), FLoginID);
        b.Flag->SetAsInteger(listed ? 1 : 0);
        if (wantBy) b.FlaggedBy->SetAsString(by);
      }
      if (wanted(b.FlagNames)) b.FlagNames->SetAsString(recipients.substr(0, size_t(b.FlagNames->Size())));
    } else {
      if (flagComputed && b.Flag) b.Flag->SetAsInteger(0);
      if (note >= 0 && wantBy) b.FlaggedBy->Clear();
      if (wanted(b.FlagNames)) b.FlagNames->Clear();
    }
  }

  if (wanted(b.RemEffort)) {
    // Estimate minus actual: 8 and 5 leave 3, and 5 and 8 give -3. A difference of 0 leaves the
    // field empty instead of showing 0.
    const double rem = (b.EstEffort ? b.EstEffort->AsFloat() : 0) - (b.ActEffort ? b.ActEffort->AsFloat() : 0);
    if (rem != 0)
      b.RemEffort->SetAsFloat(rem);
    else
      b.RemEffort->Clear();
  }

  // A failed relation read is written to the trace and goes no further, so the record still shows
  // with the fields computed above.
  try {
    // The parent comes with the children when both are wanted; both from the
    // page's links when they hold for this record.
    const bool wantRoot = wanted(b.Root);
    const bool wantTotals = wanted(b.TotAct) || wanted(b.TotEst) || wanted(b.Children) || wanted(b.TotRem);
    const TLinks* links = wantRoot || wantTotals ? PageLinksOf(dataSet, id) : nullptr;
    if (wantTotals) {
      bool hasParent = false;
      // The request's own efforts come from the record's fields, so values being edited count at
      // once; those of its descendants come from the page's links or the database.
      TTreeTotals totals =
          TreeTotals(id, b.ActEffort ? b.ActEffort->AsFloat() : 0, b.EstEffort ? b.EstEffort->AsFloat() : 0,
                     wantRoot ? &hasParent : nullptr, links != nullptr);
      if (wantRoot) b.Root->SetAsInteger(hasParent ? 0 : 1);
      if (b.TotAct) b.TotAct->SetAsFloat(totals.ActEffort);
      if (b.TotEst) b.TotEst->SetAsFloat(totals.EstEffort);
      if (b.Children) b.Children->SetAsInteger(totals.Children);
      if (b.TotRem) b.TotRem->SetAsFloat(totals.EstEffort - totals.ActEffort);
      // A loop does not stop the totals: each request in it has been counted once, and the trace
      // names the way round.
      if (!totals.Loop.empty()) WriteTrace("Exception", "Cannot Load Relationships: \r" + totals.Loop);
    } else if (wantRoot) {
      b.Root->SetAsInteger((links ? links->HasParent : HasParent(id)) ? 0 : 1);
    }
  } catch (const std::exception& error) {
    WriteTrace("Exception", std::string("Cannot Load Relationships: \r") + error.what());
  }
}

// ---------------------------------------------------------------------------
// Owned tables, queries by request id

std::function<void(TTable& table)> OpenTableHook;

namespace {

// Makes the table at first use and opens it again if it was closed meanwhile. The caller's
// unique_ptr owns it, so the reference returned must not outlive that. When hooked and
// OpenTableHook is set, the hook takes the place of Open and has to open the table itself.
TTable& OwnedTable(std::unique_ptr<TTable>& table, TDatabase* database, const std::string& name, bool hooked) {
  if (!table) {
    table = std::make_unique<TTable>(database);
    table->SetTableName(name);
    table->SetReadOnly(true);
  }
  if (!table->Active()) {
    if (hooked) {
      WriteTrace("Open Table", name);
      if (OpenTableHook)
        OpenTableHook(*table);
      else
        table->Open();
    } else {
      table->Open();
    }
  }
  return *table;
}

}   // namespace

TTable& TMyAppUtils::EnsureLogOpen() { return OwnedTable(FLogTable, FDatabase, tblLog, true); }
TTable& TMyAppUtils::EnsureNoteTable() { return OwnedTable(FNoteTable, FDatabase, tblLogCmt, true); }
TTable& TMyAppUtils::EnsureRelationTable() { return OwnedTable(FRelationTable, FDatabase, tblLogRel, false); }

TTable* TMyAppUtils::DetailTableByName(const std::string& name) {
  // Compares the table name up to its first dot, so a name with an extension matches one without.
  // A table name without a dot is compared whole.
  auto matches = [&](const std::string& tableName) { return SameText(tableName.substr(0, tableName.find('.')), name); };
  if (matches(tblLogCmt)) return &EnsureNoteTable();
  if (matches(tblLogRel)) return &EnsureRelationTable();
  return nullptr;
}

void TMyAppUtils::RefreshTables() {
  // Tables not made yet are null and passed over. One that is closed or being edited is not in
  // dsBrowse and is left alone.
  for (auto* table : {FLogTable.get(), FNoteTable.get(), FRelationTable.get()})
    if (table && table->State() == dsBrowse) table->Refresh();
}

TVeskTableCache* TMyAppUtils::LookupCacheForField(TDataSet& dataSet, const std::string& fieldName) {
  if (!LookupCache || !IsLogDataSet(dataSet)) return nullptr;
  // The look-up table named by the rules comes first; a field that holds user names falls back to
  // the people table. A field with neither gives nullptr, as does a dataset that is not of Log.
  std::string table = Rules ? Rules->GetLookupTab(fieldName) : std::string();
  if (table.empty() && UserNameFields.IndexOf(fieldName) >= 0) table = tblPeople;
  if (table.empty()) return nullptr;
  return &LookupCache->GetCache(table);
}

void TMyAppUtils::PrepareDataSet(TDataSet& dataSet) {
  // The definitions are read before the set-up because it draws on them: SetupRulesView takes the
  // label size from there.
  if (auto* table = dynamic_cast<TTable*>(&dataSet))
    if (dataSet.FieldCount() == 0 && dataSet.FieldDefs().empty() && table->Database()) table->UpdateFieldDefs();
  SetOpenProcedure(TableNameOf(dataSet), dataSet);
}

// Returns three queries that are not open yet; the caller gives each its ID and opens it. Their
// listeners point to utils, yet either side may be destroyed first: a query leaves FHooked as it
// goes, and the destructor of utils takes its listeners off the queries still alive.
TMyAppUtils::TIDQueries TMyAppUtils::NewIDQuery(TMyAppUtils* utils) {
  if (!utils) throw EAppUtilsError("Apputils not assigned");
  TIDQueries queries;
  queries.Relations = std::make_unique<TQuery>(utils->FDatabase);
  queries.Relations->SetSQL("Select * from " + tblLogRel + " where " + fldID + " = :ID");
  utils->HookRelations(*queries.Relations);
  queries.Notes = std::make_unique<TQuery>(utils->FDatabase);
  queries.Notes->SetSQL("Select * from " + tblLogCmt + " where " + fldID + " = :ID");
  utils->HookComments(*queries.Notes);
  queries.Attachments = std::make_unique<TQuery>(utils->FDatabase);
  queries.Attachments->SetSQL("Select " + fldLogAttID + "," + fldAttachID + "," + fldAttachDate + "," +
                              fldLogAttUpdatedBy + "," + fldName + "," + fldType + " from " + tblLogAtt + " where " +
                              fldLogAttID + " = :ID");
  utils->HookAttachments(*queries.Attachments);
  return queries;
}

// ---------------------------------------------------------------------------
// Record sets of saved views

std::string TMyAppUtils::PersonFieldOfIndex(const std::string& indexName) {
  if (SameText(indexName, idxOwner)) return fldOwner;
  if (SameText(indexName, idxCoOwner)) return fldCoOwner;
  if (SameText(indexName, idxCloser)) return fldClosedBy;
  return {};
}

// Puts the logged-in user into the first range line as both lower and upper bound, in the form
// field=from=to; further lines stay. An index that belongs to no person leaves the lines
// unchanged.
void TMyAppUtils::OpenUserRange(const std::string& indexName, TStringList& lines) const {
  const std::string person = PersonFieldOfIndex(indexName);
  if (person.empty()) return;
  const std::string line = person + "=" + FLoginID + "=" + FLoginID;
  if (lines.Count() == 0)
    lines.Add(line);
  else
    lines.SetStrings(0, line);
}

// The counterpart of OpenUserRange: the bounds are stored empty, so the saved view holds no user
// name and OpenUserRange fills in whoever opens it.
void TMyAppUtils::SaveUserRange(const std::string& indexName, TStringList& lines) {
  const std::string person = PersonFieldOfIndex(indexName);
  if (person.empty()) return;
  if (lines.Count() == 0)
    lines.Add(person + "==");
  else
    lines.SetStrings(0, person + "==");
}

// Any index not named here, an empty name included, gives 4.
int TMyAppUtils::RecordSetOfIndex(const std::string& indexName) {
  if (SameText(indexName, idxOwner)) return 0;
  if (SameText(indexName, idxCoOwner)) return 1;
  if (SameText(indexName, idxCloser)) return 2;
  if (SameText(indexName, idxPriority)) return 3;
  return 4;
}
