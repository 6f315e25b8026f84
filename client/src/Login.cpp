// The log-in dialog and the logged-in user's profile.
#include "client/MailReports.h"
#include "client/Login.h"

#include "client/ClientHost.h"
#include "client/TableOpen.h"
#include "controls/AppHandlers.h"
#include "controls/ModalDialogs.h"
#include "controls/VeskForm.h"
#include "data/Bookkeeping.h"
#include "data/Crypt.h"
#include "data/DBIutils.h"
#include "data/Globals.h"
#include "data/IniMemo.h"
#include "data/KestroDB.h"
#include "data/KestroSchema.h"
#include "data/MsgBox.h"
#include "data/VeskNotify.h"
#include "data/VeskPerm.h"
#include "data/VeskTrace.h"
#include "engine/Database.h"
#include "engine/Table.h"
#include "platform/DialogService.h"
#include "platform/RegistryIni.h"

#include <QApplication>
#include <QCheckBox>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <cstdio>
#include <filesystem>
#include <memory>

namespace {

// Holds the replaceable opener in a function-local static, so it is ready on first use whatever
// the static initialization order. It tests false until SetLoginPeopleOpener stores one.
TLoginPeopleOpener& PeopleOpener() {
  static TLoginPeopleOpener opener;
  return opener;
}

// The memo is allocated once and not deleted, so references handed out by UserSettings stay valid
// until the process ends, even while other statics are being destroyed.
TIniMemo& SettingsMemo() {
  static TIniMemo* memo = [] {
    auto* m = new TIniMemo;
    m->SetNoFieldSync(true);
    return m;
  }();
  return *memo;
}

// CompleteLogin hands this string to RecordLogin, and RecordedLoginID exposes it read-only.
std::string& RecordedID() {
  static std::string id;
  return id;
}

// Compared through SameText, so the "ADMIN" that the dialog prefills matches too.
const char* const AdminID = "Admin";
const char* const LoginCategory = "Login";

// The rows of the whole People table, whatever range or filter the shared
// table shows.
int64_t PeopleRowCount(TTable& people) {
  TDatabase* database = people.Database();
  // Without a database to query, only the table's own count is left.
  if (!database) return people.RecordCount();
  TValue count = database->QueryValue("SELECT COUNT(*) FROM " + QuoteIdent(people.TableName()));
  return count.IsNull() ? 0 : count.AsInteger();
}

// "Default.pkp" in the server folder when it exists, else empty.
std::string ServerDefaultTabFile() {
  if (ServerDir.empty()) return {};
  // With the error_code overload an unreadable path gives false instead of an exception, so the
  // caller sees an empty name, the same as for a missing file.
  std::error_code ec;
  std::filesystem::path file = std::filesystem::path(ServerDir) / DefaultTabFileName;
  return std::filesystem::is_regular_file(file, ec) ? file.string() : std::string();
}

// May return null; the callers here test it before setting a group.
TVeskPermission* Permission() { return ClientHost().Permission(); }

void SetGuest() {
  if (TVeskPermission* permission = Permission()) permission->SetGroup("Guest");
}

// Decides whether LoadUserProfile keeps the group from the person's row. An empty or misspelled
// name is unknown and leads to Guest.
bool IsKnownGroup(const std::string& name) {
  for (const char* group : {"Guest", "User", "Admin", "System"})
    if (SameText(name, group)) return true;
  return false;
}

// Replaces a stored hash made with fewer rounds than today's by a new one of
// the same password. Only the row that still holds the old hash is changed,
// so a password changed meanwhile stays. Failures leave the old hash (the
// next log-in tries again).
void RehashPassword(TTable& people, const std::string& id, const std::string& password, const std::string& storedHash) {
  TDatabase* database = people.Database();
  if (!database) return;
  try {
    const std::string newHash = HashPassword(password);
    // The values bind in the order new hash, id, old hash. Having the old hash in the WHERE clause
    // makes this a compare-and-swap: if another session has stored a different hash, no row
    // matches and nothing changes.
    database->ExecSQL("UPDATE " + QuoteIdent(people.TableName()) + " SET " + QuoteIdent(fldPassword) + " = ? WHERE " +
                          QuoteIdent(fldLoginID) + " = ? AND " + QuoteIdent(fldPassword) + " = ?",
                      {newHash, id, storedHash});
    // The UPDATE went past the table object, so its rows are read again. Locate then puts the
    // cursor back on the person, because CompleteLogin reads the current row right after this.
    people.Refresh();
    people.Locate(fldLoginID, {id}, loCaseInsensitive);
    WriteTrace(LoginCategory, "Password hash renewed");
  } catch (const std::exception& e) {
    WriteTrace(LoginCategory, std::string("Password hash not renewed: ") + e.what());
  }
}

}   // namespace

