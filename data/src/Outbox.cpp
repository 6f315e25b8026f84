// The rows of the outbox are written and changed with plain statements, each
// guarded by the state and holder it expects, so that a claim is one update
// whose count of rows says whether it won. Times: Mail_Made_ and Mail_Done_
// in local time as every stamp of the database; the hold in UTC (a day
// serial), so a change of the local clock neither shortens nor lengthens it.
#include "data/Outbox.h"

#include "MailJobText.h"

#include "data/KestroDB.h"
#include "data/KestroSchema.h"
#include "data/VeskTrace.h"
#include "engine/Database.h"
#include "engine/Process.h"
#include "engine/Query.h"
#include "platform/PrivateFolder.h"

#include <QDir>
#include <QString>
#include <QTemporaryDir>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace fs = std::filesystem;

namespace {

// Set by the outermost scope of a thread and cleared by the same one, so a scope opened on one
// thread is not seen from another.
thread_local TOutboxScope* CurrentScope = nullptr;

std::string Table(TDatabase& database) { return QuoteIdent(database.StoredTableName(tblOutbox)); }
std::string Q(const std::string& name) { return QuoteIdent(name); }

TDateTime NowUtc() { return MailNowUtc(); }

// A day has 1440 minutes and times are day serials, so a hold of 36 minutes would add 0.025 to the
// present UTC time.
TDateTime HoldEnd() { return NowUtc() + TOutbox::HoldMinutes / 1440.0; }

// The owner text this process writes into its rows and later compares in its guards. It is cached
// per thread and built again when the process id differs from the cached one. The reference stays
// good for the life of the thread.
const std::string& Me() {
  static thread_local std::string text;
  static thread_local int64_t pid = 0;
  if (pid != ThisProcess().Pid) {
    pid = ThisProcess().Pid;
    text = ProcessIdentityText(ThisProcess());
  }
  return text;
}

// Opened as binary so that no line ends are translated. The stream is tested again after the read,
// so a file that breaks off midway throws instead of giving a shortened attachment.
std::string ReadAttachedFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("Cannot read " + path);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw std::runtime_error("Cannot read " + path);
  return bytes;
}

// The mail with the bytes of its files.
std::string OutboxText(const TMailJob& job) {
  std::string text;
  PutMailJobFields(text, job);
  // Each file becomes two fields in a fixed order, its kind with the bare name and then FileData
  // with the bytes. ReadOutboxText relies on that order to know what the bytes belong to. Only the
  // last part of the path is stored, so "/tmp/a/report.pdf" is kept as "report.pdf".
  auto file = [&text](const char* kind, const std::string& path) {
    PutMailField(text, kind, fs::path(path).filename().string());
    PutMailField(text, "FileData", ReadAttachedFile(path));
  };
  // A file that cannot be read throws here, so a mail is not stored without one of its files.
  if (!job.BodyFile.empty()) file("BodyFile", job.BodyFile);
  for (const std::string& attachment : job.Attachments) file("Attachment", attachment);
  return text;
}

// A file name of the mail's own folder: the last part of the stored name.
std::string SafeName(const std::string& stored) {
  std::string name = fs::path(stored).filename().string();
  // The name is appended to a folder path below. An empty name, "." or ".." would name a folder
  // there, not a file, so a neutral name takes its place.
  if (name.empty() || name == "." || name == "..") name = "file";
  return name;
}

// The job of a row's text, its files written into a fresh private folder.
TMailJob ReadOutboxText(const std::string& text) {
  TMailFields fields;
  if (!ReadMailFields(text, fields)) throw std::runtime_error("The mail is damaged.");
  TMailJob job;
  std::string kind, name, folder;
  int number = 0;
  // The fields are walked in stored order. A name field only remembers kind and name, and the
  // FileData field after it writes the file.
  for (const auto& [field, value] : fields) {
    if (ReadMailJobField(job, field, value)) continue;
    if (field == "BodyFile" || field == "Attachment") {
      kind = field;
      name = SafeName(value);
    } else if (field == "FileData" && !kind.empty()) {
      // The folder is made at the first file, so a mail without files owns none.
      if (folder.empty()) {
        QTemporaryDir made(QString::fromStdString(PrivateTempFolder() + "/outbox-XXXXXX"));
        if (!made.isValid()) throw std::runtime_error("No folder for the mail's files: " + made.errorString().toStdString());
        // The QTemporaryDir object ends with this block and would delete the folder at once. From
        // here the folder belongs to the job through OwnedFolder.
        made.setAutoRemove(false);
        folder = made.path().toStdString();
        job.OwnedFolder = folder;
      }
      // A numbered subfolder for each file lets two attachments of one name live side by side
      // under their real names: two files "report.pdf" become 0/report.pdf and 1/report.pdf.
      const std::string sub = folder + "/" + std::to_string(number++);
      fs::create_directories(sub);
      const std::string path = sub + "/" + name;
      std::ofstream out(path, std::ios::binary);
      out.write(value.data(), std::streamsize(value.size()));
      // Closed before the test, because buffered bytes may reach the disk only now, and a full
      // disk would otherwise go unnoticed.
      out.close();
      if (!out) throw std::runtime_error("Cannot write " + path);
      if (kind == "BodyFile")
        job.BodyFile = path;
      else
        job.Attachments.Add(path);
      // The name is used up: a further FileData without a name field of its own is passed over.
      kind.clear();
    }
  }
  return job;
}

