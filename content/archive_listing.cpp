// What the archive tools print: how many entries an archive holds and how
// many bytes it unpacks to, read from the listings the safety check captures
// anyway, and the end of a failed tool's error output for its log line. The
// texts describe hostile files too, so nothing here trusts their shape. Pure
// functions; any thread (and the fuzzer).
#include <string>
#include <string_view>
#include <vector>

#include "content/content_private.h"

namespace {

uint64_t SaturatingAdd(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// The leading decimal digits of text; false when it does not begin with one.
bool LeadingNumber(std::string_view text, uint64_t* value) {
  if (text.empty() || text[0] < '0' || text[0] > '9') return false;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    const uint64_t d = (uint64_t)(c - '0');
    v = v > (UINT64_MAX - d) / 10 ? UINT64_MAX : v * 10 + d;
  }
  *value = v;
  return true;
}

bool AllDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The n-th (from 0) blank-separated word of line; empty when there is none.
std::string_view Word(std::string_view line, int n) {
  size_t i = 0;
  for (int k = 0;; ++k) {
    while (i < line.size() && IsBlank(line[i])) ++i;
    const size_t start = i;
    while (i < line.size() && !IsBlank(line[i])) ++i;
    if (start == i) return {};
    if (k == n) return line.substr(start, i - start);
  }
}

// An entry line of "tar -tvf" or "bsdtar -tvf" begins with the ten letters
// of a mode ("-rw-r--r--", "lrwxrwxrwx"); the tools' messages, which share
// the pipe, do not.
bool IsModeWord(std::string_view word) {
  if (word.size() != 10) return false;
  for (size_t i = 1; i < word.size(); ++i) {
    if (std::string_view("rwxsStT-").find(word[i]) == std::string_view::npos) return false;
  }
  return true;
}

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

void AddTechnicalSizes(const std::string& text, ArchiveListingTotals* totals) {
  // The first "Path = " block describes the archive itself.
  int paths = 0;
  ContentForEachLine(text, [&](std::string_view line) {
    if (StartsWith(line, "Path = ")) ++paths;
    if (paths < 2 || !StartsWith(line, "Size = ")) return;
    // A folder's size is empty.
    uint64_t size = 0;
    if (line.size() > 7 && !LeadingNumber(line.substr(7), &size)) totals->sizes_readable = false;
    totals->unpacked_bytes = SaturatingAdd(totals->unpacked_bytes, size);
  });
}

void AddZipInfoSizes(const std::string& text, ArchiveListingTotals* totals) {
  // "4 files, 14 bytes uncompressed, 14 bytes compressed:  0.0%": the last
  // such line counts (a name cannot break a line of zipinfo's in two).
  bool found = false;
  uint64_t bytes = 0;
  ContentForEachLine(text, [&](std::string_view line) {
    const std::string_view second = Word(line, 1), third = Word(line, 2);
    if (!AllDigits(Word(line, 0)) || (second != "file," && second != "files,")) return;
    uint64_t size = 0;
    if (!AllDigits(third) || !LeadingNumber(third, &size)) return;
    if (Word(line, 3) != "bytes" || Word(line, 4) != "uncompressed,") return;
    found = true;
    bytes = size;
  });
  if (found) totals->unpacked_bytes = SaturatingAdd(totals->unpacked_bytes, bytes);
  else if (totals->entries > 0) totals->sizes_readable = false;
}

void AddColumnSizes(const std::string& text, int column, ArchiveListingTotals* totals) {
  ContentForEachLine(text, [&](std::string_view line) {
    if (!IsModeWord(Word(line, 0))) return;
    uint64_t size = 0;
    if (!LeadingNumber(Word(line, column), &size)) {
      totals->sizes_readable = false;
      return;
    }
    totals->unpacked_bytes = SaturatingAdd(totals->unpacked_bytes, size);
  });
}

}  // namespace

uint64_t ArchiveCountNames(const std::string& names) {
  uint64_t count = 0;
  ContentForEachLine(names, [&](std::string_view line) {
    if (!line.empty()) ++count;
  });
  return count;
}

void ArchiveAddListingSizes(ArchiveSizeListing kind, const std::string& text, ArchiveListingTotals* totals) {
  switch (kind) {
    case kSizesSevenZipTechnical: AddTechnicalSizes(text, totals); break;
    case kSizesZipInfo: AddZipInfoSizes(text, totals); break;
    case kSizesTar: AddColumnSizes(text, 2, totals); break;
    case kSizesBsdtar: AddColumnSizes(text, 4, totals); break;
  }
}

std::string ArchiveOutputTail(const std::string& output) {
  constexpr size_t kMaxBytes = 300;
  constexpr size_t kMaxLines = 3;
  std::vector<std::string> lines;  // last first
  size_t bytes = 0;
  size_t end = output.size();
  while (end > 0 && lines.size() < kMaxLines && bytes < kMaxBytes) {
    const size_t nl = output.rfind('\n', end - 1);
    const size_t begin = nl == std::string::npos ? 0 : nl + 1;
    std::string line = output.substr(begin, end - begin);
    end = nl == std::string::npos ? 0 : nl;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
    // A progress display rewrites its line after carriage returns: only its
    // last state counts.
    const size_t cr = line.rfind('\r');
    if (cr != std::string::npos) line.erase(0, cr + 1);
    const size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos) continue;
    line.erase(0, first);
    if (line.size() > kMaxBytes - bytes) line = "..." + line.substr(line.size() - (kMaxBytes - bytes));
    bytes += line.size();
    lines.push_back(std::move(line));
  }
  std::string joined;
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) joined += (joined.empty() ? "" : " | ") + *it;
  return joined;
}
