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
// The mails told too large to take, one key (account and unique id) a line.
const char* const LargeListTitle = ".mailbox-large";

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

bool DecodedBytes(GMimePart* part, std::string& bytes, std::string& why);

std::string PartText(GMimeTextPart* part) {
  // UTF-16 with its byte-order mark, whatever the character set says.
  std::string bytes, why;
  if (DecodedBytes(GMIME_PART(part), bytes, why) && IsUtf16Text(bytes)) return DecodeRequestText(bytes);
  // Decodes the transfer encoding and converts the character set to UTF-8.
  gchar* text = g_mime_text_part_get_text(part);
  if (!text) return {};
  std::string result = ToUtf8(text);
  g_free(text);
  return result;
}

bool IsType(GMimeObject* part, const char* type, const char* subtype) {
  return g_mime_content_type_is_type(g_mime_object_get_content_type(part), type, subtype);
}

bool IsInlineText(GMimeObject* part, const char* subtype) {
  if (!GMIME_IS_TEXT_PART(part) || !IsType(part, "text", subtype)) return false;
  return !g_mime_part_is_attachment(GMIME_PART(part));
}

std::string StreamBytes(GMimeStream* stream) {
  std::string bytes;
  g_mime_stream_reset(stream);
  char buffer[65536];
  for (;;) {
    const ssize_t n = g_mime_stream_read(stream, buffer, sizeof buffer);
    if (n <= 0) break;
    bytes.append(buffer, size_t(n));
  }
  return bytes;
}

// Whether base64 text holds only its alphabet, blanks and the final padding.
bool ValidBase64(const std::string& text) {
  bool padding = false;
  for (unsigned char c : text) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    if (c == '=') {
      padding = true;
      continue;
    }
    if (padding) return false;
    if (!std::isalnum(c) && c != '+' && c != '/') return false;
  }
  return true;
}

// The decoded bytes of a leaf part; false (with why) when its encoded content
// is damaged.
bool DecodedBytes(GMimePart* part, std::string& bytes, std::string& why) {
  GMimeDataWrapper* content = g_mime_part_get_content(part);
  if (!content) return true;
  if (g_mime_data_wrapper_get_encoding(content) == GMIME_CONTENT_ENCODING_BASE64) {
    GMimeStream* encoded = g_mime_data_wrapper_get_stream(content);
    if (encoded && !ValidBase64(StreamBytes(encoded))) {
      why = "its base64 content is damaged";
      return false;
    }
  }
  TGPtr<GMimeStream> stream(g_mime_stream_mem_new());
  if (g_mime_data_wrapper_write_to_stream(content, stream.get()) < 0) {
    why = "its content cannot be decoded";
    return false;
  }
  GByteArray* array = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(stream.get()));
  bytes.assign(reinterpret_cast<const char*>(array->data), array->len);
  return true;
}

std::string ContentTypeText(GMimeObject* part) {
  GMimeContentType* type = g_mime_object_get_content_type(part);
  if (!type) return "application/octet-stream";
  const char* media = g_mime_content_type_get_media_type(type);
  const char* sub = g_mime_content_type_get_media_subtype(type);
  return LowerCase(std::string(media ? media : "application") + "/" + (sub ? sub : "octet-stream"));
}

// "attachment-<n>.<subtype>" for a part the mail gives no name.
std::string UnnamedPartName(GMimeObject* part, int number) {
  GMimeContentType* type = g_mime_object_get_content_type(part);
  std::string extension;
  if (GMIME_IS_MESSAGE_PART(part))
    extension = "eml";
  else if (type && g_mime_content_type_is_type(type, "text", "plain"))
    extension = "txt";
  else if (const char* sub = type ? g_mime_content_type_get_media_subtype(type) : nullptr)
    for (const char* c = sub; *c && extension.size() < 10; ++c)
      if (std::isalnum(static_cast<unsigned char>(*c))) extension += char(std::tolower(static_cast<unsigned char>(*c)));
  return "attachment-" + std::to_string(number) + (extension.empty() ? std::string() : "." + extension);
}

