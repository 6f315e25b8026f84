// The desktop program's side of its mail queue. Mails (the notifications
// of saved work requests among them) go out on the queue's worker, so no
// window waits for a mail server; what becomes of each one (queued, on its
// way, sent, its server late to answer, sent to some recipients only,
// perhaps delivered, failed, kept) is told as it happens in the status bar
// of the main window and of every work-request window (the line stays until
// the mail's next state, with the number of mails still waiting behind it),
// and in the trace (the queue writes it). The notifications of a save are
// stored in the database with the save; any other mail the program could
// not send before it ended is kept in the user's own folder. Both are sent
// by the next program that starts (this one, the web host or the intake),
// with a word.
#pragma once

#include <chrono>
#include <string>

class TDatabase;
class TMailQueue;
class TSession;

// Where the program keeps the mails it could not send: the private data
// folder + "/Mail" (empty, traced, when that folder cannot be made).
std::string KeptMailFolder();

// Tells the queue's news in the windows from now on (call it once per
// queue) and gives the queue its keep folder when it has none. Each state is
// handed to the window thread; the worker never touches a widget. The
// listener's handle (TMailQueue::OnMailState.Remove).
// A mail given up that this program's user saved (the queue's SaverHere)
// is told in a small window of its own too ("Mail Not Sent"), shown
// without taking the focus from what he types.
int InstallMailReports(TMailQueue& queue);
// The user logged in: his mails given up are told here.
void NoteMailUser(const std::string& loginId);
// The last state told (empty before the first), as the status bars show it.
std::string LastMailReport();

// The client's main database opened in another session (the SQL server's,
// or the database folder's): the mail queue's own way to the outbox.
TDatabase& OpenClientOutboxDatabase(TSession& session);

// Queues what programs that no longer run left unsent: the database's
// outbox (when the queue has one, SetOutbox) and the keep folder; when
// there are any, says so in the status bars and the trace (and that some
// may arrive twice, where a program ended after the server had them
// whole). The number queued.
int SendKeptMail(TMailQueue& queue);

// The program's end: waits up to wait for the queued mails to go, with a
// progress window once it lasts (its Cancel stops the wait), then shuts the
// queue (TMailQueue::Shutdown: what did not go stays for the next start, a
// mail the server had whole and did not answer is told as perhaps
// delivered). Each mail's end is in the trace by subject and recipients;
// what did not go is said in a box too. The text said, empty when all went.
// Runs while the trace is still open.
std::string EndMailQueue(TMailQueue& queue, std::chrono::milliseconds wait);
