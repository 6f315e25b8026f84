// The table most engine tests walk: an integer key, a text and a number that
// both hold NULLs and duplicates, and the indexes over them in each order.
#pragma once

#include "engine/Database.h"

inline void CreateItemsTable(TDatabase& db) {
  db.CreateTable("Items",
                 {{"Id", ftInteger, 0, true, 1},
                  {"A", ftString, 10, false, 2},
                  {"B", ftInteger, 0, false, 3},
                  {"Name", ftString, 20, false, 4}},
                 {{"", "Id", ixPrimary | ixUnique},
                  {"AB", "A;B", 0},
                  {"ABDesc", "A;B", ixDescending},
                  {"ABCase", "A;B", ixCaseInsensitive}});
}
