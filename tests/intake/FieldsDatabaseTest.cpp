// The intake on the SQL database: the settings dialog's Field Defaults page
// (the program's start-up paths with [Settings] UseSQL, the fields database
// opened as the program opens it, and the page shown from the window's
// Settings button) and a kept request mail stored there. The server is the
// SQLite ODBC driver over a file the upload filled (its Oracle form, whose
// statements SQLite can run).
#include "../maintenance/AdmTestSupport.h"

#include "PavletDialogs.h"
#include "PavletForm.h"

#include "controls/ModalDialogs.h"
#include "data/Crypt.h"
#include "data/VeskSQL.h"
#include "engine/Table.h"
#include "platform/QtText.h"
#include "intake/FieldsDatabase.h"
#include "intake/Mailbox.h"
#include "intake/ScanCycle.h"
#include "maintenance/Upload.h"

#include <QLabel>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>

namespace {

constexpr int FieldDefaultsPage = 2;

class FieldsDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(SqliteOdbcDriverFile)) GTEST_SKIP() << "the SQLite ODBC driver is not installed";
    DataFolder = Server.Install("Database");
    Install = Server.Path("Pavlet");
    std::filesystem::create_directories(Install);
    std::ofstream(Install + "/Pavlet.ini") << "[KESTROLOG]\nTable=Log\n[KestroLog.Defaults]\n"
                                           << fldStatus << "=Open\n";
    {
      // A label of the site's own in Rules, to be found on the server.
      TSession session("Source");
      OpenKestroDatabase(session, "Source", DataFolder)
          .ExecSQL("INSERT INTO " + QuoteIdent(tblRules) + " (" + QuoteIdent(fldRuleTableName) + ", " +
                       QuoteIdent(fldRuleFieldName) + ", " + QuoteIdent(fldRuleLabel) + ") VALUES (?, ?, ?)",
                   {std::string("LOG"), fldStatus, std::string("Request State")});
    }
    SetServerKind(1);
    {
      TSession session("Upload");
      TDatabase& source = session.OpenDatabase("Main", DataFolder);
      TDatabase& destination =
          session.OpenODBCDatabase("Server", {{"DRIVER", SqliteOdbcDriverFile}, {"Database", ServerFile()}});
      TSQLUpload upload(source, destination);
      ASSERT_FALSE(upload.Run().Failed);
    }
    Server.WriteIni(std::string("[Settings]\nDatabaseLevel=2\nUseSQL=1\nSQLLoaded=1\nDriverType=1\n") +
                    "[ORACLE]\nServerName=local\nUserName=kestro\nPassword=" + EncryptHex("top-secret") +
                    "\nOdbcDriver=" + SqliteOdbcDriverFile + "\nDatabase=" + ServerFile() + "\n");
    std::string serverPath = Server.Server();
    InitDatabasePaths(serverPath, {}, &Session);
    ASSERT_TRUE(DatabasePaths.UseSQL);
  }
  void TearDown() override { SetServerKind(0); }

  std::string ServerFile() const { return Server.Root() + "/server.db"; }
  TDatabase& CycleDatabase() { return Session.DatabaseByName(DatabasePaths.MainDatabaseName); }

  // The window's Settings dialog, handed to the check while it shows.
  void WithSettingsDialog(TPavletForm& form, const std::function<int(TSettingsForm&)>& check) {
    bool shown = false;
    TScopedModalDriver driver([&](QDialog& dialog) {
      auto* settings = qobject_cast<TSettingsForm*>(&dialog);
      if (!settings) return int(QDialog::Rejected);
      shown = true;
      return check(*settings);
    });
    form.ShowSettingsDialog();
    EXPECT_TRUE(shown);
  }

  // The rows of the page: "name=label=default".
  static std::vector<std::string> GridRows(const QTableWidget& grid) {
    std::vector<std::string> rows;
    for (int i = 0; i < grid.rowCount(); ++i)
      rows.push_back(UpperCase(S(grid.item(i, 0)->data(Qt::UserRole).toString())) + "=" + S(grid.item(i, 0)->text()) +
                     "=" + S(grid.item(i, 1)->text()));
    return rows;
  }

  TSavedStartupGlobals Saved;
  TServerFolder Server;
  std::string DataFolder, Install;
  TSession Session{"Pavlet"};
};

