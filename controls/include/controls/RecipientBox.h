// The recipient address box: the edit in which users enter the recipients of
// a notification rule, of a flag or discussion note and of a composed mail.
//
// Each recipient added by the box is one protected, underlined token; tokens
// are separated by "; " in plain text. A token's characters carry the
// character property TokenProperty (a number of their own per token), so two
// tokens side by side stay two. A token is changed only as a whole:
// - a click or a caret step into a token selects the whole token, and a
//   selection that ends inside a token reaches to the token's edge;
// - Backspace (Delete) beside a token selects the token before (after) the
//   caret; a second Backspace (Delete) removes it;
// - typing, input-method text, cut, paste and drops that would split a token
//   are refused; paste and drops insert plain text, copies are plain text.
// Text typed by hand is plain and still read as recipients, since reading
// splits the whole text at ";" and line breaks.
//
// Role tokens (the work request's owner, co-owner, closed-by or author) are
// shown as "[$" + the field's display label + "]" and stored as "[" + the
// lower-cased field name + "]"; Aliases gives the labels.
#pragma once

#include "controls/VeskMemo.h"
#include "data/StringList.h"

#include <QTextCharFormat>

#include <string>
#include <utility>

class QMimeData;

class TVeskAddrBox : public TVeskRichEdit {
  Q_OBJECT
 public:
  // The character property that marks a token's characters (an int, > 0,
  // one number per token).
  static constexpr int TokenProperty = QTextFormat::UserProperty + 1;

  explicit TVeskAddrBox(QWidget* parent = nullptr);
  ~TVeskAddrBox() override;

  // One line per role, filled by the owner before SetAddresses: the field's
  // display label, "=", the field name.
  TStringList& Aliases() { return FAliases; }
  const TStringList& Aliases() const { return FAliases; }
  // The reverse map, rebuilt from Aliases by BuildGroupIndex: lower-cased
  // field name = label.
  const TStringList& GroupIndex() const { return FGroupIndex; }
  void BuildGroupIndex();

  // The stored recipient text: the box's text split at ";" and line breaks,
  // each item trimmed, empty items and repeats left out, joined with "; ";
  // "[$label]" becomes "[field name]" (lower-cased) when Aliases knows the
  // label, and is left as it is otherwise.
  std::string GetAddresses() const;
  // Empties the box and shows a stored recipient text, one token per item
  // (empty items skipped). "[name]" (its first "]" last) whose name, mapped
  // to the server's form or not, GroupIndex knows becomes "[$label]"; every
  // other item (unknown names, unbalanced brackets) is shown as stored. The
  // undo history starts afresh.
  void SetAddresses(const std::string& text);
  // Appends one token at the end, after "; " when the box holds text not
  // already ending in a separator. One undo step. An empty token adds nothing.
  void AddAddress(const std::string& token);
  // Replaces the box's text with the other box's text as it stands: its
  // tokens stay tokens (numbered afresh in this box) and typed text stays
  // typed. One undo step; the caret goes to the end.
  void AssignAddresses(const TVeskAddrBox& source);

  // The key code of the last key pressed in the box.
  int LastKey() const { return FLastKey; }

  // ---- tokens, for the owner and for tests ----
  // The token number of the character at position (0: plain text or none).
  int TokenAt(int position) const;
  // The span [first, last) of the token holding the character at position;
  // an empty span at position when that character is plain.
  std::pair<int, int> TokenSpan(int position) const;
  // Whether position lies between two characters of one token.
  bool InsideToken(int position) const;
  // Whether replacing [start, end) would split a token.
  bool SplitsToken(int start, int end) const;
  // The texts of the tokens, in order.
  TStringList Tokens() const;
  // The format of plain (typed) text.
  static QTextCharFormat PlainFormat();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void inputMethodEvent(QInputMethodEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  bool canInsertFromMimeData(const QMimeData* source) const override;
  void insertFromMimeData(const QMimeData* source) override;
  QMimeData* createMimeDataFromSelection() const override;

 private:
  // The caret after the last address, typing plain text.
  void CaretToEnd();
  void SelectionChanged();
  void SelectSpan(int anchor, int position);
  bool SelectionSplitsToken() const;
  QTextCharFormat TokenFormat();

  TStringList FAliases;
  TStringList FGroupIndex;
  bool FInserting = false;   // the box itself is adding a token
  bool FBusy = false;        // the box is moving its own selection
  int FLastKey = 0;
  int FLastPosition = 0;   // the caret's position after the last selection change
  int FNextToken = 1;
};
