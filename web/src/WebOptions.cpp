// (being written)
#include "web/WebModuleFrame.h"
#include "web/WebPages.h"

void TabChangePage(TWebModule1& module) { module.DefaultAction(); }
void TabChangeApplyPage(TWebModule1& module) { module.DefaultAction(); }
void OptionsPage(TWebModule1& module) { module.DefaultAction(); }
void OptionsApplyPage(TWebModule1& module) { module.DefaultAction(); }
void AdminPage(TWebModule1& module) { module.DefaultAction(); }
void CalendarPage(TWebModule1& module) { module.DefaultAction(); }
void HelpPage(TWebModule1& module) { module.DefaultAction(); }
std::string OpenFuncsScript(TWebModule1&) { return {}; }
std::string NewFuncScript(TWebModule1&) { return {}; }
std::string StdFuncsScript(TWebModule1&) { return {}; }
