// The user options dialog: its pages, enabled states, change state, rule
// list and commands. Loading the person and OK are in UserOptionsSave.cpp.
#include "client/UserOptions.h"
#include "requests/LookupSave.h"

#include "UserOptionsImpl.h"

#include "client/ClientHost.h"
#include "client/ClientServices.h"
#include "client/ViewServices.h"
#include "controls/AppHandlers.h"
#include "controls/ButtonPanels.h"
#include "controls/Edits.h"
#include "controls/ModalDialogs.h"
#include "controls/SmallControls.h"
#include "controls/VeskForm.h"
#include "data/Bookkeeping.h"
#include "data/Email.h"
#include "data/MailText.h"
#include "data/FilterTable.h"
#include "data/Filters.h"
#include "data/IniMemo.h"
#include "data/KestroDB.h"
#include "data/MsgBox.h"
#include "data/VeskNotify.h"
#include "data/VeskPerm.h"
#include "engine/Table.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QVBoxLayout>

#include <algorithm>
#include <cctype>
#include <cstring>

using namespace useroptions;

namespace {

// PageCaptions, PageNames, PageHelp and the pages array in BuildForm are parallel. A list row is
// used directly as the notebook index, so a page added or moved must change in all of them, in
// PageCount and in the op constants compared with rows. The leading blank pads the list text and
// is trimmed for the window title.
const char* const PageCaptions[] = {" Password", " Tab Settings", " Mail Settings", " Notices", " Templates", " Hints"};
const char* const PageNames[] = {"PasswordPage", "TabSettingsPage", "MailSetupPage",
                                 "NotifPage",    "TemplatesPage",   "HintPage"};
const int PageHelp[] = {147, 153, 545, 532, 526, 612};
constexpr int PageCount = 6;

// Removes the shortcut markers so that a label's caption can be reused in the info grid: "&Mail
// Type:" becomes "Mail Type:".
QString NoAmpersand(const QString& caption) {
  QString text = caption;
  return text.remove('&');
}

QLabel* BuddyLabel(const QString& caption, QWidget* buddy, const char* name, QWidget* parent) {
  auto* label = new QLabel(caption, parent);
  label->setObjectName(name);
  label->setBuddy(buddy);
  return label;
}

QPushButton* Button(const QString& caption, const char* name, QWidget* parent) {
  auto* button = new QPushButton(caption, parent);
  button->setObjectName(name);
  // Push buttons in a QDialog are auto-default, so a focused one would take over Enter. Turning
  // that off leaves Enter with the OK button.
  button->setAutoDefault(false);
  return button;
}

QCheckBox* Check(const QString& caption, const char* name, QWidget* parent) {
  auto* box = new QCheckBox(caption, parent);
  box->setObjectName(name);
  return box;
}

}   // namespace

// ---- free routines ----------------------------------------------------------

void WriteTemplateKeys(TIniMemo& memo, const TemplateInfoType& info) {
  // The keys are written between the creation of this update object and Done, which is reached
  // only if none of the writes throws.
  TIniUpdate update(memo);
  memo.WriteString(TemplatesSection, "PrintTemplate", info.PrintTemplate);
  memo.WriteString(TemplatesSection, "MailTemplate", info.MailTemplate);
  memo.WriteInteger(TemplatesSection, "MailImages", info.MailImages ? 1 : 0);
  memo.WriteInteger(TemplatesSection, "MailAttach", info.MailAttach ? 1 : 0);
  memo.WriteString(TemplatesSection, "NotifyTemplate", info.NotifyTemplate);
  // Written as 0 whatever the record holds; the templates page has a Send Images box for mail but
  // none for notifications.
  memo.WriteInteger(TemplatesSection, "NotifyImages", 0);
  memo.WriteInteger(TemplatesSection, "NotifyAttach", info.NotifyAttach ? 1 : 0);
  update.Done();
}

// Runs the dialog from start to end. If Prepare fails, the result goes back as first built and no
// window appears. The values are copied out of the form before it is destroyed on return.
TOptionsResult ShowOptionsDialog(TTable& people, const std::string& loginId, bool postFlag) {
  TOptionsResult result;
  TOptsForm form(people, loginId, postFlag);
  if (!form.Prepare()) return result;
  result.Shown = true;
  result.ModalResult = ExecModal(form);
  result.TabSourceChanged = form.TabSourceChanged();
  return result;
}

// ---- building ----------------------------------------------------------------

TOptsForm::TOptsForm(TTable& people, const std::string& loginId, bool postFlag, QWidget* parent)
    : QDialog(parent),
      FPeople(people),
      FGivenLoginId(loginId),
      FPostFlag(postFlag),
      FNotify(std::make_unique<TVeskNotifications>()) {
  setObjectName("OptsForm");
  setWindowTitle("User Setup");
  resize(600, 460);
  BuildForm();
  // Connected after BuildForm because FocusChanged uses the rule list and the buttons without
  // testing them for null.
  ConnectFocusChanged(this, [this](QWidget* old, QWidget* now) { FocusChanged(old, now); });
}

// The members are destroyed before QDialog deletes the child widgets, so a late signal from a
// child could reach members that are already gone.
TOptsForm::~TOptsForm() {
  // No focus or list signal may reach the half-destroyed dialog.
  disconnect(qApp, nullptr, this, nullptr);
  for (QObject* child : findChildren<QObject*>()) child->disconnect(this);
  // With FLoading set, UpdateStates returns at once, and the rule list's itemChanged handler does
  // nothing.
  FLoading = true;
  // The rule list's items point into FRuleCopies.
  if (FRuleList) FRuleList->clear();
}

