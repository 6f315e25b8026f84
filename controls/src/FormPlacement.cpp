/*
 * Saves and restores window positions, bar visibility and fonts, and moves windows so that they
 * can be seen on the present screens. RestoreFormPlacement picks a screen, fits the stored
 * rectangle into its work area and then sets the bars; SaveFormPlacement writes the same value
 * names back. Fonts use a common set of value names under a prefix, whether they go to the
 * registry object or to a memo. The remaining functions show, cascade or embolden forms and keep
 * the menu marks in step.
 */
#include "controls/FormPlacement.h"

#include "controls/ButtonPanels.h"
#include "controls/VeskForm.h"
#include "data/Globals.h"
#include "data/IniMemo.h"
#include "data/VeskTrace.h"
#include "platform/DialogService.h"
#include "platform/RegistryIni.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScreen>
#include <QStyle>
#include <QTextEdit>

#include <algorithm>

#include <typeinfo>

namespace {

const char* const TraceCategory = "Form Placement";

void Trace(const std::string& message) { WriteTrace(TraceCategory, message); }

// Red goes into the lowest byte and blue into the third: red 255, green 128, blue 0 gives 255 +
// 128 * 256 = 33023.
unsigned BGR(const QColor& color) {
  return unsigned(color.red()) | (unsigned(color.green()) << 8) | (unsigned(color.blue()) << 16);
}

// Font sizes outside 1 to 64 points read as 8.
int UsableFontSize(int size) { return size < 1 || size > 64 ? 8 : size; }

// The screen the rectangle lies on most; the primary screen when it lies on none.
QScreen* ScreenOf(const QRect& rect) {
  QScreen* best = nullptr;
  long long bestArea = 0;
  for (QScreen* screen : QGuiApplication::screens()) {
    QRect common = screen->geometry().intersected(rect);
    // The 1LL factor makes the product 64 bits wide before it is multiplied. Because the
    // comparison below is strict, the first screen in the list wins a tie.
    long long area = common.isEmpty() ? 0 : 1LL * common.width() * common.height();
    if (area > bestArea) {
      best = screen;
      bestArea = area;
    }
  }
  return best ? best : QGuiApplication::primaryScreen();
}

// The window system's frame around a top-level form (title bar and
// borders); nothing until the window has been framed.
QMargins FrameOf(const QWidget* form) {
  const QRect outer = form->frameGeometry(), inner = form->geometry();
  return {std::max(0, inner.left() - outer.left()), std::max(0, inner.top() - outer.top()),
          std::max(0, outer.right() - inner.right()), std::max(0, outer.bottom() - inner.bottom())};
}

QScreen* FormScreen(QWidget* form) {
  // The centre of the form decides, so a window across two screens belongs to the one under its
  // middle. A centre outside the screens falls back to the form's own screen.
  QScreen* screen = QGuiApplication::screenAt(form->geometry().center());
  if (!screen) screen = form->screen();
  return screen ? screen : QGuiApplication::primaryScreen();
}

// These classes draw their contents with the palette's Text role, so the font functions read and
// write that role for them.
bool Fonted(const QWidget* control) {
  return qobject_cast<const QTextEdit*>(control) || qobject_cast<const QPlainTextEdit*>(control) ||
         qobject_cast<const QAbstractItemView*>(control) || qobject_cast<const QLineEdit*>(control);
}

// The default for a setting the user has not stored yet: the shared value if there is one,
// otherwise true. A failure to read it is traced and also gives true, so it cannot stop a form
// from opening.
bool SharedDefault(const std::string& section, const std::string& name) {
  if (!SystemSettings) return true;
  try {
    return SystemSettings->ReadBool(section, name, true);
  } catch (const std::exception& error) {
    Trace(std::string("Shared settings not read: ") + error.what());
    return true;
  }
}

QAction* FindAction(QWidget* form, const std::string& name) {
  return form->findChild<QAction*>(QString::fromStdString(name));
}

}   // namespace

