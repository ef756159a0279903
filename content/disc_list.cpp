// Disc lists unpacked from archives (".m3u" playlists, ".gdi" and ".toc"
// track lists) checked the way cue sheets are: an entry that names a path
// which is absolute, climbs out of the list's folder or is not there counts
// as missing. A playlist drops its missing discs; a track list is cut before
// its first missing track; a list left without anything playable is refused.
// A repaired list is written beside the original as "quindral_fixed.<ext>";
// the original is never touched. Caller's thread, no state.
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "content/archive_helper.h"
#include "content/content_private.h"

namespace fs = std::filesystem;

namespace {

// A list this large is no disc list; reading it whole would only cost memory.
constexpr size_t kMaxDiscListBytes = 1u << 20;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// The first blank-separated word of a line and the rest after it.
std::string_view FirstWord(std::string_view line, std::string_view* rest) {
  line = Trim(line);
  size_t end = 0;
  while (end < line.size() && !IsBlank(line[end])) ++end;
  if (rest) *rest = Trim(line.substr(end));
  return line.substr(0, end);
}

// The text between the first two double quotes, or the first word when the
// text does not begin with a quote.
std::string QuotedOrWord(std::string_view text) {
  text = Trim(text);
  if (!text.empty() && text[0] == '"') {
    const size_t close = text.find('"', 1);
    return close == std::string_view::npos ? std::string() : std::string(text.substr(1, close - 1));
  }
  return std::string(FirstWord(text, nullptr));
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  ContentForEachLine(text, [&](std::string_view line) { lines.emplace_back(line); });
  return lines;
}

std::string Join(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// A playlist: one disc per line, blank lines and "#" comments kept. A line
// may carry a label after "|"; the path is what comes before it.
DiscListOutcome RepairM3u(const std::vector<std::string>& lines, const DiscPresentFn& present,
                          std::vector<std::string>* kept) {
  bool dropped = false;
  size_t discs = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string_view entry = lines[i];
    if (entry.substr(0, 3) == "\xEF\xBB\xBF") entry.remove_prefix(3);  // a byte-order mark
    entry = Trim(entry);
    if (entry.empty() || entry[0] == '#') {
      kept->push_back(lines[i]);
      continue;
    }
    const std::string path(entry.substr(0, entry.find('|')));
    if (!ContentNameStaysInFolder(path) || !present(path)) {
      dropped = true;
      continue;
    }
    kept->push_back(lines[i]);
    ++discs;
  }
  if (discs == 0) return kDiscListUnplayable;
  return dropped ? kDiscListRepaired : kDiscListIntact;
}

// A track list: the first line that is not blank holds the number of
// tracks, each later line "number start type sector-size name offset", the
// name in double quotes when it holds blanks.
DiscListOutcome RepairGdi(const std::vector<std::string>& lines, const DiscPresentFn& present,
                          std::vector<std::string>* kept) {
  size_t count_line = lines.size();
  size_t tracks = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (Trim(lines[i]).empty()) {
      kept->push_back(lines[i]);
      continue;
    }
    if (count_line == lines.size()) {
      count_line = kept->size();
      kept->push_back(lines[i]);
      continue;
    }
    // Skip the four numbers in front of the name.
    std::string_view rest = lines[i];
    for (int word = 0; word < 4; ++word) FirstWord(rest, &rest);
    const std::string name = QuotedOrWord(rest);
    if (name.empty() || !ContentNameStaysInFolder(name) || !present(name)) {
      if (tracks == 0) return kDiscListUnplayable;
      // Cut here: the count line says how many tracks are left.
      (*kept)[count_line] = std::to_string(tracks);
      return kDiscListRepaired;
    }
    kept->push_back(lines[i]);
    ++tracks;
  }
  return tracks == 0 ? kDiscListUnplayable : kDiscListIntact;
}

// A cdrdao table of contents: a header, then one group per "TRACK" line whose
// "FILE", "AUDIOFILE" and "DATAFILE" statements name its files.
DiscListOutcome RepairToc(const std::vector<std::string>& lines, const DiscPresentFn& present,
                          std::vector<std::string>* kept) {
  size_t tracks = 0;
  size_t track_start = 0;  // where the current track's lines begin in *kept
  for (const std::string& line : lines) {
    std::string_view rest;
    const std::string_view word = FirstWord(line, &rest);
    if (word == "TRACK") {
      ++tracks;
      track_start = kept->size();
    } else if (word == "FILE" || word == "AUDIOFILE" || word == "DATAFILE") {
      const std::string name = QuotedOrWord(rest);
      if (name.empty() || !ContentNameStaysInFolder(name) || !present(name)) {
        // Nothing is left before the first track (a file named ahead of it
        // belongs to none); otherwise the list ends before this track.
        if (tracks <= 1) return kDiscListUnplayable;
        kept->resize(track_start);
        return kDiscListRepaired;
      }
    }
    kept->push_back(line);
  }
  return tracks == 0 ? kDiscListUnplayable : kDiscListIntact;
}