// Creates the pages, the shared info grid and the buttons, and connects the page list last. Adding
// the captions and pages therefore does not trigger the row handler while parts are still missing.
void TOptsForm::BuildForm() {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  auto* body = new QHBoxLayout;
  body->setContentsMargins(8, 8, 8, 0);
  outer->addLayout(body, 1);

  FItemList = new QListWidget(this);
  FItemList->setObjectName("ItemList");
  for (const char* caption : PageCaptions) FItemList->addItem(caption);
  FItemList->setFixedWidth(130);
  body->addWidget(FItemList);

  FNotebook = new QStackedWidget(this);
  FNotebook->setObjectName("Notebook");
  // The order here fixes the notebook index of each page and must match the caption rows. The
  // build functions also create the widgets that the rest of the class uses, among them
  // FMailInfoHost, which is needed just below.
  QWidget* pages[PageCount] = {BuildPasswordPage(), BuildTabPage(),       BuildMailPage(),
                               BuildNoticesPage(),  BuildTemplatesPage(), BuildHintPage()};
  for (int i = 0; i < PageCount; ++i) {
    pages[i]->setObjectName(PageNames[i]);
    pages[i]->setProperty("HelpContext", PageHelp[i]);
    FNotebook->addWidget(pages[i]);
  }
  body->addWidget(FNotebook, 1);

  // One grid serves two pages. It starts on the mail page, and FillInfoGrid moves it to the
  // templates page and back.
  FInfoGrid = new TInfoGrid(FMailInfoHost);
  FInfoGrid->setObjectName("InfoGrid");
  FMailInfoHost->layout()->addWidget(FInfoGrid);

  FButtons = new TDlgButtonPanel(this);
  FOKBtn = new QPushButton("OK", FButtons);
  FOKBtn->setObjectName("OKBtn");
  FOKBtn->setDefault(true);
  FCancelBtn = new QPushButton("Cancel", FButtons);
  FCancelBtn->setObjectName("CancelBtn");
  FHelpBtn = new QPushButton("Help", FButtons);
  FHelpBtn->setObjectName("HelpBtn");
  // The panel orders its buttons by their first left edge.
  FOKBtn->move(0, 0);
  FCancelBtn->move(1, 0);
  FHelpBtn->move(2, 0);
  FButtons->setFixedHeight(TDlgButtonPanel::PanelHeight);
  outer->addWidget(FButtons);

  connect(FItemList, &QListWidget::currentRowChanged, this, [this](int row) {
    // The notebook must switch first, because FillInfoGrid asks CurrentPage which settings to
    // show. Row -1, meaning no selection, leaves the page as it is.
    if (row >= 0 && row < PageCount) FNotebook->setCurrentIndex(row);
    if (row == opMailSetup || row == opTemplates) FillInfoGrid();
    UpdateCaption();
  });
  connect(FOKBtn, &QPushButton::clicked, this, &TOptsForm::OKClick);
  connect(FCancelBtn, &QPushButton::clicked, this, &QDialog::reject);
  BindHelpButton(*FHelpBtn, [this] { HelpClick(); });
}

QWidget* TOptsForm::BuildPasswordPage() {
  auto* page = new QWidget;
  auto* grid = new QGridLayout(page);
  FNewPassword = new TVeskEdit(page);
  FNewPassword->setObjectName("NewPasswordEdit");
  FNewPassword->setEchoMode(QLineEdit::Password);
  FConfirmPassword = new TVeskEdit(page);
  FConfirmPassword->setObjectName("ConfirmPasswordEdit");
  FConfirmPassword->setEchoMode(QLineEdit::Password);
  FClearPasswordBtn = Button("C&lear Password", "ClearPasswordBtn", page);
  grid->addWidget(BuddyLabel("&New Password:", FNewPassword, "NewPasswordLabel", page), 0, 0);
  grid->addWidget(FNewPassword, 0, 1);
  grid->addWidget(BuddyLabel("&Confirm Password:", FConfirmPassword, "ConfirmPasswordLabel", page), 1, 0);
  grid->addWidget(FConfirmPassword, 1, 1);
  grid->addWidget(FClearPasswordBtn, 2, 1, Qt::AlignLeft);
  grid->setRowStretch(3, 1);
  // Each keystroke runs UpdateStates, since whether OK is live depends on the two password fields
  // being equal.
  auto changed = [this] { UpdateStates(); };
  connect(FNewPassword, &QLineEdit::textChanged, this, changed);
  connect(FConfirmPassword, &QLineEdit::textChanged, this, changed);
  connect(FClearPasswordBtn, &QPushButton::clicked, this, &TOptsForm::ClearPasswordClick);
  return page;
}

QWidget* TOptsForm::BuildTabPage() {
  auto* page = new QWidget;
  auto* box = new QVBoxLayout(page);
  FTabSourceLabel = new QLabel(page);
  FTabSourceLabel->setObjectName("TabSourceLabel");
  FDefaultTabs = new QRadioButton("&Default Tabs", page);
  FDefaultTabs->setObjectName("DefaultTabsRadio");
  FPrivateTabs = new QRadioButton("&Private Tabs", page);
  FPrivateTabs->setObjectName("PrivateTabsRadio");
  FFileTabs = new QRadioButton("Tabs &File:", page);
  FFileTabs->setObjectName("FileTabsRadio");
  FTabPath = new TVeskEdit(page);
  FTabPath->setObjectName("TabPathEdit");
  FLoadFileBtn = Button("&Load from File", "LoadFileBtn", page);
  FSaveFileBtn = Button("&Save to File", "SaveFileBtn", page);
  box->addWidget(FTabSourceLabel);
  box->addWidget(FDefaultTabs);
  box->addWidget(FPrivateTabs);
  auto* fileRow = new QHBoxLayout;
  fileRow->addWidget(FFileTabs);
  fileRow->addWidget(FTabPath, 1);
  box->addLayout(fileRow);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(FLoadFileBtn);
  buttons->addWidget(FSaveFileBtn);
  box->addLayout(buttons);
  box->addStretch(1);
  for (auto* radio : {FDefaultTabs, FPrivateTabs, FFileTabs})
    connect(radio, &QRadioButton::toggled, this, [this](bool on) {
      // Switching tabs toggles two radio buttons, one off and one on. Reacting only to the one
      // going on gives a single update, made when the new choice is already in place.
      if (on) UpdateStates();
    });
  connect(FTabPath, &QLineEdit::textChanged, this, [this] { UpdateStates(); });
  connect(FLoadFileBtn, &QPushButton::clicked, this, &TOptsForm::LoadFromFileClick);
  connect(FSaveFileBtn, &QPushButton::clicked, this, &TOptsForm::SaveToFileClick);
  return page;
}

