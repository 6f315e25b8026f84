/*
 * Two modal dialogs work on tabs here: one collects a label, description, record source and
 * position for a new tab or confirms a deletion, the other changes the look of a tab strip. The
 * first is filled by ShowForEdit or ShowForDelete, which also choose the visible groups; that
 * visibility later decides what OKClick checks and asks. Its caller reads the entries through the
 * getters after the modal call returns. The second applies each change to the live tab control at
 * once, keeps the values found at opening, and puts them back in done() unless the result is mrOk.
 */
#include "client/TabDialogs.h"

#include "controls/AppHandlers.h"
#include "controls/ButtonPanels.h"
#include "controls/Buttons.h"
#include "controls/ControlHelpers.h"
#include "controls/Edits.h"
#include "controls/KestroImage.h"
#include "controls/ListBoxCombo.h"
#include "controls/ModalDialogs.h"
#include "controls/TabControls.h"
#include "data/VeskTabList.h"
#include "data/MsgBox.h"
#include "platform/DialogService.h"
#include "platform/QtText.h"

#include <QApplication>
#include <QCheckBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace {

// Order and count are kept, so an index into the result is also an index into the source list.
// ShowForEdit and RecordSetIndex depend on that.
QStringList ToQt(const TStringList& list) {
  QStringList result;
  for (int i = 0; i < list.Count(); ++i) result << Q(list[i]);
  return result;
}

// Editable: window colour and typing; otherwise button face and read-only.
void SetEditable(QWidget* control, bool editable) {
  // The combo has its own read-only switch, so it is tested first and the general helper is left
  // for the other controls.
  if (auto* combo = qobject_cast<TCustomIncCombo*>(control)) {
    combo->SetReadOnly(!editable);
    SetControlColor(control, editable ? WindowColor() : ButtonFaceColor());
    return;
  }
  SetControlEditable(control, editable);
}

}   // namespace

// ============================================================ TNewTabForm

