// (being written)
#include "web/WebModuleFrame.h"
#include "web/WebPages.h"

void FindPage(TWebModule1& module) { module.DefaultAction(); }
void FindListPage(TWebModule1& module) { module.DefaultAction(); }
void ApplyFindPage(TWebModule1& module) { module.DefaultAction(); }
