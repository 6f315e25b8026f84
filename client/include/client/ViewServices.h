// What the client's dialogs need of the view windows and view dialogs: the
// condition tree of filter conditions, the text of one condition, the name
// picker of the recipient boxes and the list of template files, behind one
// replaceable services object. The views install their own services when
// the program starts; until then a small built-in one serves: a plain tree
// of conditions that has no filter dialog (so it cannot make or change a
// condition's values), no name picker, and the real template-file list.
// Tests install doubles (tests/client/ViewDoubles.h).
#pragma once

#include <QPoint>
#include <QRect>
#include <QString>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class QTreeWidget;
class QTreeWidgetItem;
class TDataSet;
class TFilterTable;
class TFilteritem;
class TFilterList;
class TMyAppUtils;
class TStringList;
class TVeskAddrBox;

// The outline of filter conditions: an item's level in the tree is its
// Level in a TFilterList, so a sub-item is joined to its parent by AND and
// the items of one level are alternatives (OR). Items are numbered in
// outline order from 0; -1 means none. The tree holds copies: editing it
// never touches the list it was loaded from until SaveFilterItems.
class TVeskCondition : public QWidget {
  Q_OBJECT
 public:
  explicit TVeskCondition(QWidget* parent = nullptr);
  ~TVeskCondition() override;

  // ---- set by the owner ----
  // The title shown over the tree.
  const QString& TitleText() const { return FTitleText; }
  virtual void SetTitleText(const QString& text) { FTitleText = text; }
  // The work-request table the conditions test (not owned).
  TDataSet* Table() const { return FTable; }
  virtual void SetTable(TDataSet* table) { FTable = table; }
  // The services object that shows values (not owned; may be null).
  TMyAppUtils* Services() const { return FServices; }
  void SetServices(TMyAppUtils* services) { FServices = services; }
  // Whether the conditions may be changed; while false every change below
  // does nothing.
  bool Editable() const { return FEditable; }
  virtual void SetEditable(bool editable) { FEditable = editable; }
  // Whether the filter dialog offers the Changed choices (a condition that
  // tests a change of the field, as notification rules do).
  bool ShowChanged() const { return FShowChanged; }
  void SetShowChanged(bool show) { FShowChanged = show; }

  // ---- the conditions ----
  // Fills the tree with copies of the list's conditions (the tree is
  // emptied first); does not fire OnChanged.
  virtual void LoadFilterItems(const TFilterList& list) = 0;
  // Frees and empties; does not fire OnChanged.
  virtual void Clear() = 0;
  // Runs the filter dialog: for the given item (item >= 0) or for a new
  // condition on fieldName (item -1). A new condition is placed by the
  // dialog's AND/OR choice at the item position (AND: below it; OR: beside
  // it after it), or at the end when position is -1. Fires OnChanged and
  // returns true when the tree changed; false when the dialog was cancelled
  // or there is no filter dialog.
  virtual bool EditItem(int item, const std::string& fieldName, int position) = 0;
  // Deletes the selected condition; its sub-items move up one level. Fires
  // OnChanged; beeps when nothing is selected.
  virtual void DeleteSelected() = 0;
  // Edits the selected condition (EditItem); nothing when none is selected.
  virtual void EditSelected() = 0;
  // Moves the condition at from, with its sub-items, to be a sub-item of
  // the condition at to (the built-in tree: its last; the views' tree: its
  // first). A move below itself is refused with a
  // warning "Cannot move to sub item" and false; the tree is unchanged.
  // Fires OnChanged when moved.
  virtual bool MoveItem(int from, int to) = 0;
  // Empties the list and adds copies of the tree's conditions in outline
  // order, each with its tree level (1 for the top) as Level.
  virtual void SaveFilterItems(TFilterList& list) const = 0;
  // The number of conditions.
  virtual int ItemCount() const = 0;
  // The selected condition, -1 when none.
  virtual int SelectedItem() const = 0;
  virtual void SetSelectedItem(int item) = 0;
  // The condition at a point of DropWidget's coordinates, -1 when none.
  virtual int ItemAt(const QPoint& point) const = 0;
  // The widget that receives the mouse and drag-and-drop events over the
  // conditions (its owner installs event filters there).
  virtual QWidget* DropWidget() = 0;
  // Marks the item under a drag (a focus frame); -1 removes the mark.
  virtual void SetDropHighlight(int item) { (void)item; }

