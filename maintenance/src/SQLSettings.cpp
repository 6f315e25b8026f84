/*
 * Reads and saves the administrator's SQL server settings, opens the server with them, and guards
 * the switch between the Standard and the SQL database. The switch rests on an upload mark, the
 * highest change number and revision, kept in the settings. The warning functions compare that
 * mark with the one a database shows now, and an empty warning means that no change was found.
 * SetActiveDatabase makes its checks, the comparison among them, before it writes the new choice.
 */
#include "maintenance/SQLSettings.h"

#include "data/KestroSchema.h"
#include "data/Crypt.h"
#include "data/IniMemo.h"
#include "data/KestroDB.h"
#include "data/SQLConnect.h"
#include "data/VeskSQL.h"
#include "maintenance/AdminSettings.h"
#include "engine/Database.h"
#include "engine/Query.h"

#include <algorithm>
#include <charconv>
#include <cmath>

TAdmSQLConnect::TAdmSQLConnect() : DatabaseName("Pelmora_Kestro_") {}

// Kind comes from the settings file and may be any number, so it is checked before it indexes
// DriverNames. An empty result means "no known driver", and the methods that read, write or
// connect test for it.
std::string TAdmSQLConnect::DriverName() const {
  return Kind == 0 || Kind == 1 ? DriverNames[size_t(Kind)] : std::string();
}

// With an unknown driver type only Kind, the server kind and SQLLoaded are set; the names and the
// password keep their former values.
void TAdmSQLConnect::ReadSettings(TIniMemo& settings) {
  settings.UpdateFile();
  Kind = settings.ReadInteger(SettingsSection, "DriverType", 0);
  SetServerKind(Kind);
  SQLLoaded = settings.ReadInteger(SettingsSection, "SQLLoaded", 0) == 1;
  const std::string section = DriverName();
  if (section.empty()) return;
  ServerName = settings.ReadString(section, "ServerName", "");
  UserName = settings.ReadString(section, "UserName", "");
  HostName = settings.ReadString(section, "HostName", "");
  Password = DecryptHex(settings.ReadString(section, "Password", ""));
  // A missing key replaces the alias set by the constructor with empty text; Connect then uses
  // SQLConnectDatabaseName.
  DatabaseName = settings.ReadString(section, "DatabaseName", "");
  OdbcDriver = settings.ReadString(section, "OdbcDriver", "");
  ServerDatabase = settings.ReadString(section, "Database", "");
}

void TAdmSQLConnect::WriteSettings(TIniMemo& settings) const {
  const std::string section = DriverName();
  // Thrown before the writer is used, so settings without a known driver leave the store as it
  // was.
  if (section.empty()) throw ESQLSettingsError("SQL settings are not valid or not initialized.");
  WriteSettingsAtOnce(settings, [&](TIniMemo& writer) {
    writer.WriteString(SettingsSection, "Driver", section);
    writer.WriteInteger(SettingsSection, "DriverType", Kind);
    writer.WriteString(section, "DatabaseName", DatabaseName);
    writer.WriteString(section, "ServerName", ServerName);
    writer.WriteString(section, "UserName", UserName);
    writer.WriteString(section, "HostName", HostName);
    writer.WriteString(section, "Password", EncryptHex(Password));
    // Empty text writes no key, so whatever the section already holds under it stays in place.
    if (!OdbcDriver.empty()) writer.WriteString(section, "OdbcDriver", OdbcDriver);
    if (!ServerDatabase.empty()) writer.WriteString(section, "Database", ServerDatabase);
  });
}

// Kind 0 can be reached by host name or server name; the others need the server name, so a host
// name alone is not enough for Kind 1. A missing password does not count as incomplete, and
// whether the driver is known is left to Connect.
bool TAdmSQLConnect::Complete() const {
  const bool place = Kind == 0 ? !(HostName.empty() && ServerName.empty()) : !ServerName.empty();
  return place && !UserName.empty();
}

