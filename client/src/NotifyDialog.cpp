/*
 * Runs the dialog that edits one notification rule: a mail subject, recipients and a condition on
 * work request fields. EditNotification builds the form, LoadRule fills the controls and remembers
 * their starting values, and SaveRule writes them back once the dialog has ended with OK. In
 * between, changes lead to UpdateButtons, which compares the controls with the starting values and
 * decides which buttons are enabled; accept relies on the OK button's state as the test.
 * Conditions are added, moved and removed by buttons or by dragging between the field list and the
 * condition tree, which eventFilter handles for both widgets.
 */
#include "client/NotifyDialog.h"

#include "client/ClientHost.h"
#include "client/ClientServices.h"
#include "client/ViewServices.h"
#include "controls/AppHandlers.h"
#include "controls/ButtonPanels.h"
#include "controls/Edits.h"
#include "controls/ModalDialogs.h"
#include "controls/RecipientBox.h"
#include "data/AppUtils.h"
#include "data/Bookkeeping.h"
#include "data/Filters.h"
#include "data/Globals.h"
#include "data/MsgBox.h"
#include "data/VeskNotify.h"
#include "data/VeskUtil.h"
#include "engine/DataSet.h"

#include <QApplication>
#include <QCheckBox>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QPushButton>

#include <stdexcept>

namespace {

// The list shows a field's display label, while its real name is kept under this role;
// SelectedField and SelectField read that name.
constexpr int FieldNameRole = Qt::UserRole + 1;
constexpr int FormWidth = 610;
constexpr int FormHeight = 490;

// The order number is used as the x coordinate, so OK, Cancel and Help start at x 0, 1 and 2:
// their left-to-right order can be read from their positions. ArrangeControls places the panel but
// not these buttons.
QPushButton* PanelButton(TDlgButtonPanel* panel, const QString& caption, const char* name, int order) {
  auto* button = new QPushButton(caption, panel);
  button->setObjectName(name);
  button->move(order, TDlgButtonPanel::ButtonTop);
  return button;
}

QPushButton* ConditionButton(QWidget* parent, const QString& caption, const char* name) {
  auto* button = new QPushButton(caption, parent);
  button->setObjectName(name);
  // A click leaves the focus (and the field list's selection) where it is.
  button->setFocusPolicy(Qt::TabFocus);
  return button;
}

// Goes through QString, so white space is cut from both ends and kept inside; a text of blanks
// alone becomes empty.
std::string Trimmed(const std::string& text) { return QString::fromStdString(text).trimmed().toStdString(); }

}   // namespace

