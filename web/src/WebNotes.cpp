// (being written)
#include "web/WebModuleFrame.h"
#include "web/WebPages.h"

void FlagPage(TWebModule1& module) { module.DefaultAction(); }
void FlagApplyPage(TWebModule1& module) { module.DefaultAction(); }
void AttachmentPage(TWebModule1& module) { module.DefaultAction(); }
