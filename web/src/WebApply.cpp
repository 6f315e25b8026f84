// The save of a posted edit form: the posted fields written into the
// context's own work-request table (only the fields the form offered the
// user, and only those the user changed), the request saved through the
// work-request layer's saver with the desktop's checks, the notes applied in
// the same transaction, and the notifications queued after the commit and
// sent by the mail worker with the saving user's mail settings. One write
// transaction runs from the check of the stamp the form was made from to the
// commit, so no other save comes between the row a save is judged against
// and its write. The form's edit session is its one-time token: a save uses
// it up, and the form sent again stores nothing. A save refused for what
// was typed comes back as posted on a copy of its session, so the next save
// is still judged against the row the user's form showed.
#include "web/WebMailNews.h"
#include "web/WebEdit.h"

#include "WebEditInternal.h"
#include "web/WebContext.h"
#include "web/WebDBUtil.h"
#include "web/WebGlobals.h"
#include "web/WebNotes.h"
#include "web/WebRights.h"
#include "web/WebUtils.h"
#include "web/webkestrointerface.h"

#include "data/FilterTable.h"
#include "data/Globals.h"
#include "data/KestroDB.h"
#include "data/MailInfo.h"
#include "data/StringList.h"
#include "data/MailQueue.h"
#include "data/Outbox.h"
#include "data/Rules.h"
#include "data/VeskChangeHist.h"
#include "data/VeskNotify.h"
#include "data/VeskUtil.h"
#include "engine/Database.h"
#include "engine/Table.h"
#include "maintenance/KestroPaths.h"
#include "requests/RequestChecks.h"
#include "requests/RequestSave.h"
#include "requests/SavedForms.h"
#include "requests/SessionData.h"
#include "requests/WorkData.h"
#include "views/PrintDetail.h"


#include <algorithm>
#include <chrono>
#include <cmath>
#include <iterator>
#include <stdexcept>

// ---- the person behind a web save: what the checks tell becomes the result ----

void TWebSavePerson::Reset() {
  Failed = false;
  Changed = false;
  Caption.clear();
  Text.clear();
  FieldName.clear();
}

void TWebSavePerson::Tell(const std::string& caption, const std::string& text) {
  Trace("Save refused: " + caption + ": " + text, 1);
  if (Failed) return;   // the first refusal decides
  Failed = true;
  Caption = caption;
  Text = text;
}

bool TWebSavePerson::CancelChangedRecord(const std::string& text) {
  Trace("Save met a changed record: " + text, 1);
  Changed = true;
  return true;   // this user's edits are dropped; the form must be built again
}

void TWebSavePerson::RequiredFieldMissing(const std::string& fieldName, const std::string& message) {
  if (Failed) return;
  Failed = true;
  FieldName = fieldName;
  Caption = "Required Field";
  Text = message;
}

void TWebSavePerson::FieldValueRefused(TField& field, const std::string& caption, const std::string& text) {
  Trace("Save refused: " + caption + ": " + text, 1);
  if (Failed) return;
  Failed = true;
  FieldName = field.FieldName();
  Caption = caption + ": " + FieldLabelText(field);
  Text = text;
}

bool TWebSavePerson::LookupValueRefused(TField& field, const std::string& lookupTable, int state) {
  if (!Failed) {
    Failed = true;
    FieldName = field.FieldName();
    Caption = "Invalid Value";
    Text = "\"" + field.AsString() + "\" is not " + (state == 4 ? "an active" : "a") + " value of " + lookupTable +
           " for the " + field.DisplayLabel() + " field.";
  }
  return false;
}

// ---- the edit state ----

TWebEditState::TWebEditState(TWebUserContext& context) : Context(context) {}

TWebEditState::~TWebEditState() {
  FSaver.reset();
  FChecks.reset();
  FPerson.reset();
  PrintDetail.reset();
  ViewDetails.clear();
  FDetail.reset();
  FLog.reset();
}

TFilterTable& TWebEditState::LogTable() {
  if (!FLog) {
    FLog = std::make_unique<TFilterTable>(Context.Database());
    FLog->SetTableName(tblLog);
  }
  OpenWebTable(*FLog);
  Context.LookupCache();
  return *FLog;
}

TFilterTable& TWebEditState::FormTable() {
  if (FLog && FLog->Active()) return *FLog;
  return LogTable();
}

