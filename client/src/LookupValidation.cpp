#include "client/LookupValidation.h"

#include "client/ClientHost.h"
#include "client/ClientServices.h"
#include "controls/ControlHelpers.h"
#include "controls/Dialogs.h"
#include "controls/LookupCombo.h"
#include "controls/ModalDialogs.h"
#include "controls/QtDialogService.h"
#include "controls/RuleControl.h"
#include "data/AppUtils.h"
#include "data/Bookkeeping.h"
#include "data/DBIutils.h"
#include "data/FilterTable.h"
#include "data/KestroDB.h"
#include "data/MsgBox.h"
#include "data/StringList.h"
#include "data/VeskLookupCache.h"
#include "data/VeskPerm.h"
#include "data/VeskTrace.h"
#include "engine/Table.h"
#include "platform/QtText.h"
#include "requests/LookupSave.h"

#include <QPointer>

#include <exception>
#include <vector>

namespace {

TStringList& Remembered() {
  static TStringList list;
  return list;
}

// Characters of a UTF-8 text, as the engine counts them against a field's size.
int CharacterCount(const std::string& text) {
  int count = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++count;
  return count;
}

// The fixed-size text field's size when the text does not fit it, else 0.
int TooLongFor(const TField* field, const std::string& text) {
  if (!field || field->DataType() != ftString || field->Size() <= 0) return 0;
  return CharacterCount(text) > field->Size() ? field->Size() : 0;
}

// The field (while its record is edited) and the combo take the text as the
// table spells it.
void ApplyStoredText(TField* field, TKestroDBComboEdit* combo, const std::string& text) {
  if (field && IsEditing(&field->DataSet()) && field->AsString() != text) {
    try {
      field->SetAsString(text);
    } catch (const std::exception& error) {
      WriteTrace("Lookup Value", field->FieldName() + " " + error.what());
    }
  }
  if (combo && combo->text() != Q(text)) combo->SetTextQuiet(Q(text));
}

// The record being edited held the value (without regard to case) when
// its edit read it.
bool HeldBeforeEdit(const TField* field, const std::string& text) {
  if (!field || field->DataSet().State() != dsEdit) return false;
  const TValue old = field->OldValue();
  return !old.IsNull() && !TrimBlanks(text).empty() && SameText(TrimBlanks(old.AsString()), TrimBlanks(text));
}

std::string FieldNameOf(TField* field, TKestroDBComboEdit* combo) {
  if (field) return field->FieldName();
  return combo ? combo->DataField() : std::string();
}

// The session's rules of the work-request table, null when there are none.
TRules* SessionLogRules() {
  TRuleControl* control = ClientHost().RuleControl();
  TFilterTable* log = ClientHost().TabLog();
  if (!control || !log) return nullptr;
  try {
    return &control->GetRules(*log);
  } catch (const std::exception& error) {
    WriteTrace("Lookup Value", std::string("Rules: ") + error.what());
    return nullptr;
  }
}

void FocusCombo(TKestroDBComboEdit* combo) {
  if (combo && combo->isVisible()) combo->setFocus();
}

bool QtDialogsShown() { return dynamic_cast<TQtDialogService*>(&DialogService()) != nullptr; }

// The key field of a lookup row: the value after the table's name in Lookups.
TField& KeyField(TTable& table, TVeskTableCache& cache) { return table.Fields(cache.Shared() ? 1 : 0); }

// The table's own row of the value in any state, read now (not from a
// cache): -1 when there is none, else its inactive flag; the text becomes
// the stored spelling and the table stays on the row.
int StoredLookupState(TTable& table, TVeskTableCache& cache, std::string& text) {
  if (!FindLookupValue(table, cache, text)) return -1;
  text = KeyField(table, cache).AsString();
  return table.FieldByName(fldInactive).AsInteger() == 1 ? 1 : 0;
}

// Another user changed the table: this program reads it again now.
void ReloadCache(TVeskTableCache& cache) {
  try {
    cache.Reload();
  } catch (const std::exception& error) {
    WriteTrace("Lookup Value", cache.Name() + " " + error.what());
  }
}

void PostIfEditing(TTable& table) {
  if (table.State() == dsEdit || table.State() == dsInsert) table.Post();
}

void CancelIfEditing(TTable& table) {
  try {
    if (table.State() == dsEdit || table.State() == dsInsert) table.Cancel();
  } catch (const std::exception&) {
  }
}

// A stamp that cannot be written leaves the rows written; other programs
// see them at their next stamp. The failure goes to the trace.
void TouchTable(TVeskTableCache& cache, const std::string& category) {
  try {
    cache.Touch();
  } catch (const std::exception& error) {
    WriteTrace(category, cache.PhysicalTable() + " revision stamp: " + error.what());
  }
}

bool MayChangeTable(TVeskTableCache& cache) { return CanEditTable(cache.Name()); }

int GroupLevel(const std::string& group) {
  TVeskPermission* permission = ClientHost().Permission();
  if (permission) return permission->LevelOf(group);
  TVeskPermission groups;
  return groups.LevelOf(group);
}

}   // namespace

