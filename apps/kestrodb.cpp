// kestrodb: installs a Kestro database, fills it with demo data and shows what
// a database folder holds.
//
//   kestrodb install <folder> [--admin-email <address>] [--admin-password-stdin]
//                                          new database in the folder; ADMIN
//                                          gets a generated password, printed
//                                          once (or the one read from stdin),
//                                          and the mail address given (the
//                                          sender of ADMIN's mail); the web
//                                          extension's settings for a team
//                                          (KestroWeb/Kestroweb.ini) unless the
//                                          folder has them, and a link to the
//                                          web extension built beside this
//                                          program (KestroWeb/libkestroweb.so)
//   kestrodb password <folder> <id> [--password-only]
//                                          a new generated password for a
//                                          person, printed once; with
//                                          --password-only stdout holds the
//                                          password alone on its line (for
//                                          scripts) and the sentence that
//                                          names the person and the database
//                                          goes to stderr
//   kestrodb demo <folder> <count> [seed]  demo people (with ADMIN's password),
//                                          lookups and requests (count at most
//                                          MaxDemoRequests)
//   kestrodb info <folder>                 tables with their row counts
//   kestrodb webaccess <folder> <id> [on|off]
//                                          lets a person log in through the
//                                          web pages (on, the default) or not
//
// Only the password's hash is stored. A password is never taken as an
// argument (other users can read the command line). The install writes a new
// random site secret into the folder's KestroSys.ini; every other command
// loads the folder's security settings first, so the rights check values it
// writes or reads are keyed as the site's programs key them. The secret is
// never printed.
//
// password, webaccess and info act on the database the folder's programs
// use: the SQL server's once the folder is switched to it ([Settings]
// UseSQL), else the embedded one; demo fills only the embedded one and says
// so for a folder on the server.
//
// Exit code 0 on success, 1 on any error or a wrong command line (the message
// goes to stderr). The demo fill tells its progress on stderr, so stdout holds
// only the results.
#include "data/Outbox.h"
#include "data/Crypt.h"
#include "data/DemoData.h"
#include "data/KestroDB.h"
#include "data/KestroSchema.h"
#include "engine/Database.h"
#include "engine/Query.h"

#include <algorithm>
#include <ctime>
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <iostream>
#include <string>

#include <cerrno>
#include <sys/random.h>

namespace {

// Generated passwords: 16 characters from letters and digits that cannot be
// mistaken for one another (no 0/O, 1/l/I).
constexpr int GeneratedPasswordLength = 16;
constexpr const char* PasswordAlphabet = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
// The longest password read from stdin.
constexpr size_t MaxPasswordLength = 1024;

// A new password from the operating system's random source; every character
// of the alphabet equally likely (bytes past the last whole round are drawn
// again).
std::string GeneratePassword() {
  const std::string alphabet = PasswordAlphabet;
  const unsigned limit = 256 - 256 % alphabet.size();
  std::string password;
  while (password.size() < size_t(GeneratedPasswordLength)) {
    unsigned char bytes[64];
    ssize_t got = ::getrandom(bytes, sizeof bytes, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("The system's random source cannot be read");
    }
    for (ssize_t i = 0; i < got && password.size() < size_t(GeneratedPasswordLength); ++i)
      if (bytes[i] < limit) password += alphabet[bytes[i] % alphabet.size()];
  }
  return password;
}

// One line of stdin without its line end; refuses an empty password, one
// with control characters and an overlong one.
std::string ReadPasswordFromStdin() {
  std::string line;
  if (!std::getline(std::cin, line)) throw std::runtime_error("No password on stdin");
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.empty()) throw std::runtime_error("The password read from stdin is empty");
  if (line.size() > MaxPasswordLength) throw std::runtime_error("The password read from stdin is too long");
  for (unsigned char c : line)
    if (c < 32 || c == 127) throw std::runtime_error("The password read from stdin holds a control character");
  return line;
}

void PrintUsage() {
  std::cerr << "Usage:\n"
               "  kestrodb install <folder> [--admin-email <address>] [--admin-password-stdin]\n"
               "  kestrodb password <folder> <login id> [--password-only]\n"
               "  kestrodb demo <folder> <count> [seed]   (count: 0 to "
            << MaxDemoRequests
            << " requests)\n"
               "  kestrodb info <folder>\n"
               "  kestrodb mail <folder>   (the mails waiting for the mail server, and those given up)\n"
               "  kestrodb webaccess <folder> <login id> [on|off]\n";
}

