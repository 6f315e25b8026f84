// The Report Properties dialog. The measures are judged one at a time as
// their edits are left (each beside the good values of the others), and all
// together on Apply; the format the dialog opened with is kept for Cancel.
#include "views/RepProperties.h"

#include "TypedSetting.h"

#include "client/ClientServices.h"
#include "data/MsgBox.h"
#include "data/VeskUtil.h"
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

namespace {

const char* const MeasureLabels[ReportMeasureCount] = {"Top Margin",     "Bottom Margin", "Left Margin",
                                                       "Right Margin",   "Line Spacing",  "Column Spacing",
                                                       "Header Offset",  "Footer Offset"};

// The four measures that share the page height. With Horizontal it splits the measures in three:
// the two spacings are in neither group and get a limit of their own.
bool Vertical(int measure) {
  return measure == rmTopMargin || measure == rmBottomMargin || measure == rmHeaderOffset ||
         measure == rmFooterOffset;
}
bool Horizontal(int measure) { return measure == rmLeftMargin || measure == rmRightMargin; }

// The measures in pixels; a text that is no measure counts as 0.
std::array<long long, ReportMeasureCount> MeasurePixels(const std::array<std::string, ReportMeasureCount>& texts,
                                                        int ppi) {
  // Starts at zero for each measure, so a text that cannot be read takes no room from the others.
  std::array<long long, ReportMeasureCount> pixels{};
  for (int i = 0; i < ReportMeasureCount; ++i) {
    double inches = 0;
    if (!ParseInches(texts[size_t(i)], inches)) continue;
    const double value = std::round(double(ppi) * inches);
    // Capped before the cast, since a double beyond the range of long long has no defined result;
    // four capped values still add up without overflow. At 300 ppi, 0.5 inch gives 150 pixels.
    pixels[size_t(i)] = value > 1e12 ? (long long)1e12 : (long long)value;
  }
  return pixels;
}

// The pixels a measure may take beside the others: the page's height less
// two inches for the margins and offsets above and below the lines, its
// width less two inches for the side margins, an inch for a spacing.
long long MeasureRoom(const std::array<long long, ReportMeasureCount>& pixels, int measure, int ppi, int pageWidth,
                      int pageHeight) {
  long long room = ppi;
  if (Vertical(measure) || Horizontal(measure)) {
    const bool vertical = Vertical(measure);
    // On a page of 2550 by 3300 pixels at 300 ppi, the side margins share 2550 - 600 = 1950; with
    // a right margin of 300, the left one may take 1650, which is 5.5 inches.
    room = (vertical ? pageHeight : pageWidth) - 2LL * ppi;
    for (int other = 0; other < ReportMeasureCount; ++other)
      if (other != measure && (vertical ? Vertical(other) : Horizontal(other))) room -= pixels[size_t(other)];
  }
  // The others may already take more than the page gives; the room is then 0 and not negative.
  return std::max(0LL, room);
}

std::string RoomReason(long long room, int ppi) {
  // Down to the hundredth: every number the words allow is taken.
  const double inches = std::floor(double(room) * 100.0 / double(std::max(1, ppi))) / 100.0;
  return "type a number of inches " + RangeText(0, inches);
}

}   // namespace

const char* MeasureLabel(int measure) {
  return measure >= 0 && measure < ReportMeasureCount ? MeasureLabels[measure] : "";
}

// Judges one measure beside the seven others and returns the reason for refusing it, or an empty
// string if it is good. The measure is used as an index unchecked, so it must lie within
// ReportMeasureCount.
std::string MeasureRefusal(const std::array<std::string, ReportMeasureCount>& texts, int measure, int ppi,
                           int pageWidth, int pageHeight) {
  const std::array<long long, ReportMeasureCount> pixels = MeasurePixels(texts, ppi);
  const long long room = MeasureRoom(pixels, measure, ppi, pageWidth, pageHeight);
  double inches = 0;
  if (!ParseInches(texts[size_t(measure)], inches) || pixels[size_t(measure)] > room) return RoomReason(room, ppi);
  return {};
}

