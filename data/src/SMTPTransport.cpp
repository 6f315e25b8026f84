// libcurl carries every SMTP mail: one easy handle per send, STARTTLS asked
// for (CURLUSESSL_TRY, or CURLUSESSL_ALL with a login) and the peer and host
// name verified. curl goes on past refused recipients
// (CURLOPT_MAIL_RCPT_ALLLOWFAILS) without saying which ones: its debug lines
// are followed instead, and the server's reply to each RCPT TO tells which
// recipients were refused. The same lines make the transcript, with login
// data blanked out before it is kept anywhere.
//
// The waits are ours: curl calls the progress function about once a second
// in every phase, and it ends the transfer when nothing came or went for the
// time-out. Once the whole mail is handed over the server's answer is
// awaited up to AnswerWait, with the word that the mail may have been
// delivered once the time-out has passed; curl's own limits sit beyond
// ours. The connection is never kept for reuse, so its QUIT is part of the
// transfer and bounded by the same waits (a QUIT unanswered after the mail
// was taken changes nothing).
#include "data/SMTPTransport.h"

#include "data/MailText.h"
#include "data/StringList.h"
#include "data/VeskTrace.h"
#include "data/VeskUtil.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <memory>
#include <functional>
#include <set>
#include <sstream>
#include <utility>
#include <string_view>

namespace {

const char* const SmtpTrace = "SMTP";
const char* const HiddenLogin = "(login data hidden)";

using TClock = std::chrono::steady_clock;

// What is said of a mail the server had whole and did not answer.
std::string MayHaveBeenDelivered(const std::string& server, int seconds, bool stopped) {
  const std::string waited =
      stopped ? "had not answered when the wait for it was stopped, " + std::to_string(seconds) +
                    " seconds after it had the whole mail"
              : "did not answer within " + std::to_string(seconds) + " seconds after it had the whole mail";
  return "The SMTP server " + server + " " + waited +
         ". The mail may have been delivered: check with its recipients before you send it again.";
}

// What is said of a mail whose connection ended after the server had it
// whole and before it answered.
std::string ConnectionLost(const std::string& server, int seconds, const std::string& detail) {
  return "The connection to the SMTP server " + server + " ended " +
         (seconds < 1 ? std::string("right") : std::to_string(seconds) + (seconds == 1 ? " second" : " seconds")) +
         " after it had the whole mail, before it answered (" + detail +
         "). The mail may have been delivered: check with its recipients before you send it again.";
}

// Follows the conversation from the lines curl traces: the transcript, the
// last final reply, each recipient refused (a reply of 400 or more to its
// RCPT TO), and whether TLS was set up.
class TSmtpConversation {
 public:
  void Feed(bool incoming, std::string_view lines);
  void AddNote(const std::string& text) { Transcript += "* " + text + "\n"; }

  std::string Transcript;
  std::string LastReply;
  std::string SenderRefusal;   // the reply that refused MAIL FROM
  TSmtpReport Report;

 private:
  void Command(const std::string& line);
  void Reply(const std::string& line);

  std::string FPendingRcpt;   // RCPT TO sent, its reply not yet seen
  bool FPendingMail = false;  // MAIL FROM sent, its reply not yet seen
  bool FInLogin = false;      // AUTH sent, the server still asks (334)
};

void TSmtpConversation::Feed(bool incoming, std::string_view text) {
  std::istringstream lines{std::string(text)};
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    if (incoming)
      Reply(line);
    else
      Command(line);
  }
}

