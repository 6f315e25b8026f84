// The tab edit, options, admin, calendar and help pages, and the script
// pieces every page template includes.
#include "web/WebModuleFrame.h"
#include "web/WebPages.h"
#include "web/WebUtils.h"

#include <string>

void TabChangePage(TWebModule1& module) { module.DefaultAction(); }
void TabChangeApplyPage(TWebModule1& module) { module.DefaultAction(); }
void OptionsPage(TWebModule1& module) { module.DefaultAction(); }
void OptionsApplyPage(TWebModule1& module) { module.DefaultAction(); }
void AdminPage(TWebModule1& module) { module.DefaultAction(); }
void CalendarPage(TWebModule1& module) { module.DefaultAction(); }
void HelpPage(TWebModule1& module) { module.DefaultAction(); }

// ---- the script pieces every page template includes ----

namespace {

// A window size of the settings as a number the scripts may print: an offered
// size, else the given default.
int WindowSize(const std::string& text, int fallback) {
  if (text.empty() || text.size() > 6) return fallback;
  for (char c : text)
    if (c < '0' || c > '9') return fallback;
  const int value = std::stoi(text);
  return value >= 350 && value <= 950 ? value : fallback;
}

std::string WorkWindowName(const TWKIUserSettings& settings) {
  return settings.OpenMany ? "_blank" : "kestroworkwindow";
}

std::string WorkWindowFeatures(const TWKIUserSettings& settings) {
  return "status,resizable,scrollbars,width=" + std::to_string(WindowSize(settings.WorkWidth, 600)) +
         ",height=" + std::to_string(WindowSize(settings.WorkHeight, 800));
}

}   // namespace

// The work window's functions: openWork shows a request, newfind opens the find
// window. The module's UserSettings say the window's size and whether it is
// reused; the context id is URL-encoded, so it is safe inside the strings.
std::string OpenFuncsScript(TWebModule1& module) {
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
  return "function openhelp(page) {\n"
         "  var w = window.open(\"help?CTX=" +
         UrlEncode(module.RequestContext) +
         "&HELP=\" + encodeURIComponent(page), \"kestrohelp\", "
         "\"status,resizable,scrollbars,width=600,height=450\");\n"
         "  if (w) w.focus();\n"
         "}\n";
}
