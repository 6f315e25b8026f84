#include "ViewInstall.h"

void InstallFilterEditor() {}
