// Connection bookkeeping (SysInfo and Login rows, across programs), the
// active users, the rights check value, templates, the form layout and the
// record helpers.
#include "data/Bookkeeping.h"

#include "data/IniMemo.h"
#include "data/KestroDB.h"
#include "data/VeskLookupCache.h"
#include "data/VeskSQL.h"
#include "data/VeskUtil.h"
#include "engine/Query.h"
#include "engine/Table.h"

#include "../SqliteOdbc.h"
#include "InstalledDatabase.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <thread>

namespace {

class BookkeepingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Db = &Installed.Open(Session);
    SavedColumns = LayoutColumns;
    SavedFields = LayoutFields;
  }
  void TearDown() override {
    LayoutColumns = SavedColumns;
    LayoutFields = SavedFields;
  }

  struct TSysInfoRow {
    bool Found = false;
    std::string NetUser;
    int64_t Connected = 0, Connects = 0;
    TValue ConnTime, ConnLast;
  };
  TSysInfoRow SysInfo(const std::string& id) {
    TQuery query(Db);
    query.SetSQL("SELECT * FROM " + QuoteIdent(tblSysInfo) + " WHERE " + QuoteIdent(fldLoginID) + " = :id");
    query.ParamByName("id").Value = id;
    query.Open();
    TSysInfoRow row;
    if (query.Eof()) return row;
    row.Found = true;
    row.NetUser = query.Fields(1).AsString();
    row.Connected = query.FieldByName(fldConnected).AsInteger();
    row.Connects = query.FieldByName(fldConnects).AsInteger();
    row.ConnTime = query.FieldByName(fldConnTime).Value();
    row.ConnLast = query.FieldByName(fldConnLast).Value();
    return row;
  }
  // Login rows as "net user/login id", in key order.
  std::vector<std::string> LoginRows() {
    TQuery query(Db);
    query.SetSQL("SELECT * FROM " + QuoteIdent(tblLogin) + " ORDER BY 1, 2");
    query.Open();
    std::vector<std::string> rows;
    for (; !query.Eof(); query.Next()) rows.push_back(query.Fields(0).AsString() + "/" + query.Fields(1).AsString());
    return rows;
  }

  TTestClock Clock;
  TInstalledDatabase Installed;
  TSession Session{"Book"};
  TDatabase* Db = nullptr;
  TStringList SavedColumns, SavedFields;
};

TEST_F(BookkeepingTest, LoginsAndLogoutsKeepTheirRows) {
  std::string previous;
  RecordLogin(*Db, "ws1", "ann", previous);
  EXPECT_EQ(previous, "ANN");
  const TDateTime first = Clock.Now();
  TSysInfoRow row = SysInfo("ANN");
  ASSERT_TRUE(row.Found);
  EXPECT_EQ(row.NetUser, "ws1");
  EXPECT_EQ(row.Connected, 1);
  EXPECT_EQ(row.Connects, 1);
  EXPECT_EQ(row.ConnTime, TValue(first));
  EXPECT_TRUE(row.ConnLast.IsNull());

  // The same id from a second workstation: one row, counted twice.
  Clock.AddSeconds(3600);
  std::string other;
  RecordLogin(*Db, "ws2", "Ann", other);
  row = SysInfo("ANN");
  EXPECT_EQ(row.Connects, 2);
  EXPECT_EQ(row.ConnLast, TValue(first));
  EXPECT_EQ(row.ConnTime, TValue(Clock.Now()));
  EXPECT_EQ(row.NetUser, "ws1");   // the workstation that made the row
  EXPECT_EQ(LoginRows(), (std::vector<std::string>{"ws1/ANN", "ws2/ANN"}));

  // A login with a previous id logs that one out first.
  RecordLogin(*Db, "ws1", "bob", previous);
  EXPECT_EQ(previous, "BOB");
  EXPECT_EQ(LoginRows(), (std::vector<std::string>{"ws1/BOB", "ws2/ANN"}));
  EXPECT_EQ(SysInfo("ANN").Connected, 0);
  EXPECT_EQ(SysInfo("BOB").Connected, 1);

  RecordLogout(*Db, "ws2", "ann");
  RecordLogout(*Db, "ws2", "");   // nothing
  EXPECT_EQ(LoginRows(), (std::vector<std::string>{"ws1/BOB"}));
}

