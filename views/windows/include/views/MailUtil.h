// Sending a document by mail from the client's windows. SendMailMessage is the
// one routine the Detail view and the notification mails call: with the dialog
// it opens the mail composer (TSMTPForm), without it it sends through the
// system's SMTP transport (TSMTPClient) with the mail settings (MailInfo:
// server and time-out) from the logged-in user.
#pragma once

#include "data/SMTPTransport.h"
#include "data/StringList.h"

#include <string>

// Sends one message. With showDialog: the composer with To, the subject and
// the body; when the body is blank and the first attachment is a text file
// of up to a megabyte, that file's text becomes the body and it is not
// attached; otherwise, when the body is empty and the first attachment is a
// text or HTML file, that file is the mail's body document (sent after the
// text the user writes, read from its file as it is sent); the other files
// are attachments. The composer runs modally; whether the user sent the mail
// or closed the window, the call returns normally.
// Without the dialog: SendSMTPMail with the people table of the client host,
// the logged-in user as sender (his "_Email", else his full name as the
// fallback address), To, no copies, the subject, the body and the
// attachments (the first one becomes the body when the body is empty and it
// is a text or HTML file). The SMTP error reaches the caller (EMailError);
// recipients the server refused after others got the mail raise
// ERecipientsRefused, whose text says who got the mail ("The mail went to:
// ...") and who did not, with the server's reasons. The unused argument is
// kept for the callers' sake.
void SendMailMessage(const std::string& to, const std::string& subject, const std::string& body,
                     const std::string& unused, const TStringList& attachments, bool showDialog);

// A recipient text with names resolved: the items (split at ";" and line
// breaks, repeats left out) without "@" that name a person (login id) with a
// mail address become that address; the others stay as typed. Joined with
// "; ".
std::string ResolveRecipients(const std::string& text);
