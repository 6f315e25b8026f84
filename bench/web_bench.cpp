// web_bench: the web pages in their host against the filtered table read
// directly, on the same database in the same run.
//
//   web_bench [folder] [rows]
//
// The database comes as in the other benches (default: 1,000,000 demo
// requests in a temporary folder). The program WRITES into the folder: the
// first 32 active people of the group "User" get web access, a known
// password and the tab file WebBench.pkp of the folder (two tabs: the shared
// "Urgent Open" sorted by owner, and "All Requests", every request in index
// order), and the folder gets the extension's folder KestroWeb/ -- give it a
// copy, never a database in use. The people are set back so before every
// start of the host (a sort or a filter over the web makes their tab
// profiles private).
//
// Each case runs the real host (kestrowebhost) with clients of libcurl, one
// login each, in threads of their own; there may be more clients than
// people: clients then share people, each with its own login and context.
//   first_page      one client: the login and the first page of the tab (its
//                   scan); base: a filtered table loads the same tab, opens,
//                   scans and reads the page's cells (median of 3)
//   last_page       one client: the last page of "All Requests" (after its
//                   first page; median of 5); base: the table on the same
//                   tab moving to the same rows from its first page (Last,
//                   then back to the page's first row) and reading them
//   title_sort      one client: the header sort by Title of the first tab
//                   (a post to quicksort, answered by the sorted list's
//                   first page) on a host that has not sorted so before
//                   (median of 3 hosts); base: the open table's Sorts set to
//                   the title, its scan and first page. A comment line
//                   gives a second client's same sort on a host that keeps
//                   the sorted list.
//   find            one client: a find (a post to applyfind) of a text some
//                   requests hold and the first page of its find list, on a
//                   new host each time (median of 3); base: the desktop's
//                   quick search (SetQuickSearch on a new table, opened,
//                   which scans, and its first page)
//   paging_N        N clients paging through the first tab (page 2, 3, ...
//                   25 and back) for WEB_BENCH_SECONDS; client i logs in at
//                   i times a third of the run over N, so the logins spread
//                   over the run's first third; base: N threads, each its
//                   own connection and scanned table, moving to the same
//                   pages' rows and reading the shown fields' texts, as many
//                   pages as the clients read. Times are a thread's time a
//                   page: the sum of the clients' (threads') paging times
//                   over the pages read (the same pages on both sides).
//   mixed_N         N clients (logins spread the same way), each in a loop:
//                   a page of the first tab, a header sort of it (Title,
//                   Priority, Owner in turn), a filter of it (a condition on
//                   the status: Open, New in turn), a find (two texts in
//                   turn) with its list's first page; base: N threads doing
//                   the same on their tables (sort: the Sorts set and a
//                   scan; filter: the condition set and a scan; find: the
//                   quick search), as many actions of each kind as the
//                   clients made. Times are a thread's time an action.
//   slow_clients    1,200 connections from another client address
//                   (127.0.0.2) that each send the start of a request and
//                   then a byte every two seconds, held while one client
//                   asks for the login page ten times, each on a new
//                   connection, and logs in to its first page: the worst
//                   login page in ms against the aim of 1,000 ms (aim:
//                   ratio at most 1); a comment line gives the slow
//                   connections still held, the login's time and what the
//                   slow ones were answered. WEB_BENCH_SLOW=0 leaves it out.
//   web_p99_128     128 clients paging through the first tab as paging_N
//                   does, on the host's default settings (its worker
//                   threads and keep-alive; MaxSessions as below, enough for
//                   them): the p99 of a page in ms against the aim of 250 ms
//                   (aim: ratio at most 1); a comment line gives the pages
//                   per second over the run's second half, p50 and the worst
//                   page. WEB_BENCH_P99=0 leaves it out.
// Comment lines give, for each N, pages (actions) per second over the run's
// second half, p50, p99 and the worst page with the client that waited for
// it, for both sides, the logins with their first pages, and the machine's
// load averages (it may be shared). The host runs with [Settings]
// MaxSessions of Kestroweb.ini set to WEB_BENCH_SLOTS (default 256, enough
// for the clients; WEB_BENCH_SLOTS=10 is the host's own default, under which
// contexts roll out and in: the fairness case). At the end comment lines
// tell whether the aims are met.
//
// WEB_BENCH_SECONDS sets the run time of a paging or mixed case (default
// 10), WEB_BENCH_CLIENTS the paging client counts (default "8 32 128"),
// WEB_BENCH_MIXED the mixed ones (default "8 32"; "0" for none),
// WEB_BENCH_SLOTS the session slots, WEB_BENCH_LIST_CACHE the host's
// [Settings] ListCacheEntries (unset: the host's default) and
// WEB_BENCH_HOST_THREADS the host's worker threads (--threads; unset: the
// host's default); WEB_BENCH_SINGLE=0 leaves out the one-client cases.
#include "data/AppUtils.h"
#include "data/Crypt.h"
#include "data/FilterTable.h"
#include "data/Filters.h"
#include "data/Globals.h"
#include "data/IniMemo.h"
#include "data/KestroDB.h"
#include "data/KestroSchema.h"
#include "data/QuickSearch.h"
#include "data/RecordSets.h"
#include "data/VeskTabList.h"
#include "engine/Database.h"
#include "engine/Query.h"

#include "../tests/web/SlowClients.h"
#include "../tests/web/WebHost.h"
#include "BenchDatabase.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr const char* BenchPassword = "bench-Passw0rd-7";
constexpr const char* BenchTabFile = "WebBench.pkp";
constexpr int BenchPeople = 32;
constexpr int PageRows = 20;        // the web's default ListLines
constexpr int MaxPage = 25;         // the paging goes up to this page and back
constexpr int UrgentTab = 0;        // "Urgent by Owner" in the tab file
constexpr int AllTab = 1;           // "All Requests"
constexpr int AllOpenRecords = 3;   // the record set of both tabs' ranges and of the finds
constexpr int MaxClients = 1024;

double MsSince(TClock::time_point start) {
  return std::chrono::duration<double, std::milli>(TClock::now() - start).count();
}

double SecondsSince(TClock::time_point start) { return std::chrono::duration<double>(TClock::now() - start).count(); }

double Percentile(std::vector<double> values, double part) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, size_t(double(values.size()) * part))];
}

// Pages 2, 3, ... MaxPage, then down to 1 and up again.
int PageAt(int step, int pages) {
  const int top = std::max(2, std::min(MaxPage, pages));
  const int cycle = 2 * (top - 1);
  const int at = (step + 1) % cycle;   // step 0 is page 2
  return at <= top - 1 ? at + 1 : 2 * top - at - 1;
}

