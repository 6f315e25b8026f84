// The title frame's in-place edit, the index tabs' groups, layout and clicks,
// the info grid's lines and columns, and the save dialog's extensions.
#include "controls/SmallControls.h"

#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

// The frame stands in a real window with a second field beside it, so that the box can show and
// keystrokes arrive as they would for a user. The test follows one frame through three edits, and
// each builds on the caption the last one left.
TEST(TitleFrameTest, EnterKeepsTheNewTitleAndEscRestoresTheOld) {
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  auto* title = new TTitleFrame(&window);
  auto* next = new QLineEdit(&window);
  layout->addWidget(title);
  layout->addWidget(next);
  title->SetCaption("Open requests");
  title->SetNextControl(next);
  int changes = 0;
  title->SetOnChange([&] { ++changes; });
  window.resize(300, 100);
  window.show();
  window.activateWindow();
  // Showing and activating a window is finished by events. They are handled here so that the click
  // below meets a visible frame.
  QApplication::processEvents();

  QTest::mouseClick(title, Qt::LeftButton, {}, title->rect().center());
  ASSERT_TRUE(title->Editing());
  EXPECT_TRUE(title->EditBox()->isVisible());
  EXPECT_EQ(title->EditBox()->text(), "Open requests");
  // Selecting the text makes the typed word replace it. Without this the keystrokes would be mixed
  // in with the old caption.
  title->EditBox()->selectAll();
  QTest::keyClicks(title->EditBox(), "Late");
  EXPECT_EQ(title->Caption(), "Late");   // each keystroke reaches the caption
  // Esc goes back to the caption from before the edit began, not to the state before the last
  // keystroke.
  QTest::keyClick(title->EditBox(), Qt::Key_Escape);
  EXPECT_EQ(title->Caption(), "Open requests");
  EXPECT_TRUE(title->Editing());   // Esc restores without ending
  title->EditBox()->selectAll();
  QTest::keyClicks(title->EditBox(), "Late ones");
  QTest::keyClick(title->EditBox(), Qt::Key_Return);
  EXPECT_FALSE(title->Editing());
  EXPECT_FALSE(title->EditBox()->isVisible());
  EXPECT_EQ(title->Caption(), "Late ones");
  // The caption took on many values on the way, through two typed words and a restore, yet the
  // handler ran once. It reports a finished edit, not single keystrokes.
  EXPECT_EQ(changes, 1);
  EXPECT_TRUE(title->Changed());

  // CancelEdit puts the old caption back; a caption set from outside hides the box.
  title->EditTitle();
  title->EditBox()->setText("Scratch");
  // The caption to fall back on is that of the last accepted edit, "Late ones", not the "Open
  // requests" of the first one.
  title->CancelEdit();
  EXPECT_EQ(title->Caption(), "Late ones");
  title->EditTitle();
  title->SetCaption("From the program");
  EXPECT_FALSE(title->Editing());
  EXPECT_FALSE(title->EditBox()->isVisible());
}

// The caption is far wider than the frame, so the box has to be cut down to fit. The limit is 60 -
// 2 - 2 - 8 = 48 pixels.
TEST(TitleFrameTest, TheEditBoxStaysInsideANarrowFrame) {
  TTitleFrame title;
  title.resize(60, 27);
  title.SetCaption("A rather long list title");
  title.EditTitle();
  const QRect box = title.EditBox()->geometry();
  EXPECT_LE(box.width(), 60 - 2 - 2 - 8);
  EXPECT_GE(box.height(), 1);
  title.resize(400, 27);
  title.UpdateHeight();
  // The expected height is worked out from the frame's own text height, so the check holds
  // whatever font the machine has.
  EXPECT_EQ(title.height(), title.GetTextHeight() + 6);
}

TEST(IndexTabsTest, TheAlphabetIsDividedByTheTable) {
  struct Case {
    int Letters;
    QStringList Groups;
  };
  const Case cases[] = {
      {1, {"A-Z"}},
      {2, {"ABCDEFGHIJKL", "MNOPQRSTUVWXYZ"}},
      {4, {"ABCDEFG", "HIJKLM", "NOPQRS", "TUVWXYZ"}},
      {13, {"AB", "CD", "EF", "GH", "IJ", "KL", "MNO", "PQ", "RS", "T", "UV", "WX", "YZ"}},
  };
  for (const Case& c : cases) EXPECT_EQ(TIndexTabs::LetterGroups(c.Letters), c.Groups) << c.Letters;
  // From two groups on, the joined groups must give the alphabet again, which shows that no letter
  // is lost, doubled or out of order. One group is left out because its entry is the short form
  // "A-Z".
  for (int letters = 2; letters <= 26; ++letters) {
    const QStringList groups = TIndexTabs::LetterGroups(letters);
    EXPECT_EQ(groups.size(), letters);
    EXPECT_EQ(groups.join(""), "ABCDEFGHIJKLMNOPQRSTUVWXYZ") << letters;
  }
  // Text height 12 (buttons 16 high), gap 2, no border: 100 pixels fit (100 + 2) / 18 = 5.
  EXPECT_EQ(TIndexTabs::FitButtons(100, 16, 2, 0), 5);
  // The sum alone would give (10 + 2) / 18 = 0 buttons here and 111 in the next line, so both
  // limits are reached.
  EXPECT_EQ(TIndexTabs::FitButtons(10, 16, 2, 0), 2);      // never fewer than two
  EXPECT_EQ(TIndexTabs::FitButtons(2000, 16, 2, 0), 27);   // never more than 27
}

