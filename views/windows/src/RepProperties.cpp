#include "views/RepProperties.h"

#include "client/ClientServices.h"
#include "data/MsgBox.h"
#include "platform/DialogService.h"
#include "platform/QtText.h"

#include <QButtonGroup>
#include <QCoreApplication>
#include <QEvent>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

TMeasureCheck CheckReportMeasures(const std::array<std::string, ReportMeasureCount>& texts, int ppi, int pageWidth,
                                  int pageHeight) {
  std::array<long long, ReportMeasureCount> pixels{};
  for (int i = 0; i < ReportMeasureCount; ++i) {
    double inches = 0;
    if (!ParseInches(texts[size_t(i)], inches)) return {i, "Invalid Value"};
    const double value = std::round(double(ppi) * inches);
    pixels[size_t(i)] = value > 1e12 ? (long long)1e12 : (long long)value;
  }
  const long long inch = ppi;
  const long long heightLimit = pageHeight - 2 * inch;
  const long long widthLimit = pageWidth - 2 * inch;
  auto limit = [&](int measure) -> long long {
    switch (measure) {
      case rmTopMargin:
      case rmBottomMargin:
      case rmHeaderOffset:
      case rmFooterOffset:
        return heightLimit;
      case rmLeftMargin:
      case rmRightMargin:
        return widthLimit;
      default:
        return inch;
    }
  };
  for (int i = 0; i < ReportMeasureCount; ++i)
    if (pixels[size_t(i)] > limit(i)) return {i, "Value too large."};
  // The sums: the largest value of a sum that passes (the first on a tie).
  auto largest = [&](std::initializer_list<int> measures) {
    int best = *measures.begin();
    for (int m : measures)
      if (pixels[size_t(m)] > pixels[size_t(best)]) best = m;
    return best;
  };
  const long long vertical =
      pixels[rmTopMargin] + pixels[rmBottomMargin] + pixels[rmHeaderOffset] + pixels[rmFooterOffset];
  if (vertical > heightLimit)
    return {largest({rmTopMargin, rmBottomMargin, rmHeaderOffset, rmFooterOffset}), "Value too large."};
  if (pixels[rmLeftMargin] + pixels[rmRightMargin] > widthLimit)
    return {largest({rmLeftMargin, rmRightMargin}), "Value too large."};
  return {};
}

namespace {

const char* const MeasureLabels[ReportMeasureCount] = {"Top",     "Bottom",  "Left",          "Right",
                                                       "Spacing", "Spacing", "Header Offset", "Footer Offset"};
const char* const MeasureNames[ReportMeasureCount] = {"TopEdit",          "BottomEdit",      "LeftEdit",
                                                      "RightEdit",        "RowSpacingEdit",  "ColSpacingEdit",
                                                      "HeaderOffsetEdit", "FooterOffsetEdit"};
const char* const InsertHints[HeaderFooterMacroCount] = {"Insert Short Date",  "Insert Long Date",  "Insert Time",
                                                         "Insert Page Number", "Insert Page Count", "Insert User Name",
                                                         "Insert File Name",   "Insert File Path"};
const char* const InsertCaptions[HeaderFooterMacroCount] = {"Date",  "Long Date", "Time", "Page #",
                                                            "Pages", "User",      "File", "Path"};
// The buttons' order on the page: page number, page count, short date, long
// date, time, user, file name, file path.
const int InsertOrder[HeaderFooterMacroCount] = {hfPage, hfPageCount, hfDate, hfDateLong,
                                                 hfTime, hfUserName,  hfFile, hfFileLong};
const char* const LineCaptions[4] = {"Horizontal Lines", "Vertical Lines", "Outer Box", "Column Heading Underline"};

QString FontSampleText(const QFont& font) {
  return QString("%1 %2%3%4")
      .arg(font.family())
      .arg(font.pointSize())
      .arg(font.bold() ? " Bold" : "")
      .arg(font.italic() ? " Italic" : "");
}

// A sample names its font and is drawn in it.
void ShowFontSample(QLabel* sample, const QFont& font) {
  sample->setFont(font);
  sample->setText(FontSampleText(font));
}

QString BoxText(const std::vector<std::string>& lines) {
  QStringList list;
  for (const std::string& line : lines) list << Q(line);
  return list.join('\n');
}

std::vector<std::string> BoxLines(const QPlainTextEdit& box) {
  std::vector<std::string> lines;
  const QString text = box.toPlainText();
  if (text.isEmpty()) return lines;
  for (const QString& line : text.split('\n')) lines.push_back(S(line));
  return lines;
}

// The font dialog through the dialog service: the name, size and style are
// taken; the colour stays black.
bool PickFont(const std::string& caption, QFont& font) {
  TFontChoice choice;
  choice.Family = S(font.family());
  choice.PointSize = font.pointSize();
  choice.Bold = font.bold();
  choice.Italic = font.italic();
  if (!DialogService().ChooseFont(caption, choice)) return false;
  if (!choice.Family.empty()) font.setFamily(Q(choice.Family));
  if (choice.PointSize > 0) font.setPointSize(choice.PointSize);
  font.setBold(choice.Bold);
  font.setItalic(choice.Italic);
  return true;
}

}   // namespace

