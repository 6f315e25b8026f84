/*
 * Shows the program's dialog requests with Qt widgets and turns the answers back into its own
 * result codes, strings and optionals. The dialogs are opened over the active window. File and
 * folder dialogs start from DialogStartFolder, and a single accepted path is handed to
 * RememberDialogFolder. The printer set-up works on the one shared printer of KestroPrinter, so
 * its settings last beyond the dialog. InstallQtDialogService registers the service that does all
 * this.
 */
#include "controls/QtDialogService.h"
#include "controls/SmallControls.h"
#include "platform/QtText.h"

#include <QApplication>
#include <QFileDialog>
#include <QFontDialog>
#include <QFontMetrics>
#include <QGridLayout>
#include <QCoreApplication>
#include <QMessageBox>
#include <QPageLayout>
#include <QPageSetupDialog>
#include <QPrinter>
#include <QPrinterInfo>

#include <algorithm>

namespace {

QMessageBox::Icon BoxIcon(TMsgIcon icon) {
  switch (icon) {
    case TMsgIcon::Warning:
      return QMessageBox::Warning;
    case TMsgIcon::Error:
      return QMessageBox::Critical;
    case TMsgIcon::Information:
      return QMessageBox::Information;
    case TMsgIcon::Question:
      return QMessageBox::Question;
    case TMsgIcon::None:
      break;
  }
  return QMessageBox::NoIcon;
}

// Request flags and their Qt buttons. BuildMessageBox scans the table for the flags set; the way
// back from a clicked button is the separate switch in MessageBoxResult, so a new button concerns
// both.
const std::pair<TMsgDlgBtn, QMessageBox::StandardButton> ButtonMap[] = {
    {mbYes, QMessageBox::Yes},       {mbNo, QMessageBox::No},           {mbOK, QMessageBox::Ok},
    {mbCancel, QMessageBox::Cancel}, {mbAbort, QMessageBox::Abort},     {mbRetry, QMessageBox::Retry},
    {mbIgnore, QMessageBox::Ignore}, {mbNoToAll, QMessageBox::NoToAll}, {mbYesToAll, QMessageBox::YesToAll},
    {mbHelp, QMessageBox::Help},
};

// Null when none of the program's windows is active; the dialog then opens without a parent.
QWidget* DialogParent() { return QApplication::activeWindow(); }

// Where a file dialog starts: the folder (the last one chosen or the home
// folder when none is asked for), with the proposed name in it.
QString StartPath(const TFileDialogRequest& request) {
  const QString folder = Q(DialogStartFolder(request.Folder));
  const std::string name = ProposedFileName(request.FileName);
  return name.empty() ? folder : folder + "/" + Q(name);
}

}   // namespace

// Builds the box without showing it; the caller owns it and runs it.
std::unique_ptr<QMessageBox> BuildMessageBox(const TMessageRequest& request, QWidget* parent) {
  auto box = std::make_unique<QMessageBox>(parent);
  box->setWindowTitle(Q(request.Caption));
  box->setText(Q(request.Text));
  // Without this Qt guesses the format, and a message containing something like "<b>" could be
  // shown as markup instead of as written.
  box->setTextFormat(Qt::PlainText);
  box->setIcon(BoxIcon(request.Icon));
  QMessageBox::StandardButtons buttons;
  for (const auto& [flag, button] : ButtonMap)
    if (request.Buttons & flag) buttons |= button;
  // Reached when the request sets no flag found in the table, so the box still has a button to
  // answer with.
  if (!buttons) buttons = QMessageBox::Ok;
  box->setStandardButtons(buttons);
  // Escape and the window's close button then answer Cancel, whatever other buttons the box has.
  if (request.Buttons & mbCancel) box->setEscapeButton(QMessageBox::Cancel);
  box->setWindowFlag(Qt::WindowStaysOnTopHint);
  // A box sizes itself to its text; a title longer than that is cut by the
  // window manager. QMessageBox ignores a minimum width, so a spacer across
  // its grid holds the title's width. A box without a title shows the
  // program's name in its place ("Datab… tility" was cut so).
  const QString shownTitle = box->windowTitle().isEmpty() ? QCoreApplication::applicationName() : box->windowTitle();
  // The spacer goes into a new row below the others and across all columns. Its height is 0, so it
  // widens the box without adding a gap of its own. With a layout that is not a grid the box keeps
  // its normal width.
  if (auto* grid = qobject_cast<QGridLayout*>(box->layout()))
    grid->addItem(new QSpacerItem(MessageBoxTitleWidth(shownTitle), 0, QSizePolicy::Minimum, QSizePolicy::Fixed),
                  grid->rowCount(), 0, 1, grid->columnCount());
  return box;
}

