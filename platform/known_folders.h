// The folders the program works in. Every function here is safe to call from
// any thread and before main() (static objects use them).
#pragma once

#include <string>

namespace platform {

// Full path of the running executable (/proc/self/exe); empty when unknown.
std::string ExecutablePath();

// Folder of the running executable, without a trailing '/'; empty when unknown.
std::string ExecutableFolder();

// The executable's file name without folder and without extension (the text
// after the last '/', cut before the last '.' unless that dot is its first
// character): "tamberlyn".
std::string ExecutableBaseName();

// The user's home folder ($HOME, else the password database); empty when unknown.
std::string HomeFolder();

// $XDG_CONFIG_HOME, else ~/.config (the settings store lives below it).
std::string ConfigFolder();

// The roaming application-data folder: $XDG_DATA_HOME, else ~/.local/share.
std::string RoamingDataFolder();

// The program's private temporary folder: "tamberlyn-<uid>" under $TMPDIR
// (else /tmp), created with mode 0700 and checked to be a real folder owned by
// this user with no access for others. Returns an empty string when no such
// folder can be had (for example another user planted one with that name).
std::string PrivateTempFolder();

// The runtime folder for the single-instance lock and the hand-over socket:
// $XDG_RUNTIME_DIR when set, else "run" in the private temporary folder,
// created 0700 and ownership-checked the same way. Empty when unavailable.
std::string RuntimeFolder();

// Creates `path` (and missing parents) with `mode` when absent, then checks that
// it is a folder (not a link) owned by the effective user with no group or other
// access. True when the folder is fit for private files.
bool EnsurePrivateFolder(const std::string& path, unsigned mode = 0700);

// Creates `path` and its missing parents with mode 0755 (or `mode`). True when
// the folder exists afterwards.
bool EnsureFolder(const std::string& path, unsigned mode = 0755);

}  // namespace platform