TFilterTable& TWebEditState::DetailTable() {
  LogTable();   // the lookup cache the view's fields read
  if (!FDetail) {
    FDetail = std::make_unique<TFilterTable>(Context.Database());
    FDetail->SetTableName(tblLog);
  }
  OpenWebTable(*FDetail);
  return *FDetail;
}

TWebSavePerson& TWebEditState::Person() {
  if (!FPerson) FPerson = std::make_unique<TWebSavePerson>();
  return *FPerson;
}

TRequestSaver& TWebEditState::Saver() {
  if (!FSaver) {
    TFilterTable& log = LogTable();
    FChecks = std::make_unique<TRequestChecks>(Person());
    FSaver = std::make_unique<TRequestSaver>(log);
    FSaver->Person = &Person();
    FSaver->Checks = FChecks.get();
    // The request, its notes and its change record are committed together
    // by the apply; the notifications follow its commit.
    FSaver->ChangeRecordRequired = true;
    FSaver->AfterSaveSteps = false;
    // A save that changed nothing stores no change record.
    FSaver->ChangeHistory().AlwaysPost = false;
  }
  return *FSaver;
}

// ---- helpers ----

namespace {

std::string Posted(const TPostedValues& posted, const std::string& name, bool& found) {
  for (const auto& [key, value] : posted)
    if (SameText(key, name)) {
      found = true;
      return value;
    }
  found = false;
  return {};
}

// Writes one posted text into the field as the desktop's field editors read
// it; false (the field untouched) when the whole text does not read.
bool WriteFormValue(TField& field, const std::string& text) {
  TValue value;
  if (!ReadFieldText(field, text, value)) return false;
  if (!value.IsNull() && IsDateType(field.DataType())) {
    // A date typed without a time keeps the stored time of day.
    const double date = value.AsFloat();
    const double stored = field.IsNull() ? 0.0 : field.AsDateTime();
    const double time = stored - double(int64_t(stored));
    if (date == double(int64_t(date)) && time > 0) value = TValue(date + time);
  }
  field.SetValue(value);
  return true;
}

// The fields whose change between none and 0 counts for one save; the marks
// go with the save, whatever its end.
class TNoneOrZeroMarks {
 public:
  TNoneOrZeroMarks() = default;
  TNoneOrZeroMarks(const TNoneOrZeroMarks&) = delete;
  TNoneOrZeroMarks& operator=(const TNoneOrZeroMarks&) = delete;
  ~TNoneOrZeroMarks() {
    for (TField* field : FFields) field->SetTag(field->Tag() & ~tgNoneIsNotZero);
  }
  void Mark(TField& field) {
    field.SetTag(field.Tag() | tgNoneIsNotZero);
    FFields.push_back(&field);
  }