bool IsDigits(const std::string& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A whole non-negative decimal number of at most 18 digits, or false.
bool ParseCount(const std::string& text, int64_t& value) {
  if (!IsDigits(text) || text.size() > 18) return false;
  value = 0;
  for (char c : text) value = value * 10 + (c - '0');
  return true;
}

// The web extension's settings a new site gets: enough session slots and
// kept list entries for a team (the README's advice for a site with more
// users than the ten slots the extension has without them).
constexpr int TeamMaxSessions = 200;
constexpr int64_t TeamListCacheEntries = 4000000;

// <folder>/KestroWeb/Kestroweb.ini with the team's settings, unless the file
// is there already (a site's own settings are never replaced). Returns the
// file written, or empty.
std::string WriteWebSettings(const std::string& folder) {
  const std::filesystem::path web = std::filesystem::path(folder) / "KestroWeb";
  const std::filesystem::path file = web / "Kestroweb.ini";
  std::error_code error;
  if (std::filesystem::exists(file, error)) return {};
  std::filesystem::create_directories(web, error);
  if (error) throw std::runtime_error("The folder " + web.string() + " cannot be made: " + error.message());
  std::ofstream out(file, std::ios::binary);
  out << "[Settings]\nServerPath=\nUseSampleDB=0\nContextLife=10\n"
      << "MaxSessions=" << TeamMaxSessions << "\nListCacheEntries=" << TeamListCacheEntries << "\n\n"
      << "[Trace]\nLevel=0\n";
  out.close();
  if (!out) throw std::runtime_error("The web settings " + file.string() + " cannot be written");
  return file.string();
}

// The web extension's library in <folder>/KestroWeb: a link to the one built
// beside this program (<build>/web/libkestroweb.so), so the web host and the
// extension's settings program start on the new folder. A library or link
// already there is kept. Returns the link made, or empty with the reason in
// note when none could be made.
std::string LinkWebLibrary(const std::string& folder, std::string& note) {
  namespace fs = std::filesystem;
  std::error_code error;
  const fs::path link = fs::path(folder) / "KestroWeb" / "libkestroweb.so";
  if (fs::exists(fs::symlink_status(link, error))) return {};
  const fs::path program = fs::read_symlink("/proc/self/exe", error);
  const fs::path library = error ? fs::path() : program.parent_path().parent_path() / "web" / "libkestroweb.so";
  if (library.empty() || !fs::is_regular_file(library, error)) {
    note = "The web extension is not built beside this program: link its libkestroweb.so into " +
           link.parent_path().string() + " before the web host or kestrowebcontrol starts there.";
    return {};
  }
  fs::create_directories(link.parent_path(), error);
  fs::create_symlink(library, link, error);
  if (error) {
    note = "The web extension's library could not be linked into " + link.parent_path().string() + ": " +
           error.message() + ".";
    return {};
  }
  return link.string();
}

int RunInstall(const std::string& folder, bool passwordFromStdin, const std::string& adminEmail) {
  const std::string password = passwordFromStdin ? ReadPasswordFromStdin() : GeneratePassword();
  InstallDatabase(folder, HashPassword(password), adminEmail);
  std::cout << "Installed a new database at level " << CurrentDatabaseLevel << " in " << folder << "\n";
  if (const std::string web = WriteWebSettings(folder); !web.empty())
    std::cout << "Web settings for a team: " << web << " (MaxSessions=" << TeamMaxSessions
              << ", ListCacheEntries=" << TeamListCacheEntries << ")\n";
  std::string note;
  if (const std::string link = LinkWebLibrary(folder, note); !link.empty())
    std::cout << "Web extension: " << link << "\n";
  if (!note.empty()) std::cerr << "kestrodb: " << note << "\n";
  if (!passwordFromStdin) std::cout << "Password of " << AdminLoginId << " (shown only now): " << password << "\n";
  if (adminEmail.empty())
    std::cout << "No mail address for " << AdminLoginId << ": give one with --admin-email, or set it in the People "
              << "window (E-mail), before " << AdminLoginId << " sends mail\n";
  return 0;
}

// install <folder> [--admin-email <address>] [--admin-password-stdin], the
// options in any order, each at most once.
int RunInstallCommand(int argc, char** argv) {
  bool passwordFromStdin = false, emailGiven = false;
  std::string email;
  for (int i = 3; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--admin-password-stdin" && !passwordFromStdin) {
      passwordFromStdin = true;
    } else if (option == "--admin-email" && !emailGiven && i + 1 < argc) {
      emailGiven = true;
      email = argv[++i];
      if (email.empty()) throw std::runtime_error("--admin-email needs a mail address");
    } else {
      PrintUsage();
      return 1;
    }
  }
  return RunInstall(argv[2], passwordFromStdin, email);
}

