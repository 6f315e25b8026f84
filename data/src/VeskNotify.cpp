// Notification rules. The evaluation of one save runs in three passes over
// the matching rules: match (conditions on the saved record), resolve (each
// token through the address handler into one lower-cased address, each
// address kept by the first rule that names it, the saving user's own address
// taken first so he is never mailed), and send (one mail per rule that kept
// addresses). People are always read through cursors of our own, so the
// caller's People table never moves under him.
#include "data/VeskNotify.h"

#include "data/DBIutils.h"
#include "data/FilterTable.h"
#include "data/IniMemo.h"
#include "data/KestroDB.h"
#include "data/MailInfo.h"
#include "data/MailQueue.h"
#include "data/MailText.h"
#include "data/Shutdown.h"
#include "data/VeskSQL.h"
#include "data/VeskTrace.h"
#include "data/VeskUtil.h"
#include "engine/Table.h"

#include <cctype>
#include <stdexcept>

namespace {

// More rules than this in the settings file is a damaged Count: the rest is
// left unread.
constexpr int MaxNotifyRules = 10000;
// One millisecond of date-time: the step between two new rule ids.
constexpr double IdStep = 1.0 / 86400000.0;

// Rule numbers start at 1: SaveToIni writes the rule at index 0 under NotifySection followed by
// "1", and LoadFromIni counts the same way.
std::string RuleSection(int number) { return std::string(NotifySection) + std::to_string(number); }

// An empty filter list does the condition part of the erase, so a stored rule can be removed
// without loading it first.
void EraseRuleSections(TIniMemo& memo, const std::string& section) {
  TFilterList().EraseFromIni(memo, section);
  memo.EraseSection(section);
}

std::string RuleName(const TVeskNotify& rule) { return "'" + rule.Subject() + "'"; }

// Traces the problem under "Notify" and lists it.
void Problem(TStringList* problems, const std::string& text) {
  WriteTrace("Notify", text);
  // Callers without a list may pass null; the problem is then only traced.
  if (problems) problems->Add(text);
}

std::string ErrorText(const std::exception& error) {
  std::string text = error.what();
  return text.empty() ? std::string("unknown error") : text;
}

// Searches again after each delete, so repeated entries go too and no index is used after the list
// has shifted.
void RemoveAll(TStringList& list, const std::string& text) {
  for (int index = list.IndexOf(text); index >= 0; index = list.IndexOf(text)) list.Delete(index);
}

// Control characters (line breaks, tabs) become blanks: a header stays one line.
std::string HeaderLine(std::string text) {
  // The cast matters where char is signed: a byte such as 0xC3 would count as negative, fall below
  // 0x20 and be blanked, which would break UTF-8 text.
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  return text;
}

// Bytes from 0x80 up pass, so non-ASCII names are accepted. The dot is in the set as well; where
// it may stand is checked by IsSingleMailAddress.
bool IsLocalChar(unsigned char c) {
  if (c >= 0x80 || std::isalnum(c)) return true;
  static const std::string specials = "!#$%&'*+-/=?^_`{|}~.";
  return specials.find(char(c)) != std::string::npos;
}

// Tests one part between the dots of a domain: 1 to 63 bytes, with no hyphen at either end. "a-b"
// passes, "-a" and the empty part of "a..b" do not.
bool IsDomainLabel(const std::string& label) {
  if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
  for (unsigned char c : label)
    if (!(c >= 0x80 || std::isalnum(c) || c == '-')) return false;
  return true;
}

// A field of a person, by login id (MailInfo's GetPersonValue, which leaves
// the caller's cursor alone); a closed people table is read through a cursor
// of our own.
TValue PersonValue(TTable& people, const std::string& loginId, const std::string& fieldName) {
  // Without a database no cursor of our own can be opened, so that case goes straight to
  // GetPersonValue just like an open table.
  if (people.Active() || !people.Database()) return GetPersonValue(people, loginId, fieldName);
  TTable own(people.Database());
  own.SetTableName(people.TableName());
  own.Open();
  return GetPersonValue(own, loginId, fieldName);
}

bool IsBinaryField(const TField& field) {
  switch (field.DataType()) {
    case ftBytes:
    case ftVarBytes:
    case ftBlob:
    case ftGraphic:
    case ftParadoxOle:
    case ftDBaseOle:
    case ftTypedBinary:
      return true;
    default:
      return false;
  }
}

}   // namespace

// ---- TVeskNotify -------------------------------------------------------

TVeskNotify::TVeskNotify() : FID(NewNotifyID(TStringList())) {}

