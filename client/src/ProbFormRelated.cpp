// The Related page of the work-request window: the relation rows of the
// request shown (peers, parent, children) in a grid with the other request's
// id, title and the relation's name from this request's side. Relating and
// unrelating are the data module's (WorkData.h), with its checks and boxes;
// a relation whose other request is gone still shows its id, so it can be
// deleted.
#include "client/ProbForm.h"

#include "client/ClientHost.h"
#include "client/RelationTree.h"
#include "controls/AppHandlers.h"
#include "controls/Edits.h"
#include "controls/VeskForm.h"
#include "data/DBIutils.h"
#include "data/FilterTable.h"
#include "data/Globals.h"
#include "data/KestroDB.h"
#include "data/MsgBox.h"
#include "data/VeskPerm.h"
#include "data/VeskTrace.h"
#include "data/VeskUtil.h"
#include "engine/Database.h"
#include "requests/WorkData.h"

#include <QHBoxLayout>
#include <QScopeGuard>
#include <QHeaderView>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {

// Must equal the number of tabs added to FPages before BuildRelatedPage runs, since that method
// appends this page and RefreshRelated retitles the tab by this index.
constexpr int RelatedPageIndex = 3;

// Gives null for a kind outside the four, and RefreshRelated then shows the bare number instead.
// The words are not translated because DeleteRelationClick reads them back from the grid to learn
// the kind.
const char* RelationName(int kind) {
  switch (kind) {
    case rkPeer:
      return "Peer";
    case rkParent:
      return "Parent";
    case rkChild:
      return "Child";
    case rkDependant:
      return "Dependant";
    default:
      return nullptr;
  }
}

}   // namespace

std::vector<std::string> TProbForm::RelatedRows() const { return FRelatedRows; }

// Turns the text of the grid's third column back into a kind. Other text gives -1, including
// "Dependant", a bare number or an empty cell.
int TProbForm::RelationKindOfName(const std::string& name) {
  // Kinds listed here need a name in RelationName: comparing a string with a null pointer is
  // undefined.
  for (int kind : {rkPeer, rkParent, rkChild})
    if (name == RelationName(kind)) return kind;
  return -1;
}

// Returns null for an unknown name. The callers here use the result unchecked, so their names must
// match the table in BuildRelatedPage.
QAbstractButton* TProbForm::RelatedButton(const std::string& name) const {
  auto found = FRelatedButtons.find(name);
  return found == FRelatedButtons.end() ? nullptr : found->second;
}

// Has to run before RefreshRelated, which uses the grid and the buttons made here.
void TProbForm::BuildRelatedPage() {
  auto* page = new QWidget(FPages);
  page->setObjectName("RelPage");
  auto* box = new QVBoxLayout(page);
  box->setContentsMargins(2, 2, 2, 2);
  box->setSpacing(2);
  FRelGrid = new TVeskStringGrid(page);
  FRelGrid->setObjectName("RelGrid");
  FRelGrid->setColumnCount(3);
  FRelGrid->setHorizontalHeaderLabels({tr("ID"), tr("Title"), tr("Relationship")});
  FRelGrid->verticalHeader()->hide();
  // Row height follows the title edit, so FTitle must already exist.
  FRelGrid->verticalHeader()->setDefaultSectionSize(FTitle->sizeHint().height() + 2);
  FRelGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
  FRelGrid->setSelectionBehavior(QAbstractItemView::SelectRows);
  FRelGrid->setSelectionMode(QAbstractItemView::SingleSelection);
  QHeaderView* header = FRelGrid->horizontalHeader();
  header->setSectionResizeMode(0, QHeaderView::Interactive);
  header->setSectionResizeMode(1, QHeaderView::Stretch);
  header->setSectionResizeMode(2, QHeaderView::Interactive);
  header->resizeSection(0, 70);
  header->resizeSection(2, 110);
  box->addWidget(FRelGrid, 1);

  // The page's tool panel: its buttons follow the tool bar's hint setting.
  auto* panel = new QWidget(page);
  panel->setObjectName("RelToolPanel");
  auto* row = new QHBoxLayout(panel);
  row->setContentsMargins(0, 0, 0, 0);
  struct TButton {
    const char* Name;
    QString Caption;
    QString Hint;
    void (TProbForm::*Handler)();
  };
  // The buttons appear in the order of this table, and the names are also the keys of
  // FRelatedButtons.
  const TButton buttons[] = {
      {"GotoRelButton", tr("&Goto"), tr("Goto|Shows the selected related Work Request"), &TProbForm::GotoRelated},
      {"AddRelButton", tr("&Add..."), tr("Add|Relates another Work Request to this one"),
       &TProbForm::AddRelButtonClick},
      {"DeleteRelButton", tr("&Delete"), tr("Delete|Deletes the selected relationship"),
       &TProbForm::DeleteRelationClick},
      {"TreeButton", tr("&Tree..."), tr("Open Project Tree|Opens tree view of related work requests"),
       &TProbForm::TreeButtonClick},
      {"HistoryButton", tr("&History..."), tr("Open History|Shows the history of edits made to the work request"),
       &TProbForm::ChangeHistory1Click},
  };
  for (const TButton& b : buttons) {
    auto* button = new QPushButton(b.Caption, page);
    button->setObjectName(b.Name);
    SetControlHint(button, b.Hint);
    row->addWidget(button);
    FRelatedButtons[b.Name] = button;
    // The handler is copied into the lambda because the table it comes from is gone once this
    // method returns.
    connect(button, &QAbstractButton::clicked, this,
            [this, handler = b.Handler] { RunGuarded([this, handler] { (this->*handler)(); }); });
  }
  row->addStretch(1);
  box->addWidget(panel);
  // The caption stays empty until RefreshRelated writes it with the count.
  FPages->addTab(page, QString());
  // An empty list still has one blank row that can be double-clicked, so the Goto button's state
  // is checked first.
  connect(FRelGrid, &QTableWidget::cellDoubleClicked, this, [this] {
    if (RelatedButton("GotoRelButton")->isEnabled()) RunGuarded([this] { GotoRelated(); });
  });
}

