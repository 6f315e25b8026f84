// A client started as the program block starts it: the session on a server
// folder, a user logged in through the log-in dialog, the main window shown.
// The change poll runs only when a test fires its timer.
#pragma once

#include "ClientFixture.h"
#include "StartupFixture.h"

#include "client/Login.h"
#include "client/MainForm.h"
#include "client/ProbForm.h"
#include "platform/RegistryIni.h"
#include "requests/WorkData.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <string>

// The password the tests give every demo account they log in with.
inline constexpr const char* DemoPassword = "demo-Passw0rd-16";

class MainWindowFixture : public StartupFixture {
 protected:
  TQixForm* Main = nullptr;

  void TearDown() override {
    delete Main;
    Main = nullptr;
    FreeProbForm();
    FreeWorkData();
    StartupComplete = false;
    CurrentViewTable = nullptr;
    TabsNeedSaving = false;
    StartupFixture::TearDown();
  }
  // The log-in dialog's answer: the user with the demo password.
  static void AnswerLogIn(TDialogScript& script, const std::string& loginId) {
    script.Then([loginId](QDialog& dialog) {
      auto* login = dynamic_cast<TLoginForm*>(&dialog);
      EXPECT_NE(login, nullptr) << dialog.windowTitle().toStdString();
      if (!login) return 2;
      login->LoginID->setText(QString::fromStdString(loginId));
      login->PassWord->setText(DemoPassword);
      login->OKBtn->click();
      return dialog.result();
    });
  }
  // Starts the session on the server folder, logs the user in and shows the
  // main window (which opens the session's table of requests).
  void LogInAndShowMainWindow(const std::string& server, const std::string& loginId) {
    TDialogScript script;
    AnswerLogIn(script, loginId);
    ASSERT_EQ(Start({"/P", server, "/Hidesplash"}), 0) << Messages();
    WorkData();
    Session->RunLogin(KestroRegistryKey, false);
    ASSERT_TRUE(LoginInfo.LoggedIn) << Messages();
    ASSERT_EQ(LoginInfo.UserName, loginId);
    Session->PollTimer()->stop();
    Main = new TQixForm(Session->TabLog());
    StartupComplete = true;
    Main->resize(1000, 700);
    Main->show();
    Session->hide();
    SettleEvents();
    ASSERT_TRUE(Main->Ready()) << Messages();
  }
};
