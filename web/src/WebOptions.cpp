// The tab edit, options, admin, calendar and help pages, and the script
// pieces every page template includes.
#include "web/WebOptions.h"

#include "PageTemplates.h"
#include "data/DBIutils.h"
#include "data/FilterTable.h"
#include "data/Filters.h"
#include "data/IniMemo.h"
#include "data/KestroDB.h"
#include "data/KestroSchema.h"
#include "data/RecordSets.h"
#include "data/Rules.h"
#include "data/VeskTabList.h"
#include "data/VeskUtil.h"
#include "engine/Table.h"
#include "requests/SessionData.h"
#include "web/WebContext.h"
#include "web/WebGlobals.h"
#include "web/WebList.h"
#include "web/WebModuleFrame.h"
#include "web/WebPages.h"
#include "web/WebRights.h"
#include "web/WebUtils.h"
#include "web/webkestrointerface.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// HelpText gives this one text for a name it refuses, a missing folder, an unreadable file and an
// empty one alike, so the reader cannot tell from the answer which of them happened.
const char* const HelpNotAvailable = "Help not available.";

// The page shows in the list frame; its answer, the main frame of tabs and
// list, replaces that frame's parent, so the window's header frame stays.
// New Tab only opens the new tab's form (NewTabTemplate): nothing is stored
// before its OK. A label refused comes back in the same frame, as typed,
// with the refusal above the form.
const char* const TabChangeTemplate = R"KW(<html>
<head>
<meta charset="utf-8">
<title>Change Tab</title>
<link rel="stylesheet" type="text/css" href="../PelMora.css">
<script type="text/javascript">
<#STDFUNCS>
function postTab(form, op) {
  if (op == "D" && !confirm("Do you want to permanently delete this Tab?")) return;
  form.POSTOP.value = op;
  form.submit();
}
</script>
</head>
<body bgcolor="#FFFFFF">
<#ALERTINFO>
<form method="post" action="tabchangeapply" target="_parent">
<input type="hidden" name="CTX" value="<#CONTEXT>">
<input type="hidden" name="FTK" value="<#FTK>">
<input type="hidden" name="TABNO" value="<#TABNO>">
<input type="hidden" name="POSTOP" value="S">
<input type="hidden" name="NEWTAB" value="0">
<table border="0" cellpadding="4">
<tr><td><font face="verdana,arial,helvetica" size="2">Tab Label:</font></td>
<td><input type="text" name="TABLABEL" size="30" maxlength="60" value="<#TABLABEL>"></td></tr>
<tr><td><font face="verdana,arial,helvetica" size="2">Title:</font></td>
<td><input type="text" name="TABDESC" size="50" maxlength="120" value="<#TABDESC>"></td></tr>
<tr><td><font face="verdana,arial,helvetica" size="2">Record Set:</font></td>
<td><select name="USELIST">
<#LIST></select></td></tr>
<tr><td><font face="verdana,arial,helvetica" size="2">Place After:</font></td>
<td><select name="POSITION">
<#POSITIONLIST></select></td></tr>
<tr><td colspan="2" align="center">
<input type="button" value="   OK   " onclick="postTab(this.form, 'S');">
<input type="button" value=" New Tab " data-page="<#NEWTABPAGE>" onclick="location.href = this.getAttribute('data-page');">
<input type="button" value=" Delete " onclick="postTab(this.form, 'D');">
<input type="button" value=" Cancel " onclick="history.back();">
<input type="button" value="  Help  " onclick="openhelp('tabs');">
</td></tr>
</table>
</form>
</body>
</html>
)KW";

// The new tab's form, in the list frame like the tab page: its name asked
// first; OK stores the tab and shows it, Cancel goes back to the tab page
// and stores nothing.
const char* const NewTabTemplate = R"KW(<html>
<head>
<meta charset="utf-8">
<title>New Tab</title>
<link rel="stylesheet" type="text/css" href="../PelMora.css">
<script type="text/javascript">
<#STDFUNCS>
</script>
</head>
<body bgcolor="#FFFFFF">
<h3>New Tab</h3>
<#ALERTINFO>
<form method="post" action="tabchangeapply" target="_parent">
<input type="hidden" name="CTX" value="<#CONTEXT>">
<input type="hidden" name="FTK" value="<#FTK>">
<input type="hidden" name="TABNO" value="<#TABNO>">
<input type="hidden" name="POSTOP" value="S">
<input type="hidden" name="NEWTAB" value="1">
<table border="0" cellpadding="4">
<tr><td><font face="verdana,arial,helvetica" size="2">Tab Label:</font></td>
<td><input type="text" name="TABLABEL" size="30" maxlength="60" value="<#TABLABEL>" autofocus></td></tr>
<tr><td><font face="verdana,arial,helvetica" size="2">Title:</font></td>
<td><input type="text" name="TABDESC" size="50" maxlength="120" value="<#TABDESC>"></td></tr>
<tr><td><font face="verdana,arial,helvetica" size="2">Record Set:</font></td>
<td><select name="USELIST">
<#LIST></select></td></tr>
<tr><td><font face="verdana,arial,helvetica" size="2">Place After:</font></td>
<td><select name="POSITION">
<#POSITIONLIST></select></td></tr>
<tr><td colspan="2" align="center">
<input type="submit" value="   OK   ">
<input type="button" value=" Cancel " data-page="<#TABPAGE>" onclick="location.href = this.getAttribute('data-page');">
<input type="button" value="  Help  " onclick="openhelp('tabs');">
</td></tr>
</table>
</form>
</body>
</html>
)KW";