// The job's own fields of a row's text, without its files (for a mail
// given up, whose saver is to be told).
TMailJob ReadOutboxFields(const std::string& text) {
  TMailFields fields;
  if (!ReadMailFields(text, fields)) throw std::runtime_error("The mail is damaged.");
  TMailJob job;
  // The result is ignored on purpose: fields that are not the job's own, such as the files, are
  // passed over and nothing is written to disk.
  for (const auto& [field, value] : fields) ReadMailJobField(job, field, value);
  return job;
}

// The text is stored as bytes, but a value that comes back as text is accepted too.
std::string RowText(const TValue& value) { return value.IsBytes() ? value.AsBytes().Data : value.AsString(); }

}   // namespace

bool HasOutbox(TDatabase& database) { return database.Connected() && database.TableExists(tblOutbox); }

// The files are read into the text before the database is touched, so an unreadable file fails
// with no row written. The new row is already held by this program, which keeps TakeLeft of other
// programs away from it while the hold or the process lasts. Returns the id of the row.
int64_t WriteOutboxMail(TDatabase& database, const TMailJob& job) {
  const std::string text = OutboxText(job);
  const std::string table = Table(database);
  for (int attempt = 0;; ++attempt) {
    // The attempt is added to the id as well, so a retry moves on even if MAX still reads the
    // same: with 41 as the highest id the first try takes 42 and the second 43. Six tries are made
    // before the key violation is passed on; other errors are passed on at once.
    const int64_t id =
        database.QueryValue("SELECT MAX(" + Q(fldMailID) + ") FROM " + table).AsInteger() + 1 + attempt;
    try {
      database.ExecSQL("INSERT INTO " + table + " (" + Q(fldMailID) + ", " + Q(fldMailMade) + ", " + Q(fldMailOwner) +
                           ", " + Q(fldMailHeldUntil) + ", " + Q(fldMailState) + ", " + Q(fldMailHanded) + ", " +
                           Q(fldMailSubject) + ", " + Q(fldMailTo) + ", " + Q(fldMailText) +
                           ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
                       {TValue(id), TValue(NowDateTime()), TValue(Me()), TValue(HoldEnd()), TValue(int(oxWaiting)),
                        TValue(0), TValue(job.Subject), TValue(job.To), TValue(TBytes{text})});
      return id;
    } catch (const EDBEngineError& error) {
      // Another writer's mail took the id between the read and the write.
      if (error.ErrorCode() != DBIERR_KEYVIOL || attempt >= 5) throw;
    }
  }
}

