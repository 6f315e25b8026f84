// The find window over the web: its page, the search that adds a find list
// to the context, and the settings the window remembers.
#include "web/WebFind.h"

#include "PageTemplates.h"
#include "data/DBIutils.h"
#include "data/FilterTable.h"
#include "data/Filters.h"
#include "data/IniMemo.h"
#include "data/KestroDB.h"
#include "data/KestroSchema.h"
#include "data/QuickSearch.h"
#include "data/RecordSets.h"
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

namespace {

// FindInfo reads this section and StoreFindSettings writes it. If it or a key under it is renamed,
// settings already stored are no longer found and the window shows its defaults.
const char* const FindSection = "Find";

// FindListPage fills the tags, and ApplyFindPage reads the fields FINDEXP, USELIST, IncDesc and
// IncRes by these names, so a name changed here must be changed there too. The script only spares
// the user a round trip for an empty text; ApplyFind makes the same test again.
const char* const FindPageTemplate = R"KW(<html>
<head>
<meta charset="utf-8">
<title>Find Work Requests</title>
<link rel="stylesheet" type="text/css" href="../PelMora.css">
<script type="text/javascript">
<#STDFUNCS>
function checkFind(form) {
  if (form.FINDEXP.value.replace(/^\s+|\s+$/g, "") == "") {
    alert("Find What string is empty");
    form.FINDEXP.focus();
    return false;
  }
  return true;
}
</script>
</head>
<body bgcolor="#FFFFFF" onload="document.forms[0].FINDEXP.focus();">
<form method="post" action="applyfind" onsubmit="return checkFind(this);">
<input type="hidden" name="CTX" value="<#CONTEXT>">
<input type="hidden" name="FTK" value="<#FTK>">
<table border="0" cellpadding="4">
<tr><td><font face="verdana,arial,helvetica" size="2">Find What:</font></td>
<td><input type="text" name="FINDEXP" size="40" maxlength="200" value="<#FINDEXP>"></td></tr>
<tr><td><font face="verdana,arial,helvetica" size="2">Search In:</font></td>
<td><select name="USELIST">
<#LIST></select></td></tr>
<#CHECKED>
<tr><td colspan="2" align="center">
<input type="submit" value="   Find   ">
<input type="button" value="  Close  " onclick="top.close();">
<input type="button" value="  Help  " onclick="openhelp('finddlg');">
</td></tr>
</table>
</form>
</body>
</html>
)KW";

// The record-set names with the labels the user knows from the first tab
// (else the work-request table's own), made for this call alone: the
// process-wide choices are never refilled here.
TStringList LoadNames(TWebUserContext& context) {
  // A first tab that is closed is passed over, while the work-request table below is taken without
  // that test.
  if (TFilterTable* first = context.TabList().Count() > 0 ? context.TabList().GetTable(0) : nullptr;
      first && first->Active())
    return RecordSetNamesOf(*first);
  if (TFilterTable* log = context.Data().TabLog()) return RecordSetNamesOf(*log);
  return RecordSetNames();
}

// The first posted form field of the name, compared without regard to case.
std::string PostedField(const TWebModule1& module, const std::string& name) {
  // Only the posted body is looked at, so a value in the address cannot stand in for one from the
  // form. A missing field and an empty one both come back as empty text.
  for (const auto& [key, value] : module.Request.ContentFields)
    if (SameText(key, name)) return value;
  return {};
}

// Drops the oldest find lists so that one more fits; a dropped list is no
// longer current nor open.
void DropOldFindLists(TWebUserContext& context) {
  TVeskTabList& lists = context.FindLists();
  // The test is "at least", so the loop ends with one place free: were the limit 5, five lists
  // would lose one and seven would lose three.
  while (lists.Count() >= MaxFindLists) {
    // ApplyFind adds each new list at the end, which makes index 0 the oldest.
    TFilterTable* table = lists.GetTable(0);
    // The context's pointers and the list state below must let go of the table while it still
    // exists; after DeleteTab they would point to a tab that is gone.
    if (context.CurrentTable == table) {
      context.CurrentTable = nullptr;
      context.CurrentTabList = nullptr;
      context.CurrentStore = nullptr;
    }
    if (TWebListState* state = context.FindState<TWebListState>()) state->Dropped(table);
    if (table && table->Active()) {
      if (table->SortOrFilter()) table->SetSortOrFilter(false);
      table->Close();
    }
    lists.DeleteTab(0);
  }
}

