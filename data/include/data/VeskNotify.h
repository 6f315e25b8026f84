// Notification rules: who is told by mail when a saved work request matches.
//
// A rule (TVeskNotify) has a subject, recipient tokens and filter conditions.
// The rules are common to every user and live in section [Notify] and the
// sections "Notify1", "Notify2", ... of the shared settings file; each person
// may switch single rules off, or every notification, in section [Notify] of
// his own settings memo (People._Settings). A person's memo is read only
// when his People._Profile_Type has bit NotifyProfileBit set.
//
// After a save the evaluation (TVeskNotifyList::ProcessRecord) finds the
// matching rules, resolves each rule's tokens into addresses and hands each
// rule that has addresses to the sender. An address gets at most one mail per
// evaluation (the first matching rule that names it), and the person who
// saved is never mailed about his own change.
//
// Recipient tokens: a mail address (holds "@"); a login id (mailed at the
// person's People._Email); a role token "[field]" naming a field of the work
// request that holds a login id (or an address). Every address that reaches a
// mail must be one plain address (IsSingleMailAddress); anything else is
// dropped and traced.
//
// Nothing here shows a dialog or raises out of the after-save path: the save
// is done before notification starts, and what goes wrong is traced (category
// "Notify") and listed in the TNotifyReport the caller gets. The mail itself
// is queued (MailQueue): sending never blocks the caller.
//
// The objects are used by one thread at a time (the thread that saves).
#pragma once

#include "data/Filters.h"
#include "data/StringList.h"
#include "engine/Types.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

class TDataSet;
class TIniMemo;
class TTable;
class TVeskNotifyList;
struct TMailJob;

// Section names and keys of the stored rules and choices.
inline constexpr const char* NotifySection = "Notify";
// Bit of People._Profile_Type: the person's memo holds notification choices.
inline constexpr int NotifyProfileBit = 0x8000;
// What TouchUpdated adds to the stored stamp (0.0864 seconds).
inline constexpr double NotifyStampStep = 0.000001;

// One rule.
class TVeskNotify {
 public:
  // A fresh rule: no tokens, no conditions, enabled, adding the title, with
  // the current date-time (data clock) as its ID.
  TVeskNotify();
  TVeskNotify(const TVeskNotify&) = delete;
  TVeskNotify& operator=(const TVeskNotify&) = delete;

  // The rule's identity: the date-time of its creation as float text. A
  // person's switched-off rules are stored under it.
  const std::string& ID() const { return FID; }
  void SetID(const std::string& id) { FID = id; }
  const std::string& Subject() const { return FSubject; }
  void SetSubject(const std::string& subject) { FSubject = subject; }
  // Stored and copied with the rule; nothing else reads it.
  const std::string& Body() const { return FBody; }
  void SetBody(const std::string& body) { FBody = body; }
  // The recipient text as stored ("; " between tokens); setting it splits
  // Recipients again (SplitItems: ";" and line breaks, repeats left out).
  const std::string& MailTo() const { return FMailTo; }
  void SetMailTo(const std::string& mailTo);
  const TStringList& Recipients() const { return FRecipients; }
  // The work request's caption is appended to the subject.
  bool AddTitle() const { return FAddTitle; }
  void SetAddTitle(bool value) { FAddTitle = value; }
  // For the current user's choices: whether he receives this rule.
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool value) { FEnabled = value; }
  // The conditions; an empty list matches every record.
  TFilterList& Conditions() { return FConditions; }
  const TFilterList& Conditions() const { return FConditions; }

  // Filled by the evaluation: the addresses this rule mails (lower-cased).
  TStringList& Addresses() { return FAddresses; }
  const TStringList& Addresses() const { return FAddresses; }
  // Lower-cased login ids of the people who do not receive this rule.
  TStringList& Excluded() { return FExcluded; }
  const TStringList& Excluded() const { return FExcluded; }

  // Copies ID, Enabled, Subject, Body, MailTo, AddTitle and the conditions;
  // not Addresses nor Excluded.
  void Assign(const TVeskNotify& source);

  // One rule in its section: ID, Subject (stored with one closing "'" so
  // blanks at its ends survive), Body, MailTo, AddTitle, and the conditions
  // under the section name as prefix. Loading keeps the current ID when the
  // section has none; a malformed condition raises EFilterError.
  void LoadFromIni(TIniMemo& memo, const std::string& section);
  // Erases the section first.
  void SaveToIni(TIniMemo& memo, const std::string& section) const;
  // Erases the rule's section and its two condition sections.
  void EraseNotifySection(TIniMemo& memo, const std::string& section) const;

  // A person's choice, key ID of section [Notify] of his memo: IsDisabled
  // reads it (default false), LoadDisabled sets Enabled from it, SaveDisabled
  // writes 1 when Enabled is false and nothing otherwise.
  bool IsDisabled(TIniMemo& memo) const;
  void LoadDisabled(TIniMemo& memo);
  void SaveDisabled(TIniMemo& memo) const;

 private:
  std::string FID;
  std::string FSubject;
  std::string FBody;
  std::string FMailTo;
  TStringList FRecipients;
  bool FAddTitle = true;
  bool FEnabled = true;
  TFilterList FConditions;
  TStringList FAddresses;
  TStringList FExcluded;
  // The table's fields and the type overrides the conditions were bound at
  // (TVeskNotifications), so a save binds them again only when either changed.
  friend class TVeskNotifications;
  std::uint64_t FBoundFields = 0;
  std::uint64_t FBoundTypes = 0;
};

