// The Help buttons of the client's dialogs all go through BindHelpButton:
// without help installed (no help file ships) each one is disabled, as System
// Information's is, rather than answering "Help is not installed"; with help
// installed each one is enabled.
#include "../controls/HelpButtons.h"
#include "ClientFixture.h"

#include "client/AttachPaths.h"
#include "client/FormLayout.h"
#include "client/NotifyDialog.h"
#include "client/RequestDialogs.h"
#include "client/RequireForm.h"
#include "client/TabDialogs.h"
#include "controls/AppHandlers.h"
#include "data/StringList.h"

#include <QAbstractButton>
#include <QDialog>

#include <functional>
#include <memory>

namespace {

class HelpButtonsTest : public ClientFixture {};

TEST_F(HelpButtonsTest, EveryDialogsHelpButtonIsEnabledOnlyWithHelpInstalled) {
  TStringList roles;
  ExpectHelpButtonsFollowTheHelp({
      {"Notification Properties",
       [&] {
         return std::make_unique<TNotifyForm>(nullptr, true, nullptr, std::vector<std::string>{}, roles, nullptr);
       }},
      {"New Attachment", [] { return std::make_unique<TAttachDialog>(); }},
      {"Date Information", [] { return std::make_unique<TDateInfoForm>(nullptr); }},
      {"Change Attachment Paths", [] { return std::make_unique<TChangeAttachPathForm>(); }},
      {"Requirement", [] { return std::make_unique<TRequireForm>(); }},
      {"New Tab", [] { return std::make_unique<TNewTabForm>(); }},
      {"Tab Properties", [] { return std::make_unique<TTabPropForm>(); }},
      {"Add Column", [] { return std::make_unique<TAddColForm>("Title", 0, 0); }},
  });
}

}   // namespace
