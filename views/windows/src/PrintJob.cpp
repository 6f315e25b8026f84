#include "views/PrintJob.h"

#include "controls/QtDialogService.h"
#include "platform/DialogService.h"
#include "platform/QtText.h"

#include <QCoreApplication>
#include <QFile>
#include <QPainter>
#include <QPageSize>
#include <QPrinter>
#include <QPrinterInfo>
#include <QProgressBar>
#include <QTimer>

#include <algorithm>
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

QPrinter* ChoosePrintTarget(const std::string& title, std::unique_ptr<QPrinter>& pdf) {
  if (!QPrinterInfo::availablePrinters().isEmpty()) return &KestroPrinter();
  // No printer installed: the document goes to a PDF file.
  TFileDialogRequest request;
  request.Caption = "Print to File";
  request.FileName = SafeFileName(title) + ".pdf";
  request.Filter = "PDF Files (*.pdf)";
  const std::optional<TSaveFileChoice> chosen = DialogService().SaveFile(request);
  if (!chosen) return nullptr;
  pdf = std::make_unique<QPrinter>(QPrinter::HighResolution);
  pdf->setOutputFormat(QPrinter::PdfFormat);
  pdf->setPageSize(QPageSize(QPageSize::Letter));
  pdf->setOutputFileName(Q(chosen->Path));
  return pdf.get();
}

TPrintJob::TPrintJob(const std::string& title) : FTitle(title) {}

TPrintJob::~TPrintJob() { FProgress.StopProgress(); }

bool TPrintJob::Choose() {
  FPrinter = ChoosePrintTarget(FTitle, FPdf);
  if (!FPrinter) return false;
  FPrinter->setDocName(Q(FTitle));
  if (FPdf) {
    FPart = std::make_unique<TPartFile>(S(FPdf->outputFileName()));
    FPdf->setOutputFileName(Q(FPart->Part()));
  }
  return true;
}

void TPrintJob::Start(int pages, int showAfterMs) {
  FProgress.Timer()->setInterval(std::max(showAfterMs, 0));
  FProgress.StartProgress("Printing...", &FCancelled, pages);
  FProgress.SetText("Printing...");
  FProgress.SetNote(ToFile() ? "Cancel stops printing; no file is written." : "Cancel stops printing.");
  FShown = {};
}

void TPrintJob::PageDone(int page, int pages, bool estimate) {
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
  if (painter.end() || FCancelled) return;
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
  if (!whole || FCancelled) {
    FPart->Drop();
    return;
  }
  if (!PdfWhole(FPart->Part())) {
    FPart->Drop();
    throw std::runtime_error("Unable to write file: " + FPart->Path());
  }
  FPart->Commit();
}
