// Window placement, bars and fonts, kept per workstation in the per-user
// settings (TRegistryIni: AppInfo.Registry), each window in a section of its
// own ("NotesView"): "Top", "Left", "Width", "Height", "ToolPanel",
// "StatusPanel", "LargeButtons" and the font keys <control>.FontName,
// .FontColor ($BBGGRR), .FontSize, .FontBold, .FontItalic. The same font
// keys are used in settings memos for the fonts of view files.
//
// A missing window, control or settings object is traced and skipped.
// Stored values that cannot be used fall back: a placement off every screen
// is re-centred, sizes of 0 or less are the window's own, sizes larger than
// the work area are cut to it, font sizes outside 1 to 64 are 8, an empty
// font name keeps the control's. A placed window, first placement or
// restored, lies wholly inside the work area (QScreen::availableGeometry).
#pragma once

#include <QColor>
#include <QFont>
#include <QRect>
#include <QSize>

#include <string>
#include <vector>

class QAction;
class QScreen;
class QWidget;
class TIniMemo;
class TRegistryIni;

// Sets regIni to the application's settings object, places and sizes the
// form (the size too when withSize) inside the work area of the screen the
// stored rectangle lies on, restores its tool bar and status bar visibility
// and its tool bar's large buttons.
void RestoreFormPlacement(QWidget* form, TRegistryIni*& regIni, const std::string& section, bool withSize);
// Writes "Top" and "Left" (and "Width", "Height" when withSize) unless the
// form is maximised, and the bar and large-button states of the menu items
// "ToolBar1", "StatusBar1" and "LargeButtons1" that exist.
void SaveFormPlacement(QWidget* form, TRegistryIni*& regIni, const std::string& section, bool withSize);

// The placement RestoreFormPlacement gives a window of the given size with
// the stored values (nullptr: none stored) inside a work area: never larger
// than the area and always wholly inside it.
QRect PlaceInWorkArea(const QRect& workArea, QSize size, const int* storedTop, const int* storedLeft);
// Keeps a window that changed its own size (a list fitted to its columns)
// wholly inside the work area of its screen, frame included: a size larger
// than the area is cut to it, then the window moves only as far as it must.
// A maximised, full-screen or minimised window is left alone.
void KeepFormOnScreen(QWidget* form);

// When the form has both the menu item and the control: the item's check
// mark and the control's visibility from the value named after the control
// (default: the same key of the shared settings, else true). A fixed-size
// form shrinks by a bar it hides.
void RestoreBarVisibility(QWidget* form, TRegistryIni* regIni, const std::string& section,
                          const std::string& controlName, const std::string& menuItemName);
void SaveBarVisibility(QWidget* form, TRegistryIni* regIni, const std::string& section, const std::string& valueName,
                       const std::string& menuItemName);

// Fonts of memos, grids, lists and edits (other controls are left alone),
// under the control's object name. Saving with an empty section does
// nothing; errors while saving are ignored.
void LoadControlFont(TRegistryIni* regIni, const std::string& section, QWidget* control);
void SaveControlFont(TRegistryIni* regIni, const std::string& section, QWidget* control);
void ReadRegistryFont(TRegistryIni* regIni, const std::string& section, QFont& font, QColor& color,
                      const std::string& name);
void WriteRegistryFont(TRegistryIni* regIni, const std::string& section, const QFont& font, const QColor& color,
                       const std::string& name);
// The same keys in a settings memo; saving without a memo does nothing.
void LoadIniMemoFont(TIniMemo* memo, const std::string& section, QFont& font, QColor& color, const std::string& name);
void SaveIniMemoFont(TIniMemo* memo, const std::string& section, const QFont& font, const QColor& color,
                     const std::string& name);
// The text colour of a control as used in the font keys.
QColor ControlFontColor(const QWidget* control);
// Asks the font dialog for a font, starting from current; false when
// cancelled. The chosen font keeps what the dialog leaves open (an empty
// family, no size) from current.
bool ChooseFontFrom(const QFont& current, QFont& chosen);

// Shows the form wholly on its screen.
void ShowFormOnScreen(QWidget* form);
// Brings the form to the user: restored when minimized, raised and
// activated when already visible, else shown wholly on its screen. True when
// it was shown now.
bool BringFormForward(QWidget* form);
// Shows the form one step (caption height + 4) below and right of the
// lowest and rightmost open window of its class, wrapped onto the screen.
void ShowFormCascaded(QWidget* form);

// Bold type for the edits, memos, grids, lists and combos of a window (not
// its labels, buttons or own font).
void SetFormBoldFont(QWidget* form, bool bold);
// Sets every item to the opposite of the first one's check mark and the
// window's bold type to match.
void ToggleBoldFont(QWidget* form, const std::vector<QAction*>& items);
void SyncBoldMenuItems(const QWidget* control, const std::vector<QAction*>& items);
void CheckMenuItems(const std::vector<QAction*>& items, bool checked);
