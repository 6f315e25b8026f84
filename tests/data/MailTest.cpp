// Mail settings, the person look-up, the message build, and sending to a real
// SMTP server (aiosmtpd) through the client and the mail queue.
#include "data/IniMemo.h"
#include "data/KestroDB.h"
#include "data/KestroSchema.h"
#include "data/MailInfo.h"
#include "data/MailQueue.h"
#include "data/MailText.h"
#include "data/SMTPMail.h"
#include "engine/Database.h"
#include "engine/Table.h"

#include "DataTestFolder.h"
#include "SmtpTestServer.h"

#include <gmime/gmime.h>
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

// Binary mode keeps the bytes as given, so a test decides itself between "\n" and "\r\n" and can
// store zero bytes. The temporary stream closes at the end of the statement, so the file is
// complete when the caller goes on to build a mail from it.
void WriteFile(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// The header block of a raw message.
std::string HeaderBlock(const std::string& raw) { return raw.substr(0, raw.find("\r\n\r\n") + 2); }

// Accepts CR LF as the sole line break. A lone LF is caught from its left neighbour and a lone CR
// from its right one, so "a\r\nb" gives false while "a\nb" and a text ending in "\r" give true.
// Empty text gives false.
bool HasBareLineBreak(const std::string& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    // The i == 0 test has to come first: an LF at the very start has no left neighbour to look at.
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) return true;
    if (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n')) return true;
  }
  return false;
}

// The search goes on one character after each hit, so overlapping matches count too: "aa" is found
// twice in "aaa".
int CountOf(const std::string& text, const std::string& part) {
  int count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// Number of UTF-8 letters; -1 when the text is not valid UTF-8.
int Utf8Letters(const std::string& text) {
  int letters = 0;
  for (size_t i = 0; i < text.size();) {
    auto c = static_cast<unsigned char>(text[i]);
    // The top bits of the first byte give the length of the letter. For "é" (C3 A9), 0xC3 >> 5 is
    // 6, so two bytes. A byte from 0x80 to 0xBF cannot start a letter and gives 0, which makes the
    // whole text invalid.
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    // The length is checked against the end of the text before the following bytes are read, so a
    // letter cut in half at the end gives -1 and no read past the end.
    if (len == 0 || i + len > text.size()) return -1;
    for (size_t k = 1; k < len; ++k)
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return -1;
    i += len;
    ++letters;
  }
  return letters;
}

}   // namespace

// ---- settings -------------------------------------------------------------

TEST(MailInfoTest, LoadsDefaultsAndSavesTheKeysItOwns) {
  TVeskMailInfo info;
  TIniMemo memo;
  // The section has no other key, so the values checked below are the defaults, apart from the
  // encoding, which ignores the 1 given here.
  memo.LoadFromText("[Mail]\r\nSMTPEncoding=1\r\n");
  info.LoadFromIni(memo);
  EXPECT_EQ(info.MailType(), mtMAPI);
  EXPECT_EQ(info.NotifyType(), mtSMTP);
  EXPECT_EQ(info.SMTPServer(), "");
  EXPECT_EQ(info.SMTPTimout(), 120);
  EXPECT_EQ(info.Encoding(), meMIME);   // whatever SMTPEncoding says

  // Both type codes are the reverse of the defaults, so a load that left the old values in place
  // would fail here.
  memo.LoadFromText("[Mail]\r\nMailType=2\r\nNotifyType=1\r\nSMTPServer=mail.example.org\r\nSMTPTimout=30\r\n");
  info.LoadFromIni(memo);
  EXPECT_EQ(info.MailType(), mtSMTP);
  EXPECT_EQ(info.NotifyType(), mtMAPI);
  EXPECT_EQ(info.SMTPServer(), "mail.example.org");
  EXPECT_EQ(info.SMTPTimout(), 30);

  TIniMemo saved;
  saved.LoadFromText("");
  // 99 differs from the loaded 30 and from the default 120. The key must be missing from the saved
  // text altogether, which shows when the read below returns its own fallback "none".
  info.SetSMTPTimout(99);
  info.SaveToIni(saved);
  EXPECT_EQ(saved.ReadString("Mail", "MailType", ""), "2");
  EXPECT_EQ(saved.ReadString("Mail", "NotifyType", ""), "1");
  EXPECT_EQ(saved.ReadString("Mail", "SMTPServer", ""), "mail.example.org");
  // The 1 read by the first load does not come back: saving writes the code of the encoding in
  // use.
  EXPECT_EQ(saved.ReadString("Mail", "SMTPEncoding", ""), "0");
  EXPECT_EQ(saved.ReadString("Mail", "SMTPTimout", "none"), "none");   // set by hand only
}