// Remembers the window's settings in the user's settings memo.
void StoreFindSettings(TWebUserContext& context, const std::string& findText, bool includeResolution,
                       bool includeDescription, int recordSet) {
  // The people table must stand on this user's record before Edit, or the settings would go into
  // another user's memo.
  context.LocateContextUser();
  TTable& people = *context.PeopleTable();
  TIniMemo& store = context.SettingsStore();
  people.Edit();
  try {
    // The whole memo is loaded before the four values are set, because the text saved back
    // replaces the whole field: without this the other sections would be lost.
    store.LoadFromText(FieldText(people, fldSettings));
    store.WriteInteger(FindSection, "Index", recordSet);
    store.WriteString(FindSection, "Text", findText);
    // The key is spelled the same way in FindInfo; correcting one spelling alone would lose the
    // remembered choice.
    store.WriteBool(FindSection, "IncudeDesc", includeDescription);
    store.WriteBool(FindSection, "IncludeRes", includeResolution);
    people.FieldByName(fldSettings).SetAsString(store.SaveToText());
    people.Post();
  } catch (...) {
    // A failed Post or an earlier error can leave the record in edit; it is cancelled so that the
    // next user of the table finds it browsing. The error still goes to ApplyFind, which only
    // traces it.
    if (people.State() != dsBrowse) people.Cancel();
    throw;
  }
}

}   // namespace

// ============================================================ the context's operations

void FindInfo(TWebUserContext& context, TWKIReturn& result) {
  // The answer is packed into the result's plain fields: rcValue holds the chosen record-set name
  // and then all the names, each ended by a carriage return, rcLongText the last text searched,
  // and rcMinor the two check boxes. FindListPage unpacks them in that order.
  ClearReturn(result);
  if (!CheckRight(context, TPageAction::Find, result)) return;
  context.LocateContextUser();
  const TStringList names = LoadNames(context);
  TIniMemo& store = context.SettingsStore();
  store.LoadFromText(FieldText(*context.PeopleTable(), fldSettings));
  // Index 3 serves both when nothing is stored and when the stored number no longer fits the list.
  // With fewer than four names even that is out of range, and the chosen name stays empty.
  int index = store.ReadInteger(FindSection, "Index", 3);
  if (index < 0 || index >= names.Count()) index = 3;
  std::string value = index < names.Count() ? names[index] : std::string();
  value += "\r";
  // With the names A, B, C, D and index 1 the value is B, A, B, C, D: the chosen name comes twice,
  // first as the choice and then in its own place.
  for (int i = 0; i < names.Count(); ++i) value += names[i] + "\r";
  result.rcValue = value;
  result.rcLongText = store.ReadString(FindSection, "Text", "");
  // Bit 1 stands for the description and bit 2 for the resolution. Both default to on, so a user
  // without stored settings gets 3.
  result.rcMinor = (store.ReadBool(FindSection, "IncudeDesc", true) ? 1 : 0) +
                   (store.ReadBool(FindSection, "IncludeRes", true) ? 2 : 0);
  result.rcShortText = "FindInfo";
}

// Works on a table of its own, set up from the work-request table and opened for this call, so the
// context's table need not be opened or changed. The result is empty when the context has no such
// table.
std::vector<std::string> FindFieldNames(TWebUserContext& context, const std::string& findText, bool includeResolution,
                                        bool includeDescription) {
  TFilterTable* log = context.Data().TabLog();
  if (!log) return {};
  TFilterTable fields(context.Database());
  fields.AssignTable(*log);
  OpenWebTable(fields);
  // The id field holds whole numbers: it is tested only with one.
  std::vector<std::string> names = QuickSearchFields(fields, findText, includeDescription, includeResolution, true);
  fields.Close();
  return names;
}