// OptionsPage fills BEGINEDIT and ENDEDIT with the two ends of an HTML comment when the user may
// not edit, which takes the radio buttons between them out of the form. DEFAULTTOEDIT is then not
// sent at all, and ChosenSettings reads it as view mode. An unticked AUTOREFRESH box is likewise
// not sent and reads as off.
const char* const OptionsTemplate = R"KW(<html>
<head>
<meta charset="utf-8">
<title>User Options</title>
<link rel="stylesheet" type="text/css" href="../PelMora.css">
<script type="text/javascript">
<#STDFUNCS>
</script>
</head>
<body bgcolor="#FFFFFF">
<form method="post" action="optionsapply">
<input type="hidden" name="CTX" value="<#CONTEXT>">
<input type="hidden" name="FTK" value="<#FTK>">
<table border="0" cellpadding="4">
<tr><td><font face="verdana,arial,helvetica" size="2">Rows per list page:</font></td>
<td><select name="ROWS">
<#ROWSOPTION></select></td></tr>
<tr><td><font face="verdana,arial,helvetica" size="2">Work request window width:</font></td>
<td><select name="WIDTH">
<#WIDTHS></select></td></tr>
<tr><td><font face="verdana,arial,helvetica" size="2">Work request window height:</font></td>
<td><select name="HEIGHT">
<#HEIGHTS></select></td></tr>
<#BEGINEDIT>
<tr><td><font face="verdana,arial,helvetica" size="2">Open work requests in:</font></td>
<td><input type="radio" name="DEFAULTTOEDIT" value="1" <#OPENEDIT>><font face="verdana,arial,helvetica" size="2">Edit mode</font>
<input type="radio" name="DEFAULTTOEDIT" value="0" <#OPENVIEW>><font face="verdana,arial,helvetica" size="2">View mode</font></td></tr>
<#ENDEDIT>
<tr><td><font face="verdana,arial,helvetica" size="2">Work request windows:</font></td>
<td><input type="radio" name="OPENMANY" value="0" <#WINDOWONE>><font face="verdana,arial,helvetica" size="2">One window</font>
<input type="radio" name="OPENMANY" value="1" <#WINDOWMANY>><font face="verdana,arial,helvetica" size="2">A new window each</font></td></tr>
<tr><td></td><td><input type="checkbox" name="AUTOREFRESH" value="1" <#AUTOREFRESH>><font face="verdana,arial,helvetica" size="2">Refresh the list automatically</font></td></tr>
<tr><td colspan="2" align="center">
<input type="submit" value="   OK   ">
<input type="button" value=" Cancel " onclick="top.close();">
<input type="button" value="  Help  " onclick="openhelp('useropt');">
</td></tr>
</table>
</form>
</body>
</html>
)KW";

// Reloads the window that opened the options (when it offers a reload) and
// closes the options window.
const char* const CloseAndRefreshTemplate = R"KW(<html>
<head>
<meta charset="utf-8">
<title>User Options</title>
<script type="text/javascript">
// The list shown in the opener (itself or one of its frames) is loaded again.
function reloadList(w, depth) {
  try {
    if (typeof w.reloadPage == "function") { w.reloadPage(); return true; }
    if (w.location.pathname.indexOf("tasklist") >= 0) { w.location.href = w.location.href; return true; }
    if (depth > 0)
      for (var i = 0; i < w.frames.length; ++i)
        if (reloadList(w.frames[i], depth - 1)) return true;
  } catch (e) {}
  return false;
}
try {
  var source = top.opener;
  if (source && !source.closed) reloadList(source, 3);
} catch (e) {}
top.close();
</script>
</head>
<body bgcolor="#FFFFFF">
<p><font face="verdana,arial,helvetica" size="2">The options are saved. You may close this window.</font></p>
</body>
</html>
)KW";

// A month grid drawn by the page's own script. The opener gives the month
// offset (its variable or form field "monthOffset", else 0) and the date
// format (its variable or form field "fmt": 1 m/d/yy, 2 m/d/yyyy, else
// yyyy/mm/dd). A chosen day goes into the opener's hidden field FIELD + "_";
// the opener's addDate(FIELD, date) adds it to the target list FIELD, or,
// without one, the calendar adds and selects it there itself; then the window
// closes.
const char* const CalendarTemplate = R"KW(<html>
<head>
<meta charset="utf-8">
<title>Calendar</title>
<style type="text/css">
body { font-family: verdana, arial, helvetica; font-size: 10pt; }
td { text-align: center; padding: 2px 5px; }
a { text-decoration: none; }
</style>
<script type="text/javascript">
var targetField = "<#FIELD>";
var months = ["January", "February", "March", "April", "May", "June", "July", "August", "September",
  "October", "November", "December"];
function openerWindow() {
  try { return window.opener && !window.opener.closed ? window.opener : null; } catch (e) { return null; }
}
function openerForm() {
  var w = openerWindow();
  try { return w ? (w.document.inputForm || w.document.forms[0]) : null; } catch (e) { return null; }
}
function openerValue(name, fallback) {
  var w = openerWindow(), form = openerForm();
  try {
    if (w && typeof w[name] != "undefined" && typeof w[name] != "object") return String(w[name]);
    if (form && form.elements[name]) return String(form.elements[name].value);
  } catch (e) {}
  return fallback;
}
var shown = new Date();
shown.setDate(1);
(function () {
  var offset = parseInt(openerValue("monthOffset", "0"), 10);
  if (!isNaN(offset) && offset > -1200 && offset < 1200) shown.setMonth(shown.getMonth() + offset);
})();
function two(n) { return (n < 10 ? "0" : "") + n; }
function formatDate(d) {
  var fmt = openerValue("fmt", "1");
  var y = d.getFullYear(), m = d.getMonth() + 1, day = d.getDate();
  if (fmt == "1") return m + "/" + day + "/" + String(y).substr(2);
  if (fmt == "2") return m + "/" + day + "/" + y;
  return y + "/" + two(m) + "/" + two(day);
}
function pick(d) {
  var w = openerWindow(), form = openerForm(), text = formatDate(d);
  try {
    if (form) {
      var hidden = form.elements[targetField + "_"];
      if (hidden) hidden.value = text;
      if (typeof w.addDate == "function") {
        w.addDate(targetField, text);
      } else {
        var list = form.elements[targetField];
        if (list && list.options) {
          var found = -1;
          for (var i = 0; i < list.options.length; ++i)
            if (list.options[i].value == text) found = i;
          if (found < 0) {
            var option = w.document.createElement("option");
            option.value = text;
            option.text = text;
            list.appendChild(option);
            found = list.options.length - 1;
          }
          list.selectedIndex = found;
        } else if (list) {
          list.value = text;
        }
      }
    }
  } catch (e) {}
  window.close();
}
function pickDay(day) { pick(new Date(shown.getFullYear(), shown.getMonth(), day)); }
function move(step) { shown.setMonth(shown.getMonth() + step); draw(); }
function draw() {
  var html = "<table border='0'><tr><td><a href='javascript:move(-1)'>&lt;&lt;</a></td><td colspan='5'><b>" +
    months[shown.getMonth()] + " " + shown.getFullYear() + "</b></td><td><a href='javascript:move(1)'>&gt;&gt;</a></td></tr>";
  html += "<tr><td>Su</td><td>Mo</td><td>Tu</td><td>We</td><td>Th</td><td>Fr</td><td>Sa</td></tr><tr>";
  var first = new Date(shown.getFullYear(), shown.getMonth(), 1).getDay();
  var days = new Date(shown.getFullYear(), shown.getMonth() + 1, 0).getDate();
  for (var i = 0; i < first; ++i) html += "<td></td>";
  for (var day = 1; day <= days; ++day) {
    html += "<td><a href='javascript:pickDay(" + day + ")'>" + day + "</a></td>";
    if ((first + day) % 7 == 0 && day < days) html += "</tr><tr>";
  }
  html += "</tr></table>";
  document.getElementById("grid").innerHTML = html;
}
</script>
</head>
<body bgcolor="#FFFFFF" onload="draw();">
<div id="grid"></div>
<p>Today: <a href="javascript:pick(new Date())"><#TODAY></a></p>
</body>
</html>
)KW";

