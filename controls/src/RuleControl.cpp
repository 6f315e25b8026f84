// The field rules bound to forms. The rules and their checks are the
// data library's (TTableRules); here they meet the controls, always through
// TControlHelper, so every editor kind is handled alike. A requirement check
// reads what the controls show (TControlValues), as the user sees it before
// the values reach the record.
#include "controls/RuleControl.h"

#include "controls/ControlHelpers.h"
#include "data/FilterTable.h"
#include "data/VeskLookupCache.h"
#include "data/VeskPerm.h"
#include "data/VeskUtil.h"
#include "platform/QtText.h"

#include <QLabel>
#include <QStackedWidget>
#include <QTabWidget>
#include <QWidget>

#include <climits>
#include <stdexcept>

namespace {

// Dynamic property set on a tab page: 1 while the page is marked for a required field, 0 when it
// is not.
constexpr const char* TagProperty = "Tag";
const QColor MaroonColor(0x80, 0, 0);
const QColor NavyColor(0, 0, 0x80);
const QColor BlackColor(0, 0, 0);

// The tab page holding the widget, and its tab widget; nullptr when none.
QWidget* TabSheetOf(QWidget* widget, QTabWidget** tabs = nullptr) {
  // QTabWidget keeps its pages in an inner QStackedWidget, so a page is known by its parent being
  // a stack whose own parent is a tab widget. The walk starts at the widget itself, so a page
  // passed in finds itself, which MarkTab relies on. With nested tabs the innermost page wins.
  // When none is found, tabs is left untouched, so callers set it to nullptr first.
  for (QWidget* w = widget; w && w->parentWidget(); w = w->parentWidget()) {
    auto stack = qobject_cast<QStackedWidget*>(w->parentWidget());
    auto tabWidget = stack ? qobject_cast<QTabWidget*>(stack->parentWidget()) : nullptr;
    if (tabWidget && tabWidget->indexOf(w) >= 0) {
      if (tabs) *tabs = tabWidget;
      return w;
    }
  }
  return nullptr;
}

// Can be repeated without harm: "Name" marked gives "*Name", marking that again changes nothing,
// and unmarking gives "Name" back. A star already in front counts as the mark.
QString WithMark(const QString& caption, bool marked) {
  bool has = caption.startsWith('*');
  if (marked && !has) return "*" + caption;
  if (!marked && has) return caption.mid(1);
  return caption;
}

// Sets both text roles because it is used for plain labels and for check boxes, and which role
// paints the text depends on the widget and its style.
void SetLabelColor(QWidget* label, const QColor& color) {
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, color);
  palette.setColor(QPalette::ButtonText, color);
  label->setPalette(palette);
}

}   // namespace

// Present values as the form's controls show them.
class TRules::TControlValues : public TRuleValueSource {
 public:
  explicit TControlValues(const TRules& rules) : FRules(rules) {}
  // False means that the controls supply no text for this field, either because none is bound or
  // because a check box or combo box shows it. A control of a kind not listed here throws.
  bool PresentText(const std::string& fieldName, std::string& text) override {
    TControlRef ref(FRules.FindFieldControl(fieldName));
    if (!ref) return false;
    switch (ref->ControlKind()) {
      case ckEdit:
      case ckMemo:
        text = ref->ControlText();
        return true;
      case ckCheckBox:
      case ckComboBox:
        return false;   // the field's text
      default: {
        QWidget* w = ref->ControlWidget();
        throw std::runtime_error("Invalid control" + w->objectName().toStdString() + " of " +
                                 w->metaObject()->className());
      }
    }
  }
  // The result only says whether a check box shows the field; its state goes out through checked.
  bool CheckBoxState(const std::string& fieldName, bool& checked) override {
    TControlRef ref(FRules.FindFieldControl(fieldName));
    if (!ref || ref->ControlKind() != ckCheckBox) return false;
    checked = ref->ControlChecked();
    return true;
  }

 private:
  const TRules& FRules;
};

// ---- TRules -------------------------------------------------------------------

TRules::TRules(TRuleControl& owner) : FOwner(owner) { FData.SetPermission(owner.Permission()); }

// The checks were built on FData, so they go first, while it still exists. The destroy handler
// captures this and must be taken off a dataset that outlives the rules.
TRules::~TRules() {
  FChecks.clear();
  if (FDataSet) FDataSet->OnDestroy.Remove(FDataSetDestroy);
}