// The last extension of the file name decides, in either case of letters. "txt.doc" is no text
// file, and the dot in "dir.txt/x" belongs to the folder, so that file has no extension at all.
TEST(MailInfoTest, BodyTypeOfFileByExtension) {
  struct {
    const char* file;
    int kind;
  } cases[] = {
      {"/a/b.txt", bkText}, {"B.TXT", bkText},   {"x.htm", bkHTML}, {"x.HTML", bkHTML},
      {"x.doc", bkNone},    {"txt.doc", bkNone}, {"noext", bkNone}, {"dir.txt/x", bkNone},
  };
  for (const auto& c : cases) EXPECT_EQ(BodyTypeOfFile(c.file), c.kind) << c.file;
  EXPECT_EQ(BodyContentType(bkText), "text/plain");
  EXPECT_EQ(BodyContentType(bkHTML), "text/html");
}

// ---- the person look-up ---------------------------------------------------

TEST(MailInfoTest, GetPersonValueLeavesTheCallersCursorAlone) {
  EnsureDataDictionary();
  TDataTestFolder folder;
  std::string server = folder.Sub("server");
  InstallDatabase(server);
  TSession session;
  TDatabase& db = session.OpenDatabase("Kestro", server);
  TTable people(&db);
  people.SetTableName(tblPeople);
  people.Open();
  // Field 0 holds the person's login and is what the primary index sorts by. Its name is taken
  // from the table, so the test does not depend on how the field is called.
  const std::string key = people.Fields(0).FieldName();
  // Adds one person. A null flag is not assigned at all, so the record is posted with the field as
  // Append left it; NOFLAG uses this to cover people without a value there.
  auto add = [&](const std::string& id, TValue inactive, const std::string& mail) {
    people.Append();
    people.FieldByName(key).SetAsString(id);
    if (!inactive.IsNull()) people.FieldByName(fldInactive).SetValue(inactive);
    people.FieldByName(fldEmail).SetAsString(mail);
    people.Post();
  };
  // The four people cover the cases of the look-up: active, inactive, no flag, and an address that
  // carries a line break with an SMTP command behind it.
  add("JDOE", TValue(false), "jdoe@example.org");
  add("OLD", TValue(true), "old@example.org");
  add("NOFLAG", TValue(), "noflag@example.org");
  add("BAD", TValue(false), "bad@example.org>\r\nRCPT TO:<spy@example.org");

  // The caller walks a range on the primary index and stands on ADMIN.
  people.SetIndexName("");
  // The range A to K takes in ADMIN, BAD and JDOE and leaves out NOFLAG and OLD. Looking those two
  // up below therefore shows that the search is not bound by the caller's range. ADMIN is not
  // added here; it comes with the installed database.
  people.SetRange({TValue("A")}, {TValue("K")});
  people.First();
  ASSERT_EQ(people.Fields(0).AsString(), "ADMIN");
  // Logins match in any case of letters, and an inactive person is found as well. An unknown login
  // and an unknown field both give an empty value, not an exception.
  EXPECT_EQ(GetPersonValue(people, "jdoe", fldEmail).AsString(), "jdoe@example.org");
  EXPECT_EQ(GetPersonValue(people, "old", fldEmail).AsString(), "old@example.org");
  EXPECT_EQ(GetPersonValue(people, "NoFlag", fldEmail).AsString(), "noflag@example.org");
  EXPECT_EQ(GetPersonValue(people, "ghost", fldEmail).AsString(), "");
  EXPECT_EQ(GetPersonValue(people, "JDOE", "No_Such_Field").AsString(), "");
  // The look-ups must leave no trace on the table they were given: same record, same index, and
  // the range still set with its three records.
  EXPECT_EQ(people.Fields(0).AsString(), "ADMIN");
  EXPECT_EQ(people.IndexName(), "");
  EXPECT_TRUE(people.HasRange());
  EXPECT_EQ(people.RecordCount(), 3);   // ADMIN, BAD and JDOE

  // The sender's address comes from the person, unless it is not an address.
  auto from = [&](const std::string& login) {
    return BuildSMTPMail(&people, login, "kestro@example.org", "a@example.org", "", "", "S", "", "", "", {}).From;
  };
  // BAD and ghost end at the default by different ways: BAD has a stored address that fails the
  // check, ghost has no record to take one from.
  EXPECT_EQ(from("JDOE"), "jdoe@example.org");
  EXPECT_EQ(from("BAD"), "kestro@example.org");
  EXPECT_EQ(from("ghost"), "kestro@example.org");
  EXPECT_EQ(people.Fields(0).AsString(), "ADMIN");
}

// ---- building the message -------------------------------------------------

class MailBuildTest : public ::testing::Test {
 protected:
  // Passes no people table and no copies, so the sender is the default address and a test varies
  // just the body, the files and the subject.
  TBuiltMail Build(const std::string& to, const std::string& body, const std::string& bodyFile,
                   const std::string& contentType, const TStringList& attachments,
                   const std::string& subject = "Subject") {
    return BuildSMTPMail(nullptr, "ADMIN", "kestro@example.org", to, "", "", subject, body, bodyFile, contentType,
                         attachments);
  }
  std::string File(const std::string& name, const std::string& text) {
    std::string path = FFolder.File(name);
    WriteFile(path, text);
    return path;
  }
  // GoogleTest makes a new fixture object for each test, so each test has its own folder object to
  // put files in.
  TDataTestFolder FFolder;
};

