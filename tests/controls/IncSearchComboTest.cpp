/*
 * Drives the incremental-search combo and its drop-down list as a user would, with synthesized
 * keys, clicks, pastes, drops and input-method commits, then checks text, selection, item index
 * and events. Most tests use one fixture dialog that parks the focus elsewhere; a test prepares
 * the combo and then enters it, because the text held on entry is what Esc or a refused new item
 * returns to. Typing searches the items and completes the text, while list keys and clicks move
 * the same item index. The clipboard and the error handler are process-wide: tests fill the first
 * before use and put the second back.
 */
#include "controls/AppHandlers.h"
#include "controls/IncSearchCombo.h"
#include "controls/ListBoxCombo.h"

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>
#include <memory>
#include <stdexcept>

namespace {

// A dialog holding a combo and a default button (Enter) that counts its
// clicks; Esc rejects it.
struct ComboDialog {
  // Owns the widgets below through Qt parenting, so the raw pointers stay valid exactly as long as
  // the dialog does.
  QDialog dialog;
  TIncCombo* combo;
  // Somewhere for the focus to be before the combo is entered and to go when a test leaves it.
  QLineEdit* other;
  QPushButton* ok;
  int okClicks = 0;
  int rejects = 0;

  // Builds and shows the dialog with the focus outside the combo. Modality is set before show()
  // because Qt ignores a change of it on a visible window. The click and reject counters are
  // reached through a captured this, so the fixture has to stay where it was built.
  explicit ComboDialog(const QStringList& items, bool modal = false) {
    dialog.setModal(modal);
    auto* layout = new QVBoxLayout(&dialog);
    combo = new TIncCombo(&dialog);
    combo->SetItems(items);
    other = new QLineEdit(&dialog);
    ok = new QPushButton("OK", &dialog);
    ok->setDefault(true);
    layout->addWidget(combo);
    layout->addWidget(other);
    layout->addWidget(ok);
    QObject::connect(ok, &QPushButton::clicked, [this] { ++okClicks; });
    QObject::connect(&dialog, &QDialog::rejected, [this] { ++rejects; });
    dialog.resize(240, 120);
    dialog.show();
    QApplication::setActiveWindow(&dialog);
    dialog.activateWindow();
    other->setFocus(Qt::OtherFocusReason);   // the combo is entered by Enter()
    QApplication::processEvents();
  }
  // Gives the combo the focus as the Tab key would. Whatever the test chose beforehand becomes the
  // entry text, so SetItemIndex() comes before this call where a test relies on that text.
  void Enter() {
    combo->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
  }
  // Sends one key press and release per character, so each is searched on its own: a refused
  // character does not stop the ones after it.
  void Type(const QString& keys) { QTest::keyClicks(combo, keys); }
  void Key(Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier) { QTest::keyClick(combo, key, mods); }
};

// Order matters: "Open" is a prefix of "Opened" and stands before it, so "o" to "open" find index
// 0 and only "opene" reaches index 1. "Closed", index 2, is the one item starting with "c".
const QStringList States{"Open", "Opened", "Closed"};

// Pads the number to two digits, so Numbered(30) runs from "Item 00" to "Item 29" and an item's
// number equals its index.
QStringList Numbered(int count) {
  QStringList items;
  for (int i = 0; i < count; ++i) items << QString("Item %1").arg(i, 2, 10, QLatin1Char('0'));
  return items;
}

// Collects errors sent to the application's error handler.
struct ErrorSink {
  std::vector<std::string> errors;
  // The handler that was installed before, put back by the destructor so that later tests do not
  // call into a dead sink.
  TAppErrorHandler previous;
  ErrorSink() {
    previous = SetAppErrorHandler([this](const std::string& m) { errors.push_back(m); });
  }
  ~ErrorSink() { SetAppErrorHandler(previous); }
};

}   // namespace

