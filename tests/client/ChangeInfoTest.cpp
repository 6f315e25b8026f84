// The change-history viewer: the document's text and formats for field
// changes, memo differences (positions in characters), notes, relations and
// attachments, stored values that look like markup, broken memos, the
// headings of saves, the window message that closes the change table, the
// single viewer, printing, and the change query on an SQL server through the
// SQLite ODBC driver.
#include "../Screenshots.h"
#include "ClientFixture.h"

#include "../controls/QtTestTimer.h"
#include "client/ChangeInfo.h"
#include "client/ClientServices.h"
#include "controls/ButtonPanels.h"
#include "controls/QtDialogService.h"
#include "controls/VeskMemo.h"
#include "data/StringList.h"
#include "data/VeskChangeHist.h"
#include "data/VeskSQL.h"
#include "data/VeskUtil.h"
#include "engine/Database.h"

#include <QPrinter>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

// The colours the tests expect, by role: Navy for the title and for markers such as <Added> or
// <Cleared>, Maroon for the column captions, Black for new and unchanged text, Teal with a
// strike-through for old text, and Blue with an underline for words inserted into a memo.
const QColor Black(0, 0, 0);
const QColor Navy(0, 0, 128);
const QColor Maroon(128, 0, 0);
const QColor Teal(0, 128, 128);
const QColor Blue(0, 0, 255);

// A TDateTime counts days, with the time of day as its fraction, so 10.0 / 24 is ten o'clock.
// Tests move on from here by adding 1.0 / 86400 for a second or 1.0 / 1440 for a minute.
constexpr TDateTime TenOClock = 46000 + 10.0 / 24;   // a day at 10:00

// Stores change records by hand, opens the real viewer on them and reads its document back as text
// and as character formats. The helpers that look up text work on positions in the document's
// plain text, so one found with indexOf can be passed on to FormatAt.
class ChangeInfoTest : public ClientFixture {
 protected:
  // Request 7 has to be in Log for the viewer to find "Printer jams", the title that the headline
  // and window title checks compare with.
  void SetUp() override {
    ClientFixture::SetUp();
    AddRequest(7, "Printer jams");
  }
  // The viewer goes before the base fixture is torn down, because it may still have the change
  // table open. Tests that closed their viewer come through here too: ChangeInfoForm() is then
  // null, and deleting null does nothing.
  void TearDown() override {
    delete ChangeInfoForm();
    ClientFixture::TearDown();
  }

  // Adds a change record as the writer stores it.
  void AddChange(int id, int64_t changeID, const std::string& memo, const std::string& user = "ANN",
                 TDateTime when = TenOClock) {
    // The memo goes into the row unchecked, which is what lets the tests store broken ones. The
    // default user and time are the same for every call, so changes added without them share one
    // heading, and Rows() then returns nothing but field rows.
    TTable changes(&Db());
    changes.SetTableName(tblLogChg);
    changes.Open();
    changes.Insert();
    changes.FieldByName(fldID).SetAsInteger(id);
    changes.FieldByName(fldChangeID).SetAsInteger(changeID);
    changes.FieldByName(fldUpdated).SetAsDateTime(when);
    changes.FieldByName(fldUpdatedBy).SetAsString(user);
    changes.FieldByName(fldChangeInfo).SetAsString(memo);
    changes.Post();
  }

  // Opens the viewer on an item as the windows do, and lets its first tick run.
  TChangeInfoForm& Show(const std::string& id = "7") {
    OpenChangeHistory(id, true);
    TChangeInfoForm* viewer = ChangeInfoForm();
    EXPECT_NE(viewer, nullptr);
    // A new viewer does its work on the first tick of this timer. Firing it by hand avoids
    // waiting. A viewer that was already open may have no tick pending, hence the question first.
    if (viewer->ShowTimer()->isActive()) Fire(viewer->ShowTimer());
    return *viewer;
  }

  static QTextDocument& Doc(TChangeInfoForm& viewer) { return *viewer.RichEdit()->document(); }
  static QString Text(TChangeInfoForm& viewer) { return Doc(viewer).toPlainText(); }
  // The paragraphs from the first row on (after title, empty line, heading
  // and column captions).
  static QStringList Rows(TChangeInfoForm& viewer) {
    // Four lines are dropped: title, empty line, heading, captions. Later headings are not
    // filtered out, so the result is plain rows just when the changes share one user and one
    // minute. A document of four lines or fewer gives an empty list, the same as an empty
    // document.
    QStringList lines = Text(viewer).split(QChar('\n'));
    return lines.size() > 4 ? lines.mid(4) : QStringList();
  }
  // The format of the character at a position of the plain text.
  static QTextCharFormat FormatAt(TChangeInfoForm& viewer, int position) {
    // QTextCursor::charFormat() describes the character before the cursor, so the cursor is put
    // one past the wanted character. For position 0 it stands at 1 and reports the first
    // character.
    QTextCursor cursor(&Doc(viewer));
    cursor.setPosition(position + 1);
    return cursor.charFormat();
  }
  // The format of the first character of a text (the nth time it occurs).
  static QTextCharFormat FormatOf(TChangeInfoForm& viewer, const QString& text, int occurrence = 0) {
    const QString all = Text(viewer);
    int at = -1;
    // The search starts at -1 + 1 = 0 and goes on one past each hit, so occurrence 0 runs the loop
    // once and occurrence 1 twice. A text that is not found is recorded as a failure and an empty
    // format comes back, which lets the test run on to its other checks.
    for (int i = 0; i <= occurrence; ++i) {
      at = all.indexOf(text, at + 1);
      if (at < 0) {
        ADD_FAILURE() << "\"" << text.toStdString() << "\" is not in the document:\n" << all.toStdString();
        return {};
      }
    }
    return FormatAt(viewer, at);
  }
  // Whether every character of the text (first occurrence) has the format.
  static bool AllOf(TChangeInfoForm& viewer, const QString& text, const QColor& color, bool strike, bool underline) {
    // The first place where the text occurs is the one examined, so the text should not also turn
    // up earlier, for instance in the title. Colour, strike-through and underline are compared;
    // weight and size are not. Text that is missing gives false without a message of its own.
    const int at = Text(viewer).indexOf(text);
    if (at < 0) return false;
    // Positions are UTF-16 units, so a character outside the 16-bit range takes two steps here.
    for (int i = at; i < at + text.size(); ++i) {
      const QTextCharFormat format = FormatAt(viewer, i);
      if (format.foreground().color() != color || format.fontStrikeOut() != strike ||
          format.fontUnderline() != underline)
        return false;
    }
    return true;
  }
  // Joins the change records into one string of the form "1:memo|", so that comparing it before
  // and after the viewer has run shows whether a stored memo was altered.
  std::string Memos() {
    std::string all;
    TTable changes(&Db());
    changes.SetTableName(tblLogChg);
    changes.Open();
    for (changes.First(); !changes.Eof(); changes.Next())
      all += changes.FieldByName(fldChangeID).AsString() + ":" + changes.FieldByName(fldChangeInfo).AsString() + "|";
    return all;
  }
};