// With the SQL database in use the page lists the work-request table's fields
// from the server, labelled by the server's Rules, with the stored defaults:
// the rows the data folder's database gives. (The SQLite driver reports the
// Oracle form's CLOB columns as plain text, so the memo fields also show.)
TEST_F(FieldsDatabaseTest, FieldDefaultsListTheServersLogFields) {
  std::vector<std::string> expected, memos;
  {
    TSession session("Standard");
    TDatabase& standard = OpenKestroDatabase(session, "Standard", DataFolder);
    for (const TFieldDefaultRow& row : FieldDefaultRows(standard))
      expected.push_back(UpperCase(row.FieldName) + "=" + row.Label + "=" +
                         (SameText(row.FieldName, fldStatus) ? "Open" : ""));
    for (const TFieldDef& def : standard.ReadFieldDefs(tblLog))
      if (def.DataType == ftMemo) memos.push_back(UpperCase(def.Name));
  }
  ASSERT_GT(expected.size(), 5u);

  TSession fieldsSession("PavletFields");
  TDatabase& fields = OpenFieldsDatabase(fieldsSession);
  EXPECT_TRUE(fields.IsSQLBased());
  TPavletForm form(CycleDatabase(), &fields, Install, "1.0.0");
  WithSettingsDialog(form, [&](TSettingsForm& dialog) {
    dialog.Pages->setCurrentIndex(FieldDefaultsPage);
    EXPECT_TRUE(dialog.DefaultsFilled());
    EXPECT_FALSE(dialog.DefaultsMessage->isVisibleTo(&dialog));
    std::vector<std::string> rows = GridRows(*dialog.DefaultsGrid);
    std::erase_if(rows, [&](const std::string& row) {
      return std::find(memos.begin(), memos.end(), row.substr(0, row.find('='))) != memos.end();
    });
    EXPECT_EQ(rows, expected);
    EXPECT_NE(std::find(rows.begin(), rows.end(), UpperCase(fldStatus) + "=Request State=Open"), rows.end());
    return int(QDialog::Rejected);
  });
}

// SQL settings that cannot connect: the fields database is not opened, the
// reason is clear (and never shows the password), the page says it, and the
// other pages still save while the stored defaults stay as they are.
TEST_F(FieldsDatabaseTest, SettingsThatCannotConnectLeaveThePageEmptyWithTheReason) {
  struct TCase {
    const char* Name;
    std::function<void(TIniMemo&)> Spoil;
    const char* Expected;
  };
  const TCase cases[] = {
      {"no server name", [](TIniMemo& ini) { ini.WriteString("ORACLE", "ServerName", ""); },
       "SQL settings are not valid or not initialized."},
      {"unknown server kind", [](TIniMemo& ini) { ini.WriteString("Settings", "DriverType", "3"); },
       "SQL settings are not valid or not initialized."},
      {"driver not installed", [](TIniMemo& ini) { ini.WriteString("ORACLE", "OdbcDriver", "NoSuchDriver"); },
       "Cannot connect to the SQL server:"},
  };
  int interval = 20;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // The shared settings as the program read them, spoilt in memory.
    auto settings = std::make_unique<TIniMemo>();
    settings->LoadFromText(Server.ReadFile(Server.Ini()));
    c.Spoil(*settings);
    delete SystemSettings;
    SystemSettings = settings.release();
    std::string error;
    TSession fieldsSession("PavletFields");
    try {
      OpenFieldsDatabase(fieldsSession);
      ADD_FAILURE() << "opened";
    } catch (const EDatabasePathError& e) {
      error = e.what();
    }
    EXPECT_NE(error.find(c.Expected), std::string::npos) << error;
    EXPECT_EQ(error.find("top-secret"), std::string::npos) << error;
    EXPECT_TRUE(fieldsSession.DatabaseNames().empty());

    TPavletForm form(CycleDatabase(), nullptr, Install, "1.0.0");
    form.SetFieldsDatabaseError(error);
    ++interval;
    WithSettingsDialog(form, [&](TSettingsForm& dialog) {
      dialog.Pages->setCurrentIndex(FieldDefaultsPage);
      EXPECT_FALSE(dialog.DefaultsFilled());
      EXPECT_EQ(dialog.DefaultsGrid->rowCount(), 0);
      EXPECT_TRUE(dialog.DefaultsMessage->isVisibleTo(&dialog));
      EXPECT_TRUE(dialog.DefaultsMessage->text().contains(Q(c.Expected))) << S(dialog.DefaultsMessage->text());
      dialog.IntervalEdit->setValue(interval);
      EXPECT_TRUE(dialog.Apply());
      return int(QDialog::Accepted);
    });
    EXPECT_EQ(form.Settings().ScanInterval, interval);
    TPavletSettingsFile file(Install);
    TStringList defaults;
    file.ReadFieldDefaults(defaults);
    EXPECT_EQ(defaults, TStringList{fldStatus + "=Open"});
  }
}

