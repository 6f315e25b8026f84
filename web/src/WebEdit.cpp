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
#include "requests/RequestPerson.h"
#include "requests/RequestAttachments.h"
#include "requests/RequestSave.h"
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

// What the form of a session showed of the request's notes, as digests
// (";" and each entry "name:value"): each note under its field name, the
// markers under "NOTEMARKERS"; empty when not known.
std::string NoteDigestText(TWebUserContext& context, const std::string& editId) {
  const TShownNotes notes = ShownNotesOf(context, editId);
  if (!notes.Known) return {};
  std::string text = ";NOTEMARKERS:" + std::to_string(notes.Markers.Discuss) + "/" + std::to_string(notes.Markers.Flag);
  for (const TShownNote& note : notes.Notes) text += ";" + NoteFieldName(note.ID) + ":" + NoteTextDigest(note.Text);
  return text;
}

// What the form of a session showed, as the digests of its fields'
// texts ("NAME:digest;..."), for the session's record once it is let go.
std::string ShownDigestText(TWebUserContext& context, TIniMemo& store, TFilterTable& table,
                            const std::string& editId) {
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
  text += NoteDigestText(context, editId);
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
    const std::string shown = WellFormedEditId(oldId) ? ShownDigestText(context, store, table, oldId) : std::string();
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
  if (!WellFormedEditId(editId)) return {};
  return ParseShownDigests(context.DataStore().ReadString("EditSessionsLetGo", editId, ""));
}

std::string EditSessionShownDigests(TWebUserContext& context, const std::string& editId) {
  if (!WellFormedEditId(editId)) return {};
  return ShownDigestText(context, context.DataStore(), context.State<TWebEditState>().FormTable(), editId);
}