TEST_F(BookkeepingTest, FailedStepsAreTracedNotRaised) {
  TTraceLines trace;
  Db->DeleteTable(tblSysInfo);
  std::string previous = "OLD";
  EXPECT_NO_THROW(RecordLogin(*Db, "ws1", "ann", previous));
  EXPECT_EQ(previous, "OLD");                                      // SysInfo was not written
  EXPECT_EQ(LoginRows(), (std::vector<std::string>{"ws1/ANN"}));   // the next step ran
  EXPECT_TRUE(trace.Contains("Login of ANN in " + tblSysInfo + " failed"));
  EXPECT_NO_THROW(RecordLogout(*Db, "ws1", "ann"));
  EXPECT_TRUE(LoginRows().empty());
}

TEST_F(BookkeepingTest, ProgramsLoggingInAtOnceAllCount) {
  // Several programs log the same id in at the same moment, again and again,
  // each from its own workstation: every login counts.
  constexpr int Programs = 4, Logins = 15;
  const std::string server = Installed.Server();
  TStartLine start;
  std::vector<pid_t> children;
  for (int p = 0; p < Programs; ++p)
    children.push_back(SpawnChild([&, p] {
      start.Wait();
      TSession session("Child");
      TDatabase& db = OpenKestroDatabase(session, "Child", server);
      TTraceLines trace;
      for (int i = 0; i < Logins; ++i) {
        std::string previous;
        RecordLogin(db, "ws" + std::to_string(p), "carol", previous);
        if (previous != "CAROL" || trace.Contains("failed")) return 1;
      }
      return 0;
    }));
  start.Go();
  for (pid_t child : children) EXPECT_EQ(ChildExitCode(child), 0);
  EXPECT_EQ(SysInfo("CAROL").Connects, Programs * Logins);
  EXPECT_EQ(LoginRows().size(), size_t(Programs));
}

TEST_F(BookkeepingTest, ActiveUsersAreThoseWhoseProgramsUseLog) {
  // Programs on this host, each with its network user as session user.
  auto openLog = [&](TSession& session, const std::string& user, TTable& log) {
    session.SetUserName(user);
    log.SetDatabase(&Installed.Open(session, "Log"));
    log.SetTableName(tblLog);
    log.Open();
  };
  TSession ws1("a"), ws2("b"), ws3("c");
  TTable log1, log2, log3;
  openLog(ws1, "WS1", log1);
  openLog(ws2, "ws2", log2);
  openLog(ws3, "WS3", log3);   // uses Log without a Login row

  // A program that ended without logging out leaves its rows behind.
  const std::string server = Installed.Server();
  const pid_t gone = SpawnChild([&] {
    TSession session("gone");
    session.SetUserName("WS4");
    TDatabase& db = OpenKestroDatabase(session, "Gone", server);
    TTable log(&db);
    log.SetTableName(tblLog);
    log.Open();
    std::string previous;
    RecordLogin(db, "WS4", "eve", previous);
    _exit(0);   // no logout, no close
    return 0;
  });
  ASSERT_EQ(ChildExitCode(gone), 0);

  std::string previous;
  RecordLogin(*Db, "WS1", "ann", previous);
  previous.clear();
  RecordLogin(*Db, "WS2", "bob", previous);
  previous.clear();
  RecordLogin(*Db, "WS9", "cid", previous);   // no program of WS9 runs
  previous.clear();
  Clock.Set(0);
  RecordLogin(*Db, WebNetUserName, "dee", previous);

  TStringList list;
  ListActiveUsers(log1, list);
  const std::string time = DateTimeToText(46000.5);
  EXPECT_EQ(list, TStringList({"??"
                               "?=WS3=",
                               "ANN=WS1=" + time, "BOB=WS2=" + time, "DEE=KestroWeb User="}));
}

