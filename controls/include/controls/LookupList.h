// Lookup values entered outside a data-aware form. TKestroLookupList is the
// flat list combo whose items, always sorted, come from a cached lookup table, or,
// with no table bound, from the texts typed before (a history), or simply
// "Yes" and "No". TKestroDBList is a one-column list of several values edited
// in place by an embedded TKestroLookupList shown over the current cell,
// always ending with one empty row for the next value.
#pragma once

#include "controls/ListBoxCombo.h"

#include <QPointer>
#include <QStringList>
#include <QTableWidget>

#include <string>
#include <vector>

class TVeskTableCache;

// Column widths, separated by tabs when the text holds a tab, else by
// semicolons; an empty entry is -1 (measured). Raises EInvalidOperation
// "Invalid integer value for a column width." for an entry that is not a
// non-negative integer.
std::vector<int> ParseColumnWidths(const std::string& text);

// The options of a lookup list, combined with |.
enum TKestrolookupOption : unsigned {
  tloUseHistory = 1,   // an unbound list offers the texts typed before
  tloAddBlank = 2,     // a bound list offers an empty item first
  tloActiveOnly = 4,   // a bound list offers the active values only
  tloYesNo = 8,        // the items are "Yes" and "No", whatever is bound
};
using TKestrolookupOptions = unsigned;

class TKestroLookupList : public TVeskIncCombo {
  Q_OBJECT
 public:
  explicit TKestroLookupList(QWidget* parent = nullptr);

  TKestrolookupOptions Options() const { return FOptions; }
  // Switching tloUseHistory on starts an empty history, off discards it;
  // with tloYesNo the items become "Yes" and "No" at once.
  void SetOptions(TKestrolookupOptions options);
  TVeskTableCache* TableCache() const { return FCache; }
  // Binds a cache (its values, at most 30 characters typed, only texts that
  // lead to a value; a blank first with tloAddBlank) or unbinds it (the
  // history, free typing without a limit). The items of an unbound list are
  // kept as the history when a cache is bound. In Yes/No mode the items stay
  // "Yes" and "No".
  void SetTableCache(TVeskTableCache* cache);
  // Shows a text: free text as it is, else the item it names (without
  // regard to case) or nothing. Not told as a change.
  void ShowText(const QString& text);
  // Leaving the list: an unbound list takes a new typed text into its items
  // (they stay sorted) and, with tloUseHistory, puts it at the top of the
  // history; then Exited. Runs when the focus leaves.
  void ComboExit();
  // The texts typed into the unbound list, newest first (tloUseHistory).
  const QStringList& History() const { return FHistory; }

 signals:
  // Left by the focus (after an unbound list took its text into the items).
  void Exited();
  // The keyboard focus went elsewhere, to another window too.
  void DeActivated();
  // The text changed, by the user or by a choice from the list.
  void TextChanged(const QString& text);

 protected:
  void DoExit() override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  void FillItems(const QStringList& items);

  TKestrolookupOptions FOptions = 0;
  TVeskTableCache* FCache = nullptr;
  QStringList FHistory;
  bool FQuiet = false;
};

class TKestroDBList : public QTableWidget {
  Q_OBJECT
 public:
  explicit TKestroDBList(QWidget* parent = nullptr);

  enum TKestroDBListOption : unsigned { dblAllowDuplicates = 1 };
  // Kept with the list; nothing depends on it.
  unsigned ListOptions() const { return FListOptions; }
  void SetListOptions(unsigned options) { FListOptions = options; }
  TKestrolookupOptions LookupOptions() const { return FEditor->Options(); }
  void SetLookupOptions(TKestrolookupOptions options);
  TVeskTableCache* TableCache() const { return FEditor->TableCache(); }
  // Binds the embedded list to the cache (hidden until a cell is current).
  void SetTableCache(TVeskTableCache* cache);
  // True shows the list; false hides the embedded editor and the list.
  void SetListVisible(bool show);
  // Widths of the list's columns, as ParseColumnWidths reads them; a bad
  // entry raises and the widths stay as they were.
  void SetColWidths(const std::string& text);
  TKestroLookupList* Editor() const { return FEditor; }
  // The values, the last empty row left out.
  QStringList Values() const;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;

 private:
  void PlaceEditor();
  void EditorTextChanged(const QString& text);
  void RowRule(int row, const QString& text);

  QPointer<TKestroLookupList> FEditor;
  unsigned FListOptions = 0;
  bool FPlacing = false;
};