// Creates an empty binding when the field has none; FindBinding only looks. Both use the
// upper-case name as key, so the case of field names does not matter.
TRuleBinding& TRules::Binding(const std::string& fieldName) { return FBindings[UpperCase(fieldName)]; }

const TRuleBinding* TRules::FindBinding(const std::string& fieldName) const {
  auto it = FBindings.find(UpperCase(fieldName));
  return it == FBindings.end() ? nullptr : &it->second;
}

QWidget* TRules::FindFieldControl(const std::string& fieldName) const {
  auto it = FControls.find(UpperCase(fieldName));
  return it == FControls.end() ? nullptr : it->second.data();
}

// Only the control pointers are dropped. The binding entries stay, and ApplyLabels fills them
// again.
void TRules::UnbindControls() {
  FControls.clear();
  for (auto& [name, binding] : FBindings) binding.Control = nullptr;
}

// A control on the form may show a field of another dataset, and then that dataset decides.
// FDataSet is the fallback and can be null after its dataset was destroyed.
TDataSet* TRules::ControlDataSet(QWidget* control) const {
  TField* field = GetControlField(control);
  return field ? &field->DataSet() : FDataSet;
}

// Attaches the rules to a dataset and a form, and may be called again for either. The rules are
// loaded once per table: a later bind to the same table only finds the controls anew and applies
// labels, settings and protection to them.
void TRules::BindToForm(TDataSet& dataSet, QWidget* form) {
  FForm = form;
  // The destroy handler moves along with the dataset. Left on the old one, it would clear FDataSet
  // when that dataset goes, although another is bound by then. Binding the same dataset again adds
  // no second handler.
  if (FDataSet != &dataSet) {
    if (FDataSet) FDataSet->OnDestroy.Remove(FDataSetDestroy);
    FDataSet = &dataSet;
    FDataSetDestroy = dataSet.OnDestroy.Add([this](TDataSet&) { FDataSet = nullptr; });
  }
  FData.SetPermission(FOwner.Permission());
  dataSet.DisableControls();
  try {
    FTableCache = nullptr;
    std::string key = FOwner.DataSetTableName(dataSet);
    // A filter table goes by the name of its lookup cache, as in GetRules, so both arrive at the
    // same key.
    if (FOwner.LookupCache() && dynamic_cast<TFilterTable*>(&dataSet)) {
      FTableCache = FOwner.LookupCache()->FindCache(key);
      if (FTableCache) key = FTableCache->Name();
    }
    if (UpperCase(key) != FData.TableName()) FLoaded = false;
    FData.SetTableName(key);
    if (!FLoaded) {
      // The order matters: BindControls enters a rule for each of the dataset's fields shown on
      // the form, so it must come after Clear, which would drop them, and before LoadTable, which
      // then finds them in place.
      FData.Clear();
      FBindings.clear();
      BindControls(dataSet);
      FOwner.Tables().LoadTable(FData, &dataSet);
      FLoaded = true;
    } else {
      BindControls(dataSet);
    }
    ApplyLabels(dataSet);
    InstallCheck(dataSet);
  } catch (...) {
    // Each DisableControls needs its EnableControls, also on failure. When the load itself threw,
    // FLoaded is still false and the next bind loads again.
    dataSet.EnableControls();
    FLastBindTime = QDateTime::currentDateTime();
    throw;
  }
  dataSet.EnableControls();
  FLastBindTime = QDateTime::currentDateTime();
}

// Keeps one protection check per dataset. Checks whose dataset is gone report a null DataSet and
// are dropped first.
void TRules::InstallCheck(TDataSet& dataSet) {
  std::erase_if(FChecks, [](const auto& check) { return check->DataSet() == nullptr; });
  if (!ProtectionCheck(dataSet)) FChecks.push_back(std::make_unique<TProtectionCheck>(dataSet, FData));
}

TProtectionCheck* TRules::ProtectionCheck(const TDataSet& dataSet) const {
  for (const auto& check : FChecks)
    if (check->DataSet() == &dataSet) return check.get();
  return nullptr;
}

void TRules::LoadRuleInfo(TDataSet& dataSet) {
  FData.LoadRule(FOwner.Tables().Rules(), FOwner.Tables().RulesReq(), &dataSet);
}

