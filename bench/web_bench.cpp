// web_bench: the web pages in their host against the filtered table read
// directly, on the same database in the same run.
//
//   web_bench [folder] [rows]
//
// The database comes as in the other benches (default: 1,000,000 demo
// requests in a temporary folder). The program WRITES into the folder: the
// first 32 active people of the group "User" get web access, a known
// password and the tab file WebBench.pkp of the folder (two tabs: the shared
// "Urgent Open" sorted by owner, and the shared "All Requests"), and the
// folder gets the extension's folder KestroWeb/ -- give it a copy, never a
// database in use.
//
// Each case runs the real host (kestrowebhost) with clients of libcurl, one
// login each, in threads of their own:
//   first_page      one client: the login and the first page of the tab (its
//                   scan); base: a filtered table loads the same tab, opens,
//                   scans and reads the page's cells (median of 3)
//   page_9, last_page  one client, the second tab (every request, unsorted):
//                   page 9 and the last page (median of 3); base: the table
//                   moved there as the grid moves (the last page from the
//                   last record) and the page's cells read
//   title_sort      one client, the second tab shown: a click on the title
//                   header, the sorted first page (median of 3 people);
//                   base: the grid's header click on the table (one scan)
//                   and the page's cells read
//   title_reverse   the same header clicked again: the list the other way
//                   round (once); base: the table sorted the other way
//   first_page_N    N clients at once, the median of their first pages;
//                   base: N threads opening the table at once
//   paging_N        N clients paging through the tab (page 2, 3, ... up and
//                   back down) for a fixed time; base: N threads, each its
//                   own connection and scanned table, moving to the same
//                   pages' rows and reading the shown fields' texts, as many
//                   pages as the clients read. Times are a thread's time a
//                   page: the threads times the paging's wall time over the
//                   pages read (the same pages on both sides).
// with N = 1, 2, 4, 8 (within the ten session slots of the host: the pages
// per second should grow with the clients up to the cores) and 32 (contexts
// roll out and in, and a context rolled in scans its tab again). Comment
// lines give pages per second, p50 and p99 of both.
// WEB_BENCH_SECONDS sets the paging time (default 10), WEB_BENCH_CLIENTS the
// client counts (default "1 2 4 8 32").
#include "data/AppUtils.h"
#include "data/Crypt.h"
#include "data/FilterTable.h"
#include "data/Globals.h"
#include "data/IniMemo.h"
#include "data/KestroDB.h"
#include "data/KestroSchema.h"
#include "data/VeskTabList.h"
#include "engine/Database.h"
#include "engine/Query.h"

#include "../tests/web/WebHost.h"
#include "BenchDatabase.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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
constexpr int PageRows = 20;   // the web's default ListLines
constexpr int MaxPage = 25;    // the paging goes up to this page and back
// The shared tab of every request, unsorted, in the tab file as its second
// tab (the web's TABNO=1).
constexpr const char* SharedAllRequests = "Tab5";
constexpr const char* AllRequestsTab = "Tab2";
constexpr int AllRequestsTabNo = 1;

double MsSince(TClock::time_point start) {
  return std::chrono::duration<double, std::milli>(TClock::now() - start).count();
}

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

// ---- the server folder ----

// The tab file: the shared "Urgent Open" (open requests of priority
// 1-Critical or 2-High) sorted by owner.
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
  all->LoadFromIni(&shared, SharedAllRequests, nullptr, 2);
  all->SetDatabase(&database);
  TIniMemo memo;
  memo.SetNoFieldSync(true);
  list.SaveToIniMemo(memo);
  memo.WriteString("Tab1:Table", "DatabaseName", std::string());
  memo.WriteString("Tab2:Table", "DatabaseName", std::string());
  return memo.SaveToText();
}

