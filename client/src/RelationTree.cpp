/*
 * Shows how a work request is related to others, as an outline of its tree followed by its peers,
 * and asks for new relationships. ShowRelationshipTree drives the one window: Rebuild has
 * BuildTree and AddPeers fill parallel lists of text, status and id, and FillOutline turns these
 * into outline items. Line numbers count from 1 and tie lists, items and selection together, with
 * 0 for no line. The buttons turn the selected line back into an id and hand the work to
 * WorkData() or ClientHost(). The dialog at the end collects the other id and the kind of
 * relationship.
 */
#include "client/RelationTree.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "client/ClientHost.h"
#include "client/ClientServices.h"
#include "requests/WorkData.h"
#include "controls/AppHandlers.h"
#include "controls/ButtonPanels.h"
#include "controls/Edits.h"
#include "controls/FormPlacement.h"
#include "controls/ModalDialogs.h"
#include "data/KestroDB.h"
#include "data/VeskPerm.h"
#include "data/VeskUtil.h"
#include "engine/Database.h"
#include "engine/Table.h"
#include "platform/QtText.h"

#include <algorithm>
#include <limits>

namespace {

// The one tree window. The pointer goes null by itself when the form is destroyed, so the
// functions below can tell whether they have to create it again.
QPointer<TDetailTreeForm> TheTree;

// Stands in the id list for lines that carry no request: the two headings and the "None" line.
constexpr int64_t NoLineID = std::numeric_limits<int64_t>::min();

// Disables a window for a scope.
class TDisabledScope {
 public:
  // The former state is not remembered. Leaving an inner scope enables the window even while an
  // outer scope on the same window is still running.
  explicit TDisabledScope(QWidget* window) : FWindow(window) { FWindow->setEnabled(false); }
  ~TDisabledScope() {
    if (FWindow) FWindow->setEnabled(true);
  }
  TDisabledScope(const TDisabledScope&) = delete;
  TDisabledScope& operator=(const TDisabledScope&) = delete;

 private:
  // The window may be destroyed while the scope runs; the pointer is then null and the destructor
  // leaves it alone.
  QPointer<QWidget> FWindow;
};

// Reads back the level that AddLine stored as leading blanks: "  15" gives 2. A text of nothing
// but blanks gives its whole length.
int LeadingBlanks(const std::string& text) {
  int n = 0;
  while (n < static_cast<int>(text.size()) && text[n] == ' ') ++n;
  return n;
}

bool WorkRequestWindowExists() {
  return ClientWindow(TWindowKind::WorkRequest) != nullptr || !ClientHost().WorkRequestID().empty();
}

QPushButton* PanelButton(TDlgButtonPanel* panel, const QString& caption, const char* name, int order) {
  auto* button = new QPushButton(caption, panel);
  button->setObjectName(name);
  button->move(order, TDlgButtonPanel::ButtonTop);   // x orders the panel's first arrangement
  button->setAutoDefault(false);
  return button;
}

}   // namespace

// ------------------------------------------------------------ TDetailTreeForm

