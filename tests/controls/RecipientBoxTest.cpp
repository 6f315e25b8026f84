#include "controls/RecipientBox.h"

#include "controls/ControlHelpers.h"

#include <QApplication>
#include <QClipboard>
#include <QDropEvent>
#include <QInputMethodEvent>
#include <QMimeData>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>

#include <gtest/gtest.h>

#include <functional>

namespace {

std::string Text(const TVeskAddrBox& box) { return box.toPlainText().toStdString(); }

// A shown box with the owner's role label and the given stored recipients.
struct TBoxFixture {
  TVeskAddrBox Box;
  explicit TBoxFixture(const std::string& stored) {
    Box.Aliases().Add("Assigned To=Owner");
    Box.Aliases().Add("Entered By=Author");
    Box.resize(400, 120);
    Box.show();
    Box.SetAddresses(stored);
  }
  int Find(const std::string& text) const { return int(Box.toPlainText().indexOf(QString::fromStdString(text))); }
  void Caret(int position) {
    QTextCursor cursor = Box.textCursor();
    cursor.setPosition(position);
    Box.setTextCursor(cursor);
  }
  // Puts the caret where the box would never leave it by itself (inside a
  // token), as a path the box missed would: its selection handler is not told.
  void CaretInsideToken(int position) {
    Box.blockSignals(true);
    Caret(position);
    Box.blockSignals(false);
    ASSERT_TRUE(Box.InsideToken(position));
  }
  std::pair<int, int> Selection() const { return {Box.textCursor().anchor(), Box.textCursor().position()}; }
  QPoint PointOf(int position) const {
    QTextCursor cursor(Box.document());
    cursor.setPosition(position);
    return Box.cursorRect(cursor).center();
  }
};

// ---- stored text and display ---------------------------------------------------------------

TEST(RecipientBox, RoleTokensShowTheirLabelAndStoreTheLowerCasedFieldName) {
  TBoxFixture f("jdoe; [owner]; [AUTHOR]; boss@example.com");
  EXPECT_EQ(f.Box.Tokens(), (TStringList{"jdoe", "[$Assigned To]", "[$Entered By]", "boss@example.com"}));
  EXPECT_EQ(Text(f.Box), "jdoe; [$Assigned To]; [$Entered By]; boss@example.com");
  EXPECT_EQ(f.Box.GetAddresses(), "jdoe; [owner]; [author]; boss@example.com");
  EXPECT_EQ(f.Box.GroupIndex().Values("owner"), "Assigned To");

  // A label that would read back as two recipients is not used: the name stays.
  f.Box.Aliases().Add("Due; Late=Due_Date");
  f.Box.SetAddresses("[due_date]; [owner]");
  EXPECT_EQ(Text(f.Box), "[due_date]; [$Assigned To]");
  EXPECT_EQ(f.Box.GetAddresses(), "[due_date]; [owner]");

  // Each token is underlined and marked; the separators are plain.
  QTextCursor cursor(f.Box.document());
  cursor.setPosition(f.Find("[$Assigned") + 1);
  EXPECT_TRUE(cursor.charFormat().fontUnderline());
  EXPECT_GT(cursor.charFormat().property(TVeskAddrBox::TokenProperty).toInt(), 0);
  cursor.setPosition(f.Find("; [$Assigned") + 1);
  EXPECT_FALSE(cursor.charFormat().fontUnderline());
  EXPECT_EQ(cursor.charFormat().property(TVeskAddrBox::TokenProperty).toInt(), 0);
}

TEST(RecipientBox, OddStoredRecipientsAreShownAsStoredAndNothingIsLost) {
  struct TCase {
    std::string Stored, Shown, Read;
  };
  const TCase cases[] = {
      {"[unknown]; jdoe", "[unknown]; jdoe", "[unknown]; jdoe"},
      {"[owner", "[owner", "[owner"},
      {"owner]", "owner]", "owner]"},
      {"[owner]x; [a]b]", "[owner]x; [a]b]", "[owner]x; [a]b]"},
      {"[]; [$]", "[]; [$]", "[]; [$]"},
      {";; jdoe ;  ; ;ann;", "jdoe; ann", "jdoe; ann"},
      {"a\r\nb\r\n\r\n[owner]", "a; b; [$Assigned To]", "a; b; [owner]"},
      {"", "", ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Stored);
    TBoxFixture f(c.Stored);
    EXPECT_EQ(Text(f.Box), c.Shown);
    EXPECT_EQ(f.Box.GetAddresses(), c.Read);
  }
}

TEST(RecipientBox, AddAddressSeparatesOnlyWhenNeeded) {
  TBoxFixture f("");
  f.Box.AddAddress("jdoe");
  EXPECT_EQ(Text(f.Box), "jdoe");
  f.Box.AddAddress("");
  EXPECT_EQ(Text(f.Box), "jdoe");
  QTest::keyClicks(&f.Box, "; ann;");
  f.Box.AddAddress("bob");
  EXPECT_EQ(Text(f.Box), "jdoe; ann; bob");
  EXPECT_EQ(f.Box.Tokens(), (TStringList{"jdoe", "bob"}));
  EXPECT_EQ(f.Box.GetAddresses(), "jdoe; ann; bob");

  // One undo step takes a whole token (and its separator) away.
  f.Box.undo();
  EXPECT_EQ(Text(f.Box), "jdoe; ann;");
}

TEST(RecipientBox, TextTypedBesideATokenIsPlainAndStillARecipient) {
  TBoxFixture f("jdoe");
  f.Caret(4);
  QTest::keyClicks(&f.Box, "; ann@example.com");
  EXPECT_EQ(f.Box.Tokens(), TStringList{"jdoe"});
  EXPECT_EQ(f.Box.GetAddresses(), "jdoe; ann@example.com");
  f.Caret(0);
  QTest::keyClicks(&f.Box, "bob;");
  EXPECT_EQ(Text(f.Box), "bob;jdoe; ann@example.com");
  EXPECT_EQ(f.Box.Tokens(), TStringList{"jdoe"});
  // A line break parts recipients too.
  f.Caret(int(f.Box.toPlainText().size()));
  QTest::keyClick(&f.Box, Qt::Key_Return);
  QTest::keyClicks(&f.Box, "carl");
  EXPECT_EQ(f.Box.GetAddresses(), "bob; jdoe; ann@example.com; carl");
}

// ---- selection -------------------------------------------------------------------------------

TEST(RecipientBox, AClickOrStepIntoATokenSelectsItWhole) {
  TBoxFixture f("jdoe; [owner]; ann");
  const int first = f.Find("[$"), last = first + int(std::string("[$Assigned To]").size());

  QTest::mouseClick(f.Box.viewport(), Qt::LeftButton, {}, f.PointOf(first + 4));
  EXPECT_EQ(f.Selection(), std::make_pair(first, last));
  EXPECT_EQ(f.Box.textCursor().selectedText(), "[$Assigned To]");

  f.Caret(first + 3);   // a caret set by the program too
  EXPECT_EQ(f.Selection(), std::make_pair(first, last));

  // Shift+Right from the token's left edge takes the whole token; Shift+Left gives it back.
  f.Caret(first);
  QTest::keyClick(&f.Box, Qt::Key_Right, Qt::ShiftModifier);
  EXPECT_EQ(f.Selection(), std::make_pair(first, last));
  QTest::keyClick(&f.Box, Qt::Key_Left, Qt::ShiftModifier);
  EXPECT_EQ(f.Selection(), std::make_pair(first, first));

  // A selection from plain text into a token reaches to the token's far edge.
  QTextCursor cursor = f.Box.textCursor();
  cursor.setPosition(first - 1);
  cursor.setPosition(first + 5, QTextCursor::KeepAnchor);
  f.Box.setTextCursor(cursor);
  EXPECT_EQ(f.Selection(), std::make_pair(first - 1, last));
  // ... and one that starts inside a token, to that token's near edge.
  cursor.setPosition(last + 1);
  cursor.setPosition(2, QTextCursor::KeepAnchor);
  f.Box.setTextCursor(cursor);
  EXPECT_EQ(f.Selection(), std::make_pair(last + 1, 0));

  // Stepping through the text never gets stuck on a token.
  f.Caret(int(f.Box.toPlainText().size()));
  for (int i = 0; i < 40 && f.Box.textCursor().selectionStart() > 0; ++i) QTest::keyClick(&f.Box, Qt::Key_Left);
  EXPECT_EQ(f.Box.textCursor().selectionStart(), 0);
  for (int i = 0; i < 40 && f.Box.textCursor().selectionEnd() < last; ++i) QTest::keyClick(&f.Box, Qt::Key_Right);
  EXPECT_EQ(f.Box.textCursor().selectionEnd(), last);
}

// ---- deleting and editing tokens ---------------------------------------------------------------

TEST(RecipientBox, BackspaceOrDeleteBesideATokenSelectsItAndASecondPressRemovesIt) {
  TBoxFixture f("jdoe; [owner]; ann");
  const int first = f.Find("[$"), last = first + int(std::string("[$Assigned To]").size());

  f.Caret(last);
  QTest::keyClick(&f.Box, Qt::Key_Backspace);
  EXPECT_EQ(Text(f.Box), "jdoe; [$Assigned To]; ann");
  EXPECT_EQ(f.Selection(), std::make_pair(first, last));   // the token is selected, nothing removed
  EXPECT_EQ(f.Box.LastKey(), int(Qt::Key_Backspace));
  QTest::keyClick(&f.Box, Qt::Key_Backspace);
  EXPECT_EQ(Text(f.Box), "jdoe; ; ann");
  EXPECT_EQ(f.Box.GetAddresses(), "jdoe; ann");

  f.Caret(0);
  QTest::keyClick(&f.Box, Qt::Key_Delete);
  EXPECT_EQ(f.Box.textCursor().selectedText(), "jdoe");
  QTest::keyClick(&f.Box, Qt::Key_Delete);
  EXPECT_EQ(Text(f.Box), "; ; ann");
  EXPECT_TRUE(f.Box.Tokens().Empty() == false);   // "ann" is still a token
  EXPECT_EQ(f.Box.Tokens(), TStringList{"ann"});

  // Backspace over plain text removes one character as usual.
  f.Caret(2);
  QTest::keyClick(&f.Box, Qt::Key_Backspace);
  EXPECT_EQ(Text(f.Box), ";; ann");
}

TEST(RecipientBox, TypingOverASelectedTokenReplacesItWithPlainText) {
  TBoxFixture f("jdoe; ann");
  QTest::mouseClick(f.Box.viewport(), Qt::LeftButton, {}, f.PointOf(2));
  QTest::keyClicks(&f.Box, "bob");
  EXPECT_EQ(Text(f.Box), "bob; ann");
  EXPECT_EQ(f.Box.Tokens(), TStringList{"ann"});
}

TEST(RecipientBox, EditsThatWouldSplitATokenAreRefused) {
  const std::string stored = "jdoe; [owner]", shown = "jdoe; [$Assigned To]";
  const int inside = 10;   // between "[$Ass" and "igned To]"
  auto inputMethod = [](TBoxFixture& f, int from, int length) {
    QInputMethodEvent event(QString(), {});
    event.setCommitString("x", from, length);
    QApplication::sendEvent(&f.Box, &event);
  };
  auto drop = [](TBoxFixture& f, int position) {
    QMimeData data;
    data.setText("y");
    const QPoint point = f.PointOf(position);
    QDragEnterEvent enter(point, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(f.Box.viewport(), &enter);
    QDragMoveEvent move(point, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(f.Box.viewport(), &move);
    QDropEvent event(QPointF(point), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(f.Box.viewport(), &event);
  };
  enum TStart { CaretInside, SelectionIntoToken, CaretAtEnd };
  struct TEdit {
    const char* Name;
    TStart Start;
    std::function<void(TBoxFixture&)> Run;
  } edits[] = {
      {"typing", CaretInside, [](TBoxFixture& f) { QTest::keyClicks(&f.Box, "x"); }},
      {"Enter", CaretInside, [](TBoxFixture& f) { QTest::keyClick(&f.Box, Qt::Key_Return); }},
      {"paste", CaretInside, [](TBoxFixture& f) { QTest::keyClick(&f.Box, Qt::Key_V, Qt::ControlModifier); }},
      {"word delete", CaretInside,
       [](TBoxFixture& f) { QTest::keyClick(&f.Box, Qt::Key_Backspace, Qt::ControlModifier); }},
      {"word delete forward", CaretInside,
       [](TBoxFixture& f) { QTest::keyClick(&f.Box, Qt::Key_Delete, Qt::ControlModifier); }},
      {"input method", CaretInside, [&](TBoxFixture& f) { inputMethod(f, 0, 0); }},
      {"input method replacing inside a token", CaretAtEnd, [&](TBoxFixture& f) { inputMethod(f, -3, 2); }},
      {"cut", SelectionIntoToken, [](TBoxFixture& f) { QTest::keyClick(&f.Box, Qt::Key_X, Qt::ControlModifier); }},
      {"Delete", SelectionIntoToken, [](TBoxFixture& f) { QTest::keyClick(&f.Box, Qt::Key_Delete); }},
      {"typing over", SelectionIntoToken, [](TBoxFixture& f) { QTest::keyClicks(&f.Box, "x"); }},
      {"paste over", SelectionIntoToken,
       [](TBoxFixture& f) { QTest::keyClick(&f.Box, Qt::Key_V, Qt::ControlModifier); }},
      {"drop", CaretAtEnd, [&](TBoxFixture& f) { drop(f, inside); }},
  };
  for (const TEdit& edit : edits) {
    SCOPED_TRACE(edit.Name);
    QApplication::clipboard()->setText("x; y");
    TBoxFixture f(stored);
    if (edit.Start == CaretInside) f.CaretInsideToken(inside);
    if (edit.Start == CaretAtEnd) f.Caret(int(shown.size()));
    if (edit.Start == SelectionIntoToken) {   // as a path the box missed would leave it
      f.Box.blockSignals(true);
      QTextCursor cursor = f.Box.textCursor();
      cursor.setPosition(4);
      cursor.setPosition(inside, QTextCursor::KeepAnchor);
      f.Box.setTextCursor(cursor);
      f.Box.blockSignals(false);
    }
    edit.Run(f);
    EXPECT_EQ(Text(f.Box), shown);
    EXPECT_EQ(f.Box.Tokens(), (TStringList{"jdoe", "[$Assigned To]"}));
  }

  // The same drop and input method outside the token do go in, as plain text.
  TBoxFixture f(stored);
  drop(f, 5);
  EXPECT_EQ(Text(f.Box), "jdoe;y [$Assigned To]");
  f.Caret(int(f.Box.toPlainText().size()));
  inputMethod(f, 0, 0);
  EXPECT_EQ(f.Box.GetAddresses(), "jdoe; y; [owner]; x");
}

TEST(RecipientBox, PasteIsPlainTextAndCopyGivesPlainText) {
  TBoxFixture f("jdoe");
  auto* rich = new QMimeData;
  rich->setHtml("<b><u>ann@example.com</u></b>");
  rich->setText("; ann@example.com\r\nbob");
  QApplication::clipboard()->setMimeData(rich);
  f.Caret(4);
  QTest::keyClick(&f.Box, Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(Text(f.Box), "jdoe; ann@example.com\nbob");
  EXPECT_EQ(f.Box.Tokens(), TStringList{"jdoe"});
  QTextCursor cursor(f.Box.document());
  cursor.setPosition(f.Find("ann") + 2);
  EXPECT_FALSE(cursor.charFormat().fontUnderline());
  EXPECT_NE(cursor.charFormat().fontWeight(), QFont::Bold);
  EXPECT_EQ(f.Box.GetAddresses(), "jdoe; ann@example.com; bob");

  // Pasting over a whole selected token replaces it.
  f.Caret(2);
  QApplication::clipboard()->setText("carl");
  QTest::keyClick(&f.Box, Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(f.Box.GetAddresses(), "carl; ann@example.com; bob");

  f.Box.selectAll();
  QTest::keyClick(&f.Box, Qt::Key_C, Qt::ControlModifier);
  const QMimeData* copied = QApplication::clipboard()->mimeData();
  ASSERT_NE(copied, nullptr);
  EXPECT_FALSE(copied->hasHtml());
  EXPECT_EQ(copied->text(), "carl; ann@example.com\nbob");
}

TEST(RecipientBox, SideBySideTokensStayTwo) {
  TBoxFixture f("a; b");
  f.Caret(1);
  QTest::keyClick(&f.Box, Qt::Key_Delete);   // the separator is plain text
  EXPECT_EQ(Text(f.Box), "a b");
  QTest::keyClick(&f.Box, Qt::Key_Delete);
  EXPECT_EQ(Text(f.Box), "ab");
  EXPECT_EQ(f.Box.Tokens(), (TStringList{"a", "b"}));
  EXPECT_EQ(f.Box.GetAddresses(), "a; b");
  QTest::keyClicks(&f.Box, "x");   // plain text beside a token is a recipient of its own
  EXPECT_EQ(f.Box.GetAddresses(), "a; x; b");
  QTest::keyClick(&f.Box, Qt::Key_Delete);
  EXPECT_EQ(f.Box.textCursor().selectedText(), "b");
}

// ---- copying between boxes -------------------------------------------------------------------

// The copy keeps the text as it stands: tokens (two side by side stay two)
// and typed text, which stays plain. The copied tokens get numbers of the
// target, so a token it adds later is one of its own; the copy is one undo
// step of the target.
TEST(RecipientBox, CopyAddressesKeepsTokensAndTypedText) {
  TBoxFixture source("a; b");
  source.Caret(1);
  QTest::keyClick(&source.Box, Qt::Key_Delete);
  QTest::keyClick(&source.Box, Qt::Key_Delete);   // "ab": two tokens side by side
  source.Caret(2);
  QTest::keyClicks(&source.Box, "; x");
  ASSERT_EQ(Text(source.Box), "ab; x");
  ASSERT_EQ(source.Box.Tokens(), (TStringList{"a", "b"}));

  TBoxFixture target("z");
  CopyAddresses(&target.Box, &source.Box);
  EXPECT_EQ(Text(target.Box), "ab; x");
  EXPECT_EQ(target.Box.Tokens(), (TStringList{"a", "b"}));
  EXPECT_EQ(target.Box.GetAddresses(), source.Box.GetAddresses());
  const int a = target.Box.TokenAt(0), b = target.Box.TokenAt(1);
  EXPECT_NE(a, 0);
  EXPECT_NE(b, 0);
  EXPECT_NE(a, b);
  EXPECT_EQ(target.Box.TokenAt(4), 0);   // the typed x

  target.Box.AddAddress("c");
  EXPECT_EQ(Text(target.Box), "ab; x; c");
  const int c = target.Box.TokenAt(7);
  EXPECT_NE(c, 0);
  EXPECT_NE(c, a);
  EXPECT_NE(c, b);
  target.Box.undo();   // the added token
  target.Box.undo();   // the copy
  EXPECT_EQ(Text(target.Box), "z");
}

}   // namespace
