// Mail through a Simple MAPI provider: the binding of the provider library and
// TEmail, which logs on, resolves recipient names and sends one message.
//
// Linux has no system Simple MAPI. A provider is a shared library named by the
// workstation settings (section "MAIL": "MAPI" = 1 switches it on,
// "MAPILibrary" is the library's path) that exports the nine Simple MAPI entry
// points with the C types below. Without one, MAPIavail() is false and every
// TEmail operation raises EMAPIunavailable; SMTP mail works regardless. A
// library that cannot be loaded or lacks an entry point is traced and left
// unloaded (MAPILoadError says why): it never stops a program from starting.
#pragma once

#include "data/StringList.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

class TRegistryIni;
struct TMailJob;

// ---- the provider's C interface -------------------------------------------

extern "C" {
typedef uint32_t MAPI_ULONG;
typedef uintptr_t MAPI_LHANDLE;

struct MapiRecipDesc {
  MAPI_ULONG ulReserved;
  MAPI_ULONG ulRecipClass;   // MAPI_ORIG 0, MAPI_TO 1, MAPI_CC 2, MAPI_BCC 3
  char* lpszName;
  char* lpszAddress;
  MAPI_ULONG ulEIDSize;
  void* lpEntryID;
};

struct MapiFileDesc {
  MAPI_ULONG ulReserved;
  MAPI_ULONG flFlags;
  MAPI_ULONG nPosition;   // (MAPI_ULONG)-1: no position
  char* lpszPathName;
  char* lpszFileName;
  void* lpFileType;
};

struct MapiMessage {
  MAPI_ULONG ulReserved;
  char* lpszSubject;
  char* lpszNoteText;
  char* lpszMessageType;
  char* lpszDateReceived;
  char* lpszConversationID;
  MAPI_ULONG flFlags;   // MAPI_RECEIPT_REQUESTED
  MapiRecipDesc* lpOriginator;
  MAPI_ULONG nRecipCount;
  MapiRecipDesc* lpRecips;
  MAPI_ULONG nFileCount;
  MapiFileDesc* lpFiles;
};

typedef MAPI_ULONG (*TMAPILogon)(uintptr_t uiParam, char* profile, char* password, MAPI_ULONG flags,
                                 MAPI_ULONG reserved, MAPI_LHANDLE* session);
typedef MAPI_ULONG (*TMAPILogoff)(MAPI_LHANDLE session, uintptr_t uiParam, MAPI_ULONG flags, MAPI_ULONG reserved);
typedef MAPI_ULONG (*TMAPISendMail)(MAPI_LHANDLE session, uintptr_t uiParam, MapiMessage* message, MAPI_ULONG flags,
                                    MAPI_ULONG reserved);
typedef MAPI_ULONG (*TMAPIResolveName)(MAPI_LHANDLE session, uintptr_t uiParam, char* name, MAPI_ULONG flags,
                                       MAPI_ULONG reserved, MapiRecipDesc** recip);
typedef MAPI_ULONG (*TMAPIFreeBuffer)(void* buffer);
}

// Results and flags of Simple MAPI used here.
enum : MAPI_ULONG {
  SUCCESS_SUCCESS = 0,
  MAPI_E_USER_ABORT = 1,
  MAPI_E_FAILURE = 2,
  MAPI_E_LOGIN_FAILURE = 3,
  MAPI_E_TOO_MANY_FILES = 9,
  MAPI_E_TOO_MANY_RECIPIENTS = 10,
  MAPI_E_ATTACHMENT_NOT_FOUND = 11,
  MAPI_E_UNKNOWN_RECIPIENT = 14,
  MAPI_E_AMBIGUOUS_RECIPIENT = 21,
};
enum : MAPI_ULONG {
  MAPI_LOGON_UI = 0x1,
  MAPI_RECEIPT_REQUESTED = 0x2,
  MAPI_DIALOG = 0x8,
  MAPI_FORCE_DOWNLOAD = 0x1000,
};
enum : MAPI_ULONG { MAPI_ORIG = 0, MAPI_TO = 1, MAPI_CC = 2, MAPI_BCC = 3 };

// The entry points TEmail calls; the loader also requires MAPIFindNext,
// MAPIReadMail, MAPIDeleteMail and MAPIAddress.
struct TMAPIFunctions {
  TMAPILogon Logon = nullptr;
  TMAPILogoff Logoff = nullptr;
  TMAPISendMail SendMail = nullptr;
  TMAPIResolveName ResolveName = nullptr;
  TMAPIFreeBuffer FreeBuffer = nullptr;
};

// ---- the binding -----------------------------------------------------------

// "MAPI services are not available on this system"
class EMAPIunavailable : public std::runtime_error {
 public:
  EMAPIunavailable();
};
// "GetProcAddress for MAPI DLL function(s) failed"
class EMAPIdllerror : public std::runtime_error {
 public:
  EMAPIdllerror();
};

