// The desktop program itself, driven as a person drives it: two `kestro`
// processes on one demo folder under an X server (the test runs through
// xvfb-run), keys and clicks sent with xdotool, windows awaited by name.
//
// The first client opens a request from its list and changes the title; the
// second opens the same request, changes the title and saves first; the
// first one's save meets the "Record Changed" question, and its No writes
// its title over the other's. Then File > Exit while the first client holds
// an unsaved edit asks the work-request window's save question, and Cancel
// keeps the program. The database holds one change record per save.
//
// In the lookup window the letters typed into the grid search it, and the
// letters typed right after New fill the new row.
//
// A bad number and a bad date, typed into the work-request window and into
// the Target table's lookup window, are each told once in a box naming the
// field by its label; the program goes on, and the save stores every typed
// field once the value is put right.
//
// For about a minute one client types markers of its own into a request's
// title at a fast typist's pace and saves each, while a writer through the
// work-request layer saves the title too: before the typing (the first key
// meets a row changed since it was shown) or while it runs. Every stored
// title is exactly one typed marker or the writer's, and every save over a
// value the client had not seen asked "Record Changed" first.
//
// F9 after another user's save keeps the title as the person sees it, the
// cursor where he left it: the typing goes there, and the save asks about
// the value he did not see. A request another user deletes while it is
// typed into stays in its window, and nothing typed afterwards is stored on
// any request.
//
// A discussion note edited in the client while another user saves it through
// the web form (the web host on the same folder, driven over HTTP): the web
// user's text is never lost unseen, the client is asked "Record Changed" in
// words and can save after answering, and no engine message shows.
//
// A note typed on the Notes page and then each way out of the typing (the
// Record menu's moves, Go To, Add, Flag, Discuss, closing the window) is
// stored on the request it was typed on, by the person, and on no other; a
// request deleted meanwhile is told in words and the typing stays.
//
// Without a display or without xdotool the program reports a skip (77).
#include "data/Globals.h"
#include "data/IniMemo.h"
#include "data/KestroDB.h"
#include "data/KestroSchema.h"
#include "data/Outbox.h"
#include "engine/Database.h"
#include "engine/Table.h"
#include "requests/RequestDelete.h"
#include "requests/RequestNotes.h"
#include "requests/RequestSave.h"
#include "web/WebGlobals.h"
#include "web/WebUtils.h"

#include "../data/SmtpTestServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>