// What the parser tells of a damaged structure, in words; issues that only
// touch a header's form are left out.
const char* ParserIssueText(GMimeParserWarning issue) {
  switch (issue) {
    case GMIME_WARN_MALFORMED_MULTIPART:
      return "a multipart part holds no parts (its boundary is not found)";
    case GMIME_CRIT_MULTIPART_WITHOUT_BOUNDARY:
      return "a multipart part has no boundary";
    case GMIME_WARN_TRUNCATED_MESSAGE:
      return "the mail ends before its parts do (a boundary is missing or wrong)";
    case GMIME_WARN_MALFORMED_MESSAGE:
      return "the mail is malformed";
    case GMIME_WARN_PART_WITHOUT_CONTENT:
      return "a part ends before its content";
    case GMIME_CRIT_NESTING_OVERFLOW:
      return "the parts are nested too deep";
    case GMIME_CRIT_PART_WITHOUT_HEADERS_OR_CONTENT:
      return "a part has neither headers nor content";
    case GMIME_CRIT_INVALID_HEADER_NAME:
      return "a header line is damaged";
    default:
      return nullptr;
  }
}

void AddOnce(std::vector<std::string>& list, const std::string& text) {
  if (std::find(list.begin(), list.end(), text) == list.end()) list.push_back(text);
}

void NoteParserIssue(gint64, GMimeParserWarning issue, const gchar*, gpointer data) {
  if (const char* text = ParserIssueText(issue)) AddOnce(*static_cast<std::vector<std::string>*>(data), text);
}

struct TPartWalk {
  std::vector<GMimeObject*> Leaves;   // in order
};

void CollectLeaf(GMimeObject*, GMimeObject* part, gpointer data) {
  if (GMIME_IS_MULTIPART(part)) return;   // its parts come on their own
  static_cast<TPartWalk*>(data)->Leaves.push_back(part);
}

// ---------------------------------------------------------------------------
// Files

constexpr const char* TempPrefix = ".Msg-";
constexpr const char* TempSuffix = ".tmp";

void FlushFolder(const std::string& folder) {
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    fsync(fd);
    close(fd);
  }
}

std::string InFolder(const std::string& folder, const std::string& name) {
  return (std::filesystem::path(folder) / name).string();
}

// Moves temp to target unless a file of that name exists (errno EEXIST then),
// in one step where the file system can (renameat2 without replacing). A
// hard link never replaces a file either; where the file system has no hard
// links, an exclusive placeholder takes the name and temp is renamed over it.
bool ClaimName(const std::string& temp, const std::string& target) {
  if (renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno == EEXIST) return false;
  if (errno != EINVAL && errno != ENOSYS) return false;
  if (link(temp.c_str(), target.c_str()) == 0) {
    unlink(temp.c_str());
    return true;
  }
  if (errno == EEXIST) return false;
  if (errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP && errno != EMLINK && errno != ENOSYS) return false;
  int fd = open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  close(fd);
  if (rename(temp.c_str(), target.c_str()) == 0) return true;
  int error = errno;
  unlink(target.c_str());
  errno = error;
  return false;
}

// The mail's bytes in a new hidden temporary file of the folder, flushed.
std::string WriteTempMailFile(const std::string& folder, const std::string& data) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  std::string pattern = InFolder(folder, std::string(TempPrefix) + "XXXXXX" + TempSuffix);
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  int fd = mkostemps(name.data(), int(std::strlen(TempSuffix)), O_CLOEXEC);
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
  return temp;
}

std::string MailFileTitle(int value, const std::string& extension) {
  char title[16];
  std::snprintf(title, sizeof(title), "Msg%04X.", value);
  return title + extension;
}

// A name "Msg" + four hexadecimal digits + "." + extension no file of the
// folder has now.
std::string FreeMailName(const std::string& folder, const std::string& extension) {
  static thread_local std::mt19937 random{std::random_device{}()};
  std::uniform_int_distribution<int> digits(0, 0xFFFF);
  for (int attempt = 0; attempt < 0x10000 + 64; ++attempt) {
    const std::string target = InFolder(folder, MailFileTitle(attempt < 64 ? digits(random) : attempt - 64, extension));
    struct stat info {};
    if (lstat(target.c_str(), &info) != 0 && errno == ENOENT) return target;
  }
  throw std::runtime_error("No free file name is left in " + folder + ".");
}

