// The parameters of SQL text, found as SQLite's tokenizer finds them.
#pragma once

#include <string>
#include <vector>

// One parameter: ":Name" (Name without its colon) or "?" (Positional, no
// name), at [Start, End) of the text.
struct TSqlParameter {
  size_t Start = 0;
  size_t End = 0;
  std::string Name;
  bool Positional = false;
};

// The parameters in text order, outside string literals, quoted names and
// comments. A name is one or more identifier characters (ASCII letters and
// digits, "_", "$", every byte from 0x80 up), with SQLite's Tcl forms too
// ("::" inside the name, a "(...)" suffix).
std::vector<TSqlParameter> FindSqlParameters(const std::string& sql);