TNewTabForm::TNewTabForm(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("NewTabForm"));
  setWindowTitle(QStringLiteral("NewTab"));
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);

  FCursorImage = new TKestroImage(this);
  FCursorImage->setObjectName(QStringLiteral("CursorImage"));
  FCursorImage->SetFillColor(ButtonFaceColor());
  FCursorImage->hide();

  auto* layout = new QVBoxLayout(this);
  // With SetFixedSize the dialog follows the layout's size hint, so hiding a group makes the
  // window smaller instead of leaving a gap.
  layout->setSizeConstraint(QLayout::SetFixedSize);

  FDefinitionBox = new QGroupBox(QStringLiteral("Tab Definition"), this);
  FDefinitionBox->setObjectName(QStringLiteral("TabDefinitionBox"));
  auto* definition = new QGridLayout(FDefinitionBox);
  FTabedit = new TVeskEdit(FDefinitionBox);
  FTabedit->setObjectName(QStringLiteral("Tabedit"));
  FDesc = new TVeskEdit(FDefinitionBox);
  FDesc->setObjectName(QStringLiteral("Desc"));
  auto* labelCaption = new QLabel(QStringLiteral("Tab &Label:"), FDefinitionBox);
  labelCaption->setBuddy(FTabedit);
  auto* descCaption = new QLabel(QStringLiteral("&Description:"), FDefinitionBox);
  descCaption->setBuddy(FDesc);
  definition->addWidget(labelCaption, 0, 0);
  definition->addWidget(FTabedit, 0, 1);
  definition->addWidget(descCaption, 1, 0);
  definition->addWidget(FDesc, 1, 1);
  FTabedit->setMinimumWidth(260);
  layout->addWidget(FDefinitionBox);

  FMakeFromBox = new QGroupBox(QStringLiteral("Tab Records"), this);
  FMakeFromBox->setObjectName(QStringLiteral("MakeFromBox"));
  auto* records = new QGridLayout(FMakeFromBox);
  FDefaultButton = new QRadioButton(QStringLiteral(" Use Record Set:"), FMakeFromBox);
  FDefaultButton->setObjectName(QStringLiteral("DefaultButton"));
  FDataSourceNames = new TVeskIncCombo(FMakeFromBox);
  FDataSourceNames->setObjectName(QStringLiteral("DataSourceNames"));
  FUseCurrentButton = new QRadioButton(QStringLiteral(" Use current tab"), FMakeFromBox);
  FUseCurrentButton->setObjectName(QStringLiteral("UseCurrentButton"));
  FListButton = new QRadioButton(QStringLiteral(" Use List file:"), FMakeFromBox);
  FListButton->setObjectName(QStringLiteral("ListButton"));
  FListPath = new TVeskEdit(FMakeFromBox);
  FListPath->setObjectName(QStringLiteral("ListPath"));
  FBrowseButton = new QPushButton(QStringLiteral("Browse"), FMakeFromBox);
  FBrowseButton->setObjectName(QStringLiteral("BrowseButton"));
  records->addWidget(FDefaultButton, 0, 0);
  records->addWidget(FDataSourceNames, 0, 1, 1, 2);
  records->addWidget(FUseCurrentButton, 1, 0, 1, 3);
  records->addWidget(FListButton, 2, 0);
  records->addWidget(FListPath, 2, 1);
  records->addWidget(FBrowseButton, 2, 2);
  layout->addWidget(FMakeFromBox);

  FPositionBox = new QGroupBox(QStringLiteral("Tab Position"), this);
  FPositionBox->setObjectName(QStringLiteral("PositionBox"));
  auto* position = new QHBoxLayout(FPositionBox);
  FPositionList = new TVeskIncCombo(FPositionBox);
  FPositionList->setObjectName(QStringLiteral("PositionList"));
  auto* positionCaption = new QLabel(QStringLiteral("&Position After:"), FPositionBox);
  positionCaption->setBuddy(FPositionList);
  position->addWidget(positionCaption);
  position->addWidget(FPositionList, 1);
  layout->addWidget(FPositionBox);

  FButtonPanel = new TDlgButtonPanel(this);
  FButtonPanel->setObjectName(QStringLiteral("ButtonPanel"));
  FButtonPanel->setFixedHeight(TDlgButtonPanel::PanelHeight);
  FOKButton = new QPushButton(QStringLiteral("OK"), FButtonPanel);
  FOKButton->setObjectName(QStringLiteral("OKButton"));
  FOKButton->setDefault(true);
  FCancelButton = new QPushButton(QStringLiteral("Cancel"), FButtonPanel);
  FCancelButton->setObjectName(QStringLiteral("CancelButton"));
  FCancelButton->setToolTip(QStringLiteral("Cancels changes and closes form"));
  FHelpButton = new QPushButton(QStringLiteral("Help"), FButtonPanel);
  FHelpButton->setObjectName(QStringLiteral("HelpButton"));
  layout->addWidget(FButtonPanel);

  // The list needs one common pointer type, hence the casts to QWidget. The cast back to TVeskEdit
  // holds only while each entry is a TVeskEdit; the two combos are therefore handled separately
  // below.
  for (QWidget* control :
       {static_cast<QWidget*>(FTabedit), static_cast<QWidget*>(FDesc), static_cast<QWidget*>(FListPath)})
    static_cast<TVeskEdit*>(control)->SetCursorImage(FCursorImage);
  FDataSourceNames->SetCursorImage(FCursorImage);
  FPositionList->SetCursorImage(FCursorImage);

  // clicked is emitted for the user's clicks but not for setChecked(). Code that checks a radio
  // button itself, as showEvent and eventFilter do, must also call SetSourceKind.
  connect(FDefaultButton, &QRadioButton::clicked, this, [this] { SetSourceKind(tsRecordSet); });
  connect(FUseCurrentButton, &QRadioButton::clicked, this, [this] { SetSourceKind(tsCurrentTab); });
  connect(FListButton, &QRadioButton::clicked, this, [this] { SetSourceKind(tsListFile); });
  // textChanged also fires for setText(), so a label set by SetTabLabel or a path set by
  // BrowseClick refreshes the OK button without a further call.
  connect(FTabedit, &QLineEdit::textChanged, this, [this] { UpdateOKButton(); });
  connect(FDesc, &QLineEdit::textChanged, this, [this] { UpdateOKButton(); });
  connect(FListPath, &QLineEdit::textChanged, this, [this] { UpdateOKButton(); });
  connect(FBrowseButton, &QPushButton::clicked, this, [this] { RunGuarded([this] { BrowseClick(); }); });
  connect(FOKButton, &QPushButton::clicked, this, [this] { RunGuarded([this] { OKClick(); }); });
  connect(FCancelButton, &QPushButton::clicked, this, [this] { done(mrCancel); });
  BindHelpButton(*FHelpButton, [this] { ShowHelpTopic(FHelpContext); });
  // Entering the path chooses list-file mode.
  FListPath->installEventFilter(this);
}

