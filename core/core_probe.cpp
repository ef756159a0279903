// Input probe: presses every pad input, key and mouse button in turn through
// a synthetic pad and key, watches which inputs the core's state queries see,
// and writes a text report. The probe runs on the self-test's main thread;
// the core thread records its queries into two sets under s_probe_mtx.
#include "core/core_private.h"
#include "core/core_runner.h"
#include "menu/menu.h"
#include "shell/gamepad_sdl.h"
#include "shell/input_map.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

// CoreRunInputProbe builds a press list, takes an idle baseline, then holds one press at a time
// while the core polls. The pressed key goes through s_probe_key to ProbeAwareKeyState, and pad
// state goes through GamepadSetProbeState. Answers come back through ProbeRecordQuery into
// s_probe_hits, which is compared with the baseline and with HitExpected. This flag gates both
// hooks: while it is false, key reads go to GetAsyncKeyState and nothing is recorded. The neutral
// pad and key must be set before it turns true.
std::atomic<bool> s_probe_on{false};
// Virtual-key code held down at the moment, 0 for none. Mouse buttons use it too, since codes 1
// and 2 are the left and right button.
std::atomic<int32_t> s_probe_key{0};
// Read here just as a difference from a starting value, so it needs no reset between runs.
std::atomic<int64_t> s_probe_polls{0};

namespace {

using QueryPair = std::pair<unsigned, unsigned>;            // port, device
using HitTriple = std::tuple<unsigned, unsigned, unsigned>;  // port, device, id

std::mutex s_probe_mtx;
// Grows through the whole run for the closing summary, whereas s_probe_hits is emptied before each
// press.
std::set<QueryPair> s_probe_queried;  // s_probe_mtx
std::set<HitTriple> s_probe_hits;     // s_probe_mtx

enum PressKind { kPressPad = 0, kPressKey = 1, kPressMouse = 2 };

struct Press {
  char name[32];
  int32_t kind;
  int32_t port;
  uint16_t buttons;
  uint8_t left_trigger;
  uint8_t right_trigger;
  int32_t key;
};

struct PadInput {
  const char* name;
  uint16_t buttons;
  uint8_t left_trigger;
  uint8_t right_trigger;
};

// The trigger columns are flags, not analog values: SetSyntheticPad turns any nonzero entry into a
// full pull of 255.
static const PadInput kPad[] = {
    {"A", 0x1000, 0, 0},      {"B", 0x2000, 0, 0},       {"X", 0x4000, 0, 0},        {"Y", 0x8000, 0, 0},
    {"Start", 0x0010, 0, 0},  {"Select", 0x0020, 0, 0},  {"Cima", 0x0001, 0, 0},     {"Baixo", 0x0002, 0, 0},
    {"Esquerda", 0x0004, 0, 0}, {"Direita", 0x0008, 0, 0}, {"LB", 0x0100, 0, 0},     {"RB", 0x0200, 0, 0},
    {"LT", 0, 1, 0},          {"RT", 0, 0, 1},           {"L3", 0x0040, 0, 0},       {"R3", 0x0080, 0, 0},
};

const char* DeviceName(unsigned device) {
  switch (device) {
    case RETRO_DEVICE_JOYPAD: return "controle";
    case RETRO_DEVICE_MOUSE: return "mouse";
    case RETRO_DEVICE_KEYBOARD: return "teclado";
    case RETRO_DEVICE_LIGHTGUN: return "pistola";
    case RETRO_DEVICE_ANALOG: return "analogico";
    case RETRO_DEVICE_POINTER: return "toque";
    default: return "?";
  }
}

Press MakePress(int kind, int port, uint16_t buttons, uint8_t lt, uint8_t rt, int key) {
  Press p = {};
  p.kind = kind;
  p.port = port;
  p.buttons = buttons;
  p.left_trigger = lt;
  p.right_trigger = rt;
  p.key = key;
  return p;
}

// The order is the test order: the pad inputs of port 0, those of port 1, the fixed keys and mouse
// buttons, then the keys from the user's bindings.
std::vector<Press> BuildPressList() {
  std::vector<Press> presses;
  for (int port = 0; port < 2; ++port) {
    for (const PadInput& in : kPad) {
      Press p = MakePress(kPressPad, port, in.buttons, in.left_trigger, in.right_trigger, 0);
      snprintf(p.name, sizeof p.name, "controle %d %s", port + 1, in.name);
      presses.push_back(p);
    }
  }
  auto add_named = [&](int kind, int key, const char* name) {
    Press p = MakePress(kind, 0, 0, 0, 0, key);
    snprintf(p.name, sizeof p.name, "%s", name);
    presses.push_back(p);
  };
  add_named(kPressKey, 32, "tecla Espaco");
  add_named(kPressKey, 13, "tecla Enter");
  add_named(kPressMouse, 1, "mouse esquerdo");
  add_named(kPressMouse, 2, "mouse direito");
  for (int row = 0; row < kInputBindCount; ++row) {
    int key = InputBindGetKey(row);
    // Values below 1 name no key that can be pressed; 32 and 13 are already in the list as Espaco
    // and Enter.
    if (key < 1 || key == 32 || key == 13) continue;
    bool listed = false;
    // Two rows bound to the same key give one press, named after the first row. Pad presses carry
    // key 0 and so never match, while a row bound to 1 or 2 matches the mouse entries.
    for (const Press& p : presses) listed = listed || p.key == key;
    if (listed) continue;
    Press p = MakePress(kPressKey, 0, 0, 0, 0, key);
    snprintf(p.name, sizeof p.name, "tecla %s", InputBindKeyName(row));
    presses.push_back(p);
  }
  return presses;
}

// A null, key or mouse press yields a neutral pad on port 0, so a pad press is the one case that
// changes another port.
void SetSyntheticPad(const Press* press) {
  _XINPUT_STATE pad = {};
  int port = 0;
  if (press && press->kind == kPressPad) {
    pad.wButtons = press->buttons;
    pad.bLeftTrigger = press->left_trigger ? 255 : 0;
    pad.bRightTrigger = press->right_trigger ? 255 : 0;
    port = press->port;
  }
  GamepadSetProbeState(&pad, port);
}

// Needs the port that was pressed: a neutral state sent to port 0 would not name port 1 as the one
// to release.
void ReleaseSyntheticPad(int port) {
  _XINPUT_STATE pad = {};
  GamepadSetProbeState(&pad, port);
}

std::set<HitTriple> CopyHits() {
  std::lock_guard<std::mutex> lock(s_probe_mtx);
  return s_probe_hits;
}

void ClearHits() {
  std::lock_guard<std::mutex> lock(s_probe_mtx);
  s_probe_hits.clear();
}

// Decides which devices may legitimately react to a press. For example, a pad press on port 1 may
// show up as joypad or analog on port 1, but a joypad hit on port 0 counts as unexpected.
bool HitExpected(const Press& press, const HitTriple& hit) {
  unsigned port = std::get<0>(hit);
  unsigned device = std::get<1>(hit);
  switch (press.kind) {
    case kPressPad:
      if ((device == RETRO_DEVICE_JOYPAD || device == RETRO_DEVICE_ANALOG) && port == (unsigned)press.port) return true;
      // On a computer game the bridge turns pad buttons into keys on purpose.
      return device == RETRO_DEVICE_KEYBOARD && port == 0 && keyboard_bridge_active.load();
    case kPressKey:
      return port == 0 &&
             (device == RETRO_DEVICE_JOYPAD || device == RETRO_DEVICE_KEYBOARD || device == RETRO_DEVICE_ANALOG);
    case kPressMouse:
      return device == RETRO_DEVICE_MOUSE || device == RETRO_DEVICE_POINTER;
    default:
      return false;
  }
}

std::string HitText(const HitTriple& hit) {
  char text[64];
  snprintf(text, sizeof text, "porta %u %s %u", std::get<0>(hit) + 1, DeviceName(std::get<1>(hit)), std::get<2>(hit));
  return text;
}

}  // namespace

