/*
 * Provides the shared base window of the application's forms, together with the colours, hints and
 * broadcast messages they have in common. Hint text is kept in a property on each control, so
 * ApplyHints can rebuild tooltips after a display switch changes, and BroadcastFormMessage does
 * that for each open form before sending its message. The form's event handler receives those
 * messages and routes status tips to one of two kinds of status bar, guided by a count of open
 * menus.
 */
#include "controls/VeskForm.h"

#include "controls/ButtonPanels.h"
#include "controls/StatusBars.h"
#include "controls/FormGlobals.h"
#include "controls/FormPlacement.h"
#include "data/StringList.h"

#include <QApplication>
#include <QMenu>
#include <QScreen>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QVBoxLayout>

#include <vector>

// ---- switches and colours ---------------------------------------------------------

bool ToolBarHints = true;
bool FieldHints = true;
bool LongHints = true;
unsigned ViewColor = 0xFFF2D5;
unsigned EditColor = 0xC6FFFF;

// The lowest byte is red, the reverse of QRgb order: 0xFFF2D5 gives red 0xD5, green 0xF2 and blue
// 0xFF.
QColor ColorFromBGR(unsigned bgr) { return QColor(bgr & 0xFF, (bgr >> 8) & 0xFF, (bgr >> 16) & 0xFF); }

// Replaces the initial ViewColor and EditColor, then copies them into status modes 0 and 1. The
// copies don't follow later changes to the variables; modes 2 to 4 are the same at every depth.
void InitFormColors(int depth) {
  if (depth > 8) {
    ViewColor = 0xFFFFEE;
    EditColor = 0xD5FFFF;
  } else {
    ViewColor = 0xFFFFDF;
    EditColor = 0xC6FFFF;
  }
  StatusMode(0).Color = ColorFromBGR(ViewColor);
  StatusMode(1).Color = ColorFromBGR(EditColor);
  StatusMode(2).Color = ColorFromBGR(0xA2FFA2);
  StatusMode(3).Color = ColorFromBGR(0xC6FFFF);
  StatusMode(4).Color = ColorFromBGR(0xC6FFFF);
}

void InitFormColors() {
  QScreen* screen = MainForm() ? MainForm()->screen() : QGuiApplication::primaryScreen();
  // Without a screen, 24 selects the branch for more than 8 bits.
  InitFormColors(screen ? screen->depth() : 24);
}

// ---- hints -------------------------------------------------------------------------

QString GetShortHint(const QString& hint) {
  // Only the first bar splits the hint: "Save|Write the file" gives "Save" here and "Write the
  // file" from GetLongHint. A hint without a bar serves as both.
  int bar = hint.indexOf('|');
  return bar < 0 ? hint : hint.left(bar);
}

QString GetLongHint(const QString& hint) {
  int bar = hint.indexOf('|');
  return bar < 0 ? hint : hint.mid(bar + 1);
}

QString HintTooltip(const QString& hint) {
  QString shortHint = GetShortHint(hint);
  if (!LongHints) return shortHint;
  QString longHint = GetLongHint(hint);
  // Avoids a second line that is blank, as for "Save|", or that merely repeats the first, as for a
  // hint without a bar.
  if (longHint.isEmpty() || shortHint.compare(longHint, Qt::CaseInsensitive) == 0) return shortHint;
  return shortHint + "\n" + longHint;
}

namespace {

const char* const HintProperty = "kestroHint";

bool InToolPanel(QWidget* control) {
  // The search starts at the control itself, so the panel counts as inside too.
  for (QWidget* w = control; w; w = w->parentWidget())
    if (w->objectName() == "ToolPanel") return true;
  return false;
}

void ApplyHint(QWidget* control) {
  QString hint = control->property(HintProperty).toString();
  bool shown = InToolPanel(control) ? ToolBarHints : FieldHints;
  control->setToolTip(shown ? HintTooltip(hint) : QString());
  // The status tip is set whatever the switches say; they govern tooltips only.
  control->setStatusTip(GetLongHint(hint));
}

}   // namespace

void SetControlHint(QWidget* control, const QString& hint) {
  if (!control) return;
  control->setProperty(HintProperty, hint);
  ApplyHint(control);
}

void ApplyHints(QWidget* root) {
  if (!root) return;
  // findChildren leaves out root itself, so a hint on root is not refreshed. Controls that never
  // got a hint have no valid property and keep their own tooltips.
  for (QWidget* control : root->findChildren<QWidget*>())
    if (control->property(HintProperty).isValid()) ApplyHint(control);
}

QEvent::Type TFormMessageEvent::EventType() {
  // The static registers one id on first use; later calls return the same one, which senders and
  // receivers must share.
  static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}

void BroadcastFormMessage(int message, int code) {
  // Collected first: a handler may open or close windows.
  std::vector<QPointer<TVeskForm>> forms;
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (auto* form = qobject_cast<TVeskForm*>(widget)) forms.emplace_back(form);
  for (auto& form : forms) {
    // The QPointer turns null if an earlier handler deleted this form.
    if (!form) continue;
    ApplyHints(form);
    // Only the low 16 bits of code are passed on, so 0x12345 arrives as 0x2345. sendEvent returns
    // after handling, which lets the event live on the stack.
    TFormMessageEvent event(message, code & 0xFFFF, 0);
    QCoreApplication::sendEvent(form, &event);
  }
}

// ---- TVeskForm ------------------------------------------------------------------------

TVeskForm::TVeskForm() : QMainWindow(nullptr) { setWindowFlag(Qt::Window); }

