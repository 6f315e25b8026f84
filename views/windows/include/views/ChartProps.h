// The chart properties dialog (TGraphProps, caption "Chart Properties"):
// edits the settings of one chart window while the window waits. Every
// change reaches the chart at once; there is no Cancel and OK only closes
// the dialog. While the dialog fills its controls nothing is applied.
//
// Pages: "Type " (chart type, 3D and its depth, the options of the type),
// " Title " (shown, font, the title lines), "Labels " (value labels, their
// font, position, frame, transparency, arrows) and "Background" (axes,
// frame, grid lines, gradient and its colours and direction).
#pragma once

#include <QColor>
#include <QDialog>

#include <functional>

class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QTabWidget;
class TChartForm;

// Asks for a colour starting from the given one; false when cancelled. The
// default runs a colour dialog through ExecModal (solid colours only);
// tests replace it.
std::function<bool(QColor& color)>& ChartColorChooser();

class TGraphProps : public QDialog {
  Q_OBJECT
 public:
  explicit TGraphProps(TChartForm& chart);

  // Fills every control from the chart window (nothing is applied meanwhile);
  // the page shown stays.
  void LoadFromChart();

  QTabWidget* Pages() const { return FPages; }
  // Controls by object name, for the pages' wiring and for tests.
  template <class T>
  T* Control(const char* name) const {
    return findChild<T*>(QString::fromLatin1(name));
  }

 private:
  void BuildTypePage();
  void BuildTitlePage();
  void BuildLabelsPage();
  void BuildBackgroundPage();
  void TypeClick(int type);
  void ShowTypeOptions();
  void DepthChange();
  // The depth as the chart keeps it, shown in the edit and the up-down.
  void ShowDepth(int depth);
  void PositionChange();
  void ChooseGradientColor(bool start);
  void EnableTitle();
  void EnableLabels();
  void EnableBackground();
  void Enable3DPoints();
  // Runs the change unless the controls are being filled.
  void Apply(const std::function<void()>& change);
  // A series-related setting: the chart marked changed and drawn again.
  void ApplySeries(const std::function<void()>& change);

  TChartForm& FChart;
  bool FActive = false;   // off while the controls are filled
  QTabWidget* FPages = nullptr;
  QButtonGroup* FTypeButtons = nullptr;
  QButtonGroup* FStackButtons = nullptr;
  QButtonGroup* FFillButtons = nullptr;
  QGroupBox* FBarOptions = nullptr;
  QGroupBox* FLineOptions = nullptr;
  QGroupBox* FPieOptions = nullptr;
  QWidget* FBarStyleBox = nullptr;
  QLabel* FFrontToBackNote = nullptr;
  QComboBox* FBarStyle = nullptr;
  QLineEdit* FDepthEdit = nullptr;
  QSpinBox* FDepthUpDown = nullptr;
  int FDepthKept = 0;   // the depth before the typing in the edit began: a refused text goes back to it
  QString FDepthShown;  // the edit's text after the last change: a text going on from it is the same typing
  QLineEdit* FPositionEdit = nullptr;
  QSpinBox* FPositionUpDown = nullptr;
  QLabel* FSample = nullptr;
  QPlainTextEdit* FTitleMemo = nullptr;
  QPushButton* FStartColor = nullptr;
  QPushButton* FEndColor = nullptr;
};