// ---- field changes -------------------------------------------------------------------

TEST_F(ChangeInfoTest, FieldChangesShowTheNewValueAndTheOldOneStruckThrough) {
  // In an Edits section a name ending in .1 carries the old value and .2 the new one. Priority has
  // both and becomes one row, new value first, then two spaces and the old one. Owner has just an
  // old value, so <Cleared> takes the place of the new one. Title has just a new value and shows
  // it alone.
  AddChange(7, 1,
            "[Log.Edits]\r\n_PRIORITY.1=High\r\n_PRIORITY.2=Low\r\n_OWNER.1=BOB\r\nTITLE_.2=Printer jams\r\n"
            "_Approved.2=1\r\n");
  TChangeInfoForm& viewer = Show();
  const QStringList lines = Text(viewer).split(QChar('\n'));
  ASSERT_GE(lines.size(), 7) << Text(viewer).toStdString();
  EXPECT_EQ(lines[0], "Change History: 7 Printer jams");
  EXPECT_EQ(lines[1], "");
  EXPECT_TRUE(lines[2].endsWith(" edit by ANN")) << lines[2].toStdString();
  EXPECT_EQ(lines[3], "Field\tChange");
  // The approval mark is never shown.
  EXPECT_EQ(Rows(viewer), (QStringList{"Priority\tLow  High", "Owner\t<Cleared>  BOB", "Title\tPrinter jams"}));
  EXPECT_EQ(viewer.windowTitle(), "Change History - 7 Printer jams");

  const QTextCharFormat title = FormatOf(viewer, "Change History");
  EXPECT_EQ(title.foreground().color(), Navy);
  EXPECT_EQ(title.fontWeight(), QFont::Bold);
  // The mask leaves the horizontal part of the alignment, so a vertical flag cannot upset the
  // comparison.
  EXPECT_EQ(Doc(viewer).begin().blockFormat().alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
  EXPECT_EQ(FormatOf(viewer, " edit by ").fontWeight(), QFont::Bold);
  const QTextCharFormat caption = FormatOf(viewer, "Field");
  EXPECT_EQ(caption.foreground().color(), Maroon);
  EXPECT_TRUE(caption.fontUnderline());
  EXPECT_TRUE(AllOf(viewer, "Low", Black, false, false));
  EXPECT_TRUE(AllOf(viewer, "High", Teal, true, false));
  EXPECT_EQ(FormatOf(viewer, "<Cleared>").foreground().color(), Navy);
  EXPECT_FALSE(FormatOf(viewer, "<Cleared>").fontStrikeOut());
  EXPECT_TRUE(AllOf(viewer, "BOB", Teal, true, false));
  // The row after an old value is in the normal size and look.
  const QTextCharFormat after = FormatOf(viewer, "Owner");
  EXPECT_EQ(after.font().pointSizeF(), 8);
  EXPECT_EQ(after.foreground().color(), Black);
  EXPECT_FALSE(after.fontStrikeOut());
  EXPECT_EQ(FormatOf(viewer, "Title\t").font().pointSizeF(), 8);

  // Rows hang their label before a tab stop where the values begin.
  const QTextBlock row = Doc(viewer).findBlock(Text(viewer).indexOf("Priority"));
  const QTextBlockFormat format = row.blockFormat();
  // The left margin is where wrapped lines begin, and the negative indent pulls the first line
  // back to make room for the label. The tab stop has to equal the indent with its sign turned, or
  // the value would not line up with the lines wrapped below it.
  EXPECT_GT(format.leftMargin(), 0);
  EXPECT_LT(format.textIndent(), 0);
  ASSERT_EQ(format.tabPositions().size(), 1);
  EXPECT_DOUBLE_EQ(format.tabPositions()[0].position, -format.textIndent());
}

// The pairs of one relation or attachment section are gathered into a single row instead of one
// row per field. Values under .2 give <Added>, values under .1 give <Deleted> with the text struck
// through. Relation 1 reads as Child, 2 as Parent and an empty value as Peer; attachment type 1
// reads as Copied from and an empty one as Linked to. LogRel and Logrel are both accepted as
// section names.
TEST_F(ChangeInfoTest, RelationsAttachmentsAndTheirMarkers) {
  AddChange(7, 1,
            "[LogRel.Edits]\r\n_ID.2=7\r\n_Relation.2=1\r\n_OTHER_ID.2=1042\r\n"
            "[LogAtt.Edits]\r\n_ID.1=7\r\n_Attach_ID.1=3\r\n_Type.1=1\r\n_Name.1=/srv/files/log.txt\r\n"
            "_Attach_Date.1=46000\r\n");
  // Kind 0 (peer, linked) is recorded as an empty present value.
  AddChange(7, 2,
            "[Logrel.Edits]\r\n_ID.2=7\r\n_Relation.2=\r\n_OTHER_ID.2=1043\r\n"
            "[Logatt.Edits]\r\n_Type.2=\r\n_Name.2=/srv/files/new.txt\r\n");
  AddChange(7, 3, "[LogRel.Edits]\r\n_ID.1=7\r\n_Relation.1=2\r\n_OTHER_ID.1=1044\r\n");
  TChangeInfoForm& viewer = Show();
  EXPECT_EQ(Rows(viewer),
            (QStringList{"Relation\t<Added> Child of 1042", "Attachment\t<Deleted>  Copied from: /srv/files/log.txt",
                         "Relation\t<Added> Peer of 1043", "Attachment\t<Added> Linked to: /srv/files/new.txt",
                         "Relation\t<Deleted>  Parent of 1044"}));
  EXPECT_EQ(FormatOf(viewer, "<Added>").foreground().color(), Navy);
  EXPECT_TRUE(AllOf(viewer, " Child of 1042", Black, false, false));
  EXPECT_EQ(FormatOf(viewer, "<Deleted>").foreground().color(), Navy);
  EXPECT_TRUE(AllOf(viewer, "Copied from: /srv/files/log.txt", Teal, true, false));
}

TEST_F(ChangeInfoTest, DatesTargetsAndLabels) {
  // The label rule is stored before the viewer opens. It spells the table LOG while the memo says
  // Log, and the row must still be captioned Urgency.
  Db().ExecSQL("INSERT INTO " + tblRules + " (" + fldRuleTableName + ", " + fldRuleFieldName + ", " + fldRuleLabel +
                   ") VALUES (?, ?, ?)",
               {std::string("LOG"), fldPriority, std::string("Urgency")});
  // Dates are stored as day numbers, so 36526.5 is noon of day 36526. The text "soon" is not a
  // number and is shown as it stands. The Target row shows the date from _Target_Date, not the
  // stored Q3. A field without a dictionary entry gets its label from its name: _GONE_FIELD
  // becomes Gone Field.
  AddChange(7, 1,
            "[Log.Edits]\r\n_PRIORITY.2=2\r\n_OPEN_DATE.2=36526.5\r\n_CLOSE_DATE.1=soon\r\n_Target.2=Q3\r\n"
            "_Target_Date.2=36800\r\n_GONE_FIELD.2=kept\r\n");
  TChangeInfoForm& viewer = Show();
  // The expected dates come from the program's own formatting functions, so the test does not
  // depend on one date format.
  const QString target = QString::fromStdString(DateToText(36800));
  EXPECT_EQ(Rows(viewer), (QStringList{"Urgency\t2", "Open Date\t" + QString::fromStdString(DateTimeToText(36526.5)),
                                       "Close Date\t<Cleared>  soon", "Target\t" + target, "Target Date\t" + target,
                                       "Gone Field\tkept"}));
}

// ---- headings ----------------------------------------------------------------------------

TEST_F(ChangeInfoTest, SavesOfOneUserInOneMinuteShareAHeading) {
  // Counted from 10:00:00, the changes at 5 and 40 seconds share the first minute. The one at 70
  // seconds is at 10:01:10 and needs a new heading. The one at 75 seconds is in that same minute
  // but by another user, so it needs a third. That makes ANN, ANN, BOB.
  const TDateTime second = 1.0 / 86400;
  AddChange(7, 1, "[Log.Edits]\r\n_PRIORITY.2=1\r\n", "ANN", TenOClock + 5 * second);
  AddChange(7, 2, "[Log.Edits]\r\n_PRIORITY.2=2\r\n", "ANN", TenOClock + 40 * second);
  AddChange(7, 3, "[Log.Edits]\r\n_PRIORITY.2=3\r\n", "ANN", TenOClock + 70 * second);
  AddChange(7, 4, "[Log.Edits]\r\n_PRIORITY.2=4\r\n", "BOB", TenOClock + 75 * second);
  AddChange(8, 5, "[Log.Edits]\r\n_PRIORITY.2=9\r\n", "ANN", TenOClock + 80 * second);   // another item
  // An empty record shows nothing, not even a heading.
  AddChange(7, 6, "", "CID", TenOClock + 90 * second);
  TChangeInfoForm& viewer = Show();
  const QStringList lines = Text(viewer).split(QChar('\n'));
  QStringList headings;
  for (const QString& line : lines)
    if (line.contains(" edit by ")) headings << line.section(" edit by ", 1);
  EXPECT_EQ(headings, (QStringList{"ANN", "ANN", "BOB"})) << Text(viewer).toStdString();
  EXPECT_EQ(lines.count("Priority\t9"), 0);
  EXPECT_EQ(lines.count("Priority\t1") + lines.count("Priority\t2") + lines.count("Priority\t4"), 3);
  // A later heading follows an empty line.
  const int second_heading = int(lines.indexOf(QRegularExpression(".* edit by ANN$"), 3));
  ASSERT_GT(second_heading, 3);
  EXPECT_EQ(lines[second_heading - 1], "");
}

TEST_F(ChangeInfoTest, AnItemWithoutChangesShowsAnEmptyViewer) {
  // The one change belongs to item 8, so a viewer on item 7 that ignored the item number would
  // show it.
  AddChange(8, 1, "[Log.Edits]\r\n_PRIORITY.2=1\r\n");
  TChangeInfoForm& viewer = Show();
  EXPECT_EQ(Text(viewer), "");
  EXPECT_TRUE(viewer.ShownDocument().empty());
  // The viewer is already open, so it follows to the new item although the second argument is
  // false. With no row 4711 in Log the title falls back to "New Work Request", while the window
  // title keeps the number asked for.
  OpenChangeHistory("4711", false);   // not in Log
  EXPECT_EQ(viewer.WorkRequestTitle(), "New Work Request");
  EXPECT_EQ(viewer.windowTitle(), "Change History - 4711 New Work Request");
}

// The range of one item's changes runs over the whole integer range.
TEST_F(ChangeInfoTest, ChangeNumbersUpToTheLargestInteger) {
  AddChange(7, 1, "[Log.Edits]\r\n_PRIORITY.2=1\r\n");
  AddChange(7, 1000000000, "[Log.Edits]\r\n_PRIORITY.2=2\r\n");
  // 2147483647 is the largest signed 32-bit integer. A range that ended below it, or left its
  // upper end out, would lose the third row.
  AddChange(7, 2147483647, "[Log.Edits]\r\n_PRIORITY.2=3\r\n");
  TChangeInfoForm& viewer = Show();
  EXPECT_EQ(Rows(viewer), (QStringList{"Priority\t1", "Priority\t2", "Priority\t3"}));
}

// ---- memo texts --------------------------------------------------------------------------

// Written by the change writer: a change in the middle of a long text, after
// a character outside the 16-bit range, shows "..." at both ends and the
// removed and inserted words in their looks.
TEST_F(ChangeInfoTest, MemoDifferencesFromTheWriter) {
  TTable log(&Db());
  log.SetTableName(tblLog);
  log.Open();
  // This puts the table on row 7, where it stays: the save lambda below edits whatever row is
  // current.
  ASSERT_TRUE(log.Locate(fldID, {7}));
  // Takes a snapshot of every field of the current row as name=text, the form in which
  // WriteChanges is given the old values.
  auto oldValues = [&log] {
    TStringList values;
    for (int i = 0; i < log.FieldCount(); ++i)
      values.Add(log.Fields(i).FieldName() + "=" + ChangeFieldText(log.Fields(i)));
    return values;
  };
  TVeskChangeHistory history(&Db());
  history.SetLoginId("ANN");
  // The order matters: the snapshot is taken before Edit, and WriteChanges runs after Post, when
  // the table holds the new values. A snapshot taken after the edit would equal the new row and
  // leave no difference to record.
  auto save = [&](const std::string& field, const std::string& text) {
    TStringList before = oldValues();
    log.Edit();
    log.FieldByName(field).SetAsString(text);
    log.Post();
    history.WriteChanges(7, &before, false, "", "", tblLog, log);
  };
  save(fldDescription, "one two three four \xF0\x9F\x9A\x80 five six seven eight nine ten eleven twelve");
  save(fldDescription, "one two three four \xF0\x9F\x9A\x80 five SIX seven eight nine ten eleven twelve");
  save(fldResolution, "line one\r\nline two\r\nline three");
  save(fldResolution, "line one\r\nline 2\r\nline three");

  TChangeInfoForm& viewer = Show();
  const QStringList rows = Rows(viewer);
  // Eight rows: one for each of the two Description saves and three for each of the two Resolution
  // saves, whose texts have three lines.
  ASSERT_EQ(rows.size(), 8) << Text(viewer).toStdString();
  EXPECT_TRUE(rows[0].startsWith("Description\tone two three")) << rows[0].toStdString();
  EXPECT_EQ(rows[1], QString::fromUtf8("Description\t...four \xF0\x9F\x9A\x80 five sixSIX seven eight..."));
  const int six = int(Text(viewer).indexOf("sixSIX"));
  // Removed text stands directly before its replacement with no space between. Offsets 0 to 2 are
  // the old "six", struck through in Teal, and offsets 3 to 5 the new "SIX", underlined in Blue.
  for (int i = 0; i < 6; ++i) {
    const QTextCharFormat format = FormatAt(viewer, six + i);
    EXPECT_EQ(format.foreground().color(), i < 3 ? Teal : Blue) << i;
    EXPECT_EQ(format.fontStrikeOut(), i < 3) << i;
    EXPECT_EQ(format.fontUnderline(), i >= 3) << i;
  }
  EXPECT_TRUE(AllOf(viewer, QString::fromUtf8("...four \xF0\x9F\x9A\x80 five "), Black, false, false));
  EXPECT_TRUE(AllOf(viewer, " seven eight...", Black, false, false));

  EXPECT_EQ(rows.mid(2, 3), (QStringList{"Resolution\tline one", "line two", "line three"}));
  EXPECT_EQ(rows.mid(5), (QStringList{"Resolution\tline one", "line two2", "line three"}));
  // "two2" is the removed "two" followed by the inserted "2", so it must not have one look
  // throughout. The lines below check it by position: two and two + 2 are struck through, two + 3
  // is underlined.
  EXPECT_TRUE(AllOf(viewer, "two2", Black, false, false) == false);
  const int two = Text(viewer).indexOf("two2");
  EXPECT_TRUE(FormatAt(viewer, two).fontStrikeOut());
  EXPECT_TRUE(FormatAt(viewer, two + 2).fontStrikeOut());
  EXPECT_TRUE(FormatAt(viewer, two + 3).fontUnderline());
  EXPECT_EQ(FormatAt(viewer, two + 3).foreground().color(), Blue);
  // Further lines stand where the values begin.
  const QTextBlockFormat first = Doc(viewer).findBlock(Text(viewer).indexOf("Resolution")).blockFormat();
  const QTextBlockFormat next = Doc(viewer).findBlock(two).blockFormat();
  EXPECT_DOUBLE_EQ(next.leftMargin(), first.leftMargin());
  EXPECT_EQ(next.textIndent(), 0);
  // Gives the horizontal place of a text position on the screen, which tells whether lines really
  // begin below each other whatever their margins say.
  auto xAt = [&viewer](int position) {
    QTextCursor cursor(&Doc(viewer));
    cursor.setPosition(position);
    return viewer.RichEdit()->cursorRect(cursor).x();
  };
  // "line " has five characters, so two - 5 is the start of "line two2". It must stand within 2
  // pixels of the value on the labelled row, and more than 40 pixels to the right of the label
  // itself.
  EXPECT_NEAR(xAt(int(Text(viewer).indexOf("line one"))), xAt(two - 5), 2);
  EXPECT_LT(xAt(int(Text(viewer).indexOf("Resolution"))), xAt(two - 5) - 40);
}

// "Inf=" positions count characters: a four-byte character counts one, a
// line break two, a byte that is no UTF-8 one.
TEST_F(ChangeInfoTest, MemoPositionsCountCharacters) {
  struct TCase {
    const char* Name;
    std::string Body;   // after the header
    QString Removed, Inserted;
  };
  // The third number after "Inf=" is where the change starts, the fourth how many characters were
  // removed, the fifth how many were inserted and the sixth how many lines follow. In the second
  // case a, b and the line break make 4, so the removed Q is at 4 and the inserted Y right after
  // it. The byte FF, which is not valid UTF-8, is expected as the character with that code.
  const TCase cases[] = {
      {"four-byte character", "Inf=1,1,2,1,1,1,,\r\nab\xF0\x9F\x9A\x80Xc\r\n", QString::fromUtf8("\xF0\x9F\x9A\x80"),
       "X"},
      {"line break counts two", "Inf=1,1,4,1,1,2,,\r\nab\r\nQYd\r\n", "Q", "Y"},
      {"byte that is no UTF-8", "Inf=1,1,1,1,1,1,,\r\na\xFFZb\r\n", QString(QChar(0xFF)), "Z"},
  };
  int change = 1;
  for (const auto& c : cases) AddChange(7, change++, "[Log._DESCRIPTION]\r\n" + c.Body);
  TChangeInfoForm& viewer = Show();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_TRUE(AllOf(viewer, c.Removed, Teal, true, false)) << Text(viewer).toStdString();
    EXPECT_TRUE(AllOf(viewer, c.Inserted, Blue, false, true));
  }
  EXPECT_TRUE(AllOf(viewer, "ab", Black, false, false));
  EXPECT_TRUE(AllOf(viewer, "d", Black, false, false));
}

