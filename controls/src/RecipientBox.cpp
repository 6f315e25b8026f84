/*
 * Edits a list of recipients as text in which a recipient added by the program is a token: an
 * underlined run that carries a number in its character format. SetAddresses splits stored text
 * and adds it token by token, and GetAddresses reads the whole text back, typed parts included.
 * SelectionChanged moves carets and selection ends out of tokens, and the key, input method, drop
 * and paste handlers refuse edits that would cut one. FBusy silences SelectionChanged while the
 * box moves the caret itself, and FLastPosition tells it which way the caret went.
 */
#include "controls/RecipientBox.h"

#include "data/KestroDB.h"
#include "data/VeskUtil.h"
#include "platform/QtText.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QDropEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocumentFragment>
#include <QTextDocument>

#include <memory>

namespace {

// A display label that a token can hold: one line, no separator.
bool UsableLabel(const std::string& label) {
  return !label.empty() && label.find_first_of(";\r\n") == std::string::npos;
}

}   // namespace

TVeskAddrBox::TVeskAddrBox(QWidget* parent) : TVeskRichEdit(parent) {
  setAcceptRichText(false);
  // Tab moves to the next field instead of putting a tab character among the recipients.
  setTabChangesFocus(true);
  setCurrentCharFormat(PlainFormat());
  connect(this, &QTextEdit::cursorPositionChanged, this, &TVeskAddrBox::SelectionChanged);
  connect(this, &QTextEdit::selectionChanged, this, &TVeskAddrBox::SelectionChanged);
}

TVeskAddrBox::~TVeskAddrBox() = default;

// The plain format is set after the move, as text typed behind the last token would otherwise take
// over its underline and number. The callers hold FBusy, which keeps SelectionChanged from
// recording the position, so it is stored here.
void TVeskAddrBox::CaretToEnd() {
  QTextCursor caret(document());
  caret.movePosition(QTextCursor::End);
  setTextCursor(caret);
  setCurrentCharFormat(PlainFormat());
  FLastPosition = caret.position();
}

QTextCharFormat TVeskAddrBox::PlainFormat() {
  QTextCharFormat format;
  format.setForeground(Qt::black);
  format.setFontUnderline(false);
  format.clearProperty(TokenProperty);
  return format;
}

// Each call uses up a number, so two tokens side by side stay distinct although they look alike. 0
// must not be given out: TokenAt returns it for plain text.
QTextCharFormat TVeskAddrBox::TokenFormat() {
  QTextCharFormat format;
  format.setForeground(Qt::black);
  format.setFontUnderline(true);
  format.setProperty(TokenProperty, FNextToken++);
  return format;
}

// ---- aliases and stored text ---------------------------------------------------

void TVeskAddrBox::BuildGroupIndex() {
  // Turns the alias list round, from label=name to name=label with the name in lower case:
  // "Sales=GRP1" becomes "grp1=Sales". SetAddresses uses it to find the label for a stored name.
  FGroupIndex.Clear();
  for (int i = 0; i < FAliases.Count(); ++i) {
    std::string label = FAliases.Names(i), name = FAliases.ValueFromIndex(i);
    if (name.empty() || !UsableLabel(label)) continue;
    FGroupIndex.Add(LowerCase(name) + "=" + label);
  }
}

std::string TVeskAddrBox::GetAddresses() const {
  // Line breaks part recipients, and so do a token's edges: a token is one
  // recipient even with no separator beside it.
  const QString plain = toPlainText();
  QString parted;
  int previous = 0;
  for (int i = 0; i < int(plain.size()); ++i) {
    // The index in the plain text is also the document position, as a line break takes one place
    // in both.
    const int token = TokenAt(i);
    // Tokens 1 and 2 standing together as "[A][B]" become "[A];[B]". Separators are added to the
    // copy only; the document is not touched.
    if (token != previous && i > 0) parted += QChar(';');
    previous = token;
    parted += plain[i] == QChar('\n') ? QChar(';') : plain[i];
  }
  std::string rest = parted.toStdString();
  TStringList items;
  for (std::string item = TakeNextItem(rest); !item.empty(); item = TakeNextItem(rest)) {
    item = TrimSpaces(item);
    // Compared after trimming, so a recipient entered twice with different spacing is kept once.
    if (!item.empty() && !items.Contains(item)) items.Add(item);
  }
  return JoinRecipients(items, &FAliases);
}