TEST(IndexTabsTest, CaptionsShortenWhenTooWide) {
  TIndexTabs tabs;
  tabs.resize(200, 100);
  // Button 0 holds the digits, so letter group n stands at index n. The second argument is the
  // number of letter groups.
  EXPECT_EQ(tabs.GetButtonCaption(0, 4), "123");
  EXPECT_EQ(tabs.GetButtonCaption(1, 4), "abcdefg");
  tabs.SetUpperCase(true);
  EXPECT_EQ(tabs.GetButtonCaption(1, 4), "ABCDEFG");
  tabs.resize(20, 100);
  // At 20 pixels the seven letters no longer fit, and the first and last are joined by a hyphen. A
  // group of one letter, as with 26 groups below, has nothing to shorten.
  EXPECT_EQ(tabs.GetButtonCaption(1, 4), "A-G");
  EXPECT_EQ(tabs.GetButtonCaption(4, 4), "T-Z");
  EXPECT_EQ(tabs.GetButtonCaption(1, 1), "A-Z");
  EXPECT_EQ(tabs.GetButtonCaption(1, 26), "A");
}

TEST(IndexTabsTest, AClickFiresOnlyWhenReleasedOnThePressedButton) {
  TIndexTabs tabs;
  tabs.resize(35, 300);
  tabs.SetUpperCase(true);
  std::vector<std::pair<int, QString>> clicks;
  tabs.SetOnButtonClick([&](TIndexTabs*, int index, const QString& caption) { clicks.emplace_back(index, caption); });
  const QPoint second = tabs.ButtonRect(2).center();
  QTest::mouseClick(&tabs, Qt::LeftButton, {}, second);
  ASSERT_EQ(clicks.size(), 1u);
  EXPECT_EQ(clicks[0].first, 2);
  EXPECT_EQ(clicks[0].second, tabs.ButtonCaption(2));
  // Pressed on one button, released on another: no click.
  QTest::mousePress(&tabs, Qt::LeftButton, {}, tabs.ButtonRect(1).center());
  EXPECT_EQ(tabs.PressedButton(), 1);
  QTest::mouseRelease(&tabs, Qt::LeftButton, {}, tabs.ButtonRect(3).center());
  EXPECT_EQ(clicks.size(), 1u);
  // The release ends the press even though it brings no click, so a later release cannot be
  // matched with an old press.
  EXPECT_EQ(tabs.PressedButton(), -1);
  const QImage picture = tabs.grab().toImage();
  EXPECT_FALSE(picture.isNull());
}

TEST(InfoGridTest, LinesAndColumns) {
  TInfoGrid grid;
  grid.resize(300, 200);
  EXPECT_EQ(grid.LastLine(), -1);
  // An empty grid still has one row. The first line fills it, which is why four lines below give
  // four rows and not five.
  EXPECT_EQ(grid.rowCount(), 1);
  const int narrow = grid.AddLine("User", "ann");
  grid.AddLine("-", "-");
  const int wide = grid.AddLine("Database folder", "/srv/kestro");
  grid.AddBlankLine();
  EXPECT_EQ(grid.LastLine(), 3);
  EXPECT_EQ(grid.rowCount(), 4);
  EXPECT_EQ(grid.Cell(2, 1), "/srv/kestro");
  EXPECT_GT(wide, narrow);
  grid.SetMinCol1Width(20);
  grid.SizeColumns(true);
  EXPECT_EQ(grid.columnWidth(0), wide);   // the caption wider than the minimum widens the column
  grid.SetMinCol1Width(500);
  grid.SizeColumns(false);
  EXPECT_EQ(grid.columnWidth(0), 500);
  grid.ClearLines();
  EXPECT_EQ(grid.LastLine(), -1);
  EXPECT_EQ(grid.Cell(0, 0), "");
  EXPECT_FALSE(grid.grab().isNull());
}

TEST(SaveDialogTest, TheTypedNameFollowsTheChosenType) {
  const QStringList extensions{".pkl", ".pkx"};
  struct Case {
    const char* Name;
    int Position;
    const char* Expected;
  };
  for (const Case& c :
       {Case{"Report1.pkl", 2, "Report1.pkx"}, Case{"Report1.pkl", 3, "Report1"}, Case{"Report1", 1, "Report1.pkl"},
        Case{"", 1, ""}, Case{"/home/me/v1.2/Report1.pkx", 1, "/home/me/v1.2/Report1.pkl"},
        Case{"/home/me/v1.2/Report1", 2, "/home/me/v1.2/Report1.pkx"}}) {
    // Positions count from 1, so 1 is ".pkl" and 2 is ".pkx". Position 3 has no extension and the
    // name loses its own. An empty name stays empty, and the dot in the folder "v1.2" is not taken
    // for an extension.
    EXPECT_EQ(FollowFilterExtension(c.Name, extensions, c.Position), c.Expected) << c.Name;
  }
  TVeskSavedlg dialog;
  dialog.SetFileExtensions(extensions);
  dialog.setNameFilters({"Report (*.pkl)", "Layout (*.pkx)"});
  auto* box = dialog.findChild<QLineEdit*>("fileNameEdit");
  ASSERT_NE(box, nullptr);
  box->setText("Report1.pkl");
  dialog.selectNameFilter("Layout (*.pkx)");
  dialog.ApplyFilterExtension();
  EXPECT_EQ(box->text(), "Report1.pkx");
}

}   // namespace
