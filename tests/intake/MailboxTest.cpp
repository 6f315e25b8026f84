// The mailbox reader against a real POP3 server (dovecot) and a real SMTP
// server (aiosmtpd) recording the forwards and the error notices.
#include "intake/Mailbox.h"
#include "intake/PavletSettings.h"

#include "IntakeFixture.h"
#include "PeerFixtures.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <tuple>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// History lines and statistics the reader reports.
struct TRecorder {
  std::vector<std::pair<std::string, bool>> History;
  std::map<std::string, int> Statistics;
  std::mutex Lock;

  TIntakeHooks Hooks() {
    TIntakeHooks hooks;
    hooks.AddHistory = [this](const std::string& text, bool detail) {
      std::lock_guard<std::mutex> lock(Lock);
      History.emplace_back(text, detail);
    };
    hooks.AddStatistic = [this](const std::string& name, int amount) {
      std::lock_guard<std::mutex> lock(Lock);
      Statistics[name] += amount;
    };
    return hooks;
  }
  // The lines (not detail) that begin with prefix.
  std::vector<std::string> Lines(const std::string& prefix) {
    std::lock_guard<std::mutex> lock(Lock);
    std::vector<std::string> lines;
    for (const auto& [text, detail] : History)
      if (!detail && text.rfind(prefix, 0) == 0) lines.push_back(text);
    return lines;
  }
};

std::vector<std::string> FilesIn(const std::string& folder) {
  std::vector<std::string> files;
  if (!fs::exists(folder)) return files;
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.is_regular_file()) files.push_back(entry.path().string());
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<std::string> Contents(const std::string& folder, const std::string& extension = ".txt") {
  std::vector<std::string> contents;
  for (const std::string& file : FilesIn(folder))
    if (fs::path(file).extension() == extension) contents.push_back(peer_fixtures::ReadAll(file));
  std::sort(contents.begin(), contents.end());
  return contents;
}

// Mail text with CR LF line ends, as POP3 hands it over.
std::string Mail(const std::string& headers, const std::string& body) {
  std::string text = headers + "\n" + body;
  std::string result;
  for (char c : text) {
    if (c == '\n') result += '\r';
    result += c;
  }
  return result;
}

std::string Base64(const std::string& bytes, size_t lineLength = 76) {
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    uint32_t n = uint32_t(static_cast<unsigned char>(bytes[i])) << 16;
    if (i + 1 < bytes.size()) n |= uint32_t(static_cast<unsigned char>(bytes[i + 1])) << 8;
    if (i + 2 < bytes.size()) n |= uint32_t(static_cast<unsigned char>(bytes[i + 2]));
    text += alphabet[(n >> 18) & 63];
    text += alphabet[(n >> 12) & 63];
    text += i + 1 < bytes.size() ? alphabet[(n >> 6) & 63] : '=';
    text += i + 2 < bytes.size() ? alphabet[n & 63] : '=';
  }
  std::string lines;
  for (size_t i = 0; i < text.size(); i += lineLength) lines += text.substr(i, lineLength) + "\n";
  return lines;
}

// UTF-16 little endian with its byte-order mark, of ASCII and Latin-1 text.
std::string Utf16(const std::string& latin1) {
  std::string bytes = "\xFF\xFE";
  for (unsigned char c : latin1) {
    bytes += char(c);
    bytes += '\0';
  }
  return bytes;
}

// Bytes of every value 0..255, as a picture would hold them.
std::string BinaryBytes(size_t size) {
  std::string bytes;
  for (size_t i = 0; i < size; ++i) bytes += char((i * 7 + 3) % 256);
  return bytes;
}

// A multipart/mixed mail: a plain text body and base64 attachments.
std::string MailWithParts(const std::string& subject, const std::string& body,
                          const std::vector<std::tuple<std::string, std::string, std::string>>& attachments) {
  std::string text = "--sep\nContent-Type: text/plain; charset=utf-8\n\n" + body;
  for (const auto& [name, type, bytes] : attachments)
    text += "--sep\nContent-Type: " + type + "; name=\"" + name +
            "\"\nContent-Transfer-Encoding: base64\nContent-Disposition: attachment; filename=\"" + name + "\"\n\n" +
            Base64(bytes);
  text += "--sep--\n";
  return Mail("From: kunde@example.com\nSubject: " + subject +
                  "\nMIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"sep\"\n",
              text);
}

// The mails of the "kept whole" cases.
const std::string PngBytes = "\x89PNG\r\n\x1a\n" + BinaryBytes(3000);
const std::string LogText = "12:00 start\n12:01 paper jam\n";
const std::string PdfBytes = "%PDF-1.4\n" + BinaryBytes(1500) + "\n%%EOF\n";
std::string MailWithAttachments() {
  return MailWithParts("[KESTROLOG]", "[KESTROLOG]\nTitle=Printer jams\nDescription=See the log.\n",
                       {{"screen.png", "image/png", PngBytes},
                        {"printer.log", "text/plain", LogText},
                        {"manual.pdf", "application/pdf", PdfBytes}});
}
std::string MailWithARequestFile() {
  return MailWithParts("[KESTROLOG]", "Hello, my request file is attached.\n",
                       {{"request.txt", "text/plain", Utf16("[KESTROLOG]\r\nTitle=Caf\xE9 from a file\r\n")},
                        {"photo.png", "image/png", PngBytes}});
}
std::string MailWithABadBoundary() {
  return Mail(
      "From: kunde@example.com\nSubject: [KESTROLOG]\nMIME-Version: 1.0\n"
      "Content-Type: multipart/mixed; boundary=\"expected\"\n",
      "--other\nContent-Type: text/plain\n\n[KESTROLOG]\nTitle=Bad boundary\n--other--\n");
}
std::string MailWithJunkInBase64() {
  std::string mail = MailWithParts("[KESTROLOG]", "[KESTROLOG]\nTitle=Junk in a part\n",
                                   {{"data.bin", "application/octet-stream", BinaryBytes(300)}});
  const std::string head = "filename=\"data.bin\"\r\n\r\n";
  mail.insert(mail.find(head) + head.size(), "#!junk*&~%\r\n");
  return mail;
}
std::string MailInUtf16() {
  return Mail(
      "From: kunde@example.com\nSubject: [KESTROLOG]\nMIME-Version: 1.0\n"
      "Content-Type: text/plain; charset=utf-16\nContent-Transfer-Encoding: base64\n",
      Base64(Utf16("[KESTROLOG]\nTitle=UTF-16 Gr\xFC\xDF"
                   "e\n")));
}
std::string MailWithoutARequest() {
  return MailWithParts("[KESTROLOG]", "Hello, my request file is attached.\n", {{"photo.png", "image/png", PngBytes}});
}

class MailboxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!TPop3TestServer::Available()) GTEST_SKIP() << "dovecot (dovecot-pop3d) is not installed";
    if (!TSmtpTestServer::Available()) GTEST_SKIP() << "python3-aiosmtpd is not installed";
    Pop = std::make_unique<TPop3TestServer>();
    Smtp = std::make_unique<TSmtpTestServer>();
    Settings.Server = Pop->Server();
    Settings.User = TPop3TestServer::User;
    Settings.Password = TPop3TestServer::Password;
    Settings.MessagesFolder = Folder.Sub("Pavlet/Messages");
    Settings.RejectedFolder = Folder.Sub("Pavlet/Bad");
    Settings.Databases = {"KESTROLOG"};
    Settings.Timeout = 10;
    TNoticeSettings notices;
    notices.SMTPServer = Smtp->Server();
    notices.BadRecips = "errors@example.com";
    notices.GoodRecips = "staff@example.com";
    notices.Timeout = 10;
    Notices.SetSettings(notices);
    Notices.SetHooks(Log.Hooks());
  }

  void TearDown() override { Queue.Shutdown(std::chrono::milliseconds(0)); }
  // The mails the server has, once the queue has sent what it holds.
  std::vector<TSmtpTestServer::TMail> Sent() {
    EXPECT_TRUE(Queue.WaitIdle(std::chrono::seconds(30)));
    return Smtp->Mails();
  }

  TMailboxResult Read() {
    TMailboxReader reader(Notices, Log.Hooks());
    TMailboxResult result = reader.ReadMailbox(Settings);
    Transcript = reader.Transcript();
    return result;
  }

  TEngineTestFolder Folder;
  std::unique_ptr<TPop3TestServer> Pop;
  std::unique_ptr<TSmtpTestServer> Smtp;
  TMailboxSettings Settings;
  TRecorder Log;
  TMailQueue Queue;
  TPavletNotices Notices{{}, Queue};
  std::string Transcript;
};

TEST(MailboxSubjectTest, OnlyABracketedAcceptedNameIsARequest) {
  const std::vector<std::string> databases = {"KESTROLOG", "Other"};
  const std::pair<const char*, int> cases[] = {
      {"[KESTROLOG]", 0}, {"[kestrolog]", 0}, {"  [Other] ", 1}, {"[KESTROLOG] more", -1}, {"Re: [KESTROLOG]", -1},
      {"KESTROLOG", -1},  {"", -1},           {"[]", -1},        {"[Unknown]", -1},        {"[", -1},
  };
  for (const auto& [subject, index] : cases) EXPECT_EQ(DatabaseIndexOfSubject(subject, databases), index) << subject;
  EXPECT_EQ(DatabaseIndexOfSubject("[KESTROLOG]", {}), -1);
}

TEST(MailboxParseTest, GMimeDecodesBodiesCharsetsAndHeaders) {
  // Quoted-printable UTF-8 body, encoded-word subject.
  TFetchedMail qp = ParseFetchedMail(
      Mail("From: =?UTF-8?Q?J=C3=BCrgen?= <j@example.com>\nSubject: =?UTF-8?Q?[KESTROLOG]?=\n"
           "MIME-Version: 1.0\nContent-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: quoted-printable\n",
           "[KESTROLOG]\nTITLE=Drucker im B=C3=BCro =E2=80=93 kaputt\nDESCRIPTION=eine sehr lange Zeile, die weich=\n"
           " umbrochen ist\n"));
  ASSERT_TRUE(qp.Parsed);
  EXPECT_EQ(qp.Subject, "[KESTROLOG]");
  EXPECT_TRUE(Has(qp.From, "Jürgen"));
  EXPECT_TRUE(Has(qp.Text, "TITLE=Drucker im Büro – kaputt\n"));
  EXPECT_TRUE(Has(qp.Text, "DESCRIPTION=eine sehr lange Zeile, die weich umbrochen ist"));
  EXPECT_FALSE(Has(qp.Text, "=C3"));
  EXPECT_TRUE(qp.Parts.empty());
  EXPECT_TRUE(qp.Unread.empty());

  // Base64 Latin-1 body inside multipart/alternative with an HTML part.
  TFetchedMail b64 = ParseFetchedMail(
      Mail("Subject: [KESTROLOG]\nMIME-Version: 1.0\nContent-Type: multipart/alternative; boundary=\"b1\"\n",
           "--b1\nContent-Type: text/html; charset=utf-8\n\n<p>html</p>\n--b1\n"
           "Content-Type: text/plain; charset=iso-8859-1\nContent-Transfer-Encoding: base64\n\n"
           "W0tFU1RST0xPR10KVElUTEU9Q2Fm6SBHcvzfZQo=\n--b1--\n"));
  ASSERT_TRUE(b64.Parsed);
  EXPECT_EQ(b64.Text, "[KESTROLOG]\nTITLE=Café Grüße\n");
  EXPECT_TRUE(b64.Parts.empty());   // the HTML alternative is no part of its own

  // An HTML-only mail becomes text.
  TFetchedMail html = ParseFetchedMail(
      Mail("Subject: [KESTROLOG]\nContent-Type: text/html\n", "<p>[KESTROLOG]<br>TITLE=a &amp; b</p>\n"));
  EXPECT_TRUE(Has(html.Text, "[KESTROLOG]\nTITLE=a & b"));

  // Bytes that are no mail.
  EXPECT_FALSE(ParseFetchedMail("").Parsed);
  EXPECT_FALSE(ParseFetchedMail("\x01\x02\x03 no header\r\n\xff\xfe").Parsed);
}

