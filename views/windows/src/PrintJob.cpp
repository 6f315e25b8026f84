#include "views/PrintJob.h"

#include "controls/QtDialogService.h"
#include "platform/DialogService.h"
#include "platform/QtText.h"

#include <QCoreApplication>
#include <QIODevice>
#include <QPainter>
#include <QPageSize>
#include <QPdfWriter>
#include <QPrinter>
#include <QPrinterInfo>
#include <QProgressBar>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

std::string SafeFileName(const std::string& base) {
  std::string name = base;
  for (char& c : name)
    if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == ':' || c == '*' || c == '?' || c == '"' ||
        c == '<' || c == '>' || c == '|')
      c = '_';
  if (!name.empty() && name[0] == '.') name[0] = '_';
  return name.empty() ? "Detail" : name;
}

// The PDF's file: the writer's bytes go to the hidden file of the job
// (TPartFile), whose first write that fails (a full disk) is noted with the
// system's reason.
class TPrintJob::TPdfFile : public QIODevice {
 public:
  explicit TPdfFile(TPartFile& part) : FPart(part) {}
  bool isSequential() const override { return true; }
  bool Failed() const { return !FReason.empty(); }
  const std::string& Reason() const { return FReason; }
  // Whether the PDF was written to its end: its last bytes hold the end of
  // file mark, which a writer that stopped on the way leaves out.
  bool Whole() const { return FTail.find("%%EOF") != std::string::npos; }

 protected:
  qint64 readData(char*, qint64) override { return -1; }
  qint64 writeData(const char* data, qint64 length) override {
    if (Failed()) return -1;
    try {
      FPart.Write(data, size_t(length));
    } catch (const EFileWriteError& error) {
      FReason = error.Reason();
      return -1;
    }
    FTail.append(data, size_t(length));
    if (FTail.size() > 64) FTail.erase(0, FTail.size() - 32);
    return length;
  }

 private:
  TPartFile& FPart;
  std::string FReason, FTail;
};

namespace {

// The resolution a PDF printer lays out at (the report's layout where no
// printer is installed): the PDF writer takes it, so the pages are laid out
// as they were measured.
int PdfPrinterResolution() {
  static const int resolution = [] {
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    return printer.resolution();
  }();
  return resolution;
}

}   // namespace

TPrintJob::TPrintJob(const std::string& title, const std::string& fileName)
    : FTitle(title), FFileName(fileName.empty() ? title : fileName) {}

TPrintJob::~TPrintJob() {
  FProgress.StopProgress();
  FWriter.reset();
  FFile.reset();
}

bool TPrintJob::Choose() {
  if (!QPrinterInfo::availablePrinters().isEmpty()) {
    FPrinter = &KestroPrinter();
    FPrinter->setDocName(Q(FTitle));
    return true;
  }
  // No printer installed: the document goes to a PDF file.
  TFileDialogRequest request;
  request.Caption = "Print to File";
  request.FileName = SafeFileName(FFileName) + ".pdf";
  request.Filter = "PDF Files (*.pdf)";
  const std::optional<TSaveFileChoice> chosen = DialogService().SaveFile(request);
  if (!chosen) return false;
  ToFile(chosen->Path);
  return true;
}

void TPrintJob::ToFile(const std::string& path) {
  FPrinter = nullptr;
  try {
    FPart = std::make_unique<TPartFile>(path);
  } catch (const EFileWriteError& error) {
    throw std::runtime_error("Unable to write file: " + path + " (" + error.Reason() + ")");
  }
  FFile = std::make_unique<TPdfFile>(*FPart);
  FFile->open(QIODevice::WriteOnly | QIODevice::Unbuffered);
  FWriter = std::make_unique<QPdfWriter>(FFile.get());
  FWriter->setResolution(PdfPrinterResolution());
  FWriter->setPageSize(QPageSize(QPageSize::Letter));
  FWriter->setPageMargins(QMarginsF(0, 0, 0, 0));
  FWriter->setTitle(Q(FTitle));
  FWriter->setCreator(QCoreApplication::applicationName());
}

QPagedPaintDevice* TPrintJob::Device() const {
  if (FWriter) return FWriter.get();
  return FPrinter;
}

int TPrintJob::Resolution() const { return FWriter ? FWriter->resolution() : FPrinter ? FPrinter->resolution() : 0; }

void TPrintJob::CheckWritten() {
  if (!FFile) return;
  // The writer hands its bytes over as each page is drawn: a full disk is
  // told at the page after it filled.
  if (FFile->Failed())
    throw std::runtime_error("Unable to write file: " + FPart->Path() + " (" + FFile->Reason() + ")");
}

void TPrintJob::Start(int pages, int showAfterMs) {
  FProgress.Timer()->setInterval(std::max(showAfterMs, 0));
  FProgress.StartProgress("Printing...", &FCancelled, pages);
  FProgress.SetText("Printing...");
  FProgress.SetNote(ToFile() ? "Cancel stops printing; no file is written." : "Cancel stops printing.");
  FShown = {};
}

void TPrintJob::PageDone(int page, int pages, bool estimate) {
  CheckWritten();
  const auto now = std::chrono::steady_clock::now();
  if (page != 1 && page != pages && now - FShown < std::chrono::milliseconds(100)) return;
  FShown = now;
  FProgress.SetText(QString(estimate ? "Printing page %1 of about %2" : "Printing page %1 of %2").arg(page).arg(pages));
  if (FProgress.Gauge()->maximum() != pages) FProgress.Gauge()->setRange(0, pages);
  FProgress.Gauge()->setValue(page);
  // Once shown the window is modal: only its Cancel takes input.
  QCoreApplication::processEvents(FProgress.isVisible() ? QEventLoop::AllEvents : QEventLoop::ExcludeUserInputEvents);
}

void TPrintJob::End(QPainter& painter) {
  const bool ended = painter.end();
  if (FCancelled) return;
  CheckWritten();
  if (ended) return;
  const std::string where = FPart ? FPart->Path() : S(FPrinter ? FPrinter->printerName() : QString());
  throw std::runtime_error("Unable to finish printing: " + where);
}

void TPrintJob::Finish(bool whole) {
  FProgress.StopProgress();
  if (!FPart) return;
  // The writer's last bytes reach the file before it is judged.
  FWriter.reset();
  const bool failed = FFile && FFile->Failed();
  const bool cut = FFile && !FFile->Whole();
  const std::string reason = FFile ? FFile->Reason() : std::string();
  if (FFile) FFile->close();
  if (!whole || FCancelled) {
    FPart->Drop();
    return;
  }
  if (failed) {
    FPart->Drop();
    throw std::runtime_error("Unable to write file: " + FPart->Path() + " (" + reason + ")");
  }
  if (cut) {
    FPart->Drop();
    throw std::runtime_error("Unable to write file: " + FPart->Path());
  }
  // Its bytes on the disk, then its name.
  try {
    FPart->Commit();
  } catch (const EFileWriteError& error) {
    throw std::runtime_error("Unable to write file: " + FPart->Path() + " (" + error.Reason() + ")");
  }
}
