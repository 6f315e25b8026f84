// Real mail peers for the intake's tests, each on 127.0.0.1 on a free port for
// as long as the object lives:
//   TPop3TestServer   Debian's dovecot (dovecot-pop3d) with a throwaway
//                     configuration in a temporary folder: its own base_dir, a
//                     passwd-file user "kuser" / "secret", one maildir the test
//                     fills by writing files into it; optionally TLS (STLS)
//                     with a self-signed certificate for 127.0.0.1.
//   TSmtpTestServer   the recording aiosmtpd server of the data tests, also
//                     offering STARTTLS with a self-signed certificate.
// No root is needed: dovecot runs with `-F -c <conf>` as the current user.
// Run as root, its login and internal processes use Debian's "dovenull" and
// "dovecot" users (dovecot refuses to run them as root) and the mail files
// belong to "dovecot".
#pragma once

#include "../data/SmtpTestServer.h"
#include "../engine/EngineTestFolder.h"

#include <arpa/inet.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <thread>

// Whether a text holds a part.
inline bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

namespace peer_fixtures {

inline int FreePort() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  bind(s, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  socklen_t length = sizeof(address);
  getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
  close(s);
  return ntohs(address.sin_port);
}

inline bool Accepts(int port) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(uint16_t(port));
  bool ok = connect(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  close(s);
  return ok;
}

inline std::string ReadAll(const std::string& fileName) {
  std::ifstream in(fileName, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}   // namespace peer_fixtures

class TPop3TestServer {
 public:
  static constexpr const char* Dovecot = "/usr/sbin/dovecot";
  static constexpr const char* User = "kuser";
  static constexpr const char* Password = "secret";

  static bool Available() { return access(Dovecot, X_OK) == 0; }

  explicit TPop3TestServer(bool tls = false) {
    namespace fs = std::filesystem;
    using namespace peer_fixtures;
    FRoot = FFolder.Path();
    chmod(FRoot.c_str(), 0755);   // dovecot's own users pass through it
    fs::create_directories(FRoot + "/run");
    fs::create_directories(FRoot + "/state");
    FMaildir = FRoot + "/mail/" + User;
    for (const char* sub : {"cur", "new", "tmp"}) fs::create_directories(FMaildir + "/" + sub);
    std::ofstream(FRoot + "/passwd") << User << ":{PLAIN}" << Password << "::::::\n";
    chmod((FRoot + "/passwd").c_str(), 0644);

    std::string user = NameOfUser(geteuid()), group = NameOfGroup(getegid());
    std::string loginUser = user, internalUser = user, internalGroup = group;
    FMailUid = geteuid();
    FMailGid = getegid();
    if (geteuid() == 0) {
      passwd* dovecot = getpwnam("dovecot");
      if (!getpwnam("dovenull") || !dovecot) throw std::runtime_error("dovecot's system users are missing");
      loginUser = "dovenull";
      internalUser = "dovecot";
      internalGroup = NameOfGroup(dovecot->pw_gid);
      FMailUid = dovecot->pw_uid;
      FMailGid = dovecot->pw_gid;
      ChownTree(FRoot + "/mail");
    }
    if (tls) {
      MakeTestCertificate(FRoot);
      FCAFile = FRoot + "/cert.pem";
    }
    FPort = FreePort();
    std::ofstream conf(FRoot + "/dovecot.conf");
    conf << "base_dir = " << FRoot << "/run\n"
         << "state_dir = " << FRoot << "/state\n"
         << "log_path = " << FRoot << "/dovecot.log\n"
         << "protocols = pop3\n"
         << "listen = 127.0.0.1\n"
         << "default_internal_user = " << internalUser << "\n"
         << "default_internal_group = " << internalGroup << "\n"
         << "default_login_user = " << loginUser << "\n"
         << "first_valid_uid = " << FMailUid << "\n"
         << "first_valid_gid = " << FMailGid << "\n"
         << "disable_plaintext_auth = no\n"
         << "auth_mechanisms = plain login\n"
         << "auth_failure_delay = 0\n"
         << "passdb {\n  driver = passwd-file\n  args = scheme=PLAIN username_format=%u " << FRoot << "/passwd\n}\n"
         << "userdb {\n  driver = static\n  args = uid=" << FMailUid << " gid=" << FMailGid << " home=" << FRoot
         << "/mail/%u\n}\n"
         << "mail_location = maildir:" << FRoot << "/mail/%u\n"
         << "pop3_uidl_format = %08Xu\n"
         << "service pop3-login {\n  chroot =\n  inet_listener pop3 {\n    address = 127.0.0.1\n    port = " << FPort
         << "\n  }\n  inet_listener pop3s {\n    port = 0\n  }\n}\n"
         << "service anvil {\n  chroot =\n}\n"
         << "service imap-login {\n  chroot =\n}\n";
    if (tls)
      conf << "ssl = yes\nssl_cert = <" << FRoot << "/cert.pem\nssl_key = <" << FRoot << "/key.pem\n";
    else
      conf << "ssl = no\n";
    conf.close();

    FPid = fork();
    if (FPid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGTERM);   // never outlives the test program
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      std::string confFile = FRoot + "/dovecot.conf";
      execl(Dovecot, Dovecot, "-F", "-c", confFile.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    for (int i = 0; i < 200 && !Accepts(FPort); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!Accepts(FPort)) {
      Stop();
      throw std::runtime_error("dovecot did not start: " + ReadAll(FRoot + "/dovecot.log"));
    }
  }
  ~TPop3TestServer() { Stop(); }

  int Port() const { return FPort; }
  std::string Server() const { return "127.0.0.1:" + std::to_string(FPort); }
  // The unique id the server gives the n-th mail added (from 1).
  static std::string UidOf(int n) {
    char text[16];
    std::snprintf(text, sizeof(text), "%08X", n);
    return text;
  }
  // The certificate to trust (empty without TLS).
  const std::string& CAFile() const { return FCAFile; }
  std::string Log() const { return peer_fixtures::ReadAll(FRoot + "/dovecot.log"); }

  // Puts a mail into the mailbox (as a maildir file of "new").
  void AddMail(const std::string& raw) {
    std::string title = std::to_string(1700000000 + FCount) + ".M" + std::to_string(FCount) + "P" +
                        std::to_string(getpid()) + ".kestrotest";
    ++FCount;
    std::string temp = FMaildir + "/tmp/" + title, target = FMaildir + "/new/" + title;
    std::ofstream(temp, std::ios::binary) << raw;
    if (geteuid() == 0) (void)!chown(temp.c_str(), FMailUid, FMailGid);
    std::filesystem::rename(temp, target);
  }
  // Mails left in the mailbox.
  int MailCount() const {
    int count = 0;
    for (const char* sub : {"/new", "/cur"})
      for (const auto& entry : std::filesystem::directory_iterator(FMaildir + sub))
        if (entry.is_regular_file()) ++count;
    return count;
  }
  // The bytes of the mails left, in any order.
  std::vector<std::string> Mails() const {
    std::vector<std::string> mails;
    for (const char* sub : {"/new", "/cur"})
      for (const auto& entry : std::filesystem::directory_iterator(FMaildir + sub))
        if (entry.is_regular_file()) mails.push_back(peer_fixtures::ReadAll(entry.path().string()));
    return mails;
  }

 private:
  static std::string NameOfUser(uid_t uid) {
    passwd* entry = getpwuid(uid);
    return entry ? entry->pw_name : std::to_string(uid);
  }
  static std::string NameOfGroup(gid_t gid) {
    group* entry = getgrgid(gid);
    return entry ? entry->gr_name : std::to_string(gid);
  }
  void ChownTree(const std::string& folder) {
    (void)!chown(folder.c_str(), FMailUid, FMailGid);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
      (void)!chown(entry.path().c_str(), FMailUid, FMailGid);
  }
  void Stop() {
    if (FPid <= 0) return;
    kill(FPid, SIGTERM);
    int status = 0;
    waitpid(FPid, &status, 0);
    FPid = -1;
  }

  TEngineTestFolder FFolder;
  std::string FRoot, FMaildir, FCAFile;
  uid_t FMailUid = 0;
  gid_t FMailGid = 0;
  pid_t FPid = -1;
  int FPort = 0;
  int FCount = 0;
};