TEST_F(BookkeepingTest, RightsCheckValueGuardsTheGroup) {
  Db->ExecSQL("INSERT INTO " + QuoteIdent(tblPeople) + " (" + QuoteIdent(fldLoginID) + ", " + QuoteIdent(fldPerm) +
                  ", " + QuoteIdent(fldInactive) + ") VALUES (?, ?, ?)",
              {"ANN", "User", 0});
  Db->ExecSQL("INSERT INTO " + QuoteIdent(tblPeople) + " (" + QuoteIdent(fldLoginID) + ", " + QuoteIdent(fldPerm) +
                  ", " + QuoteIdent(fldInactive) + ") VALUES (?, ?, ?)",
              {"GUS", "Guest", 0});
  Db->ExecSQL("INSERT INTO " + QuoteIdent(tblPeople) + " (" + QuoteIdent(fldLoginID) + ", " + QuoteIdent(fldPerm) +
                  ", " + QuoteIdent(fldInactive) + ") VALUES (?, ?, ?)",
              {"OLD", "System", 1});
  TTable people(Db);
  people.SetTableName(tblPeople);
  people.Open();
  auto stamp = [&](const char* id) {
    ASSERT_TRUE(people.FindKey({id}));
    people.Edit();
    StampUserAccess(people);
    people.Post();
  };
  auto verify = [&](const char* id) {
    people.Refresh();
    EXPECT_TRUE(people.FindKey({id}));
    return VerifyUserAccess(people);
  };
  // Unstamped rows fail, unless Admin, Guest or inactive.
  EXPECT_FALSE(verify("ANN"));
  EXPECT_TRUE(verify("ADMIN"));   // stamped by the install step
  for (const char* id : {"ANN", "GUS", "OLD"}) stamp(id);
  EXPECT_TRUE(verify("ANN"));
  EXPECT_TRUE(people.FieldByName(fldAccessID).IsNull() == false);
  EXPECT_TRUE(verify("GUS"));
  EXPECT_TRUE(people.FieldByName(fldAccessID).IsNull());
  EXPECT_TRUE(verify("OLD"));
  EXPECT_TRUE(people.FieldByName(fldAccessID).IsNull());

  // A group raised in the table without a new stamp fails.
  Db->ExecSQL("UPDATE " + QuoteIdent(tblPeople) + " SET " + QuoteIdent(fldPerm) + " = 'System' WHERE " +
              QuoteIdent(fldLoginID) + " = 'ANN'");
  EXPECT_FALSE(verify("ANN"));
  // Another person's value copied over fails too.
  Db->ExecSQL("UPDATE " + QuoteIdent(tblPeople) + " SET " + QuoteIdent(fldPerm) + " = 'System', " +
              QuoteIdent(fldAccessID) + " = (SELECT " + QuoteIdent(fldAccessID) + " FROM " + QuoteIdent(tblPeople) +
              " WHERE " + QuoteIdent(fldLoginID) + " = 'ADMIN') WHERE " + QuoteIdent(fldLoginID) + " = 'ANN'");
  EXPECT_FALSE(verify("ANN"));
}