void TSmtpConversation::Command(const std::string& line) {
  FPendingRcpt.clear();
  FPendingMail = false;
  // Only known commands are kept as sent. An answer to the server's login
  // challenge, and the initial response of AUTH, carry the password.
  static const std::set<std::string> shown = {"EHLO", "HELO", "STARTTLS", "MAIL", "RCPT",
                                              "DATA", "QUIT", "RSET",     "NOOP"};
  const std::string word = UpperCase(line.substr(0, line.find(' ')));
  if (word == "AUTH" && !FInLogin) {
    const std::string mechanism = line.substr(0, line.find(' ', 5));
    Transcript += "C: " + mechanism + (mechanism.size() < line.size() ? std::string(" ") + HiddenLogin : "") + "\n";
    FInLogin = true;
    return;
  }
  if (FInLogin || !shown.count(word)) {
    Transcript += std::string("C: ") + HiddenLogin + "\n";
    return;
  }
  Transcript += "C: " + line + "\n";
  FPendingMail = word == "MAIL";
  if (word == "RCPT" && StartsText("RCPT TO:", line)) {
    size_t open = line.find('<'), close = line.find('>');
    FPendingRcpt = open != std::string::npos && close != std::string::npos && close > open
                       ? line.substr(open + 1, close - open - 1)
                       : line.substr(8);
  }
}

void TSmtpConversation::Reply(const std::string& line) {
  Transcript += "S: " + line + "\n";
  // A reply: "ddd-text" continues, "ddd text" ends it.
  if (line.size() < 3 || !isdigit(static_cast<unsigned char>(line[0]))) return;
  if (line.size() > 3 && line[3] == '-') return;
  LastReply = line;
  if (FInLogin && line.compare(0, 3, "334") != 0) FInLogin = false;
  if (FPendingMail) {
    if (line[0] >= '4') SenderRefusal = line;
    FPendingMail = false;
  }
  if (!FPendingRcpt.empty()) {
    if (line[0] >= '4') {
      Report.Refused.push_back(FPendingRcpt + " (" + line + ")");
      Report.RefusedAddresses.push_back(FPendingRcpt);
      if (line[0] == '4') Report.DeferredAddresses.push_back(FPendingRcpt);
    }
    FPendingRcpt.clear();
  }
}

// A message held as one text.
class TTextMailSource : public TMailSource {
 public:
  explicit TTextMailSource(const std::string& text) : FText(text) {}
  size_t Read(char* buffer, size_t size) override {
    const size_t n = std::min(size, FText.size() - FAt);
    std::memcpy(buffer, FText.data() + FAt, n);
    FAt += n;
    return n;
  }
  uint64_t Size() const override { return FText.size(); }

 private:
  const std::string& FText;
  size_t FAt = 0;
};

// One upload: the bytes curl reads and the conversation it traces; the
// progress told to the client's listeners, and its cancel request heard.
// An error of the message's Read ends the upload and is kept for Send.
class TSmtpTransfer {
 public:
  // The limits and switches of one send.
  struct TWaits {
    int Timeout = 120;      // seconds without a byte in or out
    int AnswerWait = 600;   // seconds for the answer to the whole mail
    const std::atomic<bool>* Cancel = nullptr;
    const std::atomic<bool>* StopWaiting = nullptr;
    const std::atomic<bool>* StopSwitch = nullptr;
    std::function<void()> Late;    // the time-out passed after the whole mail
    std::function<void()> Whole;   // the last byte is about to go
  };
  TSmtpTransfer(TMailSource& message, const TEventList<size_t, size_t>& progress, TWaits waits)
      : FMessage(message), FProgress(progress), FWaits(std::move(waits)) {}
  void AttachTo(CURL* curl);
  // Whether the whole message was handed over: from then on the server
  // holds it, and only its answer tells whether it will deliver it.
  bool Ended() const { return FEnded; }
  // Whether the server answered after it had the whole mail.
  bool Answered() const { return FAnswered; }
  // Why the transfer was ended here: nothing came or went for the time-out
  // before the mail was whole; the answer to the whole mail was given up.
  bool TimedOut() const { return FTimedOut; }
  bool GaveUp() const { return FGaveUp; }
  bool WaitStopped() const { return FWaitStopped; }
  // Seconds since the last byte of the mail.
  int SecondsSinceEnd() const {
    return int(std::chrono::duration_cast<std::chrono::seconds>(TClock::now() - FEndedAt).count());
  }
  TSmtpConversation Conversation;
  std::string ReadError;

