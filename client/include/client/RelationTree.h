// The relationship tree window and the "Add Relationship" dialog.
//
// TDetailTreeForm shows, for one work request, the whole tree it belongs to
// (from its topmost ancestor down, children in ascending id order at every
// level) with each item's status, then the request's peers. From it the user
// opens an item in the work-request window, adds a relationship and deletes
// one. There is at most one tree window (ShowRelationshipTree); the
// work-request window also uses its BuildTree and CollectParents to walk the
// links when it checks the closing and reopening rules.
//
// The window is one tree widget with the columns "Item" and "Status". Its
// lines (1-based, in the order shown): "Tree" (level 0), the root (level 1)
// and its descendants, "Peers of " + the request's caption (level 0), then
// each peer or "None" (level 1). An item's line reads id + separator + title.
#pragma once

#include <QDialog>
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTreeWidget;
class QTreeWidgetItem;
class TRegistryIni;
class TTable;
class TVeskEdit;

class TDetailTreeForm : public QWidget {
  Q_OBJECT
 public:
  static constexpr int HelpContext = 174;
  static constexpr const char* PlacementSection = "ProjectView";
  static constexpr const char* WindowSeparator = "   ";

  // A top-level window, hidden; registered as the Tree window. Its placement
  // comes from the settings section "ProjectView" (saved again when it is
  // destroyed).
  TDetailTreeForm();
  ~TDetailTreeForm() override;

  // Builds Lines and Statuses for the request (the window's widget is not
  // touched): "Tree", then, when the root is a request, the root at level 1
  // and its descendants below it. The root is the request itself when
  // fromRoot, else the top of its parent chain (none when an item on the way
  // has more than one parent: RootMessage() tells which). With linesOut it
  // receives a copy of Lines; with idList, the list ends with the root and
  // holds the descendants before it in reverse visiting order. Raises
  // EWorkDataError (LinksCorruptedText) on a loop of parent or child links.
  // False (nothing built) when the tables cannot be opened.
  bool BuildTree(int64_t id, std::vector<std::string>* linesOut, const std::string& separator, bool fromRoot,
                 std::vector<int64_t>* idList);
  // The request's chain of parents from the top down to it (the data
  // module's ParentChainRoot); returns the root, -1 with a message when an
  // item has more than one parent.
  int64_t CollectParents(int64_t id, std::vector<int64_t>& idList, std::string& message);
  // Builds the tree and the peers for the request and shows them in the
  // widget, the request's line selected; the caption becomes "Project Tree
  // - " + its caption. The window is disabled meanwhile. Errors (a loop)
  // reach the caller with the window enabled again.
  void Rebuild(int64_t id);

  // ---- what was built ----
  const std::vector<std::string>& Lines() const { return FLines; }
  const std::vector<std::string>& Statuses() const { return FStatuses; }
  int64_t CurrentID() const { return FCurrentID; }
  int64_t RootID() const { return FRootID; }
  const std::string& RootMessage() const { return FRootMessage; }
  int SelectedLine() const { return FSelectedLine; }
  int PeersLine() const { return FPeersLine; }
  bool Refreshing() const { return FRefreshing; }
  void SetRefreshing(bool value) { FRefreshing = value; }

  // ---- the widget's lines ----
  QTreeWidget* Outline() const { return FOutline; }
  int LineCount() const { return static_cast<int>(FLineItems.size()); }
  QTreeWidgetItem* LineItem(int line) const;       // null out of range
  int LineOf(const QTreeWidgetItem* item) const;   // 0 for none
  // The selected line (0 for none) and selecting one.
  int CurrentLine() const;
  void SelectLine(int line);
  // A heading ("Tree", "Peers of ...", "None") or no line.
  bool IsHeading(int line) const;
  // The item id of a line (its text without indent up to the first blank);
  // false for a heading.
  bool LineID(int line, int64_t& id) const;
  // The item of the line the given line hangs under; false at level 1.
  bool ParentLineID(int line, int64_t& id) const;

  QPushButton* OpenButton() const { return FOpenButton; }
  QPushButton* AddRelButton() const { return FAddRelButton; }
  QPushButton* DelRelButton() const { return FDelRelButton; }
  QPushButton* CloseButton() const { return FCloseButton; }
  QPushButton* HelpButton() const { return FHelpButton; }

