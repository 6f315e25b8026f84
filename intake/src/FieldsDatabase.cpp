// The Field Defaults page's database.
#include "intake/FieldsDatabase.h"

#include "data/Globals.h"
#include "data/IniMemo.h"
#include "maintenance/KestroPaths.h"

TDatabase& OpenFieldsDatabase(TSession& session) {
  if (DatabasePaths.UseSQL) {
    // The SQL branch dereferences SystemSettings, so a null pointer raises here before any open is
    // tried; the Paradox branch does not use it.
    if (!SystemSettings) throw EDatabasePathError("Database Error", "SQL settings are not valid or not initialized.");
    return OpenSQLDatabase(session, *SystemSettings);
  }
  return OpenParadoxDatabase(session, FieldsDatabaseName, DatabasePaths.MainDataDir);
}
