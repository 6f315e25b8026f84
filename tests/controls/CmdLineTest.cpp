#include "controls/CmdLine.h"

#include "platform/DialogService.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sstream>

namespace {

std::vector<std::string> Split(const std::string& line) {
  std::vector<std::string> params{"kestro"};
  std::istringstream in(line);
  for (std::string word; in >> word;) params.push_back(word);
  return params;
}

std::string MessageCaptions() {
  std::string captions;
  for (const auto& call : NullDialogService().Calls()) captions += (captions.empty() ? "" : ",") + call.Caption;
  return captions;
}

// Every switch reports "<MatchIndex>:<param>"; /File and /F take an argument
// reported as "=<value>" (/File's is required and halts when missing, /F's is
// optional); a bare "stop" clears the continue flag.
std::string Walk(TKestroParam& parser, bool& result) {
  std::string seen;
  parser.onMatch = [&seen](TKestroParam* sender, bool& go) {
    seen += std::to_string(sender->MatchIndex()) + ":" + sender->CurrentParam() + " ";
    if (sender->MatchIndex() == 0 || sender->MatchIndex() == 1) {
      std::string value;
      bool required = sender->MatchIndex() == 0;
      sender->GetArgument(value, "default.ini", required, required ? "Give a file name after " : "");
      seen += "=" + value + " ";
    }
    if (sender->CurrentParam() == "stop") go = false;
  };
  result = parser.Parse();
  return seen;
}

struct TCommandLineCase {
  const char* Line;
  bool Halt;              // haltOnBadParameter
  const char* Seen;       // what onMatch saw
  const char* Messages;   // captions of the boxes shown
  bool Result;
  bool Halted;
};

}   // namespace

TEST(KestroParam, PrettyParamAndItemsInNormalForm) {
  TKestroParam parser({"kestro"});
  EXPECT_EQ(parser.PrettyParam("/FILE"), "/File");
  EXPECT_EQ(parser.PrettyParam("path"), "Path");
  EXPECT_EQ(parser.PrettyParam("/"), "/");
  EXPECT_EQ(parser.PrettyParam(""), "");
  parser.SetItems({"/file", "/F", "/TRACE"});
  EXPECT_EQ(parser.Items(), (std::vector<std::string>{"/File", "/F", "/Trace"}));
}

TEST(KestroParam, CommandLines) {
  // "/tmp" is an existing folder on every Linux system.
  ASSERT_TRUE(QDir("/tmp").exists());
  const TCommandLineCase cases[] = {
      {"/F x.ini", false, "1:/F =x.ini ", "", true, false},
      {"/file x.ini word", false, "0:/file =x.ini -1:word ", "", true, false},
      {"/TRACE /trace /Trace", false, "2:/TRACE 2:/trace 2:/Trace ", "", true, false},
      {"word", false, "-1:word ", "", true, false},
      {"/xyz word", false, "-1:word ", "Invalid Argument", true, false},
      {"/xyz word", true, "", "Invalid Argument", false, true},
      // Linux paths are plain arguments, even where they look like switches.
      {"/home/me/Kestro.ini", false, "-1:/home/me/Kestro.ini ", "", true, false},
      {"/tmp /trace", false, "-1:/tmp 2:/trace ", "", true, false},
      {"/file /home/me/Kestro.ini", false, "0:/file =/home/me/Kestro.ini ", "", true, false},
      // A lone "/" is refused with a clear message, and the walk goes on.
      {"/ word", false, "-1:word ", "Invalid Argument", true, false},
      {"/ word", true, "", "Invalid Argument", false, true},
      // A switch that needs an argument at the end gets the default.
      {"/F", false, "1:/F =default.ini ", "", true, false},
      {"/file", false, "0:/file =default.ini ", "Required Argument Missing", false, true},
      {"stop /trace", false, "-1:stop ", "", false, false},
      {"", false, "", "", true, false},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.Line);
    NullDialogService().ClearCalls();
    TKestroParam parser(Split(test.Line));
    parser.SetItems({"/file", "/f", "/trace"});
    parser.BadMessage = "Unknown switch: ";
    parser.haltOnBadParameter = test.Halt;
    bool result = false;
    EXPECT_EQ(Walk(parser, result), test.Seen);
    EXPECT_EQ(MessageCaptions(), test.Messages);
    EXPECT_EQ(result, test.Result);
    EXPECT_EQ(parser.Halted(), test.Halted);
  }
}

// After GetArgument the parser no longer stands on the switch: the current
// parameter is the one after the argument.
TEST(KestroParam, GetArgumentMovesTheCurrentParameterPastTheArgument) {
  TKestroParam parser(Split("/file x.ini word"));
  parser.SetItems({"/file"});
  std::vector<std::string> after;
  parser.onMatch = [&after](TKestroParam* sender, bool&) {
    if (sender->MatchIndex() != 0) return;
    std::string value;
    ASSERT_TRUE(sender->GetArgument(value, "", false, ""));
    EXPECT_EQ(value, "x.ini");
    after.push_back(sender->CurrentParam());
    EXPECT_EQ(sender->CurrentIndex(), sender->NextIndex());
  };
  EXPECT_TRUE(parser.Parse());
  EXPECT_EQ(after, std::vector<std::string>{"word"});
}

TEST(KestroParam, MessagesNameTheParameter) {
  NullDialogService().ClearCalls();
  TKestroParam parser(Split("/Xyz / /file"));
  parser.SetItems({"/file"});
  parser.BadMessage = "Unknown switch: ";
  bool result = false;
  Walk(parser, result);
  auto calls = NullDialogService().Calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].Text, "Unknown switch: /Xyz");
  EXPECT_EQ(calls[0].Icon, TMsgIcon::Error);
  EXPECT_NE(calls[1].Text.find("alone is not a switch"), std::string::npos);
  EXPECT_EQ(calls[2].Caption, "Required Argument Missing");
  EXPECT_EQ(calls[2].Text, "Give a file name after /File");
}

TEST(KestroParam, ExistingFileWithoutSecondSlashIsAnArgument) {
  // A file straight under "/" is rare; a folder that exists stands for it.
  TKestroParam parser({"kestro"});
  EXPECT_FALSE(parser.IsSwitch("/tmp"));
  EXPECT_FALSE(parser.IsSwitch("/tmp/x"));
  EXPECT_FALSE(parser.IsSwitch("/"));
  EXPECT_FALSE(parser.IsSwitch("word"));
  EXPECT_TRUE(parser.IsSwitch("/Trace"));
  parser.SetParameterChar('-');
  EXPECT_TRUE(parser.IsSwitch("-trace"));
  EXPECT_FALSE(parser.IsSwitch("-a/b"));
}

TEST(KestroParam, ParseWithoutHandlerShowsMissingProperty) {
  NullDialogService().ClearCalls();
  TKestroParam parser(Split("/file x"));
  EXPECT_FALSE(parser.Parse());
  auto calls = NullDialogService().Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].Caption, "Missing Property");
  EXPECT_EQ(calls[0].Text, "You must specify an onMatch event to parse.");
}