// Option elements from value lines: the first line names the entry shown
// selected, the others are the entries (values from 0). A chosen index
// (0 or more) selects that entry instead.
std::string OptionList(const std::string& lines, int chosenIndex = -1) {
  // The lines B, blank, A, B give three options: 0 blank, 1 A and 2 B, with 2 selected because it
  // equals the first line. Without any line, or with the first line alone, the result is empty.
  const std::vector<std::string> entries = SplitLines(lines);
  std::string options;
  bool selected = false;
  for (size_t i = 1; i < entries.size(); ++i) {
    // At most one option is marked. Of two equal names the first one wins, so a caller that means
    // a later one must pass its index. An index past the last entry marks nothing, and the browser
    // then shows the first option.
    const bool chosen = !selected && (chosenIndex >= 0 ? int(i - 1) == chosenIndex : entries[i] == entries[0]);
    selected = selected || chosen;
    // The posted value is the position in the list and not the name, so names may repeat or hold
    // odd characters. FormInteger and QueryIndex read this number back.
    options += "<option value=\"" + std::to_string(i - 1) + "\"" + (chosen ? " SELECTED" : "") + ">" +
               HtmlEscape(entries[i]) + "</option>\r";
  }
  return options;
}

// A change page's gate: a POST with the form token; false (answered) otherwise.
bool AcceptOptionsChange(TWebModule1& module) {
  // On false the answer is already written, so the caller has to return at once and change
  // nothing. A post without the right token gets 403, and a request of another kind gets 405.
  if (module.PostedWithToken()) return true;
  Trace("Change refused without a post and its form token: " + module.Request.Path, 0);
  module.Answer(MessagePage("Change Refused",
                            "Changes are made only by the forms of a Kestro page of this session. "
                            "Nothing was changed."),
                module.Request.IsPost() ? 403 : 405);
  return false;
}

// An integer field of the form; fallback when absent or empty, -1 when not a
// number.
int FormInteger(const TWebModule1& module, const std::string& name, int fallback) {
  // Three outcomes are kept apart: a blank field gives the fallback, 12 gives 12, and a text such
  // as abc, -3 or 100001 gives -1. The callers pass the -1 on, and ApplyTab refuses it as a record
  // set or a position.
  const std::string text = TrimBlanks(module.FormField(name));
  if (text.empty()) return fallback;
  int64_t value = 0;
  // The upper bound also makes the cast to int below free of overflow.
  if (!TextToInteger(text, value) || value < 0 || value > 100000) return -1;
  return int(value);
}

// The user's tabs may be changed: the user's right allows it (taken afresh),
// and the tab number is one of the user's tabs (or, when allowed, -1: the
// first find list).
bool CheckUserTab(TWebUserContext& context, int tabNumber, TWKIReturn& result, bool firstFindList = false) {
  // The right is checked before the number, so a user without it gets the same refusal for every
  // tab number. Only DeleteTab passes true for firstFindList; the form and ApplyTab refuse -1.
  if (!CheckRight(context, TPageAction::Tabs, result)) return false;
  if (tabNumber >= 0 && tabNumber < context.TabList().Count()) return true;
  if (firstFindList && tabNumber == -1) return true;
  SetReturn(result, 1, 7, "Cannot Find Tab: " + std::to_string(tabNumber), "Cannot find the tab reference");
  return false;
}

// The current view closed and forgotten (its list is made again next time).
void CloseView(TWebUserContext& context) {
  // May be called twice in a row, as DeleteTab and ApplyTab do through SaveTabProfile: the second
  // time the table is null and the closing is skipped.
  TFilterTable* table = context.CurrentTable;
  if (table && table->Active()) {
    // Sorting and filtering are switched off while the table is still active, before the close.
    if (table->SortOrFilter()) table->SetSortOrFilter(false);
    table->Close();
  }
  // The list state is looked up by the table's pointer, so it has to forget the table before
  // CurrentTable is cleared. The three pointers below are cleared together, so none of them goes
  // on pointing into a view that is closed.
  if (TWebListState* state = context.FindState<TWebListState>()) state->Forget(table);
  context.CurrentTable = nullptr;
  context.CurrentTabList = nullptr;
  context.CurrentStore = nullptr;
}

// The user's tabs become the private tab profile, stored in People.
void SaveTabProfile(TWebUserContext& context) {
  // The view is closed first, then the People table is placed on the user's own record; the edit
  // below would otherwise land on whatever record the table stood on.
  CloseView(context);
  context.LocateContextUser();
  TTable& people = *context.PeopleTable();
  people.Edit();
  try {
    // The type field is optional and skipped when the table has none. Its low four bits are
    // replaced by tfPrivateMemo and the higher bits are kept: a stored 0x35 becomes 0x30 before
    // the new bits are added. A null counts as 0.
    if (TField* type = people.FindField(fldProfileType))
      type->SetAsInteger((type->IsNull() ? 0 : type->AsInteger() & ~int64_t(15)) | tfPrivateMemo);
    // The tabs go into the profile store first and the store's text into the field after that; in
    // the other order the record would get the profile as it was before the change.
    context.TabList().SaveToIniMemo(context.ProfileStore());
    people.FieldByName(fldProfileInfo).SetAsString(context.ProfileStore().SaveToText());
    people.Post();
  } catch (...) {
    // A record left in edit state would disturb the next use of the shared table, so the edit is
    // cancelled before the exception goes on to the caller.
    if (people.State() != dsBrowse) people.Cancel();
    throw;
  }
  // Set only after the post went through, so a failed save leaves the context with its former
  // profile type.
  context.ProfileType = tfPrivateMemo;
}

// The options carry no value attribute, so the browser posts their text; ChosenSettings trims it
// again. A setting that is not a number selects the first offered value. A number that is not
// offered, such as 45 rows, marks none, and the browser shows the first. The offered list must not
// be empty.
std::string OfferedOptions(const std::vector<int>& offered, const std::string& setting) {
  int64_t current = 0;
  if (!TextToInteger(TrimBlanks(setting), current)) current = offered.front();
  std::string text;
  for (int value : offered)
    text += "<option " + std::string(value == current ? "Selected" : "") + ">" + std::to_string(value) + " </option>\n";
  return text;
}

