// The dataset state machine: open and close, edit, insert, post, cancel and
// delete with their events, the record buffers and the notifications that
// data-aware controls follow.
#include "engine/DataSet.h"

#include <algorithm>
#include <atomic>

namespace {

// One lasting null, so that the functions returning a reference have something to refer to when
// there is no value.
const TValue& NullValue() {
  static const TValue null;
  return null;
}

}   // namespace

TDataSet::TDataSet() = default;
// An exception must not leave a destructor, as it would end the program, so what an OnDestroy
// handler raises is dropped here.
TDataSet::~TDataSet() {
  try {
    OnDestroy(*this);
  } catch (...) {
  }
}

// ---------------------------------------------------------------- open, close

void TDataSet::Open() {
  // Opening an open dataset does nothing and raises no events.
  if (Active()) return;
  BeforeOpen(*this);
  InternalOpen();
  try {
    CreateFields();
  } catch (...) {
    // The state is still inactive here, so Close would do nothing; the source is closed directly.
    InternalClose();
    throw;
  }
  FHasRecord = false;
  FModified = false;
  // Both flags start true, as for an empty dataset, until First finds a record.
  FEof = FBof = true;
  SetState(dsBrowse);
  First();
  AfterOpen(*this);
}

// Drops unposted changes without asking, closes the source and clears the buffers. The clean-up
// also runs when InternalClose fails, so the dataset ends inactive either way, but AfterClose is
// then not called.
void TDataSet::Close() {
  if (!Active()) return;
  BeforeClose(*this);
  if (FState == dsEdit || FState == dsInsert) {
    // Unposted changes are dropped.
    FState = dsBrowse;
    InternalCancel();
  }
  auto cleanUp = [this] {
    // Calculated fields survive a close and CreateFields takes them over at the next open. The
    // data fields are destroyed, so the name index, which points to them, is rebuilt at once.
    std::erase_if(FFields, [](const std::unique_ptr<TField>& f) { return f->FieldKind() == fkData; });
    IndexFieldNames();
    FBuffer.clear();
    FDeferred.Clear();
    FOldBuffer.clear();
    FSavedBuffer.clear();
    FHasRecord = false;
    FModified = false;
    FEof = FBof = true;
    SetState(dsInactive);
  };
  try {
    InternalClose();
  } catch (...) {
    cleanUp();
    throw;
  }
  cleanUp();
  AfterClose(*this);
}

// Lays out the record buffer: stored fields come first in the order of FFieldDefs, calculated ones
// after them. With three stored and two calculated fields the places are 0 to 2 and 3 to 4. Other
// methods tell the two kinds apart by comparing a place with FFieldDefs.size().
void TDataSet::CreateFields() {
  size_t stored = FFieldDefs.size();
  std::vector<std::unique_ptr<TField>> fields;
  fields.reserve(stored + FCalcDefs.size());
  for (size_t i = 0; i < stored; ++i) {
    TFieldDef def = FFieldDefs[i];
    if (def.FieldNo == 0) def.FieldNo = int(i) + 1;
    for (size_t j = 0; j < i; ++j)
      if (SameText(FFieldDefs[j].Name, def.Name))
        throw EDBEngineError(DBIERR_FORMATERR, "Duplicate field name '" + def.Name + "'");
    auto field = std::make_unique<TField>(*this, def, fkData);
    field->FBufferIndex = int(i);
    fields.push_back(std::move(field));
  }
  int next = int(stored);
  for (auto& field : FFields) {
    if (field->FieldKind() != fkCalculated) continue;
    for (size_t j = 0; j < stored; ++j)
      if (SameText(FFieldDefs[j].Name, field->FieldName()))
        throw EDBEngineError(DBIERR_FORMATERR, "Duplicate field name '" + field->FieldName() + "'");
    field->FBufferIndex = next++;
    // The field object itself is not copied, so references to a calculated field stay valid when
    // the dataset is opened again.
    fields.push_back(std::move(field));
  }
  FFields = std::move(fields);
  IndexFieldNames();
  FBuffer.assign(size_t(next), TValue());
  FOldBuffer = FBuffer;
  FSavedBuffer.clear();
}

// --------------------------------------------------------------------- fields

TField& TDataSet::Fields(int i) const {
  if (i < 0 || size_t(i) >= FFields.size())
    throw EDBEngineError(DBIERR_NOSUCHFIELD, "No field at position " + std::to_string(i) +
                                                 (Name.empty() ? std::string() : " in '" + Name + "'") + " (" +
                                                 std::to_string(FFields.size()) + " fields)");
  return *FFields[size_t(i)];
}