// Refusals come first and change nothing: the right, the text and the record set are tested before
// an old list is dropped. A refused search leaves tabNumber at 0, while a made one gives a
// negative number. The resolution flag comes before the description flag, and as both are bool a
// swapped call would still compile.
void ApplyFind(TWebUserContext& context, int& tabNumber, const std::string& findText, TWKIReturn& result,
               bool includeResolution, bool includeDescription, int recordSet) {
  ClearReturn(result);
  tabNumber = 0;
  if (!CheckRight(context, TPageAction::Find, result)) return;
  // The text is searched and remembered as typed; blanks alone are no text.
  const std::string& text = findText;
  result.rcShortText = "ApplyFind: Text=" + text;
  if (TrimBlanks(text).empty()) {
    SetReturn(result, 1, 9, "Find What string is empty", "Find What string is empty");
    return;
  }
  // Line breaks are refused because the text goes into a tab label, a title and a value of the
  // settings memo.
  if (text.size() > size_t(MaxFindTextLength) || text.find_first_of("\r\n") != std::string::npos) {
    SetReturn(result, 1, 9, "Invalid Find Text",
              "The find text must be one line of at most " + std::to_string(MaxFindTextLength) + " characters.");
    return;
  }
  // This also catches the -1 that ApplyFindPage passes for a choice it could not read.
  if (recordSet < 0 || recordSet >= RecordSetCount) {
    SetReturn(result, 1, 9, "Invalid Record Set", "The record set chosen does not exist.");
    return;
  }
  TFilterTable* log = context.Data().TabLog();
  if (!log) throw std::runtime_error("The work-request table is not available.");
  // The fields are worked out before DropOldFindLists, so an error here costs the user none of the
  // earlier lists.
  const std::vector<std::string> names = FindFieldNames(context, text, includeResolution, includeDescription);

  DropOldFindLists(context);
  TVeskTabList& lists = context.FindLists();
  // The label takes the count before the tab is added and tabNumber the count after it. With two
  // lists open, a search for "pump" is labelled "Find 2: pump" and gets the number -3.
  const std::string label = "Find " + std::to_string(lists.Count()) + ": " + text;
  TFilterTable* table = lists.AddTab(label, lists.Count());
  tabNumber = -lists.Count();
  table->AssignTable(*log);
  SetTitle(table, "Find: " + text);
  // The desktop's quick search: the list page opens the tab, which scans as
  // it opens.
  SetQuickSearch(*table, text, names, recordSet, context.LoginID);
  const TFilterList& conditions = table->FilterList();
  // Saved only after SetQuickSearch, so that the stored list carries its conditions and not just
  // its label.
  lists.SaveToIniMemo(context.DataStore());
  result.rcLongText = "Find tab " + std::to_string(tabNumber) + ": " + std::to_string(names.size()) + " fields";
  // The WHERE text is only reported to the caller. Conditions that cannot be put as SQL are
  // traced, and the tab stays usable.
  try {
    std::string where;
    conditions.GetSQLWhere(where);
    result.rcValue = where;
  } catch (const std::exception& e) {
    Trace(std::string("ApplyFind: no WHERE text: ") + e.what(), 1);
  }
  // The tab already exists here, so a failure to remember the settings must not turn the search
  // into an error.
  try {
    StoreFindSettings(context, text, includeResolution, includeDescription, recordSet);
  } catch (const std::exception& e) {
    Trace(std::string("ApplyFind: the settings were not stored: ") + e.what(), 0);
  }
}

void WKIFindInfo(const std::string& contextId, TWKIReturn& result) {
  RunContextCall(contextId, result, "WKIFindInfo: ", [&](TWebUserContext& context) { FindInfo(context, result); });
}

void WKIApplyFind(const std::string& contextId, int& tabNumber, const std::string& findText, TWKIReturn& result,
                  bool includeResolution, bool includeDescription, int recordSet) {
  // Set here as well as in ApplyFind, because the lambda may not be reached when the context call
  // fails.
  tabNumber = 0;
  RunContextCall(contextId, result, "WKIApplyFind: ", [&](TWebUserContext& context) {
    ApplyFind(context, tabNumber, findText, result, includeResolution, includeDescription, recordSet);
  });
}

// ============================================================ the pages

void FindPage(TWebModule1& module) {
  // The settings, PageDest and RequestMode must be set before ProducePage, since WorkFrameTag
  // answers the template's tags from the module while the page is being built.
  module.ReadRequest();
  module.UserSettings = WKIGetUserSettings(module.RequestContext);
  module.PageDest = "findlist";
  module.RequestMode = 6;
  module.Answer(
      ProducePage(WorkRequestFrameTemplate, [&module](const std::string& tag) { return module.WorkFrameTag(tag); }));
}

