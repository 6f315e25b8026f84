/*
 * Drives a headless Chromium by turning calls into HTTP requests to a chromedriver child process
 * and reading the "value" member of its JSON answers. The constructor picks a port, starts the
 * driver, polls its status and opens a session, whose id later page commands carry in their URL.
 * Page commands go through SessionCommand, which refuses once the id is empty, and on through
 * Command, which turns a silent driver or an error answer into an exception. Elements travel as
 * the driver's reference strings, from FindElement or FindElements into calls such as Click.
 * WaitFor swallows those exceptions and asks again, which is how a test waits for a page still
 * loading.
 */
#include "WebDriver.h"

#include "HttpCall.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cctype>
#include <csignal>
#include <fstream>
#include <stdexcept>
#include <thread>

#include <unistd.h>

namespace {

// Available checks the same two paths that the constructor uses, so the check and the start cannot
// disagree about the program.
constexpr const char* ChromiumPath = "/usr/bin/chromium";
constexpr const char* ChromeDriverPath = "/usr/bin/chromedriver";
// The key of an element reference in the protocol.
constexpr const char* ElementKey = "element-6066-11e4-a52e-4f735466cecf";

QString Q(const std::string& text) { return QString::fromStdString(text); }

// Qt's JSON getters give empty defaults for a wrong type or a missing key, so the one test for an
// empty id covers every malformed answer.
std::string ElementId(const QJsonValue& value) {
  const std::string id = value.toObject().value(ElementKey).toString().toStdString();
  if (id.empty()) throw std::runtime_error("the driver answered no element reference");
  return id;
}

// A CSS string literal: the text in double quotes with quotes, backslashes
// and line ends escaped.
std::string CssString(const std::string& text) {
  std::string quoted = "\"";
  for (char c : text) {
    // A line end becomes a hex escape whose trailing space closes it: a line feed before "b" gives
    // "\a b", where "\ab" would be read as one other character.
    if (c == '"' || c == '\\')
      quoted += std::string("\\") + c;
    else if (c == '\n' || c == '\r')
      quoted += c == '\n' ? "\\a " : "\\d ";
    else
      quoted += c;
  }
  return quoted + "\"";
}

// Path segments go into the URL as they are; element ids and session ids
// are made of letters, digits, "-", "_" and ".", attribute names of ASCII.
std::string PathSegment(const std::string& text) {
  // Slashes, "?" and "%" are refused, so a text cannot add a segment or a query to the URL. A
  // colon passes, as in the attribute name xlink:href. The cast is needed because isalnum is
  // undefined for negative char values.
  for (char c : text)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.' || c == ':'))
      throw std::invalid_argument("not a plain path segment: " + text);
  return text;
}

}   // namespace

bool TWebDriver::Available(std::string* why) {
  // The first missing program ends the check, so why names one program even when both are missing,
  // and it stays untouched on success.
  for (const char* program : {ChromiumPath, ChromeDriverPath}) {
    if (::access(program, X_OK) != 0) {
      if (why) *why = std::string(program) + " is not installed";
      return false;
    }
  }
  return true;
}

TWebDriver::TWebDriver() {
  const int port = FreeLocalPort();
  FDriver.Start({ChromeDriverPath, "--port=" + std::to_string(port)}, {}, false);
  FUrl = "http://127.0.0.1:" + std::to_string(port);
  // The driver needs a moment before it listens. A body that is not JSON ends in false through the
  // empty defaults, so the polling simply goes on.
  const bool ready = WaitFor(
      [this] {
        const THttpReply reply = SendHttp("GET", FUrl + "/status", {}, {}, 2);
        if (reply.Status != 200) return false;
        const QJsonDocument status = QJsonDocument::fromJson(QByteArray::fromStdString(reply.Body));
        return status.object().value("value").toObject().value("ready").toBool();
      },
      std::chrono::seconds(30));
  // A throw from the constructor skips ~TWebDriver and so Quit; just the destructors of the
  // members already built run.
  if (!ready) throw std::runtime_error("chromedriver did not become ready");

  QJsonObject chromeOptions{
      {"binary", ChromiumPath},
      {"args", QJsonArray{"--headless=new", "--no-sandbox", "--disable-gpu", "--window-size=1280,900"}}};
  // Under alwaysMatch the driver must meet these capabilities or refuse the session.
  QJsonObject capabilities{{"browserName", "chrome"}, {"goog:chromeOptions", chromeOptions}};
  QJsonObject body{{"capabilities", QJsonObject{{"alwaysMatch", capabilities}}}};
  // This calls Command directly, because SessionCommand throws while FSession is still empty.
  const QJsonValue session = Command("POST", "/session", &body);
  FSession = session.toObject().value("sessionId").toString().toStdString();
  if (FSession.empty()) throw std::runtime_error("chromedriver opened no session");
}

