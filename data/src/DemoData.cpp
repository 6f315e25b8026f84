// Demo data: a plausible help-desk and development history, generated from a
// seed. The rows go in through cached, prepared INSERT statements with bound
// values, a batch of requests per transaction, so a million requests take
// seconds and other programs are never kept out for long.
#include "data/DemoData.h"

#include "data/Crypt.h"
#include "data/Globals.h"
#include "data/KestroDB.h"
#include "data/KestroSchema.h"
#include "data/StringList.h"

#include <algorithm>
#include <cmath>
#include <array>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

// "INSERT INTO "T" ("A", "B") VALUES (?, ?)"
std::string InsertSQL(const std::string& table, const std::vector<std::string>& fields) {
  std::string sql = "INSERT INTO " + QuoteIdent(table) + " (";
  std::string marks;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i) sql += ", ", marks += ", ";
    sql += QuoteIdent(fields[i]);
    marks += "?";
  }
  return sql + ") VALUES (" + marks + ")";
}

// A small, fast random source with the helpers the generator needs.
class TRandom {
 public:
  explicit TRandom(uint64_t seed) : FEngine(seed) {}
  uint64_t Next() { return FEngine(); }
  int Below(int n) { return int(FEngine() % uint64_t(n)); }
  double Unit() { return double(FEngine() >> 11) * 0x1.0p-53; }
  bool Chance(double p) { return Unit() < p; }
  template <typename T, size_t N>
  const T& Pick(const std::array<T, N>& items) {
    return items[size_t(Below(int(N)))];
  }
  template <typename T>
  const T& Pick(const std::vector<T>& items) {
    return items[size_t(Below(int(items.size())))];
  }

 private:
  std::mt19937_64 FEngine;
};

struct TPerson {
  std::string LoginId, First, Last;
  bool Inactive = false;
};

const std::array<const char*, 50> FirstNames = {
    "Anna",  "Ben",   "Carla",  "David", "Elena",  "Frank",  "Grace",  "Henry",  "Irene",  "Jack",
    "Karin", "Leo",   "Maria",  "Nils",  "Olga",   "Paul",   "Quinn",  "Rosa",   "Simon",  "Tara",
    "Umar",  "Vera",  "Walter", "Xenia", "Yusuf",  "Zoe",    "Aaron",  "Bianca", "Conrad", "Dana",
    "Emil",  "Fiona", "Georg",  "Hanna", "Ivan",   "Julia",  "Kevin",  "Lena",   "Marco",  "Nora",
    "Oscar", "Petra", "Rafael", "Sonja", "Tobias", "Ursula", "Victor", "Wanda",  "Yara",   "Felix"};
const std::array<const char*, 50> LastNames = {
    "Abbott",   "Becker",    "Castillo", "Dorsey", "Eriksen", "Fischer", "Garcia",  "Hoffmann", "Ito",     "Jensen",
    "Kowalski", "Lindqvist", "Moreau",   "Novak",  "Okafor",  "Petrov",  "Quint",   "Rossi",    "Schmidt", "Tanaka",
    "Ulrich",   "Varga",     "Weber",    "Xu",     "Yilmaz",  "Zimmer",  "Alvarez", "Brandt",   "Costa",   "Dubois",
    "Engel",    "Ferreira",  "Gallo",    "Horvat", "Iversen", "Jung",    "Keller",  "Lorenz",   "Meyer",   "Nowak",
    "Olsen",    "Peters",    "Richter",  "Santos", "Thomsen", "Urban",   "Vogel",   "Wolf",     "Young",   "Ziegler"};

struct TLookupValue {
  const char* Key;
  const char* Description;
};

const std::vector<TLookupValue> Priorities = {{"1-Critical", "Stops work for many users"},
                                              {"2-High", "Stops work for one user"},
                                              {"3-Medium", "Work goes on with a workaround"},
                                              {"4-Low", "Cosmetic or wish"}};