// Pins the text helpers on their own, without a widget. The last two arguments of MatchPrefix ask
// for a match of the whole text and for case sensitivity.
TEST(IncSearchComboHelpers, MatchPrefixColumnsAndOneLineText) {
  int length = 0;
  EXPECT_TRUE(MatchPrefix("op", "Open", length, false, false));
  EXPECT_EQ(length, 2);
  EXPECT_FALSE(MatchPrefix("op", "Open", length, false, true));
  // With a whole match asked for, "open" is not enough for "Opened"; the full word in another case
  // is.
  EXPECT_FALSE(MatchPrefix("open", "Opened", length, true, false));
  EXPECT_TRUE(MatchPrefix("opened", "Opened", length, true, false));
  // An empty text matches nothing, rather than being a prefix of everything.
  EXPECT_FALSE(MatchPrefix("", "Open", length, false, false));
  // A failed match still reports how far the texts agreed: "ox" and "Open" share one character, so
  // length becomes 1. This is how a nearest candidate can be told from the other items.
  EXPECT_FALSE(MatchPrefix("ox", "Open", length, false, false));
  EXPECT_EQ(length, 1);

  QString column;
  EXPECT_TRUE(GetColumnText("a\tb;c", 1, column));
  EXPECT_EQ(column, "b;c");   // a tab wins over semicolons
  // Columns count from 0, and semicolons separate them when the text has no tab. Asking for a
  // column past the last returns false.
  EXPECT_TRUE(GetColumnText("a;b;c", 2, column));
  EXPECT_EQ(column, "c");
  EXPECT_FALSE(GetColumnText("a;b", 2, column));
  QString line = "a";
  // Writing past the last column pads with empty ones: column 2 of "a" needs an empty column 1,
  // hence two tabs.
  SetColumnText(line, 2, "c");
  EXPECT_EQ(line, "a\t\tc");

  // The text is cut at the first line break, so a leading "\r\n" leaves nothing, and the Unicode
  // line separator 0x2028 counts as a break too. Other control characters, the tab included, are
  // dropped and the text goes on after them.
  const struct {
    QString in, out;
  } cases[] = {{"Open", "Open"},       {"Clo\nsed", "Clo"},  {"\r\nOpen", ""},
               {"O\tpe\x01n", "Open"}, {"Open\x7f", "Open"}, {QString("Op") + QChar(0x2028) + "x", "Op"}};
  for (const auto& c : cases) EXPECT_EQ(OneLineText(c.in), c.out) << c.in.toStdString();
}

TEST(IncSearchComboTyping, CompletesRefusesAndBacksUp) {
  ComboDialog d(States);
  d.Enter();
  // The typed "o" takes the item's capital, and the completion "pen" is selected with the caret
  // before it. The caret marks the edit point: the next character replaces the selected tail.
  d.Type("o");
  EXPECT_EQ(d.combo->text(), "Open");
  EXPECT_EQ(d.combo->selectedText(), "pen");
  EXPECT_EQ(d.combo->cursorPosition(), 1);
  EXPECT_EQ(d.combo->ItemIndex(), 0);
  EXPECT_EQ(d.combo->Value(), "Open");

  d.Type("x");   // no item continues "ox"
  EXPECT_EQ(d.combo->text(), "Open");
  EXPECT_EQ(d.combo->selectedText(), "pen");
  EXPECT_EQ(d.combo->ItemIndex(), 0);

  // Continues from the kept edit point 1, giving "opene" in all. "Open" no longer fits, so the
  // index moves on to "Opened" with only "d" left as completion.
  d.Type("pene");
  EXPECT_EQ(d.combo->text(), "Opened");
  EXPECT_EQ(d.combo->selectedText(), "d");
  EXPECT_EQ(d.combo->ItemIndex(), 1);

  d.Key(Qt::Key_Backspace);   // edit point back one; completed again
  EXPECT_EQ(d.combo->text(), "Open");
  EXPECT_EQ(d.combo->cursorPosition(), 4);
  EXPECT_EQ(d.combo->ItemIndex(), 0);
  // The edit point goes from 4 to 3, leaving "Ope", which completes to "Open" again with "n"
  // selected.
  d.Key(Qt::Key_Backspace);
  EXPECT_EQ(d.combo->text(), "Open");
  EXPECT_EQ(d.combo->selectedText(), "n");

  ComboDialog empty(States);
  empty.Enter();
  empty.Type("c");
  EXPECT_EQ(empty.combo->text(), "Closed");
  EXPECT_EQ(empty.combo->ItemIndex(), 2);
}

TEST(IncSearchComboTyping, MaxLengthRefusesTheSixthCharacter) {
  ComboDialog d(States);
  // The limit counts the characters before the edit point, not the completed text: "opene" uses up
  // all five although "Opened" is shown.
  d.combo->SetMaxLength(5);
  d.Enter();
  d.Type("opene");
  EXPECT_EQ(d.combo->text(), "Opened");   // the completion may be longer
  d.Type("d");
  EXPECT_EQ(d.combo->text(), "Opened");
  EXPECT_EQ(d.combo->selectedText(), "d");   // the sixth character was refused
}

TEST(IncSearchComboTyping, FreeTextStyleKeepsWhatIsTyped) {
  ComboDialog d(States);
  // In this style a text without a matching item is kept instead of refused.
  d.combo->SetStyle(csIncSearchEdit);
  d.Enter();
  d.Type("ox");
  // The capital O remains from the completion to "Open"; the "x" then replaced the selected "pen".
  EXPECT_EQ(d.combo->text(), "Ox");
  EXPECT_EQ(d.combo->ItemIndex(), -1);
  EXPECT_FALSE(d.combo->Matched());
  // Taking the "x" away leaves a plain "O": unlike in the strict style, Backspace does not
  // complete the text again.
  d.Key(Qt::Key_Backspace);
  EXPECT_EQ(d.combo->text(), "O");
}