// The last two numbers of a note's "Inf=" line are its number and its id. The flag changes name
// just id 57, and the viewer still writes Note 3, a number found here in the note's own change
// records. Id 99 occurs in no such record, so its row says <Added> without a number. Sections
// called Comment and LogCmt both give note rows.
TEST_F(ChangeInfoTest, NotesFlagsAndDiscussions) {
  // A new note: id 57, number 3, two lines without marks.
  AddChange(7, 1, "[Comment._Comments]\r\nInf=-1,-1,,,,2,3,57\r\nFirst line\r\nSecond line\r\n");
  AddChange(7, 2,
            "[Log.Edits]\r\n_Flag_Cmt.2=57\r\n[Comment.Edits]\r\n_Comment_Type.2=100\r\n_Comment_Date.2=46000\r\n");
  AddChange(7, 3, "[Log.Edits]\r\n_Flag_Cmt.1=57\r\n_Discuss_Cmt.2=99\r\n[Comment.Edits]\r\n_Comment_Type.1=1\r\n");
  // The whole note removed.
  AddChange(7, 4, "[LogCmt._Comments]\r\nInf=1,1,0,10,0,1,3,57\r\nOld remark\r\n");
  // The last record removes 10 characters from position 0, which is the whole of "Old remark".
  // That is why the row says <Deleted> and the struck-out text follows on a line of its own.
  TChangeInfoForm& viewer = Show();
  EXPECT_EQ(Rows(viewer), (QStringList{"Note 3\tFirst line", "Second line", "Flag\t<Added to Note 3>",
                                       "Flag Note\t<Added>", "Flag\t<Cleared from Note 3>", "Discuss\t<Added>",
                                       "Discuss Note\t<Cleared>", "Note 3\t<Deleted>", "Old remark"}));
  EXPECT_TRUE(AllOf(viewer, "First line", Black, false, false));
  EXPECT_TRUE(AllOf(viewer, "Second line", Black, false, false));
  EXPECT_EQ(FormatOf(viewer, "<Added to Note 3>").foreground().color(), Navy);
  EXPECT_TRUE(AllOf(viewer, "Old remark", Teal, true, false));
}