// Fills the form for a new tab and returns the modal result. Here rsIndex counts from 0 in
// recordSets, with -1 for no preference, and position counts places, where 0 is the front.
int TNewTabForm::ShowForEdit(const TStringList& recordSets, const TStringList& tabNames, int rsIndex, int position) {
  FPositionBox->setVisible(true);
  FTabNames.Clear();
  // Kept for OKClick, which compares the entered label with these names.
  FTabNames.AddStrings(tabNames);

  // The front (the empty entry) and every tab: each place is always offered.
  QStringList places = ToQt(tabNames);
  // The empty entry shifts the tabs by one: with tabs A, B and C the places are "", A, B, C, so
  // index 2 means after B.
  places.prepend(QString());
  FPositionList->SetItems(places);
  const int last = int(places.size()) - 1;
  // A position outside the list means the end. With three tabs last is 3, so -1 and 7 both give 3
  // (after the last tab), while 0 stays at the front.
  const int chosen = position < 0 || position > last ? last : position;
  FPositionList->SetItemIndex(-1);
  FPositionList->SetItemIndex(chosen);
  // Without tabs the front is the one place there is, so nothing is left to choose.
  FPositionList->setEnabled(tabNames.Count() > 0);

  // This tests the position as passed in, not the clamped one: the current tab is offered as a
  // source only when the caller named no position.
  FUseCurrentButton->setEnabled(position == -1);
  FDataSourceNames->SetItems(ToQt(recordSets));
  FDataSourceNames->SetItemIndex(-1);
  // No preference starts at index 3, and an index past the end falls back to the last set. With
  // two record sets -1 becomes 3 and then 1; with an empty list it ends at -1, which selects
  // nothing.
  int set = rsIndex == -1 ? 3 : rsIndex;
  if (set >= recordSets.Count()) set = recordSets.Count() - 1;
  FDataSourceNames->SetItemIndex(set);

  // ShowForDelete locks these edits, renames the button and hides the record group, so a form that
  // serves both uses needs them set again here.
  SetEditable(FTabedit, true);
  SetEditable(FDesc, true);
  FOKButton->setText(QStringLiteral("OK"));
  FMakeFromBox->setVisible(true);
  FButtonPanel->SetButtonsAlign(RightButtons);
  return ExecModal(*this);
}

// Shows the same form as a read-only summary. Hiding the position box makes OKClick skip the label
// check, and hiding the record group makes it ask for confirmation, so both visibility settings
// are part of the logic and not just of the look.
int TNewTabForm::ShowForDelete(const std::string& label, const std::string& description) {
  FPositionBox->setVisible(false);
  FTabNames.Clear();
  SetTabLabel(label);
  SetDescription(description);
  SetEditable(FTabedit, false);
  SetEditable(FDesc, false);
  setWindowTitle(QStringLiteral("Delete Tab"));
  FOKButton->setText(QStringLiteral("Delete"));
  FMakeFromBox->setVisible(false);
  FButtonPanel->SetButtonsAlign(CenterButtons);
  return ExecModal(*this);
}

// The label is trimmed here, but CanAccept looks at the raw text. A label of blanks therefore
// leaves OK enabled, and it is the label check in OKClick that sees the trimmed, empty value.
std::string TNewTabForm::TabLabel() const { return TrimBlanks(FTabedit->text().toStdString()); }
void TNewTabForm::SetTabLabel(const std::string& label) { FTabedit->setText(Q(label)); }
std::string TNewTabForm::Description() const { return FDesc->text().toStdString(); }
void TNewTabForm::SetDescription(const std::string& description) { FDesc->setText(Q(description)); }
std::string TNewTabForm::ListPath() const { return FListPath->text().toStdString(); }
int TNewTabForm::RecordSetIndex() const { return FDataSourceNames->ItemIndex(); }
// Returns a place, not a tab index: 0 is the front and n is after the nth tab, because of the
// empty entry that ShowForEdit puts first.
int TNewTabForm::Position() const { return FPositionList->ItemIndex(); }

