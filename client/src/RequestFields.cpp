/*
 * Builds and runs the controls of a request form inside a field panel. The constructor hooks the
 * panel's callbacks: one picks a control class per field, one registers and equips the control,
 * one finishes the loaded form, one takes it apart before the panel clears it. Lookup combos are
 * watched through an event filter that validates changed entries on exit and can refuse to let the
 * focus go. One date button, one focus marker and one info button are shared by the controls, so
 * they are moved back to the panel before controls are freed. The next-action edit also gets
 * arrows that move its date by whole days.
 */
#include "client/RequestFields.h"

#include "client/ClientHost.h"
#include "client/MemoViewer.h"
#include "client/RulesForm.h"
#include "client/TableProps.h"
#include "client/TextMenu.h"
#include "controls/AppHandlers.h"
#include "controls/Calendar.h"
#include "controls/ControlHelpers.h"
#include "controls/DBControls.h"
#include "controls/DataLink.h"
#include "controls/FormPanel.h"
#include "controls/LookupCombo.h"
#include "controls/RuleControl.h"
#include "data/AppUtils.h"
#include "data/FilterTable.h"
#include "data/KestroDB.h"
#include "data/Shutdown.h"
#include "data/VeskLookupCache.h"
#include "data/VeskSQL.h"
#include "data/VeskUtil.h"
#include "engine/DataSet.h"

#include <QApplication>
#include <QFocusEvent>
#include <QMenu>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace {

// Field names are compared without regard to case, so the control map stores and searches its keys
// in this form.
std::string LowerName(const std::string& name) { return QString::fromStdString(name).toLower().toStdString(); }

bool SameName(const std::string& a, const std::string& b) { return LowerName(a) == LowerName(b); }

bool IsCheckBoxType(TFieldType type) { return type == ftSmallint || type == ftBoolean; }

TDataSet* DataSetOf(TDataSource* source) { return source ? source->DataSet() : nullptr; }

// The small up/down arrows of the next-action edit.
QWidget* MakeStepper(QWidget* parent, std::function<void(int)> step) {
  auto* stepper = new QWidget(parent);
  stepper->setObjectName("NextActionStepper");
  stepper->setFocusPolicy(Qt::NoFocus);
  auto* layout = new QVBoxLayout(stepper);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  // The order matters: the layout stacks top down, so +1 puts the up arrow above the down arrow.
  for (int direction : {1, -1}) {
    auto* arrow = new QToolButton(stepper);
    arrow->setObjectName(direction > 0 ? "StepUp" : "StepDown");
    arrow->setArrowType(direction > 0 ? Qt::UpArrow : Qt::DownArrow);
    // Clicking an arrow must not take the focus from the edit, or each step would count as leaving
    // the field.
    arrow->setFocusPolicy(Qt::NoFocus);
    // Holding the arrow down emits clicked repeatedly, so one long press walks over several days.
    arrow->setAutoRepeat(true);
    arrow->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    arrow->setFixedWidth(12);
    QObject::connect(arrow, &QToolButton::clicked, stepper, [step, direction] { step(direction); });
    layout->addWidget(arrow);
  }
  stepper->setFixedWidth(12);
  return stepper;
}

}   // namespace

TRequestFields::TRequestFields(TVeskFormPanel& panel, QWidget& window, TRules* rules, TRequestFieldParts parts)
    : FPanel(panel), FPanelAlive(&panel), FWindow(&window), FRules(rules), FParts(std::move(parts)) {
  EnsureDateButton();
  FPanel.OnCreateField = [this](TField& field, QWidget*& control, TKestroLabel*) { CreateField(field, control); };
  FPanel.AfterCreateControl = [this](TField& field, QWidget*& control, TKestroLabel*) {
    AfterCreateControl(field, control);
  };
  FPanel.AfterLoadForm = [this] { FinishForm(); };
  FPanel.BeforeClearForm = [this] { ClearForm(); };
}

