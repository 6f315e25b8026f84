/*
 * Runs the window helpers on real widgets and checks where windows open, which bars and fonts they
 * take from the settings, and how they are shown. The fixture swaps the global settings objects
 * for ones on a temporary folder, so a test writes values or saves a window, calls the restore
 * function and compares the result. Saved values are read back through a separate reader after a
 * flush. Calls that lack a window, control or settings object are checked through the trace lines
 * they leave. Expected positions are computed from the current screen, so the tests do not depend
 * on its size.
 */
#include "controls/ButtonPanels.h"
#include "controls/Buttons.h"
#include "controls/FormPlacement.h"
#include "controls/StatusBars.h"
#include "controls/VeskForm.h"
#include "data/Globals.h"
#include "data/IniMemo.h"
#include "data/VeskTrace.h"
#include "platform/RegistryIni.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QStyle>
#include <QTableWidget>
#include <QTemporaryDir>

#include <fstream>
#include <gtest/gtest.h>

namespace {

// Collects the trace lines.
class TTraceCatcher : public TTraceSink {
 public:
  std::vector<std::string> Lines;
  void AddTraceLine(const std::string& line) override { Lines.push_back(line); }
  bool TraceClosing() const override { return false; }
  // Matches part of a line, so a test needs only the words it cares about and not the full trace
  // text.
  bool Holds(const std::string& text) const {
    for (const auto& line : Lines)
      if (line.find(text) != std::string::npos) return true;
    return false;
  }
};

// The per-user settings on a file of a temporary folder.
class FormPlacementTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Dir.isValid());
    // The globals are kept before being replaced, since TearDown has to hand them back to whatever
    // runs next.
    FFormerRegistry = AppInfo.Registry;
    FFormerSettings = SystemSettings;
    AppInfo.Registry = new TRegistryIni(FileName());
    // Without shared settings only per-user values count; a test that wants shared defaults sets
    // its own object, and TearDown deletes it.
    SystemSettings = nullptr;
    SetTraceSink(&Trace);
  }
  void TearDown() override {
    // The sink is detached first, so nothing traces into a catcher that is about to be destroyed.
    SetTraceSink(nullptr);
    // Deletes whatever the globals hold now, which may differ from what SetUp stored. A test may
    // also leave null here, as deleting null does nothing.
    delete AppInfo.Registry;
    delete SystemSettings;
    AppInfo.Registry = FFormerRegistry;
    SystemSettings = FFormerSettings;
  }
  std::string FileName() const { return Dir.filePath("Kestro.ini").toStdString(); }
  // What another reader of the settings file sees.
  QVariant Stored(const QString& key) {
    // Pending values are written out first; the separate QSettings below reads the file, not the
    // registry object's memory.
    AppInfo.Registry->UpdateFile();
    return QSettings(QString::fromStdString(FileName()), QSettings::IniFormat).value(key);
  }
  // The work area leaves out task bars and the like, unlike the full screen geometry used by the
  // cascade tests.
  QRect Work() const { return QGuiApplication::primaryScreen()->availableGeometry(); }

  QTemporaryDir Dir;
  TTraceCatcher Trace;
  TRegistryIni* FFormerRegistry = nullptr;
  TIniMemo* FFormerSettings = nullptr;
};

// ---- placement -------------------------------------------------------------------

TEST_F(FormPlacementTest, NewWindowOpensCentredInTheWorkArea) {
  QWidget form;
  form.resize(300, 200);
  // Passed by reference: a null pointer is filled with the application's own settings object.
  TRegistryIni* regIni = nullptr;
  RestoreFormPlacement(&form, regIni, "NotesView", true);
  EXPECT_EQ(regIni, AppInfo.Registry);
  // Centring uses a work area two pixels smaller each way. With 1920 x 1040, a 300 x 200 window
  // stands at (1918 - 300) / 2 = 809 and (1038 - 200) / 2 = 419 from its corner.
  QRect w = Work();
  EXPECT_EQ(form.geometry(),
            QRect((w.width() - 2 - 300) / 2 + w.left(), (w.height() - 2 - 200) / 2 + w.top(), 300, 200));
}

