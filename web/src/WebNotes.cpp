// Notes, flags and attachment downloads of the web pages: the note, related
// and attachment blocks of the edit form, the posted notes applied after a
// save, and the attachment download.
#include "web/WebNotes.h"

#include "data/Globals.h"
#include "data/KestroDB.h"
#include "data/VeskChangeHist.h"
#include "data/VeskUtil.h"
#include "data/FilterTable.h"
#include "engine/Database.h"
#include "engine/Table.h"
#include "engine/Query.h"
#include "requests/RequestAttachments.h"
#include "requests/RequestNotes.h"
#include "web/WebContext.h"
#include "web/WebGlobals.h"
#include "web/WebModuleFrame.h"
#include "web/WebPages.h"
#include "web/WebRights.h"
#include "web/WebUtils.h"
#include "web/webkestrointerface.h"
#include "data/IniMemo.h"
#include "data/Bookkeeping.h"
#include "data/StringList.h"
#include "requests/RequestSave.h"
#include "requests/SavedForms.h"
#include "requests/SessionData.h"
#include "web/WebEdit.h"
#include "PageTemplates.h"
#include "WebEditInternal.h"
#include "WebNotesTemplates.h"
#include <cstdio>

#include <QMimeDatabase>
#include <openssl/rand.h>
#include <QString>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>

namespace {

const char* const NotePrefix = "_COMMENTS";

std::string JoinLines(const std::vector<std::string>& lines, size_t from, const std::string& separator) {
  std::string text;
  for (size_t i = from; i < lines.size(); ++i) {
    if (i > from) text += separator;
    text += lines[i];
  }
  return text;
}

// The digits of a note's field name ("_COMMENTS3_" gives "3"), or "".
std::string NoteDigits(const std::string& fieldName) {
  const std::string prefix = NotePrefix;
  if (fieldName.size() <= prefix.size() + 1 || fieldName.compare(0, prefix.size(), prefix) != 0 ||
      fieldName.back() != '_')
    return {};
  std::string digits = fieldName.substr(prefix.size(), fieldName.size() - prefix.size() - 1);
  if (digits.empty() || digits.size() > 18) return {};
  for (const char c : digits)
    if (c < '0' || c > '9') return {};
  return digits;
}

std::string StatusScript(const std::string& status) {
  return " onmouseover=\"self.status='" + HtmlEscape(ScriptEscape(status, '\'')) +
         "';return true\" onmouseout=\"self.status='';return true\"";
}

bool BlankText(const std::string& text) { return text.find_first_not_of(" \t\r\n") == std::string::npos; }

std::string PostedValue(const TPostedFields& posted, const std::string& name, bool* found = nullptr) {
  for (const auto& [fieldName, value] : posted)
    if (fieldName == name) {
      if (found) *found = true;
      return value;
    }
  if (found) *found = false;
  return {};
}

}   // namespace

std::string NoteFieldName(int64_t commentID) { return NotePrefix + std::to_string(-commentID) + "_"; }

// ---- the blocks of the edit form ----

std::string RenderNoteBlock(const std::string& contextId, int requestNumber, const TWKIReturn& block, int code,
                            int noteNumber) {
  const std::string& field = block.rcShortText;
  const std::string digits = NoteDigits(field);
  const bool discussion = code == 103;
  const bool flag = code == 104 || code == 114;
  const std::string letter = discussion ? "D" : flag ? "F" : "N";
  std::string html = "<tr><td colspan=4 class=\"notehead\">";
  if (flag) html += "<img src=\"../images/flag.gif\" border=0 alt=\"\">&nbsp;Flag";
  if (discussion) html += "<img src=\"../images/discuss.gif\" border=0 alt=\"\">&nbsp;Discuss";
  html += "&nbsp;Note&nbsp;-&nbsp;" + std::to_string(noteNumber);
  if ((discussion || code == 114) && !digits.empty() && digits != "0") {
    const std::string command = (discussion ? "DC" : "FC") + digits;
    const std::string wrq = EncodeWorkRequestNumber(contextId, std::to_string(requestNumber));
    const std::string call = "javascript:newwork('" + ScriptEscape(contextId, '\'') + "','" + ScriptEscape(wrq, '\'') +
                             "','" + ScriptEscape(command, '\'') + "');";
    html += "&nbsp;&nbsp;&nbsp;&nbsp;<a href=\"" + HtmlEscape(call) + "\"" +
            StatusScript(discussion ? "Clear Discuss marker" : "Clear Flag marker") +
            "><img src=\"../images/clear.gif\" border=0 alt=\"\">" + (discussion ? "Clear Discuss" : "Clear Flag") +
            "</a>";
  }
  html += "</td></tr>\n";
  const size_t bar = block.rcLongText.find('|');
  const std::string date = bar == std::string::npos ? block.rcLongText : block.rcLongText.substr(0, bar);
  const std::string author = bar == std::string::npos ? std::string() : block.rcLongText.substr(bar + 1);
  html += "<tr><td colspan=2 class=\"noteby\">" + HtmlEscape(author) + "</td><td colspan=2 class=\"notedate\">" +
          HtmlEscape(date) + "</td></tr>\n";
  html += "<tr><td colspan=4><input type=hidden name=\"" + HtmlEscape(field + "DP_") + "\" value=\"" +
          HtmlEscape(block.rcLongText) + "\"><input type=hidden name=\"" + HtmlEscape(field + "T_") + "\" value=\"" +
          letter + "\">";
  const std::vector<std::string> lines = TextLines(block.rcValue);
  // The text's own lines: the value's line break after it adds none.
  html += "<textarea name=\"" + HtmlEscape(field) + "\" rows=6 cols=50 wrap=soft>" +
          HtmlEscape(NoteAreaText(JoinLines(lines, 1, "\n"))) + "</textarea></td></tr>\n";
  return html;
}

