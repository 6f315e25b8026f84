// The in-grid combo editor over a view of the fixture's Tasks rows: copies
// come from the model, never from moving the dataset, and the live combo
// edits the current record.
#include "LookupFixture.h"

#include "controls/GridEditors.h"

#include <QStandardItemModel>
#include <QHeaderView>
#include <QTableView>

namespace {

// Notes the text of every copy it paints.
class TRecordingDelegate : public TIncComboDelegate {
 public:
  using TIncComboDelegate::TIncComboDelegate;
  mutable std::map<int, QString> Painted;
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    Painted[index.row()] = CopyText(index);
    TIncComboDelegate::paint(painter, option, index);
  }
};

class GridEditorsTest : public LookupFixture {
 protected:
  QStandardItemModel Model{3, 2};
  QTableView* View = nullptr;
  TRecordingDelegate* Delegate = nullptr;
  int Scrolls = 0;
  void SetUp() override {
    LookupFixture::SetUp();
    for (int row = 0; row < 3; ++row) {
      Model.setItem(row, 0, new QStandardItem(QString::number(row + 1)));
      Model.setItem(row, 1, new QStandardItem(QString::fromStdString(Stored("Status", row + 1).AsString())));
    }
    View = new QTableView(Window.get());
    View->setModel(&Model);
    View->resize(380, 200);
    Delegate = new TRecordingDelegate(Source, "Status", View);
    Delegate->SetItems({"Open", "Closed", "Assigned"});
    View->setItemDelegateForColumn(1, Delegate);
    Tasks->AfterScroll.Add([this](TDataSet&) { ++Scrolls; });
  }
};

TEST_F(GridEditorsTest, PaintingCopiesNeverMovesTheRecordBeingEdited) {
  Tasks->Next();
  Tasks->Edit();
  Tasks->FieldByName("Status").SetAsString("Hold");
  Scrolls = 0;
  ShowWindow();
  View->grab();
  View->viewport()->repaint();
  SettleEvents();

  EXPECT_EQ(Delegate->Painted, (std::map<int, QString>{{0, "Open"}, {1, "Closed"}, {2, "Open"}}));
  EXPECT_EQ(Scrolls, 0);
  EXPECT_EQ(Tasks->State(), dsEdit);
  EXPECT_EQ(Tasks->FieldByName("Id").AsInteger(), 2);
  EXPECT_EQ(Tasks->FieldByName("Status").AsString(), "Hold");
  EXPECT_EQ(Stored("Status", 2), TValue("Closed"));   // neither posted nor cancelled

  // Values shown through their items.
  Delegate->SetUseValues(true);
  Delegate->SetValues({"O", "C", "A"});
  Model.item(2, 1)->setText("A");
  Model.item(1, 1)->setText("Z");
  Delegate->Painted.clear();
  View->viewport()->repaint();
  EXPECT_EQ(Delegate->Painted[2], "Assigned");
  EXPECT_EQ(Delegate->Painted[1], "");
  EXPECT_EQ(Tasks->State(), dsEdit);
}

// AlwaysShowEditing seTrue: the combo opens as soon as its column's cell
// becomes current in the focused view; seAuto waits for the view's triggers.
TEST_F(GridEditorsTest, AlwaysShowEditingOpensTheComboOnTheCurrentCell) {
  View->setEditTriggers(QAbstractItemView::NoEditTriggers);
  ShowWindow();
  View->setFocus();
  for (auto mode : {TIncComboDelegate::seAuto, TIncComboDelegate::seTrue}) {
    SCOPED_TRACE(mode);
    Delegate->SetAlwaysShowEditing(mode, View);
    View->setCurrentIndex(Model.index(0, 0));
    View->setFocus();
    View->setCurrentIndex(Model.index(1, 1));
    SettleEvents();
    const bool open = View->findChild<TDBIncCombo*>() && View->findChild<TDBIncCombo*>()->isVisible();
    EXPECT_EQ(open, mode == TIncComboDelegate::seTrue);
    View->setCurrentIndex(Model.index(0, 0));   // leaves the cell: the editor closes
    SettleEvents();
  }
}