// Moves the unfinished mails, those in a state below oxSent, and returns how many. The target is
// committed before the source, so a failure while writing rolls both back, and a failure of the
// last commit leaves the mails in both databases rather than in neither.
int MoveWaitingMails(TDatabase& from, TDatabase& to) {
  if (!HasOutbox(from)) return 0;
  const std::string source = Table(from);
  const auto rows = TQuery::Rows(from,
                                 "SELECT " + Q(fldMailID) + ", " + Q(fldMailMade) + ", " + Q(fldMailHeldUntil) + ", " +
                                     Q(fldMailHanded) + ", " + Q(fldMailSubject) + ", " + Q(fldMailTo) + ", " +
                                     Q(fldMailText) + ", " + Q(fldMailResult) + ", " + Q(fldMailOwner) + " FROM " +
                                     source + " WHERE " +
                                     Q(fldMailState) + " < ? ORDER BY " + Q(fldMailID),
                                 {TValue(int(oxSent))});
  // Leaves before the target is touched, so no outbox table is made there when nothing has to
  // move.
  if (rows.empty()) return 0;
  CreateLayoutTable(to, tblOutbox);
  const std::string target = Table(to);
  // Opened first and committed last: an exception anywhere in between undoes the deletes.
  TTransaction removal(from);
  for (const TValues& row : rows)
    from.ExecSQL("DELETE FROM " + source + " WHERE " + Q(fldMailID) + " = ?", {row[0]});
  {
    TTransaction writing(to);
    // The mails get new ids after the highest one of the target, in their old order. If the target
    // ends at 7, the source rows 3 and 9 become 8 and 9.
    int64_t id = to.QueryValue("SELECT MAX(" + Q(fldMailID) + ") FROM " + target).AsInteger();
    // Each mail arrives waiting and without an owner, even if it was being sent. The count of
    // hand-overs travels along, so TakeLeft can still tell that the server may have it.
    for (const TValues& row : rows)
      to.ExecSQL("INSERT INTO " + target + " (" + Q(fldMailID) + ", " + Q(fldMailMade) + ", " + Q(fldMailOwner) + ", " +
                     Q(fldMailHeldUntil) + ", " + Q(fldMailState) + ", " + Q(fldMailHanded) + ", " +
                     Q(fldMailSubject) + ", " + Q(fldMailTo) + ", " + Q(fldMailText) + ", " + Q(fldMailResult) +
                     ") VALUES (?, ?, NULL, ?, ?, ?, ?, ?, ?, ?)",
                 // A mail told to wait keeps its next try; one a program held is due at once.
                 {TValue(++id), row[1], row[8].AsString().empty() ? row[2] : TValue(), TValue(int(oxWaiting)), row[3],
                  row[4], row[5], row[6], row[7]});
    writing.Commit();
  }
  removal.Commit();
  return int(rows.size());
}

// Lists the rows of every state in id order. The mail text itself is not fetched, only whether it
// is there, which keeps the list cheap when mails carry large files.
std::vector<TOutboxRow> ReadOutbox(TDatabase& database) {
  std::vector<TOutboxRow> rows;
  for (const TValues& row :
       TQuery::Rows(database, "SELECT " + Q(fldMailID) + ", " + Q(fldMailState) + ", " + Q(fldMailHanded) + ", " +
                                  Q(fldMailOwner) + ", " + Q(fldMailSubject) + ", " + Q(fldMailTo) + ", " +
                                  Q(fldMailResult) + ", " + Q(fldMailMade) + ", " + Q(fldMailHeldUntil) + ", CASE WHEN " +
                                  Q(fldMailText) + " IS NULL THEN 1 ELSE 0 END FROM " + Table(database) +
                                  " ORDER BY " + Q(fldMailID))) {
    TOutboxRow item;
    item.ID = row[0].AsInteger();
    item.State = int(row[1].AsInteger());
    item.Handed = int(row[2].AsInteger());
    item.Owner = row[3].AsString();
    item.Subject = row[4].AsString();
    item.To = row[5].AsString();
    item.Result = row[6].AsString();
    // Zero stands for a missing time, here and in HeldUntil.
    item.Made = row[7].IsNull() ? 0 : row[7].AsFloat();
    item.HeldUntil = row[8].IsNull() ? 0 : row[8].AsFloat();
    // Only a lost mail can be untold, and it counts as told once its text is gone, since MarkTold
    // clears the text. For the other states this is simply true.
    item.Told = item.State != oxLost || row[9].AsInteger() != 0;
    rows.push_back(std::move(item));
  }
  return rows;
}

// ---------------------------------------------------------------- TOutbox

TOutbox::TOutbox(TDatabase& database) : FDatabase(database) {}

namespace {

// Runs a guarded update; the rows it changed.
int Update(TDatabase& database, const std::string& sql, const TValues& values) {
  // Values are bound by position, not by name, so a caller must list them in the order in which
  // the names appear in its statement.
  TQuery query(&database);
  query.SetSQL(sql);
  auto& params = query.Params();
  for (size_t i = 0; i < params.size() && i < values.size(); ++i) params[i].Value = values[i];
  query.ExecSQL();
  return query.RowsAffected();
}

}   // namespace

