// The chart properties dialog. Each control writes its setting into the
// chart window at once, the numbers when their edit is left; FActive is off
// while LoadFromChart fills the controls, so filling them changes nothing.
// The look the chart had when the dialog opened is kept for Cancel.
#include "views/ChartProps.h"

#include "TypedSetting.h"

#include "client/ClientHost.h"
#include "controls/AppHandlers.h"
#include "controls/FormPlacement.h"
#include "controls/ModalDialogs.h"
#include "controls/VeskForm.h"
#include "data/MsgBox.h"
#include "data/VeskUtil.h"
#include "platform/QtText.h"
#include "views/ChartForm.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QSpinBox>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <optional>

namespace {

// The bar-style list's entries and the styles they stand for.
struct TBarStyleItem {
  // Shown in the list only; the setting gets Style, never this text.
  const char* Text;
  int Style;
};
// The list shows the entries in this order, but each carries its style number as item data. The
// order can therefore change without altering what the chart stores.
const TBarStyleItem BarStyleItems[] = {
    {"Rectangle", bsRectangle}, {"Rect. Gradient", bsRectGradient},
    {"Pyramid", bsPyramid},     {"Inverted Pyramid", bsInvPyramid},
    {"Cylinder", bsCylinder},   {"Ellipse", bsEllipse},
    {"Arrow", bsArrow},
};

// Leading and trailing blanks are ignored. Empty text, stray characters and numbers too big for an
// int all give nullopt: " 42 " gives 42, "4x" gives nothing. Callers that dereference the result
// need text that has already passed a range check.
std::optional<int> WholeNumber(const QString& text) {
  bool ok = false;
  const int value = text.trimmed().toInt(&ok);
  return ok ? std::optional<int>(value) : std::nullopt;
}

// The reason a whole number's text is refused, empty when it lies in range.
std::string WholeNumberRefusal(const QString& text, int low, int high) {
  const std::optional<int> value = WholeNumber(text);
  // Both ends of the range are allowed, and the empty string means the text is accepted.
  if (value && *value >= low && *value <= high) return {};
  return "type a whole number " + RangeText(low, high);
}

// These limits serve the check on typed text, the range of the arrows and the clamp in
// ShowUpDowns. Keep the three on the same constants, or the arrows could offer a number the edit
// refuses.
const int PositionLow = -50;
const int PositionHigh = 50;

// Makes the 16 by 16 colour sample for the gradient buttons. The outline is asked for as 15 by 15
// because a one-pixel pen draws one pixel beyond the given width and height, so it lands on the
// last row and column.
QIcon Swatch(int bgr) {
  QPixmap picture(16, 16);
  picture.fill(ColorFromBGR(unsigned(bgr)));
  QPainter painter(&picture);
  painter.setPen(Qt::black);
  painter.drawRect(0, 0, 15, 15);
  return QIcon(picture);
}

// Red goes into the lowest byte and blue into the third, the reverse of Qt's own RGB order: pure
// red gives 255 and pure blue gives 255 << 16, which is 16711680. Alpha is dropped.
int ToBGR(const QColor& color) { return color.red() | (color.green() << 8) | (color.blue() << 16); }

// The colour of the chart font is lost here, since a QFont holds none. Sizes below 1 are raised to
// 1 because Qt refuses a point size of zero or less.
QFont FontOf(const TChartFont& font) {
  QFont result(Q(font.Name));
  result.setPointSize(std::max(1, font.Size));
  result.setBold(font.Bold);
  result.setItalic(font.Italic);
  return result;
}

// The way back from FontOf. The caller passes the colour to keep, as the QFont cannot supply it. A
// font sized in pixels reports a point size of -1, and 8 is used in that case.
TChartFont ChartFontOf(const QFont& font, int color) {
  TChartFont result;
  result.Name = S(font.family());
  result.Color = color;
  result.Size = font.pointSize() > 0 ? font.pointSize() : 8;
  result.Bold = font.bold();
  result.Italic = font.italic();
  return result;
}

// The object name matters beyond display: LoadFromChart and the Enable methods ask Control for the
// boxes by these names, so a renamed box must be renamed there too.
QCheckBox* AddCheck(QWidget* parent, QLayout* layout, const char* name, const QString& text) {
  auto* box = new QCheckBox(text, parent);
  box->setObjectName(name);
  layout->addWidget(box);
  return box;
}

// The id is what the group hands to its idToggled handler and what LoadFromChart uses to find the
// button again. Most groups store it straight into a setting, so it has to be the setting's own
// value.
QRadioButton* AddRadio(QWidget* parent, QLayout* layout, QButtonGroup* group, const char* name, const QString& text,
                       int id) {
  auto* button = new QRadioButton(text, parent);
  button->setObjectName(name);
  layout->addWidget(button);
  group->addButton(button, id);
  return button;
}

}   // namespace