// A request mail the mailbox reader kept is stored on the SQL server as on
// the embedded database: the request, its attachments (binary, whole) and the
// mail filed whole under the request's id, all in the insert's transaction.
TEST_F(FieldsDatabaseTest, AKeptRequestMailIsStoredOnTheServerWithItsAttachments) {
  std::ofstream(Install + "/Pavlet.ini", std::ios::app) << "[Databases]\nKESTROLOG=\n";
  std::string png = "\x89PNG\r\n\x1a\n";
  for (int i = 0; i < 600; ++i) png += char((i * 7 + 3) % 256);
  const std::string mail =
      "From: kunde@example.com\r\nSubject: [KESTROLOG]\r\nMIME-Version: 1.0\r\n"
      "Content-Type: multipart/mixed; boundary=\"sep\"\r\n\r\n"
      "--sep\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n[KESTROLOG]\r\nTitle=Mailed to the server\r\n"
      "--sep\r\nContent-Type: image/png; name=\"screen.png\"\r\nContent-Transfer-Encoding: base64\r\n"
      "Content-Disposition: attachment; filename=\"screen.png\"\r\n\r\n" +
      [&] {
        // Base64 of the picture, in lines of 76.
        static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        std::string text;
        for (size_t i = 0; i < png.size(); i += 3) {
          uint32_t n = uint32_t(static_cast<unsigned char>(png[i])) << 16;
          if (i + 1 < png.size()) n |= uint32_t(static_cast<unsigned char>(png[i + 1])) << 8;
          if (i + 2 < png.size()) n |= uint32_t(static_cast<unsigned char>(png[i + 2]));
          text += alphabet[(n >> 18) & 63];
          text += alphabet[(n >> 12) & 63];
          text += i + 1 < png.size() ? alphabet[(n >> 6) & 63] : '=';
          text += i + 2 < png.size() ? alphabet[n & 63] : '=';
        }
        std::string lines;
        for (size_t i = 0; i < text.size(); i += 76) lines += text.substr(i, 76) + "\r\n";
        return lines;
      }() +
      "--sep--\r\n";
  const std::string messages = Install + "/Pavlet/Messages";
  std::filesystem::create_directories(messages);
  SaveMailFile(messages, mail, MailFileExtension);

  std::vector<std::string> history;
  TIntakeHooks hooks;
  hooks.AddHistory = [&](const std::string& text, bool) { history.push_back(text); };
  TDatabase& server = CycleDatabase();
  ASSERT_TRUE(server.IsSQLBased());
  {
    TScanCycle cycle(server, Install, hooks);
    ASSERT_TRUE(cycle.CheckForMessages());
  }
  std::string all;
  for (const auto& line : history) all += line + "\n";
  EXPECT_EQ(all.find("Exception"), std::string::npos) << all;

  TTable log(&server);
  log.SetTableName(tblLog);
  log.Open();
  int64_t id = 0;
  for (log.First(); !log.Eof(); log.Next())
    if (log.FieldByName(fldTitle).AsString() == "Mailed to the server") id = log.FieldByName(fldID).AsInteger();
  ASSERT_NE(id, 0) << all;
  TTable attachments(&server);
  attachments.SetTableName(tblLogAtt);
  attachments.Open();
  std::map<std::string, std::string> stored;
  for (attachments.First(); !attachments.Eof(); attachments.Next())
    if (attachments.FieldByName(fldLogAttID).AsInteger() == id)
      stored[attachments.FieldByName(fldName).AsString()] = attachments.FieldByName(fldObject).AsBytes().Data;
  EXPECT_EQ(stored, (std::map<std::string, std::string>{{StoredRequestName(id) + "/screen.png", png}}));
  std::ifstream kept(Install + "/Pavlet/Stored/" + StoredRequestName(id), std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), mail);
}

}   // namespace
