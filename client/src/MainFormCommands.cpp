// The main window's commands: its menus, tool buttons, pop-up menu and grid
// events, acting on the current view or on the request of the selected row.
#include "client/MainForm.h"
