// The mail settings of the program, their settings keys, and the small
// routines the mail senders share. The data dictionary (KestroDB) owns the one
// instance, MailInfo.
//
// Settings, section "Mail" of the shared settings file or of a user's settings
// memo: "MailType", "NotifyType", "SMTPServer" are read and written;
// "SMTPTimout" (spelled so) is read only, set by hand; "SMTPEncoding" is never
// read and always written as 0.
#pragma once

#include "engine/Types.h"

#include <string>

class TIniMemo;
class TTable;

// Mail kinds of MailType and NotifyType.
enum : int { mtDisabled = 0, mtMAPI = 1, mtSMTP = 2 };
// Message encodings: MIME only (UU is never used).
enum : int { meMIME = 0, meUU = 1 };
// Body-file kinds of BodyTypeOfFile: none (an attachment), plain text, HTML.
enum : int { bkNone = 0, bkText = 1, bkHTML = 3 };

class TVeskMailInfo {
 public:
  TVeskMailInfo() = default;
  virtual ~TVeskMailInfo() = default;

  // Mail kind of mail a user sends: mtDisabled, mtMAPI or mtSMTP. Default mtMAPI.
  int MailType() const { return FMailType; }
  void SetMailType(int value) { FMailType = value; }
  // Mail kind of notification mail: mtMAPI or mtSMTP. Default mtSMTP.
  int NotifyType() const { return FNotifyType; }
  void SetNotifyType(int value) { FNotifyType = value; }
  // Host name or address of the SMTP server, optionally ":port". Default empty.
  const std::string& SMTPServer() const { return FSMTPServer; }
  void SetSMTPServer(const std::string& value) {
    FSMTPServer = value;
    FSourceFile.clear();
  }
  // Always meMIME.
  int Encoding() const { return FEncoding; }
  // Seconds the SMTP client waits for the server. Default 120.
  int SMTPTimout() const { return FSMTPTimout; }
  void SetSMTPTimout(int value) { FSMTPTimout = value; }

  // A memo bound to a file is marked for reloading first, so other programs'
  // writes are seen. Reads the four keys with their defaults; Encoding becomes
  // meMIME.
  void LoadFromIni(TIniMemo& memo);
  // The settings file the values were last loaded from; empty when they came
  // from a memo of no file (a person's private settings) or were set by hand.
  // A mail keeps it, so each try reads the site's settings of the moment.
  const std::string& SourceFile() const { return FSourceFile; }
  // Writes MailType, NotifyType, SMTPServer and SMTPEncoding=0 (not the
  // time-out).
  void SaveToIni(TIniMemo& memo);

 private:
  int FMailType = mtMAPI;
  int FNotifyType = mtSMTP;
  std::string FSMTPServer;
  int FEncoding = meMIME;
  int FSMTPTimout = 120;
  std::string FSourceFile;
};

// What a program says when a mail is asked for and its kind is switched off.
inline constexpr const char* MailDisabledCaption = "Mail Disabled";
inline constexpr const char* MailDisabledText =
    "Mail is disabled.\r\rYou must change your options\rto enable Mail before you can send mail.\r\r";

// The settings section and the key that chooses a user's private settings.
inline constexpr const char* MailSection = "Mail";
inline constexpr const char* MailPrivateKey = "Private";

// Kind of a body file by its extension, lower-cased: bkText when it contains
// "txt", else bkHTML when it contains "htm", else bkNone.
int BodyTypeOfFile(const std::string& fileName);
// "text/plain" for bkText, "text/html" for bkHTML, empty otherwise.
std::string BodyContentType(int kind);

// The value of a field of a person, looked up by login id: first an active
// person, then an inactive one, then one with no flag; the empty text when the
// table has no such field or no such person, or the value cannot be read. A
// text or memo field gives its text. When the table's current row is the
// person, it is read there; otherwise the lookup uses a cursor of its own on
// the same database, so the caller's cursor, index and range stay as they were.
TValue GetPersonValue(TTable& people, const std::string& loginId, const std::string& fieldName);
