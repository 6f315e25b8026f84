// An installation directory for intake tests: a newly installed database in
// it, the settings file "Pavlet.ini" with [KESTROLOG] Table=Log, request files
// written with an old change time, a scan cycle whose history is kept, a mail
// queue of the test's own for its notices, and read-outs of Log, LogChg and
// the outbox on a connection of their own.
#pragma once

#include "../data/InstalledDatabase.h"

#include "data/KestroDB.h"
#include "data/MailQueue.h"
#include "data/Outbox.h"
#include "engine/Query.h"
#include "engine/Table.h"
#include "intake/ScanCycle.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace fs = std::filesystem;

// The section line a request file starts with.
inline const std::string Section = "[KESTROLOG]\n";

class TIntakeFixture : public ::testing::Test {
 protected:
  TIntakeFixture() : Install(Installed.Server()), Database(Installed.Open(Session, "Main")) {
    WriteSettings("[KESTROLOG]\nTable=Log\n");
  }
  // What is being sent stops; what waits stays in the outbox.
  ~TIntakeFixture() override { Outgoing.Shutdown(std::chrono::milliseconds(0)); }

  // Replaces Pavlet.ini.
  void WriteSettings(const std::string& text) const {
    std::ofstream out(fs::path(Install) / "Pavlet.ini", std::ios::binary | std::ios::trunc);
    out << text;
  }
  std::string Messages() const { return (fs::path(Install) / "Pavlet" / "Messages").string(); }
  std::string Stored() const { return (fs::path(Install) / "Pavlet" / "Stored").string(); }
  std::string Rejected() const { return (fs::path(Install) / "Pavlet" / "Bad").string(); }
  std::string Working() const { return (fs::path(Install) / "Pavlet" / "Working").string(); }

  // A request file in the messages folder, changed a minute ago (unless fresh).
  std::string WriteRequest(const std::string& name, const std::string& bytes, bool fresh = false) const {
    fs::create_directories(Messages());
    const std::string path = (fs::path(Messages()) / name).string();
    {
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out << bytes;
    }
    if (!fresh) fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::minutes(1));
    return path;
  }
  static std::vector<std::string> Files(const std::string& folder) {
    std::vector<std::string> names;
    if (!fs::is_directory(folder)) return names;
    for (const auto& entry : fs::directory_iterator(folder))
      if (entry.is_regular_file()) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  static std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
  }

  // A scan cycle of its own; its history lines are kept in History.
  std::unique_ptr<TScanCycle> MakeCycle(TDatabase& database) {
    TIntakeHooks hooks;
    hooks.AddHistory = [this](const std::string& text, bool detail) {
      std::lock_guard<std::mutex> lock(HistoryLock);
      History.push_back((detail ? "~" : "") + text);
    };
    return std::make_unique<TScanCycle>(database, Install, hooks, Outgoing);
  }
  // The queue works the installed database's outbox as the program's does:
  // what waits there is tried again when due, and SendOutbox takes what a
  // stopped intake left.
  void UseOutbox() {
    const std::string server = Installed.Server();
    Outgoing.SetOutbox([server](TSession& session) -> TDatabase& { return OpenKestroDatabase(session, "Mail", server); });
  }
  // The notices queued while the mail server is down: each a row of the
  // outbox that waits, told once in the history as waiting.
  int WaitingNotices() {
    const auto rows = Outbox();
    int waiting = 0;
    for (const auto& row : rows) waiting += row.State == oxWaiting ? 1 : 0;
    EXPECT_EQ(waiting, int(rows.size()));
    EXPECT_EQ(HistoryCount(" waits: the mail server "), int(rows.size())) << testing::PrintToString(History);
    EXPECT_EQ(HistoryCount("Send Mail Error: "), 0);
    return waiting;
  }
  // The outbox's rows (one per notice queued), once the queue has tried
  // what it holds.
  std::vector<TOutboxRow> Outbox() {
    Outgoing.WaitIdle(std::chrono::seconds(60));
    TSession session("Check");
    return ReadOutbox(Installed.Open(session, "Check"));
  }
  TScanCycle& Cycle() {
    if (!FCycle) FCycle = MakeCycle(Database);
    return *FCycle;
  }
  bool HistoryHas(const std::string& part) {
    std::lock_guard<std::mutex> lock(HistoryLock);
    for (const auto& line : History)
      if (line.find(part) != std::string::npos) return true;
    return false;
  }
  int HistoryCount(const std::string& part) {
    std::lock_guard<std::mutex> lock(HistoryLock);
    int count = 0;
    for (const auto& line : History)
      if (line.find(part) != std::string::npos) ++count;
    return count;
  }

  // Read-outs on a connection of their own.
  struct TLogRow {
    int64_t ID = 0;
    std::string Title, Description, Owner;
  };
  std::vector<TLogRow> LogRows() {
    TSession session("Check");
    TDatabase& db = Installed.Open(session, "Check");
    TTable table(&db);
    table.SetTableName(tblLog);
    table.Open();
    std::vector<TLogRow> rows;
    for (table.First(); !table.Eof(); table.Next()) {
      TLogRow row;
      row.ID = table.FieldByName(fldID).AsInteger();
      row.Title = table.FieldByName(fldTitle).AsString();
      row.Description = table.FieldByName(fldDescription).AsString();
      row.Owner = table.FieldByName(fldOwner).AsString();
      rows.push_back(row);
    }
    return rows;
  }
  TLogRow LogRow(int64_t id) {
    for (const auto& row : LogRows())
      if (row.ID == id) return row;
    return {};
  }
  // The change records of a request: (user, change memo).
  std::vector<std::pair<std::string, std::string>> Changes(int64_t id) {
    TSession session("Check");
    TDatabase& db = Installed.Open(session, "Check");
    TTable table(&db);
    table.SetTableName(tblLogChg);
    table.Open();
    std::vector<std::pair<std::string, std::string>> rows;
    for (table.First(); !table.Eof(); table.Next())
      if (table.FieldByName(fldID).AsInteger() == id)
        rows.emplace_back(table.FieldByName(fldUpdatedBy).AsString(), table.FieldByName(fldChangeInfo).AsString());
    return rows;
  }

  TTestClock Clock;
  TInstalledDatabase Installed;
  std::string Install;
  TSession Session{"Intake"};
  TDatabase& Database;
  // The notices' queue: no keep folder (the outbox holds the notices), no
  // outbox of its own unless UseOutbox.
  TMailQueue Outgoing;
  std::mutex HistoryLock;
  std::vector<std::string> History;

 private:
  std::unique_ptr<TScanCycle> FCycle;
};
