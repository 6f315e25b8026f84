// The view windows as the client's view services: the desktop program calls
// InstallViewWindows once at start-up, after which the client's windows reach
// the real Detail view (and the other view windows that hook in here) through
// ViewServices(). The built-in services of the client stay for tests.
//
// InstallViewWindows also makes the Detail view the writer of exported
// detail documents (SaveDetailDocument) and the sender of notification mails
// (RequestMailRunner: mode dmNotify, no dialog: the Detail view makes the
// document and the program's mail queue sends it, so the save never waits
// for the mail server; while the template folder holds no template at all,
// the notification goes to the mail queue as the notification list would
// send it).
#pragma once

#include "client/ViewServices.h"

class TViewWindowServices : public TViewServices {
 public:
  // The Detail view over the dataset. For the work-request table (Log): the
  // print view, the edit routine that opens the request, and the target
  // "Log" + id for Send To > Application and Clipboard. For any other table
  // (a lookup table, Rules): the information view with the lookup window as
  // edit routine.
  void RunDetailView(TDataSet& table, const std::string& tableName, const std::string& record, int mode,
                     const std::string& title) override;
  // The Detail view as the caller asks for it: its flags, edit routine and
  // target as given.
  void RunDetailReport(TDataSet& table, const TDetailViewRequest& request) override;
  // List and Crosstab windows and the filter dialog; Report, Chart, Data
  // Properties and the quick search while the list windows' commands have
  // them (TListWindowCommands).
  bool Provides(TViewWindow window) const override;
  void OpenList(TFilterTable& view, const std::string& title, QWidget* button) override;
  void OpenCrosstab(TFilterTable& view, QWidget* button) override;
  // The list file as a List window writes it (WriteViewFile).
  void SaveListFile(const std::string& path, TFilterTable& view) override;
  void OpenChartView(TFilterTable& view, const std::string& title) override;
  // A report window over the view or crosstab (TListWindowCommands).
  void OpenReportView(TFilterTable& table, const std::string& title, QWidget* button, int orientation,
                      bool show) override;
  void ShowDataProperties(QWidget* owner, const std::string& caption, TFilterTable& view, int page) override;
  void DataPropertiesScanning(QWidget* owner, bool scanning) override;
  void RefreshDataProperties(QWidget* owner, const std::string& caption, TFilterTable& view) override;
  void CloseDataProperties() override;
  void ShowQuickSearch(QWidget* owner, TFilterTable& view) override;
  // The condition tree over the outline control with the "Filter" dialog
  // (TVeskConditionTree), the views' description of a condition and the
  // dialog for the header menu's Add Filter.
  TVeskCondition* CreateCondition(QWidget* parent) override;
  std::string DescribeFilterItem(const TFilteritem& item) override;
  bool AddViewFilter(TFilterTable& view, const std::string& fieldName, QWidget* owner) override;
  // The "Select Names" picker (TSelNamesForm).
  void SelectNames(TVeskAddrBox& box, int options, int helpContext) override;
};

// The services object the program installs (one for the program).
TViewWindowServices& ViewWindowServices();
// Installs the view windows into the client (see the unit comment). A second
// call changes nothing.
void InstallViewWindows();
