// The check of the values typed into lookup fields: a value that is not in
// its lookup table, or that is inactive there, is put to the user through
// the bad-value window, who may add it on the spot ("Quick Add"), open the
// lookup window on it ("Setup") or make it active again ("Make Active"). An
// inactive value the record already held when it was shown stays
// acceptable (the remembered values), so old records can be saved unchanged.
//
// Result codes (TLookupCode), shared with the bad-value window and the
// combos' LookupState: 0 valid, 1 not found, 2 "Quick Add" chosen, 3 "Setup"
// chosen, 4 inactive, 5 "Make Active" chosen. An action that succeeds turns
// its code into 0; 3 always stays 3.
//
// Every write stamps the table's revision (Touch), so every cache of this
// and of other programs reloads it. The add and the reactivation re-read the
// table itself before they write, so a value another user added, archived
// or reactivated meanwhile is never written twice.
#pragma once

#include <cstdint>
#include <string>

class QObject;
class QWidget;
class TField;
class TKestroDBComboEdit;
class TRules;
class TStringList;
class TTable;
class TVeskTableCache;

enum TLookupCode : uint8_t {
  lcValid = 0,
  lcNotFound = 1,
  lcQuickAdd = 2,
  lcSetup = 3,
  lcInactive = 4,
  lcMakeActive = 5,
};

// Help contexts of the bad-value window.
inline constexpr int MissingLookupHelpContext = 359;
inline constexpr int InactiveLookupHelpContext = 158;

// The entry point. With a combo its bound field and text are used; else the
// field and text given. A field whose rule uses the calendar accepts a date
// text unchecked. The table is the combo's cache, else the one the rules
// (null: the session's rules of the work-request table) name for the field;
// none gives 1. Codes 2 and 5 run their action on the lookup table opened
// through OpenTable, 3 opens the lookup window. Never raises: a table that
// cannot be opened is reported and the code stays as chosen.
uint8_t ValidateLookupField(TRules* rules, TField* field, TKestroDBComboEdit* combo, std::string& text);

// Checks the text against one lookup table and asks the user about a
// missing or inactive value (only with a combo). With a combo the result is
// kept in its LookupState and the field (while editing) receives the text in
// the table's spelling. A text longer than the field is refused with a
// message ("Value Too Long") and gives 1.
uint8_t ValidateLookupText(const std::string& tableName, TField* field, TKestroDBComboEdit* combo, std::string& text);

// The cached table searched without regard to case, in any state: 0 active,
// 4 inactive (text replaced by the stored spelling), 1 not found or no cache.
uint8_t CheckLookupValue(const std::string& tableName, std::string& text);

// Shows the bad-value window for the combo's text, field label and state
// (1 or 4); the choices that change the table only for a user who may edit
// it. The answer is kept in LookupState and returned; 1 (cancelled on a
// missing value) drops the combo's list. With the Qt dialog service the
// window runs through ExecModal; with any other it is a message box (Yes the
// first choice, No "Setup").
uint8_t AskBadLookupValue(TKestroDBComboEdit& combo, int helpContext);

bool IsLookupComboEdit(const QObject* object);

// Key search on the table's current index (the all-values index): the
// inactive flag (none: a null key value; otherwise the flag text as an
// integer, 0 when unreadable), for the shared Lookups table the cache's name,
// then the value.
bool FindLookupKey(TTable& table, TVeskTableCache& cache, const std::string& value, const std::string* flagText);
// Selects the all-values index without a range and seeks the value inactive,
// then active, then without a flag.
bool FindLookupValue(TTable& table, TVeskTableCache& cache, const std::string& value);
// The key of a new row: (table name, value) in Lookups, else the value.
void SetLookupKeyFields(TTable& table, TVeskTableCache& cache, const std::string& value);

// The three actions, on the open lookup table. Quick Add inserts the value
// active (a person as "Guest" with the rights check value) unless the table
// now holds it: active, it is taken as it is stored (code 0); inactive, "Cannot
// Add Value" tells it was archived. A blank value, one longer than the
// table's field, and a failed write are reported ("Cannot Add Value") with
// the code left at 2. Make Active clears the inactive flag (a person's check
// value is stamped again) unless another user changed it meanwhile ("Cannot
// Make Active"); a person of a higher group than the user's is refused.
// Setup opens the lookup window on the value; the code stays 3.
void QuickAddLookupValue(TTable& table, TVeskTableCache& cache, TField* field, uint8_t& code, std::string& text,
                         TKestroDBComboEdit* combo);
void OpenLookupSetup(TTable* table, TVeskTableCache& cache, TField* field, uint8_t& code, std::string& text,
                     TKestroDBComboEdit* combo);
void ReactivateLookupValue(TTable& table, TVeskTableCache& cache, TField* field, uint8_t& code, std::string& text,
                           TKestroDBComboEdit* combo);

// What the combo checks need of the window whose combos they check (the
// work-request window).
class TLookupCheckWindow {
 public:
  virtual ~TLookupCheckWindow() = default;
  // The window; only the combos inside it are checked and remembered.
  virtual QWidget* LookupWindow() = 0;
  // The field rules of the window's table (null: the session's rules of the
  // work-request table).
  virtual TRules* LookupRules() = 0;
  // Opens the combo's drop-down list or date picker after a failed check.
  virtual void ShowLookup(TKestroDBComboEdit& combo) = 0;
};

// Before a post: every combo of the window with a cache and a text, in
// creation order; the first that fails is shown (ShowLookup) and the result
// is false. True when all pass or there are none.
bool ValidateAllLookupCombos(TLookupCheckWindow& window);
// When the user leaves a combo: an empty text passes; otherwise its check
// passes with code 0 (the combo is repainted).
bool ValidateLookupCombo(TLookupCheckWindow& window, TKestroDBComboEdit& combo);

// Rebuilds the remembered values: "<field name>=<field's value>" of every
// combo with a cache inside the window (null: of every live combo), as the
// record is shown.
void RememberLookupValues(QWidget* window);
// The remembered values (cleared by RememberLookupValues).
const TStringList& RememberedLookupValues();
