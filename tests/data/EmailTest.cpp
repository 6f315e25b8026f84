// Simple MAPI: the binding without a provider, with a library that cannot be
// used, and TEmail over a provider made of test functions.
#include "data/Email.h"
#include "data/MailQueue.h"
#include "data/SMTPMail.h"

#include "platform/RegistryIni.h"

#include "DataTestFolder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

// ---- a provider of test functions -----------------------------------------

struct TSent {
  std::string Subject, Text;
  // SendFlags is the argument of the send call and MessageFlags the message's own flFlags. They
  // are kept apart because the addressing dialog is asked for in the first and a receipt in the
  // second.
  MAPI_ULONG SendFlags = 0, MessageFlags = 0;
  std::vector<std::pair<MAPI_ULONG, std::string>> Recips;   // class, name|address
  std::vector<std::string> Files;
};

// Script and record in one. A test fills Names, AskedAnswer and FailProfileLogon before it uses
// TEmail, and afterwards reads what the functions below noted in the other members.
struct TProvider {
  std::map<std::string, std::string> Names;   // line -> display name; absent: unknown
  std::string AskedAnswer;                    // answer of the dialog for unknown names ("": none)
  bool FailProfileLogon = false;
  // The password stands between the two parts, so a logon of profile Work reads "Work|secret|0".
  std::vector<std::string> Logons;   // "profile|flags"
  // Allocs counts the descriptors ResolveName handed out and Frees those that came back through
  // FreeBuffer; equal counts mean that none leaked.
  int Logoffs = 0, Frees = 0, Allocs = 0;
  std::vector<TSent> Sent;
};
// The provider functions have no parameter for a context of their own, so they reach the running
// test's TProvider through this pointer. It is set only between SetUp and TearDown.
TProvider* P = nullptr;

MAPI_ULONG Logon(uintptr_t, char* profile, char* password, MAPI_ULONG flags, MAPI_ULONG, MAPI_LHANDLE* session) {
  // Noted before the refusal below, so a failed try is in the list too. A null pointer becomes
  // empty text, since a std::string must not be built from null.
  P->Logons.push_back(std::string(profile ? profile : "") + "|" + (password ? password : "") + "|" +
                      std::to_string(flags));
  // Only a logon without MAPI_LOGON_UI is refused, so a second try that lets the client ask gets
  // through.
  if (P->FailProfileLogon && !(flags & MAPI_LOGON_UI)) return MAPI_E_LOGIN_FAILURE;
  *session = 42;
  return SUCCESS_SUCCESS;
}
MAPI_ULONG Logoff(MAPI_LHANDLE, uintptr_t, MAPI_ULONG, MAPI_ULONG) {
  ++P->Logoffs;
  return SUCCESS_SUCCESS;
}
// A known name wins over the dialog's answer, and that answer counts only when the caller passed
// MAPI_DIALOG. In all other cases the name is unknown and *recip stays untouched.
MAPI_ULONG ResolveName(MAPI_LHANDLE, uintptr_t, char* name, MAPI_ULONG flags, MAPI_ULONG, MapiRecipDesc** recip) {
  auto it = P->Names.find(name);
  std::string shown;
  if (it != P->Names.end())
    shown = it->second;
  else if ((flags & MAPI_DIALOG) && !P->AskedAnswer.empty())
    shown = P->AskedAnswer;
  else
    return MAPI_E_UNKNOWN_RECIPIENT;
  // The braces zero the descriptor, so lpszAddress stays null and a resolved recipient is later
  // recorded with nothing after the bar, as in "Jane Doe|".
  auto* desc = new MapiRecipDesc{};
  desc->lpszName = strdup(shown.c_str());
  ++P->Allocs;
  *recip = desc;
  return SUCCESS_SUCCESS;
}
// Mirrors ResolveName: free for the strdup text, delete for the descriptor. The cast holds only
// for a buffer that ResolveName made.
MAPI_ULONG FreeBuffer(void* buffer) {
  auto* desc = static_cast<MapiRecipDesc*>(buffer);
  free(desc->lpszName);
  delete desc;
  ++P->Frees;
  return SUCCESS_SUCCESS;
}
// Copies the message into strings of its own, because the caller's pointers need not outlive the
// call while the tests look at the record after it.
MAPI_ULONG SendMail(MAPI_LHANDLE, uintptr_t, MapiMessage* message, MAPI_ULONG flags, MAPI_ULONG) {
  TSent sent;
  sent.Subject = message->lpszSubject ? message->lpszSubject : "";
  sent.Text = message->lpszNoteText ? message->lpszNoteText : "";
  sent.SendFlags = flags;
  sent.MessageFlags = message->flFlags;
  for (MAPI_ULONG i = 0; i < message->nRecipCount; ++i) {
    const MapiRecipDesc& r = message->lpRecips[i];
    sent.Recips.push_back(
        {r.ulRecipClass, std::string(r.lpszName ? r.lpszName : "") + "|" + (r.lpszAddress ? r.lpszAddress : "")});
  }
  for (MAPI_ULONG i = 0; i < message->nFileCount; ++i) sent.Files.push_back(message->lpFiles[i].lpszPathName);
  P->Sent.push_back(sent);
  return SUCCESS_SUCCESS;
}

