// The view tab dialogs: the new, change and delete presets of the tab
// dialog with the choices they leave, the refusals, and the display style
// dialog acting on a live tab strip, and its Cancel putting the strip back.
#include "ClientFixture.h"

#include "client/TabDialogs.h"
#include "controls/Buttons.h"
#include "controls/Edits.h"
#include "controls/ListBoxCombo.h"
#include "controls/TabControls.h"

#include <QCheckBox>
#include <QFile>
#include <QGroupBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>

namespace {

class TabDialogsTest : public ClientFixture {
 protected:
  TStringList RecordSets;
  void SetUp() override {
    ClientFixture::SetUp();
    for (const char* name : {"My Owner", "My Co-Owner", "My Closer", "All Open", "All Records"}) RecordSets.Add(name);
  }
  static TStringList Names(std::initializer_list<const char*> names) {
    TStringList list;
    for (const char* name : names) list.Add(name);
    return list;
  }
  static QStringList Items(TVeskIncCombo* combo) { return combo->Items(); }
  // Focus moving into a control, as a person tabbing into it.
  static void Enter(QWidget* control) {
    QFocusEvent focus(QEvent::FocusIn, Qt::TabFocusReason);
    QCoreApplication::sendEvent(control, &focus);
  }
};

TEST_F(TabDialogsTest, NewTabOffersEveryPlaceRefusesARepeatedLabelAndReturnsTheChoices) {
  TNewTabForm form;
  form.setWindowTitle("New Tab Properties");
  TDialogScript script;
  script.Then([&](QDialog&) {
    // Every place is offered: the front and after each tab, the last chosen.
    EXPECT_EQ(Items(form.PositionList()), (QStringList{"", "My Work", "Open Items", "Closed"}));
    EXPECT_EQ(form.Position(), 3);
    EXPECT_TRUE(form.PositionList()->isEnabled());
    EXPECT_TRUE(form.UseCurrentButton()->isEnabled());
    EXPECT_EQ(form.RecordSetIndex(), 3);   // -1: all open records
    EXPECT_TRUE(form.DefaultButton()->isChecked());
    EXPECT_FALSE(form.BrowseButton()->isEnabled());
    EXPECT_TRUE(form.ListPathEdit()->isReadOnly());
    EXPECT_FALSE(form.OKButton()->isEnabled());   // no label yet

    // A label that differs from a tab's only in case is refused.
    form.Tabedit()->setText("open ITEMS");
    EXPECT_TRUE(form.OKButton()->isEnabled());
    form.OKButton()->click();
    EXPECT_TRUE(form.isVisible());
    auto calls = Dialogs.Calls();
    EXPECT_EQ(calls.size(), 1u);
    if (!calls.empty()) {
      EXPECT_EQ(calls.back().Caption, "Duplicate Tab Name");
      EXPECT_EQ(calls.back().Text, "There is already a tab named:  open ITEMS.\n\nPlease choose another tab name.");
    }
    // The same rule as the web's Tabs page: blanks at the ends do not make
    // another name, and a label is one line.
    for (const auto& [typed, caption] : std::vector<std::pair<QString, std::string>>{
             {" Closed ", "Duplicate Tab Name"}, {"   ", "Tab Label Required"}, {"Urgent\tnow", "Invalid Tab Label"}}) {
      Dialogs.ClearCalls();
      form.Tabedit()->setText(typed);
      form.OKButton()->click();
      EXPECT_TRUE(form.isVisible()) << typed.toStdString();
      EXPECT_EQ(Dialogs.Calls().size(), 1u) << typed.toStdString();
      if (!Dialogs.Calls().empty()) {
        EXPECT_EQ(Dialogs.Calls().back().Caption, caption);
      }
    }

    form.Tabedit()->setText("Urgent");
    form.Desc()->setText("Everything urgent");
    form.UseCurrentButton()->click();
    EXPECT_EQ(form.SourceKind(), tsCurrentTab);
    EXPECT_TRUE(form.DataSourceNames()->ReadOnly());
    form.PositionList()->SetItemIndex(0);
    form.OKButton()->click();
    return mrCancel;   // the click ended the dialog already
  });
  EXPECT_EQ(form.ShowForEdit(RecordSets, Names({"My Work", "Open Items", "Closed"}), -1, -1), mrOk);
  EXPECT_EQ(form.TabLabel(), "Urgent");
  EXPECT_EQ(form.Description(), "Everything urgent");
  EXPECT_EQ(form.SourceKind(), tsCurrentTab);
  EXPECT_EQ(form.Position(), 0);
  EXPECT_EQ(form.windowTitle(), "New Tab Properties");
}

TEST_F(TabDialogsTest, ModifyingKeepsTheTabsPlaceAndItsOwnLabel) {
  // Tab 2 of "My Work", "Open Items", "Closed": the caller leaves its own
  // label out, so keeping it is accepted.
  TNewTabForm form;
  TDialogScript script;
  script.Then([&](QDialog&) {
    EXPECT_EQ(Items(form.PositionList()), (QStringList{"", "My Work", "Open Items"}));
    EXPECT_EQ(form.Position(), 2);   // after "Open Items": where it stands
    EXPECT_FALSE(form.UseCurrentButton()->isEnabled());
    EXPECT_EQ(form.RecordSetIndex(), 1);
    EXPECT_EQ(form.Tabedit()->text(), "Closed");
    form.DataSourceNames()->SetItemIndex(4);
    form.OKButton()->click();
    return mrCancel;
  });
  form.SetTabLabel("Closed");
  EXPECT_EQ(form.ShowForEdit(RecordSets, Names({"My Work", "Open Items"}), 1, 2), mrOk);
  EXPECT_TRUE(Dialogs.Calls().empty());
  EXPECT_EQ(form.SourceKind(), tsRecordSet);
  EXPECT_EQ(form.RecordSetIndex(), 4);
  EXPECT_EQ(form.Position(), 2);

  // The first tab stays at the front; a place beyond the list falls on the last.
  TNewTabForm first;
  TDialogScript script2;
  script2.Then([&](QDialog&) {
    EXPECT_EQ(first.Position(), 0);
    return mrCancel;
  });
  script2.Then([&](QDialog&) {
    EXPECT_EQ(first.Position(), 2);
    EXPECT_EQ(Items(first.PositionList()).size(), 3);
    return mrCancel;
  });
  EXPECT_EQ(first.ShowForEdit(RecordSets, Names({"Open Items", "Closed"}), 0, 0), mrCancel);
  EXPECT_EQ(first.ShowForEdit(RecordSets, Names({"Open Items", "Closed"}), 0, 9), mrCancel);
}

TEST_F(TabDialogsTest, WithoutOtherTabsOnlyTheFrontIsOffered) {
  TNewTabForm form;
  TDialogScript script;
  script.Then([&](QDialog&) {
    EXPECT_EQ(Items(form.PositionList()), QStringList{""});
    EXPECT_EQ(form.Position(), 0);
    EXPECT_FALSE(form.PositionList()->isEnabled());
    return mrCancel;
  });
  EXPECT_EQ(form.ShowForEdit(RecordSets, TStringList(), -1, 0), mrCancel);
}

TEST_F(TabDialogsTest, ListFileModeNeedsAPathAndEnteringThePathChoosesIt) {
  QTemporaryDir folder;
  const QString list = folder.filePath("Urgent.pkl");
  {
    QFile file(list);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[Table]\n");
  }
  TNewTabForm form;
  TDialogScript script;
  script.Then([&](QDialog&) {
    form.Tabedit()->setText("From file");
    EXPECT_TRUE(form.OKButton()->isEnabled());
    Enter(form.ListPathEdit());
    EXPECT_TRUE(form.ListButton()->isChecked());
    EXPECT_EQ(form.SourceKind(), tsListFile);
    EXPECT_FALSE(form.ListPathEdit()->isReadOnly());
    EXPECT_TRUE(form.DataSourceNames()->ReadOnly());
    EXPECT_FALSE(form.OKButton()->isEnabled());   // no path yet
    form.OKButton()->click();
    EXPECT_TRUE(form.isVisible());

    // Browse: the file dialog's choice becomes the path.
    Dialogs.SetFileAnswer(folder.filePath("Urgent").toStdString());
    form.BrowseButton()->click();
    EXPECT_EQ(form.ListPath(), list.toStdString());
    EXPECT_TRUE(form.OKButton()->isEnabled());
    // A file that is not there is not taken.
    Dialogs.SetFileAnswer(folder.filePath("Gone.pkl").toStdString());
    form.BrowseButton()->click();
    EXPECT_EQ(form.ListPath(), list.toStdString());
    form.OKButton()->click();
    return mrCancel;
  });
  EXPECT_EQ(form.ShowForEdit(RecordSets, Names({"My Work"}), -1, -1), mrOk);
  EXPECT_EQ(form.SourceKind(), tsListFile);
  EXPECT_EQ(form.ListPath(), list.toStdString());
}

TEST_F(TabDialogsTest, DeleteAsksOnceMoreAndNoKeepsTheDialogOpen) {
  TNewTabForm form;
  TDialogScript script;
  script.Then([&](QDialog&) {
    EXPECT_EQ(form.windowTitle(), "Delete Tab");
    EXPECT_EQ(form.OKButton()->text(), "Delete");
    EXPECT_TRUE(form.Tabedit()->isReadOnly());
    EXPECT_TRUE(form.Desc()->isReadOnly());
    EXPECT_FALSE(form.MakeFromBox()->isVisible());
    EXPECT_FALSE(form.PositionBox()->isVisible());
    EXPECT_EQ(form.Tabedit()->text(), "Closed");

    Dialogs.SetMessageAnswer(mrNo);
    form.OKButton()->click();
    EXPECT_TRUE(form.isVisible());
    EXPECT_TRUE(form.isEnabled());
    EXPECT_TRUE(form.OKButton()->isEnabled());

    Dialogs.SetMessageAnswer(mrYes);
    form.OKButton()->click();
    EXPECT_FALSE(form.isVisible());
    return mrCancel;
  });
  EXPECT_EQ(form.ShowForDelete("Closed", "Closed this month"), mrOk);
  auto calls = Dialogs.Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].Caption, "Confirm Delete Tab");
  EXPECT_EQ(calls[0].Text, "Delete this tab?");
  EXPECT_EQ(calls[0].Buttons, mbYes | mbNo);

  // Cancel ends without the question.
  Dialogs.ClearCalls();
  TNewTabForm other;
  TDialogScript script2;
  script2.Then([&](QDialog&) {
    other.CancelButton()->click();
    return mrOk;
  });
  EXPECT_EQ(other.ShowForDelete("Closed", ""), mrCancel);
  EXPECT_TRUE(Dialogs.Calls().empty());
}

