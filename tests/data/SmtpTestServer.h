// A real SMTP server for mail tests: Debian's aiosmtpd, run by /usr/bin/python3
// on 127.0.0.1 on a free port, for as long as the object lives. Every mail it
// takes lands in a folder of its own under Folder():
//   envelope.txt  line 1 the MAIL FROM address, then one RCPT TO address a line
//   raw.eml       the message as received
//   headers.txt   "Name: value" a line, values decoded (a line break shows as \n)
//   part-N.type, part-N.name, part-N.body   each leaf part: content type, file
//                 name (empty for none) and decoded content
//   tls.txt       "yes" when the mail came over TLS
//   login.txt     the user name the client logged in with (empty for none)
// The server answers 550 to RCPT TO of RefusedAddress and takes every other
// address; it answers 550 to MAIL FROM of RefusedSender. A mail to
// LateAddress is answered late: once its data has come to the end (the
// final "."), the server writes the file "arrived" in Folder() and waits,
// without a word, until Release() (at most a minute); then it takes the
// mail and answers 250, unless its client has gone meanwhile (then the mail
// is not taken). SetAnswer makes it answer every MAIL FROM with the reply
// given (such as "451 4.3.0 try again later") until it is cleared. Options:
// offer STARTTLS with a self-signed certificate for 127.0.0.1 made by
// openssl (CAFile() is the one to trust), require a login (only offered
// over TLS), and listen on a port given (one a mail server was down on).
#pragma once

#include "../engine/EngineTestFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

// Starts a Python test peer: the script with its arguments, stdout read
// until the first line, which the script prints once it listens (its port).
// Returns the process id and the port; throws when the peer did not start.
// The peer never outlives the test program. With quiet, its standard error
// goes to /dev/null.
struct TPythonPeer {
  pid_t Pid = -1;
  int Port = 0;
};

inline void StopPythonPeer(pid_t& pid);

inline TPythonPeer StartPythonPeer(const std::vector<std::string>& args, const char* what, bool quiet = false) {
  int out[2];
  if (pipe(out) != 0) throw std::runtime_error("pipe");
  TPythonPeer peer;
  peer.Pid = fork();
  if (peer.Pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    dup2(out[1], 1);
    if (quiet) {
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 2);
    }
    close(out[0]);
    close(out[1]);
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(out[1]);
  std::string line;
  char c;
  while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
  close(out[0]);
  peer.Port = std::atoi(line.c_str());
  if (peer.Port <= 0) {
    StopPythonPeer(peer.Pid);
    throw std::runtime_error(std::string(what) + " did not start");
  }
  return peer;
}

// Ends a peer started by StartPythonPeer and waits for it; pid becomes -1.
inline void StopPythonPeer(pid_t& pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  pid = -1;
}

