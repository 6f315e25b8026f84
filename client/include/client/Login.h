// The log-in dialog and the logged-in user's profile.
//
// RunLogin asks for a login id and password and checks the password against
// the People row's stored hash (data/Crypt.h: PBKDF2, replaced by a new hash
// with today's strength when the stored one is weaker); then LoadUserProfile
// fills LoginInfo, the permission group, the hint switches, the mail and
// template settings and the person's own settings memo from the row, and the
// connection rows (SysInfo, Login) are written. Nothing of the person is
// loaded or written before the password matched, and a password never
// reaches the trace.
//
// Automatic log-in (at start only, with the per-user values Login\LoginID and
// Login\AutomaticLogin) needs the row's _Net_Login to name the operating-system
// user: the per-user values are the user's own to edit, so they alone never
// open an account.
//
// The shared People table comes from the host (ClientHost().People()) and is
// opened through OpenLoginPeople. Whether People is empty or holds one row is
// asked of the whole table, never of a range the shared table may show.
#pragma once

#include <QDialog>

#include <functional>
#include <string>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class TIniMemo;
class TRegistryIni;
class TTable;

// The per-user values of the log-in, section "Login".
inline constexpr const char* LoginSection = "Login";
inline constexpr const char* LoginIDValue = "LoginID";
inline constexpr const char* AutomaticLoginValue = "AutomaticLogin";
// Help context of the dialog and of the automatic log-in refusal.
inline constexpr int LoginHelpContext = 233;
inline constexpr int AutoLoginHelpContext = 633;

// Results of RunLogin (the dialog's modal result).
enum TLoginResult : int { lrLoggedIn = 1, lrCancelled = 2, lrAborted = 3 };

// Opens the People table the log-in uses and returns it, or null when it
// cannot be opened. The default takes the host's People table and opens it
// with OpenTable; start-up may install its own (OpenPeople). Errors may be
// raised; RunLogin turns them into "Cannot read user information".
using TLoginPeopleOpener = std::function<TTable*()>;
void SetLoginPeopleOpener(TLoginPeopleOpener opener);   // empty: the default
TTable* OpenLoginPeople();

class TLoginForm : public QDialog {
 public:
  // Builds the dialog over the People table and the per-user settings (both
  // not owned); fills the login id: "ADMIN" when People holds exactly one row
  // (with the password note when that row has no password), else the stored
  // LoginID. AutoLoginWanted from the stored AutomaticLogin.
  TLoginForm(TTable& people, TRegistryIni& registry, QWidget* parent = nullptr);
  ~TLoginForm() override;

  QLineEdit* LoginID = nullptr;
  QLineEdit* PassWord = nullptr;
  QCheckBox* AutoLogin = nullptr;
  QLabel* NoteLabel = nullptr;
  QPushButton* OKBtn = nullptr;
  QPushButton* CancelBtn = nullptr;
  QPushButton* HelpBtn = nullptr;

  int FailedLogins = 0;
  bool AutoLoginWanted = false;
  bool IsAdminLogin = false;

  // The automatic log-in of the start: true when it logged the user in (no
  // dialog needed). Refuses, with "Cannot Autologin", a row whose _Net_Login
  // names another user; does nothing for a row without one.
  bool TryAutomaticLogin();
  // Clears the attempt count and LoggedIn, reads the network user, focuses
  // the login id and sets the automatic-login box.
  void ResetLoginDialog();
  // The OK button: checks id and password, counts failures, logs in.
  void CheckPassword();
  // The Cancel button: not logged in, the dialog closes with lrCancelled.
  void CancelLogin();
  // Whether the dialog is running modally (failures at the fourth attempt
  // close it).
  bool Showing() const { return FShowing; }
  void SetShowing(bool showing) { FShowing = showing; }

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void FinishLogin();
  bool LocateUser(const std::string& id);
  void Failed();

  TTable& FPeople;
  TRegistryIni& FRegistry;
  bool FShowing = false;
};

// Runs the log-in with the per-user settings of the key (the one key there
// is, "Software\Pelmora\Kestro"); automatic log-in tried first when allowed.
// Returns lrLoggedIn after a log-in, lrCancelled after Cancel, lrAborted
// after the fourth failure or when People cannot be read ("Database Error" /
// "Cannot read user information"). The caller reads LoginInfo.LoggedIn.
int RunLogin(const std::string& registryKey, bool automatic);

// Loads the profile of the People row at the cursor: LoginInfo (id, name,
// default project, tab source and file), the group (Guest, with a message,
// for an unknown group or a failed rights check), the common and private
// mail and template settings, the notification rules and the hint switches.
// Raises nothing for a missing optional field.
void LoadUserProfile(TTable& people);
// LoadUserProfile, then the connection rows of the user.
void CompleteLogin(TTable& people);

// The logged-in person's settings memo as read at the last log-in (a copy of
// People._Settings; empty before a log-in).
TIniMemo& UserSettings();
// The login id whose connection rows the last log-in wrote (logged out by
// the next log-in); empty when none.
const std::string& RecordedLoginID();