// ---- stored values that look like markup ------------------------------------------------

TEST_F(ChangeInfoTest, ValuesShowExactlyAsTyped) {
  // The values carry RTF commands, HTML tags and entities, backslashes, quotes and percent codes,
  // and each must come out character for character. In the description, 5 characters are inserted
  // from position 0, which is "{\b }", so the backslash after them is unchanged text.
  AddChange(7, 1,
            "[Log.Edits]\r\n_TITLE.1={\\rtf1 \\b bold}\\par \\fs1\r\n"
            "_TITLE.2=<b>x</b> &amp; \\\\server\\share 'q' %ESC%a%0Db\r\n_OWNER.2='quoted'\r\n"
            "[Log._DESCRIPTION]\r\nInf=1,1,0,0,5,1,,\r\n{\\b }\\\r\n");
  TChangeInfoForm& viewer = Show();
  EXPECT_EQ(Rows(viewer), (QStringList{"Title\t<b>x</b> &amp; \\\\server\\share 'q' %ESC%a%0Db  "
                                       "{\\rtf1 \\b bold}\\par \\fs1",
                                       "Owner\t'quoted'", "Description\t{\\b }\\"}));
  EXPECT_TRUE(AllOf(viewer, "<b>x</b>", Black, false, false));
  EXPECT_EQ(FormatOf(viewer, "<b>x").fontWeight(), QFont::Normal);
  EXPECT_TRUE(AllOf(viewer, "{\\rtf1 \\b bold}\\par \\fs1", Teal, true, false));
  EXPECT_EQ(FormatOf(viewer, "bold").fontWeight(), QFont::Normal);
  EXPECT_TRUE(AllOf(viewer, "{\\b }", Blue, false, true));
  // The character after the inserted text is back to plain.
  const QString text = Text(viewer);
  EXPECT_TRUE(AllOf(viewer, "'quoted'", Black, false, false));
  // The last backslash in the document is the sixth character of the description, one past the
  // inserted five, so the underline must have ended before it.
  EXPECT_EQ(FormatAt(viewer, int(text.lastIndexOf("\\"))).fontUnderline(), false);
  // A value taken as a command, such as \fs1, would change the font size from there on. Every
  // character from the Owner row to the end is therefore checked for 8 points.
  for (int i = int(text.indexOf("Owner")); i < text.size(); ++i)
    EXPECT_EQ(FormatAt(viewer, i).font().pointSizeF(), 8) << i;
}

