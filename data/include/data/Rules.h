// Field rules: what administrators keep per table and field in Rules (label,
// hint, default, lookup table, character case, calendar button, flags, the
// permission level needed to edit, required never / always / conditionally)
// and RulesReq (the conditions of a conditional requirement).
//
// This unit holds the rules of a table without any widget, so the desktop
// forms (controls/RuleControl), the web extension and the intake share one
// set of checks:
// - TTableRules: the rules of one table, read from the two tables, their
//   look-ups, the requirement check, the defaults of a new record and the
//   labels of a dataset's fields;
// - TRuleTables: the two rules tables, open for the session;
// - TProtectionCheck: refuses, when a record is posted, a change made by a
//   user below a field's protection level, whatever the form showed.
//
// Rules naming a field the dataset lacks are skipped and traced. A default
// its field cannot take (written by hand, or by an older program) is left out
// of a new record, traced and named, and every other default applies. A
// condition on a field the dataset lacks raises ERuleError naming the rule's
// table and field; the record stays in its edit state and nothing of it is
// written.
#pragma once

#include "engine/DataSet.h"
#include "engine/Table.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

class TDatabase;
class TStringList;
class TVeskPermission;
class TVeskTableCache;

// Rules.Protected, Rules.CharCase, Rules.Required and Rules.Flags values.
enum TRuleLevel { rlUser = 0, rlAdmin = 1, rlSystem = 2 };
enum TRuleCharCase : uint8_t { rcMixed = 0, rcUpper = 1, rcLower = 2 };
enum TRuleRequired : int16_t { rqNever = 0, rqAlways = 1, rqConditional = 2 };
enum TRuleFlag : int { rfHidden = 1, rfCannotDelete = 2 };

// A rule that cannot be applied as it stands.
class ERuleError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One condition of a conditional requirement (a RulesReq row).
struct TRuleCondition {
  int Relation = 0;        // kept; the evaluation does not use it
  std::string MasterFld;   // the deciding field, through MapName
  std::string Value;       // empty: any non-blank master value
};

// The rule of one field (a Rules row), or an empty one for a field bound on a
// form without a row.
struct TFieldRule {
  std::string FieldName;   // as the dataset names it
  bool HasRule = false;    // read from a Rules row
  bool HasLabel = false;   // the label came from the row
  int Protected = 0;       // the permission level needed to edit
  bool Calendar = false;
  int Flags = 0;
  bool Hidden = false;
  uint8_t CharCase = rcMixed;
  int16_t Required = rqNever;
  std::vector<TRuleCondition> Requirements;
  std::string Default, LookupTab, Label, Hint;
};

// Where a requirement check reads present values. The default reads the
// dataset's fields; a form passes one that reads its controls.
class TRuleValueSource {
 public:
  virtual ~TRuleValueSource() = default;
  // The text the field shows now; false when the source has none for it (the
  // field's own text is used then).
  virtual bool PresentText(const std::string& /*fieldName*/, std::string& /*text*/) { return false; }
  // True when the field is shown by a check box; checked its present state.
  virtual bool CheckBoxState(const std::string& /*fieldName*/, bool& /*checked*/) { return false; }
};

// The rules of one table. Names are looked up without regard to case.
class TTableRules {
 public:
  TTableRules() = default;
  TTableRules(const TTableRules&) = delete;
  TTableRules& operator=(const TTableRules&) = delete;

  // The table's key (upper case).
  const std::string& TableName() const { return FTableName; }
  void SetTableName(const std::string& tableName);
  // The current user's permission (not owned); nullptr counts as a Guest.
  TVeskPermission* Permission() const { return FPermission; }
  void SetPermission(TVeskPermission* permission) { FPermission = permission; }

  // Forgets every rule.
  void Clear();
  // Reads the table's rows of Rules, with their RulesReq conditions, into
  // the field rules (created as needed, in Rules order after those that
  // exist). With a dataset: a rule naming a field the open dataset lacks is
  // skipped and traced; the fields' display labels take the rules' labels,
  // or the default label built from the field name. The engine's errors pass on.
  void Load(TTable& rules, TTable& rulesReq, TDataSet* dataSet);
  // Reads the current Rules row (and its RulesReq rows, rulesReq a detail
  // of rules or a table to range) into its field rule; nullptr when the row
  // was skipped (see Load).
  TFieldRule* LoadRule(TTable& rules, TTable& rulesReq, TDataSet* dataSet);

