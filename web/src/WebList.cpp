// The list page of a tab: the context's view summary and cells, the paging,
// the page's HTML, the toolbar and the status bar.
#include "web/WebList.h"

#include "PageTemplates.h"
#include "WebListTemplates.h"
#include "data/AppUtils.h"
#include "data/Bookkeeping.h"
#include "data/FilterTable.h"
#include "data/KestroDB.h"
#include "data/RecordSets.h"
#include "data/StringList.h"
#include "data/VeskTabList.h"
#include "data/VeskUtil.h"
#include "engine/Table.h"
#include "requests/SessionData.h"
#include "web/WebContext.h"
#include "web/WebGlobals.h"
#include "web/WebListCache.h"
#include "web/WebModuleFrame.h"
#include "web/WebPages.h"
#include "web/WebUtils.h"
#include "web/webkestrointerface.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

// ============================================================ state

TWebListState::TWebListState(TWebUserContext& context) : FContext(context) {}

TWebListState::~TWebListState() {
  // The open tab's list outlives the context (its roll-out): the next
  // context of the same view takes it instead of scanning.
  if (OpenTable) {
    try {
      WebListCache().KeepTable(*OpenTable, FContext.LoginID, ListKeys[OpenTable]);
    } catch (const std::exception& e) {
      Trace(std::string("Keeping a list failed: ") + e.what(), 0);
    }
  }
  // The tables belong to the tab lists, which outlive this state: those we
  // prepared are closed and let go of our change table before it goes.
  if (FChangeTable)
    for (TVeskTabList* list : {&FContext.TabList(), &FContext.FindLists()})
      for (int i = 0; i < list->Count(); ++i) {
        TFilterTable* table = list->GetTable(i);
        if (!table || table->ChangeTable() != FChangeTable.get()) continue;
        try {
          if (table->Active()) table->Close();
        } catch (const std::exception& e) {
          Trace(std::string("Closing a list failed: ") + e.what(), 0);
        }
        table->SetChangeTable(nullptr);
      }
  FUtils.reset();
  FChangeTable.reset();
}

void TWebListState::PrepareTable(TFilterTable& table) {
  // A table is ours once it has our change table (a table its list made anew
  // has none, whatever address it has).
  if (FChangeTable && table.ChangeTable() == FChangeTable.get()) return;
  TDatabase* database = FContext.Database();
  if (!FChangeTable) {
    FChangeTable = std::make_unique<TTable>(database);
    FChangeTable->SetTableName(tblLogChg);
  }
  if (!FUtils) {
    FUtils = std::make_unique<TMyAppUtils>(database, FContext.LoginID);
    FUtils->Permission = FContext.Data().Permission();
    FUtils->LookupCache = FContext.LookupCache();
  }
  TMyAppUtils* utils = FUtils.get();
  table.BeforeOpen.Add([utils](TDataSet& dataSet) { utils->PrepareDataSet(dataSet); });
  table.BeforeIniOpenRange.Add(
      [utils](TFilterTable& view, TStringList& lines) { utils->OpenUserRange(view.IndexName(), lines); });
  table.SetChangeTable(FChangeTable.get());
  table.SetChangeFieldName(fldChangeID);
  table.AfterScan.Add([this](TFilterTable&) { ++ScanCount; });
}

bool TWebListState::ApplyChanges(TFilterTable& table) {
  int64_t& number = ChangeNumbers[&table];
  std::vector<int64_t> ids;
  const bool first = number == 0;
  table.GetChangedIDs(ids, number);
  if (first) Trace("GetRefreshID: Determine LastChagneID=" + std::to_string(number), 2);
  if (ids.empty()) return false;
  Trace("GetRefreshID: Changed Records=" + std::to_string(ids.size()), 2);
  return table.ApplyChangedIDs(ids);
}

void TWebListState::Dropped(TFilterTable* table) { Forget(table); }

void TWebListState::Forget(TFilterTable* table) {
  ChangeNumbers.erase(table);
  ListKeys.erase(table);
  if (OpenTable == table) OpenTable = nullptr;
}

// ============================================================ paging

int ListLinesValue(const std::string& text) {
  int64_t value = 0;
  if (!TextToInteger(TrimBlanks(text), value) || value < 1) return 5;
  return int(std::min<int64_t>(value, 10000));
}

