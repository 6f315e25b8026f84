// Site renames of tables and work-request fields, and default column widths,
// read from hand-edited sections of the shared settings file:
//   [TableRenames]          current table name = new table name
//   [Log:FieldRenames]      current field name = new field name (the section
//                           takes the work-request table's name after its rename)
//   [<table>:DefaultWidths] field name = display width in characters
// The renames change the dictionary's name variables at start-up, before any
// table opens, so every later use takes the site's names.
#pragma once

#include "data/StringList.h"

#include <stdexcept>
#include <string>

class TIniMemo;
class TTable;

// A field rename the system cannot take (a new name longer than 40 characters).
class EFieldRenameError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TableMapper {
 public:
  // The settings are the shared settings store; it must outlive the mapper.
  explicit TableMapper(TIniMemo& settings) : FSettings(settings) {}

  // The variable takes its [TableRenames] entry, when it has one.
  void MapTableName(std::string& tableName);
  // MapTableName, once each, on the work-request table and the lookup and
  // relation tables a site may rename.
  void MapTableNames();
  // Reads the work-request table's field renames and applies them to the
  // dictionary's field variables. Raises EFieldRenameError "Illegal field
  // rename, field: " <name> " = " <new name> for a new name over 40 characters.
  void MapFieldNames();
  // The variable takes its rename, when the rename list has one; returns the
  // (possibly new) name.
  std::string MapFieldName(std::string& fieldName);
  // Gives the table's fields their default display widths: a whole number
  // other than 0; any other entry leaves the field alone.
  void ApplyDefaultWidths(TTable& table);
  // The field renames read by MapFieldNames ("old=new" lines); the
  // work-request window rebinds its controls with them.
  const TStringList& FieldRenames() const { return FFieldRenames; }

 private:
  TIniMemo& FSettings;
  TStringList FFieldRenames;
};