// Sets the raw text and its split form together. FMailTo is what SaveToIni stores, FRecipients is
// what ProcessRecord walks, so neither should be changed alone.
void TVeskNotify::SetMailTo(const std::string& mailTo) {
  FMailTo = mailTo;
  SplitItems(FRecipients, mailTo);
}

// Copies the rule's definition, id included, but not its Excluded list, its resolved addresses or
// the versions noted at binding. The owner has to give the copy a unique id, bind its conditions
// and collect the opt-outs again, as AssignItems arranges.
void TVeskNotify::Assign(const TVeskNotify& source) {
  if (&source == this) return;
  FID = source.FID;
  FEnabled = source.FEnabled;
  FSubject = source.FSubject;
  FBody = source.FBody;
  SetMailTo(source.FMailTo);
  FAddTitle = source.FAddTitle;
  FConditions.AssignList(source.FConditions);
}

// FEnabled is not read here, because it is a person's choice and comes from LoadDisabled.
void TVeskNotify::LoadFromIni(TIniMemo& memo, const std::string& section) {
  std::string id;
  // With no stored id the one made by the constructor stays; EnsureUniqueIDs later settles clashes
  // between such ids.
  if (memo.ReadValue(section, "ID", id, std::string()) && !id.empty()) FID = id;
  FSubject = memo.ReadString(section, "Subject", std::string());
  // Undoes the quote that SaveToIni appends, which keeps a trailing blank from being the last
  // character of the stored value: "Changed: " is stored as "Changed: '". Just one quote is taken
  // off, so a subject that itself ends in a quote survives, and a value stored without one loads
  // unchanged.
  if (!FSubject.empty() && FSubject.back() == '\'') FSubject.pop_back();
  FBody = memo.ReadString(section, "Body", std::string());
  SetMailTo(memo.ReadString(section, "MailTo", std::string()));
  FAddTitle = memo.ReadBool(section, "AddTitle", true);
  FConditions.Clear();
  FConditions.LoadFromIni(memo, section);
}

void TVeskNotify::SaveToIni(TIniMemo& memo, const std::string& section) const {
  TIniUpdate update(memo);
  // Must come before the writes: it drops keys left from an earlier save of this section, and
  // would drop the new ones if it ran later.
  memo.EraseSection(section);
  memo.WriteString(section, "ID", FID);
  memo.WriteString(section, "Subject", FSubject + "'");
  memo.WriteString(section, "Body", FBody);
  memo.WriteString(section, "MailTo", FMailTo);
  memo.WriteInteger(section, "AddTitle", FAddTitle ? 1 : 0);
  FConditions.SaveToIni(memo, section);
  update.Done();
}

void TVeskNotify::EraseNotifySection(TIniMemo& memo, const std::string& section) const {
  TIniUpdate update(memo);
  FConditions.EraseFromIni(memo, section);
  memo.EraseSection(section);
  update.Done();
}

// A person's opt-out is a key in NotifySection named after the rule's id, with 1 meaning disabled.
// A missing key, or an id that cannot serve as a key, reads as enabled.
bool TVeskNotify::IsDisabled(TIniMemo& memo) const {
  return IsValidNotifyID(FID) && memo.ReadBool(NotifySection, FID, false);
}

void TVeskNotify::LoadDisabled(TIniMemo& memo) { FEnabled = !IsDisabled(memo); }

// Writes a key for a disabled rule but never removes one for an enabled rule. SaveUserState
// therefore erases the section before calling this.
void TVeskNotify::SaveDisabled(TIniMemo& memo) const {
  if (!FEnabled) memo.WriteInteger(NotifySection, FID, 1);
}

// The id is the current date-time as text, moved on by IdStep until it is not in the list. It is
// unique only against the ids the caller passes, so rules made in the same moment with an empty
// list can share one.
std::string NewNotifyID(const TStringList& taken) {
  TDateTime stamp = ShutdownNow();
  std::string id = FloatToText(stamp);
  while (taken.Contains(id)) {
    stamp += IdStep;
    id = FloatToText(stamp);
  }
  return id;
}

// The id is used as a key name in the ini text, where "=" would end the key, a leading "[" would
// look like a section and a line break would split the entry.
bool IsValidNotifyID(const std::string& id) {
  if (id.empty() || id.front() == ' ' || id.front() == '[') return false;
  return id.find_first_of("=]\r\n") == std::string::npos;
}

// ---- TVeskNotifications ------------------------------------------------

TVeskNotifications::TVeskNotifications() = default;
TVeskNotifications::~TVeskNotifications() = default;

