/*
 * Prepares a form window for use and then keeps its hints, zoom and user-dependent look up to
 * date. SetupVeskForm fills in the form's pointers, colours and menu hints and starts the focus
 * tracking. RegisterFieldControl later records bound controls in a state object that is a child of
 * the form, and the hint functions read them back from there. Zooming works relative to the form's
 * ZoomPercent, so SetZoom scales from the current size and then stores the new value. Relogin
 * keeps a copy of the login state so that a failed attempt leaves the earlier user in place.
 */
#include "client/FormSetup.h"

#include "client/ClientHost.h"
#include "client/EditUtils.h"
#include "client/StandardMenus.h"
#include "controls/AppHandlers.h"
#include "controls/ControlHelpers.h"
#include "controls/DBControls.h"
#include "controls/FormGlobals.h"
#include "controls/LookupCombo.h"
#include "controls/RuleControl.h"
#include "controls/StatusBars.h"
#include "controls/VeskForm.h"
#include "data/Globals.h"
#include "data/MsgBox.h"
#include "data/StringList.h"
#include "data/VeskPerm.h"
#include "engine/DataSet.h"
#include "platform/RegistryIni.h"
#include "platform/QtText.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QDockWidget>
#include <QLayout>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QSplitter>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QToolBar>

#include <cmath>
#include <set>
#include <utility>
#include <vector>

namespace {

// The controls remembered for person-name hints, beside the form's
// FieldControls (which lists their field names).
class TFieldControlState : public QObject {
 public:
  // The object name is what FieldState searches by. The parent owns the object, so it is deleted
  // along with the form.
  explicit TFieldControlState(QObject* parent) : QObject(parent) { setObjectName(QStringLiteral("FieldControlState")); }
  // Pairs of field name and control. Entries are not removed when a control is destroyed; the
  // QPointer then reads as null, so users of the list must test it.
  std::vector<std::pair<std::string, QPointer<QWidget>>> Controls;
  // Fields whose OnChange already carries a handler from RegisterFieldControl. The pointers serve
  // only as keys and are not dereferenced.
  std::set<const TField*> Hooked;
};

// Searches direct children only, so the state of a form nested deeper is not picked up. Readers
// pass create as false and must accept null.
TFieldControlState* FieldState(TVeskForm& form, bool create) {
  auto* state = form.findChild<TFieldControlState*>(QStringLiteral("FieldControlState"), Qt::FindDirectChildrenOnly);
  if (!state && create) state = new TFieldControlState(&form);
  return state;
}

void FollowFocus(TVeskForm& form) {
  // The property marks the form as connected, so a second set-up does not add a second focus
  // handler.
  if (form.property("kestroFollowsFocus").toBool()) return;
  form.setProperty("kestroFollowsFocus", true);
  ConnectFocusChanged(&form, [object = static_cast<QObject*>(&form)](QWidget*, QWidget* now) {
    // While the window is being destroyed it is no TVeskForm any more.
    auto* window = qobject_cast<TVeskForm*>(object);
    // now is null when the focus leaves the application, and may lie in another window; in both
    // cases the form keeps its present look.
    if (window && now && now->window() == window) UpdateActiveFieldLook(*window);
  });
}

// Whether a layout (or one nested in it) places the widget.
bool LayoutPlaces(QLayout* layout, QWidget* widget) {
  if (!layout) return false;
  for (int i = 0; i < layout->count(); ++i) {
    QLayoutItem* item = layout->itemAt(i);
    if (!item) continue;
    if (item->widget() == widget) return true;
    // An item that is not a layout returns null here, which the first test of the nested call
    // turns into false.
    if (LayoutPlaces(item->layout(), widget)) return true;
  }
  return false;
}

// Whether the widget's place is the program's own (set by hand), not that of
// a layout or of a compound control that arranges its parts itself.
bool PlacedByHand(QWidget* widget) {
  QWidget* parent = widget->parentWidget();
  if (!parent || widget->isWindow()) return false;
  // Widgets in nested layouts still have the same parent widget, so searching the parent's layout
  // tree is enough.
  if (LayoutPlaces(parent->layout(), widget)) return false;
  if (auto* main = qobject_cast<QMainWindow*>(parent))
    if (widget == main->centralWidget() || widget == main->menuWidget() || widget == main->statusBar()) return false;
  if (qobject_cast<QToolBar*>(widget) || qobject_cast<QDockWidget*>(widget)) return false;
  // These parents position their own children, and geometry set from outside would be overwritten
  // or would disturb them.
  return !(qobject_cast<QAbstractScrollArea*>(parent) || qobject_cast<QAbstractSpinBox*>(parent) ||
           qobject_cast<QComboBox*>(parent) || qobject_cast<QLineEdit*>(parent) || qobject_cast<QTabBar*>(parent) ||
           qobject_cast<QAbstractButton*>(parent) || qobject_cast<QStatusBar*>(parent) ||
           qobject_cast<QMenuBar*>(parent) || qobject_cast<QToolBar*>(parent) || qobject_cast<QSplitter*>(parent) ||
           qobject_cast<QStackedWidget*>(parent) || qobject_cast<QTabWidget*>(parent));
}

// Works in double, so the product cannot overflow int, and rounds halves away from zero: 10 at
// 125/100 is 12.5 and gives 13. The denominator must not be 0.
int Scaled(int value, int numerator, int denominator) {
  return int(std::lround(double(value) * numerator / denominator));
}

}   // namespace

