// The data link between datasets and widgets. A TDataSource stands for one
// dataset on a form: it hears the dataset's notifications (state, data, field
// changes, scrolling, the update-record step, its end) and passes them to the
// links attached to it. A TFieldDataLink binds one widget to one field: the
// widget shows the field on every data change, a user's first change asks
// for the edit state, and the widget's value reaches the field only when the
// record is updated (before a post or a browse check) or when the focus
// moves to another widget of the same window.
#pragma once

#include "engine/DataSet.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <functional>
#include <string>
#include <utility>
#include <vector>

class QWidget;
class TDataLink;

// One dataset as the controls of a form see it. Lets go of the dataset when
// the dataset is destroyed (its links are told and show nothing); when the
// source is destroyed itself its links are let go without a notice.
class TDataSource : public QObject {
  Q_OBJECT
 public:
  explicit TDataSource(QObject* parent = nullptr);
  ~TDataSource() override;

  TDataSet* DataSet() const { return FDataSet; }
  void SetDataSet(TDataSet* dataSet);
  // A user's first change puts a browsing dataset into edit state (default on).
  bool AutoEdit() const { return FAutoEdit; }
  void SetAutoEdit(bool autoEdit) { FAutoEdit = autoEdit; }
  // A disabled source shows its links no dataset.
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool enabled);
  // The dataset's state; dsInactive without a dataset or while disabled.
  TDataSetState State() const;
  // Puts a browsing dataset into edit state when AutoEdit is on; the
  // dataset's errors pass on.
  void Edit();
  // While a TKeepFocusedControl of this source or of another source of the
  // same dataset lives: a data change does not reach the widget that holds
  // its window's focus.
  bool KeepsFocusedControl() const;
  // The field links whose user changed their field in the present edit:
  // the field's name and the value shown when the change began. The links
  // of this source come first, then those of every other source of the
  // same dataset (a memo viewer of the window's record); the first link of
  // a field counts.
  std::vector<std::pair<std::string, TValue>> UserBases() const;
  // On: entering the edit state (which may read the row afresh) leaves the
  // widget that holds its window's focus as it is, as a TKeepFocusedControl
  // does, so starting an edit never moves the text under the cursor.
  void SetKeepFocusedOnEdit(bool keep) { FKeepOnEdit = keep; }
  // On for this source or for another source of the same dataset (a memo
  // viewer over the window's record starts its edits as the window does).
  bool KeepsOnEdit() const;
  // The fields whose widget shows another value than the record's (see
  // TFieldDataLink::ShowsOlderValue), one name each.
  std::vector<std::string> OlderValueFields() const;

 signals:
  void StateChange();
  void DataChange(TField* field);   // nullptr: the whole record
  void UpdateData();                // the update-record step, after the links wrote

 private:
  friend class TDataLink;
  friend class TKeepFocusedControl;
  void AddLink(TDataLink* link);
  void RemoveLink(TDataLink* link);
  void Attach();
  void Detach(bool dataSetAlive);
  template <typename TNotice>
  void ForEachLink(TNotice notice);
  void NotifyState();
  // Whether the test holds for this source or another source of the same
  // dataset.
  template <typename TTest>
  bool AnySourceOfDataSet(TTest test) const;

  TDataSet* FDataSet = nullptr;
  bool FAutoEdit = true;
  bool FEnabled = true;
  std::vector<TDataLink*> FLinks;
  std::vector<std::pair<TDataSetNotifyEvent*, int>> FHandles;
  int FFieldChangeHandle = 0;
  int FKeepFocused = 0;
  bool FKeepOnEdit = false;
  TDataSetState FLastState = dsInactive;
  bool FEnteringEdit = false;   // the next data change is the edit's own read
};

// While it lives, the data changes of the source (a reload of the record
// after another user's save) leave the widget that holds its window's focus
// as it is: its text, cursor and selection stay. So does every other source
// of the same dataset (a memo viewer over the window's record keeps the
// text its user types into). Its link keeps the news and shows the field
// when the widget loses the focus (or ShowKeptValue), unless the user
// changed the field meanwhile. Every other widget shows the new values.
class TKeepFocusedControl {
 public:
  explicit TKeepFocusedControl(TDataSource& source);
  ~TKeepFocusedControl();
  TKeepFocusedControl(const TKeepFocusedControl&) = delete;
  TKeepFocusedControl& operator=(const TKeepFocusedControl&) = delete;

 private:
  QPointer<TDataSource> FSource;
};

// A client of a data source. Subclasses override the notices they need.
// A link detaches itself from its source when it is destroyed.
class TDataLink {
 public:
  TDataLink() = default;
  virtual ~TDataLink();
  TDataLink(const TDataLink&) = delete;
  TDataLink& operator=(const TDataLink&) = delete;

