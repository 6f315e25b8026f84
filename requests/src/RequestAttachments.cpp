// Attachments of a work request. Rows are read through LogAtt's primary
// index (_ID, _Attach_ID), so a request's rows are one key range; the bytes
// of a copy are read only when a copy is written out. A new row and its
// change record share one write transaction, which holds the database's
// write lock from its start: the next id read inside it cannot be taken by
// another client meanwhile.
#include "requests/RequestAttachments.h"

#include "data/FilterTable.h"
#include "data/Globals.h"
#include "data/KestroDB.h"
#include "data/Shutdown.h"
#include "data/StringList.h"
#include "data/VeskChangeHist.h"
#include "data/VeskUtil.h"
#include "engine/Database.h"
#include "engine/Table.h"
#include "platform/PrivateFolder.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char* CannotAttach = "Cannot Attach";
constexpr const char* CannotOpen = "Cannot Open Attachment";
// The longest name a copy gets, in bytes (file systems allow 255).
constexpr size_t MaxCopyNameBytes = 200;

// Counts UTF-8 characters by skipping continuation bytes (10xxxxxx): "é" has two bytes and counts
// once. Name fields are measured in characters, file names in bytes.
size_t CharacterCount(const std::string& text) {
  size_t count = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++count;
  return count;
}

// Cuts UTF-8 text to at most size bytes without splitting a character.
std::string CutUTF8(const std::string& text, size_t size) {
  // Longer text is certain below, so text[size], the first byte to be dropped, exists. While it is
  // a continuation byte the cut moves back: "aé" cut to 2 bytes gives "a", not half of the "é".
  if (text.size() <= size) return text;
  while (size > 0 && (static_cast<unsigned char>(text[size]) & 0xC0) == 0x80) --size;
  return text.substr(0, size);
}

// Callers that want only some fields name them before this call, since the table is open
// afterwards.
void OpenAttachments(TTable& table) {
  table.SetTableName(tblLogAtt);
  table.Open();
}

// Only the first part of the key is given, so the range spans every attachment id of the request.
// The table must be open.
void SelectRequest(TTable& table, int64_t requestID) {
  table.SetRange({TValue(requestID)}, {TValue(requestID)});
  table.First();
}

// A field read here must also be named in ListFields, because list tables are opened with those
// fields alone. The bytes are left out so that both kinds of table can be read.
TAttachment ReadRow(TTable& table) {
  TAttachment attachment;
  attachment.RequestID = table.FieldByName(fldLogAttID).AsInteger();
  attachment.AttachID = table.FieldByName(fldAttachID).AsInteger();
  attachment.Name = table.FieldByName(fldName).AsString();
  attachment.Type = int(table.FieldByName(fldType).AsInteger());
  attachment.Date = table.FieldByName(fldAttachDate).AsDateTime();
  attachment.UpdatedBy = table.FieldByName(fldLogAttUpdatedBy).AsString();
  return attachment;
}

// The fields a list needs: everything but the bytes.
std::string ListFields() {
  return fldLogAttID + ";" + fldAttachID + ";" + fldName + ";" + fldType + ";" + fldAttachDate + ";" +
         fldLogAttUpdatedBy;
}

bool RequestExists(TDatabase& database, int64_t requestID) {
  TTable log(&database);
  log.SetTableName(tblLog);
  log.SetReadFields(fldID);
  log.Open();
  return log.FindKey({TValue(requestID)});
}

// An added row comes with null old values, a deleted one with the values saved before it went.
// Called before the commit, so that the row and its record stand or fall together.
void WriteChangeRecord(TDatabase& database, const std::string& userID, int64_t requestID, const TStringList* oldValues,
                       bool deleted, TTable& table) {
  TVeskChangeHistory history(&database);
  history.SetLoginId(userID);
  history.WriteChanges(requestID, oldValues, deleted, "", "", FileTitle(table.TableName()), table);
}