TVeskForm::~TVeskForm() {
  // Released first, while the members below still hold their values.
  FieldControls.reset();
  DataSet = nullptr;
  FilterTable = nullptr;
  FieldRules = nullptr;
  RegIni = nullptr;
}

void TVeskForm::SetStatusBar(TVeskStatus* bar) {
  FStatusBar = bar;
  if (bar) setStatusBar(bar);
}

void TVeskForm::SetPlainStatusBar(QStatusBar* bar) {
  FPlainStatusBar = bar;
  // A TVeskStatus bar takes precedence: if one is set already, the plain bar is remembered but not
  // installed.
  if (bar && !FStatusBar) setStatusBar(bar);
}

void TVeskForm::ApplySizeLimits() {
  // Zero or a negative value means no limit in that direction. Both pairs are set again on each
  // change, so the setters can be called in any order.
  setMinimumSize(std::max(0, FMinTrackWidth), std::max(0, FMinTrackHeight));
  setMaximumSize(FMaxTrackWidth > 0 ? FMaxTrackWidth : QWIDGETSIZE_MAX,
                 FMaxTrackHeight > 0 ? FMaxTrackHeight : QWIDGETSIZE_MAX);
}

void TVeskForm::SetMinTrackWidth(int value) {
  FMinTrackWidth = value;
  ApplySizeLimits();
}
void TVeskForm::SetMinTrackHeight(int value) {
  FMinTrackHeight = value;
  ApplySizeLimits();
}
void TVeskForm::SetMaxTrackWidth(int value) {
  FMaxTrackWidth = value;
  ApplySizeLimits();
}
void TVeskForm::SetMaxTrackHeight(int value) {
  FMaxTrackHeight = value;
  ApplySizeLimits();
}

QString TVeskForm::FileCaption(const QString& kind, const QString& fileName, const QString& title) {
  QString base;
  if (fileName.isEmpty()) {
    base = "Untitled";
  } else {
    // Either kind of slash ends the folder part, and only the last extension goes:
    // "C:\data\Orders.old.db" gives "Orders.old".
    base = fileName.mid(std::max(fileName.lastIndexOf('/'), fileName.lastIndexOf('\\')) + 1);
    int dot = base.lastIndexOf('.');
    if (dot >= 0) base.truncate(dot);
  }
  QString caption = base;
  // The kind is added unless the name contains it in any case: "Orders" with kind "Table" and
  // title "Live" gives "Orders Table - Live", while "mytable" stays as it is.
  if (!base.toUpper().contains(kind.toUpper())) caption += " " + kind;
  if (!title.isEmpty()) caption += " - " + title;
  return caption;
}

void TVeskForm::SetFileCaption(const QString& kind, const QString& fileName, const QString& title) {
  setWindowTitle(FileCaption(kind, fileName, title));
}

void TVeskForm::WatchMenu(QMenu* menu) {
  if (!menu) return;
  // UniqueConnection matters because showEvent watches the same menus at every show; a doubled
  // connection would count each opening twice.
  connect(menu, &QMenu::aboutToShow, this, &TVeskForm::MenuOpened, Qt::UniqueConnection);
  connect(menu, &QMenu::aboutToHide, this, &TVeskForm::MenuClosed, Qt::UniqueConnection);
}

void TVeskForm::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // Repeated at each show to pick up menus added since the last one.
  for (QMenu* menu : findChildren<QMenu*>()) WatchMenu(menu);
  if (!FShownOnce && isWindow()) {
    FShownOnce = true;
    KeepFormOnScreen(this);
  }
}

void TVeskForm::MenuOpened() {
  // Counts nested menus: a submenu raises the depth to 2, and the bar switches only on the steps
  // from 0 to 1 and back.
  if (++FMenuDepth == 1) SetMenuMode(true);
}

void TVeskForm::MenuClosed() {
  // A menu already open when it was first watched closes without a counted opening; the depth must
  // not drop below zero.
  if (FMenuDepth == 0) return;
  if (--FMenuDepth == 0) SetMenuMode(false);
}

void TVeskForm::SetMenuMode(bool open) {
  if (FStatusBar) {
    FStatusBar->SetSimpleMode(open);
  } else if (FPlainStatusBar && !open) {
    FPlainStatusBar->clearMessage();
  }
}

void TVeskForm::AppHint(const QString& hint) {
  if (FStatusBar) {
    // Hints of an open menu only: a long message the bar shows across its
    // whole width is no menu.
    if (FStatusBar->MenuMode()) FStatusBar->ShowMessageText(hint);
  } else if (FPlainStatusBar && MenuOpen()) {
    FPlainStatusBar->showMessage(hint);
  }
}

bool TVeskForm::event(QEvent* event) {
  if (event->type() == QEvent::StatusTip) {
    AppHint(static_cast<QStatusTipEvent*>(event)->tip());
    // Stops here so that QMainWindow doesn't show the tip itself, outside the menu rule in
    // AppHint.
    return true;
  }
  if (event->type() == TFormMessageEvent::EventType()) {
    auto* message = static_cast<TFormMessageEvent*>(event);
    // True from FormMessage ends handling; false passes the event to the base class.
    if (FormMessage(*message)) return true;
  }
  return QMainWindow::event(event);
}

bool TVeskForm::FormMessage(TFormMessageEvent& /*message*/) { return false; }

QVBoxLayout* TVeskForm::BuildToolPanelPage(TButtonPanel*& panel) {
  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  panel = new TButtonPanel(central);
  // InToolPanel looks for this exact name, so controls placed in the panel follow ToolBarHints.
  panel->setObjectName("ToolPanel");
  ToolPanel = panel;
  layout->addWidget(panel);
  setCentralWidget(central);
  // The caller adds the page's content to this layout, below the panel.
  return layout;
}
