// The settings store: INI-form text held in memory, bound either to a file
// (file mode) or to a memo field of a table (memory mode).
//
// Text format, the same in both modes:
//   - a section header is a line beginning with "[" that holds "]"; the name is
//     the text up to the first "]"; names compare without regard to case and the
//     first of two equal headers wins;
//   - a section runs to the next line beginning with "[";
//   - lines that are empty or begin with a blank are skipped;
//   - any other line is an entry: key before the first "=", value after it,
//     nothing trimmed; keys compare without regard to case, the first wins;
//   - a value that begins and ends with "'" is read without that pair.
//
// Values are written so that they read back as written: a value that would
// lose its quotes gets one more pair, and a value holding a line break is
// written on one line as "%ESC%" followed by the text with "%" as %25, CR as
// %0D and LF as %0A (older readers see harmless text). Keys and section names
// that could not be read back (empty, holding "=", "]" or a line break, or
// beginning with a blank or "[") are refused with EIniMemoError, by WriteString
// and by DeleteKey alike.
//
// File mode: every write is a locked read-modify-write. The store takes a lock
// on "<file>.lock" beside the file, reads the file afresh, applies only its own
// changes, writes a temporary file in the same folder, syncs it and renames it
// over the file, so programs writing other keys of the same file at the same
// time lose nothing. Between BeginUpdate and EndUpdate the writes are gathered
// and applied in one go. A write that cannot be saved raises and stays pending:
// the store keeps showing it and saves it with the next write or EndUpdate.
//
// A write keeps the file's own form: its byte order mark, and the line end of
// every line it does not remove. A file's lines end at LF or CR LF; a CR
// without LF after it is text of its line. A line the write adds ends as most
// lines of the file do (CR LF only when more lines end so than in LF alone).
// Text loaded into a memo store also breaks lines at a lone CR.
//
// A store is used by one thread at a time.
#pragma once

#include "data/StringList.h"
#include "engine/DataSet.h"
#include "engine/Table.h"
#include "engine/Types.h"

#include <functional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

// A settings file that cannot be read, locked or written, a memo store without
// its field, or a key or section name that cannot be stored.
class EIniMemoError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The text without one enclosing pair of single quotes ("'" alone gives "").
std::string StripQuotes(const std::string& text);

class TIniMemo {
 public:
  // With a file name the store works on that file, otherwise in memory.
  explicit TIniMemo(const std::string& fileName = std::string());
  ~TIniMemo();
  TIniMemo(const TIniMemo&) = delete;
  TIniMemo& operator=(const TIniMemo&) = delete;

  const std::string& FileName() const { return FFileName; }
  bool NeedReload() const { return FNeedReload; }

  // Memory mode: the memo field the text comes from and goes to (not owned).
  TField* MemoField() const { return FMemoField; }
  void SetMemoField(TField* field) {
    FMemoField = field;
    if (!field) {
      FFieldReader = nullptr;
      FFieldWriter = nullptr;
      return;
    }
    FFieldReader = [field]() {
      TDataSet& dataSet = field->DataSet();
      if (dynamic_cast<TTable*>(&dataSet) && dataSet.State() == dsBrowse) dataSet.Refresh();
      return field->AsString();
    };
    FFieldWriter = [field](const std::string& text) { field->SetAsString(text); };
  }
  // When set, a reload in memory mode keeps the lines and leaves the field alone.
  bool NoFieldSync() const { return FNoFieldSync; }
  void SetNoFieldSync(bool value) { FNoFieldSync = value; }

  // The text, one entry per line.
  const TStringList& Lines() const { return FLines; }
  // Replaces the text (line breaks inside an entry start new lines) and
  // rebuilds the index; no reload follows.
  void SetLines(const TStringList& lines);
  void LoadFromList(const TStringList& lines) { SetLines(lines); }
  // Text with CR, LF or CR LF line breaks.
  void LoadFromText(const std::string& text);
  // The lines, each followed by CR LF.
  std::string SaveToText() const;
  // Empties the lines, and the bound memo field when there is one.
  void Clear();

  // ---- Reading ----
  std::string ReadString(const std::string& section, const std::string& key, const std::string& defaultValue);
  bool ReadValue(const std::string& section, const std::string& key, std::string& result,
                 const std::string& defaultValue);
  int ReadInteger(const std::string& section, const std::string& key, int defaultValue);
  bool ReadBool(const std::string& section, const std::string& key, bool defaultValue);
  double ReadFloat(const std::string& section, const std::string& key, double defaultValue);
  TDateTime ReadDateTime(const std::string& section, const std::string& key, TDateTime defaultValue);
  // Keys of the section in text order (one pair of quotes removed; a line
  // without "=" is given whole).
  void ReadSection(const std::string& section, TStringList& list);
  // Entry lines of the section in text order, values decoded.
  void ReadSectionValues(const std::string& section, TStringList& list);
  // Keys and values of the section in text order, each as ReadSection and
  // ReadString give it: one pass, however long the section.
  std::vector<std::pair<std::string, std::string>> ReadSectionPairs(const std::string& section);
  // Line of the section's header, or -1.
  int FindSection(const std::string& section);
  bool SectionExists(const std::string& section) { return FindSection(section) >= 0; }
  // The search behind every read. header gets the header line (-1 without the
  // section); line gets the entry's line, or the line that ended the search.
  bool FindKey(const std::string& section, const std::string& key, std::string& value, int& line, int& header);