// Gives the people web access, the password and the tab file; the
// extension's folder with its library and settings. The people's login ids.
std::vector<std::string> PrepareServer(const std::string& folder) {
  namespace fs = std::filesystem;
  TSession session("WebBenchSetup");
  TDatabase& database = OpenKestroDatabase(session, "Setup", folder);
  const std::string people = QuoteIdent(database.StoredTableName(tblPeople));
  std::vector<std::string> ids;
  for (const auto& row :
       TQuery::Rows(database,
                    "SELECT " + QuoteIdent(fldLoginID) + " FROM " + people + " WHERE " + QuoteIdent(fldPerm) +
                        " = ? AND " + QuoteIdent(fldInactive) + " = 0 ORDER BY " + QuoteIdent(fldLoginID),
                    {TValue(std::string("User"))}))
    if (ids.size() < size_t(BenchPeople)) ids.push_back(row[0].AsString());
  Check(ids.size() == size_t(BenchPeople), "the database has fewer than 32 active people of the group User");
  std::ofstream(fs::path(folder) / BenchTabFile, std::ios::binary) << TabText(database, folder);
  const std::string hash = HashPassword(BenchPassword, MinPasswordHashIterations);
  // Web access (0x3000) with an own tab file (3).
  for (const auto& id : ids)
    database.ExecSQL(
        "UPDATE " + people + " SET " + QuoteIdent(fldPassword) + " = ?, " + QuoteIdent(fldProfile) + " = ?, " +
            QuoteIdent(fldProfileType) + " = ? WHERE " + QuoteIdent(fldLoginID) + " = ?",
        {TValue(hash), TValue(std::string(BenchTabFile)), TValue(int64_t(0x3000 | tfOwnFile)), TValue(id)});
  session.CloseDatabase("Setup");

  const fs::path web = fs::path(folder) / "KestroWeb";
  fs::create_directories(web);
  const fs::path library = web / "libkestroweb.so";
  std::error_code ignored;
  fs::remove(library, ignored);
  fs::create_symlink(KESTROWEB_PATH, library);
  std::ofstream(web / "Kestroweb.ini") << "[Settings]\nServerPath=\nContextLife=10\n[Trace]\nLevel=0\n";
  fs::create_directories(fs::path(folder) / "run");
  return ids;
}

// ---- a browser-less client ----

size_t Append(char* data, size_t size, size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

// One libcurl handle kept for its connection.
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

  // Posts the login form; keeps the context id.
  void Login(const std::string& user) {
    char* uid = curl_easy_escape(FCurl, user.c_str(), int(user.size()));
    const std::string form = std::string("UID=") + uid + "&PWD=" + BenchPassword;
    curl_free(uid);
    Call("tablist", &form);
    const std::string marker = "tabs?CTX=";
    const size_t at = FBody.find(marker);
    Check(at != std::string::npos, "the login of " + user + " failed");
    const size_t start = at + marker.size();
    FContext = FBody.substr(start, FBody.find('&', start) - start);
  }
  // A page of the list of a tab (the first by default); its text.
  const std::string& Page(int page, int tabNo = 0) {
    Call("tasklist?CTX=" + FContext + "&TABNO=" + std::to_string(tabNo) + "&VLD=pass&PAGENO=" + std::to_string(page),
         nullptr);
    Check(FBody.find("Open Work Request ") != std::string::npos,
          "page " + std::to_string(page) + " shows no requests: " + FBody.substr(0, 300));
    return FBody;
  }
  // A click on a column's header (its sort form, posted with the form token
  // of the page shown last); the first page of the sorted list.
  const std::string& HeaderSort(const std::string& label, int tabNo) {
    const std::string marker = "name=\"FTK\" value=\"";
    const size_t at = FBody.find(marker);
    Check(at != std::string::npos, "the page has no form token");
    const size_t start = at + marker.size();
    const std::string token = FBody.substr(start, FBody.find('"', start) - start);
    char* sort = curl_easy_escape(FCurl, label.c_str(), int(label.size()));
    const std::string form = "CTX=" + FContext + "&TABNO=" + std::to_string(tabNo) + "&SORT=" + sort + "&FTK=" + token;
    curl_free(sort);
    Call("quicksort", &form);
    Check(FBody.find("Open Work Request ") != std::string::npos, "the sorted list shows no requests");
    return FBody;
  }

 private:
  void Call(const std::string& path, const std::string* form) {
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
    Check(status == 200, "HTTP status " + std::to_string(status) + " for " + path.substr(0, path.find('?')));
  }

  std::string FBase;
  CURL* FCurl;
  std::string FBody;
  std::string FContext;
};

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