// Replaces the source of the People table for later OpenLoginPeople calls. An empty opener brings
// back the client host's table.
void SetLoginPeopleOpener(TLoginPeopleOpener opener) { PeopleOpener() = std::move(opener); }

// A stored opener takes precedence; otherwise the client host's table is used and opened if
// needed. Null means it could not be opened, which RunLogin and CheckPassword turn into an
// exception. The callers here do not delete the table.
TTable* OpenLoginPeople() {
  if (PeopleOpener()) return PeopleOpener()();
  TTable* people = ClientHost().People();
  if (!people) return nullptr;
  if (!people->Active() && !OpenTable(*people)) return nullptr;
  return people->Active() ? people : nullptr;
}

// It is the same memo for the whole run: LoadUserProfile clears and refills it, so values read
// earlier can be out of date after another log-in.
TIniMemo& UserSettings() { return SettingsMemo(); }
const std::string& RecordedLoginID() { return RecordedID(); }

// ---------------------------------------------------------------- profile

void LoadUserProfile(TTable& people) {
  // 1. Who.
  LoginInfo.UserName = people.Fields(0).AsString();
  // The space is added even when one of the names is blank.
  LoginInfo.FullName = FieldText(people, fldFirstName) + " " + FieldText(people, fldLastName);
  WriteTrace(LoginCategory, "Username=" + LoginInfo.FullName);

  // 2. The group.
  const std::string group = FieldText(people, fldPerm);
  // Stays false if SetGroup throws or the name is not in the fixed list. Both cases meet at the
  // test below, which puts Guest in place of whatever group was set.
  bool known = false;
  try {
    if (TVeskPermission* permission = Permission()) {
      permission->SetGroup(group);
      known = IsKnownGroup(group);
    } else {
      // With no permission object there is no group to set, so the name is not judged and the
      // rights check still runs.
      known = true;
    }
  } catch (...) {
    known = false;
  }
  if (!known) {
    WriteTrace("Login Group", "Exception");
    SetGuest();
    ShowMsgBox("Unknown Group",
               "The user is registered with in unknown group name: " + group + "\r\r" +
                   "An administrator must change the users permission." + "\r" +
                   "The user will be treated as a guest user." + "\r" +
                   "Contact your database administrator for more information.",
               mtError, 0, mbOK);
  }

  // 3. The rights check value.
  if (known && !VerifyUserAccess(people)) {
    // An unknown group has already been turned into Guest with its own message, so the user sees
    // at most one of the two messages.
    WriteTrace(LoginCategory, "Rights check failed for " + LoginInfo.UserName);
    SetGuest();
    ShowMsgBox("Invalid User Registration",
               "The registration of user " + LoginInfo.UserName + " is invalid.\r\r" +
                   "This session continues with Guest permission: you cannot edit.\r\r" +
                   "A database administrator must edit your registration in People.",
               mtError, 0, mbOK);
  }

  // 4, 5. Default project and tab source.
  LoginInfo.DefaultProject = FieldText(people, fldDefaultProject);
  const TField* typeField = people.FindField(fldProfileType);
  // Only the low four bits select the source: a stored 18 gives 18 & 15 = 2, while 16 gives 0 and
  // is treated like a missing or null field.
  int source = typeField && !typeField->IsNull() ? int(typeField->AsInteger() & 15) : 0;
  if (source == 0) source = tfDefaultFile;
  LoginInfo.ProfileFile = FieldText(people, fldProfile);
  if (LoginInfo.ProfileFile.empty()) {
    LoginInfo.ProfileFile = ServerDefaultTabFile();
    // Without a profile of the person's own, the source falls back to the default file, except for
    // a private memo, which keeps its source. ProfileFile can still be empty here if the server
    // folder has no default file.
    if (source != tfPrivateMemo) source = tfDefaultFile;
  }
  LoginInfo.TabSource = source;
  char line[120];
  std::snprintf(line, sizeof line, "ProfileFld=%s, profileInfoFld=%s, profileType=%d",
                people.FindField(fldProfile) ? "true" : "false", people.FindField(fldProfileInfo) ? "true" : "false",
                source);
  WriteTrace(LoginCategory, line);

  // 6. The common template and mail settings, read afresh.
  if (SystemSettings) {
    // Common values are loaded before the private ones of step 9. Swapping the two would let the
    // common settings replace the person's own.
    SystemSettings->UpdateFile();
    ReadTemplateInfo(*SystemSettings, TemplateInfo);
    if (MailInfo) MailInfo->LoadFromIni(*SystemSettings);
  }

  // 7. The person's own settings memo.
  TIniMemo& memo = SettingsMemo();
  // Cleared first so that nothing of a previously logged-in person remains when this table has no
  // settings field. Step 9 then works with its defaults.
  memo.Clear();
  if (const TField* settings = people.FindField(fldSettings))
    memo.LoadFromText(settings->AsString());
  else
    WriteTrace(LoginCategory, "No settings memo field");

  // 8. The common notification rules.
  if (SystemSettings)
    if (TVeskNotifications* notifications = ClientHost().CommonNotifications())
      notifications->LoadFromIni(*SystemSettings);

  // 9. Hints, then the private mail and template settings.
  ToolBarHints = memo.ReadBool("Settings", "ToolBarHints", true);
  // Hints are on unless the memo turns them off.
  FieldHints = memo.ReadBool("Settings", "FieldHints", true);
  LongHints = memo.ReadBool("Settings", "LongHints", true);
  // The private sections count only when their flag is set; otherwise the common values from step
  // 6 stay in use.
  if (memo.ReadBool("Mail", "Private", false) && MailInfo) MailInfo->LoadFromIni(memo);
  if (memo.ReadBool("Templates", "Private", false)) ReadTemplateInfo(memo, TemplateInfo);
  WriteTrace(LoginCategory, "Load User Settings complete");
}