namespace {

// Whether the line is the link RelatedRequestLink makes, in this context, for
// the number it shows.
bool IsRelatedLink(const std::string& contextId, const std::string& line) {
  static const std::string end = "</a>";
  if (line.size() <= end.size() || line.compare(line.size() - end.size(), end.size(), end) != 0) return false;
  const size_t shown = line.rfind('>', line.size() - end.size() - 1);
  if (shown == std::string::npos) return false;
  const std::string number = line.substr(shown + 1, line.size() - end.size() - shown - 1);
  if (number.empty() || number.size() > 18 || number.find_first_not_of("0123456789") != std::string::npos) return false;
  return line == RelatedRequestLink(contextId, number);
}

// Whether the line is the link AttachmentLink makes, in this context and for
// this request, for the attachment id, file name and type its address names.
bool IsAttachmentLink(const std::string& contextId, int requestNumber, const std::string& line) {
  static const std::string start = "<a href=\"attachment/";
  if (line.compare(0, start.size(), start) != 0) return false;
  const size_t close = line.find('"', start.size());
  if (close == std::string::npos) return false;
  const std::string href = ReplaceAll(line.substr(start.size(), close - start.size()), "&amp;", "&");
  const size_t query = href.find('?');
  if (query == std::string::npos) return false;
  const std::string fileName = UrlDecode(href.substr(0, query));
  std::string attachId, type;
  size_t from = query + 1;
  while (from <= href.size()) {
    size_t next = href.find('&', from);
    if (next == std::string::npos) next = href.size();
    const std::string field = href.substr(from, next - from);
    const size_t equals = field.find('=');
    const std::string name = field.substr(0, equals),
                      value = equals == std::string::npos ? "" : field.substr(equals + 1);
    if (name == "ATTACHID") attachId = value;
    if (name == "LINK") type = value;
    from = next + 1;
  }
  auto digits = [](const std::string& text, size_t most) {
    return !text.empty() && text.size() <= most && text.find_first_not_of("0123456789") == std::string::npos;
  };
  if (!digits(attachId, 18) || !digits(type, 9)) return false;
  return line == AttachmentLink(contextId, requestNumber, std::stoll(attachId), fileName, std::stoi(type));
}

}   // namespace

std::string RenderRelatedBlock(const std::string& contextId, int, const TWKIReturn& block) {
  std::vector<std::string> lines = TextLines(block.rcValue);
  const size_t count = lines.size() > 1 ? (lines.size() - 1) / 3 : 0;
  std::string html = "<tr><td colspan=4 class=\"blockhead\">Related - " + std::to_string(count) + "</td></tr>\n";
  html += "<tr><td colspan=4><table class=\"related\"><tr><th>ID</th><th>Title</th><th>Relationship</th></tr>\n";
  for (size_t i = 0; i < count; ++i) {
    const size_t at = 1 + i * 3;
    // Only a link this block would make itself is markup; the title and the
    // name are text.
    const std::string& link = lines[at];
    html += "<tr><td>" + (IsRelatedLink(contextId, link) ? link : HtmlEscape(link)) + "</td><td>" +
            HtmlEscape(lines[at + 1]) + "</td><td>" + HtmlEscape(lines[at + 2]) + "</td></tr>\n";
  }
  html += "</table></td></tr>\n";
  return html;
}

std::string RenderAttachmentBlock(const std::string& contextId, int requestNumber, const TWKIReturn& block) {
  std::vector<std::string> lines = TextLines(block.rcValue);
  std::vector<std::string> links;
  for (size_t i = 1; i < lines.size(); ++i)
    if (!lines[i].empty()) links.push_back(lines[i]);
  std::string html = "<tr><td colspan=4 class=\"blockhead\">Attachments - " + std::to_string(links.size()) +
                     "</td></tr>\n<tr><td colspan=4>";
  for (const auto& link : links)
    html += (IsAttachmentLink(contextId, requestNumber, link) ? link : HtmlEscape(link)) + "<BR>";
  html += "</td></tr>\n";
  return html;
}

std::string AttachmentLink(const std::string& contextId, int requestNumber, int64_t attachID, const std::string& name,
                           int type) {
  // The attachment is named by its id: the stored path (a server folder, or
  // the attacher's own folder and user name) never leaves the server.
  const std::string href = "attachment/" + UrlEncode(AttachmentFileName(name)) + "?CTX=" + UrlEncode(contextId) +
                           "&WRQ=" + UrlEncode(EncodeWorkRequestNumber(contextId, std::to_string(requestNumber))) +
                           "&ATTACHID=" + std::to_string(attachID) + "&LINK=" + std::to_string(type);
  // The text is the file's name only, not the folder it lay in on the
  // attacher's computer.
  std::string text = TrimBlanks(SingleLine(AttachmentFileName(name)));
  if (text.empty()) text = FallbackAttachmentName;
  // A window of its own: what it answers never replaces the edit form.
  return "<a href=\"" + HtmlEscape(href) + "\" target=\"_blank\"" + StatusScript("Download the attachment") + ">" +
         HtmlEscape(text) + "</a>";
}

std::string RelatedRequestLink(const std::string& contextId, const std::string& otherNumber) {
  const std::string code = EncodeWorkRequestNumber(contextId, otherNumber);
  return "<A href='javascript:openWork(\"" + HtmlEscape(ScriptEscape(code, '"')) +
         "\");' onmouseout=\"self.status='';return true\" onmouseover=\"self.status='Open Work Request " +
         HtmlEscape(ScriptEscape(otherNumber, '\'')) + "';return true\">" + HtmlEscape(otherNumber) + "</a>";
}

// ---- the posted notes ----

const TShownNote* TShownNotes::Find(int64_t id) const {
  for (const TShownNote& note : Notes)
    if (note.ID == id) return &note;
  return nullptr;
}

namespace {

std::string ShownNotesKey(const std::string& editId) { return "EditNotes." + editId; }

// A text without the line breaks at its end (a text area's last line).
std::string WithoutTrailingBreaks(std::string text) {
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
  return text;
}

}   // namespace

void StoreShownNotes(TWebUserContext& context, const std::string& editId, const TShownNotes& shown) {
  if (editId.empty()) return;
  std::vector<std::pair<std::string, std::string>> pairs;
  pairs.emplace_back("Markers", std::to_string(shown.Markers.Discuss) + "|" + std::to_string(shown.Markers.Flag));
  for (const TShownNote& note : shown.Notes)
    pairs.emplace_back(std::to_string(note.ID),
                       std::to_string(note.Type) + "|" + UrlEncode(note.Recipients) + "|" + UrlEncode(note.Text));
  TIniMemo& store = context.DataStore();
  store.EraseSection(ShownNotesKey(editId));
  store.WriteSectionPairs(ShownNotesKey(editId), pairs);
}