  // The rule of the field, nullptr without one; Ensure makes an empty one.
  TFieldRule* Find(const std::string& fieldName) const;
  TFieldRule& Ensure(const std::string& fieldName);
  // Every field rule in order (see Load).
  const std::vector<std::unique_ptr<TFieldRule>>& Items() const { return FItems; }

  // Required is 1, or 2 with at least one condition.
  bool IsRequired(const std::string& fieldName) const;
  // A ruled field is protected unless the current user has some rights and
  // a level at least the rule's; false for a field without a rule.
  bool IsProtected(const std::string& fieldName) const;
  bool IsProtected(const TFieldRule& rule) const;
  bool HasFlag(const std::string& fieldName, int bits) const;
  bool UsesCalendar(const std::string& fieldName) const;
  std::string GetLookupTab(const std::string& fieldName) const;
  std::string GetLabel(const std::string& fieldName) const;
  // Clears the list, makes it sorted without duplicates and adds the
  // lower-cased lookup table of every rule that has one (only of the given
  // lower-case field names when fieldNames is given).
  void ListLookupTabs(TStringList& list, const TStringList* fieldNames) const;

  // Each field with a rule gets a non-empty Label as display label and is
  // hidden when Hidden; with a table cache the value field (the second when
  // the cache is Shared, else the first) gets the cache's field label, and a
  // Shared cache's first field is left alone.
  void ApplyFieldSettings(TDataSet& dataSet, TVeskTableCache* cache) const;
  // How a caller judges a default's text for its field, as it judges a
  // value typed for the field (the work-request layer's
  // TypedLookupValueRefusal, lookup lists included): the words that refuse
  // it, empty when the field takes it (text may become the list's spelling).
  using TDefaultJudge = std::function<std::string(const TField& field, std::string& text)>;
  // The value the rule's Default gives the field: judged (by the judge, else
  // by TypedValueRefusal), then read as a typed text (ReadFieldText). False
  // when the field cannot take it, problem then holding the refusal's words.
  bool ReadDefault(const TFieldRule& rule, const TField& field, TValue& value, std::string& problem,
                   const TDefaultJudge& judge = {}) const;
  // In edit or insert state: every field with a Default whose text is empty
  // takes the Default (ReadDefault). A default its field cannot take is left
  // out, traced and named in LeftOutDefaults; the others are applied all the
  // same. Returns the fields set.
  std::vector<std::string> ApplyDefaults(TDataSet& dataSet, const TDefaultJudge& judge = {}) const;
  // One line for each default the last ApplyDefaults left out, the field
  // named by its label:
  //   The default of Open Date is left out: Open Date does not take "notadate": type a date, such as 2027-12-31.
  const std::vector<std::string>& LeftOutDefaults() const { return FLeftOutDefaults; }
  // The lines of LeftOutDefaults not given by an earlier call, joined by a
  // blank (empty when none): a window says each left-out default once while
  // these rules live.
  std::string UntoldLeftOutDefaults() const;

  // The message of the rule's violated requirement, empty when it holds.
  // The present text comes from the source (else the field); a Smallint
  // field holding 0 counts as empty (a required Yes/No must be Yes).
  // Raises ERuleError for a condition on a field the dataset lacks.
  std::string RequirementMessage(const TFieldRule& rule, TDataSet& dataSet, TRuleValueSource* source = nullptr) const;
  // Whether the requirement applies now (Required 1, or 2 with a condition
  // that holds), whatever the field holds.
  bool RequiredNow(const TFieldRule& rule, TDataSet& dataSet, TRuleValueSource* source = nullptr) const;
  // The first ruled field of the dataset whose requirement is violated, with
  // its message; empty when none.
  std::string FindMissingRequired(TDataSet& dataSet, std::string& message, TRuleValueSource* source = nullptr) const;

  // The field's present text as the checks see it (at most 255 characters).
  static std::string PresentText(TField& field, TRuleValueSource* source);

 private:
  // Whether the condition holds; message gets its wording.
  bool ConditionHolds(const TFieldRule& rule, const TRuleCondition& condition, TDataSet& dataSet,
                      TRuleValueSource* source, std::string& message) const;
  std::string RuleName(const TFieldRule& rule) const;

  std::string FTableName;
  TVeskPermission* FPermission = nullptr;
  std::vector<std::unique_ptr<TFieldRule>> FItems;
  std::map<std::string, TFieldRule*> FIndex;   // upper-cased field name
  mutable std::vector<std::string> FLeftOutDefaults;
  mutable std::set<std::string> FToldLeftOut;
};