TDetailTreeForm::TDetailTreeForm()
    : FTabRelSearch(std::make_unique<TTable>()), FTabProbSearch(std::make_unique<TTable>()) {
  setObjectName("DetailTreeForm");
  setWindowTitle("Project Tree");
  // Closing just hides the form. TheTree keeps it, and the next ShowRelationshipTree with show set
  // fills and shows the same object again.
  setAttribute(Qt::WA_DeleteOnClose, false);

  FOutline = new QTreeWidget(this);
  FOutline->setObjectName("Outline");
  FOutline->setColumnCount(2);
  FOutline->setHeaderLabels({"Item", "Status"});
  FOutline->header()->setObjectName("Header");
  FOutline->header()->setStretchLastSection(false);
  FOutline->header()->setSectionResizeMode(0, QHeaderView::Stretch);
  FOutline->header()->setSectionResizeMode(1, QHeaderView::Interactive);
  FOutline->setColumnWidth(1, 110);
  FOutline->setUniformRowHeights(true);
  FOutline->setSelectionMode(QAbstractItemView::SingleSelection);
  FOutline->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // A double click opens the request, so it must not fold the branch as well.
  FOutline->setExpandsOnDoubleClick(false);
  FOutline->installEventFilter(this);

  auto* panel = new TDlgButtonPanel(this);
  panel->setObjectName("ButtonPanel");
  panel->setFixedHeight(TDlgButtonPanel::PanelHeight);
  panel->SetButtonWidth(80);
  panel->SetButtonsAlign(CenterButtons);
  FOpenButton = PanelButton(panel, "Open", "OpenButton", 0);
  FOpenButton->setToolTip("Opens the current Work Request");
  FOpenButton->setStatusTip("Open Work Request");
  FAddRelButton = PanelButton(panel, "Add", "AddRelButton", 1);
  FAddRelButton->setToolTip("Add Relationship");
  FDelRelButton = PanelButton(panel, "Delete", "DelRelButton", 2);
  FDelRelButton->setToolTip("Delete Parent Relationship");
  FCloseButton = PanelButton(panel, "Close", "CloseButton", 3);
  FHelpButton = PanelButton(panel, "Help", "HelpButton", 4);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(4, 4, 4, 0);
  layout->setSpacing(0);
  layout->addWidget(FOutline, 1);
  layout->addWidget(panel);

  connect(FOpenButton, &QPushButton::clicked, this, [this] { RunGuarded([this] { OpenSelected(); }); });
  connect(FAddRelButton, &QPushButton::clicked, this, [this] { RunGuarded([this] { AddRelation(); }); });
  connect(FDelRelButton, &QPushButton::clicked, this, [this] { RunGuarded([this] { DeleteRelation(); }); });
  connect(FCloseButton, &QPushButton::clicked, this, &QWidget::close);
  BindHelpButton(*FHelpButton, HelpContext);
  // A click can make an open work-request window follow the selection. Moving with the arrow keys
  // raises currentItemChanged instead, which just updates the buttons.
  connect(FOutline, &QTreeWidget::itemClicked, this, [this] { RunGuarded([this] { OutlineClicked(); }); });
  connect(FOutline, &QTreeWidget::itemDoubleClicked, this, [this] { RunGuarded([this] { OpenSelected(); }); });
  connect(FOutline, &QTreeWidget::currentItemChanged, this, [this] { UpdateButtons(); });

  // Two cursors: one walks the relationship records by range, the other looks up single requests
  // by id for their title and status.
  FTabRelSearch->SetTableName(tblLogRel);
  FTabProbSearch->SetTableName(tblLog);
  FTabProbSearch->SetReadOnly(true);

  resize(535, 360);
  RestoreFormPlacement(this, FRegIni, PlacementSection, true);
  RegisterClientWindow(this, TWindowKind::Tree);
  UpdateButtons();
}

// The placement is saved here and not in closeEvent, because a closed form lives on and keeps its
// geometry.
TDetailTreeForm::~TDetailTreeForm() {
  SaveFormPlacement(this, FRegIni, PlacementSection, true);
  UnregisterClientWindow(this);
}