const std::vector<TLookupValue> OpenStatuses = {{"New", "Not looked at yet"},
                                                {"Open", "Accepted, not started"},
                                                {"In Progress", "Being worked on"},
                                                {"Waiting", "Waiting for the customer"},
                                                {"Testing", "Fixed, being tested"}};
const std::vector<TLookupValue> ClosedStatuses = {{"Closed", "Done"}, {"Cancelled", "Will not be done"}};
const std::vector<TLookupValue> ExtStatuses = {{"Received", "Customer told we have it"},
                                               {"Scheduled", "Customer told when"},
                                               {"Delivered", "Fix delivered"},
                                               {"Confirmed", "Customer confirmed the fix"}};
const std::vector<TLookupValue> Projects = {
    {"Billing", "Invoices and payments"},   {"Portal", "Customer web portal"},         {"Mobile", "Phone apps"},
    {"Warehouse", "Stock and shipping"},    {"Reporting", "Reports and exports"},      {"Infra", "Servers and network"},
    {"Helpdesk", "First-level support"},    {"Migration", "Move to the new platform"}, {"Security", "Audits and fixes"},
    {"Payroll", "Salaries and time sheets"}};
const std::vector<TLookupValue> Companies = {
    {"Acme Tools", "Hardware retail"},        {"Birchwood Bank", "Regional bank"},
    {"Cobalt Logistics", "Freight"},          {"Delta Foods", "Food wholesale"},
    {"Evergreen Clinics", "Health care"},     {"Fjord Shipping", "Shipping"},
    {"Granite Insurance", "Insurance"},       {"Harbor Hotels", "Hotels"},
    {"Iris Pharma", "Pharmacy chain"},        {"Juniper Energy", "Utilities"},
    {"Kestrel Air", "Charter flights"},       {"Lumen Media", "Publishing"},
    {"Meridian Council", "Local government"}, {"Northwind Traders", "Import and export"},
    {"Orchid Fashion", "Clothing"},           {"Pioneer Schools", "Education"},
    {"Quarry Works", "Building materials"},   {"Redwood Realty", "Property"},
    {"Summit Sports", "Sporting goods"},      {"Tidewater Labs", "Research"},
    {"Internal", "Our own departments"}};
const std::vector<TLookupValue> Products = {{"Ledger", "Accounting suite"},       {"ShopFront", "Web shop"},
                                            {"StockPilot", "Warehouse system"},   {"TimeCard", "Time recording"},
                                            {"DocVault", "Document archive"},     {"MailRelay", "Mail gateway"},
                                            {"FieldApp", "Mobile field service"}, {"ReportHub", "Reporting server"}};
const std::vector<TLookupValue> ReqTypes = {{"Bug", "Something does not work"},
                                            {"Feature", "Something new"},
                                            {"Task", "Planned work"},
                                            {"Question", "How do I ..."},
                                            {"Support", "Help for a user"}};
const std::vector<TLookupValue> Regions = {{"north", "Northern region"},
                                           {"south", "Southern region"},
                                           {"east", "Eastern region"},
                                           {"west", "Western region"},
                                           {"central", "Head office"}};

const std::array<const char*, 40> Subjects = {
    "Invoice export",      "Login page",          "Nightly backup",   "Printer on floor 3", "VPN client",
    "Report builder",      "Password reset mail", "Customer search",  "Stock count screen", "Shipping labels",
    "Time sheet approval", "Dashboard",           "Archive upload",   "Mail relay",         "Order import",
    "Tax report",          "Barcode scanner",     "Payment reminder", "User settings",      "Price list",
    "Delivery notes",      "Holiday planner",     "Single sign-on",   "Audit log",          "Data warehouse load",
    "PDF printout",        "Mobile sync",         "Credit note",      "Address book",       "Product catalogue",
    "Monthly statement",   "Supplier portal",     "Help text",        "Session timeout",    "File share",
    "Phone app",           "Salary run",          "Contract renewal", "Network switch",     "Database server"};
