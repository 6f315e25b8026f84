// The change history writer. One call opens the change table (unless it is
// kept open from the last call, on the same definition), inserts a
// record (the id allocator gives it the next change number), fills the
// request's id, time and user, builds the memo in two passes over the
// dataset's fields (plain fields into the Edits section, then one section per
// changed memo) and stores or cancels the record. Building the memo may fail
// (a field that cannot be read); the record is then still finished, because
// other programs learn of the save only from its change number.
//
// Memo differences work on code points, so a change inside a multi-byte
// character never splits it and the lengths count characters; line breaks
// are made CR LF first, as the memo's readers join the body's lines.
#include "data/VeskChangeHist.h"

#include "data/DBIutils.h"
#include "data/KestroDB.h"
#include "data/Shutdown.h"
#include "data/StringList.h"
#include "data/VeskSQL.h"
#include "data/VeskTrace.h"
#include "data/VeskUtil.h"
#include "engine/Database.h"
#include "engine/Table.h"

#include <algorithm>
#include <exception>
#include <unordered_map>
#include <vector>

std::u32string DecodeMemoText(const std::string& text) {
  std::u32string result;
  result.reserve(text.size());
  const size_t size = text.size();
  for (size_t i = 0; i < size;) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    int length = 0;
    char32_t value = 0;
    if (c < 0x80) {
      length = 1;
      value = c;
    } else if (c >= 0xC2 && c <= 0xDF) {
      length = 2;
      value = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3;
      value = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4;
      value = c & 0x07;
    }
    bool valid = length > 0 && i + size_t(length) <= size;
    for (int k = 1; valid && k < length; ++k) {
      const unsigned char next = static_cast<unsigned char>(text[i + size_t(k)]);
      if ((next & 0xC0) != 0x80) valid = false;
      value = (value << 6) | (next & 0x3F);
    }
    // Over-long forms, surrogates and values past U+10FFFF are no UTF-8.
    if (valid && ((length == 3 && value < 0x800) || (length == 4 && (value < 0x10000 || value > 0x10FFFF)) ||
                  (value >= 0xD800 && value <= 0xDFFF)))
      valid = false;
    if (!valid) {
      result.push_back(MemoRawByteBase + c);
      ++i;
      continue;
    }
    result.push_back(value);
    i += size_t(length);
  }
  return result;
}

std::string EncodeMemoText(const std::u32string& text, size_t from, size_t count) {
  std::string result;
  result.reserve(std::min(count, text.size()));
  for (size_t i = from; i < text.size() && i - from < count; ++i) {
    const char32_t c = text[i];
    if (c >= MemoRawByteBase + 0x80 && c <= MemoRawByteBase + 0xFF) {
      result.push_back(static_cast<char>(c - MemoRawByteBase));
    } else if (c < 0x80) {
      result.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      result.push_back(static_cast<char>(0xC0 | (c >> 6)));
      result.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      result.push_back(static_cast<char>(0xE0 | (c >> 12)));
      result.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      result.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      result.push_back(static_cast<char>(0xF0 | (c >> 18)));
      result.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      result.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      result.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return result;
}

namespace {

// ---- Texts ----

// Without the blanks, tabs, line breaks and other control characters at its end.
std::string TrimRight(const std::string& text) {
  size_t end = text.size();
  while (end > 0 && static_cast<unsigned char>(text[end - 1]) <= ' ') --end;
  return text.substr(0, end);
}

std::string_view TrimRightView(std::string_view text) {
  size_t end = text.size();
  while (end > 0 && static_cast<unsigned char>(text[end - 1]) <= ' ') --end;
  return text.substr(0, end);
}

void TrimRightInPlace(std::string& text) { text.resize(TrimRightView(text).size()); }

// "0" with blanks around it at most: an integer's empty value.
bool IsZeroText(std::string_view text) {
  size_t start = 0;
  while (start < text.size() && static_cast<unsigned char>(text[start]) <= ' ') ++start;
  return TrimRightView(text.substr(start)) == "0";
}

// Every line break (CR LF, CR or LF) made CR LF.
std::u32string WithCRLF(const std::u32string& text) {
  std::u32string result;
  result.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char32_t c = text[i];
    if (c == U'\r' || c == U'\n') {
      result += U"\r\n";
      if (c == U'\r' && i + 1 < text.size() && text[i + 1] == U'\n') ++i;
    } else {
      result.push_back(c);
    }
  }
  return result;
}

// A value line of the Edits section must stay one line.
std::string EditsLine(const std::string& text) {
  std::string result;
  result.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      result.push_back(' ');
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      result.push_back(c);
    }
  }
  return result;
}

