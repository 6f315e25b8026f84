// The Related page of the work-request window: the grid of relations with
// the other request's title, relating and unrelating through the page, the
// refusals of the data module's checks, a relation to a request that is gone,
// and Goto.
#include "ProbFormFixture.h"

#include "client/ProbForm.h"
#include "controls/Edits.h"
#include "controls/RuleControl.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTableWidget>

namespace {

// Opens the window on request 17 and compares what its relation grid shows with the relation rows
// stored. Relations needed from the start are stored before Open; others are made by clicks, with
// Choose answering the relate dialog. Select must come before a delete or a Goto, since both act
// on the grid's current row. Boxes empties the dialog record as it reads it, so each check sees
// just the boxes shown since the last one.
class ProbFormRelatedTest : public ProbFormFixture {
 protected:
  void SetUp() override {
    ProbFormFixture::SetUp();
    // Requests 17 to 19 exist for each test; 55 and 99 are used below as ids without a request.
    AddRequest(17, "Printer");
    AddRequest(18, "Scanner");
    AddRequest(19, "Toner");
  }
  // The grid's rows, cells joined by "|".
  static std::vector<std::string> Grid(TProbForm& form) {
    std::vector<std::string> rows;
    QTableWidget* grid = form.RelGrid();
    for (int r = 0; r < grid->rowCount(); ++r) {
      std::string row;
      // A cell without an item counts as empty text, so a blank row of three columns reads "||".
      for (int c = 0; c < grid->columnCount(); ++c)
        row += (c ? "|" : "") + (grid->item(r, c) ? grid->item(r, c)->text().toStdString() : std::string());
      rows.push_back(row);
    }
    return rows;
  }
  std::vector<std::string> Boxes() {
    std::vector<std::string> boxes;
    for (const auto& call : Dialogs.Calls()) boxes.push_back(call.Caption + ": " + call.Text);
    Dialogs.ClearCalls();
    return boxes;
  }
  // "Add Relationship" answered with the other id and the kind's button.
  static TDialogScript::TStep Choose(const char* other, const char* button) {
    // The step runs later, when the dialog opens, and holds just the two pointers, so the text
    // must outlive the script; string literals do.
    return [other, button](QDialog& dialog) {
      EXPECT_EQ(dialog.windowTitle().toStdString(), "Add Relationship");
      QTest::keyClicks(dialog.findChild<TVeskEdit*>("ID"), other);
      dialog.findChild<QRadioButton*>(button)->click();
      QTest::mouseClick(dialog.findChild<QPushButton*>("OKButton"), Qt::LeftButton);
      return int(mrOk);
    };
  }
  // Column 0 holds the other request's id. An id that is not in the grid leaves the current row as
  // it was.
  static void Select(TProbForm& form, const std::string& id) {
    for (int r = 0; r < form.RelGrid()->rowCount(); ++r)
      if (form.RelGrid()->item(r, 0)->text().toStdString() == id) form.RelGrid()->setCurrentCell(r, 0);
  }
};

TEST_F(ProbFormRelatedTest, ARequestWithoutRelationsShowsOneEmptyRow) {
  TProbForm& form = Open("17");
  EXPECT_EQ(Grid(form), (std::vector<std::string>{"||"}));
  // The tab counts relations, not grid rows: the one blank row still gives 0.
  EXPECT_EQ(form.Pages()->tabText(3).toStdString(), " Related - 0 ");
  EXPECT_FALSE(form.RelatedButton("GotoRelButton")->isEnabled());
  EXPECT_FALSE(form.RelatedButton("DeleteRelButton")->isEnabled());
  EXPECT_TRUE(form.RelatedButton("AddRelButton")->isEnabled());
  EXPECT_EQ(form.RelGrid()->horizontalHeaderItem(2)->text().toStdString(), "Relationship");
}

TEST_F(ProbFormRelatedTest, RelatingAndUnrelatingFromThePage) {
  TProbForm& form = Open("17");
  {
    TDialogScript script;
    script.Then(Choose("18", "PeerButton"));
    script.Then(Choose("19", "ChildButton"));
    form.AddRelButtonClick();
    form.AddRelButtonClick();
  }
  // Each relation is stored as two mirrored rows, one under each request: peer with peer, child
  // with parent. Two relations therefore give four rows, and the grid of 17 shows the two filed
  // under 17.
  EXPECT_EQ(Rows(), (std::set<TRow>{{17, rkPeer, 18}, {18, rkPeer, 17}, {17, rkChild, 19}, {19, rkParent, 17}}));
  EXPECT_EQ(Grid(form), (std::vector<std::string>{"18|Scanner|Peer", "19|Toner|Child"}));
  EXPECT_EQ(form.RelatedRows(), (std::vector<std::string>{"Peer 18", "Child 19"}));
  EXPECT_EQ(form.Pages()->tabText(3).toStdString(), " Related - 2 ");
  EXPECT_TRUE(form.RelatedButton("DeleteRelButton")->isEnabled());
  // The save after relating stamps the request as changed.
  ASSERT_TRUE(form.Editing());
  // The relation rows were already there before this save; relating also left the request in edit.
  ASSERT_TRUE(form.SaveButtonClick());
  EXPECT_FALSE(Db().QueryValue("SELECT " + QuoteIdent(fldUpdated) + " FROM " + QuoteIdent(tblLog) + " WHERE " +
                                   QuoteIdent(fldID) + " = 17",
                               {})
                   .IsNull());

  Dialogs.SetMessageAnswer(mrYes);
  struct TCase {
    std::string Other, Question;
    std::set<TRow> Left;
  };
  // The cases build on each other, so their order matters: deleting 19 takes the four rows to the
  // peer pair, and deleting 18 takes that to none.
  const TCase cases[] = {
      {"19", "Delete parent / child relationship?", {{17, rkPeer, 18}, {18, rkPeer, 17}}},
      {"18", "Delete peer relationship?", {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Other);
    Select(form, c.Other);
    form.DeleteRelationClick();
    EXPECT_EQ(Boxes(), (std::vector<std::string>{"Confirm Delete Relationship: " + c.Question}));
    EXPECT_EQ(Rows(), c.Left);
  }
  EXPECT_EQ(Grid(form), (std::vector<std::string>{"||"}));
}

TEST_F(ProbFormRelatedTest, RefusedRelationsWriteNothing) {
  AddParent(18, 19);   // 18 has a parent already
  struct TCase {
    std::string Name;
    const char* Other;
    const char* Button;
    std::string Box;
  };
  // Choosing 18 as a child would make 17 its second parent after 19, which is why the refusal
  // names 18 and not 17.
  const TCase cases[] = {
      {"itself", "17", "PeerButton", "Cannot Relate: Cannot relate an item to itself."},
      {"second parent", "18", "ChildButton",
       "Cannot Relate: Cannot relate items.\rWork Request 18 already has a parent."},
      {"missing", "99", "PeerButton", "Not Found: Cannot relate items.\rRecord does not exist: 99."},
  };
  TProbForm& form = Open("17");
  // The table is not empty here, as it holds the relation of 18 and 19, so refusals are measured
  // against a snapshot.
  const std::set<TRow> before = Rows();
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TDialogScript script;
    script.Then(Choose(c.Other, c.Button));
    form.AddRelButtonClick();
    EXPECT_EQ(Boxes(), (std::vector<std::string>{c.Box}));
    EXPECT_EQ(Rows(), before);
  }
  // A request with a parent is not offered a second one.
  OpenWorkRequest(nullptr, "18", false);
  // The same window now shows 18, so form is still the one to click.
  TDialogScript script;
  script.Then([](QDialog& dialog) {
    EXPECT_FALSE(dialog.findChild<QRadioButton*>("ParentButton")->isEnabled());
    return int(mrCancel);
  });
  form.AddRelButtonClick();
  EXPECT_EQ(Rows(), before);
}

TEST_F(ProbFormRelatedTest, ARelationToAMissingRequestShowsItsIdAndCanBeDeleted) {
  AddPeer(17, 55);   // 55 is no request
  // Unlike AddPeer, this stores a single row, with no mirror under 18.
  AddRow(17, rkDependant, 18);
  TProbForm& form = Open("17");
  // The peer 55 stands above 18, so the rows are not in id order.
  EXPECT_EQ(Grid(form), (std::vector<std::string>{"55|(not found)|Peer", "18|Scanner|Dependant"}));

  // A row shown as "Dependant" is not deleted: no question, nothing removed.
  Select(form, "18");
  form.DeleteRelationClick();
  EXPECT_TRUE(Boxes().empty());
  EXPECT_EQ(Rows(), (std::set<TRow>{{17, rkPeer, 55}, {55, rkPeer, 17}, {17, rkDependant, 18}}));

  Dialogs.SetMessageAnswer(mrYes);
  Select(form, "55");
  form.DeleteRelationClick();
  // Both rows of the peer pair go, including the one filed under 55.
  EXPECT_EQ(Rows(), (std::set<TRow>{{17, rkDependant, 18}}));
  EXPECT_EQ(Grid(form), (std::vector<std::string>{"18|Scanner|Dependant"}));
}

TEST_F(ProbFormRelatedTest, GotoMovesToTheRelatedRequestOrSaysItIsGone) {
  AddPeer(17, 18);
  AddPeer(17, 55);
  TProbForm& form = Open("17");
  // The missing request comes first because the failed Goto stays on 17; after moving to 18, the
  // grid would no longer list 55.
  Select(form, "55");
  form.GotoRelated();
  EXPECT_EQ(Boxes(), (std::vector<std::string>{"Not Found: 55 not found"}));
  EXPECT_EQ(form.ShownID(), "17");
  Select(form, "18");
  form.GotoRelated();
  EXPECT_EQ(form.ShownID(), "18");
  EXPECT_EQ(Grid(form), (std::vector<std::string>{"17|Printer|Peer"}));
}

TEST_F(ProbFormRelatedTest, WithoutTheEditRightRelationsCanOnlyBeVisited) {
  // With no relation, Goto and Delete would be disabled anyway; this one makes the disabled Delete
  // depend on the right alone.
  AddPeer(17, 18);
  Host.Perm.SetGroup("Guest");
  TProbForm& form = Open("17");
  EXPECT_TRUE(form.RelatedButton("GotoRelButton")->isEnabled());
  EXPECT_FALSE(form.RelatedButton("DeleteRelButton")->isEnabled());
  EXPECT_FALSE(form.RelatedButton("AddRelButton")->isEnabled());
}

}   // namespace
