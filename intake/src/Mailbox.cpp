// One POP3 session over one libcurl handle (curl keeps the connection between
// the commands): UIDL lists the mails, RETR fetches each, DELE marks it once
// its file is on disk, and QUIT commits the deletes. GMime reads each mail.
#include "intake/Mailbox.h"

#include "NoticesInternal.h"
#include "data/StringList.h"
#include "intake/PavletSettings.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>

using namespace intake_mail;

namespace {

const char* const SavedListTitle = ".mailbox-saved";

// ---------------------------------------------------------------------------
// Texts of a mail

std::string Trimmed(const std::string& text) {
  size_t start = 0, end = text.size();
  while (start < end && static_cast<unsigned char>(text[start]) <= ' ') ++start;
  while (end > start && static_cast<unsigned char>(text[end - 1]) <= ' ') --end;
  return text.substr(start, end - start);
}

// Header value: folded lines joined, control characters blanks, trimmed.
std::string HeaderValue(const char* value) {
  if (!value) return {};
  return Trimmed(HeaderText(value));
}

// Crude text of an HTML body: tags dropped, line breaks kept, a few entities.
std::string HtmlToText(const std::string& html) {
  std::string text;
  bool inTag = false;
  std::string tag;
  for (char c : html) {
    if (inTag) {
      if (c == '>') {
        inTag = false;
        std::string lower = LowerCase(tag);
        if (StartsText("br", lower) || StartsText("/p", lower) || StartsText("/div", lower) || StartsText("/tr", lower))
          text += '\n';
      } else {
        tag += c;
      }
    } else if (c == '<') {
      inTag = true;
      tag.clear();
    } else {
      text += c;
    }
  }
  const std::pair<const char*, const char*> entities[] = {{"&nbsp;", " "},  {"&lt;", "<"},  {"&gt;", ">"},
                                                          {"&quot;", "\""}, {"&#39;", "'"}, {"&amp;", "&"}};
  for (const auto& [from, to] : entities) {
    size_t at = 0;
    while ((at = text.find(from, at)) != std::string::npos) {
      text.replace(at, std::strlen(from), to);
      at += std::strlen(to);
    }
  }
  return text;
}

struct TBodySearch {
  GMimeTextPart* Plain = nullptr;
  GMimeTextPart* Html = nullptr;
};

void FindBody(GMimeObject*, GMimeObject* part, gpointer data) {
  auto* search = static_cast<TBodySearch*>(data);
  if (!GMIME_IS_TEXT_PART(part)) return;
  if (GMIME_IS_PART(part) && g_mime_part_is_attachment(GMIME_PART(part))) return;
  GMimeContentType* type = g_mime_object_get_content_type(part);
  if (!search->Plain && g_mime_content_type_is_type(type, "text", "plain"))
    search->Plain = GMIME_TEXT_PART(part);
  else if (!search->Html && g_mime_content_type_is_type(type, "text", "html"))
    search->Html = GMIME_TEXT_PART(part);
}

std::string PartText(GMimeTextPart* part) {
  // Decodes the transfer encoding and converts the character set to UTF-8.
  gchar* text = g_mime_text_part_get_text(part);
  if (!text) return {};
  std::string result = ToUtf8(text);
  g_free(text);
  return result;
}

// ---------------------------------------------------------------------------
// Files

void FlushFolder(const std::string& folder) {
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd >= 0) {
    fsync(fd);
    close(fd);
  }
}

// Moves temp to target unless a file of that name exists (errno EEXIST then).
// A hard link never replaces a file; where the file system has no hard
// links, an exclusive placeholder takes the name and temp is renamed over it.
bool ClaimName(const std::string& temp, const std::string& target) {
  if (link(temp.c_str(), target.c_str()) == 0) {
    unlink(temp.c_str());
    return true;
  }
  if (errno == EEXIST) return false;
  if (errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP && errno != EMLINK && errno != ENOSYS) return false;
  int fd = open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (fd < 0) return false;
  close(fd);
  if (rename(temp.c_str(), target.c_str()) == 0) return true;
  int error = errno;
  unlink(target.c_str());
  errno = error;
  return false;
}