// ---------------------------------------------------------------- set-up

bool SetupVeskForm(TVeskForm& form, QWidget* reference) {
  form.FocusColor = ColorFromBGR(ViewColor);
  form.CurrentControlColor = WindowColor();
  form.ZoomPercent = 100;

  for (TVeskStatus* bar : form.findChildren<TVeskStatus*>())
    if (bar->objectName().compare(QStringLiteral("StatusPanel"), Qt::CaseInsensitive) == 0) {
      if (form.StatusBar() != bar) form.SetStatusBar(bar);
      break;
    }
  // Cleared first, so a form without a widget of that name ends with null and not with a pointer
  // from an earlier set-up.
  form.ToolPanel = nullptr;
  for (QWidget* widget : form.findChildren<QWidget*>())
    if (widget->objectName().compare(QStringLiteral("ToolPanel"), Qt::CaseInsensitive) == 0) {
      form.ToolPanel = widget;
      break;
    }
  // The tool panel's tips follow ToolBarHints, the other controls' FieldHints.
  ApplyHints(&form);

  form.RegIni = AppInfo.Registry;
  form.CurrentControl = reference;
  form.FirstControl = reference;
  // Replaces the window colour set above, which stays in force only when there is no reference
  // control.
  if (reference) form.CurrentControlColor = GetControlColor(reference);

  SetupToggleItem(form, QStringLiteral("ToolBar1"), QStringLiteral("ToolPanel"),
                  QStringLiteral("Shows or hides the toolbar"));
  SetupToggleItem(form, QStringLiteral("StatusBar1"), QStringLiteral("StatusPanel"),
                  QStringLiteral("Shows or hides the status bar"));

  InstallStandardMenus(form);

  static const std::pair<const char*, const char*> hints[] = {
      {"Undo1", "Undo|Undo last edit"},
      {"Edit1", "Cut, copy, or paste selection"},
      {"Cut1", "Cut|Cuts the selection and puts it on the Clipboard"},
      {"Copy1", "Copy|Copies the selection and puts it on the Clipboard"},
      {"Paste1", "Paste|Inserts the contents of the Clipboard"},
      {"SelectAll1", "Selects all text"},
      {"CopyTo1", "Copies all text to a file"},
      {"PasteFrom1", "Pastes the text from a file"},
      {"Window", "Activates specified window"},
      {"Help1", "Displays information about Kestro"},
  };
  for (const auto& [name, hint] : hints) SetMenuItemHint(form, QLatin1String(name), QLatin1String(hint));

  FollowFocus(form);
  return true;
}

