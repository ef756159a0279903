// Public interface of the archive_helper module: games packed in archives are
// unpacked with external tools and their playable file and core chosen.
#pragma once

#include <string>

// True when the lower-cased extension of path is ".zip", ".rar", ".tar", ".7z"
// or ".gz". No file-system access.
bool ArchiveIsCompressed(const std::string& path);
// Prepares an archive for play. On true, content is the file to load and core
// a non-empty core identifier; on false neither output is used. Blocks while
// the tools run (core thread during a game load).
bool ArchiveExtractRom(const std::string& archive, std::string& content, std::string& core);
