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
#include <optional>
#include <string>
#include <vector>

class TDatabase;
class TDataSet;
class TRequestPerson;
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

// Whether the login id is on a recipients list (one a line; compared as
// RemoveRecipient compares).
bool IsRecipient(const std::string& recipients, const std::string& loginID);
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

// ---- a note, flag or discussion written against what its user saw ----
//
// Every program writes the notes of a request and the markers that point at
// them through WriteRequestNotes: the work-request window (a note typed,
// emptied or deleted, Clear), the flag and discussion dialogs, the web edit
// form and the web flag page. In one write transaction (the caller's when one
// is open) it checks that the request is still stored, compares every note
// the user changed with that note as he saw it (its base) and every marker he
// sets with the marker he saw, and, only when nobody changed them meanwhile,
// writes: each note that changed with its change record (none for a note
// that did not), then the request's markers. A request's markers are the
// notes' own: only this routine writes them (a save of the request never
// does, IsNoteMarkerField), and a marker changes only where the user flags,
// discusses or clears, or where the note it points at is deleted or stops
// being of its kind.

// One note of a write.
struct TNoteEdit {
  int64_t ID = 0;   // the note; 0 for a new one
  // An existing note as the user saw it: its text, and its type and
  // recipients where this write changes them.
  std::string SeenText;
  int64_t SeenType = 0;
  std::string SeenRecipients;
  // What he leaves: the note deleted, or its text (the text of a new note;
  // an existing note emptied is deleted, a new one left empty is not
  // stored), and its type and recipients where given (a new note: plain,
  // none).
  bool Delete = false;
  std::string Text;
  std::optional<int64_t> Type;
  std::optional<std::string> Recipients;
  // The request's marker of the note's kind points at it after the write: a
  // discussion note becomes the discussion, a flag note with recipients the
  // flag (one without recipients clears the flag). Judged against the marker
  // the user saw (TNoteWrite::Seen).
  bool Marks = false;
  // The writer becomes the note's author (_Updated_By) and its date now;
  // false for a person who only takes himself off a flag note.
  bool Restamp = true;
};

struct TNoteWrite {
  int64_t RequestID = 0;
  std::string UserID;
  std::vector<TNoteEdit> Notes;
  // The request's markers as the user saw them.
  TNoteMarkers Seen;
};

// Another user's change met by a write.
struct TNoteConflict {
  enum TKind {
    ncChanged,       // the note was changed since the user saw it
    ncDeleted,       // the note was deleted since
    ncFlagged,       // the request was flagged (or flagged otherwise) since
    ncUnflagged,     // its flag was removed since
    ncDiscussed,     // a discussion was started since
    ncUndiscussed,   // its discussion was ended since
  };
  TKind Kind = ncChanged;
  size_t Edit = 0;          // the edit of the write it meets
  int64_t ID = 0;           // the note stored now (ncChanged; the marked note of ncFlagged, ncDiscussed)
  int Number = 0;           // its number as the window's tabs give it (1 the oldest); 0 for none
  std::string By;           // who (the note's author, the deleting user, the request's last saver)
  std::string Stored;       // the note's stored text (empty when none)
  std::string Recipients;   // the stored note's recipients
  int64_t StoredType = 0;
  double StoredDate = 0;      // the stored note's _Comment_Date (0 for none)
  int64_t StoredMarker = 0;   // the marker stored now (ncFlagged ... ncUndiscussed)
  std::string Mine;           // the user's text
};

enum class TNoteWriteEnd {
  Written,       // written (or nothing was to be written: Changed false)
  Refused,       // another user's change met: nothing written (Conflicts)
  RequestGone,   // the request is no longer stored: nothing written
  Cancelled,     // asked about another user's change, the person dropped his changes
};

struct TNoteWriteResult {
  TNoteWriteEnd End = TNoteWriteEnd::Written;
  bool Changed = false;   // a note or a marker was written
  std::vector<TNoteConflict> Conflicts;
  std::vector<int64_t> IDs;   // for each edit, the note's id after the write (0: deleted, or not stored)
  TNoteMarkers Markers;       // the request's markers as stored after the write
  bool MarkersChanged = false;
};

// Judges and writes without asking anyone: another user's change refuses
// the whole write (End Refused, every conflict listed).
TNoteWriteResult WriteRequestNotes(TDatabase& database, const TNoteWrite& write);
// The same for a person: each time another user's change is met he is
// asked "Record Changed" in words (NoteConflictText and the question); Yes
// drops his changes (Cancelled), No writes them over what is stored now,
// judged again against it (asked at most three times). A request that is
// gone is told as "Record Deleted" naming it (DeletedRequestText with the
// caption), nothing written.
TNoteWriteResult WriteRequestNotes(TDatabase& database, TNoteWrite write, TRequestPerson& person,
                                   const std::string& caption);
// The words of the conflicts, one sentence each: "KKELLER changed note 2
// meanwhile: it reads "..." (yours: "...").", "KKELLER deleted note 2
// meanwhile (yours: "...").", "KKELLER flagged this request meanwhile (note
// 3: "...").", "KKELLER removed the flag meanwhile.", "KKELLER started a
// discussion of this request meanwhile (note 3: "...").", "KKELLER ended the
// discussion meanwhile."; a note whose text stayed as the user's but whose
// kind or people changed: "KKELLER changed note 2 meanwhile: it is now a
// flag for AB, CD.". Texts are quoted as QuotedChangePair quotes them: the
// lines where the other user's text and the user's differ, whole, so his
// change is never cut away ("\r" between lines).
std::string NoteConflictText(const std::vector<TNoteConflict>& conflicts);
// Takes what the conflicts met as the user's new base: after he was told of
// them and keeps his own, the write goes over what is stored now (a note
// deleted meanwhile comes back as a new note; a deletion of it is dropped).
void TakeConflictsAsSeen(TNoteWrite& write, const std::vector<TNoteConflict>& conflicts);

// The request's markers as stored (0 and 0 for a request that is gone).
TNoteMarkers StoredNoteMarkers(TDatabase& database, int64_t requestID);
// Markers that point at no note of their kind (a deleted note, a flag note
// without recipients) are pointed at the first note of their kind
// (FindNoteMarkers), in one write transaction; a marker on a note of its
// kind stays, whatever other notes of that kind there are. True when a
// marker was written.
bool RepairNoteMarkers(TDatabase& database, int64_t requestID);

// The request's fields that hold its markers (_Discuss_Cmt, _Flag_Cmt and,
// where a layout stores them, _Discuss, _DISCUSS_BY, _Flag, _Flagged_By):
// written only by the routines above, never by a save of the request.
bool IsNoteMarkerField(const std::string& fieldName);
// Texts of a note compared as every program compares them: line breaks made
// equal, blanks at the ends of lines and empty lines at the end left out.
std::string ComparableNoteText(const std::string& text);