TEST(IncSearchComboTyping, StrictComboWithAValueCannotBeBlanked) {
  ComboDialog d(States);
  // The combo needs a value first, as the rule is about losing one. Delete, Backspace and cut are
  // tried in turn, each after a new selectAll() because the refused edit before it may have
  // changed the selection.
  d.combo->SetItemIndex(1);
  d.Enter();
  d.combo->selectAll();
  d.Key(Qt::Key_Delete);
  EXPECT_EQ(d.combo->text(), "Opened");
  d.combo->selectAll();
  d.Key(Qt::Key_Backspace);
  EXPECT_EQ(d.combo->text(), "Opened");
  d.combo->selectAll();
  d.Key(Qt::Key_X, Qt::ControlModifier);
  EXPECT_EQ(d.combo->text(), "Opened");

  d.combo->SetCanBeBlank(true);   // blanks allowed: the whole text goes
  d.combo->selectAll();
  d.Key(Qt::Key_Delete);
  EXPECT_EQ(d.combo->text(), "");
  EXPECT_EQ(d.combo->ItemIndex(), -1);
}

// One Esc press does one thing only: it closes an open list, or else restores a changed text, or
// else reaches the dialog. The reject counter shows that the first two presses never get as far as
// the dialog.
TEST(IncSearchComboKeys, EscRestoresThenCancelsAndOnlyClosesAnOpenList) {
  ComboDialog d(States);
  // Chosen before Enter(), so "Closed" is the entry text that the second Esc brings back.
  d.combo->SetItemIndex(2);
  d.Enter();
  d.Type("o");
  ASSERT_EQ(d.combo->text(), "Open");

  d.Key(Qt::Key_Down);   // opens the list
  ASSERT_TRUE(d.combo->DroppedDown());
  d.Key(Qt::Key_Escape);
  EXPECT_FALSE(d.combo->DroppedDown());
  EXPECT_EQ(d.combo->text(), "Open");
  EXPECT_EQ(d.rejects, 0);

  d.Key(Qt::Key_Escape);   // first: the entry text returns
  EXPECT_EQ(d.combo->text(), "Closed");
  EXPECT_EQ(d.combo->Value(), "Closed");
  EXPECT_EQ(d.rejects, 0);
  EXPECT_TRUE(d.dialog.isVisible());

  d.Key(Qt::Key_Escape);   // second: the dialog's cancel
  EXPECT_EQ(d.rejects, 1);
}

// The first Return is used up by the open list; the second finds it closed and presses the
// dialog's default button.
TEST(IncSearchComboKeys, EnterWithTheListOpenOnlyClosesIt) {
  ComboDialog d(States);
  d.Enter();
  d.Key(Qt::Key_Down);
  ASSERT_TRUE(d.combo->DroppedDown());
  d.Key(Qt::Key_Return);
  EXPECT_FALSE(d.combo->DroppedDown());
  EXPECT_EQ(d.okClicks, 0);
  d.Key(Qt::Key_Return);
  EXPECT_EQ(d.okClicks, 1);
}

TEST(IncSearchComboKeys, PageKeysUnderMaxRows) {
  ComboDialog d(Numbered(30));
  // The row and scroll numbers below rest on this default of 7 shown rows.
  ASSERT_EQ(d.combo->DropDownOptions()->MaxRows(), 7);
  d.Enter();
  d.Key(Qt::Key_Down);
  ASSERT_TRUE(d.combo->DroppedDown());
  TIncDropDownList* list = d.combo->DropDownList();
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(d.combo->DropDownRows(), 7);
  EXPECT_EQ(list->ShownRows(), 7);
  EXPECT_TRUE(list->ScrollBarShown());
  EXPECT_TRUE(list->verticalScrollBar()->isVisible());

  d.Key(Qt::Key_Down);   // nothing chosen: the best candidate
  EXPECT_EQ(d.combo->ItemIndex(), 0);
  d.Key(Qt::Key_Up);
  EXPECT_EQ(d.combo->ItemIndex(), 0);
  // A page is the shown rows less one, here 6, so the index goes from 0 to 6. A choice made in the
  // list selects the whole text, not just a completed tail.
  d.Key(Qt::Key_PageDown);
  EXPECT_EQ(d.combo->ItemIndex(), 6);
  EXPECT_EQ(d.combo->text(), "Item 06");
  EXPECT_EQ(d.combo->selectedText(), "Item 06");
  EXPECT_EQ(list->currentRow(), 6);
  // With Alt held the key pages just the same, from 6 to 12.
  d.Key(Qt::Key_PageDown, Qt::AltModifier);
  EXPECT_EQ(d.combo->ItemIndex(), 12);
  // The chosen row is centred in the shown rows.
  EXPECT_EQ(list->verticalScrollBar()->value(), 12 - 3);
  // More presses than needed: 12, 18, 24, then the index stops at the last item, 29. The scroll
  // bar stops at 23, the top row that still fills all 7 rows.
  for (int i = 0; i < 6; ++i) d.Key(Qt::Key_PageDown);
  EXPECT_EQ(d.combo->ItemIndex(), 29);
  EXPECT_EQ(list->verticalScrollBar()->value(), 30 - 7);
  // A page up from 29 lands on 23, again a step of 6.
  d.Key(Qt::Key_PageUp);
  EXPECT_EQ(d.combo->ItemIndex(), 23);
  d.Key(Qt::Key_Down);
  EXPECT_EQ(d.combo->ItemIndex(), 24);
  EXPECT_TRUE(d.combo->hasFocus());

  const int manyHeight = list->height();
  ComboDialog few(Numbered(3));
  few.Enter();
  // On a closed list Page Down only opens it, as Down does.
  few.Key(Qt::Key_PageDown);
  ASSERT_TRUE(few.combo->DroppedDown());
  // With fewer items than MaxRows the list shrinks to them and needs no scroll bar, which also
  // makes it lower than the list of 30.
  EXPECT_EQ(few.combo->DropDownRows(), 3);
  EXPECT_EQ(few.combo->DropDownList()->ShownRows(), 3);
  EXPECT_FALSE(few.combo->DropDownList()->ScrollBarShown());
  EXPECT_FALSE(few.combo->DropDownList()->verticalScrollBar()->isVisible());
  EXPECT_LT(few.combo->DropDownList()->height(), manyHeight);
  // Paging past the end of a short list stays on its last item, index 2.
  few.Key(Qt::Key_PageDown);
  few.Key(Qt::Key_PageDown);
  EXPECT_EQ(few.combo->ItemIndex(), 2);
}

