/*
 * Sends key and focus events to the edit controls and checks what follows: Enter pressing the
 * default button, the digit filter, and a marker label that moves with the focus. The tests on
 * Enter and focus show and activate their window first, since Qt gives the keyboard focus to
 * widgets of the active window. The last test needs no window; it reads back scroll bar policies
 * and frame settings.
 */
#include "controls/Edits.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

TEST(VeskEdit, EnterPressesTheDefaultButtonAndLeavesTheText) {
  // A dialog and a plain window: both default buttons act on Enter.
  for (bool dialog : {true, false}) {
    SCOPED_TRACE(dialog ? "dialog" : "window");
    std::unique_ptr<QWidget> window(dialog ? static_cast<QWidget*>(new QDialog) : new QWidget);
    auto* edit = new TVeskEdit(window.get());
    auto* ok = new QPushButton("OK", window.get());
    ok->setDefault(true);
    int presses = 0;
    QObject::connect(ok, &QPushButton::clicked, [&presses] { ++presses; });
    window->show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    edit->setFocus();
    edit->setText("abc");
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_EQ(presses, 1);
    EXPECT_EQ(edit->text(), "abc");
    // A standard edit leaves Enter to Qt: the dialog still acts, the window does not.
    edit->SetStandardEdit(true);
    QTest::keyClick(edit, Qt::Key_Return);
    // The dialog's second press is Qt's own handling of Enter, 1 + 1 = 2. A plain QWidget has no
    // such handling, so its count stays at 1.
    EXPECT_EQ(presses, dialog ? 2 : 1);
    EXPECT_EQ(edit->text(), "abc");
  }
}

TEST(VeskEdit, NumericOnlyTakesDigits) {
  TVeskEdit edit;
  edit.SetNumericOnly(true);
  QTest::keyClicks(&edit, "1a2-3");
  EXPECT_EQ(edit.text(), "123");
  edit.SetNumericOnly(false);
  QTest::keyClicks(&edit, "x");
  EXPECT_EQ(edit.text(), "123x");
}

TEST(VeskEdit, FocusMarkerMovesBesideTheFocusedEdit) {
  QWidget window;
  QLabel marker(&window);
  marker.resize(10, 8);
  auto* first = new TVeskEdit(&window);
  first->setGeometry(40, 10, 100, 22);
  auto* second = new TVeskMask(&window);
  second->setGeometry(40, 50, 100, 22);
  first->SetCursorImage(&marker);
  second->SetCursorImage(&marker);
  std::vector<std::string> events;
  second->OnEnter = [&](TVeskMask*) { events.push_back(marker.isVisible() ? "enter shown" : "enter hidden"); };
  second->OnExit = [&](TVeskMask*) { events.push_back(marker.isVisible() ? "exit shown" : "exit hidden"); };
  window.show();
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  first->setFocus(Qt::TabFocusReason);
  EXPECT_TRUE(marker.isVisible());
  // The marker sits 2 pixels left of the edit and centred on its height: x is 40 - 10 - 2 = 28, y
  // is 10 + 14 / 2 = 17.
  EXPECT_EQ(marker.pos(), QPoint(40 - 10 - 2, 10 + (22 - 8) / 2));
  second->setFocus(Qt::TabFocusReason);
  EXPECT_EQ(marker.pos(), QPoint(40 - 10 - 2, 50 + (22 - 8) / 2));
  first->setFocus(Qt::TabFocusReason);
  // Only the second edit has handlers. The marker is already shown when OnEnter runs and already
  // hidden when OnExit runs.
  EXPECT_EQ(events, (std::vector<std::string>{"enter shown", "exit hidden"}));
}

TEST(VeskListBox, HideScrollbarsAndFlatEdge) {
  TVeskListBox list;
  list.SetHideScrollbars(true);
  EXPECT_EQ(list.verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  EXPECT_EQ(list.horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  list.SetHideScrollbars(false);
  EXPECT_EQ(list.verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
  TVeskStringGrid grid;
  // Starts without a frame, so the Panel shape checked below must come from ApplyFlatEdge.
  grid.setFrameShape(QFrame::NoFrame);
  ApplyFlatEdge(grid);
  EXPECT_EQ(grid.frameShape(), QFrame::Panel);
  EXPECT_EQ(grid.frameShadow(), QFrame::Sunken);
  EXPECT_EQ(grid.lineWidth(), 1);
}
