// The window messages: for every code, the routine its senders use and the
// window kinds it reaches; the form message's handler in the data windows.
#include "ClientFixture.h"

#include "client/ClientServices.h"
#include "controls/VeskForm.h"
#include "data/KestroDBNames.h"
#include "engine/Table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

namespace {

// A data window that records the codes and second parameters it hears
// through its FormMessage handler; it handles the codes in Handles and
// leaves the others to the default handling.
class TRecordingForm : public TVeskForm {
 public:
  std::vector<int> Codes;
  std::vector<long long> Params;
  std::set<int> Handles;
  std::function<void(int)> OnMessage;
  int DefaultHandled = 0;   // messages that reached the default handling

 protected:
  bool FormMessage(TFormMessageEvent& message) override {
    Codes.push_back(message.Code);
    Params.push_back(message.Param);
    if (OnMessage) OnMessage(message.Code);
    return Handles.count(message.Code) > 0;
  }
  // The default handling of a custom event ends here.
  void customEvent(QEvent* event) override {
    if (event->type() == TFormMessageEvent::EventType()) ++DefaultHandled;
    TVeskForm::customEvent(event);
  }
};

// One window of every kind, registered; the kinds by name for the table.
class MessagesTest : public ::testing::Test {
 protected:
  std::map<std::string, std::unique_ptr<TRecordingForm>> Windows;
  std::map<std::string, TWindowKind> Kinds = {
      {"main", TWindowKind::Main},          {"work", TWindowKind::WorkRequest},  {"list1", TWindowKind::List},
      {"list2", TWindowKind::List},         {"crosstab", TWindowKind::Crosstab}, {"chart", TWindowKind::Chart},
      {"report", TWindowKind::Report},      {"lookup", TWindowKind::Lookup},     {"rules", TWindowKind::Rules},
      {"history", TWindowKind::ChangeInfo}, {"tree", TWindowKind::Tree},
  };