TRepProperties::TRepProperties(TPrtImage& report) : QDialog(nullptr), FReport(report) {
  setObjectName("RepProperties");
  setWindowTitle("Report Properties");
  setWindowFlag(Qt::Window, true);
  setFixedSize(579, 455);
  auto* layout = new QVBoxLayout(this);
  FPages = new QTabWidget(this);
  FPages->setObjectName("PageControl");
  FPages->addTab(BuildPagePage(), " Page ");
  FPages->addTab(BuildFontsPage(), " Fonts ");
  FPages->addTab(BuildLinesPage(), " Lines ");
  FPages->addTab(BuildBoxesPage(false), " Header ");
  FPages->addTab(BuildBoxesPage(true), " Footer ");
  layout->addWidget(FPages, 1);

  // The insert buttons and the box font button: one panel that moves to
  // the Header or Footer page when that page is shown.
  FInsertPanel = new QWidget(this);
  FInsertPanel->setObjectName("InsertPanel");
  auto* insertLayout = new QHBoxLayout(FInsertPanel);
  insertLayout->setContentsMargins(0, 0, 0, 0);
  for (int macro : InsertOrder) {
    auto* button = new QToolButton(FInsertPanel);
    button->setObjectName(QString("Insert%1").arg(macro));
    button->setText(InsertCaptions[macro]);
    button->setToolTip(InsertHints[macro]);
    button->setFocusPolicy(Qt::NoFocus);
    connect(button, &QToolButton::clicked, this, [this, macro] { InsertMacro(macro); });
    FInsert[size_t(macro)] = button;
    insertLayout->addWidget(button);
  }
  auto* fontButton = new QToolButton(FInsertPanel);
  fontButton->setObjectName("BoxFontButton");
  fontButton->setText("Font");
  fontButton->setToolTip("Changes Font");
  fontButton->setFocusPolicy(Qt::NoFocus);
  connect(fontButton, &QToolButton::clicked, this, [this] { ChooseBoxFont(); });
  insertLayout->addWidget(fontButton);
  insertLayout->addStretch(1);
  FInsertPanel->hide();

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  auto* ok = new QPushButton("OK", this);
  ok->setObjectName("OKButton");
  auto* cancel = new QPushButton("Cancel", this);
  cancel->setObjectName("CancelButton");
  auto* apply = new QPushButton("&Apply", this);
  apply->setObjectName("ApplyButton");
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  buttons->addWidget(apply);
  layout->addLayout(buttons);
  connect(ok, &QPushButton::clicked, this, [this] { OkClick(); });
  connect(cancel, &QPushButton::clicked, this, [this] { hide(); });
  connect(apply, &QPushButton::clicked, this, [this] { Apply(); });
  connect(FPages, &QTabWidget::currentChanged, this, [this](int index) { PageChanged(index); });
}

QWidget* TRepProperties::BuildPagePage() {
  auto* page = new QWidget;
  auto* layout = new QVBoxLayout(page);
  auto group = [&](const char* caption, std::initializer_list<int> measures) {
    auto* box = new QGroupBox(caption, page);
    auto* form = new QFormLayout(box);
    for (int m : measures) {
      auto* edit = new QLineEdit(box);
      edit->setObjectName(MeasureNames[m]);
      edit->setMaxLength(int(MaxMeasureLength));
      FMeasures[size_t(m)] = edit;
      form->addRow(QString(MeasureLabels[m]) + " (inches)", edit);
    }
    layout->addWidget(box);
  };
  group("Page Margins", {rmTopMargin, rmBottomMargin, rmLeftMargin, rmRightMargin});
  group("Line", {rmRowSpacing});
  group("Column", {rmColSpacing});
  group("Header and Footer Offsets", {rmHeaderOffset, rmFooterOffset});
  layout->addStretch(1);
  return page;
}

