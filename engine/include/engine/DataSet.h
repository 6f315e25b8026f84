// Datasets and their fields: the state machine (browse, edit, insert), the
// record buffer, listener lists for every event, and typed field access.
#pragma once

#include "engine/TextHash.h"
#include "engine/Types.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class TDataSet;

enum TDataSetState { dsInactive, dsBrowse, dsEdit, dsInsert, dsSetKey, dsCalcFields };
enum TDataAction { daFail, daAbort, daRetry };
enum TFieldKind { fkData, fkCalculated };

// A list of listeners for one event. Add returns a handle that Remove takes;
// listeners run in the order they were added.
template <typename... Args>
class TEventList {
 public:
  using THandler = std::function<void(Args...)>;
  int Add(THandler handler) {
    FItems.push_back({++FNextId, std::move(handler)});
    return FNextId;
  }
  void Remove(int handle) {
    for (auto it = FItems.begin(); it != FItems.end(); ++it)
      if (it->Id == handle) {
        FItems.erase(it);
        return;
      }
  }
  void Clear() { FItems.clear(); }
  bool Empty() const { return FItems.empty(); }
  void operator()(Args... args) const {
    auto copy = FItems;   // a listener may add or remove listeners
    for (auto& item : copy) item.Handler(args...);
  }

 private:
  struct TItem {
    int Id;
    THandler Handler;
  };
  std::vector<TItem> FItems;
  int FNextId = 0;
};

using TDataSetNotifyEvent = TEventList<TDataSet&>;
// Post and delete errors: the handler may set the action to daRetry (the post is
// attempted again from the start), daAbort (silent abort) or leave daFail (raise).
using TDataSetErrorEvent = TEventList<TDataSet&, const EDBEngineError&, TDataAction&>;

// How a field's text lines up in its column; the numbers are those the saved
// grid layouts hold.
enum TAlignment : int { taLeftJustify = 0, taRightJustify = 1, taCenter = 2 };

class TField;
using TFieldNotifyEvent = TEventList<TField&>;
// Get-text hook: fills the text shown for the field; displayText is false when the
// text is wanted for editing.
using TFieldGetTextEvent = std::function<void(TField&, std::string& text, bool displayText)>;
// Set-text hook: stores what a text typed for the field means (a code for a
// caption, say); it raises when the text cannot be stored.
using TFieldSetTextEvent = std::function<void(TField&, const std::string& text)>;

// The text of a moment as a field of the type shows it (AsString): "2027-12-31",
// "2027-12-31 13:30:00" (the date alone at midnight), or "13:30:00" for a
// time; InvalidDateText for a value that is no moment of the calendar.
std::string DateTimeFieldText(TDateTime value, TFieldType type);

// One field of a dataset. Values are read from and written to the dataset's
// current record buffer.
class TField {
 public:
  TField(TDataSet& dataSet, const TFieldDef& def, TFieldKind kind);
  TField(const TField&) = delete;
  TField& operator=(const TField&) = delete;

  TDataSet& DataSet() const { return FDataSet; }
  const std::string& FieldName() const { return FDef.Name; }
  TFieldType DataType() const { return FDef.DataType; }
  int Size() const { return FDef.Size; }
  int FieldNo() const { return FDef.FieldNo; }
  TFieldKind FieldKind() const { return FKind; }
  bool Calculated() const { return FKind == fkCalculated; }
  bool IsBlob() const { return IsBlobType(FDef.DataType); }

