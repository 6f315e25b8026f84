#include "ViewInstall.h"

void InstallQuickSearch() {}