 private:
  bool On(const std::atomic<bool>* flag) const { return flag && *flag; }
  void Active() { FLastActive = TClock::now(); }
  static size_t Read(char* buffer, size_t size, size_t count, void* transfer);
  static int Trace(CURL*, curl_infotype type, char* data, size_t size, void* transfer);
  static int Progress(void* transfer, curl_off_t, curl_off_t, curl_off_t, curl_off_t);

  TMailSource& FMessage;
  const TEventList<size_t, size_t>& FProgress;
  TWaits FWaits;
  size_t FSent = 0;
  bool FStarted = false;
  std::atomic<bool> FEnded = false;
  bool FAnswered = false;
  bool FLateTold = false;
  bool FTimedOut = false;
  bool FGaveUp = false;
  bool FWaitStopped = false;
  TClock::time_point FLastActive = TClock::now();
  TClock::time_point FEndedAt;
};

size_t TSmtpTransfer::Read(char* buffer, size_t size, size_t count, void* data) {
  auto* transfer = static_cast<TSmtpTransfer*>(data);
  auto total = [transfer] { return std::max<size_t>(size_t(transfer->FMessage.Size()), transfer->FSent); };
  if (!transfer->FStarted) {
    transfer->FStarted = true;
    transfer->FProgress(0, total());
  }
  if (transfer->FEnded) return 0;
  if (transfer->On(transfer->FWaits.Cancel) || transfer->On(transfer->FWaits.StopSwitch)) return CURL_READFUNC_ABORT;
  size_t n = 0;
  try {
    n = transfer->FMessage.Read(buffer, size * count);
  } catch (const std::exception& error) {
    transfer->ReadError = error.what();
    return CURL_READFUNC_ABORT;
  }
  transfer->FSent += n;
  transfer->Active();
  if (n > 0) {
    transfer->FProgress(transfer->FSent, total());
  } else if (size * count > 0) {
    // The end of the data: curl sends the final "." and waits for the
    // answer, which a Cancel no longer cuts short. Who must know that the
    // server may have the mail from now on hears it first.
    if (transfer->FWaits.Whole) {
      try {
        transfer->FWaits.Whole();
      } catch (const std::exception& error) {
        transfer->ReadError = error.what();
        return CURL_READFUNC_ABORT;
      }
    }
    transfer->FEndedAt = TClock::now();
    transfer->FEnded = true;
    transfer->FProgress(transfer->FSent, transfer->FSent);
  }
  return n;
}

int TSmtpTransfer::Trace(CURL*, curl_infotype type, char* data, size_t size, void* self) {
  auto* transfer = static_cast<TSmtpTransfer*>(self);
  TSmtpConversation& conversation = transfer->Conversation;
  if (type != CURLINFO_TEXT) transfer->Active();
  if (type == CURLINFO_HEADER_IN && transfer->FEnded) transfer->FAnswered = true;
  if (type == CURLINFO_TEXT) {
    const std::string text(data, size);
    if (text.find("SSL connection using") != std::string::npos) {
      conversation.AddNote(text.substr(0, text.find_first_of("\r\n")));
      conversation.Report.Secure = true;
    }
  } else if (type == CURLINFO_HEADER_IN || type == CURLINFO_HEADER_OUT) {
    conversation.Feed(type == CURLINFO_HEADER_IN, std::string_view(data, size));
  }
  return 0;
}

// About once a second in every phase: the switches and the waits. A
// non-zero answer ends the transfer; the flags say why.
int TSmtpTransfer::Progress(void* data, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<TSmtpTransfer*>(data);
  const TWaits& waits = t->FWaits;
  const auto now = TClock::now();
  const auto seconds = [now](TClock::time_point since) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(now - since).count() / 1000.0;
  };
  const bool stop = t->On(waits.StopSwitch);
  if (!t->FEnded || t->FAnswered) {
    // Before the whole mail, and after its answer (QUIT): the time-out
    // bounds every wait. A stop or Cancel before the end drops the mail.
    if (!t->FEnded && (stop || t->On(waits.Cancel))) return 1;
    if (seconds(t->FLastActive) >= waits.Timeout) {
      t->FTimedOut = !t->FEnded;
      return 1;
    }
    return 0;
  }
  // The server has the whole mail and is still to answer.
  if (stop || t->On(waits.StopWaiting)) {
    t->FGaveUp = t->FWaitStopped = true;
    return 1;
  }
  const double waited = seconds(t->FEndedAt);
  if (!t->FLateTold && waited >= waits.Timeout) {
    t->FLateTold = true;
    if (waits.Late) waits.Late();
  }
  if (waited >= waits.AnswerWait) {
    t->FGaveUp = true;
    return 1;
  }
  return 0;
}