QWidget* TRepProperties::BuildFontsPage() {
  auto* page = new QWidget;
  auto* layout = new QFormLayout(page);
  auto* title = new QPushButton("Title Font", page);
  title->setObjectName("TitleFontButton");
  FTitleSample = new QLabel(page);
  FTitleSample->setObjectName("TitleSample");
  auto* line = new QPushButton("Line Font", page);
  line->setObjectName("LineFontButton");
  FLineSample = new QLabel(page);
  FLineSample->setObjectName("LineSample");
  layout->addRow(title, FTitleSample);
  layout->addRow(line, FLineSample);
  connect(title, &QPushButton::clicked, this, [this] { ChooseFont(true); });
  connect(line, &QPushButton::clicked, this, [this] { ChooseFont(false); });
  return page;
}

QWidget* TRepProperties::BuildLinesPage() {
  auto* page = new QWidget;
  auto* layout = new QVBoxLayout(page);
  for (int i = 0; i < 4; ++i) {
    auto* box = new QGroupBox(LineCaptions[i], page);
    auto* row = new QHBoxLayout(box);
    auto* group = new QButtonGroup(box);
    FShow[size_t(i)] = new QRadioButton(" Show", box);
    FHide[size_t(i)] = new QRadioButton(" Hide", box);
    FShow[size_t(i)]->setObjectName(QString("Show%1").arg(i));
    FHide[size_t(i)]->setObjectName(QString("Hide%1").arg(i));
    group->addButton(FShow[size_t(i)]);
    group->addButton(FHide[size_t(i)]);
    row->addWidget(FShow[size_t(i)]);
    row->addWidget(FHide[size_t(i)]);
    row->addStretch(1);
    layout->addWidget(box);
    if (i == rlRowLines) connect(FShow[0], &QRadioButton::toggled, this, [this] { UpdateUnderlineChoice(); });
  }
  layout->addStretch(1);
  return page;
}

QWidget* TRepProperties::BuildBoxesPage(bool footer) {
  auto* page = new QWidget;
  page->setObjectName(footer ? "FooterPage" : "HeaderPage");
  auto* layout = new QVBoxLayout(page);
  layout->addStretch(0);   // the insert panel goes first when the page shows
  auto* boxes = new QHBoxLayout;
  const char* places[3] = {"Left", "Center", "Right"};
  for (int i = 0; i < 3; ++i) {
    auto* column = new QVBoxLayout;
    column->addWidget(new QLabel(QString("%1 (Page %2)").arg(places[i], footer ? "Footer" : "Header"), page));
    auto* box = new QPlainTextEdit(page);
    box->setObjectName(QString("%1%2").arg(footer ? "Footer" : "Header", places[i]));
    box->setLineWrapMode(QPlainTextEdit::NoWrap);
    box->installEventFilter(this);
    FBoxes[size_t(footer ? 3 + i : i)] = box;
    column->addWidget(box);
    boxes->addLayout(column);
  }
  layout->addLayout(boxes, 1);
  return page;
}

bool TRepProperties::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::FocusIn)
    if (auto* box = qobject_cast<QPlainTextEdit*>(watched)) FLastBox = box;
  return QDialog::eventFilter(watched, event);
}

void TRepProperties::PageChanged(int index) {
  if (index != 3 && index != 4) return;
  QWidget* page = FPages->widget(index);
  auto* layout = static_cast<QVBoxLayout*>(page->layout());
  FInsertPanel->setParent(page);
  layout->insertWidget(0, FInsertPanel);
  FInsertPanel->show();
  QPlainTextEdit* left = Box(index == 4, 0);
  FLastBox = left;
  left->setFocus();
}

void TRepProperties::InsertMacro(int macro) {
  if (macro < 0 || macro >= HeaderFooterMacroCount) return;
  QPlainTextEdit* box = FLastBox ? FLastBox.data() : Box(FPages->currentIndex() == 4, 0);
  // Straight into the box at its caret: the clipboard is left alone.
  box->insertPlainText(HeaderFooterMacros[size_t(macro)]);
  box->setFocus();
}

void TRepProperties::ChooseFont(bool title) {
  QFont& font = title ? FTitleFont : FLineFont;
  if (!PickFont(title ? "Title Font" : "Line Font", font)) return;
  ShowFontSample(title ? FTitleSample : FLineSample, font);
}

