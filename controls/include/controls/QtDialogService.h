// The dialog service of programs with a person in front of them: Qt's
// message box and standard dialogs.
#pragma once

#include "platform/DialogService.h"

#include <memory>

class QMessageBox;
class QPrinter;
class QString;
class QWidget;

class TQtDialogService : public TDialogService {
 public:
  int MessageBox(const TMessageRequest& request) override;
  bool PrinterSetup(bool& portrait, int helpContext) override;
  std::optional<std::string> OpenFileName(const TFileDialogRequest& request) override;
  std::vector<std::string> OpenFileNames(const TFileDialogRequest& request) override;
  std::optional<std::string> SaveFileName(const TFileDialogRequest& request) override;
  std::optional<TSaveFileChoice> SaveFile(const TFileDialogRequest& request) override;
  std::optional<std::string> SelectFolder(const std::string& caption, const std::string& folder) override;
  bool ChooseFont(const std::string& caption, TFontChoice& font) override;
};

// Makes the Qt service the one in use (one instance for the program).
void InstallQtDialogService();

// The message box of a request, ready to be shown: icon, exactly the buttons
// asked, on top of other windows, and at least MessageBoxTitleWidth wide, so
// the window manager shows its whole title.
std::unique_ptr<QMessageBox> BuildMessageBox(const TMessageRequest& request, QWidget* parent = nullptr);
// The width a window needs to show the caption whole in its title bar: the
// caption in the bar's (bold) font, plus room for the bar's icon and buttons.
int MessageBoxTitleWidth(const QString& caption);
// The modal result of the button a box was closed with.
int MessageBoxResult(int standardButton);

// The program's printer, used by the set-up and by printing.
QPrinter& KestroPrinter();
// Sets the printer's orientation; when the printer refuses it, the second
// printer of the system is chosen and asked again. False when neither takes it.
bool SetPrinterOrientation(QPrinter& printer, bool portrait);