TWebDriver::~TWebDriver() {
  // An exception that left the destructor would end the test program.
  try {
    Quit();
  } catch (...) {
    // The driver is stopped below in any case.
  }
}

void TWebDriver::Quit() {
  if (!FSession.empty()) {
    // The id is cleared before the request, so a DELETE that throws is not sent again: the next
    // Quit goes straight to stopping the driver.
    const std::string session = FSession;
    FSession.clear();
    Command("DELETE", "/session/" + PathSegment(session));
  }
  if (FDriver.Running()) FDriver.Stop(SIGTERM);
}

QJsonValue TWebDriver::Command(const std::string& method, const std::string& path, const QJsonObject* body) {
  std::string payload;
  // The protocol wants a JSON object in a POST, so a call without a body, such as Click, sends an
  // empty one.
  if (method == "POST")
    payload = QJsonDocument(body ? *body : QJsonObject()).toJson(QJsonDocument::Compact).toStdString();
  const THttpReply reply =
      SendHttp(method, FUrl + path, payload, {"Content-Type: application/json; charset=utf-8"}, 120);
  // Status 0 stands for no HTTP answer at all, so the text comes from the transport and not from
  // JSON.
  if (reply.Status == 0) throw std::runtime_error("chromedriver did not answer " + path + ": " + reply.Error);
  const QJsonDocument answer = QJsonDocument::fromJson(QByteArray::fromStdString(reply.Body));
  const QJsonValue value = answer.object().value("value");
  // The protocol reports a failure as a non-200 status with "error" and "message" under "value",
  // for instance "no such element".
  if (reply.Status != 200) {
    const QJsonObject error = value.toObject();
    throw std::runtime_error(method + " " + path + ": " + error.value("error").toString().toStdString() + ": " +
                             error.value("message").toString().toStdString());
  }
  return value;
}

QJsonValue TWebDriver::SessionCommand(const std::string& method, const std::string& path, const QJsonObject* body) {
  if (FSession.empty()) throw std::runtime_error("the browser session has ended");
  return Command(method, "/session/" + PathSegment(FSession) + path, body);
}

void TWebDriver::Navigate(const std::string& url) {
  QJsonObject body{{"url", Q(url)}};
  SessionCommand("POST", "/url", &body);
}

void TWebDriver::Back() {
  QJsonObject body;
  SessionCommand("POST", "/back", &body);
}

std::string TWebDriver::CurrentUrl() { return SessionCommand("GET", "/url").toString().toStdString(); }

std::string TWebDriver::Title() { return SessionCommand("GET", "/title").toString().toStdString(); }

std::string TWebDriver::FindElement(const std::string& css) {
  QJsonObject body{{"using", "css selector"}, {"value", Q(css)}};
  return ElementId(SessionCommand("POST", "/element", &body));
}

std::vector<std::string> TWebDriver::FindElements(const std::string& css) {
  QJsonObject body{{"using", "css selector"}, {"value", Q(css)}};
  std::vector<std::string> elements;
  // The array itself is the range and lives until the loop ends, though the value it was taken
  // from does not.
  for (const QJsonValue& element : SessionCommand("POST", "/elements", &body).toArray())
    elements.push_back(ElementId(element));
  return elements;
}

void TWebDriver::Click(const std::string& element) {
  SessionCommand("POST", "/element/" + PathSegment(element) + "/click");
}

// The keys are added to the text a field already holds, so a caller who wants to replace it calls
// Clear first.
void TWebDriver::SendKeys(const std::string& element, const std::string& text) {
  QJsonObject body{{"text", Q(text)}};
  SessionCommand("POST", "/element/" + PathSegment(element) + "/value", &body);
}

