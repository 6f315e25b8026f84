// Filter conditions: TFilteritem is one condition on one field (a value, a
// list of values or a range, with its match options); TFilterList is the
// ordered set of conditions of one view or one notification rule. The list
// tests the current record of the dataset it is bound to (Match), writes the
// WHERE text that lets an SQL server pre-select the records (GetSQLWhere, in
// the dialect of ServerKind), writes the selection for a scan of the embedded
// database (GetSQLiteWhere, values as bound parameters), and keeps itself in
// two sections of a settings text.
//
// The client test (Match)
//   The list is read left to right with a running result R (true at the
//   start) and a current level L (0 at the start). For item I at level K:
//     K > L: when R is true, R := I and L := K, and when R is now false the
//            following items deeper than K are skipped; when R is false the
//            item is passed over.
//     K = L: when R is false, R := I, and when R is still false the following
//            items deeper than K are skipped; when R is true it is passed over.
//     K < L: when R is true the result is true; otherwise R := I, L := K, and
//            when R is false the following items deeper than K are skipped.
//   An empty list matches every record; an item whose field the dataset lacks
//   matches every record. So an AND chain A(1) B(2) C(3) gives A and B and C,
//   alternatives at one level give their OR, and A(1) B(2) C(1) gives
//   (A and B) or C.
//
// The server texts
//   Every text selects what the client test keeps, or more where a condition
//   cannot be tested in SQL (such a condition counts as true there):
//   - When the levels never go back to a shallower level (AND chains,
//     alternatives at one level, any mix of both), the WHERE text nests the
//     items as groups: "( A)  AND <CR>(( B  OR <CR>C ) )" and so on.
//   - Otherwise the grouping of the client test differs from that nesting, and
//     the text is an AND/OR expression of the items derived from the client
//     test itself: A(1) B(2) C(1) gives ( ( A AND ( B OR C ) ) OR C ), which
//     is (A and B) or C.
//   - A NULL field reads as empty text (or 0) in the client test; the item
//     texts test "is NULL" where that decides, so NOT and empty values give
//     the client's answer on NULL fields.
//   - A string range admits every text that begins with its end (Carl is
//     inside A..C): the server compares the end with the field cut to the
//     end's length.
//   - Values reach the text only as quoted literals (inner quotes doubled);
//     the MS-SQL memo test escapes LIKE's wildcards with ESCAPE '!'.
//
// A list and its items are used by one thread at a time.
#pragma once

#include "data/StringList.h"
#include "engine/DataSet.h"
#include "engine/Types.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

class TIniMemo;
class TFilterList;

// A stored condition that cannot be read, or a range on a field type that has
// no SQL form.
class EFilterError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A field's value in the text form of pre-edit values: the field's text, but
// for dates and times the day serial as text (empty for none), so the same
// moment always gives the same text.
std::string PreEditText(const TField& field);

// ItemType values.
enum TFilterItemType : std::uint8_t { fiValue = 0, fiList = 1, fiRange = 2 };

// One condition. Its values: a value condition has one value (more values are
// alternatives, as in a list); a list condition has its alternatives in
// order; a range has its start (value 0) and end (value 1).
class TFilteritem {
 public:
  explicit TFilteritem(TFilterList* owner = nullptr) : FOwner(owner) {}
  TFilteritem(const TFilteritem&) = delete;
  TFilteritem& operator=(const TFilteritem&) = delete;

  TFilterList* Owner() const { return FOwner; }

  // ---- Values ----
  int Count() const { return FValues.Count(); }
  const std::string& Strings(int index) const { return FValues.Strings(index); }
  const TStringList& Values() const { return FValues; }
  void Add(std::string value);
  void SetStrings(int index, std::string value);
  void SetValues(const TStringList& values);
  void ClearValues();

