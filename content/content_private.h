// Helpers shared by the content module's own files; no other folder includes
// this header.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Runs a program found through the search path with all three standard
// streams on "/dev/null"; true only when it exits with status 0 within the
// unpacking limit (killed and reaped past it).
bool RunHiddenCommand(const std::vector<std::string>& argv);
// Runs a program with standard output and error joined into one pipe and
// appends everything it prints to output. The exit status (0..255), or -1
// when it could not start, ended by a signal or was killed for time.
int RunHiddenCommandCaptureOutput(const std::vector<std::string>& argv, std::string& output);

// The lower-cased (A-Z only) extension of a path from its last dot, as the
// file-system path type takes it; empty for none or a path it cannot parse.
std::string ContentLowerExtension(const std::string& path);
std::string ContentLowerAscii(std::string text);
// Lines split at line feeds (none after a final one), one trailing carriage
// return removed from each.
std::vector<std::string> ContentSplitLines(const std::string& text);

// The sectors that PREGAP and POSTGAP lines put on the disc before the data
// of a track (a track number, or the first data track or the last track as
// the achievements library picks them), when that track is data stored
// without sector addresses: the library's own cue reader counts only what
// the files hold. 0 when nothing is to be added (also for a sheet this cannot
// read).
constexpr int kCueFirstDataTrack = -1;
constexpr int kCueLastTrack = -2;
uint32_t CueUncountedGapBefore(const std::string& sheet, int track);