// workRequests may be null, which leaves the field list empty and the field rules unset; otherwise
// the form keeps the pointer, so the table must outlive it. An empty selectNames makes the
// recipients read-only. Signals are connected after the controls have their first values, so the
// setup runs none of the handlers, and the closing UpdateButtons sets the buttons instead.
TNotifyForm::TNotifyForm(QWidget* parent, bool mayEdit, TSelectNamesProc selectNames,
                         const std::vector<std::string>& people, const TStringList& roleLabels, TDataSet* workRequests)
    : QDialog(parent), FMayEdit(mayEdit), FSelectNames(std::move(selectNames)), FWorkRequests(workRequests) {
  setObjectName("NotifyForm");
  setWindowTitle("Notification Properties");
  setMinimumSize(FormWidth, FormHeight);
  resize(FormWidth, FormHeight);
  for (const auto& person : people) FPeople.Add(person);
  // Made before the condition control, which is handed a plain pointer to it further down while
  // the form keeps ownership.
  FServices = std::make_unique<TMyAppUtils>(ClientHost().MainDatabase(), LoginInfo.UserName);
  FServices->LookupCache = ClientHost().LookupCache();
  // The field rules name each field's lookup table, so a condition on
  // Status (or any lookup field) offers its values as the header filter does.
  if (FWorkRequests) FServices->Rules = ClientHost().TableRules(*FWorkRequests);

  FSubjectLabel = new QLabel("Mail &Subject:", this);
  FSubjectEdit = new TVeskEdit(this);
  FSubjectEdit->setObjectName("SubjectEdit");
  FSubjectLabel->setBuddy(FSubjectEdit);
  FAppendTitleCheck = new QCheckBox("&Append Title to Subject", this);
  FAppendTitleCheck->setObjectName("AppendTitleCheck");
  FAppendTitleCheck->setChecked(true);
  FSendToBtn = new QPushButton("Send To&...", this);
  FSendToBtn->setObjectName("SendToBtn");
  FMailToMemo = new TVeskAddrBox(this);
  FMailToMemo->setObjectName("MailToMemo");
  FMailToMemo->Aliases() = roleLabels;
  FMailToMemo->BuildGroupIndex();

  FFieldLabel = new QLabel("A&vailable Columns", this);
  FFieldList = new TVeskListBox(this);
  FFieldList->setObjectName("FieldList");
  FFieldList->setProperty("HelpContext", 69);
  // Rows are ordered by label, not by the table's field order, so a row number says nothing about
  // the field's index.
  FFieldList->setSortingEnabled(true);
  FFieldList->setSelectionMode(QAbstractItemView::SingleSelection);
  FFieldLabel->setBuddy(FFieldList);

  FConditionLabel = new QLabel("Notify &Condition", this);
  FCondition = ViewServices().CreateCondition(this);
  FCondition->setObjectName("VeskCondition");
  FConditionLabel->setBuddy(FCondition);
  FCondition->SetTitleText("Notify Condition");
  FCondition->SetTable(FWorkRequests);
  FCondition->SetServices(FServices.get());
  // A rule may test a change of a field.
  FCondition->SetShowChanged(true);

  FAddBtn = ConditionButton(this, "A&dd Condition", "AddBtn");
  FModifyBtn = ConditionButton(this, "&Modify", "ModifyBtn");
  FRemoveBtn = ConditionButton(this, "&Remove", "RemoveBtn");
  FClearBtn = ConditionButton(this, "C&lear", "ClearBtn");

  FButtonPanel = new TDlgButtonPanel(this);
  FOKBtn = PanelButton(FButtonPanel, "OK", "OKBtn", 0);
  FOKBtn->setToolTip("Applies changes and closes form");
  FOKBtn->setDefault(true);
  FCancelBtn = PanelButton(FButtonPanel, "Cancel", "CancelBtn", 1);
  FCancelBtn->setToolTip("Cancels changes and closes form");
  FHelpBtn = PanelButton(FButtonPanel, "Help", "HelpBtn", 2);

  // The field list: the display labels of the listable fields, each with
  // its field's name.
  if (FWorkRequests) {
    try {
      if (!FWorkRequests->Active()) OpenTable(*FWorkRequests);
      std::vector<TFieldLabel> labels;
      // OpenTable can come back without an open table, so Active is asked again before the labels
      // are read.
      if (FWorkRequests->Active()) LoadFieldLabels(*FWorkRequests, &labels, -1);
      for (const auto& label : labels) {
        auto* item = new QListWidgetItem(QString::fromStdString(label.Label));
        // The name is copied into the item instead of the field pointer, so the list does not
        // depend on how long the field object lives.
        item->setData(FieldNameRole, QString::fromStdString(label.Field->FieldName()));
        FFieldList->addItem(item);
      }
    } catch (const std::exception&) {
      // The table could not be opened: OpenTable has told the user; the
      // field list stays empty.
    }
  }

  // Editable only for a user who may edit.
  FSubjectEdit->setReadOnly(!FMayEdit);
  FAppendTitleCheck->setEnabled(FMayEdit);
  FFieldList->setEnabled(FMayEdit);
  FCondition->SetEditable(FMayEdit);
  // Recipients need both the edit right and a name selector: without a selector the addresses
  // cannot be typed either, even by a user who may edit the rest.
  const bool recipients = FMayEdit && bool(FSelectNames);
  FSendToBtn->setEnabled(recipients);
  FMailToMemo->setReadOnly(!recipients);

  connect(FAddBtn, &QPushButton::clicked, this, [this] { AddConditionClick(); });
  connect(FModifyBtn, &QPushButton::clicked, this, [this] { ModifyClick(); });
  connect(FRemoveBtn, &QPushButton::clicked, this, [this] { RemoveClick(); });
  connect(FClearBtn, &QPushButton::clicked, this, [this] { ClearClick(); });
  connect(FSendToBtn, &QPushButton::clicked, this, [this] { SendToClick(); });
  connect(FOKBtn, &QPushButton::clicked, this, &TNotifyForm::accept);
  connect(FCancelBtn, &QPushButton::clicked, this, &TNotifyForm::reject);
  BindHelpButton(*FHelpBtn, [this] { HelpClick(); });
  connect(FSubjectEdit, &QLineEdit::textChanged, this, [this] { UpdateButtons(); });
  connect(FAppendTitleCheck, &QCheckBox::toggled, this, [this] { UpdateButtons(); });
  connect(FMailToMemo, &QTextEdit::textChanged, this, [this] { UpdateButtons(); });
  connect(FFieldList, &QListWidget::itemSelectionChanged, this, [this] { UpdateButtons(); });
  connect(FFieldList, &QListWidget::itemDoubleClicked, this, [this] { AddConditionClick(); });
  // A change of the conditions marks the rule as changed, whereas selecting another condition
  // merely renews the buttons.
  connect(FCondition, &TVeskCondition::OnChanged, this, [this] { ConditionChanged(); });
  connect(FCondition, &TVeskCondition::OnSelect, this, [this] { UpdateButtons(); });
  connect(FCondition, &TVeskCondition::OnDoubleClick, this, [this] { ModifyClick(); });
  ConnectFocusChanged(this, [this](QWidget*, QWidget* now) {
    // Entering another control of the dialog (not a push button, whose click
    // needs the selection) clears the field list's selection.
    if (!now || now == FFieldList || !isAncestorOf(now) || qobject_cast<QPushButton*>(now)) return;
    // Losing the selection fires itemSelectionChanged, so UpdateButtons turns Add off at the same
    // time.
    FFieldList->clearSelection();
    FFieldList->setCurrentItem(nullptr);
  });

  // Both objects are watched because key presses reach the list itself, while mouse and drag
  // events reach its viewport.
  FFieldList->installEventFilter(this);
  FFieldList->viewport()->installEventFilter(this);
  FFieldList->viewport()->setAcceptDrops(true);
  FFieldList->setAcceptDrops(true);
  QWidget* drop = FCondition->DropWidget();
  drop->installEventFilter(this);
  drop->setAcceptDrops(true);
  FCondition->setAcceptDrops(true);

  ArrangeControls();
  UpdateButtons();
}

