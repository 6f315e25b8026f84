// The session the work-request layer sees while the intake judges or enters
// a work request: the lookup lists of the target's database (the people
// fields' list included), the field rules of the target table, and the
// rights of the lowest group that may create requests (User). Made afresh
// for a cycle (or a settings page), so it reads the rules and the lookup
// values as they are now.
#pragma once

#include "data/Rules.h"
#include "data/VeskLookupCache.h"
#include "data/VeskPerm.h"
#include "requests/RequestSession.h"

class TDatabase;
class TTable;

class TIntakeLookupSession : public TRequestSession {
 public:
  TIntakeLookupSession(TDatabase& database, TTable& target);

  TTableRules& Rules() { return FRules; }

  TDatabase* MainDatabase() override { return &FDatabase; }
  TTable* People() override { return nullptr; }
  TFilterTable* TabLog() override { return nullptr; }
  TVeskLookupCache* LookupCache() override { return &FLookups; }
  TVeskPermission* Permission() override { return &FPermission; }
  TVeskNotifications* CommonNotifications() override { return nullptr; }
  TVeskNotifyList* NotifyList() override { return nullptr; }
  TTableRules* TableRules(TDataSet&) override { return &FRules; }

 private:
  TDatabase& FDatabase;
  TVeskPermission FPermission;
  TVeskRevisions FRevisions;
  TVeskLookupCache FLookups;
  TTableRules FRules;
};