namespace {

std::string PageLink(const std::string& start, const std::string& contextId, int tabNo, const std::string& valid,
                     int page, const std::string& hint, const std::string& label, const std::string& ending) {
  return start + "<a href=\"tasklist?CTX=" + UrlEncode(contextId) + "&amp;TABNO=" + std::to_string(tabNo) +
         "&amp;VLD=" + UrlEncode(valid) + "&amp;PAGENO=" + std::to_string(page) + "\"" +
         " onmouseout=\"self.status='';return true\" onmouseover=\"self.status='" + hint + "';return true\" " + ">" +
         label + ending;
}

}   // namespace

TListPaging ListPaging(int total, int size, int page, const std::string& contextId, int tabNo,
                       const std::string& valid) {
  TListPaging p;
  if (size < 1) size = 5;
  if (total < 0) total = 0;
  p.Pages = (total + size - 1) / size;
  p.Page = std::clamp(page, 1, std::max(1, p.Pages));
  p.First = size * (p.Page - 1) + 1;
  p.Last = std::min(total, size * p.Page);
  if (total == 0) {
    p.RangeText = "(no entries)";
    return p;
  }
  if (total == 1) return p;
  p.RangeText = std::to_string(p.First) + " to " + std::to_string(p.Last);
  if (p.Last == total && p.Page == 1) return p;

  int from = 1, to = p.Pages;
  if (p.Pages > 11) {
    from = p.Page - 4;
    to = p.Page + 4;
    if (from < 1) {
      from = 1;
      to = 9;
    } else if (to > p.Pages) {
      to = p.Pages;
      from = p.Pages - 8;
    }
  }
  std::string& s = p.PagerText;
  const auto link = [&](const std::string& start, int n, const std::string& hint, const std::string& label,
                        const std::string& ending) {
    return PageLink(start, contextId, tabNo, valid, n, hint, label, ending);
  };
  if (p.Pages > 11)
    s += from == 1 ? "<font color=\"#C0C0C0\">first</font>&nbsp;&nbsp;\n"
                   : link("", 1, "First Page", "first", "</a>&nbsp;&nbsp;\n");
  s += p.Page == 1 ? "<font color=\"#C0C0C0\">previous</font>&nbsp;&nbsp;\n"
                   : link("", p.Page - 1, "Previous Page", "previous", "</a>&nbsp;&nbsp;\n");
  for (int n = from; n <= to; ++n)
    s += n == p.Page ? "<font color=\"#FF0000\"><strong>" + std::to_string(n) + "</strong></font>&nbsp;&nbsp;\n"
                     : link("", n, "Page " + std::to_string(n), std::to_string(n), "</a>&nbsp;&nbsp;\n");
  s +=
      p.Page == p.Pages ? "<font color=\"#C0C0C0\">next</font>\n" : link("", p.Page + 1, "Next Page", "next", "</a>\n");
  if (p.Pages > 11)
    s += p.Page == p.Pages ? "&nbsp;&nbsp;<font color=\"#C0C0C0\">last</font>\n"
                           : link("&nbsp;&nbsp;", p.Pages, "Last Page ", "last", "</a>\n");
  return p;
}

// ============================================================ cells

std::string FloatCellText(double value) { return value == 0 ? std::string() : NumberText(value); }

std::string CellHtml(const std::string& value) {
  std::string escaped = HtmlEscape(value);
  std::string out;
  for (size_t i = 0; i < escaped.size(); ++i) {
    if (escaped[i] == '\r') {
      if (i + 1 < escaped.size() && escaped[i + 1] == '\n') ++i;
      out += "<br>";
    } else if (escaped[i] == '\n') {
      out += "<br>";
    } else {
      out += escaped[i];
    }
  }
  out = TrimBlanks(out);
  return out.empty() ? "&nbsp;" : out;
}

std::string IndicatorText(TFilterTable& table) {
  std::string text;
  for (const std::string* name : {&fldDiscuss, &fldOverdue, &fldFlag}) {
    const TField* field = table.FindField(*name);
    bool set = false;
    if (field && !field->IsNull()) {
      if (field->DataType() == ftString || field->DataType() == ftMemo)
        set = !TrimBlanks(field->AsString()).empty() && field->AsString() != "0";
      else
        set = field->AsFloat() != 0;
    }
    text += set ? "X" : " ";
  }
  return text;
}