// A new rule ID: the data clock's date-time as float text, moved on by
// milliseconds until it differs from every ID in taken.
std::string NewNotifyID(const TStringList& taken);
// Whether a text can be a rule ID: a key a settings memo can store (not
// empty, no "=", "]" or line break, not beginning with a blank or "[").
bool IsValidNotifyID(const std::string& id);

// The ordered rules, their storage, the per-user choices and the stamp.
class TVeskNotifications {
 public:
  TVeskNotifications();
  ~TVeskNotifications();
  TVeskNotifications(const TVeskNotifications&) = delete;
  TVeskNotifications& operator=(const TVeskNotifications&) = delete;

  int Count() const { return int(FItems.size()); }
  TVeskNotify& Item(int index) const { return *FItems.at(size_t(index)); }
  // Appends a new rule, its ID unlike every other rule's.
  TVeskNotify& AddItem();
  // Frees the rule at index.
  void DeleteItem(int index);
  void ClearItems();
  // Replaces the rules by copies of the given ones, in order (the options
  // dialog edits copies and gives them back). A rule whose ID is no valid ID
  // or repeats an earlier rule's gets a new one.
  void AssignItems(const std::vector<const TVeskNotify*>& rules);

  // The work-request table the conditions test; setting it binds every
  // rule's conditions to it (with the pre-edit values of a filtered table
  // that keeps them). Not owned.
  TDataSet* Table() const { return FTable; }
  void SetTable(TDataSet* table);

  // Loaded from [Notify] Active of the shared settings (1), or the person's
  // "receive notifications" choice after LoadUserState. SaveToIni writes the
  // rules only while it is true.
  bool Active() const { return FActive; }
  void SetActive(bool value) { FActive = value; }
  // Notification mail is sent at all (system-wide switch, default off).
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool value) { FEnabled = value; }
  // The stamp of the rules and choices last loaded.
  TDateTime Updated() const { return FUpdated; }
  void SetUpdated(TDateTime value) { FUpdated = value; }
  // The people's opt-outs were collected since the rules were last loaded
  // (set by LoadPersonalNotifications, cleared by LoadFromIni and the other
  // changes of the rule list).
  bool OptOutsLoaded() const { return FOptOutsLoaded; }
  void SetOptOutsLoaded(bool value) { FOptOutsLoaded = value; }

  // The rules of the shared settings, then Active and Enabled. All or
  // nothing: a malformed rule raises EFilterError and the list stays as it
  // was. After loading, a rule with no valid ID or the ID of an earlier rule
  // gets a new one (traced).
  void LoadFromIni(TIniMemo& memo);
  // While Active: erases the old rule sections, writes Count (when there are
  // rules) and every rule to "Notify<n>", n from 1; always writes Enabled.
  // One save of the settings file.
  void SaveToIni(TIniMemo& memo);
  // Erases the stored rule sections and empties Count.
  void EraseFromIni(TIniMemo& memo);
  // [Notify] Active of a memo, default true.
  bool ReadActive(TIniMemo& memo);

  // A person's choices: every rule's Enabled and then Active from his memo.
  void LoadUserState(TIniMemo& memo);
  // When not Active writes only Active = 0 (the switched-off rules stay);
  // otherwise rewrites [Notify] with a key ID = 1 per switched-off rule.
  void SaveUserState(TIniMemo& memo);
  int EnabledCount() const;

  // Removes the login id (lower-cased) from every rule's Excluded; an empty
  // id empties every Excluded.
  void RemoveRecipient(const std::string& loginId);
  // Adds the login id (lower-cased) to Excluded of every rule, or, with a
  // memo, of the rules the memo switches off.
  void ExcludeRecipient(const std::string& loginId, TIniMemo* memo = nullptr);

  // Empties matches and appends, in rule order, each rule whose conditions
  // match the current record of Table. A rule whose conditions name a field
  // the table lacks, or whose test fails, does not match: it is traced and
  // listed in problems (when given). Traces "Check Notify" before each test
  // and "Notify Match" for each match, with the rule's subject.
  void FindMatches(std::vector<TVeskNotify*>& matches, TStringList* problems = nullptr);

  // The stored stamp, read afresh from the settings file (default 0).
  TDateTime ReadUpdated(TIniMemo& memo);
  void SaveUpdated(TIniMemo& memo);
  // Raises the stored stamp by NotifyStampStep, so every program reloads the
  // rules and the choices at its next save of a work request.
  void TouchUpdated(TIniMemo& memo);

 private:
  void EnsureUniqueIDs();
  void BindConditions(TVeskNotify& rule) const;
  bool StillBound(const TVeskNotify& rule, const TStringList* preEditValues) const;

  std::vector<std::unique_ptr<TVeskNotify>> FItems;
  TDataSet* FTable = nullptr;
  bool FActive = true;
  bool FEnabled = false;
  TDateTime FUpdated = 0;
  bool FOptOutsLoaded = false;
};