// Rebuilds the map from upper-case field name to widget by going through the form's children.
// Without a form everything just stays unbound.
void TRules::BindControls(TDataSet& dataSet) {
  UnbindControls();
  if (!FForm) return;
  for (QWidget* widget : FForm->findChildren<QWidget*>()) {
    TControlRef ref(widget);
    std::string name = ref->ControlFieldName();
    if (name.empty()) continue;
    TField* field = ref->ControlField();
    // A control not yet connected to a field object counts as ours when the dataset has a field of
    // that name.
    bool ours = field ? &field->DataSet() == &dataSet : dataSet.FindField(name) != nullptr;
    std::string key = UpperCase(field ? field->FieldName() : name);
    // A control of this dataset replaces an entry made by another dataset's control, while a
    // foreign one only fills a gap. Among several of our own controls for one field, the last one
    // found stays.
    if (ours || !FControls.count(key)) FControls[key] = widget;
    if (ours) FData.Ensure(field ? field->FieldName() : name);
  }
}

void TRules::BindForm(TDataSet& dataSet) {
  BindControls(dataSet);
  ApplyLabels(dataSet);
}

// Brings the label of the field, the rule and the control into line, then applies the control
// settings and the protection. Fields without a rule are passed over, except that the cache's
// value field still gets its label.
void TRules::ApplyLabels(TDataSet& dataSet) {
  // The field whose label comes from the lookup cache: index 1 when the cache is shared, else 0.
  int valueField = FTableCache && FTableCache->Shared() ? 1 : 0;
  for (int i = 0; i < dataSet.FieldCount(); ++i) {
    TField& field = dataSet.Fields(i);
    bool isValueField = FTableCache && i == valueField;
    if (isValueField) field.SetDisplayLabel(FTableCache->GetFieldLabel());
    TFieldRule* rule = FData.Find(field.FieldName());
    if (!rule) continue;
    if (isValueField) rule->Label = field.DisplayLabel();
    TRuleBinding& binding = Binding(field.FieldName());
    binding.Control = FindFieldControl(field.FieldName());
    binding.OrigReadOnly = binding.Control && GetControlReadOnly(binding.Control);
    if (!rule->Label.empty()) {
      field.SetDisplayLabel(rule->Label);
    } else if (!isValueField) {
      // The previous label is cleared first, so DefaultFieldLabel does not meet it. The result is
      // stored in the rule as well, because ApplyControlSettings takes the caption from there.
      field.SetDisplayLabel(std::string());
      field.SetDisplayLabel(DefaultFieldLabel(field));
      rule->Label = field.DisplayLabel();
    }
    if (binding.Control) ApplyControlSettings(*rule, binding);
    ApplyProtection(*rule, binding);
  }
}

void TRules::ApplyControlSettings(TFieldRule& rule, TRuleBinding& binding) {
  TControlRef ref(binding.Control);
  QString label = Q(rule.Label);
  // Without a hint in the rule, the control's own default hint becomes the tooltip, which also
  // replaces a hint from an earlier bind.
  auto applyHint = [&] {
    if (!rule.Hint.empty())
      ref->SetControlFieldHint(rule.Hint);
    else
      ref->ControlWidget()->setToolTip(Q(ref->ControlDefaultHint()));
  };
  TControlKind kind = ref->ControlKind();
  // A memo on a tab page passes its label to the tab. The page is remembered in the binding, so
  // that FindMissingRequired and MarkRequired can mark it; for a memo outside any tab it is
  // nullptr.
  if (kind == ckMemo) {
    QTabWidget* tabs = nullptr;
    binding.TabSheet = TabSheetOf(binding.Control, &tabs);
    if (tabs) tabs->setTabText(tabs->indexOf(binding.TabSheet), label);
  }
  if ((kind == ckEdit || kind == ckComboBox) && ref->ControlLabel()) {
    if (ref->ControlCharCase() != rule.CharCase) ref->SetControlCharCase(rule.CharCase);
    QLabel* caption = ref->ControlLabel();
    // An empty label blanks the caption of a combo box, but an edit keeps the caption it has.
    if (caption->text() != label && (kind != ckEdit || !label.isEmpty())) caption->setText(label);
    applyHint();
  } else if (kind == ckEdit) {
    if (ref->ControlCharCase() != rule.CharCase) ref->SetControlCharCase(rule.CharCase);
  } else if (kind == ckMemo && ref->ControlLabel()) {
    if (ref->ControlLabel()->text() != label) ref->ControlLabel()->setText(label);
    applyHint();
  } else if (kind == ckCheckBox) {
    if (!FKeepCheckBoxCaptions && !label.isEmpty() && ref->ControlCaption() != label) ref->SetControlCaption(label);
    applyHint();
  }
  // Reaches the controls that the branches above give no hint, such as an edit or memo without a
  // label.
  if (!rule.Hint.empty()) ref->SetControlFieldHint(rule.Hint);
}

