// The first main window of the client: the logged-in user in the status bar
// and a filter grid over the session's shared view of the work requests.
// Closing it ends the session. (The full main window with its view tabs
// replaces it.)
#pragma once

#include <QMainWindow>

class QLabel;
class TFilterDBGrid;
class TFilterTable;

class TQixForm : public QMainWindow {
  Q_OBJECT
public:
  // Opens the table (through the program's open routine) and shows it in the
  // grid; registers as the main window for the window messages.
  explicit TQixForm(TFilterTable* tabLog, QWidget* parent = nullptr);
  ~TQixForm() override;

  TFilterDBGrid* Grid() const { return FGrid; }
  QLabel* UserLabel() const { return FUserLabel; }
  // The user's id and name in the status bar.
  void UpdateStatusUser();
  // Set once the window is built; the session's idle step hides the splash then.
  bool Ready() const { return FReady; }
  // Window messages handled (code 6: the changed ids applied to the view;
  // code 5: the new user shown); counted for tests.
  int MessagesHandled() const { return FMessagesHandled; }

protected:
  bool event(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

private:
  TFilterTable* FTable;
  TFilterDBGrid* FGrid = nullptr;
  QLabel* FUserLabel = nullptr;
  bool FReady = false;
  int FMessagesHandled = 0;
};