// A connection of its own with the tab's table on it, as the desktop opens it.
class TDesktopTab {
 public:
  TDesktopTab(const std::string& folder, const std::string& user, const std::vector<std::string>& columns,
              std::string tab = "Tab1")
      : FSession("WebBenchDesktop"), FTab(std::move(tab)), FColumns(columns) {
    FDatabase = &FSession.OpenDatabase("Desk", folder, false, true);
    FUtils = std::make_unique<TMyAppUtils>(FDatabase, user);
    FFolder = folder;
  }
  ~TDesktopTab() {
    FTable.reset();
    FSession.CloseDatabase("Desk");
  }
  // Loads, opens and scans the tab, then reads its first page.
  void Open() {
    FTable = std::make_unique<TFilterTable>(FDatabase);
    TMyAppUtils* utils = FUtils.get();
    FTable->BeforeOpen.Add([utils](TDataSet& dataSet) { utils->PrepareDataSet(dataSet); });
    FTable->BeforeIniOpenRange.Add(
        [utils](TFilterTable& view, TStringList& lines) { utils->OpenUserRange(view.IndexName(), lines); });
    TIniMemo tabs((std::filesystem::path(FFolder) / BenchTabFile).string());
    FTable->LoadFromIni(&tabs, FTab, nullptr, 2);
    FTable->SetDatabase(FDatabase);
    FTable->Open();
    FTable->EnsureScanned();
    FFields.clear();
    for (const auto& name : FColumns)
      if (TField* field = FTable->FindField(name)) FFields.push_back(field);
    ReadPage(1);
  }
  // Moves to the page's rows and reads the shown fields' texts.
  std::vector<int64_t> ReadPage(int page) {
    FTable->First();
    FTable->MoveBy((page - 1) * PageRows);
    return ReadRows();
  }
  // The grid's last page: the last record, back to the page's first row,
  // the page's rows read.
  std::vector<int64_t> ReadLastPage() {
    FTable->Last();
    FTable->MoveBy(-(PageRows - 1));
    return ReadRows();
  }
  // The grid's header click: the view sorted by the one field alone (from
  // its highest value with descending), then its first page.
  std::vector<int64_t> SortBy(const std::string& fieldName, bool descending = false) {
    FTable->ClearSorts();
    FTable->Sorts().Add(fieldName);
    FTable->SetSortDescending(fieldName, descending);
    FTable->SetSortOrFilter(true);
    FTable->First();
    return ReadRows();
  }
  int Rows() { return FTable->RecNum(); }

 private:
  std::vector<int64_t> ReadRows() {
    std::vector<int64_t> ids;
    for (int i = 0; i < PageRows && !FTable->Eof(); ++i) {
      size_t bytes = 0;
      for (TField* field : FFields) bytes += field->DisplayText().size();
      Sink = Sink + bytes;
      ids.push_back(FTable->FieldByName(fldID).AsInteger());
      FTable->Next();
    }
    return ids;
  }

  TSession FSession;
  TDatabase* FDatabase = nullptr;
  std::string FTab;
  std::string FFolder;
  std::vector<std::string> FColumns;
  std::unique_ptr<TMyAppUtils> FUtils;
  std::unique_ptr<TFilterTable> FTable;
  std::vector<TField*> FFields;
};

// ---- the cases ----

struct TRun {
  std::vector<double> FirstPages;   // ms, one a client
  std::vector<double> Pages;        // ms, every page
  std::vector<int> PagesOf;         // pages read, one a client
  double Seconds = 0;               // of the paging
};

struct TBench {
  std::string Folder;
  std::vector<std::string> People;
  std::vector<std::string> Columns;
  int Rows = 0;   // of the tab
  double PagingSeconds = 10;