// Cuts the form off from its event sources before any control goes, so that focus changes and
// filtered events during the teardown find no half-destroyed form.
TNotifyForm::~TNotifyForm() {
  disconnect(qApp, nullptr, this, nullptr);
  FFieldList->removeEventFilter(this);
  FFieldList->viewport()->removeEventFilter(this);
  // The condition tree shows values through the services object: it goes
  // first, and no event of its own ending reaches this form.
  TVeskCondition* condition = FCondition;
  // UpdateButtons and eventFilter return early on a null FCondition, so it is emptied before the
  // delete and a local pointer carries the object to its end.
  FCondition = nullptr;
  condition->DropWidget()->removeEventFilter(this);
  delete condition;
}

// A null rule stands for a new one: empty controls with Append Title checked. The title is set
// here and does not follow later typing: a rule with the subject "Overdue" shows "Notification
// Properties - Overdue", one without a subject ends in "New".
void TNotifyForm::LoadRule(const TVeskNotify* rule) {
  if (rule) {
    FSubjectEdit->setText(QString::fromStdString(rule->Subject()));
    FAppendTitleCheck->setChecked(rule->AddTitle());
    FCondition->LoadFilterItems(rule->Conditions());
    FMailToMemo->SetAddresses(rule->MailTo());
  } else {
    FSubjectEdit->clear();
    FAppendTitleCheck->setChecked(true);
    FCondition->Clear();
    FMailToMemo->SetAddresses({});
  }
  // The starting values are read back from the controls, not from the rule, so a text that a
  // control writes in its own form does not count as a change by the user.
  FOrigSubject = FSubjectEdit->text().toStdString();
  FOrigMailTo = FMailToMemo->GetAddresses();
  FOrigAddTitle = FAppendTitleCheck->isChecked();
  // Reset after the controls are filled: a change reported during the loading is not an edit.
  FConditionsChanged = false;
  setWindowTitle(QString("Notification Properties - ") +
                 (FOrigSubject.empty() ? QString("New") : QString::fromStdString(FOrigSubject)));
  UpdateButtons();
}