namespace {

const char* const Password = "demo-Passw0rd-16";
const char* const User = "CCASTILLO";   // a demo person who owns open requests
const int WaitMs = 30000;               // the longest wait for one window
// Where the work-request window shows the Notes page's tab and, on that
// page, the Add button (from its top left corner, at the default size).
const int NotesTabX = 159, NotesTabY = 248, AddNoteX = 346, AddNoteY = 273;

QString AppsDir() { return QStringLiteral(KESTRO_APPS_DIR); }

// Runs a short program to its end; its standard output, trimmed.
QString RunProgram(const QString& program, const QStringList& arguments, const QByteArray& input = {}) {
  QProcess process;
  process.start(program, arguments);
  if (!input.isEmpty()) {
    process.write(input);
    process.closeWriteChannel();
  }
  if (!process.waitForFinished(WaitMs)) {
    process.kill();
    process.waitForFinished();
    ADD_FAILURE() << program.toStdString() << " " << arguments.join(' ').toStdString() << " did not end";
  }
  return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

QString XDo(const QStringList& arguments) { return RunProgram("xdotool", arguments); }

// A window of the process whose name holds the text, awaited; empty when it
// did not show in time. xdotool's search gives up on an X error, as when a
// window it looks at closes meanwhile (a box the last key answered): it is
// asked again until the time is up.
QString AwaitWindow(qint64 pid, const QString& name) {
  QElapsedTimer timer;
  timer.start();
  for (;;) {
    const qint64 left = WaitMs - timer.elapsed();
    if (left <= 0) return {};
    QProcess search;
    search.start("xdotool",
                 {"search", "--sync", "--all", "--onlyvisible", "--pid", QString::number(pid), "--name", name});
    if (!search.waitForFinished(int(left))) {
      search.kill();
      search.waitForFinished();
      return {};
    }
    const QString found = QString::fromUtf8(search.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts).value(0);
    if (!found.isEmpty()) return found;
    QThread::msleep(100);
  }
}

bool WindowShown(qint64 pid, const QString& name) {
  return !XDo({"search", "--all", "--onlyvisible", "--pid", QString::number(pid), "--name", name}).isEmpty();
}

// A click into the note text of a flag or discussion dialog (its memo fills
// the dialog's top), so the typing goes there.
void ClickNoteText(const QString& dialog) {
  XDo({"mousemove", "--window", dialog, "200", "40"});
  XDo({"click", "1"});
}

// The window in front with the keyboard focus.
void Activate(const QString& window) {
  XDo({"windowraise", window});
  XDo({"windowfocus", "--sync", window});
}
void Keys(const QStringList& keys) { XDo(QStringList{"key", "--delay", "30"} + keys); }
void Type(const QString& text) { XDo({"type", "--delay", "10", text}); }

// A screenshot of the whole screen into KESTRO_SCREENSHOT_DIR, when it is set
// and ImageMagick's import is there.
void Screenshot(const QString& name) {
  const QString folder = qEnvironmentVariable("KESTRO_SCREENSHOT_DIR");
  if (folder.isEmpty() || QStandardPaths::findExecutable("import").isEmpty()) return;
  RunProgram("import", {"-window", "root", QDir(folder).filePath(name + ".png")});
}

// Waits until the condition holds, reading again every 100 ms.
template <typename Condition>
bool WaitFor(Condition condition) {
  QElapsedTimer timer;
  timer.start();
  while (!condition()) {
    if (timer.elapsed() > WaitMs) return false;
    QThread::msleep(100);
  }
  return true;
}

// One client program with its own per-user settings.
class TClient {
 public:
  // runtimeDir: the client's private folder ($XDG_RUNTIME_DIR; its trace is
  // kestro/KestroTrace.txt there), when given.
  TClient(const QString& serverDir, const QString& settingsDir, const QString& runtimeDir = {}) {
    QDir().mkpath(settingsDir + "/Pelmora");
    QFile settings(settingsDir + "/Pelmora/Kestro.conf");
    EXPECT_TRUE(settings.open(QIODevice::WriteOnly));
    // No read-me or welcome window at the first start; the user id is known.
    settings.write(QByteArray("[Settings]\nShowIntro=0\nReadMe=999999\n[Login]\nLoginID=") + User + "\n");
    settings.close();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("XDG_CONFIG_HOME", settingsDir);
    environment.insert("QT_QPA_PLATFORM", "xcb");
    if (!runtimeDir.isEmpty()) {
      QDir().mkpath(runtimeDir);
      QFile::setPermissions(runtimeDir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
      environment.insert("XDG_RUNTIME_DIR", runtimeDir);
    }
    FProcess.setProcessEnvironment(environment);
    FProcess.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    FProcess.start(AppsDir() + "/kestro", {"/P", serverDir});
  }
  // Ends the program as a kill -9 does, and waits for its end.
  void Kill() {
    FProcess.kill();
    FProcess.waitForFinished();
  }
  ~TClient() {
    if (FProcess.state() != QProcess::NotRunning) {
      FProcess.kill();
      FProcess.waitForFinished();
    }
  }
  qint64 Pid() const { return FProcess.processId(); }
  bool Running() const { return FProcess.processId() > 0 && ::kill(pid_t(FProcess.processId()), 0) == 0; }
  // Waits for the program's end; its exit code, or -1 when it did not end.
  int Finished() {
    if (!FProcess.waitForFinished(WaitMs)) return -1;
    return FProcess.exitStatus() == QProcess::NormalExit ? FProcess.exitCode() : -1;
  }

  // Logs in and returns the main window.
  QString LogIn() {
    const QString login = AwaitWindow(Pid(), "Login");
    if (login.isEmpty()) return {};
    Activate(login);
    Keys({"ctrl+a"});
    Type(User);
    Keys({"Tab"});
    Type(Password);
    Keys({"Return"});
    return AwaitWindow(Pid(), "My Requests");
  }
  // Opens the list's current request with Enter; returns the work-request
  // window, whose title edit has the focus.
  QString OpenCurrentRequest(const QString& mainWindow) {
    Activate(mainWindow);
    Keys({"Return"});
    const QString window = AwaitWindow(Pid(), "Work Request ");
    if (!window.isEmpty()) Activate(window);   // no window manager hands it the focus
    return window;
  }
  // Logs in and opens the list's current request: its window and its id,
  // read from the window's name ("Work Request <id>").
  void OpenFirstRequest(QString& window, int64_t& id) {
    const QString main = LogIn();
    ASSERT_FALSE(main.isEmpty()) << "the main window did not show";
    window = OpenCurrentRequest(main);
    ASSERT_FALSE(window.isEmpty()) << "Enter in the list did not open the work-request window";
    const QString caption = XDo({"getwindowname", window});
    bool parsed = false;
    id = caption.section(' ', 2, 2).toLongLong(&parsed);
    ASSERT_TRUE(parsed) << caption.toStdString();
  }

 private:
  QProcess FProcess;
};

// Another user who saves a request's title through the work-request layer,
// on a session and connection of his own.
class TTitleWriter {
 public:
  static constexpr const char* Login = "WRITER";
  explicit TTitleWriter(const QString& server)
      : FDatabase(OpenKestroDatabase(FSession, "Writer", server.toStdString())), FLog(&FDatabase), FSaver(FLog) {
    FLog.SetTableName(tblLog);
    FLog.Open();
    FSaver.ChangeLoginID = Login;
    FSaver.AfterSaveSteps = false;   // no window to tell, no mail
  }
  bool Save(int64_t id, const std::string& title) { return SaveField(id, fldTitle, title); }
  bool SaveField(int64_t id, const std::string& field, const std::string& value) {
    if (!FLog.FindKey({TValue(id)})) return false;
    FLog.Edit();
    FLog.FieldByName(field).SetAsString(value);
    FLog.FieldByName(fldUpdatedBy).SetAsString(Login);
    return FSaver.Save() && FLog.FieldByName(field).AsString() == value;
  }

 private:
  TSession FSession{"Writer"};
  TDatabase& FDatabase;
  TTable FLog;
  TRequestSaver FSaver;
};

// Another user on the web pages of the same folder: the web host started on
// it (the build's extension), his session, his pages fetched and his forms
// posted as a browser sends them, through curl.
class TWebUser {
 public:
  // runtimeDir: the host's private folder ($XDG_RUNTIME_DIR; its trace is
  // kestro/KestroWeb/trace.txt there), when given.
  TWebUser(const QString& server, const QString& login, const QString& runtimeDir = {}) {
    if (!runtimeDir.isEmpty()) {
      QDir().mkpath(runtimeDir);
      QFile::setPermissions(runtimeDir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
      QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
      environment.insert("XDG_RUNTIME_DIR", runtimeDir);
      FHost.setProcessEnvironment(environment);
    }
    RunProgram(AppsDir() + "/kestrodb", {"webaccess", server, login, "on"});
    QDir().mkpath(server + "/KestroWeb");
    QFile::link(QStringLiteral(KESTROWEB_PATH), server + "/KestroWeb/libkestroweb.so");
    FHost.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    FHost.start(AppsDir() + "/kestrowebhost",
                {"--extension", server + "/KestroWeb/libkestroweb.so", "--static",
                 QStringLiteral(KESTRO_WEB_STATIC_DIR), "--address", "127.0.0.1", "--port", "0"});
    QString line;
    if (FHost.waitForStarted(WaitMs))
      while (!line.startsWith("Listening: ") && FHost.waitForReadyRead(WaitMs))
        line = QString::fromUtf8(FHost.readLine()).trimmed();
    FBase = line.mid(QStringLiteral("Listening: ").size());
    SetWebSecret(LoadWebSecret(server.toStdString()));
    const QString tabs = Post("tablist", "UID=" + QUrl::toPercentEncoding(login) + "&PWD=" + Password);
    const int at = tabs.indexOf("tabs?CTX=");
    if (at >= 0) FContext = tabs.mid(at + 9, tabs.indexOf('&', at) - at - 9);
  }
  ~TWebUser() {
    FHost.kill();
    FHost.waitForFinished();
  }
  bool Ready() const { return !FBase.isEmpty() && !FContext.isEmpty(); }
  // Ends the host as a kill -9 does, and waits for its end.
  void Kill() {
    FHost.kill();
    FHost.waitForFinished();
  }
  QString Get(const QString& path) { return RunProgram("curl", {"-s", FBase + path}); }
  // Posted as a browser posts: the page a redirect after it names is fetched.
  QString Post(const QString& path, const QString& body) {
    return RunProgram(
        "curl", {"-s", "-L", "-H", "Content-Type: application/x-www-form-urlencoded", "--data-binary", "@-", FBase + path},
        body.toUtf8());
  }
  const QString& Context() const { return FContext; }
  // A tab's list page.
  QString List(int tab) { return Get("tasklist?CTX=" + FContext + "&TABNO=" + QString::number(tab)); }
  // The list of the requests that hold the text, as the find page sends it.
  QString Find(const QString& text) {
    const QString page = Get("findlist?CTX=" + FContext);
    return Post("applyfind", "CTX=" + FContext + "&FINDEXP=" + QUrl::toPercentEncoding(text) +
                                 "&USELIST=4&FTK=" + QUrl::toPercentEncoding(Hidden(page, "FTK")));
  }
  // The request's page as the frame shows it after a save.
  QString SavedPage(int64_t id) {
    return Get("workbody?CTX=" + FContext + "&WRQ=" + QUrl::toPercentEncoding(Wrq(id)) + "&SAVED=1");
  }
  // The edit form of the request.
  QString EditForm(int64_t id) {
    return Get("editrequest?CTX=" + FContext + "&WRQ=" + QUrl::toPercentEncoding(Wrq(id)));
  }
  // The form posted with one note's text given, every other note as shown.
  QString SaveNote(int64_t id, const QString& form, const QString& field, const QString& text) {
    QString body = "CTX=" + FContext + "&WRQ=" + QUrl::toPercentEncoding(Wrq(id)) +
                   "&FTK=" + QUrl::toPercentEncoding(Hidden(form, "FTK")) +
                   "&EDITID=" + QUrl::toPercentEncoding(Hidden(form, "EDITID")) +
                   "&POSTREASON=SAVE&FROM=EDIT&NOTETYPE=&NEWWRQ=";
    body += "&" + field + "DP_=" + QUrl::toPercentEncoding(Hidden(form, field + "DP_"));
    body += "&" + field + "T_=" + QUrl::toPercentEncoding(Hidden(form, field + "T_"));
    QString crlf = text;
    crlf.replace("\n", "\r\n");
    body += "&" + field + "=" + QUrl::toPercentEncoding(crlf);
    return Post("applyedit", body);
  }
  // The form posted with one field's text given, the others as shown.
  QString SaveField(int64_t id, const QString& form, const QString& field, const QString& text) {
    const QString body = "CTX=" + FContext + "&WRQ=" + QUrl::toPercentEncoding(Wrq(id)) +
                         "&FTK=" + QUrl::toPercentEncoding(Hidden(form, "FTK")) +
                         "&EDITID=" + QUrl::toPercentEncoding(Hidden(form, "EDITID")) +
                         "&POSTREASON=SAVE&FROM=EDIT&NOTETYPE=&NEWWRQ=&" + field + "=" +
                         QUrl::toPercentEncoding(text);
    return Post("applyedit", body);
  }
  // The text area of a note's field in a form.
  static QString NoteArea(const QString& form, const QString& field) {
    const int at = form.indexOf("<textarea name=\"" + field + "\"");
    if (at < 0) return {};
    const int start = form.indexOf('>', at) + 1;
    return Unescaped(form.mid(start, form.indexOf("</textarea>", start) - start));
  }

 private:
  QString Wrq(int64_t id) const {
    return QString::fromStdString(EncodeWorkRequestNumber(FContext.toStdString(), std::to_string(id)));
  }
  static QString Unescaped(QString text) {
    return text.replace("&quot;", "\"")
        .replace("&#39;", "'")
        .replace("&lt;", "<")
        .replace("&gt;", ">")
        .replace("&amp;", "&");
  }
  static QString Hidden(const QString& form, const QString& name) {
    const QString marker = "name=\"" + name + "\" value=\"";
    const int at = form.indexOf(marker);
    if (at < 0) return {};
    const int start = at + marker.size();
    return Unescaped(form.mid(start, form.indexOf('"', start) - start));
  }

  QProcess FHost;
  QString FBase, FContext;
};

class KestroProgramTest : public ::testing::Test {
 protected:
  QTemporaryDir Folder;
  QString Server;

  void SetUp() override {
    ASSERT_TRUE(Folder.isValid());
    Server = Folder.filePath("Server");
    RunProgram(AppsDir() + "/kestrodb", {"install", Server, "--admin-password-stdin"}, QByteArray(Password) + "\n");
    RunProgram(AppsDir() + "/kestrodb", {"demo", Server, "200", "7"});
    ASSERT_TRUE(QFile::exists(Server + "/Kestro.db"));
  }

  TValue Query(const std::string& sql, const std::vector<TValue>& params) {
    TSession session("Check");
    TDatabase& database = OpenKestroDatabase(session, "Check", Server.toStdString(), true);
    return database.QueryValue(sql, params);
  }
  std::string Title(int64_t id) { return Stored(id, fldTitle); }
  std::string Stored(int64_t id, const std::string& field) {
    return Query("SELECT " + QuoteIdent(field) + " FROM " + QuoteIdent(tblLog) + " WHERE " + QuoteIdent(fldID) +
                     " = ?",
                 {TValue(id)})
        .AsString();
  }
  // The change records of a request above a change number: (user, memo).
  std::vector<std::pair<std::string, std::string>> ChangesAbove(int64_t id, int64_t above) {
    TSession session("Check");
    TDatabase& database = OpenKestroDatabase(session, "Check", Server.toStdString(), true);
    TTable table(&database);
    table.SetTableName(tblLogChg);
    table.SetIndexFieldNames(fldChangeID);
    table.Open();
    std::vector<std::pair<std::string, std::string>> changes;
    for (table.First(); !table.Eof(); table.Next())
      if (table.FieldByName(fldID).AsInteger() == id && table.FieldByName(fldChangeID).AsInteger() > above)
        changes.emplace_back(table.FieldByName(fldUpdatedBy).AsString(), table.FieldByName(fldChangeInfo).AsString());
    return changes;
  }
  int64_t HighestChange() {
    return Query("SELECT COALESCE(MAX(" + QuoteIdent(fldChangeID) + "), 0) FROM " + QuoteIdent(tblLogChg), {})
        .AsInteger();
  }
  int64_t StoredNoteMarkersOf(int64_t id) {
    return Query("SELECT " + QuoteIdent(fldDiscussCmt) + " FROM " + QuoteIdent(tblLog) + " WHERE " + QuoteIdent(fldID) +
                     " = ?",
                 {TValue(id)})
        .AsInteger();
  }
  // A change of the folder's database made directly, as another program
  // (a peer over ODBC, an older version) would make it.
  void Exec(const std::string& sql, const std::vector<TValue>& params) {
    TSession session("Change");
    TDatabase& database = OpenKestroDatabase(session, "Change", Server.toStdString());
    database.ExecSQL(sql, params);
  }
  // The boxes the client shows for a refusal or a failure: the refusal's
  // "Invalid Value: <label>", and the engine's text under the program's title,
  // "Error" or the closing box.
  static int Boxes(TClient& client) {
    return XDo({"search", "--all", "--onlyvisible", "--pid", QString::number(client.Pid()), "--name",
                "^(Invalid Value.*|Pelmora Kestro( Closing)?|Error|Work Request)$"})
        .split('\n', Qt::SkipEmptyParts)
        .size();
  }
  // The box of that caption shows, alone and once; Return closes it and no
  // other follows. The program runs on with its windows.
  static void ToldOnce(TClient& client, const QString& caption, const char* shot) {
    const QString box = AwaitWindow(client.Pid(), "^" + caption + "$");
    if (box.isEmpty()) Screenshot(QString("program_bad_value_") + shot);
    ASSERT_FALSE(box.isEmpty()) << "no box \"" << caption.toStdString() << "\"";
    QThread::msleep(500);   // a second box would show meanwhile
    EXPECT_EQ(Boxes(client), 1);
    Activate(box);
    Keys({"Return"});
    ASSERT_TRUE(WaitFor([&] { return Boxes(client) == 0; })) << "the box stayed";
    QThread::msleep(500);
    EXPECT_EQ(Boxes(client), 0) << "a second box after " << caption.toStdString();
    ASSERT_TRUE(client.Running()) << "the program ended";
    EXPECT_TRUE(WindowShown(client.Pid(), "^Work Request "));
    EXPECT_TRUE(WindowShown(client.Pid(), "My Requests"));
  }
  int64_t ChangeRecords(int64_t id) {
    return Query("SELECT COUNT(*) FROM " + QuoteIdent(tblLogChg) + " WHERE " + QuoteIdent(fldID) + " = ?", {TValue(id)})
        .AsInteger();
  }
};

// The lookup window as an administrator meets it: People from the Admin
// menu, letters typed into the grid find a person, then New and a login id
// typed at once, saved from the File menu. The letters after New go into
// the new row (they neither search the grid nor post the empty row, which
// would say "Blank Record"), and Save asks nothing.
TEST_F(KestroProgramTest, TypingRightAfterNewInTheLookupWindowFillsTheNewRow) {
  TClient client(Server, Folder.filePath("Lookup"));
  const QString main = client.LogIn();
  ASSERT_FALSE(main.isEmpty()) << "the main window did not show";
  Activate(main);
  Keys({"alt+a", "p"});
  const QString lookup = AwaitWindow(client.Pid(), " Table");
  ASSERT_FALSE(lookup.isEmpty()) << "Admin > People did not open the lookup window";
  Activate(lookup);
  // Browsing, the grid has the focus: type-ahead finds the person.
  Type("CCA");
  const bool found = WaitFor([&] { return XDo({"getwindowname", lookup}).startsWith(User); });
  if (!found) Screenshot("program_lookup_search");
  EXPECT_TRUE(found) << XDo({"getwindowname", lookup}).toStdString();

  Keys({"alt+f", "n"});
  Type("ZXTESTER");
  Keys({"alt+f", "s"});
  const auto people = [this] {
    return Query("SELECT COUNT(*) FROM " + QuoteIdent(tblPeople) + " WHERE " + QuoteIdent(fldLoginID) + " = ?",
                 {TValue("ZXTESTER")})
        .AsInteger();
  };
  const bool saved = WaitFor([&] { return people() == 1; });
  if (!saved) Screenshot("program_lookup_new");
  EXPECT_TRUE(saved) << "the login id typed after New was not saved";
  EXPECT_FALSE(WindowShown(client.Pid(), "Blank Record"));
  EXPECT_FALSE(WindowShown(client.Pid(), "Confirm Save Changes"));
  EXPECT_TRUE(WaitFor([&] {
    return XDo({"getwindowname", lookup}).startsWith("ZXTESTER");
  })) << XDo({"getwindowname", lookup}).toStdString();
}

// A new user's first mistakes: a bad number and a bad date typed into the
// work-request window, other fields typed first, and a bad date into the
// Target table's lookup window. Each is told once, in a box that names the
// field by its label; the program goes on with its windows, the field keeps
// the text and the focus, and once the value is put right the save stores
// every typed field.
TEST_F(KestroProgramTest, ABadNumberOrDateIsToldOnceByItsLabelAndTheSaveKeepsEveryTypedField) {
  TClient client(Server, Folder.filePath("BadValues"));
  QString work;
  int64_t id = 0;
  ASSERT_NO_FATAL_FAILURE(client.OpenFirstRequest(work, id));
  const QString main = AwaitWindow(client.Pid(), "My Requests");
  ASSERT_FALSE(main.isEmpty());
  const auto toldOnce = [&](const QString& caption, const char* shot) { ToldOnce(client, caption, shot); };
  const auto storedNumber = [&](const std::string& table, const std::string& keyField, const TValue& key,
                                const std::string& field) {
    const TValue value =
        Query("SELECT " + QuoteIdent(field) + " FROM " + QuoteIdent(table) + " WHERE " + QuoteIdent(keyField) + " = ?",
              {key});
    return value.IsNull() ? -1.0 : value.AsFloat();
  };

  // The work-request window: the title first, then a bad number left with
  // Tab (Est Effort is two fields before the title in the form's order).
  const std::string title = "Typed before the bad values";
  Activate(work);
  Keys({"ctrl+a"});
  Type(QString::fromStdString(title));
  Keys({"shift+Tab", "shift+Tab", "ctrl+a"});
  Type("abc");
  Keys({"Tab"});
  ASSERT_NO_FATAL_FAILURE(toldOnce("Invalid Value: Est Effort", "number"));
  // Put right where the focus went back; then a bad date in Nxt Action
  // (seven fields further back), saved with F2.
  Activate(work);
  Keys({"ctrl+a"});
  Type("12.5");
  for (int i = 0; i < 7; ++i) Keys({"shift+Tab"});
  Keys({"ctrl+a"});
  Type("2027-02-31");
  Keys({"F2"});
  ASSERT_NO_FATAL_FAILURE(toldOnce("Invalid Value: Nxt Action", "date"));
  EXPECT_NE(Title(id), title) << "the refused save stored the request";
  Activate(work);
  Keys({"ctrl+a"});
  Type("2027-03-01");
  Keys({"F2"});
  const bool saved = WaitFor([&] {
    return Title(id) == title && storedNumber(tblLog, fldID, TValue(id), fldEstEffort) == 12.5 &&
           storedNumber(tblLog, fldID, TValue(id), fldNxtAction) == EncodeDateTime(2027, 3, 1);
  });
  if (!saved) Screenshot("program_bad_value_saved");
  EXPECT_TRUE(saved) << Title(id) << " " << storedNumber(tblLog, fldID, TValue(id), fldEstEffort);

  // The Target table's lookup window (Admin > Target...): a new row, its
  // value and description typed, then a bad delivery date left with Tab,
  // another saved from the File menu, and the date put right.
  Activate(main);
  Keys({"alt+a"});
  for (int i = 0; i < 8; ++i) Keys({"Down"});   // People ... Status, Target
  Keys({"Return"});
  const QString lookup = AwaitWindow(client.Pid(), "Target Table");
  ASSERT_FALSE(lookup.isEmpty()) << "Admin > Target did not open the lookup window";
  Activate(lookup);
  Keys({"alt+f", "n"});
  Type("Release BV");
  Keys({"Tab"});
  Type("Typed words");
  Keys({"Tab"});
  Type("2027-02-31");
  Keys({"Tab"});
  ASSERT_NO_FATAL_FAILURE(toldOnce("Invalid Value: Delivery Date", "lookup_tab"));
  Activate(lookup);
  Keys({"ctrl+a"});
  Type("2027-13-01");
  Keys({"alt+f", "s"});
  ASSERT_NO_FATAL_FAILURE(toldOnce("Invalid Value: Delivery Date", "lookup_save"));
  EXPECT_EQ(storedNumber(tblTarget, fldTarget, TValue("Release BV"), fldDeliveryDate), -1.0) << "stored";
  Activate(lookup);
  Keys({"ctrl+a"});
  Type("2027-02-28");
  Keys({"alt+f", "s"});
  const bool added = WaitFor([&] {
    return storedNumber(tblTarget, fldTarget, TValue("Release BV"), fldDeliveryDate) == EncodeDateTime(2027, 2, 28);
  });
  if (!added) Screenshot("program_bad_value_lookup_saved");
  EXPECT_TRUE(added) << "the row was not stored with its date";
  EXPECT_EQ(Query("SELECT " + QuoteIdent(fldLookupsDescription) + " FROM " + QuoteIdent(tblTarget) + " WHERE " +
                      QuoteIdent(fldTarget) + " = ?",
                  {TValue("Release BV")})
                .AsString(),
            "Typed words");
  EXPECT_TRUE(client.Running());
}

// A number typed into a date field is no date, and a number a field cannot
// keep as typed is no number: in the work-request window and in a lookup
// window (Target, with a number field of the site's own), "5000000",
// "45000" and "2027-02-31" in a date field and a 17-digit number in a number
// field are each refused once by the field's label when saved with F2;
// nothing is stored, and the typing stays (a second F2 refuses it again).
TEST_F(KestroProgramTest, ANumberIsNoDateAndANumberIsStoredOnlyAsTyped) {
  Exec("ALTER TABLE " + QuoteIdent(tblTarget) + " ADD COLUMN " + QuoteIdent("Budget_") + " FLOAT", {});
  TClient client(Server, Folder.filePath("Typed"));
  QString work;
  int64_t id = 0;
  ASSERT_NO_FATAL_FAILURE(client.OpenFirstRequest(work, id));
  const QString main = AwaitWindow(client.Pid(), "My Requests");
  ASSERT_FALSE(main.isEmpty());
  const std::string nextBefore = Stored(id, fldNxtAction), effortBefore = Stored(id, fldEstEffort);
  // F2 refuses the text once; F2 again refuses it again: it stayed typed.
  const auto refusedTwice = [&](const QString& window, const QString& caption, const char* shot) {
    for (int time = 0; time < 2; ++time) {
      Activate(window);
      Keys({"F2"});
      ASSERT_NO_FATAL_FAILURE(ToldOnce(client, caption, shot));
    }
    Activate(window);
  };
  const QStringList dates = {"5000000", "45000", "2027-02-31"};
  const QString digits = "12345678901234567";

  // The work-request window: Nxt Action is nine fields before the title,
  // Est Effort two.
  Activate(work);
  for (int i = 0; i < 9; ++i) Keys({"shift+Tab"});
  for (const QString& date : dates) {
    Keys({"ctrl+a"});
    Type(date);
    ASSERT_NO_FATAL_FAILURE(refusedTwice(work, "Invalid Value: Nxt Action", "typed_date"));
  }
  // Emptied first: a date the field does not take is refused on leaving it.
  Keys({"ctrl+a", "BackSpace"});
  for (int i = 0; i < 7; ++i) Keys({"Tab"});
  Keys({"ctrl+a"});
  Type(digits);
  ASSERT_NO_FATAL_FAILURE(refusedTwice(work, "Invalid Value: Est Effort", "typed_number"));
  EXPECT_EQ(Stored(id, fldNxtAction), nextBefore);
  EXPECT_EQ(Stored(id, fldEstEffort), effortBefore);

  // The Target table's lookup window: a new row, its delivery date, then
  // its budget two fields on.
  Activate(main);
  Keys({"alt+a"});
  for (int i = 0; i < 8; ++i) Keys({"Down"});   // People ... Status, Target
  Keys({"Return"});
  const QString lookup = AwaitWindow(client.Pid(), "Target Table");
  ASSERT_FALSE(lookup.isEmpty()) << "Admin > Target did not open the lookup window";
  Activate(lookup);
  Keys({"alt+f", "n"});
  Type("Release NV");
  Keys({"Tab"});
  Type("Typed words");
  Keys({"Tab"});
  for (const QString& date : dates) {
    Keys({"ctrl+a"});
    Type(date);
    ASSERT_NO_FATAL_FAILURE(refusedTwice(lookup, "Invalid Value: Delivery Date", "lookup_date"));
  }
  Keys({"ctrl+a", "BackSpace", "Tab", "Tab"});
  Type(digits);
  ASSERT_NO_FATAL_FAILURE(refusedTwice(lookup, "Invalid Value: Budget", "lookup_number"));
  EXPECT_TRUE(Query("SELECT COUNT(*) FROM " + QuoteIdent(tblTarget) + " WHERE " + QuoteIdent(fldTarget) + " = ?",
                    {TValue("Release NV")})
                  .AsInteger() == 0)
      << "the row was stored";
  EXPECT_TRUE(client.Running());
}

// A request whose date field holds no date (a day serial far past the
// calendar, as an older version, a peer or a damaged file may leave it):
// its owner's client starts and lists it, the request opens with the field
// empty and a word in the status bar, the web lists it, finds it and shows
// its form, and no page or box shows the engine's text. A date typed over it
// is stored with its change record.
TEST_F(KestroProgramTest, ARequestHoldingNoDateNeverStopsTheProgramAndIsPutRight) {
  const double noDate = 5000000.0;
  Exec("UPDATE " + QuoteIdent(tblLog) + " SET " + QuoteIdent(fldNxtAction) + " = ?, " + QuoteIdent(fldTitle) +
           " = ? || " + QuoteIdent(fldID) + " WHERE " + QuoteIdent(fldOwner) + " = ? AND " + QuoteIdent(fldClosed) +
           " = 0",
       {TValue(noDate), TValue("Farday "), TValue(User)});
  const auto nextAction = [&](int64_t request) {
    const TValue value = Query("SELECT " + QuoteIdent(fldNxtAction) + " FROM " + QuoteIdent(tblLog) + " WHERE " +
                                   QuoteIdent(fldID) + " = ?",
                               {TValue(request)});
    return value.IsNull() ? 0.0 : value.AsFloat();
  };

  TClient client(Server, Folder.filePath("NoDate"));
  QString work;
  int64_t id = 0;
  ASSERT_NO_FATAL_FAILURE(client.OpenFirstRequest(work, id));
  const QString main = AwaitWindow(client.Pid(), "My Requests");
  ASSERT_FALSE(main.isEmpty());
  EXPECT_EQ(nextAction(id), noDate) << "the request opened is none of the owner's";
  if (Boxes(client) != 0) Screenshot("program_no_date_opened");
  EXPECT_EQ(Boxes(client), 0) << "a box at the start or the opening";
  EXPECT_TRUE(client.Running());

  // The web lists the owner's requests, finds one, shows its form.
  TWebUser web(Server, QString::fromLatin1(User));
  ASSERT_TRUE(web.Ready());
  const QString list = web.List(0);
  const QString found = web.Find("Farday");
  const QString form = web.EditForm(id);
  for (const QString& page : {list, found, form}) {
    EXPECT_TRUE(page.contains("Farday " + QString::number(id))) << page.toStdString();
    EXPECT_FALSE(page.contains("Invalid date-time")) << page.toStdString();
    EXPECT_FALSE(page.contains("exception", Qt::CaseInsensitive)) << page.toStdString();
  }

  // Put right on the desktop: Nxt Action is nine fields before the title.
  const int64_t changes = ChangeRecords(id);
  Activate(work);
  for (int i = 0; i < 9; ++i) Keys({"shift+Tab"});
  Keys({"ctrl+a"});
  Type("2027-04-01");
  Keys({"F2"});
  const bool stored = WaitFor([&] { return nextAction(id) == EncodeDateTime(2027, 4, 1); });
  if (!stored) Screenshot("program_no_date_put_right");
  EXPECT_TRUE(stored) << nextAction(id);
  EXPECT_EQ(ChangeRecords(id), changes + 1);
  const auto memos = ChangesAbove(id, 0);
  ASSERT_FALSE(memos.empty());
  EXPECT_NE(memos.back().second.find(fldNxtAction + ".2="), std::string::npos) << memos.back().second;
  EXPECT_EQ(Boxes(client), 0);

  EXPECT_TRUE(client.Running());
}

// The owner's requests hold a target date the program cannot read: the
// window shows Target in the words it shows such a date in, and a title
// typed and saved stores the title alone: Target and its date as they
// were, no question of the Target list, no new Target value.
TEST_F(KestroProgramTest, ATargetDateThatCannotBeReadIsNeverStoredAsItsWords) {
  const double noDate = 5000000.0;
  Exec("UPDATE " + QuoteIdent(tblLog) + " SET " + QuoteIdent(fldTarget) + " = '06/30/2027', " +
           QuoteIdent(fldTargetDate) + " = ? WHERE " + QuoteIdent(fldOwner) + " = ? AND " + QuoteIdent(fldClosed) +
           " = 0",
       {TValue(noDate), TValue(User)});
  const int64_t targets = Query("SELECT COUNT(*) FROM " + QuoteIdent(tblTarget), {}).AsInteger();
  TClient client(Server, Folder.filePath("NoTargetDate"));
  QString work;
  int64_t id = 0;
  ASSERT_NO_FATAL_FAILURE(client.OpenFirstRequest(work, id));
  ASSERT_EQ(Stored(id, fldTarget), "06/30/2027") << "the request opened is none of the owner's";
  const int64_t changes = ChangeRecords(id);
  for (const char* title : {"Target kept", "Target still kept"}) {
    Activate(work);
    Keys({"ctrl+a"});
    Type(title);
    Keys({"F2"});
    const bool saved = WaitFor([&] { return Title(id) == title; });
    if (!saved) Screenshot("program_target_words");
    ASSERT_TRUE(saved) << title;
    EXPECT_EQ(Boxes(client), 0) << "a question of the Target list";
    EXPECT_EQ(Stored(id, fldTarget), "06/30/2027");
    EXPECT_EQ(Query("SELECT " + QuoteIdent(fldTargetDate) + " FROM " + QuoteIdent(tblLog) + " WHERE " +
                        QuoteIdent(fldID) + " = ?",
                    {TValue(id)})
                  .AsFloat(),
              noDate);
  }
  EXPECT_EQ(ChangeRecords(id), changes + 2);
  EXPECT_EQ(Query("SELECT COUNT(*) FROM " + QuoteIdent(tblTarget), {}).AsInteger(), targets);
  EXPECT_TRUE(client.Running());
}

TEST_F(KestroProgramTest, AConflictingSaveAsksRecordChangedAndExitKeepsAnUnsavedEdit) {
  const std::string mine = "Title from the first client";
  const std::string theirs = "Title from the second client";

  TClient first(Server, Folder.filePath("First"));
  const QString firstMain = first.LogIn();
  ASSERT_FALSE(firstMain.isEmpty()) << "the first client's main window did not show";
  const QString firstWork = first.OpenCurrentRequest(firstMain);
  ASSERT_FALSE(firstWork.isEmpty()) << "Enter in the list did not open the work-request window";
  bool parsed = false;
  const int64_t id = XDo({"getwindowname", firstWork}).section(' ', 2, 2).toLongLong(&parsed);
  ASSERT_TRUE(parsed) << XDo({"getwindowname", firstWork}).toStdString();
  const int64_t changesBefore = ChangeRecords(id);
  // The first client starts its edit and leaves it unsaved for now.
  Keys({"ctrl+a"});
  Type(QString::fromStdString(mine));

  // The second client edits the same request and saves first.
  TClient second(Server, Folder.filePath("Second"));
  const QString secondMain = second.LogIn();
  ASSERT_FALSE(secondMain.isEmpty()) << "the second client's main window did not show";
  const QString secondWork = second.OpenCurrentRequest(secondMain);
  ASSERT_FALSE(secondWork.isEmpty());
  ASSERT_EQ(XDo({"getwindowname", secondWork}), XDo({"getwindowname", firstWork})) << "not the same request";
  Keys({"ctrl+a"});
  Type(QString::fromStdString(theirs));
  Keys({"F2"});
  const bool arrived = WaitFor([&] { return Title(id) == theirs; });
  if (!arrived) Screenshot("program_second_save");
  ASSERT_TRUE(arrived) << "the second client's save did not arrive";

  // The first client's save meets the question; No writes its title.
  Activate(firstWork);
  Keys({"F2"});
  const QString question = AwaitWindow(first.Pid(), "Record Changed");
  ASSERT_FALSE(question.isEmpty()) << "no Record Changed question";
  Screenshot("program_record_changed");
  Activate(question);
  Keys({"n"});
  EXPECT_TRUE(WaitFor([&] { return Title(id) == mine; })) << Title(id);
  EXPECT_EQ(ChangeRecords(id), changesBefore + 2) << "one change record per save";
  EXPECT_FALSE(WindowShown(first.Pid(), "Error"));

  // File > Exit with an unsaved edit: the save question, and Cancel keeps
  // the program and the edit.
  Activate(firstWork);
  Keys({"F9"});
  Activate(firstMain);
  Keys({"alt+f", "x"});
  const QString save = AwaitWindow(first.Pid(), "Save Work Request");
  ASSERT_FALSE(save.isEmpty()) << "Exit did not ask to save the edited request";
  Screenshot("program_exit_question");
  Activate(save);
  Keys({"Escape"});
  EXPECT_TRUE(WaitFor([&] { return !WindowShown(first.Pid(), "Save Work Request"); }));
  EXPECT_TRUE(first.Running());
  EXPECT_TRUE(WindowShown(first.Pid(), "My Requests"));
  EXPECT_TRUE(WindowShown(first.Pid(), "Work Request "));

  // Exit again; No drops the edit and the program ends normally.
  Activate(firstMain);
  Keys({"alt+f", "x"});
  const QString again = AwaitWindow(first.Pid(), "Save Work Request");
  ASSERT_FALSE(again.isEmpty());
  Activate(again);
  Keys({"n"});
  // An administrator is reminded of the backup on the way out: Cancel.
  const QString reminder = AwaitWindow(first.Pid(), "Backup Reminder");
  if (reminder.isEmpty()) Screenshot("program_no_backup_reminder");
  ASSERT_FALSE(reminder.isEmpty());
  Activate(reminder);
  Keys({"Escape"});
  const int exitCode = first.Finished();
  if (exitCode != 0) Screenshot("program_exit_failed");
  EXPECT_EQ(exitCode, 0);
  EXPECT_EQ(Title(id), mine);
  EXPECT_EQ(ChangeRecords(id), changesBefore + 2);
}

// One line of a change memo, "<field>.<n>=<text>"; empty when absent.
std::string MemoLine(const std::string& memo, const std::string& key, bool& found) {
  std::istringstream lines(memo);
  std::string line;
  found = false;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind(key + "=", 0) == 0) {
      found = true;
      return line.substr(key.size() + 1);
    }
  }
  return {};
}

// A person typing markers into a title while another user saves it: a
// round each, for about a minute. The writer saves in two rounds of three:
// before the typing (the client's first key meets a row changed since it
// was shown) or while it runs.
TEST_F(KestroProgramTest, TypingWhileAnotherUserSavesNeverLosesAKeyAndAsksAboutUnseenValues) {
  TClient client(Server, Folder.filePath("Typist"));
  QString work;
  int64_t id = 0;
  ASSERT_NO_FATAL_FAILURE(client.OpenFirstRequest(work, id));
  TTitleWriter writer(Server);
  const int64_t firstChange = HighestChange();

  struct TRound {
    std::string Marker, Seen, Writer;
    bool Asked = false, Yes = false;
  };
  std::vector<TRound> rounds;
  std::mt19937 random(61);
  std::string seen = Title(id);   // the window shows the stored title
  int questions = 0;
  QElapsedTimer run, sinceSave;
  run.start();
  sinceSave.start();
  while (run.elapsed() < 60000) {
    TRound round;
    const int number = int(rounds.size());
    round.Seen = seen;
    round.Marker = "mk" + std::to_string(number) + "-";
    for (int i = 0; i < 8; ++i) round.Marker += char('a' + random() % 26);
    SCOPED_TRACE("round " + std::to_string(number) + " " + round.Marker);
    const int mode = number % 3;   // 0: the writer rests; 1: saves before the typing; 2: while it runs
    Activate(work);
    if (mode == 1) {
      // The client has finished its last save's steps by now.
      if (sinceSave.elapsed() < 300) QThread::msleep(300 - sinceSave.elapsed());
      round.Writer = "wr" + std::to_string(number) + "-before";
      ASSERT_TRUE(writer.Save(id, round.Writer));
    }
    Keys({"ctrl+a"});
    QProcess typing;
    typing.start("xdotool", {"type", "--delay", "40", QString::fromStdString(round.Marker)});
    ASSERT_TRUE(typing.waitForStarted(WaitMs));
    if (mode == 2) {
      QThread::msleep(150 + random() % 250);   // the other user's moment within the typing
      round.Writer = "wr" + std::to_string(number) + "-during";
      ASSERT_TRUE(writer.Save(id, round.Writer));
    }
    ASSERT_TRUE(typing.waitForFinished(WaitMs));
    Keys({"F2"});
    // Saved at once, or asked first.
    const bool settled = WaitFor([&] {
      round.Asked = WindowShown(client.Pid(), "Record Changed");
      return round.Asked || Title(id) == round.Marker;
    });
    if (!settled) Screenshot("program_typing_round");
    ASSERT_TRUE(settled) << "stored " << Title(id);
    if (round.Asked) {
      round.Yes = ++questions % 2 == 0;   // No, Yes, No, ...
      const QString question = AwaitWindow(client.Pid(), "Record Changed");
      ASSERT_FALSE(question.isEmpty());
      Activate(question);
      Keys({round.Yes ? "y" : "n"});
      ASSERT_TRUE(WaitFor([&] { return !WindowShown(client.Pid(), "Record Changed"); }));
      if (!round.Yes) {
        EXPECT_TRUE(WaitFor([&] { return Title(id) == round.Marker; })) << Title(id);
      }
    }
    // A question exactly when the writer stored a value the client did not
    // see; Yes keeps the writer's, No and no question the marker whole.
    EXPECT_EQ(round.Asked, !round.Writer.empty());
    seen = Title(id);
    EXPECT_EQ(seen, round.Asked && round.Yes ? round.Writer : round.Marker);
    sinceSave.restart();
    rounds.push_back(round);
  }
  EXPECT_GE(rounds.size(), 15u);
  EXPECT_GE(questions, 4);
  EXPECT_FALSE(WindowShown(client.Pid(), "Error"));

  // The change records: every stored title is one marker or the writer's,
  // and every save of the client over a value it had not seen was asked.
  std::map<std::string, const TRound*> byMarker;
  std::set<std::string> writerValues;
  for (const TRound& round : rounds) {
    byMarker[round.Marker] = &round;
    if (!round.Writer.empty()) writerValues.insert(round.Writer);
  }
  size_t clientSaves = 0;
  for (const auto& [user, memo] : ChangesAbove(id, firstChange)) {
    bool found = false;
    const std::string stored = MemoLine(memo, fldTitle + ".2", found);
    if (!found) continue;
    SCOPED_TRACE(user + " stored " + stored);
    if (user == TTitleWriter::Login) {
      EXPECT_TRUE(writerValues.count(stored));
      continue;
    }
    ++clientSaves;
    auto round = byMarker.find(stored);
    ASSERT_NE(round, byMarker.end()) << "a title nobody typed";
    const std::string replaced = MemoLine(memo, fldTitle + ".1", found);
    if (replaced != round->second->Seen) {
      EXPECT_TRUE(round->second->Asked) << "replaced " << replaced;
    }
  }
  size_t expectedSaves = 0;
  for (const TRound& round : rounds) expectedSaves += round.Asked && round.Yes ? 0 : 1;
  EXPECT_EQ(clientSaves, expectedSaves);
}

// The memo viewer of the description (a double-click on the memo) while
// another user saves the description: for about half a minute a person
// replaces the viewer's text with a marker at a fast typist's pace and
// saves each with F2, while the writer saves the description before the
// typing (the first key meets a row changed since the viewer showed it) or
// while it runs. Every stored description is one whole marker or the
// writer's, and a question comes exactly when the writer's text would be
// replaced.
TEST_F(KestroProgramTest, TypingInTheMemoViewerWhileAnotherUserSavesAsksAboutUnseenText) {
  TClient client(Server, Folder.filePath("Viewer"));
  QString work;
  int64_t id = 0;
  ASSERT_NO_FATAL_FAILURE(client.OpenFirstRequest(work, id));
  // The description memo fills the lower part of the window, above the
  // status bar: a double-click there opens the viewer.
  std::map<QString, int> geometry;
  for (const QString& line : XDo({"getwindowgeometry", "--shell", work}).split('\n')) {
    const QStringList parts = line.split('=');
    if (parts.size() == 2) geometry[parts[0]] = parts[1].toInt();
  }
  ASSERT_GT(geometry["HEIGHT"], 200);
  XDo({"mousemove", "--window", work, QString::number(geometry["WIDTH"] / 2),
       QString::number(geometry["HEIGHT"] - 60)});
  XDo({"click", "--repeat", "2", "--delay", "50", "1"});
  const QString viewer = AwaitWindow(client.Pid(), "^Description");
  if (viewer.isEmpty()) Screenshot("program_viewer_open");
  ASSERT_FALSE(viewer.isEmpty()) << "a double-click on the description did not open the memo viewer";
  TTitleWriter writer(Server);

  struct TRound {
    std::string Marker, Writer;
    bool Asked = false, Yes = false;
  };
  std::vector<TRound> rounds;
  std::mt19937 random(65);
  int questions = 0;
  QElapsedTimer run, sinceSave;
  run.start();
  sinceSave.start();
  while (run.elapsed() < 25000) {
    TRound round;
    const int number = int(rounds.size());
    round.Marker = "vm" + std::to_string(number) + "-";
    for (int i = 0; i < 8; ++i) round.Marker += char('a' + random() % 26);
    SCOPED_TRACE("round " + std::to_string(number) + " " + round.Marker);
    const int mode = number % 3;   // 0: the writer rests; 1: saves before the typing; 2: while it runs
    Activate(viewer);
    if (mode == 1) {
      if (sinceSave.elapsed() < 300) QThread::msleep(300 - sinceSave.elapsed());
      round.Writer = "wr" + std::to_string(number) + "-before";
      ASSERT_TRUE(writer.SaveField(id, fldDescription, round.Writer));
    }
    Keys({"ctrl+a"});
    QProcess typing;
    typing.start("xdotool", {"type", "--delay", "40", QString::fromStdString(round.Marker)});
    ASSERT_TRUE(typing.waitForStarted(WaitMs));
    if (mode == 2) {
      QThread::msleep(150 + random() % 250);
      round.Writer = "wr" + std::to_string(number) + "-during";
      ASSERT_TRUE(writer.SaveField(id, fldDescription, round.Writer));
    }
    ASSERT_TRUE(typing.waitForFinished(WaitMs));
    Keys({"F2"});
    const bool settled = WaitFor([&] {
      round.Asked = WindowShown(client.Pid(), "Record Changed");
      return round.Asked || Stored(id, fldDescription) == round.Marker;
    });
    if (!settled) Screenshot("program_viewer_round");
    ASSERT_TRUE(settled) << "stored " << Stored(id, fldDescription);
    if (round.Asked) {
      round.Yes = ++questions % 2 == 0;   // No, Yes, No, ...
      const QString question = AwaitWindow(client.Pid(), "Record Changed");
      ASSERT_FALSE(question.isEmpty());
      Activate(question);
      Keys({round.Yes ? "y" : "n"});
      ASSERT_TRUE(WaitFor([&] { return !WindowShown(client.Pid(), "Record Changed"); }));
      if (!round.Yes) {
        EXPECT_TRUE(WaitFor([&] { return Stored(id, fldDescription) == round.Marker; }))
            << Stored(id, fldDescription);
      }
    }
    // A question exactly when the writer stored a text the person did not
    // see; Yes keeps the writer's, No and no question the marker whole.
    EXPECT_EQ(round.Asked, !round.Writer.empty());
    EXPECT_EQ(Stored(id, fldDescription), round.Asked && round.Yes ? round.Writer : round.Marker);
    sinceSave.restart();
    rounds.push_back(round);
  }
  EXPECT_GE(rounds.size(), 6u);
  EXPECT_GE(questions, 2);
  EXPECT_FALSE(WindowShown(client.Pid(), "Error"));
}

// F9 after another user's save of the title: the cursor at the end of the
// title or in its middle (placed with Home and the arrow keys, which start
// no edit), the writer saves, then F9 and a marker typed at a typist's
// pace, then F2. The edit reads the row afresh but the title keeps the text
// the person sees: the marker goes where the cursor was, and the save asks
// "Record Changed" exactly when the writer saved. No stores the person's
// text with the marker whole in it, Yes the writer's title.
TEST_F(KestroProgramTest, F9AfterAnotherUsersSaveKeepsTheTextUnderTheCursor) {
  TClient client(Server, Folder.filePath("Editor"));
  QString work;
  int64_t id = 0;
  ASSERT_NO_FATAL_FAILURE(client.OpenFirstRequest(work, id));
  TTitleWriter writer(Server);
  std::string seen = Title(id);
  int questions = 0;
  for (int number = 0; number < 6; ++number) {
    const std::string marker = "f9mk" + std::to_string(number) + "-";
    SCOPED_TRACE("round " + std::to_string(number) + " " + marker + " over \"" + seen + "\"");
    const bool middle = number % 2 == 1;
    const bool writes = number % 3 != 0;   // rounds without the writer: no question
    Activate(work);
    // The cursor placed without an edit: the end, or after three characters.
    Keys(middle ? QStringList{"Home", "Right", "Right", "Right"} : QStringList{"End"});
    const size_t at = middle ? std::min<size_t>(3, seen.size()) : seen.size();
    const std::string mine = seen.substr(0, at) + marker + seen.substr(at);
    const std::string theirs = "wr" + std::to_string(number) + "-f9";
    if (writes) {
      ASSERT_TRUE(writer.Save(id, theirs));
    }
    Keys({"F9"});
    Type(QString::fromStdString(marker));
    Keys({"F2"});
    bool asked = false;
    const bool settled = WaitFor([&] {
      asked = WindowShown(client.Pid(), "Record Changed");
      return asked || Title(id) == mine;
    });
    if (!settled) Screenshot("program_f9_round");
    ASSERT_TRUE(settled) << "stored " << Title(id);
    EXPECT_EQ(asked, writes) << "a question exactly when the writer saved";
    bool yes = false;
    if (asked) {
      yes = ++questions % 2 == 0;   // No, Yes, No, ...
      const QString question = AwaitWindow(client.Pid(), "Record Changed");
      ASSERT_FALSE(question.isEmpty());
      Activate(question);
      Keys({yes ? "y" : "n"});
      ASSERT_TRUE(WaitFor([&] { return !WindowShown(client.Pid(), "Record Changed"); }));
      const std::string expected = yes ? theirs : mine;
      EXPECT_TRUE(WaitFor([&] { return Title(id) == expected; })) << Title(id);
    }
    seen = Title(id);
    EXPECT_EQ(seen, yes ? theirs : mine) << "the typing joined another text";
  }
  EXPECT_FALSE(WindowShown(client.Pid(), "Error"));
}

// Another user deletes a request with everything that hangs off it, as an
// administrator does from another program.
void DeleteAs(const QString& server, int64_t id, const std::string& user) {
  TSession session("Deleter");
  TDatabase& database = OpenKestroDatabase(session, "Deleter", server.toStdString());
  ASSERT_EQ(DeleteWorkRequest(database, id, user), TRequestDeleteResult::Deleted);
}

// A person types markers into a request's title at a fast typist's pace
// and saves each; in the second round another user deletes the request
// while the marker is being typed. That save says "Record Deleted"; the
// window stays on the deleted request, and the markers typed afterwards
// (before and after the change poll) are stored nowhere: every other
// request keeps its title and gains no change record from the person.
TEST_F(KestroProgramTest, TypingIntoARequestAnotherUserDeletesStoresNothingElsewhere) {
  TClient client(Server, Folder.filePath("Deleted"));
  QString work;
  int64_t id = 0;
  ASSERT_NO_FATAL_FAILURE(client.OpenFirstRequest(work, id));
  const QString caption = XDo({"getwindowname", work});
  const auto titles = [this] {
    TSession session("Check");
    TDatabase& database = OpenKestroDatabase(session, "Check", Server.toStdString(), true);
    TTable table(&database);
    table.SetTableName(tblLog);
    table.Open();
    std::map<int64_t, std::string> all;
    for (table.First(); !table.Eof(); table.Next())
      all[table.FieldByName(fldID).AsInteger()] = table.FieldByName(fldTitle).AsString();
    return all;
  };
  // The windows the program shows: a box more takes the keys typed next.
  const auto windows = [&] {
    return XDo({"search", "--all", "--onlyvisible", "--pid", QString::number(client.Pid()), "--name", "."})
        .split('\n', Qt::SkipEmptyParts)
        .size();
  };
  const qsizetype shown = windows();
  const auto noBox = [&](const char* when) {
    QThread::msleep(500);
    if (windows() == shown) return;
    Screenshot(QString("program_deleted_box_") + when);
    ADD_FAILURE() << "a box showed " << when;
    Keys({"Return"});
  };
  const auto typeAndSave = [&](const std::string& marker, const std::function<void()>& meanwhile) {
    Activate(work);
    Keys({"ctrl+a"});
    QProcess typing;
    typing.start("xdotool", {"type", "--delay", "40", QString::fromStdString(marker)});
    ASSERT_TRUE(typing.waitForStarted(WaitMs));
    if (meanwhile) meanwhile();
    ASSERT_TRUE(typing.waitForFinished(WaitMs));
    Keys({"F2"});
  };

  // A save before the delete lands on the request.
  typeAndSave("dm0-first", nullptr);
  ASSERT_TRUE(WaitFor([&] { return Title(id) == "dm0-first"; })) << Title(id);
  const std::map<int64_t, std::string> before = titles();
  const int64_t mark = HighestChange();

  // The delete comes while the second marker is typed: its save says so
  // (the first key met the delete only when no key was typed before it).
  std::mt19937 random(65);
  typeAndSave("dm1-during-the-delete", [&] {
    QThread::msleep(150 + random() % 250);
    DeleteAs(Server, id, "SKRAUSE");
  });
  QElapsedTimer told;
  told.start();
  while (!WindowShown(client.Pid(), "Record Deleted") && told.elapsed() < 3000) QThread::msleep(100);
  if (WindowShown(client.Pid(), "Record Deleted")) {
    Screenshot("program_record_deleted");
    Activate(AwaitWindow(client.Pid(), "Record Deleted"));
    Keys({"Return"});
    ASSERT_TRUE(WaitFor([&] { return !WindowShown(client.Pid(), "Record Deleted"); }));
  }

  // Typing on, before the change poll and after it (it comes within 15 s).
  typeAndSave("dm2-after", nullptr);
  noBox("after the delete");
  QThread::msleep(16000);
  typeAndSave("dm3-polled", nullptr);
  noBox("after the poll");
  EXPECT_EQ(XDo({"getwindowname", work}).toStdString(), caption.toStdString())
      << "the window left the request it showed";
  EXPECT_FALSE(WindowShown(client.Pid(), "Record Changed"));
  EXPECT_FALSE(WindowShown(client.Pid(), "Error"));

  // Nothing typed after the delete is stored on any request.
  std::map<int64_t, std::string> expected = before;
  expected.erase(id);
  EXPECT_EQ(titles(), expected);
  for (const auto& [other, title] : titles()) EXPECT_EQ(title.rfind("dm", 0), std::string::npos) << other;
  TSession session("Check");
  TDatabase& database = OpenKestroDatabase(session, "Check", Server.toStdString(), true);
  EXPECT_EQ(database
                .QueryValue("SELECT COUNT(*) FROM " + QuoteIdent(tblLogChg) + " WHERE " + QuoteIdent(fldChangeID) +
                                " > ? AND " + QuoteIdent(fldUpdatedBy) + " = ?",
                            {TValue(mark), TValue(User)})
                .AsInteger(),
            0)
      << "the person's typing reached a request";
}

// The client edits the request's discussion note (Tools > Discuss...) while
// a web user saves the same note through the web form. The client's OK asks
// "Record Changed" (never the engine's words); Yes leaves the web user's
// text stored, and the client's next edit of the note, made on that text,
// is saved without a question.
TEST_F(KestroProgramTest, ANoteEditedOnTheDesktopWhileTheWebFormSavesItIsAskedInWordsAndSavedAfterTheAnswer) {
  const std::string web = Query("SELECT MIN(" + QuoteIdent(fldLoginID) + ") FROM " + QuoteIdent(tblPeople) + " WHERE " +
                                    QuoteIdent(fldPerm) + " = 'User' AND " + QuoteIdent(fldInactive) + " = 0 AND " +
                                    QuoteIdent(fldLoginID) + " <> ?",
                                {TValue(User)})
                              .AsString();
  TWebUser webUser(Server, QString::fromStdString(web));
  ASSERT_TRUE(webUser.Ready()) << "the web host or the web login did not answer";
  TClient client(Server, Folder.filePath("Desktop"));
  QString work;
  int64_t id = 0;
  ASSERT_NO_FATAL_FAILURE(client.OpenFirstRequest(work, id));
  {
    // The request's discussion note, written as another program writes one.
    TSession session("Note");
    TDatabase& database = OpenKestroDatabase(session, "Note", Server.toStdString());
    TNoteWrite write;
    write.RequestID = id;
    write.UserID = "WRITER";
    write.Seen = StoredNoteMarkers(database, id);
    write.Notes.push_back({});
    write.Notes[0].Text = "--- [Discussed by WRITER] ---\r\nLet us talk.";
    write.Notes[0].Type = ctDiscuss;
    write.Notes[0].Marks = true;
    ASSERT_EQ(WriteRequestNotes(database, write).End, TNoteWriteEnd::Written);
  }
  const int64_t note = StoredNoteMarkersOf(id);
  ASSERT_LT(note, 0);
  const QString field = QString("_COMMENTS%1_").arg(-note);
  const auto text = [&] {
    return Query("SELECT " + QuoteIdent(fldComments) + " FROM " + QuoteIdent(tblLogCmt) + " WHERE " +
                     QuoteIdent(fldID) + " = ? AND " + QuoteIdent(fldCommentID) + " = ?",
                 {TValue(id), TValue(note)})
        .AsString();
  };

  // The client opens the note and types; the web user saves it meanwhile.
  Activate(work);
  Keys({"alt+t", "d"});
  const QString dialog = AwaitWindow(client.Pid(), "Edit Discuss Note");
  ASSERT_FALSE(dialog.isEmpty()) << "Tools > Discuss did not open the discussion note";
  Activate(dialog);
  ClickNoteText(dialog);
  Keys({"ctrl+End"});
  Type(" Desktop line.");
  const QString form = webUser.EditForm(id);
  ASSERT_TRUE(TWebUser::NoteArea(form, field).contains("Let us talk.")) << form.toStdString();
  webUser.SaveNote(id, form, field, TWebUser::NoteArea(form, field) + " Web line.");
  ASSERT_TRUE(WaitFor([&] { return text().find("Web line.") != std::string::npos; })) << text();

  // OK: asked in words; Yes keeps the web user's text.
  Activate(dialog);
  Keys({"Tab", "Return"});
  const QString question = AwaitWindow(client.Pid(), "Record Changed");
  if (question.isEmpty()) Screenshot("program_note_question");
  ASSERT_FALSE(question.isEmpty()) << "no Record Changed question";
  Activate(question);
  Keys({"y"});
  EXPECT_TRUE(WaitFor([&] { return !WindowShown(client.Pid(), "Record Changed"); }));
  EXPECT_NE(text().find("Web line."), std::string::npos) << "the web user's text stands";
  EXPECT_EQ(text().find("Desktop line."), std::string::npos);

  // The client edits the note again, on the stored text, and saves it.
  Activate(work);
  Keys({"alt+t", "d"});
  const QString again = AwaitWindow(client.Pid(), "Edit Discuss Note");
  ASSERT_FALSE(again.isEmpty());
  Activate(again);
  ClickNoteText(again);
  Keys({"ctrl+End"});
  Type(" Desktop line.");
  Keys({"Tab", "Return"});
  EXPECT_TRUE(WaitFor([&] { return text().find("Desktop line.") != std::string::npos; })) << text();
  EXPECT_NE(text().find("Web line."), std::string::npos) << "saved on the web user's text";
  EXPECT_FALSE(WindowShown(client.Pid(), "Record Changed"));
  for (const char* engine : {"Error", "Database Error"}) EXPECT_FALSE(WindowShown(client.Pid(), engine)) << engine;
}

// A note typed on the Notes page, then a way out of the typing as a person
// takes it: Next, Prior, First and Last from the Record menu, Go To, Add,
// Flag and Discuss, the request changed by another user meanwhile, and
// closing the window (its question answered Yes). Each note is stored once,
// by the person, on the request it was typed on. With the request deleted
// meanwhile the move is refused in words and the typing stays; the next
// move asks whether to drop it, and nothing of it is stored anywhere.
TEST_F(KestroProgramTest, ATypedNoteIsStoredOnlyOnTheRequestItWasTypedOn) {
  {
    // Every request open, so each move lands on one the person may save.
    TSession session("Open");
    OpenKestroDatabase(session, "Open", Server.toStdString())
        .ExecSQL("UPDATE " + QuoteIdent(tblLog) + " SET " + QuoteIdent(fldStatus) + " = 'In Progress', " +
                 QuoteIdent(fldClosedBy) + " = NULL, " + QuoteIdent(fldCloseDate) + " = NULL");
  }
  TClient client(Server, Folder.filePath("Notes"));
  QString work;
  int64_t first = 0;
  ASSERT_NO_FATAL_FAILURE(client.OpenFirstRequest(work, first));
  const auto shown = [&] { return XDo({"getwindowname", work}).section(' ', 2, 2).toLongLong(); };
  // The requests that hold a note with the text, each with the note's author.
  const auto holders = [&](const std::string& text) {
    TSession session("Check");
    TDatabase& database = OpenKestroDatabase(session, "Check", Server.toStdString(), true);
    TTable notes(&database);
    notes.SetTableName(tblLogCmt);
    notes.Open();
    std::vector<std::pair<int64_t, std::string>> found;
    for (notes.First(); !notes.Eof(); notes.Next())
      if (notes.FieldByName(fldComments).AsString().find(text) != std::string::npos)
        found.emplace_back(
            notes.FieldByName(fldID).AsInteger(),
            QString::fromStdString(notes.FieldByName(fldLogCmtUpdatedBy).AsString()).trimmed().toStdString());
    return found;
  };
  // The Notes page's tab and its Add button, where the window shows them.
  const auto click = [&](int x, int y) {
    XDo({"mousemove", "--window", work, QString::number(x), QString::number(y)});
    XDo({"click", "1"});
  };
  const auto typeNote = [&](const std::string& marker) {
    Activate(work);
    click(NotesTabX, NotesTabY);
    click(AddNoteX, AddNoteY);
    Type(QString::fromStdString(marker));
  };
  const auto awaitAndAnswer = [&](const QString& box, const QStringList& keys) {
    const QString window = AwaitWindow(client.Pid(), box);
    if (window.isEmpty()) Screenshot("program_notes_" + box);
    if (window.isEmpty()) return false;
    Activate(window);
    Keys(keys);
    return WaitFor([&] { return !WindowShown(client.Pid(), box); });
  };
  const int64_t other = Query("SELECT MAX(" + QuoteIdent(fldID) + ") FROM " + QuoteIdent(tblLog) + " WHERE " +
                                  QuoteIdent(fldID) + " <> ?",
                              {TValue(first)})
                            .AsInteger();

  enum TWay { wyMenu, wyGoTo, wyAdd, wyDialog, wyTheirs };
  const struct {
    const char* Marker;
    TWay Way;
    QStringList Keys;
    const char* Dialog;
  } ways[] = {
      {"pn-next", wyMenu, {"alt+r", "n"}, nullptr},
      {"pn-prior", wyMenu, {"alt+r", "p"}, nullptr},
      {"pn-first", wyMenu, {"alt+r", "f"}, nullptr},
      {"pn-last", wyMenu, {"alt+r", "l"}, nullptr},
      {"pn-goto", wyGoTo, {}, nullptr},
      {"pn-add", wyAdd, {}, nullptr},
      {"pn-flag", wyDialog, {"alt+t", "f"}, "Flag"},
      {"pn-discuss", wyDialog, {"alt+t", "d"}, "Discuss Note"},
      {"pn-theirs", wyTheirs, {"alt+r", "n"}, nullptr},
  };
  for (const auto& way : ways) {
    SCOPED_TRACE(way.Marker);
    const int64_t on = shown();
    typeNote(way.Marker);
    switch (way.Way) {
      case wyGoTo:
        Keys({"ctrl+g"});
        Type(QString::number(on == other ? first : other));
        Keys({"Return"});
        break;
      case wyAdd:
        click(AddNoteX, AddNoteY);
        break;
      case wyTheirs:
        TTitleWriter(Server).Save(on, "Changed by another user");
        Keys(way.Keys);
        break;
      default:
        Keys(way.Keys);
        break;
    }
    if (way.Dialog) {
      EXPECT_TRUE(awaitAndAnswer(way.Dialog, {"Escape"})) << "the dialog did not open";
    }
    EXPECT_TRUE(WaitFor([&] { return !holders(way.Marker).empty(); })) << "the note was not stored";
    EXPECT_EQ(holders(way.Marker), (std::vector<std::pair<int64_t, std::string>>{{on, User}}));
    for (const char* box : {"Error", "Record Changed", "Record Deleted", "Database Error"})
      EXPECT_FALSE(WindowShown(client.Pid(), box)) << box;
    if (way.Way == wyMenu || way.Way == wyGoTo || way.Way == wyTheirs) {
      EXPECT_NE(shown(), on) << "no move";
    }
  }

  // The request deleted meanwhile: told, the window stays with the typing;
  // the next move asks whether to drop it.
  const int64_t gone = shown();
  typeNote("pn-deleted");
  DeleteAs(Server, gone, "SKRAUSE");
  Keys({"alt+r", "n"});
  EXPECT_TRUE(awaitAndAnswer("Record Deleted", {"Return"}));
  EXPECT_EQ(shown(), gone);
  Activate(work);
  Keys({"alt+r", "n"});
  EXPECT_TRUE(awaitAndAnswer("Drop Typed Note", {"y"}));
  EXPECT_TRUE(WaitFor([&] { return shown() != gone; }));
  EXPECT_TRUE(holders("pn-deleted").empty());

  // Closed with a typed note: asked, and Yes stores it on its request.
  const int64_t last = shown();
  typeNote("pn-close");
  Activate(work);
  Keys({"alt+F4"});
  EXPECT_TRUE(awaitAndAnswer("Save Work Request", {"y"}));
  EXPECT_TRUE(WaitFor([&] { return !holders("pn-close").empty(); }));
  EXPECT_EQ(holders("pn-close"), (std::vector<std::pair<int64_t, std::string>>{{last, User}}));
  for (const char* box : {"Error", "Database Error"}) EXPECT_FALSE(WindowShown(client.Pid(), box)) << box;
}

// kestrodb install takes ADMIN's mail address; without one it says where
// the address is set, since ADMIN's mail has no sender until then. It gives
// the web extension the settings of a team (session slots and kept list
// entries for more than ten users), but keeps a site's own.
// ---- notifications of a killed program -------------------------------------

namespace {

// Every request open, so the saves that notify are not refused as edits of
// a closed request, and the demo user with an address of his own.
void OpenEveryRequest(const QString& server) {
  TSession session("Mail");
  TDatabase& database = OpenKestroDatabase(session, "Mail", server.toStdString());
  database.ExecSQL("UPDATE " + QuoteIdent(tblPeople) + " SET " + QuoteIdent(fldEmail) + " = ? WHERE " +
                       QuoteIdent(fldLoginID) + " = ?",
                   {TValue("ccastillo@example.org"), TValue(User)});
  database.ExecSQL("UPDATE " + QuoteIdent(tblLog) + " SET " + QuoteIdent(fldStatus) + " = 'In Progress', " +
                   QuoteIdent(fldClosedBy) + " = NULL, " + QuoteIdent(fldCloseDate) + " = NULL");
}

// A rule for every save to the address given, through the mail server
// given; with waits, a time-out of a second and those waits between tries.
// The rules' stamp moves on, so running programs take the rule at their
// next save.
void NotifyThrough(const QString& server, const std::string& smtp, const std::string& mailTo,
                   const std::string& waits = {}) {
  TIniMemo settings((server + "/" + SystemSettingsFileName).toStdString());
  settings.WriteString("Mail", "SMTPServer", smtp);
  if (!waits.empty()) {
    settings.WriteInteger("Mail", "SMTPTimout", 1);
    settings.WriteString("Mail", "RetrySeconds", waits);
  }
  settings.WriteInteger("Mail", "NotifyType", 2);
  settings.WriteInteger("Notify", "Enabled", 1);
  settings.WriteInteger("Notify", "Count", 1);
  // A stamp above the last, however soon after it: the rules are read again.
  char stamp[40];
  std::snprintf(stamp, sizeof stamp, "%.9f",
                std::max(double(NowDateTime()), settings.ReadFloat("Notify", "Updated", 0) + 1e-6));
  settings.WriteString("Notify", "Updated", stamp);
  settings.WriteString("Notify1", "ID", "1");
  settings.WriteString("Notify1", "Subject", "Changed:'");
  settings.WriteString("Notify1", "MailTo", mailTo);
  settings.WriteInteger("Notify1", "AddTitle", 1);
  settings.Flush();
}
void NotifyThrough(const QString& server, int port, const std::string& mailTo, const std::string& waits = "2") {
  NotifyThrough(server, "127.0.0.1:" + std::to_string(port), mailTo, waits);
}

// A notification rule for every save, to the test server's address whose
// answer waits for Release; the demo user mails from an address of his own.
void NotifyEverySave(const QString& server, const TSmtpTestServer& mail) {
  NotifyThrough(server, mail.Server(), TSmtpTestServer::LateAddress);
  OpenEveryRequest(server);
}

// The outbox's rows: (subject, state).
std::vector<std::pair<std::string, int>> OutboxOf(const QString& server) {
  TSession session("Outbox");
  std::vector<std::pair<std::string, int>> rows;
  for (const TOutboxRow& row : ReadOutbox(OpenKestroDatabase(session, "Outbox", server.toStdString(), true)))
    rows.emplace_back(row.Subject, row.State);
  return rows;
}

bool AllSent(const QString& server, size_t count) {
  const auto rows = OutboxOf(server);
  return rows.size() == count &&
         std::all_of(rows.begin(), rows.end(), [](const auto& row) { return row.second == oxSent; });
}

QString FileText(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The subjects the server took, each with how often.
// Lets the mail server go of the mail it holds when a test ends however it
// ends (a held mail keeps its connection up to a minute otherwise).
struct TReleasedAtEnd {
  TSmtpTestServer& Server;
  ~TReleasedAtEnd() { Server.Release(); }
};

std::map<std::string, int> TakenSubjects(const TSmtpTestServer& mail) {
  std::map<std::string, int> taken;
  for (const auto& one : mail.Mails()) ++taken[one.Headers.at("subject")];
  return taken;
}

}   // namespace

// Three saves in the client, each with its notification: the first is
// handed to the mail server whole and waits for its answer, the others
// wait behind it, when the client is killed. The next start takes them and
// is killed too while the first is on its way again. The start after them
// sends each notification once, the first told as perhaps sent before, and
// says so; the server has each once.
TEST_F(KestroProgramTest, MailOfAKilledClientIsSentOnceByTheNextStart) {
  if (!TSmtpTestServer::Available()) GTEST_SKIP() << "/usr/bin/python3 has no aiosmtpd";
  TSmtpTestServer mail;
  const TReleasedAtEnd release{mail};
  NotifyEverySave(Server, mail);
  {
    TClient first(Server, Folder.filePath("MailFirst"), Folder.filePath("RunFirst"));
    QString window;
    int64_t id = 0;
    ASSERT_NO_FATAL_FAILURE(first.OpenFirstRequest(window, id));
    for (int i = 1; i <= 3; ++i) {
      const std::string title = "Kill test " + std::to_string(i);
      Activate(window);
      Keys({"ctrl+a"});
      Type(QString::fromStdString(title));
      Keys({"F2"});
      const bool arrived = WaitFor([&] { return Title(id) == title; });
      if (!arrived) Screenshot("program_mail_kill_save");
      ASSERT_TRUE(arrived) << "save " << i << " did not arrive";
    }
    ASSERT_TRUE(WaitFor([&] { return mail.Arrived() && OutboxOf(Server).size() == 3; }));
    first.Kill();
  }
  std::filesystem::remove(mail.Folder() + "/arrived");
  {
    TClient second(Server, Folder.filePath("MailSecond"), Folder.filePath("RunSecond"));
    ASSERT_FALSE(second.LogIn().isEmpty()) << "the second start's main window did not show";
    ASSERT_TRUE(WaitFor([&] { return mail.Arrived(); })) << "the second start did not send what was left";
    second.Kill();
  }
  EXPECT_TRUE(mail.Mails().empty()) << "a mail whose client left before the answer is dropped by the server";
  mail.Release();
  TClient third(Server, Folder.filePath("MailThird"), Folder.filePath("RunThird"));
  ASSERT_FALSE(third.LogIn().isEmpty()) << "the third start's main window did not show";
  ASSERT_TRUE(WaitFor([&] { return AllSent(Server, 3) && mail.Mails().size() >= 3; }));
  const auto taken = TakenSubjects(mail);
  ASSERT_EQ(taken.size(), 3u);
  for (const auto& [subject, count] : taken) EXPECT_EQ(count, 1) << subject;
  const QString trace = FileText(Folder.filePath("RunThird/kestro/KestroTrace.txt"));
  EXPECT_TRUE(trace.contains("3 mails left unsent when a program ended are sent now. 1 of them may have been "
                             "sent before"))
      << trace.toStdString();
  third.Kill();
}

// The same for the web host: three titles saved through the web pages, the
// host killed with their notifications queued, the next host killed while
// it sends what was left, and the host after them sending each once and
// writing so in its trace.
TEST_F(KestroProgramTest, MailOfAKilledWebHostIsSentOnceByTheNextStart) {
  if (!TSmtpTestServer::Available()) GTEST_SKIP() << "/usr/bin/python3 has no aiosmtpd";
  TSmtpTestServer mail;
  const TReleasedAtEnd release{mail};
  NotifyEverySave(Server, mail);
  const int64_t id = Query("SELECT MIN(" + QuoteIdent(fldID) + ") FROM " + QuoteIdent(tblLog), {}).AsInteger();
  {
    TWebUser web(Server, User, Folder.filePath("WebFirst"));
    ASSERT_TRUE(web.Ready()) << "the web host did not log in";
    for (int i = 1; i <= 3; ++i) {
      const QString form = web.EditForm(id);
      web.SaveField(id, form, QString::fromStdString(UpperCase(fldTitle)), QString("Web title %1").arg(i));
      ASSERT_TRUE(WaitFor([&] { return Title(id) == "Web title " + std::to_string(i); })) << Title(id);
    }
    ASSERT_TRUE(WaitFor([&] { return mail.Arrived() && OutboxOf(Server).size() == 3; }))
        << OutboxOf(Server).size() << " notifications stored";
    web.Kill();
  }
  std::filesystem::remove(mail.Folder() + "/arrived");
  {
    TWebUser web(Server, User, Folder.filePath("WebSecond"));
    ASSERT_TRUE(WaitFor([&] { return mail.Arrived(); })) << "the second host did not send what was left";
    web.Kill();
  }
  mail.Release();
  TWebUser web(Server, User, Folder.filePath("WebThird"));
  ASSERT_TRUE(WaitFor([&] { return AllSent(Server, 3) && mail.Mails().size() >= 3; }));
  const auto taken = TakenSubjects(mail);
  ASSERT_EQ(taken.size(), 3u);
  for (const auto& [subject, count] : taken) EXPECT_EQ(count, 1) << subject;
  const QString trace = FileText(Folder.filePath("WebThird/kestro/KestroWeb/trace.txt"));
  EXPECT_TRUE(trace.contains("3 mails left unsent when a program ended are sent now. 1 of them may have been sent "
                             "before"))
      << trace.toStdString();
}

// ---- notifications while the mail server is down, silent or busy ----------

namespace {

int MailsWithSubject(const TSmtpTestServer& mail, const std::string& subject) {
  int count = 0;
  for (const auto& one : mail.Mails()) count += one.Headers.at("subject") == subject ? 1 : 0;
  return count;
}

}   // namespace

// The desktop saves a request while the mail server is down: its
// notification waits, said in words (never the transfer library's), and is
// tried again through a silent server and a busy one (451); once the server
// takes mail it gets it once. A notification the server refuses for good
// (550) is told to the saver in a window of its own. A client killed while
// its notification waits leaves it to the next start, which sends it at
// once.
TEST_F(KestroProgramTest, ANotificationWaitsForTheMailServerAndGoesOnceItTakesMail) {
  if (!TSmtpTestServer::Available()) GTEST_SKIP() << "/usr/bin/python3 has no aiosmtpd";
  const int port = TSmtpTestServer::FreePort();
  const std::string at = "the mail server 127.0.0.1:" + std::to_string(port);
  OpenEveryRequest(Server);
  NotifyThrough(Server, port, "a@example.org");
  const QString trace = Folder.filePath("RunWaits/kestro/KestroTrace.txt");
  auto traced = [&](const std::string& text) { return FileText(trace).contains(QString::fromStdString(text)); };
  {
    TClient client(Server, Folder.filePath("MailWaits"), Folder.filePath("RunWaits"));
    QString window;
    int64_t id = 0;
    ASSERT_NO_FATAL_FAILURE(client.OpenFirstRequest(window, id));
    Activate(window);
    Keys({"ctrl+a"});
    Type("Pump waits");
    Keys({"F2"});
    ASSERT_TRUE(WaitFor([&] { return Title(id) == "Pump waits"; })) << "the save did not arrive";
    const std::string subject = "Changed: " + std::to_string(id) + " Pump waits";
    ASSERT_TRUE(WaitFor([&] { return traced(at + " does not answer; it will be sent when it does"); }))
        << FileText(trace).toStdString();
    {
      const TSilentMailServer silent(port);
      ASSERT_TRUE(WaitFor([&] { return traced(at + " does not answer (nothing came within 1 second)"); }));
    }
    TSmtpTestServer mail(TSmtpTestServer::PlainOnly, {}, {}, port, "451 4.3.0 try again later");
    ASSERT_TRUE(WaitFor([&] { return traced(at + " asks to try again later (451 4.3.0 try again later)"); }));
    mail.SetAnswer("");
    ASSERT_TRUE(WaitFor([&] { return MailsWithSubject(mail, subject) == 1; })) << FileText(trace).toStdString();
    // The words people read are the program's own: the library's detail is
    // only beside them, in brackets, for whoever reads the trace.
    for (const QString& line : FileText(trace).split('\n'))
      if (line.contains("waits:")) {
        EXPECT_FALSE(line.contains("Couldn't")) << line.toStdString();
        EXPECT_FALSE(line.contains("errno")) << line.toStdString();
      }

    // Refused for good: the saver is told in a window, once.
    NotifyThrough(Server, port, TSmtpTestServer::RefusedAddress);
    Activate(window);
    Keys({"ctrl+a"});
    Type("Pump refused");
    Keys({"F2"});
    ASSERT_TRUE(WaitFor([&] { return Title(id) == "Pump refused"; }));
    const QString notice = AwaitWindow(client.Pid(), "Mail Not Sent");
    if (notice.isEmpty()) Screenshot("program_mail_not_sent");
    ASSERT_FALSE(notice.isEmpty()) << "the saver was not told";
    const auto rows = OutboxOf(Server);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].second, oxSent);
    EXPECT_EQ(rows[1].second, oxLost);
    EXPECT_EQ(MailsWithSubject(mail, subject), 1) << "sent once";

    // Down again, with an hour to the next try: the client ends meanwhile.
    NotifyThrough(Server, TSmtpTestServer::FreePort(), "a@example.org", "3600");
    Activate(window);
    Keys({"ctrl+a"});
    Type("Pump kept");
    Keys({"F2"});
    ASSERT_TRUE(WaitFor([&] { return Title(id) == "Pump kept"; }));
    ASSERT_TRUE(WaitFor([&] { return traced("\"Changed: " + std::to_string(id) + " Pump kept\" to a@example.org waits"); }));
    client.Kill();
    // The server of the moment takes it at the next start, at once.
    NotifyThrough(Server, port, "a@example.org", "3600");
    TClient next(Server, Folder.filePath("MailWaitsNext"), Folder.filePath("RunWaitsNext"));
    ASSERT_FALSE(next.LogIn().isEmpty());
    ASSERT_TRUE(WaitFor([&] { return MailsWithSubject(mail, "Changed: " + std::to_string(id) + " Pump kept") == 1; }));
    next.Kill();
  }
}

// The same through the web pages: the page after a save tells the saver
// that his notification waits and, once given up, that it was not sent,
// with the server's words; the mail goes once the server takes mail, and a
// host killed while it waits leaves it to the next host, which sends it at
// once.
TEST_F(KestroProgramTest, AWebSavesNotificationWaitsForTheMailServerAndTheSaverIsTold) {
  if (!TSmtpTestServer::Available()) GTEST_SKIP() << "/usr/bin/python3 has no aiosmtpd";
  const int port = TSmtpTestServer::FreePort();
  const std::string at = "the mail server 127.0.0.1:" + std::to_string(port);
  OpenEveryRequest(Server);
  NotifyThrough(Server, port, "a@example.org");
  const int64_t id = Query("SELECT MIN(" + QuoteIdent(fldID) + ") FROM " + QuoteIdent(tblLog), {}).AsInteger();
  const std::string subject = "Changed: " + std::to_string(id) + " Web waits";
  const QString title = QString::fromStdString(UpperCase(fldTitle));
  {
    TWebUser web(Server, User, Folder.filePath("WebWaits"));
    ASSERT_TRUE(web.Ready()) << "the web host did not log in";
    web.SaveField(id, web.EditForm(id), title, "Web waits");
    ASSERT_TRUE(WaitFor([&] { return Title(id) == "Web waits"; }));
    // The next page tells the saver, once, in words.
    QString page;
    ASSERT_TRUE(WaitFor([&] {
      page = web.EditForm(id);
      return page.contains(QString::fromStdString(at + " does not answer; it will be sent when it does"));
    })) << page.toStdString();
    EXPECT_FALSE(page.contains("Couldn't"));
    EXPECT_FALSE(web.EditForm(id).contains("mailnote")) << "told once";
    // A save while the server is known down hears it in its own answer.
    web.SaveField(id, web.EditForm(id), title, "Web waits again");
    const QString saved = web.SavedPage(id);
    EXPECT_TRUE(saved.contains(">Saved<")) << saved.toStdString();
    EXPECT_TRUE(saved.contains(QString::fromStdString(at + " does not answer"))) << saved.toStdString();

    const QString trace = Folder.filePath("WebWaits/kestro/KestroWeb/trace.txt");
    {
      const TSilentMailServer silent(port);
      ASSERT_TRUE(WaitFor([&] {
        return FileText(trace).contains(QString::fromStdString(at + " does not answer (nothing came within 1 second)"));
      }));
    }
    TSmtpTestServer mail(TSmtpTestServer::PlainOnly, {}, {}, port, "451 4.3.0 try again later");
    ASSERT_TRUE(WaitFor([&] {
      return FileText(trace).contains(QString::fromStdString(at + " asks to try again later (451 4.3.0 try again later)"));
    }));
    mail.SetAnswer("");
    ASSERT_TRUE(WaitFor([&] { return MailsWithSubject(mail, "Changed: " + std::to_string(id) + " Web waits again") == 1; }));
    EXPECT_EQ(MailsWithSubject(mail, subject), 1);

    NotifyThrough(Server, port, TSmtpTestServer::RefusedAddress);
    web.SaveField(id, web.EditForm(id), title, "Web refused");
    ASSERT_TRUE(WaitFor([&] {
      page = web.EditForm(id);
      return page.contains("was not sent: The SMTP server 127.0.0.1:" + QString::number(port) + " refused every recipient");
    })) << page.toStdString();
    EXPECT_TRUE(page.contains(QString::fromStdString(" of request " + std::to_string(id) + " to " +
                                                     TSmtpTestServer::RefusedAddress)))
        << page.toStdString();

    NotifyThrough(Server, TSmtpTestServer::FreePort(), "a@example.org", "3600");
    web.SaveField(id, web.EditForm(id), title, "Web kept");
    ASSERT_TRUE(WaitFor([&] {
      const auto rows = OutboxOf(Server);
      return !rows.empty() && rows.back().second == oxWaiting &&
             rows.back().first == "Changed: " + std::to_string(id) + " Web kept";
    }));
    web.Kill();
    NotifyThrough(Server, port, "a@example.org", "3600");
    TWebUser next(Server, User, Folder.filePath("WebWaitsNext"));
    ASSERT_TRUE(WaitFor([&] { return MailsWithSubject(mail, "Changed: " + std::to_string(id) + " Web kept") == 1; }))
        << FileText(Folder.filePath("WebWaitsNext/kestro/KestroWeb/trace.txt")).toStdString();
  }
}

TEST(KestrodbInstall, TakesAdminsMailAddressOrSaysItIsMissing) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  const QString with = folder.filePath("With"), without = folder.filePath("Without");
  ASSERT_TRUE(QDir().mkpath(without + "/KestroWeb"));
  const QByteArray own = "[Settings]\nMaxSessions=12\n";
  {
    QFile file(without + "/KestroWeb/Kestroweb.ini");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(own);
  }
  RunProgram(AppsDir() + "/kestrodb", {"install", with, "--admin-email", "admin@example.org", "--admin-password-stdin"},
             QByteArray(Password) + "\n");
  const QString said = RunProgram(AppsDir() + "/kestrodb", {"install", without, "--admin-password-stdin"},
                                  QByteArray(Password) + "\n");
  EXPECT_TRUE(said.contains("--admin-email")) << said.toStdString();
  auto address = [](const QString& server) {
    TSession session("Check");
    TDatabase& database = OpenKestroDatabase(session, "Check", server.toStdString(), true);
    return database.QueryValue("SELECT " + QuoteIdent(fldEmail) + " FROM " + QuoteIdent(tblPeople), {}).AsString();
  };
  EXPECT_EQ(address(with), "admin@example.org");
  EXPECT_EQ(address(without), "");
  auto webSettings = [](const QString& server) {
    QFile file(server + "/KestroWeb/Kestroweb.ini");
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(none)");
  };
  const QByteArray team = webSettings(with);
  EXPECT_TRUE(team.startsWith("[Settings]\n")) << team.toStdString();
  EXPECT_TRUE(team.contains("\nMaxSessions=200\n")) << team.toStdString();
  EXPECT_TRUE(team.contains("\nListCacheEntries=4000000\n")) << team.toStdString();
  EXPECT_EQ(webSettings(without), own);
  // Every template its programs read by default: the table template of the
  // crosstabs' pages and the print templates of each kind.
  for (const char* file :
       {"Table.htm", "Template/Print/Default.htm", "Template/Print/Default.txt", "Template/Print/Default.rtf"})
    EXPECT_TRUE(QFileInfo(with + "/" + file).isFile()) << file;
}

}   // namespace

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  InitDataDictionary();   // the names as the installed database spells them
  if (qEnvironmentVariable("DISPLAY").isEmpty() || QStandardPaths::findExecutable("xdotool").isEmpty()) {
    std::cout << "No X display or no xdotool: the program test is skipped.\n";
    return 77;
  }
  return RUN_ALL_TESTS();
}
