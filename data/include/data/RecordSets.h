// Record sets: the five predefined subsets of work requests that lists, tabs,
// find and the status bar offer: 0 the user's records as owner, 1 as
// co-owner, 2 as closer, 3 all open records, 4 all records. Their choices and
// hints are named after the work-request fields' display labels, so site
// renames and field rules show in them.
#pragma once

#include "data/StringList.h"

#include <string>

class TDataSet;
class TTable;
class TFilterTable;

inline constexpr int RecordSetCount = 5;
inline constexpr int AllRecordsSet = 4;

// Rebuilds the record-set choices and hints from the dataset's field labels
// (both in one step, so concurrent readers never see half-built lists); then
// copies the choices into strings when given.
void LoadRecordSetNames(const TDataSet& dataSet, TStringList* strings = nullptr);
// The record-set choices (and hints when given) named after the dataset's
// labels, without touching the process-wide lists: for programs whose users
// each see their own labels (the web extension). A field whose label is still
// its stored name is named as the dictionary would label it.
TStringList RecordSetNamesOf(const TDataSet& dataSet, TStringList* hints = nullptr);
// The record set the table shows by its index: the position of its index
// among the record-set indexes; 4 on the primary index; -1 for any other.
int CurrentRecordSet(const TTable& table);
// Switches a filtered table of work requests to record set kind (0 to 4) for
// the login id user: its index, and a range of that user's open records (the
// first three), all open records (3), or none (4). An open table is opened
// again when the index had to change.
void SetRecordSet(TFilterTable& table, int kind, const std::string& user);
