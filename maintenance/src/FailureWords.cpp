/*
 * Turns an exception or a raw error text into a failure kind with short plain words, keeping the
 * original text as detail, and turns that kind into advice for a backup or a repair. The type of
 * the exception is tried first, since its code is surer than its wording; a code without a case of
 * its own falls back on a search of the text. A separate function rewords single lines of SQLite's
 * integrity check. The functions share no state, but the kinds tie them together: the advice
 * depends on the kind alone, not on the words or the detail.
 */
#include "maintenance/FailureWords.h"

#include "engine/Types.h"

#include "SqliteFile.h"

#include <cerrno>
#include <regex>
#include <system_error>

namespace {

// The search minds upper and lower case, so the parts looked for must be spelled just as the
// messages have them.
bool Has(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

TFailureReason Reason(TFailureKind kind, const char* words, const std::string& detail) { return {kind, words, detail}; }

TFailureReason OfErrno(int code, const std::string& detail) {
  switch (code) {
    // A used-up quota and a file over the size limit count as a full disk too, so they lead to the
    // same advice: free space or take another disk. FailureReasonOfText groups their wordings in
    // the same way.
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return Reason(TFailureKind::DiskFull, "the disk is full", detail);
    case EACCES:
    case EPERM:
    case EROFS:
      return Reason(TFailureKind::NoRight, "this user may not write there", detail);
    case ENOENT:
    case ENOTDIR:
      return Reason(TFailureKind::NotFound, "the folder or file does not exist", detail);
    case EIO:
      return Reason(TFailureKind::DiskError, "the disk could not be read or written", detail);
    default:
      return FailureReasonOfText(detail);
  }
}

TFailureReason OfSqlite(int code, const std::string& detail) {
  // The low byte of an extended result code is its primary code, so one case covers the whole
  // family: SQLITE_IOERR_READ is 266, and 266 & 0xff is 10, SQLITE_IOERR.
  switch (code & 0xff) {
    case SQLITE_FULL:
      return Reason(TFailureKind::DiskFull, "the disk is full", detail);
    case SQLITE_IOERR:
      return Reason(TFailureKind::DiskError, "the disk could not be read or written", detail);
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      return Reason(TFailureKind::Damaged, "the database file is damaged", detail);
    case SQLITE_READONLY:
    case SQLITE_PERM:
      return Reason(TFailureKind::NoRight, "this user may not write there", detail);
    case SQLITE_CANTOPEN:
      return Reason(TFailureKind::NotFound, "the file could not be opened or made", detail);
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return Reason(TFailureKind::Busy, "another program holds the database", detail);
    default:
      return FailureReasonOfText(detail);
  }
}

}   // namespace

// The first group that matches wins, so the order decides for texts that fit several. "unable to
// open database file: Permission denied" is NoRight, because the rights are tested before the
// general message about opening; with the two swapped it would become NotFound and lose the better
// advice.
TFailureReason FailureReasonOfText(const std::string& text) {
  if (Has(text, "disk is full") || Has(text, "No space left") || Has(text, "quota exceeded") ||
      Has(text, "File too large"))
    return Reason(TFailureKind::DiskFull, "the disk is full", text);
  if (Has(text, "disk I/O error") || Has(text, "Input/output error"))
    return Reason(TFailureKind::DiskError, "the disk could not be read or written", text);
  if (Has(text, "malformed") || Has(text, "not a database") || Has(text, "is damaged"))
    return Reason(TFailureKind::Damaged, "the database file is damaged", text);
  if (Has(text, "readonly database") || Has(text, "Permission denied") || Has(text, "Read-only file system") ||
      Has(text, "access permission denied") || Has(text, "Operation not permitted"))
    return Reason(TFailureKind::NoRight, "this user may not write there", text);
  if (Has(text, "unable to open database file"))
    return Reason(TFailureKind::NotFound, "the file could not be opened or made", text);
  if (Has(text, "No such file or directory") || Has(text, "Not a directory"))
    return Reason(TFailureKind::NotFound, "the folder or file does not exist", text);
  if (Has(text, "database is locked") || Has(text, "table is locked"))
    return Reason(TFailureKind::Busy, "another program holds the database", text);
  // A message of our own (or one nobody put in words): its first line, as
  // the system gave it.
  std::string line = text.substr(0, text.find_first_of("\r\n"));
  while (!line.empty() && (line.back() == '.' || line.back() == ' ')) line.pop_back();
  // Reached when the text is empty, begins with a line break, or has a first line of nothing but
  // dots and spaces. A text such as "Cannot copy. " followed by a line break and more gives
  // "Cannot copy".
  if (line.empty()) line = "the reason is not known";
  // The words hold the trimmed first line; the detail keeps the text whole, later lines included.
  return {TFailureKind::Other, line, text};
}

TFailureReason FailureReason(const std::exception& error) {
  const std::string detail = error.what();
  if (const auto* sqlite = dynamic_cast<const ESqliteError*>(&error)) return OfSqlite(sqlite->Code(), detail);
  // Only in these two categories is the value an errno number. A stream error, for instance, can
  // carry the value 1 of its own category, which OfErrno would read as EPERM and report as a
  // missing right. Errors of other categories go on to the text search at the end.
  if (const auto* system = dynamic_cast<const std::system_error*>(&error))
    if (system->code().category() == std::generic_category() || system->code().category() == std::system_category())
      return OfErrno(system->code().value(), detail);
  if (const auto* engine = dynamic_cast<const EDBEngineError*>(&error)) {
    switch (engine->ErrorCode()) {
      case DBIERR_CORRUPT:
        return Reason(TFailureKind::Damaged, "the database file is damaged", detail);
      case DBIERR_BUSY:
      case DBIERR_LOCKED:
      case DBIERR_FILELOCKED:
        return Reason(TFailureKind::Busy, "another program holds the database", detail);
      case DBIERR_READONLY:
        return Reason(TFailureKind::NoRight, "this user may not write there", detail);
      // Other engine codes leave the switch and are judged by their text below.
      default:
        break;
    }
  }
  return FailureReasonOfText(detail);
}

std::string BackupAdvice(const TFailureReason& reason) {
  // A kind that leaves the switch gets the general sentence after it, so a new kind without a case
  // here still yields advice.
  switch (reason.Kind) {
    case TFailureKind::DiskFull:
      return "Free some space on that disk, or choose a backup folder on another disk, and back up again.";
    case TFailureKind::NoRight:
      return "Choose a backup folder this user may write, or give the user the right to write that one, and back "
             "up again.";
    case TFailureKind::DiskError:
      return "Check the disk, or choose a backup folder on another disk, and back up again.";
    case TFailureKind::Damaged:
      return "The database itself is damaged: run Compact/Repair first, then back up again.";
    case TFailureKind::Busy:
      return "Back up again in a moment.";
    case TFailureKind::NotFound:
      return "Check the backup folder and back up again.";
    case TFailureKind::Other:
      break;
  }
  return "Back up again; when it fails again, choose another backup folder.";
}

// The same kinds as in BackupAdvice call for other steps here. Damage found by a backup sends the
// user to Compact/Repair; damage found by the repair itself leaves only the last backup.
std::string RepairAdvice(const TFailureReason& reason) {
  switch (reason.Kind) {
    case TFailureKind::DiskFull:
      return "Free some space on the disk of the database, then run Compact/Repair again.";
    case TFailureKind::NoRight:
      return "Run the utility as a user who may write the data folder, then run Compact/Repair again.";
    case TFailureKind::DiskError:
      return "Check the disk of the database; when the table cannot be read, restore it from the last backup.";
    case TFailureKind::Damaged:
      return "The repair cannot mend this damage: restore the table from the last backup.";
    case TFailureKind::Busy:
      return "Run Compact/Repair again once no other program uses the database.";
    case TFailureKind::NotFound:
    case TFailureKind::Other:
      break;
  }
  return "Run Compact/Repair again; when it fails again, restore the table from the last backup.";
}

// Expects one line that reports a fault. The patterns are tried from the specific to the general
// and the first match gives the sentence. The line "ok" of a check without findings must be kept
// out by the caller, since it matches nothing and would end as "The table is damaged."
std::string IntegrityWords(const std::string& line) {
  std::smatch match;
  // Reads match by reference, so it gives the groups of the search that has just succeeded.
  const auto number = [&](int group) { return match[group].str(); };
  // The groups are used in reverse: "row 5 missing from index ByDate" becomes "The index ByDate
  // lacks row 5".
  if (std::regex_search(line, match, std::regex(R"(^row (\d+) missing from index (.+)$)")))
    return "The index " + number(2) + " lacks row " + number(1) + ": the index is out of date.";
  if (std::regex_search(line, match, std::regex(R"(wrong # of entries in index (.+)$)")))
    return "The index " + number(1) + " does not hold one entry for each row: the index is out of date.";
  if (std::regex_search(line, match, std::regex(R"(non-unique entry in index (.+)$)")))
    return "The index " + number(1) + " holds a value twice that must be unique.";
  // Drops the table name up to the first dot: "NULL value in Orders.Title" names the field Title.
  if (std::regex_search(line, match, std::regex(R"(^NULL value in [^.]+\.(.+)$)")))
    return "A row has no value in the field " + number(1) + ", which needs one.";
  if (std::regex_search(line, match, std::regex(R"(CHECK constraint failed in (.+)$)")))
    return "A row breaks a rule of the table " + number(1) + ".";
  // Must come before the search for "Tree": in "Tree 4 page 9: 2nd reference to page 7" the page
  // used twice is 7, the third group, while the later pattern would pick 9.
  if (std::regex_search(line, match, std::regex(R"((\d+)(st|nd|rd|th) reference to page (\d+))")))
    return "Page " + number(3) + " of the database file is used twice.";
  // Also has to precede the general page pattern, which would call an unused page damaged although
  // no data is lost.
  if (std::regex_search(line, match, std::regex(R"(Page (\d+)(:)? (is )?never used)")))
    return "Page " + number(1) + " of the database file is not in use (space, not data, is lost).";
  if (std::regex_search(line, match, std::regex(R"(Freelist)")))
    return "The list of free pages of the database file is damaged.";
  // Both patterns keep the page in group 1, so the sentence fits whichever matched. The second
  // takes the first page with a number after it, wherever it stands in the line.
  if (std::regex_search(line, match, std::regex(R"(Tree \d+ page (\d+))")) ||
      std::regex_search(line, match, std::regex(R"([Pp]age (\d+))")))
    return "Page " + number(1) + " of the database file is damaged and cannot be read.";
  // "page number 99" slips past the pattern above because a word stands between "page" and the
  // digits.
  if (std::regex_search(line, match, std::regex(R"(invalid page number (\d+))")))
    return "The database file points to a page " + number(1) + " that it does not have.";
  return "The table is damaged.";
}