namespace {

// The farthest a cell's row is reached by steps from the row before; farther
// rows are gone to at once.
constexpr int StepRows = 16;

std::string TitleLine(const TFilterTable& table) {
  return table.TitleLines().Count() > 0 ? table.TitleLines()[0] : std::string();
}

// Whether the table is still one of the context's tabs or find lists.
bool IsContextTable(TWebUserContext& context, const TFilterTable* table) {
  for (TVeskTabList* list : {&context.TabList(), &context.FindLists()})
    for (int i = 0; i < list->Count(); ++i)
      if (list->GetTable(i) == table) return true;
  return false;
}

// The filter line of the summary. A find's conditions are one alternative
// per field searched, all with the find text: they are told as the text and
// the number of fields searched, not as that many filters.
std::string FiltersLine(const TFilterList& conditions) {
  const int count = conditions.Count();
  if (count == 0) return {};
  bool find = count > 1;
  for (int i = 0; find && i < count; ++i) {
    const TFilteritem& item = conditions.Items(i);
    find = item.Level() == 1 && item.ItemType() == fiValue && item.Count() == 1 && !item.MatchNot() &&
           item.Changed() == 0 && item.Strings(0) == conditions.Items(0).Strings(0);
  }
  if (find)
    return "Find:&nbsp;\"" + conditions.Items(0).Strings(0) + "\"&nbsp;in&nbsp;" + std::to_string(count) +
           "&nbsp;fields";
  return "Filters:&nbsp;" + std::to_string(count);
}

std::string RecordSetLabel(TFilterTable& table) {
  const int index = CurrentRecordSet(table);
  // Named after this table's labels: each user sees their own.
  const TStringList names = RecordSetNamesOf(table);
  return index >= 0 && index < names.Count() ? names[index] : std::string();
}

}   // namespace

int64_t GetRefreshID(TWebUserContext& context) {
  TWebListState& state = context.State<TWebListState>();
  TFilterTable* table = context.CurrentTable;
  if (!table || !table->Active()) return 0;
  state.ApplyChanges(*table);
  const int64_t number = state.ChangeNumbers[table];
  Trace("GetRefreshID: LastChangeID:=" + std::to_string(number), 2);
  return number;
}

std::vector<std::string> TabColumns(TWebUserContext& context, int tabNumber) {
  const TVeskTabList& list = tabNumber >= 0 ? context.TabList() : context.FindLists();
  std::vector<std::string> own = list.GetTabColumns(tabNumber >= 0 ? tabNumber : -tabNumber - 1);
  return own.empty() ? context.UserColumns : own;
}