// Replaces the content with stored text. The group index is built here from FAliases, so the
// aliases must be in place before the call.
void TVeskAddrBox::SetAddresses(const std::string& text) {
  FBusy = true;
  clear();
  setCurrentCharFormat(PlainFormat());
  FBusy = false;
  FLastPosition = 0;
  BuildGroupIndex();
  std::string rest = text;
  for (std::string token = TakeNextItem(rest); !token.empty(); token = TakeNextItem(rest)) {
    token = TrimSpaces(token);
    if (token.empty()) continue;
    // Matches a name in brackets that closes at the very end: "[GRP1]" with the alias "Sales=GRP1"
    // becomes "[$Sales]". The mapped name is looked up first, then the name as stored; without a
    // label the token stays as it is.
    if (token.size() > 2 && token.front() == '[' && token.find(']') == token.size() - 1) {
      std::string name = token.substr(1, token.size() - 2), mapped = name;
      MapName(mapped);
      std::string label = FGroupIndex.Values(LowerCase(mapped));
      if (label.empty()) label = FGroupIndex.Values(LowerCase(name));
      if (!label.empty()) token = "[$" + label + "]";
    }
    AddAddress(token);
  }
  // Without this, undo would take the loaded recipients out again one by one.
  document()->clearUndoRedoStacks();
}

void TVeskAddrBox::AddAddress(const std::string& token) {
  if (token.empty()) return;
  FInserting = true;
  FBusy = true;
  try {
    if (isVisible()) setFocus();
    QTextCursor cursor(document());
    // Separator and token form one edit block, so a single undo removes both.
    cursor.beginEditBlock();
    cursor.movePosition(QTextCursor::End);
    QString before = toPlainText();
    while (!before.isEmpty() && before.back() == QChar(' ')) before.chop(1);
    // Trailing spaces were cut from the copy just to find the last real character: after "a" comes
    // "; ", after "a;" a space, and after a line break or in an empty box nothing. The separator
    // is plain and so stays outside the token.
    if (!before.isEmpty() && before.back() != QChar('\n'))
      cursor.insertText(before.back() == QChar(';') ? QStringLiteral(" ") : QStringLiteral("; "), PlainFormat());
    cursor.insertText(Q(token), TokenFormat());
    cursor.endEditBlock();
    CaretToEnd();
  } catch (...) {
    // Flags left set would keep SelectionChanged silent from then on.
    FInserting = false;
    FBusy = false;
    throw;
  }
  FInserting = false;
  FBusy = false;
}

void TVeskAddrBox::AssignAddresses(const TVeskAddrBox& source) {
  // Copying the box onto itself would delete the text before it is read.
  if (&source == this) return;
  FBusy = true;
  try {
    QTextCursor cursor(document());
    // Removal and refill form one undo step.
    cursor.beginEditBlock();
    cursor.select(QTextCursor::Document);
    cursor.removeSelectedText();
    // Run by run with its format, so the token marks come along (an HTML
    // copy would drop them); each token of the source gets a number of this
    // box, so it never meets a token the box adds later.
    int sourceToken = 0, lastEnd = -1;
    bool firstBlock = true;
    for (QTextBlock block = source.document()->begin(); block.isValid(); block = block.next()) {
      if (!firstBlock) cursor.insertBlock();
      firstBlock = false;
      for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it) {
        const QTextFragment fragment = it.fragment();
        if (!fragment.isValid()) continue;
        QTextCharFormat format = fragment.charFormat();
        const int token = format.property(TokenProperty).toInt();
        if (token == 0) {
          format.clearProperty(TokenProperty);
        } else {
          // A token may lie in several runs side by side.
          if (token != sourceToken || fragment.position() != lastEnd) ++FNextToken;
          // The number was raised just before when a new token began, hence the -1: from 5 the
          // first token raises it to 6 and gets 5, further runs of it get 5 too, and the next
          // token gets 6.
          format.setProperty(TokenProperty, FNextToken - 1);
        }
        sourceToken = token;
        lastEnd = fragment.position() + fragment.length();
        cursor.insertText(fragment.text(), format);
      }
    }
    cursor.endEditBlock();
    CaretToEnd();
  } catch (...) {
    FBusy = false;
    throw;
  }
  FBusy = false;
}