// Works in two phases: the relations and titles are read into local lists, then the grid, buttons
// and tab caption are set from them. A failed read is traced and the second phase still runs with
// what was gathered.
void TProbForm::RefreshRelated() {
  FRelatedRows.clear();
  struct TRow {
    int64_t Other = 0;
    int Kind = rkPeer;
  };
  std::vector<TRow> rows;
  auto readRows = [&rows](TDataSet& relations) {
    // The kind column may be absent, and then the relations all count as peers. The other
    // request's id is required.
    TField* relation = relations.FindField(fldRelation);
    for (relations.First(); !relations.Eof(); relations.Next())
      rows.push_back({relations.FieldByName(fldOtherID).AsInteger(), relation ? int(relation->AsInteger()) : rkPeer});
  };
  std::vector<std::string> titles;
  std::vector<bool> found;
  try {
    // With no request shown the lists stay empty, which gives one blank row and the caption
    // "Related - 0".
    if (const int64_t id = ShownRequestID(); id != 0) {
      TDatabase* database = FTabLog->Database();
      // The server form asks for the rows by id, sorted by kind and then by other id. Otherwise
      // the relation table is opened as a detail of FTabLog, so its rows follow that table's
      // current record and no order is asked for.
      if (FServerForm) {
        TQuery related(database);
        related.SetSQL("SELECT * FROM " + tblLogRel + " WHERE " + fldID + " = :ID ORDER BY " + fldRelation + ", " +
                       fldOtherID);
        related.ParamByName("ID").Value = TValue(id);
        related.Open();
        readRows(related);
      } else {
        TTable related(database);
        related.SetTableName(tblLogRel);
        related.SetMasterSource(FTabLog.get(), fldID);
        related.Open();
        readRows(related);
      }
      // The other requests' titles, looked up by id.
      TTable relProbs(database);
      relProbs.SetTableName(tblLog);
      relProbs.SetReadFields(fldID + ";" + fldTitle);
      relProbs.Open();
      for (const TRow& row : rows) {
        // One entry goes into both found and titles for each relation, so the three lists share an
        // index. A missing request gets an empty title and keeps its row.
        const bool exists = relProbs.FindKey({TValue(row.Other)});
        found.push_back(exists);
        titles.push_back(exists ? FieldText(relProbs, fldTitle) : std::string());
      }
    }
  } catch (const std::exception& error) {
    WriteTrace("Work Request", std::string("Reading the relations: ") + error.what());
    // Drops relations whose title was not reached, keeping the lists in step. If five were read
    // and the third lookup throws, titles holds two and rows is cut to two; if reading the
    // relations itself fails, none remain.
    rows.resize(titles.size());
  }

  const int count = int(rows.size());
  FRelGrid->clearContents();
  FRelGrid->setRowCount(std::max(count, 1));
  // clearContents removes the items, so each cell gets a new one before text is set through
  // item().
  for (int r = 0; r < FRelGrid->rowCount(); ++r)
    for (int c = 0; c < 3; ++c) FRelGrid->setItem(r, c, new QTableWidgetItem());
  for (int r = 0; r < count; ++r) {
    const TRow& row = rows[size_t(r)];
    const char* name = RelationName(row.Kind);
    const std::string kindText = name ? name : std::to_string(row.Kind);
    // An entry reads like "Parent 42": the relation, then the other request's id.
    FRelatedRows.push_back(kindText + " " + std::to_string(row.Other));
    FRelGrid->item(r, 0)->setText(QString::number(row.Other));
    // A relation to a request that is gone shows its id, so it can be deleted.
    FRelGrid->item(r, 1)->setText(found[size_t(r)] ? QString::fromStdString(titles[size_t(r)]) : tr("(not found)"));
    FRelGrid->item(r, 2)->setText(QString::fromStdString(kindText));
  }
  // Selects the first row only when nothing is current, so a selection that survived the refill is
  // kept.
  if (count > 0 && FRelGrid->currentRow() < 0) FRelGrid->setCurrentCell(0, 0);

  TVeskPermission* permission = ClientHost().Permission();
  const bool canEdit = permission && permission->HasRight(vrEditRecords);
  // Going to a request needs no edit right, unlike adding and deleting. Adding is also off while
  // the shown request is still being inserted.
  RelatedButton("GotoRelButton")->setEnabled(count > 0);
  RelatedButton("DeleteRelButton")->setEnabled(count > 0 && canEdit);
  RelatedButton("AddRelButton")->setEnabled(canEdit && !Inserting());
  FPages->setTabText(RelatedPageIndex, QString::fromStdString(" Related - " + std::to_string(count) + " "));
}

