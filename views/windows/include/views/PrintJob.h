// A print of many pages, as the report view, the Detail view and the chart
// print: the printer chosen (the program's printer, or a PDF file where no
// printer is installed), a PDF written under a hidden name beside the chosen
// file and renamed to it only when every page is written and on the disk
// (TPartFile), and "Printing page n of m" in a progress window whose Cancel
// stops the print. The PDF's bytes go to the hidden file as the writer makes
// them, so the first write that fails (a full disk) stops the print at the
// page after it, not at its end, and is told with the system's reason.
#pragma once

#include "controls/Dialogs.h"
#include "platform/WholeFile.h"

#include <QString>

#include <chrono>
#include <memory>
#include <string>

class QPagedPaintDevice;
class QPainter;
class QPdfWriter;
class QPrinter;

// A base name a file can have: separators, control characters, the
// characters a file name cannot hold and a leading dot become "_"; "Detail"
// for an empty name.
std::string SafeFileName(const std::string& base);

class TPrintJob {
 public:
  // title: the job's name (the document name); fileName: the name of the
  // PDF file proposed (without extension; the title when empty).
  explicit TPrintJob(const std::string& title, const std::string& fileName = {});
  ~TPrintJob();
  TPrintJob(const TPrintJob&) = delete;
  TPrintJob& operator=(const TPrintJob&) = delete;

  // Chooses the printer: the program's printer, or, where none is
  // installed, a PDF file chosen in the "Print to File" dialog (the file
  // name + ".pdf" proposed), written to a hidden file beside it by a PDF writer
  // on Letter paper at the resolution of a PDF printer. False when the
  // dialog was cancelled; raises std::runtime_error ("Unable to write file:
  // <path>") when the hidden file cannot be made.
  bool Choose();
  // The print goes to that PDF file (written to a hidden file beside it, as
  // Choose's), printers or none; raises as Choose does.
  void ToFile(const std::string& path);
  // Where the pages go: the printer, or the PDF writer.
  QPagedPaintDevice* Device() const;
  // The printer; null when the print goes to a PDF file.
  QPrinter* Printer() const { return FPrinter; }
  // True when the print goes to a PDF file, which is then FileName.
  bool ToFile() const { return FWriter != nullptr; }
  std::string FileName() const { return FPart ? FPart->Path() : std::string(); }
  // The pages' resolution and whether they print in colour.
  int Resolution() const;

  // Starts the progress ("Printing...", shown after showAfterMs) with the
  // Cancel button and the note of what it does.
  void Start(int pages, int showAfterMs);
  // After each page: "Printing page n of m" ("of about m" while the count is
  // an estimate, as for a document laid out a part at a time) and the gauge, at the first and the last page and at most
  // every 100 ms between, with the pending events (once the window shows,
  // only its Cancel takes input; before, user input waits). A PDF whose
  // writing failed (a full disk) raises std::runtime_error ("Unable to write
  // file: <path> (<reason>)"): the caller stops and Finish(false) leaves no
  // file.
  void PageDone(int page, int pages, bool estimate = false);
  bool Cancelled() const { return FCancelled; }
  TProgressForm& Progress() { return FProgress; }
  // Ends the painting of the print. A print not cancelled whose painter
  // could not end raises std::runtime_error ("Unable to finish printing:
  // <printer or file>"), one whose PDF could not be written "Unable to write
  // file: ...".
  void End(QPainter& painter);
  // Ends the progress; a PDF written whole takes the chosen name. A PDF that
  // is not whole (its writing failed: no end of file mark) or cannot take
  // the name raises "Unable to write file: <path>". A cancelled or failed
  // print leaves no file under the chosen name.
  void Finish(bool whole);

 private:
  class TPdfFile;
  // Raises "Unable to write file" when a write of the PDF failed.
  void CheckWritten();

  std::string FTitle, FFileName;
  QPrinter* FPrinter = nullptr;
  std::unique_ptr<TPartFile> FPart;
  std::unique_ptr<TPdfFile> FFile;
  std::unique_ptr<QPdfWriter> FWriter;
  TProgressForm FProgress;
  bool FCancelled = false;
  std::chrono::steady_clock::time_point FShown;
};
