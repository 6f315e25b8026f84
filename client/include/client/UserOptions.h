// The user options dialog: a person's password, where his view tabs come
// from, his mail kinds and SMTP server, the notification rules and whether
// he receives them, his print, mail and notification templates, and his
// popup hints. A category list on the left chooses one of six pages.
//
// Per-person values go to the person's People row (_Password, _Profile,
// _Profile_Info, _Profile_Type) and settings memo (_Settings); values for all
// users go to the shared settings (SystemSettings).
//
// OK first runs every check (SMTP server, passwords, tab file) and only then
// writes, the People row in one post. The shared notification rules and their
// Enabled switch are written only by a user of the System group; others write
// only their own choices and the change stamp. The program's own mail and
// template settings follow the dialog only when the person is the logged-in
// user. The person is found through a cursor of the dialog's own, so the
// caller's People index and range stay as they were; the dialog that posts
// the row itself writes it through the lookup rows' save (LookupSave.h).
#pragma once

#include "data/Globals.h"
#include "data/MailInfo.h"
#include "data/StringList.h"
#include "platform/DialogService.h"
#include "requests/RequestSession.h"   // MayEditPerson

#include <QDialog>

#include <memory>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QListWidget;
class QPushButton;
class QRadioButton;
class QStackedWidget;
class QTreeWidgetItem;
class TDlgButtonPanel;
class TField;
class TLookupRowSaver;
class TInfoGrid;
class TIniMemo;
class TTable;
class TVeskEdit;
class TVeskListView;
class TVeskNotifications;
class TVeskNotify;

// What the dialog tells its caller after it closed.
struct TOptionsResult {
  // False when the person was not found ("Invalid Login" was shown).
  bool Shown = false;
  // mrOk or mrCancel.
  int ModalResult = 0;
  // The logged-in user's tab source, tab file or private tab text changed:
  // the caller reloads the tabs.
  bool TabSourceChanged = false;
};

// Opens the options of a person: loginId empty for the logged-in user. With
// postFlag every change of the People row is posted; without it the row is
// left in edit state for the caller (the people window) to post, and the
// caller's table must then be positioned on the person or hold him in its
// current index and range.
TOptionsResult ShowOptionsDialog(TTable& people, const std::string& loginId = std::string(), bool postFlag = true);

// MayEditPerson (whether the user may edit a person) is the work-request
// layer's (requests/RequestSession.h).


// Writes the template keys the dialog owns, in their order, to section
// Templates: PrintTemplate, MailTemplate, MailImages, MailAttach,
// NotifyTemplate, NotifyImages (always 0), NotifyAttach.
void WriteTemplateKeys(TIniMemo& memo, const TemplateInfoType& info);

// The page order of the category list.
enum TOptionsPage : int { opPassword = 0, opTabSettings, opMailSetup, opNotices, opTemplates, opHints };

class TOptsForm : public QDialog {
  Q_OBJECT
 public:
  TOptsForm(TTable& people, const std::string& loginId, bool postFlag, QWidget* parent = nullptr);
  ~TOptsForm() override;

  // Finds the person and loads his settings; false ("Invalid Login" shown)
  // when there is no active person with the login id.
  bool Prepare();
  const std::string& LoginId() const { return FLoginId; }
  bool TabSourceChanged() const { return FTabSourceChanged; }
  // Anything changed, so OK would write.
  bool AnythingChanged();
  // The page shown (TOptionsPage).
  int CurrentPage() const;
  void SelectPage(int page);

 protected:
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void done(int result) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // ---- building ----
  void BuildForm();
  QWidget* BuildPasswordPage();
  QWidget* BuildTabPage();
  QWidget* BuildMailPage();
  QWidget* BuildNoticesPage();
  QWidget* BuildTemplatesPage();
  QWidget* BuildHintPage();
  void LayoutNoticesPage();
  void SizeRuleColumns();

  // ---- the person ----
  // The person's row: the caller's table when it stands on him, else the
  // dialog's own cursor found on the active index. Null when not found.
  TTable* FindPerson();
  void LoadSettings();
  void LoadTabPage();

  // ---- state ----
  void UpdateCaption();
  void UpdateStates();
  // A new password is typed that may be saved (the stored hash is checked
  // only at OK, once: it is slow by design).
  bool PasswordCandidate() const;
  // The typed password differs from the stored one (verified against the
  // salted hash), or there is none stored.
  bool PasswordToSave() const;
  bool HintsChanged() const;
  bool MailChanged() const;
  bool TemplatesChanged() const;
  bool NoticesChanged() const;
  bool TabsChanged() const;
  int TabSource() const;
  // Whether the choice on the tab page makes the logged-in user's tabs load
  // again (another source, another own file, other private tabs).
  bool TabsReload(const std::string& tabPath) const;
  std::string TabPath() const;
  // The load or save dialog of a tab-settings file, starting at the path shown.
  TFileDialogRequest TabFileRequest(const std::string& caption) const;
  void FillInfoGrid();
  TemplateInfoType PageTemplates() const;
  void PageMail(TVeskMailInfo& info) const;
  // The server text of the Mail Settings page refused by the label of its
  // box (the page shown, the box focused, the text kept); false when it was.
  bool CheckSMTPServer(const std::string& server);

