// The field rules on forms. TRuleControl keeps the rules tables open for the
// session and one TRules per table; a TRules holds its table's rules (the
// widget-free TTableRules of data/Rules.h) and binds them to the form last
// attached: labels, hints and character case of the bound controls, their
// protection (read-only look and the field link's refusal), required marks
// and the requirement check before a save. Every dataset bound through
// BindToForm also gets a TProtectionCheck, so a protected field changed
// below its level is refused at post whatever the form let through.
// Controls are reached only through TControlHelper (ControlHelpers.h).
#pragma once

#include "data/Rules.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class QTabWidget;
class QWidget;
class TDatabase;
class TRuleControl;
class TStringList;
class TVeskLookupCache;
class TVeskPermission;
class TVeskTableCache;

// A field's binding on the attached form (the form side of a field rule).
struct TRuleBinding {
  QPointer<QWidget> Control;    // the data control bound to the field
  bool OrigReadOnly = false;    // the control's read-only state when bound
  QPointer<QWidget> TabSheet;   // the tab page holding a memo control
};

class TRules : public QObject {
  Q_OBJECT
 public:
  explicit TRules(TRuleControl& owner);
  ~TRules() override;

  // The rules without widgets, and the table's key (upper case).
  TTableRules& Data() { return FData; }
  const TTableRules& Data() const { return FData; }
  const std::string& TableName() const { return FData.TableName(); }
  QWidget* Form() const { return FForm; }
  TVeskTableCache* TableCache() const { return FTableCache; }

  // Binds the rules to a form (nullptr: the dataset alone) and its dataset:
  // reads the rules when not loaded, binds the form's controls, applies the
  // labels and protection, and installs the dataset's protection check. The
  // dataset's controls are disabled meanwhile. Engine errors pass on.
  void BindToForm(TDataSet& dataSet, QWidget* form);
  // Reads the current row of the session's Rules table (with its RulesReq
  // rows) into its field rule (TTableRules::LoadRule).
  void LoadRuleInfo(TDataSet& dataSet);
  // Rebuilds the control list from the attached form (its widgets in
  // creation order): each control bound to a field of the dataset maps to
  // its upper-cased field name (the later of two wins), and the field gets a
  // rule (empty when new).
  void BindControls(TDataSet& dataSet);
  // Labels, char case, hints and protection of every ruled field of the dataset.
  void ApplyLabels(TDataSet& dataSet);
  // BindControls, then ApplyLabels.
  void BindForm(TDataSet& dataSet);
  // Labels and hidden fields of a dataset before a record form makes its
  // controls (TTableRules::ApplyFieldSettings with the table cache).
  void ApplyFieldSettings(TDataSet& dataSet);
  // The field's control is protected when the current user is below the
  // rule's level or its dataset cannot be modified; its colour follows.
  void ApplyProtection(const std::string& fieldName);
  void ApplyAllProtection();
  // Sets the rules' defaults of empty fields (TTableRules::ApplyDefaults,
  // each judged by the judge when given); they pass the protection check as
  // the program's own values.
  std::vector<std::string> ApplyDefaults(TDataSet& dataSet, const TTableRules::TDefaultJudge& judge = {});
  // The control of the first bound field whose requirement is violated, its
  // tab page brought forward and marked; nullptr when none. LastMessage
  // holds the message. ERuleError for a bad condition; std::runtime_error
  // "Invalid control<name> of <class>" for a control that shows no value.
  QWidget* FindMissingRequired(TDataSet& dataSet);
  // Marks the captions of fields required now (leading "*", maroon) while
  // the dataset is editing, after writing the controls' values (a value its
  // field does not take stays in its control, unwritten and untold: the
  // control tells it); unmarks them otherwise.
  void MarkRequired(TDataSet& dataSet);

