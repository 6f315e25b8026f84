// The Report Properties dialog (TRepProperties): one per report window,
// shown on demand and not modal, with the window's current format. Pages:
// " Page " (margins, spacings and offsets in inches), " Fonts " (title and
// line font), " Lines " (show or hide each kind of line), " Header " and
// " Footer " (three boxes each, the macro insert buttons and the box font).
// Apply and OK check the eight measures (CheckReportMeasures), write the
// format and send the report window the window message with code 0.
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

// The outcome of checking the eight measure texts (TReportMeasure order)
// against a page of pageWidth x pageHeight pixels at ppi pixels per inch:
// Index -1 when every value is usable, else the measure to focus and the
// message ("Invalid Value" or "Value too large.").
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

  TPrtImage& FReport;
  QTabWidget* FPages = nullptr;
  std::array<QLineEdit*, ReportMeasureCount> FMeasures{};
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
