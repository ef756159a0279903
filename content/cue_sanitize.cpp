// Cue-sheet repair for sheets unpacked from archives: a sheet whose files are
// all present is used as it is; one whose first file is missing is pointed at
// the one unclaimed image in its folder; from the first missing later file
// on the sheet is cut. A repair is written beside the sheet as
// "quindral_fixed.cue" with CRLF line ends. Caller's thread, no state.
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "content/archive_helper.h"
#include "content/content_private.h"

namespace fs = std::filesystem;

namespace {

bool IsFileLine(const std::string& line) {
  size_t i = 0;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  return line.compare(i, 4, "FILE") == 0;
}

bool ReadLines(const std::string& path, std::vector<std::string>& lines) {
  FILE* f = fopen(path.c_str(), "rbe");
  if (!f) return false;
  std::string text;
  char chunk[4096];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) text.append(chunk, n);
  const bool ok = !ferror(f);
  fclose(f);
  if (!ok) return false;
  lines = ContentSplitLines(text);
  return true;
}

// Points the first FILE line at the one image file of the folder that no FILE
// line names. False when there is not exactly one, or the line has no quotes.
bool RelinkFirstFile(const fs::path& folder, const std::set<std::string>& referenced, std::string& line) {
  int count = 0;
  std::string found;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    if (entry.is_directory()) continue;
    const std::string ext = ContentLowerExtension(entry.path().string());
    if (ext != ".iso" && ext != ".bin" && ext != ".img") continue;
    const std::string name = entry.path().filename().string();
    if (referenced.count(ContentLowerAscii(name))) continue;
    ++count;
    found = name;
  }
  if (count != 1) return false;
  const size_t first = line.find('"');
  const size_t second = first == std::string::npos ? first : line.find('"', first + 1);
  if (second == std::string::npos) return false;
  line = line.substr(0, first + 1) + found + line.substr(second);
  return true;
}

}  // namespace

std::string CueQuotedName(const std::string& line) {
  const size_t first = line.find('"');
  if (first == std::string::npos) return "";
  const size_t second = line.find('"', first + 1);
  if (second == std::string::npos) return "";
  return line.substr(first + 1, second - first - 1);
}

bool SanitizeCue(const std::string& cue, std::string& result) {
  result = cue;
  std::vector<std::string> lines;
  if (!ReadLines(cue, lines) || lines.empty()) return false;

  std::vector<std::string> header;
  std::vector<std::vector<std::string>> groups;
  for (const std::string& line : lines) {
    if (IsFileLine(line)) groups.push_back({line});
    else if (groups.empty()) header.push_back(line);
    else groups.back().push_back(line);
  }
  if (groups.empty()) return false;

  std::set<std::string> referenced;
  for (const auto& group : groups) {
    const std::string name = CueQuotedName(group[0]);
    if (!name.empty()) referenced.insert(ContentLowerAscii(name));
  }

  const fs::path folder = fs::path(cue).parent_path().empty() ? fs::path(".") : fs::path(cue).parent_path();
  bool changed = false;
  size_t kept = groups.size();
  for (size_t i = 0; i < groups.size(); ++i) {
    const std::string name = CueQuotedName(groups[i][0]);
    std::error_code ec;
    const bool present = ContentNameStaysInFolder(name) && fs::exists(folder / name, ec);
    if (present) continue;
    if (i > 0) {
      kept = i;
      break;
    }
    if (!RelinkFirstFile(folder, referenced, groups[0][0])) return false;
    changed = true;
  }
  if (kept == groups.size() && !changed) return true;

  const std::string fixed = (folder / "quindral_fixed.cue").string();
  FILE* f = fopen(fixed.c_str(), "wbe");
  if (!f) return false;
  std::string text;
  for (const std::string& line : header) text += line + "\r\n";
  for (size_t i = 0; i < kept; ++i) {
    for (const std::string& line : groups[i]) text += line + "\r\n";
  }
  // A sheet cut short by a full disk would send the core to half a disc.
  const bool written = fwrite(text.data(), 1, text.size(), f) == text.size();
  if (fclose(f) != 0 || !written) {
    std::error_code ec;
    fs::remove(fixed, ec);
    return false;
  }
  result = fixed;
  return true;
}