// The request of a kept mail: from its text, an attached request file or its
// own bytes; its other parts for the request; what cannot be read, named.
TEST(MailboxParseTest, TheRequestAndThePartsOfAMail) {
  struct TCase {
    const char* Name;
    std::string Raw;
    const char* Title;                                              // the request's title line; empty: no request
    const char* Source;                                             // where it was read
    std::vector<std::pair<std::string, std::string>> Attachments;   // name, bytes
    const char* Unread;                                             // a part of what could not be read; empty: all read
  };
  const std::vector<TCase> cases = {
      {"attachments",
       MailWithAttachments(),
       "Title=Printer jams",
       "",
       {{"screen.png", PngBytes}, {"printer.log", LogText}, {"manual.pdf", PdfBytes}},
       ""},
      {"request file", MailWithARequestFile(), "Title=Café from a file", "request.txt", {{"photo.png", PngBytes}}, ""},
      {"bad boundary", MailWithABadBoundary(), "Title=Bad boundary", "the mail's own text", {}, "boundary"},
      {"junk in base64",
       MailWithJunkInBase64(),
       "Title=Junk in a part",
       "",
       {},
       "data.bin (application/octet-stream): its base64 content is damaged"},
      {"UTF-16", MailInUtf16(), "Title=UTF-16 Grüße", "", {}, ""},
      {"no request", MailWithoutARequest(), "", "", {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const TMailRequest mail = ReadMailRequest(c.Raw, {"KESTROLOG"});
    ASSERT_TRUE(mail.Mail.Parsed);
    if (!*c.Title) {
      EXPECT_FALSE(mail.Request.Complete());
      continue;
    }
    ASSERT_TRUE(mail.Request.Complete());
    EXPECT_EQ(mail.Request.SectionName, "KESTROLOG");
    EXPECT_EQ(mail.Request.Lines[1], c.Title);
    EXPECT_EQ(mail.Source, c.Source);
    std::vector<std::pair<std::string, std::string>> attachments;
    for (const auto& part : mail.Attachments) attachments.emplace_back(part.FileName, part.Bytes);
    EXPECT_EQ(attachments, c.Attachments);
    std::string unread;
    for (const auto& text : mail.Mail.Unread) unread += text + "; ";
    if (*c.Unread)
      EXPECT_TRUE(Has(unread, c.Unread)) << unread;
    else
      EXPECT_EQ(unread, "");
  }
}

TEST(MailboxFileTest, SavedUnderTemporaryNameThenRenamedToAFreeMsgName) {
  TEngineTestFolder folder;
  std::string a = SaveMailFile(folder.Path(), "one");
  std::string b = SaveMailFile(folder.Path(), "two");
  EXPECT_NE(a, b);
  for (const std::string& name : {a, b}) {
    std::string title = fs::path(name).filename().string();
    EXPECT_EQ(title.substr(0, 3), "Msg");
    EXPECT_EQ(fs::path(name).extension(), ".txt");
  }
  EXPECT_EQ(peer_fixtures::ReadAll(a), "one");
  EXPECT_EQ(peer_fixtures::ReadAll(b), "two");
  EXPECT_EQ(FilesIn(folder.Path()).size(), 2u);   // no temporary file left
  // A folder that cannot take the file: an error, nothing left behind.
  std::string notAFolder = folder.Path() + "/file";
  std::ofstream(notAFolder) << "x";
  EXPECT_THROW(SaveMailFile(notAFolder, "three"), std::runtime_error);
}

TEST(MailboxFileTest, AnExistingFileIsNeverReplaced) {
  TEngineTestFolder folder;
  // Every name but one is taken.
  for (int value = 0; value < 0xFFFF; ++value) {
    char title[16];
    std::snprintf(title, sizeof(title), "Msg%04X.txt", value);
    std::ofstream(folder.Path() + "/" + title) << "x";
  }
  std::string saved = SaveMailFile(folder.Path(), "new");
  EXPECT_EQ(fs::path(saved).filename().string(), "MsgFFFF.txt");
  EXPECT_EQ(peer_fixtures::ReadAll(saved), "new");
  // None free: an error, no file replaced, no temporary file left.
  EXPECT_THROW(SaveMailFile(folder.Path(), "more"), std::runtime_error);
  int count = 0, changed = 0;
  for (const auto& entry : fs::directory_iterator(folder.Path())) {
    ++count;
    if (entry.path().filename() != "MsgFFFF.txt") changed += peer_fixtures::ReadAll(entry.path().string()) != "x";
  }
  EXPECT_EQ(count, 0x10000);
  EXPECT_EQ(changed, 0);
}

TEST_F(MailboxTest, RequestsBecomeDecodedFilesOthersAreKeptAndForwarded) {
  const std::string plain = Mail("From: a@example.com\nSubject: [KESTROLOG]\n", "[KESTROLOG]\nTITLE=Plain\n");
  const std::string qp = Mail(
      "From: b@example.com\nSubject: [kestrolog]\nMIME-Version: 1.0\n"
      "Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: quoted-printable\n",
      "[KESTROLOG]\nTITLE=3DStra=C3=9Fe =E2=80=9Equoted=E2=80=9C\nDESCRIPTION=3Dx=3Dy and a soft=\n break\n");
  const std::string base64 = Mail(
      "From: c@example.com\nSubject: [KESTROLOG]\nMIME-Version: 1.0\n"
      "Content-Type: text/plain; charset=iso-8859-1\nContent-Transfer-Encoding: base64\n",
      "W0tFU1RST0xPR10KVElUTEU9Q2Fm6SBHcvzfZQo=\n");
  const std::string trailing = Mail("From: d@example.com\nSubject: [KESTROLOG] please\n", "[KESTROLOG]\nTITLE=No\n");
  const std::string noBrackets = Mail("From: e@example.com\nSubject: KESTROLOG\n", "hello\n");
  const std::string empty = Mail("From: f@example.com\nSubject:\n", "no subject\n");
  const std::string foreign =
      Mail("From: Fremder <g@example.com>\nSubject: =?UTF-8?Q?Bestellung_f=C3=BCr_B=C3=BCro?=\n", "Bitte liefern.\n");
  for (const std::string* mail : {&plain, &qp, &base64, &trailing, &noBrackets, &empty, &foreign}) Pop->AddMail(*mail);

  // The session runs on a thread of its own.
  TMailboxReader reader(Notices, Log.Hooks());
  std::future<TMailboxResult> future = StartReadMailbox(reader, Settings);
  TMailboxResult result = future.get();
  ASSERT_TRUE(result.Ok) << result.Error << "\n" << Pop->Log();
  EXPECT_EQ(result.Listed, 7);
  EXPECT_EQ(result.Requests, 3);
  EXPECT_EQ(result.NotAccepted, 4);
  EXPECT_EQ(result.Deleted, 7);
  EXPECT_EQ(Pop->MailCount(), 0);
  EXPECT_EQ(Log.Statistics[statRead], 7);

  // Requests: kept byte for byte as request mails; their requests read decoded.
  std::vector<std::string> requests = Contents(Settings.MessagesFolder, ".eml");
  std::vector<std::string> sent = {plain, qp, base64};
  std::sort(sent.begin(), sent.end());
  EXPECT_EQ(requests, sent);
  std::string all;
  for (const std::string& raw : requests) {
    const TMailRequest mail = ReadMailRequest(raw, Settings.Databases);
    ASSERT_TRUE(mail.Request.Complete()) << raw;
    EXPECT_FALSE(mail.Request.QuotedPrintable);   // decoded already
    for (const auto& line : mail.Request.Lines) all += line + "\n";
  }
  EXPECT_TRUE(Has(all, "TITLE=Plain\n"));
  EXPECT_TRUE(Has(all, "TITLE=Straße „quoted“\n"));
  EXPECT_TRUE(Has(all, "DESCRIPTION=x=y and a soft break\n")) << all;
  EXPECT_TRUE(Has(all, "TITLE=Café Grüße\n")) << all;
  // Only finished files: no temporary names in either folder.
  for (const std::string& folder : {Settings.MessagesFolder, Settings.RejectedFolder})
    for (const std::string& file : FilesIn(folder)) {
      std::string title = fs::path(file).filename().string();
      EXPECT_TRUE(title.rfind("Msg", 0) == 0) << title;
    }
  EXPECT_FALSE(fs::exists(Settings.MessagesFolder + "/.mailbox-saved"));   // every delete committed

  // Not accepted: kept byte for byte in the rejected folder.
  std::vector<std::string> rejected = Contents(Settings.RejectedFolder);
  std::vector<std::string> expected = {trailing, noBrackets, empty, foreign};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(rejected, expected);
  EXPECT_EQ(Log.Lines("Unrecognized Message: ").size(), 4u);
  EXPECT_EQ(Log.Lines("Unrecognized Message: Bestellung für Büro").size(), 1u);

  // ... and forwarded from the intake, subject kept, original attached.
  std::vector<TSmtpTestServer::TMail> mails = Sent();
  ASSERT_EQ(mails.size(), 4u);
  bool foundForeign = false;
  for (const auto& mail : mails) {
    EXPECT_EQ(mail.MailFrom, "<>");   // the null reverse-path
    EXPECT_EQ(mail.RcptTo, std::vector<std::string>{"errors@example.com"});
    std::string from = mail.Headers.at("from");
    EXPECT_TRUE(Has(from, "Pavlet <pavlet@")) << from;
    for (const char* original : {"a@", "b@", "c@", "d@", "e@", "f@", "g@"}) EXPECT_FALSE(Has(from, original));
    EXPECT_TRUE(Has(mail.Raw, "Content-Type: message/rfc822"));
    if (mail.Headers.at("subject") == "Bestellung für Büro") {
      foundForeign = true;
      EXPECT_TRUE(Has(mail.Raw, "Subject: =?UTF-8?Q?Bestellung_f=C3=BCr_B=C3=BCro?=\r\n"));
      EXPECT_TRUE(Has(mail.Raw, "Bitte liefern."));
    }
  }
  EXPECT_TRUE(foundForeign);
  EXPECT_TRUE(Log.Lines("Error: ").empty());
}

// A link someone left in the messages folder in place of the reader's own
// files is never written or read through.
TEST_F(MailboxTest, LinksInTheMessagesFolderAreNeverFollowed) {
  const std::string victim = Folder.Path() + "/victim";
  std::ofstream(victim) << "precious\n";
  fs::create_directories(Settings.MessagesFolder);
  fs::create_symlink(victim, fs::path(Settings.MessagesFolder) / ".mailbox-saved.tmp");
  fs::create_symlink(victim, fs::path(Settings.MessagesFolder) / ".mailbox-saved");
  Pop->AddMail(Mail("Subject: [KESTROLOG]\n", "[KESTROLOG]\nTITLE=Linked\n"));
  TMailboxResult result = Read();
  ASSERT_TRUE(result.Ok) << result.Error;
  EXPECT_EQ(result.Requests, 1);
  EXPECT_EQ(Pop->MailCount(), 0);
  EXPECT_EQ(peer_fixtures::ReadAll(victim), "precious\n");
}

TEST_F(MailboxTest, AMailGMimeCannotReadIsKeptByteForByte) {
  static const char bytes[] = "\x01\x02\x03 no header line at all\r\n\xff\xfe\xfd binary\r\n";
  const std::string garbage(bytes, sizeof(bytes) - 1);
  Pop->AddMail(garbage);
  TMailboxResult result = Read();
  ASSERT_TRUE(result.Ok) << result.Error;
  EXPECT_EQ(Contents(Settings.MessagesFolder, ".eml").size(), 0u);
  EXPECT_EQ(Contents(Settings.RejectedFolder), std::vector<std::string>{garbage});
  EXPECT_EQ(Pop->MailCount(), 0);
  // The forward carries it as a file, untouched.
  std::vector<TSmtpTestServer::TMail> mails = Sent();
  ASSERT_EQ(mails.size(), 1u);
  bool attached = false;
  for (const auto& part : mails[0].Parts)
    if (part.Name == "message.eml") attached = part.Body == garbage;
  EXPECT_TRUE(attached);
}

TEST_F(MailboxTest, AMailIsDeletedOnlyOnceItsFileIsOnDisk) {
  Pop->AddMail(Mail("Subject: [KESTROLOG]\n", "[KESTROLOG]\nTITLE=Kept\n"));
  Pop->AddMail(Mail("Subject: other\n", "not accepted\n"));
  // The rejected folder cannot take files: the other mail stays on the server.
  std::string blocked = Folder.Path() + "/blocked";
  std::ofstream(blocked) << "a file, not a folder";
  Settings.RejectedFolder = blocked;
  TMailboxResult result = Read();
  EXPECT_EQ(result.Requests, 1);
  EXPECT_EQ(result.NotAccepted, 0);
  EXPECT_EQ(result.Deleted, 1);
  ASSERT_EQ(Pop->MailCount(), 1);
  EXPECT_TRUE(Has(Pop->Mails()[0], "not accepted"));
  ASSERT_EQ(Log.Lines("Error: Mail 2 could not be saved").size(), 1u);
  auto fatal = [this] {
    int count = 0;
    for (const auto& mail : Sent()) count += mail.Headers.at("subject") == NoticeFatalSubject;
    return count;
  };
  EXPECT_EQ(fatal(), 1);

  // The next sessions: the mail left is the first one now (another text,
  // another notice), then the same error gives a history line and no notice.
  Read();
  Read();
  EXPECT_EQ(Log.Lines("Error: Mail 1 could not be saved").size(), 2u);
  EXPECT_EQ(fatal(), 2);
  EXPECT_EQ(Pop->MailCount(), 1);

  // Once the folder can take it, the mail is kept and deleted.
  Settings.RejectedFolder = Folder.Sub("Pavlet/Bad");
  TMailboxResult last = Read();
  EXPECT_TRUE(last.Ok) << last.Error;
  EXPECT_EQ(last.NotAccepted, 1);
  EXPECT_EQ(Pop->MailCount(), 0);
  ASSERT_EQ(Contents(Settings.RejectedFolder).size(), 1u);
  EXPECT_TRUE(Has(Contents(Settings.RejectedFolder)[0], "not accepted"));
  ASSERT_EQ(Contents(Settings.MessagesFolder, ".eml").size(), 1u);
  EXPECT_TRUE(Has(Contents(Settings.MessagesFolder, ".eml")[0], "TITLE=Kept"));
}

// Without its messages folder (and the journal in it) no mail is kept at all.
TEST_F(MailboxTest, NoMailIsTakenWhileTheJournalCannotBeWritten) {
  Pop->AddMail(Mail("Subject: [KESTROLOG]\n", "[KESTROLOG]\nTITLE=Waits\n"));
  Pop->AddMail(Mail("Subject: other\n", "waits too\n"));
  std::string blocked = Folder.Path() + "/blocked";
  std::ofstream(blocked) << "a file, not a folder";
  Settings.MessagesFolder = blocked;
  TMailboxResult result = Read();
  EXPECT_FALSE(result.Ok);
  EXPECT_TRUE(Has(result.Error, "Cannot create the folder " + blocked)) << result.Error;
  EXPECT_EQ(Pop->MailCount(), 2);
  EXPECT_TRUE(Contents(Settings.RejectedFolder).empty());
}

TEST_F(MailboxTest, AMailSavedBeforeABrokenSessionIsNotSavedTwice) {
  Pop->AddMail(Mail("Subject: [KESTROLOG]\n", "[KESTROLOG]\nTITLE=Once\n"));
  Pop->AddMail(Mail("Subject: [KESTROLOG]\n", "[KESTROLOG]\nTITLE=Twice\n"));
  // An earlier session saved mail 1 and broke before its delete was committed.
  // (An entry of a mail no longer on the server is dropped.)
  std::ofstream(Settings.MessagesFolder + "/.mailbox-saved")
      << Settings.User << "@" << Settings.Server << " " << TPop3TestServer::UidOf(1) << "\n"
      << Settings.User << "@" << Settings.Server << " gone\n";
  TMailboxResult result = Read();
  ASSERT_TRUE(result.Ok) << result.Error;
  EXPECT_EQ(result.Requests, 1);
  EXPECT_EQ(result.Deleted, 2);
  EXPECT_EQ(Pop->MailCount(), 0);
  std::vector<std::string> files = Contents(Settings.MessagesFolder, ".eml");
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(Has(files[0], "TITLE=Twice"));
  EXPECT_FALSE(fs::exists(Settings.MessagesFolder + "/.mailbox-saved"));   // every delete committed
}

TEST_F(MailboxTest, WrongPasswordAndUnreachableServerGiveOneNoticePerDistinctError) {
  Pop->AddMail(Mail("Subject: [KESTROLOG]\n", "[KESTROLOG]\nTITLE=Waits\n"));
  Settings.Password = "wrong";
  for (int cycle = 0; cycle < 2; ++cycle) {
    Notices.ClearCurrentError();
    TMailboxResult result = Read();
    EXPECT_FALSE(result.Ok);
    EXPECT_TRUE(Has(result.Error, "refused the user name or password of kuser")) << result.Error;
    EXPECT_EQ(Notices.CurrentError(), result.Error);
  }
  EXPECT_EQ(Log.Lines("Error: The POP server " + Pop->Server() + " refused the user name or password").size(), 2u);
  EXPECT_FALSE(Has(Transcript, "wrong"));   // no password in the log
  ASSERT_EQ(Sent().size(), 1u);
  EXPECT_EQ(Sent()[0].Headers.at("subject"), NoticeFatalSubject);
  EXPECT_TRUE(Has(Sent()[0].Parts[0].Body, "refused the user name or password"));

  // A server that does not answer: another error, another notice.
  Settings.Server = "127.0.0.1:" + std::to_string(peer_fixtures::FreePort());
  TMailboxResult unreachable = Read();
  EXPECT_FALSE(unreachable.Ok);
  EXPECT_EQ(Log.Lines("Error: Cannot connect to the POP server " + Settings.Server).size(), 1u);
  EXPECT_EQ(Sent().size(), 2u);

  // Nothing was lost.
  EXPECT_EQ(Pop->MailCount(), 1);
  EXPECT_TRUE(Contents(Settings.MessagesFolder, ".eml").empty());
  EXPECT_TRUE(Contents(Settings.RejectedFolder).empty());
}

TEST_F(MailboxTest, TlsWhenOfferedWithTheCertificateChecked) {
  TPop3TestServer secure(true);
  secure.AddMail(Mail("Subject: [KESTROLOG]\n", "[KESTROLOG]\nTITLE=Secure\n"));
  Settings.Server = secure.Server();

  // A certificate nobody vouches for: no session, no plain-text fallback.
  TMailboxResult refused = Read();
  EXPECT_FALSE(refused.Ok);
  EXPECT_TRUE(Has(refused.Error, "No secure connection to the POP server")) << refused.Error;
  EXPECT_FALSE(Has(Transcript, "C: USER")) << Transcript;
  EXPECT_FALSE(Has(Transcript, "C: AUTH")) << Transcript;
  EXPECT_EQ(secure.MailCount(), 1);

  // Trusted: the session runs over TLS.
  Settings.CAFile = secure.CAFile();
  TMailboxResult result = Read();
  ASSERT_TRUE(result.Ok) << result.Error << "\n" << secure.Log();
  EXPECT_TRUE(Has(Transcript, "C: STLS")) << Transcript;
  EXPECT_EQ(result.Requests, 1);
  EXPECT_EQ(secure.MailCount(), 0);
}

TEST_F(MailboxTest, CancelStopsTheSessionWithoutLosingMail) {
  Pop->AddMail(Mail("Subject: [KESTROLOG]\n", "[KESTROLOG]\nTITLE=Later\n"));
  // Cancelled from the hook of a history line, as a Cancel button on
  // another thread would.
  TMailboxReader* target = nullptr;
  TIntakeHooks hooks = Log.Hooks();
  auto history = hooks.AddHistory;
  hooks.AddHistory = [&target, history](const std::string& text, bool detail) {
    history(text, detail);
    if (text == "Reading Messages..." && target) target->Cancel();
  };
  TMailboxReader session(Notices, hooks);
  target = &session;
  TMailboxResult result = session.ReadMailbox(Settings);
  EXPECT_FALSE(result.Ok);
  EXPECT_TRUE(Has(result.Error, "cancelled")) << result.Error;
  EXPECT_EQ(Pop->MailCount(), 1);
  EXPECT_TRUE(Contents(Settings.MessagesFolder, ".eml").empty());
}

// The whole cycle: the mailbox read, then the request files, with notices.
class MailboxCycleTest : public TIntakeFixture {
 protected:
  void SetUp() override {
    if (!TPop3TestServer::Available()) GTEST_SKIP() << "dovecot (dovecot-pop3d) is not installed";
    if (!TSmtpTestServer::Available()) GTEST_SKIP() << "python3-aiosmtpd is not installed";
    Pop = std::make_unique<TPop3TestServer>();
    Smtp = std::make_unique<TSmtpTestServer>();
    WriteSettings("[KESTROLOG]\nTable=Log\n[Databases]\nKESTROLOG=\n");
    TPavletSettingsFile file(Install);
    TPavletSettings settings;
    file.LoadEntrySettings(settings);
    settings.ReadMail = true;
    settings.PopServer = Pop->Server();
    settings.PopUser = TPop3TestServer::User;
    settings.PopPassword = TPop3TestServer::Password;
    settings.SMTPServer = Smtp->Server();
    settings.GoodRecips = "staff@example.com";
    settings.BadRecips = "errors@example.com";
    file.SaveEntrySettings(settings);
  }
  // The mails the server has, once the queue has sent what it holds.
  std::vector<TSmtpTestServer::TMail> Sent() {
    EXPECT_TRUE(Outgoing.WaitIdle(std::chrono::seconds(30)));
    return Smtp->Mails();
  }
  std::unique_ptr<TPop3TestServer> Pop;
  std::unique_ptr<TSmtpTestServer> Smtp;
};

TEST_F(MailboxCycleTest, AMailedRequestIsInsertedInTheSameCycle) {
  Pop->AddMail(
      Mail("From: Kunde <kunde@example.com>\nSubject: [KESTROLOG]\nMIME-Version: 1.0\n"
           "Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: quoted-printable\n",
           "Guten Tag,\n[KESTROLOG]\nTitle=3DDrucker im B=C3=BCro =E2=80=93 kaputt\nDescription=3DEr druckt nur noch=\n"
           " Striche.\nZweite Zeile\n"));
  const std::string other = Mail("From: x@example.com\nSubject: Hallo\n", "Nur ein Gru=C3=9F\n");
  Pop->AddMail(other);

  ASSERT_TRUE(Cycle().CheckForMessages());
  EXPECT_EQ(Pop->MailCount(), 0);
  const auto rows = LogRows();
  ASSERT_EQ(rows.size(), 1u) << [this] {
    std::string all;
    for (const auto& line : History) all += line + "\n";
    return all;
  }();
  EXPECT_EQ(rows[0].Title, "Drucker im Büro – kaputt");
  EXPECT_EQ(rows[0].Description, "Er druckt nur noch Striche.\nZweite Zeile");
  ASSERT_EQ(Changes(rows[0].ID).size(), 1u);
  EXPECT_EQ(Changes(rows[0].ID)[0].first, "Pavlet");
  EXPECT_EQ(Files(Stored()), std::vector<std::string>{"Req00001.txt"});
  EXPECT_TRUE(Files(Messages()).empty());
  EXPECT_EQ(Contents(Rejected()), std::vector<std::string>{other});
  EXPECT_EQ(Cycle().Counters().Read, 2);
  EXPECT_EQ(Cycle().Counters().Stored, 1);

  // The notices: the forward of the other mail and the new record.
  std::vector<TSmtpTestServer::TMail> mails = Sent();
  ASSERT_EQ(mails.size(), 2u);
  EXPECT_EQ(mails[0].Headers.at("subject"), "Hallo");
  EXPECT_EQ(mails[0].RcptTo, std::vector<std::string>{"errors@example.com"});
  EXPECT_EQ(mails[1].Headers.at("subject"), "Pavlet: Added: 1 Drucker im Büro – kaputt");
  EXPECT_EQ(mails[1].RcptTo, std::vector<std::string>{"staff@example.com"});
  for (const auto& mail : mails) EXPECT_EQ(mail.MailFrom, "<>");
}

TEST_F(MailboxCycleTest, AMailboxErrorIsReportedAndTheRequestFilesStillRun) {
  TPavletSettingsFile file(Install);
  TPavletSettings settings;
  file.LoadEntrySettings(settings);
  settings.PopPassword = "wrong";
  file.SaveEntrySettings(settings);
  Pop->AddMail(Mail("Subject: [KESTROLOG]\n", "[KESTROLOG]\nTitle=From the mailbox\n"));
  WriteRequest("a.txt", "[KESTROLOG]\nTitle=From the web form\n");
  auto fatal = [this] {
    int count = 0;
    for (const auto& mail : Sent()) count += mail.Headers.at("subject") == NoticeFatalSubject;
    return count;
  };
  ASSERT_TRUE(Cycle().CheckForMessages());
  const auto rows = LogRows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].Title, "From the web form");
  EXPECT_EQ(fatal(), 1);
  // A record was stored after the error: the same error is mailed again when
  // it comes back, then not again while nothing is stored.
  ASSERT_TRUE(Cycle().CheckForMessages());
  EXPECT_EQ(fatal(), 2);
  ASSERT_TRUE(Cycle().CheckForMessages());
  EXPECT_EQ(fatal(), 2);
  EXPECT_EQ(HistoryCount("Error: The POP server " + Pop->Server() + " refused the user name or password"), 3);
  EXPECT_EQ(Pop->MailCount(), 1);   // nothing lost
}