int16_t ProbeAwareKeyState(int vk) {
  if (s_probe_on.load(std::memory_order_relaxed)) {
    int32_t key = s_probe_key.load(std::memory_order_relaxed);
    // The high bit is how GetAsyncKeyState reports a held key. During the probe the real keyboard
    // and mouse buttons are ignored, so a user's typing cannot disturb the result.
    return (key != 0 && vk == key) ? (int16_t)0x8000 : 0;
  }
  return GetAsyncKeyState(vk);
}

void ProbeRecordQuery(unsigned port, unsigned device, unsigned id, int16_t answer) {
  if (!s_probe_on.load(std::memory_order_relaxed)) return;
  std::lock_guard<std::mutex> lock(s_probe_mtx);
  // Recorded before the zero test, so the summary also lists devices the core asked about without
  // getting any input.
  s_probe_queried.insert({port, device});
  if (answer == 0) return;
  switch (device) {
    case RETRO_DEVICE_MOUSE:
    case RETRO_DEVICE_POINTER:
      // Movement and position are not presses; only the buttons count.
      if (id > 1) s_probe_hits.insert({port, device, id});
      break;
    case RETRO_DEVICE_ANALOG:
      // Small deflections are dropped; an axis counts from 8000 in either direction, about a
      // quarter of its range.
      if (answer >= 8000 || answer <= -8000) s_probe_hits.insert({port, device, id});
      break;
    case RETRO_DEVICE_JOYPAD:
      if (id == RETRO_DEVICE_ID_JOYPAD_MASK) {
        // One mask answer carries all 16 buttons, so it is split into the same ids that single
        // queries give: 0x0101 records ids 0 and 8.
        for (unsigned bit = 0; bit < 16; ++bit) {
          if ((uint16_t)answer & (1u << bit)) s_probe_hits.insert({port, device, bit});
        }
      } else {
        s_probe_hits.insert({port, device, id});
      }
      break;
    default:
      s_probe_hits.insert({port, device, id});
      break;
  }
}