QWidget* TOptsForm::BuildMailPage() {
  auto* page = new QWidget;
  auto* box = new QVBoxLayout(page);
  FMailPrivate = Check("Use &Private Settings", "MailPrivateCheck", page);
  FMailType = new QComboBox(page);
  FMailType->setObjectName("MailTypeCombo");
  FMailType->addItems({"Mail Disabled", "MAPI Mail", "SMTP Mail"});
  FNotifyType = new QComboBox(page);
  FNotifyType->setObjectName("NotifyTypeCombo");
  // This list has no "Mail Disabled" row, so its rows lie one below those of FMailType: SMTP is
  // row 1 here and row 2 there. PageMail adds the 1 back, and FillInfoGrid subtracts it.
  FNotifyType->addItems({"MAPI Mail", "SMTP Mail"});
  // MAPI mail goes through a mail client's provider: without one loaded the
  // kind is shown (a stored choice stays readable) but cannot be chosen.
  if (!MAPIavail()) {
    // The pairs name the MAPI row of each list, 1 for the mail type and 0 for the notification
    // type. They must be changed along with the items added above.
    for (auto [combo, row] : {std::pair{FMailType, 1}, std::pair{FNotifyType, 0}})
      if (auto* model = qobject_cast<QStandardItemModel*>(combo->model()))
        if (QStandardItem* item = model->item(row)) {
          item->setEnabled(false);
          item->setToolTip("No MAPI mail provider is loaded on this computer.");
        }
  }
  FSMTPServer = new TVeskEdit(page);
  FSMTPServer->setObjectName("SMTPServerEdit");
  FMailTypeLabel = BuddyLabel("&Mail Type:", FMailType, "MailTypeLabel", page);
  FNotifyTypeLabel = BuddyLabel("&Notification Type:", FNotifyType, "NotifyTypeLabel", page);
  FSMTPServerLabel = BuddyLabel("SMTP &Server:", FSMTPServer, "SMTPServerLabel", page);
  FMailDefaultBtn = Button("Set as &Default for All Users", "MailDefaultBtn", page);
  box->addWidget(FMailPrivate);
  auto* grid = new QGridLayout;
  grid->addWidget(FMailTypeLabel, 0, 0);
  grid->addWidget(FMailType, 0, 1);
  grid->addWidget(FNotifyTypeLabel, 1, 0);
  grid->addWidget(FNotifyType, 1, 1);
  grid->addWidget(FSMTPServerLabel, 2, 0);
  grid->addWidget(FSMTPServer, 2, 1);
  grid->setColumnStretch(1, 1);
  box->addLayout(grid);
  box->addWidget(FMailDefaultBtn, 0, Qt::AlignRight);
  auto* allUsers = new QLabel("Settings for all users:", page);
  box->addWidget(allUsers);
  // An empty host with its own layout, so the info grid can be moved in and out without disturbing
  // the rest of the page.
  FMailInfoHost = new QWidget(page);
  FMailInfoHost->setObjectName("MailInfoHost");
  auto* hostLayout = new QVBoxLayout(FMailInfoHost);
  hostLayout->setContentsMargins(0, 0, 0, 0);
  box->addWidget(FMailInfoHost, 1);
  auto changed = [this] { UpdateStates(); };
  connect(FMailPrivate, &QCheckBox::toggled, this, changed);
  connect(FMailType, &QComboBox::currentIndexChanged, this, changed);
  connect(FNotifyType, &QComboBox::currentIndexChanged, this, changed);
  connect(FSMTPServer, &QLineEdit::textChanged, this, changed);
  connect(FMailDefaultBtn, &QPushButton::clicked, this, &TOptsForm::MailDefaultClick);
  return page;
}

// This page has no layout object; LayoutNoticesPage places its controls by hand. A control added
// here must be placed there too.
QWidget* TOptsForm::BuildNoticesPage() {
  FNoticesPage = new QWidget;
  QWidget* page = FNoticesPage;
  FSendNotify = Check("&Send Mail Notifications", "SendNotifyCheck", page);
  FReceiveNotify = Check("Receive Mail No&tifications", "ReceiveNotifyCheck", page);
  FRuleList = new TVeskListView(page);
  FRuleList->setObjectName("RuleList");
  FRuleList->setColumnCount(2);
  FRuleList->setHeaderLabels({"Subject", "Condition"});
  FRuleList->setRootIsDecorated(false);
  FRuleList->setSelectionMode(QAbstractItemView::SingleSelection);
  FRuleList->header()->setStretchLastSection(false);
  FNewRuleBtn = Button("&New", "NewRuleBtn", page);
  FModifyRuleBtn = Button("&Modify", "ModifyRuleBtn", page);
  FRemoveRuleBtn = Button("&Remove", "RemoveRuleBtn", page);
  FMoveUpBtn = Button("Move &Up", "MoveUpBtn", page);
  FMoveDownBtn = Button("Move &Down", "MoveDownBtn", page);

  connect(FSendNotify, &QCheckBox::toggled, this, [this] { UpdateStates(); });
  connect(FReceiveNotify, &QCheckBox::toggled, this, [this] { UpdateStates(); });
  connect(FRuleList, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item, int column) {
    // The same signal fires when the program sets texts or check marks, so changes made under
    // FLoading are ignored. Only column 0 carries the check box.
    if (FLoading || column != 0) return;
    if (TVeskNotify* rule = RuleOf(item)) {
      const bool on = item->checkState(0) == Qt::Checked;
      // A new text in column 0 also arrives here. Comparing with the rule keeps such a change from
      // marking the list as changed.
      if (rule->Enabled() != on) {
        rule->SetEnabled(on);
        FListChanged = true;
      }
    }
    UpdateStates();
  });
  connect(FRuleList, &QTreeWidget::itemSelectionChanged, this, [this] { UpdateStates(); });
  connect(FRuleList, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem*, int) {
    // A double click does not depend on the button, so its enabled state is tested to apply the
    // same rights.
    if (FModifyRuleBtn->isEnabled()) ModifyRule();
  });
  // Mouse events of an item view go to its viewport, so the filter for double clicks has to sit
  // there and not on the list itself.
  FRuleList->viewport()->installEventFilter(this);
  connect(FNewRuleBtn, &QPushButton::clicked, this, &TOptsForm::NewRule);
  connect(FModifyRuleBtn, &QPushButton::clicked, this, &TOptsForm::ModifyRule);
  connect(FRemoveRuleBtn, &QPushButton::clicked, this, &TOptsForm::RemoveRule);
  connect(FMoveUpBtn, &QPushButton::clicked, this, [this] { MoveRule(-1); });
  connect(FMoveDownBtn, &QPushButton::clicked, this, [this] { MoveRule(1); });
  return page;
}