// Gives the temporary file its name: target when it is still free, else a
// free "Msg" name. Returns the full name; raises (temp left) on failure.
std::string PlaceMailFile(const std::string& temp, const std::string& folder, const std::string& target,
                          const std::string& extension) {
  std::string name = target.empty() ? FreeMailName(folder, extension) : target;
  for (int attempt = 0; attempt < 0x10000 + 64; ++attempt) {
    if (ClaimName(temp, name)) {
      FlushFolder(folder);
      return name;
    }
    if (errno != EEXIST) {
      const int error = errno;
      throw std::runtime_error("Cannot write " + name + ": " + std::strerror(error));
    }
    name = FreeMailName(folder, extension);
  }
  throw std::runtime_error("No free file name is left in " + folder + ".");
}

std::string ReadBytes(const std::string& fileName) {
  // The file itself, never what a link in its place points to.
  const int fd = open(fileName.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return {};
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes.append(buffer, size_t(n));
  }
  close(fd);
  return bytes;
}

bool IsRegularFile(const std::string& fileName, off_t* size = nullptr) {
  struct stat info {};
  if (lstat(fileName.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  if (size) *size = info.st_size;
  return true;
}

// ---------------------------------------------------------------------------
// The journal of kept mails (".mailbox-saved" in the messages folder).
//
// One line per event, fields separated by tabs, each line appended and
// flushed before the step it stands for:
//   "kept" key folder temp target forward   the mail's bytes are in temp (a
//        hidden file of the folder, "M" messages or "R" rejected) and take
//        the name target next; forward "1": a forward is due
//   "placed" key name                       the file took another name
//   "forwarded" key                         the forward went out (or failed)
// A line of an older list holds the key alone: a mail kept, its file named.
// A line without its line end was cut by a stop: it never happened.

struct TKeptMail {
  std::string Folder;   // "M" or "R"; empty: the file was named long ago
  std::string Temp;     // file names within the folder
  std::string Target;
  bool ForwardDue = false;
};

std::string JournalField(const std::string& text) {
  std::string field = text;
  for (char& c : field)
    if (c == '\t' || c == '\r' || c == '\n') c = '?';
  return field;
}

std::vector<std::string> SplitTabs(const std::string& line) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    const size_t tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) break;
    start = tab + 1;
  }
  return fields;
}

class TMailJournal {
 public:
  explicit TMailJournal(std::string fileName) : FFileName(std::move(fileName)) {}

  const std::string& FileName() const { return FFileName; }
  std::map<std::string, TKeptMail>& Mails() { return FMails; }
  bool Has(const std::string& key) const { return FMails.count(key) != 0; }

  void Load() {
    FMails.clear();
    // The list itself, never what a link in its place points to.
    if (!IsRegularFile(FFileName)) return;
    const std::string text = ReadBytes(FFileName);
    size_t start = 0;
    for (;;) {
      const size_t end = text.find('\n', start);
      if (end == std::string::npos) break;   // no line end: cut by a stop
      Apply(text.substr(start, end - start));
      start = end + 1;
    }
  }

  void RecordKept(const std::string& key, const TKeptMail& mail) {
    Append("kept\t" + JournalField(key) + "\t" + mail.Folder + "\t" + mail.Temp + "\t" + mail.Target + "\t" +
           (mail.ForwardDue ? "1" : "0"));
    FMails[JournalField(key)] = mail;
  }
  void RecordPlaced(const std::string& key, const std::string& name) {
    Append("placed\t" + JournalField(key) + "\t" + name);
    FMails[JournalField(key)].Target = name;
  }
  void RecordForwarded(const std::string& key) {
    Append("forwarded\t" + JournalField(key));
    FMails[JournalField(key)].ForwardDue = false;
  }
  void Forget(const std::string& key) { FMails.erase(JournalField(key)); }