  // ---- Fields of the condition ----
  const std::string& FieldName() const { return FFieldName; }
  void SetFieldName(std::string fieldName) { FFieldName = std::move(fieldName); }
  // The field of that name in the list's dataset; null when it has none (the
  // item then matches every record). Set by TFilterList::SetDataSet.
  TField* Field() const { return FField; }
  void SetField(TField* field);
  // Why the condition's stored values cannot be tested on its bound field,
  // naming the value ("\"2027-02-31\" is no date"); empty when they can, or
  // when the item is bound to no field. A range on a date field needs two
  // dates, on a whole-number field two whole numbers, on another number
  // field two numbers; the values of a list or value condition on a date or
  // number field are each a date or a number. Text fields take any text, and
  // so do the values of a Yes/No (smallint) field, tested on its text.
  std::string ValueProblem() const;

  std::uint8_t ItemType() const { return FItemType; }
  void SetItemType(std::uint8_t itemType) {
    FItemType = itemType;
    Changes();
  }
  // Compare texts with case; otherwise both sides upper-cased (a to z only).
  bool MatchCase() const { return FMatchCase; }
  void SetMatchCase(bool value) {
    FMatchCase = value;
    Changes();
  }
  // A value must equal the whole field text, not only occur in it.
  bool MatchWhole() const { return FMatchWhole; }
  void SetMatchWhole(bool value) { FMatchWhole = value; }
  // The item's result is inverted.
  bool MatchNot() const { return FMatchNot; }
  void SetMatchNot(bool value) { FMatchNot = value; }
  // 0 the value test alone; 1 the value test and the field must have changed;
  // 2 the field must have changed. Changes are seen only while the list holds
  // pre-edit values.
  int Changed() const { return FChanged; }
  void SetChanged(int value) { FChanged = value; }
  bool ExcludeStart() const { return FExcludeStart; }
  void SetExcludeStart(bool value) { FExcludeStart = value; }
  bool ExcludeEnd() const { return FExcludeEnd; }
  void SetExcludeEnd(bool value) { FExcludeEnd = value; }
  // Nesting level in the list, 1 or more.
  int Level() const { return FLevel; }
  void SetLevel(int level) { FLevel = level; }

  // Copies the values and every setting but Owner and Field.
  void AssignItem(const TFilteritem& source);

  // ---- Tests of the current record ----
  // The client test: the change test, then the range or value test; true
  // without a bound field. Raises EConvertError for a range bound that does
  // not convert (an integer bound that is no number, a date bound that is no
  // date), naming the field and the bound.
  bool Match() const;
  // The value and list test: a value matches when it occurs in the field's
  // text (equals it with MatchWhole); an empty value when the text is empty.
  // False without a bound field.
  bool MatchValues() const;
  // The range test, by the field's type. A date end without a time counts up
  // to the last second of its day.
  bool MatchRange() const;

  // ---- SQL text ----
  // Whether the servers can test the item: a bound stored field that is not a
  // date, time or date-time field, and not a value or list with MatchWhole.
  bool CanUseSQL() const;
  // The item's server text in the dialect of ServerKind; "(1 > 0)" when the
  // server cannot test it. Ignores Changed. Raises EFilterError for a range
  // on a field type without an SQL form.
  void GetSQL(std::string& text) const;

 private:
  friend class TFilterList;
  struct TPrepared;
  struct TSelection;

  void Changes() { FPrepared.reset(); }
  const TPrepared& Prepared() const;
  // The test of the values and of the range on a given field text or number
  // (the range tests before MatchNot is applied).
  bool ValuesOnText(std::string_view text) const;
  bool RangeOnText(std::string_view text) const;
  bool RangeOnInteger(int64_t value) const;
  bool RangeOnFloat(double value) const;
  bool RangeOnDateTime(TDateTime value) const;
  // The selection of the item for one dialect: 0 MSSQL, 1 ORACLE, 2 SQLite.
  TSelection Selection(int dialect) const;
  TSelection ServerValuesSelection(int dialect) const;
  TSelection ServerRangeSelection(int dialect) const;
  TSelection SQLiteSelection() const;
  TSelection SQLiteValuesSelection() const;
  TSelection SQLiteRangeSelection() const;