const std::array<const char*, 30> Problems = {"fails with a timeout",
                                              "shows wrong totals",
                                              "is slow since the update",
                                              "needs a new column",
                                              "crashes on start",
                                              "rejects valid input",
                                              "loses the last entry",
                                              "prints blank pages",
                                              "sends duplicate mails",
                                              "shows old data",
                                              "cannot be opened",
                                              "needs a filter by date",
                                              "hangs when saving",
                                              "has a typo",
                                              "ignores the language setting",
                                              "should remember the sort order",
                                              "fails for large files",
                                              "needs an export to CSV",
                                              "shows an error after login",
                                              "rounds amounts wrongly",
                                              "must support two currencies",
                                              "needs a better layout",
                                              "does not refresh",
                                              "logs users out",
                                              "shows the wrong time zone",
                                              "needs access for a new team",
                                              "uses the old logo",
                                              "is missing entries",
                                              "double counts returns",
                                              "needs a yearly summary"};
const std::array<const char*, 24> Sentences = {"The problem started after the last release.",
                                               "It happens every morning between eight and nine.",
                                               "Only users of the branch office are affected.",
                                               "A screenshot was sent by mail.",
                                               "The customer needs this before the end of the month.",
                                               "Restarting the program does not help.",
                                               "The same steps work on the test system.",
                                               "Several users reported it independently.",
                                               "It seems to depend on the size of the data.",
                                               "The log shows a connection error at that time.",
                                               "A workaround exists but costs time every day.",
                                               "Please check with the product team first.",
                                               "This was discussed in the last weekly meeting.",
                                               "The old version did not have this problem.",
                                               "It can be reproduced with the demo account.",
                                               "The request came in by phone.",
                                               "Management asked for an estimate.",
                                               "The fix should also cover the mobile app.",
                                               "Data of other customers must not be touched.",
                                               "The effort is hard to guess before analysis.",
                                               "It is related to the change of the mail server.",
                                               "Users in the night shift see it most often.",
                                               "The documentation needs an update as well.",
                                               "The customer offered to test a preview."};
const std::array<const char*, 12> Resolutions = {
    "Fixed in the next release.",       "Configuration corrected on the server.",
    "User error, explained the steps.", "Duplicate of an older request.",
    "Cannot be reproduced any more.",   "Index rebuilt, speed is back.",
    "Added the requested column.",      "Patched and deployed.",
    "Customer withdrew the request.",   "Replaced the faulty hardware.",
    "Documentation updated.",           "Permissions corrected."};
const std::array<const char*, 16> NoteTexts = {"Called the customer, waiting for log files.",
                                               "Log files received, analysing.",
                                               "Found the cause, preparing a fix.",
                                               "Fix is on the test system.",
                                               "Asked the team lead for priority.",
                                               "Customer confirmed the workaround.",
                                               "Moved to the next sprint.",
                                               "Needs a decision from product management.",
                                               "Reproduced on my machine.",
                                               "Estimate: two days.",
                                               "Deployment planned for Friday.",
                                               "Reminder sent to the customer.",
                                               "Second-level support involved.",
                                               "Vendor ticket opened.",
                                               "Test passed, ready to close.",
                                               "Related to the network outage last week."};

constexpr double SpanDays = 5 * 365.25;   // requests spread over five years