bool TDetailTreeForm::eventFilter(QObject* watched, QEvent* event) {
  // Enter on the outline presses the default button, Open.
  if (watched == FOutline && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
      if (FOpenButton->isEnabled()) RunGuarded([this] { OpenSelected(); });
      // The key is swallowed even when Open is disabled, so the outline itself does not act on
      // Enter.
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

// Called before each use of the tables, since the main database may be absent or may have been
// replaced since the last call. False means that there is nothing to read from, and callers stop
// quietly.
bool TDetailTreeForm::OpenTables() {
  TDatabase* database = ClientHost().MainDatabase();
  if (!database) return false;
  for (TTable* table : {FTabRelSearch.get(), FTabProbSearch.get()}) {
    // A table still tied to another database is closed before it is moved to the current one.
    if (table->Database() != database) {
      table->Close();
      table->SetDatabase(database);
    }
  }
  try {
    // OpenTable has shown a database error already.
    return OpenTable(*FTabRelSearch) && OpenTable(*FTabProbSearch);
  } catch (const EDBEngineError&) {
    return false;
  }
}

// Adds one entry to each of the three lists, so that the same index describes the same line in all
// of them. The level becomes leading blanks, and a negative level counts as 0.
void TDetailTreeForm::AddLine(int level, const std::string& text, const std::string& status, int64_t id) {
  FLines.push_back(std::string(static_cast<size_t>(std::max(level, 0)), ' ') + text);
  FStatuses.push_back(status);
  FLineIDs.push_back(id);
}

// Needs FTabProbSearch to stand on the record of id already, because title and status are read
// from the current record. Callers reach this after a successful FindKey.
void TDetailTreeForm::AddItemLine(int level, int64_t id) {
  AddLine(level, std::to_string(id) + FSeparator + FTabProbSearch->FieldByName(fldTitle).AsString(),
          FTabProbSearch->FieldByName(fldStatus).AsString(), id);
}

// Fills the lists with the heading "Tree", the root and everything below it. With fromRoot the
// tree starts at id itself; otherwise it starts at the top of id's parent chain. It returns false
// when the tables cannot be opened, and an exception from AddChildren leaves the lines gathered so
// far in place.
bool TDetailTreeForm::BuildTree(int64_t id, std::vector<std::string>* linesOut, const std::string& separator,
                                bool fromRoot, std::vector<int64_t>* idList) {
  FCurrentID = id;
  FSeparator = separator;
  if (!OpenTables()) return false;
  FLines.clear();
  FStatuses.clear();
  FLineIDs.clear();
  FRootMessage.clear();
  FPeersLine = 0;
  FSelectedLine = 2;
  // If the walk up the parents throws, the root of an earlier build must not remain.
  FRootID = -1;
  FRootID = fromRoot ? id : WorkData().ParentChainRoot(id, nullptr, FRootMessage);
  AddLine(0, "Tree", "", NoLineID);
  if (idList) {
    idList->clear();
    // The root goes in first and AddChildren inserts in front of it, so the root ends up last.
    idList->push_back(FRootID);
  }
  if (FRootID != -1 && FTabProbSearch->FindKey({TValue(FRootID)})) {
    AddItemLine(1, FRootID);
    // The path holds the requests from the root down to the one being expanded. Starting it with
    // the root lets a link back to the root be detected too.
    std::vector<int64_t> path{FRootID};
    AddChildren(FRootID, 2, path, idList);
  }
  if (linesOut) *linesOut = FLines;
  return true;
}

// Adds the requests below parent depth first, each followed by its own children. The search for
// loops looks at the path alone, so a request reached through two different branches is listed
// twice and is no error.
void TDetailTreeForm::AddChildren(int64_t parent, int level, std::vector<int64_t>& path, std::vector<int64_t>* idList) {
  // Every child id, in ascending order, read before going down.
  std::vector<int64_t> children;
  // Both ends of the range are the same key pair, which selects just the child links of parent.
  // The ids are copied out because the recursion sets its own range on this same table and would
  // lose the position.
  FTabRelSearch->SetRange({TValue(parent), TValue(int64_t(rkChild))}, {TValue(parent), TValue(int64_t(rkChild))});
  TField& other = FTabRelSearch->FieldByName(fldOtherID);
  for (FTabRelSearch->First(); !FTabRelSearch->Eof(); FTabRelSearch->Next()) children.push_back(other.AsInteger());
  FTabRelSearch->CancelRange();

  for (int64_t child : children) {
    // A child link back onto the path would never end.
    if (std::find(path.begin(), path.end(), child) != path.end()) throw EWorkDataError(LinksCorruptedText(child));
    // A request that is gone has no line of its own; what hangs below it is
    // walked all the same (the closing checks need every descendant).
    if (FTabProbSearch->FindKey({TValue(child)})) {
      AddItemLine(level, child);
      // Inserting in front puts descendants before their ancestors. With root 1, child 2, its
      // child 3 and a second child 4, the list grows from 1 to 2 1, then 3 2 1, then 4 3 2 1.
      if (idList) idList->insert(idList->begin(), child);
      // The size after adding is the 1-based number of the new line. If the current request is
      // listed more than once, the last place wins.
      if (child == FCurrentID) FSelectedLine = static_cast<int>(FLines.size());
    }
    path.push_back(child);
    AddChildren(child, level + 1, path, idList);
    path.pop_back();
  }
}

int64_t TDetailTreeForm::CollectParents(int64_t id, std::vector<int64_t>& idList, std::string& message) {
  OpenTables();
  return WorkData().ParentChainRoot(id, &idList, message);
}

// Appends the second top-level branch, so it has to follow BuildTree, which clears the lists and
// opens the tables used here.
void TDetailTreeForm::AddPeers() {
  AddLine(0, "Peers of " + RequestCaption(static_cast<long long>(FCurrentID)), "", NoLineID);
  // Remembered as a line number because lines after it mean peers: they are deleted with another
  // kind of link, and clicking them opens nothing.
  FPeersLine = static_cast<int>(FLines.size());
  std::vector<int64_t> peers;
  FTabRelSearch->SetRange({TValue(FCurrentID), TValue(int64_t(rkPeer))}, {TValue(FCurrentID), TValue(int64_t(rkPeer))});
  TField& other = FTabRelSearch->FieldByName(fldOtherID);
  for (FTabRelSearch->First(); !FTabRelSearch->Eof(); FTabRelSearch->Next()) peers.push_back(other.AsInteger());
  FTabRelSearch->CancelRange();
  int shown = 0;
  for (int64_t peer : peers) {
    // A link whose request no longer exists is left out. If that leaves no peer at all, the "None"
    // line is shown.
    if (!FTabProbSearch->FindKey({TValue(peer)})) continue;
    AddItemLine(1, peer);
    ++shown;
  }
  if (shown == 0) AddLine(1, "None", "", NoLineID);
}

// Rebuilds the outline from the lists and records the items in line order, which is what LineItem
// and LineOf rely on.
void TDetailTreeForm::FillOutline() {
  FOutline->clear();
  FLineItems.clear();
  std::vector<QTreeWidgetItem*> parents;   // the last item of each level
  for (size_t k = 0; k < FLines.size(); ++k) {
    const std::string& line = FLines[k];
    int level = LeadingBlanks(line);
    QStringList columns{Q(line.substr(static_cast<size_t>(level))), Q(k < FStatuses.size() ? FStatuses[k] : "")};
    QTreeWidgetItem* item = nullptr;
    // A line can hang at most one level below the line before it. After levels 0 and 1 there are
    // two parents, so a level of 3 becomes depth 2 and the item goes under the line just before
    // it.
    int depth = std::min(level, static_cast<int>(parents.size()));
    if (depth == 0)
      item = new QTreeWidgetItem(FOutline, columns);
    else
      item = new QTreeWidgetItem(parents[static_cast<size_t>(depth - 1)], columns);
    if (!FRootMessage.empty() && k == 0) item->setToolTip(0, Q(FRootMessage));
    // Drops the branches that this line closes. After levels 0, 1, 2 a further level 1 keeps the
    // first entry and takes the second place, so later level 2 lines go under the new item.
    parents.resize(static_cast<size_t>(depth));
    parents.push_back(item);
    FLineItems.push_back(item);
  }
  FOutline->expandAll();
}

// Fills the window for one request, with input disabled meanwhile. A failure still shows the
// partial result and is then passed on to the caller.
void TDetailTreeForm::Rebuild(int64_t id) {
  TDisabledScope disabled(this);
  setWindowTitle(Q("Project Tree - " + RequestCaption(static_cast<long long>(id))));
  try {
    if (!BuildTree(id, nullptr, WindowSeparator, false, nullptr)) return;
    AddPeers();
  } catch (...) {
    // Show what was built before the failure; the caller reports it.
    FPeersLine = 0;
    // The lists may have been cleared and partly refilled by now, so the items are made again to
    // match them line for line.
    FillOutline();
    UpdateButtons();
    throw;
  }
  FillOutline();
  // Needs the items of FillOutline, because SelectLine looks the line up among them.
  SelectLine(FSelectedLine);
  UpdateButtons();
}

QTreeWidgetItem* TDetailTreeForm::LineItem(int line) const {
  if (line < 1 || line > LineCount()) return nullptr;
  return FLineItems[static_cast<size_t>(line - 1)];
}

// The reverse of LineItem. It returns 0 for a null item or one that is not listed, and 0 is
// treated as a heading everywhere below.
int TDetailTreeForm::LineOf(const QTreeWidgetItem* item) const {
  if (!item) return 0;
  auto at = std::find(FLineItems.begin(), FLineItems.end(), item);
  return at == FLineItems.end() ? 0 : static_cast<int>(at - FLineItems.begin()) + 1;
}

int TDetailTreeForm::CurrentLine() const { return LineOf(FOutline->currentItem()); }

void TDetailTreeForm::SelectLine(int line) {
  if (QTreeWidgetItem* item = LineItem(line)) {
    FOutline->setCurrentItem(item);
    FOutline->scrollToItem(item);
  }
}

// Numbers outside the list count as headings too, so callers can pass 0 for "nothing selected" and
// need no test of their own.
bool TDetailTreeForm::IsHeading(int line) const {
  if (line < 1 || line > static_cast<int>(FLineIDs.size())) return true;
  return line == FPeersLine || FLineIDs[static_cast<size_t>(line - 1)] == NoLineID;
}

// On false, id is left as it was.
bool TDetailTreeForm::LineID(int line, int64_t& id) const {
  if (IsHeading(line)) return false;
  id = FLineIDs[static_cast<size_t>(line - 1)];
  return true;
}

// False for the root and the peers, because they hang directly under a heading, and for the
// headings themselves, which have no parent item.
bool TDetailTreeForm::ParentLineID(int line, int64_t& id) const {
  QTreeWidgetItem* item = LineItem(line);
  if (!item) return false;
  return LineID(LineOf(item->parent()), id);
}

// Works out the buttons from the selected line and the user's rights; without a permission object
// nothing can be edited. The actions call it again before they start, so they decide on the
// present state.
void TDetailTreeForm::UpdateButtons() {
  int line = CurrentLine();
  bool heading = IsHeading(line);
  TVeskPermission* permission = ClientHost().Permission();
  bool mayEdit = permission && permission->HasRight(vrEditRecords);
  FDelRelButton->setEnabled(mayEdit && !heading && line > 2);
  FAddRelButton->setEnabled(mayEdit && !heading && FRootID != 0);
  FOpenButton->setEnabled(!heading);
}

void TDetailTreeForm::OpenSelected() {
  UpdateButtons();
  int64_t id = 0;
  if (!LineID(CurrentLine(), id)) return;
  ClientHost().OpenWorkRequest(FOpenButton, std::to_string(id), true);
}

void TDetailTreeForm::OutlineClicked() {
  UpdateButtons();
  int line = CurrentLine();
  int64_t id = 0;
  // FRefreshing is set by ShowRelationshipTree while it rebuilds, and clicks in that time are
  // ignored.
  if (FRefreshing || !LineID(line, id)) return;
  if (FPeersLine > 0 && line >= FPeersLine) return;   // peers do not move the window
  if (WorkRequestWindowExists()) ClientHost().OpenWorkRequest(nullptr, std::to_string(id), false);
}

// Adds to the request the window was built for, which need not be the selected line.
void TDetailTreeForm::AddRelation() {
  UpdateButtons();
  if (!FAddRelButton->isEnabled() || !OpenTables()) return;
  // Besides checking that the request exists, this moves the table to its record, which is what
  // the dialog is handed.
  if (!FTabProbSearch->FindKey({TValue(FCurrentID)})) return;
  TDisabledScope disabled(this);
  WorkData().RelateWithDialog(*FTabProbSearch);
}

// Removes one link, chosen by where the selected line stands. Below the peers heading it is the
// link between the current request and the peer; elsewhere it is the link to the parent shown
// above the line. With 15 selected under 12, the parent link from 15 to 12 goes.
void TDetailTreeForm::DeleteRelation() {
  UpdateButtons();
  if (!FDelRelButton->isEnabled()) return;
  const int line = CurrentLine();
  int64_t selected = 0;
  if (!LineID(line, selected)) return;
  // Copied first, so the rebuild at the end does not depend on what happens to FCurrentID in
  // between.
  const int64_t current = FCurrentID;
  {
    // This scope ends before the rebuild, which disables and enables the window by itself.
    TDisabledScope disabled(this);
    if (FPeersLine > 0 && line > FPeersLine) {
      WorkData().Unrelate(std::to_string(current), std::to_string(selected), rkPeer);
    } else {
      // The selected item's link to the item of the line it hangs under.
      int64_t parent = 0;
      if (!ParentLineID(line, parent)) {
        QApplication::beep();
        return;
      }
      WorkData().Unrelate(std::to_string(selected), std::to_string(parent), rkParent);
    }
  }
  // The window stays on the request it was shown for.
  ShowRelationshipTree(current, false);
}

void TDetailTreeForm::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Puts the keyboard on the outline at once, so the arrow keys and Enter work without a click.
  FOutline->setFocus();
  UpdateButtons();
}

void TDetailTreeForm::closeEvent(QCloseEvent* event) {
  // The next BuildTree opens the table again through OpenTables.
  FTabRelSearch->Close();
  QWidget::closeEvent(event);
}

// With show set, creates the window if needed, fills it and brings it to the front. Without it,
// just a window that is already visible is refreshed, and a hidden or missing one counts as
// success. False means that the rebuild failed.
bool ShowRelationshipTree(int64_t id, bool show) {
  if (!TheTree) {
    if (!show) return true;
    TheTree = new TDetailTreeForm();
  }
  TDetailTreeForm* tree = TheTree;
  // Clears the flag on each way out of the function. The guarded pointer covers a form that is
  // destroyed before then.
  struct TRefreshing {
    QPointer<TDetailTreeForm> Tree;
    ~TRefreshing() {
      if (Tree) Tree->SetRefreshing(false);
    }
  } refreshing{tree};
  tree->SetRefreshing(true);
  // A hidden tree may stay out of date, since showing it later rebuilds it first.
  if (!tree->isVisible() && !show) return true;
  if (!RunGuarded([&] { tree->Rebuild(id); })) return false;
  if (show) {
    if (tree->isMinimized()) tree->showNormal();
    tree->show();
    tree->raise();
    tree->activateWindow();
  }
  return true;
}

// Null until the window has been created, and again after it is freed.
TDetailTreeForm* DetailTreeForm() { return TheTree; }

// Creates the form if needed, but neither fills nor shows it.
TDetailTreeForm& EnsureDetailTreeForm() {
  if (!TheTree) TheTree = new TDetailTreeForm();
  return *TheTree;
}

void FreeDetailTreeForm() { delete TheTree.data(); }

// ---------------------------------------------------------------- TRelateForm

TRelateForm::TRelateForm(QWidget* parent) : QDialog(parent) {
  setObjectName("RelateForm");
  setWindowTitle("Add Relationship");
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(12, 10, 12, 0);
  layout->setSpacing(4);
  auto* whatLabel = new QLabel("Relate What:", this);
  FTitleEdit = new QLineEdit(this);
  FTitleEdit->setObjectName("TitleEdit");
  FTitleEdit->setReadOnly(true);
  // Tab passes over the read-only title, yet a click still allows its text to be selected and
  // copied.
  FTitleEdit->setFocusPolicy(Qt::ClickFocus);
  auto* toLabel = new QLabel("Relate to:", this);
  FID = new TVeskEdit(this);
  FID->setObjectName("ID");
  auto* asLabel = new QLabel("As:", this);
  // The three choices get their captions in ShowRelateDialog, which knows the id to name in them.
  // Sharing the dialog as parent makes them exclude one another.
  FPeerButton = new QRadioButton(this);
  FPeerButton->setObjectName("PeerButton");
  FChildButton = new QRadioButton(this);
  FChildButton->setObjectName("ChildButton");
  FParentButton = new QRadioButton(this);
  FParentButton->setObjectName("ParentButton");
  whatLabel->setBuddy(FTitleEdit);
  toLabel->setBuddy(FID);
  layout->addWidget(whatLabel);
  layout->addWidget(FTitleEdit);
  layout->addSpacing(6);
  layout->addWidget(toLabel);
  layout->addWidget(FID);
  layout->addSpacing(6);
  layout->addWidget(asLabel);
  for (QRadioButton* button : {FPeerButton, FChildButton, FParentButton}) {
    auto* row = new QHBoxLayout();
    row->setContentsMargins(16, 0, 0, 0);
    row->addWidget(button);
    layout->addLayout(row);
  }
  layout->addSpacing(10);

  auto* panel = new TDlgButtonPanel(this);
  panel->setObjectName("ButtonPanel");
  panel->setFixedHeight(TDlgButtonPanel::PanelHeight);
  panel->SetButtonWidth(80);
  panel->SetButtonSpacer(20);
  panel->SetButtonsAlign(CenterButtons);
  FOKButton = PanelButton(panel, "OK", "OKButton", 0);
  FOKButton->setDefault(true);
  FCancelButton = PanelButton(panel, "Cancel", "CancelButton", 1);
  FCancelButton->setToolTip("Cancels changes and closes form");
  FHelpButton = PanelButton(panel, "Help", "HelpButton", 2);
  layout->addWidget(panel);

  connect(FOKButton, &QPushButton::clicked, this, [this] {
    if (!FOKButton->isEnabled()) return;
    // OnAccept lets the caller test the entry while the dialog is open. If it returns false, the
    // dialog stays and the id is selected for retyping; with no OnAccept set, OK closes at once.
    if (OnAccept && !OnAccept()) {
      FID->setFocus();
      FID->selectAll();
      return;
    }
    accept();
  });
  connect(FCancelButton, &QPushButton::clicked, this, &QDialog::reject);
  BindHelpButton(*FHelpButton, HelpContext);
  connect(FID, &QLineEdit::textChanged, this, [this] { UpdateOK(); });
  for (QRadioButton* button : {FPeerButton, FChildButton, FParentButton})
    connect(button, &QRadioButton::clicked, this, [this] { UpdateOK(); });
  setMinimumWidth(300);
  UpdateOK();
}

// Prepares the dialog for one request and runs it. A given otherID is fixed and shown on a
// button-coloured ground, while an empty one leaves the field open for typing. After OK the caller
// reads GetRelatedID and GetRelation.
int TRelateForm::ShowRelateDialog(const std::string& id, const std::string& otherID, bool childAllowed,
                                  bool parentAllowed, const std::string& title) {
  setWindowTitle("Add Relationship");
  FTitleEdit->setText(Q(id + " " + title));
  FTitleEdit->setCursorPosition(0);
  FPeerButton->setText(Q("Peer of " + id));
  FChildButton->setText(Q("Child of " + id));
  FParentButton->setText(Q("Parent of " + id));
  QPalette colours = FID->palette();
  if (!otherID.empty()) {
    FID->setText(Q(otherID));
    FID->setReadOnly(true);
    colours.setColor(QPalette::Base, palette().color(QPalette::Button));
  } else {
    FID->clear();
    FID->setReadOnly(false);
    colours.setColor(QPalette::Base, Qt::white);
  }
  FID->setPalette(colours);
  FParentButton->setEnabled(parentAllowed);
  FChildButton->setEnabled(childAllowed);
  // Peer is the one choice that is not disabled here, so it is a valid start whatever the two
  // flags say, and it replaces a choice left from an earlier run.
  FPeerButton->setChecked(true);
  UpdateOK();
  adjustSize();
  return ExecModal(*this);
}

void TRelateForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  FID->setFocus();
}

void TRelateForm::UpdateOK() { FOKButton->setEnabled(!TrimSpaces(FID->text().toStdString()).empty()); }

// The words "New Work Request" come back as an empty id. OK needs text that is not blank, so after
// OK an empty result means those words.
std::string TRelateForm::GetRelatedID() const {
  std::string text = TrimSpaces(FID->text().toStdString());
  return text == "New Work Request" ? std::string() : text;
}

int TRelateForm::GetRelation() const {
  if (FParentButton->isChecked()) return rkParent;
  if (FChildButton->isChecked()) return rkChild;
  return rkPeer;
}
