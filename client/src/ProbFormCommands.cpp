// The work-request window's commands on the whole request: duplicating,
// deleting, find and replace, and the window messages it answers.
#include "client/ProbForm.h"

TProbForm* NewWorkRequestWindow() { return nullptr; }
