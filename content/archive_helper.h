// Public interface of the archive_helper module: games packed in archives are
// unpacked with the external tools ("7z", "unzip", "unrar", "bsdtar", "tar"),
// their playable file and core are chosen, and broken cue sheets repaired.
// Everything runs on the calling thread and blocks it while the tools run.
#pragma once

#include <string>

// True when the lower-cased extension of path is ".zip", ".rar", ".tar", ".7z"
// or ".gz". No file-system access.
bool ArchiveIsCompressed(const std::string& path);

// Prepares an archive for play: unpacks it into "cache/<stem>" (emptied
// first) and picks the playable file. On true, content is the file to load
// (or the archive itself for a Neo Geo zip) and core a non-empty core
// identifier; on false neither output is used, "cache/<stem>" is removed
// and, unless the caller's stop ended it, a log line says why.
bool ArchiveExtractRom(const std::string& archive, std::string& content, std::string& core);

// The rules an archive is unpacked by. A game archive refuses every name
// holding "..", and every link entry. A native port's release package (Linux
// builds ship library links and names such as "readme..txt") refuses only a
// ".." that is a whole path component and leaves links to the caller, who
// checks the unpacked folder before using it; its zips go to 7z first (the
// fastest tool) and, when 7z fails, to unzip in the emptied folder; in the
// other families a tool that fails after writing part of it refuses it
// instead of handing it to the next tool.
enum class ArchiveKind { Game, PortPackage };

// Checks the archive's listing and unpacks it into destination (created when
// missing, not emptied). An archive whose listing passes 16 MiB of text or
// 65,536 entries, or which would unpack to more than 16 GiB or to more than
// the free space of destination's file system less 64 MiB, is refused before
// anything is unpacked, with a log line naming the limit. While a tool
// unpacks, what it writes may pass neither the total the listing declared
// plus 1 MiB (nor 16 GiB) nor leave less than 64 MiB free: past that it is
// killed, destination removed and the limit logged. True when a tool
// succeeded and the folder is then not empty; any other refusal or failure
// logs its reason too (with the end of a failed tool's output).
bool ArchiveExtractAll(const std::string& archive, const std::string& destination,
                       ArchiveKind kind = ArchiveKind::Game);

// Core identifier for a file unpacked from an archive; system names are
// searched in the archive's path (the content path when archive is empty).
// Empty: no core known. Reads no setting and touches no file.
std::string ArchiveResolveCoreForPath(const std::string& content, const std::string& archive);

// Checks a cue sheet's FILE entries. True: result is the sheet itself (all
// present) or "quindral_fixed.cue" written beside it with the repair. False:
// the sheet cannot be played (result is then the sheet's own path).
bool SanitizeCue(const std::string& cue, std::string& result);
// The text between the first two double quotes of a line; empty when there
// are fewer than two.
std::string CueQuotedName(const std::string& line);
// Checks an unpacked ".m3u", ".gdi" or ".toc" as SanitizeCue checks a cue
// sheet: entries naming a file that is missing, absolute or outside the
// list's folder are left out (a playlist drops them, a track list is cut
// before the first). True: result is the list itself (nothing left out) or
// "quindral_fixed.<ext>" written beside it. False: nothing playable is left
// (result is then the list's own path). A playlist's disc that is itself a
// sheet counts only when every file that sheet names is there and inside.
bool SanitizeDiscList(const std::string& list, std::string& result);

// The check the tool runner makes while it waits for a tool: once it answers
// true on the thread running the tool, the tool is killed and reaped and the
// archive work of that thread fails at once. Set once by the core host (its
// stop of a game load); null: no check.
void ArchiveSetStopCheck(bool (*stop_requested)());

// Time limits of the tools in milliseconds: an unpacking run, the wait for a
// listing tool after its output ended, and the whole reading of a listing.
// Tests shorten them; 0 restores the defaults (600 s, 30 s, 120 s).
void ArchiveSetTimeLimitsForTest(int extract_ms, int list_wait_ms, int list_read_ms);
