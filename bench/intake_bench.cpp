// The intake's scan cycle against raw SQLite: one cycle over 1,000 request
// files (intake_cycle_1000), then one over 10,000 (intake_cycle), with no
// mailbox and no recipients, into a database of 1,000,000 requests; each
// file claimed, read, saved through the work-request layer's one save routine
// (the row and its change record in one transaction) and moved to the stored
// folder. The baseline inserts the same rows and change records with raw
// SQLite, one transaction each, in the same run. Arguments: [folder] [rows]
// (see BenchDatabase.h).
#include "BenchDatabase.h"
#include "RawSQLite.h"

#include "data/KestroDB.h"
#include "engine/Database.h"
#include "engine/Types.h"
#include "intake/ScanCycle.h"

#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

int RequestFiles = 10000;   // the large cycle; KESTRO_BENCH_FILES overrides it
constexpr int SmallCycle = 1000;

std::string Quote(const std::string& name) { return "\"" + name + "\""; }

// Both sides take their text from these two functions, so the request files and the raw inserts
// carry the same title and description for the same i.
std::string Title(int i) { return "Intake bench request " + std::to_string(i); }
std::string Description(int i) {
  return "Posted from the web form, number " + std::to_string(i) + ".\nThe printer on floor 3 jams.\nPlease look.";
}

}   // namespace