TShownNotes ShownNotesOf(TWebUserContext& context, const std::string& editId) {
  TShownNotes shown;
  if (editId.empty()) return shown;
  for (const auto& [key, value] : context.DataStore().ReadSectionPairs(ShownNotesKey(editId))) {
    const size_t first = value.find('|');
    if (first == std::string::npos) continue;
    const size_t second = value.find('|', first + 1);
    if (key == "Markers") {
      shown.Known = true;
      shown.Markers = {std::strtoll(value.c_str(), nullptr, 10), std::strtoll(value.c_str() + first + 1, nullptr, 10)};
      continue;
    }
    if (second == std::string::npos) continue;
    TShownNote note;
    note.ID = std::strtoll(key.c_str(), nullptr, 10);
    note.Type = std::strtoll(value.c_str(), nullptr, 10);
    note.Recipients = UrlDecode(value.substr(first + 1, second - first - 1));
    note.Text = UrlDecode(value.substr(second + 1));
    if (note.ID != 0) shown.Notes.push_back(note);
  }
  return shown;
}

void DropShownNotes(TWebUserContext& context, const std::string& editId) {
  if (!editId.empty()) context.DataStore().EraseSection(ShownNotesKey(editId));
}

std::string NoteAreaText(const std::string& text) {
  std::vector<std::string> lines = TextLines(text);
  while (lines.size() > 1 && lines.back().empty()) lines.pop_back();
  return JoinLines(lines, 0, "\n");
}

namespace {

// The caption of a refusal for the notes it met: the discussion's, the
// flag's, or the request's.
std::string NoteRefusalCaption(const std::vector<TNoteConflict>& conflicts, const TNoteWrite& write) {
  bool discussion = false, flag = false;
  for (const TNoteConflict& conflict : conflicts) {
    const TNoteEdit& edit = write.Notes[conflict.Edit];
    const int64_t type = edit.Type ? *edit.Type : edit.SeenType;
    if (conflict.Kind == TNoteConflict::ncDiscussed || conflict.Kind == TNoteConflict::ncUndiscussed ||
        type == ctDiscuss || edit.SeenType == ctDiscuss || conflict.StoredType == ctDiscuss)
      discussion = true;
    if (conflict.Kind == TNoteConflict::ncFlagged || conflict.Kind == TNoteConflict::ncUnflagged || type == ctFlag ||
        edit.SeenType == ctFlag || conflict.StoredType == ctFlag)
      flag = true;
  }
  return discussion ? "Discuss Error" : flag ? "Flag Error" : "Record Changed by Another User";
}

// The refusal of a write that met another user's notes: who and when, the
// request, and (listed) each conflict once, in the words every program
// gives it (NoteConflictText), the texts whole where they differ.
void RefuseNotes(TWKIReturn& result, const std::string& caption, const std::vector<TNoteConflict>& conflicts,
                 const std::string& requestCaption, bool listed) {
  const TNoteConflict& first = conflicts.front();
  const std::string at = first.StoredDate > 0 ? DateTimeToText(first.StoredDate) : std::string();
  SetReturn(result, caption == "Record Changed by Another User" ? 6 : 1, 15, caption,
            HtmlEscape("The record has been edited by " + (first.By.empty() ? std::string("another user") : first.By) +
                       (at.empty() ? std::string() : " at " + at) + ". You must edit this record again.") +
                "<br><br>Work Request: <blockquote><P>" + HtmlEscape(requestCaption) + "</P></blockquote>" +
                (listed ? NoteConflictHtml(conflicts) : std::string()));
}

// The text of a new discussion note left as the form offered it: its
// heading only.
bool HeadingOnly(const std::string& text, const std::string& loginID) {
  return ComparableNoteText(text) == ComparableNoteText("--- [Discussed by " + loginID + "] ---");
}

}   // namespace

std::string NoteConflictHtml(const std::vector<TNoteConflict>& conflicts) {
  std::string lines;
  // The lines of a quote after its first stand indented under it.
  for (const TNoteConflict& conflict : conflicts)
    lines += "<br>" + ReplaceAll(PageText(NoteConflictText({conflict})), "<br>", "<br>&nbsp;&nbsp;&nbsp;&nbsp;");
  return lines;
}