TEST_F(BookkeepingTest, TemplatesAndLayoutSettings) {
  TIniMemo memo;
  memo.SetNoFieldSync(true);
  TemplateInfoType info;
  info.MailImages = false;
  info.PrintTemplate = "x";
  ReadTemplateInfo(memo, info);
  EXPECT_EQ(info.PrintTemplate, "Default.htm");
  EXPECT_TRUE(info.MailImages);
  memo.WriteString(TemplatesSection, "TextTemplate", "Short.txt");
  memo.WriteString(TemplatesSection, "NotifyAttach", "1");
  ReadTemplateInfo(memo, info);
  EXPECT_EQ(info.TextTemplate, "Short.txt");
  EXPECT_TRUE(info.NotifyAttach);
  EXPECT_EQ(info.RTFTemplate, "Default.rtf");

  const TStringList defaults = LayoutColumns;
  struct TCase {
    const char* What;
    std::vector<const char*> Lines;
    bool Taken;
  };
  const TCase cases[] = {
      {"three entries", {"Col0=a_", "Col1=b_", "Col2=c_"}, false},
      {"a line without =", {"Col0=a_", "Col1=b_", "Col2", "Col3=d_"}, false},
      {"five entries", {"Col0=a_", "Col1=b_", "Col2=c_", "Col3=d_", "Col4=e_"}, false},
      {"four, keys ignored", {"X=A_;b_", "Col0=c_", "Col9=", "Col1=d_;A_"}, true},
  };
  for (const auto& c : cases) {
    LayoutColumns = defaults;
    TStringList text = {"[LogForm]"};
    for (const char* line : c.Lines) text.Add(line);
    memo.SetLines(text);
    LoadLayoutColumns(memo);
    if (!c.Taken) {
      EXPECT_EQ(LayoutColumns, defaults) << c.What;
      continue;
    }
    EXPECT_EQ(LayoutColumns, TStringList({"A_;b_", "c_", "", "d_;A_"})) << c.What;
    EXPECT_EQ(LayoutFields, TStringList({"a_", "b_", "c_", "d_"})) << c.What;
    EXPECT_TRUE(IsLayoutField("B_"));
  }
  memo.SetLines({});
  LayoutColumns = {"a_", "b_;c_", "d_", "e_"};
  SaveLayoutColumns(memo);
  EXPECT_EQ(memo.ReadString(LogFormSection, "Col1", ""), "b_;c_");
  LayoutColumns = defaults;
  LoadLayoutColumns(memo);
  EXPECT_EQ(LayoutColumns.Count(), 4);
  EXPECT_EQ(LayoutColumns[1], "b_;c_");
}

// The web host loads the layout again for a form on one thread while a
// save's checks ask it on another: every answer is of one whole layout.
TEST_F(BookkeepingTest, TheLayoutLoadedOnOneThreadIsReadWholeOnAnother) {
  TIniMemo first, second;
  first.SetLines({"[LogForm]", "Col0=a_;b_", "Col1=c_", "Col2=", "Col3=d_"});
  second.SetLines(
      {"[LogForm]", "Col0=w_;x_;y_;z_;v_;u_;t_;s_;r_;q_;p_", "Col1=o_;n_;m_;l_;k_", "Col2=j_;i_", "Col3=h_;g_;f_"});
  LoadLayoutColumns(first);
  std::atomic<bool> done{false};
  std::thread loader([&] {
    for (int i = 0; i < 20000; ++i) LoadLayoutColumns(i % 2 ? first : second);
    done = true;
  });
  int mixed = 0;
  while (!done) {
    const TStringList columns = CopyLayoutColumns();
    if (columns != TStringList({"a_;b_", "c_", "", "d_"}) &&
        columns != TStringList({"w_;x_;y_;z_;v_;u_;t_;s_;r_;q_;p_", "o_;n_;m_;l_;k_", "j_;i_", "h_;g_;f_"}))
      ++mixed;
    IsLayoutField("c_");
    IsLayoutField("p_");
  }
  loader.join();
  EXPECT_EQ(mixed, 0);
}

