// The user options dialog: finding the person, loading his settings, the
// set-as-default commands, and OK (every check first, then the writes).
#include "client/UserOptions.h"

#include "requests/LookupSave.h"

#include "UserOptionsImpl.h"

#include "client/ClientHost.h"
#include "client/ClientServices.h"
#include "client/NotifyDialog.h"
#include "client/ViewServices.h"
#include "controls/Edits.h"
#include "controls/VeskForm.h"
#include "data/Bookkeeping.h"
#include "data/Crypt.h"
#include "data/DBIutils.h"
#include "data/IniMemo.h"
#include "data/KestroDB.h"
#include "data/MailText.h"
#include "data/MsgBox.h"
#include "data/Shutdown.h"
#include "data/VeskLookupCache.h"
#include "data/FilterTable.h"
#include "data/VeskNotify.h"
#include "data/VeskPerm.h"
#include "data/VeskTrace.h"
#include "data/VeskUtil.h"
#include "engine/Table.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QLabel>
#include <QRadioButton>
#include <QTreeWidget>

using namespace useroptions;

namespace {

// What one OK writes, worked out before anything is written.
struct TOptionChanges {
  bool Hints = false;
  bool Mail = false;
  bool Templates = false;
  bool Notices = false;
  bool Tabs = false;
  bool ClearPassword = false;
  bool SavePassword = false;
};

}   // namespace

// ---- finding the person --------------------------------------------------------

TTable* TOptsForm::FindPerson() {
  if (!FPeople.Active() || FPeople.FieldCount() == 0) return nullptr;
  const bool editing = FPeople.State() == dsEdit || FPeople.State() == dsInsert;
  if (!FPostFlag && (editing || FPeople.HasCurrentRecord()) && SameText(FPeople.Fields(0).AsString(), FLoginId))
    return &FPeople;
  if (FLoginId.empty()) return nullptr;
  if (!FPostFlag) {
    // The caller posts the row itself, so it must be his row: look in his
    // table as it is (its index and range stay).
    if (editing) return nullptr;
    if (FPeople.Locate(FPeople.Fields(0).FieldName(), {TValue(FLoginId)}, loCaseInsensitive)) return &FPeople;
    return nullptr;
  }
  // A cursor of our own on the active people, so the caller's index, range
  // and position stay as they are.
  if (!FCursor) {
    if (!FPeople.Database()) return nullptr;
    FCursor = std::make_unique<TTable>(FPeople.Database());
    FCursor->Name = "OptionsPeople";
    FCursor->SetTableName(FPeople.TableName());
    FCursor->SetIndexName(idxAll);
    FRowSaver = std::make_unique<TLookupRowSaver>(*FCursor);
    FRowSaver->SetLookup(tblPeople, 0);
    FRowSaver->Label = [] { return std::string("People"); };
    FCursor->Open();
  } else if (FCursor->State() == dsBrowse) {
    FCursor->Refresh();
  } else {
    FCursor->Cancel();
  }
  if (FCursor->FindKey({TValue(0), TValue(FLoginId)})) return FCursor.get();
  return nullptr;
}

bool TOptsForm::Prepare() {
  TVeskPermission* permission = ClientHost().Permission();
  FSystem = permission && permission->HasRight(vrEditRules);
  FGuest = !permission || permission->Level() < 0;
  FLoginId = FGivenLoginId.empty() ? LoginInfo.UserName : FGivenLoginId;
  FNewPassword->clear();
  FConfirmPassword->clear();
  try {
    if (FPeople.Active() && FPeople.State() == dsBrowse) FPeople.Refresh();
    FRow = FindPerson();
  } catch (const std::exception& error) {
    WriteTrace("Options", std::string("Cannot read the people table: ") + error.what());
    FRow = nullptr;
  }
  if (!FRow) {
    ShowMsgBox("Invalid Login", "Invalid Login: " + FLoginId, mtError, 0, mbOK);
    return false;
  }
  FFound = true;
  FIsSelf = !LoginInfo.UserName.empty() && SameText(FLoginId, LoginInfo.UserName);
  const TField* group = FRow->FindField(fldPerm);
  FMayEdit = MayEditPerson(FLoginId, group ? group->AsString() : std::string());
  FMayChange = FMayEdit && !FGuest && FPeople.CanModify() && FRow->CanModify();
  const TField* password = FRow->FindField(fldPassword);
  FStoredPassword = password ? password->AsString() : std::string();
  FPasswordCleared = false;

  FLoading = true;
  LoadSettings();
  LoadTabPage();
  FLoading = false;
  FLoginId = UpperCase(FLoginId);
  SelectPage(opPassword);
  UpdateCaption();
  UpdateStates();
  return true;
}