QWidget* TOptsForm::BuildTemplatesPage() {
  auto* page = new QWidget;
  auto* box = new QVBoxLayout(page);
  FTemplatePrivate = Check("Use &Private Settings", "TemplatePrivateCheck", page);
  FPrintTemplate = new QComboBox(page);
  FPrintTemplate->setObjectName("PrintTemplateCombo");
  FMailTemplate = new QComboBox(page);
  FMailTemplate->setObjectName("MailTemplateCombo");
  FNotifyTemplate = new QComboBox(page);
  FNotifyTemplate->setObjectName("NotifyTemplateCombo");
  FPrintTemplateLabel = BuddyLabel("P&rint Template:", FPrintTemplate, "PrintTemplateLabel", page);
  FMailTemplateLabel = BuddyLabel("Ma&il Template:", FMailTemplate, "MailTemplateLabel", page);
  FNotifyTemplateLabel = BuddyLabel("N&otification Template:", FNotifyTemplate, "NotifyTemplateLabel", page);
  FSendImages = Check("&Send Images", "SendImagesCheck", page);
  FMailAttach = Check("&Force Attachment", "MailAttachCheck", page);
  FNotifyAttach = Check("Force &Attachment", "NotifyAttachCheck", page);
  FTemplateFolderNote = new QLabel(page);
  FTemplateFolderNote->setObjectName("TemplateFolderNote");
  FTemplateFolderNote->setWordWrap(true);
  // Hidden until there is something to tell; nothing on this page shows it by itself.
  FTemplateFolderNote->hide();
  FTemplateDefaultBtn = Button("Set as &Default for All Users", "TemplateDefaultBtn", page);
  box->addWidget(FTemplatePrivate);
  auto* grid = new QGridLayout;
  grid->addWidget(FPrintTemplateLabel, 0, 0);
  grid->addWidget(FPrintTemplate, 0, 1);
  grid->addWidget(FMailTemplateLabel, 1, 0);
  grid->addWidget(FMailTemplate, 1, 1);
  auto* mailBoxes = new QHBoxLayout;
  mailBoxes->addWidget(FSendImages);
  mailBoxes->addWidget(FMailAttach);
  mailBoxes->addStretch(1);
  grid->addLayout(mailBoxes, 2, 1);
  grid->addWidget(FNotifyTemplateLabel, 3, 0);
  grid->addWidget(FNotifyTemplate, 3, 1);
  grid->addWidget(FNotifyAttach, 4, 1);
  grid->setColumnStretch(1, 1);
  box->addLayout(grid);
  box->addWidget(FTemplateFolderNote);
  box->addWidget(FTemplateDefaultBtn, 0, Qt::AlignRight);
  box->addWidget(new QLabel("Settings for all users:", page));
  FTemplateInfoHost = new QWidget(page);
  FTemplateInfoHost->setObjectName("TemplateInfoHost");
  auto* hostLayout = new QVBoxLayout(FTemplateInfoHost);
  hostLayout->setContentsMargins(0, 0, 0, 0);
  box->addWidget(FTemplateInfoHost, 1);
  // The template combos matter beyond the change check: the name chosen in them decides whether
  // the image and attachment boxes are enabled.
  auto changed = [this] { UpdateStates(); };
  connect(FTemplatePrivate, &QCheckBox::toggled, this, changed);
  for (auto* combo : {FPrintTemplate, FMailTemplate, FNotifyTemplate})
    connect(combo, &QComboBox::currentIndexChanged, this, changed);
  for (auto* check : {FSendImages, FMailAttach, FNotifyAttach}) connect(check, &QCheckBox::toggled, this, changed);
  connect(FTemplateDefaultBtn, &QPushButton::clicked, this, &TOptsForm::TemplateDefaultClick);
  return page;
}

QWidget* TOptsForm::BuildHintPage() {
  auto* page = new QWidget;
  auto* box = new QVBoxLayout(page);
  FToolBarHints = Check("Show &Toolbar Popup Hints", "ToolBarHintsCheck", page);
  FFieldHints = Check("Show &Window Popup Hints", "FieldHintsCheck", page);
  FLongHints = Check("Display &Long Hints", "LongHintsCheck", page);
  box->addWidget(FToolBarHints);
  box->addWidget(FFieldHints);
  box->addWidget(FLongHints);
  box->addStretch(1);
  for (auto* check : {FToolBarHints, FFieldHints, FLongHints})
    connect(check, &QCheckBox::toggled, this, [this] { UpdateStates(); });
  return page;
}

// Places the controls of the notices page from top to bottom, each below the bottom edge of the
// one before. QRect::bottom() is the last row inside the rectangle, hence the + 1 before every
// gap.
void TOptsForm::LayoutNoticesPage() {
  const int width = FNoticesPage->width();
  FSendNotify->adjustSize();
  FReceiveNotify->adjustSize();
  FSendNotify->move(8, 8);
  FReceiveNotify->move(8, FSendNotify->geometry().bottom() + 1 + 6);
  const int listTop = FReceiveNotify->geometry().bottom() + 1 + 10;
  FRuleList->setGeometry(12, listTop, std::max(100, width - 24), 250);
  const int buttonsTop = FRuleList->geometry().bottom() + 1 + 10;
  // One width for the five, never narrower than a caption needs (a larger
  // font), and the dialog as wide as the row: none is cut off.
  const std::initializer_list<QPushButton*> buttons = {FNewRuleBtn, FModifyRuleBtn, FRemoveRuleBtn, FMoveUpBtn,
                                                       FMoveDownBtn};
  int buttonWidth = 80;
  for (auto* button : buttons) buttonWidth = std::max(buttonWidth, button->sizeHint().width());
  // Five buttons with three gaps of 6 and one of 12, the wide one after Remove. At the minimum
  // width of 80 that is 400 + 18 + 12 = 430.
  const int rowWidth = 5 * buttonWidth + 3 * 6 + 12;
  if (rowWidth + 24 > width && isVisible()) {
    // The dialog grows by exactly what the page lacks. With a row of 430 and a page of 440, 454
    // are needed, so a dialog 600 wide gets a minimum of 614.
    setMinimumWidth(this->width() + rowWidth + 24 - width);
    if (this->width() < minimumWidth()) resize(minimumWidth(), height());
    return;   // the resize lays the page out again
  }
  // Centres the row under the list. If the row is wider than the list the offset turns negative,
  // and max keeps the first button from starting left of the page.
  int left = std::max(0, FRuleList->x() + (FRuleList->width() - rowWidth) / 2);
  for (auto* button : buttons) {
    button->setGeometry(left, buttonsTop, buttonWidth, std::max(29, button->sizeHint().height()));
    // The wider gap after Remove sets the two move buttons apart; it must agree with the 12
    // counted in rowWidth.
    left += buttonWidth + (button == FRemoveRuleBtn ? 12 : 6);
  }
  SizeRuleColumns();
}

// Gives the subject 40 percent and the condition the rest. The scroll bar is added to the viewport
// width first, so the subject column keeps its width when the bar appears. For a full width of 400
// without a bar the columns are 160 and 238; with a bar of 17 they are 160 and 221.
void TOptsForm::SizeRuleColumns() {
  const int client = FRuleList->viewport()->width() +
                     (FRuleList->verticalScrollBar()->isVisible() ? FRuleList->verticalScrollBar()->width() : 0);
  const int subject = client * 40 / 100;
  const int bar = FRuleList->verticalScrollBar()->isVisible() ? FRuleList->verticalScrollBar()->width() : 0;
  FRuleList->setColumnWidth(0, subject);
  FRuleList->setColumnWidth(1, std::max(20, client - subject - bar - 2));
}

void TOptsForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Chooses the first page only if none was selected before the dialog was shown, so a page picked
  // by the caller is kept.
  if (FItemList->currentRow() < 0) SelectPage(opPassword);
  LayoutNoticesPage();
}

void TOptsForm::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  // The notices page is placed by hand, so each change of size has to lay it out again.
  LayoutNoticesPage();
}

// ---- pages and caption ------------------------------------------------------

int TOptsForm::CurrentPage() const { return FNotebook->currentIndex(); }

// Ignores a page number out of range. The row change normally switches the notebook through the
// list's signal; the direct call also covers a row that was already current, for which no signal
// comes.
void TOptsForm::SelectPage(int page) {
  if (page < 0 || page >= PageCount) return;
  FItemList->setCurrentRow(page);
  FNotebook->setCurrentIndex(page);
  if (page == opNotices) LayoutNoticesPage();
}

void TOptsForm::UpdateCaption() {
  const QString person = FLoginId.empty() ? QString("New Person") : Q(FLoginId);
  const int row = FItemList->currentRow();
  // No row is selected before the first page is chosen, and indexing PageCaptions with -1 would
  // read outside the array.
  if (row < 0)
    setWindowTitle("Options - " + person);
  else
    setWindowTitle("Options - " + QString(PageCaptions[row]).trimmed() + " for " + person);
}

// Shows the settings for all users beneath the private ones. It reads SharedSettings afresh at
// each call, so the grid follows a change made to them once it is called again. A page other than
// templates is treated as the mail page.
void TOptsForm::FillInfoGrid() {
  TIniMemo& shared = SharedSettings();
  const int page = CurrentPage();
  QWidget* host = page == opTemplates ? FTemplateInfoHost : FMailInfoHost;
  if (FInfoGrid->parentWidget() != host) {
    // setParent hides a widget, so the grid must be shown again after it has been put into the new
    // host's layout.
    FInfoGrid->setParent(host);
    host->layout()->addWidget(FInfoGrid);
    FInfoGrid->show();
  }
  FInfoGrid->ClearLines();
  if (page == opTemplates) {
    TemplateInfoType info;
    ReadTemplateInfo(shared, info);
    FInfoGrid->AddLine(NoAmpersand(FPrintTemplateLabel->text()), Q(info.PrintTemplate));
    FInfoGrid->AddLine(NoAmpersand(FMailTemplateLabel->text()), Q(info.MailTemplate));
    QStringList options;
    if (info.MailImages) options << "Send Images";
    if (info.MailAttach) options << "Force Attachment";
    // The empty first column places the options beneath the mail template they belong to. With
    // both set, the line reads "[Send Images, Force Attachment]".
    if (!options.isEmpty()) FInfoGrid->AddLine(QString(), "[" + options.join(", ") + "]");
    FInfoGrid->AddLine(NoAmpersand(FNotifyTemplateLabel->text()), Q(info.NotifyTemplate));
    if (info.NotifyAttach) FInfoGrid->AddLine(QString(), "[Force Attachment]");
  } else {
    TVeskMailInfo info;
    info.LoadFromIni(shared);
    // A stored number outside the list falls back to row 0. For the notification type the test is
    // made after subtracting 1: a stored 2 shows row 1, "SMTP Mail", while a stored 0 gives -1 and
    // shows row 0.
    const int mailType = info.MailType() >= 0 && info.MailType() < FMailType->count() ? info.MailType() : 0;
    const int notifyType =
        info.NotifyType() - 1 >= 0 && info.NotifyType() - 1 < FNotifyType->count() ? info.NotifyType() - 1 : 0;
    FInfoGrid->AddLine(NoAmpersand(FMailTypeLabel->text()), FMailType->itemText(mailType));
    FInfoGrid->AddLine(NoAmpersand(FNotifyTypeLabel->text()), FNotifyType->itemText(notifyType));
    const std::string server = TrimBlanks(info.SMTPServer());
    FInfoGrid->AddLine(NoAmpersand(FSMTPServerLabel->text()), server.empty() ? QString("Disabled") : Q(server));
  }
  FInfoGrid->SizeColumns(false);
}

// ---- page values --------------------------------------------------------------

int TOptsForm::TabSource() const {
  if (FDefaultTabs->isChecked()) return tfDefaultFile;
  if (FPrivateTabs->isChecked()) return tfPrivateMemo;
  return tfOwnFile;
}

std::string TOptsForm::TabPath() const { return TrimBlanks(S(FTabPath->text())); }

TemplateInfoType TOptsForm::PageTemplates() const {
  TemplateInfoType info = TemplateInfo;   // keys this dialog does not show stay
  info.PrintTemplate = S(FPrintTemplate->currentText());
  info.MailTemplate = S(FMailTemplate->currentText());
  info.MailImages = FSendImages->isChecked();
  info.MailAttach = FMailAttach->isChecked();
  info.NotifyTemplate = S(FNotifyTemplate->currentText());
  info.NotifyAttach = FNotifyAttach->isChecked();
  return info;
}

void TOptsForm::PageMail(TVeskMailInfo& info) const {
  info.SetMailType(FMailType->currentIndex());
  // Adds back the 1 that the shorter notification list lacks, so row 0, "MAPI Mail", is stored as
  // 1.
  info.SetNotifyType(FNotifyType->currentIndex() + 1);
  info.SetSMTPServer(TrimBlanks(S(FSMTPServer->text())));
}

// ---- change state ---------------------------------------------------------------

bool TOptsForm::HintsChanged() const {
  // The indexes of FLoadedHints are fixed: 0 toolbar, 1 window, 2 long hints. The code that loads
  // them must use the same order.
  return FToolBarHints->isChecked() != FLoadedHints[0] || FFieldHints->isChecked() != FLoadedHints[1] ||
         FLongHints->isChecked() != FLoadedHints[2];
}

bool TOptsForm::MailChanged() const {
  // Turning the private settings on or off is a change in itself. While they stay off, the values
  // below are not in use, and differences in them are not counted.
  if (FMailPrivate->isChecked() != FLoadedMailPrivate) return true;
  if (!FMailPrivate->isChecked()) return false;
  TVeskMailInfo page;
  // The page is read through PageMail, so the row offset and the trimming are the same as when its
  // values are taken over. The loaded server is trimmed as well, or a stray blank in the stored
  // text would look like an edit.
  PageMail(page);
  return page.MailType() != FLoadedMail.MailType() || page.NotifyType() != FLoadedMail.NotifyType() ||
         page.SMTPServer() != TrimBlanks(FLoadedMail.SMTPServer());
}

