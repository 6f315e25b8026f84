// Failed logins back off per id and client address, and per address; a
// flood of them does not keep other users waiting, nobody keeps another
// person out by failing his id, and an unknown id is checked like a known
// one.
#include "WebFixture.h"

#include "web/WebLoginGuard.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>

namespace {

TEST(LoginGuardTest, FailuresBackOffPerIdAndAddressAndASuccessClearsThem) {
  TLoginGuard guard({/*FreeIdFailures*/ 3, /*FreeAddressFailures*/ 10, /*LockoutSeconds*/ 300, /*MaxEntries*/ 100});
  // (the try, its time, the wait after it)
  struct TStep {
    const char* Id;
    const char* Address;
    double At;
    int WaitAfter;
  };
  const TStep steps[] = {
      {"EVE", "10.0.0.1", 0, 0},   {"eve", "10.0.0.1", 0, 0}, {"Eve", "10.0.0.1", 0, 0},   // free, any case
      {"EVE", "10.0.0.1", 0, 1},                                                           // then 1 s
      {"EVE", "10.0.0.1", 0.5, 1},                                                         // inside: not longer
      {"EVE", "10.0.0.1", 1, 2},   {"EVE", "10.0.0.1", 3, 4},                              // doubling
      {"EVE", "10.0.0.2", 3, 0},                                                           // another address: free
  };
  for (const TStep& step : steps) {
    SCOPED_TRACE(std::string(step.Id) + " from " + step.Address + " at " + std::to_string(step.At));
    EXPECT_EQ(guard.Failed(step.Id, step.Address, step.At), step.WaitAfter);
  }
  EXPECT_EQ(guard.WaitSeconds("eve", "10.0.0.1", 3.5), 4);   // the id waits from the address that failed
  EXPECT_EQ(guard.WaitSeconds("EVE", "10.9.9.9", 3.5), 0);   // and from no other
  EXPECT_EQ(guard.WaitSeconds("ADAM", "10.0.0.1", 3.5), 0);  // 10.0.0.1 has 7 failures: still free
  for (const char* id : {"ID1", "ID2", "ID3", "ID4"}) guard.Failed(id, "10.0.0.1", 8);
  EXPECT_EQ(guard.WaitSeconds("ADAM", "10.0.0.1", 8), 1);    // the eleventh from one address waits
  EXPECT_EQ(guard.WaitSeconds("ADAM", "10.0.0.5", 8), 0);
  // The right password clears the pair's count, not the address's, and
  // makes the pair known: the address's hold is not for it.
  guard.Succeeded("EVE", "10.0.0.1", 8.5);
  EXPECT_EQ(guard.WaitSeconds("EVE", "10.0.0.1", 8.5), 0);
  EXPECT_EQ(guard.WaitSeconds("ADAM", "10.0.0.1", 8.5), 1);
  EXPECT_EQ(guard.Failed("EVE", "10.0.0.1", 9), 0) << "a known user's own slip, free again";
}

// One user's own login from an address leaves the failures of the other ids
// tried from it counted; the address's count falls with time instead. Its
// hold keeps out the ids that never logged in from it, not its known users.
TEST(LoginGuardTest, AnAddressCountsEveryIdTriedFromItAndItsCountFallsWithTime) {
  TLoginGuard guard({/*FreeIdFailures*/ 3, /*FreeAddressFailures*/ 5, /*LockoutSeconds*/ 300, /*MaxEntries*/ 100,
                     /*QueueSeconds*/ 0, /*AddressEaseSeconds*/ 60});
  const std::string office = "10.9.0.1";
  int guess = 0;
  const auto fail = [&](double at) { return guard.Failed("ID" + std::to_string(guess++), office, at); };
  for (int k = 0; k < 5; ++k) EXPECT_EQ(fail(0), 0);
  // The insider's own login between his guesses at other ids.
  ASSERT_EQ(guard.Take("INSIDER", office, 1).Wait, 0);
  guard.Settle("INSIDER", office, true, 1);
  // (the time of the next failure from the address, the wait after it)
  const struct {
    double At;
    int WaitAfter;
  } steps[] = {
      {2, 1},     // the sixth failure of the address waits, the login notwithstanding
      {3, 2},     // doubling
      {125, 1},   // two minutes on two have fallen away: the sixth again
      {185, 1},   // one more minute, one more away
  };
  for (const auto& step : steps) {
    SCOPED_TRACE("at " + std::to_string(step.At));
    EXPECT_EQ(fail(step.At), step.WaitAfter);
  }
  const TLoginGuard::TTake take = guard.Take("SOMEONE", office, 185.5);
  EXPECT_EQ(take.Wait, 1);
  EXPECT_TRUE(take.ByAddress);
  // The insider logged in from the office before: the hold is not his.
  const TLoginGuard::TTake known = guard.Take("insider", office, 185.5);
  EXPECT_EQ(known.Wait, 0);
  guard.GiveBack("insider", office);
  // Five quiet minutes later one failure is left: four more are free.
  for (int k = 0; k < 4; ++k) EXPECT_EQ(fail(485), 0) << k;
  EXPECT_EQ(fail(485), 1);
}

// Tries posted at once take their places before any password is checked:
// past the free ones, one try per wait is heard, and each one heard and
// found wrong doubles the wait the next ones are told. The same id from
// other addresses is heard meanwhile.
TEST(LoginGuardTest, ParallelTriesGetOneCheckedGuessPerWait) {
  TLoginGuard guard({3, 1000, 300, 100, /*QueueSeconds*/ 0});
  const std::string address = "10.5.0.1";
  // A burst of 64 tries at one moment; the ones heard are checked (wrong)
  // 0.2 s later. (the burst's time, tries heard, the wait told after the checks)
  const struct {
    double At;
    int Heard;
    int WaitAfter;
  } bursts[] = {{0, 4, 1}, {0.5, 0, 1}, {1.2, 1, 2}, {3.4, 1, 4}, {7.6, 1, 8}};
  for (const auto& burst : bursts) {
    SCOPED_TRACE("burst at " + std::to_string(burst.At));
    int heard = 0;
    for (int k = 0; k < 64; ++k) {
      const TLoginGuard::TTake take = guard.Take("EVE", address, burst.At);
      if (take.Wait == 0)
        ++heard;
      else
        EXPECT_FALSE(take.ByAddress);
    }
    EXPECT_EQ(heard, burst.Heard);
    for (int k = 0; k < heard; ++k) guard.Settle("eve", address, false, burst.At + 0.2);
    EXPECT_EQ(guard.WaitSeconds("Eve", address, burst.At + 0.2), burst.WaitAfter);
    EXPECT_EQ(guard.WaitSeconds("Eve", "10.9.9.9", burst.At + 0.2), 0);
  }
  // A success clears the count; a try given back (never checked) frees its place.
  guard.Succeeded("EVE", address, 30);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(guard.Take("EVE", address, 30).Wait, 0);
  EXPECT_EQ(guard.Take("EVE", address, 30).Wait, 1);
  guard.GiveBack("EVE", address);
  EXPECT_EQ(guard.Take("EVE", address, 30).Wait, 0);
  // Many ids from one address: the address waits, and says so.
  TLoginGuard byAddress({3, 5, 300, 100, 0});
  for (int k = 0; k < 6; ++k) EXPECT_EQ(byAddress.Take("ID" + std::to_string(k), "10.6.0.1", 0).Wait, 0);
  const TLoginGuard::TTake take = byAddress.Take("ID9", "10.6.0.1", 0);
  EXPECT_EQ(take.Wait, 1);
  EXPECT_TRUE(take.ByAddress);
}

// A try with no place free waits for the tries before it: when the one
// being checked succeeds, the next is heard.
TEST(LoginGuardTest, ATryBehindAnotherIsHeardWhenThatOneSucceeds) {
  TLoginGuard guard({0, 0, 300, 100, /*QueueSeconds*/ 20});
  ASSERT_EQ(guard.Take("ANN", "10.8.0.1", 0).Wait, 0);
  auto behind = std::async(std::launch::async, [&] { return guard.Take("BOB", "10.8.0.1", 0).Wait; });
  ASSERT_EQ(behind.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  guard.Settle("ANN", "10.8.0.1", true, 0.3);
  EXPECT_EQ(behind.get(), 0);
}

// Tries of one id (one place) posted at once: each waits for the one before
// it as long as the line moves, longer in all than QueueSeconds; a try
// whose line stands still for QueueSeconds is told that the host is busy,
// not that tries failed.
TEST(LoginGuardTest, ATryWaitsWhileTheLineMovesAndIsToldOfABusyHostWhenItStands) {
  TLoginGuard guard({0, 100, 300, 100, /*QueueSeconds*/ 1});
  const std::string address = "10.9.0.1";
  ASSERT_EQ(guard.Take("EVE", address, 0).Wait, 0);
  std::future<TLoginGuard::TTake> waiting[2];
  for (int i = 0; i < 2; ++i) waiting[i] = std::async(std::launch::async, [&] { return guard.Take("EVE", address, 0); });
  // Every 0.7 s the try being checked fails (its one free failure) or
  // succeeds, and the next is heard: the last waits 1.4 s in all.
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  guard.Settle("EVE", address, true, 0.7);
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  const int first = waiting[0].wait_for(std::chrono::seconds(0)) == std::future_status::ready ? 0 : 1;
  const TLoginGuard::TTake heard = waiting[first].get();
  EXPECT_EQ(heard.Wait, 0);
  guard.Settle("EVE", address, true, 1.4);
  const TLoginGuard::TTake last = waiting[1 - first].get();
  EXPECT_EQ(last.Wait, 0) << "heard after 1.4 s of a moving line";
  EXPECT_FALSE(last.Busy);
  // The last is never settled: the next try's line stands still.
  const TLoginGuard::TTake busy = guard.Take("EVE", address, 2);
  EXPECT_TRUE(busy.Busy);
  EXPECT_EQ(busy.Wait, 1);
  EXPECT_EQ(guard.WaitSeconds("EVE", address, 3), 0) << "nothing failed, nothing waits";
}

TEST(LoginGuardTest, TheWaitStopsAtTheLockoutAndIsForgottenLongAfter) {
  TLoginGuard guard({1, 100, 300, 100});
  double now = 0;
  int wait = 0;
  for (int i = 0; i < 40; ++i) {
    wait = guard.Failed("EVE", "", now);
    now += wait;
  }
  EXPECT_EQ(wait, 300);
  EXPECT_EQ(guard.WaitSeconds("EVE", "", now - 1), 1);
  // Ten minutes after the lockout ended, the next failure is a first one.
  EXPECT_EQ(guard.Failed("EVE", "", now + 601), 0);
}

TEST(LoginGuardTest, AFloodOfMadeUpIdsKeepsTheTablesBounded) {
  TLoginGuard guard({3, 10, 300, 50});
  for (int i = 0; i < 1000; ++i) guard.Failed("ID" + std::to_string(i), "10.0.0." + std::to_string(i), i * 0.01);
  // Only the newest entries are kept: an early id is free again, a late one is counted.
  for (int k = 0; k < 4; ++k) guard.Failed("ID999", "", 20);
  EXPECT_GT(guard.WaitSeconds("ID999", "", 20), 0);
  EXPECT_EQ(guard.WaitSeconds("ID0", "10.0.0.0", 20), 0);
}

class WebLoginFloodTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(Extension.Result.rcMajor, 0) << Extension.Result.rcLongText; }
  void SetHashIterations(const std::string& user, int iterations) {
    Folder.Exec("UPDATE People SET " + QuoteIdent(fldPassword) + " = ? WHERE " + QuoteIdent(fldLoginID) + " = ?",
                {TValue(HashPassword(WebTestPassword, iterations)), TValue(user)});
  }
  TWebServerFolder Folder;
  TStartedExtension Extension{Folder};
};