// Start-up: reads "MAPI" (default 0), "MAPILibrary" and "MAPIProfile" (the
// default profile name) of section "MAIL" and, when switched on, loads the
// library. Never raises; false when MAPI is not available afterwards.
bool InitMAPI(const TRegistryIni& settings);
// Loads the provider library at the path (dlopen) and looks up the nine entry
// points; false, with MAPILoadError set and traced, when either fails.
bool LoadMAPI(const std::string& libraryPath);
// Uses the given entry points as the provider (a provider linked into the
// program, or tests); incomplete sets are refused like a library's.
bool InstallMAPIFunctions(const TMAPIFunctions& functions);
// Frees the library and forgets the entry points.
void UnloadMAPI();
// Whether a provider is bound. Fixed after start-up.
bool MAPIavail();
// Why the last load failed; empty after a good load or without one.
const std::string& MAPILoadError();
// The default profile name of the settings ("MAPIProfile"), for UseDefProfile.
const std::string& MAPIDefaultProfile();

// ---- TEmail ---------------------------------------------------------------

// One message through Simple MAPI. Logged off when created; SendMail logs on
// and off around the message unless the owner logged on first. MAPI errors
// come back as result numbers; only a missing provider raises.
class TEmail {
 public:
  TEmail() = default;
  // Logs off a session that is still open.
  virtual ~TEmail();
  TEmail(const TEmail&) = delete;
  TEmail& operator=(const TEmail&) = delete;

  // To, copy and blind-copy recipients, one name or address a line.
  const TStringList& Recipient() const { return FRecipient; }
  void SetRecipient(const TStringList& value) { FRecipient = value; }
  const TStringList& CC() const { return FCC; }
  void SetCC(const TStringList& value) { FCC = value; }
  const TStringList& Bcc() const { return FBcc; }
  void SetBcc(const TStringList& value) { FBcc = value; }
  // Full paths of the files to attach.
  const TStringList& Attachment() const { return FAttachment; }
  void SetAttachment(const TStringList& value) { FAttachment = value; }
  // At most 255 letters are kept.
  const std::string& Subject() const { return FSubject; }
  void SetSubject(const std::string& value);
  const std::string& Text() const { return FText; }
  void SetText(const std::string& value) { FText = value; }
  bool ShowDialog() const { return FShowDialog; }
  void SetShowDialog(bool value) { FShowDialog = value; }
  bool Acknowledge() const { return FAcknowledge; }
  void SetAcknowledge(bool value) { FAcknowledge = value; }
  const std::string& Profile() const { return FProfile; }
  void SetProfile(const std::string& value) { FProfile = value; }
  const std::string& Password() const { return FPassword; }
  void SetPassword(const std::string& value) { FPassword = value; }
  bool UseDefProfile() const { return FUseDefProfile; }
  void SetUseDefProfile(bool value) { FUseDefProfile = value; }
  bool DownLoadFirst() const { return FDownLoadFirst; }
  void SetDownLoadFirst(bool value) { FDownLoadFirst = value; }
  bool UnreadOnly() const { return FUnreadOnly; }
  void SetUnreadOnly(bool value) { FUnreadOnly = value; }
  bool MAPIavail() const { return ::MAPIavail(); }

  // Raises EMAPIunavailable without a provider.
  virtual void CheckMAPI();
  // Opens a session (0 when one is open already); when the logon with the
  // profile fails, tries once more letting the mail client ask.
  MAPI_ULONG Logon();
  MAPI_ULONG Logoff();
  // Sends the message; 0 on success. A recipient that cannot be resolved stops
  // the send: the result is that error and UnresolvedRecipients names them.
  // A missing attachment gives MAPI_E_ATTACHMENT_NOT_FOUND; nothing is sent.
  MAPI_ULONG SendMail();
  // The lines of the last SendMail that did not resolve, with their errors
  // ("name (error n)").
  const TStringList& UnresolvedRecipients() const { return FUnresolved; }

 protected:
  struct TResolved {
    MAPI_ULONG Class;
    std::string Name;
    std::string Address;
  };
  // Resolves each non-empty line of the list (replacing it by the resolved
  // display name) and adds it to recipients with the class; lines that do not
  // resolve go to UnresolvedRecipients. Returns the last error or 0.
  MAPI_ULONG ResolveRecipients(TStringList& list, MAPI_ULONG recipientClass, int& count,
                               std::vector<TResolved>& recipients);

 private:
  TStringList FRecipient, FCC, FBcc, FAttachment, FUnresolved;
  std::string FSubject, FText, FProfile, FPassword;
  bool FShowDialog = false, FAcknowledge = false, FUseDefProfile = false;
  bool FDownLoadFirst = false, FUnreadOnly = false;
  MAPI_LHANDLE FSession = 0;
};

// A queued mail sent through Simple MAPI without any dialog (for
// TMailQueue::SetSender when mail goes by MAPI): To, Cc and Bcc texts split
// into lines, the body file sent as an attachment with the attachments.
// Raises EMAPIunavailable without a provider and EMailError for a mail with no
// recipient or any MAPI error (naming the unresolved recipients).
void SendMAPIMail(const TMailJob& job);