 signals:
  // Any change of the conditions by the operations above.
  void OnChanged();
  // A double click on a condition (the owner usually calls EditSelected).
  void OnDoubleClick();
  // The selected condition changed.
  void OnSelect();

 private:
  QString FTitleText;
  TDataSet* FTable = nullptr;
  TMyAppUtils* FServices = nullptr;
  bool FEditable = true;
  bool FShowChanged = false;
};

// The built-in condition tree over a QTreeWidget. Each line shows the
// condition's field name and DescribeFilterItem of the services in use.
// EditItem runs RunFilterDialog, which has no dialog here (false); the
// views and the test doubles override it.
class TTreeCondition : public TVeskCondition {
  Q_OBJECT
 public:
  explicit TTreeCondition(QWidget* parent = nullptr);
  ~TTreeCondition() override;

  void SetTitleText(const QString& text) override;
  void SetEditable(bool editable) override;
  void LoadFilterItems(const TFilterList& list) override;
  void Clear() override;
  bool EditItem(int item, const std::string& fieldName, int position) override;
  void DeleteSelected() override;
  void EditSelected() override;
  bool MoveItem(int from, int to) override;
  void SaveFilterItems(TFilterList& list) const override;
  int ItemCount() const override;
  int SelectedItem() const override;
  void SetSelectedItem(int item) override;
  int ItemAt(const QPoint& point) const override;
  QWidget* DropWidget() override;
  void SetDropHighlight(int item) override;

  // The condition of an item (outline order), null when out of range.
  const TFilteritem* Condition(int item) const;
  // The text shown for an item, and its rectangle in DropWidget's
  // coordinates (empty when out of range).
  QString ItemText(int item) const;
  QRect ItemRect(int item) const;
  QTreeWidget* Tree() const { return FTree; }

 protected:
  // Edits the condition (a copy; a new one holds only its field name).
  // newItem tells a new condition; on true asAlternative gives the OR
  // choice for a new one. True when the condition is to be kept.
  virtual bool RunFilterDialog(TFilteritem& condition, bool newItem, bool& asAlternative);

 private:
  QTreeWidgetItem* Line(int item) const;
  int IndexOfLine(QTreeWidgetItem* line) const;
  QTreeWidgetItem* NewLine(std::unique_ptr<TFilteritem> condition);
  void UpdateLineText(QTreeWidgetItem* line);

  QTreeWidget* FTree = nullptr;
  QTreeWidgetItem* FHighlight = nullptr;
  std::map<const QTreeWidgetItem*, std::unique_ptr<TFilteritem>> FConditions;
};

// Every line of a tree widget in outline order (a line before its sub-lines).
std::vector<QTreeWidgetItem*> OutlineLines(const QTreeWidget& tree);

// The view windows that services may open. A command that opens one stays
// disabled while the services in use do not provide it.
// FilterDialog: the filter dialog of the header menu's Add Filter
// (AddViewFilter); without it the menu edits through a condition tree.
enum class TViewWindow { List, Crosstab, Report, Chart, DataProperties, QuickSearch, FilterDialog };

// A detail report as its caller asks for it: the table's name, the record's
// key (empty: every record), the mode (0 show, 1 print, 2 mail, 3 notify,
// 4 to a file, 5 to an application, 6 to the clipboard), the title, the
// flags (1 the print view with its template choice, placement "PrintView";
// 2 the information icon, placement "InfoView"), the target (the document's
// name for modes 5 and 6) and the Edit button's routine (none: no Edit
// button), which gets the report's dataset.
struct TDetailViewRequest {
  std::string TableName;
  std::string Record;
  int Mode = 0;
  std::string Title;
  int Flags = 0;
  std::string Target;
  std::function<void(TDataSet& report)> Edit;
};

// The services of the view windows and dialogs.
class TViewServices {
 public:
  virtual ~TViewServices() = default;

  // Whether the services open the window; the built-in ones open none.
  virtual bool Provides(TViewWindow window) const {
    (void)window;
    return false;
  }

