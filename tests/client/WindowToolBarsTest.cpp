// The tool bars of the data windows as a new user meets them: every window
// with a "Large Buttons" item shows small buttons when it is off and large
// ones when it is on, each button showing its glyph or caption whole; the
// People window's captions are never cut; and the main window opens wholly
// on the screen, with or without a placement of its own.
#include "../Screenshots.h"
#include "ClientFixture.h"

#include "client/ChangeInfo.h"
#include "client/LookupForm.h"
#include "client/MainForm.h"
#include "client/MemoViewer.h"
#include "client/RulesForm.h"
#include "client/Startup.h"
#include "controls/ButtonPanels.h"
#include "controls/Buttons.h"
#include "data/Globals.h"
#include "data/KestroDB.h"
#include "data/MsgBox.h"
#include "platform/RegistryIni.h"

#include <QAction>
#include <QCheckBox>
#include <QFontMetrics>
#include <QScreen>

#include <filesystem>
#include <functional>

namespace fs = std::filesystem;

namespace {

class WindowToolBarsTest : public ClientFixture {
 protected:
  std::unique_ptr<TQixForm> Main;

  void SetUp() override {
    ClientFixture::SetUp();
    DefaultTabFile = (fs::path(Installed.Server()) / "Default.pkp").string();
    LoginInfo.TabSource = 1;
    TabsNeedSaving = false;
    if (!ChangedIDs) ChangedIDs = new TChangedIDs;
    AppInfo.Registry = new TRegistryIni((fs::path(Installed.Server()) / "user.ini").string());
    AppInfo.Registry->WriteBool("Settings", "ShowIntro", false);
    AddRequest(1, "Pump A");
    AddRequest(7, "Valve");
  }
  void TearDown() override {
    Main.reset();
    if (TLookupForm* lookup = TLookupForm::Instance()) {
      Dialogs.SetMessageAnswer(mrNo);
      lookup->close();
      delete TLookupForm::Instance();
    }
    delete RulesForm();
    delete ChangeInfoForm();
    SettleEvents();
    delete AppInfo.Registry;
    AppInfo.Registry = nullptr;
    DefaultTabFile.clear();
    TabsNeedSaving = false;
    CurrentViewTable = nullptr;
    ClientFixture::TearDown();
  }

  TQixForm& OpenMain() {
    Main = std::make_unique<TQixForm>(Host.Log.get());
    Main->show();
    SettleEvents();
    return *Main;
  }
  TLookupForm& OpenPeople() {
    TLookupForm& form = TLookupForm::GetInstance();
    form.ShowLookupValue(tblPeople, {});
    SettleEvents();
    return form;
  }