TField* TDataSet::FindField(const std::string& name) const {
  const auto found = FFieldsByName.find(std::string_view(name));
  return found == FFieldsByName.end() ? nullptr : found->second;
}

// Must run after every change of FFields, because the index holds plain pointers to the fields.
void TDataSet::IndexFieldNames() {
  static std::atomic<uint64_t> fieldSets{0};
  // The counter is shared by all datasets, so a version number never comes back for another set of
  // fields, not even in another dataset.
  FFieldsVersion = ++fieldSets;
  FFieldsByName.clear();
  FFieldsByName.reserve(FFields.size());
  for (auto& field : FFields) FFieldsByName.emplace(std::string_view(field->FieldName()), field.get());
}

TField& TDataSet::FieldByName(const std::string& name) const {
  if (TField* field = FindField(name)) return *field;
  std::string owner = Name.empty() ? std::string() : " in '" + Name + "'";
  throw EDBEngineError(DBIERR_NOSUCHFIELD, "Field '" + name + "' not found" + owner);
}

// On an open dataset the field gets the next free place at the end of the buffer. On a closed one
// CreateFields gives it a place at the next open.
TField& TDataSet::AddCalcField(const TFieldDef& def) {
  if (FindField(def.Name)) throw EDBEngineError(DBIERR_FORMATERR, "Duplicate field name '" + def.Name + "'");
  auto field = std::make_unique<TField>(*this, def, fkCalculated);
  if (Active()) {
    field->FBufferIndex = int(FBuffer.size());
    FBuffer.emplace_back();
    // The copies must grow with the buffer: Cancel puts the saved one back only if the sizes
    // agree, and the old one replaces the buffer whole.
    FOldBuffer.resize(FBuffer.size());
    if (!FSavedBuffer.empty()) FSavedBuffer.resize(FBuffer.size());
  }
  FCalcDefs.push_back(def);
  FFields.push_back(std::move(field));
  IndexFieldNames();
  return *FFields.back();
}

TValues TDataSet::CurrentValues() const {
  TValues values;
  values.reserve(FFields.size());
  for (auto& field : FFields) values.push_back(field->Value());
  return values;
}

// --------------------------------------------------------------------- buffer

const TValue& TDataSet::BufferValue(int bufferIndex) const {
  // A place outside the buffer reads as null, so fields of a closed dataset, whose buffer is
  // empty, can still be asked for a value.
  if (bufferIndex < 0 || size_t(bufferIndex) >= FBuffer.size()) return NullValue();
  // A deferred value is read when it is first asked for, which is why this const method may fill
  // the buffer.
  if (FDeferred.Count) ResolveDeferred(size_t(bufferIndex));
  return FBuffer[size_t(bufferIndex)];
}

void TDataSet::ClearDeferred() { FDeferred.Clear(); }

void TDataSet::MarkDeferred(int fieldIndex) {
  // Only stored fields can be deferred; calculated places are filled by CalculateFields.
  if (fieldIndex >= 0 && size_t(fieldIndex) < FFieldDefs.size()) FDeferred.Mark(size_t(fieldIndex));
}

TValue TDataSet::ReadDeferredValue(int) const { return TValue(); }

// Fills the places still marked from a whole stored record and leaves the others alone, so a value
// already set or read is kept. All marks are gone afterwards, even where storedValues was too
// short.
void TDataSet::FillDeferred(const TValues& storedValues) const {
  for (size_t index = 0; index < FDeferred.Flags.size() && FDeferred.Count; ++index)
    if (FDeferred.Take(index) && index < storedValues.size()) FBuffer[index] = storedValues[index];
  FDeferred.Clear();
}

void TDataSet::ResolveDeferred(size_t index) const {
  if (!FDeferred.Take(index)) return;
  FBuffer[index] = ReadDeferredValue(int(index));
}

void TDataSet::ResolveAllDeferred() const {
  // The test comes before the decrement, so place 0 is reached although the index is unsigned. The
  // loop stops early once nothing is marked.
  for (size_t index = FDeferred.Flags.size(); index-- > 0 && FDeferred.Count;) ResolveDeferred(index);
}

// The value before the current change: null for a new record, the copy made by Edit while editing,
// otherwise the current value.
const TValue& TDataSet::OldBufferValue(int bufferIndex) const {
  if (FState == dsInsert) return NullValue();
  if (FState == dsEdit) {
    if (bufferIndex < 0 || size_t(bufferIndex) >= FOldBuffer.size()) return NullValue();
    return FOldBuffer[size_t(bufferIndex)];
  }
  return BufferValue(bufferIndex);
}

