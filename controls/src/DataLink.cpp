// The data source passes the dataset's notifications to its links; a link
// that is removed or destroyed while a notice runs is skipped. Field links
// keep a pending value from the user's change to the update-record step (or
// a move of the focus inside the window), and never reload their widget
// while they write themselves or while their own change opens the edit state.
// A keystroke always goes to the text the user sees: nothing the user typed
// is dropped because the row changed under it; the value shown when the
// change began (the base) lets the save ask about a change the user never
// saw.
#include "controls/DataLink.h"

#include "data/Globals.h"
#include "data/MsgBox.h"

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <optional>

// ------------------------------------------------------------- TDataSource

namespace {

// Every data source alive (all on the user-interface thread): the sources
// of one dataset share the keep of the focused control and the user's bases.
std::vector<TDataSource*>& Sources() {
  static std::vector<TDataSource*> sources;
  return sources;
}

}   // namespace

TDataSource::TDataSource(QObject* parent) : QObject(parent) { Sources().push_back(this); }

// The links are let go quietly: a source usually ends with its form, while
// the form's widgets are being destroyed too and must not be asked to show
// anything. A link left without a source refuses every change and shows
// nothing from its next data notice on.
TDataSource::~TDataSource() {
  std::erase(Sources(), this);
  Detach(true);
  FDataSet = nullptr;
  for (TDataLink* link : FLinks) {
    link->FDataSource = nullptr;
    link->FActive = false;
    link->FEditing = false;
  }
  FLinks.clear();
}

void TDataSource::SetDataSet(TDataSet* dataSet) {
  if (dataSet == FDataSet) return;
  Detach(true);
  FDataSet = dataSet;
  Attach();
  ForEachLink([](TDataLink& link) {
    bool wasActive = link.Active();
    link.UpdateState();
    if (wasActive && link.Active()) link.DataSetChanged();
  });
  emit StateChange();
}

void TDataSource::SetEnabled(bool enabled) {
  if (enabled == FEnabled) return;
  FEnabled = enabled;
  NotifyState();
  emit StateChange();
}

TDataSetState TDataSource::State() const { return FDataSet && FEnabled ? FDataSet->State() : dsInactive; }

void TDataSource::Edit() {
  if (FAutoEdit && State() == dsBrowse) FDataSet->Edit();
}

template <typename TTest>
bool TDataSource::AnySourceOfDataSet(TTest test) const {
  if (test(*this)) return true;
  if (!FDataSet) return false;
  const auto& sources = Sources();
  return std::any_of(sources.begin(), sources.end(),
                     [&](const TDataSource* source) { return source->FDataSet == FDataSet && test(*source); });
}

bool TDataSource::KeepsFocusedControl() const {
  return AnySourceOfDataSet([](const TDataSource& source) { return source.FKeepFocused > 0; });
}

bool TDataSource::KeepsOnEdit() const {
  return AnySourceOfDataSet([](const TDataSource& source) { return source.FKeepOnEdit; });
}

std::vector<std::pair<std::string, TValue>> TDataSource::UserBases() const {
  std::vector<std::pair<std::string, TValue>> bases;
  auto addLinks = [&bases](const TDataSource& source) {
    for (TDataLink* link : source.FLinks) {
      auto* fieldLink = dynamic_cast<TFieldDataLink*>(link);
      if (!fieldLink || !fieldLink->HasBase()) continue;
      const std::string& name = fieldLink->FieldName();
      if (std::none_of(bases.begin(), bases.end(), [&](const auto& entry) { return SameText(entry.first, name); }))
        bases.emplace_back(name, fieldLink->Base());
    }
  };
  addLinks(*this);
  if (FDataSet)
    for (const TDataSource* source : Sources())
      if (source != this && source->FDataSet == FDataSet) addLinks(*source);
  return bases;
}