std::string SavedListFile(const std::string& messagesFolder) {
  return (std::filesystem::path(messagesFolder) / SavedListTitle).string();
}

std::set<std::string> ReadSavedList(const std::string& fileName) {
  std::set<std::string> result;
  // The list itself, never what a link in its place points to.
  struct stat info {};
  if (lstat(fileName.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return result;
  std::ifstream in(fileName);
  std::string line;
  while (std::getline(in, line))
    if (!line.empty()) result.insert(line);
  return result;
}

// Rewrites the list under a temporary name and renames it over the old one.
void WriteSavedList(const std::string& fileName, const std::set<std::string>& keys) {
  if (keys.empty()) {
    if (unlink(fileName.c_str()) != 0 && errno != ENOENT)
      throw std::runtime_error("Cannot remove " + fileName + ": " + std::strerror(errno));
    return;
  }
  std::string temp = fileName + ".tmp";
  {
    // Never through a link someone left in the folder: a new file of our own.
    unlink(temp.c_str());
    int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) throw std::runtime_error("Cannot write " + fileName + ": " + std::strerror(errno));
    std::string text;
    for (const std::string& key : keys) text += key + "\n";
    bool ok = write(fd, text.data(), text.size()) == ssize_t(text.size()) && fsync(fd) == 0;
    close(fd);
    if (!ok) {
      unlink(temp.c_str());
      throw std::runtime_error("Cannot write " + fileName + ".");
    }
  }
  if (rename(temp.c_str(), fileName.c_str()) != 0) {
    int error = errno;
    unlink(temp.c_str());
    throw std::runtime_error("Cannot write " + fileName + ": " + std::strerror(error));
  }
}

// ---------------------------------------------------------------------------
// POP3 over curl

struct TCurlCleanup {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
using TCurlPtr = std::unique_ptr<CURL, TCurlCleanup>;

struct TSession {
  std::string Transcript;
  std::string Body;
  const std::atomic<bool>* Cancel = nullptr;
  size_t Limit = 0;        // the most bytes one answer may bring; 0: no limit
  bool Overflow = false;   // the answer passed the limit (the transfer stopped)
};

size_t Collect(char* data, size_t size, size_t count, void* user) {
  auto* session = static_cast<TSession*>(user);
  if (session->Limit != 0 && session->Body.size() + size * count > session->Limit) {
    session->Overflow = true;
    return 0;   // stops the transfer
  }
  session->Body.append(data, size * count);
  return size * count;
}

// A mail larger than the limit: it is left on the server.
class EMailTooLarge : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

std::string Megabytes(int64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MB", double(bytes) / (1024.0 * 1024.0));
  return text;
}

int Progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* session = static_cast<TSession*>(user);
  return session->Cancel && *session->Cancel ? 1 : 0;
}

// The conversation, passwords left out: only known commands are written as
// sent; anything else the client sends (an AUTH answer) shows as "****".
int Debug(CURL*, curl_infotype type, char* data, size_t size, void* user) {
  auto* session = static_cast<TSession*>(user);
  if (type == CURLINFO_TEXT) {
    std::string text(data, size);
    if (text.find("SSL connection using") != std::string::npos) {
      std::string line = LfText(text);
      session->Transcript += "* " + line.substr(0, line.find('\n')) + "\n";
    }
    return 0;
  }
  if (type != CURLINFO_HEADER_IN && type != CURLINFO_HEADER_OUT) return 0;
  std::istringstream lines(std::string(data, size));
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    if (type == CURLINFO_HEADER_IN) {
      session->Transcript += "S: " + line + "\n";
      continue;
    }
    std::string word = line.substr(0, line.find(' '));
    std::string upper = UpperCase(word);
    static const std::set<std::string> shown = {"CAPA", "STLS", "USER", "LIST", "UIDL", "RETR",
                                                "DELE", "QUIT", "STAT", "NOOP", "TOP",  "RSET"};
    if (upper == "AUTH")
      session->Transcript += "C: " + line.substr(0, line.find(' ', 5)) + "\n";
    else if (shown.count(upper))
      session->Transcript += "C: " + line + "\n";
    else
      session->Transcript += "C: ****\n";
  }
  return 0;
}