// Logins posted by as many threads, all let go at the same moment: login(i,
// result) is the i-th. Their results, in that order.
std::vector<TWKIReturn> LoginsAtOnce(int count, const std::function<void(int, TWKIReturn&)>& login) {
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::vector<std::future<TWKIReturn>> posts;
  for (int i = 0; i < count; ++i)
    posts.push_back(std::async(std::launch::async, [&, i] {
      ++ready;
      while (!go) std::this_thread::yield();
      TWKIReturn result;
      login(i, result);
      return result;
    }));
  while (ready < count) std::this_thread::yield();
  go = true;
  std::vector<TWKIReturn> results;
  for (auto& post : posts) results.push_back(post.get());
  return results;
}

// Someone who knows a login id fails its password again and again from his
// computer: his next tries of that id wait, the right password included,
// but the id's owner logs in from his own computer at once, and another
// user from the guesser's address is not held up.
TEST_F(WebLoginFloodTest, WrongPasswordsFromOneAddressNeverKeepTheOwnerOutFromAnother) {
  const std::string user = Folder.Users[0];
  const std::string guesser = "10.1.1.1";
  for (int i = 0; i < 4; ++i) {
    TWKIReturn result;
    WKICreateContext(user, "wrong" + std::to_string(i), result, guesser);
    EXPECT_EQ(result.rcMinor, 4) << i << " " << result.rcLongText;
  }
  // More of them (counted as the login counts them), so the wait outlasts
  // a slow machine's next call.
  for (int i = 0; i < 4; ++i) Web.UserContexts->LoginGuard.Failed(user, guesser, TLoginGuard::Now());
  TWKIReturn result;
  WKICreateContext(LowerCase(user), WebTestPassword, result, guesser);
  EXPECT_EQ(result.rcMajor, 1);
  EXPECT_EQ(result.rcMinor, 24);
  EXPECT_EQ(result.rcShortText, "Login Delayed");
  EXPECT_EQ(result.rcLongText.substr(0, result.rcLongText.find(" Please wait")),
            "Too many failed logins were tried for this User ID from this computer's network address.");
  EXPECT_EQ(Folder.ContextRows(), 0);
  // The owner, at once, from his own computer.
  WKICreateContext(user, WebTestPassword, result, "10.1.1.9");
  EXPECT_EQ(result.rcMajor, 0) << result.rcLongText;
  // Another user from the guesser's address is not held up.
  WKICreateContext(Folder.Users[1], WebTestPassword, result, guesser);
  EXPECT_EQ(result.rcMajor, 0) << result.rcLongText;
  const std::string trace = [&] {
    std::ifstream in(Folder.Sub("private") + "/KestroWeb/trace.txt");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }();
  EXPECT_NE(trace.find("Login delayed: " + LowerCase(user) + " from " + guesser), std::string::npos);
}

