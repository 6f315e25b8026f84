// A site moved onto the stand-in SQL server (the SQLite ODBC driver in the
// Oracle form, a database file as the server) as an administrator moves it:
// the connection written by the SQL Setup page, the utility's upload of the
// embedded database, and the SQL database made the active one. Every program
// started on the server folder afterwards works on the server. The driver is
// named by its library, so no driver list is needed, in this process or in
// the programs it starts.
#pragma once

#include "SqliteOdbc.h"

#include "data/Crypt.h"
#include "data/IniMemo.h"
#include "data/KestroSchema.h"
#include "data/VeskSQL.h"
#include "engine/Database.h"
#include "maintenance/SQLSettings.h"
#include "maintenance/Upload.h"

#include <filesystem>
#include <stdexcept>
#include <string>

// The stand-in's connection settings for a server database file.
inline TAdmSQLConnect StandInConnection(const std::string& serverFile) {
  TAdmSQLConnect connection;
  connection.Kind = 1;
  connection.ServerName = "standin";
  connection.UserName = "kestro";
  connection.Password = "stand-in-password";
  connection.OdbcDriver = SqliteOdbcDriverFile;
  connection.ServerDatabase = serverFile;
  connection.DatabaseName = SQLConnectDatabaseName;
  return connection;
}

// Uploads the embedded database of the server folder (in databaseFolder, by
// default the server folder itself) to serverFile and makes it the active
// database. Raises with the upload's own words when a table did not arrive
// whole. The program's server kind is Oracle afterwards.
inline void MoveSiteToStandInServer(const std::string& serverFolder, const std::string& serverFile,
                                    const std::string& databaseFolder = {}) {
  TIniMemo settings(serverFolder + "/" + SystemSettingsFileName);
  LoadSecuritySettings(settings);
  TAdmSQLConnect connection = StandInConnection(serverFile);
  SetServerKind(1);
  TSession session("StandInUpload");
  TDatabase& source = OpenKestroDatabase(session, "Standard", databaseFolder.empty() ? serverFolder : databaseFolder);
  TDatabase& destination = connection.Connect(session);
  connection.WriteSettings(settings);
  TSQLUpload upload(source, destination);
  std::string lines;
  upload.Events.Log = [&](const std::string& text, bool) { lines += text + "\n"; };
  const TUploadResult result = UploadSQLDatabase(settings, upload);
  if (result.Failed) throw std::runtime_error("The upload failed:\n" + lines);
  SetActiveDatabase(settings, true, 0, "", &source);
}