void TOptsForm::LoadSettings() {
  TIniMemo& shared = SharedSettings();
  FMemo = std::make_unique<TIniMemo>();
  if (const TField* settings = FRow->FindField(fldSettings)) FMemo->LoadFromText(settings->AsString());

  // Private settings the person has not chosen yet start from the shared
  // ones: checking "Use Private Settings" shows what is in use.
  FLoadedTemplatePrivate = FMemo->ReadBool(TemplatesSection, PrivateKey, false);
  FLoadedMailPrivate = FMemo->ReadBool(MailSection, MailPrivateKey, false);

  // Templates: the person's keys with the defaults; the combos list the
  // template folder's files, and a stored name the folder lacks stays.
  ReadTemplateInfo(FLoadedTemplatePrivate ? *FMemo : shared, FLoadedTemplates);
  FTemplateFolder = PrintTemplateDir;
  TStringList files;
  FTemplateFolderFound = !FTemplateFolder.empty() && ViewServices().ListTemplateFiles(files, FTemplateFolder);
  for (QComboBox* combo : {FPrintTemplate, FMailTemplate, FNotifyTemplate}) {
    combo->clear();
    for (const auto& file : files) combo->addItem(Q(file));
  }
  auto select = [](QComboBox* combo, const std::string& name) {
    int index = combo->findText(Q(name), Qt::MatchFixedString);
    if (index < 0 && !name.empty()) {
      combo->addItem(Q(name));
      index = combo->count() - 1;
    }
    combo->setCurrentIndex(index);
  };
  select(FPrintTemplate, FLoadedTemplates.PrintTemplate);
  select(FMailTemplate, FLoadedTemplates.MailTemplate);
  select(FNotifyTemplate, FLoadedTemplates.NotifyTemplate);
  FSendImages->setChecked(FLoadedTemplates.MailImages);
  FMailAttach->setChecked(FLoadedTemplates.MailAttach);
  FNotifyAttach->setChecked(FLoadedTemplates.NotifyAttach);
  // What the page shows is what counts as loaded (a name differing only in
  // letter case is not a change).
  FLoadedTemplates.PrintTemplate = S(FPrintTemplate->currentText());
  FLoadedTemplates.MailTemplate = S(FMailTemplate->currentText());
  FLoadedTemplates.NotifyTemplate = S(FNotifyTemplate->currentText());
  FTemplateFolderNote->setVisible(!FTemplateFolderFound);
  FTemplateFolderNote->setText(FTemplateFolder.empty() ? QString("No template folder is set.")
                                                       : "Template folder not found: " + Q(FTemplateFolder));

  // Mail: the person's own settings, out-of-range kinds shown as the default.
  FLoadedMail.LoadFromIni(FLoadedMailPrivate ? *FMemo : shared);
  const int mailType = FLoadedMail.MailType() >= 0 && FLoadedMail.MailType() <= mtSMTP ? FLoadedMail.MailType() : 1;
  const int notifyType =
      FLoadedMail.NotifyType() >= mtMAPI && FLoadedMail.NotifyType() <= mtSMTP ? FLoadedMail.NotifyType() - 1 : 0;
  FMailType->setCurrentIndex(mailType);
  FNotifyType->setCurrentIndex(notifyType);
  FSMTPServer->setText(Q(FLoadedMail.SMTPServer()));
  FLoadedMail.SetMailType(mailType);
  FLoadedMail.SetNotifyType(notifyType + 1);

  FTemplatePrivate->setChecked(FLoadedTemplatePrivate);
  FMailPrivate->setChecked(FLoadedMailPrivate);

  // Notifications: the shared rules and this person's choices. Rules that
  // cannot be read are shown as none and can be changed by nobody here, so
  // an OK never writes an empty list over them.
  try {
    FNotify->LoadFromIni(shared);
    FNotify->LoadUserState(*FMemo);
    FRulesReadable = true;
  } catch (const std::exception& error) {
    FRulesReadable = false;
    FNotify->ClearItems();
    ShowMsgBox("Notification Rules",
               std::string("The notification rules cannot be read:\r\r") + error.what() +
                   "\r\rThey cannot be changed until the shared settings are repaired.",
               mtWarning, 0, mbOK);
  }
  FLoadedEnabled = FNotify->Enabled();
  FLoadedActive = FNotify->Active();
  FSendNotify->setChecked(FLoadedEnabled);
  FReceiveNotify->setChecked(FLoadedActive);
  FillRuleList();
  FListChanged = false;

  FLoadedHints[0] = FMemo->ReadBool(HintSection, "ToolBarHints", true);
  FLoadedHints[1] = FMemo->ReadBool(HintSection, "FieldHints", true);
  FLoadedHints[2] = FMemo->ReadBool(HintSection, "LongHints", true);
  FToolBarHints->setChecked(FLoadedHints[0]);
  FFieldHints->setChecked(FLoadedHints[1]);
  FLongHints->setChecked(FLoadedHints[2]);
}

