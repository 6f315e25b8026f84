// The upload reads a private copy of the database made in one step, so the
// whole run sees one moment of the data; then, table by table: create on the
// server, insert every row with bound values (counting the rows it leaves
// out), create the indexes. The revision table comes last, also after a
// failed or cancelled loop.
#include "maintenance/Upload.h"

#include "data/IniMemo.h"
#include "data/KestroDB.h"
#include "data/SQLConnect.h"
#include "data/TableCreate.h"
#include "data/VeskSQL.h"
#include "engine/Database.h"
#include "engine/ServerReason.h"
#include "engine/Table.h"
#include "maintenance/AdminSettings.h"
#include "maintenance/SQLSettings.h"
#include "platform/PrivateFolder.h"

#include <algorithm>
#include <filesystem>
#include <random>

namespace {

constexpr int CancelCheckRows = 500;
constexpr int LoggedRowsPerTable = 20;   // rows left out named one by one, then only counted

// The dictionary's spelling of a table name, else the name as it is.
std::string DictionaryName(const std::string& name) {
  const int i = DatabaseTables.IndexOf(name);
  return i >= 0 ? DatabaseTables[i] : name;
}

bool IsEmptyValue(const TValue& value) { return value.IsNull() || (value.IsText() && value.TextRef().empty()); }

// The place of the field among the source's fields; -1 without it.
int FieldIndexOf(const TTableSource& source, const std::string& name) {
  for (size_t i = 0; i < source.Fields.size(); ++i)
    if (SameText(source.Fields[i].Name, name)) return int(i);
  return -1;
}

std::string KeyText(const TValues& values, const std::vector<int>& keyFields) {
  std::string text;
  for (int i : keyFields) {
    if (!text.empty()) text += ", ";
    text += values[size_t(i)].IsNull() ? std::string("(empty)") : values[size_t(i)].AsString();
  }
  return text;
}

// The engine's error without the statement it names, with the server's own
// words when it gave any.
// Why the server refused: its own words, else the engine's first line
// without the statement it ran.
std::string ErrorText(const std::exception& failure) {
  const auto* error = dynamic_cast<const EDBEngineError*>(&failure);
  if (!error) return failure.what();
  const std::string reason = ServerReason(*error);
  if (!reason.empty()) return reason;
  std::string text = error->ErrorCount() > 0 ? error->Errors(0).Message : std::string(error->what());
  const size_t context = text.find(" (in: ");
  if (context != std::string::npos) text.erase(context);
  return text;
}

// A folder of its own below the private temporary folder, removed at the end.
class TSnapshotFolder {
 public:
  TSnapshotFolder() {
    std::random_device random;
    FPath = PrivateTempFolder() + "/upload-" + std::to_string(random()) + std::to_string(random());
    std::filesystem::create_directories(FPath);
  }
  ~TSnapshotFolder() {
    std::error_code error;
    std::filesystem::remove_all(FPath, error);
  }
  const std::string& Path() const { return FPath; }

 private:
  std::string FPath;
};

}   // namespace

std::string TUploadResult::StatusText() const {
  if (Aborted) return "Upload Aborted";
  return Failed ? "Upload Failed" : "Upload Completed";
}

TSQLUpload::TSQLUpload(TDatabase& source, TDatabase& destination) : FSource(source), FDestination(destination) {}

bool TSQLUpload::KeyWithTable(const std::string& tableName) {
  if (ServerKind == skOracle) return true;
  return !SameText(tableName, tblLog) && !SameText(tableName, tblLogChg);
}

std::string TSQLUpload::RevisionTableName() { return TTableCreate::ServerTableName(tblRevTable); }

std::string TSQLUpload::RevisionTableText() {
  const std::string name = RevisionTableName();
  return "CREATE Table " + name + " (\r" + fldRevTableName + " varchar(30), \r" + fldRevision + " float, \r" + fldInfo +
         " " + SQLTypeNames[ftMemo] + ", \rCONSTRAINT " + UpperCase(name) + "_PRIMARY PRIMARY KEY " +
         (ServerKind == skOracle ? std::string("(") : std::string(" CLUSTERED(")) + fldRevTableName + ") )";
}

std::string TSQLUpload::InsertText(const TTableCreate& creator, const std::string& tableName) {
  std::string columns, marks;
  for (const TFieldDesc& field : creator.FieldDescs()) {
    columns += (columns.empty() ? "" : ", ") + SQLIdent(field.SQLName);
    marks += marks.empty() ? "?" : ", ?";
  }
  return "INSERT INTO " + SQLIdent(tableName) + " (" + columns + ") VALUES (" + marks + ")";
}