std::vector<std::pair<std::string, std::string>> TAdmSQLConnect::OdbcAttributes() const {
  // The shared reader's rules, fed from a store in memory. Each value is
  // written quoted so that it reads back as it is.
  auto line = [](const std::string& key, std::string value) {
    // A line break inside a value would end its line in the text, and the rest would be read as a
    // key or section of its own.
    value.erase(std::remove_if(value.begin(), value.end(), [](char c) { return c == '\r' || c == '\n'; }), value.end());
    return key + "='" + value + "'\n";
  };
  const bool loaded = SQLLoaded;
  std::string text = "[Settings]\nDriverType=" + std::to_string(Kind) + "\nSQLLoaded=" + (loaded ? "1" : "0") + "\n";
  const std::string section = DriverName();
  // The password goes in enciphered, the form in which the settings file holds it and the reader
  // expects it.
  if (!section.empty())
    text += "[" + section + "]\n" + line("ServerName", ServerName) + line("UserName", UserName) +
            line("HostName", HostName) + line("Password", EncryptHex(Password)) + line("OdbcDriver", OdbcDriver) +
            line("Database", ServerDatabase);
  TIniMemo memory;
  memory.LoadFromText(text);
  TVeskSQLConnect connect;
  connect.ReadSettings(memory);
  // Puts back the value from before the reader ran, so that asking for the attributes does not
  // change the flag.
  SQLLoaded = loaded;
  return connect.OdbcAttributes();
}

TDatabase& TAdmSQLConnect::Connect(TSession& session) {
  if ((HostName.empty() && ServerName.empty()) || DriverName().empty())
    throw ESQLSettingsError("SQL settings are not valid or not initialized.");
  const std::string alias = DatabaseName.empty() ? std::string(SQLConnectDatabaseName) : DatabaseName;
  // A connection open under this alias may come from older settings, so it is closed rather than
  // used again.
  if (session.FindDatabase(alias)) session.CloseDatabase(alias);
  return session.OpenODBCDatabase(alias, OdbcAttributes());
}

bool ReadUseSQL(TIniMemo& settings) {
  settings.UpdateFile();
  return settings.ReadBool(SettingsSection, "UseSQL", false);
}

// Takes the flag from the settings and leaves the variable SQLLoaded alone.
bool ReadSQLLoaded(TIniMemo& settings) {
  settings.UpdateFile();
  return settings.ReadInteger(SettingsSection, "SQLLoaded", 0) == 1;
}

namespace {

// The highest value of a column of a table of the database; null when the
// table is missing or empty.
TValue HighestValue(TDatabase& database, const std::string& tableName, const std::string& fieldName) {
  // Asking a missing table for its maximum would fail; an empty one answers with null by itself.
  if (!database.TableExists(tableName)) return TValue();
  return database.QueryValue("SELECT MAX(" + QuoteIdent(fieldName) + ") FROM " +
                             QuoteIdent(database.StoredTableName(tableName)));
}

}   // namespace

// Works for either database: ServerChangesWarning passes the SQL server. Where a table is missing
// or empty, the field of the mark keeps its default.
TStandardMark ReadStandardMark(TDatabase& standard) {
  TStandardMark mark;
  const TValue change = HighestValue(standard, tblLogChg, fldChangeID);
  if (!change.IsNull()) mark.LastChange = change.AsInteger();
  const TValue revision = HighestValue(standard, tblRevTable, fldRevision);
  // Turns days into whole milliseconds, so marks can be compared exactly and stored as digits: 1.5
  // days become 129600000.
  if (!revision.IsNull()) mark.LastRevision = std::llround(revision.AsFloat() * 86400000.0);
  return mark;
}

bool ReadUploadMark(TIniMemo& settings, TStandardMark& mark) {
  settings.UpdateFile();
  auto read = [&settings](const char* key, int64_t& value) {
    std::string text;
    if (!settings.ReadValue(SettingsSection, key, text, std::string())) return false;
    text = TrimBlanks(text);
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be one number that fits: "12x" stops before the end, and a value beyond
    // 64 bits sets error. Both count as no mark.
    return error == std::errc() && end == text.data() + text.size() && !text.empty();
  };
  // Filled apart, so the caller's mark stays unchanged unless both keys could be read.
  TStandardMark stored;
  if (!read("SQLLoadedChange", stored.LastChange) || !read("SQLLoadedRevision", stored.LastRevision)) return false;
  mark = stored;
  return true;
}

// The keys and the decimal form must match what ReadUploadMark expects, or the upload counts as
// unknown.
void WriteUploadMark(TIniMemo& writer, const TStandardMark& mark) {
  writer.WriteString(SettingsSection, "SQLLoadedChange", std::to_string(mark.LastChange));
  writer.WriteString(SettingsSection, "SQLLoadedRevision", std::to_string(mark.LastRevision));
}