// Stored values can be set only in edit or insert state, calculated ones only while OnCalcFields
// runs. An OnCalcFields handler therefore cannot change a stored field, since CheckEditing refuses
// the calculating state.
void TDataSet::SetBufferValue(int bufferIndex, TValue value) {
  CheckActive();
  if (bufferIndex < 0 || size_t(bufferIndex) >= FBuffer.size())
    throw EDBEngineError(DBIERR_NOSUCHFIELD, "No field at buffer position " + std::to_string(bufferIndex));
  // The field of the place: a calculated value (set for every record shown)
  // needs it only to name it in a refusal.
  auto fieldAt = [&]() -> TField* {
    for (auto& f : FFields)
      if (f->FBufferIndex == bufferIndex) return f.get();
    return nullptr;
  };
  bool calculated = size_t(bufferIndex) >= FFieldDefs.size();
  if (calculated) {
    if (FState != dsCalcFields) {
      TField* field = fieldAt();
      throw EDBEngineError(DBIERR_READONLY, "Calculated field '" + (field ? field->FieldName() : std::string()) +
                                                "' can only be set while fields are calculated");
    }
    // A calculated value does not mark the record as modified and sends no notification, so
    // recalculating never causes a post.
    FBuffer[size_t(bufferIndex)] = std::move(value);
    return;
  }
  TField* field = fieldAt();
  CheckEditing();
  // Drops the mark first, or a later deferred read would overwrite the new value.
  FDeferred.Take(size_t(bufferIndex));
  FBuffer[size_t(bufferIndex)] = std::move(value);
  FModified = true;
  if (field) NotifyFieldChange(*field);
}

void TDataSet::NotifyFieldChange(TField& field) {
  // Calculated fields are brought up to date first, so the handlers see values that match the
  // change. The field's own OnChange runs even while controls are disabled.
  CalculateFields();
  field.OnChange(field);
  if (!ControlsDisabled()) OnFieldChange(*this, &field);
}

void TDataSet::ResetCalcBuffer() {
  for (size_t i = FFieldDefs.size(); i < FBuffer.size(); ++i) FBuffer[i] = TValue();
}

void TDataSet::CalculateFields() {
  if (FBuffer.size() <= FFieldDefs.size()) return;
  // Cleared before the handler runs, so a field it leaves unset is null and does not show the
  // previous record's value.
  ResetCalcBuffer();
  if (OnCalcFields.Empty() || !FHasRecord) return;
  TDataSetState saved = FState;
  // The state is set directly, not through SetState, so that controls are not told of this brief
  // change. It is put back on both ways out.
  FState = dsCalcFields;
  try {
    OnCalcFields(*this);
  } catch (...) {
    FState = saved;
    throw;
  }
  FState = saved;
}

// Takes a record that may be shorter or longer than the field list: with five fields and three
// values, places 3 and 4 become null; surplus values are ignored.
void TDataSet::LoadRecord(const TValues& stored) {
  FDeferred.Clear();
  size_t count = std::min(stored.size(), FFieldDefs.size());
  for (size_t i = 0; i < count; ++i) FBuffer[i] = stored[i];
  for (size_t i = count; i < FFieldDefs.size(); ++i) FBuffer[i] = TValue();
  RecordLoaded();
}

void TDataSet::RecordLoaded() {
  // Set before calculating, because CalculateFields skips the handler when there is no record.
  FHasRecord = true;
  CalculateFields();
}

void TDataSet::ClearRecord() {
  FDeferred.Clear();
  for (auto& value : FBuffer) value = TValue();
  FHasRecord = false;
}

// Returns the stored part of the buffer without calculated values; deferred values are read first
// so that none is missing.
TValues TDataSet::StoredValues() const {
  ResolveAllDeferred();
  size_t count = std::min(FBuffer.size(), FFieldDefs.size());
  return TValues(FBuffer.begin(), FBuffer.begin() + std::ptrdiff_t(count));
}

TValues TDataSet::OldStoredValues() const {
  // A new record has no old values, so the result is one null for each stored field.
  if (FState == dsInsert) return TValues(FFieldDefs.size());
  if (FState != dsEdit) return StoredValues();
  size_t count = std::min(FOldBuffer.size(), FFieldDefs.size());
  return TValues(FOldBuffer.begin(), FOldBuffer.begin() + std::ptrdiff_t(count));
}

void TDataSet::InternalInitRecord(TValues&) {}

// ------------------------------------------------------------ notifications

void TDataSet::SetState(TDataSetState state) {
  if (FState == state) return;
  FState = state;
  if (ControlsDisabled())
    FPendingStateChange = true;
  else
    OnStateChange(*this);
}

