// The recipient picker ("Select Names"): the active people of the People
// table in a list, the picked recipients in a box of its own. With the role
// entries the work request's author, co-owner, owner and closer come first
// ("[$" + the field's display label in the shared work-request view + "]").
// In mail mode the list shows each person's mail address and name, and a
// person without an address cannot be added ("Cannot Add User").
#pragma once

#include <QDialog>

class QLabel;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;
class TVeskAddrBox;

// Option bits of the picker (and of ViewServices().SelectNames).
inline constexpr int snRoleEntries = 1;   // the role entries of a work request
inline constexpr int snMailMode = 2;      // addresses shown and required

class TSelNamesForm : public QDialog {
  Q_OBJECT
 public:
  TSelNamesForm(QWidget* parent, int options, int helpContext);

  QTreeWidget* NamesView() const { return FNamesView; }
  // The picked recipients.
  TVeskAddrBox* VeskAddrBox() const { return FAddrBox; }
  QPushButton* AddButton() const { return FAddButton; }

  // Adds the selected entry to the picked recipients; a person without a
  // mail address in mail mode is refused with "Cannot Add User".
  void AddName();

  // Column 1 of an entry: the field name of a role entry (empty for a
  // person); whether the person has no mail address (mail mode).
  static constexpr int RoleFieldRole = Qt::UserRole;
  static constexpr int NoAddressRole = Qt::UserRole + 1;

 protected:
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Fill();
  void SizeColumns();
  void UpdateAddButton();

  int FOptions;
  int FHelpContext;
  bool FFilled = false;
  QTreeWidget* FNamesView = nullptr;
  TVeskAddrBox* FAddrBox = nullptr;
  QPushButton* FAddButton = nullptr;
};

// Shows the picker modally over a copy of the box's recipients (its text as
// it stands, CopyAddresses) and aliases; OK copies the picked recipients back
// into the box, Cancel leaves it as it was.
void SelectNames(TVeskAddrBox& box, int options, int helpContext);
