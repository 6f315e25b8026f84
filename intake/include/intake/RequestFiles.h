// Request files and their insertion as work requests.
//
// A request file is text with a section line "[KESTROLOG]" (any letter case)
// followed by field=value lines; lines above the section (mail headers) are
// dropped, one of them may switch the file to quoted-printable mode. Every
// line after the line that sets the description belongs to the description.
//
// Files are read as UTF-8, or as Latin-1 when they are not valid UTF-8, or
// as UTF-16 after its byte-order mark. Any other file holding NUL bytes is no
// text file and is never inserted.
//
// What a request may set: any field of the target table except the id (its
// first field), _UPDATED, _UPDATED_BY, _Discuss_Cmt, _Flag_Cmt, _Check_Cmt,
// _Approved and _Approve_By, and, in a work-request table (Log), the fields
// the site's field rules protect from the lowest group that may create
// requests (User). A body line naming one of those joins the unknown lines at
// the top of the description; the administrator's [<section>.Defaults] and
// [<section>.DateStamps] still may set them.
//
// A work request from outside takes the site's field rules as a new request
// entered by such a user: the rules' defaults first (then the section's
// defaults, date stamps and the body), and it is saved through the
// work-request layer's checks (required fields, lookup values, the closing
// rules, owner and co-owner, the stamps) with login id "Pavlet"; a refusal
// rejects the file with its message.
//
// A section line names KESTROLOG or an entry of [Databases] of the settings
// file (its section holds Table and Path), else the file is not recognised; the target table ([<section>] Table)
// must be a table of the data dictionary.
#pragma once

#include "data/StringList.h"
#include "requests/RequestPerson.h"
#include "requests/RequestSave.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

class TDatabase;
class TIniMemo;
class TIntakePerson;
class TIntakeRequestSession;
class TRequestChecks;
class TTable;

// The file's own content or its section's settings are refused: the file is
// rejected with a notice and the run goes on. Every other exception of the
// insertion (the database, the folders) stops the run.
class EIntakeFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The largest request file read (bytes); a larger one is rejected unread.
inline constexpr int64_t MaxRequestFileSize = 16 * 1024 * 1024;

// Bytes as UTF-8 text: UTF-16 after a byte-order mark is converted, a UTF-8
// byte-order mark dropped; valid UTF-8 is kept, anything else read as Latin-1.
std::string DecodeRequestText(const std::string& bytes);
// Whether the bytes are UTF-16 text with its byte-order mark (an even length).
bool IsUtf16Text(const std::string& bytes);
// The lines of a text split at CR LF, LF or a lone CR.
TStringList SplitRequestLines(const std::string& text);

// One request file after reading.
struct TRequestFile {
  TStringList Lines;              // from the section line on (all lines when none)
  std::string SectionName;        // the section line without its first and last character
  bool HasSection = false;        // a section line was found
  bool QuotedPrintable = false;   // a header above the section asked for it
  // Section found and at least one line after it.
  bool Complete() const { return HasSection && Lines.Count() >= 2; }
};

// Finds the section and drops the lines above it, watching them for the
// quoted-printable transfer-encoding header. The section line is the first
// line "[" + name + "]..." whose name is KESTROLOG or one of the accepted
// database names (case aside); the section name is that line without its
// first and last character (trailing blanks aside), so text after the
// bracket makes a name that is not accepted.
TRequestFile ParseRequestLines(const TStringList& lines, const std::vector<std::string>& databases = {});

// Whether the section name may be used: KESTROLOG (case aside) or one of the
// accepted database names.
bool IsAcceptedSection(const std::string& sectionName, const std::vector<std::string>& databases);

// Fields a body line never sets (server form, compared case aside), beside
// the target table's first field.
bool IsProtectedRequestField(const std::string& fieldName);

// The table of claims in a target database: one row per request file whose
// request is stored but whose file may not be filed yet.
inline constexpr const char* IntakeClaimsTable = "PavletClaims";
// Its field holding the claim: "<token of the intake>~<digest of the file's name>".
inline constexpr const char* IntakeClaimField = "Claim";

// The line break between description lines: the memo line break of the
// system (LF), never a lone CR.
inline constexpr const char* MemoLineBreak = "\n";

// ---- Files and folders ----

// The names (without folder) of the "*.txt" files (request files) and the
// "*.eml" files (request mails the mailbox reader kept) of a folder, sorted by
// name, symbolic links among them (listed, never followed); a missing folder
// gives none. Raises std::filesystem errors for a
// folder that cannot be read.
std::vector<std::string> ListRequestFiles(const std::string& folder);
// "Req" + the id with at least five digits + ".txt" (42 gives Req00042.txt).
std::string StoredRequestName(int64_t id);
// Moves the file into the folder as prefix + up to four hexadecimal digits +
// "." + extension, a name no file there has (never replacing one); returns
// the new full path. Raises std::filesystem::filesystem_error.
std::string MoveToUniqueName(const std::string& file, const std::string& folder, const std::string& prefix,
                             const std::string& extension);
// Moves the file to target without replacing an existing file; false (and
// nothing moved) when target exists. Works across file systems. Raises
// std::filesystem::filesystem_error on other failures.
bool MoveFileNoReplace(const std::string& file, const std::string& target);
// Moves a processed request into the stored folder as StoredRequestName(id);
// a file of that name already there is first moved aside to a "Msg" name.
// Returns the new path.
std::string MoveToStored(const std::string& file, const std::string& storedFolder, int64_t id);