// The stored values a change record compares as text (an auto-increment
// key never changes).
bool IsPlainType(TFieldType type) { return type != ftAutoInc && IsDisplayableType(type); }

bool IsMemoType(TFieldType type) { return type == ftMemo || type == ftFmtMemo; }

bool IsZeroEmptyType(TFieldType type) { return type == ftSmallint || type == ftInteger || type == ftWord; }

// Context before the change: back from position p (1-based, the last common
// leading character) over at most budget spaces. Returns the first position
// left out (0 when the context reaches the start) and counts the words.
size_t ContextStart(const std::u32string& t, size_t p, int budget, int& words) {
  size_t k = p;
  int spent = 0;
  words = 0;
  while (k > 0 && spent < budget) {
    --k;
    if (k >= 1 && t[k - 1] == U' ') {
      ++words;
      ++spent;
    }
  }
  if (p > k) ++words;
  return k;
}

// Context after the change: on from position f (1-based, the first common
// trailing character) over at most budget spaces. Returns the position just
// past the context (length + 1 when it reaches the end) and counts the words.
size_t ContextEnd(const std::u32string& t, size_t f, int budget, int& words) {
  size_t k = f;
  int spent = 0;
  words = 0;
  while (k <= t.size() && spent < budget) {
    ++k;
    if (k <= t.size() && t[k - 1] == U' ') {
      ++words;
      ++spent;
    }
  }
  if (k == t.size() + 1 && k > f) ++words;
  return k;
}

}   // namespace

// ---------------------------------------------------------------------------
// Memo differences

TMemoChange MemoDifference(const std::string& oldText, const std::string& newText) {
  TMemoChange change;
  const std::u32string o = WithCRLF(DecodeMemoText(TrimRight(oldText)));
  const std::u32string n = WithCRLF(DecodeMemoText(TrimRight(newText)));
  if (o == n) return change;
  // Common beginning, then the common ending that overlaps it in neither text.
  size_t p = 0;
  while (p < o.size() && p < n.size() && o[p] == n[p]) ++p;
  size_t s = 0;
  while (o.size() - s > p && n.size() - s > p && o[o.size() - s - 1] == n[n.size() - s - 1]) ++s;
  const size_t removed = o.size() - s - p;
  const size_t inserted = n.size() - s - p;
  change.Removed = EncodeMemoText(o, p, removed);
  change.Inserted = EncodeMemoText(n, p, inserted);
  change.RemovedLength = int(removed);
  change.InsertedLength = int(inserted);
  change.WholeNew = removed == 0 && inserted == n.size();

  const std::u32string& t = n.empty() ? o : n;
  int wordsBefore = 0, wordsAfter = 0;
  size_t start = ContextStart(t, p, 3, wordsBefore);
  const size_t f = t.size() - s + 1;
  const size_t end = ContextEnd(t, f, 6 - wordsBefore, wordsAfter);
  // Fewer than six words in all: more context before, up to six with those after.
  if (wordsBefore + wordsAfter < 6) start = ContextStart(t, p, 6 - wordsAfter, wordsBefore);
  change.AtStart = start == 0;
  change.AtEnd = end == t.size() + 1;
  change.ContextBefore = EncodeMemoText(t, start, p - start);
  change.ContextLength = int(p - start);
  change.ContextAfter = EncodeMemoText(t, f - 1, end - f);
  return change;
}