// ---- bad input ------------------------------------------------------------------------------

TEST_F(ChangeInfoTest, BrokenMemosAreSkippedOrClampedAndNothingIsWritten) {
  struct TCase {
    const char* Name;
    std::string Memo;
    QStringList Rows;   // empty: nothing shown at all
  };
  // A line that is no valid pair is skipped without ending the row being built, so BOB still joins
  // ANN across "garbage". In a memo section the number of lines announced decides what belongs to
  // the body: with 2 announced, two lines that look like headers are text, and with 5 announced
  // but 2 stored, the two are shown. Flags 0,0 put "..." at both ends and 1,1 at neither.
  const TCase cases[] = {
      {"header without ]", "[Log.Edits\r\n_PRIORITY.2=Low\r\n", {}},
      {"header without [", "Log.Edits]\r\n_PRIORITY.2=Low\r\n", {}},
      {"pairs without a digit",
       "[Log.Edits]\r\n_PRIORITY=High\r\n_PRIORITY.3=x\r\n_PRIORITY.=x\r\n_PRIORITY.12=x\r\n.1=x\r\nno equals\r\n\r\n"
       " _PRIORITY.2=blank\r\n_PRIORITY.2=Low\r\n",
       {"Priority\tLow"}},
      {"old value then a line that is no pair",
       "[Log.Edits]\r\n_OWNER.1=BOB\r\ngarbage\r\n_OWNER.2=ANN\r\n",
       {"Owner\tANN  BOB"}},
      // Every number its default: the whole text, not reaching its end.
      {"numbers that are no numbers",
       "[Log._DESCRIPTION]\r\nInf=a,b,c,d,e,f,g,h\r\nText\r\n",
       {"Description\tText..."}},
      {"positions past the text",
       "[Log._DESCRIPTION]\r\nInf=0,0,5,999,999,1,,\r\nshort\r\n",
       {"Description\t...short..."}},
      {"negative positions", "[Log._DESCRIPTION]\r\nInf=1,1,-5,3,-2,1,,\r\nabcdef\r\n", {"Description\tabcdef"}},
      {"numbers beyond 64 bits",
       "[Log._DESCRIPTION]\r\nInf=1,1,99999999999999999999,9223372036854775807,9223372036854775807,1,,\r\nxyz\r\n",
       {"Description\txyz"}},
      {"more lines announced than stored",
       "[Log._DESCRIPTION]\r\nInf=-1,-1,,,,5,,\r\none\r\ntwo\r\n",
       {"Description\tone", "two"}},
      {"no lines", "[Log._DESCRIPTION]\r\nInf=-1,-1,,,,0,,\r\nignored\r\n", {}},
      {"no Inf line", "[Log._DESCRIPTION]\r\nText\r\n", {}},
      {"empty Inf line",
       "[Log._DESCRIPTION]\r\nInf=\r\n[Log._Resolution]\r\nInf=-1,-1\r\nfix\r\n",
       {"Resolution\tfix"}},
      {"body lines that look like sections",
       "[Log._DESCRIPTION]\r\nInf=-1,-1,,,,2,,\r\n[Log._Resolution]\r\n[Log.Edits]\r\n",
       {"Description\t[Log._Resolution]", "[Log.Edits]"}},
      {"a field the dictionary does not know", "[Log.Edits]\r\n_GONE_FIELD.1=old\r\n", {"Gone Field\t<Cleared>  old"}},
      {"empty memo", "", {}},
      {"lone header", "[Log.Edits]", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // One record at a time: rows left from the case before would appear in the document as well.
    Db().ExecSQL("DELETE FROM " + tblLogChg);
    AddChange(7, 1, c.Memo);
    const std::string stored = Memos();
    OpenChangeHistory("7", true);
    // The viewer stays open on item 7 from one case to the next. The timer is fired without asking
    // whether it is active, unlike in Show().
    Fire(ChangeInfoForm()->ShowTimer());
    TChangeInfoForm& viewer = *ChangeInfoForm();
    // Rows() is also empty for a document that has just a title and a heading, so a case that must
    // show nothing is checked against the whole text.
    if (c.Rows.empty())
      EXPECT_EQ(Text(viewer), "");
    else
      EXPECT_EQ(Rows(viewer), c.Rows) << Text(viewer).toStdString();
    EXPECT_EQ(Memos(), stored);
  }
  // Broken memos are passed over silently: no message box in any of the cases, and Log still has
  // its one row.
  EXPECT_TRUE(Dialogs.Calls().empty());
  EXPECT_EQ(Db().QueryValue("SELECT COUNT(*) FROM " + tblLog).AsInteger(), 1);
}

// ---- the window --------------------------------------------------------------------------------

TEST_F(ChangeInfoTest, OneViewerFollowsTheCurrentItem) {
  AddRequest(8, "Toner low");
  AddChange(7, 1, "[Log.Edits]\r\n_PRIORITY.2=1\r\n");
  AddChange(8, 2, "[Log.Edits]\r\n_PRIORITY.2=8\r\n");
  // The second argument says whether a viewer may be created. With false, the call updates a
  // visible viewer or does nothing.
  OpenChangeHistory("7", false);   // without a viewer: nothing
  EXPECT_EQ(ChangeInfoForm(), nullptr);

  OpenChangeHistory("7", true);
  TChangeInfoForm* viewer = ChangeInfoForm();
  ASSERT_NE(viewer, nullptr);
  EXPECT_EQ(ClientWindow(TWindowKind::ChangeInfo), viewer);
  EXPECT_TRUE(viewer->isVisible());
  EXPECT_EQ(Text(*viewer), "");   // the work waits for the first tick
  Fire(viewer->ShowTimer());
  EXPECT_FALSE(viewer->ShowTimer()->isActive());
  EXPECT_EQ(Rows(*viewer), QStringList{"Priority\t1"});

  OpenChangeHistory("8", false);   // an open viewer follows at once
  EXPECT_EQ(ChangeInfoForm(), viewer);
  EXPECT_EQ(Rows(*viewer), QStringList{"Priority\t8"});
  EXPECT_EQ(viewer->windowTitle(), "Change History - 8 Toner low");

  viewer->hide();
  OpenChangeHistory("7", false);   // a hidden viewer stays as it is
  EXPECT_EQ(viewer->WorkRequestID(), "8");

  viewer->close();   // frees the viewer
  SettleEvents();
  // Closing the viewer deletes it through a deferred delete, which the event loop would otherwise
  // carry out later. Sending it here makes the viewer go before the two checks for null.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(ChangeInfoForm(), nullptr);
  EXPECT_EQ(ClientWindow(TWindowKind::ChangeInfo), nullptr);
}

TEST_F(ChangeInfoTest, MessageThirteenClosesTheChangeTable) {
  AddChange(7, 1, "[Log.Edits]\r\n_PRIORITY.2=1\r\n");
  TChangeInfoForm& viewer = Show();
  ASSERT_NE(viewer.ChangeSource(), nullptr);
  EXPECT_TRUE(viewer.ChangeSource()->Active());
  // Message 6 is the counter-check: the table must stay open for it, so the closing below is due
  // to 13 and not to any message that arrives.
  BroadcastViewMessage(nullptr, WM_USER, 6);
  EXPECT_TRUE(viewer.ChangeSource()->Active());
  BroadcastViewMessage(nullptr, WM_USER, 13);
  EXPECT_FALSE(viewer.ChangeSource()->Active());
  // The record is added while the viewer's table is closed, so the second row can appear only if
  // Refresh opens the table again and reads it anew.
  AddChange(7, 2, "[Log.Edits]\r\n_PRIORITY.2=2\r\n");
  viewer.Refresh();   // opens it again
  EXPECT_TRUE(viewer.ChangeSource()->Active());
  EXPECT_EQ(Rows(viewer), (QStringList{"Priority\t1", "Priority\t2"}));
}

TEST_F(ChangeInfoTest, AChangeTableThatCannotBeOpenedClosesTheViewer) {
  AddChange(7, 1, "[Log.Edits]\r\n_PRIORITY.2=1\r\n");
  TChangeInfoForm& viewer = Show();
  // The QPointer turns null when the viewer is destroyed. The reference cannot tell this and must
  // not be used after Refresh has closed the viewer.
  QPointer<TChangeInfoForm> alive(&viewer);
  // The viewer has to let go of the change table first. Refresh then must open it again and finds
  // it deleted, which is the failure this test is about.
  BroadcastViewMessage(nullptr, WM_USER, 13);
  Db().DeleteTable(tblLogChg);
  viewer.Refresh();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(alive.isNull());
  EXPECT_EQ(ChangeInfoForm(), nullptr);
  auto calls = Dialogs.Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].Caption, "Cannot Open Database");
}