 private:
  std::vector<TField*> FFields;
};

// Why a field does not take a posted text: its label, what was typed and
// what the field takes (the words every front end gives, FieldRefusalReason).
std::string WhyRefused(TField& field, const std::string& text) {
  std::string shown = SingleLine(text);
  if (shown.size() > 60) shown = shown.substr(0, 60) + "...";
  return "The " + field.DisplayLabel() + " field does not take \"" + shown + "\": " + FieldRefusalReason(field, text) +
         ".";
}

// One refusal that names every field whose posted text it does not take, a
// line each, so the user mends them all at once.
void RefuseFormValues(const std::vector<std::pair<TField*, std::string>>& refused, TWKIReturn& result) {
  std::string labels, text;
  for (const auto& [field, typed] : refused) {
    labels += (labels.empty() ? "" : ", ") + field->DisplayLabel();
    text += WhyRefused(*field, typed) + (refused.size() > 1 ? "\r\n" : " ");
  }
  SetReturn(result, 5, 16, (refused.size() > 1 ? "Invalid Values: " : "Invalid Value: ") + labels,
            PageText(text + "Nothing was saved."));
}

// The mail server a web user's notifications go through.
struct TWebMailServer {
  std::string Server;
  int Timeout = 0;
  std::string SettingsFile;   // where each try reads them afresh (none: a person's private settings)
};

// The sender of the user's notifications: the login id, and the address of
// the user's own row of People (the context's full name when it has none).
TNotifySender ContextSender(TWebUserContext& context) {
  TNotifySender sender;
  sender.LoginId = context.LoginID;
  try {
    context.LocateContextUser();
    if (TTable* people = context.PeopleTable())
      if (TField* mail = people->FindField(fldEmail)) sender.Address = TrimText(mail->AsString());
  } catch (const std::exception& e) {
    Trace(std::string("Notification sender: ") + e.what(), 0);
  }
  sender.DefaultAddress = sender.Address.empty() ? context.FullName : sender.Address;
  return sender;
}

void QueueWebNotification(TWebUserContext& context, TVeskNotify& rule, TFilterTable& request,
                          const TNotifySender& sender, const TWebMailServer& server) {
  // The body is the request through the user's notification template; a
  // request the template cannot show is not mailed.
  const std::string templatePath = Web.TemplateFolder + context.Templates.NotifyTemplate;
  TWKIReturn view;
  try {
    ViewItem(context, int(request.Fields(0).AsInteger()), templatePath, view);
  } catch (const std::exception& e) {
    ReturnFromException(e, view);
  }
  if (view.Failed()) {
    Trace("Notify Send Notification Error: " + view.rcShortText, 0);
    return;
  }
  TMailJob job = BuildNotificationMail(rule, request, sender);
  TStringList lines, stripped;
  lines.SetText(view.rcValue);
  StripLocalImages(lines, stripped);
  job.Body = stripped.Text();
  job.ContentType = BodyContentType(BodyTypeOfFile(templatePath));
  job.BodyFile.clear();
  job.SMTPServer = server.Server;
  job.SMTPTimeout = server.Timeout;
  job.SettingsFile = server.SettingsFile;
  MailQueue().Enqueue(std::move(job));   // the worker sends it, outside every lock of ours
}

// Evaluates the notification rules for the saved request (in its
// transaction where the database has an outbox, else after the commit).
void CheckNotifications(TWebUserContext& context, TFilterTable& table) {
  TSessionData& data = context.Data();
  TVeskNotifications* rules = data.CommonNotifications();
  TVeskNotifyList* list = data.NotifyList();
  TTable* people = data.People();
  if (!rules || !list || !people || !SystemSettings) {
    Trace("Notification: CommonNotify Undefined", 1);
    return;
  }
  TWebMailServer server;
  {
    // The user's own mail settings, read as they are now (a login may
    // replace the system's meanwhile).
    std::lock_guard<std::mutex> guard(context.Owner().SettingsLock);
    if (context.MailSettings) {
      server.Server = context.MailSettings->SMTPServer();
      server.Timeout = context.MailSettings->SMTPTimout();
      server.SettingsFile = context.MailSettings->SourceFile();
    }
  }
  // An empty server is the site's way to stop the web's notifications (the
  // web extension's control program says so).
  if (server.Server.empty()) {
    Trace("Notification: No SMTP Server", 1);
    return;
  }
  std::lock_guard<std::mutex> notify(context.Owner().NotifyLock);
  // Read before the recipients are resolved, which moves through People.
  const TNotifySender sender = ContextSender(context);
  list->SetCommonNotify(rules);
  list->SetTable(&table);
  if (!list->OnAddAddress) list->UsePeople(*people);
  list->SendMail = [&context, &table, &sender, &server](TVeskNotify& rule) {
    QueueWebNotification(context, rule, table, sender, server);
  };
  TNotifyReport report;
  {
    std::lock_guard<std::mutex> settings(context.Owner().SettingsLock);
    report = NotifyAfterSave(*rules, *list, *SystemSettings, *people, table, context.LoginID);
  }
  list->SendMail = nullptr;
  for (int i = 0; i < report.Problems.Count(); ++i) Trace("Notify: " + report.Problems[i], 0);
}

}   // namespace

bool DrainWebMail(int milliseconds) { return MailQueue().WaitIdle(std::chrono::milliseconds(milliseconds)); }

namespace {

std::mutex MailTraceLock;
int MailTraceHandle = 0;

}   // namespace

