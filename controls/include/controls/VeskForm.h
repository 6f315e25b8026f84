// The base of every data window, TVeskForm: a QMainWindow without a parent
// (each data window has its own task-bar entry) that keeps the state the
// shared window services work on, its size limits, and routes menu and
// control hints into its status bar. The unit also holds the program-wide
// hint switches and window colours, the "short|long" hint helpers and the
// form message that stands in for the window message WM_USER.
#pragma once

#include <QEvent>
#include <QMainWindow>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <string>

class QAction;
class QVBoxLayout;
class TButtonPanel;
#include <QMenu>
#include <QStatusBar>
class TDataSet;
class TFilterTable;
class TRegistryIni;
class TRules;
class TStringList;
class TVeskStatus;

// ---- program-wide switches and colours ----------------------------------------

extern bool ToolBarHints;   // tool-bar buttons show tooltips (true)
extern bool FieldHints;     // data windows show tooltips on their controls (true)
extern bool LongHints;      // tooltips show the long hint under the short one (true)
// Focus colours, $BBGGRR: view mode $FFF2D5 and edit mode $C6FFFF until
// InitFormColors runs.
extern unsigned ViewColor;
extern unsigned EditColor;

// A $BBGGRR colour as a QColor.
QColor ColorFromBGR(unsigned bgr);
// Sets ViewColor and EditColor by the colour depth of the main window's
// screen (above 8 bits: $FFFFEE and $D5FFFF, else $FFFFDF and $C6FFFF) and
// the status bars' mode colours from them.
void InitFormColors();
void InitFormColors(int depth);

// ---- hints -----------------------------------------------------------------------

// The parts of a "short|long" hint; without a bar both are the whole hint.
QString GetShortHint(const QString& hint);
QString GetLongHint(const QString& hint);
// The tooltip of a hint: with LongHints, when short and long hint differ
// (case aside) and the long one is not empty, "short\r\nlong"; else the short
// hint.
QString HintTooltip(const QString& hint);
// Gives a control its hint: the tooltip (HintTooltip, empty when the
// window's switch is off) and the status tip (the long hint).
void SetControlHint(QWidget* control, const QString& hint);
// Re-applies the hints of every control under root after a switch changed:
// controls of the "ToolPanel" follow ToolBarHints, the others FieldHints.
void ApplyHints(QWidget* root);

// ---- form messages ------------------------------------------------------------------

// The window message WM_USER with its code (first parameter) and second
// parameter, sent synchronously to a window with QCoreApplication::sendEvent
// on the user-interface thread: the sender goes on once the receiver has
// handled it. A window that does not know a code leaves it to its default
// handling, so unknown codes are harmless.
class TFormMessageEvent : public QEvent {
 public:
  TFormMessageEvent(int message, int code, long long param = 0)
      : QEvent(EventType()), Message(message), Code(code), Param(param) {}
  static QEvent::Type EventType();
  int Message;
  int Code;
  long long Param;
};
inline constexpr int WM_USER = 0x0400;

// ---- TVeskForm ------------------------------------------------------------------------

class TVeskForm : public QMainWindow {
  Q_OBJECT
 public:
  TVeskForm();
  ~TVeskForm() override;

  // The window's status bar; setting it makes it the main window's bar.
  TVeskStatus* StatusBar() const { return FStatusBar; }
  void SetStatusBar(TVeskStatus* bar);
  // A plain status bar used instead (the mail window).
  QStatusBar* PlainStatusBar() const { return FPlainStatusBar; }
  void SetPlainStatusBar(QStatusBar* bar);

  // Fields the derived windows and the shared window services use.
  TDataSet* DataSet = nullptr;
  TFilterTable* FilterTable = nullptr;
  TRegistryIni* RegIni = nullptr;
  QPointer<QWidget> CurrentControl;
  QColor CurrentControlColor;
  QPointer<QWidget> FirstControl;
  QColor FocusColor;
  TRules* FieldRules = nullptr;
  std::unique_ptr<TStringList> FieldControls;   // owned
  QPointer<QWidget> ToolPanel;
  QPointer<QMenu> ZoomMenu;
  int ZoomPercent = 100;
  std::function<void(QObject* sender, QObject* component)> OnSetupMenu;

  // Size limits in pixels; 0 or less means no limit.
  int MinTrackWidth() const { return FMinTrackWidth; }
  int MinTrackHeight() const { return FMinTrackHeight; }
  int MaxTrackWidth() const { return FMaxTrackWidth; }
  int MaxTrackHeight() const { return FMaxTrackHeight; }
  void SetMinTrackWidth(int value);
  void SetMinTrackHeight(int value);
  void SetMaxTrackWidth(int value);
  void SetMaxTrackHeight(int value);

  // The page of a window with a tool panel: the central widget, its layout
  // (no margins, no spacing) and, on top, a new tool panel named "ToolPanel"
  // (also ToolPanel). The caller adds the rest of the page below it.
  QVBoxLayout* BuildToolPanelPage(TButtonPanel*& panel);

  // "Untitled" or the file's base name, the kind unless the name holds it,
  // and " - " title when there is one.
  void SetFileCaption(const QString& kind, const QString& fileName, const QString& title);
  static QString FileCaption(const QString& kind, const QString& fileName, const QString& title);

  // Follows the menu: the status bar's menu mode while it is open. Menus of
  // the window's menu bar are watched when the window shows.
  void WatchMenu(QMenu* menu);
  bool MenuOpen() const { return FMenuDepth > 0; }

  // A hint for the status bar (the application's hint handler): shown when
  // the bar is in simple-text mode.
  void AppHint(const QString& hint);

 protected:
  // Takes the status tips to the status bar and hands form messages to
  // FormMessage; everything else goes to the default handling.
  bool event(QEvent* event) override;
  // The first showing gives the window its frame: the window is kept wholly
  // on the screen, frame included (KeepFormOnScreen).
  void showEvent(QShowEvent* event) override;
  // The window's handler of the form message: a window overrides it, switches
  // on the code and returns true for a code it handled; the default handles
  // none (false), and an unhandled message goes on to the default handling.
  virtual bool FormMessage(TFormMessageEvent& message);

 private:
  void ApplySizeLimits();
  void MenuOpened();
  void MenuClosed();
  void SetMenuMode(bool open);

  TVeskStatus* FStatusBar = nullptr;
  QPointer<QStatusBar> FPlainStatusBar;
  int FMinTrackWidth = 0;
  int FMinTrackHeight = 0;
  int FMaxTrackWidth = 0;
  int FMaxTrackHeight = 0;
  int FMenuDepth = 0;
  bool FShownOnce = false;
};

// Every open TVeskForm: its tool panel's tooltips follow ToolBarHints, its
// controls' FieldHints; then the form gets the message with the code.
void BroadcastFormMessage(int message, int code);
