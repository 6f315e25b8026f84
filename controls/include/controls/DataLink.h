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

 signals:
  void StateChange();
  void DataChange(TField* field);   // nullptr: the whole record
  void UpdateData();                // the update-record step, after the links wrote

 private:
  friend class TDataLink;
  void AddLink(TDataLink* link);
  void RemoveLink(TDataLink* link);
  void Attach();
  void Detach(bool dataSetAlive);
  template <typename TNotice>
  void ForEachLink(TNotice notice);
  void NotifyState();

  TDataSet* FDataSet = nullptr;
  bool FAutoEdit = true;
  bool FEnabled = true;
  std::vector<TDataLink*> FLinks;
  std::vector<std::pair<TDataSetNotifyEvent*, int>> FHandles;
  int FFieldChangeHandle = 0;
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
  // A change by the user: true when it may stand (the dataset is editing and
  // the link now holds a pending value); false when it is refused or when
  // the row, read afresh for the edit, holds another value of the field than
  // the one shown, and the widget then shows the field's value again. Errors of the edit state are
  // reported in an error box; a silent abort is not.
  bool UserChanged();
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
  // A user's change that met another user's newer value of the field: the
  // change was dropped and the new value is shown (the widget puts its
  // selection back).
  std::function<void()> OnChangedUnder;

 protected:
  void ActiveChanged() override;
  void EditingChanged() override;
  void RecordChanged(TField* field) override;
  void UpdateData() override;

 private:
  void ShowField();
  void FocusChanged(QWidget* old, QWidget* now);

  QPointer<QWidget> FControl;
  QMetaObject::Connection FFocusConnection;
  std::string FFieldName;
  bool FProtected = false;
  bool FModified = false;
  bool FEntering = false;   // inside Edit: the widget keeps what the user did
};

// Reports the error in flight (call inside a catch block) of a data control
// in an error box; a silent abort is not reported.
void ReportDataControlError();