// The database the folder's programs use: the SQL server's when its
// settings say so, else the embedded one; raises when there is none.
TDatabase& OpenUsedDatabase(TSession& session, const std::string& alias, const std::string& folder) {
  if (!FolderUsesSQL(folder) && !DatabaseExists(folder))
    throw ESchemaError("The folder " + folder + " holds no database");
  LoadSiteSecurity(folder);
  return OpenFolderDatabase(session, alias, folder);
}

// Where a command's change went, for its line.
std::string WhereWritten(const std::string& folder) {
  return FolderUsesSQL(folder) ? " (in the SQL server's database the folder uses)" : std::string();
}

// passwordOnly: the password alone on stdout, so a script reads it whatever
// the sentence around it says; the sentence goes to stderr.
int RunPassword(const std::string& folder, const std::string& loginId, bool passwordOnly) {
  TSession session("Password");
  TDatabase& database = OpenUsedDatabase(session, "Password", folder);
  const std::string password = GeneratePassword();
  if (!SetPersonPasswordHash(database, loginId, HashPassword(password)))
    throw ESchemaError("No person with the login id \"" + loginId + "\" in " + folder);
  if (passwordOnly) {
    std::cerr << "New password of " << loginId << WhereWritten(folder) << " (shown only now on stdout)\n";
    std::cout << password << "\n";
  } else {
    std::cout << "New password of " << loginId << WhereWritten(folder) << " (shown only now): " << password << "\n";
  }
  return 0;
}

// The two bits of People._Profile_Type that let a person use the web pages.
constexpr int64_t WebAccessBits = 0x3000;

int RunWebAccess(const std::string& folder, const std::string& loginId, bool allowed) {
  TSession session("WebAccess");
  TDatabase& database = OpenUsedDatabase(session, "WebAccess", folder);
  EnsureDataDictionary();
  const std::string people = QuoteIdent(database.StoredTableName(tblPeople));
  const std::string type = QuoteIdent(fldProfileType);
  const std::string where = " WHERE UPPER(" + QuoteIdent(fldLoginID) + ") = UPPER(?)";
  // The other bits of the profile type stay as they are: read and written
  // in one transaction, in plain SQL every server speaks.
  TTransaction transaction(database);
  const auto rows = TQuery::Rows(database, "SELECT " + type + " FROM " + people + where, {loginId});
  if (rows.size() != 1) throw ESchemaError("No person with the login id \"" + loginId + "\" in " + folder);
  const int64_t old = rows[0][0].IsNull() ? 0 : rows[0][0].AsInteger();
  database.ExecSQL("UPDATE " + people + " SET " + type + " = ?" + where,
                   {(old & ~WebAccessBits) | (allowed ? WebAccessBits : int64_t(0)), loginId});
  transaction.Commit();
  std::cout << "Web access of " << loginId << WhereWritten(folder) << ": " << (allowed ? "on" : "off") << "\n";
  return 0;
}

// The outbox as an administrator reads it: the mails still to send (with
// why each waits and its next try) and those given up, with the words of
// what became of them. Sent mails are only counted.
int RunMail(const std::string& folder) {
  TSession session("Mail");
  TDatabase& database = OpenUsedDatabase(session, "Mail", folder);
  EnsureDataDictionary();
  if (!HasOutbox(database)) {
    std::cout << "The database" << WhereWritten(folder) << " has no outbox (it is not yet upgraded).\n";
    return 0;
  }
  const std::vector<TOutboxRow> rows = ReadOutbox(database);
  auto local = [](double utc) {
    // A UTC day serial as this machine's local time.
    const std::time_t seconds = std::time_t((utc - 25569.0) * 86400.0);
    std::tm parts{};
    localtime_r(&seconds, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &parts);
    return std::string(text);
  };
  int waiting = 0, givenUp = 0, sent = 0;
  for (const TOutboxRow& row : rows) {
    if (row.State == oxSent) ++sent;
    if (row.State < oxSent) ++waiting;
    if (row.State == oxLost) ++givenUp;
  }
  std::cout << "Mails waiting for the mail server" << WhereWritten(folder) << ": " << waiting << "\n";
  for (const TOutboxRow& row : rows) {
    if (row.State >= oxSent) continue;
    std::cout << "  " << row.ID << "  \"" << row.Subject << "\" to " << row.To;
    if (row.Owner.empty() && row.HeldUntil > 0) std::cout << "  (next try " << local(row.HeldUntil) << ")";
    if (!row.Owner.empty()) std::cout << "  (being sent by " << row.Owner << ")";
    std::cout << "\n";
    if (!row.Result.empty()) std::cout << "      " << row.Result << "\n";
  }
  std::cout << "Mails given up in the last " << TOutbox::PurgeDays << " days: " << givenUp << "\n";
  for (const TOutboxRow& row : rows) {
    if (row.State != oxLost) continue;
    std::cout << "  " << row.ID << "  " << row.Result << (row.Told ? "" : "  (its saver is not yet told)") << "\n";
  }
  std::cout << "Mails sent in the last " << TOutbox::PurgeDays << " days: " << sent << "\n";
  return 0;
}