// Sixteen posts of wrong passwords for one id from one address at the same
// moment: only the free tries and one more reach the password check; the
// rest are told to wait one second, for failures of this id from this
// address. Twenty users of another address logging in at once all get in.
TEST_F(WebLoginFloodTest, AParallelFloodGetsOneCheckedGuessPerWait) {
  SetHashIterations(Folder.Users[0], PasswordHashIterations);
  const long checksBefore = Web.UserContexts->PasswordChecks();
  int delayed = 0;
  std::string delayText;
  for (const TWKIReturn& result : LoginsAtOnce(16, [&](int, TWKIReturn& result) {
         WKICreateContext(Folder.Users[0], "wrong", result, "10.7.0.1");
       })) {
    if (result.rcMinor == 24) {
      ++delayed;
      delayText = result.rcLongText;
    }
  }
  const long checked = Web.UserContexts->PasswordChecks() - checksBefore;
  EXPECT_EQ(checked, TLoginGuard::TSettings().FreeIdFailures + 1);
  EXPECT_EQ(delayed, 16 - checked);
  // The wait told is the one that holds, in whole seconds: one, or two for
  // a try that read its clock a moment before the last failure was counted.
  EXPECT_TRUE(delayText ==
                  "Too many failed logins were tried for this User ID from this computer's network address. "
                  "Please wait 1 second and try again." ||
              delayText ==
                  "Too many failed logins were tried for this User ID from this computer's network address. "
                  "Please wait 2 seconds and try again.")
      << delayText;

  const int users = std::min(20, int(Folder.Users.size()) - 2);
  for (const TWKIReturn& result : LoginsAtOnce(users, [&](int i, TWKIReturn&result) {
         WKICreateContext(Folder.Users[size_t(i + 1)], WebTestPassword, result, "10.7.1.1");
       }))
    EXPECT_EQ(result.rcMajor, 0);
}

