// Focus behaviour of the combo's drop-down on a real X server (run through
// xvfb-run with QT_QPA_PLATFORM=xcb): the list shows without taking the
// focus or activating, keys go on into the edit, a click in the list chooses
// and closes, a press elsewhere closes. Without a display the program skips
// (exit code 77).
#include "controls/ListBoxCombo.h"

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QLabel>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstdio>

namespace {

struct FocusDialog {
  QDialog dialog;
  TIncCombo* combo;
  QLabel* label;
  QLineEdit* other;

  explicit FocusDialog(bool modal = false) {
    dialog.setModal(modal);
    auto* layout = new QVBoxLayout(&dialog);
    combo = new TIncCombo(&dialog);
    combo->SetItems({"Open", "Opened", "Closed"});
    label = new QLabel("Nothing to focus here", &dialog);
    label->setMinimumHeight(40);
    other = new QLineEdit(&dialog);
    layout->addWidget(combo);
    layout->addWidget(label);
    layout->addWidget(other);
    dialog.setGeometry(100, 100, 260, 200);
    dialog.show();
    dialog.activateWindow();
  }
  bool Ready() {
    if (!QTest::qWaitForWindowActive(&dialog)) return false;
    combo->setFocus(Qt::TabFocusReason);
    return QTest::qWaitFor([&] { return combo->hasFocus(); });
  }
  // Keys go where the window system sends them: the focus widget of the
  // active window.
  void Type(const QString& keys) {
    QWidget* target = QApplication::focusWidget();
    ASSERT_NE(target, nullptr);
    QTest::keyClicks(target, keys);
  }
  void Key(Qt::Key key) {
    QWidget* target = QApplication::focusWidget();
    ASSERT_NE(target, nullptr);
    QTest::keyClick(target, key);
  }
  // Waits long enough for the X server's focus and activation events.
  static void Settle() { QTest::qWait(150); }
};

}   // namespace

TEST(ComboFocusXcb, ListShowsWhileTheEditKeepsFocusAndTyping) {
  FocusDialog d;
  ASSERT_TRUE(d.Ready());
  d.Key(Qt::Key_Down);
  TIncDropDownList* list = d.combo->DropDownList();
  ASSERT_NE(list, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(list));
  FocusDialog::Settle();

  EXPECT_TRUE(list->isVisible());
  EXPECT_EQ(QApplication::activeWindow(), &d.dialog);
  EXPECT_EQ(QGuiApplication::focusWindow(), d.dialog.windowHandle());
  EXPECT_EQ(QApplication::focusWidget(), d.combo);
  EXPECT_TRUE(d.combo->hasFocus());
  EXPECT_FALSE(list->isActiveWindow());
  // On the combo's screen, just below it.
  EXPECT_EQ(list->screen(), d.combo->screen());
  EXPECT_EQ(list->geometry().top(), d.combo->mapToGlobal(QPoint(0, d.combo->height())).y());

  d.Type("c");   // typing goes on into the edit and moves the list's row
  FocusDialog::Settle();
  EXPECT_EQ(d.combo->text(), "Closed");
  EXPECT_EQ(list->currentRow(), 2);
  EXPECT_TRUE(list->isVisible());
  d.Key(Qt::Key_Up);
  EXPECT_EQ(d.combo->text(), "Opened");
  EXPECT_TRUE(d.combo->hasFocus());
  EXPECT_EQ(QApplication::activeWindow(), &d.dialog);
}

TEST(ComboFocusXcb, ClickInTheListChoosesAndCloses) {
  FocusDialog d;
  ASSERT_TRUE(d.Ready());
  // Opened by a click on the combo button, as a person would.
  const QPoint button = d.combo->ButtonRect().center();
  QTest::mouseClick(d.dialog.windowHandle(), Qt::LeftButton, Qt::NoModifier, d.combo->mapTo(&d.dialog, button));
  TIncDropDownList* list = d.combo->DropDownList();
  ASSERT_NE(list, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(list));
  FocusDialog::Settle();
  EXPECT_TRUE(d.combo->hasFocus());

  const QRect row = list->visualRect(list->model()->index(2, 0));
  const QPoint at = list->viewport()->mapTo(list, row.center());
  QTest::mouseClick(list->windowHandle(), Qt::LeftButton, Qt::NoModifier, at);
  FocusDialog::Settle();
  EXPECT_EQ(d.combo->text(), "Closed");
  EXPECT_EQ(d.combo->ItemIndex(), 2);
  EXPECT_FALSE(d.combo->DroppedDown());
  EXPECT_TRUE(d.combo->hasFocus());
  EXPECT_EQ(QApplication::activeWindow(), &d.dialog);
}

