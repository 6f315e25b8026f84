// Deleting a work request with everything that hangs off it: its change
// records, its relations in both directions, its attachments and its notes.
// One change record "Deleted" stays behind, so other programs learn of the
// deletion through their change poll. The desktop window asks its questions
// first and calls DeleteWorkRequest; the web pages call the same routine.
#pragma once

#include <cstdint>
#include <string>

class TDatabase;

// The rows a deletion takes with the request.
struct TRequestRowCounts {
  int64_t Notes = 0;
  int64_t Relations = 0;
  int64_t Attachments = 0;
};
TRequestRowCounts CountRequestRows(TDatabase& database, int64_t id);

enum class TRequestDeleteResult {
  Deleted,   // the request and its rows are gone, the "Deleted" record written
  Missing,   // no such request (another user deleted it): nothing was written
};

// The request is stored (false once it was deleted).
bool WorkRequestExists(TDatabase& database, int64_t id);
// Who deleted the request: the user of its latest "Deleted" change record;
// empty when there is none, or it names nobody.
std::string WorkRequestDeletedBy(TDatabase& database, int64_t id);
// The request was deleted: it is not stored, and a "Deleted" change record
// names it.
bool WorkRequestWasDeleted(TDatabase& database, int64_t id);
// The words that tell of it: "<caption> was deleted by <user>." or, without
// a user, "<caption> was deleted."
std::string DeletedRequestText(TDatabase& database, int64_t id, const std::string& caption);

// Deletes the request in one transaction (the caller's when one is open):
//   1. the "Deleted" change record (_ID the id, _UPDATED now, _UPDATED_BY
//      the user's id, _Change_Info "Deleted"), its change number from the
//      change table's allocator taken before the request's own records go,
//      so it lies above every number a poll has already seen;
//   2. every other change record of the request (whatever its change number);
//   3. each relation row's mirror in the other request, with a "deleted"
//      change record for that request (as the relation hooks write one),
//      then the request's own relation rows;
//   4. its attachments, its notes (all ids, negative ones included) and the
//      request itself.
// Either all of it is stored or nothing: any failure rolls back and stands.
TRequestDeleteResult DeleteWorkRequest(TDatabase& database, int64_t id, const std::string& userID);