// Returns a reference to the one shared function, so a caller can put another chooser in its
// place. The chooser returns true when a colour was picked and writes it into its argument; when
// the default dialog is cancelled, the argument keeps its old value.
std::function<bool(QColor&)>& ChartColorChooser() {
  static std::function<bool(QColor&)> chooser = [](QColor& color) {
    QColorDialog dialog(color);
    dialog.setOption(QColorDialog::DontUseNativeDialog, true);
    if (ExecModal(dialog) != 1) return false;
    color = dialog.selectedColor();
    return color.isValid();
  };
  return chooser;
}

// The look is taken before any control exists, so it is the state Cancel goes back to. The
// constructor builds the controls but does not fill them; LoadFromChart does that and switches
// FActive on at its end.
TGraphProps::TGraphProps(TChartForm& chart) : QDialog(&chart), FChart(chart), FOpened(chart.Look()) {
  setObjectName("GraphProps");
  setWindowTitle("Chart Properties");
  auto* layout = new QVBoxLayout(this);
  FPages = new QTabWidget(this);
  FPages->setObjectName("Pages");
  layout->addWidget(FPages);
  // The pages come before the buttons because BuildTypePage creates FDepth and BuildLabelsPage
  // creates FPosition, and both are used further down in this constructor.
  BuildTypePage();
  BuildTitlePage();
  BuildLabelsPage();
  BuildBackgroundPage();
  auto* buttons = new QDialogButtonBox(this);
  QPushButton* ok = buttons->addButton(QDialogButtonBox::Ok);
  ok->setObjectName("OKButton");
  QPushButton* cancel = buttons->addButton(QDialogButtonBox::Cancel);
  cancel->setObjectName("CancelButton");
  QPushButton* help = buttons->addButton(QDialogButtonBox::Help);
  help->setObjectName("HelpButton");
  BindHelpButton(*help, [] { ClientHost().ShowHelp(0); });   // the pages have no topics of their own
  connect(ok, &QPushButton::clicked, this, [this] { OkClick(); });
  connect(cancel, &QPushButton::clicked, this, [this] { reject(); });
  FDepth->ReadNothingFor(cancel);
  FPosition->ReadNothingFor(cancel);
  layout->addWidget(buttons);
}

// A number may still be sitting unread in its edit, so both are read before closing. If either is
// refused the dialog stays open, and the position is not read once the depth has failed.
void TGraphProps::OkClick() {
  if (!FDepth->Read() || !FPosition->Read()) return;
  // Must be set before close(), because closing a visible QDialog calls reject(), which would
  // otherwise put the old look back.
  FKeep = true;
  close();
}

// Cancel, Escape and the window's close button all end up here, and so does OK by way of close().
// FKeep tells them apart: when it is set, the changes already made in the chart stay.
void TGraphProps::reject() {
  if (!FKeep) {
    FKeep = true;   // put back once, however the dialog closes
    // From here on, no control that changes may write into the chart, or it could overwrite the
    // look being restored.
    FActive = false;
    // What is typed is dropped: nothing is read as the dialog goes.
    FDepth->Show(FDepth->Good());
    FPosition->Show(FPosition->Good());
    FChart.RestoreLook(FOpened);
  }
  QDialog::reject();
}

// For changes that tell the chart themselves what to do, such as SetChanged or ApplyChartLook. The
// function runs before Apply returns, so callers can capture their locals by reference.
void TGraphProps::Apply(const std::function<void()>& change) {
  if (FActive) change();
}

// Like Apply, but calls SettingsChanged once after the change, so the chart sees the new value.
// The change itself need not notify the chart.
void TGraphProps::ApplySeries(const std::function<void()>& change) {
  if (!FActive) return;
  change();
  FChart.SettingsChanged();
}

// ---- pages ------------------------------------------------------------------------------

