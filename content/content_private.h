// Helpers shared by the content module's own files; no other folder includes
// this header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// ---- Limits of an archive, checked on its listing before anything is unpacked ----
inline constexpr size_t kArchiveMaxListingBytes = 16u << 20;        // text a listing tool may print
inline constexpr uint64_t kArchiveMaxEntries = 65536;
inline constexpr uint64_t kArchiveMaxUnpackedBytes = 16ull << 30;   // large disc images fit
inline constexpr uint64_t kArchiveFreeSpaceReserve = 64ull << 20;   // left free on the disk

// What an unpacking may write beyond the total its listing declared.
inline constexpr uint64_t kArchiveUnpackSlack = 1ull << 20;

// ---- The tool runner (archive_tools.cpp) ----------------------------------------
// What an unpacking tool is watched for while it runs: the bytes it adds to
// destination against the declared total plus kArchiveUnpackSlack (at most
// kArchiveMaxUnpackedBytes), and the free space of destination's disk
// against kArchiveFreeSpaceReserve.
struct ArchiveUnpackWatch {
  std::string destination;
  uint64_t declared_bytes = 0;
  uint64_t base_bytes = 0;  // what destination held before the unpacking began
};
// How one run of a tool went.
struct ArchiveToolRun {
  bool ok = false;            // exited with status 0 within every limit
  bool stopped = false;       // killed for the caller's stop request
  std::string failure;        // otherwise what went wrong, for a log line
  std::string output_tail;    // the end of what it printed on its error stream
  std::string limit_passed;   // the watch's limit that ended it, empty for none
};
// Runs a program found through the search path, standard input and output
// on "/dev/null" and its error stream read into the end kept in
// run->output_tail; true only when it exits with status 0 within the
// unpacking time limit (killed and reaped past it, at a stop request, or
// once what it wrote passes a limit of watch, measured every 50 ms and once
// more when it ended).
bool RunHiddenCommand(const std::vector<std::string>& argv, const ArchiveUnpackWatch* watch = nullptr,
                      ArchiveToolRun* run = nullptr);
// Bytes of the regular files under folder (links not followed).
uint64_t FolderBytes(const std::string& folder);
// What RunHiddenCommandCaptureOutput returns for a tool killed because it
// printed more than kArchiveMaxListingBytes.
inline constexpr int kToolOutputTooLarge = -2;
// Runs a program with standard output and error joined into one pipe and
// appends everything it prints to output, at most kArchiveMaxListingBytes.
// The exit status (0..255); -1 when it could not start, ended by a signal or
// was killed for time or a stop; kToolOutputTooLarge past the cap.
int RunHiddenCommandCaptureOutput(const std::vector<std::string>& argv, std::string& output);
// Whether the caller's stop check (ArchiveSetStopCheck) asks the calling
// thread to give up its archive work.
bool ArchiveStopRequested();

// ---- What the tools print (archive_listing.cpp; pure, any thread) -----------------
// Calls fn(line) for every line of text, split at line feeds (none after a
// final one) with one trailing carriage return removed, without copying.
template <typename Fn>
void ContentForEachLine(const std::string& text, Fn fn) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    fn(line);
    start = end + 1;
  }
}
// The entries and unpacked bytes an archive's listings announce.
struct ArchiveListingTotals {
  bool listing_too_large = false;  // a listing tool printed past the cap
  uint64_t entries = 0;
  uint64_t unpacked_bytes = 0;  // saturates instead of wrapping
  bool sizes_readable = true;   // false: an entry's size could not be read
};
// Non-empty lines of a name listing ("unzip -Z1", "tar -tf", ...).
uint64_t ArchiveCountNames(const std::string& names);
// The long listings that carry sizes, by the tool that printed them.
enum ArchiveSizeListing {
  kSizesSevenZipTechnical,  // "7z l -slt": "Size = " of every entry
  kSizesZipInfo,            // "unzip -Z -l": its closing "... bytes uncompressed" line
  kSizesTar,                // "tar -tvf": third column of each entry line
  kSizesBsdtar,             // "bsdtar -tvf": fifth column of each entry line
};
// Adds the sizes the listing gives into totals.
void ArchiveAddListingSizes(ArchiveSizeListing kind, const std::string& text, ArchiveListingTotals* totals);
// The last lines of a tool's output (a progress line counted by its last
// state), at most about 300 bytes, joined by " | " into one line; empty when
// it printed nothing.
std::string ArchiveOutputTail(const std::string& output);

// ---- Disc lists (disc_list.cpp) -------------------------------------------------
// Whether a name taken from a sheet or a list stays inside the folder it is
// taken relative to: not empty, not absolute, no ".." component. A name that
// does not would send the core to a file outside what was unpacked.
bool ContentNameStaysInFolder(const std::string& name);
enum DiscListKind { kDiscListM3u, kDiscListGdi, kDiscListToc };
enum DiscListOutcome {
  kDiscListIntact,      // every entry present: the list is used as it is
  kDiscListRepaired,    // missing entries left out: *fixed holds the new text
  kDiscListUnplayable,  // nothing playable is left
};
// Whether the file a list names (relative to the list's folder, already
// checked to stay inside it) is there.
using DiscPresentFn = std::function<bool(const std::string& name)>;
// The check of a list's text: a playlist drops the discs that are missing, a
// track list is cut before its first missing track (its count line
// following), and an entry whose name leaves the folder counts as missing.
DiscListOutcome DiscListRepair(DiscListKind kind, const std::string& text, const DiscPresentFn& present,
                               std::string* fixed);

// ---- Limits (archive_limits.cpp) ----------------------------------------------------
// The log line of an archive refused before unpacking: which limit it passed.
void ArchiveLogRefusal(const std::string& archive, const std::string& why);
// Whether what the listing announces may be unpacked into destination: sizes
// readable, at most kArchiveMaxUnpackedBytes, and room on destination's file
// system with kArchiveFreeSpaceReserve to spare. Logs the limit passed.
bool ArchiveListingFits(const std::string& archive, const ArchiveListingTotals& totals,
                        const std::string& destination);
// Which limit an unpacking into destination has passed, as its log line
// names it, or empty while it keeps them: the disk's free space below
// kArchiveFreeSpaceReserve (when known) first, then the bytes written past
// kArchiveMaxUnpackedBytes, then past the declared total plus
// kArchiveUnpackSlack. Pure.
std::string ArchiveUnpackLimitPassed(const std::string& destination, uint64_t declared_bytes, uint64_t written_bytes,
                                     bool free_known, uint64_t free_bytes);
// The log line of an archive refused after its tools ran (or while they
// ran): why it was given up.
void ArchiveLogFailure(const std::string& archive, const std::string& why);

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