// Each showing starts again in record-set mode, whatever was chosen before. The radio button and
// FSourceKind are separate state, so both are set.
void TNewTabForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  FDefaultButton->setChecked(true);
  SetSourceKind(tsRecordSet);
  UpdateOKButton();
  FitHeight();
  if (!FTabedit->isReadOnly()) FTabedit->setFocus(Qt::OtherFocusReason);
}

void TNewTabForm::FitHeight() {
  // The layout takes the hidden groups out; the dialog fits what is shown.
  if (layout()) layout()->activate();
  adjustSize();
}

bool TNewTabForm::eventFilter(QObject* watched, QEvent* event) {
  // The visibility test keeps delete mode out, and the checked test avoids repeating the switch on
  // each later focus. The event still goes on to the base class, so the edit receives its focus as
  // usual.
  if (watched == FListPath && event->type() == QEvent::FocusIn && FMakeFromBox->isVisible() &&
      !FListButton->isChecked()) {
    FListButton->setChecked(true);
    SetSourceKind(tsListFile);
  }
  return QDialog::eventFilter(watched, event);
}

// Brings the controls in line with the source: the path and Browse are usable for a list file, the
// record-set combo for a record set, and neither for the current tab. It doesn't move the radio
// buttons; the caller must have done that.
void TNewTabForm::SetSourceKind(TTabSourceKind kind) {
  FSourceKind = kind;
  FBrowseButton->setEnabled(kind == tsListFile);
  SetEditable(FListPath, kind == tsListFile);
  SetEditable(FDataSourceNames, kind == tsRecordSet);
  UpdateOKButton();
}

// A label is needed in both modes. The path counts only when a list file is chosen and the record
// group is visible, so a deletion can't be blocked by an empty path.
bool TNewTabForm::CanAccept() const {
  if (FTabedit->text().isEmpty()) return false;
  return FSourceKind != tsListFile || !FMakeFromBox->isVisible() || !FListPath->text().isEmpty();
}

void TNewTabForm::UpdateOKButton() { FOKButton->setEnabled(CanAccept()); }

void TNewTabForm::BrowseClick() {
  TFileDialogRequest request;
  request.Caption = "Open";
  request.FileName = FListPath->text().toStdString();
  request.Filter = "Lists (*.pkl)";
  std::optional<std::string> chosen = DialogService().OpenFileName(request);
  // A cancelled dialog or an empty name leaves the present path as it was.
  if (!chosen || chosen->empty()) return;
  QString path = Q(*chosen);
  // The extension is added only when the name has none and nothing of that name exists: "names"
  // becomes "names.pkl", but an existing file called "names" is kept as chosen.
  if (QFileInfo(path).suffix().isEmpty() && !QFileInfo::exists(path)) path += QStringLiteral(".pkl");
  // isFile() is also false for a folder, so a folder gets the same message and never reaches the
  // path edit.
  if (!QFileInfo(path).isFile()) {
    ShowMsgBox("Open", "The file does not exist:\n\n" + path.toStdString(), mtError, 0, mbOK);
    return;
  }
  FListPath->setText(path);
}