// ---- the actions of the mixed case ----

enum TActionKind { akPage, akSort, akFilter, akFind, akKinds };
const char* const KindNames[akKinds] = {"page", "sort", "filter", "find"};

// The sorts offered by the headers: the label posted and the field.
struct TSortColumn {
  const char* Label;
  const std::string* Field;
};
const TSortColumn SortColumns[] = {{"Title", &fldTitle}, {"Priority", &fldPriority}, {"Owner", &fldOwner}};
const char* const FilterStatuses[] = {"Open", "New"};
// Texts some requests hold (in their titles), a few in a hundred.
const char* const FindTexts[] = {"Barcode scanner", "time zone"};

// Step s of a mixed client: a page, a sort, a filter, a find, in turn.
struct TMixedStep {
  int Kind = akPage;
  int Page = 2;
  TSortColumn Sort{};
  std::string Status;
  std::string FindText;
};

TMixedStep MixedStep(int step) {
  TMixedStep s;
  const int round = step / akKinds;
  s.Kind = step % akKinds;
  s.Page = 2 + round % 4;
  s.Sort = SortColumns[round % 3];
  s.Status = FilterStatuses[round % 2];
  s.FindText = FindTexts[round % 2];
  return s;
}

// ---- the server folder ----

// The tab file: the shared "Urgent Open" (open requests of priority
// 1-Critical or 2-High) sorted by owner, and the shared "All Requests".
std::string TabText(TDatabase& database, const std::string& folder) {
  TVeskTabList list;
  list.SetDatabase(&database);
  TIniMemo shared((std::filesystem::path(folder) / DefaultTabFileName).string());
  TFilterTable* tab = list.AddTab("Urgent by Owner", -1);
  tab->LoadFromIni(&shared, "Tab6", nullptr, 2);
  tab->SetDatabase(&database);
  tab->Sorts().Add(fldOwner);
  tab->SetSortOrFilter(true);
  TFilterTable* all = list.AddTab("All Requests", -1);
  all->LoadFromIni(&shared, "Tab5", nullptr, 2);
  all->SetDatabase(&database);
  TIniMemo memo;
  memo.SetNoFieldSync(true);
  list.SaveToIniMemo(memo);
  memo.WriteString("Tab1:Table", "DatabaseName", std::string());
  memo.WriteString("Tab2:Table", "DatabaseName", std::string());
  return memo.SaveToText();
}

// The first 32 active people of the group "User": their login ids.
std::vector<std::string> BenchPeopleIds(TDatabase& database) {
  const std::string people = QuoteIdent(database.StoredTableName(tblPeople));
  std::vector<std::string> ids;
  for (const auto& row :
       TQuery::Rows(database,
                    "SELECT " + QuoteIdent(fldLoginID) + " FROM " + people + " WHERE " + QuoteIdent(fldPerm) +
                        " = ? AND " + QuoteIdent(fldInactive) + " = 0 ORDER BY " + QuoteIdent(fldLoginID),
                    {TValue(std::string("User"))}))
    if (ids.size() < size_t(BenchPeople)) ids.push_back(row[0].AsString());
  Check(ids.size() == size_t(BenchPeople), "the database has fewer than 32 active people of the group User");
  return ids;
}

// Web access (0x3000) with the bench's tab file (3) and the password, for
// each of the people; a tab profile made private over the web is left.
void SetWebPeople(const std::string& folder, const std::vector<std::string>& ids) {
  TSession session("WebBenchPeople");
  TDatabase& database = OpenKestroDatabase(session, "People", folder);
  const std::string people = QuoteIdent(database.StoredTableName(tblPeople));
  const std::string hash = HashPassword(BenchPassword, MinPasswordHashIterations);
  for (const auto& id : ids)
    database.ExecSQL(
        "UPDATE " + people + " SET " + QuoteIdent(fldPassword) + " = ?, " + QuoteIdent(fldProfile) + " = ?, " +
            QuoteIdent(fldProfileType) + " = ? WHERE " + QuoteIdent(fldLoginID) + " = ?",
        {TValue(hash), TValue(std::string(BenchTabFile)), TValue(int64_t(0x3000 | tfOwnFile)), TValue(id)});
  session.CloseDatabase("People");
}

struct THostSettings {
  int Slots = 256;          // [Settings] MaxSessions
  int64_t ListCache = -1;   // [Settings] ListCacheEntries; -1: the host's default
  int Threads = 0;          // --threads; 0: the host's default
};

// Gives the people web access, the password and the tab file; the
// extension's folder with its library and settings. The people's login ids.
std::vector<std::string> PrepareServer(const std::string& folder, const THostSettings& host) {
  namespace fs = std::filesystem;
  std::vector<std::string> ids;
  {
    TSession session("WebBenchSetup");
    TDatabase& database = OpenKestroDatabase(session, "Setup", folder);
    ids = BenchPeopleIds(database);
    std::ofstream(fs::path(folder) / BenchTabFile, std::ios::binary) << TabText(database, folder);
    session.CloseDatabase("Setup");
  }
  SetWebPeople(folder, ids);

  const fs::path web = fs::path(folder) / "KestroWeb";
  fs::create_directories(web);
  const fs::path library = web / "libkestroweb.so";
  std::error_code ignored;
  fs::remove(library, ignored);
  fs::create_symlink(KESTROWEB_PATH, library);
  std::ofstream ini(web / "Kestroweb.ini");
  ini << "[Settings]\nServerPath=\nContextLife=10\nMaxSessions=" << host.Slots << "\n";
  if (host.ListCache >= 0) ini << "ListCacheEntries=" << host.ListCache << "\n";
  ini << "[Trace]\nLevel=0\n";
  fs::create_directories(fs::path(folder) / "run");
  return ids;
}

// The host program on 127.0.0.1 and a free port, with the thread count
// asked for.
class TBenchHost {
 public:
  TBenchHost(const std::string& folder, int threads) {
    std::vector<std::string> arguments{WebHostProgram(), "--extension", folder + "/KestroWeb/libkestroweb.so"};
    for (const char* option :
         {"--static", KESTRO_WEB_STATIC_DIR, "--mount", "/kestro/bin", "--address", "127.0.0.1", "--port", "0"})
      arguments.push_back(option);
    if (threads > 0) {
      arguments.push_back("--threads");
      arguments.push_back(std::to_string(threads));
    }
    FProcess.Start(arguments, {"XDG_RUNTIME_DIR=" + folder + "/run"});
    const std::string prefix = "Listening: ";
    std::string line;
    if (!FProcess.ReadLine(line, 60000) || line.rfind(prefix, 0) != 0) {
      FProcess.Stop(SIGKILL);
      throw std::runtime_error("the web host did not start (it told \"" + line + "\")");
    }
    FBaseUrl = line.substr(prefix.size());
  }
  const std::string& BaseUrl() const { return FBaseUrl; }

