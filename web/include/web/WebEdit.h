// The view and edit pages of a work request and the save of an edit: the
// context's edit state (its own work-request table and saver, the edit
// sessions kept in the context's data store), the cell protocol between the
// context and the page (one form cell or block at a time), the view of one
// request through a print template, and the apply of a posted edit form.
#pragma once

#include "web/WebTypes.h"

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

// Edit sessions a context keeps at most (the oldest go first).
inline constexpr int MaxEditSessions = 8;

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

  // The blocks of the form being built.
  struct TNoteRow {
    int64_t ID = 0;
    int Type = 0;
    std::string Text, Date, Author;
  };
  std::vector<TNoteRow> Notes;   // oldest first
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
std::string StoreEditSession(TWebUserContext& context, TFilterTable& table);
// The stored original values (name=value, memo lines joined with CR LF);
// false when the session is unknown.
bool RestoreEditSession(TWebUserContext& context, const std::string& editId,
                        std::vector<std::pair<std::string, std::string>>& values);
void DropEditSession(TWebUserContext& context, const std::string& editId);
int EditSessionCount(TWebUserContext& context);

// ---- the cell protocol ----
// Prepares one form build; a user without the Edit Records right gets the
// refusal (1/9) and no edit session.
void GetEditInfo(TWebUserContext& context, int number, const std::string& noteType, TWKIReturn& result,
                 const TPostedValues* posted);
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
void WKIViewItem(const std::string& contextId, int number, TWKIReturn& result);

// ---- the apply ----
// rcMajor 0 and rcMinor the id; 5 a failure the form shows; 1/11 and 6/15
// unchanged; 1/9 for a user without the Edit Records right, before anything
// is read or written. GET never reaches it. noteTypeCleared (when given) tells that
// the notes carried out a clear command of NOTETYPE: the page flow goes on
// as after a plain save.
void ApplyEdit(TWebUserContext& context, const TPostedValues& posted, std::string& focusField, TWKIReturn& result,
               bool& changed, bool* noteTypeCleared = nullptr);
void WKIApplyEdit(const std::string& contextId, const TPostedValues& posted, std::string& focusField, bool& changed,
                  TWKIReturn& result, bool* noteTypeCleared = nullptr);
// Whether the stored _UPDATED equals the one the form was built from.
void CheckUpdatedStamp(TFilterTable& table, const std::string& originalStamp, TWKIReturn& result);
// 6/15 "Record Changed by Another User" with the request's id and title.
void RecordChanged(TFilterTable& table, TWKIReturn& result);
// Mails queued by saves of the web pages are sent; waits for them (library end).
bool DrainWebMail(int milliseconds);
