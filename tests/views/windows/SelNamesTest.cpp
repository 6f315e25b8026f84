// The recipient picker: role entries and mail mode by the option bits, the
// person without an address refused in mail mode, OK and Cancel.
#include "../../client/ClientFixture.h"

#include "controls/RecipientBox.h"
#include "views/SelNames.h"
#include "views/ViewWindowServices.h"

#include <QHeaderView>
#include <QTextCursor>
#include <QTextDocument>
#include <QPushButton>
#include <QTreeWidget>

namespace {

// Opens the recipient picker through ViewWindowServices().SelectNames and works it from inside its
// modal run. A TScopedModalDriver set up beforehand receives the dialog, checks or clicks it, and
// returns the modal result that ends it. SetUp prepares the people the cases rely on: ADMIN with
// an address and a full name, JDOE active without an address, GONE inactive. The checks inside the
// driver look at the picker's own box, those after SelectNames at the caller's.
class SelNamesTest : public ClientFixture {
 protected:
  void SetUp() override {
    ClientFixture::SetUp();
    Host.Log->Open();
    Db().ExecSQL("UPDATE " + QuoteIdent(tblPeople) + " SET " + QuoteIdent(fldEmail) + " = ?, " +
                     QuoteIdent(fldFirstName) + " = ?, " + QuoteIdent(fldLastName) + " = ? WHERE " +
                     QuoteIdent(fldLoginID) + " = ?",
                 {std::string("admin@example.com"), std::string("Ada"), std::string("Min"), std::string("ADMIN")});
    Db().ExecSQL("INSERT INTO " + QuoteIdent(tblPeople) + " (" + QuoteIdent(fldLoginID) + ", " +
                 QuoteIdent(fldInactive) + ") VALUES ('JDOE', 0)");
    Db().ExecSQL("INSERT INTO " + QuoteIdent(tblPeople) + " (" + QuoteIdent(fldLoginID) + ", " +
                 QuoteIdent(fldInactive) + ") VALUES ('GONE', 1)");
  }
  std::string Label(const std::string& field) { return Host.Log->FieldByName(field).DisplayLabel(); }
  // Compares the whole text of column 0, among top-level items only, and gives null when nothing
  // matches.
  static QTreeWidgetItem* Find(QTreeWidget* view, const QString& caption) {
    const auto items = view->findItems(caption, Qt::MatchExactly, 0);
    return items.isEmpty() ? nullptr : items[0];
  }
};

TEST_F(SelNamesTest, OptionsGiveRoleEntriesAndMailMode) {
  struct TCase {
    int Options;
    QStringList Columns;
    bool Roles;
  } cases[] = {
      {0, {"Name", "Person"}, false},
      {snRoleEntries, {"Name", "Person"}, true},
      {snMailMode, {"Name", "Mail Address", "Person"}, false},
      {snRoleEntries | snMailMode, {"Name", "Mail Address", "Person"}, true},
  };
  // The order matters: author, co-owner, owner, closed by is the order in which the list must
  // open.
  const QStringList roles = {
      QString::fromStdString("[$" + Label(fldAuthor) + "]"), QString::fromStdString("[$" + Label(fldCoOwner) + "]"),
      QString::fromStdString("[$" + Label(fldOwner) + "]"), QString::fromStdString("[$" + Label(fldClosedBy) + "]")};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Options);
    TVeskAddrBox box;
    TScopedModalDriver driver([&](QDialog& dialog) {
      auto& form = dynamic_cast<TSelNamesForm&>(dialog);
      EXPECT_EQ(form.windowTitle(), "Select Names");
      QTreeWidget* view = form.NamesView();
      QStringList columns;
      for (int i = 0; i < view->columnCount(); ++i) columns << view->headerItem()->text(i);
      EXPECT_EQ(columns, c.Columns);
      QStringList captions;
      for (int i = 0; i < view->topLevelItemCount(); ++i) captions << view->topLevelItem(i)->text(0);
      // One comparison serves both ways: with Roles false, the first four captions must be
      // anything but these four.
      EXPECT_EQ(captions.mid(0, 4) == roles, c.Roles) << captions.join(",").toStdString();
      EXPECT_TRUE(captions.contains("ADMIN"));
      EXPECT_TRUE(captions.contains("JDOE"));
      EXPECT_FALSE(captions.contains("GONE"));   // inactive
      QTreeWidgetItem* admin = Find(view, "ADMIN");
      if (c.Options & snMailMode) {
        EXPECT_EQ(admin->text(1), "admin@example.com");
        EXPECT_EQ(admin->text(2), "Ada Min");
      }
      // Integer arithmetic rounds down: a viewport 401 wide expects 180.
      EXPECT_EQ(view->header()->sectionSize(0), view->viewport()->width() * 45 / 100);
      return int(mrCancel);
    });
    ViewWindowServices().SelectNames(box, c.Options, 798);
  }
}

