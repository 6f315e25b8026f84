/*
 * Turns the argument list into a TAdmOptions: TKestroParam walks the arguments and calls back on a
 * match, and the callback fills in the options. A second pass over the same arguments then
 * collects the switches that match no item. StartPage works on the result, together with the
 * database kind in use, to choose the window's first page.
 */
#include "AdmCommandLine.h"

#include "controls/CmdLine.h"
#include "data/VeskUtil.h"

#include <charconv>
#include <set>

namespace {

// The two forms of a switch stand side by side, so half the match index is its case below: "/B" at
// index 3 gives case 1. A new pair goes at the end, or the cases shift.
const std::vector<std::string> SwitchItems = {
    "/File",    "/F", "/Backupdir", "/B",    "/Daily", "/D",   "/Autorun", "/A", "/Stoponerror", "/S",
    "/Migrate", "/M", "/P",         "/Path", "/T",     "/Tab", "/Compact", "/C", "/Repair",      "/R"};

}   // namespace

TAdmOptions ParseAdmCommandLine(const std::vector<std::string>& arguments) {
  TAdmOptions options;
  std::set<int> consumed;   // positions taken as a switch's argument
  TKestroParam parser(arguments);
  parser.SetItems(SwitchItems);
  parser.BadMessage = "Invalid Command Argument: ";
  parser.haltOnBadParameter = false;
  parser.onMatch = [&options, &consumed](TKestroParam* sender, bool& continueParsing) {
    continueParsing = true;
    const int match = sender->MatchIndex();
    const std::string missing = "Required Argument Missing: ";
    auto argument = [&](std::string& value) {
      if (!sender->GetArgument(value, "", true, missing)) {
        options.Halted = true;
        continueParsing = false;
        return false;
      }
      // The second pass skips this position, so a value that looks like a switch is not listed as
      // an unknown one.
      consumed.insert(sender->NextIndex() - 1);
      return true;
    };
    // The negative index of a bare argument is kept apart because -1 / 2 is 0 in C++, the case of
    // /File.
    switch (match < 0 ? -1 : match / 2) {
      case -1:
        options.SettingsFile = sender->CurrentParam();
        break;
      case 0:
        argument(options.SettingsFile);
        break;
      case 1:
        if (argument(options.BackupDir)) options.BackupDirGiven = true;
        break;
      case 2:
        options.Daily = true;
        break;
      case 3:
        options.Autorun = true;
        break;
      case 4:
        options.StopOnError = true;
        break;
      case 5:
        break;   // /Migrate: accepted, no effect
      case 6:
        argument(options.ServerPath);
        break;
      case 7: {
        std::string text;
        if (argument(text)) {
          const std::string digits = TrimSpaces(text);
          int number = 1;
          auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
          // The whole text must be a number: "2" gives 2, while "2x" or a number too large for int
          // gives 1.
          options.TabNumber = ec == std::errc() && end == digits.data() + digits.size() ? number : 1;
        }
        break;
      }
      case 8:
        options.Compact = true;
        break;
      case 9:
        options.Compact = true;
        options.RepairOnly = true;
        break;
      default:
        break;
    }
  };
  // Unknown switches: the parser shows the box and goes on; keep them.
  const auto& params = parser.Params();
  parser.Parse();
  if (parser.Halted()) options.Halted = true;
  for (size_t i = 1; i < params.size(); ++i) {
    const std::string& param = params[i];
    if (consumed.count(int(i)) || !parser.IsSwitch(param)) continue;
    bool known = false;
    const std::string pretty = parser.PrettyParam(param);
    for (const std::string& item : parser.Items())
      if (item == pretty) known = true;
    if (!known) options.BadSwitches.push_back(param);
  }
  return options;
}

TAdmPage StartPage(const TAdmOptions& options, bool useSQL) {
  int page = pgBackup;
  if (options.Compact)
    page = pgCompact;
  else if (options.TabNumber >= 1 && options.TabNumber <= 3)
    page = options.TabNumber - 1;
  if (useSQL && page < pgShutdown) page = pgShutdown;
  return TAdmPage(page);
}