void ApplyNotes(TWebUserContext& context, int requestId, TPostedFields& posted, TWKIReturn& result,
                const TShownNotes* shown, const std::string& caption, std::vector<TNoteConflict>* conflicts) {
  ClearReturn(result);
  if (conflicts) conflicts->clear();
  // The caller's save took the right afresh.
  if (!MayDo(context.UserSettings, TPageAction::Note)) return RefuseAction(TPageAction::Note, result);
  TDatabase& database = *context.Database();
  std::optional<TTransaction> transaction;
  if (!database.InTransaction()) transaction.emplace(database);

  const std::string noteType = PostedValue(posted, "NOTETYPE");
  const bool clearCommand =
      noteType.size() > 2 && (noteType.compare(0, 2, "DC") == 0 || noteType.compare(0, 2, "FC") == 0);
  TNoteWrite write;
  write.RequestID = requestId;
  write.UserID = context.LoginID;
  // A form that does not tell what it showed saw no marker: a discussion it
  // starts where one exists is met.
  write.Seen = shown && shown->Known ? shown->Markers : TNoteMarkers{};
  bool processed = false;
  for (const auto& [name, dateAndAuthor] : posted) {
    if (name.size() < 4 || name.compare(name.size() - 3, 3, "DP_") != 0) continue;
    const std::string field = name.substr(0, name.size() - 3);
    const std::string digits = NoteDigits(field);
    if (digits.empty()) continue;
    bool textPosted = false;
    const std::string text = WithoutTrailingBreaks(PostedValue(posted, field, &textPosted));
    if (!textPosted) continue;
    const std::string letter = PostedValue(posted, field + "T_");
    processed = true;
    const bool clearDiscuss = clearCommand && noteType == "DC" + digits;
    const bool clearFlag = clearCommand && noteType == "FC" + digits;
    const int64_t number = std::stoll(digits);

    if (number != 0 && !dateAndAuthor.empty()) {
      const int64_t commentId = -number;
      // What the form showed of the note: kept with its session; a form
      // whose session does not tell is judged against the note as stored.
      TShownNote base;
      if (shown && shown->Known) {
        const TShownNote* found = shown->Find(commentId);
        if (!found) {
          Trace("ApplyNotes: note " + digits + " of request " + std::to_string(requestId) + " not on the form", 2);
          continue;
        }
        base = *found;
      } else {
        TFilterTable stored(&database);
        stored.SetTableName(tblLogCmt);
        stored.Open();
        if (!stored.Locate(fldID + ";" + fldCommentID, {TValue(int64_t(requestId)), TValue(commentId)})) {
          Trace("ApplyNotes: note " + digits + " of request " + std::to_string(requestId) + " not found", 2);
          continue;
        }
        base = {commentId, FieldInteger(stored, fldCommentType), FieldText(stored, fldComments),
                FieldText(stored, fldRecipients)};
        // The note's letter is what the form showed it as.
        if (letter == "D") base.Type = ctDiscuss;
        if (letter == "F") base.Type = ctFlag;
      }
      const bool changed = ComparableNoteText(base.Text) != ComparableNoteText(text);
      if (!changed && !clearDiscuss && !clearFlag) continue;   // left as the form showed it
      TNoteEdit edit;
      edit.ID = commentId;
      edit.SeenText = base.Text;
      edit.SeenType = base.Type;
      edit.SeenRecipients = base.Recipients;
      edit.Text = text;
      // A discussion or flag note is judged as one: a note that stopped
      // being it meanwhile is met.
      if (letter == "D" || letter == "F") edit.Type = base.Type;
      if (clearDiscuss) edit.Type = ctNote;
      if (clearFlag) {
        // The user taken off the recipients, the heading rewritten; the
        // note's author stays.
        TFilterTable stored(&database);
        stored.SetTableName(tblLogCmt);
        stored.Open();
        if (stored.Locate(fldID + ";" + fldCommentID, {TValue(int64_t(requestId)), TValue(commentId)})) {
          stored.Edit();
          stored.FieldByName(fldComments).SetAsString(text);
          if (TField* recipients = stored.FindField(fldRecipients)) recipients->SetAsString(base.Recipients);
          const int left = RemoveFlagRecipient(stored, context.LoginID, FieldText(stored, fldLogCmtUpdatedBy));
          if (left >= 0) {
            edit.Text = FieldText(stored, fldComments);
            edit.Recipients = FieldText(stored, fldRecipients);
            edit.Restamp = false;
            if (left == 0) edit.Type = ctNote;
          }
          stored.Cancel();
        }
      }
      write.Notes.push_back(edit);
      continue;
    }

    // A new note (a marked one counts as plain); a discussion left with its
    // heading only, or an empty note, is none.
    if (BlankText(text)) continue;
    const bool discussion = letter == "D" && !clearDiscuss && !clearFlag;
    if (discussion && HeadingOnly(text, context.LoginID)) continue;
    TNoteEdit edit;
    edit.Text = text;
    edit.Type = discussion ? ctDiscuss : ctNote;
    edit.Marks = discussion;
    write.Notes.push_back(edit);
  }
  if (!write.Notes.empty()) {
    const TNoteWriteResult written = WriteRequestNotes(database, write);
    if (written.End == TNoteWriteEnd::RequestGone) {
      SetReturn(result, 1, 11, "Work Request Not Found: " + std::to_string(requestId),
                "Work Request " + std::to_string(requestId) +
                    " does not exist or has been deleted. Please refresh "
                    "your display.");
      return;
    }
    if (written.End == TNoteWriteEnd::Refused) {
      if (conflicts) *conflicts = written.Conflicts;
      // A caller that takes the conflicts lists them itself (the form
      // offered again names each difference once).
      RefuseNotes(result, NoteRefusalCaption(written.Conflicts, write), written.Conflicts,
                  caption.empty() ? std::to_string(requestId) : caption, conflicts == nullptr);
      return;   // nothing was written; the caller's transaction, when there is one, is rolled back
    }
  }
  if (clearCommand && processed) std::erase_if(posted, [](const auto& field) { return field.first == "NOTETYPE"; });
  if (transaction) transaction->Commit();
}

// ---- the attachment download ----

namespace {

// The folders linked attachments may be read from (Kestroweb.ini, section
// Attachments, key Folders: ";"-separated), each resolved; none by default.
std::vector<std::filesystem::path> AllowedAttachmentFolders() {
  std::string text;
  if (Web.WebIni && Web.UserContexts) {
    std::lock_guard lock(Web.UserContexts->SettingsLock);
    text = Web.WebIni->ReadString("Attachments", "Folders", "");
  }
  std::vector<std::filesystem::path> folders;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(';', start);
    if (end == std::string::npos) end = text.size();
    std::string item = text.substr(start, end - start);
    const size_t first = item.find_first_not_of(" \t");
    const size_t last = item.find_last_not_of(" \t");
    item = first == std::string::npos ? std::string() : item.substr(first, last - first + 1);
    if (!item.empty() && item[0] == '/') {
      std::error_code error;
      const auto folder = std::filesystem::canonical(item, error);
      if (!error && std::filesystem::is_directory(folder, error)) folders.push_back(folder);
    }
    start = end + 1;
  }
  return folders;
}

bool InsideFolder(const std::filesystem::path& file, const std::filesystem::path& folder) {
  auto f = file.begin();
  for (auto part = folder.begin(); part != folder.end(); ++part, ++f) {
    if (part->empty()) continue;   // a trailing separator
    if (f == file.end() || *f != *part) return false;
  }
  return f != file.end();
}

// Reads the linked file the row names when it lies in an allowed folder
// once its links are resolved. Raises with the reason otherwise.
std::string ReadLinkedFile(const std::string& name) {
  std::error_code error;
  const std::filesystem::path file = std::filesystem::canonical(name, error);
  if (error) throw std::runtime_error("Cannot open the attachment's file: " + error.message());
  bool allowed = false;
  for (const auto& folder : AllowedAttachmentFolders())
    if (InsideFolder(file, folder)) allowed = true;
  if (!allowed) throw std::runtime_error("The attachment's file lies outside the folders the web pages may read.");
  const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("Cannot open the attachment's file.");
  struct TCloser {
    int Fd;
    ~TCloser() { ::close(Fd); }
  } closer{fd};
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
    throw std::runtime_error("The attachment's file is no regular file.");
  if (info.st_size > MaxAttachmentBytes) throw std::runtime_error("The attachment's file is too large.");
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) throw std::runtime_error("Cannot read the attachment's file.");
    if (got == 0) break;
    bytes.append(buffer, size_t(got));
    if (int64_t(bytes.size()) > MaxAttachmentBytes) throw std::runtime_error("The attachment's file is too large.");
  }
  return bytes;
}