  // ---- commands ----
  // Enables Delete (Edit Records right, no heading, below the root), Add
  // (the right, no heading, a root) and Open (no heading).
  void UpdateButtons();
  // The work-request window opens the selected item and comes up.
  void OpenSelected();
  // A click: a tree line moves an existing work-request window to its item
  // without bringing it up (not while refreshing; not for peers).
  void OutlineClicked();
  // The "Add Relationship" dialog for the shown request.
  void AddRelation();
  // Removes the selected line's link: a peer line the shown request's peer
  // link to it; a tree line the link between its item and the item of the
  // line it hangs under (its parent link). The tree is rebuilt for the shown
  // request afterwards.
  void DeleteRelation();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  bool OpenTables();
  void AddLine(int level, const std::string& text, const std::string& status, int64_t id);
  void AddItemLine(int level, int64_t id);
  void AddChildren(int64_t parent, int level, std::vector<int64_t>& path, std::vector<int64_t>* idList);
  void AddPeers();
  void FillOutline();

  QTreeWidget* FOutline = nullptr;
  QPushButton* FOpenButton = nullptr;
  QPushButton* FAddRelButton = nullptr;
  QPushButton* FDelRelButton = nullptr;
  QPushButton* FCloseButton = nullptr;
  QPushButton* FHelpButton = nullptr;
  std::unique_ptr<TTable> FTabRelSearch;
  std::unique_ptr<TTable> FTabProbSearch;
  TRegistryIni* FRegIni = nullptr;

  std::vector<std::string> FLines;
  std::vector<std::string> FStatuses;
  std::vector<int64_t> FLineIDs;   // NoLineID for headings
  std::vector<QTreeWidgetItem*> FLineItems;
  int64_t FCurrentID = 0;
  int64_t FRootID = -1;
  std::string FRootMessage;
  int FSelectedLine = 2;
  int FPeersLine = 0;
  std::string FSeparator = WindowSeparator;
  bool FRefreshing = false;
};

// Rebuilds the tree window for the request: without a window nothing
// happens unless show (then it is created); a hidden window is rebuilt only
// with show. A failure (a loop of links) goes to the application's error
// handler; false then.
bool ShowRelationshipTree(int64_t id, bool show);
// The tree window, or null.
TDetailTreeForm* DetailTreeForm();
// The tree window, created hidden when there is none.
TDetailTreeForm& EnsureDetailTreeForm();
// Destroys the tree window (the program's end), saving its placement.
void FreeDetailTreeForm();

// The modal "Add Relationship" dialog: the request in TitleEdit, the other
// request's id in ID, the kind by PeerButton, ChildButton or ParentButton.
class TRelateForm : public QDialog {
  Q_OBJECT
 public:
  static constexpr int HelpContext = 284;

  explicit TRelateForm(QWidget* parent = nullptr);

  // Fills the dialog for the request and shows it with ExecModal: a fixed
  // other id is shown read-only; the child and parent choices are enabled as
  // allowed; Peer is checked. Returns the modal result.
  int ShowRelateDialog(const std::string& id, const std::string& otherID, bool childAllowed, bool parentAllowed,
                       const std::string& title);
  // The typed id (blanks trimmed), empty when it reads "New Work Request".
  std::string GetRelatedID() const;
  // 0 Peer, 1 Parent, 2 Child.
  int GetRelation() const;

  QLineEdit* TitleEdit() const { return FTitleEdit; }
  TVeskEdit* IDEdit() const { return FID; }
  QRadioButton* PeerButton() const { return FPeerButton; }
  QRadioButton* ChildButton() const { return FChildButton; }
  QRadioButton* ParentButton() const { return FParentButton; }
  QPushButton* OKButton() const { return FOKButton; }
  QPushButton* CancelButton() const { return FCancelButton; }

  // Run by OK before the dialog closes: false keeps it open with the id
  // selected for another try (the refusal has been told).
  std::function<bool()> OnAccept;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void UpdateOK();

  QLineEdit* FTitleEdit = nullptr;
  TVeskEdit* FID = nullptr;
  QRadioButton* FPeerButton = nullptr;
  QRadioButton* FChildButton = nullptr;
  QRadioButton* FParentButton = nullptr;
  QPushButton* FOKButton = nullptr;
  QPushButton* FCancelButton = nullptr;
  QPushButton* FHelpButton = nullptr;
};