  // ---- Writing ----
  void WriteString(const std::string& section, const std::string& key, const std::string& value);
  void WriteValue(const std::string& section, const std::string& key, const std::string& value) {
    WriteString(section, key, value);
  }
  void WriteInteger(const std::string& section, const std::string& key, int value);
  // "1" or "0" in a file, "-1" or "0" in memory.
  void WriteBool(const std::string& section, const std::string& key, bool value);
  // Float text with "."; time stamps are written as their day serial.
  void WriteFloat(const std::string& section, const std::string& key, double value);
  void WriteDateTime(const std::string& section, const std::string& key, TDateTime value) {
    WriteFloat(section, key, value);
  }
  // The section holds these entries, in this order, and nothing else: one
  // pass, however many entries (a key at a time costs a pass each).
  void WriteSectionPairs(const std::string& section, const std::vector<std::pair<std::string, std::string>>& pairs);
  void EraseSection(const std::string& section);
  void DeleteSection(const std::string& section) { EraseSection(section); }
  void DeleteKey(const std::string& section, const std::string& key);

  // File mode: gather writes and save them together at the outermost EndUpdate.
  void BeginUpdate() { ++FUpdateCount; }
  void EndUpdate();
  // Saves pending writes now (file mode).
  void Flush();
  bool HasPendingWrites() const { return !FPending.empty(); }
  // File mode: forgets the writes not yet saved (a write that raised), so no
  // later save stores them; the next read takes the file from disk.
  void DiscardPendingWrites();
  // How long a write waits for another program's lock, in milliseconds.
  int LockTimeout() const { return FLockTimeout; }
  void SetLockTimeout(int milliseconds) { FLockTimeout = milliseconds; }

  // ---- Synchronisation ----
  // File mode: reads the file again (keeping pending writes); memory mode:
  // LoadFromField unless NoFieldSync is set.
  void Reload();
  // The next read takes the file from disk, so other programs' writes are seen.
  void UpdateFile() {
    if (!FFileName.empty()) FNeedReload = true;
  }
  // "Memo field is not assigned." without a bound field.
  void LoadFromField();
  void SaveToField();
  // The same with a field given for this call only.
  void LoadFromField(TField& field) { LoadFromText(field.AsString()); }
  void SaveToField(TField& field) { field.SetAsString(SaveToText()); }
  void BuildSectionIndex();

 private:
  enum TChangeKind { ckWrite, ckDeleteKey, ckEraseSection, ckReplaceSection };
  struct TChange {
    TChangeKind Kind;
    std::string Section;
    std::string Key;
    std::string Line;                 // the entry line of a write
    std::vector<std::string> Lines = {};   // the entry lines of a replaced section
  };

  void EnsureLoaded();
  void Change(TChange change);
  // The entry lines of a section in order: blank lines and lines that begin
  // with a blank left out; none when the section is absent.
  std::vector<std::string> EntryLines(const std::string& section);

  std::string FFileName;
  std::unordered_map<std::string, int> FSectionIndex;   // upper-cased name -> header line
  TStringList FLines;
  bool FNeedReload = true;
  bool FNoFieldSync = false;
  TField* FMemoField = nullptr;
  std::function<std::string()> FFieldReader;
  std::function<void(const std::string&)> FFieldWriter;
  std::vector<TChange> FPending;   // file mode: writes not yet saved
  int FUpdateCount = 0;
  int FLockTimeout = 10000;
};

// Gathers the writes of one scope into one save of the settings file. Done
// saves them; a scope left by an exception lets the store keep them pending
// (the error that ended the scope is the one reported).
class TIniUpdate {
 public:
  explicit TIniUpdate(TIniMemo& memo) : FMemo(memo) { FMemo.BeginUpdate(); }
  ~TIniUpdate() {
    if (FDone) return;
    try {
      FMemo.EndUpdate();
    } catch (...) {
    }
  }
  TIniUpdate(const TIniUpdate&) = delete;
  TIniUpdate& operator=(const TIniUpdate&) = delete;
  void Done() {
    FDone = true;
    FMemo.EndUpdate();
  }

 private:
  TIniMemo& FMemo;
  bool FDone = false;
};
