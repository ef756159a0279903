// The arcade trial: an arcade game tries its candidate cores in turn until one
// survives 120 frames; the winner is remembered per request for the process.
// Also the Naomi / Atomiswave set names of "gamedb/naomi_atomiswave.json".
// Core thread only (tests call the seams with no core thread running).
#include "core/core_private.h"
#include "core/core_runner.h"
#include "content/archive_helper.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <cstdio>
#include <iterator>
#include <map>
#include <string>
#include <unordered_set>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int kTrialFrames = 120;
constexpr const char* kDreamcastCore = "cores/dreamcast.dll";

// Request path -> the core that last passed its trial.
std::map<std::string, std::string> s_arcade_core_for_rom;
std::unordered_set<std::string> s_naomi_romsets;
bool s_naomi_romsets_loaded = false;

bool Contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

std::string LowerStem(const std::string& path) {
  std::string stem = fs::path(path).stem().string();
  for (char& c : stem) c = (char)std::tolower((unsigned char)c);
  return stem;
}

void AddUnique(std::vector<std::string>& list, const std::string& id) {
  if (std::find(list.begin(), list.end(), id) == list.end()) list.push_back(id);
}

std::vector<std::string> ArcadeCandidates(const std::string& request_path, const std::string& core_id) {
  std::vector<std::string> list;
  auto remembered = s_arcade_core_for_rom.find(request_path);
  if (remembered != s_arcade_core_for_rom.end() && !CoreResolveBinaryPath(remembered->second.c_str()).empty()) {
    AddUnique(list, remembered->second);
  }
  if (!core_id.empty() && !CoreResolveBinaryPath(core_id.c_str()).empty()) AddUnique(list, core_id);
  for (const char* id : {"cores/arcade_fbneo.dll", "cores/mame2003.dll", "cores/mame2010.dll"}) {
    if (!CoreResolveBinaryPath(id).empty()) AddUnique(list, id);
  }
  std::string stem = LowerStem(request_path);
  bool dreamcast_first = stem == "cvs2gd" || stem == "cvs2gd-chd" || stem == "cvs2mf" ||
                         NaomiAtomiswaveRomsets().count(stem) != 0;
  if (dreamcast_first) {
    auto at = std::find(list.begin(), list.end(), kDreamcastCore);
    if (at != list.end()) {
      list.erase(at);
      list.insert(list.begin(), kDreamcastCore);
    } else if (CoreBinaryExists(kDreamcastCore)) {
      list.insert(list.begin(), kDreamcastCore);
    }
  }
  return list;
}

// The Dreamcast core opens Naomi sets itself, and Capcom vs. SNK 2 plays from
// the companion set beside it when there is one.
std::string CandidateContent(const std::string& candidate, const std::string& request_path,
                             const std::string& content) {
  if (!Contains(candidate, "dreamcast")) return content;
  std::string chosen = ArchiveIsCompressed(request_path) ? request_path : content;
  std::string stem = LowerStem(chosen);
  if (stem == "cvs2gd" || stem == "cvs2gd-chd") {
    fs::path folder = fs::path(chosen).parent_path();
    std::error_code ec;
    for (const char* name : {"cvs2mf.zip", "cvs2.zip"}) {
      fs::path other = folder / name;
      if (fs::exists(other, ec)) return other.string();
    }
  }
  return chosen;
}

// The set names: every quoted text between the "[" that follows "shortnames"
// and the next "]", taken as it stands.
void ScanRomsetNames(const std::string& text, std::unordered_set<std::string>* out) {
  size_t key = text.find("\"shortnames\"");
  if (key == std::string::npos) return;
  size_t open = text.find('[', key);
  if (open == std::string::npos) return;
  size_t close = text.find(']', open);
  if (close == std::string::npos) return;
  size_t at = open + 1;
  for (;;) {
    size_t first = text.find('"', at);
    if (first == std::string::npos || first >= close) break;
    size_t second = text.find('"', first + 1);
    if (second == std::string::npos || second >= close) break;
    out->insert(text.substr(first + 1, second - first - 1));
    at = second + 1;
  }
}

}  // namespace

const std::unordered_set<std::string>& NaomiAtomiswaveRomsets() {
  if (!s_naomi_romsets_loaded) {
    s_naomi_romsets_loaded = true;
    if (FILE* in = fopen("gamedb/naomi_atomiswave.json", "rbe")) {
      std::string text;
      char chunk[4096];
      size_t n;
      while ((n = fread(chunk, 1, sizeof chunk, in)) > 0) text.append(chunk, n);
      fclose(in);
      ScanRomsetNames(text, &s_naomi_romsets);
    }
  }
  return s_naomi_romsets;
}

void CoreArcadeForgetForTest() {
  s_arcade_core_for_rom.clear();
  s_naomi_romsets.clear();
  s_naomi_romsets_loaded = false;
}

bool CoreRunArcadeTrial(const std::string& request_path, std::string* content, std::string* core_id) {
  std::vector<std::string> candidates = ArcadeCandidates(request_path, *core_id);
  size_t n = candidates.size();
  for (size_t i = 0; i < n; ++i) {
    const std::string& candidate = candidates[i];
    std::string candidate_content = CandidateContent(candidate, request_path, *content);
    CoreLogPrintf(1, "[CoreRunner] Tentando core de arcade: %s para '%s'", candidate.c_str(),
                  candidate_content.c_str());
    bool quiet = i + 1 < n;
    bool core_loaded = CoreLoad(candidate.c_str());
    if (!core_loaded && !quiet) CoreShowLoadFailedToast();
    if (core_loaded && CoreLoadGame(candidate_content.c_str(), quiet)) {
      int good = 0;
      while (good < kTrialFrames && RunOneFrameGuarded()) ++good;
      if (good == kTrialFrames) {
        *core_id = candidate;
        *content = candidate_content;
        s_arcade_core_for_rom[request_path] = candidate;
        CoreLogPrintf(1, "[CoreRunner] Sucesso no carregamento de arcade com: %s", candidate.c_str());
        return true;
      }
      // A core that threw may hold half-written save RAM: it must not
      // overwrite the game's battery save on its way out.
      s_core_faulted.store(true);
      CoreLogPrintf(3, "[CoreRunner] %s travou no periodo de teste (frame %d/%d) apos carregar '%s'; tentando "
                       "proximo core",
                    candidate.c_str(), good, kTrialFrames, candidate_content.c_str());
    }
    CoreUnload();
    // A stop asked for during the trial ends it: the stop waits for the load.
    if (CoreStopRequested()) break;
  }
  return false;
}
