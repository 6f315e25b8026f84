#include "views/PrintJob.h"

#include "controls/QtDialogService.h"
#include "platform/DialogService.h"
#include "platform/QtText.h"

#include <QCoreApplication>
#include <QFile>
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

// The PDF's file: it notes the first write that failed (a full disk), and
// the failures a test makes where no full disk can be had.
class TPrintJob::TPdfFile : public QFile {
 public:
  using QFile::QFile;
  bool Failed() const { return FFailed || error() != QFileDevice::NoError; }
  std::string Reason() const {
    if (error() != QFileDevice::NoError) return S(errorString());
    return FFailed ? std::strerror(ENOSPC) : std::string();
  }

 protected:
  qint64 writeData(const char* data, qint64 length) override {
    if (FFailed || PartWriteFails(S(fileName()), FWritten + length)) {
      FFailed = true;
      return -1;
    }
    const qint64 written = QFile::writeData(data, length);
    if (written != length) FFailed = true;
    if (written > 0) FWritten += written;
    return written;
  }

 private:
  bool FFailed = false;
  int64_t FWritten = 0;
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

TPrintJob::TPrintJob(const std::string& title) : FTitle(title) {}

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
  request.FileName = SafeFileName(FTitle) + ".pdf";
  request.Filter = "PDF Files (*.pdf)";
  const std::optional<TSaveFileChoice> chosen = DialogService().SaveFile(request);
  if (!chosen) return false;
  FPart = std::make_unique<TPartFile>(chosen->Path);
  FFile = std::make_unique<TPdfFile>(Q(FPart->Part()));
  if (!FFile->open(QIODevice::WriteOnly | QIODevice::Truncate))
    throw std::runtime_error("Unable to write file: " + FPart->Path());
  FWriter = std::make_unique<QPdfWriter>(FFile.get());
  FWriter->setResolution(PdfPrinterResolution());
  FWriter->setPageSize(QPageSize(QPageSize::Letter));
  FWriter->setPageMargins(QMarginsF(0, 0, 0, 0));
  FWriter->setTitle(Q(FTitle));
  FWriter->setCreator(QCoreApplication::applicationName());
  return true;
}

QPagedPaintDevice* TPrintJob::Device() const {
  if (FWriter) return FWriter.get();
  return FPrinter;
}

int TPrintJob::Resolution() const { return FWriter ? FWriter->resolution() : FPrinter ? FPrinter->resolution() : 0; }

void TPrintJob::CheckWritten() {
  if (!FFile) return;
  // What the pages before wrote reaches the disk now: a full disk is told
  // at the page after it filled.
  if (!FFile->Failed()) FFile->flush();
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

namespace {

// Whether a PDF file was written to its end: its last bytes hold the end of
// file mark. A write that failed on the way (a full disk) leaves it out.
bool PdfWhole(const std::string& path) {
  QFile file(Q(path));
  if (!file.open(QIODevice::ReadOnly) || file.size() < 16) return false;
  file.seek(std::max<qint64>(0, file.size() - 32));
  return file.readAll().contains("%%EOF");
}

}   // namespace

void TPrintJob::Finish(bool whole) {
  FProgress.StopProgress();
  if (!FPart) return;
  // The writer's last bytes reach the file before it is judged.
  FWriter.reset();
  bool failed = false;
  std::string reason;
  if (FFile) {
    if (!FFile->Failed()) FFile->flush();
    failed = FFile->Failed();
    reason = FFile->Reason();
    FFile->close();
  }
  if (!whole || FCancelled) {
    FPart->Drop();
    return;
  }
  if (failed) {
    FPart->Drop();
    throw std::runtime_error("Unable to write file: " + FPart->Path() + " (" + reason + ")");
  }
  if (!PdfWhole(FPart->Part())) {
    FPart->Drop();
    throw std::runtime_error("Unable to write file: " + FPart->Path());
  }
  FPart->Commit();
}