void TOptsForm::LoadTabPage() {
  const TField* typeField = FRow->FindField(fldProfileType);
  const TField* pathField = FRow->FindField(fldProfile);
  const TField* textField = FRow->FindField(fldProfileInfo);
  FStoredPath = pathField ? pathField->AsString() : std::string();
  FStoredPrivateText = textField ? textField->AsString() : std::string();
  FPrivateText = FStoredPrivateText;
  int source = typeField ? int(typeField->AsInteger() & 0x0F) : 0;
  // A source never set, with no file, is the default tabs (as at login).
  if (source != tfDefaultFile && source != tfPrivateMemo)
    source = FStoredPath.empty() && source != tfOwnFile ? tfDefaultFile : tfOwnFile;
  FStoredSource = source;
  FDefaultTabs->setChecked(source == tfDefaultFile);
  FPrivateTabs->setChecked(source == tfPrivateMemo);
  FFileTabs->setChecked(source == tfOwnFile);
  FPathShown = FFound && !FGuest;
  FTabPath->setText(FPathShown ? Q(FStoredPath) : QString());
}

// ---- set as default for all users ---------------------------------------------

void TOptsForm::MailDefaultClick() {
  if (!FSystem) return;
  TVeskMailInfo info;
  PageMail(info);
  if (!info.SMTPServer().empty() && !CheckSMTPServer(info.SMTPServer())) return;
  try {
    TIniMemo& shared = SharedSettings();
    TIniUpdate update(shared);
    shared.WriteInteger(MailSection, "MailType", info.MailType());
    shared.WriteInteger(MailSection, "NotifyType", info.NotifyType());
    shared.WriteString(MailSection, "SMTPServer", info.SMTPServer());
    update.Done();
  } catch (const std::exception& error) {
    ShowMsgBox("Settings Not Saved", std::string("Cannot save the mail settings.\r\r") + error.what(), mtError, 0,
               mbOK);
  }
  FillInfoGrid();
}

void TOptsForm::TemplateDefaultClick() {
  if (!FSystem) return;
  try {
    WriteTemplateKeys(SharedSettings(), PageTemplates());
  } catch (const std::exception& error) {
    ShowMsgBox("Settings Not Saved", std::string("Cannot save the template settings.\r\r") + error.what(), mtError, 0,
               mbOK);
  }
  FillInfoGrid();
}

// ---- OK ------------------------------------------------------------------------

bool TOptsForm::PasswordToSave() const {
  const std::string typed = S(FNewPassword->text());
  if (typed.empty()) return false;
  if (FStoredPassword.empty() || FPasswordCleared) return true;
  // The stored value is a salted hash: the typed password is checked
  // against it, never compared as text.
  return !VerifyPassword(typed, FStoredPassword);
}

bool TOptsForm::CheckSMTPServer(const std::string& server) {
  const std::string reason = SMTPServerRefusal(server);
  if (reason.empty()) return true;
  QString label = FSMTPServerLabel->text();
  label.remove('&');
  if (label.endsWith(':')) label.chop(1);
  SelectPage(opMailSetup);
  FSMTPServer->setFocus();
  ShowMsgBox("Invalid SMTP Server", RefusalText(S(label), server, reason), mtError, 0, mbOK);
  return false;
}