TUploadResult TSQLUpload::Run() {
  TUploadResult result;
  if (FSource.IsSQLBased()) throw EUploadRefused("The upload reads the standard database, not an SQL server.");
  auto log = [this](const std::string& text, bool stamp) {
    if (Events.Log) Events.Log(text, stamp);
  };
  auto cancelled = [this]() { return Events.Cancelled && Events.Cancelled(); };

  // One snapshot of the source.
  TSnapshotFolder folder;
  try {
    FSource.ExecSQL("VACUUM INTO ?", {TValue(folder.Path() + "/" + DatabaseFileName)});
  } catch (const std::exception& e) {
    throw EUploadRefused(std::string("Cannot read the standard database as one snapshot: ") + e.what());
  }
  TSession session("Upload");
  TDatabase& snapshot = session.OpenDatabase("UploadSnapshot", folder.Path(), false, true);
  try {
    result.Mark = ReadStandardMark(snapshot);
  } catch (const std::exception& e) {
    throw EUploadRefused(std::string("Cannot read the change numbers of the standard database: ") + e.what());
  }

  std::vector<std::string> tables = Tables;
  if (tables.empty()) {
    tables = snapshot.TableNames();
    std::sort(tables.begin(), tables.end(),
              [](const std::string& a, const std::string& b) { return CompareText(a, b) < 0; });
  }
  for (const std::string& table : tables) {
    if (cancelled()) {
      result.Aborted = true;
      break;
    }
    if (!UploadTable(snapshot, table, result)) break;
    if (result.Aborted) break;
  }

  // The revision table, empty, also after a failed or cancelled loop.
  try {
    FDestination.ExecSQL("DROP TABLE " + RevisionTableName());
  } catch (const std::exception&) {
  }
  try {
    FDestination.ExecSQL(RevisionTableText());
  } catch (const std::exception& e) {
    result.Failed = true;
    log("Cannot create the revision table " + RevisionTableName() + ": " + e.what(), true);
  }
  if (result.Aborted) result.Failed = true;
  session.CloseDatabase("UploadSnapshot");
  return result;
}