TEST_F(BookkeepingTest, FieldPickListsFollowTypesSizesAndTheLayout) {
  Db->ExecSQL("INSERT INTO " + QuoteIdent(tblLog) + " (" + QuoteIdent(fldID) + ", " + QuoteIdent(fldTitle) +
              ") VALUES (42, 'Printer jams')");
  TTable log(Db);
  log.SetTableName(tblLog);
  log.Open();
  const std::string text1 = CustomTextPrefix + "1_";   // may be placed, not placed by default
  ASSERT_TRUE(IsLayoutChoice(text1));
  ASSERT_FALSE(IsLayoutField(text1));
  const int titleSize = log.FieldByName(fldTitle).Size();
  struct TCase {
    std::string Field;
    int Limit;
    bool Listable;
  };
  const TCase cases[] = {
      {fldTitle, -1, true},        {fldTitle, titleSize, true}, {fldTitle, titleSize - 1, false},
      {fldDescription, -1, false}, {fldDescription, -2, true},  {fldID, 0, true},
      {text1, -1, false},          {fldOpenDate, -1, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(IsListableField(log.FieldByName(c.Field), LayoutFields, c.Limit), c.Listable) << c.Field << c.Limit;
  TStringList withText1 = LayoutFields;
  withText1.Add(LowerCase(text1));
  EXPECT_TRUE(IsListableField(log.FieldByName(text1), withText1, -1));
  HideField(log, fldTitle);
  EXPECT_FALSE(IsListableField(log.FieldByName(fldTitle), LayoutFields, -1));
  EXPECT_FALSE(log.FieldByName(fldTitle).Visible());

  std::vector<TFieldLabel> labels;
  EXPECT_THROW(LoadFieldLabels(log, nullptr, -1), std::invalid_argument);
  LoadFieldLabels(log, &labels, -1);
  ASSERT_FALSE(labels.empty());
  for (const auto& label : labels) {
    EXPECT_NE(label.Field->FieldName(), fldTitle);
    EXPECT_NE(label.Field->FieldName(), text1);
    EXPECT_EQ(label.Label, label.Field->DisplayLabel());
  }

  ASSERT_TRUE(log.FindKey({42}));
  EXPECT_EQ(GetRecordCaption(log), "42  Printer jams");
  log.Insert();
  EXPECT_EQ(GetRecordCaption(log), "New Work Request");
  log.Cancel();
}

TEST_F(BookkeepingTest, FlagHeadersAndRecordHelpers) {
  Db->ExecSQL("INSERT INTO " + QuoteIdent(tblLog) + " (" + QuoteIdent(fldID) + ", " + QuoteIdent(fldTitle) +
              ") VALUES (7, 'x')");
  TTable log(Db);
  log.SetTableName(tblLog);
  log.Open();
  ASSERT_TRUE(log.FindKey({7}));
  TField& memo = log.FieldByName(fldDescription);   // any memo field
  const TStringList lookup = {"Ann", "Bob"};
  const std::string longName(120, 'x');
  const TStringList longLookup = {longName + "1", longName + "2", longName + "3"};
  struct TCase {
    std::string Memo;
    TStringList Names;
    const TStringList* Lookup;
    std::string User;
    std::string Result;
    std::string Missing;
  };
  const TCase cases[] = {
      {"--- [old] ---\r\nsecond line",
       {"ann", "zed", "BOB"},
       &lookup,
       "cid",
       "--- [Ann, Bob flagged by cid] ---\r\nsecond line",
       "zed"},
      {"--- [old] ---", {}, &lookup, "", "--- [Flagged by fallback] ---", ""},
      {"--- [old] ---", {"zed"}, nullptr, "cid", "--- [zed flagged by cid] ---", ""},
      {"no header\nmore", {"ann"}, &lookup, "cid", "no header\nmore", ""},
      {"--- [a] ---",
       {longName + "1", longName + "2", longName + "3"},
       &longLookup,
       "cid",
       "--- [" + longName + "1..." + " flagged by cid] ---",
       ""},
  };
  for (const auto& c : cases) {
    log.Edit();
    memo.SetAsString(c.Memo);
    std::string missing = "stale";
    TStringList work;
    UpdateFlagHeader(memo, c.User, "fallback", missing, c.Names, c.Lookup, work);
    EXPECT_EQ(memo.AsString(), c.Result) << c.Memo;
    EXPECT_EQ(missing, c.Missing) << c.Memo;
    EXPECT_LE(work[0].size(), 255u + 20u);
    log.Cancel();
  }

  TStringList list = {"Ann", "Bob"};
  EXPECT_EQ(FindListEntry("BOB", list, false), "Bob");
  EXPECT_EQ(FindListEntry("bob", list, true), "Bob");
  EXPECT_EQ(list, TStringList({"Ann"}));
  EXPECT_EQ(FindListEntry("zed", list, true), "");

  // Small integers and counters.
  log.Edit();
  const std::string marker = CustomMarkerPrefix + "1_";
  log.FieldByName(marker).Clear();
  ZeroNullSmallints(log);
  EXPECT_EQ(log.FieldByName(marker).Value(), TValue(int64_t(0)));
  log.FieldByName(marker).SetAsInteger(2);
  AddToIntField(log, marker, -5);
  EXPECT_EQ(log.FieldByName(marker).AsInteger(), 0);
  AddToIntField(log, marker, 3);
  EXPECT_EQ(log.FieldByName(marker).AsInteger(), 3);
  log.Cancel();
}

TEST_F(BookkeepingTest, ProfilesVisibleColumnsAndThePeopleList) {
  TTable people(Db);
  people.SetTableName(tblPeople);
  people.Open();
  ASSERT_TRUE(people.FindKey({AdminLoginId}));
  struct TCase {
    const char* Profile;
    int Type;
    int Kind;
    const char* Shown;
  };
  const TCase cases[] = {{"", 3, 1, "Default"},
                         {"/srv/tabs.ini", 0x12, 1, "Default"},
                         {"/home/a.ini", 0x22, 2, "Private"},
                         {"/home/a.ini", 3, 3, "/home/a.ini"}};
  for (const auto& c : cases) {
    people.Edit();
    people.FieldByName(fldProfile).SetAsString(c.Profile);
    people.FieldByName(fldProfileType).SetAsInteger(c.Type);
    int kind = -1;
    std::string profile;
    GetProfileInfo(people, kind, profile, c.Type == 0x12 ? c.Profile : "/srv/default.ini");
    EXPECT_EQ(kind, c.Kind) << c.Profile;
    EXPECT_EQ(profile, c.Shown) << c.Profile;
    people.Cancel();
  }

  TTable log(Db);
  log.SetTableName(tblLog);
  log.Open();
  TStringList defaults = {"_ID", "_Title", "_STATUS"};
  TStringList columns = {"_STATUS", "_Title"};
  SetVisibleFields(columns, defaults, log, fldID);
  EXPECT_EQ(columns, TStringList({fldStatus, fldTitle}));
  EXPECT_EQ(log.Fields(0).FieldName(), fldID);
  EXPECT_FALSE(log.FieldByName(fldID).Visible());
  EXPECT_EQ(log.FieldByName(fldStatus).Index(), 1);
  EXPECT_TRUE(log.FieldByName(fldTitle).Visible());
  EXPECT_FALSE(log.FieldByName(fldOwner).Visible());
  // Without names every showable field; memos stay hidden.
  columns.Clear();
  SetVisibleFields(columns, {}, log, "");
  EXPECT_TRUE(columns.Contains(fldOwner));
  EXPECT_FALSE(columns.Contains(fldDescription));
  EXPECT_FALSE(log.FieldByName(fldDescription).Visible());
  // One name is too few: the defaults come back.
  columns = {"_Title"};
  SetVisibleFields(columns, defaults, log, "");
  EXPECT_EQ(columns, defaults);

  TVeskLookupCache cache;
  cache.SetDatabase(Db);
  TStringList names = {"stale"};
  LoadPeopleList(cache, names);
  EXPECT_TRUE(names.Empty());   // People not cached
  cache.GetCache(tblPeople);
  LoadPeopleList(cache, names);
  EXPECT_EQ(names, TStringList({AdminLoginId}));
}

}   // namespace

namespace {

// The Login rows on an SQL server (the stand-in: the SQLite ODBC driver in
// the Oracle form), each renewed by its program's login keeper while the
// program runs.
class ServerLoginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!SetUpSqliteOdbc(Folder.Path())) GTEST_SKIP() << "the SQLite ODBC driver is not installed";
    EnsureDataDictionary();
    SetServerKind(skOracle);
    Server = &Session.OpenODBCDatabase("Server", Attributes());
    ASSERT_TRUE(CreateLayoutTable(*Server, tblSysInfo));
    ASSERT_TRUE(CreateLayoutTable(*Server, tblLogin));
  }
  void TearDown() override {
    if (Server) {
      for (const std::string& row : EnrolledLogins()) {
        const size_t equals = row.find('=');
        RecordLogout(*Server, row.substr(0, equals), row.substr(equals + 1));
      }
    }
    SetLoginHeartbeatInterval(std::chrono::seconds(15));
    SetServerKind(skMSSQL);
  }
  std::vector<std::pair<std::string, std::string>> Attributes() const {
    return {{"DRIVER", "KestroSQLite"}, {"Database", Folder.File("server.db")}};
  }
  // Login rows as "network user/login id", sorted.
  std::vector<std::string> StoredLogins() {
    std::vector<std::string> rows;
    for (const TValues& row : TQuery::Rows(*Server, "SELECT * FROM LOGIN"))
      rows.push_back(row[0].AsString() + "/" + row[1].AsString());
    std::sort(rows.begin(), rows.end());
    return rows;
  }
  // The login ids LiveServerLogins keeps, sorted.
  std::vector<std::string> LiveIds() {
    std::vector<std::string> ids;
    for (const TServerLogin& row : LiveServerLogins(*Server)) ids.push_back(row.LoginID);
    std::sort(ids.begin(), ids.end());
    return ids;
  }
  // Every row's stamp set that many seconds back: how the rows look to a
  // reader that many seconds after their last renewal.
  void AgeLogins(double seconds) {
    Server->ExecSQL("UPDATE LOGIN SET " + QuoteIdent(fldConnTime) + " = ?",
                    {TValue(LoginStampNow() - seconds / 86400.0)});
  }
  TDateTime Stamp(const std::string& id) {
    const TValue stamp = Server->QueryValue(
        "SELECT " + QuoteIdent(fldConnTime) + " FROM LOGIN WHERE " + QuoteIdent(fldLoginID) + " = ?", {TValue(id)});
    return stamp.IsNull() ? 0 : stamp.AsFloat();
  }

  TDataTestFolder Folder;
  TSession Session{"Server"};
  TDatabase* Server = nullptr;
};