// Judges all measures together in three passes: can each text be read, does each value fit alone,
// do the sums fit. The first failure is returned with its measure's index and message; the caller
// takes an Index of 0 or more as a refusal.
TMeasureCheck CheckReportMeasures(const std::array<std::string, ReportMeasureCount>& texts, int ppi, int pageWidth,
                                  int pageHeight) {
  // The reason comes from MeasureRefusal, so the range it names is what the other measures leave
  // and not the bare page limit.
  auto refuse = [&](int measure) {
    return TMeasureCheck{measure, RefusalText(MeasureLabels[measure], texts[size_t(measure)],
                                              MeasureRefusal(texts, measure, ppi, pageWidth, pageHeight))};
  };
  double inches = 0;
  // This pass must come first: MeasurePixels counts an unreadable text as 0, which would slip
  // through the limits below.
  for (int i = 0; i < ReportMeasureCount; ++i)
    if (!ParseInches(texts[size_t(i)], inches)) return refuse(i);
  const std::array<long long, ReportMeasureCount> pixels = MeasurePixels(texts, ppi);
  const long long inch = ppi;
  const long long heightLimit = pageHeight - 2 * inch;
  const long long widthLimit = pageWidth - 2 * inch;
  for (int i = 0; i < ReportMeasureCount; ++i) {
    // At 300 ppi on a page of 2550 by 3300 pixels the limits are 2700 for a vertical measure, 1950
    // for a side margin and 300 for a spacing.
    const long long limit = Vertical(i) ? heightLimit : Horizontal(i) ? widthLimit : inch;
    if (pixels[size_t(i)] > limit) return refuse(i);
  }
  // The sums: the largest value of a sum that passes (the first on a tie).
  auto largest = [&](std::initializer_list<int> measures) {
    int best = *measures.begin();
    for (int m : measures)
      if (pixels[size_t(m)] > pixels[size_t(best)]) best = m;
    return best;
  };
  // Each value can fit alone while the sum does not: top 1500, bottom 900 and two offsets of 200
  // make 2800, over a limit of 2700. The top margin is the largest and is refused, with 2700 -
  // 1300 = 1400 pixels, or 4.66 inches, as its range.
  const long long vertical =
      pixels[rmTopMargin] + pixels[rmBottomMargin] + pixels[rmHeaderOffset] + pixels[rmFooterOffset];
  if (vertical > heightLimit) return refuse(largest({rmTopMargin, rmBottomMargin, rmHeaderOffset, rmFooterOffset}));
  if (pixels[rmLeftMargin] + pixels[rmRightMargin] > widthLimit) return refuse(largest({rmLeftMargin, rmRightMargin}));
  return {};
}

namespace {

// In the same order as MeasureLabels, since one measure number picks from both tables.
const char* const MeasureNames[ReportMeasureCount] = {"TopEdit",          "BottomEdit",      "LeftEdit",
                                                      "RightEdit",        "RowSpacingEdit",  "ColSpacingEdit",
                                                      "HeaderOffsetEdit", "FooterOffsetEdit"};
// The hints and captions are picked by macro number, as HeaderFooterMacros is; InsertOrder alone
// decides where a button stands. A new macro needs an entry in each table.
const char* const InsertHints[HeaderFooterMacroCount] = {"Insert Short Date",  "Insert Long Date",  "Insert Time",
                                                         "Insert Page Number", "Insert Page Count", "Insert User Name",
                                                         "Insert File Name",   "Insert File Path"};
const char* const InsertCaptions[HeaderFooterMacroCount] = {"Date",  "Long Date", "Time", "Page #",
                                                            "Pages", "User",      "File", "Path"};
// The buttons' order on the page: page number, page count, short date, long
// date, time, user, file name, file path.
const int InsertOrder[HeaderFooterMacroCount] = {hfPage, hfPageCount, hfDate, hfDateLong,
                                                 hfTime, hfUserName,  hfFile, hfFileLong};
// The position here is also the index into FShow and FHide and into the array of flags in
// ShowFormat, so the orders must stay alike.
const char* const LineCaptions[4] = {"Horizontal Lines", "Vertical Lines", "Outer Box", "Column Heading Underline"};

// Gives, for example, "Arial 10 Bold"; a style that is off adds nothing.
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

// Turns a box back into the lines that BoxText joined. Blank lines between others are kept.
std::vector<std::string> BoxLines(const QPlainTextEdit& box) {
  std::vector<std::string> lines;
  const QString text = box.toPlainText();
  // Splitting an empty text would give one empty line; an empty box must give none.
  if (text.isEmpty()) return lines;
  for (const QString& line : text.split('\n')) lines.push_back(S(line));
  return lines;
}

// The font dialog through the dialog service: the name, size and style are
// taken; the colour stays black.
bool PickFont(const std::string& caption, QFont& font) {
  // The dialog works on a copy, so the caller's font is untouched when the user cancels.
  TFontChoice choice;
  choice.Family = S(font.family());
  choice.PointSize = font.pointSize();
  choice.Bold = font.bold();
  choice.Italic = font.italic();
  if (!DialogService().ChooseFont(caption, choice)) return false;
  if (!choice.Family.empty()) font.setFamily(Q(choice.Family));
  // Qt reports a point size of -1 for a font sized in pixels; a size that is not positive leaves
  // the font's own in place.
  if (choice.PointSize > 0) font.setPointSize(choice.PointSize);
  font.setBold(choice.Bold);
  font.setItalic(choice.Italic);
  return true;
}

}   // namespace