void StartWebMail() {
  TMailQueue& queue = MailQueue();
  queue.Reopen();
  {
    std::lock_guard<std::mutex> guard(MailTraceLock);
    // Every state of every mail, by subject and recipients, in the web's trace.
    // Every state of every mail, by subject and recipients, in the web's
    // trace; to its saver, on his next page, what made it wait or fail.
    if (!MailTraceHandle)
      MailTraceHandle = queue.OnMailState.Add([](const TMailJob& job, TMailState state, const std::string& text) {
        Trace("Mail: " + text, 0);
        if ((state == msWaiting || state == msGivenUp || state == msPartly) && WebUserHere(job.SenderName))
          AddMailNews(job.SenderName, job.Subject + "\n" + job.To, text);
      });
  }
  queue.SetSaverHere([](const TMailJob& job) { return WebUserHere(job.SenderName); });
  if (queue.KeepFolder().empty()) queue.SetKeepFolder(UserKeptMailFolder());
  queue.SetOutbox([](TSession& session) -> TDatabase& { return OpenMainDatabase(session); });
  TMailTaken left;
  try {
    left = queue.SendOutbox();
  } catch (const std::exception& e) {
    Trace(std::string("Mail: the outbox cannot be read: ") + e.what(), 0);
  }
  const TMailTaken kept = queue.SendKeptMails();
  TMailTaken all = left;
  all.Count += kept.Count;
  all.MaybeSent += kept.MaybeSent;
  all.Waited += kept.Waited;
  if (const std::string text = all.Text(); !text.empty()) Trace("Mail: " + text, 0);
}

void EndWebMail(std::chrono::milliseconds wait) {
  TMailQueueEnd end;
  if (!MailQueue().Shutdown(wait, &end) && !end.Text().empty()) Trace("Mail: " + end.Text(), 0);
  std::lock_guard<std::mutex> guard(MailTraceLock);
  if (MailTraceHandle) MailQueue().OnMailState.Remove(MailTraceHandle);
  MailTraceHandle = 0;
}

void CheckUpdatedStamp(TFilterTable& table, const std::string& originalStamp, TWKIReturn& result) {
  TField* updated = table.FindField(fldUpdated);
  // Equal when both are empty: a request never stamped (the intake does not)
  // can still be saved; a missing edit session is refused before this.
  if (updated && originalStamp == StoredText(*updated)) return;
  RecordChanged(table, result);
}

void RecordChanged(TFilterTable& table, TWKIReturn& result) {
  TField* updated = table.FindField(fldUpdated);
  const std::string by = table.FindField(fldUpdatedBy) ? table.FieldByName(fldUpdatedBy).AsString() : std::string();
  // Written as every refusal of the pages writes a moment (the desktop's
  // date and time).
  const std::string at = updated && !updated->IsNull() ? DateTimeToText(updated->AsDateTime()) : std::string();
  SetReturn(result, 6, 15, "Record Changed by Another User",
            "The record has been edited by " + HtmlEscape(by) + " at " + HtmlEscape(at) +
                ". You must edit this record again.<br><br>Work Request: <blockquote><P>" +
                HtmlEscape(table.Fields(0).AsString()) + "&nbsp;&nbsp;&nbsp;" +
                HtmlEscape(table.FieldByName(fldTitle).AsString()) + "</P></blockquote>");
}

void FormTooOld(TWKIReturn& result) {
  SetReturn(result, 6, 16, "Form Too Old",
            PageText("This form is older than the forms the server keeps for you (the forms you opened after it, "
                     "or a restart of the server, have taken its place), so it was not saved."));
}

void FormAlreadySaved(int number, TWKIReturn& result) {
  SetReturn(result, 6, 17, "Form Already Saved",
            PageText("This form was saved already, as work request " + std::to_string(number) +
                     ", and has been sent again with other values."));
}

namespace {

// What a form sent: every posted field but the ones that say which button
// sent it, so the same form sent again by another button has the same
// digest.
std::string PostedDigest(const TPostedValues& posted) {
  return PostedFieldsDigest(posted, {"POSTREASON", "NEWWRQ", "FROM", "FTK"});
}

// A refused save whose typing the next form keeps: shown is what the form
// showed, when its edit session still tells it.
void KeepTyping(TApplyOutcome& outcome, std::vector<std::pair<std::string, std::string>> shown, bool shownKnown) {
  outcome.Reoffer = true;
  outcome.ShownKnown = shownKnown;
  outcome.Shown = std::move(shown);
}

// The same where only the digests of what the form showed are known (a
// form whose session is gone); none known, the form is judged against the
// row as stored.
void KeepTypingByDigests(TApplyOutcome& outcome, std::vector<std::pair<std::string, std::string>> digests) {
  outcome.Reoffer = true;
  outcome.ShownKnown = !digests.empty();
  outcome.ShownDigests = std::move(digests);
}

// The digest of each posted text of the form's fields, as a later post of
// the same form is judged by (what its user changed since this save).
std::vector<std::pair<std::string, std::string>> PostedFieldDigests(TFilterTable& table,
                                                                    const std::vector<std::string>& formFields,
                                                                    const TPostedValues& posted) {
  std::vector<std::pair<std::string, std::string>> digests;
  for (const std::string& name : formFields) {
    TField* field = table.FindField(name);
    if (!field || field->Calculated()) continue;
    bool present = false;
    const std::string value = Posted(posted, UpperText(field->FieldName()), present);
    const bool checkBox = field->DataType() == ftSmallint && IsCheckBoxField(field->FieldName());
    if (!present && !checkBox) continue;
    digests.emplace_back(field->FieldName(), FormTextDigest(*field, value));
  }
  return digests;
}

}   // namespace

