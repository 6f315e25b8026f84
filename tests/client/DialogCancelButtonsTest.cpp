// Every dialog whose button row has a Cancel shows it where a person can see
// and click it (not hidden under another button), and a click on it closes
// the dialog without its changes: New Tab, Modify Tab, Customize Work
// Request with its Add box, Table Properties and Tab Display Settings.
#include "../Screenshots.h"
#include "ClientFixture.h"

#include "client/FormLayout.h"
#include "client/TableProps.h"
#include "client/TabDialogs.h"
#include "controls/Buttons.h"
#include "controls/TabControls.h"
#include "data/IniMemo.h"

#include <QListWidget>
#include <QPushButton>

namespace {

class DialogCancelButtonsTest : public ClientFixture {
 protected:
  std::unique_ptr<TIniMemo> Settings;

  void SetUp() override {
    ClientFixture::SetUp();
    Settings = std::make_unique<TIniMemo>(Installed.Server() + "/DialogCancelButtonsTest.ini");
    SystemSettings = Settings.get();
    Host.Cache.SetSettingsMemo(Settings.get());
  }
  void TearDown() override {
    Host.Cache.SetSettingsMemo(nullptr);
    SystemSettings = nullptr;
    ClientFixture::TearDown();
  }

  // The button captioned Cancel is on the screen, inside its dialog, not
  // overlapped by another button, and the one a click at its middle reaches;
  // that click closes the dialog.
  static void ExpectCancelShownAndWorking(QDialog& dialog, const std::string& name) {
    SCOPED_TRACE(name);
    QPushButton* cancel = nullptr;
    std::vector<QPushButton*> others;
    for (QPushButton* button : dialog.findChildren<QPushButton*>()) {
      if (button->window() != &dialog || !button->isVisible()) continue;
      QString caption = button->text();
      caption.remove('&');
      if (caption == "Cancel")
        cancel = button;
      else
        others.push_back(button);
    }
    ASSERT_NE(cancel, nullptr) << "no Cancel button shown";
    const QRect place(cancel->mapTo(&dialog, QPoint(0, 0)), cancel->size());
    EXPECT_TRUE(dialog.rect().contains(place)) << "Cancel lies outside the dialog";
    EXPECT_GE(place.width(), cancel->fontMetrics().horizontalAdvance("Cancel"));
    for (QPushButton* other : others) {
      const QRect otherPlace(other->mapTo(&dialog, QPoint(0, 0)), other->size());
      EXPECT_FALSE(otherPlace.intersects(place)) << other->text().toStdString() << " lies over Cancel";
    }
    QWidget* reached = dialog.childAt(place.center());
    ASSERT_EQ(reached, cancel) << "a click on Cancel reaches "
                               << (reached ? reached->objectName().toStdString() : std::string("nothing"));
    SaveScreenshot(dialog, "cancel-" + name + ".png");
    QTest::mouseClick(reached, Qt::LeftButton);
    EXPECT_FALSE(dialog.isVisible()) << "Cancel did not close the dialog";
  }
};

TEST_F(DialogCancelButtonsTest, EachDialogShowsAWorkingCancel) {
  TStringList recordSets, tabs;
  for (const char* name : {"My Owner", "My Co-Owner", "My Closer", "All Open", "All Records"}) recordSets.Add(name);
  tabs.Add("My Work");
  tabs.Add("Open Items");
  for (int position : {-1, 1}) {
    TNewTabForm form;
    form.setWindowTitle(position < 0 ? "New Tab Properties" : "Modify Tab Properties - Open Items");
    TDialogScript script;
    script.Then([&](QDialog& dialog) {
      ExpectCancelShownAndWorking(dialog, position < 0 ? "new-tab" : "modify-tab");
      return int(mrOk);
    });
    EXPECT_EQ(form.ShowForEdit(recordSets, tabs, -1, position), mrCancel);
  }

  {
    TDialogScript script;
    script.Then([&](QDialog& dialog) -> int {
      auto& form = dynamic_cast<TCustWorkForm&>(dialog);
      // The Add box of the first field on offer.
      QListWidget* available = form.AvailListBox();
      EXPECT_GT(available->count(), 0);
      available->setCurrentRow(0);
      available->item(0)->setSelected(true);
      script.Then([&](QDialog& add) {
        ExpectCancelShownAndWorking(add, "add-column");
        return int(mrOk);
      });
      const int before = available->count();
      EXPECT_TRUE(form.AddButton()->isEnabled());
      form.AddButton()->click();
      EXPECT_EQ(available->count(), before) << "the cancelled Add moved the field";
      EXPECT_FALSE(form.ApplyButton()->isEnabled());
      ExpectCancelShownAndWorking(dialog, "customize-work-request");
      return int(mrOk);
    });
    EXPECT_EQ(ShowCustomizeWorkRequest(), mrCancel);
  }

  {
    TDialogScript script;
    script.Then([&](QDialog& dialog) {
      ExpectCancelShownAndWorking(dialog, "table-properties");
      return int(mrOk);
    });
    EXPECT_FALSE(EditTableProperties(tblStatus));
  }

  {
    TVeskTabControl strip;
    strip.SetStyle(0);
    TDialogScript script;
    script.Then([&](QDialog& dialog) {
      static_cast<TTabPropForm&>(dialog).LeftButton()->click();
      ExpectCancelShownAndWorking(dialog, "tab-display-settings");
      return int(mrOk);
    });
    ShowTabDisplaySettings(strip);
    EXPECT_EQ(strip.Style(), 0) << "the cancelled style stayed";
  }
}

}   // namespace