// The options as the form chose them, read by field; CanEdit stays unset.
TWKIUserSettings ChosenSettings(const std::function<std::string(const char*)>& field) {
  // The reader is a parameter so that one set of field names serves both the posted form in
  // OptionsApplyPage and the address in OptionsPage. The three sizes stay plain text here and are
  // not checked; HasOfferedValues does that before a save.
  TWKIUserSettings settings;
  settings.DefaultToEdit = field("DEFAULTTOEDIT") == "1";
  settings.OpenMany = field("OPENMANY") == "1";
  settings.WorkWidth = TrimBlanks(field("WIDTH"));
  settings.WorkHeight = TrimBlanks(field("HEIGHT"));
  settings.ListLines = TrimBlanks(field("ROWS"));
  settings.AutoRefresh = field("AUTOREFRESH") == "1";
  return settings;
}

// The options page showing the choice of a save that failed, so the user
// can send it again: the form's own fields in the address, and CHOSEN.
std::string ChosenOptionsPage(const std::string& contextId, const TWKIUserSettings& chosen) {
  // The names have to match those ChosenSettings reads. A name that differed would raise no error:
  // the page would just show the first offered value or the switched-off choice in place of what
  // the user picked.
  return "options?CTX=" + UrlEncode(contextId) + "&CHOSEN=1&ROWS=" + UrlEncode(chosen.ListLines) +
         "&WIDTH=" + UrlEncode(chosen.WorkWidth) + "&HEIGHT=" + UrlEncode(chosen.WorkHeight) +
         "&DEFAULTTOEDIT=" + (chosen.DefaultToEdit ? "1" : "0") + "&OPENMANY=" + (chosen.OpenMany ? "1" : "0") +
         "&AUTOREFRESH=" + (chosen.AutoRefresh ? "1" : "0");
}

// With only letters, digits, underscore and hyphen allowed, a name can hold no dot, slash or
// colon, so it cannot name another folder or bring its own extension. The ranges are compared
// directly, which keeps the result independent of the locale.
bool IsPlainHelpName(const std::string& name) {
  if (name.empty() || name.size() > 64) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

}   // namespace

// ============================================================ offered values

const std::vector<int>& OfferedListLines() {
  // The options page and the check of the posted form both use this list, so a value added here is
  // offered and accepted together. The first entry is also what OfferedOptions falls back to.
  static const std::vector<int> values = {10, 15, 20, 25, 30, 35, 40, 50, 60, 70, 80, 90, 100, 150, 200};
  return values;
}

// Gives 350, 400 and so on to 950, thirteen sizes used for both width and height. The list is
// built once, on the first call. WindowSize holds the same two limits as numbers of its own, so a
// change of the range has to be made there too.
const std::vector<int>& OfferedWindowSizes() {
  static const std::vector<int> values = [] {
    std::vector<int> sizes;
    for (int size = 350; size <= 950; size += 50) sizes.push_back(size);
    return sizes;
  }();
  return values;
}

// The text must be written exactly as offered: 25 passes, while 025, a blank before the number and
// a plain 0 are refused. Nothing is trimmed here, as ChosenSettings has done that.
bool IsOfferedValue(const std::string& text, const std::vector<int>& offered) {
  if (text.empty() || text.size() > 4 || text[0] == '0') return false;
  // The length and digit tests come before the conversion, so std::stoi can neither throw nor
  // overflow.
  if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
  return std::find(offered.begin(), offered.end(), std::stoi(text)) != offered.end();
}

// Only the three texts need a check; the other choices are yes or no by the time they are in the
// settings. OptionsApplyPage calls this before it stores anything.
bool HasOfferedValues(const TWKIUserSettings& settings) {
  return IsOfferedValue(settings.ListLines, OfferedListLines()) &&
         IsOfferedValue(settings.WorkWidth, OfferedWindowSizes()) &&
         IsOfferedValue(settings.WorkHeight, OfferedWindowSizes());
}

// ============================================================ tabs

void GetTabChange(TWebUserContext& context, int tabNumber, std::string& label, TWKIReturn& result,
                  std::string& recordSets, std::string& positions, std::string& description, bool newTab) {
  // The strings are meant for OptionList: each list starts with the line to select, followed by
  // the entries. They are filled only on success, so a caller has to look at the result first.
  ClearReturn(result);
  if (!CheckUserTab(context, tabNumber, result)) return;
  // Makes the tab the current one, which is why CurrentTable may be used below, but only after the
  // failure test. The result is cleared again so that nothing this call left in it reaches the
  // caller as the outcome.
  TabItemsInfo(context, tabNumber, result, false);
  if (result.Failed()) return;
  ClearReturn(result);
  TFilterTable& table = *context.CurrentTable;
  TVeskTabList& tabs = context.TabList();
  // The blank entry stands for the place in front of all tabs, which makes entry number n mean
  // after the nth tab listed. ApplyTab counts positions the same way.
  std::vector<std::string> entries = {""};
  if (newTab) {
    // A new tab goes after the last one unless placed elsewhere.
    label.clear();
    description.clear();
    for (int i = 0; i < tabs.Count(); ++i) entries.push_back(tabs.GetTabName(i));
    // With tabs A and B the lines become B, blank, A, B: the last tab is named as the selection
    // and has entry number 2.
    positions = entries.back() + "\r";
  } else {
    // The tab itself is left out of the list, since it cannot be placed after itself. For B among
    // A, B and C the entries are blank, A and C, and entry 1, A, is the tab now before it. For the
    // first tab entry 0 is chosen, the place in front.
    label = tabs.GetTabName(tabNumber);
    description = GetTitle(&table);
    for (int i = 0; i < tabs.Count(); ++i)
      if (i != tabNumber) entries.push_back(tabs.GetTabName(i));
    positions = (tabNumber < int(entries.size()) ? entries[size_t(tabNumber)] : std::string()) + "\r";
  }
  for (const auto& entry : entries) positions += entry + "\r";
  const TStringList names = RecordSetNamesOf(table);
  const int current = CurrentRecordSet(table);
  // A current record set outside the names gives a blank first line, so no name is selected by it
  // and the browser shows the first one.
  recordSets = (current >= 0 && current < names.Count() ? names[current] : std::string()) + "\r";
  for (int i = 0; i < names.Count(); ++i) recordSets += names[i] + "\r";
  result.rcShortText = "GetTabChange";
}

// Collects the names in tab order and hands them to the function of the same name that takes a
// string list. The callers pass -1 as own for a new tab, and otherwise the number of the tab being
// changed. An empty answer means the label is accepted.
std::string TabLabelRefusal(const TVeskTabList& tabs, int own, const std::string& label, std::string& title) {
  TStringList names;
  for (int i = 0; i < tabs.Count(); ++i) names.Add(tabs.GetTabName(i));
  return TabLabelRefusal(names, own, label, title);
}