// What one evaluation did, for the caller to show or log. The save it
// follows is never undone by anything listed here.
struct TNotifyReport {
  int Matched = 0;        // rules that matched
  int Sent = 0;           // rules handed to the sender
  TStringList Problems;   // one line for each failure, as traced
  bool MailDisabled = false;   // a rule was not sent: notification mail is switched off
  bool Ok() const { return Problems.Empty(); }
};

// Resolves one recipient token: (token, address) both start as the token;
// the handler may change both.
using TVeskAddressEvent = std::function<void(std::string& token, std::string& address)>;
// Sends the mail of one matching rule (its Addresses are filled).
using TVeskSendMailEvent = std::function<void(TVeskNotify& rule)>;

// The evaluation of the rules against one saved work request.
class TVeskNotifyList {
 public:
  TVeskNotifyList();
  ~TVeskNotifyList();
  TVeskNotifyList(const TVeskNotifyList&) = delete;
  TVeskNotifyList& operator=(const TVeskNotifyList&) = delete;

  TVeskAddressEvent OnAddAddress;
  TVeskSendMailEvent SendMail;
  TVeskNotifications* CommonNotify() const { return FCommonNotify; }
  void SetCommonNotify(TVeskNotifications* notifications) { FCommonNotify = notifications; }

  // Set before each evaluation: the work-request table whose current record
  // was saved, and the login id of the user who saved.
  TDataSet* Table() const { return FTable; }
  void SetTable(TDataSet* table) { FTable = table; }
  const std::string& UserName() const { return FUserName; }
  void SetUserName(const std::string& userName) { FUserName = userName; }

  // The store in which the reload reads each person's settings memo.
  TIniMemo& SettingsMemo() { return *FSettingsMemo; }

  // The standard handlers: OnAddAddress := ResolveRecipientAddress with Table
  // and the people table (read through cursors of its own); SendMail :=
  // QueueNotificationMail of Table, sent as UserName (his People._Email when
  // UsePeople was called, else defaultSender).
  void UsePeople(TTable& people);
  void UseMailQueue(const std::string& defaultSender = std::string());

  // The evaluation (see the unit's comment); never raises. An address that
  // is not a single plain address is dropped and traced; a sender that
  // raises is traced and reported, and the other rules are still sent.
  TNotifyReport ProcessRecord();
  // The matching rules of the last evaluation (until the rules are reloaded).
  const std::vector<TVeskNotify*>& Matches() const { return FMatches; }

 private:
  TVeskNotifications* FCommonNotify = nullptr;
  TDataSet* FTable = nullptr;
  TTable* FPeople = nullptr;
  std::string FDefaultSender;
  std::string FUserName;
  std::vector<TVeskNotify*> FMatches;
  TStringList FUsedAddresses;
  std::unique_ptr<TIniMemo> FSettingsMemo;
};

// ---- People ------------------------------------------------------------

// Reloads the rules and the people's opt-outs when the stored stamp differs
// from the loaded one, or the opt-outs were not collected since the rules
// were loaded (the first save after login): LoadFromIni of the shared settings, every Excluded
// emptied, CollectNotificationOptOuts for every active person, then Updated
// := the stamp. People are read through a cursor of this routine's own, on
// the people table's database and table: the caller's cursor, index and
// range stay as they are. Raises on a failure: a rule that cannot be read
// leaves the old rules; a failure while people are read leaves the opt-outs
// incomplete and OptOutsLoaded false. Either way the next call loads again,
// and NotifyAfterSave evaluates nothing meanwhile.
void LoadPersonalNotifications(TVeskNotifications& notifications, TVeskNotifyList& notifyList, TIniMemo& systemSettings,
                               TTable& people);
