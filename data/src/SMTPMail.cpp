#include "data/SMTPMail.h"

#include "data/MailQueue.h"

void SendQueuedMail(const TMailJob&) { throw EMailError("SMTP sending is not available yet."); }