void TGraphProps::BuildTypePage() {
  auto* page = new QWidget(FPages);
  page->setObjectName("TypePage");
  auto* layout = new QVBoxLayout(page);
  auto* types = new QHBoxLayout();
  FTypeButtons = new QButtonGroup(page);
  FTypeButtons->setExclusive(true);
  const char* names[] = {"AreaButton", "BarButton", "ColumnButton", "LineButton", "PieButton"};
  const char* texts[] = {"Area", "Bar", "Column", "Line", "Pie"};
  // The index becomes the button's id, and TypeClick stores that id as ChartType unchanged. The
  // order of the names must therefore follow the numbers of the chart types.
  for (int i = 0; i < 5; ++i) {
    auto* button = new QToolButton(page);
    button->setObjectName(names[i]);
    button->setText(texts[i]);
    button->setCheckable(true);
    types->addWidget(button);
    FTypeButtons->addButton(button, i);
  }
  layout->addLayout(types);
  // idClicked answers clicks and not setChecked, so LoadFromChart can check a button without
  // starting TypeClick.
  connect(FTypeButtons, &QButtonGroup::idClicked, this, [this](int id) { TypeClick(id); });

  auto* depth = new QHBoxLayout();
  QCheckBox* check3D = AddCheck(page, depth, "Check3D", "&3D");
  auto* depthLabel = new QLabel("&% 3D", page);
  depthLabel->setObjectName("DepthLabel");
  depth->addWidget(depthLabel);
  FDepthEdit = new QLineEdit(page);
  FDepthEdit->setObjectName("DepthEdit");
  // Lets in digits only, and also an empty edit. The range is left to DepthRefusal, since the
  // lower limit depends on the chart type and bar style.
  FDepthEdit->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), FDepthEdit));
  depthLabel->setBuddy(FDepthEdit);
  depth->addWidget(FDepthEdit);
  FDepthUpDown = new QSpinBox(page);
  FDepthUpDown->setObjectName("DepthUpDown");
  // The arrows stop at 99 while the edit accepts 100. ShowUpDowns clamps for this, so a typed 100
  // stays in the edit and in the setting while the arrows show 99.
  FDepthUpDown->setRange(1, 99);
  FDepthUpDown->setSingleStep(5);
  FDepthUpDown->setKeyboardTracking(false);   // a number typed into it counts once it is whole
  depth->addWidget(FDepthUpDown);
  depth->addStretch(1);
  layout->addLayout(depth);
  // Only the write to the chart depends on FActive. The enabling runs during a fill too, so the
  // controls always follow the box.
  connect(check3D, &QCheckBox::toggled, this, [this](bool on) {
    Apply([&] {
      FChart.Settings().Chart3D = on;
      FChart.SetChanged(true);
    });
    FDepthEdit->setEnabled(on);
    FDepthUpDown->setEnabled(on);
    Enable3DPoints();
  });
  // The first function gives the reason for a refusal, the second takes the number. The second
  // dereferences WholeNumber unchecked and so relies on text that DepthRefusal has passed.
  FDepth = new TTypedSetting(
      *FDepthEdit, "% 3D", [this](const QString& text) { return DepthRefusal(text); },
      [this](const QString& text) { TakeDepth(*WholeNumber(text)); });
  // An arrow click goes through the edit as if typed, so it meets the same check. With cylinders
  // at depth 6, one step down gives 1, which DepthRefusal turns down; ShowUpDowns then sets the
  // arrows from the last good number.
  connect(FDepthUpDown, qOverload<int>(&QSpinBox::valueChanged), this, [this](int value) {
    if (!FActive) return;
    FDepthEdit->setText(QString::number(value));
    FDepth->Read();
    ShowUpDowns();
  });

  // The options of area, bar and column charts.
  FBarOptions = new QGroupBox("Options", page);
  FBarOptions->setObjectName("BarOptions");
  auto* bar = new QVBoxLayout(FBarOptions);
  FStackButtons = new QButtonGroup(FBarOptions);
  AddRadio(FBarOptions, bar, FStackButtons, "FrontToBack", "&Front to Back", csFrontToBack);
  AddRadio(FBarOptions, bar, FStackButtons, "SideBySide", "Side &By Side", csSideBySide);
  AddRadio(FBarOptions, bar, FStackButtons, "Stacked", "&Stacked", csStacked);
  AddRadio(FBarOptions, bar, FStackButtons, "Stacked100", "Stacked &100%", csStacked100);
  // Qt Charts lays bars of several series next to each other and cannot
  // stand them one behind the other: the dialog says so.
  FFrontToBackNote = new QLabel("Bars front to back are drawn side by side.", FBarOptions);
  FFrontToBackNote->setObjectName("FrontToBackNote");
  FFrontToBackNote->setWordWrap(true);
  bar->addWidget(FFrontToBackNote);
  connect(FStackButtons, &QButtonGroup::idToggled, this, [this](int id, bool on) {
    // A change of choice toggles two buttons, one off and one on; acting only on the one going on
    // applies it once.
    if (on) ApplySeries([&] { FChart.Settings().Stacked = id; });
    // Runs during a fill as well, because the note about front to back depends on which button is
    // checked.
    if (on) ShowTypeOptions();
  });
  FBarStyleBox = new QWidget(FBarOptions);
  auto* styleRow = new QHBoxLayout(FBarStyleBox);
  styleRow->setContentsMargins(0, 0, 0, 0);
  auto* styleLabel = new QLabel("Bar S&tyle", FBarStyleBox);
  styleRow->addWidget(styleLabel);
  FBarStyle = new QComboBox(FBarStyleBox);
  FBarStyle->setObjectName("BarStyle");
  // Filled before the signal is connected: the first item added moves the current index from -1 to
  // 0, which would otherwise count as a choice.
  for (const TBarStyleItem& item : BarStyleItems) FBarStyle->addItem(item.Text, item.Style);
  styleLabel->setBuddy(FBarStyle);
  styleRow->addWidget(FBarStyle);
  bar->addWidget(FBarStyleBox);
  connect(FBarStyle, qOverload<int>(&QComboBox::currentIndexChanged), this, [this](int index) {
    if (index >= 0) ApplySeries([&] { FChart.Settings().BarStyle = FBarStyle->itemData(index).toInt(); });
  });
  layout->addWidget(FBarOptions);

  FLineOptions = new QGroupBox("Options", page);
  FLineOptions->setObjectName("LineOptions");
  auto* line = new QVBoxLayout(FLineOptions);
  auto* lineKind = new QButtonGroup(FLineOptions);
  AddRadio(FLineOptions, line, lineKind, "DiagonalLines", "Diagonal Lines", 0);
  AddRadio(FLineOptions, line, lineKind, "Stairs", "Stairs", 1);
  connect(lineKind, &QButtonGroup::idToggled, this, [this](int id, bool on) {
    // The ids given above decide the flag: 0 is diagonal and 1 is stairs. The pie group below
    // works the same way with 0 for oval and 1 for circle.
    if (on) ApplySeries([&] { FChart.Settings().LineStairs = id == 1; });
  });
  QCheckBox* points = AddCheck(FLineOptions, line, "ShowPoints", "Show Points");
  connect(points, &QCheckBox::toggled, this, [this](bool on) {
    ApplySeries([&] { FChart.Settings().LinePoints = on; });
    // Whether 3D points can be chosen depends on this box and on the 3D box, so both handlers call
    // it.
    Enable3DPoints();
  });
  QCheckBox* points3D = AddCheck(FLineOptions, line, "Points3D", "3D Points");
  connect(points3D, &QCheckBox::toggled, this,
          [this](bool on) { ApplySeries([&] { FChart.Settings().Points3D = on; }); });
  layout->addWidget(FLineOptions);

  FPieOptions = new QGroupBox("Options", page);
  FPieOptions->setObjectName("PieOptions");
  auto* pie = new QVBoxLayout(FPieOptions);
  auto* pieKind = new QButtonGroup(FPieOptions);
  AddRadio(FPieOptions, pie, pieKind, "Oval", "Oval", 0);
  AddRadio(FPieOptions, pie, pieKind, "Circle", "Circle", 1);
  connect(pieKind, &QButtonGroup::idToggled, this, [this](int id, bool on) {
    if (on) ApplySeries([&] { FChart.Settings().PieCircle = id == 1; });
  });
  layout->addWidget(FPieOptions);
  layout->addStretch(1);
  FPages->addTab(page, "Type ");
}