class EPopError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TPopConnection {
 public:
  TPopConnection(const TMailboxSettings& settings, const std::atomic<bool>& cancel)
      : FSettings(settings), FCurl(curl_easy_init()) {
    if (!FCurl) throw EPopError("The mail transport could not start.");
    FSession.Cancel = &cancel;
    FBase = "pop3://" + settings.Server + "/";
    long timeout = settings.Timeout < 1 ? 1 : settings.Timeout;
    CURL* h = FCurl.get();
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "pop3");
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_USERNAME, settings.User.c_str());
    curl_easy_setopt(h, CURLOPT_PASSWORD, settings.Password.c_str());
    // TLS whenever the server offers it; the certificate is always checked.
    curl_easy_setopt(h, CURLOPT_USE_SSL, long(CURLUSESSL_TRY));
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!settings.CAFile.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, settings.CAFile.c_str());
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, timeout);
    curl_easy_setopt(h, CURLOPT_SERVER_RESPONSE_TIMEOUT, timeout);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, timeout);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &FSession);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, Progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &FSession);
    curl_easy_setopt(h, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(h, CURLOPT_DEBUGFUNCTION, Debug);
    curl_easy_setopt(h, CURLOPT_DEBUGDATA, &FSession);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, FErrorText);
  }

  const std::string& Transcript() const { return FSession.Transcript; }

  // Number and unique id of every mail.
  std::vector<std::pair<int, std::string>> ListMails() {
    std::string body = Run("UIDL", "", false);
    std::vector<std::pair<int, std::string>> mails;
    std::istringstream lines(body);
    std::string line;
    while (std::getline(lines, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      std::istringstream fields(line);
      int number = 0;
      std::string id;
      if (fields >> number >> id && number > 0) mails.emplace_back(number, id);
    }
    return mails;
  }
  // The size of every mail, as the server lists it.
  std::map<int, int64_t> ListSizes() {
    std::string body = Run("LIST", "", false);
    std::map<int, int64_t> sizes;
    std::istringstream lines(body);
    std::string line;
    while (std::getline(lines, line)) {
      std::istringstream fields(line);
      int number = 0;
      int64_t size = 0;
      if (fields >> number >> size && number > 0) sizes[number] = size;
    }
    return sizes;
  }
  // The mail; EMailTooLarge (the session can go on no further) when it
  // brings more than limit bytes.
  std::string Retrieve(int number, size_t limit) {
    FSession.Limit = limit;
    FSession.Overflow = false;
    try {
      std::string mail = Run("", std::to_string(number), false);
      FSession.Limit = 0;
      return mail;
    } catch (const EPopError&) {
      FSession.Limit = 0;
      if (FSession.Overflow) {
        FSession.Body.clear();
        throw EMailTooLarge("Mail " + std::to_string(number) + " is larger than " + Megabytes(int64_t(limit)));
      }
      throw;
    }
  }
  void Delete(int number) { Run("DELE " + std::to_string(number), "", true); }
  // Ends the session: the server commits the deletes before it answers.
  void Quit() { Run("QUIT", "", true); }

 private:
  std::string Run(const std::string& command, const std::string& path, bool noBody) {
    CURL* h = FCurl.get();
    FSession.Body.clear();
    FErrorText[0] = 0;
    std::string url = FBase + path;
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, command.empty() ? nullptr : command.c_str());
    curl_easy_setopt(h, CURLOPT_NOBODY, noBody ? 1L : 0L);
    CURLcode result = curl_easy_perform(h);
    if (result != CURLE_OK) throw EPopError(Message(result));
    return FSession.Body;
  }

  std::string Message(CURLcode result) const {
    std::string detail = FErrorText[0] ? std::string(FErrorText) : std::string(curl_easy_strerror(result));
    const std::string& server = FSettings.Server;
    switch (result) {
      case CURLE_LOGIN_DENIED:
        return "The POP server " + server + " refused the user name or password of " + FSettings.User + ".";
      case CURLE_COULDNT_RESOLVE_HOST:
      case CURLE_COULDNT_CONNECT:
        return "Cannot connect to the POP server " + server + ": " + detail;
      case CURLE_OPERATION_TIMEDOUT:
        return "The POP server " + server + " did not answer within " +
               std::to_string(FSettings.Timeout < 1 ? 1 : FSettings.Timeout) + " seconds.";
      case CURLE_PEER_FAILED_VERIFICATION:
      case CURLE_SSL_CONNECT_ERROR:
      case CURLE_SSL_CACERT_BADFILE:
        return "No secure connection to the POP server " + server + ": " + detail;
      case CURLE_ABORTED_BY_CALLBACK:
        return "Reading the mailbox was cancelled.";
      default:
        return "Error with the POP server " + server + ": " + detail;
    }
  }

  const TMailboxSettings& FSettings;
  TCurlPtr FCurl;
  TSession FSession;
  std::string FBase;
  char FErrorText[CURL_ERROR_SIZE] = {0};
};

}   // namespace

