// The SQL-server connection of the shared settings file: which server kind is
// used, the connection values of that server's section, the deciphered
// password, and the database they open through ODBC.
//
// Settings read from KestroSys.ini:
//   [Settings] DriverType    0 MSSQL, 1 ORACLE (default 0)
//   [Settings] SQLLoaded     1 when the database was uploaded to the server
//   [MSSQL] or [ORACLE]      ServerName, UserName, HostName, Password (enciphered,
//                            hexadecimal), and for ODBC: OdbcDriver (the driver's
//                            name in the ODBC driver list; "FreeTDS" for MSSQL and
//                            "Oracle" for ORACLE when empty) and Database (the
//                            database on the server, optional)
#pragma once

#include "data/StringList.h"
#include "engine/Database.h"

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

class TIniMemo;

// Settings that cannot make a connection.
class ESQLSettingsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Whether the settings say the database was uploaded to the server.
extern bool SQLLoaded;

class TVeskSQLConnect {
 public:
  TVeskSQLConnect();

  // The database to fill and open; supplied and owned by the caller.
  TDatabase* Database() const { return FDatabase; }
  void SetDatabase(TDatabase* database) { FDatabase = database; }

  int Kind() const { return FKind; }   // 0 MSSQL, 1 ORACLE
  const std::string& DatabaseName() const { return FDatabaseName; }
  const std::string& HostName() const { return FHostName; }
  const std::string& ServerName() const { return FServerName; }
  const std::string& UserName() const { return FUserName; }

  // Reads the settings, checks them (CheckSettings, with or without a
  // database), sets the program's server kind, then ConfigureDatabase.
  void ReadSettings(TIniMemo& settings);
  // Raises ESQLSettingsError "SQL settings are not valid or not
  // initialized." when the host and server names are both empty or the
  // server kind is neither 0 nor 1.
  void CheckSettings() const;
  // The connection parameters of the server kind (and, with a database, its
  // check). Raises ESQLSettingsError "SQL settings are not valid or not
  // initialized." when the host and server names are both empty or the
  // server kind is unknown.
  void ConfigureDatabase();
  // "MSSQL" or "ORACLE".
  std::string DriverName() const;
  // The parameters, one "NAME=value" line each.
  const TStringList& Params() const { return FParams; }
  void AddParam(const std::string& name, const std::string& value);
  // The ODBC attributes of the settings: the driver, the server and the login.
  std::vector<std::pair<std::string, std::string>> OdbcAttributes() const;
  // Configures, then opens Database() on the server. A missing ODBC driver
  // raises the engine's DBIERR_NOSQLCLIENT.
  void Open();

 private:
  TDatabase* FDatabase = nullptr;
  int FKind = 0;
  std::string FDatabaseName;
  std::string FHostName, FServerName, FUserName, FPassword;
  std::string FOdbcDriver, FServerDatabase;
  TStringList FParams;
};