// Sends text in by shortcut, drop and input method. Each way has to go through the same search as
// typing, or a strict combo could end up showing a text that is not an item.
TEST(IncSearchComboPaste, NonItemsAreRefusedByEveryWay) {
  ComboDialog d(States);
  d.combo->SetItemIndex(0);
  d.Enter();
  d.combo->selectAll();

  QGuiApplication::clipboard()->setText("xyz");
  d.Key(Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(d.combo->text(), "Open");
  EXPECT_EQ(d.combo->selectedText(), "Open");   // the old selection is back
  // The second paste shortcut, with the refused text still on the clipboard.
  d.Key(Qt::Key_Insert, Qt::ShiftModifier);
  EXPECT_EQ(d.combo->text(), "Open");

  // Cut at the line break, this leaves "clo", which completes to "Closed".
  QGuiApplication::clipboard()->setText("clo\nsed and more");
  d.combo->selectAll();
  d.Key(Qt::Key_V, Qt::ControlModifier);   // first line only
  EXPECT_EQ(d.combo->text(), "Closed");
  EXPECT_EQ(d.combo->ItemIndex(), 2);

  // A drop takes the paste path.
  const auto drop = [&](const QString& text) {
    QMimeData mime;
    mime.setText(text);
    // The event only points to the mime data on the stack, which is enough because sendEvent()
    // returns after the drop has been handled.
    QDropEvent event(QPointF(2, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(d.combo, &event);
  };
  // No item contains a "z", so the drop is refused wherever in the text it lands.
  drop("zz");
  EXPECT_EQ(d.combo->text(), "Closed");
  d.combo->clear();   // a search replaces a cleared text by the candidate
  EXPECT_FALSE(d.combo->text().isEmpty());

  // Input-method commits run as typed characters.
  d.combo->selectAll();
  QInputMethodEvent commitX(QString(), {});
  commitX.setCommitString("q");
  // A refused commit must not leave the selected text deleted or half replaced: what remains is
  // still one of the items.
  QApplication::sendEvent(d.combo, &commitX);
  EXPECT_NE(d.combo->text(), "q");
  EXPECT_TRUE(States.contains(d.combo->text()));
  d.combo->selectAll();
  QInputMethodEvent commitO(QString(), {});
  // Three characters in one commit: the completion gives "Open" and the caret stands at 3, as if
  // "ope" had been typed.
  commitO.setCommitString("ope");
  QApplication::sendEvent(d.combo, &commitO);
  EXPECT_EQ(d.combo->text(), "Open");
  EXPECT_EQ(d.combo->cursorPosition(), 3);
}

TEST(IncSearchComboPaste, ContextMenuPasteTakesThePastePath) {
  ComboDialog d(States);
  d.combo->SetItemIndex(0);
  d.Enter();
  d.combo->selectAll();
  QGuiApplication::clipboard()->setText("nothing");
  QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), d.combo->mapToGlobal(QPoint(5, 5)));
  // The menu has to open without blocking, since the test looks for it after this call returns. A
  // menu run by exec() would stop the test here.
  QApplication::sendEvent(d.combo, &event);
  QMenu* menu = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* m = qobject_cast<QMenu*>(w); m && m->isVisible()) menu = m;
  ASSERT_NE(menu, nullptr);
  QAction* paste = nullptr;
  // Found by the object name, because the visible caption can be translated and carries the
  // shortcut.
  for (QAction* a : menu->actions())
    if (a->objectName() == "edit-paste") paste = a;
  ASSERT_NE(paste, nullptr);
  paste->trigger();
  // An open popup grabs mouse and keyboard, so it must not be left over for the tests that follow.
  menu->close();
  EXPECT_EQ(d.combo->text(), "Open");
}