// The first attachment becomes the body when body text, body file and content type are all empty
// and its extension is a body type. So {txt, doc} leaves one attachment, while a body of one space
// keeps both. {doc, txt} also keeps both, as the second entry is not considered. A body file turns
// into an attachment if it is a .doc or if a content type is given.
TEST_F(MailBuildTest, ChoosesTheBodyFileAndTheAttachments) {
  std::string txt = File("body.txt", "Text of the body file\n");
  std::string htm = File("page.htm", "<p>HTML body</p>\n");
  std::string doc = File("report.doc", "DOCDATA");
  struct {
    const char* name;
    std::string body, bodyFile, contentType;
    TStringList attachments;
    const char* bodyType;   // content type of the body part
    const char* bodyText;   // text the body holds ("" to skip)
    int attachmentCount;
  } cases[] = {
      {"first .txt entry is the body", "", "", "", {txt, doc}, "text/plain", "Text of the body file", 1},
      {"a body text keeps every entry", " ", "", "", {txt, doc}, "text/plain", "", 2},
      {"a content type keeps every entry", "", "", "text/html", {txt, doc}, "text/html", "", 2},
      {"first .doc entry is an attachment", "", "", "", {doc, txt}, "text/plain", "", 2},
      {".htm body file", "", htm, "", {}, "text/html", "<p>HTML body</p>", 0},
      {".doc body file", "body", doc, "", {}, "text/plain", "body", 1},
      {"body file with a content type", "", txt, "text/plain", {}, "text/plain", "", 1},
      {"HTML body text", "<b>bold</b>", "", "text/html", {}, "text/html", "<b>bold</b>", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TBuiltMail mail = Build("a@example.org", c.body, c.bodyFile, c.contentType, c.attachments);
    EXPECT_FALSE(HasBareLineBreak(mail.Message));
    EXPECT_EQ(CountOf(mail.Message, "Content-Disposition: attachment"), c.attachmentCount);
    std::string head = HeaderBlock(mail.Message);
    // Without attachments the message is a single part, so the body's type stands in the message's
    // own header. With attachments that header says multipart/mixed and the type moves to the
    // first part.
    if (c.attachmentCount == 0) {
      EXPECT_NE(head.find(std::string("Content-Type: ") + c.bodyType), std::string::npos) << head;
    } else {
      EXPECT_NE(head.find("multipart/mixed"), std::string::npos);
      // The body is the first part after the first boundary.
      size_t first = mail.Message.find("\r\n--", head.size() - 2);
      // Stops here if there is no boundary. Both searches below would otherwise start at npos,
      // both return npos, and compare as equal.
      ASSERT_NE(first, std::string::npos);
      // Both searches start at the first boundary. They meet at the same place just when the first
      // Content-Type after it is the expected one, so a match in a later part does not pass.
      EXPECT_EQ(mail.Message.find(std::string("Content-Type: ") + c.bodyType, first),
                mail.Message.find("Content-Type: ", first));
    }
    if (*c.bodyText) {
      EXPECT_NE(mail.Message.find(c.bodyText), std::string::npos);
    }
  }
}

TEST_F(MailBuildTest, RecipientsAreCheckedAndSplit) {
  TBuiltMail mail =
      BuildSMTPMail(nullptr, "ADMIN", "kestro@example.org", "a@example.org; b@example.org;",
                    "c@example.org\r\nnot an address", "A@example.org;d@example.org", "S", "", "", "", {});
  EXPECT_EQ(mail.Recipients,
            (std::vector<std::string>{"a@example.org", "b@example.org", "c@example.org", "d@example.org"}));
  EXPECT_EQ(mail.Rejected, (TStringList{"not an address"}));
  std::string head = HeaderBlock(mail.Message);
  EXPECT_NE(head.find("To: a@example.org, b@example.org"), std::string::npos) << head;
  EXPECT_EQ(head.find("d@example.org"), std::string::npos);   // blind copy: envelope only
  EXPECT_EQ(head.find("Bcc"), std::string::npos);

  // One valid recipient is the least a mail needs. An empty list and a list in which no entry
  // passes the check both throw, unlike the partly bad list above.
  EXPECT_THROW(Build("", "", "", "", {}), EMailError);
  EXPECT_THROW(Build("x@y@; <a@b>; a b@c.d", "", "", "", {}), EMailError);
}

// There is no people table here, so the default sender is the last source of an address. If it
// fails the check the build throws, and no mail without a sender comes out.
TEST_F(MailBuildTest, SenderAddressIsAlwaysValid) {
  struct {
    const char* defaultSender;
    bool ok;
  } cases[] = {
      {"kestro@example.org", true},
      {"evil@example.org>\r\nRCPT TO:<x@example.org", false},
      {"", false},
      {"no-at-sign", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.defaultSender);
    if (c.ok) {
      EXPECT_EQ(BuildSMTPMail(nullptr, "ADMIN", c.defaultSender, "a@example.org", "", "", "S", "", "", "", {}).From,
                c.defaultSender);
    } else {
      EXPECT_THROW(BuildSMTPMail(nullptr, "ADMIN", c.defaultSender, "a@example.org", "", "", "S", "", "", "", {}),
                   EMailError);
    }
  }
}

TEST_F(MailBuildTest, HeadersHoldNoLineBreakAndAreEncoded) {
  // The sender name and the subject both carry line breaks followed by text that looks like a
  // header. The subject also has a lone LF, so both kinds of break are tried.
  TBuiltMail mail = BuildSMTPMail(nullptr, "Jörg\r\nBcc: spy@example.org", "kestro@example.org", "a@example.org", "",
                                  "", "Hello\r\nBcc: spy@example.org\nX: 1", "Body", "", "", {});
  std::string head = HeaderBlock(mail.Message);
  EXPECT_FALSE(HasBareLineBreak(mail.Message));
  // Every header is one the builder writes: nothing injected.
  const std::set<std::string> known = {"from",       "to",           "subject",      "date",
                                       "message-id", "mime-version", "content-type", "content-transfer-encoding"};
  // HeaderBlock ends in "\r\n", so each search for a line end succeeds, and after the last header
  // start equals head.size() and the loop ends.
  for (size_t start = 0; start + 2 < head.size();) {
    size_t end = head.find("\r\n", start);
    std::string line = head.substr(start, end - start);
    start = end + 2;
    if (line.empty() || line[0] == ' ' || line[0] == '\t') continue;   // a folded line goes on
    // Just the name before the first colon is compared. The words "Bcc:" may stay inside the value
    // of Subject, but as the start of a line they would give the name "bcc", which is not in the
    // set.
    std::string name = LowerCase(line.substr(0, line.find(':')));
    EXPECT_TRUE(known.count(name)) << line;
  }
  EXPECT_NE(head.find("=?"), std::string::npos);   // the non-ASCII name is encoded
  // The whole header must be 7-bit. A raw "ö" would show up as the bytes C3 B6, both above the
  // limit.
  for (unsigned char c : head) EXPECT_LT(c, 0x80);
}

// The body as a mail reader gets it: GMime parses the sent message; the
// part's charset, the bytes it carries and the text it decodes.
struct TReadBody {
  std::string Charset;   // the Content-Type's charset parameter
  std::string Bytes;     // the body after the transfer encoding is undone
  std::string Text;      // the body decoded by its charset, as UTF-8
};
// Fields stay empty when the message cannot be parsed, has no text body or names no charset, so
// the caller's comparisons fail with a readable message and nothing crashes.
TReadBody ReadBody(const std::string& message) {
  InitMime();
  TReadBody result;
  GMimeStream* stream = g_mime_stream_mem_new_with_buffer(message.data(), message.size());
  GMimeParser* parser = g_mime_parser_new_with_stream(stream);
  GMimeMessage* parsed = g_mime_parser_construct_message(parser, nullptr);
  // GMime objects are reference counted. This gives up the references held here; the parsed
  // message stays valid until its own release at the end.
  g_object_unref(parser);
  g_object_unref(stream);
  if (!parsed) return result;
  // The body is borrowed from the parsed message, so it is not released here and must not be used
  // after the message is.
  GMimeObject* body = g_mime_message_get_body(parsed);
  if (body && GMIME_IS_TEXT_PART(body)) {
    if (const char* charset = g_mime_object_get_content_type_parameter(body, "charset")) result.Charset = charset;
    GMimeStream* bytes = g_mime_stream_mem_new();
    // Writing the content to a stream undoes the transfer encoding but leaves the charset alone,
    // which gives the bytes as the part carries them.
    g_mime_data_wrapper_write_to_stream(g_mime_part_get_content(GMIME_PART(body)), bytes);
    // The array belongs to the memory stream, so its bytes are copied into the result before the
    // stream is released.
    GByteArray* array = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(bytes));
    result.Bytes.assign(reinterpret_cast<const char*>(array->data), array->len);
    g_object_unref(bytes);
    // GMime returns a new string, converted to UTF-8 by the part's charset. The caller owns it and
    // frees it with g_free.
    if (char* text = g_mime_text_part_get_text(GMIME_TEXT_PART(body))) {
      result.Text = text;
      g_free(text);
    }
  }
  g_object_unref(parsed);
  return result;
}

