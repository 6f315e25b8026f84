/*
 * Checks the base window with its captions, size limits and status bar, the splitting of hint
 * texts, and the layout of dialog button rows and tool bars. Events are sent directly and menus
 * popped up without blocking, so each state can be read between steps. Button positions come from
 * ArrangeButtons and are compared as exact pixels worked out from widths, gaps and margins.
 * LongHints, ToolBarHints and FieldHints are globals; the tests that switch them leave them true
 * for the next.
 */
#include "controls/ButtonPanels.h"
#include "controls/Buttons.h"
#include "controls/StatusBars.h"
#include "controls/VeskForm.h"

#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QMenuBar>
#include <QPushButton>
#include <QStatusTipEvent>

#include <gtest/gtest.h>

namespace {

// A data window that notes the form messages it gets.
class TMessageForm : public TVeskForm {
 public:
  // Message and code of each form message, in order of arrival.
  std::vector<std::pair<int, int>> Messages;

 protected:
  // The type check is what makes the cast valid. A form message is noted and ends here; other
  // events go on to the base class, without which the window would not work normally.
  bool event(QEvent* event) override {
    if (event->type() == TFormMessageEvent::EventType()) {
      auto* message = static_cast<TFormMessageEvent*>(event);
      Messages.emplace_back(message->Message, message->Code);
      return true;
    }
    return TVeskForm::event(event);
  }
};

// ---- the base form -------------------------------------------------------------

TEST(VeskForm, DataWindowsAreTopLevelWithTheirSizeLimits) {
  TVeskForm form;
  EXPECT_EQ(form.parentWidget(), nullptr);
  EXPECT_TRUE(form.isWindow());
  QSize plainMin = form.minimumSize(), plainMax = form.maximumSize();
  form.SetMinTrackWidth(0);
  form.SetMinTrackHeight(-5);   // ignored like 0
  form.SetMaxTrackWidth(0);
  form.SetMaxTrackHeight(-5);
  EXPECT_EQ(form.minimumSize(), plainMin);
  EXPECT_EQ(form.maximumSize(), plainMax);

  form.SetMinTrackWidth(300);
  form.SetMinTrackHeight(200);
  form.SetMaxTrackWidth(800);
  form.SetMaxTrackHeight(600);
  EXPECT_EQ(form.minimumSize(), QSize(300, 200));
  EXPECT_EQ(form.maximumSize(), QSize(800, 600));
  // Each side is clamped on its own: 100 is raised to the minimum 300, 1000 is lowered to the
  // maximum 600.
  form.resize(100, 1000);
  EXPECT_EQ(form.size(), QSize(300, 600));
  // Once a limit is set, 0 lifts it again: the height returns to Qt's value for "no maximum".
  form.SetMaxTrackHeight(0);
  EXPECT_EQ(form.maximumHeight(), QWIDGETSIZE_MAX);
}

TEST(VeskForm, FileCaptionOfViewWindows) {
  struct Case {
    const char *Kind, *File, *Title, *Caption;
  };
  // Without a file the name is "Untitled" plus the kind. With one it is the file name without
  // folder and last extension, so "owners.v1.xtb" gives "owners.v1". The kind is added unless the
  // name already carries it, whatever the case ("Big LIST" for "list"), and an empty title leaves
  // out the dash.
  const Case cases[] = {
      {"Chart", "", "Open items", "Untitled Chart - Open items"},
      {"Report", "C:\\Views\\MonthlyReport.pkr", "", "MonthlyReport"},
      {"Report", "/home/ann/Weekly Report.pkr", "", "Weekly Report"},
      {"List", "", "All open", "Untitled List - All open"},
      {"Crosstab", "/views/owners.v1.xtb", "Mine", "owners.v1 Crosstab - Mine"},
      {"list", "/views/Big LIST", "", "Big LIST"},
  };
  // One form serves all cases, so each caption must replace the former one completely.
  TVeskForm form;
  for (const auto& c : cases) {
    form.SetFileCaption(c.Kind, c.File, c.Title);
    EXPECT_EQ(form.windowTitle(), c.Caption) << c.File;
  }
}

TEST(VeskForm, MenuHintsReachTheStatusBar) {
  TVeskForm form;
  auto* bar = new TVeskStatus;
  form.SetStatusBar(bar);
  QMenu* file = form.menuBar()->addMenu("&File");
  QAction* save = file->addAction("&Save");
  save->setStatusTip("Saves the record");
  form.resize(600, 300);
  form.show();
  bar->GetMessagePanel();

  // Hints count only while a menu is open; this one must leave the bar as it was.
  QStatusTipEvent outside("Not while no menu is open");
  QApplication::sendEvent(&form, &outside);
  EXPECT_FALSE(bar->SimplePanel());
  EXPECT_TRUE(bar->LastMessage().isEmpty());

  // popup() returns at once, unlike exec(), so the open state can be checked here. Opening the
  // menu is what puts the bar into menu mode.
  file->popup(QPoint(0, 0));
  EXPECT_TRUE(form.MenuOpen());
  EXPECT_TRUE(bar->MenuMode());
  EXPECT_TRUE(bar->SimplePanel());
  QStatusTipEvent tip(save->statusTip());
  // The event goes to the menu bar, and Qt hands an unhandled status tip on to the parent widget,
  // which brings it to the form.
  QApplication::sendEvent(form.menuBar(), &tip);   // as the menu sends it
  EXPECT_EQ(bar->SimpleText(), "Saves the record");
  file->close();
  EXPECT_FALSE(form.MenuOpen());
  EXPECT_FALSE(bar->SimplePanel());
}

// A line the window stands by (a mail's state, long enough to take the whole
// bar) outlives a menu's hints, a hint while no menu is open, and a state
// that came while the mouse was over the bar.
TEST(VeskForm, ALongStatusLineComesBackAfterAMenu) {
  TVeskForm form;
  auto* bar = new TVeskStatus;
  form.SetStatusBar(bar);
  QMenu* file = form.menuBar()->addMenu("&File");
  QAction* save = file->addAction("&Save");
  save->setStatusTip("Saves the record");
  form.resize(400, 300);
  form.show();
  const QString mail = "Notification \"Changed: 17 Pump\" to alice@example.org, bob@example.org is on its way.";
  // At 400 pixels the text does not fit the message part, so the bar switches to its single wide
  // panel. The rest of the test builds on that, hence the ASSERT.
  bar->ShowMessageText(mail);
  ASSERT_TRUE(bar->SimplePanel()) << "a line wider than the message part";

  QStatusTipEvent hover("Opens the record");
  QApplication::sendEvent(&form, &hover);
  EXPECT_EQ(bar->SimpleText(), mail) << "no menu is open";

  file->popup(QPoint(0, 0));
  QStatusTipEvent tip(save->statusTip());
  QApplication::sendEvent(form.menuBar(), &tip);
  EXPECT_EQ(bar->SimpleText(), "Saves the record");
  // Closing the menu must bring the standing line back, not just clear the hint.
  file->close();
  EXPECT_EQ(bar->SimpleText(), mail);
  EXPECT_TRUE(bar->SimplePanel());

  // Told while the mouse is over the bar: shown once it leaves.
  QMouseEvent move(QEvent::MouseMove, QPointF(5, 5), bar->mapToGlobal(QPointF(5, 5)), Qt::NoButton, Qt::NoButton,
                   Qt::NoModifier);
  // From this move until the Leave event the bar counts as hovered: a new text is kept back and
  // the old one stays readable.
  QApplication::sendEvent(bar, &move);
  const QString sent = "Notification \"Changed: 17 Pump\" sent to alice@example.org, bob@example.org.";
  bar->ShowMessageText(sent);
  EXPECT_EQ(bar->SimpleText(), mail);
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(bar, &leave);
  // Whether the second text needs the whole bar depends on its width in the font, so the check
  // reads whichever part shows it.
  EXPECT_EQ(bar->SimplePanel() ? bar->SimpleText() : bar->GetMessagePanel()->Text, sent);
}

// Depth 8 comes first, so the globals are left with the 24 bit colours, which the status modes are
// then compared with.
TEST(VeskForm, ColoursByScreenDepth) {
  InitFormColors(8);
  EXPECT_EQ(ViewColor, 0xFFFFDFu);
  EXPECT_EQ(EditColor, 0xC6FFFFu);
  InitFormColors(24);
  EXPECT_EQ(ViewColor, 0xFFFFEEu);
  EXPECT_EQ(EditColor, 0xD5FFFFu);
  // The colour numbers hold red in the lowest byte: ViewColor 0xFFFFEE is red EE, green FF, blue
  // FF, the colour of mode 0. EditColor 0xD5FFFF likewise matches mode 1.
  EXPECT_EQ(StatusMode(0).Color, QColor(0xEE, 0xFF, 0xFF));
  EXPECT_EQ(StatusMode(1).Color, QColor(0xFF, 0xFF, 0xD5));
  EXPECT_EQ(StatusMode(2).Color, QColor(0xA2, 0xFF, 0xA2));
  EXPECT_EQ(StatusMode(3).Color, QColor(0xFF, 0xFF, 0xC6));
}

// ---- hints ---------------------------------------------------------------------

TEST(Hints, ShortAndLongHint) {
  struct Case {
    const char* Hint;
    bool Long;
    const char* Tooltip;
  };
  // The tooltip joins the short and the long part with a line break. The long part is left out if
  // it is missing, empty, or equal to the short one apart from case, and also when LongHints is
  // off. An empty short part still keeps its line break.
  const Case cases[] = {
      {"Save|Saves the record", true, "Save\nSaves the record"},
      {"Save", true, "Save"},
      {"Save|save", true, "Save"},
      {"Save|", true, "Save"},
      {"Save|Saves the record", false, "Save"},
      {"|Only long", true, "\nOnly long"},
  };
  for (const auto& c : cases) {
    LongHints = c.Long;
    EXPECT_EQ(HintTooltip(c.Hint), c.Tooltip) << c.Hint;
  }
  LongHints = true;
  // Only the first bar splits the hint; later ones belong to the long part.
  EXPECT_EQ(GetShortHint("Save|Saves|the record"), "Save");
  EXPECT_EQ(GetLongHint("Save|Saves|the record"), "Saves|the record");
}

TEST(Hints, SwitchesAppliedByTheBroadcast) {
  TMessageForm form;
  auto* tools = new TButtonPanel(&form);
  auto* button = new TSpeedBtn(tools);
  auto* edit = new QLineEdit(&form);
  // One call sets both texts: the tooltip from the whole hint, the status tip from the long part.
  SetControlHint(button, "Save|Saves the record");
  SetControlHint(edit, "Owner|Who works on the request");
  EXPECT_EQ(button->toolTip(), "Save\nSaves the record");
  EXPECT_EQ(button->statusTip(), "Saves the record");
  EXPECT_EQ(edit->statusTip(), "Who works on the request");

  // The tool bar switch takes the tooltip from the button alone; the edit field follows
  // FieldHints. The status tip stays, so the status bar can still explain the button.
  ToolBarHints = false;
  BroadcastFormMessage(WM_USER, 11);
  EXPECT_EQ(button->toolTip(), "");
  EXPECT_EQ(edit->toolTip(), "Owner\nWho works on the request");
  EXPECT_EQ(button->statusTip(), "Saves the record");
  ASSERT_EQ(form.Messages.size(), 1u);
  EXPECT_EQ(form.Messages[0], std::make_pair(WM_USER, 11));

  ToolBarHints = true;
  FieldHints = false;
  // Only the low 16 bits count: 0x1000B becomes 0x000B, which is 11. The form receives 11, and the
  // switches are applied as before.
  BroadcastFormMessage(WM_USER, 0x1000B);   // a 16-bit code
  EXPECT_EQ(button->toolTip(), "Save\nSaves the record");
  EXPECT_EQ(edit->toolTip(), "");
  EXPECT_EQ(form.Messages[1], std::make_pair(WM_USER, 11));
  FieldHints = true;
}

// ---- dialog button row -----------------------------------------------------------

TEST(DlgButtonPanel, RowOfThreeAt500And330Pixels) {
  struct Case {
    int Width;
    TButtonAlignment Align;
    std::vector<int> Lefts;
  };
  // Three buttons of 100 and two gaps of 12 take 324 pixels. At 500 the centred margin is (500 -
  // 324) / 2 = 88; aligned right, the row ends 8 before the edge, so it starts at 500 - 8 - 324 =
  // 168. At 330 a right margin of 8 would start the row at -2, so the centred margin of 3 is kept.
  const Case cases[] = {
      {500, RightButtons, {168, 280, 392}},   // margin 88 becomes 8
      {330, RightButtons, {3, 115, 227}},     // margin 3: stays centred
      {500, CenterButtons, {88, 200, 312}},
  };
  for (const auto& c : cases) {
    QWidget dialog;
    auto* panel = new TDlgButtonPanel(&dialog);
    // Created out of order: the row follows the former left positions.
    auto* cancel = new QPushButton("Cancel", panel);
    cancel->move(200, 0);
    auto* ok = new QPushButton("OK", panel);
    ok->move(10, 0);
    auto* help = new QPushButton("Help", panel);
    help->move(300, 0);
    panel->SetButtonsAlign(c.Align);
    panel->resize(c.Width, 45);
    panel->ArrangeButtons();
    EXPECT_EQ(panel->height(), 45);
    // Listed by former left position (10, 200, 300), not by order of creation.
    std::vector<int> lefts{ok->x(), cancel->x(), help->x()};
    EXPECT_EQ(lefts, c.Lefts) << c.Width;
    EXPECT_EQ(ok->geometry().size(), QSize(100, 29));
    // Centred in the height: (45 - 29) / 2 = 8.
    EXPECT_EQ(ok->y(), 8);
  }
}

TEST(DlgButtonPanel, HiddenButtonsLeaveNoGap) {
  QWidget dialog;
  auto* panel = new TDlgButtonPanel(&dialog);
  auto* ok = new QPushButton("OK", panel);
  ok->move(0, 0);
  auto* no = new QPushButton("No", panel);
  no->move(10, 0);
  // The dialog is not shown, so isVisible() is false for the other buttons too. The arrangement
  // has to tell this one apart by its explicit hide().
  no->hide();
  auto* cancel = new QPushButton("Cancel", panel);
  cancel->move(20, 0);
  panel->SetButtonWidth(95);
  panel->SetButtonsAlign(CenterButtons);
  panel->resize(380, 45);
  panel->ArrangeButtons();
  // Two buttons of 95 and a single gap of 12 leave (380 - 202) / 2 = 89 on the left, so Cancel
  // starts at 89 + 95 + 12 = 196.
  EXPECT_EQ(ok->x(), (380 - 2 * 95 - 12) / 2);
  EXPECT_EQ(cancel->x(), ok->x() + 95 + 12);
}

// ---- tool bar ----------------------------------------------------------------------

// A tool bar of buttons with a glyph and a long caption each.
struct ToolBar {
  // Owns the panel and, through it, the buttons as Qt children; the pointers below are valid as
  // long as this window lives.
  QWidget Window;
  TButtonPanel* Panel;
  std::vector<TSpeedBtn*> Buttons;
  ToolBar(int count, int options) {
    Panel = new TButtonPanel(&Window);
    Panel->SetOptions(options);
    QPixmap glyph(16, 16);
    glyph.fill(Qt::darkBlue);
    for (int i = 0; i < count; ++i) {
      auto* button = new TSpeedBtn(Panel);
      // The left positions must differ, as they give the order and a repeated one is left out of
      // the row.
      button->move(i * 30, 3);
      button->SetGlyph(glyph);
      button->SetButtonCaption(QString("Command %1").arg(i));
      Buttons.push_back(button);
    }
  }
};

TEST(ButtonPanel, ButtonsThatFitNeedNoScrolling) {
  ToolBar bar(4, TopBevel | BottomBevel | ShiftButtons);
  bar.Buttons[2]->SetBevelOptions(bvoLeftBevel);
  bar.Panel->resize(400, 31);
  // Without a shown window isVisible() would be false for every child, and the checks on visible
  // buttons would fail.
  bar.Window.show();
  bar.Panel->ArrangeButtons();
  EXPECT_EQ(bar.Panel->height(), 3 + 25 + 3);
  EXPECT_FALSE(bar.Panel->LeftScrollButton()->isVisible());
  EXPECT_FALSE(bar.Panel->RightScrollButton()->isVisible());
  std::vector<int> lefts;
  for (auto* b : bar.Buttons) lefts.push_back(b->x());
  // The row starts at 4 and each button is 25 wide: 4, 29, then 54 + 6 = 60 for the one with the
  // left bevel, then 85.
  EXPECT_EQ(lefts, (std::vector<int>{4, 29, 60, 85}));   // 6 more before the separator
  EXPECT_EQ(bar.Buttons[0]->size(), QSize(25, 25));
  EXPECT_TRUE(bar.Buttons[3]->isVisible());
}

TEST(ButtonPanel, ScrollsWhenTooNarrowAndResetsOnResize) {
  ToolBar bar(10, TopBevel | BottomBevel | ShiftButtons);
  // Ten buttons of 25 need 250 pixels, more than the 150 given here.
  bar.Panel->resize(150, 31);
  bar.Window.show();
  bar.Panel->ArrangeButtons();
  EXPECT_TRUE(bar.Panel->RightScrollButton()->isVisible());
  EXPECT_TRUE(bar.Panel->LeftScrollButton()->isVisible());
  EXPECT_FALSE(bar.Panel->LeftScrollButton()->isEnabled());   // the first is shown
  EXPECT_TRUE(bar.Panel->RightScrollButton()->isEnabled());
  // The left scroll button takes 20 pixels, followed by the usual margin of 4.
  EXPECT_EQ(bar.Buttons[0]->x(), 20 + 4);
  EXPECT_FALSE(bar.Buttons[9]->isVisible());

  // The offset counts buttons, not pixels: one click hides the first and puts the second in its
  // place.
  bar.Panel->ScrollRightClick();
  EXPECT_EQ(bar.Panel->ScrollOffset(), 1);
  EXPECT_FALSE(bar.Buttons[0]->isVisible());
  EXPECT_EQ(bar.Buttons[1]->x(), 24);
  EXPECT_TRUE(bar.Panel->LeftScrollButton()->isEnabled());

  // No ArrangeButtons call follows: the resize itself must arrange the row again.
  bar.Panel->resize(600, 31);   // wide enough: offset back to 0, no scroll buttons
  EXPECT_EQ(bar.Panel->ScrollOffset(), 0);
  EXPECT_FALSE(bar.Panel->RightScrollButton()->isVisible());
  EXPECT_TRUE(bar.Buttons[0]->isVisible());
  EXPECT_EQ(bar.Buttons[0]->x(), 4);
}

TEST(ButtonPanel, SameLeftAndLateButtonsAreNotArranged) {
  ToolBar bar(2, TopBevel);
  auto* twin = new TSpeedBtn(bar.Panel);
  twin->move(30, 3);   // the same left as the second
  twin->resize(40, 40);
  bar.Panel->resize(300, 31);
  // The first arrangement fixes the list of buttons. The twin is left out because left 30 is
  // already taken, and a button created later is not picked up; both keep their own geometry.
  bar.Panel->ArrangeButtons();
  EXPECT_EQ(bar.Panel->Buttons().size(), 2u);
  auto* late = new TSpeedBtn(bar.Panel);
  late->setGeometry(200, 0, 50, 50);
  bar.Panel->ArrangeButtons();
  EXPECT_EQ(late->geometry(), QRect(200, 0, 50, 50));
  EXPECT_EQ(twin->size(), QSize(40, 40));
}

// The menu item switches between large buttons (glyph and long caption)
// and small ones (the glyph alone; a button without a glyph keeps its
// caption, or the bar would be a row of empty squares). Either way every
// button shows, side by side, with its caption whole.
TEST(ButtonPanel, LargeAndSmallButtonsFromTheMenuItem) {
  ToolBar bar(3, TopBevel | BottomBevel);
  bar.Buttons[1]->SetGlyph(QPixmap());   // no glyph
  bar.Buttons[1]->SetButtonCaption("Refresh");
  bar.Buttons[2]->SetButtonCaption("Properties of the table");
  QAction item("Large Buttons");
  // The panel makes the item checkable and follows its trigger, so item and panel have to agree
  // after each switch.
  bar.Panel->SetBigButtonMenuItem(&item);
  EXPECT_TRUE(item.isCheckable());
  bar.Panel->resize(600, 31);
  bar.Window.show();
  bar.Panel->ArrangeButtons();
  struct Case {
    bool Large;
    int Height;
    std::vector<QString> Captions;
  };
  // Small, large and small again: the way back shows that captions hidden in small mode are kept
  // and hidden anew. Caption() gives the text in use, hence the empty strings for buttons with a
  // glyph.
  const Case cases[] = {
      {false, 25, {"", "Refresh", ""}},
      {true, 35, {"Command 0", "Refresh", "Properties of the table"}},
      {false, 25, {"", "Refresh", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Large ? "large" : "small");
    // The item is triggered only on a change; a trigger in the first case would switch the small
    // start state to large.
    if (bar.Panel->LargeButtons() != c.Large) item.trigger();
    EXPECT_EQ(bar.Panel->LargeButtons(), c.Large);
    EXPECT_EQ(item.isChecked(), c.Large);
    EXPECT_EQ(bar.Panel->height(), 3 + c.Height + 3);
    int right = 0;
    for (size_t i = 0; i < bar.Buttons.size(); ++i) {
      TSpeedBtn* button = bar.Buttons[i];
      EXPECT_TRUE(button->isVisible()) << i;
      EXPECT_EQ(button->height(), c.Height) << i;
      // These are lower limits, since a caption can make a button wider.
      EXPECT_GE(button->width(), c.Large ? 44 : 25) << i;
      EXPECT_EQ(button->Caption(), c.Captions[i]) << i;
      if (!button->Caption().isEmpty()) {
        EXPECT_TRUE(button->FaceRect().contains(button->CaptionRect())) << i;
      }
      EXPECT_GE(button->x(), right) << i;
      // QRect::right() is the last pixel inside, so one more gives the first free pixel. The next
      // button may start there or later, but not overlap.
      right = button->geometry().right() + 1;
    }
    EXPECT_EQ(bar.Buttons[0]->font().family(), "Arial");
    if (!c.Large) {
      EXPECT_EQ(bar.Buttons[0]->size(), QSize(25, 25));   // a glyph alone
    }
  }
}

}   // namespace
