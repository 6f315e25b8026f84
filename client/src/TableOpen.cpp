#include "client/TableOpen.h"

#include <QCoreApplication>
#include <QString>

#include "data/Globals.h"
#include "data/KestroDB.h"
#include "data/VeskSQL.h"
#include "data/MsgBox.h"
#include "data/VeskTrace.h"
#include "data/VeskUtil.h"
#include "engine/Database.h"
#include "engine/Table.h"
#include "engine/Types.h"

namespace {

bool ProgramEnding() { return QCoreApplication::closingDown() || !QCoreApplication::instance(); }

}  // namespace

bool OpenTable(TDataSet& dataSet) {
  if (dataSet.Active()) return true;
  auto* table = dynamic_cast<TTable*>(&dataSet);
  std::string names;
  if (table) {
    if (UseSQLDatabase && ServerKind == 1) table->SetTableName(UpperCase(table->TableName()));
    if (!table->Database() && DefaultSession) {
      if (auto* database = DefaultSession->FindDatabase(MainDatabaseName)) table->SetDatabase(database);
    }
    names = (table->Database() ? table->Database()->DatabaseName() : MainDatabaseName) + "->" + table->TableName();
  }
  WriteTrace("Open Start", names);
  try {
    dataSet.Open();
  } catch (const EDBEngineError& error) {
    if (!ProgramEnding()) {
      int code = error.ErrorCode();
      WriteTrace("Database Error", QString::number(code, 16).toUpper().toStdString() + " " + names + " " + error.what());
      if (code != 15879 && code != 15880)
        ShowMsgBox("Cannot Open Database", std::string("Cannot open Table.\r\r") + error.what(), mtError, 0, mbOK);
    }
    throw;
  } catch (const std::exception& error) {
    WriteTrace("Cannot Open Database", names + " " + error.what());
    throw;
  }
  WriteTrace("Open Done", names);
  return dataSet.Active();
}