// One charset for every body, UTF-8, so an HTML body's own "utf-8" and the
// part's label agree and "é" reads right whichever the reader trusts.
TEST_F(MailBuildTest, EveryBodyIsSentAsUtf8AndReadsBackRight) {
  const std::string html = "<html><head><meta charset=\"utf-8\"></head><body>Caf\xC3\xA9 ferm\xC3\xA9</body></html>";
  const std::string htm = File("notice.htm", html);
  // In the plain text row the literal is split after \x9F, because the "e" behind it is a hex
  // digit and would be read as part of the escape. The Windows-1252 row holds a lone E9, which is
  // not valid UTF-8, and has to arrive as C3 A9.
  struct {
    const char* name;
    std::string body, bodyFile, contentType;
    TStringList attachments;
    std::string expected;   // UTF-8
  } cases[] = {
      {"HTML body text", html, "", "text/html", {}, "Caf\xC3\xA9 ferm\xC3\xA9"},
      {"HTML body file", "", htm, "", {}, "Caf\xC3\xA9 ferm\xC3\xA9"},
      {"HTML first attachment", "", "", "", {htm}, "Caf\xC3\xA9 ferm\xC3\xA9"},
      {"plain text", "Gr\xC3\xBC\xC3\x9F" "e, \xC3\xA9t\xC3\xA9", "", "", {}, "\xC3\xA9t\xC3\xA9"},
      {"Windows-1252 text", "caf\xE9", "", "", {}, "caf\xC3\xA9"},
      {"ASCII text", "plain words", "", "", {}, "plain words"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TBuiltMail mail = Build("a@example.org", c.body, c.bodyFile, c.contentType, c.attachments);
    const TReadBody read = ReadBody(mail.Message);
    EXPECT_EQ(LowerCase(read.Charset), "utf-8") << mail.Message;
    // Both checks are needed. The bytes show that the body really is UTF-8, the decoded text shows
    // that the label fits them: right bytes under a wrong charset would pass the first and fail
    // the second.
    EXPECT_NE(read.Bytes.find(c.expected), std::string::npos) << read.Bytes;
    EXPECT_NE(read.Text.find(c.expected), std::string::npos) << read.Text;
  }
}

TEST_F(MailBuildTest, AFileThatCannotBeReadIsAnError) {
  try {
    Build("a@example.org", "", "", "", {FFolder.File("missing.pdf")});
    // FAIL returns from the test and throws nothing, so the handler below cannot swallow it.
    FAIL() << "no error";
  } catch (const EMailError& e) {
    EXPECT_NE(std::string(e.what()).find("missing.pdf"), std::string::npos);
  }
  // A folder exists, so a build that tested just for existence would let it through; it must fail
  // when its content cannot be read.
  EXPECT_THROW(Build("a@example.org", "", "", "", {FFolder.Path()}), EMailError);   // a folder
}

// ---- sending to a real server ---------------------------------------------

class MailSendTest : public TWithSmtpServer<::testing::Test> {
 protected:
  void SetUp() override {
    // A missing server skips the test, and the skip returns at once, before FServer is used.
    // Clearing matters because the tests count the mails: one left by an earlier test would break
    // the count.
    if (!FServer) GTEST_SKIP() << "/usr/bin/python3 has no aiosmtpd";
    FServer->Clear();
  }
  TDataTestFolder FFolder;
};

TEST_F(MailSendTest, DeliversEnvelopeHeadersBodyAndAttachments) {
  std::string body = FFolder.File("note.txt");
  WriteFile(body, "Dear team,\nthe build is green.\n");
  std::string binary = FFolder.File("data.bin");
  // The length is given because the data starts with a zero byte, where a plain C string would
  // end. The eleven bytes also hold a line with a single dot, which in SMTP marks the end of the
  // message, so they test that the data passes through unharmed.
  std::string bytes("\x00\x01\xff\r\n.\r\nend", 11);
  WriteFile(binary, bytes);
  std::string named = FFolder.File("Grüße.doc");
  WriteFile(named, "umlaut file");
  // 300 letters of two bytes each: the cut keeps 255 whole letters.
  std::string longSubject;
  for (int i = 0; i < 300; ++i) longSubject += "é";

  TSMTPClient client;
  client.SetServer(FServer->Server());
  client.SetTimeout(10);
  TStringList refused =
      SendSMTPMail(client, nullptr, "Jörg Müller", "kestro@example.org", "a@example.org; b@example.org",
                   "c@example.org", "hidden@example.org", longSubject, "", "", "", {body, binary, named});
  EXPECT_TRUE(refused.Empty());

  auto mails = FServer->Mails();
  ASSERT_EQ(mails.size(), 1u);
  const auto& mail = mails[0];
  EXPECT_EQ(mail.MailFrom, "kestro@example.org");
  // The envelope lists To, Cc and Bcc in that order. The blind copy appears here but nowhere in
  // the raw message.
  EXPECT_EQ(mail.RcptTo,
            (std::vector<std::string>{"a@example.org", "b@example.org", "c@example.org", "hidden@example.org"}));
  EXPECT_FALSE(HasBareLineBreak(mail.Raw));
  EXPECT_EQ(mail.Raw.find("hidden@example.org"), std::string::npos);
  EXPECT_EQ(mail.Headers.count("bcc"), 0u);
  EXPECT_EQ(mail.Headers.at("from"), "Jörg Müller <kestro@example.org>");
  EXPECT_EQ(mail.Headers.at("to"), "a@example.org, b@example.org");
  EXPECT_EQ(mail.Headers.at("cc"), "c@example.org");
  const std::string& subject = mail.Headers.at("subject");
  EXPECT_EQ(Utf8Letters(subject), 255);
  // 255 letters of two bytes make 510 bytes. The limit counts letters: a cut at 255 bytes would
  // fall in the middle of the 128th "é".
  EXPECT_EQ(subject, longSubject.substr(0, 510));
  EXPECT_EQ(mail.Headers.count("message-id"), 1u);
  EXPECT_EQ(mail.Headers.count("date"), 1u);

  ASSERT_EQ(mail.Parts.size(), 3u);
  EXPECT_EQ(mail.Parts[0].Type, "text/plain");
  EXPECT_EQ(mail.Parts[0].Name, "");
  // note.txt came first among the attachments and no body was given, so it is the body and has no
  // file name. Its LF line ends arrive as CR LF, while the binary part below keeps its own.
  EXPECT_EQ(mail.Parts[0].Body, "Dear team,\r\nthe build is green.\r\n");
  EXPECT_EQ(mail.Parts[1].Name, "data.bin");
  EXPECT_EQ(mail.Parts[1].Body, bytes);   // bytes, dots and line ends untouched
  EXPECT_EQ(mail.Parts[2].Name, "Grüße.doc");
  EXPECT_EQ(mail.Parts[2].Body, "umlaut file");
}

TEST_F(MailSendTest, ARefusedRecipientIsReportedAndTheOthersGetTheMail) {
  TSMTPClient client;
  client.SetServer(FServer->Server());
  client.SetTimeout(10);
  std::string refusedAddress = TSmtpTestServer::RefusedAddress;
  TStringList refused =
      SendSMTPMail(client, nullptr, "ADMIN", "kestro@example.org", "a@example.org;" + refusedAddress + ";b@example.org",
                   "", "", "Partly", "Hi", "", "", {});
  // As long as one recipient is accepted the send succeeds, and the refused ones come back as the
  // result.
  EXPECT_EQ(refused, (TStringList{refusedAddress}));
  auto mails = FServer->Mails();
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].RcptTo, (std::vector<std::string>{"a@example.org", "b@example.org"}));

  // Everyone refused: an error, and nothing arrives.
  FServer->Clear();
  std::vector<std::string> errors;
  client.OnError.Add([&](const std::string& message) { errors.push_back(message); });
  try {
    SendSMTPMail(client, nullptr, "ADMIN", "kestro@example.org", refusedAddress, "", "", "None", "Hi", "", "", {});
    FAIL() << "no error";
  } catch (const EMailError& e) {
    EXPECT_NE(std::string(e.what()).find(refusedAddress), std::string::npos) << e.what();
  }
  // With nobody left to send to, the failure is told twice: once through OnError and once as the
  // exception caught above.
  EXPECT_EQ(errors.size(), 1u);
  EXPECT_TRUE(FServer->Mails().empty());
}