// The callbacks capture this, so they are cleared before the object goes. FPanel is a plain
// reference and says nothing about the panel's lifetime; FPanelAlive is what tells whether it may
// still be touched.
TRequestFields::~TRequestFields() {
  if (!FPanelAlive) return;
  FPanel.OnCreateField = nullptr;
  FPanel.AfterCreateControl = nullptr;
  FPanel.AfterLoadForm = nullptr;
  FPanel.BeforeClearForm = nullptr;
}

// Can be called repeatedly: it creates the button only when there is none. AfterCreateControl
// calls it again because the button can be placed inside a control and would be destroyed along
// with that parent.
void TRequestFields::EnsureDateButton() {
  if (FDateButton) return;
  FDateButton = new QToolButton(&FPanel);
  FDateButton->setObjectName("DateButton");
  FDateButton->setText("...");
  FDateButton->setToolTip("Show calender");
  FDateButton->setFocusPolicy(Qt::NoFocus);
  FDateButton->resize(16, FDateButton->height());
  FDateButton->hide();
  QToolButton* button = FDateButton;
  connect(button, &QToolButton::clicked, this, [button] { RunGuarded([button] { ShowCalendarFor(button); }); });
}

QToolButton* TRequestFields::DateButton() const { return FDateButton.data(); }

// Rules handed to the constructor win. Otherwise they are fetched from the host for its log table
// on each call, and the result is null while the host has no rule control or no log table, so
// callers test it.
TRules* TRequestFields::Rules() const {
  if (FRules) return FRules;
  TRuleControl* control = ClientHost().RuleControl();
  TFilterTable* log = ClientHost().TabLog();
  if (!control || !log) return nullptr;
  return &control->GetRules(*log);
}

void TRequestFields::Build(TDataSource& source, const std::vector<std::string>& columns,
                           const std::vector<std::string>& pairs) {
  // The stored pairs are a fallback only together with the stored columns. A caller that passes
  // columns but no pairs gets a form without pairs, since the stored ones belong to the stored
  // layout.
  std::vector<std::string> useColumns = columns, usePairs = pairs;
  if (useColumns.empty()) {
    for (int i = 0; i < LayoutColumns.Count(); ++i) useColumns.push_back(LayoutColumns[i]);
    if (usePairs.empty())
      for (int i = 0; i < PairedFields.Count(); ++i) usePairs.push_back(PairedFields[i]);
  }
  // Fields, pairs and source are set before LoadForm, which builds the form from them.
  FPanel.SetCurrentFields(useColumns);
  FPanel.SetPairedFields(usePairs);
  FPanel.SetDatasource(&source);
  FPanel.LoadForm();
}

// Gives null for a field that has no control on the form. Combo and Edit build on this and also
// give null when the control is of another class.
QWidget* TRequestFields::Control(const std::string& fieldName) const {
  auto found = FControls.find(LowerName(fieldName));
  return found == FControls.end() ? nullptr : found->second.data();
}

TKestroDBComboEdit* TRequestFields::Combo(const std::string& fieldName) const {
  return qobject_cast<TKestroDBComboEdit*>(Control(fieldName));
}

TKestroDBEdit* TRequestFields::Edit(const std::string& fieldName) const {
  return qobject_cast<TKestroDBEdit*>(Control(fieldName));
}

TKestroDBEdit* TRequestFields::NextActionEdit() const { return Edit(fldNxtAction); }

// ------------------------------------------------------------ the controls