// The file's bytes, refused when it is larger than the limit (also when it
// grows past it while it is read).
std::string ReadFileBytes(const std::string& path, int64_t size) {
  const auto tooLarge = [&path] {
    return EAttachmentError(CannotAttach, "The file is too large to copy into the database (more than " +
                                              std::to_string(MaxAttachmentBytes / (1024 * 1024)) + " MB):\r\r" + path +
                                              "\r\rLink to the file instead.");
  };
  // The size was taken before the file was opened. This spares reading a file already known to be
  // too large; the loop tests what really arrives.
  if (size > MaxAttachmentBytes) throw tooLarge();
  QFile file(QString::fromStdString(path));
  const auto unreadable = [&path, &file] {
    return EAttachmentError(CannotAttach,
                            "The file cannot be read:\r\r" + path + "\r\r" + file.errorString().toStdString());
  };
  if (!file.open(QIODevice::ReadOnly)) throw unreadable();
  std::string bytes;
  bytes.reserve(size_t(size));
  constexpr qint64 Chunk = 1 << 20;
  for (;;) {
    const size_t done = bytes.size();
    // Room for a full chunk is added, then cut back to what was read: with 1048576 bytes held and
    // 300000 more read, the size goes to 2097152 and back to 1348576.
    bytes.resize(done + size_t(Chunk));
    const qint64 read = file.read(bytes.data() + done, Chunk);
    // A failed read returns a negative count, taken as 0 here so that the size stays valid until
    // the error is thrown.
    bytes.resize(done + size_t(std::max<qint64>(read, 0)));
    if (read < 0) throw unreadable();
    if (read == 0) break;
    // Tested after each chunk, so a growing file is held in memory for at most one chunk beyond
    // the limit.
    if (int64_t(bytes.size()) > MaxAttachmentBytes) throw tooLarge();
  }
  return bytes;
}

// Creates a new file in the folder named name, or name with " (2)", " (3)"...
// before its extension: never an existing file or a link. Returns its
// descriptor and sets path.
int CreateUniqueFile(const std::string& folder, const std::string& name, std::string& path) {
  const size_t dot = name.rfind('.');
  // A leading dot starts no extension: "report.pdf" becomes "report (2).pdf", but ".profile"
  // becomes ".profile (2)".
  const bool hasExtension = dot != std::string::npos && dot > 0;
  const std::string base = hasExtension ? name.substr(0, dot) : name;
  const std::string extension = hasExtension ? name.substr(dot) : std::string();
  for (int number = 1; number <= 1000; ++number) {
    path = folder + "/" + (number == 1 ? name : base + " (" + std::to_string(number) + ")" + extension);
    // O_EXCL makes the test for an existing name and the creation one step, so two programs cannot
    // both get the same name. It must not be split into a test and a later open.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd >= 0) return fd;
    // Only a taken name is worth another number; a full disk or a missing right would fail for the
    // next name as well.
    if (errno != EEXIST)
      throw EAttachmentError(CannotOpen, "The attachment cannot be written to the temporary folder:\r\r" + path +
                                             "\r\r" + std::strerror(errno));
  }
  throw EAttachmentError(CannotOpen, "The temporary folder holds too many copies of the file:\r\r" + folder + "/" +
                                         name + "\r\rClose them and delete the older copies.");
}

// Adds one row with its change record, in one transaction (a caller's own
// transaction serves).
TAttachment AddAttachmentRow(TDatabase& database, TTable& table, int64_t requestID, const std::string& name, int type,
                             std::string bytes, const std::string& userID) {
  std::optional<TTransaction> transaction;
  // Without a transaction of the caller's, one is started here and committed below. Otherwise the
  // commit is left to the caller, and the row is not final when this returns.
  if (!database.InTransaction()) transaction.emplace(database);
  // Looked up inside the transaction, so the request cannot be deleted between this test and the
  // new row.
  if (!RequestExists(database, requestID))
    throw EAttachmentError(CannotAttach, "The work request is not found: " + std::to_string(requestID));
  TAttachment added;
  added.RequestID = requestID;
  // Must stay inside the transaction, and before Append, so that the number is still free when the
  // row is posted.
  added.AttachID = NextAttachmentID(database, requestID);
  added.Name = name;
  added.Type = type;
  added.Date = ShutdownNow();
  added.UpdatedBy = userID;
  table.Append();
  try {
    table.FieldByName(fldLogAttID).SetAsInteger(added.RequestID);
    table.FieldByName(fldAttachID).SetAsInteger(added.AttachID);
    table.FieldByName(fldName).SetAsString(added.Name);
    table.FieldByName(fldType).SetAsInteger(added.Type);
    // A linked row gets no bytes; its name alone leads to the file. The bytes are moved, as a
    // second copy of a large file would cost as much memory again.
    if (type != atLinked) table.FieldByName(fldObject).SetAsBytes(TBytes{std::move(bytes)});
    table.FieldByName(fldAttachDate).SetAsDateTime(added.Date);
    table.FieldByName(fldLogAttUpdatedBy).SetAsString(added.UpdatedBy);
    table.Post();
  } catch (...) {
    // A failed assignment or post can leave the half-filled row in insert state; it is dropped
    // before the error goes on to the caller.
    if (table.State() == dsInsert) table.Cancel();
    throw;
  }
  WriteChangeRecord(database, userID, requestID, nullptr, false, table);
  if (transaction) transaction->Commit();
  return added;
}

}   // namespace