// Estimates the width a title bar needs for the caption: a text measuring 300 pixels gives 440.
int MessageBoxTitleWidth(const QString& caption) {
  // Title bars draw their text bold and somewhat larger than the dialog's
  // font on the common window managers; icon, close button and margins.
  constexpr int BarIconAndButtons = 140;
  QFont font = QApplication::font("QMdiSubWindowTitleBar");
  font.setBold(true);
  // A font sized in pixels reports -1 points and is left unscaled; a 10 point font is measured at
  // 11.
  if (font.pointSizeF() > 0) font.setPointSizeF(font.pointSizeF() * 1.1);
  return QFontMetrics(font).horizontalAdvance(caption) + BarIconAndButtons;
}

// Maps Qt's button codes to the program's own; a code without a case, such as NoButton, becomes
// mrNone.
int MessageBoxResult(int standardButton) {
  switch (standardButton) {
    case QMessageBox::Ok:
      return mrOk;
    case QMessageBox::Cancel:
      return mrCancel;
    case QMessageBox::Abort:
      return mrAbort;
    case QMessageBox::Retry:
      return mrRetry;
    case QMessageBox::Ignore:
      return mrIgnore;
    case QMessageBox::Yes:
      return mrYes;
    case QMessageBox::No:
      return mrNo;
    default:
      return mrNone;
  }
}

int TQtDialogService::MessageBox(const TMessageRequest& request) {
  auto box = BuildMessageBox(request, DialogParent());
  box->raise();
  box->activateWindow();
  return MessageBoxResult(box->exec());
}

// Created at the first call, which must come after the application object exists. All callers get
// the same printer and see each other's settings.
QPrinter& KestroPrinter() {
  static QPrinter printer(QPrinter::HighResolution);
  return printer;
}

// Returns whether the orientation was accepted. When the current printer refuses, the second one
// in the system's list is tried once, and the printer object stays switched to it even if that one
// refuses too. With fewer than two printers there is no second try.
bool SetPrinterOrientation(QPrinter& printer, bool portrait) {
  QPageLayout::Orientation orientation = portrait ? QPageLayout::Portrait : QPageLayout::Landscape;
  if (printer.setPageOrientation(orientation)) return true;
  QList<QPrinterInfo> printers = QPrinterInfo::availablePrinters();
  if (printers.size() < 2) return false;
  printer.setPrinterName(printers.at(1).printerName());
  return printer.setPageOrientation(orientation);
}

// The orientation goes in and comes out through portrait. It is read back from the printer after a
// cancelled dialog as well, so callers must look at the result before relying on a change.
bool TQtDialogService::PrinterSetup(bool& portrait, int /*helpContext*/) {
  QPrinter& printer = KestroPrinter();
  SetPrinterOrientation(printer, portrait);
  QPageSetupDialog dialog(&printer, DialogParent());
  bool accepted = dialog.exec() == QDialog::Accepted;
  portrait = printer.pageLayout().orientation() == QPageLayout::Portrait;
  return accepted;
}