void TNewTabForm::OKClick() {
  // The rule is tested again here, so acceptance doesn't depend on the button's enabled state
  // being up to date.
  if (!CanAccept()) return;
  const std::string label = TabLabel();
  // A new tab's label as every tab's: not blank, one line, no other tab's.
  std::string caption;
  // An empty refusal means the label is accepted. The index -1 says that the label belongs to no
  // existing tab, so none of the names is its own.
  if (const std::string refusal = FPositionBox->isVisible() ? TabLabelRefusal(FTabNames, -1, label, caption)
                                                            : std::string();
      !refusal.empty()) {
    ShowMsgBox(caption, refusal, mtError, 0, mbOK);
    FTabedit->setFocus(Qt::OtherFocusReason);
    return;
  }
  // A visible record group means the form was opened for a new tab, which needs no further
  // question.
  if (FMakeFromBox->isVisible()) {
    done(mrOk);
    return;
  }
  // The form is disabled while the question is open and must be enabled again before the answer is
  // used, since any answer but Yes leaves it on screen.
  setEnabled(false);
  const int answer = ShowMsgBox("Confirm Delete Tab", "Delete this tab?", mtConfirmation, 0, mbYes | mbNo);
  setEnabled(true);
  if (answer == mrYes) done(mrOk);
}

// ============================================================ TTabPropForm

TTabPropForm::TTabPropForm(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("TabPropForm"));
  setWindowTitle(QStringLiteral("Tab Display Settings"));
  setProperty("helpContext", 604);
  auto* layout = new QVBoxLayout(this);
  layout->setSizeConstraint(QLayout::SetFixedSize);

  auto* stylePanel = new QFrame(this);
  stylePanel->setObjectName(QStringLiteral("StylePanel"));
  stylePanel->setFrameShape(QFrame::StyledPanel);
  auto* styles = new QHBoxLayout(stylePanel);
  // The tag is the style number that StyleClick hands to SetStyle, and it must agree with the
  // switch in showEvent. It isn't the button's place in the row: Bottom stands second but has tag
  // 3.
  const auto addStyle = [&](const char* name, const char* caption, int tag, int help) {
    auto* button = new TSpeedBtn(stylePanel);
    button->setObjectName(QLatin1String(name));
    button->SetCaption(QLatin1String(caption));
    // One shared group for the five buttons: showEvent presses the button of the current style and
    // doesn't release the others itself.
    button->SetGroupIndex(1);
    button->setProperty("Tag", tag);
    button->SetHelpContext(help);
    button->setMinimumSize(64, 28);
    button->SetOnClick([this, button] { StyleClick(button); });
    styles->addWidget(button);
    return button;
  };
  FTop = addStyle("TopButton", "Top", 0, 605);
  FBottom = addStyle("BottomButton", "Bottom", 3, 605);
  FLeft = addStyle("LeftButton", "Left", 1, 605);
  FRight = addStyle("RightButton", "Right", 2, 605);
  FButtons = addStyle("ButtonButton", "Buttons", 4, 609);
  layout->addWidget(stylePanel);

  FMultiLine = new QCheckBox(QStringLiteral("&Multiple Lines"), this);
  FMultiLine->setObjectName(QStringLiteral("MultiLineCheck"));
  FMultiLine->setProperty("helpContext", 608);
  FLarge = new QCheckBox(QStringLiteral("&Wide Tabs"), this);
  FLarge->setObjectName(QStringLiteral("LargeCheck"));
  FLarge->setProperty("helpContext", 608);
  layout->addWidget(FMultiLine);
  layout->addWidget(FLarge);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  FOk = new QPushButton(QStringLiteral("OK"), this);
  FOk->setObjectName(QStringLiteral("OkButton"));
  FOk->setDefault(true);
  FOk->setFixedWidth(80);
  FCancel = new QPushButton(QStringLiteral("Cancel"), this);
  FCancel->setObjectName(QStringLiteral("CancelButton"));
  FCancel->setFixedWidth(80);
  FHelp = new QPushButton(QStringLiteral("Help"), this);
  FHelp->setObjectName(QStringLiteral("HelpButton"));
  FHelp->setFixedWidth(80);
  buttons->addWidget(FOk);
  buttons->addWidget(FCancel);
  buttons->addWidget(FHelp);
  layout->addLayout(buttons);

  connect(FOk, &QPushButton::clicked, this, [this] { done(mrOk); });
  connect(FCancel, &QPushButton::clicked, this, [this] { done(mrCancel); });
  BindHelpButton(*FHelp, 604);
  // The change goes straight to the tab control, so it shows while the dialog is open; Cancel
  // relies on done() to undo it. FReady keeps out changes made while the dialog is being set up.
  connect(FMultiLine, &QCheckBox::clicked, this, [this](bool checked) {
    if (FReady && FTabControl) FTabControl->SetLines(checked);
  });
  connect(FLarge, &QCheckBox::clicked, this, [this](bool checked) {
    if (FReady && FTabControl) FTabControl->SetWide(checked);
  });
}

void TTabPropForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  FReady = false;
  // A dialog can get more than one show event before it is finished. FShown lets the first one
  // record the opening values, so a later one can't overwrite them with changes that Cancel must
  // undo.
  if (FTabControl && !FShown) {
    FShown = true;
    FOpenedStyle = FTabControl->Style();
    FOpenedLines = FTabControl->Lines();
    FOpenedWide = FTabControl->Wide();
  }
  if (FTabControl) {
    // Style 0 and any number not listed here select Top.
    switch (FTabControl->Style()) {
      case 1:
        FLeft->SetDown(true);
        break;
      case 2:
        FRight->SetDown(true);
        break;
      case 3:
        FBottom->SetDown(true);
        break;
      case 4:
        FButtons->SetDown(true);
        break;
      default:
        FTop->SetDown(true);
        break;
    }
  }
  // Bottom, Left and Right depend on this support; Top and Buttons stay available without it.
  const bool vertical = IsVerticalTabsSupported();
  FBottom->setEnabled(vertical);
  FLeft->setEnabled(vertical);
  FRight->setEnabled(vertical);
  SyncChecks();
  FReady = true;
}

// Copies both settings from the control and enables the boxes by the pressed style, so it must run
// after the buttons are set. With Top or Bottom down both boxes are disabled; with Left, Right or
// Buttons down both can be changed.
void TTabPropForm::SyncChecks() {
  if (!FTabControl) return;
  FMultiLine->setChecked(FTabControl->Lines());
  FMultiLine->setEnabled(!(FTop->Down() || FBottom->Down()));
  FLarge->setChecked(FTabControl->Wide());
  FLarge->setEnabled(FLeft->Down() || FRight->Down() || FButtons->Down());
}

void TTabPropForm::StyleClick(TSpeedBtn* button) {
  if (!FReady || !FTabControl) return;
  // Override cursors form a stack, so this one needs exactly one restore on the normal path and
  // one on the failure path.
  QApplication::setOverrideCursor(Qt::WaitCursor);
  QWidget* main = FTabControl->window();
  try {
    // Waiting events such as paints are handled before updates are frozen. User input is held
    // back, so a second click can't enter this method halfway through.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    main->setUpdatesEnabled(false);
    FTabControl->SetStyle(button->property("Tag").toInt());
    // Closed while the boxes are rewritten, because the control's state is being copied to the
    // dialog here and must not be sent back.
    FReady = false;
    SyncChecks();
    FReady = true;
  } catch (...) {
    // A failing style change must not leave the main window frozen, the wait cursor showing or the
    // dialog deaf to clicks. The error then goes on to the caller.
    FReady = true;
    main->setUpdatesEnabled(true);
    QApplication::restoreOverrideCursor();
    throw;
  }
  main->setUpdatesEnabled(true);
  QApplication::restoreOverrideCursor();
}

// OK and Cancel end here, and so does closing the window, since QDialog turns that into a
// rejection. Any result but mrOk therefore restores the opening look.
void TTabPropForm::done(int result) {
  if (FShown && FTabControl) {
    // Cleared first, so a repeated call restores nothing and the next showing records fresh
    // values.
    FShown = false;
    const bool changed = FTabControl->Style() != FOpenedStyle || FTabControl->Lines() != FOpenedLines ||
                         FTabControl->Wide() != FOpenedWide;
    if (result != mrOk && changed) {
      // In the order the strip's stored style is read: width, lines, style.
      FTabControl->SetWide(FOpenedWide);
      FTabControl->SetLines(FOpenedLines);
      FTabControl->SetStyle(FOpenedStyle);
    }
  }
  QDialog::done(result);
}

// The control must be set before the modal call, because showEvent reads it for the opening
// values. By the time this returns, the control already has its final look.
int ShowTabDisplaySettings(TVeskTabControl& tabControl) {
  TTabPropForm form(tabControl.window());
  form.SetTabControl(&tabControl);
  return ExecModal(form);
}