void TRules::ApplyProtection(const std::string& fieldName) {
  TFieldRule* rule = FData.Find(fieldName);
  if (rule) ApplyProtection(*rule, Binding(fieldName));
}

void TRules::ApplyAllProtection() {
  // Taken from the owner again, so that the protection below is not judged by the permission of
  // the last bind.
  FData.SetPermission(FOwner.Permission());
  for (const auto& rule : FData.Items()) ApplyProtection(*rule, Binding(rule->FieldName));
}

// A control is locked when its rule protects the field or when its dataset cannot be modified at
// all. The second holds even for a field whose rule is empty.
void TRules::ApplyProtection(TFieldRule& rule, TRuleBinding& binding) {
  if (!binding.Control) return;
  TControlRef ref(binding.Control);
  TDataSet* dataSet = ControlDataSet(binding.Control);
  bool locked = (rule.HasRule && FData.IsProtected(rule)) || (dataSet && !dataSet->CanModify());
  ref->SetControlProtected(locked);
  // A control that was read-only when bound keeps its own colour while unlocked and is only greyed
  // by a lock. Other controls switch between the two colours both ways.
  if (!binding.OrigReadOnly)
    ref->SetControlColor(locked ? ButtonFaceColor() : WindowColor());
  else if (locked)
    ref->SetControlColor(ButtonFaceColor());
}

// Fields that took a default are reported to the dataset's protection check, if it has one, and
// their names are returned.
std::vector<std::string> TRules::ApplyDefaults(TDataSet& dataSet, const TTableRules::TDefaultJudge& judge) {
  std::vector<std::string> changed = FData.ApplyDefaults(dataSet, judge);
  if (TProtectionCheck* check = ProtectionCheck(dataSet))
    for (const std::string& name : changed) check->AllowValue(name);
  return changed;
}

void TRules::ApplyFieldSettings(TDataSet& dataSet) { FData.ApplyFieldSettings(dataSet, FTableCache); }

// Returns the control of the missing field that comes first in tab order, with its message in
// FLastMessage, or nullptr and an empty message when nothing is missing. It brings the control's
// tab page to the front but leaves setting the focus to the caller.
QWidget* TRules::FindMissingRequired(TDataSet& dataSet) {
  FLastMessage.clear();
  TControlValues values(*this);
  // Every missing field is found; the user is told of the one that comes
  // first on the form (its tab order), not the first rule.
  struct TMissing {
    TRuleBinding* Binding;
    std::string Message;
  };
  std::vector<TMissing> missing;
  for (const auto& rule : FData.Items()) {
    // Looked up with count first, because Binding would create an entry for a field that is not on
    // the form.
    TRuleBinding* binding = FBindings.count(UpperCase(rule->FieldName)) ? &Binding(rule->FieldName) : nullptr;
    if (!binding || !binding->Control) continue;
    std::string message = FData.RequirementMessage(*rule, dataSet, &values);
    if (!message.empty()) {
      missing.push_back({binding, std::move(message)});
    } else if (binding->TabSheet) {
      binding->TabSheet->setProperty(TagProperty, 0);
      binding->TabSheet->update();
    }
  }
  if (missing.empty()) return nullptr;
  const TMissing* first = &missing.front();
  if (FForm && missing.size() > 1) {
    std::map<QWidget*, int> order;
    int position = 0;
    QWidget* top = FForm->window();
    // The focus chain is a ring through the whole window, so the walk ends when it is back at the
    // top widget.
    for (QWidget* w = top->nextInFocusChain(); w && w != top; w = w->nextInFocusChain()) order.emplace(w, position++);
    auto rank = [&order](QWidget* control) {
      // A control outside the chain ranks last. With ranks 7, 3 and INT_MAX the second is chosen;
      // on a tie the earlier rule stays, since the comparison is strict.
      auto found = order.find(control);
      return found == order.end() ? INT_MAX : found->second;
    };
    for (const TMissing& m : missing)
      if (rank(m.Binding->Control) < rank(first->Binding->Control)) first = &m;
  }
  TRuleBinding* binding = first->Binding;
  FLastMessage = first->Message;
  if (binding->TabSheet) {
    QTabWidget* tabs = nullptr;
    TabSheetOf(binding->Control, &tabs);
    if (tabs) tabs->setCurrentWidget(binding->TabSheet);
    binding->TabSheet->setProperty(TagProperty, 1);
    FMarked = true;   // the mark goes when the edit ends (MarkRequired)
  }
  return binding->Control;
}