void DeleteTab(TWebUserContext& context, int tabNumber, const std::string& label, TWKIReturn& result,
               const std::string& description) {
  ClearReturn(result);
  // Here -1, the find list, is let through as well; it is answered further down without touching
  // any tab.
  if (!CheckUserTab(context, tabNumber, result, true)) return;
  TabItemsInfo(context, tabNumber, result, false);
  if (result.Failed()) return;
  ClearReturn(result);
  TVeskTabList& tabs = context.TabList();
  // The form sends back the label and title with the request. Tab numbers shift when tabs are
  // added or removed, so both are compared with what the number stands for now, and a tab that
  // differs in either is not deleted. The title is read from the current table, hence after
  // TabItemsInfo.
  if (GetTitle(context.CurrentTable) != description || tabs.GetTabName(tabNumber) != label) {
    SetReturn(result, 1, 7, "Tab Changed", "Tab Changed by another user.");
    return;
  }
  if (tabNumber == -1) {
    // Tab -1 is a find list, not one of the user's tabs: nothing of the
    // tabs is deleted or saved, the first tab is shown.
    result.rcMinor = 0;
    result.rcShortText = "DeleteTab";
    return;
  }
  // At least one tab has to remain. This also keeps the number worked out after the deletion from
  // becoming -1.
  if (tabs.Count() <= 1) {
    SetReturn(result, 1, 8, "Tab Not Deleted", "The only tab cannot be deleted.");
    return;
  }
  // The current view belongs to the tab about to go, so it is closed while its table still exists.
  CloseView(context);
  tabs.DeleteTab(tabNumber);
  // The tab that moved into the gap is shown, or the new last one. With A, B and C, deleting
  // number 0 shows 0, now B; deleting number 2 leaves two tabs and shows 1, again B.
  const int show = std::min(tabNumber, tabs.Count() - 1);
  SaveTabProfile(context);
  // On success rcMinor carries the number of the tab to show, and TabChangeApplyPage takes it as
  // its tab number. It is set after the save, so an exception there never reports a deletion.
  result.rcMinor = show;
  result.rcShortText = "DeleteTab";
}

void ApplyTab(TWebUserContext& context, int tabNumber, bool newTab, TWKIReturn& result, int recordSet, int position,
              const std::string& description, const std::string& label) {
  // All checks of the input run before the first change to the tabs, so each refusal leaves them
  // as they were. The change itself adds a tab, and for an existing one then removes the old one.
  ClearReturn(result);
  if (!CheckUserTab(context, tabNumber, result)) return;
  TVeskTabList& tabs = context.TabList();
  // A field that was not a number arrives as -1 and is refused here, as is its counterpart for the
  // position below.
  if (recordSet < 0 || recordSet >= RecordSetCount) {
    SetReturn(result, 1, 9, "Invalid Record Set", "The record set chosen does not exist.");
    return;
  }
  // A new tab goes after any tab or in front (0); a changed one after any
  // other tab or in front.
  if (position < 0 || position > tabs.Count() || (!newTab && position == tabs.Count())) {
    // With three tabs a new one may take positions 0 to 3, but a changed one only 0 to 2, because
    // its own name is not among the entries it can follow.
    SetReturn(result, 1, 9, "Invalid Position", "The position chosen does not exist.");
    return;
  }
  // The maxlength attributes of the form bind only the browser, so the lengths are tested again
  // here.
  if (CharacterCount(label) > MaxTabTextLength || !IsShortLine(description, MaxTabTextLength)) {
    SetReturn(result, 1, 9, "Invalid Tab Label",
              "The label and the title of a tab are each one line of at most " + std::to_string(MaxTabTextLength) +
                  " characters. Nothing was changed.");
    return;
  }
  std::string refusal, caption;
  // The pair 5 and 16 marks this refusal alone among those set here: TabChangeApplyPage looks for
  // it and shows the form again as typed, where other failures get an error answer. Changing it
  // means changing the test there.
  if (refusal = TabLabelRefusal(tabs, newTab ? -1 : tabNumber, label, caption); !refusal.empty()) {
    Trace("Tab label refused: " + caption, 1);
    SetReturn(result, 5, 16, caption, refusal);
    return;
  }
  TabItemsInfo(context, tabNumber, result, false);
  if (result.Failed()) return;
  ClearReturn(result);
  // A new tab is modelled on the work-request table, a changed one on its own table, which
  // TabItemsInfo has just made current. A missing table throws before any tab was added.
  TFilterTable* source = newTab ? context.Data().TabLog() : context.CurrentTable;
  if (!source) throw std::runtime_error("The work-request table is not available.");

  const std::string name = TrimBlanks(label);
  std::string title = TrimBlanks(description);
  // A blank title is never stored: the label Open gets the title Open Title.
  if (title.empty()) title = name + " Title";

  // A changed tab's position counts the others only, while the old tab still stands in the list
  // during the insert. Take A, B, C, D and change B, number 1. Position 0 inserts at 0; position
  // 1, after A, inserts at 2, just behind the old B; position 2, after C, inserts at 3.
  const int place = newTab ? position : position < tabNumber ? position : position + 1;
  TFilterTable* table = tabs.AddTab(name, place);
  // The copy has to be made before the old tab is closed and deleted below, because for a changed
  // tab the source is that very table.
  table->AssignTable(*source);
  if (newTab) {
    // A new tab does not take over the sorts and filters of the table it was copied from. The
    // record set is chosen after this, so nothing it sets up on the table is cleared again.
    table->Sorts().Clear();
    table->FilterList().Clear();
  }
  SetRecordSet(*table, recordSet, context.LoginID);
  int show = place;
  if (!newTab) {
    // The changed tab keeps the columns it had of its own.
    const int old = tabNumber >= place ? tabNumber + 1 : tabNumber;
    // Columns are read from the old tab, so this goes before its deletion. The view is closed
    // before it too, since that view is the old tab's.
    tabs.SetTabColumns(place, tabs.GetTabColumns(old));
    CloseView(context);
    tabs.DeleteTab(old);
    // The two corrections cancel out, so the tab ends at the chosen position. For B moved to the
    // front this is 0 + 1 - 1 = 0; for B after C it is 2 + 0 - 0 = 2, which gives A, C, B, D.
    show = position + (tabNumber >= place ? 1 : 0) - (position < tabNumber ? 1 : 0);
  }
  SetTitle(table, title);
  // Comes last because it writes the whole tab list, and the title, columns and order must be in
  // place by then.
  SaveTabProfile(context);
  result.rcMinor = show;
  result.rcShortText = newTab ? "ApplyTab: new" : "ApplyTab: modified";
}