std::optional<std::string> TQtDialogService::OpenFileName(const TFileDialogRequest& request) {
  const QString start = StartPath(request);
  QString name = QFileDialog::getOpenFileName(DialogParent(), Q(request.Caption), start, Q(request.Filter));
  // Qt reports a cancelled dialog as an empty name; the remembered folder then stays as it was.
  if (name.isEmpty()) return std::nullopt;
  RememberDialogFolder(name.toStdString());
  return name.toStdString();
}

// A cancelled dialog gives an empty vector.
std::vector<std::string> TQtDialogService::OpenFileNames(const TFileDialogRequest& request) {
  const QString start = StartPath(request);
  std::vector<std::string> names;
  for (const QString& name :
       QFileDialog::getOpenFileNames(DialogParent(), Q(request.Caption), start, Q(request.Filter)))
    names.push_back(name.toStdString());
  return names;
}

std::optional<std::string> TQtDialogService::SaveFileName(const TFileDialogRequest& request) {
  const std::optional<TSaveFileChoice> choice = SaveFile(request);
  if (!choice) return std::nullopt;
  return choice->Path;
}

// The program's own save dialog (never the platform's, which asks about the
// bare name): the chosen type's extension is on the name before the dialog
// asks whether to replace a file.
std::optional<TSaveFileChoice> TQtDialogService::SaveFile(const TFileDialogRequest& request) {
  TVeskSavedlg dialog(DialogParent());
  dialog.setWindowTitle(Q(request.Caption));
  QStringList filters;
  for (const std::string& entry : FilterEntries(request.Filter)) filters << Q(entry);
  QStringList extensions;
  for (const std::string& extension : FilterExtensions(request)) extensions << Q(extension);
  if (!filters.isEmpty()) {
    dialog.setNameFilters(filters);
    // An index out of range moves to the nearest filter: with three filters 7 selects the last and
    // -1 the first.
    dialog.selectNameFilter(filters.value(std::clamp(request.FilterIndex, 0, int(filters.size()) - 1)));
  }
  dialog.SetFileExtensions(extensions);
  dialog.setDirectory(Q(DialogStartFolder(request.Folder)));
  const std::string proposed = ProposedFileName(request.FileName);
  if (!proposed.empty()) dialog.selectFile(Q(proposed));
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  const std::string path = dialog.selectedFiles().constFirst().toStdString();
  if (path.empty()) return std::nullopt;
  RememberDialogFolder(path);
  // The index counts from 0 in the order of the request's filters. A selected filter that is not
  // in the list gives -1, which the call below raises to 0.
  const int selected = filters.isEmpty() ? 0 : int(filters.indexOf(dialog.selectedNameFilter()));
  return CompleteSaveChoice(request, path, std::max(selected, 0));
}

std::optional<std::string> TQtDialogService::SelectFolder(const std::string& caption, const std::string& folder) {
  QString name = QFileDialog::getExistingDirectory(DialogParent(), Q(caption), Q(DialogStartFolder(folder)));
  if (name.isEmpty()) return std::nullopt;
  RememberDialogFolder(name.toStdString());
  return name.toStdString();
}

// Changes font only when the dialog is accepted; after a cancel it keeps its old values.
bool TQtDialogService::ChooseFont(const std::string& caption, TFontChoice& font) {
  // A size of 0 or less is passed as -1, with which Qt takes its default size.
  QFont initial(Q(font.Family), font.PointSize > 0 ? font.PointSize : -1);
  initial.setBold(font.Bold);
  initial.setItalic(font.Italic);
  bool ok = false;
  QFont chosen = QFontDialog::getFont(&ok, initial, DialogParent(), Q(caption));
  if (!ok) return false;
  font = {chosen.family().toStdString(), chosen.pointSize(), chosen.bold(), chosen.italic()};
  return true;
}

void InstallQtDialogService() {
  // Being static, the object outlives this call, so the registered pointer stays valid while the
  // program runs; calling again registers the same object.
  static TQtDialogService service;
  InstallDialogService(&service);
}