// ---------------------------------------------------------------------------
// Public routines

TMailboxSettings MailboxSettingsOf(const TPavletSettings& settings) {
  TMailboxSettings result;
  result.Server = settings.PopServer;
  result.User = settings.PopUser;
  result.Password = settings.PopPassword;
  result.MessagesFolder = settings.MessagesFolder;
  result.RejectedFolder = settings.RejectedFolder;
  result.Databases = settings.Databases;
  result.MaxMailBytes = int64_t(settings.MaxMailSize < 1 ? DefaultMaxMailSize : settings.MaxMailSize) * 1024 * 1024;
  return result;
}

int DatabaseIndexOfSubject(const std::string& subject, const std::vector<std::string>& databases) {
  std::string text = Trimmed(subject);
  if (text.size() < 2 || text.front() != '[' || text.back() != ']') return -1;
  std::string name = text.substr(1, text.size() - 2);
  for (size_t i = 0; i < databases.size(); ++i)
    if (SameText(name, databases[i])) return int(i);
  return -1;
}

TFetchedMail ParseFetchedMail(const std::string& raw) {
  TFetchedMail mail;
  if (raw.empty()) return mail;
  InitMime();
  GMimeStream* stream = g_mime_stream_mem_new_with_buffer(raw.data(), raw.size());
  GMimeParser* parser = g_mime_parser_new_with_stream(stream);
  g_object_unref(stream);
  TGPtr<GMimeMessage> message(g_mime_parser_construct_message(parser, nullptr));
  g_object_unref(parser);
  if (!message) return mail;
  GMimeObject* object = GMIME_OBJECT(message.get());
  // Bytes without a single header line are not a mail.
  if (g_mime_header_list_get_count(g_mime_object_get_header_list(object)) == 0) return mail;
  if (raw.find('\0') != std::string::npos) return mail;
  mail.Parsed = true;
  mail.Subject = HeaderValue(g_mime_message_get_subject(message.get()));
  if (InternetAddressList* from = g_mime_message_get_from(message.get())) {
    gchar* text = internet_address_list_to_string(from, nullptr, FALSE);
    mail.From = HeaderValue(text);
    g_free(text);
  }
  mail.Date = HeaderValue(g_mime_object_get_header(object, "Date"));
  TBodySearch search;
  GMimeObject* body = g_mime_message_get_mime_part(message.get());
  if (body && GMIME_IS_MULTIPART(body))
    g_mime_multipart_foreach(GMIME_MULTIPART(body), FindBody, &search);
  else if (body)
    FindBody(nullptr, body, &search);
  if (search.Plain)
    mail.Text = LfText(PartText(search.Plain));
  else if (search.Html)
    mail.Text = LfText(HtmlToText(PartText(search.Html)));
  return mail;
}