void WKIGetTabChange(const std::string& contextId, int tabNumber, std::string& label, TWKIReturn& result,
                     std::string& recordSets, std::string& positions, std::string& description, bool newTab) {
  // The lambda captures by reference, so the caller's strings and result are filled directly.
  // TabChangePage does not use this wrapper: it makes the same call itself, because it also needs
  // the context to judge a typed label.
  RunContextCall(contextId, result, "WKIGetTabChange: ", [&](TWebUserContext& context) {
    GetTabChange(context, tabNumber, label, result, recordSets, positions, description, newTab);
  });
}

void WKIDeleteTab(const std::string& contextId, int tabNumber, const std::string& label, TWKIReturn& result,
                  const std::string& description) {
  // Finds the context by its id and runs DeleteTab on it; the text names the call.
  RunContextCall(contextId, result, "WKIDeleteTab: ", [&](TWebUserContext& context) {
    DeleteTab(context, tabNumber, label, result, description);
  });
}

void WKIApplyTab(const std::string& contextId, int tabNumber, bool newTab, TWKIReturn& result, int recordSet,
                 int position, const std::string& description, const std::string& label) {
  // ApplyTab takes its arguments in the same order, with recordSet and position side by side as
  // two plain ints, so swapping them would compile without a warning.
  RunContextCall(contextId, result, "WKIApplyTab: ", [&](TWebUserContext& context) {
    ApplyTab(context, tabNumber, newTab, result, recordSet, position, description, label);
  });
}

// ============================================================ help

std::string HelpText(const std::string& name) {
  // The name is tested before any path is built from it. The file calls below take an error code,
  // so a missing folder or a refused access ends in the standard text and not in an exception.
  if (!IsPlainHelpName(name) || Web.LibraryFolder.empty()) return HelpNotAvailable;
  std::error_code ec;
  const fs::path folder = fs::weakly_canonical(fs::path(Web.LibraryFolder) / "help", ec);
  if (ec) return HelpNotAvailable;
  // Links are resolved here, and the parent of the real file must be the help folder itself. A
  // link in that folder that leads elsewhere is therefore not followed.
  const fs::path file = fs::weakly_canonical(folder / (name + ".htm"), ec);
  if (ec || file.parent_path() != folder || !fs::is_regular_file(file, ec)) return HelpNotAvailable;
  std::ifstream in(file, std::ios::binary);
  if (!in) return HelpNotAvailable;
  std::string text, line;
  bool first = true;
  while (std::getline(in, line)) {
    // The file is read in binary mode, so a carriage return may still be at the end of the line.
    // It is taken off and a full line end added, which gives the same line ends whichever kind the
    // file has.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    text += line + "\r\n";
    // When the first line mentions html in any case, a small script goes in right after it that
    // brings the help window to the front. Without that word the text goes out with no script.
    // Later lines are not looked at.
    if (first) {
      std::string lower = line;
      std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
      if (lower.find("html") != std::string::npos)
        text += "<script language=\"JavaScript\">\r\nwindow.focus();\r\n</script>\r\n";
      first = false;
    }
  }
  // The loop ends alike at the end of the file and on a read error; this test tells them apart, so
  // half a page is not shown as if it were complete.
  if (in.bad()) return HelpNotAvailable;
  // Line ends were added to every line, so a file of blank lines alone is not empty until they are
  // stripped here; it then counts as not available.
  text = TrimBlanks(text);
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
  return text.empty() ? HelpNotAvailable : text;
}

// ============================================================ the pages

namespace {

// A number of the request's address (the form again after a refusal); -1
// when it is none.
int QueryIndex(const TWebModule1& module, const std::string& name) {
  // Has the same bounds as FormInteger, but reads the address and knows no fallback. The -1 tells
  // OptionList to select by the first line instead.
  int64_t value = -1;
  if (!TextToInteger(TrimBlanks(module.Request.Field(name)), value) || value < 0 || value > 100000) return -1;
  return int(value);
}

// A plain text of lines as HTML.
std::string TextHtml(const std::string& text) { return ReplaceAll(HtmlEscape(text), "\n", "<br>"); }

}   // namespace

void TabChangePage(TWebModule1& module) {
  // Has to come first, since the context id and the tab number used below are taken from the
  // module.
  module.ReadRequest();
  const bool newTab = module.Request.Field("NEW") == "1";
  // Back from a label refused: the form as the user typed it, and why.
  const bool typed = module.Request.Field("CHOSEN") == "1";
  std::string label, recordSets, positions, description, alert;
  TWKIReturn result;
  // The typed label is judged again inside the same call, so the message shown fits the tabs as
  // they are now. If the name in the way has gone meanwhile, the form comes back without an alert.
  // The two lists are always those of GetTabChange; only label and title are replaced by what was
  // typed.
  RunContextCall(module.RequestContext, result, "WKIGetTabChange: ", [&](TWebUserContext& context) {
    GetTabChange(context, module.RequestTabNo, label, result, recordSets, positions, description, newTab);
    if (result.Failed() || !typed) return;
    label = module.Request.Field("TABLABEL");
    description = module.Request.Field("TABDESC");
    std::string caption;
    const std::string refusal = TabLabelRefusal(context.TabList(), newTab ? -1 : module.RequestTabNo, label, caption);
    if (!refusal.empty()) alert = AlertBlock(caption, TextHtml(refusal) + "<br><br>Nothing was changed.");
  });
  module.LastReturn = result;
  if (result.Failed()) {
    module.AnswerResult(result);
    return;
  }
  const int recordSet = typed ? QueryIndex(module, "USELIST") : -1;
  // For a changed tab -1 is enough, as the first line names the place. A new tab gets the index
  // itself: the lines B, blank, A, B are four, and 4 - 2 = 2 is the last entry. By name, tabs A,
  // B, A would select the first A.
  int position = typed ? QueryIndex(module, "POSITION") : -1;
  // A new tab goes after the last one (the last entry), whatever its name.
  if (newTab && position < 0) position = int(SplitLines(positions).size()) - 2;
  const std::string tabPage =
      "tabchange?CTX=" + UrlEncode(module.RequestContext) + "&TABNO=" + std::to_string(module.RequestTabNo);
  const std::string stdFuncs = StdFuncsScript(module);
  // Each value is escaped where its tag is filled, for the HTML it stands in. The option lists and
  // the alert hold markup of their own, whose texts were escaped when they were built, so they go
  // in as they are. A tag not named here becomes empty.
  module.Answer(ProducePage(newTab ? NewTabTemplate : TabChangeTemplate, [&](const std::string& tag) -> std::string {
    if (tag == "ALERTINFO") return alert;
    if (tag == "TABLABEL") return HtmlEscape(label);
    if (tag == "TABDESC") return HtmlEscape(description);
    if (tag == "LIST") return OptionList(recordSets, recordSet);
    if (tag == "POSITIONLIST") return OptionList(positions, position);
    if (tag == "CONTEXT") return HtmlEscape(module.RequestContext);
    if (tag == "TABNO") return std::to_string(module.RequestTabNo);
    if (tag == "FTK") return HtmlEscape(FormToken(module.RequestContext));
    if (tag == "NEWTABPAGE") return HtmlEscape(tabPage + "&NEW=1");
    if (tag == "TABPAGE") return HtmlEscape(tabPage);
    if (tag == "STDFUNCS") return stdFuncs;
    return {};
  }));
}