// Hostile mails in one cycle: one past the size limit (left on the server,
// neither read nor forwarded, told once), one of hundreds of parts, and
// headers that try to add lines to the request or recipients to a notice.
// Each gets its answer and the cycle goes on with the next.
TEST_F(MailboxCycleTest, HostileMailsGetTheirAnswerAndTheCycleGoesOn) {
  std::string parts = "--b\nContent-Type: text/plain\n\n[KESTROLOG]\nTitle=Many parts\n";
  for (int i = 0; i < 400; ++i)
    parts += "--b\nContent-Type: text/plain\nContent-Disposition: attachment; filename=p" + std::to_string(i) +
             ".txt\n\npart " + std::to_string(i) + "\n";
  parts += "--b--\n";
  struct TCase {
    std::string Mail;
    std::string Title;   // inserted with this title; empty: not inserted
  };
  const std::vector<TCase> cases = {
      {Mail("From: big@example.com\nSubject: [KESTROLOG]\n",
            "[KESTROLOG]\nTitle=Huge\nDescription=" + std::string(30 * 1024 * 1024, 'x') + "\n"),
       ""},
      {Mail("From: parts@example.com\nSubject: [KESTROLOG]\nMIME-Version: 1.0\n"
            "Content-Type: multipart/mixed; boundary=b\n",
            parts),
       "Many parts"},
      {Mail("From: eve@example.com\nSubject: =?utf-8?q?[KESTROLOG]=0D=0ABcc:_victim@example.com?=\n",
            "[KESTROLOG]\nTitle=Injected subject\n"),
       ""},
      {Mail("From: =?utf-8?q?Eve=0D=0A[KESTROLOG]=0D=0ATitle=3DFrom_a_header?= <eve@example.com>\n"
            "Subject: [KESTROLOG]\n",
            "[KESTROLOG]\nTitle=Injected from\n"),
       "Injected from"},
      {Mail("From: last@example.com\nSubject: [KESTROLOG]\n", "[KESTROLOG]\nTitle=After all\n"), "After all"},
  };
  std::multiset<std::string> expected;
  for (const auto& c : cases) {
    Pop->AddMail(c.Mail);
    if (!c.Title.empty()) expected.insert(c.Title);
  }
  ASSERT_TRUE(Cycle().CheckForMessages());
  std::multiset<std::string> titles;
  for (const auto& row : LogRows()) titles.insert(row.Title);
  EXPECT_EQ(titles, expected);
  EXPECT_EQ(Pop->MailCount(), 1);   // the large one, left on the server
  EXPECT_EQ(HistoryCount("Rejected Mail: "), 1);
  EXPECT_EQ(HistoryCount("Unrecognized Message: [KESTROLOG]"), 1);   // the subject, on one line
  EXPECT_TRUE(HistoryHas("/p9.txt, and 390 more"));                  // the 400 parts attached, named in short
  EXPECT_FALSE(HistoryHas("Exception"));
  EXPECT_FALSE(HistoryHas("Error: "));
  // Notices go to the configured recipients alone, none of them carries the
  // large mail, and no header line was added.
  const std::vector<TSmtpTestServer::TMail> mails = Sent();
  ASSERT_FALSE(mails.empty());
  int sizeNotices = 0;
  for (const auto& mail : mails) {
    for (const auto& to : mail.RcptTo) EXPECT_TRUE(to == "errors@example.com" || to == "staff@example.com") << to;
    EXPECT_LT(mail.Raw.size(), size_t(1024 * 1024));
    EXPECT_EQ(mail.Raw.find("\nBcc:"), std::string::npos);
    EXPECT_EQ(mail.Headers.count("bcc"), 0u);
    sizeNotices += mail.Raw.find("Rejected Mail: ") != std::string::npos;
  }
  EXPECT_EQ(sizeNotices, 1);
  // The next cycle leaves it on the server again, without a second notice.
  ASSERT_TRUE(Cycle().CheckForMessages());
  EXPECT_EQ(Pop->MailCount(), 1);
  EXPECT_EQ(HistoryCount("Rejected Mail: "), 1);
  EXPECT_EQ(LogRows().size(), expected.size());
}