void TGraphProps::BuildTitlePage() {
  auto* page = new QWidget(FPages);
  page->setObjectName("TitlePage");
  auto* layout = new QVBoxLayout(page);
  auto* row = new QHBoxLayout();
  QCheckBox* show = AddCheck(page, row, "ShowTitle", "&Show Title");
  auto* font = new QPushButton("Title &Font", page);
  font->setObjectName("TitleFont");
  row->addWidget(font);
  row->addStretch(1);
  layout->addLayout(row);
  auto* label = new QLabel("&Title", page);
  label->setObjectName("TitleLabel");
  layout->addWidget(label);
  FTitleMemo = new QPlainTextEdit(page);
  FTitleMemo->setObjectName("TitleMemo");
  label->setBuddy(FTitleMemo);
  layout->addWidget(FTitleMemo, 1);
  connect(show, &QCheckBox::toggled, this, [this](bool on) {
    Apply([&] {
      // The title's visibility is kept by the chart window and not in its settings, so it goes
      // through a method of its own.
      FChart.SetTitleShown(on);
      FChart.SetChanged(true);
    });
    EnableTitle();
  });
  // Runs at each edit of the text, so the chart's title follows the typing.
  connect(FTitleMemo, &QPlainTextEdit::textChanged, this, [this] {
    ApplySeries([&] {
      std::vector<std::string> lines;
      // Blank lines at the end are dropped and those in between are kept: "Sales", "", "2nd", ""
      // becomes three lines. A cleared memo splits into one empty line, which is dropped too,
      // leaving no title lines at all.
      for (const QString& line : FTitleMemo->toPlainText().split('\n')) lines.push_back(S(line));
      while (!lines.empty() && lines.back().empty()) lines.pop_back();
      FChart.SetTitleLines(lines);
    });
  });
  connect(font, &QPushButton::clicked, this, [this] {
    QFont chosen;
    // Cancelling the font choice leaves both the memo and the setting alone.
    if (!ChooseFontFrom(FTitleMemo->font(), chosen)) return;
    FTitleMemo->setFont(chosen);
    // The memo's font carries no chart colour, so the old title colour is read from the setting
    // and passed back in.
    ApplySeries([&] { FChart.Settings().TitleFont = ChartFontOf(chosen, FChart.Settings().TitleFont.Color); });
  });
  FPages->addTab(page, " Title ");
}

