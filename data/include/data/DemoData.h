// Demo data for a newly installed database: people, lookup values and any
// number of realistic work requests with their notes, relations and change
// records.
#pragma once

#include "engine/Database.h"

#include <cstdint>

// What FillDemoData wrote.
struct TDemoDataCounts {
  int64_t Requests = 0;
  int64_t People = 0;        // besides ADMIN
  int64_t LookupRows = 0;    // fixed lookup tables and the shared Lookups table
  int64_t Notes = 0;         // LogCmt rows
  int64_t Relations = 0;     // LogRel rows (each relation is two rows)
  int64_t Changes = 0;       // LogChg rows
};

// Fills an installed database that holds no work requests yet, in one
// transaction: about 50 people, the values of every fixed lookup table and of
// one user-defined table, revision stamps, and `count` work requests with ids
// 1 to count. The same seed gives the same rows; dates are laid out over the
// five years before the day of the run. Raises ESchemaError (nothing written)
// when the database already holds work requests or people besides ADMIN, or
// the count is negative.
TDemoDataCounts FillDemoData(TDatabase& database, int64_t count, uint64_t seed = 1);
