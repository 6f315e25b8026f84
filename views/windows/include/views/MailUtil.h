// Sending a document by mail from the client's windows. SendMailMessage is the
// one routine the Detail view and the notification mails call; it sends
// through the system's SMTP transport (TSMTPClient) with the mail settings
// (MailInfo: server and time-out) from the logged-in user.
//
// The mail composer (the dialog form of SendMailMessage) is not built yet:
// asking for the dialog raises EMailComposerUnavailable, and the windows keep
// their commands that need it disabled.
#pragma once

#include "data/SMTPTransport.h"
#include "data/StringList.h"

#include <string>

// The mail composer is not available yet.
class EMailComposerUnavailable : public EMailError {
 public:
  EMailComposerUnavailable();
};

// The text the windows show for a command that needs the composer.
extern const char* const MailComposerUnavailableText;

// Sends one message without a dialog: SendSMTPMail with the people table of
// the client host, the logged-in user as sender (his "_Email", else his full
// name as the fallback address), To, no copies, the subject, the body and the
// attachments (the first one becomes the body when the body is empty and it
// is a text or HTML file). The SMTP error reaches the caller (EMailError);
// recipients the server refused after others got the mail raise
// ERecipientsRefused. With showDialog: EMailComposerUnavailable, nothing sent.
// The unused argument is kept for the callers' sake.
void SendMailMessage(const std::string& to, const std::string& subject, const std::string& body,
                     const std::string& unused, const TStringList& attachments, bool showDialog);