TEST(IncSearchComboList, ClickChoosesAndClosesAndFocusStays) {
  ComboDialog d(States);
  d.Enter();
  d.Key(Qt::Key_Down);
  TIncDropDownList* list = d.combo->DropDownList();
  ASSERT_NE(list, nullptr);
  // The tool-tip window type, showing without activation and the missing focus policy work
  // together: the list can appear and be clicked while the keyboard stays with the combo.
  EXPECT_TRUE(list->windowFlags().testFlag(Qt::ToolTip));
  EXPECT_TRUE(list->testAttribute(Qt::WA_ShowWithoutActivating));
  EXPECT_EQ(list->focusPolicy(), Qt::NoFocus);
  EXPECT_TRUE(d.combo->hasFocus());
  EXPECT_EQ(list->screen(), d.combo->screen());
  // Below the combo, left edges aligned.
  EXPECT_EQ(list->geometry().top(), d.combo->mapToGlobal(QPoint(0, d.combo->height())).y());
  EXPECT_EQ(list->geometry().left(), d.combo->mapToGlobal(QPoint(0, 0)).x());

  d.Type("c");   // typing moves the list's row
  EXPECT_EQ(list->currentRow(), 2);
  // visualRect() is in viewport coordinates, so the click goes to the viewport and not to the list
  // widget.
  const QRect row1 = list->visualRect(list->model()->index(1, 0));
  QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, row1.center());
  EXPECT_EQ(d.combo->text(), "Opened");
  EXPECT_EQ(d.combo->ItemIndex(), 1);
  EXPECT_FALSE(d.combo->DroppedDown());
  EXPECT_TRUE(d.combo->hasFocus());
}

// In a modal dialog (the Filter dialog is one) a click in the list reaches
// the list through the window system as it does elsewhere: the list belongs
// to the dialog's window, so the dialog's modality does not block it.
TEST(IncSearchComboList, AClickInTheListOfAModalDialogChooses) {
  ComboDialog d(States, true);
  ASSERT_TRUE(d.dialog.isModal());
  d.Enter();
  const QPoint button = d.combo->ButtonRect().center();
  // Clicking the native window sends the event through Qt's window-system path, where modality is
  // applied; a click on the widget would be delivered directly. The position therefore has to be
  // in the dialog's coordinates.
  QTest::mouseClick(d.dialog.windowHandle(), Qt::LeftButton, Qt::NoModifier, d.combo->mapTo(&d.dialog, button));
  TIncDropDownList* list = d.combo->DropDownList();
  ASSERT_NE(list, nullptr);
  // The list must be on screen before its windowHandle() is used below, as a widget has none until
  // its native window exists.
  ASSERT_TRUE(list->isVisible());
  const QRect row = list->visualRect(list->model()->index(2, 0));
  QTest::mouseClick(list->windowHandle(), Qt::LeftButton, Qt::NoModifier, list->viewport()->mapTo(list, row.center()));
  EXPECT_EQ(d.combo->text(), "Closed");
  EXPECT_FALSE(d.combo->DroppedDown());
  EXPECT_TRUE(d.combo->hasFocus());
}

TEST(IncSearchComboList, NothingChosenShowsTheCandidateWithAFocusRectangle) {
  ComboDialog d(States);
  // Free text is needed here: a strict combo would refuse the "x" and keep an item chosen.
  d.combo->SetStyle(csIncSearchEdit);
  d.combo->DropDownOptions()->SetTitles(true);
  d.combo->DropDownOptions()->SetTitleText("State");
  d.Enter();
  d.Type("Clx");
  d.Key(Qt::Key_Down);
  TIncDropDownList* list = d.combo->DropDownList();
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(d.combo->ItemIndex(), -1);
  // "Clx" matches no item, but "Closed" agrees with it longest, over two characters, so row 2 is
  // the candidate. It gets the focus row only; nothing is selected because nothing was chosen.
  EXPECT_EQ(list->FocusRow(), 2);
  EXPECT_TRUE(list->selectedItems().isEmpty());
  EXPECT_EQ(list->horizontalHeaderItem(0)->text(), "State");
}