// Needs the table on the person's row and LoginInfo.NetUser already set, which ResetLoginDialog or
// TryAutomaticLogin does. The profile comes first because the two calls after it use the UserName
// it stores. Callers then set LoggedIn and call FinishLogin.
void CompleteLogin(TTable& people) {
  LoadUserProfile(people);
  NoteMailUser(LoginInfo.UserName);
  RecordLogin(LoginInfo.NetUser, LoginInfo.UserName, RecordedID(), people);
}

// ---------------------------------------------------------------- the dialog

TLoginForm::TLoginForm(TTable& people, TRegistryIni& registry, QWidget* parent)
    : QDialog(parent), FPeople(people), FRegistry(registry) {
  setObjectName(QStringLiteral("LoginForm"));
  setWindowTitle(QString::fromStdString(AppTitle + " Login"));
  setWindowFlags(Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                 Qt::WindowCloseButtonHint);

  auto* picture = new QLabel(QString::fromStdString(AppTitle), this);
  picture->setObjectName(QStringLiteral("Picture"));
  QFont big = picture->font();
  big.setPointSize(big.pointSize() + 4);
  big.setBold(true);
  picture->setFont(big);

  auto* idLabel = new QLabel(QStringLiteral("User ID"), this);
  auto* passwordLabel = new QLabel(QStringLiteral("Password"), this);
  LoginID = new QLineEdit(this);
  LoginID->setObjectName(QStringLiteral("LoginID"));
  LoginID->setMaxLength(40);
  PassWord = new QLineEdit(this);
  PassWord->setObjectName(QStringLiteral("PassWord"));
  PassWord->setEchoMode(QLineEdit::Password);
  idLabel->setBuddy(LoginID);
  passwordLabel->setBuddy(PassWord);
  AutoLogin = new QCheckBox(QStringLiteral(" Log In Automatically"), this);
  AutoLogin->setObjectName(QStringLiteral("AutoLogin"));
  NoteLabel = new QLabel(this);
  NoteLabel->setObjectName(QStringLiteral("NoteLabel"));
  NoteLabel->setWordWrap(true);

  OKBtn = new QPushButton(QStringLiteral("OK"), this);
  OKBtn->setObjectName(QStringLiteral("OKBtn"));
  OKBtn->setDefault(true);
  CancelBtn = new QPushButton(QStringLiteral("Cancel"), this);
  CancelBtn->setObjectName(QStringLiteral("CancelBtn"));
  HelpBtn = new QPushButton(QStringLiteral("Help"), this);
  HelpBtn->setObjectName(QStringLiteral("HelpBtn"));

  auto* fields = new QGridLayout;
  fields->addWidget(idLabel, 0, 0);
  fields->addWidget(LoginID, 0, 1);
  fields->addWidget(passwordLabel, 1, 0);
  fields->addWidget(PassWord, 1, 1);
  fields->addWidget(AutoLogin, 2, 1);
  fields->addWidget(NoteLabel, 3, 0, 1, 2);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(OKBtn);
  buttons->addWidget(CancelBtn);
  buttons->addWidget(HelpBtn);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(picture);
  layout->addLayout(fields);
  layout->addLayout(buttons);
  // The dialog follows its layout's size hint, so it grows by itself when NoteLabel gets text.
  layout->setSizeConstraint(QLayout::SetFixedSize);

  connect(OKBtn, &QPushButton::clicked, this, [this] { CheckPassword(); });
  connect(CancelBtn, &QPushButton::clicked, this, [this] { CancelLogin(); });
  BindHelpButton(*HelpBtn, LoginHelpContext);
  // Only changes made while the box is enabled count as the user's wish, so the disabled box of an
  // administrator id leaves AutoLoginWanted alone.
  connect(AutoLogin, &QCheckBox::toggled, this, [this](bool on) {
    if (AutoLogin->isEnabled()) AutoLoginWanted = on;
  });
  // Connected before the id is prefilled below, so the prefilled text already sets IsAdminLogin.
  // Blanks around the id are ignored: " admin " counts as the administrator.
  connect(LoginID, &QLineEdit::textChanged, this, [this](const QString& text) {
    IsAdminLogin = SameText(text.trimmed().toStdString(), AdminID);
    AutoLogin->setEnabled(!IsAdminLogin);
  });
  LoginID->installEventFilter(this);
  PassWord->installEventFilter(this);

  // The prefilled id.
  if (PeopleRowCount(FPeople) == 1) {
    // With a single person in the table the administrator is offered, and that one row is read to
    // see whether its password is blank.
    LoginID->setText(QStringLiteral("ADMIN"));
    FPeople.First();
    if (TrimBlanks(FieldText(FPeople, fldPassword)).empty())
      NoteLabel->setText(QStringLiteral("Note: There is no password the ADMIN user, press OK to log in."));
  } else {
    // This is the id that FinishLogin stored after the last log-in by someone other than the
    // administrator.
    LoginID->setText(QString::fromStdString(FRegistry.ReadString(LoginSection, LoginIDValue, "")));
  }
  // Read here and not on show, because TryAutomaticLogin needs it before the dialog appears.
  // ResetLoginDialog later copies it to the check box.
  AutoLoginWanted = FRegistry.ReadBool(LoginSection, AutomaticLoginValue, false);
}

