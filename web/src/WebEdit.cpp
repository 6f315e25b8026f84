// (being written)
#include "web/WebModuleFrame.h"
#include "web/WebPages.h"

void WorkBodyPage(TWebModule1& module) { module.DefaultAction(); }
void WorkHeaderPage(TWebModule1& module) { module.DefaultAction(); }
void EditRequestPage(TWebModule1& module) { module.DefaultAction(); }
void ApplyEditPage(TWebModule1& module) { module.DefaultAction(); }
void ClosePage(TWebModule1& module) { module.DefaultAction(); }