// The size limit is a setting ([Settings] MaxMailSize, megabytes).
TEST_F(MailboxCycleTest, TheMailSizeLimitIsASetting) {
  TPavletSettingsFile file(Install);
  file.Ini().WriteInteger(secPavletSettings, "MaxMailSize", 1);
  file.Ini().UpdateFile();
  Pop->AddMail(Mail("Subject: [KESTROLOG]\n",
                    "[KESTROLOG]\nTitle=Two MB\nDescription=" + std::string(2 * 1024 * 1024, 'y') + "\n"));
  ASSERT_TRUE(Cycle().CheckForMessages());
  EXPECT_TRUE(LogRows().empty());
  EXPECT_EQ(Pop->MailCount(), 1);
  EXPECT_TRUE(HistoryHas("Rejected Mail: mail 1 of 2.0 MB is too large (the limit is 1.0 MB)"));
  EXPECT_EQ(Cycle().Settings().MaxMailSize, 1);
}

// A mail too large to take and an error that comes back are told once, also
// across starts of the intake: a new start mails neither again (the messages
// folder keeps what was told).
TEST_F(MailboxCycleTest, TheTooLargeNoticeAndARepeatedErrorAreNotMailedAgainByANewStart) {
  TPavletSettingsFile file(Install);
  file.Ini().WriteInteger(secPavletSettings, "MaxMailSize", 1);
  file.Ini().UpdateFile();
  Pop->AddMail(Mail("Subject: [KESTROLOG]\n",
                    "[KESTROLOG]\nTitle=Two MB\nDescription=" + std::string(2 * 1024 * 1024, 'y') + "\n"));
  auto notices = [this](const std::string& part) {
    int count = 0;
    for (const auto& mail : Sent()) count += Has(mail.Raw, part) ? 1 : 0;
    return count;
  };
  const struct {
    const char* Phase;
    const char* Password;   // empty: the right one
    std::string Told;       // the history line (of the reader) each start writes or not
    int TimesTold;          // by the two starts together
    std::string Notice;     // what the one notice holds
  } phases[] = {
      {"too large", "", "Rejected Mail: mail 1 of 2.0 MB is too large", 1, "Rejected Mail: mail 1 of 2.0 MB"},
      {"wrong password", "wrong", "Error: The POP server " + Pop->Server() + " refused the user name or password", 2,
       "refused the user name or password"},
  };
  for (const auto& phase : phases) {
    SCOPED_TRACE(phase.Phase);
    TPavletSettings settings;
    file.LoadEntrySettings(settings);
    settings.PopPassword = *phase.Password ? phase.Password : TPop3TestServer::Password;
    file.SaveEntrySettings(settings);
    for (int start = 0; start < 2; ++start) {
      auto cycle = MakeCycle(Database);
      ASSERT_TRUE(cycle->CheckForMessages());
    }
    EXPECT_EQ(HistoryCount(phase.Told), phase.TimesTold);
    EXPECT_EQ(notices(phase.Notice), 1);
  }
  EXPECT_EQ(Pop->MailCount(), 1);   // left on the server
  EXPECT_TRUE(LogRows().empty());
}

