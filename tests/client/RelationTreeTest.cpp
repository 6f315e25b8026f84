// The relationship tree window: the lines it builds (levels, order, statuses,
// peers), items with two parents and loops of links, its buttons, Delete on
// tree and peer lines, and the work-request window it moves and opens.
#include "RelationFixture.h"

#include "controls/AppHandlers.h"
#include "controls/Edits.h"

#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>

#include <cstdlib>

namespace {

class RelationTreeTest : public RelationFixture {
 protected:
  std::vector<std::string> Errors;
  TAppErrorHandler FPreviousHandler;

  void SetUp() override {
    ClientFixture::SetUp();
    FPreviousHandler = SetAppErrorHandler([this](const std::string& message) { Errors.push_back(message); });
  }
  void TearDown() override {
    SetAppErrorHandler(FPreviousHandler);
    RelationFixture::TearDown();
  }
  // The small project: 100 with children 30000000 (status Closed) and 200;
  // 200 with child 300; 200's peer 400. Children stored out of order.
  void AddProject() {
    AddRequest(100, "Project", "Open");
    AddRequest(200, "Design", "Working");
    AddRequest(30000000, "Hardware", "Closed");
    AddRequest(300, "Drawings", "Open");
    AddRequest(400, "Budget", "Hold");
    AddParent(30000000, 100);
    AddParent(200, 100);
    AddParent(300, 200);
    AddPeer(200, 400);
  }
  TDetailTreeForm& Tree() { return *DetailTreeForm(); }
  // Each line of the widget as "<depth>|<item>|<status>", in order.
  std::vector<std::string> Shown() {
    std::vector<std::string> shown;
    for (int line = 1; line <= Tree().LineCount(); ++line) {
      QTreeWidgetItem* item = Tree().LineItem(line);
      int depth = 0;
      for (auto* up = item->parent(); up; up = up->parent()) ++depth;
      shown.push_back(std::to_string(depth) + "|" + item->text(0).toStdString() + "|" + item->text(1).toStdString());
    }
    return shown;
  }
  void ClickLine(int line, bool twice = false) {
    QTreeWidget* outline = Tree().Outline();
    QRect rect = outline->visualItemRect(Tree().LineItem(line));
    // A double click is a click followed by the double-click event.
    QTest::mouseClick(outline->viewport(), Qt::LeftButton, {}, rect.center());
    if (twice) QTest::mouseDClick(outline->viewport(), Qt::LeftButton, {}, rect.center());
  }
  struct TButtons {
    bool Open, Add, Delete;
    bool operator==(const TButtons&) const = default;
  };
  TButtons Buttons() {
    return {Tree().OpenButton()->isEnabled(), Tree().AddRelButton()->isEnabled(), Tree().DelRelButton()->isEnabled()};
  }
};

TEST_F(RelationTreeTest, ShowsTheWholeTreeWithStatusesAndPeers) {
  AddProject();
  ASSERT_TRUE(ShowRelationshipTree(200, true));
  ASSERT_NE(DetailTreeForm(), nullptr);
  EXPECT_TRUE(Tree().isVisible());
  EXPECT_EQ(Tree().windowTitle().toStdString(), "Project Tree - Work Request 200");
  EXPECT_EQ(Shown(), (std::vector<std::string>{
                         "0|Tree|",
                         "1|100   Project|Open",
                         "2|200   Design|Working",
                         "3|300   Drawings|Open",
                         "2|30000000   Hardware|Closed",
                         "0|Peers of Work Request 200|",
                         "1|400   Budget|Hold",
                     }));
  EXPECT_EQ(Tree().Lines()[2], "  200   Design");   // one blank per level
  EXPECT_EQ(Tree().RootID(), 100);
  EXPECT_EQ(Tree().PeersLine(), 6);
  EXPECT_EQ(Tree().CurrentLine(), 3);   // the shown request's line
  EXPECT_EQ(Tree().Outline()->headerItem()->text(0), "Item");
  EXPECT_EQ(Tree().Outline()->headerItem()->text(1), "Status");
  EXPECT_EQ(ClientWindow(TWindowKind::Tree), DetailTreeForm());

  // A request without relations: itself, then "None".
  AddRequest(500, "Alone", "New");
  ASSERT_TRUE(ShowRelationshipTree(500, false));
  EXPECT_EQ(Shown(),
            (std::vector<std::string>{"0|Tree|", "1|500   Alone|New", "0|Peers of Work Request 500|", "1|None|"}));
  EXPECT_EQ(Tree().CurrentLine(), 2);

  // The work-request window's walk: descendants in reverse order, the root last.
  std::vector<std::string> lines;
  std::vector<int64_t> ids;
  ASSERT_TRUE(Tree().BuildTree(100, &lines, " - ", true, &ids));
  EXPECT_EQ(ids, (std::vector<int64_t>{30000000, 300, 200, 100}));
  EXPECT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[1], " 100 - Project");
  std::string message;
  EXPECT_EQ(Tree().CollectParents(300, ids, message), 100);
  EXPECT_EQ(ids, (std::vector<int64_t>{100, 200, 300}));
}

