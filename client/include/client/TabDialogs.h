// The dialogs of the main window's view tabs. TNewTabForm asks for a tab's
// label, description, where its records come from (a record set, a copy of
// the current tab, or a saved List view file) and the tab it follows, for a
// new tab and for a change; for a delete it shows the tab and asks once
// more. The main window presets it, shows it, reads the answers and builds,
// moves or deletes the tab itself. TTabPropForm changes the display style of
// the view tab strip while it is open (ShowTabDisplaySettings); its Cancel
// puts the strip back as it was when the dialog opened.
#pragma once

#include "data/StringList.h"

#include <QDialog>

#include <string>

class QCheckBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QRadioButton;
class TDlgButtonPanel;
class TKestroImage;
class TSpeedBtn;
class TVeskEdit;
class TVeskIncCombo;
class TVeskTabControl;

// Where a tab's records come from.
enum TTabSourceKind : int { tsRecordSet = 0, tsCurrentTab = 1, tsListFile = 2 };

class TNewTabForm : public QDialog {
  Q_OBJECT
 public:
  explicit TNewTabForm(QWidget* parent = nullptr);

  // A new tab (position -1) or a change of tab `position`: recordSets are the
  // record-set choices (LoadRecordSetNames), tabNames the labels a label must
  // not repeat (for a change without the tab's own label), rsIndex the record
  // set shown first (-1: all open records). "Position After:" offers the
  // front (an empty entry) and every tab of tabNames, always all of them; a
  // new tab goes after the last one, a changed tab stays where it is. The
  // copy of the current tab is offered for a new tab only. Returns the modal
  // result.
  int ShowForEdit(const TStringList& recordSets, const TStringList& tabNames, int rsIndex, int position);
  // Shows the tab read-only under "Delete Tab" with a "Delete" button, which
  // asks "Delete this tab?" before the dialog ends with OK.
  int ShowForDelete(const std::string& label, const std::string& description);

  std::string TabLabel() const;
  void SetTabLabel(const std::string& label);
  std::string Description() const;
  void SetDescription(const std::string& description);
  std::string ListPath() const;
  // The chosen record set (an index of recordSets).
  int RecordSetIndex() const;
  // The chosen entry of "Position After:": 0 the front, k after tabNames[k-1].
  int Position() const;
  TTabSourceKind SourceKind() const { return FSourceKind; }
  // The labels a label must not repeat (compared without regard to case).
  const TStringList& TabNames() const { return FTabNames; }

  // The help context (48 new, 79 change, 98 delete), set by the caller.
  int HelpContext() const { return FHelpContext; }
  void SetHelpContext(int context) { FHelpContext = context; }

  // Whether OK may be pressed: a label, and in list-file mode a path.
  bool CanAccept() const;

  TVeskEdit* Tabedit() const { return FTabedit; }
  TVeskEdit* Desc() const { return FDesc; }
  QGroupBox* MakeFromBox() const { return FMakeFromBox; }
  QRadioButton* DefaultButton() const { return FDefaultButton; }
  QRadioButton* UseCurrentButton() const { return FUseCurrentButton; }
  QRadioButton* ListButton() const { return FListButton; }
  TVeskIncCombo* DataSourceNames() const { return FDataSourceNames; }
  TVeskEdit* ListPathEdit() const { return FListPath; }
  QPushButton* BrowseButton() const { return FBrowseButton; }
  QGroupBox* PositionBox() const { return FPositionBox; }
  TVeskIncCombo* PositionList() const { return FPositionList; }
  QPushButton* OKButton() const { return FOKButton; }
  QPushButton* CancelButton() const { return FCancelButton; }
  QPushButton* HelpButton() const { return FHelpButton; }
  TDlgButtonPanel* ButtonPanel() const { return FButtonPanel; }

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void SetSourceKind(TTabSourceKind kind);
  void UpdateOKButton();
  void OKClick();
  void BrowseClick();
  void FitHeight();

  TKestroImage* FCursorImage;
  QGroupBox* FDefinitionBox;
  TVeskEdit* FTabedit;
  TVeskEdit* FDesc;
  QGroupBox* FMakeFromBox;
  QRadioButton* FDefaultButton;
  QRadioButton* FUseCurrentButton;
  QRadioButton* FListButton;
  TVeskIncCombo* FDataSourceNames;
  TVeskEdit* FListPath;
  QPushButton* FBrowseButton;
  QGroupBox* FPositionBox;
  TVeskIncCombo* FPositionList;
  TDlgButtonPanel* FButtonPanel;
  QPushButton* FOKButton;
  QPushButton* FCancelButton;
  QPushButton* FHelpButton;
  TTabSourceKind FSourceKind = tsRecordSet;
  TStringList FTabNames;
  int FHelpContext = 0;
};

class TTabPropForm : public QDialog {
  Q_OBJECT
 public:
  explicit TTabPropForm(QWidget* parent = nullptr);

  // The strip whose style the dialog changes (not owned).
  TVeskTabControl* TabControl() const { return FTabControl; }
  void SetTabControl(TVeskTabControl* control) { FTabControl = control; }

  TSpeedBtn* TopButton() const { return FTop; }
  TSpeedBtn* BottomButton() const { return FBottom; }
  TSpeedBtn* LeftButton() const { return FLeft; }
  TSpeedBtn* RightButton() const { return FRight; }
  TSpeedBtn* ButtonButton() const { return FButtons; }
  QCheckBox* MultiLineCheck() const { return FMultiLine; }
  QCheckBox* LargeCheck() const { return FLarge; }
  QPushButton* OkButton() const { return FOk; }
  QPushButton* CancelButton() const { return FCancel; }
  QPushButton* HelpButton() const { return FHelp; }

  // Any end but OK (Cancel, Esc, the close box) puts the strip's style,
  // lines and width back as the dialog found them.
  void done(int result) override;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void StyleClick(TSpeedBtn* button);
  void SyncChecks();

  TVeskTabControl* FTabControl = nullptr;
  TSpeedBtn* FTop;
  TSpeedBtn* FBottom;
  TSpeedBtn* FLeft;
  TSpeedBtn* FRight;
  TSpeedBtn* FButtons;
  QCheckBox* FMultiLine;
  QCheckBox* FLarge;
  QPushButton* FOk;
  QPushButton* FCancel;
  QPushButton* FHelp;
  bool FReady = false;
  // The strip as the dialog found it.
  bool FShown = false;
  int FOpenedStyle = 0;
  bool FOpenedLines = false;
  bool FOpenedWide = false;
};

// Shows "Tab Display Settings" for the strip; every change shows on the
// strip at once, and Cancel puts back the style it had. Returns the modal
// result (mrOk when the style stands).
int ShowTabDisplaySettings(TVeskTabControl& tabControl);