// The returned reference points to the rule on the heap, not into the vector, so it outlives later
// additions. It ends when the rule is deleted or the list is cleared, loaded or assigned anew.
TVeskNotify& TVeskNotifications::AddItem() {
  TStringList taken;
  for (const auto& rule : FItems) taken.Add(rule->ID());
  auto rule = std::make_unique<TVeskNotify>();
  // Replaces the constructor's id, which was made without knowing the other rules.
  rule->SetID(NewNotifyID(taken));
  BindConditions(*rule);
  FItems.push_back(std::move(rule));
  return *FItems.back();
}

void TVeskNotifications::DeleteItem(int index) {
  if (index < 0 || index >= Count()) throw std::out_of_range("Rule index out of range");
  FItems.erase(FItems.begin() + index);
}

void TVeskNotifications::ClearItems() { FItems.clear(); }

// The copies are complete before FItems is replaced, so the sources may be rules of this very
// list, and a failure while copying leaves the old rules in place. Null entries are skipped.
void TVeskNotifications::AssignItems(const std::vector<const TVeskNotify*>& rules) {
  std::vector<std::unique_ptr<TVeskNotify>> items;
  for (const TVeskNotify* source : rules) {
    if (!source) continue;
    auto rule = std::make_unique<TVeskNotify>();
    rule->Assign(*source);
    items.push_back(std::move(rule));
  }
  FItems = std::move(items);
  // The copies have empty Excluded lists. Clearing this flag makes LoadPersonalNotifications read
  // the rules and opt-outs again even if the stamp has not changed.
  FOptOutsLoaded = false;
  EnsureUniqueIDs();
  for (auto& rule : FItems) BindConditions(*rule);
}

namespace {

// Only a TFilterTable has values from before the edit; a null table or another kind of dataset
// gives null.
const TStringList* PreEditValuesOf(TDataSet* table) {
  auto* filterTable = dynamic_cast<TFilterTable*>(table);
  return filterTable ? filterTable->OrigValues() : nullptr;
}

}   // namespace

// ProcessRecord calls this for each record it handles, so rules whose binding still holds are left
// alone and only the others are bound again.
void TVeskNotifications::SetTable(TDataSet* table) {
  FTable = table;
  const TStringList* preEditValues = PreEditValuesOf(table);
  for (auto& rule : FItems)
    if (!StillBound(*rule, preEditValues)) BindConditions(*rule);
}

// The two versions noted here are what StillBound compares later, so they must be set together
// with SetDataSet.
void TVeskNotifications::BindConditions(TVeskNotify& rule) const {
  rule.Conditions().SetDataSet(FTable, PreEditValuesOf(FTable));
  rule.FBoundFields = FTable ? FTable->FieldsVersion() : 0;
  rule.FBoundTypes = VeskTableTypes.Version();
}

// Bound to the table as it is: the same fields and type overrides as at the
// binding, and each condition on the field of its present name.
bool TVeskNotifications::StillBound(const TVeskNotify& rule, const TStringList* preEditValues) const {
  const TFilterList& conditions = rule.FConditions;
  if (!FTable || conditions.DataSet() != FTable || rule.FBoundFields != FTable->FieldsVersion() ||
      rule.FBoundTypes != VeskTableTypes.Version() || conditions.PreEditValues() != preEditValues)
    return false;
  // The versions do not show that a condition was given another field name after the binding, so
  // each name is compared. A condition without a field also fails here, which makes SetTable try
  // it again on the next call.
  for (int i = 0; i < conditions.Count(); ++i) {
    const TFilteritem& item = conditions.Items(i);
    if (!item.Field() || !SameText(item.Field()->FieldName(), item.FieldName())) return false;
  }
  return true;
}

// The first rule with an id keeps it and later ones get a new one. Opt-outs are stored under the
// id, so a rule that gets a new id no longer finds those saved under the old one.
void TVeskNotifications::EnsureUniqueIDs() {
  TStringList taken;
  for (auto& rule : FItems) {
    if (!IsValidNotifyID(rule->ID()) || taken.Contains(rule->ID())) {
      std::string old = rule->ID();
      // Includes the ids of rules not reached yet, so that a new id cannot displace a valid one
      // further on. With ids A, A, B the second rule gets an id that is neither A nor B, and the
      // third keeps B.
      TStringList all = taken;
      for (auto& other : FItems) all.Add(other->ID());
      rule->SetID(NewNotifyID(all));
      WriteTrace("Notify", "Rule " + RuleName(*rule) + ": id '" + old + "' is taken or invalid; new id " + rule->ID());
    }
    taken.Add(rule->ID());
  }
}