TEST_F(RelationTreeTest, AHiddenOrMissingWindowIsNotBuiltWithoutShow) {
  AddProject();
  EXPECT_TRUE(ShowRelationshipTree(200, false));
  EXPECT_EQ(DetailTreeForm(), nullptr);
  ASSERT_TRUE(ShowRelationshipTree(200, true));
  Tree().close();
  EXPECT_FALSE(Tree().isVisible());
  EXPECT_TRUE(ShowRelationshipTree(100, false));
  EXPECT_EQ(Tree().CurrentID(), 200);   // left as it was
  EXPECT_FALSE(Tree().Refreshing());
}

TEST_F(RelationTreeTest, AnItemWithTwoParentsShowsOnlyTheTreeHeadingAndItsPeers) {
  AddProject();
  AddRequest(600, "Shared", "Open");
  AddRequest(700, "Other project", "Open");
  AddParent(600, 100);
  AddParent(600, 700);
  AddPeer(600, 400);
  ASSERT_TRUE(ShowRelationshipTree(600, true));
  EXPECT_EQ(Shown(), (std::vector<std::string>{"0|Tree|", "0|Peers of Work Request 600|", "1|400   Budget|Hold"}));
  EXPECT_EQ(Tree().RootID(), -1);
  EXPECT_EQ(Tree().RootMessage(), "Item 600 has more than one parent.");
  EXPECT_TRUE(Errors.empty());
  // A child of that item walks up into the same stop.
  AddRequest(800, "Below", "Open");
  AddParent(800, 600);
  ASSERT_TRUE(ShowRelationshipTree(800, false));
  EXPECT_EQ(Tree().RootMessage(), "Item 600 has more than one parent.");
}

// A request deleted from the middle of a tree has no line, but what hangs
// below it is still walked: the closing checks see every descendant.
TEST_F(RelationTreeTest, WhatHangsBelowADeletedRequestIsStillWalked) {
  AddProject();
  Db().ExecSQL("DELETE FROM " + QuoteIdent(tblLog) + " WHERE " + QuoteIdent(fldID) + " = 200");
  std::vector<std::string> lines;
  std::vector<int64_t> ids;
  ASSERT_TRUE(ShowRelationshipTree(100, true));
  ASSERT_NE(DetailTreeForm(), nullptr);
  ASSERT_TRUE(Tree().BuildTree(100, &lines, "   ", true, &ids));
  EXPECT_EQ(ids, (std::vector<int64_t>{30000000, 300, 100}));
  EXPECT_EQ(lines, (std::vector<std::string>{"Tree", " 100   Project", "   300   Drawings", "  30000000   Hardware"}));
}

