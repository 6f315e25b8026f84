// The mail composer ("Mail Message"): To, CC and BCC recipient boxes with
// their pickers, the subject, the body and the attachments, sent over SMTP
// with the logged-in user as sender.
//
// Send builds the message on the user-interface thread (the people table is
// read there) and hands it to the SMTP transport on a worker thread of its
// own, which reads the files as the server takes them (a mail of any size
// takes the same memory); the transport's progress comes back to the window
// as queued calls, and Cancel asks the transport to stop. The mail has the
// same parts whether or not the message text is empty: the text, the body
// document (SetBodyDocument) and the attachments. While a message is being sent every
// command but Cancel is disabled, drops only beep and closing is refused.
// Once the whole message is handed over, Cancel is no longer offered: the
// server has the mail, and its answer is awaited and told as it is. When the
// answer is later than the time-out the status line says that the mail may
// have been delivered and Cancel comes back to stop the wait; an answer that
// still comes is used. A mail whose answer never came is told as perhaps
// delivered ("Mail May Have Been Sent"), and Send asks before it sends it
// again ("Send Again"). Closing while a send runs is refused with a note in
// the window (never a box that could stay after the window closed).
// "Message sent" closes the window with OK; errors and a cancelled transfer
// leave it open for another try. A mail that some recipients did not get is
// told in one box (who got it, who did not and the server's reason for
// each), and the window stays with only those recipients in its rows, so
// another try never sends the mail twice to the same person.
//
// The CC and BCC rows and the window placement are kept in the per-user
// settings, section "MailForm".
#pragma once

#include "data/StringList.h"

#include <QDialog>
#include <QIcon>
#include <QString>

#include <memory>
#include <set>
#include <string>
#include <thread>

class QAction;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QStatusBar;
class TButtonPanel;
class TRegistryIni;
class TSMTPClient;
class TVeskAddrBox;

// The settings section of the composer.
inline constexpr const char* MailFormSection = "MailForm";
// The picker's help context when called from the composer.
inline constexpr int MailSelectNamesHelp = 820;

class TSMTPForm : public QDialog {
  Q_OBJECT
 public:
  explicit TSMTPForm(QWidget* parent = nullptr);
  ~TSMTPForm() override;

  TVeskAddrBox* ToEdit() const { return FToEdit; }
  TVeskAddrBox* CCEdit() const { return FCCEdit; }
  TVeskAddrBox* BCCEdit() const { return FBCCEdit; }
  QLineEdit* SubjectEdit() const { return FSubjectEdit; }
  QPlainTextEdit* BodyMemo() const { return FBodyMemo; }
  QListWidget* AttachmentView() const { return FListView; }
  QProgressBar* ProgressBar() const { return FProgressBar; }

  // Whether the CC and BCC rows are shown.
  bool CCShown() const;
  bool BCCShown() const;
  void SetCCShown(bool on);
  void SetBCCShown(bool on);

  // The second line of an item's caption: how its file goes with the mail.
  static inline const QString AttachedCaption = "(attached)";
  static inline const QString InlineCaption = "(in the mail)";

  // Adds a file: its path to the list, an item with the file name over
  // AttachedCaption and the file's icon marked as attached to the attachment
  // view, which is shown from the first item.
  void AddAttachment(const std::string& path);
  // Makes a text or HTML file the body of the mail: the first item of the
  // view, sent after the message text and shown inline (replaces an earlier
  // one), its caption over InlineCaption and its icon marked as shown in the
  // mail. Deleting the item leaves the mail without it.
  void SetBodyDocument(const std::string& path);
  // Whether the first file is the body of the mail.
  bool FirstIsBody() const { return FFirstIsBody; }
  // The file paths, in the order of the view's items.
  const TStringList& Attachments() const { return FAttachments; }
  // Removes the selected attachment.
  void DeleteAttachment();
  // Asks for files to attach ("Select Attachment").
  void AttachClick();

  // Starts sending (see the unit comment); nothing while a send runs.
  void Send();
  // Asks the running send to stop; once the server has been late to answer
  // the whole mail, stops waiting for its answer.
  void CancelSend();
  bool Sending() const { return FSending; }
  // The last send ended without the server's answer to the whole mail.
  bool MaybeSent() const { return FMaybeSent; }
  // The note that says why the window did not close (empty when none is
  // shown) and its kind (mtInformation or mtWarning).
  QString CloseNote() const;
  int CloseNoteKind() const { return FCloseNoteKind; }
  // The status line's text.
  QString StatusText() const;

 protected:
  void showEvent(QShowEvent* event) override;
  void reject() override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct TResult;
  void BuildWindow();
  // The file's icon with a mark (a QStyle::StandardPixmap) of how it goes.
  QIcon MarkedIcon(const QIcon& fileIcon, int mark) const;
  void LayoutHeader();
  void SetStatus(const QString& text);
  void EnableCommands(bool on);
  void Progress(size_t sent, size_t total);
  void AnswerLate(const std::string& text);
  void ShowCloseNote(const QString& text, int kind);
  void Finished(const std::shared_ptr<TResult>& result);
  // Leaves in the shown recipient rows only the items whose address (a
  // login name resolved) is one of addresses (lower-cased).
  void KeepRecipients(const std::set<std::string>& addresses);
  void SelectNamesFor(TVeskAddrBox* box);
  bool MayClose();
  void OpenAttachment(QListWidgetItem* item);

  QWidget* FHeader = nullptr;
  QPushButton* FSendToBtn = nullptr;
  QPushButton* FCCBtn = nullptr;
  QPushButton* FBCCBtn = nullptr;
  QLabel* FSubjectLabel = nullptr;
  TVeskAddrBox* FToEdit = nullptr;
  TVeskAddrBox* FCCEdit = nullptr;
  TVeskAddrBox* FBCCEdit = nullptr;
  QLineEdit* FSubjectEdit = nullptr;
  QPlainTextEdit* FBodyMemo = nullptr;
  QWidget* FAttachFrame = nullptr;
  QListWidget* FListView = nullptr;
  QStatusBar* FStatusBar = nullptr;
  QLabel* FStatusLabel = nullptr;
  QProgressBar* FProgressBar = nullptr;
  QWidget* FCloseNote = nullptr;
  QLabel* FCloseNoteIcon = nullptr;
  QLabel* FCloseNoteText = nullptr;
  int FCloseNoteKind = 0;
  TButtonPanel* FToolPanel = nullptr;
  QAction* FSendAction = nullptr;
  QAction* FCancelAction = nullptr;
  QAction* FAttachAction = nullptr;
  QAction* FDeleteAction = nullptr;
  QAction* FCloseAction = nullptr;
  QAction* FCCAction = nullptr;
  QAction* FBCCAction = nullptr;
  TStringList FAttachments;
  TRegistryIni* FRegIni = nullptr;
  std::unique_ptr<TSMTPClient> FClient;
  std::thread FWorker;
  bool FSending = false;
  bool FAwaitingAnswer = false;   // the server has the whole mail
  bool FLate = false;             // and has not answered within the time-out
  bool FMaybeSent = false;        // the last send ended without its answer
  bool FSent = false;
  bool FFirstIsBody = false;
  bool FPlaced = false;
};