void AddMemoSection(TStringList& lines, const std::string& tableTitle, const std::string& fieldName,
                    const std::string& oldText, const std::string& newText, const std::string& noteNumber,
                    const std::string& noteID) {
  const TMemoChange change = MemoDifference(oldText, newText);
  if (change.Removed.empty() && change.Inserted.empty()) return;   // equal texts
  const std::vector<std::string> body = SplitLines(change.Body());
  const std::string count = std::to_string(body.size());
  const std::string note = "," + EditsLine(noteNumber) + "," + EditsLine(noteID);
  lines.Add("[" + tableTitle + "." + fieldName + "]");
  if (change.WholeNew)
    lines.Add("Inf=-1,-1,,,," + count + note);
  else
    lines.Add(std::string("Inf=") + (change.AtStart ? "1" : "0") + "," + (change.AtEnd ? "1" : "0") + "," +
              std::to_string(change.ContextLength) + "," + std::to_string(change.RemovedLength) + "," +
              std::to_string(change.InsertedLength) + "," + count + note);
  for (const auto& line : body) lines.Add(line);
}

// ---------------------------------------------------------------------------
// Field texts

std::string ChangeFieldText(const TField& field) { return ChangeFieldText(field, VeskTableTypes.FieldType(field)); }

std::string ChangeFieldText(const TField& field, TFieldType type) {
  switch (type) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftFloat:
      if (field.IsNull()) return {};
      if (field.AsFloat() == 0) return "0";
      return field.AsString();
    case ftBoolean:
      return !field.IsNull() && field.AsBoolean() ? "1" : "0";
    case ftDate:
    case ftTime:
    case ftDateTime: {
      const TDateTime value = field.IsNull() ? 0 : field.AsDateTime();
      if (value == 0) return {};
      // A stored moment that is no date is recorded as the window shows it.
      return IsValidDateTime(value) ? FloatToText(value) : std::string(InvalidDateText);
    }
    default:
      return field.AsString();
  }
}

// ---------------------------------------------------------------------------
// The writer

TVeskChangeHistory::TVeskChangeHistory(TDatabase* database) : FTabChange(std::make_unique<TTable>(database)) {
  FTabChange->Name = "TabChange";
  UniqueID.SetDataset(FTabChange.get());
  BindNames();
}

void TVeskChangeHistory::BindNames() {
  if (!FTabChange->Active()) FTabChange->SetTableName(tblLogChg);
  UniqueID.IndexName = idxChange;
  UniqueID.IDFieldName = fldChangeID;
}

void TVeskChangeHistory::OpenChangeTable() {
  BindNames();
  if (!FTabChange->Active()) FTabChange->Open();
}

void TVeskChangeHistory::CloseChangeTable() { FTabChange->Close(); }

// A table kept open since an earlier call holds the fields it was opened
// with: when the database's schema changed meanwhile (another program
// rebuilt or altered a table), it is opened again on the present
// definitions. (A server tells no schema version: its table is opened anew
// for each call.)
void TVeskChangeHistory::ReopenWhenRedefined() {
  TTable& table = *FTabChange;
  TDatabase* database = table.Database();
  if (!database || !database->Connected() || database->IsSQLBased()) return;
  const int64_t version = database->QueryValue("PRAGMA schema_version").AsInteger();
  if (table.Active() && version != FOpenedSchema) table.Close();
  if (!table.Active()) FOpenedSchema = version;   // read before the open: a change after it reopens once more
}

TVeskChangeHistory::~TVeskChangeHistory() {
  UniqueID.SetDataset(nullptr);
  FTabChange.reset();
}

void TVeskChangeHistory::SetDatabase(TDatabase* database) {
  if (database == FTabChange->Database()) return;   // a table kept open stays open
  FTabChange->Close();
  FTabChange->SetDatabase(database);
}

std::string TVeskChangeHistory::NewText(const TField& field, TFieldType type) const {
  if (&field == TargetField && TargetDateField && !TargetDateField->IsNull()) return ChangeFieldText(*TargetDateField);
  return ChangeFieldText(field, type);
}