TEST_F(RelationTreeTest, LoopsOfLinksEndWithLinksAreCorrupted) {
  for (int id : {1, 2, 3, 10, 11}) AddRequest(id, "R" + std::to_string(id));
  // Parent links 1 -> 2 -> 1.
  AddParent(1, 2);
  AddParent(2, 1);
  EXPECT_FALSE(ShowRelationshipTree(1, true));
  ASSERT_EQ(Errors.size(), 1u);
  EXPECT_EQ(Errors[0], "Links are corrupted.\rDelete the parent relationship for 1");
  ASSERT_NE(DetailTreeForm(), nullptr);
  EXPECT_TRUE(Tree().isEnabled());
  EXPECT_FALSE(Tree().Refreshing());

  // Child links only (no parent rows): 10 -> 11 -> 10 below a root 3.
  AddRow(3, rkChild, 10);
  AddRow(10, rkChild, 11);
  AddRow(11, rkChild, 10);
  try {
    Tree().BuildTree(3, nullptr, "   ", true, nullptr);
    FAIL() << "no error for a loop of child links";
  } catch (const EWorkDataError& error) {
    EXPECT_EQ(std::string(error.what()), "Links are corrupted.\rDelete the parent relationship for 10");
  }
  Errors.clear();
  EXPECT_FALSE(ShowRelationshipTree(3, true));
  ASSERT_EQ(Errors.size(), 1u);
  EXPECT_EQ(Errors[0], "Links are corrupted.\rDelete the parent relationship for 10");
  EXPECT_TRUE(Tree().isEnabled());
  // A link of an item to itself is a loop too.
  AddRow(2, rkChild, 2);
  EXPECT_THROW(Tree().BuildTree(2, nullptr, "   ", true, nullptr), EWorkDataError);
}

TEST_F(RelationTreeTest, ButtonsFollowTheLineAndTheRight) {
  AddProject();
  ASSERT_TRUE(ShowRelationshipTree(300, true));
  struct TCase {
    int Line;
    TButtons Expected;
  };
  // 1 Tree, 2 root 100, 3 200, 4 300, 5 30000000, 6 Peers of, 7 None.
  const TCase cases[] = {{1, {false, false, false}},
                         {2, {true, true, false}},
                         {4, {true, true, true}},
                         {6, {false, false, false}},
                         {7, {false, false, false}}};
  for (const auto& c : cases) {
    Tree().SelectLine(c.Line);
    EXPECT_EQ(Buttons(), c.Expected) << "line " << c.Line;
  }
  Host.Perm.SetGroup("Guest");
  Tree().SelectLine(4);
  EXPECT_EQ(Buttons(), (TButtons{true, false, false}));
}

TEST_F(RelationTreeTest, DeleteOnATreeLineRemovesTheLinkToTheLineAbove) {
  AddProject();
  ASSERT_TRUE(ShowRelationshipTree(200, true));
  Dialogs.SetMessageAnswer(mrYes);
  // 300 hangs under 200: that link goes; 200's own link to 100 stays.
  Tree().SelectLine(4);
  ASSERT_EQ(Tree().Outline()->currentItem()->text(0), "300   Drawings");
  Tree().DelRelButton()->click();
  EXPECT_EQ(Dialogs.Calls().back().Text, "Delete parent / child relationship?");
  auto rows = Rows();
  EXPECT_EQ(rows.count({300, 1, 200}), 0u);
  EXPECT_EQ(rows.count({200, 2, 300}), 0u);
  EXPECT_EQ(rows.count({200, 1, 100}), 1u);
  EXPECT_EQ(rows.size(), 6u);
  // The window stays on 200, now without 300.
  EXPECT_EQ(Tree().CurrentID(), 200);
  EXPECT_EQ(Shown(), (std::vector<std::string>{"0|Tree|", "1|100   Project|Open", "2|200   Design|Working",
                                               "2|30000000   Hardware|Closed", "0|Peers of Work Request 200|",
                                               "1|400   Budget|Hold"}));

  // The shown request's own line: its link to the root.
  Tree().SelectLine(3);
  Tree().DelRelButton()->click();
  EXPECT_EQ(Rows().count({200, 1, 100}), 0u);
  EXPECT_EQ(Shown()[1], "1|200   Design|Working");

  // Answering No removes nothing.
  Dialogs.SetMessageAnswer(mrNo);
  ASSERT_TRUE(ShowRelationshipTree(100, false));
  Tree().SelectLine(3);
  Tree().DelRelButton()->click();
  EXPECT_EQ(Rows().count({30000000, 1, 100}), 1u);
}