bool TOptsForm::CheckBeforeWrite(std::string& tabPath) {
  // The mail page: SMTP needs a server, and the server must be one.
  if (FMayEdit && FMailPrivate->isChecked()) {
    const bool smtp = FMailType->currentIndex() == mtSMTP || FNotifyType->currentIndex() + 1 == mtSMTP;
    const std::string server = TrimBlanks(S(FSMTPServer->text()));
    if (smtp && server.empty()) {
      SelectPage(opMailSetup);
      FSMTPServer->setFocus();
      ShowMsgBox("SMTP Server Required", "You must supply an SMTP server address.\r", mtError, 0, mbOK);
      return false;
    }
    if (!server.empty() && MailChanged() && !CheckSMTPServer(server)) return false;
  }

  // The password and its confirmation.
  if (FMayChange && PasswordCandidate() && PasswordToSave() && FConfirmPassword->text() != FNewPassword->text()) {
    SelectPage(opPassword);
    ShowMsgBox("Passwords Not Matching", "New password and confirm password do not match.", mtError, 0, mbOK);
    FNewPassword->setFocus();
    return false;
  }

  // The tab file: a full path to a file that exists; a local one is asked about.
  const int source = TabSource();
  tabPath = source == tfDefaultFile ? std::string() : TabPath();
  if (FMayChange && TabsChanged() && source == tfOwnFile && !tabPath.empty()) {
    const QFileInfo info(Q(tabPath));
    if (info.isRelative()) {
      SelectPage(opTabSettings);
      FTabPath->setFocus();
      ShowMsgBox("Invalid Tab Settings File", "The tab settings file must be given with its full path: " + tabPath,
                 mtError, 0, mbOK);
      return false;
    }
    if (!info.isFile()) {
      SelectPage(opTabSettings);
      FTabPath->setFocus();
      ShowMsgBox("File Not Found", "File not found: " + tabPath, mtError, 0, mbOK);
      return false;
    }
    if (!IsRemotePath(tabPath)) {
      SelectPage(opTabSettings);
      const int answer = ShowMsgBox("Not Networked File",
                                    "The path is not a network drive.\rThe tab settings may not be available when "
                                    "you log in from another computer.\rUse tab settings file: " +
                                        tabPath + "?",
                                    mtConfirmation, 0, mbOK | mbCancel);
      if (answer != mrOk) return false;
    }
    tabPath = ExpandUNCPath(tabPath);
  }
  return true;
}

bool TOptsForm::TabsReload(const std::string& tabPath) const {
  const int source = TabSource();
  return source != LoginInfo.TabSource || (source == tfOwnFile && tabPath != LoginInfo.ProfileFile) ||
         (source == tfPrivateMemo && FPrivateText != FStoredPrivateText);
}