std::vector<std::pair<std::string, std::string>> ParseShownDigests(const std::string& text) {
  std::vector<std::pair<std::string, std::string>> digests;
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

std::string TextDigest(const std::string& text, unsigned bytes) {
  unsigned char hash[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(text.data(), text.size(), hash, &size, EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("No digest of a form's text");
  return HexText(hash, std::min(size, bytes));
}

std::string PostedFieldsDigest(const std::vector<std::pair<std::string, std::string>>& posted,
                               const std::vector<std::string>& leftOut) {
  std::string text;
  for (const auto& [name, value] : posted) {
    if (std::any_of(leftOut.begin(), leftOut.end(), [&](const std::string& out) { return SameText(name, out); }))
      continue;
    text += std::to_string(name.size()) + ":" + name + std::to_string(value.size()) + ":" + value;
  }
  return TextDigest(text, 16);
}

std::string FormTextDigest(TField& field, const std::string& text) { return TextDigest(FormValueKey(field, text), 8); }

std::string NoteTextDigest(const std::string& text) { return TextDigest(ComparableNoteText(text), 8); }

bool SameAsShown(const TFormerNote& note, const std::string& text) {
  return note.TextKnown ? ComparableNoteText(note.Text) == ComparableNoteText(text)
                        : NoteTextDigest(text) == note.Digest;
}

namespace {

// What a form showed of the notes, from its session's texts.
TFormerNotes FormerNotesOf(const TShownNotes& shown) {
  TFormerNotes former;
  former.Known = former.MarkersKnown = shown.Known;
  former.Markers = shown.Markers;
  for (const TShownNote& note : shown.Notes) former.Notes.push_back({note.ID, true, note.Text, {}});
  return former;
}

// The same from the digests a form's record keeps (NoteDigestText).
TFormerNotes FormerNotesOf(const std::vector<std::pair<std::string, std::string>>& digests) {
  TFormerNotes former;
  static const std::string prefix = "_COMMENTS";
  for (const auto& [name, value] : digests) {
    if (name == "NOTEMARKERS") {
      const size_t slash = value.find('/');
      if (slash == std::string::npos) continue;
      former.Known = former.MarkersKnown = true;
      former.Markers = {std::strtoll(value.c_str(), nullptr, 10), std::strtoll(value.c_str() + slash + 1, nullptr, 10)};
    } else if (name.size() > prefix.size() + 1 && name.compare(0, prefix.size(), prefix) == 0 && name.back() == '_') {
      const std::string digits = name.substr(prefix.size(), name.size() - prefix.size() - 1);
      if (digits.empty() || digits.size() > 18 || digits.find_first_not_of("0123456789") != std::string::npos) continue;
      former.Notes.push_back({-std::stoll(digits), false, {}, value});
    }
  }
  if (!former.Known) former.Notes.clear();
  return former;
}

// A field's stored text and the user's as the list of differences quotes
// them (QuotedChangePair: the lines where they differ, whole), for the page.
std::pair<std::string, std::string> QuotedFormTexts(const std::string& stored, const std::string& mine) {
  const TQuotedChange quoted = QuotedChangePair(PlainLineBreaks(stored), PlainLineBreaks(mine));
  // The lines of a quote after its first stand indented under it.
  const auto page = [](const std::string& text) {
    return ReplaceAll(PageText(text), "<br>", "<br>&nbsp;&nbsp;&nbsp;&nbsp;");
  };
  return {page(quoted.Theirs), page(quoted.Mine)};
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
    if (listed) {
      const auto [storedText, mineText] = QuotedFormTexts(stored, mine);
      lines += "<br>" + HtmlEscape(field.DisplayLabel()) + ": stored " + storedText + ", yours " + mineText;
    }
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
  // A form too old to have its session says whether anybody changed what it
  // showed: only when that is known, and then only when nobody did.
  const std::string nobody = reoffer.TooOld && reoffer.ShownKnown && lines.empty()
                                 ? " Nobody else has changed what your form showed."
                                 : std::string();
  state.ReofferText =
      "<br><br>Nothing was saved, and what you typed is kept in the form below, on the work request as it is "
      "stored now" +
      std::string(lines.empty() ? "." + nobody
                                : ". Stored differently from your form (the stored value beside yours):" + lines) +
      "<br>Save again to store it.";
}

// The notes of a refused save made into the form offered again: each note
// shows the user's text where he changed it (judged against what his form
// showed of it, by its text or its digest; not known, against the note as
// stored), else the stored one. Each note another user changed or deleted
// since, and a discussion or a flag started or ended, is named once, in the
// words every program gives it (NoteConflictText); not known what the form
// showed, the notes the user's text differs from are named, or the
// conflicts the refusal met (known). A note deleted that the user changed
// comes back with his text as the new note. Returns the lines.
std::string ReofferNotes(TWebUserContext& context, const TFormerNotes& former, const TNoteMarkers& stored,
                         const std::vector<TNoteConflict>& known) {
  TWebEditState& state = context.State<TWebEditState>();
  TPostedValues& values = state.PostedValues;
  state.NotesReoffered = true;
  state.FormerNotes = former.Notes;
  const auto posted = [&](const std::string& name, bool& found) -> std::string {
    for (const auto& [key, value] : values)
      if (SameText(key, name)) {
        found = true;
        return value;
      }
    found = false;
    return {};
  };
  const auto storedNote = [&](int64_t id) {
    return std::find_if(state.Notes.begin(), state.Notes.end(),
                        [&](const TWebEditState::TNoteRow& row) { return row.ID == id; });
  };
  std::vector<TNoteConflict> conflicts;
  // A stored note another user changed, beside the user's text of it.
  const auto changedNote = [&](std::vector<TWebEditState::TNoteRow>::const_iterator note, const std::string& mine) {
    TNoteConflict conflict;
    conflict.Kind = TNoteConflict::ncChanged;
    conflict.Number = int(note - state.Notes.begin()) + 1;
    conflict.By = note->Author;
    conflict.Stored = note->Text;
    conflict.StoredType = note->Type;
    conflict.Recipients = note->Recipients;
    conflict.Mine = mine;
    conflicts.push_back(conflict);
  };
  std::string keptNew;
  if (!former.Known) {
    // Not known what the form showed: the notes the user's text differs
    // from, as stored (his text is offered), or what the refusal met.
    if (!known.empty()) return NoteConflictHtml(known);
    for (auto note = state.Notes.begin(); note != state.Notes.end(); ++note) {
      bool found = false;
      const std::string mine = posted(NoteFieldName(note->ID), found);
      if (found && ComparableNoteText(mine) != ComparableNoteText(note->Text)) changedNote(note, mine);
    }
    return NoteConflictHtml(conflicts);
  }
  // By id from the highest: the oldest is note 1.
  std::vector<TFormerNote> notes = former.Notes;
  std::sort(notes.begin(), notes.end(), [](const TFormerNote& a, const TFormerNote& b) { return a.ID > b.ID; });
  int number = 0;
  for (const TFormerNote& shown : notes) {
    ++number;
    bool found = false;
    const std::string mine = posted(NoteFieldName(shown.ID), found);
    const bool userChanged = found && !SameAsShown(shown, mine);
    const auto note = storedNote(shown.ID);
    if (note == state.Notes.end()) {
      TNoteConflict conflict;
      conflict.Kind = TNoteConflict::ncDeleted;
      conflict.Number = number;
      conflict.Mine = found ? mine : shown.Text;
      conflicts.push_back(conflict);
      if (userChanged && !TrimText(mine).empty()) keptNew += (keptNew.empty() ? "" : "\r\n\r\n") + mine;
    } else if (!SameAsShown(shown, note->Text) &&
               !(found && ComparableNoteText(mine) == ComparableNoteText(note->Text))) {
      changedNote(note, found ? mine : shown.Text);
    }
  }
  // A discussion or a flag another user started or ended since.
  if (former.MarkersKnown) {
    const auto marker = [&](int64_t before, int64_t now, TNoteConflict::TKind started, TNoteConflict::TKind ended) {
      if (before == now) return;
      TNoteConflict conflict;
      const auto note = storedNote(now);
      if (now != 0 && note != state.Notes.end()) {
        conflict.Kind = started;
        conflict.Number = int(note - state.Notes.begin()) + 1;
        conflict.By = note->Author;
        conflict.Stored = note->Text;
      } else {
        conflict.Kind = ended;
      }
      conflicts.push_back(conflict);
    };
    marker(former.Markers.Discuss, stored.Discuss, TNoteConflict::ncDiscussed, TNoteConflict::ncUndiscussed);
    marker(former.Markers.Flag, stored.Flag, TNoteConflict::ncFlagged, TNoteConflict::ncUnflagged);
  }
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
  return NoteConflictHtml(conflicts);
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
  state.FormerNotes.clear();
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
    if (reoffer && reoffer->Reoffer && posted)
      noteLines = ReofferNotes(context,
                               formerNotes.Known ? FormerNotesOf(formerNotes) : FormerNotesOf(reoffer->ShownDigests),
                               {FieldInteger(table, fldDiscussCmt), FieldInteger(table, fldFlagCmt)},
                               reoffer->NoteConflicts);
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

namespace {

// The rule's default as a new request's form shows it, in the list's own
// spelling; a default the field cannot take (stored before the rules window
// judged defaults, or by hand; lookup lists included) is left out and
// traced, as the desktop leaves it out of a new request.
std::string JudgedRuleDefault(TWebUserContext& context, TTableRules& rules, const TField& field) {
  std::string text = RuleDefault(rules, field.FieldName());
  if (text.empty()) return text;
  context.LookupCache();   // the lookup lists the judgement reads
  if (const std::string refusal = TypedLookupValueRefusal(field, &rules, text); !refusal.empty()) {
    Trace("The default of " + FieldLabelText(field) + " is left out: " + refusal, 1);
    return {};
  }
  return text;
}

}   // namespace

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
      value = rules ? JudgedRuleDefault(context, *rules, field) : std::string();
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
            // Judged against what his form showed of it; a note his form did
            // not show, or whose showing is not known, against the stored text.
            changed = ComparableNoteText(posted) != ComparableNoteText(note.Text);
            for (const TFormerNote& former : state.FormerNotes)
              if (former.ID == note.ID) changed = !SameAsShown(former, posted);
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
        // The heading alone: the cursor goes to the line below it.
        result.rcValue = "\r--- [Discussed by " + context.LoginID + "] ---\r";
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