// Builds the controls but loads no values: ShowFormat must run before the dialog is used. The
// report is held by reference and has to outlive the dialog.
TRepProperties::TRepProperties(TPrtImage& report) : QDialog(nullptr), FReport(report) {
  setObjectName("RepProperties");
  setWindowTitle("Report Properties");
  setWindowFlag(Qt::Window, true);
  setFixedSize(579, 455);
  auto* layout = new QVBoxLayout(this);
  FPages = new QTabWidget(this);
  FPages->setObjectName("PageControl");
  // The order of the pages is relied on by number: Apply turns to page 0 for a bad measure,
  // PageChanged looks for 3 and 4, and the box lookups take 4 as the footer.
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
    // Without focus of its own, a button leaves the caret in the box where the macro is to go.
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
  connect(cancel, &QPushButton::clicked, this, [this] { reject(); });
  // Needs both the Cancel button and the settings that BuildPagePage has made, so it cannot move
  // further up.
  for (TTypedSetting* setting : FMeasureSettings) setting->ReadNothingFor(cancel);
  connect(apply, &QPushButton::clicked, this, [this] { Apply(); });
  // Connected after the pages and the insert panel are built, because PageChanged moves that
  // panel.
  connect(FPages, &QTabWidget::currentChanged, this, [this](int index) { PageChanged(index); });
}

QWidget* TRepProperties::BuildPagePage() {
  auto* page = new QWidget;
  auto* layout = new QVBoxLayout(page);
  auto group = [&](const char* caption, std::initializer_list<int> measures) {
    auto* box = new QGroupBox(caption, page);
    auto* form = new QFormLayout(box);
    // The check below is called long after this loop has ended, so it captures the measure number
    // by value.
    for (int m : measures) {
      auto* edit = new QLineEdit(box);
      edit->setObjectName(MeasureNames[m]);
      // The same length that Apply cuts the texts to when it stores them.
      edit->setMaxLength(int(MaxMeasureLength));
      FMeasures[size_t(m)] = edit;
      // Judged beside the good values of the others; written only by Apply.
      FMeasureSettings[size_t(m)] = new TTypedSetting(
          *edit, MeasureLabel(m),
          [this, m](const QString& text) {
            // Only this measure's new text is put among the accepted ones, so a half-typed value
            // in another edit does not count against it. The page metrics are asked for at each
            // check, so a change of printer is noticed.
            std::array<std::string, ReportMeasureCount> texts = MeasureTexts();
            texts[size_t(m)] = S(text.trimmed());
            int ppi = 0, width = 0, height = 0;
            PageMetrics(ppi, width, height);
            return MeasureRefusal(texts, m, ppi, width, height);
          },
          [](const QString&) {});
      form->addRow(QString(MeasureLabel(m)) + " (inches)", edit);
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
    // Each pair has its own group: checking Show clears Hide, and the four pairs do not affect one
    // another.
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
    // The toggled signal comes when Show goes on and when it goes off, so the Hide button needs no
    // connection.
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
    // Lets eventFilter see when the box gets the focus, which is how the insert buttons know their
    // target.
    box->installEventFilter(this);
    // Boxes 0 to 2 belong to the header and 3 to 5 to the footer, so the footer's Center box is 4.
    // FBoxFonts uses the same numbering.
    FBoxes[size_t(footer ? 3 + i : i)] = box;
    column->addWidget(box);
    boxes->addLayout(column);
  }
  layout->addLayout(boxes, 1);
  return page;
}

// Notes the box that last got the focus, for InsertMacro and ChooseBoxFont. The event itself goes
// on to the base class.
bool TRepProperties::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::FocusIn)
    if (auto* box = qobject_cast<QPlainTextEdit*>(watched)) FLastBox = box;
  return QDialog::eventFilter(watched, event);
}

