// A print of many pages, as the report view and the Detail view print: the
// printer chosen (the program's printer, or a PDF file where no printer is
// installed), a PDF written under a hidden name beside the chosen file and
// renamed to it only when every page is written (TPartFile), and "Printing
// page n of m" in a progress window whose Cancel stops the print.
#pragma once

#include "controls/Dialogs.h"
#include "platform/WholeFile.h"

#include <QString>

#include <chrono>
#include <memory>
#include <string>

class QPainter;
class QPrinter;

// A base name a file can have: separators, control characters, the
// characters a file name cannot hold and a leading dot become "_"; "Detail"
// for an empty name.
std::string SafeFileName(const std::string& base);

// Where a document or report prints: the program's printer, or, when no
// printer is installed, a PDF printer (owned by pdf, Letter paper as the
// report lays out) writing the file chosen in the save dialog ("Print to
// File", title + ".pdf" proposed). Null when the dialog was cancelled.
QPrinter* ChoosePrintTarget(const std::string& title, std::unique_ptr<QPrinter>& pdf);

class TPrintJob {
 public:
  // title: the job's name (the document name, and the PDF file proposed).
  explicit TPrintJob(const std::string& title);
  ~TPrintJob();
  TPrintJob(const TPrintJob&) = delete;
  TPrintJob& operator=(const TPrintJob&) = delete;

  // Chooses the printer (ChoosePrintTarget); a PDF goes to a hidden file
  // beside the chosen one. False when the dialog was cancelled; raises
  // std::runtime_error ("Unable to write file: <path>") when the hidden
  // file cannot be made.
  bool Choose();
  QPrinter* Printer() const { return FPrinter; }
  // True when the print goes to a PDF file, which is then FileName.
  bool ToFile() const { return FPdf != nullptr; }
  std::string FileName() const { return FPart ? FPart->Path() : std::string(); }

  // Starts the progress ("Printing...", shown after showAfterMs) with the
  // Cancel button and the note of what it does.
  void Start(int pages, int showAfterMs);
  // After each page: "Printing page n of m" ("of about m" while the count is
  // an estimate, as for a document laid out a part at a time) and the gauge, at the first and the last page and at most
  // every 100 ms between, with the pending events (once the window shows,
  // only its Cancel takes input; before, user input waits).
  void PageDone(int page, int pages, bool estimate = false);
  bool Cancelled() const { return FCancelled; }
  TProgressForm& Progress() { return FProgress; }
  // Ends the painting of the print. A print not cancelled whose painter
  // could not end (the printer or the PDF file failed) raises
  // std::runtime_error ("Unable to finish printing: <printer or file>").
  void End(QPainter& painter);
  // Ends the progress; a PDF written whole takes the chosen name. A PDF that
  // is not whole (its writing failed: no end of file mark) or cannot take
  // the name raises "Unable to write file: <path>". A cancelled or failed
  // print leaves no file under the chosen name.
  void Finish(bool whole);

 private:
  std::string FTitle;
  std::unique_ptr<QPrinter> FPdf;
  QPrinter* FPrinter = nullptr;
  std::unique_ptr<TPartFile> FPart;
  TProgressForm FProgress;
  bool FCancelled = false;
  std::chrono::steady_clock::time_point FShown;
};