void TDataSet::DataEvent() {
  // Nothing is remembered when controls are disabled, because the last EnableControls sends a data
  // change anyway.
  if (!ControlsDisabled()) OnDataChange(*this);
}

void TDataSet::DoBeforeScroll() {
  if (FScrollLock == 0) BeforeScroll(*this);
}

void TDataSet::DoAfterScroll() {
  if (FScrollLock != 0) return;
  DataEvent();
  AfterScroll(*this);
}

// Calls nest: only the one matching the first DisableControls sends events, and a surplus call
// does nothing. The state event goes before the data event, so controls know the state when they
// read the data.
void TDataSet::EnableControls() {
  if (FDisableCount == 0) return;
  if (--FDisableCount > 0) return;
  if (FPendingStateChange) {
    FPendingStateChange = false;
    OnStateChange(*this);
  }
  OnDataChange(*this);
}

// ----------------------------------------------------------------- checks

void TDataSet::CheckActive() const {
  if (!Active())
    throw EDBEngineError(DBIERR_NOTOPEN,
                         "Cannot perform this operation on a closed dataset" + (Name.empty() ? "" : " '" + Name + "'"));
}

void TDataSet::CheckEditing() const {
  if (FState != dsEdit && FState != dsInsert)
    throw EDBEngineError(DBIERR_NOTINEDIT,
                         "Dataset not in edit or insert mode" + (Name.empty() ? "" : " ('" + Name + "')"));
}

void TDataSet::CheckCanModify() const {
  if (!CanModify())
    throw EDBEngineError(DBIERR_READONLY,
                         "Cannot modify a read-only dataset" + (Name.empty() ? "" : " '" + Name + "'"));
}

// Repeats the operation until it succeeds or the handler ends it. Without a handler the action
// stays daFail and the original error goes on; daAbort becomes EAbort, and another action tries
// again. Errors other than EDBEngineError pass through unasked.
template <typename TOperation>
void TDataSet::RunWithErrorEvent(TOperation operation, TDataSetErrorEvent& errorEvent) {
  for (;;) {
    try {
      operation();
      return;
    } catch (const EDBEngineError& error) {
      TDataAction action = daFail;
      errorEvent(*this, error, action);
      if (action == daFail) throw;
      if (action == daAbort) throw EAbort();
    }
  }
}

// --------------------------------------------------------------- navigation

int TDataSet::MoveBy(int distance) {
  CheckBrowseMode();
  DoBeforeScroll();
  int moved = 0;
  ++FScrollLock;
  try {
    while (distance > 0 && !FEof) {
      Next();
      if (FEof) break;
      ++moved;
      --distance;
    }
    while (distance < 0 && !FBof) {
      Prior();
      if (FBof) break;
      --moved;
      ++distance;
    }
  } catch (...) {
    --FScrollLock;
    throw;
  }
  --FScrollLock;
  DoAfterScroll();
  return moved;
}

// ------------------------------------------------------------------ editing

void TDataSet::UpdateRecord() {
  if (FState == dsEdit || FState == dsInsert) OnUpdateRecord(*this);
}

void TDataSet::CheckBrowseMode() {
  CheckActive();
  if (FState == dsEdit || FState == dsInsert) {
    // Handlers may write pending input into the buffer here and so set FModified, which is why
    // this comes before the test.
    UpdateRecord();
    // An edited record is posted before the caller goes on, an untouched one is dropped. If the
    // post fails, the exception stops the caller's move as well.
    if (FModified)
      Post();
    else
      Cancel();
  }
}

void TDataSet::Edit() {
  CheckActive();
  if (FState == dsEdit || FState == dsInsert) return;
  // With no record to edit, as in an empty dataset, a new one is started instead.
  if (!FHasRecord) {
    Insert();
    return;
  }
  CheckCanModify();
  BeforeEdit(*this);
  RunWithErrorEvent([this] { InternalEdit(); }, OnEditError);
  ResolveAllDeferred();   // the old values are whole: they are checked at post
  // The copy serves Cancel and the old values at post. It is taken after InternalEdit and after
  // all deferred reads, so it needs no marks of its own.
  FOldBuffer = FBuffer;
  FModified = false;
  SetState(dsEdit);
  DataEvent();
  AfterEdit(*this);
}