// ---------------------------------------------------------------- the checks

uint8_t CheckLookupValue(const std::string& tableName, std::string& text) {
  TVeskLookupCache* lookups = ClientHost().LookupCache();
  if (!lookups || tableName.empty()) return lcNotFound;
  TVeskTableCache& cache = lookups->GetCache(tableName);
  cache.EnsureLoaded();
  int selector = -1;
  std::string stored = cache.FindValue(text, selector);
  if (stored.empty()) return lcNotFound;
  text = stored;
  return selector == 1 ? lcInactive : lcValid;
}

bool IsLookupComboEdit(const QObject* object) { return qobject_cast<const TKestroDBComboEdit*>(object) != nullptr; }

uint8_t AskBadLookupValue(TKestroDBComboEdit& combo, int helpContext) {
  const std::string value = combo.text().toStdString();
  TField* field = combo.Field();
  const std::string listName = field ? field->DisplayLabel() : combo.DataField();
  const int state = combo.LookupState() == lcInactive ? bvInactive : bvNotInList;
  const std::string table = combo.TableCache() ? combo.TableCache()->Name() : std::string();
  const bool canEdit = !table.empty() && CanEditTable(table);
  int answer = state;
  if (QtDialogsShown()) {
    // Our own window, so a driver (or a person) answers it like every
    // other modal dialog of the program.
    TBadValueForm form(combo.window());
    form.Setup(Q(value), Q(listName), state, helpContext, canEdit);
    ExecModal(form);
    answer = form.ResultCode();
  } else {
    answer = ShowBadValueForm(value, listName, state, helpContext, canEdit);
  }
  if (answer < lcNotFound || answer > lcMakeActive) answer = state;
  combo.SetLookupState(uint8_t(answer));
  if (answer == lcNotFound && combo.isVisible()) {
    try {
      combo.DropDown(ddButton);
    } catch (const std::exception& error) {
      WriteTrace("Lookup Value", std::string("Drop-down: ") + error.what());
    }
  }
  return uint8_t(answer);
}

uint8_t ValidateLookupText(const std::string& tableName, TField* field, TKestroDBComboEdit* combo, std::string& text) {
  std::string table = tableName;
  if (combo) {
    if (combo->TableCache()) table = combo->TableCache()->Name();
    field = combo->Field();
    text = combo->text().toStdString();
  }
  if (int size = TooLongFor(field, text)) {
    ShowMsgBox("Value Too Long",
               "'" + text + "' is longer than the " + std::to_string(size) + " characters " + field->DisplayLabel() +
                   " can hold.",
               mtError, 0, mbOK);
    if (combo) {
      combo->SetLookupState(lcNotFound);
      FocusCombo(combo);
    }
    return lcNotFound;
  }
  if (combo) ApplyStoredText(field, nullptr, text);

  uint8_t result = CheckLookupValue(table, text);
  if (combo) combo->SetLookupState(result);
  if (result == lcNotFound) {
    if (combo) {
      FocusCombo(combo);
      result = AskBadLookupValue(*combo, MissingLookupHelpContext);
    }
  } else if (result == lcInactive) {
    const std::string name = FieldNameOf(field, combo);
    const TStringList& remembered = Remembered();
    // An inactive value the record already held when it was shown (or when
    // its edit read it) stays acceptable: an old record saves unchanged.
    if ((!name.empty() && remembered.IndexOfName(name) >= 0 && SameText(remembered.Values(name), text)) ||
        HeldBeforeEdit(field, text)) {
      result = lcValid;
    } else if (combo) {
      FocusCombo(combo);
      result = AskBadLookupValue(*combo, InactiveLookupHelpContext);
    }
  } else {
    result = lcValid;
  }
  if (result == lcValid && combo) ApplyStoredText(field, combo, text);
  return result;
}