void AttachmentMissing(int requestNumber, const std::string& attachId, TWKIReturn& result) {
  SetReturn(result, 1, 20, "Cannot Find Attachment",
            HtmlEscape("Cannot Find Attachment: " + std::to_string(requestNumber) + " " + attachId));
}

// The attachment's row and bytes for the context's user: the row found by
// the request and attachment id (never by a posted path).
void AttachGet(TWebUserContext& context, int requestNumber, int64_t attachID, TAttachment& attachment,
               std::string& bytes, TWKIReturn& result) {
  TDatabase& database = *context.Database();
  if (requestNumber < 1 || !FindAttachment(database, requestNumber, attachID, attachment))
    return AttachmentMissing(requestNumber, std::to_string(attachID), result);
  if (attachment.Copied()) {
    const TValue value = database.QueryValue("SELECT " + QuoteIdent(fldObject) + " FROM " +
                                                 QuoteIdent(database.StoredTableName(tblLogAtt)) + " WHERE " +
                                                 QuoteIdent(fldID) + " = ? AND " + QuoteIdent(fldAttachID) + " = ?",
                                             {TValue(int64_t(requestNumber)), TValue(attachID)});
    bytes = value.IsBytes() ? value.AsBytes().Data : value.IsNull() ? std::string() : value.AsString();
  } else {
    try {
      bytes = ReadLinkedFile(attachment.Name);
    } catch (const std::runtime_error& e) {
      // Said in words: the file is not served (the host's folders, a missing file).
      SetReturn(
          result, 1, 20, "Attachment Not Available",
          HtmlEscape(std::string(e.what()) + " The attachment \"" + SingleLine(AttachmentFileName(attachment.Name)) +
                     "\" cannot be opened over the web; open it in the Kestro program instead."));
    }
  }
}

// RFC 5987 value characters.
bool AttrChar(unsigned char c) {
  return std::isalnum(c) || std::string_view("!#$&+-.^_`|~").find(char(c)) != std::string_view::npos;
}

}   // namespace

std::string AttachmentDisposition(const std::string& fileName) {
  std::string plain, encoded;
  static const char hex[] = "0123456789ABCDEF";
  for (const unsigned char c : fileName) {
    plain += (c < 0x20 || c >= 0x7F || c == '"' || c == '\\') ? '_' : char(c);
    if (AttrChar(c)) {
      encoded += char(c);
    } else {
      encoded += '%';
      encoded += hex[c >> 4];
      encoded += hex[c & 15];
    }
  }
  if (plain.empty()) plain = FallbackAttachmentName;
  return "attachment; filename=\"" + plain + "\"; filename*=UTF-8''" + (encoded.empty() ? plain : encoded);
}

std::string AttachmentContentType(const std::string& fileName) {
  static std::mutex lock;   // QMimeDatabase is used from many request threads
  std::lock_guard guard(lock);
  QMimeDatabase mimes;
  const QMimeType type = mimes.mimeTypeForFile(QString::fromStdString(fileName), QMimeDatabase::MatchExtension);
  if (!type.isValid() || type.isDefault()) return "application/KestroWebAttachment";
  return type.name().toStdString();
}