TEST_F(MailSendTest, TheQueueSendsAndReportsRefusedRecipients) {
  TMailQueue queue;
  // The handler can run on another thread than the test, so the list of failures is guarded.
  std::mutex lock;
  std::vector<std::string> failures;
  queue.OnMailFailed.Add([&](const TMailJob& job, const std::string& message) {
    std::lock_guard guard(lock);
    failures.push_back(job.Subject + ": " + message);
  });
  TMailJob job;
  job.SenderName = "ADMIN";
  // Not an address: must not reach MAIL FROM.
  job.SenderAddress = "admin@example.org>\r\nRCPT TO:<spy@example.org";
  job.DefaultSender = "kestro@example.org";
  job.To = std::string("a@example.org;") + TSmtpTestServer::RefusedAddress;
  job.Bcc = "hidden@example.org";
  job.Subject = "Queued";
  job.Body = "From the queue";
  job.SMTPServer = FServer->Server();
  job.SMTPTimeout = 10;
  queue.Enqueue(job);
  // Sending happens after Enqueue has returned, so the checks have to wait for it. The wait is
  // longer than the job's own timeout of 10 seconds, and the test stops here if the queue is still
  // busy.
  ASSERT_TRUE(queue.WaitIdle(30s));

  auto mails = FServer->Mails();
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].MailFrom, "kestro@example.org");
  EXPECT_EQ(mails[0].RcptTo, (std::vector<std::string>{"a@example.org", "hidden@example.org"}));
  EXPECT_EQ(mails[0].Parts.at(0).Body, "From the queue\r\n");
  // The mail went to the other two recipients, yet the refused one is still reported, and just
  // once.
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_NE(failures[0].find(TSmtpTestServer::RefusedAddress), std::string::npos) << failures[0];
}