TEST(IncSearchComboList, ErrorsWhileShowingGoToTheHandlerAndCloseTheList) {
  // Declared before the dialog, so it is destroyed after it and still receives errors raised
  // during the dialog's teardown.
  ErrorSink sink;
  ComboDialog d(States);
  int closeUps = 0;
  d.combo->SetOnCloseUp([&](TCustomIncCombo*) { ++closeUps; });
  d.combo->DropDownOptions()->SetColWidths("5");
  d.Enter();
  d.combo->SetOnDropDown([](TCustomIncCombo*, TDropDownState) {});
  // A failing list: its options cannot be applied.
  struct TFailing : TIncCombo {
    using TIncCombo::TIncCombo;
    // Opens the list first and throws afterwards, so the failure comes when there is already a
    // list to close.
    void ShowDropDown(TDropDownState state) override {
      TIncCombo::ShowDropDown(state);
      throw std::runtime_error("list failed");
    }
  };
  auto* failing = new TFailing(&d.dialog);
  failing->SetItems(States);
  int failingCloseUps = 0;
  failing->SetOnCloseUp([&](TCustomIncCombo*) { ++failingCloseUps; });
  // A child added to a dialog that is already visible stays hidden until it is shown itself.
  failing->show();
  failing->setFocus();
  QTest::keyClick(failing, Qt::Key_Down);
  // The error arrives at the handler once instead of escaping through Qt's event delivery, and the
  // list is closed with its usual single notice.
  ASSERT_EQ(sink.errors.size(), 1u);
  EXPECT_EQ(sink.errors[0], "list failed");
  EXPECT_FALSE(failing->DroppedDown());
  EXPECT_EQ(failingCloseUps, 1);

  // An error raised while leaving goes to the handler as well.
  d.Enter();
  d.Key(Qt::Key_Down);
  ASSERT_TRUE(d.combo->DroppedDown());
  // Set once the list is open, so it is the focus change below that makes it throw.
  d.combo->SetOnCloseUp([](TCustomIncCombo*) { throw std::runtime_error("close failed"); });
  d.other->setFocus(Qt::TabFocusReason);
  // The throwing handler prevents neither the list from closing nor the focus from moving on.
  EXPECT_FALSE(d.combo->DroppedDown());
  ASSERT_EQ(sink.errors.size(), 2u);
  EXPECT_EQ(sink.errors[1], "close failed");
  EXPECT_TRUE(d.other->hasFocus());
}

TEST(IncSearchComboList, NewItemHandlerDecidesOnFreeText) {
  ComboDialog d(States);
  d.combo->SetStyle(csIncSearchEdit);
  d.combo->SetItemIndex(0);
  // A handler refuses the new text by throwing. It runs when the combo is left, not while typing.
  d.combo->SetOnNewItem([](TCustomIncListBoxCombo*) { throw std::runtime_error("no"); });
  d.Enter();
  d.combo->selectAll();
  d.Type("Zed");
  d.other->setFocus(Qt::TabFocusReason);
  EXPECT_EQ(d.combo->text(), "Open");   // refused: the entry text returns
  EXPECT_EQ(d.combo->Value(), "Open");

  d.combo->SetOnNewItem(nullptr);   // no handler: accepted
  d.Enter();
  d.combo->selectAll();
  d.Type("Zed");
  d.other->setFocus(Qt::TabFocusReason);
  EXPECT_EQ(d.combo->text(), "Zed");
}

TEST(ListBoxCombo, ValuesSortingAndColumns) {
  TIncCombo combo;
  combo.SetUseValues(true);
  combo.SetItems({"banana\tyellow", "Apple\tred", "cherry\tdark", "apple pie\tbrown"});
  combo.SetValues({"B", "A", "C", "P"});
  // Values move along with their items: "B" belongs to banana and follows it from first to third
  // place.
  combo.DropDownOptions()->SetSorted(true);
  EXPECT_EQ(combo.Items(), QStringList({"Apple\tred", "apple pie\tbrown", "banana\tyellow", "cherry\tdark"}));
  EXPECT_EQ(combo.Values(), QStringList({"A", "P", "B", "C"}));
  // Finds the item by its value, at index 3 after sorting; the edit text shows the item's first
  // column only.
  combo.SetValue("C");
  EXPECT_EQ(combo.ItemIndex(), 3);
  EXPECT_EQ(combo.text(), "cherry");
  // An unknown value is kept and returned by Value(), although the index is -1 and the text blank.
  // Reading the value back therefore loses nothing.
  combo.SetValue("Q");   // no item has it
  EXPECT_EQ(combo.ItemIndex(), -1);
  EXPECT_EQ(combo.text(), "");
  EXPECT_EQ(combo.Value(), "Q");

  combo.SetValues({"A"});   // fewer values: sorting skipped, empty values
  combo.AddItem("aardvark\tgrey");
  // In sorted order "aardvark" would come first; its place at the end shows that no sorting took
  // place.
  EXPECT_EQ(combo.Items().last(), "aardvark\tgrey");
  // Index 2 is past the end of the one-entry value list, so the value is empty rather than out of
  // range.
  combo.SetItemIndex(2);
  EXPECT_EQ(combo.Value(), "");

  TIncCombo plain;
  // Both items have two columns: "one" and "1" split at the semicolon, "two" and "2;x" at the tab.
  plain.SetItems({"one;1", "two\t2;x"});
  // A width may be left empty, so the string can end in a semicolon.
  plain.DropDownOptions()->SetColWidths("4;");
  EXPECT_EQ(plain.DropDownOptions()->MeasuredColCount(), 2);
  EXPECT_THROW(plain.DropDownOptions()->SetColWidths("3;x"), EInvalidOperation);
  try {
    plain.DropDownOptions()->SetColWidths("3;-1");
  } catch (const EInvalidOperation& e) {
    EXPECT_STREQ(e.what(), "Invalid integer value for a column width.");
  }
  // The two refused strings changed nothing: the widths are checked before they are stored.
  EXPECT_EQ(plain.DropDownOptions()->ColWidths(), "4;");
  plain.SetItemIndex(1);
  EXPECT_EQ(plain.text(), "two");
  // Without UseValues the value is simply the shown text.
  EXPECT_EQ(plain.Value(), "two");
}

