// What the utility tells a person when something fails: what happened and
// what to do, in words, with the system's own reason ("the disk is full")
// rather than the database engine's message or its internal names. The
// engine's text, where it adds anything, goes to the run log only.
#pragma once

#include <exception>
#include <string>

// The kinds of reason the utility gives advice for.
enum class TFailureKind {
  DiskFull,    // no space left where the file is written
  NoRight,     // the folder or file may not be written or read
  DiskError,   // the disk could not be read or written
  Damaged,     // the database file is damaged
  Busy,        // another program holds the database
  NotFound,    // a file or folder is missing
  Other,
};

struct TFailureReason {
  TFailureKind Kind = TFailureKind::Other;
  std::string Words;    // "the disk is full": lower case, no final stop
  std::string Detail;   // the message as raised, for the run log
};

// The reason of an error raised by the engine, SQLite, the file system or
// the table-repair component.
TFailureReason FailureReason(const std::exception& error);
// The same for the text of an error (the kinds told apart by the words
// SQLite and the system use).
TFailureReason FailureReasonOfText(const std::string& text);

// What a person can do about a reason while writing a backup: one or two
// sentences.
std::string BackupAdvice(const TFailureReason& reason);

// What a person can do about a reason that stopped a check, repair or
// compaction: one or two sentences.
std::string RepairAdvice(const TFailureReason& reason);

// The words for one line of SQLite's integrity check ("Page 127:
// btreeInitPage() returns error code 11" becomes "Page 127 of the database
// file is damaged and cannot be read."): what the Table Errors list and the
// run log show.
std::string IntegrityWords(const std::string& line);
