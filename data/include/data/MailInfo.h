// The mail settings of the program. Filled by the mail unit; the data
// dictionary owns the one instance (MailInfo).
#pragma once

class TVeskMailInfo {
public:
  TVeskMailInfo() = default;
  virtual ~TVeskMailInfo() = default;
};