void TGraphProps::BuildLabelsPage() {
  auto* page = new QWidget(FPages);
  page->setObjectName("LabelsPage");
  auto* layout = new QVBoxLayout(page);
  auto* row = new QHBoxLayout();
  QCheckBox* show = AddCheck(page, row, "ShowLabels", "Show &Labels");
  auto* font = new QPushButton("Label &Font", page);
  font->setObjectName("LabelFont");
  row->addWidget(font);
  row->addStretch(1);
  layout->addLayout(row);
  auto* position = new QHBoxLayout();
  auto* positionLabel = new QLabel("&Position", page);
  positionLabel->setObjectName("PositionLabel");
  position->addWidget(positionLabel);
  // Unlike the depth edit this one has no validator, as a minus sign must be possible; other stray
  // characters are caught by WholeNumberRefusal.
  FPositionEdit = new QLineEdit(page);
  FPositionEdit->setObjectName("PositionEdit");
  positionLabel->setBuddy(FPositionEdit);
  position->addWidget(FPositionEdit);
  FPositionUpDown = new QSpinBox(page);
  FPositionUpDown->setObjectName("PositionUpDown");
  FPositionUpDown->setRange(PositionLow, PositionHigh);
  FPositionUpDown->setKeyboardTracking(false);
  position->addWidget(FPositionUpDown);
  // The sample shows the label font and also holds it: the font choice starts from the sample's
  // font.
  FSample = new QLabel("1234", page);
  FSample->setObjectName("Sample");
  position->addWidget(FSample);
  position->addStretch(1);
  layout->addLayout(position);
  QCheckBox* border = AddCheck(page, layout, "ShowBorder", "Show &Border");
  QCheckBox* transparent = AddCheck(page, layout, "Transparent", "&Transparent");
  QCheckBox* arrows = AddCheck(page, layout, "ShowArrows", "Show &Arrows");
  layout->addStretch(1);
  connect(show, &QCheckBox::toggled, this, [this](bool on) {
    // ValueLabelsClick is not told which state is wanted, so it is called only when the setting
    // and the box differ.
    if (FActive && FChart.Settings().Markers != on) FChart.ValueLabelsClick();
    EnableLabels();
  });
  connect(border, &QCheckBox::toggled, this,
          [this](bool on) { ApplySeries([&] { FChart.Settings().LabelBorder = on; }); });
  connect(transparent, &QCheckBox::toggled, this,
          [this](bool on) { ApplySeries([&] { FChart.Settings().LabelTrans = on; }); });
  connect(arrows, &QCheckBox::toggled, this,
          [this](bool on) { ApplySeries([&] { FChart.Settings().LabelArrow = on; }); });
  FPosition = new TTypedSetting(
      *FPositionEdit, "Position",
      [](const QString& text) { return WholeNumberRefusal(text, PositionLow, PositionHigh); },
      [this](const QString& text) { TakePosition(*WholeNumber(text)); });
  // The same route as the depth arrows: into the edit, through its check, then back to the last
  // good number.
  connect(FPositionUpDown, qOverload<int>(&QSpinBox::valueChanged), this, [this](int value) {
    if (!FActive) return;
    FPositionEdit->setText(QString::number(value));
    FPosition->Read();
    ShowUpDowns();
  });
  connect(font, &QPushButton::clicked, this, [this] {
    QFont chosen;
    if (!ChooseFontFrom(FSample->font(), chosen)) return;
    FSample->setFont(chosen);
    ApplySeries([&] { FChart.Settings().LabelFont = ChartFontOf(chosen, FChart.Settings().LabelFont.Color); });
  });
  FPages->addTab(page, "Labels ");
}

