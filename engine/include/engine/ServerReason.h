// The words of an error an SQL server gave, for messages that name a reason.
#pragma once

#include "engine/Types.h"

#include <string>

// The SQL server's own words in an error a server gave: its driver's first
// message without the vendor's and driver's tags, the state and a number at
// its end ("There is already an object named 'LOG' in the database.");
// empty for an error that did not come from a server.
std::string ServerReason(const EDBEngineError& error);