// Blocks until n more polls are counted, the time runs out or the game stops. The result may be
// below n, even 0, or above it, since polls go on during each sleep. The limit counts nominal 5 ms
// sleeps, so 1000 allows 200 of them.
int64_t ProbeWaitPolls(int64_t n, int limit_ms) {
  int64_t start = s_probe_polls.load();
  int waited = 0;
  while (s_probe_polls.load() - start < n && waited < limit_ms && CoreIsRunning()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    waited += 5;
  }
  return s_probe_polls.load() - start;
}

int CoreRunInputProbe(std::string& report) {
  std::vector<Press> presses = BuildPressList();

  SetSyntheticPad(nullptr);
  s_probe_key.store(0);
  {
    std::lock_guard<std::mutex> lock(s_probe_mtx);
    s_probe_queried.clear();
  }
  s_probe_on.store(true);
  // This first wait lets input held before the probe drain away; its hits are discarded, and the
  // second wait gathers the baseline.
  ProbeWaitPolls(10, 3000);
  // What the core sees active with nothing pressed is not blamed on a press.
  ClearHits();
  ProbeWaitPolls(10, 3000);
  std::set<HitTriple> baseline = CopyHits();

  bool verbose = getenv("QUINDRAL_PROBE_VERBOSE") != nullptr;
  bool unexpected_any = false;
  size_t tested = 0;
  int misses = 0;
  for (const Press& press : presses) {
    if (!CoreIsRunning()) break;
    ClearHits();
    SetSyntheticPad(&press);
    s_probe_key.store(press.key);
    int64_t polls = ProbeWaitPolls(8, 1000);
    // Copied while the press is still held, so the set covers just the polls made during it.
    std::set<HitTriple> hits = CopyHits();
    ReleaseSyntheticPad(press.kind == kPressPad ? press.port : 0);
    s_probe_key.store(0);

    std::vector<HitTriple> unexpected;
    if (polls >= 1) {
      ++tested;
      misses = 0;
      // Lets the core poll the released state before the next ClearHits; otherwise late answers to
      // this press could be blamed on the next one.
      ProbeWaitPolls(8, 1000);
      for (const HitTriple& hit : hits) {
        if (baseline.count(hit) == 0 && !HitExpected(press, hit)) unexpected.push_back(hit);
      }
    }
    if (verbose) {
      report += "o core consultou-detalhe ";
      report += press.name;
      report += ":";
      if (hits.empty()) report += " nada";
      for (const HitTriple& hit : hits) report += " [" + HitText(hit) + "]";
      report += "\n";
    }
    if (!unexpected.empty()) {
      unexpected_any = true;
      report += press.name;
      report += " -> tambem ";
      for (size_t i = 0; i < unexpected.size(); ++i) {
        if (i) report += ", ";
        report += HitText(unexpected[i]);
      }
      report += "\n";
    }
    // Only two silent presses in a row end the run, because a poll during any press resets misses.
    // The short-circuit keeps the counter unchanged when polls arrived.
    if (polls < 1 && ++misses >= 2) {
      char line[128];
      snprintf(line, sizeof line, "o core consultou-aviso: parou de ler a entrada - %zu de %zu toques testados\n",
               tested, presses.size());
      report += line;
      break;
    }
  }

  // The loop leaves by break, never by return, so this teardown also runs when the game stops or
  // the core falls silent.
  s_probe_on.store(false);
  s_probe_key.store(0);
  GamepadSetProbeState(nullptr, 0);

  std::set<QueryPair> queried;
  {
    std::lock_guard<std::mutex> lock(s_probe_mtx);
    queried = s_probe_queried;
  }
  report += "o core consultou: ";
  if (queried.empty()) report += "nada";
  bool first = true;
  for (const QueryPair& q : queried) {
    char text[48];
    snprintf(text, sizeof text, "%sporta %u %s", first ? "" : ", ", q.first + 1, DeviceName(q.second));
    report += text;
    first = false;
  }
  char tail[96];
  snprintf(tail, sizeof tail, " (controle como mouse: %s; %zu de %zu toques testados)\n",
           MenuGetPadAsMouse() ? "ligado" : "desligado", tested, presses.size());
  report += tail;

  if (unexpected_any) return 1;
  // Reached with no unexpected hit. A run cut short after at least one tested press still returns
  // 0; the counts in the report show how far it got.
  if (tested == 0) return 2;
  return 0;
}
