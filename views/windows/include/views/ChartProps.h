// The chart properties dialog (TGraphProps, caption "Chart Properties"):
// edits the settings of one chart window while the window waits. A change
// shows on the chart at once, as a preview; OK keeps the chart as it then
// is, Cancel (Esc, the window's close box) puts back what the chart was
// when the dialog opened: its settings, its title, and whether it counted
// as changed. While the dialog fills its controls nothing is applied.
//
// The depth ("% 3D", a whole number from 1 to 100; from 5 for cylinder
// bars and columns) and the label position ("Position", -50 to 50) are read
// when the user leaves their edit, presses Return in it or OK, never while
// he types; a text out of range is refused once by its label and range and
// the last good value goes back into the edit (TTypedSetting). Their
// up-downs step from the value shown.
//
// Pages: "Type " (chart type, 3D and its depth, the options of the type),
// " Title " (shown, font, the title lines), "Labels " (value labels, their
// font, position, frame, transparency, arrows) and "Background" (axes,
// frame, grid lines, gradient and its colours and direction).
#pragma once

#include "views/ChartForm.h"

#include <QColor>
#include <QDialog>

#include <functional>
#include <string>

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
class TTypedSetting;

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
  // OK: the numbers typed are read (a refused one keeps the dialog open)
  // and the chart stays as it is.
  void OkClick();
  // Cancel: the chart as it was when the dialog opened.
  void reject() override;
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
  // The reason a depth text is refused; empty when it is taken.
  std::string DepthRefusal(const QString& text) const;
  void TakeDepth(int depth);
  void TakePosition(int position);
  // The up-downs show the values the edits hold.
  void ShowUpDowns();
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
  TChartForm::TLook FOpened;   // the chart as the dialog found it
  bool FKeep = false;          // OK: closing keeps the chart as it is
  bool FActive = false;        // off while the controls are filled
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
  TTypedSetting* FDepth = nullptr;
  QLineEdit* FPositionEdit = nullptr;
  QSpinBox* FPositionUpDown = nullptr;
  TTypedSetting* FPosition = nullptr;
  QLabel* FSample = nullptr;
  QPlainTextEdit* FTitleMemo = nullptr;
  QPushButton* FStartColor = nullptr;
  QPushButton* FEndColor = nullptr;
};