std::vector<std::string> TDataSource::OlderValueFields() const {
  std::vector<std::string> names;
  for (TDataLink* link : FLinks) {
    auto* fieldLink = dynamic_cast<TFieldDataLink*>(link);
    if (!fieldLink || !fieldLink->ShowsOlderValue()) continue;
    const std::string& name = fieldLink->FieldName();
    if (std::none_of(names.begin(), names.end(), [&](const std::string& entry) { return SameText(entry, name); }))
      names.push_back(name);
  }
  return names;
}

void TDataSource::AddLink(TDataLink* link) { FLinks.push_back(link); }

void TDataSource::RemoveLink(TDataLink* link) { std::erase(FLinks, link); }

template <typename TNotice>
void TDataSource::ForEachLink(TNotice notice) {
  auto links = FLinks;   // a notice may remove links (a widget destroyed)
  for (TDataLink* link : links)
    if (std::find(FLinks.begin(), FLinks.end(), link) != FLinks.end()) notice(*link);
}

void TDataSource::NotifyState() {
  ForEachLink([](TDataLink& link) { link.UpdateState(); });
}

void TDataSource::Attach() {
  if (!FDataSet) return;
  TDataSet& dataSet = *FDataSet;
  auto add = [this](TDataSetNotifyEvent& event, TDataSetNotifyEvent::THandler handler) {
    FHandles.push_back({&event, event.Add(std::move(handler))});
  };
  FLastState = dataSet.State();
  FEnteringEdit = false;
  add(dataSet.OnStateChange, [this](TDataSet& d) {
    // Browse to edit: the data change that follows is the edit's own read
    // of the row.
    FEnteringEdit = KeepsOnEdit() && FLastState == dsBrowse && d.State() == dsEdit;
    FLastState = d.State();
    NotifyState();
    emit StateChange();
  });
  add(dataSet.OnDataChange, [this](TDataSet&) {
    const bool entering = std::exchange(FEnteringEdit, false);
    if (!FEnabled) return;
    std::optional<TKeepFocusedControl> keep;
    if (entering) keep.emplace(*this);
    ForEachLink([](TDataLink& link) {
      if (link.Active()) link.DataSetChanged();
    });
    keep.reset();
    emit DataChange(nullptr);
  });
  add(dataSet.AfterScroll, [this](TDataSet& d) {
    if (!FEnabled || d.ControlsDisabled()) return;
    ForEachLink([](TDataLink& link) {
      if (link.Active()) link.DataSetScrolled();
    });
  });
  // Pending values are written even while controls are disabled: what a
  // person typed is never dropped by a post the program makes.
  add(dataSet.OnUpdateRecord, [this](TDataSet&) {
    if (!FEnabled) return;
    ForEachLink([](TDataLink& link) {
      if (link.Active()) link.UpdateRecord();
    });
    emit UpdateData();
  });
  add(dataSet.OnDestroy, [this](TDataSet&) {
    Detach(false);
    FDataSet = nullptr;
    NotifyState();
    emit StateChange();
  });
  FFieldChangeHandle = dataSet.OnFieldChange.Add([this](TDataSet&, TField* field) {
    if (!FEnabled) return;
    ForEachLink([field](TDataLink& link) {
      if (link.Active()) link.RecordChanged(field);
    });
    emit DataChange(field);
  });
}

void TDataSource::Detach(bool dataSetAlive) {
  if (FDataSet && dataSetAlive) {
    for (auto& [event, handle] : FHandles) event->Remove(handle);
    FDataSet->OnFieldChange.Remove(FFieldChangeHandle);
  }
  FHandles.clear();
  FFieldChangeHandle = 0;
}

// ----------------------------------------------------- TKeepFocusedControl

TKeepFocusedControl::TKeepFocusedControl(TDataSource& source) : FSource(&source) { ++source.FKeepFocused; }

TKeepFocusedControl::~TKeepFocusedControl() {
  if (FSource) --FSource->FKeepFocused;
}

// --------------------------------------------------------------- TDataLink

