/*
 * Walks a list of command-line parameters and hands plain ones and recognised switches to an
 * onMatch handler. SetItems stores the known switches in a normal form, Parse compares against
 * them, and the handler may call GetArgument to consume the value that follows. Parse and
 * GetArgument share FNext, the index of the next unread parameter, and FHalted, through which
 * either one can end the run. Set onMatch before calling Parse.
 */
#include "controls/CmdLine.h"

#include "data/MsgBox.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QStringList>

#include <algorithm>
#include <cctype>

namespace {

std::vector<std::string> ProgramArguments() {
  std::vector<std::string> params;
  if (QCoreApplication::instance())
    for (const QString& argument : QCoreApplication::arguments()) params.push_back(argument.toStdString());
  return params;
}

}   // namespace

// An empty list means the running program's own arguments, or no parameters when no
// QCoreApplication exists yet. SetParams has no such fallback.
TKestroParam::TKestroParam(std::vector<std::string> params)
    : FParams(params.empty() ? ProgramArguments() : std::move(params)) {}

void TKestroParam::SetParams(std::vector<std::string> params) {
  FParams = std::move(params);
  FNext = 1;
  FCurrent = 0;
  FMatchIndex = -1;
  FHalted = false;
}

void TKestroParam::SetItems(const std::vector<std::string>& items) {
  FItems.clear();
  for (const auto& item : items) FItems.push_back(PrettyParam(item));
}

// Lower-cases everything, then raises the first letter after an optional parameter character: with
// '/' as that character, "/OPEN" becomes "/Open". The character is kept, so an item must carry it
// to match a switch.
std::string TKestroParam::PrettyParam(const std::string& text) const {
  std::string result = text;
  for (char& c : result) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  size_t first = !result.empty() && result[0] == FParameterChar ? 1 : 0;
  if (first < result.size()) result[first] = static_cast<char>(std::toupper(static_cast<unsigned char>(result[first])));
  return result;
}

// A second '/' or an existing file of that name marks a path, so "/home/a" is not a switch while
// "/open" is, unless such a file exists.
bool TKestroParam::IsSwitch(const std::string& param) const {
  if (param.size() < 2 || param[0] != FParameterChar) return false;
  if (param.find('/', 1) != std::string::npos) return false;
  return !QFileInfo::exists(QString::fromStdString(param));
}

bool TKestroParam::Parse() {
  if (!onMatch) {
    ShowMsgBox("Missing Property", "You must specify an onMatch event to parse.", mtError, 0, mbOK);
    return false;
  }
  FNext = 1;
  FHalted = false;
  bool continueParsing = true;
  while (FNext < static_cast<int>(FParams.size())) {
    const std::string& param = FParams[static_cast<size_t>(FNext)];
    if (param.size() == 1 && param[0] == FParameterChar) {
      // "/" alone is neither a switch nor a useful path.
      ShowMsgBox("Invalid Argument",
                 BadMessage + std::string(1, FParameterChar) + "\n\"" + std::string(1, FParameterChar) +
                     "\" alone is not a switch: give a switch name or a full path.",
                 mtError, 0, mbOK);
      ++FNext;
      if (haltOnBadParameter) {
        FHalted = true;
        return false;
      }
      continue;
    }
    bool isSwitch = IsSwitch(param);
    auto found = std::find(FItems.begin(), FItems.end(), PrettyParam(param));
    // -1 tells the handler that this is a plain parameter; an unknown switch never reaches it.
    FMatchIndex = isSwitch && found != FItems.end() ? static_cast<int>(found - FItems.begin()) : -1;
    if (isSwitch && FMatchIndex < 0) {
      ShowMsgBox("Invalid Argument", BadMessage + param, mtError, 0, mbOK);
      ++FNext;
      if (haltOnBadParameter) {
        FHalted = true;
        return false;
      }
      continue;
    }
    FCurrent = FNext;
    // Advanced before the handler runs, so that GetArgument reads the parameter after the switch:
    // with the switch at 1, FCurrent is 1 and FNext is 2.
    ++FNext;
    continueParsing = true;
    onMatch(this, continueParsing);
    if (FHalted) return false;
    if (!continueParsing) break;
  }
  return continueParsing;
}

std::string TKestroParam::CurrentParam() const {
  if (FCurrent <= 0 || FCurrent >= static_cast<int>(FParams.size())) return std::string();
  return FParams[static_cast<size_t>(FCurrent)];
}

bool TKestroParam::GetArgument(std::string& value, const std::string& fallback, bool halt, const std::string& message) {
  if (FNext >= static_cast<int>(FParams.size())) {
    value = fallback;
    if (!message.empty())
      ShowMsgBox("Required Argument Missing", message + PrettyParam(CurrentParam()), mtError, 0, mbOK);
    if (halt) FHalted = true;
    return false;
  }
  value = FParams[static_cast<size_t>(FNext)];
  ++FNext;
  // The switch is done with: the current parameter is the one after its
  // argument.
  FCurrent = FNext;
  return true;
}