// ---------------------------------------------------------------- person-name hints

void RegisterFieldControl(TVeskForm& form, QWidget* control, QObject* tagObject,
                          std::function<void(TField&)> changeHandler) {
  // Created before the control is checked, so even a call with a null control leaves the form with
  // a list.
  if (!form.FieldControls) form.FieldControls = std::make_unique<TStringList>();
  if (!control) return;
  if (tagObject) control->setProperty("kestroTag", QVariant::fromValue(tagObject));
  TField* field = GetControlField(control);
  if (!field) return;
  TFieldControlState* state = FieldState(form, true);
  // The first control registered for a field name wins. A second control on the same field is not
  // listed, so UpdateFieldHints does not reach it through this list.
  if (form.FieldControls->IndexOf(field->FieldName()) < 0) {
    form.FieldControls->Add(field->FieldName());
    state->Controls.emplace_back(field->FieldName(), control);
  }
  // Only the first handler for a field is connected; later ones are dropped. Testing changeHandler
  // first keeps a call without a handler from using up the field's one entry in Hooked.
  if (changeHandler && state->Hooked.insert(field).second) {
    // The handler stays in the field's OnChange, and the weak pointer turns it into a no-op once
    // the form is gone.
    QPointer<TVeskForm> window = &form;
    field->OnChange.Add([window, handler = std::move(changeHandler)](TField& changed) {
      if (window) handler(changed);
    });
  }
}

// Gives null for an unknown name, for a form with no registrations, and for a control that has
// since been destroyed.
QWidget* RegisteredFieldControl(TVeskForm& form, const std::string& fieldName) {
  if (TFieldControlState* state = FieldState(form, false))
    for (auto& [name, control] : state->Controls)
      if (SameText(name, fieldName)) return control;
  return nullptr;
}

std::string PeopleName(TField* field, const std::string& value) {
  // A given value takes precedence over the field's text. With neither, the lookup is made with an
  // empty key.
  const std::string key = value.empty() ? (field ? field->Text() : std::string()) : value;
  return PersonFullName(key);
}

void UpdateFieldHint(QWidget* control, TField* field) {
  if (!control) return;
  if (!field) field = GetControlField(control);
  std::string ruleHint;
  // Generic because the three control classes are handled through the same method names. The
  // person's name is added to a local copy later and not stored in the rule hint, so repeated
  // updates do not pile up names.
  auto take = [&ruleHint](auto* ruled) {
    ruleHint = ruled->GetFieldHint();
    if (ruleHint.empty()) {
      // The control's own hint becomes its rule hint from now on.
      ruled->SetFieldHint(ruled->GetDefaultHint());
      ruleHint = ruled->GetFieldHint();
    }
  };
  if (auto* combo = qobject_cast<TKestroDBComboEdit*>(control))
    take(combo);
  else if (auto* edit = qobject_cast<TKestroDBEdit*>(control))
    take(edit);
  else if (auto* check = qobject_cast<TKestroDBCheckBox*>(control))
    take(check);

  // For other control types ruleHint is still empty, so their tooltip becomes the person's name or
  // is cleared.
  std::string hint = ruleHint;
  if (field && !field->IsNull()) {
    const std::string name = PeopleName(field);
    if (!name.empty()) {
      if (ruleHint.empty()) {
        hint = name;
      } else {
        const std::string named = " - " + name;
        const size_t bar = ruleHint.find('|');
        // The name goes before the bar, into the first part of the hint: "Owner|Who keeps it" with
        // the name "Ann Lee" becomes "Owner - Ann Lee|Who keeps it".
        hint = bar == std::string::npos ? ruleHint + named : ruleHint.substr(0, bar) + named + ruleHint.substr(bar);
      }
    }
  }
  control->setToolTip(Q(hint));
}

void UpdateFieldHints(TVeskForm& form) {
  if (!form.FieldControls) return;
  if (TFieldControlState* state = FieldState(form, false))
    for (auto& entry : state->Controls)
      if (entry.second) UpdateFieldHint(entry.second, nullptr);
}