TDataLink::~TDataLink() {
  if (FDataSource) FDataSource->RemoveLink(this);
}

void TDataLink::SetDataSource(TDataSource* dataSource) {
  if (dataSource == FDataSource) return;
  if (FDataSource) FDataSource->RemoveLink(this);
  FDataSource = dataSource;
  if (FDataSource) FDataSource->AddLink(this);
  bool wasActive = FActive;
  UpdateState();
  if (wasActive && FActive) DataSetChanged();
}

TDataSet* TDataLink::DataSet() const { return FDataSource ? FDataSource->DataSet() : nullptr; }

void TDataLink::SetReadOnly(bool readOnly) {
  FReadOnly = readOnly;
  UpdateState();
}

void TDataLink::UpdateState() {
  TDataSetState state = FDataSource ? FDataSource->State() : dsInactive;
  bool active = state != dsInactive;
  bool editing = active && !FReadOnly && (state == dsEdit || state == dsInsert);
  if (active != FActive) {
    FActive = active;
    if (!active) FEditing = false;
    ActiveChanged();
  }
  if (editing != FEditing) {
    FEditing = editing;
    EditingChanged();
  }
}

bool TDataLink::Edit() {
  if (!FReadOnly && FDataSource) FDataSource->Edit();
  UpdateState();   // the state is news even while the dataset's controls are disabled
  return FEditing;
}

void TDataLink::UpdateRecord() {
  FUpdating = true;
  try {
    UpdateData();
  } catch (...) {
    FUpdating = false;
    throw;
  }
  FUpdating = false;
}

// ---------------------------------------------------------- TFieldDataLink

TFieldDataLink::TFieldDataLink(QWidget* control) { SetControl(control); }

TFieldDataLink::~TFieldDataLink() { QObject::disconnect(FFocusConnection); }

void TFieldDataLink::SetControl(QWidget* control) {
  FControl = control;
  ConnectFocus();
}

void TFieldDataLink::SetView(QWidget* view) {
  FView = view;
  ConnectFocus();
}

void TFieldDataLink::ConnectFocus() {
  QObject::disconnect(FFocusConnection);
  if (QWidget* view = View())
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance()))
      FFocusConnection = QObject::connect(app, &QApplication::focusChanged, view,
                                          [this](QWidget* old, QWidget* now) { FocusChanged(old, now); });
}

QWidget* TFieldDataLink::View() const { return FControl ? FControl.data() : FView.data(); }

// The widget holds its window's focus: the one that has the keyboard while
// the window is active, and gets it back when the window is activated again.
bool TFieldDataLink::ViewHasFocus() const {
  QWidget* view = View();
  if (!view) return false;
  QWidget* focused = view->window()->focusWidget();
  return focused && (focused == view || view->isAncestorOf(focused));
}

void TFieldDataLink::SetFieldName(const std::string& fieldName) {
  if (fieldName == FFieldName) return;
  FFieldName = fieldName;
  FModified = false;
  ShowField();
}

TField* TFieldDataLink::Field() const {
  if (!Active() || FFieldName.empty()) return nullptr;
  TDataSet* dataSet = DataSet();
  return dataSet ? dataSet->FindField(FFieldName) : nullptr;
}

void TFieldDataLink::SetProtected(bool isProtected) { FProtected = isProtected; }

bool TFieldDataLink::CanModify() const {
  TField* field = Field();
  return !ReadOnly() && !FProtected && field && !field->ReadOnly() && !field->Calculated() &&
         field->DataSet().CanModify();
}

bool TFieldDataLink::CanEdit() const {
  return CanModify() && (Editing() || (DataSource() && DataSource()->AutoEdit()));
}

bool TFieldDataLink::Edit() {
  if (!CanModify()) return false;
  FEntering = true;
  try {
    TDataLink::Edit();
  } catch (...) {
    FEntering = false;
    throw;
  }
  FEntering = false;
  return Editing();
}