// A desktop killed after its login leaves its Login row behind; a minute
// later the row, not renewed, counts for no one and is removed, while the
// program that still runs has renewed its own and counts. A row of a live
// program that was removed comes back at its next renewal; a logout's row
// never does.
TEST_F(ServerLoginTest, AKilledProgramStopsCountingAMinuteLaterAndALiveOneGoesOn) {
  ASSERT_LT(LoginRowExpiry(), std::chrono::seconds(60));
  const auto attributes = Attributes();
  const pid_t killed = SpawnChild([&] {
    TSession session("Desktop");
    TDatabase& database = session.OpenODBCDatabase("Desktop", attributes);
    std::string previous;
    RecordLogin(database, "kk-pc", "kkowalski", previous);
    if (previous != "KKOWALSKI") return 1;
    ::kill(::getpid(), SIGKILL);
    return 0;
  });
  ASSERT_EQ(ChildExitCode(killed), 128 + SIGKILL);
  std::string previous;
  RecordLogin(*Server, "ann-pc", "ann", previous);
  EXPECT_EQ(EnrolledLogins(), (std::vector<std::string>{"ann-pc=ANN"}));
  EXPECT_EQ(LiveIds(), (std::vector<std::string>{"ANN", "KKOWALSKI"})) << "both just logged in";

  // A minute later: the running program has renewed its row meanwhile.
  AgeLogins(61);
  RenewLoginRows();
  EXPECT_EQ(LiveIds(), (std::vector<std::string>{"ANN"}));
  EXPECT_EQ(StoredLogins(), (std::vector<std::string>{"ann-pc/ANN"})) << "the killed program's row is removed";
  TStringList listed;
  TTable log(Server);
  ListActiveUsers(log, listed);
  ASSERT_EQ(listed.Count(), 1);
  EXPECT_EQ(listed[0].rfind("ANN=ann-pc=", 0), 0u) << listed[0];

  // Removed while its program still runs (a reader that found it stale):
  // written again at the next renewal.
  Server->ExecSQL("DELETE FROM LOGIN");
  RenewLoginRows();
  EXPECT_EQ(StoredLogins(), (std::vector<std::string>{"ann-pc/ANN"}));

  RecordLogout(*Server, "ann-pc", "ann");
  EXPECT_TRUE(EnrolledLogins().empty());
  RenewLoginRows();
  EXPECT_TRUE(StoredLogins().empty()) << "a logout's row is not renewed";
  EXPECT_TRUE(LiveIds().empty());
}

