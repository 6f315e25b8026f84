#include "ViewInstall.h"

void InstallMailComposer() {}
