#include "maintenance/Tu.h"

#include "data/StringList.h"
#include "maintenance/FailureWords.h"
#include "engine/Database.h"

#include "SqliteFile.h"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <memory>
#include <system_error>

namespace fs = std::filesystem;

namespace {

constexpr int64_t MinRowid = std::numeric_limits<int64_t>::min();
constexpr int64_t MaxRowid = std::numeric_limits<int64_t>::max();

[[noreturn]] void Raise(const std::string& message, const std::string& step) {
  throw ETUtilityError(message + "\r\nTrying " + step);
}

// The stored spelling of a table, empty when the schema has none.
std::string StoredName(TSqliteFile& file, const std::string& tableName) {
  TSqliteStatement statement(file.Handle(),
                             "SELECT name FROM sqlite_schema WHERE type = 'table' AND name = ?1 COLLATE NOCASE");
  statement.Bind(1, tableName);
  return statement.Step() ? statement.Text(0) : std::string();
}

// The integrity check of one table and its indexes: SQLite's lines, "ok" left
// out; an error of the check itself is one more line.
std::vector<std::string> IntegrityMessages(TSqliteFile& file, const std::string& table, bool& checkFailed) {
  std::vector<std::string> messages;
  checkFailed = false;
  try {
    TSqliteStatement statement(file.Handle(), "PRAGMA integrity_check(" + QuoteIdent(table) + ")");
    while (statement.Step()) {
      std::string line = statement.Text(0);
      const std::string prefix = "*** in database main ***\n";
      if (line.rfind(prefix, 0) == 0) line.erase(0, prefix.size());
      if (line != "ok") messages.push_back(line);
    }
  } catch (const ESqliteCancelled&) {
    throw;
  } catch (const ESqliteError& e) {
    messages.push_back(e.what());
    checkFailed = true;
  }
  return messages;
}

// Reads rows in rowid order from a start on, skipping what cannot be read.
class TRowSalvage {
 public:
  // The table of the schema given ("main", or empty for the first match).
  TRowSalvage(TSqliteFile& file, const std::string& schema, const std::string& table)
      : FFile(file),
        FRead(file.Handle(), "SELECT rowid, * FROM " + Qualified(schema, table) + " WHERE rowid >= ?1 ORDER BY rowid"),
        FProbe(file.Handle(),
               "SELECT rowid, * FROM " + Qualified(schema, table) + " WHERE rowid >= ?1 ORDER BY rowid LIMIT 1") {}

  // Calls row for every readable row (the rowid and the table's cells);
  // lost gets each unreadable stretch (the last row read before it, the
  // first after it; MinRowid / MaxRowid at the ends). Stops after the first
  // readable row when firstOnly is set. Returns the rows read.
  int64_t Run(const std::function<void(int64_t, TSqliteRow&)>& row, const std::function<void(int64_t, int64_t)>& lost,
              bool firstOnly = false) {
    int64_t count = 0;
    int64_t from = MinRowid;
    int64_t last = MinRowid;
    bool any = false;
    while (true) {
      bool failed = false;
      bool progressed = false;
      try {
        FRead.Reset();
        FRead.Bind(1, from);
        while (FRead.Step()) {
          last = FRead.Integer(0);
          any = progressed = true;
          TSqliteRow cells;
          for (int c = 1; c < FRead.ColumnCount(); ++c) cells.push_back(FRead.Cell(c));
          ++count;
          if (row) row(last, cells);
          if (firstOnly) return count;
        }
      } catch (const ESqliteError& e) {
        if (!e.Corrupt()) throw;
        failed = true;
      }
      if (!failed) return count;
      // The first start not tried yet: after the last row read, or past a
      // start that read nothing.
      int64_t lo = progressed ? last : from;
      if (lo == MaxRowid) {
        if (lost) lost(any ? last : MinRowid, MaxRowid);
        return count;
      }
      ++lo;
      int64_t next = 0, nextRow = MaxRowid;
      if (!FindReadable(lo, next) || !RowAt(next, nextRow) || nextRow == MaxRowid) {
        if (lost) lost(any ? last : MinRowid, MaxRowid);
        return count;
      }
      if (lost) lost(any ? last : MinRowid, nextRow);
      from = next;
    }
  }