void TRequestFields::CreateField(TField& field, QWidget*& control) {
  // A lookup table decides before the field type does: a smallint field with a lookup table
  // becomes a combo, without one a check box, and other types become a plain edit. Without rules
  // no field counts as having a lookup.
  TRules* rules = Rules();
  const std::string lookupTab = rules ? rules->GetLookupTab(field.FieldName()) : std::string();
  const TFieldType type = VeskTableTypes.FieldTypeOf(tblLog, field);
  if (!lookupTab.empty())
    control = new TKestroDBComboEdit(&FPanel);
  else if (IsCheckBoxType(type))
    control = new TKestroDBCheckBox(&FPanel);
  else
    control = new TKestroDBEdit(&FPanel);

  if (auto* menu = qobject_cast<MyPopUpTextMenu*>(FParts.PopupMenu)) {
    menu->AttachTo(control);
  } else if (QMenu* plain = FParts.PopupMenu) {
    control->setContextMenuPolicy(Qt::CustomContextMenu);
    // The menu belongs to someone else and may be deleted before the control, so the handler
    // checks a guarded pointer. The target needs no guard because it is itself the sender of the
    // signal.
    QPointer<QMenu> guard(plain);
    QWidget* target = control;
    connect(control, &QWidget::customContextMenuRequested, this, [guard, target](const QPoint& pos) {
      if (guard) guard->popup(target->mapToGlobal(pos));
    });
  }
  if (auto* combo = qobject_cast<TKestroDBComboEdit*>(control))
    combo->SetCursorImage(FParts.CursorImage);
  else if (auto* edit = qobject_cast<TKestroDBEdit*>(control))
    edit->SetCursorImage(FParts.CursorImage);
}

void TRequestFields::AfterCreateControl(TField& field, QWidget* control) {
  if (!control) return;
  // Registered before anything else is hooked up, since Control, Combo, Edit and NextActionEdit
  // find controls only through this map.
  FControls[LowerName(field.FieldName())] = control;
  EnsureDateButton();
  if (auto* combo = qobject_cast<TKestroDBComboEdit*>(control)) {
    TRules* rules = Rules();
    const std::string lookupTab = rules ? rules->GetLookupTab(field.FieldName()) : std::string();
    if (!lookupTab.empty()) {
      if (TVeskLookupCache* cache = ClientHost().LookupCache()) combo->SetTableCache(&cache->GetCache(lookupTab));
      combo->SetInfoButton(FParts.InfoButton);
      HookLookupCombo(*combo);
    } else {
      combo->SetTableCache(nullptr);
    }
  }
  // A combo gets the date button by field name alone, for the next action and the target. A plain
  // edit gets it for any field of a date type, and for the next action whatever its type.
  if (auto* combo = qobject_cast<TKestroComboEdit*>(control)) {
    if (SameName(field.FieldName(), fldNxtAction) || SameName(field.FieldName(), fldTarget))
      combo->SetExtraButton(FDateButton);
  } else if (auto* edit = qobject_cast<TKestroDBEdit*>(control)) {
    if (IsDateType(VeskTableTypes.FieldTypeOf(tblLog, field)) || SameName(field.FieldName(), fldNxtAction))
      edit->SetExtraButton(FDateButton);
  }
}

void TRequestFields::HookLookupCombo(TKestroDBComboEdit& combo) {
  QObject* key = &combo;
  // An existing key means the filter and the destroyed connection are in place; connecting again
  // would add a second cleanup handler.
  if (FEnteredWithText.count(key)) return;   // hooked already
  // The combo may already hold the focus when it is hooked, in which case its FocusIn has passed
  // unseen and the entry state has to be taken here.
  FEnteredWithText[key] = !combo.text().isEmpty() && combo.hasFocus();
  combo.installEventFilter(this);
  // The key is used only as an address. Removing it keeps a later combo allocated at the same
  // address from being taken for one already hooked.
  connect(&combo, &QObject::destroyed, this, [this, key] { FEnteredWithText.erase(key); });
}

void TRequestFields::FinishForm() {
  if (TKestroDBEdit* edit = NextActionEdit()) {
    edit->SetExtraButton(FDateButton);
    // The stepper and the filter are set up once per edit. ClearForm resets FStepper, so the edit
    // of the next load gets its own.
    if (!FStepper) {
      FStepper =
          MakeStepper(edit, [this](int direction) { RunGuarded([this, direction] { StepNextAction(direction); }); });
      edit->installEventFilter(this);
    }
    PlaceStepper();
    FStepper->show();
  }
  FPanel.setFixedHeight(FPanel.FormBottom + 4);
  TRules* rules = Rules();
  TDataSet* dataSet = DataSetOf(FPanel.Datasource());
  // Binding comes after the controls exist, and needs rules, a dataset and a live window; if one
  // is missing the form stays unbound.
  if (rules && dataSet && FWindow) rules->BindToForm(*dataSet, FWindow);
  if (FParts.AfterLoadForm) FParts.AfterLoadForm();
}