void TWebDriver::Clear(const std::string& element) {
  SessionCommand("POST", "/element/" + PathSegment(element) + "/clear");
}

std::string TWebDriver::ElementText(const std::string& element) {
  return SessionCommand("GET", "/element/" + PathSegment(element) + "/text").toString().toStdString();
}

// The driver answers null for an absent attribute and toString makes that empty, so absent and
// empty look alike to the caller.
std::string TWebDriver::ElementAttribute(const std::string& element, const std::string& name) {
  return SessionCommand("GET", "/element/" + PathSegment(element) + "/attribute/" + PathSegment(name))
      .toString()
      .toStdString();
}

void TWebDriver::SwitchToFrame(const std::string& nameOrId) {
  // The protocol's frame command takes an index, an element or null but no name, so the frame is
  // first found as an element. The first match in document order wins; with no match FindElement
  // throws and the current frame stays.
  const std::string quoted = CssString(nameOrId);
  const std::string frame = FindElement("frame[name=" + quoted + "], iframe[name=" + quoted + "], frame[id=" + quoted +
                                        "], iframe[id=" + quoted + "]");
  QJsonObject body{{"id", QJsonObject{{ElementKey, Q(frame)}}}};
  SessionCommand("POST", "/frame", &body);
}

void TWebDriver::SwitchToParentFrame() { SessionCommand("POST", "/frame/parent"); }

void TWebDriver::SwitchToDefault() {
  // A null id means the top-level page, however deep the current frame is.
  QJsonObject body{{"id", QJsonValue::Null}};
  SessionCommand("POST", "/frame", &body);
}

QJsonValue TWebDriver::ExecuteScript(const std::string& script, const std::vector<QJsonValue>& arguments) {
  QJsonArray args;
  for (const auto& argument : arguments) args.append(argument);
  QJsonObject body{{"script", Q(script)}, {"args", args}};
  return SessionCommand("POST", "/execute/sync", &body);
}

void TWebDriver::NoteAlerts() {
  // Chromium's own command: a script run in every new document before its own.
  QJsonObject params{
      {"source",
       "window.alert = function (message) {"
       "  var noted = JSON.parse(sessionStorage.getItem('notedAlerts') || '[]');"
       "  noted.push(String(message));"
       "  sessionStorage.setItem('notedAlerts', JSON.stringify(noted));"
       "};"}};
  QJsonObject body{{"cmd", "Page.addScriptToEvaluateOnNewDocument"}, {"params", params}};
  SessionCommand("POST", "/goog/cdp/execute", &body);
}

std::vector<std::string> TWebDriver::NotedAlerts() {
  std::vector<std::string> alerts;
  for (const QJsonValue& alert :
       ExecuteScript("return JSON.parse(sessionStorage.getItem('notedAlerts') || '[]');").toArray())
    alerts.push_back(alert.toString().toStdString());
  return alerts;
}

void TWebDriver::SetWindowSize(int width, int height) {
  QJsonObject body{{"width", width}, {"height", height}};
  SessionCommand("POST", "/window/rect", &body);
}

std::string TWebDriver::PageSource() { return SessionCommand("GET", "/source").toString().toStdString(); }

void TWebDriver::SaveScreenshot(const std::string& pngPath) {
  const QByteArray png = QByteArray::fromBase64(SessionCommand("GET", "/screenshot").toString().toLatin1());
  std::ofstream file(pngPath, std::ios::binary | std::ios::trunc);
  file.write(png.constData(), png.size());
  // A failed open leaves the stream failed too, so this check covers it as well.
  if (!file) throw std::runtime_error("cannot write the screenshot " + pngPath);
}

bool TWebDriver::WaitFor(const std::function<bool()>& predicate, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    try {
      if (predicate()) return true;
    } catch (const std::exception&) {
      // Not there yet.
    }
    // The time is checked after the predicate, so even a zero timeout asks once, and a slow
    // predicate can run past the deadline.
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

std::string TWebDriver::WaitForText(const std::string& part, std::chrono::milliseconds timeout) {
  std::string text;
  WaitFor(
      [&] {
        // The body is found again on each try, since a page load makes an older reference stale. A
        // try that throws leaves the text of the last good one.
        text = ElementText(FindElement("body"));
        return text.find(part) != std::string::npos;
      },
      timeout);
  return text;
}