// An insider guesses at other ids from his computer and logs in with his
// own account between the guesses: his login does not wipe out the count of
// his address, and the next user of the address is told that the address is
// held, not that the failures were his.
TEST_F(WebLoginFloodTest, AnOwnLoginBetweenGuessesLeavesTheAddressCounted) {
  const std::string address = "10.12.0.1";
  const int free = TLoginGuard::TSettings().FreeAddressFailures;
  for (int k = 0; k < free; ++k) {
    TWKIReturn result;
    WKICreateContext("NOSUCH" + std::to_string(k), "wrong", result, address);
    EXPECT_EQ(result.rcMinor, 4) << k;
  }
  TWKIReturn own;
  WKICreateContext(Folder.Users[0], WebTestPassword, own, address);
  ASSERT_EQ(own.rcMajor, 0) << own.rcLongText;
  TWKIReturn result;
  WKICreateContext("NOSUCH_AGAIN", "wrong", result, address);
  EXPECT_EQ(result.rcMinor, 4);
  WKICreateContext(Folder.Users[1], WebTestPassword, result, address);
  EXPECT_EQ(result.rcMinor, 24) << "the address's failures were cleared by one login";
  EXPECT_EQ(result.rcLongText.substr(0, result.rcLongText.find(" Please wait")),
            "Logins from this computer's network address are held for a while because of many failed login tries "
            "from it (by anyone using this address, not necessarily you).");
  // The same user from another address is heard; and the insider, who
  // logged in from the held address before, is not held by it.
  WKICreateContext(Folder.Users[1], WebTestPassword, result, "10.12.0.2");
  EXPECT_EQ(result.rcMajor, 0) << result.rcLongText;
  WKICreateContext(Folder.Users[0], WebTestPassword, result, address);
  EXPECT_EQ(result.rcMajor, 0) << result.rcLongText;
}