void TGraphProps::BuildBackgroundPage() {
  auto* page = new QWidget(FPages);
  page->setObjectName("BackgroundPage");
  auto* layout = new QVBoxLayout(page);
  // Each row ties a box to a bool member of the settings, so one handler serves all four. A
  // further plain on/off setting needs a row here and a line in LoadFromChart.
  struct TToggle {
    const char* Name;
    const char* Text;
    bool TChartSettings::*Setting;
  };
  const TToggle toggles[] = {{"ShowAxis", "Show &Axis", &TChartSettings::AxisVisible},
                             {"ShowFrame", "Show &Frame", &TChartSettings::ShowFrame},
                             {"HorzLines", "&Horizontal Lines", &TChartSettings::HorzLines},
                             {"VertLines", "&Vertical Lines", &TChartSettings::VertLines}};
  for (const TToggle& toggle : toggles) {
    QCheckBox* box = AddCheck(page, layout, toggle.Name, toggle.Text);
    // Copied so that the handler holds the member pointer itself. The toggles array is gone when
    // this method returns, long before a box is clicked.
    auto setting = toggle.Setting;
    connect(box, &QCheckBox::toggled, this, [this, setting](bool on) {
      ApplySeries([&] { FChart.Settings().*setting = on; });
      // Needed after each toggle because the two line boxes are usable only while the axis is
      // shown.
      EnableBackground();
    });
  }
  QCheckBox* gradient = AddCheck(page, layout, "Gradient", "&Gradient");
  connect(gradient, &QCheckBox::toggled, this, [this](bool on) {
    Apply([&] {
      FChart.Settings().Gradient = on;
      // The gradient controls refresh the chart through ApplyChartLook and mark it changed
      // themselves, so they use Apply and not ApplySeries.
      FChart.ApplyChartLook();
      FChart.SetChanged(true);
    });
    EnableBackground();
  });
  auto* colors = new QHBoxLayout();
  FStartColor = new QPushButton("&Start Color", page);
  FStartColor->setObjectName("StartColor");
  FEndColor = new QPushButton("&End Color", page);
  FEndColor->setObjectName("EndColor");
  colors->addWidget(FStartColor);
  colors->addWidget(FEndColor);
  colors->addStretch(1);
  layout->addLayout(colors);
  connect(FStartColor, &QPushButton::clicked, this, [this] { ChooseGradientColor(true); });
  connect(FEndColor, &QPushButton::clicked, this, [this] { ChooseGradientColor(false); });
  auto* fill = new QGroupBox("Fill From", page);
  fill->setObjectName("FillFrom");
  auto* fillLayout = new QHBoxLayout(fill);
  FFillButtons = new QButtonGroup(fill);
  // The ids 0 to 3 are stored as GradientDirection and looked up again in LoadFromChart, so
  // renumbering them changes what saved directions mean.
  AddRadio(fill, fillLayout, FFillButtons, "FillBottom", "&Bottom", 0);
  AddRadio(fill, fillLayout, FFillButtons, "FillTop", "&Top", 1);
  AddRadio(fill, fillLayout, FFillButtons, "FillLeft", "&Left", 2);
  AddRadio(fill, fillLayout, FFillButtons, "FillRight", "&Right", 3);
  connect(FFillButtons, &QButtonGroup::idToggled, this, [this](int id, bool on) {
    if (!on || FChart.Settings().GradientDirection == id) return;
    Apply([&] {
      FChart.Settings().GradientDirection = id;
      FChart.ApplyChartLook();
      FChart.SetChanged(true);
    });
  });
  layout->addWidget(fill);
  layout->addStretch(1);
  FPages->addTab(page, "Background");
}

// ---- filling ----------------------------------------------------------------------------