 private:
  TChildProcess FProcess;
  std::string FBaseUrl;
};

// ---- a browser-less client ----

size_t Append(char* data, size_t size, size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

// The number of the requests a list page shows ("Open Work Request 123").
std::vector<std::string> PageIds(const std::string& page) {
  std::vector<std::string> ids;
  const std::string marker = "Open Work Request ";
  for (size_t at = page.find(marker); at != std::string::npos; at = page.find(marker, at + 1)) {
    const size_t start = at + marker.size();
    ids.push_back(page.substr(start, page.find('\'', start) - start));
  }
  return ids;
}

// One libcurl handle kept for its connection; the context id and the form
// token of the pages it was shown.
class TWebClient {
 public:
  explicit TWebClient(std::string base) : FBase(std::move(base)), FCurl(curl_easy_init()) {
    Check(FCurl != nullptr, "curl_easy_init failed");
    curl_easy_setopt(FCurl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(FCurl, CURLOPT_TIMEOUT, 300L);
    curl_easy_setopt(FCurl, CURLOPT_WRITEFUNCTION, Append);
    curl_easy_setopt(FCurl, CURLOPT_WRITEDATA, &FBody);
  }
  ~TWebClient() { curl_easy_cleanup(FCurl); }
  TWebClient(const TWebClient&) = delete;
  TWebClient& operator=(const TWebClient&) = delete;

  // Posts the login form and follows it to the session's frame, as a
  // browser does; keeps the context id.
  void Login(const std::string& user) {
    const std::string form = "UID=" + Escape(user) + "&PWD=" + BenchPassword;
    Call("tablist", &form, 303);
    char* location = nullptr;
    curl_easy_getinfo(FCurl, CURLINFO_REDIRECT_URL, &location);
    const std::string address = location ? location : "";
    const std::string marker = "tablist?CTX=";
    const size_t at = address.find(marker);
    Check(at != std::string::npos, "the login of " + user + " failed");
    const size_t start = at + marker.size();
    FContext = address.substr(start, address.find('&', start) - start);
    Call("tablist?CTX=" + FContext, nullptr);
  }
  // A page of the list of a tab; its text.
  const std::string& Page(int tab, int page) {
    Call("tasklist?CTX=" + FContext + "&TABNO=" + std::to_string(tab) + "&VLD=pass&PAGENO=" + std::to_string(page),
         nullptr);
    return ListPage("page " + std::to_string(page));
  }
  // A header's sort of the first tab (its form), answered by the list's
  // first page.
  const std::string& Sort(const std::string& label) {
    const std::string form = "CTX=" + Escape(FContext) + "&TABNO=" + std::to_string(UrgentTab) +
                             "&SORT=" + Escape(label) + "&FTK=" + Escape(Token());
    Call("quicksort", &form);
    return ListPage("the sort by " + label);
  }
  // The filter editor's post for the first tab: one condition, the field
  // holding the value, on the tab's record set; answered by the first page.
  const std::string& Filter(const std::string& field, const std::string& value) {
    const std::string lines = "rulf0=" + field + "\nrulb0=000101\nrull0_0=" + value;
    const std::string form = "CTX=" + Escape(FContext) + "&TABNO=" + std::to_string(UrgentTab) +
                             "&USELIST=" + std::to_string(AllOpenRecords) + "&returnv=" + Escape(lines) +
                             "&FTK=" + Escape(Token());
    Call("filterapply", &form);
    return ListPage("the filter on " + value);
  }
  // The find window's post (both memos searched), then the list the answer
  // names: its first page.
  const std::string& Find(const std::string& text) {
    const std::string form = "CTX=" + Escape(FContext) + "&FTK=" + Escape(Token()) + "&FINDEXP=" + Escape(text) +
                             "&USELIST=" + std::to_string(AllOpenRecords) + "&IncDesc=1&IncRes=1";
    Call("applyfind", &form, 303);
    char* location = nullptr;
    curl_easy_getinfo(FCurl, CURLINFO_REDIRECT_URL, &location);
    Check(location != nullptr && std::string(location).find("tasklist?") != std::string::npos,
          "the find named no list");
    const std::string list = location;
    Call(list.substr(list.find("tasklist?")), nullptr);
    return ListPage("the find of " + text);
  }
  // The login page, as a new user's browser asks for it.
  void LoginPage() {
    Call("login", nullptr);
    Check(FBody.find("name=\"UID\"") != std::string::npos, "the login page has no login form");
  }
  // The number of the last page, from the pager of the page shown.
  int LastPageNumber() const {
    const size_t hint = FBody.find("self.status='Last Page ");
    Check(hint != std::string::npos, "the page has no link to its last page");
    const size_t at = FBody.rfind("PAGENO=", hint);
    Check(at != std::string::npos, "the last page's link has no number");
    return std::atoi(FBody.c_str() + at + 7);
  }

 private:
  // The form token of the context, from the forms of the first list page.
  const std::string& Token() {
    Check(!FToken.empty(), "no page with a form token was shown");
    return FToken;
  }
  const std::string& ListPage(const std::string& what) {
    Check(FBody.find("Open Work Request ") != std::string::npos, what + " shows no requests: " + FBody.substr(0, 300));
    if (FToken.empty()) {
      const std::string marker = "name=\"FTK\" value=\"";
      const size_t at = FBody.find(marker);
      Check(at != std::string::npos, "the list page has no form token");
      const size_t start = at + marker.size();
      FToken = FBody.substr(start, FBody.find('"', start) - start);
    }
    return FBody;
  }
  std::string Escape(const std::string& text) {
    char* escaped = curl_easy_escape(FCurl, text.c_str(), int(text.size()));
    std::string result = escaped ? escaped : "";
    curl_free(escaped);
    return result;
  }
  void Call(const std::string& path, const std::string* form, long expected = 200) {
    FBody.clear();
    const std::string url = FBase + path;
    curl_easy_setopt(FCurl, CURLOPT_URL, url.c_str());
    if (form) {
      curl_easy_setopt(FCurl, CURLOPT_POSTFIELDS, form->c_str());
      curl_easy_setopt(FCurl, CURLOPT_POSTFIELDSIZE, long(form->size()));
    } else {
      curl_easy_setopt(FCurl, CURLOPT_HTTPGET, 1L);
    }
    const CURLcode code = curl_easy_perform(FCurl);
    Check(code == CURLE_OK, std::string("HTTP failed: ") + curl_easy_strerror(code));
    long status = 0;
    curl_easy_getinfo(FCurl, CURLINFO_RESPONSE_CODE, &status);
    Check(status == expected, "HTTP status " + std::to_string(status) + " for " + path.substr(0, path.find('?')) +
                                  ": " + FBody.substr(0, 300));
  }

  std::string FBase;
  CURL* FCurl;
  std::string FBody;
  std::string FContext;
  std::string FToken;
};

std::string IdsText(const std::vector<int64_t>& ids) {
  std::string text;
  for (int64_t id : ids) text += (text.empty() ? "" : " ") + std::to_string(id);
  return text;
}

// The web page shows the requests the table read, in the same order.
void CheckSameRows(const std::string& page, const std::vector<int64_t>& ids, const std::string& what) {
  const std::vector<std::string> shown = PageIds(page);
  bool same = shown.size() == ids.size();
  for (size_t i = 0; same && i < shown.size(); ++i) same = shown[i] == std::to_string(ids[i]);
  std::string web;
  for (const auto& id : shown) web += (web.empty() ? "" : " ") + id;
  Check(same, what + ": the web shows other requests than the table (web: " + web + "; table: " + IdsText(ids) + ")");
}

// ---- the filtered table read directly ----

// The columns the web list shows: the user's (the system's default columns)
// and the three indicator fields.
std::vector<std::string> ShownColumns(const std::string& folder) {
  TIniMemo system((std::filesystem::path(folder) / "KestroSys.ini").string());
  TStringList names;
  system.ReadSection("Log:DefaultColumns", names);
  MapNameList(names);
  std::vector<std::string> columns;
  for (int i = 0; i < names.Count(); ++i) columns.push_back(names[i]);
  for (const std::string* name : {&fldDiscuss, &fldOverdue, &fldFlag}) columns.push_back(*name);
  return columns;
}

// A connection of its own with a tab's table on it, as the desktop opens it.
class TDesktopTab {
 public:
  TDesktopTab(const std::string& folder, const std::string& user, const std::vector<std::string>& columns)
      : FSession("WebBenchDesktop"), FUser(user), FColumns(columns) {
    FDatabase = &FSession.OpenDatabase("Desk", folder, false, true);
    FUtils = std::make_unique<TMyAppUtils>(FDatabase, user);
    FFolder = folder;
  }
  ~TDesktopTab() {
    FTable.reset();
    FSession.CloseDatabase("Desk");
  }
  // Loads, opens and scans the tab of the tab file's section, then reads its
  // first page.
  void Open(const char* section = "Tab1") {
    FTable = std::make_unique<TFilterTable>(FDatabase);
    TMyAppUtils* utils = FUtils.get();
    FTable->BeforeOpen.Add([utils](TDataSet& dataSet) { utils->PrepareDataSet(dataSet); });
    FTable->BeforeIniOpenRange.Add(
        [utils](TFilterTable& view, TStringList& lines) { utils->OpenUserRange(view.IndexName(), lines); });
    TIniMemo tabs((std::filesystem::path(FFolder) / BenchTabFile).string());
    FTable->LoadFromIni(&tabs, section, nullptr, 2);
    FTable->SetDatabase(FDatabase);
    FTable->Open();
    FTable->EnsureScanned();
    FFields = ShownFields(*FTable);
    ReadPage(1);
  }
  // Moves to the page's rows and reads the shown fields' texts.
  std::vector<int64_t> ReadPage(int page) {
    FTable->First();
    FTable->MoveBy((page - 1) * PageRows);
    return ReadRows(*FTable, FFields, PageRows);
  }
  // The last page's rows: the table's end, back to the page's first row.
  std::vector<int64_t> ReadLastPage() {
    const int rows = Rows();
    const int shown = rows - (rows - 1) / PageRows * PageRows;
    FTable->Last();
    FTable->MoveBy(-(shown - 1));
    return ReadRows(*FTable, FFields, shown);
  }
  // The view sorted on the field alone (scanned again), its first page.
  std::vector<int64_t> Sort(const std::string& field) {
    FTable->SetSortOrFilter(false);
    FTable->Sorts().Clear();
    FTable->Sorts().Add(field);
    FTable->SetSortOrFilter(true);
    return ReadPage(1);
  }
  // The view's conditions replaced by one, the field holding the value, on
  // the record set of all open requests (scanned again), its first page.
  std::vector<int64_t> Filter(const std::string& field, const std::string& value) {
    FTable->SetSortOrFilter(false);
    TFilterList& conditions = FTable->FilterList();
    conditions.Clear();
    TFilteritem& item = conditions.AddItem();
    item.SetFieldName(field);
    item.SetMatchWhole(true);
    item.SetChanged(0);
    item.SetLevel(1);
    item.SetItemType(fiList);
    item.Add(value);
    SetRecordSet(*FTable, AllOpenRecords, FUser);
    FTable->SetSortOrFilter(true);
    return ReadPage(1);
  }
  // The quick search of the text (every text field and both memos, the open
  // requests) on a table of its own, opened (it scans), its first page.
  std::vector<int64_t> Find(const std::string& text) {
    TFilterTable find(FDatabase);
    find.SetTableName(FTable->TableName());
    find.SetScanning(false);
    find.SetIniOptions(0);
    TMyAppUtils* utils = FUtils.get();
    find.BeforeOpen.Add([utils](TDataSet& dataSet) { utils->PrepareDataSet(dataSet); });
    SetQuickSearch(find, text, QuickSearchFields(*FTable, text, true, true, true), AllOpenRecords, FUser);
    find.Open();
    const std::vector<TField*> fields = ShownFields(find);
    find.First();
    std::vector<int64_t> ids = ReadRows(find, fields, PageRows);
    find.Close();
    return ids;
  }
  int Rows() { return FTable->RecNum(); }

 private:
  std::vector<TField*> ShownFields(TFilterTable& table) const {
    std::vector<TField*> fields;
    for (const auto& name : FColumns)
      if (TField* field = table.FindField(name)) fields.push_back(field);
    return fields;
  }
  static std::vector<int64_t> ReadRows(TFilterTable& table, const std::vector<TField*>& fields, int count) {
    std::vector<int64_t> ids;
    for (int i = 0; i < count && !table.Eof(); ++i) {
      size_t bytes = 0;
      for (TField* field : fields) bytes += field->DisplayText().size();
      Sink = Sink + bytes;
      ids.push_back(table.FieldByName(fldID).AsInteger());
      table.Next();
    }
    return ids;
  }

  TSession FSession;
  TDatabase* FDatabase = nullptr;
  std::string FFolder;
  std::string FUser;
  std::vector<std::string> FColumns;
  std::unique_ptr<TMyAppUtils> FUtils;
  std::unique_ptr<TFilterTable> FTable;
  std::vector<TField*> FFields;
};

// ---- the runs of many clients ----

struct TAction {
  int Step = 0;   // of the client's sequence (PageAt, MixedStep)
  int Kind = akPage;
  double Ms = 0;
  double End = 0;   // seconds since the run's start
};

struct TClientRun {
  double LoginMs = 0;   // the login (web)
  double FirstMs = 0;   // the first page after it (web), the opening (desktop)
  bool In = false;      // logged in (web), opened (desktop)
  double Start = 0;     // seconds since the run's start: the first action's start
  double End = 0;       // the last action's end
  std::vector<TAction> Actions;
  int Failures = 0;
  std::string Failure;
};

struct TRun {
  std::vector<TClientRun> Clients;
  double Seconds = 0;   // the run's wall time
  double AllIn = 0;     // seconds since the start when the last client had its first page
  int Idle = 0;         // clients in that did nothing before the run's end

  size_t Count() const {
    size_t count = 0;
    for (const auto& client : Clients) count += client.Actions.size();
    return count;
  }
  std::vector<double> Times(int kind = -1) const {
    std::vector<double> times;
    for (const auto& client : Clients)
      for (const auto& action : client.Actions)
        if (kind < 0 || action.Kind == kind) times.push_back(action.Ms);
    return times;
  }
  std::vector<double> FirstTimes() const {
    std::vector<double> times;
    for (const auto& client : Clients)
      if (client.In) times.push_back(client.FirstMs);
    return times;
  }
  std::vector<double> LoginTimes() const {
    std::vector<double> times;
    for (const auto& client : Clients)
      if (client.In) times.push_back(client.LoginMs);
    return times;
  }
  // A thread's time an action: the clients' acting times over the actions.
  double MsPerAction() const {
    double seconds = 0;
    for (const auto& client : Clients)
      if (!client.Actions.empty()) seconds += client.End - client.Start;
    const size_t count = Count();
    return count ? seconds * 1000 / double(count) : 0;
  }
  // Actions ended from the time on (seconds since the start) to the run's
  // end, a second.
  double PerSecondFrom(double from) const {
    size_t count = 0;
    for (const auto& client : Clients)
      for (const auto& action : client.Actions)
        if (action.End >= from && action.End <= Seconds) ++count;
    return Seconds > from ? double(count) / (Seconds - from) : 0;
  }
  // The worst action's time and its client.
  std::pair<double, int> Worst() const {
    std::pair<double, int> worst{0, -1};
    for (size_t c = 0; c < Clients.size(); ++c)
      for (const auto& action : Clients[c].Actions)
        if (action.Ms > worst.first) worst = {action.Ms, int(c)};
    return worst;
  }
  // The worst page a client waited for, the first pages after the logins
  // too.
  double WorstPage() const {
    double worst = Worst().first;
    for (const double first : FirstTimes()) worst = std::max(worst, first);
    return worst;
  }
  int Failures() const {
    int count = 0;
    for (const auto& client : Clients) count += client.Failures;
    return count;
  }
  std::string FirstFailure() const {
    for (const auto& client : Clients)
      if (!client.Failure.empty()) return client.Failure;
    return {};
  }
};

struct TBench {
  std::string Folder;
  std::vector<std::string> People;
  std::vector<std::string> Columns;
  THostSettings Host;
  int Rows = 0;   // of the first tab
  double RunSeconds = 10;

  const std::string& Person(int client) const { return People[size_t(client) % People.size()]; }

  // The people set back to the bench's tab file, then a host.
  std::unique_ptr<TBenchHost> StartHost() const {
    SetWebPeople(Folder, People);
    return std::make_unique<TBenchHost>(Folder, Host.Threads);
  }

  // N clients over the run's time: client i logs in at i times a third of
  // the run over N and shows the first tab's first page, then pages (or acts
  // as the mixed case does) until the run's end.
  TRun Web(int clients, bool mixed) const {
    auto host = StartHost();
    TRun run;
    run.Clients.resize(size_t(clients));
    std::atomic<bool> stop{false};
    const int pages = (Rows + PageRows - 1) / PageRows;
    const double spread = RunSeconds / 3;
    const TClock::time_point start = TClock::now() + std::chrono::milliseconds(200);
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c)
      threads.emplace_back([&, c] {
        TClientRun& record = run.Clients[size_t(c)];
        TWebClient client(host->BaseUrl());
        std::this_thread::sleep_until(
            start + std::chrono::duration_cast<TClock::duration>(std::chrono::duration<double>(spread * c / clients)));
        if (stop.load()) return;
        try {
          const auto t0 = TClock::now();
          client.Login(Person(c));
          record.LoginMs = MsSince(t0);
          const auto f0 = TClock::now();
          client.Page(UrgentTab, 1);
          record.FirstMs = MsSince(f0);
          record.In = true;
        } catch (const std::exception& e) {
          ++record.Failures;
          record.Failure = std::string("login: ") + e.what();
          return;
        }
        record.Start = SecondsSince(start);
        int failedInRow = 0;
        for (int step = 0; !stop.load() && failedInRow < 20; ++step) {
          const auto p0 = TClock::now();
          TMixedStep s;
          try {
            if (!mixed) {
              client.Page(UrgentTab, PageAt(step, pages));
            } else {
              s = MixedStep(step);
              switch (s.Kind) {
                case akPage:
                  client.Page(UrgentTab, s.Page);
                  break;
                case akSort:
                  client.Sort(s.Sort.Label);
                  break;
                case akFilter:
                  client.Filter(fldStatus, s.Status);
                  break;
                default:
                  client.Find(s.FindText);
                  break;
              }
            }
            record.Actions.push_back({step, s.Kind, MsSince(p0), SecondsSince(start)});
            failedInRow = 0;
          } catch (const std::exception& e) {
            ++record.Failures;
            ++failedInRow;
            if (record.Failure.empty()) record.Failure = e.what();
          }
        }
        record.End = SecondsSince(start);
      });
    std::this_thread::sleep_until(
        start + std::chrono::duration_cast<TClock::duration>(std::chrono::duration<double>(RunSeconds)));
    stop = true;
    for (auto& thread : threads) thread.join();
    run.Seconds = RunSeconds;
    for (const auto& client : run.Clients)
      if (client.In) {
        run.AllIn = std::max(run.AllIn, client.Start);
        if (client.Actions.empty()) ++run.Idle;
      }
    return run;
  }

  // N threads, each its own connection: the tab opened to its first page,
  // all at once; then each does the steps its client did.
  TRun Desktop(const TRun& web, bool mixed) const {
    const int threads = int(web.Clients.size());
    TRun run;
    run.Clients.resize(size_t(threads));
    const int pages = (Rows + PageRows - 1) / PageRows;
    // The acting starts when every table is open: the last to arrive takes
    // the time before any thread goes on.
    TClock::time_point t0;
    const auto started = [&t0]() noexcept { t0 = TClock::now(); };
    std::barrier start(threads);
    std::barrier acting(threads + 1, started);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
      workers.emplace_back([&, t] {
        TClientRun& record = run.Clients[size_t(t)];
        try {
          TDesktopTab tab(Folder, Person(t), Columns);
          start.arrive_and_wait();
          const auto o0 = TClock::now();
          tab.Open();
          record.FirstMs = MsSince(o0);
          record.In = true;
          acting.arrive_and_wait();
          record.Start = SecondsSince(t0);
          for (const TAction& done : web.Clients[size_t(t)].Actions) {
            const auto p0 = TClock::now();
            if (!mixed) {
              tab.ReadPage(PageAt(done.Step, pages));
            } else {
              const TMixedStep s = MixedStep(done.Step);
              switch (s.Kind) {
                case akPage:
                  tab.ReadPage(s.Page);
                  break;
                case akSort:
                  tab.Sort(*s.Sort.Field);
                  break;
                case akFilter:
                  tab.Filter(fldStatus, s.Status);
                  break;
                default:
                  tab.Find(s.FindText);
                  break;
              }
            }
            record.Actions.push_back({done.Step, done.Kind, MsSince(p0), SecondsSince(t0)});
          }
          record.End = SecondsSince(t0);
        } catch (const std::exception& e) {
          // The barriers cannot be left half way.
          std::fprintf(stderr, "web_bench: %s\n", e.what());
          std::abort();
        }
      });
    acting.arrive_and_wait();
    for (auto& worker : workers) worker.join();
    run.Seconds = SecondsSince(t0);
    return run;
  }
};

// Who: "client" or "thread"; what: "pages" or "actions".
void PrintRun(const char* side, int n, const char* who, const char* what, const TRun& run, double from) {
  const auto worst = run.Worst();
  std::printf("# %-8s %3d %ss: %7zu %s, %8.1f/s (from %.1f s on), p50 %8.3f ms, p99 %8.3f ms, worst %8.1f ms", side, n,
              who, run.Count(), what, run.PerSecondFrom(from), from, Percentile(run.Times(), 0.5),
              Percentile(run.Times(), 0.99), worst.first);
  if (worst.second >= 0)
    std::printf(" (%s %d, of %zu %s)", who, worst.second, run.Clients[size_t(worst.second)].Actions.size(), what);
  std::printf("\n");
}

void PrintFailures(const TRun& run) {
  if (run.Failures() > 0)
    std::printf("# web FAILURES: %d calls failed; the first: %s\n", run.Failures(), run.FirstFailure().c_str());
}

// The machine's load averages (1, 5 and 15 minutes), for the comment lines:
// the machine may be shared.
std::string LoadText() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  if (!(in >> one >> five >> fifteen)) return "unknown";
  return one + " " + five + " " + fifteen;
}

