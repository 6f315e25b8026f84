// The pages of the work-request window's body and header: the edit form
// ("/editrequest") rendered from the context's cells and blocks, the view
// through the user's print template ("/workbody"), the header frame, the
// close page, and "/applyedit", which saves only a POST with the form token.
// A user without the Edit Records right asking for a form gets the view.
#include "web/WebMailNews.h"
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

#include "data/FilterTable.h"
#include "data/VeskTabList.h"
#include "data/Globals.h"
#include "data/KestroDB.h"
#include "data/StringList.h"
#include "requests/SessionData.h"
#include "engine/Table.h"
#include "views/PrintDetail.h"

#include <filesystem>
#include <utility>

extern const char* const EditPageTemplate;

namespace {

// A save the database was held for keeps what was typed: every posted field
// goes into a hidden field of a form of its own, whose Save Again sends it
// again as it was posted (its form token and edit session with it).
std::string KeptSaveForm(const TWebRequest& request) {
  std::string form = "<form method=\"post\" action=\"applyedit\" target=\"_self\" name=\"keptForm\">\n";
  for (const auto& [name, value] : request.ContentFields)
    form += "<input type=\"hidden\" name=\"" + HtmlEscape(name) + "\" value=\"" + HtmlEscape(value) + "\">\n";
  form += "<input type=\"submit\" value=\"Save Again\"></form>\n";
  return "<br><br>Nothing was saved, and what you typed is kept: press Save Again to send it once the "
         "maintenance is over." +
         form;
}

// The lines of a cell or block: CR LF, CR and LF all end a line (a memo's
// text may carry any of them).
std::vector<std::string> Lines(const std::string& value) {
  std::vector<std::string> lines;
  std::string line;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\r' || value[i] == '\n') {
      if (value[i] == '\r' && i + 1 < value.size() && value[i + 1] == '\n') ++i;
      lines.push_back(line);
      line.clear();
    } else {
      line += value[i];
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

std::string LineOf(const std::vector<std::string>& lines, size_t i) {
  return i < lines.size() ? lines[i] : std::string();
}

struct TEditPage {
  std::string SizeSetDays, Rows, Blocks, Required, Spin = "    fmt = 1;\n", SpinSetDay, Widths, Focus, AlertTitle,
                                                   AlertText, EditId, Toolbar, FormUser, Shown;
  int NoteNumber = 0;

  void RequiredCheck(const std::string& name, const std::string& message, bool list, bool blankFirst) {
    if (message.empty() || name.empty()) return;
    Required +=
        list ? "\t    if ( form." + name + (blankFirst ? ".selectedIndex <= 0 ) {\n" : ".selectedIndex < 0 ) {\n")
             : "\t    if ( isEmpty(form." + name + ".value) ) {\n";
    Required += "\t        alert(\"" + ScriptEscape(message, '"') + "\",4);\n";
    Required += "\t        form." + name + ".focus();\n\t        return false\n\t    }\n";
  }

  // The day spinner of one date field (names from the field's plain name).
  void Spinner(const std::string& name, int year, int month, int day) {
    const std::string n = name + "__";
    const std::string start = year > 0 ? "new Date(" + std::to_string(year) + ", " + std::to_string(month - 1) + ", " +
                                             std::to_string(day) + ")"
                                       : "new Date()";
    Spin += "var Sdate_" + n + " = " + start + ";\n";
    Spin += "var millisecond_" + n + " = Sdate_" + n + ".getTime();\n";
    Spin += "function setDay_" + n + "() {\n  Sdate_" + n + " = " + start + ";\n  millisecond_" + n + " = Sdate_" + n +
            ".getTime();\n  document.inputForm." + name + ".value = myformatDate_" + n + "(Sdate_" + n + ");\n}\n";
    Spin += "function prevDay_" + n + "() {\n  var t = millisecond_" + n +
            " - 86400000;\n  if (t < milliseconds0) return;\n  millisecond_" + n + " = t;\n  Sdate_" + n +
            " = new Date(t);\n  document.inputForm." + name + ".value = myformatDate_" + n + "(Sdate_" + n + ");\n}\n";
    Spin += "function nextDay_" + n + "() {\n  millisecond_" + n + " += 86400000;\n  Sdate_" + n +
            " = new Date(millisecond_" + n + ");\n  document.inputForm." + name + ".value = myformatDate_" + n +
            "(Sdate_" + n + ");\n}\n";
    Spin += "function myformatDate_" + n +
            "(d) {\n  var m = d.getMonth() + 1, day = d.getDate(), y = d.getFullYear();\n"
            "  if (fmt == 1) return m + \"/\" + day + \"/\" + String(y).substr(2);\n"
            "  if (fmt == 2) return m + \"/\" + day + \"/\" + y;\n"
            "  return y + \"/\" + (m < 10 ? \"0\" : \"\") + m + \"/\" + (day < 10 ? \"0\" : \"\") + day;\n}\n";
    SpinSetDay += "    setDay_" + n + "();\n";
    if (year > 0) SizeSetDays += "    setDay_" + n + "();\n";
  }

  std::string Label(const TWKIReturn& cell, const char* width = " width=\"40%\"") {
    const bool required = !LineOf(Lines(cell.rcValue), 0).empty();
    return required ? "<th class=\"req\" align=left" + std::string(width) + ">*" + HtmlEscape(cell.rcLongText) + "</th>"
                    : "<th align=left" + std::string(width) + ">" + HtmlEscape(cell.rcLongText) + "</th>";
  }

  // One cell by its code; the text of the cell's content.
  std::string Render(const TWKIReturn& cell, int contextNumber) {
    const auto lines = Lines(cell.rcValue);
    const std::string name = cell.rcShortText;
    const std::string value = LineOf(lines, 1);
    const int code = cell.rcMinor;
    const int kind = code % 20 == 0 ? 0 : (code >= 50 ? code - 40 : code >= 30 ? code - 20 : code);
    const bool whole = code < 30;
    std::string out;
    switch (kind) {
      case 1:
        out = "<td colspan=3><table width=100%><tr><th align=left>ID</th>" + Label(cell, "") + "</tr><tr><td>" +
              (contextNumber > 0 ? std::to_string(contextNumber) : std::string()) +
              "</td><td><input type=text name=\"" + HtmlEscape(name) +
              "\" size=37 maxlength=" + HtmlEscape(LineOf(lines, 2)) + " value=\"" + HtmlEscape(value) +
              "\"></td></tr></table></td>";
        Widths += "    document.inputForm." + name + ".size =  63 ;\n";
        RequiredCheck(name, LineOf(lines, 0), false, false);
        return out;
      case 11:
        out = Label(cell) + "<td><input type=text name=\"" + HtmlEscape(name) + "\" size=" + (whole ? "11" : "5") +
              " maxlength=" + HtmlEscape(LineOf(lines, 2)) + " value=\"" + HtmlEscape(value) + "\"></td>";
        if (whole) Widths += "    document.inputForm." + name + ".size = 16;\n";
        RequiredCheck(name, LineOf(lines, 0), false, false);
        break;
      case 12:
      case 13: {
        out = Label(cell) + "<td><select name=\"" + HtmlEscape(name) + "\">";
        for (size_t i = 2; i < lines.size(); ++i)
          out += "<option" + std::string(SameText(lines[i], value) ? " selected" : "") + " value=\"" +
                 HtmlEscape(lines[i]) + "\">" + HtmlEscape(lines[i]) + "</option>";
        out += "</select>";
        if (kind == 13)
          out += "<input type=hidden name=\"" + HtmlEscape(name) +
                 "_\" value=\"\">"
                 "<a href=\"javascript:pickDate('" +
                 ScriptEscape(name, '\'') +
                 "');\" onmouseover=\"self.status='Pick a "
                 "date';return true\" onmouseout=\"self.status='';return true\"><img src=\"../images/date.gif\" "
                 "border=0 alt=\"Pick a date\"></a>";
        out += "</td>";
        RequiredCheck(name, LineOf(lines, 0), true, lines.size() > 2 && lines[2].empty());
        break;
      }
      case 14: {
        std::string shown;
        const bool dated = lines.size() >= 5;
        if (dated)
          shown = lines[3] + "/" + lines[4] + "/" +
                  (lines[2].size() >= 2 ? lines[2].substr(lines[2].size() - 2) : lines[2]);
        else
          shown = value;
        const bool plainName = !name.empty() && name.find_first_not_of(
                                                    "ABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                                    "abcdefghijklmnopqrstuvwxyz0123456789_") == std::string::npos;
        out = Label(cell) + "<td><input type=text name=\"" + HtmlEscape(name) + "\" size=10 maxlength=20 value=\"" +
              HtmlEscape(shown) + "\">";
        if (plainName) {
          out += "<img src=\"../images/spin.gif\" alt=\"\" onclick=\"if (event.offsetY < this.height / 2) nextDay_" +
                 name + "__(); else prevDay_" + name + "__();\">";
          Spinner(name, dated ? ToIntOr(lines[2], 0) : 0, dated ? ToIntOr(lines[3], 0) : 0,
                  dated ? ToIntOr(lines[4], 0) : 0);
        }
        out += "</td>";
        if (whole) Widths += "    document.inputForm." + name + ".size = 16;\n";
        RequiredCheck(name, LineOf(lines, 0), false, false);
        break;
      }
      case 15: {
        const bool required = !LineOf(lines, 0).empty();
        out = std::string(required ? "<td colspan=2 class=\"req\">" : "<td colspan=2>") +
              "<input type=checkbox name=\"" + HtmlEscape(name) + "\" value=\"1\"" + (value == "1" ? " checked" : "") +
              "> " + (required ? "*" : "") + HtmlEscape(cell.rcLongText) + "</td>";
        break;
      }
      case 16:
        out = Label(cell) + "<td>&nbsp;" + HtmlEscape(value) + "</td>";
        break;
      default:
        return {};
    }
    // The label and its control share the one grid cell of their slot.
    return "<table width=100%><tr>" + out + "</tr></table>";
  }

  void Memo(const TWKIReturn& block, const std::string& title) {
    const auto lines = Lines(block.rcValue);
    const bool required = !LineOf(lines, 0).empty();
    const std::string& name = block.rcShortText;
    const size_t bar = block.rcLongText.find('|');
    const std::string date = bar == std::string::npos ? block.rcLongText : block.rcLongText.substr(0, bar);
    const std::string author = bar == std::string::npos ? std::string() : block.rcLongText.substr(bar + 1);
    std::string text;
    for (size_t i = 1; i < lines.size(); ++i) text += (i > 1 ? "\n" : "") + lines[i];
    Blocks += "<tr><th colspan=4 align=left" + std::string(required ? " class=\"req\">*" : ">") + HtmlEscape(title) +
              "</th></tr><tr><td colspan=4><font size=1>" + HtmlEscape(author) + " " + HtmlEscape(date) +
              "</font></td></tr><tr><td colspan=4>";
    if (!name.empty()) {
      Blocks +=
          "<textarea name=\"" + HtmlEscape(name) + "\" rows=6 cols=50 wrap=soft>\n" + HtmlEscape(text) + "</textarea>";
      Widths += "    document.inputForm." + name + ".cols = 100;\n";
      RequiredCheck(name, LineOf(lines, 0), false, false);
    } else {
      std::string shown;
      for (size_t i = 1; i < lines.size(); ++i) shown += (i > 1 ? "<BR>" : "") + HtmlEscape(lines[i]);
      Blocks += shown;
    }
    Blocks += "</td></tr>\n";
  }
};

TPostedValues PostedOf(const TWebRequest& request) {
  TPostedValues values;
  for (const auto& [name, value] : request.ContentFields) values.emplace_back(name, value);
  return values;
}

// The page a user without the Edit Records right gets for a form: the view
// of the request (its toolbar without the edit buttons), or for a new
// request the refusal; neither holds a form that posts.
void ShowReadOnly(TWebModule1& module, TPageAction action) {
  if (module.RequestNumber > 0) {
    WorkBodyPage(module);
    return;
  }
  TWKIReturn refused;
  RefuseAction(action, refused);
  std::string page;
  module.ShowResult(refused, page);
  module.Answer(page, 403);
}

// The answer to a link whose request number does not decode (not of this
// session, or none): it names no request, not a request "0".
void ShowLinkNamesNoRequest(TWebModule1& module) {
  module.AnswerNotFound("Work Request Not Found",
                        "The work request this page names does not exist, or its link is not of this session.");
}

// wholeWindow: the page takes the work window's place (the answer of a
// save), so it carries the window's header itself.
void BuildEditPage(TWebModule1& module, const TPostedValues* posted, const std::string& alertTitle,
                   const std::string& alertText, const std::string& focus, bool wholeWindow = false,
                   const TApplyOutcome* reoffer = nullptr) {
  module.RequestMode = module.RequestNumber == -1 ? 5 : 4;
  if (module.RequestNumber == 0) {
    ShowLinkNamesNoRequest(module);   // no empty form
    return;
  }
  // The right first, taken afresh: without it no form (nor the flag page).
  const TPageAction action = module.RequestNumber == -1 ? TPageAction::New : TPageAction::Edit;
  TWKIReturn checked;
  bool refused = false;
  RunContextCall(module.RequestContext, checked, "EditRequest", [&](TWebUserContext& context) {
    refused = !CheckRight(context, action, checked);
    module.UserSettings = context.UserSettings;
  });
  if (refused) {
    ShowReadOnly(module, action);
    return;
  }
  if (checked.Failed()) {
    std::string html;
    module.ShowResult(checked, html);
    module.Answer(html);
    return;
  }
  // Flag and Clear Flag go to the flag page once the form is saved; a
  // refused save's form comes again with what was typed, whatever button
  // sent it.
  if (!posted && !module.RequestNoteType.empty() &&
      (module.RequestNoteType[0] == 'F' || module.RequestNoteType[0] == 'f')) {
    FlagPage(module);
    return;
  }
  TEditPage page;
  page.AlertTitle = alertTitle;
  page.AlertText = alertText;
  page.Focus = focus;
  TWKIReturn reload;
  WKIReloadSettings(reload);
  module.ToolbarMask = ToolbarButtons(module.UserSettings, 2);
  TWKIReturn result;
  std::string failure;
  RunContextCall(module.RequestContext, result, "EditRequest", [&](TWebUserContext& context) {
    GetEditInfo(context, module.RequestNumber, module.RequestNoteType, result, posted, reoffer);
    if (result.Failed()) return;
    module.MailNews = TakeMailNews(context.LoginID);
    const auto info = Lines(result.rcValue);
    const int rows = ToIntOr(LineOf(info, 0), 1);
    page.EditId = LineOf(info, 1);
    // Who the form is for, and what it shows: a form kept past its
    // session's end goes back to him only, judged against that.
    page.FormUser = FormUserField(context.ContextID, context.LoginID);
    if (module.RequestNumber > 0) page.Shown = EditSessionShownDigests(context, page.EditId);
    const int number = module.RequestNumber;
    for (int r = 0; r < rows; ++r) {
      page.Rows += "<tr>";
      for (int c = 0; c < 4; ++c) {
        TWKIReturn left, right;
        GetEditCell(context, r, c, left, true);
        GetEditCell(context, r, c, right, false);
        // Every slot is one cell of the grid (the title row's title spans
        // three), so the columns line up and the blocks span them all.
        if (left.rcMajor != 0) {
          if (r != 0) page.Rows += "<td>&nbsp;</td>";
          continue;
        }
        const std::string html = page.Render(left, number);
        if (left.rcMinor == 1)
          page.Rows += html;
        else if (html.empty())
          page.Rows += "<td>&nbsp;</td>";
        else if (left.rcMinor >= 31 && left.rcMinor <= 36 && right.rcMajor == 0)
          page.Rows += "<TD><TABLE cols=2 width=100%><tr><td>" + html + "</td><td>" + page.Render(right, number) +
                       "</td></tr></table></TD>";
        else
          page.Rows += "<TD>" + html + "</TD>";
      }
      page.Rows += "</tr>\n";
    }
    for (int n = 0;; ++n) {
      TWKIReturn block;
      GetEditBlock(context, n, block);
      if (block.rcMajor != 0) break;
      int code = block.rcMinor;
      if (code > 19999) {
        page.Blocks += "<tr><td height=8 colspan=4></td></tr>";
        code -= 20000;
      }
      if (code == 101)
        page.Memo(block, "Description");
      else if (code == 102)
        page.Memo(block, "Resolution");
      else if (code == 103 || code == 104 || code == 114 || (code >= 10000 && code <= 19999)) {
        page.Blocks += RenderNoteBlock(context.ContextID, number, block, code, ++page.NoteNumber);
        page.RequiredCheck(block.rcShortText, LineOf(Lines(block.rcValue), 0), false, false);
      } else if (code == 105)
        page.Blocks += RenderRelatedBlock(context.ContextID, number, block);
      else if (code == 106)
        page.Blocks += RenderAttachmentBlock(context.ContextID, number, block);
    }
    TWebEditState& state = context.State<TWebEditState>();
    page.AlertText += std::exchange(state.ReofferText, std::string());
    if (page.Focus.empty()) page.Focus = state.FocusField;
    state.FocusField.clear();
  });
  if (result.Failed()) {
    std::string html;
    module.ShowResult(result, html);
    module.Answer(html);
    return;
  }
  page.Toolbar = ToolbarPage(module, module.ToolbarMask);
  const std::string openFuncs = OpenFuncsScript(module), stdFuncs = StdFuncsScript(module),
                    newFunc = NewFuncScript(module);
  module.Answer(ProducePage(EditPageTemplate, [&](const std::string& tag) -> std::string {
    if (tag == "TITLE")
      return module.RequestNumber == -1 ? std::string("New Work Request")
                                        : "Work Request - " + std::to_string(module.RequestNumber);
    if (tag == "REQUESTID")
      return "<input type=hidden name=\"WRQ\" value=\"" + HtmlEscape(module.RequestWRQ) +
             "\"><input type=hidden name=\"CTX\" value=\"" + HtmlEscape(module.RequestContext) + "\">";
    if (tag == "EDITID") return HtmlEscape(page.EditId);
    if (tag == "SAVEDNOTE")
      return page.AlertTitle.empty() && page.AlertText.empty() ? module.SavedNote() : MailNewsHtml(module.MailNews);
    if (tag == "FTK") return HtmlEscape(FormToken(module.RequestContext));
    if (tag == "FORMUSER")
      return page.FormUser + "\n<input type=\"hidden\" name=\"SHOWN\" value=\"" + HtmlEscape(page.Shown) + "\">";
    if (tag == "KEEPALIVE") return KeepAliveScript(module.RequestContext);
    if (tag == "CONTEXT") return UrlEncode(module.RequestContext);
    if (tag == "POSTSIZE") return PostSizeScript();
    if (tag == "WORKHEADER") return wholeWindow ? WorkHeaderBar(module) : std::string();
    if (tag == "TOOLBAR") return page.Toolbar;
    if (tag == "ROWS") return page.Rows;
    if (tag == "BLOCKS") return page.Blocks;
    if (tag == "REQUIRED") return page.Required;
    if (tag == "SPINLOGIC") return page.Spin;
    if (tag == "SPINSETDAY") return page.SpinSetDay;
    if (tag == "WIDTHSIE") return page.Widths + page.SizeSetDays;
    if (tag == "ALERTFOCUS") {
      std::string text;
      // A field name of the form: letters, digits and "_" only.
      const bool named = !page.Focus.empty() && page.Focus.find_first_not_of(
                                                    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                                    "0123456789_") == std::string::npos;
      if (named) text += "    document.inputForm." + page.Focus + ".focus();\n";
      // In a note the cursor goes to the end of its text, on a line of its
      // own below the last one (after a discussion's heading), so what is
      // typed never joins the note's last line.
      if (named && page.Focus.rfind("_COMMENTS", 0) == 0)
        text += "    { var f = document.inputForm." + page.Focus +
                "; if (f.value.length && f.value.charAt(f.value.length - 1) != \"\\n\") f.value += \"\\n\";"
                " if (f.setSelectionRange) { var n = f.value.length; f.setSelectionRange(n, n); } }\n";
      // A refusal is told once, in the page above the form (ALERTINFO).
      return text;
    }
    if (tag == "ALERTINFO") {
      if (page.AlertTitle.empty() && page.AlertText.empty()) return {};
      return AlertBlock(page.AlertTitle, page.AlertText);
    }
    if (tag == "NEWADMIN") return module.WorkReportTag("NEWADMIN");
    if (tag == "OPENFUNCS") return openFuncs;
    if (tag == "NEWFUNC") return newFunc;
    if (tag == "STDFUNCS") return stdFuncs;
    return {};
  }));
}

}   // namespace

// ---- the view ----

TPrintDetail& EnsurePrintDetail(TWebUserContext& context) {
  TWebEditState& state = context.State<TWebEditState>();
  if (!state.PrintDetail) state.PrintDetail = std::make_unique<TPrintDetail>();
  return *state.PrintDetail;
}

std::string RelatedLink(TWebUserContext& context, TDataSet& relations) {
  return RelatedRequestLink(context.ContextID, relations.FieldByName(fldOtherID).AsString());
}

void ViewItem(TWebUserContext& context, int number, const std::string& templatePath, TWKIReturn& result) {
  ClearReturn(result);
  if (!std::filesystem::is_regular_file(templatePath)) throw std::runtime_error("File not found: " + templatePath);
  TPrintDetail& detail = EnsurePrintDetail(context);
  TWebEditState& state = context.State<TWebEditState>();
  TFilterTable& table = state.DetailTable();
  // Closed again in every case: the next view opens it afresh.
  struct TCloser {
    TFilterTable& Table;
    ~TCloser() {
      try {
        Table.Close();
      } catch (...) {
      }
    }
  } closer{table};
  AllFieldsVisible(table);
  if (!FindWorkRequest(table, number, result)) return;
  // The fields carry the labels the user knows from the first tab's view.
  if (TFilterTable* first = context.TabList().GetTable(0); first && first != &table && first->Active())
    CopyFieldLayout(table, *first, false);
  TDatabase* database = context.Database();
  detail.MainTable = &table;
  detail.TableTitle = context.CurrentTable ? context.CurrentTable->TitleLines().Text() : std::string();
  detail.LookupCache = context.Data().LookupCache();
  detail.PrintAll = false;
  detail.TemplateFile = templatePath;
  // The detail tables a template names (notes, related requests,
  // attachments), read-only on the context's database.
  detail.OnFindTable = [&state, database](const std::string& name) -> TDataSet* {
    if (!database || !DatabaseTables.Contains(name)) return nullptr;
    for (auto& table : state.ViewDetails)
      if (SameText(table->TableName(), name)) return table.get();
    auto table = std::make_unique<TTable>(database);
    table->SetTableName(DatabaseTables[DatabaseTables.IndexOf(name)]);
    table->SetReadOnly(true);
    state.ViewDetails.push_back(std::move(table));
    return state.ViewDetails.back().get();
  };
  // In an HTML document an attachment's name becomes its download link, a
  // related request's number the link that opens it; a text or RTF document
  // keeps its values as text.
  detail.OnGetFieldData = nullptr;
  if (TemplateKindOfFile(templatePath) == tkHTML)
    detail.OnGetFieldData = [&context, number](TDataSet& dataSet, const std::string& tableName,
                                               const std::string& fieldName, std::string& text) {
      const bool attach = SameText(tableName, tblLogAtt) || SameText(tableName, "ATTACH");
      const bool related = SameText(tableName, tblLogRel) || SameText(tableName, "Related");
      if (attach && SameText(fieldName, fldName) && dataSet.FindField(fldAttachID))
        text = AttachmentLink(context.ContextID, number, dataSet.FieldByName(fldAttachID).AsInteger(),
                              dataSet.FieldByName(fldName).AsString(),
                              dataSet.FindField(fldType) ? int(dataSet.FieldByName(fldType).AsInteger()) : 0);
      else if (related && SameText(fieldName, fldOtherID))
        text = RelatedLink(context, dataSet);
    };
  try {
    detail.Execute();
  } catch (...) {
    detail.OnFindTable = nullptr;
    detail.OnGetFieldData = nullptr;
    for (auto& t : state.ViewDetails) t->Close();
    throw;
  }
  detail.OnFindTable = nullptr;
  detail.OnGetFieldData = nullptr;
  for (auto& t : state.ViewDetails) t->Close();
  if (detail.TemplateKind() == tkHTML) {
    TStringList out;
    RewriteImagePaths(detail.Lines, out, "../images/");
    result.rcValue = out.Text();
  } else {
    // Text and RTF are no markup: the page shows their text, escaped, with
    // its line breaks.
    const std::string text = detail.Lines.Join("\n");
    result.rcValue = PlainTextHtml(detail.TemplateKind() == tkRTF ? RtfPlainText(text) : text);
  }
}

void WKIViewItem(const std::string& contextId, int number, TWKIReturn& result, std::vector<std::string>* mailNews) {
  RunContextCall(contextId, result, "ViewItem", [&](TWebUserContext& context) {
    ViewItem(context, number, Web.TemplateFolder + context.Templates.PrintTemplate, result);
    if (mailNews && !result.Failed()) *mailNews = TakeMailNews(context.LoginID);
  });
}

// ---- the pages ----

void WorkBodyPage(TWebModule1& module) {
  module.ReadRequest();
  module.RequestMode = 3;
  module.UserSettings = WKIGetUserSettings(module.RequestContext);
  TWKIReturn result;
  WKIViewItem(module.RequestContext, module.RequestNumber, result, &module.MailNews);
  if (result.rcMajor == 1 && result.rcMinor == 11 && module.RequestNumber == 0) {
    ShowLinkNamesNoRequest(module);   // an ended session is still said first
    return;
  }
  if (result.Failed()) {
    std::string page;
    module.ShowResult(result, page);
    module.Answer(page);
    return;
  }
  module.LastReturn = result;
  module.ToolbarMask = ToolbarButtons(module.UserSettings, 1);
  module.ToolbarHtml = ToolbarPage(module, module.ToolbarMask);
  module.OpenFuncs = OpenFuncsScript(module);
  module.NewFunc = NewFuncScript(module);
  module.StdFuncs = StdFuncsScript(module);
  module.Answer(
      ProducePage(WorkRequestReportTemplate, [&](const std::string& tag) { return module.WorkReportTag(tag); }));
}

void WorkHeaderPage(TWebModule1& module) {
  module.ReadRequest();
  if (module.RequestMode == 4 || module.RequestMode == 5) module.RequestMode = module.RequestWRQ == "-1" ? 5 : 4;
  module.Answer(ProducePage(WorkHeaderPageTemplate, [&](const std::string& tag) { return module.HeaderTag(tag); }));
}

void EditRequestPage(TWebModule1& module) {
  module.ReadRequest();
  if (module.Request.Field("KEPT") == "1" && !(module.RequestNoteType.size() && (module.RequestNoteType[0] == 'F'))) {
    // The form a login kept from an ended session: back with what was
    // typed, on the request as stored now, judged against what it showed.
    TPostedValues kept;
    TWKIReturn taken;
    RunContextCall(module.RequestContext, taken, "KeptForm", [&](TWebUserContext& context) {
      if (!TakeKeptForm(context, "edit", module.RequestNumber, kept)) kept.clear();
    });
    if (!kept.empty()) {
      TApplyOutcome outcome;
      outcome.Reoffer = true;
      outcome.TooOld = true;
      for (const auto& [name, value] : kept)
        if (SameText(name, "SHOWN")) outcome.ShownDigests = ParseShownDigests(value);
      outcome.ShownKnown = !outcome.ShownDigests.empty();
      module.RequestNoteType.clear();   // the button that sent it saved nothing
      BuildEditPage(module, &kept, "Session Expired",
                    "Your session ended before this form was saved. You have logged in again.",
                    {}, false, &outcome);
      return;
    }
  }
  BuildEditPage(module, nullptr, {}, {}, {});
}

void ClosePage(TWebModule1& module) {
  module.Answer("<html><head><script type=\"text/javascript\">top.close();</script></head><body></body></html>");
}

void ApplyEditPage(TWebModule1& module) {
  module.ReadRequest();
  if (module.RequestPostReason == "QUIT") {
    module.StayInEdit = false;
    if (module.Request.IsPost())
      module.AnswerRedirect(module.WorkRequestAddress());   // Back and Reload show pages, not the post
    else
      module.WorkRequestAction();
    return;
  }
  const bool save = module.PostedWithToken();
  if (module.Request.IsPost() && !save) {
    // Only the edit form's post with the form token saves anything.
    module.Answer(MessagePage("Not Saved",
                              "The work request was not saved: the change did not come from the edit "
                              "form of this session. Open the work request again and save it there."),
                  403);
    return;
  }
  module.UserSettings = WKIGetUserSettings(module.RequestContext);
  const TPostedValues posted = PostedOf(module.Request);
  std::string focus;
  bool changed = false, noteTypeCleared = false;
  TApplyOutcome outcome;
  TWKIReturn result;
  // A GET (the view's New, Note, Discuss and Flag buttons, the flag page's
  // Cancel) saves nothing: it goes on to the page that follows, from the
  // request it names.
  if (save)
    WKIApplyEdit(module.RequestContext, posted, focus, changed, result, &noteTypeCleared, &outcome);
  else
    result.rcMinor = module.RequestNumber;
  module.LastReturn = result;
  if (save && result.rcMajor == 4 && result.rcMinor != 23) {
    // The session ended before the form came: what was typed is kept, and
    // given back after the new login.
    KeptFormAnswer(module, "edit");
    return;
  }
  if (noteTypeCleared) module.RequestNoteType.clear();
  module.RefreshOpener = changed && result.rcMajor != 5 && result.rcMajor != 6;
  if ((result.rcMajor == 6 || (result.rcMajor == 1 && result.rcMinor == 15)) && outcome.Reoffer) {
    // Refused, and nothing typed is lost: the form again, on the request as
    // it is stored now, with the user's changes and the refusal's words (a
    // new request's form saved already: on the request its save made).
    if (outcome.Request > 0 && outcome.Request != module.RequestNumber) {
      module.RequestNumber = outcome.Request;
      module.RequestWRQ = EncodeWorkRequestNumber(module.RequestContext, std::to_string(outcome.Request));
    }
    BuildEditPage(module, &posted, result.rcShortText, result.rcLongText, focus, true, &outcome);
    return;
  }
  if (result.rcMajor != 0 && result.rcMajor != 5) {
    // In the work window's place: its header stays above the message.
    module.RequestMode = module.RequestNumber == -1 ? 5 : 4;
    if (result.rcMajor != 4) module.ErrorHandler.HeaderHtml = WorkHeaderBar(module);
    std::string page;
    if (save && IsDatabaseHeld(result)) {
      TWKIReturn kept = result;
      kept.rcLongText += KeptSaveForm(module.Request);
      module.ShowResult(kept, page);
    } else {
      module.ShowResult(result, page);
    }
    module.Answer(page);
    return;
  }
  if (result.rcMajor == 5) {
    // Refused for what was typed: the form as posted, its edit session the
    // one the posted form was made with (outcome FormSession).
    BuildEditPage(module, &posted, result.rcShortText, result.rcLongText, focus, true, &outcome);
    return;
  }
  const std::string note = module.RequestNoteType;
  if (!note.empty() && (note[0] == 'F' || note[0] == 'D' || note[0] == 'N')) {
    module.StayInEdit = true;
    module.RequestWRQ = EncodeWorkRequestNumber(module.RequestContext, std::to_string(result.rcMinor));
    module.RequestNumber = result.rcMinor;
  } else if (module.RequestNewWRQ == "-1" || module.RequestNewNumber == -1) {
    module.RequestWRQ = "-1";
    module.RequestNumber = -1;
    module.StayInEdit = true;
  } else if (module.RequestNewNumber > 0) {
    module.RequestWRQ = EncodeWorkRequestNumber(module.RequestContext, std::to_string(module.RequestNewNumber));
    module.RequestNumber = module.RequestNewNumber;
  } else {
    module.RequestWRQ = EncodeWorkRequestNumber(module.RequestContext, std::to_string(result.rcMinor));
    module.RequestNumber = result.rcMinor;
  }
  // The page that follows shows the request just saved: it says so.
  module.JustSaved = save && module.RequestNumber > 0 && module.RequestNumber == result.rcMinor;
  // A form sent again after its save is told it is saved.
  module.SavedNothing = module.JustSaved && !changed && !outcome.AlreadySaved;
  if (save) {
    // A save that succeeded is answered with the page it shows, by its
    // address: Back and Reload come to pages, never to the post.
    module.AnswerRedirect(module.WorkRequestAddress());
    return;
  }
  const bool stay = module.StayInEdit;
  const bool refresh = module.RefreshOpener;
  // The frame reads the request values of this answer, not the posted ones.
  module.UserSettings = WKIGetUserSettings(module.RequestContext);
  if ((module.UserSettings.DefaultToEdit && module.RequestPostReason != "VIEW") || stay || module.RequestNumber == -1) {
    module.PageDest = "editrequest";
    module.RequestMode = module.RequestNumber == -1 ? 5 : 4;
  } else {
    module.PageDest = "workbody";
    module.RequestMode = 3;
  }
  module.RefreshOpener = refresh;
  module.Answer(
      ProducePage(WorkRequestFrameTemplate, [&](const std::string& tag) { return module.WorkFrameTag(tag); }));
}