void AttachmentPage(TWebModule1& module) {
  const std::string& path = module.Request.Path;
  std::string lower = path;
  for (auto& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
  const std::string attachText = module.Request.Field("ATTACHID");
  bool validId = !attachText.empty() && attachText.size() <= 18;
  for (const char c : attachText)
    if (c < '0' || c > '9') validId = false;
  module.ExtraDots = "../";
  if (lower.rfind("/attachment/", 0) != 0) {
    // Every path no page names comes here: only the attachment page's own
    // path without a file is answered as an invalid path.
    if (lower != "/attachment") return module.DefaultAction();
    std::string page;
    module.ErrorHandler.Show("Invalid Path", "The path specifield is not valid.", page, true, "");
    module.Answer(page);
    return;
  }
  module.ReadRequest();
  const int64_t attachID = validId ? std::stoll(attachText) : 0;
  TAttachment attachment;
  std::string bytes;
  TWKIReturn result;
  RunContextCall(module.RequestContext, result, "Attachment", [&](TWebUserContext& context) {
    if (!validId) return AttachmentMissing(module.RequestNumber, attachText, result);
    AttachGet(context, module.RequestNumber, attachID, attachment, bytes, result);
  });
  if (result.Failed()) {
    std::string page;
    module.ShowResult(result, page);
    module.Answer(page);
    return;
  }
  const std::string fileName = SafeAttachmentFileName(attachment.Name);
  module.Response.ContentType = AttachmentContentType(fileName);
  module.Response.AddHeader("Content-Disposition", AttachmentDisposition(fileName));
  module.Response.AddHeader("X-Content-Type-Options", "nosniff");
  module.Answer(bytes);
}

// ---- the flag page ----

namespace {

// The flag page's one-time id: "flag." and 24 hex digits from the secure
// random source (its save is recorded by it, SavedForms).
std::string NewFlagFormId() {
  unsigned char random[12];
  if (RAND_bytes(random, sizeof random) != 1) throw std::runtime_error("No random source for flag pages");
  return "flag." + HexText(random, sizeof random);
}

bool WellFormedFlagFormId(const std::string& id) {
  return id.size() == 29 && id.compare(0, 5, "flag.") == 0 &&
         id.find_first_not_of("0123456789abcdef", 5) == std::string::npos;
}

// A digest of what a page posted, its token left out: the same page sent
// again has the same digest.
std::string FlagPostDigest(const std::vector<std::pair<std::string, std::string>>& fields) {
  return PostedFieldsDigest(fields, {"FTK"});
}

// A note's date as the flag form carries it: "yyyy.mm.dd.hh.nn.ss".
std::string DateTag(TDateTime value) {
  if (!IsValidDateTime(value)) return {};
  int year, month, day, hour, minute, second, msec;
  DecodeDateTime(value, year, month, day, hour, minute, second, msec);
  char text[32];
  std::snprintf(text, sizeof text, "%04d.%02d.%02d.%02d.%02d.%02d", year, month, day, hour, minute, second);
  return text;
}

void PeopleList(TWebUserContext& context, TStringList& people) {
  if (TVeskLookupCache* cache = context.Data().LookupCache()) LoadPeopleList(*cache, people);
  if (people.Count() > 0) return;
  // People not cached: the active login ids read from the table.
  TDatabase& database = *context.Database();
  for (const auto& row : TQuery::Rows(
           database, "SELECT " + QuoteIdent(fldLoginID) + " FROM " + QuoteIdent(database.StoredTableName(tblPeople)) +
                         " WHERE " + QuoteIdent(fldInactive) + " = 0 ORDER BY " + QuoteIdent(fldLoginID)))
    people.Add(row[0].AsString());
}

std::vector<std::string> NonBlankLines(const std::string& text) {
  std::vector<std::string> lines;
  for (auto& line : TextLines(text)) {
    const size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos) continue;
    lines.push_back(line.substr(first, line.find_last_not_of(" \t") - first + 1));
  }
  return lines;
}

bool FindNote(TFilterTable& notes, int64_t requestId, int64_t commentId) {
  return commentId != 0 &&
         notes.Locate(std::string(fldID) + ";" + fldCommentID, {TValue(requestId), TValue(commentId)});
}

// The flag of a request as the flag page shows it: the text, the stored
// recipients, the flag note's id (0 for a new flag), its date tag, and in
// the result the people list with the recipients chosen.
struct TFlagShown {
  std::string Text, Recipients, DateTag;
  int64_t FlagID = 0;
};

void GetFlags(TWebUserContext& context, int number, TFlagShown& shown, TWKIReturn& result) {
  if (!CheckRight(context, TPageAction::Flag, result)) return;
  TDatabase& database = *context.Database();
  TFilterTable log(&database);
  log.SetTableName(tblLog);
  log.Open();
  if (!FindWorkRequest(log, number, result)) return;
  result.rcShortText = "Flag";
  result.rcLongText = log.FieldByName(fldID).AsString() + "  " + log.FieldByName(fldTitle).AsString();
  TStringList people;
  PeopleList(context, people);
  TFilterTable notes(&database);
  notes.SetTableName(tblLogCmt);
  notes.Open();
  shown = TFlagShown();
  shown.FlagID = log.FindField(fldFlagCmt) ? log.FieldByName(fldFlagCmt).AsInteger() : 0;
  std::vector<std::string> chosen;
  if (FindNote(notes, number, shown.FlagID)) {
    shown.Recipients = FieldText(notes, fldRecipients);
    for (const auto& name : NonBlankLines(shown.Recipients)) {
      const std::string found = FindListEntry(name, people, true);
      if (!found.empty()) chosen.push_back(found);
    }
    shown.Text = notes.FieldByName(fldComments).AsString();
    shown.DateTag = DateTag(notes.FieldByName(fldCommentDate).AsDateTime());
  } else {
    shown.FlagID = 0;
    shown.Text = "--- [Flagged by " + context.LoginID + "] ---\r\n ";
  }
  std::string value;
  for (int i = 0; i < people.Count(); ++i) value += "0" + people[i] + "\r";
  for (const auto& name : chosen) value += "1" + name + "\r";
  result.rcValue = value;
}

void FlagError(TWKIReturn& result, const std::string& requestCaption) {
  SetReturn(result, 1, 15, "Flag Error",
            HtmlEscape("The record has been edited by another user. You must edit this record again.") +
                "<br><br>Work Request: <blockquote><P>" + HtmlEscape(requestCaption) + "</P></blockquote>");
}

// The user a flag's heading names as its flagger ("--- [AB, CD flagged by
// EF] ---" or "--- [Flagged by EF] ---"), or "" when the text has no such
// heading.
std::string FlaggerOf(const std::string& text) {
  const std::string line = TrimBlanks(TextLines(text).front());
  static const std::string open = "--- [", close = "] ---";
  if (line.size() <= open.size() + close.size() || line.compare(0, open.size(), open) != 0 ||
      line.compare(line.size() - close.size(), close.size(), close) != 0)
    return {};
  const std::string inner = line.substr(open.size(), line.size() - open.size() - close.size());
  static const std::string alone = "Flagged by ", after = " flagged by ";
  if (inner.compare(0, alone.size(), alone) == 0) return TrimBlanks(inner.substr(alone.size()));
  const size_t at = inner.rfind(after);
  return at == std::string::npos ? std::string() : TrimBlanks(inner.substr(at + after.size()));
}

// A flag's heading rewritten for its recipients (people's names as the
// list spells them). The flagger stays who flagged the request: only the
// names change when another user edits the flag (the writer heads a new
// flag).
std::string FlagText(TDatabase& database, const std::string& text, const std::string& flagger,
                     const TStringList& recipients, const TStringList& people) {
  TFilterTable scratch(&database);
  scratch.SetTableName(tblLogCmt);
  scratch.Open();
  scratch.Insert();
  TField& memo = scratch.FieldByName(fldComments);
  memo.SetAsString(text);
  std::string missing;
  TStringList work;
  UpdateFlagHeader(memo, flagger, flagger, missing, recipients, &people, work);
  const std::string headed = memo.AsString();
  scratch.Cancel();
  return headed;
}

// What the flag page posts.
struct TFlagPost {
  std::string Selections, Text, FlagID, ShownText, ShownNames;
  std::string FormID;   // the page's one-time id ("" for a page made before pages had one)
  std::string Digest;   // of everything it posted but its token
};

// How a flag's post ended besides its result: sent again after its save
// (nothing stored, answered as the save was), or sent again with other
// values (refused, the typing kept).
struct TFlagOutcome {
  bool AlreadySaved = false;
  bool SavedOtherwise = false;
};

// Stores the flag posted from the flag page through the layer's note write:
// the recipients chosen (people of the list only) and the flag text, judged
// against the flag note the page showed (its id, text and recipients). The
// page is saved once: its save is recorded with its one-time id in the same
// write transaction (SavedForms), so the page sent again stores nothing and
// is answered as its save was, never refused as another user's flag.
void ApplyFlag(TWebUserContext& context, int number, const TFlagPost& post, TWKIReturn& result,
               TFlagOutcome& outcome) {
  if (!CheckRight(context, TPageAction::Flag, result)) return;
  TDatabase& database = *context.Database();
  TFilterTable log(&database);
  log.SetTableName(tblLog);
  log.Open();
  if (!FindWorkRequest(log, number, result)) return;
  const std::string caption = log.FieldByName(fldID).AsString() + "   " + log.FieldByName(fldTitle).AsString();
  TStringList people;
  PeopleList(context, people);
  TStringList recipients, unchosen = people;
  for (const auto& name : NonBlankLines(post.Selections)) {
    const std::string found = FindListEntry(name, unchosen, true);
    if (!found.empty()) recipients.Add(found);
  }
  const std::string& flagIdText = post.FlagID;
  bool numeric = flagIdText.size() <= 18;
  for (size_t i = 0; i < flagIdText.size(); ++i)
    if (!(std::isdigit(static_cast<unsigned char>(flagIdText[i])) || (i == 0 && flagIdText[i] == '-'))) numeric = false;
  if (!numeric || flagIdText == "-") return FlagError(result, caption);
  const int64_t flagId = flagIdText.empty() ? 0 : std::stoll(flagIdText);
  const bool flagged = recipients.Count() > 0;
  Trace("ApplyFlag: " + std::to_string(recipients.Count()) + " recipients, flag " + std::to_string(flagId) +
            (BlankText(post.Text) ? ", blank text" : ""),
        2);
  // From the look for the page's save to the commit one write transaction:
  // of two posts of one page at once, the second finds the first's save.
  TTransaction transaction(database);
  const bool token = WellFormedFlagFormId(post.FormID);
  TSavedForm used;
  if (token && FindSavedForm(database, post.FormID, context.LoginID, used)) {
    if (used.Digest == post.Digest && used.RequestID == number) {
      Trace("Flag page sent again: request " + std::to_string(number) + " flagged once", 1);
      outcome.AlreadySaved = true;
      return;
    }
    outcome.SavedOtherwise = true;
    SetReturn(result, 1, 15, "Form Already Saved",
              PageText("This flag page was saved already, for work request " + std::to_string(used.RequestID) +
                       ", and has been sent again with other values."));
    return;
  }
  TNoteWrite write;
  write.RequestID = number;
  write.UserID = context.LoginID;
  write.Seen = StoredNoteMarkers(database, number);
  write.Seen.Flag = flagId;   // the flag the page showed
  TNoteEdit edit;
  edit.ID = flagId;
  edit.SeenText = post.ShownText;
  edit.SeenRecipients = post.ShownNames;
  edit.SeenType = ctFlag;
  edit.Type = flagged ? ctFlag : ctNote;
  edit.Recipients = recipients.Join("\r\n");   // one a line, "\r\n" between, as the desktop keeps them
  edit.Marks = true;
  if (BlankText(post.Text)) {
    if (flagId == 0) return;   // a new flag without text is none
    edit.Delete = true;
  } else {
    // The flag the page showed names its flagger; a new flag is the user's.
    const std::string flagger = flagId == 0 ? std::string() : FlaggerOf(post.ShownText);
    edit.Text = WithoutTrailingBreaks(
        FlagText(database, post.Text, flagger.empty() ? context.LoginID : flagger, recipients, people));
  }
  write.Notes.push_back(edit);
  const TNoteWriteResult written = WriteRequestNotes(database, write);
  if (written.End == TNoteWriteEnd::RequestGone) {
    FindWorkRequest(log, number, result);
    return;
  }
  // The page that comes again shows the flag as stored now beside the
  // user's: the refusal itself names who and when.
  if (written.End == TNoteWriteEnd::Refused) return RefuseNotes(result, "Flag Error", written.Conflicts, caption, false);
  if (token) {
    TSavedForm form;
    form.RequestID = number;
    form.LoginID = context.LoginID;
    form.Digest = post.Digest;
    form.SavedAt = ContextNow();
    RecordSavedForm(database, post.FormID, form);
  }
  transaction.Commit();
}

std::string RecipientItems(const std::string& value) {
  std::string available, chosen;
  for (const auto& line : TextLines(value)) {
    if (line.size() < 2) continue;
    const std::string option =
        "<option value=\"" + HtmlEscape(line.substr(1)) + "\">" + HtmlEscape(line.substr(1)) + "</option>";
    (line[0] == '1' ? chosen : available) += option;
  }
  return "<table><tr><td>Name:<br><select id=\"flagfrom\" multiple size=12>" + available +
         "</select></td><td><input type=button value=\"&gt;&gt;\" onclick=\"moveItems('flagfrom','flagto')\"><br>"
         "<input type=button value=\"&lt;&lt;\" onclick=\"moveItems('flagto','flagfrom')\"></td>"
         "<td>Send To:<br><select id=\"flagto\" multiple size=12>" +
         chosen + "</select></td></tr></table>";
}

// What a refused flag keeps: the words of the refusal, the recipients
// chosen and the text typed.
struct TFlagKept {
  std::string Title, Text;   // the refusal's words (HTML)
  std::vector<std::string> Chosen;
  std::string Typed;
  // A page kept past its session's end: the flag it showed, so the page
  // says whether anybody changed the flag since.
  bool ShownKnown = false;
  std::string ShownText, ShownNames;
};

// The flag page: the flag as stored now; after a refusal the user's
// recipients and text on it, the refusal's words and the stored flag beside
// them, and the stored flag as what the next OK is judged against.
void BuildFlagPage(TWebModule1& module, const TFlagKept* kept) {
  std::string page;
  try {
    TFlagShown shown;
    TWKIReturn result;
    std::string formUser;
    RunContextCall(module.RequestContext, result, "GetFlags", [&](TWebUserContext& context) {
      GetFlags(context, module.RequestNumber, shown, result);
      formUser = FormUserField(context.ContextID, context.LoginID);
    });
    if (result.Failed()) {
      module.ShowResult(result, page);
      module.Answer(page);
      return;
    }
    std::string items = result.rcValue, alert;
    std::string noteText = shown.Text;
    if (kept) {
      // The user's choice: every person of the list (the stored recipients
      // among them), his recipients chosen.
      items.clear();
      for (const auto& line : TextLines(result.rcValue)) {
        if (line.size() < 2 || (line[0] != '0' && line[0] != '1')) continue;
        const bool chosen = std::any_of(kept->Chosen.begin(), kept->Chosen.end(),
                                        [&](const std::string& name) { return SameText(name, line.substr(1)); });
        items += (chosen ? "1" : "0") + line.substr(1) + "\r";
      }
      noteText = kept->Typed;
      std::string since;
      if (kept->ShownKnown)
        since = ComparableNoteText(kept->ShownText) == ComparableNoteText(shown.Text) &&
                        ComparableNoteText(kept->ShownNames) == ComparableNoteText(shown.Recipients)
                    ? " Nobody else has changed the flag since your page showed it."
                    : " The flag was changed since your page showed it.";
      alert = AlertBlock(
          kept->Title,
          kept->Text + since +
              "<br><br>Nothing was saved, and what you chose and typed is kept below. The flag as it is stored "
              "now: " +
              (shown.FlagID == 0
                   ? std::string("none")
                   : HtmlEscape(SingleLine(ReplaceAll(TrimBlanksAndLineBreaks(shown.Recipients), "\r\n", ", "))) +
                         ": " + PageText(QuotedChangePair(shown.Text, std::string()).Theirs)) +
              ".<br>Press OK to store yours.");
    }
    const std::string ctx = UrlEncode(module.RequestContext);
    const std::string wrq = UrlEncode(module.RequestWRQ);
    module.Answer(ProducePage(FlagPageTemplate, [&](const std::string& tag) -> std::string {
      if (tag == "TITLE") return HtmlEscape(TextLines(result.rcLongText)[0]);
      if (tag == "ALERTINFO") return alert;
      if (tag == "ITEMS") return RecipientItems(items);
      if (tag == "HIDDEN")
        return "<input type=hidden name=\"CTX\" value=\"" + ctx + "\"><input type=hidden name=\"WRQ\" value=\"" + wrq +
               "\"><input type=hidden name=\"FTK\" value=\"" + HtmlEscape(FormToken(module.RequestContext)) +
               "\"><input type=hidden name=\"FLAGFORM\" value=\"" + NewFlagFormId() +
               "\"><input type=hidden name=\"FLAGTEXT_\" value=\"" + HtmlEscape(shown.Text) +
               "\"><input type=hidden name=\"FLAGNAMES_\" value=\"" + HtmlEscape(shown.Recipients) + "\">" + formUser;
      if (tag == "KEEPALIVE") return KeepAliveScript(module.RequestContext);
      if (tag == "NOTETEXT") return HtmlEscape(NoteAreaText(noteText));
      if (tag == "FLAGID") return std::to_string(shown.FlagID);
      if (tag == "DATETAG") return HtmlEscape(shown.DateTag);
      if (tag == "CANCELBUTTON") {
        if (module.RequestFrom == "VIEW") return "history.back();";
        return HtmlEscape("top.location.href='applyedit?CTX=" + ctx + "&WRQ=" + wrq + "&NEWWRQ=" + wrq +
                          "&FROM=EDIT';");
      }
      if (tag == "STDFUNCS") return StdFuncsScript(module);
      if (tag == "POSTSIZE") return PostSizeScript();
      return {};
    }));
  } catch (const std::exception& e) {
    module.ShowException(e, "Load Columns", page);
    module.Answer(page);
  }
}

}   // namespace

