// Program-wide objects set by start-up.
#pragma once

class TSession;

// The session every dataset of the program opens its databases in; set by
// start-up before any table is opened, nullptr until then.
extern TSession* DefaultSession;