void ApplyEdit(TWebUserContext& context, const TPostedValues& posted, std::string& focusField, TWKIReturn& result,
               bool& changed, bool* noteTypeCleared, TApplyOutcome* outcome) {
  ClearReturn(result);
  focusField.clear();
  changed = false;
  if (noteTypeCleared) *noteTypeCleared = false;
  TApplyOutcome scratch;
  TApplyOutcome& out = outcome ? *outcome : scratch;
  out = TApplyOutcome();
  bool found = false;
  const std::string editId = Posted(posted, "EDITID", found);
  const std::string wrq = TrimText(Posted(posted, "WRQ", found));
  const int number = wrq == "-1" ? -1 : ToIntOr(DecodeWorkRequestNumber(context.ContextID, wrq), 0);
  // The right first: nothing is read or written for a user without it.
  if (!CheckRight(context, number < 0 ? TPageAction::New : TPageAction::Edit, result)) return;
  TWebEditState& state = context.State<TWebEditState>();
  TFilterTable* tablePtr = nullptr;
  try {
    const std::string digest = PostedDigest(posted);
    // A form of a new request without an edit session (an old page) is
    // saved as it comes.
    const bool token = WellFormedEditId(editId);
    const TEditSessionState session =
        number < 0 && editId.empty() ? TEditSessionState::Live : EditSessionState(context, editId);
    // A refusal of what was typed shows the form again as posted, on a copy
    // of this session: the next save is judged against what the user saw.
    if (number > 0 && session == TEditSessionState::Live) out.FormSession = editId;

    TFilterTable& table = state.LogTable();
    tablePtr = &table;
    TRequestSaver& saver = state.Saver();
    TDatabase& database = *context.Database();
    table.SetUseOrigValues(true);
    AllFieldsVisible(table);
    // Only the fields the form offered the user (read before the write
    // transaction: the layout is read under the context list's lock).
    const std::vector<std::string> formFields = EditableFormFields(context, table);

    // From the form's and the stamp's check to the commit one write
    // transaction: no other save comes between what this save is judged
    // against and its write.
    TTransaction transaction(database);
    // The notifications of the save are stored with it (where the database
    // has an outbox) and handed to the mail queue once it committed.
    TOutboxScope mails(database);
    // The form is its own one-time token: its save is recorded with it in
    // the database, so sent again, whatever the host remembers, it stores
    // nothing and is answered with the request it saved, and sent again
    // with other values it is refused, keeping what was typed.
    TSavedForm used;
    if (token && FindSavedForm(database, editId, context.LoginID, used) && used.RequestID > 0) {
      if (used.Digest == digest && (number < 0 || used.RequestID == number)) {
        Trace("Form sent again: request " + std::to_string(used.RequestID) + " saved once", 1);
        result.rcMinor = used.RequestID;
        out.AlreadySaved = true;
        return;
      }
      const int offered = number < 0 ? used.RequestID : number;
      if (!FindWorkRequest(table, offered, result)) return;
      FormAlreadySaved(used.RequestID, result);
      KeepTypingByDigests(out, std::move(used.Fields));
      out.ListYours = true;
      out.Request = offered;
      out.FormSession.clear();
      return;
    }
    if (number > 0 && session != TEditSessionState::Live) {
      // The host no longer keeps the form's session: what was typed is
      // kept, judged against what the form showed where that is known.
      if (!FindWorkRequest(table, number, result)) return;
      FormTooOld(result);
      // What the form showed: as the host remembers it, else as the page
      // says it (its SHOWN digests).
      auto digests = LetGoShownDigests(context, editId);
      if (digests.empty()) digests = ParseShownDigests(Posted(posted, "SHOWN", found));
      KeepTypingByDigests(out, std::move(digests));
      out.TooOld = true;
      return;
    }
    // A new request's form that was never saved is saved, whatever the host
    // remembers of it: its save is recorded, so it is stored once.

    const int64_t lastChange = MaxChangeNumber(database);
    std::vector<std::pair<std::string, std::string>> original, shown;
    std::string storedCaption;
    if (number < 0) {
      table.ClearOrigValues();
      table.Insert();
      WorkData().ZeroNullSmallints(table);
      table.FieldByName(fldAuthor).SetAsString(context.LoginID);
    } else {
      bool restored = session == TEditSessionState::Live && RestoreEditSession(context, editId, original);
      if (!FindWorkRequest(table, number, result)) return;
      // The session of another request's form is none of this one.
      for (const auto& [name, value] : original)
        if (SameText(name, table.Fields(0).FieldName()) && value != table.Fields(0).AsString()) restored = false;
      if (!restored) {
        RecordChanged(table, result);
        return;
      }
      shown = EditSessionShownTexts(context, editId);
      std::string stamp;
      for (const auto& [name, value] : original) {
        if (SameText(name, fldUpdated)) stamp = value;
        if (const TField* field = table.FindField(name); field && field->IsBlob()) shown.emplace_back(name, value);
      }
      CheckUpdatedStamp(table, stamp, result);
      if (result.Failed()) {
        KeepTyping(out, std::move(shown), true);
        return;
      }
      // The request as stored names it in a refusal of its notes, never by
      // the title this save would write.
      storedCaption = table.Fields(0).AsString() + "   " + table.FieldByName(fldTitle).AsString();
      TStringList* orig = table.OrigValues();
      orig->Clear();
      for (const auto& [name, value] : original) orig->Add(name + "=" + value);
      table.Edit();
      // Judged again on the row the edit read: on a database server, whose
      // transaction holds no lock before its write, the post's own check of
      // that row closes what is left of the gap.
      CheckUpdatedStamp(table, stamp, result);
      if (result.Failed()) {
        table.Cancel();
        KeepTyping(out, std::move(shown), true);
        return;
      }
    }

    // Only where the posted text differs from what the form showed.
    TNoneOrZeroMarks noneOrZero;
    std::vector<std::pair<TField*, std::string>> refused;   // a field and the text it did not take
    for (int i = 1; i < table.FieldCount(); ++i) {
      TField& field = table.Fields(i);
      if (field.Calculated()) continue;
      const bool onForm = std::any_of(formFields.begin(), formFields.end(),
                                      [&](const std::string& name) { return SameText(name, field.FieldName()); });
      if (!onForm) continue;
      bool present = false;
      const std::string value = Posted(posted, UpperText(field.FieldName()), present);
      const bool checkBox = field.DataType() == ftSmallint;
      if (!present && !(checkBox && IsCheckBoxField(field.FieldName()))) continue;
      if (checkBox) {
        const int flag = value.empty() ? 0 : 1;
        if (field.IsNull() || field.AsInteger() != flag) field.SetAsInteger(flag);
        continue;
      }
      // An input showed the text on one line (SingleLine).
      const std::string shownText = FormValueText(field, number < 0);
      if (number >= 0 && (value == shownText || (!field.IsBlob() && value == SingleLine(shownText))))
        continue;   // left alone
      // A browser posts a text area's lines with CR LF, whatever the stored
      // memo has: only a change of the text itself counts.
      if (field.IsBlob() && SameFormText(field, value, field.AsString())) continue;
      if (!WriteFormValue(field, value)) {
        refused.emplace_back(&field, value);
        continue;
      }
      // The form shows a stored 0 apart from none: the user who cleared a
      // shown 0, or typed 0 into an empty field, changed the request, though
      // the desktop's comparison counts none and 0 as one value.
      if (IsNumericType(field.DataType()) && field.IsNull() != field.OldValue().IsNull()) noneOrZero.Mark(field);
    }
    if (!refused.empty()) {
      table.Cancel();
      RefuseFormValues(refused, result);
      focusField = UpperText(refused.front().first->FieldName());
      return;
    }

    TWebSavePerson& person = state.Person();
    person.Reset();
    const bool saved = saver.Save();
    if (saved && number > 0) {
      TPostedFields notes(posted.begin(), posted.end());
      TWKIReturn noteResult;
      // Each note judged against what this form showed of it.
      const TShownNotes shownNotes = ShownNotesOf(context, editId);
      std::vector<TNoteConflict> noteConflicts;
      ApplyNotes(context, number, notes, noteResult, &shownNotes, storedCaption, &noteConflicts);
      if (noteTypeCleared)
        *noteTypeCleared =
            std::none_of(notes.begin(), notes.end(), [](const auto& field) { return field.first == "NOTETYPE"; }) &&
            std::any_of(posted.begin(), posted.end(), [](const auto& field) { return field.first == "NOTETYPE"; });
      if (noteResult.Failed()) {
        result = noteResult;   // the transaction goes back: nothing of this save stays
        table.Cancel();
        // Another user's note, flag or discussion met: what was typed is
        // kept, the form offered again on the row as stored.
        if (noteResult.rcMinor == 15) {
          KeepTyping(out, std::move(shown), true);
          out.NoteConflicts = std::move(noteConflicts);   // named once, by the form offered again
        } else {
          result.rcLongText += NoteConflictHtml(noteConflicts);
        }
        return;
      }
    }
    if (person.Changed) {
      // Met at the write: nothing of this save stays, what was typed is kept.
      if (table.State() != dsBrowse) table.Cancel();
      if (FindWorkRequest(table, number, result)) {
        RecordChanged(table, result);
        KeepTyping(out, std::move(shown), true);
      }
      return;
    }
    if (!saved || person.Failed) {
      if (table.State() != dsBrowse) table.Cancel();
      const std::string label = person.FieldName.empty() || !table.FindField(person.FieldName)
                                    ? person.FieldName
                                    : table.FieldByName(person.FieldName).DisplayLabel();
      if (person.Caption == "Required Field")
        SetReturn(result, 5, 16, "Required Field: " + label, PageText("The following field is required: " + label));
      else
        SetReturn(result, 5, 16, person.Caption.empty() ? "Not Saved" : person.Caption,
                  PageText(person.Text.empty() ? "The work request was not saved." : person.Text));
      focusField = person.FieldName.empty() ? std::string(UpperText(fldTitle)) : UpperText(person.FieldName);
      if (!person.FieldName.empty() && IsFieldProtected(context, table, person.FieldName)) focusField.clear();
      return;
    }
    const int id = int(table.Fields(0).AsInteger());
    const int64_t nowChange = MaxChangeNumber(database);
    // Used up, with the save: sent again, the form is answered with this
    // request, also after a restart of the host.
    if (token) {
      TSavedForm form;
      form.RequestID = id;
      form.LoginID = context.LoginID;
      form.Digest = digest;
      form.Fields = PostedFieldDigests(table, formFields, posted);
      form.SavedAt = ContextNow();
      RecordSavedForm(database, editId, form);
    }
    const bool mailsStored = HasOutbox(database);
    if (mailsStored) {
      CheckNotifications(context, table);
      // A mail that cannot be stored undoes the save: never a saved request
      // without its mail.
      if (mails.Failed()) throw std::runtime_error(mails.Error());
    }
    transaction.Commit();
    mails.Commit();
    result.rcMinor = id;
    if (number < 0) state.LastID = id;
    if (token) DropEditSession(context, editId);

    changed = nowChange != lastChange;
    if (nowChange == lastChange + 1) changed = ChangeInfoOf(database, nowChange);
    try {
      context.Data().PollChangesNow();
    } catch (const std::exception& e) {
      Trace(std::string("Change poll after a save: ") + e.what(), 0);
    }
    // The rules' "changed" tests compare with the values before this save;
    // a further check in this context compares with the saved ones.
    if (!mailsStored) CheckNotifications(context, table);
    table.SaveOrigValues();
  } catch (const std::exception& e) {
    if (tablePtr && tablePtr->State() != dsBrowse) {
      try {
        tablePtr->Cancel();
      } catch (...) {
      }
    }
    ReturnFromException(e, result);
    result.rcMajor = 5;
  }
}

void WKIApplyEdit(const std::string& contextId, const TPostedValues& posted, std::string& focusField, bool& changed,
                  TWKIReturn& result, bool* noteTypeCleared, TApplyOutcome* outcome) {
  changed = false;
  focusField.clear();
  if (noteTypeCleared) *noteTypeCleared = false;
  if (outcome) *outcome = TApplyOutcome();
  RunContextCall(contextId, result, "ApplyEdit", [&](TWebUserContext& context) {
    ApplyEdit(context, posted, focusField, result, changed, noteTypeCleared, outcome);
  });
}