TEST_F(RelationTreeTest, DeleteOnAPeerLineRemovesThePeerLink) {
  AddProject();
  AddRequest(450, "Staff", "Open");
  AddPeer(200, 450);
  ASSERT_TRUE(ShowRelationshipTree(200, true));
  Dialogs.SetMessageAnswer(mrYes);
  ASSERT_EQ(Tree().LineItem(8)->text(0), "450   Staff");
  Tree().SelectLine(8);
  Tree().DelRelButton()->click();
  EXPECT_EQ(Dialogs.Calls().back().Text, "Delete peer relationship?");
  auto rows = Rows();
  EXPECT_EQ(rows.count({200, 0, 450}), 0u);
  EXPECT_EQ(rows.count({450, 0, 200}), 0u);
  EXPECT_EQ(rows.count({200, 0, 400}), 1u);
  EXPECT_EQ(Shown().back(), "1|400   Budget|Hold");
}

TEST_F(RelationTreeTest, ClicksMoveTheWorkRequestWindowAndOpenBringsItUp) {
  AddProject();
  ASSERT_TRUE(ShowRelationshipTree(200, true));
  Tree().resize(535, 360);
  SettleEvents();
  // No work-request window: a click moves nothing.
  ClickLine(4);
  EXPECT_TRUE(Host.Calls.empty());
  EXPECT_EQ(Tree().CurrentLine(), 4);

  Host.ShownID = "200";   // the window exists
  ClickLine(5);
  ASSERT_EQ(Host.Calls.size(), 1u);
  EXPECT_EQ(Host.Calls[0].Operation, "OpenWorkRequest");
  EXPECT_EQ(Host.Calls[0].Text, "30000000");
  EXPECT_FALSE(Host.Calls[0].Show);
  // Peers and headings do not move it.
  ClickLine(7);
  ClickLine(6);
  ClickLine(1);
  EXPECT_EQ(Host.Calls.size(), 1u);
  // A double click on a peer opens it and brings the window up.
  ClickLine(7, true);
  ASSERT_EQ(Host.Calls.size(), 2u);
  EXPECT_EQ(Host.Calls[1].Text, "400");
  EXPECT_TRUE(Host.Calls[1].Show);
  // So does Open.
  Tree().SelectLine(2);
  Tree().OpenButton()->click();
  EXPECT_EQ(Host.Calls.back().Text, "100");
  EXPECT_TRUE(Host.Calls.back().Show);
  // While the tree is refreshing, a click does nothing.
  Tree().SetRefreshing(true);
  ClickLine(3);
  Tree().SetRefreshing(false);
  EXPECT_EQ(Host.Calls.size(), 3u);
}

TEST_F(RelationTreeTest, AddRelatesTheShownRequestAndRebuilds) {
  AddProject();
  AddRequest(900, "Tooling", "Open");
  ASSERT_TRUE(ShowRelationshipTree(300, true));
  TDialogScript script;
  script.Then([](QDialog& dialog) {
    EXPECT_EQ(dialog.findChild<QLineEdit*>("TitleEdit")->text(), "300 Drawings");
    EXPECT_FALSE(dialog.findChild<QRadioButton*>("ParentButton")->isEnabled());   // 300 has a parent
    QTest::keyClicks(dialog.findChild<TVeskEdit*>("ID"), "900");
    dialog.findChild<QRadioButton*>("ChildButton")->click();
    QTest::mouseClick(dialog.findChild<QPushButton*>("OKButton"), Qt::LeftButton);
    return int(mrOk);
  });
  Tree().SelectLine(4);
  Tree().AddRelButton()->click();
  EXPECT_TRUE(Tree().isEnabled());
  EXPECT_EQ(Rows().count({300, 2, 900}), 1u);
  EXPECT_EQ(Rows().count({900, 1, 300}), 1u);
  EXPECT_EQ(Shown()[4], "4|900   Tooling|Open");
}

TEST_F(RelationTreeTest, Screenshot) {
  const char* folder = std::getenv("KESTRO_SCREENSHOT_DIR");
  if (!folder) GTEST_SKIP() << "set KESTRO_SCREENSHOT_DIR to save the screenshot";
  AddProject();
  ASSERT_TRUE(ShowRelationshipTree(200, true));
  Tree().resize(535, 360);
  SettleEvents();
  EXPECT_TRUE(Tree().grab().save(QString::fromUtf8(folder) + "/tree.png"));
}

}   // namespace