// Reads everything into locals first, so a failure while reading leaves the present rules and
// flags untouched. A count of zero or less gives an empty list.
void TVeskNotifications::LoadFromIni(TIniMemo& memo) {
  int count = memo.ReadInteger(NotifySection, "Count", 0);
  if (count > MaxNotifyRules) {
    WriteTrace("Notify", "Count " + std::to_string(count) + " read as " + std::to_string(MaxNotifyRules));
    count = MaxNotifyRules;
  }
  std::vector<std::unique_ptr<TVeskNotify>> items;
  for (int number = 1; number <= count; ++number) {
    auto rule = std::make_unique<TVeskNotify>();
    rule->LoadFromIni(memo, RuleSection(number));
    items.push_back(std::move(rule));
  }
  const bool active = memo.ReadBool(NotifySection, "Active", true);
  // Off unless the settings say otherwise; NotifyAfterSave evaluates no rule while this is false.
  const bool enabled = memo.ReadBool(NotifySection, "Enabled", false);
  FItems = std::move(items);
  FActive = active;
  FEnabled = enabled;
  // The freshly read rules carry no opt-outs, so the flag has to fall until
  // LoadPersonalNotifications has collected them.
  FOptOutsLoaded = false;
  EnsureUniqueIDs();
  for (auto& rule : FItems) BindConditions(*rule);
}

// While FActive is false the stored rules are left as they are and only Enabled is written.
void TVeskNotifications::SaveToIni(TIniMemo& memo) {
  TIniUpdate update(memo);
  if (FActive) {
    // Removes the old set first: going from five rules to three would otherwise leave the sections
    // of rules 4 and 5 behind.
    EraseFromIni(memo);
    if (!FItems.empty()) memo.WriteInteger(NotifySection, "Count", Count());
    for (int i = 0; i < Count(); ++i) FItems[size_t(i)]->SaveToIni(memo, RuleSection(i + 1));
  }
  memo.WriteInteger(NotifySection, "Enabled", FEnabled ? 1 : 0);
  update.Done();
}

void TVeskNotifications::EraseFromIni(TIniMemo& memo) {
  TIniUpdate update(memo);
  // The cap keeps a damaged Count from driving the loop. With Count 3 and sections 1 to 5 present,
  // the loop goes on past 3 and stops at 6, the first number beyond the count that has no section.
  const int count = std::min(memo.ReadInteger(NotifySection, "Count", 0), MaxNotifyRules);
  // Sections past the stored count (a hand-edited file) go too.
  for (int number = 1; number <= count || memo.SectionExists(RuleSection(number)); ++number)
    EraseRuleSections(memo, RuleSection(number));
  memo.WriteString(NotifySection, "Count", std::string());
  update.Done();
}

// A missing key means active, which is why SaveUserState can record the active state by erasing
// the section.
bool TVeskNotifications::ReadActive(TIniMemo& memo) { return memo.ReadInteger(NotifySection, "Active", 1) != 0; }

void TVeskNotifications::LoadUserState(TIniMemo& memo) {
  for (auto& rule : FItems) rule->LoadDisabled(memo);
  FActive = ReadActive(memo);
}

// The memo must be a person's own settings: in the memo that holds the rules, the erase would take
// Count, Enabled and Updated with it. In the inactive case the disabled keys already stored stay
// as they are.
void TVeskNotifications::SaveUserState(TIniMemo& memo) {
  TIniUpdate update(memo);
  if (!FActive) {
    memo.WriteInteger(NotifySection, "Active", 0);
  } else {
    memo.EraseSection(NotifySection);
    for (auto& rule : FItems) rule->SaveDisabled(memo);
  }
  update.Done();
}

// Counts the personal choices per rule, not the FEnabled switch of the whole list.
int TVeskNotifications::EnabledCount() const {
  int count = 0;
  for (const auto& rule : FItems) count += rule->Enabled() ? 1 : 0;
  return count;
}

// An empty id clears the opt-outs of all persons. Otherwise the id is lower-cased, because that is
// how ExcludeRecipient stores it.
void TVeskNotifications::RemoveRecipient(const std::string& loginId) {
  const std::string id = LowerCase(loginId);
  for (auto& rule : FItems) {
    if (id.empty())
      rule->Excluded().Clear();
    else
      RemoveAll(rule->Excluded(), id);
  }
}

// Without a memo the person is excluded from every rule; with one, only from the rules that memo
// disables. An empty id is ignored, and an id already listed is not added twice.
void TVeskNotifications::ExcludeRecipient(const std::string& loginId, TIniMemo* memo) {
  const std::string id = LowerCase(loginId);
  if (id.empty()) return;
  for (auto& rule : FItems)
    if ((!memo || rule->IsDisabled(*memo)) && !rule->Excluded().Contains(id)) rule->Excluded().Add(id);
}

