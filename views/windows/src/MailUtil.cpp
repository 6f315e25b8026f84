#include "views/MailUtil.h"

#include "client/ClientHost.h"
#include "controls/ModalDialogs.h"
#include "data/Globals.h"
#include "data/KestroDB.h"
#include "data/MailInfo.h"
#include "data/SMTPMail.h"
#include "data/VeskTrace.h"
#include "data/VeskUtil.h"
#include "views/SMTPForm.h"

#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>

#include "controls/RecipientBox.h"

#include <vector>

namespace {

// A text document up to this size becomes the message text itself; a larger
// one stays a file, sent as the mail's body a piece at a time.
constexpr qint64 BodyTextLimit = 1 << 20;

void ShowComposer(const std::string& to, const std::string& subject, const std::string& body,
                  const TStringList& attachments) {
  TSMTPForm form;
  form.ToEdit()->SetAddresses(to);
  form.SubjectEdit()->setText(QString::fromStdString(subject));
  QString text = QString::fromStdString(body);
  int first = 0;
  const int kind = attachments.Empty() ? bkNone : BodyTypeOfFile(attachments[0]);
  if (text.trimmed().isEmpty() && kind == bkText) {
    // A text document is the mail's text rather than a file with it.
    QFile file(QString::fromStdString(attachments[0]));
    if (file.size() <= BodyTextLimit && file.open(QIODevice::ReadOnly)) {
      text = QString::fromUtf8(file.readAll());
      first = 1;
    }
  }
  form.BodyMemo()->setPlainText(text);
  if (first == 0 && body.empty() && kind != bkNone) {
    // A document without a text is the mail's body, whatever text is written
    // in the composer: the receiver gets the same mail either way.
    form.SetBodyDocument(attachments[0]);
    first = 1;
  }
  for (int i = first; i < attachments.Count(); ++i) form.AddAttachment(attachments[i]);
  ExecModal(form);
}

}   // namespace

void SendMailMessage(const std::string& to, const std::string& subject, const std::string& body,
                     const std::string& /*unused*/, const TStringList& attachments, bool showDialog) {
  if (showDialog) {
    ShowComposer(to, subject, body, attachments);
    return;
  }
  TSMTPClient client;
  if (MailInfo) {
    client.SetServer(MailInfo->SMTPServer());
    client.SetTimeout(MailInfo->SMTPTimout());
  }
  TTable* people = ClientHost().People();
  TSmtpReport report;
  const TStringList refused = SendSMTPMail(client, people, LoginInfo.UserName, LoginInfo.FullName, to, {}, {}, subject,
                                           body, {}, {}, attachments, &report);
  if (!refused.Empty()) {
    WriteTrace("SMTP", "Not sent to: " + refused.Join("; "));
    // Who got the mail is said too (the recipients the server took), and
    // why each of the others did not.
    std::vector<std::string> reasons;
    for (const std::string& item : refused) {
      std::string reason = item + " (not a mail address)";
      for (size_t i = 0; i < report.RefusedAddresses.size() && i < report.Refused.size(); ++i)
        if (report.RefusedAddresses[i] == item) reason = report.Refused[i];
      reasons.push_back(reason);
    }
    const std::string sentTo =
        report.Delivered.empty() ? std::string() : "The mail went to: " + JoinText(report.Delivered, "; ") + "\r\r";
    throw ERecipientsRefused(sentTo + "Cannot send mail to: " + JoinText(reasons, "; "), refused);
  }
}

std::string ResolveRecipients(const std::string& text) {
  TStringList items;
  SplitItems(items, text);
  TTable* people = ClientHost().People();
  for (int i = 0; i < items.Count(); ++i) {
    if (!people || items[i].find('@') != std::string::npos) continue;
    const std::string address = GetPersonValue(*people, items[i], fldEmail).AsString();
    if (!address.empty()) items.SetStrings(i, address);
  }
  return JoinRecipients(items, nullptr);
}