// ---- Insertion ----

// A file that comes with a request (a mail's attachment).
struct TRequestAttachment {
  std::string FileName;   // its own name, no folder
  std::string Bytes;
};

// What one insertion did.
struct TInsertResult {
  int64_t ID = 0;                         // the first field's value when it is an integer id
  bool HasID = false;                     // the target's first field is an integer id
  std::string Added;                      // "Added: <id>[ <title>]"
  std::vector<std::string> Attached;      // the attachments' names, as stored
  std::vector<std::string> NotAttached;   // names of those the target keeps none of
};

// Inserts requests into their target tables. The target table is kept open
// between files of the same section; CloseTables ends a cycle.
//
// Each request is saved through the work-request layer's one routine
// (TRequestSaver): an insert into Log of the main database and its change
// record (login id "Pavlet") are committed in one transaction, either both
// stored or neither; the intake's notices are its own, so the saver's steps
// after the save (relation, change poll, notifications) are off. New ids are
// the highest stored id + 1, moved on past other users' ids on a key
// violation (bounded, the saver's TVeskUniqueID); an id set by the defaults
// is kept and a key violation on it rejects the file.
class TRequestInserter {
 public:
  // settings: the intake's settings store (request sections, [Databases]);
  // mainDatabase: the database KESTROLOG and an empty Path stand for.
  TRequestInserter(TDatabase& mainDatabase, TIniMemo& settings);
  ~TRequestInserter();
  TRequestInserter(const TRequestInserter&) = delete;
  TRequestInserter& operator=(const TRequestInserter&) = delete;

  // Accepted database names ([Databases] entries).
  std::vector<std::string> Databases;
  // The claim of the file being inserted, a text naming it alone. When set,
  // the insert stores it in the target database's claim table in the same
  // transaction as the request, so that after a stop the database tells
  // whether the file's request was stored.
  std::string ClaimKey;
  // The login id of the change records.
  std::string LoginId = "Pavlet";
  // Called once the request is saved, inside the insert's transaction and
  // before its commit (the insert then always has a transaction of its
  // own), with the database and what was inserted (id, Added text): what
  // must be stored with the request goes there (its notice into the
  // outbox). Raising undoes the insert.
  std::function<void(TDatabase& database, const TInsertResult& inserted)> WithRequest;

  // Opens the section's target table (kept open when it already is) and reads
  // its defaults and date stamps. EIntakeFileError for a section that is not
  // accepted, without Table, or naming no dictionary table or a database that
  // cannot be found; engine errors pass on.
  void OpenTargetTable(const std::string& sectionName);
  // Inserts the request (lines from the section line on). EIntakeFileError
  // when a value is refused; nothing is stored then. The attachments go
  // into a work request's LogAtt as copies named StoredRequestName(id) + "/"
  // + their file name, each with its change record, in the insert's own
  // transaction; a target that is no work request keeps none of them.
  TInsertResult AddRequestRecord(const TStringList& requestLines, bool quotedPrintable,
                                 const std::vector<TRequestAttachment>& attachments = {});
  // Closes the target table (end of a cycle).
  void CloseTables();
  // Whether a request was stored under the claim in the section's database;
  // id gets its id (0 for a table without an integer id).
  bool FindClaim(const std::string& sectionName, const std::string& key, int64_t& id);
  // "Added: <id>" and a blank and the title, of a request of the open target
  // table (the id alone when the row or its title cannot be read).
  std::string AddedTextOf(int64_t id);
  // Forgets the claim once its file is filed. Engine errors pass on.
  void ForgetClaim(const std::string& sectionName, const std::string& key);
  // Forgets the claim of a filed file with the next request inserted into
  // the same database (in that request's transaction, saving a commit of
  // its own), or at ForgetClaimsNow, whichever comes first. A claim left
  // behind by a stop meanwhile names a filed file, which is never asked for
  // again.
  void ForgetClaimLater(const std::string& sectionName, const std::string& key);
  // Forgets the claims still to be forgotten, in one transaction per
  // database. Engine errors pass on; what could not be forgotten stays to
  // be forgotten.
  void ForgetClaimsNow();
  // The claims still to be forgotten.
  size_t ClaimsToForget() const { return FClaimsToForget.size(); }

  TTable& TargetTable() const { return *FTable; }
  TDatabase& MainDatabase() const { return FMainDatabase; }
  TRequestSaver& Saver() { return *FSaver; }
  TVeskUniqueID& UniqueID() { return FSaver->UniqueID; }

 private:
  TDatabase& DatabaseOfSection(const std::string& sectionName);
  bool IsMainLog() const;

  TDatabase& FMainDatabase;
  TIniMemo& FSettings;
  std::unique_ptr<TTable> FTable;
  std::unique_ptr<TRequestSaver> FSaver;
  std::unique_ptr<TIntakePerson> FPerson;            // no one answers: the intake runs unattended
  std::unique_ptr<TIntakeRequestSession> FSession;   // a work-request target: its rules and look-ups
  std::unique_ptr<TRequestChecks> FChecks;
  std::string FOpenSection;   // upper-cased section of the open table
  TStringList FAliases;       // short name = field name
  TStringList FDefaults;      // field = value
  TStringList FDateStamps;    // field names
  struct TClaimToForget {
    std::string Section, Key;
  };
  std::vector<TClaimToForget> FClaimsToForget;
};