// Brings the one insert panel to the Header or Footer page and makes that page's Left box the
// target; other pages leave the panel where it is.
void TRepProperties::PageChanged(int index) {
  if (index != 3 && index != 4) return;
  QWidget* page = FPages->widget(index);
  // The cast relies on BuildBoxesPage giving the page a QVBoxLayout.
  auto* layout = static_cast<QVBoxLayout*>(page->layout());
  FInsertPanel->setParent(page);
  layout->insertWidget(0, FInsertPanel);
  // Qt hides a widget when its parent changes, so the panel has to be shown again after each move.
  FInsertPanel->show();
  QPlainTextEdit* left = Box(index == 4, 0);
  // Set here and not left to eventFilter, because the focus event does not come while the window
  // is inactive.
  FLastBox = left;
  left->setFocus();
}

void TRepProperties::InsertMacro(int macro) {
  if (macro < 0 || macro >= HeaderFooterMacroCount) return;
  // If no box has had the focus yet, the Left box of the current page takes the macro.
  QPlainTextEdit* box = FLastBox ? FLastBox.data() : Box(FPages->currentIndex() == 4, 0);
  // Straight into the box at its caret: the clipboard is left alone.
  box->insertPlainText(HeaderFooterMacros[size_t(macro)]);
  box->setFocus();
}

// Changes only the dialog's own font and its sample; the report gets the font in Apply.
void TRepProperties::ChooseFont(bool title) {
  QFont& font = title ? FTitleFont : FLineFont;
  if (!PickFont(title ? "Title Font" : "Line Font", font)) return;
  ShowFontSample(title ? FTitleSample : FLineSample, font);
}

void TRepProperties::ChooseBoxFont() {
  QPlainTextEdit* box = FLastBox ? FLastBox.data() : Box(FPages->currentIndex() == 4, 0);
  // The box's position among FBoxes gives the slot of its font. The font is kept there as well as
  // on the box, since Apply reads FBoxFonts.
  const auto at = std::find(FBoxes.begin(), FBoxes.end(), box);
  if (at == FBoxes.end()) return;
  QFont& font = FBoxFonts[size_t(at - FBoxes.begin())];
  if (PickFont("Font", font)) box->setFont(font);
}

// While horizontal lines are shown the underline pair is disabled, but its checked button stays as
// it is, and Apply still stores it.
void TRepProperties::UpdateUnderlineChoice() {
  const bool rowLines = FShow[rlRowLines]->isChecked();
  FShow[rlHeadingUnderline]->setEnabled(!rowLines);
  FHide[rlHeadingUnderline]->setEnabled(!rowLines);
}

