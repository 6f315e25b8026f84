// The view and edit pages of a work request: the context's side of the
// cell protocol (one cell or block of the form at a time), the edit
// sessions, the renderers of the page, the view through a print template,
// the work-request header and the close page; and the handler of the
// posted form, whose save is in WebApply.cpp.
#include "web/WebEdit.h"

#include "PageTemplates.h"
#include "WebEditInternal.h"
#include "web/WebContext.h"
#include "web/WebDBUtil.h"
#include "web/WebGlobals.h"
#include "web/WebModuleFrame.h"
#include "web/WebNotes.h"
#include "web/WebPages.h"
#include "web/WebRights.h"
#include "web/WebUtils.h"
#include "web/webkestrointerface.h"

#include "data/Bookkeeping.h"
#include "data/DBIutils.h"
#include "data/FilterTable.h"
#include "data/Globals.h"
#include "data/IniMemo.h"
#include "data/KestroDB.h"
#include "data/Rules.h"
#include "data/VeskUtil.h"
#include "data/StringList.h"
#include "data/VeskLookupCache.h"
#include "engine/Database.h"
#include "engine/Query.h"
#include "engine/Table.h"
#include "requests/RequestAttachments.h"
#include "requests/SessionData.h"
#include "views/PrintDetail.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <utility>

extern const char* const EditPageTemplate;

// ---- small helpers ----