bool TSQLUpload::UploadTable(TDatabase& snapshot, const std::string& tableName, TUploadResult& result) {
  auto log = [this](const std::string& text, bool stamp) {
    if (Events.Log) Events.Log(text, stamp);
  };
  const std::string sourceName = DictionaryName(snapshot.StoredTableName(tableName));
  TUploadTableResult tableResult;
  tableResult.TableName = TTableCreate::ServerTableName(sourceName);
  const std::string& destName = tableResult.TableName;
  log("Uploading " + sourceName, true);
  bool keepGoing = true;
  try {
    TTableSource source = ReadTableSource(snapshot, sourceName);
    source.TableName = sourceName;
    const bool keyNow = KeyWithTable(sourceName);
    TTableCreate creator([this](const std::string& sql) { FDestination.ExecSQL(sql); });
    creator.CreateTable(source, destName, keyNow);

    // The insert statement, with the server's column names in field order.
    // A column the server declares NOT NULL (Booleans and small integers)
    // takes its default for a null of the source, as a column left out of an
    // insert would; key fields are never filled in (the row is left out).
    std::vector<TValue> nullStandIns;
    for (const TFieldDesc& field : creator.FieldDescs()) {
      TValue standIn;
      const std::string defaultText = DefaultValueOf(field.DataType, ServerKind);
      if (!field.InPrimaryKey && field.ColumnText.find("NOT NULL") != std::string::npos && !defaultText.empty())
        standIn = defaultText == "''" ? TValue(std::string()) : TValue(int64_t(0));
      nullStandIns.push_back(standIn);
    }
    const std::string insert = InsertText(creator, destName);
    std::vector<int> keyFields;
    for (const TIndexDef& index : source.Indexes) {
      if (!(index.Options & ixPrimary)) continue;
      for (const std::string& name : index.FieldList())
        for (size_t i = 0; i < source.Fields.size(); ++i)
          if (SameText(source.Fields[i].Name, name)) keyFields.push_back(int(i));
    }

    // The mails of the outbox stay with the database that holds them (its
    // programs send them, and the switch to the server moves those still
    // waiting): copied, they would go out from both databases.
    const bool outbox = SameText(sourceName, tblOutbox);
    // Nobody is connected to the server yet: the programs connected to the
    // Standard database are not (their Login rows would count as users of
    // the server until removed as stale), and each user's SysInfo row comes
    // along with its counts but not connected.
    const bool logins = SameText(sourceName, tblLogin);
    const int connectedField = SameText(sourceName, tblSysInfo) ? FieldIndexOf(source, fldConnected) : -1;
    const bool leftEmpty = outbox || logins;
    TTable table(&snapshot);
    table.SetTableName(sourceName);
    table.Open();
    tableResult.SourceRows = leftEmpty ? 0 : table.RecordCount();
    if (outbox) {
      log("The outbox starts empty: the mails in the Standard database's outbox stay there", true);
    }
    if (logins) log("The logins of the Standard database's users stay there: nobody is connected to the server yet", true);
    if (Events.Progress) Events.Progress(sourceName, 0, tableResult.SourceRows);
    int64_t done = 0;
    int logged = 0;
    TValues values(size_t(table.FieldCount()));
    TTransaction transaction(FDestination);
    for (table.First(); !leftEmpty && !table.Eof(); table.Next()) {
      if (++done % CancelCheckRows == 0) {
        if (Events.Progress) Events.Progress(sourceName, done, tableResult.SourceRows);
        if (Events.Cancelled && Events.Cancelled()) {
          result.Aborted = true;
          break;
        }
      }
      for (int i = 0; i < table.FieldCount(); ++i) {
        values[size_t(i)] = table.Fields(i).Value();
        if (values[size_t(i)].IsNull() && size_t(i) < nullStandIns.size()) values[size_t(i)] = nullStandIns[size_t(i)];
      }
      if (connectedField >= 0 && !values[size_t(connectedField)].IsNull()) values[size_t(connectedField)] = TValue(0);
      const bool emptyKey =
          std::any_of(keyFields.begin(), keyFields.end(), [&](int i) { return IsEmptyValue(values[size_t(i)]); });
      if (emptyKey) {
        ++tableResult.EmptyKeyRows;
        if (logged++ < LoggedRowsPerTable)
          log("Row left out of " + sourceName + ": an empty key field (key " + KeyText(values, keyFields) + ")", true);
        continue;
      }
      try {
        FDestination.ExecSQL(insert, values);
        ++tableResult.UploadedRows;
      } catch (const EDBEngineError& e) {
        ++tableResult.RefusedRows;
        if (logged++ < LoggedRowsPerTable)
          log("Row left out of " + sourceName + " (key " + KeyText(values, keyFields) + "): " + ErrorText(e), true);
      }
    }
    transaction.Commit();
    table.Close();
    if (Events.Progress) Events.Progress(sourceName, done, tableResult.SourceRows);
    const int64_t leftOut = tableResult.EmptyKeyRows + tableResult.RefusedRows;
    if (leftOut > 0) {
      result.Failed = true;
      log(std::to_string(leftOut) + " of " + std::to_string(tableResult.SourceRows) + " rows of " + sourceName +
              " were not uploaded (" + std::to_string(tableResult.EmptyKeyRows) + " with an empty key field, " +
              std::to_string(tableResult.RefusedRows) + " refused by the server)",
          true);
    }
    if (!result.Aborted) {
      log("Creating Indexes: " + sourceName, true);
      creator.CreateIndexes(destName, keyNow);
      if (ServerKind == skOracle && SameText(sourceName, tblLog)) {
        try {
          FDestination.ExecSQL("create INDEX LOG_CLOSE_IDX_ on " + destName + " (" + ToSQLName(fldID) + "," +
                               ToSQLName(fldCloseDate) + ")");
        } catch (const std::exception&) {
        }
      }
    }
  } catch (const std::exception& e) {
    // One line: the table and the server's reason (never the statement or
    // the snapshot's private folder).
    result.Failed = true;
    tableResult.Error = ErrorText(e);
    std::string text = "The table " + sourceName + " could not be uploaded: " + tableResult.Error;
    if (text.back() != '.') text += '.';
    log(text, true);
    if (Events.AskStop && Events.AskStop(text)) keepGoing = false;
  }
  result.Tables.push_back(tableResult);
  return keepGoing;
}

TUploadResult UploadSQLDatabase(TIniMemo& settings, TSQLUpload& upload) {
  if (ReadUseSQL(settings))
    throw EUploadRefused(
        "The SQL database is the active database.\rThe upload would overwrite the data in use.\r\r"
        "Make the Standard database active first.");
  WriteSettingsAtOnce(settings, [](TIniMemo& writer) { writer.WriteInteger("Settings", "SQLLoaded", 0); });
  SQLLoaded = false;
  TUploadResult result = upload.Run();
  if (!result.Failed) {
    WriteSettingsAtOnce(settings, [&result](TIniMemo& writer) {
      writer.WriteInteger("Settings", "SQLLoaded", 1);
      WriteUploadMark(writer, result.Mark);
    });
    SQLLoaded = true;
  }
  return result;
}