  TDataSource* DataSource() const { return FDataSource; }
  void SetDataSource(TDataSource* dataSource);
  // The source's dataset, nullptr without a source.
  TDataSet* DataSet() const;
  // A source that is enabled, with an open dataset.
  bool Active() const { return FActive; }
  // The dataset is in edit or insert state.
  bool Editing() const { return FEditing; }
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool readOnly);
  // Asks the source for the edit state (see TDataSource::Edit) unless the
  // link is read-only; true when the dataset is editing then.
  virtual bool Edit();
  // Writes what the link holds into the record now (UpdateData); the
  // writer's errors pass on.
  void UpdateRecord();

 protected:
  virtual void ActiveChanged() {}
  virtual void EditingChanged() {}
  virtual void DataSetChanged() { RecordChanged(nullptr); }   // the record or its values
  virtual void DataSetScrolled() {}                           // after DataSetChanged
  virtual void RecordChanged(TField* /*field*/) {}            // nullptr: every field
  virtual void UpdateData() {}
  // Inside UpdateRecord: the link's own writes come back as field changes.
  bool Updating() const { return FUpdating; }

 private:
  friend class TDataSource;
  void UpdateState();   // compares with the source and sends the change notices

  TDataSource* FDataSource = nullptr;
  bool FActive = false;
  bool FEditing = false;
  bool FReadOnly = false;
  bool FUpdating = false;
};

// Binds one widget to one field of a data source. The widget supplies the
// handlers: OnDataChange shows Field() (or clears itself when there is
// none), OnUpdateData writes the widget's value into Field(). A widget that
// sees a change by the user (never one made by the link) calls UserChanged.
// The link lets go of the widget when the widget is destroyed, and of the
// dataset when its source loses it.
class TFieldDataLink : public TDataLink {
 public:
  explicit TFieldDataLink(QWidget* control = nullptr);
  ~TFieldDataLink() override;

  QWidget* Control() const { return FControl; }
  void SetControl(QWidget* control);
  // The widget that shows the field when it is not the control: a widget
  // that writes its value on its own exit (a combo) has no control, and
  // names itself here so that the focus rules (TKeepFocusedControl) know it.
  void SetView(QWidget* view);
  const std::string& FieldName() const { return FFieldName; }
  void SetFieldName(const std::string& fieldName);
  // The bound field, looked up by name while the link is active.
  TField* Field() const;
  // Protection by the field rules: a protected link refuses changes as a
  // read-only one does.
  bool Protected() const { return FProtected; }
  void SetProtected(bool isProtected);

  // The field may be changed through this link: not read-only or protected,
  // a writable data field, a dataset that can be modified.
  bool CanModify() const;
  // A user change may begin now: CanModify, and the dataset editing or the
  // source's AutoEdit on.
  bool CanEdit() const;
  // CanModify, then the edit state (see TDataLink::Edit). While the dataset
  // enters it, this link's widget is not reloaded, so a change the user just
  // made survives.
  bool Edit() override;
  // A change by the user, made to the text the widget shows: true when it
  // may stand (the dataset is editing and the link now holds a pending
  // value); false when it is refused, and the widget then shows the field's
  // value again. The value shown when the change began is kept as the
  // field's base (KeepBase). Entering the edit state may read the row
  // afresh: the other widgets show what it holds, this one keeps the user's
  // change. Errors of the edit state are reported in an error box; a silent
  // abort is not. A refused edit after which the dataset is editing all the
  // same (its handler put it into insert state) keeps the change.
  bool UserChanged();
  // The user begins to change the field: the value the widget shows becomes
  // the field's base, unless the user changed it already in this edit. The
  // base is forgotten when the dataset leaves the edit state.
  void KeepBase();
  void ForgetBase() { FHasBase = false; }   // the change was refused
  bool HasBase() const { return FHasBase; }
  const TValue& Base() const { return FBase; }
  // The value the widget last showed (it may be older than the field's
  // while the widget keeps its text through a reload, TKeepFocusedControl).
  const TValue& Shown() const { return FShown; }
  // A value kept from the widget through a reload (TKeepFocusedControl)
  // shows now, unless the user changed the field meanwhile: for a window
  // whose widget keeps the focus, when the user comes back to it.
  void ShowKeptValue();
  // The widget shows another value than the one the record holds: it kept
  // its text through a reload while it had the focus, or the user changed
  // it from a value the record no longer holds (the save asks about that).
  bool ShowsOlderValue() const;
  // The widget holds a value not yet written.
  void Modified() { FModified = true; }
  bool IsModified() const { return FModified; }
  // Forgets the pending value and shows the field again.
  void Reset();
  // Writes the pending value, as on leaving the widget. On failure the error
  // is reported, the value stays pending and the focus goes back to the
  // widget; false then.
  bool WriteOnExit();

  std::function<void()> OnDataChange;
  std::function<void()> OnUpdateData;
  std::function<void()> OnActiveChange;
  std::function<void()> OnEditingChange;

 protected:
  void ActiveChanged() override;
  void EditingChanged() override;
  void RecordChanged(TField* field) override;
  void UpdateData() override;

 private:
  void ShowField();
  void FocusChanged(QWidget* old, QWidget* now);
  void ConnectFocus();
  QWidget* View() const;
  bool ViewHasFocus() const;

  QPointer<QWidget> FControl;
  QPointer<QWidget> FView;
  QMetaObject::Connection FFocusConnection;
  std::string FFieldName;
  bool FProtected = false;
  bool FModified = false;
  bool FEntering = false;   // inside Edit: the widget keeps what the user did
  TValue FShown;            // the value the widget last showed
  TValue FBase;             // the value shown when the user began to change the field
  bool FHasBase = false;
  bool FStale = false;   // a newer value waits until the widget loses the focus
};

// Reports the error in flight (call inside a catch block) of a data control
// in an error box; a silent abort is not reported.
void ReportDataControlError();
