/*
 * Shows the work-request table in a grid and keeps it up to date through form messages. The
 * constructor builds the controls, opens the table if needed, attaches it to the grid and sets
 * FReady last. Message 5 renews the user label; message 6 applies the ids in the shared ChangedIDs
 * and marks them handled. Closing the window ends the session unless it is already ending.
 */
#include "client/QixForm.h"

#include "client/ClientHost.h"
#include "client/Session.h"
#include "client/Startup.h"
#include "client/TableOpen.h"
#include "controls/FilterGrid.h"
#include "controls/VeskForm.h"
#include "data/FilterTable.h"
#include "data/Globals.h"
#include "data/VeskTrace.h"

#include <QCloseEvent>
#include <QLabel>
#include <QStatusBar>

#include <stdexcept>

TQixForm::TQixForm(TFilterTable* tabLog, QWidget* parent) : QMainWindow(parent), FTable(tabLog) {
  setObjectName("QixForm");
  setAttribute(Qt::WA_DeleteOnClose, false);
  setWindowTitle(QString::fromStdString(AppTitle));
  resize(900, 560);
  FGrid = new TFilterDBGrid(this);
  FGrid->setObjectName("LogGrid");
  setCentralWidget(FGrid);
  FUserLabel = new QLabel(this);
  FUserLabel->setObjectName("UserLabel");
  statusBar()->addPermanentWidget(FUserLabel);
  UpdateStatusUser();
  RegisterClientWindow(this, TWindowKind::Main);
  if (!FTable) throw std::runtime_error("No work-request table for the main window.");
  if (!FTable->Active()) OpenTable(*FTable);
  FGrid->SetDatasource(FTable);
  FGrid->RefreshGrid();
  statusBar()->showMessage("View");
  FReady = true;
}

TQixForm::~TQixForm() { UnregisterClientWindow(this); }

void TQixForm::UpdateStatusUser() {
  QString text = QString::fromStdString(LoginInfo.UserName);
  // The full name is added only when it says more: "ann" with "Ann Lee" gives "ann - Ann Lee".
  if (!LoginInfo.FullName.empty() && LoginInfo.FullName != LoginInfo.UserName)
    text += " - " + QString::fromStdString(LoginInfo.FullName);
  FUserLabel->setText(text);
}

bool TQixForm::event(QEvent* event) {
  if (event->type() != TFormMessageEvent::EventType()) return QMainWindow::event(event);
  auto* message = static_cast<TFormMessageEvent*>(event);
  switch (message->Code) {
    case 5:
      UpdateStatusUser();
      ++FMessagesHandled;
      return true;
    case 6: {
      // Ignored while a modal dialog holds the window: the ids stay for the next poll.
      if (!FReady || !isEnabled() || !ChangedIDs) return true;
      std::vector<int64_t> ids;
      // Ids arrive as text, and one that is not a number is dropped: "17", "x", "20" gives 17 and
      // 20.
      for (const auto& id : ChangedIDs->IDs) {
        try {
          ids.push_back(std::stoll(id));
        } catch (const std::exception&) {
        }
      }
      if (FTable->Active() && FTable->ApplyChangedIDs(ids)) FGrid->RefreshGrid();
      // Set even when no redraw was needed, as the ids have been dealt with either way.
      ChangedIDs->MainHandled = true;
      ++FMessagesHandled;
      return true;
    }
    default:
      return true;
  }
}

void TQixForm::closeEvent(QCloseEvent* event) {
  event->accept();
  if (TSplashForm* session = TSplashForm::Instance(); session && !session->Ending())
    session->EndProgram(ExitNormal);
}