void FindListPage(TWebModule1& module) {
  module.ReadRequest();
  TWKIReturn result;
  WKIFindInfo(module.RequestContext, result);
  module.LastReturn = result;
  if (result.Failed()) {
    module.AnswerResult(result);
    return;
  }
  const std::vector<std::string> lines = SplitLines(result.rcValue);
  std::string options;
  bool selected = false;
  for (size_t i = 1; i < lines.size(); ++i) {
    // The choice is matched by name, not by number; the selected flag keeps two equal names from
    // both being marked.
    const bool chosen = !selected && !lines.empty() && lines[i] == lines[0];
    selected = selected || chosen;
    options += "<option value=\"" + std::to_string(i - 1) + "\"" + (chosen ? " SELECTED" : "") + ">" +
               HtmlEscape(lines[i]) + "</option>\r";
  }
  // A browser posts nothing for a box left unchecked, so ApplyFindPage takes any non-empty value
  // as checked.
  auto box = [](const char* name, const char* caption, bool checked) {
    return std::string("<tr><td></td><td><input type=\"checkbox\" name=\"") + name + "\" value=\"1\"" +
           (checked ? " checked" : "") + "><font face=\"verdana,arial,helvetica\" size=\"2\">" + caption +
           "</font></td></tr>\n";
  };
  const std::string checks = box("IncDesc", "Include Description", result.rcMinor & 1) +
                             box("IncRes", "Include Resolution", result.rcMinor & 2);
  const std::string stdFuncs = StdFuncsScript(module);
  // The options were escaped while they were built and must not be escaped again; the remembered
  // text, the context and the token are escaped here. A tag not named gives empty text.
  module.Answer(ProducePage(FindPageTemplate, [&](const std::string& tag) -> std::string {
    if (tag == "LIST") return options;
    if (tag == "FINDEXP") return HtmlEscape(result.rcLongText);
    if (tag == "CHECKED") return checks;
    if (tag == "CONTEXT") return HtmlEscape(module.RequestContext);
    if (tag == "FTK") return HtmlEscape(FormToken(module.RequestContext));
    if (tag == "STDFUNCS") return stdFuncs;
    return {};
  }));
}

void ApplyFindPage(TWebModule1& module) {
  module.ReadRequest();
  if (!module.PostedWithToken()) {
    Trace("Find refused without a post and its form token", 0);
    // A post without a valid token is answered 403, and any other method 405, before the search or
    // the settings are touched.
    module.Answer(MessagePage("Change Refused",
                              "A search is made only by the find window of a Kestro page of this "
                              "session. Nothing was changed."),
                  module.Request.IsPost() ? 403 : 405);
    return;
  }
  const std::string text = PostedField(module, "FINDEXP");
  int64_t recordSet = 0;
  const std::string useList = TrimBlanks(PostedField(module, "USELIST"));
  // A missing or blank choice keeps 0, the first record set; "abc" becomes -1, which ApplyFind
  // refuses.
  if (!useList.empty() && !TextToInteger(useList, recordSet)) recordSet = -1;
  const bool includeDescription = !PostedField(module, "IncDesc").empty();
  const bool includeResolution = !PostedField(module, "IncRes").empty();
  int tabNumber = 0;
  TWKIReturn result;
  // The range is tested before the cast to int: 4294967296 would otherwise be cut to 0 and pass
  // for the first record set.
  WKIApplyFind(module.RequestContext, tabNumber, text, result, includeResolution, includeDescription,
               recordSet < -1 || recordSet > 1000 ? -1 : int(recordSet));
  module.LastReturn = result;
  if (result.Failed()) {
    module.AnswerResult(result);
    return;
  }
  // The list of the new find tab, by a fresh GET of its page.
  module.RequestTabNo = tabNumber;
  // With status 303 the browser fetches the list by GET, so reloading it does not post the search
  // again and add another tab.
  module.Response.AddHeader("Location",
                            "tasklist?CTX=" + UrlEncode(module.RequestContext) + "&TABNO=" + std::to_string(tabNumber));
  // The body serves a client that does not follow the redirect. The context is encoded for the
  // address first and then escaped for the attribute.
  module.Answer(MessagePage("Find Work Requests", "The requests found are listed on <a href=\"tasklist?CTX=" +
                                                      HtmlEscape(UrlEncode(module.RequestContext)) + "&amp;TABNO=" +
                                                      std::to_string(tabNumber) + "\">the find tab</a>."),
                303);
}