// Runs a program with arguments, its output thrown away, and waits; its exit
// code.
inline int RunTestProgram(const std::vector<std::string>& args) {
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

// A self-signed certificate for 127.0.0.1 (cert.pem, key.pem in folder); the
// certificate is its own authority.
inline void MakeTestCertificate(const std::string& folder) {
  int rc = RunTestProgram({"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                           folder + "/key.pem", "-out", folder + "/cert.pem", "-days", "2", "-subj", "/CN=127.0.0.1",
                           "-addext", "subjectAltName=IP:127.0.0.1"});
  if (rc != 0) throw std::runtime_error("openssl could not make a test certificate");
  chmod((folder + "/key.pem").c_str(), 0644);
}

class TSmtpTestServer {
 public:
  // One received mail.
  struct TMail {
    std::string MailFrom;
    std::vector<std::string> RcptTo;
    std::string Raw;
    std::map<std::string, std::string> Headers;   // by lower-cased name; first of repeats
    std::vector<std::string> HeaderNames;         // in order, as sent
    struct TPart {
      std::string Type, Name, Body;
    };
    std::vector<TPart> Parts;
    bool Tls = false;
    std::string Login;
  };

  // Whether the server offers STARTTLS (it never requires it).
  enum TTls { PlainOnly, OfferStartTls };

  static constexpr const char* Python = "/usr/bin/python3";
  static constexpr const char* RefusedAddress = "nobody@refused.example";
  static constexpr const char* RefusedSender = "blocked@refused.example";
  static constexpr const char* LateAddress = "late@late.example";

  // Whether the system Python has aiosmtpd.
  static bool Available() {
    if (access(Python, X_OK) != 0) return false;
    pid_t pid = fork();
    if (pid == 0) {
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      execl(Python, Python, "-c", "import aiosmtpd.controller", static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  // A port of 127.0.0.1 nothing listens on now (for a server that is down).
  static int FreePort() {
    const int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    close(probe);
    return ntohs(address.sin_port);
  }

  // With a user, a login is required, and offered over TLS only.
  explicit TSmtpTestServer(TTls tls = PlainOnly, const std::string& user = {}, const std::string& password = {},
                           int port = 0, const std::string& answer = {}) {
    namespace fs = std::filesystem;
    std::string script = (fs::path(FFolder.Path()) / "server.py").string();
    std::ofstream(script) << Script;
    FMail = FFolder.Sub("mail");
    std::string cert, key;
    if (tls == OfferStartTls) {
      MakeTestCertificate(FFolder.Path());
      FCAFile = cert = FFolder.Path() + "/cert.pem";
      key = FFolder.Path() + "/key.pem";
    }
    // With TLS, the refused handshakes of the tests are expected: stderr stays quiet.
    FAnswerFile = FFolder.Path() + "/answer";
    SetAnswer(answer);
    const TPythonPeer peer = StartPythonPeer({Python, script, FMail, RefusedAddress, cert, key, user, password,
                                              RefusedSender, LateAddress, std::to_string(port), FAnswerFile},
                                             "the SMTP test server", tls == OfferStartTls);
    FPid = peer.Pid;
    FPort = peer.Port;
  }
  ~TSmtpTestServer() { Stop(); }

  int Port() const { return FPort; }
  std::string Server() const { return "127.0.0.1:" + std::to_string(FPort); }
  const std::string& Folder() const { return FMail; }
  // The certificate to trust (empty without STARTTLS).
  const std::string& CAFile() const { return FCAFile; }

  // Whether the whole data of a mail to LateAddress has come and waits for
  // its answer.
  bool Arrived() const { return std::filesystem::exists(FMail + "/arrived"); }
  // Lets the server answer the mail that waits.
  void Release() { std::ofstream(FMail + "/release") << "go"; }
  // Every MAIL FROM is answered with this reply from now on; empty: taken.
  void SetAnswer(const std::string& reply) {
    if (reply.empty())
      std::filesystem::remove(FAnswerFile);
    else
      std::ofstream(FAnswerFile) << reply;
  }

  // Forgets the mails received so far.
  void Clear() {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(FMail)) std::filesystem::remove_all(entry, ec);
  }

  // The mails received, oldest first.
  std::vector<TMail> Mails() const {
    namespace fs = std::filesystem;
    std::vector<fs::path> folders;
    for (const auto& entry : fs::directory_iterator(FMail))
      if (entry.is_directory() && fs::exists(entry.path() / "done")) folders.push_back(entry.path());
    std::sort(folders.begin(), folders.end(), [](const fs::path& a, const fs::path& b) {
      return std::stoi(a.filename().string()) < std::stoi(b.filename().string());
    });
    std::vector<TMail> mails;
    for (const auto& folder : folders) {
      TMail mail;
      std::vector<std::string> envelope = Lines(Read(folder / "envelope.txt"));
      if (!envelope.empty()) mail.MailFrom = envelope[0];
      mail.RcptTo.assign(envelope.begin() + (envelope.empty() ? 0 : 1), envelope.end());
      mail.Raw = Read(folder / "raw.eml");
      for (const std::string& line : Lines(Read(folder / "headers.txt"))) {
        size_t colon = line.find(": ");
        std::string name = line.substr(0, colon);
        std::string lower = name;
        for (char& ch : lower) ch = char(tolower(static_cast<unsigned char>(ch)));
        mail.HeaderNames.push_back(name);
        mail.Headers.emplace(lower, colon == std::string::npos ? "" : line.substr(colon + 2));
      }
      for (int i = 0; fs::exists(folder / ("part-" + std::to_string(i) + ".type")); ++i) {
        std::string base = "part-" + std::to_string(i);
        mail.Parts.push_back(
            {Read(folder / (base + ".type")), Read(folder / (base + ".name")), Read(folder / (base + ".body"))});
      }
      mail.Tls = Read(folder / "tls.txt") == "yes";
      mail.Login = Read(folder / "login.txt");
      mails.push_back(std::move(mail));
    }
    return mails;
  }

 private:
  static std::string Read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      lines.push_back(text.substr(start, end - start));
      start = end + 1;
    }
    return lines;
  }
  void Stop() { StopPythonPeer(FPid); }

  static constexpr const char* Script = R"PY(
import asyncio, email, email.policy, os, signal, socket, ssl, sys
from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult

folder, refused = sys.argv[1], sys.argv[2].lower()
cert, key, user, password = sys.argv[3:7]
refused_sender, late = sys.argv[7].lower(), sys.argv[8].lower()
fixed_port, answer_file = int(sys.argv[9]), sys.argv[10]
count = [0]

def authenticate(server, session, envelope, mechanism, auth_data):
    ok = auth_data.login.decode() == user and auth_data.password.decode() == password
    return AuthResult(success=ok, auth_data=auth_data)

class Handler:
    async def handle_MAIL(self, server, session, envelope, address, mail_options):
        if os.path.exists(answer_file):
            with open(answer_file) as f:
                return f.read().strip()
        if address.lower() == refused_sender:
            return '550 5.7.1 Sender not allowed to relay here'
        envelope.mail_from = address
        envelope.mail_options.extend(mail_options)
        return '250 OK'

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address.lower() == refused:
            return '550 5.1.1 No such user here'
        envelope.rcpt_tos.append(address)
        return '250 OK'

    async def handle_DATA(self, server, session, envelope):
        if late in [r.lower() for r in envelope.rcpt_tos]:
            open(os.path.join(folder, 'arrived'), 'w').close()
            for _ in range(3000):
                if os.path.exists(os.path.join(folder, 'release')):
                    break
                await asyncio.sleep(0.02)
            # A client that was killed meanwhile gets no answer and leaves no
            # mail: its closed connection is seen (and this handler ended)
            # before the mail is taken, however late the loop noticed it.
            await asyncio.sleep(0.1)
            if server.transport is None or server.transport.is_closing():
                return '421 Connection gone'
        path = os.path.join(folder, str(count[0]))
        count[0] += 1
        os.mkdir(path)
        raw = envelope.original_content
        def put(name, data):
            with open(os.path.join(path, name), 'wb') as f:
                f.write(data if isinstance(data, bytes) else data.encode('utf-8'))
        put('envelope.txt', '\n'.join([envelope.mail_from] + envelope.rcpt_tos))
        put('raw.eml', raw)
        put('tls.txt', 'yes' if session.ssl else 'no')
        put('login.txt', session.auth_data.login if session.authenticated else b'')
        msg = email.message_from_bytes(raw, policy=email.policy.default)
        put('headers.txt', '\n'.join('%s: %s' % (k, str(v).replace('\r', '\\r').replace('\n', '\\n'))
                                     for k, v in msg.items()))
        n = 0
        for part in msg.walk():
            if part.is_multipart():
                continue
            put('part-%d.type' % n, part.get_content_type())
            put('part-%d.name' % n, part.get_filename() or '')
            put('part-%d.body' % n, part.get_payload(decode=True) or b'')
            n += 1
        put('done', '')
        return '250 Message accepted for delivery'

signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGTERM, signal.SIGINT})
port = fixed_port
if not port:
    probe = socket.socket()
    probe.bind(('127.0.0.1', 0))
    port = probe.getsockname()[1]
    probe.close()