TLoginForm::~TLoginForm() = default;

// Each show starts a fresh attempt: the password is emptied, the buttons that CancelLogin disabled
// work again, and ResetLoginDialog sets the failure count to zero.
void TLoginForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  PassWord->clear();
  OKBtn->setEnabled(true);
  CancelBtn->setEnabled(true);
  ResetLoginDialog();
}

// Enter in the password field presses OK; in the id field it moves on to the next control.
// Returning true consumes the key, so the dialog's default button does not react to it as well.
bool TLoginForm::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
      if (watched == PassWord) {
        OKBtn->click();
      } else {
        focusNextChild();
      }
      return true;
    }
  } else if (event->type() == QEvent::FocusIn && watched == PassWord) {
    // Typing then replaces the old password. The event still goes on to the base class, so the
    // field gets its normal focus handling.
    PassWord->selectAll();
  }
  return QDialog::eventFilter(watched, event);
}

// Prepares LoginInfo as well as the controls: NetUser is needed later by CompleteLogin, and
// LoggedIn must be false so that RunLogin can tell whether this dialog logged someone in.
void TLoginForm::ResetLoginDialog() {
  LoginInfo.NetUser = GetNetUserName();
  setWindowTitle(QString::fromStdString(AppTitle + " Login"));
  FailedLogins = 0;
  LoginInfo.LoggedIn = false;
  LoginID->setFocus();
  LoginID->setCursorPosition(LoginID->text().size());
  // A true value is kept, so the box stays disabled after TryAutomaticLogin refused the
  // workstation, until the id text changes.
  IsAdminLogin = IsAdminLogin || SameText(LoginID->text().trimmed().toStdString(), AdminID);
  AutoLogin->setEnabled(true);
  AutoLogin->setChecked(AutoLoginWanted);
  AutoLogin->setEnabled(!IsAdminLogin);
}