// ---------------------------------------------------------------- zoom

int ZoomItemNumber(const QAction* item) {
  if (!item) return -1;
  QString text = item->text();
  text.remove(QLatin1Char('&'));
  // Drops the last character whatever it is, so item texts must end in a sign: "&125%" gives 125,
  // while a bare "100" would give 10. Text that is no positive number gives -1.
  text.chop(1);
  bool ok = false;
  const int number = text.trimmed().toInt(&ok);
  return ok && number > 0 ? number : -1;
}

QAction* LoadZoom(TVeskForm& form, const std::string& section) {
  TRegistryIni* settings = form.RegIni ? form.RegIni : AppInfo.Registry;
  const int zoom = settings ? settings->ReadInteger(section, "ZoomScale", 100) : 100;
  if (!form.ZoomMenu) return nullptr;
  // Only a zoom offered by the menu is applied. A stored value without a matching item returns
  // null and leaves the form as it is.
  for (QAction* item : form.ZoomMenu->actions())
    if (!item->isSeparator() && ZoomItemNumber(item) == zoom) return SetZoom(form, item) ? item : nullptr;
  return nullptr;
}

bool SetZoom(TVeskForm& form, QAction* item) {
  const int zoom = ZoomItemNumber(item);
  if (zoom <= 0) return false;
  CheckOnlyMenuItem(item);
  // Scaling is from the current zoom, not from 100: going from 125 to 150 multiplies by 150/125.
  const int old = form.ZoomPercent > 0 ? form.ZoomPercent : 100;
  // Size and position are taken before scaling, because new fonts can make layouts resize the
  // window.
  const QSize size = form.size();
  const QPoint place = form.pos();
  if (zoom != old) ScaleWidget(form, zoom, old);
  // Comes after ScaleWidget so that the height of a hand-placed FirstControl is already the scaled
  // one.
  if (form.FirstControl) SetLookupComboHeights(&form, Scaled(4, zoom, old) + form.FirstControl->height());
  form.ZoomPercent = zoom;
  // An 800 by 600 window going from 100 to 125 becomes 1000 by 750.
  form.resize(Scaled(size.width(), zoom, old), Scaled(size.height(), zoom, old));
  form.move(place);
  UpdateStatusUser(&form);
  return true;
}

void ScaleWidget(QWidget& widget, int numerator, int denominator) {
  if (numerator <= 0 || denominator <= 0 || numerator == denominator) return;
  // Take every font and place first: a font set on a parent reaches the
  // children that have none of their own.
  struct TPlan {
    // Setting fonts and sizes runs event handlers that may delete widgets, so both passes test the
    // pointer again.
    QPointer<QWidget> Widget;
    QFont Font;
    bool OwnFont;
    bool ByHand;
    QRect Geometry;
  };
  std::vector<TPlan> plans;
  // The top widget gets its font scaled but not its geometry, which is left to the caller.
  plans.push_back({&widget, widget.font(), true, false, {}});
  for (QWidget* child : widget.findChildren<QWidget*>()) {
    if (child->isWindow()) continue;   // menus and dialogs the window owns
    plans.push_back(
        {child, child->font(), child->testAttribute(Qt::WA_SetFont), PlacedByHand(child), child->geometry()});
  }
  const double ratio = double(numerator) / denominator;
  for (TPlan& plan : plans) {
    // Widgets without a font of their own are skipped: they inherit the scaled one, and setting it
    // explicitly would cut them off from later changes to the parent's font.
    if (!plan.Widget || !plan.OwnFont) continue;
    QFont font = plan.Font;
    // A QFont is sized in points or in pixels, and the unit not in use reads as -1. Pixel sizes
    // are held at 1 or more because Qt rejects 0.
    if (font.pointSizeF() > 0)
      font.setPointSizeF(font.pointSizeF() * ratio);
    else if (font.pixelSize() > 0)
      font.setPixelSize(std::max(1, Scaled(font.pixelSize(), numerator, denominator)));
    plan.Widget->setFont(font);
  }
  for (TPlan& plan : plans) {
    if (!plan.Widget || !plan.ByHand) continue;
    const QRect& g = plan.Geometry;
    const QSize size(Scaled(g.width(), numerator, denominator), Scaled(g.height(), numerator, denominator));
    // Equal minimum and maximum mean a fixed size, which would clamp the new geometry. The limits
    // therefore move first: a fixed 100 by 20 at 150/100 becomes a fixed 150 by 30.
    if (plan.Widget->minimumSize() == plan.Widget->maximumSize()) plan.Widget->setFixedSize(size);
    plan.Widget->setGeometry(
        QRect(QPoint(Scaled(g.x(), numerator, denominator), Scaled(g.y(), numerator, denominator)), size));
  }
}