bool ChooseFontFrom(const QFont& current, QFont& chosen) {
  TFontChoice choice{current.family().toStdString(), current.pointSize(), current.bold(), current.italic()};
  if (!DialogService().ChooseFont("Font", choice)) return false;
  // Starting from the current font keeps the attributes the dialog does not offer. The empty and
  // zero checks keep the old family and size when the choice carries none; a font sized in pixels
  // has point size -1, for example. On cancel, chosen is left untouched.
  chosen = current;
  if (!choice.Family.empty()) chosen.setFamily(QString::fromStdString(choice.Family));
  if (choice.PointSize > 0) chosen.setPointSize(choice.PointSize);
  chosen.setBold(choice.Bold);
  chosen.setItalic(choice.Italic);
  return true;
}

QColor ControlFontColor(const QWidget* control) {
  if (!control) return Qt::black;
  return control->palette().color(Fonted(control) ? QPalette::Text : QPalette::WindowText);
}

// Gives a rectangle inside the work area; a null stored coordinate centres the window on that
// axis. In an area of 800 by 600 at 0, 0 a size of 400 by 300 lands at left (798 - 400) / 2 = 199
// and top (598 - 300) / 2 = 149. A stored top of 500 would end at 800, past 598, so it is centred
// to 149 as well.
QRect PlaceInWorkArea(const QRect& workArea, QSize size, const int* storedTop, const int* storedLeft) {
  const int L = workArea.left(), T = workArea.top();
  const int W = workArea.width() - 2, H = workArea.height() - 2;
  int w = size.width(), h = size.height();
  int top = storedTop ? *storedTop : (H - h) / 2 + T;
  int left = storedLeft ? *storedLeft : (W - w) / 2 + L;
  if (h > H) h = H;
  if (w > W) w = W + 2;
  if (top < T) top = T + 2;
  if (left < L) left = L + 2;
  if (top + h > T + H) top = (H - h) / 2 + T;
  if (left + w > L + W) left = (W - w) / 2 + L;
  // Re-centring a window as wide or as tall as the area can still leave it a
  // pixel outside: it lies wholly inside whatever the steps above gave.
  top = std::clamp(top, T, T + workArea.height() - h);
  left = std::clamp(left, L, L + workArea.width() - w);
  return QRect(left, top, w, h);
}

// Moves the form by the least distance that brings it inside, unlike PlaceInWorkArea, which
// centres a window that sticks out. In an area 1000 pixels wide, a form 300 wide at left 900 goes
// to 700.
void KeepFormOnScreen(QWidget* form) {
  if (!form || form->isMaximized() || form->isFullScreen() || form->isMinimized()) return;
  QScreen* screen = FormScreen(form);
  if (!screen) return;
  const QRect area = screen->availableGeometry().marginsRemoved(FrameOf(form));
  if (area.isEmpty()) return;
  QRect bounds = form->geometry();
  // The size is limited before the position, which keeps the clamp ranges below from being
  // reversed.
  bounds.setSize(bounds.size().boundedTo(area.size()));
  bounds.moveLeft(std::clamp(bounds.left(), area.left(), area.left() + area.width() - bounds.width()));
  bounds.moveTop(std::clamp(bounds.top(), area.top(), area.top() + area.height() - bounds.height()));
  if (bounds != form->geometry()) form->setGeometry(bounds);
}

