// (being written)
#include "web/WebModuleFrame.h"
#include "web/WebPages.h"

void TaskListPage(TWebModule1& module) { module.DefaultAction(); }
void SortPage(TWebModule1& module) { module.DefaultAction(); }
void ColumnsPage(TWebModule1& module) { module.DefaultAction(); }
void GroupChangePage(TWebModule1& module) { module.DefaultAction(); }
void QuickSortPage(TWebModule1& module) { module.DefaultAction(); }
void FilterPage(TWebModule1& module) { module.DefaultAction(); }
void FilterApplyPage(TWebModule1& module) { module.DefaultAction(); }
void ComboValuesPage(TWebModule1& module) { module.DefaultAction(); }
void TabItemsInfo(TWebUserContext&, int, TWKIReturn& result, bool) { SetReturn(result, 1, 7, "Cannot Find Tab", ""); }
TToolbarMask ToolbarButtons(const TWKIUserSettings&, int) { return {}; }
std::string ToolbarPage(TWebModule1&, const TToolbarMask&) { return {}; }
