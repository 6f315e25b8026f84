// The Simple MAPI binding keeps the provider's entry points in one record set
// at start-up; TEmail builds the C message from its lists, keeping every
// string it hands over alive in std::string storage until the call returns.
#include "data/Email.h"

#include "data/MailText.h"

#include "data/MailQueue.h"
#include "data/SMTPMail.h"
#include "data/VeskTrace.h"
#include "platform/RegistryIni.h"

#include <dlfcn.h>

#include <filesystem>

namespace {

const char* const MapiTrace = "MAPI";

// Set only by LoadMAPI. It stays null for functions handed to InstallMAPIFunctions, so UnloadMAPI
// has nothing to close for them.
void* FLibrary = nullptr;
TMAPIFunctions FFunctions;
// Becomes true only after a full set of entry points is in FFunctions, and goes false before they
// are cleared, so a caller that has tested it can use the five pointers without testing each.
bool FAvail = false;
std::string FLoadError;
std::string FDefaultProfile;

// Covers the five entry points this code calls; the other four that LoadMAPI looks up are not part
// of the record.
bool Complete(const TMAPIFunctions& f) { return f.Logon && f.Logoff && f.SendMail && f.ResolveName && f.FreeBuffer; }

void LoadFailed(const std::string& message) {
  FLoadError = message;
  WriteTrace(MapiTrace, message);
}

// An empty text goes to the provider as a null pointer, not as "". The result points into the
// string's own buffer, so the string must neither change nor die while the C call can read it.
char* Chars(std::string& text) { return text.empty() ? nullptr : text.data(); }

}   // namespace

EMAPIunavailable::EMAPIunavailable() : std::runtime_error("MAPI services are not available on this system") {}
EMAPIdllerror::EMAPIdllerror() : std::runtime_error("GetProcAddress for MAPI DLL function(s) failed") {}

// The default profile is read before the switch is tested, so MAPIDefaultProfile() answers even
// with MAPI off. MAPI switched off returns false without recording a load error; a missing library
// path records one.
bool InitMAPI(const TRegistryIni& settings) {
  FDefaultProfile = settings.ReadString("MAIL", "MAPIProfile", "");
  if (settings.ReadInteger("MAIL", "MAPI", 0) == 0) return false;
  std::string library = settings.ReadString("MAIL", "MAPILibrary", "");
  if (library.empty()) {
    LoadFailed("MAPI is switched on, but no MAPI library is set (MAIL, MAPILibrary)");
    return false;
  }
  return LoadMAPI(library);
}

// All or nothing: whatever was loaded before goes first, and the globals are set only once every
// name has been found. A failed load therefore leaves MAPI unavailable, even if an earlier library
// was working.
bool LoadMAPI(const std::string& libraryPath) {
  UnloadMAPI();
  dlerror();
  // RTLD_NOW makes a library with unresolved functions fail here, where the error can be reported,
  // and not at the first call. RTLD_LOCAL keeps its symbols from serving libraries loaded later.
  void* library = dlopen(libraryPath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    const char* why = dlerror();
    LoadFailed("The MAPI library \"" + libraryPath + "\" cannot be loaded: " + (why ? why : "unknown error"));
    return false;
  }
  std::string missing;
  // Collects each absent name and goes on, so one message lists them all: without MAPIAddress and
  // MAPILogon, missing ends as "MAPIAddress, MAPILogon".
  auto find = [&](const char* name) {
    void* symbol = dlsym(library, name);
    if (!symbol) missing += std::string(missing.empty() ? "" : ", ") + name;
    return symbol;
  };
  TMAPIFunctions functions;
  // These four are looked up only to insist that the library has them; their addresses are not
  // kept.
  for (const char* name : {"MAPIFindNext", "MAPIReadMail", "MAPIDeleteMail", "MAPIAddress"}) find(name);
  functions.Logon = reinterpret_cast<TMAPILogon>(find("MAPILogon"));
  functions.Logoff = reinterpret_cast<TMAPILogoff>(find("MAPILogoff"));
  functions.SendMail = reinterpret_cast<TMAPISendMail>(find("MAPISendMail"));
  functions.ResolveName = reinterpret_cast<TMAPIResolveName>(find("MAPIResolveName"));
  functions.FreeBuffer = reinterpret_cast<TMAPIFreeBuffer>(find("MAPIFreeBuffer"));
  if (!missing.empty()) {
    // FLibrary is not set yet, so UnloadMAPI could not release this handle later; it has to be
    // closed here.
    dlclose(library);
    LoadFailed(std::string(EMAPIdllerror().what()) + ": " + missing + " (" + libraryPath + ")");
    return false;
  }
  FLibrary = library;
  FFunctions = functions;
  FAvail = true;
  FLoadError.clear();
  return true;
}

