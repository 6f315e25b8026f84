// The desktop program's side of its mail queue. Mails (the notifications
// of saved work requests among them) go out on the queue's worker, so no
// window waits for a mail server; what becomes of each one (sent, its
// server late to answer, sent to some recipients only, perhaps delivered,
// failed, kept) is told as it happens in the status bar of the main window
// and of every work-request window, and in the trace (the queue writes it).
// A mail the program could not send before it ended is kept in the user's
// own folder and sent at the next start, with a word either way.
#pragma once

#include <chrono>
#include <string>

class TMailQueue;

// Where the program keeps the mails it could not send: the private data
// folder + "/Mail" (empty, traced, when that folder cannot be made).
std::string KeptMailFolder();

// Tells the queue's news in the windows from now on (call it once per
// queue) and gives the queue its keep folder when it has none. Each state is
// handed to the window thread; the worker never touches a widget. The
// listener's handle (TMailQueue::OnMailState.Remove).
int InstallMailReports(TMailQueue& queue);
// The last state told (empty before the first).
std::string LastMailReport();

// Queues the mails the last run kept; when there are any, says so in the
// status bars and the trace. The number queued.
int SendKeptMail(TMailQueue& queue);

// The program's end: waits up to wait for the queued mails to go, with a
// progress window once it lasts (its Cancel stops the wait), then shuts the
// queue (TMailQueue::Shutdown: what did not go is kept, a mail the server
// had whole and did not answer is told as perhaps delivered). What did not
// go is said in a box and the trace; the text said, empty when all went.
std::string EndMailQueue(TMailQueue& queue, std::chrono::milliseconds wait);