// Writes the four parts without checking them, so a caller must apply the OK conditions first, as
// EditNotification does. The subject goes in as typed, blanks at its ends included.
void TNotifyForm::SaveRule(TVeskNotify& rule) const {
  rule.SetSubject(FSubjectEdit->text().toStdString());
  rule.SetMailTo(FMailToMemo->GetAddresses());
  rule.SetAddTitle(FAppendTitleCheck->isChecked());
  FCondition->SaveFilterItems(rule.Conditions());
}

std::string TNotifyForm::SelectedField() const {
  QListWidgetItem* item = FFieldList->currentItem();
  // In a QListWidget the current item can outlive its selection, so being current is not enough to
  // count as chosen.
  if (!item || !item->isSelected()) return {};
  return item->data(FieldNameRole).toString().toStdString();
}

// Matches the stored field name, not the label shown. Without a match the selection stays as it
// was and the result is false.
bool TNotifyForm::SelectField(const std::string& fieldName) {
  for (int i = 0; i < FFieldList->count(); ++i) {
    QListWidgetItem* item = FFieldList->item(i);
    if (SameText(item->data(FieldNameRole).toString().toStdString(), fieldName)) {
      FFieldList->setCurrentItem(item);
      item->setSelected(true);
      return true;
    }
  }
  return false;
}

void TNotifyForm::UpdateButtons() {
  // Signals may still arrive while the destructor takes the condition control down.
  if (!FCondition) return;
  const bool selected = FCondition->SelectedItem() >= 0;
  const int count = FCondition->ItemCount();
  FAddBtn->setEnabled(FMayEdit && !SelectedField().empty());
  FModifyBtn->setEnabled(FMayEdit && selected);
  FRemoveBtn->setEnabled(FMayEdit && selected);
  FClearBtn->setEnabled(FMayEdit && count > 0);
  const std::string subject = FSubjectEdit->text().toStdString();
  const std::string mailTo = FMailToMemo->GetAddresses();
  // Text and check box are compared by value, so a subject typed and then restored counts as
  // unchanged again. A condition change is a flag that stays set until the next LoadRule, even if
  // the user undoes it.
  const bool changed = FConditionsChanged || subject != FOrigSubject || mailTo != FOrigMailTo ||
                       FAppendTitleCheck->isChecked() != FOrigAddTitle;
  // For example, a new rule with the subject "Late" and one recipient keeps OK disabled until it
  // has a condition, and a subject of three blanks counts as none.
  FOKBtn->setEnabled(FMayEdit && count > 0 && !Trimmed(subject).empty() && !mailTo.empty() && changed);
}

// Returns the entries that need to be known people but are not found in FPeople, in lower case for
// the message. With "Lead=ANNA" the part after the first "=" is looked up, so "anna" is reported
// if ANNA is not listed.
std::vector<std::string> TNotifyForm::UnknownRecipients() const {
  TStringList tokens;
  SplitItems(tokens, FMailToMemo->GetAddresses());
  std::vector<std::string> unknown;
  for (int i = 0; i < tokens.Count(); ++i) {
    std::string token = tokens[i];
    size_t equals = token.find('=');
    if (equals != std::string::npos) token = token.substr(equals + 1);
    token = Trimmed(token);
    // Also skips an entry such as "Lead=", which has nothing left after the cut.
    if (token.empty()) continue;
    // A bracketed entry or one with an "@" is no login name, so it passes without a lookup.
    if (token[0] == '[' || token.find('@') != std::string::npos) continue;
    if (FPeople.IndexOf(token) < 0) unknown.push_back(LowerCase(token));
  }
  return unknown;
}

