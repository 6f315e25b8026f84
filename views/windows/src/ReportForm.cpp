#include "ViewInstall.h"

void InstallReportWindows() {}
