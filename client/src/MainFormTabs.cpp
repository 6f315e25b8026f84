// The main window's tab commands (new, modify and delete a tab through the
// tab dialog), the header sort/filter menu and the work around long scans.
#include "client/MainForm.h"