// Leaves FPeople on the row it found, and callers read the person from there. CheckPassword reads
// through the table from OpenLoginPeople, so that must be the same table as FPeople. An empty id
// is not found.
bool TLoginForm::LocateUser(const std::string& id) {
  bool found = false;
  if (!id.empty() && FPeople.Locate(fldLoginID, {id}, loCaseInsensitive)) {
    // Only active rows: _Inactive 0 or blank.
    const TField* inactive = FPeople.FindField(fldInactive);
    // A missing field, a null and 0 all mean active; a value such as 1 makes the person count as
    // not found.
    found = !inactive || inactive->IsNull() || inactive->AsInteger() == 0;
  }
  WriteTrace(std::string(LoginCategory) + " " + id, std::string("Found=") + (found ? "true" : "false"));
  return found;
}

// Works on the id the constructor prefilled, without showing the dialog. The match between the
// row's network name and the workstation's user takes the place of the password. False makes
// RunLogin show the dialog; exceptions go to its handler.
bool TLoginForm::TryAutomaticLogin() {
  LoginInfo.NetUser = GetNetUserName();
  const std::string id = UpperCase(TrimBlanks(LoginID->text().toStdString()));
  auto notPossible = [&] {
    LoginInfo.LoggedIn = false;
    return false;
  };
  if (LoginInfo.NetUser.empty() || !AutoLoginWanted) return notPossible();
  if (!LocateUser(id)) return notPossible();
  const std::string netLogin = UpperCase(TrimBlanks(FieldText(FPeople, fldNetLogin)));
  IsAdminLogin = SameText(id, AdminID);
  // The administrator logs in automatically only while theirs is the only row in People.
  if (IsAdminLogin && PeopleRowCount(FPeople) != 1) return notPossible();
  // Only a row that names this workstation's user logs in by itself: the
  // per-user values that asked for it are the user's own to edit.
  if (netLogin.empty()) return notPossible();
  if (!SameText(netLogin, LoginInfo.NetUser)) {
    IsAdminLogin = true;
    ShowMsgBox(
        "Cannot Autologin",
        "Cannot autologin user.\r\r" + id + " can only autologin from a PC with a network name: " + netLogin + ".",
        mtError, AutoLoginHelpContext, mbOK);
    return notPossible();
  }
  CompleteLogin(FPeople);
  // Must precede FinishLogin, which clears the user and sets Guest when LoggedIn is false.
  LoginInfo.LoggedIn = true;
  FinishLogin();
  return true;
}

// Failures 1 to 3 let the user try again; the fourth ends the dialog with lrAborted. An empty id
// counts as a failure too, but only moves the focus without a message.
void TLoginForm::Failed() {
  ++FailedLogins;
  if (FailedLogins <= 3) {
    if (!TrimBlanks(LoginID->text().toStdString()).empty()) {
      // The dialog takes no input while the message is up. It must be enabled again before the
      // focus can go to the password field.
      setEnabled(false);
      ShowMsgBox("Invalid Login", "Please Re-enter your Password.", mtError, 0, mbOK);
      setEnabled(true);
      PassWord->setFocus();
      PassWord->selectAll();
    } else {
      LoginID->setFocus();
    }
    return;
  }
  LoginID->clear();
  LoginInfo.LoggedIn = false;
  FinishLogin();
  done(lrAborted);
}