// Takes functions that come from the caller and not from a library. Their code must stay in place
// until UnloadMAPI or the next load, since only the pointers are kept.
bool InstallMAPIFunctions(const TMAPIFunctions& functions) {
  UnloadMAPI();
  if (!Complete(functions)) {
    LoadFailed(EMAPIdllerror().what());
    return false;
  }
  FFunctions = functions;
  FAvail = true;
  FLoadError.clear();
  return true;
}

// The flag and the pointers go before dlclose, so that nothing still refers to code that is being
// unmapped. FLoadError is left alone: LoadMAPI and InstallMAPIFunctions call this first and set or
// clear the error themselves.
void UnloadMAPI() {
  FAvail = false;
  FFunctions = TMAPIFunctions();
  if (FLibrary) dlclose(FLibrary);
  FLibrary = nullptr;
}

bool MAPIavail() { return FAvail; }
const std::string& MAPILoadError() { return FLoadError; }
const std::string& MAPIDefaultProfile() { return FDefaultProfile; }

// ---------------------------------------------------------------------------
// TEmail

TEmail::~TEmail() {
  try {
    // FAvail is tested because Logoff would throw without MAPI. The catch-all is needed since an
    // exception leaving a destructor ends the program.
    if (FSession && FAvail) Logoff();
  } catch (...) {
  }
}

void TEmail::SetSubject(const std::string& value) { FSubject = Utf8Left(value, 255); }

void TEmail::CheckMAPI() {
  if (!::MAPIavail()) throw EMAPIunavailable();
}

// Tries the profile and password silently first. On any failure it tries once more with no names
// and MAPI_LOGON_UI, so the user can choose a profile. An open session is kept and reported as
// success.
MAPI_ULONG TEmail::Logon() {
  CheckMAPI();
  if (FSession) return SUCCESS_SUCCESS;
  if (FUseDefProfile) FProfile = MAPIDefaultProfile();
  MAPI_ULONG flags = FDownLoadFirst ? MAPI_ULONG(MAPI_FORCE_DOWNLOAD) : MAPI_ULONG(0);
  // The C interface takes writable char pointers, so it gets copies and cannot alter the members.
  std::string profile = FProfile, password = FPassword;
  MAPI_ULONG result = FFunctions.Logon(0, Chars(profile), Chars(password), flags, 0, &FSession);
  if (result != SUCCESS_SUCCESS) {
    // A non-zero FSession means "logged on" throughout the class, so whatever a failed call left
    // there must be wiped.
    FSession = 0;
    result = FFunctions.Logon(0, nullptr, nullptr, flags | MAPI_LOGON_UI, 0, &FSession);
    if (result != SUCCESS_SUCCESS) FSession = 0;
  }
  return result;
}

MAPI_ULONG TEmail::Logoff() {
  CheckMAPI();
  if (!FSession) return SUCCESS_SUCCESS;
  MAPI_ULONG result = FFunctions.Logoff(FSession, 0, 0, 0);
  // Forgotten whatever the result, so a failed logoff is not tried again by the destructor.
  FSession = 0;
  return result;
}