TEST_F(SelNamesTest, MailModeRefusesAPersonWithoutAddressAndOkWritesBack) {
  TVeskAddrBox box;
  box.Aliases().Add(Label(fldOwner) + "=" + fldOwner);
  box.BuildGroupIndex();
  box.SetAddresses("x@example.org");
  // The owner's token as the box itself stores it.
  TVeskAddrBox reference;
  reference.Aliases() = box.Aliases();
  reference.BuildGroupIndex();
  reference.AddAddress("[$" + Label(fldOwner) + "]");
  // JDOE is absent because the add is refused; the picks follow the address already there, in the
  // order they are made.
  const std::string picked = "x@example.org; ADMIN; " + reference.GetAddresses();
  for (int answer : {int(mrCancel), int(mrOk)}) {
    SCOPED_TRACE(answer);
    // Without this the second pass would also count the first pass's refusal and find two calls.
    Dialogs.ClearCalls();
    TScopedModalDriver driver([&](QDialog& dialog) {
      auto& form = dynamic_cast<TSelNamesForm&>(dialog);
      QTreeWidget* view = form.NamesView();
      EXPECT_FALSE(form.AddButton()->isEnabled());
      view->setCurrentItem(Find(view, "JDOE"));
      EXPECT_TRUE(form.AddButton()->isEnabled());
      form.AddButton()->click();
      const auto calls = Dialogs.Calls();
      EXPECT_EQ(calls.size(), 1u);
      // EXPECT_EQ does not stop the test, so the guard keeps calls[0] from being read out of an
      // empty list.
      if (!calls.empty()) {
        EXPECT_EQ(calls[0].Caption, "Cannot Add User");
        EXPECT_EQ(calls[0].Text, "The user does not have an email address and cannot be added.");
      }
      view->setCurrentItem(Find(view, "ADMIN"));
      form.AddName();
      // Index 2 holds only with snRoleEntries set: author is 0, co-owner 1, owner 2.
      view->setCurrentItem(view->topLevelItem(2));   // the owner role
      form.AddName();
      // Holds in both passes, since the answer is given only after the picks.
      EXPECT_EQ(form.VeskAddrBox()->GetAddresses(), picked);
      return answer;
    });
    ViewWindowServices().SelectNames(box, snRoleEntries | snMailMode, 798);
    // Cancel leaves the caller's box as it was.
    EXPECT_EQ(box.GetAddresses(), answer == mrOk ? picked : std::string("x@example.org"));
  }
}

// The picker's box starts as the caller's box stands, tokens and text typed
// by hand alike, and OK returns it so: the typed text stays typed (not made a
// token), the picked name is a token of its own, and the caller can undo the
// pick.
TEST_F(SelNamesTest, ThePickerCopiesTheBoxAsItStandsBothWays) {
  TVeskAddrBox box;
  box.SetAddresses("ADMIN");
  QTextCursor cursor(box.document());
  cursor.movePosition(QTextCursor::End);
  // The explicit format is needed because text inserted at the end would otherwise take on the
  // format of the token before it.
  cursor.insertText("; jdoe@example.org", TVeskAddrBox::PlainFormat());
  const int typed = int(box.toPlainText().indexOf("jdoe"));
  ASSERT_EQ(box.Tokens(), TStringList{"ADMIN"});
  TScopedModalDriver driver([&](QDialog& dialog) {
    auto& form = dynamic_cast<TSelNamesForm&>(dialog);
    TVeskAddrBox& picked = *form.VeskAddrBox();
    EXPECT_EQ(picked.toPlainText(), "ADMIN; jdoe@example.org");
    EXPECT_EQ(picked.Tokens(), TStringList{"ADMIN"});
    // 0 here means that no token covers the position.
    EXPECT_EQ(picked.TokenAt(typed), 0);
    QTreeWidget* view = form.NamesView();
    view->setCurrentItem(Find(view, "JDOE"));
    form.AddName();
    return int(mrOk);
  });
  // Without snMailMode the missing address is no obstacle, so JDOE is accepted here.
  ViewWindowServices().SelectNames(box, 0, 378);
  EXPECT_EQ(box.toPlainText(), "ADMIN; jdoe@example.org; JDOE");
  EXPECT_EQ(box.Tokens(), (TStringList{"ADMIN", "JDOE"}));
  EXPECT_EQ(box.TokenAt(typed), 0);
  EXPECT_NE(box.TokenAt(0), box.TokenAt(int(box.toPlainText().indexOf("JDOE"))));
  // A single undo must take back the name together with its separator, and leave the typed address
  // alone.
  box.undo();
  EXPECT_EQ(box.toPlainText(), "ADMIN; jdoe@example.org");
}

}   // namespace
