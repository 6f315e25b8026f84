// Batch moves: rows of a dataset appended to a table in one transaction, with
// the rows a key or a field refuses skipped and counted.
#include "engine/Query.h"
#include "engine/Table.h"

#include "Sql.h"

#include <cmath>
#include <limits>

namespace {

// A source value as the destination field keeps it. Raises EConvertError for a
// value the field cannot hold without loss.
TValue ValueForField(const TValue& value, const TFieldDef& def) {
  // A null passes for every field type. If the field is required the insert refuses it, and
  // Execute counts that row as a problem.
  if (value.IsNull()) return value;
  auto lossy = [&](const std::string& why) {
    throw EConvertError("Value '" + value.AsString() + "' does not fit field '" + def.Name + "': " + why);
  };
  switch (def.DataType) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftAutoInc: {
      // The fraction is tested before AsInteger, so 2.5 raises here instead of being stored as a
      // whole number.
      if (value.IsFloat() || value.IsText()) {
        const double d = value.AsFloat();
        if (d != std::floor(d)) lossy("not a whole number");
      }
      const int64_t i = value.AsInteger();
      // Integer and auto-increment fields keep the 32-bit range although the value travels as 64
      // bits. 40000 is refused for a smallint (high 32767) but fits a word (high 65535); -1 fits a
      // smallint but not a word.
      int64_t low = std::numeric_limits<int32_t>::min(), high = std::numeric_limits<int32_t>::max();
      if (def.DataType == ftSmallint) {
        low = -32768;
        high = 32767;
      }
      if (def.DataType == ftWord) {
        low = 0;
        high = 65535;
      }
      if (i < low || i > high) lossy("out of range");
      return TValue(i);
    }
    case ftFloat:
    case ftCurrency:
    case ftBCD:
    case ftDate:
    case ftTime:
    case ftDateTime:
      return TValue(value.AsFloat());
    case ftBoolean:
      return TValue(value.AsBoolean());
    case ftString: {
      std::string text = value.AsString();
      // The limit counts characters, not bytes: ten two-byte letters fit a field of size 10
      // although they take 20 bytes. Size 0 means no limit.
      if (def.Size > 0 && CharacterCount(text) > size_t(def.Size))
        lossy("longer than " + std::to_string(def.Size) + " characters");
      return TValue(std::move(text));
    }
    case ftMemo:
    case ftFmtMemo:
      return TValue(value.AsString());
    default:
      // The remaining types hold bytes; a value of another kind is stored as the bytes of its
      // text.
      if (value.IsBytes()) return value;
      return TValue(TBytes{value.AsString()});
  }
}

}   // namespace

// Works out which source field feeds which destination column, prepares one INSERT for them and
// runs it for the source rows inside one write transaction. A refused row is counted and the move
// goes on; another engine error ends the move.
void TBatchMove::Execute() {
  FMovedCount = FKeyViolCount = FProblemCount = 0;
  if (!Source || !Destination) throw EDBEngineError(DBIERR_NOTOPEN, "Batch move needs a source and a destination.");
  TDatabase* database = Destination->Database();
  if (!database) throw EDBEngineError(DBIERR_NOTOPEN, "The destination table has no database.");
  const std::string table = database->StoredTableName(Destination->TableName());
  const TFieldDefs fields = database->ReadFieldDefs(table);
  if (!Source->Active()) Source->Open();

  // Destination field (by definition index) and its source field.
  std::vector<std::pair<size_t, TField*>> mapping;
  auto destIndex = [&](const std::string& name) {
    for (size_t i = 0; i < fields.size(); ++i)
      if (SameText(fields[i].Name, name)) return i;
    throw EDBEngineError(DBIERR_NOSUCHFIELD, "Table '" + table + "' has no field '" + name + "'.");
  };
  // Without mappings the fields are paired by name, and destination fields the source lacks are
  // left out of the INSERT. With mappings an unknown name on either side raises.
  if (Mappings.empty()) {
    for (size_t i = 0; i < fields.size(); ++i)
      if (TField* field = Source->FindField(fields[i].Name)) mapping.emplace_back(i, field);
  } else {
    for (const auto& entry : Mappings) {
      const size_t eq = entry.find('=');
      // "Code=CustNo" fills Code from CustNo; an entry without "=" names the same field on both
      // sides.
      const std::string dest = eq == std::string::npos ? entry : entry.substr(0, eq);
      const std::string source = eq == std::string::npos ? entry : entry.substr(eq + 1);
      mapping.emplace_back(destIndex(dest), &Source->FieldByName(source));
    }
  }
  if (mapping.empty())
    throw EDBEngineError(DBIERR_NOSUCHFIELD, "Batch move: the source has no field of table '" + table + "'.");

  std::string columns, marks;
  for (const auto& [index, field] : mapping) {
    columns += (columns.empty() ? "" : ", ") + QuoteIdent(fields[index].Name);
    marks += marks.empty() ? "?" : ", ?";
  }
  auto& connection = database->Connection();
  // Declared before the statement, so on an exception the statement is destroyed first and the
  // scope ends the transaction after it.
  TWriteScope scope(connection);
  auto insert = connection.Prepare("INSERT INTO " + QuoteIdent(table) + " (" + columns + ") VALUES (" + marks + ")");

  struct TControlsGuard {
    TDataSet& DataSet;
    ~TControlsGuard() { DataSet.EnableControls(); }
  };
  Source->DisableControls();
  // Enables the source's controls again on every way out, an exception included.
  TControlsGuard guard{*Source};
  int64_t processed = 0;
  for (Source->First(); !Source->Eof(); Source->Next()) {
    // The limit counts rows read, not rows stored: with RecordCount 10 and three refused rows,
    // seven are moved.
    if (RecordCount > 0 && processed >= RecordCount) break;
    ++processed;
    try {
      for (size_t k = 0; k < mapping.size(); ++k)
        insert->Bind(int(k + 1), ValueForField(mapping[k].second->Value(), fields[mapping[k].first]));
      insert->Step();
      insert->Reset();
      ++FMovedCount;
    } catch (const EConvertError&) {
      // The statement must be reset before it can be bound again. Values bound before the failing
      // one do no harm, as the next row binds every parameter anew.
      insert->Reset();
      ++FProblemCount;
    } catch (const EDBEngineError& e) {
      insert->Reset();
      if (e.ErrorCode() == DBIERR_KEYVIOL)
        ++FKeyViolCount;
      else if (e.ErrorCode() == DBIERR_REQDERR || e.ErrorCode() == DBIERR_FORMATERR)
        ++FProblemCount;
      else
        throw;   // the scope rolls every row back
    }
  }
  // Commits before the refresh, so the destination reads rows that are already stored.
  scope.Commit();
  // An open destination shows the new rows.
  if (Destination->Active()) Destination->Refresh();
}
