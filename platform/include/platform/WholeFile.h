// Files written whole or not at all.
#pragma once

#include <string>

// Writes the text to a temporary file beside path and renames it over path,
// so the old file stays as it was until the new one is complete. Raises
// std::runtime_error ("Cannot write <path>: <reason>") when it cannot.
void WriteWholeFile(const std::string& path, const std::string& text);
