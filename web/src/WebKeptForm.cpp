// An open form and its session. The edit form and the flag page keep their
// session alive while they are open: a light call of their own every little
// while ("/keepalive"), counted as work only when their user typed since the
// last one. A form posted to a session that ended all the same (the page
// left open while the computer slept, the host restarted, a logout in
// another window) is kept: the page that says the session ended holds it
// and a login, whose post ("/keptlogin") gives the form back in the new
// session with what was typed, judged against what the form showed (on the
// request as stored then, the other users' changes named), for its user to
// save. Nothing of it is stored unasked, and it goes back only to the user
// it was made for.
#include "PageTemplates.h"
#include "WebEditInternal.h"
#include "web/WebContext.h"
#include "web/WebEdit.h"
#include "web/WebGlobals.h"
#include "web/WebModuleFrame.h"
#include "web/WebPages.h"
#include "web/WebUtils.h"
#include "web/webkestrointerface.h"

#include "data/IniMemo.h"
#include "data/StringList.h"
#include "data/VeskUtil.h"

#include <algorithm>
#include <string>

namespace {

const char* const KeptSection = "KeptForm";

// The fields of the login that carries a kept form, besides the form's own.
bool IsLoginField(const std::string& name) {
  return SameText(name, "UID") || SameText(name, "PWD") || SameText(name, "KEPTFORM");
}

std::string PostedOf(const TPostedValues& posted, const std::string& name) {
  for (const auto& [key, value] : posted)
    if (SameText(key, name)) return value;
  return {};
}

const char* const KeptFormPageTemplate = R"KW(<!DOCTYPE html>
<html>
<head>
<meta charset="utf-8">
<title>Session Expired</title>
<link rel="stylesheet" type="text/css" href="../PelMora.css">
</head>
<body bgcolor="#FFFFFF" onload="document.keptForm.UID.focus();">
<#HEADERBAR>
<table border="0" cellpadding="6" width="100%">
<tr>
<td valign="top" width="40"><img src="../images/error.gif" alt="Error"></td>
<td valign="top"><font face="verdana,arial,helvetica" size="3" color="#CC0000"><strong>Session Expired</strong></font>
<p><font face="verdana,arial,helvetica" size="2"><#TEXT></font></p>
<form name="keptForm" method="post" action="keptlogin" target="_top" autocomplete="off">
<#KEPT>
<table border="0" cellpadding="4">
<tr><td align="right"><font face="verdana,arial,helvetica" size="2">User ID:</font></td>
<td><input type="text" name="UID" size="20" maxlength="64"></td></tr>
<tr><td align="right"><font face="verdana,arial,helvetica" size="2">Password:</font></td>
<td><input type="password" name="PWD" size="20" maxlength="64"></td></tr>
<tr><td colspan="2"><input type="submit" value="   Login   "></td></tr>
</table>
</form>
</td>
</tr>
</table>
</body>
</html>
)KW";

// The page that holds a form posted to a session that ended: the form's
// fields, as posted, in hidden fields of its login; refusal, when given,
// the words of a login it refused (HTML).
void AnswerKeptForm(TWebModule1& module, const std::string& kind, const TPostedValues& form,
                    const std::string& refusal) {
  std::string kept = "<input type=\"hidden\" name=\"KEPTFORM\" value=\"" + HtmlEscape(kind) + "\">\n";
  for (const auto& [name, value] : form)
    kept += "<input type=\"hidden\" name=\"" + HtmlEscape(name) + "\" value=\"" + HtmlEscape(value) + "\">\n";
  const std::string text =
      (refusal.empty() ? std::string() : refusal + "<br><br>") +
      HtmlEscape(std::string("Your session ended before this ") + (kind == "flag" ? "flag" : "form") +
                 " was saved, so nothing was saved. What you typed is kept: log in again, and it comes back to "
                 "you, beside what others have changed meanwhile, for you to save.");
  const std::string context = module.RequestContext;
  module.RequestContext = NoContext;
  const std::string header = SiteHeaderBar(module);
  module.RequestContext = context;
  module.Answer(ProducePage(KeptFormPageTemplate, [&](const std::string& tag) -> std::string {
    if (tag == "HEADERBAR") return header;
    if (tag == "TEXT") return text;
    if (tag == "KEPT") return kept;
    return {};
  }));
}

}   // namespace

std::string KeepAliveScript(const std::string& contextId) {
  // Often enough within the session's life, seldom enough to be light.
  const int seconds = std::clamp(ContextLifeMinutes() * 60 / 4, 15, 60);
  return "var typedSinceCall = false;\n"
         "document.addEventListener(\"input\", function () { typedSinceCall = true; }, true);\n"
         "document.addEventListener(\"keydown\", function () { typedSinceCall = true; }, true);\n"
         "function keepSessionAlive() {\n"
         "  var call = new XMLHttpRequest();\n"
         "  call.open(\"POST\", \"keepalive\", true);\n"
         "  call.setRequestHeader(\"Content-Type\", \"application/x-www-form-urlencoded\");\n"
         "  call.onload = function () {\n"
         "    window.sessionAnswer = call.responseText;\n"
         "    if (call.responseText.indexOf(\"ended\") != 0 || document.getElementById(\"sessionended\")) return;\n"
         "    var note = document.createElement(\"div\");\n"
         "    note.id = \"sessionended\";\n"
         "    note.className = \"savednote\";\n"
         "    note.textContent = \"Your session has ended. What you type is kept: it comes back after you log in "
         "again.\";\n"
         "    document.body.insertBefore(note, document.body.firstChild);\n"
         "  };\n"
         "  call.send(\"CTX=" +
         UrlEncode(contextId) + "&FTK=" + UrlEncode(FormToken(contextId)) +
         "&TYPING=\" + (typedSinceCall ? \"1\" : \"0\"));\n"
         "  typedSinceCall = false;\n"
         "}\n"
         "setInterval(function () { try { keepSessionAlive(); } catch (e) {} }, " +
         std::to_string(seconds * 1000) + ");\n";
}

