// TKestroParam: the client's command-line parser. Switches start with the
// parameter character ("/"); everything else is a bare argument. Known
// switches are kept and matched in their normal form (PrettyParam), so case
// does not matter.
//
// On Linux a path starts with "/" too: a parameter holding a second "/" or
// naming an existing file or folder is a bare argument, never a switch
// (kestro /home/me/Kestro.ini, kestro /data). A lone "/" is refused with a
// clear message. Ending the program (haltOnBadParameter, GetArgument with
// halt) never exits here: the walk stops, Halted() turns true and the caller
// ends the program with a non-zero status.
#pragma once

#include <functional>
#include <string>
#include <vector>

class TKestroParam {
 public:
  // Called for every known switch and every bare argument; clearing the flag
  // stops the walk.
  using TMatchEvent = std::function<void(TKestroParam* sender, bool& continueParsing)>;

  // The parameters as the program got them: index 0 is the program itself.
  explicit TKestroParam(std::vector<std::string> params = {});

  const std::vector<std::string>& Params() const { return FParams; }
  void SetParams(std::vector<std::string> params);

  // The known switches in their normal form; setting stores each entry's.
  const std::vector<std::string>& Items() const { return FItems; }
  void SetItems(const std::vector<std::string>& items);
  char ParameterChar() const { return FParameterChar; }
  void SetParameterChar(char value) { FParameterChar = value; }
  std::string BadMessage;
  bool haltOnBadParameter = false;
  TMatchEvent onMatch;

  // Lower case, then the first character after the parameter character (or
  // the first one) in upper case: "/FILE" gives "/File", "path" gives "Path".
  std::string PrettyParam(const std::string& text) const;
  // Whether the parameter is a switch: it starts with the parameter
  // character, is not the character alone, holds no second "/" and names no
  // existing file or folder.
  bool IsSwitch(const std::string& param) const;

  // Walks the parameters from index 1; returns the last continue flag, false
  // without onMatch (after an error box) or after a halt.
  bool Parse();
  // The parameter being reported to onMatch, as typed.
  std::string CurrentParam() const;
  // Position of the current parameter's normal form in Items, -1 for a bare
  // argument.
  int MatchIndex() const { return FMatchIndex; }
  int CurrentIndex() const { return FCurrent; }
  int NextIndex() const { return FNext; }

  // Takes the next parameter as the current switch's argument; the current
  // parameter becomes the one after the argument (CurrentParam is empty at the
  // end of the line). None left:
  // value = fallback, with a message "Required Argument Missing" is shown
  // (message + the switch's normal form), with halt the walk ends (Halted);
  // the result is false.
  bool GetArgument(std::string& value, const std::string& fallback, bool halt, const std::string& message);

  // True once a bad parameter or a missing argument asked the program to end.
  bool Halted() const { return FHalted; }

 private:
  std::vector<std::string> FParams;
  std::vector<std::string> FItems;
  char FParameterChar = '/';
  int FNext = 1;
  int FCurrent = 0;
  int FMatchIndex = -1;
  bool FHalted = false;
};