void FlagPage(TWebModule1& module) {
  module.ReadRequest();
  if (module.Request.Field("KEPT") == "1") {
    // The page a login kept from an ended session: back with what was
    // chosen and typed, beside the flag as stored now.
    std::vector<std::pair<std::string, std::string>> posted;
    TWKIReturn taken;
    RunContextCall(module.RequestContext, taken, "KeptForm", [&](TWebUserContext& context) {
      if (!TakeKeptForm(context, "flag", module.RequestNumber, posted)) posted.clear();
    });
    if (!posted.empty()) {
      const auto field = [&](const std::string& name) {
        for (const auto& [key, value] : posted)
          if (SameText(key, name)) return value;
        return std::string();
      };
      TFlagKept kept;
      kept.Title = "Session Expired";
      kept.Text = "Your session ended before this flag was saved. You have logged in again.";
      kept.Chosen = NonBlankLines(field("selections"));
      kept.Typed = field("NOTE_");
      kept.ShownKnown = true;
      kept.ShownText = field("FLAGTEXT_");
      kept.ShownNames = field("FLAGNAMES_");
      BuildFlagPage(module, &kept);
      return;
    }
  }
  BuildFlagPage(module, nullptr);
}

void FlagApplyPage(TWebModule1& module) {
  module.ReadRequest();
  std::string page;
  if (!module.PostedWithToken()) {
    TWKIReturn refused;
    SetReturn(refused, 1, 16, "Not Allowed", "A flag is changed only by the flag page's form.");
    module.ShowResult(refused, page);
    module.Answer(page);
    return;
  }
  TFlagPost post;
  post.Selections = module.FormField("selections");
  post.Text = module.FormField("NOTE_");
  post.FlagID = module.FormField("FLAGID");
  post.ShownText = module.FormField("FLAGTEXT_");
  post.ShownNames = module.FormField("FLAGNAMES_");
  post.FormID = module.FormField("FLAGFORM");
  post.Digest = FlagPostDigest(module.Request.ContentFields);
  TFlagOutcome outcome;
  TWKIReturn result;
  RunContextCall(module.RequestContext, result, "ApplyFlag",
                 [&](TWebUserContext& context) { ApplyFlag(context, module.RequestNumber, post, result, outcome); });
  if (result.rcMajor == 4 && result.rcMinor != 23) {
    // The session ended before the page came: what was chosen and typed is
    // kept, and given back after the new login.
    KeptFormAnswer(module, "flag");
    return;
  }
  if (result.rcMajor == 1 && result.rcMinor == 15) {
    // Refused for another user's flag, or the page saved already and sent
    // with other values: the page again, nothing typed lost.
    TFlagKept kept;
    kept.Title = result.rcShortText;
    kept.Text = result.rcLongText;
    kept.Chosen = NonBlankLines(post.Selections);
    kept.Typed = post.Text;
    BuildFlagPage(module, &kept);
    return;
  }
  if (result.Failed()) {
    module.ShowResult(result, page);
    module.Answer(page);
    return;
  }
  // The work-request frame of the request, with NEWWRQ the request itself,
  // by its address: Back and Reload show pages, never the post.
  module.RequestNewWRQ = module.RequestWRQ;
  module.RefreshOpener = WKIGetUserSettings(module.RequestContext).AutoRefresh;
  module.AnswerRedirect(module.WorkRequestAddress());
}