void TRequestFields::ClearForm() {
  // The shared date button may sit inside a control about to be freed.
  if (FDateButton) {
    FDateButton->hide();
    FDateButton->setParent(&FPanel);
  }
  // So do the focus marker and the info button: they stay with the panel.
  for (QWidget* part : {FParts.CursorImage, FParts.InfoButton})
    if (part && part != &FPanel) {
      part->hide();
      part->setParent(&FPanel);
    }
  // The stepper is a child of the next-action edit and may already be gone with it; the guarded
  // pointer is then null and the delete does nothing.
  delete FStepper.data();
  FStepper = nullptr;
  FControls.clear();
}

// The stepper sits at the edit's right edge, left of the date button while
// that is shown inside the edit.
void TRequestFields::PlaceStepper() {
  TKestroDBEdit* edit = NextActionEdit();
  if (!FStepper || !edit) return;
  // With an edit 100 wide and the date button 16 wide and shown, right is 84, the stepper of width
  // 12 starts at 72 and the text margin is 28. Without the button the stepper starts at 88 and the
  // margin is 12, so the text never runs under either.
  int right = edit->width();
  if (FDateButton && FDateButton->parentWidget() == edit && FDateButton->isVisible()) right -= FDateButton->width();
  FStepper->setGeometry(right - FStepper->width(), 0, FStepper->width(), edit->height());
  FStepper->raise();
  const int margin = edit->width() - FStepper->x();
  edit->setTextMargins(0, 0, margin, 0);
}

// ------------------------------------------------------------- the stepper

bool TRequestFields::StepNextAction(int direction) {
  // Moves the date one day by the sign of direction. A missing edit, dataset or field, a dataset
  // that cannot be modified, a read-only or protected edit, or a zero direction only beeps and
  // returns false.
  TKestroDBEdit* edit = NextActionEdit();
  TDataSet* dataSet = edit ? DataSetOf(edit->DataSource()) : nullptr;
  TField* field = edit ? edit->Field() : nullptr;
  if (!edit || !dataSet || !field || !dataSet->CanModify() || edit->ReadOnly() || edit->Protected() || direction == 0) {
    QApplication::beep();
    return false;
  }
  // The date the edit shows, a text typed but not yet written included.
  bool empty = true;
  TDateTime value = 0;
  const std::string text = edit->text().trimmed().toStdString();
  if (!text.empty()) {
    TDateTime read = 0;
    // Typed text that reads as a date wins. If it does not, the field's stored value is used when
    // it is valid, and failing that the edit is treated as empty.
    if (ReadDateTimeText(text, read)) {
      value = read;
      empty = false;
    } else if (!field->IsNull() && !field->HoldsInvalidDate()) {
      value = field->AsDateTime();
      empty = false;
    }
  }
  // Only the day part is kept as the limit for stepping down. With today at 45000, an empty edit
  // goes up to 45001 or down to 45000; 45003.5 goes down to 45002.5 with its time kept; 45000.5
  // refuses to go down. Stepping up has no limit, so a past date moves forward one day at a time.
  const TDateTime today = std::floor(ShutdownNow());
  TDateTime next;
  if (direction > 0) {
    next = empty ? today + 1 : value + 1;
  } else if (empty) {
    next = today;
  } else if (std::floor(value) <= today) {
    QApplication::beep();
    return false;
  } else {
    next = value - 1;
  }
  // The step is made from the date the user sees: that date is the field's
  // base, so a save over a newer date another user stored meanwhile (read
  // by the edit, or kept from the focused edit by a reload) asks first.
  TFieldDataLink& link = edit->DataLink();
  // Remembered so that a failed Edit drops only a base set here, and leaves alone one that was
  // there before the step.
  const bool hadBase = link.HasBase();
  link.KeepBase();
  try {
    if (dataSet->State() != dsEdit && dataSet->State() != dsInsert) dataSet->Edit();
  } catch (...) {
    if (!hadBase) link.ForgetBase();
    throw;
  }
  field->SetAsDateTime(next);
  if (FParts.OverdueChanged) FParts.OverdueChanged();
  return true;
}