void RestoreFormPlacement(QWidget* form, TRegistryIni*& regIni, const std::string& section, bool withSize) {
  // The caller's pointer is set before the checks, so it is filled even when there is no form to
  // place.
  regIni = AppInfo.Registry;
  if (!form) {
    Trace("No window to place: " + section);
    return;
  }
  if (!regIni) {
    Trace("No settings object: " + section);
    return;
  }
  QSize size = form->size();
  if (withSize) {
    int h = regIni->ReadInteger(section, "Height", size.height());
    int w = regIni->ReadInteger(section, "Width", size.width());
    // Stored sizes of zero or less are ignored and the form keeps its present one.
    if (h > 0) size.setHeight(h);
    if (w > 0) size.setWidth(w);
  }
  bool hasTop = regIni->ValueExists(section, "Top"), hasLeft = regIni->ValueExists(section, "Left");
  int top = regIni->ReadInteger(section, "Top", 0), left = regIni->ReadInteger(section, "Left", 0);
  // The stored position selects the screen, so a window saved on a second monitor returns there if
  // that monitor still exists. Without a stored coordinate the screen the form is on now is used.
  QRect stored(hasLeft ? left : 0, hasTop ? top : 0, size.width(), size.height());
  QScreen* screen = (hasTop || hasLeft) ? ScreenOf(stored) : FormScreen(form);
  // The frame of a window shown before stays inside the work area too.
  QRect workArea = screen ? screen->availableGeometry().marginsRemoved(FrameOf(form)) : QRect(0, 0, 800, 600);
  form->setGeometry(PlaceInWorkArea(workArea, size, hasTop ? &top : nullptr, hasLeft ? &left : nullptr));

  // The bars come after setGeometry, because hiding one can shrink a form of fixed size and that
  // has to start from the placed size.
  RestoreBarVisibility(form, regIni, section, "ToolPanel", "ToolBar1");
  RestoreBarVisibility(form, regIni, section, "StatusPanel", "StatusBar1");
  auto* toolPanel = form->findChild<TButtonPanel*>("ToolPanel");
  if (toolPanel && toolPanel->BigButtonMenuItem()) {
    QAction* item = toolPanel->BigButtonMenuItem();
    bool large = regIni->ReadBool(section, "LargeButtons", SharedDefault(section, "LargeButtons"));
    // The mark is set to the opposite first, so that trigger() flips it to the wanted state and
    // also runs the action's handlers, which setChecked alone would not do for those connected to
    // triggered.
    item->setChecked(!large);
    item->trigger();   // toggles the check mark and switches the buttons
  }
}

void SaveFormPlacement(QWidget* form, TRegistryIni*& regIni, const std::string& section, bool withSize) {
  if (!regIni) {
    Trace("No settings object: " + section);
    return;
  }
  if (!form) {
    Trace("No window to save: " + section);
    return;
  }
  // A maximized form leaves the stored position and size alone, so the last normal placement
  // survives. A minimized one saves the bounds it would return to.
  if (!form->isMaximized()) {
    // Positions are those of the area inside the frame, matching the setGeometry call on restore;
    // mixing in the outer frame would shift the window at each save and restore.
    QRect bounds = form->isMinimized() ? form->normalGeometry() : form->geometry();
    regIni->WriteInteger(section, "Top", bounds.top());
    regIni->WriteInteger(section, "Left", bounds.left());
    if (withSize) {
      regIni->WriteInteger(section, "Width", bounds.width());
      regIni->WriteInteger(section, "Height", bounds.height());
    }
  }
  SaveBarVisibility(form, regIni, section, "ToolPanel", "ToolBar1");
  SaveBarVisibility(form, regIni, section, "StatusPanel", "StatusBar1");
  // Stored under the name that RestoreFormPlacement reads for the button size.
  SaveBarVisibility(form, regIni, section, "LargeButtons", "LargeButtons1");
}