void TOptsForm::OKClick() {
  if (!AnythingChanged()) {
    accept();
    return;
  }
  TTable* row = nullptr;
  try {
    row = FindPerson();
  } catch (const std::exception& error) {
    WriteTrace("Options", std::string("Cannot read the people table: ") + error.what());
  }
  if (!row) {
    ShowMsgBox("Invalid Login", "Cannot find user in people table: " + FLoginId, mtError, 0, mbOK);
    return;
  }
  FRow = row;

  // Every check comes before the first write.
  std::string tabPath;
  if (!CheckBeforeWrite(tabPath)) return;
  TOptionChanges changes;
  changes.Hints = HintsChanged();
  changes.Mail = MailChanged();
  changes.Templates = TemplatesChanged();
  changes.Notices = NoticesChanged();
  changes.Tabs = FMayChange && TabsChanged();
  const bool typedNothing = FNewPassword->text().isEmpty() && FConfirmPassword->text().isEmpty();
  changes.ClearPassword = FMayChange && FPasswordCleared && typedNothing;
  changes.SavePassword = FMayChange && PasswordCandidate() && PasswordToSave();
  if (!(changes.Hints || changes.Mail || changes.Templates || changes.Notices || changes.Tabs ||
        changes.ClearPassword || changes.SavePassword)) {
    accept();   // the current password typed again: nothing to save
    return;
  }

  // A change of the logged-in user's tab source reloads the main window's
  // tabs: changes made there and not saved yet are asked about first, as
  // closing the main window asks. Yes keeps them where the main window
  // would: the user's own tab file, or his private tabs (written with the
  // row below, unless the private tabs were just loaded from a file).
  bool keepTabsPrivately = false;
  std::string keptTabs;
  if (changes.Tabs && FIsSelf && TabsReload(tabPath)) {
    const TUnsavedTabs unsaved = ClientHost().UnsavedTabs();
    if (unsaved.Unsaved) {
      const int answer =
          ShowMsgBox("Confirm Save Tab Settings", unsaved.Question, mtConfirmation, 0, mbYes | mbNo | mbCancel);
      if (answer != mrYes && answer != mrNo) return;
      if (answer == mrYes) {
        if (unsaved.ToFile) {
          try {
            ClientHost().SaveTabsToFile(unsaved.File);
          } catch (const std::exception& error) {
            WriteTrace("Options", std::string("Cannot save the tab settings: ") + error.what());
            ShowMsgBox("Cannot Save Tab Settings",
                       "The tab settings could not be saved to " + unsaved.File + ":\r" + error.what() +
                           "\r\rThe options are not saved yet.",
                       mtError, 0, mbOK);
            return;
          }
        } else {
          keepTabsPrivately = true;
          keptTabs = ClientHost().TabSettingsText();
        }
      }
    }
  }

  // The rule list in its order, with the two switches.
  if (changes.Notices) {
    std::vector<const TVeskNotify*> rules;
    for (int i = 0; i < FRuleList->topLevelItemCount(); ++i)
      if (const TVeskNotify* rule = RuleOf(FRuleList->topLevelItem(i))) rules.push_back(rule);
    FNotify->AssignItems(rules);
    FNotify->SetActive(FReceiveNotify->isChecked());
    FNotify->SetEnabled(FSendNotify->isChecked());
  }

  // The person's row, in one post.
  const bool wasEditing = row->State() == dsEdit || row->State() == dsInsert;
  try {
    if (!wasEditing) row->Edit();
    if (changes.ClearPassword) row->FieldByName(fldPassword).SetAsString(std::string());
    if (changes.SavePassword) SetPasswordField(S(FNewPassword->text()), row->FieldByName(fldPassword));

    TField& settings = row->FieldByName(fldSettings);
    TIniMemo memo;   // the row's memo as it is now: only the changed sections are rewritten
    memo.LoadFromText(settings.AsString());
    bool memoChanged = false;
    if (changes.Hints) {
      memo.WriteInteger(HintSection, "ToolBarHints", FToolBarHints->isChecked() ? 1 : 0);
      memo.WriteInteger(HintSection, "FieldHints", FFieldHints->isChecked() ? 1 : 0);
      memo.WriteInteger(HintSection, "LongHints", FLongHints->isChecked() ? 1 : 0);
      memoChanged = true;
    }
    if (changes.Mail) {
      if (FMailPrivate->isChecked()) {
        TVeskMailInfo info;
        info.LoadFromIni(memo);
        PageMail(info);
        info.SaveToIni(memo);
      }
      memo.WriteInteger(MailSection, MailPrivateKey, FMailPrivate->isChecked() ? 1 : 0);
      memoChanged = true;
    }
    if (changes.Templates) {
      if (FTemplatePrivate->isChecked()) WriteTemplateKeys(memo, PageTemplates());
      memo.WriteInteger(TemplatesSection, PrivateKey, FTemplatePrivate->isChecked() ? 1 : 0);
      memoChanged = true;
    }
    if (changes.Notices) {
      FNotify->SaveUserState(memo);
      // Set whenever the memo holds an opt-out, so every program reads it.
      SetNotifyProfileBit(row->FieldByName(fldProfileType), *FNotify);
      memoChanged = true;
    }
    if (memoChanged) settings.SetAsString(memo.SaveToText());
    if (changes.Tabs) {
      row->FieldByName(fldProfile).SetAsString(tabPath);
      const bool loadedPrivately = TabSource() == tfPrivateMemo && FPrivateText != FStoredPrivateText;
      row->FieldByName(fldProfileInfo).SetAsString(keepTabsPrivately && !loadedPrivately ? keptTabs : FPrivateText);
      SetFieldBits(row->FieldByName(fldProfileType), TabSource(), 0x0F);
    }
    if (FPostFlag) row->Post();
  } catch (const EAbort&) {
    // Told by the lookup rows' save in words (the row deleted or changed
    // meanwhile and the person dropped his changes): nothing is stored.
    if (!wasEditing && (row->State() == dsEdit || row->State() == dsInsert)) row->Cancel();
    return;
  } catch (const std::exception& error) {
    if (!wasEditing && (row->State() == dsEdit || row->State() == dsInsert)) row->Cancel();
    WriteTrace("Options", std::string("Cannot save the options: ") + error.what());
    ShowMsgBox("Database Error", std::string("Cannot save the options.\r\r") + error.what(), mtError, 0, mbOK);
    return;
  }

  // The shared settings: the rules and their switch only from the System
  // group (anyone else holds a copy that may be stale); the change stamp from
  // everyone, so every program reads the people's choices again.
  if (changes.Notices) {
    TIniMemo& shared = SharedSettings();
    try {
      TIniUpdate update(shared);
      if (FSystem) {
        const bool receive = FNotify->Active();
        FNotify->SetActive(true);   // the rules are written whatever this person receives
        FNotify->SaveToIni(shared);
        FNotify->SetActive(receive);
      }
      FNotify->SetUpdated(ShutdownNow());
      FNotify->SaveUpdated(shared);
      update.Done();
    } catch (const std::exception& error) {
      WriteTrace("Options", std::string("Cannot save the notification settings: ") + error.what());
      ShowMsgBox("Settings Not Saved", std::string("Cannot save the notification settings.\r\r") + error.what(),
                 mtError, 0, mbOK);
      return;
    }
    if (FSystem)
      if (TVeskNotifications* common = ClientHost().CommonNotifications()) {
        try {
          common->LoadFromIni(shared);
        } catch (const std::exception& error) {
          WriteTrace("Options", std::string("Cannot reload the notification rules: ") + error.what());
        }
      }
  }

  // The program's own settings follow only the logged-in user's options.
  if (FIsSelf) {
    if (changes.Mail && MailInfo) {
      if (FMailPrivate->isChecked())
        PageMail(*MailInfo);
      else
        MailInfo->LoadFromIni(SharedSettings());
    }
    if (changes.Templates) {
      if (FTemplatePrivate->isChecked())
        TemplateInfo = PageTemplates();
      else
        ReadTemplateInfo(SharedSettings(), TemplateInfo);
    }
    if (changes.Hints) {
      ToolBarHints = FToolBarHints->isChecked();
      FieldHints = FFieldHints->isChecked();
      LongHints = FLongHints->isChecked();
    }
    if (changes.Tabs) FTabSourceChanged = TabsReload(tabPath);
  }

  if (FPostFlag && FIsSelf) ClientHost().LoadUserProfile(*row);
  if (row != &FPeople && FPeople.Active() && FPeople.State() == dsBrowse) {
    try {
      FPeople.Refresh();
    } catch (const std::exception& error) {
      WriteTrace("Options", std::string("Cannot refresh the people table: ") + error.what());
    }
  }
  accept();
}