// The field rules of the work-request table a site sets up first: every field
// of the form that takes its values from a lookup table names it (the person
// fields the people table), the date fields shown with a date button get the
// calendar, a new request starts in an open status at medium priority, it
// cannot be saved without a title and an owner, and each field carries usage
// notes (Help > Usage Notes in the work-request window).
struct TDemoRule {
  const std::string* Field;
  const std::string* LookupTab;   // null: none
  bool Calendar;
  const char* Default;   // null: none
  bool Required;
  const char* Notes;
};
const std::array<TDemoRule, 15> LogRules = {{
    {&fldTitle, nullptr, false, nullptr, true,
     "A short summary of the work in a few words: what is wrong or what is wanted. The title shows in every "
     "list and in the subject of notification mail. A request cannot be saved without one."},
    {&fldPriority, &tblPriority, false, "3-Medium", false,
     "How urgent the work is: 1-Critical stops work for many users, 2-High stops work for one user, 3-Medium "
     "has a workaround, 4-Low is cosmetic or a wish. A new request starts at 3-Medium."},
    {&fldStatus, &tblStatus, false, "New", false,
     "Where the request stands. New, Open, In Progress, Waiting and Testing are open statuses; Closed and "
     "Cancelled close the request, and saving it then fills in the close date and the closer. A new request "
     "starts as New."},
    {&fldExtStatus, &tblExtStat, false, nullptr, false,
     "What the customer has been told: Received, Scheduled, Delivered or Confirmed."},
    {&fldCustomer, &tblCompany, false, nullptr, false,
     "The company the work is done for; Internal for our own departments."},
    {&fldProduct, &tblProduct, false, nullptr, false, "The product the request is about."},
    {&fldProject, &tblProject, false, nullptr, false,
     "The project the work belongs to. A new request takes the default project of the person who enters it."},
    {&fldReqType, &tblReqType, false, nullptr, false, "The kind of request: Bug, Feature, Task, Question or Support."},
    {&fldTarget, &tblTarget, true, nullptr, false,
     "The release the work is aimed at. Releases that have shipped are inactive and can no longer be chosen."},
    {&fldNxtAction, nullptr, true, nullptr, false,
     "The day the next step is due. The date button beside the field opens a calendar."},
    {&fldOwner, &tblPeople, false, nullptr, true,
     "The person responsible for the work until it is closed. A request cannot be saved without an owner."},
    {&fldCoOwner, &tblPeople, false, nullptr, false,
     "A second person who shares the work. The co-owner cannot be the owner."},
    {&fldAuthor, &tblPeople, false, nullptr, false, "Who entered the request: the person who started it."},
    {&fldClosedBy, &tblPeople, false, nullptr, false,
     "Who closed the request. Saving a closing status fills in the person who saves it when the field is "
     "empty; only the closer and administrators may close the request or change it once closed."},
    {&fldDescription, nullptr, false, nullptr, false,
     "What happened, where and when, and what is expected: enough for someone else to start the work."},
}};

}   // namespace