// The sender is checked alone, as the mail's build checks it.
TEST_F(MailBuildTest, TheSenderCheckSaysWhatTheBuildWouldRaise) {
  // An empty text means that the sender is fine.
  EXPECT_EQ(MailSenderProblem(nullptr, "ADMIN", "kestro@example.org"), "");
  // "Administrator" has no "@", so it is no address, and without a people table there is nowhere
  // else to look. The text names the person and the window to open, and the exception checked
  // below must carry the very same words.
  const std::string problem = MailSenderProblem(nullptr, "ADMIN", "Administrator");
  EXPECT_EQ(problem,
            "No mail address is set for ADMIN, so the mail has no sender.\r\rSet the E-mail of ADMIN in the People "
            "window (Admin > People...).");
  try {
    BuildSMTPMail(nullptr, "ADMIN", "Administrator", "a@example.org", "", "", "S", "x", "", "", {});
    FAIL() << "no error";
  } catch (const EMailError& e) {
    EXPECT_EQ(problem, e.what());
  }
}

// A composed mail has the same parts whether its text is empty or not: the
// text first, then the body document inline, then the attachments. Its
// files are read as the mail is written, so one that is missing when the
// mail is built is an error that names it.
TEST_F(MailBuildTest, AComposedMailHasTheSamePartsWithOrWithoutText) {
  const std::string document = File("ReqList.htm", "<html><body><p>Pump 1</p></body></html>\n");
  const std::string data = File("data.bin", std::string("\x00\x01\xff\r\n.\r\nend", 11));
  auto build = [&](const std::string& text, const std::string& body, const TStringList& files) {
    TComposedMail content;
    content.Text = text;
    content.BodyDocument = body;
    content.Attachments = files;
    // The returned mail owns what it needs for the calls below: content is a local that is gone
    // when Text() runs.
    return BuildComposedMail(nullptr, "ADMIN", "kestro@example.org", "a@example.org", "", "", "Pumps", content);
  };
  // The parts of a message: each part's head up to its blank line, without
  // the boundaries.
  auto shape = [](const std::string& message) {
    std::vector<std::string> heads;
    // Takes each part's header from its Content-Type line to the blank line. For a mail of a
    // single part the one hit is the message's own header, so the list ends up empty.
    for (size_t at = message.find("Content-Type:"); at != std::string::npos; at = message.find("Content-Type:", at + 1))
      heads.push_back(message.substr(at, message.find("\r\n\r\n", at) - at));
    if (!heads.empty()) heads.erase(heads.begin());   // the message's own, with its boundary
    return heads;
  };
  // The four pairs are no files, a body document, an attachment, and both. The mail is multipart
  // as soon as one file is there, whether it has text or not.
  for (const auto& [body, files] :
       std::vector<std::pair<std::string, TStringList>>{{"", {}}, {document, {}}, {"", {data}}, {document, {data}}}) {
    SCOPED_TRACE(body + " " + files.Join(","));
    const std::string empty = build("", body, files)->Text();
    const std::string written = build("Hello,\nthe list.", body, files)->Text();
    EXPECT_FALSE(HasBareLineBreak(empty));
    EXPECT_FALSE(HasBareLineBreak(written));
    const bool multipart = !body.empty() || !files.Empty();
    EXPECT_EQ(HeaderBlock(empty).find("multipart/mixed") != std::string::npos, multipart);
    EXPECT_EQ(HeaderBlock(written).find("multipart/mixed") != std::string::npos, multipart);
    EXPECT_EQ(shape(empty), shape(written));
    EXPECT_EQ(CountOf(empty, "Content-Disposition: inline"), body.empty() ? 0 : 1);
    EXPECT_EQ(CountOf(empty, "Content-Disposition: attachment"), files.Count());
  }
  try {
    // In spite of its name gone.htm is written and exists. The attachment is the missing file, so
    // that is the name the error must give.
    build("x", File("gone.htm", "x"), {FFolder.File("missing.pdf")});
    FAIL() << "no error";
  } catch (const EMailError& e) {
    EXPECT_NE(std::string(e.what()).find("missing.pdf"), std::string::npos) << e.what();
  }
}