TEST(ListBoxCombo, WidthMinusOneIsTheCombosWidth) {
  // The item is far wider than the combo, so a list sized by its content could not pass the
  // comparison below.
  ComboDialog d({"a very long item text that is wider than the combo\tand a second column"});
  d.combo->DropDownOptions()->SetWidth(-1);
  d.Enter();
  d.Key(Qt::Key_Down);
  ASSERT_TRUE(d.combo->DroppedDown());
  EXPECT_EQ(d.combo->DropDownList()->width(), d.combo->width());
}

TEST(IncSearchComboPlacement, AboveNearTheScreenBottomAndInsideTheLeftEdge) {
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  QWidget window;
  // Leaves about 60 pixels below the combo's top edge, too few for seven rows, and 4 pixels to its
  // left.
  window.setGeometry(screen.left() + 4, screen.bottom() - 60, 200, 40);
  auto* combo = new TIncCombo(&window);
  combo->setGeometry(0, 0, 120, 24);
  combo->SetItems(Numbered(20));
  combo->DropDownOptions()->SetWidth(300);
  window.show();
  QApplication::setActiveWindow(&window);
  combo->setFocus();
  QTest::keyClick(combo, Qt::Key_Down);
  TIncDropDownList* list = combo->DropDownList();
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->ShownRows(), 7);
  const QPoint origin = combo->mapToGlobal(QPoint(0, 0));
  // bottom() is the last row of pixels inside the rectangle, so one more is the combo's top edge:
  // the two touch without overlapping.
  EXPECT_EQ(list->geometry().bottom() + 1, origin.y());   // no room below: above
  EXPECT_EQ(list->width(), 300);
  EXPECT_EQ(list->geometry().left(), origin.x());
  combo->CloseUp();

  // Right-aligned asks for the right edges together, unless the list would
  // then start left of the screen.
  combo->DropDownOptions()->SetAlignHorizontally(daRight);
  QTest::keyClick(combo, Qt::Key_Down);
  ASSERT_NE(combo->DropDownList(), nullptr);
  // Right edges together would start the list at 120 - 300 = -180 from the combo, beyond the 4
  // pixels available, so it falls back to the left edge.
  EXPECT_EQ(combo->DropDownList()->geometry().left(), origin.x());
  combo->CloseUp();
  // At 100 wide the list starts 20 pixels inside the combo and fits, so the right alignment holds.
  combo->DropDownOptions()->SetWidth(100);
  QTest::keyClick(combo, Qt::Key_Down);
  ASSERT_NE(combo->DropDownList(), nullptr);
  EXPECT_EQ(combo->DropDownList()->geometry().right(), origin.x() + combo->width() - 1);
}

// Walks through the ways of opening and records the state passed for each, together with one
// close-up notice per list actually closed.
TEST(IncSearchComboEvents, DropDownStatesAndCharCase) {
  ComboDialog d(States);
  std::vector<TDropDownState> states;
  int closeUps = 0;
  d.combo->SetOnDropDown([&](TCustomIncCombo*, TDropDownState s) { states.push_back(s); });
  d.combo->SetOnCloseUp([&](TCustomIncCombo*) { ++closeUps; });
  d.combo->SetAutoDropDown(adFocused);
  d.Enter();
  EXPECT_TRUE(d.combo->DroppedDown());
  d.Key(Qt::Key_Escape);
  EXPECT_EQ(closeUps, 1);
  // The list is closed at this point, and from here on a changed text opens it rather than the
  // focus.
  d.combo->SetAutoDropDown(adChanged);
  d.Type("c");
  EXPECT_TRUE(d.combo->DroppedDown());
  d.Type("l");   // already open: no second notice
  d.combo->CloseUp();
  d.combo->CloseUp();   // closed already: no second close-up
  QTest::mouseClick(d.combo, Qt::LeftButton, Qt::NoModifier, d.combo->ButtonRect().center());
  EXPECT_TRUE(d.combo->DroppedDown());
  // The button toggles: this second click closes the list and brings the third close-up, after Esc
  // and CloseUp().
  QTest::mouseClick(d.combo, Qt::LeftButton, Qt::NoModifier, d.combo->ButtonRect().center());
  EXPECT_FALSE(d.combo->DroppedDown());
  EXPECT_EQ(states, (std::vector<TDropDownState>{ddFocused, ddChanged, ddButton}));
  EXPECT_EQ(closeUps, 3);

  ComboDialog upper({"ALPHA", "BETA"});
  upper.combo->SetStyle(csIncSearchEdit);
  upper.combo->SetCharCase(ecUpperCase);
  upper.Enter();
  // No item begins with "G", so the free text stays, in capitals; the "b" below is completed to an
  // item as usual.
  upper.Type("gam");
  EXPECT_EQ(upper.combo->text(), "GAM");
  upper.combo->selectAll();
  upper.Type("b");
  EXPECT_EQ(upper.combo->text(), "BETA");
}