// ---- tokens ---------------------------------------------------------------------

int TVeskAddrBox::TokenAt(int position) const {
  // Gives the token number of the character to the right of the position; 0 stands for plain text,
  // a line break or a position outside the text.
  if (position < 0) return 0;
  QTextBlock block = document()->findBlock(position);
  if (!block.isValid()) return 0;
  for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it) {
    QTextFragment fragment = it.fragment();
    if (fragment.isValid() && fragment.contains(position)) return fragment.charFormat().property(TokenProperty).toInt();
  }
  return 0;
}

// The range is half open. In "a; Bob" with Bob as a token, position 4 gives {3, 6}; a plain
// position gives an empty range at itself.
std::pair<int, int> TVeskAddrBox::TokenSpan(int position) const {
  const int token = TokenAt(position);
  if (token == 0) return {position, position};
  int first = position, last = position + 1;
  while (first > 0 && TokenAt(first - 1) == token) --first;
  while (TokenAt(last) == token) ++last;
  return {first, last};
}

// True strictly between two characters of the same token. With a token at 3 to 6 that means 4 and
// 5; the edges do not count, nor does the border between two neighbouring tokens.
bool TVeskAddrBox::InsideToken(int position) const {
  if (position <= 0) return false;
  const int token = TokenAt(position - 1);
  return token != 0 && TokenAt(position) == token;
}

// Both ends at token edges pass, so whole tokens can be replaced or removed. With start equal to
// end this tests a bare caret.
bool TVeskAddrBox::SplitsToken(int start, int end) const { return InsideToken(start) || InsideToken(end); }

bool TVeskAddrBox::SelectionSplitsToken() const {
  QTextCursor cursor = textCursor();
  return SplitsToken(cursor.selectionStart(), cursor.selectionEnd());
}

TStringList TVeskAddrBox::Tokens() const {
  TStringList tokens;
  const QString text = document()->toPlainText();
  int position = 0;
  const int length = int(text.size());
  while (position < length) {
    if (TokenAt(position) == 0) {
      ++position;
      continue;
    }
    auto [first, last] = TokenSpan(position);
    tokens.Add(text.mid(first, last - first).toStdString());
    // Jumping to the token's end lists it once, and a token directly behind it starts its own
    // entry.
    position = last;
  }
  return tokens;
}

// ---- selection -----------------------------------------------------------------

void TVeskAddrBox::SelectSpan(int anchor, int position) {
  FBusy = true;
  QTextCursor cursor = textCursor();
  // The anchor is set first and the caret moved with KeepAnchor, which preserves the direction of
  // the selection.
  cursor.setPosition(anchor);
  cursor.setPosition(position, QTextCursor::KeepAnchor);
  setTextCursor(cursor);
  FBusy = false;
}

// A caret inside a token selects the token; a selection end inside a token
// moves to the token's edge: the caret's end the way it moved, the anchor
// away from the caret.
void TVeskAddrBox::SelectionChanged() {
  if (FBusy) return;
  QTextCursor cursor = textCursor();
  const int position = cursor.position(), anchor = cursor.anchor();
  int newPosition = position, newAnchor = anchor;
  if (position == anchor) {
    if (InsideToken(position)) {
      // The character before the caret surely belongs to the token here, so its span is the one
      // wanted.
      auto [first, last] = TokenSpan(position - 1);
      newAnchor = first;
      newPosition = last;
    }
  } else {
    if (InsideToken(position)) {
      auto [first, last] = TokenSpan(position - 1);
      // With a token at 3 to 6, Shift+Left from 6 lands on 5, which is below the last position, so
      // the end goes on to 3. Shift+Right from 3 lands on 4 and goes on to 6. One key press thus
      // takes in or leaves out the whole token.
      newPosition = position < FLastPosition ? first : last;
    }
    if (InsideToken(anchor)) {
      auto [first, last] = TokenSpan(anchor - 1);
      newAnchor = anchor < newPosition ? first : last;
    }
  }
  if (newPosition != position || newAnchor != anchor) SelectSpan(newAnchor, newPosition);
  cursor = textCursor();
  if (!cursor.hasSelection()) {
    // A bare caret takes its format from the text beside it, so typing behind a token would extend
    // it. FBusy is set because the format change may signal again.
    FBusy = true;
    setCurrentCharFormat(PlainFormat());
    FBusy = false;
  }
  FLastPosition = cursor.position();
}