// Runs the manual log-in: find the row, check the password, renew an old hash, load the profile,
// then close. Standard exceptions on the way end as a refused log-in with lrAborted.
void TLoginForm::CheckPassword() {
  const std::string password = PassWord->text().toStdString();
  try {
    TTable* people = OpenLoginPeople();
    if (!people) throw std::runtime_error("People cannot be opened");
    const int64_t rows = PeopleRowCount(*people);
    WriteTrace("TabPeople", "Count=" + std::to_string(rows));
    if (rows == 0) {
      // No People at all (not merely none in a range): the administrator
      // comes in without a password to set the table up.
      LoginInfo.UserName = "ADMIN";
      LoginInfo.FullName = "ADMIN";
      LoginInfo.DefaultProject.clear();
      if (TVeskPermission* permission = Permission()) permission->SetGroup("System");
      LoginInfo.LoggedIn = true;
      FinishLogin();
      done(lrLoggedIn);
      return;
    }
    people->First();
    const std::string id = UpperCase(TrimBlanks(LoginID->text().toStdString()));
    // Shows the id in the form that is searched for. Changing the text also updates IsAdminLogin
    // through the textChanged handler.
    LoginID->setText(QString::fromStdString(id));
    if (!LocateUser(id)) {
      Failed();
      return;
    }
    // The password first: nothing of the person is loaded or written before
    // it matched.
    const TField& stored = people->FieldByName(fldPassword);
    if (!CheckPasswordField(password, stored)) {
      WriteTrace(std::string(LoginCategory) + " " + id, "Password does not match");
      Failed();
      return;
    }
    // Copied because RehashPassword refreshes the table while it still needs the old hash for its
    // WHERE clause.
    const std::string storedHash = stored.AsString();
    // The plain password is at hand only here, so this is where an old hash can be renewed. Empty
    // passwords are left as they are.
    if (!password.empty() && PasswordNeedsRehash(storedHash))
      RehashPassword(*people, people->Fields(0).AsString(), password, storedHash);
    CompleteLogin(*people);
    LoginInfo.LoggedIn = true;
    FinishLogin();
    done(lrLoggedIn);
  } catch (const std::exception& e) {
    WriteTrace("Database Error", e.what());
    // An exception may come after CompleteLogin has filled in the person. With LoggedIn false,
    // FinishLogin clears the names and goes back to Guest.
    LoginInfo.LoggedIn = false;
    FinishLogin();
    ShowMsgBox("Database Error", "Cannot read user information", mtError, 0, mbOK);
    done(lrAborted);
  }
}

void TLoginForm::CancelLogin() {
  LoginInfo.LoggedIn = false;
  // Stays disabled until showEvent, so a further click cannot end the dialog a second time.
  OKBtn->setEnabled(false);
  CancelBtn->setEnabled(false);
  done(lrCancelled);
}

// Settles the session from LoginInfo.LoggedIn, which callers must set first. False wipes the
// identity and sets Guest; true stores the id and the automatic log-in wish for the next start.
void TLoginForm::FinishLogin() {
  if (!LoginInfo.LoggedIn) {
    LoginInfo.UserName.clear();
    LoginInfo.FullName.clear();
    LoginInfo.DefaultProject.clear();
    SetGuest();
    setWindowTitle(QStringLiteral("Invalid Password"));
    return;
  }
  // An administrator log-in is not remembered, so the registry keeps the id and wish of the last
  // ordinary user.
  if (!SameText(LoginInfo.UserName, AdminID)) {
    FRegistry.WriteBool(LoginSection, AutomaticLoginValue, AutoLoginWanted);
    FRegistry.WriteString(LoginSection, LoginIDValue, LoginInfo.UserName);
    FRegistry.UpdateFile();
  }
}

// ---------------------------------------------------------------- RunLogin

int RunLogin(const std::string& /*registryKey*/, bool automatic) {
  // Declared before the form, and so destroyed after it, because the form keeps a reference to the
  // registry.
  std::unique_ptr<TRegistryIni> ownRegistry;
  TRegistryIni* registry = AppInfo.Registry;
  if (!registry) {
    ownRegistry = std::make_unique<TRegistryIni>();
    registry = ownRegistry.get();
  }
  try {
    TTable* people = OpenLoginPeople();
    if (!people) throw std::runtime_error("People cannot be opened");
    TLoginForm form(*people, *registry);
    if (automatic && form.TryAutomaticLogin()) return lrLoggedIn;
    form.SetShowing(true);
    int result = ExecModal(form);
    form.SetShowing(false);
    // The flag is tested before the dialog's result code: showing the dialog cleared it, so true
    // means that this dialog completed a log-in.
    if (LoginInfo.LoggedIn) return lrLoggedIn;
    if (result == lrAborted) return lrAborted;
    // Other result codes did not pass through CancelLogin or Failed, so the identity is cleared
    // here. The caller still gets lrCancelled.
    if (result != lrCancelled) {
      // Closed some other way: not logged in.
      LoginInfo.UserName.clear();
      LoginInfo.FullName.clear();
      LoginInfo.DefaultProject.clear();
      SetGuest();
    }
    return lrCancelled;
  } catch (const std::exception& e) {
    WriteTrace("Database Error", e.what());
    LoginInfo.LoggedIn = false;
    ShowMsgBox("Database Error", "Cannot read user information", mtError, 0, mbOK);
    return lrAborted;
  }
}