// The same in a modal dialog (the Filter dialog of the list header's menu is
// one), with the X server's own pointer: a press and release on a row of the
// list chooses it.
TEST(ComboFocusXcb, ARealClickInTheListOfAModalDialogChooses) {
  const QString xdotool = QStandardPaths::findExecutable("xdotool");
  if (xdotool.isEmpty()) GTEST_SKIP() << "xdotool is not installed";
  FocusDialog d(true);
  ASSERT_TRUE(d.Ready());
  ASSERT_TRUE(d.dialog.isModal());
  auto click = [&](QPoint global) {
    ASSERT_EQ(QProcess::execute(xdotool, {"mousemove", "--sync", QString::number(global.x()),
                                          QString::number(global.y()), "click", "1"}),
              0);
  };
  click(d.combo->mapToGlobal(d.combo->ButtonRect().center()));
  TIncDropDownList* list = nullptr;
  ASSERT_TRUE(QTest::qWaitFor([&] {
    list = d.combo->DropDownList();
    return list && list->isVisible();
  }));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(list));
  FocusDialog::Settle();
  const QRect row = list->visualRect(list->model()->index(2, 0));
  click(list->viewport()->mapToGlobal(row.center()));
  EXPECT_TRUE(QTest::qWaitFor([&] { return d.combo->text() == "Closed"; })) << d.combo->text().toStdString();
  EXPECT_TRUE(QTest::qWaitFor([&] { return !d.combo->DroppedDown(); }));
  EXPECT_TRUE(d.combo->hasFocus());
}

TEST(ComboFocusXcb, PressElsewhereOrMovingTheWindowCloses) {
  FocusDialog d;
  ASSERT_TRUE(d.Ready());
  d.Key(Qt::Key_Down);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(d.combo->DropDownList()));
  FocusDialog::Settle();

  // A press on a control that takes no focus: only the cancel notice closes.
  QTest::mouseClick(d.dialog.windowHandle(), Qt::LeftButton, Qt::NoModifier,
                    d.label->mapTo(&d.dialog, d.label->rect().center()));
  FocusDialog::Settle();
  EXPECT_FALSE(d.combo->DroppedDown());
  EXPECT_TRUE(d.combo->hasFocus());

  d.Key(Qt::Key_Down);
  ASSERT_TRUE(d.combo->DroppedDown());
  d.dialog.move(d.dialog.pos() + QPoint(30, 20));
  EXPECT_TRUE(QTest::qWaitFor([&] { return !d.combo->DroppedDown(); }));

  d.Key(Qt::Key_Down);
  ASSERT_TRUE(d.combo->DroppedDown());
  FocusDialog::Settle();
  // A press in another control moves the focus there and closes the list.
  QTest::mouseClick(d.dialog.windowHandle(), Qt::LeftButton, Qt::NoModifier,
                    d.other->mapTo(&d.dialog, d.other->rect().center()));
  FocusDialog::Settle();
  EXPECT_FALSE(d.combo->DroppedDown());
  EXPECT_TRUE(d.other->hasFocus());
}

TEST(ComboFocusXcb, MiddleClickPasteTakesThePastePath) {
  FocusDialog d;
  ASSERT_TRUE(d.Ready());
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (!clipboard->supportsSelection()) GTEST_SKIP() << "no selection clipboard";
  d.combo->SetItemIndex(2);
  const QPoint at = d.combo->mapTo(&d.dialog, QPoint(4, d.combo->height() / 2));
  clipboard->setText("xyz", QClipboard::Selection);
  QTest::mouseClick(d.dialog.windowHandle(), Qt::MiddleButton, Qt::NoModifier, at);
  FocusDialog::Settle();
  EXPECT_EQ(d.combo->text(), "Closed");   // leads to no item: refused, text kept

  d.combo->clear();
  clipboard->setText("clo\nsed", QClipboard::Selection);
  QTest::mouseClick(d.dialog.windowHandle(), Qt::MiddleButton, Qt::NoModifier, at);
  FocusDialog::Settle();
  EXPECT_EQ(d.combo->text(), "Closed");
}

TEST(ComboFocusXcb, AnotherWindowActivatedCloses) {
  FocusDialog d;
  ASSERT_TRUE(d.Ready());
  d.Key(Qt::Key_Down);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(d.combo->DropDownList()));
  QWidget other;
  other.setGeometry(500, 100, 100, 80);
  other.show();
  other.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
  EXPECT_TRUE(QTest::qWaitFor([&] { return !d.combo->DroppedDown(); }));
}

int main(int argc, char** argv) {
  // Needs an X display (xvfb-run provides one); skip without it.
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) {
    std::puts("No X display: the focus tests are skipped (run them through xvfb-run).");
    return 77;
  }
  qputenv("QT_QPA_PLATFORM", "xcb");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