 private:
  static std::string Qualified(const std::string& schema, const std::string& table) {
    return (schema.empty() ? std::string() : schema + ".") + QuoteIdent(table);
  }
  // Whether a read from the rowid on works; the first rowid found in row
  // (MaxRowid when none follows).
  bool RowAt(int64_t start, int64_t& row) {
    try {
      FProbe.Reset();
      FProbe.Bind(1, start);
      row = FProbe.Step() ? FProbe.Integer(0) : MaxRowid;
      return true;
    } catch (const ESqliteError& e) {
      if (!e.Corrupt()) throw;
      return false;
    }
  }
  bool Probe(int64_t start) {
    int64_t ignored = 0;
    return RowAt(start, ignored);
  }
  // The smallest start at or above lo from which a read works (found by
  // doubling steps, then halving back); false when none does.
  bool FindReadable(int64_t lo, int64_t& result) {
    if (Probe(lo)) {
      result = lo;
      return true;
    }
    int64_t failing = lo;
    int64_t step = 1;
    int64_t good = 0;
    while (true) {
      if (failing > MaxRowid - step) {
        if (failing == MaxRowid || !Probe(MaxRowid)) return false;
        good = MaxRowid;
        break;
      }
      const int64_t candidate = failing + step;
      if (Probe(candidate)) {
        good = candidate;
        break;
      }
      failing = candidate;
      if (step < (int64_t(1) << 61)) step *= 2;
    }
    while (good - failing > 1) {
      const int64_t middle = failing + (good - failing) / 2;
      if (Probe(middle))
        good = middle;
      else
        failing = middle;
    }
    result = good;
    return true;
  }

  TSqliteFile& FFile;
  TSqliteStatement FRead;
  TSqliteStatement FProbe;
};

std::string RowText(int64_t row) {
  if (row == MinRowid) return "the start";
  if (row == MaxRowid) return "the end";
  return "row " + std::to_string(row);
}

// Copies a database file (and its write-ahead log) byte for byte.
void CopyDatabaseFile(const std::string& source, const std::string& dest) {
  std::error_code ec;
  fs::copy_file(source, dest, fs::copy_options::overwrite_existing, ec);
  if (ec) throw std::runtime_error("Cannot copy " + source + " to " + dest + ": " + ec.message());
  const std::string wal = source + "-wal";
  if (fs::exists(wal, ec) && fs::file_size(wal, ec) > 0) {
    fs::copy_file(wal, dest + "-wal", fs::copy_options::overwrite_existing, ec);
    if (ec) throw std::runtime_error("Cannot copy " + wal + ": " + ec.message());
  } else {
    fs::remove(dest + "-wal", ec);
  }
}

struct TSchemaRow {
  std::string Type, Name, Sql;
};

// The rows of the table in the stretches that could not be read, as an index
// of the table still lists them: a scan of the index alone (every index holds
// the row numbers), which never reads the table's own pages. False when no
// index of the table reads.
bool LostByIndex(TSqliteFile& file, const std::string& table, const std::vector<std::pair<int64_t, int64_t>>& lost,
                 std::vector<int64_t>& rowids) {
  std::vector<std::string> indexes;
  try {
    TSqliteStatement list(file.Handle(), "SELECT name, partial FROM pragma_index_list(" + SqlText(table) + ", 'main')");
    while (list.Step())
      if (list.Integer(1) == 0) indexes.push_back(list.Text(0));   // a partial index lists some rows only
  } catch (const ESqliteCancelled&) {
    throw;
  } catch (const ESqliteError&) {
    return false;
  }
  for (const std::string& index : indexes) {
    try {
      std::vector<int64_t> found;
      TSqliteStatement scan(file.Handle(), "SELECT rowid FROM main." + QuoteIdent(table) + " INDEXED BY " +
                                               QuoteIdent(index) + " WHERE rowid > ?1 AND rowid < ?2");
      for (const auto& [after, before] : lost) {
        scan.Reset();
        scan.Bind(1, after);
        scan.Bind(2, before);
        while (scan.Step()) found.push_back(scan.Integer(0));
      }
      std::sort(found.begin(), found.end());
      found.erase(std::unique(found.begin(), found.end()), found.end());
      rowids = std::move(found);
      return true;
    } catch (const ESqliteCancelled&) {
      throw;
    } catch (const ESqliteError&) {
      // This index is damaged too (or cannot be scanned alone): the next one.
    }
  }
  return false;
}

// The table's one integer key field, whose values are its row numbers; empty
// when it has none.
std::string RowidKeyField(TSqliteFile& file, const std::string& table) {
  std::string key;
  int keys = 0;
  try {
    TSqliteStatement info(file.Handle(),
                          "SELECT name, type, pk FROM pragma_table_info(" + SqlText(table) + ", 'main')");
    while (info.Step()) {
      if (info.Integer(2) == 0) continue;
      ++keys;
      if (UpperCase(info.Text(1)) == "INTEGER") key = info.Text(0);
    }
  } catch (const ESqliteError&) {
    return {};
  }
  return keys == 1 ? key : std::string();
}

}   // namespace

