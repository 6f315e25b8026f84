// What became of the mails a web user's saves made, told to him in words on
// his next request page, once: a notification that waits for the mail
// server (with why and when it is tried again), one sent to some of its
// recipients only, and one given up (with the request, the recipients and
// the server's own reason). The mail queue tells its states on its worker
// thread; the pages take them on theirs. Only users who work through this
// host are told here: a mail of another user is told by his own program.
#pragma once

#include <string>
#include <vector>

// A call of the user ended: he works through this host.
void NoteWebUserSeen(const std::string& loginId);
// Whether the user worked through this host within the last half hour.
bool WebUserHere(const std::string& loginId);
// A word for the user about one mail (key: the mail; a later word of the
// same mail replaces the earlier one). A mail tried again for the same
// reason is not told again: the text up to its next try's time is compared
// with the last one told of the mail. At most a few are kept per user.
void AddMailNews(const std::string& loginId, const std::string& key, const std::string& text);
// The user's words, oldest first, taken: each is shown once.
std::vector<std::string> TakeMailNews(const std::string& loginId);
// The words as a note of the page (HTML; empty for none).
std::string MailNewsHtml(const std::vector<std::string>& news);
