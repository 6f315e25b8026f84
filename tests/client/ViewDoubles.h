// Test doubles of the view services: a condition tree whose filter dialog
// is a script, and services that record what the dialogs asked of them.
//
//   TRecordingViewServices Views;            // installed until it goes
//   Views.ConditionDialog = [](TFilteritem& c, bool isNew, bool& orChoice) {
//     c.Add("Open"); return true; };         // the filter dialog's answer
//   Views.OnSelectNames = [](TVeskAddrBox& box) { box.AddAddress("jsmith"); };
#pragma once

#include "client/ViewServices.h"
#include "controls/RecipientBox.h"
#include "data/Filters.h"

#include <QPointer>

#include <functional>
#include <string>
#include <vector>

// The filter dialog's stand-in: gets the condition (a copy; a new one holds
// only its field name) and whether it is new, may set the OR choice, and
// returns whether the condition is kept (false: cancelled).
using TConditionDialog = std::function<bool(TFilteritem& condition, bool newItem, bool& asAlternative)>;

// The built-in tree with a scripted filter dialog; records every EditItem.
class TScriptCondition : public TTreeCondition {
 public:
  explicit TScriptCondition(QWidget* parent = nullptr) : TTreeCondition(parent) {}

  // Without a dialog every condition is kept as it is, joined by AND.
  TConditionDialog Dialog;
  struct TEdit {
    int Item;
    std::string Field;
    int Position;
  };
  std::vector<TEdit> Edits;

  bool EditItem(int item, const std::string& fieldName, int position) override {
    Edits.push_back({item, fieldName, position});
    return TTreeCondition::EditItem(item, fieldName, position);
  }

 protected:
  bool RunFilterDialog(TFilteritem& condition, bool newItem, bool& asAlternative) override {
    return Dialog ? Dialog(condition, newItem, asAlternative) : true;
  }
};

// Installs itself as the view services while it lives.
class TRecordingViewServices : public TViewServices {
 public:
  TRecordingViewServices() { InstallViewServices(this); }
  ~TRecordingViewServices() override { InstallViewServices(nullptr); }
  TRecordingViewServices(const TRecordingViewServices&) = delete;
  TRecordingViewServices& operator=(const TRecordingViewServices&) = delete;

  // Given to every condition tree made from now on.
  TConditionDialog ConditionDialog;
  // The trees made, newest last (null once destroyed).
  std::vector<QPointer<TScriptCondition>> Conditions;
  TScriptCondition* LastCondition() const { return Conditions.empty() ? nullptr : Conditions.back().data(); }

  struct TSelectNamesCall {
    int Options;
    int HelpContext;
    std::string Addresses;   // the box's recipients when called
  };
  std::vector<TSelectNamesCall> SelectNamesCalls;
  // What the picker does to the box (nothing when empty).
  std::function<void(TVeskAddrBox& box)> OnSelectNames;

  TVeskCondition* CreateCondition(QWidget* parent) override {
    auto* condition = new TScriptCondition(parent);
    condition->Dialog = ConditionDialog;
    Conditions.emplace_back(condition);
    return condition;
  }
  void SelectNames(TVeskAddrBox& box, int options, int helpContext) override {
    SelectNamesCalls.push_back({options, helpContext, box.GetAddresses()});
    if (OnSelectNames) OnSelectNames(box);
  }

  // The detail reports asked for, in order; OnDetailReport runs during each
  // one (a test may throw from it, as a failing report does).
  struct TDetailReport {
    TDataSet* Table;
    TDetailViewRequest Request;
  };
  std::vector<TDetailReport> DetailReports;
  std::function<void(TDataSet& table, const TDetailViewRequest& request)> OnDetailReport;
  void RunDetailReport(TDataSet& table, const TDetailViewRequest& request) override {
    DetailReports.push_back({&table, request});
    if (OnDetailReport) OnDetailReport(table, request);
  }
};