options = {}
if cert:
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(cert, key)
    options.update(tls_context=context, require_starttls=False)
if user:
    options.update(authenticator=authenticate, auth_required=True, auth_require_tls=True)
controller = Controller(Handler(), hostname='127.0.0.1', port=port, **options)
controller.start()
print(port, flush=True)
signal.sigwait({signal.SIGTERM, signal.SIGINT})
controller.stop()
)PY";

  TEngineTestFolder FFolder;
  std::string FMail, FCAFile, FAnswerFile;
  pid_t FPid = -1;
  int FPort = 0;
};

// A mail server that takes connections and never says a word: a socket of
// 127.0.0.1 that listens (on the port given, or a free one) and accepts
// nothing, for as long as the object lives.
class TSilentMailServer {
 public:
  explicit TSilentMailServer(int port = 0) {
    FSocket = socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1;
    setsockopt(FSocket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(uint16_t(port));
    if (bind(FSocket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(FSocket, 16) != 0)
      throw std::runtime_error("the silent mail server could not listen");
    socklen_t length = sizeof address;
    getsockname(FSocket, reinterpret_cast<sockaddr*>(&address), &length);
    FPort = ntohs(address.sin_port);
  }
  ~TSilentMailServer() { close(FSocket); }
  TSilentMailServer(const TSilentMailServer&) = delete;
  TSilentMailServer& operator=(const TSilentMailServer&) = delete;
  int Port() const { return FPort; }

 private:
  int FSocket = -1;
  int FPort = 0;
};

// A fixture with one test mail server for its suite: made as the suite
// starts, gone as it ends; FServer is null where aiosmtpd is missing (the
// fixture's SetUp skips then).
template <class TBase>
class TWithSmtpServer : public TBase {
 public:
  static void SetUpTestSuite() {
    if (TSmtpTestServer::Available()) FServer = new TSmtpTestServer;
  }
  static void TearDownTestSuite() {
    delete FServer;
    FServer = nullptr;
  }

 protected:
  static inline TSmtpTestServer* FServer = nullptr;
};