void RestoreBarVisibility(QWidget* form, TRegistryIni* regIni, const std::string& section,
                          const std::string& controlName, const std::string& menuItemName) {
  if (!form || !regIni) {
    Trace("Bar not restored: " + section + " " + controlName);
    return;
  }
  QAction* item = FindAction(form, menuItemName);
  auto* control = form->findChild<QWidget*>(QString::fromStdString(controlName));
  if (!item || !control) return;
  bool shown = regIni->ReadBool(section, controlName, SharedDefault(section, controlName));
  item->setCheckable(true);
  item->setChecked(shown);
  // isHidden tells whether the bar itself was hidden. isVisible would be false for a bar on a form
  // not shown yet, and the form would then not be shrunk.
  bool wasShown = !control->isHidden();
  control->setVisible(shown);
  bool fixedSize = form->minimumSize() == form->maximumSize();
  // A form of fixed size cannot give the freed space to its other contents, so it is made smaller:
  // hiding a bar of 400 by 30 turns 400 by 300 into 400 by 270.
  if (!shown && wasShown && fixedSize) {
    // A bar along the top or bottom takes height, one along a side width.
    QSize size = form->size();
    if (control->width() >= control->height())
      size.setHeight(size.height() - control->height());
    else
      size.setWidth(size.width() - control->width());
    form->setFixedSize(size);
  }
}

void SaveBarVisibility(QWidget* form, TRegistryIni* regIni, const std::string& section, const std::string& valueName,
                       const std::string& menuItemName) {
  if (!form || !regIni) return;
  // The menu item's mark is what gets stored, not the bar's own state, so the two have to be kept
  // in step. Without such an item nothing is written.
  if (QAction* item = FindAction(form, menuItemName)) regIni->WriteBool(section, valueName, item->isChecked());
}

// Family and colour fall back to the values passed in, but size, bold and italic fall back to 8,
// false and false whatever the font had before. The mask keeps the three colour bytes of the
// stored number.
void ReadRegistryFont(TRegistryIni* regIni, const std::string& section, QFont& font, QColor& color,
                      const std::string& name) {
  if (!regIni) {
    Trace("No settings object for the font " + section + " " + name);
    return;
  }
  std::string family = regIni->ReadString(section, name + ".FontName", font.family().toStdString());
  if (!family.empty()) font.setFamily(QString::fromStdString(family));
  color = ColorFromBGR(unsigned(regIni->ReadInteger(section, name + ".FontColor", int(BGR(color)))) & 0xFFFFFF);
  font.setPointSize(UsableFontSize(regIni->ReadInteger(section, name + ".FontSize", 8)));
  font.setBold(regIni->ReadBool(section, name + ".FontBold", false));
  font.setItalic(regIni->ReadBool(section, name + ".FontItalic", false));
}

void WriteRegistryFont(TRegistryIni* regIni, const std::string& section, const QFont& font, const QColor& color,
                       const std::string& name) {
  if (!regIni) {
    Trace("No settings object for the font " + section + " " + name);
    return;
  }
  regIni->WriteString(section, name + ".FontName", font.family().toStdString());
  regIni->WriteInteger(section, name + ".FontColor", int(BGR(color)));
  // A font sized in pixels reports a point size of -1 and is stored as 8.
  regIni->WriteInteger(section, name + ".FontSize", font.pointSize() > 0 ? font.pointSize() : 8);
  regIni->WriteBool(section, name + ".FontBold", font.bold());
  regIni->WriteBool(section, name + ".FontItalic", font.italic());
}

void LoadControlFont(TRegistryIni* regIni, const std::string& section, QWidget* control) {
  if (!control || !regIni) {
    Trace("Font not loaded: " + section + (control ? " " + control->objectName().toStdString() : ""));
    return;
  }
  if (!Fonted(control)) return;
  QFont font = control->font();
  QColor color = ControlFontColor(control);
  // The object name is the prefix of the value names, so controls that share a section need
  // distinct names or they overwrite each other's font.
  ReadRegistryFont(regIni, section, font, color, control->objectName().toStdString());
  control->setFont(font);
  QPalette palette = control->palette();
  // The Text role matches what ControlFontColor reads for these classes, so a saved colour comes
  // back to the same place.
  palette.setColor(QPalette::Text, color);
  control->setPalette(palette);
}