TDemoDataCounts FillDemoData(TDatabase& database, int64_t count, uint64_t seed, const TDemoProgress& progress) {
  EnsureDataDictionary();
  if (count < 0) throw ESchemaError("The number of demo requests cannot be negative");
  if (count > MaxDemoRequests)
    throw ESchemaError("At most " + std::to_string(MaxDemoRequests) + " demo requests can be written, not " +
                       std::to_string(count));
  if (!database.TableExists(tblLog) || !database.TableExists(tblPeople))
    throw ESchemaError("The database " + database.FileName() + " is not an installed Kestro database");
  if (database.QueryValue("SELECT COUNT(*) FROM " + QuoteIdent(tblLog)).AsInteger() != 0)
    throw ESchemaError("The database " + database.FileName() +
                       " already holds work requests; demo data goes only into a new database");
  if (database
          .QueryValue("SELECT COUNT(*) FROM " + QuoteIdent(tblPeople) + " WHERE " +
                          QuoteIdent(LookupKeyField(tblPeople)) + " <> ?",
                      {AdminLoginId})
          .AsInteger() != 0)
    throw ESchemaError("The database " + database.FileName() +
                       " already holds people; demo data goes only into a new database");

  TRandom random(seed);
  TDemoDataCounts counts;
  // Nothing in the history happens after the moment of the run: the times of
  // the newest requests are held at it.
  const TDateTime now = NowDateTime();
  const TDateTime today = DateOf(now);
  const TDateTime firstDay = today - SpanDays;

  // A big page cache while filling keeps the index pages of Log in memory;
  // put back when the fill ends, done or not. The journal mode stays: other
  // programs may use the database between the batches.
  struct TRestoreCacheSize {
    TDatabase& Database;
    int64_t CacheSize;
    ~TRestoreCacheSize() {
      try {
        Database.ExecSQL("PRAGMA cache_size = " + std::to_string(CacheSize));
      } catch (...) {
        // A connection setting only; the data is in either way.
      }
    }
  } restore{database, database.QueryValue("PRAGMA cache_size").AsInteger()};
  database.ExecSQL("PRAGMA cache_size = -262144");

  // The people and lookups go in with the first batch, so a fill stopped
  // before it leaves a database that can be filled again.
  std::optional<TTransaction> transaction;
  transaction.emplace(database);
  auto commitBatch = [&](int64_t done) {
    transaction->Commit();
    transaction.reset();
    if (progress) progress(done, count);
  };

  // People: 50 persons; three of them have left (inactive).
  std::vector<TPerson> people;
  {
    std::string sql =
        InsertSQL(tblPeople, {LookupKeyField(tblPeople), fldFirstName, fldLastName, fldFullName, fldNetLogin, fldEmail,
                              fldPerm, fldAccessID, fldDefaultProject, fldProfileType, fldInactive, fldPassword});
    // Every demo person gets ADMIN's password hash: the one password the
    // install printed opens every demo account.
    const std::string adminHash = PersonPasswordHash(database, AdminLoginId);
    const TValue password = adminHash.empty() ? TValue() : TValue(adminHash);
    for (size_t i = 0; i < FirstNames.size(); ++i) {
      TPerson person;
      person.First = FirstNames[i];
      person.Last = LastNames[i];
      person.LoginId = UpperCase(person.First.substr(0, 1) + person.Last);
      person.Inactive = i % 17 == 16;
      std::string perm = i < 2 ? "System" : i < 8 ? "Admin" : i % 23 == 22 ? "Guest" : "User";
      // The rights check value guards the group of an active person; a guest
      // or a person who left carries none.
      TValue accessId;
      if (!person.Inactive && !SameText(perm, "Guest"))
        accessId = int64_t(AccessCheckValue(person.LoginId + "|" + perm));
      database.ExecSQL(sql, {person.LoginId, person.First, person.Last, person.First + " " + person.Last,
                             LowerCase(person.First + "." + person.Last),
                             LowerCase(person.First + "." + person.Last) + "@example.com", perm, accessId,
                             Projects[i % Projects.size()].Key, 0, person.Inactive ? 1 : 0, password});
      people.push_back(person);
    }
    counts.People = int64_t(people.size());
  }
  std::vector<const TPerson*> active;
  for (const auto& person : people)
    if (!person.Inactive) active.push_back(&person);

  // Lookup values.
  auto fillLookup = [&](const std::string& table, const std::vector<TLookupValue>& values) {
    std::string sql = InsertSQL(table, {LookupKeyField(table), fldLookupsDescription, fldInactive});
    for (const auto& value : values) database.ExecSQL(sql, {value.Key, value.Description, 0});
    counts.LookupRows += int64_t(values.size());
  };
  fillLookup(tblPriority, Priorities);
  fillLookup(tblExtStat, ExtStatuses);
  fillLookup(tblProject, Projects);
  fillLookup(tblCompany, Companies);
  fillLookup(tblProduct, Products);
  fillLookup(tblReqType, ReqTypes);
  {
    // A status closes its request when its action is 1.
    std::string sql = InsertSQL(tblStatus, {fldStatus, fldLookupsDescription, fldAction, fldClose, fldInactive});
    for (const auto& value : OpenStatuses) database.ExecSQL(sql, {value.Key, value.Description, 0, 0, 0});
    for (const auto& value : ClosedStatuses) database.ExecSQL(sql, {value.Key, value.Description, 1, 1, 0});
    counts.LookupRows += int64_t(OpenStatuses.size() + ClosedStatuses.size());
  }
  std::vector<std::string> targets;   // the active ones: the releases requests are still aimed at
  {
    // One release a quarter, from two years back to one year ahead.
    std::string sql = InsertSQL(tblTarget, {fldTarget, fldLookupsDescription, fldDeliveryDate, fldInactive});
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, msec = 0;
    DecodeDateTime(today, year, month, day, hour, minute, second, msec);
    for (int q = -8; q <= 4; ++q) {
      int quarter = (year * 4 + (month - 1) / 3) + q;
      int y = quarter / 4, m = (quarter % 4) * 3 + 3;
      std::string name = "Release " + std::to_string(y) + "." + std::to_string(quarter % 4 + 1);
      TDateTime delivery = EncodeDateTime(y, m, 28);
      const bool past = q < -2;
      database.ExecSQL(sql, {name, "Quarterly release", delivery, past ? 1 : 0});
      if (!past) targets.push_back(name);
      ++counts.LookupRows;
    }
  }
  {
    // One user-defined table kept in the shared Lookups table.
    std::string table = LowerCase(UserTables[0]);
    std::string sql = InsertSQL(tblLookups, {fldTable, fldField, fldLookupsDescription, fldSort, fldInactive});
    double sort = 1;
    for (const auto& value : Regions) database.ExecSQL(sql, {table, value.Key, value.Description, sort++, 0});
    counts.LookupRows += int64_t(Regions.size());
  }
  {
    // The field rules of Log, each written only where the database has no
    // rule of that field yet, under the spelling the rules window keeps
    // (table and field upper-case), so the window edits these very rows.
    const std::string sql =
        InsertSQL(tblRules, {fldRuleTableName, fldRuleFieldName, fldRuleLookupTab, fldRuleDefault, fldRuleProtected,
                             fldRuleCharCase, fldRuleRequired, fldRuleCalendar, fldRuleFlags, fldRuleHelp});
    const std::string exists = "SELECT COUNT(*) FROM " + QuoteIdent(tblRules) + " WHERE UPPER(" +
                               QuoteIdent(fldRuleTableName) + ") = UPPER(?) AND UPPER(" + QuoteIdent(fldRuleFieldName) +
                               ") = UPPER(?)";
    for (const TDemoRule& rule : LogRules) {
      if (database.QueryValue(exists, {tblLog, *rule.Field}).AsInteger() != 0) continue;
      database.ExecSQL(sql,
                       {UpperCase(tblLog), UpperCase(*rule.Field), rule.LookupTab ? TValue(*rule.LookupTab) : TValue(),
                        rule.Default ? TValue(std::string(rule.Default)) : TValue(), 0, 0, rule.Required ? 1 : 0,
                        rule.Calendar ? 1 : 0, 0, std::string(rule.Notes)});
      ++counts.Rules;
    }
  }
  {
    // Revision stamps of the filled lookup tables.
    std::string sql = InsertSQL(tblRevTable, {fldRevTableName, fldRevision, fldInfo});
    std::vector<std::string> stamped = {tblPriority, tblExtStat, tblProject, tblCompany, tblProduct,
                                        tblReqType,  tblStatus,  tblTarget,  tblPeople,  UserTables[0]};
    for (const auto& name : stamped) database.ExecSQL(sql, {LowerCase(name), NowDateTime(), ""});
  }

  // Work requests with their notes, relations and change records. A batch
  // holds each of its requests whole; a relation row stored under an older
  // request of an earlier batch belongs to the newer request that made it.
  // The indexes are kept up to date row by row rather than made again at the
  // end: other programs use the database between the batches, and a fill
  // stopped part way must leave it whole.
  const std::string logSQL = InsertSQL(
      tblLog, {fldID,         fldTitle,    fldPriority,   fldResolution, fldResAuthor, fldResUpdate, fldDescription,
               fldDescAuthor, fldDescDate, fldDiscussCmt, fldNxtAction,  fldUpdated,   fldUpdatedBy, fldCloseDate,
               fldClosed,     fldClosedBy, fldOpenDate,   fldCreateDate, fldOwner,     fldCoOwner,   fldAuthor,
               fldApproved,   fldStatus,   fldIntRefID,   fldExtRefID,   fldExtStatus, fldEstEffort, fldActEffort,
               fldTarget,     fldCustomer, fldProduct,    fldProject,    fldReqType,   fldFlagCmt});
  const std::string noteSQL =
      InsertSQL(tblLogCmt, {fldID, fldCommentID, fldCommentType, fldComments, fldLogCmtUpdatedBy, fldCommentDate});
  const std::string relationSQL = InsertSQL(tblLogRel, {fldID, fldRelation, fldOtherID});
  const std::string changeSQL = InsertSQL(tblLogChg, {fldID, fldChangeID, fldUpdated, fldUpdatedBy, fldChangeInfo});

  const std::string logTitle = tblLog;   // section title of the change records
  const std::string edits = "[" + logTitle + ".Edits]\r\n";
  const std::string newStatus = OpenStatuses[0].Key;   // the status of a request when it is made
  int64_t changeId = 0;
  TValues row(34);
  for (int64_t id = 1; id <= count; ++id) {
    if (!transaction) transaction.emplace(database);
    const double age = count > 1 ? 1.0 - double(id - 1) / double(count - 1) : 0.0;   // 1 oldest, 0 newest
    // Days in order of the ids, during office hours.
    const TDateTime created =
        std::min(now, DateOf(firstDay + SpanDays * (1.0 - age)) + (8.0 + random.Unit() * 10.0) / 24.0);
    const TDateTime opened = std::min(now, created + (random.Chance(0.3) ? random.Unit() * 2.0 : 0.0));
    const TPerson& author = *random.Pick(active);
    // Owners are active people, so every request can be saved as it stands.
    // (The draw that once chose an owner who has left is still made: the
    // seeds keep giving the rest of the requests they gave.)
    random.Next();
    const TPerson& owner = *random.Pick(active);
    const bool closed = random.Chance(0.05 + 0.9 * age);
    const std::string title = std::string(random.Pick(Subjects)) + " " + random.Pick(Problems);
    std::string description = random.Pick(Sentences);
    description += " ";
    description += random.Pick(Sentences);
    if (random.Chance(0.5)) description += std::string(" ") + random.Pick(Sentences);
    const TLookupValue& status =
        closed ? (random.Chance(0.88) ? ClosedStatuses[0] : ClosedStatuses[1]) : random.Pick(OpenStatuses);
    const TDateTime closeDate = closed ? std::min(now, opened + 0.1 + random.Unit() * random.Unit() * 60.0) : 0.0;
    const TPerson& closer = random.Chance(0.7) ? owner : *random.Pick(active);
    const TDateTime updated = closed ? closeDate : std::min(now, opened + random.Unit() * 30.0);
    const double estimate = random.Chance(0.7) ? double(1 + random.Below(80)) * 0.5 : 0.0;

    std::fill(row.begin(), row.end(), TValue());
    row[0] = id;
    row[1] = title;
    row[2] = random.Pick(Priorities).Key;
    if (closed) {
      row[3] = std::string(random.Pick(Resolutions));
      row[4] = closer.LoginId;
      row[5] = closeDate;
    }
    row[6] = description;
    row[7] = author.LoginId;
    row[8] = created;
    row[9] = 0;
    if (!closed && random.Chance(0.4)) row[10] = DateOf(today + double(random.Below(21) - 5));
    row[11] = updated;
    row[12] = closed ? closer.LoginId : owner.LoginId;
    if (closed) row[13] = closeDate;
    row[14] = closed ? 1 : 0;
    if (closed) row[15] = closer.LoginId;
    row[16] = opened;
    row[17] = created;
    row[18] = owner.LoginId;
    if (random.Chance(0.3)) row[19] = random.Pick(active)->LoginId;
    row[20] = author.LoginId;
    row[21] = 0;
    row[22] = status.Key;
    row[23] = "KR-" + std::to_string(10000 + id);
    if (random.Chance(0.25)) row[24] = "EXT-" + std::to_string(random.Below(900000) + 100000);
    if (random.Chance(0.3)) row[25] = random.Pick(ExtStatuses).Key;
    if (estimate > 0) row[26] = estimate;
    // Actual effort in half hours, as people book it.
    if (closed && estimate > 0) row[27] = std::round(estimate * (0.5 + random.Unit()) * 2) / 2;
    if (random.Chance(0.35)) row[28] = random.Pick(targets);
    row[29] = random.Pick(Companies).Key;
    row[30] = random.Pick(Products).Key;
    row[31] = random.Pick(Projects).Key;
    row[32] = random.Pick(ReqTypes).Key;
    row[33] = 0;
    database.ExecSQL(logSQL, row);

    // Notes: ids count down from -1 within the request.
    const double pick = random.Unit();
    const int notes = pick < 0.40 ? 0 : pick < 0.75 ? 1 : pick < 0.92 ? 2 : 3;
    const TDateTime noteEnd = closed ? closeDate : std::max(updated, opened);
    for (int n = 1; n <= notes; ++n) {
      TDateTime when = opened + (noteEnd - opened) * double(n) / double(notes + 1);
      database.ExecSQL(noteSQL, {id, -n, ctNote, std::string(random.Pick(NoteTexts)), random.Pick(active)->LoginId, when});
      ++counts.Notes;
    }

    // Relations, always stored in both directions: a child names an earlier
    // request as its parent (one parent at most, and parents are older, so
    // the parent chain never loops); some requests have an earlier peer.
    if (id > 20 && random.Chance(0.08)) {
      int64_t parent = id - 1 - random.Below(int(std::min<int64_t>(id - 1, 500)));
      database.ExecSQL(relationSQL, {id, 1, parent});
      database.ExecSQL(relationSQL, {parent, 2, id});
      counts.Relations += 2;
    }
    if (id > 20 && random.Chance(0.04)) {
      int64_t peer = id - 1 - random.Below(int(std::min<int64_t>(id - 1, 2000)));
      database.ExecSQL(relationSQL, {id, 0, peer});
      database.ExecSQL(relationSQL, {peer, 0, id});
      counts.Relations += 2;
    }

    // Change records, each listing its fields in the order of Log: the
    // creation as a new request, then the step to the status the request has
    // now (with the closer, when it was closed).
    std::string info = edits + fldTitle + ".2=" + title + "\r\n" + fldOwner + ".2=" + owner.LoginId + "\r\n" +
                       fldStatus + ".2=" + newStatus + "\r\n";
    database.ExecSQL(changeSQL, {id, ++changeId, created, author.LoginId, info});
    ++counts.Changes;
    if (closed) {
      info = edits + fldClosedBy + ".2=" + closer.LoginId + "\r\n" + fldStatus + ".1=" + newStatus + "\r\n" +
             fldStatus + ".2=" + status.Key + "\r\n";
      database.ExecSQL(changeSQL, {id, ++changeId, closeDate, closer.LoginId, info});
      ++counts.Changes;
    } else if (status.Key != newStatus) {
      info = edits + fldStatus + ".1=" + newStatus + "\r\n" + fldStatus + ".2=" + status.Key + "\r\n";
      database.ExecSQL(changeSQL, {id, ++changeId, updated, owner.LoginId, info});
      ++counts.Changes;
    }
    ++counts.Requests;
    if (id % DemoBatchSize == 0 || id == count) commitBatch(id);
  }
  if (transaction) commitBatch(0);   // no requests: the people and lookups alone
  // The query planner learns what the tables now hold.
  database.UpdateStatistics();
  return counts;
}