// The result holds plain pointers to rules owned by FItems, valid only until rules are deleted,
// loaded or assigned. A rule that cannot be tested is listed as a problem and left out, while the
// others are still tested.
void TVeskNotifications::FindMatches(std::vector<TVeskNotify*>& matches, TStringList* problems) {
  matches.clear();
  for (auto& item : FItems) {
    TVeskNotify& rule = *item;
    WriteTrace("Check Notify", rule.Subject());
    if (!FTable) {
      Problem(problems, "Rule " + RuleName(rule) + " not tested: no work-request table.");
      continue;
    }
    // A condition on a field the table lacks would match every record: such
    // a rule would mail on every save, so it is left out instead.
    std::string missing;
    const TFilterList& conditions = rule.Conditions();
    for (int i = 0; i < conditions.Count(); ++i)
      if (!conditions.Items(i).Field()) missing += (missing.empty() ? "" : ", ") + conditions.Items(i).FieldName();
    if (!missing.empty()) {
      Problem(problems, "Rule " + RuleName(rule) + " not tested: unknown field " + missing + ".");
      continue;
    }
    try {
      if (!conditions.Match()) continue;
    } catch (const std::exception& error) {
      Problem(problems, "Rule " + RuleName(rule) + " not tested: " + ErrorText(error));
      continue;
    }
    WriteTrace("Notify Match", rule.Subject());
    matches.push_back(&rule);
  }
}

TDateTime TVeskNotifications::ReadUpdated(TIniMemo& memo) {
  memo.UpdateFile();
  return memo.ReadDateTime(NotifySection, "Updated", 0);
}

void TVeskNotifications::SaveUpdated(TIniMemo& memo) { memo.WriteFloat(NotifySection, "Updated", FUpdated); }

// Moves the stored stamp on instead of writing the clock time. LoadPersonalNotifications compares
// for equality, so the change alone makes it reload, also in this object, because FUpdated is not
// touched here.
void TVeskNotifications::TouchUpdated(TIniMemo& memo) {
  memo.WriteFloat(NotifySection, "Updated", ReadUpdated(memo) + NotifyStampStep);
}

// ---- TVeskNotifyList ---------------------------------------------------

TVeskNotifyList::TVeskNotifyList() : FSettingsMemo(std::make_unique<TIniMemo>()) {}
TVeskNotifyList::~TVeskNotifyList() = default;

// The handler captures this list and reads FTable and FPeople when it is called, so a later
// SetTable takes effect. The list must stay at its place in memory and the people table must
// outlive its use here.
void TVeskNotifyList::UsePeople(TTable& people) {
  FPeople = &people;
  OnAddAddress = [this](std::string& token, std::string& address) {
    if (FTable && FPeople) ResolveRecipientAddress(*FTable, *FPeople, token, address);
  };
}

void TVeskNotifyList::UseMailQueue(const std::string& defaultSender) {
  FDefaultSender = defaultSender;
  // Runs once per mail and uses the FUserName of that moment, so SetUserName has to come before
  // ProcessRecord. Without this handler ProcessRecord still matches and resolves, but sends
  // nothing.
  SendMail = [this](TVeskNotify& rule) {
    if (!FTable) throw std::runtime_error("No work-request table to notify about.");
    TNotifySender sender;
    sender.LoginId = FUserName;
    if (FPeople) sender.Address = TrimBlanks(PersonValue(*FPeople, FUserName, fldEmail).AsString());
    sender.DefaultAddress = FDefaultSender;
    QueueNotificationMail(rule, *FTable, sender);
  };
}