TEST_F(FormPlacementTest, StoredPlacementIsClampedToTheWorkArea) {
  const QRect w = Work();
  const int W = w.width() - 2, H = w.height() - 2;
  // The inputs are listed top before left, but Expected is a QRect and so starts with x, the left.
  struct Case {
    const char* Name;
    int Top, Left, Width, Height;
    QRect Expected;
  };
  // Each axis is corrected by itself: too far right or down re-centres that axis only, and too far
  // left or up moves it to 2. A size too large takes the full work area and starts at 0, not 2.
  const Case cases[] = {
      {"fits", 50, 60, 300, 200, {60, 50, 300, 200}},
      {"off the bottom: re-centred vertically", 5000, 60, 300, 200, {60, (H - 200) / 2, 300, 200}},
      {"off the right: re-centred horizontally", 50, 9000, 300, 200, {(W - 300) / 2, 50, 300, 200}},
      {"above and left of the area", -400, -3000, 300, 200, {2, 2, 300, 200}},
      {"sizes of 0 or less are the window's own", 50, 60, -50, 0, {60, 50, 320, 240}},
      {"too large: cut to the work area", 0, 0, 5000, 9000, {0, 0, W + 2, H}},
      {"too large and off the right", 50, 9000, 5000, 300, {0, 50, W + 2, 300}},
      {"off the left and the top by a little", -1, -1, 300, 200, {2, 2, 300, 200}},
  };
  for (const auto& c : cases) {
    AppInfo.Registry->WriteInteger("NotesView", "Top", c.Top);
    AppInfo.Registry->WriteInteger("NotesView", "Left", c.Left);
    AppInfo.Registry->WriteInteger("NotesView", "Width", c.Width);
    AppInfo.Registry->WriteInteger("NotesView", "Height", c.Height);
    QWidget form;
    form.resize(320, 240);
    TRegistryIni* regIni = nullptr;
    RestoreFormPlacement(&form, regIni, "NotesView", true);
    // Expected is measured from the corner of the work area, so it is shifted to where that area
    // really lies.
    EXPECT_EQ(form.geometry(), c.Expected.translated(w.topLeft())) << c.Name;
    EXPECT_TRUE(w.contains(form.geometry())) << c.Name;
  }
  // Without "with size" the stored size is not used.
  QWidget form;
  form.resize(320, 240);
  TRegistryIni* regIni = nullptr;
  // The last case left 300 x 200 in the settings, so an unchanged 320 x 240 shows the stored size
  // was ignored.
  RestoreFormPlacement(&form, regIni, "NotesView", false);
  EXPECT_EQ(form.size(), QSize(320, 240));
}

