#include "views/MailUtil.h"

#include "client/ClientHost.h"
#include "controls/ModalDialogs.h"
#include "data/Globals.h"
#include "data/KestroDB.h"
#include "data/MailInfo.h"
#include "data/MailQueue.h"
#include "data/SMTPMail.h"
#include "data/VeskTrace.h"
#include "data/VeskUtil.h"
#include "views/SMTPForm.h"

#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>

#include "controls/RecipientBox.h"

#include <utility>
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
  QueueMailMessage(to, subject, body, attachments, mtSMTP, "SMTP", {});
}

void QueueMailMessage(const std::string& to, const std::string& subject, const std::string& body,
                      const TStringList& attachments, int mailKind, const std::string& category,
                      const std::string& folder) {
  TMailJob job;
  job.SenderName = LoginInfo.UserName;
  // The people table is read here, on the window's thread; the worker never does.
  if (TTable* people = ClientHost().People())
    job.SenderAddress = GetPersonValue(*people, LoginInfo.UserName, fldEmail).AsString();
  job.DefaultSender = LoginInfo.FullName;
  job.To = to;
  job.Subject = subject;
  job.Body = body;
  job.Attachments = attachments;
  job.MailKind = mailKind;
  job.TraceCategory = category;
  job.OwnedFolder = folder;
  MailQueue().Enqueue(std::move(job));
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