// ------------------------------------------------------ menu commands

TKestroDBComboEdit* TRequestFields::LastLookupCombo() const {
  // The last combo with a table that received the focus, which stays known after the focus moves
  // on, so that menu commands can refer to it. Null once that combo is destroyed.
  return qobject_cast<TKestroDBComboEdit*>(FLastLookup.data());
}

std::string TRequestFields::LastLookupTable() const {
  TKestroDBComboEdit* combo = LastLookupCombo();
  return combo && combo->TableCache() ? combo->TableCache()->Name() : std::string();
}

void TRequestFields::TableButtonClick(QWidget* control) {
  auto* combo = qobject_cast<TKestroDBComboEdit*>(control);
  // With a table behind the combo, its lookup window opens with the current text; any other
  // control, or null, opens the window with no table chosen.
  if (combo && combo->TableCache())
    ClientHost().OpenLookupWindow(combo->TableCache()->Name(), nullptr, combo->text().toStdString());
  else
    ClientHost().OpenLookupWindow("", nullptr, "");
}

void TRequestFields::RulesClick(QWidget* control) {
  TDataSet* dataSet = DataSetOf(FPanel.Datasource());
  // The panel's own dataset comes first, the host's log table is the fallback, and without either
  // no window opens. The field name stays empty when the control gives no reference.
  if (!dataSet) dataSet = ClientHost().TabLog();
  if (!dataSet) return;
  std::string fieldName;
  if (TControlRef ref{control}) fieldName = ref->ControlFieldName();
  ShowRulesWindow(*dataSet, "Work Request", fieldName);
}

bool TRequestFields::TablePropertiesClick() {
  const std::string table = LastLookupTable();
  return !table.empty() && EditTableProperties(table);
}

// ------------------------------------------------------- lookups and checks

bool TRequestFields::IsWindowActive() const {
  // The callback, when supplied, replaces the window test entirely. A window already destroyed
  // counts as inactive.
  if (FParts.WindowActive) return FParts.WindowActive();
  return FWindow && FWindow->isActiveWindow();
}

void TRequestFields::ShowLookup(TKestroDBComboEdit& combo) { ShowLookupFor(&combo); }

void TRequestFields::ShowLookupFor(QWidget* control) {
  if (!control) return;
  try {
    if (auto* edit = qobject_cast<TKestroDBEdit*>(control)) {
      // The edit shows a date field in the engine's form (year first), which
      // IsDateText does not read; the field's own value tells then.
      TField* field = edit->Field();
      // A stored value of 0 counts as no date, so an edit holding it opens the calendar only if
      // its text reads as a date.
      const bool fieldDate = field && IsDateType(field->DataType()) && !field->IsNull() && field->AsDateTime() != 0;
      if (IsDateText(edit->text().toStdString()) || fieldDate) ShowCalendarFor(edit);
      return;
    }
    auto* combo = qobject_cast<TKestroDBComboEdit*>(control);
    if (!combo) return;
    TRules* rules = Rules();
    // A combo shows the calendar only if both the rules ask for it and its text is a date.
    // Otherwise its list drops down, and only while the window is active.
    if (rules && rules->UsesCalendar(combo->DataField()) && IsDateText(combo->text().toStdString())) {
      ShowCalendarFor(combo);
      return;
    }
    if (IsWindowActive()) combo->DropDown(ddButton);
  } catch (const std::exception&) {
    // a date that cannot be read shows nothing
  }
}