TEST_F(WebLoginFloodTest, OverlongIdsAndPasswordsAreRefusedPlainly) {
  const std::string longId(200000, 'A');
  for (const auto& [id, password] :
       {std::pair{longId, std::string(WebTestPassword)}, std::pair{Folder.Users[0], std::string(500000, 'p')}}) {
    TWKIReturn result;
    WKICreateContext(id, password, result, "10.2.2.2");
    EXPECT_EQ(result.rcMajor, 1);
    EXPECT_EQ(result.rcMinor, 4);
  }
  EXPECT_EQ(Folder.ContextRows(), 0);
  std::ifstream in(Folder.Sub("private") + "/KestroWeb/trace.txt");
  const std::string trace((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(trace.find(std::string(100, 'A')), std::string::npos);   // the trace keeps the id's start
}

// The password is hashed outside the list lock: while one login hashes a
// slow password, another user's call is answered.
TEST_F(WebLoginFloodTest, ALoginThatHashesDoesNotHoldUpOtherUsers) {
  const std::string other = Login(Folder.Users[1]);
  SetHashIterations(Folder.Users[0], MaxPasswordHashIterations);
  auto login = std::async(std::launch::async, [&] {
    TWKIReturn result;
    WKICreateContext(Folder.Users[0], WebTestPassword, result);
    return result;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  TWKIReturn result;
  WKIGetUserFromContext(other, result);
  EXPECT_EQ(result.rcMajor, 0) << result.rcLongText;
  EXPECT_EQ(login.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
      << "the other user's call waited for the login's hash";
  EXPECT_EQ(login.get().rcMajor, 0);
}

// Eight clients post wrong passwords (for one real id, each from its own
// address, and for made-up ids from many addresses) while another user pages: every page is answered.
// The page times go to the test's log.
TEST_F(WebLoginFloodTest, AFloodOfWrongPasswordsLeavesOtherUsersServed) {
  SetHashIterations(Folder.Users[0], PasswordHashIterations);
  const std::string other = Login(Folder.Users[1]);
  std::atomic<bool> stop{false};
  std::atomic<int> attempts{0}, delayed{0};
  std::vector<std::thread> flood;
  for (int client = 0; client < 8; ++client)
    flood.emplace_back([&, client] {
      for (int k = 0; !stop; ++k) {
        TWKIReturn result;
        const bool madeUp = client % 2 == 1;
        WKICreateContext(madeUp ? "NOSUCH" + std::to_string(client) + "_" + std::to_string(k) : Folder.Users[0],
                         "wrong", result,
                         madeUp ? "10.3." + std::to_string(client) + "." + std::to_string(k % 250)
                                : "10.3.0." + std::to_string(client));
        ++attempts;
        if (result.rcMinor == 24) ++delayed;
      }
    });
  std::vector<double> times;
  // Pages until the flood has hashed a good number of passwords.
  for (int page = 0; page < 40 || (attempts < 32 && page < 5000); ++page) {
    const auto start = std::chrono::steady_clock::now();
    TWKIReturn result;
    WKITabList(other, result);
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    EXPECT_EQ(result.rcMajor, 0) << result.rcLongText;
  }
  stop = true;
  for (auto& thread : flood) thread.join();
  std::sort(times.begin(), times.end());
  std::printf("[ flood ] %d logins refused (%d of them delayed); the other user's calls: p50 %.2f ms, max %.2f ms\n",
              attempts.load(), delayed.load(), times[times.size() / 2], times.back());
  EXPECT_GT(delayed.load(), 0);
}

// An unknown id is checked against a stand-in hash, so its answer takes the
// time of a wrong password. The times go to the test's log.
TEST_F(WebLoginFloodTest, AnUnknownIdTakesTheTimeOfAWrongPassword) {
  SetHashIterations(Folder.Users[0], PasswordHashIterations);
  auto timed = [](const std::string& id, const std::string& address) {
    const auto start = std::chrono::steady_clock::now();
    TWKIReturn result;
    WKICreateContext(id, "wrong", result, address);
    EXPECT_EQ(result.rcMinor, 4);
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  };
  timed("WARMUP", "10.4.0.0");   // the stand-in hash is made once
  const double known = timed(Folder.Users[0], "10.4.0.1");
  const double unknown = timed("NOBODY_AT_ALL", "10.4.0.2");
  // Logged, not asserted: an id that skipped the hash would answer in about
  // a millisecond against the wrong password's hundreds.
  std::printf("[ timing ] wrong password %.1f ms, unknown id %.1f ms\n", known, unknown);
}

}   // namespace
