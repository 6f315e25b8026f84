/*
 * Builds the lookup and rule objects of one intake session over a caller's database, then loads
 * the rules for the target table.
 */
#include "intake/IntakeSession.h"

#include "engine/Table.h"

TIntakeLookupSession::TIntakeLookupSession(TDatabase& database, TTable& target) : FDatabase(database) {
  FPermission.SetGroup("User");
  FRevisions.SetDatabase(&database);
  FLookups.SetDatabase(&database);
  FLookups.SetRevisions(&FRevisions);
  FLookups.SetSection("ObjectCache");
  FLookups.SetTableMap({"notes=logcmt", "related=logrel", "attach=logatt"});
  FLookups.SetLookupMap({"log._owner=people", "log._partner=people", "log._closer=people", "log._author=people",
                         "log._desc_author=people", "logcmt._updated_by=people"});
  FRules.SetTableName(target.TableName());
  FRules.SetPermission(&FPermission);
  // Table name and permission are set before LoadTable gets FRules; the loader itself lasts only
  // for this constructor.
  TRuleTables tables(database);
  tables.LoadTable(FRules, &target);
}