TEST_F(ChangeInfoTest, ToolsPopupAndPrinting) {
  AddChange(7, 1, "[Log.Edits]\r\n_PRIORITY.2=1\r\n");
  TChangeInfoForm& viewer = Show();
  auto* copy = viewer.findChild<QAction*>("Copy1");
  auto* large = viewer.findChild<QAction*>("LargeButtons1");
  ASSERT_TRUE(copy && large && viewer.findChild<QAction*>("SelectAll1"));
  EXPECT_FALSE(copy->isEnabled());
  // Copy depends on a selection, so it is disabled until the whole text is selected.
  viewer.RichEdit()->selectAll();
  EXPECT_TRUE(copy->isEnabled());
  const int small = viewer.ToolButtons()->height();
  large->trigger();
  EXPECT_TRUE(viewer.ToolButtons()->LargeButtons());
  EXPECT_GT(viewer.ToolButtons()->height(), small);
  // The action works as a switch: a second trigger turns the large buttons off again.
  large->trigger();

  TDataTestFolder folder;
  const std::string file = folder.File("history.pdf");
  QPrinter& printer = KestroPrinter();
  printer.setOutputFormat(QPrinter::PdfFormat);
  printer.setOutputFileName(QString::fromStdString(file));
  viewer.PrintDocument();
  // The printer belongs to the program and not to this test, so the file name is taken back.
  // Otherwise later printing would still point into the temporary folder.
  printer.setOutputFileName(QString());
  EXPECT_EQ(printer.docName(), "Change History - 7 Printer jams");
  EXPECT_GT(std::filesystem::file_size(file), 0u);
  EXPECT_FALSE(viewer.findChild<QAbstractButton*>("PrintBtn")->isDown());
}

