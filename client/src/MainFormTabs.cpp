// The main window's tab commands (new, modify and delete a tab through the
// tab dialog), the header sort/filter menu and the work around long scans.
#include "client/MainForm.h"

#include <QMenu>

void TQixForm::NewTabClick() {}
void TQixForm::ModifyTabClick() {}
void TQixForm::DeleteTabClick() {}
void TQixForm::SetTitleClick() {}
void TQixForm::BuildTabItems(QMenu* tabs) { (void)tabs; }
