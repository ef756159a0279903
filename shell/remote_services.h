// The one place every remote address of the program is read from, and the
// small INI reader that the address settings and the diagnostics setting
// share. Any thread.
#pragma once

#include <string>

// The base address of a remote service. The default (scheme, host and port
// plus an optional path) is used unless:
// - the environment variable "QUINDRAL_REMOTE_HOST" (for example
//   "127.0.0.1:8443") is set: the default's scheme, host and port become
//   "https://" + that value, its path is kept;
// - "Config/quindral.ini" (or "quindral.ini" when only that exists) holds a
//   non-empty `key` in its "[Remote]" section: that value, as written.
std::string RemoteServiceUrl(const char* key, const char* default_url);

// The INI file of the program's small settings: "Config/quindral.ini", or
// "quindral.ini" in the working folder when only that one exists.
std::string IniSettingsPathForReading();

// Looks up `key` in section `section` of an INI text: lines are trimmed of
// blanks, tabs, carriage returns and line feeds; empty lines and lines
// beginning with ";" or "#" are skipped; a section opens only on a line that
// is exactly "[section]" (any other "[" line closes it); a key line splits
// at its first "=", the key losing its trailing blanks and tabs, the value
// its leading ones. The last occurrence wins. False when the key is absent.
bool IniFindValue(const std::string& text, const char* section, const char* key, std::string* value);
