// The Help buttons of the view windows' dialogs (Filter, Find, Select Names)
// go through BindHelpButton: disabled without help installed, enabled with it.
#include "../../controls/HelpButtons.h"
#include "../../client/ClientFixture.h"
#include "controls/AppHandlers.h"
#include "views/CrossTabForm.h"
#include "views/FilterDefForm.h"
#include "views/QuickSearchForm.h"
#include "views/SelNames.h"

#include <QAbstractButton>
#include <QDialog>

#include <functional>
#include <memory>

namespace {

class ViewHelpButtonsTest : public ClientFixture {};

TEST_F(ViewHelpButtonsTest, EveryDialogsHelpButtonIsEnabledOnlyWithHelpInstalled) {
  ASSERT_FALSE(HelpAvailable());
  const struct {
    const char* Name;
    std::function<std::unique_ptr<QDialog>()> Make;
  } dialogs[] = {
      {"Filter", [] { return CreateFilterDefForm(nullptr, "Filter", nullptr); }},
      {"Find", [] { return std::make_unique<TQuickSearchForm>(); }},
      {"Select Names", [] { return std::make_unique<TSelNamesForm>(nullptr, 0, 0); }},
  };
  for (bool installed : {false, true}) {
    THelpHandler previous;
    if (installed) previous = SetHelpHandler([](int) {});
    for (const auto& d : dialogs) {
      std::unique_ptr<QDialog> dialog = d.Make();
      const std::vector<QAbstractButton*> buttons = HelpButtons(*dialog);
      EXPECT_FALSE(buttons.empty()) << d.Name;
      for (QAbstractButton* button : buttons)
        EXPECT_EQ(button->isEnabled(), installed) << d.Name << (installed ? " with help" : " without help");
    }
    if (installed) SetHelpHandler(previous);
  }
}

}   // namespace
