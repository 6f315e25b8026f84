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
  ExpectHelpButtonsFollowTheHelp({
      {"Filter", [] { return CreateFilterDefForm(nullptr, "Filter", nullptr); }},
      {"Find", [] { return std::make_unique<TQuickSearchForm>(); }},
      {"Select Names", [] { return std::make_unique<TSelNamesForm>(nullptr, 0, 0); }},
  });
}

}   // namespace