// ---- edits ----------------------------------------------------------------------

void TVeskAddrBox::keyPressEvent(QKeyEvent* event) {
  FLastKey = event->key();
  if (isReadOnly()) {
    TVeskRichEdit::keyPressEvent(event);
    return;
  }
  QTextCursor cursor = textCursor();
  const int start = cursor.selectionStart(), end = cursor.selectionEnd();
  // Shift and the keypad flag are masked out, so the keypad's Delete and Shift+Backspace count as
  // the plain keys.
  const Qt::KeyboardModifiers modifiers = event->modifiers() & ~(Qt::KeypadModifier | Qt::ShiftModifier);
  const int key = event->key();

  // Tested before Delete: on some platforms Shift+Delete means cut, and with Shift masked out it
  // would be taken for a plain Delete. A refused cut is still accepted as an event, so it does not
  // travel on to the parent.
  if (event == QKeySequence::Cut) {
    if (!SplitsToken(start, end)) TVeskRichEdit::keyPressEvent(event);
    event->accept();
    return;
  }

  if ((key == Qt::Key_Backspace || key == Qt::Key_Delete) && modifiers == Qt::NoModifier) {
    event->accept();
    if (!cursor.hasSelection()) {
      const int neighbour = key == Qt::Key_Backspace ? start - 1 : start;
      if (neighbour >= 0 && TokenAt(neighbour) != 0) {
        auto [first, last] = TokenSpan(neighbour);
        // The first press selects the token and the next one, now with a selection, removes it.
        SelectSpan(first, last);
        FLastPosition = last;
        return;
      }
      TVeskRichEdit::keyPressEvent(event);   // a plain character
      return;
    }
    if (SplitsToken(start, end)) return;
    cursor.removeSelectedText();
    setTextCursor(cursor);
    return;
  }

  // Deleting words or lines: refused when the text deleted would split a token.
  QTextCursor::MoveOperation reach = QTextCursor::NoMove;
  if (event == QKeySequence::DeleteStartOfWord)
    reach = QTextCursor::PreviousWord;
  else if (event == QKeySequence::DeleteEndOfWord)
    reach = QTextCursor::NextWord;
  else if (event == QKeySequence::DeleteEndOfLine)
    reach = QTextCursor::EndOfBlock;
  else if (event == QKeySequence::DeleteCompleteLine)
    reach = QTextCursor::StartOfBlock;
  if (reach != QTextCursor::NoMove) {
    event->accept();
    // The range is a copy used to find out what would be deleted; the deletion itself is left to
    // the base class. For a complete line it spans the whole block, and an existing selection
    // stands for itself.
    QTextCursor range = cursor;
    if (reach == QTextCursor::StartOfBlock) {
      range.movePosition(QTextCursor::StartOfBlock);
      range.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    } else if (!range.hasSelection()) {
      range.movePosition(reach, QTextCursor::KeepAnchor);
    }
    if (!SplitsToken(range.selectionStart(), range.selectionEnd())) TVeskRichEdit::keyPressEvent(event);
    return;
  }

  if ((key == Qt::Key_Return || key == Qt::Key_Enter) && (modifiers & ~Qt::ControlModifier) == Qt::NoModifier) {
    event->accept();
    if (SplitsToken(start, end)) return;
    cursor.beginEditBlock();
    cursor.removeSelectedText();
    // The new line starts in plain format even when the caret stands right behind a token.
    cursor.insertBlock(cursor.blockFormat(), PlainFormat());
    cursor.endEditBlock();
    setTextCursor(cursor);
    return;
  }

  const QString text = event->text();
  // Shortcuts with Control or Meta are not typing, and neither is text with a character that
  // cannot be printed; both go to the base class.
  bool typed = !text.isEmpty() && !(modifiers & (Qt::ControlModifier | Qt::MetaModifier));
  for (QChar c : text)
    if (!c.isPrint()) typed = false;
  if (typed) {
    event->accept();
    if (SplitsToken(start, end)) return;
    cursor.insertText(text, PlainFormat());   // typed text is plain even over a selected token
    setTextCursor(cursor);
    ensureCursorVisible();
    return;
  }
  TVeskRichEdit::keyPressEvent(event);   // moves, copy, paste, undo, select all
}