std::string RequestFileText(const TFetchedMail& mail) {
  std::string text;
  if (!mail.From.empty()) text += "From: " + mail.From + "\n";
  if (!mail.Date.empty()) text += "Date: " + mail.Date + "\n";
  text += "Subject: " + mail.Subject + "\n\n";
  text += mail.Text;
  if (!text.empty() && text.back() != '\n') text += '\n';
  return text;
}

std::string SaveMailFile(const std::string& folder, const std::string& data) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  std::string pattern = (std::filesystem::path(folder) / ".Msg-XXXXXX.tmp").string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  int fd = mkstemps(name.data(), 4);
  if (fd < 0) throw std::runtime_error("Cannot write a file in " + folder + ": " + std::strerror(errno));
  std::string temp(name.data());
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    done += size_t(n);
  }
  bool ok = done == data.size() && fsync(fd) == 0;
  int error = errno;
  if (close(fd) != 0) ok = false;
  if (!ok) {
    unlink(temp.c_str());
    throw std::runtime_error("Cannot write a file in " + folder + ": " + std::strerror(error));
  }
  // A name no file has yet: link() never replaces an existing file.
  static thread_local std::mt19937 random{std::random_device{}()};
  std::uniform_int_distribution<int> digits(0, 0xFFFF);
  for (int attempt = 0; attempt < 0x10000 + 64; ++attempt) {
    int value = attempt < 64 ? digits(random) : attempt - 64;
    char title[16];
    std::snprintf(title, sizeof(title), "Msg%04X.txt", value);
    std::string target = (std::filesystem::path(folder) / title).string();
    if (ClaimName(temp, target)) {
      FlushFolder(folder);
      return target;
    }
    if (errno != EEXIST) {
      error = errno;
      unlink(temp.c_str());
      throw std::runtime_error("Cannot write " + target + ": " + std::strerror(error));
    }
  }
  unlink(temp.c_str());
  throw std::runtime_error("No free file name is left in " + folder + ".");
}

// ---------------------------------------------------------------------------
// TMailboxReader

TMailboxReader::TMailboxReader(TPavletNotices& notices, TIntakeHooks hooks)
    : FNotices(notices), FHooks(std::move(hooks)) {}

void TMailboxReader::Cancel() { FCancel = true; }

std::string TMailboxReader::Transcript() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FTranscript;
}

