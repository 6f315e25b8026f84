// The Report Properties dialog (TRepProperties): one per report window,
// shown on demand and not modal, with the window's current format. Pages:
// " Page " (margins, spacings and offsets in inches), " Fonts " (title and
// line font), " Lines " (show or hide each kind of line), " Header " and
// " Footer " (three boxes each, the macro insert buttons and the box font).
// Apply and OK check the eight measures (CheckReportMeasures), write the
// format and send the report window the window message with code 0. Cancel
// (Esc, the close box) puts back the format the dialog showed when it
// opened, what Apply wrote meanwhile included, and the window is drawn by it
// again.
//
// A measure is read when the user leaves its edit, presses Return in it, or
// Apply or OK, never while he types (TTypedSetting): a text that is no
// number of inches, or one the page has no room for beside the other
// measures, is refused once by the measure's label and range ("Top Margin
// does not take "9": type a number of inches from 0 to 8.") and the last
// good text goes back into the edit.
//
// The insert buttons put the macro at the caret of the header or footer box
// entered last; the clipboard is never used, so the user's clipboard keeps
// what it holds.
#pragma once

#include "views/ReportForm.h"

#include <QDialog>
#include <QPointer>

#include <array>
#include <string>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QTabWidget;
class QToolButton;
class TTypedSetting;

// The label of a measure (TReportMeasure) as the dialog shows it and its
// refusals name it: "Top Margin", "Line Spacing", ...
const char* MeasureLabel(int measure);
// Why the text of one measure is refused beside the others (a text of
// theirs that is no number counts as 0) on a page of pageWidth x pageHeight
// pixels at ppi pixels per inch, empty when it is taken: the margins and
// offsets above and below the lines share the page's height less two
// inches, the side margins its width less two inches, a spacing takes up to
// an inch. "type a number of inches from 0 to 8.5"
std::string MeasureRefusal(const std::array<std::string, ReportMeasureCount>& texts, int measure, int ppi,
                           int pageWidth, int pageHeight);
// The outcome of checking the eight measure texts (TReportMeasure order)
// together: Index -1 when every value is usable, else the measure to focus
// (the first that is no number or too large alone, else the largest of a
// sum that does not fit) and its refusal, in the words of RefusalText.
struct TMeasureCheck {
  int Index = -1;
  std::string Message;
};
TMeasureCheck CheckReportMeasures(const std::array<std::string, ReportMeasureCount>& texts, int ppi, int pageWidth,
                                  int pageHeight);

// The lines of the dialog's " Lines " page.
enum TReportLineKind : int { rlRowLines = 0, rlColLines = 1, rlOuterBox = 2, rlHeadingUnderline = 3 };

class TRepProperties : public QDialog {
  Q_OBJECT
 public:
  explicit TRepProperties(TPrtImage& report);

  // Fills every page from the report's format.
  void ShowFormat();
  // Checks and applies; false (the dialog open, the edit focused) when a
  // value is refused.
  bool Apply();
  void OkClick();
  // Cancel: the format the dialog opened with, and the dialog hidden.
  void reject() override;

  QTabWidget* Pages() const { return FPages; }
  QLineEdit* MeasureEdit(int measure) const { return FMeasures[size_t(measure)]; }
  QRadioButton* ShowButton(int line) const { return FShow[size_t(line)]; }
  QRadioButton* HideButton(int line) const { return FHide[size_t(line)]; }
  // footer false: the header's boxes; block 0 left, 1 centre, 2 right.
  QPlainTextEdit* Box(bool footer, int block) const { return FBoxes[size_t(footer ? 3 + block : block)]; }
  // The insert button of a macro (THeaderFooterMacro).
  QToolButton* InsertButton(int macro) const { return FInsert[size_t(macro)]; }
  QFont TitleFont() const { return FTitleFont; }
  QFont LineFont() const { return FLineFont; }
  // Inserts the macro at the caret of the box entered last.
  void InsertMacro(int macro);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* BuildPagePage();
  QWidget* BuildFontsPage();
  QWidget* BuildLinesPage();
  QWidget* BuildBoxesPage(bool footer);
  void PageChanged(int index);
  void ChooseFont(bool title);
  void ChooseBoxFont();
  void UpdateUnderlineChoice();
  // The printer page the measures must fit: pixels per inch, width, height.
  void PageMetrics(int& ppi, int& width, int& height) const;
  // The measure texts as Apply writes them: the edits' good texts, trimmed.
  std::array<std::string, ReportMeasureCount> MeasureTexts() const;

  TPrtImage& FReport;
  QTabWidget* FPages = nullptr;
  std::array<QLineEdit*, ReportMeasureCount> FMeasures{};
  std::array<TTypedSetting*, ReportMeasureCount> FMeasureSettings{};
  TReportFormat FOpenedFormat;   // as ShowFormat showed it
  bool FApplied = false;         // Apply wrote the format since then
  std::array<QRadioButton*, 4> FShow{};
  std::array<QRadioButton*, 4> FHide{};
  std::array<QPlainTextEdit*, 6> FBoxes{};
  std::array<QFont, 6> FBoxFonts;
  std::array<QToolButton*, HeaderFooterMacroCount> FInsert{};
  QWidget* FInsertPanel = nullptr;
  QLabel* FTitleSample = nullptr;
  QLabel* FLineSample = nullptr;
  QFont FTitleFont;
  QFont FLineFont;
  QPointer<QPlainTextEdit> FLastBox;
};
