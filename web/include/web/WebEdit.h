// The view and edit pages of a work request and the save of an edit: the
// context's edit state (its own work-request table and saver, the edit
// sessions kept in the context's data store), the cell protocol between the
// context and the page (one form cell or block at a time), the view of one
// request through a print template, and the apply of a posted edit form.
#pragma once

#include <chrono>

#include "web/WebTypes.h"

#include "requests/RequestNotes.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class TFilterTable;
class TPrintDetail;
class TTable;
class TDataSet;
class TRequestChecks;
class TRequestSaver;
class TWebUserContext;
class TWebSavePerson;

using TPostedValues = std::vector<std::pair<std::string, std::string>>;

// Edit sessions a context keeps at most (the oldest go first). A session is
// the form's one-time token as well: a save uses it up, and the save is
// recorded in the database with it (SavedForms of the work-request layer),
// so a form sent again is known after any restart of the host. The context
// remembers the last MaxSpentEditSessions let go, with a digest of what
// each form showed, so a form whose session went is told so and judged
// against what it showed.
inline constexpr int MaxEditSessions = 8;
inline constexpr int MaxSpentEditSessions = 64;

// What a context knows of a form's edit session (a save it made is known
// from the database, SavedForms).
enum class TEditSessionState { Live, LetGo, Unknown };

// What an apply did besides its result: the form was sent again after its
// save (nothing stored, the result names the request it saved), or the
// refusal keeps what was typed and the form is offered again (Reoffer):
// built from the posted values on the row as stored then (GetEditInfo), each
// field the user changed with his value, every other with the stored one;
// the form lists the fields whose stored value differs from what his form
// showed (Shown), or, when that is not known (a form too old to have its
// session), every field whose stored value differs from his. A save refused
// for what was typed (5) shows the form again as posted: its edit session is
// a copy of the posted form's (FormSession), so the next save is judged
// against what the user saw, not against the row as stored then.
//
// Where the texts are gone (a form whose session was let go, a form saved
// already and sent again), ShownDigests gives, per field, the digest
// (FormTextDigest) of what the form showed or first sent instead. A form
// saved already and sent again lists the fields its user changed since
// that save too (ListYours); a new request's form is offered again on the
// request its save made (Request).
//
// What the form showed of its notes goes with the field digests under the
// notes' field names (NoteFieldName: the digest of the note's text,
// NoteTextDigest) and "NOTEMARKERS" (the discussion and flag markers, "d/f").
// A refusal that met other users' notes gives them in NoteConflicts (the
// form names each once); TooOld: the form's session was gone (it says
// whether anybody changed what the form showed).
struct TApplyOutcome {
  bool AlreadySaved = false;
  bool Reoffer = false;
  bool ShownKnown = false;
  bool ListYours = false;
  bool TooOld = false;
  int Request = 0;
  std::vector<TNoteConflict> NoteConflicts;
  std::vector<std::pair<std::string, std::string>> Shown;          // field name, the text the form showed
  std::vector<std::pair<std::string, std::string>> ShownDigests;   // field name, the digest of that text
  std::string FormSession;   // the live edit session the posted form of an existing request was made with
};

// A note as a form showed it, to judge the user's text of it by: its text,
// or where only that is kept (a form whose session is gone), its digest.
struct TFormerNote {
  int64_t ID = 0;
  bool TextKnown = true;
  std::string Text, Digest;
};
// Whether the text is the note as the form showed it (line ends and blanks
// at the ends of lines aside).
bool SameAsShown(const TFormerNote& note, const std::string& text);
// What a form showed of the request's notes: Known false when that is not
// kept (the notes are then judged against the request as stored).
struct TFormerNotes {
  bool Known = false;
  bool MarkersKnown = false;
  std::vector<TFormerNote> Notes;
  TNoteMarkers Markers;
};
// The digest of a note's text (two texts ComparableNoteText takes for one
// have the same digest).
std::string NoteTextDigest(const std::string& text);

// The edit state of one context (TWebUserContext::State).
class TWebEditState {
 public:
  explicit TWebEditState(TWebUserContext& context);
  ~TWebEditState();
  TWebEditState(const TWebEditState&) = delete;
  TWebEditState& operator=(const TWebEditState&) = delete;

