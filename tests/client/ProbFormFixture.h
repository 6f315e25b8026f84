// The fixture of the work-request window's tests: the relation fixture's
// database and host with the form rules in place; the window is freed after
// each test.
#pragma once

#include "RelationFixture.h"

#include "client/ProbForm.h"
#include "controls/RuleControl.h"

#include <memory>
#include <string>

class ProbFormFixture : public RelationFixture {
 protected:
  std::unique_ptr<TRuleControl> Rules;

  void SetUp() override {
    RelationFixture::SetUp();
    Rules = std::make_unique<TRuleControl>(Db());
    Rules->SetPermission(&Host.Perm);
    Rules->SetLookupCache(&Host.Cache);
    Host.Rules = Rules.get();
  }
  void TearDown() override {
    FreeProbForm();
    Host.Rules = nullptr;
    Rules.reset();
    RelationFixture::TearDown();
  }
  // The single window on that id ("-1" a new request), shown when asked.
  TProbForm& Open(const std::string& id, bool show = false) {
    OpenWorkRequest(nullptr, id, show);
    EXPECT_NE(TProbForm::Instance(), nullptr);
    return *TProbForm::Instance();
  }
};