// The contents of the files of a folder, sorted.
std::vector<std::string> AllContents(const std::string& folder) {
  std::vector<std::string> contents;
  for (const std::string& file : FilesIn(folder)) contents.push_back(peer_fixtures::ReadAll(file));
  std::sort(contents.begin(), contents.end());
  return contents;
}

// A request's attachments: name and bytes, in id order.
std::vector<std::pair<std::string, std::string>> AttachmentsOf(TDatabase& database, int64_t id) {
  TTable table(&database);
  table.SetTableName(tblLogAtt);
  table.Open();
  std::vector<std::pair<std::string, std::string>> rows;
  for (table.First(); !table.Eof(); table.Next())
    if (table.FieldByName(fldLogAttID).AsInteger() == id)
      rows.emplace_back(table.FieldByName(fldName).AsString(), table.FieldByName(fldObject).AsBytes().Data);
  return rows;
}

// Mails with attachments, an attached request file, a damaged structure, a
// damaged base64 part, UTF-16 and no request at all: each is kept whole in
// the stored or the rejected folder before it is deleted on the server, its
// request read, its parts attached, and what was not read told.
TEST_F(MailboxCycleTest, EveryMailIsKeptWholeBeforeItIsDeleted) {
  const std::string other = Mail("From: x@example.com\nSubject: Hallo\n", "Nur ein Gruss\n");
  const std::vector<std::string> stored = {MailWithAttachments(), MailWithARequestFile(), MailWithABadBoundary(),
                                           MailWithJunkInBase64(), MailInUtf16()};
  const std::vector<std::string> rejected = {MailWithoutARequest(), other};
  for (const auto& mail : stored) Pop->AddMail(mail);
  for (const auto& mail : rejected) Pop->AddMail(mail);

  ASSERT_TRUE(Cycle().CheckForMessages());
  EXPECT_EQ(Pop->MailCount(), 0);
  auto sorted = [](std::vector<std::string> list) {
    std::sort(list.begin(), list.end());
    return list;
  };
  EXPECT_EQ(AllContents(Stored()), sorted(stored));
  EXPECT_EQ(AllContents(Rejected()), sorted(rejected));
  EXPECT_TRUE(FilesIn(Messages()).empty());

  std::map<std::string, int64_t> ids;
  for (const auto& row : LogRows()) ids[row.Title] = row.ID;
  EXPECT_EQ(ids.size(), 5u);
  for (const char* title : {"Printer jams", "Café from a file", "Bad boundary", "Junk in a part", "UTF-16 Grüße"})
    EXPECT_EQ(ids.count(title), 1u) << title;
  // Each stored mail is its request's file.
  for (const auto& [title, id] : ids)
    EXPECT_TRUE(std::find(stored.begin(), stored.end(),
                          peer_fixtures::ReadAll(Stored() + "/" + StoredRequestName(id))) != stored.end());

  // The parts go with the request, as copies named after the kept mail.
  const std::string printer = StoredRequestName(ids["Printer jams"]);
  EXPECT_EQ(AttachmentsOf(Database, ids["Printer jams"]),
            (std::vector<std::pair<std::string, std::string>>{{printer + "/screen.png", PngBytes},
                                                              {printer + "/printer.log", LogText},
                                                              {printer + "/manual.pdf", PdfBytes}}));
  EXPECT_EQ(AttachmentsOf(Database, ids["Café from a file"]),
            (std::vector<std::pair<std::string, std::string>>{
                {StoredRequestName(ids["Café from a file"]) + "/photo.png", PngBytes}}));
  EXPECT_TRUE(
      HistoryHas("Attached: " + printer + "/screen.png, " + printer + "/printer.log, " + printer + "/manual.pdf"));
  // What could not be read is said.
  EXPECT_TRUE(
      HistoryHas("Parts of the mail not read: the mail ends before its parts do (a boundary is missing or "
                 "wrong)"));
  EXPECT_TRUE(
      HistoryHas("Parts of the mail not read: data.bin (application/octet-stream): its base64 content is "
                 "damaged (kept whole as " +
                 StoredRequestName(ids["Junk in a part"]) + ")"));
  EXPECT_FALSE(HistoryHas("Exception"));
  EXPECT_FALSE(HistoryHas("Error: "));

  // The mail without a request: its notice carries the whole mail.
  bool carried = false;
  for (const auto& mail : Sent())
    if (mail.Headers.at("subject") == NoticeUnrecognizedSubject && Has(mail.Raw, "message/rfc822"))
      carried = Has(mail.Raw, "Hello, my request file is attached.") && Has(mail.Raw, Base64(PngBytes).substr(0, 60)) &&
                Has(mail.Raw, "Pavlet found no request");
  EXPECT_TRUE(carried);
}

