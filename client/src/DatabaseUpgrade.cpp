/*
 * Brings a database of an older layout up to the current one and shows the dialog that starts
 * this. CheckDatabaseUpgrade finds out what is needed, fills in a TDatabaseUpgrade and shows
 * TUpdateDBForm, which calls Run once an administrator has logged in. Run passes its work through
 * Step in a fixed order; work found already done is skipped, so a run that stopped half way can be
 * repeated. A full upgrade copies tables into a database in another folder, any other changes the
 * open database in place. The database level is written last, after the other steps have
 * succeeded.
 */
#include "client/DatabaseUpgrade.h"

#include "client/ClientServices.h"
#include "controls/ModalDialogs.h"
#include "data/AppUtils.h"
#include "data/Crypt.h"
#include "data/Globals.h"
#include "data/IniMemo.h"
#include "data/KestroDB.h"
#include "data/KestroSchema.h"
#include "data/MsgBox.h"
#include "data/TableCreate.h"
#include "data/TableRebuild.h"
#include "data/VeskLookupCache.h"
#include "data/VeskPerm.h"
#include "data/VeskTrace.h"
#include "data/VeskUtil.h"
#include "engine/Database.h"
#include "engine/Query.h"
#include "engine/ServerReason.h"
#include "engine/Table.h"
#include "platform/QtText.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <filesystem>

namespace fs = std::filesystem;

namespace {

// The tables of the layout that a database of level 1 or above may lack,
// made where missing on the embedded database and on an SQL server alike:
// the upgrade's steps for them, and the check whether an upgrade is needed.
const std::vector<const std::string*>& AddedLayoutTables() {
  // Run creates these tables and CheckDatabaseUpgrade looks for them, so a name added here changes
  // both. The vector is static because Run's steps keep the pointers it holds.
  static const std::vector<const std::string*> tables = {&tblRevTable, &tblLookups, &tblSavedForms, &tblOutbox};
  return tables;
}

constexpr const char* TraceCategory = "Database Upgrade";
constexpr const char* OldSchema = "kestro_old";
constexpr const char* TargetAlias = "KestroUpgrade";

// The server form of a field name as the upgrade gives it.
std::string ServerForm(const std::string& name) {
  // MapName changes its argument in place, so it works on a copy and the caller's name stays as
  // stored.
  std::string result = name;
  MapName(result);
  return result;
}

// Only the stored name is converted. The second argument must already be in the server form, or a
// match through the conversion is missed.
bool SameField(const std::string& stored, const std::string& serverName) {
  return SameText(stored, serverName) || SameText(ServerForm(stored), serverName);
}

// The field of a dataset under the server name or its older form.
TField* FindFieldEitherForm(const TDataSet& dataSet, const std::string& serverName) {
  // The direct lookup comes first; the scan over all fields with a name conversion for each runs
  // only when that fails. The result is null when neither form is present, which callers must
  // check.
  if (TField* field = dataSet.FindField(serverName)) return field;
  for (int i = 0; i < dataSet.FieldCount(); ++i)
    if (SameField(dataSet.Fields(i).FieldName(), serverName)) return &dataSet.Fields(i);
  return nullptr;
}

const TFieldDef* FindDefEitherForm(const TFieldDefs& fields, const std::string& serverName) {
  for (const TFieldDef& def : fields)
    if (SameField(def.Name, serverName)) return &def;
  return nullptr;
}

// Tells which tables a full upgrade reads from the lookup database instead of the main one;
// SourceOf is built on it.
bool IsLookupCacheTable(const std::string& table) {
  return SameText(table, tblPeople) || LookupTables.IndexOf(table) >= 0 || UserTables.IndexOf(table) >= 0;
}

// Adds a field after the anchor, or at the end of the table when the old
// table has no anchor (so the field is never left out).
struct TAddedField {
  // Compared through SameField, so it must be given in the server form; the old table may hold
  // either form.
  std::string Anchor;
  // FieldNo is left unset here and is filled in when the field is inserted.
  TFieldDef Def;
};

// Returns a callback that is to be called once for each old field, in table order. oldFieldCount
// must be the exact number of those calls: at the last one the fields whose anchor never turned up
// are added. With 20 old fields and a missing anchor, the new field follows field 20.
TTableRebuilder::TAfterCreateFieldEvent AddFieldsAfter(std::vector<TAddedField> added, size_t oldFieldCount) {
  // Kept behind shared pointers so that copies of the returned callback work on one list and one
  // counter. With separate copies a field could be added twice or the count could go wrong.
  auto pending = std::make_shared<std::vector<TAddedField>>(std::move(added));
  auto seen = std::make_shared<size_t>(0);
  return [pending, seen, oldFieldCount](TFieldDefs& fields, const TFieldDef& field, int& fieldNo) {
    const std::string name = field.Name;   // fields grows below: the reference goes stale
    const bool last = ++*seen == oldFieldCount;
    for (auto it = pending->begin(); it != pending->end();) {
      if (last || SameField(name, it->Anchor)) {
        TFieldDef def = it->Def;
        // The new field takes the next free number and moves the counter on, so the old fields
        // after it are numbered behind it.
        def.FieldNo = fieldNo++;
        fields.push_back(def);
        // Erasing gives the next entry, so the iterator is not advanced here. Fields that share an
        // anchor keep the order in which they were listed.
        it = pending->erase(it);
      } else {
        ++it;
      }
    }
  };
}

TFieldDef NewField(const std::string& name, TFieldType type, int size = 0) {
  TFieldDef def;
  def.Name = name;
  def.DataType = type;
  def.Size = size;
  return def;
}

// Index definitions of an older table in the server form of its names.
void ConvertIndexes(TIndexDefs& indexes) {
  for (TIndexDef& index : indexes) {
    // An unnamed index stays unnamed: CopyTable takes a missing name as the sign of a primary key.
    if (!index.Name.empty()) MapName(index.Name);
    std::string fields;
    // The field list is rebuilt with ';' between names, and the order of the fields, which decides
    // what the index can serve, is kept.
    for (const std::string& name : index.FieldList()) fields += (fields.empty() ? "" : ";") + ServerForm(name);
    index.Fields = fields;
  }
}

// ATTACH and DETACH of the old database on the target's connection.
class TAttachedSource {
 public:
  TAttachedSource(TDatabase& target, const TDatabase& source) : FTarget(target) {
    // The file name is bound as a parameter, so quotes or blanks in the path need no escaping. The
    // schema name cannot be bound that way and is a constant.
    FTarget.ExecSQL(std::string("ATTACH DATABASE ? AS ") + OldSchema, {source.FileName()});
  }
  // May run while another exception is unwinding the stack, where a second one would end the
  // program, so a failed DETACH is swallowed.
  ~TAttachedSource() {
    try {
      FTarget.ExecSQL(std::string("DETACH DATABASE ") + OldSchema);
    } catch (...) {
    }
  }
  // A copy would detach the same schema a second time.
  TAttachedSource(const TAttachedSource&) = delete;
  TAttachedSource& operator=(const TAttachedSource&) = delete;