  // A new condition tree, a child of parent.
  virtual TVeskCondition* CreateCondition(QWidget* parent);
  // A condition's text (the views' DescribeFilterItem): "Not " when
  // inverted; "Blank", "= value", "= a, b" or "= a to b"; " and Changed"
  // after the values; the options in square brackets ("Match Case",
  // "Match  Complete", "Exclude Start, End"); " Changed" for a change test
  // alone.
  virtual std::string DescribeFilterItem(const TFilteritem& item);
  // The filter dialog for a new condition on a field of the view (owner: the
  // window of the view); on OK the condition joins the view's conditions
  // where the dialog put it (AND or OR with the chosen one) and true.
  // Built-in: no dialog, false.
  virtual bool AddViewFilter(TFilterTable& view, const std::string& fieldName, QWidget* owner) {
    (void)view, (void)fieldName, (void)owner;
    return false;
  }
  // Shows the "Select Names" dialog over the box's tokens and Aliases
  // (options 1: the role entries; 2: mail mode, a "Mail Address" column and
  // only people with an address; 3: both); on OK the box gets the chosen
  // tokens. The built-in services have no
  // picker: the box is left as it is.
  virtual void SelectNames(TVeskAddrBox& box, int options, int helpContext);
  // Fills list (emptied first) with the names, sorted, of the folder's
  // files whose extension is rtf, txt, htm or html (any letter case).
  // False, with the list empty, when the folder cannot be read.
  virtual bool ListTemplateFiles(TStringList& list, const std::string& folder);
  // Opens a Report window over the filtered table with its title, the
  // pressed button shown down meanwhile, the print orientation setting and
  // whether to show it. The report takes what it needs during the call; the
  // caller frees the table afterwards. The built-in services have no report
  // window: nothing happens.
  virtual void OpenReportView(TFilterTable& table, const std::string& title, QWidget* button, int orientation,
                              bool show) {
    (void)table, (void)title, (void)button, (void)orientation, (void)show;
  }
  // Runs the Detail view over the dataset: the table's name, the record's
  // text, the mode (0 show, 1 print, 2 mail) and the title. The built-in
  // services have no detail view: nothing happens.
  virtual void RunDetailView(TDataSet& table, const std::string& tableName, const std::string& record, int mode,
                             const std::string& title) {
    (void)table, (void)tableName, (void)record, (void)mode, (void)title;
  }
  // Runs the Detail view with everything its caller decides (see
  // TDetailViewRequest). By default the plain RunDetailView above with the
  // table's name, record, mode and title, so services that only know that
  // one still see every report.
  virtual void RunDetailReport(TDataSet& table, const TDetailViewRequest& request) {
    RunDetailView(table, request.TableName, request.Record, request.Mode, request.Title);
  }
  // A List window over a copy of the view with its title, the button held
  // down meanwhile. Built-in: nothing.
  virtual void OpenList(TFilterTable& view, const std::string& title, QWidget* button) {
    (void)view, (void)title, (void)button;
  }
  // A Crosstab window over a copy of the view. Built-in: nothing.
  virtual void OpenCrosstab(TFilterTable& view, QWidget* button) { (void)view, (void)button; }
  // Writes the view as a list file (the List window's own format); errors
  // reach the caller and leave an old file as it was. The view's changed
  // flags stay. Built-in: raises, as there is no list format.
  virtual void SaveListFile(const std::string& path, TFilterTable& view);
  // A Chart window over the view with its title. Built-in: nothing.
  virtual void OpenChartView(TFilterTable& view, const std::string& title) { (void)view, (void)title; }
  // The Data Properties window on the view of the owner window, with the
  // caption and the page (0 sorts, 1 filters, 2 columns, 3 records, 4 the
  // crosstab's table). Built-in: nothing.
  virtual void ShowDataProperties(QWidget* owner, const std::string& caption, TFilterTable& view, int page) {
    (void)owner, (void)caption, (void)view, (void)page;
  }
  // Around a scan of the owner window's view: a Data Properties window
  // serving that window is disabled meanwhile (scanning true) and enabled
  // again after. Built-in: nothing.
  virtual void DataPropertiesScanning(QWidget* owner, bool scanning) { (void)owner, (void)scanning; }
  // The owner window's view changed (another tab, a new scan): a Data
  // Properties window on screen is pointed at it again, keeping its page.
  // Built-in: nothing.
  virtual void RefreshDataProperties(QWidget* owner, const std::string& caption, TFilterTable& view) {
    (void)owner, (void)caption, (void)view;
  }
  // The quick search of the owner window's view. Built-in: nothing.
  virtual void ShowQuickSearch(QWidget* owner, TFilterTable& view) { (void)owner, (void)view; }
  // Field rules changed: a Data Properties window on screen closes, as its
  // field lists and labels are out of date. Built-in: nothing.
  virtual void CloseDataProperties() {}
};

// The services in use; without one installed, the built-in services.
TViewServices& ViewServices();
// Installs services (not owned; they must outlive their use). nullptr goes
// back to the built-in ones.
void InstallViewServices(TViewServices* services);
