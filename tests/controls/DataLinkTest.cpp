// The data link and the labelled data-aware controls, driven by QTest key
// and mouse events over a small table in a temporary database folder.
#include "../data/DataTestFolder.h"

#include "controls/DBControls.h"
#include "controls/DataLink.h"
#include "data/VeskUtil.h"
#include "engine/Database.h"
#include "engine/Table.h"
#include "platform/DialogService.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDropEvent>
#include <QInputMethodEvent>
#include <QMenu>
#include <QMimeData>
#include <QDialog>
#include <QPushButton>
#include <QTextCursor>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

void Settle() {
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

// Tasks (Id, Title string(10), Qty integer, Done smallint, Flag Boolean,
// Note memo) with three rows, only the second one done; a window holding the controls bound to them.
class DataLinkTest : public ::testing::Test {
 protected:
  TDataTestFolder Folder;
  std::unique_ptr<TSession> Session;
  TDatabase* Db = nullptr;
  std::unique_ptr<TTable> Tasks;
  TNullDialogService Dialogs;
  std::unique_ptr<QWidget> Window;
  TDataSource* Source = nullptr;
  TKestroDBEdit* Title = nullptr;
  TKestroDBEdit* Qty = nullptr;
  TKestroDBMemo* Note = nullptr;
  TKestroDBCheckBox* Done = nullptr;
  TKestroLabel* DoneLabel = nullptr;

  void SetUp() override {
    InstallDialogService(&Dialogs);
    Session = std::make_unique<TSession>("links");
    Db = &Session->OpenDatabase("db", Folder.Path(), true);
    Db->CreateTable("Tasks",
                    {{"Id", ftInteger, 0, true, 1},
                     {"Title", ftString, 10, false, 2},
                     {"Qty", ftInteger, 0, false, 3},
                     {"Done", ftSmallint, 0, false, 4},
                     {"Flag", ftBoolean, 0, false, 5},
                     {"Note", ftMemo, 0, false, 6}},
                    {{"", "Id", ixPrimary | ixUnique}});
    for (int id = 1; id <= 3; ++id)
      Db->ExecSQL("INSERT INTO Tasks (Id, Title, Qty, Done, Note) VALUES (?, ?, ?, ?, ?)",
                  {id, "Task " + std::to_string(id), id * 10, id == 2 ? 1 : 0, "Note " + std::to_string(id)});
    Tasks = std::make_unique<TTable>(Db);
    Tasks->SetTableName("Tasks");
    Tasks->Open();

    Window = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(Window.get());
    Source = new TDataSource(Window.get());
    Source->SetDataSet(Tasks.get());
    Title = Bind(new TKestroDBEdit(Window.get()), "Title");
    Qty = Bind(new TKestroDBEdit(Window.get()), "Qty");
    Note = Bind(new TKestroDBMemo(Window.get()), "Note");
    Done = Bind(new TKestroDBCheckBox("Done", Window.get()), "Done");
    DoneLabel = new TKestroLabel("Done:", Window.get());
    DoneLabel->SetControl(Done);
    for (QWidget* w : std::initializer_list<QWidget*>{Title, Qty, Note, DoneLabel, Done}) layout->addWidget(w);
  }
  void TearDown() override {
    Window.reset();
    Tasks.reset();
    InstallDialogService(nullptr);
  }

  template <typename TControl>
  TControl* Bind(TControl* control, const std::string& field) {
    control->SetDataSource(Source);
    control->SetDataField(field);
    return control;
  }
  void ShowWindow() {
    Window->show();
    Window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Window.get()));
  }
  TValue Stored(const std::string& column, int id) {
    return Db->QueryValue("SELECT " + column + " FROM Tasks WHERE Id = ?", {id});
  }
  std::string Messages() {
    std::string all;
    for (auto& call : Dialogs.Calls()) all += call.Text + "\n";
    return all;
  }
};