void TRepProperties::ChooseBoxFont() {
  QPlainTextEdit* box = FLastBox ? FLastBox.data() : Box(FPages->currentIndex() == 4, 0);
  const auto at = std::find(FBoxes.begin(), FBoxes.end(), box);
  if (at == FBoxes.end()) return;
  QFont& font = FBoxFonts[size_t(at - FBoxes.begin())];
  if (PickFont("Font", font)) box->setFont(font);
}

void TRepProperties::UpdateUnderlineChoice() {
  const bool rowLines = FShow[rlRowLines]->isChecked();
  FShow[rlHeadingUnderline]->setEnabled(!rowLines);
  FHide[rlHeadingUnderline]->setEnabled(!rowLines);
}

void TRepProperties::ShowFormat() {
  const TReportFormat& format = FReport.Format();
  for (int i = 0; i < ReportMeasureCount; ++i) FMeasures[size_t(i)]->setText(Q(format.Measures[size_t(i)]));
  FTitleFont = format.TitleFont;
  FLineFont = format.LineFont;
  ShowFontSample(FTitleSample, FTitleFont);
  ShowFontSample(FLineSample, FLineFont);
  const bool lines[4] = {format.RowLines, format.ColLines, format.OuterBox, format.HeadingUnderline};
  for (int i = 0; i < 4; ++i) (lines[i] ? FShow[size_t(i)] : FHide[size_t(i)])->setChecked(true);
  UpdateUnderlineChoice();
  const THeaderFooter* halves[2] = {&format.HeaderFooter.Header, &format.HeaderFooter.Footer};
  for (int h = 0; h < 2; ++h)
    for (int b = 0; b < 3; ++b) {
      const THeaderFooterBlock& block = halves[h]->Blocks[size_t(b)];
      QPlainTextEdit* box = Box(h == 1, b);
      box->setPlainText(BoxText(block.Lines));
      FBoxFonts[size_t(h * 3 + b)] = block.Font;
      box->setFont(block.Font);
    }
}

bool TRepProperties::Apply() {
  setEnabled(false);
  std::array<std::string, ReportMeasureCount> texts;
  for (int i = 0; i < ReportMeasureCount; ++i) texts[size_t(i)] = S(FMeasures[size_t(i)]->text().trimmed());
  const int ppi = FReport.PrinterPPI() > 0 ? FReport.PrinterPPI() : 300;
  const int width = FReport.PrinterPageWidth() > 0 ? FReport.PrinterPageWidth() : int(8.5 * ppi);
  const int height = FReport.PrinterPageHeight() > 0 ? FReport.PrinterPageHeight() : 11 * ppi;
  const TMeasureCheck check = CheckReportMeasures(texts, ppi, width, height);
  setEnabled(true);
  if (check.Index >= 0) {
    ShowMsgBox("Invalid Value", check.Message, mtError, 0, mbOK);
    if (FPages->currentIndex() != 0) FPages->setCurrentIndex(0);
    FMeasures[size_t(check.Index)]->setFocus();
    FMeasures[size_t(check.Index)]->selectAll();
    return false;
  }
  TReportFormat& format = FReport.Format();
  for (int i = 0; i < ReportMeasureCount; ++i)
    format.Measures[size_t(i)] = texts[size_t(i)].substr(0, MaxMeasureLength);
  format.TitleFont = FTitleFont;
  format.LineFont = FLineFont;
  format.RowLines = FShow[rlRowLines]->isChecked();
  format.ColLines = FShow[rlColLines]->isChecked();
  format.OuterBox = FShow[rlOuterBox]->isChecked();
  format.HeadingUnderline = FShow[rlHeadingUnderline]->isChecked();
  THeaderFooter* halves[2] = {&format.HeaderFooter.Header, &format.HeaderFooter.Footer};
  for (int h = 0; h < 2; ++h)
    for (int b = 0; b < 3; ++b) {
      THeaderFooterBlock& block = halves[h]->Blocks[size_t(b)];
      block.Lines = BoxLines(*Box(h == 1, b));
      block.Font = FBoxFonts[size_t(h * 3 + b)];
    }
  FReport.TakeCentreHeaderAsTitle();
  TFormMessageEvent message(WM_USER, 0);
  QCoreApplication::sendEvent(&FReport, &message);
  return true;
}

void TRepProperties::OkClick() {
  if (Apply()) hide();
}
