// The Notes page of the work-request window: the notes of the request shown,
// one at a time behind a strip of numbered tabs (tab 1 the oldest note).
#include "client/ProbForm.h"

#include "data/DBIutils.h"
#include "data/FilterTable.h"
#include "data/Globals.h"
#include "data/KestroDB.h"
#include "data/VeskTrace.h"
#include "engine/Database.h"

#include <QTabWidget>

void TProbForm::RefreshNoteTabs() {
  FNotesCount = 0;
  try {
    if (const int64_t id = ShownRequestID(); id != 0) {
      if (FServerForm) {
        TQuery notes(FTabLog->Database());
        notes.SetSQL("SELECT " + fldID + ", " + fldCommentID + ", " + fldCommentType + ", " + fldCommentDate + ", " +
                     fldRecipients + " FROM " + tblLogCmt + " WHERE " + fldID + " = :ID");
        notes.ParamByName("ID").Value = TValue(id);
        notes.Open();
        FNotesCount = notes.RecordCount();
      } else {
        FNotesCount = FTabComments->Active() ? FTabComments->RecordCount() : 0;
      }
    }
  } catch (const std::exception& error) {
    // The page then shows no notes; the request itself stays readable.
    WriteTrace("Work Request", std::string("Reading the notes: ") + error.what());
  }
  FPages->setTabText(1, QString::fromStdString(" Notes - " + std::to_string(FNotesCount) + " "));
  RefreshAttachments();
}

void TProbForm::ShowFoundNote(int64_t noteID) { (void)noteID; }