// Recomputes the buttons first, because accept can be reached without a click on OK; a disabled OK
// then means that nothing happens. Unknown recipients keep the dialog open with the user's input
// intact.
void TNotifyForm::accept() {
  UpdateButtons();
  if (!FOKBtn->isEnabled()) return;
  std::vector<std::string> unknown = UnknownRecipients();
  if (!unknown.empty()) {
    std::string names;
    for (const auto& name : unknown) names += (names.empty() ? "" : ", ") + name;
    // Focus moves before the box opens, so the user is back at the recipients when it closes.
    FMailToMemo->setFocus();
    ShowMsgBox("Unknown Recipients",
               "The following names are not valid users:\r\r" + names + "\r\rThese users cannot be included.\r\r",
               mtWarning, 0, mbOK);
    return;
  }
  QDialog::accept();
}

void TNotifyForm::ConditionChanged() {
  FConditionsChanged = true;
  UpdateButtons();
}

// Reached by the button, a double click and the Enter key, so the right and the selection are
// tested again. Index -1 asks for a new condition; with three conditions the position passed is 2,
// with none it is -1.
void TNotifyForm::AddConditionClick() {
  std::string field = SelectedField();
  if (!FMayEdit || field.empty()) return;
  // A new condition is offered after the last one, whichever line is selected.
  FCondition->EditItem(-1, field, FCondition->ItemCount() - 1);
  UpdateButtons();
}

// Like Add and Remove, this leaves FConditionsChanged to the control's OnChanged signal.
void TNotifyForm::ModifyClick() {
  if (!FMayEdit) return;
  FCondition->EditSelected();
  UpdateButtons();
}

void TNotifyForm::RemoveClick() {
  if (!FMayEdit) return;
  FCondition->DeleteSelected();
  UpdateButtons();
}

void TNotifyForm::ClearClick() {
  if (!FMayEdit || FCondition->ItemCount() == 0) return;
  FCondition->Clear();
  // Marks the change directly, so it does not depend on Clear reporting one; setting the flag
  // twice does no harm.
  ConditionChanged();
}

void TNotifyForm::SendToClick() {
  if (!FMayEdit || !FSelectNames) return;
  // The selector works on the recipient box itself, so its result is in place when the buttons are
  // renewed.
  FSelectNames(*FMailToMemo, NotifySelectNamesOptions, NotifySelectNamesHelp);
  UpdateButtons();
}

void TNotifyForm::HelpClick() { ClientHost().ShowHelp(HelpContext); }

// ---- drag and drop ----

std::unique_ptr<QMimeData> TNotifyForm::FieldDragData() const {
  // The field name travels as bytes under its own format. Without a selected field the null result
  // makes StartDrag do nothing.
  std::string field = SelectedField();
  if (field.empty()) return nullptr;
  auto data = std::make_unique<QMimeData>();
  data->setData(NotifyFieldMimeType, QByteArray::fromStdString(field));
  return data;
}

// Carries the row number as decimal text, so the fifth condition travels as "4". The number holds
// just as long as the conditions are not reordered during the drag.
std::unique_ptr<QMimeData> TNotifyForm::ConditionDragData() const {
  int item = FCondition->SelectedItem();
  if (item < 0) return nullptr;
  auto data = std::make_unique<QMimeData>();
  data->setData(NotifyConditionMimeType, QByteArray::number(item));
  return data;
}

// Accepts two kinds of data: a field opens the editor for a new condition at the drop position,
// and a condition is moved there. A field drop counts as taken whatever the user does in the
// editor; a move reports whether it was carried out.
bool TNotifyForm::DropOnConditions(const QMimeData& data, const QPoint& point) {
  // Comes before the early returns, so no outcome leaves a line highlighted.
  FCondition->SetDropHighlight(-1);
  if (!FMayEdit) return false;
  const int target = FCondition->ItemAt(point);
  if (data.hasFormat(NotifyFieldMimeType)) {
    std::string field = data.data(NotifyFieldMimeType).toStdString();
    if (field.empty()) return false;
    FCondition->EditItem(-1, field, target);
    UpdateButtons();
    return true;
  }
  if (data.hasFormat(NotifyConditionMimeType)) {
    bool ok = false;
    int source = data.data(NotifyConditionMimeType).toInt(&ok);
    // A condition dropped on itself or away from any line has nowhere to go, so the drop is
    // refused.
    if (!ok || source < 0 || target < 0 || source == target) return false;
    // A refused move leaves the tree as it was.
    bool moved = FCondition->MoveItem(source, target);
    UpdateButtons();
    return moved;
  }
  return false;
}

