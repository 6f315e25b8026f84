// The attachments of a work request (LogAtt): a file linked by its path or
// copied into the database, added and deleted each with its change record,
// and a copied file written out so the desktop can open it.
//
// Every routine takes the database and, where it writes, the user's login id,
// so the desktop window and the web pages call the same ones. A refusal or
// failure raises EAttachmentError with the caption and text to show; nothing
// is half-written then: the row and its change record go in one transaction.
// No notice is raised: the caller shows the change, and other programs see
// it through the change record.
//
// Promises on files:
//   - a linked path is stored as given (absolute, never re-cased); a relative
//     path is refused;
//   - a copied file is at most MaxAttachmentBytes; a larger one is refused
//     before it is read;
//   - a copy written out lands in the given folder (made private, 0700) under
//     a new name of its own made from the file-name part alone, created
//     owner-only (0600) and never executable; an existing file is never
//     written over or followed through a link.
#pragma once

#include "engine/Types.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

class TDatabase;

// A refusal or failure of an attachment routine: the box's caption and text.
class EAttachmentError : public std::runtime_error {
 public:
  EAttachmentError(std::string caption, const std::string& text)
      : std::runtime_error(text), FCaption(std::move(caption)) {}
  const std::string& Caption() const { return FCaption; }

 private:
  std::string FCaption;
};

// _Type of a row: only the path is stored, or the bytes are in _Object.
enum TAttachmentType : int { atLinked = 0, atCopied = 1 };

// The largest file copied into the database: 512 MiB, well below what one
// value may hold in the engine (SQLite's limit is 1 000 000 000 bytes).
inline constexpr int64_t MaxAttachmentBytes = int64_t(512) * 1024 * 1024;
// The name a copy gets when the attachment's name has no usable file-name
// part.
inline constexpr const char* FallbackAttachmentName = "attachment";

// One attachment row without its bytes.
struct TAttachment {
  int64_t RequestID = 0;
  int64_t AttachID = 0;
  std::string Name;   // the path as attached
  int Type = atLinked;
  TDateTime Date = 0;
  std::string UpdatedBy;
  bool Copied() const { return Type != atLinked; }
};

// The part after the last "/" or "\" (the whole text without either).
std::string AttachmentFileName(const std::string& path);
// The name a copy is written under: the file-name part with control
// characters made "_", cut to at most 200 bytes keeping its extension; an
// empty part, "." and ".." give FallbackAttachmentName.
std::string SafeAttachmentFileName(const std::string& path);
// The text of an attachment in a list: the file-name part, " ", "Copied
// from: " (a copy) or "Linked to: " (a link), then the path.
std::string AttachmentCaption(const TAttachment& attachment);

// The request's attachments in id order.
std::vector<TAttachment> ReadAttachments(TDatabase& database, int64_t requestID);
// One attachment; false when there is no such row.
bool FindAttachment(TDatabase& database, int64_t requestID, int64_t attachID, TAttachment& attachment);
// One above the highest attachment id of the request, 1 for its first.
int64_t NextAttachmentID(TDatabase& database, int64_t requestID);

// Attaches the file at path to the request: linked (only the path stored) or
// copied (its bytes stored). _Attach_ID is the next id, _Attach_Date now (the
// data clock), _Updated_By the user. The row and its change record (section
// of the table's title) are written in one transaction (a caller's own
// transaction serves). Refused with "Cannot Attach": a path that is not
// absolute, longer than the stored name allows, no regular file (a folder, a
// file that is gone), a copy larger than MaxAttachmentBytes or that cannot be
// read, a request that does not exist. Returns the row added.
TAttachment AddAttachment(TDatabase& database, int64_t requestID, const std::string& path, bool link,
                          const std::string& userID);
// Attaches bytes that come with no file of their own (a mail's attachment)
// as a copy named name (its start cut when it is longer than the stored name
// allows), with its change record, as AddAttachment does. Refused with
// "Cannot Attach": more than MaxAttachmentBytes, a request that does not
// exist. Returns the row added.
TAttachment AddAttachmentBytes(TDatabase& database, int64_t requestID, const std::string& name, std::string bytes,
                               const std::string& userID);
// Deletes the attachment with its "deleted" change record, in one
// transaction. False when the row was already gone.
bool DeleteAttachment(TDatabase& database, int64_t requestID, int64_t attachID, const std::string& userID);
// Writes a copied attachment's bytes into the folder (see the promises above)
// and returns the file's path. Raises "Cannot Open Attachment": "The
// attachment cannot be found." for a row that is gone, and the reason when
// the row is no copy, the folder cannot be made private or the file cannot be
// written (a partly written file is removed).
std::string WriteAttachmentCopy(TDatabase& database, int64_t requestID, int64_t attachID, const std::string& folder);