// Turns exceptions into entries in the report, so a failing notification does not reach the code
// that saved the record. Matched counts matching rules, Sent the SendMail calls that returned;
// with the mail queue that means queued, not delivered.
TNotifyReport TVeskNotifyList::ProcessRecord() {
  TNotifyReport report;
  TStringList* problems = &report.Problems;
  // Cleared before the early returns, so that no pointers from an earlier save remain.
  FMatches.clear();
  try {
    if (!FCommonNotify) {
      Problem(problems, "No notification rules to evaluate.");
      return report;
    }
    if (!FTable) {
      Problem(problems, "No work-request table to evaluate the notification rules on.");
      return report;
    }
    // Binds the conditions to this record's table, which FindMatches relies on.
    FCommonNotify->SetTable(FTable);
    FCommonNotify->FindMatches(FMatches, problems);
    report.Matched = int(FMatches.size());
    if (FMatches.empty()) return report;

    // The saving user's own address is taken first: he is not mailed.
    FUsedAddresses.Clear();
    if (!FUserName.empty()) {
      std::string token = FUserName;
      // Starts as the login id itself, which is what gets entered when no handler is set.
      std::string address = FUserName;
      try {
        if (OnAddAddress) OnAddAddress(token, address);
      } catch (const std::exception& error) {
        Problem(problems, "The address of " + FUserName + " cannot be read: " + ErrorText(error));
      }
      address = LowerCase(TrimBlanks(address));
      if (!address.empty()) FUsedAddresses.Add(address);
    }

    for (TVeskNotify* rule : FMatches) {
      rule->Addresses().Clear();
      for (const std::string& recipient : rule->Recipients()) {
        std::string token = TrimBlanks(recipient);
        std::string address = token;
        try {
          if (OnAddAddress) OnAddAddress(token, address);
        } catch (const std::exception& error) {
          Problem(problems,
                  "Rule " + RuleName(*rule) + ": recipient " + recipient + " not resolved: " + ErrorText(error));
          continue;
        }
        // Checked after resolving, because the handler replaces a "[field]" token by the login id
        // found in that field: "[Owner]" holding "AB" is looked up as "ab". A recipient written as
        // a full address is compared as that address, not as the login id of its holder.
        if (rule->Excluded().Contains(LowerCase(token))) continue;
        address = LowerCase(TrimBlanks(address));
        if (address.empty()) {
          // An empty role field (no co-owner yet) is no fault; anything else is.
          if (token.empty())
            WriteTrace("Notify", "Rule " + RuleName(*rule) + ": recipient " + recipient + " is empty");
          else
            Problem(problems, "Rule " + RuleName(*rule) + ": recipient " + recipient + " has no mail address.");
          continue;
        }
        // Tested here as well because OnAddAddress can be another handler than the one from
        // UsePeople, or none, in which case the address is just the trimmed token.
        if (!IsSingleMailAddress(address)) {
          Problem(problems, "Rule " + RuleName(*rule) + ": recipient " + recipient + " gives '" + HeaderLine(address) +
                                "', which is not one mail address.");
          continue;
        }
        if (FUsedAddresses.Contains(address)) continue;
        FUsedAddresses.Add(address);
        rule->Addresses().Add(address);
      }
    }

    for (TVeskNotify* rule : FMatches) {
      // Happens when all recipients opted out, were empty or invalid, or were taken by an earlier
      // rule or the saving user.
      if (rule->Addresses().Empty()) {
        WriteTrace("Notify", "Skipped - no recipients");
        continue;
      }
      if (!SendMail) continue;
      // EMailDisabled is an std::exception too, so its handler has to stand first or MailDisabled
      // would not be set. A failure in one rule does not keep the next from being tried.
      try {
        SendMail(*rule);
        ++report.Sent;
      } catch (const EMailDisabled& error) {
        report.MailDisabled = true;
        Problem(problems, "Rule " + RuleName(*rule) + " not sent: " + ErrorText(error));
      } catch (const std::exception& error) {
        Problem(problems, "Rule " + RuleName(*rule) + " not sent: " + ErrorText(error));
      } catch (...) {
        Problem(problems, "Rule " + RuleName(*rule) + " not sent: unknown error");
      }
    }
  } catch (const std::exception& error) {
    Problem(problems, "Notification failed: " + ErrorText(error));
  } catch (...) {
    Problem(problems, "Notification failed: unknown error");
  }
  return report;
}

// ---- People ------------------------------------------------------------

void CollectNotificationOptOuts(TVeskNotifications& notifications, TIniMemo& memo, TDataSet& people) {
  if (people.FieldCount() == 0) return;
  // The first field of the people table has to be the login id.
  const std::string id = LowerCase(TrimBlanks(people.Fields(0).AsString()));
  // An empty id would mean "everyone" to RemoveRecipient.
  if (id.empty()) return;
  // Takes out the person's earlier entries first, so running this again for the same row replaces
  // them instead of adding to them.
  notifications.RemoveRecipient(id);
  TField* profileType = people.FindField(fldProfileType);
  TField* settings = people.FindField(fldSettings);
  // Without the bit the stored settings are not even read. SetNotifyProfileBit must therefore be
  // kept in step with SaveUserState, or a saved opt-out has no effect.
  if (!profileType || !settings || (profileType->AsInteger() & NotifyProfileBit) == 0) return;
  memo.LoadFromField(*settings);
  if (!notifications.ReadActive(memo))
    notifications.ExcludeRecipient(id);
  else
    notifications.ExcludeRecipient(id, &memo);
}

bool HasNotifyChoices(const TVeskNotifications& choices) {
  return !choices.Active() || choices.EnabledCount() < choices.Count();
}