void TSmtpTransfer::AttachTo(CURL* curl) {
  curl_easy_setopt(curl, CURLOPT_READFUNCTION, Read);
  curl_easy_setopt(curl, CURLOPT_READDATA, this);
  curl_easy_setopt(curl, CURLOPT_VERBOSE, 1L);
  curl_easy_setopt(curl, CURLOPT_DEBUGFUNCTION, Trace);
  curl_easy_setopt(curl, CURLOPT_DEBUGDATA, this);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, Progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, this);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
}

struct TCurlCleanup {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct TSListCleanup {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// The first letter made a capital: a reason as the start of a sentence.
std::string Sentence(const std::string& reason) {
  std::string text = reason;
  if (!text.empty()) text[0] = char(std::toupper(static_cast<unsigned char>(text[0])));
  if (!text.empty() && text.back() != '.') text += '.';
  return text;
}

const char* const SentWhenItAnswers = "it will be sent when it does";
const char* const TriedAgainLater = "it is tried again later";

}   // namespace

EMailDeferred::EMailDeferred(const std::string& reason, std::string until, bool serverDown,
                             std::vector<std::string> only)
    : EMailError(Sentence(reason)),
      FReason(reason),
      FUntil(std::move(until)),
      FServerDown(serverDown),
      FOnly(std::move(only)) {}

bool IsValidMailAddress(const std::string& text) {
  if (text.empty() || text.size() > 254) return false;
  size_t at = text.rfind('@');
  if (at == std::string::npos || at == 0 || at > 64 || at + 1 == text.size()) return false;
  std::string local = text.substr(0, at), domain = text.substr(at + 1);
  if (local.front() == '.' || local.back() == '.' || local.find("..") != std::string::npos) return false;
  for (char c : local) {
    auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7F || std::strchr("()<>[]:;@\\,\"", c)) return false;
  }
  if (domain.front() == '.' || domain.back() == '.' || domain.find("..") != std::string::npos) return false;
  size_t labelStart = 0;
  for (size_t i = 0; i <= domain.size(); ++i) {
    if (i == domain.size() || domain[i] == '.') {
      if (i == labelStart || domain[labelStart] == '-' || domain[i - 1] == '-') return false;
      labelStart = i + 1;
      continue;
    }
    if (!isalnum(static_cast<unsigned char>(domain[i])) && domain[i] != '-') return false;
  }
  return true;
}

std::string TSMTPClient::ServerProblem() const {
  if (FServer.empty()) return "No SMTP server is set.";
  if (!ValidServerText(FServer)) return "The SMTP server \"" + HeaderText(FServer) + "\" is not a host name.";
  return {};
}

TSmtpReport TSMTPClient::Send(const std::string& from, const std::vector<std::string>& recipients,
                              const std::string& message) {
  TTextMailSource source(message);
  return Send(from, recipients, source);
}

