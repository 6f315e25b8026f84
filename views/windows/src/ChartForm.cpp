#include "ViewInstall.h"

void InstallChartWindows() {}
