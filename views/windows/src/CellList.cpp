#include "ViewInstall.h"

void InstallCellLists() {}