void TOptsForm::done(int result) {
  SharedSettings().UpdateFile();
  if (FFound && HintsChanged()) BroadcastFormMessage(WM_USER, vmHints);
  QDialog::done(result);
}

// ---- editing a rule ----------------------------------------------------------

TVeskNotify* TOptsForm::EditRule(TVeskNotify* rule) {
  if (!FPeopleLoaded) {
    // The people and the role entries, the first time a rule is edited.
    if (TVeskLookupCache* cache = ClientHost().LookupCache()) {
      try {
        cache->GetCache(tblPeople);   // made on first use, so known people are never refused
      } catch (const std::exception& error) {
        WriteTrace("Options", std::string("People not cached: ") + error.what());
      }
      LoadPeopleList(*cache, FPeopleList);
    }
    FRoleLabels.Clear();
    TDataSet* log = ClientHost().TabLog();
    for (const std::string* name : {&fldOwner, &fldClosedBy, &fldCoOwner, &fldAuthor}) {
      std::string label = *name;
      if (log && log->Active()) {
        if (const TField* field = log->FindField(*name)) label = field->DisplayLabel();
      }
      FRoleLabels.Add(label + "=" + *name);
    }
    FPeopleLoaded = true;
  }
  const std::vector<std::string> people(FPeopleList.begin(), FPeopleList.end());
  TSelectNamesProc picker = [](TVeskAddrBox& box, int options, int helpContext) {
    ViewServices().SelectNames(box, options, helpContext);
  };
  // A new rule joins FRuleCopies, which owns every rule of the list.
  return EditNotification(this, ClientHost().Permission(), nullptr, FSystem, picker, people, FRoleLabels,
                          ClientHost().TabLog(), rule, FRuleCopies);
}