// True only if this program holds the row and it still waits. A second call finds the state
// oxSending, changes no row and gives false, so one mail is not claimed twice. The hold starts
// anew with the claim.
bool TOutbox::ClaimForSending(int64_t id) {
  return Update(FDatabase,
                "UPDATE " + Table(FDatabase) + " SET " + Q(fldMailState) + " = :s, " + Q(fldMailHeldUntil) +
                    " = :u WHERE " + Q(fldMailID) + " = :i AND " + Q(fldMailOwner) + " = :o AND " + Q(fldMailState) +
                    " = :w",
                {TValue(int(oxSending)), TValue(HoldEnd()), TValue(id), TValue(Me()), TValue(int(oxWaiting))}) == 1;
}

// The count is raised by the database itself. It outlives the state: Release and TakeLeft set a
// row back to waiting, and the count alone then shows that the mail was handed over before.
void TOutbox::MarkHanded(int64_t id) {
  Update(FDatabase,
         "UPDATE " + Table(FDatabase) + " SET " + Q(fldMailState) + " = :s, " + Q(fldMailHanded) + " = " +
             Q(fldMailHanded) + " + 1 WHERE " + Q(fldMailID) + " = :i AND " + Q(fldMailOwner) + " = :o",
         {TValue(int(oxHanded)), TValue(id), TValue(Me())});
}

// Closes a mail and stamps it in local time, the stamp Purge compares. Without keepMail the text
// is dropped with its files. For oxLost this matters: ReadUntold finds only lost rows that still
// have their text.
void TOutbox::MarkDone(int64_t id, TOutboxState state, const std::string& result, bool keepMail) {
  Update(FDatabase,
         "UPDATE " + Table(FDatabase) + " SET " + Q(fldMailState) + " = :s, " + Q(fldMailResult) + " = :r, " +
             Q(fldMailDone) + " = :d" + (keepMail ? std::string() : ", " + Q(fldMailText) + " = NULL") + " WHERE " +
             Q(fldMailID) + " = :i",
         {TValue(int(state)), TValue(result), TValue(NowDateTime()), TValue(id)});
}

// Gives a mail back. With neither owner nor hold it is due at once for the next TakeLeft. A row
// already finished, or taken over by another program, is left alone by the guard.
void TOutbox::Release(int64_t id) {
  Update(FDatabase,
         "UPDATE " + Table(FDatabase) + " SET " + Q(fldMailOwner) + " = NULL, " + Q(fldMailHeldUntil) + " = NULL, " +
             Q(fldMailState) + " = :w WHERE " + Q(fldMailID) + " = :i AND " + Q(fldMailOwner) + " = :o AND " +
             Q(fldMailState) + " < :d",
         {TValue(int(oxWaiting)), TValue(id), TValue(Me()), TValue(int(oxSent))});
}

// Puts a mail back until a later try. With no owner, the hold column means the time of the next
// try (UTC) instead of the end of a hold, and the words in the result tell TakeLeft that the mail
// was told to wait.
void TOutbox::Defer(int64_t id, double nextUtc, const std::string& words, bool undoHanded, const TMailJob* narrowed) {
  std::string sql = "UPDATE " + Table(FDatabase) + " SET " + Q(fldMailOwner) + " = NULL, " + Q(fldMailState) +
                    " = :w, " + Q(fldMailHeldUntil) + " = :n, " + Q(fldMailResult) + " = :r";
  TValues values{TValue(int(oxWaiting)), TValue(nextUtc), TValue(words)};
  // Takes back the one that MarkHanded added, so this hand-over no longer makes the mail look
  // possibly sent.
  if (undoHanded) sql += ", " + Q(fldMailHanded) + " = " + Q(fldMailHanded) + " - 1";
  // Stores the mail anew from the given job. OutboxText reads its files again, so they must still
  // be on disk at this point.
  if (narrowed) {
    sql += ", " + Q(fldMailTo) + " = :t, " + Q(fldMailText) + " = :x";
    values.push_back(TValue(narrowed->Only.Empty() ? narrowed->To : narrowed->Only.Join("; ")));
    values.push_back(TValue(TBytes{OutboxText(*narrowed)}));
  }
  sql += " WHERE " + Q(fldMailID) + " = :i AND " + Q(fldMailOwner) + " = :o AND " + Q(fldMailState) + " < :d";
  // Appended last, after the optional values, because Update binds by position.
  values.push_back(TValue(id));
  values.push_back(TValue(Me()));
  values.push_back(TValue(int(oxSent)));
  Update(FDatabase, sql, values);
}