// Dragging a condition back to the field list removes it. With three conditions the numbers 0 to 2
// are accepted; "3" or a text that is no number is refused.
bool TNotifyForm::DropOnFieldList(const QMimeData& data) {
  if (!FMayEdit || !data.hasFormat(NotifyConditionMimeType)) return false;
  bool ok = false;
  int item = data.data(NotifyConditionMimeType).toInt(&ok);
  if (!ok || item < 0 || item >= FCondition->ItemCount()) return false;
  // DeleteSelected works on the selection, so the dragged condition is selected first.
  FCondition->SetSelectedItem(item);
  FCondition->DeleteSelected();
  UpdateButtons();
  return true;
}

void TNotifyForm::StartDrag(std::unique_ptr<QMimeData> data) {
  if (!data) return;
  auto* drag = new QDrag(this);
  // QDrag takes ownership of the data, hence the release.
  drag->setMimeData(data.release());
  // Blocks until the drag ends. The result is not needed, since the drop handlers have already
  // made the change.
  drag->exec(Qt::MoveAction | Qt::CopyAction, Qt::MoveAction);
  // Covers a drag that was cancelled and so never reached a drop.
  FCondition->SetDropHighlight(-1);
}

bool TNotifyForm::eventFilter(QObject* watched, QEvent* event) {
  if (!FCondition) return QDialog::eventFilter(watched, event);
  QWidget* drop = FCondition->DropWidget();
  const bool onConditions = watched == drop;
  const bool onFields = watched == FFieldList->viewport();
  switch (event->type()) {
    case QEvent::KeyPress:
      if (watched == FFieldList) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Consuming the key keeps Enter from pressing the default OK button. While Add is disabled
        // the key passes on as usual.
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && FAddBtn->isEnabled()) {
          AddConditionClick();
          return true;
        }
      }
      break;
    case QEvent::MouseButtonPress:
      if (onConditions || onFields) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton) {
          // The press is remembered but not consumed, so the widget still selects the row under
          // the mouse, which the drag data is later taken from.
          FDragStart = mouse->position().toPoint();
          FDragSource = watched;
        }
      }
      break;
    case QEvent::MouseMove:
      // A move counts if the button went down in this same widget, not if the mouse came in from
      // elsewhere.
      if ((onConditions || onFields) && FDragSource == watched && FMayEdit) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        // With a start distance of 10, a move by 6 and 3 pixels (9) is still a click, and 6 and 4
        // (10) starts the drag.
        if ((mouse->buttons() & Qt::LeftButton) &&
            (mouse->position().toPoint() - FDragStart).manhattanLength() >= QApplication::startDragDistance()) {
          // Cleared before StartDrag, whose exec processes events: a further move must not start a
          // second drag.
          FDragSource = nullptr;
          StartDrag(onConditions ? ConditionDragData() : FieldDragData());
          return true;
        }
      }
      break;
    case QEvent::MouseButtonRelease:
      FDragSource = nullptr;
      break;
    case QEvent::DragEnter:
    case QEvent::DragMove:
      if (onConditions || onFields) {
        // QDragEnterEvent derives from QDragMoveEvent, so one cast serves both events.
        auto* drag = static_cast<QDragMoveEvent*>(event);
        const QMimeData* data = drag->mimeData();
        // The condition tree takes fields and conditions; the field list takes conditions alone.
        bool wanted = FMayEdit && data &&
                      (onConditions ? data->hasFormat(NotifyFieldMimeType) || data->hasFormat(NotifyConditionMimeType)
                                    : data->hasFormat(NotifyConditionMimeType));
        if (onConditions) FCondition->SetDropHighlight(wanted ? FCondition->ItemAt(drag->position().toPoint()) : -1);
        if (wanted) {
          drag->setDropAction(Qt::MoveAction);
          drag->accept();
        } else {
          drag->ignore();
        }
        // Consumed whether wanted or not, so the widget's own drag handling cannot change the
        // answer.
        return true;
      }
      break;
    case QEvent::DragLeave:
      if (onConditions) FCondition->SetDropHighlight(-1);
      break;
    case QEvent::Drop:
      if (onConditions || onFields) {
        // Hides the outer drop, the condition's widget; inside this block the name means the
        // event.
        auto* drop = static_cast<QDropEvent*>(event);
        const QMimeData* data = drop->mimeData();
        bool taken =
            data && (onConditions ? DropOnConditions(*data, drop->position().toPoint()) : DropOnFieldList(*data));
        if (taken) {
          drop->setDropAction(Qt::MoveAction);
          drop->accept();
        } else {
          drop->ignore();
        }
        return true;
      }
      break;
    default:
      break;
  }
  return QDialog::eventFilter(watched, event);
}