void SaveControlFont(TRegistryIni* regIni, const std::string& section, QWidget* control) {
  // An empty section means that the font is not to be kept, and so it is not traced.
  if (section.empty()) return;
  if (!control || !regIni) {
    Trace("Font not saved: " + section);
    return;
  }
  if (!Fonted(control)) return;
  try {
    WriteRegistryFont(regIni, section, control->font(), ControlFontColor(control), control->objectName().toStdString());
  } catch (...) {
    // A font that cannot be saved is not worth a message.
  }
}

// Follows the same value names, defaults and size limits as ReadRegistryFont; a change to one
// belongs in the other too, so that both stores mean the same.
void LoadIniMemoFont(TIniMemo* memo, const std::string& section, QFont& font, QColor& color, const std::string& name) {
  if (!memo) {
    Trace("No settings memo for the font " + section + " " + name);
    return;
  }
  std::string family = memo->ReadString(section, name + ".FontName", font.family().toStdString());
  if (!family.empty()) font.setFamily(QString::fromStdString(family));
  color = ColorFromBGR(unsigned(memo->ReadInteger(section, name + ".FontColor", int(BGR(color)))) & 0xFFFFFF);
  font.setPointSize(UsableFontSize(memo->ReadInteger(section, name + ".FontSize", 8)));
  font.setBold(memo->ReadBool(section, name + ".FontBold", false));
  font.setItalic(memo->ReadBool(section, name + ".FontItalic", false));
}

void SaveIniMemoFont(TIniMemo* memo, const std::string& section, const QFont& font, const QColor& color,
                     const std::string& name) {
  if (!memo) return;
  try {
    memo->WriteString(section, name + ".FontName", font.family().toStdString());
    memo->WriteInteger(section, name + ".FontColor", int(BGR(color)));
    memo->WriteInteger(section, name + ".FontSize", font.pointSize() > 0 ? font.pointSize() : 8);
    memo->WriteBool(section, name + ".FontBold", font.bold());
    memo->WriteBool(section, name + ".FontItalic", font.italic());
  } catch (const std::exception& error) {
    Trace(std::string("Font not saved: ") + error.what());
  }
}

// Works with coordinates relative to the screen, fits the size first and the position second, and
// then shows the form. On a screen of 1920 by 1080, a form 400 wide at left 1800 moves to 1920 -
// 400 = 1520.
void ShowFormOnScreen(QWidget* form) {
  if (!form) {
    Trace("No window to show");
    return;
  }
  // A minimized form is restored first so that the geometry read below is that of the normal
  // window.
  if (form->isMinimized()) form->showNormal();
  QScreen* screen = FormScreen(form);
  QRect area = screen ? screen->geometry() : QRect(0, 0, 800, 600);
  QRect bounds = form->geometry();
  int left = bounds.left() - area.left(), top = bounds.top() - area.top();
  int w = bounds.width(), h = bounds.height();
  if (w > area.width()) w = area.width() - 8;
  if (left + w > area.width()) left = area.width() - w;
  if (h > area.height()) h = area.height() - 8;
  if (top + h > area.height()) top = area.height() - h - 10;
  // Catches a form to the left of or above its screen, and a small negative result from above: a
  // height of 1200 becomes 1072, and 1080 - 1072 - 10 gives a top of -2.
  left = std::max(left, 0);
  top = std::max(top, 0);
  form->setGeometry(area.left() + left, area.top() + top, w, h);
  form->show();
}

// True comes back only when the form had to be shown through ShowFormOnScreen; a form already
// visible is raised and gives false, as does a null one.
bool BringFormForward(QWidget* form) {
  if (!form) return false;
  if (form->isMinimized()) form->showNormal();
  if (form->isVisible()) {
    form->raise();
    form->activateWindow();
    return false;
  }
  ShowFormOnScreen(form);
  return true;
}