TTUtility::TTUtility() = default;
TTUtility::~TTUtility() = default;

void TTUtility::Report(int percent, const std::string& message) {
  FStep = message;
  FLastAsked = std::chrono::steady_clock::now();
  if (OnProgress && !OnProgress(percent, message)) throw ETUtilityCancelled();
}

bool TTUtility::StopAsked() {
  if (!OnProgress) return false;
  const auto now = std::chrono::steady_clock::now();
  if (now - FLastAsked < std::chrono::milliseconds(100)) return false;
  FLastAsked = now;
  return !OnProgress(-1, FStep);
}

std::string TTUtility::DatabaseFile() const { return (fs::path(FFolder) / DatabaseFileName).string(); }

std::string TTUtility::BadFolder() const { return (fs::path(FFolder) / "BadTable").string(); }

void TTUtility::SetTableName(const std::string& folder, const std::string& tableName) {
  FFolder.clear();
  FTableName.clear();
  FStatus = 0;
  FMessages.clear();
  if (tableName.empty()) return;
  const std::string file = (fs::path(folder) / DatabaseFileName).string();
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) throw ETUtilityError("Table not found.");
  std::string stored = tableName;
  try {
    TSqliteFile db(file, true);
    stored = StoredName(db, tableName);
    if (stored.empty()) throw ETUtilityError("Table not found.");
  } catch (const ESqliteError& e) {
    if (!e.Corrupt()) throw ETUtilityError(std::string(e.what()) + "\r\nTrying TUFillCURProps");
    // A damaged schema: Verify reports status 3 under the given name.
  }
  FFolder = folder;
  FTableName = stored;
}

void TTUtility::DeleteErrorTable() {
  std::error_code ec;
  if (FFolder.empty() || !fs::exists(fs::path(BadFolder()) / DatabaseFileName, ec)) return;
  try {
    TSqliteFile bad((fs::path(BadFolder()) / DatabaseFileName).string(), false);
    bad.Exec("DROP TABLE IF EXISTS " + QuoteIdent(ErrTableName()));
  } catch (const std::exception&) {
  }
}

int TTUtility::Verify() {
  if (FTableName.empty()) throw ETUtilityError("Invalid TUVerify parameters");
  FStatus = vsSound;
  FMessages.clear();
  Report(0, "Verifying " + FTableName);
  try {
    TSqliteFile db(DatabaseFile(), true);
    db.SetCancel([this] { return StopAsked(); });
    // The definition: its schema row and its columns must read.
    try {
      if (StoredName(db, FTableName).empty()) throw ETUtilityError("Table not found.");
      TSqliteStatement columns(db.Handle(), "SELECT name FROM pragma_table_info(" + SqlText(FTableName) + ")");
      if (!columns.Step()) throw ESqliteError(SQLITE_CORRUPT, "The table's definition has no fields.");
    } catch (const ESqliteError& e) {
      if (!e.Corrupt()) throw;
      FMessages.push_back(e.what());
      FStatus = vsDefinition;
    }
    if (FStatus == vsSound) {
      bool checkFailed = false;
      FMessages = IntegrityMessages(db, FTableName, checkFailed);
      Report(50, "Verifying " + FTableName);
      if (!FMessages.empty()) {
        // Do the rows read from the first to the last?
        bool allRows = true;
        try {
          TSqliteStatement scan(db.Handle(), "SELECT rowid, * FROM " + QuoteIdent(FTableName) + " ORDER BY rowid");
          while (scan.Step()) {
          }
        } catch (const ESqliteError& e) {
          if (!e.Corrupt()) throw;
          allRows = false;
        }
        if (allRows) {
          FStatus = vsIndexes;
        } else {
          TRowSalvage salvage(db, {}, FTableName);
          FStatus = salvage.Run(nullptr, nullptr, true) > 0 ? vsRows : vsUnreadable;
        }
      }
    }
  } catch (const ETUtilityError&) {
    throw;
  } catch (const ESqliteCancelled&) {
    throw ETUtilityCancelled();
  } catch (const std::exception& e) {
    Raise(e.what(), "TUVerifyTable");
  }
  if (FStatus != vsSound) WriteErrorTable();
  Report(100, "Verifying " + FTableName);
  return FStatus;
}