std::string TrimText(const std::string& text) {
  size_t b = 0, e = text.size();
  while (b < e && std::isspace(static_cast<unsigned char>(text[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(text[e - 1]))) --e;
  return text.substr(b, e - b);
}
std::string TrimRightText(const std::string& text) {
  size_t e = text.size();
  while (e > 0 && std::isspace(static_cast<unsigned char>(text[e - 1]))) --e;
  return text.substr(0, e);
}
std::string UpperText(const std::string& text) { return UpperCase(text); }
int ToIntOr(const std::string& text, int fallback) {
  const std::string t = TrimText(text);
  if (t.empty()) return fallback;
  char* end = nullptr;
  const long value = std::strtol(t.c_str(), &end, 10);
  if (!end || *end || value > 2147483647L || value < -2147483647L) return fallback;
  return int(value);
}

namespace {

std::string SerialText(double value) {
  if (value == 0) return {};
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.17g", value);
  return buffer;
}

std::string NewEditId() {
  unsigned char random[12];
  if (RAND_bytes(random, sizeof random) != 1) throw std::runtime_error("No random source for edit sessions");
  return HexText(random, sizeof random);
}

std::string SessionKey(const std::string& editId) { return "Edit." + tblLog + "." + editId; }

TTableRules* RulesOf(TWebUserContext& context, TFilterTable& table) { return context.Data().TableRules(table); }

// The required message of a note's text (the notes table's rule for its
// comments field), else "".
std::string NoteRequiredMessage(TWebUserContext& context, TDatabase& database) {
  TTable notes(&database);
  notes.SetTableName(tblLogCmt);
  TTableRules* rules = context.Data().TableRules(notes);
  const TFieldRule* rule = rules ? rules->Find(fldComments) : nullptr;
  if (!rule || rule->Required != rqAlways) return {};
  return "The " + (rule->Label.empty() ? std::string("Comments") : rule->Label) + " field is required.";
}

// A note's date as the desktop shows it.
std::string NoteDateText(const TValue& value) {
  if (value.IsNull()) return {};
  try {
    return value.AsFloat() == 0 ? std::string() : DateTimeToText(value.AsFloat());
  } catch (const std::exception&) {
    return value.AsString();
  }
}

}   // namespace

std::string StoredText(TField& field) {
  if (IsDateType(field.DataType())) return field.IsNull() ? std::string() : SerialText(field.AsDateTime());
  return field.AsString();
}

std::string FormValueText(TField& field, bool newRequest) {
  if (newRequest) return {};
  if (field.IsNull()) return {};
  const TFieldType type = field.DataType();
  // A stored 0 shows as 0: only a field that holds none is empty.
  if (type == ftFloat || type == ftCurrency || type == ftBCD) return NumberText(field.AsFloat());
  if (IsDateType(type)) {
    // A stored value that is no date shows as none: typed over, it is put right.
    if (field.HoldsInvalidDate()) return {};
    const TDateTime value = field.AsDateTime();
    if (value == 0) return {};
    int y, m, d, hh, mm, ss, ms;
    DecodeDateTime(value, y, m, d, hh, mm, ss, ms);
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%d/%d/%02d", m, d, y % 100);
    return buffer;
  }
  return field.AsString();
}

bool IsFieldProtected(TWebUserContext& context, TFilterTable& table, const std::string& fieldName) {
  TTableRules* rules = RulesOf(context, table);
  if (!rules) return false;
  return rules->IsProtected(fieldName);
}

std::vector<std::vector<std::string>> BuildLayoutGrid(TWebUserContext&) {
  // Under the layout's own lock: a form build may load it again meanwhile.
  const TStringList columns = CopyLayoutColumns();
  std::vector<std::vector<std::string>> grid(4);
  for (int c = 0; c < 4 && c < columns.Count(); ++c) {
    std::stringstream stream(columns[c]);
    std::string name;
    while (std::getline(stream, name, ';'))
      if (!TrimText(name).empty()) grid[size_t(c)].push_back(TrimText(name));
  }
  return grid;
}

std::vector<std::string> EditableFormFields(TWebUserContext& context, TFilterTable& table) {
  std::vector<std::string> names = {fldTitle, fldPriority, fldDescription, fldResolution};
  for (const auto& column : BuildLayoutGrid(context))
    for (const auto& name : column) {
      names.push_back(name);
      const std::string partner = PairedField(name);
      if (!partner.empty()) names.push_back(partner);
    }
  std::vector<std::string> result;
  for (const auto& name : names)
    if (table.FindField(name) && !IsFieldProtected(context, table, name)) result.push_back(name);
  return result;
}

int64_t MaxChangeNumber(TDatabase& database) {
  const auto rows = TQuery::Rows(
      database, "SELECT MAX(" + QuoteIdent(fldChangeID) + ") FROM " + QuoteIdent(database.StoredTableName(tblLogChg)));
  if (rows.empty() || rows[0].empty() || rows[0][0].IsNull()) return 0;
  return rows[0][0].AsInteger();
}

bool ChangeInfoOf(TDatabase& database, int64_t changeNumber) {
  try {
    const auto rows =
        TQuery::Rows(database,
                     "SELECT " + QuoteIdent(fldChangeInfo) + " FROM " +
                         QuoteIdent(database.StoredTableName(tblLogChg)) + " WHERE " + QuoteIdent(fldChangeID) + " = ?",
                     {TValue(changeNumber)});
    return !rows.empty() && !TrimText(rows[0][0].AsString()).empty();
  } catch (const std::exception&) {
    return true;
  }
}

std::string PairedField(const std::string& fieldName) {
  if (SameText(fieldName, fldEstEffort)) return fldActEffort;
  if (SameText(fieldName, fldActEffort)) return fldEstEffort;
  return {};
}

bool FindWorkRequest(TFilterTable& table, int number, TWKIReturn& result) {
  if (number > 0 && table.Locate(table.Fields(0).FieldName(), {TValue(int64_t(number))})) return true;
  if (number < 1) {
    // A number that did not decode (another session's link, or none): no
    // request "0" is named.
    SetReturn(result, 1, 11, "Work Request Not Found",
              "The work request this page names does not exist, or its link is not of this session.");
    return false;
  }
  SetReturn(
      result, 1, 11, "Work Request Not Found: " + std::to_string(number),
      "Work Request " + std::to_string(number) + " does not exist or has been deleted. Please refresh your display.");
  return false;
}

// ---- edit sessions ----

namespace {

std::string ShownKey(const std::string& key) { return key + ":Shown"; }

// Adds the id to a list of spent sessions, the oldest going past its bound.
void KeepSpent(TIniMemo& store, const std::string& section, const std::string& editId, const std::string& value) {
  store.DeleteKey(section, editId);
  TStringList spent;
  store.ReadSection(section, spent);
  for (int i = 0; i + MaxSpentEditSessions <= spent.Count(); ++i) store.DeleteKey(section, spent[i]);
  store.WriteString(section, editId, value);
}

// A memo of a session: its lines as stored, numbered from 0 (a number
// missing reads empty), joined with CR LF, trailing blanks removed.
std::string SessionMemoText(TIniMemo& store, const std::string& key, const std::string& name, int count) {
  std::vector<std::string> lines(size_t(std::max(count, 0)));
  for (auto& [number, line] : store.ReadSectionPairs(key + "." + name)) {
    const int l = ToIntOr(number, -1);
    if (l >= 0 && l < count && lines[size_t(l)].empty()) lines[size_t(l)] = std::move(line);
  }
  std::string value;
  for (int l = 0; l < count; ++l) {
    if (l) value += "\r\n";
    value += lines[size_t(l)];
  }
  return TrimRightText(value);
}

// What the form of a session showed, as the digests of its fields'
// texts ("NAME:digest;..."), for the session's record once it is let go.
std::string ShownDigestText(TIniMemo& store, TFilterTable& table, const std::string& editId) {
  const std::string key = SessionKey(editId);
  std::string text;
  const auto add = [&](TField& field, const std::string& shown) {
    text += (text.empty() ? "" : ";") + field.FieldName() + ":" + FormTextDigest(field, shown);
  };
  for (const auto& [name, shown] : store.ReadSectionPairs(ShownKey(key)))
    if (TField* field = table.FindField(name)) add(*field, shown);
  for (const auto& [name, value] : store.ReadSectionPairs(key))
    if (TField* field = table.FindField(name); field && (field->DataType() == ftMemo || field->DataType() == ftFmtMemo))
      add(*field, SessionMemoText(store, key, name, ToIntOr(value, 0)));
  return text;
}

}   // namespace

bool WellFormedEditId(const std::string& editId) {
  return !editId.empty() && editId.size() <= 64 && editId.find_first_not_of("0123456789abcdef") == std::string::npos;
}

std::string StoreEditSession(TWebUserContext& context, TFilterTable& table, bool newRequest,
                             const std::string& formerEditId) {
  TIniMemo& store = context.DataStore();
  // A form shown again as posted keeps what its first form showed: the
  // former session is read before the oldest go (it may be among them), and
  // only when it is of this request.
  std::vector<std::pair<std::string, std::string>> formerValues, formerShown;
  std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> formerMemos;
  if (!newRequest && WellFormedEditId(formerEditId) &&
      store.ReadString("EditSessions", SessionKey(formerEditId), "") == "1") {
    const std::string formerKey = SessionKey(formerEditId);
    formerValues = store.ReadSectionPairs(formerKey);
    TField& id = table.Fields(0);
    if (std::none_of(formerValues.begin(), formerValues.end(), [&](const auto& value) {
          return SameText(value.first, id.FieldName()) && value.second == StoredText(id);
        }))
      formerValues.clear();
    for (const auto& [name, value] : formerValues)
      if (auto lines = store.ReadSectionPairs(formerKey + "." + name); !lines.empty())
        formerMemos.emplace_back(name, std::move(lines));
    if (!formerValues.empty()) formerShown = store.ReadSectionPairs(ShownKey(formerKey));
  }
  // Kept few: the oldest sessions go first, and are remembered as let go.
  TStringList sessions;
  store.ReadSection("EditSessions", sessions);
  for (int i = 0; i + MaxEditSessions <= sessions.Count(); ++i) {
    const std::string old = sessions[i];
    const std::string oldId = old.substr(old.rfind('.') + 1);
    // Remembered with what its form showed: a save of it is judged by that.
    const std::string shown = WellFormedEditId(oldId) ? ShownDigestText(store, table, oldId) : std::string();
    DropEditSession(context, oldId);
    KeepSpent(store, "EditSessionsLetGo", oldId, shown.empty() ? std::string("1") : shown);
  }
  const std::string editId = NewEditId();
  const std::string key = SessionKey(editId);
  store.WriteString("EditSessions", key, "1");
  if (newRequest) return editId;   // a token only: a new request's form shows no row
  if (!formerValues.empty()) {
    store.WriteSectionPairs(key, formerValues);
    for (const auto& [name, lines] : formerMemos) store.WriteSectionPairs(key + "." + name, lines);
    store.WriteSectionPairs(ShownKey(key), formerShown);
    return editId;
  }
  std::vector<std::pair<std::string, std::string>> shown;
  for (int i = 0; i < table.FieldCount(); ++i) {
    TField& field = table.Fields(i);
    if (field.Calculated()) continue;
    if (field.DataType() == ftMemo || field.DataType() == ftFmtMemo) {
      const auto lines = TextLines(TrimRightText(field.AsString()));
      const bool empty = TrimRightText(field.AsString()).empty();
      store.WriteString(key, field.FieldName(), std::to_string(empty ? 0 : lines.size()));
      if (!empty) {
        std::vector<std::pair<std::string, std::string>> numbered;
        numbered.reserve(lines.size());
        for (size_t l = 0; l < lines.size(); ++l) numbered.emplace_back(std::to_string(l), lines[l]);
        store.WriteSectionPairs(key + "." + field.FieldName(), numbered);
      }
    } else if (!field.IsBlob()) {
      store.WriteString(key, field.FieldName(), StoredText(field));
      shown.emplace_back(field.FieldName(), FormValueText(field, false));
    }
  }
  store.WriteSectionPairs(ShownKey(key), shown);
  return editId;
}

std::vector<std::pair<std::string, std::string>> EditSessionShownTexts(TWebUserContext& context,
                                                                       const std::string& editId) {
  if (!WellFormedEditId(editId)) return {};
  return context.DataStore().ReadSectionPairs(ShownKey(SessionKey(editId)));
}

TEditSessionState EditSessionState(TWebUserContext& context, const std::string& editId) {
  if (!WellFormedEditId(editId)) return TEditSessionState::Unknown;
  TIniMemo& store = context.DataStore();
  if (store.ReadString("EditSessions", SessionKey(editId), "") == "1") return TEditSessionState::Live;
  if (!store.ReadString("EditSessionsLetGo", editId, "").empty()) return TEditSessionState::LetGo;
  return TEditSessionState::Unknown;
}

std::vector<std::pair<std::string, std::string>> LetGoShownDigests(TWebUserContext& context,
                                                                   const std::string& editId) {
  std::vector<std::pair<std::string, std::string>> digests;
  if (!WellFormedEditId(editId)) return digests;
  const std::string text = context.DataStore().ReadString("EditSessionsLetGo", editId, "");
  std::stringstream stream(text);
  std::string item;
  while (std::getline(stream, item, ';')) {
    const size_t colon = item.rfind(':');
    if (colon != std::string::npos && colon > 0) digests.emplace_back(item.substr(0, colon), item.substr(colon + 1));
  }
  return digests;
}

bool RestoreEditSession(TWebUserContext& context, const std::string& editId,
                        std::vector<std::pair<std::string, std::string>>& values) {
  values.clear();
  if (!WellFormedEditId(editId)) return false;
  TIniMemo& store = context.DataStore();
  const std::string key = SessionKey(editId);
  if (store.ReadString("EditSessions", key, "") != "1") return false;
  TStringList names;
  store.ReadSection(key, names);
  TWebEditState* state = context.FindState<TWebEditState>();
  TFilterTable* table = state ? &state->LogTable() : nullptr;
  for (int i = 0; i < names.Count(); ++i) {
    const std::string name = names[i];
    std::string value = store.ReadString(key, name, "");
    TField* field = table ? table->FindField(name) : nullptr;
    if (field && (field->DataType() == ftMemo || field->DataType() == ftFmtMemo))
      value = SessionMemoText(store, key, name, ToIntOr(value, 0));
    values.emplace_back(name, value);
  }
  return true;
}

void DropEditSession(TWebUserContext& context, const std::string& editId) {
  TIniMemo& store = context.DataStore();
  const std::string key = SessionKey(editId);
  TStringList names;
  store.ReadSection(key, names);
  for (int i = 0; i < names.Count(); ++i) store.EraseSection(key + "." + names[i]);
  store.EraseSection(key);
  store.EraseSection(ShownKey(key));
  DropShownNotes(context, editId);
  store.DeleteKey("EditSessions", key);
}

int EditSessionCount(TWebUserContext& context) {
  TStringList sessions;
  context.DataStore().ReadSection("EditSessions", sessions);
  return sessions.Count();
}

// ---- the cell protocol ----

namespace {

// The text with every line break (CR LF, CR, LF) as LF.
std::string PlainLineBreaks(const std::string& text) {
  std::string plain;
  plain.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
      plain += '\n';
    } else {
      plain += text[i];
    }
  }
  return plain;
}

}   // namespace