  TFilterList* FOwner = nullptr;
  TStringList FValues;
  std::string FFieldName;
  TField* FField = nullptr;
  TFieldType FFieldType = ftUnknown;   // declared type of the bound field
  std::uint8_t FItemType = fiValue;
  bool FMatchCase = false;
  bool FMatchWhole = false;
  bool FMatchNot = false;
  int FChanged = 0;
  bool FExcludeStart = false;
  bool FExcludeEnd = false;
  int FLevel = 1;
  // The values as the tests use them (upper-cased, converted), made on first
  // use after a change of the values or options.
  mutable std::shared_ptr<const TPrepared> FPrepared;
};

// Receives each field name as conditions are read from a settings text and
// may replace it (the start-up installs the dictionary's name conversion).
using TFilterFieldNameHook = std::function<void(std::string& fieldName)>;
extern TFilterFieldNameHook FilterFieldNameHook;

// The ordered conditions of one view or rule; owns its items.
class TFilterList {
 public:
  TFilterList() = default;
  ~TFilterList();
  TFilterList(const TFilterList&) = delete;
  TFilterList& operator=(const TFilterList&) = delete;

  int Count() const { return int(FItems.size()); }
  TFilteritem& Items(int index) const { return *FItems.at(size_t(index)); }
  // Frees every item.
  void Clear();
  // Frees the item at index.
  void Delete(int index);

  // ---- Binding ----
  TDataSet* DataSet() const { return FDataSet; }
  // Binds every item to the field of its name in the dataset (none when it
  // lacks one). preEditValues, when given, are the record's texts from
  // before the edit (name=text lines, not owned): only then are the Changed
  // tests made. Bind again whenever the dataset opens, a scan starts or the
  // conditions are to be tested against another dataset.
  void SetDataSet(TDataSet* dataSet, const TStringList* preEditValues = nullptr);
  // A view's list leaves out a condition whose stored values cannot be
  // tested on its field (written by hand, by an older program, by a peer):
  // bound to no field, it matches every record, as one on a field the
  // dataset lacks, and LeftOut names it by the field's label. Off (the
  // default) for a notification rule, whose such condition stops its test.
  void SetLeaveOutUnreadable(bool value) { FLeaveOutUnreadable = value; }
  // One line for each condition left out at the last binding:
  // "The filter's condition on Open Date is left out: "2027-02-31" is no date."
  const TStringList& LeftOut() const { return FLeftOut; }

  // The pre-edit values the Changed tests compare with; null when none.
  const TStringList* PreEditValues() const { return FPreEditValues; }
  void SetPreEditValues(const TStringList* values) { FPreEditValues = values; }
  // The list holds pre-edit values (it is bound to a filtered table that
  // keeps them).
  bool IsFilterTable() const { return FPreEditValues != nullptr; }
  // The dataset's database is an SQL server (for ClientFieldNames).
  bool SQLBased() const { return FSQLBased; }
  void SetSQLBased(bool value) { FSQLBased = value; }

  // ---- Tests ----
  // The client test of the current record (see the unit's comment).
  bool Match() const;
  // The server WHERE text of all items in the dialect of ServerKind; empty
  // for an empty list. Raises EFilterError for a range on a field type
  // without an SQL form.
  void GetSQLWhere(std::string& text) const;
  // The selection for a scan of the embedded database: a WHERE condition on
  // the stored columns of the bound dataset (names quoted, every value a "?"
  // parameter, in text order in params). It keeps every record the client
  // test keeps; it drops exactly the others unless an item cannot be tested
  // in SQL (a calculated field, a field with its own display text, a value
  // test on a float or date field, a change test while pre-edit values are
  // held), which then counts as true. Empty for an empty list. With exact,
  // tells whether every item was tested in SQL: the condition then keeps
  // exactly the records the client test keeps.
  void GetSQLiteWhere(std::string& text, TValues& params, bool* exact = nullptr) const;
  // A condition every record the list keeps meets: its field holds one
  // whole text (compared under the engine's collation unless MatchCase).
  struct TRequiredValue {
    TField* Field = nullptr;
    std::string Value;
    bool MatchCase = false;
  };
  // The conditions of that kind: items that stand alone at their level while
  // the levels never go back (so the list is the AND of them and the rest),
  // each a single non-empty whole value on a stored text field, without NOT
  // and without a change test. A scan may search an index led by such a
  // field, where the field equals the value, for every record it keeps.
  std::vector<TRequiredValue> RequiredValues() const;
  // The field names, lower-cased and separated by carriage returns, of the
  // items the server cannot test: on an SQL server those whose CanUseSQL is
  // false, otherwise every item.
  void ClientFieldNames(std::string& text) const;

