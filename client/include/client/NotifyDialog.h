// The "Notification Properties" dialog: one notification rule's mail
// subject, whether the work request's title is appended, its recipients and
// its condition tree. The user options open it for a new rule and to modify
// one. Only a user allowed to edit (the System group) changes anything;
// others see the rule read-only. The condition tree comes from the view
// services (ViewServices.h) and holds copies of the rule's conditions, so
// Cancel leaves the rule exactly as it was.
#pragma once

#include "data/StringList.h"

#include <QDialog>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QCheckBox;
class QLabel;
class QListWidgetItem;
class QMimeData;
class QPushButton;
class TDataSet;
class TDlgButtonPanel;
class TMyAppUtils;
class TRules;
class TVeskAddrBox;
class TVeskCondition;
class TVeskEdit;
class TVeskListBox;
class TVeskNotify;
class TVeskPermission;

// The name picker of the "Send To..." button: edits the box's tokens.
using TSelectNamesProc = std::function<void(TVeskAddrBox& box, int options, int helpContext)>;

// The options the user options pass to the name picker for a rule's
// recipients (the people and the four role entries, with a mail-address
// column) and its help context.
inline constexpr int NotifySelectNamesOptions = 3;
inline constexpr int NotifySelectNamesHelp = 798;

// The mime type of a field dragged from "Available Columns" (the field's
// name as UTF-8) and of a condition dragged in the tree (its item number).
inline constexpr const char* NotifyFieldMimeType = "application/x-kestro-field";
inline constexpr const char* NotifyConditionMimeType = "application/x-kestro-condition";

class TNotifyForm : public QDialog {
  Q_OBJECT
 public:
  static constexpr int HelpContext = 794;

  // The recipients' people (login ids) and the role labels ("label=field"
  // lines) are copied. workRequests: the table whose fields the conditions
  // test (not owned, may be null).
  TNotifyForm(QWidget* parent, bool mayEdit, TSelectNamesProc selectNames, const std::vector<std::string>& people,
              const TStringList& roleLabels, TDataSet* workRequests);
  ~TNotifyForm() override;

  // Shows the rule (null for a new one) in the controls.
  void LoadRule(const TVeskNotify* rule);
  // Writes the controls into the rule: subject, recipients, append title,
  // and the tree's conditions with their levels.
  void SaveRule(TVeskNotify& rule) const;

  // ---- the parts of the dialog, for its owner and tests ----
  TVeskEdit* SubjectEdit() const { return FSubjectEdit; }
  QCheckBox* AppendTitleCheck() const { return FAppendTitleCheck; }
  TVeskAddrBox* MailToMemo() const { return FMailToMemo; }
  TVeskListBox* FieldList() const { return FFieldList; }
  TVeskCondition* Condition() const { return FCondition; }
  QPushButton* OKButton() const { return FOKBtn; }
  bool MayEdit() const { return FMayEdit; }
  bool ConditionsChanged() const { return FConditionsChanged; }

  // The recipient tokens that are neither addresses, role tokens nor known
  // people (lower-cased, in order).
  std::vector<std::string> UnknownRecipients() const;
  // Selects the field of that name in "Available Columns"; false when the
  // list does not offer it.
  bool SelectField(const std::string& fieldName);
  // Recomputes the enabled state of the buttons.
  void UpdateButtons();

  // Drag and drop onto the tree: a field becomes a new condition at the
  // item under the point (the end when none); a condition moves below the
  // item under the point. Returns whether the drop was taken. point is in
  // the coordinates of the tree's drop widget.
  bool DropOnConditions(const QMimeData& data, const QPoint& point);
  // A condition dropped on "Available Columns" is deleted.
  bool DropOnFieldList(const QMimeData& data);
  // The data a drag from the field list (the selected field) or from the
  // tree (the selected condition) carries; null when nothing is selected.
  std::unique_ptr<QMimeData> FieldDragData() const;
  std::unique_ptr<QMimeData> ConditionDragData() const;

 public slots:
  void accept() override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void AddConditionClick();
  void ModifyClick();
  void RemoveClick();
  void ClearClick();
  void SendToClick();
  void HelpClick();
  void ConditionChanged();
  void StartDrag(std::unique_ptr<QMimeData> data);
  std::string SelectedField() const;
  void ArrangeControls();

  bool FMayEdit = false;
  TSelectNamesProc FSelectNames;
  TStringList FPeople;
  TDataSet* FWorkRequests = nullptr;
  std::unique_ptr<TMyAppUtils> FServices;
  std::string FOrigSubject;
  std::string FOrigMailTo;
  bool FOrigAddTitle = true;
  bool FConditionsChanged = false;
  QPoint FDragStart;
  QObject* FDragSource = nullptr;

  QLabel* FSubjectLabel = nullptr;
  TVeskEdit* FSubjectEdit = nullptr;
  QCheckBox* FAppendTitleCheck = nullptr;
  QPushButton* FSendToBtn = nullptr;
  TVeskAddrBox* FMailToMemo = nullptr;
  QLabel* FFieldLabel = nullptr;
  TVeskListBox* FFieldList = nullptr;
  QLabel* FConditionLabel = nullptr;
  TVeskCondition* FCondition = nullptr;
  QPushButton* FAddBtn = nullptr;
  QPushButton* FModifyBtn = nullptr;
  QPushButton* FRemoveBtn = nullptr;
  QPushButton* FClearBtn = nullptr;
  TDlgButtonPanel* FButtonPanel = nullptr;
  QPushButton* FOKBtn = nullptr;
  QPushButton* FCancelBtn = nullptr;
  QPushButton* FHelpBtn = nullptr;
};

// Edits one rule in the dialog, shown modally (ExecModal). With a rule, the
// rule itself is changed on OK and returned; without one, a new rule is made
// on OK, appended to newRules (the options dialog owns it) and returned.
// Cancel returns null and changes nothing. mayEdit: the user is in the
// System group; selectNames: the name picker (empty: "Send To..." and the
// recipients stay read-only); people: the known login ids; roleLabels: the
// recipient box's Aliases. optionsForm is the parent; permission and
// fieldRules may be null.
TVeskNotify* EditNotification(QWidget* optionsForm, TVeskPermission* permission, TRules* fieldRules, bool mayEdit,
                              TSelectNamesProc selectNames, const std::vector<std::string>& people,
                              const TStringList& roleLabels, TDataSet* workRequests, TVeskNotify* rule,
                              std::vector<std::unique_ptr<TVeskNotify>>& newRules);