// Each non-empty line ends either as one entry in recipients, counted in count, or as one line in
// FUnresolved. A failure does not stop the loop, so the user learns of every bad name at once; the
// last error is returned.
MAPI_ULONG TEmail::ResolveRecipients(TStringList& list, MAPI_ULONG recipientClass, int& count,
                                     std::vector<TResolved>& recipients) {
  MAPI_ULONG lastError = SUCCESS_SUCCESS;
  for (int i = 0; i < list.Count(); ++i) {
    std::string line = list[i];
    if (line.empty()) continue;
    MapiRecipDesc* resolved = nullptr;
    MAPI_ULONG result = FFunctions.ResolveName(FSession, 0, line.data(), 0, 0, &resolved);
    // Only an ambiguous or unknown name is worth asking the user about; other errors are taken as
    // final. The line is copied afresh for the second call because the first one had a writable
    // pointer to it.
    if (result == MAPI_E_AMBIGUOUS_RECIPIENT || result == MAPI_E_UNKNOWN_RECIPIENT) {
      if (resolved) FFunctions.FreeBuffer(resolved);
      resolved = nullptr;
      line = list[i];
      result = FFunctions.ResolveName(FSession, 0, line.data(), MAPI_DIALOG, 0, &resolved);
    }
    if (result != SUCCESS_SUCCESS || !resolved) {
      if (resolved) FFunctions.FreeBuffer(resolved);
      // Success without a descriptor gives no name to use, so it is turned into an error;
      // otherwise the caller would see no failure and send without this recipient.
      if (result == SUCCESS_SUCCESS) result = MAPI_E_FAILURE;
      lastError = result;
      FUnresolved.Add(list[i] + " (error " + std::to_string(result) + ")");
      continue;
    }
    // Copied before FreeBuffer, since the text lies in the provider's memory.
    std::string name = resolved->lpszName ? resolved->lpszName : "";
    FFunctions.FreeBuffer(resolved);
    const std::string& original = list[i];
    // Applies when the line has both brackets and the resolved name has neither: "[FAX:12]"
    // resolved as "Front desk" is sent as "FAX:12" in both name and address.
    if (original.find('[') != std::string::npos && original.find(']') != std::string::npos &&
        name.find('[') == std::string::npos && name.find(']') == std::string::npos) {
      // An address written in brackets: the line itself, brackets removed.
      std::string plain = original;
      plain.erase(plain.find(']'), 1);
      plain.erase(plain.find('['), 1);
      recipients.push_back({recipientClass, plain, plain});
    } else {
      // The resolved name replaces the line in the list, so a later send starts from it. The
      // address stays empty and reaches the provider as null.
      list.SetStrings(i, name);
      recipients.push_back({recipientClass, name, std::string()});
    }
    ++count;
  }
  return lastError;
}