// Gives at most max lost mails whose savers are still to be told, without their files. They stay
// untold until MarkTold is called with their OutboxID; an unreadable one is closed here and does
// not count towards max.
std::vector<std::pair<TMailJob, std::string>> TOutbox::ReadUntold(int max) {
  std::vector<std::pair<TMailJob, std::string>> untold;
  const auto rows = TQuery::Rows(FDatabase,
                                 "SELECT " + Q(fldMailID) + ", " + Q(fldMailText) + ", " + Q(fldMailResult) +
                                     " FROM " + Table(FDatabase) + " WHERE " + Q(fldMailState) + " = ? AND " +
                                     Q(fldMailText) + " IS NOT NULL ORDER BY " + Q(fldMailID),
                                 {TValue(int(oxLost))});
  for (const TValues& row : rows) {
    if (int(untold.size()) >= max) break;
    try {
      TMailJob job = ReadOutboxFields(RowText(row[1]));
      job.OutboxID = row[0].AsInteger();
      untold.emplace_back(std::move(job), row[2].AsString());
    } catch (const std::exception& error) {
      // Nobody can be told of a mail that cannot be read: its words stay.
      WriteTrace("Mail", "A mail given up (" + row[0].AsString() + ") cannot be read: " + error.what());
      MarkTold(row[0].AsInteger());
    }
  }
  return untold;
}

// The text must still be there, so when several programs report the same mail only the first to
// clear it gets true.
bool TOutbox::MarkTold(int64_t id) {
  return Update(FDatabase,
                "UPDATE " + Table(FDatabase) + " SET " + Q(fldMailText) + " = NULL WHERE " + Q(fldMailID) +
                    " = :i AND " + Q(fldMailState) + " = :l AND " + Q(fldMailText) + " IS NOT NULL",
                {TValue(id), TValue(int(oxLost))}) == 1;
}

// Takes over mails nobody works on any more, at most max of them, in id order. The rows are read
// first and then claimed one by one, since any may change in between. The set held names the mails
// this process still has in hand; all takes deferred mails before their time.
std::vector<TMailJob> TOutbox::TakeLeft(const std::set<int64_t>& held, int max, bool all) {
  std::vector<TMailJob> taken;
  const std::string table = Table(FDatabase);
  const TDateTime now = NowUtc();
  const auto rows = TQuery::Rows(FDatabase,
                                 "SELECT " + Q(fldMailID) + ", " + Q(fldMailOwner) + ", " + Q(fldMailHeldUntil) + ", " +
                                     Q(fldMailState) + ", " + Q(fldMailHanded) + ", CASE WHEN " + Q(fldMailResult) +
                                     " IS NULL THEN 0 ELSE 1 END FROM " + table + " WHERE " +
                                     Q(fldMailState) + " < ? ORDER BY " + Q(fldMailID),
                                 {TValue(int(oxSent))});
  for (const TValues& row : rows) {
    if (int(taken.size()) >= max) break;
    const int64_t id = row[0].AsInteger();
    const std::string owner = row[1].AsString();
    const int state = int(row[3].AsInteger());
    bool free = false;
    if (owner.empty()) {
      // Held by nobody: given back, or told to wait until its next try.
      free = all || row[2].IsNull() || row[2].AsFloat() <= now;
    } else if (owner == Me()) {
      // A row under our own name that the caller no longer has in hand would otherwise stay held
      // for as long as this process renews it.
      free = held.count(id) == 0;
    } else {
      TProcessIdentity identity;
      const bool thisHost = ReadProcessIdentity(owner, identity) && identity.Host == ThisProcess().Host;
      // On this host the process itself is asked, so a crashed program's mails are free at once
      // and a living one's stay its own even after the hold ran out. Another host's processes
      // cannot be asked, so there only the hold counts. An owner text that cannot be read is
      // treated like another host.
      free = thisHost ? !ProcessMayRun(identity) : row[2].AsFloat() < now;
    }
    if (!free) continue;
    // Taken only where it is still as read: two programs never both take it.
    const std::string guard = owner.empty() ? Q(fldMailOwner) + " IS NULL" : Q(fldMailOwner) + " = :o";
    TValues values{TValue(Me()), TValue(HoldEnd()), TValue(int(oxWaiting)), TValue(id), TValue(state)};
    // The owner's mark stands last in the statement, so its value goes last.
    if (!owner.empty()) values.push_back(TValue(owner));
    const int changed = Update(FDatabase,
                               "UPDATE " + table + " SET " + Q(fldMailOwner) + " = :m, " + Q(fldMailHeldUntil) +
                                   " = :u, " + Q(fldMailState) + " = :w WHERE " + Q(fldMailID) + " = :i AND " +
                                   Q(fldMailState) + " = :s AND " + guard,
                               values);
    if (changed != 1) continue;
    try {
      // The text is fetched only after the claim is won, so large mails are not read for rows
      // another program gets.
      const TValue text = FDatabase.QueryValue(
          "SELECT " + Q(fldMailText) + " FROM " + table + " WHERE " + Q(fldMailID) + " = ?", {TValue(id)});
      TMailJob job = ReadOutboxText(RowText(text));
      job.OutboxID = id;
      if (!FDatabase.IsSQLBased()) job.OutboxFolder = FDatabase.Directory();
      // Told to wait by a program (held by nobody, with the words of why),
      // or left by one that ended.
      job.Waited = owner.empty() && row[5].AsInteger() != 0;
      job.LeftBefore = !job.Waited;
      // Handed whole before (and never marked sent): the server may have it.
      job.MaybeSentBefore = state == oxHanded || row[4].AsInteger() > 0;
      taken.push_back(std::move(job));
    } catch (const std::exception& error) {
      WriteTrace("Mail", "A mail of the outbox (" + std::to_string(id) + ") cannot be read: " + error.what());
      // Closed as lost, or the same unreadable row would be taken and fail again at every call.
      MarkDone(id, oxLost, std::string("The mail cannot be read: ") + error.what());
    }
  }
  return taken;
}