  std::unique_ptr<TWebHostProcess> StartHost() const {
    return std::make_unique<TWebHostProcess>(Folder + "/KestroWeb/libkestroweb.so", KESTRO_WEB_STATIC_DIR,
                                             std::vector<std::string>{"XDG_RUNTIME_DIR=" + Folder + "/run"});
  }

  // N clients at once: each logs in and shows its first page, then pages.
  TRun Web(int clients) const {
    auto host = StartHost();
    TRun run;
    run.FirstPages.resize(size_t(clients));
    run.PagesOf.resize(size_t(clients));
    std::vector<std::vector<double>> pages(static_cast<size_t>(clients));
    std::barrier start(clients), paging(clients + 1), done(clients + 1);
    std::atomic<bool> stop{false};
    std::mutex failureLock;
    std::string failure;
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c)
      threads.emplace_back([&, c] {
        bool arrived = false;
        try {
          TWebClient client(host->BaseUrl());
          start.arrive_and_wait();
          const auto t0 = TClock::now();
          client.Login(People[size_t(c)]);
          const int shown = int(PageIds(client.Page(1)).size());
          run.FirstPages[size_t(c)] = MsSince(t0);
          Check(shown == std::min(PageRows, Rows), "the first page shows " + std::to_string(shown) + " requests");
          arrived = true;
          paging.arrive_and_wait();
          for (int step = 0; !stop.load(); ++step) {
            const auto p0 = TClock::now();
            client.Page(PageAt(step, (Rows + PageRows - 1) / PageRows));
            pages[size_t(c)].push_back(MsSince(p0));
          }
        } catch (const std::exception& e) {
          std::lock_guard<std::mutex> guard(failureLock);
          if (failure.empty()) failure = e.what();
          stop = true;
          if (!arrived) paging.arrive_and_drop();
          done.arrive_and_drop();
          return;
        }
        done.arrive_and_wait();
      });
    paging.arrive_and_wait();
    const auto t0 = TClock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(PagingSeconds));
    stop = true;
    done.arrive_and_wait();
    run.Seconds = std::chrono::duration<double>(TClock::now() - t0).count();
    for (auto& thread : threads) thread.join();
    Check(failure.empty(), failure);
    for (int c = 0; c < clients; ++c) {
      run.PagesOf[size_t(c)] = int(pages[size_t(c)].size());
      run.Pages.insert(run.Pages.end(), pages[size_t(c)].begin(), pages[size_t(c)].end());
    }
    return run;
  }

  // N threads at once, each its own connection: the tab opened to its first
  // page, then the pages the clients read.
  TRun Desktop(int threads, const std::vector<int>& pagesOf) const {
    TRun run;
    run.FirstPages.resize(size_t(threads));
    std::vector<std::vector<double>> pages(static_cast<size_t>(threads));
    std::barrier start(threads), paging(threads + 1), done(threads + 1);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
      workers.emplace_back([&, t] {
        try {
          TDesktopTab tab(Folder, People[size_t(t)], Columns);
          start.arrive_and_wait();
          const auto t0 = TClock::now();
          tab.Open();
          run.FirstPages[size_t(t)] = MsSince(t0);
          paging.arrive_and_wait();
          const int count = pagesOf.empty() ? 0 : pagesOf[size_t(t)];
          for (int step = 0; step < count; ++step) {
            const auto p0 = TClock::now();
            tab.ReadPage(PageAt(step, (Rows + PageRows - 1) / PageRows));
            pages[size_t(t)].push_back(MsSince(p0));
          }
        } catch (const std::exception& e) {
          // The barriers cannot be left half way.
          std::fprintf(stderr, "web_bench: %s\n", e.what());
          std::abort();
        }
        done.arrive_and_wait();
      });
    paging.arrive_and_wait();
    const auto t0 = TClock::now();
    done.arrive_and_wait();
    run.Seconds = std::chrono::duration<double>(TClock::now() - t0).count();
    for (auto& worker : workers) worker.join();
    for (auto& list : pages) run.Pages.insert(run.Pages.end(), list.begin(), list.end());
    return run;
  }
};

