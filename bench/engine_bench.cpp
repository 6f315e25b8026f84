// engine_bench: the database engine against raw SQLite on the same file in the
// same run.
//
//   engine_bench [folder] [rows]
//
// Without a folder the database is built in a new temporary folder (removed
// at the end) with `rows` demo requests (default 1,000,000). A folder that
// already holds a database is measured as it is; an empty or missing one gets
// a new database with the demo data and is kept.
//
// Each case does the same work both ways and prints one line:
//   name ours_ms sqlite_ms ratio
// where the times are the median milliseconds of one unit of the case's work:
//   open_owner_range  open Log on the owner index, range on one owner, read 50 rows
//   findkey_id        2,000 key searches of random ids on the primary index
//   page_10000        open Log on the primary index and read 10,000 rows forward
//   post_edit         find one request, change its title and post it
//   recno_step        100 times Next and RecNo, from about row 900,000 of the primary index
//   open_while_writing  open_owner_range's open and first page while another
//                     session holds a write transaction on the database
//   page_attachments  open LogAtt and read a page of 50 rows whose 1 MB blobs
//                     are not asked for
//   filter_match      a filter of six conditions (a date range, NOT one
//                     product, a priority range, a list of owners, a status
//                     and a word of the title) over every request: Log paged
//                     on its primary index, reading the six fields, and the
//                     list's Match called on each record; raw SQLite runs the
//                     same conditions as its WHERE
//   filter_select     the same filter as a filtered table scans with it: the
//                     conditions SQL can test go into the cursor's WHERE,
//                     Match decides on the records that come back
//   filtered_open     a filtered table with three conditions and a sort on two
//                     fields of no index, opened to its first 50 rows; raw
//                     SQLite runs the conditions, the order and a LIMIT
//   range_count       the record count of a filtered table under a range on
//                     one owner (the count cache cleared each time)
//   save_request      an edited request saved as the work-request window
//                     saves it, through the work-request layer's one save
//                     routine: the checks, the post and its change record
//                     (with the memo of what changed) in one transaction,
//                     and 50 notification rules tested against it (mail
//                     sending stubbed); raw SQLite reads the row, updates it
//                     and inserts a change record of the same size
//   change_poll       other users' changes: the ids of the 1,000 newest of
//                     1,000,000 change records (LogChg is filled up to that
//                     many first), as a list window's poll collects them
//   calc_fields_page  a page of 50 requests (from the first that has children)
//                     with their calculated fields: days open, due dates,
//                     notes, root and the children and effort totals over
//                     each request's relation tree; raw SQLite reads the same
//                     rows, notes and relation rows with the same walk
// The raw side reads every column of every row it visits, as a cursor does
// (but the blobs page_attachments does not ask for); the filter cases read
// the records that match, both ways.
//
// For a profile of some cases: ENGINE_BENCH_ONLY=name[,name...] runs those
// alone.
#include "data/AppUtils.h"
#include "data/DemoData.h"
#include "data/FilterTable.h"
#include "data/Filters.h"
#include "data/Globals.h"
#include "data/IniMemo.h"
#include "data/KestroDB.h"
#include "data/KestroSchema.h"
#include "data/VeskChangeHist.h"
#include "data/VeskNotify.h"
#include "data/VeskSQL.h"
#include "engine/Query.h"
#include "engine/Table.h"
#include "requests/RequestChecks.h"
#include "requests/RequestPerson.h"
#include "requests/RequestSave.h"
#include "requests/RequestSession.h"

#include "BenchDatabase.h"
#include "RawSQLite.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int FindKeyBatch = 2000;
constexpr int RangeRows = 50;
constexpr int PageRows = 10000;
constexpr int RecNoSteps = 100;
constexpr int RecNoStart = 900000;
constexpr int AttachmentRows = 50;

std::string Quote(const std::string& name) { return "\"" + name + "\""; }

// Reads every column of the current row, as a cursor loads its record.
size_t ReadRow(sqlite3_stmt* stmt) {
  size_t bytes = 0;
  const int columns = sqlite3_column_count(stmt);
  for (int i = 0; i < columns; ++i) {
    switch (sqlite3_column_type(stmt, i)) {
      case SQLITE_INTEGER:
        bytes += size_t(sqlite3_column_int64(stmt, i) & 1);
        break;
      case SQLITE_FLOAT:
        bytes += size_t(sqlite3_column_double(stmt, i) > 0);
        break;
      case SQLITE_TEXT:
        bytes += std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt, i)),
                             size_t(sqlite3_column_bytes(stmt, i)))
                     .size();
        break;
      case SQLITE_BLOB:
        bytes += size_t(sqlite3_column_bytes(stmt, i));
        break;
      default:
        break;
    }
  }
  return bytes;
}

