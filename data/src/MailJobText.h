// A mail job written down as text: each field as "name=length:bytes" and a
// line end, so any text (line breaks, NULs) survives. The kept mails of the
// keep folder and the rows of a database's outbox are written so.
#pragma once

#include "data/MailQueue.h"

#include <string>
#include <utility>
#include <vector>

using TMailFields = std::vector<std::pair<std::string, std::string>>;

void PutMailField(std::string& out, const std::string& name, const std::string& value);
// The fields of such a text in their order; false when it is not one.
bool ReadMailFields(const std::string& text, TMailFields& fields);

// The job's own fields (every text, the time-out, the mail kind and what an
// earlier program did with it), without its files.
void PutMailJobFields(std::string& out, const TMailJob& job);
// Sets the job field of that name; false for a name that is none of them
// (a file of the caller's own form).
bool ReadMailJobField(TMailJob& job, const std::string& name, const std::string& value);