void TVeskAddrBox::inputMethodEvent(QInputMethodEvent* event) {
  // Events that merely update the text being composed change nothing in the document and pass
  // through.
  const bool edits = !event->commitString().isEmpty() || event->replacementLength() > 0;
  if (edits && !isReadOnly()) {
    QTextCursor cursor = textCursor();
    int start = cursor.selectionStart(), end = cursor.selectionEnd();
    if (event->replacementLength() > 0) {
      // The replaced range counts from the caret: caret 8, start -2 and length 2 give 6 to 8. Both
      // this range and the selection are tested, since a commit can remove either.
      start = cursor.position() + event->replacementStart();
      end = start + event->replacementLength();
    }
    if (SplitsToken(cursor.selectionStart(), cursor.selectionEnd()) || SplitsToken(start, end)) {
      event->accept();
      return;
    }
    if (!cursor.hasSelection()) setCurrentCharFormat(PlainFormat());
  }
  TVeskRichEdit::inputMethodEvent(event);
}

void TVeskAddrBox::contextMenuEvent(QContextMenuEvent* event) {
  std::unique_ptr<QMenu> menu(createStandardContextMenu(event->pos()));
  if (!menu) return;
  const bool split = SelectionSplitsToken();
  for (QAction* action : menu->actions()) {
    // Qt's object names do not change with the language, unlike the captions. Copying stays
    // possible, as it removes nothing.
    const QString name = action->objectName();
    if (split && (name == QLatin1String("edit-cut") || name == QLatin1String("edit-delete") ||
                  name == QLatin1String("edit-paste")))
      action->setEnabled(false);
  }
  menu->exec(event->globalPos());
}

void TVeskAddrBox::dragMoveEvent(QDragMoveEvent* event) {
  TVeskRichEdit::dragMoveEvent(event);
  const int position = cursorForPosition(event->position().toPoint()).position();
  // Comes after the base class, which may have accepted the spot, so that this refusal is the one
  // that counts.
  if (InsideToken(position)) event->ignore();
}

void TVeskAddrBox::dropEvent(QDropEvent* event) {
  const int position = cursorForPosition(event->position().toPoint()).position();
  // A move out of this box removes the dragged text, which must not split a token either.
  const bool movesOwnText = event->source() == this && event->dropAction() == Qt::MoveAction;
  if (isReadOnly() || InsideToken(position) || (movesOwnText && SelectionSplitsToken())) {
    event->ignore();
    return;
  }
  TVeskRichEdit::dropEvent(event);
}

bool TVeskAddrBox::canInsertFromMimeData(const QMimeData* source) const { return source && source->hasText(); }

// Inserts without the base class so that pasted or dropped text is plain and never joins a token.
void TVeskAddrBox::insertFromMimeData(const QMimeData* source) {
  if (!source || !source->hasText() || isReadOnly()) return;
  QTextCursor cursor = textCursor();
  if (SplitsToken(cursor.selectionStart(), cursor.selectionEnd())) return;
  QString text = source->text();
  // The pair is replaced first; taken singly, its "\r" would become a second line break.
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QChar('\r'), QChar('\n'));
  cursor.insertText(text, PlainFormat());
  setTextCursor(cursor);
  ensureCursorVisible();
}

// Just the text leaves the box, without token numbers, so a copied token is pasted as plain text.
QMimeData* TVeskAddrBox::createMimeDataFromSelection() const {
  auto* data = new QMimeData;
  data->setText(textCursor().selection().toPlainText());
  return data;
}