TEST_F(TabDialogsTest, DisplaySettingsChangeTheStripAtOnce) {
  TVeskTabControl strip;
  strip.SetStyle(0);
  TDialogScript script;
  script.Then([&](QDialog& dialog) {
    auto& form = static_cast<TTabPropForm&>(dialog);
    EXPECT_EQ(form.windowTitle(), "Tab Display Settings");
    EXPECT_TRUE(form.TopButton()->Down());
    EXPECT_FALSE(form.MultiLineCheck()->isEnabled());
    EXPECT_FALSE(form.LargeCheck()->isEnabled());

    form.LeftButton()->click();
    EXPECT_EQ(strip.Style(), 1);
    EXPECT_TRUE(form.LeftButton()->Down());
    EXPECT_FALSE(form.TopButton()->Down());
    EXPECT_TRUE(form.MultiLineCheck()->isEnabled());
    EXPECT_TRUE(form.LargeCheck()->isEnabled());
    form.LargeCheck()->click();
    form.MultiLineCheck()->click();
    EXPECT_TRUE(strip.Wide());
    EXPECT_TRUE(strip.Lines());

    form.ButtonButton()->click();
    EXPECT_EQ(strip.Style(), 4);
    EXPECT_TRUE(form.MultiLineCheck()->isEnabled());   // only Top and Bottom keep one line
    EXPECT_TRUE(form.LargeCheck()->isChecked());
    form.BottomButton()->click();
    EXPECT_EQ(strip.Style(), 3);
    EXPECT_FALSE(form.MultiLineCheck()->isEnabled());
    EXPECT_FALSE(form.LargeCheck()->isEnabled());
    form.ButtonButton()->click();
    form.OkButton()->click();
    return mrCancel;
  });
  ShowTabDisplaySettings(strip);
  EXPECT_EQ(strip.Style(), 4);
  EXPECT_TRUE(strip.Wide());
}

