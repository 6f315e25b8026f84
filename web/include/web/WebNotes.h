// Notes, flags and attachments of a work request on the web pages: the
// note, related and attachment blocks of the edit form (and the links a view
// page shows), the posted notes applied after a save, the flag page and the
// attachment download (the handlers are in WebPages.h).
#pragma once

#include "web/WebTypes.h"

#include "requests/RequestNotes.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class TWebUserContext;

// The fields of a posted form, in the order posted (TWebRequest::ContentFields).
using TPostedFields = std::vector<std::pair<std::string, std::string>>;

// The field-name part of a note on the edit form: "_COMMENTS", then the
// decimal of -commentID (0 for a new note), then "_".
std::string NoteFieldName(int64_t commentID);

// One note block of the edit form (HTML rows of the form's table). block is
// the edit block record: rcShortText the note's field name, rcLongText the
// stored note's date, "|" and author (empty for a new note), rcValue the
// lines (line 0 the required message, lines 1 and on the text). code is the
// block code without its spacer (103 discussion, 104 flag, 114 flag the
// user may clear, 10000 + n plain); noteNumber the running note number on
// the page (from 1). The clear links call the page's newwork with the
// context id and the request number enciphered with it. The required check
// of line 0 is the caller's, as for the memo blocks.
std::string RenderNoteBlock(const std::string& contextId, int requestNumber, const TWKIReturn& block, int code,
                            int noteNumber);
// The related-requests block (code 105): rcValue a line break, then three
// lines per relation: the related-request link (RelatedRequestLink), the
// title and the relation name (both plain text, each on its one line:
// SingleLine). A link line is printed as HTML only when it is the very link
// RelatedRequestLink makes for its number in this context; any other line
// is printed as escaped text, so a value that broke the lines apart shows as
// text, never as markup.
std::string RenderRelatedBlock(const std::string& contextId, int requestNumber, const TWKIReturn& block);
// The attachments block (code 106): rcValue a line break, then one download
// link (AttachmentLink) a line. A line is printed as HTML only when it is the
// very link AttachmentLink makes for this context and request from the
// attachment id, name and type the line's address names; any other line is
// printed as escaped text.
std::string RenderAttachmentBlock(const std::string& contextId, int requestNumber, const TWKIReturn& block);
// The download link of one attachment row (LogAtt: _Attach_ID, _Name,
// _Type), relative to the module's mount path; one line (the name's line
// breaks are blanks in the link's text).
std::string AttachmentLink(const std::string& contextId, int requestNumber, int64_t attachID, const std::string& name,
                           int type);
// The anchor that opens the related request numbered otherNumber (its
// decimal) through the page's openWork, the number enciphered for the
// context.
std::string RelatedRequestLink(const std::string& contextId, const std::string& otherNumber);

// A note as an edit form or the flag page showed it.
struct TShownNote {
  int64_t ID = 0;
  int64_t Type = 0;
  std::string Text, Recipients;
};
// What an edit form showed of the request's notes and markers, kept with its
// edit session as the fields' texts are: each posted note is judged against
// it. Known false: a form whose session does not tell.
struct TShownNotes {
  bool Known = false;
  std::vector<TShownNote> Notes;
  TNoteMarkers Markers;
  const TShownNote* Find(int64_t id) const;
};
void StoreShownNotes(TWebUserContext& context, const std::string& editId, const TShownNotes& shown);
TShownNotes ShownNotesOf(TWebUserContext& context, const std::string& editId);
void DropShownNotes(TWebUserContext& context, const std::string& editId);

// Applies the posted note fields of the edit form to a saved, existing
// request through the layer's note write (WriteRequestNotes): a note is
// written only where the posted text differs from what the form showed
// (shown; without it, from the note as stored), an emptied one deleted, a
// new note or discussion added (a discussion left with its heading only is
// no note), a "DC"/"FC" clear command of NOTETYPE carried out (and NOTETYPE
// then taken out of posted). Runs on the context's data session while the
// context is locked, in one transaction with the notes' change records and
// the markers (the caller's, when it has one open: on a failed result the
// caller rolls it back). A note another user changed or deleted since the
// form showed it, or a flag or discussion set meanwhile, writes nothing and
// fails the result: 1/15 "Discuss Error" or "Flag Error" where a discussion
// or a flag is met, else 6/15 "Record Changed by Another User", the text
// naming who and when, the request by caption (its id and stored title),
// and every note met in the words every program gives it
// (NoteConflictHtml); a caller that takes the conflicts (conflicts given)
// lists them itself, and the text stops before them.
void ApplyNotes(TWebUserContext& context, int requestId, TPostedFields& posted, TWKIReturn& result,
                const TShownNotes* shown = nullptr, const std::string& caption = {},
                std::vector<TNoteConflict>* conflicts = nullptr);
// The lines of a refusal that name the conflicts, one each ("<br>" and the
// sentence of NoteConflictText, its texts whole where they differ).
std::string NoteConflictHtml(const std::vector<TNoteConflict>& conflicts);
// The text of a note as a text area shows it: its lines, without the empty
// line a stored text's last line break would add.
std::string NoteAreaText(const std::string& text);

// The Content-Disposition of a downloaded attachment: "attachment", the name
// in ASCII (other bytes, quotes and backslashes made "_") and, encoded, in
// UTF-8 (RFC 6266 filename*).
std::string AttachmentDisposition(const std::string& fileName);
// The content type of an attachment by its stored name's extension;
// "application/KestroWebAttachment" when none is known.
std::string AttachmentContentType(const std::string& fileName);