  // Display attributes.
  const std::string& DisplayLabel() const { return FDisplayLabel.empty() ? FDef.Name : FDisplayLabel; }
  void SetDisplayLabel(std::string label) { FDisplayLabel = std::move(label); }
  int DisplayWidth() const;   // explicit width, else from the size and type
  void SetDisplayWidth(int width) { FDisplayWidth = width; }
  bool Visible() const { return FVisible; }
  void SetVisible(bool visible) { FVisible = visible; }
  int Index() const;          // position among the dataset's fields
  void SetIndex(int index);   // moves the field
  int Tag() const { return FTag; }
  void SetTag(int tag) { FTag = tag; }
  bool Required() const { return FRequired; }
  void SetRequired(bool required) { FRequired = required; }
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool readOnly) { FReadOnly = readOnly; }
  TAlignment Alignment() const { return FAlignment; }
  void SetAlignment(TAlignment alignment) { FAlignment = alignment; }

  // Value access. Reading a null gives 0, false or the empty text. Writing needs
  // the dataset in edit or insert state (or computing calculated fields) and
  // raises EDBEngineError (DBIERR_FORMATERR) for a value of the wrong type.
  bool IsNull() const;
  void Clear();
  TValue Value() const;
  void SetValue(const TValue& value);
  std::string AsString() const;
  void SetAsString(const std::string& value);
  int64_t AsInteger() const;
  void SetAsInteger(int64_t value);
  double AsFloat() const;
  void SetAsFloat(double value);
  TDateTime AsDateTime() const;
  void SetAsDateTime(TDateTime value);
  bool AsBoolean() const;
  void SetAsBoolean(bool value);
  TBytes AsBytes() const;
  void SetAsBytes(const TBytes& value);
  // The value as it was when the record was read (before edits).
  TValue OldValue() const;
  // A date, time or date-time field holding a value that is no moment of the
  // calendar (IsValidDateTime), or a text that names none: a value written
  // by an older program, a peer or a damaged file. Reading it never raises:
  // AsString and DisplayText give InvalidDateText, Text (the text to edit)
  // is empty, AsDateTime gives the stored number (NaN for such a text).
  bool HoldsInvalidDate() const;

  // Text as shown (DisplayText) or edited (Text); both go through OnGetText.
  std::string DisplayText() const;
  std::string Text() const;
  // Stores a typed text: through OnSetText when set, else as the value (an
  // empty text clears the field). Raises as SetValue does.
  void SetText(const std::string& text);
  TFieldGetTextEvent OnGetText;
  TFieldSetTextEvent OnSetText;
  TFieldNotifyEvent OnChange;

  const TFieldDef& Def() const { return FDef; }
  int BufferIndex() const { return FBufferIndex; }

  // The value converted to what a field of that definition keeps (integers for
  // integer and Boolean types, day serials for dates, text, bytes); null stays
  // null and empty text gives null for non-text types. Raises EDBEngineError
  // (DBIERR_FORMATERR) naming the field and value when it does not fit.
  static TValue ConvertValue(const TFieldDef& def, const TValue& value);

 private:
  friend class TDataSet;
  TDataSet& FDataSet;
  TFieldDef FDef;
  TFieldKind FKind;
  int FBufferIndex = -1;
  std::string FDisplayLabel;
  int FDisplayWidth = 0;
  bool FVisible = true;
  int FTag = 0;
  bool FRequired = false;
  bool FReadOnly = false;
  TAlignment FAlignment = taLeftJustify;
};

// Base of tables and queries. Subclasses supply the rows; this class keeps the
// state, the record buffers, the fields and the events.
class TDataSet {
 public:
  TDataSet();
  virtual ~TDataSet();
  TDataSet(const TDataSet&) = delete;
  TDataSet& operator=(const TDataSet&) = delete;

  std::string Name;   // component name, used in messages

  // Open and close.
  void Open();
  void Close();
  bool Active() const { return FState != dsInactive; }
  void SetActive(bool active) { active ? Open() : Close(); }
  TDataSetState State() const { return FState; }

  // Fields. Data fields are made at open from the field definitions; calculated
  // fields are added before open with AddCalcField and survive a close.
  int FieldCount() const { return int(FFields.size()); }
  // A number that changes whenever the dataset's fields are made again, one is
  // added or moves (never the same for two field sets of any dataset): what was
  // bound to its fields or kept by their positions holds while it stays.
  uint64_t FieldsVersion() const { return FFieldsVersion; }
  TField& Fields(int i) const;                          // raises DBIERR_NOSUCHFIELD for a position out of range
  TField* FindField(const std::string& name) const;     // case-insensitive
  TField& FieldByName(const std::string& name) const;   // raises DBIERR_NOSUCHFIELD
  TField& AddCalcField(const TFieldDef& def);
  const TFieldDefs& FieldDefs() const { return FFieldDefs; }
  // Field values of the current record as one list, in field order.
  TValues CurrentValues() const;

  // Navigation.
  virtual void First() = 0;
  virtual void Last() = 0;
  virtual void Next() = 0;
  virtual void Prior() = 0;
  virtual int MoveBy(int distance);
  bool Eof() const { return FEof; }
  bool Bof() const { return FBof; }
  bool IsEmpty() const { return FEof && FBof; }
  virtual int RecordCount() = 0;
  virtual int RecNo() { return -1; }   // 1-based position, -1 when unknown
  virtual void Refresh() {}