  // ---- Editing ----
  // First item whose FieldName equals name without regard to case; index -1
  // and false when none.
  bool IndexOfField(const std::string& name, int& index) const;
  // Appends a value item one level below the last item (level 1 first).
  TFilteritem& AddValue(const std::string& fieldName, const std::string& value);
  // The same, at level 1 (an alternative to what stands before).
  TFilteritem& AddAlternative(const std::string& fieldName, const std::string& value);
  // Appends a range item one level below the last item.
  TFilteritem& AddRange(const std::string& fieldName, const std::string& start, const std::string& end);
  // Appends an empty value item whose level is the item count before the
  // append (the reader sets the real level).
  TFilteritem& AddItem();
  // Replaces the items by copies of the other list's items.
  void AssignList(const TFilterList& list);
  // Removes the first item on the field, moving its deeper followers up.
  void RemoveField(const std::string& name);
  // The items after index that are deeper than it (up to the first item at
  // its level or above) move up one level; -1 moves every item up.
  void PromoteItems(int index);
  // Sets bit 2 of the Tag of every bound field.
  void MarkFilteredFields() const;

  // ---- Settings ----
  // Writes the items to the sections FilterSectionName(prefix) (first erased)
  // and that name + ".Detail": key F.n = first value in the first; Type,
  // 2..c and Count, ExcludeStart, RangeEnd, ExcludeEnd, MatchCase, MatchWhole,
  // MatchNot, Changed and Level as "F.n.<name>" in the second, each only when
  // it differs from its default.
  void SaveToIni(TIniMemo& memo, const std::string& prefix) const;
  // Appends the items stored under the prefix. A malformed condition (a Type
  // other than 0, 1 or 2, a detail key that is no integer, a list value or a
  // range end that is missing) raises EFilterError naming the section and
  // key; the list then keeps the items it had. With a warnings list only the
  // malformed condition is left out (its deeper followers move up a level)
  // and its message is added to the list; the others are read.
  bool LoadFromIni(TIniMemo& memo, const std::string& prefix, TStringList* warnings = nullptr);
  // Erases both sections of the prefix.
  void EraseFromIni(TIniMemo& memo, const std::string& prefix) const;

 private:
  friend class TFilteritem;
  TFilteritem& Append(std::unique_ptr<TFilteritem> item);
  void Bind(TFilteritem& item);
  int NextLevel() const { return FItems.empty() ? 1 : FItems.back()->Level() + 1; }
  int SkipDeeper(int index, int level) const;
  void BuildWhere(int dialect, std::string& text, TValues* params, bool* exact = nullptr) const;

  std::vector<std::unique_ptr<TFilteritem>> FItems;
  TDataSet* FDataSet = nullptr;
  const TStringList* FPreEditValues = nullptr;
  bool FSQLBased = false;
  bool FLeaveOutUnreadable = false;
  TStringList FLeftOut;
};

// The prefix, a colon and "Filters"; "Filters" alone for an empty prefix.
std::string FilterSectionName(const std::string& prefix);
// count blanks (none for 0 or less, at most 255).
std::string Spaces(int count);