// Places the form one step below and to the right of the visible windows of the same class. With a
// step of 28 and two others at 100, 100 and 128, 128, a form starting at 100, 100 goes to 156,
// 156. Without others it keeps its position, subject to the screen limits below.
void ShowFormCascaded(QWidget* form) {
  if (!form) {
    Trace("No window to show");
    return;
  }
  const int step = form->style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, form) + 4;
  int maxTop = form->geometry().y(), maxLeft = form->geometry().x(), others = 0;
  for (QWidget* window : QApplication::topLevelWidgets()) {
    // The exact dynamic type counts, so windows of a derived class form a cascade of their own.
    if (window == form || !window->isVisible() || typeid(*window) != typeid(*form)) continue;
    maxTop = std::max(maxTop, window->geometry().y());
    maxLeft = std::max(maxLeft, window->geometry().x());
    ++others;
  }
  int top = others > 0 ? maxTop + step : maxTop;
  int left = others > 0 ? maxLeft + step : maxLeft;
  if (form->isMinimized()) form->showNormal();
  QScreen* screen = FormScreen(form);
  QRect area = screen ? screen->geometry() : QRect(0, 0, 800, 600);
  const int screenW = area.width(), screenH = area.height();
  int w = form->width(), h = form->height();
  // In C++ the remainder of a negative number is negative, so the width is added and the remainder
  // taken again: -50 on a screen 1000 wide becomes 950.
  left = ((left - area.left()) % screenW + screenW) % screenW;
  if (left + w > screenW) {
    // The strict comparison also keeps the remainder's divisor above zero. With a step of 28,
    // three others and 1120 pixels to spare, the cascade restarts at 84 % 1120 = 84.
    if (w < screenW) {
      left = step * others % (screenW - w);
    } else {
      w = screenW - 10;
      left = 0;
    }
  }
  top = ((top - area.top()) % screenH + screenH) % screenH;
  if (top + h > screenH) top = h < screenH ? step * others % (screenH - h) : 0;
  form->setGeometry(area.left() + left, area.top() + top, w, h);
  form->show();
}

void SetFormBoldFont(QWidget* form, bool bold) {
  if (!form) {
    Trace("No window for bold type");
    return;
  }
  // The earlier state is put back at the end, not simply true, so a caller that has already
  // switched updates off keeps them off. Meanwhile the many font changes cause no repainting in
  // between.
  bool updates = form->updatesEnabled();
  form->setUpdatesEnabled(false);
  for (QWidget* control : form->findChildren<QWidget*>()) {
    // Combo boxes are included here although Fonted leaves them out, so they turn bold but their
    // fonts are not handled by LoadControlFont and SaveControlFont.
    if (!qobject_cast<QLineEdit*>(control) && !qobject_cast<QTextEdit*>(control) &&
        !qobject_cast<QPlainTextEdit*>(control) && !qobject_cast<QAbstractItemView*>(control) &&
        !qobject_cast<QComboBox*>(control))
      continue;
    QFont font = control->font();
    font.setBold(bold);
    control->setFont(font);
  }
  form->setUpdatesEnabled(updates);
}

void CheckMenuItems(const std::vector<QAction*>& items, bool checked) {
  for (QAction* item : items) {
    if (!item) continue;
    item->setCheckable(true);
    // setChecked does not emit triggered, so handlers connected to that signal do not run again
    // from here.
    item->setChecked(checked);
  }
}

void ToggleBoldFont(QWidget* form, const std::vector<QAction*>& items) {
  if (items.empty() || !items.front()) {
    Trace("No bold-font menu item");
    return;
  }
  // The first item alone decides: the new state is the opposite of its mark, and the other items
  // are then set to agree with it.
  bool bold = !items.front()->isChecked();
  CheckMenuItems(items, bold);
  SetFormBoldFont(form, bold);
}

void SyncBoldMenuItems(const QWidget* control, const std::vector<QAction*>& items) {
  if (!control) {
    Trace("No control for the bold-font menu items");
    return;
  }
  // Reads the control's actual font, so the marks are right after a font has been loaded from the
  // settings; the font itself is not changed.
  CheckMenuItems(items, control->font().bold());
}