bool ReadSmallText(const std::string& path, std::string* text) {
  FILE* f = fopen(path.c_str(), "rbe");
  if (!f) return false;
  char chunk[4096];
  size_t n;
  bool ok = true;
  while (ok && (n = fread(chunk, 1, sizeof chunk, f)) > 0) {
    if (text->size() + n > kMaxDiscListBytes) ok = false;
    else text->append(chunk, n);
  }
  ok = ok && !ferror(f);
  fclose(f);
  return ok;
}

bool WriteText(const std::string& path, const std::string& text) {
  FILE* f = fopen(path.c_str(), "wbe");
  if (!f) return false;
  const bool written = fwrite(text.data(), 1, text.size(), f) == text.size();
  if (fclose(f) != 0 || !written) {
    std::error_code ec;
    fs::remove(path, ec);
    return false;
  }
  return true;
}

// Whether a sheet that a playlist names is whole as it is: every file it
// names present and inside the folder. A playlist inside a playlist is no disc.
bool SheetIntact(const fs::path& sheet, const fs::path& folder) {
  const std::string ext = ContentLowerExtension(sheet.string());
  std::error_code ec;
  auto present = [&](const std::string& name) { return fs::exists(folder / name, ec); };
  if (ext == ".cue") {
    std::string text;
    if (!ReadSmallText(sheet.string(), &text)) return false;
    bool intact = true;
    ContentForEachLine(text, [&](std::string_view line) {
      if (FirstWord(line, nullptr).substr(0, 4) != "FILE") return;
      const std::string name = CueQuotedName(std::string(line));
      if (!ContentNameStaysInFolder(name) || !present(name)) intact = false;
    });
    return intact;
  }
  if (ext == ".gdi" || ext == ".toc") {
    std::string text, fixed;
    if (!ReadSmallText(sheet.string(), &text)) return false;
    return DiscListRepair(ext == ".gdi" ? kDiscListGdi : kDiscListToc, text, present, &fixed) == kDiscListIntact;
  }
  return ext != ".m3u";
}

}  // namespace

bool ContentNameStaysInFolder(const std::string& name) {
  if (name.empty() || name[0] == '/' || name[0] == '\\') return false;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find_first_of("/\\", start);
    if (end == std::string::npos) end = name.size();
    if (end - start == 2 && name.compare(start, 2, "..") == 0) return false;
    start = end + 1;
  }
  return true;
}

DiscListOutcome DiscListRepair(DiscListKind kind, const std::string& text, const DiscPresentFn& present,
                               std::string* fixed) {
  const std::vector<std::string> lines = Lines(text);
  std::vector<std::string> kept;
  DiscListOutcome outcome = kDiscListUnplayable;
  switch (kind) {
    case kDiscListM3u: outcome = RepairM3u(lines, present, &kept); break;
    case kDiscListGdi: outcome = RepairGdi(lines, present, &kept); break;
    case kDiscListToc: outcome = RepairToc(lines, present, &kept); break;
  }
  if (outcome == kDiscListRepaired) *fixed = Join(kept);
  return outcome;
}

bool SanitizeDiscList(const std::string& list, std::string& result) {
  result = list;
  const std::string ext = ContentLowerExtension(list);
  DiscListKind kind;
  if (ext == ".m3u") kind = kDiscListM3u;
  else if (ext == ".gdi") kind = kDiscListGdi;
  else if (ext == ".toc") kind = kDiscListToc;
  else return false;
  std::string text;
  if (!ReadSmallText(list, &text)) return false;
  const fs::path folder = fs::path(list).parent_path().empty() ? fs::path(".") : fs::path(list).parent_path();
  auto present = [&](const std::string& name) {
    std::error_code ec;
    if (!fs::exists(folder / name, ec)) return false;
    return kind != kDiscListM3u || SheetIntact(folder / name, (folder / name).parent_path());
  };
  std::string fixed;
  switch (DiscListRepair(kind, text, present, &fixed)) {
    case kDiscListIntact: return true;
    case kDiscListUnplayable: return false;
    case kDiscListRepaired: break;
  }
  const std::string fixed_path = (folder / ("quindral_fixed" + ext)).string();
  if (!WriteText(fixed_path, fixed)) return false;
  result = fixed_path;
  return true;
}