  // ---- rules ----
  void FillRuleList();
  QTreeWidgetItem* AddRuleItem(TVeskNotify* rule);
  void ShowRuleItem(QTreeWidgetItem* item);
  TVeskNotify* RuleOf(QTreeWidgetItem* item) const;
  // Runs the notification dialog on a rule copy, or for a new rule (null);
  // the rule edited, a new one owned by the dialog, or null when cancelled.
  TVeskNotify* EditRule(TVeskNotify* rule);
  void NewRule();
  void ModifyRule();
  void RemoveRule();
  void MoveRule(int step);
  void FocusChanged(QWidget* old, QWidget* now);

  // ---- commands ----
  void ClearPasswordClick();
  void LoadFromFileClick();
  void SaveToFileClick();
  void MailDefaultClick();
  void TemplateDefaultClick();
  void HelpClick();
  void OKClick();
  // The checks of OK, in order; false when one refused (its message shown).
  // tabPath gets the tab file path to store.
  bool CheckBeforeWrite(std::string& tabPath);

  TTable& FPeople;
  std::unique_ptr<TTable> FCursor;   // the person found apart from the caller's table
  // The lookup rows' save on the cursor: another administrator's save or
  // delete of the row meanwhile is met in words.
  std::unique_ptr<TLookupRowSaver> FRowSaver;
  TTable* FRow = nullptr;
  std::string FGivenLoginId;
  std::string FLoginId;
  bool FPostFlag;
  bool FFound = false;
  bool FIsSelf = false;
  bool FMayEdit = false;
  bool FMayChange = false;
  bool FSystem = false;
  bool FGuest = false;
  bool FLoading = false;
  bool FTabSourceChanged = false;

  std::unique_ptr<TIniMemo> FMemo;   // the person's settings memo as loaded
  bool FLoadedHints[3] = {true, true, true};
  bool FLoadedMailPrivate = false;
  bool FLoadedTemplatePrivate = false;
  TVeskMailInfo FLoadedMail;           // the person's own mail settings
  TemplateInfoType FLoadedTemplates;   // the person's own template settings
  std::string FStoredPassword;
  bool FPasswordCleared = false;
  int FStoredSource = tfDefaultFile;
  std::string FStoredPath;
  std::string FStoredPrivateText;
  std::string FPrivateText;
  bool FPathShown = false;

  std::unique_ptr<TVeskNotifications> FNotify;   // the rules and the person's choices
  std::vector<std::unique_ptr<TVeskNotify>> FRuleCopies;
  bool FRulesReadable = true;   // false: the stored rules could not be read
  bool FLoadedActive = true;
  bool FLoadedEnabled = false;
  bool FListChanged = false;
  TStringList FPeopleList;
  TStringList FRoleLabels;
  bool FPeopleLoaded = false;
  std::string FTemplateFolder;
  bool FTemplateFolderFound = true;

  // ---- widgets ----
  QListWidget* FItemList = nullptr;
  QStackedWidget* FNotebook = nullptr;
  TInfoGrid* FInfoGrid = nullptr;
  TDlgButtonPanel* FButtons = nullptr;
  QPushButton* FOKBtn = nullptr;
  QPushButton* FCancelBtn = nullptr;
  QPushButton* FHelpBtn = nullptr;
  // password page
  TVeskEdit* FNewPassword = nullptr;
  TVeskEdit* FConfirmPassword = nullptr;
  QPushButton* FClearPasswordBtn = nullptr;
  // tab page
  QLabel* FTabSourceLabel = nullptr;
  QRadioButton* FDefaultTabs = nullptr;
  QRadioButton* FPrivateTabs = nullptr;
  QRadioButton* FFileTabs = nullptr;
  TVeskEdit* FTabPath = nullptr;
  QPushButton* FLoadFileBtn = nullptr;
  QPushButton* FSaveFileBtn = nullptr;
  // mail page
  QWidget* FMailInfoHost = nullptr;
  QCheckBox* FMailPrivate = nullptr;
  QLabel* FMailTypeLabel = nullptr;
  QComboBox* FMailType = nullptr;
  QLabel* FNotifyTypeLabel = nullptr;
  QComboBox* FNotifyType = nullptr;
  QLabel* FSMTPServerLabel = nullptr;
  TVeskEdit* FSMTPServer = nullptr;
  QPushButton* FMailDefaultBtn = nullptr;
  // notices page
  QWidget* FNoticesPage = nullptr;
  QCheckBox* FSendNotify = nullptr;
  QCheckBox* FReceiveNotify = nullptr;
  TVeskListView* FRuleList = nullptr;
  QPushButton* FNewRuleBtn = nullptr;
  QPushButton* FModifyRuleBtn = nullptr;
  QPushButton* FRemoveRuleBtn = nullptr;
  QPushButton* FMoveUpBtn = nullptr;
  QPushButton* FMoveDownBtn = nullptr;
  // templates page
  QWidget* FTemplateInfoHost = nullptr;
  QCheckBox* FTemplatePrivate = nullptr;
  QLabel* FPrintTemplateLabel = nullptr;
  QComboBox* FPrintTemplate = nullptr;
  QLabel* FMailTemplateLabel = nullptr;
  QComboBox* FMailTemplate = nullptr;
  QLabel* FNotifyTemplateLabel = nullptr;
  QComboBox* FNotifyTemplate = nullptr;
  QCheckBox* FSendImages = nullptr;
  QCheckBox* FMailAttach = nullptr;
  QCheckBox* FNotifyAttach = nullptr;
  QLabel* FTemplateFolderNote = nullptr;
  QPushButton* FTemplateDefaultBtn = nullptr;
  // hint page
  QCheckBox* FToolBarHints = nullptr;
  QCheckBox* FFieldHints = nullptr;
  QCheckBox* FLongHints = nullptr;
};