TMailboxResult TMailboxReader::ReadMailbox(const TMailboxSettings& settings) {
  TMailboxResult result;
  FRunning = true;
  FCancel = false;
  std::unique_ptr<TPopConnection> pop;
  auto fail = [&](const std::string& message) {
    result.Ok = false;
    result.Error = message;
    FHooks.History("Error: " + message);
    FNotices.SendFatalNotice(message);
  };
  const std::string account = settings.User + "@" + settings.Server;
  std::set<std::string> saved;    // account + " " + unique id of mails saved, not yet deleted
  std::set<std::string> marked;   // of those, the ones marked for deletion in this session
  const std::string savedFile = SavedListFile(settings.MessagesFolder);
  try {
    FHooks.History("Connecting to " + account + "...", true);
    if (settings.Server.empty()) throw EPopError("No POP server is set.");
    if (!ValidServerText(settings.Server))
      throw EPopError("The POP server \"" + HeaderText(settings.Server) + "\" is not a host name.");
    if (settings.User.empty()) throw EPopError("No mailbox user name is set.");
    if (settings.MessagesFolder.empty() || settings.RejectedFolder.empty())
      throw EPopError("The messages or the rejected folder is not set.");
    InitCurl();
    pop = std::make_unique<TPopConnection>(settings, FCancel);
    saved = ReadSavedList(savedFile);
    FHooks.History("Reading Messages...", true);
    std::vector<std::pair<int, std::string>> mails = pop->ListMails();
    const std::map<int, int64_t> sizes = pop->ListSizes();
    result.Listed = int(mails.size());
    const int64_t limit = settings.MaxMailBytes > 0 ? settings.MaxMailBytes : int64_t(DefaultMaxMailSize) * 1024 * 1024;
    // A mail too large to take: left on the server, told once.
    auto tooLarge = [&](const std::string& key, const std::string& what) {
      if (!FTooLarge.insert(key).second) return;
      const std::string text = "Rejected Mail: " + what + " (the limit is " + Megabytes(limit) +
                               "); it is left on the server of " + account + ", neither read nor forwarded";
      FHooks.History(text);
      FHooks.Statistic(statUnrecognized, 1);
      FNotices.SendNotice(FNotices.Settings().BadRecips, NoticeUnrecognizedSubject, text);
    };
    // Saved mails no longer on the server need no delete any more.
    std::set<std::string> listed;
    for (const auto& mail : mails) listed.insert(account + " " + mail.second);
    for (auto it = saved.begin(); it != saved.end();)
      it = it->rfind(account + " ", 0) == 0 && !listed.count(*it) ? saved.erase(it) : std::next(it);
    for (const auto& [number, id] : mails) {
      if (FCancel) throw EPopError("Reading the mailbox was cancelled.");
      std::string key = account + " " + id;
      if (saved.count(key)) {
        // Saved by an earlier session that ended before its deletes.
        pop->Delete(number);
        marked.insert(key);
        continue;
      }
      if (FTooLarge.count(key)) continue;
      if (auto size = sizes.find(number); size != sizes.end() && size->second > limit) {
        tooLarge(key, "mail " + std::to_string(number) + " of " + Megabytes(size->second) + " is too large");
        continue;
      }
      std::string raw;
      try {
        raw = pop->Retrieve(number, size_t(limit));
      } catch (const EMailTooLarge& e) {
        // The transfer was broken off: the session ends here, the mail stays.
        tooLarge(key, e.what());
        throw EPopError(std::string(e.what()) + "; the mailbox is read again at the next cycle");
      }
      TFetchedMail mail = ParseFetchedMail(raw);
      bool request = mail.Parsed && DatabaseIndexOfSubject(mail.Subject, settings.Databases) >= 0;
      std::string file;
      try {
        file = request ? SaveMailFile(settings.MessagesFolder, RequestFileText(mail))
                       : SaveMailFile(settings.RejectedFolder, raw);
      } catch (const std::exception& e) {
        // Not saved: the mail stays on the server for the next session.
        std::string message = "Mail " + std::to_string(number) + " could not be saved: " + e.what();
        FHooks.History("Error: " + message);
        FNotices.SendFatalNotice(message);
        continue;
      }
      saved.insert(key);
      try {
        WriteSavedList(savedFile, saved);
      } catch (const std::exception& e) {
        // The file is on disk; only a broken session could now bring the mail twice.
        FHooks.History(std::string("Error: ") + e.what());
      }
      result.Files.push_back(file);
      FHooks.Statistic(statRead, 1);
      if (request) {
        ++result.Requests;
      } else {
        ++result.NotAccepted;
        std::string subject = mail.Parsed ? mail.Subject : std::string("(a mail that cannot be read)");
        FHooks.History("Unrecognized Message: " + subject);
        FNotices.ForwardRejectedMail(subject, raw);
      }
      pop->Delete(number);
      marked.insert(key);
    }
    pop->Quit();
    // The server answered QUIT: the marked mails are gone.
    result.Deleted = int(marked.size());
    for (const std::string& key : marked) saved.erase(key);
    marked.clear();
    try {
      WriteSavedList(savedFile, saved);
    } catch (const std::exception& e) {
      FHooks.History(std::string("Error: ") + e.what());
    }
  } catch (const std::exception& e) {
    fail(e.what());
  }
  if (pop) {
    std::lock_guard<std::mutex> lock(FLock);
    FTranscript = pop->Transcript();
  }
  pop.reset();   // disconnects; errors of this step are ignored
  FHooks.History("Disconnect", true);
  FRunning = false;
  return result;
}

std::future<TMailboxResult> StartReadMailbox(TMailboxReader& reader, TMailboxSettings settings) {
  return std::async(std::launch::async,
                    [&reader, settings = std::move(settings)]() { return reader.ReadMailbox(settings); });
}