// The viewer with a few changes, saved as a picture when KESTRO_SCREENSHOT_DIR
// names a folder.
TEST_F(ChangeInfoTest, Screenshot) {
  const char* folder = ScreenshotFolder();
  if (!folder) GTEST_SKIP() << "KESTRO_SCREENSHOT_DIR not set";
  const TDateTime minute = 1.0 / 1440;
  AddChange(7, 1,
            "[Log.Edits]\r\n_PRIORITY.2=High\r\n_OWNER.2=BOB\r\n_STATUS.2=Open\r\n"
            "[Log._DESCRIPTION]\r\nInf=-1,-1,,,,2,,\r\nThe printer on floor two jams on every\r\n"
            "second sheet of A4 paper.\r\n",
            "ANN", TenOClock);
  // In the description, position 28 is the end of "on every second sheet of A4 ". The next 6
  // characters, "letter", are removed and the 5 after them, "legal", are inserted.
  AddChange(7, 2,
            "[Log.Edits]\r\n_PRIORITY.1=High\r\n_PRIORITY.2=Low\r\n_OWNER.1=BOB\r\n"
            "[Log._DESCRIPTION]\r\nInf=0,1,28,6,5,1,,\r\non every second sheet of A4 letterlegal paper.\r\n"
            "[LogRel.Edits]\r\n_Relation.2=1\r\n_OTHER_ID.2=1042\r\n",
            "BOB", TenOClock + 42 * minute);
  // One day and three minutes after the first change, by a third user, so the picture has three
  // headings.
  AddChange(7, 3,
            "[Comment._Comments]\r\nInf=-1,-1,,,,2,1,57\r\nReplaced the pick-up roller;\r\n"
            "watch it for a week.\r\n[Log.Edits]\r\n_Flag_Cmt.2=57\r\n"
            "[LogAtt.Edits]\r\n_Type.2=1\r\n_Name.2=/srv/kestro/files/roller.jpg\r\n",
            "CID", TenOClock + 1 + 3 * minute);
  TChangeInfoForm& viewer = Show();
  viewer.resize(560, 420);
  SettleEvents();
  EXPECT_TRUE(viewer.grab().save(QString::fromStdString(std::string(folder) + "/history.png")));
}