void PrintPaging(const char* side, int threads, const TRun& run) {
  std::printf("# %-7s %2d threads: %7zu pages in %6.2f s = %9.1f pages/s, p50 %8.3f ms, p99 %8.3f ms\n", side, threads,
              run.Pages.size(), run.Seconds, double(run.Pages.size()) / run.Seconds, Percentile(run.Pages, 0.5),
              Percentile(run.Pages, 0.99));
}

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
      bench.PagingSeconds = std::atof(seconds);
    std::vector<int> counts{1, 2, 4, 8, 32};
    if (const char* text = std::getenv("WEB_BENCH_CLIENTS"); text && *text) {
      counts.clear();
      std::istringstream in(text);
      for (int n = 0; in >> n;)
        if (n > 0 && n <= BenchPeople) counts.push_back(n);
    }
    bench.People = PrepareServer(bench.Folder);
    bench.Columns = ShownColumns(bench.Folder);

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
    std::printf("%-17s %10s %10s %8s\n", "# name", "ours_ms", "base_ms", "ratio");

    // One client alone: a new login to the first page, three times.
    {
      auto host = bench.StartHost();
      std::vector<double> webFirst;
      for (int round = 0; round < 3; ++round) {
        TWebClient client(host->BaseUrl());
        const auto t0 = TClock::now();
        client.Login(bench.People[size_t(round)]);
        const std::vector<std::string> shown = PageIds(client.Page(1));
        webFirst.push_back(MsSince(t0));
        const std::vector<std::string> third = PageIds(client.Page(3));
        Check(shown.size() == firstIds.size() && third.size() == thirdIds.size(), "the web pages show other rows");
        for (size_t i = 0; i < shown.size(); ++i)
          Check(shown[i] == std::to_string(firstIds[i]) && third[i] == std::to_string(thirdIds[i]),
                "the web pages show other requests than the table");
      }
      Report("first_page", Percentile(webFirst, 0.5), Percentile(deskFirst, 0.5));
    }

    // The unsorted tab of every request: page 9 and the last page, each
    // asked for anew three times, against the grid's own moves (page 9 by
    // steps from the first record, the last page from the last record).
    {
      TDesktopTab tab(bench.Folder, bench.People.back(), bench.Columns, AllRequestsTab);
      tab.Open();
      const int rows = tab.Rows();
      const int lastPage = (rows + PageRows - 1) / PageRows;
      std::vector<double> deskNinth, deskLast, webNinth, webLast;
      std::vector<int64_t> ninthIds, lastIds;
      for (int round = 0; round < 3; ++round) {
        auto t0 = TClock::now();
        ninthIds = tab.ReadPage(9);
        deskNinth.push_back(MsSince(t0));
        t0 = TClock::now();
        lastIds = tab.ReadLastPage();
        deskLast.push_back(MsSince(t0));
      }
      auto host = bench.StartHost();
      TWebClient client(host->BaseUrl());
      client.Login(bench.People.back());
      client.Page(1, AllRequestsTabNo);
      for (int round = 0; round < 3; ++round) {
        auto t0 = TClock::now();
        const std::vector<std::string> ninth = PageIds(client.Page(9, AllRequestsTabNo));
        webNinth.push_back(MsSince(t0));
        t0 = TClock::now();
        const std::vector<std::string> last = PageIds(client.Page(lastPage, AllRequestsTabNo));
        webLast.push_back(MsSince(t0));
        // The web's last page holds what is left after the full pages: the
        // end of the grid's.
        Check(ninth.size() == ninthIds.size() && !last.empty() && last.size() <= lastIds.size(),
              "the web pages of all requests show other rows");
        for (size_t i = 0; i < ninth.size(); ++i)
          Check(ninth[i] == std::to_string(ninthIds[i]), "page 9 shows other requests than the table");
        for (size_t i = 0; i < last.size(); ++i)
          Check(last[i] == std::to_string(lastIds[lastIds.size() - last.size() + i]),
                "the last page shows other requests than the table");
      }
      std::printf("# %d requests in the tab \"All Requests\", unsorted; its last page is page %d\n", rows, lastPage);
      Report("page_9", Percentile(webNinth, 0.5), Percentile(deskNinth, 0.5));
      Report("last_page", Percentile(webLast, 0.5), Percentile(deskLast, 0.5));
    }

    // A header click on the title of that tab (shown unsorted before): the
    // sort and the first page, three people once each, against the grid's
    // header click on a table open on the tab. Each is a first sort: the
    // tables stay open, so no list let go lends its memory to the next.
    {
      std::vector<double> deskSort, webSort;
      std::vector<int64_t> sortedIds;
      std::vector<std::unique_ptr<TDesktopTab>> tabs;
      for (int round = 0; round < 3; ++round) {
        auto& tab = *tabs.emplace_back(
            std::make_unique<TDesktopTab>(bench.Folder, bench.People.back(), bench.Columns, AllRequestsTab));
        tab.Open();
        const auto t0 = TClock::now();
        sortedIds = tab.SortBy(fldTitle);
        deskSort.push_back(MsSince(t0));
      }
      tabs.clear();
      auto host = bench.StartHost();
      for (int round = 0; round < 3; ++round) {
        TWebClient client(host->BaseUrl());
        client.Login(bench.People[bench.People.size() - 2 - size_t(round)]);
        client.Page(1, AllRequestsTabNo);
        const auto t0 = TClock::now();
        const std::vector<std::string> shown = PageIds(client.HeaderSort(FieldNameToLabel(fldTitle), AllRequestsTabNo));
        webSort.push_back(MsSince(t0));
        Check(shown.size() == sortedIds.size(), "the sorted web page shows other rows");
        for (size_t i = 0; i < shown.size(); ++i)
          Check(shown[i] == std::to_string(sortedIds[i]), "the sorted web page shows other requests than the table");
      }
      Report("title_sort", Percentile(webSort, 0.5), Percentile(deskSort, 0.5));
      // The same header again on both sides: the other way round.
      TDesktopTab tab(bench.Folder, bench.People.back(), bench.Columns, AllRequestsTab);
      tab.Open();
      tab.SortBy(fldTitle);
      auto t0 = TClock::now();
      std::vector<int64_t> reversedIds = tab.SortBy(fldTitle, true);
      const double deskReverse = MsSince(t0);
      TWebClient client(host->BaseUrl());
      client.Login(bench.People[bench.People.size() - 5]);
      client.Page(1, AllRequestsTabNo);
      client.HeaderSort(FieldNameToLabel(fldTitle), AllRequestsTabNo);
      t0 = TClock::now();
      const std::vector<std::string> shown = PageIds(client.HeaderSort(FieldNameToLabel(fldTitle), AllRequestsTabNo));
      const double webReverse = MsSince(t0);
      Check(shown.size() == reversedIds.size(), "the reversed web page shows other rows");
      for (size_t i = 0; i < shown.size(); ++i)
        Check(shown[i] == std::to_string(reversedIds[i]), "the reversed web page shows other requests than the table");
      Report("title_reverse", webReverse, deskReverse);
    }

    for (int clients : counts) {
      const TRun web = bench.Web(clients);
      Check(!web.Pages.empty(), "no client read a page in the paging time");
      const TRun desk = bench.Desktop(clients, web.PagesOf);
      const std::string n = std::to_string(clients);
      PrintPaging("web", clients, web);
      PrintPaging("desktop", clients, desk);
      std::printf("# first pages of %d at once: web p50 %.1f max %.1f ms, desktop p50 %.1f max %.1f ms\n", clients,
                  Percentile(web.FirstPages, 0.5), Percentile(web.FirstPages, 1.0), Percentile(desk.FirstPages, 0.5),
                  Percentile(desk.FirstPages, 1.0));
      Report(("first_page_" + n).c_str(), Percentile(web.FirstPages, 0.5), Percentile(desk.FirstPages, 0.5));
      // A client's time a page over the whole paging: the threads' time
      // divided by the pages they read.
      Report(("paging_" + n).c_str(), clients * web.Seconds * 1000 / double(web.Pages.size()),
             clients * desk.Seconds * 1000 / double(desk.Pages.size()));
    }
    curl_global_cleanup();
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "web_bench: %s\n", e.what());
    return 1;
  }
}