// ---------------------------------------------------------------- log-in

bool Relogin(TVeskForm& form) {
  // A full copy, since the login run works on the global LoginInfo.
  const loginInformation keptLogin = LoginInfo;
  TVeskPermission* permission = ClientHost().Permission();
  const std::string keptGroup = permission ? permission->GroupName() : std::string();
  auto restore = [&] {
    LoginInfo = keptLogin;
    if (permission && permission->GroupName() != keptGroup) permission->SetGroup(keptGroup);
  };
  int result = 2;
  try {
    result = ClientHost().RunLogin(KestroRegistryKey, false);
  } catch (...) {
    // An exception also brings back the earlier user and group before it travels on to the caller.
    restore();
    throw;
  }
  // Success is read from LoginInfo, not from result; result only decides whether a failure shows a
  // message, and 2 stays silent.
  if (LoginInfo.LoggedIn) {
    AfterRelogin(form);
    return true;
  }
  restore();
  if (result != 2) ShowMsgBox("Invalid User ID", "Invalid User ID", mtError, 0, mbOK);
  return false;
}

void AfterRelogin(TVeskForm& form) {
  UpdateStatusUser(&form);
  // Without a data set only the user shown in the status is refreshed.
  if (!form.DataSet) return;
  if (form.FieldRules) form.FieldRules->ApplyAllProtection();
  UpdateActiveFieldLook(form);
}

// ---------------------------------------------------------------- small pieces

void SetStayOnTop(QWidget& form, bool on) {
  if (form.windowFlags().testFlag(Qt::WindowStaysOnTopHint) == on) return;
  // Changing window flags can re-create the native window, so the geometry is saved and put back.
  // A form that was hidden stays hidden.
  const QRect geometry = form.geometry();
  const bool shown = form.isVisible();
  form.setWindowFlag(Qt::WindowStaysOnTopHint, on);   // hides a shown window
  form.setGeometry(geometry);
  if (shown) form.show();
}

void CopyDisplayLabels(TDataSet& table, TDataSet& source) {
  for (int i = 0; i < source.FieldCount(); ++i) {
    TField& field = source.Fields(i);
    // Fields are matched by name; those of table without a counterpart in source keep their
    // labels.
    if (TField* target = table.FindField(field.FieldName())) target->SetDisplayLabel(field.DisplayLabel());
  }
}

void CheckOnlyMenuItem(QAction* item) {
  if (!item) return;
  std::vector<QMenu*> menus;
  // An action can sit in several menus, and the others are unchecked in each of them. The parent
  // menu is used only when the action has been added to none.
  for (QObject* associated : item->associatedObjects())
    if (auto* menu = qobject_cast<QMenu*>(associated)) menus.push_back(menu);
  if (menus.empty())
    if (auto* menu = qobject_cast<QMenu*>(item->parent())) menus.push_back(menu);
  for (QMenu* menu : menus)
    for (QAction* other : menu->actions())
      if (other != item && other->isCheckable()) other->setChecked(false);
  // Must precede setChecked, as an action that is not checkable does not show as checked.
  item->setCheckable(true);
  item->setChecked(true);
}