// ---- the SQL server form ------------------------------------------------------------------------
// Through the SQLite ODBC driver standing in for the server: the changes of
// an item come in the order they were saved, whatever order the server
// keeps its rows in.

constexpr const char* SqliteOdbcDriver = "/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so";

TEST_F(ChangeInfoTest, ServerQueryOrdersByChangeNumber) {
  if (!std::filesystem::exists(SqliteOdbcDriver)) GTEST_SKIP() << "the SQLite ODBC driver is not installed";
  TDataTestFolder folder;
  // The driver manager finds odbcinst.ini through the folder in ODBCSYSINI and the data sources
  // through the file in ODBCINI. Both files and both variables must be in place before the
  // connection is opened below.
  std::ofstream(folder.File("odbcinst.ini")) << "[KestroSQLite]\nDriver=" << SqliteOdbcDriver << "\n";
  std::ofstream(folder.File("odbc.ini")) << "";
  setenv("ODBCSYSINI", folder.Path().c_str(), 1);
  setenv("ODBCINI", folder.File("odbc.ini").c_str(), 1);
  TSession session("Server");
  TDatabase& server =
      session.OpenODBCDatabase("Server", {{"DRIVER", "KestroSQLite"}, {"Database", folder.File("server.db")}});
  server.ExecSQL("CREATE TABLE " + tblLog + " (" + fldID + " INTEGER NOT NULL PRIMARY KEY, " + fldTitle +
                 " VARCHAR(60), " + fldPriority + " VARCHAR(20))");
  server.ExecSQL("CREATE TABLE " + tblLogAtt + " (" + fldLogAttID + " INTEGER NOT NULL, " + fldAttachID +
                 " INTEGER NOT NULL, " + fldType + " SMALLINT, " + fldName + " VARCHAR(255), PRIMARY KEY (" +
                 fldLogAttID + ", " + fldAttachID + "))");
  server.ExecSQL("CREATE TABLE " + tblLogRel + " (" + fldID + " INTEGER NOT NULL, " + fldRelation +
                 " INTEGER NOT NULL, " + fldOtherID + " INTEGER NOT NULL, PRIMARY KEY (" + fldID + ", " + fldRelation +
                 ", " + fldOtherID + "))");
  server.ExecSQL("INSERT INTO " + tblLog + " (" + fldID + ", " + fldTitle + ") VALUES (7, 'Printer jams')");
  // No key: the server hands the rows back in the order they were stored.
  server.ExecSQL("CREATE TABLE " + tblLogChg + " (" + fldID + " INTEGER, " + fldChangeID + " INTEGER, " + fldUpdated +
                 " FLOAT, " + fldUpdatedBy + " VARCHAR(20), " + fldChangeInfo + " TEXT)");
  const std::string insert = "INSERT INTO " + tblLogChg + " (" + fldID + ", " + fldChangeID + ", " + fldUpdated + ", " +
                             fldUpdatedBy + ", " + fldChangeInfo + ") VALUES (?, ?, ?, ?, ?)";
  // The changes are stored in the order 30, 10, 20, with a record of item 8 between them. The
  // viewer must show 10, 20, 30 and leave item 8 out.
  server.ExecSQL(insert, {7, 30, TenOClock, std::string("ANN"), std::string("[Log.Edits]\r\n_PRIORITY.2=third\r\n")});
  server.ExecSQL(insert, {7, 10, TenOClock, std::string("ANN"), std::string("[Log.Edits]\r\n_PRIORITY.2=first\r\n")});
  server.ExecSQL(insert, {8, 15, TenOClock, std::string("ANN"), std::string("[Log.Edits]\r\n_PRIORITY.2=other\r\n")});
  server.ExecSQL(insert, {7, 20, TenOClock, std::string("ANN"), std::string("[Log.Edits]\r\n_PRIORITY.2=second\r\n")});
  // Makes sure that the server really returns the rows unsorted. If change 10 came first by
  // itself, the check of the order would prove nothing.
  ASSERT_EQ(server.QueryValue("SELECT " + fldChangeID + " FROM " + tblLogChg).AsInteger(), 30);

  // From here the viewer works on the server's database. That object lives in the local session,
  // so the viewer has to be gone and the pointer set back before the test ends.
  Host.Database = &server;
  TChangeInfoForm& viewer = Show();
  EXPECT_EQ(Rows(viewer), (QStringList{"Priority\tfirst", "Priority\tsecond", "Priority\tthird"}))
      << Text(viewer).toStdString();
  EXPECT_EQ(viewer.windowTitle(), "Change History - 7 Printer jams");
  // An empty item empties the viewer without asking the server.
  OpenChangeHistory("", false);
  EXPECT_EQ(Text(viewer), "");
  // The viewer is deleted while the server connection still exists, and the fixture's own database
  // is put back after that, ready for TearDown.
  delete ChangeInfoForm();
  Host.Database = &Db();
}

}   // namespace