// Which stamps count: those renewed within the expiry, and those a little
// ahead of the reader's clock (another workstation's); a row without a stamp,
// one older than the expiry, or one far ahead (an older version's local
// time) counts for no one and is removed.
TEST_F(ServerLoginTest, ARowCountsWhileItsStampIsFresh) {
  const double expiry = double(LoginRowExpiry().count()) / 1000.0;
  const double tolerance = double(std::chrono::seconds(LoginClockTolerance).count());
  struct TCase {
    const char* Id;
    double SecondsAgo;   // NAN: no stamp
    bool Counts;
  };
  const TCase cases[] = {
      {"NOW", 0, true},
      {"LATE", expiry - 5, true},
      {"STALE", expiry + 5, false},
      {"HOURS", 3 * 3600, false},
      {"NONE", NAN, false},
      {"AHEAD", -60, true},
      {"FARAHEAD", -(tolerance + 60), false},
  };
  std::vector<std::string> counted, kept;
  for (const TCase& c : cases) {
    const TValue stamp = std::isnan(c.SecondsAgo) ? TValue() : TValue(LoginStampNow() - c.SecondsAgo / 86400.0);
    Server->ExecSQL("INSERT INTO LOGIN (" + QuoteIdent("Net_Login_") + ", " + QuoteIdent(fldLoginID) + ", " +
                        QuoteIdent(fldConnTime) + ") VALUES ('ws', ?, ?)",
                    {TValue(c.Id), stamp});
    if (c.Counts) {
      counted.push_back(c.Id);
      kept.push_back(std::string("ws/") + c.Id);
    }
  }
  std::sort(counted.begin(), counted.end());
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(LiveIds(), counted);
  EXPECT_EQ(StoredLogins(), kept);
}

// The keeper's own thread renews the rows on its timer, on a connection of
// its own, while the program's thread does nothing.
TEST_F(ServerLoginTest, TheKeeperRenewsTheRowsOnItsOwnThread) {
  std::string previous;
  RecordLogin(*Server, "ann-pc", "ann", previous);
  AgeLogins(600);
  const TDateTime aged = Stamp("ANN");
  SetLoginHeartbeatInterval(std::chrono::milliseconds(20));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (Stamp("ANN") <= aged && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_GT(Stamp("ANN"), aged) << "renewed";
  EXPECT_EQ(LiveIds(), (std::vector<std::string>{"ANN"}));
}

}   // namespace