// Without an entry under [Databases] no mail is a request: the history and
// the forwards say why.
TEST_F(MailboxCycleTest, WithoutAcceptedDatabasesTheHistorySaysWhyMailIsSetAside) {
  TPavletSettingsFile file(Install);
  file.Ini().EraseSection(secPavletDatabases);
  file.Ini().UpdateFile();
  const std::string first = Mail("From: a@example.com\nSubject: [KESTROLOG]\n", "[KESTROLOG]\nTitle=One\n");
  const std::string second = Mail("From: b@example.com\nSubject: [KESTROLOG]\n", "[KESTROLOG]\nTitle=Two\n");
  Pop->AddMail(first);
  Pop->AddMail(second);
  ASSERT_TRUE(Cycle().CheckForMessages());
  EXPECT_TRUE(LogRows().empty());
  EXPECT_EQ(AllContents(Rejected()), (std::vector<std::string>{first, second}));
  EXPECT_EQ(HistoryCount("no accepted database is set in [Databases]"), 1);
  EXPECT_EQ(HistoryCount("Unrecognized Message: [KESTROLOG]"), 2);
  const auto mails = Sent();
  ASSERT_EQ(mails.size(), 2u);
  for (const auto& mail : mails) EXPECT_TRUE(Has(mail.Raw, "no accepted database is set in [Databases]"));
}