TSmtpReport TSMTPClient::Send(const std::string& from, const std::vector<std::string>& recipients,
                              TMailSource& message) {
  FTranscript.clear();
  auto fail = [this](const std::string& text) -> EMailError {
    OnError(text);
    return EMailError(text);
  };
  // A refusal that may pass; the library's detail, when there is one, goes
  // to the trace beside the words.
  auto defer = [this](const std::string& reason, const std::string& until, bool serverDown,
                      const std::string& detail = {}, std::vector<std::string> only = {}) -> EMailDeferred {
    EMailDeferred deferred(reason, until, serverDown, std::move(only));
    if (!detail.empty()) WriteTrace(SmtpTrace, std::string(deferred.what()) + " (" + detail + ")");
    OnError(deferred.what());
    return deferred;
  };
  if (std::string problem = ServerProblem(); !problem.empty()) {
    // The setting may be put right meanwhile: the mail waits for it.
    std::string reason = problem;
    reason[0] = char(std::tolower(static_cast<unsigned char>(reason[0])));
    if (reason.back() == '.') reason.pop_back();
    throw defer(reason, "it will be sent once the setting is put right", true);
  }
  if (from != SmtpNullReversePath && !IsValidMailAddress(from))
    throw fail("The sender \"" + HeaderText(from) + "\" is not a mail address.");
  if (recipients.empty()) throw fail("The mail has no recipient.");
  for (const std::string& recipient : recipients)
    if (!IsValidMailAddress(recipient))
      throw fail("The recipient \"" + HeaderText(recipient) + "\" is not a mail address.");

  InitCurl();
  std::unique_ptr<CURL, TCurlCleanup> curl(curl_easy_init());
  if (!curl) throw fail("The mail transport could not start.");
  std::unique_ptr<curl_slist, TSListCleanup> rcpt;
  for (const std::string& recipient : recipients)
    rcpt.reset(curl_slist_append(rcpt.release(), ("<" + recipient + ">").c_str()));

  const int timeout = FTimeout < 1 ? 1 : FTimeout;
  const int answerWait = std::max(timeout, AnswerWait());
  TSmtpTransfer::TWaits waits;
  waits.Timeout = timeout;
  waits.AnswerWait = answerWait;
  waits.Cancel = &FCancel;
  waits.StopWaiting = &FStopWaiting;
  waits.StopSwitch = FStopSwitch;
  waits.Whole = [this] { OnWholeMail(); };
  waits.Late = [this, timeout] {
    const std::string text = MayHaveBeenDelivered(FServer, timeout, false) + " Its answer is still awaited.";
    WriteTrace(SmtpTrace, text);
    OnAnswerLate(text);
  };
  // A send asked to stop before it began never connects.
  if (FStopSwitch && *FStopSwitch) {
    FCancel = false;
    FStopWaiting = false;
    throw EMailCanceled();
  }
  TSmtpTransfer transfer(message, OnProgress, std::move(waits));
  char errorText[CURL_ERROR_SIZE] = {0};
  std::string url = "smtp://" + FServer;
  std::string mailFrom = from == SmtpNullReversePath ? from : "<" + from + ">";
  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "smtp");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // TLS whenever the server offers it, always with a login; the certificate
  // and the host name are always checked.
  curl_easy_setopt(h, CURLOPT_USE_SSL, long(FUser.empty() ? CURLUSESSL_TRY : CURLUSESSL_ALL));
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!FCAFile.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, FCAFile.c_str());
  if (!FUser.empty()) {
    curl_easy_setopt(h, CURLOPT_USERNAME, FUser.c_str());
    curl_easy_setopt(h, CURLOPT_PASSWORD, FPassword.c_str());
  }
  curl_easy_setopt(h, CURLOPT_MAIL_FROM, mailFrom.c_str());
  curl_easy_setopt(h, CURLOPT_MAIL_RCPT, rcpt.get());
  curl_easy_setopt(h, CURLOPT_MAIL_RCPT_ALLLOWFAILS, 1L);
  curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
  // Our waits end the transfer first (TSmtpTransfer::Progress); curl's
  // stand behind them.
  const long curlWait = long(answerWait) + 30;
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, long(timeout));
  curl_easy_setopt(h, CURLOPT_SERVER_RESPONSE_TIMEOUT, curlWait);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, curlWait);
  curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorText);
  transfer.AttachTo(h);

  CURLcode result = curl_easy_perform(h);
  const TSmtpConversation& conversation = transfer.Conversation;
  FTranscript = conversation.Transcript;
  // A Cancel after the end of the data changes nothing: the server's answer
  // is told as it came.
  const bool canceled = FCancel.exchange(false) || (FStopSwitch && *FStopSwitch);
  FStopWaiting = false;
  if (canceled && result != CURLE_OK && !transfer.Ended()) {
    WriteTrace(SmtpTrace, "Canceled");
    throw EMailCanceled();
  }
  if (!transfer.ReadError.empty()) throw fail(transfer.ReadError);
  // The whole mail went and its answer did not come: it may be delivered.
  if (result != CURLE_OK && transfer.Ended() && !transfer.Answered()) {
    std::string text;
    if (transfer.GaveUp()) {
      const bool stopped = transfer.WaitStopped();
      text = MayHaveBeenDelivered(FServer, stopped ? transfer.SecondsSinceEnd() : answerWait, stopped);
    } else {
      // The connection ended before any answer: no wait ran out.
      const std::string detail = errorText[0] ? std::string(errorText) : std::string(curl_easy_strerror(result));
      text = ConnectionLost(FServer, transfer.SecondsSinceEnd(), detail);
    }
    OnError(text);
    throw EMailUnanswered(text);
  }
  TSmtpReport report = conversation.Report;
  if (result == CURLE_OK) {
    if (!report.Refused.empty()) WriteTrace(SmtpTrace, "Refused recipients: " + JoinText(report.Refused, "; "));
    for (const std::string& address : recipients)
      if (std::find(report.RefusedAddresses.begin(), report.RefusedAddresses.end(), address) ==
          report.RefusedAddresses.end())
        report.Delivered.push_back(address);
    return report;
  }
  const std::string detail = errorText[0] ? std::string(errorText) : std::string(curl_easy_strerror(result));
  const std::string server = "The SMTP server " + FServer;
  const std::string mailServer = "the mail server " + FServer;
  if (result == CURLE_ABORTED_BY_CALLBACK && transfer.TimedOut()) result = CURLE_OPERATION_TIMEDOUT;
  switch (result) {
    case CURLE_OPERATION_TIMEDOUT:
      throw defer(mailServer + " does not answer (nothing came within " + std::to_string(timeout) +
                      (timeout == 1 ? " second)" : " seconds)"),
                  SentWhenItAnswers, true, detail);
    case CURLE_COULDNT_CONNECT:
      throw defer(mailServer + " does not answer", SentWhenItAnswers, true, detail);
    case CURLE_COULDNT_RESOLVE_HOST:
      throw defer(mailServer + " cannot be found (its name is not known)", TriedAgainLater, true, detail);
    case CURLE_URL_MALFORMAT:
      throw defer("the mail server setting \"" + HeaderText(FServer) + "\" is not a host name",
                  "it will be sent once the setting is put right", true, detail);
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_USE_SSL_FAILED:
      throw defer("no secure connection to the SMTP server " + FServer +
                      " could be made (its certificate is not trusted here, or it broke off the secure connection)",
                  TriedAgainLater, true, detail);
    default:
      break;
  }
  // The server's own words say why: a refused sender is named with them
  // (curl's "MAIL failed: 550" alone says neither who nor why). A 4xx
  // answer asks to try again later; a 5xx one refuses for good.
  const std::string& refusal = conversation.SenderRefusal;
  if (!refusal.empty() && refusal[0] == '4')
    throw defer(mailServer + " asks to try again later (" + refusal + ")", TriedAgainLater, false, detail);
  if (!refusal.empty()) throw fail(server + " refused the sender " + from + ": " + refusal);
  if (!report.RefusedAddresses.empty() && report.RefusedAddresses.size() == recipients.size()) {
    if (!report.DeferredAddresses.empty())
      throw defer(mailServer + " asks to try again later for " + JoinText(report.Refused, "; "), TriedAgainLater,
                  false, detail, report.DeferredAddresses);
    throw fail(server + " refused every recipient: " + JoinText(report.Refused, "; "));
  }
  const std::string& last = conversation.LastReply;
  if (!last.empty() && last[0] == '4')
    throw defer(mailServer + " asks to try again later (" + last + ")", TriedAgainLater, false, detail);
  if (!last.empty() && last[0] >= '5') throw fail(server + " refused the mail: " + last);
  // The connection ended before the server took the mail: it has none of it.
  throw defer("the connection to " + mailServer + " broke off before it took the mail", TriedAgainLater, true, detail);
}