int RunDemo(const std::string& folder, int64_t count, uint64_t seed) {
  if (FolderUsesSQL(folder))
    throw ESchemaError("The folder " + folder + " uses the SQL server's database ([Settings] UseSQL): the demo " +
                       "fills only the embedded database (fill it before the upload, or switch the folder back " +
                       "to the Standard database first)");
  if (!DatabaseExists(folder))
    throw ESchemaError("The folder " + folder + " holds no database; run \"kestrodb install " + folder + "\" first");
  LoadSiteSecurity(folder);
  auto start = std::chrono::steady_clock::now();
  TSession session("Demo");
  TDatabase& database = OpenKestroDatabase(session, "Demo", folder);
  // A line each time another twentieth is done, and at the end.
  int64_t told = 0;
  auto progress = [&](int64_t done, int64_t total) {
    if (total == 0 || (done < total && done * 20 / total == told * 20 / total)) return;
    told = done;
    std::fprintf(stderr, "kestrodb demo: %lld of %lld requests written (%lld%%)\n", (long long)done, (long long)total,
                 (long long)(done * 100 / total));
  };
  TDemoDataCounts counts = FillDemoData(database, count, seed, progress);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf(
      "Demo data written in %.1f s: %lld requests, %lld people, %lld lookup values, %lld notes, "
      "%lld relation rows, %lld change records, %lld field rules\n",
      seconds, (long long)counts.Requests, (long long)counts.People, (long long)counts.LookupRows,
      (long long)counts.Notes, (long long)counts.Relations, (long long)counts.Changes, (long long)counts.Rules);
  return 0;
}

int RunInfo(const std::string& folder) {
  LoadSiteSecurity(folder);
  TDatabaseInfo info = ReadDatabaseInfo(folder);
  std::cout << "Database: " << info.FileName << "\n";
  if (info.DatabaseLevel >= 0)
    std::cout << "Database level: " << info.DatabaseLevel << "\n";
  else
    std::cout << "Database level: not recorded (" << SystemSettingsFileName << " missing or without "
              << DatabaseLevelKey << ")\n";
  size_t width = 5;
  for (const auto& table : info.Tables) width = std::max(width, table.TableName.size());
  std::printf("%-*s %12s\n", int(width), "Table", "Rows");
  for (const auto& table : info.Tables)
    std::printf("%-*s %12lld\n", int(width), table.TableName.c_str(), (long long)table.RowCount);
  return 0;
}

}   // namespace

int main(int argc, char** argv) {
  std::string command = argc > 1 ? argv[1] : "";
  try {
    if (command == "install" && argc >= 3) return RunInstallCommand(argc, argv);
    if (command == "password" && (argc == 4 || (argc == 5 && std::string(argv[4]) == "--password-only")))
      return RunPassword(argv[2], argv[3], argc == 5);
    if (command == "info" && argc == 3) return RunInfo(argv[2]);
    if (command == "mail" && argc == 3) return RunMail(argv[2]);
    if (command == "webaccess" && (argc == 4 || argc == 5)) {
      const std::string state = argc == 5 ? argv[4] : "on";
      if (state != "on" && state != "off") {
        std::cerr << "kestrodb: web access is \"on\" or \"off\", not \"" << state << "\"\n";
        return 1;
      }
      return RunWebAccess(argv[2], argv[3], state == "on");
    }
    if (command == "demo" && (argc == 4 || argc == 5)) {
      int64_t count = 0, seed = 1;
      if (!ParseCount(argv[3], count)) {
        if (IsDigits(argv[3]))
          count = MaxDemoRequests + 1;   // too long for a number: above the maximum in any case
        else {
          std::cerr << "kestrodb: the request count must be a whole number, not \"" << argv[3] << "\"\n";
          return 1;
        }
      }
      if (count > MaxDemoRequests) {
        std::cerr << "kestrodb: the request count " << argv[3] << " is above the maximum of " << MaxDemoRequests
                  << " demo requests\n";
        return 1;
      }
      if (argc == 5 && !ParseCount(argv[4], seed)) {
        std::cerr << "kestrodb: the seed must be a whole number, not \"" << argv[4] << "\"\n";
        return 1;
      }
      return RunDemo(argv[2], count, uint64_t(seed));
    }
  } catch (const std::exception& e) {
    std::cerr << "kestrodb " << command << ": " << e.what() << "\n";
    return 1;
  }
  PrintUsage();
  return 1;
}