// The intake is stopped (SIGKILL) at each step of keeping mails and filing
// their requests; the next run finishes what it left: each mail is kept
// once, each request stored once with its attachment, the mail not accepted
// forwarded, nothing left behind, and no lock file stays.
TEST_F(MailboxCycleTest, AStopAtAnyStepKeepsEachMailOnceAndStoresEachRequestOnce) {
  const std::string first =
      MailWithParts("[KESTROLOG]", "[KESTROLOG]\nTitle=First\n", {{"first.log", "text/plain", LogText}});
  const std::string other = Mail("From: x@example.com\nSubject: Hallo\n", "Not a request\n");
  const std::string second = Mail("From: y@example.com\nSubject: [KESTROLOG]\n", "[KESTROLOG]\nTitle=Second\n");
  const std::pair<const char*, int> steps[] = {
      {StepMailFetched, 2},     {StepMailWritten, 2},  {StepMailRecorded, 2}, {StepMailKept, 2},
      {StepMailForwarded, 1},   {StepMailDeleted, 2},  {StepMailboxQuit, 1},  {StepRequestClaimed, 2},
      {StepRequestInserted, 1}, {StepRequestFiled, 1},
  };
  // The restarted intake's queue takes what the stopped one left in the
  // outbox, as the program's does at its start (no look of its own meanwhile).
  UseOutbox();
  Outgoing.SetOutboxScanInterval(std::chrono::milliseconds(0));
  for (const auto& [step, count] : steps) {
    SCOPED_TRACE(std::string(step) + " #" + std::to_string(count));
    for (const char* table : {tblLogAtt.c_str(), tblLog.c_str()}) Database.ExecSQL("DELETE FROM " + QuoteIdent(table));
    for (const auto& folder : {Messages(), Stored(), Rejected(), Working()}) fs::remove_all(folder);
    const size_t mailsBefore = Sent().size();
    {
      std::lock_guard<std::mutex> lock(HistoryLock);
      History.clear();
    }
    for (const auto& mail : {first, other, second}) Pop->AddMail(mail);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      TSession session("Stopped");
      TDatabase& db = Installed.Open(session, "Stopped");
      TIntakeHooks hooks;
      int reached = 0;
      const std::string at = step;
      const int times = count;
      hooks.Step = [&](const char* name) {
        if (at == name && ++reached == times) ::raise(SIGKILL);
      };
      TScanCycle cycle(db, Install, hooks);
      cycle.CheckForMessages();
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the step was not reached";

    auto restarted = MakeCycle(Database);
    Outgoing.SendOutbox();
    ASSERT_TRUE(restarted->CheckForMessages());
    EXPECT_EQ(Pop->MailCount(), 0);
    std::multiset<std::string> titles;
    int64_t firstID = 0;
    for (const auto& row : LogRows()) {
      titles.insert(row.Title);
      if (row.Title == "First") firstID = row.ID;
    }
    EXPECT_EQ(titles, (std::multiset<std::string>{"First", "Second"}));
    EXPECT_EQ(AttachmentsOf(Database, firstID).size(), 1u);
    std::vector<std::string> requests = {first, second};
    std::sort(requests.begin(), requests.end());
    EXPECT_EQ(AllContents(Stored()), requests);
    EXPECT_EQ(AllContents(Rejected()), std::vector<std::string>{other});
    EXPECT_TRUE(FilesIn(Messages()).empty());
    EXPECT_EQ(FilesIn(Working()).size(), 1u);   // the running intake's lock file alone
    int forwards = 0;
    const auto mails = Sent();
    for (size_t i = mailsBefore; i < mails.size(); ++i) forwards += mails[i].Headers.at("subject") == "Hallo";
    EXPECT_GE(forwards, 1);
    EXPECT_FALSE(HistoryHas("Exception"));
    EXPECT_FALSE(HistoryHas("Error: "));
  }
}

// A full mailbox reports how far it is; Cancel stops the cycle at once
// without an error notice, and the next cycle goes on where it stopped,
// nothing stored twice.
TEST_F(MailboxCycleTest, ProgressIsToldAndCancelStopsTheCycleWithoutLosingMail) {
  for (int i = 1; i <= 5; ++i)
    Pop->AddMail(Mail("Subject: [KESTROLOG]\n", "[KESTROLOG]\nTitle=Mail " + std::to_string(i) + "\n"));
  std::vector<std::tuple<std::string, int, int>> progress;
  TScanCycle* cycle = nullptr;
  TIntakeHooks hooks;
  hooks.AddHistory = [this](const std::string& text, bool) {
    std::lock_guard<std::mutex> lock(HistoryLock);
    History.push_back(text);
  };
  hooks.Progress = [&](const std::string& what, int done, int total) { progress.emplace_back(what, done, total); };
  int kept = 0;
  hooks.Step = [&](const char* step) {
    if (std::string(step) == StepMailKept && ++kept == 2) cycle->Cancel();
  };
  TScanCycle first(Database, Install, hooks, Outgoing);
  cycle = &first;
  ASSERT_TRUE(first.CheckForMessages());
  EXPECT_TRUE(HistoryHas("Reading the mailbox was cancelled"));
  EXPECT_FALSE(HistoryHas("Error: "));
  EXPECT_TRUE(Sent().empty());   // no error notice
  EXPECT_TRUE(LogRows().empty());       // the request files wait too
  EXPECT_EQ(Pop->MailCount(), 5);       // no delete was committed
  const std::vector<std::tuple<std::string, int, int>> told = {
      {"Reading Messages", 0, 5}, {"Reading Messages", 1, 5}, {"Reading Messages", 0, 0}, {"Storing Requests", 0, 0}};
  EXPECT_EQ(progress, told);

  // The next cycle takes the rest; the two kept mails are not kept again.
  ASSERT_TRUE(first.CheckForMessages());
  EXPECT_EQ(Pop->MailCount(), 0);
  std::multiset<std::string> titles;
  for (const auto& row : LogRows()) titles.insert(row.Title);
  EXPECT_EQ(titles, (std::multiset<std::string>{"Mail 1", "Mail 2", "Mail 3", "Mail 4", "Mail 5"}));
  EXPECT_EQ(Files(Stored()).size(), 5u);
}

}   // namespace