void TabItemsInfo(TWebUserContext& context, int tabNumber, TWKIReturn& result, bool apply) {
  ClearReturn(result);
  Trace("TabItemsInfo: " + TraceId(context.ContextID) + ", tabNo=" + std::to_string(tabNumber), 2);
  TWebListState& state = context.State<TWebListState>();
  SetCurrentTabList(context, tabNumber, result);
  if (result.Failed()) return;
  TFilterTable* table = context.CurrentTable;
  if (!table) {
    SetReturn(result, 1, 7, "Cannot Find Tab: " + std::to_string(tabNumber), "Cannot find the tab reference");
    return;
  }
  if (state.OpenTable && state.OpenTable != table && !IsContextTable(context, state.OpenTable)) {
    // The list it belonged to dropped it (a find list removed).
    state.Dropped(state.OpenTable);
  }
  if (state.OpenTable && state.OpenTable != table) {
    // Another tab becomes current: the old one is closed (its list goes).
    try {
      state.OpenTable->Close();
    } catch (const std::exception& e) {
      Trace(std::string("TabItemsInfo: closing the old tab failed: ") + e.what(), 0);
    }
    state.Forget(state.OpenTable);
  }
  state.PrepareTable(*table);
  Trace("TabItemsInfo: index " + table->IndexName() + ", ranges " + std::to_string(table->RangeLines().Count()), 2);
  const bool hasView = table->Sorts().Count() > 0 || table->FilterList().Count() > 0;
  std::shared_ptr<const TKeptScan> kept;
  const bool wasOpen = table->Active();
  // While another context scans this view, one with no list of its own waits
  // for that list instead of scanning beside it; with none coming, it claims
  // the scan and the others wait for its list (kept below).
  TScanClaim claim;
  std::string viewKey;
  if (apply && hasView) {
    viewKey = TWebListCache::ViewKey(*table, context.LoginID);
    const bool ownList = wasOpen && table->ScanTime() != 0 && table->SortOrFilter();
    kept = ownList ? WebListCache().Find(viewKey) : WebListCache().FindOrClaim(viewKey, claim);
  }
  if (!wasOpen) {
    // The short form wants the view's fields, not its list: a sorted or
    // filtered view it opens is scanned by the next list page, once. With a
    // kept list the opening does not scan either: the list is taken below.
    struct TScanAtOpenAgain {
      TFilterTable& Table;
      ~TScanAtOpenAgain() { Table.SetScanAtOpen(true); }
    } again{*table};
    table->SetScanAtOpen(apply && !kept);
    OpenWebTable(*table);
  }
  state.OpenTable = table;
  context.CurrentRow = 1;

  bool keep = false;
  if (apply && hasView) {
    // A list of the same view the host keeps (left by a context rolled out,
    // or by another user's) is taken when it is newer than the table's own;
    // the change poll below brings it up to date. A view switched on scans
    // as it opens unless a kept list was found before.
    const bool openedScanned = !wasOpen && table->ScanTime() != 0;
    const bool scanned = table->ScanTime() != 0 && table->SortOrFilter();
    if (kept && !openedScanned && (!scanned || kept->LastChange() > state.ChangeNumbers[table]) &&
        table->TakeScan(*kept)) {
      state.ChangeNumbers[table] = table->LastChange();
      keep = true;
      ++state.TakenCount;
      Trace("TabItemsInfo: a kept list taken, " + std::to_string(kept->Count()) + " entries", 2);
    }
    // Scans only when the list is not there yet; a kept list takes other
    // users' changes below instead, from the change its scan read first.
    if (table->EnsureScanned() || openedScanned) {
      state.ChangeNumbers[table] = table->LastChange();
      keep = true;
    }
  } else if (wasOpen && !table->SortOrFilter()) {
    table->Refresh();
  }
  const int64_t polledFrom = state.ChangeNumbers[table];
  GetRefreshID(context);
  // A list made or brought up to date here is the newest of its view.
  if (keep) state.ListKeys[table] = viewKey;
  if ((keep || state.ChangeNumbers[table] != polledFrom) && table->SortOrFilter())
    WebListCache().KeepTable(*table, context.LoginID, state.ListKeys[table]);
  claim.Release();

  // Exactly the tab's columns, _ID first; then the indicator fields.
  TStringList columns;
  for (const auto& name : TabColumns(context, tabNumber)) columns.Add(name);
  TStringList defaults;
  for (const auto& name : DefaultColumns) defaults.Add(name);
  SetVisibleFields(columns, defaults, *table, fldID);
  state.Columns.clear();
  if (table->FindField(fldID)) state.Columns.push_back(table->FindField(fldID)->FieldName());
  for (int i = 0; i < columns.Count(); ++i) {
    TField* field = table->FindField(columns[i]);
    if (!field || SameText(field->FieldName(), fldID)) continue;
    if (std::find(state.Columns.begin(), state.Columns.end(), field->FieldName()) == state.Columns.end())
      state.Columns.push_back(field->FieldName());
  }
  for (const std::string* name : {&fldOverdue, &fldFlag, &fldDiscuss})
    if (TField* field = table->FindField(*name)) field->SetVisible(true);

  table->First();
  context.CurrentRow = 1;

  // The table's own count, once for the host (see TWebListCache::Count).
  const int total = WebListCache().Count(TWebListCache::CountKey(*table), state.ChangeNumbers[table],
                                         [table] { return table->CountRecords(); });
  const int records = table->SortOrFilter() ? table->RecNum() : total;
  const int filters = table->FilterList().Count();
  const int sorts = table->Sorts().Count();
  const std::string& lines = context.UserSettings.ListLines;
  std::string value;
  value += std::to_string(records) + "\r";
  value += lines + "\r";
  value += std::to_string(state.Columns.size()) + "\r";
  value += RecordSetLabel(*table) + ":&nbsp;" + std::to_string(total) + "\r";
  value += FiltersLine(table->FilterList()) + "\r";
  value += (sorts > 0 ? "Sorts:&nbsp;" + std::to_string(sorts) : std::string()) + "\r";
  value += (filters > 0    ? std::to_string(records) + " Selected"
            : records == 1 ? std::string("1 Record")
                           : std::to_string(records) + " Records") +
           "\r";
  value += TitleLine(*table) + "\r";
  result.rcShortText = TitleLine(*table);
  result.rcLongText = std::to_string(records) + " item(s), " + lines + " item(s)/page, " +
                      std::to_string(state.Columns.size()) + " columns";
  result.rcValue = value;
  TraceReturn(result);
}