// A window shown before has a frame: the frame stays inside the work area
// too, whether the window is placed from the settings or grows by itself.
TEST_F(FormPlacementTest, AFramedWindowStaysWhollyOnTheScreen) {
  const QRect w = Work();
  QWidget form;
  form.setGeometry(w.left() + 40, w.top() + 40, 200, 150);
  form.show();
  // Frame thickness on each side, known only once the window has been shown. The right and bottom
  // differences are taken the other way round so that all four come out positive.
  const QMargins frame(
      form.geometry().left() - form.frameGeometry().left(), form.geometry().top() - form.frameGeometry().top(),
      form.frameGeometry().right() - form.geometry().right(), form.frameGeometry().bottom() - form.geometry().bottom());
  struct Case {
    const char* Name;
    QRect Bounds;
  };
  // These are bounds without the frame, as setGeometry takes them, so the frame adds to what must
  // fit on the screen.
  const Case cases[] = {
      {"off the right", {w.right() - 50, w.top() + 40, 300, 200}},
      {"off the bottom and the left", {w.left() - 100, w.bottom() - 20, 300, 200}},
      {"wider and taller than the screen", {w.left(), w.top(), w.width() + 300, w.height() + 300}},
      {"grown to the right from the middle", {w.center().x(), w.top() + 10, w.width() - 40, 200}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    form.setGeometry(c.Bounds);
    KeepFormOnScreen(&form);
    EXPECT_TRUE(w.contains(form.frameGeometry())) << form.frameGeometry().x() << "," << form.frameGeometry().y();
    // It moves only as far as it must: a window that fits keeps its size.
    if (c.Bounds.width() + frame.left() + frame.right() <= w.width()) {
      EXPECT_EQ(form.width(), c.Bounds.width());
    }

    // The same bounds go through the settings as well, since restoring must respect the frame of a
    // window already shown.
    AppInfo.Registry->WriteInteger("NotesView", "Top", c.Bounds.top());
    AppInfo.Registry->WriteInteger("NotesView", "Left", c.Bounds.left());
    AppInfo.Registry->WriteInteger("NotesView", "Width", c.Bounds.width());
    AppInfo.Registry->WriteInteger("NotesView", "Height", c.Bounds.height());
    TRegistryIni* regIni = nullptr;
    RestoreFormPlacement(&form, regIni, "NotesView", true);
    EXPECT_TRUE(w.contains(form.frameGeometry())) << form.frameGeometry().x() << "," << form.frameGeometry().y();
  }
  // A window that fits is left where it is.
  const QRect inside(w.left() + 60, w.top() + 60, 200, 150);
  form.setGeometry(inside);
  KeepFormOnScreen(&form);
  EXPECT_EQ(form.geometry(), inside);
}

TEST_F(FormPlacementTest, SavedPlacementRestoresTheSameBounds) {
  QWidget form;
  form.setGeometry(100, 120, 300, 200);
  TRegistryIni* regIni = AppInfo.Registry;
  SaveFormPlacement(&form, regIni, "NotesView", true);
  EXPECT_EQ(Stored("NotesView/Top").toInt(), 120);
  EXPECT_EQ(Stored("NotesView/Left").toInt(), 100);
  EXPECT_EQ(Stored("NotesView/Width").toInt(), 300);
  EXPECT_EQ(Stored("NotesView/Height").toInt(), 200);
  // A fresh window proves that the bounds come from the settings and not from the first one.
  QWidget again;
  RestoreFormPlacement(&again, regIni, "NotesView", true);
  EXPECT_EQ(again.geometry(), QRect(100, 120, 300, 200));

  // The dot must stay part of the section name and not split it. True is stored as 1.
  AppInfo.Registry->WriteBool("Tabs.Style", "Wide", true);   // a section name with a dot
  EXPECT_EQ(Stored("Tabs.Style/Wide").toInt(), 1);
}

// A data window with both bars, their menu items and large buttons.
struct BarWindow {
  // The only member held by value. The tool panel and the three actions are its children and go
  // with it.
  TVeskForm Form;
  TButtonPanel* Tools;
  TVeskStatus* Status;
  QAction *ToolBar1, *StatusBar1, *LargeButtons1;
  BarWindow() {
    Tools = new TButtonPanel(&Form);
    new TSpeedBtn(Tools);
    Form.setMenuWidget(Tools);
    Status = new TVeskStatus;
    Form.SetStatusBar(Status);
    // The object name matters more than the caption, because the restore code finds a bar's menu
    // item by that name.
    auto item = [this](const char* name) {
      auto* action = new QAction(name, &Form);
      action->setObjectName(name);
      action->setCheckable(true);
      action->setChecked(true);
      return action;
    };
    ToolBar1 = item("ToolBar1");
    StatusBar1 = item("StatusBar1");
    LargeButtons1 = item("LargeButtons1");
    // Starts opposite to the shared setting used below, so a change to checked can only come from
    // the restore.
    LargeButtons1->setChecked(false);
    Tools->SetBigButtonMenuItem(LargeButtons1);
    Form.setGeometry(40, 30, 400, 300);
  }
};

TEST_F(FormPlacementTest, BarsAndLargeButtonsFromTheSettings) {
  // The shared settings give the defaults; the per-user values win.
  std::string shared = Dir.filePath("KestroSys.ini").toStdString();
  // The stream is a temporary and closes at the end of this statement, so the file is complete
  // before TIniMemo reads it.
  std::ofstream(shared) << "[NotesView]\r\nStatusPanel=0\r\nLargeButtons=1\r\n";
  SystemSettings = new TIniMemo(shared);
  AppInfo.Registry->WriteBool("NotesView", "ToolPanel", true);
  BarWindow window;
  // Shown before restoring because isVisible is true only for widgets inside a visible window.
  window.Form.show();
  RestoreFormPlacement(&window.Form, window.Form.RegIni, "NotesView", false);
  EXPECT_TRUE(window.ToolBar1->isChecked());
  EXPECT_TRUE(window.Tools->isVisible());
  // Both items started the other way round, and neither has a per-user value, so these states come
  // from the shared file.
  EXPECT_FALSE(window.StatusBar1->isChecked());
  EXPECT_FALSE(window.Status->isVisible());
  EXPECT_TRUE(window.LargeButtons1->isChecked());
  EXPECT_TRUE(window.Tools->LargeButtons());

  // Unchecking the menu item is enough for 0 to be saved. The save also writes the two values that
  // came from the shared defaults into the per-user file.
  window.ToolBar1->setChecked(false);
  SaveFormPlacement(&window.Form, window.Form.RegIni, "NotesView", false);
  EXPECT_EQ(Stored("NotesView/ToolPanel").toInt(), 0);
  EXPECT_EQ(Stored("NotesView/StatusPanel").toInt(), 0);
  EXPECT_EQ(Stored("NotesView/LargeButtons").toInt(), 1);
}

TEST_F(FormPlacementTest, MaximisedWindowKeepsItsNormalPlacement) {
  BarWindow window;
  window.Form.show();
  SaveFormPlacement(&window.Form, AppInfo.Registry, "NotesView", true);
  // Taken before maximising; these are the bounds the second save must leave in place.
  QRect normal = window.Form.geometry();
  window.Form.showMaximized();
  ASSERT_TRUE(window.Form.isMaximized());
  // Changed after the first save, so the values checked below can only come from the save made
  // while maximised.
  window.StatusBar1->setChecked(false);
  window.LargeButtons1->setChecked(true);
  SaveFormPlacement(&window.Form, AppInfo.Registry, "NotesView", true);
  EXPECT_EQ(Stored("NotesView/Top").toInt(), normal.top());
  EXPECT_EQ(Stored("NotesView/Left").toInt(), normal.left());
  EXPECT_EQ(Stored("NotesView/Width").toInt(), normal.width());
  EXPECT_EQ(Stored("NotesView/StatusPanel").toInt(), 0);
  EXPECT_EQ(Stored("NotesView/LargeButtons").toInt(), 1);
}

TEST_F(FormPlacementTest, FixedSizeFormShrinksByAHiddenBar) {
  QWidget form;
  form.setFixedSize(300, 200);
  // The bar and its menu item are found by the object names passed to RestoreBarVisibility.
  auto* bar = new QWidget(&form);
  bar->setObjectName("StatusPanel");
  bar->setGeometry(0, 180, 300, 20);
  auto* item = new QAction(&form);
  item->setObjectName("StatusBar1");
  AppInfo.Registry->WriteBool("Dialog", "StatusPanel", false);
  RestoreBarVisibility(&form, AppInfo.Registry, "Dialog", "StatusPanel", "StatusBar1");
  EXPECT_TRUE(bar->isHidden());
  // The height shrinks by that of the hidden bar, 200 - 20 = 180, although the size is fixed; the
  // width stays.
  EXPECT_EQ(form.size(), QSize(300, 180));
}

TEST_F(FormPlacementTest, MissingWindowControlOrSettingsAreTracedAndSkipped) {
  TRegistryIni* regIni = nullptr;
  RestoreFormPlacement(nullptr, regIni, "NotesView", true);
  EXPECT_TRUE(Trace.Holds("No window to place: NotesView"));
  delete AppInfo.Registry;
  // Set to null both to stand for missing settings and so that TearDown does not delete the object
  // twice.
  AppInfo.Registry = nullptr;
  QWidget form;
  form.setGeometry(10, 20, 300, 200);
  RestoreFormPlacement(&form, regIni, "NotesView", true);
  EXPECT_EQ(form.geometry(), QRect(10, 20, 300, 200));
  EXPECT_TRUE(Trace.Holds("No settings object: NotesView"));
  SaveFormPlacement(&form, regIni, "NotesView", true);
  LoadControlFont(nullptr, "NotesView", nullptr);
  EXPECT_TRUE(Trace.Holds("Font not loaded: NotesView"));
  // These calls have nothing to work on and must simply return.
  ShowFormCascaded(nullptr);
  SetFormBoldFont(nullptr, true);
  SyncBoldMenuItems(nullptr, {});
  // Three messages are matched by their text; beyond that, the seven calls must leave at least
  // five lines in all.
  EXPECT_GE(Trace.Lines.size(), 5u);
}

// ---- fonts -------------------------------------------------------------------------

TEST_F(FormPlacementTest, StoredFontsWithFallbacks) {
  struct Case {
    const char* Name;
    const char* Size;   // nullptr: not stored
    int Expected;
  };
  // Sizes up to 64 are taken as they are. A size that is too large, zero, negative or missing
  // gives 8, not the control's own 20.
  const Case cases[] = {{"twelve", "12", 12},  {"too large", "72", 8},  {"zero", "0", 8},
                        {"negative", "-4", 8}, {"missing", nullptr, 8}, {"limit", "64", 64}};
  for (const auto& c : cases) {
    // Without this the size from the case before would still be stored when "missing" runs.
    AppInfo.Registry->EraseSection("NotesView");
    if (c.Size) AppInfo.Registry->WriteString("NotesView", "NoteText.FontSize", c.Size);
    // The colour number has red in its lowest byte, so 0x0000FF is pure red.
    AppInfo.Registry->WriteInteger("NotesView", "NoteText.FontColor", 0x0000FF);
    AppInfo.Registry->WriteBool("NotesView", "NoteText.FontItalic", true);
    QPlainTextEdit memo;
    // The object name is the first part of each key, as in NoteText.FontSize.
    memo.setObjectName("NoteText");
    QFont big = memo.font();
    big.setPointSize(20);
    // No bold value is stored, and a missing one counts as false, so this bold must be gone after
    // loading. Underline has no such key and must survive.
    big.setBold(true);
    big.setUnderline(true);
    memo.setFont(big);
    LoadControlFont(AppInfo.Registry, "NotesView", &memo);
    EXPECT_EQ(memo.font().pointSize(), c.Expected) << c.Name;
    EXPECT_EQ(memo.font().family(), big.family()) << c.Name;   // no name stored: the control's
    EXPECT_FALSE(memo.font().bold()) << c.Name;
    EXPECT_TRUE(memo.font().italic()) << c.Name;
    EXPECT_TRUE(memo.font().underline()) << c.Name;   // other style bits stay
    EXPECT_EQ(ControlFontColor(&memo), QColor(255, 0, 0)) << c.Name;
  }
}

TEST_F(FormPlacementTest, ControlFontsRoundTripAndOtherControlsAreLeftAlone) {
  QLineEdit edit;
  edit.setObjectName("Edit1");
  QFont font("Courier");
  font.setPointSize(11);
  font.setBold(true);
  edit.setFont(font);
  SaveControlFont(AppInfo.Registry, "LogForm", &edit);
  EXPECT_EQ(Stored("LogForm/Edit1.FontName").toString(), "Courier");
  EXPECT_EQ(Stored("LogForm/Edit1.FontSize").toInt(), 11);
  EXPECT_EQ(Stored("LogForm/Edit1.FontBold").toInt(), 1);
  SaveControlFont(AppInfo.Registry, "", &edit);   // no section: nothing

  QLineEdit other;
  // The same object name as the first edit, so both use the same keys.
  other.setObjectName("Edit1");
  LoadControlFont(AppInfo.Registry, "LogForm", &other);
  EXPECT_EQ(other.font().family(), "Courier");
  EXPECT_EQ(other.font().pointSize(), 11);
  EXPECT_TRUE(other.font().bold());

  QLabel label;
  // The stored keys match this name too, so the label stays unchanged only because of its type.
  label.setObjectName("Edit1");
  QFont before = label.font();
  LoadControlFont(AppInfo.Registry, "LogForm", &label);
  EXPECT_EQ(label.font(), before);
}

TEST_F(FormPlacementTest, FontsOfViewFilesInASettingsMemo) {
  TIniMemo memo(Dir.filePath("Weekly.vw").toStdString());
  QFont font("Arial");
  font.setPointSize(14);
  font.setItalic(true);
  SaveIniMemoFont(&memo, "Chart", font, QColor(0, 0, 128), "Title");
  // Blue sits in the highest byte: 128 is 0x80, giving 0x800000.
  EXPECT_EQ(memo.ReadInteger("Chart", "Title.FontColor", 0), 0x800000);
  // Starts as the default font and an invalid colour, so each value checked below must come from
  // the memo.
  QFont read;
  QColor color;
  LoadIniMemoFont(&memo, "Chart", read, color, "Title");
  EXPECT_EQ(read.family(), "Arial");
  EXPECT_EQ(read.pointSize(), 14);
  EXPECT_TRUE(read.italic());
  EXPECT_EQ(color, QColor(0, 0, 128));
  SaveIniMemoFont(nullptr, "Chart", font, color, "Title");   // nothing
}

TEST_F(FormPlacementTest, BoldTypeForTheDataControlsOnly) {
  QWidget form;
  auto* edit = new QLineEdit(&form);
  auto* memo = new QPlainTextEdit(&form);
  auto* grid = new QTableWidget(&form);
  auto* combo = new QComboBox(&form);
  auto* label = new QLabel("Owner", &form);
  auto* button = new QPushButton("OK", &form);
  QAction bold1("Bold Font"), bold2("Bold Font");
  std::vector<QAction*> items{&bold1, &bold2};
  // Both items start unchecked, so the first toggle turns bold on and the second turns it off; the
  // items must always agree.
  ToggleBoldFont(&form, items);
  EXPECT_TRUE(bold1.isChecked() && bold2.isChecked());
  for (QWidget* w : std::vector<QWidget*>{edit, memo, grid, combo}) EXPECT_TRUE(w->font().bold());
  EXPECT_FALSE(label->font().bold());
  EXPECT_FALSE(button->font().bold());
  // Bold on the form itself would be inherited by the label and button, so it has to be set
  // control by control.
  EXPECT_FALSE(form.font().bold());
  ToggleBoldFont(&form, items);
  EXPECT_FALSE(bold1.isChecked() || bold2.isChecked());
  EXPECT_FALSE(edit->font().bold());
  // Changes fonts but is given no menu items, so they still show the old state until
  // SyncBoldMenuItems copies it from the memo's font.
  SetFormBoldFont(&form, true);
  SyncBoldMenuItems(memo, items);
  EXPECT_TRUE(bold2.isChecked());
}

// ---- showing -------------------------------------------------------------------------

class TListWindow : public QWidget {};
// Neither class has Q_OBJECT, so Qt's meta-object names both QWidget. Only their C++ type tells
// them apart when windows of the same class are counted.
class TChartWindow : public QWidget {};

TEST_F(FormPlacementTest, ThirdListWindowCascadesBelowTheOthers) {
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  TListWindow first, second, third;
  TChartWindow chart;
  first.setGeometry(50, 60, 200, 150);
  second.setGeometry(80, 40, 200, 150);
  chart.setGeometry(300, 300, 200, 150);   // another class: not counted
  first.show();
  second.show();
  chart.show();
  third.resize(200, 150);
  ShowFormCascaded(&third);
  // One cascade step is the height of a title bar plus 4, so the captions of the windows behind
  // stay readable.
  const int step = third.style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, &third) + 4;
  EXPECT_TRUE(third.isVisible());
  // The largest left and the largest top are taken separately: 80 from the second window, 60 from
  // the first. With a step of 24 the window opens at 104, 84.
  EXPECT_EQ(third.geometry(), QRect(80 + step, 60 + step, 200, 150).translated(screen.topLeft()));

  // Near the right edge the window wraps to step x others.
  TListWindow fourth;
  // With this window so close to the right edge, one more step would push a 200 wide window off
  // the screen.
  first.move(screen.width() - 210, 10);
  fourth.resize(200, 150);
  ShowFormCascaded(&fourth);
  // Three list windows are open by now, the third included. With a step of 24 and a screen 1920
  // wide this gives 72 % 1720 = 72.
  EXPECT_EQ(fourth.geometry().left() - screen.left(), step * 3 % (screen.width() - 200));
}

TEST_F(FormPlacementTest, ShowFormOnScreenBringsItWhollyIn) {
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  QWidget form;
  // Only about 100 pixels of the width and 50 of the height are on the screen to begin with.
  form.setGeometry(screen.right() - 100, screen.bottom() - 50, 300, 200);
  ShowFormOnScreen(&form);
  // The window ends flush with the right edge but keeps 10 pixels free at the bottom. On 1920 x
  // 1080 it stands at 1620, 870.
  EXPECT_EQ(form.geometry(),
            QRect(screen.width() - 300, screen.height() - 200 - 10, 300, 200).translated(screen.topLeft()));
  QWidget wide;
  wide.setGeometry(-50, -40, screen.width() + 100, 100);
  ShowFormOnScreen(&wide);
  // A window wider than the screen is cut to 8 pixels less than the screen's width.
  EXPECT_EQ(wide.width(), screen.width() - 8);
  EXPECT_TRUE(screen.contains(wide.geometry())) << "the window system may keep it off the very corner";
}

}   // namespace
