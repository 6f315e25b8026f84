// Finding the parameters of SQL text.
#include "SqlParameters.h"

namespace {

// SQLite's identifier characters: ASCII letters and digits, "_", "$" and every
// byte from 0x80 up (the letters beyond ASCII in UTF-8).
bool IsIdChar(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '_' || u == '$' ||
         u >= 0x80;
}

// The end of the ":Name" parameter whose colon is at start, read as SQLite's
// tokenizer reads it, since the names are matched against SQLite's own: one or
// more identifier characters, with SQLite's Tcl forms too ("::" inside the
// name, a "(...)" suffix). start when no parameter begins there.
size_t ParamEnd(const std::string& sql, size_t start) {
  const size_t n = sql.size();
  size_t i = start + 1;
  bool named = false;
  while (i < n) {
    if (IsIdChar(sql[i])) {
      named = true;
      ++i;
    } else if (sql[i] == '(' && named) {
      const size_t close = sql.find_first_of(") \t\n\f\r", i + 1);
      return close != std::string::npos && sql[close] == ')' ? close + 1 : start;   // else no token SQLite takes
    } else if (sql[i] == ':' && i + 1 < n && sql[i + 1] == ':') {
      i += 2;
    } else {
      break;
    }
  }
  return named ? i : start;
}

}   // namespace

std::vector<TSqlParameter> FindSqlParameters(const std::string& sql) {
  std::vector<TSqlParameter> found;
  const size_t n = sql.size();
  size_t i = 0;
  auto skipTo = [&](char close) {
    ++i;
    while (i < n) {
      if (sql[i] == close) {
        if (i + 1 < n && sql[i + 1] == close && close != ']') {
          i += 2;
          continue;
        }
        ++i;
        return;
      }
      ++i;
    }
  };
  while (i < n) {
    const char c = sql[i];
    if (c == '\'' || c == '"' || c == '`') {
      skipTo(c);
    } else if (c == '[') {
      skipTo(']');
    } else if (c == '-' && i + 1 < n && sql[i + 1] == '-') {
      while (i < n && sql[i] != '\n') ++i;
    } else if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
      const size_t end = sql.find("*/", i + 2);
      i = end == std::string::npos ? n : end + 2;
    } else if (c == '?') {
      found.push_back({i, i + 1, {}, true});
      ++i;
    } else if (c == ':') {
      const size_t end = ParamEnd(sql, i);
      if (end == i) {
        ++i;
        continue;
      }
      found.push_back({i, end, sql.substr(i + 1, end - i - 1), false});
      i = end;
    } else {
      ++i;
    }
  }
  return found;
}