  // Editing.
  void Edit();
  void Insert();
  void Append();
  void Post();
  void Cancel();
  void Delete();
  void CheckBrowseMode();   // posts a modified record, cancels an unmodified one
  // Asks those holding values for the record (data-aware controls) to write
  // them into the buffer now, by running OnUpdateRecord; nothing while not
  // editing. Post runs it first, before BeforePost; CheckBrowseMode runs it
  // before it chooses between posting and cancelling. A writer's exception
  // ends the post, the record still in edit.
  void UpdateRecord();
  bool Modified() const { return FModified; }
  // The record being edited holds a change no field of its own shows (a
  // row of a detail typed for it): CheckBrowseMode posts it rather than
  // cancelling. Nothing while not editing.
  void MarkModified() {
    if (FState == dsEdit || FState == dsInsert) FModified = true;
  }
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool readOnly) { FReadOnly = readOnly; }
  virtual bool CanModify() const { return !FReadOnly; }

  // Controls (grids, edits) stop following the dataset while disabled.
  void DisableControls() { ++FDisableCount; }
  void EnableControls();
  bool ControlsDisabled() const { return FDisableCount > 0; }

  // Events.
  TDataSetNotifyEvent BeforeOpen, AfterOpen, BeforeClose, AfterClose;
  TDataSetNotifyEvent BeforeInsert, AfterInsert, BeforeEdit, AfterEdit;
  TDataSetNotifyEvent BeforePost, AfterPost, BeforeCancel, AfterCancel;
  TDataSetNotifyEvent BeforeDelete, AfterDelete, BeforeScroll, AfterScroll;
  TDataSetNotifyEvent OnNewRecord, OnCalcFields;
  TDataSetErrorEvent OnPostError, OnDeleteError, OnEditError;
  // Around the write of a posted record, after BeforePost and the required
  // fields: BeforeWrite just before the row is written; AfterWrite right
  // after it (the buffer holds the stored values, the state is still edit or
  // insert); WriteFailed when the write or an AfterWrite listener raised,
  // before OnPostError sees the error. What BeforeWrite begins (a
  // transaction) ends in AfterWrite or WriteFailed, so it never outlives the
  // write and no question of a post-error handler is asked while it holds
  // the database.
  TDataSetNotifyEvent BeforeWrite, AfterWrite, WriteFailed;
  // State changes, data changes and scrolling, for data-aware controls.
  TDataSetNotifyEvent OnStateChange, OnDataChange;
  // The record is about to be posted or checked: write pending values (UpdateRecord).
  TDataSetNotifyEvent OnUpdateRecord;
  TEventList<TDataSet&, TField*> OnFieldChange;
  // The dataset is being destroyed: for those that keep a pointer to it (a
  // detail to its master). Only its identity may be used by then.
  TDataSetNotifyEvent OnDestroy;

  // Record buffer, used by fields and subclasses.
  const TValue& BufferValue(int bufferIndex) const;
  void SetBufferValue(int bufferIndex, TValue value);   // checks state, marks modified
  const TValue& OldBufferValue(int bufferIndex) const;
  bool HasCurrentRecord() const { return FHasRecord; }

 protected:
  // Subclass hooks.
  virtual void InternalOpen() = 0;   // must set the field definitions
  virtual void InternalClose() = 0;
  virtual void InternalPost(bool inserting, const TValues& oldValues, TValues& newValues) = 0;
  virtual void InternalDelete(const TValues& values) = 0;
  virtual void InternalCancel() {}
  virtual void InternalEdit() {}   // e.g. re-read the row
  virtual void InternalInitRecord(TValues& values);
  // Fields the database fills in on post when left blank (exempt from the
  // required check): auto-increment fields here, integer keys in tables.
  virtual bool AssignedOnPost(const TField& field) const { return field.DataType() == ftAutoInc; }

  void SetFieldDefs(TFieldDefs defs) { FFieldDefs = std::move(defs); }
  // Subclasses call these as they move: LoadRecord puts a fetched row (stored
  // fields, in field-definition order) into the buffer and computes calculated fields.
  void LoadRecord(const TValues& stored);
  void ClearRecord();   // no current row
  void SetEof(bool eof) { FEof = eof; }
  void SetBof(bool bof) { FBof = bof; }
  void DoBeforeScroll();
  void DoAfterScroll();
  // Holds back the scroll events of the moves made meanwhile, for a
  // subclass that sends one pair of its own around several moves.
  class TScrollLock {
   public:
    explicit TScrollLock(TDataSet& dataSet) : FDataSet(dataSet) { ++FDataSet.FScrollLock; }
    ~TScrollLock() { --FDataSet.FScrollLock; }
    TScrollLock(const TScrollLock&) = delete;
    TScrollLock& operator=(const TScrollLock&) = delete;

   private:
    TDataSet& FDataSet;
  };
  void SetState(TDataSetState state);
  void DataEvent();               // current record or its values changed
  TValues StoredValues() const;   // stored fields of the buffer, in definition order
  TValues OldStoredValues() const;
  // Fast row loading: fill the first FieldDefs().size() entries of RecordBuffer()
  // with the stored values, then call RecordLoaded() (same effect as LoadRecord).
  TValues& RecordBuffer() { return FBuffer; }
  void RecordLoaded();
  // Stored values a subclass left out of the row it loaded (blob values, read
  // when first asked for): it clears the marks, fills the buffer,
  // marks those left out, then calls RecordLoaded. ReadDeferredValue reads one
  // of the current row.
  void ClearDeferred();
  void MarkDeferred(int fieldIndex);
  bool HasDeferred() const { return FDeferred.Count > 0; }
  // Marks the fields whose flag is set (one per stored field) in one step.
  void SetDeferredFlags(const std::vector<uint8_t>& flags, int count) {
    FDeferred.Flags = flags;
    FDeferred.Count = count;
  }
  // Fills every deferred value from a whole row of stored values at once.
  void FillDeferred(const TValues& storedValues) const;
  virtual TValue ReadDeferredValue(int fieldIndex) const;

 private:
  friend class TField;
  void CreateFields();
  void CalculateFields();
  void CheckActive() const;
  void CheckEditing() const;
  void CheckCanModify() const;
  template <typename TOperation>
  void RunWithErrorEvent(TOperation operation, TDataSetErrorEvent& errorEvent);
  void NotifyFieldChange(TField& field);
  void ResetCalcBuffer();
  void ResolveDeferred(size_t index) const;
  void ResolveAllDeferred() const;

  TDataSetState FState = dsInactive;
  TFieldDefs FFieldDefs;
  std::vector<std::unique_ptr<TField>> FFields;
  // The fields by name (names are unique in a dataset), kept with FFields.
  std::unordered_map<std::string_view, TField*, TTextHash, TSameText> FFieldsByName;
  uint64_t FFieldsVersion = 0;
  void IndexFieldNames();
  std::vector<TFieldDef> FCalcDefs;
  // All fields, indexed by TField::BufferIndex. Deferred values are filled in
  // when first read, by const readers too.
  mutable TValues FBuffer;
  // Stored fields still to read: a flag per field and their count, so a scan
  // that leaves most fields out marks and tests them in constant time.
  struct TDeferredSet {
    std::vector<uint8_t> Flags;
    int Count = 0;
    void Clear() {
      if (Count) std::fill(Flags.begin(), Flags.end(), 0);
      Count = 0;
    }
    void Mark(size_t index) {
      if (Flags.size() <= index) Flags.resize(index + 1);
      if (!Flags[index]) ++Count;
      Flags[index] = 1;
    }
    bool Take(size_t index) {
      if (!Count || index >= Flags.size() || !Flags[index]) return false;
      Flags[index] = 0;
      --Count;
      return true;
    }
  };
  mutable TDeferredSet FDeferred;
  TDeferredSet FSavedDeferred;   // with FSavedBuffer
  TValues FOldBuffer;
  bool FHasRecord = false;
  bool FModified = false;
  bool FReadOnly = false;
  bool FEof = true;
  bool FBof = true;
  int FDisableCount = 0;
  int FScrollLock = 0;                // MoveBy reports one scroll for many steps
  bool FPendingStateChange = false;   // happened while controls were disabled
  TValues FSavedBuffer;               // the record shown before Insert, for Cancel
  bool FSavedHasRecord = false;
};