  // The tool buttons the window shows (a button it hides on purpose aside).
  static std::vector<TSpeedBtn*> ShownButtons(TButtonPanel& panel) {
    std::vector<TSpeedBtn*> buttons;
    for (const auto& control : panel.Buttons())
      if (auto* button = qobject_cast<TSpeedBtn*>(control.data()); button && button->isVisible())
        buttons.push_back(button);
    return buttons;
  }
  // Every shown button has a size, shows its glyph or its caption, and the
  // caption whole (pushed too); no two buttons overlap.
  static void ExpectWholeButtons(TButtonPanel& panel, int height) {
    const std::vector<TSpeedBtn*> buttons = ShownButtons(panel);
    ASSERT_FALSE(buttons.empty());
    EXPECT_TRUE(panel.isVisible());
    EXPECT_EQ(panel.height(), panel.ButtonTop + height + panel.ButtonBottomSpace);
    int right = 0;
    for (TSpeedBtn* button : buttons) {
      SCOPED_TRACE(button->objectName().toStdString());
      EXPECT_EQ(button->height(), height);
      EXPECT_GE(button->width(), panel.SmallWidth);
      EXPECT_TRUE(!button->GlyphRect().isEmpty() || !button->CaptionRect().isEmpty());
      if (!button->Caption().isEmpty()) {
        const int text = QFontMetrics(button->font()).horizontalAdvance(button->Caption());
        EXPECT_GE(button->width(), text + 4);
        EXPECT_TRUE(button->FaceRect().contains(button->CaptionRect()));
        EXPECT_TRUE(button->FaceRect().contains(button->CaptionRect().translated(1, 1)));
      }
      EXPECT_GE(button->x(), right);
      right = button->geometry().right() + 1;
    }
  }
};

// ---- large and small buttons ---------------------------------------------------------

TEST_F(WindowToolBarsTest, EveryLargeButtonsItemSwitchesBetweenSmallAndLargeButtons) {
  struct TWindowCase {
    const char* Name;
    std::function<QWidget*()> Open;
  };
  const TWindowCase windows[] = {
      {"main", [this] { return static_cast<QWidget*>(&OpenMain()); }},
      {"lookup", [this] { return static_cast<QWidget*>(&OpenPeople()); }},
      {"rules",
       [this] {
         QWidget* form = ShowRulesWindow(*Host.Log, "Work Request", fldTitle);
         if (form) form->show();
         return form;
       }},
      {"change-info",
       [] {
         OpenChangeHistory("7", true);
         return static_cast<QWidget*>(ChangeInfoForm());
       }},
  };
  for (const auto& window : windows) {
    SCOPED_TRACE(window.Name);
    QWidget* form = window.Open();
    ASSERT_NE(form, nullptr);
    auto* panel = form->findChild<TButtonPanel*>("ToolPanel");
    auto* large = form->findChild<QAction*>("LargeButtons1");
    ASSERT_NE(panel, nullptr);
    ASSERT_NE(large, nullptr);
    EXPECT_EQ(large->isChecked(), panel->LargeButtons());
    for (bool on : {false, true, false}) {
      SCOPED_TRACE(on ? "large" : "small");
      if (panel->LargeButtons() != on) large->trigger();
      SettleEvents();
      EXPECT_EQ(panel->LargeButtons(), on);
      EXPECT_EQ(large->isChecked(), on);
      ExpectWholeButtons(*panel, on ? 35 : panel->SmallHeight);
      SaveScreenshot(*panel, std::string("toolbar-") + window.Name + (on ? "-large.png" : "-small.png"));
      for (TSpeedBtn* button : ShownButtons(*panel)) {
        // Large buttons show their long caption; small ones with a glyph
        // show the glyph alone.
        if (on && !button->ButtonCaption().isEmpty()) {
          EXPECT_EQ(button->Caption(), button->ButtonCaption());
        }
        if (!on && !button->Glyph().isNull()) {
          EXPECT_TRUE(button->Caption().isEmpty());
        }
      }
    }
    if (Main && form == Main.get()) SaveScreenshot(*form, "mainwindow-smallbuttons.png");
  }
}

// ---- the People window's captions ------------------------------------------------------

TEST_F(WindowToolBarsTest, ThePeopleWindowShowsEveryToolCaptionWhole) {
  TLookupForm& form = OpenPeople();
  auto* panel = form.findChild<TButtonPanel*>("ToolPanel");
  ASSERT_NE(panel, nullptr);
  ASSERT_TRUE(panel->LargeButtons());   // the first showing: large buttons
  ExpectWholeButtons(*panel, 35);
  for (const char* name : {"ReportButton", "DetailButton", "CancelButton", "DeleteButton", "PropsButton"}) {
    TSpeedBtn* button = form.Button(name);
    ASSERT_NE(button, nullptr) << name;
    EXPECT_EQ(button->Caption(), button->ButtonCaption()) << name;
  }
  // The box beside the buttons shows its text whole, after the last button.
  QCheckBox* inactive = form.ShowInactiveCheckBox();
  EXPECT_GE(inactive->width(), inactive->sizeHint().width());
  EXPECT_GE(inactive->x(), ShownButtons(*panel).back()->geometry().right());
  // The whole row fits the window as it first opens.
  EXPECT_LE(inactive->geometry().right(), panel->width());
  SaveScreenshot(*panel, "people-toolbar.png");
  SaveScreenshot(form, "people-window.png");
}

// ---- the main window on the screen ----------------------------------------------------------

TEST_F(WindowToolBarsTest, TheMainWindowOpensWhollyOnTheScreen) {
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  struct TCase {
    const char* Name;
    std::vector<std::pair<const char*, int>> Stored;   // "KestroView" values
  };
  const TCase cases[] = {
      {"no placement of its own", {}},
      {"a placement off the screen", {{"Left", area.right() + 400}, {"Top", area.bottom() + 300}}},
      {"a narrow window on the right that grows to fit its columns",
       {{"Left", area.right() - 320}, {"Top", area.top() + 20}, {"Width", 300}, {"Height", 300}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    AppInfo.Registry->EraseSection("KestroView");
    for (const auto& [key, value] : c.Stored) AppInfo.Registry->WriteInteger("KestroView", key, value);
    TQixForm& window = OpenMain();
    ASSERT_TRUE(window.FitWidth());
    EXPECT_TRUE(area.contains(window.frameGeometry()))
        << window.frameGeometry().x() << "," << window.frameGeometry().y() << " " << window.frameGeometry().width()
        << "x" << window.frameGeometry().height();
    Main.reset();
  }
}

}   // namespace