TEST(IncSearchComboEvents, ReadOnlyComboRefusesEveryEdit) {
  ComboDialog d(States);
  d.combo->SetItemIndex(0);
  d.combo->SetReadOnly(true);
  d.Enter();
  d.Type("c");
  d.Key(Qt::Key_Backspace);
  d.Key(Qt::Key_Down);
  // A real item, as is the completion of the typed "c", so a strict search would accept both. Only
  // the read-only state can refuse them.
  QGuiApplication::clipboard()->setText("Closed");
  d.Key(Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(d.combo->text(), "Open");
  EXPECT_FALSE(d.combo->DroppedDown());
}

TEST(VeskIncCombo, MarkerShowsWhileEntered) {
  ComboDialog d(States);
  auto* combo = new TVeskIncCombo(&d.dialog);
  combo->SetItems(States);
  // The combo is in no layout, so it keeps x = 40, which the marker's position is measured from.
  combo->setGeometry(40, 10, 120, 24);
  combo->show();
  QLabel marker;
  marker.resize(8, 8);
  combo->SetCursorImage(&marker);
  int enters = 0, exits = 0;
  combo->SetOnEnter([&](TCustomIncCombo*) { ++enters; });
  combo->SetOnExit([&](TCustomIncCombo*) { ++exits; });
  EXPECT_EQ(combo->ButtonWidth(), 16);
  EXPECT_TRUE(combo->ShowDisabled());
  combo->setFocus(Qt::TabFocusReason);
  EXPECT_TRUE(marker.isVisible());
  EXPECT_EQ(marker.parentWidget(), &d.dialog);
  // The marker ends 2 pixels left of the combo: 8 wide, it covers x = 30 to 37.
  EXPECT_EQ(marker.geometry().right() + 1, combo->x() - 2);
  EXPECT_EQ(enters, 1);
  d.other->setFocus(Qt::TabFocusReason);
  EXPECT_FALSE(marker.isVisible());
  EXPECT_EQ(exits, 1);
  // The label lives on the stack while a dialog deletes its children, so it is taken out of the
  // dialog before either goes away.
  marker.setParent(nullptr);
}

TEST(IncSearchComboPaint, UnfocusedComboPaintsItsDisplayText) {
  struct TShown : TIncCombo {
    using TIncCombo::TIncCombo;
    // Changes only what is painted without the focus, not the edit text.
    QString GetDisplayText(bool) const override { return "WWWW"; }
  };
  ComboDialog d(States);
  auto* shown = new TShown(&d.dialog);
  auto* plain = new TIncCombo(&d.dialog);
  // Both combos get the same items, index and size, so a difference between the images can only
  // come from the display text.
  for (TIncCombo* c : {static_cast<TIncCombo*>(shown), plain}) {
    c->SetItems(States);
    c->SetItemIndex(0);
    c->resize(120, 24);
    c->show();
  }
  EXPECT_NE(shown->grab().toImage(), plain->grab().toImage());
  shown->SetItemIndex(1);
  EXPECT_EQ(shown->text(), "Opened");   // the edit text is unchanged by painting
}

TEST(IncSearchComboTyping, NoOtherEditingKeyLeavesATextThatLeadsToNoItem) {
  // Which of these shortcuts a line edit obeys depends on the platform, so the test asks only that
  // the text is still an item, not which one.
  const struct {
    const char* name;
    Qt::Key key;
    Qt::KeyboardModifiers mods;
  } keys[] = {
      {"Ctrl+K", Qt::Key_K, Qt::ControlModifier},           {"Ctrl+Backspace", Qt::Key_Backspace, Qt::ControlModifier},
      {"Ctrl+Delete", Qt::Key_Delete, Qt::ControlModifier}, {"Ctrl+Z", Qt::Key_Z, Qt::ControlModifier},
      {"Ctrl+Y", Qt::Key_Y, Qt::ControlModifier},           {"Ctrl+U", Qt::Key_U, Qt::ControlModifier}};
  for (const auto& k : keys) {
    // A new dialog for each key, so that undo history and edits do not carry over.
    ComboDialog d(States);
    d.combo->SetItemIndex(2);
    d.Enter();
    // Puts the caret inside the word, "Clo|sed", so that deleting in either direction has
    // something to remove.
    d.combo->setCursorPosition(3);
    d.Key(k.key, k.mods);
    EXPECT_TRUE(States.contains(d.combo->text())) << k.name << ": " << d.combo->text().toStdString();
  }
  ComboDialog d(States);
  d.combo->SetItemIndex(2);
  d.Enter();
  d.combo->insert("zz");   // a programmatic edit is searched too
  EXPECT_TRUE(States.contains(d.combo->text())) << d.combo->text().toStdString();
}
