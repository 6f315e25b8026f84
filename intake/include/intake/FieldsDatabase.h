// The database the settings dialog's Field Defaults page reads the Log fields
// and the Rules labels from. It lives in a session of its own, apart from the
// scan cycle's (the cycle runs on a worker thread).
#pragma once

#include <string>

class TDatabase;
class TSession;

// The alias of the data folder's database in the fields session.
inline constexpr const char* FieldsDatabaseName = "PavletFields";

// Opens the database the start-up paths name (InitDatabasePaths ran): with
// the SQL database in use ([Settings] UseSQL), the SQL server's of the shared
// settings' connection (OpenSQLDatabase); otherwise the main data folder's.
// Raises EDatabasePathError with a text fit to show: "SQL settings are not
// valid or not initialized.", "Cannot connect to the SQL server:\r..." or the
// data folder's error.
TDatabase& OpenFieldsDatabase(TSession& session);