// Takes the target from the id cell of the current row. A blank row returns silently, while an id
// that cannot be parsed or moved to is reported.
void TProbForm::GotoRelated() {
  const int row = FRelGrid->currentRow();
  QTableWidgetItem* cell = row >= 0 ? FRelGrid->item(row, 0) : nullptr;
  const std::string text = cell ? TrimSpaces(cell->text().toStdString()) : std::string();
  if (text.empty()) return;
  int64_t id = 0;
  if (!ParseRequestID(text, id) || !MoveTo(id)) {
    ShowMsgBox("Not Found", text + " not found", mtError, 0, mbOK);
    return;
  }
  // Redraws only if the id now shown differs from the one last recorded as displayed.
  if (ShownID() != FLastShownID) RefreshDisplay();
}

void TProbForm::AddRelButtonClick() {
  if (!Editing()) EditButtonClick();
  const std::string id = ShownID();
  int64_t number = 0;
  // A separate table is placed on the shown request by FindKey, and RelateWithDialog then works
  // from that position.
  TTable relProbs(FTabLog->Database());
  relProbs.SetTableName(tblLog);
  relProbs.Open();
  if (!ParseRequestID(id, number) || !relProbs.FindKey({TValue(number)})) {
    ShowMsgBox("Cannot Relate the Work Request", "The work request is not found: " + id, mtError, 0, mbOK);
    return;
  }
  EnsureDetailTreeForm();
  // Renews the list on each later way out, exceptions included. The early return above changes
  // nothing and so skips it.
  const auto renew = qScopeGuard([this] { RefreshRelated(); });
  WorkData().RelateWithDialog(relProbs);
}

void TProbForm::DeleteRelationClick() {
  if (!Editing()) EditButtonClick();
  // The refresh waits until the method ends, so the cells read below still describe the row the
  // user chose.
  const auto renew = qScopeGuard([this] { RefreshRelated(); });
  const int row = FRelGrid->currentRow();
  // Without a current row the text is empty, and Unrelate then receives an empty id and kind -1.
  auto cellText = [this, row](int column) {
    QTableWidgetItem* cell = row >= 0 ? FRelGrid->item(row, column) : nullptr;
    return cell ? cell->text().toStdString() : std::string();
  };
  const int kind = RelationKindOfName(cellText(2));
  EnsureDetailTreeForm();
  WorkData().Unrelate(ShownID(), cellText(0), kind);
}