 private:
  TDatabase& FTarget;
};

// SQLite reports the rows of the latest INSERT, UPDATE or DELETE on this connection, so this has
// to be read right after the statement it counts. Rows that matched count even if their value
// stayed the same, which is why the updates below exclude rows that are already right.
int64_t Changes(TDatabase& database) { return database.QueryValue("SELECT changes()").AsInteger(); }

}   // namespace

// ---------------------------------------------------------------------------
// Field definitions

bool HasFieldEitherForm(const TFieldDefs& fields, const std::string& serverName) {
  return FindDefEitherForm(fields, serverName) != nullptr;
}

// Starts from the old definition and changes only what the new layout needs. The rebuilder's
// FieldMap gets an "old=new" entry only for names that change; CopyTable later uses it to find the
// source column, so a rename made without an entry would lose the column's data.
void CreateUpgradedField(TTableRebuilder& rebuilder, TFieldDef& dest, const TFieldDef& source, int fieldNo) {
  dest = source;
  dest.FieldNo = fieldNo;
  dest.Name = ServerForm(source.Name);
  if (dest.Name != source.Name) rebuilder.FieldMap.Add(source.Name + "=" + dest.Name);
  // Text fields of 12 to 19 characters become 20: 12 and 19 both give 20, while 11 and 25 stay as
  // they are.
  if (dest.DataType == ftString && dest.Size >= 12 && dest.Size <= 19) dest.Size = 20;
  if (dest.DataType == ftBoolean) dest.DataType = ftSmallint;
  // The copied rows bring their existing numbers with them, so the column becomes a plain integer.
  if (dest.DataType == ftAutoInc) dest.DataType = ftInteger;
}

// Applies the general rules first, because the size checks below look at the converted name and at
// the size after widening. A Target of 15 becomes 20 there and 30 here.
void CreateLogField(TTableRebuilder& rebuilder, TFieldDef& dest, const TFieldDef& source, int fieldNo) {
  CreateUpgradedField(rebuilder, dest, source, fieldNo);
  // Only a width of exactly 40 is raised; a title field of any other width keeps it.
  if (SameText(dest.Name, fldTitle) && dest.DataType == ftString && dest.Size == 40) dest.Size = 60;
  // A target that reads as a date is rewritten as the standard date-time
  // text, which needs more than 20 characters.
  if (SameText(dest.Name, fldTarget) && dest.DataType == ftString && dest.Size < 30) dest.Size = 30;
}

// ---------------------------------------------------------------------------
// The administrator's log-in