void TRules::MarkTab(QWidget* tabSheet, bool marked) {
  QTabWidget* tabs = nullptr;
  TabSheetOf(tabSheet, &tabs);
  if (!tabs) return;
  int index = tabs->indexOf(tabSheet);
  if (index < 0) return;
  QString caption = tabs->tabText(index);
  bool had = caption.startsWith('*');
  tabs->setTabText(index, WithMark(caption, marked));
  tabSheet->setProperty(TagProperty, marked ? 1 : 0);
  if (had && !marked) tabs->update();
}

// Puts a star and maroon text on the fields required at this moment, judged anew on each call
// because requirements can change with the values. Once the edit has ended, one more pass with
// nothing required takes the marks off again, and FMarked tells whether that pass is needed.
void TRules::MarkRequired(TDataSet& dataSet) {
  bool editing = dataSet.State() == dsInsert || dataSet.State() == dsEdit;
  if (!editing && !FMarked) return;
  if (editing) {
    try {
      // Moves what the controls hold into the record first, so that RequiredNow judges the current
      // values.
      dataSet.UpdateRecord();
    } catch (const EFieldValueError&) {
      // A value its field does not take: its control tells the person when
      // it is left or the record saved; the marks read the controls' texts.
    }
  }
  TControlValues values(*this);
  for (const auto& rule : FData.Items()) {
    auto it = FBindings.find(UpperCase(rule->FieldName));
    if (it == FBindings.end() || !it->second.Control) continue;
    TRuleBinding& binding = it->second;
    bool required = editing && FData.RequiredNow(*rule, dataSet, &values);
    TControlRef ref(binding.Control);
    TControlKind kind = ref->ControlKind();
    if (kind == ckCheckBox) {
      ref->SetControlCaption(WithMark(ref->ControlCaption(), required));
      // Unmarked check boxes go back to navy, unmarked labels to black.
      SetLabelColor(ref->ControlWidget(), required ? MaroonColor : NavyColor);
      if (required) FMarked = true;
    } else if ((kind == ckEdit || kind == ckComboBox) && ref->ControlLabel()) {
      QLabel* caption = ref->ControlLabel();
      caption->setText(WithMark(caption->text(), required));
      SetLabelColor(caption, required ? MaroonColor : BlackColor);
      if (required) FMarked = true;
    }
    if (binding.TabSheet) {
      MarkTab(binding.TabSheet, required);
      if (required) FMarked = true;
    }
  }
  if (!editing) FMarked = false;
}

// ---- TRuleControl -------------------------------------------------------------

TRuleControl::TRuleControl(TDatabase& database, QObject* owner, TOpenProc openProc)
    : QObject(owner), FOpenProc(std::move(openProc)), FTables(database, FOpenProc) {}

TRuleControl::~TRuleControl() = default;

// The name that rules are filed under: the lookup cache decides when there is one, else a TTable
// gives its table name and any other dataset its own Name.
std::string TRuleControl::DataSetTableName(const TDataSet& dataSet) const {
  if (FLookupCache) return FLookupCache->DataSetTableName(dataSet);
  if (auto table = dynamic_cast<const TTable*>(&dataSet)) return table->TableName();
  return dataSet.Name;
}

// Finds the rules for the dataset's table or creates them. Filter tables on the same cache resolve
// to one name and so share one TRules. A new one has only its table name; its rules are loaded by
// BindToForm. The list holds pointers, so references returned earlier stay valid when it grows.
TRules& TRuleControl::GetRules(TDataSet& dataSet) {
  std::string name = DataSetTableName(dataSet);
  if (FLookupCache && dynamic_cast<TFilterTable*>(&dataSet))
    if (TVeskTableCache* cache = FLookupCache->FindCache(name)) name = cache->Name();
  for (const auto& rules : FRules)
    if (SameText(rules->TableName(), name)) return *rules;
  auto rules = std::make_unique<TRules>(*this);
  rules->Data().SetTableName(name);
  FRules.push_back(std::move(rules));
  return *FRules.back();
}

// Reaches the rules that exist already; those created later ask the owner in their constructor.
// Controls on open forms change only when ApplyProtection or ApplyAllProtection runs.
void TRuleControl::SetPermission(TVeskPermission* permission) {
  FPermission = permission;
  for (const auto& rules : FRules) rules->Data().SetPermission(permission);
}