std::string FormUserField(const std::string& contextId, const std::string& loginId) {
  return "<input type=\"hidden\" name=\"FORMUSER\" value=\"" + HtmlEscape(FormUserToken(contextId, loginId)) + "\">";
}

void KeepAlivePage(TWebModule1& module) {
  module.ReadRequest();
  module.Response.ContentType = "text/plain; charset=utf-8";
  if (!module.PostedWithToken()) {
    module.Answer("refused\n", 403);
    return;
  }
  const bool alive = WKIKeepAlive(module.RequestContext, module.FormField("TYPING") == "1");
  module.Answer(alive ? "alive\n" : "ended\n");
}

void KeptFormAnswer(TWebModule1& module, const std::string& kind) {
  Trace("A form posted to an ended session is kept: " + TraceId(module.RequestContext), 1);
  AnswerKeptForm(module, kind, TPostedValues(module.Request.ContentFields.begin(), module.Request.ContentFields.end()),
                 {});
}

void KeptLoginPage(TWebModule1& module) {
  if (!module.Request.IsPost()) {
    module.AnswerRedirect("./");   // the login page
    return;
  }
  TPostedValues form;
  for (const auto& [name, value] : module.Request.ContentFields)
    if (!IsLoginField(name)) form.emplace_back(name, value);
  const std::string kind = module.FormField("KEPTFORM") == "flag" ? "flag" : "edit";
  TWKIReturn login;
  WKICreateContext(TrimBlanksAndLineBreaks(module.FormField("UID")),
                   TrimBlanksAndLineBreaks(module.FormField("PWD")), login, module.Request.RemoteAddress);
  if (login.Failed()) {
    // Refused: the form stays kept on the page, with the refusal's words.
    AnswerKeptForm(module, kind, form, "<b>" + HtmlEscape(login.rcShortText) + "</b><br>" + login.rcLongText);
    return;
  }
  const std::string context = login.rcValue;
  // The form's own session and user: a form of a page of this site, given
  // back only to the user it was made for.
  const std::string oldContext = PostedOf(form, "CTX");
  bool mine = false;
  int number = 0;
  TWKIReturn stored;
  RunContextCall(context, stored, "KeptForm", [&](TWebUserContext& user) {
    mine = !oldContext.empty() && CheckFormToken(oldContext, PostedOf(form, "FTK")) &&
           CheckFormUserToken(oldContext, user.LoginID, PostedOf(form, "FORMUSER"));
    if (!mine) return;
    const std::string wrq = TrimBlanksAndLineBreaks(PostedOf(form, "WRQ"));
    number = wrq == "-1" ? -1 : ToIntOr(DecodeWorkRequestNumber(oldContext, wrq), 0);
    if (number == 0 || (kind == "flag" && number < 1)) {
      mine = false;
      return;
    }
    std::vector<std::pair<std::string, std::string>> pairs;
    pairs.emplace_back("Kind", kind);
    pairs.emplace_back("Request", std::to_string(number));
    for (size_t i = 0; i < form.size(); ++i)
      pairs.emplace_back("F" + std::to_string(i), UrlEncode(form[i].first) + "=" + UrlEncode(form[i].second));
    TIniMemo& store = user.DataStore();
    store.EraseSection(KeptSection);
    store.WriteSectionPairs(KeptSection, pairs);
  });
  if (!mine || stored.Failed()) {
    Trace("A kept form was not given back: not of this user's session", 1);
    module.AnswerRedirect("tablist?CTX=" + UrlEncode(context));
    return;
  }
  // The work window of the form's request, which gives the form back.
  std::string address = "workreq?CTX=" + UrlEncode(context) + "&WRQ=" +
                        UrlEncode(number == -1 ? std::string("-1")
                                               : EncodeWorkRequestNumber(context, std::to_string(number))) +
                        "&EDIT=Y&KEPT=1";
  if (kind == "flag") address += "&NOTETYPE=F";
  module.AnswerRedirect(address);
}

bool TakeKeptForm(TWebUserContext& context, const std::string& kind, int number, TPostedValues& posted) {
  posted.clear();
  TIniMemo& store = context.DataStore();
  const auto pairs = store.ReadSectionPairs(KeptSection);
  if (pairs.empty()) return false;
  std::string storedKind;
  int storedNumber = 0;
  for (const auto& [key, value] : pairs) {
    if (key == "Kind") storedKind = value;
    if (key == "Request") storedNumber = ToIntOr(value, 0);
    if (key.size() > 1 && key[0] == 'F') {
      const size_t equals = value.find('=');
      if (equals != std::string::npos)
        posted.emplace_back(UrlDecode(value.substr(0, equals)), UrlDecode(value.substr(equals + 1)));
    }
  }
  if (storedKind != kind || storedNumber != number) {
    posted.clear();
    return false;   // another request's page: it waits for its own
  }
  store.EraseSection(KeptSection);   // given back once
  return true;
}