uint8_t ValidateLookupField(TRules* rules, TField* field, TKestroDBComboEdit* combo, std::string& text) {
  if (combo) {
    field = combo->Field();
    // The value the save writes: the user's text while he changes it, else
    // the field's own (never the words shown in place of a value).
    text = field && !combo->DataLink().IsModified() ? field->AsString() : combo->text().toStdString();
  }
  if (!rules) rules = SessionLogRules();
  const std::string fieldName = FieldNameOf(field, combo);
  if (rules && !fieldName.empty() && rules->UsesCalendar(fieldName) && IsDateText(text)) return lcValid;

  std::string table;
  if (combo && combo->TableCache()) table = combo->TableCache()->Name();
  if (table.empty() && rules && !fieldName.empty()) table = rules->GetLookupTab(fieldName);
  TVeskLookupCache* lookups = ClientHost().LookupCache();
  if (table.empty() || !lookups) return lcNotFound;

  uint8_t code = ValidateLookupText(table, field, combo, text);
  if (code != lcQuickAdd && code != lcSetup && code != lcMakeActive) return code;

  TVeskTableCache& cache = lookups->GetCache(table);
  if (code == lcSetup) {
    OpenLookupSetup(nullptr, cache, field, code, text, combo);
  } else {
    TTable lookupTable(ClientHost().MainDatabase());
    lookupTable.SetTableName(cache.PhysicalTable());
    // Every write of the row goes through the lookup rows' save: another
    // administrator's save or delete of it meanwhile is met in words.
    TLookupRowSaver saver(lookupTable);
    saver.SetLookup(cache.Name(), cache.Shared() ? 1 : 0);
    saver.Label = [&cache] { return cache.GetLabel(); };
    saver.ValueLabel = [&cache] { return cache.GetFieldLabel(); };
    try {
      OpenTable(lookupTable);
      if (code == lcQuickAdd)
        QuickAddLookupValue(lookupTable, cache, field, code, text, combo);
      else
        ReactivateLookupValue(lookupTable, cache, field, code, text, combo);
    } catch (const std::exception& error) {
      // OpenTable has shown why the table cannot be used (held by another
      // user, say); the value stays as typed and is not accepted.
      WriteTrace(code == lcQuickAdd ? "Cannot Quick Add" : "Cannot Make Active", cache.PhysicalTable() + error.what());
    }
  }
  if (combo) combo->SetLookupState(code);
  return code;
}

// ------------------------------------------------------------- table access

bool FindLookupKey(TTable& table, TVeskTableCache& cache, const std::string& value, const std::string* flagText) {
  int64_t flag = 0;
  if (flagText) {
    try {
      flag = TValue(TrimBlanks(*flagText)).AsInteger();
    } catch (const std::exception&) {
      flag = 0;
    }
  }
  const TValue flagValue = flagText ? TValue(flag) : TValue();
  const TValues key = cache.Shared() ? TValues{flagValue, TValue(LowerCase(cache.Name())), TValue(value)}
                                     : TValues{flagValue, TValue(value)};
  return table.FindKey(key);
}

bool FindLookupValue(TTable& table, TVeskTableCache& cache, const std::string& value) {
  SelectAllIndex(table);
  table.CancelRange();
  const std::string inactive = "1", active = "0";
  return FindLookupKey(table, cache, value, &inactive) || FindLookupKey(table, cache, value, &active) ||
         FindLookupKey(table, cache, value, nullptr);
}

void SetLookupKeyFields(TTable& table, TVeskTableCache& cache, const std::string& value) {
  if (cache.Shared()) {
    table.Fields(0).SetAsString(LowerCase(cache.Name()));
    table.Fields(1).SetAsString(value);
  } else {
    table.Fields(0).SetAsString(value);
  }
}

// ---------------------------------------------------------------- the actions

void QuickAddLookupValue(TTable& table, TVeskTableCache& cache, TField* field, uint8_t& code, std::string& text,
                         TKestroDBComboEdit* combo) {
  const std::string value = text;
  auto refuse = [&](const std::string& reason) {
    WriteTrace("Cannot Quick Add", table.TableName() + reason);
    ShowMsgBox("Cannot Add Value", "Could not add value: " + value + "\r\r" + reason, mtError, 0, mbOK);
  };
  try {
    PostIfEditing(table);
    if (!MayChangeTable(cache)) return refuse("You may not change the values of this table.");
    if (TrimBlanks(value).empty()) return refuse("A blank value cannot be added.");
    if (int size = TooLongFor(&KeyField(table, cache), value))
      return refuse("The value is longer than the " + std::to_string(size) + " characters the table holds.");

    // The table itself, read now: another user may have added or archived
    // the value since this program's copy was read.
    std::string stored = value;
    int state = StoredLookupState(table, cache, stored);
    if (state == 1) {
      ReloadCache(cache);
      ShowMsgBox("Cannot Add Value", value + " has been archvived by another user.", mtInformation, 0, mbOK);
      return;
    }
    if (state == 0) {
      // Added meanwhile by another user: taken as it is stored, not added twice.
      ReloadCache(cache);
      text = stored;
      code = lcValid;
      ApplyStoredText(field, combo, text);
      return;
    }
    table.Insert();
    SetLookupKeyFields(table, cache, value);
    table.FieldByName(fldInactive).SetAsInteger(0);
    if (IsPeopleTable(table)) {
      table.FieldByName(fldPerm).SetAsString("Guest");
      StampUserAccess(table);
    }
    try {
      table.Post();
    } catch (const EAbort&) {
      CancelIfEditing(table);
      ReloadCache(cache);
      return;   // told by the lookup rows' save
    } catch (const EDBEngineError& error) {
      if (!error.HasCode(DBIERR_KEYVIOL)) throw;
      // Another user's insert came between the check and this one.
      CancelIfEditing(table);
      stored = value;
      if (StoredLookupState(table, cache, stored) != 0) throw;
      ReloadCache(cache);
      text = stored;
      code = lcValid;
      ApplyStoredText(field, combo, text);
      return;
    }
    TouchTable(cache, "Cannot Quick Add");
    code = lcValid;
    ApplyStoredText(field, combo, text);
  } catch (const std::exception& error) {
    CancelIfEditing(table);
    refuse(error.what());
  }
}