// ---- layout ----

void TNotifyForm::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  ArrangeControls();
}

// Computes the positions from the window size alone, so it can run on each resize. The rows start
// at 10, 35 and 60 and the lists at 125; at the width of 610 the subject is 460 wide and the
// condition tree 400.
void TNotifyForm::ArrangeControls() {
  const int w = width();
  const int h = height();
  int top = 10;
  FSubjectLabel->setGeometry(10, top + 3, 125, 20);
  FSubjectEdit->setGeometry(140, top, std::max(50, w - 150), 22);
  top += 25;
  FAppendTitleCheck->setGeometry(140, top, 250, 22);
  top += 25;
  FSendToBtn->setGeometry(10, top, 110, 25);
  FMailToMemo->setGeometry(140, top, std::max(50, w - 150), 40);
  top += 40 + 25;
  FFieldLabel->setGeometry(10, top - 20, 160, 18);
  FConditionLabel->setGeometry(200, top - 20, 200, 18);
  const int panel = TDlgButtonPanel::PanelHeight;
  FButtonPanel->setGeometry(0, h - panel, w, panel);
  const int buttonTop = h - panel - 10 - 25;
  // The lists fill the height down to 10 pixels above the buttons, and the lower limit keeps the
  // height from going negative in a small window.
  const int listHeight = std::max(40, buttonTop - 10 - top);
  FFieldList->setGeometry(10, top, 160, listHeight);
  FCondition->setGeometry(200, top, std::max(50, w - 210), listHeight);
  int left = 200;
  for (QPushButton* button : {FAddBtn, FModifyBtn, FRemoveBtn, FClearBtn}) {
    const int width = button == FAddBtn ? 110 : 80;
    // Add is wider for its longer caption: the four buttons start at 200, 318, 406 and 494 and end
    // at 574, inside the minimum width.
    button->setGeometry(left, buttonTop, width, 25);
    left += width + 8;
  }
}

// ---- EditNotification ----

TVeskNotify* EditNotification(QWidget* optionsForm, TVeskPermission* permission, TRules* fieldRules, bool mayEdit,
                              TSelectNamesProc selectNames, const std::vector<std::string>& people,
                              const TStringList& roleLabels, TDataSet* workRequests, TVeskNotify* rule,
                              std::vector<std::unique_ptr<TVeskNotify>>& newRules) {
  (void)permission;
  (void)fieldRules;
  // The form lives on the stack, so its controls can still be read after the dialog has closed. A
  // null result means that nothing was saved and the rule passed in is untouched.
  TNotifyForm form(optionsForm, mayEdit, std::move(selectNames), people, roleLabels, workRequests);
  form.LoadRule(rule);
  if (ExecModal(form) != mrOk) return nullptr;
  // Only what OK itself would accept is saved.
  form.UpdateButtons();
  if (!form.OKButton()->isEnabled() || !form.UnknownRecipients().empty()) return nullptr;
  TVeskNotify* target = rule;
  if (!target) {
    // A new rule is created after the checks, so a cancelled dialog leaves no empty entry.
    // newRules owns it; the returned pointer stays valid when the vector grows, since each rule is
    // its own heap object.
    newRules.push_back(std::make_unique<TVeskNotify>());
    target = newRules.back().get();
  }
  form.SaveRule(*target);
  return target;
}