void TFieldDataLink::KeepBase() {
  if (FHasBase) return;
  FBase = FShown;
  FHasBase = true;
}

bool TFieldDataLink::UserChanged() {
  const bool hadBase = FHasBase;
  bool editing = false;
  try {
    // The base is the text the user typed into, whatever the edit reads.
    KeepBase();
    editing = Edit();
  } catch (...) {
    ReportDataControlError();
    // Refused as an edit, yet the dataset took the change another way (a
    // row found deleted became a new row holding it): the change stands.
    editing = Editing() && CanModify();
  }
  if (editing) {
    FModified = true;
    FStale = false;   // the user's change stands over the newer value
    return true;
  }
  if (!hadBase) ForgetBase();
  Reset();
  return false;
}

void TFieldDataLink::Reset() {
  FModified = false;
  ShowField();
}

bool TFieldDataLink::WriteOnExit() {
  if (!FModified) return true;
  try {
    UpdateRecord();
  } catch (...) {
    ReportDataControlError();
    if (QWidget* control = FControl)
      QTimer::singleShot(0, control, [control] { control->setFocus(Qt::OtherFocusReason); });
    return false;
  }
  Reset();   // shows the value as the field keeps it
  return true;
}

bool TFieldDataLink::ShowsOlderValue() const {
  if (FStale) return true;
  if (!FHasBase) return false;
  const TField* field = Field();
  if (!field) return false;
  const TValue stored = field->DataSet().State() == dsEdit ? field->OldValue() : field->Value();
  if (stored == FBase) return false;
  // A null and an empty text are the same value to the person.
  return !((stored.IsNull() || FBase.IsNull()) && stored.AsString().empty() && FBase.AsString().empty());
}

void TFieldDataLink::ShowField() {
  FStale = false;
  TField* field = Field();
  FShown = field ? field->Value() : TValue();
  if (OnDataChange) OnDataChange();
}

void TFieldDataLink::ActiveChanged() {
  FModified = false;
  ShowField();
  if (OnActiveChange) OnActiveChange();
}

void TFieldDataLink::EditingChanged() {
  if (!Editing()) FHasBase = false;   // the edit ended: its changes are saved or gone
  if (OnEditingChange) OnEditingChange();
}

void TFieldDataLink::RecordChanged(TField* field) {
  if (FEntering || Updating()) return;
  if (field && field != Field()) return;
  if (!FModified && DataSource() && DataSource()->KeepsFocusedControl() && ViewHasFocus()) {
    FStale = true;   // shown when the widget loses the focus
    return;
  }
  FModified = false;
  ShowField();
}

void TFieldDataLink::ShowKeptValue() {
  if (!FStale) return;
  FStale = false;
  if (!FModified && !FHasBase) ShowField();
}

void TFieldDataLink::UpdateData() {
  if (!FModified) return;
  if (Field() && OnUpdateData) OnUpdateData();   // raises: the value stays pending
  FModified = false;
}

void TFieldDataLink::FocusChanged(QWidget* old, QWidget* now) {
  QWidget* view = View();
  if (!view || !old || !now) return;
  if (old != view && !view->isAncestorOf(old)) return;
  if (now == view || view->isAncestorOf(now)) return;
  // A value kept from the widget while it had the focus shows now, unless
  // the user changed the field.
  ShowKeptValue();
  // Only a move to another widget of the same window writes: not the window
  // losing the focus, nor a pop-up or dialog taking it.
  QWidget* control = FControl;
  if (!control || !FModified) return;
  if (now->window() != control->window()) return;
  WriteOnExit();
}

// ------------------------------------------------------------------ errors

void ReportDataControlError() {
  try {
    throw;
  } catch (const EAbort&) {
  } catch (const std::exception& error) {
    ShowMsgBox(AppTitle, error.what(), mtError, 0, mbOK);
  } catch (...) {
    ShowMsgBox(AppTitle, "Unknown error", mtError, 0, mbOK);
  }
}