void TGraphProps::LoadFromChart() {
  FActive = false;
  const TChartSettings& s = FChart.Settings();
  // The page in use stays: a refill follows a change made on it (Show
  // Labels) or a chart file opened meanwhile. The dialog opens on the first.
  if (QAbstractButton* type = FTypeButtons->button(s.ChartType)) type->setChecked(true);
  // A group returns null for a number it has no button for; the test then leaves the present
  // choice standing. The type and fill direction are handled alike.
  if (QAbstractButton* stack = FStackButtons->button(s.Stacked)) stack->setChecked(true);
  // Looks for the entry by its style number, since the position in the list need not equal it. A
  // style that is not listed leaves the selection as it was.
  for (int i = 0; i < FBarStyle->count(); ++i)
    if (FBarStyle->itemData(i).toInt() == s.BarStyle) FBarStyle->setCurrentIndex(i);
  Control<QRadioButton>(s.PieCircle ? "Circle" : "Oval")->setChecked(true);
  Control<QRadioButton>(s.LineStairs ? "Stairs" : "DiagonalLines")->setChecked(true);
  Control<QCheckBox>("ShowPoints")->setChecked(s.LinePoints);
  Control<QCheckBox>("Points3D")->setChecked(s.Points3D);
  Control<QCheckBox>("Check3D")->setChecked(s.Chart3D);
  FDepth->Show(QString::number(s.Percent3D));
  // Set here directly because toggled is not sent when the 3D box already had the right state.
  FDepthEdit->setEnabled(s.Chart3D);
  FDepthUpDown->setEnabled(s.Chart3D);

  FSample->setFont(FontOf(s.LabelFont));
  Control<QCheckBox>("ShowLabels")->setChecked(s.Markers);
  Control<QCheckBox>("ShowBorder")->setChecked(s.LabelBorder);
  Control<QCheckBox>("Transparent")->setChecked(s.LabelTrans);
  Control<QCheckBox>("ShowArrows")->setChecked(s.LabelArrow);
  FPosition->Show(QString::number(s.LabelPosition));
  // Has to follow both Show calls, as it sets the two pairs of arrows from the good numbers of
  // FDepth and FPosition.
  ShowUpDowns();

  QStringList lines;
  for (const std::string& line : FChart.TitleLines()) lines << Q(line);
  // This sends textChanged, and only FActive being off keeps the handler from writing the lines
  // back to the chart.
  FTitleMemo->setPlainText(lines.join('\n'));
  FTitleMemo->setFont(FontOf(s.TitleFont));
  Control<QCheckBox>("ShowTitle")->setChecked(FChart.TitleShown());

  Control<QCheckBox>("ShowAxis")->setChecked(s.AxisVisible);
  Control<QCheckBox>("ShowFrame")->setChecked(s.ShowFrame);
  Control<QCheckBox>("HorzLines")->setChecked(s.HorzLines);
  Control<QCheckBox>("VertLines")->setChecked(s.VertLines);
  Control<QCheckBox>("Gradient")->setChecked(s.Gradient);
  if (QAbstractButton* fill = FFillButtons->button(s.GradientDirection)) fill->setChecked(true);
  FStartColor->setIcon(Swatch(s.GradientStart));
  FEndColor->setIcon(Swatch(s.GradientEnd));

  // The handlers alone would not do: a control already in the right state sends no signal, yet the
  // chart type or other settings may have changed since the last fill.
  ShowTypeOptions();
  EnableTitle();
  EnableLabels();
  EnableBackground();
  Enable3DPoints();
  // Last, so that none of the signals sent above is taken for a user's change.
  FActive = true;
}

// Shows the one options group that fits the chart type in the settings, so a new type must be
// stored before this is called. Areas share the bar group but get neither the bar style nor the
// side by side choice.
void TGraphProps::ShowTypeOptions() {
  const int type = FChart.Settings().ChartType;
  const bool bars = type == ctArea || type == ctBar || type == ctColumn;
  FBarOptions->setVisible(bars);
  FBarStyleBox->setVisible(type == ctBar || type == ctColumn);
  FLineOptions->setVisible(type == ctLine);
  FPieOptions->setVisible(type == ctPie);
  Control<QRadioButton>("SideBySide")->setEnabled(type != ctArea);
  FFrontToBackNote->setVisible((type == ctBar || type == ctColumn) && FStackButtons->checkedId() == csFrontToBack);
  FBarOptions->adjustSize();
}

// The font button, memo and label follow the box; the title text itself is untouched, so it is
// still there when the title is shown again.
void TGraphProps::EnableTitle() {
  const bool on = Control<QCheckBox>("ShowTitle")->isChecked();
  for (const char* name : {"TitleFont", "TitleMemo", "TitleLabel"})
    if (QWidget* control = Control<QWidget>(name)) control->setEnabled(on);
}

void TGraphProps::EnableLabels() {
  const bool on = Control<QCheckBox>("ShowLabels")->isChecked();
  for (const char* name : {"LabelFont", "PositionLabel", "PositionEdit", "PositionUpDown", "Sample", "ShowBorder",
                           "Transparent", "ShowArrows"})
    if (QWidget* control = Control<QWidget>(name)) control->setEnabled(on);
}