// A composed mail goes to the server a piece at a time: a body document and
// an attachment larger than the transport's pipe arrive whole, bytes for
// bytes, and Cancel in the middle of a large one stops the send at once.
TEST_F(MailSendTest, AComposedMailIsSentFromItsFiles) {
  std::string page = "<html><body>\n";
  for (int i = 0; i < 40000; ++i) page += "<p>Request " + std::to_string(i) + " &amp; notes</p>\n";
  page += "</body></html>\n";
  const std::string document = FFolder.File("ReqList.htm");
  WriteFile(document, page);
  std::string bytes;
  // The factor is odd, so each run of 256 bytes goes through all 256 values, zero, CR and LF among
  // them: i = 1 gives 239, i = 2 gives 222. Unsigned arithmetic may wrap without harm, as just the
  // low eight bits are kept.
  for (int i = 0; i < 3 * 1024 * 1024; ++i) bytes += char((static_cast<unsigned>(i) * 7919u) & 0xffu);
  const std::string data = FFolder.File("data.bin");
  WriteFile(data, bytes);
  TComposedMail content;
  content.Text = "See below.";
  content.BodyDocument = document;
  content.Attachments = {data};
  const std::unique_ptr<TStreamedMail> mail =
      BuildComposedMail(nullptr, "ADMIN", "kestro@example.org", "a@example.org", "", "", "Pumps", content);
  TSMTPClient client;
  client.SetServer(FServer->Server());
  client.SetTimeout(20);
  // Both start at 0, so a send that never reports progress fails the check against the size of the
  // attachment.
  size_t lastSent = 0, lastTotal = 0;
  client.OnProgress.Add([&](size_t sent, size_t total) {
    lastSent = sent;
    lastTotal = total;
  });
  {
    // Open gives a source for one pass over the message. The mail itself can be opened again, as
    // the cancelled send below does.
    const std::unique_ptr<TMailSource> message = mail->Open();
    client.Send(mail->From, mail->Recipients, *message);
  }
  EXPECT_GE(lastTotal, lastSent);
  EXPECT_GT(lastSent, bytes.size());
  auto mails = FServer->Mails();
  ASSERT_EQ(mails.size(), 1u);
  ASSERT_EQ(mails[0].Parts.size(), 3u);
  EXPECT_EQ(mails[0].Parts[0].Type, "text/plain");
  EXPECT_EQ(mails[0].Parts[0].Body, "See below.");
  EXPECT_EQ(mails[0].Parts[1].Type, "text/html");
  EXPECT_EQ(mails[0].Parts[1].Name, "");
  // The page comes back with its LF line ends although the raw message has no bare break, so the
  // document travels encoded and is not rewritten.
  EXPECT_EQ(mails[0].Parts[1].Body, page);
  EXPECT_EQ(mails[0].Parts[2].Name, "data.bin");
  EXPECT_EQ(mails[0].Parts[2].Body, bytes);
  EXPECT_FALSE(HasBareLineBreak(mails[0].Raw));

  // Cancelled once a megabyte went: the send stops, nothing arrives.
  FServer->Clear();
  TSMTPClient cancelling;
  cancelling.SetServer(FServer->Server());
  cancelling.SetTimeout(20);
  cancelling.OnProgress.Add([&cancelling](size_t sent, size_t) {
    // 1 << 20 is 1,048,576 bytes. The attachment alone has three times that, so the cancel comes
    // while much of the message is still unsent.
    if (sent > (1u << 20)) cancelling.Cancel();
  });
  {
    const std::unique_ptr<TMailSource> message = mail->Open();
    EXPECT_THROW(cancelling.Send(mail->From, mail->Recipients, *message), EMailCanceled);
  }
  EXPECT_TRUE(FServer->Mails().empty());
}