bool TOptsForm::TemplatesChanged() const {
  if (FTemplatePrivate->isChecked() != FLoadedTemplatePrivate) return true;
  if (!FTemplatePrivate->isChecked()) return false;
  // Same pattern as MailChanged: the private switch first, the values only while it is on. Only
  // the six values shown on the page are compared.
  const TemplateInfoType page = PageTemplates();
  return page.PrintTemplate != FLoadedTemplates.PrintTemplate || page.MailTemplate != FLoadedTemplates.MailTemplate ||
         page.MailImages != FLoadedTemplates.MailImages || page.MailAttach != FLoadedTemplates.MailAttach ||
         page.NotifyTemplate != FLoadedTemplates.NotifyTemplate || page.NotifyAttach != FLoadedTemplates.NotifyAttach;
}

bool TOptsForm::NoticesChanged() const {
  // Rules that could not be read are never reported as changed, so the other pages alone decide
  // whether there is anything to save.
  if (!FRulesReadable) return false;
  // FListChanged is set by the rule commands and check marks and is not taken back, so moving a
  // rule up and down again still counts as a change.
  return FListChanged || FReceiveNotify->isChecked() != FLoadedActive || FSendNotify->isChecked() != FLoadedEnabled;
}

bool TOptsForm::PasswordCandidate() const {
  const std::string typed = S(FNewPassword->text());
  if (typed.empty()) return false;
  return FStoredPassword.empty() || !FPasswordCleared;
}

bool TOptsForm::TabsChanged() const {
  if (!FMayChange) return false;
  // The private text counts only while private tabs are chosen. Loading a file into it and then
  // switching to another source leaves it out.
  if (TabSource() == tfPrivateMemo && FPrivateText != FStoredPrivateText) return true;
  // The path counts only while it can be edited. The read-only flag comes from UpdateStates, which
  // has to set it before it asks AnythingChanged.
  if (!FTabPath->isReadOnly() && TabPath() != FStoredPath) return true;
  return TabSource() != FStoredSource;
}

bool TOptsForm::AnythingChanged() {
  // Without a person found or the right to edit, OK stays off whatever the controls say.
  if (!FFound || !FMayEdit) return false;
  if (TabsChanged() || HintsChanged() || NoticesChanged() || TemplatesChanged() || MailChanged()) return true;
  // A new password makes OK live only when both fields are equal. Half-typed passwords do not
  // block OK if something else has changed.
  if (FMayChange && PasswordCandidate() && FConfirmPassword->text() == FNewPassword->text()) return true;
  return FPasswordCleared;
}

// ---- enabled states ----------------------------------------------------------------

void TOptsForm::UpdateStates() {
  // Loading sets many controls in turn and each one signals. Leaving early avoids judging a
  // half-filled dialog, so whoever clears FLoading must call this method afterwards.
  if (FLoading) return;
  const bool mayChange = FMayChange;
  FNewPassword->setEnabled(mayChange);
  FConfirmPassword->setEnabled(mayChange);
  FClearPasswordBtn->setEnabled(mayChange);

  FDefaultTabs->setEnabled(mayChange);
  FFileTabs->setEnabled(mayChange);
  FPrivateTabs->setEnabled(mayChange && FPathShown);
  const bool pathEditable = mayChange && FPathShown && TabSource() != 1;
  // This flag is also an input: TabsChanged skips the path while it is read-only. It has to be set
  // before the AnythingChanged call at the end.
  FTabPath->setReadOnly(!pathEditable);
  FTabPath->setEnabled(FPathShown);
  FLoadFileBtn->setEnabled(pathEditable);
  FSaveFileBtn->setEnabled(mayChange && !FPrivateText.empty());
  const char* sources[] = {"Default", "Default", "Private", "File"};
  // Shows the stored source and not the radio button now checked, so the user can still see what
  // was in force. The clamp keeps a stored number outside the known sources from indexing past the
  // array.
  FTabSourceLabel->setText(QString(" Tab Source (Currently using ") +
                           sources[std::clamp(FStoredSource, int(tfDefaultFile), int(tfOwnFile))] + ")");

  const bool edit = FMayEdit;
  const bool mailPrivate = FMailPrivate->isChecked();
  FMailPrivate->setEnabled(edit);
  for (QWidget* w : std::initializer_list<QWidget*>{FMailTypeLabel, FMailType, FNotifyTypeLabel, FNotifyType})
    w->setEnabled(edit && mailPrivate);
  // A shared switch, on when the key is missing. It locks only the server fields; the two type
  // lists stay under the private setting alone.
  const bool mailEnabled = SharedSettings().ReadBool("Settings", "MailEnabled", true);
  FSMTPServerLabel->setEnabled(edit && mailEnabled && mailPrivate);
  FSMTPServer->setEnabled(edit && mailEnabled && mailPrivate);
  // Writing the values for all users depends on FSystem alone, not on the right to edit this
  // person or on the private switch.
  FMailDefaultBtn->setEnabled(FSystem);

  const bool templatePrivate = edit && FTemplatePrivate->isChecked();
  FTemplatePrivate->setEnabled(edit);
  for (QWidget* w : std::initializer_list<QWidget*>{FPrintTemplateLabel, FPrintTemplate, FMailTemplateLabel,
                                                    FMailTemplate, FNotifyTemplateLabel, FNotifyTemplate})
    w->setEnabled(templatePrivate);
  // Sending images and forcing an attachment are offered only while IsHTMLName accepts the chosen
  // template. The boxes keep their check marks while disabled.
  const bool mailHTML = IsHTMLName(S(FMailTemplate->currentText()));
  FSendImages->setEnabled(templatePrivate && mailHTML);
  FMailAttach->setEnabled(templatePrivate && mailHTML);
  FNotifyAttach->setEnabled(templatePrivate && IsHTMLName(S(FNotifyTemplate->currentText())));
  FTemplateDefaultBtn->setEnabled(FSystem);

  const bool send = FSendNotify->isChecked();
  // The list can be used only while sending and receiving are both on. Sending can be switched
  // only with FSystem, and receiving only while sending is on.
  const bool both = send && FReceiveNotify->isChecked() && edit && FRulesReadable;
  FSendNotify->setEnabled(FSystem && FRulesReadable);
  FReceiveNotify->setEnabled(edit && send && FRulesReadable);
  FRuleList->setEnabled(both);
  FNewRuleBtn->setEnabled(both && FSystem);
  QTreeWidgetItem* selected = FRuleList->currentItem();
  // FocusChanged clears the selection but leaves the current item in place. Testing for selection
  // turns the rule buttons off in that state.
  if (selected && !selected->isSelected()) selected = nullptr;
  FModifyRuleBtn->setEnabled(both && selected);
  // Builds on the state just set for Modify, so this line must stay below it. Removing and moving
  // need FSystem on top of what modifying needs.
  const bool remove = FSystem && FModifyRuleBtn->isEnabled();
  FRemoveRuleBtn->setEnabled(remove);
  const int row = selected ? FRuleList->indexOfTopLevelItem(selected) : -1;
  // With three rows, row 0 can only move down and row 2 only up. The -1 for no selection fails
  // both tests.
  FMoveUpBtn->setEnabled(remove && row > 0);
  FMoveDownBtn->setEnabled(remove && row >= 0 && row < FRuleList->topLevelItemCount() - 1);

  FToolBarHints->setEnabled(edit);
  FFieldHints->setEnabled(edit);
  FLongHints->setEnabled(edit);

  // Must come last, because AnythingChanged reads states set above, such as the path's read-only
  // flag.
  FOKBtn->setEnabled(AnythingChanged());
}