void TVeskChangeHistory::BuildChanges(TStringList& lines, bool& calculatedChanged, const TStringList* oldValues,
                                      bool deleted, const std::string& noteID, const std::string& noteNumber,
                                      const std::string& tableTitle, TDataSet& dataSet) const {
  bool edits = false;
  TStringList memoLines;
  // The old texts by name, as oldValues->Values finds them (the first line
  // of the name counts), without searching the list for every field.
  // Names and values are read in place in the list's lines.
  const bool caseSensitive = oldValues && oldValues->CaseSensitive();
  struct TNameHash {
    bool CaseSensitive;
    size_t operator()(std::string_view name) const {
      return CaseSensitive ? std::hash<std::string_view>()(name) : TTextHash()(name);
    }
  };
  struct TNameEqual {
    bool CaseSensitive;
    bool operator()(std::string_view a, std::string_view b) const { return CaseSensitive ? a == b : SameText(a, b); }
  };
  const TNameEqual sameName{caseSensitive};
  auto nameOf = [](std::string_view line) {
    const size_t separator = line.find(TStringList::NameValueSeparator);
    return separator == std::string_view::npos ? line : line.substr(0, separator);
  };
  auto valueOf = [](std::string_view line) {
    const size_t separator = line.find(TStringList::NameValueSeparator);
    return separator == std::string_view::npos ? std::string_view() : line.substr(separator + 1);
  };
  // Lines naming the dataset's fields in their order (as the pre-edit texts
  // are written) are read by position: the names are then unique.
  bool inOrder = oldValues && oldValues->Count() == dataSet.FieldCount();
  for (int i = 0; inOrder && i < dataSet.FieldCount(); ++i)
    inOrder = sameName(nameOf(oldValues->Strings(i)), dataSet.Fields(i).FieldName());
  std::unordered_map<std::string_view, std::string_view, TNameHash, TNameEqual> oldLines(
      0, TNameHash{caseSensitive}, TNameEqual{caseSensitive});
  if (oldValues && !inOrder) {
    oldLines.reserve(size_t(oldValues->Count()));
    for (int i = 0; i < oldValues->Count(); ++i) {
      const std::string_view line = oldValues->Strings(i);
      oldLines.emplace(nameOf(line), valueOf(line));
    }
  }
  auto oldValue = [&](int index, const std::string& name) {
    if (inOrder) return valueOf(oldValues->Strings(index));
    const auto found = oldLines.find(std::string_view(name));
    return found == oldLines.end() ? std::string_view() : found->second;
  };
  const std::vector<TFieldType>& types = FTypes.Of(dataSet);
  for (int pass = 1; pass <= 2; ++pass) {
    for (int i = 0; i < dataSet.FieldCount(); ++i) {
      const TField& field = dataSet.Fields(i);
      const TFieldType type = types[size_t(i)];
      const bool calculated = field.Calculated();
      if (calculated ? pass != 1 : !(pass == 1 ? IsPlainType(type) : IsMemoType(type))) continue;
      std::string oldText(TrimRightView(oldValue(i, field.FieldName())));
      std::string newText = deleted ? std::string() : NewText(field, type);
      TrimRightInPlace(newText);
      if (type == ftBoolean) {
        // The pre-edit values keep Booleans as True and False.
        if (SameText(oldText, "True"))
          oldText = "1";
        else if (SameText(oldText, "False"))
          oldText = "0";
      }
      if (IsZeroEmptyType(type)) {
        if (IsZeroText(oldText)) oldText.clear();
        if (IsZeroText(newText)) newText.clear();
      }
      if (oldText == newText) continue;
      if (calculated) {
        calculatedChanged = true;
        continue;
      }
      if (pass == 2) {
        AddMemoSection(memoLines, tableTitle, field.FieldName(), oldText, newText, noteNumber, noteID);
        continue;
      }
      if (SameText(field.FieldName(), fldUpdated) || SameText(field.FieldName(), fldUpdatedBy)) continue;
      if (!edits) lines.Add("[" + tableTitle + ".Edits]");
      edits = true;
      if (!oldText.empty()) lines.Add(field.FieldName() + ".1=" + EditsLine(oldText));
      // A value now, even one the memo records as empty (an integer 0).
      const bool hasValue = deleted ? !newText.empty() : !field.AsString().empty();
      if (hasValue) lines.Add(field.FieldName() + ".2=" + EditsLine(newText));
    }
  }
  lines.AddStrings(memoLines);
}