TEST_F(DataLinkTest, BrowsingShowsRecordsAndNeverModifies) {
  EXPECT_EQ(Title->text(), "Task 1");
  EXPECT_EQ(Qty->text(), "10");
  EXPECT_EQ(Note->toPlainText(), "Note 1");
  EXPECT_FALSE(Done->isChecked());
  for (int id = 2; id <= 3; ++id) {
    Tasks->Next();
    EXPECT_EQ(Title->text().toStdString(), "Task " + std::to_string(id));
    EXPECT_EQ(Note->toPlainText().toStdString(), "Note " + std::to_string(id));
    EXPECT_EQ(Done->isChecked(), id == 2);
  }
  Tasks->First();
  EXPECT_EQ(Tasks->State(), dsBrowse);
  EXPECT_FALSE(Tasks->Modified());
  for (auto* link : {&Title->DataLink(), &Qty->DataLink(), &Note->DataLink(), &Done->DataLink()})
    EXPECT_FALSE(link->IsModified());

  // Another program's change shows on refresh, without an edit state.
  Db->ExecSQL("UPDATE Tasks SET Title = 'Renamed' WHERE Id = 1", {});
  Tasks->Refresh();
  EXPECT_EQ(Title->text(), "Renamed");
  EXPECT_EQ(Tasks->State(), dsBrowse);
}

TEST_F(DataLinkTest, TypingEditsAndTheValueIsWrittenAtPost) {
  QTest::keyClicks(Title, "!");
  EXPECT_EQ(Tasks->State(), dsEdit);
  EXPECT_EQ(Title->text(), "Task 1!");   // the entry into edit kept the key
  EXPECT_TRUE(Title->DataLink().IsModified());
  EXPECT_EQ(Tasks->FieldByName("Title").AsString(), "Task 1");   // pending until the record is updated
  Note->moveCursor(QTextCursor::End);
  QTest::keyClicks(Note, " more");
  Tasks->Post();
  EXPECT_EQ(Stored("Title", 1), TValue("Task 1!"));
  EXPECT_EQ(Stored("Note", 1), TValue("Note 1 more"));
  EXPECT_FALSE(Title->DataLink().IsModified());

  // A pending value is written before a move decides between post and cancel.
  QTest::keyClicks(Qty, "5");
  Tasks->Next();
  EXPECT_EQ(Stored("Qty", 1), TValue(105));
  EXPECT_EQ(Qty->text(), "20");

  // Emptied text clears the field; Escape takes back a pending change.
  Qty->selectAll();
  QTest::keyClick(Qty, Qt::Key_Delete);
  QTest::keyClicks(Title, "x");
  QTest::keyClick(Title, Qt::Key_Escape);
  EXPECT_EQ(Title->text(), "Task 2");
  Tasks->Post();
  EXPECT_TRUE(Stored("Qty", 2).IsNull());
  EXPECT_EQ(Stored("Title", 2), TValue("Task 2"));
}

// The edit reads the row afresh: a first change to a field another program
// changed since it was shown stands on the text the user saw (never
// dropped), and the link keeps the value shown as the field's base; a
// change to another field stands too; a value the dataset's own steps after
// the edit fill in never drops a keystroke. (This replaces the older rule
// that dropped the first keystroke and showed the new value.)
TEST_F(DataLinkTest, AFirstChangeToAFieldChangedSinceItWasShownStandsOnTheTextShown) {
  ShowWindow();
  Title->setFocus();
  Title->selectAll();
  Db->ExecSQL("UPDATE Tasks SET Title = 'Renamed' WHERE Id = 1", {});
  QTest::keyClicks(Title, "x");
  EXPECT_EQ(Title->text(), "x");
  EXPECT_EQ(Tasks->State(), dsEdit);
  ASSERT_TRUE(Title->DataLink().HasBase());
  EXPECT_EQ(Title->DataLink().Base(), TValue("Task 1"));   // what the user typed over
  QTest::keyClicks(Title, "New");
  const auto bases = Source->UserBases();
  ASSERT_EQ(bases.size(), 1u);
  EXPECT_EQ(bases[0].first, "Title");
  EXPECT_EQ(bases[0].second, TValue("Task 1"));
  Tasks->Post();
  EXPECT_EQ(Stored("Title", 1), TValue("xNew"));
  EXPECT_FALSE(Title->DataLink().HasBase());   // the edit ended
  EXPECT_TRUE(Source->UserBases().empty());

  // Another field changed: the keystroke stands, the other value shows.
  Db->ExecSQL("UPDATE Tasks SET Qty = 99 WHERE Id = 1", {});
  Title->end(false);
  QTest::keyClicks(Title, "!");
  EXPECT_EQ(Title->text(), "xNew!");
  EXPECT_EQ(Qty->text(), "99");
  EXPECT_FALSE(Qty->DataLink().HasBase());
  Tasks->Post();
  EXPECT_EQ(Stored("Qty", 1), TValue(99));

  // Blanks made zero as the edit begins are not another program's change.
  Db->ExecSQL("UPDATE Tasks SET Qty = NULL, Done = NULL WHERE Id = 3", {});
  Tasks->Last();
  Tasks->AfterEdit.Add([](TDataSet& d) {
    for (const char* name : {"Qty", "Done"})
      if (d.FieldByName(name).IsNull()) d.FieldByName(name).SetAsInteger(0);
  });
  Qty->setFocus();
  QTest::keyClicks(Qty, "7");
  EXPECT_EQ(Tasks->State(), dsEdit);
  EXPECT_EQ(Qty->text(), "7");
  Tasks->Post();
  EXPECT_EQ(Stored("Qty", 3), TValue(7));
}