// Whether ENGINE_BENCH_ONLY (names separated by commas) leaves the case in.
bool Wanted(const std::string& name) {
  const char* only = std::getenv("ENGINE_BENCH_ONLY");
  if (!only || !*only) return true;
  const std::string list = std::string(",") + only + ",";
  return list.find("," + name + ",") != std::string::npos;
}

size_t ReadRecord(TDataSet& dataSet) {
  size_t bytes = 0;
  for (const auto& value : dataSet.CurrentValues()) bytes += value.IsText() ? value.AsString().size() : 1;
  return bytes;
}

// The fields of the current record but its blobs, as a list shows them.
size_t ReadListFields(TDataSet& dataSet) {
  size_t bytes = 0;
  for (int i = 0; i < dataSet.FieldCount(); ++i) {
    TField& field = dataSet.Fields(i);
    if (field.IsBlob()) continue;
    const TValue value = field.Value();
    bytes += value.IsText() ? value.AsString().size() : 1;
  }
  return bytes;
}

}   // namespace

int main(int argc, char** argv) {
  try {
    EnsureDataDictionary();
    TBenchFolder bench;
    if (!PrepareBenchFolder(argc, argv, "engine_bench", bench)) return 1;
    const std::string& folder = bench.Path;

    // Every program of ours keeps one (it refreshes the registry rows and
    // lets go of the rows of ended uses).
    THeartbeatKeeper heartbeat;
    TSession session("Bench");
    TDatabase& db = session.OpenDatabase("Bench", folder);
    TRaw raw(db.FileName());
    const int64_t count = db.QueryValue("SELECT COUNT(*) FROM " + Quote(tblLog)).AsInteger();
    const int64_t maxId = db.QueryValue("SELECT MAX(" + Quote(fldID) + ") FROM " + Quote(tblLog)).AsInteger();
    if (count == 0) throw std::runtime_error("the database holds no work requests");
    std::printf("# %lld requests; times in ms per unit of work (median)\n", (long long)count);
    std::printf("%-17s %10s %10s %8s\n", "# name", "ours_ms", "sqlite_ms", "ratio");

    std::mt19937_64 random(42);
    auto randomId = [&] { return int64_t(random() % uint64_t(maxId)) + 1; };
    std::vector<std::string> owners;
    {
      TQuery query(&db);
      query.SetSQL("SELECT DISTINCT " + Quote(fldOwner) + " FROM " + Quote(tblLog) + " WHERE " + Quote(fldID) +
                   " <= 5000");
      query.Open();
      for (query.First(); !query.Eof(); query.Next()) owners.push_back(query.Fields(0).AsString());
      query.Close();
    }
    size_t ownerNo = 0;
    auto nextOwner = [&] { return owners[ownerNo++ % owners.size()]; };

    // (a) Open Log on the owner index with a range on one owner; first 50 rows.
    // The same work, ours and raw, serves (f).
    auto openOwnerRange = [&] {
      TTable table(&db);
      table.SetTableName(tblLog);
      table.SetIndexName(idxOwner);
      table.Open();
      std::string owner = nextOwner();
      table.SetRange({owner}, {owner});
      for (int i = 0; i < RangeRows && !table.Eof(); ++i, table.Next()) Sink = Sink + ReadRecord(table);
      table.Close();
    };
    const std::string ownerRangeSql =
        "SELECT * FROM " + Quote(tblLog) + " WHERE " + Quote(fldOwner) + " = ?1 COLLATE KUPPER ORDER BY " +
        Quote(fldOwner) + " COLLATE KUPPER, " + Quote(fldClosed) + " COLLATE KUPPER, " + Quote(fldPriority) +
        " COLLATE KUPPER, " + Quote(fldID) + " COLLATE KUPPER LIMIT " + std::to_string(RangeRows);
    auto rawOwnerRange = [&] {
      sqlite3_stmt* stmt = raw.Prepare(ownerRangeSql);
      std::string owner = nextOwner();
      sqlite3_bind_text(stmt, 1, owner.c_str(), int(owner.size()), SQLITE_TRANSIENT);
      while (sqlite3_step(stmt) == SQLITE_ROW) Sink = Sink + ReadRow(stmt);
      sqlite3_finalize(stmt);
    };
    if (Wanted("open_owner_range")) Report("open_owner_range", MedianMs(openOwnerRange), MedianMs(rawOwnerRange));

    // (b) Key searches on the primary index.
    if (Wanted("findkey_id")) {
      TTable table(&db);
      table.SetTableName(tblLog);
      table.Open();
      double ours = MedianMs([&] {
        for (int i = 0; i < FindKeyBatch; ++i)
          if (table.FindKey({randomId()})) Sink = Sink + ReadRecord(table);
      });
      table.Close();
      sqlite3_stmt* stmt = raw.Prepare("SELECT * FROM " + Quote(tblLog) + " WHERE " + Quote(fldID) + " = ?1");
      double sqlite = MedianMs([&] {
        for (int i = 0; i < FindKeyBatch; ++i) {
          sqlite3_bind_int64(stmt, 1, randomId());
          if (sqlite3_step(stmt) == SQLITE_ROW) Sink = Sink + ReadRow(stmt);
          sqlite3_reset(stmt);
        }
      });
      sqlite3_finalize(stmt);
      Report("findkey_id", ours, sqlite);
    }

    // (c) Paging 10,000 rows forward from the start of the primary index.
    if (Wanted("page_10000")) {
      double ours = MedianMs([&] {
        TTable table(&db);
        table.SetTableName(tblLog);
        table.Open();
        int n = 0;
        for (table.First(); n < PageRows && !table.Eof(); ++n, table.Next()) Sink = Sink + ReadRecord(table);
        table.Close();
      });
      const std::string sql =
          "SELECT * FROM " + Quote(tblLog) + " ORDER BY " + Quote(fldID) + " LIMIT " + std::to_string(PageRows);
      double sqlite = MedianMs([&] {
        sqlite3_stmt* stmt = raw.Prepare(sql);
        while (sqlite3_step(stmt) == SQLITE_ROW) Sink = Sink + ReadRow(stmt);
        sqlite3_finalize(stmt);
      });
      Report("page_10000", ours, sqlite);
    }

    // (d) One edited request posted (each post is its own transaction).
    if (Wanted("post_edit")) {
      int edit = 0;
      TTable table(&db);
      table.SetTableName(tblLog);
      table.Open();
      double ours = MedianMs([&] {
        if (!table.FindKey({randomId()})) return;
        table.Edit();
        table.FieldByName(fldTitle).SetAsString("Edited by the bench " + std::to_string(++edit));
        table.FieldByName(fldUpdated).SetAsDateTime(NowDateTime());
        table.Post();
      });
      table.Close();
      if (db.QueryValue("SELECT COUNT(*) FROM " + Quote(tblLog) + " WHERE " + Quote(fldTitle) + " LIKE ?",
                        {"Edited by the bench %"})
              .AsInteger() == 0)
        throw std::runtime_error("post_edit: the engine's posts changed nothing");
      sqlite3_stmt* select = raw.Prepare("SELECT * FROM " + Quote(tblLog) + " WHERE " + Quote(fldID) + " = ?1");
      sqlite3_stmt* update = raw.Prepare("UPDATE " + Quote(tblLog) + " SET " + Quote(fldTitle) + " = ?1, " +
                                         Quote(fldUpdated) + " = ?2 WHERE " + Quote(fldID) + " = ?3");
      double sqlite = MedianMs([&] {
        const int64_t id = randomId();
        sqlite3_bind_int64(select, 1, id);
        if (sqlite3_step(select) == SQLITE_ROW) Sink = Sink + ReadRow(select);
        sqlite3_reset(select);
        std::string title = "Edited by the bench " + std::to_string(++edit);
        sqlite3_bind_text(update, 1, title.c_str(), int(title.size()), SQLITE_TRANSIENT);
        sqlite3_bind_double(update, 2, NowDateTime());
        sqlite3_bind_int64(update, 3, id);
        raw.Check(sqlite3_step(update));
        sqlite3_reset(update);
      });
      sqlite3_finalize(select);
      sqlite3_finalize(update);
      Report("post_edit", ours, sqlite);
    }

    // (e) Next and RecNo deep in the table: the position is kept while stepping.
    if (Wanted("recno_step")) {
      TTable table(&db);
      table.SetTableName(tblLog);
      table.Open();
      const int64_t startId = std::min<int64_t>(RecNoStart, maxId / 10 * 9);
      table.FindNearest({startId});
      Sink = Sink + size_t(table.RecNo());
      double ours = MedianMs([&] {
        for (int i = 0; i < RecNoSteps && !table.Eof(); ++i) {
          table.Next();
          Sink = Sink + ReadRecord(table) + size_t(table.RecNo());
        }
      });
      table.Close();
      sqlite3_stmt* stmt =
          raw.Prepare("SELECT * FROM " + Quote(tblLog) + " WHERE " + Quote(fldID) + " >= ?1 ORDER BY " + Quote(fldID));
      sqlite3_bind_int64(stmt, 1, startId);
      int64_t position = 0;
      double sqlite = MedianMs([&] {
        for (int i = 0; i < RecNoSteps && sqlite3_step(stmt) == SQLITE_ROW; ++i)
          Sink = Sink + ReadRow(stmt) + size_t(++position);
      });
      sqlite3_finalize(stmt);
      Report("recno_step", ours, sqlite);
    }

    // (f) Opening and reading a first page while another session writes.
    if (Wanted("open_while_writing")) {
      TSession writerSession("Writer");
      TDatabase& writer = writerSession.OpenDatabase("Writer", folder);
      writer.StartTransaction();
      writer.ExecSQL("UPDATE " + Quote(tblLog) + " SET " + Quote(fldTitle) + " = " + Quote(fldTitle) + " WHERE " +
                     Quote(fldID) + " = 1");
      session.SetBusyTimeout(std::chrono::milliseconds(0));   // any wait for the lock would fail
      double ours = MedianMs(openOwnerRange);
      session.SetBusyTimeout(std::chrono::milliseconds(10000));
      double sqlite = MedianMs(rawOwnerRange);
      writer.Rollback();
      Report("open_while_writing", ours, sqlite);
    }

    // (g) A page of attachments whose blobs are not asked for.
    if (Wanted("page_attachments")) {
      const std::string blob(1 << 20, 'b');
      if (db.QueryValue("SELECT COUNT(*) FROM " + Quote(tblLogAtt)).AsInteger() < AttachmentRows) {
        TTransaction transaction(db);
        for (int i = 1; i <= AttachmentRows; ++i)
          db.ExecSQL(
              "INSERT INTO " + Quote(tblLogAtt) + " (" + Quote(fldLogAttID) + ", " + Quote(fldAttachID) + ", " +
                  Quote(fldName) + ", " + Quote(fldType) + ", " + Quote(fldObject) + ", " + Quote(fldAttachDate) +
                  ") VALUES (?, ?, ?, 1, ?, ?)",
              {int64_t(i % 7 + 1), int64_t(i), "file" + std::to_string(i) + ".bin", TBytes{blob}, NowDateTime()});
        transaction.Commit();
      }
      double ours = MedianMs([&] {
        TTable table(&db);
        table.SetTableName(tblLogAtt);
        table.Open();
        int n = 0;
        for (table.First(); n < AttachmentRows && !table.Eof(); ++n, table.Next()) Sink = Sink + ReadListFields(table);
        table.Close();
      });
      std::string columns;
      for (const std::string& name : {fldLogAttID, fldAttachID, fldName, fldType, fldAttachDate, fldLogAttUpdatedBy})
        columns += (columns.empty() ? "" : ", ") + Quote(name);
      const std::string sql = "SELECT " + columns + " FROM " + Quote(tblLogAtt) + " ORDER BY " + Quote(fldLogAttID) +
                              ", " + Quote(fldAttachID) + " LIMIT " + std::to_string(AttachmentRows);
      double sqlite = MedianMs([&] {
        sqlite3_stmt* stmt = raw.Prepare(sql);
        while (sqlite3_step(stmt) == SQLITE_ROW) Sink = Sink + ReadRow(stmt);
        sqlite3_finalize(stmt);
      });
      Report("page_attachments", ours, sqlite);
    }

    // (h) and (i) A filter of six conditions over every request.
    if (Wanted("filter_match") || Wanted("filter_select")) {
      int year, month, day, hour, minute, second, msec;
      auto isoDate = [&](TDateTime value) {
        DecodeDateTime(value, year, month, day, hour, minute, second, msec);
        char text[16];
        std::snprintf(text, sizeof text, "%04d-%02d-%02d", year, month, day);
        return std::string(text);
      };
      const TDateTime today = DateOf(NowDateTime());
      const TDateTime fromDay = today - 2 * 365, toDay = today - 365;
      const std::string from = isoDate(fromDay), to = isoDate(toDay);
      const std::vector<std::string> chosenOwners(owners.begin(), owners.begin() + std::min<size_t>(owners.size(), 10));
      TFilterList filter;
      filter.AddRange(fldCreateDate, from, to);
      TFilteritem& product = filter.AddValue(fldProduct, "Ledger");
      product.SetMatchWhole(true);
      product.SetMatchNot(true);
      filter.AddRange(fldPriority, "1", "2");   // 1-Critical and 2-High
      TFilteritem& owner = filter.AddValue(fldOwner, chosenOwners.front());
      owner.SetItemType(fiList);
      for (size_t i = 1; i < chosenOwners.size(); ++i) owner.Add(chosenOwners[i]);
      owner.SetMatchWhole(true);
      filter.AddValue(fldStatus, "Open");
      filter.AddValue(fldTitle, "report");

      // The same conditions as one writes them for SQLite.
      std::string ownerList;
      for (const std::string& name : chosenOwners)
        ownerList += (ownerList.empty() ? "" : ", ") + QuoteSQLText(UpperCase(name));
      const std::string rawSql = "SELECT * FROM " + Quote(tblLog) + " WHERE " + Quote(fldCreateDate) + " >= ?1 AND " +
                                 Quote(fldCreateDate) + " < ?2 AND upper(" + Quote(fldProduct) +
                                 ") <> 'LEDGER' AND upper(" + Quote(fldPriority) + ") >= '1' AND substr(upper(" +
                                 Quote(fldPriority) + "), 1, 1) <= '2' AND upper(" + Quote(fldOwner) + ") IN (" +
                                 ownerList + ") AND instr(upper(" + Quote(fldStatus) +
                                 "), 'OPEN') > 0 AND instr(upper(" + Quote(fldTitle) + "), 'REPORT') > 0";
      size_t rawRows = 0;
      sqlite3_stmt* stmt = raw.Prepare(rawSql);
      double sqlite = MedianMs([&] {
        rawRows = 0;
        sqlite3_bind_double(stmt, 1, fromDay);
        sqlite3_bind_double(stmt, 2, toDay + 1);   // the end day counts whole
        while (sqlite3_step(stmt) == SQLITE_ROW) {
          Sink = Sink + ReadRow(stmt);
          ++rawRows;
        }
        sqlite3_reset(stmt);
      });
      sqlite3_finalize(stmt);
      std::printf("# filter: %zu of %lld requests match\n", rawRows, (long long)count);

      // Ours, without and with the selection in the cursor's WHERE.
      for (bool select : {false, true}) {
        size_t ourRows = 0;
        double ours = MedianMs([&] {
          TTable table(&db);
          table.SetTableName(tblLog);
          // A scan reads the fields it tests; a record that matches is read whole.
          table.SetReadFields(fldID + ";" + fldCreateDate + ";" + fldProduct + ";" + fldPriority + ";" + fldOwner +
                              ";" + fldStatus + ";" + fldTitle);
          table.Open();
          filter.SetDataSet(&table);
          if (select) {
            std::string where;
            TValues params;
            filter.GetSQLiteWhere(where, params);
            table.SetFilterSQL(where, params);
          }
          ourRows = 0;
          for (table.First(); !table.Eof(); table.Next())
            if (filter.Match()) {
              Sink = Sink + ReadRecord(table);
              ++ourRows;
            }
          filter.SetDataSet(nullptr);
          table.Close();
        });
        if (ourRows != rawRows)
          throw std::runtime_error(std::string(select ? "filter_select" : "filter_match") + ": " +
                                   std::to_string(ourRows) + " records match, raw SQLite finds " +
                                   std::to_string(rawRows));
        Report(select ? "filter_select" : "filter_match", ours, sqlite);
      }
    }

    // (j) A filtered table with three conditions and a sort on two fields of
    // no index, opened to its first page of 50 rows.
    if (Wanted("filtered_open")) {
      auto setUp = [&](TFilterTable& table) {
        table.SetTableName(tblLog);
        TFilteritem& priority = table.FilterList().AddValue(fldPriority, "1-Critical");
        priority.SetItemType(fiList);
        priority.Add("2-High");
        priority.SetMatchWhole(true);
        table.FilterList().AddValue(fldStatus, "Open");
        table.FilterList().AddValue(fldTitle, "report");
        table.Sorts().Add(fldTitle);
        table.Sorts().Add(fldUpdated);
      };
      double ours = MedianMs([&] {
        TFilterTable table(&db);
        setUp(table);
        table.Open();
        table.SetSortOrFilter(true);
        int n = 0;
        for (table.First(); n < RangeRows && !table.Eof(); ++n, table.Next()) Sink = Sink + ReadRecord(table);
        table.Close();
      });
      const std::string sql = "SELECT * FROM " + Quote(tblLog) + " WHERE upper(" + Quote(fldPriority) +
                              ") IN ('1-CRITICAL', '2-HIGH') AND " + "instr(upper(" + Quote(fldStatus) +
                              "), 'OPEN') > 0 AND instr(upper(" + Quote(fldTitle) + "), 'REPORT') > 0 ORDER BY " +
                              Quote(fldTitle) + " COLLATE KUPPER, " + Quote(fldUpdated) + ", " + Quote(fldID) +
                              " LIMIT " + std::to_string(RangeRows);
      double sqlite = MedianMs([&] {
        sqlite3_stmt* stmt = raw.Prepare(sql);
        while (sqlite3_step(stmt) == SQLITE_ROW) Sink = Sink + ReadRow(stmt);
        sqlite3_finalize(stmt);
      });
      Report("filtered_open", ours, sqlite);
    }

    // (k) The record count under a range on the owner index.
    if (Wanted("range_count")) {
      TFilterTable table(&db);
      table.SetTableName(tblLog);
      table.SetIndexName(idxOwner);
      table.Open();
      double ours = MedianMs([&] {
        const std::string owner = nextOwner();
        TStringList lines;
        lines.Add(fldOwner + "=" + owner + "=" + owner);
        table.SetRangeLines(&lines);
        table.SetRangeActive(true);
        table.ClearCountCache();
        Sink = Sink + size_t(table.CountRecords());
      });
      table.Close();
      sqlite3_stmt* stmt =
          raw.Prepare("SELECT COUNT(*) FROM " + Quote(tblLog) + " WHERE " + Quote(fldOwner) + " = ?1 COLLATE KUPPER");
      double sqlite = MedianMs([&] {
        const std::string owner = nextOwner();
        sqlite3_bind_text(stmt, 1, owner.c_str(), int(owner.size()), SQLITE_TRANSIENT);
        if (sqlite3_step(stmt) == SQLITE_ROW) Sink = Sink + size_t(sqlite3_column_int64(stmt, 0));
        sqlite3_reset(stmt);
      });
      sqlite3_finalize(stmt);
      Report("range_count", ours, sqlite);
    }

    // (m) Saving an edited request with its change record and 50 rules.
    if (Wanted("save_request")) {
      TVeskNotifications rules;
      rules.SetEnabled(true);
      for (int i = 0; i < 50; ++i) {
        TVeskNotify& rule = rules.AddItem();
        rule.SetSubject("Rule " + std::to_string(i));
        rule.SetMailTo("watcher" + std::to_string(i) + "@example.com");
        rule.Conditions().AddValue(fldOwner, owners[size_t(i) % owners.size()]);
        if (i % 2) rule.Conditions().AddValue(fldStatus, "Open");
      }
      // The rules as the session keeps them in the shared settings.
      TIniMemo settings;
      settings.SetNoFieldSync(true);
      rules.SaveToIni(settings);
      rules.TouchUpdated(settings);
      TVeskNotifyList notifyList;
      notifyList.SetCommonNotify(&rules);
      int mails = 0;
      notifyList.SendMail = [&](TVeskNotify&) { ++mails; };
      TTable people(&db);
      people.SetTableName(tblPeople);
      // The data session the layer works in: no window, nobody to ask.
      class TBenchSession : public TNullRequestSession {
       public:
        TDatabase* Database = nullptr;
        TTable* PeopleTable = nullptr;
        TVeskNotifications* Rules = nullptr;
        TVeskNotifyList* List = nullptr;
        TDatabase* MainDatabase() override { return Database; }
        TTable* People() override { return PeopleTable; }
        TVeskNotifications* CommonNotifications() override { return Rules; }
        TVeskNotifyList* NotifyList() override { return List; }
      } session;
      session.Database = &db;
      session.PeopleTable = &people;
      session.Rules = &rules;
      session.List = &notifyList;
      InstallRequestSession(&session);
      TIniMemo* savedSettings = SystemSettings;
      SystemSettings = &settings;
      LoginInfo.UserName = "bench";
      TFilterTable table(&db);
      table.SetTableName(tblLog);
      TRequestPerson nobody;
      TRequestSaver saver(table);
      saver.Person = &nobody;
      TRequestChecks checks(nobody);
      saver.Checks = &checks;
      table.Open();
      int edit = 0;
      // Titles no earlier run on the same database gave, so every save
      // changes the request.
      const std::string titleStamp =
          " " + std::to_string(std::chrono::system_clock::now().time_since_epoch().count()) + "-";
      double ours = MedianMs([&] {
        const int64_t id = randomId();
        if (!table.FindKey({id})) return;
        table.Edit();
        table.FieldByName(fldTitle).SetAsString("Saved by the bench" + titleStamp + std::to_string(++edit));
        if (!saver.Save() || !saver.LastSave().HistoryWritten)
          throw std::runtime_error("save_request: not saved: " + saver.LastSave().Problems.Text());
        Sink = Sink + size_t(saver.LastSave().NotifyMatched);
      });
      InstallRequestSession(nullptr);
      SystemSettings = savedSettings;
      table.Close();
      const std::string memo = db.QueryValue("SELECT " + Quote(fldChangeInfo) + " FROM " + Quote(tblLogChg) +
                                             " WHERE " + Quote(fldChangeID) + " = (SELECT MAX(" + Quote(fldChangeID) +
                                             ") FROM " + Quote(tblLogChg) + ")")
                                   .AsString();
      if (memo.find("Saved by the bench") == std::string::npos)
        throw std::runtime_error("save_request: the change record does not hold the new title");
      sqlite3_stmt* select = raw.Prepare("SELECT * FROM " + Quote(tblLog) + " WHERE " + Quote(fldID) + " = ?1");
      sqlite3_stmt* update = raw.Prepare("UPDATE " + Quote(tblLog) + " SET " + Quote(fldTitle) + " = ?1, " +
                                         Quote(fldUpdated) + " = ?2 WHERE " + Quote(fldID) + " = ?3");
      sqlite3_stmt* insert = raw.Prepare("INSERT INTO " + Quote(tblLogChg) + " (" + Quote(fldID) + ", " +
                                         Quote(fldChangeID) + ", " + Quote(fldUpdated) + ", " + Quote(fldUpdatedBy) +
                                         ", " + Quote(fldChangeInfo) + ") VALUES (?1, (SELECT MAX(" +
                                         Quote(fldChangeID) + ") + 1 FROM " + Quote(tblLogChg) + "), ?2, 'bench', ?3)");
      double sqlite = MedianMs([&] {
        const int64_t id = randomId();
        sqlite3_bind_int64(select, 1, id);
        if (sqlite3_step(select) == SQLITE_ROW) Sink = Sink + ReadRow(select);
        sqlite3_reset(select);
        const std::string title = "Saved by the bench" + titleStamp + std::to_string(++edit);
        sqlite3_bind_text(update, 1, title.c_str(), int(title.size()), SQLITE_TRANSIENT);
        sqlite3_bind_double(update, 2, NowDateTime());
        sqlite3_bind_int64(update, 3, id);
        if (sqlite3_step(update) != SQLITE_DONE) throw std::runtime_error("save_request: raw update failed");
        sqlite3_reset(update);
        sqlite3_bind_int64(insert, 1, id);
        sqlite3_bind_double(insert, 2, NowDateTime());
        sqlite3_bind_text(insert, 3, memo.c_str(), int(memo.size()), SQLITE_TRANSIENT);
        if (sqlite3_step(insert) != SQLITE_DONE) throw std::runtime_error("save_request: raw insert failed");
        sqlite3_reset(insert);
      });
      sqlite3_finalize(select);
      sqlite3_finalize(update);
      sqlite3_finalize(insert);
      Report("save_request", ours, sqlite);
    }

    // (l) The change poll: 1,000 new changes among 1,000,000 change records.
    if (Wanted("change_poll")) {
      constexpr int64_t ChangeRows = 1000000;
      constexpr int64_t NewChanges = 1000;
      const std::string changes = Quote(tblLogChg);
      const std::string change = Quote(fldChangeID);
      const int64_t have = db.QueryValue("SELECT COUNT(*) FROM " + changes).AsInteger();
      if (have < ChangeRows) {
        auto t0 = TClock::now();
        const int64_t top = db.QueryValue("SELECT COALESCE(MAX(" + change + "), 0) FROM " + changes).AsInteger();
        db.ExecSQL("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) INSERT INTO " +
                       changes + " (" + Quote(fldID) + ", " + change + ", " + Quote(fldUpdated) + ", " +
                       Quote(fldUpdatedBy) + ") SELECT (i * 7919) % ? + 1, ? + i, 45000.5, 'bench' FROM n",
                   {ChangeRows - have, maxId, top});
        std::printf("# added %lld change records in %.1f s\n", (long long)(ChangeRows - have),
                    std::chrono::duration<double>(TClock::now() - t0).count());
      }
      const int64_t highest = db.QueryValue("SELECT MAX(" + change + ") FROM " + changes).AsInteger();
      const int64_t start = highest - NewChanges;
      TTable changeTable(&db);
      changeTable.SetTableName(tblLogChg);
      TFilterTable table(&db);
      table.SetTableName(tblLog);
      table.SetChangeTable(&changeTable);
      table.SetChangeFieldName(fldChangeID);
      table.Open();
      size_t ourIds = 0;
      double ours = MedianMs([&] {
        std::vector<int64_t> ids;
        int64_t number = start;
        table.GetChangedIDs(ids, number);
        ourIds = ids.size();
      });
      table.Close();
      size_t rawIds = 0;
      sqlite3_stmt* stmt = raw.Prepare("SELECT " + Quote(fldID) + ", " + change + " FROM " + changes + " WHERE " +
                                       change + " > ?1 ORDER BY " + change);
      double sqlite = MedianMs([&] {
        std::vector<int64_t> ids;
        std::unordered_set<int64_t> seen;
        sqlite3_bind_int64(stmt, 1, start);
        while (sqlite3_step(stmt) == SQLITE_ROW) {
          const int64_t id = sqlite3_column_int64(stmt, 0);
          if (seen.insert(id).second) ids.push_back(id);
          Sink = Sink + size_t(sqlite3_column_int64(stmt, 1));
        }
        sqlite3_reset(stmt);
        rawIds = ids.size();
      });
      sqlite3_finalize(stmt);
      if (ourIds != rawIds)
        throw std::runtime_error("change_poll: " + std::to_string(ourIds) + " ids, raw SQLite finds " +
                                 std::to_string(rawIds));
      Report("change_poll", ours, sqlite);
    }

    if (Wanted("calc_fields_page")) {
      // calc_fields_page
      constexpr int CalcRows = 50;
      const std::string rel = Quote(tblLogRel), id = Quote(fldID), kind = Quote(fldRelation), other = Quote(fldOtherID);
      const TValue first = db.QueryValue("SELECT MIN(" + id + ") FROM " + rel + " WHERE " + kind + " = 2");
      const int64_t start = first.IsNull() ? 1 : first.AsInteger();
      TMyAppUtils utils(&db, "ADMIN");
      TTable log(&db);
      log.SetTableName(tblLog);
      utils.SetOpenProcedure(tblLog, log);
      log.Open();
      TField& children = log.FieldByName(fldChildren);
      TField& totAct = log.FieldByName(fldTotActEffort);
      TField& daysOpen = log.FieldByName(fldDaysOpen);
      TField& discuss = log.FieldByName(fldDiscuss);
      TField& flag = log.FieldByName(fldFlag);
      int64_t ourChildren = 0;
      double ours = MedianMs([&] {
        ourChildren = 0;
        if (!log.FindKey({TValue(start)}))
          throw std::runtime_error("calc_fields_page: no request " + std::to_string(start));
        for (int i = 0; i < CalcRows && !log.Eof(); ++i, log.Next()) {
          ourChildren += children.AsInteger();
          Sink = Sink + size_t(totAct.AsFloat() > 0) + size_t(daysOpen.AsInteger()) + size_t(discuss.AsInteger()) +
                 size_t(flag.AsInteger());
        }
      });
      log.Close();

      sqlite3_stmt* page = raw.Prepare("SELECT * FROM " + Quote(tblLog) + " WHERE " + id + " >= ?1 ORDER BY " + id +
                                       " LIMIT " + std::to_string(CalcRows));
      sqlite3_stmt* note =
          raw.Prepare("SELECT " + Quote(fldLogCmtUpdatedBy) + ", " + Quote(fldRecipients) + " FROM " +
                      Quote(tblLogCmt) + " WHERE " + id + " = ?1 AND " + Quote(fldCommentID) + " = ?2");
      sqlite3_stmt* parent =
          raw.Prepare("SELECT " + other + " FROM " + rel + " WHERE " + id + " = ?1 AND " + kind + " = 1 LIMIT 1");
      sqlite3_stmt* childRows = raw.Prepare("SELECT " + other + " FROM " + rel + " WHERE " + id + " = ?1 AND " + kind +
                                            " = 2 ORDER BY " + other);
      sqlite3_stmt* effort = raw.Prepare("SELECT " + Quote(fldActEffort) + ", " + Quote(fldEstEffort) + " FROM " +
                                         Quote(tblLog) + " WHERE " + id + " = ?1");
      int idCol = -1, discussCol = -1, flagCol = -1;
      for (int i = 0; i < sqlite3_column_count(page); ++i) {
        const std::string name = sqlite3_column_name(page, i);
        if (SameText(name, fldID)) idCol = i;
        if (SameText(name, fldDiscussCmt)) discussCol = i;
        if (SameText(name, fldFlagCmt)) flagCol = i;
      }
      auto findNote = [&](int64_t request, int64_t noteId) {
        if (noteId >= 0) return;
        sqlite3_bind_int64(note, 1, request);
        sqlite3_bind_int64(note, 2, noteId);
        if (sqlite3_step(note) == SQLITE_ROW) Sink = Sink + ReadRow(note);
        sqlite3_reset(note);
      };
      int64_t rawChildren = 0;
      std::function<void(int64_t, std::unordered_set<int64_t>&, std::vector<int64_t>&, int64_t&)> walk =
          [&](int64_t parentId, std::unordered_set<int64_t>& seen, std::vector<int64_t>& path, int64_t& count) {
            std::vector<int64_t> ids;
            sqlite3_bind_int64(childRows, 1, parentId);
            while (sqlite3_step(childRows) == SQLITE_ROW) ids.push_back(sqlite3_column_int64(childRows, 0));
            sqlite3_reset(childRows);
            for (int64_t child : ids) {
              if (std::find(path.begin(), path.end(), child) != path.end() || !seen.insert(child).second) continue;
              sqlite3_bind_int64(effort, 1, child);
              if (sqlite3_step(effort) == SQLITE_ROW) {
                Sink = Sink + size_t(sqlite3_column_double(effort, 0) > 0);
                ++count;
              }
              sqlite3_reset(effort);
              path.push_back(child);
              walk(child, seen, path, count);
              path.pop_back();
            }
          };
      double sqlite = MedianMs([&] {
        rawChildren = 0;
        sqlite3_bind_int64(page, 1, start);
        while (sqlite3_step(page) == SQLITE_ROW) {
          Sink = Sink + ReadRow(page);
          const int64_t request = sqlite3_column_int64(page, idCol);
          findNote(request, sqlite3_column_int64(page, discussCol));
          findNote(request, sqlite3_column_int64(page, flagCol));
          sqlite3_bind_int64(parent, 1, request);
          Sink = Sink + size_t(sqlite3_step(parent) == SQLITE_ROW);
          sqlite3_reset(parent);
          std::unordered_set<int64_t> seen{request};
          std::vector<int64_t> path{request};
          walk(request, seen, path, rawChildren);
        }
        sqlite3_reset(page);
      });
      for (sqlite3_stmt* stmt : {page, note, parent, childRows, effort}) sqlite3_finalize(stmt);
      if (ourChildren != rawChildren)
        throw std::runtime_error("calc_fields_page: " + std::to_string(ourChildren) + " children, raw SQLite finds " +
                                 std::to_string(rawChildren));
      Report("calc_fields_page", ours, sqlite);
    }

    session.CloseDatabase("Bench");
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "engine_bench: %s\n", e.what());
    return 1;
  }
}