// Renews every unfinished row of this process in one statement. It has to run more often than
// HoldMinutes, or programs on other hosts see the hold as ended and take the mails. Deferred mails
// have no owner and keep their next try.
void TOutbox::KeepHeld() {
  Update(FDatabase,
         "UPDATE " + Table(FDatabase) + " SET " + Q(fldMailHeldUntil) + " = :u WHERE " + Q(fldMailOwner) +
             " = :o AND " + Q(fldMailState) + " < :d",
         {TValue(HoldEnd()), TValue(Me()), TValue(int(oxSent))});
}

// Both times are local day serials, so PurgeDays is subtracted directly. Unfinished rows are kept
// however old they are.
void TOutbox::Purge() {
  Update(FDatabase,
         "DELETE FROM " + Table(FDatabase) + " WHERE " + Q(fldMailState) + " >= :d AND " + Q(fldMailDone) + " < :t",
         {TValue(int(oxSent)), TValue(NowDateTime() - PurgeDays)});
}

// ---------------------------------------------------------------- TOutboxScope

TOutboxScope::TOutboxScope(TDatabase& database) : FDatabase(database) {
  // A scope inside another one does not become the current one; FActive records which scope has to
  // clear the pointer.
  if (!CurrentScope) {
    CurrentScope = this;
    FActive = true;
  }
}

TOutboxScope::~TOutboxScope() {
  if (FActive) CurrentScope = nullptr;
  // Not committed: the rows went back with the transaction; the files the
  // mails were made with go too.
  for (const TMailJob& job : FJobs)
    if (!job.OwnedFolder.empty()) {
      // The form with an error code does not throw, as a destructor must not. A folder that cannot
      // be removed is left behind.
      std::error_code ignored;
      fs::remove_all(job.OwnedFolder, ignored);
    }
}

TOutboxScope* TOutboxScope::Current() { return CurrentScope; }

// Stores the mail at once, inside whatever transaction the caller has open, but keeps the job back
// from the queue until Commit.
void TOutboxScope::Write(TMailJob job) {
  try {
    job.OutboxID = WriteOutboxMail(FDatabase, job);
    if (!FDatabase.IsSQLBased()) job.OutboxFolder = FDatabase.Directory();
  } catch (const std::exception& error) {
    // The first failure is kept, as later ones may only follow from it. The exception still goes
    // on to the caller.
    if (FError.empty()) FError = "The mail \"" + job.Subject + "\" cannot be stored: " + error.what();
    throw;
  }
  FJobs.push_back(std::move(job));
}

// Commits nothing in the database: it belongs after the transaction's own commit. The jobs are
// swapped out first, so the destructor finds none and leaves their files to the queue.
void TOutboxScope::Commit(TMailQueue& queue) {
  std::vector<TMailJob> jobs;
  jobs.swap(FJobs);
  if (!jobs.empty()) queue.TakeCommitted(std::move(jobs));
}
