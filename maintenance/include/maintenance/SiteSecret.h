// A site secret of the site's own for a site that has none.
//
// A site installed before its settings file held [Security] SiteSecret keys
// the rights check values of People with the built-in seed, which every copy
// of the program knows. The maintenance utility gives such a site a random
// secret once, at a start when no other program uses the database (the other
// programs hold the secret they loaded at their start), and re-keys the rights
// check values, so the site keeps working:
//   1. in one transaction, each People row whose rights check value verifies
//      with the secret in use gets the value keyed with the new secret; a
//      value that does not verify stays as it is (refused before, refused
//      after), and rows without a value stay without;
//   2. the settings file gets the new secret (written beside the file, synced
//      and renamed over it, through a store of its own);
//   3. the transaction commits and the new secret becomes the one in use.
// A failure before the file is written rolls back and leaves the file as it
// was; a failed commit rolls back and puts the file's old entry back. So no
// row is ever keyed with a secret the file does not hold.
//
// The secret itself is never logged or shown.
#pragma once

#include <functional>
#include <string>

class TDatabase;
class TIniMemo;
class TSession;

// Whether the settings leave the site on the built-in seed: [Security]
// SiteSecret missing, empty or the built-in seed's text. Reads the file afresh.
bool NeedsSiteSecret(TIniMemo& settings);

// The database of the session that holds People (at level 0 the lookups
// database); none when no open database has it.
TDatabase* PeopleDatabase(TSession& session);

struct TSiteSecretResult {
  int Rekeyed = 0;   // rights check values keyed with the new secret
  int Refused = 0;   // values that did not verify and were left as they were
};

// Steps 1 to 3 above on the database holding People and the settings file of
// the store (a store in memory gets the entry directly). The old secret is the
// one in use (SiteSecret). beforeCommit runs after the file is written, just
// before the commit; an exception there counts as a failed commit. Raises
// with the error that ended it; when the old entry could not be put back
// either, the message says so.
TSiteSecretResult MakeSiteSecret(TDatabase& database, TIniMemo& settings,
                                 const std::function<void()>& beforeCommit = {});