  // Rewrites the list as it stands (under a temporary name, then renamed);
  // an empty list removes the file.
  void Rewrite() {
    if (FMails.empty()) {
      if (unlink(FFileName.c_str()) != 0 && errno != ENOENT)
        throw std::runtime_error("Cannot remove " + FFileName + ": " + std::strerror(errno));
      return;
    }
    std::string text;
    for (const auto& [key, mail] : FMails)
      text += mail.Folder.empty() && !mail.ForwardDue ? key + "\n"
                                                      : "kept\t" + key + "\t" + mail.Folder + "\t" + mail.Temp + "\t" +
                                                            mail.Target + "\t" + (mail.ForwardDue ? "1" : "0") + "\n";
    const std::string temp = FFileName + ".tmp";
    // Never through a link someone left in the folder: a new file of our own.
    unlink(temp.c_str());
    const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) throw std::runtime_error("Cannot write " + FFileName + ": " + std::strerror(errno));
    const bool ok = write(fd, text.data(), text.size()) == ssize_t(text.size()) && fsync(fd) == 0;
    close(fd);
    if (!ok || rename(temp.c_str(), FFileName.c_str()) != 0) {
      const int error = errno;
      unlink(temp.c_str());
      throw std::runtime_error("Cannot write " + FFileName + ": " + std::strerror(error));
    }
    FlushFolder(std::filesystem::path(FFileName).parent_path().string());
  }

 private:
  void Apply(const std::string& line) {
    if (line.empty()) return;
    const std::vector<std::string> fields = SplitTabs(line);
    if (fields.size() == 1) {
      FMails[fields[0]] = TKeptMail{};
    } else if (fields[0] == "kept" && fields.size() >= 6) {
      FMails[fields[1]] = TKeptMail{fields[2], fields[3], fields[4], fields[5] == "1"};
    } else if (fields[0] == "placed" && fields.size() >= 3) {
      FMails[fields[1]].Target = fields[2];
    } else if (fields[0] == "forwarded" && fields.size() >= 2) {
      FMails[fields[1]].ForwardDue = false;
    }
  }

  void Append(const std::string& line) {
    const int fd = open(FFileName.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) throw std::runtime_error("Cannot write " + FFileName + ": " + std::strerror(errno));
    const std::string text = line + "\n";
    const bool ok = write(fd, text.data(), text.size()) == ssize_t(text.size()) && fdatasync(fd) == 0;
    const int error = errno;
    close(fd);
    if (!ok) throw std::runtime_error("Cannot write " + FFileName + ": " + std::strerror(error));
  }

  std::string FFileName;
  std::map<std::string, TKeptMail> FMails;
};

std::string JournalFileName(const std::string& messagesFolder) { return InFolder(messagesFolder, SavedListTitle); }

// The keys of the mails told too large: the list of the messages folder.
std::set<std::string> ReadLargeList(const std::string& fileName) {
  std::set<std::string> keys;
  const std::string text = ReadKeptText(fileName);
  size_t start = 0;
  for (;;) {
    const size_t end = text.find('\n', start);
    if (end == std::string::npos) break;
    if (end > start) keys.insert(text.substr(start, end - start));
    start = end + 1;
  }
  return keys;
}

void WriteLargeList(const std::string& fileName, const std::set<std::string>& keys) {
  std::string text;
  for (const auto& key : keys) text += key + "\n";
  WriteKeptText(fileName, text);
}

// ---------------------------------------------------------------------------
// POP3 over curl