  TWebUserContext& Context;
  // The context's own work-request table (opened or refreshed on each use)
  // and the saver that serves it.
  TFilterTable& LogTable();
  // The same table as the last GetEditInfo read it, not read again: every
  // cell and block of a form shows the one read of the row whose _UPDATED
  // the form's edit session keeps, so a save made meanwhile by another user
  // shows neither in the fields nor in the stamp.
  TFilterTable& FormTable();
  // The view's own work-request table: opened for one view and closed after
  // it, so the labels a view gives its fields never reach the edit form.
  TFilterTable& DetailTable();
  TRequestSaver& Saver();
  TWebSavePerson& Person();

  int EditRequest = 0;   // -1 a new request
  std::string PendingNoteType;
  bool HavePostedValues = false;
  TPostedValues PostedValues;
  int NoteCount = 0;
  int64_t DiscussNoteID = 0, FlagNoteID = 0;
  std::string NoteRequired;   // the required message of a note's text
  std::string FocusField;
  std::vector<std::vector<std::string>> LayoutGrid;   // [layout column][row]
  int LastID = 0;
  // What the form offered again after a refused save says of it (HTML):
  // set by GetEditInfo, taken by the page.
  std::string ReofferText;

  // The blocks of the form being built.
  struct TNoteRow {
    int64_t ID = 0;
    int Type = 0;
    std::string Text, Date, Author, Recipients;
  };
  std::vector<TNoteRow> Notes;   // oldest first
  // A form offered again after a refused save: the notes its form had
  // shown (each note shows the user's text where he changed it, else the
  // stored one).
  bool NotesReoffered = false;
  std::vector<TFormerNote> FormerNotes;
  size_t NextNote = 0;
  bool PendingDone = false, AttachmentsDone = false, RelationsDone = false;

  std::unique_ptr<TPrintDetail> PrintDetail;
  std::vector<std::unique_ptr<TTable>> ViewDetails;   // the detail tables of the view

 private:
  std::unique_ptr<TFilterTable> FLog, FDetail;
  std::unique_ptr<TWebSavePerson> FPerson;
  std::unique_ptr<TRequestChecks> FChecks;
  std::unique_ptr<TRequestSaver> FSaver;
};

// ---- the request ----
// Puts the table on the request: false with 1/11 "Work Request Not Found".
bool FindWorkRequest(TFilterTable& table, int number, TWKIReturn& result);
// The field name of a layout slot's partner in a paired cell, else "".
std::string PairedField(const std::string& fieldName);

// ---- edit sessions (the context's data store) ----
// newRequest: the session of a new request's form (no row's values kept).
// formerEditId: a live session of this request's form, whose values and
// shown texts the new session keeps in place of the row's (a refused form
// shown again as posted).
std::string StoreEditSession(TWebUserContext& context, TFilterTable& table, bool newRequest = false,
                             const std::string& formerEditId = {});
// The stored original values (name=value, memo lines joined with CR LF);
// false when the session is unknown.
bool RestoreEditSession(TWebUserContext& context, const std::string& editId,
                        std::vector<std::pair<std::string, std::string>>& values);
// The texts the form of the session showed for its fields other than the
// memos (as FormValueText gave them); empty when not known.
std::vector<std::pair<std::string, std::string>> EditSessionShownTexts(TWebUserContext& context,
                                                                       const std::string& editId);
void DropEditSession(TWebUserContext& context, const std::string& editId);
// Live, let go for age, or unknown (never made here, used up by a save, or
// gone with a restart of the host).
TEditSessionState EditSessionState(TWebUserContext& context, const std::string& editId);
// The digests (FormTextDigest) of what the form of a session let go showed,
// field by field; empty when not known.
std::vector<std::pair<std::string, std::string>> LetGoShownDigests(TWebUserContext& context, const std::string& editId);
// What the form of a live session showed, as digests ("name:digest" joined
// by ";": each field, each note under its field name, "NOTEMARKERS"): the
// page carries it (field SHOWN), so a form kept past its session's end is
// judged by it (ParseShownDigests gives it back as pairs).
std::string EditSessionShownDigests(TWebUserContext& context, const std::string& editId);
std::vector<std::pair<std::string, std::string>> ParseShownDigests(const std::string& text);
// Whether the text is a well-formed edit-session id.
bool WellFormedEditId(const std::string& editId);
int EditSessionCount(TWebUserContext& context);

