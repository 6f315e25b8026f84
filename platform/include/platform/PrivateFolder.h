// The current user's private folder for the trace file and temporary files:
// created with owner-only rights (0700) and refused when another user owns it
// or when it is a symbolic link, so no other account can read or plant files.
#pragma once

#include <string>

// Makes sure the folder exists as a real folder of the current user with mode
// 0700 (parents are created as needed, with the same mode). Returns an error
// text, empty on success.
std::string EnsurePrivateFolder(const std::string& folder);

// The private folder of this user: $XDG_RUNTIME_DIR/kestro when that exists,
// otherwise the user's cache folder + "/Pelmora/Kestro". Created on first use;
// raises std::runtime_error when it cannot be made private.
std::string PrivateUserFolder();
// A sub-folder "tmp" of it for temporary files.
std::string PrivateTempFolder();
// Puts the private folder elsewhere (tests, portable set-ups); empty goes back
// to the default.
void SetPrivateUserFolder(const std::string& folder);

// The private folder of this user for what must outlast the session (the
// private folder above may be emptied at log-out): the user's data folder +
// "/Pelmora/Kestro" ($XDG_DATA_HOME, else ~/.local/share). Created on first
// use, mode 0700; raises std::runtime_error when it cannot be made private.
std::string PrivateDataFolder();
// Puts it elsewhere (tests); empty goes back to the default.
void SetPrivateDataFolder(const std::string& folder);