void GetTableCell(TWebUserContext& context, TWKIReturn& result, int column, int row) {
  ClearReturn(result);
  TFilterTable* table = context.CurrentTable;
  TWebListState* state = context.FindState<TWebListState>();
  if (!table || !state || state->OpenTable != table || !table->Active()) {
    SetNoContext(result, context.ContextID);
    return;
  }
  if (column < 0 || column > int(state->Columns.size()) || row < 0) {
    SetReturn(result, 1, 8, "Row or column not valid",
              "The list of your tabs is no longer current.  Please login in again");
    return;
  }
  if (row > 0 && row != context.CurrentRow) {
    if (Tracing(2))
      Trace("GetTableCell: Moving to row: " + std::to_string(context.CurrentRow) + " -> " + std::to_string(row), 2);
    try {
      const int distance = row - context.CurrentRow;
      if (context.CurrentRow > 0 && std::abs(distance) <= StepRows) {
        // The next rows of a page: steps. The move tells how far it got:
        // short of the row means past the end.
        context.CurrentRow += table->MoveBy(distance);
      } else {
        // A page's first row: the table goes there at once (the last page
        // from the end), never row by row through the rows before it. A row
        // the view does not have leaves the position unknown.
        context.CurrentRow = table->GotoRecNo(row) ? row : 0;
      }
    } catch (...) {
      Trace("GetTableCell: Position was lost. Exception during MoveBy", 0);
      throw;
    }
  }
  const std::string place = "Row " + std::to_string(row) + " , column " + std::to_string(column);
  if (row > 0 && (table->Eof() || row != context.CurrentRow || table->IsEmpty())) {
    SetReturn(result, 0, 10, "EOF", place);
    return;
  }
  result.rcShortText = TitleLine(*table);
  result.rcLongText = place;
  if (column == 0) {
    result.rcValue = row == 0 ? "   " : IndicatorText(*table);
  } else {
    TField& field = table->FieldByName(state->Columns[size_t(column - 1)]);
    if (row == 0)
      result.rcValue = field.DisplayLabel();
    else if (field.DataType() == ftFloat || field.DataType() == ftCurrency)
      result.rcValue = FloatCellText(field.AsFloat());
    else
      result.rcValue = field.DisplayText();
  }
  TraceReturn(result);
}

std::string UpdateText(TDateTime when) {
  // The short time: the time text without its seconds.
  std::string time = TimeToText(when);
  const size_t minutes = time.find(':');
  const size_t seconds = minutes == std::string::npos ? minutes : time.find(':', minutes + 1);
  if (seconds != std::string::npos) time.erase(seconds, 3);
  return DateToText(when) + "\t" + time;
}

// ============================================================ toolbar

std::string ToolbarPage(TWebModule1& module, const TToolbarMask& mask) {
  constexpr int LogoutEntry = 17;
  std::string text = "\n&nbsp;";
  bool rightOpened = false;
  for (int i = 0; i < ToolbarButtonCount; ++i) {
    if (!mask.test(size_t(i))) continue;
    const TToolbarButton& button = ToolbarButtonTable[size_t(i)];
    std::string anchor;
    if (i == LogoutEntry) {
      // The logout is a change: a small form posting the context and its token.
      anchor =
          "<form method=\"post\" action=\"logout\" target=\"_top\" style=\"display:inline;margin:0\">"
          "<input type=\"hidden\" name=\"CTX\" value=\"" +
          UrlEncode(module.RequestContext) + "\"><input type=\"hidden\" name=\"FTK\" value=\"" +
          HtmlEscape(FormToken(module.RequestContext)) +
          "\"><A class=\"tb\" HREF='#' onclick=\"this.parentNode.submit();return false;\""
          "  onmouseout=\"self.status='';return true\" onmouseover=\"self.status='" +
          std::string(button.Hint) + "';return true\">" + button.Caption + "</A></form>";
    } else {
      const std::string href =
          ProducePage(button.Link, [&module](const std::string& tag) { return module.WorkFrameTag(tag); });
      anchor = "<A class=\"tb\" HREF='" + HtmlEscape(href) + "' " + button.Extra +
               "  onmouseout=\"self.status='';return true\" onmouseover=\"self.status='" + button.Hint +
               "';return true\">" + button.Caption + "</A>";
    }
    if (i < FirstRightToolbarButton) {
      text += "&nbsp;" + anchor + "&nbsp;&nbsp;|\n";
    } else {
      if (!rightOpened) {
        text += "</TD><TD class=\"tb\" BGCOLOR=\"#336699\" HEIGHT=20 VALIGN=\"MIDDLE\" NOWRAP align=right>";
        rightOpened = true;
      }
      if (i != FirstRightToolbarButton) text += "|";
      text += anchor + "\n";
    }
  }
  return text;
}

// ============================================================ the list page