void TTUtility::WriteErrorTable() {
  std::error_code ec;
  fs::create_directories(BadFolder(), ec);
  try {
    TSession session("TUtilSession");
    TDatabase& bad = session.OpenDatabase("BadTable", BadFolder(), true);
    if (bad.TableExists(ErrTableName())) bad.DeleteTable(ErrTableName());
    bad.CreateTable(ErrTableName(),
                    {{"Error Code", ftSmallint, 0, false, 1},
                     {"Error Level", ftSmallint, 0, false, 2},
                     {"Error Message", ftString, 150, false, 3}},
                    {});
    TTransaction transaction(bad);
    // In words: what SQLite's check said, told for a person.
    for (const auto& message : FMessages)
      bad.ExecSQL("INSERT INTO " + QuoteIdent(ErrTableName()) +
                      " (\"Error Code\", \"Error Level\", \"Error Message\") VALUES (?, ?, ?)",
                  {int64_t(FStatus), int64_t(FStatus), IntegrityWords(message).substr(0, 150)});
    transaction.Commit();
  } catch (const std::exception& e) {
    Raise(e.what(), "TUVerifyTable");
  }
}

TRebuildResult TTUtility::Rebuild() {
  if (FTableName.empty() || (FStatus != vsIndexes && FStatus != vsRows))
    throw ETUtilityError("Invalid TURebuild parameters");
  TRebuildResult result;
  const std::string table = FTableName;
  std::error_code ec;
  fs::create_directories(BadFolder(), ec);
  if (!fs::is_directory(BadFolder(), ec)) Raise("Invalid directory path", "TURebuildTable");

  try {
    // The damaged file as it is, before anything changes.
    Report(-1, "Copying the damaged file");
    {
      TSqliteFile db(DatabaseFile(), false);
      try {
        db.Exec("PRAGMA wal_checkpoint(TRUNCATE)");
      } catch (const ESqliteError&) {
      }
      CopyDatabaseFile(DatabaseFile(), (fs::path(BadFolder()) / BackupCopyName()).string());
    }

    // Indexes only: REINDEX is enough when it clears the check.
    if (FStatus == vsIndexes) {
      try {
        TSqliteFile db(DatabaseFile(), false);
        db.SetCancel([this] { return StopAsked(); });
        db.Exec("REINDEX " + QuoteIdent(table));
        bool failed = false;
        if (IntegrityMessages(db, table, failed).empty()) {
          result.Reindexed = true;
          result.RowsRead = result.RowsWritten = db.QueryInteger("SELECT COUNT(*) FROM " + QuoteIdent(table));
          return result;
        }
      } catch (const ESqliteCancelled&) {
        throw;
      } catch (const ESqliteError&) {
        // A damaged index page, or rows that break a unique index: the
        // rebuild below copes with both.
      }
    }

    // The repair database and its tables for this table.
    {
      TSession session("TUtilSession");
      TDatabase& bad = session.OpenDatabase("BadTable", BadFolder(), true);
      if (bad.TableExists(ProbTableName())) bad.DeleteTable(ProbTableName());
      bad.CreateTable(ProbTableName(),
                      {{"Problem", ftString, 150, false, 1},
                       {"After Row", ftFloat, 0, false, 2},
                       {"Before Row", ftFloat, 0, false, 3}},
                      {});
    }

    const std::string badFile = (fs::path(BadFolder()) / DatabaseFileName).string();
    const std::string kept = QuoteIdent(table + "_Salvage");
    const std::string salvageTable = "bad." + kept;
    std::unique_ptr<TSqliteFile> db;

    // Reading the rows, dropping the damaged table, making it anew and
    // writing the rows back happen in one transaction under the database's
    // write lock: a row that another program or an SQL writer saves or
    // deletes meanwhile waits for the rebuilt table instead of being lost
    // with the damaged one (or coming back after its delete).
    bool orphaned = false;
    for (bool replaced = false; !replaced;) {
      result.RowsRead = result.RowsWritten = result.KeyViolations = 0;
      result.LostRanges.clear();
      db = std::make_unique<TSqliteFile>(DatabaseFile(), false);
      db->SetCancel([this] { return StopAsked(); });
      db->Exec("ATTACH DATABASE " + SqlText(badFile) + " AS bad");
      db->Exec("BEGIN IMMEDIATE");
      try {
        // The definition: table, indexes and triggers as written.
        std::vector<TSchemaRow> schema;
        {
          TSqliteStatement rows(
              db->Handle(),
              "SELECT type, name, sql FROM main.sqlite_schema WHERE tbl_name = ?1 AND sql IS NOT NULL "
              "ORDER BY (type = 'table') DESC, (type = 'index') DESC, rowid");
          rows.Bind(1, table);
          while (rows.Step()) schema.push_back({rows.Text(0), rows.Text(1), rows.Text(2)});
        }
        if (schema.empty() || schema.front().Type != "table") Raise("Table not found.", "TUFillCRTblDesc");
        std::vector<std::pair<std::string, std::string>> columns;   // name, declared type
        {
          TSqliteStatement info(db->Handle(),
                                "SELECT name, type FROM pragma_table_info(" + SqlText(table) + ", 'main')");
          while (info.Step()) columns.emplace_back(info.Text(0), info.Text(1));
        }
        std::string names, marks, plainColumns;
        for (size_t i = 0; i < columns.size(); ++i) {
          names += (i ? ", " : "") + QuoteIdent(columns[i].first);
          marks += (i ? ", ?" : "?");
          plainColumns += (i ? ", " : "") + QuoteIdent(columns[i].first) + " " + columns[i].second;
        }

        // Every readable row, kept in the repair database until the rebuilt
        // table holds it. The rows are read through a connection of their
        // own: a damaged page met by a read would make SQLite refuse every
        // later write of the connection that met it. The reader sees what
        // the writer sees, as the write lock is held.
        Report(-1, "Reading the rows of " + table);
        std::vector<std::pair<int64_t, int64_t>> lost;
        {
          db->Exec("DROP TABLE IF EXISTS " + salvageTable);
          db->Exec("CREATE TABLE " + salvageTable + " (" + plainColumns + ")");
          TSqliteStatement keep(db->Handle(),
                                "INSERT INTO " + salvageTable + " (" + names + ") VALUES (" + marks + ")");
          TSqliteFile reader(DatabaseFile(), true);
          reader.SetCancel([this] { return StopAsked(); });
          TRowSalvage salvage(reader, "main", table);
          result.RowsRead = salvage.Run(
              [&](int64_t, TSqliteRow& cells) {
                keep.Reset();
                for (size_t c = 0; c < cells.size() && c < columns.size(); ++c) keep.BindCell(int(c + 1), cells[c]);
                keep.Step();
              },
              [&](int64_t after, int64_t before) { lost.emplace_back(after, before); });
          // How many rows (and which) the unreadable stretches held.
          if (!lost.empty()) {
            if (LostByIndex(reader, table, lost, result.LostRowids)) {
              result.RowsLost = int64_t(result.LostRowids.size());
            } else {
              result.LostExact = false;
              result.RowsLost = 0;
              for (const auto& [after, before] : lost) {
                if (after == MinRowid || before == MaxRowid) {
                  result.RowsLost = -1;
                  break;
                }
                result.RowsLost += before - after - 1;
              }
            }
            result.KeyField = RowidKeyField(reader, table);
            result.RowidIsKey = !result.KeyField.empty();
          }
        }

        // Take the damaged table out: DROP frees its pages. When a damaged
        // page stops that, SQLite gives the whole transaction up: it starts
        // again, reading the rows afresh, and the table's schema rows go on
        // their own (its pages stay unused until the next VACUUM).
        if (!orphaned) {
          try {
            db->Exec("DROP TABLE main." + QuoteIdent(table));
          } catch (const ESqliteError& e) {
            if (!e.Corrupt()) throw;
            if (!sqlite3_get_autocommit(db->Handle())) db->Exec("ROLLBACK");
            orphaned = true;
            continue;
          }
        } else {
          db->Exec("PRAGMA writable_schema = ON");
          {
            TSqliteStatement remove(db->Handle(), "DELETE FROM main.sqlite_schema WHERE tbl_name = ?1");
            remove.Bind(1, table);
            remove.Step();
          }
          // Turns the switch off and reads the schema afresh.
          db->Exec("PRAGMA writable_schema = RESET");
        }

        Report(-1, "Writing the rows of " + table);
        for (const auto& row : schema) db->Exec(row.Sql);
        db->Exec("DROP TABLE IF EXISTS bad." + QuoteIdent(KeyVTableName()));
        db->Exec("CREATE TABLE bad." + QuoteIdent(KeyVTableName()) + " (" + plainColumns + ")");
        TSqliteStatement insert(db->Handle(),
                                "INSERT INTO main." + QuoteIdent(table) + " (" + names + ") VALUES (" + marks + ")");
        TSqliteStatement keyv(
            db->Handle(), "INSERT INTO bad." + QuoteIdent(KeyVTableName()) + " (" + names + ") VALUES (" + marks + ")");
        {
          TSqliteStatement saved(db->Handle(), "SELECT " + names + " FROM " + salvageTable + " ORDER BY rowid");
          int64_t done = 0;
          while (saved.Step()) {
            TSqliteRow cells;
            for (int c = 0; c < saved.ColumnCount(); ++c) cells.push_back(saved.Cell(c));
            insert.Reset();
            for (size_t c = 0; c < cells.size(); ++c) insert.BindCell(int(c + 1), cells[c]);
            try {
              insert.Step();
              ++result.RowsWritten;
            } catch (const ESqliteError& e) {
              if ((e.Code() & 0xff) != SQLITE_CONSTRAINT) throw;
              keyv.Reset();
              for (size_t c = 0; c < cells.size(); ++c) keyv.BindCell(int(c + 1), cells[c]);
              keyv.Step();
              ++result.KeyViolations;
            }
            ++done;
            if (result.RowsRead > 100 && done % (result.RowsRead / 100) == 0)
              Report(int(done * 100 / result.RowsRead), table);
          }
        }
        TSqliteStatement problem(db->Handle(), "INSERT INTO bad." + QuoteIdent(ProbTableName()) +
                                                   " (\"Problem\", \"After Row\", \"Before Row\") VALUES (?1, ?2, ?3)");
        for (const auto& [after, before] : lost) {
          const std::string text =
              "Rows after " + RowText(after) + " and before " + RowText(before) + " could not be read.";
          result.LostRanges.push_back(text);
          problem.Reset();
          problem.Bind(1, text);
          problem.BindCell(2, after == MinRowid ? TSqliteCell{} : TSqliteCell{SQLITE_FLOAT, 0, double(after), {}});
          problem.BindCell(3, before == MaxRowid ? TSqliteCell{} : TSqliteCell{SQLITE_FLOAT, 0, double(before), {}});
          problem.Step();
        }
        // The rows are in the table now: the kept copy goes with the commit.
        db->Exec("DROP TABLE " + salvageTable);
        db->Exec("COMMIT");
        replaced = true;
      } catch (...) {
        try {
          db->Exec("ROLLBACK");
        } catch (const ESqliteError&) {
        }
        throw;
      }
    }
    db->Exec("DETACH DATABASE bad");
    if (orphaned) {
      // Gives the damaged pages back; fails harmlessly while another table
      // of the file is still damaged (the compaction's VACUUM tries again).
      try {
        db->Exec("VACUUM");
      } catch (const ESqliteError&) {
      }
    }
    bool failed = false;
    const auto left = IntegrityMessages(*db, table, failed);
    if (!left.empty()) throw std::runtime_error("The rebuilt table still has errors: " + left.front());
  } catch (const ETUtilityError&) {
    throw;
  } catch (const ESqliteCancelled&) {
    throw ETUtilityCancelled();
  } catch (const std::exception& e) {
    Raise(e.what(), "TURebuildTable");
  }
  Report(100, table);
  return result;
}