struct TCurlCleanup {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
using TCurlPtr = std::unique_ptr<CURL, TCurlCleanup>;

struct TMailboxTransfer {
  std::string Transcript;
  std::string Body;
  const std::atomic<bool>* Cancel = nullptr;
  size_t Limit = 0;        // the most bytes one answer may bring; 0: no limit
  bool Overflow = false;   // the answer passed the limit (the transfer stopped)
};

size_t Collect(char* data, size_t size, size_t count, void* user) {
  auto* session = static_cast<TMailboxTransfer*>(user);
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
  auto* session = static_cast<TMailboxTransfer*>(user);
  return session->Cancel && *session->Cancel ? 1 : 0;
}

// The conversation, passwords left out: only known commands are written as
// sent; anything else the client sends (an AUTH answer) shows as "****".
int Debug(CURL*, curl_infotype type, char* data, size_t size, void* user) {
  auto* session = static_cast<TMailboxTransfer*>(user);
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
  TMailboxTransfer FSession;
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
  std::vector<std::string> issues;
  GMimeParserOptions* options = g_mime_parser_options_new();
  g_mime_parser_options_set_warning_callback(options, NoteParserIssue, &issues);
  TGPtr<GMimeMessage> message(g_mime_parser_construct_message(parser, options));
  g_mime_parser_options_free(options);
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
  mail.Unread = issues;

  TPartWalk walk;
  g_mime_message_foreach(message.get(), CollectLeaf, &walk);
  // The body: the first inline plain text, else the first inline HTML.
  GMimeObject* body = nullptr;
  for (GMimeObject* part : walk.Leaves)
    if (IsInlineText(part, "plain")) {
      body = part;
      break;
    }
  const bool plainBody = body != nullptr;
  if (!body)
    for (GMimeObject* part : walk.Leaves)
      if (IsInlineText(part, "html")) {
        body = part;
        break;
      }
  int number = 0;
  for (GMimeObject* part : walk.Leaves) {
    if (part == body) {
      const std::string text = LfText(PartText(GMIME_TEXT_PART(part)));
      mail.Text += plainBody ? text : LfText(HtmlToText(text));
      continue;
    }
    // More inline plain text belongs to the body; an HTML alternative of a
    // plain body is no part of its own.
    if (plainBody && IsInlineText(part, "plain")) {
      if (!mail.Text.empty() && mail.Text.back() != '\n') mail.Text += '\n';
      mail.Text += "\n" + LfText(PartText(GMIME_TEXT_PART(part)));
      continue;
    }
    if (plainBody && IsInlineText(part, "html")) continue;
    ++number;
    TMailPart item;
    item.ContentType = ContentTypeText(part);
    if (GMIME_IS_PART(part))
      if (const char* name = g_mime_part_get_filename(GMIME_PART(part))) item.FileName = HeaderValue(name);
    if (item.FileName.empty()) item.FileName = UnnamedPartName(part, number);
    if (GMIME_IS_MESSAGE_PART(part)) {
      // A mail attached whole.
      if (GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(part))) {
        gchar* text = g_mime_object_to_string(GMIME_OBJECT(inner), nullptr);
        if (text) item.Bytes = text;
        g_free(text);
      }
    } else if (GMIME_IS_PART(part)) {
      std::string why;
      if (!DecodedBytes(GMIME_PART(part), item.Bytes, why)) {
        AddOnce(mail.Unread, item.FileName + " (" + item.ContentType + "): " + why);
        continue;
      }
    } else {
      continue;
    }
    mail.Parts.push_back(std::move(item));
  }
  return mail;
}

namespace {

// The request a text holds, when it holds one of an accepted section.
bool RequestOfText(const std::string& text, const std::vector<std::string>& databases, TRequestFile& request) {
  TRequestFile found = ParseRequestLines(SplitRequestLines(text), databases);
  if (!found.Complete() || !IsAcceptedSection(found.SectionName, databases)) return false;
  request = std::move(found);
  return true;
}

bool MayHoldRequestFile(const TMailPart& part) {
  if (StartsText("text/", part.ContentType) || StartsText("message/", part.ContentType)) return true;
  if (IsUtf16Text(part.Bytes)) return true;
  return part.Bytes.find('\0') == std::string::npos;
}

}   // namespace

TMailRequest ReadMailRequest(const std::string& raw, const std::vector<std::string>& databases) {
  TMailRequest result;
  result.Mail = ParseFetchedMail(raw);
  const TFetchedMail& mail = result.Mail;
  if (mail.Parsed) {
    if (RequestOfText(mail.Text, databases, result.Request)) {
      result.Attachments = mail.Parts;
      return result;
    }
    for (size_t i = 0; i < mail.Parts.size(); ++i) {
      const TMailPart& part = mail.Parts[i];
      if (!MayHoldRequestFile(part)) continue;
      if (!RequestOfText(DecodeRequestText(part.Bytes), databases, result.Request)) continue;
      result.Source = part.FileName;
      for (size_t j = 0; j < mail.Parts.size(); ++j)
        if (j != i) result.Attachments.push_back(mail.Parts[j]);
      return result;
    }
  }
  // The mail's bytes read as a request file: headers above the section
  // dropped, a quoted-printable header obeyed.
  if (RequestOfText(DecodeRequestText(raw), databases, result.Request)) {
    result.Source = "the mail's own text";
    result.Attachments = mail.Parts;
    return result;
  }
  result.Request = ParseRequestLines(SplitRequestLines(mail.Parsed ? mail.Text : DecodeRequestText(raw)), databases);
  return result;
}

std::string SaveMailFile(const std::string& folder, const std::string& data, const std::string& extension) {
  const std::string temp = WriteTempMailFile(folder, data);
  try {
    return PlaceMailFile(temp, folder, {}, extension);
  } catch (...) {
    unlink(temp.c_str());
    throw;
  }
}

// ---------------------------------------------------------------------------
// TMailboxReader