namespace {

// The page texts of one list request.
struct TListPage {
  int Columns = 1;
  std::string RangeText, PagerText, RowsText, HeaderText, RecordSetText, FiltersText, SortsText, RecordsText, TabName;
};

std::string CellText(TWebUserContext& context, int row, int column) {
  TWKIReturn result;
  GetTableCell(context, result, column, row);
  if (result.Failed() || result.rcMinor == 10) throw std::runtime_error(result.rcShortText);
  if (column == 0) return result.rcValue;
  return CellHtml(result.rcValue);
}

std::string BuildRow(TWebModule1& module, TWebUserContext& context, const TListPage& page, int row) {
  try {
    const std::string indicator = CellText(context, row, 0);
    const bool marked = indicator.find_first_not_of(' ') != std::string::npos;
    const std::string rowColor = marked ? " bgcolor=\"#FFFFD5\"" : "";
    static const char* const pictures[] = {"discuss", "clock", "flag"};
    std::string s = "<tr>\n<td height=\"1\"" + rowColor + " align=\"center\">";
    for (int i = 0; i < 3; ++i) {
      const bool set = i < int(indicator.size()) && indicator[size_t(i)] == 'X';
      s +=
          std::string("<img src=\"../images/") + (set ? pictures[i] : "empty") + ".gif\"\n" + "height=\"16\" alt=\"\">";
    }
    s += "</td>\n";
    TWKIReturn number;
    GetTableCell(context, number, 1, row);
    if (number.Failed() || number.rcMinor == 10) throw std::runtime_error(number.rcShortText);
    const std::string id = TrimBlanks(number.rcValue);
    const std::string shown = HtmlEscape(id);
    s += "<td height=\"1\"" + rowColor + " align=\"right\"><a href=\"javascript:openWork('" +
         UrlEncode(EncodeWorkRequestNumber(module.RequestContext, id)) + "');\"" +
         " onmouseout=\"self.status='';return true\"" + " onmouseover=\"self.status='Open Work Request " + shown +
         "';return true\">" + shown + "</a></td>\n";
    for (int column = 2; column <= page.Columns; ++column)
      s += "<td height=\"1\"" + rowColor + ">" + CellText(context, row, column) + "</td>\n";
    return s + "</tr>\n";
  } catch (const std::exception& e) {
    if (std::string(e.what()) == "EOF") return {};
    // The engine's words go to the trace; the page says what it means.
    Trace("A row of the list could not be read: " + std::string(e.what()), 0);
    return "<tr><td colspan=\"" + std::to_string(page.Columns + 1) +
           "\" align=\"center\">This row could not be read. Refresh the list to read it again.</td></tr>";
  }
}

// A header's sort link: a small form posting the sort with the form token.
std::string SortLink(TWebModule1& module, const std::string& key, const std::string& name, const std::string& text) {
  return "<form method=\"post\" action=\"quicksort\" target=\"_self\" style=\"display:inline;margin:0\">"
         "<input type=\"hidden\" name=\"CTX\" value=\"" +
         UrlEncode(module.RequestContext) + "\"><input type=\"hidden\" name=\"TABNO\" value=\"" +
         std::to_string(module.RequestTabNo) + "\"><input type=\"hidden\" name=\"SORT\" value=\"" + HtmlEscape(key) +
         "\"><input type=\"hidden\" name=\"FTK\" value=\"" + HtmlEscape(FormToken(module.RequestContext)) +
         "\"><A HREF='#' onclick=\"this.parentNode.submit();return false;\""
         " onmouseout=\"self.status='';return true\" onmouseover=\"self.status='Sort by  " +
         HtmlEscape(ScriptEscape(name, '\'')) + "';return true\" >" + text + "</A></form>";
}

// After the label of a column the view sorts by: an arrow up for a rising
// sort, down for a falling one.
std::string SortMark(TFilterTable& table, const std::string& fieldName) {
  if (!table.FieldIsSorted(fieldName)) return {};
  return table.SortDescending(fieldName) ? "&nbsp;<span class=\"sortmark\" title=\"Sorted descending\">&#9660;</span>"
                                         : "&nbsp;<span class=\"sortmark\" title=\"Sorted ascending\">&#9650;</span>";
}

std::string BuildHeader(TWebModule1& module, TWebUserContext& context, const TListPage& page) {
  std::string s = "<td height=\"1\" width=60 bgcolor=\"#C0C0C0\" align=\"center\">";
  const struct {
    const std::string* Field;
    const char* Picture;
    const char* Label;
  } indicators[] = {
      {&fldDiscuss, "discuss.gif", "Discuss"}, {&fldOverdue, "clock.gif", "Overdue"}, {&fldFlag, "flag.gif", "Flag"}};
  for (const auto& indicator : indicators) {
    const TField* field = context.CurrentTable->FindField(*indicator.Field);
    const std::string key = field ? field->DisplayLabel() : *indicator.Field;
    s += SortLink(module, key, indicator.Label,
                  std::string("<img src=\"../images/") + indicator.Picture + "\" border=0 alt=\"Sort by " +
                      indicator.Label + "\">\n");
  }
  s += "</td>\n";
  for (int column = 1; column <= page.Columns; ++column) {
    TWKIReturn result;
    GetTableCell(context, result, column, 0);
    if (result.Failed()) throw std::runtime_error(result.rcShortText);
    const TWebListState* state = context.FindState<TWebListState>();
    const std::string mark = state && column <= int(state->Columns.size())
                                 ? SortMark(*context.CurrentTable, state->Columns[size_t(column - 1)])
                                 : std::string();
    s += "<td height=\"1\" bgcolor=\"#C0C0C0\" align=\"center\">" +
         SortLink(module, result.rcValue, result.rcValue, HtmlEscape(result.rcValue)) + mark + "</td>\n";
  }
  return s;
}

std::string Lines(const std::string& text, int index) {
  int n = 0;
  size_t start = 0;
  while (true) {
    const size_t end = text.find('\r', start);
    if (n == index) return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (end == std::string::npos) return {};
    start = end + 1;
    ++n;
  }
}

int IntOr(const std::string& text, int fallback) {
  int64_t value = 0;
  return TextToInteger(TrimBlanks(text), value) ? int(value) : fallback;
}

std::string ViewStatusBar(TWebModule1& module, const TListPage& page) {
  const auto picture = [](const char* name, const std::string& text) {
    return text.empty() ? std::string("&nbsp;") : std::string("<img src=\"../images/") + name + "\" alt=\"\"> " + text;
  };
  // The texts came from the view summary (made of names and numbers by the
  // list); the record-set name is a label, so it is escaped around its "&nbsp;".
  const std::string recordSet = HtmlEscape(ReplaceAll(page.RecordSetText, "&nbsp;", " "));
  return ProducePage(ListStatusBarTemplate, [&](const std::string& tag) -> std::string {
    if (tag == "UPDATE") return "&nbsp;" + UpdateText(NowDateTime());
    if (tag == "RECSET") return picture("recset.gif", recordSet);
    if (tag == "FILTER") return picture("filter.gif", HtmlEscape(ReplaceAll(page.FiltersText, "&nbsp;", " ")));
    if (tag == "SORT") return picture("sort.gif", HtmlEscape(ReplaceAll(page.SortsText, "&nbsp;", " ")));
    if (tag == "RCOUNT") return "&nbsp;&nbsp;" + HtmlEscape(page.RecordsText);
    if (tag == "RANGE")
      return page.RangeText.empty() || page.RangeText == "(no entries)"
                 ? std::string("&nbsp;")
                 : "&nbsp;&nbsp;Viewing&nbsp;" + HtmlEscape(page.RangeText);
    if (tag == "CONTEXT") return UrlEncode(module.RequestContext);
    return {};
  });
}

// The note above the list naming each stored condition of the view's filter
// the list leaves out (one its field cannot test, see
// TFilterList::LeftOut), with the way to the Filter page where a user with
// that right puts it right; empty when none is left out.
std::string LeftOutNote(TWebModule1& module, TFilterTable& table) {
  const TStringList& lines = table.FilterList().LeftOut();
  if (lines.Count() == 0) return {};
  std::string note = "<div class=\"leftout\">" + LinesHtml({lines.begin(), lines.end()});
  if (MayDo(module.UserSettings, TPageAction::Filter))
    note += "The list shows the records without it. Put it right on the <a href=\"filter?CTX=" +
            UrlEncode(module.RequestContext) + "&amp;TABNO=" + std::to_string(module.RequestTabNo) +
            "\">Filter</a> page.";
  else
    note += "The list shows the records without it.";
  return note + "</div>\n";
}

// The summary of the tab's view, the paging of the requested page and its
// rows; false when the tab could not be made current.
bool BuildList(TWebModule1& module, TWebUserContext& context, TListPage& page) {
  TWKIReturn result;
  TabItemsInfo(context, module.RequestTabNo, result, true);
  module.LastReturn = result;
  if (result.Failed()) return false;
  const int total = IntOr(Lines(result.rcValue, 0), 0);
  const int size = ListLinesValue(Lines(result.rcValue, 1));
  page.Columns = IntOr(Lines(result.rcValue, 2), 1);
  page.RecordSetText = Lines(result.rcValue, 3);
  page.FiltersText = Lines(result.rcValue, 4);
  page.SortsText = Lines(result.rcValue, 5);
  page.RecordsText = Lines(result.rcValue, 6);
  page.TabName = Lines(result.rcValue, 7);
  const TListPaging paging =
      ListPaging(total, size, module.RequestPage, module.RequestContext, module.RequestTabNo, module.RequestValid);
  module.RequestPage = paging.Page;
  page.RangeText = paging.RangeText;
  page.PagerText = paging.PagerText;
  if (total < 1)
    page.RowsText = "<tr><td colspan=\"" + std::to_string(page.Columns + 1) +
                    "\" align=\"center\" class=\"H3\">No entries</td></tr>";
  else
    for (int row = paging.First; row <= paging.Last; ++row) page.RowsText += BuildRow(module, context, page, row);
  return true;
}

}   // namespace