namespace {

// The one text of the value a form's text means for the field.
std::string FormValueKey(TField& field, const std::string& text) {
  if (field.IsBlob()) return PlainLineBreaks(TrimRightText(text));
  if (field.DataType() == ftSmallint && IsCheckBoxField(field.FieldName()))
    return text.empty() || text == "0" ? "0" : "1";
  return text;
}

}   // namespace

bool SameFormText(TField& field, const std::string& a, const std::string& b) {
  return FormValueKey(field, a) == FormValueKey(field, b);
}

std::string FormTextDigest(TField& field, const std::string& text) {
  const std::string key = FormValueKey(field, text);
  unsigned char hash[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(key.data(), key.size(), hash, &size, EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("No digest of a form's text");
  return HexText(hash, std::min(size, 8u));
}

namespace {

// A value as the list of changed fields quotes it: one line, cut after 60
// characters.
std::string QuotedFormText(const std::string& text) {
  std::string line = SingleLine(PlainLineBreaks(TrimRightText(text)));
  if (line.size() > 60) {
    size_t cut = 57;
    while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
    line = line.substr(0, cut) + "...";
  }
  return "&quot;" + HtmlEscape(line) + "&quot;";
}

// The posted values of a refused save made into the form offered again on
// the row just read (TApplyOutcome): a field the user changed keeps his
// value, every other field of the form takes the stored one.
void MergeReoffer(TWebUserContext& context, TFilterTable& table, const TApplyOutcome& reoffer,
                  const std::string& noteLines) {
  TWebEditState& state = context.State<TWebEditState>();
  TPostedValues& values = state.PostedValues;
  const auto find = [&](const std::string& name) {
    return std::find_if(values.begin(), values.end(), [&](const auto& value) { return SameText(value.first, name); });
  };
  const auto put = [&](const std::string& name, const std::string& value) {
    auto at = find(UpperText(name));
    if (at != values.end())
      at->second = value;
    else
      values.emplace_back(UpperText(name), value);
  };
  const std::vector<std::string> editable = EditableFormFields(context, table);
  std::string lines;
  for (const std::string& name : editable) {
    TField& field = table.FieldByName(name);
    if (field.Calculated()) continue;
    const bool checkBox = field.DataType() == ftSmallint && IsCheckBoxField(field.FieldName());
    const std::string stored = FormValueText(field, false);
    auto posted = find(UpperText(name));
    if (posted == values.end() && !checkBox) {
      put(name, stored);   // not on the form that was sent
      continue;
    }
    const std::string mine = posted == values.end() ? std::string("0") : posted->second;
    // What the form showed: its text, else its digest (a form whose session
    // is gone), else not known (judged against the row as stored).
    const std::string* shown = nullptr;
    const std::string* shownDigest = nullptr;
    for (const auto& [shownName, text] : reoffer.Shown)
      if (SameText(shownName, name)) shown = &text;
    if (!shown)
      for (const auto& [shownName, digest] : reoffer.ShownDigests)
        if (SameText(shownName, name)) shownDigest = &digest;
    const auto sameAsShown = [&](const std::string& text) {
      return shown ? SameFormText(field, text, *shown) : FormTextDigest(field, text) == *shownDigest;
    };
    const bool known = shown || shownDigest;
    const bool userChanged = known ? !sameAsShown(mine) : !SameFormText(field, mine, stored);
    const bool otherChanged = known && !sameAsShown(stored);
    put(name, userChanged ? mine : stored);
    // The other users' changes, and, for a form saved already, what its user
    // changed since (the stored value beside his).
    const bool listed = reoffer.ShownKnown
                            ? otherChanged || (reoffer.ListYours && userChanged && !SameFormText(field, mine, stored))
                            : userChanged;
    if (listed)
      lines += "<br>" + HtmlEscape(field.DisplayLabel()) + ": stored " + QuotedFormText(stored) + ", yours " +
               QuotedFormText(mine);
  }
  // The fields the user cannot change show as they are stored.
  for (const auto& column : state.LayoutGrid)
    for (const auto& name : column)
      for (const std::string& shownName : {name, PairedField(name)})
        if (!shownName.empty() && table.FindField(shownName) &&
            std::none_of(editable.begin(), editable.end(),
                         [&](const std::string& field) { return SameText(field, shownName); }))
          put(shownName, FormValueText(table.FieldByName(shownName), false));
  lines += noteLines;
  state.ReofferText =
      "<br><br>Nothing was saved, and what you typed is kept in the form below, on the work request as it is "
      "stored now" +
      std::string(lines.empty() ? "." : ". The fields stored differently from your form (the stored value beside "
                                         "yours):" + lines) +
      "<br>Save again to store it.";
}

// The notes of a refused save made into the form offered again: each note
// shows the user's text where he changed it, else the stored one; a note
// another user changed or deleted since is listed, and one deleted that
// the user changed comes back with his text as the new note. Returns the
// list's lines.
std::string ReofferNotes(TWebUserContext& context, const TShownNotes& former, const TNoteMarkers& stored) {
  TWebEditState& state = context.State<TWebEditState>();
  TPostedValues& values = state.PostedValues;
  state.NotesReoffered = true;
  const auto posted = [&](const std::string& name, bool& found) -> std::string {
    for (const auto& [key, value] : values)
      if (SameText(key, name)) {
        found = true;
        return value;
      }
    found = false;
    return {};
  };
  std::string lines, keptNew;
  int number = 0;
  // By id from the highest: the oldest is note 1.
  std::vector<TShownNote> notes = former.Notes;
  std::sort(notes.begin(), notes.end(), [](const TShownNote& a, const TShownNote& b) { return a.ID > b.ID; });
  for (const TShownNote& shown : notes) {
    ++number;
    state.FormerNoteTexts.emplace_back(shown.ID, shown.Text);
    bool found = false;
    const std::string mine = posted(NoteFieldName(shown.ID), found);
    const bool userChanged = found && ComparableNoteText(mine) != ComparableNoteText(shown.Text);
    const auto stored = std::find_if(state.Notes.begin(), state.Notes.end(),
                                     [&](const TWebEditState::TNoteRow& row) { return row.ID == shown.ID; });
    const std::string label = "<br>Note " + std::to_string(number) + ": ";
    const auto quoted = [](const std::string& text) {
      std::string line = SingleLine(ComparableNoteText(text));
      if (line.size() > 60) line = line.substr(0, 57) + "...";
      return "&quot;" + HtmlEscape(line) + "&quot;";
    };
    if (stored == state.Notes.end()) {
      lines += label + "deleted" + (userChanged ? ", yours " + quoted(mine) : std::string());
      if (userChanged) keptNew += (keptNew.empty() ? "" : "\r\n\r\n") + mine;
    } else if (ComparableNoteText(stored->Text) != ComparableNoteText(shown.Text)) {
      lines += label + "stored " + quoted(stored->Text) + ", yours " + quoted(found ? mine : shown.Text);
    }
  }
  // A discussion or a flag another user started or ended since.
  const auto marker = [&](const char* what, int64_t before, int64_t now, const char* started, const char* ended) {
    if (before == now) return;
    const auto note = std::find_if(state.Notes.begin(), state.Notes.end(),
                                   [&](const TWebEditState::TNoteRow& row) { return row.ID == now; });
    if (now != 0 && note != state.Notes.end())
      lines += "<br>" + std::string(what) + ": " + HtmlEscape(note->Author) + " " + started + " meanwhile (note " +
               std::to_string(note - state.Notes.begin() + 1) + ")";
    else
      lines += "<br>" + std::string(what) + ": " + ended + " meanwhile";
  };
  marker("Discussion", former.Markers.Discuss, stored.Discuss, "started one", "ended");
  marker("Flag", former.Markers.Flag, stored.Flag, "flagged the request", "removed");
  if (!keptNew.empty()) {
    bool found = false;
    const std::string typed = posted(NoteFieldName(0), found);
    const std::string text = TrimText(typed).empty() ? keptNew : typed + "\r\n\r\n" + keptNew;
    auto at = std::find_if(values.begin(), values.end(),
                           [](const auto& value) { return SameText(value.first, NoteFieldName(0)); });
    if (at != values.end())
      at->second = text;
    else
      values.emplace_back(NoteFieldName(0), text);
  }
  return lines;
}

}   // namespace

void GetEditInfo(TWebUserContext& context, int number, const std::string& noteType, TWKIReturn& result,
                 const TPostedValues* posted, const TApplyOutcome* reoffer) {
  ClearReturn(result);
  // The form stores an edit session: only for a user who may save it.
  if (!CheckRight(context, number < 1 ? TPageAction::New : TPageAction::Edit, result)) return;
  TWebEditState& state = context.State<TWebEditState>();
  state.EditRequest = number < 1 ? -1 : number;
  state.PendingNoteType = noteType;
  state.HavePostedValues = posted != nullptr;
  state.PostedValues = posted ? *posted : TPostedValues{};
  state.NoteCount = 0;
  state.DiscussNoteID = state.FlagNoteID = 0;
  state.NoteRequired.clear();
  state.Notes.clear();
  state.ReofferText.clear();
  state.NotesReoffered = false;
  state.FormerNoteTexts.clear();
  state.NextNote = 0;
  state.PendingDone = state.AttachmentsDone = state.RelationsDone = false;
  TFilterTable& table = state.LogTable();
  AllFieldsVisible(table);
  state.LayoutGrid = BuildLayoutGrid(context);
  size_t rows = 0;
  for (const auto& column : state.LayoutGrid) rows = std::max(rows, column.size());
  if (number >= 1 && !FindWorkRequest(table, number, result)) return;
  // A form refused for what was typed shows what was posted: its session
  // keeps what the user's form showed, so a save made meanwhile by another
  // user is asked about at the next save, not written over.
  const bool asPosted = posted && reoffer && !reoffer->Reoffer;
  // What the posted form had shown of the notes (read before a new session
  // may let its session go).
  std::string postedEditId;
  if (posted)
    for (const auto& [key, value] : *posted)
      if (SameText(key, "EDITID")) postedEditId = value;
  const TShownNotes formerNotes =
      posted ? ShownNotesOf(context, asPosted ? reoffer->FormSession : postedEditId) : TShownNotes();
  if (number >= 1) {
    TDatabase& database = *context.Database();
    state.NoteRequired = NoteRequiredMessage(context, database);
    const auto notes = TQuery::Rows(database,
                                    "SELECT " + QuoteIdent(fldCommentID) + ", " + QuoteIdent(fldCommentType) + ", " +
                                        QuoteIdent(fldComments) + ", " + QuoteIdent(fldCommentDate) + ", " +
                                        QuoteIdent(fldLogCmtUpdatedBy) + ", " + QuoteIdent(fldRecipients) + " FROM " +
                                        QuoteIdent(database.StoredTableName(tblLogCmt)) + " WHERE " +
                                        QuoteIdent(fldID) + " = ? ORDER BY " + QuoteIdent(fldCommentID) + " DESC",
                                    {TValue(int64_t(number))});
    for (const auto& row : notes)
      state.Notes.push_back({row[0].AsInteger(), int(row[1].IsNull() ? 0 : row[1].AsInteger()), row[2].AsString(),
                             NoteDateText(row[3]), row[4].AsString(),
                             row[5].IsNull() ? std::string() : row[5].AsString()});
  }
  const std::string editId = StoreEditSession(context, table, number < 1, asPosted ? reoffer->FormSession : "");
  std::string noteLines;
  if (number >= 1) {
    // What the form shows of the notes goes with its session: each posted
    // note is judged against it.
    TShownNotes shownNotes = asPosted ? formerNotes : TShownNotes();
    if (!shownNotes.Known) {
      shownNotes.Known = true;
      shownNotes.Markers = {FieldInteger(table, fldDiscussCmt), FieldInteger(table, fldFlagCmt)};
      for (const auto& note : state.Notes) shownNotes.Notes.push_back({note.ID, note.Type, note.Text, note.Recipients});
    }
    StoreShownNotes(context, editId, shownNotes);
    if (reoffer && reoffer->Reoffer && posted && formerNotes.Known)
      noteLines =
          ReofferNotes(context, formerNotes, {FieldInteger(table, fldDiscussCmt), FieldInteger(table, fldFlagCmt)});
  }
  if (reoffer && reoffer->Reoffer && posted && number >= 1)
    MergeReoffer(context, table, *reoffer, noteLines);
  else if (reoffer && reoffer->Reoffer && posted)
    state.ReofferText =
        "<br><br>Nothing was saved, and what you typed is kept in the form below.<br>Save again to "
        "store it.";
  result.rcShortText = "0";
  result.rcLongText = number < 1 ? "New Work Request" : "Work Request " + std::to_string(number);
  result.rcValue = std::to_string(rows + 1) + "\r" + editId + "\r";
}

void SetupEditField(TWebUserContext& context, TFilterTable& table, const std::string& fieldName, TWKIReturn& result,
                    int position, int kind) {
  TWebEditState& state = context.State<TWebEditState>();
  TField& field = table.FieldByName(fieldName);
  TTableRules* rules = RulesOf(context, table);
  const std::string name = UpperText(fieldName);
  const bool isProtected = rules && rules->IsProtected(field.FieldName());
  result.rcShortText = isProtected ? std::string() : name;
  result.rcLongText = field.DisplayLabel();
  const std::string required = rules ? RequiredMessage(*rules, field) : std::string();
  const bool newRequest = state.EditRequest < 1;
  std::string value;
  if (state.HavePostedValues) {
    for (const auto& [key, posted] : state.PostedValues)
      if (SameText(key, name)) value = posted;
  } else if (newRequest) {
    if (SameText(fieldName, fldAuthor))
      value = context.LoginID;
    else if (SameText(fieldName, fldProject) && !context.DefaultProject.empty())
      value = context.DefaultProject;
    else
      value = rules ? RuleDefault(*rules, field.FieldName()) : std::string();
  } else {
    value = FormValueText(field, false);
  }
  // A cell's lines are its parts, and an input holds one line: a line break
  // in a value other than a memo's (whose block takes the lines that
  // follow), stored by another program or posted, is a blank, so it never
  // breaks the value out of its input.
  if (!field.IsBlob()) value = SingleLine(value);
  result.rcValue = required + "\r" + value + "\r";
  const std::string lookup = rules ? rules->GetLookupTab(field.FieldName()) : std::string();
  if (lookup.empty() && IsDateType(field.DataType()) && kind == 0) {
    kind = 14;
    // After a failed apply the date is the one the user posted.
    bool ok = !state.HavePostedValues && !field.IsNull() && !field.HoldsInvalidDate();
    TDateTime date = ok ? field.AsDateTime() : 0;
    if (state.HavePostedValues) ok = ReadDateTimeText(TrimText(value), date);
    if (!newRequest && !value.empty() && ok) {
      int y, m, d, hh, mm, ss, ms;
      DecodeDateTime(date, y, m, d, hh, mm, ss, ms);
      char buffer[64];
      std::snprintf(buffer, sizeof buffer, "%04d\r%d\r%d\r", y, m, d);
      result.rcValue += buffer;
    }
  }
  if (!lookup.empty()) {
    TStringList choices;
    if (TVeskLookupCache* cache = context.Data().LookupCache()) cache->GetCache(lookup).GetValues(choices, 0);
    if (required.empty() || newRequest) result.rcValue += "\r";
    bool present = value.empty();
    for (int i = 0; i < choices.Count(); ++i) {
      const std::string choice = SingleLine(choices[i]);
      result.rcValue += choice + "\r";
      if (SameText(choice, value)) present = true;
    }
    if (!present) result.rcValue += value + "\r";
  }
  if (isProtected && !field.IsBlob()) kind = 16;
  if (kind == 0) {
    if (field.DataType() == ftString)
      kind = lookup.empty() ? 11 : (SameText(fieldName, fldTarget) ? 13 : 12);
    else if (field.DataType() == ftSmallint)
      kind = 15;
    else
      kind = 11;
  }
  if (kind == 1 || kind == 11) {
    const TFieldType t = field.DataType();
    const bool numeric =
        t == ftSmallint || t == ftInteger || t == ftWord || t == ftFloat || t == ftCurrency || t == ftBCD;
    // A number input takes every character of a stored number's text.
    result.rcValue += std::to_string(numeric ? NumberTextMaxLength : field.Size()) + "\r";
  }
  result.rcMinor = kind + position;
  result.rcMajor = 0;
}

void GetEditCell(TWebUserContext& context, int row, int column, TWKIReturn& result, bool left) {
  ClearReturn(result);
  result.rcMajor = -1;
  TWebEditState& state = context.State<TWebEditState>();
  TFilterTable& table = state.FormTable();
  if (row == 0) {
    if (column == 0 && left) SetupEditField(context, table, fldTitle, result, 0, 1);
    if (column == 1 && left) SetupEditField(context, table, fldPriority, result, 20, 12);
    if (column == 1 && !left && table.FindField(fldDaysOpen))
      SetupEditField(context, table, fldDaysOpen, result, 40, 16);
    return;
  }
  if (column < 0 || column >= int(state.LayoutGrid.size())) return;
  const auto& names = state.LayoutGrid[size_t(column)];
  if (row - 1 >= int(names.size())) return;
  const std::string& name = names[size_t(row - 1)];
  if (name.empty() || !table.FindField(name)) {
    const std::string text =
        "Logic Error - Bad Column/Row Reference: Col=" + std::to_string(column) + ", row=" + std::to_string(row);
    SetReturn(result, 1, 14, text, text);
    return;
  }
  const std::string partner = PairedField(name);
  if (left)
    SetupEditField(context, table, name, result, partner.empty() || !table.FindField(partner) ? 0 : 20, 0);
  else if (!partner.empty() && table.FindField(partner))
    SetupEditField(context, table, partner, result, 40, 0);
}

void GetEditBlock(TWebUserContext& context, int blockNumber, TWKIReturn& result) {
  ClearReturn(result);
  result.rcMajor = -1;
  TWebEditState& state = context.State<TWebEditState>();
  TFilterTable& table = state.FormTable();
  const bool newRequest = state.EditRequest < 1;
  auto memo = [&](const std::string& name, int code, const std::string& date, const std::string& author) {
    SetupEditField(context, table, name, result, 0, code);
    result.rcMinor = code;
    result.rcLongText =
        newRequest ? std::string() : table.FieldByName(date).AsString() + "|" + table.FieldByName(author).AsString();
  };
  if (blockNumber == 0) return memo(fldDescription, 20101, fldDescDate, fldDescAuthor);
  if (blockNumber == 1) return memo(fldResolution, 20102, fldResUpdate, fldResAuthor);
  if (newRequest) return;
  if (state.NextNote < state.Notes.size()) {
    const auto& note = state.Notes[state.NextNote++];
    ++state.NoteCount;
    int code;
    if (note.Type == 1) {
      code = 103;
      state.DiscussNoteID = note.ID;   // the last one met wins
    } else if (note.Type == 100) {
      // The request's flag note with the user among its recipients: he may
      // clear his flag.
      const bool flagged = note.ID == FieldInteger(table, fldFlagCmt) && IsRecipient(note.Recipients, context.LoginID);
      code = flagged ? 114 : 104;
      state.FlagNoteID = note.ID;
    } else {
      code = 10000 + state.NoteCount;
    }
    if (state.NoteCount == 1) code += 20000;
    const std::string fieldName = NoteFieldName(note.ID);
    result.rcMajor = 0;
    result.rcMinor = code;
    result.rcShortText = fieldName;
    result.rcLongText = note.Date + "|" + note.Author;
    // After a failed apply the note shows what was posted, without its
    // required message.
    std::string text = note.Text, required = state.NoteRequired;
    if (state.HavePostedValues) {
      required.clear();
      for (const auto& [key, posted] : state.PostedValues)
        if (SameText(key, fieldName)) {
          // Offered again on the stored row: the user's text only where he
          // changed the note.
          bool changed = true;
          if (state.NotesReoffered) {
            changed = false;
            for (const auto& [id, former] : state.FormerNoteTexts)
              if (id == note.ID) changed = ComparableNoteText(posted) != ComparableNoteText(former);
          }
          if (changed) text = posted;
        }
    }
    result.rcValue = required + "\r" + text + "\r";
    return;
  }
  if (!state.PendingDone) {
    state.PendingDone = true;
    const std::string type = state.PendingNoteType;
    state.PendingNoteType.clear();
    // A new note typed into a form that comes back (a refused save) comes
    // back with it, as the kind of note it was typed as.
    if (state.HavePostedValues) {
      std::string text, letter;
      for (const auto& [key, posted] : state.PostedValues) {
        if (SameText(key, NoteFieldName(0))) text = posted;
        if (SameText(key, NoteFieldName(0) + "T_")) letter = posted;
      }
      if (!TrimText(text).empty()) {
        result.rcMajor = 0;
        result.rcMinor = letter == "D" && !state.DiscussNoteID ? 103 : 10000 + state.NoteCount + 1;
        result.rcShortText = NoteFieldName(0);
        result.rcValue = "\r" + text + "\r";
        return;
      }
    }
    if (!type.empty() && (type[0] == 'D' || type[0] == 'd')) {
      if (state.DiscussNoteID) {
        state.FocusField = NoteFieldName(state.DiscussNoteID);
      } else {
        result.rcMajor = 0;
        result.rcMinor = 103;
        result.rcShortText = NoteFieldName(0);
        result.rcValue = "\r--- [Discussed by " + context.LoginID + "] ---\r\n \r";
        state.FocusField = NoteFieldName(0);   // the typing goes into the new discussion
        return;
      }
    } else if (!type.empty() && (type[0] == 'N' || type[0] == 'n')) {
      result.rcMajor = 0;
      result.rcMinor = 10000 + state.NoteCount + 1;
      result.rcShortText = NoteFieldName(0);
      result.rcValue = "\r";
      state.FocusField = NoteFieldName(0);
      return;
    }
  }
  TDatabase& database = *context.Database();
  if (!state.AttachmentsDone) {
    state.AttachmentsDone = true;
    const auto attachments = ReadAttachments(database, state.EditRequest);
    if (!attachments.empty()) {
      result.rcMajor = 0;
      result.rcMinor = 20106;
      result.rcShortText = "LogAtt_";
      result.rcValue = "\r";
      for (const auto& a : attachments)
        result.rcValue += AttachmentLink(context.ContextID, state.EditRequest, a.AttachID, a.Name, a.Type) + "\r";
      return;
    }
  }
  if (!state.RelationsDone) {
    state.RelationsDone = true;
    const auto relations =
        TQuery::Rows(database,
                     "SELECT r." + QuoteIdent(fldOtherID) + ", r." + QuoteIdent(fldRelation) + " FROM " +
                         QuoteIdent(database.StoredTableName(tblLogRel)) + " r WHERE r." + QuoteIdent(fldID) +
                         " = ? ORDER BY r." + QuoteIdent(fldRelation) + ", r." + QuoteIdent(fldOtherID),
                     {TValue(int64_t(state.EditRequest))});
    if (!relations.empty()) {
      result.rcMajor = 0;
      result.rcMinor = 20105;
      result.rcShortText = "LogRel_";
      result.rcValue = "\r";
      // Three lines a relation: a value's own line breaks become blanks, so
      // no title can move the lines of the ones after it.
      for (const auto& row : relations) {
        const int other = int(row[0].AsInteger());
        std::string title = "unknown";
        try {
          const auto titles =
              TQuery::Rows(database,
                           "SELECT " + QuoteIdent(fldTitle) + " FROM " + QuoteIdent(database.StoredTableName(tblLog)) +
                               " WHERE " + QuoteIdent(fldID) + " = ?",
                           {TValue(int64_t(other))});
          if (!titles.empty()) title = titles[0][0].AsString();
        } catch (const std::exception& e) {
          title = e.what();
        }
        result.rcValue += RelatedRequestLink(context.ContextID, std::to_string(other)) + "\r" + SingleLine(title) +
                          "\r" + SingleLine(RelationName(int(row[1].IsNull() ? -1 : row[1].AsInteger()))) + "\r";
      }
      return;
    }
  }
}