bool CheckUpgradeLogin(TDatabase& peopleDatabase, const std::string& loginId, const std::string& password,
                       std::string& message) {
  // The same text serves for an unknown id and a wrong password, so the answer does not tell which
  // ids exist.
  const std::string refused = "Unknown login id or wrong password.";
  message.clear();
  const std::string id = TrimBlanks(loginId);
  if (id.empty()) {
    message = "Type the login id of an administrator.";
    return false;
  }
  TTable people(&peopleDatabase);
  people.SetTableName(tblPeople);
  people.Open();
  bool found = false;
  // Walks the table row by row and compares the first column without regard to case. The cursor
  // stays on the row found, and the reads below depend on that.
  for (people.First(); !people.Eof(); people.Next())
    if (SameText(people.Fields(0).AsString(), id)) {
      found = true;
      break;
    }
  if (!found) {
    message = refused;
    return false;
  }
  const TField* stored = FindFieldEitherForm(people, fldPassword);
  const std::string hash = stored ? stored->AsString() : std::string();
  // A person with no stored hash gets in only with an empty password; otherwise the password is
  // checked against the hash.
  const bool passwordOk = hash.empty() ? password.empty() : VerifyPassword(password, hash);
  if (!passwordOk) {
    message = refused;
    return false;
  }
  const TField* inactive = FindFieldEitherForm(people, fldInactive);
  // A missing column or any value other than 1 counts as active, so tables without this field
  // still allow a log-in.
  if (inactive && inactive->AsInteger() == 1) {
    message = "This person is inactive.";
    return false;
  }
  const TField* perm = FindFieldEitherForm(people, fldPerm);
  const std::string group = perm ? perm->AsString() : std::string();
  if (!SameText(group, "Admin") && !SameText(group, "System")) {
    message = "Only a person of the Admin or System group may upgrade the database.";
    return false;
  }
  // The group must be the one the program stored (the rights check value),
  // except for the ADMIN row, which the program repairs to System.
  const std::string storedId = people.Fields(0).AsString();
  const TField* access = FindFieldEitherForm(people, fldAccessID);
  // An older table may lack the access column, and then this check is left out. The hash covers
  // the id exactly as stored plus the group, so the stored spelling is used and not what the user
  // typed.
  if (access && !SameText(storedId, AdminLoginId) && !CheckFieldHash(storedId + "|" + group, *access)) {
    message = "The group of this person was not set by the program: it is not accepted.";
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// TDatabaseUpgrade

TDatabaseUpgrade::TDatabaseUpgrade() = default;

// Closes only a target database that CheckSources opened itself; FTargetAlias stays empty when the
// alias was already open. MainDatabase must still exist at this point, as the session is reached
// through it.
TDatabaseUpgrade::~TDatabaseUpgrade() {
  if (!FTargetAlias.empty() && MainDatabase) {
    try {
      MainDatabase->Session().CloseDatabase(FTargetAlias);
    } catch (...) {
    }
  }
}

void TDatabaseUpgrade::Status(const std::string& text) {
  if (OnStatus) OnStatus(text);
}

// Only calls the hook; the real commit is the caller's next step. If the hook throws, the
// exception reaches Step before anything is committed and the step counts as failed.
void TDatabaseUpgrade::Commit(const std::string& name) {
  if (BeforeCommit) BeforeCommit(name);
}

// Runs one piece of work and turns an exception into a false result. The work returns true when it
// changed something and false when there was nothing to do; both count as success, and the
// difference shows only in the done and skipped lists and the trace.
bool TDatabaseUpgrade::Step(const std::string& name, const std::function<bool()>& work) {
  Status(name);
  try {
    const bool did = work();
    (did ? FDone : FSkipped).push_back(name);
    WriteTrace(TraceCategory, name + (did ? ": done" : ": already done"));
    return true;
  } catch (const std::exception& error) {
    // Only the first failure is kept. Run still carries out one step after a failure, and an error
    // there must not hide the cause.
    if (FFailedStep.empty()) {
      FFailedStep = name;
      // A server's refusal is told in its own words; the statement it
      // refused goes to the trace only.
      const auto* engine = dynamic_cast<const EDBEngineError*>(&error);
      const std::string reason = engine ? ServerReason(*engine) : std::string();
      FLastError = reason.empty() ? std::string(error.what()) : reason;
    }
    WriteTrace(TraceCategory, "Step " + name + " failed: " + error.what());
    return false;
  }
}

// Outside a full upgrade everything comes from the main database, so LookupDatabase is not touched
// and may be null.
TDatabase& TDatabaseUpgrade::SourceOf(const std::string& table) const {
  if (FullUpgrade && IsLookupCacheTable(table)) return *LookupDatabase;
  return *MainDatabase;
}

// Sets FTarget, which the later steps use without checking, so it must run before them. An
// in-place upgrade targets the open database itself; a full one checks the old databases first and
// opens the target only when they are usable.
void TDatabaseUpgrade::CheckSources() {
  if (!Settings) throw std::runtime_error("The shared settings are not open.");
  if (!MainDatabase || !MainDatabase->Connected()) throw std::runtime_error("The database is not open.");
  if (!FullUpgrade) {
    FTarget = MainDatabase;
    return;
  }
  if (!LookupDatabase || !LookupDatabase->Connected())
    throw std::runtime_error("The database of the older layout's lookup tables is not open.");
  if (MainDatabase->IsSQLBased()) throw std::runtime_error("The older layout exists only on the embedded database.");
  if (!MainDatabase->TableExists(tblLog))
    throw std::runtime_error("The old database " + MainDatabase->Directory() + " holds no table " + tblLog + ".");
  if (TargetFolder.empty()) throw std::runtime_error("No folder for the upgraded database is given.");
  // Both sides are made absolute and normalised, so a folder written as "a/../b" is recognised as
  // "b". Copying into an old folder would make CopyTable find its tables there and skip them.
  const fs::path target = fs::absolute(TargetFolder).lexically_normal();
  for (const TDatabase* source : {MainDatabase, LookupDatabase})
    if (fs::absolute(source->Directory()).lexically_normal() == target)
      throw std::runtime_error("The upgraded database cannot go into the old folder " + source->Directory() + ".");
  std::error_code ec;
  fs::create_directories(target, ec);
  if (ec) throw std::runtime_error("Cannot create the folder " + target.string() + ": " + ec.message());
  TSession& session = MainDatabase->Session();
  // Another run in the same session may find the alias still open and goes on using it. The name
  // is remembered only when the database is opened here, because that decides whether the
  // destructor closes it.
  FTarget = session.FindDatabase(TargetAlias);
  if (!FTarget) {
    FTarget = &session.OpenDatabase(TargetAlias, target.string(), true);
    FTargetAlias = TargetAlias;
  }
}

bool TDatabaseUpgrade::CreateSchemaTable(const std::string& table) {
  // An existing table is left alone, whatever its fields are; only missing ones are made.
  if (FTarget->TableExists(table)) return false;
  TTransaction transaction(*FTarget);
  CreateLayoutTable(*FTarget, table);
  Commit(table);
  transaction.Commit();
  return true;
}

// Copies one table from its old database into the target in the new layout, with definitions,
// rows, date conversion and indexes in one transaction. A table present in the target is therefore
// complete, and a repeated run can skip it.
bool TDatabaseUpgrade::CopyTable(const std::string& table) {
  TDatabase& source = SourceOf(table);
  if (FTarget->TableExists(table) || !source.TableExists(table)) return false;
  const bool isLog = SameText(table, tblLog);
  const bool isAttach = SameText(table, tblLogAtt);
  const bool isPeople = SameText(table, tblPeople);

  Status("Getting Exclusive Access...");
  // Taken before the definitions are read and held to the end of the function, so the definitions
  // and the rows copied by them belong together.
  TExclusiveUse exclusive(source, table);
  const TTableSource oldTable = ReadTableSource(source, table);

  TTableRebuilder rebuilder;
  rebuilder.CreateField = [&rebuilder, isLog](TFieldDef& dest, const TFieldDef& from, int fieldNo) {
    (isLog ? CreateLogField : CreateUpgradedField)(rebuilder, dest, from, fieldNo);
  };
  // Collects the fields the old table lacks, each with the field it should follow. Either form of
  // a name counts as present, so no field is added twice.
  std::vector<TAddedField> added;
  if (isLog) {
    if (!HasFieldEitherForm(oldTable.Fields, fldTargetDate))
      added.push_back({fldTarget, NewField(fldTargetDate, ftDate)});
    if (!FindDefEitherForm(oldTable.Fields, fldClosed))
      added.push_back({fldCloseDate, NewField(fldClosed, ftSmallint)});
    // The names are the prefix, a number from 1 up to count, and "_": a count of 4 gives the
    // endings "1_" to "4_". Each missing one is queued after the same anchor, so they end up in
    // number order.
    auto custom = [&](const std::string& prefix, int count, TFieldType type, int size) {
      for (int i = 1; i <= count; ++i) {
        const std::string name = prefix + std::to_string(i) + "_";
        if (!HasFieldEitherForm(oldTable.Fields, name)) added.push_back({fldCheckCmt, NewField(name, type, size)});
      }
    };
    custom(CustomTextPrefix, 10, ftString, 20);
    custom(CustomDatePrefix, 4, ftDateTime, 0);
    custom(CustomNumberPrefix, 8, ftFloat, 0);
    custom(CustomMarkerPrefix, 8, ftSmallint, 0);
  }
  if (isPeople && !HasFieldEitherForm(oldTable.Fields, fldSettings))
    added.push_back({fldProfileInfo, NewField(fldSettings, ftMemo)});
  // The number of old fields is passed because the callback runs once for each of them and uses
  // the last call to place what is left over.
  if (!added.empty()) rebuilder.AfterCreateField = AddFieldsAfter(std::move(added), oldTable.Fields.size());
  rebuilder.OnIndexCreate = [isLog, isAttach](TIndexDefs& indexes) {
    if (isLog) {
      // This table is never opened; it only receives the current index definitions, which replace
      // the old ones altogether.
      TTable log;
      DefineLogIndexes(log);
      indexes = log.IndexDefs();
    } else if (isAttach) {
      indexes = {TIndexDef{"", fldLogAttID + ";" + fldAttachID, ixPrimary | ixUnique}};
    } else {
      ConvertIndexes(indexes);
    }
  };
  // Calls CreateField for the old fields and so fills rebuilder.FieldMap. The column matching
  // further down needs that map, so it cannot be moved above this line.
  TTableSource newTable = rebuilder.NewDefinitions(oldTable);
  // Fields of the current layout the old table never had (its indexes may
  // name them) come last, empty.
  if (HasTableSchema(table))
    for (const TFieldDef& field : TableSchema(table).Fields)
      if (!HasFieldEitherForm(newTable.Fields, field.Name)) {
        TFieldDef def = field;
        // The copied rows have no value for this column, and a required field would make the
        // INSERT fail.
        def.Required = false;
        // Numbers start at 1: with 12 fields already present the new one gets 13.
        def.FieldNo = int(newTable.Fields.size()) + 1;
        newTable.Fields.push_back(def);
      }

  // The copy: each new field from its old field, or its starting value.
  const TFieldDef* closeDate = FindDefEitherForm(oldTable.Fields, fldCloseDate);
  // Two lists built in step: the column at a place in "into" gets the expression at the same place
  // in "select". Both must be extended together or neither.
  std::string into, select;
  for (const TFieldDef& field : newTable.Fields) {
    std::string expression;
    for (const TFieldDef& old : oldTable.Fields) {
      // The map holds only renamed fields; a field without an entry kept its name.
      const std::string mapped =
          rebuilder.FieldMap.IndexOfName(old.Name) >= 0 ? rebuilder.FieldMap.Values(old.Name) : old.Name;
      if (SameText(mapped, field.Name)) expression = QuoteIdent(old.Name);
    }
    const bool smallint = field.DataType == ftSmallint;
    // No old column supplies this field. In the request table Closed is worked out from the close
    // date, 0 when that is null and 1 when it is set, and other small integers start at 0. The
    // Closed case must be tested first, since it is a small integer too. Remaining fields are left
    // out of the INSERT and get no value from it.
    if (expression.empty()) {
      if (isLog && SameText(field.Name, fldClosed) && closeDate)
        expression = "CASE WHEN " + QuoteIdent(closeDate->Name) + " IS NULL THEN 0 ELSE 1 END";
      else if (isLog && smallint)
        expression = "0";
      else
        continue;
    } else if (isLog && smallint) {
      expression = "COALESCE(" + expression + ", 0)";   // null small integers of requests become 0
    }
    into += (into.empty() ? "" : ", ") + QuoteIdent(field.Name);
    select += (select.empty() ? "" : ", ") + expression;
  }
  // Unnamed and primary indexes belong to the CREATE TABLE statement. The others are added after
  // the rows are in, so they are built once over the full table and not updated for each row.
  TIndexDefs primary, others;
  for (const TIndexDef& index : newTable.Indexes)
    ((index.Name.empty() || (index.Options & ixPrimary)) ? primary : others).push_back(index);

  // Must be declared before the transaction. Locals are destroyed in reverse order, so the
  // transaction has ended by the time DETACH runs; SQLite refuses to detach a database that an
  // open transaction is using.
  TAttachedSource attached(*FTarget, source);
  TTransaction transaction(*FTarget);
  Status("Creating New Table...");
  FTarget->CreateTable(oldTable.TableName, newTable.Fields, primary);
  Status("Copying " + oldTable.TableName + " Table...");
  if (!into.empty())
    FTarget->ExecSQL("INSERT INTO main." + QuoteIdent(oldTable.TableName) + " (" + into + ") SELECT " + select +
                     " FROM " + OldSchema + "." + QuoteIdent(oldTable.TableName));
  // Needed only where the date field was newly added; a table that already had it brings its own
  // dates along in the copy.
  if (isLog && !HasFieldEitherForm(oldTable.Fields, fldTargetDate)) {
    // A target that reads as a date gets that date, and the standard text;
    // each distinct target is read once.
    std::vector<std::string> targets;
    {
      TQuery query(FTarget);
      query.SetSQL("SELECT DISTINCT " + QuoteIdent(fldTarget) + " FROM main." + QuoteIdent(oldTable.TableName) +
                   " WHERE " + QuoteIdent(fldTarget) + " IS NOT NULL AND " + QuoteIdent(fldTarget) + " <> ''");
      query.Open();
      for (query.First(); !query.Eof(); query.Next()) targets.push_back(query.Fields(0).AsString());
      // The values are gathered and the query closed before the updates, so no cursor is reading
      // the table while its rows change.
      query.Close();
    }
    // The old text in the WHERE clause selects the rows, so one update covers all requests with
    // the same target: 200 rows sharing one text take one statement.
    const std::string update = "UPDATE main." + QuoteIdent(oldTable.TableName) + " SET " + QuoteIdent(fldTargetDate) +
                               " = ?, " + QuoteIdent(fldTarget) + " = ? WHERE " + QuoteIdent(fldTarget) + " = ?";
    for (const std::string& target : targets) {
      if (!IsDateText(target)) continue;
      const TDateTime date = StrToDateValue(target);
      // A value of 0 stands for no date here, and such a target keeps its text.
      if (date == 0) continue;
      FTarget->ExecSQL(update, {date, DateTimeToText(date), target});
    }
  }
  Status("Creating Indexes for " + oldTable.TableName);
  for (const TIndexDef& index : others) FTarget->AddIndex(oldTable.TableName, index);
  Commit("Rebuild " + table);
  transaction.Commit();
  return true;
}

// Adds the settings field to the open People table through a rebuild within the same database. The
// presence of that field is the sign that the work is done, and then nothing is changed.
bool TDatabaseUpgrade::RebuildPeopleInPlace() {
  if (!People || !People->Database()) throw std::runtime_error("No People table is given.");
  TDatabase& database = *People->Database();
  const TFieldDefs fields = database.ReadFieldDefs(People->TableName());
  if (HasFieldEitherForm(fields, fldSettings)) return false;
  TTableRebuilder rebuilder;
  rebuilder.SetRebuildTable(People);
  rebuilder.CreateField = [&rebuilder](TFieldDef& dest, const TFieldDef& from, int fieldNo) {
    CreateUpgradedField(rebuilder, dest, from, fieldNo);
  };
  // The count must match the number of fields the rebuild walks through, so it is taken from the
  // definitions just read.
  rebuilder.AfterCreateField = AddFieldsAfter({{fldProfileInfo, NewField(fldSettings, ftMemo)}}, fields.size());
  rebuilder.OnIndexCreate = ConvertIndexes;
  rebuilder.OnProgress = [this](int done, int total) {
    // Multiplied in 64 bits because 30,000,000 rows times 100 exceeds a 32-bit int. A total of 0
    // is shown as 100 percent, which also avoids a division by zero.
    if (OnProgress) OnProgress(total > 0 ? int(int64_t(done) * 100 / total) : 100);
  };
  rebuilder.OnStatus = [this](const std::string& text) {
    Status(text);
    // The copy is done and the swap is next, inside the rebuild's transaction.
    if (text == "Renaming Tables...") Commit("Rebuild " + tblPeople);
  };
  return rebuilder.Rebuild();
}

// Adjusts the field rules in one transaction and counts the rows changed, so that a run with
// nothing to do can report the step as already done. The rules table must exist in the target,
// which is why Run calls this after the tables are copied.
bool TDatabaseUpgrade::UpgradeRules() {
  TDatabase& db = *FTarget;
  if (!db.TableExists(tblRules)) throw std::runtime_error("The database has no table " + tblRules + ".");
  const std::string rules = QuoteIdent(tblRules);
  const std::string tableCol = QuoteIdent(fldRuleTableName), fieldCol = QuoteIdent(fldRuleFieldName);
  const std::string logCondition = "UPPER(" + tableCol + ") = UPPER(?)";
  // Takes three parameters in this order: table name, field name in the server form, field name in
  // the older form. Values for a SET clause come before them.
  auto ruleCondition = [&]() { return logCondition + " AND UPPER(" + fieldCol + ") IN (UPPER(?), UPPER(?))"; };
  // Moves a trailing underscore to the front: "Abc_" gives "_Abc", and "Abc", which has none, also
  // gives "_Abc".
  auto paradoxForm = [](const std::string& serverName) {
    return "_" +
           (serverName.empty() || serverName.back() != '_' ? serverName : serverName.substr(0, serverName.size() - 1));
  };

  // The question comes before the transaction: nothing is held while it shows.
  bool mixedCase = false;
  const TValue charCase =
      db.QueryValue("SELECT " + QuoteIdent(fldRuleCharCase) + " FROM " + rules + " WHERE " + ruleCondition(),
                    {tblLog, fldTitle, paradoxForm(fldTitle)});
  // Asked only when a rule sets a character case other than 0. A "No" leaves that value in place,
  // so a later run of this step asks again.
  if (!charCase.IsNull() && charCase.AsInteger() != 0)
    mixedCase = ShowMsgBox("Use Mixed Case",
                           "The Title field has been increased to 60 characters.\r"
                           "It is recommended that you use mixed case for titles.\r\r"
                           "Would you like to use mixed case titles?\r\r",
                           mtConfirmation, 0, mbYes | mbNo) == mrYes;

  int64_t changed = 0;
  TTransaction transaction(db);
  if (mixedCase) {
    db.ExecSQL("UPDATE " + rules + " SET " + QuoteIdent(fldRuleCharCase) + " = 0 WHERE " + ruleCondition(),
               {tblLog, fldTitle, paradoxForm(fldTitle)});
    changed += Changes(db);
  }
  // Field names in their server form (each row once: the form does not change again).
  auto convertNames = [&](const std::string& table, const std::vector<std::string>& columns) {
    if (!db.TableExists(table)) return;
    const std::string quoted = QuoteIdent(table);
    for (const std::string& column : columns) {
      std::vector<std::pair<int64_t, std::string>> rows;   // rowid, value
      {
        TQuery query(&db);
        query.SetSQL("SELECT rowid, " + QuoteIdent(column) + " FROM " + quoted + " WHERE " + QuoteIdent(column) +
                     " IS NOT NULL AND " + QuoteIdent(column) + " <> ''");
        query.Open();
        for (query.First(); !query.Eof(); query.Next())
          rows.emplace_back(query.Fields(0).AsInteger(), query.Fields(1).AsString());
        query.Close();
      }
      for (const auto& [rowid, value] : rows) {
        const std::string server = ToSQLName(value);
        // Names already in the server form are not written, so they do not count as changes and a
        // repeated run finds nothing to do.
        if (server == value) continue;
        db.ExecSQL("UPDATE " + quoted + " SET " + QuoteIdent(column) + " = ? WHERE rowid = ?", {server, TValue(rowid)});
        changed += Changes(db);
      }
    }
  };
  if (FullUpgrade) {
    for (const TFieldDef& def : db.ReadFieldDefs(tblRules))
      if (def.DataType == ftSmallint) {
        db.ExecSQL("UPDATE " + rules + " SET " + QuoteIdent(def.Name) + " = 0 WHERE " + QuoteIdent(def.Name) +
                   " IS NULL");
        changed += Changes(db);
      }
    // Must come before the Priority update below, which looks for the server form of the field
    // name only.
    convertNames(tblRules, {fldRuleFieldName});
    db.ExecSQL("UPDATE " + rules + " SET " + QuoteIdent(fldRuleLookupTab) + " = ? WHERE " + logCondition +
                   " AND UPPER(" + fieldCol + ") = UPPER(?) AND (" + QuoteIdent(fldRuleLookupTab) + " IS NULL OR " +
                   QuoteIdent(fldRuleLookupTab) + " <> ?)",
               {tblPriority, tblLog, fldPriority, tblPriority});
    changed += Changes(db);
  }
  // Fills in a lookup table only where none is set, while the Priority rule above replaces any
  // other value. Both name forms are tried because an in-place upgrade has not converted the rule
  // names.
  db.ExecSQL("UPDATE " + rules + " SET " + QuoteIdent(fldRuleLookupTab) + " = ? WHERE " + ruleCondition() + " AND (" +
                 QuoteIdent(fldRuleLookupTab) + " IS NULL OR " + QuoteIdent(fldRuleLookupTab) + " = '')",
             {tblExtStat, tblLog, fldExtStatus, paradoxForm(fldExtStatus)});
  changed += Changes(db);
  if (FullUpgrade) convertNames(tblRulesReq, {fldRuleFieldName, fldRuleMasterFld});
  if (changed == 0) return false;   // rolled back: nothing was changed
  Commit("Field Rules");
  transaction.Commit();
  return true;
}

bool TDatabaseUpgrade::MoveTableAccessSettings() {
  TIniMemo& settings = *Settings;
  // Reads the shared settings afresh, so the decision and the copy do not rest on values loaded
  // earlier.
  settings.Reload();
  if (!settings.SectionExists(TableAccessSection)) return false;
  TStringList lines;
  settings.ReadSectionValues(TableAccessSection, lines);
  // Here the hook runs before the first write, so an exception from it leaves both sections
  // untouched.
  Commit("Table Settings");
  TIniUpdate update(settings);
  for (int i = 0; i < lines.Count(); ++i) {
    const std::string& line = lines[i];
    const size_t equal = line.find('=');
    if (equal == std::string::npos || equal == 0) continue;
    // Split at the first '=' only, so a value may contain more of them: "A=b=c" is stored under
    // "A" as "b=c".
    settings.WriteString(TableInfoSection, line.substr(0, equal), line.substr(equal + 1));
  }
  // Erased inside the same update that writes the new section. Its absence afterwards marks the
  // step as done.
  settings.EraseSection(TableAccessSection);
  update.Done();
  return true;
}

// Records the finished upgrade in the shared settings, and for a full upgrade also the folder of
// the new database. It writes nothing if both values are already there.
bool TDatabaseUpgrade::WriteLevel() {
  TIniMemo& settings = *Settings;
  settings.Reload();
  const std::string folder = FullUpgrade ? FTarget->Directory() : std::string();
  const bool levelDone = settings.ReadInteger(SettingsSection, DatabaseLevelKey, 0) == CurrentDatabaseLevel;
  const bool pathDone = !FullUpgrade || settings.ReadString(SettingsSection, DatabasePathKey, "") == folder;
  if (levelDone && pathDone) {
    // The value in memory is set here too, as the settings may already be right while this program
    // still holds the old level.
    DatabaseLevel = CurrentDatabaseLevel;
    return false;
  }
  Commit("Database Level");
  TIniUpdate update(settings);
  if (FullUpgrade) settings.WriteString(SettingsSection, DatabasePathKey, folder);
  settings.WriteInteger(SettingsSection, DatabaseLevelKey, CurrentDatabaseLevel);
  update.Done();
  // Set only after the settings are written, so a failed write does not leave this program
  // believing the upgrade is complete.
  DatabaseLevel = CurrentDatabaseLevel;
  return true;
}

// The steps are chained with "ok &&", so after a failure the following ones are not started. The
// result lists and error texts are cleared first, which lets the same object run again.
bool TDatabaseUpgrade::Run() {
  FDone.clear();
  FSkipped.clear();
  FFailedStep.clear();
  FLastError.clear();
  EnsureDataDictionary();
  if (!Step("Start", [this] {
        CheckSources();
        // Returning false lists the start check among the skipped steps, as it changes no data.
        return false;
      }))
    return false;
  bool ok = true;
  for (const std::string* table : AddedLayoutTables())
    ok = ok && Step(*table, [this, table] { return CreateSchemaTable(*table); });
  // People has its own step because the two kinds of upgrade treat it differently: a full one
  // copies it to the target, the other rebuilds it where it is.
  if (ok && UpgradePeople)
    ok = Step("Rebuild " + tblPeople, [this] { return FullUpgrade ? CopyTable(tblPeople) : RebuildPeopleInPlace(); });
  if (FullUpgrade) {
    // The two log tables go first and are then passed over in the loop, so they are not listed
    // twice. People was handled above, and the revision table already exists from the first loop.
    std::vector<std::string> tables = {tblLog, tblLogAtt};
    for (int i = 0; i < DatabaseTables.Count(); ++i) {
      const std::string& name = DatabaseTables[i];
      if (!SameText(name, tblLog) && !SameText(name, tblLogAtt) && !SameText(name, tblPeople) &&
          !SameText(name, tblRevTable))
        tables.push_back(name);
    }
    for (int i = 0; i < UserTables.Count(); ++i) tables.push_back(UserTables[i]);
    // Copying must come before the creation of empty tables that follows: CopyTable skips a table
    // that exists in the target, so the reverse order would leave it empty and its old rows
    // behind.
    for (const std::string& table : tables)
      ok = ok && Step("Rebuild " + table, [this, table] { return CopyTable(table); });
    // Tables of the layout the old database never had start empty.
    for (const std::string& table : SchemaTableNames())
      if (!SameText(table, tblContexts))
        ok = ok && Step("Create " + table, [this, table] { return CreateSchemaTable(table); });
  }
  ok = ok && Step("Field Rules", [this] { return UpgradeRules(); });
  if (FullUpgrade) {
    // Runs even after an earlier failure, and so is not joined to ok until afterwards; written as
    // "ok && Step(...)" it would be skipped.
    const bool moved = Step("Table Settings", [this] { return MoveTableAccessSettings(); });
    ok = ok && moved;
  }
  // Comes last because the level marks the upgrade as complete. A failure before this point keeps
  // the old level, so the next start offers the upgrade again.
  ok = ok && Step("Database Level", [this] { return WriteLevel(); });
  return ok;
}

// ---------------------------------------------------------------------------
// TUpdateDBForm

TUpdateDBForm::TUpdateDBForm(TDatabaseUpgrade& upgrade, TDatabase& peopleDatabase, QWidget* parent)
    : QDialog(parent), FUpgrade(upgrade), FPeopleDatabase(peopleDatabase) {
  setObjectName("UpdateDBForm");
  setWindowTitle("Upgrade Database");
  auto* layout = new QVBoxLayout(this);
  auto* title = new QLabel("Database Upgrade", this);
  title->setObjectName("Label1");
  QFont bold = title->font();
  bold.setBold(true);
  title->setFont(bold);
  layout->addWidget(title);
  auto* memo = new QPlainTextEdit(this);
  memo->setObjectName("Memo1");
  memo->setReadOnly(true);
  memo->setPlainText(
      "The database must be upgraded.\n\n1. You should backup your tables by pressing \nthe backup button.\n\n"
      "2. After you have backed up the database, \npress the 'Upgrade' button.\n\n"
      "An administrator (Admin or System group) must log in below first.");
  layout->addWidget(memo);

  auto* login = new QHBoxLayout;
  login->addWidget(new QLabel("Login ID:", this));
  FLoginEdit = new QLineEdit(this);
  FLoginEdit->setObjectName("LoginEdit");
  login->addWidget(FLoginEdit);
  login->addWidget(new QLabel("Password:", this));
  FPasswordEdit = new QLineEdit(this);
  FPasswordEdit->setObjectName("PasswordEdit");
  FPasswordEdit->setEchoMode(QLineEdit::Password);
  login->addWidget(FPasswordEdit);
  FLoginBtn = new QPushButton("&Log In", this);
  FLoginBtn->setObjectName("LoginBtn");
  login->addWidget(FLoginBtn);
  layout->addLayout(login);
  FLoginStatus = new QLabel(this);
  FLoginStatus->setObjectName("LoginStatusLabel");
  layout->addWidget(FLoginStatus);

  FStatusLabel = new QLabel(this);
  FStatusLabel->setObjectName("StatusLabel");
  layout->addWidget(FStatusLabel);
  FProgress = new QProgressBar(this);
  FProgress->setObjectName("progbar");
  FProgress->setRange(0, 100);
  FProgress->hide();
  layout->addWidget(FProgress);

  auto* buttons = new QHBoxLayout;
  FBackupBtn = new QPushButton("1. &Backup", this);
  FBackupBtn->setObjectName("BackupBtn");
  FUpdateButton = new QPushButton("2. &Upgrade", this);
  FUpdateButton->setObjectName("UpdateButton");
  // Stays disabled until LoginBtnClick accepts an administrator; Backup and Cancel need no log-in.
  FUpdateButton->setEnabled(false);
  FCancelBtn = new QPushButton("&Cancel", this);
  FCancelBtn->setObjectName("CancelBtn");
  buttons->addStretch();
  buttons->addWidget(FBackupBtn);
  buttons->addWidget(FUpdateButton);
  buttons->addWidget(FCancelBtn);
  layout->addLayout(buttons);

  connect(FBackupBtn, &QPushButton::clicked, this, [this] { BackupBtnClick(); });
  connect(FLoginBtn, &QPushButton::clicked, this, [this] { LoginBtnClick(); });
  connect(FUpdateButton, &QPushButton::clicked, this, [this] { UpdateButtonClick(); });
  connect(FCancelBtn, &QPushButton::clicked, this, [this] { done(mrCancel); });
}

void TUpdateDBForm::BackupBtnClick() {
  if (!StartDatabaseUtility(1))
    ShowMsgBox("Cannot Start Utility", "The database maintenance utility could not be started.", mtError, 0, mbOK);
}

void TUpdateDBForm::LoginBtnClick() {
  std::string message;
  const std::string id = FLoginEdit->text().toStdString();
  bool ok = false;
  try {
    ok = CheckUpgradeLogin(FPeopleDatabase, id, FPasswordEdit->text().toStdString(), message);
  } catch (const std::exception& error) {
    // A people table that cannot be read counts as a refused log-in and its error is shown in the
    // dialog, so the exception does not travel into Qt's event handling.
    message = std::string("Cannot read the people table: ") + error.what();
  }
  // The password is removed from the box after every attempt, whatever the result.
  FPasswordEdit->clear();
  // Each attempt replaces the previous result, so a refused log-in after an accepted one disables
  // the upgrade again.
  FAdmin = ok;
  FUpdateButton->setEnabled(ok);
  FLoginStatus->setText(ok ? Q("Logged in as " + TrimBlanks(id) + ".") : Q(message));
  WriteTrace(TraceCategory,
             ok ? "Administrator " + TrimBlanks(id) + " logged in" : "Log-in refused for " + TrimBlanks(id));
}

void TUpdateDBForm::UpdateButtonClick() {
  // A second check besides the disabled button, so the upgrade does not depend on the state of a
  // control.
  if (!FAdmin) {
    ShowMsgBox("Administrator Required",
               "An administrator (Admin or System group) must log in before the database is upgraded.", mtError, 0,
               mbOK);
    return;
  }
  FBackupBtn->setEnabled(false);
  FUpdateButton->setEnabled(false);
  FCancelBtn->setEnabled(false);
  FLoginBtn->setEnabled(false);
  FProgress->show();
  // Run blocks the event loop, so the window is repainted from within the callbacks. User input is
  // held back, otherwise a click or a close could be handled in the middle of a step.
  auto keepShowing = [] { QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents); };
  FUpgrade.OnStatus = [this, keepShowing](const std::string& text) {
    FStatusLabel->setText(Q(text));
    keepShowing();
  };
  FUpgrade.OnProgress = [this, keepShowing](int percent) {
    FProgress->setValue(percent);
    keepShowing();
  };
  FSuccess = FUpgrade.Run();
  // Both callbacks capture this dialog, while the upgrade object belongs to the caller and
  // outlives it. They are removed before the dialog can go away.
  FUpgrade.OnStatus = nullptr;
  FUpgrade.OnProgress = nullptr;
  if (FSuccess) {
    ShowMsgBox("Update Complete", "The table upgrade completed successfully.", mtInformation, 0, mbOK);
    done(mrOk);
  } else {
    ShowMsgBox("Upgrade Failed",
               "The upgrade step \"" + FUpgrade.FailedStep() + "\" failed:\r\r" + FUpgrade.LastError() +
                   "\r\rThat step changed nothing and the database level was not changed. Start the program again "
                   "to finish the upgrade.",
               mtError, 0, mbOK);
    done(mrCancel);
  }
}

// ---------------------------------------------------------------------------
// CheckDatabaseUpgrade

namespace {

// The database of an alias in the session, opened from the folder when it is
// not open; raises with the folder's name when it cannot be opened.
TDatabase& OldDatabase(TSession& session, const std::string& alias, const std::string& folder) {
  // An alias that is already open is used as it is, and the folder is not looked at in that case.
  if (TDatabase* open = session.FindDatabase(alias)) return *open;
  std::error_code ec;
  if (folder.empty() || !fs::is_directory(folder, ec))
    throw std::runtime_error("The folder " + folder + " of the older database does not exist.");
  return session.OpenDatabase(alias, folder);
}

std::string OldFolder(const std::string& section, const std::string& name) {
  std::string path = SystemSettings ? SystemSettings->ReadString(section, "Path", "") : std::string();
  // Without a configured path the folder is taken as a subfolder of the server directory.
  if (path.empty()) path = (fs::path(ServerDir) / name).string();
  return path;
}

}   // namespace

// Returns 0 when no upgrade is needed, 1 when it could not start, was cancelled or failed, and 2
// when it succeeded.
int CheckDatabaseUpgrade(TTable* /*logTable*/, TTable* /*attachTable*/, TTable& people) {
  EnsureDataDictionary();
  // The older layout exists only on the embedded database.
  const bool full = DatabaseLevel < 1 && !UseSQLDatabase;
  TDatabase* main = nullptr;
  TDatabase* lookups = nullptr;
  try {
    if (!SystemSettings) throw std::runtime_error("The shared settings file is not open.");
    TSession* session = DefaultSession ? DefaultSession : (people.Database() ? &people.Database()->Session() : nullptr);
    if (!session) throw std::runtime_error("No database session is open.");
    main = &OldDatabase(*session, MainDatabaseName, OldFolder("Log", "Log"));
    // Both point to the same database unless this is a full upgrade, where lookups is replaced by
    // the separate one.
    lookups = main;
    if (full) {
      const std::string alias = LookupDatabaseName.empty() ? std::string("Lookups") : LookupDatabaseName;
      lookups = &OldDatabase(*session, alias, OldFolder("Lookups", "Lookups"));
      if (people.Database() != lookups) {
        // The table is closed before it is pointed at another database, and opened again below. It
        // stays bound to the lookup database afterwards.
        people.Close();
        people.SetDatabase(lookups);
      }
    }
    if (!people.Active()) people.Open();
  } catch (const std::exception& error) {
    WriteTrace(TraceCategory, std::string("Cannot start: ") + error.what());
    ShowMsgBox("Cannot Upgrade Database", std::string("The database cannot be upgraded.\r\r") + error.what(), mtError,
               0, mbOK);
    return 1;
  }
  // A full upgrade has to copy People in any case, so its fields are read only for the in-place
  // kind.
  const bool peopleFlag =
      full || !HasFieldEitherForm(people.Database()->ReadFieldDefs(people.TableName()), fldSettings);
  bool tablesMissing = false;
  try {
    for (const std::string* table : AddedLayoutTables())
      if (!main->TableExists(*table)) tablesMissing = true;
  } catch (const std::exception& error) {
    WriteTrace(TraceCategory, std::string("Cannot read the table list: ") + error.what());
    // If the table list cannot be read, the upgrade is offered anyway; the step that fails then
    // shows the reason, where returning 0 would pass over it.
    tablesMissing = true;
  }
  if (!peopleFlag && !tablesMissing) return 0;

  TDatabaseUpgrade upgrade;
  upgrade.FullUpgrade = full;
  upgrade.UpgradePeople = peopleFlag;
  upgrade.MainDatabase = main;
  upgrade.LookupDatabase = lookups;
  upgrade.People = &people;
  upgrade.Settings = SystemSettings;
  if (full) {
    upgrade.TargetFolder = DatabaseDir;
    // Without a configured folder the new database goes beside the old one: an old folder
    // "data/Log" gives "data/Database".
    if (upgrade.TargetFolder.empty())
      upgrade.TargetFolder = (fs::path(main->Directory()).parent_path() / "Database").string();
  }
  // Declared after the upgrade object it refers to, so it is destroyed first.
  TUpdateDBForm form(upgrade, *people.Database());
  ExecModal(form);
  return form.Success() ? 2 : 1;
}