std::vector<int> ReadCounts(const char* variable, std::vector<int> counts) {
  if (const char* text = std::getenv(variable); text && *text) {
    counts.clear();
    std::istringstream in(text);
    for (int n = 0; in >> n;)
      if (n > 0 && n <= MaxClients) counts.push_back(n);
  }
  return counts;
}

// The results the aims look at: name -> ours, base; and the paging's pages
// a second and worst pages.
struct TResults {
  std::map<std::string, std::pair<double, double>> Lines;
  std::map<int, double> PagesPerSecond;
  std::map<int, double> WorstPage;

  void Report(const std::string& name, double ours, double base) {
    ::Report(name.c_str(), ours, base);
    Lines[name] = {ours, base};
  }
  void Aim(const std::string& name, double limit, const char* what) const {
    const auto found = Lines.find(name);
    if (found == Lines.end()) return;
    const double ratio = found->second.second > 0 ? found->second.first / found->second.second : 0;
    std::printf("# aim %-13s ratio %6.2f <= %.1f (%s): %s\n", name.c_str(), ratio, limit, what,
                ratio <= limit ? "met" : "NOT met");
  }
  void PrintAims() const {
    std::printf("# aims\n");
    for (int n : {8, 32, 128}) Aim("paging_" + std::to_string(n), 3, "a page");
    if (const auto found = WorstPage.find(32); found != WorstPage.end())
      std::printf("# aim worst page (first pages too) with 32 clients %.1f ms <= 2000 ms: %s\n", found->second,
                  found->second <= 2000 ? "met" : "NOT met");
    if (const auto eight = PagesPerSecond.find(8); eight != PagesPerSecond.end())
      for (int n : {32, 128})
        if (const auto found = PagesPerSecond.find(n); found != PagesPerSecond.end())
          std::printf("# aim pages/s with %d clients %.1f >= with 8 %.1f: %s\n", n, found->second, eight->second,
                      found->second >= eight->second ? "met" : "NOT met");
    Aim("web_p99_128", 1, "p99 of a page over 250 ms");
    Aim("slow_clients", 1, "the worst login page over 1,000 ms");
    Aim("last_page", 1.5, "the desktop's moving");
    Aim("title_sort", 1.5, "the desktop's sort");
    Aim("find", 1.5, "the desktop's quick search");
  }
};

}   // namespace