void TabChangeApplyPage(TWebModule1& module) {
  module.ReadRequest();
  // Nothing of the form is acted on before this; when it refuses, the answer is already given.
  if (!AcceptOptionsChange(module)) return;
  const std::string op = module.FormField("POSTOP");
  const std::string label = module.FormField("TABLABEL");
  const std::string description = module.FormField("TABDESC");
  const bool newTab = module.FormField("NEWTAB") == "1";
  // A missing record set falls back to 3 and a missing position to 0, in front of the other tabs,
  // while one that is not a number becomes -1 and is refused by ApplyTab.
  const int recordSet = FormInteger(module, "USELIST", 3);
  const int position = FormInteger(module, "POSITION", 0);
  TWKIReturn result;
  // When the operation is neither D nor S, no call fills the result, and this number leads back to
  // the tab the user was on.
  result.rcMinor = module.RequestTabNo;
  if (op == "D") {
    WKIDeleteTab(module.RequestContext, module.RequestTabNo, label, result, description);
  } else if (op == "S") {
    WKIApplyTab(module.RequestContext, module.RequestTabNo, newTab, result, recordSet, position, description, label);
  } else {
    Trace("ApplyTab Invalid Post: No Action Taken.", 1);
  }
  module.LastReturn = result;
  // Tested ahead of the general failure below, which would answer with an error page and lose what
  // the user typed.
  if (result.rcMajor == 5 && result.rcMinor == 16) {
    // A label refused: beside the tabs the form comes again as typed, with
    // the refusal above it (the form's page says it again from the address).
    const std::string again = "tabchange?CTX=" + UrlEncode(module.RequestContext) +
                              "&TABNO=" + std::to_string(module.RequestTabNo) + (newTab ? "&NEW=1" : "") +
                              "&CHOSEN=1&TABLABEL=" + UrlEncode(label) + "&TABDESC=" + UrlEncode(description) +
                              "&USELIST=" + std::to_string(recordSet) + "&POSITION=" + std::to_string(position);
    // The main frame is built as usual, except that its list frame loads the form's address. The
    // values are URL-encoded to stand in the address, and the whole address is then HTML-escaped
    // to stand in the attribute.
    module.Answer(ProducePage(MainFrameTemplate, [&](const std::string& tag) {
      return tag == "LISTPAGE" ? HtmlEscape(again) : module.MainFrameTag(tag);
    }));
    return;
  }
  if (result.Failed()) {
    module.AnswerResult(result);
    return;
  }
  // Set before the page is produced, so that the frame is built for the tab now to be shown, whose
  // number may differ from the one posted.
  module.RequestTabNo = result.rcMinor;
  module.Answer(ProducePage(MainFrameTemplate, [&module](const std::string& tag) { return module.MainFrameTag(tag); }));
}

void OptionsPage(TWebModule1& module) {
  module.ReadRequest();
  TWKIReturn result;
  TWKIUserSettings settings;
  RunContextCall(module.RequestContext, result, "WKIGetUserSettings: ", [&](TWebUserContext& context) {
    // The settings are copied inside the call, so the page can be built afterwards without the
    // context.
    if (CheckRight(context, TPageAction::Options, result)) settings = context.UserSettings;
  });
  module.LastReturn = result;
  if (result.Failed()) {
    module.AnswerResult(result);
    return;
  }
  // The module keeps the stored settings. The choice from the address, taken below, only decides
  // what the form shows.
  module.UserSettings = settings;
  const std::string stdFuncs = StdFuncsScript(module);
  if (module.Request.Field("CHOSEN") == "1") {
    // Back from a save that failed: the choice the user made, not the
    // stored options (only offered values are ever selected).
    const bool canEdit = settings.CanEdit;
    settings = ChosenSettings([&module](const char* name) { return module.Request.Field(name); });
    // The address does not decide whether the user may edit; ChosenSettings leaves that unset, so
    // the stored answer is put back.
    settings.CanEdit = canEdit;
  }
  const char* checked = "Checked";
  module.Answer(ProducePage(OptionsTemplate, [&](const std::string& tag) -> std::string {
    if (tag == "ROWSOPTION") return OfferedOptions(OfferedListLines(), settings.ListLines);
    if (tag == "WIDTHS") return OfferedOptions(OfferedWindowSizes(), settings.WorkWidth);
    if (tag == "HEIGHTS") return OfferedOptions(OfferedWindowSizes(), settings.WorkHeight);
    if (tag == "OPENEDIT") return settings.DefaultToEdit ? checked : "";
    if (tag == "OPENVIEW") return settings.DefaultToEdit ? "" : checked;
    if (tag == "WINDOWONE") return settings.OpenMany ? "" : checked;
    if (tag == "WINDOWMANY") return settings.OpenMany ? checked : "";
    if (tag == "AUTOREFRESH") return settings.AutoRefresh ? checked : "";
    if (tag == "BEGINEDIT") return settings.CanEdit ? "" : "<!--- ";
    if (tag == "ENDEDIT") return settings.CanEdit ? "" : " --->";
    if (tag == "CONTEXT") return HtmlEscape(module.RequestContext);
    if (tag == "FTK") return HtmlEscape(FormToken(module.RequestContext));
    if (tag == "STDFUNCS") return stdFuncs;
    return {};
  }));
}

void OptionsApplyPage(TWebModule1& module) {
  module.ReadRequest();
  if (!AcceptOptionsChange(module)) return;
  const TWKIUserSettings settings =
      ChosenSettings([&module](const char* name) { return module.FormField(name); });
  // The form offers only listed values, but a post can hold anything, so the check is made again
  // before the save.
  if (!HasOfferedValues(settings)) {
    Trace("Options refused: a value that is not offered", 0);
    module.Answer(MessagePage("Invalid Options",
                              "The rows per page, width and height must be among the values the options page "
                              "offers. Nothing was changed."),
                  400);
    return;
  }
  TWKIReturn result;
  WKISetUserSettings(module.RequestContext, settings, result);
  module.LastReturn = result;
  // An expired session is answered apart, because the page below leads back to the options with
  // the same context id, and that would fail again.
  if (result.rcMajor == 4) {
    module.AnswerResult(result);   // the session-expired page
    return;
  }
  if (result.Failed()) {
    // Said as it failed; OK goes back to the options as the user chose them.
    std::string page;
    // The way back has to be in place before Show writes the error page into the string.
    module.ErrorHandler.OkPage = ChosenOptionsPage(module.RequestContext, settings);
    module.ErrorHandler.Show("Options Not Saved",
                             "Your options were not saved: " + result.rcLongText +
                                 "<br><br>Nothing was changed. Press OK to return to the options.",
                             page, true, {}, TWKIErrorHandler::okBack);
    module.Answer(page);
    return;
  }
  // Sent as it stands, without ProducePage, since it holds no tags to fill.
  module.Answer(CloseAndRefreshTemplate);
}