// Cancel, Esc and the close box each put the strip back as the dialog
// found it: its style, its lines and its width, drawn by them again.
TEST_F(TabDialogsTest, CancellingDisplaySettingsPutsTheStripBack) {
  const char* const ways[] = {"Cancel", "Esc", "close box"};
  for (const std::string way : ways) {
    SCOPED_TRACE(way);
    TVeskTabControl strip;
    strip.SetStyle(1);
    strip.SetLines(true);
    const TExtTabPosition position = strip.TabPosition();
    const int width = strip.TabWidth();
    TDialogScript script;
    script.Then([&](QDialog& dialog) {
      auto& form = static_cast<TTabPropForm&>(dialog);
      form.LargeCheck()->click();
      form.MultiLineCheck()->click();
      form.ButtonButton()->click();
      EXPECT_EQ(strip.Style(), 4);   // shown at once
      EXPECT_TRUE(strip.Wide());
      EXPECT_FALSE(strip.Lines());
      if (way == "Cancel")
        form.CancelButton()->click();
      else if (way == "Esc")
        QTest::keyClick(&form, Qt::Key_Escape);
      else
        form.close();
      EXPECT_FALSE(form.isVisible());
      return int(mrOk);   // ignored: the dialog has ended
    });
    EXPECT_EQ(ShowTabDisplaySettings(strip), mrCancel);
    EXPECT_EQ(strip.Style(), 1);
    EXPECT_TRUE(strip.Lines());
    EXPECT_FALSE(strip.Wide());
    EXPECT_EQ(strip.TabPosition(), position);
    EXPECT_EQ(strip.TabWidth(), width);
  }
}

TEST_F(TabDialogsTest, WithoutVerticalTabsOnlyTopAndButtonsAreOffered) {
  SetVerticalTabsSupported(false);
  TVeskTabControl strip;
  strip.SetStyle(4);
  strip.SetWide(true);
  TDialogScript script;
  script.Then([&](QDialog& dialog) {
    auto& form = static_cast<TTabPropForm&>(dialog);
    EXPECT_TRUE(form.ButtonButton()->Down());
    EXPECT_FALSE(form.LeftButton()->isEnabled());
    EXPECT_FALSE(form.RightButton()->isEnabled());
    EXPECT_FALSE(form.BottomButton()->isEnabled());
    EXPECT_TRUE(form.LargeCheck()->isEnabled());
    EXPECT_TRUE(form.LargeCheck()->isChecked());
    form.TopButton()->click();
    EXPECT_EQ(strip.Style(), 0);
    EXPECT_FALSE(form.LargeCheck()->isEnabled());
    return mrOk;
  });
  ShowTabDisplaySettings(strip);
  SetVerticalTabsSupported(true);
}

}   // namespace