namespace {

constexpr const char* CancelledText =
    "Reading the mailbox was cancelled; the mails not kept yet stay on the server for the next cycle.";

// Why a mail whose subject is bracketed was not accepted when [Databases]
// names no database.
constexpr const char* NoDatabasesText = "no accepted database is set in [Databases]";

bool BracketedSubject(const std::string& subject) {
  const std::string text = Trimmed(subject);
  return text.size() >= 2 && text.front() == '[' && text.back() == ']';
}

std::string FolderOfMark(const TMailboxSettings& settings, const std::string& mark) {
  return mark == "M" ? settings.MessagesFolder : settings.RejectedFolder;
}

}   // namespace

TMailboxReader::TMailboxReader(TPavletNotices& notices, TIntakeHooks hooks)
    : FNotices(notices), FHooks(std::move(hooks)) {}

void TMailboxReader::Cancel() { FCancel = true; }

void TMailboxReader::ResetCancel() { FCancel = false; }

std::string TMailboxReader::Transcript() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FTranscript;
}

std::vector<std::string> TMailboxReader::FinishKeptMails(const TMailboxSettings& settings) {
  try {
    return FinishKept(settings);
  } catch (const std::exception& e) {
    FHooks.History(std::string("Error: ") + e.what());
    return {};
  }
}

std::vector<std::string> TMailboxReader::FinishKept(const TMailboxSettings& settings) {
  std::vector<std::string> named;
  if (settings.MessagesFolder.empty() || settings.RejectedFolder.empty()) return named;
  // The journal lives in the messages folder: without it nothing is kept. A
  // rejected folder that cannot be made fails each mail that goes there.
  {
    std::error_code ec;
    std::filesystem::create_directories(settings.MessagesFolder, ec);
    if (ec || !std::filesystem::is_directory(settings.MessagesFolder))
      throw std::runtime_error("Cannot create the folder " + settings.MessagesFolder + ": " +
                               (ec ? ec.message() : std::string("a file of that name is in the way")));
    std::filesystem::create_directories(settings.RejectedFolder, ec);
  }
  TMailJournal journal(JournalFileName(settings.MessagesFolder));
  unlink((journal.FileName() + ".tmp").c_str());   // a rewrite a stop broke off
  journal.Load();
  std::set<std::string> recorded;   // folder + temp of every recorded file
  for (auto& [key, mail] : journal.Mails()) {
    if (mail.Folder.empty()) continue;
    const std::string folder = FolderOfMark(settings, mail.Folder);
    const std::string temp = InFolder(folder, mail.Temp);
    recorded.insert(temp);
    off_t size = 0;
    if (!IsRegularFile(temp)) continue;
    // The bytes are recorded: the file takes its name, once.
    const std::string target = InFolder(folder, mail.Target);
    if (IsRegularFile(target, &size) && size > 0) {
      if (ReadBytes(target) == ReadBytes(temp)) {
        unlink(temp.c_str());   // named already; the stop came before the temporary name went
        continue;
      }
    } else if (IsRegularFile(target) && size == 0) {
      unlink(target.c_str());   // the placeholder of a file system without links
    }
    const std::string extension = mail.Folder == "M" ? MailFileExtension : "txt";
    const std::string name = PlaceMailFile(temp, folder, target, extension);
    mail.Target = std::filesystem::path(name).filename().string();
    named.push_back(name);
    FHooks.History("Kept mail finished: " + mail.Target, true);
  }
  // Temporary files no line records: their mails are still on the server.
  for (const std::string& folder : {settings.MessagesFolder, settings.RejectedFolder}) {
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string title = it->path().filename().string();
      if (title.rfind(TempPrefix, 0) != 0 || title.size() < std::strlen(TempSuffix) ||
          title.compare(title.size() - std::strlen(TempSuffix), std::string::npos, TempSuffix) != 0)
        continue;
      if (!recorded.count(it->path().string())) unlink(it->path().c_str());
    }
  }
  // Forwards a stop kept from going out.
  for (auto& [key, mail] : journal.Mails()) {
    if (!mail.ForwardDue) continue;
    const std::string file = InFolder(FolderOfMark(settings, mail.Folder), mail.Target);
    const std::string raw = ReadBytes(file);
    if (!raw.empty()) {
      const TFetchedMail parsed = ParseFetchedMail(raw);
      FNotices.ForwardRejectedMail(
          parsed.Parsed ? parsed.Subject : std::string("(a mail that cannot be read)"), raw,
          parsed.Parsed && BracketedSubject(parsed.Subject) && settings.Databases.empty()
              ? std::string("Pavlet did not accept the attached mail: ") + NoDatabasesText + "."
              : std::string());
    }
    mail.ForwardDue = false;
  }
  for (auto& [key, mail] : journal.Mails()) {
    // Named now: the entry only keeps the mail from being fetched again.
    if (!IsRegularFile(InFolder(FolderOfMark(settings, mail.Folder), mail.Temp))) mail.Folder.clear();
  }
  journal.Rewrite();
  return named;
}

