// A Chromium browser for the web tests, driven through chromedriver's
// WebDriver protocol: headless, its own driver on a free port, one session
// that ends with the object. Failed commands throw std::runtime_error with
// the driver's message. Tests check Available() first and skip without a
// browser.
#pragma once

#include <QJsonValue>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "WebHost.h"

class QJsonObject;

class TWebDriver {
 public:
  // Chromium and chromedriver are installed; otherwise why says what is
  // missing.
  static bool Available(std::string* why = nullptr);

  // Starts chromedriver and opens a session (window 1280 by 900).
  TWebDriver();
  // Ends the session (Quit) and stops the driver.
  ~TWebDriver();
  TWebDriver(const TWebDriver&) = delete;
  TWebDriver& operator=(const TWebDriver&) = delete;

  void Navigate(const std::string& url);
  // The browser's Back button.
  void Back();
  std::string CurrentUrl();
  std::string Title();
  // An element's reference by CSS selector in the current frame; throws when
  // none matches. FindElements gives every match, possibly none.
  std::string FindElement(const std::string& css);
  std::vector<std::string> FindElements(const std::string& css);
  void Click(const std::string& element);
  void SendKeys(const std::string& element, const std::string& text);
  void Clear(const std::string& element);
  std::string ElementText(const std::string& element);
  // The attribute's value; empty for an absent one.
  std::string ElementAttribute(const std::string& element, const std::string& name);
  // Into the frame or iframe of that name or id, below the current frame.
  void SwitchToFrame(const std::string& nameOrId);
  void SwitchToParentFrame();
  void SwitchToDefault();
  // Runs the script's body (it may "return" a value) with the arguments.
  QJsonValue ExecuteScript(const std::string& script, const std::vector<QJsonValue>& arguments = {});
  std::string PageSource();
  // From now on every page and frame the window loads notes its alerts
  // instead of showing them (also those of its load event); NotedAlerts gives
  // those of the current page's site in this window, in order.
  void NoteAlerts();
  std::vector<std::string> NotedAlerts();
  // The browser window's outer size in CSS pixels.
  void SetWindowSize(int width, int height);
  void SaveScreenshot(const std::string& pngPath);
  // Asks the predicate again every little while until it is true (true) or
  // the time is up (false); a predicate that throws counts as false.
  bool WaitFor(const std::function<bool()>& predicate,
               std::chrono::milliseconds timeout = std::chrono::milliseconds(10000));
  // The text of the current frame's body once it holds the part (what it
  // holds at the end of the wait otherwise).
  std::string WaitForText(const std::string& part,
                          std::chrono::milliseconds timeout = std::chrono::milliseconds(10000));
  void Quit();

 private:
  QJsonValue Command(const std::string& method, const std::string& path, const QJsonObject* body = nullptr);
  QJsonValue SessionCommand(const std::string& method, const std::string& path, const QJsonObject* body = nullptr);

  TChildProcess FDriver;
  std::string FUrl;
  std::string FSession;
};