void ReactivateLookupValue(TTable& table, TVeskTableCache& cache, TField* field, uint8_t& code, std::string& text,
                           TKestroDBComboEdit* combo) {
  const std::string value = text;
  auto refuse = [&](const std::string& reason) {
    WriteTrace("Cannot Make Active", table.TableName() + reason);
    ShowMsgBox("Cannot Make Active", "Cannot  make value active: " + value + "\r\r" + reason, mtError, 0, mbOK);
  };
  try {
    PostIfEditing(table);
    if (!MayChangeTable(cache)) return refuse("You may not change the values of this table.");
    std::string stored = value;
    if (StoredLookupState(table, cache, stored) != 1) {
      ReloadCache(cache);
      ShowMsgBox("Cannot Make Active", value + " has been made active or deleted by another user.", mtInformation, 0,
                 mbOK);
      return;
    }
    if (IsPeopleTable(table)) {
      // Nobody grants or changes a group above his own.
      const std::string group = table.FieldByName(fldPerm).AsString();
      if (GroupLevel(group) > UserLevel())
        return refuse("The person belongs to the group " + group + ", above your own.");
    }
    try {
      table.Edit();
      table.FieldByName(fldInactive).SetAsInteger(0);
      if (IsPeopleTable(table)) StampUserAccess(table);
      table.Post();
    } catch (const EAbort&) {
      // Told by the lookup rows' save (deleted, or the person kept the
      // other administrator's change): the value is not made active here.
      CancelIfEditing(table);
      ReloadCache(cache);
      return;
    }
    TouchTable(cache, "Cannot Make Active");
    text = stored;
    code = lcValid;
    ApplyStoredText(field, combo, text);
  } catch (const std::exception& error) {
    CancelIfEditing(table);
    refuse(error.what());
  }
}

void OpenLookupSetup(TTable* /*table*/, TVeskTableCache& cache, TField* /*field*/, uint8_t& code, std::string& text,
                     TKestroDBComboEdit* combo) {
  code = lcSetup;
  try {
    ClientHost().OpenLookupWindow(cache.Name(), combo, text);
  } catch (const std::exception& error) {
    WriteTrace("Lookup Setup", cache.Name() + " " + error.what());
  }
}

// ------------------------------------------------------------ window checks

namespace {

std::vector<QPointer<TKestroDBComboEdit>> CombosOf(QWidget* window) {
  std::vector<QPointer<TKestroDBComboEdit>> result;
  for (TKestroDBComboEdit* combo : LookupComboRegistry())
    if (!window || window == combo || window->isAncestorOf(combo)) result.emplace_back(combo);
  return result;
}

}   // namespace

bool ValidateAllLookupCombos(TLookupCheckWindow& window) {
  for (const QPointer<TKestroDBComboEdit>& combo : CombosOf(window.LookupWindow())) {
    if (!combo || !combo->TableCache() || combo->text().isEmpty()) continue;
    std::string scratch;
    if (ValidateLookupField(window.LookupRules(), nullptr, combo, scratch) != lcValid) {
      if (combo) window.ShowLookup(*combo);
      return false;
    }
  }
  return true;
}

bool ValidateLookupCombo(TLookupCheckWindow& window, TKestroDBComboEdit& combo) {
  if (combo.text().isEmpty()) return true;
  if (TField* field = combo.Field(); field && !combo.DataLink().IsModified() && field->IsNull()) return true;
  QPointer<TKestroDBComboEdit> guard(&combo);
  std::string scratch;
  TField* field = GetControlField(&combo);
  bool passed = ValidateLookupField(window.LookupRules(), field, &combo, scratch) == lcValid;
  if (passed && guard) guard->update();
  return passed;
}

void RememberLookupValues(QWidget* window) {
  TStringList& remembered = Remembered();
  remembered.Clear();
  for (const QPointer<TKestroDBComboEdit>& combo : CombosOf(window)) {
    if (!combo || !combo->TableCache()) continue;
    TField* field = combo->Field();
    if (!field) continue;
    remembered.Add(field->FieldName() + "=" + field->AsString());
  }
}

const TStringList& RememberedLookupValues() { return Remembered(); }