TMailboxResult TMailboxReader::ReadMailbox(const TMailboxSettings& settings) {
  TMailboxResult result;
  FRunning = true;
  std::unique_ptr<TPopConnection> pop;
  auto fail = [&](const std::string& message) {
    result.Ok = false;
    result.Error = message;
    FHooks.History("Error: " + message);
    FNotices.SendFatalNotice(message);
  };
  const std::string account = settings.User + "@" + settings.Server;
  std::set<std::string> marked;   // keys of the kept mails marked for deletion in this session
  TMailJournal journal(JournalFileName(settings.MessagesFolder));
  bool toldNoDatabases = false;
  try {
    // What a stopped session left is finished before anything is fetched.
    for (const std::string& file : FinishKept(settings)) result.Files.push_back(file);
    FHooks.History("Connecting to " + account + "...", true);
    if (settings.Server.empty()) throw EPopError("No POP server is set.");
    if (!ValidServerText(settings.Server))
      throw EPopError("The POP server \"" + HeaderText(settings.Server) + "\" is not a host name.");
    if (settings.User.empty()) throw EPopError("No mailbox user name is set.");
    if (settings.MessagesFolder.empty() || settings.RejectedFolder.empty())
      throw EPopError("The messages or the rejected folder is not set.");
    journal.Load();
    // The mails told too large, across starts (and in memory, should the
    // list not be written).
    const std::string largeList = InFolder(settings.MessagesFolder, LargeListTitle);
    std::set<std::string> told = ReadLargeList(largeList);
    told.insert(FTooLarge.begin(), FTooLarge.end());
    auto keepTold = [&] {
      FTooLarge = told;
      try {
        WriteLargeList(largeList, told);
      } catch (const std::exception& e) {
        FHooks.History(std::string("Error: ") + e.what());
      }
    };
    InitCurl();
    pop = std::make_unique<TPopConnection>(settings, FCancel);
    FHooks.History("Reading Messages...", true);
    std::vector<std::pair<int, std::string>> mails = pop->ListMails();
    const std::map<int, int64_t> sizes = pop->ListSizes();
    result.Listed = int(mails.size());
    const int64_t limit = settings.MaxMailBytes > 0 ? settings.MaxMailBytes : int64_t(DefaultMaxMailSize) * 1024 * 1024;
    // A mail too large to take: left on the server, told once, across
    // starts. Queued first, then listed: a stop between the two tells it
    // once more, never not at all.
    auto tooLarge = [&](const std::string& key, const std::string& what) {
      if (told.count(key)) return;
      const std::string text = "Rejected Mail: " + what + " (the limit is " + Megabytes(limit) +
                               "); it is left on the server of " + account + ", neither read nor forwarded";
      FHooks.History(text);
      FHooks.Statistic(statUnrecognized, 1);
      FNotices.SendNotice(FNotices.Settings().BadRecips, NoticeUnrecognizedSubject, text);
      told.insert(key);
      keepTold();
    };
    // Kept mails no longer on the server need no delete any more, and
    // large ones no longer on it are forgotten.
    std::set<std::string> listed;
    for (const auto& mail : mails) listed.insert(JournalField(account + " " + mail.second));
    std::vector<std::string> gone;
    for (const auto& [key, mail] : journal.Mails())
      if (key.rfind(JournalField(account) + " ", 0) == 0 && !listed.count(key) && !mail.ForwardDue) gone.push_back(key);
    for (const auto& key : gone) journal.Forget(key);
    bool forgotten = false;
    for (auto it = told.begin(); it != told.end();) {
      if (it->rfind(JournalField(account) + " ", 0) == 0 && !listed.count(*it)) {
        it = told.erase(it);
        forgotten = true;
      } else {
        ++it;
      }
    }
    if (forgotten) keepTold();
    int done = 0;
    for (const auto& [number, id] : mails) {
      if (FCancel) throw EPopError("Reading the mailbox was cancelled.");
      FHooks.Progressed("Reading Messages", done++, result.Listed);
      const std::string key = JournalField(account + " " + id);
      if (journal.Has(key)) {
        // Kept by an earlier session that ended before its deletes.
        pop->Delete(number);
        marked.insert(key);
        continue;
      }
      if (told.count(key)) continue;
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
      FHooks.Stepped(StepMailFetched);
      const TFetchedMail mail = ParseFetchedMail(raw);
      const bool request = mail.Parsed && DatabaseIndexOfSubject(mail.Subject, settings.Databases) >= 0;
      const std::string folder = request ? settings.MessagesFolder : settings.RejectedFolder;
      const std::string extension = request ? MailFileExtension : "txt";
      std::string temp, target;
      try {
        temp = WriteTempMailFile(folder, raw);
        FHooks.Stepped(StepMailWritten);
        target = FreeMailName(folder, extension);
      } catch (const std::exception& e) {
        if (!temp.empty()) unlink(temp.c_str());
        // Not kept: the mail stays on the server for the next session.
        std::string message = "Mail " + std::to_string(number) + " could not be saved: " + e.what();
        FHooks.History("Error: " + message);
        FNotices.SendFatalNotice(message);
        continue;
      }
      TKeptMail kept;
      kept.Folder = request ? "M" : "R";
      kept.Temp = std::filesystem::path(temp).filename().string();
      kept.Target = std::filesystem::path(target).filename().string();
      kept.ForwardDue = !request;
      try {
        journal.RecordKept(key, kept);
      } catch (...) {
        // Unrecorded, the file would be kept again after a stop: nothing is
        // kept while the journal cannot be written.
        unlink(temp.c_str());
        throw;
      }
      FHooks.Stepped(StepMailRecorded);
      const std::string file = PlaceMailFile(temp, folder, target, extension);
      if (file != target) {
        try {
          journal.RecordPlaced(key, std::filesystem::path(file).filename().string());
        } catch (const std::exception& e) {
          FHooks.History(std::string("Error: ") + e.what());
        }
      }
      FHooks.Stepped(StepMailKept);
      result.Files.push_back(file);
      FHooks.Statistic(statRead, 1);
      if (request) {
        ++result.Requests;
      } else {
        ++result.NotAccepted;
        std::string subject = mail.Parsed ? mail.Subject : std::string("(a mail that cannot be read)");
        std::string why;
        if (mail.Parsed && settings.Databases.empty() && BracketedSubject(mail.Subject)) {
          why = std::string("Pavlet did not accept the attached mail: ") + NoDatabasesText + ".";
          if (!toldNoDatabases) {
            toldNoDatabases = true;
            FHooks.History(std::string("Mail requests are set aside: ") + NoDatabasesText +
                           " of Pavlet.ini (an entry KESTROLOG= there accepts mails with the subject [KESTROLOG])");
          }
        }
        FHooks.History("Unrecognized Message: " + subject);
        FNotices.ForwardRejectedMail(subject, raw, why);
        FHooks.Stepped(StepMailForwarded);
        try {
          journal.RecordForwarded(key);
        } catch (const std::exception& e) {
          FHooks.History(std::string("Error: ") + e.what());
        }
      }
      pop->Delete(number);
      marked.insert(key);
      FHooks.Stepped(StepMailDeleted);
    }
    FHooks.Progressed("Reading Messages", result.Listed, result.Listed);
    pop->Quit();
    FHooks.Stepped(StepMailboxQuit);
    // The server answered QUIT: the marked mails are gone.
    result.Deleted = int(marked.size());
    for (const std::string& key : marked) journal.Forget(key);
    marked.clear();
    try {
      journal.Rewrite();
    } catch (const std::exception& e) {
      FHooks.History(std::string("Error: ") + e.what());
    }
  } catch (const std::exception& e) {
    if (FCancel) {
      // The user's own stop: said, not mailed to anyone as an error.
      result.Ok = false;
      result.Error = CancelledText;
      FHooks.History(CancelledText);
    } else {
      fail(e.what());
    }
  }
  FHooks.Progressed("Reading Messages", 0, 0);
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