// The last argument limits the change to the notify bit; other bits of the profile type belong to
// other uses.
void SetNotifyProfileBit(TField& profileType, const TVeskNotifications& choices) {
  SetFieldBits(profileType, HasNotifyChoices(choices) ? NotifyProfileBit : 0, NotifyProfileBit);
}

void LoadPersonalNotifications(TVeskNotifications& notifications, TVeskNotifyList& notifyList, TIniMemo& systemSettings,
                               TTable& people) {
  // Read before the rules: if they change during the load, the older stamp is remembered and the
  // next call loads again.
  const TDateTime stamp = notifications.ReadUpdated(systemSettings);
  if (stamp == notifications.Updated() && notifications.OptOutsLoaded()) return;
  if (!people.Database()) throw std::runtime_error("The people table has no database.");

  notifications.LoadFromIni(systemSettings);
  notifications.RemoveRecipient(std::string());
  // Our own cursor: the caller's People stays where it is.
  TTable cursor(people.Database());
  cursor.Name = "NotifyPeople";
  cursor.SetTableName(people.TableName());
  cursor.Open();
  SetActiveRange(cursor);
  if (cursor.FieldCount() > 0)
    cursor.SetReadFields(cursor.Fields(0).FieldName() +
                         (cursor.FindField(fldProfileType) ? ";" + fldProfileType : std::string()));
  TIniMemo& memo = notifyList.SettingsMemo();
  for (cursor.First(); !cursor.Eof(); cursor.Next()) CollectNotificationOptOuts(notifications, memo, cursor);
  memo.Clear();
  // Set only after the whole table has been read. If the loop fails, the flag is still false from
  // LoadFromIni, so half-collected opt-outs are not taken as complete.
  notifications.SetUpdated(stamp);
  notifications.SetOptOutsLoaded(true);
}

// Accepts an address, a login id or "[field]", whose content may be either of the two. For
// "[Owner]" holding " ab ", token becomes "ab" and address the mail field of person ab. An address
// that fails the check comes back empty.
void ResolveRecipientAddress(TDataSet& workRequest, TTable& people, std::string& token, std::string& address) {
  const std::string given = token;
  address = TrimBlanks(token);
  if (address.find('@') == std::string::npos) {
    const size_t close = address.find(']');
    // The first "]" must be the last character, so "[A]B" is treated as a login id. "[]" gives an
    // empty name and ends as an unknown field.
    if (!address.empty() && address.front() == '[' && close == address.size() - 1) {
      std::string name = address.substr(1, close - 1);
      MapName(name);
      TField* field = name.empty() ? nullptr : workRequest.FindField(name);
      if (!field) {
        WriteTrace("Notify", "Recipient " + given + ": the work request has no such field");
        // The token keeps its brackets here, so ProcessRecord reports a problem; an existing but
        // empty field empties the token too and is only traced.
        address.clear();
        return;
      }
      token = TrimBlanks(field->AsString());
      address = token;
    }
    if (!address.empty() && address.find('@') == std::string::npos) {
      const std::string loginId = address;
      address = TrimBlanks(PersonValue(people, loginId, fldEmail).AsString());
      if (address.empty()) WriteTrace("Notify", "Recipient " + given + ": no mail address for " + loginId);
    }
  }
  if (!address.empty() && !IsSingleMailAddress(address)) {
    WriteTrace("Notify", "Recipient " + given + ": '" + HeaderLine(address) + "' is not one mail address");
    address.clear();
  }
}