// Loads the dialog from the report and takes a copy of the format as the state Cancel goes back
// to. Calling it after an Apply would make the applied format the new starting point.
void TRepProperties::ShowFormat() {
  const TReportFormat& format = FReport.Format();
  FOpenedFormat = format;
  FApplied = false;
  for (int i = 0; i < ReportMeasureCount; ++i) FMeasureSettings[size_t(i)]->Show(Q(format.Measures[size_t(i)]));
  FTitleFont = format.TitleFont;
  FLineFont = format.LineFont;
  ShowFontSample(FTitleSample, FTitleFont);
  ShowFontSample(FLineSample, FLineFont);
  const bool lines[4] = {format.RowLines, format.ColLines, format.OuterBox, format.HeadingUnderline};
  // Checking one button is enough, as the pair's group clears the other.
  for (int i = 0; i < 4; ++i) (lines[i] ? FShow[size_t(i)] : FHide[size_t(i)])->setChecked(true);
  // Called directly because toggled is not sent when the Show button already had the wanted state.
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

// Without usable printer values the page counts as 8.5 by 11 inches at 300 ppi, that is 2550 by
// 3300 pixels. Each value falls back on its own, and a missing width or height is worked out from
// the ppi in use.
void TRepProperties::PageMetrics(int& ppi, int& width, int& height) const {
  ppi = FReport.PrinterPPI() > 0 ? FReport.PrinterPPI() : 300;
  width = FReport.PrinterPageWidth() > 0 ? FReport.PrinterPageWidth() : int(8.5 * ppi);
  height = FReport.PrinterPageHeight() > 0 ? FReport.PrinterPageHeight() : 11 * ppi;
}

// Returns the last accepted texts, not what stands in the edits; Apply therefore calls Read on
// each setting first.
std::array<std::string, ReportMeasureCount> TRepProperties::MeasureTexts() const {
  std::array<std::string, ReportMeasureCount> texts;
  for (int i = 0; i < ReportMeasureCount; ++i) texts[size_t(i)] = S(FMeasureSettings[size_t(i)]->Good().trimmed());
  return texts;
}

// Writes the dialog's values to the report and returns true, or returns false with the report
// unchanged. All checks come before the first write, so a refused measure cannot leave the format
// half updated.
bool TRepProperties::Apply() {
  // A measure typed and not yet read is read now: refused, it is told once
  // and its last good value stands.
  for (int i = 0; i < ReportMeasureCount; ++i)
    if (!FMeasureSettings[size_t(i)]->Read()) {
      if (FPages->currentIndex() != 0) FPages->setCurrentIndex(0);
      return false;
    }
  const std::array<std::string, ReportMeasureCount> texts = MeasureTexts();
  int ppi = 0, width = 0, height = 0;
  PageMetrics(ppi, width, height);
  // Good one at a time, the measures can still fail together only as the
  // format came (a report file's, a printer with a smaller page).
  const TMeasureCheck check = CheckReportMeasures(texts, ppi, width, height);
  if (check.Index >= 0) {
    ShowMsgBox(std::string("Invalid Value: ") + MeasureLabel(check.Index), check.Message, mtError, 0, mbOK);
    if (FPages->currentIndex() != 0) FPages->setCurrentIndex(0);
    // Focus is set after the Page tab is in front, since an edit on a hidden page cannot take it.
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
      // Text and font come from different places: the lines from the box itself, the font from
      // FBoxFonts at the same index.
      block.Lines = BoxLines(*Box(h == 1, b));
      block.Font = FBoxFonts[size_t(h * 3 + b)];
    }
  // Called once the new header lines are in the format; reject calls it again when the old ones
  // are back.
  FReport.TakeCentreHeaderAsTitle();
  TFormMessageEvent message(WM_USER, 0);
  // sendEvent returns only after the report has handled the message, so the message can live on
  // the stack.
  QCoreApplication::sendEvent(&FReport, &message);
  // Tells reject that the report now differs from the format the dialog opened with.
  FApplied = true;
  return true;
}

// Keeps the applied values: with FApplied cleared, a later reject has nothing to undo. When Apply
// refuses, the dialog stays open.
void TRepProperties::OkClick() {
  if (!Apply()) return;
  FApplied = false;
  hide();
}

// Overrides the dialog's reject, so Escape undoes as the Cancel button does. After several Applies
// it goes back to the format at opening, not to the one before the last Apply.
void TRepProperties::reject() {
  if (FApplied) {
    FApplied = false;
    // What the dialog edits; the orientation and the rest of the window's
    // own choices stay as they are now.
    TReportFormat& format = FReport.Format();
    format.Measures = FOpenedFormat.Measures;
    format.TitleFont = FOpenedFormat.TitleFont;
    format.LineFont = FOpenedFormat.LineFont;
    format.RowLines = FOpenedFormat.RowLines;
    format.ColLines = FOpenedFormat.ColLines;
    format.OuterBox = FOpenedFormat.OuterBox;
    format.HeadingUnderline = FOpenedFormat.HeadingUnderline;
    format.HeaderFooter = FOpenedFormat.HeaderFooter;
    // The title and the report window are brought up to date in the same order as in Apply, after
    // the whole format is back.
    FReport.TakeCentreHeaderAsTitle();
    TFormMessageEvent message(WM_USER, 0);
    QCoreApplication::sendEvent(&FReport, &message);
  }
  // What is typed is dropped: nothing is read as the dialog goes.
  ShowFormat();
  QDialog::reject();
}
