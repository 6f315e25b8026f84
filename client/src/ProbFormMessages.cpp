// The work-request window's reports and Send To, find and replace as host of
// the search dialog, the window messages it answers and its new log-in.
#include "client/ProbForm.h"