int main(int argc, char** argv) {
  try {
    EnsureDataDictionary();
    // atoi gives 0 for text that does not start with a number, so such a value, like zero or a
    // negative one, leaves the default in force.
    if (const char* files = std::getenv("KESTRO_BENCH_FILES"); files && std::atoi(files) > 0)
      RequestFiles = std::atoi(files);
    TBenchFolder bench;
    if (!PrepareBenchFolder(argc, argv, "intake_bench", bench)) return 1;
    const std::string& folder = bench.Path;

    TSession session("Bench");
    TDatabase& db = session.OpenDatabase("Bench", folder);
    // Counted once, before any cycle, so the printed number leaves out the rows that the cycles
    // add.
    const int64_t count = db.QueryValue("SELECT COUNT(*) FROM " + Quote(tblLog)).AsInteger();
    std::printf("# %lld requests; scan cycles of %d and %d request files against raw SQLite, ms\n", (long long)count,
                SmallCycle, RequestFiles);

    // The installation's settings; each cycle's request files are written
    // afresh, changed long ago.
    {
      // An existing settings file in a named folder is overwritten. The block closes the stream,
      // so the text is on file before the first scan cycle is built.
      std::ofstream ini(fs::path(folder) / "Pavlet.ini", std::ios::trunc);
      ini << "[KESTROLOG]\nTable=Log\n[KESTROLOG.DateStamps]\n_OPEN_DATE\n";
    }
    std::printf("%-17s %10s %10s %8s\n", "# name", "ours_ms", "sqlite_ms", "ratio");
    // Each call adds its requests twice, once through the scan cycle and once through raw SQLite,
    // and nothing here deletes them: 1,000 files leave 2,000 more rows in the table. The raw side
    // therefore runs on a table already larger by `files` rows.
    auto cycle = [&](const char* name, int files) {
      const fs::path messages = fs::path(folder) / "Pavlet" / "Messages";
      fs::create_directories(messages);
      const auto old = fs::file_time_type::clock::now() - std::chrono::minutes(5);
      for (int i = 0; i < files; ++i) {
        char file[32];
        // Padding to five digits makes names such as Msg00042.txt. From 100,000 on they grow
        // longer but stay distinct, and any int fits the buffer.
        std::snprintf(file, sizeof file, "Msg%05d.txt", i);
        const fs::path path = messages / file;
        {
          // Binary mode writes the \r\n pairs unchanged. The stream must close before
          // last_write_time below, since a later flush would set the file's time to now again.
          std::ofstream out(path, std::ios::binary);
          out << "From: someone@example.com\r\nSubject: [KESTROLOG]\r\n\r\n[KESTROLOG]\r\nTitle=" << Title(i)
              << "\r\nOwner=ADMIN\r\nSUBMIT=Send\r\nDescription=" << Description(i) << "\r\n";
        }
        fs::last_write_time(path, old);
      }

      // Ours: one cycle.
      int stored = 0;
      double ours = 0;
      {
        TIntakeHooks hooks;
        // rfind with position 0 is a prefix test: only history lines that begin with "Exception"
        // are printed.
        hooks.AddHistory = [&](const std::string& text, bool) {
          if (text.rfind("Exception", 0) == 0) std::fprintf(stderr, "%s\n", text.c_str());
        };
        TScanCycle scan(db, folder, hooks);
        // Only the cycle itself is timed; writing the files and building the scanner stay outside.
        const auto t0 = TClock::now();
        scan.CheckForMessages();
        ours = std::chrono::duration<double, std::milli>(TClock::now() - t0).count();
        stored = scan.Counters().Stored;
      }
      // A cycle that stored fewer files did less work and its time would mislead, so the run ends
      // here, before the baseline.
      if (stored != files)
        throw std::runtime_error(std::string(name) + ": the cycle stored " + std::to_string(stored) + " of " +
                                 std::to_string(files));

      // Raw SQLite: the same rows and change records, one transaction each,
      // ids from the highest + 1.
      double base = 0;
      {
        // The baseline has its own connection, opened with its statements prepared before the
        // clock starts.
        TRaw raw(db.FileName());
        sqlite3_stmt* maxLog = raw.Prepare("SELECT MAX(" + Quote(fldID) + ") FROM " + Quote(tblLog));
        sqlite3_stmt* maxChange = raw.Prepare("SELECT MAX(" + Quote(fldChangeID) + ") FROM " + Quote(tblLogChg));
        sqlite3_stmt* insertLog = raw.Prepare("INSERT INTO " + Quote(tblLog) + " (" + Quote(fldID) + "," +
                                              Quote(fldTitle) + "," + Quote(fldOwner) + "," + Quote(fldDescription) +
                                              "," + Quote(fldOpenDate) + ") VALUES (?,?,?,?,?)");
        sqlite3_stmt* insertChange = raw.Prepare("INSERT INTO " + Quote(tblLogChg) + " (" + Quote(fldChangeID) + "," +
                                                 Quote(fldID) + "," + Quote(fldUpdated) + "," + Quote(fldUpdatedBy) +
                                                 "," + Quote(fldChangeInfo) + ") VALUES (?,?,?,?,?)");
        const auto t0 = TClock::now();
        for (int i = 0; i < files; ++i) {
          // IMMEDIATE takes the write lock before the two MAX queries, so no other writer can use
          // the same ids before the inserts.
          raw.Exec("BEGIN IMMEDIATE");
          raw.Check(sqlite3_step(maxLog));
          // On an empty table MAX is NULL, which reads as 0, so the first id would be 1. The
          // column must be read before the reset ends the row.
          const int64_t id = sqlite3_column_int64(maxLog, 0) + 1;
          sqlite3_reset(maxLog);
          raw.Check(sqlite3_step(maxChange));
          const int64_t change = sqlite3_column_int64(maxChange, 0) + 1;
          sqlite3_reset(maxChange);
          const std::string title = Title(i), description = Description(i);
          sqlite3_bind_int64(insertLog, 1, id);
          // TRANSIENT makes SQLite copy the text: the binding outlives sqlite3_reset, while the
          // string dies at the end of this turn. The literal "ADMIN" needs no copy.
          sqlite3_bind_text(insertLog, 2, title.c_str(), -1, SQLITE_TRANSIENT);
          sqlite3_bind_text(insertLog, 3, "ADMIN", -1, SQLITE_STATIC);
          sqlite3_bind_text(insertLog, 4, description.c_str(), -1, SQLITE_TRANSIENT);
          sqlite3_bind_double(insertLog, 5, 46000.5);
          raw.Check(sqlite3_step(insertLog));
          sqlite3_reset(insertLog);
          // The change text is put together inside the timed loop, so its cost counts for the
          // baseline. With id 7 and i = 0 the title line ends in ".2=Intake bench request 0".
          const std::string memo = "[Log.Edits]\r\n" + fldID + ".2=" + std::to_string(id) + "\r\n" + fldTitle +
                                   ".2=" + title + "\r\n" + fldOwner + ".2=ADMIN\r\n[Log." + fldDescription +
                                   "]\r\nInf=-1,-1,,,,3,,\r\n" + description + "\r\n";
          sqlite3_bind_int64(insertChange, 1, change);
          sqlite3_bind_int64(insertChange, 2, id);
          sqlite3_bind_double(insertChange, 3, 46000.5);
          sqlite3_bind_text(insertChange, 4, "Pavlet", -1, SQLITE_STATIC);
          sqlite3_bind_text(insertChange, 5, memo.c_str(), -1, SQLITE_TRANSIENT);
          raw.Check(sqlite3_step(insertChange));
          sqlite3_reset(insertChange);
          // One commit per file matches the per-file saving of the scan cycle; a single
          // transaction around the loop would make the baseline far cheaper.
          raw.Exec("COMMIT");
        }
        base = std::chrono::duration<double, std::milli>(TClock::now() - t0).count();
        // The statements are finalized while the connection is still open, and after the time is
        // taken.
        for (sqlite3_stmt* stmt : {maxLog, maxChange, insertLog, insertChange}) sqlite3_finalize(stmt);
      }
      Report(name, ours, base);
      // Milliseconds become seconds first: 10,000 files in 5,000 ms give 2,000 per second.
      std::printf("# %s files per second: ours %.0f, raw SQLite %.0f\n", name, files / (ours / 1000.0),
                  files / (base / 1000.0));
    };
    // The small cycle goes first, so the large one starts on a table with 2,000 more requests.
    cycle("intake_cycle_1000", SmallCycle);
    cycle("intake_cycle", RequestFiles);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "intake_bench: %s\n", e.what());
    return 1;
  }
}