// Puts every rule under the one spelling the rules window keeps: table and
// field name upper-case, one row per table and field. Rows that differ only
// in case (a rule written by another program beside the window's) become one:
// the row already in the window's spelling stays and the others go with their
// conditions; without one, the first row in key order is re-keyed to it, its
// conditions with it. An empty table name limits nothing; any other limits
// the work to that table (compared without case). The rows merged are read
// and written in one transaction (the caller's when one is open), so two
// programs starting at once never merge from rows the other has moved; a
// look without the write lock comes first, so a start with nothing to merge
// takes none. The number of rule rows changed (0: nothing written).
int MergeRuleSpellings(TDatabase& database, const std::string& tableName = std::string());

// The two rules tables, read-only, open while the object lives; RulesReq
// follows Rules as its detail on "TableName;FieldName".
class TRuleTables {
 public:
  // Opens both on the database, through openProc when one is given (the
  // program's table opener: its retries and messages), else directly; the
  // error when one cannot be opened.
  explicit TRuleTables(TDatabase& database, const std::function<void(TTable&)>& openProc = {});
  TTable& Rules() { return FRules; }
  TTable& RulesReq() { return FRulesReq; }
  // Loads the rules of the table key into the rules object (see TTableRules::Load).
  void LoadTable(TTableRules& rules, TDataSet* dataSet);

 private:
  TTable FRules;
  TTable FRulesReq;
};

// Refuses at post a change of a protected field (TTableRules::IsProtected for
// the current user): an edited record's field must keep the value it was read
// with; a new record's field may hold nothing or the rule's default. Values
// the program sets itself pass when announced with AllowValue. The refusal is
// an ERuleError raised from BeforePost: the record stays in its edit state
// and nothing is written.
class TProtectionCheck {
 public:
  TProtectionCheck(TDataSet& dataSet, const TTableRules& rules);
  ~TProtectionCheck();
  TProtectionCheck(const TProtectionCheck&) = delete;
  TProtectionCheck& operator=(const TProtectionCheck&) = delete;

  // The field's present value is the program's own (a duplicate, an intake
  // default) and passes the next post of this record.
  void AllowValue(const std::string& fieldName);
  // Raises ERuleError for the first protected field changed (see above).
  void Check();
  // The dataset checked; nullptr once it was destroyed.
  TDataSet* DataSet() const { return FDataSet; }

 private:
  void Release();

  TDataSet* FDataSet;
  const TTableRules& FRules;
  std::map<std::string, TValue> FAllowed;   // upper-cased field name
  int FBeforePost = 0, FAfterPost = 0, FAfterCancel = 0, FAfterScroll = 0, FOnDestroy = 0;
};

// ---- What a one-line field holds ----------------------------------------------
//
// A string field holds one line: no control character of any kind, since its
// text is shown in lists, captions, mail subjects and one-line editors. A
// memo keeps its line breaks and tabs. Every front end (the desktop's
// windows, the web form, the intake) refuses such a text in these words and
// keeps it for the user to put right.

// Whether UTF-8 text holds a control character: C0 (line breaks and tabs
// among them), DEL, C1, or a line or paragraph separator (U+2028, U+2029).
bool HasControlCharacter(const std::string& text);
// A field whose text is one line: a string data field.
bool IsOneLineField(const TField& field);
// The first one-line field of the record that the present edit gave a text
// with a control character (any field of a new record; a value read as it
// was stored passes), nullptr when there is none.
TField* FindControlCharacterField(TDataSet& record);
// The field's label as a message names it: its display label, or a label
// made from its name when it has none ("_Est_Effort_" gives "Est Effort").
std::string FieldLabelText(const TField& field);
// The refusal of a control character in a one-line field:
// "'Title' may not hold line breaks, tabs or other control characters."
std::string ControlCharacterText(const TField& field);
// The same for a one-line setting named by its label (a folder, a path).
std::string ControlCharacterText(const std::string& label);
// How a settings dialog judges a text typed for a field's value (the intake's
// field defaults, a filter's values) before it writes it, by the rules every
// front end applies: a control character in a one-line field
// (ControlCharacterText), then a text the field does not take as a value
// (ReadFieldText, refused by FieldRefusalText). Empty when the text is taken.
std::string TypedValueRefusal(const TField& field, const std::string& text);
// The same for a setting that names a folder or a file: one line, no
// control character. Empty when the text is taken.
std::string TypedPathRefusal(const std::string& label, const std::string& text);
// What an editor tells when a paste or a typed key goes past the characters
// a one-line field holds: "Title holds 60 characters: the text past them
// was left out."
std::string FieldFullText(const TField& field);