void TaskListPage(TWebModule1& module) {
  module.ReadRequest();
  try {
    TWKIReturn result;
    TWebUserContext* context = LockContext(module.RequestContext, result);
    if (!context) {
      std::string page;
      module.ShowResult(result, page);
      module.Answer(page);
      return;
    }
    struct TUnlock {
      TWebUserContext* Context;
      ~TUnlock() { UnlockContext(Context); }
    } unlock{context};

    module.UserSettings = context->UserSettings;
    module.ToolbarMask = ToolbarButtons(module.UserSettings, module.RequestTabNo < 0 ? 4 : 0);
    TListPage page;
    bool built = false;
    try {
      built = BuildList(module, *context, page);
      if (built) page.HeaderText = BuildHeader(module, *context, page);
    } catch (const std::exception& e) {
      Trace(std::string("TaskList: ") + e.what(), 0);
      built = false;
      if (IsDatabaseHeldError(e)) SetDatabaseHeld(module.LastReturn);
    }
    if (!built && IsDatabaseHeld(module.LastReturn)) {
      // The maintenance (or another program) holds the database: the page
      // says so and the session goes on.
      std::string out;
      module.ShowResult(module.LastReturn, out);
      module.Answer(out);
      return;
    }
    if (!built && module.LastReturn.rcMajor == 1 && module.LastReturn.rcMinor == 7) {
      // A tab number the user has no tab for: the session goes on. (The
      // page asks the session for its user: the context is let go first.)
      UnlockContext(context);
      unlock.Context = nullptr;
      module.AnswerNotFound("Tab Not Found", "The tab you asked for does not exist; it may have been deleted.");
      return;
    }
    if (!built && module.LastReturn.rcMajor == 4) {
      std::string out;
      module.ShowResult(module.LastReturn, out);
      module.Answer(out);
      return;
    }
    if (!built) {
      // The list could not be read (its words are in the trace): said so,
      // and the session goes on. A session ends only when it has expired
      // or was ended, never for what a list holds. (The page's header asks
      // the session for its user: the context is let go first.)
      UnlockContext(context);
      unlock.Context = nullptr;
      std::string out;
      if (module.ErrorHandler.HeaderHtml.empty()) module.ErrorHandler.HeaderHtml = SiteHeaderBar(module);
      module.ErrorHandler.Show("List Not Available",
                               "The list of this tab could not be read. Your session goes on: press OK to go "
                               "back, or change the tab's filter or sort.",
                               out, true, {}, TWKIErrorHandler::okBack);
      module.Answer(out);
      return;
    }
    const std::string leftOut = LeftOutNote(module, *context->CurrentTable);
    const std::string toolbar = ToolbarPage(module, module.ToolbarMask);
    const std::string statusBar = ViewStatusBar(module, page);
    module.Answer(ProducePage(GridContentTemplate, [&](const std::string& tag) -> std::string {
      if (tag == "TABNAME") return HtmlEscape(page.TabName);
      if (tag == "SEQUENCE") return page.PagerText;
      if (tag == "ROWS") return page.RowsText;
      if (tag == "NOCOLS") return std::to_string(page.Columns + 1);
      if (tag == "HEADER") return page.HeaderText;
      if (tag == "CONTEXT") return UrlEncode(module.RequestContext);
      if (tag == "TABNO") return std::to_string(module.RequestTabNo);
      if (tag == "STATUSBAR") return statusBar;
      if (tag == "LEFTOUT") return leftOut;
      if (tag == "TOOLBAR") return toolbar;
      if (tag == "NEWADMIN") return module.WorkReportTag(tag);
      if (tag == "OPENFUNCS") return OpenFuncsScript(module);
      if (tag == "NEWFUNC") return NewFuncScript(module);
      if (tag == "STDFUNCS") return StdFuncsScript(module);
      return {};
    }));
  } catch (const std::exception& e) {
    std::string page;
    module.ShowException(e, module.Request.Path, page);
    module.Answer(page);
  }
}
