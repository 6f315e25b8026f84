#include "views/MailUtil.h"

#include "client/ClientHost.h"
#include "data/Globals.h"
#include "data/KestroDB.h"
#include "data/SMTPMail.h"
#include "data/VeskTrace.h"

const char* const MailComposerUnavailableText =
    "Mail with the mail window is not available in this version.\r\r"
    "Save the document with Send To > File and attach it in your mail program.";

EMailComposerUnavailable::EMailComposerUnavailable() : EMailError(MailComposerUnavailableText) {}

void SendMailMessage(const std::string& to, const std::string& subject, const std::string& body,
                     const std::string& /*unused*/, const TStringList& attachments, bool showDialog) {
  if (showDialog) throw EMailComposerUnavailable();
  TSMTPClient client;
  if (MailInfo) {
    client.SetServer(MailInfo->SMTPServer());
    client.SetTimeout(MailInfo->SMTPTimout());
  }
  TTable* people = ClientHost().People();
  const TStringList refused = SendSMTPMail(client, people, LoginInfo.UserName, LoginInfo.FullName, to, {}, {}, subject,
                                           body, {}, {}, attachments);
  if (!refused.Empty()) {
    WriteTrace("SMTP", "Not sent to: " + refused.Join("; "));
    throw ERecipientsRefused("Cannot send mail to: " + refused.Join("; "), refused);
  }
}