class EmailTest : public ::testing::Test {
 protected:
  void SetUp() override {
    P = &FProvider;
    ASSERT_TRUE(InstallMAPIFunctions({Logon, Logoff, SendMail, ResolveName, FreeBuffer}));
  }
  // Unloading comes first, since each provider function dereferences P.
  void TearDown() override {
    UnloadMAPI();
    P = nullptr;
  }
  TProvider FProvider;
  TDataTestFolder FFolder;
};

}   // namespace

// ---- the binding ----------------------------------------------------------

TEST(MAPIBindingTest, WithoutAProviderEveryOperationRaises) {
  TDataTestFolder folder;
  struct {
    const char* name;
    const char* ini;
    const char* error;
  } cases[] = {
      {"no MAIL section", "", ""},
      {"MAPI off", "[MAIL]\nMAPI=0\nMAPILibrary=/nonexistent/libmapi.so\n", ""},
      {"MAPI on, no library", "[MAIL]\nMAPI=1\n", "no MAPI library"},
      {"a library that is not there", "[MAIL]\nMAPI=1\nMAPILibrary=/nonexistent/libmapi.so\n", "cannot be loaded"},
      {"a library without the entry points", "[MAIL]\nMAPI=1\nMAPILibrary=libm.so.6\n",
       "GetProcAddress for MAPI DLL function(s) failed: MAPIFindNext"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string file = folder.File("settings" + std::to_string(n++) + ".ini");
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before TRegistryIni reads it.
    std::ofstream(file) << c.ini;
    TRegistryIni settings(file);
    EXPECT_FALSE(InitMAPI(settings));   // never raises
    EXPECT_FALSE(MAPIavail());
    EXPECT_NE(MAPILoadError().find(c.error), std::string::npos) << MAPILoadError();
    TEmail mail;
    EXPECT_FALSE(mail.MAPIavail());
    try {
      mail.SendMail();
      FAIL() << "no error";
    } catch (const EMAPIunavailable& e) {
      EXPECT_STREQ(e.what(), "MAPI services are not available on this system");
    }
    EXPECT_THROW(mail.Logon(), EMAPIunavailable);
    EXPECT_THROW(mail.Logoff(), EMAPIunavailable);
  }
  // One null entry refuses the whole set; the four good functions are not installed either.
  EXPECT_FALSE(InstallMAPIFunctions({Logon, nullptr, SendMail, ResolveName, FreeBuffer}));
  EXPECT_FALSE(MAPIavail());
}

// ---- TEmail over a provider -----------------------------------------------

TEST_F(EmailTest, SendsResolvedRecipientsAndFilesAndLogsOffAgain) {
  FProvider.Names = {{"Jane", "Jane Doe"},
                     {"bob", "Bob Roe"},
                     {"[SMTP:carl@example.org]", "Carl"},
                     {"[SMTP:dora@example.org]", "[SMTP:dora@example.org]"}};
  std::string file = FFolder.File("report.pdf");
  std::ofstream(file) << "pdf";
  TEmail mail;
  // The empty line in the middle is skipped: three lines give the two MAPI_TO entries expected
  // below.
  mail.SetRecipient({"Jane", "", "[SMTP:carl@example.org]"});
  mail.SetCC({"bob"});
  mail.SetBcc({"[SMTP:dora@example.org]"});
  mail.SetAttachment({file});
  mail.SetSubject(std::string(300, 's'));
  mail.SetText("Body");
  mail.SetAcknowledge(true);
  mail.SetProfile("Work");
  mail.SetPassword("secret");
  EXPECT_EQ(mail.SendMail(), SUCCESS_SUCCESS);
  ASSERT_EQ(FProvider.Sent.size(), 1u);
  const TSent& sent = FProvider.Sent[0];
  // The subject is cut to 255 characters, here from 300.
  EXPECT_EQ(sent.Subject, std::string(255, 's'));
  EXPECT_EQ(sent.Text, "Body");
  EXPECT_EQ(sent.SendFlags, 0u);
  EXPECT_EQ(sent.MessageFlags, MAPI_RECEIPT_REQUESTED);
  using R = std::pair<MAPI_ULONG, std::string>;
  // Order is To, Cc, Bcc. Carl's line resolves to the different text "Carl", yet the content of
  // the brackets goes out as both name and address. Dora's resolves to itself and goes out
  // unchanged with no address.
  EXPECT_EQ(sent.Recips, (std::vector<R>{{MAPI_TO, "Jane Doe|"},
                                         {MAPI_TO, "SMTP:carl@example.org|SMTP:carl@example.org"},
                                         {MAPI_CC, "Bob Roe|"},
                                         {MAPI_BCC, "[SMTP:dora@example.org]|"}}));
  EXPECT_EQ(sent.Files, (std::vector<std::string>{file}));
  EXPECT_EQ(mail.Recipient()[0], "Jane Doe");   // the line takes the resolved name
  EXPECT_EQ(FProvider.Logons, (std::vector<std::string>{"Work|secret|0"}));
  // SendMail found no open session, so it opened one and closed it again.
  EXPECT_EQ(FProvider.Logoffs, 1);
  EXPECT_EQ(FProvider.Allocs, FProvider.Frees);
}

// One unknown name holds back the whole message, although Jane was resolved. The session is closed
// on this path too.
TEST_F(EmailTest, AnUnresolvedRecipientStopsTheSendAndIsNamed) {
  FProvider.Names = {{"Jane", "Jane Doe"}};
  TEmail mail;
  mail.SetRecipient({"Jane", "Nobody"});
  EXPECT_EQ(mail.SendMail(), MAPI_E_UNKNOWN_RECIPIENT);
  EXPECT_TRUE(FProvider.Sent.empty());
  EXPECT_EQ(mail.UnresolvedRecipients(), (TStringList{"Nobody (error 14)"}));
  EXPECT_EQ(FProvider.Logoffs, 1);
  // The dialog the second try opens may resolve it.
  FProvider.AskedAnswer = "Nobody Known";
  // The same TEmail sends again: ResolveName now has an AskedAnswer for calls with MAPI_DIALOG,
  // and the list of unresolved names from the first send is gone.
  EXPECT_EQ(mail.SendMail(), SUCCESS_SUCCESS);
  EXPECT_TRUE(mail.UnresolvedRecipients().Empty());
  ASSERT_EQ(FProvider.Sent.size(), 1u);
  EXPECT_EQ(FProvider.Sent[0].Recips.size(), 2u);
  EXPECT_EQ(FProvider.Allocs, FProvider.Frees);
}

// One TEmail and one provider serve all the steps, so the counts add up and each step builds on
// the state the last one left.
TEST_F(EmailTest, EdgeCases) {
  TEmail mail;
  // No recipient: the mail client's dialog addresses the message.
  EXPECT_EQ(mail.SendMail(), SUCCESS_SUCCESS);
  ASSERT_EQ(FProvider.Sent.size(), 1u);
  EXPECT_EQ(FProvider.Sent[0].SendFlags, MAPI_DIALOG);
  // A file that is not there: result 11, nothing sent.
  mail.SetAttachment({FFolder.File("missing.pdf")});
  EXPECT_EQ(mail.SendMail(), MAPI_E_ATTACHMENT_NOT_FOUND);
  EXPECT_EQ(FProvider.Sent.size(), 1u);
  // A failing profile logon is tried again letting the client ask.
  FProvider.FailProfileLogon = true;
  FProvider.Logons.clear();
  // Takes the missing file off again; otherwise the SendMail further down would end with the
  // attachment error.
  mail.SetAttachment({});
  mail.SetProfile("Bad");
  mail.SetDownLoadFirst(true);
  EXPECT_EQ(mail.Logon(), SUCCESS_SUCCESS);
  // SetDownLoadFirst gives 4096. The second try adds 1, MAPI_LOGON_UI, to make 4097, and drops the
  // profile that failed.
  EXPECT_EQ(FProvider.Logons, (std::vector<std::string>{"Bad||4096", "||4097"}));
  EXPECT_EQ(mail.Logon(), SUCCESS_SUCCESS);   // open already
  // Still two entries: a Logon on an open session succeeds without reaching the provider.
  EXPECT_EQ(FProvider.Logons.size(), 2u);
  // A session the owner opened stays open after SendMail.
  int logoffs = FProvider.Logoffs;
  EXPECT_EQ(mail.SendMail(), SUCCESS_SUCCESS);
  EXPECT_EQ(FProvider.Logoffs, logoffs);
  EXPECT_EQ(mail.Logoff(), SUCCESS_SUCCESS);
  EXPECT_EQ(FProvider.Logoffs, logoffs + 1);
}

// SendMAPIMail splits To at the semicolon and reports a failure by raising, where TEmail returns a
// result code.
TEST_F(EmailTest, TheQueueSendsByMAPI) {
  FProvider.Names = {{"a@example.org", "A"}, {"b@example.org", "B"}};
  TMailJob job;
  job.To = "a@example.org; b@example.org";
  job.Subject = "By MAPI";
  job.Body = "Text";
  SendMAPIMail(job);
  ASSERT_EQ(FProvider.Sent.size(), 1u);
  EXPECT_EQ(FProvider.Sent[0].Recips.size(), 2u);
  EXPECT_EQ(FProvider.Sent[0].SendFlags, 0u);
  job.To = "a@example.org; c@example.org";
  try {
    SendMAPIMail(job);
    FAIL() << "no error";
  } catch (const EMailError& e) {
    EXPECT_NE(std::string(e.what()).find("c@example.org"), std::string::npos) << e.what();
  }
  job.To = "";
  EXPECT_THROW(SendMAPIMail(job), EMailError);   // never the addressing dialog
  // Still the one message from the first job; neither refused job reached the provider.
  EXPECT_EQ(FProvider.Sent.size(), 1u);
  UnloadMAPI();
  // To is still empty here, yet the error is the one for missing MAPI, so that is checked before
  // the recipients.
  EXPECT_THROW(SendMAPIMail(job), EMAPIunavailable);
}
