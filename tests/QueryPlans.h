// The plans SQLite makes for the statements a piece of work runs: the
// statements are caught with the database's statement hook and each is then
// explained (EXPLAIN QUERY PLAN) on the same database. Plans depend on the
// planner's statistics, so a check runs without them and with the
// statistics of a large table forced onto a small one.
#pragma once

#include "engine/Database.h"
#include "engine/Query.h"

#include <algorithm>
#include <cmath>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

// Statistics as a table `factor` times larger with the same spread would
// have them: ANALYZE on the rows at hand, then every count scaled (a count
// of 1, a unique key, stays 1). Cached statements keep their plans: open
// the database anew before the work whose plans are checked.
inline void ForceLargeTableStatistics(TDatabase& db, int64_t factor) {
  db.UpdateStatistics();
  struct TStat {
    std::string Table, Index, Stat;
  };
  std::vector<TStat> stats;
  {
    TQuery query(&db);
    query.SetSQL("SELECT tbl, idx, stat FROM sqlite_stat1");
    query.Open();
    for (; !query.Eof(); query.Next())
      stats.push_back({query.Fields(0).AsString(), query.Fields(1).AsString(), query.Fields(2).AsString()});
  }
  for (const auto& stat : stats) {
    std::istringstream in(stat.Stat);
    std::string scaled;
    int64_t count = 0;
    while (in >> count) scaled += (scaled.empty() ? "" : " ") + std::to_string(count > 1 ? count * factor : count);
    db.ExecSQL("UPDATE sqlite_stat1 SET stat = ? WHERE tbl = ? AND idx IS ?",
               {scaled, stat.Table, stat.Index.empty() ? TValue() : TValue(stat.Index)});
  }
  db.ExecSQL("ANALYZE sqlite_schema");
}

// The SQL texts the database runs while this lives, each once, in the order
// they first ran.
class TStatementLog {
 public:
  explicit TStatementLog(TDatabase& db) : FDb(db) {
    db.SetStatementHook([this](const std::string& sql) {
      if (std::find(FTexts.begin(), FTexts.end(), sql) == FTexts.end()) FTexts.push_back(sql);
    });
  }
  ~TStatementLog() { FDb.SetStatementHook(nullptr); }
  TStatementLog(const TStatementLog&) = delete;
  TStatementLog& operator=(const TStatementLog&) = delete;
  const std::vector<std::string>& Texts() const { return FTexts; }
  // The statements that read rows of a table in an order (ORDER BY), more
  // than one (the catalog's pragmas are no tables).
  std::vector<std::string> Walks() const {
    std::vector<std::string> walks;
    for (const auto& text : FTexts)
      if (text.rfind("SELECT", 0) == 0 && text.find(" ORDER BY ") != std::string::npos &&
          text.find(" FROM pragma_") == std::string::npos && !std::regex_search(text, std::regex(" LIMIT 1$")))
        walks.push_back(text);
    return walks;
  }

 private:
  TDatabase& FDb;
  std::vector<std::string> FTexts;
};

inline std::string JoinPlan(const std::vector<std::string>& plan) {
  std::string text;
  for (const auto& line : plan) text += (text.empty() ? "" : " | ") + line;
  return text;
}

// The statement without its parts written as tests only ("+(...)"), which
// never guide SQLite through an index.
inline std::string WithoutTests(const std::string& sql) {
  std::string kept;
  for (size_t i = 0; i < sql.size(); ++i) {
    if (sql.compare(i, 2, "+(") != 0) {
      kept += sql[i];
      continue;
    }
    int depth = 0;
    for (++i; i < sql.size(); ++i) {
      if (sql[i] == '(') ++depth;
      if (sql[i] == ')' && --depth == 0) break;
    }
  }
  return kept;
}

// Whether the statement goes on from a place: it compares a column with a
// value by < or > (outside its tests).
inline bool GoesOnFromAPlace(const std::string& sql) {
  return std::regex_search(WithoutTests(sql), std::regex("[<>] (\\?|:\\w+)"));
}

// What is wrong with the plan of a statement that reads rows in order: a
// temporary B-tree (the rows the condition selects sorted again each time),
// or, for a statement that goes on from a place, a search without a bound
// from that place (what came before read again). Empty when the plan is
// right.
inline std::string WalkPlanProblem(TDatabase& db, const std::string& sql) {
  const std::vector<std::string> plan = db.QueryPlan(sql);
  const std::string text = JoinPlan(plan);
  if (text.find("TEMP B-TREE") != std::string::npos) return "sorts its rows: " + text + "\n  in: " + sql;
  if (!GoesOnFromAPlace(sql)) return {};
  for (const auto& line : plan) {
    if (line.rfind("SCAN", 0) == 0) return "reads from the start: " + text + "\n  in: " + sql;
    if (line.rfind("SEARCH", 0) != 0) continue;
    const size_t open = line.find('(');
    const std::string bounds = open == std::string::npos ? std::string() : line.substr(open);
    if (bounds.find('>') == std::string::npos && bounds.find('<') == std::string::npos &&
        bounds.find("rowid=") == std::string::npos)
      return "searches without its place: " + text + "\n  in: " + sql;
  }
  return {};
}

// The problems of every walk statement in the log, one a line.
inline std::string WalkPlanProblems(TDatabase& db, const TStatementLog& log) {
  std::string problems;
  for (const auto& sql : log.Walks()) {
    const std::string problem = WalkPlanProblem(db, sql);
    if (!problem.empty()) problems += problem + "\n";
  }
  return problems;
}