// Fit-to-cell (the default) gives the combo the whole cell; without it the
// combo keeps its own height, centred in a taller cell.
TEST_F(GridEditorsTest, FitToCellSizesTheCombo) {
  View->verticalHeader()->setDefaultSectionSize(60);
  ShowWindow();
  for (bool fit : {true, false}) {
    SCOPED_TRACE(fit);
    Delegate->SetFitToCell(fit);
    const QModelIndex cell = Model.index(1, 1);
    View->setCurrentIndex(cell);
    View->edit(cell);
    SettleEvents();
    auto* combo = View->findChild<TDBIncCombo*>();
    ASSERT_NE(combo, nullptr);
    const QRect rect = View->visualRect(cell);
    if (fit) {
      EXPECT_EQ(combo->geometry(), rect);
    } else {
      EXPECT_LT(combo->height(), rect.height());
      EXPECT_EQ(combo->geometry().center().y(), rect.center().y());
    }
    View->closePersistentEditor(cell);
    View->setCurrentIndex(Model.index(0, 0));
    SettleEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

TEST_F(GridEditorsTest, TheLiveComboEditsTheCurrentRecord) {
  Tasks->Next();   // the view's current row is the dataset's record
  ShowWindow();
  const QModelIndex cell = Model.index(1, 1);
  View->setCurrentIndex(cell);
  View->edit(cell);
  SettleEvents();
  auto* combo = qobject_cast<TDBIncCombo*>(View->indexWidget(cell));
  if (!combo) combo = View->findChild<TDBIncCombo*>();
  ASSERT_NE(combo, nullptr);
  EXPECT_EQ(combo->text(), "Closed");
  EXPECT_EQ(combo->Field(), Tasks->FindField("Status"));
  combo->setFocus();
  SettleEvents();
  combo->selectAll();
  QTest::keyClicks(combo, "as");
  EXPECT_EQ(combo->text(), "Assigned");
  QTest::keyClick(combo, Qt::Key_Tab);   // the view commits and closes the editor
  SettleEvents();
  EXPECT_EQ(Model.item(1, 1)->text(), "Assigned");
  EXPECT_EQ(Tasks->FieldByName("Status").AsString(), "Assigned");
  Tasks->Post();
  EXPECT_EQ(Stored("Status", 2), TValue("Assigned"));
  EXPECT_TRUE(AppErrors.empty());
}

TEST_F(GridEditorsTest, EscDropsTheTypedValueAndARefusedValueKeepsTheEditor) {
  Tasks->Next();
  ShowWindow();
  const QModelIndex cell = Model.index(1, 1);
  View->setCurrentIndex(cell);
  View->edit(cell);
  SettleEvents();
  auto* combo = View->findChild<TDBIncCombo*>();
  ASSERT_NE(combo, nullptr);
  combo->setFocus();
  SettleEvents();
  combo->selectAll();
  QTest::keyClicks(combo, "as");
  QTest::keyClick(combo, Qt::Key_Escape);
  SettleEvents();
  EXPECT_EQ(Tasks->FieldByName("Status").AsString(), "Closed");
  EXPECT_EQ(Model.item(1, 1)->text(), "Closed");

  // A number column: a word is refused, reported once, and the editor stays.
  auto* qty = new TIncComboDelegate(Source, "Qty", View);
  View->setItemDelegateForColumn(0, qty);
  const QModelIndex qtyCell = Model.index(1, 0);
  View->setCurrentIndex(qtyCell);
  View->edit(qtyCell);
  SettleEvents();
  combo = nullptr;
  for (auto* candidate : View->findChildren<TDBIncCombo*>())
    if (candidate->DataField() == "Qty") combo = candidate;
  ASSERT_NE(combo, nullptr);
  combo->SetStyle(csIncSearchEdit);
  combo->setFocus();
  SettleEvents();
  combo->selectAll();
  QTest::keyClicks(combo, "lots");
  QTest::keyClick(combo, Qt::Key_Tab);
  SettleEvents();
  ASSERT_EQ(AppErrors.size(), 1u);
  EXPECT_TRUE(combo->isVisible());
  EXPECT_EQ(combo->text(), "lots");
  EXPECT_EQ(Model.item(1, 0)->text(), "2");
  combo->selectAll();
  QTest::keyClicks(combo, "25");
  QTest::keyClick(combo, Qt::Key_Tab);
  SettleEvents();
  EXPECT_EQ(AppErrors.size(), 1u);
  EXPECT_EQ(Tasks->FieldByName("Qty").AsInteger(), 25);
  EXPECT_EQ(Model.item(1, 0)->text(), "25");
}

}   // namespace