MAPI_ULONG TEmail::SendMail() {
  CheckMAPI();
  FUnresolved.Clear();
  // Both limits are tested before the logon, so an oversized mail opens no session.
  if (FRecipient.Count() + FCC.Count() + FBcc.Count() > 100000) return MAPI_E_TOO_MANY_RECIPIENTS;
  if (FAttachment.Count() > 100000) return MAPI_E_TOO_MANY_FILES;
  bool loggedOnHere = false;
  if (!FSession) {
    if (Logon() != SUCCESS_SUCCESS) return MAPI_E_LOGIN_FAILURE;
    loggedOnHere = true;
  }
  // Ends the session on every way out, early returns and exceptions included, but only if this
  // call opened it. A session the caller had opened stays open.
  struct TLogoffAtEnd {
    TEmail& Mail;
    bool Active;
    ~TLogoffAtEnd() {
      if (Active) try {
          Mail.Logoff();
        } catch (...) {
        }
    }
  } logoffAtEnd{*this, loggedOnHere};

  std::vector<TResolved> resolved;
  int count = 0;
  MAPI_ULONG error = SUCCESS_SUCCESS, last;
  // All three lists are resolved even after an error, so that FUnresolved is complete; error keeps
  // the last failure.
  if ((last = ResolveRecipients(FRecipient, MAPI_TO, count, resolved)) != SUCCESS_SUCCESS) error = last;
  if ((last = ResolveRecipients(FCC, MAPI_CC, count, resolved)) != SUCCESS_SUCCESS) error = last;
  if ((last = ResolveRecipients(FBcc, MAPI_BCC, count, resolved)) != SUCCESS_SUCCESS) error = last;
  if (error != SUCCESS_SUCCESS) {
    // Sending to the others would report success for a mail that misses people.
    WriteTrace(MapiTrace, "Not sent, recipients not resolved: " + FUnresolved.Join("; "));
    return error;
  }

  // From here on resolved must not grow: the descriptors point into its strings, and short strings
  // move with the vector's storage.
  std::vector<MapiRecipDesc> recips(resolved.size());
  for (size_t i = 0; i < resolved.size(); ++i) {
    recips[i] = MapiRecipDesc{};
    recips[i].ulRecipClass = resolved[i].Class;
    recips[i].lpszName = Chars(resolved[i].Name);
    recips[i].lpszAddress = Chars(resolved[i].Address);
  }
  std::vector<std::string> paths;
  for (const std::string& path : FAttachment) {
    std::error_code ec;
    // The error code overload does not throw, so a missing file, a directory or an unreadable path
    // all end here, and one such file stops the whole mail.
    if (!std::filesystem::is_regular_file(path, ec)) return MAPI_E_ATTACHMENT_NOT_FOUND;
    paths.push_back(path);
  }
  // Built only after paths is complete, for the same reason: a later push_back could move the
  // strings the descriptors point to.
  std::vector<MapiFileDesc> files(paths.size());
  for (size_t i = 0; i < paths.size(); ++i) {
    files[i] = MapiFileDesc{};
    // In Simple MAPI this value means that the attachment has no place of its own within the text.
    files[i].nPosition = MAPI_ULONG(-1);
    files[i].lpszPathName = paths[i].data();
  }

  std::string subject = FSubject, text = FText;
  MapiMessage message{};
  message.lpszSubject = Chars(subject);
  message.lpszNoteText = Chars(text);
  MAPI_ULONG sendFlags = 0;
  // count equals recips.size() here, because every error has already returned. It is 0 when the
  // lists hold nothing but empty lines.
  if (count > 0) {
    if (FShowDialog) sendFlags = MAPI_DIALOG;
    message.nRecipCount = MAPI_ULONG(count);
    message.lpRecips = recips.data();
  } else {
    sendFlags = MAPI_DIALOG;   // no recipient: the user addresses the message
  }
  if (!files.empty()) {
    message.nFileCount = MAPI_ULONG(files.size());
    message.lpFiles = files.data();
  }
  if (FAcknowledge) message.flFlags |= MAPI_RECEIPT_REQUESTED;
  return FFunctions.SendMail(FSession, 0, &message, sendFlags, 0);
}

// ---------------------------------------------------------------------------
// The mail queue's MAPI sender

void SendMAPIMail(const TMailJob& job) {
  if (!::MAPIavail()) throw EMAPIunavailable();
  TEmail mail;
  TStringList to, cc, bcc, files;
  FillAddressList(to, job.To);
  FillAddressList(cc, job.Cc);
  FillAddressList(bcc, job.Bcc);
  // TEmail::SendMail would open a dialog for a mail without recipients; a queued job is refused
  // instead.
  if (to.Empty() && cc.Empty() && bcc.Empty()) throw EMailError("The mail has no recipient.");
  // Added first, so the body file leads the attachments.
  if (!job.BodyFile.empty()) files.Add(job.BodyFile);
  files.AddStrings(job.Attachments);
  mail.SetRecipient(to);
  mail.SetCC(cc);
  mail.SetBcc(bcc);
  mail.SetAttachment(files);
  mail.SetSubject(job.Subject);
  mail.SetText(job.Body);
  // The new TEmail has no session, so SendMail logs on and off by itself for each job.
  MAPI_ULONG result = mail.SendMail();
  if (result == SUCCESS_SUCCESS) return;
  // With one unknown name the text becomes "The mail could not be sent by MAPI (error 14);
  // recipients not resolved: Smith (error 14)."
  std::string message = "The mail could not be sent by MAPI (error " + std::to_string(result) + ")";
  if (!mail.UnresolvedRecipients().Empty())
    message += "; recipients not resolved: " + mail.UnresolvedRecipients().Join("; ");
  throw EMailError(message + ".");
}