  bool IsRequired(const std::string& fieldName) const { return FData.IsRequired(fieldName); }
  bool IsProtected(const std::string& fieldName) const { return FData.IsProtected(fieldName); }
  bool HasFlag(const std::string& fieldName, int bits) const { return FData.HasFlag(fieldName, bits); }
  bool UsesCalendar(const std::string& fieldName) const { return FData.UsesCalendar(fieldName); }
  std::string GetLookupTab(const std::string& fieldName) const { return FData.GetLookupTab(fieldName); }
  std::string GetLabel(const std::string& fieldName) const { return FData.GetLabel(fieldName); }
  void ListLookupTabs(TStringList& list, const TStringList* fieldNames) const {
    FData.ListLookupTabs(list, fieldNames);
  }
  // The control bound to the field, or nullptr.
  QWidget* FindFieldControl(const std::string& fieldName) const;
  const TRuleBinding* FindBinding(const std::string& fieldName) const;
  // Forgets every control.
  void UnbindControls();
  // The protection check of a dataset bound here, nullptr when none.
  TProtectionCheck* ProtectionCheck(const TDataSet& dataSet) const;

  const std::string& LastMessage() const { return FLastMessage; }
  bool Marked() const { return FMarked; }
  bool Loaded() const { return FLoaded; }
  void SetLoaded(bool loaded) { FLoaded = loaded; }
  bool KeepCheckBoxCaptions() const { return FKeepCheckBoxCaptions; }
  void SetKeepCheckBoxCaptions(bool keep) { FKeepCheckBoxCaptions = keep; }
  const QDateTime& LastBindTime() const { return FLastBindTime; }

 private:
  class TControlValues;
  TRuleBinding& Binding(const std::string& fieldName);
  void ApplyControlSettings(TFieldRule& rule, TRuleBinding& binding);
  void ApplyProtection(TFieldRule& rule, TRuleBinding& binding);
  void MarkTab(QWidget* tabSheet, bool marked);
  TDataSet* ControlDataSet(QWidget* control) const;
  void InstallCheck(TDataSet& dataSet);

  TRuleControl& FOwner;
  TTableRules FData;
  QPointer<QWidget> FForm;
  TDataSet* FDataSet = nullptr;   // the dataset of the last bind
  int FDataSetDestroy = 0;
  TVeskTableCache* FTableCache = nullptr;
  std::map<std::string, QPointer<QWidget>> FControls;   // upper-cased field name
  std::map<std::string, TRuleBinding> FBindings;        // upper-cased field name
  std::vector<std::unique_ptr<TProtectionCheck>> FChecks;
  std::string FLastMessage;
  bool FMarked = false;
  bool FLoaded = false;
  bool FKeepCheckBoxCaptions = false;
  QDateTime FLastBindTime;
};

class TRuleControl : public QObject {
  Q_OBJECT
 public:
  // The procedure that opens the rules tables (a program's table opener).
  using TOpenProc = std::function<void(TTable&)>;
  // Opens the rules tables on the database through openProc (directly when
  // there is none); the error when one cannot be opened.
  explicit TRuleControl(TDatabase& database, QObject* owner = nullptr, TOpenProc openProc = {});
  const TOpenProc& OpenProc() const { return FOpenProc; }
  ~TRuleControl() override;

  TRuleTables& Tables() { return FTables; }
  // The rules of the dataset's table (its lookup-cache name when a lookup
  // cache is set and binds it), made on first use; names compared without case.
  TRules& GetRules(TDataSet& dataSet);
  std::string DataSetTableName(const TDataSet& dataSet) const;

  // The current user's permission (not owned); nullptr counts as a Guest.
  TVeskPermission* Permission() const { return FPermission; }
  void SetPermission(TVeskPermission* permission);
  // The lookup cache that names lookup windows' datasets (not owned).
  TVeskLookupCache* LookupCache() const { return FLookupCache; }
  void SetLookupCache(TVeskLookupCache* cache) { FLookupCache = cache; }

 private:
  TOpenProc FOpenProc;
  TRuleTables FTables;
  std::vector<std::unique_ptr<TRules>> FRules;
  TVeskPermission* FPermission = nullptr;
  TVeskLookupCache* FLookupCache = nullptr;
};
