// The SQL-server connection: settings in, ODBC attributes out. The password is
// held in clear only here and in the parameters; it is never written back,
// traced or shown.
#include "data/SQLConnect.h"

#include "data/Crypt.h"
#include "data/IniMemo.h"
#include "data/VeskSQL.h"

bool SQLLoaded = false;

namespace {

constexpr const char* ConnectionDatabaseName = "Pelmora_Kestro_";
constexpr const char* InvalidSettingsMessage = "SQL settings are not valid or not initialized.";

}   // namespace

TVeskSQLConnect::TVeskSQLConnect() : FDatabaseName(ConnectionDatabaseName) {}

std::string TVeskSQLConnect::DriverName() const {
  return FKind == 0 || FKind == 1 ? DriverNames[size_t(FKind)] : std::string();
}

void TVeskSQLConnect::ReadSettings(TIniMemo& settings) {
  FKind = settings.ReadInteger("Settings", "DriverType", 0);
  SQLLoaded = settings.ReadInteger("Settings", "SQLLoaded", 0) == 1;
  const std::string section = DriverName();
  if (!section.empty()) {
    FServerName = settings.ReadString(section, "ServerName", "");
    FUserName = settings.ReadString(section, "UserName", "");
    FHostName = settings.ReadString(section, "HostName", "");
    FPassword = DecryptHex(settings.ReadString(section, "Password", ""));
    FOdbcDriver = settings.ReadString(section, "OdbcDriver", "");
    FServerDatabase = settings.ReadString(section, "Database", "");
  }
  FDatabaseName = ConnectionDatabaseName;
  // Checked whether or not a database is to be filled: settings that cannot
  // connect never reach the driver, and never set the program's dialect.
  CheckSettings();
  SetServerKind(FKind);
  ConfigureDatabase();
}

void TVeskSQLConnect::CheckSettings() const {
  // Server kinds other than the two have no driver: settings not valid.
  if ((FHostName.empty() && FServerName.empty()) || DriverName().empty())
    throw ESQLSettingsError(InvalidSettingsMessage);
}

void TVeskSQLConnect::AddParam(const std::string& name, const std::string& value) {
  if (!value.empty()) FParams.Add(name + "=" + value);
}

void TVeskSQLConnect::ConfigureDatabase() {
  if (!FDatabase) return;
  CheckSettings();
  FParams.Clear();
  if (FKind == 0) {
    AddParam("HOST NAME", FHostName);
    AddParam("SERVER NAME", FServerName);
    AddParam("USER NAME", FUserName);
    AddParam("PASSWORD", FPassword);
  } else {
    AddParam("SERVER NAME", FServerName);
    AddParam("USER NAME", FUserName);
    AddParam("PASSWORD", FPassword);
    AddParam("ENABLE BCD", "TRUE");
    AddParam("ENABLE INTEGERS", "TRUE");
  }
}

std::vector<std::pair<std::string, std::string>> TVeskSQLConnect::OdbcAttributes() const {
  std::vector<std::pair<std::string, std::string>> attributes;
  auto add = [&](const char* key, const std::string& value) {
    if (!value.empty()) attributes.emplace_back(key, value);
  };
  if (FKind == 0) {
    add("DRIVER", FOdbcDriver.empty() ? "FreeTDS" : FOdbcDriver);
    add("SERVER", FServerName);
    add("WSID", FHostName);   // the client's host name, as the server lists it
    add("DATABASE", FServerDatabase);
  } else {
    add("DRIVER", FOdbcDriver.empty() ? "Oracle" : FOdbcDriver);
    add("DBQ", FServerName);
    add("DATABASE", FServerDatabase);
  }
  add("UID", FUserName);
  add("PWD", FPassword);
  return attributes;
}

void TVeskSQLConnect::Open() {
  ConfigureDatabase();
  if (!FDatabase) throw ESQLSettingsError("No database to open on the SQL server");
  FDatabase->OpenODBC(OdbcAttributes());
}
