// Queries with bound parameters, and batch moves between datasets.
#pragma once

#include "engine/DataSet.h"
#include "engine/Database.h"

#include <functional>
#include <string>
#include <vector>

class TSqlStatement;

struct TParam {
  std::string Name;   // without the colon
  TValue Value;
};

// The current row of a statement TQuery::ForEachRow runs: each column is read
// when asked for (0-based), only while the row is current.
class TRowReader {
 public:
  explicit TRowReader(TSqlStatement& statement) : FStatement(statement) {}
  int64_t Integer(int column) const;   // SQLite's integer of the value (0 for null)
  TValue Value(int column) const;      // as a dataset's record holds it

 private:
  TSqlStatement& FStatement;
};

// A SQL statement with ":Name" parameters. Open runs a SELECT and gives a
// read-only dataset of its rows (held in memory: keep result sets small);
// ExecSQL runs any other statement.
class TQuery : public TDataSet {
 public:
  explicit TQuery(TDatabase* database = nullptr);
  ~TQuery() override;

  TDatabase* Database() const { return FDatabase; }
  void SetDatabase(TDatabase* database);
  const std::string& SQL() const { return FSQL; }
  // Setting the text closes the query and re-reads the parameter names; values
  // of parameters that keep their name are kept.
  void SetSQL(const std::string& sql);
  std::vector<TParam>& Params() { return FParams; }
  TParam& ParamByName(const std::string& name);   // raises DBIERR_NOSUCHFIELD
  void ExecSQL();
  int RowsAffected() const { return FRowsAffected; }
  // The rows of a SELECT with "?" values, read at once through the
  // connection's statement cache with no dataset or fields made: for small
  // look-ups run again and again, such as those of a record's calculated
  // fields. Raises DBIERR_SQLERROR when the values do not match the
  // statement's parameters.
  static std::vector<TValues> Rows(TDatabase& database, const std::string& sql, const TValues& params = {});
  // Runs a SELECT with ":Name" parameters through the connection's statement
  // cache and hands each of its rows, at most maxRows (0 for all), to each
  // as it is stepped: no dataset, fields or record are made and no row is
  // held, for walks that read a few columns of many rows. The statement is
  // reset at the end, an exception from each included. Returns the rows
  // read; raises DBIERR_NOSUCHFIELD for a parameter without a value.
  static int ForEachRow(TDatabase& database, const std::string& sql, const std::vector<TParam>& params, int maxRows,
                        const std::function<void(const TRowReader&)>& each);
  // At most this many rows are fetched by Open (0 for all): a limit that
  // needs no dialect of its own. The statement stops there.
  int MaxRows() const { return FMaxRows; }
  void SetMaxRows(int rows) { FMaxRows = rows < 0 ? 0 : rows; }
  // Forward only (off by default): Open reads the first row and each Next
  // the one after it, straight into the record, none held; the statement
  // stays open until its last row or Close. Last, Prior and First once past
  // the first row raise DBIERR_NOTABLESUPPORT; RecordCount is the rows read
  // so far. For walks that read many rows once. Set while closed.
  bool UniDirectional() const { return FUniDirectional; }
  void SetUniDirectional(bool value);

  void First() override;
  void Last() override;
  void Next() override;
  void Prior() override;
  int RecordCount() override;
  int RecNo() override;
  bool CanModify() const override { return false; }

 protected:
  void InternalOpen() override;
  void InternalClose() override;
  void InternalPost(bool inserting, const TValues& oldValues, TValues& newValues) override;
  void InternalDelete(const TValues& values) override;

 private:
  void MoveTo(int index);
  void CheckBackward();
  void EndStream();
  TDatabase* FDatabase = nullptr;
  std::string FSQL;
  std::vector<TParam> FParams;
  std::vector<TValues> FRows;
  int FIndex = -1;
  int FRowsAffected = 0;
  int FMaxRows = 0;
  bool FUniDirectional = false;
  TSqlStatement* FStream = nullptr;   // forward only: the statement while rows remain
};

enum TBatchMode { batAppend };

// Copies the rows of a source dataset into a destination table. Rows that
// break a key (or have a value the destination cannot take) are skipped and
// counted; fields are matched by name unless Mappings ("Dest=Source") say otherwise.
class TBatchMove {
 public:
  TDataSet* Source = nullptr;
  TTable* Destination = nullptr;
  TBatchMode Mode = batAppend;
  std::vector<std::string> Mappings;
  int64_t RecordCount = 0;   // stop after this many rows; 0 for all

  void Execute();
  int64_t MovedCount() const { return FMovedCount; }
  int64_t KeyViolCount() const { return FKeyViolCount; }
  int64_t ProblemCount() const { return FProblemCount; }
  int64_t SkippedCount() const { return FKeyViolCount + FProblemCount; }

 private:
  int64_t FMovedCount = 0;
  int64_t FKeyViolCount = 0;
  int64_t FProblemCount = 0;
};