// ---- rule list -----------------------------------------------------------------------

TVeskNotify* TOptsForm::RuleOf(QTreeWidgetItem* item) const {
  if (!item) return nullptr;
  // The item carries the rule's address as a number in column 0. It does not own the rule, so the
  // rule must live as long as its item. An item without that data gives 0 and so a null pointer.
  return reinterpret_cast<TVeskNotify*>(item->data(0, Qt::UserRole).value<quintptr>());
}

// Rebuilds the list from copies of the rules, so edits in the dialog do not touch the ones in
// FNotify.
void TOptsForm::FillRuleList() {
  // The old value is restored at the end instead of false, because this can run inside a longer
  // load that must stay marked as loading.
  const bool loading = FLoading;
  FLoading = true;
  // The items go before the copies, as they hold the addresses of the copies.
  FRuleList->clear();
  FRuleCopies.clear();
  for (int i = 0; i < FNotify->Count(); ++i) {
    auto copy = std::make_unique<TVeskNotify>();
    copy->Assign(FNotify->Item(i));
    AddRuleItem(copy.get());
    // Moving the unique_ptr into the vector does not move the rule itself, so the address already
    // stored in the item stays valid.
    FRuleCopies.push_back(std::move(copy));
  }
  FLoading = loading;
}

QTreeWidgetItem* TOptsForm::AddRuleItem(TVeskNotify* rule) {
  const bool loading = FLoading;
  FLoading = true;
  // Passing the list to the constructor appends the item at once, which is why FLoading must
  // already be set: the flag and data changes that follow would otherwise be taken for the user's.
  auto* item = new QTreeWidgetItem(FRuleList);
  item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
  item->setData(0, Qt::UserRole, QVariant::fromValue(reinterpret_cast<quintptr>(rule)));
  ShowRuleItem(item);
  FLoading = loading;
  return item;
}

// Writes a rule's check mark and texts into its row and is used both for new rows and after an
// edit. FLoading keeps the handler from storing the check mark back into the rule.
void TOptsForm::ShowRuleItem(QTreeWidgetItem* item) {
  TVeskNotify* rule = RuleOf(item);
  if (!rule) return;
  const bool loading = FLoading;
  FLoading = true;
  item->setCheckState(0, rule->Enabled() ? Qt::Checked : Qt::Unchecked);
  item->setText(0, Q(rule->Subject()));
  TDataSet* log = ClientHost().TabLog();
  QStringList parts;
  const TFilterList& conditions = rule->Conditions();
  for (int i = 0; i < conditions.Count(); ++i) {
    const TFilteritem& condition = conditions.Items(i);
    // The label comes from the first source that has one: the condition's own field, then the
    // field of that name in the open log, and last the bare field name. The rule therefore stays
    // readable when no log is open.
    std::string label = condition.FieldName();
    if (condition.Field()) {
      label = condition.Field()->DisplayLabel();
    } else if (log && log->Active()) {
      if (TField* field = log->FindField(condition.FieldName())) label = field->DisplayLabel();
    }
    parts << "\"" + Q(label) + "\" " + Q(ViewServices().DescribeFilterItem(condition));
  }
  item->setText(1, parts.join(", "));
  FLoading = loading;
}

void TOptsForm::NewRule() {
  // The button's state is tested because eventFilter calls this method directly, without a click
  // on the button.
  if (!FNewRuleBtn->isEnabled()) return;
  TVeskNotify* rule = EditRule(nullptr);
  if (!rule) return;
  rule->SetEnabled(true);
  QTreeWidgetItem* item = AddRuleItem(rule);
  // The new row becomes current and selected so that Modify, Remove and the move buttons apply to
  // it at once. setCurrentItem raises the selection signal before FListChanged is set, so
  // UpdateStates has to be called again at the end.
  FRuleList->setCurrentItem(item);
  item->setSelected(true);
  FListChanged = true;
  SizeRuleColumns();
  UpdateStates();
}

void TOptsForm::ModifyRule() {
  QTreeWidgetItem* item = FRuleList->currentItem();
  TVeskNotify* rule = RuleOf(item);
  if (!rule || !FModifyRuleBtn->isEnabled()) return;
  // EditRule works on the rule given to it and returns null if the edit was not accepted. Only
  // then are the row's text and the change mark left alone.
  if (EditRule(rule)) {
    ShowRuleItem(item);
    FListChanged = true;
  }
  UpdateStates();
}

void TOptsForm::RemoveRule() {
  QTreeWidgetItem* item = FRuleList->currentItem();
  TVeskNotify* rule = RuleOf(item);
  if (!rule || !FRemoveRuleBtn->isEnabled()) return;
  const int row = FRuleList->indexOfTopLevelItem(item);
  // The row goes before the rule, since the item holds the rule's address. From here on, rule
  // serves only for finding the copy to erase.
  delete FRuleList->takeTopLevelItem(row);
  for (auto it = FRuleCopies.begin(); it != FRuleCopies.end(); ++it)
    if (it->get() == rule) {
      FRuleCopies.erase(it);
      break;
    }
  const int count = FRuleList->topLevelItemCount();
  if (count > 0) {
    // The row that moved up into the gap is selected next. With three rows, removing row 0 selects
    // the new row 0, and removing row 2 leaves two rows and selects row 1.
    QTreeWidgetItem* next = FRuleList->topLevelItem(std::min(row, count - 1));
    FRuleList->setCurrentItem(next);
    next->setSelected(true);
  }
  FListChanged = true;
  UpdateStates();
}