// A reload under TKeepFocusedControl leaves the widget with the focus as it
// is (text, cursor, selection) and shows the others; the focused one shows
// the stored value when it loses the focus, unless the user changed it.
TEST_F(DataLinkTest, AReloadKeepsTheFocusedControlUntilItLosesTheFocus) {
  ShowWindow();
  struct TCase {
    const char* What;
    std::function<QWidget*()> Focused;
    std::function<void()> Place;   // the cursor or selection
    std::function<QString()> Text;
    std::function<int()> Cursor;
    const char* Update;
    QString Stored;
  };
  const std::vector<TCase> cases = {
      {"an edit wholly selected", [&] { return Title; }, [&] { Title->selectAll(); }, [&] { return Title->text(); },
       [&] { return Title->selectedText().size() == Title->text().size() ? -1 : Title->cursorPosition(); },
       "UPDATE Tasks SET Title = 'Theirs', Note = 'Their note' WHERE Id = 1", "Theirs"},
      {"an empty edit with the cursor in it", [&] { return Title; }, [&] { Title->setCursorPosition(0); },
       [&] { return Title->text(); }, [&] { return Title->cursorPosition(); },
       "UPDATE Tasks SET Title = 'D-NNOVAK-1', Note = 'Their note' WHERE Id = 1", "D-NNOVAK-1"},
      {"a memo with the cursor inside a word", [&] { return Note; },
       [&] {
         QTextCursor cursor = Note->textCursor();
         cursor.setPosition(3);
         Note->setTextCursor(cursor);
       },
       [&] { return Note->toPlainText(); }, [&] { return Note->textCursor().position(); },
       "UPDATE Tasks SET Title = 'Theirs', Note = 'Another text altogether' WHERE Id = 1", "Another text altogether"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    Db->ExecSQL(std::string("UPDATE Tasks SET Title = ") + (std::string(c.What).find("empty") != std::string::npos
                                                                  ? "''"
                                                                  : "'Task 1'") +
                    ", Note = 'Note 1' WHERE Id = 1",
                {});
    Tasks->First();
    Tasks->Refresh();
    QWidget* focused = c.Focused();
    focused->setFocus();
    c.Place();
    const QString text = c.Text();
    const int cursor = c.Cursor();
    Db->ExecSQL(c.Update, {});
    {
      TKeepFocusedControl keep(*Source);
      Tasks->Refresh();
    }
    EXPECT_EQ(c.Text(), text);
    EXPECT_EQ(c.Cursor(), cursor);
    // The other control shows the stored value.
    if (focused == Title)
      EXPECT_EQ(Note->toPlainText().toStdString(), Tasks->FieldByName("Note").AsString());
    else
      EXPECT_EQ(Title->text(), "Theirs");
    // Leaving shows the stored value.
    Qty->setFocus();
    EXPECT_EQ(c.Text(), c.Stored);
  }

  // The user changed the focused field meanwhile: leaving keeps his text.
  Tasks->Refresh();
  Title->setFocus();
  Title->selectAll();
  Db->ExecSQL("UPDATE Tasks SET Title = 'Later' WHERE Id = 1", {});
  {
    TKeepFocusedControl keep(*Source);
    Tasks->Refresh();
  }
  EXPECT_EQ(Title->text(), "Theirs");
  QTest::keyClicks(Title, "Mine");
  ASSERT_EQ(Title->DataLink().Base(), TValue("Theirs"));   // the value the user saw
  Qty->setFocus();
  EXPECT_EQ(Title->text(), "Mine");
  Tasks->Cancel();
}

// A second window over the same dataset (a memo viewer of the record) keeps
// its focused widget through the first window's reload too; the first
// source's bases name the second window's; a kept value shows on
// ShowKeptValue unless the user changed the field.
TEST_F(DataLinkTest, AnotherSourceOfTheDatasetKeepsItsFocusedControlAndGivesItsBase) {
  ShowWindow();
  QWidget second;
  auto* layout = new QVBoxLayout(&second);
  auto* secondSource = new TDataSource(&second);
  secondSource->SetDataSet(Tasks.get());
  auto* viewer = new TKestroDBMemo(&second);
  viewer->SetDataSource(secondSource);
  viewer->SetDataField("Note");
  layout->addWidget(viewer);
  second.show();
  viewer->setFocus();
  QTextCursor cursor = viewer->textCursor();
  cursor.setPosition(2);
  viewer->setTextCursor(cursor);
  auto reload = [&](const char* update) {
    Db->ExecSQL(update, {});
    TKeepFocusedControl keep(*Source);
    Tasks->Refresh();
  };

  reload("UPDATE Tasks SET Note = 'Their note' WHERE Id = 1");
  EXPECT_EQ(viewer->toPlainText(), "Note 1");
  EXPECT_EQ(viewer->textCursor().position(), 2);
  EXPECT_EQ(Note->toPlainText(), "Their note");   // not the focused widget of its window
  viewer->DataLink().ShowKeptValue();
  EXPECT_EQ(viewer->toPlainText(), "Their note");

  reload("UPDATE Tasks SET Note = 'Later note' WHERE Id = 1");
  EXPECT_EQ(viewer->toPlainText(), "Their note");
  cursor = viewer->textCursor();
  cursor.setPosition(3);
  viewer->setTextCursor(cursor);
  QTest::keyClicks(viewer, "X");
  EXPECT_EQ(viewer->toPlainText(), "TheXir note");
  const auto bases = Source->UserBases();
  ASSERT_EQ(bases.size(), 1u);
  EXPECT_EQ(bases[0].first, "Note");
  EXPECT_EQ(bases[0].second, TValue("Their note"));   // the text the user typed into
  viewer->DataLink().ShowKeptValue();
  EXPECT_EQ(viewer->toPlainText(), "TheXir note");   // the user's change stands
  Tasks->Cancel();
}

TEST_F(DataLinkTest, AutoEditOffRefusesTheFirstChange) {
  Source->SetAutoEdit(false);
  QTest::keyClicks(Title, "x");
  QTest::keyClicks(Note, "y");
  Done->click();
  EXPECT_EQ(Tasks->State(), dsBrowse);
  EXPECT_EQ(Title->text(), "Task 1");   // back to the field's value
  EXPECT_EQ(Note->toPlainText(), "Note 1");
  EXPECT_FALSE(Done->isChecked());

  Tasks->Edit();   // put into edit by other means
  QTest::keyClicks(Title, "x");
  Done->click();
  EXPECT_EQ(Tasks->FieldByName("Done").AsInteger(), 1);   // a click is written at once
  Tasks->Post();
  EXPECT_EQ(Stored("Title", 1), TValue("Task 1x"));
  EXPECT_EQ(Stored("Done", 1), TValue(1));
}

TEST_F(DataLinkTest, ReadOnlyAndProtectedControlsTakeNoChange) {
  Title->SetReadOnly(true);
  Qty->SetProtected(true);
  Note->SetProtected(true);
  QTest::keyClicks(Title, "x");
  QTest::keyClicks(Qty, "1");
  Note->DataLink().UserChanged();   // as a paste would
  EXPECT_EQ(Tasks->State(), dsBrowse);
  EXPECT_EQ(Title->text(), "Task 1");
  EXPECT_EQ(Qty->text(), "10");
  // A read-only dataset or field refuses too, and the widget shows the field.
  Title->SetReadOnly(false);
  Tasks->FieldByName("Title").SetReadOnly(true);
  Title->setText("typed");
  EXPECT_FALSE(Title->DataLink().UserChanged());
  EXPECT_EQ(Title->text(), "Task 1");
  EXPECT_EQ(Tasks->State(), dsBrowse);
}

TEST_F(DataLinkTest, IntegerRefusalNamesTheFieldAndKeepsTheFocus) {
  ShowWindow();
  Qty->setFocus();
  Qty->selectAll();
  QTest::keyClicks(Qty, "abc");
  Title->setFocus();   // a move inside the window writes, and fails
  Settle();
  // Told once, the field named by its label (here its name), in the
  // person's words.
  ASSERT_EQ(Dialogs.Calls().size(), 1u) << Messages();
  EXPECT_EQ(Dialogs.Calls()[0].Caption, "Invalid Value: Qty");
  EXPECT_EQ(Messages(), "Qty does not take \"abc\": type a whole number.\n");
  EXPECT_EQ(QApplication::focusWidget(), Qty);
  EXPECT_EQ(Qty->text(), "abc");   // not dropped
  EXPECT_TRUE(Qty->DataLink().IsModified());
  EXPECT_EQ(Tasks->State(), dsEdit);
  // Posting refuses it as well, naming the field; nothing is stored.
  try {
    Tasks->Post();
    FAIL() << "post accepted 'abc'";
  } catch (const EFieldValueError& error) {
    EXPECT_EQ(error.FieldName(), "Qty");
    EXPECT_EQ(std::string(error.what()), "Qty does not take \"abc\": type a whole number.");
  }
  EXPECT_EQ(Tasks->State(), dsEdit);
  EXPECT_EQ(Stored("Qty", 1), TValue(10));

  // A good value goes in on the next move of the focus, shown as stored.
  Qty->selectAll();
  QTest::keyClicks(Qty, "42");
  Title->setFocus();
  Settle();
  EXPECT_EQ(QApplication::focusWidget(), Title);
  EXPECT_EQ(Tasks->FieldByName("Qty").AsInteger(), 42);
  EXPECT_EQ(Qty->text(), "42");
}

TEST_F(DataLinkTest, LeavingTheWindowDoesNotWrite) {
  ShowWindow();
  Title->setFocus();
  QTest::keyClicks(Title, "?");
  QWidget other;
  auto* edit = new QLineEdit(&other);
  other.show();
  other.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
  edit->setFocus();
  Settle();
  EXPECT_EQ(Tasks->FieldByName("Title").AsString(), "Task 1");
  EXPECT_TRUE(Title->DataLink().IsModified());
  Tasks->Post();   // the update-record step still writes it
  EXPECT_EQ(Stored("Title", 1), TValue("Task 1?"));
}

TEST_F(DataLinkTest, StringSizeLimitsTheEditAndNoSizeMeansNoLimit) {
  ShowWindow();
  Title->setFocus();
  EXPECT_EQ(Title->maxLength(), 10);
  Qty->setFocus();
  EXPECT_GT(Qty->maxLength(), 10);   // integer field, size 0: never a limit of 0
  QTest::keyClicks(Qty, "7");
  EXPECT_EQ(Qty->text(), "107");
  Title->selectAll();
  QTest::keyClicks(Title, "123456789012345");
  EXPECT_EQ(Title->text(), "1234567890");
}

TEST_F(DataLinkTest, ControlsFollowCloseOpenAndDisabledControls) {
  Tasks->Close();
  EXPECT_TRUE(Title->text().isEmpty());
  EXPECT_EQ(Title->Field(), nullptr);
  Tasks->Open();
  EXPECT_EQ(Title->text(), "Task 1");
  Tasks->DisableControls();
  Tasks->Next();
  EXPECT_EQ(Title->text(), "Task 1");   // not followed while disabled
  Tasks->EnableControls();
  EXPECT_EQ(Title->text(), "Task 2");
  Source->SetEnabled(false);
  EXPECT_TRUE(Title->text().isEmpty());
  QTest::keyClicks(Title, "x");
  EXPECT_EQ(Tasks->State(), dsBrowse);
  Source->SetEnabled(true);
  EXPECT_EQ(Title->text(), "Task 2");
  // A post the program makes with controls disabled still takes what was typed.
  QTest::keyClicks(Title, "!");
  Tasks->DisableControls();
  Tasks->Post();
  Tasks->EnableControls();
  EXPECT_EQ(Stored("Title", 2), TValue("Task 2!"));
}

TEST_F(DataLinkTest, WidgetDestroyedFirst) {
  QTest::keyClicks(Title, "x");
  delete Title;   // with a pending value: the post no longer asks it
  Tasks->Post();
  EXPECT_EQ(Stored("Title", 1), TValue("Task 1"));
  delete Note;
  delete Done;   // the label forgets its control
  DoneLabel->Click();
  EXPECT_EQ(DoneLabel->Control(), nullptr);
  Tasks->Next();
  EXPECT_EQ(Qty->text(), "20");
}

TEST_F(DataLinkTest, DataSetDestroyedFirst) {
  QTest::keyClicks(Title, "x");
  Tasks.reset();
  EXPECT_EQ(Source->DataSet(), nullptr);
  EXPECT_EQ(Title->Field(), nullptr);
  EXPECT_TRUE(Title->text().isEmpty());
  EXPECT_FALSE(Done->isChecked());
  QTest::keyClicks(Title, "y");   // nothing to edit: refused quietly
  Done->click();
  DoneLabel->Click();
  EXPECT_TRUE(Title->text().isEmpty());
  Window.reset();
}

TEST_F(DataLinkTest, DataSourceDestroyedFirst) {
  delete Source;
  EXPECT_EQ(Title->DataSource(), nullptr);
  EXPECT_EQ(Title->Field(), nullptr);
  QTest::keyClicks(Title, "x");   // refused: shows nothing
  EXPECT_TRUE(Title->text().isEmpty());
  Tasks->Next();
  Tasks->Edit();
  Tasks->FieldByName("Title").SetAsString("Direct");
  Tasks->Post();
  EXPECT_EQ(Stored("Title", 2), TValue("Direct"));
}

// A click on the caption of a data-aware box changes the field only when the
// box itself may be changed; the box takes the focus either way.
TEST_F(DataLinkTest, CaptionClickChangesOnlyABoxThatMayChange) {
  ShowWindow();
  struct TCase {
    const char* Name;
    bool ReadOnly, Protected, AutoEdit;
    int Expected;
  };
  for (const TCase& c : {TCase{"plain", false, false, true, 1}, TCase{"read-only", true, false, true, 0},
                         TCase{"protected", false, true, true, 0}, TCase{"no auto-edit", false, false, false, 0}}) {
    SCOPED_TRACE(c.Name);
    Tasks->Cancel();
    Done->SetReadOnly(c.ReadOnly);
    Done->SetProtected(c.Protected);
    Source->SetAutoEdit(c.AutoEdit);
    Title->setFocus();
    int clicked = 0;
    auto connection = QObject::connect(DoneLabel, &TKestroLabel::Clicked, [&] { ++clicked; });
    QTest::mouseClick(DoneLabel, Qt::LeftButton);
    QObject::disconnect(connection);
    EXPECT_EQ(clicked, 1);
    EXPECT_EQ(QApplication::focusWidget(), Done);
    EXPECT_EQ(Done->isChecked(), c.Expected == 1);
    EXPECT_EQ(Tasks->FieldByName("Done").AsInteger(), c.Expected);
    EXPECT_EQ(Tasks->State(), c.Expected ? dsEdit : dsBrowse);
  }
  // Clicking the caption again unchecks; the post stores the box.
  Tasks->Cancel();
  Done->SetReadOnly(false);
  Done->SetProtected(false);
  Source->SetAutoEdit(true);
  DoneLabel->Click();
  Tasks->Post();
  EXPECT_EQ(Stored("Done", 1), TValue(1));
  DoneLabel->Click();
  Tasks->Post();
  EXPECT_EQ(Stored("Done", 1), TValue(0));
}

TEST_F(DataLinkTest, BooleanAndTextBoxes) {
  auto* flag = Bind(new TKestroDBCheckBox("Flag", Window.get()), "Flag");
  auto* text = Bind(new TKestroDBCheckBox("Text", Window.get()), "Title");
  text->SetValueChecked("Yes");
  text->SetValueUnchecked("No");
  EXPECT_FALSE(flag->isChecked());
  flag->click();
  text->click();
  Tasks->Post();
  EXPECT_EQ(Tasks->FieldByName("Flag").AsBoolean(), true);
  EXPECT_EQ(Stored("Title", 1), TValue("Yes"));
  EXPECT_EQ(Title->text(), "Yes");   // the other control on the field follows
  EXPECT_TRUE(text->isChecked());
}

TEST_F(DataLinkTest, EnterGoesToTheDefaultButton) {
  QDialog dialog;
  auto* edit = new TKestroDBEdit(&dialog);
  auto* ok = new QPushButton("OK", &dialog);
  ok->setDefault(true);
  auto* layout = new QVBoxLayout(&dialog);
  layout->addWidget(edit);
  layout->addWidget(ok);
  edit->SetDataSource(Source);
  edit->SetDataField("Title");
  int accepted = 0;
  QObject::connect(ok, &QPushButton::clicked, [&] { ++accepted; });
  dialog.show();
  dialog.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
  edit->setFocus();
  QTest::keyClicks(edit, "z");
  QTest::keyClick(edit, Qt::Key_Return);
  EXPECT_EQ(accepted, 1);
}

TEST_F(DataLinkTest, FieldHintKeepsTheDefaultHint) {
  Title->setToolTip("Own hint");
  Title->SetFieldHint("");
  EXPECT_EQ(Title->toolTip(), "Own hint");
  EXPECT_EQ(Title->GetFieldHint(), "");
  Title->SetFieldHint("Rule one");
  Title->SetFieldHint("Rule two");
  EXPECT_EQ(Title->toolTip(), "Rule two");
  EXPECT_EQ(Title->GetDefaultHint(), "Own hint");
  EXPECT_EQ(Title->GetFieldHint(), "Rule two");
  // Without a hint of its own the first rule hint becomes the default.
  Done->SetFieldHint("Rule");
  EXPECT_EQ(Done->GetDefaultHint(), "Rule");
  EXPECT_EQ(Note->GetDefaultHint(), "");
}

TEST_F(DataLinkTest, LabelMarkerAndExtraButtonFollowTheFocus) {
  delete Window->layout();   // places by hand
  Window->resize(300, 300);
  QFont font;
  font.setPixelSize(12);
  auto* caption = new TKestroLabel("Title", Window.get());
  caption->setFont(font);
  caption->move(7, 0);
  Title->setGeometry(50, 40, 120, 20);
  Title->SetAlignLabel(LabelAlignLeft);
  Title->SetDisplayLabel(caption);
  EXPECT_EQ(caption->Control(), Title);
  EXPECT_EQ(caption->pos(), QPoint(7, 40 - QFontMetrics(font).height() - 1));
  Title->SetAlignLabel(LabelAlignTop);
  EXPECT_EQ(caption->y(), 40);

  auto* marker = new QWidget(Window.get());
  marker->resize(8, 8);
  marker->hide();
  auto* button = new QToolButton(Window.get());
  button->resize(16, 16);
  button->hide();
  Title->SetCursorImage(marker);
  Title->SetExtraButton(button);
  ShowWindow();
  Title->setFocus();
  EXPECT_TRUE(marker->isVisible());
  EXPECT_EQ(marker->geometry(), QRect(50 - 8 - 2, 40 + 6, 8, 8));
  EXPECT_TRUE(button->isVisible());
  EXPECT_EQ(button->parentWidget(), Title);
  EXPECT_EQ(button->geometry().right(), Title->width() - 1);
  EXPECT_EQ(Title->textMargins().right(), 16);
  Qty->setFocus();
  EXPECT_FALSE(marker->isVisible());
  EXPECT_FALSE(button->isVisible());
  EXPECT_EQ(Title->textMargins().right(), 0);
}

TEST_F(DataLinkTest, MemoEntryAndExitAreItsOwnEvents) {
  int entered = 0, exited = 0;
  QObject::connect(Note, &TKestroDBMemo::Entered, [&] { ++entered; });
  QObject::connect(Note, &TKestroDBMemo::Exited, [&] { ++exited; });
  auto* marker = new QWidget(Window.get());
  marker->resize(6, 6);
  Note->SetCursorImage(marker);
  ShowWindow();
  Note->setFocus();
  EXPECT_EQ(entered, 1);
  EXPECT_TRUE(marker->isVisible());
  EXPECT_EQ(marker->y(), Note->y() + 5);
  QTest::keyClicks(Note, "x");
  Title->setFocus();   // leaving writes the memo too
  EXPECT_EQ(exited, 1);
  EXPECT_FALSE(marker->isVisible());
  EXPECT_EQ(Tasks->FieldByName("Note").AsString(), "xNote 1");
}

}   // namespace