void TVeskChangeHistory::WriteChanges(int64_t recordID, const TStringList* oldValues, bool deleted,
                                      const std::string& noteID, const std::string& noteNumber,
                                      const std::string& tableTitle, TDataSet& dataSet) {
  TTable& table = *FTabChange;
  TDatabase* database = table.Database();
  if (!database) throw EDBEngineError(DBIERR_NOSUCHDB, "The change table has no database");
  const bool oracle = database->IsSQLBased() && ServerKind == skOracle;
  bool ownTransaction = false;
  auto endOwnTransaction = [&](bool commit) {
    if (!ownTransaction) return;
    if (commit) {
      database->Commit();   // a failed commit is rolled back below
      ownTransaction = false;
    } else {
      ownTransaction = false;
      try {
        database->Rollback();
      } catch (const std::exception& e) {
        WriteTrace("Database Error", e.what());
      }
    }
  };
  auto closeQuietly = [&] {
    try {
      if (table.State() == dsInsert || table.State() == dsEdit) table.Cancel();
      table.Close();
    } catch (const std::exception& e) {
      WriteTrace("Database Error", e.what());
    }
  };

  // The record with its request, time and user; a failure here stores nothing.
  try {
    if (KeepOpen) ReopenWhenRedefined();
    OpenChangeTable();
    if (oracle && !database->InTransaction()) {
      database->StartTransaction();
      ownTransaction = true;
    }
    table.Insert();
    table.FieldByName(fldID).SetAsInteger(recordID);
    TDateTime updated = 0;
    if (!deleted) {
      try {
        if (const TField* field = dataSet.FindField(fldUpdated); field && !field->IsNull())
          updated = field->AsDateTime();
      } catch (const std::exception&) {
        updated = 0;   // not a time: the present time stands in
      }
    }
    table.FieldByName(fldUpdated).SetAsDateTime(updated != 0 ? updated : ShutdownNow());
    table.FieldByName(fldUpdatedBy).SetAsString(FLoginId);
  } catch (...) {
    closeQuietly();
    endOwnTransaction(false);
    throw;
  }

  // The memo. A failure is raised only once the record is finished.
  std::exception_ptr failure;
  TStringList lines;
  bool calculatedChanged = false;
  try {
    BuildChanges(lines, calculatedChanged, oldValues, deleted, noteID, noteNumber, tableTitle, dataSet);
    std::string memo;
    for (const auto& line : lines) memo += line + "\r\n";
    table.FieldByName(fldChangeInfo).SetAsString(memo);
    if (TraceSink()) {
      const std::string category = "Changed " + std::to_string(recordID);
      for (const auto& line : lines) WriteTrace(category, line);
    }
  } catch (...) {
    failure = std::current_exception();
  }

  // Finish: store or cancel, then close.
  try {
    if (table.State() == dsInsert) {
      if (AlwaysPost || lines.Count() > 0 || calculatedChanged) {
        table.Post();
        endOwnTransaction(true);
      } else {
        table.Cancel();
        endOwnTransaction(false);
      }
    }
    endOwnTransaction(false);
  } catch (...) {
    if (!failure) failure = std::current_exception();
    closeQuietly();
    endOwnTransaction(false);
  }
  // Kept open only after a call that went well, on the embedded database.
  if (!KeepOpen || failure || database->IsSQLBased()) closeQuietly();
  if (failure) std::rethrow_exception(failure);
}
