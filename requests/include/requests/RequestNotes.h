// The notes of a work request (rows of LogCmt) as far as they need no
// person: which note is the request's discussion note and which its flag
// note, keeping the request's markers (_Discuss_Cmt, _Flag_Cmt) pointing at
// notes that exist, what deleting a note does to the markers, taking one
// person off a flag note, and adding a plain note.
//
// Note ids count down within a request: -1 for the first note, then one
// below the lowest. In key order (ascending id) the newest note comes first.
// A discussion note has _Comment_Type 1, a flag note 100 and names its
// people in _Recipients, one login id a line; _Comment_Type and _Recipients
// are optional fields (missing, they read as 0 and empty).
//
// The work-request window calls these routines for its own tables; a
// program without a window (the web pages) calls the same ones.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class TDatabase;
class TDataSet;
class TStringList;

// One note as the markers see it.
struct TNoteSummary {
  int64_t ID = 0;           // _Comment_ID
  int64_t Type = 0;         // _Comment_Type: 0 plain, 1 discussion, 100 flag
  std::string Recipients;   // _Recipients
};

// The notes of a request in key order (the newest first); the request id
// is bound as a parameter. Raises when the notes cannot be read.
std::vector<TNoteSummary> ReadRequestNotes(TDatabase& database, int64_t requestID);

// Note ids a request's markers point to; 0 for none.
struct TNoteMarkers {
  int64_t Discuss = 0;
  int64_t Flag = 0;
  bool operator==(const TNoteMarkers&) const = default;
};

// The discussion note is the first note of type 1, the flag note the first
// note of type 100 whose recipients are not blank (in the order given).
TNoteMarkers FindNoteMarkers(const std::vector<TNoteSummary>& notes);

// The markers the request's record holds now (0 for a field it lacks).
TNoteMarkers RequestMarkers(const TDataSet& request);
// Whether a marker the request has differs from the one found.
bool MarkersDiffer(const TDataSet& request, const TNoteMarkers& found);
// Stores the markers found in the request's record (in edit or insert
// state): a differing discussion marker takes the note's id (0 without
// one), and without a discussion note _DISCUSS_BY is emptied; a differing
// flag marker takes its note's id (0 without one). Fields the request
// lacks are left out. True when a value changed.
bool StoreNoteMarkers(TDataSet& request, const TNoteMarkers& found);

// What a note is to its request.
enum class TNoteRole { Plain, Discussion, Flag };
// The discussion note is told first: a note that both markers name is the
// discussion note.
TNoteRole NoteRole(const TDataSet& request, int64_t noteID);

// The request (in edit or insert state) is no longer under discussion:
// _DISCUSS_BY emptied, _Discuss_Cmt 0, _Discuss 0.
void ClearDiscussionMarks(TDataSet& request);
// What deleting the note does to the request (in edit or insert state):
// the discussion note clears the discussion marks, the flag note sets
// _Flag_Cmt to 0 (_Flag stays: it is the flagging user's own mark), any
// other note changes nothing. Returns the note's role.
TNoteRole ApplyNoteDeletion(TDataSet& request, int64_t noteID);

// Takes the login id off a recipients list (one a line; compared without
// regard to case, blanks around a line ignored; every line naming it
// goes). The list keeps the other lines in their order, "\r\n" between.
// True when the id was on the list.
bool RemoveRecipient(std::string& recipients, const std::string& loginID);
// Takes the login id off the flag note at the dataset's cursor: when it is
// among the note's recipients, the note goes into edit (unless it is being
// edited), the shortened list is stored and the note's header line
// ("--- [<names> flagged by <author>] ---") is rewritten with the names left
// and the note's author (fallbackAuthor when the note names none); people,
// when given, spells the names. The note is not posted. Returns the number
// of recipients left, or -1 when the id was not a recipient (nothing
// changed).
int RemoveFlagRecipient(TDataSet& note, const std::string& loginID, const std::string& fallbackAuthor,
                        const TStringList* people = nullptr);

// The stamps of a new note (in insert state): _Comment_Date now and
// _Updated_By the user.
void StampNewNote(TDataSet& note, const std::string& userID);
// The id the next note of the request gets: -1 when it has no note with a
// negative id, else one below the lowest.
int64_t NextNoteID(TDatabase& database, int64_t requestID);
// Adds a plain note with the text to the request, written by the user: the
// row and its change record (the data module's writer, section "Logcmt")
// in one transaction, then the layer's RequestsChanged notice. Values are
// bound, never written into SQL. A request that does not exist is refused
// with std::invalid_argument; other failures raise and leave nothing
// written. Returns the note's id.
int64_t AddRequestNote(TDatabase& database, int64_t requestID, const std::string& text, const std::string& userID);
