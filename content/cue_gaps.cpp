// What a cue sheet says about gaps that no file holds: the PREGAP and
// POSTGAP lines. The achievements library's own cue reader numbers a track's
// sectors from the files alone, so a data track that carries no sector
// addresses of its own (stored cooked, 2048 or 2336 bytes a sector) ends up
// that many sectors before its place on the disc. Pure text work; any thread.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "content/content_private.h"

namespace {

struct CueTrack {
  uint32_t number = 0;
  std::string type;  // "AUDIO", "MODE1/2048", ...
  uint32_t pregap = 0, postgap = 0;
};

// "mm:ss:ff" as a sector count; false for anything else or past 99 minutes.
bool ReadMsf(const char* text, uint32_t* sectors) {
  int m = 0, s = 0, f = 0, used = 0;
  if (sscanf(text, "%2d:%2d:%2d%n", &m, &s, &f, &used) != 3 || used == 0) return false;
  if (m < 0 || s < 0 || s > 59 || f < 0 || f > 74) return false;
  *sectors = (uint32_t)((m * 60 + s) * 75 + f);
  return true;
}

// The blank-separated words of one line.
std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
  size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t' || line[at] == '\r')) ++at;
    size_t end = at;
    while (end < line.size() && line[end] != ' ' && line[end] != '\t' && line[end] != '\r') ++end;
    if (end > at) words.push_back(line.substr(at, end - at));
    at = end;
  }
  return words;
}

}  // namespace

uint32_t CueUncountedGapBefore(const std::string& sheet, int track) {
  std::vector<CueTrack> tracks;
  size_t start = 0;
  while (start < sheet.size()) {
    size_t end = sheet.find('\n', start);
    if (end == std::string::npos) end = sheet.size();
    const std::vector<std::string> w = Words(sheet.substr(start, end - start));
    start = end + 1;
    if (w.size() < 2) continue;
    if (strcasecmp(w[0].c_str(), "TRACK") == 0) {
      char* rest = nullptr;
      const unsigned long n = strtoul(w[1].c_str(), &rest, 10);
      if (*rest || n > 99 || w.size() < 3) return 0;  // not a sheet this can read
      CueTrack t;
      t.number = (uint32_t)n;
      t.type = w[2];
      tracks.push_back(t);
    } else if (!tracks.empty()) {
      const bool pre = strcasecmp(w[0].c_str(), "PREGAP") == 0;
      if (!pre && strcasecmp(w[0].c_str(), "POSTGAP") != 0) continue;
      uint32_t sectors = 0;
      if (!ReadMsf(w[1].c_str(), &sectors)) return 0;
      (pre ? tracks.back().pregap : tracks.back().postgap) += sectors;
    }
  }
  // The track the library opens for this request, as its cue reader picks it.
  size_t chosen = tracks.size();
  for (size_t i = 0; i < tracks.size() && chosen == tracks.size(); ++i) {
    if (track == kCueFirstDataTrack ? tracks[i].type.compare(0, 4, "MODE") == 0 : (int)tracks[i].number == track)
      chosen = i;
  }
  if (track == kCueLastTrack && !tracks.empty()) chosen = tracks.size() - 1;
  if (chosen == tracks.size()) return 0;
  // Raw sectors (2352 bytes) carry their own address, which the library reads.
  const std::string& type = tracks[chosen].type;
  const size_t slash = type.find('/');
  if (type.compare(0, 4, "MODE") != 0 || slash == std::string::npos || type.substr(slash + 1) == "2352") return 0;
  uint64_t gap = tracks[chosen].pregap;
  for (size_t i = 0; i < chosen; ++i) gap += (uint64_t)tracks[i].pregap + tracks[i].postgap;
  return gap > 0xFFFFFFu ? 0 : (uint32_t)gap;
}