namespace {

// The visible pop-up menu, nullptr when none is shown.
QMenu* ShownMenu() {
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (auto* menu = qobject_cast<QMenu*>(widget); menu && menu->isVisible()) return menu;
  return nullptr;
}

}   // namespace

// Text past the field's size is cut to it, from every way text comes in, and
// the user is told what the field holds: after every paste or drop, and once
// for typing while the edit is entered. What fits is taken without a word.
TEST_F(DataLinkTest, TextPastTheSizeIsCutAndTheUserIsToldWhatTheFieldHolds) {
  ShowWindow();
  const std::string told = "Title holds 10 characters: the text past them was left out.";
  auto toldCount = [&] {
    int count = 0;
    for (const auto& call : Dialogs.Calls()) count += call.Caption == "Value Too Long" && call.Text == told ? 1 : 0;
    return std::pair{count, int(Dialogs.Calls().size())};
  };
  QClipboard* clipboard = QGuiApplication::clipboard();
  Title->setFocus();
  Settle();
  struct TCase {
    const char* Name;
    std::function<void()> Insert;
    QString Text;   // what the edit then shows
    int Told;       // boxes
  };
  // Leaves the edit and enters it again.
  const auto enterAfresh = [&] {
    Window->activateWindow();
    Qty->setFocus();
    Title->setFocus();
    Settle();
  };
  const std::vector<TCase> cases = {
      {"the paste key",
       [&] {
         Title->selectAll();
         clipboard->setText("0123456789ABCDE");
         QTest::keyClick(Title, Qt::Key_V, Qt::ControlModifier);
       },
       "0123456789", 1},
      {"a drop",
       [&] {
         Title->selectAll();
         QTest::keyClick(Title, Qt::Key_Delete);
         QTest::keyClicks(Title, "Drop");
         QMimeData data;
         data.setText("-dropped-text");
         QDropEvent drop(QPointF(Title->width() - 2, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
         static_cast<QObject*>(Title)->event(&drop);   // as the drag's end hands it over
       },
       "Drop-dropp", 1},
      {"the edit's menu",
       [&] {
         Title->selectAll();
         clipboard->setText("abcdefghijklmnop");
         QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), Title->mapToGlobal(QPoint(5, 5)));
         QApplication::sendEvent(Title, &event);
         QMenu* menu = ShownMenu();
         ASSERT_NE(menu, nullptr);
         for (QAction* action : menu->actions())
           if (action->text().startsWith(QLineEdit::tr("&Paste"))) action->trigger();
         menu->close();
         Window->activateWindow();
         Title->setFocus();
       },
       "abcdefghij", 1},
      {"an input method, entered afresh",
       [&] {
         enterAfresh();
         Title->selectAll();
         QTest::keyClicks(Title, "IM");
         QInputMethodEvent commit;
         commit.setCommitString("-committed-text");
         QApplication::sendEvent(Title, &commit);
       },
       "IM-committ", 1},
      {"typing, entered afresh",
       [&] {
         enterAfresh();
         Title->selectAll();
         QTest::keyClicks(Title, "0123456789xyz");
       },
       "0123456789", 1},
      {"more typing in the same stay", [&] { QTest::keyClicks(Title, "uvw"); }, "0123456789", 0},
      {"a paste that fits",
       [&] {
         Title->selectAll();
         clipboard->setText("Fits");
         QTest::keyClick(Title, Qt::Key_V, Qt::ControlModifier);
       },
       "Fits", 0},
      {"typing that fits", [&] { QTest::keyClicks(Title, " well!"); }, "Fits well!", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Dialogs.ClearCalls();
    c.Insert();
    Settle();
    EXPECT_EQ(Title->text(), c.Text);
    EXPECT_EQ(toldCount(), (std::pair{c.Told, c.Told})) << Messages();
    EXPECT_EQ(QApplication::focusWidget(), Title);
  }
}