void TDataSet::Insert() {
  CheckBrowseMode();
  CheckCanModify();
  BeforeInsert(*this);
  DoBeforeScroll();
  // Buffer, marks and record flag are kept together, so that Cancel can return to the record shown
  // before, with its values still deferred.
  FSavedBuffer = FBuffer;
  FSavedDeferred = FDeferred;
  FDeferred.Clear();
  FSavedHasRecord = FHasRecord;
  for (auto& value : FBuffer) value = TValue();
  InternalInitRecord(FBuffer);
  FHasRecord = true;
  // The state changes before OnNewRecord, because the handler sets default values and
  // SetBufferValue demands insert state.
  SetState(dsInsert);
  try {
    OnNewRecord(*this);
    CalculateFields();
  } catch (...) {
    FBuffer = FSavedBuffer;
    FDeferred = FSavedDeferred;
    FHasRecord = FSavedHasRecord;
    FModified = false;
    SetState(dsBrowse);
    throw;
  }
  // Defaults set by OnNewRecord do not count as changes, so leaving an untouched new record
  // cancels it instead of posting it.
  FModified = false;
  DataEvent();
  AfterInsert(*this);
  DoAfterScroll();
}

void TDataSet::Append() { Insert(); }

// Checks and writes the record, and on an engine error asks OnPostError whether to fail, abort or
// start again from BeforePost. Until the write succeeds the dataset stays in edit or insert state.
// Errors raised by BeforePost itself go straight to the caller.
void TDataSet::Post() {
  CheckActive();
  CheckEditing();
  UpdateRecord();
  bool inserting = FState == dsInsert;
  size_t stored = FFieldDefs.size();
  for (;;) {
    BeforePost(*this);
    try {
      for (auto& field : FFields) {
        if (field->FieldKind() != fkData || !field->Required()) continue;
        // A new record may leave blank the fields for which AssignedOnPost is true; on an edit
        // they must have a value like the others.
        if (inserting && AssignedOnPost(*field)) continue;
        if (field->IsNull())
          throw EDBEngineError(DBIERR_REQDERR, "Field '" + field->FieldName() + "' must have a value");
      }
      // What BeforeWrite sets (a new record's id read in the write's
      // transaction) is written.
      BeforeWrite(*this);
      TValues oldValues = OldStoredValues();
      TValues newValues = StoredValues();
      try {
        InternalPost(inserting, oldValues, newValues);
        // Puts the written values back into the buffer, so changes InternalPost made to them are
        // shown.
        for (size_t i = 0; i < stored && i < newValues.size(); ++i) FBuffer[i] = std::move(newValues[i]);
        AfterWrite(*this);
      } catch (...) {
        // Also runs when AfterWrite raises, and for errors that are no EDBEngineError and so never
        // reach OnPostError.
        WriteFailed(*this);
        throw;
      }
    } catch (const EDBEngineError& error) {
      TDataAction action = daFail;
      OnPostError(*this, error, action);
      if (action == daFail) throw;
      if (action == daAbort) throw EAbort();
      continue;   // retry from BeforePost with the buffer as the handler left it
    }
    break;
  }
  FModified = false;
  FOldBuffer = FBuffer;
  FHasRecord = true;
  SetState(dsBrowse);
  CalculateFields();
  DataEvent();
  AfterPost(*this);
}

void TDataSet::Cancel() {
  CheckActive();
  if (FState != dsEdit && FState != dsInsert) return;
  BeforeCancel(*this);
  bool inserting = FState == dsInsert;
  InternalCancel();
  if (inserting) {
    if (FSavedBuffer.size() == FBuffer.size()) {
      FBuffer = FSavedBuffer;
      FDeferred = FSavedDeferred;
    }
    FHasRecord = FSavedHasRecord;
  } else {
    // Edit read all deferred values before making this copy, so no marks have to be restored.
    FBuffer = FOldBuffer;
  }
  FSavedBuffer.clear();
  FSavedDeferred.Clear();
  FModified = false;
  SetState(dsBrowse);
  // The restored record may hold older calculated values, so they are worked out again before
  // controls are told.
  CalculateFields();
  DataEvent();
  AfterCancel(*this);
}

void TDataSet::Delete() {
  CheckActive();
  // A new record is not stored yet, so deleting it means cancelling the insert; the delete events
  // are not raised.
  if (FState == dsInsert) {
    Cancel();
    return;
  }
  if (!FHasRecord)
    throw EDBEngineError(DBIERR_NOCURRREC,
                         "Cannot delete: no current record" + (Name.empty() ? "" : " in '" + Name + "'"));
  CheckCanModify();
  BeforeDelete(*this);
  DoBeforeScroll();
  // During an edit these are the values from before the edit, so InternalDelete gets the row as it
  // was read, not the unposted changes.
  TValues values = OldStoredValues();
  RunWithErrorEvent([&] { InternalDelete(values); }, OnDeleteError);
  FModified = false;
  SetState(dsBrowse);
  AfterDelete(*this);
  DoAfterScroll();
}