// An entry is checked only while the record is being edited, something has changed, the window is
// active and the combo held text when it was entered. A combo entered empty is therefore not
// checked on exit.
bool TRequestFields::NeedsCheck(TKestroDBComboEdit& combo) const {
  TDataSet* dataSet = DataSetOf(combo.DataSource());
  if (!dataSet || (dataSet->State() != dsEdit && dataSet->State() != dsInsert)) return false;
  // Text typed but not yet written marks only the data link as modified, so both flags are
  // consulted.
  if (!dataSet->Modified() && !combo.DataLink().IsModified()) return false;
  if (!IsWindowActive()) return false;
  auto entered = FEnteredWithText.find(&combo);
  return entered != FEnteredWithText.end() && entered->second;
}

bool TRequestFields::CheckField(TKestroDBComboEdit& combo) {
  if (!NeedsCheck(combo)) return true;
  // Validation can put a question to the user, and the form may be rebuilt meanwhile; the combo is
  // touched afterwards only if it still exists.
  QPointer<TKestroDBComboEdit> guard(&combo);
  if (ValidateLookupCombo(*this, combo)) return true;
  if (guard) ShowLookup(*guard);
  return false;
}

bool TRequestFields::eventFilter(QObject* watched, QEvent* event) {
  if (auto* combo = qobject_cast<TKestroDBComboEdit*>(watched)) {
    switch (event->type()) {
      case QEvent::FocusIn: {
        const auto reason = static_cast<QFocusEvent*>(event)->reason();
        // Coming back from another window or a popup is not a new entry, and neither is focus set
        // by the check itself. The state from the real entry is kept then, so a user who cleared
        // the text and switched windows is still checked.
        if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason && !FChecking)
          FEnteredWithText[combo] = !combo->text().isEmpty();
        if (combo->TableCache()) FLastLookup = combo;
        break;
      }
      case QEvent::FocusOut: {
        const auto reason = static_cast<QFocusEvent*>(event)->reason();
        // FChecking also stops a nested check: a message box opened by the validation moves the
        // focus and would otherwise start the same check again.
        if (reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason || FChecking) break;
        if (!NeedsCheck(*combo)) break;
        FChecking = true;
        QPointer<TKestroDBComboEdit> guard(combo);
        QPointer<QWidget> target = QApplication::focusWidget();   // where the focus is going
        // Stays true if the validation throws, because RunGuarded then leaves it unassigned; the
        // user is not held in the field by an error.
        bool passed = true;
        RunGuarded([&] { passed = ValidateLookupCombo(*this, *combo); });
        FChecking = false;
        if (!guard) break;
        if (passed) {
          // A question put to the user brought the focus back to the combo:
          // it still counts as entered, and the focus goes on where it was
          // going (the value is valid now, so that exit passes).
          if (guard->window()->focusWidget() == guard && target && target != guard) {
            // Posted to the event loop because this focus change is still being delivered; the
            // move runs once it has finished.
            QTimer::singleShot(0, target, [target] {
              if (target) target->setFocus(Qt::OtherFocusReason);
            });
            return true;
          }
          break;
        }
        // The exit is refused: the combo keeps its entry (its own exit never
        // runs, so nothing is written) and gets the focus back with its lookup.
        QTimer::singleShot(0, guard, [this, guard] {
          if (!guard) return;
          // Held during setFocus so that the forced return does not overwrite the entry state: the
          // refused text has to be checked again at the next exit.
          FChecking = true;
          guard->setFocus(Qt::OtherFocusReason);
          FChecking = false;
          ShowLookup(*guard);
        });
        return true;
      }
      case QEvent::MouseButtonDblClick:
        ShowLookupFor(combo);
        return true;
      default:
        break;
    }
    return false;
  }
  if (FStepper && watched == NextActionEdit()) {
    // The filter sees the event before the edit does, and the edit's own handling may still show,
    // hide or move the date button. Placing the stepper from the event loop uses the final
    // positions.
    if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut || event->type() == QEvent::Resize)
      QTimer::singleShot(0, this, [this] { PlaceStepper(); });
  }
  return false;
}