// One person, the current row of people: the login id leaves every
// Excluded; when the row's profile type has NotifyProfileBit, the memo (in
// the store given) is read and the person excluded from every rule
// (Active = 0) or from the rules he switched off.
void CollectNotificationOptOuts(TVeskNotifications& notifications, TIniMemo& memo, TDataSet& people);

// Whether a person's choices must be read from his memo: he receives nothing
// (Active false) or has switched at least one rule off. A person who switched
// every rule off is among them.
bool HasNotifyChoices(const TVeskNotifications& choices);
// Sets NotifyProfileBit of the person's People._Profile_Type when
// HasNotifyChoices, clears it otherwise; the other bits stay. The person's
// row must be in edit or insert state. The options dialog calls it beside
// SaveUserState.
void SetNotifyProfileBit(TField& profileType, const TVeskNotifications& choices);

// Resolves a recipient token (the OnAddAddress handler of the client):
// - a token with "@" is the address;
// - "[name]" (its first "]" last) names a field of the work request (through
//   MapName); when the table has it, token and address become the field's
//   text (a login id, or an address);
// - an address without "@" is a login id: the person's People._Email
//   (active people first, then inactive ones), read through a cursor of its
//   own; no person or no address gives an empty address.
// A result that is not one plain address becomes empty; every empty result
// is traced ("Notify") with the token.
void ResolveRecipientAddress(TDataSet& workRequest, TTable& people, std::string& token, std::string& address);

// One plain mail address: local part "@" domain, no blanks, control
// characters, separators (",", ";"), brackets, quotes or a second "@"; a
// domain of labels of letters, digits, "-" and non-ASCII bytes joined by ".".
bool IsSingleMailAddress(const std::string& text);

// ---- The mail ----------------------------------------------------------

// The work request's caption: its id, two blanks and its title.
std::string NotifyCaption(TDataSet& workRequest);
// Fills the body of a notification mail (Body, ContentType, and BodyFile or
// Attachments when it likes) from the work request's current record.
// Replaceable: the detail-report generator takes over; the default sets the
// PlainNotificationBody as "text/plain". Runs on the saving thread.
using TNotifyBodyBuilder = std::function<void(TDataSet& workRequest, const TVeskNotify& rule, TMailJob& job)>;
extern TNotifyBodyBuilder NotifyBodyBuilder;
// The caption, a blank line, and "label: value" for every field but binary
// and not-offered ones, in field order, lines ending in LF.
std::string PlainNotificationBody(TDataSet& workRequest);
// The default builder: PlainNotificationBody as "text/plain".
void DefaultNotifyBody(TDataSet& workRequest, const TVeskNotify& rule, TMailJob& job);

// Who a notification mail comes from.
struct TNotifySender {
  std::string LoginId;          // the user who saved (the From name)
  std::string Address;          // his People._Email, when known
  std::string DefaultAddress;   // used when Address is empty or no address
};
// The subject of a rule's mail: Subject, and when AddTitle the caption after
// it, parted by " - " unless Subject ends in its own ":", "-" or ">" (then a
// blank) or is empty; one line (SubjectText: runs of blanks one blank), so
// "Status changed" and "2001  Walk" read "Status changed - 2001 Walk".
std::string NotificationSubject(const TVeskNotify& rule, const std::string& caption);
// The mail of one rule: To = the rule's Addresses joined by "; ", subject =
// NotificationSubject with the caption, the body from NotifyBodyBuilder,
// trace category "Notify".
TMailJob BuildNotificationMail(const TVeskNotify& rule, TDataSet& workRequest, const TNotifySender& sender);
// Traces "Call Send Notification" and puts BuildNotificationMail in the mail
// queue; returns at once. Raises when notification mail is off (NotifyType
// neither MAPI nor SMTP) or the rule has no addresses.
void QueueNotificationMail(const TVeskNotify& rule, TDataSet& workRequest, const TNotifySender& sender);

// Notification mail is switched off (NotifyType neither SMTP nor MAPI): the
// save stands, and its program says so ("Mail Disabled").
class EMailDisabled : public std::runtime_error {
 public:
  EMailDisabled() : std::runtime_error("Mail is disabled.") {}
};

// ---- After a save ------------------------------------------------------

// The work-request window's call after a successful save: traces "Check
// Notifications" with the caption, reloads the rules and opt-outs when they
// changed (LoadPersonalNotifications), and, when notification mail is
// enabled, evaluates the record with notifyList (whose handlers the caller
// has set) as userName. Never raises: failures are traced and reported.
TNotifyReport NotifyAfterSave(TVeskNotifications& notifications, TVeskNotifyList& notifyList, TIniMemo& systemSettings,
                              TTable& people, TDataSet& workRequest, const std::string& userName);
