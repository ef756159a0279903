// The host's core-option store: values set by the host, the tables of the
// core's last declaration, the dirty flag and the indexed accessors of the
// menu. Every table is under options_lock; texts are handed out from a
// per-thread ring of 64 x 128 bytes, so no caller needs a lock to keep one.
#include "core/core_private.h"
#include "core/core_runner.h"

#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

std::map<std::string, std::string> g_core_options;
std::map<std::string, std::string> g_core_defaults;
std::map<std::string, std::string> g_core_option_raw;
std::vector<std::string> g_core_defaults_order;
std::atomic<int32_t> g_options_dirty{0};

namespace {

constexpr int kRingSlots = 64;
constexpr int kRingSlotBytes = 128;

thread_local char t_ring[kRingSlots][kRingSlotBytes];
thread_local int t_ring_next = 0;

struct OptionDecl {
  std::string key;
  std::string label;
  std::vector<std::string> choices;
};

// Splits "Label;choices" with options_lock held: label before the first ';',
// choice part with leading blanks removed (unless all blanks), split at every
// '|' keeping empty pieces, never trimmed.
bool GetCoreOptionDeclLocked(int i, OptionDecl* out) {
  if (i < 0 || i >= (int)g_core_defaults_order.size()) return false;
  out->key = g_core_defaults_order[(size_t)i];
  auto it = g_core_option_raw.find(out->key);
  if (it == g_core_option_raw.end()) return false;
  const std::string& raw = it->second;
  size_t semi = raw.find(';');
  std::string part;
  if (semi == std::string::npos) {
    out->label = raw;
  } else {
    out->label = raw.substr(0, semi);
    part = raw.substr(semi + 1);
    size_t first = part.find_first_not_of(' ');
    if (first != std::string::npos) part = part.substr(first);
  }
  out->choices.clear();
  size_t start = 0;
  for (;;) {
    size_t bar = part.find('|', start);
    if (bar == std::string::npos) {
      out->choices.push_back(part.substr(start));
      break;
    }
    out->choices.push_back(part.substr(start, bar - start));
    start = bar + 1;
  }
  return true;
}

}  // namespace

const char* StableOptionValue(const char* text) {
  char* slot = t_ring[t_ring_next];
  t_ring_next = (t_ring_next + 1) % kRingSlots;
  if (!text) text = "";
  size_t n = strlen(text);
  if (n > kRingSlotBytes - 1) n = kRingSlotBytes - 1;
  memcpy(slot, text, n);
  slot[n] = '\0';
  return slot;
}

void CoreForgetOptionDeclarations() {
  CoreLockGuard lock(CoreOptionsLock());
  g_core_defaults.clear();
  g_core_defaults_order.clear();
  g_core_option_raw.clear();
}

void CoreOptionsResetForTest() {
  CoreForgetOptionDeclarations();
  CoreLockGuard lock(CoreOptionsLock());
  g_core_options.clear();
  g_options_dirty.store(0);
}

void CoreSetOption(const char* key, const char* value) {
  if (!key || !value) return;
  {
    CoreLockGuard lock(CoreOptionsLock());
    g_core_options[key] = value;
  }
  g_options_dirty.store(1);
}

const char* CoreGetOption(const char* key) {
  if (!key) return StableOptionValue("");
  CoreLockGuard lock(CoreOptionsLock());
  auto it = g_core_options.find(key);
  return StableOptionValue(it == g_core_options.end() ? "" : it->second.c_str());
}

int CoreOptionCount() {
  CoreLockGuard lock(CoreOptionsLock());
  return (int)g_core_defaults_order.size();
}

const char* CoreOptionKey(int i) {
  CoreLockGuard lock(CoreOptionsLock());
  if (i < 0 || i >= (int)g_core_defaults_order.size()) return StableOptionValue("");
  return StableOptionValue(g_core_defaults_order[(size_t)i].c_str());
}

const char* CoreOptionLabel(int i) {
  CoreLockGuard lock(CoreOptionsLock());
  OptionDecl decl;
  if (!GetCoreOptionDeclLocked(i, &decl)) return StableOptionValue("");
  return StableOptionValue(decl.label.c_str());
}

int CoreOptionChoiceCount(int i) {
  CoreLockGuard lock(CoreOptionsLock());
  OptionDecl decl;
  if (!GetCoreOptionDeclLocked(i, &decl)) return 0;
  return (int)decl.choices.size();
}

const char* CoreOptionChoiceAt(int i, int j) {
  CoreLockGuard lock(CoreOptionsLock());
  OptionDecl decl;
  if (!GetCoreOptionDeclLocked(i, &decl) || j < 0 || j >= (int)decl.choices.size()) return StableOptionValue("");
  return StableOptionValue(decl.choices[(size_t)j].c_str());
}

int CoreOptionCurrentChoiceIndex(int i) {
  CoreLockGuard lock(CoreOptionsLock());
  OptionDecl decl;
  if (!GetCoreOptionDeclLocked(i, &decl)) return 0;
  auto it = g_core_options.find(decl.key);
  if (it == g_core_options.end()) return 0;
  for (size_t j = 0; j < decl.choices.size(); ++j) {
    if (decl.choices[j] == it->second) return (int)j;
  }
  return 0;
}

void CoreOptionSetChoiceIndex(int i, int j) {
  CoreLockGuard lock(CoreOptionsLock());
  OptionDecl decl;
  if (!GetCoreOptionDeclLocked(i, &decl) || j < 0 || j >= (int)decl.choices.size()) return;
  if (decl.key.empty() || decl.choices[(size_t)j].empty()) return;
  CoreSetOption(decl.key.c_str(), decl.choices[(size_t)j].c_str());
}

// Called on the main thread while the core thread may be inside a frame; the
// entry point is non-standard and made for exactly that. The lock keeps the
// unload from closing the library under the call.
void CoreSetN64Upscale(int factor) {
  std::lock_guard<std::mutex> off_thread(CoreOffThreadCallLock());
  if (!is_core_loaded.load()) return;
  auto upscale = p_retro_set_n64_upscale.load();
  if (!upscale) return;
  try {
    upscale(factor);
  } catch (...) {
  }
}