TEST(MailTimeoutTest, AServerThatNeverAnswersTimesOut) {
  // A socket that listens but never accepts or answers.
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  // The zeroed address leaves the port at 0, which lets the system choose a free one; getsockname
  // reads it back for the client.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // Listening is enough for the system to complete the connection, so the client does connect and
  // then waits for a greeting that does not come. The socket must stay open until the send has
  // failed, as a closed port would refuse the connection at once.
  ASSERT_EQ(listen(listener, 4), 0);
  socklen_t length = sizeof address;
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);

  TSMTPClient client;
  client.SetServer("127.0.0.1:" + std::to_string(ntohs(address.sin_port)));
  client.SetTimeout(1);
  // A refusal that may pass, said in words: the mail waits for the server.
  try {
    client.Send("kestro@example.org", {"a@example.org"}, "Subject: x\r\n\r\nx\r\n");
    FAIL() << "no error";
  } catch (const EMailDeferred& e) {
    // The "1 second" in the text comes from the timeout set above, so the two have to change
    // together.
    EXPECT_EQ(e.Reason(), "the mail server " + client.Server() + " does not answer (nothing came within 1 second)");
    EXPECT_EQ(e.Until(), "it will be sent when it does");
    EXPECT_TRUE(e.ServerDown());
  }
  close(listener);

  // No server, and a server text that is not a host name: clear words, no
  // transfer; the setting may be put right, so the mail waits for it.
  client.SetServer("");
  EXPECT_THROW(client.Send("kestro@example.org", {"a@example.org"}, "x"), EMailDeferred);
  client.SetServer("host/path?x");
  EXPECT_THROW(client.Send("kestro@example.org", {"a@example.org"}, "x"), EMailDeferred);
}
