// Sending a document by mail from the client's windows. SendMailMessage is the
// one routine the Detail view calls: with the dialog it opens the mail
// composer (TSMTPForm); without it, and for notification mails, the message
// goes to the program's mail queue (QueueMailMessage), whose worker sends it
// with the mail settings (MailInfo: server and time-out) from the logged-in
// user, so no window ever waits for a mail server.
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
// Without the dialog: QueueMailMessage by SMTP, and the call returns at once.
// The unused argument is kept for the callers' sake.
void SendMailMessage(const std::string& to, const std::string& subject, const std::string& body,
                     const std::string& unused, const TStringList& attachments, bool showDialog);

// Puts one message in the program's mail queue (MailQueue) and returns at
// once: from the logged-in user (his "_Email", read here, else his full name
// as the fallback address), To, no copies, the subject, the body and the
// attachments (the first one becomes the body when the body is empty and it
// is a text or HTML file), by the mail kind given (SMTP or MAPI), traced
// under category. What becomes of it is told as the queue tells it (its
// state listeners: the status bars and the trace). folder: a folder of
// files made for this mail alone, removed once the mail is done with (the
// files must stay until then).
void QueueMailMessage(const std::string& to, const std::string& subject, const std::string& body,
                      const TStringList& attachments, int mailKind, const std::string& category,
                      const std::string& folder);

// A recipient text with names resolved: the items (split at ";" and line
// breaks, repeats left out) without "@" that name a person (login id) with a
// mail address become that address; the others stay as typed. Joined with
// "; ".
std::string ResolveRecipients(const std::string& text);