  void SetUp() override {
    for (auto& [name, kind] : Kinds) {
      Windows[name] = std::make_unique<TRecordingForm>();
      RegisterClientWindow(Windows[name].get(), kind);
    }
  }
  void TearDown() override {
    for (auto& [name, window] : Windows)
      if (window) UnregisterClientWindow(window.get());
  }
  TRecordingForm* W(const std::string& name) { return Windows.at(name).get(); }
  // The names of the windows that heard the code, in name order.
  std::set<std::string> Heard(int code) {
    std::set<std::string> names;
    for (auto& [name, window] : Windows)
      if (window)
        for (int heard : window->Codes)
          if (heard == code) names.insert(name);
    return names;
  }
  void Forget() {
    for (auto& [name, window] : Windows)
      if (window) window->Codes.clear(), window->Params.clear();
  }
};

TEST_F(MessagesTest, EveryCodeReachesTheKindsItsSendersAddress) {
  TTable log;
  log.SetTableName(tblLog);
  TTable logUpper;
  logUpper.SetTableName(QString::fromStdString(tblLog).toUpper().toStdString());
  TTable status;
  status.SetTableName(tblStatus);

  struct TCase {
    int Code;
    const char* Route;   // how the sender sends it
    std::function<void()> Send;
    std::set<std::string> Receivers;
  };
  const std::set<std::string> everyView = {"main", "list1", "list2"};
  std::vector<TCase> cases = {
      // 0 to 3: the view-definition dialog to the window whose view it edits.
      {vmColumns, "view dialog to a list window", [&] { SendFormMessage(W("list1"), WM_USER, vmColumns); }, {"list1"}},
      {vmSorts, "view dialog to the main window", [&] { SendFormMessage(W("main"), WM_USER, vmSorts); }, {"main"}},
      {vmCrosstab,
       "view dialog to a crosstab",
       [&] { SendFormMessage(W("crosstab"), WM_USER, vmCrosstab); },
       {"crosstab"}},
      {vmFilter,
       "main window's header menu to a list",
       [&] { SendFormMessage(W("list2"), WM_USER, vmFilter); },
       {"list2"}},
      // 4: the rules or layout of the work-request table, from the rules window.
      {vmRules,
       "NotifyTableWindows(LOG) from the rules window",
       [&] { NotifyTableWindows(log, vmRules, W("rules")); },
       {"work", "main", "report", "list1", "list2", "chart"}},
      // 4 for another table: the lookup and report windows.
      {vmRules,
       "NotifyTableWindows(Status) from the rules window",
       [&] { NotifyTableWindows(status, vmRules, W("rules")); },
       {"lookup", "report"}},
      // 5: a new login, from the main window with its view's table.
      {vmLogin,
       "NotifyTableWindows(LOG) from the main window",
       [&] { NotifyTableWindows(logUpper, vmLogin, W("main")); },
       {"work", "report", "list1", "list2", "chart"}},
      // 6: the change poll (no sender window) and the data module.
      {vmRequestsChanged, "BroadcastViewMessage from the session", [&] { BroadcastViewMessage(nullptr, WM_USER, 6); },
       everyView},
      // 7: the lookup window after a Target change.
      {vmTargets, "BroadcastViewMessage from the lookup window", [&] { BroadcastViewMessage(W("lookup"), WM_USER, 7); },
       everyView},
      {vmGotoNote,
       "find dialog to the work-request window",
       [&] { SendFormMessage(W("work"), WM_USER, vmGotoNote, -3); },
       {"work"}},
      {vmRefreshRequest,
       "lookup window to the work-request window",
       [&] { SendFormMessage(W("work"), WM_USER, vmRefreshRequest); },
       {"work"}},
      // 10: the main window's table watcher; the main window hears it not.
      {vmTableChanged,
       "BroadcastViewMessage from the main window",
       [&] { BroadcastViewMessage(W("main"), WM_USER, vmTableChanged); },
       {"list1", "list2"}},
      // 11: every data window.
      {vmHints,
       "BroadcastFormMessage from the options window",
       [&] { BroadcastFormMessage(WM_USER, vmHints); },
       {"main", "work", "list1", "list2", "crosstab", "chart", "report", "lookup", "rules", "history", "tree"}},
      {vmTableCaption,
       "rules window to the lookup window",
       [&] { SendFormMessage(W("lookup"), WM_USER, vmTableCaption); },
       {"lookup"}},
      // 13: the change-history windows too.
      {vmCloseChanges,
       "BroadcastViewMessage without sender",
       [&] { BroadcastViewMessage(nullptr, WM_USER, 13); },
       {"main", "list1", "list2", "history"}},
      {vmCloseChanges,
       "BroadcastViewMessage from a list",
       [&] { BroadcastViewMessage(W("list1"), WM_USER, 13); },
       {"main", "list2", "history"}},
  };
  for (auto& c : cases) {
    Forget();
    c.Send();
    EXPECT_EQ(Heard(c.Code), c.Receivers) << "code " << c.Code << ", " << c.Route;
    for (auto& [name, window] : Windows)
      EXPECT_LE(window->Codes.size(), 1u) << name << " heard code " << c.Code << " twice (" << c.Route << ")";
  }
}

TEST_F(MessagesTest, TheSecondParameterAndTheOrderOfTheWorkRequestWindowReachTheReceivers) {
  SendFormMessage(W("work"), WM_USER, vmGotoNote, -7);
  EXPECT_EQ(W("work")->Params, (std::vector<long long>{-7}));

  // The work-request window hears a table change first, the owner never.
  std::vector<std::string> order;
  for (auto& [name, window] : Windows) window->OnMessage = [&order, name = name](int) { order.push_back(name); };
  TTable log;
  log.SetTableName(tblLog);
  NotifyTableWindows(log, vmRules, W("list1"));
  ASSERT_FALSE(order.empty());
  EXPECT_EQ(order.front(), "work");
  EXPECT_EQ(std::count(order.begin(), order.end(), "list1"), 0);
}

TEST_F(MessagesTest, AHandlerMayCloseOtherReceiversAndSendFurtherMessages) {
  // The main window's handler frees one list window and sends on to the
  // other: the freed one is skipped, the nested message arrives.
  W("main")->OnMessage = [this](int code) {
    if (code != vmRequestsChanged) return;
    Windows.at("list1").reset();
    SendFormMessage(W("list2"), WM_USER, vmRefreshRequest);
  };
  BroadcastViewMessage(nullptr, WM_USER, vmRequestsChanged);
  EXPECT_EQ(Windows.at("list1"), nullptr);
  EXPECT_EQ(W("list2")->Codes, (std::vector<int>{vmRefreshRequest, vmRequestsChanged}));
  EXPECT_EQ(ClientWindows(TWindowKind::List).size(), 1u);

  W("main")->OnMessage = [this](int code) {
    if (code == vmHints) Windows.at("tree").reset();
  };
  BroadcastFormMessage(WM_USER, vmHints);   // the freed window is not reached
  EXPECT_EQ(Windows.at("tree"), nullptr);
}

TEST_F(MessagesTest, CodesAWindowDoesNotHandleGoOnToTheDefaultHandling) {
  auto* main = W("main");
  main->Handles = {vmColumns, vmSorts};
  SendFormMessage(main, WM_USER, vmSorts);
  SendFormMessage(main, WM_USER, 99);
  SendFormMessage(main, WM_USER, vmTargets);
  EXPECT_EQ(main->Codes, (std::vector<int>{vmSorts, 99, vmTargets}));
  EXPECT_EQ(main->DefaultHandled, 2);
  SendFormMessage(nullptr, WM_USER, vmSorts);   // no window: nothing
}

}   // namespace