// The chart type comes from the settings but the axis and gradient states come from their boxes. A
// pie rules out axis, frame and lines whatever the boxes say, and the boxes keep their checks for
// when another type returns.
void TGraphProps::EnableBackground() {
  const TChartSettings& s = FChart.Settings();
  const bool pie = s.ChartType == ctPie;
  const bool axis = Control<QCheckBox>("ShowAxis")->isChecked();
  Control<QCheckBox>("ShowAxis")->setEnabled(!pie);
  Control<QCheckBox>("ShowFrame")->setEnabled(!pie);
  Control<QCheckBox>("HorzLines")->setEnabled(!pie && axis);
  Control<QCheckBox>("VertLines")->setEnabled(!pie && axis);
  const bool gradient = Control<QCheckBox>("Gradient")->isChecked();
  FStartColor->setEnabled(gradient);
  FEndColor->setEnabled(gradient);
  Control<QGroupBox>("FillFrom")->setEnabled(gradient);
}

void TGraphProps::Enable3DPoints() {
  // A 3D point needs both points and a 3D chart. The box is only greyed out; its setting keeps its
  // value.
  const bool on = Control<QCheckBox>("ShowPoints")->isChecked() && Control<QCheckBox>("Check3D")->isChecked();
  Control<QCheckBox>("Points3D")->setEnabled(on);
}

// ---- changes ----------------------------------------------------------------------------

void TGraphProps::TypeClick(int type) {
  // A click on the type already in use also arrives here and must not rebuild the chart.
  if (!FActive || type == FChart.Settings().ChartType) return;
  TChartSettings& s = FChart.Settings();
  s.ChartType = type;
  if (type == ctArea && s.Stacked == csSideBySide) {
    // Areas are not drawn side by side.
    s.Stacked = csFrontToBack;
    // Checking the button would otherwise run its handler and report the change to the chart
    // halfway through. Setting FActive back to true is right because the first line of this method
    // has already required it.
    FActive = false;
    FStackButtons->button(csFrontToBack)->setChecked(true);
    FActive = true;
  }
  ShowTypeOptions();
  EnableBackground();
  // One call at the end covers both the new type and any change to the stacking.
  FChart.SettingsChanged();
}

// The lower limit is 5 for bar and column charts with cylinders and 1 for the rest, with 100 as
// the upper limit throughout. A depth of 3 is thus refused for cylinders but accepted for
// rectangles. The settings are read at each check, so the limit follows the current type and
// style.
std::string TGraphProps::DepthRefusal(const QString& text) const {
  const TChartSettings& s = FChart.Settings();
  // Cylinders need some depth to be told from rectangles.
  const bool cylinders = (s.ChartType == ctBar || s.ChartType == ctColumn) && s.BarStyle == bsCylinder;
  return WholeNumberRefusal(text, cylinders ? 5 : 1, 100);
}

void TGraphProps::TakeDepth(int depth) {
  FChart.Settings().Percent3D = depth;
  FChart.SetChanged(true);
  ShowUpDowns();
}

void TGraphProps::TakePosition(int position) {
  ShowUpDowns();
  // Leaving the edit without a new number must not mark the chart as changed or redraw it.
  if (position != FChart.Settings().LabelPosition) ApplySeries([&] { FChart.Settings().LabelPosition = position; });
}

// Brings both pairs of arrows into line with the last good numbers. Setting a spin box sends
// valueChanged, so FActive is off meanwhile; otherwise a typed 100 would move the arrows to 99 and
// the handler would write 99 over it.
void TGraphProps::ShowUpDowns() {
  const bool active = FActive;
  FActive = false;
  // Text that is no whole number counts as 1 here and as 0 for the position, so the arrows always
  // get a value within their range.
  FDepthUpDown->setValue(std::clamp(WholeNumber(FDepth->Good()).value_or(1), 1, 99));
  FPositionUpDown->setValue(
      std::clamp(WholeNumber(FPosition->Good()).value_or(0), PositionLow, PositionHigh));
  // Put back and not simply set to true, because LoadFromChart calls this in the middle of a fill,
  // when it must stay off.
  FActive = active;
}

void TGraphProps::ChooseGradientColor(bool start) {
  QColor color = Qt::black;
  // Since the chooser can be replaced, it may be empty, and calling an empty std::function throws.
  // A cancelled choice ends here with setting and button unchanged.
  if (!ChartColorChooser() || !ChartColorChooser()(color)) return;
  // The setting and the button's sample are changed together, so the sample shows the colour the
  // chart uses.
  Apply([&] {
    TChartSettings& s = FChart.Settings();
    (start ? s.GradientStart : s.GradientEnd) = ToBGR(color);
    (start ? FStartColor : FEndColor)->setIcon(Swatch(ToBGR(color)));
    FChart.ApplyChartLook();
    FChart.SetChanged(true);
  });
}