// Both kinds of slash separate, so a name from Windows works too: "C:\docs\a.txt" gives "a.txt". A
// path ending in a slash gives an empty name.
std::string AttachmentFileName(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string SafeAttachmentFileName(const std::string& path) {
  std::string name = AttachmentFileName(path);
  for (char& c : name)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '_';
  // None of these can name a file: an empty name is the folder itself, and the dots are the folder
  // and its parent.
  if (name.empty() || name == "." || name == "..") return FallbackAttachmentName;
  if (name.size() > MaxCopyNameBytes) {
    const size_t dot = name.rfind('.');
    std::string extension = dot != std::string::npos && dot > 0 ? name.substr(dot) : std::string();
    // An ending of more than 100 bytes is treated as part of the name, so that it cannot crowd out
    // the rest.
    if (extension.size() > MaxCopyNameBytes / 2) extension.clear();
    // The extension is kept and the part before it is shortened: a 300-byte name ending in ".pdf"
    // keeps up to 196 bytes plus the 4 of the extension.
    name = CutUTF8(name.substr(0, name.size() - extension.size()), MaxCopyNameBytes - extension.size()) + extension;
  }
  return name;
}

// Gives, for example, "a.txt Linked to: /docs/a.txt".
std::string AttachmentCaption(const TAttachment& attachment) {
  return AttachmentFileName(attachment.Name) + " " + (attachment.Copied() ? "Copied from: " : "Linked to: ") +
         attachment.Name;
}

// Rows come in the order of their attachment ids; a request without attachments gives an empty
// list.
std::vector<TAttachment> ReadAttachments(TDatabase& database, int64_t requestID) {
  TTable table(&database);
  table.SetReadFields(ListFields());
  OpenAttachments(table);
  std::vector<TAttachment> rows;
  for (SelectRequest(table, requestID); !table.Eof(); table.Next()) rows.push_back(ReadRow(table));
  return rows;
}

// When the row is not found, the caller's attachment is left as it was.
bool FindAttachment(TDatabase& database, int64_t requestID, int64_t attachID, TAttachment& attachment) {
  TTable table(&database);
  table.SetReadFields(ListFields());
  OpenAttachments(table);
  if (!table.FindKey({TValue(requestID), TValue(attachID)})) return false;
  attachment = ReadRow(table);
  return true;
}

int64_t NextAttachmentID(TDatabase& database, int64_t requestID) {
  TTable table(&database);
  table.SetReadFields(fldLogAttID + ";" + fldAttachID);
  OpenAttachments(table);
  table.SetRange({TValue(requestID)}, {TValue(requestID)});
  // The index sorts by attachment id within the request, so the last row of the range holds the
  // highest one.
  table.Last();
  if (table.Eof() && table.Bof()) return 1;
  // Gaps are not filled: ids 1, 2 and 5 give 6. A negative highest id counts as 0, so numbering
  // starts from 1.
  return std::max<int64_t>(table.FieldByName(fldAttachID).AsInteger(), 0) + 1;
}

TAttachment AddAttachment(TDatabase& database, int64_t requestID, const std::string& path, bool link,
                          const std::string& userID) {
  const QFileInfo info(QString::fromStdString(path));
  // The path is stored as given, and a relative one would mean another file once the current
  // folder changes.
  if (path.empty() || path.front() != '/')
    throw EAttachmentError(CannotAttach, "The file name must be a full path:\r\r" + path);
  if (info.isDir()) throw EAttachmentError(CannotAttach, "A folder cannot be attached:\r\r" + path);
  if (!info.isFile())
    throw EAttachmentError(CannotAttach,
                           "The file cannot be found:\r\r" + path + "\r\rIt may have been deleted or removed.");

  TTable table(&database);
  OpenAttachments(table);
  const int nameSize = table.FieldByName(fldName).Size();
  // Refused rather than shortened, because a cut path would no longer lead to the file. A field
  // size of 0 sets no limit.
  if (nameSize > 0 && CharacterCount(path) > size_t(nameSize))
    throw EAttachmentError(CannotAttach, "The file name is longer than " + std::to_string(nameSize) +
                                             " characters:\r\r" + path + "\r\rMove the file to a shorter path.");
  // The bytes are read before the transaction starts: no lock is held while
  // a large file is read.
  std::string bytes;
  if (!link) bytes = ReadFileBytes(path, info.size());
  return AddAttachmentRow(database, table, requestID, path, link ? atLinked : atCopied, std::move(bytes), userID);
}

// Takes bytes already in memory, so the name need not be the path of an existing file, and the row
// is stored as a copy.
TAttachment AddAttachmentBytes(TDatabase& database, int64_t requestID, const std::string& name, std::string bytes,
                               const std::string& userID) {
  if (int64_t(bytes.size()) > MaxAttachmentBytes)
    throw EAttachmentError(CannotAttach, "The file is too large to copy into the database (more than " +
                                             std::to_string(MaxAttachmentBytes / (1024 * 1024)) + " MB):\r\r" + name);
  TTable table(&database);
  OpenAttachments(table);
  const int nameSize = table.FieldByName(fldName).Size();
  std::string stored = name;
  if (nameSize > 0 && CharacterCount(stored) > size_t(nameSize)) {
    // The name's end (the file's own name) is kept.
    while (CharacterCount(stored) > size_t(nameSize)) {
      // Each pass takes one whole character off the front, its continuation bytes included. With
      // room for 5 characters, "abcdefg" becomes "cdefg".
      size_t cut = 1;
      while (cut < stored.size() && (static_cast<unsigned char>(stored[cut]) & 0xC0) == 0x80) ++cut;
      stored.erase(0, cut);
    }
  }
  return AddAttachmentRow(database, table, requestID, stored, atCopied, std::move(bytes), userID);
}

bool DeleteAttachment(TDatabase& database, int64_t requestID, int64_t attachID, const std::string& userID) {
  std::optional<TTransaction> transaction;
  if (!database.InTransaction()) transaction.emplace(database);
  TFilterTable table(&database);
  table.SetUseOrigValues(true);
  // Leaves out the bytes, so deleting a large copy does not read it first.
  table.SetReadFields(ListFields());
  OpenAttachments(table);
  // Leaves before anything is written, so a transaction started here ends without a commit.
  if (!table.FindKey({TValue(requestID), TValue(attachID)})) return false;
  table.SaveOrigValues();
  TStringList oldValues;
  // Taken before the delete, because the change record is written when the row is already gone.
  if (table.OrigValues()) oldValues = *table.OrigValues();
  table.Delete();
  WriteChangeRecord(database, userID, requestID, &oldValues, true, table);
  if (transaction) transaction->Commit();
  return true;
}

std::string WriteAttachmentCopy(TDatabase& database, int64_t requestID, int64_t attachID, const std::string& folder) {
  // Opened without a list of fields, as this is the place where the bytes themselves are needed.
  TTable table(&database);
  OpenAttachments(table);
  if (!table.FindKey({TValue(requestID), TValue(attachID)}))
    throw EAttachmentError(CannotOpen, "The attachment cannot be found.");
  const TAttachment attachment = ReadRow(table);
  if (!attachment.Copied())
    throw EAttachmentError(CannotOpen, "The attachment is linked to its file and holds no copy:\r\r" + attachment.Name);
  const TBytes bytes = table.FieldByName(fldObject).AsBytes();
  // Everything needed is in memory now, so the table is not kept open during the slower file work.
  table.Close();

  // Made absolute, so that the returned path stays right if the current folder changes.
  const std::string cleanFolder = QFileInfo(QString::fromStdString(folder)).absoluteFilePath().toStdString();
  if (const std::string error = EnsurePrivateFolder(cleanFolder); !error.empty())
    throw EAttachmentError(CannotOpen, "The temporary folder cannot be used:\r\r" + error);
  std::string path;
  // The stored name may be a whole path; only its last part is used, which keeps the copy inside
  // the folder.
  const int fd = CreateUniqueFile(cleanFolder, SafeAttachmentFileName(attachment.Name), path);
  // The mode is owner read and write whatever the umask left.
  bool written = ::fchmod(fd, S_IRUSR | S_IWUSR) == 0;
  // Kept at once, because later calls such as close may overwrite errno.
  int error = written ? 0 : errno;
  size_t done = 0;
  while (written && done < bytes.Data.size()) {
    // One call may take only part of the data: if 4096 of 10000 bytes are taken, the next call
    // offers the other 5904. An empty attachment skips the loop and leaves an empty file.
    const ssize_t count = ::write(fd, bytes.Data.data() + done, bytes.Data.size() - done);
    if (count < 0) {
      // A signal came before anything was written, so the same bytes are offered again.
      if (errno == EINTR) continue;
      error = errno;
      written = false;
    } else {
      done += size_t(count);
    }
  }
  // Closes after a failed write too, so the descriptor is not lost. Some file systems report a
  // failed write only here; an earlier error keeps its place in the message.
  if (::close(fd) != 0 && written) {
    error = errno;
    written = false;
  }
  if (!written) {
    ::unlink(path.c_str());
    // The incomplete copy is already removed. The saved error is shown, since unlink may have
    // changed errno.
    throw EAttachmentError(CannotOpen, "The attachment cannot be written to the temporary folder:\r\r" + path + "\r\r" +
                                           std::strerror(error));
  }
  return path;
}