// A step of -1 moves the rule up and 1 moves it down. Only the rows change places; FRuleCopies
// keeps its order, so the order of the rules has to be read from the list.
void TOptsForm::MoveRule(int step) {
  QTreeWidgetItem* item = FRuleList->currentItem();
  if (!item || !FRemoveRuleBtn->isEnabled()) return;
  const int row = FRuleList->indexOfTopLevelItem(item);
  const int target = row + step;
  if (target < 0 || target >= FRuleList->topLevelItemCount()) return;
  const bool loading = FLoading;
  FLoading = true;
  FRuleList->takeTopLevelItem(row);
  // target is right in both directions although the item has already been taken out. Moving B down
  // in A, B, C leaves A, C, and inserting at 2 gives A, C, B.
  FRuleList->insertTopLevelItem(target, item);
  FLoading = loading;
  // Taking an item out of the list drops its selection, so it is set again; repeated clicks then
  // keep moving the same rule.
  FRuleList->setCurrentItem(item);
  item->setSelected(true);
  FListChanged = true;
  UpdateStates();
}

bool TOptsForm::eventFilter(QObject* watched, QEvent* event) {
  // A double click on an empty part of the list makes a new rule.
  if (watched == FRuleList->viewport() && event->type() == QEvent::MouseButtonDblClick) {
    auto* mouse = static_cast<QMouseEvent*>(event);
    // Acts only while the list has no rows at all. Once there are rules, a double click on the
    // blank area beneath them goes on to the normal handling.
    if (!FRuleList->itemAt(mouse->position().toPoint()) && FRuleList->topLevelItemCount() == 0) {
      NewRule();
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

void TOptsForm::FocusChanged(QWidget*, QWidget* now) {
  // Focus leaving the application, or going to another window such as a message box, leaves the
  // selection as it was.
  if (!now || !isAncestorOf(now)) return;
  if (now == FRuleList) {
    // Reaching the list with nothing selected picks the first rule, so the buttons have something
    // to act on.
    if (FRuleList->selectedItems().isEmpty() && FRuleList->topLevelItemCount() > 0) {
      FRuleList->setCurrentItem(FRuleList->topLevelItem(0));
      FRuleList->topLevelItem(0)->setSelected(true);
    }
    return;
  }
  // These buttons keep the selection: the rule buttons need it when they are clicked, and OK,
  // Cancel and Help have no reason to change it. Focus on any other control of the dialog clears
  // it, which turns the rule buttons off through the selection signal.
  for (QWidget* keep : std::initializer_list<QWidget*>{FNewRuleBtn, FModifyRuleBtn, FRemoveRuleBtn, FMoveUpBtn,
                                                       FMoveDownBtn, FOKBtn, FCancelBtn, FHelpBtn})
    if (now == keep) return;
  FRuleList->clearSelection();
}

// ---- commands ------------------------------------------------------------------------

void TOptsForm::ClearPasswordClick() {
  const int answer = ShowMsgBox("Confirm Remove Password", "Clear password for " + FLoginId + "?", mtConfirmation, 0,
                                mbYes | mbNo | mbCancel);
  if (answer != mrYes) return;
  // Set before the fields are emptied, because clearing them runs UpdateStates, which should
  // already see the new state. Fields that were empty send no signal, hence the call at the end.
  FPasswordCleared = true;
  FNewPassword->clear();
  FConfirmPassword->clear();
  UpdateStates();
}

TFileDialogRequest TOptsForm::TabFileRequest(const std::string& caption) const {
  TFileDialogRequest request;
  request.Caption = caption;
  request.Filter = "Tab Settings (*.pkp)";
  const std::string path = TabPath();
  // With an empty path the request keeps its default folder and name. Otherwise "tabs.pkp" in some
  // folder is split, so the file dialog opens there with that name filled in.
  if (!path.empty()) {
    QFileInfo info(Q(path));
    request.Folder = S(info.absolutePath());
    request.FileName = S(info.fileName());
  }
  return request;
}

void TOptsForm::LoadFromFileClick() {
  TFileDialogRequest request = TabFileRequest("Load Tab Settings");
  auto chosen = DialogService().OpenFileName(request);
  if (!chosen) return;
  std::string fileName = *chosen;
  // The suffix is added only if the name has none and no such file exists: "tabs" is opened as it
  // stands when present, and as "tabs.pkp" otherwise.
  if (QFileInfo(Q(fileName)).suffix().isEmpty() && !QFileInfo::exists(Q(fileName))) fileName += ".pkp";
  QFile file(Q(fileName));
  if (!QFileInfo(file).isFile()) {
    ShowMsgBox("File Not Found", "File not found: " + fileName, mtInformation, 0, mbOK);
    return;
  }
  std::string text;
  // The content is needed only for private tabs, which keep the text itself; with the file source
  // just the path is taken. The file is opened before any control changes, so a failure leaves the
  // page untouched.
  if (FPrivateTabs->isChecked()) {
    if (!file.open(QIODevice::ReadOnly)) {
      ShowMsgBox("File Not Read", "Cannot read the file: " + fileName, mtError, 0, mbOK);
      return;
    }
    text = file.readAll().toStdString();
  }
  FTabPath->setText(Q(fileName));
  // Setting the path has already run UpdateStates with the old private text, so the states must be
  // worked out once more after this line.
  if (FPrivateTabs->isChecked()) FPrivateText = text;
  UpdateStates();
}

void TOptsForm::SaveToFileClick() {
  TFileDialogRequest request = TabFileRequest("Save Tab Settings");
  auto chosen = DialogService().SaveFileName(request);
  if (!chosen) return;
  std::string fileName = *chosen;
  if (QFileInfo(Q(fileName)).suffix().isEmpty()) fileName += ".pkp";
  try {
    // The host does the writing and reports failure by an exception. The success message below is
    // reached only when the call returns.
    ClientHost().SaveTabsToFile(fileName);
  } catch (const std::exception& error) {
    ShowMsgBox("Tab Settings Not Saved", "Cannot save tab settings to: " + fileName + "\r\r" + error.what(), mtError, 0,
               mbOK);
    return;
  }
  ShowMsgBox("Tab Settings Saved", "Tab settings saved to: " + fileName, mtInformation, 0, mbOK);
}

void TOptsForm::HelpClick() {
  QWidget* page = FNotebook->currentWidget();
  // BuildForm stored each page's help number in this property, so Help always opens the topic of
  // the page on show.
  if (page) ClientHost().ShowHelp(page->property("HelpContext").toInt());
}