int main(int argc, char** argv) {
  try {
    EnsureDataDictionary();
    curl_global_init(CURL_GLOBAL_DEFAULT);
    TBenchFolder folder;
    if (!PrepareBenchFolder(argc, argv, "web_bench", folder)) return 1;
    TBench bench;
    bench.Folder = std::filesystem::absolute(folder.Path).string();
    if (const char* seconds = std::getenv("WEB_BENCH_SECONDS"); seconds && std::atof(seconds) > 0)
      bench.RunSeconds = std::atof(seconds);
    const std::vector<int> counts = ReadCounts("WEB_BENCH_CLIENTS", {8, 32, 128});
    const std::vector<int> mixedCounts = ReadCounts("WEB_BENCH_MIXED", {8, 32});
    const char* singleText = std::getenv("WEB_BENCH_SINGLE");
    const bool single = !singleText || std::string(singleText) != "0";
    const char* slowText = std::getenv("WEB_BENCH_SLOW");
    const bool slowCase = !slowText || std::string(slowText) != "0";
    const char* p99Text = std::getenv("WEB_BENCH_P99");
    const bool p99Case = !p99Text || std::string(p99Text) != "0";
    if (const char* slots = std::getenv("WEB_BENCH_SLOTS"); slots && std::atoi(slots) > 0)
      bench.Host.Slots = std::atoi(slots);
    if (const char* entries = std::getenv("WEB_BENCH_LIST_CACHE"); entries && *entries)
      bench.Host.ListCache = std::max<int64_t>(0, std::atoll(entries));
    if (const char* threads = std::getenv("WEB_BENCH_HOST_THREADS"); threads && std::atoi(threads) > 0)
      bench.Host.Threads = std::atoi(threads);
    bench.People = PrepareServer(bench.Folder, bench.Host);
    bench.Columns = ShownColumns(bench.Folder);
    TResults results;

    // The desktop's first page, and the rows the web must show.
    std::vector<double> deskFirst;
    std::vector<int64_t> firstIds, thirdIds;
    for (int round = 0; round < 3; ++round) {
      TDesktopTab tab(bench.Folder, bench.People[0], bench.Columns);
      const auto t0 = TClock::now();
      tab.Open();
      deskFirst.push_back(MsSince(t0));
      bench.Rows = tab.Rows();
      firstIds = tab.ReadPage(1);
      thirdIds = tab.ReadPage(3);
    }
    Check(bench.Rows > 2 * PageRows, "the tab has too few requests to page");
    std::printf("# %d requests in the tab \"Urgent by Owner\", %d a page; times in ms\n", bench.Rows, PageRows);
    std::printf("# host: MaxSessions=%d (WEB_BENCH_SLOTS), ListCacheEntries=%s, threads %s; %u cores, load %s\n",
                bench.Host.Slots,
                bench.Host.ListCache >= 0 ? std::to_string(bench.Host.ListCache).c_str() : "the host's default",
                bench.Host.Threads > 0 ? std::to_string(bench.Host.Threads).c_str() : "the host's default",
                std::thread::hardware_concurrency(), LoadText().c_str());
    std::printf("%-17s %10s %10s %8s\n", "# name", "ours_ms", "base_ms", "ratio");

    if (single) {
      // One client alone: a new login to the first page, three times.
      {
        auto host = bench.StartHost();
        std::vector<double> webFirst;
        for (int round = 0; round < 3; ++round) {
          TWebClient client(host->BaseUrl());
          const auto t0 = TClock::now();
          client.Login(bench.People[size_t(round)]);
          const std::string first = client.Page(UrgentTab, 1);
          webFirst.push_back(MsSince(t0));
          CheckSameRows(first, firstIds, "first page");
          CheckSameRows(client.Page(UrgentTab, 3), thirdIds, "third page");
        }
        results.Report("first_page", Percentile(webFirst, 0.5), Percentile(deskFirst, 0.5));
      }

      // The last page of "All Requests": page 1, then the last page, in turn.
      {
        TDesktopTab tab(bench.Folder, bench.People[0], bench.Columns);
        tab.Open("Tab2");
        const int allRows = tab.Rows();
        const int lastPage = (allRows + PageRows - 1) / PageRows;
        const std::vector<int64_t> lastIds = tab.ReadLastPage();
        std::vector<double> desk, deskMoving, web;
        for (int round = 0; round < 5; ++round) {
          tab.ReadPage(1);
          const auto t0 = TClock::now();
          tab.ReadLastPage();
          desk.push_back(MsSince(t0));
          const auto m0 = TClock::now();
          tab.ReadPage(lastPage);
          deskMoving.push_back(MsSince(m0));
        }
        auto host = bench.StartHost();
        TWebClient client(host->BaseUrl());
        client.Login(bench.People[0]);
        client.Page(AllTab, 1);
        Check(client.LastPageNumber() == lastPage, "the web's last page is " + std::to_string(client.LastPageNumber()) +
                                                       ", the table's " + std::to_string(lastPage));
        double firstLast = 0;
        for (int round = 0; round < 6; ++round) {
          client.Page(AllTab, 1);
          const auto t0 = TClock::now();
          const std::string page = client.Page(AllTab, lastPage);
          const double ms = MsSince(t0);
          if (round == 0) {
            firstLast = ms;
            CheckSameRows(page, lastIds, "last page");
          } else {
            web.push_back(ms);
          }
        }
        std::printf(
            "# last page %d of \"All Requests\" (%d requests): the web's first %.1f ms; the table moving "
            "there from its first row %.1f ms\n",
            lastPage, allRows, firstLast, Percentile(deskMoving, 0.5));
        results.Report("last_page", Percentile(web, 0.5), Percentile(desk, 0.5));
      }

      // The header sort by Title of the first tab, each time on a new host.
      {
        TDesktopTab tab(bench.Folder, bench.People[0], bench.Columns);
        tab.Open();
        std::vector<int64_t> sortedIds;
        std::vector<double> desk, web;
        for (int round = 0; round < 3; ++round) {
          tab.Sort(fldOwner);
          const auto t0 = TClock::now();
          sortedIds = tab.Sort(fldTitle);
          desk.push_back(MsSince(t0));
        }
        double kept = 0;
        for (int round = 0; round < 3; ++round) {
          auto host = bench.StartHost();
          TWebClient client(host->BaseUrl());
          client.Login(bench.People[size_t(round)]);
          client.Page(UrgentTab, 1);
          const auto t0 = TClock::now();
          const std::string page = client.Sort("Title");
          web.push_back(MsSince(t0));
          CheckSameRows(page, sortedIds, "title sort");
          if (round == 2) {
            TWebClient second(host->BaseUrl());
            second.Login(bench.People[3]);
            second.Page(UrgentTab, 1);
            const auto k0 = TClock::now();
            second.Sort("Title");
            kept = MsSince(k0);
          }
        }
        std::printf("# title sort of %d requests; a second client's on the host that sorted so: %.1f ms\n", bench.Rows,
                    kept);
        results.Report("title_sort", Percentile(web, 0.5), Percentile(desk, 0.5));
      }

      // A find and its list's first page, each time on a new host.
      {
        const std::string text = FindTexts[0];
        TDesktopTab tab(bench.Folder, bench.People[0], bench.Columns);
        tab.Open();
        std::vector<int64_t> foundIds;
        std::vector<double> desk, web;
        for (int round = 0; round < 3; ++round) {
          const auto t0 = TClock::now();
          foundIds = tab.Find(text);
          desk.push_back(MsSince(t0));
        }
        for (int round = 0; round < 3; ++round) {
          auto host = bench.StartHost();
          TWebClient client(host->BaseUrl());
          client.Login(bench.People[size_t(round)]);
          client.Page(UrgentTab, 1);
          const auto t0 = TClock::now();
          const std::string page = client.Find(text);
          web.push_back(MsSince(t0));
          CheckSameRows(page, foundIds, "find");
        }
        std::printf("# find \"%s\" in the open requests' text fields and memos\n", text.c_str());
        results.Report("find", Percentile(web, 0.5), Percentile(desk, 0.5));
      }
    }

    // Slow clients of one machine hold their connections; another user
    // comes.
    if (slowCase) {
      auto host = bench.StartHost();
      const std::string base = host->BaseUrl();
      const size_t colon = base.rfind(':');
      const int port = std::atoi(base.c_str() + colon + 1);
      const std::string load = LoadText();
      TSlowClients slow(port, "127.0.0.2", 1200);
      Check(slow.Count() == 1200, "the machine could not open 1,200 connections");
      std::vector<double> pages;
      for (int round = 0; round < 10; ++round) {
        TWebClient user(base);
        const auto t0 = TClock::now();
        user.LoginPage();
        pages.push_back(MsSince(t0));
      }
      TWebClient user(base);
      const auto l0 = TClock::now();
      user.Login(bench.People[0]);
      user.Page(UrgentTab, 1);
      const double login = MsSince(l0);
      const size_t held = slow.Held();
      std::string told;
      for (const auto& [answer, count] : slow.Outcomes(40)) told += " " + answer + " " + std::to_string(count);
      std::printf(
          "# slow_clients: %zu of 1,200 slow connections still held after the user's pages; login page p50 %.1f "
          "worst %.1f ms; login to the first page %.1f ms; the slow ones were answered:%s; load before %s, after %s\n",
          held, Percentile(pages, 0.5), Percentile(pages, 1.0), login, told.c_str(), load.c_str(), LoadText().c_str());
      results.Report("slow_clients", Percentile(pages, 1.0), 1000);
    }

    // Many clients paging, then many clients of mixed actions.
    for (int pass = 0; pass < 2; ++pass) {
      const bool mixed = pass == 1;
      for (int clients : mixed ? mixedCounts : counts) {
        const std::string load = LoadText();
        const TRun web = bench.Web(clients, mixed);
        PrintFailures(web);
        Check(web.Count() > 0, "no client did anything in the run's time");
        const TRun desk = bench.Desktop(web, mixed);
        const double from = web.Seconds / 2;
        const char* what = mixed ? "actions" : "pages";
        PrintRun(mixed ? "web mix" : "web", clients, "client", what, web, from);
        PrintRun(mixed ? "desk mix" : "desktop", clients, "thread", what, desk, 0);
        const size_t in = web.FirstTimes().size();
        std::printf(
            "# logins spread over %.1f s, %zu of %d in (the last after %.1f s), %d of them idle to the end: "
            "login p50 %.1f max %.1f ms, first page p50 %.1f max %.1f ms; desktop openings at once p50 %.1f "
            "max %.1f ms; worst web page with the first pages %.1f ms; load before %s, after %s\n",
            bench.RunSeconds / 3, in, clients, web.AllIn, web.Idle, Percentile(web.LoginTimes(), 0.5),
            Percentile(web.LoginTimes(), 1.0), Percentile(web.FirstTimes(), 0.5), Percentile(web.FirstTimes(), 1.0),
            Percentile(desk.FirstTimes(), 0.5), Percentile(desk.FirstTimes(), 1.0), web.WorstPage(), load.c_str(),
            LoadText().c_str());
        const std::string n = std::to_string(clients);
        if (mixed) {
          std::printf("# mixed %d by kind, web / desktop:", clients);
          for (int kind = 0; kind < akKinds; ++kind)
            std::printf(" %s %zu p50 %.1f / %.1f p99 %.1f / %.1f ms;", KindNames[kind], web.Times(kind).size(),
                        Percentile(web.Times(kind), 0.5), Percentile(desk.Times(kind), 0.5),
                        Percentile(web.Times(kind), 0.99), Percentile(desk.Times(kind), 0.99));
          std::printf("\n");
          results.Report("mixed_" + n, web.MsPerAction(), desk.MsPerAction());
        } else {
          results.PagesPerSecond[clients] = web.PerSecondFrom(from);
          results.WorstPage[clients] = web.WorstPage();
          results.Report("paging_" + n, web.MsPerAction(), desk.MsPerAction());
        }
      }
    }
    // 128 users paging at once on the host's defaults: the tail of a page.
    if (p99Case) {
      TBench defaults = bench;
      defaults.Host.Threads = 0;
      const std::string load = LoadText();
      const TRun web = defaults.Web(128, false);
      PrintFailures(web);
      Check(web.Count() > 0, "no client did anything in the run's time");
      const double from = web.Seconds / 2;
      const auto worst = web.Worst();
      std::printf(
          "# web_p99_128: 128 clients paging %d requests on the host's default threads: %zu pages, %.1f pages/s "
          "(from %.1f s on), p50 %.3f ms, p99 %.3f ms, worst %.1f ms; load before %s, after %s\n",
          bench.Rows, web.Count(), web.PerSecondFrom(from), from, Percentile(web.Times(), 0.5),
          Percentile(web.Times(), 0.99), worst.first, load.c_str(), LoadText().c_str());
      results.Report("web_p99_128", Percentile(web.Times(), 0.99), 250);
    }
    results.PrintAims();
    curl_global_cleanup();
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "web_bench: %s\n", e.what());
    return 1;
  }
}