// ---- the cell protocol ----
// Prepares one form build; a user without the Edit Records right gets the
// refusal (1/9) and no edit session. reoffer: the posted values are those of
// a refused save offered again (TApplyOutcome), or, without Reoffer, of a
// save refused for what was typed, whose form's session the new one copies.
void GetEditInfo(TWebUserContext& context, int number, const std::string& noteType, TWKIReturn& result,
                 const TPostedValues* posted, const TApplyOutcome* reoffer = nullptr);
void GetEditCell(TWebUserContext& context, int row, int column, TWKIReturn& result, bool left);
void GetEditBlock(TWebUserContext& context, int blockNumber, TWKIReturn& result);
void SetupEditField(TWebUserContext& context, TFilterTable& table, const std::string& fieldName, TWKIReturn& result,
                    int position, int kind);

// ---- the view ----
// rcValue the HTML of the request through the template: an HTML template's
// document (its values escaped by the report, attachment names and related
// numbers as their links, pictures below "../images/"); a text or RTF
// template's text (RTF control words taken out) escaped in one block that
// keeps its line breaks (PlainTextHtml).
void ViewItem(TWebUserContext& context, int number, const std::string& templatePath, TWKIReturn& result);
TPrintDetail& EnsurePrintDetail(TWebUserContext& context);
// The anchor that opens the related request of the relation row.
std::string RelatedLink(TWebUserContext& context, TDataSet& relations);
// The HTML of the request through the user's print template.
// With mailNews, the words of what became of the user's mails are taken
// there (WebMailNews.h).
void WKIViewItem(const std::string& contextId, int number, TWKIReturn& result,
                 std::vector<std::string>* mailNews = nullptr);

// ---- the apply ----
// rcMajor 0 and rcMinor the id; 5 a failure the form shows; 1/11 and 6/15
// unchanged; 1/9 for a user without the Edit Records right, before anything
// is read or written. GET never reaches it. noteTypeCleared (when given) tells that
// the notes carried out a clear command of NOTETYPE: the page flow goes on
// as after a plain save.
//
// The stamp of an existing request is compared, and the request written, in
// one write transaction, so of two saves from one stamp exactly one is
// stored. A form is saved once: sent again it stores nothing and is answered
// with the request it saved (outcome AlreadySaved). A save refused because
// the request changed since the form was made (6/15), because the form's
// edit session was let go (6/16 "Form Too Old"), or because the form was
// saved already and comes again with other values (6/17), keeps what was
// typed: the form is offered again (outcome Reoffer).
void ApplyEdit(TWebUserContext& context, const TPostedValues& posted, std::string& focusField, TWKIReturn& result,
               bool& changed, bool* noteTypeCleared = nullptr, TApplyOutcome* outcome = nullptr);
void WKIApplyEdit(const std::string& contextId, const TPostedValues& posted, std::string& focusField, bool& changed,
                  TWKIReturn& result, bool* noteTypeCleared = nullptr, TApplyOutcome* outcome = nullptr);
// Whether the stored _UPDATED equals the one the form was built from.
void CheckUpdatedStamp(TFilterTable& table, const std::string& originalStamp, TWKIReturn& result);
// 6/15 "Record Changed by Another User" with the request's id and title.
void RecordChanged(TFilterTable& table, TWKIReturn& result);
// 6/16 "Form Too Old": the host no longer keeps the form's edit session
// (let go for the forms opened after it, or gone with a restart).
void FormTooOld(TWKIReturn& result);
// 6/17 "Form Already Saved": a saved form sent again with other values.
void FormAlreadySaved(int number, TWKIReturn& result);
// Waits until the mails queued by saves of the web pages are sent.
bool DrainWebMail(int milliseconds);
// The extension's mail, at its start: the program's mail queue sends from
// the database's outbox (and the user's keep folder), each mail's state
// written to the trace with its subject and recipients; what programs that
// no longer run left unsent goes now, and the trace says so.
void StartWebMail();
// At the extension's end: the queue is given up to wait to send what is
// queued, then shut; what did not go stays in the outbox (or the keep
// folder) for the next program, each mail traced by name.
void EndWebMail(std::chrono::milliseconds wait);