void AdminPage(TWebModule1& module) {
  module.ReadRequest();
  TWKIReturn result;
  // Called for its result alone; the user it returns is not needed. It turns away a context that
  // cannot be used before the frame is built.
  WKIGetUserFromContext(module.RequestContext, result);
  module.LastReturn = result;
  if (result.Failed()) {
    module.AnswerResult(result);
    return;
  }
  const std::string admin = module.Request.Field("ADMIN");
  // The word is compared exactly, in capitals. Both accepted words open the options page in the
  // frame and differ only in the mode set below.
  if (admin != "OPTIONS" && admin != "ADMIN") {
    module.AnswerNotFound("Page Not Found", "The administration page you asked for does not exist.");
    return;
  }
  // WorkFrameTag is given just the name of a tag, so the settings, the target page and the mode
  // must all be in the module before the page is produced.
  module.UserSettings = WKIGetUserSettings(module.RequestContext);
  module.PageDest = "options";
  module.RequestMode = admin == "OPTIONS" ? 9 : 8;
  module.Answer(
      ProducePage(WorkRequestFrameTemplate, [&module](const std::string& tag) { return module.WorkFrameTag(tag); }));
}

void CalendarPage(TWebModule1& module) {
  std::string field = module.Request.Field("FIELD");
  // A name that is too long is dropped whole and not cut, since a cut name could match another
  // field of the opener.
  if (field.size() > 64) field.clear();
  const std::string today = DateToText(NowDateTime());   // the short date text of the desktop
  module.Answer(ProducePage(CalendarTemplate, [&](const std::string& tag) -> std::string {
    // The field name stands in a double-quoted script string and the date in the page's text, so
    // each needs its own kind of escaping; exchanging the two would let a quote end the string
    // early.
    if (tag == "FIELD") return ScriptEscape(field, '"');
    if (tag == "TODAY") return HtmlEscape(today);
    return {};
  }));
}

// The help file goes out as HTML, unescaped. The request decides only which file is read, and
// HelpText limits the name.
void HelpPage(TWebModule1& module) { module.Answer(HelpText(module.Request.Field("HELP"))); }

// ---- the script pieces every page template includes ----

namespace {

// A window size of the settings as a number the scripts may print: an offered
// size, else the given default.
int WindowSize(const std::string& text, int fallback) {
  // At most six digits are converted, so std::stoi stays within an int. Any number from 350 to 950
  // passes, 420 too, while blank, 300 or 80% give the fallback.
  if (text.empty() || text.size() > 6) return fallback;
  for (char c : text)
    if (c < '0' || c > '9') return fallback;
  const int value = std::stoi(text);
  return value >= 350 && value <= 950 ? value : fallback;
}

// The browser opens a new window for _blank each time and reuses the window that has a fixed name.
// Both script builders take the name from here, so openWork and newwork share one window when the
// user chose that.
std::string WorkWindowName(const TWKIUserSettings& settings) {
  return settings.OpenMany ? "_blank" : "kestroworkwindow";
}

// Settings without usable sizes give a window 600 wide and 800 high. Only the numbers from
// WindowSize reach the script, never the stored text.
std::string WorkWindowFeatures(const TWKIUserSettings& settings) {
  return "status,resizable,scrollbars,width=" + std::to_string(WindowSize(settings.WorkWidth, 600)) +
         ",height=" + std::to_string(WindowSize(settings.WorkHeight, 800));
}

}   // namespace

// The work window's functions: openWork shows a request, newfind opens the find
// window. The module's UserSettings say the window's size and whether it is
// reused; the context id is URL-encoded, so it is safe inside the strings.
std::string OpenFuncsScript(TWebModule1& module) {
  // The caller must have loaded the user's settings into the module, or the window gets whatever
  // size and name the module's current ones give. The context id is fixed when the page is built,
  // while the request id is encoded in the browser at each call. window.open gives null when the
  // browser blocks the window, hence the test before focus.
  const TWKIUserSettings& settings = module.UserSettings;
  return "function openWork(ID) {\n"
         "  var w = window.open(\"workreq?CTX=" +
         UrlEncode(module.RequestContext) + "&WRQ=\" + encodeURIComponent(ID) + \"&FROM=VIEW\", \"" +
         WorkWindowName(settings) + "\", \"" + WorkWindowFeatures(settings) +
         "\");\n"
         "  if (w) w.focus();\n"
         "}\n"
         "function newfind(ctx) {\n"
         "  var w = window.open(\"find?CTX=\" + encodeURIComponent(ctx), \"findwindow\", "
         "\"status,resizable,scrollbars,width=500,height=330\");\n"
         "  if (w) w.focus();\n"
         "}\n";
}

// newwork opens a new request (or a note of one) in the work window.
std::string NewFuncScript(TWebModule1& module) {
  // Unlike openWork, the script takes the context id as an argument and encodes it in the browser.
  // The request id is sent twice, as WRQ and as NEWWRQ.
  const TWKIUserSettings& settings = module.UserSettings;
  return "function newwork(ctx, wrq, nt) {\n"
         "  var w = window.open(\"workreq?EDIT=Y&CTX=\" + encodeURIComponent(ctx) + \"&WRQ=\" + "
         "encodeURIComponent(wrq) +\n"
         "    \"&NOTETYPE=\" + encodeURIComponent(nt) + \"&NEWWRQ=\" + encodeURIComponent(wrq), \"" +
         WorkWindowName(settings) + "\", \"" + WorkWindowFeatures(settings) +
         "\");\n"
         "  if (w) w.focus();\n"
         "}\n";
}

// openhelp opens a help page in the help window.
std::string StdFuncsScript(TWebModule1& module) {
  // Needs only the context id, so a page can use it without loading the user's settings, as
  // TabChangePage does. The argument is the file name without its extension: openhelp with tabs
  // makes HelpText read tabs.htm in the help folder. The fixed window name lets a second call
  // reuse the same help window.
  return "function openhelp(page) {\n"
         "  var w = window.open(\"help?CTX=" +
         UrlEncode(module.RequestContext) +
         "&HELP=\" + encodeURIComponent(page), \"kestrohelp\", "
         "\"status,resizable,scrollbars,width=600,height=450\");\n"
         "  if (w) w.focus();\n"
         "}\n";
}
