// Demo data for a newly installed database: people, lookup values and any
// number of realistic work requests with their notes, relations and change
// records.
#pragma once

#include "engine/Database.h"

#include <cstdint>
#include <functional>

// The most work requests one fill writes. Ten million requests make a
// database of some eight gigabytes, far more than any demonstration needs.
inline constexpr int64_t MaxDemoRequests = 10'000'000;

// Requests written in one transaction, each with all its notes, relations and
// change records; between two batches other programs get the database.
inline constexpr int64_t DemoBatchSize = 10'000;

// Told after each committed batch: requests written so far and in all. An
// exception it raises stops the fill; the batches committed before stay.
using TDemoProgress = std::function<void(int64_t done, int64_t total)>;

// What FillDemoData wrote.
struct TDemoDataCounts {
  int64_t Requests = 0;
  int64_t People = 0;       // besides ADMIN
  int64_t LookupRows = 0;   // fixed lookup tables and the shared Lookups table
  int64_t Notes = 0;        // LogCmt rows
  int64_t Relations = 0;    // LogRel rows (each relation is two rows)
  int64_t Changes = 0;      // LogChg rows
  int64_t Rules = 0;        // field rules of Log (Rules rows)
};

// Fills an installed database that holds no work requests yet: about 50
// people (each with ADMIN's password hash, so ADMIN's password opens every
// demo account), the values of every fixed lookup table and of one user-defined
// table, revision stamps, the field rules of the work-request table (each
// lookup field names its table, the person fields People; the date fields of
// the form use the calendar; a new request starts with status "New" and
// priority "3-Medium"; title and owner are required; every ruled field has
// usage notes; a field that has a rule already keeps it), and
// `count` work requests with ids 1 to count; every value they hold in a
// lookup field is an active value of its table. The requests go in batches
// of DemoBatchSize, one transaction each (the people, lookups and rules with
// the first), and progress is told after each. The journal mode of the
// database stays as it is. The same seed gives the same rows; dates are laid
// out over the five years before the day of the run. At the end the query
// planner's statistics are brought up to date (ANALYZE). Raises
// ESchemaError (nothing written) when the database already holds work
// requests or people besides ADMIN, or the count is negative or above
// MaxDemoRequests. A fill that fails part way keeps the batches it committed.
TDemoDataCounts FillDemoData(TDatabase& database, int64_t count, uint64_t seed = 1, const TDemoProgress& progress = {});
