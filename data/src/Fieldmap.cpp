// Site renames and default widths.
#include "data/Fieldmap.h"

#include "data/IniMemo.h"
#include "data/KestroDB.h"
#include "engine/Table.h"

namespace {

constexpr size_t MaxFieldNameLength = 40;

}   // namespace

// The site's entry is looked up under the current name; without an entry, or with an empty one,
// the name stays.
void TableMapper::MapTableName(std::string& tableName) {
  const std::string renamed = FSettings.ReadString("TableRenames", tableName, "");
  if (!renamed.empty()) tableName = renamed;
}

// Each table once: a second pass would follow a chain of renames (A=B, B=C)
// one step further than the site wrote.
void TableMapper::MapTableNames() {
  for (std::string* table :
       {&tblLog, &tblProject, &tblPriority, &tblLogCmt, &tblStatus, &tblExtStat, &tblCompany, &tblTarget, &tblLogRel})
    MapTableName(*table);
}

// The section is named after tblLog as it stands at the time of the call, so after MapTableNames
// it is the renamed table's section that counts. The renames found there apply to all the field
// names below.
void TableMapper::MapFieldNames() {
  FFieldRenames.Clear();
  FSettings.ReadSectionValues(tblLog + ":FieldRenames", FFieldRenames);
  if (FFieldRenames.Empty()) return;
  for (std::string* field : {&fldFirstName,  &fldLastName,    &fldNetLogin,  &fldDefaultProject, &fldProject,
                             &fldPerm,       &fldDescription, &fldDiscuss,   &fldNxtAction,      &fldID,
                             &fldOtherID,    &fldTitle,       &fldCommentID, &fldCommentDate,    &fldLogCmtUpdatedBy,
                             &fldUpdated,    &fldUpdatedBy,   &fldDiscussBy, &fldCloseDate,      &fldClosedBy,
                             &fldOpenDate,   &fldPassword,    &fldOwner,     &fldPriority,       &fldCoOwner,
                             &fldResolution, &fldResAuthor,   &fldResUpdate, &fldAuthor,         &fldApproved,
                             &fldStatus})
    MapFieldName(*field);
}

// Changes the name in place and also returns it. A new name of 40 bytes is taken, one of 41
// throws, and an empty one leaves the field as it is.
std::string TableMapper::MapFieldName(std::string& fieldName) {
  const int index = FFieldRenames.IndexOfName(fieldName);
  if (index >= 0) {
    const std::string renamed = FFieldRenames.ValueFromIndex(index);
    if (renamed.size() > MaxFieldNameLength)
      throw EFieldRenameError("Illegal field rename, field: " + fieldName + " = " + renamed);
    if (!renamed.empty()) fieldName = renamed;
  }
  return fieldName;
}

void TableMapper::ApplyDefaultWidths(TTable& table) {
  TStringList widths;
  FSettings.ReadSectionValues(table.TableName() + ":DefaultWidths", widths);
  if (widths.Empty()) return;
  table.DisableControls();
  // Turns the controls back on even if setting a width throws; without it the table's display
  // would stay frozen.
  struct TEnable {
    TTable& Table;
    ~TEnable() { Table.EnableControls(); }
  } enable{table};
  for (int i = 0; i < table.FieldCount(); ++i) {
    TField& field = table.Fields(i);
    const int index = widths.IndexOfName(field.FieldName());
    int64_t width = 0;
    // A width that is no number, or lies outside 1 to 10000, is passed over and the field keeps
    // its own: "0" and "20000" are ignored, "10000" is used. The upper bound also keeps the cast
    // to int in range.
    if (index >= 0 && TextToInteger(widths.ValueFromIndex(index), width) && width > 0 && width <= 10000)
      field.SetDisplayWidth(int(width));
  }
}