std::string StandardChangesWarning(TIniMemo& settings, TDatabase* standard) {
  const std::string advice =
      "Requests or lookup tables changed since then are not in the SQL database.\r"
      "Upload the Standard database again first to keep that work.";
  TStandardMark recorded;
  if (!standard || !ReadUploadMark(settings, recorded))
    return "It cannot be told whether the Standard database changed after the last upload.\r" + advice;
  // Tests for equality, not growth: a recorded change 120 and a present 118, as after restoring an
  // older copy, also count as a change.
  if (ReadStandardMark(*standard) == recorded) return {};
  return "The Standard database changed after the last upload.\r" + advice;
}

std::string ServerChangesWarning(TIniMemo& settings, TDatabase* server) {
  const std::string stays =
      "That work exists only in the SQL database: the programs will not see it once the Standard database is "
      "active, and the next upload replaces it.";
  TStandardMark recorded;
  if (!server || !ReadUploadMark(settings, recorded))
    return "It cannot be told whether work was done in the SQL database after the last upload.\r" + stays;
  const TStandardMark now = ReadStandardMark(*server);
  // Only a higher number means new work on the server: with 120 recorded and 123 found, the rows
  // above 120 are listed below.
  const bool requests = now.LastChange > recorded.LastChange;
  // Unlike the change number, a revision found on the server counts whatever the recorded one was.
  const bool lookups = now.LastRevision >= 0;
  if (!requests && !lookups) return {};
  std::string text = "Work was done in the SQL database after the last upload:";
  if (requests) {
    const std::string changes = QuoteIdent(server->StoredTableName(tblLogChg));
    // One request can have many rows in the change log; DISTINCT names it once.
    const auto rows = TQuery::Rows(*server,
                                   "SELECT DISTINCT " + QuoteIdent(fldID) + " FROM " + changes + " WHERE " +
                                       QuoteIdent(fldChangeID) + " > ? ORDER BY " + QuoteIdent(fldID),
                                   {TValue(recorded.LastChange)});
    std::vector<std::string> ids;
    for (const TValues& row : rows) ids.push_back(row[0].AsString());
    constexpr size_t Named = 10;
    std::string list;
    // Names at most ten requests, so the message stays readable: 13 ids give ten names "and 3
    // more".
    for (size_t i = 0; i < ids.size() && i < Named; ++i) list += (i ? ", " : "") + ids[i];
    if (ids.size() > Named) list += " and " + std::to_string(ids.size() - Named) + " more";
    text += ids.size() == 1 ? "\rwork request " + list + " (its fields, notes, attachments or relations)"
                            : "\rwork requests " + list + " (their fields, notes, attachments or relations)";
    text += " were changed or added;";
  }
  if (lookups) text += "\rlookup tables were changed;";
  // Each part above ends in a semicolon, and at least one was added because of the early return,
  // so this turns the last semicolon into the full stop.
  text.back() = '.';
  return text + "\r" + stays;
}

// Only words the question. The caller must carry out what "Yes" promises, including the new upload
// when a warning is shown on the way to SQL.
std::string ActiveDatabaseQuestion(bool useSQL, const std::string& warning) {
  std::string text = useSQL ? "Do you want to set Kestro to use the SQL database?"
                            : "Do you want to set Kestro to use the Standard database?";
  if (!warning.empty())
    text += "\r\r" + warning +
            (useSQL ? "\r\rYes uploads the Standard database again, then sets Kestro to use the SQL "
                      "database.\rNo leaves the Standard database active."
                    : "\r\rYes sets Kestro to use the Standard database, without that work.\rNo leaves the "
                      "SQL database active.");
  return text;
}

// Refusals come as exceptions before anything is written, so a refused switch leaves the active
// database as it was. Going back to Standard is stopped only by connected users; work left on the
// server is a matter for the question, not for this function.
void SetActiveDatabase(TIniMemo& settings, bool useSQL, int otherUsers, const std::string& connectionText,
                       TDatabase* standard) {
  if (otherUsers > 0)
    throw EActiveDatabaseRefused(
        "The active database cannot be changed while users are connected.\r\r"
        "All users must log off before you can continue.\rYou can use the Shutdown page to log off users "
        "and try again.\r\r" +
        connectionText);
  if (useSQL && !ReadSQLLoaded(settings))
    throw EActiveDatabaseRefused("The SQL database cannot be made active before an upload has completed.");
  // Without a Standard database passed in, the comparison is skipped and the completed upload is
  // enough.
  if (useSQL && standard) {
    const std::string warning = StandardChangesWarning(settings, standard);
    if (!warning.empty()) throw EActiveDatabaseRefused(warning);
  }
  WriteSettingsAtOnce(settings, [&](TIniMemo& writer) { writer.WriteBool(SettingsSection, "UseSQL", useSQL); });
}