bool IsSingleMailAddress(const std::string& text) {
  if (text.empty() || text.size() > 254) return false;
  const size_t at = text.find('@');
  if (at == std::string::npos || text.find('@', at + 1) != std::string::npos) return false;
  const std::string local = text.substr(0, at);
  const std::string domain = text.substr(at + 1);
  if (local.empty() || local.size() > 64 || local.front() == '.' || local.back() == '.' ||
      local.find("..") != std::string::npos)
    return false;
  for (unsigned char c : local)
    if (!IsLocalChar(c)) return false;
  if (domain.empty()) return false;
  size_t start = 0;
  while (true) {
    const size_t dot = domain.find('.', start);
    // Checks the labels one by one: "x.org" gives "x" and "org". A trailing dot leaves an empty
    // last label, which fails.
    if (!IsDomainLabel(domain.substr(start, dot == std::string::npos ? std::string::npos : dot - start))) return false;
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return true;
}

// ---- The mail ----------------------------------------------------------

std::string NotifyCaption(TDataSet& workRequest) {
  TField* id = workRequest.FindField(fldID);
  TField* title = workRequest.FindField(fldTitle);
  return (id ? id->AsString() : std::string()) + "  " + (title ? title->AsString() : std::string());
}

std::string PlainNotificationBody(TDataSet& workRequest) {
  std::string body = NotifyCaption(workRequest) + "\n\n";
  for (int i = 0; i < workRequest.FieldCount(); ++i) {
    const TField& field = workRequest.Fields(i);
    if (IsBinaryField(field) || (field.Tag() & tgNotOffered)) continue;
    std::string value;
    try {
      value = field.DisplayText();
    } catch (const std::exception&) {
      // A field whose text cannot be read is left out, so it does not cost the whole mail.
      continue;
    }
    body += DefaultFieldLabel(field) + ": " + value + "\n";
  }
  return body;
}

void DefaultNotifyBody(TDataSet& workRequest, const TVeskNotify&, TMailJob& job) {
  job.Body = PlainNotificationBody(workRequest);
  job.ContentType = "text/plain";
}

// Can be replaced to build another body; BuildNotificationMail falls back to DefaultNotifyBody if
// it is null.
TNotifyBodyBuilder NotifyBodyBuilder = DefaultNotifyBody;

std::string NotificationSubject(const TVeskNotify& rule, const std::string& caption) {
  std::string subject = SubjectText(rule.Subject());
  const std::string title = rule.AddTitle() ? SubjectText(caption) : std::string();
  if (title.empty()) return subject;
  if (subject.empty()) return title;
  // The rule's own separator ("Changed:", "Re -") stays; otherwise one
  // is put in, so the subject never runs into the id.
  const char last = subject.back();
  // With the title "12 Pump", "Changed:" becomes "Changed: 12 Pump" and "Changed" becomes "Changed
  // - 12 Pump".
  return subject + (last == ':' || last == '-' || last == '>' ? " " : " - ") + title;
}

TMailJob BuildNotificationMail(const TVeskNotify& rule, TDataSet& workRequest, const TNotifySender& sender) {
  TMailJob job;
  job.SenderName = sender.LoginId;
  job.SenderAddress = sender.Address;
  job.DefaultSender = sender.DefaultAddress;
  // One mail goes to all addresses of the rule, so its recipients share the To line.
  job.To = rule.Addresses().Join("; ");
  job.Subject = NotificationSubject(rule, NotifyCaption(workRequest));
  job.TraceCategory = "Notify";
  // A null or non-numeric id leaves RequestID at its default; the mail is still built.
  if (TField* id = workRequest.FindField(fldID); id && !id->IsNull()) {
    try {
      job.RequestID = id->AsInteger();
    } catch (const std::exception&) {
    }
  }
  if (NotifyBodyBuilder)
    NotifyBodyBuilder(workRequest, rule, job);
  else
    DefaultNotifyBody(workRequest, rule, job);
  return job;
}

void QueueNotificationMail(const TVeskNotify& rule, TDataSet& workRequest, const TNotifySender& sender) {
  WriteTrace("Notify", "Call Send Notification");
  // Without a MailInfo object SMTP is assumed. Any kind other than SMTP and MAPI counts as mail
  // switched off, and ProcessRecord turns that exception into MailDisabled.
  const int kind = MailInfo ? MailInfo->NotifyType() : mtSMTP;
  if (kind != mtSMTP && kind != mtMAPI) throw EMailDisabled();
  if (rule.Addresses().Empty()) throw std::runtime_error("No email address is defined for " + RuleName(rule) + ".");
  TMailJob job = BuildNotificationMail(rule, workRequest, sender);
  job.MailKind = kind;
  MailQueue().Enqueue(std::move(job));
}

// ---- After a save ------------------------------------------------------

TNotifyReport NotifyAfterSave(TVeskNotifications& notifications, TVeskNotifyList& notifyList, TIniMemo& systemSettings,
                              TTable& people, TDataSet& workRequest, const std::string& userName) {
  TNotifyReport report;
  try {
    WriteTrace("Check Notifications", NotifyCaption(workRequest));
    LoadPersonalNotifications(notifications, notifyList, systemSettings, people);
  } catch (const std::exception& error) {
    // Without the people's opt-outs nobody is mailed; the next save loads again.
    Problem(&report.Problems, "Notification rules not loaded: " + ErrorText(error));
    return report;
  } catch (...) {
    Problem(&report.Problems, "Notification rules not loaded: unknown error");
    return report;
  }
  // Tested after the load, because the load is what refreshes this switch from the settings.
  if (!notifications.Enabled()) return report;
  // A rule set given to the list earlier is kept, so it has to be the same object as the one
  // loaded above for the fresh rules to be evaluated.
  if (!notifyList.CommonNotify()) notifyList.SetCommonNotify(&notifications);
  notifyList.SetTable(&workRequest);
  notifyList.SetUserName(userName);
  return notifyList.ProcessRecord();
}
