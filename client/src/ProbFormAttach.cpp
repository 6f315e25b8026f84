// The Attachments page of the work-request window: the files attached to the
// request shown, linked by their path or copied into the database.
#include "client/ProbForm.h"

#include "data/DBIutils.h"
#include "data/FilterTable.h"
#include "data/Globals.h"
#include "data/KestroDB.h"
#include "data/VeskTrace.h"
#include "engine/Database.h"

#include <QListWidget>
#include <QTabWidget>

std::vector<std::string> TProbForm::AttachmentNames() const { return FAttachNames; }

void TProbForm::RefreshAttachments() {
  FAttachNames.clear();
  try {
    if (const int64_t id = ShownRequestID(); id != 0) {
      TDatabase* database = FTabLog->Database();
      if (FServerForm) {
        TQuery attachments(database);
        attachments.SetSQL("SELECT " + fldAttachID + ", " + fldName + ", " + fldType + " FROM " + tblLogAtt +
                           " WHERE " + fldLogAttID + " = :ID ORDER BY " + fldAttachID);
        attachments.ParamByName("ID").Value = TValue(id);
        attachments.Open();
        for (attachments.First(); !attachments.Eof(); attachments.Next())
          FAttachNames.push_back(FieldText(attachments, fldName));
      } else {
        TTable attachments(database);
        attachments.SetTableName(tblLogAtt);
        attachments.SetMasterSource(FTabLog.get(), fldLogAttID);
        attachments.Open();
        for (attachments.First(); !attachments.Eof(); attachments.Next())
          FAttachNames.push_back(FieldText(attachments, fldName));
      }
    }
  } catch (const std::exception& error) {
    WriteTrace("Work Request", std::string("Reading the attachments: ") + error.what());
  }
  FAttachList->clear();
  for (const std::string& name : FAttachNames) FAttachList->addItem(QString::fromStdString(name));
  FPages->setTabText(4, QString::fromStdString(" Attachments - " + std::to_string(FAttachNames.size())));
}
