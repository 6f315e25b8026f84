// The Related page of the work-request window: the relation rows of the
// request shown (peers, parent, children) with the other request's id.
#include "client/ProbForm.h"

#include "data/DBIutils.h"
#include "data/FilterTable.h"
#include "data/Globals.h"
#include "data/KestroDB.h"
#include "data/VeskTrace.h"
#include "engine/Database.h"
#include "requests/WorkData.h"

#include <QListWidget>
#include <QTabWidget>

std::vector<std::string> TProbForm::RelatedRows() const { return FRelatedRows; }

void TProbForm::RefreshRelated() {
  FRelatedRows.clear();
  auto relationRow = [](TDataSet& rows) {
    const int kind = int(FieldInteger(rows, fldRelation));
    const char* kindText = kind == rkParent ? "Parent" : kind == rkChild ? "Child" : "Peer";
    return std::string(kindText) + " " + FieldText(rows, fldOtherID);
  };
  try {
    if (const int64_t id = ShownRequestID(); id != 0) {
      TDatabase* database = FTabLog->Database();
      if (FServerForm) {
        TQuery related(database);
        related.SetSQL("SELECT * FROM " + tblLogRel + " WHERE " + fldID + " = :ID ORDER BY " + fldRelation + ", " +
                       fldOtherID);
        related.ParamByName("ID").Value = TValue(id);
        related.Open();
        for (related.First(); !related.Eof(); related.Next()) FRelatedRows.push_back(relationRow(related));
      } else {
        TTable related(database);
        related.SetTableName(tblLogRel);
        related.SetMasterSource(FTabLog.get(), fldID);
        related.Open();
        for (related.First(); !related.Eof(); related.Next()) FRelatedRows.push_back(relationRow(related));
      }
    }
  } catch (const std::exception& error) {
    WriteTrace("Work Request", std::string("Reading the relations: ") + error.what());
  }
  FRelatedList->clear();
  for (const std::string& row : FRelatedRows) FRelatedList->addItem(QString::fromStdString(row));
  FPages->setTabText(3, QString::fromStdString(" Related - " + std::to_string(FRelatedRows.size()) + " "));
}
